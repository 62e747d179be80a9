/*
 * Shim3D_FillRect on a render target whose view is already cached, over
 * a backend whose ColorFill returns at once, against what the fill cannot
 * avoid: CityHash64 of the 32-byte view key and one hashed LRU lookup.
 * The goal: at most 1.5 times the reference.
 */
#include <string.h>

#include <benchmark/benchmark.h>

#include "cityhash.h"
#include "lrucache.h"
#include "qel.h"
#include "qelMemMgr.h"
#include "renderOps.h"
#include "shimInt.h"
#include "shimRecorder.h"
#include "svga3dSurface.h"

namespace {

void
NoDefine(uint32_t, uint16_t, uint32_t, uint32_t, uint16_t, uint32_t, uint32_t, uint32_t, uint32_t,
         uint32_t, uint32_t, uint64_t, uint32_t, uint32_t, uint32_t)
{
}

void
FillReturns(void *, uint32_t, uint16_t, uint16_t, const void *)
{
}

void
BM_FillRectWarmView(benchmark::State &state)
{
   QELMemMgr_Init();
   qelGlobals.config.qel_stateFFPCacheSize = 64;
   qelGlobals.config.qel_shim_enableVideoBlitter = false;
   QELRenderOps_PowerOn();
   RenderOps ops{};
   ops.DefineRenderSurface = NoDefine;
   Shim3D_FillRenderOps(&ops);
   QELRenderOps_Set(&ops);
   Shim3DBackendOps backend = *nvltest::ShimRecorder_Ops();
   backend.ColorFill = FillReturns;
   Shim3D_Start(&backend);
   uint32_t sid = QELRenderOps_DefineSurface(&ops, 0x28, 0, 2, 0, QELTYPE_3D_INTERNAL,
                                             SVGA3D_A8R8G8B8, 1, 1, 0, 0,
                                             (uint64_t)64 << 32 | 64, 1, 1, 0);
   const RenderOpsImageId image = {sid, 0, 0};
   const RenderOpsArea area = {0, 0, 8, 8};
   Shim3D_FillRect(&image, 0xFF00FF00u, &area);
   for (auto _ : state) {
      Shim3D_FillRect(&image, 0xFF00FF00u, &area);
      benchmark::ClobberMemory();
   }
   Shim3D_Stop();
   QELRenderOps_Clear();
   QELRenderOps_PowerOff();
}
BENCHMARK(BM_FillRectWarmView);

uint64_t
KeyHash(const void *key)
{
   return CityHash64(key, 32);
}

bool
KeyEqual(const void *a, const void *b)
{
   return memcmp(a, b, 32) == 0;
}

void
KeepEntry(void *, void *)
{
}

void
BM_HashAndLookupViewKey(benchmark::State &state)
{
   LRUCache *cache = LRUCache_Create(2048, KeyHash, KeyEqual, KeepEntry);
   static uint32_t stored[8] = {1, 7, SVGA3D_A8R8G8B8, 0, 0, 1, 0, 1};
   LRUCache_Insert(cache, stored, stored);
   uint32_t probe[8];
   memcpy(probe, stored, sizeof probe);
   for (auto _ : state) {
      benchmark::DoNotOptimize(probe);
      uint64_t h = CityHash64(probe, sizeof probe);
      benchmark::DoNotOptimize(LRUCache_LookupHashed(cache, probe, h));
   }
   LRUCache_Destroy(cache);
}
BENCHMARK(BM_HashAndLookupViewKey);

}  // namespace

BENCHMARK_MAIN();
