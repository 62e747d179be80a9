/*
 * The cursor position on a powered-on display core: local host positions
 * become window coordinates at the tracking step and guest-screen
 * coordinates at the conversion step, local pointer input needs a grabbed
 * window, the server's reports take over after a run of them, and the
 * SWB cursor hears only of changes.
 */
#include "inputFixture.h"

#include "logLines.h"
#include "mxuser.h"
#include "qelGrabInt.h"
#include "qelLock.h"
#include "runUntil.h"

using namespace inputtest;

/* The ungrab requests the grab has had since the row began: motion, hard. */
uint32_t motionBase, hardBase;
uint32_t
UngrabRequests()
{
   return QELGrab_UngrabRequestCount(false) - motionBase + QELGrab_UngrabRequestCount(true) -
          hardBase;
}

namespace {

/*
 * Screen 0 (800 x 600 at 0, 0) and screen 1 (640 x 480 at 800, 0), shown
 * unscaled by window 1, which sits at (100, 50) on the host.
 */
class CursorPositionTest : public InputTest {
public:
   bool GrabbedWindow() override { return false; }

   void TwoScreensInOneWindow()
   {
      SWBScreen a = { 0, 0, 800, 600, 0, 0 };
      SWBScreen b = { 1, 0, 640, 480, 800, 0 };
      SWBScreen_Define(&a);
      SWBScreen_Define(&b);
      SWBWindow w = HostWindow(1, Rect{ 0, 0, 1440, 600 }, Rect{ 0, 0, 1440, 600 },
                               Point{ 100, 50 });
      SWBWindow_Define(&w);
   }
   void Grab()
   {
      Point p = { 10, 10 };
      ASSERT_TRUE(QELCursorPosition_NotifyGrab(1, &p, false));
   }

   static QELInputState LocalAbsolute(int32_t x, int32_t y)
   {
      QELInputState st;
      QELInputState_Init(&st);
      st.kind = QEL_INPUT_POINTER;
      st.flags = QEL_STATE_LOCAL;
      st.absolute = 1;
      st.x = x;
      st.y = y;
      st.target = -1;
      return st;
   }
   static void Stage2(QELInputState *st)
   {
      MXUser_AcquireExclLock(qelLocks.qelInputLock);
      QELCursorPositionStage(st);
      MXUser_ReleaseExclLock(qelLocks.qelInputLock);
   }
   void Report(int32_t x, int32_t y, uint16_t buttons = 0, uint32_t flags = QEL_STATE_LOCAL,
               bool absolute = true)
   {
      QELMouseEvent e;
      QELMouseEvent_Init(&e);
      e.absolute = absolute;
      e.x = x;
      e.y = y;
      e.buttons = buttons;
      QELInputSource_ReportPointer(mouse, &e, flags);
      Pump();
   }
};

TEST_F(CursorPositionTest, LocalPositionsBecomeWindowThenScreenCoordinates)
{
   TwoScreensInOneWindow();
   Grab();
   struct {
      const char *name;
      Point host;
      Point window;
      int32_t screen;
      Point onScreen;
      Point desktop;
   } rows[] = {
      { "OnTheFirstScreen", { 150, 80 }, { 50, 30 }, 0, { 50, 30 }, { 50, 30 } },
      { "OnTheSecondScreen", { 1000, 100 }, { 900, 50 }, 1, { 100, 50 }, { 900, 50 } },
      { "AtTheWindowOrigin", { 100, 50 }, { 0, 0 }, 0, { 0, 0 }, { 0, 0 } },
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      QELInputState st = LocalAbsolute(r.host.x, r.host.y);
      Stage2(&st);
      EXPECT_EQ(st.target, 1) << "the grab window";
      EXPECT_EQ(st.x, r.window.x);
      EXPECT_EQ(st.y, r.window.y);
      EXPECT_FALSE(st.flags & QEL_STATE_SCREEN_COORDS);

      ASSERT_TRUE(QELCoordinateConverterStage(&st));
      EXPECT_EQ(st.target, r.screen);
      EXPECT_EQ(st.x, r.onScreen.x);
      EXPECT_EQ(st.y, r.onScreen.y);
      EXPECT_TRUE(st.flags & QEL_STATE_SCREEN_COORDS);
      EXPECT_EQ(st.absolute, 1);
      QELInputState_Destroy(&st);

      /* Through the whole pipeline to the role, which sends desktop points. */
      Report(r.host.x, r.host.y);
      ASSERT_FALSE(recorder->pointers.empty());
      QELInputState &out = recorder->pointers.back();
      EXPECT_EQ(out.target, r.screen);
      EXPECT_EQ(out.x, r.onScreen.x);
      EXPECT_TRUE(out.flags & QEL_STATE_SCREEN_COORDS);
      static QELInputPoint sent;
      sent = { -1, -1 };
      QELInput_PointerToEvent(nullptr, &out,
                              [](const QELMouseEvent *, const QELInputPoint *p) {
                                 sent = p != nullptr ? *p : QELInputPoint{ -2, -2 };
                              },
                              false);
      EXPECT_EQ(sent.x, r.desktop.x);
      EXPECT_EQ(sent.y, r.desktop.y);

      Point guest;
      ASSERT_TRUE(QELCursorPosition_GetGuestPosition(&guest));
      EXPECT_EQ(guest.x, r.desktop.x);
      EXPECT_EQ(guest.y, r.desktop.y);
   }
   for (QELInputState &s : recorder->pointers) {
      QELInputState_Destroy(&s);
   }
   recorder->pointers.clear();
}

TEST_F(CursorPositionTest, LocalPointerInputNeedsAGrabWindow)
{
   TwoScreensInOneWindow();
   struct {
      const char *name;
      uint32_t flags;
      bool absolute;
      bool kept;
   } rows[] = {
      { "LocalIsEmptied", QEL_STATE_LOCAL, true, false },
      { "LocalRelativeIsEmptied", QEL_STATE_LOCAL, false, false },
      { "RemoteRelativePasses", 0, false, true },
      { "GrabEventWithoutTrackingPasses", QEL_STATE_LOCAL | QEL_STATE_GRAB_EVENT | QEL_STATE_NOTRACK,
        false, true },
      { "LocalAfterThatGrabEventPasses", QEL_STATE_LOCAL, false, true },
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      size_t before = recorder->pointers.size();
      Report(7, 9, 0x1, r.flags, r.absolute);
      ASSERT_EQ(recorder->pointers.size(), before + 1);
      QELInputState &out = recorder->pointers.back();
      EXPECT_EQ(QELInputState_CountKeys(&out) != 0, r.kept) << StateText(&out);
      EXPECT_EQ(out.x != 0, r.kept);
      /* Release the button for the next row. */
      Report(0, 0, 0, r.flags, false);
   }
   for (QELInputState &s : recorder->pointers) {
      QELInputState_Destroy(&s);
   }
   recorder->pointers.clear();
}

TEST_F(CursorPositionTest, ServerReportsTakeOverAndLocalMotionTakesBack)
{
   TwoScreensInOneWindow();
   Grab();
   Report(150, 80);
   ASSERT_EQ(QELCursorPosition_GetType(), CURSOR_POSITION_LOCAL);

   nvltest::LogLines *log = nvltest::LogLines::Shared();
   log->Clear();
   QELLock_Acquire();
   QELCursorPosition_SetGuestPositionValid(true);   /* the first counted report */
   QELLock_Release();
   for (int32_t i = 1; i <= 6; i++) {
      SCOPED_TRACE(i);
      Point p = { 200 + i, 300 };
      QELLock_Acquire();
      QELCursorPosition_SetGuestPosition(&p, 0);
      QELLock_Release();
      EXPECT_EQ(QELCursorPosition_GetType(), i < 6 ? CURSOR_POSITION_LOCAL : CURSOR_POSITION_GRAPHIC);
   }
   Point guest;
   ASSERT_TRUE(QELCursorPosition_GetGuestPosition(&guest));
   EXPECT_EQ(guest.x, 206);
   EXPECT_EQ(guest.y, 300);
   EXPECT_TRUE(log->HasLine("QELCursorPosition: Type: CURSOR_POSITION_GRAPHIC\n"));

   /* The same position again counts nothing and keeps the type. */
   Point same = { 206, 300 };
   QELLock_Acquire();
   QELCursorPosition_SetGuestPosition(&same, 0);
   QELLock_Release();
   EXPECT_EQ(QELCursorPosition_GetType(), CURSOR_POSITION_GRAPHIC);

   Report(160, 90);
   EXPECT_EQ(QELCursorPosition_GetType(), CURSOR_POSITION_LOCAL);
   ASSERT_TRUE(QELCursorPosition_GetGuestPosition(&guest));
   EXPECT_EQ(guest.x, 60);
   EXPECT_EQ(guest.y, 40);

   /* A screen change makes the server position unavailable until reported again. */
   for (int32_t i = 0; i < 7; i++) {
      Point p = { 400 + i, 100 };
      QELLock_Acquire();
      QELCursorPosition_SetGuestPosition(&p, 0);
      QELLock_Release();
   }
   ASSERT_EQ(QELCursorPosition_GetType(), CURSOR_POSITION_GRAPHIC);
   SWBScreen moved = { 1, 0, 640, 480, 800, 100 };
   SWBScreen_Define(&moved);
   EXPECT_EQ(QELCursorPosition_GetType(), CURSOR_POSITION_LOCAL);
   for (QELInputState &s : recorder->pointers) {
      QELInputState_Destroy(&s);
   }
   recorder->pointers.clear();
}

bool
SameCursor(const SWBCursorState &a, const SWBCursorState &b)
{
   return a.visible == b.visible && a.x == b.x && a.y == b.y && a.screenId == b.screenId;
}

TEST_F(CursorPositionTest, OnlyChangedReportsArePublished)
{
   TwoScreensInOneWindow();
   Point p = { 30, 40 };
   QELLock_Acquire();
   QELCursorPosition_SetGuestPositionValid(true);
   QELCursorPosition_SetGuestPosition(&p, 1);
   QELLock_Release();
   SWBCursorState want = { 1, 30, 40, 1 };
   ASSERT_TRUE(nvltest::RunPollUntil([&] { return SameCursor(SWBCursor_GetState(), want); }, 5000));

   /* A marker the cursor position would overwrite with any publication. */
   SWBCursorState marker = { 0, 1, 1, -1 };
   SWBCursor_SetState(&marker);
   QELLock_Acquire();
   QELCursorPosition_SetGuestPosition(&p, 1);
   QELCursorPosition_SetGuestPositionValid(true);
   QELLock_Release();
   for (int i = 0; i < 5; i++) {
      Poll_RunLoop(false, NULL, 0, 2000);
   }
   EXPECT_TRUE(SameCursor(SWBCursor_GetState(), marker)) << "an unchanged report published";

   Point q = { 31, 40 };
   QELLock_Acquire();
   QELCursorPosition_SetGuestPosition(&q, 1);
   QELLock_Release();
   want.x = 31;
   EXPECT_TRUE(nvltest::RunPollUntil([&] { return SameCursor(SWBCursor_GetState(), want); }, 5000));

   /* Hiding goes out as well. */
   QELLock_Acquire();
   QELCursorPosition_SetGuestPositionValid(false);
   QELLock_Release();
   want.visible = 0;
   EXPECT_TRUE(nvltest::RunPollUntil([&] { return SameCursor(SWBCursor_GetState(), want); }, 5000));
}

TEST_F(CursorPositionTest, DestroyingTheGrabWindowResetsTheGrab)
{
   TwoScreensInOneWindow();
   Grab();
   ASSERT_EQ(QELCursorPosition_GetGrabWindow(), 1);
   nvltest::LogLines *log = nvltest::LogLines::Shared();
   log->Clear();
   SWBWindow_Destroy(SWBWindow_Lookup(1));
   EXPECT_EQ(QELCursorPosition_GetGrabWindow(), -1);
   EXPECT_TRUE(log->HasLine("QELCursorPosition: Destroying the current grab window\n"));
   Point p = { 10, 10 };
   EXPECT_FALSE(QELCursorPosition_NotifyGrab(1, &p, false));
   EXPECT_TRUE(log->HasLine("QELCursorPosition: Failed to map grab point to host global coordinates\n"));
}

TEST_F(CursorPositionTest, LeavingTheGrabbedWindowUngrabs)
{
   TwoScreensInOneWindow();
   qelGlobals.grabPrefs.motionUngrab = true;
   qelGlobals.config.qel_allowButtonDownMotionUngrab = false;
   qelGlobals.config.qel_hardDnDUngrab = true;
   ASSERT_TRUE(QELRoleCommon_GuestSupportsAbsolute());
   struct {
      const char *name;
      Point to;
      uint16_t buttons;
      bool allowDnD;
      size_t ungrabs;
      bool hard;
   } rows[] = {
      { "MovingInsideKeepsTheGrab", { 500, 300 }, 0, false, 0, false },
      { "MovingOutUngrabs", { 1700, 300 }, 0, false, 1, false },
      { "DraggingOutWaitsForTheUserInterface", { 1700, 300 }, 0x1, false, 0, false },
      { "DraggingOutOnceAllowedUngrabsHard", { 1700, 300 }, 0x1, true, 1, true },
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      Grab();
      QELCursorPosition_AllowDnDUngrab(r.allowDnD);
      motionBase = QELGrab_UngrabRequestCount(false);
      hardBase = QELGrab_UngrabRequestCount(true);
      Report(150, 80, r.buttons);
      Report(r.to.x, r.to.y, r.buttons);
      if (r.ungrabs != 0) {
         nvltest::RunPollUntil([] { return UngrabRequests() != 0; }, 5000);
      } else {
         for (int i = 0; i < 3; i++) {
            Poll_RunLoop(false, NULL, 0, 1000);
         }
      }
      ASSERT_EQ(UngrabRequests(), r.ungrabs);
      if (r.ungrabs != 0) {
         EXPECT_EQ(QELGrab_UngrabRequestCount(true) - hardBase, r.hard ? 1u : 0u);
      }
      Report(150, 80, 0);
   }
   for (QELInputState &s : recorder->pointers) {
      QELInputState_Destroy(&s);
   }
   recorder->pointers.clear();
}

TEST_F(CursorPositionTest, ConversionToScreenCoordinates)
{
   TwoScreensInOneWindow();
   nvltest::LogLines *log = nvltest::LogLines::Shared();
   struct {
      const char *name;
      uint32_t flags;
      int32_t target;
      Point in;
      bool kept;
      int32_t wantTarget;
      Point out;
   } rows[] = {
      { "ScreenPointStaysAsItIs", QEL_STATE_SCREEN_COORDS, 1, { 5, 6 }, true, 1, { 5, 6 } },
      { "DesktopPointFindsItsScreen", QEL_STATE_SCREEN_COORDS, -1, { 900, 50 }, true, 1, { 100, 50 } },
      { "WindowPointBecomesAScreenPoint", 0, 1, { 900, 50 }, true, 1, { 100, 50 } },
      { "WindowPointOnTheFirstScreen", 0, 1, { 20, 30 }, true, 0, { 20, 30 } },
      { "GrabEventWithoutAWindowIsEmptied", QEL_STATE_GRAB_EVENT, -1, { 20, 30 }, false, -1, { 0, 0 } },
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      log->Clear();
      QELInputState st = LocalAbsolute(r.in.x, r.in.y);
      st.flags = r.flags;
      st.target = r.target;
      QELInputKey button = { QEL_HID_USAGE(9, 1), QEL_KEY_LOCAL, 1 };
      QELInputState_AddKey(&st, &button);
      ASSERT_TRUE(QELCoordinateConverterStage(&st));
      EXPECT_EQ(st.absolute, r.kept ? 1 : 0);
      EXPECT_EQ(QELInputState_CountKeys(&st), r.kept ? 1u : 0u);
      if (r.kept) {
         EXPECT_EQ(st.target, r.wantTarget);
         EXPECT_EQ(st.x, r.out.x);
         EXPECT_EQ(st.y, r.out.y);
         EXPECT_TRUE(st.flags & QEL_STATE_SCREEN_COORDS);
      }
      EXPECT_EQ(log->HasLine("QELCoordinateConverter: Mouse Grab Event on invalid window\n"),
                (r.flags & QEL_STATE_GRAB_EVENT) != 0);
      QELInputState_Destroy(&st);
   }

   /* Scrolling directions follow the settings. */
   qelGlobals.config.qel_mouse_invertScrolling = true;
   QELInputState wheel;
   QELInputState_Init(&wheel);
   wheel.kind = QEL_INPUT_POINTER;
   wheel.wheel = 2;
   wheel.hWheel = 1;
   QELCoordinateConverterStage(&wheel);
   EXPECT_EQ(wheel.wheel, -2);
   EXPECT_EQ(wheel.hWheel, 1);
   qelGlobals.config.qel_mouse_invertScrolling = false;
   qelGlobals.config.qel_mouse_invertHScrolling = true;
   QELCoordinateConverterStage(&wheel);
   EXPECT_EQ(wheel.wheel, -2);
   EXPECT_EQ(wheel.hWheel, -1);
   qelGlobals.config.qel_mouse_invertHScrolling = false;
   QELInputState_Destroy(&wheel);
}

} // namespace
