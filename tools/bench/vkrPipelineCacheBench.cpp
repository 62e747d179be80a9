/*
 * The pipeline cache's lookup of a key it holds, in a cache filled to its
 * 1000 entries, against the bare work any lookup must do: CityHash64 over
 * the 1,344 key bytes and one comparison with the stored copy, both in
 * every iteration, a batch of lookups each ("ratio": the first's time
 * over the second's). No device: a hit never reaches
 * Vulkan, and the entries hold null handles.
 */
#include <benchmark/benchmark.h>

#include <string.h>

#include "cityhash.h"
#include "interleaved.h"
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

/* Lookups per timed batch: one lookup is too short to time alone. */
const int kBatch = 1000;

void
BM_PipelineLookupHitVsBareHashAndCompare(benchmark::State &state)
{
   Start();
   bool allHit = true;
   nvlbench::RunInterleaved(
      state,
      [&allHit] {
         for (int i = 0; i < kBatch; i++) {
            VkPipeline pipeline;
            VkPipelineLayout layout;
            bool hit = false;
            VKRPipeline_Create(nullptr, &cache, &probe, VK_NULL_HANDLE, &pipeline, &layout, &hit);
            benchmark::DoNotOptimize(hit);
            allHit = allHit && hit;
         }
      },
      [] {
         for (int i = 0; i < kBatch; i++) {
            benchmark::DoNotOptimize(&probe);
            uint64_t h = CityHash64(&probe, sizeof probe);
            benchmark::DoNotOptimize(h);
            bool same = memcmp(&probe, &stored, sizeof probe) == 0;
            benchmark::DoNotOptimize(same);
         }
      });
   if (!allHit) {
      state.SkipWithError("the key was not found");
   }
   state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_PipelineLookupHitVsBareHashAndCompare)
   ->UseManualTime()
   ->Repetitions(9)
   ->ReportAggregatesOnly(false);

}  // namespace

BENCHMARK_MAIN();
