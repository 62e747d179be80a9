/*
 * qelLock.h --
 *
 *    The display core's lock set (the QEL lock, the GL lock and the named
 *    locks of the other modules), the user-message queue that any thread
 *    can post to, and the names and families of PCI GPUs.
 */
#pragma once

#include <stdarg.h>
#include <stdint.h>

#include "msg.h"
#include "mxuser.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QELLockSet {
   MXUserRecLock *qelLock;
   MXUserExclLock *qelShadowLock;
   MXUserRankLock *qelShadowRankLock;
   MXUserExclLock *glLock;
   MXUserExclLock *glShadowLock;
   MXUserRecLock *qelSocketLock;
   MXUserExclLock *qelInputLock;
   MXUserExclLock *qelScreenBufferLock;
   MXUserExclLock *qelHostEventsLock;
   MXUserRecLock *qelXlibLock;
   MXUserExclLock *keyboardLock;
   MXUserExclLock *qvncClientLock;
   MXUserExclLock *qelCursorPosLock;
   MXUserRecLock *bigUserLevelLock;
} QELLockSet;

extern QELLockSet qelLocks;

void QELLock_Init(void);
void QELLock_Exit(void);
void QELLock_Acquire(void);
void QELLock_Release(void);
bool QELLock_IsHeld(void);
void QELGLLock_Acquire(void);
void QELGLLock_AcquireSVGA(void);
void QELGLLock_Release(void);
/*
 * What the GL lock does for its holder: the GL host registers making its
 * context current (on acquire) and releasing it (on release) when it
 * starts; the X layer registers its host-event check (after the context is
 * released) when it opens the console display.
 */
void QELGLLock_SetContextHooks(void (*makeCurrent)(void), void (*releaseCurrent)(void));
void QELGLLock_SetHostEventsCheck(void (*check)(bool flush));
void QELHostEventsLock_Acquire(void);
void QELHostEventsLock_Release(void);

void QELMsgQueue_Init(void);
void QELMsgQueue_Exit(void);
void QELMsg_Post(MsgSeverity severity, const char *idFmt, ...)
   __attribute__((format(printf, 2, 3)));
void QELMsg_Hint(uint8_t flag, bool ask, const char *idFmt, ...)
   __attribute__((format(printf, 3, 4)));
void QELMsgQueue_Deliver(void);

const char *QELGPU_VendorName(uint16_t vendorId);
uint32_t QELGPU_LookupFamily(uint16_t vendorId, uint16_t deviceId);
const char *QELGPU_FamilyName(uint32_t family);

#ifdef __cplusplus
}
#endif
