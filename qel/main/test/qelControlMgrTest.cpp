/*
 * The control socket on a powered-on display core: a UI made of the
 * controller side of the codec connects over the real Unix socket and
 * drives the control manager, its handlers and the console manager.
 */
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "controlMgrFixture.h"
#include "dynbuf.h"
#include "logLines.h"
#include "poll.h"
#include "pollDefault.h"
#include "preference.h"
#include "qel.h"
#include "qelConsoleMgr.h"
#include "qelControlMgr.h"
#include "qelControlMgrInt.h"
#include "qelControlPipe.h"
#include "qelInput.h"
#include "qelLock.h"
#include "qelRole.h"
#include "qelScreenShot.h"
#include "qelUIPeer.h"
#include "runUntil.h"
#include "swb.h"
#include "testSupport.h"

namespace {

using nvltest::QELUIPeer;
using QELControlMgrTest = controlmgrtest::Fixture;

size_t
IndexOf(const std::vector<uint16_t> &ids, uint16_t id)
{
   return (size_t)(std::find(ids.begin(), ids.end(), id) - ids.begin());
}

TEST_F(QELControlMgrTest, HelloGetsSuccessAndFenceThenTheAnnouncementInOrder)
{
   SWBScreen screen = { 0, 0, 640, 480, 0, 0 };
   SWBScreen_Define(&screen);
   QELUIPeer peer;
   Connect(peer);
   const std::vector<uint16_t> &ids = peer.ids;
   size_t success = IndexOf(ids, QELCONTROL_CMD_NotifyConnectSuccess);
   size_t fence = IndexOf(ids, QELCONTROL_CMD_UIFence);
   size_t screenAt = IndexOf(ids, QELCONTROL_CMD_NotifyScreenChange);
   size_t grab = IndexOf(ids, QELCONTROL_CMD_NotifyGrabStateChange);
   ASSERT_LT(grab, ids.size());
   EXPECT_LT(success, screenAt);
   EXPECT_LT(fence, screenAt);
   EXPECT_LT(screenAt, grab);
   EXPECT_TRUE(peer.Has("Screen 0 0,0 640x480 defined=1 hint=0"));
   EXPECT_EQ(peer.Count(QELCONTROL_CMD_RQELConnected), 0u);

   QELControlMgr_NotifyRemoteConnected();
   Settle(peer);
   EXPECT_TRUE(peer.Has("RQELConnected"));
}

/*
 * A UI that pumps from the Poll loop needs no step of its own: the loop
 * wakes when the program's answer arrives and moves it (the parent UI's
 * start-up waits on each such answer).
 */
TEST_F(QELControlMgrTest, AUIPumpedFromThePollLoopSeesTheHelloAnswered)
{
   QELUIPeer peer;
   ASSERT_TRUE(peer.Connect(path));
   peer.PumpFromPollLoop();
   peer.Hello(block);
   EXPECT_TRUE(nvltest::RunPollUntil([&] { return peer.Has("ConnectSuccess"); }, 5000));
   peer.Close();
}

TEST_F(QELControlMgrTest, SecondUIIsDroppedWhileTheFirstGoesOn)
{
   QELUIPeer first, second;
   Connect(first);
   ASSERT_TRUE(second.Connect(path));
   second.Hello(block);
   ASSERT_TRUE(Until(second, [&] { return second.peerClosed; }));
   EXPECT_EQ(LogCount("QELControlMgr: Dropping connection attempt while already connected\n"), 1u);
   EXPECT_TRUE(QELControlMgr_IsConnected());
   size_t pongs = first.Count(QELCONTROL_CMD_PingResponse);
   Settle(first);
   EXPECT_GT(first.Count(QELCONTROL_CMD_PingResponse), pongs);
}

/*
 * A client that connects and never finishes the hello holds the only UI
 * slot (a UI that comes meanwhile is dropped). Once the hello limit has
 * passed the silent one is closed and the real UI gets in; a UI past its
 * hello outlives the limit.
 */
TEST_F(QELControlMgrTest, ConnectionWithoutHelloIsClosedAfterTheLimit)
{
   EXPECT_EQ(qcm.helloLimitUs, QELCONTROLMGR_HELLO_LIMIT_US);
   EXPECT_LE(QELCONTROLMGR_HELLO_LIMIT_US, 10000000u) << "a few seconds";
   qcm.helloLimitUs = 200000;
   const struct {
      const char *what;
      size_t bytes;   /* of the hello sent before going silent */
   } rows[] = { { "nothing sent", 0 }, { "part of the hello", 3 } };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.what);
      QELUIPeer silent;
      ASSERT_TRUE(silent.Connect(path));
      const uint8_t part[8] = {};
      ASSERT_EQ(write(silent.fd, part, r.bytes), (ssize_t)r.bytes);
      ASSERT_TRUE(nvltest::RunPollUntil([] { return QELControlMgr_IsSocketConnected(); }, 5000));
      /* It reads nothing, so its end of the socket shows the close. */
      ASSERT_TRUE(nvltest::RunPollUntil([&] {
         char c;
         return read(silent.fd, &c, 1) == 0;
      }, 5000));
      ASSERT_TRUE(nvltest::RunPollUntil([] { return !QELControlMgr_IsSocketConnected(); }, 5000));
   }
   EXPECT_EQ(LogCount("QELControlMgr: No hello from the UI within 200 ms, closing the "
                      "connection.\n"),
             2u);

   /*
    * A hello already in the socket when the limit is judged is read first:
    * with a limit of 1 us it is due before the display has read anything.
    */
   qcm.helloLimitUs = 1;
   QELUIPeer prompt;
   Connect(prompt);
   prompt.Close();
   ASSERT_TRUE(nvltest::RunPollUntil([] { return !QELControlMgr_IsSocketConnected(); }, 5000));
   EXPECT_EQ(LogCount("No hello from the UI"), 2u);

   qcm.helloLimitUs = 200000;
   QELUIPeer ui;
   Connect(ui);
   /* A timer armed after the accept with the same delay fires after the hello limit. */
   bool passed = false;
   Poll_AddCallback(POLL_CS_MAIN, 0, [](void *p) { *static_cast<bool *>(p) = true; }, &passed,
                    PollEventRealTime, qcm.helloLimitUs, nullptr);
   ASSERT_TRUE(Until(ui, [&] { return passed; }));
   Settle(ui);
   EXPECT_TRUE(QELControlMgr_IsConnected());
   EXPECT_FALSE(ui.peerClosed);
   EXPECT_EQ(LogCount("No hello from the UI"), 2u);
}

TEST_F(QELControlMgrTest, WrongTokenClosesOnlyThatSession)
{
   QELUIPeer wrong;
   ASSERT_TRUE(wrong.Connect(path));
   uint8_t bad[QELCONTROL_BLOCK_SIZE];
   memcpy(bad, block, sizeof bad);
   bad[17] ^= 0x40;
   wrong.Hello(bad);
   ASSERT_TRUE(Until(wrong, [&] { return wrong.peerClosed; }));
   EXPECT_FALSE(wrong.Has("ConnectSuccess"));
   ASSERT_TRUE(nvltest::RunPollUntil([] { return !QELControlMgr_IsSocketConnected(); }, 5000));

   QELUIPeer right;
   Connect(right);
   EXPECT_TRUE(QELControlMgr_IsConnected());
}

TEST_F(QELControlMgrTest, CloseByTheUIGivesTheQuietCleanUp)
{
   QELUIPeer peer;
   Connect(peer);
   QELControl_SendClose(peer.state);
   ASSERT_TRUE(nvltest::RunPollUntil([&] {
      return log->HasLine("QELControlMgr: QELControl session closed by UI.\n");
   }, 5000));
   peer.Close();
   ASSERT_TRUE(nvltest::RunPollUntil([] { return !QELControlMgr_IsSocketConnected(); }, 5000));
   Run(3);
   EXPECT_EQ(LogCount("QELControlMgr: QELControl session closed by UI.\n"), 1u);
   EXPECT_EQ(LogCount("QELControlMgr: Cleaning up closed QELControl session.\n"), 1u);
   EXPECT_EQ(LogCount("QELControlMgr: QELControl Error: Disconnecting from UI\n"), 0u);
   EXPECT_EQ(LogCount("QELControlMgr: disconnected\n"), 1u);
}

/*
 * An error marks the codec failed, whose own report comes back and is
 * dropped; a second error before the clean-up is dropped the same way
 * and the session is still torn down once.
 */
TEST_F(QELControlMgrTest, ErrorsBeforeTheCleanUpAreDropped)
{
   struct Row {
      const char *name;
      int errors;
      size_t dropped;
   } rows[] = {
      { "OneError", 1, 1 },
      { "TwoErrorsInARow", 2, 2 },
   };
   const char *dropLine =
      "QELControlMgr: Dropping QELControl error due to prior unresolved error.\n";
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      size_t dropped = LogCount(dropLine);
      size_t cleanups = LogCount("QELControlMgr: QELControl Error: Disconnecting from UI\n");
      size_t disconnects = LogCount("QELControlMgr: disconnected\n");
      QELUIPeer peer;
      Connect(peer);
      QELLock_Acquire();
      for (int i = 0; i < r.errors; i++) {
         QELControlMgr_ReportError();
      }
      QELLock_Release();
      ASSERT_TRUE(Until(peer, [&] { return peer.peerClosed; }));
      Run(3);
      EXPECT_EQ(LogCount(dropLine), dropped + r.dropped);
      EXPECT_EQ(LogCount("QELControlMgr: QELControl Error: Disconnecting from UI\n"), cleanups + 1);
      EXPECT_EQ(LogCount("QELControlMgr: disconnected\n"), disconnects + 1);
      /* Resolved: the next UI (the next row) gets a fresh session. */
      EXPECT_FALSE(QELControlMgr_IsSocketConnected());
   }
}

TEST_F(QELControlMgrTest, ReportMadeWithoutAUIGoesOutAfterTheNextHello)
{
   QELControlMgr_PostVNCError(5);
   Run(3);
   EXPECT_TRUE(QELControlMgr_IsReportPending());
   QELUIPeer peer;
   Connect(peer);
   EXPECT_TRUE(peer.Has("RQELDisconnected 5"));
   /* The fence after the report: once the UI passed it nothing is pending. */
   size_t report = IndexOf(peer.ids, QELCONTROL_CMD_RQELDisconnected);
   ASSERT_LT(report, peer.ids.size());
   EXPECT_NE(std::find(peer.ids.begin() + (long)report, peer.ids.end(), QELCONTROL_CMD_UIFence),
             peer.ids.end());
   ASSERT_TRUE(nvltest::RunPollUntil([&] {
      peer.Pump();
      return !QELControlMgr_IsReportPending();
   }, 5000));
}

TEST_F(QELControlMgrTest, DisplayRPCOutsideTheLimitsIsAnsweredAtOnce)
{
   struct Row {
      const char *name;
      uint32_t count;
      uint8_t single;
      uint32_t width;
      bool forwarded;
   } rows[] = {
      { "NoRectangles", 0, 0, 100, false },
      { "ThirtyThreeRectangles", 33, 0, 100, false },
      { "SingleWithTwo", 2, 1, 100, false },
      { "WidthPastTheLimit", 1, 0, 16385, false },
      { "EdgePastTheIntRange", 1, 0, 16384, false },
      { "ThirtyTwoOfTheWidestRectangles", 32, 0, 16384, true },
      { "OneSingleScreen", 1, 1, 800, true },
   };
   QELUIPeer peer;
   Connect(peer);
   uint32_t requestId = 100;
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      std::vector<uint8_t> payload(5 + (size_t)r.count * 16);
      memcpy(payload.data(), &r.count, 4);
      payload[4] = r.single;
      for (uint32_t i = 0; i < r.count; i++) {
         int32_t x = strcmp(r.name, "EdgePastTheIntRange") == 0 ? INT32_MAX - 10 : (int32_t)i * 10;
         int32_t y = 0;
         uint32_t h = 600;
         memcpy(&payload[5 + i * 16], &x, 4);
         memcpy(&payload[9 + i * 16], &y, 4);
         memcpy(&payload[13 + i * 16], &r.width, 4);
         memcpy(&payload[17 + i * 16], &h, 4);
      }
      size_t failedBefore = LogCount("QELControlMgr: The display RPC request is failed");
      requestId++;
      ASSERT_TRUE(QELControl_DisplayRPC(peer.state, requestId, payload.data(),
                                        (uint32_t)payload.size()));
      std::string answer = "RPC " + std::to_string(requestId) + " 1";
      ASSERT_TRUE(Until(peer, [&] { return peer.Has(answer); }));
      /* With no VNC connection the role refuses a forwarded layout; that failure is logged. */
      EXPECT_EQ(LogCount("QELControlMgr: The display RPC request is failed: unknown reason\n") -
                   failedBefore,
                r.forwarded ? 1u : 0u);
   }
}

/*
 * A completion the manager did not ask for, or one for a UI that has gone,
 * is logged and answers nothing: the UI would take it for a newer request.
 */
TEST_F(QELControlMgrTest, DisplayRPCCompletionsWithoutARequestAreDropped)
{
   QELUIPeer peer;
   Connect(peer);
   QELControlMgrRPCComplete((void *)(uintptr_t)77, true, nullptr);
   ASSERT_TRUE(nvltest::RunPollUntil([&] {
      return LogCount("QELControlMgr: Received invalid DisplayRPC: no request outstanding\n") == 1;
   }, 5000));
   Settle(peer);
   EXPECT_FALSE(peer.Has("RPC 77"));
   EXPECT_TRUE(QELControlMgr_IsConnected());
}

TEST_F(QELControlMgrTest, PreferencesSetByIdAndTheRestIgnored)
{
   auto &p = qelGlobals.grabPrefs;
   bool *fields[8] = { &p.motionUngrab, &p.motionGrab, &p.grabOnKeyPress,
                       &p.allowKeyboardUngrab, &p.grabOnMouseClick, &p.hideCursorOnUngrab,
                       &p.ungrabIfObscured, &p.hostShortcutsAreEnabled };
   QELUIPeer peer;
   Connect(peer);
   for (bool value : { true, false }) {
      for (uint8_t id = 0; id <= 10; id++) {
         QELControl_SetQELPreference(peer.state, id, value);
      }
      Settle(peer);
      for (uint8_t id = 0; id < 8; id++) {
         EXPECT_EQ(*fields[id], value) << "preference " << (int)id;
      }
   }
   EXPECT_TRUE(QELControlMgr_IsConnected());
}

TEST_F(QELControlMgrTest, CommandsThatOnlyLog)
{
   struct Row {
      const char *name;
      void (*send)(QELControlState *s);
      const char *line;
   } rows[] = {
      /* No VNC-server connection exists, so the codec refuses every id itself. */
      { "TerminateVNCClient", [](QELControlState *s) { QELControl_TerminateVNCClient(s, 7); },
        "QELResponse: Invalid VNC connectionId(7) for termination\n" },
      { "WaitForReconnectWithoutConnection",
        [](QELControlState *s) { QELControl_RQELSetWaitForReconnect(s, 0); },
        "QELControlMgr: Remote console not currently connected: shutting down\n" },
      { "RequestQELExit", [](QELControlState *s) { QELControl_RequestQELExit(s); },
        "QELControlMgr: UI requested QEL exit...\n" },
      { "SeamraMouseWhileNotGrabbed",
        [](QELControlState *s) {
           QELWireMouseEvent ev = { 1, 5, 6, 0, 0, 0 };
           QELControl_SendSeamraMouseEvent(s, &ev);
        },
        "QELControlMgr: Received seamra mouse event while not grabbed in Seamra\n" },
   };
   QELUIPeer peer;
   Connect(peer);
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      size_t before = LogCount(r.line);
      r.send(peer.state);
      ASSERT_TRUE(Until(peer, [&] { return LogCount(r.line) == before + 1; }));
   }
}

/*
 * A report leaves as it is made, not at the next turn of the program's
 * loop: the UI waits for the screen to define its window while the loop is
 * still busy with the screen's surface and the server's first update.
 */
TEST_F(QELControlMgrTest, AScreenReportReachesTheUIBeforeTheLoopTurns)
{
   QELUIPeer peer;
   Connect(peer);
   SWBScreen screen = { 0, 0, 800, 600, 0, 0 };
   QELLock_Acquire();
   SWBScreen_Define(&screen);
   QELLock_Release();
   ASSERT_TRUE(peer.Pump());
   EXPECT_TRUE(peer.Has("Screen 0 0,0 800x600 defined=1 hint=0"));
}

TEST_F(QELControlMgrTest, AsyncScreenshotAnswersWithOnePNGPerScreen)
{
   SWBScreen screen = { 0, 0, 320, 200, 0, 0 };
   SWBScreen_Define(&screen);
   QELUIPeer peer;
   Connect(peer);
   QELControl_AsyncScreenshotRequest(peer.state, 0);
   ASSERT_TRUE(nvltest::RunPollUntil([&] {
      peer.Pump();
      QELLock_Acquire();
      QELScreenShotMgr_TakeAll();
      QELLock_Release();
      return peer.Has("Screenshot 1");
   }, 5000));
   ASSERT_EQ(peer.shots.size(), 1u);
   static const uint8_t kPNG[8] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
   ASSERT_GE(peer.shots[0].size(), 8u);
   EXPECT_EQ(memcmp(peer.shots[0].data(), kPNG, 8), 0);
}

TEST_F(QELControlMgrTest, WindowDefinedAndDestroyedByTheUI)
{
   SWBScreen screen = { 0, 0, 640, 480, 0, 0 };
   SWBScreen_Define(&screen);
   QELUIPeer peer;
   Connect(peer);
   QELControlWindowDef def;
   QELControl_InitWindowDef(&def);
   def.windowId = 0;
   def.flags = 0x1 | 0x2 | 0x4;
   def.srcRect = { 0, 0, 640, 480 };
   def.srcValue = (uint32_t)-1;
   def.pixelScale = 1;
   def.destRect = { 0, 0, 640, 480 };
   def.dest.hostWindowHandle = 0x2a00001;
   def.dest.hostWindowWidth = 640;
   def.dest.hostWindowHeight = 480;
   ASSERT_GE(QELControl_DefineWindow(peer.state, &def), 0);
   ASSERT_TRUE(Until(peer, [] { return SWBWindow_Lookup(0) != nullptr; }));
   SWBWindowRecord *w = SWBWindow_Lookup(0);
   EXPECT_EQ(w->def.flags & (SWB_WINDOW_ENABLE_MOUSE | SWB_WINDOW_HAS_HOST_ORIGIN |
                             SWB_WINDOW_ALLOW_QEL_GRAB | SWB_WINDOW_IS_RENDERING),
             (uint32_t)(SWB_WINDOW_ENABLE_MOUSE | SWB_WINDOW_HAS_HOST_ORIGIN |
                        SWB_WINDOW_ALLOW_QEL_GRAB | SWB_WINDOW_IS_RENDERING));
   EXPECT_TRUE(QELConsoleMgr_IsWindowDefined(0));
   Settle(peer);
   EXPECT_TRUE(peer.Has("HostWindow 0"));

   QELControl_DestroyWindow(peer.state, 0);
   ASSERT_TRUE(Until(peer, [] { return !QELConsoleMgr_IsWindowDefined(0); }));
   EXPECT_EQ(SWBWindow_Lookup(0), nullptr);
}

/*
 * The UI's side of the codec hands out window ids: an id the caller puts
 * in the description is overwritten, and the display defines, and later
 * destroys, the window under the id DefineWindow returned.
 */
TEST_F(QELControlMgrTest, WindowTakesTheIdTheControllerHandsOut)
{
   QELUIPeer peer;
   Connect(peer);
   QELControlWindowDef def;
   QELControl_InitWindowDef(&def);
   def.flags = 0x1 | 0x4;
   def.groupId = QELCONTROL_INVALID_ID;
   def.srcRect = { 0, 0, 640, 480 };
   def.srcValue = QELCONTROL_INVALID_ID;
   def.pixelScale = 1;
   def.destRect = { 0, 0, 640, 480 };
   def.dest.hostWindowHandle = 4660;
   def.dest.hostWindowWidth = 640;
   def.dest.hostWindowHeight = 480;
   const uint32_t asked[] = { 101, 0, 4095 };
   std::vector<int32_t> handed;
   for (uint32_t want : asked) {
      SCOPED_TRACE(want);
      def.windowId = want;
      int32_t id = QELControl_DefineWindow(peer.state, &def);
      ASSERT_GE(id, 0);
      EXPECT_EQ(def.windowId, (uint32_t)id);
      handed.push_back(id);
      ASSERT_TRUE(Until(peer, [&] { return SWBWindow_Lookup(id) != nullptr; }));
      QELControl_DestroyWindow(peer.state, (uint32_t)id);
      ASSERT_TRUE(Until(peer, [&] { return !QELConsoleMgr_IsWindowDefined(id); }));
   }
   /* In rotation, never the id asked for. */
   EXPECT_EQ(handed, (std::vector<int32_t>{ 0, 1, 2 }));
   EXPECT_EQ(SWBWindow_Lookup(101), nullptr);
   EXPECT_EQ(SWBWindow_Lookup(4095), nullptr);
   EXPECT_EQ(LogCount("Invalid DefineWindow"), 0u);
   Settle(peer);
   EXPECT_FALSE(peer.peerClosed);
}

TEST_F(QELControlMgrTest, ConsolePolicies)
{
   struct Row {
      const char *name;
      bool noConsole, noLocalConsole, valid;
      bool swbWindow, defined;
      const char *destroyLine;
   } rows[] = {
      { "NoLocalConsoleCountsAsDefined", false, true, true, false, true,
        "QELConsoleMgr: Local consoles not allowed: DestroyWindow ignored (id=3)\n" },
      { "NoConsoleChangesNothing", true, false, true, false, false,
        "QELConsoleMgr: Consoles not allowed: DestroyWindow ignored (id=3)\n" },
      { "InvalidDefinitionIsRecorded", false, false, false, false, true,
        "QELConsoleMgr: Window was already destroyed (id=3)\n" },
      { "ValidDefinitionMakesTheWindow", false, false, true, true, true,
        "QELConsoleMgr: DestroyWindow id=3\n" },
   };
   SWBScreen screen = { 0, 0, 640, 480, 0, 0 };
   SWBScreen_Define(&screen);
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      qelGlobals.config.qel_noConsole = r.noConsole;
      qelGlobals.config.qel_noLocalConsole = r.noLocalConsole;
      SWBWindow w = {};
      w.id = 3;
      w.flags = SWB_WINDOW_HAS_HOST_ORIGIN;
      w.groupId = SWB_NO_GROUP;
      w.srcRect = { 0, 0, 640, 480 };
      w.srcScreenId = -1;
      w.hostWindow = r.valid ? 0x2a00001 : 0;
      w.destRect = { 0, 0, 640, 480 };
      w.pixelScale = 1;
      w.hostWindowWidth = 640;
      w.hostWindowHeight = 480;
      for (SWBWindowOverlay &o : w.overlays) {
         o.bitmapId = SWB_NO_BITMAP;
      }
      QELLock_Acquire();
      QELConsoleMgr_DefineWindow(&w);
      EXPECT_EQ(SWBWindow_Lookup(3) != nullptr, r.swbWindow);
      EXPECT_EQ(QELConsoleMgr_IsWindowDefined(3), r.defined);
      EXPECT_EQ(QELConsoleMgr_HasConsoles(), r.defined);
      size_t before = LogCount(r.destroyLine);
      QELConsoleMgr_DestroyWindow(3);
      EXPECT_EQ(LogCount(r.destroyLine), before + 1);
      EXPECT_EQ(SWBWindow_Lookup(3), nullptr);
      EXPECT_FALSE(r.noConsole ? false : QELConsoleMgr_IsWindowDefined(3));
      QELLock_Release();
   }
   qelGlobals.config.qel_noConsole = false;
   qelGlobals.config.qel_noLocalConsole = false;
}

TEST_F(QELControlMgrTest, TablesAreNeverWrittenPastTheirLimits)
{
   std::vector<uint8_t> mappings((QELCONSOLEMGR_MAX_MAPPINGS + 1) * QELCONSOLEMGR_MAPPING_SIZE, 0);
   EXPECT_TRUE(QELConsoleMgr_SetInputMappings(mappings.data(), QELCONSOLEMGR_MAX_MAPPINGS));
   EXPECT_FALSE(QELConsoleMgr_SetInputMappings(mappings.data(), QELCONSOLEMGR_MAX_MAPPINGS + 1));
   uint32_t count = 0;
   QELConsoleMgr_GetInputMappings(&count);
   EXPECT_EQ(count, (uint32_t)QELCONSOLEMGR_MAX_MAPPINGS);
   EXPECT_TRUE(log->HasLine("QELConsoleMgr: Too many input mappings (301, at most 300)"));

   EXPECT_TRUE(QELConsoleMgr_SetX11Auth(nullptr, 2047));
   EXPECT_FALSE(QELConsoleMgr_SetX11Auth(nullptr, 2048));
   EXPECT_TRUE(log->HasLine("QELConsoleMgr: Too many X authentication records (2048)"));
}

} // namespace

namespace {

/* Key transitions that left the input pipeline for the guest, as "+A" / "-LShift". */
std::vector<std::string> guestKeys;
QELInputPrevious guestPrevious;

std::string
UsageName(uint32_t usage)
{
   static const struct { uint32_t usage; const char *name; } names[] = {
      { 0x040007, "A" }, { 0x050007, "B" }, { 0x2C0007, "Space" },
      { QEL_USAGE_LEFT_CONTROL, "LCtrl" }, { QEL_USAGE_LEFT_SHIFT, "LShift" },
      { QEL_USAGE_LEFT_ALT, "LAlt" }, { QEL_USAGE_LEFT_GUI, "LGui" },
   };
   for (const auto &n : names) {
      if (n.usage == usage) {
         return n.name;
      }
   }
   char buf[16];
   snprintf(buf, sizeof buf, "%x", usage);
   return buf;
}

void
RecordGuestKey(uint32_t usage, bool down)
{
   guestKeys.push_back((down ? "+" : "-") + UsageName(usage));
}

void
RecordGuestKeyboard(QELInputState *state)
{
   QELInput_DiffKeyboard(&guestPrevious.state, state, RecordGuestKey);
}

void
IgnorePointer(QELInputState *)
{
}

std::string
Joined(const std::vector<std::string> &v)
{
   std::string out;
   for (const std::string &s : v) {
      out += (out.empty() ? "" : " ") + s;
   }
   return out;
}

TEST_F(QELControlMgrTest, KeyCommandsReachTheGuest)
{
   struct Row {
      const char *name;
      void (*send)(QELControlState *s);
      const char *keys;
   } rows[] = {
      { "TextAsKeyStrokes", [](QELControlState *s) { QELControl_SendTextAsKeySequence(s, "Ab"); },
        "+LShift +A -A -LShift +B -B" },
      /* Received bits 1, 2, 0 are control, shift, alt. */
      { "ModifierBitOneIsControl",
        [](QELControlState *s) { QELControl_SendKeyEventWithModifiers(s, 0x040007, 0x2); },
        "+LCtrl +A -A -LCtrl" },
      { "ModifierBitTwoIsShift",
        [](QELControlState *s) { QELControl_SendKeyEventWithModifiers(s, 0x040007, 0x4); },
        "+LShift +A -A -LShift" },
      { "ModifierBitZeroIsAlt",
        [](QELControlState *s) { QELControl_SendKeyEventWithModifiers(s, 0x040007, 0x1); },
        "+LAlt +A -A -LAlt" },
      { "ModifierBitThreeStays",
        [](QELControlState *s) { QELControl_SendKeyEventWithModifiers(s, 0x040007, 0x8); },
        "+LGui +A -A -LGui" },
      { "KBLRKeyIgnoredWhileUngrabbed",
        [](QELControlState *s) { QELControl_KBLRSendKey(s, 0x050007, 1); }, "" },
   };
   QELInputPrevious_Init(&guestPrevious);
   static const QELRemoteInputSink sink = { RecordGuestKeyboard, IgnorePointer };
   QELRoleCommon_SetRemoteInputSink(&sink);
   QELUIPeer peer;
   Connect(peer);
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      guestKeys.clear();
      r.send(peer.state);
      Settle(peer);
      nvltest::RunPollUntil([&] { return Joined(guestKeys).size() >= strlen(r.keys); }, 2000);
      Run(5);
      EXPECT_EQ(Joined(guestKeys), r.keys);
   }
   QELRoleCommon_SetRemoteInputSink(NULL);
   QELInputPrevious_Destroy(&guestPrevious);
}

TEST_F(QELControlMgrTest, SettingCommandsReachTheirModules)
{
   QELUIPeer peer;
   Connect(peer);

   /* Hot key Ctrl+Alt (either side) on the wire: control, alt, shift, gui. */
   const uint8_t hotkey[4] = { 4, 4, 1, 1 };
   QELControl_SetHotkey(peer.state, hotkey);
   QELControl_SetGUIKeyUpDelay(peer.state, 250);
   Settle(peer);
   const uint8_t groups[4] = { 0x16, 0x00, 0x16, 0x00 };   /* control, shift, alt, gui */
   EXPECT_EQ(memcmp(qelGlobals.hotKeyGroups, groups, 4), 0);
   EXPECT_EQ(qelGlobals.grabPrefs.delayGUIKeyUp, 250);

   QELInputMapping m = {};
   m.type = 1;
   m.u.remap.fromUsagePage = 7;
   m.u.remap.fromUsageCode = 4;
   m.u.remap.toUsagePage = 7;
   m.u.remap.toUsageCode = 5;
   m.u.remap.triggerDevice = 1;
   QELControl_AddInputMapping(peer.state, &m, 1);
   QELControl_AddInputMapping(peer.state, &m, 1);
   Settle(peer);
   uint32_t count = 0;
   QELConsoleMgr_GetInputMappings(&count);
   EXPECT_EQ(count, 2u);
   QELControl_ClearInputMappings(peer.state);
   Settle(peer);
   QELConsoleMgr_GetInputMappings(&count);
   EXPECT_EQ(count, 0u);
}

/*
 * Reconnect cycles as a UI drives them over the control socket: it asks to
 * wait, the server goes (the report and its fence), it asks for the
 * reconnect, the new session is announced. However many cycles run, the
 * receive buffer keeps the size the first cycle gave it.
 */
int uiReconnects;

TEST_F(QELControlMgrTest, ReconnectCyclesKeepTheReceiveBufferAtItsSize)
{
   uiReconnects = 0;
   static const QELControlMgrRemoteOps ops = {
      .connectToVNC = nullptr,
      .reconnect = [](bool) { uiReconnects++; },
   };
   QELControlMgr_SetRemoteOps(&ops);
   QELUIPeer peer;
   Connect(peer);
   size_t level = 0;
   const int kCycles = 40;
   for (int cycle = 1; cycle <= kCycles; cycle++) {
      SCOPED_TRACE(cycle);
      QELControl_RQELSetWaitForReconnect(peer.state, 1);
      QELControlMgr_PostVNCError(1);
      ASSERT_TRUE(Until(peer, [&] {
         return peer.Count(QELCONTROL_CMD_RQELDisconnected) == (size_t)cycle &&
                !QELControlMgr_IsReportPending();
      }));
      QELControl_RQELReconnect(peer.state, 0);
      ASSERT_TRUE(Until(peer, [&] { return uiReconnects == cycle; }));
      QELControlMgr_NotifyRemoteConnected();
      ASSERT_TRUE(Until(peer, [&] {
         return peer.Count(QELCONTROL_CMD_RQELConnected) == (size_t)cycle;
      }));
      Settle(peer);
      if (cycle == 1) {
         level = DynBuf_GetAllocatedSize(&qcm.recvBuf);
      }
   }
   EXPECT_EQ(DynBuf_GetAllocatedSize(&qcm.recvBuf), level);
   QELControlMgr_SetRemoteOps(nullptr);
}

/*
 * A UI that writes Pings and does not read the answers: at the bound the
 * program stops reading its requests, so its queue stays at the bound
 * (one answer past it at most) however much the UI writes. Once the UI
 * reads, every answer arrives in order and the queue empties.
 */
TEST_F(QELControlMgrTest, AUIThatDoesNotReadHasItsRequestsHeldAndLosesNoAnswer)
{
   QELUIPeer peer;
   Connect(peer);
   peer.pongs.clear();
   peer.queueWrites = true;
   const uint32_t kPings = 40000;
   for (uint32_t i = 1; i <= kPings; i++) {
      QELControl_SendPing(peer.state, i);
   }
   const uint64_t bound = QELCONTROLMGR_SEND_QUEUE_LIMIT + 10 + QELCONTROLMGR_SEND_COST;
   uint64_t peak = 0;
   auto sample = [&] { peak = std::max(peak, qcm.sendQueued); };
   /*
    * Until the answers fill the socket and the queue behind it: then the
    * requests stay held, and nothing moves from one loop pass to the next.
    */
   int still = 0;
   uint64_t lastQueued = UINT64_MAX;
   size_t lastOutbox = SIZE_MAX;
   ASSERT_TRUE(nvltest::RunPollUntil(
      [&] {
         peer.FlushWrites();
         sample();
         bool same =
            qcm.readHeld && qcm.sendQueued == lastQueued && peer.outbox.size() == lastOutbox;
         still = same ? still + 1 : 0;
         lastQueued = qcm.sendQueued;
         lastOutbox = peer.outbox.size();
         return still == 3 || peak > bound;
      },
      60000));
   EXPECT_TRUE(qcm.readHeld);
   EXPECT_LE(peak, bound);
   EXPECT_GE(qcm.sendQueued, QELCONTROLMGR_SEND_QUEUE_LIMIT / 2);
   EXPECT_FALSE(peer.outbox.empty()) << "the UI wrote everything: the test shows no hold";
   EXPECT_TRUE(peer.pongs.empty());

   ASSERT_TRUE(nvltest::RunPollUntil(
      [&] {
         peer.FlushWrites();
         peer.Pump();
         sample();
         return peer.pongs.size() == kPings;
      },
      120000))
      << peer.pongs.size();
   size_t outOfOrder = 0;
   for (uint32_t i = 0; i < kPings; i++) {
      outOfOrder += peer.pongs[i] != i + 1;
   }
   EXPECT_EQ(outOfOrder, 0u);
   EXPECT_LE(peak, bound);
   EXPECT_TRUE(Until(peer, [&] { return qcm.sendQueued == 0; }));
   EXPECT_FALSE(qcm.readHeld);
   EXPECT_GE(LogCount("QELControlMgr: The UI is not reading its answers"), 1u);
   peer.queueWrites = false;
   Settle(peer);
}

} // namespace
