/*
 * BitVector: sizes and spare bits, searches and runs against a plain
 * model, resizing, ranges and the combining operations.
 */
#include <stdint.h>
#include <stdlib.h>

#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "bitvector.h"

namespace {

// Owns one vector for the length of a scope, so it is freed even when an ASSERT leaves the test
// early. BitVector_Resize is given the address of v, and the destructor frees whatever v points to
// by then.
struct BV {
   BitVector *v;
   explicit BV(uint64_t n) : v(BitVector_Alloc(n)) {}
   ~BV() { BitVector_Free(v); }
};

// Reads the storage as 32-bit words, the unit numWords counts in, while each array element holds
// two of them. Word 1 is the upper half of words[0] and word 2 the lower half of words[1].
uint32_t
Word32(const BitVector *bv, uint32_t w)
{
   return (uint32_t)(bv->words[w / 2] >> (32 * (w % 2)));
}

TEST(BitVector, WordCountsAndSpareBitsAfterComplement)
{
   // 33 bits need a second word and use only one bit of it, which leaves 31 spare bits.
   BV a(33);
   EXPECT_EQ(a.v->numWords, 2u);
   EXPECT_TRUE(BitVector_IsAllClear(a.v));
   BitVector_Complement(a.v);
   EXPECT_EQ(Word32(a.v, 1), 0xFFFFFFFFu);   /* spare bits set too */
   // Counting must leave out the spare bits that the complement has set, or the result would be
   // 64.
   EXPECT_EQ(BitVector_CountSet(a.v), 33u);
   EXPECT_TRUE(BitVector_IsAllSet(a.v));
   EXPECT_FALSE(BitVector_IsAllClear(a.v));

   uint64_t pos;
   // A failed search reports the number of bits as the position, here 33, and must not offer a
   // spare bit.
   EXPECT_FALSE(BitVector_NextBit(a.v, 0, false, &pos));
   EXPECT_EQ(pos, 33u);
   BitVector_Clear(a.v, 32);
   EXPECT_FALSE(BitVector_IsAllSet(a.v));
   EXPECT_TRUE(BitVector_NextBit(a.v, 0, false, &pos));
   EXPECT_EQ(pos, 32u);

   // A vector of no bits has no words, and a failed search in it gives position 0, again its size.
   BV z(0);
   EXPECT_EQ(z.v->numWords, 0u);
   EXPECT_FALSE(BitVector_NextBit(z.v, 0, true, &pos));
   EXPECT_EQ(pos, 0u);
}

/* Searches and runs agree with a std::vector<bool> on random vectors. */
TEST(BitVector, SearchesAgreeWithAPlainModel)
{
   // The fixed seed gives the same patterns on every run, so a failure can be repeated.
   std::mt19937 rng(7);
   // The sizes lie on and next to multiples of 32 and 64, where the last word is full, nearly
   // empty or just begun.
   for (uint64_t n : {1, 5, 31, 32, 33, 63, 64, 65, 96, 130}) {
      for (int density : {0, 1, 2, 3}) {
         BV a(n);
         std::vector<bool> m(n);
         if (density == 3) {
            /* Every bit set by complement, the spare bits with them. */
            BitVector_Complement(a.v);
            m.assign(n, true);
         } else {
            for (uint64_t i = 0; i < n; i++) {
               // Density 0 leaves all bits clear, 1 sets about a third and 2 about two thirds:
               // rng() % 3 is below 2 for the values 0 and 1.
               bool bit = density != 0 && (rng() % 3) < (unsigned)density;
               m[i] = bit;
               BitVector_SetValue(a.v, i, bit);
            }
         }
         uint64_t count = 0;
         for (bool bit : m) {
            count += bit;
         }
         ASSERT_EQ(BitVector_CountSet(a.v), count) << n;

         // Goes on to n + 1 so that a start at the end and one past it are searched as well.
         for (uint64_t start = 0; start <= n + 1; start++) {
            for (bool value : {false, true}) {
               // Starts as "not found", which the library reports as position n, so want < n
               // doubles as the expected return value.
               uint64_t want = n;
               for (uint64_t i = start; i < n; i++) {
                  if (m[i] == value) {
                     want = i;
                     break;
                  }
               }
               uint64_t got;
               bool ok = BitVector_NextBit(a.v, start, value, &got);
               ASSERT_EQ(ok, want < n) << n << " next " << start << value;
               ASSERT_EQ(got, want) << n << " next " << start << value;

               uint64_t prevWant = n;
               // The backward search leaves out the start itself: i-- tests i and then lowers it,
               // so start 5 looks at bit 4 first and start 0 looks at nothing.
               for (uint64_t i = start < n ? start : n; i-- > 0;) {
                  if (m[i] == value) {
                     prevWant = i;
                     break;
                  }
               }
               // A start past the end finds nothing backwards, whereas start == n is allowed and
               // begins at the last bit.
               if (start > n) {
                  prevWant = n;
               }
               ok = BitVector_PrevBit(a.v, start, value, &got);
               ASSERT_EQ(ok, prevWant < n) << n << " prev " << start << value;
               ASSERT_EQ(got, prevWant) << n << " prev " << start << value;

               uint64_t runStart, runLength;
               ok = BitVector_NextRun(a.v, start, value, &runStart, &runLength);
               // When no run is found the length must be 0 and the start n.
               uint64_t wantLength = 0;
               if (want < n) {
                  while (want + wantLength < n && m[want + wantLength] == value) {
                     wantLength++;
                  }
               }
               ASSERT_EQ(ok, want < n);
               ASSERT_EQ(runStart, want);
               ASSERT_EQ(runLength, wantLength);
            }
         }
      }
   }
}

TEST(BitVector, NamedSearchCases)
{
   BV a(7);
   BitVector_SetRange(a.v, 2, 3);   /* 0011100 */
   uint64_t start, length;
   ASSERT_TRUE(BitVector_NextRun(a.v, 0, true, &start, &length));
   EXPECT_EQ(start, 2u);
   EXPECT_EQ(length, 3u);
   EXPECT_FALSE(BitVector_NextRun(a.v, 5, true, &start, &length));
   EXPECT_EQ(start, 7u);
   EXPECT_EQ(length, 0u);

   bool value;
   uint32_t len32;
   // The length counts from the given position and not from the start of the run: bits 2 to 4 are
   // set, so position 3 has 2 left. At position 5 the clear run ends with the vector after bits 5
   // and 6.
   BitVector_RunAt(a.v, 3, &value, &len32);
   EXPECT_TRUE(value);
   EXPECT_EQ(len32, 2u);
   BitVector_RunAt(a.v, 5, &value, &len32);
   EXPECT_FALSE(value);
   EXPECT_EQ(len32, 2u);

   uint64_t pos;
   // No bit lies before position 0, so the search fails with the vector's size, 7.
   EXPECT_FALSE(BitVector_PrevBit(a.v, 0, true, &pos));
   EXPECT_EQ(pos, 7u);
   uint32_t pos32;
   ASSERT_TRUE(BitVector_PrevBit32(a.v, 7, true, &pos32));
   EXPECT_EQ(pos32, 4u);
   ASSERT_TRUE(BitVector_NextBit32(a.v, 3, false, &pos32));
   EXPECT_EQ(pos32, 5u);
}

TEST(BitVector, ResizeKeepsBitsBelowTheNewSizeAndClearsNewOnes)
{
   // Going from 40 bits to 10 and back drops the second word and adds it again. Bits 10 to 39 were
   // set before and must come back clear.
   BV a(40);
   BitVector_SetRange(a.v, 0, 40);
   ASSERT_TRUE(BitVector_Resize(&a.v, 10));
   EXPECT_EQ(a.v->numBits, 10u);
   EXPECT_EQ(a.v->numWords, 1u);
   EXPECT_EQ(BitVector_CountSet(a.v), 10u);
   ASSERT_TRUE(BitVector_Resize(&a.v, 40));
   EXPECT_EQ(BitVector_CountSet(a.v), 10u);
   for (uint64_t i = 0; i < 40; i++) {
      EXPECT_EQ(BitVector_Test(a.v, i), i < 10) << i;
   }

   /* Within one word count only numBits changes, and the cut bits go. */
   ASSERT_TRUE(BitVector_Resize(&a.v, 35));
   // Bit 34 lies above the next size, 33, but in a word that stays allocated. It has to be cleared
   // by the resize, or growing to 40 would bring it back.
   BitVector_Set(a.v, 34);
   ASSERT_TRUE(BitVector_Resize(&a.v, 33));
   ASSERT_TRUE(BitVector_Resize(&a.v, 40));
   EXPECT_FALSE(BitVector_Test(a.v, 34));

   /* Large growth keeps a pattern and adds clear words. */
   BitVector_Set(a.v, 20);
   BitVector_Set(a.v, 37);
   ASSERT_TRUE(BitVector_Resize(&a.v, 1000));
   // The ten low bits are still set, and bits 20 and 37 make twelve.
   EXPECT_EQ(BitVector_CountSet(a.v), 12u);
   EXPECT_TRUE(BitVector_Test(a.v, 37));
   uint64_t pos;
   EXPECT_FALSE(BitVector_NextBit(a.v, 38, true, &pos));
   EXPECT_EQ(pos, 1000u);

   // The clone is a vector of its own and is freed apart from the one that the BV owns.
   BitVector *clone = BitVector_Clone(a.v);
   EXPECT_EQ(BitVector_CountSet(clone), 12u);
   BitVector_Free(clone);
}

TEST(BitVector, SetRangeMatchesBitByBitSetting)
{
   // The ranges meet word boundaries in different ways: 5+27 ends exactly at bit 32, 5+28 goes one
   // bit beyond, 31+2 straddles the boundary and 32+64 is two whole words.
   struct Range {
      uint64_t start, count;
   } ranges[] = {{0, 0}, {0, 1}, {0, 32}, {0, 33}, {5, 3}, {5, 27}, {5, 28},
                 {5, 70}, {31, 2}, {32, 64}, {40, 100}, {63, 1}};
   for (const Range &r : ranges) {
      BV a(160);
      BitVector_SetRange(a.v, r.start, r.count);
      for (uint64_t i = 0; i < 160; i++) {
         ASSERT_EQ(BitVector_Test(a.v, i), i >= r.start && i < r.start + r.count)
            << r.start << "+" << r.count << " bit " << i;
      }
   }
}

TEST(BitVector, SetRangeCountedReturnsSignedChanges)
{
   BV a(64);
   BitVector_Set(a.v, 10);
   BitVector_Set(a.v, 12);
   BitVector_Set(a.v, 17);
   // The result is the change in the number of set bits, not the size of the range: bits 10 to 17
   // hold three set bits, so clearing them gives -3.
   EXPECT_EQ(BitVector_SetRangeCounted(a.v, 10, 8, false), -3);
   EXPECT_TRUE(BitVector_IsAllClear(a.v));
   EXPECT_EQ(BitVector_SetRangeCounted(a.v, 30, 4, true), 4);
   // Of bits 28 to 35, the four from 30 to 33 are set already, so only four are new.
   EXPECT_EQ(BitVector_SetRangeCounted(a.v, 28, 8, true), 4);
   EXPECT_EQ(BitVector_CountSet(a.v), 8u);
}

TEST(BitVector, UnionAndIntersectUseTheShorterWordCount)
{
   BV src(40), dst(100);
   BitVector_Complement(src.v);   /* 40 bits set, spare bits too */
   BitVector_Set(dst.v, 0);
   BitVector_Set(dst.v, 90);
   // Returns the bits newly set in the destination. Bit 0 was there already, so 40 source bits add
   // 39; with bit 90 the destination then holds 41.
   EXPECT_EQ(BitVector_UnionCount(src.v, dst.v), 39u);
   EXPECT_EQ(BitVector_CountSet(dst.v), 41u);   /* spare bits of src not taken */
   EXPECT_FALSE(BitVector_Test(dst.v, 40));

   BV mask(40);
   BitVector_SetRange(mask.v, 8, 8);
   BitVector_Intersect(mask.v, dst.v);
   EXPECT_EQ(BitVector_CountSet(dst.v), 8u);   /* words past the source cleared */
   EXPECT_FALSE(BitVector_Test(dst.v, 90));

   BV u(64);
   BitVector_Union(mask.v, u.v);
   EXPECT_EQ(BitVector_CountSet(u.v), 8u);
}

TEST(BitVector, UnionShiftedCarriesAcrossWords)
{
   BV src(32), dst(64);
   BitVector_Set(src.v, 31);
   BitVector_Set(src.v, 0);
   // Bit 31 moves to 39, which is in the next word, and bit 0 to 8 in the same word.
   BitVector_UnionShifted(src.v, dst.v, 8);
   EXPECT_TRUE(BitVector_Test(dst.v, 39));
   EXPECT_TRUE(BitVector_Test(dst.v, 8));
   EXPECT_EQ(BitVector_CountSet(dst.v), 2u);

   /* A two-word source into three words: the last source word is split. */
   BV s2(64), d2(96);
   BitVector_Set(s2.v, 0);
   BitVector_Set(s2.v, 33);
   BitVector_Set(s2.v, 63);
   // A shift of 40 is one whole word and eight bits: 0 goes to 40, 33 to 73, and 63 to 103, which
   // a 96-bit destination drops.
   BitVector_UnionShifted(s2.v, d2.v, 40);
   EXPECT_TRUE(BitVector_Test(d2.v, 40));
   EXPECT_TRUE(BitVector_Test(d2.v, 73));
   EXPECT_EQ(BitVector_CountSet(d2.v), 2u);   /* bit 103 falls outside */

   BV d3(96);
   // A shift of exactly one word needs no splitting, and bit 63 lands on 95, the last bit of the
   // destination.
   BitVector_UnionShifted(s2.v, d3.v, 32);   /* aligned */
   EXPECT_TRUE(BitVector_Test(d3.v, 32));
   EXPECT_TRUE(BitVector_Test(d3.v, 65));
   EXPECT_TRUE(BitVector_Test(d3.v, 95));
}

}  // namespace
