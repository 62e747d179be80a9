/*
 * URGO-to-GLSL translation of the built-in shader set, against Mesa's
 * (llvmpipe) compile and link of the same GLSL, under an Xvfb that the
 * benchmark starts. The GLSL handed to Mesa is the translation behind a
 * small stand-in for the stage text (register arrays, samplers,
 * constant blocks and texture macros). Report the translation's time as
 * a ratio to the compile-and-link twin.
 */
#include <benchmark/benchmark.h>

#include <string.h>

#include <string>
#include <vector>

#include "GLShaderURGOCommon.h"
#include "benchGL.h"
#include "urgoShaders.h"

namespace {

nvltest::Xvfb *xvfb;
bool started;
std::vector<uint32_t *> corpus;
std::vector<std::pair<uint32_t, std::string>> texts;   /* stage, whole GLSL */

std::string
StageText(const GLShader &s)
{
   static const char *const kSamplers[GLSL_SAMPLER_KINDS] = {
      "sampler2D", "sampler1D", "sampler2D", "sampler3D", "samplerCube", "sampler1DShadow",
      "sampler2DShadow", "sampler1DArrayShadow", "sampler2DArrayShadow", "sampler1DArray",
      "sampler2DArray", "samplerBuffer", "samplerCubeShadow", "sampler2DMS", "sampler2DMSArray",
      "samplerCubeArray", "samplerCubeArrayShadow"};
   const char *prefix = s.stage == URGO_STAGE_VERT ? "SV" : "S";
   const char letter = s.stage == URGO_STAGE_VERT ? 'v' : 'p';
   std::string t = "#version 400\nvec4 V[32];\nvec4 O[32];\n";
   for (uint32_t i = 0; i < 16; i++) {
      if (s.usage.cbSizes[i] != 0) {
         std::string n = std::to_string(i);
         t += std::string("layout (std140) uniform ") + letter + "s_cb_" + n + " { vec4 " +
              letter + "c_" + n + "[" + std::to_string(s.usage.cbSizes[i]) + "]; };\n";
      }
   }
   for (uint32_t i = 0; i < s.resources.pairCount; i++) {
      uint32_t type = s.resources.resourceReturnTypes[s.resources.pairs[i].resource];
      std::string p = type == URGO_RET_UINT ? "u" : type == URGO_RET_SINT ? "i" : "";
      std::string n = std::to_string(i);
      t += "uniform " + p + kSamplers[s.usage.samplerKinds[i]] + " " + prefix + n + ";\n" + p +
           "vec4 ConvertTextureFormat" + n + "(" + p + "vec4 v) { return v; }\n";
   }
   t += "#define SAMPLE_2D(c, s, o) texture(s, (c).xy)\n"
        "#define SAMPLE_Cube(c, s, o) texture(s, (c).xyz)\n"
        "#define LOAD_2D(c, s, o) texelFetch(s, floatBitsToInt(c).xy, floatBitsToInt(c).w)\n"
        "#define LOAD_2DMS(c, s, i, o) texelFetch(s, floatBitsToInt(c).xy, floatBitsToInt(i).x)\n"
        "#define LOAD_2DMSArray(c, s, i, o) texelFetch(s, floatBitsToInt(c).xyz, "
        "floatBitsToInt(i).x)\n"
        "void shader_fn();\n";
   t += s.declText;
   t += "void main() {\nshader_fn();\n";
   t += s.stage == URGO_STAGE_VERT ? "gl_Position = O[0];\n}\n" : "}\n";
   t += s.bodyText;
   return t;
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
         texts.emplace_back(s.stage, StageText(s));
      }
      GLShader_FreeTranslation(&s);
   }
   started = true;
   return true;
}

void
BM_TranslateCorpus(benchmark::State &state)
{
   if (!Start()) {
      state.SkipWithError("no Xvfb or GL");
      return;
   }
   for (auto _ : state) {
      for (uint32_t *w : corpus) {
         GLShader s;
         memset(&s, 0, sizeof s);
         if (w != nullptr) {
            benchmark::DoNotOptimize(GLShader_TranslateURGO(&s, w[1] & 0xF, w, nullptr));
         }
         GLShader_FreeTranslation(&s);
      }
   }
}
BENCHMARK(BM_TranslateCorpus)->Unit(benchmark::kMillisecond);

void
BM_MesaCompileAndLinkCorpus(benchmark::State &state)
{
   if (!Start()) {
      state.SkipWithError("no Xvfb or GL");
      return;
   }
   int linked = 0;
   for (auto _ : state) {
      for (const auto &t : texts) {
         GLuint sh = kesh_glCreateShader(t.first == URGO_STAGE_VERT ? GL_VERTEX_SHADER :
                                                                      GL_FRAGMENT_SHADER);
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
   }
   state.counters["linkedPerPass"] =
      benchmark::Counter((double)linked / (double)state.iterations());
   state.counters["shaders"] = (double)texts.size();
}
BENCHMARK(BM_MesaCompileAndLinkCorpus)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
