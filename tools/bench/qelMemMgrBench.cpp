/*
 * Display-core allocations against malloc/free of the same sizes, on one
 * and on eight threads, and the QEL lock against a bare recursive lock.
 * Each runs with its reference in every iteration, a batch of calls each
 * ("ratio": the QEL path's time over the reference's).
 */
#include <stdlib.h>

#include <benchmark/benchmark.h>

#include "interleaved.h"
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

/* Calls per timed batch: one call is too short to time alone. */
const int kBatch = 1000;

void
BM_QELMemMgrVsMalloc(benchmark::State &state)
{
   size_t size = (size_t)state.range(0);
   nvlbench::RunInterleaved(
      state,
      [size] {
         for (int i = 0; i < kBatch; i++) {
            void *p = QELMemMgr_Alloc(QELMemKind_VNCClient, size);
            benchmark::DoNotOptimize(p);
            QELMemMgr_Free(QELMemKind_VNCClient, p);
         }
      },
      [size] {
         for (int i = 0; i < kBatch; i++) {
            void *p = malloc(size);
            benchmark::DoNotOptimize(p);
            free(p);
         }
      });
   state.SetItemsProcessed(state.iterations() * kBatch);
}

BENCHMARK(BM_QELMemMgrVsMalloc)->Arg(64)->Arg(65536)->UseManualTime();
BENCHMARK(BM_QELMemMgrVsMalloc)->Arg(64)->Arg(65536)->Threads(8)->UseManualTime();

void
BM_QELLockVsRecLock(benchmark::State &state)
{
   MXUserRecLock *lock = MXUser_CreateRecLock("bench", 0);
   nvlbench::RunInterleaved(
      state,
      [] {
         for (int i = 0; i < kBatch; i++) {
            QELLock_Acquire();
            benchmark::ClobberMemory();
            QELLock_Release();
         }
      },
      [lock] {
         for (int i = 0; i < kBatch; i++) {
            MXUser_AcquireRecLock(lock);
            benchmark::ClobberMemory();
            MXUser_ReleaseRecLock(lock);
         }
      });
   MXUser_DestroyRecLock(lock);
   state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_QELLockVsRecLock)->UseManualTime();

} // namespace

BENCHMARK_MAIN();
