/*
 * The control socket with an X server: X authentication entries sent by
 * the UI let the console connection into an Xvfb that requires them.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "controlMgrFixture.h"
#include "qelLock.h"
#include "testSupport.h"
#include "xconnection.h"
#include "xvfb.h"

namespace {

using nvltest::QELUIPeer;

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

} // namespace
