/*
 * vmdbPipeStreamTest.cpp --
 *
 *    Pipe streams over a non-blocking socketpair: whole messages out and
 *    in, writes that do not finish at once, the waits and their time-outs,
 *    and what a closed or hostile peer does to a stream. The adapter runs
 *    its asynchronous sends and receives on a real PollDefault loop.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <fcntl.h>
#include <signal.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "logLines.h"
#include "memPool.h"
#include "poll.h"
#include "pollDefault.h"
#include "runUntil.h"
#include "vmdbPipe.h"
#include "vmdbpoll.h"

namespace {

using std::string;

// Both ends need O_NONBLOCK: ReadRaw stops on the failed read of an empty socket, and the streams
// are driven by polling. The flag is added to those already set, so the others survive.
void
SetNonBlocking(int fd)
{
   fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

/* A raw peer's bytes for one message of tokens. */
string
Wire(const std::vector<string> &tokens)
{
   // Each token becomes its length in hex, a blank and its bytes, and one NUL closes the message.
   // {"STATUS", "0", "\n", "\n"} gives "6 STATUS1 01 \n1 \n" plus the NUL, 8 + 3 + 3 + 3 + 1 = 18
   // bytes.
   string out;
   for (const string &t : tokens) {
      char prefix[16];
      snprintf(prefix, sizeof prefix, "%zx ", t.size());
      out += prefix + t;
   }
   out.push_back('\0');
   return out;
}

// Loops over short writes, and sleeps 1 ms whenever the socket buffer is full. There is no time
// limit, so anything larger than the buffer needs a reader on the other end. A failed ASSERT
// leaves only this helper, not the calling test.
void
WriteAll(int fd, const string &bytes)
{
   size_t off = 0;
   while (off < bytes.size()) {
      ssize_t n = write(fd, bytes.data() + off, bytes.size() - off);
      if (n < 0 && errno == EAGAIN) {
         std::this_thread::sleep_for(std::chrono::milliseconds(1));
         continue;
      }
      ASSERT_GT(n, 0);
      off += (size_t)n;
   }
}

// Holds stream a on one end of a socketpair. The other end is either the raw descriptor peerFd or,
// after PeerStream, the stream b, but not both.
class PipeStreamTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      // With SIGPIPE ignored, a write to a closed peer fails with EPIPE (32), which
      // FailedWriteDrainsTheReplyFirst looks for in the log. The default action would end the test
      // process.
      signal(SIGPIPE, SIG_IGN);
      log = nvltest::LogLines::Shared();
      // The log object is shared between tests, so lines from an earlier one would otherwise
      // satisfy Has or upset CountLines.
      log->Clear();
      int sv[2];
      ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
      SetNonBlocking(sv[0]);
      SetNonBlocking(sv[1]);
      a = VmdbPipeStreams_New(sv[0], false);
      ASSERT_NE(nullptr, a);
      // This reference belongs to the fixture and is given back in TearDown. It keeps a alive in
      // Pipe2Test after the adapter has dropped its own.
      a->Retain(a);
      peerFd = sv[1];
   }
   void TearDown() override
   {
      // The limits are set without naming a stream, so they outlast the one under test. Resetting
      // them here keeps a 300 ms time-out or a 1000-byte limit from reaching the next test.
      VmdbPipeStreams_SetLimitsForTest(0, 0);
      if (a != nullptr) {
         a->Release(a);
      }
      if (b != nullptr) {
         b->Release(b);
      }
      if (peerFd >= 0) {
         close(peerFd);
      }
   }
   /* Turns the raw peer into a second stream. */
   void PeerStream()
   {
      b = VmdbPipeStreams_New(peerFd, false);
      ASSERT_NE(nullptr, b);
      b->Retain(b);
      // From here the descriptor is b's to close. With -1, TearDown does not close it a second
      // time, and WriteAll or ReadRaw on peerFd no longer applies.
      peerFd = -1;
   }
   // Only queues the tokens; nothing is complete until the caller sends. Tokens pass as C strings,
   // so one containing a NUL would be cut there.
   void WriteMessage(VmdbPipeStream *s, const std::vector<string> &tokens)
   {
      for (const string &t : tokens) {
         ASSERT_EQ(0, s->WriteStr(s, t.c_str()));
      }
   }
   /* Reads one message's tokens; the last must report 1 unless more is in. */
   std::vector<string> ReadMessage(VmdbPipeStream *s, int lastResult = 1)
   {
      std::vector<string> out;
      for (;;) {
         // A new 2 MiB buffer (1 << 21 bytes) is made for each token, so longer tokens, such as
         // the 3 MiB ones, are read directly by their tests instead.
         std::vector<char> tok(1 << 21);
         int rc = s->ReadStr(s, tok.data(), tok.size());
         EXPECT_GE(rc, 0);
         if (rc < 0) {
            return out;
         }
         out.push_back(tok.data());
         string end = tok.data();
         // Two "\n" tokens in a row mark the end even when ReadStr returns 0 because another
         // message is buffered. The single "\n" after "VERSION" does not match, and the size test
         // keeps the index from going below zero.
         if (end == "\n" && out.size() > 1 && out[out.size() - 2] == "\n") {
            EXPECT_EQ(lastResult, rc);
            return out;
         }
         // Messages without the double "\n" end here, on the result that says no token follows.
         if (rc == 1) {
            return out;
         }
      }
   }
   // Takes only what has already arrived: the loop ends at end of file or when the non-blocking
   // read finds nothing. It must therefore follow a send that has finished.
   string ReadRaw()
   {
      string out;
      char buf[4096];
      ssize_t n;
      while ((n = read(peerFd, buf, sizeof buf)) > 0) {
         out.append(buf, (size_t)n);
      }
      return out;
   }

   nvltest::LogLines *log = nullptr;
   VmdbPipeStream *a = nullptr;
   VmdbPipeStream *b = nullptr;
   int peerFd = -1;
};

TEST_F(PipeStreamTest, SendPutsTheMessageOnTheWire)
{
   WriteMessage(a, {"STATUS", "0", "\n", "\n"});
   EXPECT_EQ(0, a->Send(a, VMDBPIPE_SEND_WRITTEN));
   // The explicit length of 18 keeps the closing NUL in the expected string; a plain literal would
   // stop before it.
   EXPECT_EQ(string("6 STATUS1 01 \n1 \n\0", 18), ReadRaw());
   // Comparing the whole status, not one bit, also shows that the stream is neither broken nor
   // holding a message.
   EXPECT_EQ((uint32_t)VMDBPIPE_WRITE_IDLE, a->GetStatus(a));
}

TEST_F(PipeStreamTest, SendWithNothingWrittenSendsNoEmptyMessage)
{
   // Neither this send nor the repeated one below may emit a lone NUL, which a reader would take
   // for an empty message. The wire holds just the 4 bytes of "1 x" and its NUL.
   EXPECT_EQ(0, a->Send(a, VMDBPIPE_SEND_START));
   WriteMessage(a, {"x"});
   EXPECT_EQ(0, a->Send(a, VMDBPIPE_SEND_START));
   EXPECT_EQ(0, a->Send(a, VMDBPIPE_SEND_START));
   EXPECT_EQ(string("1 x\0", 4), ReadRaw());
}

TEST_F(PipeStreamTest, MessagesRoundTripBetweenStreams)
{
   PeerStream();
   // The rows cover a lone "\n" inside a message and an empty token, which travels as the length 0
   // and a blank and must come back as an empty string.
   const std::vector<std::vector<string>> messages = {
      {"VERSION", "\n", "1", "2", "\n", "\n"},
      {"TUPLES", "/vm/#VM/qel/", "\n", "1", "0", "grabState/new/", "1f", "", "\n", "\n"},
      {"SUBSCRIBE", "\n", "/vm/#VM/qel/grabSta/", "\n", "\n"},
   };
   for (const auto &msg : messages) {
      WriteMessage(a, msg);
      ASSERT_EQ(0, a->Send(a, VMDBPIPE_SEND_WRITTEN));
      ASSERT_EQ(0, b->Wait(b, VMDBPIPE_WAIT_MSG, 5000));
      EXPECT_EQ(msg, ReadMessage(b));
      EXPECT_FALSE(b->GetStatus(b) & VMDBPIPE_MSG_READY);
   }
}

TEST_F(PipeStreamTest, TwoMessagesInOneReadKeepMessageReady)
{
   // Both messages are written together, so one pump can bring them in. The last token of the
   // first then reports 0 instead of 1, and MSG_READY stays set until the second has been read.
   WriteAll(peerFd, Wire({"a", "\n", "\n"}) + Wire({"b", "\n", "\n"}));
   ASSERT_EQ(0, a->Wait(a, VMDBPIPE_WAIT_MSG, 5000));
   EXPECT_EQ((std::vector<string>{"a", "\n", "\n"}), ReadMessage(a, 0));
   EXPECT_TRUE(a->GetStatus(a) & VMDBPIPE_MSG_READY);
   EXPECT_EQ((std::vector<string>{"b", "\n", "\n"}), ReadMessage(a, 1));
   EXPECT_FALSE(a->GetStatus(a) & VMDBPIPE_MSG_READY);
}

TEST_F(PipeStreamTest, ReadingWithoutACompleteMessageWouldBlock)
{
   // The prefix promises 3 bytes but only 2 follow, and there is no NUL. Reading gives -26, which
   // leaves the stream usable, and the second pump returns 1 because no byte moved.
   WriteAll(peerFd, "3 ab");
   EXPECT_EQ(0, a->Pump(a));
   char tok[8];
   EXPECT_EQ(-26, a->ReadStr(a, tok, sizeof tok));
   EXPECT_EQ(1, a->Pump(a)) << "nothing more moved";
   EXPECT_FALSE(a->GetStatus(a) & VMDBPIPE_BROKEN);
}

/* A message larger than the socket buffers is sent while the peer reads. */
TEST_F(PipeStreamTest, LargeMessageCompletesThroughPump)
{
   PeerStream();
   // 3 << 20 is 3145728 bytes, chosen to overfill the socket buffer so that Send returns with the
   // write unfinished. The check of WRITE_IDLE below stops the test if the buffer took it all.
   string big(3 << 20, 'v');
   WriteMessage(a, {"TUPLES", big, "\n"});
   ASSERT_EQ(0, a->Send(a, VMDBPIPE_SEND_START));
   ASSERT_FALSE(a->GetStatus(a) & VMDBPIPE_WRITE_IDLE) << "socket buffer too large";
   // While one message is still going out, neither new tokens nor another send is accepted. Both
   // give -26 and leave the transfer running.
   EXPECT_EQ(-26, a->WriteStr(a, "more"));
   EXPECT_EQ(-26, a->Send(a, VMDBPIPE_SEND_START));
   auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
   // One thread plays both ends, so a and b must be pumped in turn: a can move more only after b
   // has emptied the socket. The 10 s deadline turns a stall into a failure.
   while (!(b->GetStatus(b) & VMDBPIPE_MSG_READY) ||
          !(a->GetStatus(a) & VMDBPIPE_WRITE_IDLE)) {
      ASSERT_LT(std::chrono::steady_clock::now(), end);
      ASSERT_GE(a->Pump(a), 0);
      ASSERT_GE(b->Pump(b), 0);
   }
   // One byte more than the token, for the terminating NUL.
   std::vector<char> tok(big.size() + 1);
   char small[16];
   EXPECT_EQ(0, b->ReadStr(b, small, sizeof small));
   // A buffer that is too small gives -23 and consumes nothing, so the same token can be read
   // again with a larger one. That retry is the next ReadStr.
   EXPECT_EQ(-23, b->ReadStr(b, small, sizeof small)) << "too long, left unread";
   EXPECT_FALSE(b->GetStatus(b) & VMDBPIPE_BROKEN);
   EXPECT_EQ(0, b->ReadStr(b, tok.data(), tok.size()));
   EXPECT_EQ(big, tok.data());
   EXPECT_EQ(1, b->ReadStr(b, small, sizeof small));
}

TEST_F(PipeStreamTest, PeerCloseBreaksTheStreamOnce)
{
   close(peerFd);
   peerFd = -1;
   // The pump that meets the end of file reports -32 and logs it. Later calls find the stream
   // already broken and give -14.
   EXPECT_EQ(-32, a->Pump(a));
   EXPECT_TRUE(log->Has("VmdbPipeStreamsOvlError Couldn't read: OVL_STATUS_EOF "
                        "(remote disconnect)\n"));
   EXPECT_TRUE(a->GetStatus(a) & VMDBPIPE_BROKEN);
   EXPECT_EQ(-14, a->Pump(a));
   EXPECT_EQ(-14, a->Pump(a));
   EXPECT_EQ(-14, a->WriteStr(a, "x"));
}

/* A reply that arrived before the write failed stays readable. */
TEST_F(PipeStreamTest, FailedWriteDrainsTheReplyFirst)
{
   // The reply must be in the socket before the close, since bytes already queued stay readable
   // after the peer has gone. The send then fails, and the stream reads them before it reports
   // -31.
   WriteAll(peerFd, Wire({"STATUS", "0", "\n", "\n"}));
   close(peerFd);
   peerFd = -1;
   WriteMessage(a, {"TUPLES", "/a/", "\n", "\n"});
   EXPECT_EQ(-31, a->Send(a, VMDBPIPE_SEND_START));
   EXPECT_TRUE(log->Has("VmdbPipeStreamsOvlError: write failed, draining reads\n"));
   EXPECT_TRUE(log->Has("VmdbPipeStreamsOvlError Couldn't initiate write: (32) "));
   uint32_t st = a->GetStatus(a);
   // BROKEN and MSG_READY are set together here, so a caller that sees a broken stream may still
   // have a message to read.
   EXPECT_TRUE(st & VMDBPIPE_BROKEN);
   ASSERT_TRUE(st & VMDBPIPE_MSG_READY);
   EXPECT_EQ((std::vector<string>{"STATUS", "0", "\n", "\n"}), ReadMessage(a));
}

TEST_F(PipeStreamTest, SilentPeerTimesOutWithoutBreaking)
{
   // The first limit is the time-out in milliseconds that Send uses, as it takes none of its own.
   // The Wait below passes its own 150 ms.
   VmdbPipeStreams_SetLimitsForTest(300, 0);
   WriteMessage(a, {"VERSION", "\n", "1", "2", "\n", "\n"});
   auto t0 = std::chrono::steady_clock::now();
   EXPECT_EQ(-41, a->Send(a, VMDBPIPE_SEND_REPLY));
   EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300));
   EXPECT_FALSE(a->GetStatus(a) & VMDBPIPE_BROKEN);
   EXPECT_EQ(-41, a->Wait(a, VMDBPIPE_WAIT_MSG, 150));
   // Waiting for nothing succeeds at once, even with a time-out of 0.
   EXPECT_EQ(0, a->Wait(a, VMDBPIPE_WAIT_NONE, 0));
}

TEST_F(PipeStreamTest, PeerThatNeverReadsTimesOutTheWrite)
{
   VmdbPipeStreams_SetLimitsForTest(300, 0);
   string big(3 << 20, 'v');
   WriteMessage(a, {big});
   // The time-out ends the call, not the transfer: the rest of the 3 MiB stays queued, WRITE_IDLE
   // stays clear and a new token is refused with -26.
   EXPECT_EQ(-41, a->Send(a, VMDBPIPE_SEND_WRITTEN));
   uint32_t st = a->GetStatus(a);
   EXPECT_FALSE(st & VMDBPIPE_BROKEN);
   EXPECT_FALSE(st & VMDBPIPE_WRITE_IDLE) << "still sending";
   EXPECT_EQ(-26, a->WriteStr(a, "next"));
}

TEST_F(PipeStreamTest, SendWithReplyReturnsOnceTheReplyIsIn)
{
   // The descriptor is copied into the lambda, so the thread does not touch the fixture. It reads
   // up to the NUL that closes the request before it answers.
   std::thread peer([fd = peerFd] {
      string got;
      char c;
      while (got.empty() || got.back() != '\0') {
         ssize_t n = read(fd, &c, 1);
         if (n == 1) {
            got.push_back(c);
         } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
         }
      }
      // The pause makes Send really wait for the reply instead of finding it there on its first
      // look.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      WriteAll(fd, Wire({"STATUS", "0", "\n", "\n"}));
   });
   WriteMessage(a, {"VERSION", "\n", "1", "2", "\n", "\n"});
   EXPECT_EQ(0, a->Send(a, VMDBPIPE_SEND_REPLY));
   peer.join();
   EXPECT_EQ((std::vector<string>{"STATUS", "0", "\n", "\n"}), ReadMessage(a));
}

/* The time-out bounds a stretch without progress, not the transfer. */
TEST_F(PipeStreamTest, SlowPeerKeepsTheWaitAlive)
{
   string msg = Wire({"STATUS", "0", "\n", "\n"});
   std::thread peer([fd = peerFd, msg] {
      for (char c : msg) {
         std::this_thread::sleep_for(std::chrono::milliseconds(60));
         WriteAll(fd, string(1, c));
      }
   });
   // 18 bytes at 60 ms each take about 1080 ms, more than four times the time-out. No single gap
   // reaches 250 ms, so each byte starts the count anew.
   EXPECT_EQ(0, a->Wait(a, VMDBPIPE_WAIT_MSG, 250)) << "18 bytes over ~1 s";
   peer.join();
   EXPECT_EQ((std::vector<string>{"STATUS", "0", "\n", "\n"}), ReadMessage(a));
}

TEST_F(PipeStreamTest, MessagePastTheLimitBreaksTheStream)
{
   VmdbPipeStreams_SetLimitsForTest(0, 1000);
   // 3e8 is 1000, no more than the limit, so the claim itself passes. The 4 prefix bytes and 996
   // of data fill exactly 1000 without a NUL, and the next byte makes 1001 and breaks the stream.
   WriteAll(peerFd, "3e8 " + string(996, 'z'));
   EXPECT_EQ(0, a->Pump(a)) << "exactly at the limit is still fine";
   WriteAll(peerFd, string(1, 'z'));
   EXPECT_EQ(-32, a->Pump(a));
   EXPECT_TRUE(a->GetStatus(a) & VMDBPIPE_BROKEN);
   EXPECT_EQ(-14, a->Pump(a));
}

TEST_F(PipeStreamTest, MessageOfExactlyTheLimitIsAccepted)
{
   VmdbPipeStreams_SetLimitsForTest(0, 1000);
   // 995 is 3e3 in hex, so the message is 4 prefix bytes, 995 of data and the NUL: 1000 bytes,
   // with the NUL counted against the limit.
   string m = Wire({string(995, 'z')});
   ASSERT_EQ(1000u, m.size());
   WriteAll(peerFd, m);
   ASSERT_EQ(0, a->Wait(a, VMDBPIPE_WAIT_MSG, 5000));
   std::vector<char> tok(1000);
   EXPECT_EQ(1, a->ReadStr(a, tok.data(), tok.size()));
}

// One malformed message and the result its first read must give; name appears only in the failure
// trace.
struct HostileStreamCase {
   const char *name;
   string wire;
   int result;
};

TEST_F(PipeStreamTest, HostileTokensBreakTheStream)
{
   // The lengths passed to string keep the embedded NULs. 100000005 needs more than 32 bits and
   // would shrink to 5 if cut to them. 20 means 32 bytes where 3 are present. The 4 bytes in the
   // last row are "ab", the message's NUL and "c", so that token runs past its message and gives
   // -29, not -32.
   const HostileStreamCase rows[] = {
      {"NegativeLength", string("-1 \0", 4), -32},
      {"LengthWithoutBlank", string("5\0", 2), -32},
      {"HugeLength", string("100000005 \0", 11), -32},
      {"LongerThanBuffered", string("20 abc\0", 7), -32},
      {"AcrossTheMessageNul", string("4 ab\0c1 x\0", 10), -29},
   };
   MemPool pool;
   MemPool_InitStdHeap(&pool);
   for (const HostileStreamCase &c : rows) {
      // Both ways of reading must reject the same bytes alike. Each run gets its own socketpair
      // and stream, because the one before it ends up broken.
      for (bool alloc : {false, true}) {
         SCOPED_TRACE(string(c.name) + (alloc ? " alloc" : " copy"));
         int sv[2];
         ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
         SetNonBlocking(sv[0]);
         VmdbPipeStream *s = VmdbPipeStreams_New(sv[0], false);
         s->Retain(s);
         WriteAll(sv[1], c.wire);
         // The wait succeeds because a NUL has arrived; the bad prefix is found only when the
         // token is read.
         ASSERT_EQ(0, s->Wait(s, VMDBPIPE_WAIT_MSG, 5000));
         char tok[64];
         char *str = nullptr;
         int rc = alloc ? s->AllocReadStr(s, &pool, &str) : s->ReadStr(s, tok, sizeof tok);
         EXPECT_EQ(c.result, rc);
         // In the copying run str is never touched; in the allocating run this shows that a failed
         // read hands out no memory to free.
         EXPECT_EQ(nullptr, str);
         EXPECT_TRUE(s->GetStatus(s) & VMDBPIPE_BROKEN);
         EXPECT_EQ(-14, s->Pump(s));
         s->Release(s);
         close(sv[1]);
      }
   }
}

/*
 * A token whose prefix claims more than a message may hold breaks the
 * stream as soon as the prefix is in, with one line that gives the claim;
 * a long token that fits is waited for, and logged once.
 */
TEST_F(PipeStreamTest, TokenClaimsAreJudgedAsTheyArrive)
{
   struct Row {
      const char *name;
      string first, rest;   /* fed in two writes, each pumped */
      int pumped;           /* what the second pump gives */
      // The claims in hex and decimal: 10000000000 is 2^40, 1099511627776; 10000001 is 268435457,
      // one over the limit; 10000000 is 268435456, the limit itself; 200000 is 2097152. The second
      // row splits its prefix between the writes, so it can be judged only once the blank arrives.
      const char *line;     /* the one line logged */
   } rows[] = {
      { "TwoToTheFortyBytes", "10000000000 ", "abc", -32,
        "VmdbPipeStreamsReadPump: a token claims 1099511627776 bytes, more than a message may "
        "hold (268435456)\n" },
      { "BehindAShortToken", "2 ab 1000", "0001 ", -32,
        "VmdbPipeStreamsReadPump: a token claims 268435457 bytes, more than a message may hold "
        "(268435456)\n" },
      /* The whole limit is no more than it: the message limit ends it once it is passed. */
      { "TheWholeLimit", "10000000 ", "abc", 0,
        "VmdbPipeStreamsReadPump: waiting for a token of 268435456 bytes\n" },
      { "LongTokenThatFits", "200000 ", string(100, 'x'), 0,
        "VmdbPipeStreamsReadPump: waiting for a token of 2097152 bytes\n" },
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      log->Clear();
      int sv[2];
      ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
      SetNonBlocking(sv[0]);
      VmdbPipeStream *s = VmdbPipeStreams_New(sv[0], false);
      s->Retain(s);
      WriteAll(sv[1], r.first);
      int first = s->Pump(s);
      WriteAll(sv[1], r.rest);
      int second = s->Pump(s);
      // A prefix that is complete in the first part breaks the stream there with -32, and the
      // second pump would then give only -14. The earlier result is the one to compare.
      if (r.pumped < 0 && first < 0) {
         second = first;   /* judged already on the first part */
      }
      EXPECT_EQ(r.pumped, second);
      EXPECT_EQ(r.pumped < 0, (s->GetStatus(s) & VMDBPIPE_BROKEN) != 0);
      // More bytes and another pump give the stream a chance to log again; the count must still be
      // 1.
      WriteAll(sv[1], string(100, 'y'));
      s->Pump(s);
      EXPECT_EQ(1u, log->CountLines(r.line)) << log->Text();
      s->Release(s);
      close(sv[1]);
   }
}

TEST_F(PipeStreamTest, DescriptorsOfBothSides)
{
   // A socket carries both directions, so side 0 (read) and side 1 (write) share a descriptor. The
   // adapter passes these numbers when it registers its callbacks.
   int fd = a->GetFd(a, 0);
   EXPECT_GE(fd, 0);
   EXPECT_EQ(fd, a->GetFd(a, 1));
}

using PipeStreamDeathTest = PipeStreamTest;

TEST_F(PipeStreamDeathTest, UnknownSendModeIsABrokenInvariant)
{
   // The threadsafe style runs the death test in a freshly started process instead of a bare fork.
   // The alias ending in DeathTest makes googletest run this suite ahead of the ordinary ones,
   // before their threads exist.
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   WriteMessage(a, {"x"});
   EXPECT_DEATH(a->Send(a, 3), "VERIFY lib/vmdbcnx/vmdbPipe_Streams(\\.cpp)?:[0-9]+");
}

/* --- the adapter on a real Poll loop ---------------------------------- */

class Pipe2Test : public PipeStreamTest {
protected:
   void SetUp() override
   {
      // The base comes first because the adapter is built on its stream a. The adapter takes
      // references of its own to a and poll.
      PipeStreamTest::SetUp();
      PollDefaultOptions opts = {true, nullptr, nullptr};
      PollDefault_Init(&opts);
      poll = OnPoll_NewForClass(POLL_CS_MAIN);
      ASSERT_NE(nullptr, poll);
      p = VmdbPipe2OnPipe_New(a, poll);
      ASSERT_NE(nullptr, p);
      p->Retain(p);
   }
   void TearDown() override
   {
      if (p != nullptr) {
         // The adapter goes before the loop shuts down, as its release may still have to remove
         // callbacks through poll. The base then drops the last reference to a.
         p->Release(p);
      }
      poll->Release(poll);
      PipeStreamTest::TearDown();
      Poll_Shutdown();
   }
   // With a predicate that stays false this simply runs the loop for ms milliseconds, which is how
   // tests show that no callback fires.
   bool RunUntil(const std::function<bool()> &pred, int ms = 5000)
   {
      return nvltest::RunPollUntil(pred, ms);
   }

   // Client data for OnIO: which is 0 for a send and 1 for a receive, and results keeps what each
   // callback's check returned. It lives on the test's stack, so the loop must not run after the
   // test body returns.
   struct Completion {
      Pipe2Test *test;
      int which;
      std::vector<int> results;
   };
   static void OnIO(void *cd)
   {
      Completion *c = static_cast<Completion *>(cd);
      c->results.push_back(c->test->p->CheckIOCompletion(c->test->p, c->which));
   }

   IVmdbPoll *poll = nullptr;
   VmdbPipe2 *p = nullptr;
};

TEST_F(Pipe2Test, UnsentMarksTokensSinceTheLastSend)
{
   EXPECT_FALSE(p->GetStatus(p) & VMDBPIPE_UNSENT);
   ASSERT_EQ(0, p->WriteStr(p, "x"));
   EXPECT_TRUE(p->GetStatus(p) & VMDBPIPE_UNSENT);
   EXPECT_EQ(0, p->SendSync(p, 5000));
   // The exact match shows UNSENT cleared and neither side armed.
   EXPECT_EQ((uint32_t)VMDBPIPE_WRITE_IDLE, p->GetStatus(p));
   EXPECT_EQ(string("1 x\0", 4), ReadRaw());
}

TEST_F(Pipe2Test, SendAsyncThatFinishesAtOnceRegistersNothing)
{
   ASSERT_EQ(0, p->WriteStr(p, "x"));
   Completion c{this, 0, {}};
   // The 4 bytes fit in the socket, so the send is over before a callback would be registered. 0
   // tells the caller not to expect one.
   EXPECT_EQ(0, p->SendAsync(p, OnIO, &c));
   EXPECT_FALSE(p->GetStatus(p) & VMDBPIPE_SEND_ARMED);
   EXPECT_EQ(-6, p->SendAsync(p, nullptr, &c));
}

TEST_F(Pipe2Test, RecvAsyncWithAMessageBufferedRegistersNothing)
{
   // The message is only in the socket, not yet in the stream. RecvAsync finds it because it pumps
   // before deciding whether to register.
   WriteAll(peerFd, Wire({"PUBLISH", "\n", "\n"}));
   Completion c{this, 1, {}};
   EXPECT_EQ(0, p->RecvAsync(p, OnIO, &c));
   EXPECT_FALSE(p->GetStatus(p) & VMDBPIPE_RECV_ARMED);
   EXPECT_TRUE(p->GetStatus(p) & VMDBPIPE_MSG_READY);
}

TEST_F(Pipe2Test, RecvAsyncCompletesOnTheLoop)
{
   Completion c{this, 1, {}};
   ASSERT_EQ(1, p->RecvAsync(p, OnIO, &c));
   EXPECT_TRUE(p->GetStatus(p) & VMDBPIPE_RECV_ARMED);
   // A second receive while one is armed is refused with -50 and does not replace the first
   // callback.
   EXPECT_EQ(-50, p->RecvAsync(p, OnIO, &c));
   string msg = Wire({"TUPLES", "/vm/", "\n", "\n"});
   // The first 5 bytes, "6 TUP", wake the callback with an incomplete message. Its check returns 1
   // and leaves it registered for the rest.
   WriteAll(peerFd, msg.substr(0, 5));
   ASSERT_TRUE(RunUntil([&] { return !c.results.empty(); }));
   WriteAll(peerFd, msg.substr(5));
   ASSERT_TRUE(RunUntil([&] { return !c.results.empty() && c.results.back() == 0; }));
   EXPECT_FALSE(p->GetStatus(p) & VMDBPIPE_RECV_ARMED);
   for (size_t i = 0; i + 1 < c.results.size(); i++) {
      EXPECT_EQ(1, c.results[i]) << "incomplete before the NUL";
   }
   size_t fired = c.results.size();
   // With the callback gone these bytes stay in the socket, so the loop has nothing to report. It
   // also means that the fourth token read below returns 1 instead of 0.
   WriteAll(peerFd, Wire({"x"}));
   RunUntil([] { return false; }, 100);
   EXPECT_EQ(fired, c.results.size()) << "removed once its condition held";
   std::vector<string> got;
   char tok[16];
   int rc;
   do {
      rc = p->ReadStr(p, tok, sizeof tok);
      got.push_back(tok);
   } while (rc == 0);
   EXPECT_EQ((std::vector<string>{"TUPLES", "/vm/", "\n", "\n"}), got);
   EXPECT_EQ(0, p->RecvSync(p, 5000)) << "the next message waited in the socket";
   EXPECT_EQ(1, p->ReadStr(p, tok, sizeof tok));
   EXPECT_STREQ("x", tok);
}

TEST_F(Pipe2Test, SendAsyncCompletesOnTheLoopWhileThePeerReads)
{
   PeerStream();
   string big(3 << 20, 'v');
   ASSERT_EQ(0, p->WriteStr(p, big.c_str()));
   Completion c{this, 0, {}};
   ASSERT_EQ(1, p->SendAsync(p, OnIO, &c));
   EXPECT_TRUE(p->GetStatus(p) & VMDBPIPE_SEND_ARMED);
   // UNSENT covers tokens not yet handed to a send, so it is already clear while the 3 MiB are
   // still moving.
   EXPECT_FALSE(p->GetStatus(p) & VMDBPIPE_UNSENT);
   EXPECT_EQ(-50, p->SendAsync(p, OnIO, &c));
   ASSERT_TRUE(RunUntil([&] {
      // The peer is pumped from inside the predicate, between turns of the loop; otherwise the
      // socket would stay full and the send could not finish.
      EXPECT_GE(b->Pump(b), 0);
      return !c.results.empty() && c.results.back() == 0;
   }));
   EXPECT_FALSE(p->GetStatus(p) & VMDBPIPE_SEND_ARMED);
   // Nothing is armed any more, so this returns without waiting.
   EXPECT_EQ(0, p->WaitSendDone(p, 100));
   ASSERT_EQ(0, b->Wait(b, VMDBPIPE_WAIT_MSG, 5000));
   std::vector<char> tok(big.size() + 1);
   EXPECT_EQ(1, b->ReadStr(b, tok.data(), tok.size()));
   EXPECT_EQ(big, tok.data());
}

TEST_F(Pipe2Test, WaitSendDoneFinishesAnArmedSend)
{
   string big(3 << 20, 'w');
   ASSERT_EQ(0, p->WriteStr(p, big.c_str()));
   Completion c{this, 0, {}};
   ASSERT_EQ(1, p->SendAsync(p, OnIO, &c));
   // 3145728 is 300000 in hex: 6 digits, a blank and the closing NUL make the 8 bytes added to the
   // size. The data has no zero byte, so finding one also means the end.
   std::thread reader([fd = peerFd, n = big.size() + 8] {
      size_t got = 0;
      char buf[65536];
      while (got < n) {
         ssize_t r = read(fd, buf, sizeof buf);
         if (r > 0) {
            got += (size_t)r;
            if (memchr(buf, 0, (size_t)r) != nullptr) {
               return;
            }
         } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
         }
      }
   });
   // The loop never runs here. The wait does the writing itself and then removes the callback,
   // which is why results stays empty.
   EXPECT_EQ(0, p->WaitSendDone(p, 5000));
   reader.join();
   EXPECT_FALSE(p->GetStatus(p) & VMDBPIPE_SEND_ARMED);
   EXPECT_TRUE(c.results.empty());
}

TEST_F(Pipe2Test, CompletionWithoutACallbackIsLogged)
{
   // Nothing was armed, so the check only warns and returns 1, as for an operation that is not
   // finished.
   EXPECT_EQ(1, p->CheckIOCompletion(p, 0));
   EXPECT_TRUE(log->Has("VmdbPipe2OnPipe_CheckIOCompletion: send completion signaled but "
                        "no callback is registered\n"));
   EXPECT_EQ(1, p->CheckIOCompletion(p, 1));
   EXPECT_TRUE(log->Has("VmdbPipe2OnPipe_CheckIOCompletion: recv completion signaled but "
                        "no callback is registered\n"));
}

TEST_F(Pipe2Test, SyncRoundTrip)
{
   PeerStream();
   // Two adapters share one poll object. q is released inside the test because TearDown knows only
   // p.
   VmdbPipe2 *q = VmdbPipe2OnPipe_New(b, poll);
   q->Retain(q);
   for (const char *t : {"VERSION", "\n", "1", "2", "\n", "\n"}) {
      ASSERT_EQ(0, p->WriteStr(p, t));
   }
   EXPECT_EQ(0, p->SendSync(p, 5000));
   EXPECT_EQ(0, q->RecvSync(q, 5000));
   MemPool pool;
   MemPool_InitStdHeap(&pool);
   char *s = nullptr;
   EXPECT_EQ(0, q->AllocReadStr(q, &pool, &s));
   EXPECT_STREQ("VERSION", s);
   pool.Free(&pool, s);
   // q never answers, so p's receive runs out its 150 ms and gives -41.
   EXPECT_EQ(-41, p->RecvSync(p, 150));
   q->Release(q);
}

TEST_F(Pipe2Test, BrokenPipeFailsTheAdapter)
{
   close(peerFd);
   peerFd = -1;
   Completion c{this, 1, {}};
   // The pump inside RecvAsync meets the end of file, so its -32 comes back and nothing is
   // registered. The next call sees the broken stream and gives -14.
   EXPECT_EQ(-32, p->RecvAsync(p, OnIO, &c));
   EXPECT_EQ(-14, p->RecvSync(p, 100));
   EXPECT_TRUE(p->GetStatus(p) & VMDBPIPE_BROKEN);
}

/* Releasing with both callbacks armed leaves nothing on the loop. */
TEST_F(Pipe2Test, ReleaseRemovesArmedCallbacks)
{
   string big(3 << 20, 'v');
   ASSERT_EQ(0, p->WriteStr(p, big.c_str()));
   Completion send{this, 0, {}};
   Completion recv{this, 1, {}};
   ASSERT_EQ(1, p->SendAsync(p, OnIO, &send));
   ASSERT_EQ(1, p->RecvAsync(p, OnIO, &recv));
   EXPECT_EQ(VMDBPIPE_SEND_ARMED | VMDBPIPE_RECV_ARMED,
             p->GetStatus(p) & (VMDBPIPE_SEND_ARMED | VMDBPIPE_RECV_ARMED));
   p->Release(p);
   // Keeps TearDown from releasing the adapter again. The stream itself lives on through the
   // fixture's reference, so the descriptor is still open when the bytes below arrive.
   p = nullptr;
   WriteAll(peerFd, Wire({"x"}));
   RunUntil([] { return false; }, 100);
   EXPECT_TRUE(send.results.empty());
   EXPECT_TRUE(recv.results.empty());
}


/* --- two processes, each on its own loop ------------------------------ */

/*
 * The child echoes every message it receives, token for token, driven
 * only by its adapter's asynchronous receive and send on its own
 * PollDefault loop; it exits 0 when the parent closes the pipe.
 */
struct Echo {
   // done ends the child's loop, for a closed pipe as well as for an error. Only failures makes
   // the exit code nonzero.
   VmdbPipe2 *pipe;
   bool done = false;
   int failures = 0;
   MemPool pool;
};

// Declared early because the two refer to each other: EchoOnRecv calls EchoArm, which registers
// EchoOnRecv.
void EchoArm(Echo *e);

void
EchoOnRecv(void *cd)
{
   Echo *e = static_cast<Echo *>(cd);
   int rc = e->pipe->CheckIOCompletion(e->pipe, 1);
   if (rc < 0) {
      e->done = true;
      return;
   }
   // 0 means the check has already removed this callback, so EchoArm may register it again. On 1
   // the message is incomplete and the callback is still in place.
   if (rc == 0) {
      EchoArm(e);
   }
}

void
EchoOnSend(void *cd)
{
   Echo *e = static_cast<Echo *>(cd);
   // Success needs no action, since EchoArm waits for its own send to finish before going on.
   if (e->pipe->CheckIOCompletion(e->pipe, 0) < 0) {
      e->done = true;
   }
}

/* Echoes every complete message, then waits for the next one. */
void
EchoArm(Echo *e)
{
   for (;;) {
      while (e->pipe->GetStatus(e->pipe) & VMDBPIPE_MSG_READY) {
         int rc;
         do {
            char *tok = nullptr;
            rc = e->pipe->AllocReadStr(e->pipe, &e->pool, &tok);
            if (rc < 0) {
               e->failures++;
               e->done = true;
               return;
            }
            if (e->pipe->WriteStr(e->pipe, tok) != 0) {
               e->failures++;
            }
            if (tok != nullptr) {
               e->pool.Free(&e->pool, tok);
            }
         } while (rc == 0 && (e->pipe->GetStatus(e->pipe) & VMDBPIPE_MSG_READY));
         int sent = e->pipe->SendAsync(e->pipe, EchoOnSend, e);
         if (sent < 0) {
            e->done = true;
            return;
         }
         // Finishing the send here keeps the next WriteStr from being refused with -26 and drops
         // the send callback, so the next SendAsync is not refused with -50.
         if (sent == 1 && e->pipe->WaitSendDone(e->pipe, 5000) != 0) {
            e->failures++;
         }
      }
      int rc = e->pipe->RecvAsync(e->pipe, EchoOnRecv, e);
      if (rc < 0) {
         e->done = true;
         return;
      }
      // 1 means armed, and control goes back to the loop. On 0 a message came in during the call
      // and no callback will announce it, so the outer loop must go round again.
      if (rc == 1) {
         return;
      }
   }
}

int
EchoChild(int fd)
{
   PollDefaultOptions opts = {true, nullptr, nullptr};
   PollDefault_Init(&opts);
   IVmdbPoll *poll = OnPoll_NewForClass(POLL_CS_MAIN);
   VmdbPipeStream *s = VmdbPipeStreams_New(fd, false);
   s->Retain(s);
   Echo e;
   MemPool_InitStdHeap(&e.pool);
   e.pipe = VmdbPipe2OnPipe_New(s, poll);
   e.pipe->Retain(e.pipe);
   // Leaves the adapter as the stream's only owner, so releasing the adapter also releases the
   // stream.
   s->Release(s);
   EchoArm(&e);
   // If the parent neither finishes nor closes within 30 s, done is still false and the child
   // returns 1.
   nvltest::RunPollUntil([&] { return e.done; }, 30000);
   e.pipe->Release(e.pipe);
   poll->Release(poll);
   Poll_Shutdown();
   return e.done && e.failures == 0 ? 0 : 1;
}

TEST(PipeStreamProcesses, EchoPeerOnItsOwnLoop)
{
   signal(SIGPIPE, SIG_IGN);
   int sv[2];
   ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
   SetNonBlocking(sv[0]);
   SetNonBlocking(sv[1]);
   // The fork comes before either PollDefault_Init, so parent and child each set up a loop of
   // their own.
   pid_t pid = fork();
   ASSERT_GE(pid, 0);
   if (pid == 0) {
      // Each process closes the end it does not use. A copy of the parent's end left open in the
      // child would keep the child from ever seeing the end of file.
      close(sv[0]);
      // _exit skips the exit handlers and the stdio buffers inherited from the parent, so the test
      // program's output is not written twice.
      _exit(EchoChild(sv[1]));
   }
   close(sv[1]);

   PollDefaultOptions opts = {true, nullptr, nullptr};
   PollDefault_Init(&opts);
   IVmdbPoll *poll = OnPoll_NewForClass(POLL_CS_MAIN);
   VmdbPipeStream *s = VmdbPipeStreams_New(sv[0], false);
   s->Retain(s);
   VmdbPipe2 *p = VmdbPipe2OnPipe_New(s, poll);
   p->Retain(p);
   s->Release(s);

   string big(1 << 20, 'b');
   const std::vector<std::vector<string>> messages = {
      {"VERSION", "\n", "1", "2", "\n", "\n"},
      {"TUPLES", "/vm/#VM/qel/", "\n", "1", "0", "grabState/new/", "1", "", "\n", "\n"},
      {"TUPLES", "/vm/#VM/qel/", "\n", "1", "0", "overlay/bitmap/", "2", big, "\n", "\n"},
      {"END", "\n", "/vm/#VM/qel/", "\n", "\n"},
   };
   for (const auto &msg : messages) {
      for (const string &t : msg) {
         ASSERT_EQ(0, p->WriteStr(p, t.c_str()));
      }
      // Send, receive and compare run in step, so one message is under way at a time. The 1 MiB
      // token shows that both sides cope with a transfer done in pieces.
      ASSERT_EQ(0, p->SendSync(p, 10000));
      ASSERT_EQ(0, p->RecvSync(p, 10000));
      std::vector<string> got;
      int rc;
      do {
         std::vector<char> tok(big.size() + 1);
         rc = p->ReadStr(p, tok.data(), tok.size());
         ASSERT_GE(rc, 0);
         got.push_back(tok.data());
      } while (rc == 0);
      EXPECT_EQ(msg, got);
   }
   p->Release(p); /* closes the pipe: the child sees the end */
   poll->Release(poll);
   Poll_Shutdown();
   int status = 0;
   ASSERT_EQ(pid, waitpid(pid, &status, 0));
   // The wait status must show a normal exit before its code means anything; a child killed by a
   // signal fails here.
   EXPECT_TRUE(WIFEXITED(status));
   EXPECT_EQ(0, WEXITSTATUS(status));
}

} // namespace
