/*
 * Lock paths against the bare pthread mutex they wrap: uncontended
 * acquire and release, owner re-entry, a semaphore, and one lock shared
 * by 2, 4 and 8 threads.
 *
 * BM_ExclLockOverPthread times both in turns within each iteration, so
 * that both see the same machine load, and reports "ratio": the exclusive
 * lock's time over the mutex's. Run with --benchmark_repetitions for the
 * spread (the min and max rows).
 */
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include <benchmark/benchmark.h>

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

void
BM_PthreadMutex(benchmark::State &state)
{
   pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;

   for (auto _ : state) {
      pthread_mutex_lock(&m);
      benchmark::ClobberMemory();
      pthread_mutex_unlock(&m);
   }
}
BENCHMARK(BM_PthreadMutex);

void
BM_ExclLock(benchmark::State &state)
{
   MXUserExclLock *lock = MXUser_CreateExclLock("bench", 0);

   for (auto _ : state) {
      MXUser_AcquireExclLock(lock);
      benchmark::ClobberMemory();
      MXUser_ReleaseExclLock(lock);
   }
   MXUser_DestroyExclLock(lock);
}
BENCHMARK(BM_ExclLock);

void
BM_ExclLockOverPthread(benchmark::State &state)
{
   using Clock = std::chrono::steady_clock;
   const int kBlock = 2000;   /* pairs per timed block: the clock read is noise */
   pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
   MXUserExclLock *lock = MXUser_CreateExclLock("bench", 0);
   Clock::duration pthreadTime{};
   Clock::duration exclTime{};
   bool exclFirst = false;

   for (auto _ : state) {
      for (int turn = 0; turn < 2; turn++) {
         bool excl = (turn == 0) == exclFirst;
         Clock::time_point t0 = Clock::now();
         if (excl) {
            for (int i = 0; i < kBlock; i++) {
               MXUser_AcquireExclLock(lock);
               benchmark::ClobberMemory();
               MXUser_ReleaseExclLock(lock);
            }
            exclTime += Clock::now() - t0;
         } else {
            for (int i = 0; i < kBlock; i++) {
               pthread_mutex_lock(&m);
               benchmark::ClobberMemory();
               pthread_mutex_unlock(&m);
            }
            pthreadTime += Clock::now() - t0;
         }
      }
      exclFirst = !exclFirst;
   }
   if (pthreadTime.count() > 0) {
      state.counters["ratio"] = (double)exclTime.count() / (double)pthreadTime.count();
   }
   MXUser_DestroyExclLock(lock);
}
BENCHMARK(BM_ExclLockOverPthread)->ComputeStatistics("min", Min)->ComputeStatistics("max", Max);

void
BM_RecLockNested(benchmark::State &state)
{
   MXUserRecLock *lock = MXUser_CreateRecLock("bench", 0);

   MXUser_AcquireRecLock(lock);
   for (auto _ : state) {
      MXUser_AcquireRecLock(lock);   // owner re-entry: no mutex call
      benchmark::ClobberMemory();
      MXUser_ReleaseRecLock(lock);
   }
   MXUser_ReleaseRecLock(lock);
   MXUser_DestroyRecLock(lock);
}
BENCHMARK(BM_RecLockNested);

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

void
BM_PthreadMutexContended(benchmark::State &state)
{
   for (auto _ : state) {
      pthread_mutex_lock(&contendedMutex);
      contendedCounter++;
      benchmark::ClobberMemory();
      pthread_mutex_unlock(&contendedMutex);
   }
}

void
BM_ExclLockContended(benchmark::State &state)
{
   if (state.thread_index() == 0) {
      contendedLock = MXUser_CreateExclLock("bench", 0);
   }
   MXUserExclLock *lock = nullptr;
   /* Every thread is past setup when the first iteration starts. */
   for (auto _ : state) {
      if (lock == nullptr) {
         lock = contendedLock;
      }
      MXUser_AcquireExclLock(lock);
      contendedCounter++;
      benchmark::ClobberMemory();
      MXUser_ReleaseExclLock(lock);
   }
   if (state.thread_index() == 0) {
      MXUser_DestroyExclLock(contendedLock);
      contendedLock = nullptr;
   }
}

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
BENCHMARK(BM_PthreadMutexContended)->CONTENDED_ARGS;
BENCHMARK(BM_ExclLockContended)->CONTENDED_ARGS;
BENCHMARK(BM_ExclLockOverPthreadContended)->CONTENDED_ARGS;

} // namespace

BENCHMARK_MAIN();
