/*
 * ovlTest.cpp --
 *
 *    Overlapped I/O on a non-blocking socketpair: a write that would block
 *    stays pending and completes once the peer drains, a pending side
 *    refuses a second request, and the results for an idle side, a peer
 *    close and bad arguments.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "ovl.h"
#include "ssl.h"

namespace {

class OvlTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      ASSERT_TRUE(Ovl_Init());
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
      ASSERT_EQ(Ovl_Create(fds[0], OVL_TYPE_FD, &h), OVL_STATUS_OK);
   }
   void TearDown() override
   {
      if (h != nullptr) {
         EXPECT_EQ(Ovl_Destroy(h), OVL_STATUS_OK);
      }
      if (fds[1] >= 0) {
         close(fds[1]);
      }
   }
   int fds[2] = {-1, -1};
   OvlHandle *h = nullptr;
};

TEST_F(OvlTest, WriteOnAFullSocketIsPendingThenCompletes)
{
   std::vector<char> chunk(65536, 'a');
   size_t n = 0;
   OvlResult r;
   while ((r = Ovl_StartIO(h, OVL_SIDE_WRITE, chunk.data(), chunk.size(), &n)) ==
          OVL_STATUS_OK) {
   }
   ASSERT_EQ(r, OVL_STATUS_PENDING);

   /* A second request on the pending side is refused and changes nothing. */
   char other[4] = "xyz";
   EXPECT_EQ(Ovl_StartIO(h, OVL_SIDE_WRITE, other, sizeof other, &n), OVL_STATUS_BUSY);
   EXPECT_EQ(h->sides[OVL_SIDE_WRITE].buf, chunk.data());
   EXPECT_EQ(h->sides[OVL_SIDE_WRITE].len, chunk.size());
   /* The read side is independent: idle, so completion has nothing to do. */
   EXPECT_EQ(Ovl_CompleteIO(h, OVL_SIDE_READ, &n), OVL_STATUS_NOT_PENDING);

   /* Still full: completing again keeps it pending. */
   EXPECT_EQ(Ovl_CompleteIO(h, OVL_SIDE_WRITE, &n), OVL_STATUS_PENDING);

   std::vector<char> sink(1 << 20);
   while (read(fds[1], sink.data(), sink.size()) > 0) {
   }
   n = 0;
   EXPECT_EQ(Ovl_CompleteIO(h, OVL_SIDE_WRITE, &n), OVL_STATUS_OK);
   EXPECT_GT(n, 0u);
   EXPECT_LE(n, chunk.size());
   EXPECT_EQ(Ovl_CompleteIO(h, OVL_SIDE_WRITE, &n), OVL_STATUS_NOT_PENDING);
}

TEST_F(OvlTest, ReadOnAnEmptySocketIsPendingThenCompletesWithTheData)
{
   char buf[16] = {};
   size_t n = 0;
   EXPECT_EQ(Ovl_StartIO(h, OVL_SIDE_READ, buf, sizeof buf, &n), OVL_STATUS_PENDING);
   ASSERT_EQ(write(fds[1], "hello", 5), 5);
   EXPECT_EQ(Ovl_CompleteIO(h, OVL_SIDE_READ, &n), OVL_STATUS_OK);
   EXPECT_EQ(n, 5u);
   EXPECT_EQ(memcmp(buf, "hello", 5), 0);
}

TEST_F(OvlTest, PeerCloseReadsAsEof)
{
   char buf[8];
   size_t n = 0;
   EXPECT_EQ(Ovl_StartIO(h, OVL_SIDE_READ, buf, sizeof buf, &n), OVL_STATUS_PENDING);
   close(fds[1]);
   fds[1] = -1;
   EXPECT_EQ(Ovl_CompleteIO(h, OVL_SIDE_READ, &n), OVL_STATUS_EOF);
   EXPECT_EQ(Ovl_StartIO(h, OVL_SIDE_READ, buf, sizeof buf, &n), OVL_STATUS_EOF);
   /* Writing to the closed peer is a system error (EPIPE; the programs ignore SIGPIPE). */
   signal(SIGPIPE, SIG_IGN);
   EXPECT_EQ(Ovl_StartIO(h, OVL_SIDE_WRITE, buf, sizeof buf, &n), OVL_STATUS_ERROR);
}

TEST_F(OvlTest, EmptyTransfersMoveNothing)
{
   size_t n = 99;
   EXPECT_EQ(Ovl_StartIO(h, OVL_SIDE_WRITE, (void *)"", 0, &n), OVL_STATUS_OK);
   EXPECT_EQ(n, 0u);
   /* An empty read of a live socket is not its end. */
   ASSERT_EQ(write(fds[1], "z", 1), 1);
   char c;
   n = 99;
   EXPECT_EQ(Ovl_StartIO(h, OVL_SIDE_READ, &c, 0, &n), OVL_STATUS_OK);
   EXPECT_EQ(n, 0u);
}

TEST_F(OvlTest, SidesAndTypesOutOfRangeAreInvalid)
{
   int fd = 7;
   EXPECT_EQ(Ovl_GetFd(h, OVL_SIDE_READ, &fd), OVL_STATUS_OK);
   EXPECT_EQ(fd, fds[0]);
   EXPECT_EQ(Ovl_GetFd(h, OVL_SIDE_WRITE, &fd), OVL_STATUS_OK);
   EXPECT_EQ(fd, fds[0]);
   EXPECT_EQ(Ovl_GetFd(h, 2, &fd), OVL_STATUS_INVALID);
   EXPECT_EQ(fd, -1);

   OvlHandle *other = nullptr;
   EXPECT_EQ(Ovl_Create(fds[1], 2, &other), OVL_STATUS_INVALID);
   EXPECT_EQ(other, nullptr);
}

TEST(OvlSslTest, SocketHandlesPollTheirDescriptorAndShutDownOnDestroy)
{
   int fds[2];
   ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
   SSLSock sock = SSL_New(fds[0], true);
   OvlHandle *h = nullptr;
   ASSERT_EQ(Ovl_Create((intptr_t)sock, OVL_TYPE_SSL, &h), OVL_STATUS_OK);
   int fd = -1;
   EXPECT_EQ(Ovl_GetFd(h, OVL_SIDE_WRITE, &fd), OVL_STATUS_OK);
   EXPECT_EQ(fd, fds[0]);

   char buf[8] = {};
   size_t n = 0;
   EXPECT_EQ(Ovl_StartIO(h, OVL_SIDE_READ, buf, sizeof buf, &n), OVL_STATUS_PENDING);
   ASSERT_EQ(write(fds[1], "abc", 3), 3);
   EXPECT_EQ(Ovl_CompleteIO(h, OVL_SIDE_READ, &n), OVL_STATUS_OK);
   EXPECT_EQ(n, 3u);
   EXPECT_EQ(Ovl_StartIO(h, OVL_SIDE_WRITE, (void *)"xy", 2, &n), OVL_STATUS_OK);
   EXPECT_EQ(n, 2u);
   EXPECT_EQ(read(fds[1], buf, sizeof buf), 2);

   EXPECT_EQ(Ovl_Destroy(h), OVL_STATUS_OK);
   /* The shut-down socket closed its descriptor: the peer sees the end. */
   EXPECT_EQ(read(fds[1], buf, sizeof buf), 0);
   close(fds[1]);
}

}  // namespace
