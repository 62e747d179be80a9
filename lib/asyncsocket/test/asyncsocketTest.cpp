/*
 * asyncsocketTest.cpp --
 *
 *    The TCP kind of AsyncSocket against a second process (forked, using
 *    raw socket calls) on 127.0.0.1, ::1 and Unix-domain paths: connect,
 *    listen and accept, receive delivery, partial receives, queued sends,
 *    peer close, blocking calls, descriptor passing, closes from inside
 *    callbacks, and sockets built from connected descriptors.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "asyncsocket.h"
#include "log.h"
#include "logLines.h"
#include "mxuser.h"
#include "poll.h"
#include "pollDefault.h"
#include "runUntil.h"
#include "testSupport.h"
#include "vmdbpoll.h"

namespace {

/* ---- log capture ---- */

bool
Logged(const std::string &text)
{
   // A match says that the line was captured at some point, not when. A test that needs the line
   // to come from one particular step has to empty the capture first, as the flush time-out test
   // does.
   return nvltest::LogLines::Shared()->HasLine(text);
}

/* ---- the peer process ---- */

/*
 * A forked child that runs a function made of plain system calls and
 * exits with its result. The destructor reaps it (killing it when it
 * hangs).
 */
class Child {
public:
   // The fork copies the parent's memory, so a body that captures by reference reads the values as
   // they stood when the Child was built, and what it writes stays in the child. Whatever both
   // processes share, such as a Signal's pipe or a socketpair, must therefore exist before this
   // constructor runs.
   explicit Child(std::function<int()> body)
   {
      pid_ = fork();
      if (pid_ == 0) {
         // The default action of SIGALRM ends a child that is still blocked in accept or read
         // after 20 seconds. Such an end is not a normal exit, so Wait reports it as -1.
         alarm(20);
         // _exit leaves without running destructors or exit handlers, so the copied test framework
         // and fixture are not torn down a second time in the child. The body's result becomes the
         // exit status, which is why the bodies return a different small number for each step that
         // can fail.
         _exit(body());
      }
   }
   // Wait sets pid_ to -1, so a test that has already waited does not wait again here. The
   // destructor matters when an ASSERT leaves the test early: the child is still reaped. A failed
   // fork also leaves pid_ at -1, and then there is nothing to reap.
   ~Child()
   {
      if (pid_ > 0) {
         Wait();
      }
   }
   /* The child's exit status, or -1 when it had to be killed. */
   int Wait()
   {
      int status = 0;
      // 1000 rounds of 10 ms give the child about 10 seconds to finish by itself. After that it is
      // killed, and the blocking waitpid below collects it so that no zombie stays behind.
      for (int i = 0; i < 1000; i++) {
         if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
         }
         usleep(10000);
      }
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      pid_ = -1;
      return -1;
   }
private:
   pid_t pid_ = -1;
};

/* Child-side helpers: raw calls only. */
using nvltest::ReadAll;
using nvltest::WriteAll;

int
ConnectTcp(int family, const char *ip, int port)
{
   int fd = socket(family, SOCK_STREAM, 0);
   // sockaddr_storage is large and aligned enough for both address families. len has to be the
   // size of the structure that was really filled in, because connect checks it against the
   // family.
   struct sockaddr_storage ss = {};
   socklen_t len;
   if (family == AF_INET) {
      auto *in = reinterpret_cast<sockaddr_in *>(&ss);
      in->sin_family = AF_INET;
      in->sin_port = htons((uint16_t)port);
      inet_pton(AF_INET, ip, &in->sin_addr);
      len = sizeof *in;
   } else {
      auto *in6 = reinterpret_cast<sockaddr_in6 *>(&ss);
      in6->sin6_family = AF_INET6;
      in6->sin6_port = htons((uint16_t)port);
      inet_pton(AF_INET6, ip, &in6->sin6_addr);
      len = sizeof *in6;
   }
   // Up to 500 attempts with 10 ms between them, about 5 seconds, let the caller start before the
   // listener is ready. The descriptor is closed when the attempts run out, so a result of -1
   // leaves nothing for the caller to close.
   for (int i = 0; i < 500; i++) {
      if (connect(fd, reinterpret_cast<sockaddr *>(&ss), len) == 0) {
         return fd;
      }
      usleep(10000);
   }
   close(fd);
   return -1;
}

int
ListenTcp(int port)
{
   int fd = socket(AF_INET, SOCK_STREAM, 0);
   int on = 1;
   // This must come before bind. The test's ReservedTcpPort still holds the port at this moment,
   // and without address reuse on this socket the bind would be refused.
   setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
   sockaddr_in in = {};
   in.sin_family = AF_INET;
   in.sin_port = htons((uint16_t)port);
   in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
   // Once listen has succeeded the kernel completes connections by itself and queues them. That is
   // why the tests may post their go-ahead right after this function returns, before the child has
   // reached accept.
   if (bind(fd, reinterpret_cast<sockaddr *>(&in), sizeof in) != 0 || listen(fd, 5) != 0) {
      close(fd);
      return -1;
   }
   return fd;
}

int
ConnectUnixPath(const std::string &path)
{
   int fd = socket(AF_UNIX, SOCK_STREAM, 0);
   sockaddr_un un = {};
   un.sun_family = AF_UNIX;
   // The copy includes the terminator, so the path may have at most 107 bytes: 107 + 1 fills the
   // 108 bytes of sun_path on Linux. Longer paths must not be passed in, as the length is not
   // checked here.
   memcpy(un.sun_path, path.c_str(), path.size() + 1);
   for (int i = 0; i < 500; i++) {
      if (connect(fd, reinterpret_cast<sockaddr *>(&un), sizeof un) == 0) {
         return fd;
      }
      usleep(10000);
   }
   close(fd);
   return -1;
}

/* A one-byte go-ahead from parent to child (or back) over a pipe. */
struct Signal {
   // The pipe has to be created before the fork, so that both processes inherit it. Both then keep
   // both ends open, so Await waits for a byte and does not see an end of file when the other
   // process exits.
   int fds[2];
   Signal() { EXPECT_EQ(pipe(fds), 0); }
   ~Signal() { close(fds[0]); close(fds[1]); }
   void Post() { char c = 1; EXPECT_EQ(write(fds[1], &c, 1), 1); }
   // One Await consumes one posted byte, so posts are counted and not merged. A test can use the
   // same Signal for several steps, and a Post that happens before the matching Await is not lost.
   bool Await() { char c; return read(fds[0], &c, 1) == 1; }
};

/* ---- the parent side ---- */

struct Events {
   // The callbacks below get the address of an Events as their client data, so it must outlive the
   // calls that can reach it. Every call appends one entry, which makes a vector's size the number
   // of calls so far. Sockets collected in connected belong to the test, which has to close them.
   std::vector<AsyncSocket *> connected;
   std::vector<std::string> received;
   std::vector<int> sent;
   std::vector<int> errors;
};

void
OnConnect(AsyncSocket *asock, void *cd)
{
   static_cast<Events *>(cd)->connected.push_back(asock);
}

void
OnRecv(void *buf, int len, AsyncSocket *, void *cd)
{
   // The bytes are copied out at once, because a receive that re-arms itself writes the next
   // delivery into the same buffer. The explicit length keeps zero bytes and needs no terminator.
   static_cast<Events *>(cd)->received.emplace_back(static_cast<char *>(buf), len);
}

void
OnSend(void *, int len, AsyncSocket *, void *cd)
{
   static_cast<Events *>(cd)->sent.push_back(len);
}

void
OnError(int err, AsyncSocket *, void *cd)
{
   static_cast<Events *>(cd)->errors.push_back(err);
}

// Each test gets its own poll loop and its own recursive lock. Registered callbacks run while the
// test is inside RunUntil or a library call that waits or closes, so between those calls the
// recorded Events stand still. A test has to close its sockets before it ends, since TearDown
// takes the loop and the lock away.
class AsyncSocketTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      // Writing to a peer that has gone would otherwise raise SIGPIPE and end the whole test
      // program. With the signal ignored the write fails with EPIPE, and the forked children
      // inherit the setting.
      signal(SIGPIPE, SIG_IGN);
      nvltest::LogLines::Shared();
      PollDefaultOptions opts = {true, nullptr, nullptr};
      PollDefault_Init(&opts);
      lock = MXUser_CreateRecLock("asockTestLock", 0xf0002000);
      // The null last field selects the Poll loop; the VMDB tests put their poll object there. The
      // lock is the one that owner callbacks run under, and the DoOneMsg test passes null in its
      // place.
      params = {0, lock, POLL_CS_MAIN, nullptr};
   }
   void TearDown() override
   {
      // Poll goes first, because the callbacks registered with it run under this lock. Destroying
      // the lock earlier would leave registrations that refer to a dead lock.
      Poll_Shutdown();
      MXUser_DestroyRecLock(lock);
   }
   /* Runs the loop until pred holds; false when it never did. */
   bool RunUntil(const std::function<bool()> &pred, int ms = 5000)
   {
      // A predicate that can't become true, as in RunUntil([] { return false; }, 200), is used on
      // purpose: it keeps the loop turning for the whole time, so that a test can show that
      // nothing more is delivered. The result is ignored in those calls.
      return nvltest::RunPollUntil(pred, ms);
   }
   // The connect finishes asynchronously, so the error handler can still be set before the loop
   // first runs. The wait is for a non-empty connected list, so ev must not already hold a
   // connection. Callers only test for null: a connect that does not finish is recorded as a
   // failed expectation, and the socket is still returned for the caller to close.
   AsyncSocket *ConnectTo(int port, Events *ev)
   {
      int err = -1;
      AsyncSocket *s = AsyncSocket_Connect("127.0.0.1", (unsigned)port, OnConnect, ev,
                                           0, &params, &err);
      EXPECT_NE(s, nullptr) << err;
      if (s != nullptr) {
         EXPECT_EQ(AsyncSocket_SetErrorFn(s, OnError, ev), 0);
         EXPECT_TRUE(RunUntil([&] { return !ev->connected.empty(); }));
         EXPECT_EQ(AsyncSocket_GetState(s), AsyncSocketConnected);
      }
      return s;
   }

   MXUserRecLock *lock = nullptr;
   AsyncSocketPollParams params;
};

// The child sends 3 * 40 = 120 bytes against a buffer of 100. One delivery is due, made of 40 + 40
// + 20 bytes, and the last 20 bytes wait in the buffer for a second delivery that never fills up.
TEST_F(AsyncSocketTest, ReceiveFillsTheBufferExactlyAndReArms)
{
   nvltest::ReservedTcpPort reserved;   /* until the listener (address reuse) takes it */
   int port = reserved.Port();
   Signal go;
   Child child([&] {
      int l = ListenTcp(port);
      go.Post();
      int c = accept(l, nullptr, nullptr);
      for (int i = 0; i < 3; i++) {
         char chunk[40];
         memset(chunk, 'a' + i, sizeof chunk);
         if (!WriteAll(c, chunk, sizeof chunk)) {
            return 1;
         }
         // The pause makes it likely that the chunks arrive as separate reads, so the receive has
         // to add up several short reads before it calls back.
         usleep(20000);
      }
      char c2;
      return read(c, &c2, 1) == 0 ? 0 : 2;   /* wait for the parent's close */
   });
   ASSERT_TRUE(go.Await());

   Events ev;
   AsyncSocket *s = ConnectTo(port, &ev);
   ASSERT_NE(s, nullptr);
   char buf[100];
   ASSERT_EQ(AsyncSocket_Recv(s, buf, sizeof buf, OnRecv, &ev), 0);
   ASSERT_TRUE(RunUntil([&] { return ev.received.size() == 1; }));
   EXPECT_EQ(ev.received[0], std::string(40, 'a') + std::string(40, 'b') +
                             std::string(20, 'c'));

   /* The remaining 20 bytes went into the re-armed buffer. */
   int partial = -1;
   void *rbuf = nullptr;
   void *rfn = nullptr;
   // The loop runs on for 200 ms so that the last 20 bytes are really read. Cancelling straight
   // after the first delivery could find fewer of them in the buffer.
   RunUntil([] { return false; }, 200);
   // Cancelling hands back the state of the pending receive: how many bytes it had gathered, its
   // buffer and its callback. The false asks for no force, which is enough here because no send is
   // queued.
   EXPECT_EQ(AsyncSocket_CancelRecv(s, &partial, &rbuf, &rfn, false), 0);
   EXPECT_EQ(partial, 20);
   EXPECT_EQ(rbuf, buf);
   EXPECT_EQ(rfn, (void *)OnRecv);
   EXPECT_EQ(std::string(buf, 20), std::string(20, 'c'));
   EXPECT_EQ(ev.received.size(), 1u);
   EXPECT_EQ(AsyncSocket_Close(s), 0);
   EXPECT_EQ(child.Wait(), 0);
}

TEST_F(AsyncSocketTest, PartialReceiveDeliversEachReadAndPeerCloseIsError4)
{
   nvltest::ReservedTcpPort reserved;   /* until the listener (address reuse) takes it */
   int port = reserved.Port();
   Signal go, next;
   Child child([&] {
      int l = ListenTcp(port);
      go.Post();
      int c = accept(l, nullptr, nullptr);
      // The child holds "world!" back until the parent has seen "hello". Sent back to back, the
      // two could be read together as one delivery of 11 bytes, and the count of two would not be
      // reliable.
      if (!WriteAll(c, "hello", 5) || !next.Await() || !WriteAll(c, "world!", 6) ||
          !next.Await()) {
         return 1;
      }
      close(c);
      return 0;
   });
   ASSERT_TRUE(go.Await());

   Events ev;
   AsyncSocket *s = ConnectTo(port, &ev);
   ASSERT_NE(s, nullptr);
   char buf[4096];
   // The buffer has room for 4096 bytes, yet 5 bytes are enough for a callback. This is the
   // difference from AsyncSocket_Recv, which would wait for the buffer to fill. The receive stays
   // registered, so one call serves both messages.
   ASSERT_EQ(AsyncSocket_RecvPartial(s, buf, sizeof buf, OnRecv, &ev), 0);
   ASSERT_TRUE(RunUntil([&] { return ev.received.size() == 1; }));
   next.Post();
   ASSERT_TRUE(RunUntil([&] { return ev.received.size() == 2; }));
   EXPECT_EQ(ev.received[0], "hello");
   EXPECT_EQ(ev.received[1], "world!");

   next.Post();
   ASSERT_TRUE(RunUntil([&] { return !ev.errors.empty(); }));
   // An orderly close by the peer reaches the error handler with its own code. A reset is reported
   // differently, as ASOCKERR_GENERIC with an errno, which the reset test checks.
   EXPECT_EQ(ev.errors[0], ASOCKERR_REMOTE_DISCONNECT);
   EXPECT_STREQ(AsyncSocket_ErrorText(ev.errors[0]), "Remote disconnected");
   EXPECT_TRUE(Logged("recv detected remote shutdown"));
   EXPECT_EQ(AsyncSocket_Close(s), 0);
   EXPECT_EQ(child.Wait(), 0);
}

/*
 * A plain socket does one read per readable event, however much is queued
 * (other callbacks of the loop get their turn); the websocket's read burst
 * is its transport's alone.
 */
TEST_F(AsyncSocketTest, APlainSocketReadsOncePerEvent)
{
   nvltest::ReservedTcpPort reserved;   /* until the listener (address reuse) takes it */
   int port = reserved.Port();
   Signal go, written, done;
   Child child([&] {
      int l = ListenTcp(port);
      go.Post();
      int c = accept(l, nullptr, nullptr);
      std::string data(3000, 'x');
      if (!WriteAll(c, data.data(), data.size())) {
         return 1;
      }
      written.Post();
      return done.Await() ? 0 : 2;
   });
   ASSERT_TRUE(go.Await());

   Events ev;
   AsyncSocket *s = ConnectTo(port, &ev);
   ASSERT_NE(s, nullptr);
   ASSERT_TRUE(written.Await());
   int fd = AsyncSocket_GetFd(s);
   int queued = 0;
   // The child's signal says that its write has returned, not that the bytes can be read here.
   // Polling FIONREAD until 3000 bytes are queued makes sure that a single read has more waiting
   // than it can take, for which the one-read rule is then checked.
   for (int i = 0; i < 5000 && (ioctl(fd, FIONREAD, &queued) != 0 || queued < 3000); i++) {
      usleep(1000);
   }
   ASSERT_EQ(queued, 3000);

   char buf[1000];
   ASSERT_EQ(AsyncSocket_RecvPartial(s, buf, sizeof buf, OnRecv, &ev), 0);
   ASSERT_TRUE(RunUntil([&] { return !ev.received.empty(); }));
   // The loop stops as soon as the predicate holds, so this looks at the state after one event:
   // 1000 bytes delivered and 3000 - 1000 = 2000 still in the kernel. A socket that kept reading
   // would show more deliveries and a smaller queue. Two further events then bring the count to 3.
   EXPECT_EQ(ev.received.size(), 1u);
   EXPECT_EQ(ioctl(fd, FIONREAD, &queued), 0);
   EXPECT_EQ(queued, 2000);
   ASSERT_TRUE(RunUntil([&] { return ev.received.size() == 3; }));
   done.Post();
   EXPECT_EQ(AsyncSocket_Close(s), 0);
   EXPECT_EQ(child.Wait(), 0);
}

/* A peer that resets the connection is a receive error, not "would block". */
TEST_F(AsyncSocketTest, PeerResetIsReportedAsAReceiveError)
{
   nvltest::ReservedTcpPort reserved;   /* until the listener (address reuse) takes it */
   int port = reserved.Port();
   Signal go, unread;
   Child child([&] {
      int l = ListenTcp(port);
      go.Post();
      int c = accept(l, nullptr, nullptr);
      /* Closing with our byte still unread makes the close a reset. */
      if (c < 0 || !unread.Await()) {
         return 1;
      }
      // SendBlocking returns when the byte is with the parent's kernel. The short pause gives it
      // time to reach the child's receive queue, since a close with an empty queue would be an
      // orderly end and not a reset.
      usleep(20000);
      close(c);
      return 0;
   });
   ASSERT_TRUE(go.Await());
   Events ev;
   AsyncSocket *s = ConnectTo(port, &ev);
   ASSERT_NE(s, nullptr);
   char buf[16];
   ASSERT_EQ(AsyncSocket_Recv(s, buf, sizeof buf, OnRecv, &ev), 0);
   char x[1] = {'x'};
   int sent = 0;
   ASSERT_EQ(AsyncSocket_SendBlocking(s, x, 1, &sent, 1000), 0);
   unread.Post();
   ASSERT_TRUE(RunUntil([&] { return !ev.errors.empty(); }));
   // The system's error is reported as the generic code, and the errno itself is kept on the
   // socket for AsyncSocket_GetGenericErrno. The receive was armed before the reset, so this error
   // arrives through the loop.
   EXPECT_EQ(ev.errors[0], ASOCKERR_GENERIC);
   EXPECT_EQ(AsyncSocket_GetGenericErrno(s), ECONNRESET);
   EXPECT_TRUE(Logged("recv error " + std::to_string(ECONNRESET) + ":"));
   EXPECT_TRUE(ev.received.empty());
   EXPECT_EQ(AsyncSocket_Close(s), 0);
   EXPECT_EQ(child.Wait(), 0);
}

TEST_F(AsyncSocketTest, QueuedSendsCompleteInOrderAndBlockingCallsTimeOut)
{
   nvltest::ReservedTcpPort reserved;   /* until the listener (address reuse) takes it */
   int port = reserved.Port();
   Signal go;
   const size_t total = 3 * 200000;
   Child child([&] {
      int l = ListenTcp(port);
      go.Post();
      int c = accept(l, nullptr, nullptr);
      std::vector<char> data(total);
      if (!ReadAll(c, data.data(), data.size())) {
         return 1;
      }
      /* Echo a digest: the sum of all bytes and the last byte. */
      unsigned long sum = 0;
      for (char ch : data) {
         sum += (unsigned char)ch;
      }
      char reply[32];
      // The sum shows lost or changed bytes, and the last byte shows that the third buffer came
      // last. For 200000 bytes each of 'x' (120), 'y' (121) and 'z' (122) the sum is 200000 * 363
      // = 72600000, so the reply is "72600000/z".
      int n = snprintf(reply, sizeof reply, "%lu/%c", sum, data.back());
      WriteAll(c, reply, (size_t)n);
      char c2;
      return read(c, &c2, 1) == 0 ? 0 : 2;
   });
   ASSERT_TRUE(go.Await());

   Events ev;
   AsyncSocket *s = ConnectTo(port, &ev);
   ASSERT_NE(s, nullptr);
   std::vector<std::vector<char>> bufs;
   unsigned long sum = 0;
   for (int i = 0; i < 3; i++) {
      bufs.emplace_back(200000, (char)('x' + i));
      sum += 200000UL * (unsigned char)('x' + i);
   }
   // Three sends are queued without running the loop between them. Their buffers stay alive and
   // unchanged in bufs until all the callbacks have come.
   for (auto &b : bufs) {
      ASSERT_EQ(AsyncSocket_Send(s, b.data(), (int)b.size(), OnSend, &ev), 0);
   }
   ASSERT_TRUE(RunUntil([&] { return ev.sent.size() == 3; }));
   // A send calls back once, with the full length of its own buffer, however many writes it took
   // to get the bytes out.
   EXPECT_EQ(ev.sent, (std::vector<int>{200000, 200000, 200000}));

   char reply[64] = {};
   int got = 0;
   std::string expect = std::to_string(sum) + "/z";
   // The blocking receive waits until the requested length is complete, so it asks for exactly the
   // size of the expected reply. One byte more would make it run into the time-out.
   EXPECT_EQ(AsyncSocket_RecvBlocking(s, reply, (int)expect.size(), &got, 5000), 0);
   EXPECT_EQ(std::string(reply, got), expect);

   /* Nothing more is coming: the blocking receive times out. */
   EXPECT_EQ(AsyncSocket_RecvBlocking(s, reply, 1, &got, 50), ASOCKERR_TIMEOUT);
   // got still held the length of the reply from the call before, so the 0 shows that a receive
   // that times out reports its own count. The next call uses a time-out of 0, which gives up with
   // the same code when nothing is waiting.
   EXPECT_EQ(got, 0);
   EXPECT_EQ(AsyncSocket_RecvPartialBlocking(s, reply, 10, &got, 0), ASOCKERR_TIMEOUT);
   EXPECT_EQ(AsyncSocket_Close(s), 0);
   EXPECT_EQ(child.Wait(), 0);
}

TEST_F(AsyncSocketTest, ConnectRefusedReportsConnectionError)
{
   nvltest::ReservedTcpPort reserved;   /* bound, never listening: connects are refused */
   int port = reserved.Port();
   Events ev;
   int err = -1;
   AsyncSocket *s = AsyncSocket_Connect("127.0.0.1", (unsigned)port, OnConnect, &ev, 0,
                                        &params, &err);
   // A refusal on loopback can be known before the connect call returns or only later from the
   // loop, so both outcomes are accepted. In the first, Connect gives null and sets err; in the
   // second, the socket exists and the error handler gets the code.
   if (s != nullptr) {
      AsyncSocket_SetErrorFn(s, OnError, &ev);
      ASSERT_TRUE(RunUntil([&] { return !ev.errors.empty(); }));
      EXPECT_EQ(ev.errors[0], ASOCKERR_CONNECT);
      // A failed connect does not change the state by itself. The socket remains the owner's and
      // still has to be closed.
      EXPECT_EQ(AsyncSocket_GetState(s), AsyncSocketConnecting);
      EXPECT_EQ(AsyncSocket_GetGenericErrno(s), ECONNREFUSED);
      EXPECT_EQ(AsyncSocket_Close(s), 0);
   } else {
      EXPECT_EQ(err, ASOCKERR_CONNECT);
   }
   EXPECT_TRUE(ev.connected.empty());

   // These two calls are refused from their arguments alone, so there is no socket to close and
   // the loop is not needed. 70000 is above 65535, the largest TCP port.
   EXPECT_EQ(AsyncSocket_Connect(nullptr, 1, OnConnect, &ev, 0, &params, &err), nullptr);
   EXPECT_EQ(err, ASOCKERR_INVAL);
   EXPECT_EQ(AsyncSocket_Connect("127.0.0.1", 70000, OnConnect, &ev, 0, &params, &err),
             nullptr);
   EXPECT_EQ(err, ASOCKERR_ADDRUNRESV);
   EXPECT_TRUE(Logged("SOCKET port number requested (70000) is out of range."));
}

/* True when "localhost" has an IPv6 address here (some hosts files lack ::1). */
bool
LocalhostHasIPv6()
{
   struct addrinfo hints = {};
   struct addrinfo *res = nullptr;
   hints.ai_family = AF_INET6;
   hints.ai_socktype = SOCK_STREAM;
   bool ok = getaddrinfo("localhost", "1", &hints, &res) == 0;
   // res stays null when the lookup fails, so the free is skipped then. The answer decides whether
   // the listener test expects one connection or two.
   if (res != nullptr) {
      freeaddrinfo(res);
   }
   return ok;
}

TEST_F(AsyncSocketTest, LocalhostListenersShareOnePort)
{
   bool v6 = LocalhostHasIPv6();
   Events ev;
   int err = -1;
   // Port 0 lets the system choose. The listener for the second address family must then use the
   // port that the first one got, because the child connects to both addresses with the single
   // number from AsyncSocket_GetPort.
   AsyncSocket *l = AsyncSocket_Listen("localhost", 0, OnConnect, &ev, &params, &err);
   ASSERT_NE(l, nullptr) << err;
   int port = AsyncSocket_GetPort(l);
   ASSERT_GT(port, 0);
   EXPECT_EQ(AsyncSocket_GetState(l), AsyncSocketListening);
   char *ip = nullptr;
   ASSERT_EQ(AsyncSocket_GetINETIPStr(l, AF_INET, &ip), 0);
   EXPECT_STREQ(ip, "127.0.0.1");
   free(ip);
   // The old string has just been freed. With the pointer cleared, the later free gets null, which
   // does nothing, when the IPv6 query fails without storing a string.
   ip = nullptr;
   EXPECT_EQ(AsyncSocket_GetINETIPStr(l, AF_INET6, &ip), v6 ? 0 : ASOCKERR_INVAL);
   if (v6) {
      EXPECT_STREQ(ip, "::1");
   }
   free(ip);

   Child child([&] {
      int a = ConnectTcp(AF_INET, "127.0.0.1", port);
      int b = v6 ? ConnectTcp(AF_INET6, "::1", port) : -1;
      // Each connection sends a digit for its address family. The parent joins the digit with the
      // remote address it reads, so that a connection reported with the other one's address would
      // be noticed.
      if (a < 0 || !WriteAll(a, "4", 1) || (v6 && (b < 0 || !WriteAll(b, "6", 1)))) {
         return 1;
      }
      char c;
      return read(a, &c, 1) == 0 && (!v6 || read(b, &c, 1) == 0) ? 0 : 2;
   });
   size_t want = v6 ? 2 : 1;
   ASSERT_TRUE(RunUntil([&] { return ev.connected.size() == want; }));

   std::vector<std::string> remotes;
   for (AsyncSocket *a : ev.connected) {
      EXPECT_EQ(AsyncSocket_GetState(a), AsyncSocketConnected);
      char one = 0;
      int got = 0;
      EXPECT_EQ(AsyncSocket_RecvBlocking(a, &one, 1, &got, 5000), 0);
      char *rip = nullptr;
      EXPECT_EQ(AsyncSocket_GetRemoteIPStr(a, &rip), 0);
      remotes.push_back(std::string(1, one) + "@" + (rip ? rip : "?"));
      free(rip);
      uint32_t rport = 0;
      EXPECT_EQ(AsyncSocket_GetRemotePort(a, &rport), 0);
      EXPECT_GT(rport, 0u);
      EXPECT_EQ(AsyncSocket_Close(a), 0);
   }
   std::sort(remotes.begin(), remotes.end());
   std::vector<std::string> expect = {"4@127.0.0.1"};
   if (v6) {
      expect.push_back("6@::1");
   }
   EXPECT_EQ(remotes, expect);
   EXPECT_EQ(child.Wait(), 0);
   EXPECT_EQ(AsyncSocket_Close(l), 0);
}

/* "::1" and "127.0.0.1" on one port, accepted by WaitForConnection. */
TEST_F(AsyncSocketTest, LoopbackListenerPairAndWaitForConnection)
{
   Events ev;
   int err = -1;
   nvltest::ReservedTcpPort reserved;   /* until the listener (address reuse) takes it */
   int port = reserved.Port();
   AsyncSocket *l = AsyncSocket_ListenLoopback((unsigned)port, OnConnect, &ev, &params,
                                               &err);
   ASSERT_NE(l, nullptr) << err;
   EXPECT_EQ(AsyncSocket_GetPort(l), port);
   char *ip = nullptr;
   ASSERT_EQ(AsyncSocket_GetINETIPStr(l, AF_INET6, &ip), 0);
   EXPECT_STREQ(ip, "::1");
   free(ip);

   Child child([&] {
      int a = ConnectTcp(AF_INET6, "::1", port);
      int b = ConnectTcp(AF_INET, "127.0.0.1", port);
      char c;
      return a >= 0 && b >= 0 && read(a, &c, 1) == 0 && read(b, &c, 1) == 0 ? 0 : 1;
   });
   // One call takes in one connection and runs OnConnect for it, so two calls are needed for the
   // child's two connects. RunUntil is not used here: the wait itself does the accepting.
   EXPECT_EQ(AsyncSocket_WaitForConnection(l, 5000), 0);
   EXPECT_EQ(AsyncSocket_WaitForConnection(l, 5000), 0);
   ASSERT_EQ(ev.connected.size(), 2u);
   std::vector<std::string> remotes;
   for (AsyncSocket *a : ev.connected) {
      char *rip = nullptr;
      EXPECT_EQ(AsyncSocket_GetRemoteIPStr(a, &rip), 0);
      remotes.push_back(rip != nullptr ? rip : "?");
      free(rip);
      EXPECT_EQ(AsyncSocket_Close(a), 0);
   }
   std::sort(remotes.begin(), remotes.end());
   EXPECT_EQ(remotes, (std::vector<std::string>{"127.0.0.1", "::1"}));
   EXPECT_EQ(child.Wait(), 0);
   /* Nobody else connects: the wait gives up. */
   EXPECT_EQ(AsyncSocket_WaitForConnection(l, 20), ASOCKERR_TIMEOUT);
   EXPECT_EQ(AsyncSocket_Close(l), 0);
}

TEST_F(AsyncSocketTest, UnixSocketsListenConnectAndRefuseLongPaths)
{
   nvltest::TempDir dir;
   Events ev;
   int err = -1;

   /* Paths of 107 bytes fit the address with their terminator; 108 do not. */
   std::string base = dir.Path() + "/";
   // The directory name differs from run to run, so the padding is worked out from its length.
   // With a base of 20 bytes it is 87 letters, and the path always comes to 107. The base must be
   // shorter than that, as the subtraction is unsigned.
   std::string fits = base + std::string(107 - base.size(), 'p');
   std::string tooLong = fits + "q";
   ASSERT_EQ(fits.size(), 107u);

   AsyncSocket *l = AsyncSocket_ListenUnix(fits.c_str(), OnConnect, &ev, &params, &err);
   ASSERT_NE(l, nullptr) << err;

   Child child([&] {
      int c = ConnectUnixPath(fits);
      if (c < 0 || !WriteAll(c, "unix", 4)) {
         return 1;
      }
      char b;
      return read(c, &b, 1) == 0 ? 0 : 2;
   });
   ASSERT_TRUE(RunUntil([&] { return ev.connected.size() == 1; }));
   char buf[4];
   int got = 0;
   EXPECT_EQ(AsyncSocket_RecvBlocking(ev.connected[0], buf, 4, &got, 5000), 0);
   EXPECT_EQ(std::string(buf, 4), "unix");
   /* No IP address on a Unix-domain socket. */
   char *rip = nullptr;
   EXPECT_EQ(AsyncSocket_GetRemoteIPStr(ev.connected[0], &rip), ASOCKERR_GENERIC);
   EXPECT_EQ(AsyncSocket_Close(ev.connected[0]), 0);
   EXPECT_EQ(child.Wait(), 0);

   /* Our own client side to our own listener. */
   Events cev;
   AsyncSocket *c = AsyncSocket_ConnectUnix(fits.c_str(), OnConnect, &cev, 0, &params, &err);
   ASSERT_NE(c, nullptr);
   // Both ends live in this process, so one loop has to produce two events: the client's own
   // connect in cev and the listener's accept in ev. That is the second entry of ev, because the
   // child's connection was the first.
   ASSERT_TRUE(RunUntil([&] { return cev.connected.size() == 1 && ev.connected.size() == 2; }));
   EXPECT_EQ(AsyncSocket_Close(c), 0);
   EXPECT_EQ(AsyncSocket_Close(ev.connected[1]), 0);

   err = -7;
   EXPECT_EQ(AsyncSocket_ConnectUnix(tooLong.c_str(), OnConnect, &cev, 0, &params, &err),
             nullptr);
   EXPECT_EQ(err, -7);   /* the out error is left alone */
   EXPECT_TRUE(Logged("SOCKET Path '" + tooLong + "' is too long for a unix domain socket!"));
   EXPECT_EQ(AsyncSocket_ListenUnix(tooLong.c_str(), OnConnect, &ev, &params, &err), nullptr);
   EXPECT_EQ(AsyncSocket_Close(l), 0);
}

/* The descriptor travels both ways between two processes and works. */
TEST_F(AsyncSocketTest, PassedDescriptorsArriveUsable)
{
   int sv[2];
   ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
   Child child([&] {
      // The child gives up its copy of the parent's end. If it kept the copy, its last read would
      // not see the end of the stream after the parent has closed the socket. The parent drops
      // sv[1] for the matching reason.
      close(sv[0]);
      /* The data first, then one zero byte carrying the parent's pipe end. */
      char payload[8];
      // Eight bytes are seven letters and the terminator, the same size as the parent's payload
      // array. Reading exactly that many leaves the following byte, and the descriptor attached to
      // it, for recvmsg.
      if (!ReadAll(sv[1], payload, 8) || memcmp(payload, "payload", 8) != 0) {
         return 7;
      }
      char byte;
      char control[CMSG_SPACE(sizeof(int))];
      iovec iov = {&byte, 1};
      msghdr msg = {};
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      if (recvmsg(sv[1], &msg, 0) != 1 || byte != 0) {
         return 1;
      }
      cmsghdr *cm = CMSG_FIRSTHDR(&msg);
      if (cm == nullptr || cm->cmsg_type != SCM_RIGHTS) {
         return 2;
      }
      int got;
      // The descriptor number is copied out with memcpy because the data area of a control message
      // need not be aligned for an int. The number is a new one in this process and refers to the
      // parent's pipe.
      memcpy(&got, CMSG_DATA(cm), sizeof got);
      if (!WriteAll(got, "via-passed-fd", 13)) {
         return 3;
      }
      close(got);

      /* Send one of our own: a pipe read end with bytes waiting. */
      int p[2];
      if (pipe(p) != 0 || !WriteAll(p[1], "from-child", 10)) {
         return 4;
      }
      close(p[1]);
      char data[3] = {'a', 'b', 'c'};
      iovec iov2 = {data, 3};
      msghdr m2 = {};
      char ctl2[CMSG_SPACE(sizeof(int))] = {};
      m2.msg_iov = &iov2;
      m2.msg_iovlen = 1;
      m2.msg_control = ctl2;
      m2.msg_controllen = sizeof ctl2;
      cmsghdr *c2 = CMSG_FIRSTHDR(&m2);
      c2->cmsg_level = SOL_SOCKET;
      c2->cmsg_type = SCM_RIGHTS;
      c2->cmsg_len = CMSG_LEN(sizeof(int));
      memcpy(CMSG_DATA(c2), &p[0], sizeof(int));
      if (sendmsg(sv[1], &m2, 0) != 3) {
         return 5;
      }
      // Closing right after sendmsg is fine: a descriptor in flight holds its own reference to the
      // open pipe, so the parent still receives a working read end.
      close(p[0]);
      char c;
      return read(sv[1], &c, 1) == 0 ? 0 : 6;
   });
   close(sv[1]);

   Events ev;
   int err = -1;
   AsyncSocket *s = AsyncSocket_AttachToFd(sv[0], &params, &err);
   ASSERT_NE(s, nullptr) << err;
   EXPECT_EQ(AsyncSocket_GetState(s), AsyncSocketConnected);
   EXPECT_EQ(AsyncSocket_GetFd(s), sv[0]);
   EXPECT_TRUE(fcntl(sv[0], F_GETFL) & O_NONBLOCK);
   AsyncSocket_SetErrorFn(s, OnError, &ev);

   int p[2];
   ASSERT_EQ(pipe(p), 0);
   char payload[8] = "payload";
   ASSERT_EQ(AsyncSocket_SendWithFd(s, payload, 8, p[1], OnSend, &ev), 0);
   ASSERT_TRUE(RunUntil([&] { return ev.sent.size() == 1; }));
   EXPECT_EQ(ev.sent[0], 8);   /* the fd entry reports the data's length */
   // The parent's copy may go only after OnSend has been called, since the descriptor has to be
   // open when it is really sent. Closing it straight after AsyncSocket_SendWithFd could leave the
   // queued entry with a dead number.
   close(p[1]);
   char via[13];
   ASSERT_TRUE(ReadAll(p[0], via, sizeof via));
   EXPECT_EQ(std::string(via, 13), "via-passed-fd");
   close(p[0]);

   char data[3];
   ASSERT_EQ(AsyncSocket_RecvPassedFd(s, data, 3, OnRecv, &ev), 0);
   ASSERT_TRUE(RunUntil([&] { return ev.received.size() == 1; }));
   EXPECT_EQ(ev.received[0], "abc");
   // Asking for the descriptor moves its ownership to the caller, which is why the test closes fd
   // itself and a second request gets -1.
   int fd = AsyncSocket_GetReceivedFd(s);
   ASSERT_GE(fd, 0);
   EXPECT_EQ(AsyncSocket_GetReceivedFd(s), -1);   /* handed over once */
   char from[10];
   ASSERT_TRUE(ReadAll(fd, from, sizeof from));
   EXPECT_EQ(std::string(from, 10), "from-child");
   close(fd);
   EXPECT_EQ(AsyncSocket_Close(s), 0);
   EXPECT_EQ(child.Wait(), 0);
}

/* ---- closing from callbacks (run under ASan) ---- */

struct CloseCtx {
   // The value -1 means that the close has not been tried yet. The test waits for it to change, so
   // the callbacks must store the result of AsyncSocket_Close here.
   int closeResult = -1;
   int secondClose = -1;
   int calls = 0;
};

void
CloseInRecv(void *, int, AsyncSocket *asock, void *cd)
{
   CloseCtx *c = static_cast<CloseCtx *>(cd);
   c->calls++;
   // The extra reference has to be taken before the first close. It lets the second close and the
   // state query below work on a live record, and after the release at the end asock must not be
   // used.
   AsyncSocket_AddRef(asock);
   c->closeResult = AsyncSocket_Close(asock);
   /* Still valid: our reference and the poll callback's keep it alive. */
   c->secondClose = AsyncSocket_Close(asock);
   EXPECT_EQ(AsyncSocket_GetState(asock), AsyncSocketClosed);
   AsyncSocket_Release(asock);
}

void
CloseInSend(void *, int, AsyncSocket *asock, void *cd)
{
   CloseCtx *c = static_cast<CloseCtx *>(cd);
   // The close completes the other queued send before it returns, so this function is entered
   // again from inside its own call. The increment comes first, so the inner call sees calls == 1
   // and does not close again. Both calls have been counted by the time closeResult is stored.
   if (c->calls++ == 0) {
      c->closeResult = AsyncSocket_Close(asock);
   }
}

TEST_F(AsyncSocketTest, CloseFromInsideCallbacksIsSafe)
{
   struct Case {
      const char *name;
      bool inRecv;
   } cases[] = {{"recv", true}, {"send", false}};

   for (const Case &k : cases) {
      int sv[2];
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
      AsyncSocket *s = AsyncSocket_AttachToFd(sv[0], &params, nullptr);
      ASSERT_NE(s, nullptr);
      Events ev;
      AsyncSocket_SetErrorFn(s, OnError, &ev);
      CloseCtx ctx;
      char buf[4];
      char out[2][4] = {{'a', 'b', 'c', 'd'}, {'e', 'f', 'g', 'h'}};
      if (k.inRecv) {
         // Eight bytes are two full buffers of four. Had the receive loop gone on after the close
         // in the first callback, the second half would have caused a second call.
         ASSERT_EQ(write(sv[1], "abcdabcd", 8), 8);
         ASSERT_EQ(AsyncSocket_Recv(s, buf, 4, CloseInRecv, &ctx), 0);
      } else {
         ASSERT_EQ(AsyncSocket_Send(s, out[0], 4, CloseInSend, &ctx), 0);
         ASSERT_EQ(AsyncSocket_Send(s, out[1], 4, CloseInSend, &ctx), 0);
      }
      ASSERT_TRUE(RunUntil([&] { return ctx.closeResult != -1; })) << k.name;
      RunUntil([] { return false; }, 50);
      EXPECT_EQ(ctx.closeResult, 0) << k.name;
      if (k.inRecv) {
         EXPECT_EQ(ctx.secondClose, ASOCKERR_CLOSED);
         EXPECT_TRUE(Logged("AsyncTCPSocketClose() called on already closed asock!"));
         EXPECT_TRUE(Logged("owner closed connection in recv callback"));
         EXPECT_EQ(ctx.calls, 1);   /* the second buffer-full is never read */
      } else {
         /* The closing callback ran first; close completed the other with 0. */
         EXPECT_EQ(ctx.calls, 2);
      }
      EXPECT_TRUE(ev.errors.empty()) << k.name;
      char c;
      /* The socket is closed (unread bytes make that a reset for the peer). */
      if (k.inRecv) {
         // Either answer shows that the socket is gone: 0 is an orderly end and -1 a reset. On the
         // send side the first four bytes went out before the close, so the peer can still read
         // one.
         EXPECT_LE(read(sv[1], &c, 1), 0);
      } else {
         EXPECT_EQ(read(sv[1], &c, 1), 1);
      }
      close(sv[1]);
   }
}

/* An owner that closes its socket from the callback that reports to it. */
struct ClosingOwner {
   int connected = 0;
   int calls = 0;
   int lastError = -1;
   int closeResult = -1;
};

void
NoteConnect(AsyncSocket *, void *cd)
{
   static_cast<ClosingOwner *>(cd)->connected++;
}

void
CloseOnConnect(AsyncSocket *asock, void *cd)
{
   ClosingOwner *o = static_cast<ClosingOwner *>(cd);
   // calls counts the callbacks that close the socket, while NoteConnect has its own counter. The
   // test can therefore demand exactly one closing callback in both cases.
   o->calls++;
   o->closeResult = AsyncSocket_Close(asock);
}

void
CloseOnError(int err, AsyncSocket *asock, void *cd)
{
   ClosingOwner *o = static_cast<ClosingOwner *>(cd);
   o->calls++;
   o->lastError = err;
   o->closeResult = AsyncSocket_Close(asock);
}

void
IgnoreRecv(void *, int, AsyncSocket *, void *)
{
}

/*
 * No reference of the owner's own: the poll callback's keeps the socket
 * alive until it returns (ASan reports any later touch of the record).
 */
TEST_F(AsyncSocketTest, OwnerClosingFromConnectOrErrorCallbackIsSafe)
{
   struct Case {
      const char *name;
      bool inConnect;
   } cases[] = {{"error after the peer closed", false}, {"connect", true}};

   for (const Case &k : cases) {
      nvltest::ReservedTcpPort reserved;   /* until the listener (address reuse) takes it */
      int port = reserved.Port();
      Signal go;
      Child child([&] {
         int l = ListenTcp(port);
         go.Post();
         int c = accept(l, nullptr, nullptr);
         if (c < 0) {
            return 1;
         }
         // In the error case the peer closes at once, so the parent's receive ends in an error. In
         // the connect case the child stays and waits for the end of stream, which shows that a
         // close from the connect callback really ends the connection.
         if (!k.inConnect) {
            close(c);
            return 0;
         }
         char b;
         return read(c, &b, 1) == 0 ? 0 : 2;   /* our close */
      });
      ASSERT_TRUE(go.Await());
      ClosingOwner o;
      int err = -1;
      AsyncSocket *s = AsyncSocket_Connect("127.0.0.1", (unsigned)port,
                                           k.inConnect ? CloseOnConnect : NoteConnect,
                                           &o, 0, &params, &err);
      ASSERT_NE(s, nullptr) << err;
      AsyncSocket_SetErrorFn(s, CloseOnError, &o);
      char buf[8];
      if (!k.inConnect) {
         // The receive is registered only after the connection is up. It passes no client data, as
         // IgnoreRecv uses none, and the peer sends nothing, so the error handler is what gets
         // called.
         ASSERT_TRUE(RunUntil([&] { return o.connected == 1; }));
         ASSERT_EQ(AsyncSocket_Recv(s, buf, sizeof buf, IgnoreRecv, nullptr), 0);
      }
      ASSERT_TRUE(RunUntil([&] { return o.closeResult != -1; })) << k.name;
      RunUntil([] { return false; }, 50);   /* nothing fires for the freed socket */
      EXPECT_EQ(o.closeResult, 0) << k.name;
      EXPECT_EQ(o.calls, 1) << k.name;
      if (!k.inConnect) {
         EXPECT_EQ(o.lastError, ASOCKERR_REMOTE_DISCONNECT);
      }
      EXPECT_EQ(child.Wait(), 0) << k.name;
   }
}

TEST_F(AsyncSocketTest, CloseCompletesQueuedSendsAndCancelRespectsThem)
{
   int sv[2];
   ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
   // A 4096-byte request keeps the kernel's send buffer far below the 1 MiB message. Part of that
   // message is written and the rest stays queued, and the 100-byte message behind it can't start.
   int small = 4096;
   setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
   AsyncSocket *s = AsyncSocket_AttachToFd(sv[0], &params, nullptr);
   ASSERT_NE(s, nullptr);
   Events ev;
   AsyncSocket_SetErrorFn(s, OnError, &ev);
   std::vector<char> big(1 << 20, 'z');
   std::vector<char> second(100, 'y');
   char rbuf[16];

   ASSERT_EQ(AsyncSocket_Recv(s, rbuf, sizeof rbuf, OnRecv, &ev), 0);
   ASSERT_EQ(AsyncSocket_Send(s, big.data(), (int)big.size(), OnSend, &ev), 0);
   ASSERT_EQ(AsyncSocket_Send(s, second.data(), 100, OnSend, &ev), 0);
   ASSERT_TRUE(RunUntil([&] { return AsyncSocket_IsSendBufferFull(s) == 1; }));

   /* A queued send keeps a receive from being cancelled without force. */
   int partial = -1;
   EXPECT_EQ(AsyncSocket_CancelRecvUnlessSending(s, &partial, nullptr, nullptr),
             ASOCKERR_INVAL);
   // The refusal leaves partial at its first value and the receive in place. The four bytes
   // written next prove it: they are read into rbuf and then reported by the forced cancel.
   EXPECT_EQ(partial, -1);
   ASSERT_EQ(write(sv[1], "ping", 4), 4);
   RunUntil([] { return false; }, 50);
   EXPECT_EQ(AsyncSocket_CancelRecv(s, &partial, nullptr, nullptr, true), 0);
   EXPECT_EQ(partial, 4);   /* the receive stayed registered and got bytes */

   EXPECT_EQ(AsyncSocket_Close(s), 0);
   // The loop has not run since the close, so both callbacks were made from inside
   // AsyncSocket_Close. The first send reports the bytes it had already written, the second 0,
   // because none of its bytes went out.
   ASSERT_EQ(ev.sent.size(), 2u);
   EXPECT_GT(ev.sent[0], 0);
   EXPECT_LT(ev.sent[0], (int)big.size());
   EXPECT_EQ(ev.sent[1], 0);
   close(sv[1]);
}

/*
 * With a flush time-out the close writes the queue out first; when the
 * peer does not read in time, the close goes ahead and completes the send
 * with what was written.
 */
TEST_F(AsyncSocketTest, CloseWithAFlushTimeOutWritesTheQueueFirst)
{
   struct Case {
      const char *name;
      bool peerReads;
      int flushMs;
   } cases[] = {{"peer reads", true, 10000}, {"peer stalls", false, 100}};
   const int total = 16 << 20;   /* more than loopback buffers hold */

   for (const Case &k : cases) {
      nvltest::ReservedTcpPort reserved;   /* until the listener (address reuse) takes it */
      int port = reserved.Port();
      Signal go, start;
      Child child([&] {
         int l = ListenTcp(port);
         go.Post();
         int c = accept(l, nullptr, nullptr);
         // The stalling peer does not read until the parent posts start, which happens after the
         // close has returned. The flush therefore has to give up at 100 ms, with the socket
         // buffers full.
         if (c < 0 || (!k.peerReads && !start.Await())) {
            return 1;
         }
         std::vector<char> b(1 << 16);
         long got = 0;
         ssize_t n;
         while ((n = read(c, b.data(), b.size())) > 0) {
            got += n;
         }
         if (n < 0) {
            return 2;
         }
         // The total must match in the case where the peer reads and must fall short where it
         // stalls. Either way the stream has to end with a read of 0, so a close that gives up
         // still delivers what was written.
         return (got == total) == k.peerReads ? 0 : 3;
      });
      ASSERT_TRUE(go.Await());
      Events ev;
      AsyncSocket *s = ConnectTo(port, &ev);
      ASSERT_NE(s, nullptr);
      ASSERT_EQ(AsyncSocket_SetCloseOptions(s, k.flushMs, nullptr), 0);
      std::vector<char> big(total, 'f');
      ASSERT_EQ(AsyncSocket_Send(s, big.data(), total, OnSend, &ev), 0);
      // The capture is emptied so that the flush message checked below can only come from this
      // close. The close returns 0 in both cases: the time-out of the flush is logged and is not
      // the result of the call.
      nvltest::LogLines::Shared()->Clear();
      EXPECT_EQ(AsyncSocket_Close(s), 0) << k.name;
      ASSERT_EQ(ev.sent.size(), 1u) << k.name;
      if (k.peerReads) {
         EXPECT_EQ(ev.sent[0], total);
      } else {
         EXPECT_GT(ev.sent[0], 0);
         EXPECT_LT(ev.sent[0], total);
         EXPECT_TRUE(Logged("AsyncTCPSocket_Flush failed: Time-out error. Closing now."));
         start.Post();
      }
      EXPECT_EQ(child.Wait(), 0) << k.name;
   }
}

TEST_F(AsyncSocketTest, CloseWriteShutsTheSendingDirection)
{
   int sv[2];
   ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
   AsyncSocket *s = AsyncSocket_AttachToFd(sv[0], &params, nullptr);
   ASSERT_NE(s, nullptr);
   Events ev;
   AsyncSocket_SetErrorFn(s, OnError, &ev);
   char hi[2] = {'h', 'i'};
   int sent = 0;
   EXPECT_EQ(AsyncSocket_SendBlocking(s, hi, 2, &sent, 1000), 0);
   EXPECT_EQ(sent, 2);
   char peer[2];
   ASSERT_TRUE(ReadAll(sv[1], peer, 2));
   EXPECT_EQ(AsyncSocket_CloseWrite(s), 0);
   // After the write side is shut, blocking and queued sends are both refused with
   // ASOCKERR_NOTCONNECTED, while the read side stays in use. A second CloseWrite is refused as
   // well, because the socket is no longer fully connected.
   EXPECT_EQ(AsyncSocket_SendBlocking(s, hi, 2, &sent, 1000), ASOCKERR_NOTCONNECTED);
   EXPECT_EQ(AsyncSocket_GetState(s), AsyncSocketConnectedRdOnly);
   char c;
   EXPECT_EQ(read(sv[1], &c, 1), 0);   /* the peer sees end of stream */
   char b[2] = {'h', 'i'};
   EXPECT_EQ(AsyncSocket_Send(s, b, 2, OnSend, &ev), ASOCKERR_NOTCONNECTED);
   /* Receiving still works. */
   ASSERT_EQ(write(sv[1], "ok", 2), 2);
   char r[2];
   int got = 0;
   EXPECT_EQ(AsyncSocket_RecvBlocking(s, r, 2, &got, 5000), 0);
   EXPECT_EQ(AsyncSocket_CloseWrite(s), ASOCKERR_INVAL);
   EXPECT_EQ(AsyncSocket_Close(s), 0);
   close(sv[1]);
}

TEST_F(AsyncSocketTest, PeekLeavesTheBytesForTheNextReceive)
{
   int sv[2];
   ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
   AsyncSocket *s = AsyncSocket_AttachToFd(sv[0], &params, nullptr);
   ASSERT_NE(s, nullptr);
   Events ev;
   AsyncSocket_SetErrorFn(s, OnError, &ev);
   ASSERT_EQ(write(sv[1], "HELLO WORLD", 11), 11);
   char pbuf[5];
   // Five of the eleven waiting bytes are peeked at. They are not consumed, so the later receive
   // of 11 fills up from the same data without another write by the peer.
   ASSERT_EQ(AsyncSocket_Peek(s, pbuf, 5, OnRecv, &ev), 0);
   ASSERT_TRUE(RunUntil([&] { return ev.received.size() == 1; }));
   EXPECT_EQ(ev.received[0], "HELLO");
   RunUntil([] { return false; }, 30);
   EXPECT_EQ(ev.received.size(), 1u);   /* one-shot */
   char rbuf[11];
   ASSERT_EQ(AsyncSocket_Recv(s, rbuf, 11, OnRecv, &ev), 0);
   ASSERT_TRUE(RunUntil([&] { return ev.received.size() == 2; }));
   EXPECT_EQ(ev.received[1], "HELLO WORLD");
   EXPECT_EQ(AsyncSocket_Close(s), 0);
   close(sv[1]);
}

/* A second thread's DoOneMsg while the first is inside the receive loop. */
TEST_F(AsyncSocketTest, DoOneMsgFromAnotherThreadDuringReceiveIsBusy)
{
   int sv[2];
   ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
   // No lock is given here. The callback waits in join for the other thread, so if that thread
   // needed a lock held around the callback, neither could go on.
   AsyncSocketPollParams unlocked = {0, nullptr, POLL_CS_MAIN, nullptr};
   AsyncSocket *s = AsyncSocket_AttachToFd(sv[0], &unlocked, nullptr);
   ASSERT_NE(s, nullptr);
   Events ev;
   AsyncSocket_SetErrorFn(s, OnError, &ev);

   // The receive callback is a plain function pointer, so its lambda can't capture anything.
   // Static variables are visible without a capture; they keep their values between runs of the
   // test and are therefore set again below.
   static std::atomic<int> stage;
   static std::atomic<int> otherResult;
   stage = 0;
   otherResult = -1;
   char buf[1];
   ASSERT_EQ(AsyncSocket_Recv(s, buf, 1,
                              [](void *, int, AsyncSocket *asock, void *) {
                                 std::thread t([asock] {
                                    otherResult = AsyncSocket_DoOneMsg(asock, true, 0);
                                 });
                                 // Joining inside the callback makes the overlap certain: the
                                 // other thread's DoOneMsg starts and ends while this thread is
                                 // still in the receive loop.
                                 t.join();
                                 stage = 1;
                              },
                              nullptr),
             0);
   ASSERT_EQ(write(sv[1], "x", 1), 1);
   ASSERT_TRUE(RunUntil([&] { return stage == 1; }));
   EXPECT_EQ(otherResult, ASOCKERR_BUSY);
   EXPECT_TRUE(Logged("busy: another thread in recv loop"));

   /* Outside the loop DoOneMsg reads and delivers by itself. */
   ASSERT_EQ(write(sv[1], "y", 1), 1);
   // stage is cleared so that the 1 checked below must come from this DoOneMsg. It runs the
   // receive that is still registered, and therefore the same callback, without RunUntil.
   stage = 0;
   EXPECT_EQ(AsyncSocket_DoOneMsg(s, true, 1000), 0);
   EXPECT_EQ(stage, 1);
   EXPECT_EQ(AsyncSocket_Close(s), 0);
   close(sv[1]);
}

/* The same socket driven through a VMDB poll object instead of Poll. */
TEST_F(AsyncSocketTest, IVmdbPollRegistrationsDeliverAndSend)
{
   int sv[2];
   ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
   IVmdbPoll *ip = OnPoll_New(1, true, 0, nullptr);
   AsyncSocketPollParams pp = {0, lock, POLL_CS_MAIN, ip};
   AsyncSocket *s = AsyncSocket_AttachToFd(sv[0], &pp, nullptr);
   ASSERT_NE(s, nullptr);
   Events ev;
   AsyncSocket_SetErrorFn(s, OnError, &ev);
   char buf[3];
   ASSERT_EQ(AsyncSocket_Recv(s, buf, 3, OnRecv, &ev), 0);
   ASSERT_EQ(write(sv[1], "onetwo", 6), 6);
   // Six bytes through a 3-byte buffer need two deliveries from a single AsyncSocket_Recv, so the
   // registration with the poll object has to be renewed after the first.
   ASSERT_TRUE(RunUntil([&] { return ev.received.size() == 2; }));
   EXPECT_EQ(ev.received[0], "one");
   EXPECT_EQ(ev.received[1], "two");

   char out[4] = {'s', 'e', 'n', 'd'};
   ASSERT_EQ(AsyncSocket_Send(s, out, 4, OnSend, &ev), 0);
   ASSERT_TRUE(RunUntil([&] { return ev.sent.size() == 1; }));
   char in[4];
   ASSERT_TRUE(ReadAll(sv[1], in, 4));
   EXPECT_EQ(std::string(in, 4), "send");
   EXPECT_EQ(AsyncSocket_Peek(s, buf, 3, OnRecv, &ev), ASOCKERR_INVAL);
   EXPECT_EQ(AsyncSocket_Close(s), 0);
   // The loop runs a little longer before the release, so that work left over from the close can
   // finish while the poll object still exists.
   RunUntil([] { return false; }, 30);
   ip->Release(ip);
   close(sv[1]);
}

/*
 * Listening and connecting through a VMDB poll object: its descriptor
 * registrations are one-shot and its timers periodic, so the accept
 * callback must re-arm for every connection and the connect timer must
 * remove itself (LeakSanitizer reports a reference left behind).
 */
/* Owner callbacks run under the socket lock, whichever way it registers. */
MXUserRecLock *expectedLock;
// These are namespace-scope variables because the client data already points to the Events. A test
// has to set both before it opens a socket with OnConnectUnderLock.
int callsWithoutLock;

void
OnConnectUnderLock(AsyncSocket *asock, void *cd)
{
   // A call without the lock is counted and the connection is still recorded, so the test goes on
   // and checks the count once at the end.
   if (!MXUser_IsCurThreadHoldingRecLock(expectedLock)) {
      callsWithoutLock++;
   }
   OnConnect(asock, cd);
}

TEST_F(AsyncSocketTest, IVmdbPollListenerAcceptsEveryConnection)
{
   expectedLock = lock;
   callsWithoutLock = 0;
   nvltest::TempDir dir;
   std::string path = dir.Path() + "/ivmdb.sock";
   IVmdbPoll *ip = OnPoll_New(1, true, 0, nullptr);
   AsyncSocketPollParams pp = {0, lock, POLL_CS_MAIN, ip};
   Events lev;
   int err = -1;
   AsyncSocket *l = AsyncSocket_ListenUnix(path.c_str(), OnConnectUnderLock, &lev, &pp,
                                           &err);
   ASSERT_NE(l, nullptr) << err;

   Child child([&] {
      for (int i = 0; i < 2; i++) {
         int c = ConnectUnixPath(path);
         char b;
         // The child starts its second connection only when the first has been closed by the
         // parent. The second accept therefore needs a fresh registration and can't come from two
         // connections that were waiting together.
         if (c < 0 || !WriteAll(c, "k", 1) || read(c, &b, 1) != 0) {
            return 1 + i;
         }
         close(c);
      }
      return 0;
   });
   for (size_t want = 1; want <= 2; want++) {
      ASSERT_TRUE(RunUntil([&] { return lev.connected.size() == want; })) << want;
      char k = 0;
      int got = 0;
      EXPECT_EQ(AsyncSocket_RecvBlocking(lev.connected.back(), &k, 1, &got, 5000), 0);
      EXPECT_EQ(k, 'k');
      EXPECT_EQ(AsyncSocket_Close(lev.connected.back()), 0);
   }
   EXPECT_EQ(child.Wait(), 0);

   Events cev;
   AsyncSocket *c = AsyncSocket_ConnectUnix(path.c_str(), OnConnectUnderLock, &cev, 0, &pp,
                                            &err);
   ASSERT_NE(c, nullptr) << err;
   ASSERT_TRUE(RunUntil([&] { return cev.connected.size() == 1 && lev.connected.size() == 3; }));
   // A connect timer that had not removed itself would fire again within these 30 ms and add a
   // second entry to cev.connected.
   RunUntil([] { return false; }, 30);
   EXPECT_EQ(cev.connected.size(), 1u);   /* the connect timer fired once */
   EXPECT_EQ(callsWithoutLock, 0);
   EXPECT_EQ(AsyncSocket_Close(c), 0);
   EXPECT_EQ(AsyncSocket_Close(lev.connected.back()), 0);
   EXPECT_EQ(AsyncSocket_Close(l), 0);
   RunUntil([] { return false; }, 30);
   ip->Release(ip);
}

TEST_F(AsyncSocketTest, OptionsAndKeepAlive)
{
   nvltest::ReservedTcpPort reserved;   /* until the listener (address reuse) takes it */
   int port = reserved.Port();
   Signal go;
   Child child([&] {
      int l = ListenTcp(port);
      go.Post();
      int c = accept(l, nullptr, nullptr);
      char b[64];
      ssize_t n;
      // The child reads until the end of stream, so the message sent at the end of the test is not
      // left unread. An unread byte at its exit would turn the close into a reset.
      while ((n = read(c, b, sizeof b)) > 0) {
      }
      return n == 0 ? 0 : 1;
   });
   ASSERT_TRUE(go.Await());
   Events ev;
   AsyncSocket *s = ConnectTo(port, &ev);
   ASSERT_NE(s, nullptr);
   int fd = AsyncSocket_GetFd(s);

   EXPECT_EQ(AsyncSocket_UseNodelay(s, true), 0);
   int v = 0;
   int len = sizeof v;
   EXPECT_EQ(AsyncSocket_GetOption(s, IPPROTO_TCP, TCP_NODELAY, &v, &len), 0);
   EXPECT_NE(v, 0);
   // A TTL is an option the socket does not take, and keep-alive at this level is refused too: it
   // has its own call, AsyncSocket_SetKeepAlive. Both are turned down with ASOCKERR_INVAL, not
   // with the generic code of a failed system call.
   EXPECT_EQ(AsyncSocket_SetOption(s, IPPROTO_IP, IP_TTL, &v, sizeof v), ASOCKERR_INVAL);
   EXPECT_EQ(AsyncSocket_SetOption(s, SOL_SOCKET, SO_KEEPALIVE, &v, sizeof v),
             ASOCKERR_INVAL);
   EXPECT_EQ(AsyncSocket_SetSendLowLatencyMode(s, true), 0);
   uint8_t ll = 0;
   len = 1;
   EXPECT_EQ(AsyncSocket_GetOption(s, ASYNC_SOCKET_OPTS_LAYER_BASE, 0, &ll, &len), 0);
   EXPECT_EQ(ll, 1);
   EXPECT_EQ(AsyncSocket_SetOption(s, ASYNC_SOCKET_OPTS_LAYER_BASE, 1, &ll, 1),
             ASOCKERR_INVAL);
   /* A refused system call keeps its errno; absent value pointers are refused. */
   EXPECT_EQ(AsyncSocket_SetOption(s, SOL_SOCKET, SO_SNDBUF, &v, 1), ASOCKERR_GENERIC);
   EXPECT_EQ(AsyncSocket_GetGenericErrno(s), EINVAL);
   EXPECT_EQ(AsyncSocket_SetOption(s, ASYNC_SOCKET_OPTS_LAYER_BASE, 0, nullptr, 1), ASOCKERR_INVAL);
   EXPECT_EQ(AsyncSocket_GetOption(s, ASYNC_SOCKET_OPTS_LAYER_BASE, 0, nullptr, &len),
             ASOCKERR_INVAL);
   EXPECT_EQ(AsyncSocket_GetOption(s, IPPROTO_TCP, TCP_NODELAY, &v, nullptr), ASOCKERR_INVAL);

   /* Buffer sizes are only ever raised. */
   int before = 0;
   socklen_t bl = sizeof before;
   getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &before, &bl);
   // A request of 1 byte is below the present sizes, so the call succeeds without changing
   // anything. The comparison of before and after shows this for the receive buffer.
   EXPECT_TRUE(AsyncSocket_SetBufferSizes(s, 1, 1));
   int after = 0;
   getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &after, &bl);
   EXPECT_EQ(after, before);

   // The probe interval is derived from the idle time. Both rows fit idle / 100 raised to at least
   // 1 second: 600 / 100 is 6, and 50 / 100 would be 0 and becomes 1.
   struct { int idle; int intvl; } ka[] = {{50, 1}, {600, 6}};
   for (auto &k : ka) {
      EXPECT_TRUE(AsyncSocket_SetKeepAlive(s, k.idle));
      int got = 0;
      socklen_t gl = sizeof got;
      getsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &got, &gl);
      EXPECT_EQ(got, k.intvl) << k.idle;
      getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &got, &gl);
      EXPECT_EQ(got, k.idle);
   }
   /* Idle 0 keeps the system's timing and only switches keep-alive on. */
   int on = 0;
   socklen_t ol = sizeof on;
   // Keep-alive is switched off directly first. Otherwise the calls above could have left it on,
   // and the check for 1 would prove nothing about an idle time of 0.
   ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on), 0);
   EXPECT_TRUE(AsyncSocket_SetKeepAlive(s, 0));
   getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, &ol);
   EXPECT_EQ(on, 1);
   EXPECT_FALSE(AsyncSocket_SetKeepAlive(s, -5));
   EXPECT_TRUE(Logged("Could not set TCP_KEEPIDLE, error 22"));
   EXPECT_FALSE(AsyncSocket_SetKeepAlive(nullptr, 10));

   /* Low-latency mode writes from Send itself. */
   char msg[8] = "lowlat!";
   EXPECT_EQ(AsyncSocket_Send(s, msg, 8, OnSend, &ev), 0);
   // The loop has not run since the send, so the callback must have been made before
   // AsyncSocket_Send returned. Code that uses this mode has to expect its send callback inside
   // the call.
   EXPECT_EQ(ev.sent.size(), 1u);
   EXPECT_EQ(AsyncSocket_Close(s), 0);
   EXPECT_EQ(child.Wait(), 0);
}

TEST(AsyncSocketErrors, MessagesAndAbsentResults)
{
   nvltest::LogLines::Shared();
   // The first text is the message with its identifier in front, the second the same message
   // without it. Codes 7, 22 and -1 cover a gap in the table, the value past its end and a
   // negative number, and they share the unknown text.
   struct Row {
      int code;
      const char *msg;
      const char *text;
   } rows[] = {
      {0, "@&!*@*@(msg.asyncsocket.success)Success", "Success"},
      {4, "@&!*@*@(msg.asyncsocket.remotedisconnect)Remote disconnected",
       "Remote disconnected"},
      {7, "@&!*@*@(msg.asyncsocket.unknown)Unknown error", "Unknown error"},
      {11, "@&!*@*@(msg.asyncsocket.bindaddrinuse)Socket bind address already in use",
       "Socket bind address already in use"},
      {21, "@&!*@*@(msg.asyncsocket.proxyinvalidornotsupported)Invalid or not supported type proxy",
       "Invalid or not supported type proxy"},
      {22, "@&!*@*@(msg.asyncsocket.unknown)Unknown error", "Unknown error"},
      {-1, "@&!*@*@(msg.asyncsocket.unknown)Unknown error", "Unknown error"},
   };
   for (const Row &r : rows) {
      EXPECT_STREQ(AsyncSocket_MsgError(r.code), r.msg) << r.code;
      EXPECT_STREQ(AsyncSocket_ErrorText(r.code), r.text) << r.code;
   }
   EXPECT_TRUE(Logged("AsyncSocket_MsgError was passed bad code 7"));

   EXPECT_EQ(AsyncSocket_GetState(nullptr), 5);
   EXPECT_EQ(AsyncSocket_GetFd(nullptr), -1);
   EXPECT_EQ(AsyncSocket_GetPort(nullptr), -1);
   EXPECT_EQ(AsyncSocket_Close(nullptr), 5);
   EXPECT_EQ(AsyncSocket_GetID(nullptr), 5);
   EXPECT_FALSE(AsyncSocket_ConnectSSL(nullptr, nullptr, nullptr, nullptr));
   EXPECT_EQ(AsyncSocket_GetWebSocketURI(nullptr), nullptr);
   EXPECT_EQ(AsyncSocket_GetWebSocketCloseStatus(nullptr), 0);
   EXPECT_EQ(AsyncSocket_WaitForReadMultiple(nullptr, 0, 0, nullptr), 5);
}

TEST_F(AsyncSocketTest, SlotsTheTcpKindLacksAnswerAbsent)
{
   int sv[2];
   ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
   AsyncSocket *s = AsyncSocket_AttachToFd(sv[0], &params, nullptr);
   ASSERT_NE(s, nullptr);
   AsyncSocketNetworkStats st;
   EXPECT_EQ(AsyncSocket_GetNetworkStats(s, &st), 5);
   EXPECT_EQ(AsyncSocket_GetWebSocketError(s), -1);
   EXPECT_EQ(AsyncSocket_GetWebSocketProtocol(s), nullptr);
   EXPECT_EQ(AsyncSocket_SetWebSocketCookie(s, nullptr, "/", "x"), 5);
   /* Receives need an error handler first. */
   char b[1];
   // The error handler is a precondition, because a receive can fail later with nobody waiting for
   // a result. The other tests therefore call AsyncSocket_SetErrorFn before they register a
   // receive.
   EXPECT_EQ(AsyncSocket_Recv(s, b, 1, OnRecv, nullptr), ASOCKERR_INVAL);
   EXPECT_TRUE(Logged("AsyncTCPSocketRecv: no registered error handler!"));
   EXPECT_GT(AsyncSocket_GetID(s), 0);
   EXPECT_EQ(AsyncSocket_Close(s), 0);
   close(sv[1]);
}

TEST_F(AsyncSocketTest, WaitForReadMultipleNamesTheReadySocket)
{
   int a[2], b[2];
   ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, a), 0);
   ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, b), 0);
   AsyncSocket *socks[2] = {AsyncSocket_AttachToFd(a[0], &params, nullptr),
                            AsyncSocket_AttachToFd(b[0], &params, nullptr)};
   int idx = -1;
   EXPECT_EQ(AsyncSocket_WaitForReadMultiple(socks, 2, 10, &idx), ASOCKERR_TIMEOUT);
   // A wait that times out leaves idx alone. When one socket is ready, idx is its position in the
   // array: the byte went to the second pair, so it is 1.
   EXPECT_EQ(idx, -1);
   ASSERT_EQ(write(b[1], "x", 1), 1);
   EXPECT_EQ(AsyncSocket_WaitForReadMultiple(socks, 2, 1000, &idx), 0);
   EXPECT_EQ(idx, 1);
   for (AsyncSocket *s : socks) {
      EXPECT_EQ(AsyncSocket_Close(s), 0);
   }
   close(a[1]);
   close(b[1]);
}

/*
 * A listener pair has no descriptor or TLS socket of its own and a socket of
 * another kind has another record: neither may be read as a connected socket.
 */
TEST_F(AsyncSocketTest, WaitForReadMultipleTakesPairsAndRefusesMixedKinds)
{
   Events ev;
   int err = -1;
   AsyncSocket *pair = AsyncSocket_ListenLoopback(0, OnConnect, &ev, &params, &err);
   ASSERT_NE(pair, nullptr) << err;
   int sv[2];
   ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
   AsyncSocket *conn = AsyncSocket_AttachToFd(sv[0], &params, nullptr);
   ASSERT_NE(conn, nullptr);
   AsyncSocket *ws = AsyncSocket_PrepareListenWebSocket(false, nullptr, OnConnect, &ev, &params,
                                                        nullptr, nullptr, nullptr, nullptr);
   ASSERT_NE(ws, nullptr);
   // The wait only reports that a socket is readable and does not take the byte, so conn stays
   // ready for all rows. The refusals below are thus about the arguments and not about missing
   // data.
   ASSERT_EQ(write(sv[1], "x", 1), 1);

   struct Row {
      std::vector<AsyncSocket *> socks;
      bool withIdx;
      int ret;
      int idx;
   } rows[] = {
      {{pair, conn}, true, 0, 1},
      {{conn, ws}, true, ASOCKERR_INVAL, -1},
      {{conn, nullptr}, true, ASOCKERR_INVAL, -1},
      {{conn}, false, ASOCKERR_INVAL, -1},
   };
   for (Row &r : rows) {
      int idx = -1;
      EXPECT_EQ(AsyncSocket_WaitForReadMultiple(r.socks.data(), (int)r.socks.size(), 1000,
                                                r.withIdx ? &idx : nullptr),
                r.ret)
         << r.socks.size();
      EXPECT_EQ(idx, r.idx);
   }
   EXPECT_EQ(AsyncSocket_Close(ws), 0);
   EXPECT_EQ(AsyncSocket_Close(conn), 0);
   EXPECT_EQ(AsyncSocket_Close(pair), 0);
   close(sv[1]);
}

} // namespace

namespace {

TEST_F(AsyncSocketTest, DrainRecvReadsUntilTheTimeIsUpThenReRegisters)
{
   int sv[2];
   ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
   AsyncSocket *s = AsyncSocket_AttachToFd(sv[0], &params, nullptr);
   ASSERT_NE(s, nullptr);
   Events ev;
   AsyncSocket_SetErrorFn(s, OnError, &ev);
   char buf[4];
   ASSERT_EQ(AsyncSocket_Recv(s, buf, 4, OnRecv, &ev), 0);
   ASSERT_EQ(write(sv[1], "12345678", 8), 8);
   // The call reads and delivers by itself for the given 50 ms, so both halves of the 8 bytes have
   // arrived when it returns. ASOCKERR_TIMEOUT is the normal end here and does not mean that
   // nothing was received.
   EXPECT_EQ(AsyncSocket_TCPDrainRecv(s, 50), ASOCKERR_TIMEOUT);
   EXPECT_EQ(ev.received, (std::vector<std::string>{"1234", "5678"}));
   EXPECT_TRUE(Logged("SOCKET reregister recvCb after DrainRecv"));
   /* The receive is back with Poll. */
   ASSERT_EQ(write(sv[1], "abcd", 4), 4);
   ASSERT_TRUE(RunUntil([&] { return ev.received.size() == 3; }));
   EXPECT_EQ(ev.received[2], "abcd");
   EXPECT_EQ(AsyncSocket_Close(s), 0);
   close(sv[1]);
}

/* A host with only an IPv6 address: the IPv4 attempt fails first. */
TEST_F(AsyncSocketTest, ConnectFallsBackToIPv6)
{
   Events lev;
   nvltest::ReservedTcpPort reserved;   /* until the listener (address reuse) takes it */
   int port = reserved.Port();
   AsyncSocket *l = AsyncSocket_ListenLoopback((unsigned)port, OnConnect, &lev, &params,
                                               nullptr);
   ASSERT_NE(l, nullptr);
   Events ev;
   int err = -1;
   // "::1" can't be resolved as an IPv4 address, which leaves the log line checked below, and the
   // IPv6 attempt then goes to the listener pair. The caller sees one socket and one connect
   // callback, with no error for the first attempt.
   AsyncSocket *c = AsyncSocket_Connect("::1", (unsigned)port, OnConnect, &ev, 0, &params,
                                        &err);
   ASSERT_NE(c, nullptr) << err;
   EXPECT_TRUE(Logged("SOCKET Failed to resolve IPv4 address '::1' and port " +
                      std::to_string(port)));
   AsyncSocket_SetErrorFn(c, OnError, &ev);
   ASSERT_TRUE(RunUntil([&] { return ev.connected.size() == 1 && lev.connected.size() == 1; }));
   char *ip = nullptr;
   ASSERT_EQ(AsyncSocket_GetRemoteIPStr(c, &ip), 0);
   EXPECT_STREQ(ip, "::1");
   free(ip);
   EXPECT_EQ(AsyncSocket_Close(lev.connected[0]), 0);
   EXPECT_EQ(AsyncSocket_Close(c), 0);
   EXPECT_EQ(AsyncSocket_Close(l), 0);
}

/*
 * The display program's server connection: a connected descriptor that
 * an SSLSock has already written its ticket through, then handed over.
 */
TEST_F(AsyncSocketTest, AttachedSSLSockCarriesOnTheConnectionAndOwnsItsFd)
{
   nvltest::ReservedTcpPort reserved;   /* until the listener (address reuse) takes it */
   int port = reserved.Port();
   Signal go;
   Child child([&] {
      int l = ListenTcp(port);
      go.Post();
      int c = accept(l, nullptr, nullptr);
      char ticket[6];
      if (c < 0 || !ReadAll(c, ticket, 6) || memcmp(ticket, "ticket", 6) != 0) {
         return 1;
      }
      char reply[5];
      if (!WriteAll(c, "welcome", 7) || !ReadAll(c, reply, 5) ||
          memcmp(reply, "reply", 5) != 0) {
         return 2;
      }
      char b;
      return read(c, &b, 1) == 0 ? 0 : 3;   /* the parent's close */
   });
   ASSERT_TRUE(go.Await());
   int fd = ConnectTcp(AF_INET, "127.0.0.1", port);
   ASSERT_GE(fd, 0);
   SSLSock ss = SSL_New(fd, false);
   // The ticket goes out before the socket is attached, while the descriptor is still blocking.
   // Attaching makes it non-blocking, so a direct write of this kind belongs before the hand-over.
   ASSERT_EQ(SSL_Write(ss, "ticket", 6), 6);   /* blocking, before the hand-over */

   int err = -1;
   AsyncSocket *s = AsyncSocket_AttachSSLSocket(ss, &params, &err);
   ASSERT_NE(s, nullptr) << err;
   EXPECT_EQ(AsyncSocket_GetState(s), AsyncSocketConnected);
   EXPECT_EQ(AsyncSocket_GetFd(s), fd);
   EXPECT_TRUE(fcntl(fd, F_GETFL) & O_NONBLOCK);
   Events ev;
   AsyncSocket_SetErrorFn(s, OnError, &ev);
   char buf[7];
   ASSERT_EQ(AsyncSocket_Recv(s, buf, sizeof buf, OnRecv, &ev), 0);
   ASSERT_TRUE(RunUntil([&] { return ev.received.size() == 1; }));
   EXPECT_EQ(ev.received[0], "welcome");
   char reply[5] = {'r', 'e', 'p', 'l', 'y'};
   ASSERT_EQ(AsyncSocket_Send(s, reply, sizeof reply, OnSend, &ev), 0);
   ASSERT_TRUE(RunUntil([&] { return ev.sent.size() == 1; }));
   EXPECT_EQ(ev.sent[0], 5);

   /* The socket took the descriptor over: its close closes the fd. */
   EXPECT_EQ(AsyncSocket_Close(s), 0);
   // fcntl fails on a number that is not open, which shows that the close reached the descriptor.
   // The test must not close fd itself afterwards, as the number could by then belong to something
   // else.
   EXPECT_EQ(fcntl(fd, F_GETFD), -1);
   EXPECT_EQ(child.Wait(), 0);
   EXPECT_TRUE(ev.errors.empty());
}

/* A peer that does not read: the blocking send gives up at its time-out. */
TEST_F(AsyncSocketTest, BlockingSendTimesOutAgainstAPeerThatDoesNotRead)
{
   nvltest::ReservedTcpPort reserved;   /* until the listener (address reuse) takes it */
   int port = reserved.Port();
   Signal go, drain;
   Child child([&] {
      int l = ListenTcp(port);
      go.Post();
      int c = accept(l, nullptr, nullptr);
      if (c < 0 || !drain.Await()) {
         return 1;
      }
      char b[65536];
      ssize_t n;
      while ((n = read(c, b, sizeof b)) > 0) {
      }
      return n == 0 ? 0 : 2;
   });
   ASSERT_TRUE(go.Await());
   Events ev;
   AsyncSocket *s = ConnectTo(port, &ev);
   ASSERT_NE(s, nullptr);

   /* Far more than loopback's socket buffers hold. */
   std::vector<char> big(32 << 20, 'b');
   int sent = -1;
   auto start = std::chrono::steady_clock::now();
   EXPECT_EQ(AsyncSocket_SendBlocking(s, big.data(), (int)big.size(), &sent, 200),
             ASOCKERR_TIMEOUT);
   auto took = std::chrono::steady_clock::now() - start;
   // Part of the 32 MiB goes out before the buffers fill, and sent tells the caller how much. The
   // socket stays connected after the time-out, so the caller can decide whether to go on from
   // there or close.
   EXPECT_GT(sent, 0);
   EXPECT_LT(sent, (int)big.size());
   // The limit was 200 ms, and 10 ms are allowed for rounding in the timers. The upper bound is
   // generous for slow machines but still shows that the call did not wait for the peer.
   EXPECT_GE(took, std::chrono::milliseconds(190));
   EXPECT_LT(took, std::chrono::seconds(5));
   EXPECT_EQ(AsyncSocket_GetState(s), AsyncSocketConnected);

   // The child is let go so that it can read what was sent and then see the end of the stream. It
   // would otherwise stay in Await, and its exit status would not be 0.
   drain.Post();
   EXPECT_EQ(AsyncSocket_Close(s), 0);
   EXPECT_EQ(child.Wait(), 0);
}

} // namespace

#include "asyncSocketBase.h"

namespace {

TEST(AsyncSocketStrCaseStr, FindsTheFirstMatchIgnoringCase)
{
   const char *hay = "Upgrade: WebSocket\r\nConnection: upgrade";
   struct Row {
      const char *needle;
      // Offsets count from the start of hay: "Upgrade: " is 9 characters, and "WebSocket" with the
      // line end makes 20. "UPGRADE" also occurs at 32, so 0 shows that the first match wins. An
      // empty needle matches at the start, and "websockets" fails on its last letter.
      long offset;   /* -1: absent */
   } rows[] = {{"websocket", 9}, {"UPGRADE", 0}, {"connection:", 20}, {"", 0},
               {"websockets", -1}};
   for (const Row &r : rows) {
      const char *got = AsyncSocketStrCaseStr(hay, r.needle);
      EXPECT_EQ(got == nullptr ? -1 : got - hay, r.offset) << r.needle;
   }
}

} // namespace
