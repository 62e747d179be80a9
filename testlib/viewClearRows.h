/*
 * viewClearRows.h --
 *
 *    One table of render-target view clears and the bytes each must
 *    store, run against every renderer that clears views, so that they
 *    agree with each other as well as with the table.
 */
#pragma once

#include <math.h>
#include <stdint.h>

#include "svga3dSurface.h"

namespace nvltest {

struct ViewClearRow {
   const char *name;
   uint32_t format;
   uint32_t bpp;
   float color[4];
   uint8_t expect[16];
   /* Bytes the guest format defines, from the first (0: all); X channels hold anything. */
   uint32_t definedBytes = 0;
};

inline const float kClearNaN = NAN;

inline const ViewClearRow kViewClearRows[] = {
   {"Unorm", SVGA3D_R8G8B8A8_UNORM, 4, {1.0f, 0.0f, 0.5f, 0.25f}, {255, 0, 128, 64}},
   {"Float", SVGA3D_R32G32B32A32_FLOAT, 16, {1.5f, -2.0f, 0.0f, 1.0f},
    {0, 0, 0xC0, 0x3F, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x80, 0x3F}},
   {"SignedIntegersClampAndTruncate", SVGA3D_R8G8B8A8_SINT, 4, {-300.0f, 2.9f, 127.0f, -1.5f},
    {0x80, 2, 127, 0xFF}},
   {"UnsignedIntegersOfAllWidths", SVGA3D_R32G32B32A32_UINT, 16, {1.5f, -3.0f, 5e9f, kClearNaN},
    {1, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}},
   /* Channels the format lacks may hold anything, NaN and out-of-range values too. */
   {"MissingChannelsTakeAnyValue", SVGA3D_R32_UINT, 4, {7.9f, -3.0f, kClearNaN, 1e20f}, {7, 0, 0, 0}},
   {"MissingSignedChannelsTakeAnyValue", SVGA3D_R32_SINT, 4, {-7.9f, 1e20f, kClearNaN, -1e20f},
    {0xF9, 0xFF, 0xFF, 0xFF}},
   /* 1.0, 0.5, 2.0 as unsigned 11, 11 and 10-bit floats. */
   {"PackedSmallFloats", SVGA3D_R11G11B10_FLOAT, 4, {1.0f, 0.5f, 2.0f, 0.0f},
    {0xC0, 0x03, 0x1C, 0x80}},
   /* Alpha-only formats keep alpha in red. */
   {"AlphaTakesTheRedChannel", SVGA3D_A8_UNORM, 1, {0.0f, 1.0f, 1.0f, 1.0f}, {255}},
   /* X8R8G8B8 lives as B8G8R8A8 with alpha forced to 1 on Vulkan; the X byte is the renderer's. */
   {"UnusedAlphaIsWrittenAsOne", SVGA3D_X8R8G8B8, 4, {0.0f, 1.0f, 0.0f, 0.0f},
    {0, 255, 0, 255}, 3},
};

}  // namespace nvltest
