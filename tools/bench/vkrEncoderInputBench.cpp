/*
 * The encoder's vertex input on lavapipe: re-applying an unchanged
 * element layout and vertex buffers against a bare memcmp of the same
 * records (what a caller-side cache of the state would cost); and a
 * 1 KiB internal vertex upload through the ring against a memcpy into a
 * mapped buffer of the ring's size at the same offsets. Each pair runs
 * both in every iteration ("ratio": the encoder's time over its bare
 * twin's); an upload turn is 16 uploads, and the command buffer is
 * submitted after each turn outside the timing.
 */
#include <benchmark/benchmark.h>

#include <string.h>

#include <chrono>
#include <vector>

#include "benchVulkan.h"
#include "interleaved.h"
#include "svga3dSurface.h"
#include "vkrCommandEncoder.h"
#include "vkrDevice.h"
#include "vkrRenderOps.h"
#include "vkrStage.h"
#include "vkrSurface.h"

namespace {

VKRDevice *dev;
Shim3DElementLayout layout;
Shim3DVertexBuffer bindings[2];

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
   for (uint32_t sid = 1; sid <= 2; sid++) {
      vkrGlobals.surfaces[sid] = VKRSurface_Create(dev, (int32_t)sid, SVGA3D_BUFFER, 0,
                                                   VKR_HINT_DEFAULT, VKR_BIND_VB, 0, 1, 1, 0,
                                                   65536, 1, 1, 1, 0, 0);
      if (vkrGlobals.surfaces[sid] == nullptr) {
         return false;
      }
   }
   const Shim3DInputElement elements[4] = {
      { 0, 0, SVGA3D_R32G32B32A32_FLOAT, 0, 0, 0 },
      { 0, 16, SVGA3D_R32G32_FLOAT, 0, 0, 1 },
      { 0, 24, SVGA3D_R8G8B8A8_UNORM, 0, 0, 2 },
      { 1, 0, SVGA3D_R32G32B32A32_FLOAT, 1, 1, 3 },
   };
   memcpy(layout.elements, elements, sizeof elements);
   layout.count = 4;
   layout.definedByGuest = 1;
   bindings[0] = { 1, 28, 0, 0 };
   bindings[1] = { 2, 16, 64, 0 };
   return true;
}

/* Re-applications per timed batch: one is too short to time alone. */
const int kBatch = 1000;

/* Uploads per turn, the command buffer submitted after each. */
const int kUploads = 16;

void
BM_UnchangedVertexStateVsBareCompare(benchmark::State &state)
{
   if (!Start()) {
      state.SkipWithError("no Vulkan device");
      return;
   }
   VKRCommandEncoder *enc = dev->encoder;
   VKRCommandEncoder_SetVertexBuffers(enc, bindings, VKRCommandEncoder_SetVertexLayout(enc, &layout));
   Shim3DElementLayout cachedLayout = layout;
   Shim3DVertexBuffer cachedBindings[2];
   memcpy(cachedBindings, bindings, sizeof bindings);
   nvlbench::RunInterleaved(
      state,
      [enc] {
         for (int i = 0; i < kBatch; i++) {
            benchmark::DoNotOptimize(&layout);
            uint32_t n = VKRCommandEncoder_SetVertexLayout(enc, &layout);
            VKRCommandEncoder_SetVertexBuffers(enc, bindings, n);
            benchmark::DoNotOptimize(enc->pipelineDirty);
         }
      },
      [&] {
         for (int i = 0; i < kBatch; i++) {
            benchmark::DoNotOptimize(&layout);
            benchmark::DoNotOptimize(bindings);
            bool same = memcmp(&cachedLayout, &layout, sizeof layout) == 0 &&
                        memcmp(cachedBindings, bindings, sizeof bindings) == 0;
            benchmark::DoNotOptimize(same);
         }
      });
   state.SetItemsProcessed(state.iterations() * kBatch);
   if (enc->pipelineDirty) {
      enc->pipelineDirty = 0;
   }
}

std::vector<uint8_t> vertices(1024, 0x5A);

void
BM_InternalVertexUploadVsBareMappedCopy(benchmark::State &state)
{
   if (!Start()) {
      state.SkipWithError("no Vulkan device");
      return;
   }
   VKRCommandEncoder *enc = dev->encoder;
   VKRSurface *host = VKRCommandEncoder_CreateInternalBuffer(dev, VKR_INTERNAL_VB_SIZE,
                                                             VKR_BIND_VB);
   void *mapped = nullptr;
   if (host == nullptr ||
       VK.MapMemory(dev->device, host->memory, 0, VK_WHOLE_SIZE, 0, &mapped) != VK_SUCCESS) {
      state.SkipWithError("no mapped buffer");
      return;
   }
   uint32_t offset = 0;
   nvlbench::RunInterleavedTimed(
      state,
      [enc] {
         auto t0 = std::chrono::steady_clock::now();
         for (int i = 0; i < kUploads; i++) {
            VKRCommandEncoder_UploadInternalVertices(enc, vertices.data(),
                                                     (uint32_t)vertices.size(), 16);
         }
         double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
         VKRCommandEncoder_Flush(enc);
         return seconds;
      },
      [&] {
         auto t0 = std::chrono::steady_clock::now();
         for (int i = 0; i < kUploads; i++) {
            memcpy(static_cast<uint8_t *>(mapped) + offset, vertices.data(), vertices.size());
            benchmark::ClobberMemory();
            offset = (offset + 1024) % VKR_INTERNAL_VB_SIZE;
         }
         double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
         VKRCommandEncoder_GetCommandBuffer(enc);
         VKRCommandEncoder_Flush(enc);
         return seconds;
      });
   state.SetItemsProcessed(state.iterations() * kUploads);
   VK.UnmapMemory(dev->device, host->memory);
   VKRCommandEncoder_Finish(enc, 0);
   VKRSurface_Destroy(dev, host);
}

BENCHMARK(BM_UnchangedVertexStateVsBareCompare)->UseManualTime();
BENCHMARK(BM_InternalVertexUploadVsBareMappedCopy)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
