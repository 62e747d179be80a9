/*
 * Semaphores, condition variables and rank locks: blocking and waking,
 * time-outs, signals that must not end a wait, nesting given up for a
 * wait, per-thread rank-lock counts, and the panics of misuse.
 */
#include <atomic>
#include <chrono>
#include <signal.h>
#include <string.h>
#include <thread>

#include <gtest/gtest.h>

#include "log.h"
#include "mxuser.h"
#include "mxuserInt.h"

namespace {

// Exercises blocking, waking and misuse through the public calls, reading internal counters only
// where a call gives no answer. Tests with two threads line them up by polling shared state, such
// as a semaphore's activeUserCount or an atomic stage, instead of guessing at a delay. The table
// of timed waits runs semaphores and condition variables through one timing check. Misuse runs
// inside EXPECT_EXIT, so the panic ends a child process, whose exit code 255 and stderr text are
// then matched.
TEST(MXUserSema, DownBlocksUntilUp)
{
   MXUserSemaphore *sema = MXUser_CreateSemaphore("s", 0);
   std::atomic<bool> downed{false};
   std::thread t([&] {
      MXUser_DownSemaphore(sema);
      downed = true;
   });

   // The waiter is inside a down before anything is posted.
   while (__atomic_load_n(&sema->activeUserCount, __ATOMIC_RELAXED) == 0) {
      std::this_thread::yield();
   }
   // No post has been made yet, so the down cannot have returned, however the threads are
   // scheduled.
   EXPECT_FALSE(downed);
   MXUser_UpSemaphore(sema);
   t.join();
   EXPECT_TRUE(downed);
   // The single post was used up by the waiter, so the count is back at 0 and a further try must
   // fail.
   EXPECT_FALSE(MXUser_TryDownSemaphore(sema));
   MXUser_DestroySemaphore(sema);
}

TEST(MXUserSema, TryAndTimedDown)
{
   MXUserSemaphore *sema = MXUser_CreateSemaphore(nullptr, 0);

   EXPECT_FALSE(MXUser_TryDownSemaphore(sema));
   // A time-out of 0 turns the timed down into a poll: it fails on an empty semaphore, and below
   // it succeeds once a post is there.
   EXPECT_FALSE(MXUser_TimedDownSemaphore(sema, 0));
   // The argument is in nanoseconds: 2000000 is a wait of 2 ms.
   EXPECT_FALSE(MXUser_TimedDownSemaphoreNS(sema, 2000000));
   MXUser_UpSemaphore(sema);
   MXUser_UpSemaphore(sema);
   // Two posts are pending, so the count goes from 2 to 1 here and to 0 with the next try.
   EXPECT_TRUE(MXUser_TimedDownSemaphore(sema, 0));
   EXPECT_TRUE(MXUser_TryDownSemaphore(sema));
   EXPECT_FALSE(MXUser_TryDownSemaphore(sema));   // the count stayed at 0
   MXUser_DestroySemaphore(sema);
   MXUser_DestroySemaphore(nullptr);
}

/* Nothing wakes these waits, so each one lasts at least its time-out. */
struct TimedWaitRow {
   const char *name;
   // Builds its own object, waits for ms milliseconds and tears the object down, so that rows
   // share no state. Must be a lambda without captures to convert to this plain function pointer.
   void (*wait)(uint32_t ms);
};

const TimedWaitRow timedWaitRows[] = {
   { "SemaphoreMs", [](uint32_t ms) {
        MXUserSemaphore *sema = MXUser_CreateSemaphore("tms", 0);
        EXPECT_FALSE(MXUser_TimedDownSemaphore(sema, ms));
        MXUser_DestroySemaphore(sema);
     } },
   { "SemaphoreNs", [](uint32_t ms) {
        MXUserSemaphore *sema = MXUser_CreateSemaphore("tns", 0);
        // The ull suffix makes the product 64 bits wide; in 32 bits it would wrap from 4295 ms on.
        // For the 40 ms used below it gives 40000000 ns.
        EXPECT_FALSE(MXUser_TimedDownSemaphoreNS(sema, ms * 1000000ull));
        MXUser_DestroySemaphore(sema);
     } },
   { "CondVarExclLock", [](uint32_t ms) {
        MXUserExclLock *lock = MXUser_CreateExclLock("tcx", 0);
        MXUserCondVar *cv = MXUser_CreateCondVarExclLock(lock);
        MXUser_AcquireExclLock(lock);
        MXUser_TimedWaitCondVarExclLock(lock, cv, ms);
        // A wait that times out must still come back with the lock held, or the release that
        // follows would be made by a non-owner.
        EXPECT_TRUE(MXUser_IsCurThreadHoldingExclLock(lock));
        MXUser_ReleaseExclLock(lock);
        MXUser_DestroyCondVar(cv);
        MXUser_DestroyExclLock(lock);
     } },
   { "CondVarRecLock", [](uint32_t ms) {
        MXUserRecLock *lock = MXUser_CreateRecLock("tcr", 0);
        MXUserCondVar *cv = MXUser_CreateCondVarRecLock(lock);
        MXUser_AcquireRecLock(lock);
        MXUser_AcquireRecLock(lock);
        MXUser_TimedWaitCondVarRecLock(lock, cv, ms);
        // Two acquires went in, so two levels must be back after the time-out, and exactly two
        // releases follow.
        EXPECT_EQ(MXRecLockCount(&lock->recursiveLock), 2);
        MXUser_ReleaseRecLock(lock);
        MXUser_ReleaseRecLock(lock);
        MXUser_DestroyCondVar(cv);
        MXUser_DestroyRecLock(lock);
     } },
};

// Each row is timed on the steady clock, which wall-clock changes do not move. The lower bound
// catches a wait that gives up early; the loose 5 second bound catches a wrong unit or a hang that
// ends, while leaving room for a slow machine.
TEST(MXUserWait, TimedWaitsLastTheirTimeOut)
{
   const uint32_t ms = 40;

   for (const TimedWaitRow &row : timedWaitRows) {
      auto start = std::chrono::steady_clock::now();
      row.wait(ms);
      auto took = std::chrono::steady_clock::now() - start;
      EXPECT_GE(took, std::chrono::milliseconds(ms)) << row.name;
      EXPECT_LT(took, std::chrono::seconds(5)) << row.name;
   }
}

// Does nothing on purpose: a handler has to be installed for the signal to interrupt a blocking
// call, since the default action of SIGUSR1 would end the process and an ignored signal would
// interrupt nothing.
void
NoteSignal(int)
{
}

TEST(MXUserSema, SignalDoesNotEndDownEarly)
{
   MXUserSemaphore *sema = MXUser_CreateSemaphore("sig", 0);
   struct sigaction sa;
   struct sigaction old;
   // Three states: -1 while the down has not returned, 0 for a time-out, 1 for success.
   std::atomic<int> result{-1};

   memset(&sa, 0, sizeof sa);
   sa.sa_handler = NoteSignal;   // no SA_RESTART: the wait sees EINTR
   sigaction(SIGUSR1, &sa, &old);
   // The 10000 ms limit is far above the roughly 10 ms of signalling below, so a return during
   // that time points to a signal and not to the time-out.
   std::thread t([&] { result = MXUser_TimedDownSemaphore(sema, 10000) ? 1 : 0; });
   pthread_t waiter = t.native_handle();
   // Signals sent before the thread has entered the down would prove nothing, so wait until it is
   // counted as a user.
   while (__atomic_load_n(&sema->activeUserCount, __ATOMIC_RELAXED) == 0) {
      std::this_thread::yield();
   }
   for (int i = 0; i < 5; i++) {
      pthread_kill(waiter, SIGUSR1);
      // The pause lets the waiter handle one signal and block again; pending signals of the same
      // kind would otherwise merge into one.
      usleep(2000);
   }
   EXPECT_EQ(result, -1);   // still waiting
   MXUser_UpSemaphore(sema);
   t.join();
   EXPECT_EQ(result, 1);
   // The handler is process-wide, so the former action is put back for later tests, and only after
   // the join, when no signal can still be on its way to the waiter.
   sigaction(SIGUSR1, &old, nullptr);
   MXUser_DestroySemaphore(sema);
}

TEST(MXUserSemaDeath, DestroyWhileWaitingDumpsAndPanics)
{
   EXPECT_EXIT({
      Log_SetStderrLevel(0, 3);
      MXUserSemaphore *sema = MXUser_CreateSemaphore("busy", 5);
      std::thread t([&] { MXUser_DownSemaphore(sema); });
      while (__atomic_load_n(&sema->activeUserCount, __ATOMIC_RELAXED) == 0) {
         // Destroy must find the other thread counted as a user; without this loop it could run
         // first and succeed. Rank 5 and the one waiter reappear in the expected dump as 0x5 and
         // 1.
         std::this_thread::yield();
      }
      MXUser_DestroySemaphore(sema);
   }, ::testing::ExitedWithCode(255),
      "MXUserDumpSemaphore: semaphore @ .*\n.*\n\tname busy\n\trank 0x5\n.*\n"
      "\treference count 1\n\taddress of native semaphore .*\n"
      "MXUser_DestroySemaphore: Attempted destroy on semaphore while in use\n");
}

// The main thread holds three levels when it starts to wait. The helper can get the lock only if
// all three are given up, so a wait that dropped just one level would hang here instead of failing
// an expectation.
TEST(MXUserCondVar, WaitGivesUpWholeNesting)
{
   MXUserRecLock *lock = MXUser_CreateRecLock("cvrec", 0);
   MXUserCondVar *cv = MXUser_CreateCondVarRecLock(lock);
   // A plain bool is enough, because both threads touch it only while holding the lock.
   bool ready = false;
   std::atomic<bool> otherGotLock{false};

   MXUser_AcquireRecLock(lock);
   MXUser_AcquireRecLock(lock);
   MXUser_AcquireRecLock(lock);
   std::thread t([&] {
      MXUser_AcquireRecLock(lock);   // only possible while the waiter waits
      otherGotLock = true;
      ready = true;
      MXUser_SignalCondVar(cv);
      MXUser_ReleaseRecLock(lock);
   });
   // The helper cannot set the flag before the wait begins, as the lock is still held. The loop
   // covers wake-ups that come without a signal.
   while (!ready) {
      MXUser_WaitCondVarRecLock(lock, cv);
   }
   t.join();
   EXPECT_TRUE(otherGotLock);
   EXPECT_TRUE(MXUser_IsCurThreadHoldingRecLock(lock));
   EXPECT_EQ(MXRecLockCount(&lock->recursiveLock), 3);
   MXUser_ReleaseRecLock(lock);
   MXUser_ReleaseRecLock(lock);
   MXUser_ReleaseRecLock(lock);
   EXPECT_FALSE(MXUser_IsCurThreadHoldingRecLock(lock));
   MXUser_DestroyCondVar(cv);
   MXUser_DestroyRecLock(lock);
}

TEST(MXUserCondVar, TimedWaitReturnsAfterTimeout)
{
   MXUserExclLock *lock = MXUser_CreateExclLock("cvx", 0);
   MXUserCondVar *cv = MXUser_CreateCondVarExclLock(lock);

   MXUser_AcquireExclLock(lock);
   MXUser_TimedWaitCondVarExclLock(lock, cv, 5);
   EXPECT_TRUE(MXUser_IsCurThreadHoldingExclLock(lock));
   // The waiter count must have dropped to 0 again, or the destroy below would panic.
   EXPECT_EQ(cv->referenceCount, 0u);
   MXUser_BroadcastCondVar(cv);   // nobody waits: harmless
   MXUser_ReleaseExclLock(lock);
   MXUser_DestroyCondVar(cv);
   MXUser_DestroyCondVar(nullptr);
   MXUser_DestroyExclLock(lock);
}

// The lock passed in is held and valid but is not the one the condition variable was made for. The
// message names the passed lock first and the bound lock second.
TEST(MXUserCondVarDeath, WrongLockPanicsBeforeWaiting)
{
   EXPECT_EXIT({
      MXUserExclLock *bound = MXUser_CreateExclLock("bound", 0);
      MXUserExclLock *other = MXUser_CreateExclLock("other", 0);
      MXUserCondVar *cv = MXUser_CreateCondVarExclLock(bound);
      MXUser_AcquireExclLock(other);
      MXUser_WaitCondVarExclLock(other, cv);
   }, ::testing::ExitedWithCode(255),
      "MXUserWaitCondVar: invalid use of lock other with condVar \\(0x.*; bound\\)\n");
}

TEST(MXUserRank, CountsHoldsPerThread)
{
   MXUserRankLock *lock = MXUser_CreateRankLock("rank", 0x42);
   // Moves from 0 to 1 when the helper holds the lock and to 2 when it may release, which fixes
   // the moments at which holderCount is read.
   std::atomic<int> stage{0};

   MXUser_AcquireRankLock(lock);
   std::thread t([&] {
      MXUser_AcquireRankLock(lock);   // never waits
      stage = 1;
      while (stage != 2) {
         std::this_thread::yield();
      }
      MXUser_ReleaseRankLock(lock);
   });
   while (stage != 1) {
      std::this_thread::yield();
   }
   // One hold from each thread: the total spans threads, unlike the per-thread counts.
   EXPECT_EQ(lock->holderCount, 2);
   MXUser_ReleaseRankLock(lock);
   EXPECT_EQ(lock->holderCount, 1);
   stage = 2;
   t.join();
   EXPECT_EQ(lock->holderCount, 0);
   MXUser_DestroyRankLock(lock);
   MXUser_DestroyRankLock(nullptr);
}

TEST(MXUserRankDeath, NonOwnerReleaseSaysWhetherAnyoneHolds)
{
   EXPECT_EXIT({
      MXUserRankLock *lock = MXUser_CreateRankLock("r1", 0);
      MXUser_ReleaseRankLock(lock);
   }, ::testing::ExitedWithCode(255),
      "MXUser_ReleaseRankLock: Non-owner release of an unacquired rank lock\n");
   // The helper ends without releasing, so the total stays at 1 while the main thread's own count
   // is 0. That picks the word "acquired", where the case above, with a total of 0, gives
   // "unacquired".
   EXPECT_EXIT({
      Log_SetStderrLevel(0, 3);
      MXUserRankLock *lock = MXUser_CreateRankLock("r2", 0);
      std::thread t([&] { MXUser_AcquireRankLock(lock); });
      t.join();
      MXUser_ReleaseRankLock(lock);
   }, ::testing::ExitedWithCode(255),
      "\tholderCount 1\n\tmyCount 0\n"
      "MXUser_ReleaseRankLock: Non-owner release of an acquired rank lock\n");
   EXPECT_EXIT({
      MXUserRankLock *lock = MXUser_CreateRankLock("r3", 0);
      MXUser_AcquireRankLock(lock);
      MXUser_DestroyRankLock(lock);
   }, ::testing::ExitedWithCode(255),
      "MXUser_DestroyRankLock: Destroy on an acquired rank lock\n");
}

} // namespace
