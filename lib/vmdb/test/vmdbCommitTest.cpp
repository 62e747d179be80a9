/*
 * vmdbCommitTest.cpp --
 *
 *    The commit of update lists (versions, mounts, protection bits,
 *    connections, undeclared paths), transactions built from a context's
 *    writes, and change notification dispatched on a real Poll loop.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ctxTestUtil.h"
#include "vmdbCnx.h"
#include "poll.h"
#include "pollDefault.h"

using ctxtest::CtxTest;
using ctxtest::DumpTuples;

namespace {

// value is null for an unset that carries none. The version is the one the update is to have once
// stored, not the one it replaces.
struct Upd {
   uint32_t op;
   const char *path;
   const char *value;
   uint64_t version;
};

/* A list as the commit takes it: linked by pointer and by offset. */
VmdbUpdate *
BuildList(VmdbDb *db, const std::vector<Upd> &ups)
{
   // The order of the vector is kept, and an empty vector gives a null list. Both links must be
   // set together: next is an address in this process, while nextOffset locates the same update
   // relative to the pool.
   VmdbUpdate *head = nullptr, *tail = nullptr;
   for (const Upd &u : ups) {
      VmdbUpdate *n = VmdbDb_NewUpdate(db, u.op, u.path, u.value, u.version, 0, 0);
      if (tail != nullptr) {
         tail->next = n;
         tail->nextOffset = MemPool_ToOffset(&db->pool, n);
      } else {
         head = n;
      }
      tail = n;
   }
   return head;
}

void
FreeList(VmdbDb *db, VmdbUpdate *u)
{
   while (u != nullptr) {
      // The link is read before the update is freed, because it lives inside the freed memory.
      VmdbUpdate *next = u->next;
      VmdbDb_FreeUpdate(db, u);
      u = next;
   }
}

// kLocal passes no connection to the commit. The other kinds select the role, and
// kSubscriberVerify also sets the flag for verifying only.
enum CnxKind { kLocal, kPublisher, kSubscriber, kSubscriberVerify };

struct CommitCase {
   const char *what;
   std::vector<Upd> before;    /* applied directly first */
   const char *mount;          /* a mount without connection, or null */
   CnxKind cnx;
   std::vector<Upd> list;
   VmdbError expect;
   const char *tuplesAfter;    /* null: unchanged */
   std::vector<const char *> lines;
};

class CommitTableTest : public CtxTest, public ::testing::WithParamInterface<CommitCase> {};

TEST_P(CommitTableTest, ChecksTheWholeListBeforeApplying)
{
   const CommitCase &c = GetParam();
   // The direct changes to the tuples and the mount tree are made under the database lock, which
   // is given back before the commit is called.
   VmdbDb_Lock(db);
   for (const Upd &u : c.before) {
      // Applying directly avoids the commit's version check. That is how a case can start with a
      // tuple at version 5, which a commit would refuse on a path that has no value yet. Note that
      // version comes before value here, the reverse of their order in Upd.
      ASSERT_EQ(VmdbDbApplyUpdate(db, u.op, u.path, u.version, u.value), 0);
   }
   if (c.mount != nullptr) {
      RbPathTree m;
      VmdbDbTreeHandle(db, db->root->mounts, nullptr, &m);
      ASSERT_NE(RbTree_Insert(&m, c.mount, 0), nullptr);
   }
   VmdbDb_Unlock(db);
   VmdbCnx cnx = {};
   // The zeroed record has to be marked as connected, since a commit for a connection that is not
   // is refused with -14 before the list matters.
   cnx.connected = 1;
   cnx.role = c.cnx == kPublisher ? VMDB_CNX_PUBLISHER : VMDB_CNX_SUBSCRIBER;
   cnx.flags = c.cnx == kSubscriberVerify ? VMDB_CNX_VERIFY_ONLY : 0;
   // The snapshot is taken after the setup, so cases with a null tuplesAfter compare against the
   // state that the commit found.
   std::string before = DumpTuples(db);
   VmdbUpdate *list = BuildList(db, c.list);
   size_t mark = Mark();
   // 9 is a marker: a successful commit must overwrite it with 1, and a refused one must leave it
   // alone.
   uint8_t applied = 9;
   EXPECT_EQ(VmdbDbCommitUpdates(db, list, ctx, c.cnx == kLocal ? nullptr : &cnx, false,
                                 &applied),
             c.expect);
   EXPECT_EQ(applied, c.expect >= 0 ? 1 : 9);
   EXPECT_EQ(DumpTuples(db), c.tuplesAfter != nullptr ? c.tuplesAfter : before);
   std::vector<std::string> lines = LinesSince(mark);
   // The sizes must agree before the loop, which indexes both lists with the same counter.
   ASSERT_EQ(lines.size(), c.lines.size()) << ::testing::PrintToString(lines);
   for (size_t i = 0; i < lines.size(); i++) {
      EXPECT_EQ(lines[i], c.lines[i]);
   }
   FreeList(db, list);
}

// A local update must carry the stored version plus one, counting a path without a value as 0. So
// 1 is right for a new path and 6 after 5, while 5 and 7 get -20. An update from a subscriber
// skips this check, and its 9 is stored over 5. In the last case the valid first update is not
// applied either, because the second one fails the list.
const CommitCase kCommitCases[] = {
   {"NewPathAtVersionOne", {}, nullptr, kLocal, {{1, "/a/s/", "v", 1}}, 0, "/a/s/=v@1 ", {}},
   {"NewPathAtVersionTwoIsStale", {}, nullptr, kLocal, {{1, "/a/s/", "v", 2}}, -20, nullptr,
    {"1 /a/s/ = v [2]\n",
     "[Vmdb_Set] Stale data for path: /a/s/ (current value is unset -> new value 'v') "
     "[0->2]\n"}},
   {"TupleAtFiveTakesSix", {{1, "/a/s/", "old", 5}}, nullptr, kLocal,
    {{1, "/a/s/", "new", 6}}, 0, "/a/s/=new@6 ", {}},
   {"TupleAtFiveRefusesFive", {{1, "/a/s/", "old", 5}}, nullptr, kLocal,
    {{1, "/a/s/", "new", 5}}, -20, nullptr,
    {"[Vmdb_Set] Stale data for path: /a/s/ (current value 'old' -> new value 'new') "
     "[5->5]\n"}},
   {"TupleAtFiveRefusesSeven", {{1, "/a/s/", "old", 5}}, nullptr, kLocal,
    {{2, "/a/s/", nullptr, 7}}, -20, nullptr,
    {"[Vmdb_Unset] Stale data for path: /a/s/ (current value 'old') [5->7]\n"}},
   {"BinaryValuesAreNotLogged", {}, nullptr, kLocal, {{1, "/a/bin/", "c2VjcmV0", 3}}, -20,
    nullptr,
    {"1 /a/bin/ = <8 bytes> [3]\n",
     "[Vmdb_Set] Stale data for path: /a/bin/ (current value is unset -> new value "
     "'<8 bytes>') [0->3]\n"}},
   {"ListHalfUnderAMount", {}, "/a/#1/", kLocal,
    {{1, "/a/#1/x/", "1", 1}, {1, "/a/s/", "2", 1}}, -30, nullptr,
    {"Distributed commit between /a/#1/x/ and /a/s/\n"}},
   {"PublisherSetOfReadOnlyNode", {}, nullptr, kPublisher, {{1, "/a/p/", "v", 1}}, -37,
    nullptr, {"Attempt to violate field protection bit: /a/p/\n"}},
   {"PublisherSetOfWritableNode", {}, nullptr, kPublisher, {{1, "/a/s/", "v", 1}}, 0,
    "/a/s/=v@1 ", {}},
   {"SubscriberSkipsVersionCheck", {{1, "/a/s/", "old", 5}}, nullptr, kSubscriber,
    {{1, "/a/s/", "new", 9}}, 0, "/a/s/=new@9 ", {}},
   {"UndeclaredPathLocal", {}, nullptr, kLocal, {{1, "/zz/", "v", 1}}, -2, nullptr,
    {"[Vmdb_Set] Setting unknown path: /zz/ to v\n"}},
   {"UndeclaredPathFromSubscriber", {}, nullptr, kSubscriber, {{1, "/zz/", "v", 1}}, -2,
    nullptr, {"[Vmdb_Set] Setting unknown path: /zz/ to v\n"}},
   {"UndeclaredPathSkippedWhenOnlyVerifying", {}, nullptr, kSubscriberVerify,
    {{1, "/zz/", "v", 1}, {1, "/a/s/", "w", 1}}, 0, "/a/s/=w@1 ", {}},
   {"BadValueForType", {}, nullptr, kLocal, {{1, "/a/i/", "abc", 1}}, -11, nullptr,
    {"VmdbDbCheckDataType failed for path=/a/i/ and value=abc: (-11) Type mismatch\n"}},
   {"EmptyList", {}, nullptr, kLocal, {}, 0, "", {}},
   {"PeerOpOutsideTheTableIsRefused", {}, nullptr, kSubscriber,
    {{1, "/a/s/", "v", 1}, {3, "/zz/", nullptr, 1}}, -6, nullptr,
    {"VmdbDbCommitUpdates: Invalid update action: 3\n"}},
};

INSTANTIATE_TEST_SUITE_P(Rows, CommitTableTest, ::testing::ValuesIn(kCommitCases),
                         [](const ::testing::TestParamInfo<CommitCase> &i) {
                            // The text becomes part of the test's name, and GoogleTest allows only
                            // unique names made of letters, digits and underscores there. That is
                            // why these descriptions have no spaces.
                            return std::string(i.param.what);
                         });

TEST_F(CtxTest, CommitFromADroppedConnectionIsRefused)
{
   VmdbCnx cnx = {};
   cnx.role = VMDB_CNX_SUBSCRIBER;
   VmdbUpdate *list = BuildList(db, {{1, "/a/s/", "v", 1}});
   // connected is still 0 in the zeroed record, which alone makes the commit return -14. The
   // applied pointer may be null when the caller does not need the answer.
   EXPECT_EQ(VmdbDbCommitUpdates(db, list, ctx, &cnx, false, nullptr), -14);
   EXPECT_EQ(DumpTuples(db), "");
   FreeList(db, list);
}

TEST_F(CtxTest, LocalOpOutsideTheTableIsABrokenInvariant)
{
   VmdbUpdate *list = BuildList(db, {{3, "/zz/", nullptr, 1}});
   // An unknown op in a local list ends the process, whereas the same op from a peer is refused
   // with -6. The death happens in a child process, so the list still belongs to this one and is
   // freed below.
   EXPECT_DEATH(VmdbDbCommitUpdates(db, list, ctx, nullptr, false, nullptr),
                "NOT_REACHED lib/vmdb/vmdbCommit(\\.cpp)?:[0-9]+");
   FreeList(db, list);
}

TEST_F(CtxTest, EmptyListStillSignalsWaitingContexts)
{
   // The waiting mark is set by hand to imitate a context that waits. The null list changes no
   // tuple, yet the commit must still set signalled.
   ctx->state->waiting = 1;
   EXPECT_EQ(VmdbDbCommitUpdates(db, nullptr, ctx, nullptr, false, nullptr), 0);
   EXPECT_EQ(ctx->state->signalled, 1);
   ctx->state->waiting = 0;
}

/* ---- transactions ---------------------------------------------------- */

/* A policy that passes everything and keeps each commit's list. */
struct RecordingPolicy {
   // p has to remain the first member, because Of turns the pointer handed to a callback back into
   // the whole object with a cast.
   VmdbDbPolicy p;
   std::vector<std::string> lists;
   VmdbError answer = 0;
   static RecordingPolicy *Of(VmdbDbPolicy *p) { return reinterpret_cast<RecordingPolicy *>(p); }
   RecordingPolicy()
   {
      // Reference counting does nothing, since the policy belongs to the fixture and not to
      // whoever holds a reference to it.
      p.AddRef = [](VmdbDbPolicy *) {};
      p.Release = [](VmdbDbPolicy *) {};
      p.Lock = [](VmdbDbPolicy *, int) {};
      p.CheckPath = [](VmdbDbPolicy *, const char *, const char *, int, const char *,
                       uint64_t) -> VmdbError { return 0; };
      p.CheckUpdates = [](VmdbDbPolicy *pp, const char *user, uint64_t, VmdbUpdate *first,
                          VmdbUpdate *last) -> VmdbError {
         std::string s = std::string(user != nullptr ? user : "(none)") + ":";
         // first and last both belong to the list being checked, so the loop tests for the end
         // after handling an update. A single update, where first equals last, is still recorded.
         for (VmdbUpdate *u = first;; u = u->next) {
            s += " " + std::to_string(u->op) + std::string(u->path);
            if (u->value != nullptr) {
               s += "=" + std::string(u->value);
            }
            if (u == last) {
               break;
            }
         }
         Of(pp)->lists.push_back(s);
         // The list is recorded before the verdict is returned, so refused commits are kept as
         // well.
         return Of(pp)->answer;
      };
   }
};

class TransactionTest : public CtxTest {
protected:
   void SetUp() override
   {
      CtxTest::SetUp();
      // The policy can be installed only after the base class has created the database. As a
      // member of the fixture it still exists when TearDown runs.
      VmdbDb_SetPolicy(db, &policy.p);
   }
   RecordingPolicy policy;
};

TEST_F(TransactionTest, ReadOnlyTransactionCommitsWithoutTheDatabase)
{
   VmdbCtx *other;
   ASSERT_EQ(Vmdb_AllocCtx(db, &other), 0);
   ASSERT_EQ(Vmdb_BeginTransaction(ctx), 0);
   EXPECT_EQ(Get("/a/s/"), "");
   /* Another writer makes the read stale: a real commit would fail. */
   ASSERT_EQ(Vmdb_Set(other, "/a/s/", "x"), 0);
   EXPECT_EQ(Vmdb_EndTransaction(ctx, true), 0);
   // Ending a transaction that only read must not reach CheckUpdates. The one recorded list comes
   // from the Set by the other context.
   EXPECT_EQ(policy.lists.size(), 1u) << "only the other context's commit";
   Vmdb_FreeCtx(other);
}

TEST_F(TransactionTest, StaleReadFailsTheCommit)
{
   VmdbCtx *other;
   ASSERT_EQ(Vmdb_AllocCtx(db, &other), 0);
   ASSERT_EQ(Vmdb_BeginTransaction(ctx), 0);
   EXPECT_EQ(Get("/a/s/"), "");
   // The write to a different path makes this more than a read-only transaction. The commit now
   // has to confirm the earlier read of /a/s/, which was unset then and is at version 1 by the
   // time of the commit.
   ASSERT_EQ(Vmdb_Set(ctx, "/a/b/", "1"), 0);
   ASSERT_EQ(Vmdb_Set(other, "/a/s/", "x"), 0);
   EXPECT_EQ(Vmdb_EndTransaction(ctx, true), -20);
   EXPECT_EQ(DumpTuples(db), "/a/s/=x@1 ");
   // A failed commit also closes the transaction, and /a/b/ is not stored, so the caller may begin
   // again without ending it first.
   EXPECT_EQ(VmdbCtxNoTransaction(ctx), 1);
   Vmdb_FreeCtx(other);
}

TEST_F(TransactionTest, PathSetTwiceKeepsOneRecordWithTheLastValue)
{
   ASSERT_EQ(Vmdb_BeginTransaction(ctx), 0);
   ASSERT_EQ(Vmdb_Set(ctx, "/a/s/", "1"), 0);
   ASSERT_EQ(Vmdb_Set(ctx, "/a/s/", "2"), 0);
   EXPECT_EQ(Get("/a/s/"), "2") << "reads see the open transaction";
   // The pending tree holds one record per path, which the second Set updates in place. The commit
   // therefore carries one update, and the tuple ends at version 1 rather than 2.
   EXPECT_EQ(((RbTreeHeader *)VmdbDbPtr(db, ctx->state->pending))->count, 1u);
   EXPECT_EQ(Vmdb_EndTransaction(ctx, true), 0);
   ASSERT_EQ(policy.lists.size(), 1u);
   EXPECT_EQ(policy.lists[0], "U:test: 1/a/s/=2");
   EXPECT_EQ(DumpTuples(db), "/a/s/=2@1 ");
}

TEST_F(TransactionTest, SetThenUnsetBecomesAnUnset)
{
   ASSERT_EQ(Vmdb_Set(ctx, "/a/s/", "1"), 0);
   ASSERT_EQ(Vmdb_BeginTransaction(ctx), 0);
   ASSERT_EQ(Vmdb_Set(ctx, "/a/s/", "2"), 0);
   ASSERT_EQ(Vmdb_Unset(ctx, "/a/s/"), 0);
   EXPECT_EQ(Vmdb_EndTransaction(ctx, true), 0);
   // The two writes merge into one unset, op 2, which keeps the value from the Set before it. The
   // tuple stays in the database with value 2, marked as unset, and its version moves once, from 1
   // to 2.
   EXPECT_EQ(policy.lists.back(), "U:test: 2/a/s/=2");
   EXPECT_EQ(DumpTuples(db), "/a/s/=2@2(unset) ");
   EXPECT_EQ(Vmdb_IsUnset(ctx, "/a/s/"), 1);
}

TEST_F(TransactionTest, ElementUnsetComesBeforeTheSetBelowIt)
{
   ASSERT_EQ(Vmdb_Set(ctx, "/a/#1/y/", "old"), 0);
   ASSERT_EQ(Vmdb_BeginTransaction(ctx), 0);
   ASSERT_EQ(Vmdb_Unset(ctx, "/a/#1/"), 0);
   ASSERT_EQ(Vmdb_Set(ctx, "/a/#1/x/", "new"), 0);
   EXPECT_EQ(Vmdb_EndTransaction(ctx, true), 0);
   // Unsetting the element is expanded into an unset of the value below it and one of the element
   // itself, both ahead of the new set. If the set came first, the unset of the element would
   // remove it. /a/#1/y/ disappears from the dump entirely and does not remain as an unset tuple.
   EXPECT_EQ(policy.lists.back(), "U:test: 2/a/#1/y/=old 2/a/#1/ 1/a/#1/x/=new");
   EXPECT_EQ(DumpTuples(db), "/a/#1/x/=new@1 ");
}

TEST_F(TransactionTest, OneofSwitchClearsTheOldBranchInTheSameCommit)
{
   // The value of /o/ names the selected branch, so it must be a before anything below /o/a/ can
   // be set.
   ASSERT_EQ(Vmdb_Set(ctx, "/o/", "a"), 0);
   ASSERT_EQ(Vmdb_Set(ctx, "/o/a/v/", "1"), 0);
   EXPECT_EQ(Vmdb_Set(ctx, "/o/b/v/", "2"), -19) << "unselected branch";
   size_t before = policy.lists.size();
   ASSERT_EQ(Vmdb_Set(ctx, "/o/", "b"), 0);
   ASSERT_EQ(policy.lists.size(), before + 1);
   // Changing the selector adds an unset for the value of the old branch in front of the set. Both
   // belong to one commit, so no reader finds /o/ at b with the old branch still set.
   EXPECT_EQ(policy.lists.back(), "U:test: 2/o/a/v/=1 1/o/=b");
   EXPECT_EQ(DumpTuples(db), "/o/=b@2 /o/a/v/=1@2(unset) ");
   EXPECT_EQ(Get("/o/a/v/"), "<-19>");
   ASSERT_EQ(Vmdb_Set(ctx, "/o/b/v/", "2"), 0);
   before = policy.lists.size();
   ASSERT_EQ(Vmdb_Set(ctx, "/o/", "b"), 0);
   EXPECT_EQ(policy.lists.back(), "U:test: 1/o/=b") << "same branch clears nothing";
}

TEST_F(TransactionTest, RefusedReadIsReturned)
{
   policy.p.CheckPath = [](VmdbDbPolicy *, const char *, const char *path, int mode,
                           const char *, uint64_t) -> VmdbError {
      // Mode 0 is the one used for reads. Refusing a single path in that mode shows that the code
      // from the policy comes back unchanged through both Get and CheckAccess.
      return mode == 0 && strcmp(path, "/a/p/") == 0 ? -37 : 0;
   };
   EXPECT_EQ(Get("/a/p/"), "<-37>");
   EXPECT_EQ(Get("/a/s/"), "");
   EXPECT_EQ(Vmdb_CheckAccess(ctx, "/a/p/", 0), -37);
}

TEST_F(TransactionTest, RefusedAccessRefusesTheCommit)
{
   policy.answer = -37;
   EXPECT_EQ(Vmdb_Set(ctx, "/a/s/", "1"), -37);
   EXPECT_EQ(DumpTuples(db), "");
   // The policy still answers -37, so the Set below succeeds only because a trusted context is not
   // checked.
   ASSERT_EQ(Vmdb_SetCtxParam(ctx, VMDB_PARAM_TRUSTED, 1), 0);
   EXPECT_EQ(Vmdb_Set(ctx, "/a/s/", "1"), 0) << "trusted contexts skip the check";
}

TEST_F(CtxTest, TransactionMisuse)
{
   // Without an open transaction, a commit is an error while an abort just returns 1, so clean-up
   // code can abort without knowing the state.
   EXPECT_EQ(Vmdb_EndTransaction(ctx, true), -24);
   EXPECT_EQ(Vmdb_EndTransaction(ctx, false), 1);
   ASSERT_EQ(Vmdb_BeginTransaction(ctx), 0);
   // The refused second begin leaves the open transaction usable; the Set that follows belongs to
   // it and vanishes with the abort.
   EXPECT_EQ(Vmdb_BeginTransaction(ctx), -21);
   ASSERT_EQ(Vmdb_Set(ctx, "/a/s/", "1"), 0);
   EXPECT_EQ(Vmdb_EndTransaction(ctx, false), 0);
   EXPECT_EQ(DumpTuples(db), "");
   EXPECT_EQ(Get("/a/s/"), "");
}

/* ---- notification on the Poll loop ----------------------------------- */

struct Call {
   uint64_t cb;
   std::vector<std::string> paths;   /* "op path=value" */
};

// Commits are made through ctx and observed through watcher. A commit queues a dispatch, Drain
// runs the loop, and the loop calls Notify, which appends to calls. A test must therefore drain
// before it looks at calls.
class NotifyTest : public CtxTest {
protected:
   void SetUp() override
   {
      PollDefaultOptions opts = {true, nullptr, nullptr};
      // The loop must be ready before a poll object can be made for it, and the watcher needs both
      // the poll object and the database.
      PollDefault_Init(&opts);
      CtxTest::SetUp();
      poll = OnPoll_NewForClass(POLL_CS_MAIN);
      ASSERT_NE(poll, nullptr);
      ASSERT_EQ(Vmdb_AllocCtxNamed(db, "U:watcher", &watcher), 0);
      Watch(watcher);
   }
   void TearDown() override
   {
      // The order is the reverse of the setup: the watcher lets go of the poll object and the
      // database before they disappear, and the loop is shut down last. Tests that free the
      // watcher themselves leave a null pointer here.
      Vmdb_FreeCtx(watcher);
      CtxTest::TearDown();
      poll->Release(poll);
      Poll_Shutdown();
   }
   void Watch(VmdbCtx *c)
   {
      // Parameters are 64-bit values, so the function and the client data pointer are cast to
      // integers. Notify gets the client data back as its first argument.
      ASSERT_EQ(Vmdb_SetCtxParam(c, VMDB_PARAM_NOTIFY_FN, (uint64_t)(uintptr_t)&Notify), 0);
      ASSERT_EQ(Vmdb_SetCtxParam(c, VMDB_PARAM_CLIENT_DATA, (uint64_t)(uintptr_t)this), 0);
      ASSERT_EQ(Vmdb_SetPoll(c, poll), 0);
   }
   static void Notify(void *cd, uint64_t cb, VmdbUpdate *list)
   {
      NotifyTest *self = static_cast<NotifyTest *>(cd);
      Call c{cb, {}};
      // The list is null for subscriptions without flag 2, which leaves paths empty.
      for (VmdbUpdate *u = list; u != nullptr; u = u->next) {
         c.paths.push_back(std::to_string(u->op) + " " + u->path + "=" +
                           (u->value != nullptr ? u->value : ""));
      }
      // The call is recorded before the hook runs, because the hook may free the watcher or change
      // its subscriptions.
      self->calls.push_back(c);
      if (self->inside) {
         self->inside(cb);
      }
   }
   /* Runs the loop for a short while: enough for queued dispatches. */
   void Drain()
   {
      for (int i = 0; i < 5; i++) {
         Poll_RunLoop(false, nullptr, 0, 20000);
      }
   }
   IVmdbPoll *poll = nullptr;
   VmdbCtx *watcher = nullptr;
   std::vector<Call> calls;
   std::function<void(uint64_t)> inside;
};

TEST_F(NotifyTest, ExactPathAndSubtreeFlags)
{
   // Flag 0 matches the named path alone and flag 1 everything below it. The set of /a/s/ must
   // therefore reach 11 and 12, but not 10, which watches /a/ itself.
   ASSERT_EQ(Vmdb_RegisterCallback(watcher, "/a/", 0, 10), 0);
   ASSERT_EQ(Vmdb_RegisterCallback(watcher, "/a/", 1, 11), 0);
   ASSERT_EQ(Vmdb_RegisterCallback(watcher, "/a/s/", 0, 12), 0);
   ASSERT_EQ(Vmdb_Set(ctx, "/a/s/", "v"), 0);
   Drain();
   std::vector<uint64_t> got;
   for (const Call &c : calls) {
      got.push_back(c.cb);
      EXPECT_TRUE(c.paths.empty()) << "flag 0 and 1 carry no list";
   }
   // Sorting keeps the test independent of the order in which the subscriptions are called.
   std::sort(got.begin(), got.end());
   EXPECT_EQ(got, (std::vector<uint64_t>{11, 12}));
}

/*
 * Commits on another thread mark the watcher's subscriptions pending while
 * its dispatch runs on the Poll loop: every mark is read and cleared under
 * the database lock (ThreadSanitizer reports the race otherwise), and the
 * last commit is still told.
 */
TEST_F(NotifyTest, CommitsOnAnotherThreadDuringTheDispatchAreAllTold)
{
   ASSERT_EQ(Vmdb_RegisterCallback(watcher, "/a/s/", 0, 70), 0);
   ASSERT_EQ(Vmdb_RegisterCallback(watcher, "/a/#/", 2 | 1, 71), 0);
   constexpr int kCommits = 200;
   std::atomic<bool> done{false};
   // Only the commits run on this second thread. Notify is called from the loop on the main
   // thread, so calls needs no lock, while done is atomic because both threads use it.
   std::thread writer([&] {
      for (int i = 0; i < kCommits; i++) {
         std::string v = std::to_string(i);
         EXPECT_EQ(Vmdb_Set(ctx, "/a/s/", v.c_str()), 0);
         EXPECT_EQ(Vmdb_Set(ctx, "/a/#1/x/", v.c_str()), 0);
      }
      done = true;
   });
   while (!done.load()) {
      Poll_RunLoop(false, nullptr, 0, 1000);
   }
   writer.join();
   // How many calls arrive during the run depends on timing, so they are discarded. The checks
   // below look for what must be there, not for a count.
   calls.clear();
   Drain();
   /* Whatever the dispatches took during the run, nothing is left pending now. */
   ASSERT_EQ(Vmdb_Set(ctx, "/a/s/", "last"), 0);
   ASSERT_EQ(Vmdb_Set(ctx, "/a/#1/x/", "last"), 0);
   Drain();
   std::vector<uint64_t> got;
   std::vector<std::string> collected;
   for (const Call &c : calls) {
      got.push_back(c.cb);
      collected.insert(collected.end(), c.paths.begin(), c.paths.end());
   }
   EXPECT_NE(std::find(got.begin(), got.end(), 70u), got.end());
   EXPECT_NE(std::find(collected.begin(), collected.end(), "1 /a/#1/x/=last"), collected.end());
}

TEST_F(NotifyTest, CollectingSubscriptionGetsOneCallPerElement)
{
   // Flag 2 collects the changed paths into a list, and the wildcard splits them by element. The
   // three sets of one transaction become a call for #1 with two paths and a call for #2 with one.
   ASSERT_EQ(Vmdb_RegisterCallback(watcher, "/a/#/", 2 | 1, 20), 0);
   ASSERT_EQ(Vmdb_BeginTransaction(ctx), 0);
   ASSERT_EQ(Vmdb_Set(ctx, "/a/#1/x/", "1x"), 0);
   ASSERT_EQ(Vmdb_Set(ctx, "/a/#1/y/", "1y"), 0);
   ASSERT_EQ(Vmdb_Set(ctx, "/a/#2/x/", "2x"), 0);
   ASSERT_EQ(Vmdb_EndTransaction(ctx, true), 0);
   Drain();
   ASSERT_EQ(calls.size(), 2u);
   EXPECT_EQ(calls[0].paths, (std::vector<std::string>{"1 /a/#1/x/=1x", "1 /a/#1/y/=1y"}));
   EXPECT_EQ(calls[1].paths, (std::vector<std::string>{"1 /a/#2/x/=2x"}));
}

TEST_F(NotifyTest, CommitsBeforeTheDispatchCollapseToTheLastValue)
{
   ASSERT_EQ(Vmdb_RegisterCallback(watcher, "/a/", 2 | 1, 30), 0);
   // These are five separate commits, but the loop does not run in between. The subscription is
   // already pending from the first, so a single dispatch reports just the final 5.
   for (int i = 1; i <= 5; i++) {
      ASSERT_EQ(Vmdb_SetInt(ctx, "/a/i/", i), 0);
   }
   Drain();
   ASSERT_EQ(calls.size(), 1u);
   EXPECT_EQ(calls[0].paths, (std::vector<std::string>{"1 /a/i/=5"}));
}

TEST_F(NotifyTest, OneofArrayUnsetsOnlyWithFlagEight)
{
   ASSERT_EQ(Vmdb_RegisterCallback(watcher, "/cmd/", 1, 40), 0);
   ASSERT_EQ(Vmdb_RegisterCallback(watcher, "/cmd/", 1 | 8, 41), 0);
   ASSERT_EQ(Vmdb_Set(ctx, "/cmd/##5/op/", "go"), 0);
   Drain();
   EXPECT_EQ(calls.size(), 2u) << "sets reach both";
   calls.clear();
   // Below an array such as /cmd/, an unset is reported only to a subscription with flag 8. The
   // one that has flag 1 alone must stay silent.
   ASSERT_EQ(Vmdb_Unset(ctx, "/cmd/##5/op/"), 0);
   Drain();
   ASSERT_EQ(calls.size(), 1u);
   EXPECT_EQ(calls[0].cb, 41u);
}

TEST_F(NotifyTest, IgnoreOwnCommitsSuppressesOnlyOwnCommits)
{
   ASSERT_EQ(Vmdb_SetCtxParam(watcher, VMDB_PARAM_IGNORE_OWN, 1), 0);
   ASSERT_EQ(Vmdb_RegisterCallback(watcher, "/a/s/", 0, 50), 0);
   // The watcher commits here itself, which the parameter hides from its own subscription. The
   // same path set through ctx must still be reported.
   ASSERT_EQ(Vmdb_Set(watcher, "/a/s/", "own"), 0);
   Drain();
   EXPECT_EQ(calls.size(), 0u);
   ASSERT_EQ(Vmdb_Set(ctx, "/a/s/", "other"), 0);
   Drain();
   EXPECT_EQ(calls.size(), 1u);
}

TEST_F(NotifyTest, FreeInsideANotificationIsDeferred)
{
   ASSERT_EQ(Vmdb_RegisterCallback(watcher, "/a/s/", 0, 60), 0);
   ASSERT_EQ(Vmdb_RegisterCallback(watcher, "/a/", 1, 61), 0);
   // Both subscriptions are due in one dispatch, and the first call frees the context. The
   // dispatch must notice this and skip the second, although it was already pending. Clearing
   // watcher keeps TearDown from freeing it again.
   inside = [this](uint64_t) {
      Vmdb_FreeCtx(watcher);
      watcher = nullptr;
   };
   ASSERT_EQ(Vmdb_Set(ctx, "/a/s/", "v"), 0);
   Drain();
   EXPECT_EQ(calls.size(), 1u) << "no call after the free";
   inside = nullptr;
   ASSERT_EQ(Vmdb_Set(ctx, "/a/s/", "w"), 0);
   Drain();
   EXPECT_EQ(calls.size(), 1u);
}

TEST_F(NotifyTest, UnregisterAndRegisterInsideANotification)
{
   ASSERT_EQ(Vmdb_RegisterCallback(watcher, "/a/s/", 0, 70), 0);
   // The hook replaces the subscription that is being served. The new one must not be called for
   // the commit that is just being told, and the old one must be gone afterwards.
   inside = [this](uint64_t cb) {
      EXPECT_EQ(Vmdb_UnregisterCallback(watcher, "/a/s/", cb), 0);
      EXPECT_EQ(Vmdb_RegisterCallback(watcher, "/a/s/", 0, cb), 0);
   };
   ASSERT_EQ(Vmdb_Set(ctx, "/a/s/", "v"), 0);
   Drain();
   EXPECT_EQ(calls.size(), 1u);
   inside = nullptr;
   int subs = 0;
   // Subscriptions are chained by pool offsets, with 0 as the end, so each offset is turned into a
   // pointer before its next field can be read.
   for (uint64_t s = watcher->state->subscriptions; s != 0;
        s = ((VmdbSubscription *)VmdbDbPtr(db, s))->next) {
      subs++;
   }
   EXPECT_EQ(subs, 1);
   calls.clear();
   ASSERT_EQ(Vmdb_Set(ctx, "/a/s/", "w"), 0);
   Drain();
   EXPECT_EQ(calls.size(), 1u) << "exactly one live subscription";
}

TEST_F(NotifyTest, HeldSubscriptionsWaitForRelease)
{
   ASSERT_EQ(Vmdb_RegisterCallback(watcher, "/a/s/", 4, 80), 0);
   VmdbCtxHoldCallbacks(watcher, true);
   // Flag 4 makes the subscription obey the hold. The commit made meanwhile is kept as pending and
   // not dropped, so releasing the hold is enough to deliver it without another commit.
   ASSERT_EQ(Vmdb_Set(ctx, "/a/s/", "v"), 0);
   Drain();
   EXPECT_EQ(calls.size(), 0u);
   VmdbCtxHoldCallbacks(watcher, false);
   Drain();
   EXPECT_EQ(calls.size(), 1u);
}

TEST_F(NotifyTest, FreeWhileADispatchIsQueued)
{
   ASSERT_EQ(Vmdb_RegisterCallback(watcher, "/a/s/", 0, 65), 0);
   ASSERT_EQ(Vmdb_Set(ctx, "/a/s/", "v"), 0);
   // This confirms that a dispatch is really waiting on the loop when the context is freed.
   // Otherwise the test would pass without covering that case.
   EXPECT_EQ(watcher->state->dispatchQueued, 1);
   Vmdb_FreeCtx(watcher);
   watcher = nullptr;
   Drain();
   EXPECT_EQ(calls.size(), 0u);
}

TEST_F(NotifyTest, CloneTakesThePollObject)
{
   VmdbCtx *c = nullptr;
   ASSERT_EQ(Vmdb_CloneCtx(watcher, VMDB_CLONE_NOTIFY | VMDB_CLONE_POLL, &c), 0);
   IVmdbPoll *p = Vmdb_GetPoll(c);
   EXPECT_EQ(p, poll);
   if (p != nullptr) {
      // Vmdb_GetPoll hands out a reference of its own, which the caller has to release.
      p->Release(p);
   }
   ASSERT_EQ(Vmdb_RegisterCallback(c, "/a/s/", 0, 66), 0);
   ASSERT_EQ(Vmdb_Set(ctx, "/a/s/", "v"), 0);
   Drain();
   // The watcher has no subscription here, so the single call is the clone's. That it reaches this
   // fixture shows that the client data was cloned together with the function.
   ASSERT_EQ(calls.size(), 1u);
   EXPECT_EQ(calls[0].cb, 66u);
   Vmdb_FreeCtx(c);
   VmdbCtx *bare = nullptr;
   ASSERT_EQ(Vmdb_AllocCtx(db, &bare), 0);
   EXPECT_EQ(Vmdb_GetPoll(bare), nullptr);
   Vmdb_FreeCtx(bare);
}

std::vector<std::pair<uint64_t, uint64_t>> gGrouped;

void
Grouped(void *, uint64_t cb, uint64_t dataWord, int32_t)
{
   // Results go to a global because Grouped ignores its client data argument. A test using it has
   // to clear the vector first.
   gGrouped.emplace_back(cb, dataWord);
}

TEST_F(NotifyTest, GroupedSubscriptionGetsTheDataWord)
{
   gGrouped.clear();
   ASSERT_EQ(Vmdb_SetCtxParam(watcher, VMDB_PARAM_GROUPED_FN, (uint64_t)(uintptr_t)&Grouped),
             0);
   // Both kinds watch the same path with the same flag. The grouped one is called once per changed
   // element with the 42 given at the commit, while the ordinary one gets a single call for the
   // whole transaction.
   ASSERT_EQ(Vmdb_RegisterGroupedCallback(watcher, "/a/#/", 1, 90), 0);
   ASSERT_EQ(Vmdb_RegisterCallback(watcher, "/a/#/", 1, 91), 0);
   ASSERT_EQ(Vmdb_BeginTransaction(ctx), 0);
   ASSERT_EQ(Vmdb_Set(ctx, "/a/#1/x/", "1"), 0);
   ASSERT_EQ(Vmdb_Set(ctx, "/a/#2/x/", "2"), 0);
   ASSERT_EQ(Vmdb_EndTransactionEx(ctx, true, 42), 0);
   Drain();
   EXPECT_EQ(gGrouped, (std::vector<std::pair<uint64_t, uint64_t>>{{90, 42}, {90, 42}}))
      << "one call per element";
   ASSERT_EQ(calls.size(), 1u);
   EXPECT_EQ(calls[0].cb, 91u);
   EXPECT_EQ(Vmdb_UnregisterCallback(watcher, "/a/#/", 90), 1) << "the grouped kind differs";
   EXPECT_EQ(Vmdb_UnregisterGroupedCallback(watcher, "/a/#/", 90), 0);
   // 1 means that nothing matched, so removing the same subscription twice is harmless and can be
   // told from the first removal.
   EXPECT_EQ(Vmdb_UnregisterGroupedCallback(watcher, "/a/#/", 90), 1);
}

void
RunOnce(int32_t *timeout)
{
   // One pass of the loop per call is enough, because waiting for the value calls this function
   // again until the value is there.
   Poll_RunLoop(false, nullptr, 0, 20000);
   (void)timeout;
}

TEST_F(NotifyTest, WaitForValueRunsTheLoopThroughTheWaitFunction)
{
   // ctx has no wait function, so the wait is refused at once with -40 instead of blocking.
   EXPECT_EQ(Vmdb_WaitForValue(ctx, "/a/s/", "go", true, -1), -40);
   ASSERT_EQ(Vmdb_SetCtxParam(watcher, VMDB_PARAM_WAIT_FN, (uint64_t)(uintptr_t)&RunOnce), 0);
   /* Another writer sets the value from a timer on the same loop. */
   static VmdbCtx *writer;
   writer = ctx;
   // The timer can fire only while the loop runs, and nothing but the wait function runs it here.
   // If the value arrives, the wait must have driven the loop.
   ASSERT_EQ(Poll_AddTimer([](void *) { Vmdb_Set(writer, "/a/s/", "go"); }, nullptr, 1000,
                           false, nullptr),
             0);
   EXPECT_EQ(Vmdb_WaitForValue(watcher, "/a/s/", "go", true, -1), 0);
   EXPECT_EQ(Get("/a/s/"), "go");
}

}  // namespace
