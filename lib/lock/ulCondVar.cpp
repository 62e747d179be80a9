/*
 * ulCondVar.cpp --
 *
 *    Condition variables bound to one exclusive or recursive lock. A wait
 *    gives up every nesting level of the lock and restores them after.
 *    Time-outs and wake-ups look alike to the caller, who re-checks its
 *    predicate.
 */
#include <errno.h>
#include <stdlib.h>
#include <sys/time.h>

#include "mxuserInt.h"
#include "util.h"

// Every wait, timed or not, passes through MXUserWaitCondVar, which checks the lock and counts the
// waiter, into MXUserWaitInternal, which does the native wait. Signal and broadcast go straight to
// the native object and take no lock themselves. The waiter count is what lets destroy refuse a
// condition variable still in use. Callers must hold the bound lock when they start to wait, and
// they hold it again on return.
#define MXUSER_WAIT_INFINITE 0xFFFFFFFFu

// The header and the mutex are borrowed, not owned. The lock must outlive the condition variable,
// because the panic messages read its name through the header.
static MXUserCondVar *
MXUserCreateCondVar(MXUserHeader *header, MXRecLock *lock)
{
   MXUserCondVar *condVar = (MXUserCondVar *)Util_SafeCalloc(1, sizeof *condVar);

   if (pthread_cond_init(&condVar->condObject, NULL) != 0) {
      Panic("%s: native lock initialization routine failed\n", __func__);
   }
   condVar->signature = MXUserGetSignature(MXUSER_TYPE_CONDVAR);
   condVar->header = header;
   condVar->ownerRecLock = lock;
   return condVar;
}

MXUserCondVar *
MXUser_CreateCondVarExclLock(MXUserExclLock *lock)
{
   return MXUserCreateCondVar(&lock->header, &lock->recursiveLock);
}

MXUserCondVar *
MXUser_CreateCondVarRecLock(MXUserRecLock *lock)
{
   return MXUserCreateCondVar(&lock->header, &lock->recursiveLock);
}

static void
MXUserWaitInternal(MXRecLock *lock, MXUserCondVar *condVar, uint32_t waitTimeMsec)
{
   // Kept on the waiter's own stack, so several threads waiting at once each get back their own
   // depth.
   int32_t savedCount = lock->referenceCount;
   int err;

   /*
    * The whole nesting is surrendered for the wait; the mutex drops and
    * retakes its owner itself.
    */
   __atomic_store_n(&lock->referenceCount, 0, __ATOMIC_RELAXED);

   // The untimed waits pass this value, so a timed wait given 0xFFFFFFFF milliseconds also never
   // times out.
   if (waitTimeMsec == MXUSER_WAIT_INFINITE) {
      err = pthread_cond_wait(&condVar->condObject, &lock->nativeLock);
   } else {
      struct timeval now;
      struct timespec deadline;
      uint64_t ns;

      gettimeofday(&now, NULL);
      // The native call wants an absolute wall-clock deadline. Summing in nanoseconds handles the
      // carry: 1000.9 s plus 200 ms is 1001100000000 ns, which splits into 1001 s and 100000000
      // ns, keeping tv_nsec below one second.
      ns = (uint64_t)now.tv_sec * 1000000000ull + (uint64_t)now.tv_usec * 1000ull +
           (uint64_t)waitTimeMsec * 1000000ull;
      deadline.tv_sec = (time_t)(ns / 1000000000ull);
      deadline.tv_nsec = (long)(ns % 1000000000ull);
      err = pthread_cond_timedwait(&condVar->condObject, &lock->nativeLock, &deadline);
   }

   // The mutex is owned again at this point, after a time-out as well as a wake-up, so the count
   // can be put back before anything else looks at it.
   __atomic_store_n(&lock->referenceCount, savedCount, __ATOMIC_RELAXED);

   if (err != 0 && err != ETIMEDOUT) {
      Panic("%s: failure %d on condVar (0x%p; %s)\n", __func__, err,
            (void *)condVar, condVar->header->name);
   }
}

static void
MXUserWaitCondVar(MXUserHeader *header, MXRecLock *lock, MXUserCondVar *condVar,
                  uint32_t waitTimeMsec)
{
   // Comparing mutex addresses catches a wrong lock before the nesting count is touched or the
   // thread blocks.
   if (condVar->ownerRecLock != lock) {
      Panic("%s: invalid use of lock %s with condVar (0x%p; %s)\n", __func__,
            header->name, (void *)condVar, condVar->header->name);
   }
   // Raised before blocking and lowered only after the wait has returned, so destroy sees a waiter
   // for the whole time.
   __atomic_add_fetch(&condVar->referenceCount, 1, __ATOMIC_RELAXED);
   MXUserWaitInternal(lock, condVar, waitTimeMsec);
   __atomic_sub_fetch(&condVar->referenceCount, 1, __ATOMIC_RELAXED);
}

void
MXUser_WaitCondVarExclLock(MXUserExclLock *lock, MXUserCondVar *condVar)
{
   MXUserWaitCondVar(&lock->header, &lock->recursiveLock, condVar,
                     MXUSER_WAIT_INFINITE);
}

void
MXUser_WaitCondVarRecLock(MXUserRecLock *lock, MXUserCondVar *condVar)
{
   MXUserWaitCondVar(&lock->header, &lock->recursiveLock, condVar,
                     MXUSER_WAIT_INFINITE);
}

void
MXUser_TimedWaitCondVarExclLock(MXUserExclLock *lock, MXUserCondVar *condVar,
                                uint32_t waitTimeMsec)
{
   MXUserWaitCondVar(&lock->header, &lock->recursiveLock, condVar, waitTimeMsec);
}

void
MXUser_TimedWaitCondVarRecLock(MXUserRecLock *lock, MXUserCondVar *condVar,
                               uint32_t waitTimeMsec)
{
   MXUserWaitCondVar(&lock->header, &lock->recursiveLock, condVar, waitTimeMsec);
}

// Wakes at least one waiter if there is one. A signal with no waiter is not remembered, so the
// predicate must be changed under the lock.
void
MXUser_SignalCondVar(MXUserCondVar *condVar)
{
   int err = pthread_cond_signal(&condVar->condObject);

   if (err != 0) {
      Panic("%s: failure %d on condVar (0x%p; %s) \n", __func__, err,
            (void *)condVar, condVar->header->name);
   }
}

void
MXUser_BroadcastCondVar(MXUserCondVar *condVar)
{
   int err = pthread_cond_broadcast(&condVar->condObject);

   if (err != 0) {
      Panic("%s: failure %d on condVar (0x%p; %s) \n", __func__, err,
            (void *)condVar, condVar->header->name);
   }
}

// Null is ignored. Otherwise no thread may be waiting; the bound lock itself is left alone.
void
MXUser_DestroyCondVar(MXUserCondVar *condVar)
{
   if (condVar == NULL) {
      return;
   }
   if (__atomic_load_n(&condVar->referenceCount, __ATOMIC_RELAXED) != 0) {
      Panic("%s: Attempted destroy on active condVar (0x%p; %s)\n", __func__,
            (void *)condVar, condVar->header->name);
   }
   condVar->signature = 0;
   pthread_cond_destroy(&condVar->condObject);
   free(condVar);
}
