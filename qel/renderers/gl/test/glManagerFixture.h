/*
 * A full-list GL context on Mesa (llvmpipe) under an Xvfb of the test's
 * own, with the display core's memory manager and the "GLRenderer"
 * reservation, for the GL manager tests. Each test starts its own server
 * and host so that configuration set before Start() counts.
 */
#pragma once

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "GLManager.h"
#include "glHost.h"
#include "keshGL.h"
#include "logLines.h"
#include "preference.h"
#include "qel.h"
#include "qelMemEnvironment.h"
#include "qelMemMgr.h"
#include "glTestEnv.h"
#include "testSupport.h"
#include "xconnection.h"
#include "xvfb.h"

namespace nvltest {

class GLManagerFixture : public ::testing::Test {
protected:
   /* For looking at a failing start: the lines also go to standard error. */
   static void EchoToStderr(LogOutput *out, const LogLineRecord *r, size_t length,
                            const char *text)
   {
      fwrite(text, 1, length, stderr);
      LogLines::Write(out, r, length, text);
   }

   static void SetUpTestSuite() { GLTest_InitSoftwareSuite(); }

   void SetUp() override
   {
      ASSERT_TRUE(HaveProgram("Xvfb")) << "tools/bootstrap installs xvfb";
      log = LogLines::Install();
      if (getenv("NVL_TEST_LOG_STDERR") != nullptr) {
         log->head.write = EchoToStderr;
      }
      ASSERT_TRUE(Preference_InitWithoutUserFiles());
      XConnection_Init();
      memset(glQuirkCache, 0, sizeof glQuirkCache);
   }

   void TearDown() override
   {
      if (glManager.initialized) {
         GLManager_Exit();
      }
      QELMemMgr_ReservePool(QELMemKind_GLRenderer, false);
      GLHost_Exit();
      KeshGL_Unload();
      XConnection_Exit();
      QELConfig_Unload();
      Preference_Exit();
   }

   static void Pref(const std::string &key, const std::string &value) { GLTest_Pref(key, value); }

   /* Server and configuration: the display, any driver allowed, and the given preferences. */
   void ConfigureServer(const std::vector<std::pair<std::string, std::string>> &prefs = {})
   {
      ASSERT_TRUE(xvfb.Start());
      Pref("qel.x.displayStringOverride", xvfb.name);
      Pref("qel.gl.allowUnsupportedDrivers", "TRUE");
      for (const auto &p : prefs) {
         Pref(p.first, p.second);
      }
      qelGlobals.configLoaded = false;
      QELConfig_Load();
   }

   /* Server, configuration, library and a context of the full (or basic) list. */
   void StartHost(const std::vector<std::pair<std::string, std::string>> &prefs = {},
                  bool full = true)
   {
      ConfigureServer(prefs);
      if (::testing::Test::HasFatalFailure()) {
         return;
      }
      ASSERT_TRUE(GLHost_InitGL());
      ASSERT_TRUE(GLHost_Init(full)) << log->Text();
      GLHost_MakeCurrent();
      /* The GL info pass reads the version, vendor and extensions. */
      KeshGL_LogInfo(true, "GLRenderer: ");
   }

   /* The host and a started manager. */
   void StartManager(const std::vector<std::pair<std::string, std::string>> &prefs = {})
   {
      StartHost(prefs);
      QELMemMgr_ReservePool(QELMemKind_GLRenderer, true);
      ASSERT_TRUE(GLManager_Init()) << log->Text();
   }

   Xvfb xvfb;
   LogLines *log = nullptr;
};

/* A 2D RGBA8 texture in a framebuffer object, bound for drawing. */
struct GLTestTarget {
   GLuint tex = 0, fbo = 0;
   int w, h;

   GLTestTarget(int width, int height) : w(width), h(height)
   {
      kesh_glGenTextures(1, &tex);
      kesh_glBindTexture(GL_TEXTURE_2D, tex);
      kesh_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
      kesh_glGenFramebuffers(1, &fbo);
      kesh_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
      kesh_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
   }
   ~GLTestTarget()
   {
      kesh_glBindFramebuffer(GL_FRAMEBUFFER, 0);
      kesh_glDeleteFramebuffers(1, &fbo);
      kesh_glDeleteTextures(1, &tex);
   }
   /* One pixel as 0xRRGGBBAA. */
   uint32_t Pixel(int x, int y) const
   {
      uint8_t px[4] = {};
      kesh_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
      kesh_glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
      return (uint32_t)px[0] << 24 | (uint32_t)px[1] << 16 | (uint32_t)px[2] << 8 | px[3];
   }
};

}  // namespace nvltest
