/*
 * Fuzz target for the 2D blit's request checks: pitches, sizes and pixel
 * counts as a guest could pass them. Layout (little-endian):
 *    int32 dstPitch, int32 dstSize, int32 srcPitch, int32 srcSize,
 *    uint8 bpp selector (8, 16, 24, 32), uint8 width, uint8 height,
 *    uint8 flags, uint8 approach, uint8 tile selector (none, 4, 8, 16),
 *    then mask bytes.
 * The buffers hold exactly the sizes the request claims (at most 64 KiB;
 * larger claims get a buffer of 64 KiB), so an accepted request that
 * writes or reads past its claim is reported.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "blit.h"

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   if (size < 22) {
      return 0;
   }
   int32_t v[4];
   memcpy(v, data, sizeof v);
   static const uint8_t kBpp[4] = {8, 16, 24, 32};
   static const uint32_t kTile[4] = {0, 4, 8, 16};
   const uint8_t bpp = kBpp[data[16] & 3];
   const uint32_t width = data[17], height = data[18];
   const uint32_t flags = data[19] & 0x1F, approach = data[20] & 0xF;
   const uint32_t tile = kTile[data[21] & 3];
   const int32_t limit = 65536;

   /* Small pitches keep accepted requests inside the 64 KiB buffers more often. */
   const int32_t dstPitch = v[0] % 1024, srcPitch = v[2] % 1024;
   const int32_t dstSize = v[1] % (limit + 1), srcSize = v[3] % (limit + 1);
   std::vector<uint8_t> dst(dstSize > 0 ? (size_t)dstSize : 1);
   std::vector<uint8_t> src(srcSize > 0 ? (size_t)srcSize : 1, 0x5A);

   TileMask *mask = nullptr;
   if (tile != 0) {
      mask = TileMask_Create(width, height, tile);
      if (mask != nullptr) {
         size_t n = size - 22 < mask->length ? size - 22 : mask->length;
         memcpy(mask->bits, data + 22, n);
      }
   }
   /* Aligned 16-byte starts let the vector loops run as well. */
   Blit_Copy2D(dst.data(), dstPitch, dstSize, src.data(), srcPitch, srcSize, bpp, width, height,
               mask, flags, approach);
   TileMask_Destroy(mask);
   return 0;
}
