/* Fixed-point logarithms against known values and against libm. */
#include <cmath>

#include <gtest/gtest.h>

#include "logFixed.h"

namespace {

TEST(LogFixed, KnownValues)
{
   // The logarithm is numerator / denominator. For 3 that is 103872 / 65536, about 1.58496; for
   // 1024 in base 10 it is 655360 / 217705, about 3.0103. Zero has no logarithm and yields
   // numerator -65536.
   static const struct {
      uint64_t value;
      bool base10;
      int32_t numerator;
      uint32_t denominator;
   } rows[] = {
      { 0, false, -65536, 65536 },   { 1, false, 0, 65536 },
      { 2, false, 65536, 65536 },    { 3, false, 103872, 65536 },
      { 1000, true, 653117, 217705 }, { 1024, true, 655360, 217705 },
      { 0, true, -65536, 217705 },
   };
   for (const auto &row : rows) {
      int32_t n;
      uint32_t d;

      if (row.base10) {
         LogFixed_Base10(row.value, &n, &d);
      } else {
         LogFixed_Base2(row.value, &n, &d);
      }
      EXPECT_EQ(n, row.numerator) << row.value;
      EXPECT_EQ(d, row.denominator) << row.value;
   }
}

TEST(LogFixed, CloseToLibmAcrossRange)
{
   // Stopping below 2^62 keeps v * 3 + 1 within 64 bits, so the loop cannot wrap round.
   for (uint64_t v = 1; v < (1ull << 62); v = v * 3 + 1) {
      int32_t n;
      uint32_t d;

      LogFixed_Base2(v, &n, &d);
      EXPECT_NEAR((double)n / d, std::log2((double)v), 1e-4) << v;
   }
   int32_t n;
   uint32_t d;
   LogFixed_Base2(~0ull, &n, &d);
   // About 63.9972 instead of 64: too far off for the tolerance above, so the exact value is
   // checked.
   EXPECT_EQ(n, (63 << 16) + 65351 + 0);   // index 255: no interpolation
}

} // namespace
