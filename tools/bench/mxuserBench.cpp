/*
 * Lock paths against the bare pthread mutex they wrap: uncontended
 * acquire and release, owner re-entry, a semaphore, and one lock shared
 * by 2, 4 and 8 threads.
 *
 * Each lock path and the mutex run in turns within every iteration, so
 * that both see the same machine load, and report "ratio": the lock's
 * time over the mutex's. Run with --benchmark_repetitions for the spread
 * (the min and max rows). The semaphore runs alone: it wraps no mutex.
 */
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "interleaved.h"
#include "mxuser.h"

namespace {

double
Min(const std::vector<double> &v)
{
   return *std::min_element(v.begin(), v.end());
}

double
Max(const std::vector<double> &v)
{
   return *std::max_element(v.begin(), v.end());
}

/* Pairs per timed block: the clock read is noise. */
const int kBlock = 2000;

void
PthreadBlock(pthread_mutex_t *m)
{
   for (int i = 0; i < kBlock; i++) {
      pthread_mutex_lock(m);
      benchmark::ClobberMemory();
      pthread_mutex_unlock(m);
   }
}

void
BM_ExclLockOverPthread(benchmark::State &state)
{
   pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
   MXUserExclLock *lock = MXUser_CreateExclLock("bench", 0);

   nvlbench::RunInterleaved(
      state,
      [lock] {
         for (int i = 0; i < kBlock; i++) {
            MXUser_AcquireExclLock(lock);
            benchmark::ClobberMemory();
            MXUser_ReleaseExclLock(lock);
         }
      },
      [&m] { PthreadBlock(&m); });
   state.SetItemsProcessed(state.iterations() * kBlock);
   MXUser_DestroyExclLock(lock);
}
BENCHMARK(BM_ExclLockOverPthread)
   ->UseManualTime()
   ->ComputeStatistics("min", Min)
   ->ComputeStatistics("max", Max);

/* Owner re-entry (no mutex call) against a plain acquire and release. */
void
BM_RecLockNestedOverPthread(benchmark::State &state)
{
   pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
   MXUserRecLock *lock = MXUser_CreateRecLock("bench", 0);

   MXUser_AcquireRecLock(lock);
   nvlbench::RunInterleaved(
      state,
      [lock] {
         for (int i = 0; i < kBlock; i++) {
            MXUser_AcquireRecLock(lock);
            benchmark::ClobberMemory();
            MXUser_ReleaseRecLock(lock);
         }
      },
      [&m] { PthreadBlock(&m); });
   state.SetItemsProcessed(state.iterations() * kBlock);
   MXUser_ReleaseRecLock(lock);
   MXUser_DestroyRecLock(lock);
}
BENCHMARK(BM_RecLockNestedOverPthread)->UseManualTime();

void
BM_SemaphoreUpDown(benchmark::State &state)
{
   MXUserSemaphore *sema = MXUser_CreateSemaphore("bench", 0);

   for (auto _ : state) {
      MXUser_UpSemaphore(sema);
      MXUser_DownSemaphore(sema);
   }
   MXUser_DestroySemaphore(sema);
}
BENCHMARK(BM_SemaphoreUpDown);

/*
 * One lock taken by every benchmark thread around a short critical
 * section (a shared counter), so the threads queue on it. Thread 0 makes
 * and frees the lock; the framework starts and joins all threads together
 * around the timed loop.
 */
/* Each on its own cache line, so that neither lock shares one with the counter. */
alignas(64) pthread_mutex_t contendedMutex = PTHREAD_MUTEX_INITIALIZER;
alignas(64) MXUserExclLock *contendedLock;
alignas(64) uint64_t contendedCounter;

/*
 * Both kinds under the same contention: every thread takes turns between
 * a block on the shared mutex and a block on the shared exclusive lock
 * (the order swapped every iteration). "ratio" is the exclusive lock's
 * time over the mutex's, averaged over the threads.
 */
void
BM_ExclLockOverPthreadContended(benchmark::State &state)
{
   using Clock = std::chrono::steady_clock;
   const int kBlock = 200;
   Clock::duration pthreadTime{};
   Clock::duration exclTime{};
   bool exclFirst = (state.thread_index() & 1) != 0;

   if (state.thread_index() == 0) {
      contendedLock = MXUser_CreateExclLock("bench", 0);
   }
   for (auto _ : state) {
      MXUserExclLock *lock = contendedLock;
      for (int turn = 0; turn < 2; turn++) {
         bool excl = (turn == 0) == exclFirst;
         Clock::time_point t0 = Clock::now();
         for (int i = 0; i < kBlock; i++) {
            if (excl) {
               MXUser_AcquireExclLock(lock);
               contendedCounter++;
               benchmark::ClobberMemory();
               MXUser_ReleaseExclLock(lock);
            } else {
               pthread_mutex_lock(&contendedMutex);
               contendedCounter++;
               benchmark::ClobberMemory();
               pthread_mutex_unlock(&contendedMutex);
            }
         }
         (excl ? exclTime : pthreadTime) += Clock::now() - t0;
      }
      exclFirst = !exclFirst;
   }
   if (pthreadTime.count() > 0) {
      state.counters["ratio"] =
         benchmark::Counter((double)exclTime.count() / (double)pthreadTime.count(),
                            benchmark::Counter::kAvgThreads);
   }
   if (state.thread_index() == 0) {
      MXUser_DestroyExclLock(contendedLock);
      contendedLock = nullptr;
   }
}

#define CONTENDED_ARGS \
   Threads(2)->Threads(4)->Threads(8)->UseRealTime()->ComputeStatistics("min", Min) \
      ->ComputeStatistics("max", Max)
BENCHMARK(BM_ExclLockOverPthreadContended)->CONTENDED_ARGS;

} // namespace

BENCHMARK_MAIN();
