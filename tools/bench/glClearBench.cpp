/*
 * ClearRenderTargetView through backend slot 13 of the GL renderer's
 * Shim3D table, with clear-texture on ("qel.gl.hasBuggyClearTexture" = 0),
 * against a bare glClearTexImage of the same view's texture, on Mesa
 * (llvmpipe) under an Xvfb that the benchmark starts. Both run a batch of
 * clears ending in one glFinish in every iteration, so the per-call cost
 * of the slot shows against GL's own; "ratio" is the slot's time over the
 * bare one's, per size.
 */
#include <benchmark/benchmark.h>

#include <string.h>

#include <memory>

#include "benchGL.h"
#include "interleaved.h"
#include "GLContext.h"
#include "GLManager.h"
#include "GLRenderer.h"
#include "GLSurface.h"
#include "GLTextureView.h"
#include "keshGL.h"

namespace {

nvltest::Xvfb *xvfb;
bool started, ok;
std::unique_ptr<Shim3DState> shimState;
Shim3DDirtyState dirty;
uint32_t cid;

struct Target {
   GLSurface *surface = nullptr;
   GLTextureView *view = nullptr;
};
Target targets[2];   /* 64 x 64 and 1024 x 1024 */

bool
Start()
{
   if (started) {
      return ok;
   }
   started = true;
   if (!benchgl::StartXvfb(xvfb, true) ||
       !benchgl::StartHost(*xvfb, "qel.gl.hasBuggyClearTexture=0") ||
       !benchgl::StartManager() || !KESH_HAS(GL_ARB_clear_texture)) {
      return false;
   }
   const uint32_t sizes[2] = {64, 1024};
   for (int i = 0; i < 2; i++) {
      uint32_t sid = 10 + (uint32_t)i;
      GLSurface *s = GLSurface_CreateSurface(sid, SVGA3D_R8G8B8A8_UNORM, GLSURF_DIM_2D, 0,
                                             GLSURF_BIND_SR | GLSURF_BIND_RT, 0, 1, 0, 0,
                                             sizes[i], sizes[i], 1, 1, 0);
      if (s == nullptr) {
         return false;
      }
      glManager.surfaces[sid + 1] = s;
      targets[i].surface = s;
      targets[i].view = GLTextureView_CreateEx(GLVIEW_TYPE_RT, sid, SVGA3D_R8G8B8A8_UNORM,
                                               GLVIEW_DIM_2D, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0);
      if (targets[i].view == nullptr) {
         return false;
      }
   }
   shimState.reset(new Shim3DState);
   Shim3D_InitState(shimState.get(), &dirty);
   cid = (uint32_t)GLManager_CreateContext(0);
   ok = true;
   return ok;
}

const float kColour[4] = {0.25f, 0.5f, 0.75f, 1.0f};

/* Clears per timed batch, each batch ending in glFinish. */
const int kBatch = 64;

void
BM_ClearRenderTargetViewSlot13VsBare(benchmark::State &state)
{
   if (!Start()) {
      state.SkipWithError("no GL with clear-texture");
      return;
   }
   GLTextureView *v = targets[state.range(0)].view;
   uint32_t target = 0, name = 0, level = 0;
   bool setBase = false;
   GLTextureView_GetBindInfo(v, false, &target, &name, &setBase, &level);
   const Shim3DBackendOps *ops = &glShim3DBackendOps;
   /* The first call makes the context current; the loop then merges nothing. */
   ops->ClearRenderTargetView(cid, shimState.get(), &dirty, v, kColour);
   Shim3D_ResetDirtyState(&dirty);
   kesh_glFinish();
   nvlbench::RunInterleaved(
      state,
      [&] {
         for (int i = 0; i < kBatch; i++) {
            ops->ClearRenderTargetView(cid, shimState.get(), &dirty, v, kColour);
         }
         kesh_glFinish();
      },
      [&] {
         for (int i = 0; i < kBatch; i++) {
            kesh_glClearTexImage(name, (GLint)level, GL_RGBA, GL_FLOAT, kColour);
         }
         kesh_glFinish();
      });
   state.SetItemsProcessed(state.iterations() * kBatch);
}

/* Argument: 0 the 64 x 64 view, 1 the 1024 x 1024 one. */
BENCHMARK(BM_ClearRenderTargetViewSlot13VsBare)->Arg(0)->Arg(1)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
