/*
 * ulSema.cpp --
 *
 *    Counting semaphores on POSIX unnamed semaphores. They carry the
 *    hand-overs between the display program's threads and the start-up
 *    handshake of every created thread. A signal never ends a down early.
 */
#include <errno.h>
#include <stdlib.h>
#include <sys/time.h>

#include "log.h"
#include "mxuserInt.h"
#include "util.h"

// Wraps a POSIX unnamed semaphore that starts at zero and adds optional timing statistics.
// MXUser_UpSemaphore posts a unit; the blocking, timed and try downs take one, and each counts
// itself in activeUserCount while it waits. MXUser_DestroySemaphore panics if that count is not
// zero, so users must have left before it is called. Statistics are attached at creation according
// to MXUserStatsMode, and a down samples them when they exist.
static void
MXUserDumpSemaphore(MXUserHeader *header)
{
   MXUserSemaphore *sema = (MXUserSemaphore *)header;

   Log_Warning("%s: semaphore @ %p\n", __func__, (void *)sema);
   MXUserDumpHeaderFields(header);
   Log_Warning("\treference count %u\n",
               __atomic_load_n(&sema->activeUserCount, __ATOMIC_RELAXED));
   Log_Warning("\taddress of native semaphore %p\n", (void *)&sema->nativeSemaphore);
}

static void
MXUserStatsActionSema(MXUserHeader *header)
{
   MXUserSemaphore *sema = (MXUserSemaphore *)header;

   MXUserStatsActionCommon(header, &sema->acquireStats, NULL, "SEMAPHORE");
}

MXUserSemaphore *
MXUser_CreateSemaphore(const char *userName, uint32_t rank)
{
   MXUserSemaphore *sema = (MXUserSemaphore *)Util_SafeCalloc(1, sizeof *sema);

   sema->header.name = MXUserLockName(userName, "Sema", __builtin_return_address(0));
   if (sem_init(&sema->nativeSemaphore, 0, 0) != 0 && errno != 0) {
      Panic("%s: native lock initialization routine failed\n", __func__);
   }
   MXUserInitHeader(&sema->header, MXUSER_TYPE_SEMA, rank, MXUserDumpSemaphore);

   // Modes 1 and 2 act alike here, as a semaphore has no holder whose held time could be measured.
   switch (MXUserStatsMode) {
   case 0:
      break;
   case 1:
   case 2:
      MXUserEnableStats(&sema->acquireStats, NULL);
      sema->header.statsAction = MXUserStatsActionSema;
      break;
   default:
      Panic("%s: unknown stats mode: %d!\n", __func__, MXUserStatsMode);
   }
   MXUserAddToList(&sema->header);
   return sema;
}

MXUserSemaphore *
MXUser_CreateSingletonSemaphore(MXUserSemaphore **semaSlot, const char *name,
                                uint32_t rank)
{
   MXUserSemaphore *sema = __atomic_load_n(semaSlot, __ATOMIC_ACQUIRE);

   if (sema == NULL) {
      MXUserSemaphore *newSema = MXUser_CreateSemaphore(name, rank);

      // The first pointer stored in the slot wins; a thread that loses the race destroys its own
      // semaphore, which was not handed to anyone.
      sema = (MXUserSemaphore *)MXUserSingletonCAS((void **)semaSlot, newSema);
      if (sema != newSema) {
         MXUser_DestroySemaphore(newSema);
      }
   }
   return sema;
}

void
MXUser_DestroySemaphore(MXUserSemaphore *sema)
{
   if (sema == NULL) {
      return;
   }
   if (__atomic_load_n(&sema->activeUserCount, __ATOMIC_RELAXED) != 0) {
      MXUserDumpAndPanic(&sema->header,
                         "%s: Attempted destroy on semaphore while in use\n",
                         __func__);
   }
   sema->header.signature = 0;
   if (sem_destroy(&sema->nativeSemaphore) != 0 && errno != 0) {
      MXUserDumpAndPanic(&sema->header, "%s: Internal error (%d)\n", __func__, errno);
   }
   // Unlisted before the statistics and name go, so that a report walk does not find them freed.
   MXUserRemoveFromList(&sema->header);
   MXUserDisableStats(&sema->acquireStats, NULL);
   free(sema->header.name);
   free(sema);
}

static void
MXUserSemaSample(MXUserSemaphore *sema, bool acquired, bool contended,
                 uint64_t begin)
{
   uint64_t elapsed = MXUserReadTimerNS() - begin;

   MXUserAcquisitionSample(sema->acquireStats, acquired, contended, elapsed);
   if (sema->acquireStats->histo != NULL) {
      MXUserHistoSample(sema->acquireStats->histo, elapsed);
   }
}

void
MXUser_DownSemaphore(MXUserSemaphore *sema)
{
   uint64_t begin = 0;
   bool contended = false;

   __atomic_add_fetch(&sema->activeUserCount, 1, __ATOMIC_RELAXED);
   if (sema->acquireStats != NULL) {
      begin = MXUserReadTimerNS();
      // The try tells whether the down has to wait: success takes the unit and skips sem_wait
      // below, failure marks the sample as contended.
      contended = sem_trywait(&sema->nativeSemaphore) != 0;
   }
   if (sema->acquireStats == NULL || contended) {
      while (sem_wait(&sema->nativeSemaphore) != 0) {
         int err = errno;

         // A signal handler interrupted the wait and no unit was taken, so wait again.
         if (err == EINTR) {
            continue;
         }
         if (err == 0) {
            break;
         }
         MXUserDumpAndPanic(&sema->header, "%s: Internal error (%d)\n", __func__, err);
      }
   }
   if (sema->acquireStats != NULL) {
      MXUserSemaSample(sema, true, contended, begin);
   }
   // Dropped last, after the sample, because a zero count lets the semaphore and its statistics be
   // destroyed.
   __atomic_sub_fetch(&sema->activeUserCount, 1, __ATOMIC_RELAXED);
}

bool
MXUser_TimedDownSemaphoreNS(MXUserSemaphore *sema, uint64_t waitTimeNS)
{
   struct timeval now;
   struct timespec deadline;
   uint64_t begin = sema->acquireStats != NULL ? MXUserReadTimerNS() : 0;
   uint64_t ns;
   bool downed = true;

   __atomic_add_fetch(&sema->activeUserCount, 1, __ATOMIC_RELAXED);
   gettimeofday(&now, NULL);
   // sem_timedwait wants an absolute wall-clock time. At 100 s and 900000 us, a wait of 250000000
   // ns gives ns = 101150000000, hence tv_sec 101 and tv_nsec 150000000; the split keeps tv_nsec
   // below one second.
   ns = (uint64_t)now.tv_sec * 1000000000ull + (uint64_t)now.tv_usec * 1000ull +
        waitTimeNS;
   deadline.tv_sec = (time_t)(ns / 1000000000ull);
   deadline.tv_nsec = (long)(ns % 1000000000ull);

   while (sem_timedwait(&sema->nativeSemaphore, &deadline) != 0) {
      int err = errno;

      // The deadline is absolute, so a retry after a signal does not lengthen the wait.
      if (err == EINTR) {
         continue;
      }
      if (err == 0) {
         break;
      }
      if (err == ETIMEDOUT) {
         downed = false;
         break;
      }
      MXUserDumpAndPanic(&sema->header, "%s: Internal error (%d)\n",
                         "MXUser_TimedDownSemaphoreNS", err);
   }
   if (sema->acquireStats != NULL) {
      // No try comes first here, so a success counts as contended whether or not it waited.
      MXUserSemaSample(sema, downed, true, begin);
   }
   __atomic_sub_fetch(&sema->activeUserCount, 1, __ATOMIC_RELAXED);
   return downed;
}

bool
MXUser_TimedDownSemaphore(MXUserSemaphore *sema, uint32_t waitTimeMsec)
{
   // Widened before the multiplication: 5000 ms is 5000000000 ns, more than 32 bits hold.
   return MXUser_TimedDownSemaphoreNS(sema, (uint64_t)waitTimeMsec * 1000000ull);
}

bool
MXUser_TryDownSemaphore(MXUserSemaphore *sema)
{
   bool downed = true;

   __atomic_add_fetch(&sema->activeUserCount, 1, __ATOMIC_RELAXED);
   if (sem_trywait(&sema->nativeSemaphore) != 0) {
      int err = errno;

      // No unit to take, or a signal: both report false at once, without a retry.
      if (err == EAGAIN || err == EINTR) {
         downed = false;
      } else if (err != 0) {
         MXUserDumpAndPanic(&sema->header, "%s: Internal error (%d)\n", __func__, err);
      }
   }
   if (sema->acquireStats != NULL) {
      // A try does not wait, so its elapsed time is given as 0.
      MXUserAcquisitionSample(sema->acquireStats, downed, false, 0);
   }
   __atomic_sub_fetch(&sema->activeUserCount, 1, __ATOMIC_RELAXED);
   return downed;
}

void
MXUser_UpSemaphore(MXUserSemaphore *sema)
{
   if (sem_post(&sema->nativeSemaphore) != 0 && errno != 0) {
      MXUserDumpAndPanic(&sema->header, "%s: Internal error (%d)\n", __func__, errno);
   }
}
