/*
 * Tests of the CPU logic operations and blends on small 32-bit images.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "svga3dLogicOps.h"

namespace {

// Runs raster operations, fills, blends and keyed copies on images of a few pixels and compares
// the pixel words with hand-worked values or an independent formula. An image here owns its pixels
// in a vector and carries a descriptor with a raw pointer into that vector, so the vector must not
// be resized and the object must not be copied while the descriptor is in use. Copy boxes list the
// destination origin, the extent, then the source origin. The blend row test also holds the vector
// path to the scalar one.
struct Img32 {
   std::vector<uint32_t> px;
   SVGA3dSurfaceImage image;

   Img32(uint32_t w, uint32_t h, uint32_t fill = 0, uint32_t format = SVGA3D_A8R8G8B8)
      : px((size_t)w * h, fill)
   {
      // Pitches are in bytes: a 3x2 image has 12 per row and 24 per slice.
      image = { format, { w, h, 1 }, w * 4, w * h * 4, px.data() };
   }
};

/* The one-pixel formula, written out independently of the code. */
uint8_t
OverByte(uint32_t alpha, uint32_t a, uint32_t s, uint32_t d)
{
   // Rounded division by 255 without a divide: 128 * 255 = 32640 gives 32768 + 128 = 32896, and
   // 32896 >> 8 = 128.
   auto div255 = [](uint32_t x) { return (x + 128 + ((x + 128) >> 8)) >> 8; };
   uint32_t e = div255(alpha * a);
   // e never exceeds 255, so the part subtracted is at most d and the unsigned sum can't drop
   // below zero. It can exceed 255 when a colour byte is larger than its alpha, hence the limit on
   // the next line.
   uint32_t v = d + div255(alpha * s) - div255(e * d);
   return (uint8_t)(v > 255 ? 255 : v);
}

TEST(SVGA3dLogicOps, ToRasterOpTable)
{
   // Entries 0 and 7 are fillers that the loop skips. Operation 7 takes its raster op from the
   // second argument and returns it with bit 8 set, so 0xCC becomes 0x1CC.
   const uint32_t expected[8] = { 0, 3, 10, 1, 7, 6, 9, 0 };
   for (uint32_t op = 1; op <= 6; op++) {
      EXPECT_EQ(SVGA3dLogicOps_ToRasterOp(op, 0), expected[op]) << op;
   }
   EXPECT_EQ(SVGA3dLogicOps_ToRasterOp(7, 0xCC), 0x1CCu);
}

TEST(SVGA3dLogicOpsDeathTest, UnknownLogicOpStops)
{
   // 8 and 0 lie directly on either side of the valid range 1 to 7.
   EXPECT_DEATH(SVGA3dLogicOps_ToRasterOp(8, 0), "NOT_IMPLEMENTED lib/svga/svga3dLogicOps(\\.cpp)?:[0-9]+");
   EXPECT_DEATH(SVGA3dLogicOps_ToRasterOp(0, 0), "NOT_IMPLEMENTED");
}

TEST(SVGA3dLogicOps, ConstantAlphaHalfOverBlack)
{
   Img32 src(1, 1, 0xFFFFFFFF), dst(1, 1, 0);
   SVGA3dCopyBox box = { 0, 0, 0, 1, 1, 1, 0, 0, 0 };
   // Alpha 128 scales the white source to 0x80 in each byte, and the black destination adds
   // nothing.
   SVGA3dLogicOps_AlphaBlend(&src.image, &dst.image, 128, false, &box);
   EXPECT_EQ(dst.px[0], 0x80808080u);
   /* Alpha 0 without per-pixel alpha leaves the destination alone; 255 copies. */
   Img32 keep(1, 1, 0x12345678);
   SVGA3dLogicOps_AlphaBlend(&src.image, &keep.image, 0, false, &box);
   EXPECT_EQ(keep.px[0], 0x12345678u);
   // 300 is treated like 255, so the result is the source pixel unchanged.
   SVGA3dLogicOps_AlphaBlend(&src.image, &keep.image, 300, false, &box);
   EXPECT_EQ(keep.px[0], 0xFFFFFFFFu);
}

TEST(SVGA3dLogicOps, BlendRect32TransparentAndOpaqueSources)
{
   uint32_t src[3] = { 0x00000000, 0xFF102030, 0x80400000 };
   uint32_t dst[3] = { 0xFF8899AA, 0xFF8899AA, 0x00000080 };
   SVGA3dBlt_BlendRect32(src, 0, 0, 12, dst, 0, 0, 12, 3, 1);
   EXPECT_EQ(dst[0], 0xFF8899AAu);
   EXPECT_EQ(dst[1], 0xFF102030u);
   /* Premultiplied: blue 0x80 * (1 - 0x80/255) + 0 = 64; red 0x40; alpha 0x80. */
   EXPECT_EQ(dst[2], (uint32_t)OverByte(255, 0x80, 0x80, 0) << 24 |
                        (uint32_t)OverByte(255, 0x80, 0x40, 0) << 16 | OverByte(255, 0x80, 0, 0x80));
}

TEST(SVGA3dLogicOps, VectorAndScalarRowsAgreeForEveryWidth)
{
   std::vector<uint8_t> src(17 * 4), base(17 * 4);
   for (size_t i = 0; i < src.size(); i++) {
      // The bytes aren't premultiplied on purpose, so the upper limit is reached. Byte 4 is 219
      // with pixel alpha 122 over 134: at alpha 255 that is 134 + 219 - 64 = 289, cut to 255.
      src[i] = (uint8_t)(i * 53 + 7);
      base[i] = (uint8_t)(250 - i * 29);
   }
   for (bool perPixel : { false, true }) {
      for (uint32_t alpha : { 1u, 128u, 200u, 255u }) {
         // Running through each width up to 17 covers whole groups of 4, 8 and 16 pixels as well
         // as the leftovers after them.
         for (uint32_t w = 1; w <= 17; w++) {
            std::vector<uint8_t> a = base, b = base;
            SVGA3dLogicOps_BlendRow(src.data(), a.data(), w, alpha, perPixel, true);
            SVGA3dLogicOps_BlendRow(src.data(), b.data(), w, alpha, perPixel, false);
            // Whole buffers are compared, not just the first w pixels, so a path that alone writes
            // past the row end is noticed.
            EXPECT_EQ(a, b) << "w=" << w << " alpha=" << alpha << " perPixel=" << perPixel;
            for (uint32_t i = 0; i < 4 * w; i++) {
               uint32_t pa = perPixel ? src[(i / 4) * 4 + 3] : 255;
               ASSERT_EQ(b[i], OverByte(alpha, pa, src[i], base[i])) << i;
            }
         }
      }
   }
}

TEST(SVGA3dLogicOps, TransparencyKeyWithAndWithoutAlpha)
{
   struct { bool compareAlpha; uint32_t result; } rows[] = {
      { false, 0x00000000 },   /* low 24 bits match the key: skipped */
      { true, 0xFF123456 },    /* the whole word differs: copied */
   };
   for (const auto &r : rows) {
      Img32 src(2, 1, 0xFF123456), dst(2, 1, 0);
      // The second pixel differs from the key in its low 24 bits too, so it is copied in both
      // modes.
      src.px[1] = 0x00ABCDEF;
      SVGA3dCopyBox box = { 0, 0, 0, 2, 1, 1, 0, 0, 0 };
      SVGA3dLogicOps_TransparencyBlt(&src.image, &dst.image, 0x123456, r.compareAlpha, &box);
      EXPECT_EQ(dst.px[0], r.result) << r.compareAlpha;
      EXPECT_EQ(dst.px[1], 0x00ABCDEFu);
   }
}

TEST(SVGA3dLogicOps, FillAndBitBltCombineThroughTheRasterOp)
{
   Img32 dst(3, 2, 0x0F0F0F0F);
   // x = 1 and width 2 leave pixel 0 untouched; the others become 0x0F0F0F0F ^ 0xFF00FF00 =
   // 0xF00FF00F.
   SVGA3dRect rect = { 1, 0, 2, 1 };
   SVGA3dLogicOps_ColorFill(&dst.image, 0xFF00FF00, SVGA3D_LOGICOP_XOR, 0, &rect);
   EXPECT_EQ(dst.px[0], 0x0F0F0F0Fu);
   EXPECT_EQ(dst.px[1], 0xF00FF00Fu);
   EXPECT_EQ(dst.px[2], 0xF00FF00Fu);

   Img32 src(3, 2, 0x00FF00FF);
   // Reads row 0 from x = 1 and writes row 1 from x = 0, so pixels 3 and 4 change and pixel 5
   // keeps its value.
   SVGA3dCopyBox box = { 0, 1, 0, 2, 1, 1, 1, 0, 0 };
   SVGA3dLogicOps_BitBlt(&src.image, &dst.image, SVGA3D_LOGICOP_OR, 0, &box);
   EXPECT_EQ(dst.px[3], 0x0FFF0FFFu);
   EXPECT_EQ(dst.px[4], 0x0FFF0FFFu);
   EXPECT_EQ(dst.px[5], 0x0F0F0F0Fu);

   /* 16-bit source into a 32-bit destination converts first. */
   std::vector<uint16_t> px16(2, 0xF800);
   SVGA3dSurfaceImage red16 = { SVGA3D_R5G6B5, { 2, 1, 1 }, 4, 4, px16.data() };
   Img32 out(2, 1, 0, SVGA3D_X8R8G8B8);
   SVGA3dCopyBox two = { 0, 0, 0, 2, 1, 1, 0, 0, 0 };
   SVGA3dLogicOps_BitBlt(&red16, &out.image, SVGA3D_LOGICOP_COPY, 0, &two);
   // The top byte has no meaning in an X8 format and is masked off.
   EXPECT_EQ(out.px[0] & 0xFFFFFF, 0xFF0000u);
   EXPECT_EQ(out.px[1] & 0xFFFFFF, 0xFF0000u);
}

TEST(SVGA3dLogicOps, GammaBlendWithoutAndWithTables)
{
   Img32 dst(2, 1, 0xAA000000), cov(2, 1, 0);
   // With coverage 0x80 over black, 0xFF becomes (0xFF * 0x80) >> 8 = 0x7F. Even full coverage
   // loses a little: (0xFF * 0xFF) >> 8 = 0xFE.
   cov.px[0] = 0x00800000;   /* byte 2 = 0x80: the coverage where the colour is above */
   cov.px[1] = 0x00FFFFFF;
   SVGA3dRect rect = { 0, 0, 2, 1 };
   SVGA3dLogicOps_GammaBlend(&dst.image, nullptr, &cov.image, -1, 0x00FF8040, 0, 0, 0, &rect);
   EXPECT_EQ(dst.px[0], 0xAA7F4020u);   /* (c * 0x80) >> 8, top byte kept */
   EXPECT_EQ(dst.px[1], 0xAAFE7F3Fu);

   // Two 256-byte tables lie back to back, an identity and its reverse.
   std::vector<uint8_t> tables(512);
   for (int i = 0; i < 256; i++) {
      tables[i] = (uint8_t)i;
      tables[256 + i] = (uint8_t)(255 - i);
   }
   SVGA3dGammaTables gamma = { tables.data(), 512 };
   Img32 dst2(2, 1, 0xAA000000);
   cov.px[0] = 0x00FF0000;   /* red full, green and blue none */
   // With tables the colour comes from 0x00123456 and no longer from 0x00FF8040. Coverage is full
   // for red alone, so 0x12 arrives exactly and the other two channels stay 0.
   SVGA3dLogicOps_GammaBlend(&dst2.image, &gamma, &cov.image, 0, 0x00FF8040, 0x00123456, 0, 0,
                             &rect);
   EXPECT_EQ(dst2.px[0], 0xAA120000u);
}

} // namespace
