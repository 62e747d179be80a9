/*
 * Frame pacing on an injected clock: when frame updates run, which rate
 * the watchers select, and what happens while nobody watches.
 */
#include <gtest/gtest.h>
#include <string.h>

#include "fakeClock.h"
#include "logLines.h"
#include "poll.h"
#include "pollDefault.h"
#include "qel.h"
#include "qelFrame.h"
#include "qelLock.h"
#include "qelPoll.h"
#include "runUntil.h"

namespace {

std::atomic<uint64_t> &fakeNow = nvltest::FakeClockUs::now;
int updates;
std::vector<uint64_t> updateTimes;

void
CountingUpdate(bool)
{
   QELFrameInfo before;
   QELFrame_GetInfo(&before);
   QELFrame_Update();
   QELFrameInfo after;
   QELFrame_GetInfo(&after);
   if (after.lastFrame != before.lastFrame || !after.requested) {
      updates++;
      updateTimes.push_back(fakeNow);
   }
}

class QELFrameTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      PollDefaultOptions options = { true, NULL, NULL };
      PollDefault_Init(&options);
      QELLock_Init();
      QELPoll_Init();
      memset(&qelGlobals.config, 0, sizeof qelGlobals.config);
      qelGlobals.config.qel_maxCompositingFPS = 100;
      qelGlobals.config.qel_lowCompositingFPS = 10;
      qelGlobals.config.qel_allowFrameWatchingChecks = true;
      fakeNow = 1000000000;
      QEL_SetClock(nvltest::FakeClockUs::Now);
      updates = 0;
      updateTimes.clear();
      log = nvltest::LogLines::Install();
   }
   void TearDown() override
   {
      QELFrame_PowerOff();
      Drain();
      QEL_SetClock(NULL);
      QELPoll_Exit();
      QELLock_Exit();
      Poll_Shutdown();
      Log_Exit();
   }
   void PowerOn()
   {
      QELFrame_PowerOn();
      /* Count the updates the pending-event bit runs. */
      QEL_SetPendingEventHandler(10, CountingUpdate);
   }
   static void Drain()
   {
      for (int i = 0; i < 3; i++) {
         Poll_RunLoop(false, NULL, 0, 1000);
      }
   }
   QELFrameInfo Info()
   {
      QELFrameInfo info;
      QELFrame_GetInfo(&info);
      return info;
   }
   nvltest::LogLines *log;
};

TEST_F(QELFrameTest, RequestsCloseTogetherGiveOneUpdateAPeriodAfterTheFrame)
{
   PowerOn();
   QELFrame_SetWatching(QEL_FRAME_WATCH_WINDOW_COMP, true);
   EXPECT_TRUE(log->Has("QELFrame: Started watching frames\n")) << log->Text();
   EXPECT_TRUE(log->Has("QELFrame: Switching to LOCAL compositing rate: fps=100\n")) << log->Text();
   Drain();
   ASSERT_EQ(updates, 1);
   const uint64_t frameAt = fakeNow;
   EXPECT_EQ(Info().framePeriod, 10000);

   fakeNow = frameAt + 2000;
   QELFrame_RequestUpdate();
   QELFrameInfo info = Info();
   EXPECT_TRUE(info.timerPosted);
   EXPECT_EQ(info.nextFrame, (int64_t)(frameAt + 10000));
   fakeNow = frameAt + 4000;
   QELFrame_RequestUpdate();   /* already requested: the timer stands */
   EXPECT_TRUE(Info().timerPosted);
   EXPECT_EQ(Info().nextFrame, (int64_t)(frameAt + 10000));
   EXPECT_EQ(updates, 1);

   /* The clock moves before the loop runs, so the real timer finds it there. */
   fakeNow = frameAt + 10000;
   ASSERT_TRUE(nvltest::RunPollUntil([] { return updates == 2; }, 2000));
   Drain();
   EXPECT_EQ(updates, 2);
   EXPECT_EQ(updateTimes.back(), frameAt + 10000);
   EXPECT_EQ(Info().lastFrame, (int64_t)(frameAt + 10000));
   EXPECT_FALSE(Info().requested);
}

TEST_F(QELFrameTest, LateRequestRunsAtOnce)
{
   PowerOn();
   QELFrame_SetWatching(QEL_FRAME_WATCH_WINDOW_COMP, true);
   Drain();
   ASSERT_EQ(updates, 1);
   fakeNow += 50000;
   QELFrame_RequestUpdate();
   EXPECT_FALSE(Info().timerPosted);
   EXPECT_EQ(Info().nextFrame, (int64_t)fakeNow);
   Drain();
   EXPECT_EQ(updates, 2);
}

TEST_F(QELFrameTest, RatesByWatcher)
{
   struct Row {
      const char *what;
      QELFrameWatch reason;
      int64_t low, max;
      int64_t period;
      const char *line;
   } rows[] = {
      { "window composition runs at the local rate", QEL_FRAME_WATCH_WINDOW_COMP, 10, 100, 10000,
        "QELFrame: Switching to LOCAL compositing rate: fps=100\n" },
      { "the stop-screen detector at the low rate", QEL_FRAME_WATCH_STOP_SCREEN, 10, 100, 100000,
        nullptr },
      { "a low rate above the maximum is clamped", QEL_FRAME_WATCH_DB_FENCE, 200, 100, 10000,
        "QELFrame: Clamped fps to 100\n" },
      { "screenshots do not raise the rate", QEL_FRAME_WATCH_SCREENSHOT, 10, 100, 100000, nullptr },
      { "fps 0 schedules without delay", QEL_FRAME_WATCH_WINDOW_COMP, 10, 0, 0, nullptr },
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.what);
      qelGlobals.config.qel_lowCompositingFPS = r.low;
      qelGlobals.config.qel_maxCompositingFPS = r.max;
      log->lines.clear();
      PowerOn();
      QELFrame_SetWatching(r.reason, true);
      EXPECT_EQ(Info().framePeriod, r.period);
      if (r.line != nullptr) {
         EXPECT_TRUE(log->Has(r.line)) << log->Text();
      }
      QELFrame_PowerOff();
      Drain();
   }
}

TEST_F(QELFrameTest, NothingIsComposedWithoutAWatcher)
{
   PowerOn();
   QELFrame_RequestUpdate();
   Drain();
   EXPECT_EQ(updates, 0);
   EXPECT_TRUE(Info().requested);   /* parked until watching starts */
   QELFrame_RequestUpdate();
   Drain();
   EXPECT_EQ(updates, 0);

   QELFrame_SetWatching(QEL_FRAME_WATCH_SCREENSHOT, true);
   Drain();
   EXPECT_EQ(updates, 1);
   QELFrame_SetWatching(QEL_FRAME_WATCH_SCREENSHOT, false);
   EXPECT_TRUE(log->Has("QELFrame: Stopped watching frames\n")) << log->Text();
   Drain();
   /* The forced request of the last watcher going finds nobody to compose for. */
   EXPECT_EQ(updates, 1);
}

TEST_F(QELFrameTest, WithoutWatchingChecksEveryRequestComposes)
{
   qelGlobals.config.qel_allowFrameWatchingChecks = false;
   PowerOn();
   QELFrame_RequestUpdate();
   Drain();
   EXPECT_EQ(updates, 1);
}

TEST_F(QELFrameTest, AlwaysMaxFramerateRequestsFramesByItself)
{
   qelGlobals.config.qel_alwaysMaxFramerate = true;
   qelGlobals.config.qel_maxCompositingFPS = 1000;
   PowerOn();
   QELFrame_SetWatching(QEL_FRAME_WATCH_WINDOW_COMP, true);
   Drain();
   int first = updates;
   fakeNow += 1000000;   /* every later request is late and runs at once */
   EXPECT_TRUE(nvltest::RunPollUntil([first] { return updates >= first + 2; }, 2000));
   QELFrame_PowerOff();
   Drain();
   int after = updates;
   Drain();
   EXPECT_EQ(updates, after);   /* the periodic request went with power-off */
}

} // namespace
