/*
 * Surface sizes and boxes come from the guest: feeds arbitrary formats,
 * sizes, mip counts and boxes to the size, offset, split, clip, block and
 * scaling functions. They must never overflow, divide by zero or read
 * outside the format table; the sanitizers watch.
 */
#include <stdint.h>
#include <string.h>

#include "svga3dSurface.h"

namespace {

// Hands out the input as little-endian words. Once the bytes run out it supplies zeros, so a short
// input still gives every parameter a value and at never passes size.
struct Reader {
   const uint8_t *data;
   size_t size;
   size_t at = 0;

   uint32_t Word()
   {
      uint32_t v = 0;
      for (int i = 0; i < 4; i++) {
         // The cast comes before the shift because a byte promoted to int could overflow at 24
         // bits. With only 0x34 0x12 left, the word is 0x1234.
         v |= (uint32_t)(at < size ? data[at++] : 0) << (8 * i);
      }
      return v;
   }
};

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   Reader r = { data, size };
   uint32_t format = r.Word() % SVGA3D_FORMAT_MAX;
   // Braced initialisers run left to right, so width, height and depth take consecutive words,
   // whole and unclamped.
   SVGA3dSize sz = { r.Word(), r.Word(), r.Word() };
   /* Mip counts and levels are bounded by the callers' validation. */
   uint32_t numMips = r.Word() % 40;
   uint32_t arraySize = r.Word();
   uint32_t samples = r.Word();
   uint64_t flags = ((uint64_t)r.Word() << 32) | r.Word();
   SVGA3dBox box = { r.Word(), r.Word(), r.Word(), r.Word(), r.Word(), r.Word() };
   SVGA3dCopyBox cb = { r.Word(), r.Word(), r.Word(), r.Word(), r.Word(),
                        r.Word(), r.Word(), r.Word(), r.Word() };
   // Drawn independently of numMips, so a level past the chain is possible, such as mip 39 with
   // numMips 3.
   uint32_t mip = r.Word() % 40;
   const SVGA3dSurfaceDesc *desc = &g_SVGA3dSurfaceDescs[format];

   SVGA3dSurface_CalcImageSize(desc, &sz, r.Word());
   SVGA3dSurface_CalcSurfaceSize(format, flags, &sz, numMips, arraySize, samples);
   SVGA3dSurface_CalcSerializedSize(format, flags, &sz, numMips, arraySize, samples, r.Word());
   SVGA3dSurface_CalcSubresourceOffset(format, &sz, numMips, arraySize, false, mip, r.Word(),
                                       r.Word(), r.Word() % 32);
   uint32_t page, pageOffset;
   SVGA3dSurface_CalcBlockPageOffset(format, sz.width, sz.height, sz.depth, flags, numMips,
                                     arraySize, mip, r.Word(), false, r.Word(), r.Word(),
                                     r.Word(), r.Word(), r.Word(), &page, &pageOffset);

   SVGA3dBox boxes[SVGA3D_PLANAR_MAX_BOXES];
   SVGA3dCopyBox copies[SVGA3D_PLANAR_MAX_BOXES];
   // The low bit of the format already drawn picks the planar layout, which uses up no further
   // input.
   uint32_t planar = (format & 1) ? SVGA3D_NV12 : SVGA3D_YV12;
   SVGA3dSurface_SplitPlanarBox(planar, &sz, &box, boxes);
   SVGA3dSurface_SplitPlanarCopyBox(planar, &sz, &sz, &cb, copies);

   SVGA3dSize blockSize = { desc->blockWidth, desc->blockHeight, desc->blockDepth };
   // Has no initial value: the calls that fill it must stay ahead of those that take it as input,
   // such as SVGA3dBox_Intersect.
   SVGA3dBox out;
   SVGA3dCopyBox cout;
   SVGA3dSurface_BoxToBlocks(&blockSize, &box, &out);
   SVGA3dSurface_CopyBoxToBlocks(&blockSize, &cb, &cout);
   SVGA3dSurface_BoxIsBlockAligned(&blockSize, &sz, &box);
   SVGA3dSurface_ClipBox(&sz, &box, &out);
   SVGA3dSurface_ClipCopyBox(&sz, nullptr, &cb, &cout);
   SVGA3dBox_InSize(&box, &sz);
   SVGA3dBox_Intersect(&box, &out, nullptr);
   SVGA3dSurface_ConvertBoxFormat(format, &box, r.Word() % SVGA3D_FORMAT_MAX, &out);

   // The copy's source region: its source origin with the extents shared by both sides.
   SVGA3dBox src = { cb.srcx, cb.srcy, cb.srcz, cb.w, cb.h, cb.d };
   SVGA3dSurface_BoxToBytes(format, &box, &out);
   // out is both the box to scale and the result, which exercises in-place use.
   SVGA3dBox_ScaleBox(&src, &box, &out, &out);
   // The casts let coordinates go negative: 0xFFFFFFFF becomes -1.
   SVGA3dPoint p = { (int32_t)r.Word(), (int32_t)r.Word(), (int32_t)r.Word() }, po;
   SVGA3dBox_ScalePoint(&src, &box, &p, &po);
   return 0;
}
