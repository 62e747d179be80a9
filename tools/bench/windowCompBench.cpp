/*
 * One frame of a 1920x1080 window on the CPU renderer with the whole
 * screen damaged: the composed path (the screen copied into the window
 * surface, the way a window with the guest cursor enabled is drawn), the
 * direct path (the screen's own surface presented) and the composed path
 * with the damage given as 64x64 tiles, where the cost is the region
 * work. The reference, run with each path in every iteration, is a memcpy
 * of one frame (and, for the composed path, the same copy row by row). A
 * test backend in the multiplexer's X11 slot takes the presentations. The
 * ratio of interest is reference time / our time ("ref_over_ours"; "ratio"
 * is its inverse).
 */
#include <string.h>

#include <vector>

#include <benchmark/benchmark.h>

#include "interleaved.h"
#include "qelCoreSetup.h"
#include "hwinMux.h"
#include "poll.h"
#include "pollDefault.h"
#include "qel.h"
#include "qelFrame.h"
#include "qelLock.h"
#include "qelMemMgr.h"
#include "qelPoll.h"
#include "renderMain.h"
#include "renderOps.h"
#include "swb.h"
#include "swbWinComp.h"

namespace {

constexpr int32_t kW = 1920;
constexpr int32_t kH = 1080;
constexpr int32_t kTile = 64;

uint32_t presented;

bool
BenchStart(uint8_t *outFlag, void *)
{
   *outFlag = 0;
   return true;
}

bool
BenchDefine(const SWBWindow *, uint32_t, void *)
{
   return true;
}

bool
BenchPresent(const SWBWindow *, int32_t, const Region *, void *)
{
   presented++;
   return true;
}

const HWinBackend kBenchBackend = {
   HWIN_BACKEND_X11, BenchStart, nullptr, nullptr, BenchDefine, nullptr,
   nullptr, nullptr, BenchPresent, nullptr, nullptr,
};

/* One screen with its own surface, shown whole by window 0. */
struct Desk {
   std::vector<uint32_t> src, dst;

   Desk()
   {
      nvltest::StartQELBase();
      QELConfigBlock &c = nvltest::ResetQELConfig();
      c.qel_screenRegionComplexityLimit = 128;
      c.qel_screenRegionTileSize = 64;
      c.qel_windowRegionComplexityLimit = 128;
      c.qel_windowRegionTileSize = 64;
      QELRenderOps_PowerOn();
      RenderMain_PowerOn();
      SWB_Init();
      SWBScreenComp_PowerOn();
      QELFrame_PowerOn();
      HWinMux_Init();
      HWinMux_SetBackendForTest(HWIN_BACKEND_X11, &kBenchBackend);
      HWinMux_PowerOn();
      HWinMux_SwitchBackend(HWIN_BACKEND_X11);
      SWBCursor_PowerOn();
      SWBWinComp_PowerOn();

      SWBScreen s = { 0, 0, kW, kH, 0, 0 };
      SWBScreen_Define(&s);
      uint32_t sid = QELRenderOps_DefineSurface(QELRenderOps_Installed(), 0x28, 0, 2, 6,
                                                QELTYPE_VGA_SCREEN, SVGA3D_X8R8G8B8, 1, 1, 0, 0,
                                                (uint64_t)kW | ((uint64_t)kH << 32), 1, 1, 0);
      uint32_t *p = (uint32_t *)QELBasicOps_SurfaceBlock(sid);
      for (int32_t i = 0; i < kW * kH; i++) {
         p[i] = 0xff000000u | (uint32_t)(i * 2654435761u >> 8);
      }
      SWBScreenComp_SetScreenSurface(0, (int32_t)sid);

      SWBWindow w;
      memset(&w, 0, sizeof w);
      w.id = 0;
      w.groupId = SWB_NO_GROUP;
      w.srcRect = Rect{ 0, 0, kW, kH };
      w.srcScreenId = -1;
      w.destRect = Rect{ 0, 0, kW, kH };
      w.pixelScale = 1;
      w.hostWindow = 0x1000;
      w.hostWindowWidth = kW;
      w.hostWindowHeight = kH;
      w.flags = SWB_WINDOW_IS_RENDERING;
      for (SWBWindowOverlay &o : w.overlays) {
         o.bitmapId = SWB_NO_BITMAP;
      }
      SWBWindow_Define(&w);
      src.assign((size_t)kW * kH, 0x11223344u);
      dst.assign((size_t)kW * kH, 0);
   }

   /* Composed: the guest cursor may be drawn into the window (none is shown). */
   void SetComposed(bool composed)
   {
      SWBWindowRecord *rec = SWBWindow_Lookup(0);
      SWBWindow w = rec->def;
      if (composed) {
         w.flags |= SWB_WINDOW_ENABLE_MOUSE;
      } else {
         w.flags &= ~SWB_WINDOW_ENABLE_MOUSE;
      }
      SWBWindow_Define(&w);
      SWBWinComp_SetDrawCursor(composed, -1);
      Frame();
   }

   /* The composed picture after a fresh change of every screen pixel. */
   bool Matches()
   {
      uint32_t *p = (uint32_t *)QELBasicOps_SurfaceBlock((uint32_t)SWBScreenComp_GetScreenSurface(0));
      for (int32_t i = 0; i < kW * kH; i++) {
         p[i] ^= 0x00ffffffu;
      }
      SWBScreenComp_DamageScreen(0);
      Frame();
      const uint32_t *q = (const uint32_t *)QELBasicOps_SurfaceBlock((uint32_t)SWBWinComp_GetWindowSurface(0));
      for (int32_t i = 0; i < kW * kH; i++) {
         if ((p[i] & 0xffffffu) != (q[i] & 0xffffffu)) {
            return false;
         }
      }
      return true;
   }

   void Frame()
   {
      uint16_t mask = SWBScreenComp_Update();
      SWBScreenComp_Compose();
      SWBWinComp_Compose(mask);
      SWBScreenComp_EndFrame();
   }
};

Desk &
TheDesk()
{
   static Desk d;
   return d;
}

void
MemcpyFrame(Desk &d)
{
   memcpy(d.dst.data(), d.src.data(), d.src.size() * 4);
   benchmark::DoNotOptimize(d.dst.data());
   benchmark::ClobberMemory();
}

/* The same frame copied row by row, as a surface copy walks it. */
void
MemcpyRows(Desk &d)
{
   for (int32_t y = 0; y < kH; y++) {
      memcpy(&d.dst[(size_t)y * kW], &d.src[(size_t)y * kW], kW * 4);
   }
   benchmark::DoNotOptimize(d.dst.data());
   benchmark::ClobberMemory();
}

void
RunFrames(benchmark::State &state, bool composed, bool tiles, bool rowsReference = false)
{
   Desk &d = TheDesk();
   QELLock_Acquire();
   d.SetComposed(composed);
   if (composed != (SWBWinComp_GetDirectScreen(0) < 0)) {
      QELLock_Release();
      state.SkipWithError("the window took the other path");
      return;
   }
   if (composed && !d.Matches()) {
      QELLock_Release();
      state.SkipWithError("the window surface is not the screen");
      return;
   }
   uint32_t before = presented;
   nvlbench::RunInterleaved(
      state,
      [&] {
         if (tiles) {
            for (int32_t y = 0; y < kH; y += kTile) {
               for (int32_t x = 0; x < kW; x += kTile) {
                  Rect r = { x, y, x + kTile < kW ? x + kTile : kW,
                             y + kTile < kH ? y + kTile : kH };
                  SWBScreenComp_AddDamage(0, &r);
               }
            }
         } else {
            SWBScreenComp_DamageScreen(0);
         }
         d.Frame();
      },
      [&] {
         if (rowsReference) {
            MemcpyRows(d);
         } else {
            MemcpyFrame(d);
         }
      });
   QELLock_Release();
   if (presented - before != state.iterations()) {
      state.SkipWithError("a frame was not presented");
   }
   double ratio = state.counters["ratio"];
   state.counters["ref_over_ours"] = ratio > 0 ? 1 / ratio : 0;
   state.SetBytesProcessed((int64_t)state.iterations() * kW * kH * 4);
}

void
BM_ComposedFullDamageVsMemcpy(benchmark::State &state)
{
   RunFrames(state, true, false);
}
BENCHMARK(BM_ComposedFullDamageVsMemcpy)->Unit(benchmark::kMicrosecond)->UseManualTime();

void
BM_ComposedFullDamageVsMemcpyRows(benchmark::State &state)
{
   RunFrames(state, true, false, true);
}
BENCHMARK(BM_ComposedFullDamageVsMemcpyRows)->Unit(benchmark::kMicrosecond)->UseManualTime();

void
BM_ComposedTileDamageVsMemcpy(benchmark::State &state)
{
   RunFrames(state, true, true);
}
BENCHMARK(BM_ComposedTileDamageVsMemcpy)->Unit(benchmark::kMicrosecond)->UseManualTime();

void
BM_DirectFullDamageVsMemcpy(benchmark::State &state)
{
   RunFrames(state, false, false);
}
BENCHMARK(BM_DirectFullDamageVsMemcpy)->Unit(benchmark::kMicrosecond)->UseManualTime();

} // namespace
BENCHMARK_MAIN();
