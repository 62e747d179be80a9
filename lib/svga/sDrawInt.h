/*
 * sDrawInt.h --
 *
 *    What the software texel codec can address without stopping the
 *    program, for the copy engine's own guard.
 */
#pragma once

#include "svga3dSurface.h"

/* SDraw_GetRaw and SDraw_PutRaw both handle the format. */
bool SDrawRawSupported(SVGA3dSurfaceFormat format);
/* SDraw_Get and SDraw_Put both handle the format. */
bool SDrawAddressable(SVGA3dSurfaceFormat format);
