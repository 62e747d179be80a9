/*
 * The EGL host against Mesa (llvmpipe) on the X11 platform of an Xvfb
 * that the test starts: start pbuffer, per-window pbuffers, the
 * make-current cache and a framebuffer read back.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "glHost.h"
#include "glReadback.h"
#include "keshGL.h"
#include "logLines.h"
#include "preference.h"
#include "qel.h"
#include "qelLock.h"
#include "swb.h"
#include "testSupport.h"
#include "glTestEnv.h"
#include "xconnection.h"
#include "xvfb.h"

/* Mesa's driver is unmapped before the leak check; see glHostX11Test. */
extern "C" const char *
__asan_default_options()
{
   return "detect_leaks=0";
}

namespace {

using nvltest::GLTest_Pref;

int makeCurrentCalls;
// Holds the real entry point while a test has its own function in the global pointer.
decltype(kesh_eglMakeCurrent) realMakeCurrent;

// Counts the call and passes it on, so the binding really changes and the current context can
// still be checked.
EGLBoolean
CountingMakeCurrent(EGLDisplay d, EGLSurface draw, EGLSurface read, EGLContext c)
{
   makeCurrentCalls++;
   return realMakeCurrent(d, draw, read, c);
}

// Starting from -1 keeps a failed query apart from a real size, since EGL leaves the value
// untouched on failure.
EGLint
SurfaceSize(EGLSurface surface, EGLint which)
{
   EGLint v = -1;
   kesh_eglQuerySurface(GLHostEGL_GetDisplay(), surface, which, &v);
   return v;
}

class GLHostEGLTest : public ::testing::Test {
protected:
   /* One server and one host for the program: the EGL display is kept once made. */
   static void SetUpTestSuite()
   {
      X11Test_InitOnce();
      SWB_Init();
      setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
      xvfb = new nvltest::Xvfb();
      ASSERT_TRUE(xvfb->Start());
      // Set only once the server is up, and before any test starts the host, which finds the
      // server through this variable.
      setenv("DISPLAY", xvfb->name.c_str(), 1);
   }

   static void TearDownTestSuite()
   {
      delete xvfb;
   }

   // The preference has to be in place before the configuration is loaded, and the configuration
   // before GLHost_UsesEGL is asked. The host comes last.
   void SetUp() override
   {
      log = nvltest::LogLines::Install();
      ASSERT_TRUE(Preference_InitWithoutUserFiles());
      GLTest_Pref("qel.gl.enableEGL", "TRUE");
      qelGlobals.configLoaded = false;
      QELConfig_Load();
      ASSERT_TRUE(GLHost_UsesEGL());
      ASSERT_TRUE(GLHost_InitGL());
      ASSERT_TRUE(GLHost_Init(true)) << log->Text();
      KeshGL_LogInfo(false, "GLRenderer: ");   /* as the renderer start does */
   }

   // Takes down in the reverse order of SetUp, so the host goes while the GL entry points are
   // still loaded.
   void TearDown() override
   {
      GLHost_Exit();
      KeshGL_Unload();
      QELConfig_Unload();
      Preference_Exit();
   }

   static nvltest::Xvfb *xvfb;
   nvltest::LogLines *log = nullptr;
};

nvltest::Xvfb *GLHostEGLTest::xvfb;

TEST_F(GLHostEGLTest, StartsOnASmallPbuffer)
{
   // The expected text stops after "robust: ", leaving that value open.
   EXPECT_TRUE(log->HasLine("GLHostEGL: : Created context with GL 4.4, core: 0, robust: "))
      << log->Text();
   EGLSurface start = GLHostEGL_GetStartSurface();
   ASSERT_NE(start, EGL_NO_SURFACE);
   EXPECT_EQ(SurfaceSize(start, EGL_WIDTH), 64);
   EXPECT_EQ(SurfaceSize(start, EGL_HEIGHT), 64);
   EXPECT_EQ(kesh_eglGetCurrentContext(), GLHostEGL_GetContext());
   EXPECT_EQ(kesh_eglGetCurrentSurface(EGL_DRAW), start);
   EXPECT_EQ(GLTest_ClearAndReadPixel(0.0f, 1.0f, 0.0f, 1.0f), 0x00ff00ffu);
   EXPECT_EQ(GLHost_FindWindowByHandle(0xdeadbeef), -1);
}

TEST_F(GLHostEGLTest, SameBindingMakesOneCall)
{
   realMakeCurrent = kesh_eglMakeCurrent;
   kesh_eglMakeCurrent = CountingMakeCurrent;
   makeCurrentCalls = 0;
   GLHost_ReleaseCurrent();
   EXPECT_EQ(kesh_eglGetCurrentContext(), EGL_NO_CONTEXT);
   GLHost_MakeCurrent();
   GLHost_MakeCurrent();
   // The release is one call and the first GLHost_MakeCurrent the second. The repeat finds the
   // same binding and adds none: 1 + 1 + 0 = 2.
   EXPECT_EQ(makeCurrentCalls, 2);
   EXPECT_EQ(kesh_eglGetCurrentContext(), GLHostEGL_GetContext());
   // The pointer is global, so the counter would stay installed beyond this test if it were not
   // put back.
   kesh_eglMakeCurrent = realMakeCurrent;
}

TEST_F(GLHostEGLTest, EachWindowGetsAPbufferOfItsSize)
{
   SWBWindow window = {};
   window.id = 2;
   // The rectangle is given by its edges, not by a size: 42 - 10 = 32 wide and 26 - 10 = 16 high.
   window.destRect = {10, 10, 42, 26};
   ASSERT_TRUE(GLHost_DefineWindow(&window, GLHOST_WINDOW_DEFINED));
   ASSERT_TRUE(GLHost_MakeWindowCurrent(&window));
   EGLSurface first = GLHostEGL_GetCurrentDraw();
   ASSERT_NE(first, EGL_NO_SURFACE);
   EXPECT_EQ(SurfaceSize(first, EGL_WIDTH), 32);
   EXPECT_EQ(SurfaceSize(first, EGL_HEIGHT), 16);

   /* A new size makes a new surface; the bound old one is let go first. */
   window.destRect = {0, 0, 8, 8};
   ASSERT_TRUE(GLHost_DefineWindow(&window, GLHOST_WINDOW_MOVED));
   EXPECT_EQ(GLHostEGL_GetCurrentDraw(), EGL_NO_SURFACE);
   ASSERT_TRUE(GLHost_MakeWindowCurrent(&window));
   EGLSurface second = GLHostEGL_GetCurrentDraw();
   EXPECT_EQ(SurfaceSize(second, EGL_WIDTH), 8);
   EGLint v = 0;
   // A query that fails on the old handle shows that the surface was destroyed, not just unbound.
   EXPECT_FALSE(kesh_eglQuerySurface(GLHostEGL_GetDisplay(), first, EGL_WIDTH, &v));

   /* A release forgets the window: the lock's make-current takes the start surface. */
   GLHost_ReleaseCurrent();
   QELGLLock_Acquire();
   EXPECT_EQ(kesh_eglGetCurrentSurface(EGL_DRAW), GLHostEGL_GetStartSurface());
   QELGLLock_Release();

   SWBWindow unknown = window;
   // This id was never defined, so there is no surface to bind and the call reports failure.
   unknown.id = 40;
   EXPECT_FALSE(GLHost_MakeWindowCurrent(&unknown));
   GLHost_DestroyWindow(&unknown);   /* beyond the array: ignored */
   GLHost_DestroyWindow(&window);
   EXPECT_FALSE(kesh_eglQuerySurface(GLHostEGL_GetDisplay(), second, EGL_WIDTH, &v));
}

// Stands in for a driver that refuses every binding.
EGLBoolean
FailingMakeCurrent(EGLDisplay, EGLSurface, EGLSurface, EGLContext)
{
   return EGL_FALSE;
}

TEST_F(GLHostEGLTest, StartSurfaceLostEndsTheProgram)
{
   // The fast style forks the running process, so the child inherits the host that SetUp started.
   // The replaced pointer stays in the child and needs no restoring here.
   GTEST_FLAG_SET(death_test_style, "fast");
   // The release comes first because SetUp may leave the start surface bound, and a cached binding
   // would return without reaching the failing function. The pattern is anchored at both ends, so
   // other output on stderr fails the test too.
   EXPECT_DEATH(
      {
         GLHost_ReleaseCurrent();
         kesh_eglMakeCurrent = FailingMakeCurrent;
         GLHost_MakeCurrent();
      },
      "^VERIFY qel/renderers/gl/GLHostEGL:964\n$");
}

} // namespace
