/*
 * onPollTest.cpp --
 *
 *    OnPoll objects turn their operations into Poll registrations: the
 *    flags they build, the class set and lock they pass, and how they map
 *    Poll's results to VMDB errors.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <vector>

#include "mxuser.h"
#include "poll.h"
#include "vmdbpoll.h"

namespace {

// Checks OnPoll objects against a fake poll implementation that only records calls, then once
// against the default implementation. The fixture installs the fake, each OnPoll call ends in
// FakeAdd or FakeRemove, and these append a Reg to the shared regs vector, which the tests read
// back by index. What FakeAdd returns comes from addResult, so a test sets it before the call. The
// last test runs outside the fixture and shuts Poll down itself.
struct Reg {
   bool add;
   PollClassSet cs;
   PollFlags flags;
   PollEventType type;
   int64_t info;
   MXUserRecLock *lock;
};

std::vector<Reg> regs;
int addResult;

void FakeInit() {}
void FakeExit() {}
void FakeLoop(bool, uint8_t *, int, int) {}
int
FakeAdd(PollClassSet cs, PollFlags flags, PollCallbackFn, void *, PollEventType type,
        int64_t info, MXUserRecLock *lock)
{
   regs.push_back({true, cs, flags, type, info, lock});
   return addResult;
}
bool
FakeRemove(PollClassSet cs, PollFlags flags, PollCallbackFn, void *, PollEventType type)
{
   // Poll's remove call carries no info or lock, so 0 and nullptr fill those fields and say
   // nothing about the caller.
   regs.push_back({false, cs, flags, type, 0, nullptr});
   return true;
}
bool FakeRemoveOne(PollClassSet, PollFlags, PollCallbackFn, PollEventType, void **) { return false; }
bool FakeLocking() { return true; }
void FakeNotify(PollClassSet) {}

// Positional initializer: the order of the functions has to follow the members of PollImpl.
const PollImpl fakeImpl = {FakeInit, FakeExit, FakeLoop, FakeAdd, FakeRemove,
                           FakeRemoveOne, FakeLocking, FakeNotify};

void Nop(void *) {}

class OnPollTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      Poll_InstallImpl(&fakeImpl);
      // regs and addResult are globals that outlive a test, so leftovers would shift the indexes
      // and results of the next one.
      regs.clear();
      addResult = 0;
   }
   void TearDown() override { Poll_Shutdown(); }
};

TEST_F(OnPollTest, DeviceFlagsFollowTheCallersFlags)
{
   MXUserRecLock *lock = MXUser_CreateRecLock("onPollTestLock", 0xf0003000);
   // Without VMDB_POLL_ONCE the 0x01 bit is added, read gives 0x04 and write 0x08. The last row is
   // 0x20 | 0x08 | 0x01 = 0x29.
   struct Row {
      uint32_t newFlags;
      uint32_t devFlags;
      PollFlags expect;
   } rows[] = {
      {0, VMDB_POLL_READ, 0x05},                              /* periodic read */
      {0, VMDB_POLL_READ | VMDB_POLL_ONCE, 0x04},             /* kind 9 */
      {0, VMDB_POLL_WRITE | VMDB_POLL_ONCE, 0x08},            /* kind 10 */
      {0, VMDB_POLL_WRITE, 0x09},
      {ONPOLL_FLAG_EXTRA_0x20, VMDB_POLL_READ | VMDB_POLL_ONCE, 0x24},
      {ONPOLL_FLAG_EXTRA_0x20, VMDB_POLL_WRITE, 0x29},
   };
   for (const Row &r : rows) {
      IVmdbPoll *p = OnPoll_New(0x0a, false, r.newFlags, lock);
      regs.clear();
      EXPECT_EQ(p->AddDeviceCb(p, r.devFlags, Nop, nullptr, 17), 0);
      EXPECT_TRUE(p->RemoveDeviceCb(p, r.devFlags, Nop, nullptr));
      // ASSERT rather than EXPECT, since the indexing below would run past the end of a shorter
      // vector.
      ASSERT_EQ(regs.size(), 2u);
      EXPECT_EQ(regs[0].cs, 0x0au);
      EXPECT_EQ(regs[0].flags, r.expect) << r.devFlags;
      EXPECT_EQ(regs[0].type, PollEventDevice);
      EXPECT_EQ(regs[0].info, 17);
      EXPECT_EQ(regs[0].lock, lock);
      EXPECT_EQ(regs[1].flags, r.expect);   /* removal repeats the flags */
      EXPECT_EQ(p->AddTimerCb, nullptr);    /* no timers asked for */
      p->Release(p);
   }
   MXUser_DestroyRecLock(lock);
}

TEST_F(OnPollTest, TimersArePeriodicRealTime)
{
   IVmdbPoll *p = OnPoll_New(1, true, ONPOLL_FLAG_EXTRA_0x20, nullptr);
   ASSERT_NE(p->AddTimerCb, nullptr);
   EXPECT_EQ(p->AddTimerCb(p, Nop, nullptr, 250000), 0);
   EXPECT_TRUE(p->RemoveTimerCb(p, Nop, nullptr));
   ASSERT_EQ(regs.size(), 2u);
   EXPECT_EQ(regs[0].flags, 0x01u);   /* the extra flag is for devices only */
   EXPECT_EQ(regs[0].type, PollEventRealTime);
   EXPECT_EQ(regs[0].info, 250000);
   EXPECT_EQ(regs[1].flags, 0x01u);
   EXPECT_EQ(p->DispatchCb, nullptr);
   // The first Release gives back this extra reference, the second the one from creation.
   p->Retain(p);
   p->Release(p);
   p->Release(p);
}

TEST_F(OnPollTest, PollResultsMapToVmdbErrors)
{
   struct Row {
      int poll;
      VmdbError vmdb;
   } rows[] = {{0, 0}, {1, -1}, {2, -7}, {3, -1}, {4, -6}};
   IVmdbPoll *p = OnPoll_NewForClass(3);
   for (const Row &r : rows) {
      addResult = r.poll;
      EXPECT_EQ(p->AddDeviceCb(p, VMDB_POLL_READ, Nop, nullptr, 3), r.vmdb) << r.poll;
   }
   addResult = 5;
   // The death test runs the call in a child process, so p is still valid here and can be released
   // afterwards.
   EXPECT_DEATH(p->AddDeviceCb(p, VMDB_POLL_READ, Nop, nullptr, 3),
                "^NOT_REACHED lib/vmdbpoll/onPoll:[0-9]+\n$");
   p->Release(p);
}

int defaultFires;

void
CountFire(void *)
{
   defaultFires++;
}

/* The real default poll implementation, installed once per process. */
TEST(OnPollDefault, InstallsOnceAndWaitsOutItsBudget)
{
   IVmdbPoll *p = OnPoll_NewDefault();
   ASSERT_TRUE(Poll_IsInstalled());
   ASSERT_NE(p->AddTimerCb, nullptr);
   defaultFires = 0;
   ASSERT_EQ(p->AddTimerCb(p, CountFire, nullptr, 5000), 0);

   /* A second object does not install again: the timer is still there. */
   IVmdbPoll *q = OnPoll_NewDefault();

   auto start = std::chrono::steady_clock::now();
   int32_t budget = 60;
   int waits = 0;
   // The cap of 1000 passes ends the loop even if the budget stops shrinking.
   while (budget > 0 && waits < 1000) {
      int32_t before = budget;
      OnPoll_WaitMs(&budget);
      EXPECT_LE(budget, before);
      EXPECT_GE(budget, 0);
      waits++;
   }
   auto took = std::chrono::steady_clock::now() - start;
   EXPECT_EQ(budget, 0);
   // The lower bound leaves 5 ms of slack under the 60 ms budget.
   EXPECT_GE(took, std::chrono::milliseconds(55));
   EXPECT_LT(took, std::chrono::seconds(5));
   EXPECT_GE(defaultFires, 2);   /* the periodic timer ran while we waited */

   /* A budget longer than one pass can wait (35 minutes) waits until the timer, not forever. */
   defaultFires = 0;
   budget = INT32_MAX;
   while (defaultFires == 0) {
      OnPoll_WaitMs(&budget);
   }
   // Less than 5000 ms may have been charged, although the budget started at 2147483647.
   EXPECT_GT(budget, INT32_MAX - 5000);

   // The timer was added through p but is found through q, so the registration belongs to Poll and
   // not to one object. The second removal then finds nothing.
   EXPECT_TRUE(q->RemoveTimerCb(q, CountFire, nullptr));
   EXPECT_FALSE(p->RemoveTimerCb(p, CountFire, nullptr));
   q->Release(q);
   p->Release(p);
   Poll_Shutdown();
}

} // namespace
