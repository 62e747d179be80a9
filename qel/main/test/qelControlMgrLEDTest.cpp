/*
 * The control socket with an X server: the guest's keyboard LEDs reach
 * the host's only while input is grabbed, and the UI always; grab
 * requests from the UI are each followed by the grab state.
 */
#include <gtest/gtest.h>

#include <string>

#include "controlMgrFixture.h"
#include "qelGrab.h"
#include "qelLock.h"
#include "swb.h"
#include "xPeer.h"
#include "xvfb.h"

namespace {

using nvltest::QELUIPeer;

/* A display core on a plain Xvfb, with a top-level window the UI shows window 0 in. */
class QELControlMgrLEDTest : public controlmgrtest::Fixture {
protected:
   void Configure() override
   {
      ASSERT_TRUE(xvfb.Start());
      std::string line = "qel.x.displayStringOverride=" + xvfb.name;
      Preference_SetFromString(line.c_str(), true);
      Preference_SetFromString("qel.enableLumivex3d=FALSE", true);
      Preference_SetFromString("qel.keyboard.setHostLEDs=TRUE", true);
      ASSERT_TRUE(x.Open(xvfb.name));
      host = x.MappedWindow(320, 240);
   }
   void DefineWindow0(QELUIPeer &peer)
   {
      SWBScreen screen = { 0, 0, 320, 240, 0, 0 };
      QELLock_Acquire();
      SWBScreen_Define(&screen);
      QELLock_Release();
      QELControlWindowDef def;
      QELControl_InitWindowDef(&def);
      def.windowId = 0;
      def.flags = 0x1 | 0x2 | 0x4;
      def.srcRect = { 0, 0, 320, 240 };
      def.srcValue = (uint32_t)-1;
      def.pixelScale = 1;
      def.destRect = { 0, 0, 320, 240 };
      def.dest.hostWindowHandle = host;
      def.dest.hostWindowWidth = 320;
      def.dest.hostWindowHeight = 240;
      ASSERT_GE(QELControl_DefineWindow(peer.state, &def), 0);
      ASSERT_TRUE(Until(peer, [] { return SWBWindow_Lookup(0) != nullptr; }));
   }

   nvltest::Xvfb xvfb;
   controlmgrtest::XPeer x;
   uint64_t host = 0;
};

/*
 * Xvfb keeps its lock LEDs bound to the lock modifiers and ignores set
 * requests (xset led shows the same), so the host side is observed where
 * the display program asks its X keyboard for them.
 */
TEST_F(QELControlMgrLEDTest, LEDsReachTheHostOnlyWhileGrabbedAndTheUIAlways)
{
   QELUIPeer peer;
   Connect(peer);
   DefineWindow0(peer);
   const char *hostSet = "QELKeyboard_SetLEDs\n";

   size_t before = LogCount(hostSet);
   QEL_PostKeyboardLEDState(QEL_KBD_LED_CAPS);
   ASSERT_TRUE(Until(peer, [&] { return peer.Has("LED 010"); }));
   EXPECT_EQ(LogCount(hostSet), before);

   QELControl_RequestConsoleGrab(peer.state, 0);
   ASSERT_TRUE(Until(peer, [] { return QELGrab_IsGrabbed(); }));
   Settle(peer);
   EXPECT_TRUE(peer.Has("Grab " + std::to_string(QELCONTROL_GRAB_GRABBED)));

   before = LogCount(hostSet);
   QEL_PostKeyboardLEDState(QEL_KBD_LED_NUM);
   ASSERT_TRUE(Until(peer, [&] { return peer.Has("LED 100"); }));
   EXPECT_EQ(LogCount(hostSet), before + 1);

   QELControl_UngrabHard(peer.state);
   ASSERT_TRUE(Until(peer, [] { return !QELGrab_IsGrabbed(); }));
   Settle(peer);
   EXPECT_TRUE(peer.Has("Grab " + std::to_string(QELCONTROL_GRAB_UNGRABBED_SECOND)) ||
               peer.Has("Grab " + std::to_string(QELCONTROL_GRAB_UNGRABBED)));
   before = LogCount(hostSet);
   QEL_PostKeyboardLEDState(QEL_KBD_LED_SCROLL);
   ASSERT_TRUE(Until(peer, [&] { return peer.Has("LED 001"); }));
   EXPECT_EQ(LogCount(hostSet), before);
}

} // namespace
