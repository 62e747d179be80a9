/*
 * poll.h --
 *
 *    The Poll front end: the one entry point of the program's event loop.
 *    It holds the single installed implementation table (PollImpl) and
 *    forwards every call to it. Modules register timers, descriptor
 *    callbacks and main-loop callbacks here; the threads that run a loop
 *    call Poll_RunLoop. Installation happens once at start-up
 *    (PollDefault_Init) and ends with Poll_Shutdown.
 *
 *    Time-outs and delays are in microseconds.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>
/*
 * This header shadows the system's <poll.h> on our include path, so it
 * carries the system declarations too (glibc's <poll.h> is just this).
 */
#include <sys/poll.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MXUserRecLock MXUserRecLock;

/* Bit c stands for poll class c (0 to 5); class 0 is the main class. */
typedef uint64_t PollClassSet;

#define POLL_CS_MAIN ((PollClassSet)1)
#define POLL_NUM_CLASSES 6

/*
 * Registration flags. Every bit, interpreted or not, is part of a
 * registration's identity: removal compares them exactly. Callers also
 * pass 0x02 and 0x20, which only take part in that matching.
 */
typedef uint32_t PollFlags;

enum {
   PollFlagPeriodic = 0x01,
   PollFlagRead = 0x04,
   PollFlagWrite = 0x08,
   PollFlagSocket = 0x10,
   PollFlagQuietInvalidFd = 0x100,
};

/*
 * In C++ every int is a value of the type, so the registration checks of
 * types outside the list (-1, 0, 7 ...) compare defined values.
 */
typedef enum PollEventType
#ifdef __cplusplus
   : int
#endif
{
   PollEventRealTime = 1,   /* info: delay in microseconds (also the period) */
   PollEventDevice = 2,     /* info: the file descriptor */
   PollEventMainLoop = 3,   /* info: ordering increment (0 = run first) */
} PollEventType;

typedef void (*PollCallbackFn)(void *clientData);

typedef struct PollImpl {
   void (*Init)(void);
   void (*Exit)(void);
   void (*Loop)(bool loop, uint8_t *exitFlag, int pollClass, int timeout);
   int (*AddCallback)(PollClassSet classSet, PollFlags flags, PollCallbackFn f,
                      void *clientData, PollEventType type, int64_t info,
                      MXUserRecLock *lock);
   bool (*RemoveCallback)(PollClassSet classSet, PollFlags flags,
                          PollCallbackFn f, void *clientData,
                          PollEventType type);
   bool (*RemoveOneByFunction)(PollClassSet classSet, PollFlags flags,
                               PollCallbackFn f, PollEventType type,
                               void **clientData);
   bool (*IsLockingEnabled)(void);
   void (*NotifyChange)(PollClassSet classSet);
} PollImpl;

void Poll_InstallImpl(const PollImpl *impl);
bool Poll_IsInstalled(void);
void Poll_Shutdown(void);
bool Poll_IsLockingEnabled(void);

void Poll_RunLoop(bool loop, uint8_t *exitFlag, int pollClass, int timeout);
void Poll_RunLoopOneSecond(bool loop, uint8_t *exitFlag, int pollClass);

int Poll_AddCallback(PollClassSet classSet, PollFlags flags, PollCallbackFn f,
                     void *clientData, PollEventType type, int64_t info,
                     MXUserRecLock *lock);
bool Poll_RemoveCallback(PollClassSet classSet, PollFlags flags,
                         PollCallbackFn f, void *clientData,
                         PollEventType type);
bool Poll_RemoveOneByFunction(PollClassSet classSet, PollFlags flags,
                              PollCallbackFn f, PollEventType type,
                              void **clientData);
void Poll_NotifyChange(PollClassSet classSet);

/* Wrappers for class 0 registrations; remove with the same periodic value. */
int Poll_AddDeviceCallback(PollCallbackFn f, void *clientData, int fd,
                           bool periodic);
bool Poll_RemoveDeviceCallback(PollCallbackFn f, void *clientData,
                               bool periodic);
int Poll_AddTimer(PollCallbackFn f, void *clientData, int64_t delayUs,
                  bool periodic, MXUserRecLock *lock);
bool Poll_RemoveTimer(PollCallbackFn f, void *clientData, bool periodic);

#ifdef __cplusplus
}
#endif
