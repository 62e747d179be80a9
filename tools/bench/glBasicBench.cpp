/*
 * GLBasic on Mesa (llvmpipe) under an Xvfb that the benchmark starts:
 *  - presenting a fully damaged 1920 x 1080 window through GLWindow
 *    against a raw-GL textured-quad draw and swap of the same texture in
 *    the same context and window;
 *  - the generic WriteImage of a 1920 x 1080 X8R8G8B8 image (discard map,
 *    copy, unmap) against glTexSubImage2D of the same bytes.
 * Each pair finishes its GL work (glFinish) and syncs with the server in
 * the same way, both in every iteration; "ratio" is the GLBasic time over
 * its reference's. x11PresentBench gives the CPU renderer's presentation of the same size.
 */
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

/* First: it brings Xlib in with its Region type renamed. */
#include "glBasicInt.h"

#include "benchXvfb.h"
#include "interleaved.h"
#include "glHost.h"
#include "glWindow.h"
#include "keshGL.h"
#include "preference.h"
#include "qel.h"
#include "qelCoreSetup.h"
#include "qelXlib.h"
#include "renderMain.h"
#include "renderOps.h"
#include "xconnection.h"

namespace {

// One Setup, built by the first Env() call, brings up the X server, the renderer, a window and a
// surface of kW x kH, and both benchmarks share it. The raw-GL references draw from or upload into
// the texture that belongs to the GLBasic surface, so both sides touch the same storage. Setup
// must have ended with ok set before a benchmark uses the window, surface or program; otherwise
// the benchmark skips itself.
constexpr uint32_t kW = 1920, kH = 1080;

const char kVS[] = "#version 120\n"
                   "attribute vec4 Attr0;\n"
                   "attribute vec4 Attr1;\n"
                   "varying vec4 t;\n"
                   "void main() { gl_Position = Attr0; t = Attr1; }\n";
// The fourth byte of an X8R8G8B8 pixel is not alpha, so 1.0 is added to the sampled alpha; after
// clamping the output is opaque.
const char kFS[] = "#version 120\n"
                   "uniform sampler2D S0;\n"
                   "varying vec4 t;\n"
                   "void main()\n"
                   "{\n"
                   "   gl_FragColor = texture2D(S0, t.xy) + vec4(0.0, 0.0, 0.0, 1.0);\n"
                   "}\n";

// Holds what both benchmarks share. ok turns true only in the constructor's last step, so an early
// return at a failed step leaves it false.
struct Setup {
   nvltest::TempDir dir;
   nvltest::Process xvfb;
   Display *peer = nullptr;
   SWBWindow window = {};
   uint32_t sid = 0;
   uint32_t texture = 0;
   GLuint rawProgram = 0;
   std::vector<uint8_t> pixels;
   Region damage;
   bool ok = false;

   Setup()
   {
      // The process id spreads the number over 100 to 899, so that runs side by side seldom
      // collide: process 12345 gives 445.
      std::string name = benchx::StartXvfb(xvfb, dir, 100 + (int)(getpid() % 800), "1920x1080x24");
      // Mesa reads this from the environment, so it has to be set before GL is started.
      setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
      nvltest::StartQELBase();
      QELXlib_Init();
      XConnection_Init();
      Preference_InitWithoutUserFiles();
      Preference_SetFromString(("qel.x.displayStringOverride=" + name).c_str(), true);
      Preference_SetFromString("qel.gl.allowUnsupportedDrivers=TRUE", true);
      qelGlobals.configLoaded = false;
      QELConfig_Load();
      QELRenderOps_PowerOn();
      if (!RenderMain_SwitchRenderer(5, false)) {
         fprintf(stderr, "GLBasic did not start\n");
         return;
      }
      uint8_t flag = 0;
      if (!glWindowBackend.StartBackend(&flag, nullptr)) {
         return;
      }
      peer = XOpenDisplay(name.c_str());
      if (peer == nullptr) {
         return;
      }
      // The host window belongs to a second connection. Requests on different connections have no
      // order between them, so XSync makes sure the server knows the window before the backend is
      // given its id.
      Window host = XCreateSimpleWindow(peer, DefaultRootWindow(peer), 0, 0, kW, kH, 0, 0, 0);
      XMapWindow(peer, host);
      XSync(peer, False);
      window.id = 1;
      window.hostWindow = host;
      window.destRect = { 0, 0, (int32_t)kW, (int32_t)kH };
      window.pixelScale = 1;
      window.hostWindowWidth = kW;
      window.hostWindowHeight = kH;
      if (!glWindowBackend.DefineWindow(&window, 5, nullptr)) {
         return;
      }
      // The size travels as one 64-bit value, with the width in the low half and the height in the
      // high half; without the casts the shift by 32 would be undefined.
      sid = QELRenderOps_DefineSurface(&glBasicOps, 0x28, 0, 2, 0, QELTYPE_WINDOW_COMP,
                                       SVGA3D_X8R8G8B8, 1, 1, 0, 0,
                                       (uint64_t)kW | ((uint64_t)kH << 32), 1, 1, 0);
      pixels.resize((size_t)kW * kH * 4);
      for (size_t i = 0; i < pixels.size(); i++) {
         // i * 7 alone repeats every 256 bytes. The added i >> 12 shifts the pattern every 4096
         // bytes: byte 0 is 0 and byte 4096 is 1.
         pixels[i] = (uint8_t)(i * 7 + (i >> 12));
      }
      Write();
      Region_Init(&damage);
      Rect all = { 0, 0, (int32_t)kW, (int32_t)kH };
      Region_UnionRect(&damage, &all);
      texture = glBasic.surfaces[sid].texture;
      rawProgram = BuildRawProgram();
      ok = rawProgram != 0 && texture != 0;
   }

   // Uploads the whole pixel array to the surface through the renderer's generic entry. The image
   // header lives on the stack and only points at pixels, which must keep its size of kW * kH * 4
   // bytes; a row is 7680 bytes.
   void Write()
   {
      SVGA3dSurfaceImage host = {};
      host.format = SVGA3D_X8R8G8B8;
      host.size = { kW, kH, 1 };
      host.rowPitch = kW * 4;
      SVGA3dSurface_FillImageInfo(&host);
      host.data = pixels.data();
      RenderOpsImageId id = { sid, 0, 0 };
      SVGA3dCopyBox box = { 0, 0, 0, kW, kH, 1, 0, 0, 0 };
      glBasicOps.WriteImage(&host, &id, 0, &box);
   }

   // Returns 0 when linking fails, which also covers a shader that did not compile; the
   // constructor then leaves ok false.
   static GLuint BuildRawProgram()
   {
      GLuint p = kesh_glCreateProgram();
      const char *sources[2] = { kVS, kFS };
      GLenum kinds[2] = { GL_VERTEX_SHADER, GL_FRAGMENT_SHADER };
      for (int i = 0; i < 2; i++) {
         GLuint s = kesh_glCreateShader(kinds[i]);
         kesh_glShaderSource(s, 1, &sources[i], nullptr);
         kesh_glCompileShader(s);
         kesh_glAttachShader(p, s);
         // An attached shader is only marked for deletion here and lives on as long as the program
         // holds it.
         kesh_glDeleteShader(s);
      }
      // Attribute locations take effect at the next link, so they are bound before it;
      // RawQuadAndSwap relies on 0 and 1.
      kesh_glBindAttribLocation(p, 0, "Attr0");
      kesh_glBindAttribLocation(p, 1, "Attr1");
      kesh_glLinkProgram(p);
      GLint linked = 0;
      kesh_glGetProgramiv(p, GL_LINK_STATUS, &linked);
      return linked ? p : 0;
   }
};

Setup &
Env()
{
   // A failed Setup is kept as well, so later repetitions skip at once instead of starting
   // everything again.
   static Setup *setup = new Setup();
   return *setup;
}

// glFinish waits for the GL work and XSync for the server to handle the requests on the console
// connection. Both sides of the present benchmark end with it, so neither leaves work to the
// other's time.
void
Finish()
{
   kesh_glFinish();
   QELXlib_XSync(XConnection_GetConsoleDisplay(), False);
}

void
RawQuadAndSwap(Setup &env)
{
   /* Upside down, like the window draw: row 0 at the top. */
   static const float v[16] = { -1, 1, 0, 0, 1, 1, 1, 0, -1, -1, 0, 1, 1, -1, 1, 1 };
   GLHost_MakeWindowCurrent(&env.window);
   kesh_glViewport(0, 0, kW, kH);
   kesh_glUseProgram(env.rawProgram);
   kesh_glActiveTextureARB(GL_TEXTURE0);
   kesh_glBindTexture(GL_TEXTURE_2D, env.texture);
   kesh_glEnableVertexAttribArray(0);
   kesh_glEnableVertexAttribArray(1);
   // Each vertex is four floats, x, y, u, v, hence the stride of 16 bytes and the second pointer
   // two floats in. These are client-side arrays, read when the draw is issued; with a buffer
   // bound to GL_ARRAY_BUFFER the pointers would be taken as offsets into it. GL fills the missing
   // z and w with 0 and 1.
   kesh_glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 16, v);
   kesh_glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 16, v + 2);
   kesh_glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
   kesh_glDisableVertexAttribArray(0);
   kesh_glDisableVertexAttribArray(1);
   GLHost_SwapBuffers(&env.window);
   Finish();
}

void
BM_GLWindowPresentVsRawQuadAndSwap(benchmark::State &state)
{
   Setup &env = Env();
   if (!env.ok) {
      state.SkipWithError("no GLBasic on this display");
      return;
   }
   bool ok = true;
   nvlbench::RunInterleaved(
      state,
      [&] {
         // The call stands left of && so that presenting goes on after a failure; the failure is
         // remembered and reported after the loop.
         ok = GLWindow_Present(&env.window, (int32_t)env.sid, &env.damage) && ok;
         Finish();
      },
      [&] { RawQuadAndSwap(env); });
   if (!ok) {
      state.SkipWithError("present failed");
   }
   state.SetItemsProcessed(state.iterations());
}

void
BM_GenericWriteImageVsTexSubImage(benchmark::State &state)
{
   Setup &env = Env();
   if (!env.ok) {
      state.SkipWithError("no GLBasic on this display");
      return;
   }
   nvlbench::RunInterleaved(
      state,
      [&] {
         env.Write();
         kesh_glFinish();
      },
      [&] {
         kesh_glActiveTextureARB(GL_TEXTURE0);
         kesh_glBindTexture(GL_TEXTURE_2D, env.texture);
         // Unpack state persists in the context and the renderer shares it, so the reference sets
         // its own values before each upload.
         kesh_glPixelStorei(GL_UNPACK_ROW_LENGTH, kW);
         kesh_glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
         // This format and type read each pixel as a 32-bit word with blue in the lowest byte,
         // which is the X8R8G8B8 layout.
         kesh_glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kW, kH, GL_BGRA,
                              GL_UNSIGNED_INT_8_8_8_8_REV, env.pixels.data());
         kesh_glFinish();
      });
   // One upload is 1920 * 1080 * 4 = 8,294,400 bytes.
   state.SetBytesProcessed((int64_t)state.iterations() * kW * kH * 4);
}

BENCHMARK(BM_GLWindowPresentVsRawQuadAndSwap)
   ->UseManualTime()
   ->Unit(benchmark::kMillisecond)
   ->Repetitions(7);
BENCHMARK(BM_GenericWriteImageVsTexSubImage)
   ->UseManualTime()
   ->Unit(benchmark::kMillisecond)
   ->Repetitions(7);

} // namespace

BENCHMARK_MAIN();
