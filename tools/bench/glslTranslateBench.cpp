/*
 * URGO-to-GLSL translation and stage assembly of the built-in shader
 * set, against Mesa's (llvmpipe) compile and link of the same assembled
 * stage texts, under an Xvfb that the benchmark starts. The translation
 * plus assembly, and the translation alone, each run with the
 * compile-and-link twin in every iteration ("ratio": ours over Mesa's).
 */
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "GLShaderURGOCommon.h"
#include "benchGL.h"
#include "interleaved.h"
#include "qelMemMgr.h"
#include "urgoShaders.h"

namespace {

nvltest::Xvfb *xvfb;
bool started;
std::vector<uint32_t *> corpus;
std::vector<std::pair<uint32_t, std::string>> texts;   /* stage, whole GLSL */

/* The stage text as the program code builds it, for a stage standing alone. */
char *
AssembleStage(const GLShader &s)
{
   GLShaderStageBuild b;
   memset(&b, 0, sizeof b);
   b.stage = s.stage;
   b.shader = &s;
   return GLShaderURGO_BuildStage(&b);
}

GLenum
ShaderType(uint32_t stage)
{
   switch (stage) {
   case URGO_STAGE_VERT:
      return GL_VERTEX_SHADER;
   case URGO_STAGE_GEOM:
      return GL_GEOMETRY_SHADER;
   case URGO_STAGE_HULL:
      return GL_TESS_CONTROL_SHADER;
   case URGO_STAGE_DOMA:
      return GL_TESS_EVALUATION_SHADER;
   case URGO_STAGE_COMP:
      return GL_COMPUTE_SHADER;
   default:
      return GL_FRAGMENT_SHADER;
   }
}

bool
Start()
{
   if (started) {
      return true;
   }
   /*
    * Mesa would answer repeated sources from its shader cache: the twin
    * is the compile a new program costs, so the cache is off.
    */
   setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
   if (!benchgl::StartXvfb(xvfb, true) || !benchgl::StartHost(*xvfb) ||
       !benchgl::StartManager()) {
      return false;
   }
   for (uint32_t i = 0; i < URGO_SHADER_TABLE_SLOTS; i++) {
      if (urgoShaderTable[i] != nullptr) {
         corpus.push_back(urgoShaderTable[i]());
      }
   }
   corpus.push_back(UrgoShaders_BlitVS());
   corpus.push_back(UrgoShaders_TransformVS());
   for (uint32_t *w : corpus) {
      GLShader s;
      memset(&s, 0, sizeof s);
      if (w != nullptr && GLShader_TranslateURGO(&s, w[1] & 0xF, w, nullptr)) {
         char *front = AssembleStage(s);
         if (front != nullptr) {
            texts.emplace_back(s.stage, std::string(front) + s.declText + s.bodyText);
            QELMemMgr_Free(QELMemKind_GLTransient, front);
         }
      }
      GLShader_FreeTranslation(&s);
   }
   started = true;
   return true;
}

/* Translates the corpus once, each stage assembled as well where asked. */
void
TranslateCorpus(bool assemble)
{
   for (uint32_t *w : corpus) {
      GLShader s;
      memset(&s, 0, sizeof s);
      bool ok = w != nullptr && GLShader_TranslateURGO(&s, w[1] & 0xF, w, nullptr);
      benchmark::DoNotOptimize(ok);
      if (ok && assemble) {
         char *front = AssembleStage(s);
         benchmark::DoNotOptimize(front);
         if (front != nullptr) {
            QELMemMgr_Free(QELMemKind_GLTransient, front);
         }
      }
      GLShader_FreeTranslation(&s);
   }
}

/* Mesa's compile and link of every assembled stage; returns how many linked. */
int
MesaCompileAndLinkCorpus()
{
   int linked = 0;
   for (const auto &t : texts) {
      GLuint sh = kesh_glCreateShader(ShaderType(t.first));
      const char *src = t.second.c_str();
      kesh_glShaderSource(sh, 1, &src, nullptr);
      kesh_glCompileShader(sh);
      GLuint prog = kesh_glCreateProgram();
      kesh_glAttachShader(prog, sh);
      kesh_glLinkProgram(prog);
      GLint ok = 0;
      kesh_glGetProgramiv(prog, GL_LINK_STATUS, &ok);
      linked += ok;
      kesh_glDeleteProgram(prog);
      kesh_glDeleteShader(sh);
   }
   return linked;
}

void
RunCorpus(benchmark::State &state, bool assemble)
{
   if (!Start()) {
      state.SkipWithError("no Xvfb or GL");
      return;
   }
   int linked = 0;
   nvlbench::RunInterleaved(
      state, [assemble] { TranslateCorpus(assemble); },
      [&linked] { linked += MesaCompileAndLinkCorpus(); });
   if (state.iterations() > 0) {
      state.counters["linkedPerPass"] =
         benchmark::Counter((double)linked / (double)state.iterations());
   }
   state.counters["shaders"] = (double)texts.size();
}

void
BM_TranslateCorpusVsMesa(benchmark::State &state)
{
   RunCorpus(state, false);
}
BENCHMARK(BM_TranslateCorpusVsMesa)->UseManualTime()->Unit(benchmark::kMillisecond);

void
BM_TranslateAndAssembleCorpusVsMesa(benchmark::State &state)
{
   RunCorpus(state, true);
}
BENCHMARK(BM_TranslateAndAssembleCorpusVsMesa)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
