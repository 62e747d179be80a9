/*
 * svga3dBltInt.h --
 *
 *    Shared by the copy engine's files: format-class tests of the
 *    converter choice.
 */
#pragma once

#include "svga3dSurface.h"

bool SVGA3dBltBitCompat(SVGA3dSurfaceFormat a, SVGA3dSurfaceFormat b);
const SVGA3dSurfaceDesc *SVGA3dBltDesc(SVGA3dSurfaceFormat format);

/* UYVY, YUY2, NV12, YV12 and AYUV; the 32-bit B, G, R, A byte order formats. */
bool SVGA3dBlt_IsVideoFormat(SVGA3dSurfaceFormat f);
bool SVGA3dBlt_IsBGRA32(SVGA3dSurfaceFormat f);
