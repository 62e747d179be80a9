/*
 * qvncBitmaskTest.cpp --
 *
 *    Tile bitmask geometry, rectangle operations, iteration and the
 *    run-length code.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <vector>

#include "qvncBitStream.h"
#include "logLines.h"
#include "qvncBitmask.h"

namespace {

// Lets std::unique_ptr release a mask through QVNCBitmask_Destroy instead of delete. A null
// pointer never reaches the deleter, so a failed create needs no special handling here.
struct MaskDeleter {
   void operator()(QVNCBitmask *m) const { QVNCBitmask_Destroy(m); }
};
using Mask = std::unique_ptr<QVNCBitmask, MaskDeleter>;

TEST(QVNCBitmask, GeometryFollowsTileSize)
{
   // Tile counts round up, and so do the 32-bit words that hold one row of tiles. 1025 pixels at
   // 32 per tile make 33 columns, and the 33rd needs a second word. 1920 at 8 makes 240 columns,
   // or 7.5 words, stored as 8. An empty area yields a valid mask with no tiles, not a null.
   struct Row {
      uint32_t w, h, tile, tilesX, tilesY, wordsPerRow;
   } rows[] = {
      {100, 50, 16, 7, 4, 1},
      {1920, 1080, 8, 240, 135, 8},
      {1025, 1, 32, 33, 1, 2},
      {0, 0, 16, 0, 0, 0},
   };
   for (const Row &r : rows) {
      Mask m(QVNCBitmask_Create(r.w, r.h, r.tile));
      ASSERT_NE(m, nullptr);
      EXPECT_EQ(m->tilesX, r.tilesX);
      EXPECT_EQ(m->tilesY, r.tilesY);
      EXPECT_EQ(m->wordsPerRow, r.wordsPerRow);
      EXPECT_EQ(QVNCBitmask_ByteSize(m.get()), 4 * r.tilesY * r.wordsPerRow);
   }
   // A tile size of 12 is no power of two. 64 is one, yet it is refused as well, so being a power
   // of two is not enough.
   EXPECT_EQ(QVNCBitmask_Create(100, 50, 12), nullptr);
   EXPECT_EQ(QVNCBitmask_Create(100, 50, 64), nullptr);
}

TEST(QVNCBitmask, InPlaceMaskNeedsItsExactSize)
{
   // The 16 bytes after the header are 4 tile rows of one 4-byte word each.
   size_t size = QVNCBitmask_SizeInPlace(100, 50, 16);
   EXPECT_EQ(size, sizeof(QVNCBitmask) + 16);
   // Filling the buffer with ones makes the IsEmpty check meaningful: it passes only if creation
   // clears the words. 64-bit elements keep the header aligned, and the two spare ones leave room
   // for the size + 4 call below.
   std::vector<uint64_t> buffer(size / 8 + 2, ~0ull);
   QVNCBitmask *m = QVNCBitmask_CreateInPlace(buffer.data(), size, 100, 50, 16);
   ASSERT_NE(m, nullptr);
   EXPECT_TRUE(QVNCBitmask_IsEmpty(m));
   QVNCBitmask_Destroy(m);   /* the caller's buffer: nothing freed */
   // A size that is too large must fail too, so callers have to pass exactly what SizeInPlace
   // returned.
   EXPECT_DEATH(QVNCBitmask_CreateInPlace(buffer.data(), size + 4, 100, 50, 16),
                "VERIFY qel/role/vnc/qvncBitmask(\\.cpp)?:[0-9]+");
}

TEST(QVNCBitmask, InvertKeepsBitsPastTheGridClear)
{
   // 40 columns take two words per row, and the second word uses just its low 8 bits. Row 1
   // therefore starts at words[2], where tile (3, 1) is bit 3.
   Mask m(QVNCBitmask_Create(40 * 16, 2 * 16, 16));
   QVNCBitmask_SetTile(m.get(), 3, 1);
   QVNCBitmask_Invert(m.get());
   EXPECT_EQ(m->words[0], 0xFFFFFFFFu);
   // Bits 8 to 31 stand for no tile and must stay 0 after the inversion. Were they set, a count or
   // comparison that works on whole words would include them. The expected count is 2 * 40 - 1 =
   // 79.
   EXPECT_EQ(m->words[1], 0xFFu);
   EXPECT_EQ(m->words[2], ~(1u << 3));
   EXPECT_EQ(m->words[3], 0xFFu);
   EXPECT_EQ(QVNCBitmask_CountTiles(m.get()), 79u);
}

TEST(QVNCBitmask, RectanglesTouchEveryCoveredTile)
{
   Mask m(QVNCBitmask_Create(100, 50, 16));
   // Pixels 15 and 16 lie on either side of a tile border on both axes, so a 2 by 2 rectangle
   // marks tiles 0 and 1 in each direction.
   QVNCBitmask_SetRect(m.get(), 15, 15, 2, 2);   /* four tiles around (16, 16) */
   EXPECT_EQ(QVNCBitmask_CountTiles(m.get()), 4u);
   EXPECT_TRUE(QVNCBitmask_AllSetInRect(m.get(), 0, 0, 32, 32));
   // A width of 33 reaches pixel 32, the first one of the unset column 2.
   EXPECT_FALSE(QVNCBitmask_AllSetInRect(m.get(), 0, 0, 33, 32));
   // An empty rectangle covers no tile, so "all set" holds even where nothing is marked.
   EXPECT_TRUE(QVNCBitmask_AllSetInRect(m.get(), 90, 40, 0, 0));
   EXPECT_FALSE(QVNCBitmask_AnySetInRect(m.get(), 32, 0, 100, 100));
   QVNCBitmask_SetRect(m.get(), 90, 40, 1000, 1000);   /* clipped to the grid */
   EXPECT_TRUE(QVNCBitmask_TestTile(m.get(), 6, 3));
   Rect bound;
   // The bound is cut to the pixel size of the mask, not to whole tiles: column 6 would end at 112
   // and row 3 at 64, but the result is 100 by 50.
   ASSERT_TRUE(QVNCBitmask_BoundingRect(m.get(), &bound));
   EXPECT_EQ(bound.left, 0);
   EXPECT_EQ(bound.top, 0);
   EXPECT_EQ(bound.right, 100);
   EXPECT_EQ(bound.bottom, 50);
   QVNCBitmask_ClearOutside(m.get(), 80, 32, 20, 18);
   EXPECT_EQ(QVNCBitmask_CountTiles(m.get()), 4u);   /* tiles 5-6 of rows 2-3 */
   EXPECT_FALSE(QVNCBitmask_TestTile(m.get(), 0, 0));
   QVNCBitmask_ClearRect(m.get(), 0, 0, 0, 50);   /* zero width: nothing */
   EXPECT_EQ(QVNCBitmask_CountTiles(m.get()), 4u);
   // The limit counts whole tiles of 256 pixels, even those cut by the edge: 4 * 256 = 1024 just
   // fits. With 600 there is room for two tiles (512 pixels), so the call returns false and drops
   // the rest, keeping the earlier row.
   EXPECT_TRUE(QVNCBitmask_LimitPixels(m.get(), 1024));
   EXPECT_FALSE(QVNCBitmask_LimitPixels(m.get(), 600));
   EXPECT_EQ(QVNCBitmask_CountTiles(m.get()), 2u);
   EXPECT_TRUE(QVNCBitmask_TestTile(m.get(), 5, 2));
   EXPECT_TRUE(QVNCBitmask_TestTile(m.get(), 6, 2));
}

TEST(QVNCBitmask, TakeNextRectCutsAFullMaskIntoThreeByThree)
{
   Mask m(QVNCBitmask_Create(6 * 16, 6 * 16, 16));
   QVNCBitmask_SetAll(m.get());
   int64_t cursor = -1;
   Rect r;
   int taken = 0;
   // The limit is 4 tiles, but a span of 6 is split evenly into 3 and 3 rather than 4 and 2. Both
   // axes are cut that way, which gives four squares of 48 pixels. Taking a rectangle also clears
   // its tiles, so the mask is empty once the loop ends.
   while (QVNCBitmask_TakeNextRect(m.get(), &cursor, 4 * 16, &r)) {
      EXPECT_EQ(r.right - r.left, 48) << taken;
      EXPECT_EQ(r.bottom - r.top, 48) << taken;
      taken++;
   }
   EXPECT_EQ(taken, 4);
   EXPECT_EQ(cursor, -1);
   EXPECT_TRUE(QVNCBitmask_IsEmpty(m.get()));
}

TEST(QVNCBitmask, RunsContinueAcrossWordsOfARow)
{
   Mask m(QVNCBitmask_Create(40 * 8, 2 * 8, 8));
   // Columns 30 to 35 straddle the border between the first and second word of a row. They must
   // come back as one run of 6, not as 2 and 4, while the same columns in row 1 form a run of
   // their own.
   QVNCBitmask_SetRect(m.get(), 30 * 8, 0, 6 * 8, 16);
   int64_t cursor = -1;
   uint32_t col, row, len;
   ASSERT_TRUE(QVNCBitmask_NextRun(m.get(), &cursor, &col, &row, &len));
   EXPECT_EQ(col, 30u);
   EXPECT_EQ(row, 0u);
   EXPECT_EQ(len, 6u);
   ASSERT_TRUE(QVNCBitmask_NextRun(m.get(), &cursor, &col, &row, &len));
   EXPECT_EQ(row, 1u);
   EXPECT_EQ(len, 6u);
   EXPECT_FALSE(QVNCBitmask_NextRun(m.get(), &cursor, &col, &row, &len));
}

TEST(QVNCBitmask, CodeRoundTripsAndRejectsRunsThatMissTheRectangle)
{
   Mask m(QVNCBitmask_Create(100, 50, 16));
   uint8_t buf[64];
   /* All set: first bit 1 and one run of 28. */
   QVNCBitmask_SetAll(m.get());
   uint32_t n = QVNCBitmask_Encode(m.get(), buf, sizeof buf);
   ASSERT_LE(n, QVNCBitmask_CodedSizeBound(28));
   QVNCBitStream bs;
   QVNCBitStream_InitReader(&bs, buf, n);
   EXPECT_EQ(QVNCBitStream_ReadBits(&bs, 1), 1u);
   EXPECT_EQ(QVNCBitStream_ReadUEPlus1(&bs), 28u);
   // The target needs the same geometry beforehand, because the bits read above hold a start value
   // and a run length but no grid size.
   Mask back(QVNCBitmask_CreateLike(m.get()));
   EXPECT_EQ(QVNCBitmask_Decode(back.get(), buf, n), n);
   EXPECT_EQ(QVNCBitmask_Compare(back.get(), m.get()), 0);

   /* A pattern round-trips. */
   QVNCBitmask_ClearAll(m.get());
   QVNCBitmask_SetTile(m.get(), 0, 0);
   QVNCBitmask_SetRect(m.get(), 32, 16, 40, 20);
   // This is the last of the 28 tiles (3 * 7 + 6 = 27), so the code has to end on a set run.
   QVNCBitmask_SetTile(m.get(), 6, 3);
   n = QVNCBitmask_Encode(m.get(), buf, sizeof buf);
   // The target still has every tile set from the first decode, so the comparison also shows that
   // decoding clears tiles and does not merely add them. The return value is the number of bytes
   // consumed.
   EXPECT_EQ(QVNCBitmask_Decode(back.get(), buf, n), n);
   EXPECT_EQ(QVNCBitmask_Compare(back.get(), m.get()), 0);

   /* Runs of 27 or 29 tiles for a 28-tile mask. */
   struct Row {
      const char *name;
      uint8_t bytes[4];
      uint32_t size;
   } bad[] = {
      /* 1, then 27 = 0000 11011 */
      {"RunsShort", {0x80 | 0x00, 0x6C, 0x00, 0x00}, 2},
      /* 1, then 29 = 0000 11101 */
      {"RunsLong", {0x80 | 0x00, 0x74, 0x00, 0x00}, 2},
      {"NoData", {0, 0, 0, 0}, 0},
   };
   for (const Row &r : bad) {
      // Only the return value is checked here; what a failed decode leaves in the target is not
      // something to rely on.
      EXPECT_EQ(QVNCBitmask_Decode(back.get(), r.bytes, r.size), QVNC_BITMASK_DECODE_FAILED)
         << r.name;
   }
}

TEST(QVNCBitmask, EncodeReportsTheSizeItNeeded)
{
   Mask m(QVNCBitmask_Create(64 * 16, 64 * 16, 16));
   // Rows have an even number of columns, so the alternation carries on across row ends. This
   // gives 4096 runs of one tile, the most that this grid can have.
   for (uint32_t t = 0; t < 64 * 64; t += 2) {
      QVNCBitmask_SetTile(m.get(), t % 64, t / 64);
   }
   std::vector<uint8_t> big(QVNCBitmask_CodedSizeBound(64 * 64) + 16);
   uint32_t need = QVNCBitmask_Encode(m.get(), big.data(), (uint32_t)big.size());
   ASSERT_LE(need, big.size());
   uint8_t small[8];
   // When the buffer is too small, the result is still the full size needed. A caller has to
   // compare it with the buffer size before using the output, and can retry with that many bytes.
   EXPECT_EQ(QVNCBitmask_Encode(m.get(), small, sizeof small), need);
}

TEST(QVNCBitmask, TakeRectScanFollowsDirectionAndEdge)
{
   /* Rows 1-3 hold columns 2-4; row 3 also column 1, so a matched left edge stops there. */
   Mask m(QVNCBitmask_Create(8 * 8, 5 * 8, 8));
   QVNCBitmask_SetRect(m.get(), 16, 8, 24, 24);
   QVNCBitmask_SetTile(m.get(), 1, 3);
   // Taking a rectangle removes its tiles, so the upward scan needs its own copy of the pattern.
   Mask copy(QVNCBitmask_Clone(m.get()));
   int64_t cursor = -1;
   Rect r;
   ASSERT_TRUE(QVNCBitmask_TakeRectScan(m.get(), QVNC_BITMASK_SCAN_DOWN | QVNC_BITMASK_SCAN_FROM_LEFT,
                                        &cursor, &r));
   EXPECT_EQ(r.left, 16);
   EXPECT_EQ(r.top, 8);
   EXPECT_EQ(r.right, 40);
   EXPECT_EQ(r.bottom, 24);   /* row 3 starts at column 1: not the same edge */
   int64_t up = -1;
   // Without flags the scan starts at the bottom row and at its rightmost tile. Row 2 starts at
   // column 2 instead of 1, so the rectangle stays one tile row high.
   ASSERT_TRUE(QVNCBitmask_TakeRectScan(copy.get(), 0, &up, &r));
   EXPECT_EQ(r.left, 8);      /* highest tile of row 3 is 4; its run reaches left to 1 */
   EXPECT_EQ(r.top, 24);
   EXPECT_EQ(r.bottom, 32);
   // The downward scan goes on with the same cursor, now from the right, and picks up what is left
   // in row 3.
   while (QVNCBitmask_TakeRectScan(m.get(), QVNC_BITMASK_SCAN_DOWN, &cursor, &r)) {
   }
   EXPECT_EQ(cursor, -1);
   EXPECT_TRUE(QVNCBitmask_IsEmpty(m.get()));
}

TEST(QVNCBitmask, OrFromBitmaskAcrossTileSizes)
{
   Mask fine(QVNCBitmask_Create(64, 64, 8));
   QVNCBitmask_SetTile(fine.get(), 5, 2);   /* pixels 40-47, 16-23 */
   Mask coarse(QVNCBitmask_Create(64, 64, 32));
   // Any marked pixel marks the whole coarse tile: pixel 40 falls into column 1 (32 to 63), and
   // pixel 16 into row 0.
   QVNCBitmask_OrFromBitmask(coarse.get(), fine.get(), 0, 0, 64, 64);
   EXPECT_EQ(QVNCBitmask_CountTiles(coarse.get()), 1u);
   EXPECT_TRUE(QVNCBitmask_TestTile(coarse.get(), 1, 0));
   Mask back(QVNCBitmask_Create(64, 64, 8));
   QVNCBitmask_OrFromBitmask(back.get(), coarse.get(), 0, 0, 64, 64);
   // Converting back cannot recover the single fine tile. A 32-pixel tile covers 4 by 4 tiles of
   // 8, so the marked area only grows.
   EXPECT_EQ(QVNCBitmask_CountTiles(back.get()), 16u);   /* the whole 32-pixel tile */
   EXPECT_TRUE(QVNCBitmask_TestTile(back.get(), 7, 3));
   Mask none(QVNCBitmask_Create(64, 64, 8));
   // The coarse tile lies in pixel rows 0 to 31, outside the lower half that is asked for here.
   QVNCBitmask_OrFromBitmask(none.get(), coarse.get(), 0, 32, 64, 32);
   EXPECT_TRUE(QVNCBitmask_IsEmpty(none.get()));
}

TEST(QVNCBitmask, RefreshTiles8CopiesChangedTilesAndDropsSameOnes)
{
   std::vector<uint32_t> src(16 * 8, 0xff000001), dst(16 * 8, 0x00000001);
   // Index 9 is pixel x = 9 of the first line, inside tile 1 (x from 8 to 15). The pitches of 64
   // are bytes: 16 pixels of 4 bytes.
   src[9] = 0x12345678;   /* tile 1 differs */
   Mask m(QVNCBitmask_Create(16, 8, 8));
   QVNCBitmask_SetAll(m.get());
   EXPECT_TRUE(QVNCBitmask_RefreshTiles8(m.get(), dst.data(), 64, src.data(), 64, 0, 0, 16, 8));
   EXPECT_FALSE(QVNCBitmask_TestTile(m.get(), 0, 0));   /* equal but for the top byte */
   EXPECT_TRUE(QVNCBitmask_TestTile(m.get(), 1, 0));
   // The copy stores the top byte as 0, which is why tile 0 counts as equal above although its
   // source has 0xff there.
   EXPECT_EQ(dst[9], 0x00345678u);
   EXPECT_EQ(dst[8], 0x00000001u);
}

TEST(QVNCBitmask, DumpDrawsOneLinePerTileRow)
{
   nvltest::LogLines *log = nvltest::LogLines::Shared();
   // The log is shared, so lines left by an earlier test could otherwise satisfy the checks below.
   log->Clear();
   Mask m(QVNCBitmask_Create(24, 16, 8));
   QVNCBitmask_SetTile(m.get(), 1, 1);
   QVNCBitmask_Dump(m.get(), "dirty");
   EXPECT_TRUE(log->Has("[dirty]-------------------------------------\n")) << log->Text();
   EXPECT_TRUE(log->Has("[dirty]...\n"));
   EXPECT_TRUE(log->Has("[dirty].*.\n"));
}

TEST(QVNCBitmask, NextRowRunStopsAtTheWidthLimit)
{
   Mask m(QVNCBitmask_Create(160, 16, 16));
   QVNCBitmask_SetRect(m.get(), 16, 0, 112, 16);   /* tiles 1-7 */
   int64_t cursor = -1;
   Rect r;
   // Here the limit cuts greedily, unlike the even split of TakeNextRect: 7 tiles come out as 4
   // (16 to 80) and then 3 (80 to 128), with the cursor resuming in the middle of the run.
   ASSERT_TRUE(QVNCBitmask_NextRowRun(m.get(), 64, &cursor, &r));
   EXPECT_EQ(r.left, 16);
   EXPECT_EQ(r.right, 80);
   ASSERT_TRUE(QVNCBitmask_NextRowRun(m.get(), 64, &cursor, &r));
   EXPECT_EQ(r.left, 80);
   EXPECT_EQ(r.right, 128);
   EXPECT_FALSE(QVNCBitmask_NextRowRun(m.get(), 64, &cursor, &r));
}

} // namespace
