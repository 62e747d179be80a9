/*
 * The control socket of the real program: the fake parent starts it on
 * an Xvfb of its own with a connection to Xvnc, connects as the UI,
 * shows window 0 in a top-level window of its own, takes screenshots and
 * watches what the program says when the server goes away.
 */
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "fakeParent.h"
#include "pollDefault.h"
#include "qelControlMgr.h"
#include "serverPeers.h"
#include "tlsPeers.h"
#include "testSupport.h"
#include "xvfb.h"

namespace {

using nvltest::FakeParent;
using nvltest::FakeParentOptions;
using nvltest::ConnectTcp;
using nvltest::HandoverRecord;

size_t
IndexOf(const std::vector<uint16_t> &ids, uint16_t id)
{
   return (size_t)(std::find(ids.begin(), ids.end(), id) - ids.begin());
}

class QELControlMgrProgramTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      PollDefaultOptions opts = { true, nullptr, nullptr };
      PollDefault_Init(&opts);
      ASSERT_TRUE(xvfb.Start(24, false, "640x480"));
      ASSERT_TRUE(vncpeers::StartXvnc(server, "320x240"));
   }
   void TearDown() override
   {
      parent.Stop();
      Poll_Shutdown();
   }
   /* The program connected to Xvnc and a UI past the hello. */
   void StartAndConnect(const std::vector<std::string> &args = { "-I" })
   {
      FakeParentOptions o;
      o.display = xvfb.name;
      o.args = args;
      ASSERT_TRUE(parent.Start(o));
      int fd = ConnectTcp(server.port);
      ASSERT_GE(fd, 0);
      ASSERT_TRUE(parent.SendRecord(HandoverRecord::Socket("localhost"), fd));
      close(fd);
      ASSERT_TRUE(parent.ConnectVmdb()) << parent.Log();
      ASSERT_TRUE(parent.WaitForValue("remote/connected", "1", 60000)) << parent.Log();
      ASSERT_TRUE(parent.ConnectControl()) << parent.Log();
      nvltest::QELUIPeer &ui = parent.Control();
      ASSERT_TRUE(parent.RunControlUntil([&] { return ui.Has("RQELConnected"); }, 30000))
         << parent.Log();
   }

   nvltest::Xvfb xvfb;
   vncpeers::Peer server;
   FakeParent parent;
};

TEST_F(QELControlMgrProgramTest, HelloThenTheAnnouncementThenWindowZeroShowsTheServer)
{
   StartAndConnect();
   nvltest::QELUIPeer &ui = parent.Control();
   const std::vector<uint16_t> &ids = ui.ids;
   size_t success = IndexOf(ids, QELCONTROL_CMD_NotifyConnectSuccess);
   size_t fence = IndexOf(ids, QELCONTROL_CMD_UIFence);
   size_t screen = IndexOf(ids, QELCONTROL_CMD_NotifyScreenChange);
   size_t grab = IndexOf(ids, QELCONTROL_CMD_NotifyGrabStateChange);
   size_t connected = IndexOf(ids, QELCONTROL_CMD_RQELConnected);
   ASSERT_LT(connected, ids.size());
   EXPECT_LT(success, screen);
   EXPECT_LT(fence, screen);
   EXPECT_LT(screen, grab);
   EXPECT_LT(grab, connected);
   EXPECT_TRUE(ui.Has("Screen 0 0,0 320x240 defined=1 hint=0"));

   uint64_t host = parent.CreateTopLevelWindow(xvfb.name, 320, 240);
   ASSERT_NE(host, 0u);
   ASSERT_TRUE(parent.DefineWindow0(host, 320, 240));
   ASSERT_TRUE(parent.RunControlUntil([&] { return ui.Has("HostWindow 0"); }, 30000))
      << parent.Log();
   std::string tree;
   nvltest::RunShell("xwininfo -display " + xvfb.name + " -tree -id " + std::to_string(host),
                     &tree);
   EXPECT_NE(tree.find("QELWindow#0"), std::string::npos) << tree;

   /* The screenshot of the desktop is the server's screen, pixel for pixel. */
   nvltest::TempDir dir;
   std::string shot = dir.Join("shot.png"), ref = dir.Join("ref.png");
   ASSERT_EQ(nvltest::RunShell("xwd -root -silent -display :" + std::to_string(server.display) +
                               " | convert xwd:- " + ref), 0);
   /* The first screenshots may come before the server's first full update. */
   std::string diff;
   bool same = parent.RunControlUntil([&] {
      if (!parent.SaveScreenshot(shot, 10000)) {
         return false;
      }
      /* RunShell appends: each try reads only its own count. */
      diff.clear();
      nvltest::RunShell("compare -metric AE " + shot + " " + ref + " null: 2>&1", &diff);
      return diff.substr(0, diff.find_first_not_of("0123456789.e+")) == "0";
   }, 30000);
   EXPECT_TRUE(same) << diff;
}

TEST_F(QELControlMgrProgramTest, ServerGoneIsReportedWithAFenceAndTheProgramExitsAfterIt)
{
   StartAndConnect({ "-I", "--wait-for-qelControl" });
   nvltest::QELUIPeer &ui = parent.Control();
   server.server.Stop();
   ASSERT_TRUE(parent.RunControlUntil([&] {
      return ui.Count(QELCONTROL_CMD_RQELDisconnected) == 1 || !parent.Running();
   }, 30000)) << parent.Log();
   size_t report = IndexOf(ui.ids, QELCONTROL_CMD_RQELDisconnected);
   ASSERT_LT(report, ui.ids.size()) << parent.Log();
   parent.RunControlUntil([&] { return !parent.Running(); }, 30000);
   EXPECT_NE(std::find(ui.ids.begin() + (long)report, ui.ids.end(), QELCONTROL_CMD_UIFence),
             ui.ids.end());
   EXPECT_FALSE(parent.Running()) << parent.Log();
}

TEST_F(QELControlMgrProgramTest, SecondUIIsDroppedAndCloseGivesTheQuietCleanUp)
{
   StartAndConnect();
   nvltest::QELUIPeer second;
   char dir[256];
   QELControlMgr_GetSocketDir(dir, sizeof dir);
   ASSERT_TRUE(second.Connect(std::string(dir) + "/" + parent.QelctrlName()));
   second.Hello(reinterpret_cast<const uint8_t *>(parent.QelctrlToken().data()));
   ASSERT_TRUE(parent.RunControlUntil([&] {
      second.Pump();
      return second.peerClosed;
   }, 30000));
   EXPECT_TRUE(parent.WaitForLog(
      "QELControlMgr: Dropping connection attempt while already connected\n", 10000));

   QELControl_SendClose(parent.Control().state);
   ASSERT_TRUE(parent.WaitForLog("QELControlMgr: QELControl session closed by UI.\n", 10000));
   parent.Control().Close();
   EXPECT_TRUE(parent.WaitForLog("QELControlMgr: Cleaning up closed QELControl session.\n",
                                 10000)) << parent.Log();
}

/* With --wait-for-vnc the UI names the server over the control socket. */
TEST_F(QELControlMgrProgramTest, ConnectToVNCFromTheUIWithAPassword)
{
   struct Row {
      const char *name;
      const char *password;
      bool connects;
   } rows[] = {
      { "RightPassword", "s3cret-pw", true },
      { "WrongPassword", "not-it", false },
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      vncpeers::Peer locked;
      ASSERT_TRUE(vncpeers::StartXvnc(locked, "320x240", "s3cret-pw"));
      FakeParent parent;
      FakeParentOptions o;
      o.display = xvfb.name;
      o.args = { "-I", "--wait-for-vnc", "--wait-for-qelControl" };
      ASSERT_TRUE(parent.Start(o));
      ASSERT_TRUE(parent.ConnectVmdb()) << parent.Log();
      ASSERT_TRUE(parent.ConnectControl()) << parent.Log();
      nvltest::QELUIPeer &ui = parent.Control();
      EXPECT_FALSE(ui.Has("RQELConnected"));
      ASSERT_TRUE(QELControl_RQELConnectToVNC(ui.state, "127.0.0.1", (uint32_t)locked.port,
                                              r.password));
      if (r.connects) {
         EXPECT_TRUE(parent.RunControlUntil([&] { return ui.Has("RQELConnected"); }, 30000))
            << parent.Log();
      } else {
         /* A refused password is a protocol error of the session: the program ends. */
         EXPECT_TRUE(parent.WaitForLog("QVNCClient: protocol error: (5)", 30000)) << parent.Log();
         /* The user is shown the error first; the parent answers it. */
         EXPECT_TRUE(parent.RunControlUntil([&] {
            parent.AnswerEvents(0);
            return !parent.Running();
         }, 30000)) << parent.Log();
         EXPECT_FALSE(ui.Has("RQELConnected"));
      }
   }
}

TEST_F(QELControlMgrProgramTest, NoWaitForReconnectWhileDisconnectedShutsDown)
{
   FakeParentOptions o;
   o.display = xvfb.name;
   o.args = { "-I", "--wait-for-vnc" };
   ASSERT_TRUE(parent.Start(o));
   ASSERT_TRUE(parent.ConnectVmdb()) << parent.Log();
   ASSERT_TRUE(parent.ConnectControl()) << parent.Log();
   QELControl_RQELSetWaitForReconnect(parent.Control().state, 0);
   EXPECT_TRUE(parent.WaitForLog(
      "QELControlMgr: Remote console not currently connected: shutting down\n", 10000));
   EXPECT_TRUE(parent.RunControlUntil([&] { return !parent.Running(); }, 30000))
      << parent.Log();
}

} // namespace
