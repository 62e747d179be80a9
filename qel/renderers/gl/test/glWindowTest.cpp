/*
 * GLWindow with GLBasic on llvmpipe under Xvfb: what is presented is what
 * xwd reads back from the "QELWindow#%d" sub-window, first row at the top;
 * an empty damage region swaps nothing; the multiplexer picks GL first
 * with GLBasic and GLWindow refuses the CPU renderer.
 */
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include "../../glBasic/test/glBasicFixture.h"
#include "GLRenderer.h"
#include "glWindow.h"
#include "hwinMux.h"
#include "renderMain.h"

// Starts a renderer, hands surfaces to glWindowBackend and compares the X sub-window with the
// pixels that were written. The fixture holds the shared state: a second X connection, one window
// record, and flags telling ReleaseWindow what remains to be undone. A pixel test selects a
// renderer, calls DefineWindow, writes a surface, then calls Present and CompareWindowWith, in
// that order. The other tests call the multiplexer or the backend without a defined window. The
// function below is the AddressSanitizer start-up hook and turns leak checking off for the whole
// program.
extern "C" const char *
__asan_default_options()
{
   return "detect_leaks=0";
}

namespace {

// The sides differ, so a mix-up of width and height would show in the pixel comparison.
constexpr uint32_t kW = 96, kH = 64;

class GLWindowTest : public nvltest::GLBasicFixture {
protected:
   void SetUp() override
   {
      GLBasicFixture::SetUp();
      HWinMux_RegisterBackend(HWIN_BACKEND_GL, &glWindowBackend);
      LoadConfig();
      QELMsgQueue_Init();
   }

   void TearDown() override
   {
      // Teardown runs from the outside in: window and backend, then surfaces, then the renderer
      // that owns them.
      ReleaseWindow();
      // This loop destroys through glBasicOps, so a surface defined with another renderer's ops
      // has to be destroyed by its own test.
      for (uint32_t sid : defined) {
         QELRenderOps_DestroySurface(&glBasicOps, sid);
      }
      defined.clear();
      RenderMain_SwitchRenderer(-1, true);
      // Only one test fills slot 4, but clearing it here also covers that test ending early on a
      // failed ASSERT.
      RenderMain_RegisterTable(4, nullptr);
      HWinMux_RegisterBackend(HWIN_BACKEND_GL, nullptr);
      QELMsgQueue_Exit();
      GLBasicFixture::TearDown();
   }

   /* What a renderer switch takes down first: the window, the backend and our peer. */
   void ReleaseWindow()
   {
      // Each flag is set only after its start call succeeded and is cleared here, so this can run
      // after a partial DefineWindow, or twice, as when a test calls it and TearDown follows.
      if (windowDefined) {
         glWindowBackend.UndefineWindow(&window, nullptr);
         windowDefined = false;
      }
      if (backendStarted) {
         glWindowBackend.StopBackend(HWIN_BACKEND_GL, nullptr);
         backendStarted = false;
      }
      if (peer != nullptr) {
         XCloseDisplay(peer);
         peer = nullptr;
      }
   }

   /* GLBasic through renderer selection, so the running renderer is id 5. */
   void StartThroughSelection()
   {
      ASSERT_TRUE(RenderMain_SwitchRenderer(5, false)) << log->Text();
      ASSERT_EQ(RenderMain_GetCurrentRenderer(), 5);
   }

   /* A mapped host window, the SWB record of it and GLHost's sub-window inside. */
   void DefineWindow()
   {
      // Starts as nonzero so that the later check for 0 proves StartBackend wrote it.
      uint8_t flag = 0xFF;
      ASSERT_TRUE(glWindowBackend.StartBackend(&flag, nullptr)) << log->Text();
      backendStarted = true;
      EXPECT_EQ(flag, 0);
      EXPECT_TRUE(Logged("GLWindow: successfully started by HWinMux to do window composition.\n"));
      peer = XOpenDisplay(xvfb.name.c_str());
      ASSERT_NE(peer, nullptr);
      Window host = XCreateSimpleWindow(peer, DefaultRootWindow(peer), 0, 0, kW, kH, 0, 0, 0);
      XMapWindow(peer, host);
      // Requests on separate X connections have no order between them. The round trip makes sure
      // the server knows the host window before the backend is asked to put a child in it.
      XSync(peer, False);
      window = {};
      window.id = 4;
      window.hostWindow = host;
      window.destRect = { 0, 0, (int32_t)kW, (int32_t)kH };
      window.pixelScale = 1;
      window.hostWindowWidth = kW;
      window.hostWindowHeight = kH;
      ASSERT_TRUE(glWindowBackend.DefineWindow(&window, 5, nullptr));
      windowDefined = true;
      /* The one child of the host window is GLHost's sub-window. */
      Window root, parent, *children = nullptr;
      unsigned int count = 0;
      XQueryTree(peer, host, &root, &parent, &children, &count);
      ASSERT_EQ(count, 1u);
      subWindow = children[0];
      XFree(children);
      char *name = nullptr;
      XFetchName(peer, (Window)subWindow, &name);
      EXPECT_STREQ(name, "QELWindow#4");
      XFree(name);
   }

   /* The sub-window's pixels as ImageMagick sees them, against a PPM of the pattern. */
   std::string CompareWindowWith(const std::vector<uint8_t> &bgrx)
   {
      // xwd is another process with its own connection, so drawing still queued on the console
      // display must reach the server first.
      XSync(XConnection_GetConsoleDisplay(), False);
      std::string ppm = "P6\n" + std::to_string(kW) + " " + std::to_string(kH) + "\n255\n";
      // Surface bytes are B, G, R, X and PPM wants R, G, B: 10 20 30 FF becomes 30 20 10, with the
      // fourth byte dropped.
      for (size_t i = 0; i < bgrx.size(); i += 4) {
         ppm += (char)bgrx[i + 2];
         ppm += (char)bgrx[i + 1];
         ppm += (char)bgrx[i + 0];
      }
      std::string expected = dir.Join("expected.ppm"), shot = dir.Join("window.xwd");
      EXPECT_TRUE(nvltest::WriteFile(expected, ppm));
      std::string out;
      EXPECT_EQ(nvltest::RunShell("xwd -silent -display " + xvfb.name + " -id " +
                                     std::to_string(subWindow) + " -out " + shot, &out), 0)
         << out;
      // The AE metric is the number of differing pixels, so "0" means identical. compare prints it
      // on stderr, hence the redirect, and its exit status is not checked because the text is the
      // result.
      nvltest::RunShell("compare -metric AE xwd:" + shot + " " + expected + " null: 2>&1", &out);
      return out;
   }

   // Both cases expect success: an empty region counts as presented. The damaged rectangle covers
   // only a small part of the window, yet callers expect the whole picture to be updated.
   void Present(uint32_t sid, bool damaged)
   {
      Region damage;
      Region_Init(&damage);
      if (damaged) {
         Rect r = { 10, 10, 20, 20 };
         Region_UnionRect(&damage, &r);
      }
      EXPECT_TRUE(glWindowBackend.PresentWindow(&window, (int32_t)sid, &damage, nullptr));
      Region_Uninit(&damage);
   }

   nvltest::TempDir dir;
   Display *peer = nullptr;
   SWBWindow window = {};
   uint64_t subWindow = 0;
   bool backendStarted = false;
   bool windowDefined = false;
};

TEST_F(GLWindowTest, PresentedSurfaceIsWhatTheWindowShows)
{
   if (!nvltest::HaveProgram("xwd") || !nvltest::HaveProgram("compare")) {
      GTEST_SKIP() << "tools/bootstrap installs x11-apps and imagemagick";
   }
   StartThroughSelection();
   DefineWindow();
   uint32_t sid = Define(&glBasicOps, SVGA3D_X8R8G8B8, kW, kH);
   std::vector<uint8_t> first = Pattern(kW, kH, 4, 21);
   Write(&glBasicOps, sid, first);
   Present(sid, true);
   EXPECT_EQ(CompareWindowWith(first), "0") << "every pixel, first row at the top";

   /* A new picture with no damage: nothing is drawn or swapped. */
   std::vector<uint8_t> second = Pattern(kW, kH, 4, 22);
   Write(&glBasicOps, sid, second);
   // The surface now holds the second picture while the window must still show the first. The
   // damaged present that follows proves the write itself had worked.
   Present(sid, false);
   EXPECT_EQ(CompareWindowWith(first), "0");
   Present(sid, true);
   EXPECT_EQ(CompareWindowWith(second), "0");
}

TEST_F(GLWindowTest, FullRendererPresentsTheSamePictureBeforeAndAfterASwitchToGLBasic)
{
   if (!nvltest::HaveProgram("xwd") || !nvltest::HaveProgram("compare")) {
      GTEST_SKIP() << "tools/bootstrap installs x11-apps and imagemagick";
   }
   RenderMain_RegisterTable(4, &glRenderOps);
   /* Held across the switches, as the X layer holds it in the program. */
   ASSERT_TRUE(XConnection_OpenConsoleDisplay());
   std::vector<uint8_t> picture = Pattern(kW, kH, 4, 31);
   /* After a switch the screen's surface is made again in the new renderer, as the role does. */
   const struct {
      int32_t id;
      const RenderOps *ops;
   } steps[] = { { 4, &glRenderOps }, { 5, &glBasicOps }, { 4, &glRenderOps } };
   // Renderer 4 comes round twice, so its second start follows a full shutdown and a run of
   // renderer 5.
   for (const auto &step : steps) {
      SCOPED_TRACE(RenderMain_RendererName(step.id));
      ASSERT_TRUE(RenderMain_SwitchRenderer(step.id, false)) << log->Text();
      DefineWindow();
      // The size argument packs width in the low 32 bits and height in the high ones: 96 by 64
      // gives 0x4000000060.
      uint32_t sid = QELRenderOps_DefineSurface(step.ops, 0x28, 0, 2, 6, 0, SVGA3D_X8R8G8B8, 1,
                                                1, 0, 0, (uint64_t)kW | ((uint64_t)kH << 32),
                                                1, 1, 0);
      Write(step.ops, sid, picture);
      Present(sid, true);
      EXPECT_EQ(CompareWindowWith(picture), "0") << "every pixel, first row at the top";
      // Released on each pass, before the surface goes and the next switch happens; DefineWindow
      // then starts the backend afresh.
      ReleaseWindow();
      QELRenderOps_DestroySurface(step.ops, sid);
   }
   // Stopped here rather than in TearDown, so the stop message is logged before it is checked and
   // the console display is still held meanwhile.
   RenderMain_SwitchRenderer(-1, true);
   XConnection_CloseConsoleDisplay();
   EXPECT_TRUE(Logged("GL Renderer: Stopping\n"));
   EXPECT_FALSE(Logged("XConnection: Attempting to find an X server with direct rendering...\n"))
      << "every renderer started on the test's own server";
}

TEST_F(GLWindowTest, MultiplexerChoosesGLWithGLBasic)
{
   StartThroughSelection();
   HWinMux_Init();
   HWinMux_StartBackend();
   EXPECT_EQ(HWinMux_GetActiveType(), HWIN_BACKEND_GL);
   EXPECT_EQ(HWinMux_GetBackend(HWIN_BACKEND_GL), &glWindowBackend);
   EXPECT_TRUE(Logged("QEL-HWinMux: Started GL presentation backend.\n")) << log->Text();
   // The multiplexer started this backend, so backendStarted is still false and ReleaseWindow
   // would not stop it.
   HWinMux_SwitchBackend(HWIN_BACKEND_NONE);
   HWinMux_Exit();
   // The table is still registered, yet the lookup gives null while the key is off. The key is
   // global, so it is put back afterwards.
   qelGlobals.config.qel_enableGLPresentation = false;
   EXPECT_EQ(HWinMux_GetBackend(HWIN_BACKEND_GL), nullptr) << "turned off by its key";
   qelGlobals.config.qel_enableGLPresentation = true;
}

TEST_F(GLWindowTest, RefusesToStartBesideTheCPURenderer)
{
   ASSERT_TRUE(RenderMain_SwitchRenderer(0, false));
   // Any value but 0 would do, since 0 is what a successful start stores.
   uint8_t flag = 7;
   EXPECT_FALSE(glWindowBackend.StartBackend(&flag, nullptr));
   EXPECT_TRUE(Logged("GLWindow: Unable to start GLWindow: Not using GL/GLBasic renderer\n"));
   EXPECT_EQ(flag, 7) << "the state byte is left alone";
}

TEST_F(GLWindowTest, AWindowThatCannotBeMadeCurrentIsNotPresented)
{
   StartThroughSelection();
   uint32_t sid = Define(&glBasicOps, SVGA3D_X8R8G8B8, kW, kH);
   SWBWindow unknown = {};
   unknown.id = 9;
   unknown.pixelScale = 1;
   unknown.hostWindowWidth = kW;
   unknown.hostWindowHeight = kH;
   Region damage;
   Region_Init(&damage);
   Rect r = { 0, 0, 4, 4 };
   // The damage must not be empty, because an empty region is reported as success without drawing
   // and would hide the refusal.
   Region_UnionRect(&damage, &r);
   EXPECT_FALSE(glWindowBackend.PresentWindow(&unknown, (int32_t)sid, &damage, nullptr));
   Region_Uninit(&damage);
}

} // namespace
