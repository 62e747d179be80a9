/*
 * The whole display core on an Xvfb of its own: a click into the guest
 * window grabs the host keyboard and mouse, so another client's keyboard
 * grab fails and host keys reach the guest; the hard ungrab gives the
 * devices and the host's auto-repeat back.
 */
#include <gtest/gtest.h>

#include "../../../input/test/inputFixture.h"
#include "qelLock.h"
#include "swb.h"
#include "qelGrab.h"
#include "runUntil.h"
#include "testSupport.h"
#include "xvfb.h"

#include <X11/Xlib.h>

namespace {

/*
 * A host window of 100 x 100 points mapped at the display's origin, pixel
 * scale pixels to a point, defined as guest window 0 that takes the mouse
 * and may grab.
 */
Window
DefineHostWindow(Display *peer, uint32_t pixelScale = 1)
{
   unsigned side = 100 * pixelScale;
   Window host = XCreateSimpleWindow(peer, DefaultRootWindow(peer), 0, 0, side, side, 0, 0, 0);
   XMapWindow(peer, host);
   XSync(peer, False);
   SWBWindow w = {};
   w.id = 0;
   w.flags = SWB_WINDOW_ENABLE_MOUSE | SWB_WINDOW_ALLOW_QEL_GRAB | SWB_WINDOW_IS_RENDERING |
             SWB_WINDOW_HAS_HOST_ORIGIN;
   w.hostOrigin = Point{ 0, 0 };
   w.groupId = SWB_NO_GROUP;
   w.srcRect = Rect{ 0, 0, 100, 100 };
   w.srcScreenId = -1;
   w.destRect = Rect{ 0, 0, 100, 100 };
   w.pixelScale = pixelScale;
   w.hostWindow = host;
   w.hostWindowWidth = w.hostWindowHeight = 100;
   for (SWBWindowOverlay &o : w.overlays) {
      o.bitmapId = SWB_NO_BITMAP;
   }
   SWBWindow_Define(&w);
   return host;
}

TEST(X11GrabCoreTest, ClickGrabsAndHardUngrabReleases)
{
   ASSERT_TRUE(nvltest::HaveProgram("xdotool")) << "tools/bootstrap installs xdotool";
   nvltest::Xvfb xvfb;
   ASSERT_TRUE(xvfb.Start());
   inputtest::StartCore({ "qel.x.displayStringOverride=" + xvfb.name });
   Display *peer = XOpenDisplay(xvfb.name.c_str());
   ASSERT_NE(peer, nullptr);
   XKeyboardState before;
   XGetKeyboardControl(peer, &before);
   ASSERT_EQ(before.global_auto_repeat, AutoRepeatModeOn);
   ASSERT_NE(peer, nullptr);
   DefineHostWindow(peer);
   QELRoleCommon_SetGuestMouseCaps(true, true, true, QEL_MOUSE_HINT_ABSOLUTE);
   QELGamingMouse_SetPolicy(QEL_GAMING_MOUSE_ABSOLUTE);
   inputtest::Pump();

   std::string display = "DISPLAY=" + xvfb.name + " ";
   ASSERT_EQ(nvltest::RunShell(display + "xdotool mousemove 50 50 click 1"), 0);
   bool grabbed = nvltest::RunPollUntil([] { return QELGrab_IsGrabbed(); }, 5000);
   EXPECT_TRUE(grabbed);
   int status = XGrabKeyboard(peer, DefaultRootWindow(peer), False, GrabModeAsync,
                              GrabModeAsync, CurrentTime);
   EXPECT_EQ(status, AlreadyGrabbed);

   /* Keys typed on the host now reach the guest in the order xdotool sends them. */
   ASSERT_EQ(nvltest::RunShell(display + "xdotool key a shift+b 1"), 0);
   std::vector<std::string> want = { "+A", "-A", "+LShift", "+B", "-LShift", "-B", "+1e0007",
                                     "-1e0007" };
   EXPECT_TRUE(nvltest::RunPollUntil([&] { return inputtest::recorder->keys.size() >= want.size(); },
                                     5000));
   EXPECT_EQ(inputtest::recorder->keys, want);

   QELLock_Acquire();
   QELGrab_RequestUngrab(true);
   QELLock_Release();
   XSync(peer, False);
   status = XGrabKeyboard(peer, DefaultRootWindow(peer), False, GrabModeAsync, GrabModeAsync,
                          CurrentTime);
   EXPECT_EQ(status, GrabSuccess);
   XUngrabKeyboard(peer, CurrentTime);
   XKeyboardState state;
   XGetKeyboardControl(peer, &state);
   EXPECT_EQ(state.global_auto_repeat, AutoRepeatModeOn) << "auto-repeat is back after the grab";
   XCloseDisplay(peer);
   SWBWindow_DestroyAll();
   inputtest::StopCore();
}

TEST(X11GrabCoreTest, RelativeModeWarpsThePointerBackToTheCentre)
{
   ASSERT_TRUE(nvltest::HaveProgram("xdotool")) << "tools/bootstrap installs xdotool";
   struct Row {
      uint32_t scale;
      int click;    /* X pixel of the grabbing click, on the diagonal */
      int edge;     /* X pixel in the outer tenth */
      int centre;   /* X pixel of the window's centre */
   } rows[] = {
      { 1, 50, 3, 50 },
      { 2, 100, 190, 100 },
   };
   nvltest::Xvfb xvfb;
   ASSERT_TRUE(xvfb.Start());
   std::string display = "DISPLAY=" + xvfb.name + " ";
   for (const Row &r : rows) {
      SCOPED_TRACE("scale " + std::to_string(r.scale));
      inputtest::StartCore({ "qel.x.displayStringOverride=" + xvfb.name });
      Display *peer = XOpenDisplay(xvfb.name.c_str());
      ASSERT_NE(peer, nullptr);
      DefineHostWindow(peer, r.scale);
      QELRoleCommon_SetGuestMouseCaps(false, true, false, 0);
      QELGamingMouse_SetPolicy(QEL_GAMING_MOUSE_RELATIVE);
      inputtest::Pump();
      ASSERT_FALSE(QELGamingMouse_IsAbsolute());

      std::string click = std::to_string(r.click);
      ASSERT_EQ(nvltest::RunShell(display + "xdotool mousemove " + click + " " + click +
                                  " click 1"),
                0);
      ASSERT_TRUE(nvltest::RunPollUntil([] { return QELGrab_IsGrabbed(); }, 5000));
      std::string edge = std::to_string(r.edge);
      ASSERT_EQ(nvltest::RunShell(display + "xdotool mousemove " + edge + " " + edge), 0);
      int rx = 0, ry = 0;
      auto centred = [&] {
         Window root, child;
         int wx, wy;
         unsigned mask;
         XQueryPointer(peer, DefaultRootWindow(peer), &root, &child, &rx, &ry, &wx, &wy, &mask);
         return rx == r.centre && ry == r.centre;
      };
      EXPECT_TRUE(nvltest::RunPollUntil(centred, 5000))
         << "the outer tenth warps to the centre; the pointer is at " << rx << "," << ry;
      QELLock_Acquire();
      QELGrab_RequestUngrab(true);
      QELLock_Release();
      XCloseDisplay(peer);
      SWBWindow_DestroyAll();
      inputtest::StopCore();
   }
}

/* A grabbed pointer lands on the window point under it, pixel scale X pixels to a point. */
TEST(X11GrabCoreTest, GrabbedPointerLandsOnThePointUnderItAtEachPixelScale)
{
   ASSERT_TRUE(nvltest::HaveProgram("xdotool")) << "tools/bootstrap installs xdotool";
   struct Row {
      uint32_t scale;
      int x, y;           /* X pixels on the display */
      Point windowPoint;
   } rows[] = {
      { 1, 60, 30, { 60, 30 } },
      { 2, 120, 60, { 60, 30 } },
      { 2, 199, 199, { 99, 99 } },
   };
   nvltest::Xvfb xvfb;
   ASSERT_TRUE(xvfb.Start());
   std::string display = "DISPLAY=" + xvfb.name + " ";
   for (const Row &r : rows) {
      SCOPED_TRACE("scale " + std::to_string(r.scale) + " at " + std::to_string(r.x) + "," +
                   std::to_string(r.y));
      inputtest::StartCore({ "qel.x.displayStringOverride=" + xvfb.name });
      Display *peer = XOpenDisplay(xvfb.name.c_str());
      ASSERT_NE(peer, nullptr);
      DefineHostWindow(peer, r.scale);
      QELRoleCommon_SetGuestMouseCaps(true, true, true, QEL_MOUSE_HINT_ABSOLUTE);
      QELGamingMouse_SetPolicy(QEL_GAMING_MOUSE_ABSOLUTE);
      inputtest::Pump();
      ASSERT_EQ(nvltest::RunShell(display + "xdotool mousemove 10 10 click 1"), 0);
      ASSERT_TRUE(nvltest::RunPollUntil([] { return QELGrab_IsGrabbed(); }, 5000));
      ASSERT_EQ(nvltest::RunShell(display + "xdotool mousemove " + std::to_string(r.x) + " " +
                                  std::to_string(r.y)),
                0);
      int32_t window = -1;
      Point at = { -1, -1 };
      bool landed = nvltest::RunPollUntil([&] {
         QELCursorPosition_GetWindowPoint(&window, &at);
         return at.x == r.windowPoint.x && at.y == r.windowPoint.y;
      }, 5000);
      EXPECT_TRUE(landed) << "window " << window << " at " << at.x << "," << at.y;
      QELLock_Acquire();
      QELGrab_RequestUngrab(true);
      QELLock_Release();
      XCloseDisplay(peer);
      SWBWindow_DestroyAll();
      inputtest::StopCore();
   }
}

/*
 * A key typed into the window while the pointer is elsewhere grabs with
 * the pointer pulled to the nearest point inside; a console grab the UI
 * asks for puts it at the window's centre. A pointer inside stays put.
 */
TEST(X11GrabCoreTest, GrabBringsThePointerIntoTheWindow)
{
   ASSERT_TRUE(nvltest::HaveProgram("xdotool")) << "tools/bootstrap installs xdotool";
   struct Row {
      const char *name;
      uint32_t scale;
      bool byKey;        /* else the UI's console grab */
      int x, y;          /* X pixels before the grab */
      int toX, toY;      /* X pixels after it */
   } rows[] = {
      { "KeyPulledInFromTheRight", 1, true, 150, 40, 99, 40 },
      { "KeyPulledInFromBelowRightAtScaleTwo", 2, true, 300, 220, 198, 198 },
      { "KeyInsideStays", 1, true, 30, 60, 30, 60 },
      { "ConsoleGrabCentres", 1, false, 250, 200, 50, 50 },
      { "ConsoleGrabCentresAtScaleTwo", 2, false, 300, 100, 100, 100 },
   };
   nvltest::Xvfb xvfb;
   ASSERT_TRUE(xvfb.Start());
   std::string display = "DISPLAY=" + xvfb.name + " ";
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      inputtest::StartCore({ "qel.x.displayStringOverride=" + xvfb.name,
                             "qel.defaultGrabOnKeyPress=TRUE" });
      Display *peer = XOpenDisplay(xvfb.name.c_str());
      ASSERT_NE(peer, nullptr);
      Window host = DefineHostWindow(peer, r.scale);
      QELRoleCommon_SetGuestMouseCaps(true, true, true, QEL_MOUSE_HINT_ABSOLUTE);
      QELGamingMouse_SetPolicy(QEL_GAMING_MOUSE_ABSOLUTE);
      inputtest::Pump();
      /* Keys go to the window wherever the pointer is. */
      XSetInputFocus(peer, host, RevertToPointerRoot, CurrentTime);
      XSync(peer, False);
      ASSERT_EQ(nvltest::RunShell(display + "xdotool mousemove " + std::to_string(r.x) + " " +
                                  std::to_string(r.y)),
                0);
      if (r.byKey) {
         ASSERT_EQ(nvltest::RunShell(display + "xdotool key x"), 0);
      } else {
         QELLock_Acquire();
         QEL_ConsoleGrab(0);
         QELLock_Release();
      }
      int rx = -1, ry = -1;
      bool landed = nvltest::RunPollUntil([&] {
         Window root, child;
         int wx, wy;
         unsigned mask;
         XQueryPointer(peer, DefaultRootWindow(peer), &root, &child, &rx, &ry, &wx, &wy, &mask);
         return QELGrab_IsGrabbed() && rx == r.toX && ry == r.toY;
      }, 5000);
      EXPECT_TRUE(landed) << "grabbed " << QELGrab_IsGrabbed() << ", pointer at " << rx << ","
                          << ry;
      QELLock_Acquire();
      QELGrab_RequestUngrab(true);
      QELLock_Release();
      XCloseDisplay(peer);
      SWBWindow_DestroyAll();
      inputtest::StopCore();
   }
}

} // namespace
