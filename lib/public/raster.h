/*
 * raster.h --
 *
 *    Software pixel-rectangle primitives on plain buffers in memory: fills,
 *    copies and raster operations, pixel format conversion, scaling, keyed
 *    copies and the premultiplied blend. They run on the caller's thread and
 *    keep no state. A buffer is a base address plus a pitch in bytes; the
 *    functions do no clipping, callers pass rectangles inside both buffers.
 *
 *    Pixel values are little-endian: byte k of a value is byte k of the
 *    pixel in memory. 32-bit pixels are 0xAARRGGBB (blue first in memory),
 *    24-bit pixels the bytes blue, green, red, palettes 0x00RRGGBB.
 *
 *    Depths of the conversion functions:
 *       3   1 byte   red bit 2, green bit 5, blue bit 7
 *       6   1 byte   blue 0-1, green 2-3, red 4-5
 *       8   1 byte   red 0-2, green 3-5, blue 6-7
 *       15  2 bytes  blue 0-4, green 5-9, red 10-14 (bit 15 written as 0)
 *       16  2 bytes  blue 0-4, green 5-10, red 11-15
 *       24  3 bytes  blue, green, red
 *       32  4 bytes  blue, green, red, alpha
 *       pseudo colour (depth up to 8): 1-byte index into a 256-entry palette
 */
#pragma once

#include <stdint.h>

#include "rect.h"

/* Raster operation codes; above 15 the low byte is a ternary code (pattern 0). */
enum {
   RASTER_ROP_CLEAR = 0,
   RASTER_ROP_AND = 1,
   RASTER_ROP_AND_REVERSE = 2,
   RASTER_ROP_COPY = 3,
   RASTER_ROP_AND_INVERTED = 4,
   RASTER_ROP_NOOP = 5,
   RASTER_ROP_XOR = 6,
   RASTER_ROP_OR = 7,
   RASTER_ROP_NOR = 8,
   RASTER_ROP_EQUIV = 9,
   RASTER_ROP_INVERT = 10,
   RASTER_ROP_OR_REVERSE = 11,
   RASTER_ROP_COPY_INVERTED = 12,
   RASTER_ROP_OR_INVERTED = 13,
   RASTER_ROP_NAND = 14,
   RASTER_ROP_SET = 15,
};

/* Filter argument of Raster_ScaleRect. */
enum {
   RASTER_SCALE_NEAREST = 0,
   RASTER_SCALE_FILTER = 1,
};

/* Fill, copy and raster operations. */
void Raster_FillRect(void *buf, uint32_t pitch, uint32_t bytesPerPixel, uint32_t value,
                     uint32_t x, uint32_t y, uint32_t width, uint32_t height);
void Raster_CopyRect(void *dst, uint32_t dstPitch, const void *src, uint32_t srcPitch,
                     uint32_t bytesPerPixel, uint32_t srcX, uint32_t srcY, uint32_t dstX,
                     uint32_t dstY, uint32_t width, uint32_t height);
void Raster_ROPFillRect(void *buf, uint32_t pitch, uint32_t bytesPerPixel, uint32_t value,
                        uint32_t rop, uint32_t x, uint32_t y, uint32_t width,
                        uint32_t height);
void Raster_ROPCopyRect(void *dst, uint32_t dstPitch, const void *src, uint32_t srcPitch,
                        uint32_t bytesPerPixel, uint32_t srcX, uint32_t srcY, uint32_t rop,
                        uint32_t dstX, uint32_t dstY, uint32_t width, uint32_t height);
void Raster_SetAlpha(void *buf, uint32_t pitch, uint8_t alpha, uint32_t x, uint32_t y,
                     uint32_t width, uint32_t height);
void Raster_BitsToPixels(const void *bits, uint32_t bitsPitch, void *dst, uint32_t dstPitch,
                         uint32_t bytesPerPixel, uint32_t width, uint32_t height,
                         uint32_t fg, uint32_t bg);
bool Raster_PixelsToBits(const void *pixels, uint32_t pixelsPitch, uint32_t bytesPerPixel,
                         void *bits, uint32_t bitsPitch, uint32_t x, uint32_t y,
                         uint32_t width, uint32_t height, uint32_t fg, uint32_t bg,
                         uint32_t *outPixel, uint32_t *outX, uint32_t *outY);
bool Raster_IsValidPixelFormat(int depth, int bitsPerPixel, bool pseudoColor);
uint32_t Raster_ApplyROP(uint32_t s, uint32_t d, uint32_t rop);

/* Pixel format conversion. */
void Raster_ConvertPixels(void *dst, uint32_t dstPitch, int dstDepth, const void *src,
                          uint32_t srcPitch, int srcDepth, bool pseudoColor,
                          const uint32_t *palette, uint32_t srcX, uint32_t srcY,
                          uint32_t dstX, uint32_t dstY, uint32_t width, uint32_t height);
void Raster_ConvertTo32(void *dst, uint32_t dstPitch, const void *src, uint32_t srcPitch,
                        int srcDepth, bool pseudoColor, const uint32_t *palette,
                        uint32_t srcX, uint32_t srcY, uint32_t dstX, uint32_t dstY,
                        uint32_t width, uint32_t height);
void Raster_ConvertFrom32(void *dst, uint32_t dstPitch, int dstDepth, const void *src,
                          uint32_t srcPitch, uint32_t srcX, uint32_t srcY, uint32_t dstX,
                          uint32_t dstY, uint32_t width, uint32_t height);
void Raster_ConvertIndexedTo32(void *dst, uint32_t dstPitch, const void *src,
                               uint32_t srcPitch, const uint32_t *palette, uint32_t srcX,
                               uint32_t srcY, uint32_t dstX, uint32_t dstY, uint32_t width,
                               uint32_t height);
void Raster_Convert16To8(void *dst, uint32_t dstPitch, const void *src, uint32_t srcPitch,
                         uint32_t srcX, uint32_t srcY, uint32_t dstX, uint32_t dstY,
                         uint32_t width, uint32_t height, uint32_t redMask,
                         uint32_t greenMask, uint32_t blueMask, int redShift,
                         int greenShift, int blueShift);
void Raster_CopyRectByDepth(void *dst, uint32_t dstPitch, const void *src, uint32_t srcPitch,
                            int depth, uint32_t srcX, uint32_t srcY, uint32_t dstX,
                            uint32_t dstY, uint32_t width, uint32_t height);
void Raster_SwapRedBlue(void *dst, uint32_t dstPitch, const void *src, uint32_t srcPitch,
                        uint32_t bytesPerPixel, uint32_t srcX, uint32_t srcY, uint32_t dstX,
                        uint32_t dstY, uint32_t width, uint32_t height);
/* Bytes of height rows padded to 32 bits; UINT32_MAX when it does not fit. */
uint32_t Raster_CalcImageSize(uint32_t width, uint32_t height, uint32_t depth);

/* Scaling, keyed copy and premultiplied blend; 32-bit pixels throughout. */
void Raster_ScaleRect(void *dst, uint32_t dstPitch, const Rect *dstRect, const Rect *clipRect,
                      const void *src, uint32_t srcPitch, const Rect *srcRect, int filter);
void Raster_CopyRectKeyed(void *dst, const void *src, const void *key, uint32_t dstPitch,
                          uint32_t srcPitch, uint32_t keyPitch, uint32_t keyValue,
                          uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                          uint32_t keyDepth);
void Raster_BlendPremultiplied(void *dst, uint32_t dstX, uint32_t dstY, uint32_t dstPitch,
                               const void *src, uint32_t srcX, uint32_t srcY,
                               uint32_t srcPitch, uint32_t width, uint32_t height);
