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
