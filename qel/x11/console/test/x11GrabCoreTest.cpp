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
 * A 100 x 100 host window mapped at the display's origin, defined as guest
 * window 0 that takes the mouse and may grab.
 */
void
DefineHostWindow(Display *peer)
{
   Window host = XCreateSimpleWindow(peer, DefaultRootWindow(peer), 0, 0, 100, 100, 0, 0, 0);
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
   w.pixelScale = 1;
   w.hostWindow = host;
   w.hostWindowWidth = w.hostWindowHeight = 100;
   for (SWBWindowOverlay &o : w.overlays) {
      o.bitmapId = SWB_NO_BITMAP;
   }
   SWBWindow_Define(&w);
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
   nvltest::Xvfb xvfb;
   ASSERT_TRUE(xvfb.Start());
   inputtest::StartCore({ "qel.x.displayStringOverride=" + xvfb.name });
   Display *peer = XOpenDisplay(xvfb.name.c_str());
   ASSERT_NE(peer, nullptr);
   DefineHostWindow(peer);
   QELRoleCommon_SetGuestMouseCaps(false, true, false, 0);
   QELGamingMouse_SetPolicy(QEL_GAMING_MOUSE_RELATIVE);
   inputtest::Pump();
   ASSERT_FALSE(QELGamingMouse_IsAbsolute());

   std::string display = "DISPLAY=" + xvfb.name + " ";
   ASSERT_EQ(nvltest::RunShell(display + "xdotool mousemove 50 50 click 1"), 0);
   ASSERT_TRUE(nvltest::RunPollUntil([] { return QELGrab_IsGrabbed(); }, 5000));
   ASSERT_EQ(nvltest::RunShell(display + "xdotool mousemove 3 3"), 0);
   auto centred = [&] {
      Window root, child;
      int rx = 0, ry = 0, wx, wy;
      unsigned mask;
      XQueryPointer(peer, DefaultRootWindow(peer), &root, &child, &rx, &ry, &wx, &wy, &mask);
      return rx == 50 && ry == 50;
   };
   EXPECT_TRUE(nvltest::RunPollUntil(centred, 5000)) << "the outer tenth warps to the centre";
   QELLock_Acquire();
   QELGrab_RequestUngrab(true);
   QELLock_Release();
   XCloseDisplay(peer);
   SWBWindow_DestroyAll();
   inputtest::StopCore();
}

} // namespace
