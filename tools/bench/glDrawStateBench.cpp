/*
 * GLDrawSendState on llvmpipe under an Xvfb the benchmark starts: draws
 * of a tiny triangle with nothing changed since the last draw, the state
 * sent before each one, against a bare glDrawArrays loop with the same
 * program, target and bindings, both in every iteration ("ratio": the
 * state draw's time over the bare loop's), and the GL calls the state
 * adds to each draw (gl_calls). The same draws through the backend's draw
 * slot, which also does the post-draw work, against the same loop.
 */
#include <benchmark/benchmark.h>

#include <string.h>

#include "GLContext.h"
#include "GLDrawState.h"
#include "GLRenderer.h"
#include "GLShaderURGOCommon.h"
#include "GLSurface.h"
#include "GLTextureView.h"
#include "benchGL.h"
#include "interleaved.h"
#include "urgoText.h"

namespace {

// Start() builds one context with a 64 x 64 render target and a pair of shaders, then sends the
// whole state once, so that later draws with an empty dirty state have nothing new to send. The
// two timed benchmarks compare such draws with RawDrawArrays, which reuses the program, target and
// vertex array left bound. The last benchmark swaps GL entry pointers for counting wrappers and
// reports calls instead of a ratio. All of them share the shim state, the context and the program
// name kept here.
constexpr uint32_t kContext = 3;
nvltest::Xvfb *xvfb;
bool started;
Shim3DState *shim;
// GL name of the program that the first full send selected; the bare loop binds it.
uint32_t program;

// Generic output 0 here feeds generic input 0 of kPS, so the two declarations must stay in step.
const char kVS[] = "VERT\nDCL IN[0], POSITION\nDCL IN[3], GENERIC[0]\nDCL OUT[0], POSITION\n"
                   "DCL OUT[1], GENERIC[0]\n0: MOV OUT[0], IN[0]\n1: MOV OUT[1], IN[3]\n2: RET\n";
const char kPS[] = "FRAG\nDCL IN[1], GENERIC[0], PERSPECTIVE\nDCL OUT[0], COLOR\n"
                   "0: MOV OUT[0], IN[1]\n1: RET\n";

/* Calls through the entries an unchanged draw could reach, counted while enabled. */
struct Counted {
   // Shared by all wrappers; a measurement sets it to zero first and reads it afterwards.
   static inline uint64_t calls;
   static inline decltype(kesh_glUniform1i) uniform1i;
   static inline decltype(kesh_glUniform1ui) uniform1ui;
   static inline decltype(kesh_glUniform1f) uniform1f;
   static inline decltype(kesh_glUniform2f) uniform2f;
   static inline decltype(kesh_glUniform4fv) uniform4fv;
   static inline decltype(kesh_glEnable) enable;
   static inline decltype(kesh_glDisable) disable;
   static inline decltype(kesh_glBindBufferBase) bufferBase;
   static inline decltype(kesh_glBindBufferRange) bufferRange;
   static inline decltype(kesh_glBindFramebuffer) framebuffer;
   static inline decltype(kesh_glUseProgram) useProgram;
   static inline decltype(kesh_glViewportIndexedf) viewport;
   static inline decltype(kesh_glScissorArrayv) scissors;
   static inline decltype(kesh_glStencilFuncSeparate) stencil;
   static inline decltype(kesh_glDepthFunc) depthFunc;
   static inline decltype(kesh_glBindSampler) sampler;
   static inline decltype(kesh_glBindTextureUnit) textureUnit;

   // Saves each entry pointer and then puts a wrapper in its place that counts and forwards. The
   // wrappers capture nothing, as they must convert to plain function pointers, so the saved
   // pointers are static. A second call would save the wrappers themselves and make them call
   // themselves without end. An entry that is not listed here goes uncounted.
   static void Install()
   {
      uniform1i = kesh_glUniform1i;
      kesh_glUniform1i = [](GLint l, GLint v) { calls++; uniform1i(l, v); };
      uniform1ui = kesh_glUniform1ui;
      kesh_glUniform1ui = [](GLint l, GLuint v) { calls++; uniform1ui(l, v); };
      uniform1f = kesh_glUniform1f;
      kesh_glUniform1f = [](GLint l, GLfloat v) { calls++; uniform1f(l, v); };
      uniform2f = kesh_glUniform2f;
      kesh_glUniform2f = [](GLint l, GLfloat a, GLfloat b) { calls++; uniform2f(l, a, b); };
      uniform4fv = kesh_glUniform4fv;
      kesh_glUniform4fv = [](GLint l, GLsizei n, const GLfloat *v) { calls++; uniform4fv(l, n, v); };
      enable = kesh_glEnable;
      kesh_glEnable = [](GLenum c) { calls++; enable(c); };
      disable = kesh_glDisable;
      kesh_glDisable = [](GLenum c) { calls++; disable(c); };
      bufferBase = kesh_glBindBufferBase;
      kesh_glBindBufferBase = [](GLenum t, GLuint i, GLuint b) { calls++; bufferBase(t, i, b); };
      bufferRange = kesh_glBindBufferRange;
      kesh_glBindBufferRange = [](GLenum t, GLuint i, GLuint b, GLintptr o, GLsizeiptr s) {
         calls++;
         bufferRange(t, i, b, o, s);
      };
      framebuffer = kesh_glBindFramebuffer;
      kesh_glBindFramebuffer = [](GLenum t, GLuint f) { calls++; framebuffer(t, f); };
      useProgram = kesh_glUseProgram;
      kesh_glUseProgram = [](GLuint p) { calls++; useProgram(p); };
      viewport = kesh_glViewportIndexedf;
      kesh_glViewportIndexedf = [](GLuint i, GLfloat x, GLfloat y, GLfloat w, GLfloat h) {
         calls++;
         viewport(i, x, y, w, h);
      };
      scissors = kesh_glScissorArrayv;
      kesh_glScissorArrayv = [](GLuint f, GLsizei n, const GLint *v) { calls++; scissors(f, n, v); };
      stencil = kesh_glStencilFuncSeparate;
      kesh_glStencilFuncSeparate = [](GLenum f, GLenum fn, GLint r, GLuint m) {
         calls++;
         stencil(f, fn, r, m);
      };
      depthFunc = kesh_glDepthFunc;
      kesh_glDepthFunc = [](GLenum f) { calls++; depthFunc(f); };
      sampler = kesh_glBindSampler;
      kesh_glBindSampler = [](GLuint u, GLuint s) { calls++; sampler(u, s); };
      textureUnit = kesh_glBindTextureUnit;
      kesh_glBindTextureUnit = [](GLuint u, GLuint t) { calls++; textureUnit(u, t); };
   }
};

// Sends the state for one draw of three vertices without drawing. stateSent is cleared afterwards,
// whether or not the send succeeded, so that the next send does not find it set by this one.
bool
SendState(Shim3DDirtyState *incoming)
{
   uint32_t barriers = 0;
   bool ok = GLDrawSendState(kContext, shim, incoming, false, 0, 0, 3, 0, &barriers);
   glDrawState.stateSent = 0;
   return ok;
}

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
   // The ids are set to -1 for "none", because the zeros from memset could pass for an id.
   for (auto &s : shim->shaders) {
      s.id = -1;
   }
   for (auto &vb : shim->vertexBuffers) {
      vb.surfaceId = -1;
   }
   for (auto &t : shim->soTargets) {
      t = -1;
   }
   shim->predicateId = -1;
   shim->firstUASlot = -1;
   shim->topology = 1;
   shim->rs.lineWidth = 1.0f;
   shim->rs.multiSampleMask = ~0u;
   shim->rs.cullMode = 1;
   shim->rs.fillMode = 3;
   shim->rs.depthClipEnable = 1;
   shim->rs.zFunc = 4;
   shim->rs.stencilFunc = shim->rs.ccwStencilFunc = 8;
   // Viewport and scissor cover exactly the 64 x 64 surface defined below.
   shim->viewports[0] = {0, 0, 64, 64, 0, 1};
   shim->scissors[0] = {0, 0, 64, 64};
   // The context is made current before the surface, view and shaders are created, since GL
   // objects need a current context.
   GLContextMux_CreateContext(kContext, 0);
   GLContextMux_Switch(kContext, shim);
   GLManager_DefineSurface(20, SVGA3D_R8G8B8A8_UNORM, GLSURF_DIM_2D, 0,
                           GLSURF_BIND_RT | GLSURF_BIND_SR, 0, 1, 0, 0, 64, 64, 1, 1, 0);
   shim->renderTargets[0] = GLTextureView_CreateEx(GLVIEW_TYPE_RT, 20, SVGA3D_R8G8B8A8_UNORM,
                                                   GLVIEW_DIM_2D, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0,
                                                   0);
   benchgl::DefineShader(1, kVS);
   benchgl::DefineShader(2, kPS);
   // The slots refer to the ids under which the two shaders were just defined, vertex shader
   // first.
   shim->shaders[0].id = 1;
   shim->shaders[1].id = 2;
   // Everything is marked dirty for this first send, but only one viewport and one scissor are
   // filled in, so both counts are cut to 1.
   Shim3DDirtyState all = {};
   Shim3D_SetAllDirty(&all);
   all.viewportCount = all.scissorCount = 1;
   // Without a render target view the && stops before anything is sent.
   started = shim->renderTargets[0] != nullptr && SendState(&all);
   // Read only after the send, which is what makes a program current.
   program = glManager.currentProgram != nullptr ? glManager.currentProgram->program : 0;
   // The bare loop binds no vertex array of its own and draws with this one.
   GLState_BindVertexArray(glManager.mainVAO.name);
   return started && program != 0;
}

/* Draws per timed batch, each batch ending in a flush. */
const int kBatch = 256;

/* The reference: bare draws with the same program bound. */
void
RawDrawArrays()
{
   // Bound once per batch, so its cost is spread over 256 draws. Nothing here binds a target: the
   // draws go to the one left bound by the state sends.
   GLState_UseProgram(program);
   for (int i = 0; i < kBatch; i++) {
      kesh_glDrawArrays(GL_TRIANGLES, 0, 3);
   }
   kesh_glFlush();
}

void
BM_UnchangedStateDrawVsRaw(benchmark::State &state)
{
   if (!Start()) {
      state.SkipWithError("no GL manager on llvmpipe");
      return;
   }
   // No dirty bit is set, so each send is told that nothing changed since the draw before.
   Shim3DDirtyState none = {};
   bool ok = true;
   nvlbench::RunInterleaved(
      state,
      [&] {
         for (int i = 0; i < kBatch; i++) {
            // SendState stands left of && so that it runs for every draw, even after a failure;
            // otherwise the rest of the loop would time bare draws.
            ok = SendState(&none) && ok;
            kesh_glDrawArrays(GL_TRIANGLES, 0, 3);
            // Part of the timed work, so this call counts towards the ratio along with the send.
            GLState_SetRasterization(true);
         }
         // A flush submits the batch without waiting for it, and the bare loop ends the same way,
         // so the ratio is about the cost of issuing draws.
         kesh_glFlush();
      },
      RawDrawArrays);
   if (!ok) {
      state.SkipWithError("the state was not sent");
   }
   state.SetItemsProcessed(state.iterations() * kBatch);
   // Waits, outside the timing, for the queued draws so that they do not run into the next
   // benchmark.
   kesh_glFinish();
}
BENCHMARK(BM_UnchangedStateDrawVsRaw)->UseManualTime();

/* The whole backend draw slot: state, draw call and the work after it. */
void
BM_UnchangedDrawSlotVsRaw(benchmark::State &state)
{
   if (!Start()) {
      state.SkipWithError("no GL manager on llvmpipe");
      return;
   }
   Shim3DDirtyState none = {};
   nvlbench::RunInterleaved(
      state,
      [&] {
         for (int i = 0; i < kBatch; i++) {
            // Three vertices from the first one on, the same triangle as in RawDrawArrays.
            GLDraw_Draw(kContext, shim, &none, 3, 0);
         }
         kesh_glFlush();
      },
      RawDrawArrays);
   state.SetItemsProcessed(state.iterations() * kBatch);
   kesh_glFinish();
}
BENCHMARK(BM_UnchangedDrawSlotVsRaw)->UseManualTime();

/* Not timed for the ratio: how many counted GL calls one unchanged draw's state makes. */
void
BM_UnchangedStateGLCalls(benchmark::State &state)
{
   if (!Start()) {
      state.SkipWithError("no GL manager on llvmpipe");
      return;
   }
   // The benchmark function can be entered several times in a run, and Install must happen only
   // once. The wrappers then stay for the rest of the process, so a timed benchmark run after this
   // one would pay for the counting too.
   static bool installed;
   if (!installed) {
      Counted::Install();
      installed = true;
   }
   Shim3DDirtyState none = {};
   // Cleared after Start and Install, so calls made during set-up are left out.
   Counted::calls = 0;
   uint64_t draws = 0;
   for (auto _ : state) {
      SendState(&none);
      draws++;
   }
   // The mean per send: 2000 counted calls over 1000 sends give 2. No draw call is issued in the
   // loop.
   state.counters["gl_calls"] = draws != 0 ? (double)Counted::calls / (double)draws : 0.0;
   /* The counting itself, seen on a draw that sends everything. */
   Counted::calls = 0;
   // A control for the figure above: if a fully dirty send counted nothing either, a zero in
   // gl_calls would only show that the wrappers are not reached.
   Shim3DDirtyState all = {};
   Shim3D_SetAllDirty(&all);
   all.viewportCount = all.scissorCount = 1;
   SendState(&all);
   state.counters["gl_calls_all_dirty"] = (double)Counted::calls;
}
BENCHMARK(BM_UnchangedStateGLCalls);

}  // namespace

BENCHMARK_MAIN();
