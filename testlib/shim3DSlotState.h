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

/*
 * A compute program of one 4 x 4 x 8 group over UA view 0, a 3D uint
 * view: each thread loads its texel, stores it plus one, adds 0x100000
 * atomically and records at words 2i and 2i + 1 of UA view 1 (a typed
 * uint buffer; i = z * 16 + y * 4 + x) what it loaded and what the atomic
 * returned; words 256 to 258 get the view's width, height and depth; last
 * a signed max with 0 (a compare-and-swap loop on a uint image where the
 * host has no such atomic) leaves every texel as it is.
 */
constexpr const char kVolumeViewWritesProgram[] =
   "COMP PROPERTY THREAD_GROUP_COUNT 4, 4, 8\nDCL INPUT_THREAD_ID[0].xyz\n"
   "DCL UAV[0], TYPED, 3D, UINT\nDCL UAV[1], TYPED, BUFFER, UINT\nDCL TEMP[0..1]\n"
   "IMM INT32 {4, 16, 1, 1048576}\nIMM INT32 {0, 256, 257, 258}\n"
   "0: LD_UAV_TYPED TEMP[0].x, INPUT_THREAD_ID[0].xyzz, UAV[0].xxxx\n"
   "1: UADD TEMP[0].y, TEMP[0].xxxx, IMM[0].zzzz\n"
   "2: STORE_UAV_TYPED UAV[0].xyzw, INPUT_THREAD_ID[0].xyzz, TEMP[0].yyyy\n"
   "3: IMM_ATOMIC_IADD TEMP[0].z, UAV[0], INPUT_THREAD_ID[0].xyzz, IMM[0].wwww\n"
   "4: UMAD TEMP[1].x, INPUT_THREAD_ID[0].yyyy, IMM[0].xxxx, INPUT_THREAD_ID[0].xxxx\n"
   "5: UMAD TEMP[1].x, INPUT_THREAD_ID[0].zzzz, IMM[0].yyyy, TEMP[1].xxxx\n"
   "6: SHL TEMP[1].x, TEMP[1].xxxx, IMM[0].zzzz\n"
   "7: UADD TEMP[1].y, TEMP[1].xxxx, IMM[0].zzzz\n"
   "8: STORE_UAV_TYPED UAV[1].xyzw, TEMP[1].xxxx, TEMP[0].xxxx\n"
   "9: STORE_UAV_TYPED UAV[1].xyzw, TEMP[1].yyyy, TEMP[0].zzzz\n"
   "10: RESINFO TEMP[0], IMM[1].xxxx, UAV[0]\n"
   "11: STORE_UAV_TYPED UAV[1].xyzw, IMM[1].yyyy, TEMP[0].xxxx\n"
   "12: STORE_UAV_TYPED UAV[1].xyzw, IMM[1].zzzz, TEMP[0].yyyy\n"
   "13: STORE_UAV_TYPED UAV[1].xyzw, IMM[1].wwww, TEMP[0].zzzz\n"
   "14: ATOMIC_IMAX UAV[0], INPUT_THREAD_ID[0].xyzz, IMM[1].xxxx\n15: RET\n";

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
