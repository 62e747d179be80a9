/*
 * Shim3D_DrawPrimitives up to the backend call, over a backend whose draw
 * slots return at once: a draw with unchanged state against the same
 * draw after a render-state change that rebuilds the fixed-function key
 * (fog on and off in turn, both programs cached), both on one scene in
 * every iteration, a batch of draws each ("ratio": unchanged over
 * rebuilt). The goal: the unchanged draw takes at most a fifth of the
 * rebuilding one.
 */
#include <string.h>

#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "interleaved.h"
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

int32_t
DrawReturns(uint32_t, Shim3DState *, Shim3DDirtyState *dirty, uint32_t, uint32_t)
{
   /* What a backend does once it has sent the state. */
   Shim3D_ResetDirtyState(dirty);
   return 0;
}

struct Scene {
   RenderOps ops{};
   Shim3DBackendOps backend{};
   std::unique_ptr<FFPLegacyState> legacy{new FFPLegacyState()};
   std::vector<FFPVertexElement> elements;
   LegacyDrawRange range = {1, 100, 0xFFFFFFFFu, 0, 0, 0, 0};
   uint32_t cid = 0;

   Scene()
   {
      QELMemMgr_Init();
      qelGlobals.config.qel_stateFFPCacheSize = 64;
      qelGlobals.config.qel_shim_enableVideoBlitter = false;
      qelGlobals.config.qel_shim_wideLines = true;
      QELRenderOps_PowerOn();
      ops.DefineRenderSurface = NoDefine;
      Shim3D_FillRenderOps(&ops);
      QELRenderOps_Set(&ops);
      backend = *nvltest::ShimRecorder_Ops();
      backend.Draw = DrawReturns;
      Shim3D_Start(&backend);
      cid = (uint32_t)Shim3D_DefineContext(false);
      uint32_t vb = QELRenderOps_DefineSurface(&ops, 0x1, 0, 0, 0, QELTYPE_3D_INTERNAL,
                                               SVGA3D_BUFFER, 1, 1, 0, 0,
                                               (uint64_t)1 << 32 | 4096, 1, 1, 0);
      FFPLegacyState *l = legacy.get();
      l->vertexShader.id = l->pixelShader.id = 0xFFFFFFFFu;
      l->colorTarget0.sid = l->depthTarget.sid = 0xFFFFFFFFu;
      for (auto &ts : l->textureStages) {
         ts[SVGA3D_TS_BIND_TEXTURE] = 0xFFFFFFFFu;
         ts[SVGA3D_TS_COLOROP] = 1;
      }
      l->viewport[2] = l->viewport[3] = 64;
      l->zRange[1] = 1.0f;
      l->renderStates[SVGA3D_RS_FILLMODE] = 3;
      l->renderStates[SVGA3D_RS_LIGHTINGENABLE] = 1;
      FFPLight &sun = l->lights[0];
      sun.enabled = 1;
      sun.type = SVGA3D_LIGHTTYPE_DIRECTIONAL;
      sun.diffuse[0] = sun.diffuse[1] = sun.diffuse[2] = sun.diffuse[3] = 1.0f;
      sun.direction[2] = 1.0f;
      for (float *m : l->transforms) {
         m[0] = m[5] = m[10] = m[15] = 1.0f;
      }
      elements = {{2, 0, 0, 0, vb, 0, 24}, {2, 0, 3, 0, vb, 12, 24}};
      FFPLegacyDirty all = {};
      all.flags = 0x17FF;
      all.stageMask = ~0u;
      all.renderStates[0] = all.renderStates[1] = ~0ull;
      Draw(&all);
   }

   ~Scene()
   {
      Shim3D_Stop();
      QELRenderOps_Clear();
      QELRenderOps_PowerOff();
   }

   int32_t Draw(const FFPLegacyDirty *dirty)
   {
      return Shim3D_DrawPrimitives(cid, legacy.get(), dirty, (uint32_t)elements.size(),
                                   elements.data(), false, nullptr, 1, &range);
   }
};

/* Draws per timed batch (even, so that fog ends as it began). */
const int kBatch = 1000;

void
BM_LegacyDrawUnchangedVsKeyRebuilt(benchmark::State &state)
{
   Scene scene;
   const FFPLegacyDirty none = {};
   FFPLegacyDirty fog = {};
   fog.flags = FFP_DIRTY_RENDER_STATES;
   fog.renderStates[0] = 1ull << SVGA3D_RS_FOGENABLE;
   uint32_t &enable = scene.legacy->renderStates[SVGA3D_RS_FOGENABLE];
   nvlbench::RunInterleaved(
      state,
      [&] {
         for (int i = 0; i < kBatch; i++) {
            benchmark::DoNotOptimize(scene.Draw(&none));
         }
      },
      [&] {
         for (int i = 0; i < kBatch; i++) {
            enable ^= 1;
            benchmark::DoNotOptimize(scene.Draw(&fog));
         }
      });
   state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_LegacyDrawUnchangedVsKeyRebuilt)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
