/*
 * XInput devices: classification by name, and the devices of a real Xvfb
 * listed, opened and rebuilt when a master device is added.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "logLines.h"
#include "preference.h"
#include "qelLock.h"
#include "pollDefault.h"
#include "qelPoll.h"
#include "qelXInput.h"
#include "qelXlib.h"
#include "testSupport.h"
#include "x11TestInit.h"
#include "xvfb.h"
#include "xconnection.h"

namespace {

// Checks device classification from a table, then the device list against a real Xvfb server. The
// fixture starts the server, points the display preference at it and sets up XConnection. Each of
// its tests opens the console display, which is what turns XInput on, and closes it at the end.
// Together they cover the opened devices, the config switch and a rebuild after a master device is
// added.
TEST(QELXInputClassify, DeviceKindsByUseAndName)
{
   struct Row {
      const char *name;
      int use;
      // Plain sums of bits: 1 pointer, 2 keyboard, 4 touchpad, 8 trackpoint. The name with both
      // markers gives 1 + 4 + 8 = 13.
      int kind;
   } rows[] = {
      {"AT Translated Set 2 keyboard", IsXExtensionKeyboard, 2},
      {"Logitech USB Mouse", IsXExtensionPointer, 1},
      {"AlpsPS/2 ALPS TouchPad", IsXExtensionPointer, 5},
      {"SynPS/2 Synaptics TouchPad", IsXExtensionPointer, 5},
      {"Elan TouchPad", IsXExtensionPointer, 1},
      {"Synaptics mouse", IsXExtensionPointer, 1},
      {"DualPoint Stick", IsXExtensionPointer, 9},
      {"TPPS/2 IBM TrackPoint", IsXExtensionPointer, 9},
      {"AlpsPS/2 ALPS DualPoint TouchPad DualPoint Stick", IsXExtensionPointer, 13},
      {"Virtual core pointer", IsXPointer, 0},
      {"Virtual core keyboard", IsXKeyboard, 0},
      {"Some device", IsXExtensionDevice, 0},
      {nullptr, IsXExtensionPointer, 1},
   };
   for (const Row &row : rows) {
      EXPECT_EQ(QELXInput_ClassifyDevice(row.name, row.use), row.kind)
         << (row.name != nullptr ? row.name : "(no name)");
   }
}

class QELXInputXvfb : public ::testing::Test {
protected:
   void SetUp() override
   {
      X11Test_InitOnce();
      ASSERT_TRUE(nvltest::HaveProgram("Xvfb"));
      log = nvltest::LogLines::Install();
      ASSERT_TRUE(Preference_InitWithoutUserFiles());
      ASSERT_TRUE(xvfb.Start());
      display = xvfb.name;
      ASSERT_FALSE(display.empty());
      // The display name is known only after Xvfb has started, and the override must be in place
      // before a test opens the console display.
      std::string line = "qel.x.displayStringOverride=" + display;
      Preference_SetFromString(line.c_str(), true);
      XConnection_Init();
   }

   void TearDown() override
   {
      XConnection_Exit();
      Preference_Exit();
   }

   nvltest::Xvfb xvfb;
   std::string display;
   nvltest::LogLines *log = nullptr;
};

TEST_F(QELXInputXvfb, XTestDevicesAreListedAndOpened)
{
   ASSERT_TRUE(XConnection_OpenConsoleDisplay()) << log->Text();
   ASSERT_TRUE(QELXInput_IsEnabled()) << log->Text();
   EXPECT_TRUE(log->Has("QELXInput: XI major version 2")) << log->Text();
   // Core devices are logged with their use but not opened; the full stop and newline come from
   // the name table in the code under test.
   EXPECT_TRUE(log->Has("XInput device: Virtual core pointer, id=2 use=XPointer.\n"));
   bool keyboard = false, pointer = false;
   for (int i = 0; i < QELXInput_DeviceCount(); i++) {
      std::string name = QELXInput_DeviceName(i);
      if (name == "Virtual core XTEST keyboard") {
         keyboard = QELXInput_DeviceKind(i) == QELXINPUT_KIND_KEYBOARD;
      }
      if (name == "Virtual core XTEST pointer") {
         pointer = QELXInput_DeviceKind(i) == QELXINPUT_KIND_POINTER;
      }
   }
   // Both flags start false, so a device missing from the list fails here just as a wrong kind
   // does.
   EXPECT_TRUE(keyboard && pointer) << log->Text();
   EXPECT_TRUE(log->Has("Open device Virtual core XTEST keyboard\n"));
   /* Nothing is held, so releasing sends nothing and does not fail. */
   QELXInput_ReleaseExtensionKeys(XConnection_GetConsoleDisplay());
   XConnection_CloseConsoleDisplay();
   EXPECT_FALSE(QELXInput_IsEnabled());
}

TEST_F(QELXInputXvfb, ConfigSwitchesItOff)
{
   // QELXInput_Init reads the option while the display is opened, so it must be set first. The
   // open itself still succeeds.
   Preference_SetFromString("xinfo.noXInput=TRUE", true);
   ASSERT_TRUE(XConnection_OpenConsoleDisplay());
   EXPECT_FALSE(QELXInput_IsEnabled());
   EXPECT_TRUE(log->Has("QELXInput: XInput not enabled by config option.\n"));
   EXPECT_TRUE(log->Has("QELXInput: XInput will not be enabled.\n"));
   XConnection_CloseConsoleDisplay();
}

TEST_F(QELXInputXvfb, PresenceEventRebuildsTheList)
{
   ASSERT_TRUE(nvltest::HaveProgram("xinput")) << "tools/bootstrap installs xinput";
   ASSERT_TRUE(XConnection_OpenConsoleDisplay());
   ASSERT_TRUE(QELXInput_IsEnabled());
   Display *dpy = XConnection_GetConsoleDisplay();
   // A non-zero selection makes the rebuild also go through QELXInput_SelectEvents for the new
   // list.
   QELXInput_SelectEvents(dpy, QELXlib_XDefaultRootWindow(dpy),
                          QELXINPUT_SELECT_KEYBOARDS | QELXINPUT_SELECT_POINTERS);
   // xinput uses its own connection, so the server must have handled the requests above before the
   // new device appears.
   QELXlib_XSync(dpy, False);
   int before = QELXInput_DeviceCount();
   ASSERT_EQ(nvltest::RunShell("DISPLAY=" + display + " xinput create-master Extra"), 0);

   bool handled = false;
   // Gives up after 100 * 20 ms = 2 s.
   for (int i = 0; i < 100 && !handled; i++) {
      QELXlib_XSync(dpy, False);
      while (!handled && QELXlib_XPending(dpy) > 0) {
         XEvent event;
         QELXlib_XNextEvent(dpy, &event);
         // Stops at the first presence event. The xinput command has finished by then, so that one
         // rebuild already sees the new devices.
         handled = QELXInput_HandleEvent(dpy, &event);
      }
      if (!handled) {
         usleep(20 * 1000);
      }
   }
   ASSERT_TRUE(handled);
   EXPECT_GT(QELXInput_DeviceCount(), before);
   bool found = false;
   for (int i = 0; i < QELXInput_DeviceCount(); i++) {
      found = found || std::string(QELXInput_DeviceName(i)) == "Extra XTEST keyboard";
   }
   EXPECT_TRUE(found);
   XConnection_CloseConsoleDisplay();
}

} // namespace
