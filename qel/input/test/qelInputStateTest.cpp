/*
 * The input state record on its own: the 20-key pool, list order through
 * removals and copies, append's notion of empty, touch-point merging and
 * what reset keeps; then the normaliser's duplicate rules.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "inputFixture.h"
#include "logLines.h"
#include "qelInput.h"
#include "qelLock.h"

using namespace inputtest;

namespace {

QELInputState
Keyboard(std::initializer_list<QELInputKey> keys)
{
   QELInputState s;
   QELInputState_Init(&s);
   s.kind = QEL_INPUT_KEYBOARD;
   for (const auto &k : keys) {
      QELInputState_AddKey(&s, &k);
   }
   return s;
}

QELInputState
Touches(int n, int primaryAt, int base)
{
   QELInputState s;
   QELInputState_Init(&s);
   s.kind = QEL_INPUT_POINTER;
   s.flags = QEL_STATE_TOUCH;
   for (int i = 0; i < n; i++) {
      s.touches[i].x = base + i;
      s.touches[i].y = base + i;
      s.touches[i].id = base + i;
      s.touches[i].flags = i == primaryAt ? QEL_KEY_PRIMARY : 0;
   }
   s.touchCount = n;
   return s;
}

TEST(InputStateTest, TwentyFirstKeyIsDroppedWithAWarning)
{
   nvltest::LogLines *log = nvltest::LogLines::Shared();
   log->Clear();
   QELInputState s = Keyboard({});
   for (uint32_t i = 0; i < 21; i++) {
      QELInputKey k = { QEL_HID_USAGE(7, 4 + i), 0, 1 };
      QELInputState_AddKey(&s, &k);
   }
   EXPECT_EQ(QELInputState_CountKeys(&s), 20u);
   EXPECT_TRUE(QELInputState_HasKey(&s, QEL_HID_USAGE(7, 23)));
   EXPECT_FALSE(QELInputState_HasKey(&s, QEL_HID_USAGE(7, 24)));
   EXPECT_TRUE(log->HasLine("Input state size exceeded.\n"));
}

TEST(InputStateTest, CopyKeepsListOrderAfterRemovalsAndReAdds)
{
   QELInputState s = Keyboard({ { A, 0, 1 }, { B, 0, 1 }, { Q, 0, 1 }, { Tab, 0, 1 } });
   QELInputStateIter it;
   QELInputState_IterInit(&s, &it);
   for (QELInputKey *k; (k = QELInputState_IterNext(&it)) != NULL;) {
      if (k->usage == A || k->usage == Q) {
         QELInputState_IterRemove(&it);   /* the head and one in the middle */
      }
   }
   QELInputKey ins = { Ins, 0, 1 }, a = { A, 0, 1 };
   QELInputState_AddKey(&s, &ins);   /* takes A's old entry 0 */
   QELInputState_AddKey(&s, &a);
   EXPECT_EQ(StateText(&s), "B Tab Ins A");
   QELInputState copy;
   QELInputState_Copy(&copy, &s);
   EXPECT_EQ(StateText(&copy), "B Tab Ins A");
   EXPECT_EQ(QELInputState_LastKeypress(&copy).flags, (uint32_t)QEL_KEY_DEAD);   /* none */
}

TEST(InputStateTest, AppendIntoMotionOnlyPointerStateOverwritesIt)
{
   QELInputState dst;
   QELInputState_Init(&dst);
   dst.kind = QEL_INPUT_POINTER;
   dst.x = 5;   /* motion, but no keys: empty */
   QELInputState src;
   QELInputState_Init(&src);
   src.kind = QEL_INPUT_POINTER;
   src.x = 9;
   QELInputState_Append(&dst, &src);
   EXPECT_EQ(dst.x, 9);
   EXPECT_EQ(dst.next, nullptr);

   QELInputKey button = { QEL_USAGE_BUTTON_FIRST, 0, 1 };
   QELInputState_AddKey(&dst, &button);
   QELInputState_Append(&dst, &src);
   ASSERT_NE(dst.next, nullptr);
   QELInputState popped;
   EXPECT_TRUE(QELInputState_PopChained(&popped, &dst));
   EXPECT_EQ(popped.x, 9);
   EXPECT_FALSE(QELInputState_PopChained(&popped, &dst));
}

TEST(InputStateTest, MergeTakesTheSecondArgumentsTouchesFirstAndOnePrimary)
{
   struct {
      const char *name;
      int dstCount, srcCount;
      int want;
   } rows[] = {
      { "ThreeAndThree", 3, 3, 6 },
      { "FiveAndFive", 5, 5, 8 },
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      QELInputState dst = Touches(r.dstCount, 0, 100);
      QELInputState src = Touches(r.srcCount, 1, 200);
      QELInputState_Merge(&dst, &src);
      ASSERT_EQ(dst.touchCount, r.want);
      EXPECT_EQ(dst.touches[0].id, 200);
      EXPECT_EQ(dst.touches[r.srcCount].id, 100);
      int primaries = 0;
      for (int i = 0; i < dst.touchCount; i++) {
         if (dst.touches[i].flags & QEL_KEY_PRIMARY) {
            primaries++;
            EXPECT_EQ(dst.touches[i].id, 201) << "the first primary mark is the one kept";
         }
      }
      EXPECT_EQ(primaries, 1);
   }
}

TEST(InputStateTest, ResetKeepsKindFlagsAndTarget)
{
   QELInputState s;
   QELInputState_Init(&s);
   EXPECT_EQ(s.target, -1);
   s.kind = QEL_INPUT_POINTER;
   s.flags = QEL_STATE_LOCAL;
   s.target = 3;
   s.x = 7;
   QELInputKey button = { QEL_USAGE_BUTTON_FIRST, 0, 1 };
   QELInputState_AddKey(&s, &button);
   QELInputState_Reset(&s);
   EXPECT_TRUE(QELInputState_IsEmpty(&s));
   EXPECT_EQ(s.kind, QEL_INPUT_POINTER);
   EXPECT_EQ(s.flags, (uint32_t)QEL_STATE_LOCAL);
   EXPECT_EQ(s.target, 3);
   EXPECT_EQ(s.x, 0);
}

TEST(InputStateTest, NormaliserMergesDuplicateKeys)
{
   const uint32_t P = QEL_KEY_KEYPRESS, T = QEL_KEY_TYPEMATIC;
   struct {
      const char *name;
      QELInputState in;
      const char *want;
   } rows[] = {
      { "ReleaseThenPressIsThePress", Keyboard({ { A, 0, 0 }, { A, P, 1 } }), "A*" },
      { "PressThenReleaseRemovesBoth", Keyboard({ { A, P, 1 }, { A, P, 0 } }), "" },
      { "HeldThenInjectedReleaseVanishes",
        Keyboard({ { A, QEL_KEY_LOCAL, 1 }, { A, P | QEL_KEY_INJECTED, 0 } }), "" },
      { "OnlyTheLastPressKeepsItsMark", Keyboard({ { A, P, 1 }, { B, P, 1 } }), "A B*" },
      { "OnlyTheLastRepeatStays", Keyboard({ { A, T, 1 }, { B, T, 1 } }), "B~" },
      { "TwoHeldBecomeOne", Keyboard({ { A, 0, 1 }, { A, QEL_KEY_NOBIND, 1 } }), "A!" },
      { "RepeatBesidePressStays", Keyboard({ { A, 0, 1 }, { A, T, 1 } }), "A A~" },
   };
   for (auto &r : rows) {
      SCOPED_TRACE(r.name);
      QELInputNormalizeState(&r.in);
      EXPECT_EQ(StateText(&r.in), r.want);
   }
}

} // namespace


/* The UI may ask to drop delayed modifiers before the input path is up. */
TEST(ModDelayFilter, DroppingDelayedKeysBeforePowerOnReturns)
{
   EXPECT_EXIT(
      {
         alarm(5);   /* a walk of the unset list would never end */
         if (qelLocks.qelInputLock == nullptr) {
            QELLock_Init();
         }
         QELModDelayFilter_DropDelayed();
         _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}
