/*
 * GLManagerUtil_DrawQuad in steady state against a raw loop that draws the
 * same quad from a static buffer with the same program, 10,000 quads per
 * iteration and a glFinish, on Mesa (llvmpipe) under an Xvfb that the
 * benchmark starts. Both run in every iteration ("ratio": the DrawQuad
 * time over the raw one's); the raw loop puts back the vertex array the
 * shadows record after each turn.
 * The GL calls that one steady-state quad makes are counted through every
 * slot of the loader and reported as a counter.
 */
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include "benchGL.h"
#include "interleaved.h"
#include "GLManager.h"
#include "glHost.h"
#include "keshGL.h"
#include "preference.h"
#include "qel.h"
#include "qelMemMgr.h"

namespace {

constexpr int kQuads = 10000;

/* Counts every call through one slot. */
uint64_t glCalls;

template <auto *Slot, typename F>
struct CountSlot;

template <auto *Slot, typename R, typename... A>
struct CountSlot<Slot, R (*)(A...)> {
   static inline R (*real)(A...);
   static R Call(A... a)
   {
      glCalls++;
      return real(a...);
   }
   static void Install()
   {
      real = *Slot;
      *Slot = Call;
   }
   static void Remove() { *Slot = real; }
};

void
CountAllSlots(bool on)
{
#define KESH_GL_PROC(n)                                                       \
   if (on) {                                                                  \
      CountSlot<&kesh_##n, decltype(kesh_##n)>::Install();                    \
   } else {                                                                   \
      CountSlot<&kesh_##n, decltype(kesh_##n)>::Remove();                     \
   }
#include "keshGLProcs.def"
#undef KESH_GL_PROC
}

nvltest::Xvfb *xvfb;
GLuint target, fbo, rawVAO, rawBuffer;

bool
Start()
{
   if (glManager.initialized) {
      return true;
   }
   if (!benchgl::StartXvfb(xvfb, true) || !benchgl::StartHost(*xvfb) ||
       !benchgl::StartManager()) {
      return false;
   }
   kesh_glGenTextures(1, &target);
   kesh_glBindTexture(GL_TEXTURE_2D, target);
   kesh_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 64, 64, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
   kesh_glGenFramebuffers(1, &fbo);
   kesh_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
   kesh_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
   const GLShaderProgram *fill = glManager.internalPrograms[26];
   GLState_UseProgram(fill->program);
   kesh_glUniform4f(fill->locations[GLU_COLOR], 0.2f, 0.4f, 0.6f, 1.0f);

   /* The raw loop's own vertex array over a static buffer with the same quad. */
   const float quad[16] = {-1, -1, 0, 0, 1, -1, 1, 0, -1, 1, 0, 1, 1, 1, 1, 1};
   kesh_glGenVertexArrays(1, &rawVAO);
   kesh_glGenBuffers(1, &rawBuffer);
   kesh_glBindVertexArray(rawVAO);
   kesh_glBindBuffer(GL_ARRAY_BUFFER, rawBuffer);
   kesh_glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
   kesh_glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 16, nullptr);
   kesh_glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 16, (const void *)8);
   kesh_glEnableVertexAttribArray(0);
   kesh_glEnableVertexAttribArray(1);
   /* Back to what the shadows say. */
   kesh_glBindVertexArray(glStateShadow.vertexArray);
   kesh_glBindBuffer(GL_ARRAY_BUFFER, glBufferBindings.rows[GLBUF_ARRAY].name);
   return true;
}

void
DrawQuad()
{
   GLManagerUtil_DrawQuad(glManager.internalPrograms[26], 64, 64, 1, nullptr, 0, 0, 0, 1, 1, -1,
                          -1, 2, 2);
}

void
BM_DrawQuadVsRawQuadLoop(benchmark::State &state)
{
   if (!Start()) {
      state.SkipWithError("no GL manager");
      return;
   }
   DrawQuad();   /* the shadows settle */
   glCalls = 0;
   CountAllSlots(true);
   DrawQuad();
   CountAllSlots(false);
   state.counters["glCallsPerQuad"] = (double)glCalls;
   kesh_glFinish();
   nvlbench::RunInterleaved(
      state,
      [] {
         for (int i = 0; i < kQuads; i++) {
            DrawQuad();
         }
         kesh_glFinish();
      },
      [] {
         GLState_UseProgram(glManager.internalPrograms[26]->program);
         kesh_glBindVertexArray(rawVAO);
         kesh_glViewport(0, 0, 64, 64);
         for (int i = 0; i < kQuads; i++) {
            kesh_glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
         }
         kesh_glFinish();
         kesh_glBindVertexArray(glStateShadow.vertexArray);
      });
   state.SetItemsProcessed(state.iterations() * kQuads);
}

BENCHMARK(BM_DrawQuadVsRawQuadLoop)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
