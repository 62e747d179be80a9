/*
 * Formats, sizes, boxes and texel bytes of a copy come from the guest:
 * picks a source and destination format and a box, and, when the copy
 * engine's guard accepts the pair, copies between small images filled
 * with the input, then reads a texel of each through the float codec and
 * compares the two images. Nothing may stop the program, read or write
 * outside the images or overflow; the sanitizers watch.
 */
#include <stdint.h>
#include <string.h>

#include <vector>

#include "sCompare.h"
#include "sDraw.h"
#include "svga3dBlt.h"

namespace {

struct Reader {
   const uint8_t *data;
   size_t size;
   size_t at = 0;

   uint32_t Byte() { return at < size ? data[at++] : 0; }
   uint32_t Word()
   {
      uint32_t v = 0;
      for (int i = 0; i < 4; i++) {
         v |= Byte() << (8 * i);
      }
      return v;
   }
};

struct Image {
   std::vector<uint8_t> bytes;
   SVGA3dSurfaceImage image;

   Image(uint32_t format, SVGA3dSize size, Reader *r)
   {
      const SVGA3dSurfaceDesc *desc = &g_SVGA3dSurfaceDescs[format];
      uint32_t pitch = SVGA3dSurface_CalcPitch(desc, &size) + r->Byte() % 8;
      uint32_t slice = SVGA3dSurface_CalcSlicePitch(desc, &size, pitch);
      bytes.resize((size_t)slice * size.depth);
      for (uint8_t &b : bytes) {
         b = (uint8_t)r->Byte();
      }
      image = { format, size, pitch, slice, bytes.data() };
   }
};

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   Reader r = { data, size };
   uint32_t srcFormat = r.Byte() % SVGA3D_FORMAT_MAX;
   uint32_t dstFormat = r.Byte() % SVGA3D_FORMAT_MAX;
   bool within = r.Byte() & 1;
   SVGA3dSize srcSize = { 1 + r.Byte() % 24, 1 + r.Byte() % 12, 1 + r.Byte() % 3 };
   SVGA3dSize dstSize = { 1 + r.Byte() % 24, 1 + r.Byte() % 12, 1 + r.Byte() % 3 };
   if (srcFormat == SVGA3D_BUFFER || dstFormat == SVGA3D_BUFFER) {
      srcSize.height = srcSize.depth = dstSize.height = dstSize.depth = 1;
   }
   /* Box words are whole guest words: huge origins and extents must clip. */
   SVGA3dCopyBox box = { r.Word() % 64, r.Word() % 64, r.Word() % 8, r.Word(), r.Word(),
                         r.Word(), r.Word() % 64, r.Word() % 64, r.Word() % 8 };
   if (r.Byte() & 1) {
      box.w %= 32;
      box.h %= 16;
      box.d %= 4;
   }

   if (!SVGA3dBlt_CanConvert(srcFormat, dstFormat)) {
      return 0;
   }
   Image src(srcFormat, srcSize, &r);
   Image dst(dstFormat, dstSize, &r);

   if (within && srcFormat != SVGA3D_BUFFER) {
      SVGA3dSurface_CopyBoxWithin(&src.image, &box);
   } else {
      SVGA3dSurface_CopyBox(&src.image, &dst.image, &box);
   }
   if (SDraw_IsDrawableFormat(srcFormat) && SDraw_IsDrawableFormat(dstFormat) &&
       g_SVGA3dSurfaceDescs[srcFormat].blockDepth == 1) {
      SDraw_Get(&src.image, srcSize.width - 1, srcSize.height - 1, srcSize.depth - 1);
      SDraw_Get(&dst.image, 0, 0, 0);
   }
   if (SCompare_SameSize(&src.image, &dst.image) && srcFormat == dstFormat) {
      SCompare_Default(&src.image, &dst.image, false);
   }
   return 0;
}
