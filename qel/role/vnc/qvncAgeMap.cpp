/*
 * qvncAgeMap.cpp --
 *
 *    Tile age and heat maps over 16 x 16 tiles. Stamps are bytes relative
 *    to a base time that moves forward once the clock runs 25.6 s past it,
 *    so a tile older than that keeps the largest reported age (5 s).
 *    No caller in the display program; kept for the encoder side and for
 *    debugging views.
 */
#include <string.h>

#include <string>

#include "log.h"
#include "qelMemMgr.h"
#include "qvncAgeMap.h"

namespace {

// Keeps one byte for each tile of an image, either the time it was last touched or a heat level,
// and turns those bytes into tile masks, a log dump or a tinted copy of the picture. For ages,
// AgeMap_SetTime must run first: touching stamps tiles with the time it set, and the age queries
// measure against that time. Heat has no clock; it rises and falls just when the caller heats or
// cools. Both maps share the grid allocation and the clipping, and both trim masks that are larger
// than their grid.
constexpr uint32_t kTileShift = 4;
// In tenths of a second. It caps reported ages and is also the distance kept between now and base
// after the base moves.
constexpr uint32_t kMaxAge = 50;

/* One zeroed byte per 16 x 16 tile of a width x height area, and the grid's size. */
uint8_t *
AgeMapTileGrid(uint32_t width, uint32_t height, uint32_t *columns, uint32_t *rows)
{
   *columns = (uint32_t)(((uint64_t)width + 15) >> kTileShift);
   *rows = (uint32_t)(((uint64_t)height + 15) >> kTileShift);
   size_t n = (size_t)*columns * *rows;
   // An empty image still gets one byte, so a null result means that the allocation failed.
   return static_cast<uint8_t *>(QELMemMgr_Calloc(QELMemKind_VNCEncode, 1, n ? n : 1));
}

// Tenths of a second since base. The cast loses nothing, because AgeMap_SetTime keeps now less
// than 256 past base.
uint8_t
AgeMapStampNow(const AgeMap *map)
{
   return (uint8_t)(map->now - map->base);
}

// Age in tenths of a second, not capped at kMaxAge. The tile must lie on the grid, as nothing is
// checked here. With now 260, base 210 and stamp 20 the age is 30.
uint32_t
AgeMapRawAge(const AgeMap *map, uint32_t column, uint32_t row)
{
   return (uint8_t)(map->now - map->base - map->stamps[(size_t)row * map->columns + column]);
}

/* Clips the rectangle to the map's image; false when nothing is left. */
bool
ClipRect(uint32_t width, uint32_t height, const Rect *rect, Rect *out)
{
   *out = *rect;
   if (out->left < 0) {
      out->left = 0;
   }
   if (out->top < 0) {
      out->top = 0;
   }
   if (out->right > (int32_t)width) {
      out->right = (int32_t)width;
   }
   if (out->bottom > (int32_t)height) {
      out->bottom = (int32_t)height;
   }
   // An empty or inverted rectangle, or one wholly outside the image, fails this test.
   return out->left < out->right && out->top < out->bottom;
}

}  // namespace

// The zeroed struct starts with now and base at 0, so untouched tiles count as stamped at time 0.
// If the grid cannot be allocated, the struct is released too, and the caller gets null.
AgeMap *
AgeMap_Create(uint32_t width, uint32_t height)
{
   AgeMap *map = static_cast<AgeMap *>(QELMemMgr_Calloc(QELMemKind_VNCEncode, 1, sizeof *map));
   if (map == nullptr) {
      return nullptr;
   }
   map->width = width;
   map->height = height;
   map->stamps = AgeMapTileGrid(width, height, &map->columns, &map->rows);
   if (map->stamps == nullptr) {
      QELMemMgr_Free(QELMemKind_VNCEncode, map);
      return nullptr;
   }
   return map;
}

void
AgeMap_Destroy(AgeMap *map)
{
   if (map == nullptr) {
      return;
   }
   QELMemMgr_Free(QELMemKind_VNCEncode, map->stamps);
   QELMemMgr_Free(QELMemKind_VNCEncode, map);
}

// Sets the clock that later touches and queries use. Stamps are rewritten just when now no longer
// fits in a byte above base, so most calls at a steady pace cost almost nothing.
void
AgeMap_SetTime(AgeMap *map, double seconds)
{
   map->now = (uint64_t)(seconds * 10);
   if (map->now - map->base < 256) {
      return;
   }
   uint64_t newBase = map->now - kMaxAge;
   size_t n = (size_t)map->columns * map->rows;
   // Here the base would move by 255 or more, so no stamp could stay above 0 and the grid is
   // simply cleared. A clock set back before base also lands here, because the unsigned difference
   // wraps to a huge value.
   if (map->now - map->base - kMaxAge > 254) {
      memset(map->stamps, 0, n);
   } else {
      uint64_t shift = newBase - map->base;
      for (size_t i = 0; i < n; i++) {
         // Lowering stamps by as much as the base rises keeps ages unchanged. From base 0 to now
         // 260 the shift is 210: stamp 230 becomes 20, still 30 old, while stamp 200 stops at 0
         // and reads as 50.
         map->stamps[i] = map->stamps[i] > shift ? (uint8_t)(map->stamps[i] - shift) : 0;
      }
   }
   // The base moves last, since the shift above is computed from the old one.
   map->base = newBase;
}

void
AgeMap_Touch(AgeMap *map, const QVNCBitmask *mask)
{
   uint8_t stamp = AgeMapStampNow(map);
   // Minus one starts the walk over the mask; the cursor then carries the position from run to
   // run.
   int64_t cursor = -1;
   uint32_t column, row, length;
   while (QVNCBitmask_NextRun(mask, &cursor, &column, &row, &length)) {
      if (row >= map->rows || column >= map->columns) {
         continue;
      }
      // The mask may be wider than the map, so a run is cut at the last column to keep it from
      // spilling into the next row.
      if (length > map->columns - column) {
         length = map->columns - column;
      }
      memset(map->stamps + (size_t)row * map->columns + column, stamp, length);
   }
}

void
AgeMap_TouchTile(AgeMap *map, uint32_t column, uint32_t row)
{
   if (column < map->columns && row < map->rows) {
      map->stamps[(size_t)row * map->columns + column] = AgeMapStampNow(map);
   }
}

// Replaces the mask with the tiles whose age is strictly greater than the given seconds. With base
// 0, now 100 and 3 seconds, the limit is 70, so stamp 69 is chosen and stamp 70 is not.
void
AgeMap_SelectOlder(const AgeMap *map, QVNCBitmask *out, double seconds)
{
   int64_t threshold = (int64_t)map->now - (int64_t)(seconds * 10);
   // As now is at most 255 past base, this needs a negative number of seconds; every stamp is then
   // below the limit.
   if (threshold > (int64_t)map->base + 255) {
      QVNCBitmask_SetAll(out);
      return;
   }
   QVNCBitmask_ClearAll(out);
   int64_t rel = threshold - (int64_t)map->base;
   // A limit before base becomes 0, and no stamp is below 0, so nothing is selected.
   uint8_t c = rel < 0 ? 0 : (uint8_t)rel;
   uint32_t columns = map->columns < out->tilesX ? map->columns : out->tilesX;
   uint32_t rows = map->rows < out->tilesY ? map->rows : out->tilesY;
   for (uint32_t row = 0; row < rows; row++) {
      const uint8_t *s = map->stamps + (size_t)row * map->columns;
      uint32_t col = 0;
      for (; col + 16 <= columns; col += 16) {
         uint16_t group = 0;
         for (uint32_t i = 0; i < 16; i++) {
            // Bit i stands for column col + i, so a whole group of 16 goes to the mask in one
            // call, or in none if no tile qualifies.
            group |= (uint16_t)((s[col + i] < c) << i);
         }
         if (group != 0) {
            QVNCBitmask_OrTiles16(out, col, row, group);
         }
      }
      for (; col < columns; col++) {
         if (s[col] < c) {
            QVNCBitmask_SetTile(out, col, row);
         }
      }
   }
}

// Tenths of a second, from 0 to 50. The caller must pass a tile on the grid.
uint32_t
AgeMap_Age(const AgeMap *map, uint32_t column, uint32_t row)
{
   uint32_t age = AgeMapRawAge(map, column, row);
   return age > kMaxAge ? kMaxAge : age;
}

// Builds the whole grid as one string so that it reaches the log in a single call, one line per
// tile row, with ages in tenths of a second.
void
AgeMap_Dump(const AgeMap *map)
{
   std::string text = "\nAgeMap - HEAD";
   char cell[16];
   for (uint32_t row = 0; row < map->rows; row++) {
      text += "\nAgeMap - ";
      for (uint32_t col = 0; col < map->columns; col++) {
         snprintf(cell, sizeof cell, "%3u ", AgeMap_Age(map, col, row));
         text += cell;
      }
   }
   text += "\nAgeMap - TAIL\n";
   Log_Warning("%s", text.c_str());
}

void
AgeMap_Overlay(const AgeMap *map, const Rect *rect, const void *src, uint32_t srcPitch,
               void *dst, uint32_t dstPitch)
{
   Rect r;
   if (!ClipRect(map->width, map->height, rect, &r)) {
      return;
   }
   for (int32_t y = r.top; y < r.bottom; y++) {
      // Both buffers are addressed from the image origin, not from the rectangle's corner.
      const uint8_t *s = static_cast<const uint8_t *>(src) + (size_t)y * srcPitch;
      uint8_t *d = static_cast<uint8_t *>(dst) + (size_t)y * dstPitch;
      for (int32_t x = r.left; x < r.right; x++) {
         uint32_t age = AgeMapRawAge(map, (uint32_t)x >> kTileShift, (uint32_t)y >> kTileShift);
         // Red grows by 8 for each full second of uncapped age: 34 tenths give 24, and the largest
         // raw age, 255, gives 200.
         uint32_t red = (age / 10) * 8;
         // The pixel is copied first, because the next line replaces its red byte.
         memcpy(d + 4 * x, s + 4 * x, 4);
         d[4 * x + 2] = (uint8_t)(red > 255 ? 255 : red);
      }
   }
}

TileHeatMap *
TileHeatMap_Create(uint32_t width, uint32_t height)
{
   TileHeatMap *map =
      static_cast<TileHeatMap *>(QELMemMgr_Calloc(QELMemKind_VNCEncode, 1, sizeof *map));
   if (map == nullptr) {
      return nullptr;
   }
   map->width = width;
   map->height = height;
   // Cooling multiplies by 249/256 and rounds down, so 100 becomes 97 and any heat above 0 loses
   // at least 1 and in time reaches 0.
   map->decay = 249;
   // A cold tile reaches the ceiling of 255 on its eleventh heating.
   map->increment = 25;
   map->heat = AgeMapTileGrid(width, height, &map->columns, &map->rows);
   if (map->heat == nullptr) {
      QELMemMgr_Free(QELMemKind_VNCEncode, map);
      return nullptr;
   }
   return map;
}

void
TileHeatMap_Destroy(TileHeatMap *map)
{
   if (map == nullptr) {
      return;
   }
   QELMemMgr_Free(QELMemKind_VNCEncode, map->heat);
   QELMemMgr_Free(QELMemKind_VNCEncode, map);
}

/* Runs f on the heat of every set tile of the mask that lies on the map. */
template <typename F>
static void
TileHeatMapEachSet(TileHeatMap *map, const QVNCBitmask *mask, F f)
{
   int64_t cursor = -1;
   uint32_t column, row, length;
   while (QVNCBitmask_NextRun(mask, &cursor, &column, &row, &length)) {
      if (row >= map->rows || column >= map->columns) {
         continue;
      }
      uint8_t *h = map->heat + (size_t)row * map->columns + column;
      // Stops at the map's last column even when the mask's run goes on.
      for (uint32_t i = 0; i < length && column + i < map->columns; i++) {
         h[i] = f(h[i]);
      }
   }
}

void
TileHeatMap_Heat(TileHeatMap *map, const QVNCBitmask *mask)
{
   uint32_t inc = map->increment;
   TileHeatMapEachSet(map, mask, [inc](uint8_t h) {
      // The sum is formed in 32 bits, so 240 + 25 is seen as 265 and held at 255 instead of
      // wrapping to 9.
      return (uint8_t)(h + inc > 255 ? 255 : h + inc);
   });
}

void
TileHeatMap_Reset(TileHeatMap *map)
{
   memset(map->heat, 0, (size_t)map->columns * map->rows);
}

void
TileHeatMap_CoolAll(TileHeatMap *map)
{
   size_t n = (size_t)map->columns * map->rows;
   for (size_t i = 0; i < n; i++) {
      map->heat[i] = (uint8_t)((map->heat[i] * map->decay) >> 8);
   }
}

void
TileHeatMap_Cool(TileHeatMap *map, const QVNCBitmask *mask)
{
   uint32_t decay = map->decay;
   TileHeatMapEachSet(map, mask, [decay](uint8_t h) { return (uint8_t)((h * decay) >> 8); });
}

// Adds tiles to the mask without clearing it, unlike AgeMap_SelectOlder, so the caller clears it
// if old bits are unwanted. The threshold is a fraction of full heat: 0.5 becomes 127, which
// itself counts as hot. For one threshold, hot and cold split the shared grid with no tile in
// both.
static void
TileHeatMapSelect(const TileHeatMap *map, QVNCBitmask *mask, double threshold, bool hot)
{
   uint32_t h = (uint32_t)(threshold * 255);
   uint32_t columns = map->columns < mask->tilesX ? map->columns : mask->tilesX;
   uint32_t rows = map->rows < mask->tilesY ? map->rows : mask->tilesY;
   for (uint32_t row = 0; row < rows; row++) {
      for (uint32_t col = 0; col < columns; col++) {
         uint32_t heat = map->heat[(size_t)row * map->columns + col];
         if ((heat >= h) == hot) {
            QVNCBitmask_SetTile(mask, col, row);
         }
      }
   }
}

void
TileHeatMap_SelectHot(const TileHeatMap *map, QVNCBitmask *mask, double threshold)
{
   TileHeatMapSelect(map, mask, threshold, true);
}

void
TileHeatMap_SelectCold(const TileHeatMap *map, QVNCBitmask *mask, double threshold)
{
   TileHeatMapSelect(map, mask, threshold, false);
}

void
TileHeatMap_Overlay(const TileHeatMap *map, const Rect *rect, const void *src,
                    uint32_t srcPitch, void *dst, uint32_t dstPitch)
{
   Rect r;
   if (!ClipRect(map->width, map->height, rect, &r)) {
      return;
   }
   for (int32_t y = r.top; y < r.bottom; y++) {
      const uint8_t *s = static_cast<const uint8_t *>(src) + (size_t)y * srcPitch;
      uint8_t *d = static_cast<uint8_t *>(dst) + (size_t)y * dstPitch;
      for (int32_t x = r.left; x < r.right; x++) {
         // Full heat gives 204, so the tint stays below 80 percent and the picture remains
         // visible.
         double f = map->heat[((size_t)y >> kTileShift) * map->columns + ((uint32_t)x >> kTileShift)] * 0.8;
         f = f < 0 ? 0 : f > 255 ? 255 : f;
         double t = f / 256;
         const uint8_t *p = s + 4 * x;
         uint8_t *q = d + 4 * x;
         // Blue fades while green and red rise, which pulls hot tiles towards yellow. Heat 160
         // gives t = 0.5 and turns a grey of 100 into blue 50, green 177 and red 177.
         q[0] = (uint8_t)(p[0] - p[0] * t);
         q[1] = (uint8_t)(p[1] + (255 - p[1]) * t);
         q[2] = (uint8_t)(p[2] + (255 - p[2]) * t);
         q[3] = p[3];   /* alpha passes through */
      }
   }
}
