/*
 * qelControlMgr.h --
 *
 *    The display program's end of the qelControl socket: a per-user
 *    directory with one Unix-domain listener, one parent UI connection at a
 *    time driven through the display side of the codec, and the
 *    notifications the rest of the display core sends back to the UI.
 *    Lifecycle calls run on the main and qel threads; notifications may be
 *    made from any state and do nothing without a ready UI connection.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "qelControl.h"

struct SWBScreen;
struct SWBWinOverlayBitmap;

#ifdef __cplusplus
extern "C" {
#endif

#define QELCONTROLMGR_SOCKET_NAME_LEN 31

/* Lifecycle. */
bool QELControlMgr_Init(void);
void QELControlMgr_Exit(void);
void QELControlMgr_SetSocketName(const char *name);
void QELControlMgr_SetConnectBlock(const uint8_t block[QELCONTROL_BLOCK_SIZE]);
void QELControlMgr_PowerOn(void);
void QELControlMgr_PowerOff(void);

/*
 * The poll class a thread runs while it waits for the UI's answer to a
 * message (the remote role's VMDB wait). The control socket is served in
 * it as far as the accept and the hello, so that a UI that finishes its
 * hello before it looks at messages is not stalled, and for the messages
 * that touch no display-core state (pings, fences, RequestQELExit,
 * CloseQELControl); a closed connection is cleaned up in it too, so that
 * the UI can come back. The rest of the session waits for the main loop.
 * The waiter brackets its loop with Begin/EndMessageWait (per thread, may
 * nest) and ends its wait once QELControlMgr_UIAskedExit is true.
 */
#define QELCONTROLMGR_WAIT_POLL_CLASS 2
void QELControlMgr_BeginMessageWait(void);
void QELControlMgr_EndMessageWait(void);
bool QELControlMgr_UIAskedExit(void);

/*
 * The socket directory of the effective user, "/tmp/nelvor-<user>/qelctrl"
 * (or "/tmp/nelvor-uid-<uid>/qelctrl"), into buf.
 */
void QELControlMgr_GetSocketDir(char *buf, size_t bufSize);

/* Queries. */
bool QELControlMgr_IsConnected(void);
bool QELControlMgr_HasEverConnected(void);
bool QELControlMgr_IsSocketConnected(void);
bool QELControlMgr_IsReportPending(void);
const char *QELControlMgr_GetX11Display(void);
uint32_t QELControlMgr_GetX11AuthCount(void);
const char *QELControlMgr_GetX11AuthEntry(uint32_t i);
void QELControlMgr_GetWindowOverlay(struct SWBWinOverlayBitmap *overlay);

/* Notifications to the UI. */
void QELControlMgr_NotifyGrabState(void);
void QELControlMgr_OnScreenEvent(const struct SWBScreen *screen, uint32_t flags);
void QELControlMgr_NotifyHostWindow(uint32_t id, uint64_t uiWindow, uint64_t qelWindow);
void QELControlMgr_NotifyLEDs(void);
void QELControlMgr_NotifyHostLEDsAtGrab(uint8_t num, uint8_t caps, uint8_t scroll);
void QELControlMgr_NotifyIMCallback(uint32_t value);
void QELControlMgr_SetGuestTopologyLimits(const uint64_t limits[3]);
void QELControlMgr_NotifyRemoteConnected(void);
void QELControlMgr_PostVNCError(uint32_t error);
void QELControlMgr_PostGHDnDUngrabAttempt(uint32_t x, uint32_t y);
void QELControlMgr_PostGHDnDUngrab(void);

/*
 * What the remote role does for the UI's remote-console commands; it
 * installs its table at power-on (null removes it). Missing slots make
 * the commands no-ops.
 */
typedef struct QELControlMgrRemoteOps {
   void (*connectToVNC)(const char *host, uint32_t port, const char *password);
   void (*reconnect)(bool flag);
} QELControlMgrRemoteOps;
void QELControlMgr_SetRemoteOps(const QELControlMgrRemoteOps *ops);

/* A DisplayRPC request as the UI lays it out (see the handlers). */
#define QELCONTROLMGR_RPC_MAX_RECTS 32
#define QELCONTROLMGR_RPC_MAX_EXTENT 0x4000

typedef struct QELControlMgrRPCRequest {
   uint32_t count;
   bool single;
   struct Rect rects[QELCONTROLMGR_RPC_MAX_RECTS];
} QELControlMgrRPCRequest;

/* Parses a DisplayRPC payload; false when the UI's request must be answered with 1. */
bool QELControlMgr_ParseDisplayRPC(const uint8_t *data, uint32_t len,
                                   QELControlMgrRPCRequest *out);

/*
 * Wire conversions. The internal modifier condition word orders the pairs
 * control, shift, alt, gui; the wire orders them control, alt, shift, gui.
 */
uint8_t QELControlMgr_ModifierFromWire(uint8_t code);
uint8_t QELControlMgr_ModifierToWire(uint8_t value);
void QELControlMgr_ConditionsFromWire(const uint8_t wire[4], uint8_t internal[4]);
void QELControlMgr_ConditionsToWire(const uint8_t internal[4], uint8_t wire[4]);
uint8_t QELControlMgr_TripleFromWire(uint8_t code);
uint8_t QELControlMgr_TripleToWire(uint8_t value);
uint8_t QELControlMgr_EatKeysMask(const uint8_t flags[8]);

/* The internal form of an input mapping, as the key bindings take it. */
typedef struct QELInputMappingRecord {
   uint32_t kind;            /* 0 oneToOne .. 4 setQuote; other kinds are empty */
   uint8_t conditions[4];    /* control, shift, alt, gui */
   uint8_t locks[3];         /* num, caps, scroll */
   uint32_t value1;          /* kind 0: from; 1-3: trigger usage; 4: usage */
   uint32_t value2;          /* kind 0: to; 1, 2: send usage; 3: callback id */
   bool flag;                /* kind 0: byte 9; 1-3: byte 12 */
   uint8_t mask;             /* kinds 1, 2: the send modifiers as a mask */
   uint8_t extra1;           /* kinds 1, 2: byte 25; 3: byte 17 */
   uint8_t extra2;           /* kind 2: byte 26 */
} QELInputMappingRecord;

void QELControlMgr_MappingFromWire(const uint8_t wire[27], QELInputMappingRecord *out);
void QELControlMgr_MappingToWire(const QELInputMappingRecord *in, uint8_t wire[27]);

#ifdef __cplusplus
}
#endif
