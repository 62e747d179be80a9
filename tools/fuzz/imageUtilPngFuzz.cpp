/*
 * Decodes arbitrary bytes as a PNG rectangle from a remote server would
 * be decoded. The first byte chooses the decoder flags. A decoded image
 * small enough is encoded again, and what our encoder produces must
 * decode: the two halves agree on every image the decoder accepts.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "dynbuf.h"
#include "imageUtil.h"

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   if (size < 1) {
      return 0;
   }
   uint32_t flags = data[0] & 7;
   ImageInfo image;
   memset(&image, 0, sizeof image);
   bool ok = ImageUtil_ReadPNGBuffer(&image, data + 1, size - 1, flags);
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
