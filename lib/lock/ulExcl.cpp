/*
 * ulExcl.cpp --
 *
 *    Exclusive locks. The owner may take one again; it then nests like a
 *    recursive lock and must be released as many times.
 */
#include <stdlib.h>

#include "log.h"
#include "mxuserInt.h"
#include "str.h"
#include "util.h"

// Wraps a recursive mutex in a named, ranked and listed lock object. Creation fills in the name,
// mutex, header and statistics before listing the lock; destruction requires that nobody holds it
// and then takes those parts down. Acquire and release go through shared counted helpers, while
// the dump and statistics callbacks get the common header and cast it back to the full lock.
static void
MXUserDumpExclLock(MXUserHeader *header)
{
   MXUserExclLock *lock = (MXUserExclLock *)header;

   Log_Warning("%s: Exclusive lock @ %p\n", __func__, (void *)lock);
   MXUserDumpHeaderFields(header);
   Log_Warning("\tlock count %d\n", MXRecLockCount(&lock->recursiveLock));
   Log_Warning("\taddress of owner data %p\n",
               MXRecLockOwnerData(&lock->recursiveLock));
}

static void
MXUserStatsActionExcl(MXUserHeader *header)
{
   MXUserExclLock *lock = (MXUserExclLock *)header;

   MXUserStatsActionCommon(header, &lock->acquireStats, &lock->heldStats, "LOCK");
}

MXUserExclLock *
MXUser_CreateExclLock(const char *userName, uint32_t rank)
{
   MXUserExclLock *lock = (MXUserExclLock *)Util_SafeCalloc(1, sizeof *lock);

   // The return address is taken here and not in a helper, so that a lock without a name is
   // labelled with the place that created it, as "X-" followed by the address.
   lock->header.name = MXUserLockName(userName, "X", __builtin_return_address(0));
   if (!MXRecLockInit(&lock->recursiveLock)) {
      Panic("%s: native lock initialization routine failed\n", __func__);
   }
   MXUserInitHeader(&lock->header, MXUSER_TYPE_EXCL, rank, MXUserDumpExclLock);

   MXUserRecLockSetUpStats(&lock->header, &lock->acquireStats, &lock->heldStats,
                           MXUserStatsActionExcl, __func__);
   // Listing comes last, so that a walk over the list meets only locks whose fields are filled in.
   MXUserAddToList(&lock->header);
   return lock;
}

void
MXUser_DestroyExclLock(MXUserExclLock *lock)
{
   if (lock == NULL) {
      return;
   }
   // Looks at the nesting count, not the owner, so a hold by the calling thread stops the destroy
   // as well.
   if (MXRecLockCount(&lock->recursiveLock) > 0) {
      MXUserDumpAndPanic(&lock->header,
                         "%s: Destroy of an acquired exclusive lock\n", __func__);
   }
   MXRecLockDestroy(&lock->recursiveLock);
   MXUserRemoveFromList(&lock->header);
   MXUserDisableStats(&lock->acquireStats, &lock->heldStats);
   // The name is the lock's own copy or a generated string, so it is freed here; the caller's
   // string is untouched.
   free(lock->header.name);
   free(lock);
}

void
MXUser_AcquireExclLock(MXUserExclLock *lock)
{
   MXUserRecLockAcquireCounted(lock);
}

void
MXUser_ReleaseExclLock(MXUserExclLock *lock)
{
   MXUserRecLockReleaseCounted(lock);
}

// Reports whether the lock was taken; each success needs a matching release.
bool
MXUser_TryAcquireExclLock(MXUserExclLock *lock)
{
   return MXUserRecLockTryAcquireWithStats(&lock->recursiveLock, lock->acquireStats,
                                           lock->heldStats);
}

bool
MXUser_IsCurThreadHoldingExclLock(MXUserExclLock *lock)
{
   return MXRecLockIsOwner(&lock->recursiveLock);
}

// The slot must start out null. If two threads both find it null, both create a lock, but the
// exchange stores only one; the loser destroys its own and returns the winner's, so both callers
// end up with the same lock.
MXUserExclLock *
MXUser_CreateSingletonExclLock(MXUserExclLock **lockSlot, const char *name,
                               uint32_t rank)
{
   // The acquire load makes the fields written by the creating thread visible to a thread that
   // finds the slot filled.
   MXUserExclLock *lock = __atomic_load_n(lockSlot, __ATOMIC_ACQUIRE);

   if (lock == NULL) {
      MXUserExclLock *newLock = MXUser_CreateExclLock(name, rank);

      lock = (MXUserExclLock *)MXUserSingletonCAS((void **)lockSlot, newLock);
      if (lock != newLock) {
         MXUser_DestroyExclLock(newLock);
      }
   }
   return lock;
}

/* Per-lock statistics control: statistics are fixed when the library is built. */
bool
MXUser_EnableStatsExclLock(MXUserExclLock *, bool, bool)
{
   return false;
}

bool
MXUser_DisableStatsExclLock(MXUserExclLock *)
{
   return false;
}

// The ratio is not even read; false tells the caller that nothing was changed.
bool
MXUser_SetContentionRatioExclLock(MXUserExclLock *, double)
{
   return false;
}

bool
MXUser_SetContentionCountExclLock(MXUserExclLock *, uint64_t)
{
   return false;
}

bool
MXUser_NoteExclLock(MXUserExclLock *)
{
   return false;
}
