/*
 * getScreenshot of a 1920 x 1080 desktop through the database, from the
 * UI writing the command element to its status "done" with the PNG in
 * "op/getScreenshot/out/#/screenshotData" (the display core powered on in
 * process with its database glue, the UI as a context of the same
 * database), against AsyncScreenshot of the same desktop over the control
 * socket, in the same run. The second pair: a "window/#3/" definition
 * written by the UI until window 3 exists in SWB, against the same
 * definition as a DefineWindow over the control socket. Each pair runs
 * both in every iteration. The ratios of interest are reference time /
 * our time ("ref_over_ours"); "ratio" is its inverse.
 */
#include <string.h>

#include <chrono>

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
#include "qelVmdb.h"
#include "qelVmdbContexts.h"
#include "renderOps.h"
#include "swb.h"

namespace {

constexpr int32_t kW = 1920;
constexpr int32_t kH = 1080;

struct Core : nvltest::QELVmdbContexts {
   nvltest::QELUIPeer peer;
   uint8_t block[QELCONTROL_BLOCK_SIZE];

   Core()
   {
      PollDefaultOptions options = { true, NULL, NULL };
      PollDefault_Init(&options);
      Preference_InitWithoutUserFiles();
      Preference_SetFromString("qel.enableLumivex3d=FALSE", true);
      QEL_Init();
      std::string name = nvltest::SetQELControlPipe(block);
      OpenContexts();
      Vmdb_Set(ui, "/vm/#1/qel/present", "0");
      QELVmdb_Init(vmCtx, "/vm/#1/", second);
      QELConfig_Load();
      QEL_ThreadPowerOn();
      benchcm::ComposeBandedScreen(kW, kH);

      benchcm::ConnectUI(peer, name, block);
   }
};

Core &
TheCore()
{
   static Core core;
   return core;
}

std::string
Value(VmdbCtx *ctx, const std::string &path)
{
   char buf[64];
   return Vmdb_Get(ctx, path.c_str(), buf, sizeof buf) == 0 ? std::string(buf) : std::string();
}

void
RefOverOurs(benchmark::State &state)
{
   double ratio = state.counters["ratio"];
   state.counters["ref_over_ours"] = ratio > 0 ? 1 / ratio : 0;
}

/* getScreenshot through the database; the size of the PNG it brought, or 0. */
size_t
GetScreenshotOverVmdb(Core &core)
{
   char rel[VMDB_MAX_PATH], abs[VMDB_MAX_PATH];
   Vmdb_NewArrayIndex(core.ui, "/vm/#1/qel/cmd/##", rel);
   Vmdb_GetAbsPath(core.ui, rel, abs);
   std::string elem = std::string(abs) + (abs[strlen(abs) - 1] == '/' ? "" : "/");
   Vmdb_BeginTransaction(core.ui);
   Vmdb_Set(core.ui, (elem + "op").c_str(), "getScreenshot");
   Vmdb_Set(core.ui, (elem + "op/getScreenshot/in/multiMonitor").c_str(), "0");
   Vmdb_EndTransaction(core.ui, true);
   while (Value(core.ui, elem + "status") != "done") {
      benchcm::StepWithScreenshots(core.peer);
   }
   std::string dump = nvltest::VmdbDumpUnder(core.db, (elem + "op/getScreenshot/out/").c_str());
   size_t at = dump.find("screenshotData/=");
   size_t bytes = at != std::string::npos ? (dump.find('@', at) - at - 16) * 3 / 4 : 0;
   Vmdb_Unset(core.ui, elem.c_str());
   return bytes;
}

void
BM_GetScreenshotOverVmdbVsSocket(benchmark::State &state)
{
   Core &core = TheCore();
   size_t bytes = 0;
   nvlbench::RunInterleaved(
      state,
      [&] {
         size_t b = GetScreenshotOverVmdb(core);
         bytes = b != 0 ? b : bytes;
      },
      [&core] { benchcm::AsyncScreenshotOverTheSocket(core.peer); });
   state.counters["bytes"] = (double)bytes;
   state.counters["ref_bytes"] = benchcm::ScreenshotBytes(core.peer);
   RefOverOurs(state);
}
BENCHMARK(BM_GetScreenshotOverVmdbVsSocket)->UseManualTime()->Unit(benchmark::kMillisecond);

bool
HasWindow3()
{
   SWBWindow w;
   return SWB_GetWindowCopy(3, &w);
}

void
BM_WindowDefinitionOverVmdbVsSocket(benchmark::State &state)
{
   Core &core = TheCore();
   const char *base = "/vm/#1/qel/window/#3/";
   std::string b = base;
   QELControlWindowDef def;
   QELControl_InitWindowDef(&def);
   def.flags = 0x1 | 0x4;
   def.groupId = QELCONTROL_INVALID_ID;
   def.srcRect = Rect{0, 0, 640, 480};
   def.srcValue = QELCONTROL_INVALID_ID;
   def.pixelScale = 1;
   def.destRect = Rect{0, 0, 640, 480};
   def.dest.hostWindowHandle = 4660;
   def.dest.hostWindowWidth = 640;
   def.dest.hostWindowHeight = 480;
   const char *error = nullptr;
   nvlbench::RunInterleavedTimed(
      state,
      [&] {
         auto t0 = std::chrono::steady_clock::now();
         Vmdb_BeginTransaction(core.ui);
         Vmdb_Set(core.ui, (b + "source/rect/right/").c_str(), "640");
         Vmdb_Set(core.ui, (b + "source/rect/bottom/").c_str(), "480");
         Vmdb_Set(core.ui, (b + "dest/rect/right/").c_str(), "640");
         Vmdb_Set(core.ui, (b + "dest/rect/bottom/").c_str(), "480");
         Vmdb_Set(core.ui, (b + "dest/hostWindow/window/").c_str(), "4660");
         Vmdb_EndTransaction(core.ui, true);
         while (!HasWindow3()) {
            benchcm::StepWithScreenshots(core.peer);
         }
         double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
         Vmdb_Unset(core.ui, base);
         while (HasWindow3()) {
            benchcm::StepWithScreenshots(core.peer);
         }
         return seconds;
      },
      [&]() -> double {
         if (error != nullptr) {
            return 0;
         }
         auto t0 = std::chrono::steady_clock::now();
         /* The controller hands out the window id; the one in the description is overwritten. */
         int32_t defined = QELControl_DefineWindow(core.peer.state, &def);
         if (defined < 0) {
            error = "no free window id";
            return 0;
         }
         uint32_t id = (uint32_t)defined;
         SWBWindow w;
         auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         while (!SWB_GetWindowCopy(id, &w)) {
            if (core.peer.peerClosed || std::chrono::steady_clock::now() > giveUp) {
               error = core.peer.peerClosed ? "the display side closed the control socket"
                                            : "the window was not defined";
               return 0;
            }
            benchcm::StepWithScreenshots(core.peer);
         }
         double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
         QELControl_DestroyWindow(core.peer.state, id);
         while (SWB_GetWindowCopy(id, &w) && !core.peer.peerClosed) {
            benchcm::StepWithScreenshots(core.peer);
         }
         return seconds;
      });
   if (error != nullptr) {
      state.SkipWithError(error);
   }
   RefOverOurs(state);
}
BENCHMARK(BM_WindowDefinitionOverVmdbVsSocket)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
