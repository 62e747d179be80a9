/*
 * qelX.h --
 *
 *    The host-window side of the display program on X11: life cycle of the
 *    X layer, the host connect, event dispatch on the qel thread, the
 *    clipboard in both directions and small host services.
 */
#pragma once

#include <stdint.h>

#include <X11/Xlib.h>

#ifdef __cplusplus
extern "C" {
#endif

bool QELX_Init(void);
void QELX_Exit(void);
void QELX_PowerOn(void);
void QELX_PowerOff(void);
bool QELX_CheckExtensions(void);

void QELX_ProcessEvents(bool flush);
void QELX_OnXFdReadable(void *clientData);
void QELX_OnEventsQueued(uint32_t slot);
void QELX_DispatchEvent(void);
void QELX_SyncDisplays(void);
unsigned long QELX_MarkSerial(void);

void QELX_FakeKeyEvent(uint32_t usageCode, bool down);
void QELX_GetPointerPosition(int *x, int *y);
void QELX_UpdateUserTime(void);

/*
 * Answers one request for the guest's clipboard text: the text itself
 * for the three text targets, the list of them for TARGETS, property None
 * otherwise and while the text is being filled or empty.
 */
void QELX_ServeSelectionRequest(Display *display, const XSelectionRequestEvent *request);
/* Host text that is a file manager's file list, which the guest never gets. */
bool QELX_ClipboardTextIsFileList(const char *text, uint32_t length);

#ifdef __cplusplus
}
#endif
