/*
 * Formats, sizes, boxes and texel bytes of a copy come from the guest:
 * picks a source and destination format and a box, and, when the copy
 * engine's guard accepts the pair, copies between images filled with the
 * input, then reads a texel of each through the float codec and compares
 * the two images. Nothing may stop the program, read or write outside
 * the images or overflow; the sanitizers watch.
 *
 * Small images (up to 24 x 12 x 3) are the default; a flag picks wide
 * ones (16 to 781 texels a row, up to 4 rows, one slice), whose widths
 * reach the row converters' several-texel steps, their tails and their
 * stretches. Bytes past the end of the input continue as a stream made
 * from it, so that a short input still fills a wide image with varied
 * texels.
 *
 * Input: source and destination format bytes; a mode byte (bit 0: copy
 * within the source, bit 1: wide images); width, height and depth bytes
 * of each image; nine box words (x, y, z, w, h, d, srcx, srcy, srcz); a
 * byte whose bit 0 bounds the box extents; then, per image, a pitch
 * padding byte and the texel bytes.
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

   uint32_t stream = 0x9E3779B9u;

   uint32_t Byte()
   {
      if (at < size) {
         stream = stream * 31 + data[at];
         return data[at++];
      }
      stream = stream * 1103515245u + 12345u;
      return stream >> 16 & 0xFF;
   }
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
   uint32_t mode = r.Byte();
   bool within = mode & 1, wide = mode & 2;
   auto imageSize = [&r, wide]() -> SVGA3dSize {
      uint32_t w = r.Byte(), h = r.Byte(), d = r.Byte();
      /* 3 is prime to 16: wide rows end at every offset of a step. */
      return wide ? SVGA3dSize{ 16 + 3 * w, 1 + h % 4, 1 }
                  : SVGA3dSize{ 1 + w % 24, 1 + h % 12, 1 + d % 3 };
   };
   SVGA3dSize srcSize = imageSize();
   SVGA3dSize dstSize = imageSize();
   if (srcFormat == SVGA3D_BUFFER || dstFormat == SVGA3D_BUFFER) {
      srcSize.height = srcSize.depth = dstSize.height = dstSize.depth = 1;
   }
   /* Box words are whole guest words: huge origins and extents must clip. */
   SVGA3dCopyBox box = { r.Word() % 64, r.Word() % 64, r.Word() % 8, r.Word(), r.Word(),
                         r.Word(), r.Word() % 64, r.Word() % 64, r.Word() % 8 };
   if (r.Byte() & 1) {
      box.w %= wide ? 1024 : 32;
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
