/*
 * Lock statistics: histogram bins, the basic-statistics record line, the
 * contention floors, the walk's one "n" line per new lock, what each lock
 * kind carries in each mode, and the HOT lines of contended locks.
 */
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "log.h"
#include "mxuser.h"
#include "mxuserInt.h"

namespace {

// Each line the statistics code emits lands here: SetUp installs CollectStats as the sink, the
// tests trigger a dump or a walk, then compare these strings. The vector is unguarded, so the
// dumps have to run on the test's own thread.
std::vector<std::string> statLines;

// Sink for the statistics code. It gets a format and a va_list, so the text is built here and
// copied into the vector before the stack buffer goes away. A line longer than 4095 characters
// would be cut.
void
CollectStats(void *, const char *fmt, va_list args)
{
   char buf[4096];

   vsnprintf(buf, sizeof buf, fmt, args);
   statLines.push_back(buf);
}

// Gives each test an empty capture list and, afterwards, puts the process-wide statistics mode and
// contention defaults back to zero. The mode-zero test relies on this, as it never sets the mode
// itself.
class MXUserStats : public ::testing::Test {
protected:
   void SetUp() override
   {
      statLines.clear();
      MXUser_SetStatsFunc(nullptr, 2048, CollectStats);
   }
   void TearDown() override
   {
      MXUserStatsMode = 0;
      MXUser_SetContentionDefaults(0, 0, 0.0);
   }
   // Counts captured lines that start with prefix: rfind with position 0 can match only at the
   // start, and each true comparison adds 1.
   static size_t Count(const std::string &prefix)
   {
      size_t n = 0;
      for (const std::string &l : statLines) {
         n += l.rfind(prefix, 0) == 0;
      }
      return n;
   }
};

TEST_F(MXUserStats, HistogramBins)
{
   // Bins are logarithmic, 100 per decade, starting at the minimum of 1000. So 2000 gives 100 *
   // log10(2) = 30.1, bin 30, and 10000 is one decade up, bin 100. Values below the minimum fall
   // into bin 0, those at or above the maximum into the last bin, 699.
   static const struct {
      uint64_t value;
      uint32_t bin;
   } rows[] = { { 0, 0 }, { 999, 0 }, { 1000, 0 }, { 2000, 30 }, { 10000, 100 },
                { 10000000000ull, 699 }, { ~0ull, 699 } };
   for (const auto &row : rows) {
      // A fresh histogram per row keeps the total at 1. Seven decades of 100 bins make 700 bins,
      // and 1000 * 10^7 gives the maximum.
      MXUserHisto *h = MXUserHistoSetUp("a", 1000, 7);

      EXPECT_EQ(h->numBins, 700u);
      EXPECT_EQ(h->maxValue, 10000000000ull);
      MXUserHistoSample(h, row.value);
      EXPECT_EQ(h->binData[row.bin], 1u) << row.value;
      EXPECT_EQ(h->totalSamples, 1u);
      MXUserHistoTearDown(h);
   }
}

TEST_F(MXUserStats, BasicStatsLine)
{
   MXUserBasicStats stats;
   MXUserHeader header = {};

   header.serialNumber = 77;
   MXUserBasicStatsSetUp(&stats, "h");
   MXUserDumpBasicStats(&stats, &header);   // no samples: no line
   EXPECT_TRUE(statLines.empty());
   // The mean of 1000 and 3000 is 2000. The deviation divides by n - 1: sqrt((1000^2 + 1000^2) /
   // 1) = 1414.2, printed as 1414. Dividing by n would give 1000.
   MXUserBasicStatsSample(&stats, 1000);
   MXUserBasicStatsSample(&stats, 3000);
   MXUserDumpBasicStats(&stats, &header);
   ASSERT_EQ(statLines.size(), 1u);
   EXPECT_EQ(statLines[0], "MXUser: e l=77 t=h c=2 min=1000 max=3000 mean=2000 sd=1414\n");
   MXUserBasicStatsTearDown(&stats);
}

TEST_F(MXUserStats, HistogramLineListsNonEmptyBins)
{
   MXUserHisto *h = MXUserHistoSetUp("a", 1000, 7);
   MXUserHeader header = {};

   header.serialNumber = 5;
   // The line lists bin-count pairs for filled bins only: 3000 twice gives 47-2, as 100 * log10(3)
   // = 47.7, and 20000 gives 130-1, as 100 * log10(20) = 130.1.
   MXUserHistoSample(h, 3000);
   MXUserHistoSample(h, 3000);
   MXUserHistoSample(h, 20000);
   MXUserDumpHisto(h, &header);
   ASSERT_EQ(statLines.size(), 1u);
   EXPECT_EQ(statLines[0], "MXUser: h l=5 t=a min=1000 max=10000000000 47-2 130-1\n");
   MXUserHistoTearDown(h);
}

TEST_F(MXUserStats, WalkReportsNewLocksOnceAndForcesHistogramsOnFloor)
{
   MXUserStatsMode = 2;
   MXUser_SetContentionDefaults(~0ull, 0, 0.0);   // every lock hot, no HOT line
   // The mode and the defaults are set before this call, because a lock gets its statistics when
   // it is created.
   MXUserExclLock *lock = MXUser_CreateExclLock("statsX", 0x77);

   // Nobody competes for the lock, so each round adds one attempt, one success and one held-time
   // sample.
   for (int i = 0; i < 3; i++) {
      MXUser_AcquireExclLock(lock);
      MXUser_ReleaseExclLock(lock);
   }
   ASSERT_NE(lock->acquireStats, nullptr);
   ASSERT_NE(lock->heldStats, nullptr);
   EXPECT_EQ(lock->acquireStats->numAttempts, 3u);
   EXPECT_EQ(lock->acquireStats->numSuccesses, 3u);
   EXPECT_EQ(lock->heldStats->basicStats.numSamples, 3u);

   MXUser_PerLockData();
   // The whole line is rebuilt from the lock's own serial number, so a record of another lock
   // can't be mistaken for this one.
   std::string nLine = "MXUser: n n=statsX l=" +
                       std::to_string(lock->header.serialNumber) + " r=0x77\n";
   size_t nCount = 0;
   for (const std::string &l : statLines) {
      nCount += l == nLine;
   }
   EXPECT_EQ(nCount, 1u);
   EXPECT_GE(Count("MXUser: ce l="), 1u);
   EXPECT_NE(lock->acquireStats->histo, nullptr);
   EXPECT_NE(lock->heldStats->histo, nullptr);

   // Dropping the first walk's output leaves only what the second walk writes, which may hold
   // other records but not this lock's "n" line.
   statLines.clear();
   MXUser_PerLockData();
   for (const std::string &l : statLines) {
      EXPECT_NE(l, nLine);   // reported once only
   }
   MXUser_DestroyExclLock(lock);
}

TEST_F(MXUserStats, ContentionCheck)
{
   MXUserAcquisitionStats stats;
   // Starts out true so that the false expected after the first check proves that the function
   // wrote it.
   bool logIt = true;

   MXUserAcquisitionStatsSetUp(&stats);
   // Two of ten attempts failed, a share of 0.2, while one contended success in eight is only
   // 0.125. The expected ratio of 0.2 is therefore the failure share. It passes the floor of 0.1
   // but not the one of 0.5.
   stats.numAttempts = 10;
   stats.numSuccesses = 8;
   stats.numSuccessesContended = 1;
   // A count floor of 0 turns the check off: neither hot nor logged, whatever the counters say.
   stats.contentionCountFloor = 0;
   EXPECT_FALSE(MXUserContentionCheck(&stats, &logIt));
   EXPECT_FALSE(logIt);
   stats.contentionCountFloor = 5;
   stats.contentionRatioFloor = 0.1;
   EXPECT_DOUBLE_EQ(MXUserContentionRatio(&stats), 0.2);
   EXPECT_TRUE(MXUserContentionCheck(&stats, &logIt));
   EXPECT_TRUE(logIt);
   stats.contentionRatioFloor = 0.5;
   EXPECT_FALSE(MXUserContentionCheck(&stats, &logIt));
   stats.contentionCountFloor = 11;   // too few attempts: ratio 0
   EXPECT_DOUBLE_EQ(MXUserContentionRatio(&stats), 0.0);
   MXUserAcquisitionStatsTearDown(&stats);
}

TEST_F(MXUserStats, ModeZeroLocksCarryNothingAndControlsAnswerFalse)
{
   MXUserExclLock *x = MXUser_CreateExclLock("plain", 0);
   MXUserRecLock *r = MXUser_CreateRecLock("plainR", 0);

   EXPECT_EQ(x->acquireStats, nullptr);
   EXPECT_EQ(x->header.statsAction, nullptr);
   // With no statistics attached, the control calls have nothing to act on and must report that by
   // returning false.
   EXPECT_FALSE(MXUser_SetContentionRatioRecLock(r, 0.085));
   EXPECT_FALSE(MXUser_NoteExclLock(x));
   EXPECT_FALSE(MXUser_EnableStatsExclLock(x, true, true));
   MXUser_DestroyRecLock(r);
   MXUser_DestroyExclLock(x);
}

/* Which statistics each lock kind carries in each mode. */
TEST_F(MXUserStats, EachKindCarriesItsStatisticsByMode)
{
   static const struct {
      int mode;
      bool acquire;        // exclusive, recursive and semaphore
      bool held;           // exclusive and recursive
      bool rankHeld;       // rank lock, its histogram made at once
   } rows[] = { { 1, true, false, false }, { 2, true, true, true } };

   for (const auto &row : rows) {
      MXUserStatsMode = row.mode;
      MXUserExclLock *x = MXUser_CreateExclLock("kx", 0);
      MXUserRecLock *r = MXUser_CreateRecLock("kr", 0);
      MXUserSemaphore *s = MXUser_CreateSemaphore("ks", 0);
      MXUserRankLock *k = MXUser_CreateRankLock("kk", 0);
      // The locks keep what they were given at creation, so the mode can go back to 0 before the
      // expectations run.
      MXUserStatsMode = 0;

      EXPECT_EQ(x->acquireStats != nullptr, row.acquire) << row.mode;
      EXPECT_EQ(x->heldStats != nullptr, row.held) << row.mode;
      EXPECT_EQ(r->acquireStats != nullptr, row.acquire) << row.mode;
      EXPECT_EQ(r->heldStats != nullptr, row.held) << row.mode;
      EXPECT_EQ(s->acquireStats != nullptr, row.acquire) << row.mode;
      // An assertion rather than an expectation, because the next block dereferences heldStats.
      ASSERT_EQ(k->heldStats != nullptr, row.rankHeld) << row.mode;
      if (row.rankHeld) {
         EXPECT_NE(k->heldStats->histo, nullptr);
      }
      EXPECT_NE(x->header.statsAction, nullptr);
      EXPECT_NE(s->header.statsAction, nullptr);
      // In mode 1 a rank lock carries no statistics, so it has no action for the walk either,
      // unlike the other kinds checked here.
      EXPECT_EQ(k->header.statsAction != nullptr, row.rankHeld) << row.mode;
      MXUser_DestroyRankLock(k);
      MXUser_DestroySemaphore(s);
      MXUser_DestroyRecLock(r);
      MXUser_DestroyExclLock(x);
   }
}

/* A failed try beside a success gives ratio 0.5, above a floor of 0: hot and logged. */
TEST_F(MXUserStats, HotLockAndSemaphoreAreLogged)
{
   // Runs in a child whose stderr is matched, hence the log level. The failing try needs a second
   // thread, since the owner's own try would nest and succeed. The semaphore is raised once, so
   // the first try takes it and the second fails: 1 of 2. The pattern lets other lines stand
   // between the two HOT lines but wants the lock's first.
   EXPECT_EXIT({
      Log_SetStderrLevel(0, 5);
      MXUserStatsMode = 2;
      MXUser_SetContentionDefaults(1, 0, 0.0);
      MXUserExclLock *x = MXUser_CreateExclLock("hotX", 0);
      MXUserSemaphore *s = MXUser_CreateSemaphore("hotS", 0);
      MXUserStatsMode = 0;

      MXUser_AcquireExclLock(x);
      std::thread([x] { MXUser_TryAcquireExclLock(x); }).join();
      MXUser_ReleaseExclLock(x);
      MXUser_UpSemaphore(s);
      MXUser_TryDownSemaphore(s);
      MXUser_TryDownSemaphore(s);
      MXUser_PerLockData();
      exit(x->acquireStats->histo != nullptr && x->heldStats->histo != nullptr &&
           s->acquireStats->histo != nullptr ? 0 : 1);
   }, ::testing::ExitedWithCode(0),
      "HOT LOCK \\(hotX\\); contention ratio 0.500000\n(.*\n)*"
      "HOT SEMAPHORE \\(hotS\\); contention ratio 0.500000\n");
}

TEST_F(MXUserStats, UnknownModePanics)
{
   // The bad mode is set only in the child, and the panic ends that child with status 255.
   EXPECT_EXIT({
      MXUserStatsMode = 3;
      MXUser_CreateExclLock("bad", 0);
   }, ::testing::ExitedWithCode(255), "MXUser_CreateExclLock: unknown stats mode: 3!\n");
}

} // namespace
