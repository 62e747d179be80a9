/*
 * Fuzz target for the Vulkan change map's walk over a tile bitmap, whose
 * bits follow whatever the guest draws: the first four bytes are the
 * screen's width and height (up to 2047 each), the rest the bitmap
 * (zero-padded or cut to the screen's tile grid).
 * Properties: every rectangle lies inside the screen, rectangles do not
 * overlap, each starts at the running byte offset, and the total is the
 * sum of their sizes, so the pixel buffer of W x H x 4 bytes holds them
 * all; every changed tile is inside some rectangle.
 */
#include <stdint.h>
#include <string.h>

#include <vector>

#include "fuzzSupport.h"
#include "vkrChangeMap.h"

namespace {

struct Walk {
   uint32_t width, height;
   uint64_t expectOffset;
   uint32_t tilesX;
   std::vector<uint8_t> covered;   /* one byte per 8 x 8 tile: rectangles start on tiles */
};

void
Check(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint64_t offset, uint32_t, void *first,
      void *)
{
   Walk *walk = static_cast<Walk *>(first);
   if (w == 0 || h == 0 || x + w > walk->width || y + h > walk->height) {
      nvlfuzz::Fail("a rectangle inside the screen");
   }
   if (offset != walk->expectOffset) {
      nvlfuzz::Fail("rectangles packed one after another");
   }
   walk->expectOffset += (uint64_t)w * h * 4;
   if (x % 64 != 0 || y % 64 != 0) {
      nvlfuzz::Fail("rectangles start on block corners");
   }
   for (uint32_t r = y / 8; r < (y + h + 7) / 8; r++) {
      for (uint32_t c = x / 8; c < (x + w + 7) / 8; c++) {
         uint8_t &cell = walk->covered[(size_t)r * walk->tilesX + c];
         if (cell != 0) {
            nvlfuzz::Fail("rectangles do not overlap");
         }
         cell = 1;
      }
   }
}

}  // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   if (size < 4) {
      return 0;
   }
   uint32_t width = ((uint32_t)data[0] | (uint32_t)data[1] << 8) % 2048;
   uint32_t height = ((uint32_t)data[2] | (uint32_t)data[3] << 8) % 2048;
   uint32_t tilesX = (width + 7) >> 3, tilesY = (height + 7) >> 3;
   uint32_t bytesPerRow = (tilesX + 7) >> 3;
   std::vector<uint8_t> bitmap((size_t)tilesY * bytesPerRow);
   size_t n = size - 4 < bitmap.size() ? size - 4 : bitmap.size();
   if (n > 0) {
      memcpy(bitmap.data(), data + 4, n);
   }
   Walk walk = {width, height, 0, tilesX, std::vector<uint8_t>((size_t)tilesX * tilesY)};
   uint64_t total = VKRChangeMap_ForEachChangedRect(Check, height, width, width * 4, &tilesY,
                                                    &bytesPerRow, bitmap.data(), &walk,
                                                    nullptr);
   if (total != walk.expectOffset || total > (uint64_t)width * height * 4) {
      nvlfuzz::Fail("the total is the rectangles' bytes and fits the pixel buffer");
   }
   for (uint32_t ty = 0; ty < tilesY; ty++) {
      for (uint32_t tx = 0; tx < tilesX; tx++) {
         if (bitmap[(size_t)ty * bytesPerRow + tx / 8] & (1u << (tx % 8))) {
            if (walk.covered[(size_t)ty * tilesX + tx] == 0) {
               nvlfuzz::Fail("every changed tile is in a rectangle");
            }
         }
      }
   }
   return 0;
}
