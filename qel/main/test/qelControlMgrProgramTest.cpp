/*
 * The control socket of the real program: the fake parent starts it on
 * an Xvfb of its own with a connection to Xvnc, connects as the UI,
 * shows window 0 in a top-level window of its own, takes screenshots and
 * watches what the program says when the server goes away.
 */
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>

#include "fakeParent.h"
#include "pollDefault.h"
#include "qelControlMgr.h"
#include "rfbScriptServer.h"
#include "runUntil.h"
#include "serverPeers.h"
#include "tlsPeers.h"
#include "testSupport.h"
#include "textCount.h"
#include "xvfb.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

/* Last: Xlib's macros would clash with the names above. */
#include "xKeyWatcher.h"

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

/*
 * The program on the test's own server: a session up to a ServerInit of
 * width x height on *serverFd (the test's end of a socketpair), and a UI
 * past the hello that answers no message until the test says so.
 */
void
StartOnScriptedServer(FakeParent &parent, const FakeParentOptions &o, uint16_t width,
                      uint16_t height, int *serverFd)
{
   ASSERT_TRUE(parent.Start(o));
   int pair[2];
   ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
   *serverFd = pair[0];
   std::string greeting = "RFB 003.008\n" + std::string("\x01\x01", 2) + nvltest::RfbU32(0) +
                          nvltest::RfbServerInit(width, height, nvltest::RfbPixelFormat32(), "mid");
   ASSERT_EQ(write(pair[0], greeting.data(), greeting.size()), (ssize_t)greeting.size());
   ASSERT_TRUE(parent.SendRecord(HandoverRecord::Socket("localhost"), pair[1]));
   close(pair[1]);
   ASSERT_TRUE(parent.ConnectVmdb()) << parent.Log();
   ASSERT_TRUE(parent.WaitForValue("remote/connected", "1", 60000)) << parent.Log();
   parent.answerHook = [] {};
   ASSERT_TRUE(parent.ConnectControl()) << parent.Log();
   ASSERT_TRUE(parent.RunControlUntil([&] { return parent.Control().Has("RQELConnected"); }, 30000))
      << parent.Log();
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

/*
 * A program that shows an error before the UI's hello waits for the answer:
 * the UI answers it while it waits for the hello's answer, and sees the
 * program end.
 */
TEST_F(QELControlMgrProgramTest, AMessageShownBeforeTheHelloIsAnsweredWhileTheHelloWaits)
{
   FakeParentOptions o;
   o.display = xvfb.name;
   o.args = { "-I" };
   ASSERT_TRUE(parent.Start(o));
   int pair[2];
   ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
   /* A 3.3 server: its version and, for the client's 3.3, VNC authentication (type 2). */
   ASSERT_EQ(write(pair[0], "RFB 003.003\n\0\0\0\2", 16), 16);
   ASSERT_TRUE(parent.SendRecord(HandoverRecord::Socket("localhost"), pair[1]));
   close(pair[1]);
   ASSERT_TRUE(parent.ConnectVmdb()) << parent.Log();
   ASSERT_TRUE(nvltest::RunPollUntil([&] {
      for (const std::string &e : parent.Events()) {
         if (parent.Get(e + "prompt") == "1") {
            return true;
         }
      }
      return false;
   }, 60000)) << parent.Log();
   parent.ConnectControl();
   EXPECT_EQ(parent.answeredTexts,
             std::vector<std::string>{ "The server does not speak a version of the VNC protocol "
                                       "that this client knows (3.7 or 3.8).\n" })
      << parent.Log();
   EXPECT_NE(parent.WaitExit(60000), -1) << parent.Log();
   close(pair[0]);
}

/*
 * A failure the program shows before any UI has said hello, and waits on:
 * a UI that first finishes its control hello and only then looks at
 * messages gets the hello's answer meanwhile, then answers, and sees the
 * program end. One row waits on the qel thread's loop (a server that fails
 * right after ServerInit), one on the main thread during power-on (a TLS
 * server with another thumbprint).
 */
TEST_F(QELControlMgrProgramTest, TheHelloIsAnsweredWhileAnEarlyMessageWaits)
{
   nvltest::RfbScriptServer rfb;
   ASSERT_TRUE(rfb.Start({ nvltest::RfbSend("RFB 003.008\n"), nvltest::RfbExpect(12),
                           nvltest::RfbSend("\x01\x01"), nvltest::RfbExpect(1),
                           nvltest::RfbSend(nvltest::RfbU32(0)), nvltest::RfbExpect(1),
                           nvltest::RfbSend(nvltest::RfbServerInit(
                              64, 32, nvltest::RfbPixelFormat32(), "bad")),
                           /* A message type no server sends. */
                           nvltest::RfbSend("\xee") }));
   nvltest::TempDir dir;
   nvltest::TestCert cert;
   ASSERT_TRUE(nvltest::MakeLeaf(dir, "server", "localhost", nullptr, &cert));
   nvltest::TlsServer tls;
   ASSERT_TRUE(tls.Start(dir, cert));
   struct Row {
      const char *name;
      int port;
      std::vector<std::string> args;
      std::string thumbprint;
      std::string told;   /* how the one message shown begins */
   } rows[] = {
      { "ProtocolErrorAfterServerInit", rfb.Port(), { "-I" }, "",
        "The client has encountered an error parsing the VNC data stream from the server and "
        "will disconnect.\n" },
      { "RefusedTlsDuringPowerOn", tls.Port(), {}, std::string(64, 'A'),
        "Failed to initialize SSL session to remote host.\n" },
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      FakeParent parent;
      FakeParentOptions o;
      o.display = xvfb.name;
      o.args = r.args;
      ASSERT_TRUE(parent.Start(o));
      int fd = ConnectTcp(r.port);
      ASSERT_GE(fd, 0);
      ASSERT_TRUE(parent.SendRecord(HandoverRecord::Socket("localhost", r.thumbprint), fd));
      close(fd);
      ASSERT_TRUE(parent.ConnectVmdb()) << parent.Log();
      /* The error is shown and waits for its answer. */
      ASSERT_TRUE(nvltest::RunPollUntil([&] {
         for (const std::string &e : parent.Events()) {
            if (parent.Get(e + "prompt") == "1") {
               return true;
            }
         }
         return !parent.Running();
      }, 60000)) << parent.Log();
      ASSERT_TRUE(parent.Running()) << parent.Log();
      /* This UI answers nothing before its hello has been answered. */
      parent.answerHook = [] {};
      EXPECT_TRUE(parent.ConnectControl()) << parent.Log();
      EXPECT_TRUE(parent.answeredTexts.empty());
      EXPECT_NE(parent.WaitExit(60000), -1) << parent.Log();
      ASSERT_EQ(parent.answeredTexts.size(), 1u) << parent.Log();
      EXPECT_EQ(parent.answeredTexts[0].rfind(r.told, 0), 0u) << parent.answeredTexts[0];
   }
   rfb.Finish();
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
         /* Told as what it is, with the server's own reason, not as a parsing error. */
         EXPECT_EQ(parent.answeredTexts,
                   std::vector<std::string>{
                      "The VNC server refused the authentication: Authentication failure\n" })
            << parent.Log();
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

/* The UI asks for the reconnect itself once the parent handed over the next server. */
TEST_F(QELControlMgrProgramTest, ReconnectFromTheUIReachesTheNextServer)
{
   StartAndConnect();
   nvltest::QELUIPeer &ui = parent.Control();
   ASSERT_TRUE(parent.Set("remote/attemptReconnect", "1"));
   server.server.Stop();
   ASSERT_TRUE(parent.RunControlUntil([&] {
      return ui.Count(QELCONTROL_CMD_RQELDisconnected) == 1;
   }, 60000)) << parent.Log();
   ASSERT_TRUE(parent.WaitForValue("remote/connected", "0", 30000)) << parent.Log();

   vncpeers::Peer second;
   ASSERT_TRUE(vncpeers::StartXvnc(second, "400x300"));
   int fd = ConnectTcp(second.port);
   ASSERT_GE(fd, 0);
   ASSERT_TRUE(parent.SendRecord(HandoverRecord::Socket("localhost"), fd));
   close(fd);
   size_t connected = ui.Count(QELCONTROL_CMD_RQELConnected);
   QELControl_RQELReconnect(ui.state, 0);
   EXPECT_TRUE(parent.RunControlUntil([&] {
      return ui.Count(QELCONTROL_CMD_RQELConnected) == connected + 1;
   }, 60000)) << parent.Log();
   /* The second server's screen size shows it is the one connected. */
   EXPECT_TRUE(parent.RunControlUntil([&] {
      return ui.Has("Screen 0 0,0 400x300 defined=1 hint=0");
   }, 30000)) << parent.Log();
   EXPECT_TRUE(parent.WaitForValue("remote/connected", "1", 30000));
   EXPECT_TRUE(parent.Running());
}

/* The program connected, window 0 shown in the parent's window, a key watcher on the server. */
class QELControlMgrConsoleTest : public QELControlMgrProgramTest {
protected:
   void SetUp() override
   {
      QELControlMgrProgramTest::SetUp();
      if (HasFatalFailure()) {
         return;
      }
      /* Xvnc knows none of the product's own pointer and key messages. */
      std::vector<std::string> args = { "-I", "-s", "RemoteDisplay.allowNVLPointerEvent=FALSE",
                                        "-s", "RemoteDisplay.allowNVLKeyEvent=FALSE" };
      for (const std::string &a : ExtraArgs()) {
         args.push_back(a);
      }
      if (Scripted()) {
         StartScripted(args);
      } else {
         StartAndConnect(args);
      }
      if (HasFatalFailure()) {
         return;
      }
      nvltest::QELUIPeer &ui = parent.Control();
      uint64_t host = parent.CreateTopLevelWindow(xvfb.name, 320, 240);
      ASSERT_NE(host, 0u);
      ASSERT_TRUE(parent.DefineWindow0(host, 320, 240));
      ASSERT_TRUE(parent.RunControlUntil([&] { return ui.Has("HostWindow 0"); }, 30000))
         << parent.Log();
      ASSERT_TRUE(watcher.Open(server.display));
      /* The pointer starts in the window: leaving it would end a grab. */
      ASSERT_EQ(Xdo("mousemove 100 100"), 0);
   }
   virtual std::vector<std::string> ExtraArgs() { return {}; }
   /* The test plays the server itself on scriptFd (a 320 x 240 session), in place of Xvnc. */
   virtual bool Scripted() { return false; }
   void TearDown() override
   {
      if (scriptFd >= 0) {
         close(scriptFd);
      }
      QELControlMgrProgramTest::TearDown();
   }
   void StartScripted(const std::vector<std::string> &args)
   {
      FakeParentOptions o;
      o.display = xvfb.name;
      o.args = args;
      StartOnScriptedServer(parent, o, 320, 240, &scriptFd);
   }
   /* The console's modifier map and auto-repeat, which the grab changes and gives back. */
   std::string HostKeyboard() { return nvltest::KeyboardSettings(xvfb.name); }
   /* xdotool on the console's display. */
   int Xdo(const std::string &args)
   {
      return nvltest::RunShell("DISPLAY=" + xvfb.name + " xdotool " + args);
   }
   /* Runs the loop until one more grab notification than before arrived. */
   /* The pong after them shows the program took every command sent before. */
   bool CommandsHandled()
   {
      nvltest::QELUIPeer &ui = parent.Control();
      size_t pongs = ui.Count(QELCONTROL_CMD_PingResponse);
      QELControl_SendPing(ui.state, 1);
      return parent.RunControlUntil([&] { return ui.Count(QELCONTROL_CMD_PingResponse) > pongs; },
                                    10000);
   }
   bool NextGrabNotification(size_t before)
   {
      nvltest::QELUIPeer &ui = parent.Control();
      return parent.RunControlUntil([&] {
         return ui.Count(QELCONTROL_CMD_NotifyGrabStateChange) > before;
      }, 10000);
   }
   /* The presses among the keys at the server, until the last one expected arrived. */
   std::vector<std::string> ServerPressesUntil(const std::string &last)
   {
      std::vector<std::string> presses;
      parent.RunControlUntil([&] {
         for (const std::string &k : watcher.Drain()) {
            if (k[0] == '+') {
               presses.push_back(k);
            }
         }
         return !presses.empty() && presses.back() == last;
      }, 10000);
      return presses;
   }
   /* Adds the keys at the server to `keys` until `event` ("+q", "-x") is among them. */
   bool ServerKeysUntil(std::vector<std::string> &keys, const std::string &event)
   {
      return parent.RunControlUntil([&] {
         for (const std::string &k : watcher.Drain()) {
            keys.push_back(k);
         }
         return std::find(keys.begin(), keys.end(), event) != keys.end();
      }, 10000);
   }
   /* Whether another X client can grab the console display's keyboard now (it lets go). */
   int OtherClientGrab()
   {
      Display *d = XOpenDisplay(xvfb.name.c_str());
      if (d == nullptr) {
         return -1;
      }
      int status = XGrabKeyboard(d, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync,
                                 CurrentTime);
      if (status == GrabSuccess) {
         XUngrabKeyboard(d, CurrentTime);
      }
      XCloseDisplay(d);
      return status;
   }
   /* The last grab state the UI was told, as "Grab N". */
   std::string LastGrab()
   {
      std::string last;
      for (const std::string &e : parent.Control().events) {
         if (e.rfind("Grab ", 0) == 0) {
            last = e;
         }
      }
      return last;
   }
   /* A click in window 0, and the grab it gives. */
   bool ClickToGrab()
   {
      size_t before = parent.Control().Count(QELCONTROL_CMD_NotifyGrabStateChange);
      return Xdo("mousemove 100 100 click 1") == 0 && NextGrabNotification(before) &&
             LastGrab() == "Grab 1";
   }

   nvltest::XKeyWatcher watcher;
   int scriptFd = -1;
};

/* The grab commands in a row: each is followed by the notification of the state it leaves. */
TEST_F(QELControlMgrConsoleTest, GrabCommandsEachGetTheirNotification)
{
   nvltest::QELUIPeer &ui = parent.Control();
   struct Row {
      const char *name;
      void (*send)(QELControlState *s);
      const char *state;
   } rows[] = {
      { "ConsoleGrabOfWindowMinusOne",
        [](QELControlState *s) { QELControl_RequestConsoleGrab(s, QELCONTROL_INVALID_ID); },
        "Grab 1" },
      { "HardUngrab", [](QELControlState *s) { QELControl_UngrabHard(s); }, "Grab 3" },
      { "ConsoleGrabOfWindowZero", [](QELControlState *s) { QELControl_RequestConsoleGrab(s, 0); },
        "Grab 1" },
      { "ReleaseGrabUngrabsHard", [](QELControlState *s) { QELControl_BeginGrabRelease(s); },
        "Grab 3" },
      { "SeamraGrabAfterTheRelease",
        [](QELControlState *s) {
           QELControl_EndGrabRelease(s);
           QELControl_RequestGrabCurrent(s);
        },
        "Grab 2" },
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      size_t before = ui.Count(QELCONTROL_CMD_NotifyGrabStateChange);
      r.send(ui.state);
      ASSERT_TRUE(NextGrabNotification(before)) << parent.Log();
      std::string last;
      for (const std::string &e : ui.events) {
         if (e.rfind("Grab ", 0) == 0) {
            last = e;
         }
      }
      EXPECT_EQ(last, r.state);
   }
}

/* The messages the UI got, but the host window's notification: the window's
 * backend starting after its definition notifies it again, at a time of its own. */
size_t Answers(const nvltest::QELUIPeer &ui)
{
   return ui.ids.size() - ui.Count(QELCONTROL_CMD_NotifyHostWindow);
}

/* Commands the program only logs about, and one that changes nothing the UI or server sees. */
TEST_F(QELControlMgrConsoleTest, CommandsThatOnlyLogOrDoNothingMore)
{
   nvltest::QELUIPeer &ui = parent.Control();
   struct Row {
      const char *name;
      void (*send)(QELControlState *s);
      const char *line;
   } rows[] = {
      { "TerminateVNCClientOfNoConnection",
        [](QELControlState *s) { QELControl_TerminateVNCClient(s, 7); },
        "QELResponse: Invalid VNC connectionId(7) for termination\n" },
      { "EnableVNCServer",
        [](QELControlState *s) {
           uint32_t key[32];
           for (uint32_t i = 0; i < 32; i++) {
              key[i] = 0x01010101u * (i + 1);
           }
           QELControl_EnableVNCServer(s, 1, 5999, key);
        },
        nullptr },
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      size_t messages = Answers(ui);
      r.send(ui.state);
      size_t pongs = ui.Count(QELCONTROL_CMD_PingResponse);
      QELControl_SendPing(ui.state, 1);
      ASSERT_TRUE(parent.RunControlUntil([&] {
         return ui.Count(QELCONTROL_CMD_PingResponse) > pongs;
      }, 10000));
      if (r.line != nullptr) {
         EXPECT_TRUE(parent.WaitForLog(r.line, 10000)) << parent.Log();
      }
      /* Only the ping's answer came back; the server connection stands. */
      EXPECT_EQ(Answers(ui), messages + 1);
      EXPECT_EQ(parent.Get("remote/connected"), "1");
   }
}

} // namespace

namespace {

/* A click grabs; Control+Alt, the hot key, releases, and the keyboard is free again. */
TEST_F(QELControlMgrConsoleTest, ClickGrabsAndControlAltReleasesTheKeyboard)
{
   auto hostKeyboard = [&] { return HostKeyboard(); };
   std::string atStart = hostKeyboard();
   ASSERT_NE(atStart.find("shift"), std::string::npos) << atStart;
   EXPECT_EQ(OtherClientGrab(), GrabSuccess);
   ASSERT_TRUE(ClickToGrab()) << parent.Log();
   EXPECT_EQ(OtherClientGrab(), AlreadyGrabbed);
   EXPECT_NE(hostKeyboard(), atStart);

   /* Control+Alt with Delete pressed in between is no hot key. */
   size_t grabs = parent.Control().Count(QELCONTROL_CMD_NotifyGrabStateChange);
   ASSERT_EQ(Xdo("keydown ctrl keydown alt key Delete keyup alt keyup ctrl"), 0);
   ASSERT_EQ(Xdo("key x"), 0);
   std::vector<std::string> keys;
   ServerKeysUntil(keys, "-x");
   EXPECT_NE(std::find(keys.begin(), keys.end(), "-x"), keys.end()) << parent.Log();
   EXPECT_EQ(parent.Control().Count(QELCONTROL_CMD_NotifyGrabStateChange), grabs);

   size_t before = parent.Control().Count(QELCONTROL_CMD_NotifyGrabStateChange);
   ASSERT_EQ(Xdo("key ctrl+alt"), 0);
   ASSERT_TRUE(NextGrabNotification(before)) << parent.Log();
   EXPECT_EQ(LastGrab(), "Grab 3");
   EXPECT_EQ(OtherClientGrab(), GrabSuccess);
   EXPECT_EQ(hostKeyboard(), atStart);
}

/*
 * Each end of a session while input is grabbed gives the host X server
 * its modifier map and key repeat back (this X server stays up: the UI's
 * own connection keeps it from resetting, as on a desktop), and no
 * client holds its keyboard any more.
 */
struct GrabbedEndRow {
   const char *name;
   void (*end)(FakeParent &parent, vncpeers::Peer &server);
   bool programEnds;
   /* The signal that ends the program, by its default action; 0: any end. */
   int endSignal = 0;
};

class QELControlMgrGrabbedEndTest : public QELControlMgrConsoleTest,
                                    public ::testing::WithParamInterface<GrabbedEndRow> {};

TEST_P(QELControlMgrGrabbedEndTest, HostKeyboardIsGivenBack)
{
   std::string atStart = HostKeyboard();
   ASSERT_NE(atStart.find("shift"), std::string::npos) << atStart;
   ASSERT_NE(atStart.find("auto repeat:  on"), std::string::npos) << atStart;
   ASSERT_TRUE(ClickToGrab()) << parent.Log();
   ASSERT_NE(HostKeyboard(), atStart) << "the grab empties the map and stops key repeat";
   /* No server key is read here: the watcher's connection to the server goes before it may. */
   XCloseDisplay(watcher.dpy);
   watcher.dpy = nullptr;

   GetParam().end(parent, server);
   if (GetParam().programEnds) {
      EXPECT_TRUE(parent.RunControlUntil(
         [&] {
            parent.AnswerEvents(0);
            return !parent.Running();
         },
         60000))
         << parent.Log();
      if (GetParam().endSignal != 0) {
         int status = parent.WaitExit(1000);
         EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == GetParam().endSignal)
            << "wait status " << status;
      }
   } else {
      EXPECT_TRUE(parent.WaitForLog("XINFO: Disconnecting\n", 30000)) << parent.Log();
      EXPECT_TRUE(parent.Running());
   }
   EXPECT_EQ(HostKeyboard(), atStart) << parent.Log();
   EXPECT_EQ(OtherClientGrab(), GrabSuccess);
}

const GrabbedEndRow kGrabbedEnds[] = {
   /* What the parent UI sends on Ctrl-C. */
   {"UIAsksForTheExit",
    [](FakeParent &p, vncpeers::Peer &) { QELControl_RequestQELExit(p.Control().state); }, true},
   {"ServerGoesAway", [](FakeParent &, vncpeers::Peer &server) { server.server.Stop(); }, true},
   {"UIDestroysTheLastWindow",
    [](FakeParent &p, vncpeers::Peer &) { QELControl_DestroyWindow(p.Control().state, 0); }, false},
   /* A SIGTERM is served as an orderly exit, and still ends the program as SIGTERM. */
   {"ProgramGetsSIGTERM", [](FakeParent &p, vncpeers::Peer &) { kill(p.Pid(), SIGTERM); }, true,
    SIGTERM},
};

INSTANTIATE_TEST_SUITE_P(Rows, QELControlMgrGrabbedEndTest, ::testing::ValuesIn(kGrabbedEnds),
                         [](const auto &info) { return std::string(info.param.name); });

/*
 * The server fails mid-session while input is grabbed: before the
 * parsing error waits for the user's answer, the host has its keyboard,
 * pointer, modifier map and key repeat back; while it waits, the UI's
 * hard ungrab is served (and told).
 */
class QELControlMgrScriptedConsoleTest : public QELControlMgrConsoleTest {
protected:
   bool Scripted() override { return true; }
};

TEST_F(QELControlMgrScriptedConsoleTest, ServerFailureWhileGrabbedReleasesBeforeTheMessageWaits)
{
   std::string atStart = HostKeyboard();
   ASSERT_NE(atStart.find("shift"), std::string::npos) << atStart;
   ASSERT_TRUE(ClickToGrab()) << parent.Log();
   ASSERT_EQ(OtherClientGrab(), AlreadyGrabbed);

   ASSERT_EQ(write(scriptFd, "\xee", 1), 1);
   std::string event;
   ASSERT_TRUE(parent.RunControlUntil(
      [&] {
         for (const std::string &e : parent.Events()) {
            if (parent.Get(e + "prompt") == "1") {
               event = e;
               return true;
            }
         }
         return !parent.Running();
      },
      60000))
      << parent.Log();
   ASSERT_TRUE(parent.Running()) << parent.Log();
   EXPECT_EQ(parent.Get(event + "text").rfind("The client has encountered an error parsing", 0), 0u)
      << parent.Get(event + "text");
   EXPECT_EQ(HostKeyboard(), atStart) << parent.Log();
   EXPECT_EQ(OtherClientGrab(), GrabSuccess) << "the keyboard is free while the message waits";

   size_t before = parent.Control().Count(QELCONTROL_CMD_NotifyGrabStateChange);
   QELControl_UngrabHard(parent.Control().state);
   EXPECT_TRUE(NextGrabNotification(before)) << parent.Log();
   EXPECT_EQ(LastGrab(), "Grab 3");
   EXPECT_EQ(parent.Get(event + "input/choice"), "-1") << "the message still waits";

   EXPECT_EQ(parent.AnswerEvents(0), 1);
   EXPECT_TRUE(parent.RunControlUntil([&] { return !parent.Running(); }, 60000)) << parent.Log();
   EXPECT_EQ(HostKeyboard(), atStart);
}

/*
 * xdotool types a shifted letter through the host's modifier map; the
 * map the grab empties by default leaves it no Shift key to press (it
 * sets the state alone), so these rows keep the host's map.
 */
class QELControlMgrKeysTest : public QELControlMgrConsoleTest {
protected:
   std::vector<std::string> ExtraArgs() override { return { "-s", "qel.x.resetModMap=FALSE" }; }
   /* The ping's answer shows every command sent before it was handled. */
};

TEST_F(QELControlMgrKeysTest, KeysReachTheServerWhileGrabbed)
{
   nvltest::QELUIPeer &ui = parent.Control();
   struct Row {
      const char *name;
      std::function<void()> act;
      std::vector<std::string> presses;
   } rows[] = {
      { "TypedOnTheConsole", [&] { Xdo("type aB1"); }, { "+a", "+Shift_L", "+B", "+1" } },
      { "TextAsKeySequence", [&] { QELControl_SendTextAsKeySequence(ui.state, "Ab"); },
        { "+Shift_L", "+A", "+b" } },
      { "LeftAltAlone", [&] { Xdo("key alt"); Xdo("key a"); }, { "+Alt_L", "+a" } },
      /* Modifier bits: Alt 1, Control 2, Shift 4. Keys are HID usages (A is 0x040007). */
      { "KeyWithControlBit",
        [&] { QELControl_SendKeyEventWithModifiers(ui.state, 0x040007, 0x2); },
        { "+Control_L", "+a" } },
      { "KeyWithShiftBit",
        [&] { QELControl_SendKeyEventWithModifiers(ui.state, 0x040007, 0x4); },
        { "+Shift_L", "+A" } },
      { "KBLRKeyWhileGrabbed",
        [&] {
           QELControl_KBLRSendKey(ui.state, 0x050007, 1);
           QELControl_KBLRSendKey(ui.state, 0x050007, 0);
        },
        { "+b" } },
      /*
       * Sent while ungrabbed, C is dropped; D, after the next grab, arrives.
       * The click comes on the X connection, C on the control socket: C
       * must have been handled before the click is made, or the program
       * may see both at once and take the click first.
       */
      { "KBLRKeyOnlyWhileGrabbed",
        [&] {
           size_t before = ui.Count(QELCONTROL_CMD_NotifyGrabStateChange);
           QELControl_UngrabHard(ui.state);
           NextGrabNotification(before);
           QELControl_KBLRSendKey(ui.state, 0x060007, 1);
           QELControl_KBLRSendKey(ui.state, 0x060007, 0);
           CommandsHandled();
           ClickToGrab();
           QELControl_KBLRSendKey(ui.state, 0x070007, 1);
           QELControl_KBLRSendKey(ui.state, 0x070007, 0);
        },
        { "+d" } },
      /* Eat-keys byte 2 is Left Alt: pressed and released alone it is dropped. */
      { "LeftAltAloneEaten",
        [&] {
           const uint8_t eat[8] = { 0, 0, 1, 0, 0, 0, 0, 0 };
           QELControl_SetEatKeys(ui.state, eat);
           CommandsHandled();
           Xdo("key alt");
           Xdo("key a");
        },
        { "+a" } },
   };
   ASSERT_TRUE(ClickToGrab()) << parent.Log();
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      watcher.Drain();
      r.act();
      EXPECT_EQ(ServerPressesUntil(r.presses.back()), r.presses) << parent.Log();
      EXPECT_EQ(LastGrab(), "Grab 1");
   }
}

/* A pointer move in window 0 puts the server's pointer at the point it maps to. */
TEST_F(QELControlMgrConsoleTest, PointerMoveLandsAtTheMappedPoint)
{
   struct Row {
      uint32_t scale;
      int x, y;           /* on the console's window */
      int guestX, guestY; /* on the server */
   } rows[] = {
      { 1, 100, 60, 100, 60 },
      { 1, 301, 17, 301, 17 },
      /* Two X pixels to a host point: the window is 640 x 480 pixels. */
      { 2, 100, 60, 50, 30 },
      { 2, 401, 283, 200, 141 },
   };
   nvltest::QELUIPeer &ui = parent.Control();
   int32_t window = 0;
   for (const Row &r : rows) {
      SCOPED_TRACE("scale " + std::to_string(r.scale) + " at " + std::to_string(r.x) + "," +
                   std::to_string(r.y));
      /* The window moves to a new parent window at the same origin. */
      QELControl_DestroyWindow(ui.state, (uint32_t)window);
      uint64_t host = parent.CreateTopLevelWindow(xvfb.name, 320 * (int)r.scale,
                                                  240 * (int)r.scale);
      ASSERT_NE(host, 0u);
      window = parent.DefineWindowScaled(host, 320, 240, r.scale);
      ASSERT_GE(window, 0);
      std::string name = "QELWindow#" + std::to_string(window) + "\"";
      std::string tree;
      ASSERT_TRUE(parent.RunControlUntil([&] {
         tree.clear();
         nvltest::RunShell("xwininfo -display " + xvfb.name + " -tree -id " +
                           std::to_string(host), &tree);
         return tree.find(name) != std::string::npos;
      }, 30000)) << tree;
      ASSERT_TRUE(ClickToGrab()) << parent.Log();
      ASSERT_EQ(Xdo("mousemove " + std::to_string(r.x) + " " + std::to_string(r.y)), 0);
      std::string want = "x:" + std::to_string(r.guestX) + " y:" + std::to_string(r.guestY) + " ";
      std::string where;
      bool landed = parent.RunControlUntil([&] {
         where.clear();
         nvltest::RunShell("DISPLAY=:" + std::to_string(server.display) +
                           " xdotool getmouselocation", &where);
         return where.rfind(want, 0) == 0;
      }, 10000);
      EXPECT_TRUE(landed) << where;
      size_t before = ui.Count(QELCONTROL_CMD_NotifyGrabStateChange);
      QELControl_UngrabHard(ui.state);
      ASSERT_TRUE(NextGrabNotification(before));
   }
}

} // namespace

namespace {

/* Text copied on one display, held by an xclip of the test until it is stopped. */
bool
CopyOn(nvltest::Process &owner, const std::string &display, const std::string &file)
{
   return nvltest::HaveProgram("xclip") &&
          owner.Start({ "xclip", "-quiet", "-display", display, "-selection", "clipboard", "-i",
                        file },
                      file + ".log");
}

/* CLIPBOARD's text on a display, "" when nobody holds it. */
std::string
PasteFrom(const std::string &display)
{
   std::string text;
   nvltest::RunShell("timeout 10 xclip -o -display " + display +
                     " -selection clipboard 2>/dev/null", &text);
   return text;
}

/* Clipboard both ways: the guest's text lands on the console cut short, the console's reaches the guest at grab. */
TEST_F(QELControlMgrConsoleTest, ClipboardTextCrossesCutToItsLimits)
{
   nvltest::TempDir dir;
   struct Row {
      const char *name;
      bool toGuest;     /* else the guest's text comes to the console */
      size_t copied;
      size_t arrives;
      bool accented = false;   /* "a" and then "ä" (two bytes in UTF-8) */
   } rows[] = {
      { "GuestTextCutOnTheConsole", false, 70000, 65436 },
      /* The server sends it in ISO 8859-1; the cut falls where an "ä" ends. */
      { "GuestAccentedTextCutBetweenCharacters", false, 80001, 65435, true },
      /* 100,000 bytes go through INCR; the guest gets the first 65435. */
      { "ConsoleTextReachesTheGuestAtGrab", true, 100000, 65435 },
   };
   std::string guest = ":" + std::to_string(server.display);
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      std::string text = r.accented ? "a" : "";
      while (text.size() < r.copied) {
         text += r.accented ? std::string("\xc3\xa4") : std::string(1, (char)('a' + text.size() % 26));
      }
      std::string file = dir.Join(std::string(r.name) + ".txt");
      ASSERT_TRUE(nvltest::WriteFile(file, text));
      nvltest::Process owner;
      ASSERT_TRUE(CopyOn(owner, r.toGuest ? xvfb.name : guest, file));
      /* The copy is made once its display hands the text out. */
      ASSERT_TRUE(parent.RunControlUntil([&] {
         return PasteFrom(r.toGuest ? xvfb.name : guest).size() == text.size();
      }, 10000));
      if (r.toGuest) {
         ASSERT_TRUE(ClickToGrab()) << parent.Log();
      }
      std::string got;
      parent.RunControlUntil([&] {
         got = PasteFrom(r.toGuest ? guest : xvfb.name);
         return got.size() == r.arrives || got.size() > r.arrives;
      }, 20000);
      EXPECT_EQ(got.size(), r.arrives);
      /* Compared whole, printed never: the texts are long. */
      EXPECT_TRUE(got == text.substr(0, r.arrives));
      owner.Stop();
   }
}

/*
 * A file manager's file list copied on the console never reaches the
 * guest, while text copied after it does: the guest's clipboard changes
 * owner once, for the text.
 */
TEST_F(QELControlMgrConsoleTest, ConsoleFileListNeverReachesTheGuest)
{
   ASSERT_TRUE(nvltest::HaveProgram("xclip")) << "tools/bootstrap installs xclip";
   std::string guest = ":" + std::to_string(server.display);
   Display *watch = XOpenDisplay(guest.c_str());
   ASSERT_NE(watch, nullptr);
   int fixesEvent = 0, fixesError = 0;
   ASSERT_TRUE(XFixesQueryExtension(watch, &fixesEvent, &fixesError));
   XFixesSelectSelectionInput(watch, DefaultRootWindow(watch),
                              XInternAtom(watch, "CLIPBOARD", False),
                              XFixesSetSelectionOwnerNotifyMask);
   XSync(watch, False);

   nvltest::TempDir dir;
   const std::string texts[] = { "copy\nfile:///home/user/report.txt\n", "plain text after" };
   for (const std::string &text : texts) {
      SCOPED_TRACE(text);
      std::string file = dir.Join("copied.txt");
      ASSERT_TRUE(nvltest::WriteFile(file, text));
      nvltest::Process owner;
      std::string log = file + ".log";
      ASSERT_TRUE(owner.Start({ "xclip", "-verbose", "-display", xvfb.name, "-selection",
                                "clipboard", "-i", file },
                              log));
      ASSERT_TRUE(parent.RunControlUntil([&] { return PasteFrom(xvfb.name) == text; }, 10000));
      ASSERT_TRUE(ClickToGrab()) << parent.Log();
      /* The program's request is the second one xclip serves. */
      EXPECT_TRUE(parent.RunControlUntil([&] {
         return nvltest::ReadFile(log).find("selection request number 3") != std::string::npos;
      }, 10000)) << nvltest::ReadFile(log);
      if (text == texts[1]) {
         EXPECT_TRUE(parent.RunControlUntil([&] { return PasteFrom(guest) == text; }, 10000));
      }
      owner.Stop();
      size_t before = parent.Control().Count(QELCONTROL_CMD_NotifyGrabStateChange);
      QELControl_UngrabHard(parent.Control().state);
      ASSERT_TRUE(NextGrabNotification(before));
   }
   int changes = 0;
   XSync(watch, False);
   while (XPending(watch) > 0) {
      XEvent event;
      XNextEvent(watch, &event);
      changes += event.type == fixesEvent + XFixesSelectionNotify;
   }
   EXPECT_EQ(changes, 1) << "only the text took the guest's clipboard";
   XCloseDisplay(watch);
}

} // namespace

namespace {

/* The pids of this process's children now (orphans of the program come here, see below). */
std::vector<pid_t>
Children()
{
   std::vector<pid_t> out;
   DIR *proc = opendir("/proc");
   for (struct dirent *e; proc != nullptr && (e = readdir(proc)) != nullptr;) {
      std::string stat = nvltest::ReadFile(std::string("/proc/") + e->d_name + "/stat");
      /* pid (comm) state ppid ...; comm may hold spaces, so read after its ')'. */
      size_t close = stat.rfind(')');
      int ppid = 0;
      if (close != std::string::npos && sscanf(stat.c_str() + close + 1, " %*c %d", &ppid) == 1 &&
          ppid == getpid()) {
         out.push_back((pid_t)atoi(e->d_name));
      }
   }
   if (proc != nullptr) {
      closedir(proc);
   }
   return out;
}

/* Threads first, then the client, the display core, and the log last of all. */
void
ExpectOrderlyEnd(const std::string &log)
{
   size_t at = 0;
   for (const char *line : { "main QEL/SVGA threads are stopped\n",
                             "main QELRoleMain: Powering off.\n",
                             "main LUMIVEX: Powering off VNC Client\n", "qel QEL PowerOff\n",
                             "main QELRoleMain: Exiting Log\n" }) {
      size_t found = log.find(line, at);
      EXPECT_NE(found, std::string::npos) << line << log;
      at = found == std::string::npos ? at : found;
   }
}

/* Each way the session can end takes the program down in order and leaves nothing running. */
TEST_F(QELControlMgrProgramTest, EachEndingStopsTheProgramInOrderAndLeavesNoProcess)
{
   /* Whatever the program leaves behind is reparented here, where the test sees it. */
   ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
   struct Row {
      const char *name;
      std::function<void(FakeParent &)> end;
   } rows[] = {
      { "ServerKilled", [&](FakeParent &) { server.server.Stop(); } },
      { "VmdbPipeClosed", [](FakeParent &p) { p.CloseVmdb(); } },
      { "RequestQELExit", [](FakeParent &p) { QELControl_RequestQELExit(p.Control().state); } },
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      if (server.server.Pid() <= 0) {
         ASSERT_TRUE(vncpeers::StartXvnc(server, "320x240"));
      }
      std::vector<pid_t> before = Children();
      StartAndConnect();
      if (HasFatalFailure()) {
         return;
      }
      pid_t program = parent.Pid();
      r.end(parent);
      EXPECT_TRUE(parent.RunControlUntil([&] {
         parent.AnswerEvents(0);
         return !parent.Running();
      }, 60000)) << parent.Log();
      ExpectOrderlyEnd(parent.Log());
      std::vector<pid_t> after = Children();
      for (pid_t p : after) {
         EXPECT_TRUE(p == program || std::find(before.begin(), before.end(), p) != before.end())
            << "left running: " << p;
      }
      parent.Stop();
      parent.Control().Close();
   }
}

} // namespace

namespace {

/* CPU time (user and system) the process has used, in milliseconds. */
int64_t
CpuMs(pid_t pid)
{
   std::string stat = nvltest::ReadFile("/proc/" + std::to_string(pid) + "/stat");
   size_t close = stat.rfind(')');
   unsigned long user = 0, sys = 0;
   if (close == std::string::npos ||
       sscanf(stat.c_str() + close + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu",
              &user, &sys) != 2) {
      return -1;
   }
   return (int64_t)(user + sys) * 1000 / sysconf(_SC_CLK_TCK);
}

int64_t
NowMs()
{
   return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

/*
 * A server that fails mid-session: the program shows the parsing error
 * and waits for the UI's answer. Meanwhile the control road stays alive:
 * the UI's RequestQELExit ends the program in order; a UI that closes its
 * control socket costs neither CPU nor log lines, and when it comes back
 * with its token it gets its hello and then answers the message; a UI
 * gone for good (control socket and VMDB) ends the wait.
 */
TEST_F(QELControlMgrProgramTest, WhileAMessageWaitsTheControlRoadStaysAlive)
{
   enum class Act { RequestExit, CloseAndComeBack, GoneForGood };
   struct Row {
      const char *name;
      Act act;
   } rows[] = {
      { "RequestQELExitEndsTheProgram", Act::RequestExit },
      { "ClosedControlSocketThenTheUIComesBack", Act::CloseAndComeBack },
      { "ControlAndVmdbGoneEndTheWait", Act::GoneForGood },
   };
   const std::string told = "The client has encountered an error parsing the VNC data stream";
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      FakeParent parent;
      FakeParentOptions o;
      o.display = xvfb.name;
      o.args = {"-I", "--wait-for-qelControl"};
      /* The test plays the server: a session up to ServerInit, and later a byte no server sends. */
      int serverFd = -1;
      ASSERT_NO_FATAL_FAILURE(StartOnScriptedServer(parent, o, 64, 32, &serverFd));
      nvltest::QELUIPeer &ui = parent.Control();

      ASSERT_EQ(write(serverFd, "\xee", 1), 1);
      std::string event;
      ASSERT_TRUE(parent.RunControlUntil([&] {
         for (const std::string &e : parent.Events()) {
            if (parent.Get(e + "prompt") == "1") {
               event = e;
               return true;
            }
         }
         return !parent.Running();
      }, 60000)) << parent.Log();
      ASSERT_TRUE(parent.Running()) << parent.Log();
      EXPECT_EQ(parent.Get(event + "text").rfind(told, 0), 0u) << parent.Get(event + "text");
      int64_t shown = NowMs();

      if (r.act == Act::RequestExit) {
         QELControl_RequestQELExit(ui.state);
         EXPECT_TRUE(parent.RunControlUntil([&] { return !parent.Running(); }, 30000))
            << parent.Log();
         printf("[ %s ] program ended %.2f s after RequestQELExit\n", r.name,
                (NowMs() - shown) / 1000.0);
         EXPECT_TRUE(parent.answeredTexts.empty());
         EXPECT_NE(parent.Log().find("QELControlMgr: UI requested QEL exit...\n"),
                   std::string::npos);
      } else if (r.act == Act::CloseAndComeBack) {
         pid_t pid = parent.Pid();
         int64_t cpu = CpuMs(pid);
         size_t lines = nvltest::CountOf(parent.Log(), "\n");
         ui.Close();
         ASSERT_TRUE(parent.WaitForLog("QELControlMgr: disconnected\n", 30000)) << parent.Log();
         /* Back with the token: the hello is answered while the message still waits. */
         EXPECT_TRUE(parent.ConnectControl()) << parent.Log();
         int64_t goneMs = NowMs() - shown;
         int64_t usedMs = CpuMs(pid) - cpu;
         std::string log = parent.Log();
         printf("[ %s ] UI gone and back in %.2f s: program CPU %lld ms, %zu log lines\n", r.name,
                goneMs / 1000.0, (long long)usedMs, nvltest::CountOf(log, "\n") - lines);
         EXPECT_TRUE(parent.answeredTexts.empty());
         /*
          * Told once (as an end or as a reset, by what the UI left unread);
          * the codec's own report of the failed session is the one dropped.
          */
         EXPECT_EQ(
            nvltest::CountOf(log, "QELControlMgr: QELControl Remote Disconnect: socket closed.") +
               nvltest::CountOf(log, "QELControlMgr: QELControl Socket Error:"),
            1u);
         EXPECT_EQ(nvltest::CountOf(log, "Dropping QELControl error"), 1u);
         /* A waiting program sleeps in poll: far less CPU than the time that went by. */
         EXPECT_LT(usedMs, goneMs / 2 + 100);
         EXPECT_LT(nvltest::CountOf(log, "\n") - lines, 40u);
         EXPECT_NE(parent.WaitExit(60000), -1) << parent.Log();
         ASSERT_EQ(parent.answeredTexts.size(), 1u) << parent.Log();
         EXPECT_EQ(parent.answeredTexts[0].rfind(told, 0), 0u);
      } else {
         ui.Close();
         parent.CloseVmdb();
         EXPECT_TRUE(nvltest::RunPollUntil([&] { return !parent.Running(); }, 30000))
            << parent.Log();
         printf("[ %s ] program ended %.2f s after its UI went\n", r.name,
                (NowMs() - shown) / 1000.0);
         EXPECT_EQ(nvltest::CountOf(parent.Log(), "Dropping QELControl error"), 1u);
      }
      ExpectOrderlyEnd(parent.Log());
      close(serverFd);
   }
}

/* SetHotkey: the new combination releases the grab, the old one no longer does. */
TEST_F(QELControlMgrConsoleTest, SetHotkeyMakesItsCombinationUngrab)
{
   nvltest::QELUIPeer &ui = parent.Control();
   ASSERT_TRUE(ClickToGrab()) << parent.Log();
   /* Wire order control, alt, shift, gui: 4 one side down, 1 both up: Control+Shift. */
   const uint8_t controlShift[4] = { 4, 1, 4, 1 };
   QELControl_SetHotkey(ui.state, controlShift);
   size_t pongs = ui.Count(QELCONTROL_CMD_PingResponse);
   QELControl_SendPing(ui.state, 1);
   ASSERT_TRUE(parent.RunControlUntil([&] {
      return ui.Count(QELCONTROL_CMD_PingResponse) > pongs;
   }, 10000));

   size_t before = ui.Count(QELCONTROL_CMD_NotifyGrabStateChange);
   ASSERT_EQ(Xdo("key ctrl+alt"), 0);
   /* Keys the guest gets in order show the old hot key went by without an ungrab. */
   ASSERT_EQ(Xdo("key x"), 0);
   std::vector<std::string> keys;
   ServerKeysUntil(keys, "-x");
   EXPECT_NE(std::find(keys.begin(), keys.end(), "-x"), keys.end()) << parent.Log();
   EXPECT_EQ(ui.Count(QELCONTROL_CMD_NotifyGrabStateChange), before);

   ASSERT_EQ(Xdo("key ctrl+shift"), 0);
   ASSERT_TRUE(NextGrabNotification(before)) << parent.Log();
   EXPECT_EQ(LastGrab(), "Grab 3");
}

/* ReleaseAllKeys lets go, at the guest, of a key still held on the console. */
TEST_F(QELControlMgrConsoleTest, ReleaseAllKeysReleasesAHeldKey)
{
   ASSERT_TRUE(ClickToGrab()) << parent.Log();
   std::vector<std::string> keys;
   ASSERT_EQ(Xdo("keydown q"), 0);
   ASSERT_TRUE(ServerKeysUntil(keys, "+q")) << parent.Log();
   QELControl_ReleaseAllKeys(parent.Control().state);
   EXPECT_TRUE(ServerKeysUntil(keys, "-q")) << parent.Log();
   Xdo("keyup q");
}

} // namespace

namespace {

/* A drag out of the window asks the UI once, and ungrabs only once the UI allows it. */
TEST_F(QELControlMgrConsoleTest, DragOutAsksTheUIOnceThenUngrabsWhenAllowed)
{
   nvltest::QELUIPeer &ui = parent.Control();
   ASSERT_TRUE(ClickToGrab()) << parent.Log();
   size_t grabs = ui.Count(QELCONTROL_CMD_NotifyGrabStateChange);
   ASSERT_EQ(Xdo("mousedown 1"), 0);
   ASSERT_EQ(Xdo("mousemove 500 400"), 0);
   ASSERT_EQ(Xdo("mousemove 520 410"), 0);
   ASSERT_TRUE(parent.RunControlUntil([&] {
      return ui.Count(QELCONTROL_CMD_GHDnDUngrabAttempt) > 0;
   }, 10000)) << parent.Log();
   /* Further motion outside asks no more, and the grab stands. */
   ASSERT_EQ(Xdo("mousemove 540 420"), 0);
   ASSERT_TRUE(CommandsHandled());
   EXPECT_EQ(ui.Count(QELCONTROL_CMD_GHDnDUngrabAttempt), 1u);
   EXPECT_EQ(ui.Count(QELCONTROL_CMD_NotifyGrabStateChange), grabs);

   /* The permission and the motion come by two roads: the motion waits for the permission. */
   QELControl_AllowButtonDownMotionUngrab(ui.state, 1);
   ASSERT_TRUE(CommandsHandled());
   ASSERT_EQ(Xdo("mousemove 560 430"), 0);
   EXPECT_TRUE(NextGrabNotification(grabs)) << parent.Log();
   Xdo("mouseup 1");
}

} // namespace

namespace {

/* Moving out of the window releases the grab by motion, and the console's keyboard is free. */
TEST_F(QELControlMgrConsoleTest, MovingOutOfTheWindowUngrabs)
{
   ASSERT_TRUE(ClickToGrab()) << parent.Log();
   size_t grabs = parent.Control().Count(QELCONTROL_CMD_NotifyGrabStateChange);
   ASSERT_EQ(Xdo("mousemove 500 400"), 0);
   ASSERT_TRUE(NextGrabNotification(grabs)) << parent.Log();
   EXPECT_NE(LastGrab(), "Grab 1");
   EXPECT_NE(LastGrab(), "Grab 3") << "a motion ungrab is not a hard one";
   EXPECT_EQ(OtherClientGrab(), GrabSuccess);
}

} // namespace
