/*
 * The pipeline cache's lookup of a key it holds, in a cache filled to its
 * 1000 entries, against the bare work any lookup must do: CityHash64 over
 * the 1,344 key bytes and one comparison with the stored copy. Report the
 * first's time as a ratio to the second's. No device: a hit never reaches
 * Vulkan, and the entries hold null handles.
 */
#include <benchmark/benchmark.h>

#include <string.h>

#include "cityhash.h"
#include "lrucache.h"
#include "qelMemMgr.h"
#include "vkrPipeline.h"

namespace {

VKRPipelineCache cache;
VKRPipelineKey probe;
VKRPipelineKey stored;
bool started;

VKRPipelineKey
KeyOf(uint32_t n)
{
   VKRPipelineKey k;
   VKRPipelineKey_Reset(&k);
   k.topology = 3;
   k.viewportCount = 1;
   k.colorAttachmentCount = 1;
   memcpy(k.colorFormats + 4, &n, 4);
   return k;
}

void
Start()
{
   if (started) {
      return;
   }
   QELMemMgr_Init();
   VKRPipelineCache_Create(&cache);
   for (uint32_t n = 0; n < VKR_PIPELINE_CACHE_SIZE; n++) {
      VKRPipelineKey *copy =
         static_cast<VKRPipelineKey *>(QELMemMgr_Alloc(VKR_MEM_RENDERER, sizeof *copy));
      *copy = KeyOf(n);
      VKRPipelineEntry *entry = static_cast<VKRPipelineEntry *>(
         QELMemMgr_Calloc(VKR_MEM_RENDERER, 1, sizeof *entry));
      LRUCache_Insert(cache.lru, copy, entry);
   }
   probe = KeyOf(500);
   stored = probe;
   started = true;
}

void
BM_PipelineLookupHit(benchmark::State &state)
{
   Start();
   for (auto _ : state) {
      VkPipeline pipeline;
      VkPipelineLayout layout;
      bool hit = false;
      VKRPipeline_Create(nullptr, &cache, &probe, VK_NULL_HANDLE, &pipeline, &layout, &hit);
      benchmark::DoNotOptimize(hit);
      if (!hit) {
         state.SkipWithError("the key was not found");
         break;
      }
   }
}
BENCHMARK(BM_PipelineLookupHit)->Repetitions(9)->ReportAggregatesOnly(false);

void
BM_BareHashAndCompare(benchmark::State &state)
{
   Start();
   for (auto _ : state) {
      benchmark::DoNotOptimize(&probe);
      uint64_t h = CityHash64(&probe, sizeof probe);
      benchmark::DoNotOptimize(h);
      bool same = memcmp(&probe, &stored, sizeof probe) == 0;
      benchmark::DoNotOptimize(same);
   }
}
BENCHMARK(BM_BareHashAndCompare)->Repetitions(9)->ReportAggregatesOnly(false);

}  // namespace

BENCHMARK_MAIN();
