/*
 * bitvector.cpp --
 *
 *    Bit vectors in one heap block. Scans and arithmetic work on whole
 *    little-endian 32-bit words (find-first-set, find-last-set, population
 *    count); the inline single-bit helpers of the header use the same
 *    storage as 64-bit words. Spare bits above numBits in the last 32-bit
 *    word may hold anything (Complement sets them), so every reader of the
 *    last word masks it first.
 */
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include "bitvector.h"
#include "vm_assert.h"

/* The scans view the 64-bit storage as 32-bit words. */
typedef uint32_t BVWord __attribute__((may_alias));

/* (numBits + 31) / 32 must fit the 32-bit word count. */
#define BV_MAX_BITS ((uint64_t)UINT32_MAX * 32)

// The 32-bit view matches the 64-bit storage only on a little-endian machine: bit 40 is bit 8 of
// 32-bit word 1 and also bit 40 of 64-bit word 0. BVWord's may_alias attribute is what lets the
// compiler accept both views of the same memory.
static inline BVWord *
BVWords(BitVector *bv)
{
   return (BVWord *)bv->words;
}

static inline const BVWord *
BVWords(const BitVector *bv)
{
   return (const BVWord *)bv->words;
}

static inline size_t
BVBlockSize(uint64_t numBits)
{
   uint64_t words64 = (numBits + 63) / 64;

   // An empty vector still gets one 64-bit word, so its block has storage behind the header. The
   // rounding is to 64 bits while numWords counts 32-bit words: 65 bits give two 64-bit words but
   // a numWords of 3.
   if (words64 == 0) {
      words64 = 1;
   }
   return offsetof(BitVector, words) + words64 * sizeof(uint64_t);
}

static inline uint32_t
BVLastMask(const BitVector *bv)
{
   // For 40 bits, 40 % 32 is 8 and the shift is 24, which leaves 0xFF. For 64 bits the inner
   // result is 32, and the outer % 32 turns it into 0, giving a full mask instead of an undefined
   // shift by 32.
   return 0xFFFFFFFFu >> ((32 - bv->numBits % 32) % 32);
}

/* Word w as the scans must see it: the last one masked. */
static inline uint32_t
BVReadWord(const BitVector *bv, uint32_t w)
{
   uint32_t word = BVWords(bv)[w];
   return w + 1 == bv->numWords ? word & BVLastMask(bv) : word;
}

static inline void
BVClearSpare(BitVector *bv)
{
   // With no words, numWords - 1 would wrap to a huge index.
   if (bv->numWords != 0) {
      BVWords(bv)[bv->numWords - 1] &= BVLastMask(bv);
   }
}

BitVector *
BitVector_TryAlloc(uint64_t numBits)
{
   // Besides keeping numWords in range, the limit keeps the rounding additions below from
   // overflowing.
   if (numBits > BV_MAX_BITS) {
      return NULL;
   }
   // calloc makes every bit start clear, the spare ones included.
   BitVector *bv = (BitVector *)calloc(1, BVBlockSize(numBits));
   if (bv != NULL) {
      bv->numBits = numBits;
      bv->numWords = (uint32_t)((numBits + 31) / 32);
   }
   return bv;
}

BitVector *
BitVector_Alloc(uint64_t numBits)
{
   BitVector *bv = BitVector_TryAlloc(numBits);
   // NULL here means either that memory ran out or that numBits exceeded BV_MAX_BITS.
   VERIFY_AT(955, bv != NULL);
   return bv;
}

// Header and bits share one block, so a single memcpy copies the whole vector, spare bits too. The
// caller owns the clone and releases it with BitVector_Free.
BitVector *
BitVector_TryClone(const BitVector *bv)
{
   size_t size = BVBlockSize(bv->numBits);
   BitVector *clone = (BitVector *)malloc(size);
   if (clone != NULL) {
      memcpy(clone, bv, size);
   }
   return clone;
}

BitVector *
BitVector_Clone(const BitVector *bv)
{
   BitVector *clone = BitVector_TryClone(bv);
   VERIFY_AT(1023, clone != NULL);
   return clone;
}

// Changes the length while keeping the bits below both the old and new sizes. On success *bvp may
// point to a different block, so other copies of the old pointer must be dropped. On failure *bvp
// still owns the old vector with its old length.
bool
BitVector_Resize(BitVector **bvp, uint64_t numBits)
{
   BitVector *bv = *bvp;

   if (numBits > BV_MAX_BITS) {
      return false;
   }
   /* Bits that join the vector must read as clear. */
   BVClearSpare(bv);

   uint32_t oldWords = bv->numWords;
   uint32_t newWords = (uint32_t)((numBits + 31) / 32);
   // Within the same last word the block needs no change. Growing from 33 to 40 bits exposes bits
   // 33 to 39, which were cleared just above.
   if (newWords == oldWords) {
      bv->numBits = numBits;
      return true;
   }
   bv = (BitVector *)realloc(bv, BVBlockSize(numBits));
   if (bv == NULL) {
      return false;
   }
   if (newWords > oldWords) {
      // realloc leaves added memory undefined, and the upper half of an old 64-bit word was never
      // covered by numWords, so clearing starts at the first new 32-bit word.
      memset(BVWords(bv) + oldWords, 0, (size_t)(newWords - oldWords) * sizeof(uint32_t));
   }
   bv->numBits = numBits;
   bv->numWords = newWords;
   *bvp = bv;
   return true;
}

void
BitVector_Free(BitVector *bv)
{
   free(bv);
}

uint64_t
BitVector_CountSet(const BitVector *bv)
{
   uint64_t count = 0;

   for (uint32_t w = 0; w < bv->numWords; w++) {
      count += (uint64_t)__builtin_popcount(BVReadWord(bv, w));
   }
   return count;
}

bool
BitVector_IsAllClear(const BitVector *bv)
{
   // A vector without words skips the loop and counts as all clear, just as BitVector_IsAllSet
   // calls it all set.
   for (uint32_t w = 0; w < bv->numWords; w++) {
      if (BVReadWord(bv, w) != 0) {
         return false;
      }
   }
   return true;
}

bool
BitVector_IsAllSet(const BitVector *bv)
{
   if (bv->numWords == 0) {
      return true;
   }
   const BVWord *words = BVWords(bv);
   for (uint32_t w = 0; w + 1 < bv->numWords; w++) {
      if (words[w] != 0xFFFFFFFFu) {
         return false;
      }
   }
   // The last word is compared with its own mask, not with all ones: for 40 bits it must read
   // 0xFF.
   return BVReadWord(bv, bv->numWords - 1) == BVLastMask(bv);
}

void
BitVector_Complement(BitVector *bv)
{
   BVWord *words = BVWords(bv);

   for (uint32_t w = 0; w < bv->numWords; w++) {
      words[w] = ~words[w];
   }
}

// Finds the first bit equal to value at or after start. When there is none, *pos becomes numBits,
// which BitVector_NextRun relies on as the end of a run.
bool
BitVector_NextBit(const BitVector *bv, uint64_t start, bool value, uint64_t *pos)
{
   if (start >= bv->numBits) {
      *pos = bv->numBits;
      return false;
   }
   uint32_t first = (uint32_t)(start / 32);
   for (uint32_t w = first; w < bv->numWords; w++) {
      uint32_t word = BVReadWord(bv, w);
      // Inverting lets one find-first-set search serve both values.
      if (!value) {
         word = ~word;   /* masked spare bits become candidates at numBits */
      }
      if (w == first) {
         // Drops the bits below start, in the first word only; later words are searched whole.
         word &= 0xFFFFFFFFu << (start % 32);
      }
      if (word != 0) {
         uint64_t found = (uint64_t)w * 32 + (uint64_t)__builtin_ctz(word);
         *pos = found;
         // With 40 set bits and value false, word 1 masks to 0xFF and inverts to 0xFFFFFF00. The
         // lowest candidate is then position 40, which equals numBits and is reported as not
         // found.
         return found < bv->numBits;
      }
   }
   *pos = bv->numBits;
   return false;
}

bool
BitVector_NextBit32(const BitVector *bv, uint32_t start, bool value, uint32_t *pos)
{
   uint64_t found;
   // The 64-bit search does the work and its position is narrowed, so this form suits vectors
   // whose numBits fits in 32 bits.
   bool ok = BitVector_NextBit(bv, start, value, &found);
   *pos = (uint32_t)found;
   return ok;
}

// Finds the last bit equal to value strictly below pos, so passing numBits searches the whole
// vector and passing a found position continues downwards. Failure stores numBits in *found.
bool
BitVector_PrevBit(const BitVector *bv, uint64_t pos, bool value, uint64_t *found)
{
   if (pos > bv->numBits || pos == 0) {
      *found = bv->numBits;
      return false;
   }
   uint32_t last = (uint32_t)(pos / 32);
   uint32_t below = (uint32_t)(pos % 32);
   // The index is signed and wider than a word number so that it can pass below 0 and end the
   // loop.
   for (int64_t w = last; w >= 0; w--) {
      if ((uint32_t)w >= bv->numWords) {
         continue;   /* pos == numBits on a word boundary */
      }
      uint32_t word = BVReadWord(bv, (uint32_t)w);
      if (!value) {
         word = ~word;
      }
      if ((uint32_t)w == last) {
         // Keeps only bits below pos; for pos 37 that is the low five bits of word 1. When pos is
         // on a word boundary nothing in this word qualifies, and the special case avoids a shift
         // by 32. Spare bits turned on by the inversion are removed here as well.
         word &= below == 0 ? 0 : 0xFFFFFFFFu >> (32 - below);
      }
      if (word != 0) {
         uint64_t p = (uint64_t)w * 32 + 31 - (uint64_t)__builtin_clz(word);
         *found = p;
         return p < bv->numBits;
      }
   }
   *found = bv->numBits;
   return false;
}

bool
BitVector_PrevBit32(const BitVector *bv, uint32_t pos, bool value, uint32_t *found)
{
   uint64_t f;
   bool ok = BitVector_PrevBit(bv, pos, value, &f);
   *found = (uint32_t)f;
   return ok;
}

bool
BitVector_NextRun(const BitVector *bv, uint64_t start, bool value,
                  uint64_t *runStart, uint64_t *runLength)
{
   uint64_t s, e;

   if (!BitVector_NextBit(bv, start, value, &s)) {
      *runStart = bv->numBits;
      *runLength = 0;
      return false;
   }
   // The result can be ignored because e is numBits when the run reaches the end. In a 10-bit
   // vector with bits 3 to 5 set, s is 3, e is 6 and the length is 3.
   BitVector_NextBit(bv, s, !value, &e);
   *runStart = s;
   *runLength = e - s;
   return true;
}

bool
BitVector_NextRun32(const BitVector *bv, uint32_t start, bool value,
                    uint32_t *runStart, uint32_t *runLength)
{
   uint64_t s, l;
   bool ok = BitVector_NextRun(bv, start, value, &s, &l);
   *runStart = (uint32_t)s;
   *runLength = (uint32_t)l;
   return ok;
}

// pos must be below numBits; the length is counted from pos to the next bit of the other value,
// not from where the run began.
void
BitVector_RunAt(const BitVector *bv, uint32_t pos, bool *value, uint32_t *length)
{
   uint64_t e;
   bool v = BitVector_Test(bv, pos);

   BitVector_NextBit(bv, pos, !v, &e);
   *value = v;
   *length = (uint32_t)(e - pos);
}

// The range must lie inside the vector, as nothing is checked here. It is set in three steps: a
// partial first word, whole words, then a partial last word. For start 30 and count 5, the first
// step sets bits 30 and 31 of word 0 and the last sets the low three bits of word 1.
void
BitVector_SetRange(BitVector *bv, uint64_t start, uint64_t count)
{
   BVWord *words = BVWords(bv);
   uint64_t w = start / 32;
   uint32_t off = (uint32_t)(start % 32);

   if (count == 0) {
      return;
   }
   if (off != 0) {
      uint64_t n = 32 - off < count ? 32 - off : count;
      uint32_t bits = n == 32 ? 0xFFFFFFFFu : ((1u << n) - 1);
      words[w++] |= bits << off;
      count -= n;
   }
   while (count >= 32) {
      words[w++] = 0xFFFFFFFFu;
      count -= 32;
   }
   if (count != 0) {
      words[w] |= (1u << count) - 1;
   }
}

// Returns the change in the number of set bits: setting four bits of which one was already set
// gives 3, and clearing a range that holds two set bits gives -2.
int64_t
BitVector_SetRangeCounted(BitVector *bv, uint64_t start, uint64_t count, bool value)
{
   int64_t changed = 0;

   // The test runs before the decrement, so start itself is visited and a start of 0 still ends
   // the loop.
   for (uint64_t i = start + count; i-- > start;) {
      if (BitVector_Test(bv, i) != value) {
         BitVector_SetValue(bv, i, value);
         changed++;
      }
   }
   return value ? changed : -changed;
}

// Only words present in both vectors are merged; dst keeps its length. src is not const because
// its spare bits are cleared first, so that they cannot appear as real bits in a longer dst.
void
BitVector_Union(BitVector *src, BitVector *dst)
{
   BVClearSpare(src);
   uint32_t n = src->numWords < dst->numWords ? src->numWords : dst->numWords;
   const BVWord *s = BVWords(src);
   BVWord *d = BVWords(dst);
   for (uint32_t w = 0; w < n; w++) {
      d[w] |= s[w];
   }
}

uint64_t
BitVector_UnionCount(BitVector *src, BitVector *dst)
{
   uint64_t count = 0;

   BVClearSpare(src);
   uint32_t n = src->numWords < dst->numWords ? src->numWords : dst->numWords;
   const BVWord *s = BVWords(src);
   BVWord *d = BVWords(dst);
   for (uint32_t w = 0; w < n; w++) {
      // The new bits must be counted before the OR, after which s[w] & ~d[w] would be zero.
      count += (uint64_t)__builtin_popcount(s[w] & ~d[w]);
      d[w] |= s[w];
   }
   return count;
}

void
BitVector_Intersect(BitVector *src, BitVector *dst)
{
   BVClearSpare(src);
   uint32_t n = src->numWords < dst->numWords ? src->numWords : dst->numWords;
   const BVWord *s = BVWords(src);
   BVWord *d = BVWords(dst);
   for (uint32_t w = 0; w < n; w++) {
      d[w] &= s[w];
   }
   // Positions past the end of src count as clear there. With a 40-bit src and a 96-bit dst, word
   // 1 keeps at most bits 32 to 39 and word 2 becomes zero.
   for (uint32_t w = n; w < dst->numWords; w++) {
      d[w] = 0;
   }
}

// ORs bit i of src into bit i + offset of dst, dropping what would land past dst's last word. The
// vectors must be distinct, because dst words are written while src is still being read.
void
BitVector_UnionShifted(BitVector *src, BitVector *dst, uint64_t offset)
{
   uint64_t dstBits = (uint64_t)dst->numWords * 32;
   uint64_t srcBits = (uint64_t)src->numWords * 32;

   BVClearSpare(src);
   if (offset >= dstBits) {
      return;
   }
   uint64_t room = dstBits - offset;
   // n counts the source words that fit whole. With three dst words, two src words and offset 40,
   // room is 56, so n is 1, base is 1 and shift is 8.
   uint64_t n = (srcBits < room ? srcBits : room) / 32;
   uint64_t base = offset / 32;
   uint32_t shift = (uint32_t)(offset % 32);
   const BVWord *s = BVWords(src);
   BVWord *d = BVWords(dst);

   // Aligned offsets need their own loop, since the carry below would shift a 32-bit word by 32.
   if (shift == 0) {
      for (uint64_t i = 0; i < n; i++) {
         d[base + i] |= s[i];
      }
      return;
   }
   uint32_t carry = 0;
   for (uint64_t i = 0; i < n; i++) {
      d[base + i] |= (s[i] << shift) | carry;
      carry = s[i] >> (32 - shift);
   }
   // Places the bits left over after the whole words: the carry, plus the low part of the next
   // source word if one remains. In the example above, word 2 receives the top 8 bits of s[0] and
   // the low 24 bits of s[1].
   if (base + n < dst->numWords) {
      uint32_t word = carry;
      if (n < src->numWords) {
         word |= s[n] << shift;
      }
      d[base + n] |= word;
   }
}
