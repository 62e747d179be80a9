/*
 * Decodes arbitrary bytes as a PNG rectangle from a remote server would
 * be decoded. The first byte chooses the decoder flags. A decoded image
 * small enough is encoded again, and what our encoder produces must
 * decode: the two halves agree on every image the decoder accepts.
 * Chunk CRCs are recomputed first (the second byte's low bit keeps them
 * as given) so that mutations reach the chunk parsers and the inflater
 * rather than stopping at the checksum.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "dynbuf.h"
#include "imageUtil.h"

namespace {

uint32_t
Crc32(const uint8_t *p, size_t n)
{
   uint32_t c = 0xFFFFFFFFu;
   for (size_t i = 0; i < n; i++) {
      c ^= p[i];
      for (int k = 0; k < 8; k++) {
         c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
      }
   }
   return ~c;
}

void
FixChunkCrcs(std::vector<uint8_t> &b)
{
   size_t p = 8;
   while (p + 12 <= b.size()) {
      uint32_t len = ((uint32_t)b[p] << 24) | (b[p + 1] << 16) | (b[p + 2] << 8) | b[p + 3];
      if (len > b.size() - p - 12) {
         break;
      }
      uint32_t crc = Crc32(&b[p + 4], len + 4);
      uint8_t *q = &b[p + 8 + len];
      q[0] = (uint8_t)(crc >> 24);
      q[1] = (uint8_t)(crc >> 16);
      q[2] = (uint8_t)(crc >> 8);
      q[3] = (uint8_t)crc;
      p += 12 + len;
   }
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   if (size < 2) {
      return 0;
   }
   uint32_t flags = data[0] & 7;
   std::vector<uint8_t> png(data + 2, data + size);
   if ((data[1] & 1) == 0) {
      FixChunkCrcs(png);
   }
   ImageInfo image;
   memset(&image, 0, sizeof image);
   bool ok = ImageUtil_ReadPNGBuffer(&image, png.data(), png.size(), flags);
   if (ok && (uint64_t)image.width * image.height <= 65536) {
      DynBuf out;
      if (ImageUtil_EncodePNG(&image, NULL, &out)) {
         if (!ImageUtil_IsValidPNG((const uint8_t *)DynBuf_Get(&out), DynBuf_GetSize(&out))) {
            abort();
         }
         DynBuf_Destroy(&out);
      }
   }
   ImageUtil_FreeImage(&image);
   return 0;
}
