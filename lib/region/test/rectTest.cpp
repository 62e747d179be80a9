/*
 * Pins down the rectangle functions with small literal cases, most of them chosen at a boundary:
 * empty or crossed rectangles, shared edges, int32 limits and rounding. Results are compared edge
 * by edge through two local helpers, because the library's own equality treats all empty
 * rectangles as one. Several tests reuse an output variable from one call to the next, so the
 * order of statements within a test matters. The tests share nothing with each other.
 */
#include <gtest/gtest.h>

#include "rect.h"

namespace {

// Compares raw edges, unlike Rect_Equal, so a crossed result such as {20, 0, 10, 10} can be told
// from a zero one.
bool
Same(const Rect &a, const Rect &b)
{
   return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

::testing::AssertionResult
RectIs(const Rect &got, const Rect &want)
{
   // Returning an AssertionResult lets EXPECT_TRUE print both rectangles on a mismatch, not just
   // "false".
   if (Same(got, want)) {
      return ::testing::AssertionSuccess();
   }
   return ::testing::AssertionFailure()
          << "(" << got.left << "," << got.top << "," << got.right << "," << got.bottom
          << ") != (" << want.left << "," << want.top << "," << want.right << ","
          << want.bottom << ")";
}

TEST(Rect, EqualAndSameSizeTreatEmptyRectanglesAlike)
{
   // The first row pairs crossed edges with zeros, both empty. In the fourth, zero width alone
   // makes a empty despite its height of 4.
   struct { Rect a, b; bool equal, sameSize; } rows[] = {
      {{5, 5, 1, 1}, {0, 0, 0, 0}, true, true},
      {{0, 0, 1, 1}, {0, 0, 1, 2}, false, false},
      {{0, 0, 4, 4}, {10, 10, 14, 14}, false, true},
      {{0, 0, 0, 4}, {10, 10, 14, 14}, false, false},
      {{1, 2, 3, 4}, {1, 2, 3, 4}, true, true},
   };
   for (const auto &r : rows) {
      EXPECT_EQ(Rect_Equal(&r.a, &r.b), r.equal);
      EXPECT_EQ(Rect_SameSize(&r.a, &r.b), r.sameSize);
   }
}

TEST(Rect, TouchesDistanceAndArea)
{
   Rect a = {0, 0, 10, 10};
   Rect edge = {10, 0, 20, 10};
   // Column 10 lies between the two, and that single free column is enough to end the contact.
   Rect apart = {11, 0, 20, 10};
   EXPECT_TRUE(Rect_Touches(&a, &edge));
   EXPECT_FALSE(Rect_Touches(&a, &apart));

   // The last covered column is 9, so x = 12 is 3 away. (0, 0) is a border pixel and gives 0.
   struct { Point p; int32_t d; } pts[] = {
      {{0, 0}, 0}, {{5, 5}, -4}, {{12, 3}, 3}, {{-3, 20}, 11},
   };
   for (const auto &r : pts) {
      EXPECT_EQ(Rect_PointDistance(&a, &r.p), r.d) << r.p.x << "," << r.p.y;
   }

   // 65536 x 65535 is 4294901760 and still fits, while one more row reaches 2^32 and clamps. For
   // wide it is the width of 4000000000 that clamps, before the multiplication by 1.
   Rect big = {0, 0, 65536, 65536};
   Rect almost = {0, 0, 65536, 65535};
   Rect wide = {-2000000000, 0, 2000000000, 1};
   EXPECT_EQ(Rect_Area(&big), UINT32_MAX);
   EXPECT_EQ(Rect_Area(&almost), 4294901760u);
   EXPECT_EQ(Rect_Area(&wide), (uint32_t)INT32_MAX);
}

TEST(Rect, SaturatingConstructionAndTranslation)
{
   Rect r;
   // A negative width is stored as zero, so right equals left, while the valid height is still
   // applied: 10 + 3 = 13.
   EXPECT_FALSE(Rect_SetXYWH(&r, 10, 10, -5, 3));
   EXPECT_TRUE(RectIs(r, {10, 10, 10, 13}));
   EXPECT_FALSE(Rect_SetXYWH(&r, INT32_MAX - 15, 0, 256, 1));
   EXPECT_EQ(r.right, INT32_MAX);
   EXPECT_TRUE(Rect_SetXYWH(&r, -5, -5, 10, 10));
   EXPECT_TRUE(RectIs(r, {-5, -5, 5, 5}));

   Rect t = {-10, 0, 10, 10};
   Point off = {INT32_MIN, 0};
   EXPECT_FALSE(Rect_Translate(&t, &t, &off));  /* output aliases input */
   EXPECT_EQ(t.left, INT32_MIN);
   // 10 + INT32_MIN is in range, so only the left edge clamps.
   EXPECT_EQ(t.right, -2147483638);

   Rect n = {-10, 0, 10, 10};  /* INT32_MIN stays negative after negation */
   Point minOff = {INT32_MIN, 0};
   EXPECT_FALSE(Rect_TranslateNegative(&n, &n, &minOff));
   EXPECT_EQ(n.left, INT32_MIN);
   Point back = {3, 4};
   Rect m = {0, 0, 10, 10};
   EXPECT_TRUE(Rect_TranslateNegative(&m, &m, &back));
   EXPECT_TRUE(RectIs(m, {-3, -4, 7, 6}));
}

TEST(Rect, IntersectUnionBounds)
{
   Rect a = {0, 0, 10, 10};
   Rect b = {20, 0, 30, 10};
   Rect out;
   EXPECT_FALSE(Rect_Intersect(&out, &a, &b));
   // The crossed edges are part of the contract tested here, even though the call returns false.
   EXPECT_TRUE(RectIs(out, {20, 0, 10, 10}));
   Rect c = {5, 5, 15, 15};
   EXPECT_TRUE(Rect_Intersect(&out, &a, &c));
   EXPECT_TRUE(RectIs(out, {5, 5, 10, 10}));
   EXPECT_TRUE(Rect_Intersect(nullptr, &a, &c));

   Rect rel, abs;
   Rect base = {100, 100, 200, 200};
   Rect other = {150, 90, 300, 120};
   EXPECT_TRUE(Rect_IntersectRelative(&base, &other, &rel, &abs));
   EXPECT_TRUE(RectIs(abs, {150, 100, 200, 120}));
   // The overlap {150, 100, 200, 120} minus the base corner (100, 100).
   EXPECT_TRUE(RectIs(rel, {50, 0, 100, 20}));
   Rect far = {0, 0, 1, 1};
   EXPECT_FALSE(Rect_IntersectRelative(&base, &far, &rel, &abs));
   EXPECT_TRUE(RectIs(rel, {0, 0, 0, 0}));

   Rect dst = {3, 3, 3, 3};
   Rect src = {7, 7, 1, 1};
   Rect_Union(&dst, &src);
   // dst is empty and is replaced although src is empty too.
   EXPECT_TRUE(RectIs(dst, {7, 7, 1, 1}));
   Rect grow = {0, 0, 5, 5};
   Rect_Union(&grow, &src);  /* empty src changes nothing */
   EXPECT_TRUE(RectIs(grow, {0, 0, 5, 5}));
   Rect more = {-2, 3, 4, 9};
   Rect_Union(&grow, &more);
   EXPECT_TRUE(RectIs(grow, {-2, 0, 5, 9}));

   Rect bounds;
   Rect_Bounds(&bounds, &src, &a);
   EXPECT_TRUE(RectIs(bounds, {0, 0, 10, 10}));
}

TEST(Rect, MappingBetweenSpaces)
{
   Rect from = {0, 0, 100, 100};
   Rect to = {50, 50, 250, 250};
   Point p = {10, 20}, q;
   EXPECT_TRUE(Rect_MapPoint(&q, &to, &from, &p));
   EXPECT_EQ(q.x, 60);
   EXPECT_EQ(q.y, 70);

   Rect r = {10, 10, 90, 90}, out;
   EXPECT_TRUE(Rect_MapEdges(&out, &to, &from, &r));
   // The margins of 10 survive: 50 + 10 and 250 - 10.
   EXPECT_TRUE(RectIs(out, {60, 60, 240, 240}));
   EXPECT_TRUE(Rect_MapScaled(&out, &to, &from, &r));
   // Here the margins double with the space: 50 + 20 and 250 - 20.
   EXPECT_TRUE(RectIs(out, {70, 70, 230, 230}));

   Rect clipped, scaled;
   Rect fromSpace = {0, 0, 10, 10};
   Rect toSpace = {100, 100, 120, 120};
   Rect in = {-5, -5, 5, 5};
   EXPECT_TRUE(Rect_ClipAndScale(&clipped, &fromSpace, &in, &scaled, &toSpace));
   EXPECT_TRUE(RectIs(clipped, {0, 0, 5, 5}));
   // The far edge is 5 short of fromSpace, which doubles to 10 short of 120.
   EXPECT_TRUE(RectIs(scaled, {100, 100, 110, 110}));
   Rect outside = {20, 20, 30, 30};
   EXPECT_FALSE(Rect_ClipAndScale(&clipped, &fromSpace, &outside, &scaled, &toSpace));
   // clipped still held the result of the earlier call; scaled is checked to show that failure
   // overwrites old output.
   EXPECT_TRUE(RectIs(scaled, {0, 0, 0, 0}));
}

TEST(Rect, ScalePointAndRect)
{
   Rect from = {0, 0, 100, 100};
   Rect to = {0, 0, 200, 200};
   // The same point appears with and without the inclusive edge: 99 * 2 is 198, while the last
   // pixel of the target is 199.
   struct { Point p; bool inclusive; Point want; } rows[] = {
      {{99, 99}, false, {198, 198}},
      {{99, 99}, true, {199, 199}},
      {{-1, 0}, false, {-2, 0}},
      {{50, 25}, false, {100, 50}},
   };
   for (const auto &r : rows) {
      Point got;
      Rect_ScalePoint(&from, &to, &r.p, &got, r.inclusive);
      EXPECT_EQ(got.x, r.want.x);
      EXPECT_EQ(got.y, r.want.y);
   }

   Rect f3 = {0, 0, 3, 3};
   Rect t10 = {0, 0, 10, 10};
   Rect in = {1, 1, 2, 2}, out;
   Rect_ScaleRect(&f3, &t10, &in, &out, false);
   // 10 / 3 rounds down to 3 and 20 / 3 rounds up to 7.
   EXPECT_TRUE(RectIs(out, {3, 3, 7, 7}));
   Rect_ScaleRect(&f3, &t10, &in, &out, true);
   // The factor 10 / 3 rounds up to 4, and half of it, 2, is added on each side.
   EXPECT_TRUE(RectIs(out, {1, 1, 9, 9}));
   /* Same size: a translation, expand ignored. */
   Rect moved = {10, 20, 13, 23};
   Rect_ScaleRect(&f3, &moved, &in, &out, true);
   EXPECT_TRUE(RectIs(out, {11, 21, 12, 22}));
}

} // namespace
