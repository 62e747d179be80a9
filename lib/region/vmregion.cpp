/*
 * vmregion.cpp --
 *
 *    Damage regions: a set of pixels kept as pairwise disjoint, non-empty
 *    rectangles. A union re-cuts the new rectangle with every rectangle
 *    that overlaps or touches it along the 3x3 grid of their edges and
 *    merges whole rows and neighbouring cells of that grid; a subtraction
 *    keeps the grid cells of each hit rectangle outside the removed one.
 *    With a rectangle limit the region collapses onto a coarse grid that
 *    covers at least the same pixels.
 *
 *    Runs on the owner's thread; the owner serialises access.
 */
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "log.h"
#include "region.h"
#include "util.h"
#include "vm_assert.h"

namespace {

constexpr uint32_t kInitialCapacity = 10;
// Capacity doubles only while it is at most half of this, so the doubled value fits in 31 bits.
constexpr uint32_t kMaxCapacity = 0x7FFFFFFE;
constexpr uint32_t kSimplifyMaxCells = 512;
// Room for two grid cells per allowed cell: 512 gives 22 columns and 44 rows, which is 968 bits.
constexpr uint32_t kSimplifyBits = 1024;

/* Nine cells of a grid split, cell (column c, row r) at cells[r][c], bit r * 3 + c. */
struct RectGrid {
   // Only marked cells count. The coordinates of unmarked ones may be empty or changed by merging
   // and must not be read as part of the result.
   uint32_t mask;
   Rect cells[3][3];
};

inline uint32_t
GridBit(int col, int row)
{
   return 1u << (row * 3 + col);
}

// Works in 64 bits because the distance between two int32 edges can reach 2^32 - 1; inverted edges
// give 0.
int64_t
RegionRectWidth(const Rect *r)
{
   return r->right <= r->left ? 0 : (int64_t)r->right - r->left;
}

int64_t
RegionRectHeight(const Rect *r)
{
   return r->bottom <= r->top ? 0 : (int64_t)r->bottom - r->top;
}

int32_t
RegionClamp(int64_t v)
{
   return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int32_t)v;
}

/* Rect_Touches, inlined: the union walk asks it of every rectangle. */
inline bool
RegionTouches(const Rect *a, const Rect *b)
{
   // The comparison is <=, so a shared edge or corner counts: {0, 0, 10, 10} and {10, 0, 20, 10}
   // touch at x = 10. Rectangles that only share an edge are therefore re-cut together as well.
   return (a->left > b->left ? a->left : b->left) <= (a->right < b->right ? a->right : b->right) &&
          (a->top > b->top ? a->top : b->top) <= (a->bottom < b->bottom ? a->bottom : b->bottom);
}

// Makes room for n rectangles by doubling, 10, 20, 40 and so on. Growth moves the array, so
// pointers into region->rects do not survive a call that may append.
void
Region_Reserve(Region *region, uint32_t n)
{
   if (region->capacity >= n) {
      return;
   }
   uint32_t cap = region->capacity == 0 ? kInitialCapacity : region->capacity;
   while (cap < n) {
      // Checked before the doubling, so cap cannot wrap around and leave the loop running or the
      // buffer too small.
      VERIFY(cap <= kMaxCapacity / 2);
      cap *= 2;
   }
   Rect *rects = (Rect *)Util_SafeMalloc((size_t)cap * sizeof *rects);
   if (region->count > 0) {
      memcpy(rects, region->rects, (size_t)region->count * sizeof *rects);
   }
   free(region->rects);
   region->rects = rects;
   region->capacity = cap;
}

// The caller must see to it that the rectangle is non-empty and overlaps nothing in the region;
// neither this nor the bounding box is handled here.
void
Region_AppendRect(Region *region, const Rect *rect)
{
   Region_Reserve(region, region->count + 1);
   region->rects[region->count++] = *rect;
}

void
Region_AppendRects(Region *dst, const Region *src)
{
   if (src->count == 0) {
      return;
   }
   // Reserving comes before the copy, so an impossible count stops here and src->rects is not
   // read.
   Region_Reserve(dst, dst->count + src->count);
   memcpy(dst->rects + dst->count, src->rects, (size_t)src->count * sizeof *src->rects);
   dst->count += src->count;
}

/* Drops rectangle i; the last one takes its slot. */
inline void
RegionRemoveAt(Region *region, uint32_t i)
{
   // Order is not kept, and slot i now holds a rectangle the caller may not have seen, so a
   // walking loop must look at i again before moving on. The region must not be empty.
   region->rects[i] = region->rects[--region->count];
}

void
RegionEmpty(Region *region)
{
   // The buffer and the limits stay, so the region can be refilled under the same rules.
   region->count = 0;
   region->bbox = Rect{0, 0, 0, 0};
   region->bboxValid = true;
}

/* A scratch region for the operations that need one, its bounding box unknown. */
void
RegionInitTemp(Region *tmp)
{
   // Region_Init also leaves the limits clear, so work on a scratch region is never snapped,
   // clipped or simplified. With the box marked unknown, Region_UnionRect does not spend time on
   // it.
   Region_Init(tmp);
   tmp->bboxValid = false;
}

void
SortFour(int32_t v[4])
{
   for (int i = 1; i < 4; i++) {
      for (int j = i; j > 0 && v[j - 1] > v[j]; j--) {
         int32_t t = v[j];
         v[j] = v[j - 1];
         v[j - 1] = t;
      }
   }
}

// The four sorted edges on each axis bound three columns and three rows. No edge runs through a
// cell, so each cell lies wholly inside or wholly outside either rectangle. For {0, 0, 10, 10} and
// {5, 5, 15, 15} both axes give 0, 5, 10, 15. Equal edges make an empty column or row, whose cells
// stay unmarked.
void
Rect_SplitGrid(RectGrid *grid, const Rect *a, const Rect *b)
{
   int32_t xs[4] = {a->left, b->left, a->right, b->right};
   int32_t ys[4] = {a->top, b->top, a->bottom, b->bottom};

   SortFour(xs);
   SortFour(ys);
   grid->mask = 0;
   for (int r = 0; r < 3; r++) {
      for (int c = 0; c < 3; c++) {
         Rect *cell = &grid->cells[r][c];
         *cell = Rect{xs[c], ys[r], xs[c + 1], ys[r + 1]};
         if (!Rect_IsEmpty(cell)) {
            grid->mask |= GridBit(c, r);
         }
      }
   }
}

/* Keeps only the marked cells for which keep(cell) holds. */
template <typename Keep>
void
RegionFilterGrid(RectGrid *grid, Keep keep)
{
   for (int r = 0; r < 3; r++) {
      for (int c = 0; c < 3; c++) {
         if ((grid->mask & GridBit(c, r)) && !keep(&grid->cells[r][c])) {
            grid->mask &= ~GridBit(c, r);
         }
      }
   }
}

// Turns the marked cells into few rectangles by merging equal rows first and then neighbours
// within a row. It changes the cells and the mask, so a grid can be used only once.
void
Region_AppendGrid(Region *region, RectGrid *grid)
{
   uint32_t m = grid->mask;

   /* For these shapes, taking the right middle cell first leaves fewer pieces. */
   if (m == 0x028 || m == 0x0FB || m == 0x068 || m == 0x069) {
      // In 0x0FB the rows hold the left two cells, all three, and the left two. Without the right
      // middle cell all rows are equal and merge into one, giving two pieces instead of three.
      Region_AppendRect(region, &grid->cells[1][2]);
      m &= ~GridBit(2, 1);
   }
   // Rows merge only when their marks match in all columns. The cells of a row thus keep a common
   // top and bottom, which the merging of neighbours below depends on.
   if ((m & 7) == ((m >> 3) & 7)) {
      for (int c = 0; c < 3; c++) {
         Rect_Union(&grid->cells[1][c], &grid->cells[0][c]);
      }
      m &= ~7u;
   }
   if (((m >> 3) & 7) == ((m >> 6) & 7)) {
      // Row 1 may already include row 0, so three equal rows end up in row 2 at full height.
      for (int c = 0; c < 3; c++) {
         Rect_Union(&grid->cells[2][c], &grid->cells[1][c]);
      }
      m &= ~(7u << 3);
   }
   for (int r = 0; r < 3; r++) {
      // Merging moves to the right: cell 0 goes into 1, then 1 into 2, so a full row ends as one
      // rectangle in column 2. Cells 0 and 2 around an unmarked middle stay separate, even if that
      // middle has no width.
      if ((m & GridBit(0, r)) && (m & GridBit(1, r))) {
         Rect_Union(&grid->cells[r][1], &grid->cells[r][0]);
         m &= ~GridBit(0, r);
      }
      if ((m & GridBit(1, r)) && (m & GridBit(2, r))) {
         Rect_Union(&grid->cells[r][2], &grid->cells[r][1]);
         m &= ~GridBit(1, r);
      }
   }
   for (int r = 0; r < 3; r++) {
      for (int c = 0; c < 3; c++) {
         if (m & GridBit(c, r)) {
            Region_AppendRect(region, &grid->cells[r][c]);
         }
      }
   }
   grid->mask = m;
}

void
Region_ApplyRectLimit(Region *region)
{
   if (region->maxRects != 0 && region->count > region->maxRects) {
      Region_Simplify(region, region->maxRects);
   }
}

/*
 * Snaps outward to the tile grid. The rounding up is done in 64 bits and
 * clamped: in 32 bits an edge within one tile of INT32_MAX would overflow.
 */
void
RegionSnapToTile(const Region *region, Rect *r)
{
   // Clearing the low bits rounds down for negative values too: with 16 pixel tiles -5 becomes
   // -16, and a right edge of -1 becomes (-1 + 15) & ~15 = 0.
   const int64_t t = (int64_t)1 << region->tileShift;
   const int64_t low = ~(t - 1);

   r->left = RegionClamp((int64_t)r->left & low);
   r->top = RegionClamp((int64_t)r->top & low);
   r->right = RegionClamp(((int64_t)r->right + t - 1) & low);
   r->bottom = RegionClamp(((int64_t)r->bottom + t - 1) & low);
}

} // namespace

void
Region_Init(Region *region)
{
   memset(region, 0, sizeof *region);
   region->capacity = kInitialCapacity;
   region->rects = (Rect *)Util_SafeMalloc(kInitialCapacity * sizeof *region->rects);
   region->bboxValid = true;
}

// The cleared struct has no buffer and zero capacity, from which Region_Reserve can start again.
void
Region_Uninit(Region *region)
{
   free(region->rects);
   memset(region, 0, sizeof *region);
}

// Sets the rules for later operations; rectangles already in the region are not changed here.
void
Region_SetLimits(Region *region, uint32_t maxRects, uint32_t tileSize, const Rect *clip)
{
   region->maxRects = maxRects;
   if (tileSize > 1) {
      region->tileSize = tileSize;
      // The position of the highest set bit: 16 has 27 leading zeros, so the shift is 4. Sizes 0
      // and 1 take the other branch, which also keeps zero away from __builtin_clz, where it is
      // undefined.
      region->tileShift = 31 - (uint32_t)__builtin_clz(tileSize);
   } else {
      region->tileSize = 0;
      region->tileShift = 0;
   }
   if (clip != nullptr) {
      region->clip = *clip;
      region->hasClip = true;
   } else {
      region->hasClip = false;
   }
   region->limitsActive = clip != nullptr || maxRects != 0 || tileSize > 1;
}

void
Region_GetBoundingBox(Region *region, Rect *out)
{
   // Subtracting or intersecting may shrink the box in ways only a full walk can tell, so those
   // calls just clear the flag and the work is done here when someone asks.
   if (!region->bboxValid) {
      region->bbox = Rect{0, 0, 0, 0};
      for (uint32_t i = 0; i < region->count; i++) {
         Rect_Union(&region->bbox, &region->rects[i]);
      }
      region->bboxValid = true;
   }
   *out = region->bbox;
}

// Adds one rectangle while keeping all rectangles disjoint. Neighbours that overlap or touch it
// are taken out of the region, re-cut with it in the scratch region p, and put back as pieces
// after the walk.
void
Region_UnionRect(Region *region, const Rect *rect)
{
   if (Rect_IsEmpty(rect)) {
      return;
   }
   // Copied because snapping changes it and because rect may point into the region, whose slots
   // are overwritten below.
   Rect r = *rect;
   if (region->limitsActive) {
      if (region->tileSize != 0) {
         RegionSnapToTile(region, &r);
      }
      // Clipping has to follow snapping, which could otherwise push the rectangle out of the clip
      // again: {5, 5, 6, 6} snaps to 0..16 and a clip of 0..8 cuts it back.
      if (region->hasClip) {
         Rect_Intersect(&r, &r, &region->clip);
      }
      if (Rect_IsEmpty(&r)) {
         return;
      }
   }
   // Growing a known box is enough for a union. An unknown box stays unknown, because the other
   // rectangles have not been measured.
   if (region->bboxValid) {
      Rect_Union(&region->bbox, &r);
   }
   if (region->count == 0) {
      Region_AppendRect(region, &r);
      return;
   }

   /*
    * P holds r once, merged with the latest neighbour, plus the parts of
    * earlier neighbours outside r; subtracting r before each merge keeps
    * it free of overlaps.
    */
   Region p;
   // The scratch region allocates memory, so it is set up only once a neighbour is found, and only
   // then may it be freed.
   bool haveP = false;
   for (uint32_t i = 0; i < region->count;) {
      const Rect e = region->rects[i];
      if (!RegionTouches(&e, &r)) {
         i++;
         continue;
      }
      if (!haveP) {
         RegionInitTemp(&p);
         Region_AppendRect(&p, &r);
         haveP = true;
      }
      // The new grid covers all of r again, so what p already holds of r must go first. What
      // remains comes from earlier neighbours, which were disjoint from e.
      Region_SubtractRect(&p, &r);
      RectGrid grid;
      Rect_SplitGrid(&grid, &r, &e);
      RegionFilterGrid(&grid, [&](const Rect *cell) {
         return Rect_Contains(&r, cell) || Rect_Contains(&e, cell);
      });
      Region_AppendGrid(&p, &grid);
      RegionRemoveAt(region, i);
   }
   if (haveP) {
      // Put back only now, since pieces added during the walk would touch r and be picked up by it
      // again.
      Region_AppendRects(region, &p);
      Region_Uninit(&p);
   } else {
      Region_AppendRect(region, &r);
   }
   // Has to come last, as simplifying rewrites the whole rectangle list.
   if (region->limitsActive) {
      Region_ApplyRectLimit(region);
   }
}

void
Region_SubtractRect(Region *region, const Rect *rectIn)
{
   /* A copy: the caller may pass one of the region's own rectangles. */
   const Rect cut = *rectIn;
   const Rect *rect = &cut;

   if (Rect_IsEmpty(rect)) {
      return;
   }
   region->bboxValid = false;

   // Only the first n slots can still hold rectangles to cut; pieces appended behind them already
   // lie outside the removed one.
   uint32_t n = region->count;
   for (uint32_t i = 0; i < n;) {
      // A copy, because appending the pieces may move the array and the removal overwrites this
      // slot.
      const Rect cur = region->rects[i];
      if (!Rect_Intersect(nullptr, &cur, rect)) {
         i++;
         continue;
      }
      RectGrid grid;
      Rect_SplitGrid(&grid, &cur, rect);
      RegionFilterGrid(&grid, [&](const Rect *cell) {
         return Rect_Contains(&cur, cell) && !Rect_Contains(rect, cell);
      });
      // Pieces are added before the hit rectangle goes, so the last of them usually drops into
      // slot i, where the next pass finds no overlap and steps on. If nothing was left of it, the
      // count can fall below n, and n follows.
      Region_AppendGrid(region, &grid);
      RegionRemoveAt(region, i);
      if (region->count < n) {
         n = region->count;
      }
   }
   if (region->limitsActive) {
      Region_ApplyRectLimit(region);
   }
}

void
Region_IntersectRect(Region *region, const Rect *rectIn)
{
   const Rect keep = *rectIn;
   const Rect *rect = &keep;

   region->bboxValid = false;
   // Shrinks each rectangle in place. Parts of disjoint rectangles stay disjoint and their number
   // cannot grow, so neither re-cutting nor the rectangle limit is needed.
   for (uint32_t i = 0; i < region->count;) {
      Rect *cur = &region->rects[i];
      if (Rect_Intersect(cur, cur, rect)) {
         i++;
      } else {
         RegionRemoveAt(region, i);
      }
   }
}

void
Region_Union(Region *dst, const Region *src)
{
   if (src->count == 0) {
      return;
   }
   if (src->count == 1) {
      Region_UnionRect(dst, &src->rects[0]);
      return;
   }
   // The box of a union is the union of the boxes, so two known boxes spare a later walk.
   if (dst->bboxValid && src->bboxValid) {
      Rect_Union(&dst->bbox, &src->bbox);
   } else {
      dst->bboxValid = false;
   }
   if (dst->count == 0) {
      Region_AppendRects(dst, src);
      return;
   }

   // Holds the part of src that dst does not cover yet. Subtracting every rectangle of dst first
   // lets the rest be appended without overlap, and copying src first allows both to be the same
   // region.
   Region tmp;
   RegionInitTemp(&tmp);
   Region_AppendRects(&tmp, src);
   for (uint32_t i = 0; i < dst->count && tmp.count > 0; i++) {
      Region_SubtractRect(&tmp, &dst->rects[i]);
   }
   Region_AppendRects(dst, &tmp);
   Region_Uninit(&tmp);
   if (dst->limitsActive) {
      Region_ApplyRectLimit(dst);
   }
}

void
Region_Copy(Region *dst, const Region *src)
{
   if (dst == src) {
      return;   /* emptying dst first would lose the source */
   }
   RegionEmpty(dst);
   Region_Union(dst, src);
}

bool
Region_ContainsRect(const Region *region, const Rect *rect)
{
   // Rejects by the box only when it is known; the region is const here, so the box is not
   // computed for this.
   if (region->bboxValid && !Rect_Contains(&region->bbox, rect)) {
      return false;
   }

   // Starts as the whole of rect and loses each rectangle that hits it; rect is covered once
   // nothing is left. If no rectangle hits, contained stays false, so an empty rect is never
   // contained.
   Region rest;
   bool haveRest = false;
   bool contained = false;
   for (uint32_t i = 0; i < region->count && !contained; i++) {
      const Rect *cur = &region->rects[i];
      if (!Rect_Intersect(nullptr, cur, rect)) {
         continue;
      }
      if (!haveRest) {
         // An exact match answers at once, before the scratch region exists, so there is nothing
         // to free on this return.
         if (Rect_Equal(cur, rect)) {
            return true;
         }
         RegionInitTemp(&rest);
         Region_UnionRect(&rest, rect);
         haveRest = true;
      }
      Region_SubtractRect(&rest, cur);
      contained = rest.count == 0;
   }
   if (haveRest) {
      Region_Uninit(&rest);
   }
   return contained;
}

// Reduces the rectangle count by marking the cells of a coarse grid that any rectangle reaches and
// emitting the marked cells in merged blocks. Coverage can grow but not shrink, and the bounding
// box serves as the outer limit.
void
Region_Simplify(Region *region, uint32_t n)
{
   if (n >= region->count || region->count <= 1) {
      return;
   }
   Rect b;
   Region_GetBoundingBox(region, &b);
   const int64_t width = RegionRectWidth(&b);
   const int64_t height = RegionRectHeight(&b);

   if (n <= 3 || width >= INT32_MAX || height >= INT32_MAX) {
      RegionEmpty(region);
      // The region is empty at this point, so the call appends one rectangle and returns before it
      // applies the limit; the two functions do not recurse into each other. Tile and clip still
      // apply to the box.
      Region_UnionRect(region, &b);
      return;
   }

   uint32_t cells = n - n / 8;
   if (cells > kSimplifyMaxCells) {
      cells = kSimplifyMaxCells;
   }
   // Twice as many rows as columns. For n = 20, cells is 18 and s is 4, giving 4 columns and 8
   // rows; a row of 4 has at most 2 separate runs, so at most 16 rectangles result.
   const int64_t s = (int64_t)sqrtf((float)cells);
   const int64_t cols = s < width ? s : width;
   const int64_t rows = 2 * s < height ? 2 * s : height;
   // Rounded up so that the columns span the whole box: width 9 in 2 columns gives 5, not 4, and
   // no index reaches cols.
   int64_t cellW = (width + cols - 1) / cols;
   int64_t cellH = (height + rows - 1) / rows;
   if (region->limitsActive && region->tileSize != 0) {
      const int64_t t = (int64_t)1 << region->tileShift;
      cellW = (cellW + t - 1) / t * t;
      cellH = (cellH + t - 1) / t * t;
   }

   uint8_t bits[kSimplifyBits / 8];
   memset(bits, 0, sizeof bits);
   auto bitAt = [&](int64_t row, int64_t col) -> bool {
      int64_t k = row * cols + col;
      return (bits[k >> 3] >> (k & 7)) & 1;
   };
   auto setBit = [&](int64_t row, int64_t col, bool on) {
      int64_t k = row * cols + col;
      if (on) {
         bits[k >> 3] |= (uint8_t)(1 << (k & 7));
      } else {
         bits[k >> 3] &= (uint8_t)~(1 << (k & 7));
      }
   };
   for (uint32_t i = 0; i < region->count; i++) {
      const Rect *r = &region->rects[i];
      int64_t c0 = ((int64_t)r->left - b.left) / cellW;
      // The right edge is exclusive, so the last pixel decides: with cells 5 wide, a rectangle
      // ending at 5 stays in column 0.
      int64_t c1 = ((int64_t)r->right - b.left - 1) / cellW;
      int64_t r0 = ((int64_t)r->top - b.top) / cellH;
      int64_t r1 = ((int64_t)r->bottom - b.top - 1) / cellH;
      for (int64_t y = r0; y <= r1; y++) {
         for (int64_t x = c0; x <= c1; x++) {
            setBit(y, x, true);
         }
      }
   }

   RegionEmpty(region);
   for (int64_t y = 0; y < rows; y++) {
      for (int64_t x = 0; x < cols;) {
         if (!bitAt(y, x)) {
            x++;
            continue;
         }
         // Takes the longest run to the right, then extends it down while the next row has all of
         // its cells marked.
         int64_t w = 1;
         while (x + w < cols && bitAt(y, x + w)) {
            w++;
         }
         int64_t h = 1;
         for (;;) {
            int64_t next = y + h;
            if (next >= rows) {
               break;
            }
            bool full = true;
            for (int64_t k = 0; k < w && full; k++) {
               full = bitAt(next, x + k);
            }
            if (!full) {
               break;
            }
            // Absorbed cells are cleared so that later rows do not emit them again, which would
            // create overlaps.
            for (int64_t k = 0; k < w; k++) {
               setBit(next, x + k, false);
            }
            h++;
         }
         // The last column or row may reach past the box, 2 * 5 = 10 against 9, and is cut to it.
         // The sums are 64 bit and are compared before they are narrowed.
         Rect cell = {
            (int32_t)(b.left + x * cellW),
            (int32_t)(b.top + y * cellH),
            (int32_t)(b.left + (x + w) * cellW < b.right ? b.left + (x + w) * cellW : b.right),
            (int32_t)(b.top + (y + h) * cellH < b.bottom ? b.top + (y + h) * cellH : b.bottom),
         };
         Region_AppendRect(region, &cell);
         x += w;
      }
   }
   // Appending does not maintain the box, which RegionEmpty cleared. The old one still holds,
   // since the outermost cells are marked and end at its edges.
   region->bbox = b;
   region->bboxValid = true;
}

void
Region_Dump(Region *region, const char *label)
{
   // Clamps to INT32_MAX so that a very wide span still prints through %d as a positive number.
   auto size = [](int32_t lo, int32_t hi) -> int32_t {
      if (hi <= lo) {
         return 0;
      }
      int64_t s = (int64_t)hi - lo;
      return s > INT32_MAX ? INT32_MAX : (int32_t)s;
   };

   if (region->count == 0) {
      Log_Info("region %s> empty\n", label);
      return;
   }
   Rect b;
   Region_GetBoundingBox(region, &b);
   Log_Info("region %s bbox> xywh(%d, %d, %d, %d) ltrb(%d, %d, %d, %d)\n", label, b.left,
            b.top, size(b.left, b.right), size(b.top, b.bottom), b.left, b.top, b.right,
            b.bottom);
   for (uint32_t i = 0; i < region->count; i++) {
      const Rect *r = &region->rects[i];
      Log_Info("region %s> xywh(%d, %d, %d, %d) ltrb(%d, %d, %d, %d)\n", label, r->left,
               r->top, size(r->left, r->right), size(r->top, r->bottom), r->left, r->top,
               r->right, r->bottom);
   }
}
