/*
 * qvncBitmask.cpp --
 *
 *    Tile bitmasks: which tiles of an image are marked, with rectangle
 *    operations, iteration and a run-length code of the tiles. Used by
 *    the update-cache code and the encoders of the VNC client; a mask
 *    belongs to one caller and nothing here locks.
 *
 *    Run-length code: one bit, the value of the first tile, then the
 *    length of every run of equal tiles as an Exp-Golomb code (z zero
 *    bits, then the z + 1 bits of the length), values alternating.
 */
#include <stdlib.h>
#include <string.h>

#include <string>

#include "log.h"

#include "qvncBitStream.h"
#include "qvncBitmask.h"
#include "vm_assert.h"

namespace {

/* Tiles covered by a pixel rectangle, clipped to the grid; empty when tx0 >= tx1. */
struct TileRange {
   // Both axes are half-open, so tx1 - tx0 is a column count and tx1 - 1 the last column. Code
   // that computes tx1 - 1 has to test Empty() first, since 0 - 1 wraps to the largest uint32_t.
   uint32_t tx0, ty0, tx1, ty1;
   bool Empty() const { return tx0 >= tx1 || ty0 >= ty1; }
};

// The start is rounded down and the end up, so a tile that is only partly covered counts as
// covered. With 16-pixel tiles, x = 10 and w = 10 give tx0 = 0 and tx1 = (20 + 15) >> 4 = 2, that
// is tiles 0 and 1. The arithmetic is 64-bit so that x + w from 32-bit callers cannot wrap before
// it is clipped.
TileRange
QVNCBitmaskTiles(const QVNCBitmask *mask, uint64_t x, uint64_t y, uint64_t w, uint64_t h)
{
   TileRange r = {0, 0, 0, 0};
   // Without this test a zero width at x = 10 would still round out to one whole tile.
   if (w == 0 || h == 0) {
      return r;
   }
   uint32_t s = mask->tileShift;
   uint64_t ts = 1ull << s;
   uint64_t tx1 = (x + w + ts - 1) >> s;
   uint64_t ty1 = (y + h + ts - 1) >> s;
   r.tx0 = (uint32_t)((x >> s) < mask->tilesX ? (x >> s) : mask->tilesX);
   r.ty0 = (uint32_t)((y >> s) < mask->tilesY ? (y >> s) : mask->tilesY);
   r.tx1 = (uint32_t)(tx1 < mask->tilesX ? tx1 : mask->tilesX);
   r.ty1 = (uint32_t)(ty1 < mask->tilesY ? ty1 : mask->tilesY);
   return r;
}

// Takes a signed rectangle with exclusive right and bottom. Negative edges are pulled to 0 before
// the conversion to unsigned, where they would become huge coordinates; a rectangle that is
// inverted or wholly left of or above the image gives an empty range.
TileRange
QVNCBitmaskTilesR(const QVNCBitmask *mask, const Rect *rect)
{
   int64_t l = rect->left < 0 ? 0 : rect->left;
   int64_t t = rect->top < 0 ? 0 : rect->top;
   if (rect->right <= l || rect->bottom <= t) {
      return TileRange{0, 0, 0, 0};
   }
   return QVNCBitmaskTiles(mask, l, t, rect->right - l, rect->bottom - t);
}

inline uint32_t *
QVNCBitmaskWord(const QVNCBitmask *mask, uint32_t tx, uint32_t ty)
{
   // Rows are stored one after another, each padded to whole 32-bit words, and tile tx is bit tx %
   // 32 counted from the low end. There is no bounds check: callers pass coordinates already
   // inside the grid.
   return &mask->words[(size_t)ty * mask->wordsPerRow + tx / 32];
}

inline bool
QVNCBitmaskTest(const QVNCBitmask *mask, uint32_t tx, uint32_t ty)
{
   return (*QVNCBitmaskWord(mask, tx, ty) >> (tx % 32)) & 1;
}

/* Bits tx0 <= bit < tx1 of word w of a row (columns 32w .. 32w + 31). */
inline uint32_t
QVNCBitmaskSpan(uint32_t w, uint32_t tx0, uint32_t tx1)
{
   uint32_t lo = 32 * w, hi = lo + 32;
   // Bit positions are relative to the word. For columns 10 to 39, word 0 starts at bit 10 and
   // runs to its end (0xFFFFFC00), and word 1 has a = 0 and b = 8 (0xFF).
   uint32_t a = tx0 > lo ? tx0 - lo : 0;
   uint32_t b = tx1 < hi ? tx1 - lo : 32;
   if (a >= b) {
      return 0;
   }
   // A shift of a 32-bit value by 32 is undefined, so a word filled to its end takes the constant
   // instead.
   uint32_t top = b == 32 ? 0xFFFFFFFFu : ((1u << b) - 1);
   return top & ~((1u << a) - 1);
}

/* Mask of the valid bits of the last word of a row. */
inline uint32_t
QVNCBitmaskLastWordBits(const QVNCBitmask *mask)
{
   // Padding bits past tilesX have to stay 0: counting, comparing, the empty test and the
   // iterators work on whole words and would report tiles that do not exist. With tilesX = 40, r
   // is 8 and the mask 0xFF; a multiple of 32 has no padding at all.
   uint32_t r = mask->tilesX % 32;
   return r == 0 ? 0xFFFFFFFFu : (1u << r) - 1;
}

// Turns a tile rectangle back into pixels and cuts it at the image edge, as the last column and
// row may be partial tiles. With width 100 and 16-pixel tiles, column 6 spans 96 to 112 and comes
// out as 96 to 100.
void
QVNCBitmaskOutRect(const QVNCBitmask *mask, uint32_t tx, uint32_t ty, uint32_t tw,
                   uint32_t th, Rect *out)
{
   uint64_t s = mask->tileShift;
   uint64_t r = (uint64_t)(tx + tw) << s, b = (uint64_t)(ty + th) << s;
   out->left = (int32_t)((uint64_t)tx << s);
   out->top = (int32_t)((uint64_t)ty << s);
   out->right = (int32_t)(r < mask->width ? r : mask->width);
   out->bottom = (int32_t)(b < mask->height ? b : mask->height);
}

/* Index of the first set bit after cursor, or -1. */
int64_t
QVNCBitmaskNextBit(const QVNCBitmask *mask, int64_t cursor)
{
   // The cursor is the index of the last bit handed out, counted over the words including row
   // padding, so -1 starts at bit 0. Bit n lies in row n / 32 / wordsPerRow.
   uint64_t start = (uint64_t)(cursor + 1);
   uint64_t total = (uint64_t)mask->wordCount * 32;
   if (start >= total) {
      return -1;
   }
   uint64_t wi = start / 32;
   // Drops the bits up to and including the cursor from its own word; later words are taken whole.
   uint32_t w = mask->words[wi] & ~((1u << (start % 32)) - 1);
   if (start % 32 == 0) {
      w = mask->words[wi];
   }
   while (w == 0) {
      if (++wi >= mask->wordCount) {
         return -1;
      }
      w = mask->words[wi];
   }
   return (int64_t)(wi * 32 + __builtin_ctz(w));
}

// Runs when the writer has to flush, which here only records that the output did not stay in the
// one buffer.
void
QVNCBitmaskFlushMark(void *flushData, const uint8_t *, uint32_t)
{
   *static_cast<bool *>(flushData) = true;
}

/*
 * Run-length codes `count` tiles given by get(i). A buffer under 16 bytes
 * is too small for the writer's 8-byte stores: code into scratch then.
 */
template <typename Get>
uint32_t
QVNCBitmaskEncodeTiles(uint64_t count, Get get, uint8_t *buffer, uint32_t capacity)
{
   uint8_t scratch[64];
   uint8_t *out = capacity < 16 ? scratch : buffer;
   uint32_t cap = capacity < 16 ? sizeof scratch : capacity;
   bool flushed = false;
   QVNCBitStream bs;
   QVNCBitStream_InitWriter(&bs, out, cap, QVNCBitmaskFlushMark, &flushed);
   // Taking the first tile as the current value means the first run has a length of at least 1,
   // which the code needs as it cannot express 0. Tiles 1 1 1 0 become the bit 1, then 011 for
   // three, then 1 for one: five bits. No tiles at all give the single bit 0.
   bool cur = count > 0 && get(0);
   QVNCBitStream_WriteBits(&bs, cur ? 1 : 0, 1);
   uint32_t run = 0;
   for (uint64_t i = 0; i < count; i++) {
      bool v = get(i);
      if (v != cur) {
         QVNCBitStream_WriteUEPlus1(&bs, run);
         run = 0;
         cur = v;
      }
      run++;
   }
   // The last run has no change of value after it to write it out. It is coded too, because the
   // decoder expects the run lengths to add up to exactly the number of tiles.
   if (run > 0) {
      QVNCBitStream_WriteUEPlus1(&bs, run);
   }
   QVNCBitStream_Finish(&bs);
   uint32_t n = QVNCBitStream_BytesWritten(&bs);
   // After a flush the scratch no longer holds the code from its start, so buffer is left
   // untouched. Otherwise at most capacity bytes are copied, while the full length is returned; a
   // result above capacity tells the caller that the code was cut short.
   if (out == scratch && !flushed) {
      memcpy(buffer, scratch, n < capacity ? n : capacity);
   }
   return n;
}

} // namespace

// A null mask means heap storage, with the header and words allocated separately; a non-null one
// is initialised where it stands, with the words right behind the header. Returns null for a tile
// size other than 8, 16 or 32, or when allocation fails.
QVNCBitmask *
QVNCBitmask_Init(QVNCBitmask *mask, uint32_t width, uint32_t height, uint32_t tileSize)
{
   uint8_t shift;
   switch (tileSize) {
   case 8: shift = 3; break;
   case 16: shift = 4; break;
   case 32: shift = 5; break;
   default: return nullptr;
   }
   // Rounds up so that a partial tile at the right or bottom edge gets a bit. An image of 1920 x
   // 1080 with 16-pixel tiles has 120 x 68 tiles, 4 words per row and 272 words.
   uint32_t tilesX = (uint32_t)(((uint64_t)width + tileSize - 1) >> shift);
   uint32_t tilesY = (uint32_t)(((uint64_t)height + tileSize - 1) >> shift);
   uint32_t wordsPerRow = (tilesX + 31) / 32;
   uint32_t wordCount = tilesY * wordsPerRow;
   bool inPlace = mask != nullptr;
   if (!inPlace) {
      mask = static_cast<QVNCBitmask *>(calloc(1, sizeof *mask));
      if (mask == nullptr) {
         return nullptr;
      }
      // An image without tiles still asks for one word, because calloc(0) may return null and
      // would look like a failure.
      mask->words = static_cast<uint32_t *>(calloc(wordCount ? wordCount : 1, 4));
      if (mask->words == nullptr) {
         free(mask);
         return nullptr;
      }
   } else {
      mask->words = reinterpret_cast<uint32_t *>(mask + 1);
      // The caller's memory may hold old data, whereas calloc has already zeroed the heap case.
      memset(mask->words, 0, (size_t)wordCount * 4);
   }
   mask->width = width;
   mask->height = height;
   mask->tilesX = tilesX;
   mask->tilesY = tilesY;
   mask->wordsPerRow = wordsPerRow;
   mask->wordCount = wordCount;
   mask->tileShift = shift;
   // Destroy reads this flag to decide whether there is anything to free.
   mask->inPlace = inPlace;
   return mask;
}

QVNCBitmask *
QVNCBitmask_Create(uint32_t width, uint32_t height, uint32_t tileSize)
{
   return QVNCBitmask_Init(nullptr, width, height, tileSize);
}

// Header plus words, by the same rounding as Init; the two have to change together, since
// CreateInPlace lets Init write this many bytes. Returns 0 for a tile size that Init rejects.
size_t
QVNCBitmask_SizeInPlace(uint32_t width, uint32_t height, uint32_t tileSize)
{
   if (tileSize != 8 && tileSize != 16 && tileSize != 32) {
      return 0;
   }
   uint64_t tilesX = ((uint64_t)width + tileSize - 1) / tileSize;
   uint64_t tilesY = ((uint64_t)height + tileSize - 1) / tileSize;
   return sizeof(QVNCBitmask) + 4 * tilesY * ((tilesX + 31) / 32);
}

QVNCBitmask *
QVNCBitmask_CreateInPlace(void *buffer, size_t size, uint32_t width, uint32_t height,
                          uint32_t tileSize)
{
   // The size must match exactly, not merely be large enough, so a caller that computed it for
   // other dimensions is stopped before anything is written.
   VERIFY(size == QVNCBitmask_SizeInPlace(width, height, tileSize));
   return QVNCBitmask_Init(static_cast<QVNCBitmask *>(buffer), width, height, tileSize);
}

QVNCBitmask *
QVNCBitmask_CreateLike(const QVNCBitmask *mask)
{
   return QVNCBitmask_Create(mask->width, mask->height, 1u << mask->tileShift);
}

// Returns null when the allocation fails; otherwise the result has its own heap storage, even if
// the source is an in-place mask, and has to be released with Destroy.
QVNCBitmask *
QVNCBitmask_Clone(const QVNCBitmask *mask)
{
   QVNCBitmask *copy = QVNCBitmask_CreateLike(mask);
   if (copy != nullptr) {
      QVNCBitmask_Copy(copy, mask);
   }
   return copy;
}

void
QVNCBitmask_Destroy(QVNCBitmask *mask)
{
   if (mask == nullptr || mask->inPlace) {
      return;   /* an in-place mask belongs to its caller's buffer */
   }
   free(mask->words);
   free(mask);
}

void
QVNCBitmask_Copy(QVNCBitmask *dst, const QVNCBitmask *src)
{
   // Equal word counts alone could hide different grids, for example 33 and 64 columns, which both
   // take two words per row. Copying from the wider one would put marks into the padding.
   VERIFY(dst->wordCount == src->wordCount && dst->tilesX == src->tilesX);
   memcpy(dst->words, src->words, (size_t)src->wordCount * 4);
}

// The word count decides first, and only equal counts go on to the bytes. Zero means equal
// contents; the sign otherwise follows memcmp's byte order and says nothing about which mask marks
// more tiles. Pixel and tile sizes take no part.
int
QVNCBitmask_Compare(const QVNCBitmask *a, const QVNCBitmask *b)
{
   if (a->wordCount != b->wordCount) {
      return a->wordCount < b->wordCount ? -1 : 1;
   }
   return memcmp(a->words, b->words, (size_t)a->wordCount * 4);
}

uint32_t
QVNCBitmask_ByteSize(const QVNCBitmask *mask)
{
   return 4 * mask->wordCount;
}

// Hands out the live storage, not a copy, so it is valid only as long as the mask. The pitch is in
// bytes, and a caller that writes through the pointer must leave the padding bits at 0.
uint32_t *
QVNCBitmask_GetWords(const QVNCBitmask *mask, uint32_t *pitch, uint8_t *tileShift)
{
   if (pitch != nullptr) {
      *pitch = 4 * mask->wordsPerRow;
   }
   if (tileShift != nullptr) {
      *tileShift = mask->tileShift;
   }
   return mask->words;
}

// Tiles outside the grid read as unmarked, so callers may probe past the edges. SetTile and
// ClearTile treat the same coordinates as an error.
bool
QVNCBitmask_TestTile(const QVNCBitmask *mask, uint32_t tx, uint32_t ty)
{
   if (tx >= mask->tilesX || ty >= mask->tilesY) {
      return false;
   }
   return QVNCBitmaskTest(mask, tx, ty);
}

bool
QVNCBitmask_TestPixel(const QVNCBitmask *mask, uint32_t x, uint32_t y)
{
   return QVNCBitmask_TestTile(mask, x >> mask->tileShift, y >> mask->tileShift);
}

// Here n counts tiles row by row without padding, unlike the iterator cursors. With 40 columns, n
// = 45 is column 5 of row 1, while its cursor value would be 64 + 5 = 69.
bool
QVNCBitmask_TestIndex(const QVNCBitmask *mask, uint32_t n)
{
   if (mask->tilesX == 0) {
      return false;
   }
   return QVNCBitmask_TestTile(mask, n % mask->tilesX, n / mask->tilesX);
}

void
QVNCBitmask_SetTile(QVNCBitmask *mask, uint32_t tx, uint32_t ty)
{
   VERIFY(tx < mask->tilesX && ty < mask->tilesY);
   *QVNCBitmaskWord(mask, tx, ty) |= 1u << (tx % 32);
}

void
QVNCBitmask_ClearTile(QVNCBitmask *mask, uint32_t tx, uint32_t ty)
{
   VERIFY(tx < mask->tilesX && ty < mask->tilesY);
   *QVNCBitmaskWord(mask, tx, ty) &= ~(1u << (tx % 32));
}

void
QVNCBitmask_ClearPixel(QVNCBitmask *mask, uint32_t x, uint32_t y)
{
   QVNCBitmask_ClearTile(mask, x >> mask->tileShift, y >> mask->tileShift);
}

// Marks up to 16 neighbouring tiles at once, bit 0 of group being column tx. As tx is a multiple
// of 16, the group falls into the low or high half of one word and never straddles two.
void
QVNCBitmask_OrTiles16(QVNCBitmask *mask, uint32_t tx, uint32_t ty, uint16_t group)
{
   VERIFY(tx % 16 == 0 && tx < mask->tilesX && ty < mask->tilesY);
   uint32_t bits = (uint32_t)group << (tx % 32);
   // At the right edge the group may reach past the grid. With 40 columns, tx = 32 and group
   // 0xFFFF only columns 32 to 39 are marked.
   if (tx / 32 == mask->wordsPerRow - 1) {
      bits &= QVNCBitmaskLastWordBits(mask);
   }
   *QVNCBitmaskWord(mask, tx, ty) |= bits;
}

// Common path of the rectangle operations: works a word at a time, with Span picking the bits of
// each word. Because the range is already clipped to tilesX, the row padding is not touched.
static void
QVNCBitmaskApplyRange(QVNCBitmask *mask, const TileRange &r, bool set)
{
   if (r.Empty()) {
      return;
   }
   for (uint32_t ty = r.ty0; ty < r.ty1; ty++) {
      for (uint32_t w = r.tx0 / 32; w <= (r.tx1 - 1) / 32; w++) {
         uint32_t bits = QVNCBitmaskSpan(w, r.tx0, r.tx1);
         uint32_t *p = &mask->words[(size_t)ty * mask->wordsPerRow + w];
         *p = set ? (*p | bits) : (*p & ~bits);
      }
   }
}

void
QVNCBitmask_SetRect(QVNCBitmask *mask, uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
   QVNCBitmaskApplyRange(mask, QVNCBitmaskTiles(mask, x, y, w, h), true);
}

// Tiles that the rectangle only touches are cleared too, so marks for pixels just outside it can
// be lost along its edges.
void
QVNCBitmask_ClearRect(QVNCBitmask *mask, uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
   QVNCBitmaskApplyRange(mask, QVNCBitmaskTiles(mask, x, y, w, h), false);
}

void
QVNCBitmask_SetRectR(QVNCBitmask *mask, const Rect *r)
{
   QVNCBitmaskApplyRange(mask, QVNCBitmaskTilesR(mask, r), true);
}

void
QVNCBitmask_ClearRectR(QVNCBitmask *mask, const Rect *r)
{
   QVNCBitmaskApplyRange(mask, QVNCBitmaskTilesR(mask, r), false);
}

void
QVNCBitmask_SetAll(QVNCBitmask *mask)
{
   // Goes through the range code instead of filling memory with ones, which would also set the
   // padding bits.
   QVNCBitmaskApplyRange(mask, TileRange{0, 0, mask->tilesX, mask->tilesY}, true);
}

void
QVNCBitmask_ClearAll(QVNCBitmask *mask)
{
   memset(mask->words, 0, (size_t)mask->wordCount * 4);
}

void
QVNCBitmask_ClearOutside(QVNCBitmask *mask, uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
   TileRange r = QVNCBitmaskTiles(mask, x, y, w, h);
   // A rectangle that covers no tile leaves nothing to keep.
   if (r.Empty()) {
      QVNCBitmask_ClearAll(mask);
      return;
   }
   for (uint32_t ty = 0; ty < mask->tilesY; ty++) {
      for (uint32_t wi = 0; wi < mask->wordsPerRow; wi++) {
         uint32_t keep = (ty >= r.ty0 && ty < r.ty1) ? QVNCBitmaskSpan(wi, r.tx0, r.tx1) : 0;
         mask->words[(size_t)ty * mask->wordsPerRow + wi] &= keep;
      }
   }
}

void
QVNCBitmask_Invert(QVNCBitmask *mask)
{
   for (uint32_t ty = 0; ty < mask->tilesY; ty++) {
      uint32_t *row = &mask->words[(size_t)ty * mask->wordsPerRow];
      for (uint32_t wi = 0; wi < mask->wordsPerRow; wi++) {
         row[wi] = ~row[wi];
      }
      // Inverting turns the zero padding into ones, so the last word of the row is trimmed again.
      if (mask->wordsPerRow > 0) {
         row[mask->wordsPerRow - 1] &= QVNCBitmaskLastWordBits(mask);
      }
   }
}

// A rectangle that covers no tile, such as one of zero width or outside the image, yields true
// here and false in AnySetInRect. Otherwise each tile the rectangle touches has to be marked.
bool
QVNCBitmask_AllSetInRect(const QVNCBitmask *mask, uint32_t x, uint32_t y, uint32_t w,
                         uint32_t h)
{
   TileRange r = QVNCBitmaskTiles(mask, x, y, w, h);
   for (uint32_t ty = r.ty0; !r.Empty() && ty < r.ty1; ty++) {
      for (uint32_t wi = r.tx0 / 32; wi <= (r.tx1 - 1) / 32; wi++) {
         uint32_t bits = QVNCBitmaskSpan(wi, r.tx0, r.tx1);
         if ((mask->words[(size_t)ty * mask->wordsPerRow + wi] & bits) != bits) {
            return false;
         }
      }
   }
   return true;
}

bool
QVNCBitmask_AnySetInRect(const QVNCBitmask *mask, uint32_t x, uint32_t y, uint32_t w,
                         uint32_t h)
{
   TileRange r = QVNCBitmaskTiles(mask, x, y, w, h);
   for (uint32_t ty = r.ty0; !r.Empty() && ty < r.ty1; ty++) {
      for (uint32_t wi = r.tx0 / 32; wi <= (r.tx1 - 1) / 32; wi++) {
         uint32_t bits = QVNCBitmaskSpan(wi, r.tx0, r.tx1);
         if (mask->words[(size_t)ty * mask->wordsPerRow + wi] & bits) {
            return true;
         }
      }
   }
   return false;
}

// The result goes into a; b is unchanged. Only the word counts are checked, so the caller has to
// pass masks of the same grid for the bits to mean the same tiles; that also holds for the other
// operations on two masks.
void
QVNCBitmask_And(QVNCBitmask *a, const QVNCBitmask *b)
{
   VERIFY(a->wordCount == b->wordCount);
   for (uint32_t i = 0; i < a->wordCount; i++) {
      a->words[i] &= b->words[i];
   }
}

void
QVNCBitmask_Or(QVNCBitmask *a, const QVNCBitmask *b)
{
   VERIFY(a->wordCount == b->wordCount);
   for (uint32_t i = 0; i < a->wordCount; i++) {
      a->words[i] |= b->words[i];
   }
}

void
QVNCBitmask_AndNot(QVNCBitmask *a, const QVNCBitmask *b)
{
   VERIFY(a->wordCount == b->wordCount);
   // ~b has ones in the padding, but the AND with a's zero padding keeps them out.
   for (uint32_t i = 0; i < a->wordCount; i++) {
      a->words[i] &= ~b->words[i];
   }
}

// True when each tile marked in b is also marked in a, hence also when b is empty.
bool
QVNCBitmask_Contains(const QVNCBitmask *a, const QVNCBitmask *b)
{
   VERIFY(a->wordCount == b->wordCount);
   for (uint32_t i = 0; i < a->wordCount; i++) {
      if (b->words[i] & ~a->words[i]) {
         return false;
      }
   }
   return true;
}

bool
QVNCBitmask_Intersects(const QVNCBitmask *a, const QVNCBitmask *b)
{
   VERIFY(a->wordCount == b->wordCount);
   for (uint32_t i = 0; i < a->wordCount; i++) {
      if (a->words[i] & b->words[i]) {
         return true;
      }
   }
   return false;
}

bool
QVNCBitmask_IsEmpty(const QVNCBitmask *mask)
{
   for (uint32_t i = 0; i < mask->wordCount; i++) {
      if (mask->words[i] != 0) {
         return false;
      }
   }
   return true;
}

uint32_t
QVNCBitmask_CountTiles(const QVNCBitmask *mask)
{
   uint32_t n = 0;
   for (uint32_t i = 0; i < mask->wordCount; i++) {
      n += __builtin_popcount(mask->words[i]);
   }
   return n;
}

// Counts whole tiles, so partial tiles at the right and bottom edges are overestimated: three
// 16-pixel tiles give 3 << 8 = 768 whatever their position.
uint64_t
QVNCBitmask_CountPixels(const QVNCBitmask *mask)
{
   return (uint64_t)QVNCBitmask_CountTiles(mask) << (2 * mask->tileShift);
}

// Keeps the first marked tiles in row order, as many as fit the budget, and clears the rest.
// Returns true if nothing had to be cleared.
bool
QVNCBitmask_LimitPixels(QVNCBitmask *mask, uint64_t pixelBudget)
{
   // Whole tiles only, rounded down: a budget of 1000 pixels with 16-pixel tiles allows 1000 >> 8
   // = 3. A budget below one tile clears the mask.
   uint64_t t = pixelBudget >> mask->tileShift >> mask->tileShift;
   uint64_t count = 0;
   bool cleared = false;
   for (uint32_t i = 0; i < mask->wordCount; i++) {
      uint32_t w = mask->words[i];
      if (count >= t) {
         cleared |= w != 0;
         mask->words[i] = 0;
         continue;
      }
      uint32_t pop = __builtin_popcount(w);
      // Removes the highest bit, which is the rightmost tile, until the word fits. With t = 3,
      // count = 2 and four bits set, three go and the lowest stays. Since count < t here, the loop
      // runs only while w has a bit left, as __builtin_clz(0) is undefined.
      while (count + pop > t) {
         w &= ~(1u << (31 - __builtin_clz(w)));
         pop--;
         cleared = true;
      }
      mask->words[i] = w;
      count += pop;
   }
   return !cleared;
}

bool
QVNCBitmask_BoundingRect(const QVNCBitmask *mask, Rect *out)
{
   uint32_t minX = UINT32_MAX, maxX = 0, minY = UINT32_MAX, maxY = 0;
   for (uint32_t ty = 0; ty < mask->tilesY; ty++) {
      for (uint32_t wi = 0; wi < mask->wordsPerRow; wi++) {
         uint32_t w = mask->words[(size_t)ty * mask->wordsPerRow + wi];
         if (w == 0) {
            continue;
         }
         // The lowest and highest set bits of a word are enough for its horizontal extent; w is
         // not 0 here, which both builtins require.
         uint32_t lo = wi * 32 + __builtin_ctz(w), hi = wi * 32 + 31 - __builtin_clz(w);
         minX = lo < minX ? lo : minX;
         maxX = hi > maxX ? hi : maxX;
         minY = ty < minY ? ty : minY;
         maxY = ty;
      }
   }
   // minX is replaced as soon as a set bit is seen, so the start value means an empty mask.
   if (minX == UINT32_MAX) {
      *out = Rect{0, 0, 0, 0};
      return false;
   }
   QVNCBitmaskOutRect(mask, minX, minY, maxX - minX + 1, maxY - minY + 1, out);
   return true;
}

// Finds the next horizontal run, joining pieces that cross word borders. Start with the cursor at
// -1. At the end it returns false and leaves the cursor as it was, so a further call on an
// unchanged mask returns false again; a new pass needs -1.
bool
QVNCBitmask_NextRun(const QVNCBitmask *mask, int64_t *cursor, uint32_t *column,
                    uint32_t *row, uint32_t *length)
{
   int64_t first = QVNCBitmaskNextBit(mask, *cursor);
   if (first < 0) {
      return false;
   }
   uint32_t wi = (uint32_t)(first / 32), bit = (uint32_t)(first % 32);
   uint32_t col = (wi % mask->wordsPerRow) * 32 + bit;
   uint32_t len = 0;
   for (;;) {
      uint32_t w = mask->words[wi] >> bit;
      // Counts the ones from the low end by finding the first zero. A full word has none and is
      // handled apart, because __builtin_ctz(0) is undefined.
      uint32_t ones = (~w == 0) ? 32 - bit : (uint32_t)__builtin_ctz(~w);
      len += ones;
      // The run goes on only if it fills this word to the top and the next word belongs to the
      // same row and starts with a set bit. Bits 30 to 33 give two ones in word 0 and two in word
      // 1, so len = 4 and the cursor ends on 33. The row test keeps a run from joining the start
      // of the next row.
      if (bit + ones < 32 || col + len >= mask->tilesX || wi + 1 >= mask->wordCount ||
          (wi + 1) % mask->wordsPerRow == 0 || !(mask->words[wi + 1] & 1)) {
         *cursor = (int64_t)wi * 32 + bit + ones - 1;
         break;
      }
      wi++;
      bit = 0;
   }
   *column = col;
   *row = (uint32_t)(first / 32) / mask->wordsPerRow;
   *length = len;
   return true;
}

bool
QVNCBitmask_NextRunRect(const QVNCBitmask *mask, int64_t *cursor, Rect *out)
{
   uint32_t col, row, len;
   if (!QVNCBitmask_NextRun(mask, cursor, &col, &row, &len)) {
      return false;
   }
   QVNCBitmaskOutRect(mask, col, row, len, 1, out);
   return true;
}

// Unlike NextRun, the end of the iteration resets the cursor to -1, so another call starts over
// from the first tile; loops have to stop at the first false.
bool
QVNCBitmask_NextTileIndex(const QVNCBitmask *mask, int64_t *cursor, uint32_t *tx,
                          uint32_t *ty)
{
   int64_t n = QVNCBitmaskNextBit(mask, *cursor);
   if (n < 0) {
      *cursor = -1;
      return false;
   }
   *cursor = n;
   uint32_t wi = (uint32_t)(n / 32);
   *tx = (wi % mask->wordsPerRow) * 32 + (uint32_t)(n % 32);
   *ty = wi / mask->wordsPerRow;
   return true;
}

// Gives the pixel position of the tile's top left corner.
bool
QVNCBitmask_NextTile(const QVNCBitmask *mask, int64_t *cursor, uint32_t *x, uint32_t *y)
{
   uint32_t tx, ty;
   if (!QVNCBitmask_NextTileIndex(mask, cursor, &tx, &ty)) {
      return false;
   }
   *x = tx << mask->tileShift;
   *y = ty << mask->tileShift;
   return true;
}

// Takes a rectangle of marked tiles out of the mask, starting at the next marked tile: first it
// grows to the right, then down. Repeated calls thus split the marks into rectangles that do not
// overlap.
bool
QVNCBitmask_TakeNextRect(QVNCBitmask *mask, int64_t *cursor, uint32_t maxSize, Rect *out)
{
   uint32_t tx, ty;
   if (!QVNCBitmask_NextTileIndex(mask, cursor, &tx, &ty)) {
      return false;
   }
   uint32_t m = maxSize >> mask->tileShift;
   uint32_t w = 1, h = 1;
   while (tx + w < mask->tilesX && w + 1 < m && QVNCBitmaskTest(mask, tx + w, ty)) {
      w++;
   }
   // A row is added only if all w columns are marked in it, so the rectangle holds no unmarked
   // tile.
   while (ty + h < mask->tilesY && h + 1 < m) {
      bool all = true;
      for (uint32_t i = 0; i < w && all; i++) {
         all = QVNCBitmaskTest(mask, tx + i, ty + h);
      }
      if (!all) {
         break;
      }
      h++;
   }
   // Clearing the tiles is what keeps later calls from returning the lower rows again, as the
   // cursor only moves past the top left tile.
   QVNCBitmaskApplyRange(mask, TileRange{tx, ty, tx + w, ty + h}, false);
   QVNCBitmaskOutRect(mask, tx, ty, w, h, out);
   return true;
}

// Runs of two are the worst case, at 3 bits for 2 tiles, or 3/16 byte per tile; the 9 bytes on top
// cover the first bit, rounding and the writer's wide stores. For 256 tiles the bound is (769 >>
// 4) + 9 = 57, while 128 runs of two take 385 bits, or 49 bytes.
uint32_t
QVNCBitmask_CodedSizeBound(uint64_t tiles)
{
   return (uint32_t)(((3 * tiles + 1) >> 4) + 9);
}

uint32_t
QVNCBitmask_EncodeBits(const uint32_t *bits, uint32_t bitCount, uint8_t *buffer,
                       uint32_t capacity)
{
   return QVNCBitmaskEncodeTiles(
      bitCount, [bits](uint64_t i) { return ((bits[i / 32] >> (i % 32)) & 1) != 0; }, buffer,
      capacity);
}

// Walks the covered tiles row by row as one sequence, so a run may continue from the end of one
// row into the next. The code carries no dimensions: DecodeRect needs the same rectangle on an
// equal grid.
uint32_t
QVNCBitmask_EncodeRect(const QVNCBitmask *mask, uint32_t x, uint32_t y, uint32_t w,
                       uint32_t h, uint8_t *buffer, uint32_t capacity)
{
   TileRange r = QVNCBitmaskTiles(mask, x, y, w, h);
   uint64_t cols = r.Empty() ? 0 : r.tx1 - r.tx0;
   uint64_t count = r.Empty() ? 0 : cols * (r.ty1 - r.ty0);
   return QVNCBitmaskEncodeTiles(
      count,
      [mask, r, cols](uint64_t i) {
         // cols is 0 only when count is 0 as well, and then this is not called, so there is no
         // division by zero.
         return QVNCBitmaskTest(mask, r.tx0 + (uint32_t)(i % cols), r.ty0 + (uint32_t)(i / cols));
      },
      buffer, capacity);
}

uint32_t
QVNCBitmask_Encode(const QVNCBitmask *mask, uint8_t *buffer, uint32_t capacity)
{
   return QVNCBitmask_EncodeRect(mask, 0, 0, mask->width, mask->height, buffer, capacity);
}

// Replaces the tiles of the rectangle and leaves those outside alone. Returns the number of bytes
// used, or QVNC_BITMASK_DECODE_FAILED; on failure the rectangle has already been cleared and may
// be partly filled, so its old contents are gone.
uint32_t
QVNCBitmask_DecodeRect(QVNCBitmask *mask, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                       const uint8_t *data, uint32_t size)
{
   TileRange r = QVNCBitmaskTiles(mask, x, y, w, h);
   QVNCBitmaskApplyRange(mask, r, false);
   QVNCBitStream bs;
   QVNCBitStream_InitReader(&bs, data, size);
   // Starts with the opposite value because cur flips before each run, the first included. For the
   // bits 1 011 1, cur starts false, flips to true for three tiles, then to false for one.
   bool cur = !QVNCBitStream_ReadBits(&bs, 1);
   uint32_t left = 0;
   for (uint32_t ty = r.ty0; !r.Empty() && ty < r.ty1; ty++) {
      for (uint32_t tx = r.tx0; tx < r.tx1; tx++) {
         if (left == 0) {
            uint32_t before = QVNCBitStream_BitsRead(&bs);
            left = QVNCBitStream_ReadUEPlus1(&bs);
            /*
             * A code always takes at least one bit; none taken means the
             * data ran out (zero padding reads as runs of 1 forever).
             */
            if (QVNCBitStream_BitsRead(&bs) == before) {
               return QVNC_BITMASK_DECODE_FAILED;
            }
            cur = !cur;
         }
         if (cur) {
            *QVNCBitmaskWord(mask, tx, ty) |= 1u << (tx % 32);
         }
         left--;
      }
   }
   // The runs have to end exactly on the last tile, and none of their bits may come from beyond
   // the data. The second test finds a code that was cut off in the middle.
   if (left != 0 || (uint64_t)QVNCBitStream_BitsRead(&bs) > 8ull * size) {
      return QVNC_BITMASK_DECODE_FAILED;
   }
   return QVNCBitStream_BytesRead(&bs);
}

uint32_t
QVNCBitmask_Decode(QVNCBitmask *mask, const uint8_t *data, uint32_t size)
{
   return QVNCBitmask_DecodeRect(mask, 0, 0, mask->width, mask->height, data, size);
}

// Copies the marked tiles between two images of 4-byte pixels, both addressed by the same
// coordinates and with pitches in bytes. Going by runs copies neighbouring tiles with one memcpy
// per pixel row, and NextRunRect cuts at the image edge, so partial tiles do not read or write
// past it.
void
QVNCBitmask_CopyTiles(const QVNCBitmask *mask, void *dst, uint32_t dstPitch,
                      const void *src, uint32_t srcPitch)
{
   int64_t cursor = -1;
   Rect r;
   while (QVNCBitmask_NextRunRect(mask, &cursor, &r)) {
      size_t bytes = (size_t)(r.right - r.left) * 4;
      for (int32_t yy = r.top; yy < r.bottom; yy++) {
         memcpy(static_cast<uint8_t *>(dst) + (size_t)yy * dstPitch + (size_t)r.left * 4,
                static_cast<const uint8_t *>(src) + (size_t)yy * srcPitch + (size_t)r.left * 4,
                bytes);
      }
   }
}

// Moves forward by n marked tiles and reports the position of the nth. With n = 0 it returns false
// and sets neither x nor y; when the tiles run out, the cursor is back at -1.
bool
QVNCBitmask_SkipTiles(const QVNCBitmask *mask, uint32_t n, int64_t *cursor, uint32_t *x,
                      uint32_t *y)
{
   for (uint32_t i = 0; i < n; i++) {
      if (!QVNCBitmask_NextTile(mask, cursor, x, y)) {
         return false;
      }
   }
   return n > 0;
}

// Like NextRunRect, but a run is cut into pieces of at most maxWidth pixels. With maxWidth 64 and
// 16-pixel tiles, a run of six tiles comes out as four and then two. A maxWidth below one tile
// still yields single tiles, so the iteration moves on.
bool
QVNCBitmask_NextRowRun(const QVNCBitmask *mask, uint32_t maxWidth, int64_t *cursor, Rect *out)
{
   uint32_t tx, ty;
   if (!QVNCBitmask_NextTileIndex(mask, cursor, &tx, &ty)) {
      return false;
   }
   uint32_t limit = maxWidth >> mask->tileShift;
   uint32_t w = 1;
   while (w < limit && tx + w < mask->tilesX && QVNCBitmaskTest(mask, tx + w, ty)) {
      w++;
   }
   *cursor += w - 1;
   QVNCBitmaskOutRect(mask, tx, ty, w, 1, out);
   return true;
}

/* Lowest (fromLeft) or highest set tile of a row, or -1. */
static int64_t
QVNCBitmaskRowEdge(const QVNCBitmask *mask, uint32_t ty, bool fromLeft)
{
   const uint32_t *row = &mask->words[(size_t)ty * mask->wordsPerRow];
   if (fromLeft) {
      for (uint32_t wi = 0; wi < mask->wordsPerRow; wi++) {
         if (row[wi] != 0) {
            return wi * 32 + __builtin_ctz(row[wi]);
         }
      }
   } else {
      for (uint32_t wi = mask->wordsPerRow; wi-- > 0;) {
         if (row[wi] != 0) {
            return wi * 32 + 31 - __builtin_clz(row[wi]);
         }
      }
   }
   return -1;
}

// Takes one rectangle out of the mask, scanning rows downwards or upwards and starting in each row
// from its leftmost or rightmost marked tile. Call it with the cursor at -1 first and with the
// same flags until it returns false.
bool
QVNCBitmask_TakeRectScan(QVNCBitmask *mask, uint32_t flags, int64_t *cursor, Rect *out)
{
   bool down = (flags & QVNC_BITMASK_SCAN_DOWN) != 0;
   bool fromLeft = (flags & QVNC_BITMASK_SCAN_FROM_LEFT) != 0;
   // Scans from the left match the edge whether or not the separate flag is given.
   bool matchEdge = (flags & (QVNC_BITMASK_SCAN_MATCH_EDGE | QVNC_BITMASK_SCAN_FROM_LEFT)) != 0;
   if (mask->tilesY == 0) {
      *cursor = -1;
      return false;
   }
   int64_t row;
   if (*cursor >= 0) {
      // Only the row of the cursor is used. The search resumes in that same row, not the one after
      // it, because it may hold further runs beside the one just taken.
      row = (*cursor / 32) / mask->wordsPerRow;
   } else {
      row = down ? 0 : (int64_t)mask->tilesY - 1;
   }
   int64_t step = down ? 1 : -1;
   for (; row >= 0 && row < mask->tilesY; row += step) {
      int64_t edge = QVNCBitmaskRowEdge(mask, (uint32_t)row, fromLeft);
      if (edge < 0) {
         continue;
      }
      /* The horizontal run from the edge tile. */
      uint32_t lo = (uint32_t)edge, hi = (uint32_t)edge + 1;
      if (fromLeft) {
         while (hi < mask->tilesX && QVNCBitmaskTest(mask, hi, (uint32_t)row)) {
            hi++;
         }
      } else {
         while (lo > 0 && QVNCBitmaskTest(mask, lo - 1, (uint32_t)row)) {
            lo--;
         }
      }
      int64_t first = row, last = row;
      // Extends the rectangle in the scan direction only; rows behind the current one have been
      // dealt with already. Each added row must be marked across the full width and, with
      // matchEdge, have its outermost tile at the same column, so no marked tile is left beyond
      // that edge.
      for (int64_t r = row + step; r >= 0 && r < mask->tilesY; r += step) {
         bool all = true;
         for (uint32_t t = lo; t < hi && all; t++) {
            all = QVNCBitmaskTest(mask, t, (uint32_t)r);
         }
         if (!all || (matchEdge && QVNCBitmaskRowEdge(mask, (uint32_t)r, fromLeft) != edge)) {
            break;
         }
         last = r;
      }
      // An upward scan finds the rows in falling order, so the top is the smaller of the two:
      // starting at row 5 and ending at row 4 gives top = 4 and h = 2.
      uint32_t top = (uint32_t)(first < last ? first : last);
      uint32_t h = (uint32_t)(first < last ? last - first : first - last) + 1;
      QVNCBitmaskApplyRange(mask, TileRange{lo, top, hi, top + h}, false);
      QVNCBitmaskOutRect(mask, lo, top, hi - lo, h, out);
      *cursor = (int64_t)row * mask->wordsPerRow * 32 + lo;
      return true;
   }
   *cursor = -1;
   return false;
}

// Adds marks from a foreign bitmap whose tiles may be of another size. The source has the low bit
// first in each byte and a pitch in bytes; its size is not known here, so the caller must pass a
// rectangle that the bitmap covers.
void
QVNCBitmask_OrFromBits(QVNCBitmask *mask, const uint8_t *bits, uint32_t pitch,
                       uint8_t srcTileShift, uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
   if (w == 0 || h == 0) {
      return;
   }
   auto srcTest = [&](uint64_t stx, uint64_t sty) {
      return ((bits[sty * pitch + stx / 8] >> (stx % 8)) & 1) != 0;
   };
   uint32_t s = srcTileShift, ms = mask->tileShift;
   // Source tiles are smaller: each marked one marks the mask tile that contains it, so one is
   // enough for the whole tile. With s = 3 and ms = 4, source tile 5 starts at pixel 40 and marks
   // tile 2.
   if (s < ms) {
      uint64_t sx0 = x >> s, sy0 = y >> s;
      uint64_t sx1 = ((uint64_t)x + w + (1ull << s) - 1) >> s;
      uint64_t sy1 = ((uint64_t)y + h + (1ull << s) - 1) >> s;
      for (uint64_t sty = sy0; sty < sy1; sty++) {
         for (uint64_t stx = sx0; stx < sx1; stx++) {
            uint64_t tx = (stx << s) >> ms, ty = (sty << s) >> ms;
            // The grid test comes first, so source bits for tiles outside the mask are not read.
            if (tx < mask->tilesX && ty < mask->tilesY && srcTest(stx, sty)) {
               mask->words[ty * mask->wordsPerRow + tx / 32] |= 1u << (tx % 32);
            }
         }
      }
      return;
   }
   TileRange r = QVNCBitmaskTiles(mask, x, y, w, h);
   for (uint32_t ty = r.ty0; !r.Empty() && ty < r.ty1; ty++) {
      for (uint32_t tx = r.tx0; tx < r.tx1; tx++) {
         // Source tiles are as large or larger, so each mask tile lies within one of them and
         // takes its value. With ms = 3 and s = 5, mask tile 5 starts at pixel 40 and reads source
         // tile 1.
         if (srcTest(((uint64_t)tx << ms) >> s, ((uint64_t)ty << ms) >> s)) {
            *QVNCBitmaskWord(mask, tx, ty) |= 1u << (tx % 32);
         }
      }
   }
}

void
QVNCBitmask_OrFromBitmask(QVNCBitmask *mask, const QVNCBitmask *other, uint32_t x,
                          uint32_t y, uint32_t w, uint32_t h)
{
   /* Never read past the other mask's grid. */
   if (x >= other->width || y >= other->height) {
      return;
   }
   // Comparing with the remaining width instead of computing x + w avoids a wrap; the subtraction
   // cannot go below 0 after the test above.
   w = w < other->width - x ? w : other->width - x;
   h = h < other->height - y ? h : other->height - y;
   // Reading the words as bytes keeps the tile order only on a little-endian host, where column 8
   // is bit 0 of byte 1.
   QVNCBitmask_OrFromBits(mask, reinterpret_cast<const uint8_t *>(other->words),
                          4 * other->wordsPerRow, other->tileShift, x, y, w, h);
}

// Logs one line per tile row, with a star for a marked tile and a dot for an unmarked one. A null
// label drops the brackets as well.
void
QVNCBitmask_Dump(const QVNCBitmask *mask, const char *label)
{
   const char *l = label != nullptr ? label : "";
   const char *open = label != nullptr ? "[" : "";
   const char *close = label != nullptr ? "]" : "";
   Log_Warning("\n");
   Log_Warning("%s%s%s-------------------------------------\n", open, l, close);
   std::string line;
   for (uint32_t ty = 0; ty < mask->tilesY; ty++) {
      line.clear();
      for (uint32_t tx = 0; tx < mask->tilesX; tx++) {
         line += QVNCBitmaskTest(mask, tx, ty) ? '*' : '.';
      }
      Log_Warning("%s%s%s%s\n", open, l, close, line.c_str());
   }
   Log_Warning("\n");
}

// Narrows the marks to tiles whose pixels really changed: a marked tile that matches dst loses its
// mark, one that differs is copied from src and keeps it. Returns true if at least one tile was
// copied. Both images hold 4-byte pixels at the same coordinates, and the fixed 8 in the
// arithmetic is why the tile size is verified.
bool
QVNCBitmask_RefreshTiles8(QVNCBitmask *mask, void *dst, uint32_t dstPitch, const void *src,
                          uint32_t srcPitch, uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
   VERIFY(mask->tileShift == 3);
   uint64_t x1 = (uint64_t)x + w < mask->width ? (uint64_t)x + w : mask->width;
   uint64_t y1 = (uint64_t)y + h < mask->height ? (uint64_t)y + h : mask->height;
   TileRange r = QVNCBitmaskTiles(mask, x, y, w, h);
   bool any = false;
   for (uint32_t ty = r.ty0; !r.Empty() && ty < r.ty1; ty++) {
      for (uint32_t tx = r.tx0; tx < r.tx1; tx++) {
         if (!QVNCBitmaskTest(mask, tx, ty)) {
            continue;
         }
         // Cuts the tile to the rectangle and the image, so only pixels inside both are compared
         // and copied.
         uint64_t px0 = (uint64_t)tx * 8 > x ? (uint64_t)tx * 8 : x;
         uint64_t py0 = (uint64_t)ty * 8 > y ? (uint64_t)ty * 8 : y;
         uint64_t px1 = (uint64_t)tx * 8 + 8 < x1 ? (uint64_t)tx * 8 + 8 : x1;
         uint64_t py1 = (uint64_t)ty * 8 + 8 < y1 ? (uint64_t)ty * 8 + 8 : y1;
         bool differs = false;
         for (uint64_t py = py0; py < py1 && !differs; py++) {
            const uint32_t *s = reinterpret_cast<const uint32_t *>(
               static_cast<const uint8_t *>(src) + py * srcPitch) + px0;
            const uint32_t *d = reinterpret_cast<const uint32_t *>(
               static_cast<const uint8_t *>(dst) + py * dstPitch) + px0;
            for (uint64_t i = 0; i < px1 - px0; i++) {
               // The top byte of a pixel is ignored in the comparison and written as 0 in the
               // copy, so a difference there alone does not count as a change.
               if (((s[i] ^ d[i]) & 0xffffff) != 0) {
                  differs = true;
                  break;
               }
            }
         }
         if (!differs) {
            *QVNCBitmaskWord(mask, tx, ty) &= ~(1u << (tx % 32));
            continue;
         }
         any = true;
         for (uint64_t py = py0; py < py1; py++) {
            const uint32_t *s = reinterpret_cast<const uint32_t *>(
               static_cast<const uint8_t *>(src) + py * srcPitch) + px0;
            uint32_t *d = reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(dst) + py * dstPitch) +
                          px0;
            for (uint64_t i = 0; i < px1 - px0; i++) {
               d[i] = s[i] & 0xffffff;
            }
         }
      }
   }
   return any;
}

// Writes each pixel of the clipped rectangle to dst: a plain copy where the tile is unmarked, a
// blend towards colour where it is marked.
void
QVNCBitmask_TintOverlay(const QVNCBitmask *mask, const Rect *rect, uint32_t colour,
                        const void *src, uint32_t srcPitch, void *dst, uint32_t dstPitch,
                        float strength)
{
   float f = strength * 255.0f;
   // Strength is limited to 0..1 and becomes a weight of 0 to 255; 0.5 gives 127.
   uint32_t a = f >= 255.0f ? 255 : f <= 0.0f ? 0 : (uint32_t)f;
   int32_t l = rect->left < 0 ? 0 : rect->left, t = rect->top < 0 ? 0 : rect->top;
   int32_t rr = rect->right < (int32_t)mask->width ? rect->right : (int32_t)mask->width;
   int32_t b = rect->bottom < (int32_t)mask->height ? rect->bottom : (int32_t)mask->height;
   for (int32_t py = t; py < b; py++) {
      const uint32_t *s = reinterpret_cast<const uint32_t *>(
         static_cast<const uint8_t *>(src) + (size_t)py * srcPitch);
      uint32_t *d = reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(dst) + (size_t)py * dstPitch);
      for (int32_t px = l; px < rr; px++) {
         if (!QVNCBitmask_TestPixel(mask, (uint32_t)px, (uint32_t)py)) {
            d[px] = s[px];
            continue;
         }
         uint32_t out = 0;
         for (int shift = 0; shift < 32; shift += 8) {
            int32_t c = (s[px] >> shift) & 0xff, k = (colour >> shift) & 0xff;
            // Blends all four bytes, the top one included. With c = 100, k = 200 and a = 127 the
            // result is 100 + 12700 / 256 = 149. The signed type is needed as k - c may be
            // negative. The result stays between c and k, so it cannot spill into the next byte;
            // as the divisor is 256, full strength takes 0 towards 255 only as far as 254.
            out |= (uint32_t)(c + (k - c) * (int32_t)a / 256) << shift;
         }
         d[px] = out;
      }
   }
}
