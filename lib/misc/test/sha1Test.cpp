/*
 * SHA-1 against the FIPS 180 vectors, piecewise updates, and the two
 * compression functions against each other.
 */
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sha1.h"
#include "sha1Int.h"

namespace {

// Each byte becomes two lowercase digits, high nibble first, so a digest can be compared as text:
// 0xa9 gives "a9".
std::string
Hex(const unsigned char *d, size_t n)
{
   static const char digits[] = "0123456789abcdef";
   std::string s;
   for (size_t i = 0; i < n; i++) {
      s += digits[d[i] >> 4];
      s += digits[d[i] & 15];
   }
   return s;
}

std::string
Digest(const std::string &msg)
{
   Sha1Context ctx;
   unsigned char d[SHA1_HASH_LEN];
   Sha1_Init(&ctx);
   Sha1_Update(&ctx, msg.data(), msg.size());
   Sha1_Final(d, &ctx);
   return Hex(d, sizeof d);
}

TEST(Sha1, FipsVectors)
{
   // The second message is 56 bytes long. With one padding byte and the 8-byte length that makes
   // 65, so its padding spills into a second 64-byte block.
   struct {
      std::string msg;
      const char *digest;
   } cases[] = {
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
   };
   for (const auto &c : cases) {
      EXPECT_EQ(Digest(c.msg), c.digest) << c.msg.size();
   }
}

TEST(Sha1, PiecewiseUpdatesGiveTheSameDigest)
{
   std::string msg;
   for (int i = 0; i < 300; i++) {
      // Because 31 is odd, the first 256 bytes all differ, so a lost, repeated or swapped piece
      // changes the message.
      msg += (char)(i * 31 + 7);
   }
   // The lengths sit on padding edges: 55 + 1 + 8 fills one block exactly and 56 needs a second,
   // while 119 and 120 do the same for two blocks.
   for (size_t len : {0, 1, 55, 56, 63, 64, 65, 119, 120, 128, 300}) {
      std::string part = msg.substr(0, len);
      std::string whole = Digest(part);
      for (size_t step : {1, 3, 64, 65}) {
         Sha1Context ctx;
         unsigned char d[SHA1_HASH_LEN];
         Sha1_Init(&ctx);
         for (size_t off = 0; off < len; off += step) {
            // The minimum keeps the last piece in range: 65 bytes by 64 gives 64, then 1. For
            // length 0, Final directly follows Init.
            Sha1_Update(&ctx, part.data() + off, std::min(step, len - off));
         }
         Sha1_Final(d, &ctx);
         EXPECT_EQ(Hex(d, sizeof d), whole) << len << " by " << step;

         /* Final leaves nothing of the message behind. */
         const unsigned char *raw = (const unsigned char *)&ctx;
         EXPECT_EQ(std::count(raw, raw + sizeof ctx, 0), (long)sizeof ctx);
      }
   }
}

TEST(Sha1, HardwareTransformMatchesPortable)
{
   Sha1TransformFn hw = Sha1HardwareTransform();
   if (hw == NULL) {
      GTEST_SKIP() << "processor has no SHA extensions";
   }
   std::mt19937 rng(1);
   std::vector<unsigned char> data(64 * 9);
   for (unsigned char &b : data) {
      b = (unsigned char)rng();
   }
   for (size_t blocks = 1; blocks <= 9; blocks++) {
      uint32_t a[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
      uint32_t b[5];
      // Both transforms update the state in place, so each needs its own copy of the same start
      // state for every block count.
      memcpy(b, a, sizeof a);
      Sha1TransformPortable(a, data.data(), blocks);
      hw(b, data.data(), blocks);
      EXPECT_EQ(memcmp(a, b, sizeof a), 0) << blocks;
   }
}

}  // namespace
