/*
 * Shim3D state pieces the Vulkan tests and the draw benchmarks build
 * alike. Free of gtest, so that benchmarks can include it.
 */
#pragma once

#include <stdint.h>

#include "qel.h"
#include "shim3D.h"
#include "svga3dSurface.h"

namespace nvltest {

/* A 2D view description of a surface's first mip and slice. */
inline Shim3DViewDesc
ViewDesc2D(uint32_t kind, uint32_t sid, uint32_t format)
{
   Shim3DViewDesc d = {};
   d.kind = kind;
   d.sid = sid;
   d.format = format;
   d.dimension = SHIM3D_DIM_TEXTURE2D;
   d.words[1] = 1;
   d.words[3] = 1;
   d.last = UINT32_MAX;
   return d;
}

/* A UA view description of slices [first, first + count) of a 3D surface's first mip. */
inline Shim3DViewDesc
ViewDescVolumeSlices(uint32_t sid, uint32_t format, uint32_t first, uint32_t count)
{
   Shim3DViewDesc d = ViewDesc2D(SHIM3D_VIEW_UA, sid, format);
   d.dimension = SHIM3D_DIM_TEXTURE3D;
   d.words[2] = first;
   d.words[3] = count;
   return d;
}

/* Solid fill, back faces culled, clockwise front, depth clip: the triangles' rasterizer. */
inline void
SolidFillRasterizer(Shim3DState *st)
{
   st->rs.fillMode = 3;
   st->rs.cullMode = 1;
   st->rs.frontWinding = 1;
   st->rs.depthClipEnable = 1;
   st->rs.lineWidth = 1.0f;
}

/* The same for draws through the backend slots, which also read sample mask and centres. */
inline void
SlotSolidFillRasterizer(Shim3DState *st)
{
   SolidFillRasterizer(st);
   st->rs.multiSampleMask = UINT32_MAX;
   st->rs.pixelAtHalfInteger = 1;
}

/* One four-float position at offset 0 of slot 0, as the guest would define it. */
inline void
SetPositionLayout(Shim3DElementLayout *layout)
{
   layout->elements[0] = { 0, 0, SVGA3D_R32G32B32A32_FLOAT, 0, 0, 0 };
   layout->slotMask = 1;
   layout->count = 1;
   layout->definedByGuest = 1;
}

/*
 * The Vulkan renderer's settings for lavapipe, the only device on the
 * test machines, with the defaults of the keys it reads that are not
 * false or 0.
 */
inline void
SetLavapipeVkConfig(QELConfigBlock &c)
{
   c.qel_vk_allowExtDynamicState = true;
   c.qel_vk_miscInstructionWorkaround = -1;
   c.qel_vk_forceDevice = const_cast<char *>("llvmpipe");
   c.qel_vk_postLostRenderer = true;
   c.qel_vk_enableSM5 = true;
   c.qel_vk_gpuSurfaceMemOvercommitMB = 32;
}

}  // namespace nvltest
