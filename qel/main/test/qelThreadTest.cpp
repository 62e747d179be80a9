/*
 * Stage hand-over counters on one record, without threads: each side's
 * operation raises or takes exactly the semaphore counts the stages call
 * for, so a worker and the main thread never get out of step.
 */
#include <gtest/gtest.h>

#include "mxuser.h"
#include "qelThread.h"

namespace {

int
Drain(MXUserSemaphore *s)
{
   int n = 0;
   while (MXUser_TryDownSemaphore(s)) {
      n++;
   }
   return n;
}

void
Raise(MXUserSemaphore *s, int n)
{
   for (int i = 0; i < n; i++) {
      MXUser_UpSemaphore(s);
   }
}

TEST(QELThreadTest, HandOverCountsMatchTheStages)
{
   QELThreadHandshake hs = {};
   QELThread_InitHandshake(&hs);

   struct {
      const char *what;
      char side;          /* 's' signal, 'e' enter, 'w' wait */
      uint32_t stage;
      int preload;        /* semaphore units made available first */
      int raised;         /* units the operation leaves on the other semaphore */
   } steps[] = {
      { "allowing stage 1 raises nothing (0 reads as 1)", 's', 1, 0, 0 },
      { "allowing stage 3 raises twice", 's', 3, 0, 2 },
      { "allowing a lower stage raises nothing", 's', 2, 0, 0 },
      { "entering stage 1 touches nothing", 'e', 1, 0, 0 },
      { "entering stage 3 announces two stages", 'e', 3, 2, 2 },
      { "entering the same stage again touches nothing", 'e', 3, 0, 0 },
      { "entering stage 2 after 3 touches nothing", 'e', 2, 0, 0 },
      { "waiting for stage 2 takes two announcements", 'w', 2, 2, 0 },
      { "waiting for stage 1 again takes nothing", 'w', 1, 0, 0 },
   };
   for (const auto &s : steps) {
      SCOPED_TRACE(s.what);
      switch (s.side) {
      case 's':
         QELThread_SignalStage(&hs, s.stage);
         EXPECT_EQ(Drain(hs.threadSignal), s.raised);
         break;
      case 'e':
         Raise(hs.threadSignal, s.preload);
         QELThread_EnterStage(&hs, s.stage);
         EXPECT_EQ(Drain(hs.threadSignal), 0);   /* took exactly what it needed */
         EXPECT_EQ(Drain(hs.mainSignal), s.raised);
         break;
      case 'w':
         Raise(hs.mainSignal, s.preload);
         QELThread_WaitStage(&hs, s.stage);
         EXPECT_EQ(Drain(hs.mainSignal), 0);
         break;
      }
   }
   EXPECT_EQ(hs.allowedStage, 3u);
   EXPECT_EQ(hs.enteredStage, 3u);
   EXPECT_EQ(hs.waitedStage, 3u);
   MXUser_DestroySemaphore(hs.threadSignal);
   MXUser_DestroySemaphore(hs.mainSignal);
   MXUser_DestroyRankLock(hs.rankLock);
}

TEST(QELThreadTest, BoundOperationsDoNothingWithoutTheThread)
{
   /* No thread was created: none of these may block. */
   QELThread_SignalSVGAStage(6);
   QELThread_WaitSVGAStage(6);
   QELThread_WaitQELStage(6);
   EXPECT_FALSE(QELThread_SVGALoopRunning());
   EXPECT_FALSE(QELThread_IsQELThread());
   EXPECT_FALSE(QELThread_IsSVGAThread());
}

} // namespace
