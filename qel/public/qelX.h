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
 * Text beyond 65435 bytes is cut there, or up to three bytes earlier where
 * the cut would split a UTF-8 sequence; what is complete goes to the guest.
 */
void QELX_ReceiveClipboardData(bool incr, const char *text, size_t items);
/* Forgets what was received, as a new request does. */
void QELX_ResetClipboardReception(void);
/* Host text for the guest: file lists are dropped, the rest sent whole. */
void QELX_HandleClipboardText(const char *text, uint32_t length);

struct QELX11AuthRecord;

/*
 * What the X connections ask of the layers above the X layer: the role's look
 * at the host events queued on the console display, and the display name
 * and authentication entries the parent UI gave the control manager and
 * the database glue. The program registers them before anything starts
 * (qelHooks.def). Unset, the X layer's own event loop looks at queued
 * events and the UI gave no name and no entries.
 */
typedef struct XConnectionUpcalls {
   void (*checkHostEvents)(bool flush);
   const char *(*controlX11Display)(void);
   uint32_t (*controlX11AuthCount)(void);
   const char *(*controlX11AuthEntry)(uint32_t i);
   char *(*vmdbCopyX11Display)(void);
   const struct QELX11AuthRecord *(*vmdbX11AuthRecords)(uint32_t *count,
                                                         const uint32_t **lengths);
} XConnectionUpcalls;

/* Copies upcalls (null clears them); the copy is what the connections read. */
void XConnection_SetUpcalls(const XConnectionUpcalls *upcalls);
const XConnectionUpcalls *XConnection_GetUpcalls(void);

struct BitVector;
struct QELMouseEvent;
struct SWBWindow;
struct SWBWindowRecord;

/*
 * What the X layer asks of and tells the layers above it: the window table
 * and the presentation multiplexer (windows by id and by native handle),
 * the X11 presentation backend (powered with the X layer), the SWB
 * database glue (windows that start rendering), the role (host clipboard
 * text for the guest) and the input path (the grab window, the grab, the
 * gaming-mouse mode, the host mouse and keyboard it reports to). The
 * program registers them before anything starts (qelHooks.def). Unset, no
 * window exists, nothing is grabbed, the pointer is relative, and what
 * would be told goes nowhere. Grabbed pointer and key events go to the X
 * layer's own X11Mouse_HandleEvent and X11Keyboard_HandleEvent, which
 * report to the input path through mouseReportEvent and
 * keyboardReportScancode.
 */
typedef struct QELXWindowUpcalls {
   int32_t (*findWindowByHandle)(uint64_t handle);
   void (*getWindowHandles)(uint32_t windowId, uint64_t *outNative, uint64_t *outBackend);
   struct SWBWindowRecord *(*lookupWindow)(int32_t id);
   const struct BitVector *(*getWindowIdSet)(void);
   bool (*getWindowCopy)(uint32_t windowId, struct SWBWindow *out);
   uint32_t (*getWindowCount)(void);
   int32_t (*findGrabWindow)(void);
   void (*requestDestroyWindow)(uint32_t windowId);
   bool (*windowToHostPoint)(uint32_t windowId, const Point *point, Point *out);
   void (*destToPixelRect)(const struct SWBWindow *window, const Rect *rect, Rect *out);
   void (*exposeRect)(const struct SWBWindow *window, const Rect *rect);
   void (*backendPowerOn)(void);
   void (*backendPowerOff)(void);
   void (*setWindowRendering)(uint32_t windowId);
   void (*sendSelection)(const char *text, uint32_t length);
   /*
    * Sees every console event first and takes those it returns true for
    * (the window backend's MIT-SHM completions); unset, none is taken.
    */
   bool (*backendFilterEvent)(XEvent *event);
} QELXWindowUpcalls;

typedef struct QELXInputUpcalls {
   int32_t (*getGrabWindow)(void);
   bool (*shouldConfinePointer)(bool buttonsHeld);
   bool (*isGrabbed)(void);
   /* type QEL_GRAB_CLICK or QEL_GRAB_MOTION; the point in host points of the window */
   void (*grab)(int type, int32_t windowId, const Point *point);
   void (*resetGrab)(void);
   bool (*isAbsolute)(void);
   void (*mouseLock)(void);
   void (*mouseUnlock)(void);
   bool (*mouseIsLocked)(void);
   void (*mouseReportEvent)(const struct QELMouseEvent *event);
   void (*keyboardLock)(void);
   void (*keyboardUnlock)(void);
   bool (*keyboardIsLocked)(void);
   void (*keyboardReportScancode)(uint32_t scanCode, bool down);
   /* An ungrabbed key event on a window; modifiers 1 Control, 2 Shift, 4 Alt, 8 Super */
   void (*keyboardGrabOnKeyPress)(int32_t windowId, uint32_t usage, bool down,
                                  uint8_t modifiers);
   void (*keyboardSyncHostLEDsAtGrab)(uint32_t hostLEDs);
} QELXInputUpcalls;

/*
 * Copy the upcalls (null clears them); the layer reads the two records
 * below. qelHooks.def names what the program sets in each.
 */
void QELX_SetWindowUpcalls(const QELXWindowUpcalls *upcalls);
void QELX_SetInputUpcalls(const QELXInputUpcalls *upcalls);
extern QELXWindowUpcalls qelxWindowUpcalls;
extern QELXInputUpcalls qelxInputUpcalls;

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
 * for the three text targets (in ISO 8859-1 for STRING), the list of them
 * for TARGETS, property None otherwise and while the text is being filled
 * or empty.
 */
void QELX_ServeSelectionRequest(Display *display, const XSelectionRequestEvent *request);
/* Host text that is a file manager's file list, which the guest never gets. */
bool QELX_ClipboardTextIsFileList(const char *text, uint32_t length);
/*
 * The X target STRING is ISO 8859-1 text; UTF8_STRING and the guest's text
 * are UTF-8. Latin1ToUtf8 needs 2 * n bytes of room, Utf8ToLatin1 n bytes;
 * a character ISO 8859-1 has no code for, or a broken sequence, becomes "?".
 * Both return the bytes written.
 */
uint32_t QELX_Latin1ToUtf8(const char *in, uint32_t n, char *out);
uint32_t QELX_Utf8ToLatin1(const char *in, uint32_t n, char *out);

#ifdef __cplusplus
}
#endif
