/*
 * wqpoolTest.cpp --
 *
 *    The work-queue pool on a real Poll loop: registrations on one poll
 *    object share an entry, a signal runs only its node, repeated signals
 *    collapse, removal from inside a callback is deferred to the end of
 *    the run, a wake-up for a freed entry finds nothing, and the object
 *    table's ids skip 0 and ids in use when they wrap.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <utility>
#include <vector>
#include <unistd.h>

#include "vmdbDb.h"
#include "vmdbDbInt.h"
#include "vmdbpoll.h"
#include "wqpool.h"

namespace {

// Registers counting callbacks with the work-queue pool, signals their nodes and turns the poll
// loop by hand to see which callbacks run and how often. Count is the callback used for the
// registrations and a Counter is its data, so a Counter must outlive its node. A signal only wakes
// the loop; the callback runs later, inside RunUntil or RunFor on the test's own thread. Entries
// and nodes live in the database's memory pool, while a process-wide table maps ids to entries.
// HookPoll stands between the pool and the real poll object to steer dispatch and registration.
struct Counter {
   std::atomic<int> calls{0};
   std::function<void()> also;
};

void
Count(void *data)
{
   Counter *c = static_cast<Counter *>(data);
   // The count goes up before the extra action runs, so that action can tell by calls which run it
   // is in.
   c->calls++;
   if (c->also) {
      c->also();
   }
}

class WQPoolTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      ASSERT_EQ(Vmdb_AllocDb(&db), 0);
      VmdbDbWQPoolView(db, &view);
      poll = OnPoll_NewDefault();
      ASSERT_NE(poll, nullptr);
   }
   void TearDown() override
   {
      // One test releases the database itself and sets db to null, which must not lead to a second
      // release.
      if (db != nullptr) {
         VmdbDb_Release(db);
      }
      poll->Release(poll);
   }
   /* Runs the poll loop until pred holds or a few seconds pass. */
   bool RunUntil(const std::function<bool()> &pred)
   {
      auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      // The condition is checked before waiting, so one that already holds returns at once without
      // turning the loop.
      while (!pred()) {
         if (std::chrono::steady_clock::now() > end) {
            return false;
         }
         // The budget is passed by address and set anew in each round. Short waits let the
         // condition and the time limit be checked often.
         int32_t budget = 20;
         OnPoll_WaitMs(&budget);
      }
      return true;
   }
   // Used to show that nothing more happens: RunUntil stops at the first call, so an unwanted
   // second one would only show if the loop keeps turning for a while.
   void RunFor(int ms)
   {
      auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
      while (std::chrono::steady_clock::now() < end) {
         int32_t budget = 10;
         OnPoll_WaitMs(&budget);
      }
   }
   WQPoolEntry *EntryOf(WQPoolNode *n)
   {
      // A node stores its entry as a pool offset, which has to be turned into an address. The
      // address is good only while the entry exists, and removing its last node frees it.
      return (WQPoolEntry *)MemPool_ToPtr(&view.pool, n->entry);
   }
   VmdbDb *db = nullptr;
   WQPoolView view;
   IVmdbPoll *poll = nullptr;
};

TEST_F(WQPoolTest, RegistrationsOnOnePollShareAnEntryAndASignalRunsOnlyItsNode)
{
   Counter a, b;
   WQPoolNode *na = nullptr, *nb = nullptr;
   ASSERT_EQ(WQPoolAllocPoll(&view, poll, Count, &a, &na), 0);
   ASSERT_EQ(WQPoolAllocPoll(&view, poll, Count, &b, &nb), 0);
   EXPECT_EQ(na->entry, nb->entry);
   WQPoolEntry *e = EntryOf(na);
   EXPECT_GE(e->signalFd, 0);
   EXPECT_TRUE(VmdbDb_IsOwnWorkItem(db, e));

   // Both nodes sit behind the same entry and wake-up, so the count of b staying 0 shows that the
   // signal is kept per node.
   ASSERT_EQ(WQPool_Signal(&view, na), 0);
   ASSERT_TRUE(RunUntil([&] { return a.calls == 1; }));
   RunFor(30);
   EXPECT_EQ(a.calls, 1);
   EXPECT_EQ(b.calls, 0);

   ASSERT_EQ(WQPool_Signal(&view, nb), 0);
   ASSERT_TRUE(RunUntil([&] { return b.calls == 1; }));
   EXPECT_EQ(a.calls, 1);

   bool removed = false;
   EXPECT_EQ(WQPool_Remove(&view, na, &removed), 0);
   EXPECT_TRUE(removed);
   EXPECT_EQ(WQPool_Remove(&view, nb, &removed), 0);
   EXPECT_TRUE(removed);
}

TEST_F(WQPoolTest, TwoSignalsBeforeTheLoopRunsCallOnce)
{
   Counter a;
   WQPoolNode *n = nullptr;
   ASSERT_EQ(WQPoolAllocPoll(&view, poll, Count, &a, &n), 0);
   EXPECT_EQ(WQPool_Signal(&view, n), 0);
   // The loop has not turned since the first signal, so the node is still pending and the second
   // signal adds no further run.
   EXPECT_EQ(WQPool_Signal(&view, n), 0);
   ASSERT_TRUE(RunUntil([&] { return a.calls >= 1; }));
   RunFor(30);
   EXPECT_EQ(a.calls, 1);
   bool removed;
   WQPool_Remove(&view, n, &removed);
}

TEST_F(WQPoolTest, SignalFromAnotherThreadRunsOnTheLoop)
{
   Counter a;
   std::thread::id ranOn;
   a.also = [&] { ranOn = std::this_thread::get_id(); };
   WQPoolNode *n = nullptr;
   ASSERT_EQ(WQPoolAllocPoll(&view, poll, Count, &a, &n), 0);
   for (int round = 1; round <= 3; round++) {
      std::thread t([&] { EXPECT_EQ(WQPool_Signal(&view, n), 0); });
      // Joining first means the signal is already given when the loop starts, so this test checks
      // the thread the callback runs on and not a race.
      t.join();
      ASSERT_TRUE(RunUntil([&] { return a.calls == round; })) << round;
   }
   EXPECT_EQ(ranOn, std::this_thread::get_id());
   bool removed;
   WQPool_Remove(&view, n, &removed);
}

TEST_F(WQPoolTest, SignalsAfterEachRunAreNeverLost)
{
   /* A node signalled inside its own callback runs again, and so does one
    * signalled from another thread after each run, many times over. */
   Counter a;
   WQPoolNode *n = nullptr;
   a.also = [&] {
      // Only the first run signals again. Without the condition the node would keep itself
      // running, and the count would not stop at 2.
      if (a.calls == 1) {
         EXPECT_EQ(WQPool_Signal(&view, n), 0);
      }
   };
   ASSERT_EQ(WQPoolAllocPoll(&view, poll, Count, &a, &n), 0);
   ASSERT_EQ(WQPool_Signal(&view, n), 0);
   ASSERT_TRUE(RunUntil([&] { return a.calls == 2; }));
   // Counting goes on from the two runs above. The loop turns while the thread may still be
   // signalling, so the signal can arrive before, during or after the wait begins.
   for (int round = 3; round <= 200; round++) {
      std::thread t([&] { EXPECT_EQ(WQPool_Signal(&view, n), 0); });
      ASSERT_TRUE(RunUntil([&] { return a.calls == round; })) << round;
      t.join();
   }
   bool removed;
   WQPool_Remove(&view, n, &removed);
}

TEST_F(WQPoolTest, NodeRemovedInItsOwnCallbackGoesWhenTheRunEnds)
{
   Counter a;
   WQPoolNode *n = nullptr;
   // Both start with values the test does not expect, so it notices if the callback fails to set
   // them.
   bool removed = true;
   VmdbError r = 1;
   a.also = [&] { r = WQPool_Remove(&view, n, &removed); };
   ASSERT_EQ(WQPoolAllocPoll(&view, poll, Count, &a, &n), 0);
   // The id has to be read now, since the entry is gone once the run ends.
   uint32_t id = EntryOf(n)->pollIx;
   ASSERT_EQ(WQPool_Signal(&view, n), 0);
   ASSERT_TRUE(RunUntil([&] { return a.calls == 1; }));
   EXPECT_EQ(r, 0);
   EXPECT_FALSE(removed);
   /* The run removed the node and, as it was the last, freed the entry. */
   WQPoolTable *table = WQPool_Get();
   // The table is searched only between lock and unlock, and the lock is released again before the
   // next check.
   WQPoolTable_Lock(table);
   EXPECT_EQ(WQPoolTable_Find(table, id), nullptr);
   WQPoolTable_Unlock(table);
   // Offset 0 marks an empty entry list.
   EXPECT_EQ(view.state->firstEntry, 0u);
}

TEST_F(WQPoolTest, WakeUpAfterTheLastNodeWasRemovedFindsNoEntry)
{
   Counter a;
   WQPoolNode *n = nullptr;
   ASSERT_EQ(WQPoolAllocPoll(&view, poll, Count, &a, &n), 0);
   uint32_t id = EntryOf(n)->pollIx;
   bool removed = false;
   ASSERT_EQ(WQPool_Remove(&view, n, &removed), 0);
   EXPECT_TRUE(removed);
   /* As if the poll loop still had the entry's wake-up queued. */
   WQPool_OnSignal((void *)(uintptr_t)id);
   EXPECT_EQ(a.calls, 0);
}

TEST_F(WQPoolTest, AnotherHandleSerialIsRefused)
{
   Counter a;
   WQPoolNode *n = nullptr;
   ASSERT_EQ(WQPoolAllocPoll(&view, poll, Count, &a, &n), 0);
   // The copy refers to the same pool and state but has another index, so only the serial check
   // can refuse the calls below.
   WQPoolView other = view;
   other.index = view.index + 1;
   bool removed = true;
   EXPECT_EQ(WQPool_Remove(&other, n, &removed), -49);
   IVmdbPoll *got = nullptr;
   EXPECT_EQ(WQPool_GetPoll(&other, n, &got), -49);
   EXPECT_EQ(got, nullptr);
   EXPECT_FALSE(VmdbDb_IsOwnWorkItem(db, nullptr));
   VmdbDb second = {};
   VmdbDb_Attach(&second, &db->pool, nullptr, VmdbDb_GetRootOffset(db), false);
   // The second handle is attached to the same pool and root, yet the entry belongs to the first
   // one, so sharing memory is not enough to own a work item.
   EXPECT_FALSE(VmdbDb_IsOwnWorkItem(&second, EntryOf(n)));
   VmdbDb_Release(&second);

   /* A registration under the other serial makes an entry of its own. */
   WQPoolNode *n2 = nullptr;
   ASSERT_EQ(WQPoolAllocPoll(&other, poll, Count, &a, &n2), 0);
   // Sharing an entry needs the same serial as well as the same poll object.
   EXPECT_NE(n2->entry, n->entry);
   EXPECT_EQ(WQPool_Remove(&other, n2, &removed), 0);

   EXPECT_EQ(WQPool_GetPoll(&view, n, &got), 0);
   EXPECT_EQ(got, poll);
   // WQPool_GetPoll hands out a reference that the caller has to release.
   got->Release(got);
   EXPECT_EQ(WQPool_Remove(&view, n, &removed), 0);
   EXPECT_TRUE(removed);
}

TEST_F(WQPoolTest, MissingArgumentsAreInvalidPointers)
{
   Counter a;
   WQPoolNode *n = nullptr;
   EXPECT_EQ(WQPoolAllocPoll(nullptr, poll, Count, &a, &n), -9);
   EXPECT_EQ(WQPoolAllocPoll(&view, nullptr, Count, &a, &n), -9);
   EXPECT_EQ(WQPoolAllocPoll(&view, poll, nullptr, &a, &n), -9);
   // A refused call leaves the output as it was.
   EXPECT_EQ(n, nullptr);
}

TEST_F(WQPoolTest, DatabaseDestroyedDuringARunLeavesThePoolToThatRun)
{
   Counter a;
   WQPoolNode *n = nullptr;
   a.also = [&] {
      bool removed;
      // The removal is deferred because the node is running, and then the database goes away
      // beneath the run. The pool's state must last until the callback has returned, and the run
      // frees it at its end.
      WQPool_Remove(&view, n, &removed);
      VmdbDb_Release(db);
      // Keeps TearDown from releasing the database again.
      db = nullptr;
   };
   ASSERT_EQ(WQPoolAllocPoll(&view, poll, Count, &a, &n), 0);
   ASSERT_EQ(WQPool_Signal(&view, n), 0);
   ASSERT_TRUE(RunUntil([&] { return a.calls == 1; }));
   /* The leak check of the sanitizer build shows the state was freed. */
}

TEST_F(WQPoolTest, NamedDatabaseSignalsThroughAFifoInItsDirectory)
{
   // mkdtemp replaces the X characters in place, so this must be a writable array and not a
   // pointer to a literal.
   char tmpl[] = "/tmp/wqpoolTest.XXXXXX";
   ASSERT_NE(mkdtemp(tmpl), nullptr);
   VmdbDb *named = nullptr;
   ASSERT_EQ(VmdbDb_New(&db->pool, tmpl, &named), 0);
   WQPoolView nv;
   // The named database has a view of its own; signals and removals for its nodes must go through
   // nv and not through the fixture's view.
   VmdbDbWQPoolView(named, &nv);
   Counter a;
   WQPoolNode *n = nullptr;
   ASSERT_EQ(WQPoolAllocPoll(&nv, poll, Count, &a, &n), 0);
   WQPoolEntry *e = (WQPoolEntry *)MemPool_ToPtr(&nv.pool, n->entry);
   char fifo[512];
   // The expected name is made of the database serial and the address of the entry's wait queue,
   // so it must follow the pool's own naming exactly.
   snprintf(fifo, sizeof fifo, "%s/wqppollWQ%d.%p.0", tmpl, (int)named->serial,
            (void *)&e->waitQ);
   EXPECT_EQ(access(fifo, F_OK), 0) << fifo;
   ASSERT_EQ(WQPool_Signal(&nv, n), 0);
   ASSERT_TRUE(RunUntil([&] { return a.calls == 1; }));
   bool removed;
   EXPECT_EQ(WQPool_Remove(&nv, n, &removed), 0);
   EXPECT_TRUE(removed);
   VmdbDb_Release(named);
   // rmdir succeeds only on an empty directory, which makes it the check that the FIFO was
   // removed.
   EXPECT_EQ(rmdir(tmpl), 0);  /* no FIFO left behind */
}

/*
 * A poll object that forwards to a real one, and whose DispatchCb keeps
 * the pool's runs for later (as a connection's poll object would) or
 * whose AddDeviceCb fails.
 */
struct HookPoll {
   IVmdbPoll ops;          /* first: the pool sees an IVmdbPoll */
   IVmdbPoll *inner;
   // True makes DispatchCb keep the run in taken; false makes it decline.
   bool takeOver;
   VmdbDb *db;
   std::vector<std::pair<void (*)(void *), void *>> taken;
   bool ownWork = false;
   VmdbError addResult = 0;
};

HookPoll *
Hook(IVmdbPoll *p)
{
   // The cast is valid only while ops is the first member of a standard-layout struct; the
   // callbacks receive just the IVmdbPoll and reach their HookPoll this way.
   return reinterpret_cast<HookPoll *>(p);
}

void
MakeHookPoll(HookPoll *h, IVmdbPoll *inner, VmdbDb *db, bool takeOver)
{
   h->inner = inner;
   h->takeOver = takeOver;
   h->db = db;
   // The object lives on the test's stack, so reference counting does nothing, and the test must
   // remove its node before the object goes away.
   h->ops.Retain = [](IVmdbPoll *) {};
   h->ops.Release = [](IVmdbPoll *) {};
   // The callbacks capture nothing, since they are stored as plain function pointers; their state
   // comes from the poll object passed in.
   h->ops.AddDeviceCb = [](IVmdbPoll *p, uint32_t flags, PollCallbackFn fn, void *cd,
                           int fd) -> VmdbError {
      HookPoll *self = Hook(p);
      if (self->addResult != 0) {
         return self->addResult;
      }
      // The real poll object must get itself as first argument, not the hook.
      return self->inner->AddDeviceCb(self->inner, flags, fn, cd, fd);
   };
   h->ops.RemoveDeviceCb = [](IVmdbPoll *p, uint32_t flags, PollCallbackFn fn,
                              void *cd) -> bool {
      return Hook(p)->inner->RemoveDeviceCb(Hook(p)->inner, flags, fn, cd);
   };
   h->ops.DispatchCb = [](IVmdbPoll *p, void (*fn)(void *), void *cd, uint32_t flags,
                          void *db, int) -> bool {
      HookPoll *self = Hook(p);
      EXPECT_EQ(flags, 0u);
      EXPECT_EQ(db, nullptr);
      // The data of a dispatched run is the pool entry itself, so a hook can ask whether the work
      // belongs to its database.
      self->ownWork = VmdbDb_IsOwnWorkItem(self->db, cd);
      if (!self->takeOver) {
         return false;
      }
      self->taken.emplace_back(fn, cd);
      // Returning true claims the run: the pool leaves the callback alone, and the kept pair must
      // be called later for it to happen.
      return true;
   };
}

TEST_F(WQPoolTest, DispatchHookMayTakeOverTheRun)
{
   HookPoll hp = {};
   MakeHookPoll(&hp, poll, db, true);
   Counter a;
   WQPoolNode *n = nullptr;
   ASSERT_EQ(WQPoolAllocPoll(&view, &hp.ops, Count, &a, &n), 0);
   ASSERT_EQ(WQPool_Signal(&view, n), 0);
   // The wait is for the hook to be handed the run, because the count stays 0 until the test makes
   // the stored call.
   ASSERT_TRUE(RunUntil([&] { return !hp.taken.empty(); }));
   EXPECT_TRUE(hp.ownWork);
   EXPECT_EQ(a.calls, 0);
   hp.taken[0].first(hp.taken[0].second);  /* the hook runs it when it likes */
   EXPECT_EQ(a.calls, 1);
   bool removed;
   EXPECT_EQ(WQPool_Remove(&view, n, &removed), 0);
   EXPECT_TRUE(removed);
}

TEST_F(WQPoolTest, FailedDeviceRegistrationEndsTheProgram)
{
   HookPoll hp = {};
   MakeHookPoll(&hp, poll, db, false);
   hp.addResult = -1;
   Counter a;
   WQPoolNode *n = nullptr;
   // The failing registration ends a child process only. In the test itself nothing was
   // registered, so there is no node to remove.
   EXPECT_DEATH(WQPoolAllocPoll(&view, &hp.ops, Count, &a, &n),
                "VERIFY lib/vmdb/wqpool(\\.cpp)?:[0-9]+");
}

TEST(WQPoolNewTest, SelfAllocatedViewHasItsOwnStateAndFreesItself)
{
   MemPool pool;
   ASSERT_TRUE(MemPool_InitStdHeap(&pool));
   WQPoolView *v = nullptr;
   ASSERT_EQ(WQPool_New(&pool, "dir", &v), 0);
   EXPECT_EQ(v->selfAllocated, 1);
   // A view made without a database carries 0xFFFFFFFF as its index.
   EXPECT_EQ(v->index, 0xFFFFFFFFu);
   ASSERT_NE(v->state, nullptr);
   // The directory name is stored as a pool offset, so it is read through MemPool_ToPtr.
   EXPECT_STREQ((const char *)MemPool_ToPtr(&pool, v->state->dirName), "dir");
   // This frees the view as well as its state, so v must not be used afterwards.
   WQPool_DestroyShared(v);  /* the leak check shows view and state went */
}

TEST(WQPoolTableTest, IdsSkipZeroAndIdsInUseWhenTheyWrap)
{
   // The table is shared by the whole process, so other entries may already hold ids; the test
   // must not assume that id 1 is free.
   WQPoolTable *table = WQPool_Get();
   EXPECT_EQ(WQPool_Get(), table);
   int objs[3];
   uint32_t ids[3];
   WQPoolTable_Lock(table);
   WQPoolTable_Unlock(table);
   // The next id tried is the last one plus 1, so the two additions get 0xFFFFFFFE and 0xFFFFFFFF,
   // the end of the 32-bit range.
   WQPoolTable_SetLastIdForTest(table, 0xFFFFFFFD);
   WQPoolTable_Lock(table);
   ASSERT_TRUE(WQPoolTable_Add(table, &objs[0], &ids[0]));
   ASSERT_TRUE(WQPoolTable_Add(table, &objs[1], &ids[1]));
   WQPoolTable_Unlock(table);
   EXPECT_EQ(ids[0], 0xFFFFFFFEu);
   EXPECT_EQ(ids[1], 0xFFFFFFFFu);

   /* From just below both: skip them, skip 0, land on the first free id. */
   WQPoolTable_SetLastIdForTest(table, 0xFFFFFFFD);
   WQPoolTable_Lock(table);
   // The expected id is worked out under the same lock as the addition, so no other thread can
   // take it in between. With ids 1 and 2 in use, for example, it would be 3.
   uint32_t firstFree = 1;
   while (WQPoolTable_Find(table, firstFree) != nullptr) {
      firstFree++;
   }
   ASSERT_TRUE(WQPoolTable_Add(table, &objs[2], &ids[2]));
   EXPECT_EQ(ids[2], firstFree);
   EXPECT_EQ(WQPoolTable_Find(table, ids[0]), &objs[0]);
   EXPECT_EQ(WQPoolTable_Find(table, ids[2]), &objs[2]);
   // Takes the test's entries out of the shared table again, since they point to local variables.
   for (uint32_t id : ids) {
      EXPECT_TRUE(WQPoolTable_Remove(table, id));
   }
   // Removing an id a second time finds nothing and says so.
   EXPECT_FALSE(WQPoolTable_Remove(table, ids[0]));
   EXPECT_EQ(WQPoolTable_Find(table, ids[1]), nullptr);
   WQPoolTable_Unlock(table);
}

}  // namespace
