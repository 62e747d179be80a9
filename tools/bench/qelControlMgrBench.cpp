/*
 * An AsyncScreenshot of a 1920 x 1080 desktop over the control socket,
 * from the UI's request to its response (a UI peer on the real Unix
 * socket, the display core powered on in process), against the same
 * combined screenshot asked for in process, both in every iteration. The
 * ratio of interest is reference time / our time ("ref_over_ours"): what
 * the control path adds; "ratio" is its inverse.
 */
#include <string.h>

#include <benchmark/benchmark.h>

#include "controlMgrBenchCore.h"
#include "interleaved.h"
#include "poll.h"
#include "pollDefault.h"
#include "preference.h"
#include "qel.h"
#include "qelControlMgr.h"
#include "qelControlPipe.h"
#include "qelLock.h"
#include "qelScreenShot.h"
#include "qelUIPeer.h"
#include "renderOps.h"
#include "swb.h"

namespace {

constexpr int32_t kW = 1920;
constexpr int32_t kH = 1080;

struct Core {
   nvltest::QELUIPeer peer;

   Core()
   {
      benchcm::StartCoreWithUI(peer, { "qel.enableLumivex3d=FALSE" });
      benchcm::ComposeBandedScreen(kW, kH);
   }
};

Core &
TheCore()
{
   static Core core;
   return core;
}

uint32_t lastImages;

void
KeepCount(const QELScreenshotResult *result, void *)
{
   lastImages = result->numImages;
}

void
BM_AsyncScreenshotOverTheSocketVsInProcess(benchmark::State &state)
{
   Core &core = TheCore();
   QELScreenshotRequest r = { true, QEL_SCREENSHOT_FORMAT_PNG, KeepCount, NULL };
   nvlbench::RunInterleaved(
      state, [&core] { benchcm::AsyncScreenshotOverTheSocket(core.peer); },
      [&r] {
         QELLock_Acquire();
         QELScreenShotMgr_Request(&r);
         QELScreenShotMgr_TakeAll();
         QELLock_Release();
      });
   if (lastImages != 1) {
      state.SkipWithError("no image");
   }
   state.counters["bytes"] = benchcm::ScreenshotBytes(core.peer);
   double ratio = state.counters["ratio"];
   state.counters["ref_over_ours"] = ratio > 0 ? 1 / ratio : 0;
}
BENCHMARK(BM_AsyncScreenshotOverTheSocketVsInProcess)
   ->UseManualTime()
   ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
