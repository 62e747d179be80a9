/*
 * GLHost_MakeCurrent with its binding already in place against the raw
 * window-system call with the same binding, for the GLX host and the EGL
 * host, on Mesa (llvmpipe) under an Xvfb that the benchmark starts.
 * Both run in every iteration, a batch of calls each ("ratio": the cached
 * time over the raw one of the same host). The raw call makes the same
 * binding, so the host's record of it stays true.
 */
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include "benchGL.h"
#include "interleaved.h"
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

/* Calls per timed batch: one call is too short to time alone. */
const int kBatch = 1000;

template <typename Raw>
void
CachedVsRaw(benchmark::State &state, Raw raw)
{
   GLHost_MakeCurrent();
   nvlbench::RunInterleaved(
      state,
      [] {
         for (int i = 0; i < kBatch; i++) {
            GLHost_MakeCurrent();
         }
      },
      [&raw] {
         for (int i = 0; i < kBatch; i++) {
            raw();
         }
      });
   state.SetItemsProcessed(state.iterations() * kBatch);
}

void
BM_GLXHostMakeCurrentCachedVsRaw(benchmark::State &state)
{
   if (!UseHost(GLX)) {
      state.SkipWithError("no GLX host");
      return;
   }
   Display *d = XConnection_GetRenderingDisplay();
   Window w = GLHostX11_GetInvisibleWindow();
   GLXContext c = GLHostX11_GetContext();
   CachedVsRaw(state, [=] { benchmark::DoNotOptimize(kesh_glXMakeContextCurrent(d, w, w, c)); });
}

void
BM_EGLHostMakeCurrentCachedVsRaw(benchmark::State &state)
{
   if (!UseHost(EGL)) {
      state.SkipWithError("no EGL host");
      return;
   }
   EGLDisplay d = GLHostEGL_GetDisplay();
   EGLSurface s = GLHostEGL_GetStartSurface();
   EGLContext c = GLHostEGL_GetContext();
   CachedVsRaw(state, [=] { benchmark::DoNotOptimize(kesh_eglMakeCurrent(d, s, s, c)); });
}

BENCHMARK(BM_GLXHostMakeCurrentCachedVsRaw)->UseManualTime();
BENCHMARK(BM_EGLHostMakeCurrentCachedVsRaw)->UseManualTime();

} // namespace

BENCHMARK_MAIN();
