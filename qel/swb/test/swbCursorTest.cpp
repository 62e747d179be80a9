/*
 * The guest cursor: size limits, hot-spot clamping, plane conversion
 * with and without a palette, one pending event per real change, and the
 * scaled and alpha variants window compositing asks for.
 */
#include "swbFixture.h"

#include <math.h>

#include <string>
#include <vector>

#include "raster.h"

using namespace swbtest;

namespace {

// Defines guest cursors and checks the shape that is kept, the pending event that is posted and
// the copies that conversion and scaling return. Alpha and Masked32 build cursors whose planes
// point into the fixture's vectors, so calling the same helper again changes the memory under an
// earlier cursor. CursorPosted reads bit 12 and then drains, which makes each answer cover only
// the time since the last drain; SetUp drains for the same reason, to keep power-on events out of
// the tests. Converted or scaled copies are freed by the test, while a result that is the argument
// itself is not.
class SWBCursorTest : public SWBFixture {
protected:
   void SetUp() override
   {
      SWBFixture::SetUp();
      // Set after the base SetUp, which resets the whole configuration, and before the cursor code
      // powers on.
      qelGlobals.config.qel_allowCursorScaleUp = true;
      qelGlobals.config.qel_allowCursorScaleDown = true;
      qelGlobals.config.qel_convertANDXORCursor = true;
      SWBCursor_PowerOn();
      Drain();
   }
   void TearDown() override
   {
      // The cursor goes first and its events are drained while the locks and renderer of the base
      // fixture still exist.
      SWBCursor_PowerOff();
      Drain();
      SWBFixture::TearDown();
   }
   /* Pending events posted since the last drain, bit 12 only. */
   bool CursorPosted()
   {
      // Read before the drain, which takes the event away.
      bool posted = QEL_IsEventPending(12);
      Drain();
      return posted;
   }
   void Drain()
   {
      // Pending events are processed with the GL lock held, and the lock is given back so that the
      // test body runs without it.
      QELGLLock_Acquire();
      QEL_ProcessAllPendingEvents(false);
      QELGLLock_Release();
   }
   RasterCursor Alpha(uint32_t w, uint32_t h, uint32_t hotX, uint32_t hotY)
   {
      pixels.assign((size_t)w * h, 0x80402010u);
      RasterCursor c = {};
      c.type = RASTER_CURSOR_ALPHA;
      c.hotX = hotX;
      c.hotY = hotY;
      c.width = w;
      c.height = h;
      c.alphaImage = (uint8_t *)pixels.data();
      return c;
   }
   /* A masked cursor of 32-bit planes. */
   RasterCursor Masked32(uint32_t w, uint32_t h)
   {
      // Zero in both planes is an opaque black pixel, so a test writes only the pixels it cares
      // about.
      andPlane.assign((size_t)w * h, 0);
      xorPlane.assign((size_t)w * h, 0);
      RasterCursor c = {};
      c.type = RASTER_CURSOR_MASKED;
      c.width = w;
      c.height = h;
      c.andDepth = c.depth = 32;
      c.andMask = (uint8_t *)andPlane.data();
      c.xorImage = (uint8_t *)xorPlane.data();
      return c;
   }
   std::vector<uint32_t> pixels, andPlane, xorPlane;
};

TEST_F(SWBCursorTest, HotSpotIsClampedIntoTheCursor)
{
   // Hot-spot x 70 lies outside a width of 64 and becomes 63, the last column; y 3 is inside and
   // stays.
   RasterCursor c = Alpha(64, 64, 70, 3);
   SWBCursor_Define(&c);
   const SWBCursorShape *s = SWBCursor_GetShape();
   ASSERT_NE(s, nullptr);
   EXPECT_EQ(s->hotX, 63u);
   EXPECT_EQ(s->hotY, 3u);
   EXPECT_EQ(memcmp(s->alphaImage, pixels.data(), 64 * 64 * 4), 0);
}

TEST_F(SWBCursorTest, BadSizesUndefineTheCursor)
{
   EXPECT_EQ(SWBCursor_GetMaxSize(), 4096u);
   struct Row {
      const char *what;
      uint32_t w, h;
      uint32_t type;
      const char *second;
   } rows[] = {
      { "alpha width 0", 0, 16, RASTER_CURSOR_ALPHA, "QEL SWBCursor: Invalid alpha cursor size.\n" },
      { "alpha wider than the maximum", 4097, 1, RASTER_CURSOR_ALPHA,
        "QEL SWBCursor: Invalid alpha cursor size.\n" },
      { "masked width 0", 0, 16, RASTER_CURSOR_MASKED,
        "QEL SWBCursor: Invalid color cursor size.\n" },
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.what);
      // A good cursor is defined first. Its disappearance then shows that a bad size removes the
      // old shape instead of leaving it in place.
      RasterCursor ok = Alpha(8, 8, 0, 0);
      SWBCursor_Define(&ok);
      ASSERT_TRUE(SWBCursor_IsDefined());
      log->lines.clear();
      RasterCursor c = r.type == RASTER_CURSOR_ALPHA ? Alpha(r.w, r.h, 0, 0) : Masked32(r.w, r.h);
      SWBCursor_Define(&c);
      EXPECT_FALSE(SWBCursor_IsDefined());
      EXPECT_EQ(SWBCursor_GetShape(), nullptr);
      EXPECT_EQ(Count("QEL SWBCursor: Invalid cursor size.\n"), 1);
      EXPECT_EQ(Count(r.second), 1);
   }
   /* A 4097-wide masked cursor passes the plane limit but not the size check. */
   RasterCursor wide = Masked32(4097, 1);
   log->lines.clear();
   SWBCursor_Define(&wide);
   EXPECT_EQ(Count("QEL SWBCursor: Invalid color cursor size.\n"), 1);
}

TEST_F(SWBCursorTest, IdenticalShapePostsOnce)
{
   RasterCursor c = Alpha(16, 16, 1, 1);
   SWBCursor_Define(&c);
   EXPECT_TRUE(CursorPosted());
   SWBCursor_Define(&c);
   EXPECT_FALSE(CursorPosted());
   // The cursor still points into this vector, so one of its 256 pixels changes without building a
   // new cursor, and the shape counts as different again.
   pixels[5] = 0;
   SWBCursor_Define(&c);
   EXPECT_TRUE(CursorPosted());
}

TEST_F(SWBCursorTest, IndexedCursorNeedsAPalette)
{
   std::vector<uint8_t> mask(Raster_CalcImageSize(4, 2, 1), 0x00);
   std::vector<uint8_t> image(Raster_CalcImageSize(4, 2, 8), 0);
   // Pixel 1 of the first row uses palette index 2; the other pixels use index 0.
   image[1] = 2;
   RasterCursor c = {};
   c.type = RASTER_CURSOR_MIXED_DEPTH;
   c.width = 4;
   c.height = 2;
   c.andDepth = 1;
   c.depth = 8;
   c.andMask = mask.data();
   c.xorImage = image.data();
   SWBCursor_Define(&c);
   EXPECT_FALSE(SWBCursor_IsDefined());
   EXPECT_EQ(Count("QEL SWBCursor: Failed to define cursor: Unreasonable mode (depth=8, "
                   "srcBPP=8, pseudocolor=0).\n"), 1);
   EXPECT_EQ(Count("QEL SWBCursor: Failed to convert color cursor planes.\n"), 1);

   uint32_t palette[256] = {};
   // Only entry 2 has a colour, so 0x112233 at pixel 1 can come from nowhere else.
   palette[2] = 0x00112233;
   SWBCursor_SetPalette(palette);
   SWBCursor_Define(&c);
   const SWBCursorShape *s = SWBCursor_GetShape();
   ASSERT_NE(s, nullptr);
   EXPECT_EQ(s->type, (uint32_t)RASTER_CURSOR_MASKED);
   // The 1-bit mask and the 8-bit image come out as a 24-bit and a 32-bit depth. The colour check
   // below masks off the top byte and compares only the colour.
   EXPECT_EQ(s->andDepth, 24u);
   EXPECT_EQ(s->depth, 32u);
   EXPECT_EQ(((const uint32_t *)s->xorImage)[1] & 0xffffff, 0x112233u);
   EXPECT_EQ(((const uint32_t *)s->andMask)[1], 0u);
   // Takes the event of the define, leaving the next CursorPosted to answer for the palette alone.
   Drain();
   /* A new palette converts the saved planes again. */
   palette[2] = 0x00445566;
   SWBCursor_SetPalette(palette);
   EXPECT_TRUE(CursorPosted());
   // The shape is fetched again because converting the planes anew may have replaced the one s
   // points to.
   EXPECT_EQ(((const uint32_t *)SWBCursor_GetShape()->xorImage)[1] & 0xffffff, 0x445566u);
}

TEST_F(SWBCursorTest, ToAlphaKeepsWhatAlphaCannotShow)
{
   // A masked pixel is (screen AND mask) XOR colour. Inverting depends on what is on the screen,
   // and a mask of 0x00ff00 keeps only the screen's green; one alpha value per pixel can express
   // neither.
   struct Row {
      const char *what;
      uint32_t andValue, xorValue;
      bool converts;
      uint32_t alpha;
   } rows[] = {
      { "transparent", 0xffffff, 0, true, 0 },
      { "opaque colour", 0, 0x123456, true, 0xff123456 },
      { "inverting", 0xffffff, 0xffffff, false, 0 },
      { "partly masked", 0x00ff00, 0, false, 0 },
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.what);
      // Must come before the writes to the planes, since the helper refills them with zeros.
      RasterCursor c = Masked32(2, 1);
      andPlane[0] = 0xffffff;   /* pixel 0 transparent, pixel 1 the row's kind */
      andPlane[1] = r.andValue;
      xorPlane[1] = r.xorValue;
      // Starts as true, so the rows that do not convert prove that the call writes false.
      bool converted = true;
      const SWBCursorShape *a = SWBCursor_ToAlpha(&c, &converted);
      EXPECT_EQ(converted, r.converts);
      if (!r.converts) {
         // The argument itself comes back; it lives on the stack and must not be freed.
         EXPECT_EQ(a, &c);
         continue;
      }
      ASSERT_NE(a, &c);
      EXPECT_EQ(a->type, (uint32_t)RASTER_CURSOR_ALPHA);
      EXPECT_EQ(((const uint32_t *)a->alphaImage)[0], 0u);
      EXPECT_EQ(((const uint32_t *)a->alphaImage)[1], r.alpha);
      RasterCursor_Free((RasterCursor *)a);
   }
}

TEST_F(SWBCursorTest, ScalingFollowsTheSettings)
{
   RasterCursor c = Alpha(8, 8, 2, 2);
   bool scaled = true;
   EXPECT_EQ(SWBCursor_Scale(&c, 1.0, 1.0, &scaled), &c);
   EXPECT_FALSE(scaled);
   // A factor that is not a number or is negative leaves the cursor unscaled, even though scaling
   // up is allowed here.
   EXPECT_EQ(SWBCursor_Scale(&c, NAN, 2.0, &scaled), &c);
   EXPECT_EQ(SWBCursor_Scale(&c, -2.0, 2.0, &scaled), &c);
   qelGlobals.config.qel_allowCursorScaleUp = false;
   EXPECT_EQ(SWBCursor_Scale(&c, 2.0, 2.0, &scaled), &c);
   EXPECT_FALSE(scaled);
   qelGlobals.config.qel_allowCursorScaleUp = true;
   const SWBCursorShape *big = SWBCursor_Scale(&c, 2.0, 2.0, &scaled);
   ASSERT_TRUE(scaled);
   // Serves as the reference: with the settings permitting it, the result must equal the plain
   // raster scaling.
   RasterCursor *direct = RasterCursor_Scale(&c, 2.0, 2.0);
   EXPECT_FALSE(RasterCursor_Differs(big, direct));
   EXPECT_GE(big->width, 16u);
   RasterCursor_Free(direct);
   RasterCursor_Free((RasterCursor *)big);
   /* A masked cursor is scaled as alpha when it converts. */
   RasterCursor m = Masked32(4, 4);
   // All-ones AND with zero XOR is transparent, which converts to alpha, so the scaled result is
   // an alpha cursor.
   for (uint32_t &v : andPlane) {
      v = 0xffffff;
   }
   const SWBCursorShape *half = SWBCursor_Scale(&m, 0.5, 0.5, &scaled);
   ASSERT_TRUE(scaled);
   EXPECT_EQ(half->type, (uint32_t)RASTER_CURSOR_ALPHA);
   EXPECT_LT(half->width, 8u);
   RasterCursor_Free((RasterCursor *)half);
}

TEST_F(SWBCursorTest, VisibilityNeedsShapeStateAndScreen)
{
   RasterCursor c = Alpha(4, 4, 0, 0);
   SWBCursor_Define(&c);
   EXPECT_FALSE(SWBCursor_IsVisible());
   SWBCursorState st = { 1, 10, 10, 2 };
   SWBCursor_SetState(&st);
   EXPECT_EQ(SWBCursor_GetState().x, 10);
   EXPECT_FALSE(SWBCursor_IsVisible());   /* screen 2 is not defined */
   SWBScreen s = Screen(2, 0, 0, 100, 100);
   SWBScreen_Define(&s);
   EXPECT_TRUE(SWBCursor_IsVisible());
   SWBCursor_Undefine();
   EXPECT_FALSE(SWBCursor_IsVisible());

   SWBWindow w = Window(1, -1, { 0, 0, 100, 50 }, { 0, 0, 150, 50 });
   w.pixelScale = 2;
   double sx, sy;
   SWBCursor_GetWindowScale(&w, &sx, &sy);
   // Width 150 over 100 is 1.5, times the pixel scale 2 gives 3.0; height 50 over 50 is 1, which
   // gives 2.0. Without a window the scale is 1.0.
   EXPECT_DOUBLE_EQ(sx, 3.0);
   EXPECT_DOUBLE_EQ(sy, 2.0);
   SWBCursor_GetWindowScale(nullptr, &sx, &sy);
   EXPECT_DOUBLE_EQ(sx, 1.0);
}

std::vector<std::string> consoleNotices;

TEST_F(SWBCursorTest, TheConsoleManagerHearsOfEachShapeAndStateChange)
{
   // The new table starts as a copy, so the hooks not replaced below keep working.
   SWBUpcalls saved = swbUpcalls, upcalls = swbUpcalls;
   upcalls.cursorDefined = [] { consoleNotices.push_back("defined"); };
   upcalls.cursorUpdated = [] { consoleNotices.push_back("updated"); };
   SWB_SetUpcalls(&upcalls);
   consoleNotices.clear();
   RasterCursor c = Alpha(8, 8, 0, 0);
   SWBCursor_Define(&c);
   Drain();
   EXPECT_EQ(consoleNotices, std::vector<std::string>{"defined"});
   consoleNotices.clear();
   SWBCursorState st = {true, 3, 4, -1};
   SWBCursor_SetState(&st);
   SWBCursor_SetState(&st);
   // Two identical SetState calls give one notice.
   EXPECT_EQ(consoleNotices, std::vector<std::string>{"updated"}) << "only a change is told";
   SWB_SetUpcalls(&saved);
}

TEST_F(SWBCursorTest, UnknownShapeTypeEndsTheProgram)
{
   RasterCursor c = Alpha(4, 4, 0, 0);
   // Size and pixels stay valid, so the type alone ends the program.
   c.type = 4;
   EXPECT_DEATH(SWBCursor_Define(&c), "NOT_IMPLEMENTED qel/swb/swbCursor:[0-9]+\n");
}

} // namespace
