/*
 * An AsyncScreenshot of a 1920 x 1080 desktop over the control socket,
 * from the UI's request to its response (a UI peer on the real Unix
 * socket, the display core powered on in process), against the same
 * combined screenshot asked for in process, in the same run. The ratio
 * of interest is reference time / our time: what the control path adds.
 */
#include <string.h>

#include <benchmark/benchmark.h>

#include "controlMgrBenchCore.h"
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
      QELLock_Acquire();
      SWBScreen s = { 0, 0, kW, kH, 0, 0 };
      SWBScreen_Define(&s);
      uint32_t sid = QELRenderOps_DefineSurface(QELRenderOps_Installed(), 0x28, 0, 2, 6,
                                                QELTYPE_VGA_SCREEN, SVGA3D_X8R8G8B8, 1, 1, 0, 0,
                                                (uint64_t)kW | ((uint64_t)kH << 32), 1, 1, 0);
      uint32_t *p = (uint32_t *)QELBasicOps_SurfaceBlock(sid);
      for (int32_t y = 0; y < kH; y++) {
         for (int32_t x = 0; x < kW; x++) {
            p[(size_t)y * kW + x] = 0xff000000u | (uint32_t)(y / 8) << 16 | (uint32_t)(x / 16) << 8;
         }
      }
      SWBScreenComp_SetScreenSurface(0, (int32_t)sid);
      SWBScreenComp_Update();
      SWBScreenComp_Compose();
      SWBScreenComp_EndFrame();
      QELLock_Release();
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
BM_InProcessScreenshot(benchmark::State &state)
{
   TheCore();
   QELScreenshotRequest r = { true, QEL_SCREENSHOT_FORMAT_PNG, KeepCount, NULL };
   for (auto _ : state) {
      QELLock_Acquire();
      QELScreenShotMgr_Request(&r);
      QELScreenShotMgr_TakeAll();
      QELLock_Release();
   }
   if (lastImages != 1) {
      state.SkipWithError("no image");
   }
}
BENCHMARK(BM_InProcessScreenshot)->Unit(benchmark::kMillisecond);

void
BM_AsyncScreenshotOverTheSocket(benchmark::State &state)
{
   Core &core = TheCore();
   for (auto _ : state) {
      core.peer.events.clear();
      QELControl_AsyncScreenshotRequest(core.peer.state, 1);
      while (!core.peer.Has("Screenshot 1")) {
         Poll_RunLoop(false, NULL, 0, 0);
         QELLock_Acquire();
         QELScreenShotMgr_TakeAll();
         QELLock_Release();
         core.peer.Pump();
      }
   }
   state.counters["bytes"] = core.peer.shots.empty() ? 0 : (double)core.peer.shots[0].size();
}
BENCHMARK(BM_AsyncScreenshotOverTheSocket)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
