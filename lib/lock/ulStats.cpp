/*
 * ulStats.cpp --
 *
 *    Optional lock statistics: basic sample statistics, logarithmic
 *    histograms (100 bins per decade), the contention test that flags hot
 *    locks, and the walk over the lock list that reports everything as
 *    one-line records through an installed output function. Sampling
 *    happens under the lock being measured; objects are attached by
 *    compare-and-swap.
 */
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "log.h"
#include "logFixed.h"
#include "mxuserInt.h"
#include "str.h"
#include "util.h"

// Collects timing samples for locks and semaphores and turns them into one-line text records.
// Statistics objects hang off slots in the lock: MXUserEnableStats fills them, the acquire and
// release paths add samples, and MXUserDisableStats frees them. MXUser_PerLockData walks the lock
// list and calls the statsAction of a lock that has one; for recursive locks and semaphores this
// leads to MXUserStatsActionCommon, which prints the numbers and adds a histogram when the
// contention check calls for it. The contention floors are copied when a statistics object is set
// up, so MXUser_SetContentionDefaults must run before the locks it should affect are created.
MXUserHeader *MXUserListHead(void);
MXRecLock *MXUserInternalLockIfAny(void);

static MXUserStatsFunc mxUserStatsFunc;
static void *mxUserStatsContext;
// One buffer shared by all histogram records; it stays NULL until MXUser_SetStatsFunc runs.
static char *mxUserStatsBuffer;
static size_t mxUserStatsBufferSize;
// Largest serial number whose name record has gone out, so that later reports do not repeat names.
static uint64_t mxUserHighestReported;

// A count floor of 0, the starting value, turns the contention check off.
static uint64_t mxUserContentionCountFloor;
static uint64_t mxUserContentionDurationFloor;
static double mxUserContentionRatioFloor;

uint64_t
MXUserReadTimerNS(void)
{
   struct timespec ts;

   // The monotonic clock keeps intervals right when the wall clock is set.
   clock_gettime(CLOCK_MONOTONIC, &ts);
   return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

// maxLineSize bounds a histogram record, which is built in this buffer; other records go to
// statsFunc as format and arguments.
void
MXUser_SetStatsFunc(void *context, uint32_t maxLineSize, MXUserStatsFunc statsFunc)
{
   free(mxUserStatsBuffer);
   mxUserStatsBuffer = (char *)Util_SafeMalloc(maxLineSize);
   mxUserStatsBufferSize = maxLineSize;
   mxUserStatsContext = context;
   mxUserStatsFunc = statsFunc;
}

void
MXUser_SetContentionDefaults(uint64_t countFloor, uint64_t durationFloor,
                             double ratioFloor)
{
   mxUserContentionCountFloor = countFloor;
   mxUserContentionDurationFloor = durationFloor;
   mxUserContentionRatioFloor = ratioFloor;
}

void
MXUserStatsLog(const char *fmt, ...)
{
   va_list ap;

   if (mxUserStatsFunc == NULL) {
      return;
   }
   va_start(ap, fmt);
   mxUserStatsFunc(mxUserStatsContext, fmt, ap);
   va_end(ap);
}

void
MXUserBasicStatsSetUp(MXUserBasicStats *stats, const char *typeName)
{
   stats->typeName = Util_SafeStrdup(typeName);
   stats->numSamples = 0;
   // The largest value, so the first sample replaces it; with no samples the record is not
   // printed.
   stats->minTime = ~0ull;
   stats->maxTime = 0;
   stats->timeSum = 0;
   stats->timeSquaredSum = 0.0;
}

void
MXUserBasicStatsTearDown(MXUserBasicStats *stats)
{
   free(stats->typeName);
   stats->typeName = NULL;
}

// Keeps running sums instead of samples. After 10, 20 and 60: minTime 10, maxTime 60, timeSum 90,
// timeSquaredSum 4100.
void
MXUserBasicStatsSample(MXUserBasicStats *stats, uint64_t value)
{
   stats->numSamples++;
   if (value < stats->minTime) {
      stats->minTime = value;
   }
   if (value > stats->maxTime) {
      stats->maxTime = value;
   }
   stats->timeSum += value;
   // Squared in floating point: a 5 second sample is 5000000000 ns, and its square of 2.5e19 is
   // beyond 64 bits.
   stats->timeSquaredSum += (double)value * (double)value;
}

void
MXUserAcquisitionStatsSetUp(MXUserAcquisitionStats *stats)
{
   memset(stats, 0, sizeof *stats);
   stats->contentionRatioFloor = mxUserContentionRatioFloor;
   stats->contentionCountFloor = mxUserContentionCountFloor;
   stats->contentionDurationFloor = mxUserContentionDurationFloor;
   MXUserBasicStatsSetUp(&stats->basicStats, "a");
}

void
MXUserAcquisitionStatsTearDown(MXUserAcquisitionStats *stats)
{
   MXUserBasicStatsTearDown(&stats->basicStats);
   MXUserHistoTearDown(stats->histo);
   stats->histo = NULL;
}

// Counts one attempt. Failed ones add their time to totalContentionTime alone, so basicStats
// describes successes; wasContended has no effect on a failure.
void
MXUserAcquisitionSample(MXUserAcquisitionStats *stats, bool wasAcquired,
                        bool wasContended, uint64_t elapsedTime)
{
   stats->numAttempts++;
   if (wasAcquired) {
      stats->numSuccesses++;
      if (wasContended) {
         stats->numSuccessesContended++;
         stats->successContentionTime += elapsedTime;
         stats->totalContentionTime += elapsedTime;
      }
      MXUserBasicStatsSample(&stats->basicStats, elapsedTime);
   } else {
      stats->totalContentionTime += elapsedTime;
   }
}

// The range runs from minValue up by decades powers of ten: 1000 and 7 give maxValue 10000000000
// and 700 bins, in nanoseconds 1 us to 10 s. decades must be at least 1, because sampling relies
// on a last bin, and minValue must not be 0, because sampling divides by it.
MXUserHisto *
MXUserHistoSetUp(const char *typeName, uint64_t minValue, uint32_t decades)
{
   MXUserHisto *histo = (MXUserHisto *)Util_SafeCalloc(1, sizeof *histo);
   uint64_t maxValue = minValue;

   for (uint32_t i = 0; i < decades; i++) {
      maxValue *= 10;
   }
   histo->typeName = Util_SafeStrdup(typeName);
   histo->numBins = decades * 100;
   histo->binData = (uint64_t *)Util_SafeCalloc(histo->numBins, sizeof(uint64_t));
   histo->totalSamples = 0;
   histo->minValue = minValue;
   histo->maxValue = maxValue;
   return histo;
}

void
MXUserHistoTearDown(MXUserHisto *histo)
{
   if (histo != NULL) {
      free(histo->typeName);
      free(histo->binData);
      free(histo);
   }
}

// Finds the bin from the base-10 logarithm of value / minValue, times 100. With minValue 1000, a
// value of 50000 gives the ratio 50, a logarithm of about 1.699 and bin 169. The ratio is an
// integer, so 1000 to 1999 share bin 0 and 2000 goes to bin 30.
void
MXUserHistoSample(MXUserHisto *histo, uint64_t value)
{
   uint32_t index;

   histo->totalSamples++;
   if (value < histo->minValue) {
      index = 0;
   } else {
      int32_t numerator;
      uint32_t denominator;
      uint64_t bin;

      LogFixed_Base10(value / histo->minValue, &numerator, &denominator);
      bin = (100ull * (uint64_t)(uint32_t)numerator) / denominator;
      index = bin < histo->numBins - 1 ? (uint32_t)bin : histo->numBins - 1;
   }
   histo->binData[index]++;
}

// A NULL slot pointer means that kind is not wanted, and a filled slot is left as it is.
void
MXUserEnableStats(MXUserAcquisitionStats **acquireSlot, MXUserHeldStats **heldSlot)
{
   if (acquireSlot != NULL && __atomic_load_n(acquireSlot, __ATOMIC_ACQUIRE) == NULL) {
      MXUserAcquisitionStats *stats =
         (MXUserAcquisitionStats *)Util_SafeCalloc(1, sizeof *stats);

      MXUserAcquisitionStatsSetUp(stats);
      // The object is complete before it is offered, since other threads can use it as soon as it
      // is in the slot. If another thread was first, ours is torn down.
      if (MXUserSingletonCAS((void **)acquireSlot, stats) != stats) {
         MXUserAcquisitionStatsTearDown(stats);
         free(stats);
      }
   }
   if (heldSlot != NULL && __atomic_load_n(heldSlot, __ATOMIC_ACQUIRE) == NULL) {
      MXUserHeldStats *stats = (MXUserHeldStats *)Util_SafeCalloc(1, sizeof *stats);

      MXUserBasicStatsSetUp(&stats->basicStats, "h");
      if (MXUserSingletonCAS((void **)heldSlot, stats) != stats) {
         MXUserBasicStatsTearDown(&stats->basicStats);
         free(stats);
      }
   }
}

// Clears the slots without atomics, so no other thread may still use the lock; the destroy
// functions call it once the lock is off the list.
void
MXUserDisableStats(MXUserAcquisitionStats **acquireSlot, MXUserHeldStats **heldSlot)
{
   if (acquireSlot != NULL && *acquireSlot != NULL) {
      MXUserAcquisitionStatsTearDown(*acquireSlot);
      free(*acquireSlot);
      *acquireSlot = NULL;
   }
   if (heldSlot != NULL && *heldSlot != NULL) {
      MXUserBasicStatsTearDown(&(*heldSlot)->basicStats);
      MXUserHistoTearDown((*heldSlot)->histo);
      free(*heldSlot);
      *heldSlot = NULL;
   }
}

// Adds a histogram to existing statistics. One already there keeps its range, whatever the
// arguments say.
void
MXUserForceAcquisitionHisto(MXUserAcquisitionStats **slot, uint64_t minValue,
                            uint32_t decades)
{
   MXUserAcquisitionStats *stats = __atomic_load_n(slot, __ATOMIC_ACQUIRE);

   if (stats != NULL && __atomic_load_n(&stats->histo, __ATOMIC_ACQUIRE) == NULL) {
      MXUserHisto *histo = MXUserHistoSetUp("a", minValue, decades);

      if (MXUserSingletonCAS((void **)&stats->histo, histo) != histo) {
         MXUserHistoTearDown(histo);
      }
   }
}

void
MXUserForceHeldHisto(MXUserHeldStats **slot, uint64_t minValue, uint32_t decades)
{
   MXUserHeldStats *stats = __atomic_load_n(slot, __ATOMIC_ACQUIRE);

   if (stats != NULL && __atomic_load_n(&stats->histo, __ATOMIC_ACQUIRE) == NULL) {
      MXUserHisto *histo = MXUserHistoSetUp("h", minValue, decades);

      if (MXUserSingletonCAS((void **)&stats->histo, histo) != histo) {
         MXUserHistoTearDown(histo);
      }
   }
}

/*
 * The statistics report of one lock: held times, then acquisition times,
 * and a histogram forced on for a lock found hot.
 */
void
MXUserStatsActionCommon(MXUserHeader *header, MXUserAcquisitionStats **acquireSlot,
                        MXUserHeldStats **heldSlot, const char *hotKind)
{
   MXUserHeldStats *heldStats = heldSlot != NULL ? *heldSlot : NULL;
   bool logIt = false;

   if (heldStats != NULL) {
      MXUserDumpBasicStats(&heldStats->basicStats, header);
      if (heldStats->histo != NULL) {
         MXUserDumpHisto(heldStats->histo, header);
      }
   }
   if (acquireSlot == NULL || *acquireSlot == NULL) {
      return;
   }
   MXUserDumpAcquisitionStats(*acquireSlot, header);
   if ((*acquireSlot)->histo != NULL) {
      MXUserDumpHisto((*acquireSlot)->histo, header);
   }
   // Checked after the dump, so a histogram created now starts empty and shows up in a later
   // report.
   if (MXUserContentionCheck(*acquireSlot, &logIt)) {
      MXUserForceAcquisitionHisto(acquireSlot, 1000, 7);
      if (heldSlot != NULL && *heldSlot != NULL) {
         MXUserForceHeldHisto(heldSlot, 1000, 7);
      }
      if (logIt) {
         Log_Info("HOT %s (%s); contention ratio %f\n", hotKind, header->name,
                  MXUserContentionRatio(*acquireSlot));
      }
   }
}

/* Acquire with statistics: kept out of line so the plain path stays short. */
__attribute__((noinline)) void
MXUserRecLockAcquireWithStats(MXRecLock *lock, MXUserAcquisitionStats *acquireStats,
                              MXUserHeldStats *heldStats)
{
   uint64_t begin = MXUserReadTimerNS();
   bool contended = MXRecLockAcquire(lock);
   uint64_t now = MXUserReadTimerNS();

   if (acquireStats != NULL) {
      MXUserAcquisitionSample(acquireStats, true, contended, now - begin);
      if (acquireStats->histo != NULL) {
         MXUserHistoSample(acquireStats->histo, now - begin);
      }
   }
   // A nested acquire leaves holdStart alone, so the held time spans from the outermost acquire to
   // the last release.
   if (heldStats != NULL && MXRecLockCount(lock) == 1) {
      heldStats->holdStart = now;
   }
}

/* Kept out of line, as the acquire, so the plain release needs no frame. */
__attribute__((noinline)) void
MXUserRecLockReleaseLastWithStats(MXRecLock *lock, MXUserHeldStats *heldStats)
{
   uint64_t held = MXUserReadTimerNS() - heldStats->holdStart;

   MXUserBasicStatsSample(&heldStats->basicStats, held);
   if (heldStats->histo != NULL) {
      MXUserHistoSample(heldStats->histo, held);
   }
   // Released after sampling, because the next owner may overwrite holdStart and the held
   // statistics.
   MXRecLockReleaseLast(lock);
}

void
MXUserRecLockSetUpStats(MXUserHeader *header, MXUserAcquisitionStats **acquireSlot,
                        MXUserHeldStats **heldSlot,
                        void (*statsAction)(MXUserHeader *header), const char *creator)
{
   // Mode 1 measures acquisition, mode 2 held time as well; in mode 0 the lock gets neither
   // statistics nor a statsAction.
   switch (MXUserStatsMode) {
   case 0:
      break;
   case 1:
      MXUserEnableStats(acquireSlot, NULL);
      header->statsAction = statsAction;
      break;
   case 2:
      MXUserEnableStats(acquireSlot, heldSlot);
      header->statsAction = statsAction;
      break;
   default:
      Panic("%s: unknown stats mode: %d!\n", creator, MXUserStatsMode);
   }
}

bool
MXUserRecLockTryAcquireWithStats(MXRecLock *lock, MXUserAcquisitionStats *acquireStats,
                                 MXUserHeldStats *heldStats)
{
   bool acquired = MXRecLockTryAcquire(lock);

   if (acquireStats != NULL) {
      MXUserAcquisitionSample(acquireStats, acquired, !acquired, 0);
   }
   if (acquired && heldStats != NULL && MXRecLockCount(lock) == 1) {
      heldStats->holdStart = MXUserReadTimerNS();
   }
   return acquired;
}

double
MXUserContentionRatio(const MXUserAcquisitionStats *stats)
{
   double basic;
   double acquired;

   // Too few attempts say nothing, and 0 attempts would divide by zero.
   if (stats->numAttempts < stats->contentionCountFloor || stats->numAttempts == 0) {
      return 0.0;
   }
   // The larger of two shares is returned. With 200 attempts, 150 successes and 60 of them
   // contended, basic is 50/200 = 0.25, acquired is 60/150 = 0.4, and the result is 0.4.
   basic = (double)(stats->numAttempts - stats->numSuccesses) /
           (double)stats->numAttempts;
   acquired = stats->numSuccesses == 0
                 ? 0.0
                 : (double)stats->numSuccessesContended / (double)stats->numSuccesses;
   return basic > acquired ? basic : acquired;
}

bool
MXUserContentionCheck(const MXUserAcquisitionStats *stats, bool *logIt)
{
   double ratio = MXUserContentionRatio(stats);

   *logIt = false;
   if (stats->contentionCountFloor == 0) {
      return false;
   }
   // All ones forces the histogram without the log message. It needs its own test, because
   // attempts stay below this floor and the ratio is then 0.
   if (stats->contentionCountFloor == ~0ull) {
      return true;
   }
   if (ratio > stats->contentionRatioFloor) {
      *logIt = true;
      return true;
   }
   return false;
}

/* Newton steps from the variance itself, rounded to the nearest integer. */
uint64_t
MXUserSqrtRound(double variance)
{
   double x = variance;

   // Rounding can leave a tiny negative variance, and 0 would be a division by zero in the first
   // step.
   if (variance <= 0.0) {
      return 0;
   }
   // For a variance of 4, x goes 4, 2.5, 2.05, 2.0006 and on towards 2.
   for (;;) {
      double next = (variance / x + x) * 0.5;
      double diff = next > x ? next - x : x - next;

      x = next;
      if (diff <= 1e-10) {
         break;
      }
   }
   return (uint64_t)(x + 0.5);
}

void
MXUserDumpBasicStats(const MXUserBasicStats *stats, const MXUserHeader *header)
{
   uint64_t mean;
   uint64_t sd;

   if (stats->numSamples == 0) {
      return;
   }
   mean = stats->timeSum / stats->numSamples;
   if (stats->numSamples == 1) {
      // One sample has no spread, and n - 1 would be zero below.
      sd = 0;
   } else {
      double n = (double)stats->numSamples;
      double dMean = (double)stats->timeSum / n;
      // For 10, 20 and 60: (4100 - 3 * 30 * 30) / 2 = 700, and sd prints as 26.
      double variance = (stats->timeSquaredSum - n * dMean * dMean) / (n - 1.0);

      sd = MXUserSqrtRound(variance);
   }
   MXUserStatsLog("MXUser: e l=%lu t=%s c=%lu min=%lu max=%lu mean=%lu sd=%lu\n",
                  (unsigned long)header->serialNumber, stats->typeName,
                  (unsigned long)stats->numSamples, (unsigned long)stats->minTime,
                  (unsigned long)stats->maxTime, (unsigned long)mean,
                  (unsigned long)sd);
}

void
MXUserDumpAcquisitionStats(const MXUserAcquisitionStats *stats,
                           const MXUserHeader *header)
{
   if (stats->numAttempts == 0) {
      return;
   }
   if (stats->numSuccesses > 0) {
      MXUserDumpBasicStats(&stats->basicStats, header);
   }
   MXUserStatsLog("MXUser: ce l=%lu a=%lu s=%lu sc=%lu sct=%lu t=%lu\n",
                  (unsigned long)header->serialNumber,
                  (unsigned long)stats->numAttempts,
                  (unsigned long)stats->numSuccesses,
                  (unsigned long)stats->numSuccessesContended,
                  (unsigned long)stats->successContentionTime,
                  (unsigned long)stats->totalContentionTime);
}

void
MXUserDumpHisto(const MXUserHisto *histo, const MXUserHeader *header)
{
   char *buf = mxUserStatsBuffer;
   size_t size = mxUserStatsBufferSize;
   size_t len;

   if (histo->totalSamples == 0 || buf == NULL) {
      return;
   }
   len = (size_t)Str_Sprintf(buf, size, "MXUser: h l=%lu t=%s min=%lu max=%lu\n",
                             (unsigned long)header->serialNumber, histo->typeName,
                             (unsigned long)histo->minValue,
                             (unsigned long)histo->maxValue);
   // Empty bins are left out. A record ends like "max=10000000000 30-4 169-1", a pair being bin
   // number and count.
   for (uint32_t i = 0; i < histo->numBins; i++) {
      char pair[64];
      int n;

      if (histo->binData[i] == 0) {
         continue;
      }
      n = Str_Snprintf(pair, sizeof pair, " %u-%lu\n", i,
                       (unsigned long)histo->binData[i]);
      /* Each pair overwrites the previous line end. */
      if (n < 0 || len + 2 > size || (size_t)n > size - 2 - len) {
         // The record is cut after the last pair that fits and still ends in a line end. Testing
         // len + 2 first keeps the unsigned subtraction from wrapping.
         break;
      }
      memcpy(buf + len - 1, pair, (size_t)n + 1);
      len += (size_t)n - 1;
   }
   MXUserStatsLog("%s", buf);
}

void
MXUser_PerLockData(void)
{
   MXRecLock *listLock = MXUserInternalLockIfAny();
   uint64_t highest = mxUserHighestReported;
   MXUserHeader *head;

   if (mxUserStatsFunc == NULL || listLock == NULL) {
      return;
   }
   // Not waiting for the list lock means a report is skipped when the list is busy.
   if (!MXRecLockTryAcquire(listLock)) {
      return;
   }
   head = MXUserListHead();
   if (head != NULL) {
      MXUserHeader *h = head;

      do {
         if (h->serialNumber > highest) {
            MXUserStatsLog("MXUser: n n=%s l=%lu r=0x%x\n", h->name,
                           (unsigned long)h->serialNumber, h->rank);
            highest = h->serialNumber;
         }
         if (h->statsAction != NULL) {
            h->statsAction(h);
         }
         h = h->item.next;
      } while (h != head);
   }
   mxUserHighestReported = highest;
   MXRecLockRelease(listLock);
}
