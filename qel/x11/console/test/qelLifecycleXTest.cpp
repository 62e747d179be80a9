/*
 * The X layer and the presentation multiplexer inside the display core's
 * own life cycle: after QEL_Init and the qel-thread power-on, the first
 * window connects to the X server and starts the X11 backend, events on
 * the X socket reach dispatch through the Poll loop, and power-off stops
 * the backend.
 */
#include <gtest/gtest.h>

#include <string>

#define Region X11Region
#include <X11/Xlib.h>
#include "qelControlPipe.h"
#include "xconnection.h"
#undef Region

#include "hwinMux.h"
#include "poll.h"
#include "pollDefault.h"
#include "preference.h"
#include "qel.h"
#include "qelX.h"
#include "runUntil.h"
#include "swb.h"
#include "x11Backend.h"
#include "xvfb.h"

namespace {

int grabCalls;
void CountGrab(int, int32_t, const Point *) { grabCalls++; }

TEST(QELLifecycleX, FirstWindowStartsTheX11BackendAndTheSocketIsDispatched)
{
   ASSERT_TRUE(nvltest::HaveProgram("Xvfb"));
   nvltest::Xvfb xvfb;
   ASSERT_TRUE(xvfb.Start());
   PollDefaultOptions options = {true, NULL, NULL};
   PollDefault_Init(&options);
   ASSERT_TRUE(Preference_InitWithoutUserFiles());
   std::string line = "qel.x.displayStringOverride=" + xvfb.name;
   Preference_SetFromString(line.c_str(), true);
   Preference_SetFromString("qel.enableLumivex3d=FALSE", true);
   ASSERT_TRUE(QEL_Init());
   nvltest::SetQELControlPipe();
   QELConfig_Load();
   ASSERT_TRUE(QEL_ThreadPowerOn());
   EXPECT_EQ(HWinMux_GetActiveType(), HWIN_BACKEND_NONE);

   Display *peer = XOpenDisplay(xvfb.name.c_str());
   ASSERT_NE(peer, nullptr);
   Window host = XCreateSimpleWindow(peer, DefaultRootWindow(peer), 0, 0, 64, 64, 0, 0, 0);
   XMapWindow(peer, host);
   XSync(peer, False);
   SWBWindow def = {};
   def.flags = SWB_WINDOW_ENABLE_MOUSE | SWB_WINDOW_IS_RENDERING;
   def.groupId = SWB_NO_GROUP;
   def.srcRect = def.destRect = {0, 0, 64, 64};
   def.srcScreenId = -1;
   def.pixelScale = 1;
   def.hostWindow = host;
   def.hostWindowWidth = def.hostWindowHeight = 64;
   for (SWBWindowOverlay &o : def.overlays) {
      o.bitmapId = SWB_NO_BITMAP;
   }
   SWBWindow_Define(&def);
   EXPECT_EQ(HWinMux_GetActiveType(), HWIN_BACKEND_X11);
   EXPECT_TRUE(xinfo.connected);
   X11BackendStoreInfo info;
   ASSERT_TRUE(X11Backend_GetStoreInfo(0, &info));
   EXPECT_TRUE(info.storeReady);

   /* A motion event arrives on the socket: the Poll loop's X callback dispatches it. */
   grabCalls = 0;
   const QELXInputUpcalls program = qelxInputUpcalls;
   QELXInputUpcalls counting = program;
   counting.grab = CountGrab;
   QELX_SetInputUpcalls(&counting);
   XEvent event = {};
   event.xmotion.type = MotionNotify;
   event.xmotion.window = host;
   XSendEvent(peer, host, False, PointerMotionMask, &event);
   XSync(peer, False);
   EXPECT_TRUE(nvltest::RunPollUntil([] { return grabCalls > 0; }, 5000));
   QELX_SetInputUpcalls(&program);

   SWBWindow_Destroy(SWBWindow_Lookup(0));
   EXPECT_EQ(HWinMux_GetActiveType(), HWIN_BACKEND_NONE);
   EXPECT_FALSE(xinfo.connected);
   QEL_PowerOff();
   QEL_Exit();
   XCloseDisplay(peer);
   Poll_Shutdown();
   Preference_Exit();
}

} // namespace
