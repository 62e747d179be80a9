/*
 * winBSOD.h --
 *
 *    The stop-screen detector: watches a lone 640 x 480 guest screen for
 *    a full-screen text error screen and logs its lines. Off unless
 *    "qel.winbsod.enableWinBSODDetection" is true. Runs on the qel thread.
 */
#pragma once

#include <stdint.h>

#include "swb.h"

#ifdef __cplusplus
extern "C" {
#endif

void WinBSOD_PowerOn(void);
void WinBSOD_PowerOff(void);
void WinBSOD_OnScreenEvent(const SWBScreen *screen, uint32_t flags);
void WinBSOD_CheckScreen(uint32_t screenId);
void WinBSOD_FlushTimer(void *clientData);

/* 0 idle, 1 candidate, 2 reading; and one row of the recognised text. */
uint32_t WinBSOD_GetState(void);
const char *WinBSOD_GetRow(uint32_t row);

#ifdef __cplusplus
}
#endif
