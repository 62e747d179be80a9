/*
 * Fuzz target for the in-place texel conversions of emulated formats,
 * which run over guest bytes: byte 0 picks the format, byte 1 the ES2
 * compatibility flag, the rest are texels. Each run converts to the stored
 * layout in a buffer sized for it and back. Properties: nothing is read
 * or written outside the stored-layout buffer (the sanitizers watch), and
 * the lossless formats (sign-bit flips and the depth-stencil rotation, and
 * R5G6B5 either way) come back as they went in.
 */
#include <stdint.h>
#include <string.h>

#include <vector>

#include "GLTexels.h"
#include "fuzzSupport.h"

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   if (size < 2) {
      return 0;
   }
   static const uint32_t kFormats[] = {
      SVGA3D_R5G6B5,       SVGA3D_B5G6R5_UNORM,      SVGA3D_Z_D15S1,
      SVGA3D_LUMINANCE4_ALPHA4, SVGA3D_BUMPX8L8V8U8, SVGA3D_X8L8V8U8,
      SVGA3D_CxV8U8,       SVGA3D_A2W10V10U10,       SVGA3D_R24G8_TYPELESS,
      SVGA3D_D24_UNORM_S8_UINT, SVGA3D_R24_UNORM_X8, SVGA3D_X24_G8_UINT,
      SVGA3D_R8G8B8A8_UNORM,
   };
   uint32_t format = kFormats[data[0] % (sizeof kFormats / sizeof kFormats[0])];
   glManager.hasES2Compatibility = data[1] & 1;
   uint32_t guestBytes = g_SVGA3dSurfaceDescs[format].bytesPerBlock;
   size_t count = (size - 2) / guestBytes;
   if (count > 4096) {
      count = 4096;
   }
   /* Four bytes a texel covers every stored layout these formats have. */
   std::vector<uint8_t> buf(count * 4 + 1);
   memcpy(buf.data(), data + 2, count * guestBytes);
   std::vector<uint8_t> before(buf);
   GLSurface_ConvertToStorage(format, buf.data(), (uint32_t)count);
   GLSurface_ConvertFromStorage(format, buf.data(), (uint32_t)count);
   bool lossless = format == SVGA3D_BUMPX8L8V8U8 || format == SVGA3D_X8L8V8U8 ||
                   format == SVGA3D_A2W10V10U10 || format == SVGA3D_R24G8_TYPELESS ||
                   format == SVGA3D_D24_UNORM_S8_UINT || format == SVGA3D_R24_UNORM_X8 ||
                   format == SVGA3D_X24_G8_UINT || format == SVGA3D_R5G6B5 ||
                   format == SVGA3D_B5G6R5_UNORM || format == SVGA3D_R8G8B8A8_UNORM;
   if (lossless && memcmp(buf.data(), before.data(), count * guestBytes) != 0) {
      nvlfuzz::Fail("a lossless conversion did not come back");
   }
   return 0;
}
