/*
 * The Vulkan renderer's 2D operations on lavapipe against the full GL
 * renderer's on llvmpipe (the same software rasteriser underneath): a
 * linear StretchBlt of 960 x 540 onto 1920 x 1080, a BitBlt and a
 * per-pixel AlphaBlend of 1920 x 1080, each waited for with the
 * renderer's own fence. Both renderers run in this one process, each on
 * its own surfaces. Each Vulkan operation and its GL twin run in every
 * iteration, each with its table installed before its timed turn
 * ("ratio": the Vulkan time over the GL one's).
 */
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <vector>

#include "GLRenderer.h"
#include "benchVulkan.h"
#include "interleaved.h"
#include "renderOps.h"
#include "vkrBlit.h"
#include "vkrRenderOps.h"
#include "vkrSurface.h"
#include "xvfb.h"

namespace {

enum : uint32_t { kW = 1920, kH = 1080 };

struct Side {
   const RenderOps *ops = nullptr;
   bool started = false;
   uint32_t small = 0, a = 0, b = 0;
};

Side vk, gl;
nvltest::Xvfb *xvfb;
bool tried, ready;

uint32_t
Surface(const RenderOps *ops, uint32_t w, uint32_t h, uint8_t fill)
{
   uint32_t sid = QELRenderOps_DefineSurface(ops, 0x28, 0, 2, 0, QELTYPE_3D_INTERNAL,
                                             SVGA3D_A8R8G8B8, 1, 1, 0, 0,
                                             (uint64_t)h << 32 | w, 1, 1, 0);
   std::vector<uint8_t> px((size_t)w * h * 4);
   for (size_t i = 0; i < px.size(); i++) {
      px[i] = (uint8_t)(i * 13 + fill);
   }
   SVGA3dSurfaceImage img = { SVGA3D_A8R8G8B8, { w, h, 1 }, w * 4, w * h * 4, px.data() };
   SVGA3dCopyBox whole = { 0, 0, 0, w, h, 1, 0, 0, 0 };
   RenderOpsImageId id = { sid, 0, 0 };
   ops->WriteImage(&img, &id, 0, &whole);
   return sid;
}

bool
Start()
{
   if (tried) {
      return ready;
   }
   tried = true;
   QELConfigBlock *c = benchvk::StartLavapipeBase();
   if (c == nullptr) {
      return false;
   }
   XConnection_Init();
   setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
   xvfb = new nvltest::Xvfb();
   xvfb->extraArgs.push_back("-noreset");
   if (!xvfb->Start()) {
      return false;
   }
   Preference_SetFromString(("qel.x.displayStringOverride=" + xvfb->name).c_str(), true);
   Preference_SetFromString("qel.gl.allowUnsupportedDrivers=TRUE", true);
   Preference_SetFromString("qel.vk.forceDevice=llvmpipe", true);
   qelGlobals.configLoaded = false;
   QELConfig_Load();
   QELRenderOps_PowerOn();
   vk.ops = &vkrRenderOps;
   gl.ops = &glRenderOps;
   for (Side *s : { &gl, &vk }) {
      QELRenderOps_Set(s->ops);
      RenderOpsCaps caps = {};
      if (!s->ops->StartRenderer(&caps)) {
         return false;
      }
      s->small = Surface(s->ops, kW / 2, kH / 2, 3);
      s->a = Surface(s->ops, kW, kH, 5);
      s->b = Surface(s->ops, kW, kH, 9);
   }
   ready = true;
   return true;
}

using StretchFn = void (*)(const RenderOpsImageId *, const RenderOpsImageId *, uint32_t,
                           const SVGA3dBox *, const SVGA3dBox *, const SVGA3dBox *);
using BitBltFn = void (*)(const RenderOpsImageId *, const RenderOpsImageId *, uint32_t, uint32_t,
                          const SVGA3dCopyBox *);
using AlphaFn = void (*)(const RenderOpsImageId *, const RenderOpsImageId *, uint32_t, bool,
                         const SVGA3dBox *, const SVGA3dBox *, const SVGA3dBox *);

enum Op { kStretch, kBitBlt, kAlphaBlend };

void
RunOp(const Side &s, Op op)
{
   RenderOpsImageId small = { s.small, 0, 0 }, a = { s.a, 0, 0 }, b = { s.b, 0, 0 };
   SVGA3dBox half = { 0, 0, 0, kW / 2, kH / 2, 1 }, whole = { 0, 0, 0, kW, kH, 1 };
   SVGA3dCopyBox copy = { 0, 0, 0, kW, kH, 1, 0, 0, 0 };
   Rect clip = { 0, 0, (int32_t)kW, (int32_t)kH };
   bool isVk = s.ops == &vkrRenderOps;
   switch (op) {
   case kStretch:
      /* Linear filtering: the window scale of a larger destination. */
      s.ops->WindowScaleBlt(&small, &b, &half, &whole, &clip);
      break;
   case kBitBlt:
      if (isVk) {
         VKRBlit_BitBlt(&a, &b, 7, 0xCC, &copy);
      } else {
         GLBlit_BitBlt(&a, &b, 7, 0xCC, &copy);
      }
      break;
   case kAlphaBlend:
      if (isVk) {
         VKRBlit_AlphaBlend(&a, &b, 255, true, &whole, &whole, nullptr);
      } else {
         GLBlit_AlphaBlend(&a, &b, 255, true, &whole, &whole, nullptr);
      }
      break;
   }
   s.ops->WaitFence(s.ops->CreateFence());
}

/* Installs the side's table, then times one operation. */
double
TimedOp(const Side &s, Op op)
{
   QELRenderOps_Set(s.ops);
   auto t0 = std::chrono::steady_clock::now();
   RunOp(s, op);
   return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void
BM_BlitVulkanVsGL(benchmark::State &state, Op op)
{
   if (!Start()) {
      state.SkipWithError("no Vulkan device or no GL renderer");
      return;
   }
   /* Programs, pipelines and views made before the timing. */
   TimedOp(gl, op);
   TimedOp(vk, op);
   nvlbench::RunInterleavedTimed(
      state, [op] { return TimedOp(vk, op); }, [op] { return TimedOp(gl, op); });
   state.SetItemsProcessed(state.iterations() * (int64_t)kW * kH);
}

}  // namespace

BENCHMARK_CAPTURE(BM_BlitVulkanVsGL, StretchBlt960x540To1920x1080, kStretch)
   ->Unit(benchmark::kMillisecond)
   ->UseManualTime();
BENCHMARK_CAPTURE(BM_BlitVulkanVsGL, BitBlt1920x1080, kBitBlt)
   ->Unit(benchmark::kMillisecond)
   ->UseManualTime();
BENCHMARK_CAPTURE(BM_BlitVulkanVsGL, AlphaBlend1920x1080, kAlphaBlend)
   ->Unit(benchmark::kMillisecond)
   ->UseManualTime();

BENCHMARK_MAIN();
