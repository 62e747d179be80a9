/*
 * The fixed-function key's rebuild test on a draw whose state did not
 * change, against CityHash64 of the whole 440-byte key (the cost the
 * test exists to avoid). The goal: the test costs at most a tenth.
 */
#include <string.h>

#include <memory>

#include <benchmark/benchmark.h>

#include "cityhash.h"
#include "shim3D.h"
#include "stateFFPKey.h"

namespace {

struct KeySetup {
   std::unique_ptr<FFPLegacyState> legacy{new FFPLegacyState()};
   FFPLegacyDirty dirty{};
   FFPVertexElement elements[4] = {{2, 0, 0, 0, 0, 0, 36},
                                   {2, 0, 3, 0, 0, 12, 36},
                                   {4, 0, 10, 0, 0, 24, 36},
                                   {1, 0, 5, 0, 0, 28, 36}};
   Shim3DCaps caps{};
   FFPKey key{};

   KeySetup()
   {
      legacy->vertexShader.id = legacy->pixelShader.id = 0xFFFFFFFF;
      legacy->colorTarget0.sid = legacy->depthTarget.sid = 0xFFFFFFFF;
      for (auto &stage : legacy->textureStages) {
         stage[SVGA3D_TS_BIND_TEXTURE] = 0xFFFFFFFF;
         stage[SVGA3D_TS_COLOROP] = 1;
      }
      legacy->renderStates[SVGA3D_RS_LIGHTINGENABLE] = 1;
      legacy->renderStates[SVGA3D_RS_FOGENABLE] = 1;
      dirty.flags = FFP_DIRTY_RENDER_TARGETS | FFP_DIRTY_TEXTURE_STAGES;
      dirty.stageMask = 0xFFFF;
      StateFFPKey_Build(legacy.get(), 4, elements, false, &dirty, nullptr, nullptr, 1, &caps,
                        &key);
      /* The next draw changes only a state the key does not read. */
      dirty = FFPLegacyDirty{};
      dirty.flags = FFP_DIRTY_RENDER_STATES;
      dirty.renderStates[0] = 1ull << SVGA3D_RS_ZENABLE;
   }
};

void
BM_KeyUpdateUnchanged(benchmark::State &state)
{
   KeySetup s;
   for (auto _ : state) {
      bool rebuilt = StateFFPKey_Update(s.legacy.get(), 4, s.elements, false, &s.dirty, nullptr,
                                        nullptr, 1, &s.caps, &s.key);
      benchmark::DoNotOptimize(rebuilt);
      if (rebuilt) {
         state.SkipWithError("an unchanged draw rebuilt the key");
         break;
      }
   }
}
BENCHMARK(BM_KeyUpdateUnchanged);

void
BM_CityHash64WholeKey(benchmark::State &state)
{
   KeySetup s;
   for (auto _ : state) {
      benchmark::DoNotOptimize(CityHash64(&s.key, sizeof s.key));
      benchmark::ClobberMemory();
   }
}
BENCHMARK(BM_CityHash64WholeKey);

}  // namespace

BENCHMARK_MAIN();
