/*
 * onPoll.cpp --
 *
 *    OnPoll: the IVmdbPoll object on the Poll front end. It registers
 *    descriptor and timer callbacks for one class set, optionally under a
 *    recursive lock that Poll holds while the callback runs. Objects are
 *    reference counted atomically so that threads can share them.
 */
#include "vmdbpoll.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "hostinfo.h"
#include "pollDefault.h"
#include "util.h"
#include "vm_assert.h"

// Adapts the IVmdbPoll function table to Poll_AddCallback and Poll_RemoveCallback. Each entry
// point casts the interface pointer back to the record and passes on the stored class set, with
// the stored lock added on registration. Removal rebuilds the Poll flags from its arguments, so it
// needs the same flags, function and client data as the matching add. An object starts with one
// reference, and the release that drops the last one frees it.
typedef struct OnPoll {
   IVmdbPoll base;          /* first, so the interface pointer is the object */
   PollClassSet classSet;
   int32_t refCount;
   // Null for none. Release frees only the record, so the lock stays its owner's to destroy.
   MXUserRecLock *lock;
   PollFlags extraFlags;
} OnPoll;


static VmdbError
OnPollMapResult(int pollResult)
{
   // Results 1 and 3 both become -1, so callers cannot tell them apart.
   switch (pollResult) {
   case 0:
      return 0;
   case 1:
   case 3:
      return -1;
   case 2:
      return -7;
   case 4:
      return -6;
   default:
      NOT_REACHED();
   }
}


static PollFlags
OnPollDeviceFlags(const OnPoll *op, uint32_t flags)
{
   PollFlags pf = op->extraFlags;

   if (!(flags & VMDB_POLL_ONCE)) {
      pf |= PollFlagPeriodic;
   }
   // Once the one-shot bit is masked off, only exactly VMDB_POLL_WRITE selects writing; zero or a
   // mix of bits falls to reading.
   pf |= ((flags & ~(uint32_t)VMDB_POLL_ONCE) == VMDB_POLL_WRITE) ? PollFlagWrite
                                                                  : PollFlagRead;
   return pf;
}


static void
OnPollRetain(IVmdbPoll *poll)
{
   __atomic_fetch_add(&((OnPoll *)poll)->refCount, 1, __ATOMIC_SEQ_CST);
}


static void
OnPollRelease(IVmdbPoll *poll)
{
   OnPoll *op = (OnPoll *)poll;

   // Testing the value from the subtraction itself lets just one of several racing threads see
   // zero and free.
   if (__atomic_sub_fetch(&op->refCount, 1, __ATOMIC_SEQ_CST) == 0) {
      free(op);
   }
}


static VmdbError
OnPollAddDeviceCb(IVmdbPoll *poll, uint32_t flags, PollCallbackFn fn,
                  void *clientData, int fd)
{
   OnPoll *op = (OnPoll *)poll;

   return OnPollMapResult(Poll_AddCallback(op->classSet,
                                           OnPollDeviceFlags(op, flags), fn,
                                           clientData, PollEventDevice, fd,
                                           op->lock));
}


static bool
OnPollRemoveDeviceCb(IVmdbPoll *poll, uint32_t flags, PollCallbackFn fn,
                     void *clientData)
{
   OnPoll *op = (OnPoll *)poll;

   return Poll_RemoveCallback(op->classSet, OnPollDeviceFlags(op, flags), fn,
                              clientData, PollEventDevice);
}


static VmdbError
OnPollAddTimerCb(IVmdbPoll *poll, PollCallbackFn fn, void *clientData,
                 int64_t delayUs)
{
   OnPoll *op = (OnPoll *)poll;

   // Timers repeat until removed and ignore extraFlags; removal must pass the same bare flag.
   return OnPollMapResult(Poll_AddCallback(op->classSet, PollFlagPeriodic, fn,
                                           clientData, PollEventRealTime,
                                           delayUs, op->lock));
}


static bool
OnPollRemoveTimerCb(IVmdbPoll *poll, PollCallbackFn fn, void *clientData)
{
   OnPoll *op = (OnPoll *)poll;

   return Poll_RemoveCallback(op->classSet, PollFlagPeriodic, fn, clientData,
                              PollEventRealTime);
}


IVmdbPoll *
OnPoll_New(PollClassSet classSet, bool withTimers, uint32_t flags,
           MXUserRecLock *lock)
{
   OnPoll *op = (OnPoll *)Util_SafeCalloc(1, sizeof *op);

   op->base.Retain = OnPollRetain;
   op->base.Release = OnPollRelease;
   op->base.AddDeviceCb = OnPollAddDeviceCb;
   op->base.RemoveDeviceCb = OnPollRemoveDeviceCb;
   // Without timers both entries stay null from the zeroed allocation, so callers must not call
   // them.
   if (withTimers) {
      op->base.AddTimerCb = OnPollAddTimerCb;
      op->base.RemoveTimerCb = OnPollRemoveTimerCb;
   }
   op->classSet = classSet;
   op->refCount = 1;
   op->lock = lock;
   op->extraFlags = (flags & ONPOLL_FLAG_EXTRA_0x20) ? 0x20 : 0;
   return &op->base;
}


IVmdbPoll *
OnPoll_NewForClass(PollClassSet classSet)
{
   return OnPoll_New(classSet, false, 0, nullptr);
}


IVmdbPoll *
OnPoll_NewDefault(void)
{
   static int initialised;

   // The exchange returns 0 to one caller only, so PollDefault_Init runs once per process.
   if (__atomic_exchange_n(&initialised, 1, __ATOMIC_SEQ_CST) == 0) {
      PollDefaultOptions options;

      memset(&options, 0, sizeof options);
      options.flag = true;
      PollDefault_Init(&options);
   }
   return OnPoll_New(POLL_CS_MAIN, true, 0, nullptr);
}


// Runs one loop pass and deducts its duration from the budget, never going below zero. A budget of
// 3000000 ms is capped at 2147483647 us, so a full pass leaves 852517.
void
OnPoll_WaitMs(int32_t *budgetMs)
{
   uint64_t start = Hostinfo_SystemTimerNS();
   int64_t elapsedMs;

   /* One pass waits at most INT_MAX microseconds; a longer budget takes more passes. */
   int64_t timeoutUs = *budgetMs > 0 ? (int64_t)*budgetMs * 1000 : 0;
   Poll_RunLoop(false, nullptr, 0, timeoutUs < INT_MAX ? (int)timeoutUs : INT_MAX);
   // Division rounds down, so a pass shorter than 1 ms leaves a positive budget unchanged.
   elapsedMs = (int64_t)((Hostinfo_SystemTimerNS() - start) / 1000000);
   *budgetMs = elapsedMs >= *budgetMs ? 0 : (int32_t)(*budgetMs - elapsedMs);
}
