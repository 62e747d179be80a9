/*
 * CityHash64: the published value of the empty input, unaligned reads on
 * every length path, and mixing quality (single-bit changes spread).
 */
#include <stdint.h>
#include <string.h>

#include <random>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "cityhash.h"

namespace {

TEST(CityHash64, EmptyInputIsK2)
{
   EXPECT_EQ(CityHash64("", 0), 0x9ae16a3b2f90404fULL);
   EXPECT_EQ(CityHash64(NULL, 0), 0x9ae16a3b2f90404fULL);
}

/* The same bytes at every alignment hash alike, on every length path. */
TEST(CityHash64, UnalignedInputOnEveryLengthPath)
{
   std::mt19937_64 rng(3);
   std::vector<unsigned char> src(300);
   for (unsigned char &b : src) {
      b = (unsigned char)rng();
   }
   std::set<uint64_t> distinct;
   for (size_t len = 0; len <= 260; len++) {
      uint64_t want = CityHash64(src.data(), len);
      distinct.insert(want);
      for (size_t off = 1; off < 8; off++) {
         std::vector<unsigned char> shifted(len + 16);
         memcpy(shifted.data() + off, src.data(), len);
         ASSERT_EQ(CityHash64(shifted.data() + off, len), want) << len << " at +" << off;
      }
   }
   EXPECT_EQ(distinct.size(), 261u);   /* prefixes of one buffer never collide */
}

/* Every bytes of the input reaches the result: flipping one bit changes about half. */
TEST(CityHash64, SingleBitFlipsAvalanche)
{
   std::mt19937_64 rng(5);
   for (size_t len : {1, 3, 4, 8, 9, 16, 17, 32, 33, 64, 65, 128, 200}) {
      std::vector<unsigned char> buf(len);
      for (unsigned char &b : buf) {
         b = (unsigned char)rng();
      }
      uint64_t base = CityHash64(buf.data(), len);
      double total = 0;
      int flips = 0;
      for (size_t bit = 0; bit < len * 8; bit++) {
         buf[bit / 8] ^= (unsigned char)(1u << (bit % 8));
         uint64_t h = CityHash64(buf.data(), len);
         buf[bit / 8] ^= (unsigned char)(1u << (bit % 8));
         int changed = __builtin_popcountll(h ^ base);
         ASSERT_GT(changed, 0) << len << " bit " << bit;
         total += changed;
         flips++;
      }
      double mean = total / flips;
      EXPECT_GT(mean, 24.0) << len;
      EXPECT_LT(mean, 40.0) << len;
   }
}

}  // namespace
