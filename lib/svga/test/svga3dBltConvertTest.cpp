/*
 * Tests of the per-format converters against hand-computed words.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "sDraw.h"
#include "svga3dBlt.h"

namespace {

struct Img {
   std::vector<uint8_t> bytes;
   SVGA3dSurfaceImage image;

   Img(uint32_t format, uint32_t w, uint32_t h)
   {
      const SVGA3dSurfaceDesc *desc = &g_SVGA3dSurfaceDescs[format];
      SVGA3dSize size = { w, h, 1 };
      uint32_t pitch = SVGA3dSurface_CalcPitch(desc, &size);
      uint32_t slice = SVGA3dSurface_CalcSlicePitch(desc, &size, pitch);
      bytes.assign(slice, 0);
      image = { format, size, pitch, slice, bytes.data() };
   }
   uint32_t Get32(size_t off) const
   {
      uint32_t v;
      memcpy(&v, &bytes[off], 4);
      return v;
   }
};

TEST(SVGA3dBltYUVToRGB, LimitedRangeWithoutRounding)
{
   struct { int y, u, v; uint32_t rgb; } rows[] = {
      { 16, 128, 128, 0x00000000 },
      { 235, 128, 128, 0x00FEFEFE },   /* (298*235 - 100*128 - 208*128 + 34656) >> 8 = 254 */
      { 0, 0, 0, 0x00008700 },         /* G = 34656 >> 8 = 135; R and B clamp to 0 */
   };
   for (const auto &r : rows) {
      EXPECT_EQ(SVGA3dBlt_YUVToRGB(r.y, r.u, r.v), r.rgb) << r.y << "," << r.u << "," << r.v;
   }
   /* G = (298*255 - 100*255 - 208*255 + 34656) >> 8 = 32106 >> 8 = 125; R and B clamp. */
   EXPECT_EQ(SVGA3dBlt_YUVToRGB(255, 255, 255), 0x00FF7DFFu);
}

struct OneTexel {
   const char *name;
   uint32_t src, dst;
   uint32_t in;        /* source texel, little-endian */
   uint32_t out;       /* destination texel */
   int outBytes;
};

TEST(SVGA3dBltConverters, SingleTexelWords)
{
   const OneTexel rows[] = {
      { "R5G6B5White", SVGA3D_R5G6B5, SVGA3D_A8R8G8B8, 0xFFFF, 0xFFFFFFFF, 4 },
      { "A1R5G5B5ClearAlpha", SVGA3D_A1R5G5B5, SVGA3D_A8R8G8B8, 0x7FFF, 0x00FFFFFF, 4 },
      { "X1R5G5B5IgnoresBit15", SVGA3D_X1R5G5B5, SVGA3D_A8R8G8B8, 0x7C00, 0xFFFF0000, 4 },
      { "A4R4G4B4Nibbles", SVGA3D_A4R4G4B4, SVGA3D_A8R8G8B8, 0x8421, 0x88442211, 4 },
      { "R5G6B5ToRGBASwaps", SVGA3D_R5G6B5, SVGA3D_R8G8B8A8_UNORM, 0xF800, 0xFF0000FF, 4 },
      { "RGBAToA1R5G5B5LowAlpha", SVGA3D_R8G8B8A8_UNORM, SVGA3D_A1R5G5B5, 0x0F0080FF, 0x7E00, 2 },
      { "RGBAToA1R5G5B5Alpha10", SVGA3D_R8G8B8A8_UNORM, SVGA3D_A1R5G5B5, 0x100080FF, 0xFE00, 2 },
      { "RGBAToR5G6B5", SVGA3D_R8G8B8A8_UNORM, SVGA3D_R5G6B5, 0x00FF8008, 0x0C1F, 2 },
      { "RGBAToA4R4G4B4", SVGA3D_R8G8B8A8_UNORM, SVGA3D_A4R4G4B4, 0xF0804010, 0xF148, 2 },
      { "CxV8U8Edge", SVGA3D_CxV8U8, SVGA3D_Q8W8V8U8, 0x007F, 0x7F00007F, 4 },
      { "CxV8U8Centre", SVGA3D_CxV8U8, SVGA3D_Q8W8V8U8, 0x0000, 0x7F7F0000, 4 },
      { "D24X8ToR24X8", SVGA3D_Z_D24X8, SVGA3D_R24_UNORM_X8, 0xABCDEF12, 0x00ABCDEF, 4 },
      { "L8A8", SVGA3D_LUMINANCE8_ALPHA8, SVGA3D_A8R8G8B8, 0x8040, 0x80404040, 4 },
   };
   for (const OneTexel &r : rows) {
      Img src(r.src, 1, 1), dst(r.dst, 1, 1);
      memcpy(src.bytes.data(), &r.in, g_SVGA3dSurfaceDescs[r.src].bytesPerBlock);
      SVGA3dCopyBox box = { 0, 0, 0, 1, 1, 1, 0, 0, 0 };
      SVGA3dSurface_CopyBox(&src.image, &dst.image, &box);
      uint32_t got = 0;
      memcpy(&got, dst.bytes.data(), r.outBytes);
      EXPECT_EQ(got, r.out) << r.name;
   }
}

TEST(SVGA3dBltConverters, RGB32ToRGBA32FillsOneOfItsKind)
{
   struct { uint32_t src, dst, fourth; } rows[] = {
      { SVGA3D_R32G32B32_FLOAT, SVGA3D_R32G32B32A32_FLOAT, 0x3F800000 },
      { SVGA3D_R32G32B32_UINT, SVGA3D_R32G32B32A32_UINT, 1 },
   };
   for (const auto &r : rows) {
      Img src(r.src, 1, 1), dst(r.dst, 1, 1);
      for (int i = 0; i < 12; i++) {
         src.bytes[i] = (uint8_t)(i + 1);
      }
      SVGA3dCopyBox box = { 0, 0, 0, 1, 1, 1, 0, 0, 0 };
      SVGA3dSurface_CopyBox(&src.image, &dst.image, &box);
      EXPECT_EQ(memcmp(dst.bytes.data(), src.bytes.data(), 12), 0);
      EXPECT_EQ(dst.Get32(12), r.fourth);
   }
}

TEST(SVGA3dBltPackedYUV, EvenOriginsGoByGroupsOddOnesPerTexel)
{
   Img uyvy(SVGA3D_UYVY, 6, 1);
   const uint8_t groups[12] = { 90, 16, 240, 235, 128, 81, 128, 145, 54, 41, 34, 210 };
   memcpy(uyvy.bytes.data(), groups, 12);

   /* w = 5 from srcx 0: two whole groups, the fifth texel is not written. */
   Img dst(SVGA3D_X8R8G8B8, 6, 1);
   memset(dst.bytes.data(), 0xAA, dst.bytes.size());
   SVGA3dCopyBox box = { 0, 0, 0, 5, 1, 1, 0, 0, 0 };
   SVGA3dBlt_UYVYToXRGB(&uyvy.image, &dst.image, &box);
   EXPECT_EQ(dst.Get32(0), SVGA3dBlt_YUVToRGB(16, 90, 240));
   EXPECT_EQ(dst.Get32(4), SVGA3dBlt_YUVToRGB(235, 90, 240));
   EXPECT_EQ(dst.Get32(8), SVGA3dBlt_YUVToRGB(81, 128, 128));
   EXPECT_EQ(dst.Get32(12), SVGA3dBlt_YUVToRGB(145, 128, 128));
   EXPECT_EQ(dst.Get32(16), 0xAAAAAAAAu);

   /* srcx 1: the float path, which reads the texel's own Y with its group's chroma. */
   Img ref(SVGA3D_X8R8G8B8, 6, 1), got(SVGA3D_X8R8G8B8, 6, 1);
   SVGA3dCopyBox oddBox = { 0, 0, 0, 3, 1, 1, 1, 0, 0 };
   SVGA3dBlt_UYVYToXRGB(&uyvy.image, &got.image, &oddBox);
   for (uint32_t i = 0; i < 3; i++) {
      SDrawColor c = SDraw_Get(&uyvy.image, 1 + i, 0, 0);
      SDraw_Put(&ref.image, i, 0, 0, &c);
   }
   EXPECT_EQ(got.bytes, ref.bytes);

   /* YUY2 carries the same texels in its own order. */
   Img yuy2(SVGA3D_YUY2, 6, 1);
   SVGA3dCopyBox all = { 0, 0, 0, 6, 1, 1, 0, 0, 0 };
   SVGA3dSurface_CopyBox(&uyvy.image, &yuy2.image, &all);
   EXPECT_EQ(yuy2.bytes[0], 16);
   EXPECT_EQ(yuy2.bytes[1], 90);
   EXPECT_EQ(yuy2.bytes[2], 235);
   EXPECT_EQ(yuy2.bytes[3], 240);
   Img viaYuy2(SVGA3D_X8R8G8B8, 6, 1);
   SVGA3dSurface_CopyBox(&yuy2.image, &viaYuy2.image, &all);
   Img viaUyvy(SVGA3D_X8R8G8B8, 6, 1);
   SVGA3dSurface_CopyBox(&uyvy.image, &viaUyvy.image, &all);
   EXPECT_EQ(viaYuy2.bytes, viaUyvy.bytes);
}

TEST(SVGA3dBltPlanarYUV, YV12ToNV12ReadsBothChromaPlanesWhereTheLayoutPutsThem)
{
   /* 8x6 YV12, pitch 8: V rows 0,1 in byte-view row 6, V row 2 and U row 0 in row 7,
    * U rows 1,2 in row 8. Chroma (row 1, column 1). */
   Img yv12(SVGA3D_YV12, 8, 6), nv12(SVGA3D_NV12, 8, 6);
   yv12.bytes[6 * 8 + 4 + 1] = 0xE1;   /* V: right half of row 6 */
   yv12.bytes[8 * 8 + 1] = 0xD2;       /* U: left half of row 8 */
   yv12.bytes[2 * 8 + 2] = 0x33;       /* a luma byte of the block */
   SVGA3dCopyBox box = { 2, 2, 0, 2, 2, 1, 2, 2, 0 };
   SVGA3dSurface_CopyBox(&yv12.image, &nv12.image, &box);
   EXPECT_EQ(nv12.bytes[(6 + 1) * 8 + 2], 0xD2);
   EXPECT_EQ(nv12.bytes[(6 + 1) * 8 + 3], 0xE1);
   EXPECT_EQ(nv12.bytes[2 * 8 + 2], 0x33);

   /* And back: the same chroma lands in the same places. */
   Img back(SVGA3D_YV12, 8, 6);
   SVGA3dSurface_CopyBox(&nv12.image, &back.image, &box);
   EXPECT_EQ(back.bytes[6 * 8 + 5], 0xE1);
   EXPECT_EQ(back.bytes[8 * 8 + 1], 0xD2);
   EXPECT_EQ(back.bytes[2 * 8 + 2], 0x33);
}

/*
 * An odd destination row touches one chroma row more than the source has:
 * that row is left alone rather than filled from past the source's chroma.
 */
TEST(SVGA3dBltPlanarYUV, OriginsOfDifferentParityMoveOnlyTheChromaBothSidesHave)
{
   {
      Img yv12(SVGA3D_YV12, 10, 8), nv12(SVGA3D_NV12, 16, 10);
      for (size_t i = 0; i < yv12.bytes.size(); i++) {
         yv12.bytes[i] = (uint8_t)(i * 29 + 3);
      }
      /* NV12 16 x 10: chroma row 4 is byte-view row 14; the box's five pairs, bytes 0 .. 9. */
      memset(&nv12.bytes[14 * 16], 0x5A, 10);
      SVGA3dCopyBox box = { 1, 1, 0, 10, 8, 1, 0, 0, 0 };
      SVGA3dSurface_CopyBox(&yv12.image, &nv12.image, &box);
      for (int i = 0; i < 10; i++) {
         EXPECT_EQ(nv12.bytes[14 * 16 + i], 0x5A) << i;
      }
   }
   {
      Img nv12(SVGA3D_NV12, 8, 4), yv12(SVGA3D_YV12, 8, 6);
      for (size_t i = 0; i < nv12.bytes.size(); i++) {
         nv12.bytes[i] = (uint8_t)(i * 29 + 4);
      }
      /* YV12 8 x 6: chroma row 2 of the first plane at row 7, left half; of the second at row 8, right half. */
      memset(&yv12.bytes[7 * 8], 0x5A, 4);
      memset(&yv12.bytes[8 * 8 + 4], 0x5A, 4);
      SVGA3dCopyBox box = { 0, 1, 0, 8, 4, 1, 0, 0, 0 };
      SVGA3dSurface_CopyBox(&nv12.image, &yv12.image, &box);
      for (int i = 0; i < 4; i++) {
         EXPECT_EQ(yv12.bytes[7 * 8 + i], 0x5A) << i;
         EXPECT_EQ(yv12.bytes[8 * 8 + 4 + i], 0x5A) << i;
      }
   }
}

TEST(SVGA3dBltPlanarYUV, PlanarPackedRoundTripsAndMatchesTheTexelReader)
{
   for (uint32_t planar : { SVGA3D_NV12, SVGA3D_YV12 }) {
      for (uint32_t packed : { SVGA3D_UYVY, SVGA3D_YUY2 }) {
         Img p(planar, 20, 4), k(packed, 20, 4), p2(planar, 20, 4);
         for (size_t i = 0; i < p.bytes.size(); i++) {
            p.bytes[i] = (uint8_t)(i * 37 + 11);
         }
         SVGA3dCopyBox all = { 0, 0, 0, 20, 4, 1, 0, 0, 0 };
         SVGA3dSurface_CopyBox(&p.image, &k.image, &all);
         for (uint32_t y = 0; y < 4; y++) {
            for (uint32_t x = 0; x < 20; x++) {
               SDrawColor a = SDraw_Get(&p.image, x, y, 0), b = SDraw_Get(&k.image, x, y, 0);
               ASSERT_EQ(memcmp(&a, &b, sizeof a), 0) << planar << "->" << packed << " " << x
                                                      << "," << y;
            }
         }
         SVGA3dSurface_CopyBox(&k.image, &p2.image, &all);
         EXPECT_EQ(p2.bytes, p.bytes) << planar << "<-" << packed;
      }
   }
}

TEST(SVGA3dBltPlanarYUV, YV12WholeImageToXRGBUsesTheIntegerFormula)
{
   Img yv12(SVGA3D_YV12, 4, 2), out(SVGA3D_X8R8G8B8, 4, 2);
   const uint8_t bytes[12] = { 16, 60, 120, 235, 30, 90, 150, 200, /* V */ 100, 200,
                               /* U */ 50, 250 };
   memcpy(yv12.bytes.data(), bytes, 12);
   SVGA3dCopyBox all = { 0, 0, 0, 4, 2, 1, 0, 0, 0 };
   SVGA3dSurface_CopyBox(&yv12.image, &out.image, &all);
   EXPECT_EQ(out.Get32(0), SVGA3dBlt_YUVToRGB(16, 50, 100));
   EXPECT_EQ(out.Get32(12), SVGA3dBlt_YUVToRGB(235, 250, 200));
   EXPECT_EQ(out.Get32(16 + 4), SVGA3dBlt_YUVToRGB(90, 50, 100));
}

TEST(SVGA3dBltPlanarYUV, VectorAndScalarRowsAgree)
{
   uint8_t luma[40], chroma[40];
   for (int i = 0; i < 40; i++) {
      luma[i] = (uint8_t)(i * 7 + 1);
      chroma[i] = (uint8_t)(200 - i * 3);
   }
   for (uint32_t pairs = 1; pairs <= 17; pairs++) {
      uint8_t a[80] = {}, b[80] = {};
      SVGA3dBlt_NV12RowToYUY2(luma, chroma, a, pairs, true);
      SVGA3dBlt_NV12RowToYUY2(luma, chroma, b, pairs, false);
      EXPECT_EQ(memcmp(a, b, sizeof a), 0) << pairs;
      EXPECT_EQ(b[4 * (pairs - 1) + 2], luma[2 * pairs - 1]) << pairs;
   }
}

} // namespace

namespace {

/* Row widths 1..17 with every byte value: the grouped rows equal the one-pixel formula. */
TEST(SVGA3dBltPackedYUV, GroupedRowsEqualTheOnePixelFormula)
{
   for (uint32_t format : { SVGA3D_UYVY, SVGA3D_YUY2, SVGA3D_YV12 }) {
      for (uint32_t w = 2; w <= 18; w += (format == SVGA3D_YV12 ? 2 : 1)) {
         Img src(format, w, 2), dst(SVGA3D_X8R8G8B8, w, 2);
         for (size_t i = 0; i < src.bytes.size(); i++) {
            src.bytes[i] = (uint8_t)(i * 97 + w * 31);
         }
         src.bytes[0] = 0;
         src.bytes[1] = 255;
         SVGA3dCopyBox box = { 0, 0, 0, w, 2, 1, 0, 0, 0 };
         SVGA3dSurface_CopyBox(&src.image, &dst.image, &box);
         for (uint32_t y = 0; y < 2; y++) {
            for (uint32_t x = 0; x < (w & ~1u); x++) {
               uint8_t *Y, *U, *V;
               SDraw_YUVTexelPointers(format, src.bytes.data(), src.image.rowPitch, 2, x, y, &Y,
                                      &U, &V);
               ASSERT_EQ(dst.Get32((y * w + x) * 4), SVGA3dBlt_YUVToRGB(*Y, *U, *V))
                  << format << " w=" << w << " " << x << "," << y;
            }
         }
      }
   }
}

} // namespace

namespace {

const SVGA3dSurfaceFormat kVideoFormats[] = { SVGA3D_UYVY, SVGA3D_YUY2, SVGA3D_NV12, SVGA3D_YV12,
                                              SVGA3D_AYUV };
const SVGA3dSurfaceFormat kRGB32Formats[] = { SVGA3D_X8R8G8B8, SVGA3D_A8R8G8B8,
                                              SVGA3D_B8G8R8A8_UNORM, SVGA3D_B8G8R8X8_UNORM };

/* Every video format to and from 32-bit colour has a converter of its own. */
TEST(SVGA3dBltVideo, NoVideoPairGoesTexelByTexel)
{
   for (SVGA3dSurfaceFormat v : kVideoFormats) {
      for (SVGA3dSurfaceFormat c : kRGB32Formats) {
         if (SVGA3dBlt_CanConvert(v, c)) {
            EXPECT_FALSE(SVGA3dBlt_TakesTexelPath(v, c)) << v << " -> " << c;
         }
         if (SVGA3dBlt_CanConvert(c, v)) {
            EXPECT_FALSE(SVGA3dBlt_TakesTexelPath(c, v)) << c << " -> " << v;
         }
      }
   }
}

/* An image with a padded row pitch, filled with a seeded pattern. */
struct PaddedImg {
   std::vector<uint8_t> bytes;
   SVGA3dSurfaceImage image;

   PaddedImg(SVGA3dSurfaceFormat format, uint32_t w, uint32_t h, uint32_t pad, uint32_t seed)
   {
      const SVGA3dSurfaceDesc *desc = &g_SVGA3dSurfaceDescs[format];
      SVGA3dSize size = { w, h, 1 };
      uint32_t pitch = SVGA3dSurface_CalcPitch(desc, &size) + pad;
      bytes.resize((size_t)pitch * (2 * h + 2));
      uint32_t x = seed * 2654435761u + 1;
      for (uint8_t &b : bytes) {
         x = x * 1103515245u + 12345u;
         b = (uint8_t)(x >> 23);
      }
      image = { format, size, pitch, (uint32_t)bytes.size(), bytes.data() };
   }
};

/*
 * The converters give the bytes of the per-texel path, untouched bytes
 * included, for odd sizes, padded pitches and odd origins.
 */
TEST(SVGA3dBltVideo, ConvertersGiveThePerTexelBytes)
{
   const SVGA3dCopyBox boxes[] = {
      { 0, 0, 0, 37, 11, 1, 0, 0, 0 },   /* the whole image */
      { 3, 1, 0, 17, 7, 1, 5, 3, 0 },    /* odd origins on both sides */
      { 2, 2, 0, 20, 6, 1, 1, 4, 0 },    /* odd source x only */
      { 4, 0, 0, 33, 11, 1, 1, 0, 0 },   /* clipped by both images */
      { 1, 0, 0, 34, 11, 1, 2, 1, 0 },   /* even source x from an odd row */
      { 1, 3, 0, 1, 1, 1, 6, 5, 0 },     /* a single texel */
   };
   uint32_t seed = 1;
   for (SVGA3dSurfaceFormat v : kVideoFormats) {
      for (SVGA3dSurfaceFormat c : kRGB32Formats) {
         for (bool toRGB : { true, false }) {
            SVGA3dSurfaceFormat sf = toRGB ? v : c, df = toRGB ? c : v;
            /* These keep the integer formula of their own converters. */
            if (toRGB && (v == SVGA3D_UYVY || v == SVGA3D_YUY2 || v == SVGA3D_YV12) &&
                SVGA3dSurface_FormatsBitCompatible(c, SVGA3D_X8R8G8B8)) {
               continue;
            }
            for (uint32_t pad : { 0u, 6u }) {
               for (const SVGA3dCopyBox &box : boxes) {
                  PaddedImg src(sf, 37, 11, pad, seed);
                  PaddedImg got(df, 37, 11, pad, seed + 1), want(df, 37, 11, pad, seed + 1);
                  seed += 2;
                  SVGA3dSurface_CopyBox(&src.image, &got.image, &box);
                  SVGA3dCopyBox clipped;
                  ASSERT_TRUE(SVGA3dSurface_ClipCopyBox(&src.image.size, &want.image.size, &box,
                                                        &clipped));
                  if (v == SVGA3D_AYUV) {
                     SVGA3dBlt_ConvertTexelsRaw(&src.image, &want.image, &clipped);
                  } else {
                     SVGA3dBlt_ConvertTexels(&src.image, &want.image, &clipped);
                  }
                  ASSERT_EQ(got.bytes, want.bytes)
                     << sf << " -> " << df << " pad " << pad << " box at " << box.x << ","
                     << box.y << " from " << box.srcx << "," << box.srcy;
               }
            }
         }
      }
   }
}

/*
 * Every pair of the first two channels with a spread of the third, through
 * the per-texel formulas one texel at a time and through the rows: the
 * fast estimate must hand every texel near a rounding step to the exact
 * code. AYUV carries the three YUV bytes of a texel without sharing.
 */
TEST(SVGA3dBltVideo, RowsMatchThePerTexelPathOverTheByteRange)
{
   const uint32_t kThirdStep = 17;
   for (bool toRGB : { true, false }) {
      for (SVGA3dSurfaceFormat other : { SVGA3D_AYUV, SVGA3D_YUY2 }) {
         if (toRGB && other == SVGA3D_YUY2) {
            continue;   /* YUY2 to X8R8G8B8 keeps its integer formula */
         }
         SVGA3dSurfaceFormat rgb = toRGB ? SVGA3D_A8R8G8B8 : SVGA3D_X8R8G8B8;
         SVGA3dSurfaceFormat sf = toRGB ? other : rgb, df = toRGB ? rgb : other;
         PaddedImg src(sf, 256, 256, 0, 3);
         for (uint32_t third = 0; third < 256; third += kThirdStep) {
            for (uint32_t a = 0; a < 256; a++) {
               for (uint32_t b = 0; b < 256; b++) {
                  uint8_t *p = &src.bytes[(size_t)a * src.image.rowPitch + 4 * b];
                  p[0] = (uint8_t)b;
                  p[1] = (uint8_t)third;
                  p[2] = (uint8_t)a;
                  p[3] = (uint8_t)(a ^ b);
               }
            }
            PaddedImg got(df, 256, 256, 0, 4), want(df, 256, 256, 0, 4);
            SVGA3dCopyBox all = { 0, 0, 0, 256, 256, 1, 0, 0, 0 };
            SVGA3dSurface_CopyBox(&src.image, &got.image, &all);
            if (other == SVGA3D_AYUV) {
               SVGA3dBlt_ConvertTexelsRaw(&src.image, &want.image, &all);
            } else {
               SVGA3dBlt_ConvertTexels(&src.image, &want.image, &all);
            }
            ASSERT_EQ(got.bytes, want.bytes) << sf << " -> " << df << " third " << third;
         }
      }
   }
}

/*
 * Y, U, V triples through the rows that read video in place, against the
 * per-texel path. Texel x of row y carries Y = x mod 256; its pair (x mod
 * 256) / 2 = k in the column block m = x / 256 carries U = k + r + 64 m,
 * r its chroma row, and V = slice + 3 k (mod 256). With 64 rows and 256
 * slices AYUV meets every triple (and every alpha) once; the other
 * formats share the per-texel arithmetic and take every step-th slice.
 * 1030 texels a row cross the rows' inner stretches and end in a tail; a
 * box from an odd column covers the rows through Y, U, V bytes.
 */
TEST(SVGA3dBltVideo, YUVTriplesMatchThePerTexelPath)
{
   struct Case {
      SVGA3dSurfaceFormat src, dst;
      uint32_t sliceStep;
   };
   const Case cases[] = {
      { SVGA3D_AYUV, SVGA3D_A8R8G8B8, 1 },   /* alpha from the source */
      { SVGA3D_NV12, SVGA3D_X8R8G8B8, 17 },  /* byte 3 kept */
      { SVGA3D_UYVY, SVGA3D_A8R8G8B8, 17 },  /* alpha opaque */
      { SVGA3D_YUY2, SVGA3D_B8G8R8A8_UNORM, 17 },
      { SVGA3D_YV12, SVGA3D_A8R8G8B8, 17 },
      { SVGA3D_NV12, SVGA3D_B8G8R8A8_UNORM, 17 },
      { SVGA3D_AYUV, SVGA3D_X8R8G8B8, 17 },
      { SVGA3D_YV12, SVGA3D_B8G8R8X8_UNORM, 17 },   /* parts of the image only */
   };
   const uint32_t W = 1030, H = 64;
   for (const Case &t : cases) {
      bool planar = t.src == SVGA3D_NV12 || t.src == SVGA3D_YV12;
      PaddedImg src(t.src, W, H, 0, 1);
      for (uint32_t slice = 0; slice < 256; slice += t.sliceStep) {
         for (uint32_t y = 0; y < H; y++) {
            uint32_t r = planar ? y / 2 : y;
            for (uint32_t x = 0; x < W; x++) {
               uint32_t k = (x % 256) / 2, m = x / 256;
               uint8_t Y = (uint8_t)(planar && (y & 1) ? x * 7 + y : x);
               uint8_t U = (uint8_t)(k + r + 64 * m), V = (uint8_t)(slice + 3 * k);
               if (t.src == SVGA3D_AYUV) {
                  uint8_t *p = &src.bytes[(size_t)y * src.image.rowPitch + 4 * x];
                  p[0] = V;
                  p[1] = U;
                  p[2] = Y;
                  p[3] = (uint8_t)(x * 5 + y);
               } else {
                  uint8_t *py, *pu, *pv;
                  SDraw_YUVTexelPointers(t.src, src.bytes.data(), src.image.rowPitch, H, x, y,
                                         &py, &pu, &pv);
                  *py = Y;
                  *pu = U;
                  *pv = V;
               }
            }
         }
         SVGA3dCopyBox boxes[] = { { 0, 0, 0, W, H, 1, 0, 0, 0 }, { 2, 1, 0, W - 7, 3, 1, 3, 5, 0 } };
         for (const SVGA3dCopyBox &box : boxes) {
            if (t.dst == SVGA3D_B8G8R8X8_UNORM && box.w == W) {
               continue;   /* the whole image keeps the integer formula */
            }
            PaddedImg got(t.dst, W, H, 0, slice), want(t.dst, W, H, 0, slice);
            SVGA3dSurface_CopyBox(&src.image, &got.image, &box);
            if (t.src == SVGA3D_AYUV) {
               SVGA3dBlt_ConvertTexelsRaw(&src.image, &want.image, &box);
            } else {
               SVGA3dBlt_ConvertTexels(&src.image, &want.image, &box);
            }
            ASSERT_EQ(got.bytes, want.bytes) << t.src << " -> " << t.dst << " slice " << slice
                                             << " box from " << box.srcx;
         }
      }
   }
}

/*
 * Colour into video against the per-texel path: texel x of row y carries
 * B = x mod 256, G = y + 64 (x / 256) and R = slice (mod 256), alpha
 * x * 5 + y. With 64 rows and 256 slices every triple (and every alpha)
 * meets AYUV's rounded Y, U, V and YV12's truncated luma once; the other
 * pairs take every step-th slice. Rows of 1030 texels cross the inner
 * stretches; a box from odd columns and rows covers the row tails.
 */
TEST(SVGA3dBltVideo, ColourTriplesMatchThePerTexelPath)
{
   struct Case {
      SVGA3dSurfaceFormat src, dst;
      uint32_t sliceStep;
   };
   const Case cases[] = {
      { SVGA3D_A8R8G8B8, SVGA3D_AYUV, 1 },   /* alpha from the source */
      { SVGA3D_X8R8G8B8, SVGA3D_AYUV, 17 },  /* alpha opaque */
      { SVGA3D_B8G8R8A8_UNORM, SVGA3D_NV12, 17 },
      { SVGA3D_X8R8G8B8, SVGA3D_YV12, 1 },
      { SVGA3D_A8R8G8B8, SVGA3D_UYVY, 17 },
      { SVGA3D_B8G8R8X8_UNORM, SVGA3D_YUY2, 17 },
   };
   const uint32_t W = 1030, H = 64;
   for (const Case &t : cases) {
      PaddedImg src(t.src, W, H, 0, 1);
      for (uint32_t slice = 0; slice < 256; slice += t.sliceStep) {
         for (uint32_t y = 0; y < H; y++) {
            for (uint32_t x = 0; x < W; x++) {
               uint8_t *p = &src.bytes[(size_t)y * src.image.rowPitch + 4 * x];
               p[0] = (uint8_t)x;
               p[1] = (uint8_t)(y + 64 * (x / 256));
               p[2] = (uint8_t)slice;
               p[3] = (uint8_t)(x * 5 + y);
            }
         }
         SVGA3dCopyBox boxes[] = { { 0, 0, 0, W, H, 1, 0, 0, 0 }, { 2, 2, 0, W - 7, 5, 1, 3, 5, 0 } };
         for (const SVGA3dCopyBox &box : boxes) {
            PaddedImg got(t.dst, W, H, 0, slice), want(t.dst, W, H, 0, slice);
            SVGA3dSurface_CopyBox(&src.image, &got.image, &box);
            SVGA3dCopyBox clipped;
            ASSERT_TRUE(SVGA3dSurface_ClipCopyBox(&src.image.size, &want.image.size, &box,
                                                  &clipped));
            if (t.dst == SVGA3D_AYUV) {
               SVGA3dBlt_ConvertTexelsRaw(&src.image, &want.image, &clipped);
            } else {
               SVGA3dBlt_ConvertTexels(&src.image, &want.image, &clipped);
            }
            ASSERT_EQ(got.bytes, want.bytes) << t.src << " -> " << t.dst << " slice " << slice
                                             << " box from " << box.srcx;
         }
      }
   }
}

/* Hand-computed texels of the float formula at the ends of the ranges. */
TEST(SVGA3dBltVideo, FloatFormulaAtTheEndsOfTheRanges)
{
   /* NV12 2x2, Y 16 and 235 with neutral chroma, into X8R8G8B8 (byte 3 kept). */
   PaddedImg nv12(SVGA3D_NV12, 2, 2, 0, 7);
   nv12.bytes[0] = 16;
   nv12.bytes[1] = 235;
   nv12.bytes[2] = 16;
   nv12.bytes[3] = 235;
   nv12.bytes[4] = 128;
   nv12.bytes[5] = 128;
   PaddedImg xrgb(SVGA3D_X8R8G8B8, 2, 2, 0, 9);
   memset(xrgb.bytes.data(), 0x5A, xrgb.bytes.size());
   SVGA3dCopyBox all = { 0, 0, 0, 2, 2, 1, 0, 0, 0 };
   SVGA3dSurface_CopyBox(&nv12.image, &xrgb.image, &all);
   const uint8_t dark[4] = { 1, 0, 1, 0x5A };     /* y = 0.000287: B 1.59, G < 0, R 1.37 */
   const uint8_t light[4] = { 255, 255, 255, 0x5A };   /* y = 1.0042, clamped */
   EXPECT_EQ(memcmp(&xrgb.bytes[0], dark, 4), 0);
   EXPECT_EQ(memcmp(&xrgb.bytes[4], light, 4), 0);
   EXPECT_EQ(memcmp(&xrgb.bytes[8], dark, 4), 0);

   /* Black and white X8R8G8B8 into YUY2: Y 15 and 234 (truncated), chroma 127. */
   PaddedImg bw(SVGA3D_X8R8G8B8, 2, 1, 0, 3);
   memset(bw.bytes.data(), 0, 4);
   memset(bw.bytes.data() + 4, 0xFF, 4);
   PaddedImg yuy2(SVGA3D_YUY2, 2, 1, 0, 5);
   SVGA3dCopyBox row = { 0, 0, 0, 2, 1, 1, 0, 0, 0 };
   SVGA3dSurface_CopyBox(&bw.image, &yuy2.image, &row);
   const uint8_t group[4] = { 15, 127, 234, 127 };
   EXPECT_EQ(memcmp(yuy2.bytes.data(), group, 4), 0);

   /* AYUV rounds instead: chroma 127.5 + 0.5 gives 128, Y 234.58 stays 234, alpha opaque. */
   PaddedImg ayuv(SVGA3D_AYUV, 2, 1, 0, 5);
   SVGA3dSurface_CopyBox(&bw.image, &ayuv.image, &row);
   const uint8_t white[4] = { 128, 128, 234, 255 };
   EXPECT_EQ(memcmp(&ayuv.bytes[4], white, 4), 0);
}

} // namespace
