/*
 * The encoder's vertex input on lavapipe: re-applying an unchanged
 * element layout and vertex buffers against a bare memcmp of the same
 * records (what a caller-side cache of the state would cost); and a
 * 1 KiB internal vertex upload through the ring against a memcpy into a
 * mapped buffer of the ring's size at the same offsets. Both loops
 * submit the command buffer every 16 uploads outside the timing. Report
 * each as a ratio to its bare twin.
 */
#include <benchmark/benchmark.h>

#include <string.h>

#include <vector>

#include "benchVulkan.h"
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

void
BM_BareStateCompare(benchmark::State &state)
{
   if (!Start()) {
      state.SkipWithError("no Vulkan device");
      return;
   }
   Shim3DElementLayout cachedLayout = layout;
   Shim3DVertexBuffer cachedBindings[2];
   memcpy(cachedBindings, bindings, sizeof bindings);
   for (auto _ : state) {
      benchmark::DoNotOptimize(&layout);
      benchmark::DoNotOptimize(bindings);
      bool same = memcmp(&cachedLayout, &layout, sizeof layout) == 0 &&
                  memcmp(cachedBindings, bindings, sizeof bindings) == 0;
      benchmark::DoNotOptimize(same);
   }
}

void
BM_UnchangedVertexState(benchmark::State &state)
{
   if (!Start()) {
      state.SkipWithError("no Vulkan device");
      return;
   }
   VKRCommandEncoder *enc = dev->encoder;
   VKRCommandEncoder_SetVertexBuffers(enc, bindings, VKRCommandEncoder_SetVertexLayout(enc, &layout));
   for (auto _ : state) {
      benchmark::DoNotOptimize(&layout);
      uint32_t n = VKRCommandEncoder_SetVertexLayout(enc, &layout);
      VKRCommandEncoder_SetVertexBuffers(enc, bindings, n);
      benchmark::DoNotOptimize(enc->pipelineDirty);
   }
   if (enc->pipelineDirty) {
      enc->pipelineDirty = 0;
   }
}

std::vector<uint8_t> vertices(1024, 0x5A);

void
BM_BareMappedVertexCopy(benchmark::State &state)
{
   if (!Start()) {
      state.SkipWithError("no Vulkan device");
      return;
   }
   VKRSurface *host = VKRCommandEncoder_CreateInternalBuffer(dev, VKR_INTERNAL_VB_SIZE,
                                                             VKR_BIND_VB);
   void *mapped = nullptr;
   if (host == nullptr ||
       VK.MapMemory(dev->device, host->memory, 0, VK_WHOLE_SIZE, 0, &mapped) != VK_SUCCESS) {
      state.SkipWithError("no mapped buffer");
      return;
   }
   uint32_t offset = 0, count = 0;
   for (auto _ : state) {
      memcpy(static_cast<uint8_t *>(mapped) + offset, vertices.data(), vertices.size());
      benchmark::ClobberMemory();
      offset = (offset + 1024) % VKR_INTERNAL_VB_SIZE;
      if (++count % 16 == 0) {
         state.PauseTiming();
         VKRCommandEncoder_GetCommandBuffer(dev->encoder);
         VKRCommandEncoder_Flush(dev->encoder);
         state.ResumeTiming();
      }
   }
   VK.UnmapMemory(dev->device, host->memory);
   VKRCommandEncoder_Finish(dev->encoder, 0);
   VKRSurface_Destroy(dev, host);
}

void
BM_InternalVertexUpload(benchmark::State &state)
{
   if (!Start()) {
      state.SkipWithError("no Vulkan device");
      return;
   }
   VKRCommandEncoder *enc = dev->encoder;
   uint32_t count = 0;
   for (auto _ : state) {
      VKRCommandEncoder_UploadInternalVertices(enc, vertices.data(), (uint32_t)vertices.size(),
                                               16);
      if (++count % 16 == 0) {
         state.PauseTiming();
         VKRCommandEncoder_Flush(enc);
         state.ResumeTiming();
      }
   }
   VKRCommandEncoder_Finish(enc, 0);
}

BENCHMARK(BM_BareStateCompare);
BENCHMARK(BM_UnchangedVertexState);
BENCHMARK(BM_BareMappedVertexCopy);
BENCHMARK(BM_InternalVertexUpload);

}  // namespace

BENCHMARK_MAIN();
