/*
 * ulRec.cpp --
 *
 *    Recursive locks: reference counted, and optionally bound to an
 *    external lock that the installed hooks operate.
 */
#include <stdlib.h>

#include "log.h"
#include "mxuserInt.h"
#include "str.h"
#include "util.h"

// Implements a reference-counted recursive lock that runs on its own MXRecLock or, when vmmLock is
// set, passes acquire, release, try and ownership queries to MXUserHookSet. That choice is made at
// creation and does not change afterwards, so the methods that operate the lock test vmmLock
// first. A lock from MXUser_CreateRecLock goes on the lock list and may carry statistics; one from
// MXUser_BindExternalRecLock has neither. The creator holds the first reference, and dropping the
// last one frees the object.
static void
MXUserDumpRecLock(MXUserHeader *header)
{
   MXUserRecLock *lock = (MXUserRecLock *)header;

   Log_Warning("%s: Recursive lock @ %p\n", __func__, (void *)lock);
   MXUserDumpHeaderFields(header);
   Log_Warning("\treference count %u\n",
               __atomic_load_n(&lock->refCount, __ATOMIC_RELAXED));
   // A bound lock has no initialised recursiveLock, so its count and owner must not be read.
   if (lock->vmmLock != NULL) {
      Log_Warning("\tvmmLock %p\n", lock->vmmLock);
   } else {
      Log_Warning("\tlock count %d\n", MXRecLockCount(&lock->recursiveLock));
      Log_Warning("\taddress of owner data %p\n",
                  MXRecLockOwnerData(&lock->recursiveLock));
   }
}

static void
MXUserStatsActionRec(MXUserHeader *header)
{
   MXUserRecLock *lock = (MXUserRecLock *)header;

   MXUserStatsActionCommon(header, &lock->acquireStats, &lock->heldStats, "LOCK");
}

MXUserRecLock *
MXUser_CreateRecLock(const char *userName, uint32_t rank)
{
   MXUserRecLock *lock = (MXUserRecLock *)Util_SafeCalloc(1, sizeof *lock);

   lock->header.name = MXUserLockName(userName, "R", __builtin_return_address(0));
   if (!MXRecLockInit(&lock->recursiveLock)) {
      Panic("%s: native lock initialization routine failed\n", __func__);
   }
   lock->refCount = 1;
   lock->vmmLock = NULL;
   MXUserInitHeader(&lock->header, MXUSER_TYPE_REC, rank, MXUserDumpRecLock);

   MXUserRecLockSetUpStats(&lock->header, &lock->acquireStats, &lock->heldStats,
                           MXUserStatsActionRec, __func__);
   // Listing comes last: once on the list, the lock can be reached by MXUser_PerLockData, which
   // reads its name and runs its statsAction.
   MXUserAddToList(&lock->header);
   return lock;
}

static void
MXUserCondDestroyRecLock(MXUserRecLock *lock)
{
   // With a count of 2 the first call leaves 1 and returns; the second reaches 0 and frees.
   // Acquire-release ordering lets the last holder see what the others wrote before they let go.
   if (__atomic_sub_fetch(&lock->refCount, 1, __ATOMIC_ACQ_REL) != 0) {
      return;
   }
   // Binding sets up no native lock, list entry or statistics, so a bound lock just frees its
   // memory; the external lock is left alone.
   if (lock->vmmLock == NULL) {
      if (MXRecLockCount(&lock->recursiveLock) > 0) {
         MXUserDumpAndPanic(&lock->header,
                            "%s: Destroy of an acquired recursive lock\n",
                            "MXUserCondDestroyRecLock");
      }
      MXRecLockDestroy(&lock->recursiveLock);
      // Off the list before the statistics and name are freed, because a report walk reads both.
      MXUserRemoveFromList(&lock->header);
      MXUserDisableStats(&lock->acquireStats, &lock->heldStats);
   }
   free(lock->header.name);
   free(lock);
}

void
MXUser_DestroyRecLock(MXUserRecLock *lock)
{
   if (lock != NULL) {
      MXUserCondDestroyRecLock(lock);
   }
}

void
MXUser_DecRefRecLock(MXUserRecLock *lock)
{
   MXUser_DestroyRecLock(lock);
}

// The caller must already hold a reference, which is why relaxed order is enough.
void
MXUser_IncRefRecLock(MXUserRecLock *lock)
{
   __atomic_add_fetch(&lock->refCount, 1, __ATOMIC_RELAXED);
}

void
MXUser_AcquireRecLock(MXUserRecLock *lock)
{
   if (lock->vmmLock != NULL) {
      MXUserHookSet.acquire(lock->vmmLock);
      return;
   }
   MXUserRecLockAcquireCounted(lock);
}

void
MXUser_ReleaseRecLock(MXUserRecLock *lock)
{
   if (lock->vmmLock != NULL) {
      MXUserHookSet.release(lock->vmmLock);
      return;
   }
   MXUserRecLockReleaseCounted(lock);
}

bool
MXUser_TryAcquireRecLock(MXUserRecLock *lock)
{
   if (lock->vmmLock != NULL) {
      return MXUserHookSet.tryAcquire(lock->vmmLock);
   }
   return MXUserRecLockTryAcquireWithStats(&lock->recursiveLock, lock->acquireStats,
                                           lock->heldStats);
}

bool
MXUser_IsCurThreadHoldingRecLock(MXUserRecLock *lock)
{
   if (lock->vmmLock != NULL) {
      return MXUserHookSet.isHeld(lock->vmmLock);
   }
   return MXRecLockIsOwner(&lock->recursiveLock);
}

MXUserRecLock *
MXUser_CreateSingletonRecLock(MXUserRecLock **lockSlot, const char *name,
                              uint32_t rank)
{
   MXUserRecLock *lock = __atomic_load_n(lockSlot, __ATOMIC_ACQUIRE);

   if (lock == NULL) {
      MXUserRecLock *newLock = MXUser_CreateRecLock(name, rank);

      lock = (MXUserRecLock *)MXUserSingletonCAS((void **)lockSlot, newLock);
      // Another thread filled the slot first: drop our lock and return theirs, with the name and
      // rank that thread chose.
      if (lock != newLock) {
         MXUser_DestroyRecLock(newLock);
      }
   }
   return lock;
}

void *
MXUser_GetRecLockVmm(const MXUserRecLock *lock)
{
   return lock->vmmLock;
}

uint32_t
MXUser_GetRecLockRank(const MXUserRecLock *lock)
{
   return lock->header.rank;
}

void
MXUser_DumpRecLock(MXUserRecLock *lock)
{
   MXUserDumpRecLock(&lock->header);
}

MXUserRecLock *
MXUser_BindExternalRecLock(void *externalLock, uint32_t rank)
{
   const MXUserHooks *h = &MXUserHookSet;
   MXUserRecLock *lock;
   const char *extName;

   // The lock operations call these hooks without a test, so one missing hook refuses the binding.
   if (h->acquire == NULL || h->release == NULL || h->tryAcquire == NULL ||
       h->isHeld == NULL || h->nameOf == NULL) {
      return NULL;
   }
   lock = (MXUserRecLock *)Util_SafeCalloc(1, sizeof *lock);
   extName = h->nameOf(externalLock);
   // A hook name "disk" becomes "disk *"; without a name the address is used.
   lock->header.name = extName != NULL ? Str_SafeAsprintf(NULL, "%s *", extName)
                                       : Str_SafeAsprintf(NULL, "MX_%p", externalLock);
   MXUserInitHeader(&lock->header, MXUSER_TYPE_REC, rank, NULL);
   lock->refCount = 1;
   lock->vmmLock = externalLock;
   return lock;
}

bool
MXUser_EnableStatsRecLock(MXUserRecLock *, bool, bool)
{
   return false;
}

bool
MXUser_DisableStatsRecLock(MXUserRecLock *)
{
   return false;
}

bool
MXUser_SetContentionRatioRecLock(MXUserRecLock *, double)
{
   return false;
}

bool
MXUser_SetContentionCountRecLock(MXUserRecLock *, uint64_t)
{
   return false;
}

bool
MXUser_NoteRecLock(MXUserRecLock *)
{
   return false;
}
