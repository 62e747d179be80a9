/*
 * A draw of the Vulkan renderer's encoder whose state has not changed
 * since the previous one (pipeline, vertex buffer, targets and
 * descriptor sets all clean) against a bare vkCmdDraw of the same three
 * vertices into the same open render pass with the same pipeline bound,
 * on lavapipe. Both record 4,096 draws a turn, in every iteration, and
 * the waits for the GPU between turns are left out of the timing
 * ("ratio": the encoder's time over the bare draw's).
 */
#include <benchmark/benchmark.h>

#include <string.h>

#include <chrono>

#include "benchVulkan.h"
#include "interleaved.h"
#include "svga3dSurface.h"
#include "urgoText.h"
#include "vkrCommandEncoder.h"
#include "vkrDevice.h"
#include "vkrDraw.h"
#include "vkrRenderOps.h"
#include "vkrShader.h"
#include "vkrSurface.h"
#include "vkrView.h"

namespace {

enum { kBatch = 4096 };

VKRDevice *dev;
VKRCommandEncoder *enc;
Shim3DElementLayout layout;

VKRShaderVariant *
Variant(uint32_t id, const char *text)
{
   uint32_t *words = UrgoText_ToProgram(text, nullptr);
   if (words == nullptr) {
      return nullptr;
   }
   vkrBackendOps.DefineShaderURGO(words[1] & 0xF, id, words, nullptr);
   UrgoProgram_Free(words);
   VKRShader *shader = vkrGlobals.shaders[id];
   if (shader == nullptr) {
      return nullptr;
   }
   VKRShaderKey key;
   if (shader->stage == URGO_STAGE_VERT) {
      VKRShader_BlitVertexKey(shader, &key);
   } else {
      VKRShader_BlitPixelKey(shader, &key);
      key.boundResources[0] = 0;
   }
   return VKRShaderTranslateURGOToSPIRV(dev, shader, &key);
}

/* A 64 x 64 target, a triangle's vertex buffer and every piece of draw state, bound once. */
bool
Start()
{
   if (dev != nullptr) {
      return true;
   }
   if ((dev = benchvk::StartLavapipeDevice()) == nullptr) {
      return false;
   }
   vkrGlobals.device = dev;
   enc = dev->encoder;
   VKRSurface *rt = VKRSurface_Create(dev, -1, SVGA3D_R8G8B8A8_UNORM, 2, VKR_HINT_DEFAULT,
                                      VKR_BIND_RT | VKR_BIND_SR, 0, 1, 1, 0, 64, 64, 1, 1, 0, 0);
   VKRSurface *vb = VKRSurface_Create(dev, 1, SVGA3D_BUFFER, 0, VKR_HINT_DEFAULT, VKR_BIND_VB,
                                      0, 1, 1, 0, 48, 1, 1, 1, 0, 0);
   if (rt == nullptr || vb == nullptr) {
      return false;
   }
   vkrGlobals.surfaces[1] = vb;
   VKRView *view = benchvk::DefineTargetView(dev, rt);
   VKRShaderVariant *vs = Variant(2, "VERT\nDCL IN[0], POSITION\nDCL OUT[0], POSITION\n"
                                     "0: MOV OUT[0], IN[0]\n1: RET\n");
   VKRShaderVariant *ps = Variant(3, "FRAG\nDCL OUT[0], COLOR\nIMM FLT32 {1, 0, 0, 1}\n"
                                     "0: MOV OUT[0], IMM[0]\n1: RET\n");
   if (view == nullptr || vs == nullptr || ps == nullptr) {
      return false;
   }
   layout.elements[0] = { 0, 0, SVGA3D_R32G32B32A32_FLOAT, 0, 0, 0 };
   layout.slotMask = 1;
   layout.count = 1;
   layout.definedByGuest = 1;
   VKRCommandEncoder_SetVertexLayout(enc, &layout);
   Shim3DVertexBuffer binding[1] = { { 1, 16, 0, 0 } };
   VKRCommandEncoder_SetVertexBuffers(enc, binding, 1);
   VKRCommandEncoder_SetRenderTargets(enc, 1, &view, nullptr);
   VKRCommandEncoder_BindVertexPixelVariants(enc, vs, ps);
   const float vp[1][6] = { { 0, 0, 64, 64, 0, 1 } };
   VKRCommandEncoder_SetViewports(enc, 1, vp, true);
   VKRRect all = { 0, 0, 64, 64 };
   VKRCommandEncoder_SetScissor(enc, 0, &all);
   VKRCommandEncoder_SetTopology(enc, 1, false);
   Shim3DState state = {};
   state.rs.fillMode = 3;
   state.rs.cullMode = 1;
   state.rs.frontWinding = 1;
   state.rs.depthClipEnable = 1;
   state.rs.lineWidth = 1.0f;
   uint8_t raster[32], depthStencil[20];
   VKRDraw_RasterizerRecord(&state, raster);
   VKRDraw_DepthStencilRecord(&state, depthStencil);
   VKRCommandEncoder_SetRasterizerState(enc, raster, false, false);
   VKRCommandEncoder_SetDepthStencilState(enc, depthStencil, 0);
   VKRCommandEncoder_SetMultisampleState(enc, false, UINT32_MAX, 0);
   /* The first draw makes the pipeline and writes the sets; the rest find them clean. */
   VKRCommandEncoder_Draw(0, enc, 0, 3, 0, 0, 1, false);
   VKRCommandEncoder_Draw(0, enc, 0, 3, 0, 0, 1, false);
   return enc->pipeline != VK_NULL_HANDLE;
}

/* Ends the pass, waits for the GPU, and opens the pass again with the pipeline bound. */
void
Reopen()
{
   VKRCommandEncoder_EndRenderPass(enc);
   VKRCommandEncoder_Finish(enc, 0);
   VKRCommandEncoder_Draw(0, enc, 0, 3, 0, 0, 1, false);
}

/* Drains the pass, then times kBatch draws. */
template <typename DrawFn>
double
TimedBatch(DrawFn &draw)
{
   Reopen();
   auto t0 = std::chrono::steady_clock::now();
   for (uint32_t i = 0; i < kBatch; i++) {
      draw();
   }
   return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void
BM_EncoderDrawUnchangedStateVsBareCmdDraw(benchmark::State &state)
{
   if (!Start()) {
      state.SkipWithError("no lavapipe device");
      return;
   }
   auto encoder = [] { VKRCommandEncoder_Draw(0, enc, 0, 3, 0, 0, 1, false); };
   auto bare = [] { VK.CmdDraw(VKRCommandEncoder_GetCommandBuffer(enc)->cmdBuffer, 3, 1, 0, 0); };
   nvlbench::RunInterleavedTimed(
      state, [&encoder] { return TimedBatch(encoder); }, [&bare] { return TimedBatch(bare); });
   state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_EncoderDrawUnchangedStateVsBareCmdDraw)
   ->UseManualTime()
   ->Repetitions(9)
   ->ReportAggregatesOnly(false);

}  // namespace

BENCHMARK_MAIN();
