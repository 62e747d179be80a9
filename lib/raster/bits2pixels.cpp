/*
 * bits2pixels.cpp --
 *
 *    Expansion of 1-bit images into pixels and the reverse, for cursor
 *    masks and two-colour rectangles. Bits are most significant first.
 */
#include <string.h>

#include "raster.h"
#include "rasterInt.h"
#include "vm_assert.h"

namespace {

template <typename T>
void
RasterExpandBits(const uint8_t *bits, uint32_t bitsPitch, uint8_t *dst, uint32_t dstPitch,
                 uint32_t width, uint32_t height, T fg, T bg)
{
   for (uint32_t j = 0; j < height; j++, bits += bitsPitch, dst += dstPitch) {
      for (uint32_t i = 0; i < width; i++) {
         T v = (bits[i >> 3] & (0x80 >> (i & 7))) ? fg : bg;
         memcpy(dst + (size_t)i * sizeof(T), &v, sizeof(T));
      }
   }
}

} // namespace

void
Raster_BitsToPixels(const void *bits, uint32_t bitsPitch, void *dst, uint32_t dstPitch,
                    uint32_t bytesPerPixel, uint32_t width, uint32_t height, uint32_t fg,
                    uint32_t bg)
{
   const uint8_t *b = (const uint8_t *)bits;
   uint8_t *d = (uint8_t *)dst;

   switch (bytesPerPixel) {
   case 1:
      RasterExpandBits<uint8_t>(b, bitsPitch, d, dstPitch, width, height, (uint8_t)fg,
                                (uint8_t)bg);
      break;
   case 2:
      RasterExpandBits<uint16_t>(b, bitsPitch, d, dstPitch, width, height, (uint16_t)fg,
                                 (uint16_t)bg);
      break;
   case 4:
      RasterExpandBits<uint32_t>(b, bitsPitch, d, dstPitch, width, height, fg, bg);
      break;
   default:
      NOT_IMPLEMENTED();
   }
}

bool
Raster_PixelsToBits(const void *pixels, uint32_t pixelsPitch, uint32_t bytesPerPixel,
                    void *bits, uint32_t bitsPitch, uint32_t x, uint32_t y, uint32_t width,
                    uint32_t height, uint32_t fg, uint32_t bg, uint32_t *outPixel,
                    uint32_t *outX, uint32_t *outY)
{
   (void)bytesPerPixel; /* the pixels are always 32-bit */
   const uint32_t fg24 = fg & 0xFFFFFF, bg24 = bg & 0xFFFFFF;

   for (uint32_t j = 0; j < height; j++) {
      const uint8_t *p = RasterAt((const uint8_t *)pixels, pixelsPitch, 4, x, y + j);
      uint8_t *row = (uint8_t *)bits + (size_t)(y + j) * bitsPitch;
      for (uint32_t i = 0; i < width; i++) {
         uint32_t v;
         memcpy(&v, p + (size_t)i * 4, 4);
         uint32_t col = x + i;
         uint8_t bit = (uint8_t)(0x80 >> (col & 7));
         if ((v & 0xFFFFFF) == fg24) {
            row[col >> 3] |= bit;
         } else if ((v & 0xFFFFFF) == bg24) {
            row[col >> 3] &= (uint8_t)~bit;
         } else {
            row[col >> 3] &= (uint8_t)~bit;
            if (outPixel != nullptr) {
               *outPixel = v;
               *outX = col;
               *outY = y + j;
            }
            return false;
         }
      }
   }
   return true;
}
