/*
 * Checks the pixel converters of lib/raster against tables of packed values and against plain
 * scalar sums written out here. Single pixels go through ConvertOne, which packs and unpacks them
 * by hand around one Raster_ConvertPixels call. Long rows run with the global rasterUseAvx2 off
 * and then at its initial value; the tests that change this shared flag put it back at the end.
 * Unsupported depth pairs end the process, so they are run as death tests.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <vector>

#include "raster.h"
#include "rasterInt.h"

namespace {

// Depths 3, 6 and 8 fall to the default: such pixels take a whole byte and are not packed
// together.
int
BytesOf(int depth)
{
   switch (depth) {
   case 15:
   case 16: return 2;
   case 24: return 3;
   case 32: return 4;
   default: return 1;
   }
}

// Stores the pixel low byte first at byte 16 + sb and gathers the result the same way from byte 16
// + db. From depth 16 to 32 that is source bytes 18 and 19, and result bytes 20 to 23.
uint32_t
ConvertOne(int srcDepth, int dstDepth, uint32_t pixel, bool pseudo = false,
           const uint32_t *palette = nullptr)
{
   /* One pixel at (1, 1) of a 3x3 image, so that addressing mistakes show. */
   uint8_t src[3 * 16] = {};
   uint8_t dst[3 * 16];
   // 0xEE marks untouched bytes; the checks after the call look at the neighbours of the result,
   // bytes 19 and 24 for a 32-bit one.
   memset(dst, 0xEE, sizeof dst);
   int sb = BytesOf(srcDepth), db = BytesOf(dstDepth);
   for (int k = 0; k < sb; k++) {
      src[16 + sb + k] = (uint8_t)(pixel >> (8 * k));
   }
   Raster_ConvertPixels(dst, 16, dstDepth, src, 16, srcDepth, pseudo, palette, 1, 1, 1, 1, 1, 1);
   uint32_t out = 0;
   for (int k = 0; k < db; k++) {
      out |= (uint32_t)dst[16 + db + k] << (8 * k);
   }
   EXPECT_EQ(dst[16 + 2 * db], 0xEE) << "wrote past the pixel";
   EXPECT_EQ(dst[16 + db - 1], 0xEE) << "wrote before the pixel";
   return out;
}

struct ConvRow {
   const char *name;
   int srcDepth, dstDepth;
   uint32_t in, out;
};

TEST(RasterConvert, TrueColourPairs)
{
   // Narrowing cuts low bits: 0x00FF8040 at depth 16 is 31 << 11 | 32 << 5 | 8 = 0xFC08. Depth 8
   // has red in its low bits, 7 | 4 << 3 | 1 << 6 = 0x67, while depth 6 has red on top, 3 << 4 | 2
   // << 2 | 1 = 0x39. Equal depths copy the bytes, so even the unused top bit of a 15-bit pixel
   // survives.
   const ConvRow rows[] = {
      {"White565To32", 16, 32, 0xFFFF, 0xFFFFFFFF},
      {"Red565To32", 16, 32, 0xF800, 0xFFFF0000},
      {"TopGreen565ReplicatesTo32", 16, 32, 0x0400, 0xFF008200},
      {"TopGreen555ReplicatesTo32", 15, 32, 0x0200, 0xFF008400},
      {"White555To565", 15, 16, 0x7FFF, 0xFFFF},
      {"TopGreen555To565", 15, 16, 0x0200, 0x0420},
      {"Ignored555TopBit", 15, 16, 0x8000, 0x0000},
      {"Green565To555DropsLowBit", 16, 15, 0x07E0, 0x03E0},
      {"Orange32To565", 32, 16, 0x00FF8040, 0xFC08},
      {"Orange32To555", 32, 15, 0x00FF8040, 0x7E08},
      {"Orange32To8", 32, 8, 0x00FF8040, 0x67},
      {"Orange32To3", 32, 3, 0x00FF8040, 0x24},
      {"Orange32To6", 32, 6, 0x00FF8040, 0x39},
      {"Orange32To24DropsAlpha", 32, 24, 0x12FF8040, 0xFF8040},
      {"AlphaKept32To32", 32, 32, 0x12345678, 0x12345678},
      {"Opaque24To32", 24, 32, 0x00FF8040, 0xFFFF8040},
      {"Orange24To565", 24, 16, 0xFF8040, 0xFC08},
      {"Orange24To555", 24, 15, 0xFF8040, 0x7E08},
      {"Orange24To8", 24, 8, 0xFF8040, 0x67},
      {"White565To24", 16, 24, 0xFFFF, 0xFFFFFF},
      {"Mid555To24", 15, 24, 0x4210, 0x848484},
      {"Red565To8", 16, 8, 0xF800, 0x07},
      {"Blue555To8", 15, 8, 0x001F, 0xC0},
      {"Green565To6", 16, 6, 0x07E0, 0x0C},
      {"Same16IsCopy", 16, 16, 0xBEEF, 0xBEEF},
      {"Same8IsCopy", 8, 8, 0x5A, 0x5A},
      {"Same3IsOneByteCopy", 3, 3, 0xA4, 0xA4},
      {"Same15IsTwoByteCopy", 15, 15, 0xFFFF, 0xFFFF},
      {"Same24IsThreeByteCopy", 24, 24, 0x123456, 0x123456},
   };
   for (const ConvRow &r : rows) {
      EXPECT_EQ(ConvertOne(r.srcDepth, r.dstDepth, r.in), r.out) << r.name;
   }
}

// For c = 16 and 5 bits the loop runs twice and gives binary 1000010000; the shift by 2 * 5 - 8 =
// 2 leaves 10000100, which is 0x84. For 6 bits the shift is 4, and 32 becomes 0x82.
uint32_t
Rep(uint32_t c, int bits)
{
   /* Widening by repeating the channel's bits from the top. */
   uint32_t v = 0;
   for (int have = 0; have < 8; have += bits) {
      v = (v << bits) | c;
   }
   return (v >> (((8 + bits - 1) / bits) * bits - 8)) & 0xFF;
}

/* Every 16-bit value in one long row (the vector loop and its scalar tail). */
TEST(RasterConvert, EveryShortPixelWidensLikeReplication)
{
   // The five extra pixels wrap to the values 0 to 4 and keep the length off a multiple of eight,
   // which leaves a tail.
   std::vector<uint16_t> src(65536 + 5);
   for (size_t i = 0; i < src.size(); i++) {
      src[i] = (uint16_t)i;
   }
   const bool avx2 = rasterUseAvx2;
   // The second pass takes the flag's initial value and does not force it on; where that is false,
   // both passes are scalar.
   for (bool vectorWide : {false, avx2}) {
   rasterUseAvx2 = vectorWide;
   for (int depth : {15, 16}) {
      std::vector<uint32_t> dst(src.size());
      Raster_ConvertPixels(dst.data(), (uint32_t)dst.size() * 4, 32, src.data(),
                           (uint32_t)src.size() * 2, depth, false, nullptr, 0, 0, 0, 0,
                           (uint32_t)src.size(), 1);
      for (size_t i = 0; i < src.size(); i++) {
         uint32_t v = src[i], r, g, b;
         if (depth == 16) {
            r = Rep(v >> 11, 5), g = Rep((v >> 5) & 63, 6), b = Rep(v & 31, 5);
         } else {
            r = Rep((v >> 10) & 31, 5), g = Rep((v >> 5) & 31, 5), b = Rep(v & 31, 5);
         }
         ASSERT_EQ(dst[i], 0xFF000000u | r << 16 | g << 8 | b)
            << depth << " value " << v << " avx2 " << vectorWide;
      }
   }
   }
   rasterUseAvx2 = avx2;
}

TEST(RasterConvert, NarrowingKeepsTheTopBits)
{
   const bool avx2 = rasterUseAvx2;
   for (bool vectorWide : {false, avx2}) {
   rasterUseAvx2 = vectorWide;
   std::vector<uint32_t> src(1000 + 3);
   uint32_t x = 12345;
   // The seed is fixed, so a failure repeats. The top byte gets arbitrary bits too, which the
   // narrowed pixel must not show.
   for (uint32_t &p : src) {
      x = x * 1103515245u + 12345u;
      p = x;
   }
   for (int depth : {15, 16}) {
      std::vector<uint16_t> dst(src.size());
      Raster_ConvertPixels(dst.data(), (uint32_t)dst.size() * 2, depth, src.data(),
                           (uint32_t)src.size() * 4, 32, false, nullptr, 0, 0, 0, 0,
                           (uint32_t)src.size(), 1);
      for (size_t i = 0; i < src.size(); i++) {
         uint32_t r = (src[i] >> 16) & 0xFF, g = (src[i] >> 8) & 0xFF, b = src[i] & 0xFF;
         uint32_t want = depth == 16 ? (r >> 3) << 11 | (g >> 2) << 5 | b >> 3
                                     : (r >> 3) << 10 | (g >> 3) << 5 | b >> 3;
         ASSERT_EQ(dst[i], want) << depth << " pixel " << i << " avx2 " << vectorWide;
      }
   }
   }
   rasterUseAvx2 = avx2;
}

// Loading a 3-byte pixel as 32 bits also takes a byte of its neighbour, and the last pixel has
// none. The widths give rows of a single pixel as well as rows with an odd remainder.
TEST(RasterConvert, TrueColourRowsReadNothingPastTheSource)
{
   for (uint32_t width : {1u, 2u, 7u, 9u, 17u}) {
      /* Exactly sized: ASan reports a load past the last pixel. */
      std::unique_ptr<uint8_t[]> src(new uint8_t[width * 3]);
      for (uint32_t i = 0; i < width * 3; i++) {
         src[i] = (uint8_t)(i * 11 + 1);
      }
      std::vector<uint32_t> dst(width);
      Raster_ConvertPixels(dst.data(), width * 4, 32, src.get(), width * 3, 24, false, nullptr,
                           0, 0, 0, 0, width, 1);
      for (uint32_t i = 0; i < width; i++) {
         uint32_t want = 0xFF000000u | src[i * 3 + 2] << 16 | src[i * 3 + 1] << 8 | src[i * 3];
         EXPECT_EQ(dst[i], want) << "width " << width << " pixel " << i;
      }
   }
}

TEST(RasterConvert, PseudoColourGoesThroughThePalette)
{
   uint32_t palette[256] = {};
   // The zero top byte stays zero in the 32-bit result, whereas 24-bit true colour gets 0xFF
   // there.
   palette[7] = 0x00FF8040;
   struct { int dstDepth; uint32_t out; } rows[] = {
      {32, 0x00FF8040}, {24, 0xFF8040}, {16, 0xFC08}, {15, 0x7E08}, {8, 0x67}, {3, 0x24},
   };
   for (const auto &r : rows) {
      EXPECT_EQ(ConvertOne(8, r.dstDepth, 7, true, palette), r.out) << r.dstDepth;
   }
}

TEST(RasterConvert, IndexedRowsOfAnyLength)
{
   uint32_t palette[256];
   for (int i = 0; i < 256; i++) {
      palette[i] = 0xFF000000u | (uint32_t)i * 0x010101u;
   }
   for (uint32_t width : {1u, 3u, 4u, 5u, 9u}) {
      std::vector<uint8_t> src(width * 2);
      for (size_t i = 0; i < src.size(); i++) {
         src[i] = (uint8_t)(i * 37);
      }
      // The source stride equals the width, so odd widths start the second row at an odd offset.
      // Source byte 7 is 7 * 37 - 256 = 3 and must give 0xFF030303.
      std::vector<uint32_t> dst(width * 2, 0xDEADBEEF);
      Raster_ConvertIndexedTo32(dst.data(), width * 4, src.data(), width, palette, 0, 0, 0, 0,
                                width, 2);
      for (size_t i = 0; i < dst.size(); i++) {
         EXPECT_EQ(dst[i], palette[src[i]]) << "width " << width << " pixel " << i;
      }
   }
}

// Rows are padded to 32 bits: 33 one-bit pixels take 8 bytes, and two rows 16. UINT32_MAX means
// the size is not representable. The last two rows get it although their byte counts would fit,
// because the padded row is 2^32 bits long.
TEST(RasterConvert, ImageSize)
{
   struct { uint32_t w, h, d, size; } rows[] = {
      {10, 1, 1, 4},
      {33, 2, 1, 16},
      {3, 2, 24, 24},
      {65536, 16383, 32, 4294705152u},
      {65536, 65536, 32, UINT32_MAX},
      {0x80000000u, 1, 2, UINT32_MAX},
      {0xFFFFFFF0u, 1, 1, UINT32_MAX},
   };
   for (const auto &r : rows) {
      EXPECT_EQ(Raster_CalcImageSize(r.w, r.h, r.d), r.size) << r.w << "x" << r.h << "x" << r.d;
   }
}

TEST(RasterConvert, SwapRedBlueKeepsGreenAndAlpha)
{
   uint32_t src[2] = {0x11223344, 0xAABBCCDD}, dst[2];
   Raster_SwapRedBlue(dst, 8, src, 8, 4, 0, 0, 0, 0, 2, 1);
   EXPECT_EQ(dst[0], 0x11443322u);
   EXPECT_EQ(dst[1], 0xAADDCCBBu);
   uint8_t s3[3] = {1, 2, 3}, d3[3];
   Raster_SwapRedBlue(d3, 3, s3, 3, 3, 0, 0, 0, 0, 1, 1);
   EXPECT_EQ(d3[0], 3);
   EXPECT_EQ(d3[1], 2);
   EXPECT_EQ(d3[2], 1);
}

// The message is matched as a regular expression, hence the escaped parentheses in the rows.
struct BadPair {
   const char *name;
   int srcDepth, dstDepth;
   bool pseudo;
   const char *message;
};

class RasterConvertDeath : public ::testing::TestWithParam<BadPair> {};

TEST_P(RasterConvertDeath, UnsupportedPairStops)
{
   const BadPair &p = GetParam();
   uint32_t palette[256] = {};
   uint8_t src[16] = {}, dst[16] = {};
   EXPECT_DEATH(Raster_ConvertPixels(dst, 16, p.dstDepth, src, 16, p.srcDepth, p.pseudo,
                                     palette, 0, 0, 0, 0, 1, 1),
                p.message);
}

// The case numbers belong to the expected text, so a converter that reports another number fails
// here. Depth 8 without a palette can be copied to depth 8 but not converted to 16. The row names
// become test names and must stay unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
   Cases, RasterConvertDeath,
   ::testing::Values(
      BadPair{"PseudoTo12", 8, 12, true,
              "invalid conversion \\(case=333, src_bppdepth=8, bppdepth=12\\)"},
      BadPair{"From15To12", 15, 12, false,
              "invalid conversion \\(case=383, src_bppdepth=15, bppdepth=12\\)"},
      BadPair{"From16To12", 16, 12, false,
              "invalid conversion \\(case=426, src_bppdepth=16, bppdepth=12\\)"},
      BadPair{"From24To12", 24, 12, false,
              "invalid conversion \\(case=472, src_bppdepth=24, bppdepth=12\\)"},
      BadPair{"From8TrueColourTo16", 8, 16, false,
              "invalid conversion \\(case=487, src_bppdepth=8, bppdepth=16\\)"},
      BadPair{"PseudoWithDepth16", 16, 8, true, "invalid depth for pseudo color 16"},
      BadPair{"PseudoWithDepth16To32", 16, 32, true, "invalid depth for pseudo color 16"},
      BadPair{"From12To32", 12, 32, false, "invalid source depth 12"},
      BadPair{"From32To12", 32, 12, false, "Raster convert pixels invalid depth 12"}),
   [](const ::testing::TestParamInfo<BadPair> &info) { return info.param.name; });

} // namespace
