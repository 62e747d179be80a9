/*
 * Feeds bytes to the readers of device caps: as the 32-bit words of a caps
 * record (its length word may claim more than is there), and the first 44
 * bytes as a compact caps description. The sets read are then classified
 * and described again, which converts their float caps to integers.
 */
#include <stdint.h>
#include <string.h>

#include <vector>

#include "bitvector.h"
#include "svga3dDevCaps.h"

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   std::vector<uint32_t> words(size / 4);
   if (!words.empty()) {
      memcpy(words.data(), data, words.size() * 4);
   }
   SVGA3dDevCaps caps;
   BitVector *present = BitVector_Alloc(SVGA3D_DEVCAP_MAX);
   SVGA3dDevCaps_FromCapsRecord(&caps, words.data(), words.size(), present);
   SVGA3dDevCaps_FillDefaults(&caps, present);
   BitVector_Free(present);

   SVGA3dCapsDesc desc;
   SVGA3dDevCaps_ToCapsDesc(&desc, &caps, (size & 1) != 0);
   SVGA3dCapsLevel_Clamp(&caps, true);

   if (size >= sizeof desc) {
      memcpy(&desc, data, sizeof desc);
      SVGA3dDevCaps_FromCapsDesc(&caps, &desc);
      SVGA3dCapsDesc_ClampToLevel(&desc, data[0] % 12);
   }
   return 0;
}
