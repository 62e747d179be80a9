/*
 * Tests the Region functions in two ways. Fixed cases compare the resulting rectangles, counts,
 * areas or log lines with known answers. Seeded random runs apply the same operation to a Region
 * and to a 64 x 64 bitmap, then rasterise the region and compare pixels. Rectangles are half open,
 * so right and bottom lie just outside, and their order within a region carries no meaning, which
 * is why lists are sorted before they are compared as text. The random runs with limits ask only
 * for coverage, since a limit may add pixels.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "logLines.h"
#include "region.h"

namespace {

// Compares left, top, right and bottom in that order. Every edge takes part, so two rectangles tie
// only when they are equal and a sorted list has one form.
bool
RectLess(const Rect &a, const Rect &b)
{
   return std::tie(a.left, a.top, a.right, a.bottom) < std::tie(b.left, b.top, b.right, b.bottom);
}

// Comparing text instead of Rect values makes a failed expectation print the coordinates; an empty
// list gives an empty string.
std::string
Str(const std::vector<Rect> &rs)
{
   std::string s;
   for (const Rect &r : rs) {
      s += "(" + std::to_string(r.left) + "," + std::to_string(r.top) + "," +
           std::to_string(r.right) + "," + std::to_string(r.bottom) + ")";
   }
   return s;
}

// Sorts a copy, so the region keeps its own order, which changes whenever a removal moves the last
// rectangle into the freed slot.
std::vector<Rect>
Sorted(const Region &r)
{
   std::vector<Rect> v(r.rects, r.rects + r.count);
   std::sort(v.begin(), v.end(), RectLess);
   return v;
}

/* A region that frees itself. */
struct TestRegion {
   Region r;
   TestRegion() { Region_Init(&r); }
   ~TestRegion() { Region_Uninit(&r); }
   Region *operator->() { return &r; }
   Region *get() { return &r; }
};

// Arguments for Region_SetLimits. Zero in maxRects or tile means no such limit, and clip counts
// only when hasClip is set.
struct Limits {
   uint32_t maxRects, tile;
   bool hasClip;
   Rect clip;
};

// The rectangles in add are united one by one in the order given; want may list the result in any
// order.
struct PinnedCase {
   const char *name;
   Limits limits;
   std::vector<Rect> add;
   std::vector<Rect> want;
};

TEST(Region, PinnedUnions)
{
   // In StepShapeGivesFour the sorted edges are x 0, 10, 10, 20 and y 0, 5, 10, 15. The middle
   // column is empty, so the two cells of the middle row are never joined and four pieces remain.
   // In RectLimitFallsBackToGrid the fifth dot exceeds the limit of 4: the box 0..9 is cut into 2
   // columns of 5 and 4 rows of 3, the first three dots fill column 0 in rows 0 and 1, and the
   // last two fill column 1 in row 2.
   const PinnedCase cases[] = {
      {"SharedEdgeStaysTwo", {0, 0, false, {}}, {{0, 0, 10, 10}, {10, 0, 20, 10}},
       {{0, 0, 10, 10}, {10, 0, 20, 10}}},
      {"StepShapeGivesFour", {0, 0, false, {}}, {{0, 0, 10, 10}, {10, 5, 20, 15}},
       {{0, 0, 10, 5}, {0, 5, 10, 10}, {10, 5, 20, 10}, {10, 10, 20, 15}}},
      {"OverlapGivesThree", {0, 0, false, {}}, {{0, 0, 10, 10}, {5, 5, 15, 15}},
       {{0, 0, 10, 5}, {0, 5, 15, 10}, {5, 10, 15, 15}}},
      {"InsideAddsNothing", {0, 0, false, {}}, {{0, 0, 10, 10}, {2, 2, 5, 5}}, {{0, 0, 10, 10}}},
      {"EmptyAddsNothing", {0, 0, false, {}}, {{0, 0, 10, 10}, {20, 20, 20, 30}},
       {{0, 0, 10, 10}}},
      {"TileSnapsOutward", {0, 16, false, {}}, {{5, 5, 6, 6}}, {{0, 0, 16, 16}}},
      {"TileThenClip", {0, 16, true, {0, 0, 8, 8}}, {{5, 5, 6, 6}}, {{0, 0, 8, 8}}},
      {"NegativeEdgesSnapDown", {0, 16, false, {}}, {{-5, -17, -1, 1}}, {{-16, -32, 0, 16}}},
      {"TileAtInt32MaxClamps", {0, 16, false, {}}, {{0, 0, INT32_MAX - 3, 4}},
       {{0, 0, INT32_MAX, 16}}},
      {"ClipOutsideAddsNothing", {0, 0, true, {0, 0, 8, 8}}, {{10, 10, 12, 12}}, {}},
      {"RectLimitFallsBackToGrid", {4, 0, false, {}},
       {{0, 0, 1, 1}, {2, 2, 3, 3}, {4, 4, 5, 5}, {6, 6, 7, 7}, {8, 8, 9, 9}},
       {{0, 0, 5, 6}, {5, 6, 9, 9}}},
   };
   for (const PinnedCase &c : cases) {
      TestRegion reg;
      // Cases without limits skip the call and so run on the state Region_Init leaves, with
      // limitsActive false.
      if (c.limits.maxRects || c.limits.tile || c.limits.hasClip) {
         Region_SetLimits(reg.get(), c.limits.maxRects, c.limits.tile,
                          c.limits.hasClip ? &c.limits.clip : nullptr);
      }
      for (const Rect &r : c.add) {
         Region_UnionRect(reg.get(), &r);
      }
      std::vector<Rect> want = c.want;
      std::sort(want.begin(), want.end(), RectLess);
      EXPECT_EQ(Str(Sorted(reg.r)), Str(want)) << c.name;
   }
}

TEST(Region, SubtractionAndClip)
{
   TestRegion reg;
   Rect frame = {0, 0, 10, 10}, hole = {3, 3, 7, 7}, all = {-5, -5, 50, 50};
   Region_UnionRect(reg.get(), &frame);
   Region_SubtractRect(reg.get(), &hole);
   // The hole splits the frame into a full-width strip above, another below, and one piece on each
   // side.
   EXPECT_EQ(reg->count, 4u);
   uint32_t area = 0;
   // Four pieces that all miss the hole and add up to 84 pixels leave no room for an overlap or a
   // gap.
   for (uint32_t i = 0; i < reg->count; i++) {
      Rect inHole;
      EXPECT_FALSE(Rect_Intersect(&inHole, &reg->rects[i], &hole));
      area += Rect_Area(&reg->rects[i]);
   }
   EXPECT_EQ(area, 100u - 16u);
   Region_SubtractRect(reg.get(), &all);
   EXPECT_EQ(reg->count, 0u);
   Rect bbox;
   Region_GetBoundingBox(reg.get(), &bbox);
   // An emptied region must report the zero box, not the last box it had.
   EXPECT_EQ(Str({bbox}), Str({{0, 0, 0, 0}}));

   Region_UnionRect(reg.get(), &frame);
   Rect away = {20, 20, 30, 30};
   Region_IntersectRect(reg.get(), &away);
   EXPECT_EQ(reg->count, 0u);
}

TEST(Region, SimplifyKeepsCoverage)
{
   const Rect dots[] = {{0, 0, 1, 1}, {5, 5, 6, 6}, {9, 9, 10, 10}};
   // Three rectangles with n = 2 collapse to the bounding box, while n = 3 already holds them and
   // must change nothing.
   for (uint32_t n : {2u, 3u}) {
      TestRegion reg;
      for (const Rect &d : dots) {
         Region_UnionRect(reg.get(), &d);
      }
      Region_Simplify(reg.get(), n);
      if (n == 2) {
         EXPECT_EQ(Str(Sorted(reg.r)), Str({{0, 0, 10, 10}}));
      } else {
         EXPECT_EQ(reg->count, 3u);
      }
   }
}

TEST(Region, ContainsRect)
{
   TestRegion reg;
   Rect a = {0, 0, 10, 10}, b = {10, 0, 20, 10};
   Region_UnionRect(reg.get(), &a);
   Region_UnionRect(reg.get(), &b);
   // AcrossTwoAdjacent lies in neither rectangle alone: taking away a leaves {10, 2, 15, 8}, and b
   // removes that rest.
   struct { const char *name; Rect r; bool want; } rows[] = {
      {"EmptyIsNever", {3, 3, 3, 3}, false},
      {"OneRectangle", {0, 0, 10, 10}, true},
      {"AcrossTwoAdjacent", {5, 2, 15, 8}, true},
      {"Whole", {0, 0, 20, 10}, true},
      {"PokesOut", {5, 5, 15, 11}, false},
      {"Outside", {30, 30, 31, 31}, false},
   };
   for (const auto &row : rows) {
      EXPECT_EQ(Region_ContainsRect(reg.get(), &row.r), row.want) << row.name;
   }
}

TEST(Region, CopySnapsOnlyASingleRectangle)
{
   Rect clip = {0, 0, 40, 40};
   TestRegion one, many, dst;
   Rect a = {5, 5, 6, 6}, b = {50, 1, 51, 2};
   Region_UnionRect(one.get(), &a);
   Region_UnionRect(many.get(), &a);
   Region_UnionRect(many.get(), &b);
   Region_SetLimits(dst.get(), 0, 16, &clip);

   // A source with one rectangle goes through Region_UnionRect, which snaps {5, 5, 6, 6} to the 16
   // pixel tile. With two, Region_Union appends them to the empty destination as they are, so even
   // b, outside the clip, arrives unchanged.
   Region_Copy(dst.get(), one.get());
   EXPECT_EQ(Str(Sorted(dst.r)), Str({{0, 0, 16, 16}}));
   Region_Copy(dst.get(), many.get());
   EXPECT_EQ(Str(Sorted(dst.r)), Str(Sorted(many.r)));
}

TEST(Region, OperandsMayBeTheRegionItself)
{
   TestRegion reg;
   Rect a = {0, 0, 10, 10}, b = {20, 0, 30, 10};
   Region_UnionRect(reg.get(), &a);
   Region_UnionRect(reg.get(), &b);
   Region_Copy(reg.get(), reg.get());
   EXPECT_EQ(reg->count, 2u);
   // The scratch copy of the source loses every rectangle already in the destination, so nothing
   // is left to append.
   Region_Union(reg.get(), reg.get());
   EXPECT_EQ(reg->count, 2u);
   Region_UnionRect(reg.get(), &reg->rects[0]);
   EXPECT_EQ(reg->count, 2u);
   // Removing the first rectangle moves the other into its slot, so an operand read through the
   // pointer after that would have changed.
   Region_SubtractRect(reg.get(), &reg->rects[0]);
   // Must be an ASSERT, because the next call takes the address of rects[0].
   ASSERT_EQ(reg->count, 1u);
   Region_IntersectRect(reg.get(), &reg->rects[0]);
   EXPECT_EQ(reg->count, 1u);
}

TEST(Region, DumpLogsBoxAndRectangles)
{
   nvltest::LogLines *log = nvltest::LogLines::Shared();
   TestRegion reg;
   Region_Dump(reg.get(), "none");
   EXPECT_TRUE(log->HasLine("region none> empty\n"));
   Rect a = {1, 2, 4, 6};
   Region_UnionRect(reg.get(), &a);
   Region_Dump(reg.get(), "dmg");
   // Width and height are the differences of the edges, 4 - 1 = 3 and 6 - 2 = 4; the box line is
   // separate from the rectangle lines.
   EXPECT_TRUE(log->HasLine("region dmg bbox> xywh(1, 2, 3, 4) ltrb(1, 2, 4, 6)\n"));
   EXPECT_TRUE(log->HasLine("region dmg> xywh(1, 2, 3, 4) ltrb(1, 2, 4, 6)\n"));
}

/* The 64 x 64 bitmap the random operations are checked against. */
constexpr int kSide = 64;

// One byte per pixel, row by row, holding only 0 or 1, so that px can be compared directly with
// what Rasterise produces.
struct Oracle {
   std::vector<uint8_t> px = std::vector<uint8_t>(kSide * kSide, 0);

   void Paint(const Rect &r, uint8_t v)
   {
      // Clipping the loop to the bitmap lets callers pass rectangles that reach outside it; an
      // empty one paints nothing.
      for (int y = std::max(r.top, 0); y < std::min(r.bottom, kSide); y++) {
         for (int x = std::max(r.left, 0); x < std::min(r.right, kSide); x++) {
            px[y * kSide + x] = v;
         }
      }
   }
   // Mirrors Region_IntersectRect by clearing all pixels outside r, so an empty r clears the whole
   // bitmap.
   void Keep(const Rect &r)
   {
      for (int y = 0; y < kSide; y++) {
         for (int x = 0; x < kSide; x++) {
            if (x < r.left || x >= r.right || y < r.top || y >= r.bottom) {
               px[y * kSide + x] = 0;
            }
         }
      }
   }
   // Unlike Paint, this does not clip, so r must lie inside the bitmap, as the results of
   // RandomRect do.
   bool Covers(const Rect &r) const
   {
      for (int y = r.top; y < r.bottom; y++) {
         for (int x = r.left; x < r.right; x++) {
            if (!px[y * kSide + x]) {
               return false;
            }
         }
      }
      // An empty rectangle passes the loops untested and must still give false, as
      // Region_ContainsRect does.
      return !Rect_IsEmpty(&r);
   }
};

Rect
RandomRect(std::mt19937 &rng)
{
   // A length of 0 is possible, so empty operands turn up in the runs as well.
   std::uniform_int_distribution<int> pos(0, kSide - 1), len(0, 20);
   int x = pos(rng), y = pos(rng);
   // Braces evaluate their parts from left to right, so the width is drawn before the height and a
   // seed replays the same run.
   return Rect{x, y, std::min(x + len(rng), kSide), std::min(y + len(rng), kSide)};
}

/* Paints the region; false (with a message) when rectangles are empty or overlap. */
::testing::AssertionResult
Rasterise(Region *reg, std::vector<uint8_t> *out)
{
   out->assign(kSide * kSide, 0);
   for (uint32_t i = 0; i < reg->count; i++) {
      const Rect &r = reg->rects[i];
      if (Rect_IsEmpty(&r)) {
         return ::testing::AssertionFailure() << "empty rectangle " << Str({r});
      }
      if (r.left < 0 || r.top < 0 || r.right > kSide || r.bottom > kSide) {
         return ::testing::AssertionFailure() << "outside the bitmap " << Str({r});
      }
      for (int y = r.top; y < r.bottom; y++) {
         for (int x = r.left; x < r.right; x++) {
            // The old value is tested and the pixel then becomes 1, so a second rectangle on the
            // same pixel is caught and a valid result holds only 0 and 1.
            if ((*out)[y * kSide + x]++) {
               return ::testing::AssertionFailure() << "overlap at " << x << "," << y;
            }
         }
      }
   }
   return ::testing::AssertionSuccess();
}

Rect
OracleBox(const std::vector<uint8_t> &px)
{
   // Starts from an empty box, which Rect_Union has to ignore; otherwise the origin would be part
   // of every result.
   Rect b = {0, 0, 0, 0};
   for (int y = 0; y < kSide; y++) {
      for (int x = 0; x < kSide; x++) {
         if (px[y * kSide + x]) {
            Rect p = {x, y, x + 1, y + 1};
            Rect_Union(&b, &p);
         }
      }
   }
   return b;
}

TEST(RegionProperty, MatchesTheBitmapWithoutLimits)
{
   for (uint32_t seed = 1; seed <= 40; seed++) {
      std::mt19937 rng(seed);
      TestRegion reg;
      Oracle oracle;
      for (int step = 0; step < 60; step++) {
         // Of ten values, five unite, three subtract, one unites a whole region and one
         // intersects.
         int op = (int)(rng() % 10);
         Rect r = RandomRect(rng);
         if (op < 5) {
            Region_UnionRect(reg.get(), &r);
            oracle.Paint(r, 1);
         } else if (op < 8) {
            Region_SubtractRect(reg.get(), &r);
            oracle.Paint(r, 0);
         } else if (op == 8) {
            // Three rectangles usually give the source several pieces, which reaches the scratch
            // path of Region_Union rather than its single rectangle shortcut.
            TestRegion other;
            Oracle more;
            for (int k = 0; k < 3; k++) {
               Rect o = RandomRect(rng);
               Region_UnionRect(other.get(), &o);
               more.Paint(o, 1);
            }
            Region_Union(reg.get(), other.get());
            for (int i = 0; i < kSide * kSide; i++) {
               oracle.px[i] |= more.px[i];
            }
         } else {
            // The window is larger than r, so it often trims the region instead of emptying it;
            // {40, 40, 40, 50} becomes {20, 20, 60, 70}. It may pass the bitmap edge, but an
            // intersection cannot grow the region.
            Rect big = {r.left / 2, r.top / 2, r.right + 20, r.bottom + 20};
            Region_IntersectRect(reg.get(), &big);
            oracle.Keep(big);
         }
         std::vector<uint8_t> got;
         ASSERT_TRUE(Rasterise(reg.get(), &got)) << "seed " << seed << " step " << step;
         ASSERT_EQ(got, oracle.px) << "seed " << seed << " step " << step;
         Rect box;
         Region_GetBoundingBox(reg.get(), &box);
         ASSERT_EQ(Str({box}), Str({OracleBox(oracle.px)})) << "seed " << seed;
         Rect probe = RandomRect(rng);
         // The box was just computed, so bboxValid is set and the early rejection by bounding box
         // is exercised too.
         ASSERT_EQ(Region_ContainsRect(reg.get(), &probe), oracle.Covers(probe))
            << "seed " << seed << " step " << step << " probe " << Str({probe});
      }
   }
}

TEST(RegionProperty, LimitsCoverTheClippedBitmap)
{
   // The tile sizes divide 64, so a snapped rectangle stays inside the bitmap, which Rasterise
   // insists on.
   const Limits limits[] = {
      {8, 0, false, {}}, {4, 0, false, {}}, {0, 8, false, {}}, {0, 0, true, {8, 4, 50, 40}},
      {6, 4, true, {3, 5, 61, 47}}, {20, 16, false, {}},
   };
   for (const Limits &lim : limits) {
      for (uint32_t seed = 1; seed <= 25; seed++) {
         std::mt19937 rng(seed);
         TestRegion reg;
         Region_SetLimits(reg.get(), lim.maxRects, lim.tile, lim.hasClip ? &lim.clip : nullptr);
         Oracle oracle;
         for (int step = 0; step < 40; step++) {
            Rect r = RandomRect(rng);
            if (rng() % 4 != 0) {
               Region_UnionRect(reg.get(), &r);
               // The bitmap gets the clipped but unsnapped rectangle, the least that the region
               // has to cover.
               Rect c = r;
               if (lim.hasClip) {
                  Rect_Intersect(&c, &r, &lim.clip);
               }
               if (!Rect_IsEmpty(&c)) {
                  oracle.Paint(c, 1);
               }
            } else {
               Region_SubtractRect(reg.get(), &r);
               oracle.Paint(r, 0);
            }
            std::vector<uint8_t> got;
            ASSERT_TRUE(Rasterise(reg.get(), &got)) << "seed " << seed << " step " << step;
            // One direction only: a painted pixel must be covered, but extra pixels are allowed,
            // since snapping and simplifying grow the region and may bring back subtracted ones.
            for (int i = 0; i < kSide * kSide; i++) {
               ASSERT_TRUE(got[i] || !oracle.px[i])
                  << "pixel " << i % kSide << "," << i / kSide << " lost, seed " << seed;
               if (lim.hasClip) {
                  Point p = {i % kSide, i / kSide};
                  ASSERT_TRUE(!got[i] || Rect_ContainsPoint(&lim.clip, &p)) << "seed " << seed;
               }
            }
            if (lim.maxRects) {
               ASSERT_LE(reg->count, lim.maxRects) << "seed " << seed << " step " << step;
            }
         }
      }
   }
}

TEST(RegionDeath, GrowingPastTheLimitStops)
{
   /* A source claiming more rectangles than an array may hold; none is read. */
   Rect few[2] = {{0, 0, 1, 1}, {2, 2, 3, 3}};
   // Filled by hand and never passed to Region_Uninit, because rects points to a local array that
   // must not be freed.
   Region huge = {};
   huge.count = 0x7FFFFFFF;
   huge.capacity = 0x7FFFFFFF;
   huge.rects = few;
   TestRegion dst;
   // With an empty destination the union goes straight to Region_AppendRects. Region_Reserve
   // doubles 10 until it reaches 0x50000000, which is too large to double again, and VERIFY stops
   // before any allocation or copy.
   EXPECT_DEATH(Region_Union(dst.get(), &huge), "VERIFY lib/region/vmregion(\\.cpp)?:[0-9]+");
}

} // namespace
