/*
 * GLShader_GetProgram on llvmpipe under an Xvfb the benchmark starts.
 * A vertex and a pixel shader with samplers and constant buffers are
 * linked once; then the draw-time call with nothing dirty runs against
 * the same call with every key-changing flag set, which rebuilds the
 * whole key and looks the program up in the cache (no link: the program
 * exists). Both run in every iteration, a batch of calls each ("ratio":
 * the first's time over the second's).
 */
#include <benchmark/benchmark.h>

#include <string.h>

#include "GLContext.h"
#include "GLShaderURGOCommon.h"
#include "GLTextureView.h"
#include "benchGL.h"
#include "interleaved.h"
#include "urgoText.h"

namespace {

nvltest::Xvfb *xvfb;
bool started;
Shim3DState *shim;
GLMiscState misc;
GLTextureView views[4];

const char kVS[] = "VERT\nDCL IN[0], POSITION\nDCL IN[3], GENERIC[0]\nDCL OUT[0], POSITION\n"
                   "DCL OUT[1], GENERIC[0]\nDCL CB[0][0..3]\n"
                   "0: ADD OUT[0], IN[0], CB[0][1]\n1: MOV OUT[1], IN[3]\n2: RET\n";
const char kPS[] = "FRAG\nDCL IN[1], GENERIC[0], PERSPECTIVE\nDCL OUT[0], COLOR\n"
                   "DCL RES[0], TYPED, 2D, FLOAT\nDCL RES[1], TYPED, 2D, FLOAT\nDCL SAMP[0]\n"
                   "DCL TEMP[0]\n0: SAMPLE TEMP[0], IN[1], RES[0], SAMP[0]\n"
                   "1: SAMPLE OUT[0], IN[1], RES[1], SAMP[0]\n2: ADD OUT[0], OUT[0], TEMP[0]\n"
                   "3: RET\n";

bool
Start()
{
   if (started) {
      return true;
   }
   if (!benchgl::StartXvfb(xvfb, true) || !benchgl::StartHost(*xvfb) ||
       !benchgl::StartManager()) {
      return false;
   }
   shim = new Shim3DState();
   memset(shim, 0, sizeof *shim);
   for (auto &s : shim->shaders) {
      s.id = -1;
   }
   shim->topology = 1;
   shim->rs.lineWidth = 1.0f;
   shim->rs.multiSampleMask = ~0u;
   for (auto &v : views) {
      memset(&v, 0, sizeof v);
      v.requestedFormat = SVGA3D_R8G8B8A8_UNORM;
      v.dimension = GLVIEW_DIM_2D;
   }
   shim->renderTargets[0] = &views[0];
   shim->shaderResources[1][0] = &views[1];
   shim->shaderResources[1][1] = &views[2];
   benchgl::DefineShader(1, kVS);
   benchgl::DefineShader(2, kPS);
   shim->shaders[0].id = 1;
   shim->shaders[1].id = 2;
   Shim3D_SetAllDirty(&glManager.dirtyState);
   started = GLShader_GetProgram(shim, &misc, 0) != nullptr;
   Shim3D_ResetDirtyState(&glManager.dirtyState);
   return started;
}

/* Calls per timed batch: one call is too short to time alone. */
const int kBatch = 1000;

void
BM_GetProgramNothingDirtyVsKeyRebuild(benchmark::State &state)
{
   if (!Start()) {
      state.SkipWithError("no GL manager on llvmpipe");
      return;
   }
   constexpr uint32_t flags = SHIM3D_DIRTY_SHADERS | SHIM3D_DIRTY_SHADER_RESOURCES |
                          SHIM3D_DIRTY_RENDER_TARGETS | SHIM3D_DIRTY_UA_VIEWS |
                          SHIM3D_DIRTY_ELEMENT_LAYOUT;
   Shim3D_ResetDirtyState(&glManager.dirtyState);
   GLShaderProgram *first = GLShader_GetProgram(shim, &misc, 0);
   nvlbench::RunInterleaved(
      state,
      [] {
         for (int i = 0; i < kBatch; i++) {
            benchmark::DoNotOptimize(GLShader_GetProgram(shim, &misc, 0));
         }
      },
      [] {
         for (int i = 0; i < kBatch; i++) {
            glManager.dirtyState.flags = flags;
            for (uint32_t s = 0; s < 5; s++) {
               glManager.dirtyState.stages[s].resources[0] = ~0ull;
               glManager.dirtyState.stages[s].resources[1] = ~0ull;
            }
            benchmark::DoNotOptimize(GLShader_GetProgram(shim, &misc, 0));
         }
         /* The measured path's turn starts with nothing dirty. */
         Shim3D_ResetDirtyState(&glManager.dirtyState);
      });
   state.SetItemsProcessed(state.iterations() * kBatch);
   if (GLShader_GetProgram(shim, &misc, 0) != first) {
      state.SkipWithError("the lookup built a second program");
   }
}
BENCHMARK(BM_GetProgramNothingDirtyVsKeyRebuild)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
