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

static void
MXUserDumpRecLock(MXUserHeader *header)
{
   MXUserRecLock *lock = (MXUserRecLock *)header;

   Log_Warning("%s: Recursive lock @ %p\n", __func__, (void *)lock);
   Log_Warning("\tsignature 0x%X\n", header->signature);
   Log_Warning("\tname %s\n", header->name);
   Log_Warning("\trank 0x%X\n", header->rank);
   Log_Warning("\tserial number %lu\n", (unsigned long)header->serialNumber);
   Log_Warning("\treference count %u\n",
               __atomic_load_n(&lock->refCount, __ATOMIC_RELAXED));
   if (lock->vmmLock != NULL) {
      Log_Warning("\tvmmLock %p\n", lock->vmmLock);
   } else {
      Log_Warning("\tlock count %d\n", MXRecLockCount(&lock->recursiveLock));
      Log_Warning("\taddress of owner data %p\n",
                  (void *)&lock->recursiveLock.nativeThreadID);
   }
}

static void
MXUserStatsActionRec(MXUserHeader *header)
{
   MXUserRecLock *lock = (MXUserRecLock *)header;
   bool logIt = false;

   if (lock->heldStats != NULL) {
      MXUserDumpBasicStats(&lock->heldStats->basicStats, header);
      if (lock->heldStats->histo != NULL) {
         MXUserDumpHisto(lock->heldStats->histo, header);
      }
   }
   if (lock->acquireStats == NULL) {
      return;
   }
   MXUserDumpAcquisitionStats(lock->acquireStats, header);
   if (lock->acquireStats->histo != NULL) {
      MXUserDumpHisto(lock->acquireStats->histo, header);
   }
   if (MXUserContentionCheck(lock->acquireStats, &logIt)) {
      MXUserForceAcquisitionHisto(&lock->acquireStats, 1000, 7);
      if (lock->heldStats != NULL) {
         MXUserForceHeldHisto(&lock->heldStats, 1000, 7);
      }
      if (logIt) {
         Log_Info("HOT LOCK (%s); contention ratio %f\n", header->name,
                  MXUserContentionRatio(lock->acquireStats));
      }
   }
}

MXUserRecLock *
MXUser_CreateRecLock(const char *userName, uint32_t rank)
{
   MXUserRecLock *lock = (MXUserRecLock *)Util_SafeCalloc(1, sizeof *lock);

   lock->header.name = userName != NULL
                          ? Util_SafeStrdup(userName)
                          : MXUserDefaultName("R", __builtin_return_address(0));
   if (!MXRecLockInit(&lock->recursiveLock)) {
      Panic("%s: native lock initialization routine failed\n", __func__);
   }
   lock->refCount = 1;
   lock->vmmLock = NULL;
   lock->header.signature = MXUserGetSignature(MXUSER_TYPE_REC);
   lock->header.rank = rank;
   lock->header.serialNumber = MXUserAllocSerialNumber();
   lock->header.dumpFunc = MXUserDumpRecLock;

   switch (MXUserStatsMode) {
   case 0:
      break;
   case 1:
      MXUserEnableStats(&lock->acquireStats, NULL);
      lock->header.statsAction = MXUserStatsActionRec;
      break;
   case 2:
      MXUserEnableStats(&lock->acquireStats, &lock->heldStats);
      lock->header.statsAction = MXUserStatsActionRec;
      break;
   default:
      Panic("%s: unknown stats mode: %d!\n", __func__, MXUserStatsMode);
   }
   MXUserAddToList(&lock->header);
   return lock;
}

static void
MXUserCondDestroyRecLock(MXUserRecLock *lock)
{
   if (__atomic_sub_fetch(&lock->refCount, 1, __ATOMIC_ACQ_REL) != 0) {
      return;
   }
   if (lock->vmmLock == NULL) {
      if (MXRecLockCount(&lock->recursiveLock) > 0) {
         MXUserDumpAndPanic(&lock->header,
                            "%s: Destroy of an acquired recursive lock\n",
                            "MXUserCondDestroyRecLock");
      }
      MXRecLockDestroy(&lock->recursiveLock);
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

void
MXUser_IncRefRecLock(MXUserRecLock *lock)
{
   __atomic_add_fetch(&lock->refCount, 1, __ATOMIC_RELAXED);
}

/* Acquire with statistics: kept out of line so the plain path stays short. */
static __attribute__((noinline)) void
MXUserAcquireRecWithStats(MXUserRecLock *lock)
{
   uint64_t begin = MXUserReadTimerNS();
   bool contended = MXRecLockAcquire(&lock->recursiveLock);
   uint64_t now = MXUserReadTimerNS();

   if (lock->acquireStats != NULL) {
      MXUserAcquisitionSample(lock->acquireStats, true, contended, now - begin);
      if (lock->acquireStats->histo != NULL) {
         MXUserHistoSample(lock->acquireStats->histo, now - begin);
      }
   }
   if (lock->heldStats != NULL && MXRecLockCount(&lock->recursiveLock) == 1) {
      lock->heldStats->holdStart = now;
   }
}

void
MXUser_AcquireRecLock(MXUserRecLock *lock)
{
   if (lock->vmmLock != NULL) {
      MXUserHookSet.acquire(lock->vmmLock);
      return;
   }
   if (__builtin_expect(lock->acquireStats != NULL || lock->heldStats != NULL, 0)) {
      MXUserAcquireRecWithStats(lock);
      return;
   }
   MXRecLockAcquireFast(&lock->recursiveLock);
}

static __attribute__((noinline)) void
MXUserReleaseRecSample(MXUserRecLock *lock)
{
   uint64_t held = MXUserReadTimerNS() - lock->heldStats->holdStart;

   MXUserBasicStatsSample(&lock->heldStats->basicStats, held);
   if (lock->heldStats->histo != NULL) {
      MXUserHistoSample(lock->heldStats->histo, held);
   }
}

void
MXUser_ReleaseRecLock(MXUserRecLock *lock)
{
   if (lock->vmmLock != NULL) {
      MXUserHookSet.release(lock->vmmLock);
      return;
   }
   if (__builtin_expect(lock->heldStats != NULL, 0) &&
       MXRecLockCount(&lock->recursiveLock) == 1) {
      MXUserReleaseRecSample(lock);
   }
   MXRecLockRelease(&lock->recursiveLock);
}

bool
MXUser_TryAcquireRecLock(MXUserRecLock *lock)
{
   if (lock->vmmLock != NULL) {
      return MXUserHookSet.tryAcquire(lock->vmmLock);
   }
   bool acquired = MXRecLockTryAcquire(&lock->recursiveLock);

   if (lock->acquireStats != NULL) {
      MXUserAcquisitionSample(lock->acquireStats, acquired, !acquired, 0);
   }
   if (acquired && lock->heldStats != NULL &&
       MXRecLockCount(&lock->recursiveLock) == 1) {
      lock->heldStats->holdStart = MXUserReadTimerNS();
   }
   return acquired;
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

   if (h->acquire == NULL || h->release == NULL || h->tryAcquire == NULL ||
       h->isHeld == NULL || h->nameOf == NULL) {
      return NULL;
   }
   lock = (MXUserRecLock *)Util_SafeCalloc(1, sizeof *lock);
   extName = h->nameOf(externalLock);
   lock->header.name = extName != NULL ? Str_SafeAsprintf(NULL, "%s *", extName)
                                       : Str_SafeAsprintf(NULL, "MX_%p", externalLock);
   lock->header.signature = MXUserGetSignature(MXUSER_TYPE_REC);
   lock->header.rank = rank;
   lock->header.serialNumber = MXUserAllocSerialNumber();
   lock->header.dumpFunc = NULL;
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
