/*
 * 1,000 small draws inside 100 overlapping guest occlusion queries (query
 * k spans draws 10k to 10k + 14) through the per-context query ring,
 * against raw GL with one query object per draw whose counts are read and
 * summed per query at the end, on Mesa (llvmpipe) under an Xvfb that the
 * benchmark starts. Both run in every iteration ("ratio": the ring's time
 * over the raw twin's).
 */
#include <benchmark/benchmark.h>

#include <string.h>

#include <vector>

#include "benchGL.h"
#include "interleaved.h"
#include "GLContext.h"
#include "GLManager.h"
#include "keshGL.h"

namespace {

// Starts are 10 draws apart and a span is 15, so a draw falls in at most two queries: draw 12 is
// in 0 and 1, draw 17 only in 1. The loops below write that 10 as a literal, so these constants
// can't change on their own.
const int kDraws = 1000, kQueries = 100, kSpan = 15;
nvltest::Xvfb *xvfb;
GLuint program, fbo, tex;
bool started;
Shim3DState shim;

// The corners come from gl_VertexID, so no vertex attributes are needed. The strip spans -0.5 to
// 0.5 on both axes, which in the 32 x 32 viewport is 16 x 16 pixels, or 256 samples a draw.
const char *const kVS =
   "#version 150\n"
   "void main() {\n"
   "   vec2 c = vec2(gl_VertexID & 1, gl_VertexID >> 1);\n"
   "   gl_Position = vec4(c - 0.5, 0.0, 1.0);\n"
   "}\n";
const char *const kFS = "#version 150\nout vec4 o;\nvoid main() { o = vec4(1.0); }\n";

GLuint
Compile(GLenum kind, const char *src)
{
   GLuint s = kesh_glCreateShader(kind);
   kesh_glShaderSource(s, 1, &src, nullptr);
   kesh_glCompileShader(s);
   return s;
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
   program = kesh_glCreateProgram();
   GLuint vs = Compile(GL_VERTEX_SHADER, kVS), fs = Compile(GL_FRAGMENT_SHADER, kFS);
   kesh_glAttachShader(program, vs);
   kesh_glAttachShader(program, fs);
   kesh_glLinkProgram(program);
   kesh_glGenTextures(1, &tex);
   kesh_glBindTexture(GL_TEXTURE_2D, tex);
   kesh_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 32, 32, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
   kesh_glGenFramebuffers(1, &fbo);
   kesh_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
   kesh_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
   kesh_glViewport(0, 0, 32, 32);
   GLState_UseProgram(program);
   // A core profile context refuses a draw with no vertex array bound, even when the shader reads
   // no attributes.
   GLState_BindVertexArray(glManager.mainVAO.name);
   GLContextMux_CreateContext(1, 0);
   GLContextMux_Switch(1, &shim);
   started = true;
   return true;
}

void
OcclusionRawQueryPerDraw(std::vector<GLuint> &names, std::vector<uint64_t> &sums)
{
   kesh_glGenQueries(kDraws, names.data());
   for (int d = 0; d < kDraws; d++) {
      // GL allows one active query per target, so overlapping spans can't be counted directly;
      // each draw gets its own query and the sums are made later.
      kesh_glBeginQuery(GL_SAMPLES_PASSED, names[d]);
      kesh_glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
      kesh_glEndQuery(GL_SAMPLES_PASSED);
   }
   memset(sums.data(), 0, sums.size() * sizeof sums[0]);
   for (int d = 0; d < kDraws; d++) {
      GLuint64 v = 0;
      // GL_QUERY_RESULT waits for the count, so reading after the last draw avoids a stall between
      // draws.
      kesh_glGetQueryObjectui64v(names[d], GL_QUERY_RESULT, &v);
      // Only the last query started by draw d and the one before it can hold d. Draw 23 adds to 1
      // (23 < 25) and 2; draw 27 adds to 2 alone; draw 3 skips query -1.
      for (int q = d / 10 - 1; q <= d / 10; q++) {
         if (q >= 0 && d < 10 * q + kSpan) {
            sums[q] += v;
         }
      }
   }
   kesh_glDeleteQueries(kDraws, names.data());
   benchmark::DoNotOptimize(sums.data());
}

void
OcclusionGuestQueryRing(GLContextMuxCtx *ctx, std::vector<uint32_t> &ids,
                        std::vector<uint64_t> &sums)
{
   uint8_t zero[GLQUERY_RESULT_BYTES] = {};
   for (int q = 0; q < kQueries; q++) {
      ids[q] = GLQuery_Define(1, GLQUERY_TYPE_OCCLUSION64, 0, zero);
   }
   for (int d = 0; d < kDraws; d++) {
      if (d % 10 == 0) {
         GLQuery_Begin(ids[d / 10]);
      }
      // Ends query q just before draw 10q + 15: draw 15 ends query 0, draw 995 ends query 98.
      if (d >= kSpan && (d - kSpan) % 10 == 0) {
         GLQuery_End(ids[(d - kSpan) / 10]);
      }
      GLQuery_ResumeActive(ctx);
      kesh_glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
   }
   for (int q = 0; q < kQueries; q++) {
      // Query 99 would end at draw 1005, so it is still open here and spans 10 draws, not 15.
      GLQuery_End(ids[q]);
      GLQuery_GetResult(ids[q], &sums[q]);
      GLQuery_Destroy(ids[q]);
   }
   benchmark::DoNotOptimize(sums.data());
}

void
BM_OcclusionGuestQueryRingVsRawQueryPerDraw(benchmark::State &state)
{
   if (!Start()) {
      state.SkipWithError("no GL");
      return;
   }
   GLContextMuxCtx *ctx = GLContextMux_Current();
   std::vector<uint32_t> ids(kQueries);
   std::vector<uint64_t> ringSums(kQueries);
   std::vector<GLuint> names(kDraws);
   std::vector<uint64_t> rawSums(kQueries);
   nvlbench::RunInterleaved(
      state, [&] { OcclusionGuestQueryRing(ctx, ids, ringSums); },
      [&] { OcclusionRawQueryPerDraw(names, rawSums); });
   state.SetItemsProcessed(state.iterations() * kDraws);
}

}  // namespace

BENCHMARK(BM_OcclusionGuestQueryRingVsRawQueryPerDraw)
   ->UseManualTime()
   ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
