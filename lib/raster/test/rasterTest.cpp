/*
 * Exercises the raster primitives on small byte buffers: raster operations, plain and overlapping
 * copies, fills, alpha setting, conversion between bit images and pixels, and the pixel format
 * check. Expected results come from literal tables, from a byte-by-byte model or from a second
 * copy through a separate buffer. Bytes around the target are often compared too, so writes
 * outside a rectangle are noticed. The large copy test also switches the global rasterUseAvx2 to
 * run both vector widths and puts it back at the end, since other tests in the process share it.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "raster.h"
#include "rasterInt.h"

namespace {

TEST(RasterROP, AllBinaryCodesAndTernarySamples)
{
   /* s = 0xF0, d = 0xCC: the two operands cover all four bit pairs. */
   struct { uint32_t rop, want; } rows[] = {
      {0, 0x00}, {1, 0xC0}, {2, 0x30}, {3, 0xF0}, {4, 0x0C}, {5, 0xCC}, {6, 0x3C},
      {7, 0xFC}, {8, 0x03}, {9, 0xC3}, {10, 0x33}, {11, 0xF3}, {12, 0x0F}, {13, 0xCF},
      {14, 0x3F}, {15, 0xFF},
      {0x1CC, 0xF0}, /* ternary source copy */
      {0x166, 0x3C}, /* ternary source XOR destination */
      {0x1AA, 0xCC}, /* ternary destination */
      {0x100, 0x00}, {0x1FF, 0xFF},
   };
   for (const auto &r : rows) {
      // Only the low byte is compared, because codes that invert an operand can also set the bits
      // above it.
      EXPECT_EQ(Raster_ApplyROP(0xF0, 0xCC, r.rop) & 0xFF, r.want) << "rop " << r.rop;
   }
}

// A block of rows with a known pattern. The factor 13 is odd, so the values repeat only after 256
// bytes and a shifted copy does not look right by chance.
struct Buffer {
   uint32_t pitch;
   std::vector<uint8_t> bytes;
   Buffer(uint32_t p, uint32_t rows) : pitch(p), bytes((size_t)p * rows)
   {
      for (size_t i = 0; i < bytes.size(); i++) {
         bytes[i] = (uint8_t)(i * 13 + 1);
      }
   }
};

/* A copy within one buffer must equal a copy through a separate buffer. */
TEST(RasterCopy, OverlappingCopiesInEveryDirection)
{
   // Each offset is smaller than the 5 x 3 rectangle, so source and destination always overlap. In
   // "Right", columns 3 to 5 are both read and written, and a left-to-right copy would read pixels
   // it had already replaced.
   struct { const char *name; uint32_t sx, sy, dx, dy; } rows[] = {
      {"Down", 1, 1, 1, 2}, {"Up", 1, 2, 1, 1}, {"Right", 1, 1, 3, 1}, {"Left", 3, 1, 1, 1},
      {"DownRight", 0, 0, 2, 1}, {"UpLeft", 2, 2, 1, 0}, {"DownLeft", 3, 0, 1, 2},
      {"UpRight", 0, 3, 2, 2},
   };
   for (uint32_t bpp : {1u, 2u, 3u, 4u}) {
      for (const auto &r : rows) {
         const uint32_t w = 5, h = 3;
         // Three spare bytes make the pitch no multiple of the pixel size, except at bpp 1 and 3.
         Buffer buf(12 * bpp + 3, 7);
         std::vector<uint8_t> want = buf.bytes;
         std::vector<uint8_t> tmp((size_t)w * h * bpp);
         // The rectangle has to be saved and the expected image built before the copy within buf,
         // which overwrites part of its own source.
         Raster_CopyRect(tmp.data(), w * bpp, buf.bytes.data(), buf.pitch, bpp, r.sx, r.sy, 0,
                         0, w, h);
         Raster_CopyRect(want.data(), buf.pitch, tmp.data(), w * bpp, bpp, 0, 0, r.dx, r.dy, w,
                         h);
         Raster_CopyRect(buf.bytes.data(), buf.pitch, buf.bytes.data(), buf.pitch, bpp, r.sx,
                         r.sy, r.dx, r.dy, w, h);
         EXPECT_EQ(buf.bytes, want) << r.name << " bpp " << bpp;
      }
   }
}

TEST(RasterCopy, ContiguousAndStridedCopies)
{
   Buffer src(16, 4);
   std::vector<uint8_t> dst(16 * 4, 0);
   Raster_CopyRect(dst.data(), 16, src.bytes.data(), 16, 4, 0, 0, 0, 0, 4, 4);
   EXPECT_EQ(dst, src.bytes);
   std::vector<uint8_t> narrow(8 * 2, 0);
   Raster_CopyRect(narrow.data(), 8, src.bytes.data(), 16, 4, 1, 2, 0, 0, 2, 2);
   // Source pixel (1, 2) lies at byte 2 * 16 + 1 * 4; the next output row must come from one
   // source pitch further on.
   EXPECT_EQ(0, memcmp(narrow.data(), &src.bytes[2 * 16 + 4], 8));
   EXPECT_EQ(0, memcmp(narrow.data() + 8, &src.bytes[3 * 16 + 4], 8));
}

/*
 * Large copies go in pieces, or backward in vector steps when the
 * destination lies just ahead of the source modulo a page: every
 * placement, shape and vector width must still deliver each byte once
 * and write nothing around the rectangle.
 */
TEST(RasterCopy, LargeCopiesAtEveryPlacementOfTheDestination)
{
   struct { const char *name; uint32_t width, height, srcPitch, dstPitch; } shapes[] = {
      {"ContiguousFrameBand", 1920, 41, 1920 * 4, 1920 * 4},   /* past one 256 KiB piece */
      {"StridedWideRows", 1501, 9, 1501 * 4 + 36, 1501 * 4 + 60},
      {"ContiguousOddRows", 1023, 5, 1023 * 4, 1023 * 4},
   };
   // Distances past a page start: none, one pixel, a vector, either side of a 64-byte line, half a
   // page and one byte short of a page. At 63 and 4095 the destination is not even pixel-aligned.
   const uint32_t aheads[] = {0, 4, 16, 63, 64, 2048, 4095};
   const bool avx2 = rasterUseAvx2;
   for (bool vectorWide : {true, false}) {
      // The wide path is only requested if the flag was set on entry; otherwise both passes run
      // the narrow one.
      rasterUseAvx2 = vectorWide && avx2;
      for (const auto &shape : shapes) {
         for (uint32_t ahead : aheads) {
            size_t srcSize = (size_t)shape.srcPitch * shape.height;
            size_t dstSize = (size_t)shape.dstPitch * shape.height;
            /* Source at a page start, destination `ahead` bytes past a later page start. */
            size_t dstStart = (srcSize + 4096 + 4095) / 4096 * 4096 + ahead;
            // The extra 4096 bytes allow for moving base up to a page start, and the 64 hold the
            // guard behind the destination. The round-up in dstStart leaves at least a page
            // between the images: for 20460 source bytes it gives 24576 + ahead.
            std::vector<uint8_t> block(dstStart + dstSize + 64 + 4096, 0xEE);
            uint8_t *base = block.data() + (4096 - (uintptr_t)block.data() % 4096) % 4096;
            uint8_t *src = base, *dst = base + dstStart;
            for (size_t i = 0; i < srcSize; i++) {
               // i / 251 shifts the pattern by 16 or 17 from one page to the next, so data taken
               // from the wrong page is noticed; i * 7 alone repeats every 256 bytes.
               src[i] = (uint8_t)(i * 7 + i / 251);
            }
            Raster_CopyRect(dst, shape.dstPitch, src, shape.srcPitch, 4, 0, 0, 0, 0, shape.width,
                            shape.height);
            size_t rowBytes = (size_t)shape.width * 4;
            bool same = true, untouched = true;
            for (uint32_t y = 0; y < shape.height; y++) {
               const uint8_t *d = dst + (size_t)y * shape.dstPitch;
               same = same && memcmp(d, src + (size_t)y * shape.srcPitch, rowBytes) == 0;
               // The padding between rows must keep its 0xEE, which catches a copy that moves
               // whole pitches.
               for (size_t x = rowBytes; x < shape.dstPitch; x++) {
                  untouched = untouched && d[x] == 0xEE;
               }
            }
            for (size_t i = 0; i < 64; i++) {
               untouched = untouched && dst[dstSize + i] == 0xEE && dst[-1 - (ptrdiff_t)i] == 0xEE;
            }
            EXPECT_TRUE(same) << shape.name << " ahead " << ahead << " wide " << vectorWide;
            EXPECT_TRUE(untouched) << shape.name << " ahead " << ahead << " wide " << vectorWide;
         }
      }
   }
   // The checks above are EXPECT, not ASSERT, so a failure still reaches this line and later tests
   // see the original flag.
   rasterUseAvx2 = avx2;
}

TEST(RasterFill, EveryPixelSizeWritesOnlyTheRectangle)
{
   // Some values repeat one byte throughout and others do not, so a fill that spreads a single
   // byte fails on 0x1234 or 0xFF000000.
   struct { uint32_t bpp, value; } rows[] = {
      {1, 0x5A}, {2, 0x7777}, {2, 0x1234}, {3, 0x00332211}, {4, 0x80808080}, {4, 0xFF000000},
   };
   for (const auto &r : rows) {
      // The two bytes after the tenth pixel belong to no pixel and must stay 0xEE.
      const uint32_t pitch = 10 * r.bpp + 2;
      std::vector<uint8_t> buf(pitch * 5, 0xEE);
      Raster_FillRect(buf.data(), pitch, r.bpp, r.value, 2, 1, 3, 2);
      for (uint32_t y = 0; y < 5; y++) {
         for (uint32_t x = 0; x < pitch; x++) {
            uint8_t want = 0xEE;
            uint32_t px = x / r.bpp, k = x % r.bpp;
            if (y >= 1 && y < 3 && px >= 2 && px < 5 && x < 10 * r.bpp) {
               // Pixels are stored low byte first: 0x00332211 at 3 bytes per pixel is written as
               // 0x11, 0x22, 0x33.
               want = (uint8_t)(r.value >> (8 * k));
            }
            ASSERT_EQ(buf[y * pitch + x], want) << "bpp " << r.bpp << " at " << x << "," << y;
         }
      }
   }
}

TEST(RasterFill, WholeBlockFillTouchesExactlyTheRows)
{
   // The rows fill the pitch, so 48 bytes are written without a gap; the one extra byte catches an
   // overrun.
   std::vector<uint8_t> buf(4 * 4 * 3 + 1, 0xEE);
   Raster_FillRect(buf.data(), 16, 4, 0x80808080, 0, 0, 4, 3);
   for (size_t i = 0; i < 48; i++) {
      EXPECT_EQ(buf[i], 0x80);
   }
   EXPECT_EQ(buf[48], 0xEE);
}

TEST(RasterROPCopy, WordAndBytePathsAgreeWithApplyROP)
{
   for (uint32_t bpp : {1u, 3u, 4u}) {
      for (uint32_t rop : {0u, 1u, 2u, 4u, 5u, 6u, 7u, 9u, 12u, 15u, 0x166u, 0x1CCu, 0x1E8u}) {
         Buffer src(8 * bpp, 3), dst(8 * bpp, 3);
         for (auto &b : dst.bytes) {
            // Both buffers start with the same pattern, so the destination is changed to keep
            // source and destination bytes different in general.
            b = (uint8_t)(b * 7 + 3);
         }
         std::vector<uint8_t> want = dst.bytes;
         for (uint32_t y = 1; y < 3; y++) {
            for (uint32_t x = 2 * bpp; x < 6 * bpp; x++) {
               // The destination rectangle starts at (2, 1) and the source at (0, 0), hence the
               // shift by one row and two pixels. Raster operations work bit by bit, so this byte
               // model also holds for a path that combines whole words.
               uint8_t s = src.bytes[(y - 1) * src.pitch + x - 2 * bpp];
               want[y * dst.pitch + x] = (uint8_t)Raster_ApplyROP(s, want[y * dst.pitch + x], rop);
            }
         }
         Raster_ROPCopyRect(dst.bytes.data(), dst.pitch, src.bytes.data(), src.pitch, bpp, 0, 0,
                            rop, 2, 1, 4, 2);
         EXPECT_EQ(dst.bytes, want) << "bpp " << bpp << " rop " << rop;
      }
   }
}

TEST(RasterROPCopy, XorTwiceRestores)
{
   Buffer src(16, 2), dst(16, 2);
   std::vector<uint8_t> orig = dst.bytes;
   for (auto &b : src.bytes) {
      // Without this both buffers would be equal. With it the first XOR leaves 0x5A in every byte,
      // and the second brings the pattern back.
      b ^= 0x5A;
   }
   Raster_ROPCopyRect(dst.bytes.data(), 16, src.bytes.data(), 16, 4, 0, 0, RASTER_ROP_XOR, 0, 0,
                      4, 2);
   EXPECT_NE(dst.bytes, orig);
   Raster_ROPCopyRect(dst.bytes.data(), 16, src.bytes.data(), 16, 4, 0, 0, RASTER_ROP_XOR, 0, 0,
                      4, 2);
   EXPECT_EQ(dst.bytes, orig);
}

TEST(RasterROPFill, CombinesValueBytewise)
{
   uint8_t buf[6] = {0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC};
   // The operation is s & ~d: 0xF0 & 0x33 is 0x30. Two 3-byte pixels cover the six bytes exactly.
   Raster_ROPFillRect(buf, 6, 3, 0x00F0F0F0, RASTER_ROP_AND_REVERSE, 0, 0, 2, 1);
   for (uint8_t b : buf) {
      EXPECT_EQ(b, 0x30);
   }
}

TEST(RasterAlpha, SetAlphaKeepsColour)
{
   uint32_t px[4] = {0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFF00};
   // Column 1, rows 0 and 1 of a 2 x 2 image, so indexes 1 and 3 change.
   Raster_SetAlpha(px, 8, 0x7F, 1, 0, 1, 2);
   EXPECT_EQ(px[0], 0x11223344u);
   EXPECT_EQ(px[1], 0x7F667788u);
   EXPECT_EQ(px[3], 0x7FEEFF00u);
}

TEST(RasterBits, BitsToPixelsMostSignificantFirst)
{
   // 0xA0 begins with bits 1, 0, 1 and 0x40 with 0, 1, 0. Each row starts on a new byte, so the
   // other five bits of the first are skipped.
   const uint8_t bits[2] = {0xA0, 0x40};
   uint8_t p1[6];
   Raster_BitsToPixels(bits, 1, p1, 3, 1, 3, 2, 0xFF, 0x00);
   EXPECT_EQ(std::vector<uint8_t>(p1, p1 + 6), (std::vector<uint8_t>{0xFF, 0, 0xFF, 0, 0xFF, 0}));
   uint32_t p4[2];
   Raster_BitsToPixels(bits, 1, p4, 8, 4, 2, 1, 0xFFFFFFFF, 0);
   EXPECT_EQ(p4[0], 0xFFFFFFFFu);
   EXPECT_EQ(p4[1], 0u);
}

TEST(RasterBitsDeath, ThreeBytePixelsAreNotImplemented)
{
   uint8_t bits[1] = {0}, px[3];
   // The pattern is anchored at both ends, so the message, its location text included, has to
   // match exactly with nothing around it.
   EXPECT_DEATH(Raster_BitsToPixels(bits, 1, px, 3, 3, 1, 1, 0, 0),
                "^NOT_IMPLEMENTED lib/raster/bits2pixels:194\n$");
}

TEST(RasterBits, PixelsToBitsIgnoresAlphaAndReportsTheStranger)
{
   /* A 4 x 2 image at (0, 0) of a 16-pixel-wide bit image; convert from (1, 0). */
   uint32_t px[8] = {0, 0xFFFFFFFF, 0x00FFFFFF, 0x00000000, 0, 0xFF000000, 0x00123456, 0};
   uint8_t bits[4] = {0x00, 0x00, 0xFF, 0xFF};
   uint32_t bad = 0, bx = 0, by = 0;
   EXPECT_FALSE(Raster_PixelsToBits(px, 16, 4, bits, 2, 1, 0, 3, 2, 0xFFFFFF, 0, &bad, &bx, &by));
   EXPECT_EQ(bits[0], 0x60);   /* columns 1 and 2 set, 3 clear */
   // Column 3 keeps its initial 1 although its pixel is background, so conversion ends at the
   // stranger. The reported position is in image coordinates: column 2, not 1 as counted from the
   // rectangle.
   EXPECT_EQ(bits[2], 0x9F);   /* column 1 bg, column 2 the stranger, cleared */
   EXPECT_EQ(bad, 0x00123456u);
   EXPECT_EQ(bx, 2u);
   EXPECT_EQ(by, 1u);
   uint8_t ok[2] = {0, 0};
   // The three report pointers may be null when each pixel matches one of the two colours.
   EXPECT_TRUE(Raster_PixelsToBits(px, 16, 4, ok, 1, 1, 0, 3, 1, 0xFFFFFF, 0, nullptr, nullptr,
                                   nullptr));
   EXPECT_EQ(ok[0], 0x60);
}

TEST(RasterFormat, ValidPixelFormats)
{
   // Depth 24 may use 24 or 32 bits and depths 15 and 16 use 16. Eight bits per pixel is accepted
   // here only with a palette.
   struct { int depth, bpp; bool pseudo, valid; } rows[] = {
      {24, 32, false, true}, {15, 16, false, true}, {16, 16, false, true}, {24, 24, false, true},
      {16, 24, false, false}, {8, 16, true, false}, {4, 8, true, true}, {8, 8, false, false},
      {32, 32, false, false},
   };
   for (const auto &r : rows) {
      EXPECT_EQ(Raster_IsValidPixelFormat(r.depth, r.bpp, r.pseudo), r.valid)
         << r.depth << "/" << r.bpp << "/" << r.pseudo;
   }
}

} // namespace
