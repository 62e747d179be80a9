/*
 * remoteConnectTest.cpp --
 *
 *    The connect forms of the remote role against real servers: the fake
 *    parent starts the real program, hands it a TCP connection it made
 *    (or a websocket URL), and watches "remote/connected" and
 *    "remote/canReconnect" over VMDB.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <openssl/ssl.h>

#include "fakeParent.h"
#include "pollDefault.h"
#include "runUntil.h"
#include "ssl.h"
#include "serverPeers.h"
#include "tlsPeers.h"
#include "xvfb.h"

namespace {

using nvltest::FakeParent;
using nvltest::FakeParentOptions;
using nvltest::HandoverRecord;

using nvltest::ConnectTcp;

class RemoteConnectFixture : public ::testing::Test {
protected:
   void SetUp() override
   {
      PollDefaultOptions opts = { true, nullptr, nullptr };
      PollDefault_Init(&opts);
      ASSERT_TRUE(xvfb.Start());
   }
   void TearDown() override
   {
      parent.Stop();
      Poll_Shutdown();
   }
   /* Starts the program with args and hands it a connection to port. */
   void StartWithSocket(const std::vector<std::string> &args, int port,
                        const HandoverRecord &record = HandoverRecord::Socket("localhost"))
   {
      FakeParentOptions o;
      o.display = xvfb.name;
      o.args = args;
      ASSERT_TRUE(parent.Start(o));
      int fd = ConnectTcp(port);
      ASSERT_GE(fd, 0);
      ASSERT_TRUE(parent.SendRecord(record, fd));
      close(fd);
      ASSERT_TRUE(parent.ConnectVmdb()) << parent.Output() << parent.Log();
   }
   void ExpectConnected()
   {
      EXPECT_TRUE(parent.WaitForValue("remote/connected", "1", 60000)) << parent.Log();
      EXPECT_EQ(parent.Get("remote/canReconnect"), "1");
   }

   nvltest::Xvfb xvfb;
   FakeParent parent;
};

/* --- plain VNC servers behind a handed-over socket without TLS --- */

struct PlainRow {
   const char *name;
   std::function<bool(vncpeers::Peer &)> start;
};

class RemotePlainConnectTest : public RemoteConnectFixture,
                               public ::testing::WithParamInterface<PlainRow> {};

TEST_P(RemotePlainConnectTest, HandedOverSocketConnects)
{
   vncpeers::Peer peer;
   ASSERT_TRUE(GetParam().start(peer));
   StartWithSocket({ "-I" }, peer.port);
   ExpectConnected();
   /* The whole machine schema was declared before the parent was met. */
   EXPECT_EQ(parent.Log().find("Schema declaration error"), std::string::npos) << parent.Log();
}

const PlainRow kPlainRows[] = {
   { "Qemu", [](vncpeers::Peer &p) { return vncpeers::StartQemu(p); } },
   { "Xvnc", [](vncpeers::Peer &p) { return vncpeers::StartXvnc(p, "320x240"); } },
   { "X11vnc", [](vncpeers::Peer &p) { return vncpeers::StartX11vnc(p); } },
};

INSTANTIATE_TEST_SUITE_P(Peers, RemotePlainConnectTest, ::testing::ValuesIn(kPlainRows),
                         [](const auto &info) { return std::string(info.param.name); });

/* --- what the parent sees over VMDB once connected --- */

class RemoteSessionTest : public RemoteConnectFixture {
protected:
   void SetUp() override
   {
      RemoteConnectFixture::SetUp();
      ASSERT_TRUE(vncpeers::StartXvnc(first, "320x240"));
      StartWithSocket({ "-I" }, first.port);
      ASSERT_TRUE(parent.WaitForValue("remote/connected", "1", 60000)) << parent.Log();
   }
   vncpeers::Peer first;
};

TEST_F(RemoteSessionTest, ServerGoingAwayEndsTheProgram)
{
   first.server.Stop();
   EXPECT_TRUE(parent.WaitForLog("QEL-RoleRemote: Disconnected from server with error code 1.\n",
                                 60000))
      << parent.Log();
   EXPECT_NE(parent.WaitExit(60000), -1) << parent.Log();
}

TEST_F(RemoteSessionTest, PendingReconnectKeepsTheProgramUntilTheFlagIsCleared)
{
   ASSERT_TRUE(parent.Set("remote/attemptReconnect", "1"));
   ASSERT_TRUE(parent.WaitForLog("Reconnect notification (connected:1 attempt:1).\n", 30000));
   first.server.Stop();
   ASSERT_TRUE(parent.WaitForLog(
      "QEL-RoleRemote: Deferring exit due to pending reconnect notification.\n", 60000))
      << parent.Log();
   EXPECT_TRUE(parent.WaitForValue("remote/connected", "0", 30000));
   EXPECT_TRUE(parent.Running());
   ASSERT_TRUE(parent.Set("remote/attemptReconnect", "0")) << parent.Log();
   EXPECT_TRUE(parent.WaitForLog("QrVmdbCbAttemptReconnectChanged: not connected and "
                                 "attemptReconnect is disabled, shutting down\n",
                                 30000))
      << parent.Log();
   EXPECT_NE(parent.WaitExit(60000), -1);
}

TEST_F(RemoteSessionTest, ReconnectCommandConnectsToTheNewServer)
{
   ASSERT_TRUE(parent.Set("remote/attemptReconnect", "1"));
   first.server.Stop();
   ASSERT_TRUE(parent.WaitForValue("remote/connected", "0", 60000)) << parent.Log();
   vncpeers::Peer second;
   ASSERT_TRUE(vncpeers::StartXvnc(second, "320x240"));
   int fd = ConnectTcp(second.port);
   ASSERT_GE(fd, 0);
   ASSERT_TRUE(parent.SendRecord(HandoverRecord::Socket("localhost"), fd));
   close(fd);
   std::string elem;
   ASSERT_TRUE(parent.SendReconnect(false, "localhost", "none", &elem));
   EXPECT_TRUE(parent.WaitForLog("LUMIVEX: Attempting reconnect...\n", 30000)) << parent.Log();
   EXPECT_TRUE(parent.WaitForValue("remote/connected", "1", 60000)) << parent.Log();
   EXPECT_TRUE(parent.WaitForValue(elem + "status", "done", 30000));
   EXPECT_TRUE(parent.Running());
}

/*
 * A reconnect while the first server is still up: the first connection
 * ends at once (left open, it went on receiving into the decoder the
 * reconnect freed), and the session runs on the second server.
 */
TEST_F(RemoteSessionTest, ReconnectWhileConnectedMovesTheSessionToTheNewServer)
{
   ASSERT_TRUE(parent.WaitForValue("screen/#0/size/width", "320", 60000)) << parent.Log();
   vncpeers::Peer second;
   ASSERT_TRUE(vncpeers::StartXvnc(second, "400x300"));
   int fd = ConnectTcp(second.port);
   ASSERT_GE(fd, 0);
   ASSERT_TRUE(parent.SendRecord(HandoverRecord::Socket("localhost"), fd));
   close(fd);
   std::string elem;
   ASSERT_TRUE(parent.SendReconnect(false, "localhost", "none", &elem));
   ASSERT_TRUE(parent.WaitForValue("screen/#0/size/width", "400", 60000)) << parent.Log();
   EXPECT_EQ(parent.Get("screen/#0/size/height"), "300");
   /* The first server saw its client go. */
   const std::string xvncLog = first.dir.Join("xvnc.log");
   EXPECT_TRUE(nvltest::RunPollUntil([&] {
      return nvltest::ReadFile(xvncLog).find("closed: 127.0.0.1") != std::string::npos;
   }, 30000)) << nvltest::ReadFile(xvncLog);
   EXPECT_TRUE(parent.Running()) << parent.Output();
   EXPECT_EQ(parent.Output().find("AddressSanitizer"), std::string::npos) << parent.Output();
   EXPECT_EQ(parent.Get("remote/connected"), "1");
   EXPECT_EQ(parent.Log().find("QEL-RoleRemote: Disconnected"), std::string::npos)
      << parent.Log();
}

TEST_F(RemoteSessionTest, ReconnectCommandWithoutThumbprintIsOnlyMarkedDone)
{
   std::string elem;
   ASSERT_TRUE(parent.SendReconnect(false, "localhost", "", &elem));
   EXPECT_TRUE(parent.WaitForValue(elem + "status", "done", 30000)) << elem << parent.Log();
   EXPECT_TRUE(parent.WaitForLog("QrVmdbCmdReconnect failed: ", 30000)) << parent.Log();
   EXPECT_EQ(parent.Log().find("LUMIVEX: Attempting reconnect...\n"), std::string::npos);
   EXPECT_EQ(parent.Get("remote/connected"), "1");
}

TEST_F(RemoteSessionTest, ClosingTheVmdbPipeEndsTheProgramInOrder)
{
   parent.CloseVmdb();
   EXPECT_TRUE(parent.WaitForLog("QEL: Requesting exit due to VMDB disconnect.\n", 60000))
      << parent.Log();
   EXPECT_NE(parent.WaitExit(60000), -1);
   EXPECT_NE(parent.Log().find("QELRoleMain: Exiting Log\n"), std::string::npos);
}

TEST_F(RemoteSessionTest, TypematicMinimumsAreLoggedWhenTheParentSetsThem)
{
   ASSERT_TRUE(parent.Set("remote/minTypematicDelayUS", "250000"));
   EXPECT_TRUE(parent.WaitForLog(
      "RemoteVmdb: Typematic changed to minDelay = 250000 us, minPeriod = 0 us\n", 30000))
      << parent.Log();
}

/*
 * --wait-for-vnc: the UI names the server over the control socket. A
 * reconnect has no hand-over record to read in this mode, so the program
 * does not offer one; the UI switches servers by naming the next one,
 * and the session moves there.
 */
TEST_F(RemoteConnectFixture, ServersNamedByTheUIOfferNoReconnectAndSwitchOnTheNextName)
{
   vncpeers::Peer first, second;
   ASSERT_TRUE(vncpeers::StartXvnc(first, "320x240"));
   ASSERT_TRUE(vncpeers::StartXvnc(second, "400x300"));
   FakeParentOptions o;
   o.display = xvfb.name;
   o.args = { "-I", "--wait-for-vnc" };
   o.noHandover = true;
   ASSERT_TRUE(parent.Start(o));
   ASSERT_TRUE(parent.ConnectVmdb()) << parent.Log();
   ASSERT_TRUE(parent.ConnectControl()) << parent.Log();
   nvltest::QELUIPeer &ui = parent.Control();
   ASSERT_TRUE(QELControl_RQELConnectToVNC(ui.state, "127.0.0.1", (uint32_t)first.port, ""));
   /*
    * The connected message comes over the control socket, the screen and
    * remote/connected may be seen first: count only once it is in, or a
    * late first one would pass for the second server's.
    */
   ASSERT_TRUE(parent.RunControlUntil([&] {
      return ui.Has("Screen 0 0,0 320x240 defined=1 hint=0") &&
             ui.Count(QELCONTROL_CMD_RQELConnected) >= 1;
   }, 60000)) << parent.Log();
   EXPECT_TRUE(parent.WaitForValue("remote/connected", "1", 30000)) << parent.Log();
   EXPECT_NE(parent.Get("remote/canReconnect"), "1");

   size_t connected = ui.Count(QELCONTROL_CMD_RQELConnected);
   ASSERT_TRUE(QELControl_RQELConnectToVNC(ui.state, "127.0.0.1", (uint32_t)second.port, ""));
   EXPECT_TRUE(parent.RunControlUntil([&] {
      return ui.Count(QELCONTROL_CMD_RQELConnected) == connected + 1 &&
             ui.Has("Screen 0 0,0 400x300 defined=1 hint=0");
   }, 60000)) << parent.Log();
   EXPECT_NE(parent.Get("remote/canReconnect"), "1");
   EXPECT_TRUE(parent.Running()) << parent.Output();
   EXPECT_EQ(parent.Output().find("AddressSanitizer"), std::string::npos) << parent.Output();
}

/*
 * A server the UI names that cannot even be looked up fails at once, in
 * the connect call itself: the program tells the UI why and ends, as it
 * does when a connection fails later, without the UI asking it to.
 */
TEST_F(RemoteConnectFixture, ServerNamedByTheUIThatCannotBeResolvedEndsTheProgram)
{
   FakeParentOptions o;
   o.display = xvfb.name;
   /* As the parent UI does: the program's last reports reach it before it exits. */
   o.args = { "-I", "--wait-for-vnc", "--wait-for-qelControl" };
   o.noHandover = true;
   ASSERT_TRUE(parent.Start(o));
   ASSERT_TRUE(parent.ConnectVmdb()) << parent.Log();
   ASSERT_TRUE(parent.ConnectControl()) << parent.Log();
   nvltest::QELUIPeer &ui = parent.Control();
   ASSERT_TRUE(QELControl_RQELConnectToVNC(ui.state, "nosuchhost.invalid", 5900, ""));
   EXPECT_TRUE(parent.RunControlUntil([&] { return ui.Has("RQELDisconnected 15"); }, 20000))
      << parent.Log();
   EXPECT_NE(parent.WaitExit(20000), -1) << parent.Log();
   EXPECT_NE(parent.Get("remote/connected"), "1");
}

/* --- TLS on the handed-over socket: stunnel in front of Xvnc --- */

enum class Thumb { Right, Wrong, None };

struct TlsRow {
   const char *name;
   std::vector<std::string> args;
   Thumb thumb;
   bool connects;
};

class RemoteTlsConnectTest : public RemoteConnectFixture,
                             public ::testing::WithParamInterface<TlsRow> {
protected:
   /* stunnel accepting TLS on a port of its own and relaying to the VNC server. */
   bool StartStunnel(int target)
   {
      if (!nvltest::HaveProgram("stunnel4") ||
          !nvltest::MakeLeaf(dir, "server", "localhost", nullptr, &cert)) {
         return false;
      }
      port = std::make_unique<nvltest::ReservedTcpPort>();
      std::string conf = dir.Join("stunnel.conf");
      nvltest::WriteFile(conf, "foreground = yes\npid =\n[vnc]\naccept = 127.0.0.1:" +
                                  std::to_string(port->Port()) + "\nconnect = 127.0.0.1:" +
                                  std::to_string(target) + "\ncert = " + cert.certPath +
                                  "\nkey = " + cert.keyPath + "\n");
      return stunnel.Start({ "stunnel4", conf }, dir.Join("stunnel.log")) &&
             nvltest::WaitForTcpPort(port->Port(), 15000);
   }

   nvltest::TempDir dir;
   nvltest::TestCert cert;
   std::unique_ptr<nvltest::ReservedTcpPort> port;
   nvltest::Process stunnel;
};

TEST_P(RemoteTlsConnectTest, ThumbprintDecides)
{
   const TlsRow &row = GetParam();
   vncpeers::Peer server;
   ASSERT_TRUE(vncpeers::StartXvnc(server, "320x240"));
   ASSERT_TRUE(StartStunnel(server.port));
   std::string right = nvltest::OpenSSLFingerprint(cert.certPath, "sha256");
   ASSERT_FALSE(right.empty());
   std::string thumb = row.thumb == Thumb::Right ? right
                       : row.thumb == Thumb::Wrong
                          ? std::string(right.size() - 2, '0').insert(0, "AB")
                          : std::string();
   StartWithSocket(row.args, port->Port(), HandoverRecord::Socket("localhost", thumb));
   if (row.connects) {
      ExpectConnected();
      return;
   }
   /* The failure's message waits for the parent's answer before the program goes on. */
   EXPECT_NE(parent.WaitExit(60000), -1) << parent.Log();
   EXPECT_NE(parent.Log().find("LUMIVEX: Failed to connect to VNC client: authd\n"),
             std::string::npos)
      << parent.Log();
   EXPECT_NE(std::find(parent.answeredIds.begin(), parent.answeredIds.end(),
                       "msg.qel.sslConnectFailed"),
             parent.answeredIds.end())
      << parent.Log();
}

const TlsRow kTlsRows[] = {
   { "RightThumbprintConnects", {}, Thumb::Right, true },
   { "WrongThumbprintFailsAndExits", {}, Thumb::Wrong, false },
   { "NoThumbprintWithChecksOnFailsClosed", {}, Thumb::None, false },
   { "ChecksOffConnectsWithoutThumbprint", { "--ssl-checks", "off" }, Thumb::None, true },
   { "ChecksMaybeStayOn", { "--ssl-checks", "maybe" }, Thumb::None, false },
};

INSTANTIATE_TEST_SUITE_P(Rows, RemoteTlsConnectTest, ::testing::ValuesIn(kTlsRows),
                         [](const auto &info) { return std::string(info.param.name); });

/*
 * --- a refused TLS server: the user is told why, on the handed-over
 * socket (openssl s_server) and on a wss:// URL (websockify) alike ---
 */

struct TlsReasonRow {
   const char *name;
   const char *certHost;       /* the name the server's self-signed certificate is for */
   bool wrongThumbprint;       /* expect a thumbprint one digit off; else none */
   std::vector<std::string> told;   /* parts of the message, in order */
};

class RemoteTlsReasonTest : public RemoteConnectFixture,
                            public ::testing::WithParamInterface<TlsReasonRow> {};

TEST_P(RemoteTlsReasonTest, RefusalNamesTheReason)
{
   const TlsReasonRow &row = GetParam();
   nvltest::TempDir dir;
   nvltest::TestCert cert;
   ASSERT_TRUE(nvltest::MakeLeaf(dir, "server", row.certHost, nullptr, &cert));
   nvltest::TlsServer server;
   ASSERT_TRUE(server.Start(dir, cert));
   std::string seen = nvltest::OpenSSLFingerprint(cert.certPath, "sha256");
   ASSERT_FALSE(seen.empty());
   std::string expected;
   if (row.wrongThumbprint) {
      expected = seen;
      expected[0] = expected[0] == '0' ? '1' : '0';
   }
   std::vector<std::string> told = row.told;
   if (row.wrongThumbprint) {
      told.push_back("The server's certificate has the thumbprint " + seen +
                     ", not the expected " + expected + ".\n");
   }
   for (bool websocket : { false, true }) {
      SCOPED_TRACE(websocket ? "wss:// through websockify" : "handed-over TLS socket");
      nvltest::Process websockify;
      if (!websocket) {
         StartWithSocket({}, server.Port(), HandoverRecord::Socket("localhost", expected));
      } else {
         if (!nvltest::HaveProgram("websockify")) {
            continue;
         }
         /* The same certificate; the target behind it is never reached. */
         nvltest::ReservedTcpPort ws;
         int port = ws.Port();
         ASSERT_TRUE(websockify.Start({ "websockify", "--cert", cert.certPath, "--key",
                                        cert.keyPath, "127.0.0.1:" + std::to_string(port),
                                        "127.0.0.1:" + std::to_string(server.Port()) },
                                      dir.Join("websockify.log")));
         ASSERT_TRUE(nvltest::WaitForTcpPort(port, 15000));
         FakeParentOptions o;
         o.display = xvfb.name;
         o.args = { "-W" };
         ASSERT_TRUE(parent.Start(o));
         ASSERT_TRUE(parent.SendRecord(HandoverRecord::WebSocket(
            "wss://localhost:" + std::to_string(port) + "/", expected)));
         ASSERT_TRUE(parent.ConnectVmdb()) << parent.Output() << parent.Log();
      }
      EXPECT_NE(parent.WaitExit(60000), -1) << parent.Log();
      ASSERT_EQ(parent.answeredTexts.size(), 1u) << parent.Log();
      const std::string &text = parent.answeredTexts[0];
      size_t at = 0;
      for (const std::string &part : told) {
         size_t found = text.find(part, at);
         EXPECT_NE(found, std::string::npos) << "'" << part << "' in\n" << text;
         at = found == std::string::npos ? at : found + part.size();
      }
      parent.Stop();
      parent.answeredTexts.clear();
      parent.answeredIds.clear();
   }
}

const TlsReasonRow kTlsReasonRows[] = {
   { "SelfSignedWithWrongThumbprint", "localhost", true,
     { "Failed to initialize SSL session to remote host.\n",
       "The remote host certificate has these problems:", "self-signed certificate" } },
   { "SelfSignedWithoutThumbprint", "localhost", false,
     { "Failed to initialize SSL session to remote host.\n",
       "The remote host certificate has these problems:", "self-signed certificate" } },
   { "WrongName", "other.example", false,
     { "Failed to initialize SSL session to remote host.\n",
       "Host name does not match the subject name(s) in certificate." } },
};

INSTANTIATE_TEST_SUITE_P(Rows, RemoteTlsReasonTest, ::testing::ValuesIn(kTlsReasonRows),
                         [](const auto &info) { return std::string(info.param.name); });

/*
 * wss:// refused for its certificate while the UI's control session is up:
 * the UI is given the reason (and answers it) before it hears that the
 * connection ended, as a UI that ends its wait on the disconnect would
 * otherwise never show the reason.
 */
TEST_F(RemoteConnectFixture, RefusedCertificateReachesTheUIBeforeTheDisconnect)
{
   if (!nvltest::HaveProgram("websockify")) {
      GTEST_SKIP() << "websockify missing";
   }
   nvltest::TempDir dir;
   nvltest::TestCert cert;
   ASSERT_TRUE(nvltest::MakeLeaf(dir, "server", "localhost", nullptr, &cert));
   nvltest::ReservedTcpPort ws;
   nvltest::Process websockify;
   /* The handshake fails on the certificate: the target is never reached. */
   ASSERT_TRUE(websockify.Start({"websockify", "--cert", cert.certPath, "--key", cert.keyPath,
                                 "127.0.0.1:" + std::to_string(ws.Port()), "127.0.0.1:1"},
                                dir.Join("websockify.log")));
   ASSERT_TRUE(nvltest::WaitForTcpPort(ws.Port(), 15000));
   /*
    * Stopped, the server leaves the program's connection in the kernel's
    * backlog: the handshake fails only once the UI's session is up.
    */
   ASSERT_EQ(kill(websockify.Pid(), SIGSTOP), 0);
   FakeParentOptions o;
   o.display = xvfb.name;
   o.args = {"-W", "--wait-for-qelControl"};
   ASSERT_TRUE(parent.Start(o));
   ASSERT_TRUE(parent.SendRecord(
      HandoverRecord::WebSocket("wss://localhost:" + std::to_string(ws.Port()) + "/")));
   ASSERT_TRUE(parent.ConnectVmdb()) << parent.Log();
   nvltest::QELUIPeer &ui = parent.Control();
   /*
    * Before each answer the control socket is read out: a disconnect the
    * program sent before it posted the message is then already seen.
    */
   size_t answeredAtEnd = SIZE_MAX;
   parent.answerHook = [&] {
      ui.Pump();
      if (answeredAtEnd == SIZE_MAX && ui.Count(QELCONTROL_CMD_RQELDisconnected) > 0) {
         answeredAtEnd = parent.answeredIds.size();
      }
      parent.AnswerEvents(0);
   };
   ASSERT_TRUE(parent.ConnectControl()) << parent.Log();
   ASSERT_EQ(answeredAtEnd, SIZE_MAX);
   ASSERT_EQ(kill(websockify.Pid(), SIGCONT), 0);
   ASSERT_TRUE(parent.RunControlUntil(
      [&] {
         parent.answerHook();
         return answeredAtEnd != SIZE_MAX;
      },
      60000))
      << parent.Log();
   EXPECT_TRUE(ui.Has("RQELDisconnected 13"));
   /* The one message, the reason, was answered when the end came. */
   EXPECT_EQ(answeredAtEnd, 1u) << parent.Log();
   ASSERT_EQ(parent.answeredIds.size(), 1u) << parent.Log();
   EXPECT_EQ(parent.answeredIds[0], "msg.qel.sslConnectFailed");
   EXPECT_NE(parent.answeredTexts[0].find("self-signed certificate"), std::string::npos)
      << parent.answeredTexts[0];
   EXPECT_NE(parent.WaitExit(60000), -1) << parent.Log();
}

/* --- websocket forms: the record names the URL --- */

class RemoteWebSocketTest : public RemoteConnectFixture {
protected:
   /*
    * connects false: the program connects while it powers on and, when the
    * server is refused, ends without waiting for the UI, so its end may come
    * before the UI's mount is answered; the caller checks how it ended.
    */
   void StartWithUrl(const std::vector<std::string> &args, const HandoverRecord &record,
                     bool connects = true)
   {
      FakeParentOptions o;
      o.display = xvfb.name;
      o.args = { "-W" };
      o.args.insert(o.args.end(), args.begin(), args.end());
      ASSERT_TRUE(parent.Start(o));
      ASSERT_TRUE(parent.SendRecord(record));
      bool mounted = parent.ConnectVmdb();
      if (!connects && !mounted) {
         return;
      }
      ASSERT_TRUE(mounted) << parent.Output() << parent.Log();
   }
};

TEST_F(RemoteWebSocketTest, PlainWebSocketToQemu)
{
   nvltest::ReservedTcpPort ws;
   vncpeers::Peer qemu;
   ASSERT_TRUE(vncpeers::StartQemu(qemu, ws.Port()));
   ASSERT_TRUE(nvltest::WaitForTcpPort(ws.Port(), 15000));
   StartWithUrl({}, HandoverRecord::WebSocket("ws://127.0.0.1:" + std::to_string(ws.Port()) + "/"));
   ExpectConnected();
   EXPECT_NE(parent.Log().find("LUMIVEX: expected thumbprint for remote display: NULL\n"),
             std::string::npos);
}

/*
 * wss:// to QEMU's own TLS websocket, with a certificate made by the
 * test: the thumbprint, or the configuration that permits an unverified
 * websocket, decides.
 */
struct WssRow {
   const char *name;
   std::vector<std::string> args;
   Thumb thumb;
   bool connects;
};

/*
 * QEMU with a TLS websocket on port, its certificate made here; returns the
 * leaf's sha256 thumbprint once the port answers, or "" on failure. QEMU
 * wants a CA certificate beside its own; the program pins the leaf.
 */
std::string
StartQemuWss(vncpeers::Peer &qemu, int port)
{
   nvltest::TestCert ca, cert;
   if (!nvltest::MakeCA(qemu.dir, "ca", &ca) ||
       !nvltest::MakeLeaf(qemu.dir, "srv", "localhost", &ca, &cert)) {
      return "";
   }
   std::string creds = qemu.dir.Join("creds");
   if (mkdir(creds.c_str(), 0700) != 0 ||
       nvltest::RunShell("cp " + ca.certPath + " " + creds + "/ca-cert.pem && cp " +
                         cert.certPath + " " + creds + "/server-cert.pem && cp " +
                         cert.keyPath + " " + creds + "/server-key.pem") != 0 ||
       !vncpeers::StartQemu(qemu, port, creds) || !nvltest::WaitForTcpPort(port, 15000)) {
      return "";
   }
   return nvltest::OpenSSLFingerprint(cert.certPath, "sha256");
}

class RemoteWssTest : public RemoteWebSocketTest,
                      public ::testing::WithParamInterface<WssRow> {};

TEST_P(RemoteWssTest, QemuTlsWebSocket)
{
   const WssRow &row = GetParam();
   vncpeers::Peer qemu;
   nvltest::ReservedTcpPort ws;
   std::string right = StartQemuWss(qemu, ws.Port());
   ASSERT_FALSE(right.empty()) << nvltest::ReadFile(qemu.dir.Join("qemu.log"));
   /* A wrong one differs from the right one in its first digit only. */
   std::string wrong = right;
   wrong[0] = wrong[0] == 'A' ? 'B' : 'A';
   std::string thumb = row.thumb == Thumb::Right   ? right
                       : row.thumb == Thumb::Wrong ? wrong
                                                   : std::string();
   StartWithUrl(row.args,
                HandoverRecord::WebSocket("wss://127.0.0.1:" + std::to_string(ws.Port()) + "/",
                                          thumb),
                row.connects);
   if (row.connects) {
      ExpectConnected();
      return;
   }
   EXPECT_NE(parent.WaitExit(60000), -1) << parent.Log();
   EXPECT_NE(parent.Get("remote/connected"), "1");
   EXPECT_NE(parent.Log().find("Connection error: could not negotiate SSL\n"), std::string::npos)
      << parent.Log();
}

const WssRow kWssRows[] = {
   { "RightThumbprintConnects", {}, Thumb::Right, true },
   { "WrongThumbprintFailsAndExits", {}, Thumb::Wrong, false },
   { "PermitUnverifiedConnectsWithoutThumbprint",
     { "-s", "RemoteDisplay.permitUnverifiedWebSocketSSL=TRUE" }, Thumb::None, true },
   { "NoThumbprintUnverifiableChainFailsAndExits", {}, Thumb::None, false },
};

INSTANTIATE_TEST_SUITE_P(Rows, RemoteWssTest, ::testing::ValuesIn(kWssRows),
                         [](const auto &info) { return std::string(info.param.name); });

/* --- the ticket: written first, exactly its bytes, before the RFB exchange --- */

TEST_F(RemoteConnectFixture, TicketBytesComeFirstAndAloneOnThePlainSocket)
{
   int pair[2];
   ASSERT_TRUE(nvltest::TcpPair(pair));
   /* A program that never writes must not hold the test forever. */
   struct timeval limit = { 60, 0 };
   setsockopt(pair[1], SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
   const std::string ticket = "tk-0123456789abcdef";
   std::string got;
   std::thread server([&] {
      char buf[64];
      /* The ticket, then the client's answer to our version string. */
      size_t want = ticket.size();
      got.resize(want);
      if (!nvltest::ReadAll(pair[1], got.data(), want)) {
         return;
      }
      nvltest::WriteAll(pair[1], "RFB 003.008\n", 12);
      if (nvltest::ReadAll(pair[1], buf, 12)) {
         got.append(buf, 12);
      }
   });
   FakeParentOptions o;
   o.display = xvfb.name;
   o.args = { "-I" };
   ASSERT_TRUE(parent.Start(o));
   ASSERT_TRUE(parent.SendRecord(HandoverRecord::Socket("localhost", "", ticket), pair[0]));
   close(pair[0]);
   ASSERT_TRUE(parent.ConnectVmdb()) << parent.Log();
   server.join();
   EXPECT_EQ(got, ticket + "RFB 003.008\n");
   close(pair[1]);
}

/*
 * The authd form with TLS against a server side of our own: it accepts
 * the handed-over connection with lib/ssl, takes exactly the ticket's
 * bytes after the handshake and then relays to Xvnc, so that the RFB
 * exchange runs through it.
 */
class RemoteTlsTicketTest : public RemoteConnectFixture {
protected:
   static void SetUpTestSuite()
   {
      /* A peer gone away makes OpenSSL's writes raise SIGPIPE. */
      signal(SIGPIPE, SIG_IGN);
      SSL_Init(nullptr, "/usr/lib/nelvor", "libdir");
   }
   void TearDown() override
   {
      RemoteConnectFixture::TearDown();
      if (handed >= 0) {
         close(handed);   /* the accept then sees the end */
      }
      if (stop[1] >= 0) {
         EXPECT_EQ(write(stop[1], "x", 1), 1);
      }
      if (server.joinable()) {
         server.join();
      }
      for (int fd : stop) {
         if (fd >= 0) {
            close(fd);
         }
      }
      if (ctx != nullptr) {
         SSL_CTX_free(ctx);
      }
   }

   /*
    * Accepts TLS on fd, reads the ticket's length of bytes into got, then
    * relays between the TLS side and a plain connection to target until
    * either side ends or the test stops it.
    */
   void Serve(int fd, size_t ticketLength, int target)
   {
      SSLSock s = SSL_New(fd, true);
      if (!SSL_AcceptWithContext(s, ctx) || !SSL_CompleteAccept(s)) {
         SSL_Shutdown(s);
         return;
      }
      char buf[4096];
      while (got.size() < ticketLength) {
         int n = SSL_Read(s, buf, (int)std::min(sizeof buf, ticketLength - got.size()));
         if (n <= 0) {
            SSL_Shutdown(s);
            return;
         }
         got.append(buf, (size_t)n);
      }
      ticketRead = true;
      int t = ConnectTcp(target);
      struct pollfd fds[3] = { { fd, POLLIN, 0 }, { t, POLLIN, 0 }, { stop[0], POLLIN, 0 } };
      bool open = t >= 0;
      while (open) {
         /* Bytes already decrypted wait in OpenSSL, not in the socket. */
         if (SSL_Pending(s) == 0 && ::poll(fds, 3, -1) <= 0) {
            break;
         }
         if (fds[2].revents != 0) {
            break;
         }
         if (SSL_Pending(s) > 0 || fds[0].revents != 0) {
            int n = SSL_Read(s, buf, sizeof buf);
            open = n > 0 && nvltest::WriteAll(t, buf, (size_t)n);
         }
         if (open && fds[1].revents != 0) {
            ssize_t n = read(t, buf, sizeof buf);
            open = n > 0 && SSL_Write(s, buf, (int)n) == (int)n;
         }
         fds[0].revents = fds[1].revents = 0;
      }
      if (t >= 0) {
         close(t);
      }
      SSL_Shutdown(s);
   }

   SSL_CTX *ctx = nullptr;
   int stop[2] = { -1, -1 };
   int handed = -1;
   std::thread server;
   std::string got;
   std::atomic<bool> ticketRead{ false };
};

TEST_F(RemoteTlsTicketTest, ServerSideGetsExactlyTheTicketAfterTheHandshakeThenRelays)
{
   vncpeers::Peer xvnc;
   ASSERT_TRUE(vncpeers::StartXvnc(xvnc, "320x240"));
   nvltest::TempDir dir;
   nvltest::TestCert cert;
   ASSERT_TRUE(nvltest::MakeLeaf(dir, "server", "localhost", nullptr, &cert));
   ctx = SSL_CTX_new(TLS_server_method());
   ASSERT_NE(ctx, nullptr);
   ASSERT_EQ(SSL_CTX_use_certificate_file(ctx, cert.certPath.c_str(), SSL_FILETYPE_PEM), 1);
   ASSERT_EQ(SSL_CTX_use_PrivateKey_file(ctx, cert.keyPath.c_str(), SSL_FILETYPE_PEM), 1);
   ASSERT_EQ(pipe(stop), 0);

   int pair[2];
   ASSERT_TRUE(nvltest::TcpPair(pair));
   handed = pair[0];
   const std::string ticket = "tk-tls-0123456789abcdef";
   server = std::thread([this, fd = pair[1], n = ticket.size(), port = xvnc.port] {
      Serve(fd, n, port);
   });

   FakeParentOptions o;
   o.display = xvfb.name;
   ASSERT_TRUE(parent.Start(o));
   std::string thumb = nvltest::OpenSSLFingerprint(cert.certPath, "sha256");
   ASSERT_FALSE(thumb.empty());
   ASSERT_TRUE(parent.SendRecord(HandoverRecord::Socket("localhost", thumb, ticket), handed));
   close(handed);
   handed = -1;
   ASSERT_TRUE(parent.ConnectVmdb()) << parent.Output() << parent.Log();
   ExpectConnected();
   /* Connected means the RFB exchange went through the relay, so the ticket came first. */
   ASSERT_TRUE(ticketRead);
   EXPECT_EQ(got, ticket);
}

/* --- the console-proxy form: our own proxy fixture behind websockify --- */

/*
 * A loopback listener for one connection on a port of its own; accept gives
 * up after a minute, so that a program that never comes cannot hold the test.
 */
int
ListenOnce(int *port)
{
   int listener = socket(AF_INET, SOCK_STREAM, 0);
   struct sockaddr_in a = {};
   a.sin_family = AF_INET;
   a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
   socklen_t len = sizeof a;
   struct timeval acceptLimit = { 60, 0 };
   if (listener < 0 || bind(listener, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0 ||
       listen(listener, 1) != 0 ||
       setsockopt(listener, SOL_SOCKET, SO_RCVTIMEO, &acceptLimit, sizeof acceptLimit) != 0 ||
       getsockname(listener, reinterpret_cast<struct sockaddr *>(&a), &len) != 0) {
      if (listener >= 0) {
         close(listener);
      }
      return -1;
   }
   *port = ntohs(a.sin_port);
   return listener;
}

struct ProxyRow {
   const char *name;
   const char *greeting;
   bool greetingAccepted;
};

class RemoteConsoleProxyTest : public RemoteWebSocketTest,
                               public ::testing::WithParamInterface<ProxyRow> {};

TEST_P(RemoteConsoleProxyTest, GreetingThenTarget)
{
   const ProxyRow &row = GetParam();
   int proxyPort = 0;
   int listener = ListenOnce(&proxyPort);
   ASSERT_GE(listener, 0);

   const std::string target = "vm-42/console";
   std::string got;
   std::thread proxy([&] {
      int c = accept(listener, nullptr, nullptr);
      if (c < 0) {
         return;
      }
      struct timeval limit = { 20, 0 };
      setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      nvltest::WriteAll(c, row.greeting, strlen(row.greeting));
      char buf[256];
      while (got.find(target) == std::string::npos) {
         ssize_t n = read(c, buf, sizeof buf);
         if (n <= 0) {
            break;
         }
         got.append(buf, (size_t)n);
      }
      close(c);
   });

   nvltest::TempDir dir;
   nvltest::ReservedTcpPort ws;
   nvltest::Process websockify;
   ASSERT_TRUE(websockify.Start({ "websockify", "127.0.0.1:" + std::to_string(ws.Port()),
                                  "127.0.0.1:" + std::to_string(proxyPort) },
                                dir.Join("websockify.log")));
   ASSERT_TRUE(nvltest::WaitForTcpPort(ws.Port(), 15000));
   StartWithUrl({}, HandoverRecord::WebSocket("ws://127.0.0.1:" + std::to_string(ws.Port()) + "/",
                                              "", target));
   if (row.greetingAccepted) {
      proxy.join();
      EXPECT_NE(got.find(target), std::string::npos) << got;
   } else {
      EXPECT_NE(parent.WaitExit(60000), -1) << parent.Log();
      proxy.join();
      EXPECT_NE(std::find(parent.answeredIds.begin(), parent.answeredIds.end(),
                          "msg.qel.vncClientProtocolError"),
                parent.answeredIds.end())
         << parent.Log();
   }
   close(listener);
}

const ProxyRow kProxyRows[] = {
   { "GreetingGetsTheTarget", "connect info wyx\n", true },
   { "OneWrongGreetingByteEndsTheProgram", "connect infx wyx\n", false },
};

INSTANTIATE_TEST_SUITE_P(Rows, RemoteConsoleProxyTest, ::testing::ValuesIn(kProxyRows),
                         [](const auto &info) { return std::string(info.param.name); });

/* --- a websocket through an HTTP CONNECT proxy named in the record --- */

/* Plain and TLS websockets through a CONNECT proxy named in the record. */
class RemoteProxyTest : public RemoteWebSocketTest, public ::testing::WithParamInterface<bool> {};

TEST_P(RemoteProxyTest, WebSocketThroughConnectProxy)
{
   bool tls = GetParam();
   nvltest::ReservedTcpPort wsPort;
   vncpeers::Peer qemu;
   std::string thumbprint;
   if (tls) {
      thumbprint = StartQemuWss(qemu, wsPort.Port());
      ASSERT_FALSE(thumbprint.empty()) << nvltest::ReadFile(qemu.dir.Join("qemu.log"));
   } else {
      ASSERT_TRUE(vncpeers::StartQemu(qemu, wsPort.Port()));
      ASSERT_TRUE(nvltest::WaitForTcpPort(wsPort.Port(), 15000));
   }

   int proxyPort = 0;
   int listener = ListenOnce(&proxyPort);
   ASSERT_GE(listener, 0);

   /* One CONNECT, answered and then relayed both ways until either side ends. */
   std::string request;
   int stop[2];
   ASSERT_EQ(pipe(stop), 0);
   std::thread proxy([&] {
      int c = accept(listener, nullptr, nullptr);
      if (c < 0) {
         return;
      }
      char buf[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
         ssize_t n = read(c, buf, sizeof buf);
         if (n <= 0) {
            close(c);
            return;
         }
         request.append(buf, (size_t)n);
      }
      int t = ConnectTcp(wsPort.Port());
      const char ok[] = "HTTP/1.1 200 Connection established\r\n\r\n";
      nvltest::WriteAll(c, ok, sizeof ok - 1);
      struct pollfd fds[3] = { { c, POLLIN, 0 }, { t, POLLIN, 0 }, { stop[0], POLLIN, 0 } };
      while (t >= 0 && ::poll(fds, 3, -1) > 0 && fds[2].revents == 0) {
         for (int i = 0; i < 2; i++) {
            if (fds[i].revents == 0) {
               continue;
            }
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0 || !nvltest::WriteAll(fds[1 - i].fd, buf, (size_t)n)) {
               fds[2].revents = 1;
               break;
            }
         }
      }
      close(c);
      if (t >= 0) {
         close(t);
      }
   });

   std::string hostPort = "127.0.0.1:" + std::to_string(wsPort.Port());
   StartWithUrl({}, HandoverRecord::WebSocket((tls ? "wss://" : "ws://") + hostPort + "/",
                                              thumbprint, "",
                                              "http://127.0.0.1:" + std::to_string(proxyPort)));
   ExpectConnected();
   parent.Stop();
   EXPECT_EQ(write(stop[1], "x", 1), 1);
   proxy.join();
   /* The proxy thread's, read once it is done. */
   EXPECT_EQ(request.rfind("CONNECT " + hostPort + " ", 0), 0u) << request;
   close(stop[0]);
   close(stop[1]);
   close(listener);
}

INSTANTIATE_TEST_SUITE_P(Forms, RemoteProxyTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                            return info.param ? "Wss" : "Ws";
                         });

} // namespace
