/*
 * The input pipeline end to end in process: reports into sources the
 * test creates, the incoming and outgoing queues, the stages, and the
 * key events the role's keyboard diff makes of what arrives at its
 * remote input queue.
 */
#include <functional>
#include <gtest/gtest.h>

#include "inputFixture.h"
#include "qelGrabInt.h"
#include "logLines.h"
#include "nodePool.h"
#include "qelLock.h"
#include "runUntil.h"

using namespace inputtest;
using Strings = std::vector<std::string>;

namespace {

// The request count is not reset when the fixture is rebuilt, so each user of the macro below
// stores the count here first. Without that step, ungrabs requested by earlier rows or tests would
// be counted too.
uint32_t hardUngrabsBase;

// A macro, so the count is read anew at every use and can be checked in the middle of a script.
// The cast lets it be compared with the signed counts in the tables.
#define hardUngrabs ((int)(QELGrab_UngrabRequestCount(true) - hardUngrabsBase))

} // namespace

namespace {

// 0x19 accepts the left key, the right key or both, here for Control and for Alt; the two zero
// entries require their modifiers to be up.
constexpr QELModifierConditions kCtrlAlt = { { 0x19, 0x00, 0x19, 0x00 } };
constexpr QELLockConditions kAnyLocks = { 0, 0, 0 };

/* ---- sources and queues ---- */

TEST_F(InputTest, StateAndQueueRules)
{
   struct Row {
      const char *name;
      std::function<void(InputTest *)> script;
      Strings keys;
   };
   const Row rows[] = {
      { "KeysOfTwoSourcesCombineAndReleaseSeparately",
        [](InputTest *t) {
           QELInputSource *sandbox =
              QELInputSource_Create(QEL_INPUT_SOURCE_SANDBOX_KEYBOARD, QEL_INPUT_KEYBOARD);
           t->Press(A);
           QELInputSource_ReportKey(sandbox, B, true, QEL_KEY_SANDBOX);
           Pump();
           // In this text a star marks a key newly pressed in that state. A was pressed earlier
           // and so stands without one, and B loses its star in the next state.
           EXPECT_EQ(recorder->keyStates.back(), "A B*");
           t->Release(A);
           EXPECT_EQ(recorder->keyStates.back(), "B");
        },
        { "+A", "+B", "-A" } },
      { "PressingTwiceGivesHeldAndTypematic",
        [](InputTest *t) {
           t->Press(A);
           t->Press(A);
           // The second press adds a repeat entry, shown with a tilde, beside the held one. The
           // role gets "+A" twice but a single "-A".
           EXPECT_EQ(recorder->keyStates.back(), "A A~");
           t->Release(A);
        },
        { "+A", "+A", "-A" } },
      { "ReleasesComeBeforePressesAndKeysBeforeModifiers",
        [](InputTest *t) {
           t->Press(LCtrl);
           t->Press(A);
           /* One source state that drops both and presses B. */
           QELInputState *p = t->keyboard->pending;
           // The pending state is written directly, so that both releases and the new press are
           // committed as one state. Separate reports would arrive in the order they were made and
           // show nothing about sorting within a state.
           QELInputState_Reset(p);
           QELInputKey b = { B, QEL_KEY_LOCAL | QEL_KEY_KEYPRESS, 1 };
           QELInputState_AddKey(p, &b);
           QELInputSource_Commit(t->keyboard);
           Pump();
        },
        { "+LCtrl", "+A", "-A", "-LCtrl", "+B" } },
      { "ADestroyedSourceDropsOutOfLaterStates",
        [](InputTest *t) {
           QELInputSource *other = QELInputSource_Create(QEL_INPUT_SOURCE_DYNAMIC_A,
                                                         QEL_INPUT_KEYBOARD);
           ASSERT_NE(other, nullptr);
           EXPECT_EQ(other->id, 7);
           QELInputSource_ReportKey(other, B, true, QEL_KEY_LOCAL);
           Pump();
           // Destroying the source while B is held must not leave the key stuck: the release of B
           // reaches the role ahead of the next key pressed on the other source.
           QELInputSource_Destroy(other);
           t->Press(A);
        },
        { "+B", "-B", "+A" } },
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      r.script(this);
      EXPECT_EQ(Keys(), r.keys);
      // Bindings, sources and recorded keys go with the fixture. Rebuilding at the end of the loop
      // leaves a live fixture for the framework's own TearDown().
      TearDown();
      SetUp();
   }
}

TEST_F(InputTest, StateDueLaterWaitsAndHoldsBackTheOnesBehind)
{
   // Caps Lock changes must now lie at least 3000 microseconds apart. The press leaves at once,
   // while its release becomes due 3000 later on the fake clock.
   QELCapsLockSpacing_SetMinInterval(3000);
   Press(Caps);
   QELInputSource_ReportKey(keyboard, Caps, false, QEL_KEY_LOCAL);
   QELInputSource_ReportKey(keyboard, A, true, QEL_KEY_LOCAL);
   // The loop is run several times with the clock standing still, so states that are not yet due
   // have every chance to slip out wrongly.
   for (int i = 0; i < 5; i++) {
      Poll_RunLoop(false, NULL, 0, 1000);
   }
   EXPECT_EQ(Keys(), Strings({ "+Caps" }));
   EXPECT_EQ(QELInput_OutgoingCount(), 2u) << "the release waits, the press behind it too";
   EXPECT_EQ(QELInput_LastDrainDelayUS(), 3000);

   // Reaching the due time exactly is enough. The A press was never delayed for its own sake; it
   // waited to keep the order, so it follows at once.
   fakeNowUS += 3000;
   EXPECT_TRUE(nvltest::RunPollUntil([] { return recorder->keys.size() == 3; }, 5000));
   EXPECT_EQ(Keys(), Strings({ "+Caps", "-Caps", "+A" }));
}

TEST_F(InputTest, FullIncomingQueueDropsWithAMessage)
{
   nvltest::LogLines *log = nvltest::LogLines::Shared();
   log->Clear();
   // Nothing is pumped here, so the reports pile up. Even rounds press and odd rounds release,
   // which makes each report a real change.
   for (int i = 0; i < QEL_INPUT_INCOMING_MAX; i++) {
      QELInputSource_ReportKey(keyboard, A, (i & 1) == 0, QEL_KEY_LOCAL);
   }
   EXPECT_EQ(QELInput_IncomingCount(), 2048u);
   EXPECT_FALSE(log->HasLine("QELInput: Incoming queue filled, dropping events\n"));
   // This is report number 2049. The 2048 already queued stay, the new one is lost, and the count
   // does not move.
   QELInputSource_ReportKey(keyboard, B, true, QEL_KEY_LOCAL);
   EXPECT_EQ(QELInput_IncomingCount(), 2048u);
   EXPECT_TRUE(log->HasLine("QELInput: Incoming queue filled, dropping events\n"));
}

TEST_F(InputTest, TwentyFirstHeldKeyIsDropped)
{
   nvltest::LogLines *log = nvltest::LogLines::Shared();
   log->Clear();
   for (uint32_t i = 0; i < 21; i++) {
      // Each round uses a different key, from usage 4 to 24, so that 21 keys are held at once. The
      // first 20 fit in the state, and the last one causes the message.
      QELInputSource_ReportKey(keyboard, QEL_HID_USAGE(7, 4 + i), true, QEL_KEY_LOCAL);
   }
   Pump();
   EXPECT_TRUE(log->HasLine("Input state size exceeded.\n"));
   EXPECT_EQ(Keys().size(), 20u);
}

TEST_F(InputTest, PointerReportsCarryButtonsAndWheels)
{
   QELMouseEvent e;
   QELMouseEvent_Init(&e);
   e.x = 4;
   e.y = -2;
   e.buttons = 0x1;
   // The wheel amount is not passed through unchanged: 3 goes in, and 1 is what the role sees.
   e.wheel = 3;
   QELInputSource_ReportPointer(mouse, &e, QEL_STATE_LOCAL);
   // The same event again, with the button still down. Buttons are compared with the previous
   // state, so the second report shows a held button and no new press.
   QELInputSource_ReportPointer(mouse, &e, QEL_STATE_LOCAL);
   Pump();
   ASSERT_EQ(recorder->pointers.size(), 2u);
   EXPECT_EQ(StateText(&recorder->pointers[0]), "Btn1*");
   EXPECT_EQ(StateText(&recorder->pointers[1]), "Btn1") << "held, no second press";
   EXPECT_EQ(recorder->pointers[0].wheel, 1);
   EXPECT_EQ(recorder->pointers[0].x, 4);
   EXPECT_EQ(recorder->pointers[0].y, -2);
}

/* ---- delivery helpers of the role layer ---- */

std::vector<QELMouseEvent> sentPointers;

// Reset to (-1, -1) for each row, so a point left over from an earlier row cannot pass for the
// result of this one.
QELInputPoint sentDesktop;

/* The fixture's screen 0 is moved to (100, 200) of the desktop. */
TEST_F(InputTest, PointerToEventSendsRelativeMotionAndDesktopPointsOfDefinedScreens)
{
   SWBScreen moved = { 0, 0, 1024, 768, 100, 200 };
   SWBScreen_Define(&moved);
   // Relative motion is sent even though its target, screen 5, is not defined; the target matters
   // for absolute positions alone. There, screen 0 turns (3, 4) into (100 + 3, 200 + 4) = (103,
   // 204), and the flag that forbids relative motion has no effect.
   struct {
      const char *name;
      bool absolute;
      bool allowRelative;
      int32_t target;
      size_t sent;
      int32_t wantX;
   } rows[] = {
      { "RelativeMotion", false, true, 5, 1, 3 },
      { "RelativeNotAllowed", false, false, 5, 0, 0 },
      { "AbsoluteOnAnUndefinedScreen", true, true, 5, 0, 0 },
      { "AbsoluteOnADefinedScreenIsADesktopPoint", true, false, 0, 1, 103 },
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      sentPointers.clear();
      sentDesktop = { -1, -1 };
      QELInputState s;
      QELInputState_Init(&s);
      s.kind = QEL_INPUT_POINTER;
      s.absolute = r.absolute;
      s.target = r.target;
      s.x = 3;
      s.y = 4;
      s.wheel = -1;
      // Button usage 3 sets the third bit, so the event carries 0x4. The in-range usage is no
      // button: it sets the event's own inRange field.
      QELInputKey keys[] = { { QEL_HID_USAGE(9, 3), 0, 1 }, { QEL_USAGE_IN_RANGE, 0, 1 } };
      for (const auto &k : keys) {
         QELInputState_AddKey(&s, &k);
      }
      // The point is null when there is no desktop position to give, so it is checked before it is
      // copied. The lambda captures nothing and therefore stores its findings in the variables
      // above.
      QELInput_PointerToEvent(NULL, &s, [](const QELMouseEvent *e, const QELInputPoint *p) {
         sentPointers.push_back(*e);
         if (p != nullptr) {
            sentDesktop = *p;
         }
      }, r.allowRelative);
      // Fatal, because the checks below index the first element. Rows that expect nothing to be
      // sent end their checks here.
      ASSERT_EQ(sentPointers.size(), r.sent);
      if (r.sent != 0) {
         EXPECT_EQ(sentPointers[0].x, r.wantX);
         EXPECT_EQ(sentPointers[0].absolute, r.absolute);
         EXPECT_EQ(sentPointers[0].buttons, 0x4);
         EXPECT_EQ(sentPointers[0].wheel, -1);
         EXPECT_EQ(sentPointers[0].inRange, 1);
         EXPECT_EQ(s.x, 0) << "the motion is taken out of the state";
      }
      if (r.absolute && r.sent != 0) {
         EXPECT_EQ(sentDesktop.x, 103);
         EXPECT_EQ(sentDesktop.y, 204);
         EXPECT_EQ(sentPointers[0].y, 204);
      }
      QELInputState_Destroy(&s);
   }
}

/* ---- filters ---- */

int bindingFired;

void
CountBinding(void *)
{
   bindingFired++;
}

TEST_F(InputTest, ModifierFilters)
{
   // The script drives the keys; afterwards the row compares the keys that reached the role, the
   // hard ungrabs requested and the number of times the callback binding fired.
   struct Row {
      const char *name;
      std::function<void(InputTest *)> script;
      Strings keys;
      int ungrabs;
      int fired;
   };
   const Row rows[] = {
      { "HotKeyAloneAndLetGoUngrabs",
        [](InputTest *t) {
           t->Press(LCtrl);
           t->Press(LAlt);
           t->Release(LAlt);   /* Left Control still held: tracking goes on */
           // The gesture is complete only when all its keys are up. With one modifier still held
           // no ungrab has been requested, and letting go of Left Control then produces the single
           // one expected.
           EXPECT_EQ(hardUngrabs, 0);
           t->Release(LCtrl);
        },
        { "+LCtrl", "+LAlt", "-LAlt", "-LCtrl" }, 1, 0 },
      { "AnotherKeyInBetweenCancelsTheUngrab",
        [](InputTest *t) {
           t->Press(LCtrl);
           t->Press(LAlt);
           t->Press(Del);
           t->Release(Del);
           t->Release(LAlt);
           t->Release(LCtrl);
        },
        { "+LCtrl", "+LAlt", "+Del", "-Del", "-LAlt", "-LCtrl" }, 0, 0 },
      { "AButtonPressInBetweenCancelsTheUngrab",
        [](InputTest *t) {
           t->Press(LCtrl);
           t->Press(LAlt);
           // The button goes through the mouse source, so it never shows in the key list. The
           // ungrab filter must notice it all the same, or dragging with Control and Alt held
           // would end the grab.
           QELMouseEvent e;
           QELMouseEvent_Init(&e);
           e.buttons = 0x1;
           QELInputSource_ReportPointer(t->mouse, &e, QEL_STATE_LOCAL);
           e.buttons = 0;
           QELInputSource_ReportPointer(t->mouse, &e, QEL_STATE_LOCAL);
           Pump();
           t->Release(LAlt);
           t->Release(LCtrl);
        },
        { "+LCtrl", "+LAlt", "-LAlt", "-LCtrl" }, 0, 0 },
      { "AfterTheQuoteTheHotKeyReachesTheGuestUnbound",
        [](InputTest *t) {
           QELQuoteFilter_Set(true, kCtrlAlt, Q);
           // The binding has the same modifiers and Insert as its trigger, so it would normally
           // fire on the Insert below. That it does not, and that Insert arrives, shows the effect
           // of the quote.
           QELRemapper_AddCallbackBinding(kCtrlAlt, kAnyLocks, Ins, QEL_INPUT_KEYBOARD, false,
                                          CountBinding, NULL);
           t->Press(LCtrl);
           t->Press(LAlt);
           t->Press(Q);   /* the quote key itself never reaches the guest */
           t->Release(Q);
           t->Press(Ins);
           EXPECT_EQ(recorder->keyStates.back(), "LCtrl! LAlt! Ins*!");
           t->Release(Ins);
           t->Release(LAlt);
           t->Release(LCtrl);
        },
        { "+LCtrl", "+LAlt", "+Ins", "-Ins", "-LAlt", "-LCtrl" }, 0, 0 },
      { "DelayedLeftAltComesOutBeforeTab",
        [](InputTest *t) {
           // In this mask 0x04 stands for Left Alt, which the filter may now hold back until
           // something else decides its fate.
           QELModDelayFilter_SetDelayable(0x04);
           t->Press(LAlt);
           EXPECT_TRUE(recorder->keys.empty()) << "held back";
           t->Press(Tab);
        },
        { "+LAlt", "+Tab" }, 0, 0 },
      { "DelayedLeftAltAloneIsPressedBeforeItsRelease",
        [](InputTest *t) {
           QELModDelayFilter_SetDelayable(0x04);
           t->Press(LAlt);
           // With no other key coming, the release itself brings out the delayed press, so the
           // guest sees a complete tap and never a release without a press.
           t->Release(LAlt);
        },
        { "+LAlt", "-LAlt" }, 0, 0 },
      { "EatenLeftAltAloneNeverArrives",
        [](InputTest *t) {
           QELEatKeysFilter_SetKeys(0x04);
           t->Press(LAlt);
           t->Release(LAlt);
        },
        {}, 0, 0 },
      { "DroppedDelayedModifierStaysHiddenUntilReleased",
        [](InputTest *t) {
           QELModDelayFilter_SetDelayable(0x04);
           t->Press(LAlt);
           // Once dropped, the modifier is missing from all later states although it is physically
           // held. Its release is swallowed as well, since the guest never saw the press.
           QELModDelayFilter_DropDelayed();
           t->Press(LShift);
           EXPECT_EQ(recorder->keyStates.back(), "LShift*");
           t->Release(LAlt);
           t->Press(Tab);
        },
        { "+LShift", "+Tab" }, 0, 0 },
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      // Taken for each row, as the counter runs on across rebuilt fixtures.
      hardUngrabsBase = QELGrab_UngrabRequestCount(true);
      bindingFired = 0;
      // Without this preference the hot key is not armed, as the test after this one shows. The
      // ungrab counts in the table depend on it.
      qelGlobals.grabPrefs.allowKeyboardUngrab = true;
      QELHardUngrabFilter_SetHotkey(kCtrlAlt);
      r.script(this);
      Pump();
      EXPECT_EQ(Keys(), r.keys);
      EXPECT_EQ(hardUngrabs, r.ungrabs);
      EXPECT_EQ(bindingFired, r.fired);
      TearDown();
      SetUp();
   }
}

TEST_F(InputTest, HotKeyIsDisarmedWithoutKeyboardUngrab)
{
   hardUngrabsBase = QELGrab_UngrabRequestCount(true);
   // The key sequence is the one that gives exactly one ungrab in the table above; the preference
   // is the difference.
   qelGlobals.grabPrefs.allowKeyboardUngrab = false;
   QELHardUngrabFilter_SetHotkey(kCtrlAlt);
   Press(LCtrl);
   Press(LAlt);
   Release(LAlt);
   Release(LCtrl);
   Pump();
   EXPECT_EQ(hardUngrabs, 0);
}

/* ---- remapper ---- */

QELRemapperHandle
CtrlAltInsSendsCtrlAltDel()
{
   // The trigger accepts modifiers from either side, but what is sent is fixed to the left ones.
   // That difference is what the first two remapper rows examine.
   return QELRemapper_AddSendKeysBinding(kCtrlAlt, kAnyLocks, Ins, QEL_INPUT_KEYBOARD,
                                         0x05 /* Left Control, Left Alt */, Del);
}

int firstFired, secondFired;

TEST_F(InputTest, Remapper)
{
   struct Row {
      const char *name;
      std::function<void(InputTest *)> script;
      // Zero means that the script has pressed its own keys and the common Control, Alt, Insert
      // sequence is skipped.
      uint32_t pressFlags;   /* Control+Alt+Insert pressed with these after the script */
      Strings keys;
      int firstFired;
   };
   // In the first row the right modifiers are held. The trigger releases them, presses the left
   // pair and adds Delete; the auto-repeat sends just another Delete. Releasing Insert takes the
   // sent keys back, and the right pair returns with the next key, A. In the second row the held
   // left pair already matches, so Delete alone is added.
   const Row rows[] = {
      { "BindingWithRightModifiersSendsLeftOnesAndDelete",
        [](InputTest *t) {
           CtrlAltInsSendsCtrlAltDel();
           t->Press(RCtrl);
           t->Press(RAlt);
           t->Press(Ins);
           t->Press(Ins);   /* auto-repeat */
           t->Release(Ins);
           t->Press(A);
        },
        0,
        { "+RCtrl", "+RAlt",
          "-RCtrl", "-RAlt", "+LCtrl", "+LAlt", "+Del",
          "+Del",
          "-Del", "-LCtrl", "-LAlt",
          "+RCtrl", "+RAlt", "+A" }, 0 },
      { "BindingWithLeftModifiersOnlyAddsDelete",
        [](InputTest *) { CtrlAltInsSendsCtrlAltDel(); },
        QEL_KEY_LOCAL, { "+LCtrl", "+LAlt", "+Del" }, 0 },
      { "OfTwoBindingsOnOneTriggerOnlyTheFirstFires",
        [](InputTest *) {
           QELRemapper_AddCallbackBinding(kCtrlAlt, kAnyLocks, Ins, QEL_INPUT_KEYBOARD, true,
                                          [](void *) { firstFired++; }, NULL);
           QELRemapper_AddCallbackBinding(kCtrlAlt, kAnyLocks, Ins, QEL_INPUT_KEYBOARD, false,
                                          [](void *) { secondFired++; }, NULL);
        },
        QEL_KEY_LOCAL, { "+LCtrl", "+LAlt", "-LCtrl", "-LAlt" }, 1 },
      { "NoBindKeyFiresNothing",
        [](InputTest *) {
           // Two kinds of binding share the trigger here, one that sends keys and one that calls
           // back. The no-bind flag has to stop both, so Insert itself arrives.
           CtrlAltInsSendsCtrlAltDel();
           QELRemapper_AddCallbackBinding(kCtrlAlt, kAnyLocks, Ins, QEL_INPUT_KEYBOARD, false,
                                          [](void *) { secondFired++; }, NULL);
        },
        QEL_KEY_LOCAL | QEL_KEY_NOBIND, { "+LCtrl", "+LAlt", "+Ins" }, 0 },
      { "KeyWithoutLocalFiresNothing",
        [](InputTest *) { CtrlAltInsSendsCtrlAltDel(); },
        QEL_KEY_SANDBOX, { "+LCtrl", "+LAlt", "+Ins" }, 0 },
      { "NumLockConditionNeedsTheGuestLED",
        [](InputTest *) {
           QELLockConditions numOn = { QEL_LOCK_ON, 0, 0 };
           QELRemapper_AddSendKeysBinding(kCtrlAlt, numOn, Ins, QEL_INPUT_KEYBOARD, 0, Del);
           // The guest reports Caps Lock on and Num Lock off, so the binding's lock condition
           // fails and Insert passes through as an ordinary key.
           QEL_PostKeyboardLEDState(QEL_LED_CAPS_LOCK);
        },
        QEL_KEY_LOCAL, { "+LCtrl", "+LAlt", "+Ins" }, 0 },
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      firstFired = secondFired = 0;
      r.script(this);
      if (r.pressFlags != 0) {
         Press(LCtrl, r.pressFlags);
         Press(LAlt, r.pressFlags);
         Press(Ins, r.pressFlags);
      }
      // Callbacks run as posted work, so a row that expects one has to wait for it. Rows that
      // expect none pass here immediately; the pump after it then gives an unwanted callback the
      // chance to show up.
      EXPECT_TRUE(nvltest::RunPollUntil([&] { return firstFired == r.firstFired; }, 2000));
      Pump();
      EXPECT_EQ(Keys(), r.keys);
      EXPECT_EQ(firstFired, r.firstFired);
      EXPECT_EQ(secondFired, 0);
      TearDown();
      SetUp();
   }
}

TEST_F(InputTest, ButtonBindingReleasesItsModifiersInAKeyboardStateFirst)
{
   QELModifierConditions ctrl = { { 0x19, 0, 0, 0 } };
   // The trigger is a mouse button, so the binding is registered for pointer input while its
   // modifier condition looks at the keyboard.
   QELRemapper_AddCallbackBinding(ctrl, kAnyLocks, QEL_USAGE_BUTTON_FIRST, QEL_INPUT_POINTER,
                                  false, [](void *) { firstFired++; }, NULL);
   firstFired = 0;
   Press(LCtrl);
   QELMouseEvent e;
   QELMouseEvent_Init(&e);
   e.buttons = 0x1;
   QELInputSource_ReportPointer(mouse, &e, QEL_STATE_LOCAL);
   Pump();
   EXPECT_TRUE(nvltest::RunPollUntil([] { return firstFired == 1; }, 2000));
   // The pointer state is still delivered, just without the button. The Control release has to
   // travel separately, as a key event, because a pointer state does not carry it.
   ASSERT_EQ(recorder->pointers.size(), 1u);
   EXPECT_EQ(StateText(&recorder->pointers[0]), "") << "the trigger button never arrives";
   EXPECT_EQ(Keys(), Strings({ "+LCtrl", "-LCtrl" }));

   e.buttons = 0;
   QELInputSource_ReportPointer(mouse, &e, QEL_STATE_LOCAL);
   Press(A);   /* the hidden Control comes back with the next key */
   EXPECT_EQ(Keys(), Strings({ "+LCtrl", "-LCtrl", "+LCtrl", "+A" }));
   // Releasing the button and pressing another key must not fire the binding a second time.
   EXPECT_EQ(firstFired, 1);
}

TEST_F(InputTest, SeamlessMouseEventsNeedTheirSource)
{
   nvltest::LogLines *log = nvltest::LogLines::Shared();
   log->Clear();
   QELMouseEvent e;
   QELMouseEvent_Init(&e);
   e.absolute = 1;
   e.x = 10;
   // There is no source yet, so the event is lost with a message. It is not kept for later: after
   // the source is created and one more event is sent, exactly one pointer state arrives.
   QELInput_SendSeamraMouseEvent(&e);
   EXPECT_TRUE(log->HasLine("Unable to send seamra mouse event: No seamra mouse source.\n"));
   QELInput_CreateSeamraMouseSource();
   QELInput_SendSeamraMouseEvent(&e);
   Pump();
   ASSERT_EQ(recorder->pointers.size(), 1u);
   EXPECT_EQ(recorder->pointers[0].flags, 0x442u);
   EXPECT_EQ(recorder->pointers[0].x, 10);
   QELInput_DestroySeamraMouseSource();
   EXPECT_EQ(QELInputSource_Lookup(QEL_INPUT_SOURCE_SEAMRA_MOUSE), nullptr);
}

TEST_F(InputTest, NumLockBindingFiresOnceTheLEDIsOn)
{
   QELLockConditions numOn = { QEL_LOCK_ON, 0, 0 };
   QELRemapper_AddSendKeysBinding(kCtrlAlt, numOn, Ins, QEL_INPUT_KEYBOARD, 0, Del);
   // The LED is posted after the binding was added, so the lock condition is checked against the
   // guest's state when the trigger comes, not when the binding is made.
   QEL_PostKeyboardLEDState(QEL_LED_NUM_LOCK);
   Press(LCtrl);
   Press(LAlt);
   Press(Ins);
   /* The binding's own modifiers are hidden; it sends Delete alone. */
   EXPECT_EQ(Keys(), Strings({ "+LCtrl", "+LAlt", "-LCtrl", "-LAlt", "+Del" }));
}

TEST_F(InputTest, RemovedBindingNoLongerFires)
{
   // The handle from adding goes straight to removal. Insert then arrives unchanged and no
   // modifier is hidden, so no trace of the binding is left.
   QELRemapper_RemoveBinding(CtrlAltInsSendsCtrlAltDel());
   Press(LCtrl);
   Press(LAlt);
   Press(Ins);
   EXPECT_EQ(Keys(), Strings({ "+LCtrl", "+LAlt", "+Ins" }));
}

TEST_F(InputTest, OneToOneEntryTurnsCapsLockIntoLeftControlUntilRemoved)
{
   QELRemapper_SetOneToOne(QEL_INPUT_KEYBOARD, Caps, LCtrl);
   Press(Caps);
   Release(Caps);
   // Mapping a key to itself is how an entry is removed; the next Caps Lock press arrives as Caps
   // Lock again.
   QELRemapper_SetOneToOne(QEL_INPUT_KEYBOARD, Caps, Caps);
   Press(Caps);
   EXPECT_EQ(Keys(), Strings({ "+LCtrl", "-LCtrl", "+Caps" }));
}

/* ---- broken invariants ---- */

TEST_F(InputTest, ImpossibleStatesEndTheProgram)
{
   // In this style the child process runs the test again from the start instead of continuing from
   // a fork, which matters in a process that may have other threads.
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   struct {
      const char *name;
      uint32_t kind;
      uint32_t keyFlags;
      bool withBinding;
   } rows[] = {
      { "PointerRepeatWithoutBindings", QEL_INPUT_POINTER, QEL_KEY_TYPEMATIC, false },
      { "PointerRepeatWithABinding", QEL_INPUT_POINTER, QEL_KEY_TYPEMATIC, true },
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      // The check has to trip whether or not there is any binding to search, so the same
      // impossible state is run both ways. The binding stays in place afterwards, which is why its
      // row comes last.
      if (r.withBinding) {
         CtrlAltInsSendsCtrlAltDel();
      }
      QELInputState s;
      QELInputState_Init(&s);
      s.kind = r.kind;
      QELInputKey k = { QEL_USAGE_BUTTON_FIRST, QEL_KEY_LOCAL | r.keyFlags, 1 };
      QELInputState_AddKey(&s, &k);
      // The statement runs in the child process, so the input lock taken there is never left held
      // in the test's own process.
      EXPECT_DEATH(
         {
            NodeList out;
            NodeList_Init(&out, QELInputWorkPool());
            MXUser_AcquireExclLock(qelLocks.qelInputLock);
            QELInputRunPipeline(&s, &out);
         },
         "NOT_REACHED qel/input/qelRemapper:[0-9]+\n");
   }
}

/* ---- modifier conditions ---- */

TEST(InputConditionsTest, NamedConditionsMatchAndMask)
{
   /* Matches over the Control pair held as none, left, right, both; mask as "LR". */
   struct {
      const char *name;
      // The lowest two bits describe the left key and the next two the right: 0 is up, 1 is down,
      // 2 is either. So 0x09 means left down, right either. With 0x10 added, the two sides may
      // also be swapped: 0x19 matches left, right or both.
      uint8_t cond;
      const char *matches;
      const char *mask;
   } rows[] = {
      { "bothUp", 0x00, "1000", "--" },
      { "leftDownRightUp", 0x01, "0100", "L-" },
      { "leftDontCareRightUp", 0x02, "1100", "--" },
      { "rightDownLeftUp", 0x04, "0010", "-R" },
      { "bothDown", 0x05, "0001", "LR" },
      { "rightDownLeftDontCare", 0x06, "0011", "-R" },
      { "rightDontCareLeftUp", 0x08, "1010", "--" },
      { "leftDownRightDontCare", 0x09, "0101", "L-" },
      { "bothDontCare", 0x0A, "1111", "--" },
      { "oneDownOtherUp", 0x14, "0110", "LR" },
      { "oneDontCareOtherUp", 0x18, "1110", "--" },
      { "oneDownOtherDontCare", 0x16, "0111", "LR" },
      { "hotKeyDefault", 0x19, "0111", "LR" },
   };
   // The held byte has Left Control in bit 0 and Right Control in bit 4, so the four values are
   // none, left, right and both, in the order of the digits in the table.
   const uint8_t held[4] = { 0x00, 0x01, 0x10, 0x11 };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      QELModifierConditions c = { { r.cond, 0, 0, 0 } };
      std::string matches;
      for (uint8_t h : held) {
         matches += QELInput_ModifiersMatch(c, h) ? '1' : '0';
      }
      EXPECT_EQ(matches, r.matches);
      // The mask names the sides that the condition can require to be down. Sides that must be up
      // or do not matter leave their bit clear, so "bothDontCare" gives an empty mask although it
      // matches everything.
      uint8_t mask = QELInput_ConditionMask(c);
      std::string m = { (mask & 0x01) ? 'L' : '-', (mask & 0x10) ? 'R' : '-' };
      EXPECT_EQ(m, r.mask);
      // The other three entries of the condition are zero, which demands that those modifiers be
      // up. Even the row that accepts any Control state must therefore refuse this one.
      EXPECT_FALSE(QELInput_ModifiersMatch(c, 0x02)) << "Shift must be up";
   }
}

} // namespace
