/*
 * Generating the built-in shaders: each of the 28 slots of the Shim3D
 * table, the blit-conversion keys and the wide-line programs, against
 * compiling and linking a GLSL fragment program of similar size on
 * llvmpipe through the EGL host's surfaceless context (goal: generation
 * below 1% of the compile). Report microseconds per program and each
 * generation's ratio to the compile of the same run.
 */
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "glHost.h"
#include "keshGL.h"
#include "pollDefault.h"
#include "preference.h"
#include "qel.h"
#include "qelLock.h"
#include "qelMemMgr.h"
#include "qelPoll.h"
#include "qelXlib.h"
#include "urgoShaders.h"

namespace {

void
InitOnce()
{
   static bool done = false;
   if (!done) {
      QELMemMgr_Init();
      done = true;
   }
}

void
BM_GenerateSlot(benchmark::State &state)
{
   InitOnce();
   UrgoShaderGenerator generate = urgoShaderTable[state.range(0)];
   for (auto _ : state) {
      uint32_t *w = generate();
      benchmark::DoNotOptimize(w);
      UrgoProgram_Free(w);
   }
}

UrgoBlitConvertKey
ConvertKey(int64_t i)
{
   /* The sized keys, then the field-select example. */
   static const uint8_t kKeys[5][2] = {{141, 68}, {100, 68}, {93, 68}, {152, 69}, {93, 69}};
   UrgoBlitConvertKey k;
   memset(&k, 0, sizeof k);
   k.sourceFormat = kKeys[i][0];
   k.destFormat = kKeys[i][1];
   if (i == 4) {
      k.fieldSelect = 1;
      k.rowCount = 2;
   }
   return k;
}

void
BM_GenerateBlitConvert(benchmark::State &state)
{
   InitOnce();
   UrgoBlitConvertKey k = ConvertKey(state.range(0));
   for (auto _ : state) {
      uint32_t *w = UrgoShaders_BlitConvert(&k);
      benchmark::DoNotOptimize(w);
      UrgoProgram_Free(w);
   }
}

const uint8_t kPositionOnly[1][4] = {{0, 0 /* POSITION */, 0, 0xF}};
const uint8_t kThreeOutputs[3][4] = {{1, 1 /* COLOR */, 0, 0xF}, {2, 4 /* GENERIC */, 0, 0x3},
                                     {0, 0, 0, 0xF}};

/* 0-1 lines, 2-3 triangles (minor axis, perpendicular), 4 lines of three entries. */
void
BM_GenerateWideLines(benchmark::State &state)
{
   InitOnce();
   const int64_t v = state.range(0);
   for (auto _ : state) {
      uint32_t *w = v == 4   ? UrgoShaders_WideLinesGSPlain(kThreeOutputs, 3, 0)
                    : v < 2 ? UrgoShaders_WideLinesGSPlain(kPositionOnly, 1, (uint32_t)v)
                            : UrgoShaders_WideLinesGS(kPositionOnly, 1, (uint32_t)v - 2);
      benchmark::DoNotOptimize(w);
      UrgoProgram_Free(w);
   }
}

bool
StartSurfacelessGL()
{
   static int started = -1;
   if (started < 0) {
      PollDefaultOptions options = {true, NULL, NULL};
      PollDefault_Init(&options);
      QELLock_Init();
      QELPoll_Init();
      QELXlib_Init();
      setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
      setenv("EGL_PLATFORM", "surfaceless", 1);
      /* Every iteration must compile: no shader cache. */
      setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
      unsetenv("DISPLAY");
      Preference_InitWithoutUserFiles();
      Preference_SetFromString("qel.gl.enableEGLMesa=TRUE", true);
      qelGlobals.configLoaded = false;
      QELConfig_Load();
      started = GLHost_InitGL() && GLHost_Init(false);
   }
   return started == 1;
}

/*
 * About the work of the blit-conversion example: sample, gather, a 3x3
 * matrix and the sRGB encoding. The counter makes every source new.
 */
const char kFragment[] =
   "#version 120\n"
   "uniform sampler2D luma;\n"
   "uniform sampler2D chroma;\n"
   "uniform vec4 rows;\n"
   "varying vec4 coord;\n"
   "void main() {\n"
   "   vec2 c = (floor(coord.xy * rows.xy - 0.5) + 0.5) / rows.xy;\n"
   "   vec3 yuv = vec3(texture2D(luma, c).x, texture2D(chroma, coord.xy).xy)\n"
   "            - vec3(0.0627451017, 0.501960814, 0.501960814);\n"
   "   mat3 m = mat3(1.16436303, 1.16436303, 1.16436303, 0.0, -0.391761988, 2.01723194,\n"
   "                 1.59602702, -0.812968016, 0.0);\n"
   "   vec3 rgb = m * yuv;\n"
   "   vec3 lo = rgb * 12.92;\n"
   "   vec3 hi = 1.055 * pow(rgb, vec3(0.41666)) - 0.055;\n"
   "   gl_FragColor = vec4(mix(hi, lo, vec3(lessThanEqual(rgb, vec3(0.0031308)))), %d.0);\n"
   "}\n";

void
BM_CompileLinkGLSLFragment(benchmark::State &state)
{
   if (!StartSurfacelessGL()) {
      state.SkipWithError("no surfaceless EGL context");
      return;
   }
   GLHost_MakeCurrent();
   char source[2048];
   int n = 0;
   for (auto _ : state) {
      snprintf(source, sizeof source, kFragment, n++);
      const char *text = source;
      GLuint shader = kesh_glCreateShader(GL_FRAGMENT_SHADER);
      kesh_glShaderSource(shader, 1, &text, NULL);
      kesh_glCompileShader(shader);
      GLuint program = kesh_glCreateProgram();
      kesh_glAttachShader(program, shader);
      kesh_glLinkProgram(program);
      GLint linked = 0;
      kesh_glGetProgramiv(program, GL_LINK_STATUS, &linked);
      if (!linked) {
         state.SkipWithError("link failed");
         break;
      }
      kesh_glDeleteProgram(program);
      kesh_glDeleteShader(shader);
   }
}

BENCHMARK(BM_CompileLinkGLSLFragment)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GenerateSlot)
   ->DenseRange(0, URGO_SHADER_TABLE_SLOTS - 1)
   ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GenerateBlitConvert)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GenerateWideLines)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
