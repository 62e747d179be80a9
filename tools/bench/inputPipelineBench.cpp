/*
 * The input pipeline: one keyboard state and one pointer state through
 * the twelve stages, against copying the same state (the floor every
 * queue hop pays); and a burst of 2000 key reports from commit to the
 * role's remote input queue, in states per second. The pipeline and the
 * copy of the same kind run in every iteration, a batch of states each
 * ("ratio": the pipeline's time over the copy's); the burst has no
 * reference and runs alone.
 */
#include <benchmark/benchmark.h>

#include "qelControlPipe.h"
#include "mxuser.h"
#include "nodePool.h"
#include "poll.h"
#include "pollDefault.h"
#include "preference.h"
#include "qel.h"
#include "qelInput.h"
#include "qelInputInt.h"
#include "qelLock.h"
#include "interleaved.h"
#include "qelRole.h"

namespace {

uint64_t delivered;

void
CountState(QELInputState *)
{
   delivered++;
}

struct Core {
   QELInputSource *keyboard = nullptr;
   Core()
   {
      PollDefaultOptions options = { true, NULL, NULL };
      PollDefault_Init(&options);
      Preference_InitWithoutUserFiles();
      QEL_Init();
      nvltest::SetQELControlPipe();
      QELConfig_Load();
      QEL_ThreadPowerOn();
      static const QELRemoteInputSink sink = { CountState, CountState };
      QELRoleCommon_SetRemoteInputSink(&sink);
      keyboard = QELInputSource_Lookup(QEL_INPUT_SOURCE_HOST_KEYBOARD);
   }
};

Core &
TheCore()
{
   static Core core;
   return core;
}

QELInputState
Sample(uint32_t kind)
{
   QELInputState s;
   QELInputState_Init(&s);
   s.kind = kind;
   s.flags = QEL_STATE_LOCAL;
   if (kind == QEL_INPUT_KEYBOARD) {
      QELInputKey ctrl = { QEL_USAGE_LEFT_CONTROL, QEL_KEY_LOCAL, 1 };
      QELInputKey a = { 0x040007, QEL_KEY_LOCAL | QEL_KEY_KEYPRESS, 1 };
      QELInputState_AddKey(&s, &ctrl);
      QELInputState_AddKey(&s, &a);
   } else {
      QELInputKey button = { QEL_USAGE_BUTTON_FIRST, QEL_KEY_LOCAL | QEL_KEY_KEYPRESS, 1 };
      QELInputState_AddKey(&s, &button);
      s.x = 3;
      s.y = -2;
      s.wheel = 1;
   }
   return s;
}

/* States per timed batch: one copy is too short to time alone. */
const int kBatch = 100;

void
BM_PipelineVsCopyState(benchmark::State &state)
{
   TheCore();
   QELInputState in = Sample((uint32_t)state.range(0));
   QELInputState copy;
   NodeList out;
   NodeList_Init(&out, QELInputWorkPool());
   MXUser_AcquireExclLock(qelLocks.qelInputLock);
   nvlbench::RunInterleaved(
      state,
      [&] {
         for (int i = 0; i < kBatch; i++) {
            QELInputRunPipeline(&in, &out);
            benchmark::DoNotOptimize(out.head);
            QELInputClearResults(&out);
         }
      },
      [&] {
         for (int i = 0; i < kBatch; i++) {
            QELInputState_Copy(&copy, &in);
            benchmark::DoNotOptimize(&copy);
         }
      });
   MXUser_ReleaseExclLock(qelLocks.qelInputLock);
   state.SetItemsProcessed(state.iterations() * kBatch);
}

void
BM_CommitBurstToRole(benchmark::State &state)
{
   Core &core = TheCore();
   const int burst = 2000;
   for (auto _ : state) {
      uint64_t want = delivered + burst;
      for (int i = 0; i < burst; i++) {
         QELInputSource_ReportKey(core.keyboard, 0x040007, (i & 1) == 0, QEL_KEY_LOCAL);
      }
      while (delivered < want) {
         Poll_RunLoop(false, NULL, 0, 1000);
      }
   }
   state.SetItemsProcessed(state.iterations() * burst);
}

BENCHMARK(BM_PipelineVsCopyState)
   ->Arg(QEL_INPUT_KEYBOARD)
   ->Arg(QEL_INPUT_POINTER)
   ->UseManualTime();
BENCHMARK(BM_CommitBurstToRole)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
