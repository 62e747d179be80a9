/*
 * Shim3D_FillRect on a render target whose view is already cached, over
 * a backend whose ColorFill returns at once, against what the fill cannot
 * avoid: CityHash64 of the 32-byte view key and one hashed LRU lookup.
 * The goal: at most 1.5 times the reference. BM_FillShareOfLookup runs
 * both in turn, a batch of each per iteration in alternating order, and
 * gives their ratio.
 */
#include <string.h>

#include <chrono>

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

/* A started Shim3D with one cached 64x64 render target; stopped when it goes. */
struct WarmFill {
   RenderOps ops{};
   RenderOpsImageId image{};
   RenderOpsArea area = {0, 0, 8, 8};

   WarmFill()
   {
      QELMemMgr_Init();
      qelGlobals.config.qel_stateFFPCacheSize = 64;
      qelGlobals.config.qel_shim_enableVideoBlitter = false;
      QELRenderOps_PowerOn();
      ops.DefineRenderSurface = NoDefine;
      Shim3D_FillRenderOps(&ops);
      QELRenderOps_Set(&ops);
      static Shim3DBackendOps backend;
      backend = *nvltest::ShimRecorder_Ops();
      backend.ColorFill = FillReturns;
      Shim3D_Start(&backend);
      uint32_t sid = QELRenderOps_DefineSurface(&ops, 0x28, 0, 2, 0, QELTYPE_3D_INTERNAL,
                                                SVGA3D_A8R8G8B8, 1, 1, 0, 0,
                                                (uint64_t)64 << 32 | 64, 1, 1, 0);
      image = {sid, 0, 0};
      Shim3D_FillRect(&image, 0xFF00FF00u, &area);
   }
   ~WarmFill()
   {
      Shim3D_Stop();
      QELRenderOps_Clear();
      QELRenderOps_PowerOff();
   }
   void Fill() { Shim3D_FillRect(&image, 0xFF00FF00u, &area); }
};

void
BM_FillRectWarmView(benchmark::State &state)
{
   WarmFill w;
   for (auto _ : state) {
      w.Fill();
      benchmark::ClobberMemory();
   }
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

/* The reference: the view key's hash and one lookup in a cache that holds it. */
struct KeyLookup {
   LRUCache *cache = LRUCache_Create(2048, KeyHash, KeyEqual, KeepEntry);
   uint32_t probe[8];

   KeyLookup()
   {
      static uint32_t stored[8] = {1, 7, SVGA3D_A8R8G8B8, 0, 0, 1, 0, 1};
      LRUCache_Insert(cache, stored, stored);
      memcpy(probe, stored, sizeof probe);
   }
   ~KeyLookup() { LRUCache_Destroy(cache); }
   void Lookup()
   {
      benchmark::DoNotOptimize(probe);
      uint64_t h = CityHash64(probe, sizeof probe);
      benchmark::DoNotOptimize(LRUCache_LookupHashed(cache, probe, h));
   }
};

void
BM_HashAndLookupViewKey(benchmark::State &state)
{
   KeyLookup k;
   for (auto _ : state) {
      k.Lookup();
   }
}
BENCHMARK(BM_HashAndLookupViewKey);

/*
 * The fill and its reference in one run: 256 of each per iteration, the
 * order swapped every iteration, each batch timed as a whole so that the
 * clock reads stay out of a 10-40 ns operation. "ratio" is fill over
 * reference.
 */
void
BM_FillShareOfLookup(benchmark::State &state)
{
   constexpr int kBatch = 256;
   WarmFill w;
   KeyLookup k;
   double tFill = 0, tRef = 0;
   bool fillFirst = true;
   for (auto _ : state) {
      for (int pass = 0; pass < 2; pass++) {
         const bool fill = (pass == 0) == fillFirst;
         const auto t0 = std::chrono::steady_clock::now();
         for (int i = 0; i < kBatch; i++) {
            if (fill) {
               w.Fill();
               benchmark::ClobberMemory();
            } else {
               k.Lookup();
            }
         }
         const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
         (fill ? tFill : tRef) += t;
      }
      fillFirst = !fillFirst;
   }
   if (state.iterations() > 0) {
      state.counters["fill_ns"] = tFill * 1e9 / ((double)state.iterations() * kBatch);
      state.counters["ref_ns"] = tRef * 1e9 / ((double)state.iterations() * kBatch);
      state.counters["ratio"] = tRef > 0 ? tFill / tRef : 0;
   }
}
BENCHMARK(BM_FillShareOfLookup);

}  // namespace

BENCHMARK_MAIN();
