/*
 * rasterCursor.h --
 *
 *    The in-memory form of a mouse cursor shape as the VNC client decodes
 *    it and the screen cursor code shows it: an AND mask with an XOR image
 *    (screen = (screen AND andMask) XOR xorImage; AND all ones with XOR 0
 *    is transparent), or a 32-bit premultiplied image with alpha. Image
 *    rows are padded to 32 bits; an image of w x h pixels at depth d takes
 *    Raster_CalcImageSize(w, h, d) bytes. 1-bit images keep the leftmost
 *    pixel in the most significant bit.
 *
 *    Sizes come from the remote server: every image size is formed in 64
 *    bits, and a cursor whose image does not fit in 32 bits is refused.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

enum {
   RASTER_CURSOR_MASKED = 1,       /* AND mask and XOR image, both at depth */
   RASTER_CURSOR_ALPHA = 2,        /* alphaImage, 32-bit premultiplied */
   RASTER_CURSOR_MIXED_DEPTH = 3,  /* AND mask at andDepth, XOR image at depth */
};

struct RasterCursor {
   uint32_t type;
   uint32_t hotX, hotY;
   uint32_t width, height;
   uint32_t andDepth;   /* type 3: AND mask depth; type 1: carried along */
   uint32_t depth;      /* type 1: both images; type 3: the XOR image */
   uint8_t *andMask;    /* types 1 and 3 */
   uint8_t *xorImage;   /* types 1 and 3 */
   uint8_t *alphaImage; /* type 2 only */
};

/* Where RasterCursor_Draw puts which part of the cursor. */
struct RasterCursorPlacement {
   uint32_t dstX, dstY;
   uint32_t width, height;
   uint32_t srcX, srcY;
};

RasterCursor *RasterCursor_Clone(const RasterCursor *cursor);
void RasterCursor_Free(RasterCursor *cursor);
int RasterCursor_Differs(const RasterCursor *a, const RasterCursor *b);
void RasterCursor_ToMixedDepth(const RasterCursor *cursor, RasterCursor *out);
void RasterCursor_MaskToPixels(uint32_t width, uint32_t height, uint32_t depth,
                               const uint8_t *mask, uint8_t *dst, size_t dstSize);
RasterCursor *RasterCursor_Scale(const RasterCursor *cursor, double scaleX, double scaleY);
void RasterCursor_Draw(uint8_t *dst, uint32_t dstPitch, const RasterCursor *cursor,
                       const RasterCursorPlacement *placement);
bool RasterCursor_IsBlank(const RasterCursor *cursor, bool *outBlank);
void RasterCursor_MasksToDepth(uint32_t width, uint32_t height, uint32_t andDepth,
                               const uint8_t *andSrc, uint32_t xorDepth, const uint8_t *xorSrc,
                               uint32_t depth, uint8_t *dst, size_t dstSize);
void RasterCursor_SetImages(RasterCursor *cursor, uint32_t srcPitch, uint32_t format,
                            uint8_t *data);
void RasterCursor_SetAlphaImage(RasterCursor *cursor, uint32_t srcPitch, const uint8_t *src);
