/*
 * Pending events and qel poll slots, drained on the Poll loop of the
 * calling thread (no svga loop runs here).
 */
#include <gtest/gtest.h>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "poll.h"
#include "pollDefault.h"
#include "qel.h"
#include "qelLock.h"
#include "qelPoll.h"

namespace {

// Drives two ways of getting work onto the Poll thread: a mask of pending event bits with one
// handler per bit, and per-owner callback slots. Handlers and callbacks append to vectors or
// counters at file scope, and the tests compare these after running the loop or draining directly.
// An owner's flag is raised before its post and is clear again once the callback has run. The
// fixture starts Poll, the locks and the slots in that order and tears them down in reverse.
std::vector<int> ran;

void
RunPoll(int passes = 3)
{
   // More than one pass, because a callback may schedule further work that a single pass need not
   // reach.
   for (int i = 0; i < passes; i++) {
      Poll_RunLoop(false, NULL, 0, 1000);
   }
}

class QELPendingTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      PollDefaultOptions options = { true, NULL, NULL };
      PollDefault_Init(&options);
      QELLock_Init();
      QELPoll_Init();
      ran.clear();
      // Handlers are global state, so those of an earlier test are removed before they can write
      // into this test's record.
      for (uint32_t b = 0; b < 32; b++) {
         QEL_SetPendingEventHandler(b, NULL);
      }
   }
   void TearDown() override
   {
      // Lets callbacks that a test left scheduled run while the slots and the lock still exist.
      RunPoll();
      QELPoll_Exit();
      QELLock_Exit();
      Poll_Shutdown();
   }
};

// The bit is a template argument because a handler is a plain function pointer that is not told
// which bit fired; each instance records its own.
template <int Bit>
void
Record(bool svgaThread)
{
   EXPECT_FALSE(svgaThread);
   ran.push_back(Bit);
}

void
PostsBit12(bool)
{
   ran.push_back(5);
   // Posts from inside a running drain, so the drain has to look at the mask again before it
   // returns.
   QEL_PostPendingEvents(1u << 12);
}

TEST_F(QELPendingTest, BitsDrainLowestFirstAndPostsFromHandlersDrainInTheSameCall)
{
   struct {
      const char *what;
      uint32_t mask;
      bool bit5Posts12;
      std::vector<int> order;
   } rows[] = {
      { "bits 4 and 12 together run in order", (1u << 12) | (1u << 4), false, { 4, 12 } },
      { "a wake-up bit runs nothing", 1u << 0 | 1u << 8, false, {} },
      { "a bit posted by a handler drains before the call returns", 1u << 5, true, { 5, 12 } },
   };
   QEL_SetPendingEventHandler(4, Record<4>);
   QEL_SetPendingEventHandler(12, Record<12>);
   for (const auto &r : rows) {
      SCOPED_TRACE(r.what);
      ran.clear();
      QEL_SetPendingEventHandler(5, r.bit5Posts12 ? PostsBit12 : NULL);
      QEL_PostPendingEvents(r.mask);
      // Picks the lowest bit of the mask, for example bit 4 when 4 and 12 are posted together.
      EXPECT_TRUE(QEL_IsEventPending((uint32_t)__builtin_ctz(r.mask)));
      QELGLLock_Acquire();
      QEL_ProcessAllPendingEvents(false);
      QELGLLock_Release();
      EXPECT_EQ(ran, r.order);
      EXPECT_EQ(qelGlobals.pendingEvents, 0u);
   }
}

TEST_F(QELPendingTest, ManyPostsCostOneDrainCallback)
{
   QEL_SetPendingEventHandler(10, Record<10>);
   for (int i = 0; i < 5; i++) {
      QEL_PostPendingEvents(1u << 10);
   }
   // Five posts of one bit merge into a single mask bit and a single scheduled callback, so the
   // handler runs once, not five times.
   EXPECT_EQ(qelGlobals.pendingScheduled, 1);
   RunPoll();
   EXPECT_EQ(ran, std::vector<int>{ 10 });
   EXPECT_EQ(qelGlobals.pendingScheduled, 0);
}

TEST_F(QELPendingTest, ReservedAndUnknownBitsPanicWhenDrained)
{
   struct {
      uint32_t bit;
      const char *message;
   } rows[] = {
      { 1, "VERIFY qel/main/qel:2117" },  { 2, "VERIFY qel/main/qel:2106" },
      { 6, "VERIFY qel/main/qel:2122" },  { 7, "VERIFY qel/main/qel:2130" },
      { 22, "VERIFY qel/main/qel:2065" }, { 24, "VERIFY qel/main/qel:2136" },
      { 25, "NOT_REACHED qel/main/qel:2142" }, { 31, "NOT_REACHED qel/main/qel:2142" },
   };
   // Each row dies in its own child process, so the posted bit never reaches the parent's mask or
   // the next row.
   for (const auto &r : rows) {
      EXPECT_DEATH(
         {
            QEL_PostPendingEvents(1u << r.bit);
            QEL_ProcessAllPendingEvents(false);
         },
         r.message)
         << r.bit;
   }
}

/* ---- poll slots ---- */

std::vector<uint32_t> slotsRun;
QELPollOwner owners[20];

void
SlotCallback(uint32_t slot)
{
   slotsRun.push_back(slot);
}

QELPollOwner reposter;
int repostCount;

void
RepostCallback(uint32_t slot)
{
   (void)slot;
   // The first and second calls post again and the third stops, which ends the chain at a count of
   // three.
   if (++repostCount < 3) {
      reposter.posted = 1;
      EXPECT_TRUE(QELPoll_PostCallback(&reposter, RepostCallback, 0));
   }
}

TEST_F(QELPendingTest, SlotsGrowPastSixteenOwnersAndEarlierSlotsStayValid)
{
   // Zeroed owners have no slot yet; slot numbers handed out start at 1, so 0 can mean none.
   memset(owners, 0, sizeof owners);
   slotsRun.clear();
   for (int i = 0; i < 17; i++) {
      owners[i].posted = 1;
      ASSERT_TRUE(QELPoll_PostCallback(&owners[i], SlotCallback, 0));
      EXPECT_EQ(owners[i].slot, (uint32_t)i + 1);
      // Slot 0 takes up an entry as well. Owner 14 gets slot 15 and still fits in 16 entries,
      // while owner 15 gets slot 16 and forces the growth to 32.
      EXPECT_EQ(QELPoll_Capacity(), i + 1 < 16 ? 16u : 32u) << i;
   }
   RunPoll();
   ASSERT_EQ(slotsRun.size(), 17u);
   for (int i = 0; i < 17; i++) {
      EXPECT_EQ(owners[i].posted, 0) << i;
   }
   /* Posting again after the run reuses the owner's slot. */
   slotsRun.clear();
   owners[3].posted = 1;
   ASSERT_TRUE(QELPoll_PostCallback(&owners[3], SlotCallback, 0));
   RunPoll();
   EXPECT_EQ(slotsRun, std::vector<uint32_t>{ 4 });
   // 17 owners plus the unused slot 0; the repeated post added none.
   EXPECT_EQ(QELPoll_SlotCount(), 18u);
}

std::atomic<int> firstPostCalls;

void
CountFirstPost(uint32_t)
{
   firstPostCalls++;
}

/*
 * Owners on several threads post for the first time at once, past two
 * growths of the array, while this thread dispatches: each gets a slot of
 * its own and its callback once.
 */
TEST_F(QELPendingTest, FirstPostsFromManyThreadsEachGetTheirOwnSlot)
{
   constexpr int kThreads = 8, kOwners = 16, kAll = kThreads * kOwners;
   // Static storage lets the thread lambdas use the array without capturing it.
   static QELPollOwner many[kAll];
   memset(many, 0, sizeof many);
   firstPostCalls = 0;
   std::atomic<bool> go{ false };
   std::vector<std::thread> threads;
   for (int t = 0; t < kThreads; t++) {
      threads.emplace_back([&go, t] {
         // Holds the threads at a gate so that their first posts overlap as much as possible.
         while (!go) {
            std::this_thread::yield();
         }
         for (int i = 0; i < kOwners; i++) {
            QELPollOwner *o = &many[t * kOwners + i];
            // The dispatching thread can touch the flag of a posted owner at the same time, so it
            // is stored atomically, and before the post.
            std::atomic_ref<uint8_t>(o->posted).store(1);
            EXPECT_TRUE(QELPoll_PostCallback(o, CountFirstPost, 0));
         }
      });
   }
   go = true;
   // The pass count is bounded so that a lost callback shows up as a failed count instead of a
   // hang.
   for (int i = 0; i < 100000 && firstPostCalls < kAll; i++) {
      Poll_RunLoop(false, NULL, 0, 1000);
   }
   for (std::thread &t : threads) {
      t.join();
   }
   RunPoll();
   EXPECT_EQ(firstPostCalls.load(), kAll);
   std::set<uint32_t> slots;
   for (const QELPollOwner &o : many) {
      slots.insert(o.slot);
   }
   // Two owners sharing a slot would collapse into one set element and make the size fall short of
   // 128.
   EXPECT_EQ(slots.size(), (size_t)kAll);
   EXPECT_EQ(QELPoll_SlotCount(), (uint32_t)kAll + 1);
}

TEST_F(QELPendingTest, RepostFromTheCallbackIsAllowed)
{
   memset(&reposter, 0, sizeof reposter);
   repostCount = 0;
   reposter.posted = 1;
   ASSERT_TRUE(QELPoll_PostCallback(&reposter, RepostCallback, 0));
   RunPoll(6);
   EXPECT_EQ(repostCount, 3);
}

TEST_F(QELPendingTest, BrokenSlotUseIsFatal)
{
   // Posting again before the first callback was dispatched is fatal; the second case waits for
   // the dispatch but then changes the callback function, which is fatal too.
   EXPECT_DEATH(
      {
         QELPollOwner o = {};
         QELPoll_PostCallback(&o, SlotCallback, 0);
         QELPoll_PostCallback(&o, SlotCallback, 0);
      },
      "VERIFY qel/main/qelPoll:184");
   EXPECT_DEATH(
      {
         QELPollOwner o = {};
         QELPoll_PostCallback(&o, SlotCallback, 0);
         RunPoll();
         QELPoll_PostCallback(&o, RepostCallback, 0);
      },
      "VERIFY qel/main/qelPoll:180");
}

} // namespace
