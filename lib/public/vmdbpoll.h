/*
 * vmdbpoll.h --
 *
 *    IVmdbPoll: the poll object of the VMDB layer, a small
 *    reference-counted table of operations that registers descriptor and
 *    timer callbacks for one poll class set. OnPoll is its implementation
 *    on the Poll front end. AsyncSocket registers through one when its
 *    poll parameters carry it.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "poll.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t VmdbError;

/* Flags of AddDeviceCb. */
enum {
   VMDB_POLL_READ = 0x1,
   VMDB_POLL_WRITE = 0x2,
   VMDB_POLL_ONCE = 0x8,
};

/* Flag of OnPoll_New: every device registration carries PollFlags 0x20. */
#define ONPOLL_FLAG_EXTRA_0x20 0x4

typedef struct IVmdbPoll IVmdbPoll;

struct IVmdbPoll {
   void (*Retain)(IVmdbPoll *poll);
   void (*Release)(IVmdbPoll *poll);
   VmdbError (*AddDeviceCb)(IVmdbPoll *poll, uint32_t flags, PollCallbackFn fn,
                            void *clientData, int fd);
   bool (*RemoveDeviceCb)(IVmdbPoll *poll, uint32_t flags, PollCallbackFn fn,
                          void *clientData);
   /* Present only on objects made with timer support. */
   VmdbError (*AddTimerCb)(IVmdbPoll *poll, PollCallbackFn fn, void *clientData,
                           int64_t delayUs);
   bool (*RemoveTimerCb)(IVmdbPoll *poll, PollCallbackFn fn, void *clientData);
   /* Optional hook that may take over running a call; true when it did. */
   bool (*DispatchCb)(IVmdbPoll *poll, void (*fn)(void *), void *clientData,
                      uint32_t flags, void *db, int zero);
};

IVmdbPoll *OnPoll_New(PollClassSet classSet, bool withTimers, uint32_t flags,
                      MXUserRecLock *lock);
IVmdbPoll *OnPoll_NewForClass(PollClassSet classSet);
IVmdbPoll *OnPoll_NewDefault(void);
void OnPoll_WaitMs(int32_t *budgetMs);

#ifdef __cplusplus
}
#endif
