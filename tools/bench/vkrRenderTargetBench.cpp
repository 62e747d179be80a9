/*
 * Render targets and caches of the Vulkan renderer on lavapipe.
 *
 * A full clear of a 1920 x 1080 target through the encoder (targets
 * bound, clear recorded, submitted and waited for) against a bare
 * vkCmdClearAttachments in a pass prepared once, submitted and waited for
 * the same way. And hits of the render-pass and view caches against
 * CityHash64 plus a 16-byte compare of the same key; the "allocs"
 * counter is the memory manager's allocation count over the hit loop.
 * Each runs with its reference in every iteration ("ratio": ours over the
 * reference); the cache hits run in batches.
 */
#include <benchmark/benchmark.h>

#include <string.h>

#include "benchVulkan.h"
#include "benchVulkanSubmit.h"
#include "cityhash.h"
#include "interleaved.h"
#include "qelMemMgr.h"
#include "svga3dSurface.h"
#include "vkrCommandEncoder.h"
#include "vkrDevice.h"
#include "vkrRenderOps.h"
#include "vkrRenderPass.h"
#include "vkrSurface.h"
#include "vkrView.h"

namespace {

enum { kWidth = 1920, kHeight = 1080 };

VKRDevice *dev;
VKRSurface *target;
VKRView *targetView;

bool
Start()
{
   if (dev != nullptr) {
      return true;
   }
   dev = benchvk::StartLavapipeDevice();
   if (dev == nullptr) {
      return false;
   }
   vkrGlobals.device = dev;
   target = VKRSurface_Create(dev, -1, SVGA3D_R8G8B8A8_UNORM, 2, VKR_HINT_DEFAULT,
                              VKR_BIND_RT | VKR_BIND_SR, 0, 1, 1, 0, kWidth, kHeight, 1, 1, 0, 0);
   if (target == nullptr) {
      return false;
   }
   targetView = benchvk::DefineTargetView(dev, target);
   return targetView != nullptr;
}

uint32_t
Word(float f)
{
   uint32_t w;
   memcpy(&w, &f, sizeof w);
   return w;
}

void
BM_EncoderFullClearVsBareClearInPreparedPass(benchmark::State &state)
{
   if (!Start()) {
      state.SkipWithError("no Vulkan device");
      return;
   }
   VKRCommandEncoder *enc = dev->encoder;
   /* The encoder prepares the pass and layout once; the reference is bare Vulkan. */
   VKRView *slots[1] = {targetView};
   VKRCommandEncoder_SetRenderTargets(enc, 1, slots, nullptr);
   VKRCommandEncoder_PrepareAttachments(enc);
   VKRCommandEncoder_BeginRenderPass(enc);
   VKRCommandEncoder_Finish(enc, 0);
   VkRenderPass pass = enc->targets.renderPass;
   VkFramebuffer fb = enc->framebuffer;
   VkRenderPassBeginInfo rp = {};
   rp.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
   rp.renderPass = pass;
   rp.framebuffer = fb;
   rp.renderArea = {{0, 0}, {kWidth, kHeight}};
   VkClearAttachment att = {};
   att.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
   att.clearValue.color.float32[0] = 0.25f;
   att.clearValue.color.float32[3] = 1.0f;
   VkClearRect rect = {{{0, 0}, {kWidth, kHeight}}, 0, 1};
   auto clear = [&](VkCommandBuffer cmd) {
      VK.CmdBeginRenderPass(cmd, &rp, VK_SUBPASS_CONTENTS_INLINE);
      VK.CmdClearAttachments(cmd, 1, &att, 1, &rect);
      VK.CmdEndRenderPass(cmd);
   };
   benchvk::BareSubmit bare(dev);
   const uint32_t color[4] = {Word(0.25f), 0, 0, Word(1.0f)};
   nvlbench::RunInterleaved(
      state,
      [&] {
         VKRCommandEncoder_SetRenderTargets(enc, 1, slots, nullptr);
         VKRCommandEncoder_Clear(enc, VKR_CLEAR_COLOR, color, 0, 0, nullptr, 0.0f);
         VKRCommandEncoder_Finish(enc, 0);
      },
      [&] { bare.Run(clear); });
}

/* Hits per timed batch: one hit is too short to time alone. */
const int kBatch = 1000;

/* The reference of both caches: CityHash64 plus a 16-byte compare. */
struct CityHashAndCompare16 {
   uint8_t key[16] = {37, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
   uint8_t stored[16];

   CityHashAndCompare16() { memcpy(stored, key, sizeof key); }
   void operator()()
   {
      for (int i = 0; i < kBatch; i++) {
         benchmark::DoNotOptimize(key);
         uint64_t h = CityHash64(key, sizeof key);
         bool same = memcmp(key, stored, sizeof key) == 0;
         benchmark::DoNotOptimize(h);
         benchmark::DoNotOptimize(same);
      }
   }
};

void
BM_RenderPassCacheHitVsCityHash(benchmark::State &state)
{
   if (!Start()) {
      state.SkipWithError("no Vulkan device");
      return;
   }
   VKRRenderPassKey key = {};
   key.colorFormats[0] = (uint8_t)VK_FORMAT_R8G8B8A8_UNORM;
   key.samples = 1;
   bool hit;
   VKRRenderPassCache_Get(dev, dev->encoder->renderPassCache, &key, 1, &hit);
   CityHashAndCompare16 ref;
   uint64_t before = QELMemMgr_GetCount(static_cast<QELMemKind>(VKR_MEM_RENDERER));
   nvlbench::RunInterleaved(
      state,
      [&] {
         for (int i = 0; i < kBatch; i++) {
            benchmark::DoNotOptimize(key);
            VkRenderPass p =
               VKRRenderPassCache_Get(dev, dev->encoder->renderPassCache, &key, 1, &hit);
            benchmark::DoNotOptimize(p);
         }
      },
      [&ref] { ref(); });
   state.counters["allocs"] =
      (double)(QELMemMgr_GetCount(static_cast<QELMemKind>(VKR_MEM_RENDERER)) - before);
   state.counters["hit"] = hit ? 1 : 0;
   state.SetItemsProcessed(state.iterations() * kBatch);
}

void
BM_ViewCacheHitVsCityHash(benchmark::State &state)
{
   if (!Start()) {
      state.SkipWithError("no Vulkan device");
      return;
   }
   VKRView *first = VKRViewCache_Get(dev, dev->viewCache, SHIM3D_VIEW_SR, target,
                                     SVGA3D_R8G8B8A8_UNORM, 2, 0, 0, 0);
   CityHashAndCompare16 ref;
   uint64_t before = QELMemMgr_GetCount(static_cast<QELMemKind>(VKR_MEM_RENDERER));
   bool same = true;
   nvlbench::RunInterleaved(
      state,
      [&] {
         for (int i = 0; i < kBatch; i++) {
            VKRView *v = VKRViewCache_Get(dev, dev->viewCache, SHIM3D_VIEW_SR, target,
                                          SVGA3D_R8G8B8A8_UNORM, 2, 0, 0, 0);
            same = same && v == first;
            benchmark::DoNotOptimize(v);
         }
      },
      [&ref] { ref(); });
   state.counters["allocs"] =
      (double)(QELMemMgr_GetCount(static_cast<QELMemKind>(VKR_MEM_RENDERER)) - before);
   state.counters["hit"] = same ? 1 : 0;
   state.SetItemsProcessed(state.iterations() * kBatch);
}

}  // namespace

BENCHMARK(BM_EncoderFullClearVsBareClearInPreparedPass)->UseManualTime();
BENCHMARK(BM_RenderPassCacheHitVsCityHash)->UseManualTime();
BENCHMARK(BM_ViewCacheHitVsCityHash)->UseManualTime();

BENCHMARK_MAIN();
