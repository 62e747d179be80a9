/*
 * Exercises the cursor functions of lib/raster: copying, comparing, scaling, filling from bit
 * planes or alpha pixels, and drawing. MakeMasked and MakeAlpha build heap cursors that the tests
 * change and then hand to RasterCursor_Free, and Px reads single pixels back from the image
 * buffers. Bad sizes and scales are expected to return null or leave the cursor as it was, while
 * unknown types, odd depths and short buffers must end the process.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "logLines.h"
#include "raster.h"
#include "rasterCursor.h"
#include "util.h"

namespace {

// Expects rows without padding, four bytes a pixel; memcpy avoids any need for the byte buffer to
// be aligned.
uint32_t
Px(const uint8_t *img, uint32_t width, uint32_t x, uint32_t y)
{
   uint32_t v;
   memcpy(&v, img + ((size_t)y * width + x) * 4, 4);
   return v;
}

/* A 16 x 16 masked 32-bit cursor: opaque colour (x, y) inside a 1-pixel transparent frame. */
RasterCursor *
MakeMasked(uint32_t w = 16, uint32_t h = 16)
{
   // Pixel (2, 3) gets colour 0x00020301, so a swapped or shifted coordinate shows up in
   // comparisons. A cursor less than three pixels wide or high is all frame and starts fully
   // transparent, as the small ones below do.
   RasterCursor *c = (RasterCursor *)Util_SafeCalloc(1, sizeof *c);
   c->type = RASTER_CURSOR_MASKED;
   c->width = w;
   c->height = h;
   c->hotX = 4;
   c->hotY = 7;
   c->depth = 32;
   c->andDepth = 32;
   c->andMask = (uint8_t *)Util_SafeMalloc((size_t)w * h * 4);
   c->xorImage = (uint8_t *)Util_SafeMalloc((size_t)w * h * 4);
   for (uint32_t y = 0; y < h; y++) {
      for (uint32_t x = 0; x < w; x++) {
         bool edge = x == 0 || y == 0 || x == w - 1 || y == h - 1;
         uint32_t a = edge ? 0xFFFFFFFF : 0, v = edge ? 0 : 0x00010000 * x + 0x100 * y + 1;
         memcpy(c->andMask + ((size_t)y * w + x) * 4, &a, 4);
         memcpy(c->xorImage + ((size_t)y * w + x) * 4, &v, 4);
      }
   }
   return c;
}

RasterCursor *
MakeAlpha(uint32_t w, uint32_t h, uint32_t pixel)
{
   // Type and size are set first because RasterCursor_SetAlphaImage is given just the row pitch
   // and the pixels. The vector is gone on return, so this relies on the cursor keeping its own
   // copy.
   RasterCursor *c = (RasterCursor *)Util_SafeCalloc(1, sizeof *c);
   c->type = RASTER_CURSOR_ALPHA;
   c->width = w;
   c->height = h;
   std::vector<uint32_t> px((size_t)w * h, pixel);
   RasterCursor_SetAlphaImage(c, w * 4, (const uint8_t *)px.data());
   return c;
}

TEST(RasterCursor, DiffersAndClone)
{
   RasterCursor *a = MakeMasked();
   RasterCursor *b = RasterCursor_Clone(a);
   ASSERT_NE(b, nullptr);
   EXPECT_NE(b->xorImage, a->xorImage);
   // Two null cursors count as equal; a null and a real one differ in either order.
   EXPECT_EQ(RasterCursor_Differs(nullptr, nullptr), 0);
   EXPECT_NE(RasterCursor_Differs(nullptr, a), 0);
   EXPECT_NE(RasterCursor_Differs(a, nullptr), 0);
   EXPECT_EQ(RasterCursor_Differs(a, b), 0);
   // Byte 1019 is the top byte of pixel 254, the last but one, so the comparison must cover the
   // unused byte and reach the end of the image. Each change is undone before the next, so that
   // one difference at a time is tested.
   b->xorImage[16 * 4 * 16 - 5] ^= 1;
   EXPECT_NE(RasterCursor_Differs(a, b), 0);
   b->xorImage[16 * 4 * 16 - 5] ^= 1;
   b->andMask[0] ^= 1;
   EXPECT_NE(RasterCursor_Differs(a, b), 0);
   b->andMask[0] ^= 1;
   b->hotY++;
   EXPECT_NE(RasterCursor_Differs(a, b), 0);
   b->hotY--;
   b->andDepth = 1;
   EXPECT_NE(RasterCursor_Differs(a, b), 0);
   RasterCursor_Free(b);

   RasterCursor *p = MakeAlpha(3, 2, 0x80402010);
   RasterCursor *q = RasterCursor_Clone(p);
   EXPECT_EQ(RasterCursor_Differs(p, q), 0);
   q->alphaImage[23] ^= 0x40;
   EXPECT_NE(RasterCursor_Differs(p, q), 0);
   RasterCursor_Free(p);
   RasterCursor_Free(q);
   RasterCursor_Free(a);
   RasterCursor_Free(nullptr);
}

TEST(RasterCursor, ScaleByTwoPadsWithATransparentBorder)
{
   RasterCursor *c = MakeMasked();
   // Three pixels are added on each side before scaling: (16 + 6) * 2 = 44, and the hot spot moves
   // along, (4 + 3) * 2 = 14. The border is 6 wide, so target x = 6 maps to source 6 / 2 - 3 = 0
   // and x = 37 to 15. Masked pixels are repeated, not blended.
   RasterCursor *s = RasterCursor_Scale(c, 2.0, 2.0);
   ASSERT_NE(s, nullptr);
   EXPECT_EQ(s->type, (uint32_t)RASTER_CURSOR_MASKED);
   EXPECT_EQ(s->width, 44u);
   EXPECT_EQ(s->height, 44u);
   EXPECT_EQ(s->hotX, (4u + 3) * 2);
   EXPECT_EQ(s->hotY, (7u + 3) * 2);
   EXPECT_EQ(s->depth, 32u);
   for (uint32_t y = 0; y < 44; y++) {
      for (uint32_t x = 0; x < 44; x++) {
         bool border = x < 6 || y < 6 || x >= 38 || y >= 38;
         if (border) {
            ASSERT_EQ(Px(s->andMask, 44, x, y), 0xFFFFFFFFu) << x << "," << y;
            ASSERT_EQ(Px(s->xorImage, 44, x, y), 0u) << x << "," << y;
         } else {
            uint32_t sx = x / 2 - 3, sy = y / 2 - 3;
            ASSERT_EQ(Px(s->xorImage, 44, x, y), Px(c->xorImage, 16, sx, sy)) << x << "," << y;
            ASSERT_EQ(Px(s->andMask, 44, x, y), Px(c->andMask, 16, sx, sy)) << x << "," << y;
         }
      }
   }
   RasterCursor_Free(s);

   s = RasterCursor_Scale(c, 0.5, 0.5);
   ASSERT_NE(s, nullptr);
   EXPECT_EQ(s->width, 11u);   /* ceil((16 + 2 * 3) * 0.5) */
   EXPECT_EQ(s->height, 11u);
   EXPECT_EQ(s->hotX, 3u);     /* trunc((4 + 3) * 0.5) */
   RasterCursor_Free(s);
   RasterCursor_Free(c);
}

TEST(RasterCursor, ScaledAlphaCursorFadesIntoAClearBorder)
{
   // With a single colour, blending inside the image changes nothing: target (6, 6) lies at 6 /
   // 1.5 - 2 = 2 in the source and keeps its exact value.
   RasterCursor *c = MakeAlpha(4, 4, 0xFF808080);
   RasterCursor *s = RasterCursor_Scale(c, 1.5, 1.5);
   ASSERT_NE(s, nullptr);
   EXPECT_EQ(s->type, (uint32_t)RASTER_CURSOR_ALPHA);
   EXPECT_EQ(s->width, 12u);   /* padX = max(0, 1) + 1 = 2; ceil(8 * 1.5) */
   EXPECT_EQ(Px(s->alphaImage, s->width, 0, 0), 0u);
   EXPECT_EQ(Px(s->alphaImage, s->width, 6, 6), 0xFF808080u);
   RasterCursor_Free(s);
   RasterCursor_Free(c);
}

TEST(RasterCursor, OversizedOrBadScalesAreRefused)
{
   RasterCursor *c = MakeMasked();
   EXPECT_EQ(RasterCursor_Scale(c, 0.0, 1.0), nullptr);
   EXPECT_EQ(RasterCursor_Scale(c, 1.0, -2.0), nullptr);
   EXPECT_EQ(RasterCursor_Scale(c, 1e-12, 1.0), nullptr);
   EXPECT_EQ(RasterCursor_Scale(c, 1e12, 1.0), nullptr);
   EXPECT_EQ(RasterCursor_Scale(nullptr, 1.0, 1.0), nullptr);

   /* The size fields claim an image past 4 GiB; nothing may be read or allocated for it. */
   uint32_t w = c->width, h = c->height;
   // The pixel count is 65536 * 65537 = 2^32 + 65536, which would wrap to a harmless-looking 65536
   // in 32 bits. The buffers still hold 16 x 16 pixels.
   c->width = 0x10000;
   c->height = 0x10001;
   EXPECT_EQ(RasterCursor_Clone(c), nullptr);
   EXPECT_EQ(RasterCursor_Scale(c, 1.0, 1.0), nullptr);

   nvltest::LogLines *log = nvltest::LogLines::Shared();
   uint8_t *andBefore = c->andMask, *xorBefore = c->xorImage;
   uint8_t dummy[16] = {};
   // A refused image leaves the old buffers in place and logs a line; the caller gets no return
   // value to test.
   RasterCursor_SetImages(c, 4, 1, dummy);
   EXPECT_EQ(c->andMask, andBefore);
   EXPECT_EQ(c->xorImage, xorBefore);
   EXPECT_TRUE(log->HasLine("RasterCursor: refusing a 65536x65537 cursor image, too large"));
   c->type = RASTER_CURSOR_ALPHA;
   RasterCursor_SetAlphaImage(c, 4, dummy);
   EXPECT_EQ(c->alphaImage, nullptr);
   // Type and size go back to what the buffers were made for before the free, which depends on the
   // type.
   c->type = RASTER_CURSOR_MASKED;
   c->width = w;
   c->height = h;
   RasterCursor_Free(c);
}

TEST(RasterCursor, MaskExpansion)
{
   const uint8_t mask[4] = {0x80, 0, 0, 0};
   // Nonzero filler proves that the clear bit is written as 0 and not skipped. The leftmost pixel
   // is the highest bit of the byte.
   uint32_t px[2] = {7, 7};
   RasterCursor_MaskToPixels(2, 1, 32, mask, (uint8_t *)px, sizeof px);
   EXPECT_EQ(px[0], 0xFFFFFFFFu);
   EXPECT_EQ(px[1], 0u);

   /* AND mask 1-bit and XOR image already 32-bit, into one buffer. */
   const uint8_t andBits[4] = {0x40, 0, 0, 0};
   const uint32_t xorPx[2] = {0x11, 0x22};
   uint32_t out[4];
   // The AND image comes first and the XOR image follows at once, here from out[2]. The two source
   // depths are independent, so one image may be expanded while the other is copied.
   RasterCursor_MasksToDepth(2, 1, 1, andBits, 32, (const uint8_t *)xorPx, 32, (uint8_t *)out,
                             sizeof out);
   EXPECT_EQ(out[0], 0u);
   EXPECT_EQ(out[1], 0xFFFFFFFFu);
   EXPECT_EQ(out[2], 0x11u);
   EXPECT_EQ(out[3], 0x22u);
}

TEST(RasterCursor, SetImagesFromTwoBitPlanes)
{
   RasterCursor *c = MakeMasked(3, 2);
   /* Pitch 1: AND rows 0xA0, 0x40; XOR rows 0x20, 0xC0. */
   uint8_t planes[4] = {0xA0, 0x40, 0x20, 0xC0};
   // A third argument of 1 means bit planes, the whole AND plane before the XOR plane. 0xA0 is 101
   // in its top three bits, so the first AND row is set, clear, set; 0x20 is 001 for the first XOR
   // row.
   RasterCursor_SetImages(c, 1, 1, planes);
   const uint32_t wantAnd[6] = {~0u, 0, ~0u, 0, ~0u, 0};
   const uint32_t wantXor[6] = {0, 0, ~0u, ~0u, ~0u, 0};
   for (uint32_t i = 0; i < 6; i++) {
      EXPECT_EQ(Px(c->andMask, 3, i % 3, i / 3), wantAnd[i]) << i;
      EXPECT_EQ(Px(c->xorImage, 3, i % 3, i / 3), wantXor[i]) << i;
   }
   RasterCursor_Free(c);
}

TEST(RasterCursor, SetImagesFromAlphaPixels)
{
   /* The rule: alpha below 0x80 is transparent whatever the colour, else opaque. */
   struct { const char *name; uint32_t in, wantAnd, wantXor; } rows[] = {
      {"ClearIsTransparent", 0x00000000, 0xFFFFFFFF, 0},
      {"ClearWithColourIsTransparent", 0x00FF0000, 0xFFFFFFFF, 0},
      {"FaintIsTransparent", 0x7F123456, 0xFFFFFFFF, 0},
      {"HalfIsOpaque", 0x80123456, 0, 0x123456},
      {"OpaqueKeepsColour", 0xFF00FF00, 0, 0x00FF00},
   };
   RasterCursor *c = MakeMasked(5, 1);
   uint32_t data[5];
   for (int i = 0; i < 5; i++) {
      data[i] = rows[i].in;
   }
   // With 0 as third argument the data is 32-bit alpha pixels, and the call writes to them:
   // 0x7F123456 becomes 0x123456 in the caller's buffer although its XOR pixel is 0. The buffer
   // must therefore be writable.
   RasterCursor_SetImages(c, 20, 0, (uint8_t *)data);
   for (int i = 0; i < 5; i++) {
      EXPECT_EQ(Px(c->andMask, 5, i, 0), rows[i].wantAnd) << rows[i].name;
      EXPECT_EQ(Px(c->xorImage, 5, i, 0), rows[i].wantXor) << rows[i].name;
      EXPECT_EQ(data[i], rows[i].in & 0xFFFFFF) << "alpha cleared in place: " << rows[i].name;
   }
   RasterCursor_Free(c);
}

TEST(RasterCursor, BlankAndDraw)
{
   RasterCursor *c = MakeMasked(2, 1);
   const uint32_t screen0[4] = {0x0A0B0C0D, 0x01020304, 0x11111111, 0x22222222};
   uint32_t planesPx[2] = {0, 0};
   RasterCursor_SetImages(c, 8, 0, (uint8_t *)planesPx);   /* both transparent */
   bool blank = false;
   // The return value says whether the question could be answered; the answer itself is in the
   // flag.
   EXPECT_TRUE(RasterCursor_IsBlank(c, &blank));
   EXPECT_TRUE(blank);
   uint32_t screen[4];
   memcpy(screen, screen0, sizeof screen);
   // Places the 2 x 1 cursor at x = 1, so screen[0] and screen[3] must stay as they are in both
   // draws.
   RasterCursorPlacement pl = {1, 0, 2, 1, 0, 0};
   RasterCursor_Draw((uint8_t *)screen, 16, c, &pl);
   EXPECT_EQ(0, memcmp(screen, screen0, sizeof screen));

   uint32_t opaque[2] = {0x00000000, 0xFFABCDEF};
   RasterCursor_SetImages(c, 8, 0, (uint8_t *)opaque);
   EXPECT_TRUE(RasterCursor_IsBlank(c, &blank));
   EXPECT_FALSE(blank);
   RasterCursor_Draw((uint8_t *)screen, 16, c, &pl);
   EXPECT_EQ(screen[0], screen0[0]);
   EXPECT_EQ(screen[1], screen0[1]);   /* transparent pixel */
   EXPECT_EQ(screen[2], 0x00ABCDEFu);  /* opaque pixel replaces */
   EXPECT_EQ(screen[3], screen0[3]);
   RasterCursor_Free(c);

   RasterCursor *a = MakeAlpha(1, 1, 0xFF102030);
   blank = true;
   EXPECT_FALSE(RasterCursor_IsBlank(a, &blank));
   EXPECT_TRUE(blank);   /* left alone */
   RasterCursorPlacement one = {1, 0, 1, 1, 0, 0};
   RasterCursor_Draw((uint8_t *)screen, 16, a, &one);
   EXPECT_EQ(screen[1] & 0xFFFFFF, 0x102030u);
   RasterCursor_Free(a);
   EXPECT_FALSE(RasterCursor_IsBlank(nullptr, &blank));
}

TEST(RasterCursor, MixedDepthBorrowsTheImages)
{
   RasterCursor *c = MakeMasked();
   RasterCursor m;
   // The result shares the images of c, so m is not freed: c still owns them. A clone of m has its
   // own images and is freed separately.
   RasterCursor_ToMixedDepth(c, &m);
   EXPECT_EQ(m.type, (uint32_t)RASTER_CURSOR_MIXED_DEPTH);
   EXPECT_EQ(m.andDepth, 32u);
   EXPECT_EQ(m.andMask, c->andMask);
   EXPECT_EQ(m.xorImage, c->xorImage);
   RasterCursor *copy = RasterCursor_Clone(&m);
   EXPECT_EQ(RasterCursor_Differs(copy, &m), 0);
   RasterCursor_Free(copy);
   RasterCursor_Free(c);
}

struct CursorDeath {
   const char *name;
   void (*run)();
   const char *pattern;
};

class RasterCursorDeath : public ::testing::TestWithParam<CursorDeath> {};

TEST_P(RasterCursorDeath, Stops)
{
   EXPECT_DEATH(GetParam().run(), GetParam().pattern);
}

// The source line is matched as any number, so code may move within the file, but renaming the
// file breaks the patterns.
#define CURSOR_SRC "lib/raster/rasterCursor(\\.cpp)?:[0-9]+"

INSTANTIATE_TEST_SUITE_P(
   Cases, RasterCursorDeath,
   ::testing::Values(
      CursorDeath{"CloneOfUnknownType",
                  [] {
                     RasterCursor c = {};
                     c.type = 4;
                     RasterCursor_Clone(&c);
                  },
                  "NOT_IMPLEMENTED " CURSOR_SRC},
      CursorDeath{"ScaleOfMixedDepth",
                  [] {
                     RasterCursor c = {};
                     c.type = RASTER_CURSOR_MIXED_DEPTH;
                     RasterCursor_Scale(&c, 1.0, 1.0);
                  },
                  "NOT_IMPLEMENTED " CURSOR_SRC},
      CursorDeath{"FreeOfUnknownType",
                  [] {
                     // A zeroed cursor has no valid type, so the type must be set before a cursor
                     // can be freed.
                     RasterCursor c = {};
                     RasterCursor_Free(&c);
                  },
                  "NOT_IMPLEMENTED " CURSOR_SRC},
      CursorDeath{"DiffersOfUnknownType",
                  [] {
                     // Passing the same cursor twice shows that equal pointers do not bypass the
                     // type check.
                     RasterCursor c = {};
                     c.type = 9;
                     RasterCursor_Differs(&c, &c);
                  },
                  "NOT_IMPLEMENTED " CURSOR_SRC},
      CursorDeath{"MaskIntoSmallBuffer",
                  [] {
                     // Two 32-bit pixels need 8 bytes, one more than given.
                     uint8_t mask[4] = {}, px[7];
                     RasterCursor_MaskToPixels(2, 1, 32, mask, px, sizeof px);
                  },
                  "VERIFY " CURSOR_SRC},
      CursorDeath{"MasksIntoSmallBuffer",
                  [] {
                     // The AND and XOR images together need 2 * 2 * 4 = 16 bytes.
                     uint8_t src[8] = {}, dst[15];
                     RasterCursor_MasksToDepth(2, 1, 32, src, 32, src, 32, dst, sizeof dst);
                  },
                  "VERIFY " CURSOR_SRC},
      CursorDeath{"MasksFromAnOddDepth",
                  [] {
                     // The buffer is large enough here, so it is the AND depth of 8 that stops the
                     // call.
                     uint8_t src[8] = {}, dst[16];
                     RasterCursor_MasksToDepth(2, 1, 8, src, 32, src, 32, dst, sizeof dst);
                  },
                  "NOT_IMPLEMENTED " CURSOR_SRC},
      CursorDeath{"MaskToThreeBytePixels",
                  [] {
                     // This depth is rejected further down, in bits2pixels, hence the different
                     // file in the pattern.
                     uint8_t mask[4] = {}, px[16];
                     RasterCursor_MaskToPixels(2, 1, 24, mask, px, sizeof px);
                  },
                  "NOT_IMPLEMENTED lib/raster/bits2pixels(\\.cpp)?:[0-9]+"}),
   [](const ::testing::TestParamInfo<CursorDeath> &info) { return info.param.name; });

} // namespace
