/*
 * The Vulkan renderer's GetChangeMap of a 1920 x 1080 screen on lavapipe,
 * with 1% and with 100% of the screen damaged (and changed), against the
 * generic change map of the same request through the same table, both in
 * every iteration, each on frames written before its timed turn
 * ("ratio": the Vulkan time over the generic one's).
 */
#include <benchmark/benchmark.h>

#include <string.h>

#include <chrono>
#include <vector>

#include "benchVulkan.h"
#include "interleaved.h"
#include "region.h"
#include "renderOps.h"
#include "vkrChangeMap.h"
#include "vkrRenderOps.h"
#include "vkrSurface.h"

namespace {

enum : uint32_t { kW = 1920, kH = 1080, kBytes = kW * kH * 4 };

bool started;
uint32_t sidPrev, sidCur;
std::vector<uint8_t> frames[2] = {std::vector<uint8_t>(kBytes, 0x10),
                                  std::vector<uint8_t>(kBytes, 0x10)};
std::vector<uint8_t> bitmap(8192), host(kBytes);

bool
Start()
{
   if (started) {
      return true;
   }
   if (!benchvk::StartLavapipeRenderer()) {
      return false;
   }
   for (uint32_t *sid : {&sidPrev, &sidCur}) {
      *sid = QELRenderOps_DefineSurface(&renderOpsState.installed, VKR_BIND_SR | VKR_BIND_RT, 0,
                                        2, 0, QELTYPE_3D_INTERNAL, SVGA3D_X8R8G8B8, 1, 1, 0, 0,
                                        (uint64_t)kH << 32 | kW, 1, 1, 0);
   }
   started = true;
   return true;
}

/* A damage region of the given share of the screen, as 8 x 8 tiles spread over it. */
void
Damage(Region *damage, uint32_t percent)
{
   Region_Init(damage);
   if (percent >= 100) {
      Rect all = {0, 0, (int32_t)kW, (int32_t)kH};
      Region_UnionRect(damage, &all);
      return;
   }
   uint32_t tiles = (kW / 8) * (kH / 8), want = tiles * percent / 100;
   for (uint32_t i = 0; i < want; i++) {
      uint32_t t = (uint32_t)(((uint64_t)i * tiles) / want);
      int32_t x = (int32_t)(t % (kW / 8)) * 8, y = (int32_t)(t / (kW / 8)) * 8;
      Rect r = {x, y, x + 8, y + 8};
      Region_UnionRect(damage, &r);
   }
}

/* Writes the two frames: the current one differs from the previous one inside the damage. */
void
WriteFrames(const Region *damage)
{
   std::vector<uint8_t> &cur = frames[1];
   memset(cur.data(), 0x10, cur.size());
   for (uint32_t i = 0; i < damage->count; i++) {
      const Rect &r = damage->rects[i];
      for (int32_t y = r.top; y < r.bottom; y++) {
         memset(&cur[((size_t)y * kW + (size_t)r.left) * 4], 0x70, (size_t)(r.right - r.left) * 4);
      }
   }
   SVGA3dCopyBox box = {0, 0, 0, kW, kH, 1, 0, 0, 0};
   for (int f = 0; f < 2; f++) {
      SVGA3dSurfaceImage img = {SVGA3D_X8R8G8B8, {kW, kH, 1}, kW * 4, kBytes, frames[f].data()};
      RenderOpsImageId id = {f == 0 ? sidPrev : sidCur, 0, 0};
      renderOpsState.installed.WriteImage(&img, &id, 0, &box);
   }
}

/* Writes the frames, then times one change map of them. */
double
TimedChangeMap(const Region *damage, bool gpu)
{
   RenderOpsImageId prev = {sidPrev, 0, 0}, cur = {sidCur, 0, 0};
   WriteFrames(damage);
   auto t0 = std::chrono::steady_clock::now();
   int32_t mode = RENDEROPS_CHANGEMAP_TILES;
   uint32_t used = 0;
   if (gpu) {
      VKRChangeMap_GetChangeMap(&prev, &cur, damage, &mode, bitmap.data(),
                                (uint32_t)bitmap.size(), &used, host.data(), 0, kW * 4);
   } else {
      QELRenderOps_GenericGetChangeMap(&vkrRenderOps, &prev, &cur, damage, &mode, bitmap.data(),
                                       (uint32_t)bitmap.size(), &used, host.data(), 0, kW * 4);
   }
   benchmark::DoNotOptimize(used);
   benchmark::ClobberMemory();
   return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void
BM_VulkanGetChangeMapVsGeneric(benchmark::State &state)
{
   if (!Start()) {
      state.SkipWithError("no Vulkan device");
      return;
   }
   Region damage;
   Damage(&damage, (uint32_t)state.range(0));
   /* Untimed first turns: pipelines and staging are made on first use. */
   TimedChangeMap(&damage, true);
   TimedChangeMap(&damage, false);
   nvlbench::RunInterleavedTimed(
      state, [&damage] { return TimedChangeMap(&damage, true); },
      [&damage] { return TimedChangeMap(&damage, false); });
   Region_Uninit(&damage);
}

BENCHMARK(BM_VulkanGetChangeMapVsGeneric)
   ->Arg(1)
   ->Arg(100)
   ->Unit(benchmark::kMillisecond)
   ->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
