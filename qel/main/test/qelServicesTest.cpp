/*
 * Display core services on a powered-on core with an injected clock:
 * keyboard LED delivery budget, typematic minimums, hot-key prefix text,
 * the clipboard buffer and the remote input queue of role common.
 */
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "fakeClock.h"
#include "qelControlPipe.h"
#include "poll.h"
#include "pollDefault.h"
#include "preference.h"
#include "qel.h"
#include "qelRole.h"

namespace {

// Runs the powered-on core with a clock that the tests move by hand, then checks its global state
// and what reaches a test sink. Preferences and the fake clock are in place before the core
// initialises, since the configuration is loaded from them during set-up. Most services finish
// their work in Poll callbacks, so a test triggers something, runs a few passes and then looks at
// the outcome. Real time still passes for the Poll timers, and some tests depend on that
// difference.
std::atomic<uint64_t> &fakeNowUS = nvltest::FakeClockUs::now;

void
RunPoll(int passes = 3)
{
   for (int i = 0; i < passes; i++) {
      Poll_RunLoop(false, NULL, 0, 1000);
   }
}

class QELServicesTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      fakeNowUS = 1000000000;
      QEL_SetClock(nvltest::FakeClockUs::Now);
      PollDefaultOptions options = { true, NULL, NULL };
      PollDefault_Init(&options);
      ASSERT_TRUE(Preference_InitWithoutUserFiles());
      // Has to precede the configuration load; the typematic test relies on this 50000 as the
      // configured minimum period.
      Preference_SetFromString("qel.minTypematicPeriodUS=50000", true);
      ASSERT_TRUE(QEL_Init());
      nvltest::SetQELControlPipe();
      QELConfig_Load();
      ASSERT_TRUE(QEL_ThreadPowerOn());
      // Runs whatever power-on scheduled, so the tests start from a quiet loop.
      RunPoll();
   }
   void TearDown() override
   {
      QEL_PowerOff();
      QEL_Exit();
      Poll_Shutdown();
      Preference_Exit();
      QEL_SetClock(NULL);
   }
};

TEST_F(QELServicesTest, LEDBurstPassesAHundredThenOnePerTenSeconds)
{
   for (uint32_t i = 1; i <= 150; i++) {
      // 150 steps of 6000 us are 0.9 s, too little for the budget to grow. States 1 to 100 go out
      // and the later ones are held back.
      fakeNowUS += 6000;   /* 150 changes within one second */
      QEL_PostKeyboardLEDState(i);
      RunPoll(1);
   }
   EXPECT_EQ(qelGlobals.ledDelivered, 100u);
   EXPECT_EQ(qelGlobals.ledBudget, 0);

   /* Retries keep coming every 10 ms but find no budget yet. */
   for (int i = 0; i < 5; i++) {
      // Real sleep lets the 10 ms retry timer fire, while the fake clock, which governs the
      // budget, stands still.
      usleep(12000);
      RunPoll(2);
   }
   EXPECT_EQ(qelGlobals.ledDelivered, 100u);

   // Ten seconds of fake time yield one more delivery. It carries state 150, and the held states
   // 101 to 149 are never sent.
   fakeNowUS += 10000000;
   for (int i = 0; i < 10 && qelGlobals.ledDelivered != 150; i++) {
      usleep(12000);
      RunPoll(2);
   }
   EXPECT_EQ(qelGlobals.ledDelivered, 150u);   /* the latest request wins */

   /* The same state again sends nothing and costs no budget. */
   fakeNowUS += 10000000;
   QEL_PostKeyboardLEDState(150);
   RunPoll();
   EXPECT_EQ(qelGlobals.ledBudget, 0);
}

TEST_F(QELServicesTest, TypematicRatesRespectConfiguredAndRemoteMinimums)
{
   // The effective value is the largest of the request, the configured minimum and the remote
   // minimum. In the last row a period of 10000 meets 50000 and 70000 and becomes 70000; in the
   // second, 60000 already exceeds 50000 and stays.
   struct {
      uint32_t remoteDelay, remotePeriod, delay, period;
      uint32_t wantDelay, wantPeriod;
   } rows[] = {
      { 0, 0, 500000, 33333, 500000, 50000 },
      { 250000, 0, 100000, 60000, 250000, 60000 },
      { 0, 70000, 300000, 10000, 300000, 70000 },
   };
   for (const auto &r : rows) {
      QEL_SetRemoteTypematicMinimums(r.remoteDelay, r.remotePeriod);
      QEL_SetTypematicRates(r.delay, r.period);
      EXPECT_EQ(qelGlobals.typematicEffectiveDelay, r.wantDelay);
      EXPECT_EQ(qelGlobals.typematicEffectivePeriod, r.wantPeriod);
      // The effective values are ready at once, but applying them is left to a Poll callback,
      // which clears this flag.
      EXPECT_EQ(qelGlobals.typematicApplyScheduled, 1);
      RunPoll();
      EXPECT_EQ(qelGlobals.typematicApplyScheduled, 0);
   }
}

TEST_F(QELServicesTest, HotKeyPrefixNamesEachModifierGroup)
{
   // The rows cover groups naming both sides, right before left, a group that adds no text (0x10
   // in the third row), and truncation: a size of 8 keeps seven characters and the terminator.
   struct {
      uint8_t groups[4];
      size_t size;
      const char *text;
   } rows[] = {
      { { 0x19, 0, 0x19, 0 }, 64, "Ctrl-Alt-" },
      { { 0x05, 0x01, 0, 0x04 }, 64, "Right Ctrl-Left Ctrl-Left Shift-Right Win-" },
      { { 0x10, 0x11, 0, 0 }, 64, "Shift-" },
      { { 0x19, 0, 0x19, 0 }, 8, "Ctrl-Al" },
   };
   // Must come before the loop, which overwrites the preset with each row's groups.
   EXPECT_EQ(memcmp(qelGlobals.hotKeyGroups, rows[0].groups, 4), 0);   /* power-on preset */
   for (const auto &r : rows) {
      memcpy(qelGlobals.hotKeyGroups, r.groups, 4);
      char buf[64];
      QEL_FormatHotKeyPrefix(buf, r.size);
      EXPECT_STREQ(buf, r.text);
   }
}

TEST_F(QELServicesTest, BeginHostSelectionCutsAtTheBufferLimit)
{
   // The requested 70000 bytes are cut to 65436, and the transfer still enters the receiving
   // state.
   QEL_BeginHostSelection(70000);
   EXPECT_EQ(qelGlobals.clipboardLength, 65436u);
   EXPECT_EQ(qelGlobals.clipboardState, (uint32_t)QEL_CLIPBOARD_RECEIVING);
}

/* ---- role common: remote input queue ---- */

std::vector<uint32_t> keysSent;
std::vector<int32_t> pointersSent;

uint32_t
FirstUsage(QELInputState *state)
{
   QELInputStateIter it;
   QELInputState_IterInit(state, &it);
   QELInputKey *k = QELInputState_IterNext(&it);
   // Zero stands for a state without keys; the test's usages start at 1, so the two cannot be
   // confused.
   return k != NULL ? k->usage : 0;
}

TEST_F(QELServicesTest, RemoteInputQueueDropsBeyond256UntilTheDrain)
{
   // The lambdas capture nothing, so they convert to plain function pointers; this is why they
   // record into vectors at file scope.
   QELRemoteInputSink sink = {
      [](QELInputState *s) { keysSent.push_back(FirstUsage(s)); },
      [](QELInputState *s) { pointersSent.push_back(s->x); },
   };
   QELRoleCommon_SetRemoteInputSink(&sink);
   keysSent.clear();
   pointersSent.clear();
   for (uint32_t i = 0; i < 257; i++) {
      // Checked before queuing: there is room for entries 0 to 255, and at 256 the queue is full.
      EXPECT_EQ(QELRoleCommon_RemoteInputHasRoom(), i < 256) << i;
      QELInputState s;
      QELInputState_Init(&s);
      s.kind = QEL_INPUT_KEYBOARD;
      QELInputKey key = { i + 1, 0, 1 };
      QELInputState_AddKey(&s, &key);
      QELRoleCommon_QueueRemoteInputKey(&s);
   }
   EXPECT_FALSE(QELRoleCommon_RemoteInputHasRoom());
   RunPoll();
   ASSERT_EQ(keysSent.size(), 256u);
   // The last delivered usage is 256, so the overflowing entry, 257, was dropped and not the
   // oldest one.
   EXPECT_EQ(keysSent.back(), 256u);
   EXPECT_TRUE(QELRoleCommon_RemoteInputHasRoom());

   QELInputState shown, hidden;
   QELInputState_Init(&shown);
   QELInputState_Init(&hidden);
   shown.kind = hidden.kind = QEL_INPUT_POINTER;
   shown.x = 1;
   hidden.x = 2;
   hidden.flags = QEL_POINTER_NOT_FORWARDED;
   // The flagged state goes in first, so receiving only x = 1 shows that it was skipped without
   // holding up the entry behind it.
   QELRoleCommon_QueueRemoteInputPointer(&hidden);
   QELRoleCommon_QueueRemoteInputPointer(&shown);
   RunPoll();
   EXPECT_EQ(pointersSent, std::vector<int32_t>{ 1 });
   // The sink is a local of this test, so it is taken out before the test returns.
   QELRoleCommon_SetRemoteInputSink(NULL);
}

TEST_F(QELServicesTest, GuestMouseCapabilities)
{
   // Checked before any capabilities are set: absolute pointing is the initial state, and the call
   // below reverses it.
   EXPECT_TRUE(QELRoleCommon_GuestSupportsAbsolute());
   EXPECT_FALSE(QELRoleCommon_GuestSupportsRelative(true));
   QELRoleCommon_SetGuestMouseCaps(false, false, true, 0);
   EXPECT_FALSE(QELRoleCommon_GuestSupportsAbsolute());
   EXPECT_TRUE(QELRoleCommon_GuestSupportsRelative(true));
   EXPECT_FALSE(QELRoleCommon_GuestSupportsRelative(false));
   EXPECT_EQ(QELRole_ModifierMask(), 0xCC);
}

} // namespace
