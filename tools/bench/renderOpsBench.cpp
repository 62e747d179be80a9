/*
 * The CPU renderer through the installed table against references
 * measured in the same run: memcpy and memset of the same bytes for
 * ImageCopy and ImageColorFill of a 1920 x 1080 X8R8G8B8 surface, and
 * Raster_ScaleRect called directly for a bilinear 960 x 540 -> 1920 x
 * 1080 stretch. A map/unmap pair through the installed table reports its
 * time per pair. Each of the first three runs with its reference in every
 * iteration ("ratio": the table's time over the reference's).
 */
#include <string.h>

#include <vector>

#include <benchmark/benchmark.h>

#include "poll.h"
#include "pollDefault.h"
#include "qel.h"
#include "qelLock.h"
#include "qelMemMgr.h"
#include "qelPoll.h"
#include "interleaved.h"
#include "raster.h"
#include "renderOps.h"

namespace {

constexpr uint32_t W = 1920;
constexpr uint32_t H = 1080;

struct Renderer {
   uint32_t a, b, small;

   Renderer()
   {
      PollDefaultOptions options = { true, NULL, NULL };
      PollDefault_Init(&options);
      QELLock_Init();
      QELPoll_Init();
      QELMemMgr_Init();
      QELRenderOps_PowerOn();
      RenderOpsCaps caps;
      QELRenderOps_Set(&qelBasicOps);
      qelBasicOps.StartRenderer(&caps);
      QELRenderOps_UpdateFeatureFlags();
      a = Define(W, H);
      b = Define(W, H);
      small = Define(W / 2, H / 2);
      Fill(a, W * H);
      Fill(small, W * H / 4);
   }
   static uint32_t Define(uint32_t w, uint32_t h)
   {
      return QELRenderOps_DefineSurface(QELRenderOps_Installed(), 0x28, 0, 2, 6, 10,
                                        SVGA3D_X8R8G8B8, 1, 1, 0, 0,
                                        (uint64_t)w | ((uint64_t)h << 32), 1, 1, 0);
   }
   static void Fill(uint32_t sid, uint32_t n)
   {
      uint32_t *p = (uint32_t *)QELBasicOps_SurfaceBlock(sid);
      for (uint32_t i = 0; i < n; i++) {
         p[i] = i * 2654435761u;
      }
   }
};

Renderer &
R()
{
   static Renderer r;
   return r;
}

void
BM_ImageCopyVsMemcpy(benchmark::State &state)
{
   Renderer &r = R();
   RenderOpsImageId s = { r.a, 0, 0 }, d = { r.b, 0, 0 };
   SVGA3dCopyBox box = { 0, 0, 0, W, H, 1, 0, 0, 0 };
   void *sp = QELBasicOps_SurfaceBlock(r.a);
   void *dp = QELBasicOps_SurfaceBlock(r.b);
   nvlbench::RunInterleaved(
      state,
      [&] {
         QELRenderOps_Installed()->ImageCopy(&s, &d, &box);
         benchmark::ClobberMemory();
      },
      [&] {
         memcpy(dp, sp, (size_t)W * H * 4);
         benchmark::ClobberMemory();
      });
   QELRenderOps_Installed()->ImageCopy(&s, &d, &box);
   if (memcmp(sp, dp, (size_t)W * H * 4)) {
      state.SkipWithError("the copy differs from its source");
   }
   state.SetBytesProcessed((int64_t)state.iterations() * W * H * 4);
}
BENCHMARK(BM_ImageCopyVsMemcpy)->UseManualTime();

void
BM_ImageColorFillVsMemset(benchmark::State &state)
{
   Renderer &r = R();
   RenderOpsImageId d = { r.b, 0, 0 };
   RenderOpsArea area = { 0, 0, W, H };
   void *dp = QELBasicOps_SurfaceBlock(r.b);
   nvlbench::RunInterleaved(
      state,
      [&] {
         QELRenderOps_Installed()->ImageColorFill(&d, 0x5A5A5A5A, &area);
         benchmark::ClobberMemory();
      },
      [&] {
         memset(dp, 0x5A, (size_t)W * H * 4);
         benchmark::ClobberMemory();
      });
   state.SetBytesProcessed((int64_t)state.iterations() * W * H * 4);
}
BENCHMARK(BM_ImageColorFillVsMemset)->UseManualTime();

void
BM_StretchBltBilinearVsRasterScaleRect(benchmark::State &state)
{
   Renderer &r = R();
   RenderOpsImageId s = { r.small, 0, 0 }, d = { r.b, 0, 0 };
   Rect sr = { 0, 0, W / 2, H / 2 }, dr = { 0, 0, W, H };
   void *sp = QELBasicOps_SurfaceBlock(r.small);
   void *dp = QELBasicOps_SurfaceBlock(r.b);
   nvlbench::RunInterleaved(
      state,
      [&] {
         QELRenderOps_Installed()->ImageStretchBlt(&s, &d, &sr, &dr, 1);
         benchmark::ClobberMemory();
      },
      [&] {
         Raster_ScaleRect(dp, W * 4, &dr, &dr, sp, W / 2 * 4, &sr, RASTER_SCALE_FILTER);
         benchmark::ClobberMemory();
      });
   state.SetItemsProcessed((int64_t)state.iterations() * W * H);
}
BENCHMARK(BM_StretchBltBilinearVsRasterScaleRect)->UseManualTime();

void
BM_MapUnmapPair(benchmark::State &state)
{
   Renderer &r = R();
   RenderOpsImageId img = { r.a, 0, 0 };
   SVGA3dBox box = { 3, 2, 0, 64, 64, 1 };
   RenderOpsMappedImage m;
   for (auto _ : state) {
      QELRenderOps_MapRegion(&img, &box, RENDEROPS_MAP_READ, &m);
      benchmark::DoNotOptimize(m.info.data);
      QELRenderOps_UnmapRegion(&m);
   }
}
BENCHMARK(BM_MapUnmapPair);

}  // namespace

BENCHMARK_MAIN();
