/*
 * GLHost_MakeCurrent with its binding already in place against the raw
 * window-system call with the same binding, for the GLX host and the EGL
 * host, on Mesa (llvmpipe) under an Xvfb that the benchmark starts.
 * Report each cached time as a ratio to the raw one of the same host.
 */
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include "benchGL.h"
#include "glHost.h"
#include "keshGL.h"
#include "preference.h"
#include "qel.h"

namespace {

enum Mode { NONE, GLX, EGL };

Mode mode = NONE;
nvltest::Xvfb *xvfb;

void
StopHost()
{
   if (mode != NONE) {
      GLHost_Exit();
      KeshGL_Unload();
      QELConfig_Unload();
      Preference_Exit();
      mode = NONE;
   }
}

bool
UseHost(Mode wanted)
{
   if (mode == wanted) {
      return true;
   }
   StopHost();
   if (xvfb == nullptr) {
      if (!benchgl::StartXvfb(xvfb, false)) {
         return false;
      }
      setenv("DISPLAY", xvfb->name.c_str(), 1);
   }
   if (!benchgl::StartHost(*xvfb, wanted == EGL ? "qel.gl.enableEGL=TRUE"
                                                : "qel.gl.enableEGL=FALSE")) {
      return false;
   }
   KeshGL_LogInfo(false, "");
   mode = wanted;
   return true;
}

void
BM_GLXMakeContextCurrentRaw(benchmark::State &state)
{
   if (!UseHost(GLX)) {
      state.SkipWithError("no GLX host");
      return;
   }
   Display *d = XConnection_GetRenderingDisplay();
   Window w = GLHostX11_GetInvisibleWindow();
   GLXContext c = GLHostX11_GetContext();
   for (auto _ : state) {
      benchmark::DoNotOptimize(kesh_glXMakeContextCurrent(d, w, w, c));
   }
}

void
BM_GLXHostMakeCurrentCached(benchmark::State &state)
{
   if (!UseHost(GLX)) {
      state.SkipWithError("no GLX host");
      return;
   }
   GLHost_MakeCurrent();
   for (auto _ : state) {
      GLHost_MakeCurrent();
   }
}

void
BM_EGLMakeCurrentRaw(benchmark::State &state)
{
   if (!UseHost(EGL)) {
      state.SkipWithError("no EGL host");
      return;
   }
   EGLDisplay d = GLHostEGL_GetDisplay();
   EGLSurface s = GLHostEGL_GetStartSurface();
   EGLContext c = GLHostEGL_GetContext();
   for (auto _ : state) {
      benchmark::DoNotOptimize(kesh_eglMakeCurrent(d, s, s, c));
   }
}

void
BM_EGLHostMakeCurrentCached(benchmark::State &state)
{
   if (!UseHost(EGL)) {
      state.SkipWithError("no EGL host");
      return;
   }
   GLHost_MakeCurrent();
   for (auto _ : state) {
      GLHost_MakeCurrent();
   }
}

BENCHMARK(BM_GLXMakeContextCurrentRaw);
BENCHMARK(BM_GLXHostMakeCurrentCached);
BENCHMARK(BM_EGLMakeCurrentRaw);
BENCHMARK(BM_EGLHostMakeCurrentCached);

} // namespace

BENCHMARK_MAIN();
