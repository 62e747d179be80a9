/*
 * swbWinComp.h --
 *
 *    Window compositing: each rendering SWB window's picture is composed
 *    from the guest screens (or taken straight from one screen's surface)
 *    and handed to the presentation multiplexer once per frame. Runs on
 *    the qel thread under the QEL lock.
 */
#pragma once

#include <stdint.h>

#include "rect.h"
#include "swb.h"

#ifdef __cplusplus
extern "C" {
#endif

void SWBWinComp_PowerOn(void);
void SWBWinComp_PowerOff(void);
void SWBWinComp_OnWindowEvent(const SWBWindowRecord *window, uint32_t flags);
void SWBWinComp_OnScreenEvent(const SWBScreen *screen, uint32_t flags);
void SWBWinComp_DamageWindow(uint32_t windowId);
void SWBWinComp_DamageWindowRect(uint32_t windowId, const Rect *rect);
void SWBWinComp_DamageWindowDestRect(uint32_t windowId, const Rect *rect);
void SWBWinComp_ExposeRect(const SWBWindow *window, const Rect *rect);
void SWBWinComp_SetDrawCursor(bool on, int32_t windowId);
void SWBWinComp_CursorChanged(void);
void SWBWinComp_BeforeSwitch(void);
void SWBWinComp_AfterSwitch(void);
/* dirtyScreens: the mask of SWBScreenComp_Update. */
void SWBWinComp_Compose(uint32_t dirtyScreens);

/* The window's own surface and the screen it is presented from directly (-1 none). */
int32_t SWBWinComp_GetWindowSurface(uint32_t windowId);
int32_t SWBWinComp_GetDirectScreen(uint32_t windowId);

#ifdef __cplusplus
}
#endif
