/*
 * The GPU change map on Mesa (llvmpipe) against a CPU comparison of the
 * same frame pairs: the tile bitmap, the pixels it copies into the host
 * image, the tile walk's rectangles and the entry cache.
 */
#include "glTexelFixture.h"

#include <random>

#include "GLChangeMap.h"

namespace nvltest {
namespace {

struct Frame {
   uint32_t w, h;
};

class GLChangeMapTest : public GLTexelFixture {
protected:
   void SetUp() override
   {
      GLTexelFixture::SetUp();
      // The manager must be running before a test makes surfaces or touches `glManager`, so every
      // test here starts with it up.
      StartManager();
   }

   /* The CPU comparison: a bit for every 8x8 block whose pixels differ. */
   static std::vector<uint8_t> CpuMap(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b,
                                      uint32_t w, uint32_t h)
   {
      uint32_t columns, rows, bytesPerRow;
      GLChangeMap_Layout(w, h, &columns, &rows, &bytesPerRow);
      // The map starts at zero and bits are only ever added, so several changed pixels in one
      // block leave the same single bit.
      std::vector<uint8_t> map(rows * bytesPerRow, 0);
      for (uint32_t y = 0; y < h; y++) {
         for (uint32_t x = 0; x < w; x++) {
            if (memcmp(&a[(y * w + x) * 4], &b[(y * w + x) * 4], 4) != 0) {
               // One byte spans 64 pixels across, lowest bit leftmost. With w = 256 (four bytes
               // per row), pixel (100, 10) is in block row 1 and block column 12, so it sets bit 4
               // of byte 1 * 4 + 1 = 5.
               map[(y / 8) * bytesPerRow + (x / 64)] |= (uint8_t)(1u << ((x / 8) % 8));
            }
         }
      }
      return map;
   }

   // Runs the tile walk over a map without any GL work. The entry is built by hand and holds only
   // the layout fields, the rest being zero, so the walk may depend on nothing else in it.
   static std::vector<GLChangeMapRect> Walk(uint32_t w, uint32_t h,
                                            const std::vector<uint8_t> &map)
   {
      GLChangeMapEntry e = {};
      GLChangeMap_Layout(w, h, &e.blockColumns, &e.blockRows, &e.bytesPerRow);
      std::vector<GLChangeMapRect> rects;
      // Height comes before width here and in `GLChangeMap_FindEntry`, while `GLChangeMap_Layout`
      // takes width first. The lambda captures nothing, so that it converts to a plain function
      // pointer, and the vector reaches it through the context pointer.
      GLChangeMap_ForEachTile(
         h, w, &e, map.data(),
         [](const GLChangeMapRect *r, void *c) {
            ((std::vector<GLChangeMapRect> *)c)->push_back(*r);
         },
         &rects);
      return rects;
   }
};

TEST_F(GLChangeMapTest, AFullHdScreenHasTheMapAndStagesOfItsSize)
{
   uint32_t columns, rows, bytesPerRow;
   GLChangeMap_Layout(1920, 1080, &columns, &rows, &bytesPerRow);
   // 1920 / 8 = 240 columns, 1080 / 8 = 135 rows, and 240 bits fill 30 bytes. The map is then 30 *
   // 135 = 4050 bytes; the first stage is half the screen each way and the second has one texel
   // per map byte.
   EXPECT_EQ(columns, 240u);
   EXPECT_EQ(rows, 135u);
   EXPECT_EQ(bytesPerRow, 30u);
   GLChangeMapEntry *e = GLChangeMap_FindEntry(1080, 1920);
   ASSERT_NE(e, nullptr);
   EXPECT_EQ(e->mapSize, 4050u);
   EXPECT_EQ(e->stage1->width, 960u);
   EXPECT_EQ(e->stage1->height, 540u);
   EXPECT_EQ(e->stage2->width, 30u);
   EXPECT_EQ(e->stage2->height, 135u);
}

TEST_F(GLChangeMapTest, OnePixelSetsItsBlocksBitAndReadsItsTile)
{
   const uint32_t w = 256, h = 128;
   GLSurface *prev = Make(SVGA3D_A8R8G8B8, GLSURF_DIM_2D, w, h);
   GLSurface *cur = Make(SVGA3D_A8R8G8B8, GLSURF_DIM_2D, w, h);
   std::vector<uint8_t> a = FillPattern(prev, 0, 0, 3), b = a;
   // Flips one bit in one colour byte, the smallest change a pixel can have.
   b[(10 * w + 100) * 4 + 1] ^= 0x40;
   Fill(cur, 0, 0, b);
   RenderOpsImageId p = {prev->id, 0, 0}, c = {cur->id, 0, 0};
   // The 0xCD filler is neither 0 nor 0x10, so a byte the call fails to write shows up in the loop
   // below.
   std::vector<uint8_t> map(16 * 4, 0xCD);
   uint32_t size = 0;
   ASSERT_TRUE(GLChangeMap_GetChangeMap(&p, &c, (uint32_t)map.size(), &size, map.data()));
   ASSERT_EQ(size, 16u * 4u);
   for (uint32_t i = 0; i < size; i++) {
      // Row 10 / 8 = 1 and byte 100 / 64 = 1 give index 5; column 100 / 8 = 12 is bit 4 of that
      // byte, hence 0x10.
      EXPECT_EQ(map[i], i == 1 * 4 + 1 ? 0x10 : 0) << "byte " << i;
   }
   std::vector<GLChangeMapRect> rects = Walk(w, h, map);
   ASSERT_EQ(rects.size(), 1u);
   // The walk reports whole 64x64 tiles: x = 100 falls in the tile from 64 to 127, and y = 10 in
   // the first band.
   EXPECT_EQ(rects[0].x, 64u);
   EXPECT_EQ(rects[0].y, 0u);
   EXPECT_EQ(rects[0].w, 64u);
   EXPECT_EQ(rects[0].h, 64u);
}

TEST_F(GLChangeMapTest, RandomSparseChangesMatchTheCpuMapAndPixels)
{
   // 300x197 is a multiple of neither 8 nor 64, so it tests the partial blocks and tiles at the
   // right and bottom edges.
   const Frame frames[] = {{1920, 1080}, {300, 197}, {64, 64}};
   // The seed is fixed, so a failure repeats with the same pixels.
   std::mt19937 rng(49);
   for (const Frame &f : frames) {
      SCOPED_TRACE(f.w);
      GLSurface *prev = Make(SVGA3D_A8R8G8B8, GLSURF_DIM_2D, f.w, f.h);
      GLSurface *cur = Make(SVGA3D_A8R8G8B8, GLSURF_DIM_2D, f.w, f.h);
      std::vector<uint8_t> a = FillPattern(prev, 0, 0, 5), b = a;
      for (int i = 0; i < 40; i++) {
         uint32_t x = rng() % f.w, y = rng() % f.h;
         // Only bytes 0 to 2 are touched; the fourth byte stays equal in both frames. Two hits on
         // the same bit cancel out, which is harmless because `CpuMap` compares the finished
         // images.
         b[(y * f.w + x) * 4 + rng() % 3] ^= (uint8_t)(1u << (rng() % 8));
      }
      Fill(cur, 0, 0, b);
      RenderOpsImageId p = {prev->id, 0, 0}, c = {cur->id, 0, 0};
      std::vector<uint8_t> want = CpuMap(a, b, f.w, f.h);
      std::vector<uint8_t> map(want.size());
      uint32_t size = 0;
      ASSERT_TRUE(GLChangeMap_GetChangeMap(&p, &c, (uint32_t)map.size(), &size, map.data()));
      ASSERT_EQ(size, want.size());
      EXPECT_EQ(map, want);

      const uint32_t pitch = f.w * 4;
      std::vector<uint8_t> host(pitch * f.h, 0xEE);
      GLChangeMap_ChangeMapBltToBGRX(&c, map.data(), host.data(), pitch);
      // Whole tiles are expected, unchanged pixels included, and 0xEE everywhere else. The
      // rectangles come from the CPU map, and each has to end inside the frame, since the copy
      // below does no clipping.
      std::vector<uint8_t> expect(host.size(), 0xEE);
      for (const GLChangeMapRect &r : Walk(f.w, f.h, want)) {
         for (uint32_t y = r.y; y < r.y + r.h; y++) {
            memcpy(&expect[y * pitch + r.x * 4], &b[y * pitch + r.x * 4], r.w * 4);
         }
      }
      EXPECT_EQ(host, expect);
   }
}

TEST_F(GLChangeMapTest, TheWalkMergesBandsOfOneColumnButNotOfTwo)
{
   const uint32_t w = 256, h = 256;
   uint32_t columns, rows, bpr;
   GLChangeMap_Layout(w, h, &columns, &rows, &bpr);
   std::vector<uint8_t> same(rows * bpr, 0), apart(rows * bpr, 0);
   // A band is eight map rows, or 64 pixels: row 2 is in band 0 and row 9 in band 1. Byte 1 starts
   // at x = 64 whichever of its bits is set, so the two tiles join into one of height 128.
   same[2 * bpr + 1] = 1;        /* band 0, column 1 */
   same[9 * bpr + 1] = 0x80;     /* band 1, column 1 */
   apart[2 * bpr + 1] = 1;       /* band 0, column 1 */
   apart[9 * bpr + 3] = 1;       /* band 1, column 3 */
   std::vector<GLChangeMapRect> merged = Walk(w, h, same);
   ASSERT_EQ(merged.size(), 1u);
   EXPECT_EQ(merged[0].x, 64u);
   EXPECT_EQ(merged[0].w, 64u);
   EXPECT_EQ(merged[0].h, 128u);
   std::vector<GLChangeMapRect> two = Walk(w, h, apart);
   ASSERT_EQ(two.size(), 2u);
   // The offset counts the pixel bytes of the rectangles before it: one 64x64 tile at four bytes a
   // pixel is 16384.
   EXPECT_EQ(two[1].offset, 64u * 64u * 4u);
   EXPECT_EQ(Walk(w, h, std::vector<uint8_t>(rows * bpr, 0)).size(), 0u);
}

TEST_F(GLChangeMapTest, ASeventeenthSizeEvictsTheMostRecentlyUsedEntry)
{
   // Fills all sixteen slots in order, so width 16 + i lands in entry i and width 19 in entry 3.
   for (uint32_t i = 0; i < 16; i++) {
      ASSERT_NE(GLChangeMap_FindEntry(16, 16 + i), nullptr);
   }
   /* Entry 3 becomes the most recently used. */
   GLChangeMapEntry *recent = GLChangeMap_FindEntry(16, 19);
   ASSERT_EQ(recent, &glManager.changeMap.entries[3]);
   GLChangeMapEntry *e = GLChangeMap_FindEntry(16, 100);
   // The new size takes over the slot just looked up, not the oldest one, and the count stays at
   // sixteen.
   EXPECT_EQ(e, &glManager.changeMap.entries[3]);
   EXPECT_EQ(e->width, 100u);
   EXPECT_EQ(glManager.changeMap.count, 16u);
}

TEST_F(GLChangeMapTest, DeclinesDifferentSizesAndAShortMap)
{
   GLSurface *prev = Make(SVGA3D_A8R8G8B8, GLSURF_DIM_2D, 64, 64);
   GLSurface *cur = Make(SVGA3D_A8R8G8B8, GLSURF_DIM_2D, 64, 32);
   GLSurface *same = Make(SVGA3D_A8R8G8B8, GLSURF_DIM_2D, 64, 64);
   RenderOpsImageId p = {prev->id, 0, 0}, c = {cur->id, 0, 0}, s = {same->id, 0, 0};
   std::vector<uint8_t> map(64, 0xCD);
   uint32_t size = 0;
   EXPECT_FALSE(GLChangeMap_GetChangeMap(&p, &c, (uint32_t)map.size(), &size, map.data()));
   // A 64x64 frame needs eight rows of one byte. Seven is one too few and has to be refused;
   // eight, tried last, is just enough.
   EXPECT_FALSE(GLChangeMap_GetChangeMap(&p, &s, 7, &size, map.data()));
   // Checked before the call that succeeds: a refused request must leave the caller's buffer as it
   // was.
   EXPECT_EQ(map, std::vector<uint8_t>(64, 0xCD));
   EXPECT_TRUE(GLChangeMap_GetChangeMap(&p, &s, 8, &size, map.data()));
   EXPECT_EQ(size, 8u);
}

}  // namespace
}  // namespace nvltest
