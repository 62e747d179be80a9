/*
 * shimFixture.h --
 *
 *    Shim3D over the recording backend: the render-ops layer powered on
 *    with a table that holds Shim3D's context slots, surfaces defined
 *    through it, and Shim3D started with the caps a case asks for.
 */
#pragma once

#include <gtest/gtest.h>

#include "logLines.h"
#include "qel.h"
#include "qelMemEnvironment.h"
#include "renderOps.h"
#include "shimInt.h"
#include "shimRecorder.h"
#include "svga3dSurface.h"

namespace nvltest {

/* What the renderer's own table saw of image writes, maps and reads. */
struct ShimImageCall {
   char kind;          /* 'W' write, 'M' map, 'U' unmap, 'R' read */
   RenderOpsImageId image;
   uint32_t flags;
   SVGA3dBox box;
   std::vector<uint8_t> bytes;   /* what a write carried, or what an unmap held */
};

// One list for the whole test program, filled by the static hooks below. It outlives a single
// case, so SetUp empties it.
inline std::vector<ShimImageCall> &
ShimImageCalls()
{
   static std::vector<ShimImageCall> calls;
   return calls;
}

// Hooks the renderer's image calls to record them, and runs Shim3D over the recorder. The hooks
// are static because the table takes plain function pointers, so what they record is kept in
// static storage.
class ShimFixture : public ::testing::Test {
protected:
   RenderOps ops{};

   static void WriteImage(const SVGA3dSurfaceImage *host, const RenderOpsImageId *dst,
                          uint32_t flags, const SVGA3dCopyBox *box)
   {
      const uint8_t *p = (const uint8_t *)host->data;
      // Contents are kept for single-row boxes only, with the width taken as a byte count: a 16 by
      // 1 by 1 box keeps 16 bytes. Larger boxes and null data are recorded with no bytes.
      uint32_t n = box->h == 1 && box->d == 1 ? box->w : 0;
      ShimImageCalls().push_back({'W', *dst, flags, {box->x, box->y, box->z, box->w, box->h,
                                  box->d}, std::vector<uint8_t>(p, p + (p ? n : 0))});
   }

   static void ReadImage(const RenderOpsImageId *src, const SVGA3dSurfaceImage *,
                         const SVGA3dCopyBox *box)
   {
      ShimImageCalls().push_back(
         {'R', *src, 0, {box->x, box->y, box->z, box->w, box->h, box->d}, {}});
   }

   // Backing store for mapped images, shared by all maps. A new map refills it, so a mapped
   // pointer is good until the next map.
   static std::vector<uint8_t> &MapBytes()
   {
      static std::vector<uint8_t> bytes;
      return bytes;
   }

   static void *MapImage(RenderOpsMappedImage *m)
   {
      const RenderOpsSurface *s = QELRenderOps_GetSurface(m->image.sid);
      uint32_t bpp = SVGA3dSurface_BytesPerPixel((SVGA3dSurfaceFormat)s->format);
      // A format that reports 0 bytes per pixel is treated as having one, so sizes and pitches do
      // not become zero.
      bpp = bpp != 0 ? bpp : 1;
      // Zero-filled and tightly packed: a 4 by 2 by 1 box at 4 bytes per pixel takes 32 bytes,
      // with a row pitch of 16.
      MapBytes().assign((size_t)m->box.w * m->box.h * m->box.d * bpp, 0);
      m->info.format = (SVGA3dSurfaceFormat)s->format;
      m->info.size = {m->box.w, m->box.h, m->box.d};
      m->info.rowPitch = m->box.w * bpp;
      m->info.slicePitch = m->info.rowPitch * m->box.h;
      m->info.data = MapBytes().data();
      ShimImageCalls().push_back({'M', m->image, m->flags, m->box, {}});
      return m->info.data;
   }

   static void UnmapImage(RenderOpsMappedImage *m)
   {
      // Copies the bytes as they are at unmap time, which captures what was written through the
      // pointer.
      ShimImageCalls().push_back({'U', m->image, m->flags, m->box, MapBytes()});
   }

   static void NoDefine(uint32_t, uint16_t, uint32_t, uint32_t, uint16_t, uint32_t, uint32_t,
                        uint32_t, uint32_t, uint32_t, uint32_t, uint64_t, uint32_t, uint32_t,
                        uint32_t)
   {
   }

   // Installs the table but does not start Shim3D, so a case can still adjust the config and caps.
   // The image hooks and Shim3D's own entries go in before the table is set.
   void SetUp() override
   {
      LogLines::Shared();
      qelGlobals.config.qel_stateFFPCacheSize = 4096;
      qelGlobals.config.qel_shim_wideLines = true;
      qelGlobals.config.qel_shim_enableVideoBlitter = true;
      QELRenderOps_PowerOn();
      ops.DefineRenderSurface = NoDefine;
      ops.WriteImage = WriteImage;
      ops.ReadImage = ReadImage;
      ops.MapImage = MapImage;
      ops.UnmapImage = UnmapImage;
      ShimImageCalls().clear();
      Shim3D_FillRenderOps(&ops);
      QELRenderOps_Set(&ops);
      ShimRecorder_Reset();
   }

   void TearDown() override
   {
      // A case that never called Start has no backend to stop.
      if (Shim3D_Backend() != nullptr) {
         Shim3D_Stop();
      }
      QELRenderOps_Clear();
      QELRenderOps_PowerOff();
   }

   void Start(const Shim3DCaps &caps = Shim3DCaps{})
   {
      // The recorder must hold the caps before Shim3D starts over it.
      ShimRec().caps = caps;
      Shim3D_Start(ShimRecorder_Ops());
   }

   uint32_t Surface(uint32_t format, uint32_t w, uint32_t h, uint32_t mips = 1,
                    uint32_t arraySize = 1, uint32_t dimension = 2)
   {
      // The size travels in one 64-bit word with height in the upper half: 4096 by 1 is
      // 0x100001000.
      uint32_t sid = QELRenderOps_DefineSurface(&ops, 0x28, 0, 0, 0, QELTYPE_3D_INTERNAL, format,
                                                mips, 1, 0, 0, (uint64_t)h << 32 | w, 1,
                                                arraySize, 0);
      ShimRec().dimensions[sid] = dimension;
      return sid;
   }

   Shim3DContext *Context(int32_t cid) { return ShimContext_Lookup((uint32_t)cid); }
};

}  // namespace nvltest
