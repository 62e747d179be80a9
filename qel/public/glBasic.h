/*
 * glBasic.h --
 *
 *    GLBasic, the 2D-only renderer on GL 2.1 (renderer id 5): its RenderOps
 *    table and the window draw that the GL presentation backend calls.
 *    Everything runs with the GL lock held, on the thread that holds it.
 */
#pragma once

#include <stdint.h>

#include "renderOps.h"
#include "svga3dSurface.h"
#include "swb.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const RenderOps glBasicOps;

/* Draws the box of a surface into a presentation window; flip puts row 0 at the top. */
bool GLBasic_PresentToWindow(uint32_t sid, const SWBWindow *window, const SVGA3dBox *box,
                             bool flip);

#ifdef __cplusplus
}
#endif
