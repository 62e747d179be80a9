/*
 * glBasicFixture.h --
 *
 *    GLBasic on Mesa's llvmpipe under an Xvfb that the test starts, with
 *    the memory manager and the render-ops layer, and the CPU renderer
 *    beside it so the same operations can run through both tables. The
 *    GLBasic and GLWindow tests share it.
 */
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "glBasicInt.h"
#include "glHost.h"
#include "keshGL.h"
#include "logLines.h"
#include "preference.h"
#include "qel.h"
#include "qelMemMgr.h"
#include "renderMain.h"
#include "renderOps.h"
#include "testSupport.h"
#include "../../gl/test/glTestEnv.h"
#include "xconnection.h"
#include "xvfb.h"

namespace nvltest {

// Brings up the services GLBasic depends on in SetUp and takes them down in TearDown, leaving the
// renderers to StartGLBasic so that a test can set preferences in between. Define records each
// surface with the table that owns it, Write and Read move whole images through that table, and
// StopAll uses the record to destroy surfaces before their renderer stops. The log, the surface
// list and the two running flags are the state these methods share.
inline void
GLBasicPref(const std::string &key, const std::string &value)
{
   GLTest_Pref(key, value);
}

class GLBasicFixture : public ::testing::Test {
protected:
   static void SetUpTestSuite() { GLTest_InitSoftwareSuite(); }

   // A failed ASSERT here ends SetUp and skips the test body, but GoogleTest still calls TearDown,
   // so TearDown has to cope with renderers that never started.
   void SetUp() override
   {
      ASSERT_TRUE(HaveProgram("Xvfb")) << "tools/bootstrap installs xvfb";
      log = LogLines::Install();
      QELMemMgr_Init();
      ASSERT_TRUE(Preference_InitWithoutUserFiles());
      XConnection_Init();
      QELRenderOps_PowerOn();
      /* Renderer selection learns GLBasic's table as the program's start-up gives it. */
      RenderMain_RegisterTable(5, &glBasicOps);
      ASSERT_TRUE(xvfb.Start());
      GLBasicPref("qel.x.displayStringOverride", xvfb.name);
   }

   void TearDown() override
   {
      // Surfaces and renderers go first, while the display connection, render-ops layer and memory
      // manager they rely on are still up.
      StopAll();
      RenderMain_RegisterTable(5, nullptr);
      QELRenderOps_PowerOff();
      XConnection_Exit();
      QELConfig_Unload();
      Preference_Exit();
      QELMemMgr_Exit();
      unsetenv("MESA_GL_VERSION_OVERRIDE");
      unsetenv("MESA_GLSL_VERSION_OVERRIDE");
   }

   /* Reads the settings given so far; GLX accepts Mesa only with the allow key. */
   void LoadConfig(bool allowMesa = true)
   {
      if (allowMesa) {
         GLBasicPref("qel.gl.allowUnsupportedDrivers", "TRUE");
      }
      QELConfig_Unload();   /* frees the strings of the load before */
      QELConfig_Load();
   }

   bool StartGLBasic(bool allowMesa = true)
   {
      LoadConfig(allowMesa);
      QELRenderOps_Set(&glBasicOps);
      // The fill pattern makes a field that StartRenderer leaves unwritten show up as 0xA5 bytes
      // instead of a plausible zero.
      memset(&caps, 0xA5, sizeof caps);
      running = glBasicOps.StartRenderer(&caps);
      if (!running) {
         QELRenderOps_Clear();
         return false;
      }
      QELRenderOps_UpdateFeatureFlags();
      RenderOpsCaps cpuCaps;
      // A CPU renderer that fails to start does not change the result; tests that compare both
      // renderers check cpuRunning themselves.
      cpuRunning = qelBasicOps.StartRenderer(&cpuCaps);
      return true;
   }

   void StopAll()
   {
      // Each id goes back through the table that defined it, and only if that renderer is running.
      // Clearing the lists and flags afterwards makes a second call do nothing.
      for (uint32_t sid : defined) {
         const RenderOps *ops = ownerIsGL[sid] ? &glBasicOps : &qelBasicOps;
         if ((ownerIsGL[sid] && running) || (!ownerIsGL[sid] && cpuRunning)) {
            QELRenderOps_DestroySurface(ops, sid);
         }
      }
      defined.clear();
      ownerIsGL.clear();
      if (cpuRunning) {
         qelBasicOps.StopRenderer();
         cpuRunning = false;
      }
      if (running) {
         glBasicOps.StopRenderer();
         QELRenderOps_Clear();
         running = false;
      }
   }

   uint32_t Define(const RenderOps *ops, uint32_t format, uint32_t w, uint32_t h)
   {
      // The size argument packs width in the low 32 bits and height in the high 32: 32 x 24
      // becomes 0x0000001800000020.
      uint32_t sid = QELRenderOps_DefineSurface(ops, 0x28, 0, 2, 6, 0, format, 1, 1, 0, 0,
                                                (uint64_t)w | ((uint64_t)h << 32), 1, 1, 0);
      defined.push_back(sid);
      // The vector is indexed by surface id, so it grows to sid + 1. Ids skipped on the way read
      // false, which does no harm because StopAll looks up only ids in defined.
      if (ownerIsGL.size() <= sid) {
         ownerIsGL.resize(sid + 1);
      }
      ownerIsGL[sid] = ops == &glBasicOps;
      return sid;
   }

   static uint32_t Bpp(uint32_t format)
   {
      return SVGA3dSurface_BytesPerPixel((SVGA3dSurfaceFormat)format);
   }

   /* Writes a whole w x h image of tightly packed rows. */
   void Write(const RenderOps *ops, uint32_t sid, const std::vector<uint8_t> &bytes)
   {
      const RenderOpsSurface *s = QELRenderOps_GetSurface(sid);
      SVGA3dSurfaceImage host = {};
      host.format = (SVGA3dSurfaceFormat)s->format;
      host.size = { s->width, s->height, 1 };
      // The pitch follows from the surface's own width and format, so bytes must hold the full
      // image in that format.
      host.rowPitch = SVGA3dSurface_CalcPitch(&g_SVGA3dSurfaceDescs[s->format], &host.size);
      SVGA3dSurface_FillImageInfo(&host);
      host.data = const_cast<uint8_t *>(bytes.data());
      RenderOpsImageId id = { sid, 0, 0 };
      SVGA3dCopyBox box = { 0, 0, 0, s->width, s->height, 1, 0, 0, 0 };
      ops->WriteImage(&host, &id, 0, &box);
   }

   std::vector<uint8_t> Read(const RenderOps *ops, uint32_t sid)
   {
      const RenderOpsSurface *s = QELRenderOps_GetSurface(sid);
      SVGA3dSurfaceImage host = {};
      host.format = (SVGA3dSurfaceFormat)s->format;
      host.size = { s->width, s->height, 1 };
      host.rowPitch = SVGA3dSurface_CalcPitch(&g_SVGA3dSurfaceDescs[s->format], &host.size);
      SVGA3dSurface_FillImageInfo(&host);
      std::vector<uint8_t> out(SVGA3dSurface_CalcTotalSize(host.format, &host.size, 1, 1, 1, 0));
      host.data = out.data();
      RenderOpsImageId id = { sid, 0, 0 };
      SVGA3dCopyBox box = { 0, 0, 0, s->width, s->height, 1, 0, 0, 0 };
      ops->ReadImage(&id, &host, &box);
      return out;
   }

   /* A pattern that differs in every channel from pixel to pixel. */
   static std::vector<uint8_t> Pattern(uint32_t w, uint32_t h, uint32_t bpp, uint32_t seed)
   {
      std::vector<uint8_t> v((size_t)w * h * bpp);
      // A linear congruential generator: the same arguments give the same bytes on each call, so
      // both renderers can be fed equal input. Bits 16 to 23 are taken because the lowest bits of
      // such a generator repeat after very short cycles.
      uint32_t x = seed * 2654435761u + 12345u;
      for (uint8_t &b : v) {
         x = x * 1103515245u + 12345u;
         b = (uint8_t)(x >> 16);
      }
      return v;
   }

   bool Logged(const std::string &line) { return log->HasLine(line); }

   size_t Count(const std::string &line) { return log->CountLines(line); }

   Xvfb xvfb;
   LogLines *log = nullptr;
   RenderOpsCaps caps;
   bool running = false;
   bool cpuRunning = false;
   std::vector<uint32_t> defined;
   std::vector<bool> ownerIsGL;
};

}  // namespace nvltest
