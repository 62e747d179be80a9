/*
 * Checks the raster scaler, the keyed copy and the premultiplied blend by comparing output pixels
 * with hand-computed values, with a crop of an unclipped run or with a slow reference
 * interpolation. The scaling tests go through one helper that packs both images, fills the
 * destination with a marker first and returns it, so a pixel that was skipped or wrongly touched
 * shows up in the comparison. The copy and blend tests call their functions directly on tiny
 * arrays, one table row per case. No state outlives a test, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "raster.h"

namespace {

/* Scales a packed w x h image into a packed dw x dh one, whole. */
std::vector<uint32_t>
Scale(const uint32_t *src, int w, int h, int dw, int dh, int filter, Rect clip = {0, 0, 0, 0})
{
   // The marker has four unequal bytes, so an unwritten pixel cannot pass for a grey result.
   std::vector<uint32_t> dst((size_t)dw * dh, 0xDEADBEEF);
   Rect dr = {0, 0, dw, dh}, sr = {0, 0, w, h};
   // An empty clip, the default, stands for the whole destination, so this helper cannot be used
   // to test an empty clip.
   if (Rect_IsEmpty(&clip)) {
      clip = dr;
   }
   Raster_ScaleRect(dst.data(), dw * 4, &dr, &clip, src, w * 4, &sr, filter);
   return dst;
}

TEST(RasterScale, NearestDoublesEveryPixel)
{
   const uint32_t src[4] = {1, 2, 3, 4};
   const uint32_t want[16] = {1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4};
   std::vector<uint32_t> got = Scale(src, 2, 2, 4, 4, RASTER_SCALE_NEAREST);
   for (int i = 0; i < 16; i++) {
      EXPECT_EQ(got[i], want[i]) << i;
   }
}

TEST(RasterScale, FilteredWideningSamplesPixelCentres)
{
   const uint32_t src[2] = {0x00000000, 0x00FF00FF};
   // The step is half a source pixel, so the samples sit at -0.25, 0.25, 0.75 and 1.25. The outer
   // two clamp to the end pixels; the inner two weigh the right pixel by 64/256 and 192/256: 255 *
   // 64 >> 8 is 0x3F, 255 * 192 >> 8 is 0xBF.
   std::vector<uint32_t> got = Scale(src, 2, 1, 4, 1, RASTER_SCALE_FILTER);
   EXPECT_EQ(got, (std::vector<uint32_t>{0x00000000, 0x003F003F, 0x00BF00BF, 0x00FF00FF}));
   /* The same along a column goes through the two-row blend. */
   got = Scale(src, 1, 2, 1, 4, RASTER_SCALE_FILTER);
   EXPECT_EQ(got, (std::vector<uint32_t>{0x00000000, 0x003F003F, 0x00BF00BF, 0x00FF00FF}));
}

TEST(RasterScale, BoxShrinkAveragesTheSpan)
{
   const uint32_t src[4] = {0, 0, 255, 255};
   EXPECT_EQ(Scale(src, 4, 1, 1, 1, RASTER_SCALE_FILTER)[0] & 0xFF, 223u);
   EXPECT_EQ(Scale(src, 1, 4, 1, 1, RASTER_SCALE_FILTER)[0] & 0xFF, 223u);
   /* A uniform image stays uniform in every channel, alpha included. */
   const uint32_t flat[12] = {0x80FF4010, 0x80FF4010, 0x80FF4010, 0x80FF4010,
                              0x80FF4010, 0x80FF4010, 0x80FF4010, 0x80FF4010,
                              0x80FF4010, 0x80FF4010, 0x80FF4010, 0x80FF4010};
   for (uint32_t v : Scale(flat, 6, 2, 2, 1, RASTER_SCALE_FILTER)) {
      EXPECT_EQ(v, 0x80FF4010u);
   }
}

/* Every mode on exactly sized heap sources: ASan reports any read past them. */
TEST(RasterScale, NoModeReadsPastAnExactSource)
{
   // The sizes mix shrinking, enlarging, one axis of each, an unchanged size and sources one pixel
   // wide or high.
   struct { int w, h, dw, dh; } sizes[] = {
      {7, 5, 3, 2}, {3, 3, 11, 7}, {13, 1, 5, 1}, {1, 9, 4, 3}, {5, 7, 5, 7},
      {9, 3, 4, 9}, {2, 2, 1, 1}, {1, 1, 3, 5}, {97, 61, 13, 7}, {3, 70, 2, 1},
   };
   for (const auto &s : sizes) {
      std::unique_ptr<uint32_t[]> src(new uint32_t[(size_t)s.w * s.h]);
      for (int i = 0; i < s.w * s.h; i++) {
         // i * 7 % 256 fits a byte, so the product repeats it in all four channels without a
         // carry.
         src[i] = 0x01010101u * (uint32_t)(i * 7 % 256);
      }
      for (int filter : {RASTER_SCALE_NEAREST, RASTER_SCALE_FILTER}) {
         std::vector<uint32_t> got = Scale(src.get(), s.w, s.h, s.dw, s.dh, filter);
         for (uint32_t v : got) {
            /* Grey stays grey: all four bytes equal, and every pixel written. */
            EXPECT_EQ(v, 0x01010101u * (v & 0xFF)) << s.w << "x" << s.h << " -> " << s.dw
                                                   << "x" << s.dh << " filter " << filter;
         }
      }
   }
}

TEST(RasterScale, ClippedScaleEqualsTheCropOfTheWholeScale)
{
   const int w = 11, h = 9;
   std::vector<uint32_t> src(w * h);
   for (int i = 0; i < w * h; i++) {
      // The odd multiplier gives each of the 99 pixels a value of its own, so a nearest sample
      // taken one pixel off is noticed.
      src[i] = (uint32_t)i * 0x01030507u;
   }
   struct { int dw, dh; Rect clip; } rows[] = {
      {23, 17, {5, 3, 19, 11}}, {4, 3, {1, 1, 3, 3}}, {33, 4, {0, 2, 33, 4}},
      {11, 9, {2, 2, 5, 5}},
   };
   for (const auto &r : rows) {
      for (int filter : {RASTER_SCALE_NEAREST, RASTER_SCALE_FILTER}) {
         std::vector<uint32_t> whole = Scale(src.data(), w, h, r.dw, r.dh, filter);
         // Both runs use the same destination and source rectangles, so sample positions have to
         // be counted from the destination rectangle and not from the corner of the clip.
         std::vector<uint32_t> part = Scale(src.data(), w, h, r.dw, r.dh, filter, r.clip);
         for (int y = 0; y < r.dh; y++) {
            for (int x = 0; x < r.dw; x++) {
               Point p = {x, y};
               uint32_t want = Rect_ContainsPoint(&r.clip, &p) ? whole[y * r.dw + x] : 0xDEADBEEF;
               ASSERT_EQ(part[y * r.dw + x], want) << "(" << x << "," << y << ") filter "
                                                   << filter;
            }
         }
      }
   }
}

/* Linear interpolation, one pixel at a time, straight from the 16.16 positions. */
uint32_t
Lerp(uint32_t a, uint32_t b, uint32_t w)
{
   // w runs from 0 to 256 and the two weights add up to 256, so a channel stays within 255 and
   // cannot spill into its neighbour. The shift truncates.
   uint32_t v = 0;
   for (int c = 0; c < 32; c += 8) {
      v |= ((((a >> c) & 0xFF) * (256 - w) + ((b >> c) & 0xFF) * w) >> 8) << c;
   }
   return v;
}

TEST(RasterScale, FilteredEnlargementMatchesPlainInterpolation)
{
   const int w = 37, h = 23, dw = 50, dh = 31;   /* steps between 1/2 and 1: two taps */
   std::vector<uint32_t> src(w * h);
   uint32_t seed = 99;
   for (uint32_t &p : src) {
      seed = seed * 1664525u + 1013904223u;
      p = seed;
   }
   std::vector<uint32_t> got = Scale(src.data(), w, h, dw, dh, RASTER_SCALE_FILTER);
   // 65536 / (50 / 37) is about 48496.6 and is truncated to 48496, a little under 3/4 of a source
   // pixel per destination pixel.
   const int64_t stepX = (int64_t)(65536.0f / ((float)dw / w));
   const int64_t stepY = (int64_t)(65536.0f / ((float)dh / h));
   auto px = [&](int64_t x, int64_t y) {
      x = std::clamp<int64_t>(x, 0, w - 1);
      y = std::clamp<int64_t>(y, 0, h - 1);
      return src[y * w + x];
   };
   // Blends along one source row. Positions left of the first pixel centre or at or beyond the
   // last one take the end pixel unblended; the rounded weight can reach 256, which selects the
   // right neighbour alone.
   auto row = [&](int64_t y, int64_t x) {
      if (x < 0) {
         return px(0, y);
      }
      if (x >= (int64_t)(w - 1) << 16) {
         return px(w - 1, y);
      }
      return Lerp(px(x >> 16, y), px((x >> 16) + 1, y), (uint32_t)(((x & 0xFFFF) + 128) >> 8));
   };
   for (int j = 0; j < dh; j++) {
      // Half a step minus half a pixel aligns pixel centres. For j = 0 this gives y = -8457, so ya
      // and yb are both row 0 and the weight has no effect.
      int64_t y = j * stepY + stepY / 2 - 0x8000;
      int64_t ya = (y < 0 ? 0 : y) >> 16, yb = ((y + 0x10000) < 0 ? 0 : y + 0x10000) >> 16;
      for (int i = 0; i < dw; i++) {
         int64_t x = i * stepX + stepX / 2 - 0x8000;
         // Each row is blended horizontally first and the two results vertically; both passes
         // truncate, so swapping them could change the low bit.
         uint32_t want = Lerp(row(ya, x), row(yb, x), (uint32_t)(((y & 0xFFFF) + 128) >> 8));
         ASSERT_EQ(got[j * dw + i], want) << "(" << i << "," << j << ")";
      }
   }
}

TEST(RasterScale, ClipOutsideTheDestinationWritesNothing)
{
   const uint32_t src[4] = {1, 2, 3, 4};
   std::vector<uint32_t> got = Scale(src, 2, 2, 4, 4, RASTER_SCALE_FILTER, {10, 10, 20, 20});
   for (uint32_t v : got) {
      EXPECT_EQ(v, 0xDEADBEEFu);
   }
}

TEST(RasterKeyedCopy, CopiesWhereTheKeyMatches)
{
   const uint32_t src[2] = {0x11111111, 0x22222222};
   // The 16-bit key 0x10000 must not match a zero word although its low half is zero. Bytes 0x34,
   // 0x12 form the little-endian word 0x1234. At depth 32 only the low 24 bits count: 0x1200FF00
   // matches 0xFF00FF00.
   struct {
      const char *name;
      uint32_t keyDepth, keyValue;
      std::vector<uint8_t> key;
      uint32_t want0, want1;
   } rows[] = {
      {"Depth16KeyAbove16BitsNeverMatches", 16, 0x10000, {0, 0, 0, 0}, 0xAA, 0xAA},
      {"Depth16MatchesTheWord", 16, 0x1234, {0x34, 0x12, 0x00, 0x00}, 0x11111111, 0xAA},
      {"Depth32IgnoresByte3", 32, 0xFF00FF00, {0x00, 0xFF, 0x00, 0x12, 0, 0, 0, 0},
       0x11111111, 0xAA},
      {"Depth8ComparesTheByte", 8, 5, {4, 5}, 0xAA, 0x22222222},
   };
   for (const auto &r : rows) {
      uint32_t dst[2] = {0xAA, 0xAA};
      uint32_t keyBytes = r.keyDepth == 32 ? 4 : r.keyDepth == 16 ? 2 : 1;
      Raster_CopyRectKeyed(dst, src, r.key.data(), 8, 8, 2 * keyBytes, r.keyValue, 0, 0, 2, 1,
                           r.keyDepth);
      EXPECT_EQ(dst[0], r.want0) << r.name;
      EXPECT_EQ(dst[1], r.want1) << r.name;
   }
}

TEST(RasterBlend, PremultipliedOver)
{
   // The destination keeps its own top byte, 0x11, even under a source alpha of 0xFF. With alpha
   // 0x80, 0x80 * 127 / 255 is 63.7 and truncates to 0x3F.
   struct { const char *name; uint32_t src, dst, want; } rows[] = {
      {"AlphaZeroAddsSaturating", 0x00204080, 0x11F0F0F0, 0x11FFFFFF},
      {"AlphaFullReplacesColour", 0xFF204080, 0x11F0F0F0, 0x11204080},
      {"HalfAlphaScalesDestination", 0x80000000, 0x00FF8040, 0x007F3F1F},
   };
   for (const auto &r : rows) {
      // The target is pixel (1, 1) of a 2 x 2 image with an 8-byte pitch, which is index 3; index
      // 0 shows whether the offset was ignored.
      uint32_t d[4] = {0, 0, 0, r.dst};
      uint32_t s[2] = {r.src, 0};
      Raster_BlendPremultiplied(d, 1, 1, 8, s, 0, 0, 8, 1, 1);
      EXPECT_EQ(d[3], r.want) << r.name;
      EXPECT_EQ(d[0], 0u) << r.name;
   }
}

} // namespace
