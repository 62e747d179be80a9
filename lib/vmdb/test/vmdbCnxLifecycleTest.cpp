/*
 * vmdbCnxLifecycleTest.cpp --
 *
 *    A connection against a raw peer on a socketpair: the test writes
 *    exact messages with our pipe buffer writer and reads what comes back,
 *    on one Poll loop. The display side (publisher) answers, refuses and
 *    closes; the UI side (subscriber) meets a silent peer through the
 *    lowered waits and timers of the test seam.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "logLines.h"
#include "pollDefault.h"
#include "runUntil.h"
#include "vmdbCnx.h"
#include "vmdbCtxInt.h"
#include "vmdbUiPeer.h"

namespace {

// The tokens of one message in order. Line feeds are tokens too and end the parts of a message, as
// in STATUS, 0, line feed, line feed.
typedef std::vector<std::string> Msg;

const char kQel[] = "/vm/#VM/qel/";
const std::string kQ = kQel;

/* A message as the writer frames it. */
std::string
Frame(const Msg &tokens)
{
   VmdbPipeBuf *b = VmdbPipeBuf_New(true, false);
   for (const std::string &t : tokens) {
      EXPECT_EQ(VmdbPipeBuf_WriteStr(b, t.c_str()), 0);
   }
   EXPECT_EQ(VmdbPipeBuf_EndMessage(b), 0);
   // The length is passed because the framed bytes end in a NUL, which a plain C string copy would
   // drop. The copy is made before the buffer is freed.
   std::string out((const char *)b->data, b->used);
   VmdbPipeBuf_Free(b);
   return out;
}

/* The raw end of the socketpair: bytes out, whole messages in. */
class RawPeer {
public:
   // Takes ownership of fd, which the destructor closes. The in buffer is a reader and is fed one
   // message at a time by Next.
   explicit RawPeer(int fd) : fd(fd), in(VmdbPipeBuf_New(false, false)) {}
   ~RawPeer()
   {
      VmdbPipeBuf_Free(in);
      if (fd >= 0) {
         close(fd);
      }
   }
   void Send(const std::string &bytes)
   {
      size_t off = 0;
      while (off < bytes.size()) {
         ssize_t n = write(fd, bytes.data() + off, bytes.size() - off);
         if (n < 0 && errno == EAGAIN) {
            // The connection under test runs on this same thread. When the socket is full, the
            // loop has to run so that the connection can read and make room; retrying without it
            // would never end.
            Poll_RunLoop(false, nullptr, 0, 1000);
            continue;
         }
         ASSERT_GT(n, 0);
         off += (size_t)n;
      }
   }
   /* Reads what is there; false once the other side has closed. */
   bool Pump()
   {
      char buf[4096];
      for (;;) {
         // A negative result, such as EAGAIN on the empty non-blocking socket, ends the loop and
         // leaves closed as it was. A result of 0 sets closed, and nothing resets it.
         ssize_t n = read(fd, buf, sizeof buf);
         if (n > 0) {
            bytes.append(buf, (size_t)n);
            continue;
         }
         if (n == 0) {
            closed = true;
         }
         return !closed;
      }
   }
   /* The next whole message, running the loop until it is in; empty at the limit. */
   Msg Next()
   {
      Msg msg;
      nvltest::RunPollUntil(
         [&] {
            Pump();
            size_t nul = bytes.find('\0');
            // Without a complete message the wait goes on, unless the other side has closed; then
            // it ends at once and msg stays empty.
            if (nul == std::string::npos) {
               return closed;
            }
            // Exactly one message, its NUL included, goes to the reader, so tokens cannot run into
            // the next one. Whatever came after it stays in bytes for the next call.
            VmdbPipeBuf_Feed(in, bytes.data(), nul + 1);
            bytes.erase(0, nul + 1);
            VmdbError r;
            // ReadStr returns 0 while more tokens follow and a positive value with the last one,
            // which is still added. A negative result ends the loop and adds nothing.
            do {
               r = VmdbPipeBuf_ReadStr(in, tok.data(), tok.size());
               if (r >= 0) {
                  msg.push_back(tok.data());
               }
            } while (r == 0);
            return true;
         },
         30000);
      return msg;
   }
   // Pump keeps what arrived before the close in bytes, so a test can afterwards check that
   // nothing unexpected was sent.
   bool WaitClosed()
   {
      return nvltest::RunPollUntil([&] { return !Pump(); }, 30000);
   }

   // Owned; a test may still read from it directly to look for unannounced bytes.
   int fd;
   VmdbPipeBuf *in;
   // Room for one token of up to 2 MiB, which takes in the value of 3 << 19 = 1572864 bytes that
   // one test reads back.
   std::vector<char> tok = std::vector<char>(1 << 21);
   std::string bytes;
   bool closed = false;
};

// Adds the flag to those already set. Both ends are served by one thread, so a blocking read or
// write on either would stop the test for good.
void
SetNonBlocking(int fd)
{
   fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Tests that walk a table call TearDown and SetUp themselves between rows. TearDown therefore has
// to reset every pointer it frees, and SetUp has to work again on the same object.
class CnxRawTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      // Writing to a socket whose other end has closed then fails with an error and does not kill
      // the test process.
      signal(SIGPIPE, SIG_IGN);
      log = nvltest::LogLines::Shared();
      log->lines.clear();
      PollDefaultOptions opts = {true, nullptr, nullptr};
      PollDefault_Init(&opts);
      int sv[2];
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
      SetNonBlocking(sv[0]);
      SetNonBlocking(sv[1]);
      // One end goes to the connection under test through a pipe stream; the other belongs to the
      // RawPeer.
      ourFd = sv[0];
      peer = new RawPeer(sv[1]);
   }
   void TearDown() override
   {
      // Connections go before the peer and the Poll loop, since they hold callbacks in that loop.
      // The limits are put back to 0 so that one test's short waits do not reach the next.
      delete ui;
      ui = nullptr;
      if (db != nullptr) {
         VmdbDbRemoveCnx(db, NULL);
         VmdbDb_Release(db);
         db = nullptr;
      }
      delete peer;
      peer = nullptr;
      VmdbCnx_SetTimeoutsForTest(0, 0, 0, 0);
      VmdbPipeStreams_SetLimitsForTest(0, 0);
      Poll_Shutdown();
   }
   /* The display side, as the display core connects its database. */
   void Publisher(bool timers = false)
   {
      db = nvltest::VmdbNewDisplayDb();
      ASSERT_NE(db, nullptr);
      // The watchdog needs a poll object with timers; the other tests take the one made for a
      // class.
      IVmdbPoll *poll = timers ? OnPoll_New(15, true, 0, nullptr) : OnPoll_NewForClass(15);
      VmdbPipeStream *s = VmdbPipeStreams_New(ourFd, false);
      // The stream is retained by hand before use, unlike the poll object. Both are released at
      // the end, once the connection has been added, which drops the references held here.
      s->Retain(s);
      ASSERT_GE(Vmdb_AddConnection(db, VMDB_CNX_PUBLISHER, s, poll, path), 0);
      s->Release(s);
      poll->Release(poll);
   }
   /* The code of this connection's disconnect line, or 1 when none. */
   int DisconnectCode()
   {
      // The line is matched up to the opening bracket and atoi reads the number behind it, so
      // "(-28" gives -28. The path is part of the match, so lines of other connections do not
      // count. The codes looked for are negative, which leaves 1 free to mean no line.
      std::string head = std::string("VmdbCnxDisconnect: Disconnect: closed pipe for pub cnx '") +
                         path + "' (";
      for (const std::string &l : log->lines) {
         if (l.compare(0, head.size(), head) == 0) {
            return atoi(l.c_str() + head.size());
         }
      }
      return 1;
   }

   // Shared between tests and not owned, hence cleared in SetUp and before a row that searches it.
   nvltest::LogLines *log = nullptr;
   int ourFd = -1;
   RawPeer *peer = nullptr;
   VmdbDb *db = nullptr;
   // Filled in when the connection is added; DisconnectCode and VmdbFindCnx rely on it afterwards.
   char path[VMDB_MAX_PATH] = "";
   nvltest::VmdbUiPeer *ui = nullptr;
};

TEST_F(CnxRawTest, PublisherAnswersOrRefusesAndCloses)
{
   struct Row {
      const char *name;
      Msg sent;
      std::vector<Msg> replies;
      int code;   /* of the disconnect; 1: the connection stays */
   } rows[] = {
      {"VERSION 1,2 is accepted",
       {"VERSION", "\n", "1", "2", "\n", "\n"},
       {{"VERSION", "\n", "1", "2", "\n", "\n", "STATUS", "0", "\n", "\n"}},
       1},
      {"VERSION 1,3 is answered and refused",
       {"VERSION", "\n", "1", "3", "\n", "\n"},
       {{"VERSION", "\n", "1", "2", "\n", "\n", "STATUS", "-28", "\n", "\n"}},
       -28},
      {"a SUBSCRIBE path with /#/",
       {"SUBSCRIBE", "\n", "/vm/#/qel/", "\n", "\n"},
       {{"STATUS", "-16", "\n", "\n"}},
       -16},
      {"SCHEMA to a publisher", {"SCHEMA", kQ, "\n", "\n"}, {}, -16},
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      log->lines.clear();
      Publisher();
      peer->Send(Frame(r.sent));
      for (const Msg &m : r.replies) {
         EXPECT_EQ(peer->Next(), m);
      }
      if (r.code < 0) {
         EXPECT_TRUE(peer->WaitClosed());
         EXPECT_EQ(DisconnectCode(), r.code);
         // Nothing may follow the listed replies. For the SCHEMA row, which lists none, this means
         // the connection closes without even a STATUS.
         EXPECT_EQ(peer->bytes, "");
      } else {
         EXPECT_EQ(DisconnectCode(), 1);
      }
      // Each row gets a new socketpair and database. The last SetUp leaves the fixture whole for
      // the TearDown that the framework runs itself.
      TearDown();
      SetUp();
   }
}

TEST_F(CnxRawTest, OneTuplesGetsOneStatusAndNoEcho)
{
   Publisher();
   peer->Send(Frame({"SUBSCRIBE", "\n", kQ, "\n", "\n"}));
   Msg m;
   // Reads on until the message that carries PUBLISH, so that the next message belongs to the
   // test. An empty result means a time-out or a close, and the assertion stops the loop there.
   do {
      m = peer->Next();
      ASSERT_FALSE(m.empty());
   } while (m.back() != "\n" || std::find(m.begin(), m.end(), "PUBLISH") == m.end());

   // After the base path, a tuple is the operation, the number of characters shared with the
   // previous path, the rest of the path, the version and the value: here operation 1, nothing
   // shared, version 1, value 2.
   peer->Send(Frame({"TUPLES", kQ, "\n", "1", "0", "seamraHostCursorScale/", "1", "2", "\n",
                     "\n"}));
   EXPECT_EQ(peer->Next(), (Msg{"STATUS", "0", "\n", "\n"}));
   /* A display change after it: what came between is all that was sent. */
   VmdbCtx *ctx = nullptr;
   ASSERT_EQ(Vmdb_AllocCtx(db, &ctx), 0);
   ASSERT_EQ(Vmdb_Set(ctx, (kQ + "hotKeyPrefix").c_str(), "ctrl"), 0);
   EXPECT_EQ(peer->Next(),
             (Msg{"TUPLES", kQ, "\n", "1", "0", "hotKeyPrefix/", "1", "ctrl", "\n", "\n"}));
   char value[16] = "";
   EXPECT_EQ(Vmdb_Get(ctx, (kQ + "seamraHostCursorScale").c_str(), value, sizeof value), 0);
   EXPECT_STREQ(value, "2");
   Vmdb_FreeCtx(ctx);
   EXPECT_EQ(DisconnectCode(), 1);
}

TEST_F(CnxRawTest, SchemaAddedUnderASubscriptionGoesOutBeforeTheNextTuples)
{
   Publisher();
   peer->Send(Frame({"SUBSCRIBE", "\n", "/db/info/", "\n", "\n"}));
   Msg m = peer->Next();
   ASSERT_FALSE(m.empty());
   EXPECT_EQ(m[0], "SCHEMA");

   VmdbSchemaNode node = {};
   node.type = VMDB_TYPE_STR;
   node.flags = 7;
   ASSERT_GE(VmdbAddSchema(db, "/db/info/extra/", &node, false), 0);
   ASSERT_GE(VmdbAddSchema(db, "/db/info/extra/more/", &node, false), 0);
   VmdbCtx *ctx = nullptr;
   ASSERT_EQ(Vmdb_AllocCtx(db, &ctx), 0);
   ASSERT_EQ(Vmdb_Set(ctx, "/db/info/cmdEnabled", "1"), 0);
   m = peer->Next();
   // Schema and change share one message with the schema first, so the peer knows the new nodes
   // before any tuple. The two added nodes go out in one SCHEMA part headed by the upper path.
   ASSERT_GE(m.size(), 3u);
   EXPECT_EQ((Msg{m[0], m[1]}), (Msg{"SCHEMA", "/db/info/extra/"}));
   EXPECT_EQ(std::count(m.begin(), m.end(), "SCHEMA"), 1);
   EXPECT_EQ(std::count(m.begin(), m.end(), "TUPLES"), 1);
   /* Sent once: the next change carries no schema. */
   ASSERT_EQ(Vmdb_Set(ctx, "/db/info/cmdEnabled", "0"), 0);
   m = peer->Next();
   ASSERT_FALSE(m.empty());
   EXPECT_EQ(m[0], "TUPLES");
   Vmdb_FreeCtx(ctx);
}

TEST_F(CnxRawTest, HostileInputClosesWithANegativeCode)
{
   // Built with an explicit length, because a string made from a "\0" literal would be empty.
   const std::string nul(1, '\0');
   /* 254 characters: fits the reader's buffer, one past what a path may hold. */
   const std::string longPath = "/vm/#VM/" + std::string(245, 'p') + "/";
   // The raw rows spell the framing by hand: a hexadecimal length, a blank, the text, and a NUL
   // after the message. 100000005 is above INT32_MAX in base 16, and its low 32 bits alone would
   // pass for a length of 5. In "5 ab", NUL, "cd", the five characters include the NUL.
   struct Row {
      const char *name;
      std::string bytes;
      int code;
   } rows[] = {
      {"a negative length", "-1 " + nul, -32},
      {"a length without its blank", "3abc" + nul, -32},
      {"a length above INT32_MAX", "100000005 " + nul, -32},
      {"a token longer than what is buffered", "9 abc" + nul, -32},
      {"a token across its message's NUL", "5 ab" + nul + "cd" + nul, -29},
      {"an unknown section", Frame({"HELLO", "\n", "\n"}), -29},
      {"a SUBSCRIBE path over 253 characters",
       Frame({"SUBSCRIBE", "\n", longPath, "\n", "\n"}), -16},
      {"a SUBSCRIBE path not declared",
       Frame({"SUBSCRIBE", "\n", "/vm/#VM/no/", "\n", "\n"}), -2},
      {"a path prefix longer than the previous path",
       Frame({"TUPLES", kQ, "\n", "1", "9", "x/", "1", "v", "\n", "\n"}), -29},
      {"op 3", Frame({"TUPLES", kQ, "\n", "3", "0", "hotKeyPrefix/", "1", "v", "\n", "\n"}),
       -29},
      {"a message without NUL past the limit",
       Frame({std::string(4000, 'x')}).substr(0, 3000), -32},
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      log->lines.clear();
      // Set for each row because TearDown takes it back. The last row sends 3000 bytes without a
      // NUL and so passes the limit of 2048, while the other rows stay below it.
      VmdbPipeStreams_SetLimitsForTest(0, 2048);
      Publisher();
      peer->Send(r.bytes);
      EXPECT_TRUE(peer->WaitClosed());
      EXPECT_EQ(DisconnectCode(), r.code);
      TearDown();
      SetUp();
   }
}

/* Subscribes the raw peer to the display subtree and reads the answer. */
void
SubscribeQel(RawPeer *peer)
{
   // Reads the whole answer, whose last three tokens are PUBLISH and two line feeds, so the next
   // message the peer reads is one the test caused.
   peer->Send(Frame({"SUBSCRIBE", "\n", kQ, "\n", "\n"}));
   Msg m = peer->Next();
   ASSERT_FALSE(m.empty());
   ASSERT_EQ(m[m.size() - 3], "PUBLISH");
}

TEST_F(CnxRawTest, ChangeDuringASendGoesOutOnceTheSendIsDone)
{
   Publisher();
   SubscribeQel(peer);
   VmdbCtx *ctx = nullptr;
   ASSERT_EQ(Vmdb_AllocCtx(db, &ctx), 0);
   /* More than the socket holds: the send stays in progress until read. */
   std::string big(3 << 19, 'b');
   ASSERT_EQ(Vmdb_Set(ctx, (kQ + "hotKeyPrefix").c_str(), big.c_str()), 0);
   ASSERT_TRUE(nvltest::RunPollUntil(
      [&] {
         // The lookup hands out a reference, so every pass of this check has to release it again.
         // The pipe is tested for null before its status is asked.
         VmdbCnx *c = nvltest::VmdbFindCnx(db, path);
         bool busy = c != nullptr && c->pipe != nullptr &&
                     (c->pipe->GetStatus(c->pipe) & VMDBPIPE_SEND_ARMED);
         if (c != nullptr) {
            VmdbCnxRelease(c, db);
         }
         return busy;
      },
      30000));
   // Made while the first send is still armed: it must neither get lost nor be mixed into the
   // message on its way.
   ASSERT_EQ(Vmdb_Set(ctx, (kQ + "seamraHostCursorScale").c_str(), "3"), 0);
   Msg first = peer->Next();
   // One tuple makes ten tokens: TUPLES, the base path, a line feed, five for the tuple and two
   // line feeds. Path and value are at 5 and 7, and a merged second change would make it longer.
   ASSERT_EQ(first.size(), 10u);
   EXPECT_EQ(first[5], "hotKeyPrefix/");
   EXPECT_EQ(first[7].size(), big.size());
   EXPECT_EQ(peer->Next(), (Msg{"TUPLES", kQ, "\n", "1", "0", "seamraHostCursorScale/", "1",
                                "3", "\n", "\n"}));
   Vmdb_FreeCtx(ctx);
}

TEST_F(CnxRawTest, WatchdogEndsASendStuckForThreeTicks)
{
   // The fourth value shortens the watchdog's tick and is set before the connection exists.
   // Publisher(true) supplies the timers; without them no tick would come.
   VmdbCnx_SetTimeoutsForTest(0, 0, 0, 20000);
   Publisher(true);
   SubscribeQel(peer);
   VmdbCtx *ctx = nullptr;
   ASSERT_EQ(Vmdb_AllocCtx(db, &ctx), 0);
   ASSERT_EQ(Vmdb_Set(ctx, (kQ + "hotKeyPrefix").c_str(), std::string(4 << 20, 'b').c_str()),
             0);
   /* The peer reads nothing: the send never completes. */
   ASSERT_TRUE(nvltest::RunPollUntil([&] { return DisconnectCode() != 1; }, 30000));
   EXPECT_EQ(DisconnectCode(), VMDB_E_TIMEOUT);
   Vmdb_FreeCtx(ctx);
}

/*
 * A poll object in front of a real one whose hook takes every call of the
 * connection (flag 1) over, as a hook that runs them on its own terms
 * would: it runs each later from the Poll loop, declining the call it
 * makes itself, or with swallow set keeps it for the test. The
 * work-queue pool's calls (flag 0) it leaves alone.
 */
struct CnxHookPoll {
   // HookOf casts an IVmdbPoll pointer back to the whole object, which is valid just as long as
   // this member stays at offset 0.
   IVmdbPoll ops; /* first: the connection sees an IVmdbPoll */
   IVmdbPoll *inner;
   // The handle the connection was made with; DispatchCb expects to be given the same one.
   VmdbDb *db;
   bool swallow;
   // True while the hook itself makes a call. DispatchCb then declines, so the connection does the
   // work on the spot and the call is not queued again.
   bool running;
   // Calls waiting for the Poll loop, oldest first, with one Poll callback added for each.
   std::deque<std::pair<void (*)(void *), void *>> queued;
   // Calls held back in swallow mode; they do not run unless a test runs them.
   std::vector<std::pair<void (*)(void *), void *>> swallowed;
};

CnxHookPoll *
HookOf(IVmdbPoll *p)
{
   return reinterpret_cast<CnxHookPoll *>(p);
}

/* Runs the oldest call the hook took over, as the hook's own. */
void
CnxHookRunQueued(void *data)
{
   CnxHookPoll *self = static_cast<CnxHookPoll *>(data);
   if (self->queued.empty()) {
      return;
   }
   // The entry is copied and removed before it runs, so a call that changes the queue does not
   // disturb it.
   auto call = self->queued.front();
   self->queued.pop_front();
   self->running = true;
   call.first(call.second);
   self->running = false;
}

// The lambdas capture nothing, as they must convert to plain function pointers, and find their
// state through HookOf. Retain and Release count on the inner object, so the hook itself is not
// kept alive by the connection and has to outlive it.
void
MakeCnxHookPoll(CnxHookPoll *h, IVmdbPoll *inner, VmdbDb *db)
{
   h->inner = inner;
   h->db = db;
   h->ops.Retain = [](IVmdbPoll *p) { HookOf(p)->inner->Retain(HookOf(p)->inner); };
   h->ops.Release = [](IVmdbPoll *p) { HookOf(p)->inner->Release(HookOf(p)->inner); };
   h->ops.AddDeviceCb = [](IVmdbPoll *p, uint32_t flags, PollCallbackFn fn, void *cd,
                           int fd) -> VmdbError {
      return HookOf(p)->inner->AddDeviceCb(HookOf(p)->inner, flags, fn, cd, fd);
   };
   h->ops.RemoveDeviceCb = [](IVmdbPoll *p, uint32_t flags, PollCallbackFn fn, void *cd) -> bool {
      return HookOf(p)->inner->RemoveDeviceCb(HookOf(p)->inner, flags, fn, cd);
   };
   // Timers are offered only where the inner object has them. Otherwise the members stay null from
   // the caller's initialisation, and the connection sees the same abilities as without the hook.
   if (inner->AddTimerCb != nullptr) {
      h->ops.AddTimerCb = [](IVmdbPoll *p, PollCallbackFn fn, void *cd,
                             int64_t delayUs) -> VmdbError {
         return HookOf(p)->inner->AddTimerCb(HookOf(p)->inner, fn, cd, delayUs);
      };
      h->ops.RemoveTimerCb = [](IVmdbPoll *p, PollCallbackFn fn, void *cd) -> bool {
         return HookOf(p)->inner->RemoveTimerCb(HookOf(p)->inner, fn, cd);
      };
   }
   h->ops.DispatchCb = [](IVmdbPoll *p, void (*fn)(void *), void *cd, uint32_t flags, void *db,
                          int) -> bool {
      CnxHookPoll *self = HookOf(p);
      // False tells the caller to make the call itself; true means the hook has taken it over.
      if (flags != 1 || self->running) {
         return false;
      }
      EXPECT_EQ(db, self->db);
      if (self->swallow) {
         self->swallowed.emplace_back(fn, cd);
         return true;
      }
      self->queued.emplace_back(fn, cd);
      // The callback runs later from the loop, not inside the dispatch, so the connection has
      // returned from it by then.
      EXPECT_EQ(
         Poll_AddCallback(POLL_CS_MAIN, 0, CnxHookRunQueued, self, PollEventRealTime, 0, nullptr),
         0);
      return true;
   };
}

class CnxHookTest : public CnxRawTest {
protected:
   /* A publisher as Publisher() makes it, on the hooked poll object. */
   void HookedPublisher(bool timers)
   {
      db = nvltest::VmdbNewDisplayDb();
      ASSERT_NE(db, nullptr);
      IVmdbPoll *inner = timers ? OnPoll_New(15, true, 0, nullptr) : OnPoll_NewForClass(15);
      MakeCnxHookPoll(&hook, inner, db);
      VmdbPipeStream *s = VmdbPipeStreams_New(ourFd, false);
      s->Retain(s);
      ASSERT_GE(Vmdb_AddConnection(db, VMDB_CNX_PUBLISHER, s, &hook.ops, path), 0);
      s->Release(s);
      inner->Release(inner);
   }

   // Starts zeroed, which keeps unset operations null. As a fixture member it lives until after
   // TearDown has removed the connection that points to it.
   CnxHookPoll hook = {};
};

TEST_F(CnxHookTest, HookTakingTheReceiveGetsThePumpWhenItRunsTheCall)
{
   HookedPublisher(false);
   hook.swallow = true;
   peer->Send(Frame({"VERSION", "\n", "1", "2", "\n", "\n"}));
   ASSERT_TRUE(nvltest::RunPollUntil([&] { return !hook.swallowed.empty(); }, 30000));
   /* The bytes were taken in, but nothing was answered yet. */
   char byte;
   // With MSG_DONTWAIT an empty socket gives -1 at once, which shows that no answer has been
   // written.
   EXPECT_EQ(recv(peer->fd, &byte, 1, MSG_DONTWAIT), -1);
   // The kept call is made by hand as the hook would make it: with running set, the dispatch
   // inside it is declined and the connection handles the message now.
   hook.swallow = false;
   hook.running = true;
   hook.swallowed[0].first(hook.swallowed[0].second);
   hook.running = false;
   EXPECT_EQ(peer->Next(), (Msg{"VERSION", "\n", "1", "2", "\n", "\n", "STATUS", "0", "\n", "\n"}));
   EXPECT_EQ(DisconnectCode(), 1);
}

TEST_F(CnxHookTest, HookTakingTheWatchdogKeepsAStuckSendConnected)
{
   VmdbCnx_SetTimeoutsForTest(0, 0, 0, 20000);
   HookedPublisher(true);
   SubscribeQel(peer);
   VmdbCtx *ctx = nullptr;
   ASSERT_EQ(Vmdb_AllocCtx(db, &ctx), 0);
   ASSERT_EQ(Vmdb_Set(ctx, (kQ + "hotKeyPrefix").c_str(), std::string(4 << 20, 'b').c_str()), 0);
   /* The peer reads nothing; the ticks go to the hook, which keeps them. */
   hook.swallow = true;
   // Four kept calls are more than the three ticks that would otherwise end the stuck send.
   ASSERT_TRUE(nvltest::RunPollUntil([&] { return hook.swallowed.size() >= 4; }, 30000));
   EXPECT_EQ(DisconnectCode(), 1);
   hook.swallow = false;
   Vmdb_FreeCtx(ctx);
}

TEST_F(CnxRawTest, RequestThroughAnotherHandleIsFatal)
{
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   Publisher();
   VmdbCnx *cnx = nvltest::VmdbFindCnx(db, path);
   ASSERT_NE(cnx, nullptr);
   // A shallow copy that shares everything with db except the serial, which is enough to make it
   // another handle. It holds no reference of its own and is not released.
   VmdbDb other = *db;
   other.serial++;
   // The request runs in a child process, so the connection here is untouched and can still serve
   // the flush below.
   EXPECT_DEATH(VmdbCnxRunRequest(cnx, &other, VMDBCNX_REQ_FLUSH, nullptr),
                "^NOT_IMPLEMENTED lib/vmdb/vmdbCnx:[0-9]+\n$");
   /* Through the handle that made it, a flush of an idle publisher is 0. */
   EXPECT_EQ(VmdbCnxRunRequest(cnx, db, VMDBCNX_REQ_FLUSH, nullptr), 0);
   VmdbCnxRelease(cnx, db);
}

/* --- the UI side against a silent peer ------------------------------ */

class CnxSilentPeerTest : public CnxRawTest {
protected:
   /* The UI connects; the peer's VERSION answer is already waiting. */
   void Connect(bool timers)
   {
      // Both sides run on this thread, so nobody could answer while Connect waits; the reply has
      // to be in the socket beforehand.
      peer->Send(Frame({"VERSION", "\n", "1", "2", "\n", "\n", "STATUS", "0", "\n", "\n"}));
      ui = new nvltest::VmdbUiPeer();
      ASSERT_EQ(ui->Connect(ourFd, timers), 0);
      EXPECT_EQ(peer->Next(), (Msg{"VERSION", "\n", "1", "2", "\n", "\n"}));
   }
   /* Connected, with kQ mounted: the peer has answered the SUBSCRIBE. */
   void ConnectAndMount()
   {
      Connect(true);
      std::string req;
      Mount(&req);
      peer->Send(Frame({"PUBLISH", "\n", "\n"}));
      // A mount result of 1 means the request is still pending; other values are final.
      ASSERT_TRUE(nvltest::RunPollUntil([&] { return ui->MountResult(req) != 1; }, 30000));
      ASSERT_EQ(ui->MountResult(req), 0);
   }
   // Starts the mount, stores its request in req and returns the tokens of the message the peer
   // got, joined into one string. Reading it here also clears the way for the next message.
   std::string Mount(std::string *req)
   {
      EXPECT_EQ(ui->RequestMount(kQ, kQ, true, false, req), 0);
      Msg sub = peer->Next();
      std::string all;
      for (const std::string &t : sub) {
         all += t;
      }
      return all;
   }
};

TEST_F(CnxSilentPeerTest, AsynchronousSubscribeTimesOut)
{
   // The third value is the wait for the SUBSCRIBE answer. The peer never sends one, so the
   // request goes from 1 to -41.
   VmdbCnx_SetTimeoutsForTest(0, 0, 100000, 0);
   Connect(true);
   std::string req;
   EXPECT_EQ(Mount(&req), "SUBSCRIBE\n" + kQ + "\n\n");
   ASSERT_TRUE(nvltest::RunPollUntil([&] { return ui->MountResult(req) != 1; }, 30000));
   EXPECT_EQ(ui->MountResult(req), -41);
}

class CnxSilentHookTest : public CnxSilentPeerTest {
protected:
   CnxHookPoll hook = {};
};

TEST_F(CnxSilentHookTest, HookTakingTheSubscribeTimeOutKeepsTheRequestPending)
{
   VmdbCnx_SetTimeoutsForTest(0, 0, 100000, 0);
   peer->Send(Frame({"VERSION", "\n", "1", "2", "\n", "\n", "STATUS", "0", "\n", "\n"}));
   ui = new nvltest::VmdbUiPeer();
   // Connect asks for the poll object through this, so it has to be set first. That is why the
   // fixture's own Connect, which creates ui itself, is not used here.
   ui->wrapPoll = [&](IVmdbPoll *inner) {
      MakeCnxHookPoll(&hook, inner, ui->db);
      return &hook.ops;
   };
   ASSERT_EQ(ui->Connect(ourFd, true), 0);
   EXPECT_EQ(peer->Next(), (Msg{"VERSION", "\n", "1", "2", "\n", "\n"}));
   std::string req;
   EXPECT_EQ(Mount(&req), "SUBSCRIBE\n" + kQ + "\n\n");
   /* The peer stays silent; the periodic time-out goes to the hook, which keeps it. */
   hook.swallow = true;
   // The time-out comes again for as long as the request is pending, so three kept calls show that
   // keeping one did not end it.
   ASSERT_TRUE(nvltest::RunPollUntil([&] { return hook.swallowed.size() >= 3; }, 30000));
   EXPECT_EQ(ui->MountResult(req), 1);
   hook.swallow = false;
}

TEST_F(CnxSilentPeerTest, SynchronousCommitEndsWithBrokenPipe)
{
   // An ASSERT inside a helper leaves just the helper; this wrapper stops the test as well.
   ASSERT_NO_FATAL_FAILURE(ConnectAndMount());

   // Shortened after the mount, so that the mount still runs with the normal waits. The first
   // value limits how long a synchronous commit waits for its STATUS.
   VmdbCnx_SetTimeoutsForTest(100, 0, 0, 0);
   EXPECT_EQ(Vmdb_Set(ui->ctx, (kQ + "seamraHostCursorScale").c_str(), "2"), -14);
   EXPECT_EQ(peer->Next(),
             (Msg{"TUPLES", kQ, "\n", "1", "0", "seamraHostCursorScale/", "1", "2", "\n", "\n"}));
   /* Not applied here: the peer never accepted it. */
   char value[16] = "";
   Vmdb_Get(ui->ctx, (kQ + "seamraHostCursorScale").c_str(), value, sizeof value);
   EXPECT_STREQ(value, "");
}

/*
 * A policy that removes the connection at the first full release of the
 * database lock after a commit's access check: the moment the commit lets
 * go of the lock to forward the list to the peer.
 */
struct RemovingPolicy {
   // First, so that the callbacks can cast the policy pointer back to this struct.
   VmdbDbPolicy ops;
   VmdbDb *db;
   const char *cnxPath;
   bool armed;
};

void
RemovingPolicyLock(VmdbDbPolicy *p, int lock)
{
   RemovingPolicy *self = reinterpret_cast<RemovingPolicy *>(p);
   // The lock is recursive, so a release may leave this thread still holding it; the check waits
   // for the outermost one. armed is cleared before the removal, so that a release made during it
   // does not start a second one.
   if (lock == 0 && self->armed && !MXUser_IsCurThreadHoldingRecLock(self->db->root->lock)) {
      self->armed = false;
      VmdbDbRemoveCnx(self->db, self->cnxPath);
   }
}

TEST_F(CnxSilentPeerTest, ConnectionRemovedWhileACommitIsForwardedLivesUntilTheForwardEnds)
{
   ASSERT_NO_FATAL_FAILURE(ConnectAndMount());

   // Static because the database keeps the pointer until TearDown, after this function has
   // returned; AddRef and Release do nothing to keep it alive.
   static RemovingPolicy policy;
   policy.ops.AddRef = [](VmdbDbPolicy *) {};
   policy.ops.Release = [](VmdbDbPolicy *) {};
   policy.ops.Lock = RemovingPolicyLock;
   policy.ops.CheckPath = [](VmdbDbPolicy *, const char *, const char *, int, const char *,
                             uint64_t) -> VmdbError { return 0; };
   policy.ops.CheckUpdates = [](VmdbDbPolicy *p, const char *, uint64_t, VmdbUpdate *,
                                VmdbUpdate *) -> VmdbError {
      reinterpret_cast<RemovingPolicy *>(p)->armed = true;
      return 0;
   };
   policy.db = ui->db;
   policy.cnxPath = ui->cnxPath;
   policy.armed = false;
   VmdbDb_SetPolicy(ui->db, &policy.ops);

   VmdbCnx_SetTimeoutsForTest(100, 0, 0, 0);
   /* The forward still goes out on the removed connection; no answer comes. */
   EXPECT_EQ(Vmdb_Set(ui->ctx, (kQ + "seamraHostCursorScale").c_str(), "2"), -14);
   // Cleared by the lock callback, so this proves that the removal took place during the commit.
   EXPECT_FALSE(policy.armed);
   EXPECT_EQ(peer->Next(),
             (Msg{"TUPLES", kQ, "\n", "1", "0", "seamraHostCursorScale/", "1", "2", "\n", "\n"}));
   EXPECT_EQ(nvltest::VmdbFindCnx(ui->db, ui->cnxPath), nullptr);
}

TEST_F(CnxSilentPeerTest, AsynchronousCommitsQueueWithSuccessiveVersions)
{
   Connect(true);
   std::string req;
   Mount(&req);
   const std::string path = kQ + "seamraHostCursorScale";
   // Gives the value "1" at version 5, so the commits below must carry 6 and 7.
   peer->Send(Frame({"TUPLES", kQ, "\n", "1", "0", "seamraHostCursorScale/", "5", "1", "\n",
                     "\n", "PUBLISH", "\n", "\n"}));
   ASSERT_TRUE(nvltest::RunPollUntil([&] { return ui->MountResult(req) != 1; }, 30000));
   ASSERT_EQ(ui->MountResult(req), 0);

   // Both are accepted at once, but the second stays queued: the peer sees version 6 alone until
   // it has answered.
   EXPECT_EQ(Vmdb_SetAsync(ui->ctx, path.c_str(), "2"), 0);
   EXPECT_EQ(Vmdb_SetAsync(ui->ctx, path.c_str(), "3"), 0);
   EXPECT_EQ(peer->Next(),
             (Msg{"TUPLES", kQ, "\n", "1", "0", "seamraHostCursorScale/", "6", "2", "\n", "\n"}));
   /* One commit at a time: a synchronous one must wait for the queue. */
   EXPECT_EQ(Vmdb_Set(ui->ctx, path.c_str(), "9"), -56);
   char value[16] = "";
   Vmdb_Get(ui->ctx, path.c_str(), value, sizeof value);
   EXPECT_STREQ(value, "1");

   // Accepting the first commit does two things: it applies "2" here and sends the queued "3" with
   // the next version.
   peer->Send(Frame({"STATUS", "0", "\n", "\n"}));
   EXPECT_EQ(peer->Next(),
             (Msg{"TUPLES", kQ, "\n", "1", "0", "seamraHostCursorScale/", "7", "3", "\n", "\n"}));
   Vmdb_Get(ui->ctx, path.c_str(), value, sizeof value);
   EXPECT_STREQ(value, "2");

   /* Two left unanswered when the connection goes. */
   EXPECT_EQ(Vmdb_SetAsync(ui->ctx, path.c_str(), "4"), 0);
   log->lines.clear();
   delete ui;
   // Keeps TearDown from deleting it a second time.
   ui = nullptr;
   EXPECT_NE(std::find(log->lines.begin(), log->lines.end(),
                       "Destroyed VmdbCnx object with 2 pending, async transactions.\n"),
             log->lines.end());
}

// data points to the caller's code variable. The caller starts it at 1, which neither expected
// result uses, to see when the callback has run.
void
RecordCode(void *, void *data, uint32_t, VmdbError code)
{
   *static_cast<VmdbError *>(data) = code;
}

TEST_F(CnxSilentPeerTest, AsynchronousVersionCompletesOrTimesOut)
{
   struct Row {
      const char *name;
      bool answer;
      VmdbError code;
   } rows[] = {{"an answered VERSION", true, 0}, {"a silent peer", false, VMDB_E_TIMEOUT}};
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      VmdbCnx_SetTimeoutsForTest(0, 100000, 0, 0);
      db = nvltest::VmdbNewDisplayDb();
      IVmdbPoll *poll = OnPoll_New(POLL_CS_MAIN, true, 0, nullptr);
      VmdbPipeStream *s = VmdbPipeStreams_New(ourFd, false);
      s->Retain(s);
      VmdbError code = 1;
      // code is local to this row, so the row must not end before the callback has written to it;
      // the wait below sees to that.
      ASSERT_GE(Vmdb_AddConnectionAsync_Secure(db, s, poll, "ui", RecordCode, &code, path), 0);
      s->Release(s);
      poll->Release(poll);
      EXPECT_EQ(peer->Next(), (Msg{"VERSION", "\n", "1", "2", "\n", "\n"}));
      if (r.answer) {
         peer->Send(Frame({"VERSION", "\n", "1", "2", "\n", "\n", "STATUS", "0", "\n", "\n"}));
      }
      ASSERT_TRUE(nvltest::RunPollUntil([&] { return code != 1; }, 30000));
      EXPECT_EQ(code, r.code);
      VmdbCnx *cnx = nvltest::VmdbFindCnx(db, path);
      // After a time-out the connection is no longer found in the database; after an answer it is,
      // and the reference has to be released.
      EXPECT_EQ(cnx != nullptr, r.answer);
      if (cnx != nullptr) {
         EXPECT_EQ(cnx->peerVersion[1], 2);
         VmdbCnxRelease(cnx, db);
      }
      TearDown();
      SetUp();
   }
}

TEST_F(CnxSilentPeerTest, HugeEnumCountInSchemaCloses)
{
   Connect(true);
   std::string req;
   Mount(&req);
   // The enum count claims 2147483647 values but a single one, "a", follows, so the reader has to
   // stop on the missing tokens.
   peer->Send(Frame({"SCHEMA", kQ, "\n", "0", "0", "x/", "7", "4", "", "", "", "",
                     "2147483647", "a", "\n", "\n"}));
   EXPECT_TRUE(peer->WaitClosed());
   ASSERT_TRUE(nvltest::RunPollUntil([&] { return ui->MountResult(req) != 1; }, 30000));
   EXPECT_LT(ui->MountResult(req), 0);
   int32_t code = 0;
   // The reason stays readable under the connection's own path after the connection has closed.
   EXPECT_EQ(Vmdb_GetInt(ui->ctx, (std::string(ui->cnxPath) + "lastError").c_str(), &code), 0);
   EXPECT_EQ(code, VMDB_E_PIPE_BAD_TOKEN);
}

} // namespace
