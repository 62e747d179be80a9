/*
 * Screens and screen compositing over the CPU renderer: which changes
 * notify with which flags, what is logged, which surface a screen is
 * presented from and what the composed surface holds.
 */
#include "swbFixture.h"

#include "runUntil.h"

using namespace swbtest;

namespace {

// Drives screens and their compositing on the CPU renderer and compares the listener events, log
// lines, presented surface ids and pixels that result. DefineSurface makes a guest surface with a
// known pattern, and Pixels gives direct access to the memory of that surface or of a composed
// one. A frame is Update, Compose and EndFrame in that order: Update takes the pending damage into
// the frame and returns how many screens have some, and EndFrame finishes with it. Several tests
// run Update and EndFrame without Compose to use up the damage that defining a screen causes.
// Tests destroy the surfaces they define themselves, after the screen that shows them.
class SWBScreenTest : public SWBFixture {
protected:
   uint32_t DefineSurface(uint32_t format, uint32_t w, uint32_t h, uint32_t seed)
   {
      // The size goes in as one 64-bit value with the width in the low half and the height in the
      // high half.
      uint32_t sid = QELRenderOps_DefineSurface(QELRenderOps_Installed(), 0x28, 0, 2, 6,
                                                QELTYPE_VGA_SCREEN, format, 1, 1, 0, 0,
                                                (uint64_t)w | ((uint64_t)h << 32), 1, 1, 0);
      uint8_t *p = (uint8_t *)Pixels(sid);
      uint32_t bytes = w * h * SVGA3dSurface_BytesPerPixel(format);
      for (uint32_t i = 0; i < bytes; i++) {
         // The term i >> 8 keeps the pattern from repeating every 256 bytes. With seed 7, byte 0
         // is 217 and byte 256 is 218; without the term both would be 217, and all rows of a
         // 64-pixel, 32-bit surface would look alike.
         p[i] = (uint8_t)(seed * 31 + i * 7 + (i >> 8));
      }
      return sid;
   }
   // Asks the CPU renderer for the block, so it depends on the fixture having started that
   // renderer.
   uint32_t *Pixels(uint32_t sid) { return (uint32_t *)QELBasicOps_SurfaceBlock(sid); }
   /* One frame: update, compose, end. */
   void Frame()
   {
      SWBScreenComp_Update();
      SWBScreenComp_Compose();
      SWBScreenComp_EndFrame();
   }
};

TEST_F(SWBScreenTest, ChangesNotifyWithTheirFlags)
{
   // The steps build on each other, each one measured against the screens left by the step before.
   // Screen 3 ends at x 1664, and moved down to y 100 it ends at 580, still within the 768 rows of
   // screen 0, so the desktop bounds stay. Destroying it brings the right edge back from 1664 to
   // 1024.
   struct Step {
      const char *what;
      SWBScreen screen;
      bool destroy;
      uint32_t flags;   /* 0: nobody is told */
      const char *line;
   } steps[] = {
      { "a new screen", Screen(0, 0, 0, 800, 600), false, 0x41,
        "SWBScreen: Screen 0 Defined: xywh(0, 0, 800, 600) flags=0x0\n" },
      { "an identical re-define", Screen(0, 0, 0, 800, 600), false, 0, nullptr },
      { "a hint-only change", Screen(0, 0, 0, 800, 600, 0x4), false, 0x80,
        "SWBScreen: Screen 0 ChangedFlags: xywh(0, 0, 800, 600) flags=0x4\n" },
      { "the primary flag", Screen(0, 0, 0, 800, 600, 0x6), false, 0x20,
        "SWBScreen: Screen 0 ChangedFlags: xywh(0, 0, 800, 600) flags=0x6\n" },
      { "a resize", Screen(0, 0, 0, 1024, 768, 0x6), false, 0x48,
        "SWBScreen: Screen 0 Resized: xywh(0, 0, 1024, 768) flags=0x6\n" },
      { "a second screen", Screen(3, 1024, 0, 640, 480), false, 0x41, nullptr },
      { "a move inside the bounds", Screen(3, 1024, 100, 640, 480), false, 0x10,
        "SWBScreen: Screen 3 Moved: xywh(1024, 100, 640, 480) flags=0x0\n" },
      { "a destroy that shrinks the bounds", Screen(3, 1024, 100, 640, 480), true, 0x42,
        "SWBScreen: Screen 3 Destroyed: xywh(1024, 100, 640, 480) flags=0x0\n" },
   };
   for (const Step &s : steps) {
      SCOPED_TRACE(s.what);
      screenEvents.clear();
      log->lines.clear();
      if (s.destroy) {
         SWBScreen_Destroy(&s.screen);
      } else {
         SWBScreen_Define(&s.screen);
      }
      if (s.flags == 0) {
         EXPECT_TRUE(screenEvents.empty());
         EXPECT_TRUE(log->lines.empty());
      } else {
         // One change gives one call with its flags combined, however many bits are set.
         ASSERT_EQ(screenEvents.size(), 1u);
         EXPECT_EQ(screenEvents[0].id, s.screen.id);
         EXPECT_EQ(screenEvents[0].flags, s.flags);
      }
      if (s.line != nullptr) {
         EXPECT_EQ(Count(s.line), 1);
      }
   }
}

TEST_F(SWBScreenTest, OverlapIsLoggedOnceEachWay)
{
   const char *on = "SWBScreen: Screen topology contains overlapping screens.\n";
   const char *off = "SWBScreen: Screen topology no longer contains overlapping screens.\n";
   // Screen 0 ends at x 800 exactly where screen 1 begins; a shared edge is no overlap.
   SWBScreen a = Screen(0, 0, 0, 800, 600), b = Screen(1, 800, 0, 800, 600);
   SWBScreen_Define(&a);
   SWBScreen_Define(&b);
   EXPECT_EQ(Count(on) + Count(off), 0);
   // Screen 1 now covers the last 100 columns of screen 0. The move to y 10 that follows still
   // overlaps, so nothing further is logged.
   b.x = 700;
   SWBScreen_Define(&b);
   b.y = 10;
   SWBScreen_Define(&b);
   EXPECT_EQ(Count(on), 1);
   b.x = 800;
   b.y = 0;
   SWBScreen_Define(&b);
   // Defining a screen again while the layout is free of overlap must not repeat the second
   // message.
   SWBScreen_Define(&a);
   EXPECT_EQ(Count(on), 1);
   EXPECT_EQ(Count(off), 1);
}

TEST_F(SWBScreenTest, HighWaterMarkFollowsTheHighestScreen)
{
   for (uint32_t id : { 0u, 3u, 5u }) {
      SWBScreen s = Screen(id, (int32_t)id * 100, 0, 100, 100);
      SWBScreen_Define(&s);
   }
   // The mark is the highest defined id plus one. Removing 3 leaves it at 6 because of screen 5;
   // removing 5 then drops it past the free ids to 1.
   SWBScreen_Destroy(SWBScreen_Lookup(3));
   EXPECT_EQ(SWBScreen_HighWaterMark(), 6u);
   SWBScreen_Destroy(SWBScreen_Lookup(5));
   EXPECT_EQ(SWBScreen_HighWaterMark(), 1u);
   EXPECT_EQ(SWBScreen_Count(), 1u);
   uint32_t iter;
   SWBScreen_IterInit(&iter);
   EXPECT_EQ(SWBScreen_IterNext(&iter), SWBScreen_Lookup(0));
   EXPECT_EQ(SWBScreen_IterNext(&iter), nullptr);
}

TEST_F(SWBScreenTest, TilingAndNearestScreen)
{
   SWBScreen a = Screen(0, 0, 0, 1024, 768), b = Screen(1, 1024, 0, 1280, 1024);
   SWBScreen_Define(&a);
   SWBScreen_Define(&b);
   // The bounds are 2304 by 1024, but screen 0 is only 768 high, which leaves the area below it
   // uncovered. With both at 768 the bounds are filled.
   EXPECT_FALSE(SWBScreen_TilesDesktop());
   Rect bounds;
   SWB_GetDesktopBounds(&bounds);
   EXPECT_EQ(bounds.right, 2304);
   EXPECT_EQ(bounds.bottom, 1024);
   b.height = 768;
   SWBScreen_Define(&b);
   EXPECT_TRUE(SWBScreen_TilesDesktop());

   /* A gap of 200 pixels between the screens; the point is 50 from screen 1. */
   b.x = 1224;
   SWBScreen_Define(&b);
   Point gap = { 1174, 900 };
   SWBScreen found;
   Point offset;
   // The point lies in the gap and below both screens, so the exact search fails. The nearest
   // search picks screen 1 and pulls the point onto it: x goes to column 0, and y 900 to the last
   // row, 767.
   EXPECT_FALSE(SWB_FindScreenAtPoint(&gap, false, &offset, &found));
   ASSERT_TRUE(SWB_FindScreenAtPoint(&gap, true, &offset, &found));
   EXPECT_EQ(found.id, 1u);
   EXPECT_EQ(offset.x, 0);
   EXPECT_EQ(offset.y, 767);
   Point inside = { 1300, 10 };
   ASSERT_TRUE(SWB_FindScreenAtPoint(&inside, false, &offset, &found));
   EXPECT_EQ(found.id, 1u);
   // The offset is relative to the screen: 1300 - 1224 = 76.
   EXPECT_EQ(offset.x, 76);
}

TEST_F(SWBScreenTest, OversizedScreenEndsTheProgram)
{
   SWBScreen big = Screen(0, 0, 0, 16385, 10);
   EXPECT_DEATH(SWBScreen_Define(&big), "VERIFY qel/swb/swbScreen:[0-9]+\n");
   // The size is small here, so the id is what ends the program.
   SWBScreen badId = Screen(16, 0, 0, 10, 10);
   EXPECT_DEATH(SWBScreen_Define(&badId), "VERIFY qel/swb/swbScreen:[0-9]+\n");
}

/* Which surface each screen is presented from, by format and setting. */
TEST_F(SWBScreenTest, PresentedSurfaceByFormat)
{
   struct Row {
      const char *what;
      uint32_t format;
      bool allowARGB;
      bool composed;
   } rows[] = {
      { "X8R8G8B8 is shown directly", SVGA3D_X8R8G8B8, true, false },
      { "A8R8G8B8 is shown directly when allowed", SVGA3D_A8R8G8B8, true, false },
      { "A8R8G8B8 is composed when not allowed", SVGA3D_A8R8G8B8, false, true },
      { "R5G6B5 is always composed", SVGA3D_R5G6B5, true, true },
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.what);
      // The setting is changed before the screen and its surface are set, so the whole row runs
      // under it.
      qelGlobals.config.qel_swb_allowScreenCompARGB = r.allowARGB;
      SWBScreen s = Screen(0, 0, 0, 64, 32);
      SWBScreen_Define(&s);
      uint32_t sid = DefineSurface(r.format, 64, 32, 7);
      SWBScreenComp_SetScreenSurface(0, (int32_t)sid);
      Frame();
      int32_t presented = SWBScreenComp_GetScreenSurface(0);
      // Checks who owns a composed surface, not just which id is presented; a directly shown
      // surface leaves nothing to free.
      EXPECT_EQ(screenComp.screens[0].ownsComposed != 0, r.composed);
      if (r.composed) {
         ASSERT_NE(presented, (int32_t)sid);
         ASSERT_GE(presented, 0);
         const RenderOpsSurface *comp = QELRenderOps_GetSurface((uint32_t)presented);
         EXPECT_EQ(comp->format, (uint32_t)SVGA3D_X8R8G8B8);
         EXPECT_EQ(comp->qelType, (uint32_t)QELTYPE_SCREEN_COMP);
         if (r.format == SVGA3D_A8R8G8B8) {
            /* Same bits, so the copy is exact. */
            EXPECT_EQ(memcmp(Pixels(sid), Pixels((uint32_t)presented), 64 * 32 * 4), 0);
         }
      } else {
         EXPECT_EQ(presented, (int32_t)sid);
      }
      // The screen goes before the surface it shows, and its composed surface goes with it.
      SWBScreen_Destroy(&s);
      EXPECT_EQ(screenComp.screens[0].ownsComposed, 0);
      QELRenderOps_DestroySurface(QELRenderOps_Installed(), sid);
   }
}

// Configure runs inside the base SetUp before anything powers on, so compositing starts with the
// setting in place. Under it even X8R8G8B8, otherwise shown directly, is composed.
class SWBForcedCompTest : public SWBScreenTest {
   void Configure(QELConfigBlock *c) override { c->qel_swb_forceScreenComposition = true; }
};

TEST_F(SWBForcedCompTest, FirstFrameCopiesTheWholeScreenThenOnlyDamage)
{
   SWBScreen s = Screen(0, 0, 0, 256, 128);
   SWBScreen_Define(&s);
   /* Take the define's own damage without a composition step. */
   SWBScreenComp_Update();
   SWBScreenComp_EndFrame();
   uint32_t sid = DefineSurface(SVGA3D_X8R8G8B8, 256, 128, 3);
   SWBScreenComp_SetScreenSurface(0, (int32_t)sid);
   /* No damage at all: the full copy still happens on the first composition. */
   Frame();
   int32_t comp = SWBScreenComp_GetScreenSurface(0);
   ASSERT_NE(comp, (int32_t)sid);
   EXPECT_EQ(memcmp(Pixels(sid), Pixels((uint32_t)comp), 256 * 128 * 4), 0);

   /* Later frames copy only the damaged tiles. */
   uint32_t *src = Pixels(sid), *dst = Pixels((uint32_t)comp);
   // Every source pixel now differs from the composed copy, so an equal pixel after the next frame
   // must have been copied in that frame.
   for (uint32_t i = 0; i < 256 * 128; i++) {
      src[i] = ~src[i];
   }
   // The rectangle lies within the first 64 by 64 tile. Damage is widened to whole tiles, so pixel
   // (63, 63) is copied as well, while (200, 100) keeps its old value.
   Rect damage = { 10, 10, 20, 20 };
   SWBScreenComp_AddDamage(0, &damage);
   EXPECT_EQ(SWBScreenComp_Update(), 1u);
   SWBScreenComp_Compose();
   SWBScreenComp_EndFrame();
   EXPECT_EQ(dst[15 * 256 + 15], src[15 * 256 + 15]);
   EXPECT_EQ(dst[63 * 256 + 63], src[63 * 256 + 63]);     /* same 64-pixel tile */
   EXPECT_NE(dst[100 * 256 + 200], src[100 * 256 + 200]); /* outside the tile */
   SWBScreen_Destroy(&s);
   QELRenderOps_DestroySurface(QELRenderOps_Installed(), sid);
}

TEST_F(SWBForcedCompTest, ScreenWithoutSurfaceIsComposedOpaqueBlack)
{
   SWBScreen s = Screen(0, 0, 0, 32, 32);
   SWBScreen_Define(&s);
   Frame();
   int32_t comp = SWBScreenComp_GetScreenSurface(0);
   ASSERT_GE(comp, 0);
   // Samples the first pixel, one inside at (5, 5) and the last one, index 1023.
   for (uint32_t i : { 0u, 5u * 32 + 5, 32u * 32 - 1 }) {
      EXPECT_EQ(Pixels((uint32_t)comp)[i], 0xff000000u);
   }
}

TEST_F(SWBScreenTest, IndexedScreenWithoutPaletteImageIsComposedBlack)
{
   SWBScreen s = Screen(0, 0, 0, 16, 8);
   SWBScreen_Define(&s);
   uint32_t sid = DefineSurface(SVGA3D_P8, 16, 8, 5);
   SWBScreenComp_SetScreenSurface(0, (int32_t)sid);
   Frame();
   int32_t comp = SWBScreenComp_GetScreenSurface(0);
   ASSERT_GE(comp, 0);
   ASSERT_NE(comp, (int32_t)sid);
   // The surface's own byte for this pixel is 28, so the black comes from composing without a
   // palette and not from an empty source.
   EXPECT_EQ(Pixels((uint32_t)comp)[3 * 16 + 7], 0xff000000u);
   SWBScreen_Destroy(&s);
   QELRenderOps_DestroySurface(QELRenderOps_Installed(), sid);
}

TEST_F(SWBScreenTest, NoConsoleComposesNothing)
{
   SWBScreen s = Screen(0, 0, 0, 32, 32);
   SWBScreen_Define(&s);
   qelGlobals.config.qel_noConsole = true;
   // Nothing is reported while there is no console, yet the damage of the define is kept: the next
   // Update, with the setting off, returns 1. After EndFrame it is used up and Update returns 0.
   EXPECT_EQ(SWBScreenComp_Update(), 0u);
   qelGlobals.config.qel_noConsole = false;
   EXPECT_EQ(SWBScreenComp_Update(), 1u);
   SWBScreenComp_EndFrame();
   EXPECT_EQ(SWBScreenComp_Update(), 0u);
}

TEST_F(SWBScreenTest, ResizeDamagesTheWholeNewBounds)
{
   SWBScreen s = Screen(0, 0, 0, 64, 64);
   SWBScreen_Define(&s);
   // Uses up the damage of the define, so what the later Update finds is due to the resize.
   SWBScreenComp_Update();
   SWBScreenComp_EndFrame();
   s.width = 200;
   SWBScreen_Define(&s);
   EXPECT_EQ(SWBScreenComp_Update(), 1u);
   Rect box;
   Region_GetBoundingBox(SWBScreenComp_GetFrameDamage(0), &box);
   EXPECT_EQ(box.right, 200);
   EXPECT_EQ(box.bottom, 64);
}

TEST_F(SWBScreenTest, ManyPendingRectanglesScheduleOneFlush)
{
   SWBScreen s = Screen(0, 0, 0, 4096, 2048);
   SWBScreen_Define(&s);
   SWBScreenComp_Update();
   SWBScreenComp_EndFrame();
   /* 1 x 1 rectangles two tiles apart stay separate rectangles. */
   auto add = [](int i) {
      // Fills 32 columns of 128 pixels, then goes on to the next row: i = 33 gives the rectangle
      // (128, 128, 129, 129). The 32 columns span exactly the 4096 pixels of the screen.
      Rect r = { (i % 32) * 128, (i / 32) * 128, (i % 32) * 128 + 1, (i / 32) * 128 + 1 };
      SWBScreenComp_AddDamage(0, &r);
   };
   for (int i = 0; i < 65; i++) {
      add(i);
   }
   EXPECT_EQ(screenComp.screens[0].pendingDamage.count, 65u);
   EXPECT_EQ(screenComp.flushOwner.posted, 0);
   // The 66th rectangle is the one that posts the flush; 65 are still left waiting.
   add(65);
   EXPECT_EQ(screenComp.flushOwner.posted, 1);
   /* A second post of the same owner would end the program. */
   add(66);
   add(67);
   // The flush runs from the poll loop and moves all rectangles from pending to frame damage: 65,
   // the one that posted it and the two added while it was waiting make 68.
   ASSERT_TRUE(nvltest::RunPollUntil([] { return screenComp.flushOwner.posted == 0; }, 5000));
   EXPECT_EQ(screenComp.screens[0].pendingDamage.count, 0u);
   EXPECT_EQ(screenComp.screens[0].frameDamage.count, 68u);
}

TEST_F(SWBScreenTest, ReleaseBeforeARendererSwitchDropsEverySurface)
{
   // Makes the A8R8G8B8 surface go through a composed one, so there is an owned surface to
   // release.
   qelGlobals.config.qel_swb_allowScreenCompARGB = false;
   SWBScreen s = Screen(0, 0, 0, 16, 16);
   SWBScreen_Define(&s);
   uint32_t sid = DefineSurface(SVGA3D_A8R8G8B8, 16, 16, 1);
   SWBScreenComp_SetScreenSurface(0, (int32_t)sid);
   Frame();
   ASSERT_EQ(screenComp.screens[0].ownsComposed, 1);
   SWBScreenComp_ReleaseSurfaces();
   EXPECT_EQ(screenComp.screens[0].ownsComposed, 0);
   EXPECT_EQ(screenComp.screens[0].screenSurfaceId, -1);
   EXPECT_EQ(screenComp.screens[0].presentedSurfaceId, -1);
   EXPECT_EQ(screenComp.screens[0].screenFormat, 0u);
   // Releasing only made compositing forget this surface; it was defined by the test and is still
   // the test's to destroy.
   QELRenderOps_DestroySurface(QELRenderOps_Installed(), sid);
}

} // namespace
