/*
 * The control socket with an X server: X authentication entries sent by
 * the UI let the console connection into an Xvfb that requires them.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "controlMgrFixture.h"
#include "qelLock.h"
#include "qelX.h"
#include "testSupport.h"
#include "vthread.h"
#include "xconnection.h"
#include "xvfb.h"

/* Last: Xlib's macros would clash with the names above. */
#include <X11/Xlib.h>

namespace {

using nvltest::QELUIPeer;

/* What the core's power-on does on its own threads (here the fixture runs it on the test's). */
void
StartEarlyOpen()
{
   VThread_Init("main");
   QELLock_Acquire();
   XConnection_StartEarlyOpen();
   QELLock_Release();
}

/* 16 cookie bytes without a zero byte: the entries end at their first zero. */
const char kCookieHex[] = "0102030405060708090a0b0c0d0e0f10";

class QELControlMgrXTest : public controlmgrtest::Fixture {
protected:
   void Configure() override
   {
      xauthFile = xvfb.dir.Join("server.auth");
      std::string cmd = "xauth -f '" + xauthFile + "' add :0 . " + kCookieHex;
      ASSERT_EQ(nvltest::RunShell(cmd), 0);
      xvfb.extraArgs = { "-auth", xauthFile };
      ASSERT_TRUE(xvfb.Start());
      /* Nothing but the UI's entries may authorise the program's connection. */
      setenv("XAUTHORITY", "/nonexistent/xauthority", 1);
      std::string line = "qel.x.displayStringOverride=" + xvfb.name;
      Preference_SetFromString(line.c_str(), true);
      Preference_SetFromString("qel.enableLumivex3d=FALSE", true);
   }

   nvltest::Xvfb xvfb;
   std::string xauthFile;
};

TEST_F(QELControlMgrXTest, AuthEntriesFromTheUIOpenTheConsoleDisplay)
{
   QELLock_Acquire();
   bool openedWithoutAuth = XConnection_OpenConsoleDisplay();
   QELLock_Release();
   ASSERT_FALSE(openedWithoutAuth);

   QELUIPeer peer;
   Connect(peer);
   char entries[2][2][256] = {};
   const char wrong[] = "ffeeddccbbaa99887766554433221101";
   for (int i = 0; i < 2; i++) {
      strcpy(entries[i][0], "MIT-MAGIC-COOKIE-1");
      const char *hex = i == 0 ? wrong : kCookieHex;
      for (int b = 0; b < 16; b++) {
         char byte[3] = { hex[2 * b], hex[2 * b + 1], 0 };
         entries[i][1][b] = (char)strtol(byte, nullptr, 16);
      }
   }
   QELControl_X11SetAuth(peer.state, entries, 2);
   Settle(peer);

   QELLock_Acquire();
   bool opened = XConnection_OpenConsoleDisplay();
   if (opened) {
      XConnection_CloseConsoleDisplay();
   }
   QELLock_Release();
   EXPECT_TRUE(opened);
   EXPECT_EQ(LogCount("XConnection: Auth try 0, 'MIT-MAGIC-COOKIE-1'/16\n"), 1u);
   EXPECT_EQ(LogCount("XConnection: Auth try 1, 'MIT-MAGIC-COOKIE-1'/16\n"), 1u);
   EXPECT_EQ(LogCount("XConnection: no-auth XOpenDisplay failed. Trying auth info from UI over "
                      "QELControl (2).\n"), 1u);
}

/*
 * The program's own DISPLAY set for one test (the core's 3D off) and put
 * back after it.
 */
class DisplayEnvFixture : public controlmgrtest::Fixture {
protected:
   void UseDisplay(const std::string &name)
   {
      const char *display = getenv("DISPLAY");
      savedDisplay = display != nullptr ? display : "";
      setenv("DISPLAY", name.c_str(), 1);
      Preference_SetFromString("qel.enableLumivex3d=FALSE", true);
   }
   void TearDown() override
   {
      controlmgrtest::Fixture::TearDown();
      if (savedDisplay.empty()) {
         unsetenv("DISPLAY");
      } else {
         setenv("DISPLAY", savedDisplay.c_str(), 1);
      }
   }
   std::string savedDisplay;
};

/*
 * The console display on the server the UI names. After its last close
 * it is opened again on the server last named, even when the session
 * that named it has ended (the program's own DISPLAY names another
 * server); a name the UI gives later wins.
 */
class QELControlMgrXDisplayTest : public DisplayEnvFixture {
protected:
   void Configure() override
   {
      ASSERT_TRUE(uiServer.Start(24, false, "640x480"));
      ASSERT_TRUE(ownServer.Start(24, false, "320x240"));
      UseDisplay(ownServer.name);
   }
   /* The width of the screen the console display reaches, 0 when it does not open. */
   int ConsoleWidth()
   {
      QELLock_Acquire();
      int width = 0;
      if (XConnection_OpenConsoleDisplay()) {
         Display *d = XConnection_GetConsoleDisplay();
         width = DisplayWidth(d, DefaultScreen(d));
         XConnection_CloseConsoleDisplay();
      }
      QELLock_Release();
      return width;
   }
   void EndSession(QELUIPeer &peer)
   {
      const char *line = "QELControlMgr: Cleaning up closed QELControl session.\n";
      size_t cleanups = LogCount(line);
      QELControl_SendClose(peer.state);
      peer.Pump();
      peer.Close();
      ASSERT_TRUE(nvltest::RunPollUntil([&] { return LogCount(line) > cleanups; }, 5000));
   }

   nvltest::Xvfb uiServer, ownServer;
};

TEST_F(QELControlMgrXDisplayTest, ReopenedConsoleStaysOnTheServerTheUINamedLast)
{
   EXPECT_EQ(ConsoleWidth(), 320) << "nothing named: the program's own DISPLAY";
   QELUIPeer first;
   Connect(first);
   QELControl_X11SetDisplay(first.state, uiServer.name.c_str());
   Settle(first);
   EXPECT_EQ(ConsoleWidth(), 640);
   EndSession(first);
   EXPECT_EQ(ConsoleWidth(), 640) << "the session that named the server has ended";

   QELUIPeer second;
   Connect(second);
   EXPECT_EQ(ConsoleWidth(), 640) << "a new session that names none";
   QELControl_X11SetDisplay(second.state, ownServer.name.c_str());
   Settle(second);
   EXPECT_EQ(ConsoleWidth(), 320) << "the name given last";
}

/*
 * Power-on opens the console display ahead of the first window, for the
 * name it would take then (here the program's own DISPLAY). The first
 * open takes that connection when the name still holds, and otherwise
 * opens the server named since and closes the early one.
 */
TEST_F(QELControlMgrXDisplayTest, TheFirstOpenTakesTheEarlyConnectionMadeForItsName)
{
   StartEarlyOpen();
   const char *line = "XConnection: Close reserved fd";
   EXPECT_EQ(ConsoleWidth(), 320);
   EXPECT_EQ(LogCount(line), 1u) << "the first open made a second connection";
   EXPECT_EQ(LogCount("XConnection: XInput available"), 1u)
      << "the first open set XInput up again instead of taking the early set-up";
   EXPECT_EQ(XConnection_ReservedCount(), (uint32_t)XCONNECTION_RESERVED_FDS);
}

TEST_F(QELControlMgrXDisplayTest, AServerNamedAfterTheEarlyOpenIsTheOneTheConsoleOpens)
{
   StartEarlyOpen();
   QELUIPeer peer;
   Connect(peer);
   QELControl_X11SetDisplay(peer.state, uiServer.name.c_str());
   Settle(peer);
   EXPECT_EQ(ConsoleWidth(), 640) << "the console stayed on the early connection's server";
   EXPECT_EQ(XConnection_ReservedCount(), (uint32_t)XCONNECTION_RESERVED_FDS)
      << "the early connection to the other server was left open";
}

/* DISPLAY names a server that is gone: the early open fails without a word. */
class QELControlMgrXGoneTest : public DisplayEnvFixture {
protected:
   void Configure() override
   {
      nvltest::Xvfb gone;
      ASSERT_TRUE(gone.Start());
      gone.process.Stop();
      UseDisplay(gone.name);
   }
};

TEST_F(QELControlMgrXGoneTest, AServerThatCannotBeReachedIsReportedOnceByTheFirstWindowsConnect)
{
   StartEarlyOpen();
   QELLock_Acquire();
   bool connected = QELX_CheckExtensions();
   QELLock_Release();
   EXPECT_FALSE(connected);
   EXPECT_EQ(LogCount("Cannot open display.\n"), 1u);
   EXPECT_EQ(XConnection_ReservedCount(), (uint32_t)XCONNECTION_RESERVED_FDS);
}

/*
 * DISPLAY names a server that takes the connection and never answers
 * (a hung X server): the program's end must not wait for the early open.
 */
class QELControlMgrXSilentTest : public DisplayEnvFixture {
protected:
   void Configure() override
   {
      listener = socket(AF_INET, SOCK_STREAM, 0);
      ASSERT_GE(listener, 0);
      struct sockaddr_in sin = {};
      sin.sin_family = AF_INET;
      sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t len = sizeof sin;
      ASSERT_EQ(bind(listener, (struct sockaddr *)&sin, sizeof sin), 0);
      ASSERT_EQ(listen(listener, 4), 0);
      ASSERT_EQ(getsockname(listener, (struct sockaddr *)&sin, &len), 0);
      int port = ntohs(sin.sin_port);
      ASSERT_GT(port, 6000);   /* X over TCP: display N listens on 6000 + N */
      UseDisplay("127.0.0.1:" + std::to_string(port - 6000));
   }
   void TearDown() override
   {
      DisplayEnvFixture::TearDown();
      /* Only now does the early open meet the end of its connection. */
      if (accepted >= 0) {
         close(accepted);
      }
      close(listener);
   }
   int listener = -1, accepted = -1;
};

TEST_F(QELControlMgrXSilentTest, TheProgramEndsWhileTheEarlyOpenWaitsForTheServer)
{
   StartEarlyOpen();
   struct pollfd pfd = { listener, POLLIN, 0 };
   ASSERT_EQ(poll(&pfd, 1, 60000), 1) << "the early open never connected";
   accepted = accept(listener, nullptr, nullptr);
   ASSERT_GE(accepted, 0);
   /* The client's set-up request arrives: from here the open waits for an answer. */
   pfd = { accepted, POLLIN, 0 };
   ASSERT_EQ(poll(&pfd, 1, 60000), 1);
   /* TearDown ends the program: without leaving the open behind, it waits for good. */
}

} // namespace
