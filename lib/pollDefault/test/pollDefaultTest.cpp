/*
 * pollDefaultTest.cpp --
 *
 *    The default poll implementation, driven through the Poll front end
 *    with real pipes and socket pairs: ordering of timers and main-loop
 *    callbacks, descriptor callbacks, classes, removal matching, limits,
 *    registration locks, invalid descriptors and cross-thread wake-ups.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hostinfo.h"
#include "log.h"
#include "logLines.h"
#include "mxuser.h"
#include "poll.h"
#include "pollDefault.h"

namespace {

/* Log lines written while a test runs. */

bool
Logged(const std::string &text)
{
   return nvltest::LogLines::Shared()->HasLine(text);
}

/* A trace that callbacks append to; client data is the trace label. */
struct Trace {
   std::mutex mutex;
   std::string text;
   void Add(const std::string &s)
   {
      std::lock_guard<std::mutex> g(mutex);
      if (!text.empty()) {
         text += ",";
      }
      text += s;
   }
   std::string Get()
   {
      std::lock_guard<std::mutex> g(mutex);
      return text;
   }
};

Trace *trace;

void
Mark(void *cd)
{
   trace->Add(static_cast<const char *>(cd));
}

class PollDefaultTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      nvltest::LogLines::Shared();
      trace = new Trace();
      PollDefaultOptions opts = {true, nullptr, nullptr};
      PollDefault_Init(&opts);
   }
   void TearDown() override
   {
      Poll_Shutdown();
      delete trace;
      for (int fd : fds) {
         close(fd);
      }
   }

public:
   /* A pipe whose read end is readable (one byte waiting). */
   int ReadablePipe(int *writeEnd = nullptr)
   {
      int p[2];
      EXPECT_EQ(pipe(p), 0);
      EXPECT_EQ(write(p[1], "x", 1), 1);
      fds.push_back(p[0]);
      fds.push_back(p[1]);
      if (writeEnd != nullptr) {
         *writeEnd = p[1];
      }
      return p[0];
   }
   void Iterate(int n = 1, int cls = 0)
   {
      for (int i = 0; i < n; i++) {
         Poll_RunLoop(false, nullptr, cls, 0);
      }
   }
   std::vector<int> fds;
};

/*
 * The semantics table: each row sets registrations up, runs the loop as
 * it says, and names the callbacks that must have run, in order.
 */
struct Row {
   const char *name;
   std::function<void(PollDefaultTest *)> run;
   const char *expect;
};

class PollSemantics : public PollDefaultTest,
                      public ::testing::WithParamInterface<Row> {};

TEST_P(PollSemantics, Trace)
{
   GetParam().run(this);
   EXPECT_EQ(trace->Get(), GetParam().expect);
}

char A[] = "A", B[] = "B", C[] = "C", R[] = "R", W[] = "W", T[] = "T";

void
RemoveSelfOneShot(void *)
{
   /* A one-shot registration left its list before the call. */
   trace->Add(Poll_RemoveTimer(RemoveSelfOneShot, nullptr, false) ? "found" : "gone");
}

void
RemoveSelfPeriodic(void *)
{
   trace->Add(Poll_RemoveTimer(RemoveSelfPeriodic, nullptr, true) ? "removed" : "missing");
}

void
RemoveOther(void *cd)
{
   /* Removes B, which is later in the same dispatch. */
   trace->Add("A");
   Poll_RemoveCallback(1, 0x07, Mark, cd, PollEventDevice);
}

const Row rows[] = {
   {"TimersFireByDueTime",
    [](PollDefaultTest *t) {
       Poll_AddTimer(Mark, A, 30000, false, nullptr);
       Poll_AddTimer(Mark, B, 0, false, nullptr);
       Poll_AddTimer(Mark, C, 15000, false, nullptr);
       for (int i = 0; i < 200 && trace->Get().size() < 5; i++) {
          Poll_RunLoop(false, nullptr, 0, 50000);
       }
       (void)t;
    },
    "B,C,A"},
   {"ZeroDelayTimerFiresBeforeThePollStep",
    [](PollDefaultTest *t) {
       Poll_AddDeviceCallback(Mark, R, t->ReadablePipe(), false);
       Poll_AddTimer(Mark, T, 0, false, nullptr);
       t->Iterate();
    },
    "T,R"},
   {"OneShotTimerFiresOnce",
    [](PollDefaultTest *t) {
       Poll_AddTimer(Mark, A, 0, false, nullptr);
       t->Iterate(3);
    },
    "A"},
   {"PeriodicTimerFiresAtMostOncePerPass",
    [](PollDefaultTest *t) {
       /* 1 ms period: due again at once, yet the fd is still reached. */
       Poll_AddTimer(Mark, T, 1000, true, nullptr);
       Poll_AddDeviceCallback(Mark, R, t->ReadablePipe(), false);
       usleep(2000);
       t->Iterate();
       Poll_RemoveTimer(Mark, T, true);
    },
    "T,R"},
   {"PeriodicTimerFiresUpToTwoMsEarly",
    [](PollDefaultTest *t) {
       Poll_AddTimer(Mark, T, 1500, true, nullptr);
       t->Iterate();
       Poll_RemoveTimer(Mark, T, true);
    },
    "T"},
   {"OneShotRemovalDoesNotRemovePeriodicTimer",
    [](PollDefaultTest *t) {
       Poll_AddTimer(Mark, T, 0, true, nullptr);
       trace->Add(Poll_RemoveTimer(Mark, T, false) ? "removed" : "kept");
       usleep(1000);
       t->Iterate();
       trace->Add(Poll_RemoveTimer(Mark, T, true) ? "removed" : "kept");
    },
    "kept,T,removed"},
   {"RemovalInAnotherClassSetFindsNothing",
    [](PollDefaultTest *t) {
       Poll_AddCallback(1, 0x02, Mark, A, PollEventRealTime, 0, nullptr);
       trace->Add(Poll_RemoveCallback(3, 0x02, Mark, A, PollEventRealTime) ? "x" : "no");
       trace->Add(Poll_RemoveCallback(1, 0x02, Mark, B, PollEventRealTime) ? "x" : "no");
       trace->Add(Poll_RemoveCallback(1, 0x02, Mark, A, PollEventRealTime) ? "yes" : "x");
       t->Iterate();
    },
    "no,no,yes"},
   {"RemoveOneByFunctionHandsBackClientData",
    [](PollDefaultTest *t) {
       void *cd = nullptr;
       Poll_AddCallback(1, 0x22, Mark, B, PollEventRealTime, 0, nullptr);
       trace->Add(Poll_RemoveOneByFunction(1, 0x22, Mark, PollEventRealTime, &cd)
                     ? static_cast<const char *>(cd) : "none");
       t->Iterate();
    },
    "B"},
   {"OneShotRemovingItselfFindsNothing",
    [](PollDefaultTest *t) {
       Poll_AddTimer(RemoveSelfOneShot, nullptr, 0, false, nullptr);
       t->Iterate(2);
    },
    "gone"},
   {"PeriodicRemovingItselfStops",
    [](PollDefaultTest *t) {
       Poll_AddTimer(RemoveSelfPeriodic, nullptr, 0, true, nullptr);
       usleep(1000);
       t->Iterate(3);
    },
    "removed"},
   {"ReadAndWriteCallbacksOnOneFdReaderFirst",
    [](PollDefaultTest *t) {
       int sv[2];
       ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
       t->fds.push_back(sv[0]);
       t->fds.push_back(sv[1]);
       ASSERT_EQ(write(sv[1], "x", 1), 1);
       Poll_AddCallback(1, 0x08, Mark, W, PollEventDevice, sv[0], nullptr);
       Poll_AddCallback(1, 0x04, Mark, R, PollEventDevice, sv[0], nullptr);
       t->Iterate();
       t->Iterate();   /* both were one-shot */
    },
    "R,W"},
   {"PeriodicDeviceKeepsFiring",
    [](PollDefaultTest *t) {
       int fd = t->ReadablePipe();
       Poll_AddDeviceCallback(Mark, R, fd, true);
       t->Iterate(3);
       Poll_RemoveDeviceCallback(Mark, R, true);
       t->Iterate();
    },
    "R,R,R"},
   {"RemovingALaterCallbackOfTheSameDispatch",
    [](PollDefaultTest *t) {
       /* Table order is registration order: RemoveOther runs first. */
       Poll_AddCallback(1, 0x07, RemoveOther, B, PollEventDevice, t->ReadablePipe(),
                        nullptr);
       Poll_AddCallback(1, 0x07, Mark, B, PollEventDevice, t->ReadablePipe(), nullptr);
       t->Iterate();
       Poll_RemoveCallback(1, 0x07, RemoveOther, B, PollEventDevice);
    },
    "A"},
   {"MainLoopZeroKeysNewestFirstThenIncreasingKeys",
    [](PollDefaultTest *t) {
       Poll_AddCallback(1, 0, Mark, C, PollEventMainLoop, 5, nullptr);
       Poll_AddCallback(1, 0, Mark, A, PollEventMainLoop, 0, nullptr);
       Poll_AddCallback(1, 0, Mark, B, PollEventMainLoop, 0, nullptr);
       Poll_AddCallback(1, 0, Mark, T, PollEventMainLoop, 1, nullptr);
       t->Iterate(2);
    },
    "B,A,C,T"},
   {"PeriodicMainLoopRunsEveryIteration",
    [](PollDefaultTest *t) {
       Poll_AddCallback(1, 0x01, Mark, A, PollEventMainLoop, 0, nullptr);
       t->Iterate(2);
       Poll_RemoveCallback(1, 0x01, Mark, A, PollEventMainLoop);
       t->Iterate();
    },
    "A,A"},
   {"ClassesServeOnlyTheirSets",
    [](PollDefaultTest *t) {
       Poll_AddCallback(2, 0x02, Mark, B, PollEventRealTime, 0, nullptr);  /* class 1 */
       Poll_AddCallback(3, 0x02, Mark, C, PollEventRealTime, 0, nullptr);  /* 0 and 1 */
       Poll_AddCallback(0x20, 0x02, Mark, T, PollEventRealTime, 0, nullptr); /* class 5 */
       t->Iterate(1, 0);
       trace->Add("|");
       t->Iterate(1, 1);
       trace->Add("|");
       t->Iterate(1, 5);
    },
    "C,|,B,|,T"},
   {"ExitFlagSetByACallbackStopsTheLoop",
    [](PollDefaultTest *) {
       static uint8_t exitFlag;
       exitFlag = 0;
       Poll_AddCallback(1, 0x01, [](void *) { trace->Add("M"); exitFlag = 1; }, nullptr,
                        PollEventMainLoop, 0, nullptr);
       Poll_RunLoop(true, &exitFlag, 0, 1000000);
    },
    "M"},
};

INSTANTIATE_TEST_SUITE_P(Rows, PollSemantics, ::testing::ValuesIn(rows),
                         [](const ::testing::TestParamInfo<Row> &i) {
                            return std::string(i.param.name);
                         });

TEST_F(PollDefaultTest, ExitFlagAlreadySetRunsNothing)
{
   uint8_t exitFlag = 1;

   Poll_AddTimer(Mark, A, 0, false, nullptr);
   Poll_RunLoop(true, &exitFlag, 0, 0);
   EXPECT_EQ(trace->Get(), "");
   EXPECT_TRUE(Logged("Poll: Asked to return before even starting!\n"));
}

TEST_F(PollDefaultTest, WrapperRunsEveryCallback)
{
   static int wrapped;
   Poll_Shutdown();
   PollDefaultOptions opts = {
      true,
      [](PollCallbackFn f, void *cd, void *data) {
         wrapped += *static_cast<int *>(data);
         f(cd);
      },
      new int(1),
   };
   wrapped = 0;
   PollDefault_Init(&opts);
   Poll_AddTimer(Mark, A, 0, false, nullptr);
   Poll_AddDeviceCallback(Mark, R, ReadablePipe(), false);
   Iterate();
   EXPECT_EQ(trace->Get(), "A,R");
   EXPECT_EQ(wrapped, 2);
   delete static_cast<int *>(opts.wrapperData);
}

TEST_F(PollDefaultTest, ClassFdLimitRefusesTheNextFdWithAWarning)
{
   /* Registration does not look at the fd, so fake numbers fill the table. */
   const int base = 1 << 20;
   for (int i = 0; i < 4095; i++) {
      ASSERT_EQ(Poll_AddCallback(1, 0x04, Mark, A, PollEventDevice, base + i, nullptr), 0);
   }
   EXPECT_EQ(Poll_AddCallback(1, 0x04, Mark, B, PollEventDevice, base + 4095, nullptr), 3);
   EXPECT_TRUE(Logged("POLL: reached limit of 4095 events in class 0\n"));
   /* A second direction on a known fd needs no new entry. */
   EXPECT_EQ(Poll_AddCallback(1, 0x08, Mark, B, PollEventDevice, base, nullptr), 0);
   /* Another class has its own table. */
   EXPECT_EQ(Poll_AddCallback(2, 0x04, Mark, B, PollEventDevice, base + 4095, nullptr), 0);
   /* A set that fails in a later class leaves nothing behind in earlier ones. */
   EXPECT_EQ(Poll_AddCallback(3, 0x04, Mark, C, PollEventDevice, base + 5000, nullptr), 3);
   EXPECT_FALSE(Poll_RemoveCallback(3, 0x04, Mark, C, PollEventDevice));
   EXPECT_TRUE(Poll_RemoveCallback(2, 0x04, Mark, B, PollEventDevice));
   EXPECT_EQ(Poll_AddCallback(2, 0x04, Mark, B, PollEventDevice, base + 5000, nullptr), 0);
   EXPECT_TRUE(Poll_RemoveCallback(2, 0x04, Mark, B, PollEventDevice));

   EXPECT_TRUE(Poll_RemoveCallback(1, 0x08, Mark, B, PollEventDevice));
   for (int i = 0; i < 4095; i++) {
      ASSERT_TRUE(Poll_RemoveCallback(1, 0x04, Mark, A, PollEventDevice));
   }
   /* Removal packed the table: a new fd fits again. */
   EXPECT_EQ(Poll_AddCallback(1, 0x04, Mark, B, PollEventDevice, base + 4095, nullptr), 0);
   EXPECT_TRUE(Poll_RemoveCallback(1, 0x04, Mark, B, PollEventDevice));
}

TEST_F(PollDefaultTest, MainLoopLimit)
{
   for (int i = 0; i < 4095; i++) {
      ASSERT_EQ(Poll_AddCallback(1, 0, Mark, A, PollEventMainLoop, 0, nullptr), 0);
   }
   EXPECT_EQ(Poll_AddCallback(1, 0, Mark, B, PollEventMainLoop, 0, nullptr), 3);
   Iterate();
   EXPECT_EQ(trace->Get().size(), 4095u * 2 - 1);
}

TEST_F(PollDefaultTest, RemovingTheReaderLeavesTheWriter)
{
   int sv[2];
   ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
   fds.push_back(sv[0]);
   fds.push_back(sv[1]);
   /* Nothing to read, but writable: only the writer may fire. */
   Poll_AddCallback(1, 0x05, Mark, R, PollEventDevice, sv[0], nullptr);
   Poll_AddCallback(1, 0x09, Mark, W, PollEventDevice, sv[0], nullptr);
   ASSERT_EQ(write(sv[1], "x", 1), 1);
   EXPECT_TRUE(Poll_RemoveCallback(1, 0x05, Mark, R, PollEventDevice));
   Iterate();
   EXPECT_EQ(trace->Get(), "W");
   EXPECT_TRUE(Poll_RemoveCallback(1, 0x09, Mark, W, PollEventDevice));
   Iterate();
   EXPECT_EQ(trace->Get(), "W");
}

TEST_F(PollDefaultTest, InvalidFdIsDeletedWithoutCallingIt)
{
   struct Case {
      PollFlags flags;
      bool quiet;
   } cases[] = {{0x07, false}, {0x107, true}};

   for (const Case &c : cases) {
      int p[2];
      ASSERT_EQ(pipe(p), 0);
      close(p[1]);
      close(p[0]);   /* p[0] is now an invalid descriptor */
      nvltest::LogLines::Shared()->Clear();
      ASSERT_EQ(Poll_AddCallback(1, c.flags, Mark, A, PollEventDevice, p[0], nullptr), 0);
      Iterate();
      EXPECT_EQ(trace->Get(), "");
      EXPECT_FALSE(Poll_RemoveCallback(1, c.flags, Mark, A, PollEventDevice));
      std::string invalid = "POLL invalid fd " + std::to_string(p[0]) + " events 0x1";
      EXPECT_EQ(Logged(invalid), !c.quiet);
      EXPECT_TRUE(Logged("for invalid fd " + std::to_string(p[0])));
   }
}

TEST_F(PollDefaultTest, BusyRegistrationLockSkipsTheCallbackUntilFree)
{
   MXUserRecLock *lock = MXUser_CreateRecLock("pollTestLock", 0xf0001000);
   std::atomic<int> stage{0};
   std::thread holder([&] {
      MXUser_AcquireRecLock(lock);
      stage = 1;
      while (stage != 2) {
         std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      MXUser_ReleaseRecLock(lock);
      stage = 3;
   });
   while (stage != 1) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
   }
   Poll_AddTimer(Mark, T, 0, false, lock);
   Poll_AddCallback(1, 0x06, Mark, R, PollEventDevice, ReadablePipe(), lock);
   Iterate(3);
   EXPECT_EQ(trace->Get(), "");
   stage = 2;
   while (stage != 3) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
   }
   holder.join();
   Iterate(2);
   EXPECT_EQ(trace->Get(), "T,R");
   MXUser_DestroyRecLock(lock);
}

/*
 * An overdue timer whose lock stays taken: after a hundred skips the loop
 * keeps sleeping about a millisecond at a time instead of spinning on it.
 */
TEST_F(PollDefaultTest, StarvedTimerBacksOffInsteadOfSpinning)
{
   MXUserRecLock *lock = MXUser_CreateRecLock("pollStarveLock", 0xf0001001);
   std::atomic<int> stage{0};
   std::thread holder([&] {
      MXUser_AcquireRecLock(lock);
      stage = 1;
      while (stage != 2) {
         std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      MXUser_ReleaseRecLock(lock);
   });
   while (stage != 1) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
   }
   Poll_AddTimer(Mark, T, 0, false, lock);
   usleep(2000);   /* overdue by more than a millisecond */

   auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
   long iterations = 0;
   long sleeps = 0;
   while (std::chrono::steady_clock::now() < end) {
      auto t0 = std::chrono::steady_clock::now();
      Poll_RunLoop(false, nullptr, 0, 100000);
      if (std::chrono::steady_clock::now() - t0 >= std::chrono::microseconds(500)) {
         sleeps++;
      }
      iterations++;
   }
   /*
    * Neither spinning without a pause (no pass would take 500 us) nor
    * waiting out the 100 ms time-out (one pass in all). The bounds are loose
    * so that a loaded machine does not matter.
    */
   EXPECT_GE(sleeps, 5) << iterations;
   EXPECT_GT(iterations, 5);
   EXPECT_EQ(trace->Get(), "");

   stage = 2;
   holder.join();
   for (int i = 0; i < 100 && trace->Get().empty(); i++) {
      Poll_RunLoop(false, nullptr, 0, 10000);
   }
   EXPECT_EQ(trace->Get(), "T");
   MXUser_DestroyRecLock(lock);
}

/* A loop blocked in poll(2) wakes when another thread registers. */
TEST_F(PollDefaultTest, SecondThreadWakesABlockedLoop)
{
   struct Case {
      const char *name;
      std::function<void(PollDefaultTest *)> poke;
      const char *expect;
   } cases[] = {
      {"device", [](PollDefaultTest *t) {
          Poll_AddDeviceCallback(Mark, R, t->ReadablePipe(), false); }, "R"},
      {"earliest timer", [](PollDefaultTest *) {
          Poll_AddTimer(Mark, T, 0, false, nullptr); }, "T"},
      {"notify", [](PollDefaultTest *) { Poll_NotifyChange(1); }, ""},
   };

   /* A far timer keeps the wait long unless something wakes the loop. */
   Poll_AddTimer(Mark, A, 60000000, false, nullptr);
   for (const Case &c : cases) {
      trace->text.clear();
      std::atomic<uint64_t> pokedNs{0};
      std::thread poker([&] {
         std::this_thread::sleep_for(std::chrono::milliseconds(50));
         pokedNs = Hostinfo_SystemTimerNS();
         c.poke(this);
      });
      Poll_RunLoop(false, nullptr, 0, 30000000);
      uint64_t returnedNs = Hostinfo_SystemTimerNS();
      poker.join();
      /* The woken iteration rebuilt nothing; the next one dispatches. */
      Iterate();
      /* Woken by the poke within milliseconds, not by the 30 s time-out. */
      ASSERT_GE(returnedNs, pokedNs.load()) << c.name << ": returned before the poke";
      EXPECT_LT(returnedNs - pokedNs.load(), 250u * 1000 * 1000) << c.name;
      EXPECT_EQ(trace->Get(), c.expect) << c.name;
   }
   Poll_RemoveTimer(Mark, A, false);
}

/* Whether the thread with kernel id tid sits in poll(2) (or ppoll) now. */
bool
InPoll(pid_t tid)
{
   std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/syscall");
   long nr = -1;
   f >> nr;
   return f && (nr == SYS_poll || nr == SYS_ppoll);
}

/* Runs one loop iteration of a class on its own thread. */
struct LoopThread {
   std::atomic<pid_t> tid{0};
   std::thread thread;
   explicit LoopThread(int cls)
      : thread([this, cls] {
           tid = (pid_t)syscall(SYS_gettid);
           Poll_RunLoop(false, nullptr, cls, 30000000);
        })
   {}
   ~LoopThread()
   {
      if (thread.joinable()) { /* a failed step left it waiting */
         Poll_NotifyChange(0x1);
         thread.join();
      }
   }
   /* Waits until the thread has entered poll(2). */
   bool WaitInPoll()
   {
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (tid == 0 || !InPoll(tid)) {
         if (std::chrono::steady_clock::now() > deadline) {
            return false;
         }
         std::this_thread::yield();
      }
      return true;
   }
};

/*
 * Classes 0 to 4 share one wake-up record. A second thread entering its
 * poll step must not hide from the first a registration that changed
 * while the first waited: the first would dispatch its stale fd array,
 * here into a record that the removed reader left on the free list and a
 * far class-5 timer took over, firing that timer hours early.
 */
TEST_F(PollDefaultTest, AChangeSeenByOneWaiterIsNotHiddenFromAnother)
{
   int writeEnd = -1;
   int readEnd = ReadablePipe(&writeEnd);
   char c;
   ASSERT_EQ(read(readEnd, &c, 1), 1); /* empty until the poke */
   ASSERT_EQ(Poll_AddCallback(0x2, 0x06, Mark, R, PollEventDevice, readEnd, nullptr), 0);

   LoopThread first(1);
   ASSERT_TRUE(first.WaitInPoll());
   ASSERT_TRUE(Poll_RemoveCallback(0x2, 0x06, Mark, R, PollEventDevice));
   LoopThread second(2);
   ASSERT_TRUE(second.WaitInPoll());
   ASSERT_EQ(Poll_AddCallback(0x20, 0x02, Mark, T, PollEventRealTime, 3600000000LL, nullptr), 0);
   ASSERT_EQ(write(writeEnd, "x", 1), 1); /* wakes the first waiter only */
   first.thread.join();
   Poll_NotifyChange(0x4);
   second.thread.join();

   EXPECT_EQ(trace->Get(), "");
   EXPECT_TRUE(Poll_RemoveCallback(0x20, 0x02, Mark, T, PollEventRealTime));
}

/*
 * Timers with the same due time fire newest first. Two registrations
 * get the same due time only when both read the clock in the same
 * microsecond; the clock read around them proves it, else we retry.
 */
TEST_F(PollDefaultTest, SameDueTimeFiresNewestFirst)
{
   for (bool periodic : {false, true}) {
      bool same = false;
      for (int attempt = 0; attempt < 10000 && !same; attempt++) {
         uint64_t t0 = Hostinfo_SystemTimerNS() / 1000;
         Poll_AddTimer(Mark, A, 3000, periodic, nullptr);
         Poll_AddTimer(Mark, B, 3000, periodic, nullptr);
         same = Hostinfo_SystemTimerNS() / 1000 == t0;
         if (!same) {
            Poll_RemoveTimer(Mark, A, periodic);
            Poll_RemoveTimer(Mark, B, periodic);
         }
      }
      ASSERT_TRUE(same);
      trace->text.clear();
      for (int i = 0; i < 500 && trace->Get().size() < 3; i++) {
         Poll_RunLoop(false, nullptr, 0, 10000);
      }
      EXPECT_EQ(trace->Get().substr(0, 3), "B,A") << periodic;
      if (periodic) {
         Poll_RemoveTimer(Mark, A, true);
         Poll_RemoveTimer(Mark, B, true);
      }
   }
}

using PollDefaultDeathTest = PollDefaultTest;

TEST_F(PollDefaultDeathTest, BrokenRegistrationsPanic)
{
   EXPECT_DEATH(Poll_AddCallback(1, 0, Mark, A, (PollEventType)0, 0, nullptr),
                "^VERIFY lib/pollDefault/pollDefault:[0-9]+\n$");
   EXPECT_DEATH(Poll_AddCallback(1, 0, Mark, A, (PollEventType)-1, 0, nullptr),
                "^VERIFY lib/pollDefault/pollDefault:[0-9]+\n$");
   EXPECT_DEATH(Poll_AddCallback(0, 0, Mark, A, PollEventRealTime, 0, nullptr),
                "^VERIFY lib/pollDefault/pollDefault:[0-9]+\n$");
   EXPECT_DEATH(Poll_AddCallback(0x40, 0, Mark, A, PollEventRealTime, 0, nullptr),
                "^VERIFY lib/pollDefault/pollDefault:[0-9]+\n$");
   EXPECT_DEATH(Poll_AddCallback(1, 0, Mark, A, (PollEventType)7, 0, nullptr),
                "^NOT_REACHED lib/pollDefault/pollDefault:[0-9]+\n$");
}

} // namespace
