/*
 * The parent UI program against real servers: each way of naming a
 * server gives a screenshot equal to the server's own picture (or, with
 * the wrong thumbprint, a refusal the user is told about), and a running
 * session saves screenshots on SIGUSR1 and ends in order on Ctrl-C or when
 * its window is closed.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <memory>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "parentUIImage.h"
#include "parentUIRun.h"
#include "rfbScriptServer.h"
#include "serverPeers.h"
#include "testSupport.h"
#include "tlsPeers.h"
#include "vkHarness.h"
#include "xvfb.h"

/* Last: Xlib's macros would clash with the names above. */
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

namespace {

using namespace parentuitest;

/*
 * The demo's tiny VM, its VNC port held from the moment it is chosen
 * (QEMU binds it with address reuse), with a websocket port when given.
 */
bool
StartDemoQemu(vncpeers::Peer &p, int websocketPort, const std::string &tlsCredsDir = "")
{
   nvltest::ReservedTcpPort reserved;
   if (reserved.Port() < 5900) {
      return false;   /* ephemeral ports lie far above the VNC base */
   }
   p.port = reserved.Port();
   std::string vnc = "127.0.0.1:" + std::to_string(p.port - 5900);
   std::vector<std::string> tls;
   if (websocketPort > 0) {
      vnc += ",websocket=" + std::to_string(websocketPort);
   }
   if (!tlsCredsDir.empty()) {
      /* ca-cert.pem, server-cert.pem and server-key.pem in the directory. */
      tls = { "-object",
              "tls-creds-x509,id=tls0,endpoint=server,verify-peer=off,dir=" + tlsCredsDir };
      vnc += ",tls-creds=tls0";
   }
   std::vector<std::string> argv = {
      "qemu-system-x86_64", "-display", "none", "-nodefaults", "-vga", "std", "-m", "64",
      "-boot", "menu=on,splash-time=65535,reboot-timeout=5000", "-vnc", vnc, "-monitor", "none",
      "-serial", "none", "-qmp", "unix:" + p.dir.Join("qmp.sock") + ",server=on,wait=off" };
   argv.insert(argv.end(), tls.begin(), tls.end());
   return p.server.Start(argv, p.dir.Join("qemu.log")) &&
          nvltest::WaitForTcpPort(p.port, 15000) &&
          (websocketPort == 0 || nvltest::WaitForTcpPort(websocketPort, 15000));
}

/*
 * Certificates for QEMU's TLS websocket in dir/creds: a CA beside the
 * leaf, as QEMU wants; the leaf's sha256 thumbprint, or "".
 */
std::string
MakeQemuCreds(const nvltest::TempDir &dir)
{
   nvltest::TestCert ca, cert;
   std::string creds = dir.Join("creds");
   if (!nvltest::MakeCA(dir, "ca", &ca) ||
       !nvltest::MakeLeaf(dir, "srv", "localhost", &ca, &cert) || mkdir(creds.c_str(), 0700) != 0 ||
       nvltest::RunShell("cp " + ca.certPath + " " + creds + "/ca-cert.pem && cp " +
                         cert.certPath + " " + creds + "/server-cert.pem && cp " + cert.keyPath +
                         " " + creds + "/server-key.pem") != 0) {
      return "";
   }
   return nvltest::OpenSSLFingerprint(cert.certPath, "sha256");
}

enum class Form { QemuTcp, QemuWebSocket, QemuSecureWebSocket, XvncTls, XvncTlsWrongThumbprint };

struct FormRow {
   const char *name;
   Form form;
   bool vulkan = false;   /* the Vulkan renderer on lavapipe, under the validation layer */
};

class ParentUIServerFixture : public ::testing::Test {
protected:
   void SetUp() override
   {
      if (!nvltest::HaveProgram("qemu-system-x86_64") || !nvltest::HaveProgram("Xvnc") ||
          !nvltest::HaveProgram("stunnel4")) {
         GTEST_SKIP() << "QEMU, Xvnc or stunnel4 missing";
      }
      ASSERT_TRUE(xvfb.Start(24, false, "1024x768"));
   }
   /* stunnel with a self-signed certificate in front of target; its thumbprint. */
   std::string StartStunnel(int target)
   {
      nvltest::TestCert cert;
      if (!nvltest::MakeLeaf(dir, "server", "localhost", nullptr, &cert)) {
         return "";
      }
      tlsPort = std::make_unique<nvltest::ReservedTcpPort>();
      std::string conf = dir.Join("stunnel.conf");
      nvltest::WriteFile(conf, "foreground = yes\npid =\n[vnc]\naccept = 127.0.0.1:" +
                                  std::to_string(tlsPort->Port()) + "\nconnect = 127.0.0.1:" +
                                  std::to_string(target) + "\ncert = " + cert.certPath +
                                  "\nkey = " + cert.keyPath + "\n");
      if (!stunnel.Start({ "stunnel4", conf }, dir.Join("stunnel.log")) ||
          !nvltest::WaitForTcpPort(tlsPort->Port(), 15000)) {
         return "";
      }
      return nvltest::OpenSSLFingerprint(cert.certPath, "sha256");
   }

   nvltest::Xvfb xvfb;
   nvltest::TempDir dir;
   vncpeers::Peer server;
   std::unique_ptr<nvltest::ReservedTcpPort> tlsPort;
   nvltest::Process stunnel;
};

class ParentUIFormTest : public ParentUIServerFixture,
                         public ::testing::WithParamInterface<FormRow> {};

TEST_P(ParentUIFormTest, WhatTheWindowShowsIsTheServersPicture)
{
   const FormRow &row = GetParam();
   std::vector<std::string> args = { "--foreign-server" };
   bool refused = false;
   switch (row.form) {
   case Form::QemuTcp:
      ASSERT_TRUE(StartDemoQemu(server, 0));
      args.insert(args.end(), { "--check-qemu", server.dir.Join("qmp.sock"),
                                "127.0.0.1:" + std::to_string(server.port) });
      break;
   case Form::QemuWebSocket: {
      /* Held until QEMU listens there: a port only free a moment ago may be another test's. */
      nvltest::ReservedTcpPort wsPort;
      int ws = wsPort.Port();
      ASSERT_TRUE(StartDemoQemu(server, ws));
      args.insert(args.end(), { "--check-qemu", server.dir.Join("qmp.sock"),
                                "ws://127.0.0.1:" + std::to_string(ws) + "/" });
      break;
   }
   case Form::QemuSecureWebSocket: {
      std::string thumb = MakeQemuCreds(dir);
      ASSERT_FALSE(thumb.empty());
      nvltest::ReservedTcpPort wsPort;
      int ws = wsPort.Port();
      ASSERT_TRUE(StartDemoQemu(server, ws, dir.Join("creds")));
      args.insert(args.end(), { "--check-qemu", server.dir.Join("qmp.sock"), "--thumbprint", thumb,
                                "wss://127.0.0.1:" + std::to_string(ws) + "/" });
      break;
   }
   case Form::XvncTls:
   case Form::XvncTlsWrongThumbprint: {
      ASSERT_TRUE(vncpeers::StartXvnc(server, "320x240"));
      std::string thumb = StartStunnel(server.port);
      ASSERT_FALSE(thumb.empty());
      refused = row.form == Form::XvncTlsWrongThumbprint;
      if (refused) {
         thumb[0] = thumb[0] == '0' ? '1' : '0';   /* one digit off */
      }
      args.insert(args.end(), { "--tls", "--thumbprint", thumb, "--tls-name", "localhost",
                                "localhost:" + std::to_string(tlsPort->Port()) });
      break;
   }
   }
   if (row.vulkan) {
      args.insert(args.begin(), { "--set", "qel.allowAcceleratedRenderers=TRUE", "--set",
                                  "qel.forceRenderer=VKRenderer", "--set",
                                  "qel.vk.forceDevice=llvmpipe", "--set", "qel.vk.validate=TRUE" });
      /* Mesa keeps allocations past its unload that the child's leak check cannot tell from ours. */
      setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
      nvltest::ForgetValidationFindings();
   }
   ParentUIRun run;
   std::string shot = run.dir.Join("one.png");
   bool qemu = row.form == Form::QemuTcp || row.form == Form::QemuWebSocket ||
               row.form == Form::QemuSecureWebSocket;
   if (!qemu) {
      args.insert(args.begin(), { "--screenshot", shot });
   }
   ASSERT_TRUE(run.Start(xvfb.name, args));
   int code = run.Wait();
   auto ExpectCleanVulkan = [&] {
      if (row.vulkan) {
         EXPECT_NE(run.Log().find("QEL-RenderMain: Found Full Renderer: VKRenderer\n"),
                   std::string::npos) << run.Log();
         EXPECT_NE(run.Log().find("Vulkan Renderer: Found VK_LAYER_KHRONOS_validation layer"),
                   std::string::npos);
         EXPECT_EQ(nvltest::ValidationFindings(), std::vector<std::string>());
      }
   };
   if (qemu) {
      /* The QEMU proof: console and boot menu, each QEMU's own picture. */
      EXPECT_EQ(code, 0) << run.Out() << run.Log();
      for (const char *name : { "console.png", "console-menu.png" }) {
         EXPECT_NE(run.Out().find(std::string(name) +
                                  ": 720x400, differing pixels 0 (QELWindow#0 720x400: 0)\n"),
                   std::string::npos) << run.Out();
      }
      ExpectCleanVulkan();
      return;
   }
   if (refused) {
      /* The user is told, the default answers, and no screenshot comes. */
      EXPECT_EQ(code, 1) << run.Out();
      EXPECT_TRUE(std::regex_search(run.Out(),
                                    std::regex("\\[error\\]: Failed to initialize SSL session to remote "
                                               "host\\.\n[\\s\\S]*not the expected [0-9A-F:]+\\.\n"
                                               "nelvor-parent-ui: answered with the default, OK\n")))
         << run.Out() << run.Log();
      EXPECT_NE(run.Log().find("LUMIVEX: Failed to connect to VNC client: authd\n"),
                std::string::npos);
      EXPECT_FALSE(nvltest::ReadFile(shot).size() > 0);
      return;
   }
   ASSERT_EQ(code, 0) << run.Out() << run.Log();
   EXPECT_NE(run.Out().find("screenshot: " + shot + " ("), std::string::npos) << run.Out();
   ParentUIImage img;
   ASSERT_TRUE(ParentUI_ReadPNGFile(shot, &img));
   vncpeers::Screen ref;
   ASSERT_TRUE(server.reference(&ref));
   ParentUIImage refImg;
   refImg.width = ref.width;
   refImg.height = ref.height;
   refImg.rgb = ref.rgb;
   uint32_t top = UINT32_MAX, bottom = 0;
   for (size_t i = 0; i < img.rgb.size() && img.rgb.size() == ref.rgb.size(); i++) {
      if (img.rgb[i] != ref.rgb[i]) {
         top = std::min(top, (uint32_t)(i / img.width));
         bottom = std::max(bottom, (uint32_t)(i / img.width));
      }
   }
   EXPECT_EQ(ParentUI_CountDifferences(img, refImg), 0u)
      << img.width << "x" << img.height << " against " << ref.width << "x" << ref.height
      << ", rows " << top << " to " << bottom;
   ExpectCleanVulkan();
}

const FormRow kForms[] = {
   { "QemuHostPort", Form::QemuTcp },
   { "QemuHostPortOnTheVulkanRenderer", Form::QemuTcp, true },
   { "QemuWebSocketUrl", Form::QemuWebSocket },
   { "QemuSecureWebSocketWithThumbprint", Form::QemuSecureWebSocket },
   { "XvncBehindStunnelWithThumbprint", Form::XvncTls },
   { "XvncBehindStunnelOnTheVulkanRenderer", Form::XvncTls, true },
   { "XvncBehindStunnelWrongThumbprintIsRefused", Form::XvncTlsWrongThumbprint },
};

INSTANTIATE_TEST_SUITE_P(Rows, ParentUIFormTest, ::testing::ValuesIn(kForms),
                         [](const auto &info) { return std::string(info.param.name); });

/* With --ask the user answers the message: a wrong answer is asked again. */
TEST_F(ParentUIServerFixture, AskedMessageTakesTheAnswerFromTheTerminal)
{
   ASSERT_TRUE(vncpeers::StartXvnc(server, "320x240"));
   std::string thumb = StartStunnel(server.port);
   ASSERT_FALSE(thumb.empty());
   thumb[0] = thumb[0] == '0' ? '1' : '0';
   nvltest::TempDir run;
   std::string out = run.Join("out.txt");
   int code = nvltest::RunShell("printf '7\\n0\\n' | " + std::string(NVL_PARENT_UI) +
                                " --display " + xvfb.name + " --log-dir " + run.Path() +
                                " --ask --foreign-server --tls --tls-name localhost --thumbprint " +
                                thumb + " localhost:" + std::to_string(tlsPort->Port()) + " > " +
                                out + " 2>&1");
   std::string text = nvltest::ReadFile(out);
   EXPECT_EQ(code, 1) << text;
   EXPECT_NE(text.find("nelvor-parent-ui [error]: Failed to initialize SSL session to remote "
                       "host.\n"),
             std::string::npos)
      << text;
   EXPECT_NE(text.find(".\n  0: OK (default)\nAnswer (empty: 0): Answer with a number from 0 "
                       "to 0 (empty: 0): "),
             std::string::npos)
      << text;
   EXPECT_EQ(text.find("answered with the default"), std::string::npos) << text;
   EXPECT_EQ(text.find("did not end"), std::string::npos) << text;
}

/* An X server's current cursor: its image's alpha and its hot spot. */
struct VisibleCursor {
   int width = 0, height = 0, hotX = 0, hotY = 0;
   std::vector<uint8_t> alpha;
   uint8_t At(int x, int y) const
   {
      return x >= 0 && y >= 0 && x < width && y < height ? alpha[(size_t)(y * width + x)] : 0;
   }
};

VisibleCursor
CursorOf(const std::string &display)
{
   VisibleCursor v;
   Display *d = XOpenDisplay(display.c_str());
   int eb, er;
   XFixesCursorImage *img = nullptr;
   if (d != nullptr && XFixesQueryExtension(d, &eb, &er)) {
      img = XFixesGetCursorImage(d);
   }
   if (img != nullptr) {
      v.width = img->width;
      v.height = img->height;
      v.hotX = img->xhot;
      v.hotY = img->yhot;
      for (int i = 0; i < img->width * img->height; i++) {
         v.alpha.push_back((uint8_t)(img->pixels[i] >> 24));
      }
      XFree(img);
   }
   if (d != nullptr) {
      XCloseDisplay(d);
   }
   return v;
}

/*
 * The server's cursor shown by the host: laid over each other at their
 * hot spots, every pixel the server has fully opaque is opaque on the
 * host and every fully clear one clear (the server dithers the partly
 * transparent ones into its 1-bit mask, so those may go either way).
 */
bool
SameCursor(const VisibleCursor &server, const VisibleCursor &host)
{
   int opaque = 0;
   for (int y = 0; y < server.height; y++) {
      for (int x = 0; x < server.width; x++) {
         uint8_t a = server.At(x, y);
         if (a != 0 && a != 0xff) {
            continue;
         }
         bool hostOpaque = host.At(x - server.hotX + host.hotX, y - server.hotY + host.hotY) != 0;
         if ((a == 0xff) != hostOpaque) {
            return false;
         }
         opaque += a == 0xff;
      }
   }
   return opaque > 20;
}

/*
 * A foreign server's own cursor is the pointer the user sees once the click
 * grabbed: on the generic road (host:port) and on a handed-over TLS
 * connection (Xvnc behind stunnel).
 */
TEST_F(ParentUIServerFixture, AfterTheGrabTheHostPointerIsTheServersCursor)
{
   if (!nvltest::HaveProgram("xdotool") || !nvltest::HaveProgram("xsetroot")) {
      GTEST_SKIP() << "xdotool or xsetroot missing";
   }
   ASSERT_TRUE(vncpeers::StartXvnc(server, "320x240"));
   std::string serverDisplay = ":" + std::to_string(server.display);
   ASSERT_EQ(nvltest::RunShell("DISPLAY=" + serverDisplay + " xsetroot -cursor_name left_ptr"), 0);
   std::string thumb = StartStunnel(server.port);
   ASSERT_FALSE(thumb.empty());
   struct Row {
      const char *name;
      std::vector<std::string> args;
   } rows[] = {
      { "HostPort", { "--foreign-server", "127.0.0.1:" + std::to_string(server.port) } },
      { "HandedOverTls",
        { "--foreign-server", "--tls", "--thumbprint", thumb, "--tls-name", "localhost",
          "localhost:" + std::to_string(tlsPort->Port()) } },
   };
   int x = 100;
   for (const Row &row : rows) {
      SCOPED_TRACE(row.name);
      ParentUIRun run;
      ASSERT_TRUE(run.Start(xvfb.name, row.args));
      std::string window = ConsoleTakesClicks(xvfb.name, "320x240");
      ASSERT_FALSE(window.empty()) << run.Out() << run.Log();
      /* Each row's click moves the server's pointer (the server sends its cursor then). */
      x += 20;
      ASSERT_EQ(nvltest::RunShell("DISPLAY=" + xvfb.name + " xdotool mousemove --window " +
                                  window + " " + std::to_string(x) + " 80 click 1"), 0);
      /* The pointer reaches the server, which sends the cursor there; then the host shows it. */
      VisibleCursor want, got;
      bool same = false;
      for (int i = 0; i < 1500 && !same; i++) {
         want = CursorOf(serverDisplay);
         got = CursorOf(xvfb.name);
         same = SameCursor(want, got);
         if (!same) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
         }
      }
      EXPECT_TRUE(same) << "server " << want.width << "x" << want.height << " hot " << want.hotX
                        << "," << want.hotY << "; host " << got.width << "x" << got.height
                        << " hot " << got.hotX << "," << got.hotY << "\n" << run.Out();
      kill(run.process.Pid(), SIGINT);
      EXPECT_EQ(run.Wait(), 0) << run.Out();
   }
}

/* The VNC password comes from a file; a wrong one is told as what it is. */
TEST(ParentUIForeignServerTest, PasswordFromAFileRightAndWrong)
{
   if (!nvltest::HaveProgram("Xvnc")) {
      GTEST_SKIP() << "Xvnc missing";
   }
   nvltest::Xvfb xvfb;
   ASSERT_TRUE(xvfb.Start(24, false, "1024x768"));
   vncpeers::Peer server;
   ASSERT_TRUE(vncpeers::StartXvnc(server, "320x240", "s3cret-pw"));
   struct Row {
      const char *name;
      const char *fileText;
      int code;
      const char *told;
   } rows[] = {
      { "Right", "s3cret-pw\n", 0, "screenshot: " },
      { "Wrong", "not-it\n", 1,
        "nelvor-parent-ui [error]: The VNC server refused the authentication: Authentication "
        "failure\nnelvor-parent-ui: answered with the default, OK\n" },
   };
   for (const Row &row : rows) {
      SCOPED_TRACE(row.name);
      ParentUIRun run;
      std::string file = run.dir.Join("pw");
      ASSERT_TRUE(nvltest::WriteFile(file, row.fileText));
      ASSERT_TRUE(run.Start(xvfb.name, { "--screenshot", run.dir.Join("one.png"), "--password-file",
                                         file, "127.0.0.1:" + std::to_string(server.port) }));
      EXPECT_EQ(run.Wait(), row.code) << run.Out() << run.Log();
      EXPECT_NE(run.Out().find(row.told), std::string::npos) << run.Out();
      EXPECT_EQ(run.Out().find("parsing"), std::string::npos) << run.Out();
   }
}

/*
 * A TCP socket on 127.0.0.1 at a free port, listening with backlog (a
 * negative one: bound and never listening, so connections are refused);
 * -1 on failure.
 */
int
LoopbackSocket(int backlog, int *port)
{
   int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
   sockaddr_in a = {};
   a.sin_family = AF_INET;
   a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
   socklen_t len = sizeof a;
   if (fd < 0 || bind(fd, (sockaddr *)&a, sizeof a) != 0 ||
       (backlog >= 0 && listen(fd, backlog) != 0) ||
       getsockname(fd, (sockaddr *)&a, &len) != 0) {
      if (fd >= 0) {
         close(fd);
      }
      return -1;
   }
   *port = ntohs(a.sin_port);
   return fd;
}

/* Failures that come slowly or late: each is told in words, and the program ends. */
TEST(ParentUIFailureTest, SilentServerLateFailureAndLostServerAreToldWhy)
{
   nvltest::Xvfb xvfb;
   ASSERT_TRUE(xvfb.Start(24, false, "1024x768"));
   /* The kernel accepts for a listening socket; nothing is ever written. */
   int silentPort = 0;
   int fd = LoopbackSocket(16, &silentPort);
   ASSERT_GE(fd, 0);
   std::string silent = "127.0.0.1:" + std::to_string(silentPort);
   struct SilentRow {
      const char *name;
      std::vector<std::string> args;
      std::string told;
   } silentRows[] = {
      /* The parent made the connection, so only the greeting can be missing. */
      { "TheParentsLimit", { "--time-limit", "2", silent },
        silent + " answered the connection but sent no RFB greeting within 2 s\n" },
      { "TheProgramsLimit",
        { "--time-limit", "600", "--set", "RemoteDisplay.rfbGreetingTimeoutMs=1000", silent },
        "[error]: The server accepted the connection but sent no RFB greeting within 1 s.\n" },
      { "TheProgramsLimitOnTheGenericRoad",
        { "--foreign-server", "--set", "RemoteDisplay.rfbGreetingTimeoutMs=1000", silent },
        "[error]: The server accepted the connection but sent no RFB greeting within 1 s.\n" },
   };
   /*
    * A host that never answers: with a backlog of 0 the one connection
    * made here fills the queue, and the kernel drops every later SYN.
    */
   int port = 0;
   int full = LoopbackSocket(0, &port);
   ASSERT_GE(full, 0);
   int filler = nvltest::ConnectTcp(port);
   ASSERT_GE(filler, 0);
   std::string mute = "127.0.0.1:" + std::to_string(port);
   const char kNoAnswer[] = "[error]: The server did not answer the connection within 1 s.\n";
   SilentRow muteRows[] = {
      { "TheParentsOwnConnection", { "--time-limit", "2", mute },
        "no answer to the connection to " + mute + " within 2 s\n" },
      { "TheProgramsConnectionOnTheGenericRoad",
        { "--foreign-server", "--set", "RemoteDisplay.connectTimeoutMs=1000", mute }, kNoAnswer },
      { "TheProgramsWebSocket",
        { "--set", "RemoteDisplay.connectTimeoutMs=1000", "ws://" + mute + "/" }, kNoAnswer },
      /* The kernel accepts here; the websocket upgrade is never answered. */
      { "TheProgramsWebSocketToASilentServer",
        { "--set", "RemoteDisplay.connectTimeoutMs=1000", "ws://" + silent + "/" }, kNoAnswer },
   };
   std::vector<SilentRow> rows(std::begin(silentRows), std::end(silentRows));
   rows.insert(rows.end(), std::begin(muteRows), std::end(muteRows));
   for (const SilentRow &row : rows) {
      SCOPED_TRACE(row.name);
      ParentUIRun run;
      ASSERT_TRUE(run.Start(xvfb.name, row.args));
      EXPECT_EQ(run.Wait(), 1) << run.Out();
      EXPECT_NE(run.Out().find(row.told), std::string::npos) << run.Out();
   }
   close(filler);
   close(full);
   close(fd);
   {
      SCOPED_TRACE("a server that fails right after ServerInit");
      nvltest::RfbScriptServer server;
      ASSERT_TRUE(server.Start({ nvltest::RfbSend("RFB 003.008\n"), nvltest::RfbExpect(12),
                                 nvltest::RfbSend("\x01\x01"), nvltest::RfbExpect(1),
                                 nvltest::RfbSend(nvltest::RfbU32(0)), nvltest::RfbExpect(1),
                                 nvltest::RfbSend(nvltest::RfbServerInit(
                                    64, 32, nvltest::RfbPixelFormat32(), "bad")),
                                 /*
                                  * The client's first request came: it has told its
                                  * parent it is connected. Now a message it cannot read.
                                  */
                                 nvltest::RfbExpect(1), nvltest::RfbSend("\xee") }));
      ParentUIRun run;
      /* Without --log-dir: the log of the failed run is kept, where the parent says. */
      run.logDir = false;
      ASSERT_TRUE(run.Start(xvfb.name, { "127.0.0.1:" + std::to_string(server.Port()) }));
      EXPECT_EQ(run.Wait(), 1) << run.Out();
      /* Its message is answered while the hello waits, and its end is seen. */
      EXPECT_NE(run.Out().find("[error]: The client has encountered an error parsing the VNC "
                               "data stream from the server and will disconnect.\n"),
                std::string::npos)
         << run.Out();
      EXPECT_EQ(run.Out().find("did not answer the control hello"), std::string::npos)
         << run.Out();
      std::smatch kept;
      std::string out = run.Out();
      ASSERT_TRUE(std::regex_search(
         out, kept, std::regex("the display program's log and output are kept in (\\S+)\n")))
         << out;
      std::string keptDir = kept[1];
      EXPECT_NE(nvltest::ReadFile(keptDir + "/lumivex.log").find("QVNC Error"),
                std::string::npos);
      std::error_code ec;
      std::filesystem::remove_all(keptDir, ec);
      server.Finish();
   }
   if (!nvltest::HaveProgram("Xvnc")) {
      return;
   }
   /* A server that goes away once the console is up: on either road the parent says why. */
   for (bool generic : { true, false }) {
      SCOPED_TRACE(generic ? "a server that goes away, generic road"
                           : "a server that goes away, handed over");
      vncpeers::Peer server;
      ASSERT_TRUE(vncpeers::StartXvnc(server, "320x240"));
      std::vector<std::string> args = { "127.0.0.1:" + std::to_string(server.port) };
      if (generic) {
         args.insert(args.begin(), "--foreign-server");
      }
      ParentUIRun run;
      ASSERT_TRUE(run.Start(xvfb.name, args));
      ASSERT_FALSE(ConsoleShown(xvfb.name, "320x240").empty()) << run.Out();
      server.server.Stop();
      EXPECT_EQ(run.Wait(), 1) << run.Out();
      EXPECT_NE(run.Out().find("nelvor-parent-ui: the console lost its server: Remote "
                               "disconnected (error 4)\n"),
                std::string::npos)
         << run.Out();
   }
}

/* The first line the user reads after the start line (the pids and the log), or "". */
std::string
FirstToldLine(const std::string &out)
{
   size_t at = 0;
   while (at < out.size()) {
      size_t end = out.find('\n', at);
      if (end == std::string::npos) {
         return "";   /* not whole yet */
      }
      std::string line = out.substr(at, end - at);
      if (line.rfind("nelvor-parent-ui: pid ", 0) != 0) {
         return line;
      }
      at = end + 1;
   }
   return "";
}

/*
 * Failures the user can act on, each told at once by the first line after
 * the start line: the seconds until that line came are printed beside it.
 * "@S" in the arguments stands for the scripted server, "@X" for Xvnc with
 * a password, "@D" for a directory.
 */
struct ToldRow {
   const char *name;
   std::vector<nvltest::RfbStep> script;   /* the scripted server's, or none */
   std::vector<std::string> args;
   std::string first;
   bool onStderr = false;   /* the parent's own reason: on standard error, none on stdout */
   std::string also = "";   /* a later line of the output, or "" */
   /* The script holds until the console shows at this size; the seconds count from then. */
   std::string shownAt = "";
};

TEST(ParentUIFailureTest, EachFailureIsToldAtOnceByItsFirstLine)
{
   using nvltest::RfbExpect;
   using nvltest::RfbSend;
   using nvltest::RfbU32;
   nvltest::Xvfb xvfb;
   ASSERT_TRUE(xvfb.Start(24, false, "1024x768"));
   const std::string version = "RFB 003.008\n";
   /* Bytes the client never sends: the server waits until the client gives up. */
   const nvltest::RfbStep never = RfbExpect(1u << 20);
   const std::vector<std::string> limit = { "--time-limit", "20", "--set",
                                            "RemoteDisplay.rfbGreetingTimeoutMs=1000", "@S" };
   const char kStalled[] =
      "nelvor-parent-ui [error]: The server stopped answering during the RFB handshake: ";
   /* The handshake up to the client's ClientInit (3.8, security None), then the steps given. */
   auto afterClientInit = [&](std::vector<nvltest::RfbStep> rest) {
      std::vector<nvltest::RfbStep> steps = { RfbSend(version), RfbExpect(12),
                                              RfbSend("\x01\x01"), RfbExpect(1),
                                              RfbSend(RfbU32(0)), RfbExpect(1) };
      steps.insert(steps.end(), rest.begin(), rest.end());
      return steps;
   };
   std::vector<ToldRow> rows = {
      { "HandshakeStopsInsideTheVersion", { RfbSend("RFB 00"), never }, limit,
        std::string(kStalled) + "after the first bytes of its greeting it sent no complete "
                                "protocol version within 1 s." },
      { "HandshakeStopsAfterTheVersionExchange", { RfbSend(version), RfbExpect(12), never },
        limit,
        std::string(kStalled) + "after the version exchange it sent no security types within 1 s." },
      { "HandshakeStopsBeforeTheChallenge",
        { RfbSend(version), RfbExpect(12), RfbSend("\x01\x02"), RfbExpect(1), never }, limit,
        std::string(kStalled) + "after the choice of VNC authentication it sent no "
                                "authentication challenge within 1 s." },
      { "HandshakeStopsBeforeTheSecurityResult",
        { RfbSend(version), RfbExpect(12), RfbSend("\x01\x01"), RfbExpect(1), never }, limit,
        std::string(kStalled) + "after the client's security answer it sent no security result "
                                "within 1 s." },
      { "HandshakeStopsBeforeServerInit", afterClientInit({ never }), limit,
        std::string(kStalled) + "after ClientInit it sent no ServerInit (the desktop's size and "
                                "name) within 1 s." },
      /* A slow link: ServerInit still coming in, a byte every 20 ms, when the limit ends. */
      { "HandshakeStillArrivingAtTheLimit",
        afterClientInit({ nvltest::RfbTrickle(
           nvltest::RfbServerInit(64, 32, nvltest::RfbPixelFormat32(), std::string(2000, 'n')),
           20) }),
        limit,
        "nelvor-parent-ui [error]: The RFB handshake did not finish within 1 s: the server was "
        "still sending, and its ServerInit (the desktop's size and name) had not yet arrived." },
      { "DesktopTooLargeToHold",
        afterClientInit(
           { RfbSend(nvltest::RfbServerInit(65535, 65535, nvltest::RfbPixelFormat32(), "huge")),
             never }),
        { "--time-limit", "20", "@S" },
        "nelvor-parent-ui [error]: The server's desktop of 65535 x 65535 pixels needs 16384 MiB "
        "of memory, more than the client can allocate for it." },
      { "ServerResetsTheConnectionMidSession",
        afterClientInit(
           { RfbSend(nvltest::RfbServerInit(64, 32, nvltest::RfbPixelFormat32(), "reset")),
             /* All the client sends at first, so the reset meets a receive, not a send. */
             nvltest::RfbExpectSetEncodings(), RfbExpect(10), nvltest::RfbHold(),
             nvltest::RfbReset() }),
        { "--foreign-server", "@S" },
        "nelvor-parent-ui [error]: The connection to the server failed: Connection reset by "
        "peer.",
        false, "", "64x32" },
      /* The system's own reason for a refused connection, on each road the program connects. */
      { "RefusedPortOnTheGenericRoad", {}, { "--foreign-server", "127.0.0.1:@R" },
        "nelvor-parent-ui [error]: The connection to the server failed: Connection refused." },
      { "RefusedPortOnAWebSocket", {}, { "ws://127.0.0.1:@R/" },
        "nelvor-parent-ui [error]: The connection to the server failed: Connection refused." },
      { "UnresolvableHostOnTheGenericRoad", {}, { "--foreign-server", "nosuchhost.invalid:5900" },
        "nelvor-parent-ui: the display program could not connect to nosuchhost.invalid:5900: "
        "Address unresolvable (error 15)",
        true },
      { "MissingDisplayProgram", {},
        { "--program", "/nonexistent/nelvor-lumivex", "--foreign-server", "127.0.0.1:1" },
        "nelvor-parent-ui: cannot run the display program '/nonexistent/nelvor-lumivex': No such "
        "file or directory",
        true },
      { "PasswordFileIsADirectory", {}, { "--password-file", "@D", "127.0.0.1:1" },
        "nelvor-parent-ui: the password file '@D' is a directory", true },
   };
   vncpeers::Peer xvnc;
   if (nvltest::HaveProgram("Xvnc") && vncpeers::StartXvnc(xvnc, "320x240", "s3cret-pw")) {
      /* The empty password is tried, as a server may take it; refused, the user is told why. */
      rows.push_back({ "PasswordAskedForButNoneGiven", {},
                       { "--foreign-server", "127.0.0.1:" + std::to_string(xvnc.port) },
                       "nelvor-parent-ui [error]: The VNC server asks for a password, and none "
                       "was given.",
                       false,
                       "\nnelvor-parent-ui: give the VNC password as the first line of a file: "
                       "--password-file FILE\n" });
   }
   /* Bound and never listening: every connection to it is refused. */
   int refusedPort = 0;
   int closedFd = LoopbackSocket(-1, &refusedPort);
   ASSERT_GE(closedFd, 0);
   const std::string closedPort = std::to_string(refusedPort);
   for (const ToldRow &row : rows) {
      SCOPED_TRACE(row.name);
      nvltest::RfbScriptServer server;
      if (!row.script.empty()) {
         ASSERT_TRUE(server.Start(row.script));
      }
      ParentUIRun run;
      auto subst = [&](std::string text) {
         for (const auto &[from, to] :
              { std::pair<std::string, std::string>{ "@S", "127.0.0.1:" + std::to_string(server.Port()) },
                { "@D", run.dir.Path() }, { "@R", closedPort } }) {
            for (size_t at = text.find(from); at != std::string::npos; at = text.find(from)) {
               text.replace(at, from.size(), to);
            }
         }
         return text;
      };
      std::vector<std::string> args;
      for (const std::string &a : row.args) {
         args.push_back(subst(a));
      }
      std::string first = subst(row.first);
      auto start = std::chrono::steady_clock::now();
      ASSERT_TRUE(run.Start(xvfb.name, args));
      if (!row.shownAt.empty()) {
         ASSERT_FALSE(ConsoleShown(xvfb.name, row.shownAt).empty()) << run.Out();
         start = std::chrono::steady_clock::now();
         server.Release();
      }
      std::string told;
      for (int i = 0; i < 6000 && told.empty(); i++) {
         told = FirstToldLine(run.Out());
         if (told.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
         }
      }
      double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
                          .count();
      printf("%-40s %5.1f s  %s\n", row.name, seconds, told.c_str());
      EXPECT_EQ(told, first) << run.Out();
      /* At once: well within the parent's own time limit of 20 s. */
      EXPECT_LT(seconds, 15.0) << run.Out();
      EXPECT_EQ(run.Wait(), 1) << run.Out();
      EXPECT_EQ(run.Out().find("parsing"), std::string::npos) << run.Out();
      EXPECT_NE(run.Out().find(row.also), std::string::npos) << run.Out();
      if (row.onStderr) {
         std::string out;
         std::vector<std::string> argv = { NVL_PARENT_UI, "--display", xvfb.name, "--log-dir",
                                           run.dir.Path() };
         argv.insert(argv.end(), args.begin(), args.end());
         std::string cmd;
         for (const std::string &a : argv) {
            cmd += "'" + a + "' ";
         }
         nvltest::RunShell(cmd + "2>/dev/null", &out);
         EXPECT_EQ(out.find(first), std::string::npos) << out;
         EXPECT_EQ(out.find("did not connect"), std::string::npos) << out;
      }
      if (!row.script.empty()) {
         server.Finish();
      }
   }
   close(closedFd);
}

/* The parent UI started on its own Xvfb against an Xvnc; the display program's pid. */
struct ConsoleRun {
   nvltest::Xvfb xvfb;
   vncpeers::Peer server;
   ParentUIRun run;
   std::string displayPid;
   bool Start()
   {
      return xvfb.Start(24, false, "1024x768") && vncpeers::StartXvnc(server, "320x240") &&
             run.Start(xvfb.name,
                       { "--foreign-server", "127.0.0.1:" + std::to_string(server.port) }) &&
             run.WaitFor("display program pid (\\d+)", &displayPid);
   }
};

/*
 * xdotool windowkill on the console's window cuts the parent's own X
 * connection: the parent still ends the display program in order over
 * the control socket, reaps it and says how it ended.
 */
TEST(ParentUIFailureTest, KilledWindowEndsTheProgramInOrderAndReapsIt)
{
   if (!nvltest::HaveProgram("Xvnc") || !nvltest::HaveProgram("xdotool")) {
      GTEST_SKIP() << "Xvnc or xdotool missing";
   }
   ConsoleRun c;
   ParentUIRun &run = c.run;
   ASSERT_TRUE(c.Start()) << run.Out();
   std::string window = ConsoleShown(c.xvfb.name, "320x240");
   ASSERT_FALSE(window.empty()) << run.Out();
   ASSERT_EQ(nvltest::RunShell("DISPLAY=" + c.xvfb.name + " xdotool windowkill " + window), 0);
   EXPECT_EQ(run.Wait(), 1) << run.Out();
   EXPECT_NE(run.Out().find("nelvor-parent-ui: lost the X display; ending the display program\n"
                            "nelvor-parent-ui: the display program ended: exit status 0\n"),
             std::string::npos)
      << run.Out();
   EXPECT_NE(run.Log().find("QELRoleMain: Exiting Log"), std::string::npos) << run.Log();
   /* Reaped by the parent before it went: no zombie, no orphan. */
   errno = 0;
   EXPECT_TRUE(kill(std::stoi(c.displayPid), 0) != 0 && errno == ESRCH);
}

/* How a user ends a running session. */
struct EndRow {
   const char *name;
   void (*end)(ParentUIRun &run, const std::string &display, const std::string &window);
};

class ParentUISessionTest : public ::testing::TestWithParam<EndRow> {};

TEST_P(ParentUISessionTest, ResizedToTheGuestShotOnSignalAndEndedInOrder)
{
   if (!nvltest::HaveProgram("Xvnc") || !nvltest::HaveProgram("xdotool") ||
       !nvltest::HaveProgram("xrandr")) {
      GTEST_SKIP() << "Xvnc, xdotool or xrandr missing";
   }
   ConsoleRun c;
   nvltest::Xvfb &xvfb = c.xvfb;
   vncpeers::Peer &server = c.server;
   ParentUIRun &run = c.run;
   ASSERT_TRUE(c.Start()) << run.Out();
   const std::string &displayPid = c.displayPid;

   /* The top-level window follows the guest's desktop. */
   std::string window;
   auto geometry = [&](std::string *out) {
      window = ConsoleWindow(xvfb.name);
      out->clear();
      return !window.empty() &&
             nvltest::RunShell("DISPLAY=" + xvfb.name + " xdotool getwindowgeometry " + window,
                               out) == 0;
   };
   auto waitGeometry = [&](const std::string &size) {
      std::string g;
      for (int i = 0; i < 1500; i++) {
         if (geometry(&g) && g.find("Geometry: " + size + "\n") != std::string::npos) {
            return true;
         }
         std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      ADD_FAILURE() << g << run.Out();
      return false;
   };
   ASSERT_TRUE(waitGeometry("320x240"));
   ASSERT_EQ(nvltest::RunShell("DISPLAY=:" + std::to_string(server.display) +
                               " xrandr --fb 400x300 > /dev/null 2>&1"), 0);
   ASSERT_TRUE(waitGeometry("400x300"));

   /* SIGUSR1: a screenshot of the new desktop in the shot directory, its path printed. */
   kill(run.process.Pid(), SIGUSR1);
   std::string shot;
   ASSERT_TRUE(run.WaitFor("screenshot: (\\S+) \\(400x300\\)\n", &shot)) << run.Out();
   EXPECT_EQ(shot, run.dir.Join("screenshot-1.png"));
   ParentUIImage img;
   EXPECT_TRUE(ParentUI_ReadPNGFile(shot, &img));

   GetParam().end(run, xvfb.name, window);
   EXPECT_EQ(run.Wait(), 0) << run.Out();
   EXPECT_NE(run.Out().find("nelvor-parent-ui: ending the display program\n"), std::string::npos)
      << run.Out();
   /* The program went its own way out, not by a signal. */
   EXPECT_NE(run.Log().find("QELRoleMain: Exiting Log"), std::string::npos) << run.Log();
   EXPECT_EQ(run.Out().find("did not end"), std::string::npos) << run.Out();
   errno = 0;
   EXPECT_TRUE(kill(std::stoi(displayPid), 0) != 0 && errno == ESRCH);
}

const EndRow kEnds[] = {
   { "CtrlC", [](ParentUIRun &run, const std::string &, const std::string &) {
        kill(run.process.Pid(), SIGINT);
     } },
   { "WindowClosed", [](ParentUIRun &, const std::string &display, const std::string &window) {
        nvltest::RunShell("DISPLAY=" + display + " xdotool windowclose " + window);
     } },
};

INSTANTIATE_TEST_SUITE_P(Rows, ParentUISessionTest, ::testing::ValuesIn(kEnds),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
