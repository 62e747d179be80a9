/*
 * qelVmdbXTest.cpp --
 *
 *    The database glue inside a powered display core, in the core's own
 *    order (the glue powers on after the control manager): the X
 *    authentication entries the UI put under "qel/x11/auth/#" let the
 *    console connection into an Xvfb that requires them, and the grab
 *    state the core starts with is published.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "logLines.h"
#include "poll.h"
#include "pollDefault.h"
#include "preference.h"
#include "qel.h"
#include "qelControlPipe.h"
#include "qelLock.h"
#include "qelX.h"
#include "vmdbCtx.h"
#include "qelVmdbContexts.h"
#include "runUntil.h"
#include "testSupport.h"
#include "xconnection.h"
#include "xvfb.h"

/* From qelVmdb.h, whose SWB types clash with Xlib's Region. */
extern "C" {
bool QELVmdb_Init(VmdbCtx *vmCtx, const char *vmPath, VmdbCtx *secondCtx);
void QELVmdb_Exit(void);
bool QELVmdb_IsPoweredOn(void);
}

namespace {

/* A cookie with zero bytes: the database entries carry their length. */
const uint8_t kCookie[16] = {0x00, 0x11, 0x22, 0x00, 0x44, 0x55, 0x66, 0x77,
                             0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0x0f};

class QELVmdbXTest : public ::testing::Test, protected nvltest::QELVmdbContexts {
protected:
   void SetUp() override
   {
      PollDefaultOptions options = {true, NULL, NULL};
      PollDefault_Init(&options);
      log = nvltest::LogLines::Shared();
      {
         std::lock_guard<std::mutex> g(log->lock);
         log->lines.clear();
      }
      ASSERT_TRUE(Preference_InitWithoutUserFiles());
      std::string authFile = xvfb.dir.Join("server.auth");
      char hex[33];
      for (int i = 0; i < 16; i++) {
         snprintf(hex + 2 * i, 3, "%02x", kCookie[i]);
      }
      ASSERT_EQ(nvltest::RunShell("xauth -f '" + authFile + "' add :0 . " + hex), 0);
      xvfb.extraArgs = {"-auth", authFile};
      ASSERT_TRUE(xvfb.Start());
      setenv("XAUTHORITY", "/nonexistent/xauthority", 1);
      /* Xlib keeps the last authorization for the process: each test starts without one. */
      XSetAuthorization(nullptr, 0, nullptr, 0);
      if (!nameFromDatabase) {
         Preference_SetFromString(("qel.x.displayStringOverride=" + xvfb.name).c_str(), true);
      }
      Preference_SetFromString("qel.enableLumivex3d=FALSE", true);
      Preference_SetFromString(sandboxed ? "qel.sandbox.sandboxPresentation=TRUE"
                                         : "qel.sandbox.sandboxPresentation=FALSE",
                               true);
      ASSERT_TRUE(QEL_Init());
      nvltest::SetQELControlPipe();

      ASSERT_TRUE(OpenContexts());
      qel = "/vm/#1/qel/";
      /* A wrong first entry, then the right one. */
      uint8_t wrong[16];
      memcpy(wrong, kCookie, 16);
      wrong[15] ^= 0xff;
      for (int i = 1; i <= 2; i++) {
         std::string e = qel + "x11/auth/#" + std::to_string(i) + "/";
         ASSERT_EQ(Vmdb_Set(ui, (e + "type").c_str(), "MIT-MAGIC-COOKIE-1"), 0);
         ASSERT_EQ(Vmdb_SetBinary(ui, (e + "data").c_str(), i == 1 ? wrong : kCookie, 16), 0);
      }
      if (nameFromDatabase) {
         /* Xlib's own fallback leads nowhere, so only the database's name can work. */
         const char *env = getenv("DISPLAY");
         savedDisplay = env != nullptr ? env : "";
         setenv("DISPLAY", "unix:9876", 1);
         ASSERT_EQ(Vmdb_Set(ui, (qel + "x11/display").c_str(), xvfb.name.c_str()), 0);
      }
      ASSERT_TRUE(QELVmdb_Init(vmCtx, "/vm/#1/", second));
      QELConfig_Load();
      ASSERT_TRUE(QEL_ThreadPowerOn());
      nvltest::RunPollUntil([] { return false; }, 100);
   }
   void TearDown() override
   {
      QEL_PowerOff();
      QELVmdb_Exit();
      QEL_Exit();
      CloseContexts();
      Poll_Shutdown();
      Preference_Exit();
      if (nameFromDatabase) {
         if (savedDisplay.empty()) {
            unsetenv("DISPLAY");
         } else {
            setenv("DISPLAY", savedDisplay.c_str(), 1);
         }
      }
   }
   size_t LogCount(const std::string &line) { return log->CountLines(line); }

   bool OpenConsole()
   {
      QELLock_Acquire();
      bool opened = XConnection_OpenConsoleDisplay();
      if (opened) {
         XConnection_CloseConsoleDisplay();
      }
      QELLock_Release();
      return opened;
   }

   bool nameFromDatabase = false;
   bool sandboxed = true;
   std::string savedDisplay;
   nvltest::Xvfb xvfb;
   nvltest::LogLines *log = nullptr;
   std::string qel;
};

TEST_F(QELVmdbXTest, AuthEntriesFromTheDatabaseOpenTheConsoleDisplay)
{
   ASSERT_TRUE(QELVmdb_IsPoweredOn()) << "the core powers the glue on after the control manager";
   char present[8];
   ASSERT_EQ(Vmdb_Get(ui, (qel + "present").c_str(), present, sizeof present), 0);
   EXPECT_STREQ(present, "1");

   EXPECT_TRUE(OpenConsole());
   EXPECT_EQ(LogCount("XConnection: no-auth XOpenDisplay failed. Trying auth info from UI over "
                      "VMDB (2).\n"),
             1u);
   EXPECT_EQ(LogCount("XConnection: Auth try 0, 'MIT-MAGIC-COOKIE-1'/16\n"), 1u);
   EXPECT_EQ(LogCount("XConnection: Auth try 1, 'MIT-MAGIC-COOKIE-1'/16\n"), 1u);
}

/* Without a sandboxed presentation nothing watches the entries: the refused connection reads them. */
class QELVmdbXUnsandboxedTest : public QELVmdbXTest {
protected:
   QELVmdbXUnsandboxedTest() { sandboxed = false; }
};

TEST_F(QELVmdbXUnsandboxedTest, AuthEntriesFromTheDatabaseOpenTheConsoleDisplay)
{
   EXPECT_TRUE(OpenConsole());
   EXPECT_EQ(LogCount("XConnection: no-auth XOpenDisplay failed. Trying auth info from UI over "
                      "VMDB (2).\n"),
             1u);
   EXPECT_EQ(LogCount("XConnection: Auth try 1, 'MIT-MAGIC-COOKIE-1'/16\n"), 1u);
}

TEST_F(QELVmdbXTest, XDispatchReportsRenderingWindowsToTheDatabaseGlue)
{
   ASSERT_NE(qelxWindowUpcalls.setWindowRendering, nullptr) << "the core installs the report";
   /* A window the UI has not described reads as not rendering, without a failure. */
   qelxWindowUpcalls.setWindowRendering(7);
   std::lock_guard<std::mutex> g(log->lock);
   EXPECT_EQ(std::count_if(log->lines.begin(), log->lines.end(), [](const std::string &l) {
                return l.rfind("SWBVmdb_SetWindowRendering failed", 0) == 0;
             }),
             0);
}

class QELVmdbXDisplayNameTest : public QELVmdbXTest {
protected:
   QELVmdbXDisplayNameTest() { nameFromDatabase = true; }
};

TEST_F(QELVmdbXDisplayNameTest, DisplayNameFromTheDatabaseReachesTheConsoleConnection)
{
   EXPECT_TRUE(OpenConsole());
   /* Once the UI takes the name away, the connection falls back to DISPLAY. */
   ASSERT_EQ(Vmdb_Unset(ui, (qel + "x11/display").c_str()), 0);
   ASSERT_TRUE(nvltest::RunPollUntil([&] { return !OpenConsole(); }, 5000));
}

} // namespace
