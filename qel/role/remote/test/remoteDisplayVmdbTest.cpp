/*
 * remoteDisplayVmdbTest.cpp --
 *
 *    The real program driven through the fake parent's VMDB subscription,
 *    with Xvnc as the server: the display core's database glue is present,
 *    publishes the guest screens, the virtual screen and the window size
 *    the desktop needs at the initial scale of 1.
 */
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fakeParent.h"
#include "pollDefault.h"
#include "serverPeers.h"
#include "tlsPeers.h"
#include "xvfb.h"

namespace {

using nvltest::FakeParent;
using nvltest::FakeParentOptions;
using nvltest::ConnectTcp;
using nvltest::HandoverRecord;

struct DesktopRow {
   const char *name;
   const char *geometry;
   const char *width;
   const char *height;
};

const DesktopRow kRows[] = {
   {"Desktop1024x768", "1024x768", "1024", "768"},
   {"Desktop1600x900", "1600x900", "1600", "900"},
};

class RemoteDisplayVmdbTest : public ::testing::TestWithParam<DesktopRow> {
protected:
   void SetUp() override
   {
      PollDefaultOptions opts = {true, nullptr, nullptr};
      PollDefault_Init(&opts);
      ASSERT_TRUE(xvfb.Start());
   }
   void TearDown() override
   {
      parent.Stop();
      Poll_Shutdown();
   }

   /* Xvnc with the geometry, the program on its handed-over socket, its glue present. */
   void StartOn(vncpeers::Peer &peer, const char *geometry)
   {
      ASSERT_TRUE(vncpeers::StartXvnc(peer, geometry));
      FakeParentOptions o;
      o.display = xvfb.name;
      o.args = {"-I"};
      ASSERT_TRUE(parent.Start(o));
      int fd = ConnectTcp(peer.port);
      ASSERT_GE(fd, 0);
      ASSERT_TRUE(parent.SendRecord(HandoverRecord::Socket("localhost"), fd));
      close(fd);
      ASSERT_TRUE(parent.ConnectVmdb()) << parent.Output() << parent.Log();
      ASSERT_TRUE(parent.WaitForValue("present", "1", 60000)) << parent.Log();
   }

   nvltest::Xvfb xvfb;
   FakeParent parent;
};

TEST_P(RemoteDisplayVmdbTest, GlueIsPresentAndPublishesTheDesktop)
{
   const DesktopRow &row = GetParam();
   vncpeers::Peer peer;
   ASSERT_NO_FATAL_FAILURE(StartOn(peer, row.geometry));

   ASSERT_TRUE(parent.WaitForValue("virtualScreen/width", row.width, 60000)) << parent.Log();
   EXPECT_EQ(parent.Get("virtualScreen/height"), row.height);
   EXPECT_EQ(parent.Get("screen/#0/size/width"), row.width);
   EXPECT_EQ(parent.Get("screen/#0/size/height"), row.height);
   EXPECT_EQ(parent.Get("screen/#0/flags/hasRoot"), "1");
   EXPECT_EQ(parent.Get("guestTopology/#0/width"), row.width);
   EXPECT_TRUE(parent.WaitForValue("windowSize/width", row.width, 30000)) << parent.Log();
   EXPECT_EQ(parent.Get("windowSize/height"), row.height);
}

/*
 * The program's last words reach the UI: when it ends (here because its
 * server went away) it has "present" false written on the pipe before it
 * exits, so the UI does not keep a display that is gone.
 */
TEST_P(RemoteDisplayVmdbTest, EndingProgramLeavesPresentFalseWithTheUI)
{
   vncpeers::Peer peer;
   ASSERT_NO_FATAL_FAILURE(StartOn(peer, GetParam().geometry));
   ASSERT_TRUE(parent.WaitForValue("remote/connected", "1", 60000)) << parent.Log();

   peer.server.Stop();
   ASSERT_GE(parent.WaitExit(60000), 0) << parent.Log();
   /* What the program wrote before it ended is still in the pipe. */
   EXPECT_TRUE(parent.WaitForValue("present", "0", 30000)) << parent.Log();
}

INSTANTIATE_TEST_SUITE_P(Desktops, RemoteDisplayVmdbTest, ::testing::ValuesIn(kRows),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
