/*
 * rect.cpp --
 *
 *    Rectangle arithmetic. Stateless, allocation-free and called per damage
 *    rectangle on every frame. Edges are computed in 64 bits and saturated
 *    into int32; a function that saturated still stores the clamped result
 *    and returns false.
 */
#include "rect.h"

namespace {

/* Stores v clamped into int32; returns false when it had to clamp. */
inline bool
RectSaturate(int64_t v, int32_t *out)
{
   if (v > INT32_MAX) {
      *out = INT32_MAX;
      return false;
   }
   if (v < INT32_MIN) {
      *out = INT32_MIN;
      return false;
   }
   *out = (int32_t)v;
   return true;
}

/* Width in 32 bits: 0 when empty, INT32_MAX when the difference overflows. */
inline int32_t
RectWidth(const Rect *r)
{
   if (r->right <= r->left) {
      return 0;
   }
   // The subtraction needs 64 bits: from -2000000000 to 2000000000 the width is 4000000000, which
   // is reported as INT32_MAX.
   int64_t w = (int64_t)r->right - r->left;
   return w > INT32_MAX ? INT32_MAX : (int32_t)w;
}

inline int32_t
RectHeight(const Rect *r)
{
   if (r->bottom <= r->top) {
      return 0;
   }
   int64_t h = (int64_t)r->bottom - r->top;
   return h > INT32_MAX ? INT32_MAX : (int32_t)h;
}

inline int32_t Min32(int32_t a, int32_t b) { return a < b ? a : b; }
inline int32_t Max32(int32_t a, int32_t b) { return a > b ? a : b; }

/* Floor division of a 64-bit value by a positive divisor. */
inline int64_t
FloorDiv(int64_t d, int64_t div)
{
   // C++ division truncates toward zero, so negative values are moved down first: -1 by 100
   // becomes -100 / 100 = -1, and -100 becomes -199 / 100 = -1.
   return d >= 0 ? d / div : (d - (div - 1)) / div;
}

inline int64_t
CeilDiv(int64_t d, int64_t div)
{
   // Truncation already rounds a negative quotient up, so only non-negative values need the
   // correction: 20 by 3 becomes 22 / 3 = 7.
   return d >= 0 ? (d + div - 1) / div : d / div;
}

} // namespace

bool
Rect_Equal(const Rect *a, const Rect *b)
{
   // Empty rectangles count as equal whatever their coordinates, so equality here does not mean
   // the same four edges.
   bool ea = Rect_IsEmpty(a);
   bool eb = Rect_IsEmpty(b);
   if (ea || eb) {
      return ea && eb;
   }
   return a->left == b->left && a->top == b->top && a->right == b->right &&
          a->bottom == b->bottom;
}

bool
Rect_SameSize(const Rect *a, const Rect *b)
{
   bool ea = Rect_IsEmpty(a);
   bool eb = Rect_IsEmpty(b);
   if (ea || eb) {
      return ea && eb;
   }
   // Sizes that exceed INT32_MAX are clamped to it and then compare as the same.
   return RectWidth(a) == RectWidth(b) && RectHeight(a) == RectHeight(b);
}

bool
Rect_Contains(const Rect *outer, const Rect *inner)
{
   // Only edges are compared and emptiness gets no special treatment: an empty inner at (20, 20)
   // is not contained in {0, 0, 10, 10}.
   return outer->left <= inner->left && outer->top <= inner->top &&
          outer->right >= inner->right && outer->bottom >= inner->bottom;
}

bool
Rect_ContainsPoint(const Rect *rect, const Point *point)
{
   // Right and bottom are exclusive, so an empty rectangle contains no point and adjacent
   // rectangles never both claim one.
   return rect->left <= point->x && point->x < rect->right &&
          rect->top <= point->y && point->y < rect->bottom;
}

bool
Rect_Touches(const Rect *a, const Rect *b)
{
   // With <= instead of <, rectangles that merely share an edge or a corner count: {0, 0, 10, 10}
   // touches {10, 0, 20, 10} because 10 <= 10.
   return Max32(a->left, b->left) <= Min32(a->right, b->right) &&
          Max32(a->top, b->top) <= Min32(a->bottom, b->bottom);
}

int32_t
Rect_PointDistance(const Rect *rect, const Point *point)
{
   // Each entry is the signed distance beyond one side, and the largest wins: positive outside,
   // zero on the border pixels, negative inside. For {0, 0, 10, 10}, (5, 5) gives -5, -5, -4, -4
   // and so -4; (-3, 20) gives 3, -20, -12, 11 and so 11. The far sides use right - 1 and bottom -
   // 1, the last covered pixels.
   int32_t d[4];
   RectSaturate((int64_t)rect->left - point->x, &d[0]);
   RectSaturate((int64_t)rect->top - point->y, &d[1]);
   RectSaturate((int64_t)point->x - ((int64_t)rect->right - 1), &d[2]);
   RectSaturate((int64_t)point->y - ((int64_t)rect->bottom - 1), &d[3]);
   return Max32(Max32(d[0], d[1]), Max32(d[2], d[3]));
}

uint32_t
Rect_Area(const Rect *rect)
{
   if (Rect_IsEmpty(rect)) {
      return 0;
   }
   // Both factors are at most INT32_MAX, so the product fits 64 bits. 65536 x 65536 is one more
   // than UINT32_MAX and is clamped.
   uint64_t area = (uint64_t)RectWidth(rect) * (uint64_t)RectHeight(rect);
   return area > UINT32_MAX ? UINT32_MAX : (uint32_t)area;
}

bool
Rect_SetXYWH(Rect *rect, int32_t x, int32_t y, int32_t width, int32_t height)
{
   bool ok = true;
   if (width < 0) {
      width = 0;
      ok = false;
   }
   if (height < 0) {
      height = 0;
      ok = false;
   }
   rect->left = x;
   rect->top = y;
   // &= does not short-circuit, so the second edge is stored even after the first one had to
   // clamp.
   ok &= RectSaturate((int64_t)x + width, &rect->right);
   ok &= RectSaturate((int64_t)y + height, &rect->bottom);
   return ok;
}

bool
Rect_Translate(Rect *out, const Rect *rect, const Point *offset)
{
   int64_t dx = offset->x;
   int64_t dy = offset->y;
   // The copy lets out and rect be the same object. Edges clamp one by one, so the size can
   // change: {-10, 0, 10, 10} moved by INT32_MIN in x keeps only 10 of its 20 columns.
   Rect r = *rect;
   bool ok = true;
   ok &= RectSaturate(r.left + dx, &out->left);
   ok &= RectSaturate(r.top + dy, &out->top);
   ok &= RectSaturate(r.right + dx, &out->right);
   ok &= RectSaturate(r.bottom + dy, &out->bottom);
   return ok;
}

bool
Rect_TranslateNegative(Rect *out, const Rect *rect, const Point *offset)
{
   /* Negation in 32 bits: INT32_MIN stays INT32_MIN. */
   Point neg;
   // Unsigned arithmetic wraps, where negating INT32_MIN as a signed value would be undefined.
   neg.x = (int32_t)(0u - (uint32_t)offset->x);
   neg.y = (int32_t)(0u - (uint32_t)offset->y);
   return Rect_Translate(out, rect, &neg);
}

bool
Rect_Intersect(Rect *out, const Rect *a, const Rect *b)
{
   // The result is built locally, so out may alias a or b. Disjoint inputs still store their
   // crossed edges: {0, 0, 10, 10} and {20, 0, 30, 10} give {20, 0, 10, 10}, so callers must test
   // the return value. A null out asks only whether they overlap.
   Rect r;
   r.left = Max32(a->left, b->left);
   r.top = Max32(a->top, b->top);
   r.right = Min32(a->right, b->right);
   r.bottom = Min32(a->bottom, b->bottom);
   if (out != nullptr) {
      *out = r;
   }
   return !Rect_IsEmpty(&r);
}

bool
Rect_IntersectRelative(const Rect *base, const Rect *other, Rect *outRelative,
                       Rect *outAbsolute)
{
   // base is copied because outAbsolute may be the same object and is written before the base
   // corner is needed again. Unlike in Rect_Intersect, outAbsolute must not be null. With no
   // overlap it keeps the crossed edges while outRelative is zeroed.
   Rect b = *base;
   if (!Rect_Intersect(outAbsolute, other, &b)) {
      *outRelative = Rect{0, 0, 0, 0};
      return false;
   }
   int32_t w = RectWidth(outAbsolute);
   int32_t h = RectHeight(outAbsolute);
   Rect rel;
   // Wraps instead of overflowing when base and the overlap lie more than INT32_MAX apart; right
   // and bottom are then rebuilt from the size.
   rel.left = (int32_t)((uint32_t)outAbsolute->left - (uint32_t)b.left);
   rel.top = (int32_t)((uint32_t)outAbsolute->top - (uint32_t)b.top);
   rel.right = (int32_t)((uint32_t)rel.left + (uint32_t)w);
   rel.bottom = (int32_t)((uint32_t)rel.top + (uint32_t)h);
   *outRelative = rel;
   return true;
}

void
Rect_Union(Rect *dst, const Rect *src)
{
   // An empty dst takes over src even if that is empty too. Empty inputs have to be sorted out
   // here, because Rect_Bounds would let their coordinates stretch the result.
   if (Rect_IsEmpty(dst)) {
      *dst = *src;
   } else if (!Rect_IsEmpty(src)) {
      Rect_Bounds(dst, dst, src);
   }
}

void
Rect_Bounds(Rect *out, const Rect *a, const Rect *b)
{
   // Emptiness is not checked: {50, 50, 50, 50} and {0, 0, 10, 10} give {0, 0, 50, 50}.
   Rect r;
   r.left = Min32(a->left, b->left);
   r.top = Min32(a->top, b->top);
   r.right = Max32(a->right, b->right);
   r.bottom = Max32(a->bottom, b->bottom);
   *out = r;
}

bool
Rect_MapPoint(Point *outPoint, const Rect *to, const Rect *from, const Point *point)
{
   // The copy keeps y intact when outPoint is the same object as point, since x is stored first.
   Point p = *point;
   bool ok = RectSaturate((int64_t)p.x - from->left + to->left, &outPoint->x);
   ok &= RectSaturate((int64_t)p.y - from->top + to->top, &outPoint->y);
   return ok;
}

bool
Rect_MapEdges(Rect *out, const Rect *to, const Rect *from, const Rect *rect)
{
   // Each edge keeps its distance to the matching edge of the space, so margins stay and the size
   // absorbs the difference. From {0, 0, 100, 100} to {50, 50, 250, 250}, {10, 10, 90, 90} becomes
   // {60, 60, 240, 240}.
   Rect r = *rect;
   Rect f = *from;
   Rect t = *to;
   bool ok = true;
   ok &= RectSaturate((int64_t)r.left - f.left + t.left, &out->left);
   ok &= RectSaturate((int64_t)r.top - f.top + t.top, &out->top);
   ok &= RectSaturate((int64_t)r.right - f.right + t.right, &out->right);
   ok &= RectSaturate((int64_t)r.bottom - f.bottom + t.bottom, &out->bottom);
   return ok;
}

namespace {

/* One edge measured from an edge of the source space, scaled into the
 * destination space: base + offset * dst / src, truncating toward zero. */
inline int64_t
RectScaleEdge(int64_t base, int64_t offset, int32_t dst, int32_t src)
{
   // Besides being exact, this avoids the division when both sizes are 0; with different sizes src
   // must not be 0.
   if (dst == src) {
      return base + offset;
   }
   return base + offset * dst / src;
}

} // namespace

bool
Rect_MapScaled(Rect *out, const Rect *to, const Rect *from, const Rect *rect)
{
   Rect r = *rect;
   Rect f = *from;
   Rect t = *to;
   int32_t tw = RectWidth(&t), fw = RectWidth(&f);
   int32_t th = RectHeight(&t), fh = RectHeight(&f);
   bool ok = true;
   // Left and top are measured from the near edge, right and bottom from the far one. For a
   // rectangle inside from, truncation therefore rounds outward: in a 3 to 10 scale, 1..2 becomes
   // 0 + 10 / 3 = 3 and 10 - 10 / 3 = 7.
   ok &= RectSaturate(RectScaleEdge(t.left, (int64_t)r.left - f.left, tw, fw), &out->left);
   ok &= RectSaturate(RectScaleEdge(t.right, (int64_t)r.right - f.right, tw, fw), &out->right);
   ok &= RectSaturate(RectScaleEdge(t.top, (int64_t)r.top - f.top, th, fh), &out->top);
   ok &= RectSaturate(RectScaleEdge(t.bottom, (int64_t)r.bottom - f.bottom, th, fh),
                      &out->bottom);
   return ok;
}

bool
Rect_ClipAndScale(Rect *outClipped, const Rect *fromSpace, const Rect *rect,
                  Rect *outScaled, const Rect *toSpace)
{
   static const Rect zero = {0, 0, 0, 0};
   Rect clipped;
   // A non-empty overlap implies a non-empty fromSpace, so the scaling below never divides by
   // zero.
   if (!Rect_Intersect(&clipped, fromSpace, rect) || Rect_IsEmpty(toSpace)) {
      if (outClipped != nullptr) {
         *outClipped = zero;
      }
      if (outScaled != nullptr) {
         *outScaled = zero;
      }
      return false;
   }
   Rect scaled;
   Rect_MapScaled(&scaled, toSpace, fromSpace, &clipped);
   if (Rect_IsEmpty(&scaled)) {
      if (outClipped != nullptr) {
         *outClipped = zero;
      }
      if (outScaled != nullptr) {
         *outScaled = zero;
      }
      return false;
   }
   // Results stay in locals until here, so an output may alias an input; either output may be
   // null.
   if (outScaled != nullptr) {
      *outScaled = scaled;
   }
   if (outClipped != nullptr) {
      *outClipped = clipped;
   }
   return true;
}

namespace {

int32_t
RectScaleCoord(int32_t v, int32_t fromStart, int32_t srcSize, int32_t toStart,
               int32_t dstSize, bool inclusiveEdge)
{
   // In a 100 to 200 scale, 99 would map to 198; with inclusiveEdge the last source coordinate
   // maps to the last destination one, 199.
   if (inclusiveEdge && (int64_t)v == (int64_t)fromStart + srcSize - 1) {
      int32_t out;
      RectSaturate((int64_t)toStart + dstSize - 1, &out);
      return out;
   }
   // Floor division keeps the steps even across the origin, where truncation would make
   // coordinates on both sides fall on toStart.
   int64_t d = ((int64_t)v - fromStart) * dstSize;
   int32_t out;
   RectSaturate(toStart + FloorDiv(d, srcSize), &out);
   return out;
}

} // namespace

void
Rect_ScalePoint(const Rect *from, const Rect *to, const Point *point, Point *outPoint,
                bool inclusiveEdge)
{
   Point p = *point;
   // The sizes of from become divisors, so it must not be empty.
   int32_t sw = RectWidth(from), dw = RectWidth(to);
   int32_t sh = RectHeight(from), dh = RectHeight(to);
   Point r;
   r.x = RectScaleCoord(p.x, from->left, sw, to->left, dw, inclusiveEdge);
   r.y = RectScaleCoord(p.y, from->top, sh, to->top, dh, inclusiveEdge);
   *outPoint = r;
}

void
Rect_ScaleRect(const Rect *from, const Rect *to, const Rect *rect, Rect *out, bool expand)
{
   int32_t sw = RectWidth(from), dw = RectWidth(to);
   int32_t sh = RectHeight(from), dh = RectHeight(to);
   Rect r = *rect;

   // Equal sizes need only a shift, which also skips the divisions; expand has no effect here.
   if (sw == dw && sh == dh) {
      Point off;
      off.x = (int32_t)((uint32_t)to->left - (uint32_t)from->left);
      off.y = (int32_t)((uint32_t)to->top - (uint32_t)from->top);
      Rect_Translate(out, &r, &off);
      return;
   }

   Rect res;
   // Near edges round down and far edges up, so partly covered pixels are included: in a 3 to 10
   // scale, 1..2 becomes 3.33..6.67 and then 3..7.
   RectSaturate(to->left + FloorDiv(((int64_t)r.left - from->left) * dw, sw), &res.left);
   RectSaturate(to->top + FloorDiv(((int64_t)r.top - from->top) * dh, sh), &res.top);
   RectSaturate(to->left + CeilDiv(((int64_t)r.right - from->left) * dw, sw), &res.right);
   RectSaturate(to->top + CeilDiv(((int64_t)r.bottom - from->top) * dh, sh), &res.bottom);

   if (expand) {
      // kx is the scale factor rounded up and rx half of that, rounded up again. From 3 to 10, kx
      // = 12 / 3 = 4 and rx = 2, which widens 3..7 to 1..9. These additions wrap at the int32
      // limits and do not clamp.
      uint32_t kx = ((uint32_t)sw + (uint32_t)dw - 1) / (uint32_t)sw;
      uint32_t rx = (kx + 1) / 2;
      uint32_t ky = ((uint32_t)sh + (uint32_t)dh - 1) / (uint32_t)sh;
      uint32_t ry = (ky + 1) / 2;
      res.left = (int32_t)((uint32_t)res.left - rx);
      res.right = (int32_t)((uint32_t)res.right + rx);
      res.top = (int32_t)((uint32_t)res.top - ry);
      res.bottom = (int32_t)((uint32_t)res.bottom + ry);
   }
   *out = res;
}
