/*
 * The pipeline's keys at a real server: the role's keyboard diff feeds
 * the VNC client's key-event writer over an RFB connection to Xvnc, and
 * a small X client on Xvnc's display records the keysyms it receives.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "inputFixture.h"
#include "keyboard.h"
#include "testSupport.h"

/* The decoder's test driver: a TCP connection to the server and the callbacks. */
#include "../../role/vnc/client/test/decodeDriverHelper.cpp"
#include "../../role/vnc/client/test/serverPeers.h"

/* Last: Xlib's macros would clash with the names above. */
#include "xKeyWatcher.h"

using namespace inputtest;
using Strings = std::vector<std::string>;

namespace {

DecodeDriver *driver;

void
SendToServer(uint32_t usage, bool down)
{
   uint16_t scan = Keyboard_HIDUsageToScancode(usage);
   if (scan != 0) {
      QVNCDecode_SendKeyEvent(driver->decoder, scan, down);
   }
}

void
DeliverKeyboardState(QELInputState *state)
{
   QELInput_DiffKeyboard(&recorder->previous.state, state, SendToServer);
}

uint32_t
KeysymOf(void *keymap, uint16_t scanCode, uint32_t state)
{
   return VNCKeymap_KeysymInState((const VNCKeymap *)keymap, scanCode, state);
}

using KeyWatcher = nvltest::XKeyWatcher;

class InputXvncTest : public InputTest {
public:
   void SetUp() override
   {
      if (!nvltest::HaveProgram("Xvnc")) {
         GTEST_SKIP() << "no Xvnc";
      }
      ASSERT_TRUE(vncpeers::StartXvnc(server, "200x100"));
      ASSERT_TRUE(watcher.Open(server.display));

      keymap = VNCKeymap_Create();
      Keyboard_InitHIDUsageMap();
      QVNCDecoderSettings s = DecodeDriver::DefaultSettings();
      s.encodingDisabled[5] = 1;   /* cursors are not decoded here */
      s.config.allowXCursor = false;
      s.keysymLookup = KeysymOf;
      s.keymap = keymap;
      driver = new DecodeDriver();
      ASSERT_TRUE(driver->Connect(server.port, s, nullptr, false));
      driver->RunUntilReady();
      ASSERT_EQ(driver->Status(), QVNC_SUCCESS);

      InputTest::SetUp();
      coreStarted = true;
      static const QELRemoteInputSink sink = { DeliverKeyboardState, RecordPointerState };
      QELRoleCommon_SetRemoteInputSink(&sink);
   }
   void TearDown() override
   {
      if (coreStarted) {
         InputTest::TearDown();
      }
      if (driver != nullptr) {
         delete driver;
         driver = nullptr;
      }
      if (keymap != nullptr) {
         VNCKeymap_Destroy(keymap);
      }
   }

   vncpeers::Peer server;
   KeyWatcher watcher;
   VNCKeymap *keymap = nullptr;
   bool coreStarted = false;
};

TEST_F(InputXvncTest, GuestSeesReleasesFirstAndKeysBeforeModifiers)
{
   Press(LCtrl);
   Press(A);
   /* One state that lets go of both and presses B. */
   QELInputState *p = keyboard->pending;
   QELInputState_Reset(p);
   QELInputKey b = { B, QEL_KEY_LOCAL | QEL_KEY_KEYPRESS, 1 };
   QELInputState_AddKey(p, &b);
   QELInputSource_Commit(keyboard);
   Pump();
   Release(B);
   EXPECT_EQ(watcher.Collect(6), Strings({ "+Control_L", "+a", "-a", "-Control_L", "+b", "-b" }));
}

TEST_F(InputXvncTest, BindingSendsLeftControlAltDeleteAndHidesTheRightModifiersUntilTheNextKey)
{
   QELModifierConditions ctrlAlt = { { 0x19, 0x00, 0x19, 0x00 } };
   QELRemapper_AddSendKeysBinding(ctrlAlt, { 0, 0, 0 }, Ins, QEL_INPUT_KEYBOARD, 0x05, Del);
   Press(RCtrl);
   Press(RAlt);
   Press(Ins);
   Press(Ins);   /* auto-repeat */
   Release(Ins);
   Press(A);
   EXPECT_EQ(watcher.Collect(15),
             Strings({ "+Control_R", "+Alt_R", "-Control_R", "-Alt_R", "+Control_L", "+Alt_L",
                       /* the X server shows the repeat as a release and a press */
                       "+Delete", "-Delete", "+Delete", "-Delete", "-Control_L", "-Alt_L",
                       "+Control_R", "+Alt_R", "+a" }));
}

} // namespace
