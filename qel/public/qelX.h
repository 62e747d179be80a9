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

#include "rasterCursor.h"
#include "rect.h"

struct SWBWindow;

#ifdef __cplusplus
extern "C" {
#endif

bool QELX_Init(void);
void QELX_Exit(void);
void QELX_PowerOn(void);
void QELX_PowerOff(void);
bool QELX_CheckExtensions(void);
void QELX_HostDisconnect(void);

void QELX_ProcessEvents(bool flush);
void QELX_OnXFdReadable(void *clientData);
void QELX_OnEventsQueued(uint32_t slot);
void QELX_DispatchEvent(void);
void QELX_SyncDisplays(void);
unsigned long QELX_MarkSerial(void);

void QELX_FakeKeyEvent(uint32_t usageCode, bool down);
void QELX_GetPointerPosition(int *x, int *y);
void QELX_UpdateUserTime(void);
void QELX_WarpPointer(uint32_t windowId, const Point *point);
void QELX_NudgePointer(void);
bool QELX_PointerOverWindow(uint32_t windowId);
int QELX_GetWindowRootOrigin(const struct SWBWindow *window, Point *out);
void QELX_ResetMouseGrab(void);

/*
 * X coordinates are pixels, while SWB windows and the input path work in
 * host points of pixel scale pixels each. The scale is the window's, or,
 * for -1, that of the window input goes to; 1 without a window.
 */
uint32_t QELX_PixelScale(int32_t windowId);
Point QELX_PixelsToHostPoint(int32_t windowId, int x, int y);

bool QELX_CreateCursor(const RasterCursor *shape);
void QELX_SetHostCursor(Cursor cursor);

/* Asks the host for its selection text, which then reaches the guest. */
void RequestSelection(void);
/* Offers the guest's clipboard text to X clients, or withdraws the offer. */
void QELX_SetClipboardOwner(void);
/*
 * One property of host clipboard data for the pending request: the INCR
 * announcement, a piece of text, or the empty piece that ends a transfer.
 * Text beyond 65435 bytes is cut; what is complete goes to the guest.
 */
void QELX_ReceiveClipboardData(bool incr, const char *text, size_t items);
/* Forgets what was received, as a new request does. */
void QELX_ResetClipboardReception(void);
/* Host text for the guest: file lists are dropped, the rest sent whole. */
void QELX_HandleClipboardText(const char *text, uint32_t length);

/*
 * Where dispatched host input goes. The grab module, the X11 mouse and
 * keyboard handlers, the gaming-mouse policy, the SWB database glue and
 * window compositing install their entries; an empty entry is skipped
 * (isGrabbed and isAbsolute then answer false).
 */
typedef struct QELXHostInputHooks {
   bool (*isGrabbed)(void);
   bool (*isAbsolute)(void);
   /* reason 1 click, 2 motion; x and y in host points of the window */
   void (*grab)(int reason, int32_t windowId, int x, int y);
   void (*grabOnKeyPress)(int32_t windowId, uint32_t usage, bool down, uint8_t modifiers);
   void (*mouseEvent)(const XEvent *event);   /* while grabbed */
   void (*keyEvent)(const XEvent *event);     /* while grabbed */
   void (*setWindowRendering)(int32_t windowId);
   /* rect in destination coordinates of the window */
   void (*damageWindow)(int32_t windowId, const Rect *rect);
   void (*resetMouseGrab)(void);
} QELXHostInputHooks;
void QELX_SetHostInputHooks(const QELXHostInputHooks *hooks);
void QELX_GetHostInputHooks(QELXHostInputHooks *out);

/* Request serials of the last grab changes; older input is stale. */
typedef struct QELXSerialMarks {
   unsigned long mouseGrab;
   unsigned long mouseUngrab;
   unsigned long keyboardGrab;
   unsigned long keyboardUngrab;
} QELXSerialMarks;
QELXSerialMarks QELX_GetSerialMarks(void);
void QELX_SetSerialMarks(const QELXSerialMarks *marks);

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
