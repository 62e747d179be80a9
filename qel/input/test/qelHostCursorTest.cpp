/*
 * The host cursor's choice between the host pointer image and the drawn
 * cursor, as its log lines show it, with a host that has no X server and
 * so refuses every image.
 */
#include "hostInputFixture.h"

using namespace hostinputtest;
using inputtest::Pump;

namespace {

size_t
Count(nvltest::LogLines *log, const std::string &piece)
{
   std::string text = log->Text();
   size_t n = 0;
   for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
      n++;
   }
   return n;
}

class HostCursorTest : public HostInputTest {
public:
   void DefineVisibleCursor()
   {
      static uint32_t pixel = 0xffffffffu;
      RasterCursor dot = { RASTER_CURSOR_ALPHA, 0, 0, 1, 1, 0, 32, nullptr, nullptr,
                           (uint8_t *)&pixel };
      SWBCursor_Define(&dot);
      SWBCursor_ProcessPending(false);
      SWBCursorState st = { 1, 0, 0, -1 };
      SWBCursor_SetState(&st);
      /* The server reports where its cursor is, so the cursor position keeps it shown. */
      Point at = { 0, 0 };
      QELCursorPosition_SetGuestPosition(&at, 0);
      QELCursorPosition_SetGuestPositionValid(true);
   }
   void Move(int x, int y)
   {
      QELMouseEvent e;
      QELMouseEvent_Init(&e);
      e.absolute = 1;
      e.x = x;
      e.y = y;
      QELMouse_ReportEvent(&e);
      Pump();
   }
};

TEST_F(HostCursorTest, RefusedHostImageFallsBackToTheDrawnCursorAndSaysSoOnce)
{
   GuestMouse(true);
   DefineVisibleCursor();
   Grab(QEL_GRAB_CLICK);
   Move(20, 20);
   Move(30, 30);
   EXPECT_EQ(Count(log, "QEL HostCursor: Disallowing Host Cursor: shape failed on the host\n"),
             1u)
      << log->Text();
   EXPECT_TRUE(log->Has("QEL HostCursor: Set SWBMode: swb grabbed")) << log->Text();
   EXPECT_FALSE(QELHostCursor_IsHostCursorShown());

   log->Clear();
   DefineVisibleCursor();   /* a new shape is tried again */
   EXPECT_EQ(Count(log, "shape failed on the host"), 1u) << log->Text();
}

TEST_F(HostCursorTest, UngrabWithHideCursorOnUngrabHidesTheDrawnCursor)
{
   qelGlobals.grabPrefs.hideCursorOnUngrab = true;
   GuestMouse(true);
   DefineVisibleCursor();
   Grab(QEL_GRAB_CLICK);
   Move(20, 20);
   log->Clear();
   QELGrab_RequestUngrab(true);
   Move(25, 25);
   EXPECT_TRUE(log->Has("QEL HostCursor: Set SWBMode: swb ungrabbed validWindow local: "
                        "hide all\n"))
      << log->Text();
}

TEST_F(HostCursorTest, NoGuestShapeDisallowsTheHostCursor)
{
   GuestMouse(true);
   SWBCursor_Undefine();
   SWBCursor_ProcessPending(false);
   Grab(QEL_GRAB_CLICK);
   Move(20, 20);
   EXPECT_TRUE(log->Has("QEL HostCursor: Disallowing Host Cursor: no shape from the guest\n"))
      << log->Text();
}

} // namespace
