/*
 * Screenshots through the frame update on the CPU renderer, decoded with
 * libpng and compared pixel for pixel with the screens' surfaces.
 */
#include <png.h>

#include "../../swb/test/swbFixture.h"
#include "qelFrame.h"
#include "qelScreenShot.h"
#include "runUntil.h"

using namespace swbtest;

namespace {

// Requests screenshots, lets the Poll loop produce them, and decodes each returned PNG back into
// pixels for comparison. A test defines screens, usually backed by patterned surfaces, and passes
// a local result object with the request; the completion callback fills it with decoded copies.
// The wait for the callback has to finish before that local goes away. Expected pixels are read
// from the surfaces themselves, with alpha forced to opaque. The fixture needs its base set up
// first, and destroys its surfaces before the base is torn down.
struct Decoded {
   uint32_t id;
   int32_t width, height, x, y;
   bool alpha;                  /* the PNG has an alpha channel */
   std::vector<uint32_t> argb;  /* empty when only the header was read */
};

// Passed to the request as its callback data. The call count tells the waiting test that the
// images are complete, and also exposes a callback that runs twice.
struct Taken {
   int calls = 0;
   std::vector<Decoded> images;
};

// Turned off where unpacking would dominate the test; the header fields are still checked. SetUp
// turns it on again for the next test.
bool decodePixels = true;

Decoded
Decode(const QELScreenshotImage &img)
{
   Decoded d{ img.id, img.width, img.height, img.x, img.y, false, {} };
   png_image p;
   memset(&p, 0, sizeof p);
   // libpng rejects the image structure unless the version is set before reading starts.
   p.version = PNG_IMAGE_VERSION;
   EXPECT_NE(png_image_begin_read_from_memory(&p, img.pngData, img.pngLength), 0);
   EXPECT_EQ(p.width, (uint32_t)img.width);
   EXPECT_EQ(p.height, (uint32_t)img.height);
   // Must be read before the format is overwritten below with the layout wanted for the output,
   // which has alpha in any case.
   d.alpha = (p.format & PNG_FORMAT_FLAG_ALPHA) != 0;
   if (!decodePixels) {
      // Finishing a read releases libpng's state; stopping after the header means it has to be
      // released by hand.
      png_image_free(&p);
      return d;
   }
   p.format = PNG_FORMAT_BGRA;   /* little-endian ARGB words */
   d.argb.resize((size_t)p.width * p.height);
   // A row stride of 0 stands for tightly packed rows, which matches the buffer of width times
   // height words.
   EXPECT_NE(png_image_finish_read(&p, NULL, d.argb.data(), 0, NULL), 0);
   return d;
}

void
Completion(const QELScreenshotResult *result, void *data)
{
   Taken *t = (Taken *)data;
   t->calls++;
   EXPECT_TRUE(result->inUse);
   for (uint32_t i = 0; i < result->numImages; i++) {
      t->images.push_back(Decode(result->images[i]));
   }
}

class QELScreenShotTest : public SWBFixture {
protected:
   void SetUp() override
   {
      SWBFixture::SetUp();
      decodePixels = true;
      QELFrame_PowerOn();
      QELScreenShotMgr_Init();
   }
   void TearDown() override
   {
      QELScreenShotMgr_Exit();
      QELFrame_PowerOff();
      // Surfaces are destroyed through the installed render operations, so this has to come before
      // the base fixture's teardown.
      for (uint32_t sid : surfaces) {
         QELRenderOps_DestroySurface(QELRenderOps_Installed(), sid);
      }
      SWBFixture::TearDown();
   }
   /* A screen shown from a surface of the given format, filled with a pattern. */
   uint32_t ScreenWithSurface(uint32_t id, int32_t x, int32_t y, int32_t w, int32_t h,
                              uint32_t format = SVGA3D_X8R8G8B8)
   {
      SWBScreen s = Screen(id, x, y, w, h);
      SWBScreen_Define(&s);
      // The size travels in one 64-bit value, with the width in the low half and the height in the
      // high half.
      uint32_t sid = QELRenderOps_DefineSurface(QELRenderOps_Installed(), 0x28, 0, 2, 6,
                                                QELTYPE_VGA_SCREEN, format, 1, 1, 0, 0,
                                                (uint64_t)w | ((uint64_t)h << 32), 1, 1, 0);
      uint32_t *p = (uint32_t *)QELBasicOps_SurfaceBlock(sid);
      for (int32_t i = 0; i < w * h; i++) {
         // Multiplying by large odd constants makes neighbouring pixels and different screens
         // differ, so shifted or swapped pixels are noticed. The top byte is cleared, so the
         // opaque alpha in the result must come from the screenshot code.
         p[i] = (uint32_t)(id * 0x9e3779b9u + (uint32_t)i * 2654435761u) & 0x00ffffffu;
      }
      SWBScreenComp_SetScreenSurface(id, (int32_t)sid);
      surfaces.push_back(sid);
      return sid;
   }
   std::vector<uint32_t> surfaces;
   static uint32_t Pixel(uint32_t sid, int32_t w, int32_t x, int32_t y)
   {
      return ((uint32_t *)QELBasicOps_SurfaceBlock(sid))[(size_t)y * w + x];
   }
   Taken Shoot(bool combined)
   {
      Taken t;
      QELScreenshotRequest r = { combined, QEL_SCREENSHOT_FORMAT_PNG, Completion, &t };
      EXPECT_TRUE(QELScreenShotMgr_Request(&r));
      // The request holds the address of the local t, so the function waits for the completion
      // before returning it.
      EXPECT_TRUE(nvltest::RunPollUntil([&t] { return t.calls == 1; }, 20000));
      return t;
   }
};

TEST_F(QELScreenShotTest, GapBetweenScreensIsRemovedFromTheCombinedImage)
{
   uint32_t a = ScreenWithSurface(0, 0, 0, 800, 600);
   uint32_t b = ScreenWithSurface(1, 1000, 0, 1024, 768);
   Taken t = Shoot(true);
   ASSERT_EQ(t.images.size(), 1u);
   const Decoded &d = t.images[0];
   EXPECT_EQ(d.id, (uint32_t)-1);
   // 800 + 1024: the 200 empty columns between x = 800 and x = 1000 are dropped.
   ASSERT_EQ(d.width, 1824);
   ASSERT_EQ(d.height, 768);
   EXPECT_TRUE(d.alpha);   /* the screens leave part of the desktop uncovered */
   size_t wrong = 0;
   for (int32_t y = 0; y < 768; y++) {
      for (int32_t x = 0; x < 1824; x++) {
         uint32_t want;
         if (x < 800) {
            // Screen 0 ends at row 600, so the 168 rows below it are covered by no screen and stay
            // fully transparent.
            want = y < 600 ? Pixel(a, 800, x, y) | 0xff000000u : 0;
         } else {
            // With the gap gone, screen 1 starts at column 800 instead of 1000.
            want = Pixel(b, 1024, x - 800, y) | 0xff000000u;
         }
         // Mismatches are counted and checked once, so a bad image does not print a failure for
         // each of its 1.4 million pixels.
         wrong += d.argb[(size_t)y * 1824 + x] != want;
      }
   }
   EXPECT_EQ(wrong, 0u);
   EXPECT_TRUE(log->Has("QELScreenShotMgr: Taking a screenshot\n"));
}

TEST_F(QELScreenShotTest, OneImagePerScreenUnlessCombined)
{
   uint32_t a = ScreenWithSurface(0, 0, 0, 64, 32);
   // Id 2 at index 1 shows that images carry the screen's id and not its position in the list.
   ScreenWithSurface(2, 64, 0, 16, 16);
   Taken t = Shoot(false);
   ASSERT_EQ(t.images.size(), 2u);
   EXPECT_EQ(t.images[0].id, 0u);
   EXPECT_EQ(t.images[1].id, 2u);
   EXPECT_EQ(t.images[1].x, 64);
   EXPECT_FALSE(t.images[0].alpha);
   for (int32_t i = 0; i < 64 * 32; i++) {
      ASSERT_EQ(t.images[0].argb[i], Pixel(a, 64, i % 64, i / 64) | 0xff000000u) << i;
   }
}

TEST_F(QELScreenShotTest, FillColours)
{
   // The outside colour is compared only for combined images, so its value has no effect in the
   // other rows.
   struct Row {
      const char *what;
      bool disabled;
      bool combined;
      bool surface;
      uint32_t inside, outside;
   } rows[] = {
      { "a screen without a surface is black", false, false, false, 0xff000000u, 0 },
      { "disabled screenshots are red", true, false, true, 0xffff0000u, 0 },
      { "disabled combined images are red everywhere", true, true, true, 0xffff0000u, 0xffff0000u },
      { "combined: no surface black, outside clear", false, true, false, 0xff000000u, 0 },
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.what);
      qelGlobals.config.qel_disableScreenshots = r.disabled;
      // Together the screens span a 50 by 30 desktop, and screen 0 covers only the top 20 rows of
      // its 40 columns.
      SWBScreen a = Screen(0, 0, 0, 40, 20), b = Screen(1, 40, 0, 10, 30);
      if (r.surface) {
         ScreenWithSurface(0, 0, 0, 40, 20);
         ScreenWithSurface(1, 40, 0, 10, 30);
      } else {
         SWBScreen_Define(&a);
         SWBScreen_Define(&b);
      }
      Taken t = Shoot(r.combined);
      ASSERT_EQ(t.images.size(), r.combined ? 1u : 2u);
      const Decoded &d = t.images[0];
      EXPECT_EQ(d.argb[0], r.inside);
      if (r.combined) {
         // Index 25 * 50 + 5 is column 5 of row 25 in the 50-pixel-wide image.
         EXPECT_EQ(d.argb[(size_t)25 * 50 + 5], r.outside);   /* below screen 0 */
         EXPECT_EQ(d.argb[(size_t)25 * 50 + 45], r.inside);   /* screen 1 */
      } else {
         for (uint32_t px : d.argb) {
            ASSERT_EQ(px, r.inside);
         }
      }
      // The next row defines the same ids again, so the old screens have to go first; their
      // surfaces stay until TearDown.
      SWBScreen_DestroyAll();
   }
   qelGlobals.config.qel_disableScreenshots = false;
}

TEST_F(QELScreenShotTest, NoScreenGivesOnePixel)
{
   Taken t = Shoot(false);
   ASSERT_EQ(t.images.size(), 1u);
   EXPECT_EQ(t.images[0].width, 1);
   EXPECT_EQ(t.images[0].height, 1);
   EXPECT_EQ(t.images[0].argb[0] >> 24, 0xffu);   /* written without alpha */
}

TEST_F(QELScreenShotTest, SeventeenthRequestIsRefused)
{
   Taken t;
   QELScreenshotRequest r = { false, QEL_SCREENSHOT_FORMAT_PNG, Completion, &t };
   QELLock_Acquire();   /* no frame can run in between */
   // All requests share one counter, so a full queue served completely brings it to exactly the
   // queue size. The refused request must add nothing.
   for (int i = 0; i < QEL_SCREENSHOT_QUEUE_MAX; i++) {
      ASSERT_TRUE(QELScreenShotMgr_Request(&r));
   }
   EXPECT_FALSE(QELScreenShotMgr_Request(&r));
   QELLock_Release();
   EXPECT_TRUE(log->Has("QELScreenShotMgr:  Failed to Take Screenshot, Queue FULL\n"));
   EXPECT_TRUE(nvltest::RunPollUntil([&t] { return t.calls == QEL_SCREENSHOT_QUEUE_MAX; }, 20000));
   /* Served in one frame; the queue is free again. */
   EXPECT_TRUE(QELScreenShotMgr_Request(&r));
   EXPECT_TRUE(nvltest::RunPollUntil([&t] { return t.calls == QEL_SCREENSHOT_QUEUE_MAX + 1; },
                                     20000));
}

TEST_F(QELScreenShotTest, LargeDesktopIsComposedInBoundedStrips)
{
   // Unpacked, the 16384 by 4096 image would take 256 MiB in the test itself.
   decodePixels = false;
   SWBScreen a = Screen(0, 0, 0, 8192, 4096), b = Screen(1, 8192, 0, 8192, 4096);
   SWBScreen_Define(&a);
   SWBScreen_Define(&b);
   Taken t = Shoot(true);
   ASSERT_EQ(t.images.size(), 1u);
   EXPECT_EQ(t.images[0].width, 16384);
   EXPECT_EQ(t.images[0].height, 4096);
   EXPECT_FALSE(t.images[0].alpha);   /* the screens tile the desktop */
   /* The strip plus a small PNG of two flat colours. */
   EXPECT_LE(QELMemMgr_GetMax(QELMemKind_Screenshot), QEL_SCREENSHOT_STRIP_BYTES + (1u << 20));
   // The lower bound shows that the strip really is charged to this kind; without it the upper
   // bound could pass on an empty counter.
   EXPECT_GE(QELMemMgr_GetMax(QELMemKind_Screenshot), (uint64_t)QEL_SCREENSHOT_STRIP_BYTES);
}

} // namespace
