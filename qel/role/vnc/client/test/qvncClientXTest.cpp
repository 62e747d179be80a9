/*
 * qvncClientXTest.cpp --
 *
 *    The whole frame road against real servers: the display core with
 *    the CPU renderer, a rendering window in a host window on an Xvfb
 *    of the test, and the VNC client connected to Xvnc or QEMU. The
 *    child window's pixels, read by an independent X client, must equal
 *    the server's own picture of its screen.
 */
#include "../../../../x11/console/test/x11Fixture.h"
/* Xlib's macro would clash with the decoder driver's names. */
#undef Status

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>

#include "asyncsocket.h"
#include "qel.h"
#include "qelFrame.h"
#include "qelInput.h"
#include "qvncClient.h"
#include "runUntil.h"
#include "serverPeers.h"
#include "swbWinComp.h"
#include "rasterCursor.h"
#include "ssl.h"
#include "sslVerify.h"
#include "testSupport.h"
#include "tlsPeers.h"
#include "vthread.h"

using x11test::X11Fixture;

namespace {

int connectedCalls;

void
Connected(const char *)
{
   connectedCalls++;
}

/* The host window shows the desktop from (0, 0) at this size. */
const int kHostWidth = 800, kHostHeight = 600;

class QVNCClientXTest : public X11Fixture {
protected:
   void SetUp() override
   {
      /* The client's audio opens its backend on a thread of its own. */
      VThread_Init("main");
      x11test::ServerSetup setup;
      setup.screenSize = "1024x768";
      Start(setup);
      QELConfigBlock &c = qelGlobals.config;
      c.qel_vncClient_regionComplexityLimit = 128;
      c.qel_vncClient_regionTileSize = 64;
      c.qel_windowRegionComplexityLimit = 128;
      c.qel_windowRegionTileSize = 64;
      c.qel_swb_allowScreenCompARGB = true;
      c.RemoteDisplay_nodelay = true;
      c.qel_RemoteDisplay_defaultTypematicDelayUS = 500000;
      c.qel_RemoteDisplay_defaultTypematicPeriodUS = 33333;
      QELFrame_PowerOn();
      SWBScreenComp_PowerOn();
      SWBCursor_PowerOn();
      /*
       * The guest cursor's position and visibility start afresh, as the
       * display core's input power-on gives them: what one test's server
       * published must not stand for the next one's.
       */
      QELCursorPosition_PowerOn();
      SWBWinComp_PowerOn();
      AsyncSocket_Init();
      connectedCalls = 0;
      QVNCClient_SetHooks(&qelVNCClientHooks);
      ASSERT_TRUE(QVNCClient_PowerOn());
      clientOn = true;
      host = HostWindow(kHostWidth, kHostHeight);
      SWBWindow def = WindowDef(0, host, kHostWidth, kHostHeight);
      ASSERT_TRUE(def.flags & SWB_WINDOW_IS_RENDERING);
      SWBWindow_Define(&def);
      ASSERT_NE(Child(0), 0u);
   }
   void TearDown() override
   {
      if (clientOn) {
         QVNCClient_PowerOff();
         SWBWindow_DestroyAll();
         SWBWinComp_PowerOff();
         QELCursorPosition_PowerOff();
         SWBCursor_PowerOff();
         SWBScreen_DestroyAll();
         SWBScreenComp_PowerOff();
         QELFrame_PowerOff();
      }
      X11Fixture::TearDown();
   }
   /* Connects to 127.0.0.1:port and waits for the first screen. */
   void Connect(int port, const char *password = nullptr)
   {
      ASSERT_TRUE(QVNCClient_ConnectVNC("127.0.0.1", (unsigned)port, password, Connected));
      ASSERT_TRUE(nvltest::RunPollUntil([&] {
         QVNCClientInfo i;
         QVNCClient_GetInfo(&i);
         return i.screenCount == 1 && !i.modeChangePending && i.surfaceIds[0] != -1 &&
                connectedCalls == 1;
      }, 20000));
   }
   /* The child window's top left w x h as 0xRRGGBB, read by the peer. */
   /*
    * Has compositing draw the guest cursor (at the pointer, 100,80) and runs
    * frames until its pixels show; counts the pixels that differ from the
    * server's picture inside and outside the cursor's box.
    */
   void DrawCursorUntilItShows(long *inside, long *outside)
   {
      SWBWinComp_SetDrawCursor(true, 0);
      SWBWinComp_DamageWindow(0);
      const SWBCursorShape *shape = SWBCursor_GetShape();
      int left = 100 - (int)shape->hotX, top = 80 - (int)shape->hotY;
      int right = left + (int)shape->width, bottom = top + (int)shape->height;
      vncpeers::Screen root;
      ASSERT_TRUE(server.reference(&root));
      *inside = *outside = 0;
      /*
       * The cursor's shape may arrive before the rest of the picture (an
       * update is decoded as it arrives): draw until the picture is whole.
       */
      for (int frames = 0; frames < 200 && (*inside == 0 || *outside != 0); frames++) {
         Poll_RunLoop(false, nullptr, 0, 10000);
         QELFrame_Update();
         std::vector<uint32_t> got = ChildPixels(root.width, root.height);
         ASSERT_EQ(got.size(), root.rgb.size());
         *inside = *outside = 0;
         for (size_t i = 0; i < got.size(); i++) {
            int x = (int)(i % root.width), y = (int)(i / root.width);
            if (got[i] != root.rgb[i]) {
               (x >= left && x < right && y >= top && y < bottom ? *inside : *outside)++;
            }
         }
      }
   }
   std::vector<uint32_t> ChildPixels(uint32_t w, uint32_t h)
   {
      x11test::SyncProgram();
      XSync(peer, False);
      std::vector<uint32_t> out;
      XImage *image = XGetImage(peer, Child(0), 0, 0, w, h, AllPlanes, ZPixmap);
      if (image == nullptr) {
         return out;
      }
      for (uint32_t y = 0; y < h; y++) {
         for (uint32_t x = 0; x < w; x++) {
            out.push_back((uint32_t)XGetPixel(image, (int)x, (int)y) & 0xffffff);
         }
      }
      XDestroyImage(image);
      return out;
   }
   /* Pixels of the window that differ from the server's picture; -1 when none was read. */
   long Differences(const vncpeers::Screen &want)
   {
      std::vector<uint32_t> got = ChildPixels(want.width, want.height);
      if (got.size() != want.rgb.size() || got.empty()) {
         lastDifferences = -1;
         firstDifference = "the window was not read at " + std::to_string(want.width) +
                           " x " + std::to_string(want.height);
         return -1;
      }
      long bad = 0;
      for (size_t i = 0; i < got.size(); i++) {
         if (got[i] != want.rgb[i] && bad++ == 0) {
            char text[96];
            snprintf(text, sizeof text, "first at (%zu, %zu): 0x%06x, want 0x%06x",
                     i % want.width, i / want.width, got[i], want.rgb[i]);
            firstDifference = text;
         }
      }
      lastDifferences = bad;
      return bad;
   }
   /*
    * Runs frames, each after one pass of the poll loop, until the window
    * equals the server's picture; returns the frames it took, or -1.
    */
   int FramesUntilEqual(const std::function<bool(vncpeers::Screen *)> &reference,
                        int maxFrames = 1500)
   {
      vncpeers::Screen want;
      for (int frames = 0; frames < maxFrames; frames++) {
         if (frames % 25 == 0 && !reference(&want)) {
            firstDifference = "no picture from the server";
            return -1;
         }
         Poll_RunLoop(false, nullptr, 0, 10000);
         QELFrame_Update();
         if (Differences(want) == 0) {
            return frames + 1;
         }
      }
      return -1;
   }
   QVNCClientInfo Info()
   {
      QVNCClientInfo i;
      QVNCClient_GetInfo(&i);
      return i;
   }

   /* What the last comparison found, for the failure message. */
   long lastDifferences = -1;
   std::string firstDifference;
   ::Window host = 0;
   bool clientOn = false;
   vncpeers::Peer server;
};

TEST_F(QVNCClientXTest, XvncFirstPictureFollowsADrawingAndAResize)
{
   if (!nvltest::HaveProgram("Xvnc") || !nvltest::HaveProgram("xwd") ||
       !nvltest::HaveProgram("xsetroot") || !nvltest::HaveProgram("xrandr")) {
      GTEST_SKIP() << "Xvnc, xwd, xsetroot or xrandr missing";
   }
   ASSERT_TRUE(vncpeers::StartXvnc(server, "320x200"));
   Connect(server.port);
   EXPECT_EQ(Info().screens[0].width, 320u);

   EXPECT_GT(FramesUntilEqual(server.reference), 0) << "the first picture: " << lastDifferences << " differ, " << firstDifference;

   std::string disp = "DISPLAY=:" + std::to_string(server.display) + " ";
   ASSERT_EQ(nvltest::RunShell(disp + "xsetroot -solid red"), 0);
   EXPECT_GT(FramesUntilEqual(server.reference), 0) << "the root turned red: " << lastDifferences << " differ, " << firstDifference;
   EXPECT_EQ(ChildPixels(1, 1), std::vector<uint32_t>{0xff0000});

   ASSERT_EQ(nvltest::RunShell(disp + "xrandr -s 800x600"), 0);
   ASSERT_TRUE(nvltest::RunPollUntil([&] {
      QVNCClientInfo i = Info();
      const SWBScreen *s = SWBScreen_Lookup(0);
      if (i.modeChangePending) {
         QELFrame_Update();   /* a frame while the change is pending flushes nothing */
      }
      return i.screenCount == 1 && !i.modeChangePending && s != nullptr && s->width == 800 &&
             s->height == 600;
   }, 20000));
   EXPECT_GT(FramesUntilEqual(server.reference), 0) << "the whole 800 x 600 screen: " << lastDifferences << " differ, " << firstDifference;
}

TEST_F(QVNCClientXTest, QemuStoppedGuestEqualsItsScreendump)
{
   if (!nvltest::HaveProgram("qemu-system-x86_64")) {
      GTEST_SKIP() << "no QEMU";
   }
   ASSERT_TRUE(vncpeers::StartQemu(server));
   Connect(server.port);
   /* The firmware's cursor blinks while the guest runs. */
   ASSERT_NE(server.qmp.Execute("{\"execute\":\"stop\"}").find("\"return\""), std::string::npos);
   EXPECT_GT(FramesUntilEqual(server.reference), 0)
      << lastDifferences << " differ, " << firstDifference;
}

TEST_F(QVNCClientXTest, XvncRichCursorIsDrawnIntoTheWindowAtThePointer)
{
   if (!nvltest::HaveProgram("Xvnc") || !nvltest::HaveProgram("xwd") ||
       !nvltest::HaveProgram("xsetroot")) {
      GTEST_SKIP() << "Xvnc, xwd or xsetroot missing";
   }
   ASSERT_TRUE(vncpeers::StartXvnc(server, "320x200"));
   Connect(server.port);
   std::string disp = "DISPLAY=:" + std::to_string(server.display) + " ";
   ASSERT_EQ(nvltest::RunShell(disp + "xsetroot -solid '#204060' -cursor_name left_ptr"), 0);
   QVNCPointerEvent move = {true, 100, 80, 0, 0, 0};
   QVNCClient_SendPointerEvent(&move);
   ASSERT_TRUE(nvltest::RunPollUntil([&] {
      const SWBCursorShape *shape = SWBCursor_GetShape();
      return Info().cursorDefined && shape != nullptr && shape->width > 5 &&
             Info().cursorX == 100 && Info().cursorY == 80;
   }, 20000));
   /* Without the cursor the window is the root. */
   ASSERT_GT(FramesUntilEqual(server.reference), 0) << lastDifferences << " differ";

   long inside = 0, outside = 0;
   ASSERT_NO_FATAL_FAILURE(DrawCursorUntilItShows(&inside, &outside));
   EXPECT_GT(inside, 20) << "the cursor's pixels cover the background at the pointer";
   EXPECT_EQ(outside, 0) << "nothing changes outside the cursor's box";
}

/*
 * A server screen of the host window's size, with the guest cursor to be
 * drawn by us: composed while the cursor shows (its pixels at the pointer),
 * presented straight from the screen's surface once it hides, the window's
 * own surface then left alone while the server keeps drawing.
 */
TEST_F(QVNCClientXTest, XvncScreenOfTheWindowsSizeIsPresentedFromItsSurfaceWhileNoCursorIsDrawn)
{
   if (!nvltest::HaveProgram("Xvnc") || !nvltest::HaveProgram("xwd") ||
       !nvltest::HaveProgram("xsetroot")) {
      GTEST_SKIP() << "Xvnc, xwd or xsetroot missing";
   }
   ASSERT_TRUE(vncpeers::StartXvnc(server, std::to_string(kHostWidth) + "x" + std::to_string(kHostHeight)));
   Connect(server.port);
   std::string disp = "DISPLAY=:" + std::to_string(server.display) + " ";
   ASSERT_EQ(nvltest::RunShell(disp + "xsetroot -solid '#204060' -cursor_name left_ptr"), 0);
   QVNCPointerEvent move = {true, 100, 80, 0, 0, 0};
   QVNCClient_SendPointerEvent(&move);
   ASSERT_TRUE(nvltest::RunPollUntil([&] {
      const SWBCursorShape *shape = SWBCursor_GetShape();
      return Info().cursorDefined && shape != nullptr && shape->width > 5 &&
             Info().cursorX == 100 && Info().cursorY == 80 && SWBCursor_IsVisible();
   }, 20000));
   long inside = 0, outside = 0;
   ASSERT_NO_FATAL_FAILURE(DrawCursorUntilItShows(&inside, &outside));
   EXPECT_GT(inside, 20) << "the cursor's pixels cover the background at the pointer";
   EXPECT_EQ(outside, 0);
   EXPECT_EQ(SWBWinComp_GetDirectScreen(0), -1);

   /* The guest cursor hides: the window shows the server's screen without it. */
   SWBCursorState hidden = SWBCursor_GetState();
   hidden.visible = 0;
   SWBCursor_SetState(&hidden);
   QELFrame_RequestUpdate();
   ASSERT_GT(FramesUntilEqual(server.reference), 0) << lastDifferences << " differ, " << firstDifference;
   EXPECT_EQ(SWBWinComp_GetDirectScreen(0), 0);

   /* Nothing is composed: the window surface is gone, and new pictures still show. */
   EXPECT_EQ(SWBWinComp_GetWindowSurface(0), -1);
   ASSERT_EQ(nvltest::RunShell(disp + "xsetroot -solid '#a0c020'"), 0);
   ASSERT_GT(FramesUntilEqual(server.reference), 0) << lastDifferences << " differ, " << firstDifference;
   EXPECT_EQ(SWBWinComp_GetWindowSurface(0), -1);
}

/* ---- the other ways in ---- */

TEST_F(QVNCClientXTest, XvncWithVncAuthenticationShowsTheSamePicture)
{
   if (!nvltest::HaveProgram("Xvnc") || !nvltest::HaveProgram("xwd") ||
       !nvltest::HaveProgram("vncpasswd")) {
      GTEST_SKIP() << "Xvnc, xwd or vncpasswd missing";
   }
   ASSERT_TRUE(vncpeers::StartXvnc(server, "320x200", "tEst9pw"));
   Connect(server.port, "tEst9pw");
   EXPECT_GT(FramesUntilEqual(server.reference), 0)
      << lastDifferences << " differ, " << firstDifference;
}

/* A socket the caller connected and hands over, adopted by the client. */
TEST_F(QVNCClientXTest, XvncOverAnAdoptedSocketShowsTheSamePicture)
{
   if (!nvltest::HaveProgram("Xvnc") || !nvltest::HaveProgram("xwd")) {
      GTEST_SKIP() << "Xvnc or xwd missing";
   }
   ASSERT_TRUE(vncpeers::StartXvnc(server, "320x200"));
   int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
   ASSERT_GE(fd, 0);
   sockaddr_in a = {};
   a.sin_family = AF_INET;
   a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
   a.sin_port = htons((uint16_t)server.port);
   ASSERT_EQ(connect(fd, (sockaddr *)&a, sizeof a), 0);
   AsyncSocketPollParams pp = {};
   pp.lock = qelLocks.qelSocketLock;
   pp.pollClass = POLL_CS_MAIN;
   int error = 0;
   AsyncSocket *s = AsyncSocket_AttachToFd(fd, &pp, &error);
   ASSERT_NE(s, nullptr) << error;
   ASSERT_TRUE(QVNCClient_ConnectAsyncSocket(s, true, nullptr, Connected));
   ASSERT_TRUE(nvltest::RunPollUntil([&] {
      QVNCClientInfo i = Info();
      return i.screenCount == 1 && !i.modeChangePending && i.surfaceIds[0] != -1 &&
             connectedCalls == 1;
   }, 20000)) << "connection error " << Info().connectionError;
   EXPECT_GT(FramesUntilEqual(server.reference), 0)
      << lastDifferences << " differ, " << firstDifference;
}

/*
 * The websocket forms against QEMU's own websocket server, plain and
 * over TLS with the certificate pinned by its thumbprint.
 */
struct WebsocketForm {
   const char *name;
   bool tls;
};

class QVNCClientXWebsocket : public QVNCClientXTest,
                             public ::testing::WithParamInterface<WebsocketForm> {
protected:
   static void SetUpTestSuite()
   {
      home = new nvltest::TempDir();
      setenv("HOME", home->Path().c_str(), 1);
      SSL_Init(nullptr, "/usr/lib/nelvor", "libdir");
   }
   static nvltest::TempDir *home;
};

nvltest::TempDir *QVNCClientXWebsocket::home;

TEST_P(QVNCClientXWebsocket, QemuOverItsWebsocketEqualsItsScreendump)
{
   const WebsocketForm &form = GetParam();
   if (!nvltest::HaveProgram("qemu-system-x86_64") ||
       (form.tls && !nvltest::HaveProgram("openssl"))) {
      GTEST_SKIP() << "no QEMU or openssl";
   }
   SSLVerifyParam vp;
   memset(&vp, 0, sizeof vp);
   std::string creds, thumbprint;
   if (form.tls) {
      /* QEMU insists on a CA certificate; the client pins the leaf. */
      nvltest::TestCert ca, cert;
      ASSERT_TRUE(nvltest::MakeCA(server.dir, "ca", &ca));
      ASSERT_TRUE(nvltest::MakeLeaf(server.dir, "srv", "localhost", &ca, &cert));
      creds = server.dir.Join("creds");
      ASSERT_EQ(mkdir(creds.c_str(), 0700), 0);
      ASSERT_EQ(nvltest::RunShell("cp " + ca.certPath + " " + creds + "/ca-cert.pem && cp " +
                                  cert.certPath + " " + creds + "/server-cert.pem && cp " +
                                  cert.keyPath + " " + creds + "/server-key.pem"), 0);
      vp.verifyMode = SSL_VERIFYMODE_THUMBPRINT_OR_CHAIN;
      thumbprint = nvltest::OpenSSLFingerprint(cert.certPath, "sha256");
      snprintf(vp.expectedThumbprint, sizeof vp.expectedThumbprint, "%s", thumbprint.c_str());
   }
   nvltest::ReservedTcpPort websocket;
   ASSERT_TRUE(vncpeers::StartQemu(server, websocket.Port(), creds))
      << nvltest::ReadFile(server.dir.Join("qemu.log"));
   ASSERT_TRUE(nvltest::WaitForTcpPort(websocket.Port(), 15000));
   std::string url = std::string(form.tls ? "wss" : "ws") + "://127.0.0.1:" +
                     std::to_string(websocket.Port()) + "/";
   ASSERT_TRUE(QVNCClient_ConnectWebSocket(url.c_str(), form.tls ? &vp : nullptr, nullptr,
                                           nullptr, Connected, nullptr));
   ASSERT_TRUE(nvltest::RunPollUntil([&] {
      QVNCClientInfo i = Info();
      return i.screenCount == 1 && !i.modeChangePending && i.surfaceIds[0] != -1 &&
             connectedCalls == 1;
   }, 20000)) << "connection error " << Info().connectionError;
   if (form.tls) {
      EXPECT_TRUE(log->Has("Connection verified with thumbprint: " + thumbprint + "\n"));
   }
   ASSERT_NE(server.qmp.Execute("{\"execute\":\"stop\"}").find("\"return\""), std::string::npos);
   EXPECT_GT(FramesUntilEqual(server.reference), 0)
      << lastDifferences << " differ, " << firstDifference;
}

INSTANTIATE_TEST_SUITE_P(Forms, QVNCClientXWebsocket,
                         ::testing::Values(WebsocketForm{"Plain", false},
                                           WebsocketForm{"TlsPinnedByThumbprint", true}),
                         [](const ::testing::TestParamInfo<WebsocketForm> &info) {
                            return std::string(info.param.name);
                         });

} // namespace
