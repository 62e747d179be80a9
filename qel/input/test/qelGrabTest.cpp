/*
 * The grab: the refusal rules, nested releases, motion and hard ungrabs,
 * the stall check on an injected clock and the device calls each makes.
 */
#include <functional>
#include <string>
#include <vector>

#include "hostInputFixture.h"
#include "runUntil.h"

using namespace hostinputtest;
using inputtest::Pump;

namespace {

// One row of the table below. The script receives the fixture as an argument because the lambdas
// capture nothing and so have no other way to its helpers. The line, the grab state and the hard
// flag are compared once the script has returned.
struct GrabRow {
   const char *name;
   bool absoluteGuest;
   std::function<void(HostInputTest *)> script;
   const char *line;   /* a line the script must log */
   bool grabbed;       /* QELGrab_IsGrabbed afterwards */
   bool hard;          /* QELGrab_WasHardUngrabbed afterwards */
};

TEST_F(HostInputTest, GrabRequestsGiveTheirLinesAndState)
{
   // A freshly set up fixture already counts as hard ungrabbed. That is why rows whose grab is
   // refused expect the hard flag to be true without any hard ungrab in their script, while a
   // successful grab clears it.
   const GrabRow rows[] = {
      { "ClickGrabsBothDevices", true, [](HostInputTest *t) { t->Grab(QEL_GRAB_CLICK); },
        "QELDoGrab: grab completed.\n", true, false },
      { "OpenReleaseLevelRefusesWithItsCount", true,
        [](HostInputTest *t) {
           // Release(true) raises a level and Release(false) lowers it again. The grab falls
           // between the two, so it is refused and the message shows the count of 1.
           QELGrab_Release(true);
           t->Grab(QEL_GRAB_CLICK);
           QELGrab_Release(false);
           Pump();
        },
        "QELGrab: Grab attempted while qel.release is 1.  Ignored.\n", false, true },
      { "ReleaseWhileGrabbedUngrabsThroughThePostedCallback", true,
        [](HostInputTest *t) {
           t->Grab(QEL_GRAB_CLICK);
           QELGrab_Release(true);
           EXPECT_TRUE(QELGrab_IsGrabbed()) << "the ungrab waits for the callback";
           // The release has merely posted the ungrab. The pump must come before the level is
           // lowered, so that the callback runs while the release is still in force.
           Pump();
           QELGrab_Release(false);
        },
        "QELGrab: Ungrab complete\n", false, true },
      { "MotionGrabAfterHardUngrabIsRefused", true,
        [](HostInputTest *t) {
           t->Grab(QEL_GRAB_CLICK);
           // A hard ungrab blocks a following motion grab. The next row differs only in passing
           // false here, and there the same motion grab succeeds.
           QELGrab_RequestUngrab(true);
           t->Grab(QEL_GRAB_MOTION);
        },
        "QELGrab: Ignoring motion grab attempt.  Last ungrab was hardUngrab.\n", false, true },
      { "MotionGrabAfterMotionUngrabIsAccepted", true,
        [](HostInputTest *t) {
           t->Grab(QEL_GRAB_CLICK);
           QELGrab_RequestUngrab(false);
           t->Grab(QEL_GRAB_MOTION);
        },
        "QELGrab: motion grabbing immediately (absolute cursor mode)\n", true, false },
      { "MotionGrabInRelativeModeIsRefused", false,
        [](HostInputTest *t) {
           t->Grab(QEL_GRAB_CLICK);
           QELGrab_RequestUngrab(false);
           t->Grab(QEL_GRAB_MOTION);
        },
        "RelativeMotionGrab banned in non-local QEL.\n", false, false },
      { "UngrabWhileUngrabbedLogs", true, [](HostInputTest *) { QELGrab_Ungrab(false, true); },
        "QELGrab: Ungrab attempt while already ungrabbed.\n", false, true },
      { "HardUngrabWhileSoftlyUngrabbedMakesItHard", true,
        [](HostInputTest *t) {
           t->Grab(QEL_GRAB_CLICK);
           // The soft ungrab leaves the hard flag false. The direct call two lines on finds
           // nothing to ungrab and logs that, but still turns the flag to true.
           QELGrab_RequestUngrab(false);
           EXPECT_FALSE(QELGrab_WasHardUngrabbed());
           QELGrab_Ungrab(true, true);
        },
        "QELGrab: Ungrab attempt while already ungrabbed.\n", false, true },
      { "PointOutsideTheWindowIsRefused", true,
        [](HostInputTest *t) { t->Grab(QEL_GRAB_CLICK, 150, 10); },
        "QELGrab: Grab attempt at point outside window.  Ignored.\n", false, true },
      { "SecondGrabIsRefused", true,
        [](HostInputTest *t) {
           t->Grab(QEL_GRAB_CLICK);
           t->Grab(QEL_GRAB_CONSOLE);
        },
        "QELGrab: Grab attempt while already grabbing.  Ignored.\n", true, false },
      { "FailedMouseGrabLeavesInputUngrabbed", true,
        [](HostInputTest *t) {
           devices->mouseGrabResult = false;
           t->Grab(QEL_GRAB_CLICK);
        },
        "QELGrab: Grab attempt failed to grab input.\n", false, true },
      { "FailedKeyboardGrabGivesTheMouseBack", true,
        [](HostInputTest *t) {
           devices->keyboardGrabResult = false;
           t->Grab(QEL_GRAB_CLICK);
           // By the time the keyboard refuses, the mouse has already been taken. The last device
           // call must therefore hand it back, or input would stay half grabbed.
           EXPECT_EQ(devices->calls.back(), "mouse ungrab");
        },
        "QELGrab: Grab attempt failed to grab input.\n", false, true },
      { "GrabIntoMissingWindowIsRefused", true,
        [](HostInputTest *) {
           // The grab function is called directly in order to name window 7, which does not exist
           // in this setup. The point alone would be a plausible one.
           Point p = { 1, 1 };
           QELGrab_Grab(QEL_GRAB_CLICK, 7, &p);
        },
        "QELGrab: Grab without window.  Ignored.\n", false, true },
   };
   for (const GrabRow &r : rows) {
      SCOPED_TRACE(r.name);
      // Each row gets a new fixture, since the release level, the hard flag and the device results
      // would otherwise carry over. The rebuild comes before the script, and the last one is left
      // up for the test framework's own TearDown().
      TearDown();
      SetUp();
      GuestMouse(r.absoluteGuest);
      // Cleared after the guest mouse mode is set, so that the expected line can come from nothing
      // but the script.
      log->Clear();
      r.script(this);
      EXPECT_TRUE(log->HasLine(r.line)) << log->Text();
      EXPECT_EQ(QELGrab_IsGrabbed(), r.grabbed);
      EXPECT_EQ(QELGrab_WasHardUngrabbed(), r.hard);
   }
}

TEST_F(HostInputTest, GrabTakesMouseThenKeyboardAndUngrabGivesBothBack)
{
   GuestMouse(true);
   // Setting the guest's mouse mode may call the devices too, so the record starts empty just
   // before the grab.
   devices->calls.clear();
   Grab(QEL_GRAB_CLICK);
   QELGrab_RequestUngrab(true);
   // Release runs in the reverse order of the grab: the mouse is taken first and given back last.
   // The whole list is compared, so an extra device call fails the test as well.
   std::vector<std::string> want = { "mouse grab absolute", "keyboard grab", "keyboard ungrab",
                                     "mouse ungrab" };
   EXPECT_EQ(devices->calls, want);
}

TEST_F(HostInputTest, GrabSetsTheHostLedsFromTheGuest)
{
   GuestMouse(true);
   // The guest's wish is stored before the grab, with no LED call in between, so the value found
   // at the device must have been brought there by grabbing.
   qelGlobals.ledRequested = QEL_KBD_LED_CAPS | QEL_KBD_LED_SCROLL;
   Grab(QEL_GRAB_CLICK);
   EXPECT_EQ(devices->leds, QEL_KBD_LED_CAPS | QEL_KBD_LED_SCROLL);
}

// The role callbacks get no context argument, so they find the test's local vector through this
// pointer. It is valid just while the test has the callbacks installed.
std::vector<std::string> *roleCalls;

void
RecordRoleGrab(int32_t x, int32_t y)
{
   roleCalls->push_back("grab " + std::to_string(x) + "," + std::to_string(y));
}

void
RecordRoleUngrab()
{
   roleCalls->push_back("ungrab");
}

TEST_F(HostInputTest, TheRoleHearsOfEachGrabAtItsDesktopPointAndOfEachUngrab)
{
   /* The window shows the desktop from (40, 30) on: its point (10, 10) is (50, 40) there. */
   SWBWindow w = {};
   // The existing window is copied, given a new source rectangle and defined again, so everything
   // else about it stays as the fixture made it.
   ASSERT_TRUE(SWB_GetWindowCopy(0, &w));
   w.srcRect = Rect{40, 30, 140, 130};
   SWBWindow_Define(&w);
   GuestMouse(true);

   std::vector<std::string> calls;
   roleCalls = &calls;
   QELInputUpcalls saved = qelInputUpcalls, upcalls = qelInputUpcalls;
   upcalls.sendGrab = RecordRoleGrab;
   upcalls.sendUngrab = RecordRoleUngrab;
   QELInput_SetUpcalls(&upcalls);
   Grab(QEL_GRAB_CLICK);
   QELGrab_RequestUngrab(false);
   // This grab has no point, and the role hears of it as "grab 0,0", without the window's desktop
   // offset of (40, 30).
   QELGrab_Grab(QEL_GRAB_SEAMRA, 0, nullptr);
   QELGrab_RequestUngrab(true);
   QELGrab_Ungrab(true, true); /* nothing grabbed: the role hears nothing */
   // The callbacks are taken out before the pointer is cleared, because a late call to one of them
   // would otherwise go through a null pointer.
   QELInput_SetUpcalls(&saved);
   roleCalls = nullptr;

   std::vector<std::string> want = {"grab 50,40", "ungrab", "grab 0,0", "ungrab"};
   EXPECT_EQ(calls, want) << log->Text();
}

/* Runs the loop until the display core's one-second tick has run once more. */
void
NextTick()
{
   uint64_t before = qelGlobals.tickCount;
   // A fatal assertion inside a helper leaves just the helper. After a timeout the calling test is
   // marked as failed but carries on with its next line.
   ASSERT_TRUE(nvltest::RunPollUntil([&] { return qelGlobals.tickCount > before; }, 10000));
}

class StallTest : public HostInputTest {
public:
   // The setting is in milliseconds while the clock counts microseconds, so 20000 here corresponds
   // to 20000000 in the tests.
   std::vector<std::string> Settings() override { return { "qel.pollTimeout=20000" }; }
};

TEST_F(StallTest, InputStallOfTwentySecondsUngrabsAndRecoveryIsLogged)
{
   GuestMouse(true);
   Grab(QEL_GRAB_CLICK);
   ASSERT_TRUE(QELGrab_IsGrabbed());

   // From here on the oldest input counts as waiting since the current time. The clock then moves
   // 19999999, one microsecond short of the limit, and the extra 1 below makes it exactly
   // 20000000, which is already enough to ungrab.
   qelGlobals.inputOldestQueuedUS = inputtest::fakeNowUS;
   inputtest::fakeNowUS += 19999999;
   qelGlobals.lastTickUS = inputtest::fakeNowUS;   /* the poll loop itself keeps running */
   QELGrab_ReleaseOnStall();
   EXPECT_FALSE(log->HasLine("Something may be hung")) << "just under the timeout";

   inputtest::fakeNowUS += 1;
   // The tick time is refreshed again, so the loop does not look silent and the stall can be
   // blamed on the input queue alone.
   qelGlobals.lastTickUS = inputtest::fakeNowUS;
   QELGrab_ReleaseOnStall();
   EXPECT_TRUE(log->HasLine("Input stall: Something may be hung... ungrabbing\n"));
   EXPECT_TRUE(log->HasLine("QELGrab: Release starting (Input stall)\n"));
   // The stall check merely starts the release; the grab is gone once the posted work has run.
   Pump();
   EXPECT_FALSE(QELGrab_IsGrabbed());

   /* The drain of the ungrab's states may already have made the first check. */
   qelGlobals.inputOldestQueuedUS = 0;
   qelGlobals.lastTickUS = inputtest::fakeNowUS;
   QELGrab_ReleaseOnStall();
   EXPECT_TRUE(log->HasLine("QELGrab: Input processing back to normal.\n"));
   log->Clear();
   QELGrab_ReleaseOnStall();
   EXPECT_FALSE(log->HasLine("back to normal")) << "only once after a stall";
}

class ScreenSaverTest : public HostInputTest {
public:
   std::vector<std::string> Settings() override { return {"qel.screenSaverTimeout=5"}; }
};

TEST_F(ScreenSaverTest, TheTickUngrabsHardOnceNoInputCameForLongerThanTheTimeout)
{
   // The limit is five seconds and must be exceeded. Five seconds after the grab it still holds.
   // The key then restarts the count: 3 seconds, 3 + 1 = 4, and finally 4 + 2 = 6, which ungrabs.
   // Without the restart the second step would already stand at 8.
   GuestMouse(true);
   Grab(QEL_GRAB_CLICK);
   ASSERT_TRUE(QELGrab_IsGrabbed());
   const struct {
      const char *name;
      uint64_t advanceUS;
      bool keyFirst;
      bool grabbed;
   } steps[] = {
      {"FiveSecondsIsNotPastFive", 5000000, false, true},
      {"AKeyStartsTheCountAgain", 3000000, true, true},
      {"FourSecondsSinceTheKey", 1000000, false, true},
      {"SixSecondsSinceTheKey", 2000000, false, false},
   };
   for (const auto &st : steps) {
      SCOPED_TRACE(st.name);
      // The key is sent before the clock moves, so the step's whole advance counts as time without
      // input.
      if (st.keyFirst) {
         Press(inputtest::A);
         Release(inputtest::A);
      }
      inputtest::fakeNowUS += st.advanceUS;
      // The tick decides whether the timeout has passed, and the pump then runs whatever it
      // posted. Both are needed before the grab state can be judged.
      NextTick();
      Pump();
      EXPECT_EQ(QELGrab_IsGrabbed(), st.grabbed);
   }
   EXPECT_TRUE(QELGrab_WasHardUngrabbed());
}

TEST_F(HostInputTest, FailedModeSwitchResetsTheGrab)
{
   GuestMouse(true);
   Grab(QEL_GRAB_CLICK);
   // The failure is armed after the grab has succeeded in absolute mode, so it hits the switch to
   // relative that the next GuestMouse() call causes.
   devices->setAbsoluteResult = false;
   log->Clear();
   GuestMouse(false);
   EXPECT_TRUE(log->HasLine("QEL Mouse: Failed to change mouse mode (absolute=0)\n"));
   Pump();
   EXPECT_FALSE(QELGrab_IsGrabbed());
}

} // namespace

namespace {

/* With no input arriving, the display core's tick is what finds the stall. */
TEST_F(StallTest, TheTickFindsAnInputStallWithoutNewInput)
{
   GuestMouse(true);
   Grab(QEL_GRAB_CLICK);
   ASSERT_TRUE(QELGrab_IsGrabbed());
   /* One tick first: every drain the grab posted has run by then. */
   NextTick();
   log->Clear();
   qelGlobals.inputOldestQueuedUS = inputtest::fakeNowUS;
   // The full timeout passes on the fake clock without any report being made and without a direct
   // call to the stall check. The tick awaited next has to notice it.
   inputtest::fakeNowUS += 20000000;
   NextTick();
   EXPECT_TRUE(log->HasLine("Input stall: Something may be hung... ungrabbing\n"));
   Pump();
   EXPECT_FALSE(QELGrab_IsGrabbed());
}

TEST_F(StallTest, PollLoopSilentForTheTimeoutUngrabsFromAnotherThread)
{
   GuestMouse(true);
   Grab(QEL_GRAB_CLICK);
   // Zero means that no input is waiting, which rules out the input stall. What remains is a last
   // tick 20 seconds old, and that has its own log line.
   qelGlobals.inputOldestQueuedUS = 0;
   qelGlobals.lastTickUS = inputtest::fakeNowUS;
   inputtest::fakeNowUS += 20000000;
   QELGrab_ReleaseOnStall();   /* the test thread is not the qel thread */
   EXPECT_TRUE(log->HasLine("Poll timeout: Something may be hung... ungrabbing\n"));
   Pump();
   EXPECT_FALSE(QELGrab_IsGrabbed());
}

} // namespace

namespace {

// The first entry is for Control and the third for Alt. 0x19 asks for at least one key of the
// pair, left or right; 0x00 asks for both keys of a pair to be up.
constexpr QELModifierConditions kCtrlAlt = { { 0x19, 0x00, 0x19, 0x00 } };
constexpr uint32_t kF1 = 0x3A0007;

TEST_F(HostInputTest, HotKeyReleaseUngrabsHardUnlessAnotherKeyCameBetween)
{
   struct Row {
      const char *name;
      bool deleteBetween;
      bool grabbed;
   } rows[] = {
      { "ControlAltPressedAndReleasedUngrabs", false, false },
      { "DeleteInBetweenKeepsTheGrab", true, true },
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      TearDown();
      SetUp();
      GuestMouse(true);
      // The hot key is set after SetUp(), because the rebuilt fixture would not have it from the
      // previous row.
      QELHardUngrabFilter_SetHotkey(kCtrlAlt);
      Grab(QEL_GRAB_CLICK);
      ASSERT_TRUE(QELGrab_IsGrabbed());
      Press(inputtest::LCtrl);
      Press(inputtest::LAlt);
      if (r.deleteBetween) {
         // The modifiers are pressed and released just as in the other row; this one extra key is
         // what turns the gesture into an ordinary key combination and keeps the grab.
         Press(inputtest::Del);
         Release(inputtest::Del);
      }
      Release(inputtest::LAlt);
      Release(inputtest::LCtrl);
      Pump();
      EXPECT_EQ(QELGrab_IsGrabbed(), r.grabbed);
      EXPECT_EQ(QELGrab_WasHardUngrabbed(), !r.grabbed);
   }
}

TEST_F(HostInputTest, HostKeyWithUngrabFirstReleasesTheGrab)
{
   GuestMouse(true);
   const QELLockConditions anyLocks = { 0, 0, 0 };
   // 0x01 is narrower than the hot key's 0x19: the left key must be down and the right one up. The
   // presses below therefore use the left keys.
   const QELModifierConditions ctrlAlt = { { 0x01, 0x00, 0x01, 0x00 } };
   // A result of zero means that the key was not added, and nothing below would then be
   // meaningful.
   ASSERT_NE(QELHostKey_Add(ctrlAlt, anyLocks, kF1, 0x05, kF1, true), 0u);
   Grab(QEL_GRAB_CLICK);
   ASSERT_TRUE(QELGrab_IsGrabbed());
   Press(inputtest::LCtrl);
   Press(inputtest::LAlt);
   Press(kF1);
   Pump();
   EXPECT_FALSE(QELGrab_IsGrabbed());
   EXPECT_TRUE(log->HasLine("QELGrab: Ungrab hard\n"));
   for (const std::string &k : Keys()) {
      EXPECT_NE(k, "+3a0007") << "the bound key does not reach the guest";
   }
}

} // namespace
