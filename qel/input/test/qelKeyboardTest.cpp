/*
 * The host keyboard: typematic and the delayed GUI release on an
 * injected clock, key and text injection, release-all, the lock-key sync
 * at grab; and the host mouse's reports, wheel buttons and host keys.
 */
#include "hostInputFixture.h"
#include "qelConsoleMgr.h"
#include "qelX11Input.h"

using namespace hostinputtest;
using inputtest::A;
using inputtest::B;
using inputtest::Pump;
using Strings = std::vector<std::string>;

namespace {

class KeyboardTest : public HostInputTest {
public:
   void SetUp() override
   {
      HostInputTest::SetUp();
      qelGlobals.typematicDelay = 500000;
      qelGlobals.typematicPeriod = 100000;
   }
   void Key(uint32_t usage, bool down)
   {
      QELKeyboard_ReportUsage(usage, down);
      Pump();
   }
   /* Moves the clock on and runs the posted typematic callback once. */
   void Advance(uint64_t us)
   {
      inputtest::fakeNowUS += us;
      QELKeyboard_RunTypematicForTest();
      Pump();
   }
   size_t Repeats(const char *key)
   {
      size_t n = 0;
      for (const std::string &s : inputtest::recorder->keyStates) {
         n += s.find(std::string(key) + "~") != std::string::npos;
      }
      return n;
   }
};

TEST_F(KeyboardTest, HeldKeyRepeatsAfterTheDelayThenEveryPeriod)
{
   Key(A, true);
   Advance(499999);
   EXPECT_EQ(Repeats("A"), 0u) << "before the delay";
   Advance(1);
   EXPECT_EQ(Repeats("A"), 1u);
   Advance(100000);
   Advance(100000);
   EXPECT_EQ(Repeats("A"), 3u);
   Key(A, false);
   Advance(1000000);
   EXPECT_EQ(Repeats("A"), 3u) << "a released key stops";
}

TEST_F(KeyboardTest, SecondKeyTakesTheRepeatOverAfterItsOwnDelay)
{
   Key(A, true);
   Advance(600000);
   ASSERT_EQ(Repeats("A"), 1u);
   Key(B, true);
   Advance(400000);
   EXPECT_EQ(Repeats("B"), 0u);
   Advance(100000);
   EXPECT_EQ(Repeats("B"), 1u);
   EXPECT_EQ(Repeats("A"), 1u) << "A stopped when B came";
}

TEST_F(KeyboardTest, KeysTheUIForwardsLeaveTheirRepeatToTheLocalTypematic)
{
   /*
    * The UI forwards its own auto-repeat as more presses of the held key;
    * reported, each would reach the guest as one more repeat at the UI's pace.
    */
   QELConsoleMgr_SendKBLRKey(A, true);
   Pump();
   Advance(300000);
   QELConsoleMgr_SendKBLRKey(A, true);
   Pump();
   EXPECT_EQ(Repeats("A"), 0u) << "the UI's repeat before the delay is dropped";
   Advance(200000);
   EXPECT_EQ(Repeats("A"), 1u) << "the local repeat comes after the delay of the first press";
   QELConsoleMgr_SendKBLRKey(A, true);
   Pump();
   EXPECT_EQ(Repeats("A"), 1u);
   Advance(100000);
   EXPECT_EQ(Repeats("A"), 2u);
   QELConsoleMgr_SendKBLRKey(A, false);
   Pump();
   Advance(1000000);
   EXPECT_EQ(Repeats("A"), 2u) << "a forwarded release stops the repeat";
}

TEST_F(KeyboardTest, GuiReleaseIsHeldBackUntilTheTimerOrTheNextKey)
{
   QELKeyboard_SetGUIKeyUpDelay(200);
   Key(QEL_USAGE_LEFT_GUI, true);
   Key(QEL_USAGE_LEFT_GUI, false);
   EXPECT_EQ(Keys(), (Strings{ "+e30007" })) << "release waits";
   ASSERT_TRUE(QELKeyboard_RunGUIReleaseForTest());
   Pump();
   EXPECT_EQ(Keys(), (Strings{ "+e30007", "-e30007" }));

   Keys().clear();
   Key(QEL_USAGE_LEFT_GUI, true);
   Key(QEL_USAGE_LEFT_GUI, false);
   Key(A, true);
   EXPECT_EQ(Keys(), (Strings{ "+e30007", "-e30007", "+A" })) << "the next key delivers it first";
   EXPECT_FALSE(QELKeyboard_RunGUIReleaseForTest()) << "and cancels the timer";
}

TEST_F(KeyboardTest, SendTextInjectsShiftForCapitalsAndRefusesUnknownBytes)
{
   ASSERT_TRUE(QELKeyboard_SendText("Ab"));
   Pump();
   EXPECT_EQ(Keys(), (Strings{ "+LShift", "+A", "-A", "-LShift", "+B", "-B" }));
   Keys().clear();
   EXPECT_FALSE(QELKeyboard_SendText("a\x01"));
   Pump();
   EXPECT_TRUE(Keys().empty()) << "nothing of a refused text is sent";
   EXPECT_TRUE(QELKeyboard_SendText(""));
}

TEST_F(KeyboardTest, InjectedKeyPressesTheMaskedModifiersThenReleasesAll)
{
   QELKeyboard_InjectKey(inputtest::Del, 0x05, QEL_KEY_LOCAL);   /* Left Control, Left Alt */
   Pump();
   Strings keys = Keys();
   ASSERT_EQ(keys.size(), 6u);
   EXPECT_EQ(keys[0], "+LCtrl");
   EXPECT_EQ(keys[1], "+LAlt");
   EXPECT_EQ(keys[2], "+Del");
   EXPECT_EQ(std::count(keys.begin(), keys.end(), "-LCtrl"), 1);
   EXPECT_EQ(std::count(keys.begin(), keys.end(), "-LAlt"), 1);
   EXPECT_EQ(std::count(keys.begin(), keys.end(), "-Del"), 1);
}

TEST_F(KeyboardTest, ReleaseAllKeysReleasesTheHostKeyboardOnly)
{
   QELInputSource *sandbox =
      QELInputSource_Create(QEL_INPUT_SOURCE_SANDBOX_KEYBOARD, QEL_INPUT_KEYBOARD);
   ASSERT_NE(sandbox, nullptr);
   QELInputSource_ReportKey(sandbox, B, true, QEL_KEY_LOCAL);
   Key(A, true);
   Keys().clear();
   QELKeyboard_ReleaseAllKeys(0);
   Pump();
   EXPECT_EQ(Keys(), (Strings{ "-A" }));
   QELInputSource_Destroy(sandbox);
}

TEST_F(KeyboardTest, NumLockSyncAtGrabSendsOneStrokeWhenHostAndGuestDiffer)
{
   struct Row {
      const char *name;
      bool sync;
      uint32_t host, guest;
      Strings keys;
   } rows[] = {
      { "HostOnGuestOffSyncs", true, QEL_KBD_LED_NUM, 0, { "+530007", "-530007" } },
      { "SameStateSendsNothing", true, QEL_KBD_LED_NUM, QEL_KBD_LED_NUM, {} },
      { "WithoutTheSettingNothing", false, QEL_KBD_LED_NUM, 0, {} },
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      Keys().clear();
      qelGlobals.config.qel_keyboard_syncNumLockAtGrab = r.sync;
      qelGlobals.ledRequested = r.guest;
      QELKeyboard_SyncHostLEDsAtGrab(r.host);
      Pump();
      EXPECT_EQ(Keys(), r.keys);
   }
}

TEST_F(KeyboardTest, ForcedNumLockLedReachesTheHost)
{
   GuestMouse(true);
   qelGlobals.config.qel_keyboard_forceHostNumlockLEDOn = true;
   QELKeyboard_SetLEDs(QEL_KBD_LED_CAPS);
   EXPECT_EQ(devices->leds, QEL_KBD_LED_CAPS | QEL_KBD_LED_NUM);
   qelGlobals.config.qel_keyboard_forceHostNumlockLEDOn = false;
   qelGlobals.config.qel_keyboard_forceHostNumlockLEDOff = true;
   QELKeyboard_SetLEDs(QEL_KBD_LED_NUM | QEL_KBD_LED_SCROLL);
   EXPECT_EQ(devices->leds, (uint32_t)QEL_KBD_LED_SCROLL);
}

/* ---- mouse ---- */

TEST(X11MouseButtons, HeldXButtonsGiveGuestButtonsAndWheels)
{
   struct Row {
      const char *name;
      uint32_t xButtons;   /* bit n = X button n */
      uint16_t buttons;
      int wheel, hWheel;
   } rows[] = {
      { "LeftIsButtonOne", 1u << 1, 0x1, 0, 0 },
      { "RightIsButtonTwo", 1u << 3, 0x2, 0, 0 },
      { "MiddleIsButtonThree", 1u << 2, 0x4, 0, 0 },
      { "Button4WheelsUp", 1u << 4, 0, 1, 0 },
      { "Button5WheelsDown", 1u << 5, 0, -1, 0 },
      { "Button6WheelsLeft", 1u << 6, 0, 0, -1 },
      { "Button7WheelsRight", 1u << 7, 0, 0, 1 },
      { "Button8IsTheFourth", 1u << 8, 0x8, 0, 0 },
      { "NothingHeldNoWheel", 0, 0, 0, 0 },
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      QELMouseEvent e;
      QELMouseEvent_Init(&e);
      X11Mouse_ButtonsToEvent(r.xButtons, &e);
      EXPECT_EQ(e.buttons, r.buttons);
      EXPECT_EQ(e.wheel, r.wheel);
      EXPECT_EQ(e.hWheel, r.hWheel);
   }
}

TEST_F(HostInputTest, NewlyPressedButtonAloneCarriesKeypress)
{
   QELMouseEvent e;
   QELMouseEvent_Init(&e);
   e.absolute = 1;
   e.buttons = 0x1;
   QELMouse_ReportEvent(&e);
   e.buttons = 0x1 | 0x4;
   QELMouse_ReportEvent(&e);
   Pump();
   ASSERT_GE(inputtest::recorder->pointers.size(), 2u);
   QELInputState &last = inputtest::recorder->pointers.back();
   std::string text = inputtest::StateText(&last);
   EXPECT_NE(text.find("Btn1"), std::string::npos) << text;
   EXPECT_EQ(text.find("Btn1*"), std::string::npos) << text;
   EXPECT_NE(text.find("30009*"), std::string::npos) << text;
}

class NoLocalInputTest : public HostInputTest {
public:
   std::vector<std::string> Settings() override { return { "qel.enableLocalInput=FALSE" }; }
};

TEST_F(NoLocalInputTest, GrabFailsWithoutABackendAndSaysSo)
{
   EXPECT_FALSE(QELMouse_Grab());
   EXPECT_TRUE(log->HasLine(
      "QEL Mouse: Unable to grab the mouse: No mouse input backend found.\n"));
   EXPECT_FALSE(QELKeyboard_Grab());
   EXPECT_TRUE(log->HasLine(
      "QEL Keyboard: Unable to grab the keyboard: No keyboard input backend found.\n"));
   EXPECT_TRUE(devices->calls.empty());
}

TEST_F(HostInputTest, HostKeySlotsRunOutAfterAHundred)
{
   const QELModifierConditions ctrlAlt = { { 0x01, 0x00, 0x01, 0x00 } };
   const QELLockConditions anyLocks = { 0, 0, 0 };
   std::vector<QELRemapperHandle> handles;
   for (int i = 0; i < QEL_HOSTKEY_SLOTS; i++) {
      handles.push_back(QELHostKey_Add(ctrlAlt, anyLocks, 0x3A0007 + (uint32_t)(i % 12), 0x5,
                                       0x3A0007, false));
      ASSERT_NE(handles.back(), 0u);
   }
   log->Clear();
   EXPECT_EQ(QELHostKey_Add(ctrlAlt, anyLocks, 0x3A0007, 0x5, 0x3A0007, false), 0u);
   EXPECT_TRUE(log->HasLine("QELHostKey: All 100 host-key slots are in use"));
   QELHostKey_Remove(handles[3]);
   EXPECT_NE(QELHostKey_Add(ctrlAlt, anyLocks, 0x3A0007, 0x5, 0x3A0007, false), 0u)
      << "a freed slot is taken again";
}

} // namespace
