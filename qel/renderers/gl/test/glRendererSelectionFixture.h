/*
 * The full GL renderer under renderer selection on llvmpipe, with its
 * table registered as the display core does: the fixture and the row test
 * that glRendererSelectionTest (Mesa's own GL version) and
 * glRendererSelectionGL31Test (a GL 3.1 host) instantiate with their rows.
 * Mesa reads MESA_GL_VERSION_OVERRIDE once, at the process's first
 * context, so a host version is a property of the test program, never of
 * one row.
 */
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "../../glBasic/test/glBasicFixture.h"
#include "GLRenderer.h"
#include "qelLock.h"
#include "renderMain.h"
#include "shim3D.h"
#include "xconnection.h"

namespace nvltest {

class GLRendererSelectionTest : public nvltest::GLBasicFixture {
protected:
   static void SetUpTestSuite()
   {
      GLBasicFixture::SetUpTestSuite();
      QELLock_Init();
   }
   void SetUp() override
   {
      GLBasicFixture::SetUp();
      QELMsgQueue_Init();
      RenderMain_RegisterTable(4, &glRenderOps);
   }
   void TearDown() override
   {
      RenderMain_PowerOff();
      if (consoleHeld) {
         XConnection_CloseConsoleDisplay();
      }
      qelGlobals.config.qel_forceRenderer = nullptr;
      RenderMain_RegisterTable(4, nullptr);
      QELMsgQueue_Deliver();
      QELMsgQueue_Exit();
      GLBasicFixture::TearDown();
   }

   /*
    * The settings, and the console display held open across renderer
    * starts and stops as the X layer holds it in the program.
    */
   void Settings(bool holdConsole = true)
   {
      LoadConfig();
      if (holdConsole) {
         consoleHeld = XConnection_OpenConsoleDisplay();
         ASSERT_TRUE(consoleHeld);
      }
   }

   /* A surface of the running GL renderer holding a pattern. */
   uint32_t DefineWithPattern(uint32_t w, uint32_t h, uint32_t seed)
   {
      uint32_t sid = QELRenderOps_DefineSurface(&glRenderOps, 0x28, 0, 2, 6, 0, SVGA3D_X8R8G8B8,
                                                1, 1, 0, 0, (uint64_t)w | ((uint64_t)h << 32),
                                                1, 1, 0);
      Write(&glRenderOps, sid, Pattern(w, h, 4, seed));
      return sid;
   }

   bool consoleHeld = false;
};

/* One selection a row, on the host GL version of the test program. */
struct SelectionRow {
   const char *name;
   int32_t prefer3D;
   bool force;
   int32_t chosen;
   const char *lines[4];
};

void
PrintTo(const SelectionRow &row, std::ostream *os)
{
   *os << row.name;
}


class GLRendererSelectionRowTest : public GLRendererSelectionTest,
                                   public ::testing::WithParamInterface<SelectionRow> {};

TEST_P(GLRendererSelectionRowTest, SettingsChooseTheRendererAndItsStopUndoesIt)
{
   static char gl[] = "GLRenderer";
   const SelectionRow &r = GetParam();
   /*
    * The console stays open across the failed GL start, its unload and
    * GLBasic's load of GL again: closing it afterwards must not run a hook
    * of an unmapped copy of libGL.
    */
   Settings();
   log->lines.clear();
   qelGlobals.config.qel_allowAcceleratedRenderers = 1;
   qelGlobals.config.qel_prefer3dRenderer = r.prefer3D;
   qelGlobals.config.qel_forceRenderer = r.force ? gl : nullptr;
   ASSERT_TRUE(RenderMain_PowerOn()) << log->Text();
   EXPECT_EQ(RenderMain_GetCurrentRenderer(), r.chosen) << log->Text();
   for (const char *l : r.lines) {
      if (l != nullptr) {
         EXPECT_TRUE(Logged(l)) << l << log->Text();
      }
   }
   if (r.chosen == 4) {
      std::string renderer = keshGL.renderer != nullptr ? keshGL.renderer : "";
      EXPECT_NE(renderer.find("llvmpipe"), std::string::npos);
      EXPECT_TRUE(Logged("GL Renderer: Starting on \"" + renderer + "\"\n")) << log->Text();
      EXPECT_EQ(QELRenderOps_Installed()->StartRenderer, glRenderOps.StartRenderer);
      EXPECT_EQ(RenderMain_GetCaps()->has3D, 1);
      EXPECT_GE(RenderMain_GetMaxTextureSize(), 8192u);
      ASSERT_NE(Shim3D_Backend(), nullptr);
      EXPECT_EQ(Shim3D_Backend()->Draw, glShim3DBackendOps.Draw);
   } else {
      EXPECT_EQ(QELRenderOps_Installed()->StartRenderer, glBasicOps.StartRenderer);
      EXPECT_EQ(Shim3D_Backend(), nullptr) << "the failed GL start stopped Shim3D again";
   }
   EXPECT_FALSE(Logged("XConnection: Attempting to find an X server with direct rendering...\n"))
      << "the renderer started on the test's own server";
   log->lines.clear();
   RenderMain_PowerOff();
   EXPECT_EQ(Logged("GL Renderer: Stopping\n"), r.chosen == 4) << log->Text();
   EXPECT_FALSE(keshGL.loaded) << "the stop unloads GL";
   EXPECT_EQ(Shim3D_Backend(), nullptr);
   qelGlobals.config.qel_forceRenderer = nullptr;
}

} // namespace nvltest
