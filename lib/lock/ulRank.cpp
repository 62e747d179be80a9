/*
 * ulRank.cpp --
 *
 *    Rank locks: they never block anyone, they count holds in total and
 *    per thread (a per-thread record in an atomic hash table keyed by the
 *    thread's pthread identifier), so a thread's release of a lock it does
 *    not hold is caught.
 */
#include <stdlib.h>

#include "hashTable.h"
#include "log.h"
#include "mxuserInt.h"
#include "util.h"

// Keeps two counts for each rank lock: an atomic total over all threads and a record per thread,
// found or created here. Acquire raises both and release lowers both, after checking the thread's
// own record. Destroy looks only at the total. In statistics mode 2 a small mutex guards the hold
// figures, since several threads may hold the same rank lock at once.
static MXUserPerThread *
MXUserGetPerThread(MXUserRankLock *lock)
{
   const void *key = (const void *)(uintptr_t)pthread_self();
   void *value = NULL;

   if (HashTable_Lookup(lock->perThread, key, &value)) {
      return (MXUserPerThread *)value;
   }
   MXUserPerThread *perThread = (MXUserPerThread *)Util_SafeCalloc(1, sizeof *perThread);
   MXUserPerThread *stored =
      (MXUserPerThread *)HashTable_LookupOrInsert(lock->perThread, key, perThread);

   // If a record was already stored under this key, that one counts and the new one is dropped;
   // otherwise the table now owns it.
   if (stored != perThread) {
      free(perThread);
   }
   return stored;
}

// The lookup creates a zeroed record for a thread that never took the lock, so myCount prints 0
// and needs no null check.
static void
MXUserDumpRankLock(MXUserHeader *header)
{
   MXUserRankLock *lock = (MXUserRankLock *)header;

   Log_Warning("%s: Rank lock @ 0x%p\n", __func__, (void *)lock);
   MXUserDumpHeaderFields(header);
   Log_Warning("\tholderCount %d\n", __atomic_load_n(&lock->holderCount, __ATOMIC_RELAXED));
   Log_Warning("\tmyCount %d\n", MXUserGetPerThread(lock)->locksHeld);
}

static void
MXUserStatsActionRank(MXUserHeader *header)
{
   MXUserRankLock *lock = (MXUserRankLock *)header;

   MXUserStatsActionCommon(header, NULL, &lock->heldStats, "LOCK");
}

MXUserRankLock *
MXUser_CreateRankLock(const char *userName, uint32_t rank)
{
   MXUserRankLock *lock = (MXUserRankLock *)Util_SafeCalloc(1, sizeof *lock);

   lock->header.name = MXUserLockName(userName, "Rank", __builtin_return_address(0));
   // Passing free hands the per-thread records to the table, which disposes of them along with
   // itself.
   lock->perThread = HashTable_Alloc(256, HASH_INT_KEY | HASH_FLAG_ATOMIC, free);
   MXUserInitHeader(&lock->header, MXUSER_TYPE_RANK, rank, MXUserDumpRankLock);

   switch (MXUserStatsMode) {
   case 0:
   case 1:
      break;
   case 2:
      // The lock is not listed yet, so a failure only has to undo the table, the name and the
      // object. The caller then gets null.
      if (!MXRecLockInit(&lock->statsLock)) {
         HashTable_Free(lock->perThread);
         free(lock->header.name);
         free(lock);
         return NULL;
      }
      MXUserEnableStats(NULL, &lock->heldStats);
      MXUserForceHeldHisto(&lock->heldStats, 1000, 7);
      lock->header.statsAction = MXUserStatsActionRank;
      break;
   default:
      Panic("%s: unknown stats mode: %d!\n", __func__, MXUserStatsMode);
   }
   MXUserAddToList(&lock->header);
   return lock;
}

void
MXUser_AcquireRankLock(MXUserRankLock *lock)
{
   MXUserPerThread *perThread = MXUserGetPerThread(lock);

   __atomic_add_fetch(&lock->holderCount, 1, __ATOMIC_ACQ_REL);
   // No atomic is needed: the record is keyed by the calling thread, and the lock paths change
   // only their own.
   perThread->locksHeld++;
   // Only the thread's outermost hold is timed: of three nested acquires, the first stamps the
   // start and the other two skip this.
   if (lock->heldStats != NULL && perThread->locksHeld == 1) {
      uint64_t now = MXUserReadTimerNS();

      MXRecLockAcquire(&lock->statsLock);
      lock->heldStats->holdStart = now;
      MXRecLockRelease(&lock->statsLock);
   }
}

void
MXUser_ReleaseRankLock(MXUserRankLock *lock)
{
   MXUserPerThread *perThread = MXUserGetPerThread(lock);

   // Must come before the counts go down, or a stray release would take away another thread's hold
   // from the total.
   if (perThread->locksHeld == 0) {
      MXUserDumpAndPanic(&lock->header, "%s: Non-owner release of an %s rank lock\n",
                         __func__,
                         __atomic_load_n(&lock->holderCount, __ATOMIC_ACQUIRE) == 0
                            ? "unacquired"
                            : "acquired");
   }
   // The count is still unreduced, so 1 means this release ends the thread's outermost hold; going
   // from 3 to 2 records no sample.
   if (lock->heldStats != NULL && perThread->locksHeld == 1) {
      uint64_t now = MXUserReadTimerNS();

      MXRecLockAcquire(&lock->statsLock);
      MXUserBasicStatsSample(&lock->heldStats->basicStats,
                             now - lock->heldStats->holdStart);
      if (lock->heldStats->histo != NULL) {
         MXUserHistoSample(lock->heldStats->histo, now - lock->heldStats->holdStart);
      }
      MXRecLockRelease(&lock->statsLock);
   }
   __atomic_sub_fetch(&lock->holderCount, 1, __ATOMIC_ACQ_REL);
   perThread->locksHeld--;
}

void
MXUser_DestroyRankLock(MXUserRankLock *lock)
{
   if (lock == NULL) {
      return;
   }
   if (__atomic_load_n(&lock->holderCount, __ATOMIC_ACQUIRE) != 0) {
      MXUserDumpAndPanic(&lock->header, "%s: Destroy on an acquired rank lock\n",
                         __func__);
   }
   lock->header.signature = 0;
   // Unlinking comes before the frees below, so that a walk over the list cannot reach freed
   // memory.
   MXUserRemoveFromList(&lock->header);
   HashTable_Free(lock->perThread);
   // The mutex is initialised only in mode 2, so it may be destroyed only then.
   if (MXUserStatsMode == 2) {
      MXRecLockDestroy(&lock->statsLock);
   }
   MXUserDisableStats(NULL, &lock->heldStats);
   free(lock->header.name);
   free(lock);
}
