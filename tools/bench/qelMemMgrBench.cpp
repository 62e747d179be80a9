/*
 * Display-core allocations against malloc/free of the same sizes, on one
 * and on eight threads, and the QEL lock against a bare recursive lock.
 * Report the ratio of the QEL rows to their reference rows.
 */
#include <stdlib.h>

#include <benchmark/benchmark.h>

#include "mxuser.h"
#include "qelLock.h"
#include "qelMemMgr.h"

namespace {

struct Setup {
   Setup()
   {
      QELMemMgr_Init();
      QELLock_Init();
   }
};
Setup setup;

void
BM_Malloc(benchmark::State &state)
{
   size_t size = (size_t)state.range(0);
   for (auto _ : state) {
      void *p = malloc(size);
      benchmark::DoNotOptimize(p);
      free(p);
   }
}

void
BM_QELMemMgr(benchmark::State &state)
{
   size_t size = (size_t)state.range(0);
   for (auto _ : state) {
      void *p = QELMemMgr_Alloc(QELMemKind_VNCClient, size);
      benchmark::DoNotOptimize(p);
      QELMemMgr_Free(QELMemKind_VNCClient, p);
   }
}

BENCHMARK(BM_Malloc)->Arg(64)->Arg(65536);
BENCHMARK(BM_QELMemMgr)->Arg(64)->Arg(65536);
BENCHMARK(BM_Malloc)->Arg(64)->Arg(65536)->Threads(8)->UseRealTime();
BENCHMARK(BM_QELMemMgr)->Arg(64)->Arg(65536)->Threads(8)->UseRealTime();

void
BM_RecLock(benchmark::State &state)
{
   MXUserRecLock *lock = MXUser_CreateRecLock("bench", 0);
   for (auto _ : state) {
      MXUser_AcquireRecLock(lock);
      benchmark::ClobberMemory();
      MXUser_ReleaseRecLock(lock);
   }
   MXUser_DestroyRecLock(lock);
}
BENCHMARK(BM_RecLock);

void
BM_QELLock(benchmark::State &state)
{
   for (auto _ : state) {
      QELLock_Acquire();
      benchmark::ClobberMemory();
      QELLock_Release();
   }
}
BENCHMARK(BM_QELLock);

} // namespace

BENCHMARK_MAIN();
