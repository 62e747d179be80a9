/*
 * qelRole.h --
 *
 *    The role layer of the display program: the role main (program run,
 *    orderly exit, the Panic entry), role common (role dispatch, the
 *    remote input queue, the svga thread loop, guest mouse capabilities)
 *    and the role operations the display core calls.
 */
#pragma once

#include <stdarg.h>
#include <stdint.h>

#include "qelInputState.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What the command line gives the role main (filled by the remote role). */
typedef struct QELRoleMainOptions {
   char *logFilePath;        /* the `log` option, or null */
   uint32_t parentPid;       /* 0: none */
   uint32_t maxLogs;         /* default 20; 0 reads as 20 */
   int32_t protocol;         /* 2: the remote role */
   int32_t waitForVNC;
   bool waitForQelControl;
} QELRoleMainOptions;

extern QELRoleMainOptions qelRoleMainOptions;

[[noreturn]] void QELRoleMain_Run(int argc, char **argv);
/* The whole run up to the end of shut-down, without ending the thread. */
void QELRoleMain_RunPhases(void);
bool QELRoleMain_EarlyInit(void);
bool QELRoleMain_Init(void);
bool QELRoleMain_PowerOn(void);
void QELRoleMain_PowerOff(void);
void QELRoleMain_Exit(void);
void QELRoleMain_RequestExit(void);
void QELRoleMain_Disconnected(int error);
void QELRoleMain_Reconnect(bool sslRequired);
[[noreturn]] void QELRoleMain_Panic(const char *fmt, ...)
   __attribute__((format(printf, 1, 2)));
[[noreturn]] void QELRoleMain_PanicV(const char *fmt, va_list args);
/* Raised by the exit request; waited on by nobody in this program yet. */
struct MXUserSemaphore *QELRoleMain_Signal(void);

/* Role common. */
#define QEL_POINTER_NOT_FORWARDED 0x20
#define QEL_REMOTE_INPUT_MAX 256
/* The pending-event bit whose handler retires signalled fences. */
#define QEL_RETIRE_FENCES_PENDING_BIT 5

/*
 * Where dequeued input states go: the keyboard diff and the pointer
 * conversion of the input path (the VNC client plugs in here). The sink
 * may change the state; the queue releases what it owns afterwards.
 */
typedef struct QELRemoteInputSink {
   void (*key)(QELInputState *state);
   void (*pointer)(QELInputState *state);
} QELRemoteInputSink;

/* Where host clipboard text for the guest goes (the VNC client plugs in). */
typedef void (*QELSelectionSink)(const char *text, uint32_t length);
void QELRoleCommon_SetSelectionSink(QELSelectionSink sink);

bool QELRoleCommon_Init(void);
bool QELRoleCommon_PowerOn(void);
void QELRoleCommon_PowerOff(void);
void QELRoleCommon_QueueRemoteInput(const QELInputState *state);
/* The two entry points of the input hooks, both QELRoleCommon_QueueRemoteInput. */
void QELRoleCommon_QueueRemoteInputKey(const QELInputState *state);
void QELRoleCommon_QueueRemoteInputPointer(const QELInputState *state);
bool QELRoleCommon_RemoteInputHasRoom(void);
void QELRoleCommon_SetRemoteInputSink(const QELRemoteInputSink *sink);
void QELRoleCommon_SVGAThreadLoop(void);
bool QELRoleCommon_WakeSVGAThread(void);
void QELRoleCommon_SetGuestMouseCaps(bool absolute, bool relative,
                                     bool forcedRelative, uint16_t hint);
bool QELRoleCommon_GuestSupportsAbsolute(void);
bool QELRoleCommon_GuestSupportsRelative(bool forcedCounts);

/*
 * What the role's connection (the VNC client) does for the display core:
 * the frame road, the once-a-second tick, the surfaces around a renderer
 * switch and the grab notices. The client installs it at power-on.
 */
typedef struct QELRoleClientOps {
   /* False: the screens' picture is being drawn and must not be read this frame. */
   bool (*flushFrame)(void);
   /* The frame has read the screens. */
   void (*endFrame)(void);
   void (*periodicTick)(void);
   void (*releaseSurfaces)(void);
   void (*recreateSurfaces)(void);
   void (*sendGrab)(int32_t x, int32_t y);
   void (*sendUngrab)(void);
   void (*requestLayout)(uint16_t count, const struct Rect *rects);
   /* The host's lights at a grab (QEL_KBD_LED_*); optional. */
   void (*adoptHostLocks)(uint32_t hostLEDs);
} QELRoleClientOps;
void QELRoleCommon_SetClientOps(const QELRoleClientOps *ops);

/* Role operations. */
bool QELRole_FlushFrame(void);
void QELRole_EndFrame(void);
void QELRole_PeriodicTick(void);
void QELRole_BeforeRendererSwitch(void);
void QELRole_AfterRendererSwitch(void);
void QELRole_SendGrab(int32_t x, int32_t y);
void QELRole_SendUngrab(void);
/* The input path's hook at a grab: the client takes the host's Lock states. */
void QELRoleCommon_AdoptHostLocks(uint32_t hostLEDs);
bool QELRole_Wants3D(void);
void QELRole_CheckHostEvents(bool flush);
void QELRole_SendSelection(const char *text, uint32_t length);
/* Retires signalled fences (the handler of pending-event bit 5). */
void QELRole_RetireFences(void);
uint8_t QELRole_ModifierMask(void);
bool QELRole_UnsafeFeaturesEnabled(void);

/*
 * Display layout requests (the UI's DisplayRPC): completed once, on the
 * calling thread, with whether the server was asked.
 */
typedef void (*QELRoleLayoutCompletion)(void *clientData, bool success, const char *reason);
void QELRole_SetDisplayLayout(uint32_t count, const struct Rect *rects,
                              QELRoleLayoutCompletion done, void *clientData);
void QELRole_SetSingleDisplay(int32_t width, int32_t height, QELRoleLayoutCompletion done,
                              void *clientData);
/* Completes a request the role cannot serve, with failure. */
void QELRole_UnsupportedRequest(QELRoleLayoutCompletion done, void *clientData);

#ifdef __cplusplus
}
#endif
