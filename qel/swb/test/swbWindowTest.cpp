/*
 * Windows: validation, change flags, group rings, the event log, the
 * rectangle lists, the coordinate accessors and the overlay bitmaps the
 * windows share.
 */
#include "swbFixture.h"

#include "swbInt.h"

using namespace swbtest;

namespace {

// Adds two helpers to the shared fixture for the window tests: a fixed pair of screens and a walk
// round a group ring. The tests define windows through the same calls the module offers, then
// check the results in the window records, in the recorded change events (windowEvents) and in the
// captured log lines. Window ids and the global swb state carry over between the steps of a test,
// so the order of steps within a test matters.
class SWBWindowTest : public SWBFixture {
protected:
   // Screen 0 covers x 0 to 799 and screen 1 starts at x 1000, so the desktop has a gap between
   // them. The offset of 1000 makes desktop coordinates on screen 1 differ from screen
   // coordinates, which the accessor tests depend on.
   void DefineTwoScreens()
   {
      SWBScreen a = Screen(0, 0, 0, 800, 600), b = Screen(1, 1000, 0, 1024, 768);
      SWBScreen_Define(&a);
      SWBScreen_Define(&b);
   }
   // Collects the ids in ring order, beginning with start, until the walk comes back to start or
   // meets a null. The window must exist, because its record is read before the first check. The
   // limit of ten ids ends the walk if a broken ring never returns to start.
   std::vector<uint32_t> Ring(uint32_t start)
   {
      std::vector<uint32_t> ids;
      const SWBWindowRecord *w = SWBWindow_Lookup((int32_t)start);
      do {
         ids.push_back(w->def.id);
         w = SWBWindow_NextInGroup(w);
      } while (w != nullptr && w->def.id != start && ids.size() < 10);
      return ids;
   }
};

// Each row changes a window that is otherwise valid and names the one log line expected. The texts
// are compared exactly, so a new wording or a new order of the checks in validation has to be
// carried over to the rows.
TEST_F(SWBWindowTest, ValidationNamesTheFirstFailedCheck)
{
   const Rect src = { 0, 0, 800, 600 };
   struct Row {
      const char *what;
      void (*change)(SWBWindow *);
      const char *message;   /* null: valid */
   } rows[] = {
      { "a plain window", [](SWBWindow *) {}, nullptr },
      { "window id 4096", [](SWBWindow *w) { w->id = 4096; },
        "SWBWindow: Window validation failed: invalid window id 4096.\n" },
      { "group id 4096", [](SWBWindow *w) { w->groupId = 4096; },
        "SWBWindow: Window #1 validation failed: invalid group id 4096.\n" },
      { "no host window or surface", [](SWBWindow *w) { w->hostWindow = 0; },
        "SWBWindow: Window #1 validation failed: no valid host window or host surface.\n" },
      { "a host surface alone is enough", [](SWBWindow *w) { w->hostWindow = 0; w->hostSurface = 9; },
        nullptr },
      { "pixel scale 0", [](SWBWindow *w) { w->pixelScale = 0; },
        "SWBWindow: Window #1 validation failed: invalid pixel scale 0.\n" },
      { "a destination wider than the texture limit",
        [](SWBWindow *w) { w->destRect = { 0, 0, 32769, 10 }; },
        "SWBWindow: Window #1 validation failed: invalid dest rect dest XYWH(0, 0, 32769, 10), "
        "pixelScale=1, pixel XYWH(0, 0, 32769, 10), maxWindowSize=32768.\n" },
      { "a huge pixel scale saturates instead of overflowing",
        [](SWBWindow *w) { w->pixelScale = 0x40000000; w->destRect = { 0, 0, 4, 4 }; },
        "SWBWindow: Window #1 validation failed: invalid dest rect dest XYWH(0, 0, 4, 4), "
        "pixelScale=1073741824, pixel XYWH(0, 0, 2147483647, 2147483647), "
        "maxWindowSize=32768.\n" },
      { "a destination beyond the limits",
        [](SWBWindow *w) { w->destRect = { 32000, 0, 33000, 10 }; },
        "SWBWindow: Window #1 definition failed: invalid dest location dest XYWH(32000, 0, "
        "1000, 10), pixelScale=1, pixel XYWH(32000, 0, 1000, 10), maxWindowSize=32768.\n" },
      { "an empty source", [](SWBWindow *w) { w->srcRect = { 5, 5, 5, 9 }; },
        "SWBWindow: Window #1 validation failed: invalid source rect XYWH (5, 5, 0, 4), "
        "maxWindowSize=32768.\n" },
      { "a source whose width overflows",
        [](SWBWindow *w) { w->srcRect = { -2147483647, 0, 2147483647, 4 }; },
        "SWBWindow: Window #1 validation failed: invalid source rect XYWH (-2147483647, 0, "
        "2147483647, 4), maxWindowSize=32768.\n" },
      { "a host window beyond the limit",
        [](SWBWindow *w) { w->pixelScale = 2; w->destRect = { 0, 0, 100, 100 };
                           // 20000 at pixel scale 2 gives 40000 pixels, over the limit of 32768,
                           // while the destination is just 200 pixels wide. The height in the
                           // message is 600 * 2 = 1200.
                           w->hostWindowWidth = 20000; },
        "SWBWindow: Window #1 validation failed: invalid host window pixelScale=2, "
        "pixel XYWH(0, 0, 40000, 1200), maxWindowSize=32768.\n" },
      { "dest larger than the host window",
        [](SWBWindow *w) { w->destRect = { 0, 0, 1200, 600 }; w->hostWindowWidth = 1000; },
        "SWBWindow: Window #1 validation failed: dest larger than hostWindow pixelScale=1, "
        "dest XYWH(0, 0, 1200, 600), hostWindow XYWH(0, 0, 1000, 600)\n" },
      { "the same host window holds it at pixel scale 2",
        [](SWBWindow *w) { w->pixelScale = 2; w->destRect = { 0, 0, 1000, 600 };
                           // The destination and the host window are both 1000 x 600 before
                           // scaling. An exact fit is valid, and the pixel scale must not be
                           // applied to one side alone, or 2000 would be compared with 1000.
                           w->hostWindowWidth = 1000; },
        nullptr },
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.what);
      SWB_Exit();
      SWB_Init();   /* a fresh throttle for every row */
      log->lines.clear();
      SWBWindow w = Window(1, 0, src, { 0, 0, 800, 600 });
      r.change(&w);
      EXPECT_EQ(SWBWindow_Validate(&w), r.message == nullptr);
      if (r.message != nullptr) {
         // One line and no more: validation stops at the first check that fails.
         ASSERT_EQ(log->lines.size(), 1u);
         // Sizes that do not fit 32 bits are printed clamped. 4 * 0x40000000 is 4294967296 and
         // appears as 2147483647, as does the source width 2147483647 - (-2147483647).
         EXPECT_EQ(log->lines[0], r.message);
      } else {
         EXPECT_TRUE(log->lines.empty());
      }
   }
}

// The steps build on one another: each changes the same window again, and the flags expected are
// the difference from the definition before it, not from the first one. Inserting or moving a step
// therefore changes what the later ones must report.
TEST_F(SWBWindowTest, RedefinitionsNotifyWhatChanged)
{
   DefineTwoScreens();
   SWBWindow w = Window(4, 0, { 0, 0, 800, 600 }, { 0, 0, 800, 600 });
   SWBWindow_Define(&w);
   ASSERT_EQ(windowEvents.size(), 1u);
   // The first definition reports 0x1 alone, with no bits for the individual fields.
   EXPECT_EQ(windowEvents[0].flags, 0x1u);
   struct Step {
      const char *what;
      void (*change)(SWBWindow *);
      uint32_t flags;
   } steps[] = {
      { "nothing", [](SWBWindow *) {}, 0 },
      { "only the source screen", [](SWBWindow *w) { w->srcScreenId = 1; }, 0x8 },
      { "source rectangle and screen", [](SWBWindow *w) { w->srcScreenId = 0;
                                                           // The step before moved the window to screen 1, so
                                                           // going back to 0 sets 0x8 again. The new right edge
                                                           // adds 0x10, which makes 0x18.
                                                           w->srcRect.right = 400; }, 0x18 },
      { "the pixel scale", [](SWBWindow *w) { w->pixelScale = 2; w->hostWindowWidth = 1600;
                                               w->hostWindowHeight = 1200; }, 0x60 },
      { "mouse and grab flags", [](SWBWindow *w) { w->flags |= 0x5; }, 0x180 },
      { "the host origin", [](SWBWindow *w) { w->flags |= 0x2; }, 0x800 },
      { "is rendering", [](SWBWindow *w) { w->flags |= 0x8; }, 0x200000 },
      { "an overlay's bitmap", [](SWBWindow *w) { w->overlays[2].bitmapId = 7; }, 0x2000 | (0x20000 << 2) },
      { "that overlay's alpha and rectangle",
        [](SWBWindow *w) { w->overlays[2].alpha = 5; w->overlays[2].rect = { 0, 0, 4, 4 }; },
        0x4000 | 0x8000 | (0x20000 << 2) },
      { "aboveMouse alone", [](SWBWindow *w) { w->overlays[2].aboveMouse = 1; }, 0x20000 << 2 },
      { "the group", [](SWBWindow *w) { w->groupId = 3; }, 0x200 },
   };
   for (const Step &s : steps) {
      SCOPED_TRACE(s.what);
      windowEvents.clear();
      s.change(&w);
      SWBWindow_Define(&w);
      // Defining a window again with identical contents sends no event at all.
      if (s.flags == 0) {
         EXPECT_TRUE(windowEvents.empty());
      } else {
         // All changes of one definition arrive in a single event with their bits combined. For
         // the bitmap of overlay 2 that is 0x2000 | 0x80000 = 0x82000, where the second bit is
         // 0x20000 shifted by the overlay's index.
         ASSERT_EQ(windowEvents.size(), 1u);
         EXPECT_EQ(windowEvents[0].flags, s.flags);
      }
   }
   // The window has been counted since the step that set flag 0x8. Destroying it must lower the
   // count even though the flag was never cleared first.
   EXPECT_EQ(SWBWindow_GetRenderingCount(), 1u);
   SWBWindow_Destroy(SWBWindow_Lookup(4));
   EXPECT_EQ(SWBWindow_GetRenderingCount(), 0u);
   EXPECT_EQ(SWB_GetWindowCount(), 0u);
}

// Three windows join group 7, then leave it by being destroyed or by changing group, and the ring
// and the group's slot are checked on the way.
TEST_F(SWBWindowTest, GroupRings)
{
   for (uint32_t id : { 1u, 2u, 3u }) {
      SWBWindow w = Window(id, -1, { 0, 0, 10, 10 }, { 0, 0, 10, 10 }, 7);
      SWBWindow_Define(&w);
   }
   // A new window goes in directly behind the first one, not at the end: 1, then 1 2, then 1 3 2.
   EXPECT_EQ(Ring(1), (std::vector<uint32_t>{ 1, 3, 2 }));
   EXPECT_FALSE(SWB_IsWindowAlone(1));
   SWBWindow_Destroy(SWBWindow_Lookup(1));
   // The group's slot holds the id of one member. When window 1 goes, the slot must pass to a
   // survivor, here its successor 3, or it would name a window that no longer exists.
   EXPECT_EQ(*(uint32_t *)SlotArray_AddressOf(&swb.groups, 7), 3u);
   EXPECT_EQ(Ring(3), (std::vector<uint32_t>{ 3, 2 }));
   /* Moving 2 to another group leaves 3 alone. */
   SWBWindow w2 = SWBWindow_Lookup(2)->def;
   // The id stays 2, so this definition changes the existing window and has to unlink it from ring
   // 7 before it joins group 9.
   w2.groupId = 9;
   SWBWindow_Define(&w2);
   EXPECT_TRUE(SWB_IsWindowAlone(3));
   EXPECT_TRUE(SWB_IsWindowAlone(2));
   SWBWindow_Destroy(SWBWindow_Lookup(3));
   // The last window to leave a group frees its slot.
   EXPECT_FALSE(SlotArray_IsUsed(&swb.groups, 7));
}

// Definitions and destructions share one budget of ten lines. Six definitions leave room for four
// destructions, windows 0 to 3, so those of windows 4 and 5 are dropped.
TEST_F(SWBWindowTest, OnlyTenDefineOrDestroyEventsAreLogged)
{
   for (uint32_t id = 0; id < 6; id++) {
      SWBWindow w = Window(id, -1, { 0, 0, 10, 10 }, { 0, 0, 10, 10 });
      SWBWindow_Define(&w);
   }
   for (uint32_t id = 0; id < 6; id++) {
      SWBWindow_Destroy(SWBWindow_Lookup((int32_t)id));
   }
   EXPECT_EQ(Count("SWBWindow: Window 0 Defined: src screenId=-1, src xywh(0, 0, 10, 10) "
                   "dest xywh(0, 0, 10, 10) pixelScale=1, flags=0x0\n"), 1);
   EXPECT_EQ(Count(" Defined: ") + Count(" Destroyed: "), 10);
   EXPECT_EQ(Count("SWBWindow: Window 4 Destroyed:"), 0);
   // Two events are dropped, yet the notice appears once.
   EXPECT_EQ(Count("SWBWindow: No more window events will be logged.\n"), 1);
   // The line with the window count is still expected although the ten event lines are used up.
   EXPECT_EQ(Count("SWBWindow: Number of QELWindows changed: 0 rendering QELWindow(s) of total 0.\n"),
             1);
}

// A text is valid when it holds whole groups of four 32-bit integers, each group being left, top,
// right and bottom. Anything else gives null for the whole text, with no partial list: "1 2 3 4a"
// does not yield a shorter result.
TEST_F(SWBWindowTest, ClipParse)
{
   struct Row {
      const char *what;
      const char *text;
      std::vector<Rect> rects;   /* empty: null */
   } rows[] = {
      { "eight integers", "0 0 10 10  20 -5 30 40", { { 0, 0, 10, 10 }, { 20, -5, 30, 40 } } },
      { "three integers", "1 2 3", {} },
      { "an empty text", "", {} },
      { "blanks only", "   ", {} },
      { "a non-digit", "1 2 3 x", {} },
      { "glued text", "1 2 3 4a", {} },
      { "a value beyond 32 bits", "0 0 2147483648 1", {} },
      { "tabs separate too", "1\t2\t3\t4", { { 1, 2, 3, 4 } } },
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.what);
      SWBClip *clip = SWBClip_Parse(r.text);
      if (r.rects.empty()) {
         EXPECT_EQ(clip, nullptr);
         continue;
      }
      ASSERT_NE(clip, nullptr);
      // The caller owns the one reference that parsing returns.
      EXPECT_EQ(clip->refCount, 1);
      ASSERT_EQ(clip->count, r.rects.size());
      for (size_t i = 0; i < r.rects.size(); i++) {
         EXPECT_EQ(memcmp(&clip->rects[i], &r.rects[i], sizeof(Rect)), 0) << i;
      }
      // Retaining returns the same list with one more reference, so two releases follow: one for
      // this call and one for the parse.
      EXPECT_EQ(SWBClip_Retain(clip), clip);
      SWBClip_Release(clip);
      SWBClip_Release(clip);
   }
   // A count above the limit is refused with null.
   EXPECT_EQ(SWBClip_Alloc(32769), nullptr);
}

TEST_F(SWBWindowTest, CoordinateAccessors)
{
   Point out;
   Rect hd = { 0, 0, 1920, 1080 };
   // Absolute coordinates run from 0 to 65535 over the rectangle. 65535 maps to 1920, the right
   // edge itself and not the last column 1919. Without clamping, 70000 is refused; with it, 70000
   // counts as 65535 and -4 as 0.
   struct Abs {
      Point in;
      bool clamp;
      bool ok;
      Point out;
   } abs[] = {
      { { 65535, 65535 }, false, true, { 1920, 1080 } },
      { { 0, 0 }, false, true, { 0, 0 } },
      { { 70000, 0 }, false, false, { 0, 0 } },
      { { 70000, -4 }, true, true, { 1920, 0 } },
   };
   for (const Abs &a : abs) {
      ASSERT_EQ(SWB_AbsoluteToRectPoint(&a.in, &hd, a.clamp, &out), a.ok) << a.in.x;
      if (a.ok) {
         EXPECT_EQ(out.x, a.out.x);
         EXPECT_EQ(out.y, a.out.y);
      }
   }

   DefineTwoScreens();
   /* Screen 1's left half, shown at twice its size with a host origin. */
   SWBWindow w = Window(5, 1, { 0, 0, 512, 768 }, { 0, 0, 1024, 1536 });
   w.flags = SWB_WINDOW_HAS_HOST_ORIGIN;
   w.hostOrigin = { 100, 50 };
   // The test keeps the references to both lists and gives them back at the end.
   w.clipRegion = SWBClip_Parse("0 0 10 10");
   w.ungrabRegion = SWBClip_Parse("0 0 10 10");
   SWBWindow_Define(&w);

   SWBWindow copy;
   EXPECT_FALSE(SWB_GetWindowCopy(6, &copy));
   ASSERT_TRUE(SWB_GetWindowCopy(5, &copy));
   // The copy comes without the clip list, so its holder has no reference to release.
   EXPECT_EQ(copy.clipRegion, nullptr);
   EXPECT_EQ(copy.srcScreenId, 1);

   // The right edge is exclusive: in a rectangle from 0 to 10, x = 9 is inside and x = 10 is
   // outside.
   Point p = { 9, 9 }, edge = { 10, 9 };
   EXPECT_TRUE(SWB_IsPointInUngrabRegion(5, &p));
   EXPECT_FALSE(SWB_IsPointInUngrabRegion(5, &edge));
   // Adds the host origin: 9 + 100 = 109 and 9 + 50 = 59.
   ASSERT_TRUE(SWB_WindowToHostPoint(5, &p, &out));
   EXPECT_EQ(out.x, 109);
   EXPECT_EQ(out.y, 59);

   // The last destination pixel. The window shows its source at twice the size, so 1023 / 2 and
   // 1535 / 2 round down to 511 and 767, and the position of screen 1 adds 1000 to x.
   Point dest = { 1023, 1535 };
   ASSERT_TRUE(SWB_WindowToDesktopPoint(5, &dest, &out));
   EXPECT_EQ(out.x, 1000 + 511);
   EXPECT_EQ(out.y, 767);
   SWBScreen screen;
   Point offset;
   // The offset is relative to the screen found, so x is 511 here and not 1511.
   ASSERT_TRUE(SWB_FindScreenAtWindowPoint(5, &dest, false, &screen, &offset));
   EXPECT_EQ(screen.id, 1u);
   EXPECT_EQ(offset.x, 511);

   Point guest = { 256, 384 };
   ASSERT_TRUE(SWB_GuestToWindowPoint(1, &guest, 5, &copy, &out));
   EXPECT_EQ(out.x, 512);
   EXPECT_EQ(out.y, 768);
   // Window 5 shows screen 1, so a point on screen 0 has no place in it.
   EXPECT_FALSE(SWB_GuestToWindowPoint(0, &guest, 5, &copy, &out));
   Point desktop = { 1000 + 256, 384 };
   EXPECT_TRUE(SWB_DesktopToWindowPoint(&desktop, 5, &copy, &out));

   Rect pixel, surface;
   SWBWindow_GetPixelRect(&SWBWindow_Lookup(5)->def, &pixel);
   SWBWindow_GetSurfaceRect(&SWBWindow_Lookup(5)->def, &surface);
   EXPECT_EQ(pixel.right, 1024);
   EXPECT_EQ(surface.bottom, 1536);

   Rect damage = { 10, 10, 20, 20 }, outDest, outSrc;
   ASSERT_TRUE(SWBWindow_MapScreenRect(1, &damage, &w, &outDest, &outSrc));
   EXPECT_EQ(outDest.left, 20);
   EXPECT_EQ(outDest.right, 40);
   // This call fails for the wrong screen and must leave outDest alone, because the mapping back
   // below starts from it.
   EXPECT_FALSE(SWBWindow_MapScreenRect(0, &damage, &w, &outDest, &outSrc));
   Rect back;
   // The same rectangle is passed as input and output, so the function must finish reading it
   // before it writes. 20 to 40 in the window comes back as 10 to 20 on the screen.
   ASSERT_TRUE(SWBWindow_MapDestRectToScreen(&w, &outDest, 1, true, &back, &outDest));
   EXPECT_EQ(back.left, 10);
   EXPECT_EQ(back.bottom, 20);
   // The window shows just the left half of screen 1, which is not full screen.
   EXPECT_EQ(SWBWindow_FindFullScreen(&w), -1);
   SWBWindow whole = Window(6, 1, { 0, 0, 1024, 768 }, { 0, 0, 1024, 768 });
   EXPECT_EQ(SWBWindow_FindFullScreen(&whole), 1);

   SWBWindow_Destroy(SWBWindow_Lookup(5));
   SWBClip_Release(w.clipRegion);
   SWBClip_Release(w.ungrabRegion);
}

// The two windows overlap on the host: window 1 covers x 0 to 99 and window 2 covers x 50 to 149.
// The search begins with the window given and goes on to the others of its group, so at x = 60 the
// start decides the result.
TEST_F(SWBWindowTest, HostPointFindsTheFirstWindowVisited)
{
   SWBWindow a = Window(1, -1, { 0, 0, 100, 100 }, { 0, 0, 100, 100 }, 2);
   SWBWindow b = Window(2, -1, { 0, 0, 100, 100 }, { 0, 0, 100, 100 }, 2);
   a.flags = b.flags = SWB_WINDOW_HAS_HOST_ORIGIN;
   a.hostOrigin = { 0, 0 };
   b.hostOrigin = { 50, 0 };
   SWBWindow_Define(&a);
   SWBWindow_Define(&b);
   struct Row {
      const char *what;
      uint32_t start;
      Point host;
      uint32_t found;
      Point point;
      uint32_t flags;
   } rows[] = {
      { "inside both, from 1", 1, { 60, 10 }, 1, { 60, 10 }, 0x7 },
      { "inside both, from 2", 2, { 60, 10 }, 2, { 10, 10 }, 0x7 },
      { "only in the other window", 1, { 120, 10 }, 2, { 70, 10 }, 0x5 },
      { "on the last column of 2", 1, { 149, 10 }, 2, { 99, 10 }, 0x15 },
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.what);
      // The id is both input and output: the window to start from goes in, the window found comes
      // out. It has to be set afresh for every row.
      uint32_t id = r.start, flags = 0;
      Point out;
      ASSERT_TRUE(SWB_FindWindowAtHostPoint(&r.host, &id, &out, &flags));
      EXPECT_EQ(id, r.found);
      EXPECT_EQ(out.x, r.point.x);
      EXPECT_EQ(out.y, r.point.y);
      EXPECT_EQ(flags, r.flags);
   }
   // No window has id 9, so the search fails even though the point lies in windows 1 and 2.
   uint32_t missing = 9;
   Point out;
   EXPECT_FALSE(SWB_FindWindowAtHostPoint(&rows[0].host, &missing, &out, nullptr));
}

// Each definition uses a new id, so the earlier windows stay and compete with the new one. A
// window without flags is still chosen when there is no better one.
TEST_F(SWBWindowTest, GrabWindowPrefersMouseAndGrab)
{
   EXPECT_EQ(SWBWindow_FindGrabWindow(), -1);
   SWBWindow w = Window(3, -1, { 0, 0, 10, 10 }, { 0, 0, 10, 10 });
   SWBWindow_Define(&w);
   EXPECT_EQ(SWBWindow_FindGrabWindow(), 3);
   w.id = 5;
   w.flags = SWB_WINDOW_ENABLE_MOUSE;
   SWBWindow_Define(&w);
   EXPECT_EQ(SWBWindow_FindGrabWindow(), 5);
   w.id = 7;
   w.flags = SWB_WINDOW_ENABLE_MOUSE | SWB_WINDOW_ALLOW_QEL_GRAB;
   SWBWindow_Define(&w);
   EXPECT_EQ(SWBWindow_FindGrabWindow(), 7);
}

TEST_F(SWBWindowTest, PendingDestroyRunsOnTheEvent)
{
   SWBWindow w = Window(2, -1, { 0, 0, 10, 10 }, { 0, 0, 10, 10 });
   SWBWindow_Define(&w);
   // The request just queues an event; the window can still be looked up and defined until the
   // events are processed.
   SWBWindow_RequestDestroy(2);
   EXPECT_TRUE(QEL_IsEventPending(11));
   /* A redefinition before the event runs does not cancel the destroy. */
   w.flags = SWB_WINDOW_ENABLE_MOUSE;
   SWBWindow_Define(&w);
   QELGLLock_Acquire();
   QEL_ProcessAllPendingEvents(false);
   QELGLLock_Release();
   EXPECT_EQ(SWBWindow_Lookup(2), nullptr);
}

TEST_F(SWBWindowTest, OverlayBitmapsAreSharedByReference)
{
   // Uses overlay 1 of the window. Called again with the same id, it redefines that window and so
   // swaps the bitmap.
   auto define = [](uint32_t id, uint32_t bitmap) {
      SWBWindow w = Window(id, -1, { 0, 0, 10, 10 }, { 0, 0, 10, 10 });
      w.overlays[1].bitmapId = bitmap;
      w.overlays[1].rect = { 0, 0, 4, 4 };
      SWBWindow_Define(&w);
   };
   define(1, 7);
   define(2, 7);
   SWBWinOverlayBitmap *b = SWBWinOverlayFind(7);
   ASSERT_NE(b, nullptr);
   EXPECT_EQ(b->refCount, 2);
   // Both records point to the same bitmap object, at the index of the overlay that uses it.
   EXPECT_EQ(SWBWindow_Lookup(1)->bitmaps[1], b);
   EXPECT_EQ(SWBWindow_Lookup(2)->bitmaps[1], b);
   /* The placeholder until the UI's bitmaps can be loaded. */
   EXPECT_EQ(b->width, 4u);
   // Four pixels of 4 bytes make a row of 16 bytes, and four rows make 64.
   EXPECT_EQ(b->pitch, 16u);
   EXPECT_EQ(b->dataLength, 64u);
   for (uint32_t i = 0; i < 64; i++) {
      ASSERT_EQ(b->pixels[i], 0xAB) << i;
   }
   SWBWindow_Destroy(SWBWindow_Lookup(1));
   EXPECT_EQ(SWBWinOverlayFind(7), b);
   EXPECT_EQ(b->refCount, 1);
   /* 7 -> 8 on the last window frees 7 and loads 8. */
   define(2, 8);
   // The last reference to bitmap 7 is gone, so b must not be read from here on; the checks look
   // the bitmaps up by id instead.
   EXPECT_EQ(SWBWinOverlayFind(7), nullptr);
   ASSERT_NE(SWBWinOverlayFind(8), nullptr);
   SWBWindow_Destroy(SWBWindow_Lookup(2));
   EXPECT_EQ(SWBWinOverlayFind(8), nullptr);
   // With no window left, the list must be empty and its memory kind back at zero bytes, which
   // would expose a lost reference.
   EXPECT_EQ(swb.overlayList.head, nullptr);
   EXPECT_EQ(QELMemMgr_GetActiveBytes(QELMemKind_SWBWinOverlay), 0u);
}

} // namespace
