/*
 * imageUtil.h --
 *
 *    The image record shared by the display program's image code, and the
 *    PNG/BMP coding and whole-image operations on it.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

struct ImageInfo {
   uint32_t width;
   uint32_t height;
   uint32_t depth;        /* 8 for palette images, 24 for true colour */
   uint32_t bpp;          /* bits per pixel: 8, 16, 24 or 32 */
   uint32_t bytesPerLine; /* row pitch, a multiple of 4 */
   uint32_t flags;        /* IMAGE_FLAG_BOTTOM_UP */
   uint8_t *pixels;       /* bytesPerLine * height bytes, owned */
   uint32_t numColors;
   uint32_t palette[256]; /* 0x00RRGGBB */
};

#define IMAGE_FLAG_BOTTOM_UP 0x1

/*
 * Producers of 32-bit images may keep the red, blue and green channel
 * masks in the three words after pixels (numColors, palette[0..1]).
 */
static_assert(offsetof(ImageInfo, pixels) == 24, "ImageInfo layout");
static_assert(offsetof(ImageInfo, numColors) == 32, "ImageInfo layout");
static_assert(offsetof(ImageInfo, palette) == 36, "ImageInfo layout");

struct DynBuf;

/* How the PNG encoder gets memory for its output; null picks malloc. */
struct ImageUtilAllocator {
   void *userData;
   void *(*alloc)(void *userData, size_t size);
   void (*free)(void *userData, void *ptr);
   void *(*realloc)(void *userData, void *ptr, size_t size);
};

/* All zero for the defaults. */
struct PNGWriteOptions {
   const ImageUtilAllocator *allocator;
   bool setCompressionLevel;
   uint32_t compressionLevel;   /* used when below 10 */
   bool stripAlpha;             /* 32-bit input is written as RGB */
   bool filterNone;             /* only the None row filter */
   bool filterSub;              /* only the Sub row filter, unless filterNone */
};

/* The growable output of an incremental PNG. */
struct PNGOutBuffer {
   uint8_t *data;
   uint32_t length;
   uint32_t capacity;
   bool slowGrowth;             /* set once a generous realloc failed */
   const ImageUtilAllocator *allocator;
};

/* Caller-provided storage of one incremental PNG; cleared by BeginPNG. */
struct PNGStreamWriter {
   bool error;
   uint32_t width;
   uint32_t height;
   PNGOutBuffer out;
   void *png;                   /* png_structp */
   void *info;                  /* png_infop */
   uint32_t rowsWritten;
};

/* ImageUtil_ReadPNGBuffer flags. */
#define IMAGE_PNG_KEEP_ALPHA 0x1
#define IMAGE_PNG_ADD_ALPHA  0x2
#define IMAGE_PNG_BOTTOM_UP  0x4

bool ImageUtil_ReadPNGBuffer(ImageInfo *image, const uint8_t *data, size_t length,
                             uint32_t flags);
void ImageUtil_FreeImage(ImageInfo *image);
bool ImageUtil_IsValidPNG(const uint8_t *data, size_t length);

bool ImageUtil_BeginPNG(PNGStreamWriter *writer, uint32_t width, uint32_t height,
                        uint32_t bitsPerPixel, const uint32_t *palette,
                        uint32_t numColors, const PNGWriteOptions *options);
bool ImageUtil_AddPNGRow(PNGStreamWriter *writer, const uint8_t *row);
bool ImageUtil_FinishPNG(PNGStreamWriter *writer, uint8_t **outData, uint32_t *outLength);

bool ImageUtil_BeginPNGStream(PNGStreamWriter *writer, uint32_t width, uint32_t height,
                              const PNGWriteOptions *options);
bool ImageUtil_WritePNGRow(PNGStreamWriter *writer, const uint8_t *row);
bool ImageUtil_EndPNGStream(PNGStreamWriter *writer, uint8_t **outData,
                            uint32_t *outLength);

bool ImageUtil_EncodePNG(const ImageInfo *image, const PNGWriteOptions *options,
                         DynBuf *out);

/* Formats of ImageUtil_WriteFile. */
enum {
   IMAGE_FILE_PNG = 0,
   IMAGE_FILE_BMP = 1,
};

struct Point;
struct Rect;

bool ImageUtil_EncodeBMP(const ImageInfo *image, DynBuf *out);
bool ImageUtilWriteBuf(const DynBuf *buffer, const char *path);
bool ImageUtil_WriteFile(const ImageInfo *image, const char *path, int format);
bool ImageUtil_WritePNGFile(const ImageInfo *image, const char *path,
                            const PNGWriteOptions *options);
bool ImageUtil_ReadPNGFile(ImageInfo *image, const char *path, uint32_t flags);
bool ImageUtil_ReadPNGFileAs32(ImageInfo *image, const char *path, uint32_t flags);
bool ImageUtil_Combine(const ImageInfo *images, const Point *positions, uint32_t count,
                       ImageInfo *out);
bool ImageUtil_CropAndScale(const ImageInfo *image, const Point *topLeft,
                            const Point *bottomRight, const Rect *dstRect, ImageInfo *out);
void ImageUtil_PremultiplyAlpha(ImageInfo *image);
