/*
 * glWindow.h --
 *
 *    GLWindow, the presentation backend of type GL: composed windows are
 *    drawn with the running GL renderer (GL or GLBasic) and swapped.
 *    Window definition and lookup go straight to GLHost. Runs with the GL
 *    lock held by the compositor.
 */
#pragma once

#include <stdint.h>

#include "hwinMux.h"
#include "region.h"
#include "swb.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const HWinBackend glWindowBackend;

bool GLWindow_Start(uint8_t *backendState);
void GLWindow_Stop(void);
void GLWindow_WindowFlagsChanged(const SWBWindow *window, uint32_t flags);
bool GLWindow_Present(const SWBWindow *window, int32_t sid, const Region *region);

#ifdef __cplusplus
}
#endif
