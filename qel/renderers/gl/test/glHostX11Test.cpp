/*
 * The GLX host against Mesa (llvmpipe) on an Xvfb that the test starts:
 * the display check, context creation over the version lists, the
 * make-current cache and swap interval, sub-windows and the GL lock.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "glHost.h"
#include "keshGL.h"
#include "logLines.h"
#include "preference.h"
#include "qel.h"
#include "qelLock.h"
#include "qelMemMgr.h"
#include "swb.h"
#include "testSupport.h"
#include "glTestEnv.h"
#include "xconnection.h"
#include "xvfb.h"

/*
 * Mesa's driver is unmapped when its display closes, so its leftover
 * allocations reach the leak check without a module to name; they cannot
 * be told apart from ours, so this program runs without it.
 */
extern "C" const char *
__asan_default_options()
{
   return "detect_leaks=0";
}

namespace {

using nvltest::GLTest_Pref;

int makeCurrentCalls;
std::vector<GLXDrawable> boundDrawables; /* each call's draw drawable */
decltype(kesh_glXMakeContextCurrent) realMakeContextCurrent;

Bool
CountingMakeContextCurrent(Display *d, GLXDrawable draw, GLXDrawable read, GLXContext c)
{
   makeCurrentCalls++;
   boundDrawables.push_back(draw);
   return realMakeContextCurrent(d, draw, read, c);
}

int swapIntervalCalls;
int lastInterval = -1;

void
CountingSwapInterval(Display *, GLXDrawable, int interval)
{
   swapIntervalCalls++;
   lastInterval = interval;
}

const char kSwapLine[] = "GLHostX11: GLXContextSwitch This driver doesn't support "
                         "EXT_swap_control or MESA_swap_control. Buffer swap interval is "
                         "using system default value.\n";

class GLHostX11Test : public ::testing::Test {
protected:
   static void SetUpTestSuite() { nvltest::GLTest_InitSoftwareSuite(); }

   void SetUp() override
   {
      ASSERT_TRUE(nvltest::HaveProgram("Xvfb")) << "tools/bootstrap installs xvfb";
      log = nvltest::LogLines::Install();
      ASSERT_TRUE(Preference_InitWithoutUserFiles());
      XConnection_Init();
   }

   void TearDown() override
   {
      GLHost_Exit();
      KeshGL_Unload();
      XConnection_Exit();
      QELConfig_Unload();
      Preference_Exit();
   }

   /* Starts the server and reads the configuration; prefs set before count. */
   void Start(const std::vector<std::string> &extraArgs = {})
   {
      xvfb.extraArgs = extraArgs;
      ASSERT_TRUE(xvfb.Start());
      GLTest_Pref("qel.x.displayStringOverride", xvfb.name);
      qelGlobals.configLoaded = false;
      QELConfig_Load();
      ASSERT_TRUE(GLHost_InitGL());
   }

   void StartHost(bool full = true)
   {
      GLTest_Pref("qel.gl.allowUnsupportedDrivers", "TRUE");
      Start();
      ASSERT_TRUE(GLHost_Init(full)) << log->Text();
   }

   /*
    * The host with GL presentation started, and a mapped top-level
    * window of another client of the server (peer) to hold sub-windows.
    */
   void StartWithParent(unsigned width, unsigned height)
   {
      StartHost();
      ASSERT_TRUE(GLHost_StartWindowSystem(nullptr));
      peer = XOpenDisplay(xvfb.name.c_str());
      ASSERT_NE(peer, nullptr);
      parent = XCreateSimpleWindow(peer, DefaultRootWindow(peer), 0, 0, width, height, 0, 0, 0);
      XMapWindow(peer, parent);
      XSync(peer, False);
   }

   /* A presentation window in parent, defined to the host (a sub-window made). */
   SWBWindow DefineInParent(uint32_t id, const Rect &destRect)
   {
      SWBWindow window = {};
      window.id = id;
      window.hostWindow = parent;
      window.destRect = destRect;
      EXPECT_TRUE(GLHost_DefineWindow(&window, GLHOST_WINDOW_DEFINED));
      return window;
   }

   nvltest::Xvfb xvfb;
   nvltest::LogLines *log = nullptr;
   Display *peer = nullptr;
   Window parent = 0;
};

TEST_F(GLHostX11Test, MesaDriverRefusedWithoutAllowKey)
{
   Start();
   EXPECT_FALSE(GLHost_Init(true));
   EXPECT_FALSE(glHostState.hostInitialized);
   std::string d = "\"" + xvfb.name + "\"";
   EXPECT_TRUE(log->HasLine("GLHostX11: DISPLAY: " + d + " has an unsupported driver.\n"));
   EXPECT_TRUE(log->HasLine("GLHostX11: GLX ClientString: Mesa Project and SGI\n"))
      << log->Text();
   EXPECT_TRUE(log->HasLine("GLHostX11: Disabling 3D on this display due to presence of an "
                            "unsupported graphics driver.\n"));
   EXPECT_TRUE(log->HasLine("GLHostX11: Set the config option "
                            "qel.gl.allowUnsupportedDrivers=TRUE to override.\n"));
   EXPECT_TRUE(log->HasLine("GLHostX11: GLX_Init error: No X11 Display is available!\n"));
}

TEST_F(GLHostX11Test, ServerWithoutGLXRefused)
{
   GLTest_Pref("qel.gl.allowUnsupportedDrivers", "TRUE");
   Start({"-extension", "GLX"});
   EXPECT_FALSE(GLHost_Init(true));
   EXPECT_TRUE(log->HasLine("GLHostX11: DISPLAY: \"" + xvfb.name +
                            "\" doesn't support GLX extension.\n"))
      << log->Text();
}

/* Which context the lists create, by configuration. */
struct ContextCase {
   const char *name;
   const char *key;     /* null: none */
   const char *value;
   bool full;
   const char *created;
};

const ContextCase kContextCases[] = {
   {"FullListCompatRobustFirst", "qel.gl.allowBlacklistedDrivers", "TRUE", true,
    "GLHostX11: Created context with GL 4.4, core: 0, robust: 1, resetStrategy: "
    "NO_NOTIFICATION\n"},
   {"RobustnessForcedLosesContext", "kesh.GLX_ARB_create_context_robustness", "1", true,
    "GLHostX11: Created context with GL 4.4, core: 0, robust: 1, resetStrategy: "
    "LOSE_CONTEXT\n"},
   {"NoCompatProfileCoreFirst", "qel.gl.allowCompatProfile", "FALSE", true,
    "GLHostX11: Created context with GL 4.4, core: 1, robust: 1, resetStrategy: "
    "NO_NOTIFICATION\n"},
   {"BasicListTwoOneCompat", nullptr, nullptr, false,
    "GLHostX11: Created context with GL 2.1, core: 0, robust: 0, resetStrategy: "
    "NO_NOTIFICATION\n"},
};

class GLHostX11ContextTest : public GLHostX11Test,
                             public ::testing::WithParamInterface<ContextCase> {};

TEST_P(GLHostX11ContextTest, Created)
{
   const ContextCase &c = GetParam();
   if (c.key != nullptr) {
      GLTest_Pref(c.key, c.value);
   }
   StartHost(c.full);
   EXPECT_TRUE(log->HasLine("GLRenderer: Running on an unsupported driver. \n"));
   EXPECT_TRUE(log->HasLine(c.created)) << log->Text();
   EXPECT_TRUE(log->HasLine("GLHostX11: Found direct rendering display \"" + xvfb.name + "\""));
}

INSTANTIATE_TEST_SUITE_P(Lists, GLHostX11ContextTest, ::testing::ValuesIn(kContextCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(GLHostX11Test, InfoPassLogsMesaContext)
{
   GLTest_Pref("qel.gl.printGLExtensions", "TRUE");
   StartHost();
   KeshGL_LogInfo(true, "GLRenderer: ");
   if (nvltest::HaveProgram("glxinfo")) {
      /* What the server offers, for the test log. */
      std::string info;
      nvltest::RunShell("glxinfo -B -display " + xvfb.name, &info);
      printf("%s", info.c_str());
   }
   EXPECT_GE(keshGL.glMajor, 4);
   EXPECT_TRUE(KeshGL_RendererContains("llvmpipe")) << log->Text();
   EXPECT_TRUE(log->HasLine("GLRenderer: OpenGL Version: \""));
   EXPECT_TRUE(log->HasLine("GLRenderer: OpenGL Vendor: \""));
   EXPECT_TRUE(log->HasLine("GLRenderer: OpenGL Renderer: \""));
   EXPECT_TRUE(log->HasLine("GLRenderer: GLSL Version: \""));
   EXPECT_TRUE(log->HasLine("GLRenderer: OpenGL Host Extensions: GLX_"));
   EXPECT_TRUE(log->HasLine("GLRenderer: OpenGL Extensions: GL_"));
   EXPECT_TRUE(KESH_HAS(GL_ARB_sync));
   EXPECT_TRUE(KESH_HAS(GLX_ARB_create_context_profile));
   EXPECT_TRUE(log->HasLine("GLRenderer: KESH: Extension present, GL_ARB_sync\n"));
   EXPECT_TRUE(log->HasLine("GLRenderer: KESH: Extension missing, WGL_ARB_pixel_format\n"));
   /* The second resolution found what the context offers. */
   EXPECT_TRUE(KeshGL_HasProc("glTexStorage2D"));
}

TEST_F(GLHostX11Test, MakeCurrentCachesTheBinding)
{
   StartHost();
   realMakeContextCurrent = kesh_glXMakeContextCurrent;
   kesh_glXMakeContextCurrent = CountingMakeContextCurrent;
   makeCurrentCalls = 0;
   GLHost_ReleaseCurrent();
   EXPECT_EQ(makeCurrentCalls, 1);
   GLHost_MakeCurrent();
   GLHost_MakeCurrent();
   EXPECT_EQ(makeCurrentCalls, 2);
   EXPECT_EQ(kesh_glXGetCurrentContext(), GLHostX11_GetContext());

   /* With a swap-control extension every call turns the interval off. */
   qelGlobals.config.kesh_GLX_EXT_swap_control = 1;
   KeshGL_UpdateHostExtensions();
   auto realSwap = kesh_glXSwapIntervalEXT;
   kesh_glXSwapIntervalEXT = CountingSwapInterval;
   swapIntervalCalls = 0;
   GLHost_MakeCurrent();
   GLHost_MakeCurrent();
   EXPECT_EQ(swapIntervalCalls, 2);
   EXPECT_EQ(lastInterval, 0);
   EXPECT_EQ(makeCurrentCalls, 2);
   kesh_glXSwapIntervalEXT = realSwap;

   /* After the host stops both calls do nothing. */
   GLHost_Exit();
   makeCurrentCalls = 0;
   GLHost_MakeCurrent();
   GLHost_ReleaseCurrent();
   EXPECT_EQ(makeCurrentCalls, 0);
   kesh_glXMakeContextCurrent = realMakeContextCurrent;
}

TEST_F(GLHostX11Test, MissingSwapControlLoggedOnce)
{
   /* A fresh process: the message is logged once per process. */
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   EXPECT_EXIT(
      {
         StartHost();
         GLHost_ReleaseCurrent();
         GLHost_MakeCurrent();
         GLHost_ReleaseCurrent();
         GLHost_MakeCurrent();
         int count = (int)log->CountLines(kSwapLine);
         /* The server holds the status pipe open: stop it before leaving. */
         xvfb.process.Stop();
         _exit(count);
      },
      ::testing::ExitedWithCode(1), "");
}

TEST_F(GLHostX11Test, NothingBeforeOrAfterAFailedInit)
{
   Start();
   realMakeContextCurrent = kesh_glXMakeContextCurrent;
   kesh_glXMakeContextCurrent = CountingMakeContextCurrent;
   makeCurrentCalls = 0;
   GLHost_MakeCurrent();
   GLHost_ReleaseCurrent();
   EXPECT_FALSE(GLHost_Init(true));   /* Mesa refused without an allow key */
   int afterInit = makeCurrentCalls;
   GLHost_MakeCurrent();
   GLHost_ReleaseCurrent();
   EXPECT_EQ(makeCurrentCalls, afterInit);
   EXPECT_EQ(afterInit, 0);
   kesh_glXMakeContextCurrent = realMakeContextCurrent;
}

TEST_F(GLHostX11Test, GLLockMakesTheContextCurrent)
{
   StartHost();
   GLHost_ReleaseCurrent();
   EXPECT_EQ(kesh_glXGetCurrentContext(), nullptr);
   QELGLLock_Acquire();
   EXPECT_EQ(kesh_glXGetCurrentContext(), GLHostX11_GetContext());
   kesh_glClearColor(0, 0, 0, 0);
   EXPECT_EQ(kesh_glGetError(), 0u);
   QELGLLock_Release();
   EXPECT_EQ(kesh_glXGetCurrentContext(), nullptr);
}

TEST_F(GLHostX11Test, SubWindowFollowsThePresentationWindow)
{
   ASSERT_NO_FATAL_FAILURE(StartWithParent(200, 150));
   SWBWindow window = DefineInParent(3, {10, 20, 110, 70});

   std::string tree;
   ASSERT_EQ(nvltest::RunShell("xwininfo -display " + xvfb.name + " -tree -id " +
                                  std::to_string(parent), &tree), 0);
   EXPECT_NE(tree.find("\"QELWindow#3\""), std::string::npos) << tree;
   EXPECT_NE(tree.find("100x50+10+20"), std::string::npos) << tree;

   Window root, parentOut, *children = nullptr;
   unsigned int count = 0;
   XQueryTree(peer, parent, &root, &parentOut, &children, &count);
   ASSERT_EQ(count, 1u);
   Window child = children[0];
   XFree(children);
   XWindowAttributes attrs;
   XGetWindowAttributes(peer, child, &attrs);
   EXPECT_EQ(attrs.map_state, IsViewable);
   EXPECT_EQ(attrs.all_event_masks & 0x28000, 0x28000);
   XGetWindowAttributes(peer, parent, &attrs);
   EXPECT_EQ(attrs.all_event_masks & 0x60007D, 0x60007D);

   /* Moved and resized. */
   window.destRect = {5, 6, 45, 36};
   EXPECT_TRUE(GLHost_DefineWindow(&window, GLHOST_WINDOW_MOVED));
   XSync(XConnection_GetConsoleDisplay(), False);
   Window r;
   int x, y;
   unsigned int w, h, bw, depth;
   XGetGeometry(peer, child, &r, &x, &y, &w, &h, &bw, &depth);
   EXPECT_EQ(x, 5);
   EXPECT_EQ(y, 6);
   EXPECT_EQ(w, 40u);
   EXPECT_EQ(h, 30u);

   /* Both handles lead back to the SWB window, and its handles to them. */
   QELMemMgr_Init();
   SWB_Init();
   SWBWindow def = {};
   def.id = 3;
   def.groupId = SWB_NO_GROUP;
   def.srcScreenId = -1;
   def.srcRect = {0, 0, 40, 30};
   def.destRect = {5, 6, 45, 36};
   def.pixelScale = 1;
   def.hostWindow = parent;
   def.hostWindowWidth = 200;
   def.hostWindowHeight = 150;
   for (SWBWindowOverlay &o : def.overlays) {
      o.bitmapId = SWB_NO_BITMAP;
   }
   SWBWindow_Define(&def);
   ASSERT_NE(SWBWindow_Lookup(3), nullptr);
   EXPECT_EQ(GLHost_FindWindowByHandle(parent), 3);
   EXPECT_EQ(GLHost_FindWindowByHandle(child), 3);
   EXPECT_EQ(GLHost_FindWindowByHandle(child + 1000), -1);
   uint64_t native = 0, sub = 0;
   EXPECT_TRUE(GLHost_GetWindowHandles(3, &native, &sub));
   EXPECT_EQ(native, (uint64_t)parent);
   EXPECT_EQ(sub, (uint64_t)child);
   EXPECT_FALSE(GLHost_GetWindowHandles(4, &native, &sub));
   SWBWindow_Destroy(SWBWindow_Lookup(3));
   EXPECT_EQ(GLHost_FindWindowByHandle(parent), -1);
   SWB_Exit();
   QELMemMgr_Exit();

   /* A redefinition replaces the child instead of adding one. */
   ASSERT_TRUE(GLHost_DefineWindow(&window, GLHOST_WINDOW_DEFINED));
   XSync(XConnection_GetConsoleDisplay(), False);
   XQueryTree(peer, parent, &root, &parentOut, &children, &count);
   EXPECT_EQ(count, 1u);
   XFree(children);

   /* Moving a window that has no child is harmless. */
   SWBWindow other = window;
   other.id = 9;
   EXPECT_TRUE(GLHost_DefineWindow(&other, GLHOST_WINDOW_MOVED));

   GLHost_DestroyWindow(&window);
   XSync(XConnection_GetConsoleDisplay(), False);
   XQueryTree(peer, parent, &root, &parentOut, &children, &count);
   EXPECT_EQ(count, 0u);
   if (children != nullptr) {
      XFree(children);
   }
   /* Every console reference came back: stopping closes the console role. */
   GLHost_StopWindowSystem();
   EXPECT_EQ(XConnection_GetConsoleDisplay(), nullptr);
   XCloseDisplay(peer);
}

/*
 * The GL lock passes between threads and unbinds the context at each
 * release. The window presented to last is what the next holder binds,
 * so a present finds it in place: one bind and one unbind a turn, and the
 * window's buffers (Mesa frees a window drawable's buffers once the context
 * moves to another drawable) keep what was drawn into them.
 */
TEST_F(GLHostX11Test, TheWindowPresentedToStaysTheBindingAcrossTheGLLock)
{
   ASSERT_NO_FATAL_FAILURE(StartWithParent(64, 48));
   SWBWindow window = DefineInParent(2, {0, 0, 64, 48});

   ASSERT_TRUE(GLHost_MakeWindowCurrent(&window));
   GLXDrawable drawable = GLHostX11_GetCurrentDraw();
   ASSERT_NE(drawable, 0u);
   kesh_glClearColor(1, 0, 0, 1);
   kesh_glClear(GL_COLOR_BUFFER_BIT);
   kesh_glFinish();

   realMakeContextCurrent = kesh_glXMakeContextCurrent;
   kesh_glXMakeContextCurrent = CountingMakeContextCurrent;
   makeCurrentCalls = 0;
   boundDrawables.clear();
   GLHost_ReleaseCurrent();
   for (int turn = 0; turn < 3; turn++) {
      std::thread([&] {
         GLHost_MakeCurrent();
         EXPECT_TRUE(GLHost_MakeWindowCurrent(&window));
         GLHost_ReleaseCurrent();
      }).join();
   }
   EXPECT_EQ(makeCurrentCalls, 1 + 3 * 2);
   std::vector<GLXDrawable> want = {0, drawable, 0, drawable, 0, drawable, 0};
   EXPECT_EQ(boundDrawables, want);

   GLHost_MakeCurrent();
   EXPECT_EQ(GLHostX11_GetCurrentDraw(), drawable);
   kesh_glBindFramebuffer(GL_FRAMEBUFFER, 0);
   kesh_glReadBuffer(GL_BACK);
   uint8_t px[4] = {};
   kesh_glReadPixels(10, 10, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
   EXPECT_EQ(px[0], 255);
   EXPECT_EQ(px[1], 0);
   EXPECT_EQ(px[2], 0);
   kesh_glXMakeContextCurrent = realMakeContextCurrent;
   GLHost_ReleaseCurrent();

   /*
    * The window goes while the GL lock's holder has it bound: the context
    * moves to the hidden window while the X window still exists, and the
    * next holder binds the hidden window too.
    */
   QELGLLock_Acquire();
   EXPECT_EQ(GLHostX11_GetCurrentDraw(), drawable);
   GLHost_DestroyWindow(&window);
   EXPECT_EQ(GLHostX11_GetCurrentDraw(), GLHostX11_GetInvisibleWindow());
   QELGLLock_Release();
   QELGLLock_Acquire();
   EXPECT_EQ(GLHostX11_GetCurrentDraw(), GLHostX11_GetInvisibleWindow());
   QELGLLock_Release();
   GLHost_StopWindowSystem();
   XCloseDisplay(peer);
}

Bool
FailingMakeContextCurrent(Display *, GLXDrawable, GLXDrawable, GLXContext)
{
   return False;
}

TEST_F(GLHostX11Test, HiddenWindowLostEndsTheProgram)
{
   StartHost();
   GLHost_ReleaseCurrent();
   GTEST_FLAG_SET(death_test_style, "fast");
   EXPECT_DEATH(
      {
         kesh_glXMakeContextCurrent = FailingMakeContextCurrent;
         GLHost_MakeCurrent();
      },
      "^VERIFY qel/renderers/gl/GLHostX11:1444\n$");
}

} // namespace
