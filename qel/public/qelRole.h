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
[[noreturn]] void QELRoleMain_Panic(const char *fmt, ...)
   __attribute__((format(printf, 1, 2)));
[[noreturn]] void QELRoleMain_PanicV(const char *fmt, va_list args);
/* Raised by the exit request; waited on by nobody in this program yet. */
struct MXUserSemaphore *QELRoleMain_Signal(void);

/* Role common. */
typedef enum QELRemoteInputType {
   QEL_REMOTE_INPUT_KEY = 0,
   QEL_REMOTE_INPUT_POINTER = 1,
} QELRemoteInputType;

#define QEL_POINTER_NOT_FORWARDED 0x20
#define QEL_REMOTE_INPUT_MAX 256

/*
 * One queued input event. The full input-state record comes with the
 * input path; until then a key carries its HID usage and down flag, a
 * pointer its flags, position and buttons.
 */
typedef struct QELRemoteInputEvent {
   uint32_t type;   /* a QELRemoteInputType */
   uint32_t hidUsage;
   bool down;
   uint8_t flags;
   int32_t x;
   int32_t y;
   uint32_t buttons;
} QELRemoteInputEvent;

/* Where dequeued events go (the input path and the VNC client plug in). */
typedef struct QELRemoteInputSink {
   void (*key)(const QELRemoteInputEvent *event);
   void (*pointer)(const QELRemoteInputEvent *event);
} QELRemoteInputSink;

/* Where host clipboard text for the guest goes (the VNC client plugs in). */
typedef void (*QELSelectionSink)(const char *text, uint32_t length);
void QELRoleCommon_SetSelectionSink(QELSelectionSink sink);

bool QELRoleCommon_Init(void);
bool QELRoleCommon_PowerOn(void);
void QELRoleCommon_PowerOff(void);
void QELRoleCommon_QueueRemoteInputKey(const QELRemoteInputEvent *event);
void QELRoleCommon_QueueRemoteInputPointer(const QELRemoteInputEvent *event);
bool QELRoleCommon_RemoteInputHasRoom(void);
void QELRoleCommon_SetRemoteInputSink(const QELRemoteInputSink *sink);
void QELRoleCommon_SVGAThreadLoop(void);
bool QELRoleCommon_WakeSVGAThread(void);
void QELRoleCommon_SetGuestMouseCaps(bool absolute, bool relative,
                                     bool forcedRelative, uint16_t hint);
bool QELRoleCommon_GuestSupportsAbsolute(void);
bool QELRoleCommon_GuestSupportsRelative(bool forcedCounts);

/* Role operations. */
bool QELRole_Wants3D(void);
void QELRole_CheckHostEvents(bool flush);
void QELRole_SendSelection(const char *text, uint32_t length);
uint8_t QELRole_ModifierMask(void);
bool QELRole_UnsafeFeaturesEnabled(void);

#ifdef __cplusplus
}
#endif
