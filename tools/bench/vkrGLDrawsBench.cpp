/*
 * Ten thousand draws with nothing changed since the previous one, each
 * through a renderer's backend draw slot from the same context state (a
 * four-pixel triangle from a vertex buffer into a 64 x 64 target), on
 * the Vulkan renderer (lavapipe) and on the GL renderer (llvmpipe under
 * an Xvfb of the benchmark's own). Every iteration ends in a wait for
 * the GPU, so that the work the draws queue is counted. Both renderers
 * run in every iteration; "ratio" is Vulkan's wall-clock time over GL's
 * (both rasterizers run threads of their own, so the process's CPU time
 * is not the measure).
 */
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <string.h>

#include <memory>
#include <vector>

#include "GLRenderer.h"
#include "GLSurface.h"
#include "GLTextureView.h"
#include "benchGL.h"
#include "interleaved.h"
#include "benchVulkan.h"
#include "shim3D.h"
#include "shim3DSlotState.h"
#include "svga3dSurface.h"
#include "vkrCommandEncoder.h"
#include "vkrRenderOps.h"

namespace {

constexpr int kDraws = 10000;

/* Legs of one eighth of the viewport's half: a triangle over a few pixel centres. */
const float kVertices[3][4] = { { -1, -1, 0.5f, 1 }, { -0.875f, -1, 0.5f, 1 },
                                { -1, -0.875f, 0.5f, 1 } };
const char kVS[] = "VERT\nDCL IN[0], POSITION\nDCL OUT[0], POSITION\n"
                   "0: MOV OUT[0], IN[0]\n1: RET\n";
const char kPS[] = "FRAG\nDCL OUT[0], COLOR\nIMM FLT32 {1, 0, 0, 1}\n"
                   "0: MOV OUT[0], IMM[0]\n1: RET\n";

Shim3DElementLayout layout;

/* One renderer's context: its state, drawn once with everything dirty. */
struct Renderer {
   const Shim3DBackendOps *ops = nullptr;
   uint32_t cid = 0;
   std::unique_ptr<Shim3DState> state;
   bool ready = false;
};

Renderer vulkan, gl;
uint32_t vulkanTarget;
nvltest::Xvfb *xvfb;
bool started, startedOk;

/* The draw state both renderers share; the shaders are ids 1 and 2. */
void
InitState(Renderer *r, void *target, int32_t vertexBuffer)
{
   r->state.reset(new Shim3DState());
   Shim3DDirtyState dirty;
   Shim3DState *st = r->state.get();
   Shim3D_InitState(st, &dirty);
   r->cid = (uint32_t)r->ops->CreateContext(0);
   st->viewports[0] = { 0, 0, 64, 64, 0, 1 };
   st->shaders[0].id = 1;
   st->shaders[1].id = 2;
   st->elementLayout = &layout;
   st->vertexBuffers[0] = { vertexBuffer, 16, 0, 0 };
   st->renderTargets[0] = target;
   st->topology = 1;
   nvltest::SlotSolidFillRasterizer(st);
   Shim3D_SetAllDirty(&dirty);
   r->ops->Draw(r->cid, st, &dirty, 3, 0);
}

bool
StartVulkanContext()
{
   const RenderOps *o = &renderOpsState.installed;
   uint32_t rt = QELRenderOps_DefineSurface(o, 0x28, 0, 2, 0, QELTYPE_3D_INTERNAL,
                                            SVGA3D_R8G8B8A8_UNORM, 1, 1, 0, 0,
                                            (uint64_t)64 << 32 | 64, 1, 1, 0);
   uint32_t vb = QELRenderOps_DefineSurface(o, 0x1, 0, 0, 0, QELTYPE_3D_INTERNAL, SVGA3D_BUFFER,
                                            1, 1, 0, 0, (uint64_t)1 << 32 | sizeof kVertices,
                                            1, 1, 0);
   SVGA3dSurfaceImage img = {};
   img.format = SVGA3D_BUFFER;
   img.size = { (uint32_t)sizeof kVertices, 1, 1 };
   img.rowPitch = img.slicePitch = sizeof kVertices;
   img.data = const_cast<float *>(&kVertices[0][0]);
   RenderOpsImageId id = { vb, 0, 0 };
   SVGA3dCopyBox box = { 0, 0, 0, (uint32_t)sizeof kVertices, 1, 1, 0, 0, 0 };
   o->WriteImage(&img, &id, 0, &box);
   vulkanTarget = rt;
   vulkan.ops = &vkrBackendOps;
   for (uint32_t i = 0; i < 2; i++) {
      uint32_t *w = UrgoText_ToProgram(i == 0 ? kVS : kPS, nullptr);
      if (w == nullptr) {
         return false;
      }
      vulkan.ops->DefineShaderURGO(w[1] & 0xF, 1 + i, w, nullptr);
      UrgoProgram_Free(w);
   }
   Shim3DViewDesc d = nvltest::ViewDesc2D(SHIM3D_VIEW_RT, rt, SVGA3D_R8G8B8A8_UNORM);
   void *view = vulkan.ops->DefineView(&d);
   if (view == nullptr) {
      return false;
   }
   InitState(&vulkan, view, (int32_t)vb);
   VKRCommandEncoder_Finish(vkrGlobals.device->encoder, 0);
   return vkrGlobals.device->encoder->pipeline != VK_NULL_HANDLE;
}

bool
StartGLContext()
{
   gl.ops = &glShim3DBackendOps;
   if (GLManager_DefineSurface(20, SVGA3D_R8G8B8A8_UNORM, GLSURF_DIM_2D, 0,
                               GLSURF_BIND_RT | GLSURF_BIND_SR, 0, 1, 0, 0, 64, 64, 1, 1,
                               0) == nullptr) {
      return false;
   }
   GLSurface *vb = GLManager_DefineSurface(21, SVGA3D_BUFFER, GLSURF_DIM_BUFFER, 0,
                                           GLSURF_BIND_VB, 0, 1, 0, 0, sizeof kVertices, 1, 1,
                                           1, 0);
   if (vb == nullptr) {
      return false;
   }
   GLState_BindBuffer(GLBUF_COPY_WRITE, vb->glName);
   kesh_glBufferSubData(GL_COPY_WRITE_BUFFER, 0, sizeof kVertices, kVertices);
   benchgl::DefineShader(1, kVS);
   benchgl::DefineShader(2, kPS);
   void *view = GLTextureView_CreateEx(GLVIEW_TYPE_RT, 20, SVGA3D_R8G8B8A8_UNORM, GLVIEW_DIM_2D,
                                       0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0);
   if (view == nullptr) {
      return false;
   }
   InitState(&gl, view, 21);
   kesh_glFinish();
   return glManager.currentProgram != nullptr && kesh_glGetError() == GL_NO_ERROR;
}

/* The red pixels of a renderer's 64 x 64 target, read back through its ReadImage. */
uint32_t
RedPixels(void (*readImage)(const RenderOpsImageId *, const SVGA3dSurfaceImage *,
                            const SVGA3dCopyBox *),
          uint32_t sid)
{
   std::vector<uint32_t> px(64 * 64, 0);
   SVGA3dSurfaceImage img = {};
   img.format = SVGA3D_R8G8B8A8_UNORM;
   img.size = { 64, 64, 1 };
   img.rowPitch = 64 * 4;
   img.slicePitch = 64 * 64 * 4;
   img.data = px.data();
   RenderOpsImageId id = { sid, 0, 0 };
   SVGA3dCopyBox box = { 0, 0, 0, 64, 64, 1, 0, 0, 0 };
   readImage(&id, &img, &box);
   uint32_t n = 0;
   for (uint32_t p : px) {
      n += p == 0xFF0000FFu;
   }
   return n;
}

/* The settings the Vulkan renderer wants on lavapipe, again after the GL host loaded its own. */
void
VulkanSettings()
{
   nvltest::SetLavapipeVkConfig(qelGlobals.config);
}

/*
 * One process holds both: the GL host and manager on the Xvfb, then the
 * whole Vulkan renderer started as the display core starts it.
 */
bool
Start()
{
   if (started) {
      return startedOk;
   }
   started = true;
   if (benchvk::StartLavapipeBase() == nullptr) {
      return false;
   }
   setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
   XConnection_Init();
   xvfb = new nvltest::Xvfb();
   benchgl::StopXvfbAtExit(xvfb);
   if (!xvfb->Start() || !benchgl::StartHost(*xvfb) || !benchgl::StartManager()) {
      return false;
   }
   VulkanSettings();
   QELRenderOps_PowerOn();
   QELRenderOps_Install(&vkrRenderOps);
   RenderOpsCaps caps = {};
   if (!renderOpsState.installed.StartRenderer(&caps)) {
      return false;
   }
   nvltest::SetPositionLayout(&layout);
   if (!StartVulkanContext() || !StartGLContext()) {
      return false;
   }
   /* Both must have drawn the same few pixels, or the timing counts skipped draws. */
   uint32_t v = RedPixels(renderOpsState.installed.ReadImage, vulkanTarget);
   uint32_t g = RedPixels(glRenderOps.ReadImage, 20);
   startedOk = v != 0 && v == g;
   if (!startedOk) {
      fprintf(stderr, "red pixels: Vulkan %u, GL %u\n", v, g);
   }
   return startedOk;
}

void
FinishVulkan()
{
   VKRCommandEncoder_Finish(vkrGlobals.device->encoder, 0);
}

/* One batch of kDraws unchanged draws on r, ended by finish(). */
template <typename FinishFn>
void
DrawBatch(Renderer *r, FinishFn finish)
{
   Shim3DDirtyState none = {};
   for (int i = 0; i < kDraws; i++) {
      r->ops->Draw(r->cid, r->state.get(), &none, 3, 0);
   }
   finish();
}

void
BM_VulkanTenThousandUnchangedDrawsVsGL(benchmark::State &state)
{
   if (!Start()) {
      state.SkipWithError("no Vulkan renderer on lavapipe or no GL manager on llvmpipe");
      return;
   }
   nvlbench::RunInterleaved(
      state, [] { DrawBatch(&vulkan, FinishVulkan); },
      [] { DrawBatch(&gl, [] { kesh_glFinish(); }); });
   state.counters["draws"] =
      benchmark::Counter((double)state.iterations() * kDraws, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_VulkanTenThousandUnchangedDrawsVsGL)
   ->Unit(benchmark::kMillisecond)
   ->UseManualTime()
   ->Repetitions(9)
   ->ReportAggregatesOnly(false);

/*
 * Not for the ratio: the Vulkan renderer's recording alone, the wait
 * left out of the timing. Lavapipe runs a command buffer only once it is
 * submitted, so the rest of the first benchmark's time is lavapipe's.
 */
void
BM_VulkanTenThousandUnchangedDrawsRecordingOnly(benchmark::State &state)
{
   if (!Start()) {
      state.SkipWithError("no Vulkan renderer on lavapipe or no GL manager on llvmpipe");
      return;
   }
   Shim3DDirtyState none = {};
   for (auto _ : state) {
      for (int i = 0; i < kDraws; i++) {
         vulkan.ops->Draw(vulkan.cid, vulkan.state.get(), &none, 3, 0);
      }
      state.PauseTiming();
      FinishVulkan();
      state.ResumeTiming();
   }
}
BENCHMARK(BM_VulkanTenThousandUnchangedDrawsRecordingOnly)
   ->Unit(benchmark::kMillisecond)
   ->UseRealTime()
   ->Repetitions(9)
   ->ReportAggregatesOnly(false);

}  // namespace

BENCHMARK_MAIN();
