/*
 * GLHost_MakeCurrent with its binding already in place against the raw
 * window-system call with the same binding, for the GLX host and the EGL
 * host, on Mesa (llvmpipe) under an Xvfb that the benchmark starts.
 * Report each cached time as a ratio to the raw one of the same host.
 */
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include "glHost.h"
#include "keshGL.h"
#include "pollDefault.h"
#include "preference.h"
#include "qel.h"
#include "qelLock.h"
#include "qelPoll.h"
#include "qelXlib.h"
#include "xconnection.h"
#include "xvfb.h"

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
      PollDefaultOptions options = {true, NULL, NULL};
      PollDefault_Init(&options);
      QELLock_Init();
      QELPoll_Init();
      QELXlib_Init();
      XConnection_Init();
      setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
      xvfb = new nvltest::Xvfb();
      if (!xvfb->Start()) {
         return false;
      }
      setenv("DISPLAY", xvfb->name.c_str(), 1);
   }
   Preference_InitWithoutUserFiles();
   Preference_SetFromString(("qel.x.displayStringOverride=" + xvfb->name).c_str(), true);
   Preference_SetFromString("qel.gl.allowUnsupportedDrivers=TRUE", true);
   Preference_SetFromString(wanted == EGL ? "qel.gl.enableEGL=TRUE" : "qel.gl.enableEGL=FALSE",
                            true);
   qelGlobals.configLoaded = false;
   QELConfig_Load();
   if (!GLHost_InitGL() || !GLHost_Init(true)) {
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
