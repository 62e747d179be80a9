/*
 * Checks the tile masks and the blit calls against small images whose result is known by hand or
 * comes from a second route. A typical test builds source and destination buffers, marks tiles in
 * a mask, runs the copy and then looks at the pixels, the mask bits and the logged text. The flags
 * argument is a sum: 1 copies, 2 compares first and clears the bits of unchanged tiles, 4 is the
 * clearXChannel switch, and 8, 16 or 24 rotate. Logged text is read through one shared LogLines
 * object, so tests that need a fresh view clear it first.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <random>
#include <vector>

#include "blit.h"
#include "logLines.h"

namespace {

// Covers the three ways to set up a mask: owned bits, a caller's buffer, and sizes alone. A width
// of 17 with tiles of 8 rounds up to 3 tiles, which fit in one byte.
TEST(TileMask, SizesAndBits)
{
   TileMask *m = TileMask_Create(17, 8, 8);
   ASSERT_NE(m, nullptr);
   EXPECT_EQ(m->widthInTiles, 3u);
   EXPECT_EQ(m->heightInTiles, 1u);
   EXPECT_EQ(m->bytesPerRow, 1u);
   EXPECT_EQ(m->length, 1u);
   EXPECT_EQ(m->bits[0], 0);
   EXPECT_FALSE(m->external);
   // Fills the whole byte with ones, yet the count is 3 because bits past the last tile are left
   // out.
   TileMask_SetAll(m);
   EXPECT_EQ(TileMask_CountSet(m), 3u);
   TileMask_Clear(m);
   EXPECT_EQ(TileMask_CountSet(m), 0u);
   TileMask_Destroy(m);

   EXPECT_EQ(TileMask_Create(17, 8, 0), nullptr);
   uint8_t buf[4] = {0xFF, 0xFF, 0xFF, 0xFF};
   EXPECT_EQ(TileMask_Wrap(buf, 3, 80, 16, 8), nullptr);   /* needs 2 x 2 bytes */
   EXPECT_EQ(TileMask_Wrap(nullptr, 4, 80, 16, 8), nullptr);
   TileMask *w = TileMask_Wrap(buf, 4, 80, 16, 8);
   ASSERT_NE(w, nullptr);
   EXPECT_TRUE(w->external);
   EXPECT_EQ(TileMask_CountSet(w), 20u);   /* 10 a row; the six bits past them ignored */
   TileMask_Destroy(w);                     /* leaves buf alone */
   EXPECT_EQ(buf[0], 0xFF);

   // Init works on a record the caller owns and leaves it without bits, so it must not go to
   // TileMask_Destroy, which would free the stack record itself. 100 pixels in tiles of 16 make 7
   // tiles.
   TileMask rec;
   TileMask_Init(&rec, 100, 9, 16);
   EXPECT_EQ(rec.widthInTiles, 7u);
   EXPECT_EQ(rec.heightInTiles, 1u);
   EXPECT_EQ(rec.bits, nullptr);
   EXPECT_EQ(TileMask_CountSet(&rec), 0u);
   TileMask_Destroy(nullptr);
}

// One refused request: its sizes and flags, plus the log lines that must appear for it.
struct RejectRow {
   const char *name;
   int32_t dstPitch, dstSize, srcPitch, srcSize;
   uint32_t width, height, flags;
   std::vector<const char *> lines;
};

// A refused request must return false, log its reason and a dump of the request, and leave the
// destination untouched.
TEST(Blit, RejectedRequestsLogAndWriteNothing)
{
   nvltest::LogLines *log = nvltest::LogLines::Shared();
   // With 32-bit pixels a width of 2 needs a pitch of 8, so a 2 x 2 copy needs 16 bytes and a size
   // of 15 is one short. In WrappingProduct the source needs 8 * 0x40000001 = 0x200000008 bytes;
   // its low 32 bits are just 8, which would pass against 64. In the rotated row a 4 x 2 source
   // becomes 2 x 4, so 8 * 4 = 32 bytes are needed and 24 are given.
   const RejectRow rows[] = {
      {"ShortDestinationPitch", 4, 64, 8, 64, 2, 2, 1, {"blit: bad destination size\n"}},
      {"ShortDestination", 8, 15, 8, 64, 2, 2, 1, {"blit: bad destination size\n"}},
      {"ShortSource", 8, 64, 8, 12, 2, 2, 1, {"blit: bad source size\n"}},
      {"ZeroHeight", 8, 64, 8, 64, 2, 0, 1,
       {"blit: width or height <= 0\n"}},
      {"NegativePitch", -8, 64, 8, 64, 2, 2, 1, {"blit: bad destination size\n"}},
      {"NegativeSourceSize", 8, 64, 8, -1, 2, 2, 1, {"blit: bad source size\n"}},
      /* 0x40000000 * 4 wraps to 0 in 32 bits; in 64 bits it is far too large. */
      {"WrappingProduct", 0x40000000, 64, 8, 64, 2, 0x40000001, 1,
       {"blit: bad destination size\n", "blit: bad source size\n"}},
      {"RotatedSwapsTheSize", 8, 24, 16, 64, 4, 2, 1 | 8, {"blit: bad destination size\n"}},
   };
   for (const RejectRow &r : rows) {
      // The two fill values differ, so a single copied byte would show up in the comparison below.
      std::vector<uint8_t> dst(64, 0xEE), src(64, 0x11);
      log->Clear();
      EXPECT_FALSE(Blit_Copy2D(dst.data(), r.dstPitch, r.dstSize, src.data(), r.srcPitch,
                               r.srcSize, 32, r.width, r.height, nullptr, r.flags, 0))
         << r.name;
      for (const char *line : r.lines) {
         EXPECT_TRUE(log->HasLine(line)) << r.name << ": " << line;
      }
      // The expected text stops before the pointer value, which changes from run to run.
      EXPECT_TRUE(log->Has("blit: BlitSpec2D\ndst          : ")) << r.name;
      EXPECT_TRUE(log->HasLine("blit: invalid pitch or size for copy\n")) << r.name;
      EXPECT_EQ(dst, std::vector<uint8_t>(64, 0xEE)) << r.name;
   }
   log->Clear();
   std::vector<uint8_t> dst(64, 0xEE), src(64, 0x11);
   // Flags without the copy bit write nothing. Zero flags count as success, while compare alone
   // with no mask returns false; neither logs a blit line.
   EXPECT_TRUE(Blit_Copy2D(dst.data(), 8, 64, src.data(), 8, 64, 32, 2, 2, nullptr, 0, 0));
   EXPECT_FALSE(Blit_Copy2D(dst.data(), 8, 64, src.data(), 8, 64, 32, 2, 2, nullptr, 2, 0));
   EXPECT_EQ(dst, std::vector<uint8_t>(64, 0xEE));
   EXPECT_FALSE(log->Has("blit:"));
}

// The destination pitch of 4 is below the 8 bytes a row needs, which forces the refusal that
// prints the dump. The flag sum 1 + 2 + 4 + 16 must come apart again into compare, clearXChannel
// and rotate.
TEST(Blit, DumpShowsTheRequest)
{
   nvltest::LogLines *log = nvltest::LogLines::Shared();
   uint32_t px[4] = {};
   log->Clear();
   EXPECT_FALSE(Blit_Copy2D(px, 4, 16, px, 8, 16, 32, 2, 2, nullptr, 1 | 2 | 4 | 16, 0));
   EXPECT_TRUE(log->Has("dstPitch     : 4\ndstSize      : 16\n"));
   EXPECT_TRUE(log->Has("srcPitch     : 8\nsrcSize      : 16\nbpp          : 32\n"
                        "width        : 2\nheight       : 2\ncompare      : 1\n"
                        "clearXChannel: 1\nrotate       : 16\n"));
}

// A row of two pixels a, b is enough to tell the turns apart. Rotate 8 puts b above a, 16 gives b,
// a in one row, and 24 puts a above b. The quarter turns use a destination pitch of 4 because the
// result is one pixel wide.
TEST(Blit, Rotations)
{
   const uint32_t a = 0xAAAAAAAA, b = 0xBBBBBBBB;
   const uint32_t src[2] = {a, b};
   struct { uint32_t rotate; int32_t dstPitch; std::vector<uint32_t> want; } rows[] = {
      {0, 8, {a, b}}, {8, 4, {b, a}}, {16, 8, {b, a}}, {24, 4, {a, b}},
   };
   for (const auto &r : rows) {
      uint32_t dst[2] = {0, 0};
      ASSERT_TRUE(Blit_Copy2D(dst, r.dstPitch, 8, src, 8, 8, 32, 2, 1, nullptr, 1 | r.rotate, 0))
         << r.rotate;
      EXPECT_EQ(std::vector<uint32_t>(dst, dst + 2), r.want) << r.rotate;
   }
   /* A 3 x 2 image turned a quarter clockwise: column x becomes row x. */
   const uint32_t img[6] = {1, 2, 3, 4, 5, 6};
   // The turned image is 2 wide and 3 high, hence pitch 8 and 24 bytes. Column 0 holds 1 above 4
   // and becomes the first row 4, 1. Flag 4 changes nothing here, as the top byte of these pixels
   // is already 0.
   uint32_t out[6] = {};
   ASSERT_TRUE(Blit_Copy2D(out, 8, 24, img, 12, 24, 32, 3, 2, nullptr, 1 | 24 | 4, 0));
   EXPECT_EQ(std::vector<uint32_t>(out, out + 6), (std::vector<uint32_t>{4, 1, 5, 2, 6, 3}));
}

/* 8 x 8 32-bit tiles in 16-byte aligned buffers. */
struct Image {
   uint32_t w, h;
   // Bytes per row, rounded up to a multiple of 16. A width of 70 takes 280 bytes and gets 288, so
   // two spare pixels follow each row.
   int32_t pitch;
   // Owned by the Image and freed in its destructor. Do not copy an Image: both copies would free
   // the same block.
   uint32_t *px;
   Image(uint32_t w_, uint32_t h_) : w(w_), h(h_), pitch((int32_t)((w_ * 4 + 15) & ~15u))
   {
      // aligned_alloc wants a size that is a multiple of the alignment, which the rounded pitch
      // guarantees.
      px = (uint32_t *)aligned_alloc(16, (size_t)pitch * h);
      // Zeroing also covers the spare pixels, so whole buffers can be compared.
      memset(px, 0, (size_t)pitch * h);
   }
   ~Image() { free(px); }
   uint32_t &At(uint32_t x, uint32_t y) { return px[y * (pitch / 4) + x]; }
   int32_t Size() const { return pitch * (int32_t)h; }
};

// The compare ignores the top byte, and once a tile has a changed row, copying starts at that row.
// Each approach number must give the same outcome.
TEST(Blit, ComparedCopyOfOneTile)
{
   for (uint32_t approach : {0u, 9u, 11u}) {
      Image src(8, 8), dst(8, 8);
      for (uint32_t y = 0; y < 8; y++) {
         for (uint32_t x = 0; x < 8; x++) {
            src.At(x, y) = 0xFF000000u | (y << 8) | x;
            dst.At(x, y) = 0x00000000u | (y << 8) | x;   /* differs in alpha only */
         }
      }
      TileMask *m = TileMask_Create(8, 8, 8);
      TileMask_SetAll(m);
      ASSERT_TRUE(Blit_Copy2D(dst.px, dst.pitch, dst.Size(), src.px, src.pitch, src.Size(), 32,
                              8, 8, m, 1 | 2, approach));
      // No colour differs, so the bit is cleared and, as the loop below checks, the alpha of the
      // source does not reach the destination.
      EXPECT_EQ(m->bits[0] & 1, 0) << "unchanged tile loses its bit, approach " << approach;
      for (uint32_t y = 0; y < 8; y++) {
         for (uint32_t x = 0; x < 8; x++) {
            ASSERT_EQ(dst.At(x, y) >> 24, 0u) << "written at " << x << "," << y << " approach "
                                              << approach;
         }
      }

      // Only the pixel at x 3, y 4 gets a new colour, so rows 0 to 3 still compare equal.
      src.At(3, 4) = 0xFF123456;   /* fifth row */
      for (uint32_t y = 0; y < 8; y++) {
         dst.At(7, y) = 0x00000000u | (y << 8) | 7;
      }
      // The first copy cleared the bit, and an unmarked tile would be skipped.
      TileMask_SetAll(m);
      ASSERT_TRUE(Blit_Copy2D(dst.px, dst.pitch, dst.Size(), src.px, src.pitch, src.Size(), 32,
                              8, 8, m, 1 | 2, approach));
      EXPECT_EQ(m->bits[0] & 1, 1) << approach;
      for (uint32_t y = 0; y < 8; y++) {
         // Column 0 has the same colour on both sides, so its alpha shows which rows were written:
         // 0xFF from row 4 down, 0 above.
         uint32_t want = y >= 4 ? 0xFF000000u : 0;
         EXPECT_EQ(dst.At(0, y) & 0xFF000000u, want) << "row " << y << " approach " << approach;
      }
      EXPECT_EQ(dst.At(3, 4), 0xFF123456u);
      TileMask_Destroy(m);
   }
}

// Runs the same random job through five approaches, with and without flag 4. Approach 0 is checked
// against a plain pixel loop, and the others against approach 0.
TEST(Blit, ApproachesAgreeOnPixelsAndMasks)
{
   nvltest::LogLines *log = nvltest::LogLines::Shared();
   // The fixed seed makes each run use the same images, so a failure can be repeated.
   std::mt19937 rng(7);
   const uint32_t w = 70, h = 45;   /* partial tiles on the right and bottom */
   for (int round = 0; round < 10; round++) {
      Image src(w, h), base(w, h);
      for (uint32_t y = 0; y < h; y++) {
         for (uint32_t x = 0; x < w; x++) {
            base.At(x, y) = rng();
            src.At(x, y) = base.At(x, y);
         }
      }
      for (int k = 0; k < 12; k++) {
         uint32_t x = rng() % w, y = rng() % h;
         // About one change in three touches only the top byte and must not count as a change. The
         // others flip one of bits 16 to 23.
         src.At(x, y) ^= (rng() % 3 == 0) ? 0xFF000000u : 0x00010000u << (rng() % 8);
      }
      // Indexed by clearX and filled by approach 0, which therefore has to come first in the list
      // of approaches.
      std::vector<uint32_t> firstPixels[2];
      std::vector<uint8_t> firstMask[2];
      std::vector<uint8_t> marked(2 * 6);   /* 9 x 6 tiles, 2 bytes a row */
      for (uint8_t &b : marked) {
         // Setting bits 0 and 7 marks tile columns 0, 7 and 8 in all rows, so the narrow
         // right-hand column is always tried. Bit 7 of the second byte lies past the 9 tiles.
         b = (uint8_t)(rng() | 0x81);
      }
      for (uint32_t approach : {0u, 9u, 11u, 1u, 15u}) {
         for (bool clearX : {false, true}) {
            // Each run starts again from the base image; otherwise the second run would find the
            // changes already copied.
            Image dst(w, h);
            memcpy(dst.px, base.px, (size_t)dst.Size());
            TileMask *m = TileMask_Create(w, h, 8);
            ASSERT_EQ(m->length, marked.size());
            memcpy(m->bits, marked.data(), marked.size());
            ASSERT_TRUE(Blit_Copy2D(dst.px, dst.pitch, dst.Size(), src.px, src.pitch,
                                    src.Size(), 32, w, h, m, 1 | 2 | (clearX ? 4 : 0),
                                    approach));
            // Takes the spare pixels too, so an approach that writes past the width differently is
            // noticed.
            std::vector<uint32_t> pixels(dst.px, dst.px + dst.Size() / 4);
            std::vector<uint8_t> mask(m->bits, m->bits + m->length);
            if (approach == 0) {
               firstPixels[clearX] = pixels;
               firstMask[clearX] = mask;
               /* The reference: a marked tile keeps its bit exactly when its colour changed. */
               for (uint32_t r = 0; r < m->heightInTiles; r++) {
                  for (uint32_t c = 0; c < m->widthInTiles; c++) {
                     // Tile column 8 in row 3 is byte 3 * 2 + 1 = 7, bit 0.
                     size_t byte = r * m->bytesPerRow + c / 8;
                     bool was = (marked[byte] >> (c % 8)) & 1, now = (mask[byte] >> (c % 8)) & 1;
                     bool changed = false;
                     // The limits cut the tile at the image edge: the last tile row covers only y
                     // 40 to 44.
                     for (uint32_t y = r * 8; y < std::min(h, r * 8 + 8); y++) {
                        for (uint32_t x = c * 8; x < std::min(w, c * 8 + 8); x++) {
                           changed |= ((src.At(x, y) ^ base.At(x, y)) & 0xFFFFFF) != 0;
                        }
                     }
                     ASSERT_EQ(now, was && changed) << "tile " << c << "," << r;
                  }
               }
            } else {
               EXPECT_EQ(pixels, firstPixels[clearX]) << "approach " << approach << " " << clearX;
               EXPECT_EQ(mask, firstMask[clearX]) << "approach " << approach << " " << clearX;
            }
            TileMask_Destroy(m);
         }
      }
   }
   EXPECT_TRUE(log->HasLine("blit: reverting to non-assembly SSE version\n"));
}

// When the requested loop cannot serve the layout, the copy still succeeds by another loop and
// says so in the log.
TEST(Blit, FallbacksAreLogged)
{
   nvltest::LogLines *log = nvltest::LogLines::Shared();
   /* Odd pitch: the vector loop is refused; 16-bit pixels: the fixed loop too. */
   std::vector<uint8_t> src(8 * 36 + 4), dst(8 * 36 + 4);
   TileMask *m = TileMask_Create(8, 8, 8);
   TileMask_SetAll(m);
   ASSERT_TRUE(Blit_Copy2D(dst.data() + 4, 36, 36 * 8, src.data() + 4, 36, 36 * 8, 32, 8, 8, m,
                           3, 11));
   EXPECT_TRUE(log->HasLine("blit: unaligned; reverting to non-SSE version\n"));
   // Both buffers hold zeros, so the first compared copy cleared the bit. It is set again to give
   // the second call a tile to work on.
   TileMask_SetAll(m);
   ASSERT_TRUE(Blit_Copy2D(dst.data(), 36, 36 * 8, src.data(), 36, 36 * 8, 16, 8, 8, m, 3, 9));
   EXPECT_TRUE(log->HasLine("blit: reverting to non-fixed-length version (no SSE coded)\n"));
   TileMask_Destroy(m);
}

// Without the compare flag the mask only selects tiles and comes back unchanged.
TEST(Blit, MaskedCopyWithoutCompareCopiesOnlyMarkedTiles)
{
   Image src(16, 8), dst(16, 8);
   for (uint32_t y = 0; y < 8; y++) {
      for (uint32_t x = 0; x < 16; x++) {
         // The column goes in the top byte and the row in the lowest, so the pixel at 8, 7 is
         // 0x08000007 and cannot be mistaken for the zeroed destination.
         src.At(x, y) = 0x01000000u * x + y;
      }
   }
   TileMask *m = TileMask_Create(16, 8, 8);
   m->bits[0] = 0x2;   /* right tile only */
   ASSERT_TRUE(Blit_Copy2D(dst.px, dst.pitch, dst.Size(), src.px, src.pitch, src.Size(), 32, 16,
                           8, m, 1, 0));
   EXPECT_EQ(dst.At(7, 7), 0u);
   EXPECT_EQ(dst.At(8, 7), src.At(8, 7));
   EXPECT_EQ(m->bits[0], 0x2);
   TileMask_Destroy(m);
}

// The mask is laid out in tiles of the unrotated source, even when the destination has width and
// height swapped.
TEST(Blit, RotatedComparedCopyMatchesTheRotatedCopy)
{
   const uint32_t w = 20, h = 12;   /* 3 x 2 tiles of 8, the last ones partial */
   for (uint32_t rotate : {8u, 16u, 24u}) {
      for (uint32_t bpp : {32u, 16u}) {
         const uint32_t bytes = bpp / 8;
         const bool swap = rotate != 16;
         const uint32_t dw = swap ? h : w, dh = swap ? w : h;
         std::vector<uint8_t> src(w * h * bytes), want(dw * dh * bytes), dst;
         for (size_t i = 0; i < src.size(); i++) {
            src[i] = (uint8_t)(i * 7 + 3);
         }
         ASSERT_TRUE(Blit_Copy2D(want.data(), (int32_t)(dw * bytes), (int32_t)want.size(),
                                 src.data(), (int32_t)(w * bytes), (int32_t)src.size(),
                                 (uint8_t)bpp, w, h, nullptr, 1 | rotate, 0));
         // The destination now equals the rotated source, so the compare finds no difference
         // except the one made next.
         dst = want;
         /* Change one pixel in tile (1, 0) of the source; only that tile keeps its bit. */
         src[(3 * w + 9) * bytes] ^= 0x40;
         TileMask *m = TileMask_Create(w, h, 8);
         TileMask_SetAll(m);
         ASSERT_TRUE(Blit_Copy2D(dst.data(), (int32_t)(dw * bytes), (int32_t)dst.size(),
                                 src.data(), (int32_t)(w * bytes), (int32_t)src.size(),
                                 (uint8_t)bpp, w, h, m, 1 | 2 | rotate, 0));
         // A row has three tiles, hence the 7; the value 2 means only tile 1 is still set. The
         // second byte is the second tile row.
         EXPECT_EQ(m->bits[0] & 7, 2) << "rotate " << rotate << " bpp " << bpp;
         EXPECT_EQ(m->bits[1] & 7, 0) << "rotate " << rotate << " bpp " << bpp;
         // A full rotated copy of the altered source gives the image that the compared copy must
         // have reached.
         ASSERT_TRUE(Blit_Copy2D(want.data(), (int32_t)(dw * bytes), (int32_t)want.size(),
                                 src.data(), (int32_t)(w * bytes), (int32_t)src.size(),
                                 (uint8_t)bpp, w, h, nullptr, 1 | rotate, 0));
         EXPECT_EQ(dst, want) << "rotate " << rotate << " bpp " << bpp;
         TileMask_Destroy(m);
      }
   }
}

// The mask has 2 x 1 tiles but the 8 x 8 image needs 1 x 1, and this mismatch ends the process.
// EXPECT_DEATH runs the call in a child process, so the mask still has to be destroyed here.
TEST(BlitDeath, MaskOfAnotherSizeStops)
{
   uint32_t px[64] = {};
   TileMask *m = TileMask_Create(16, 8, 8);
   EXPECT_DEATH(Blit_Copy2D(px, 32, 256, px, 32, 256, 32, 8, 8, m, 3, 0),
                "VERIFY lib/blit/blit(\\.cpp)?:[0-9]+");
   TileMask_Destroy(m);
}

// A 4 x 4 image has 16 bytes in the first plane and 2 x 2 in each of the others. The destination
// packs the small planes at pitch 2, so they start at bytes 16 and 20.
TEST(Blit, Planar420CopiesThreePlanes)
{
   const uint32_t w = 4, h = 4;
   std::vector<uint8_t> src(4 * 4 + 2 * 2 * 3), dst(4 * 4 + 2 * 2 + 2 * 2, 0);
   /* Source pitches 4, 3 and 2 (the chroma rows of plane 1 carry one spare byte). */
   int32_t pitches[3] = {4, 3, 2};
   for (size_t i = 0; i < src.size(); i++) {
      // Values run from 1 to 28, all different and none zero, so a byte that was missed or
      // misplaced is seen.
      src[i] = (uint8_t)(i + 1);
   }
   ASSERT_TRUE(Blit_CopyPlanar420(dst.data(), 4, (int32_t)dst.size(), src.data(), pitches,
                                  (int32_t)src.size(), w, h));
   EXPECT_EQ(0, memcmp(dst.data(), src.data(), 16));
   EXPECT_EQ(dst[16], src[16]);
   EXPECT_EQ(dst[17], src[17]);
   EXPECT_EQ(dst[18], src[19]);   /* second row of plane 1 after the spare byte */
   EXPECT_EQ(dst[20], src[22]);   /* plane 2 starts after 2 rows of pitch 3 */
   // 16 bytes hold the first plane only, so the call is refused.
   EXPECT_FALSE(Blit_CopyPlanar420(dst.data(), 4, 16, src.data(), pitches, (int32_t)src.size(),
                                   w, h));
}

} // namespace
