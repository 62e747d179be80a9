/*
 * Uncontended lock paths against the bare pthread mutex they wrap.
 */
#include <pthread.h>

#include <benchmark/benchmark.h>

#include "mxuser.h"

static void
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

static void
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

static void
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

static void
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

BENCHMARK_MAIN();
