/*
 * Window compositing on the CPU renderer: the window surface against
 * references built with the raster calls, the direct path, cursors and
 * overlays, damage collapse and the refresh-rate limit. A test backend in
 * the multiplexer's X11 slot records every presentation.
 */
#include "fakeClock.h"
#include "swbFixture.h"

#include "hwinMux.h"
#include "qelFrame.h"
#include "raster.h"
#include "svga3dLogicOps.h"
#include "swbWinComp.h"

#include <algorithm>

using namespace swbtest;

namespace {

struct Present {
   uint32_t windowId;
   int32_t surfaceId;
   Rect bounds;
   uint32_t rects;
};

std::vector<Present> presents;
bool presentFails;

bool
TestStart(uint8_t *outFlag, void *)
{
   *outFlag = 0;
   return true;
}

bool
TestDefine(const SWBWindow *, uint32_t, void *)
{
   return true;
}

bool
TestPresent(const SWBWindow *window, int32_t surfaceId, const Region *damage, void *)
{
   Rect bounds;
   Region_GetBoundingBox((Region *)damage, &bounds);
   presents.push_back({ window->id, surfaceId, bounds, damage->count });
   return !presentFails;
}

const HWinBackend kTestBackend = {
   HWIN_BACKEND_X11, TestStart, nullptr, nullptr, TestDefine, nullptr,
   nullptr, nullptr, TestPresent, nullptr, nullptr,
};

std::atomic<uint64_t> &fakeNow = nvltest::FakeClockUs::now;

class SWBWinCompTest : public SWBFixture {
protected:
   void SetUp() override
   {
      SWBFixture::SetUp();
      qelGlobals.config.qel_windowRegionComplexityLimit = 128;
      qelGlobals.config.qel_windowRegionTileSize = 64;
      qelGlobals.config.qel_allowFrameWatchingChecks = true;
      qelGlobals.config.qel_allowCursorScaleUp = true;
      qelGlobals.config.qel_allowCursorScaleDown = true;
      fakeNow = 5000000000ull;
      QEL_SetClock(nvltest::FakeClockUs::Now);
      presents.clear();
      presentFails = false;
      QELFrame_PowerOn();
      HWinMux_Init();
      HWinMux_SetBackendForTest(HWIN_BACKEND_X11, &kTestBackend);
      HWinMux_PowerOn();
      ASSERT_TRUE(HWinMux_SwitchBackend(HWIN_BACKEND_X11));
      SWBCursor_PowerOn();
      SWBWinComp_PowerOn();
   }
   void TearDown() override
   {
      SWBWindow_DestroyAll();
      SWBWinComp_PowerOff();
      for (uint32_t sid : patternSurfaces) {
         QELRenderOps_DestroySurface(QELRenderOps_Installed(), sid);
      }
      SWBCursor_PowerOff();
      HWinMux_PowerOff();
      HWinMux_SetBackendForTest(HWIN_BACKEND_X11, nullptr);
      HWinMux_Exit();
      QELFrame_PowerOff();
      QEL_SetClock(nullptr);
      SWBFixture::TearDown();
   }

   /* A screen with its own patterned surface; returns the surface. */
   uint32_t PatternScreen(uint32_t id, int32_t x, int32_t y, int32_t w, int32_t h)
   {
      SWBScreen s = Screen(id, x, y, w, h);
      SWBScreen_Define(&s);
      uint32_t sid = QELRenderOps_DefineSurface(QELRenderOps_Installed(), 0x28, 0, 2, 6,
                                                QELTYPE_VGA_SCREEN, SVGA3D_X8R8G8B8, 1, 1, 0, 0,
                                                (uint64_t)w | ((uint64_t)h << 32), 1, 1, 0);
      uint32_t *p = Pixels(sid);
      for (int32_t i = 0; i < w * h; i++) {
         p[i] = 0xff000000u | ((id + 1) * 0x3f0000u) | (uint32_t)((i * 37) & 0xff00) | (uint32_t)(i & 0xff);
      }
      SWBScreenComp_SetScreenSurface(id, (int32_t)sid);
      patternSurfaces.push_back(sid);
      return sid;
   }
   std::vector<uint32_t> patternSurfaces;
   static uint32_t *Pixels(uint32_t sid) { return (uint32_t *)QELBasicOps_SurfaceBlock(sid); }

   SWBWindow RenderingWindow(uint32_t id, int32_t screen, Rect src, Rect dest, uint32_t scale = 1)
   {
      SWBWindow w = Window(id, screen, src, dest);
      w.flags |= SWB_WINDOW_IS_RENDERING;
      w.pixelScale = scale;
      w.hostWindowWidth = (uint32_t)dest.right;
      w.hostWindowHeight = (uint32_t)dest.bottom;
      return w;
   }
   /* One frame as the frame module runs it. */
   void Frame()
   {
      uint16_t mask = SWBScreenComp_Update();
      SWBScreenComp_Compose();
      SWBWinComp_Compose(mask);
      SWBScreenComp_EndFrame();
   }
   /* The window surface as rows of pixels. */
   std::vector<uint32_t> Surface(uint32_t windowId, uint32_t *w, uint32_t *h)
   {
      int32_t sid = SWBWinComp_GetWindowSurface(windowId);
      EXPECT_GE(sid, 0);
      const RenderOpsSurface *s = QELRenderOps_GetSurface((uint32_t)sid);
      *w = s->width;
      *h = s->height;
      uint32_t *p = Pixels((uint32_t)sid);
      return std::vector<uint32_t>(p, p + (size_t)s->width * s->height);
   }
};

/* Screen 0 (64 x 48 at 0, 0) and screen 1 (32 x 48 at 64, 0) under a 96 x 64 desktop source. */
struct TwoScreens {
   uint32_t a, b;
};

TEST_F(SWBWinCompTest, TwoScreensInOneWindowAtScaleOneAndTwo)
{
   TwoScreens t{ PatternScreen(0, 0, 0, 64, 48), PatternScreen(1, 64, 0, 32, 48) };
   /* The reference at scale 1: both screens copied, black below them. */
   std::vector<uint32_t> ref(96 * 64, 0xff000000u);
   Raster_CopyRect(ref.data(), 96 * 4, Pixels(t.a), 64 * 4, 4, 0, 0, 0, 0, 64, 48);
   Raster_CopyRect(ref.data(), 96 * 4, Pixels(t.b), 32 * 4, 4, 0, 0, 64, 0, 32, 48);

   struct Row {
      const char *what;
      uint32_t scale;
   } rows[] = { { "pixel scale 1", 1 }, { "pixel scale 2", 2 } };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.what);
      SWBWindow w = RenderingWindow(0, -1, Rect{ 0, 0, 96, 64 }, Rect{ 0, 0, 96, 64 }, r.scale);
      /* The multiplexer stopped the backend with the last window. */
      ASSERT_TRUE(HWinMux_SwitchBackend(HWIN_BACKEND_X11));
      SWBWindow_Define(&w);
      presents.clear();
      Frame();
      uint32_t sw, sh;
      std::vector<uint32_t> got = Surface(0, &sw, &sh);
      ASSERT_EQ(sw, 96 * r.scale);
      ASSERT_EQ(sh, 64 * r.scale);
      size_t wrong = 0;
      for (uint32_t y = 0; y < sh; y++) {
         for (uint32_t x = 0; x < sw; x++) {
            wrong += (got[(size_t)y * sw + x] & 0xffffffu) !=
                     (ref[(size_t)(y / r.scale) * 96 + x / r.scale] & 0xffffffu);
         }
      }
      EXPECT_EQ(wrong, 0u);
      ASSERT_EQ(presents.size(), 1u);
      EXPECT_EQ(presents[0].surfaceId, SWBWinComp_GetWindowSurface(0));
      EXPECT_EQ(presents[0].bounds.right, (int32_t)sw);
      SWBWindow_Destroy(SWBWindow_Lookup(0));
   }
}

TEST_F(SWBWinCompTest, NonIntegerScaleCollapsesDamageToOneRectangle)
{
   uint32_t a = PatternScreen(0, 0, 0, 64, 48);
   SWBWindow w = RenderingWindow(0, -1, Rect{ 0, 0, 64, 48 }, Rect{ 0, 0, 96, 72 });
   SWBWindow_Define(&w);
   Frame();
   uint32_t sw, sh;
   std::vector<uint32_t> got = Surface(0, &sw, &sh);
   std::vector<uint32_t> ref(96 * 72, 0);
   Rect dst = { 0, 0, 96, 72 }, src = { 0, 0, 64, 48 };
   Raster_ScaleRect(ref.data(), 96 * 4, &dst, &dst, Pixels(a), 64 * 4, &src, RASTER_SCALE_FILTER);
   size_t wrong = 0;
   for (size_t i = 0; i < ref.size(); i++) {
      wrong += (got[i] & 0xffffffu) != (ref[i] & 0xffffffu);
   }
   EXPECT_EQ(wrong, 0u);

   /* Two separate damaged spots become one presented rectangle. */
   presents.clear();
   Rect d1 = { 0, 0, 4, 4 }, d2 = { 50, 40, 54, 44 };
   SWBScreenComp_AddDamage(0, &d1);
   SWBScreenComp_AddDamage(0, &d2);
   Frame();
   ASSERT_EQ(presents.size(), 1u);
   EXPECT_EQ(presents[0].rects, 1u);
   EXPECT_LE(presents[0].bounds.left, 0);
   EXPECT_GE(presents[0].bounds.right, 81);
}

TEST_F(SWBWinCompTest, WholeScreenWindowIsPresentedFromTheScreenUntilTheDebugText)
{
   uint32_t a = PatternScreen(0, 0, 0, 64, 48);
   SWBWindow w = RenderingWindow(0, 0, Rect{ 0, 0, 64, 48 }, Rect{ 0, 0, 64, 48 });
   SWBWindow_Define(&w);
   Frame();
   ASSERT_EQ(presents.size(), 1u);
   EXPECT_EQ(presents[0].surfaceId, (int32_t)a);
   EXPECT_EQ(SWBWinComp_GetDirectScreen(0), 0);
   /* Nothing is copied into a window surface: the window has none. */
   EXPECT_EQ(SWBWinComp_GetWindowSurface(0), -1);
   uint32_t sw, sh;

   qelGlobals.config.qel_enableDebugTextOverlay = true;
   presents.clear();
   Frame();
   ASSERT_EQ(presents.size(), 1u);
   EXPECT_EQ(presents[0].surfaceId, SWBWinComp_GetWindowSurface(0));
   EXPECT_EQ(presents[0].bounds.right, 64);   /* damaged whole */
   std::vector<uint32_t> got = Surface(0, &sw, &sh);
   /* "R" in the first cell: white glyph pixels on black, the rest of the window the screen. */
   int white = 0, black = 0;
   for (int y = 0; y < 8; y++) {
      for (int x = 0; x < 8; x++) {
         uint32_t px = got[(size_t)y * 64 + x] & 0xffffffu;
         white += px == 0xffffff;
         black += px == 0;
      }
   }
   EXPECT_GT(white, 0);
   EXPECT_EQ(white + black, 64);
   EXPECT_EQ(got[40 * 64 + 40] & 0xffffffu, Pixels(a)[40 * 64 + 40] & 0xffffffu);
   qelGlobals.config.qel_enableDebugTextOverlay = false;
}

TEST_F(SWBWinCompTest, CursorsAreDrawnOverTheComposedPicture)
{
   uint32_t a = PatternScreen(0, 0, 0, 64, 48);
   std::vector<uint32_t> screen(Pixels(a), Pixels(a) + 64 * 48);

   /* A masked 2 x 2 cursor: opaque red, transparent, inverting, black. */
   uint32_t andMask[4] = { 0, 0xffffffffu, 0xffffffffu, 0 };
   uint32_t xorImage[4] = { 0xffff0000u, 0, 0xffffffu, 0 };
   RasterCursor masked = { RASTER_CURSOR_MASKED, 0, 0, 2, 2, 32, 32,
                           (uint8_t *)andMask, (uint8_t *)xorImage, nullptr };
   /* An alpha 2 x 2 cursor: half-transparent premultiplied white, and clear pixels. */
   uint32_t alpha[4] = { 0x80808080u, 0, 0, 0xff00ff00u };
   RasterCursor blended = { RASTER_CURSOR_ALPHA, 0, 0, 2, 2, 0, 32, nullptr, nullptr,
                            (uint8_t *)alpha };

   SWBWindow w = RenderingWindow(0, -1, Rect{ 0, 0, 64, 48 }, Rect{ 0, 0, 64, 48 });
   w.flags |= SWB_WINDOW_ENABLE_MOUSE;
   SWBWindow_Define(&w);
   SWBWinComp_SetDrawCursor(true, -1);
   SWBCursorState st = { 1, 10, 20, -1 };
   SWBCursor_SetState(&st);

   struct Row {
      const char *what;
      RasterCursor *cursor;
   } rows[] = { { "AND then XOR", &masked }, { "alpha blended", &blended } };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.what);
      SWBCursor_Define(r.cursor);
      SWBWinComp_CursorChanged();
      SWBScreenComp_DamageScreen(0);
      Frame();
      uint32_t sw, sh;
      std::vector<uint32_t> got = Surface(0, &sw, &sh);
      std::vector<uint32_t> ref = screen;
      if (r.cursor == &masked) {
         Raster_ROPCopyRect(ref.data(), 64 * 4, andMask, 8, 4, 0, 0, 1, 10, 20, 2, 2);   /* AND */
         Raster_ROPCopyRect(ref.data(), 64 * 4, xorImage, 8, 4, 0, 0, 6, 10, 20, 2, 2);   /* XOR */
      } else {
         SVGA3dBlt_BlendRect32(alpha, 0, 0, 8, ref.data(), 10, 20, 64 * 4, 2, 2);
      }
      for (int y = 20; y < 22; y++) {
         for (int x = 10; x < 12; x++) {
            EXPECT_EQ(got[(size_t)y * 64 + x] & 0xffffffu, ref[(size_t)y * 64 + x] & 0xffffffu)
               << x << "," << y;
         }
      }
      EXPECT_EQ(got[0] & 0xffffffu, screen[0] & 0xffffffu);
   }
}

/*
 * A window that would draw the guest cursor (mouse enabled, draw-cursor on)
 * while there is no cursor to draw stays presented from its screen, with no
 * surface of its own; once the cursor shows it is composed with the cursor on
 * top, and goes back to the screen (its surface given back) when the cursor
 * hides again.
 */
TEST_F(SWBWinCompTest, WindowIsComposedOnlyWhileItsCursorIsDrawn)
{
   uint32_t a = PatternScreen(0, 0, 0, 64, 48);
   std::vector<uint32_t> screen(Pixels(a), Pixels(a) + 64 * 48);
   uint32_t andMask[4] = {}, xorImage[4];
   std::fill(xorImage, xorImage + 4, 0xff123456u);
   RasterCursor solid = { RASTER_CURSOR_MASKED, 0, 0, 2, 2, 32, 32,
                          (uint8_t *)andMask, (uint8_t *)xorImage, nullptr };

   struct Row {
      const char *what;
      bool shaped;   /* a shape is defined while the cursor is not drawn */
      bool handed;   /* and compositing has taken its copy of it */
      uint8_t visible;
   } rows[] = {
      { "hidden cursor", true, true, 0 },
      { "visible but never shaped", false, true, 1 },
      { "visible, shaped, not yet handed to compositing", true, false, 1 },
   };
   SWBWindow w = RenderingWindow(0, -1, Rect{ 0, 0, 64, 48 }, Rect{ 0, 0, 64, 48 });
   w.flags |= SWB_WINDOW_ENABLE_MOUSE;
   SWBWindow_Define(&w);
   SWBWinComp_SetDrawCursor(true, -1);
   for (const Row &r : rows) {
      SCOPED_TRACE(r.what);
      SWBCursor_Undefine();
      SWBWinComp_CursorChanged();
      if (r.shaped) {
         SWBCursor_Define(&solid);
      }
      if (r.handed) {
         SWBWinComp_CursorChanged();
      }
      SWBCursorState st = { r.visible, 10, 20, -1 };
      SWBCursor_SetState(&st);

      presents.clear();
      Frame();
      SWBScreenComp_DamageScreen(0);
      Frame();
      ASSERT_EQ(presents.size(), 2u);
      for (const Present &p : presents) {
         EXPECT_EQ(p.surfaceId, (int32_t)a);
      }
      EXPECT_EQ(SWBWinComp_GetDirectScreen(0), 0);
      /* Presented from the screen, the window keeps no surface of its own. */
      EXPECT_EQ(SWBWinComp_GetWindowSurface(0), -1);
      uint32_t sw, sh;

      /* The cursor shows: composed whole, the cursor at (10, 20) over the screen. */
      SWBCursor_Define(&solid);
      SWBWinComp_CursorChanged();
      st.visible = 1;
      SWBCursor_SetState(&st);
      presents.clear();
      Frame();
      ASSERT_EQ(presents.size(), 1u);
      EXPECT_EQ(presents[0].surfaceId, SWBWinComp_GetWindowSurface(0));
      EXPECT_EQ(presents[0].bounds.right, 64);
      EXPECT_EQ(presents[0].bounds.bottom, 48);
      std::vector<uint32_t> got = Surface(0, &sw, &sh);
      for (size_t i = 0; i < got.size(); i++) {
         bool under = i / 64 >= 20 && i / 64 < 22 && i % 64 >= 10 && i % 64 < 12;
         ASSERT_EQ(got[i] & 0xffffffu, under ? 0x123456u : screen[i] & 0xffffffu) << i;
      }

      /* Hidden again: back to the screen's surface, presented whole; the window's goes. */
      st.visible = 0;
      SWBCursor_SetState(&st);
      presents.clear();
      Frame();
      ASSERT_EQ(presents.size(), 1u);
      EXPECT_EQ(presents[0].surfaceId, (int32_t)a);
      EXPECT_EQ(presents[0].bounds.right, 64);
      EXPECT_EQ(presents[0].bounds.bottom, 48);
      EXPECT_EQ(SWBWinComp_GetWindowSurface(0), -1);
   }
}

TEST_F(SWBWinCompTest, OverlaysBelowAndAboveTheCursor)
{
   PatternScreen(0, 0, 0, 64, 48);
   SWBWindow w = RenderingWindow(0, -1, Rect{ 0, 0, 64, 48 }, Rect{ 0, 0, 64, 48 });
   w.flags |= SWB_WINDOW_ENABLE_MOUSE;
   w.overlays[0] = { 7, 255, 0, Rect{ 8, 8, 12, 12 } };      /* below the cursor */
   w.overlays[1] = { 8, 255, 1, Rect{ 30, 30, 34, 34 } };    /* above it */
   w.overlays[2] = { 9, 255, 0, Rect{ 40, 0, 46, 6 } };      /* 6 x 6: the bitmap is 4 x 4 */
   SWBWindow_Define(&w);
   SWBWinComp_SetDrawCursor(true, -1);
   uint32_t andMask[16] = {}, xorImage[16];
   std::fill(xorImage, xorImage + 16, 0xff123456u);
   RasterCursor solid = { RASTER_CURSOR_MASKED, 0, 0, 4, 4, 32, 32,
                          (uint8_t *)andMask, (uint8_t *)xorImage, nullptr };
   SWBCursor_Define(&solid);
   SWBWinComp_CursorChanged();

   /* The placeholder bitmap pixel: 0xABABABAB blended over whatever lies below. */
   struct Row {
      const char *what;
      int32_t cx, cy;     /* cursor position */
      int32_t px, py;     /* the pixel looked at */
      bool cursorOnTop;
   } rows[] = {
      { "the cursor covers an overlay below it", 9, 9, 10, 10, true },
      { "an overlay above covers the cursor", 31, 31, 32, 32, false },
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.what);
      SWBCursorState st = { 1, r.cx, r.cy, -1 };
      SWBCursor_SetState(&st);
      SWBScreenComp_DamageScreen(0);
      Frame();
      uint32_t sw, sh;
      std::vector<uint32_t> got = Surface(0, &sw, &sh);
      uint32_t px = got[(size_t)r.py * 64 + r.px] & 0xffffffu;
      if (r.cursorOnTop) {
         EXPECT_EQ(px, 0x123456u);
      } else {
         EXPECT_NE(px, 0x123456u);
      }
   }
   /* The overlay whose rectangle does not match its bitmap is not drawn. */
   uint32_t sw, sh;
   std::vector<uint32_t> got = Surface(0, &sw, &sh);
   uint32_t screenPx = Pixels((uint32_t)SWBScreenComp_GetScreenSurface(0))[2 * 64 + 42];
   EXPECT_EQ(got[2 * 64 + 42] & 0xffffffu, screenPx & 0xffffffu);
}

TEST_F(SWBWinCompTest, LimitedRefreshRatePresentsOncePerPeriod)
{
   PatternScreen(0, 0, 0, 64, 48);
   SWBWindow w = RenderingWindow(0, -1, Rect{ 0, 0, 64, 48 }, Rect{ 0, 0, 64, 48 });
   w.flags |= SWB_WINDOW_LIMIT_REFRESH_RATE;
   SWBWindow_Define(&w);
   Frame();
   ASSERT_EQ(presents.size(), 1u);
   /* The CPU renderer is not accelerated: one present per 200 ms. */
   struct Step {
      uint64_t after;
      size_t presents;
   } steps[] = { { 20000, 1 }, { 150000, 1 }, { 40000, 2 } };
   for (const Step &s : steps) {
      fakeNow += s.after;
      SWBScreenComp_DamageScreen(0);
      Frame();
      EXPECT_EQ(presents.size(), s.presents) << s.after;
   }
}

TEST_F(SWBWinCompTest, FailedPresentKeepsTheDamageForTheNextFrame)
{
   PatternScreen(0, 0, 0, 64, 48);
   SWBWindow w = RenderingWindow(0, -1, Rect{ 0, 0, 64, 48 }, Rect{ 0, 0, 64, 48 });
   SWBWindow_Define(&w);
   presentFails = true;
   Frame();
   presentFails = false;
   Frame();   /* nothing new was damaged */
   ASSERT_EQ(presents.size(), 2u);
   EXPECT_EQ(presents[1].bounds.right, 64);
   EXPECT_EQ(presents[1].bounds.bottom, 48);
}

/* An exposed rectangle is X pixels: it is presented again whole at every pixel scale. */
TEST_F(SWBWinCompTest, ExposedPixelsArePresentedAgain)
{
   PatternScreen(0, 0, 0, 96, 64);
   struct Row {
      uint32_t scale;
      Rect exposed;   /* pixels */
      Rect presented;
   } rows[] = {
      { 1, { 40, 30, 90, 60 }, { 40, 30, 90, 60 } },
      { 1, { 80, 50, 200, 100 }, { 80, 50, 96, 64 } },
      /* The lower right quarter of a window of 96 x 64 points. */
      { 2, { 100, 70, 180, 120 }, { 100, 70, 180, 120 } },
      { 2, { 150, 100, 300, 200 }, { 150, 100, 192, 128 } },
   };
   for (const Row &r : rows) {
      SCOPED_TRACE("scale " + std::to_string(r.scale) + " exposed " +
                   std::to_string(r.exposed.left) + "," + std::to_string(r.exposed.top));
      ASSERT_TRUE(HWinMux_SwitchBackend(HWIN_BACKEND_X11));
      SWBWindow w = RenderingWindow(0, -1, Rect{ 0, 0, 96, 64 }, Rect{ 0, 0, 96, 64 }, r.scale);
      SWBWindow_Define(&w);
      Frame();
      presents.clear();
      SWBWinComp_ExposeRect(&SWBWindow_Lookup(0)->def, &r.exposed);
      Frame();
      /* The damage is kept in tiles: the presented bounds cover the exposed pixels. */
      ASSERT_EQ(presents.size(), 1u);
      const Rect &b = presents[0].bounds;
      Rect window = { 0, 0, 96 * (int32_t)r.scale, 64 * (int32_t)r.scale };
      EXPECT_TRUE(Rect_Contains(&b, &r.presented))
         << b.left << "," << b.top << "," << b.right << "," << b.bottom;
      EXPECT_TRUE(Rect_Contains(&window, &b));
      SWBWindow_Destroy(SWBWindow_Lookup(0));
   }
}

} // namespace
