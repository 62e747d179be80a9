/*
 * The EGL host on Mesa's surfaceless platform, chosen by
 * "qel.gl.enableEGLMesa" alone: no start pbuffer, the context bound
 * without a surface, rendering into a framebuffer object.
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
#include "../../../x11/test/x11TestInit.h"

/* Mesa's driver is unmapped before the leak check; see glHostX11Test. */
extern "C" const char *
__asan_default_options()
{
   return "detect_leaks=0";
}

namespace {

// Everything runs in one test because the environment, the preference and the host each build on
// the step before: platform, configuration, host, then binding checks.
TEST(GLHostEGLMesaTest, SurfacelessContextRendersIntoAFramebuffer)
{
   X11Test_InitOnce();
   setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
   // Mesa reads these variables when EGL starts, so they are set before the host is. With DISPLAY
   // unset as well, no X server can be picked up by chance.
   setenv("EGL_PLATFORM", "surfaceless", 1);
   unsetenv("DISPLAY");
   nvltest::LogLines *log = nvltest::LogLines::Install();
   ASSERT_TRUE(Preference_InitWithoutUserFiles());
   Preference_SetFromString("qel.gl.enableEGLMesa=TRUE", true);
   qelGlobals.configLoaded = false;
   QELConfig_Load();
   ASSERT_TRUE(GLHost_UsesEGL());

   ASSERT_TRUE(GLHost_InitGL());
   // The false argument asks for the basic context, hence GL 2.1 in the log line below.
   ASSERT_TRUE(GLHost_Init(false)) << log->Text();
   EXPECT_TRUE(log->HasLine("GLHostEGL: : Created context with GL 2.1, core: 0, robust: 0\n"))
      << log->Text();
   EXPECT_EQ(GLHostEGL_GetStartSurface(), EGL_NO_SURFACE);
   EXPECT_EQ(kesh_eglGetCurrentContext(), GLHostEGL_GetContext());
   // A context is current while its draw surface is none, so the clear further down needs a
   // framebuffer object to render into.
   EXPECT_EQ(kesh_eglGetCurrentSurface(EGL_DRAW), EGL_NO_SURFACE);
   KeshGL_LogInfo(true, "GLBasic: ");
   EXPECT_TRUE(log->HasLine("GLBasic: EGL Host Extensions: EGL_")) << log->Text();
   // The pixel packs red in the top byte and alpha in the lowest: 1, 0, 1, 1 reads back as ff 00
   // ff ff.
   EXPECT_EQ(GLTest_ClearAndReadPixel(1.0f, 0.0f, 1.0f, 1.0f), 0xff00ffffu);

   GLHost_ReleaseCurrent();
   EXPECT_EQ(kesh_eglGetCurrentContext(), EGL_NO_CONTEXT);
   QELGLLock_Acquire();
   EXPECT_EQ(kesh_eglGetCurrentContext(), GLHostEGL_GetContext());
   QELGLLock_Release();

   GLHost_Exit();
   EXPECT_FALSE(glHostState.hostInitialized);
   EXPECT_EQ(GLHostEGL_GetContext(), EGL_NO_CONTEXT);
   KeshGL_Unload();
   QELConfig_Unload();
   Preference_Exit();
}

} // namespace
