/*
 * Tests of the software texel codec: values computed by hand from the
 * channel coding rules, not by the code under test.
 */
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <vector>

#include "logLines.h"
#include "sDraw.h"
#include "svga3dNames.h"

namespace {

// Checks the reading, writing and drawing of texels against bits and colours derived by hand.
// Table-driven tests look up a format's descriptor with Desc, which doesn't check its index, and
// pass it with a small raw texel to the put and get calls; Word turns stored bytes into a number
// to compare. Other tests wrap a local array in a surface image and use the calls that take
// coordinates, covering sRGB, video layouts, clears, rectangles and logging. A final sweep writes,
// reads and rewrites colours in the drawable formats.
const SVGA3dSurfaceDesc *
Desc(uint32_t format)
{
   return &g_SVGA3dSurfaceDescs[format];
}

// Reads n bytes, at most 4, as a little-endian number. v starts at zero so the bytes not copied
// don't disturb the result: 00 7C with n = 2 gives 0x7C00.
uint32_t
Word(const uint8_t *p, int n)
{
   uint32_t v = 0;
   memcpy(&v, p, n);
   return v;
}

struct PutCase {
   const char *name;
   uint32_t format;
   SDrawColor color;
   int bytes;          /* how many bytes of the texel to check */
   uint32_t expected;
};

TEST(SDrawPutRaw, StoresHandComputedBits)
{
   const float nan = NAN;
   // 0.5 * 255 = 127.5 rounds up to 128. Signed -1 is stored as -127, not -128. 1.00048828125 is 1
   // + 2^-11, midway between the halves 0x3C00 and 0x3C01, so it tells rounding away from rounding
   // to even. 70000 exceeds the largest half, 65504, and becomes infinity, while the 11- and
   // 10-bit floats stop at their largest finite value. The extended range stores 384 + 510 *
   // value.
   const PutCase cases[] = {
      { "UnormHalfRoundsUp", SVGA3D_R8G8B8A8_UNORM, { 0.5f, 0, 0, 0 }, 1, 128 },
      { "UnormAboveOneSaturates", SVGA3D_R8G8B8A8_UNORM, { 1.5f, 0, 0, 0 }, 1, 255 },
      { "UnormNaNIsZero", SVGA3D_R8G8B8A8_UNORM, { nan, 0, 0, 0 }, 1, 0 },
      { "SnormMinusOneIsMinus127", SVGA3D_R8_SNORM, { -1.0f, 0, 0, 0 }, 1, 0x81 },
      { "HalfOverflowIsInfinity", SVGA3D_R16_FLOAT, { 70000.0f, 0, 0, 0 }, 2, 0x7C00 },
      { "HalfTieRoundsAway", SVGA3D_R16_FLOAT, { 1.00048828125f, 0, 0, 0 }, 2, 0x3C01 },
      { "HalfTinyIsZero", SVGA3D_R16_FLOAT, { 1e-14f, 0, 0, 0 }, 2, 0 },
      { "HalfSmallestSubnormal", SVGA3D_R16_FLOAT, { 0x1p-24f, 0, 0, 0 }, 2, 0x0001 },
      { "HalfQuietNaN", SVGA3D_R16_FLOAT, { nan, 0, 0, 0 }, 2, 0x7E00 },
      { "SmallFloatNegativeIsZero", SVGA3D_R11G11B10_FLOAT, { -2.0f, -2.0f, -2.0f, 0 }, 4, 0 },
      { "SmallFloatHugeIsLargestFinite", SVGA3D_R11G11B10_FLOAT, { 1e6f, 1e6f, 1e6f, 0 }, 4,
        0x7BFu | 0x7BFu << 11 | 0x3DFu << 22 },
      { "SmallFloatOne", SVGA3D_R11G11B10_FLOAT, { 1.0f, 1.0f, 1.0f, 0 }, 4,
        0x3C0u | 0x3C0u << 11 | 0x1E0u << 22 },
      { "ExtendedRangeZeroIsBias", SVGA3D_R10G10B10_XR_BIAS_A2_UNORM, { 0, 0, 0, 1 }, 4,
        384u | 384u << 10 | 384u << 20 | 3u << 30 },
      { "SrgbHalfIsBC", SVGA3D_B8G8R8A8_UNORM_SRGB, { 0.5f, 0, 0, 1 }, 4, 0xFF000000u | 0xBCu << 16 },
   };
   for (const PutCase &c : cases) {
      // A fresh zeroed texel for each case, since writes keep the bits outside the format's
      // fields. 16 bytes hold four 32-bit channels.
      uint8_t texel[16] = {};
      SDraw_PutRaw(texel, Desc(c.format), &c.color);
      EXPECT_EQ(Word(texel, c.bytes), c.expected) << c.name;
   }
}

struct GetCase {
   const char *name;
   uint32_t format;
   uint32_t bits;
   SDrawColor expected;
};

TEST(SDrawGetRaw, ReadsHandComputedValues)
{
   // Channels a format lacks read as 0, and a missing alpha as 1. -128 / 127 would fall below -1,
   // so 0x80 and 0x81 both give -1. Luminance 51 is 51 / 255 = 0.2. In 0xF5 the low nibble is
   // luminance and the high one alpha. Depth arrives in r and stencil in g. For the extended
   // range, (894 - 384) / 510 = 1, and the two alpha bits are left zero.
   const GetCase cases[] = {
      { "UintIsNormalised", SVGA3D_R8_UINT, 255, { 1.0f, 0, 0, 1.0f } },
      { "SnormMinus128ReadsMinusOne", SVGA3D_R8_SNORM, 0x80, { -1.0f, 0, 0, 1.0f } },
      { "SnormMinus127ReadsMinusOne", SVGA3D_R8_SNORM, 0x81, { -1.0f, 0, 0, 1.0f } },
      { "HalfSubnormal", SVGA3D_R16_FLOAT, 0x0001, { 0x1p-24f, 0, 0, 1.0f } },
      { "Luminance8FillsRGB", SVGA3D_LUMINANCE8, 51, { 0.2f, 0.2f, 0.2f, 1.0f } },
      { "Luminance4Alpha4", SVGA3D_LUMINANCE4_ALPHA4, 0xF5, { 5 / 15.0f, 5 / 15.0f, 5 / 15.0f, 1.0f } },
      { "DepthStencil", SVGA3D_D24_UNORM_S8_UINT, 0xFF000000u | 0xFFFFFFu,
        { 1.0f, 1.0f, 0, 1.0f } },
      { "ExtendedRangeBiasReadsZero", SVGA3D_R10G10B10_XR_BIAS_A2_UNORM,
        384u | 894u << 10 | 384u << 20, { 0, 1.0f, 0, 0 } },
   };
   for (const GetCase &c : cases) {
      uint8_t texel[8] = {};
      memcpy(texel, &c.bits, 4);
      SDrawColor got = SDraw_GetRaw(texel, Desc(c.format));
      EXPECT_FLOAT_EQ(got.r, c.expected.r) << c.name;
      EXPECT_FLOAT_EQ(got.g, c.expected.g) << c.name;
      EXPECT_FLOAT_EQ(got.b, c.expected.b) << c.name;
      EXPECT_FLOAT_EQ(got.a, c.expected.a) << c.name;
   }
}

TEST(SDrawGetRaw, SmallFloatsDecodeSubnormalsAndInfinity)
{
   // Both layouts have a 5-bit exponent with bias 15; the mantissa is 6 bits here and 5 bits in
   // the 10-bit form. So 15 << 6 = 0x3C0 is 1, and the smallest subnormal is 2^-14 / 64 = 2^-20.
   EXPECT_EQ(SDraw_Float11ToFloat(0x3C0), 1.0f);
   EXPECT_EQ(SDraw_Float11ToFloat(1), 0x1p-20f);
   EXPECT_TRUE(isinf(SDraw_Float11ToFloat(0x7C0)));
   EXPECT_TRUE(isnan(SDraw_Float11ToFloat(0x7C1)));
   EXPECT_EQ(SDraw_Float10ToFloat(0x1E0), 1.0f);
   EXPECT_EQ(SDraw_Float10ToFloat(1), 0x1p-19f);
   // Exponent 30 and mantissa 31 give 2^15 * (1 + 31/32) = 64512, the largest finite 10-bit value.
   EXPECT_EQ(SDraw_Float10ToFloat(0x3DF), 64512.0f);
}

TEST(SDrawPutRaw, LeavesBitsOutsideTheFieldsAlone)
{
   /* X8R8G8B8 has no alpha field: the X byte keeps its value. */
   uint8_t texel[4] = { 0, 0, 0, 0x5A };
   // The alpha of 0 has no field to go to; if it were written, the top byte would lose its 0x5A.
   SDrawColor c = { 1.0f, 0.0f, 1.0f, 0.0f };
   SDraw_PutRaw(texel, Desc(SVGA3D_X8R8G8B8), &c);
   EXPECT_EQ(Word(texel, 4), 0x5AFF00FFu);

   /* A 5-bit field in the middle of a 16-bit word. */
   uint8_t w[2] = { 0xFF, 0xFF };
   // Width 6 at bit 5 covers bits 5 to 10, so clearing the field leaves 0xFFFF & ~0x07E0 = 0xF81F.
   // The field crosses the byte boundary, so both bytes change.
   SDraw_PutChannel(0.0f, SDRAW_CODING_UNORM, 6, 5, w);
   EXPECT_EQ(Word(w, 2), 0xF81Fu);
}

TEST(SDrawSrgb, ByteBCReadsAboutHalfAndHalfWritesBC)
{
   uint8_t texel[4] = { 0, 0, 0xBC, 0xFF };   /* B8G8R8A8: red is byte 2 */
   SVGA3dSurfaceImage image = { SVGA3D_B8G8R8A8_UNORM_SRGB, { 1, 1, 1 }, 4, 4, texel };
   SDrawColor c = SDraw_Get(&image, 0, 0, 0);
   // The byte 0xBC decodes to about 0.503, not exactly 0.5, hence the tolerance. Encoding 0.5
   // gives about 187.5, which rounds to 188 = 0xBC again.
   EXPECT_NEAR(c.r, 0.5f, 0.005f);
   SDrawColor half = { 0.5f, 0.0f, 0.0f, 1.0f };
   SDraw_Put(&image, 0, 0, 0, &half);
   EXPECT_EQ(texel[2], 0xBC);
   // NaN must come out as 0, and input above 1 is limited to 1.
   EXPECT_EQ(SDraw_LinearToSRGB(NAN), 0.0f);
   EXPECT_EQ(SDraw_SRGBToLinear(2.0f), 1.0f);
}

TEST(SDrawYUV, NV12ReadsChromaOfItsTwoByTwoBlock)
{
   /* 8x8 NV12, pitch 8: chroma rows start at byte 64. */
   std::vector<uint8_t> data(8 * 12, 0);
   // Eight luma rows and four chroma rows of 8 bytes make the 96 bytes of the slice.
   SVGA3dSurfaceImage image = { SVGA3D_NV12, { 8, 8, 1 }, 8, 8 * 12, data.data() };
   uint8_t *Y, *U, *V;
   // Texel (3, 5) belongs to the chroma block in column 1, row 2. Each block takes a U, V byte
   // pair, so U is at 64 + 2 * 8 + 2 = 82 and V follows at 83.
   SDraw_YUVTexelPointers(SVGA3D_NV12, data.data(), 8, 8, 3, 5, &Y, &U, &V);
   EXPECT_EQ(Y - data.data(), 5 * 8 + 3);
   EXPECT_EQ(U - data.data(), 64 + 2 * 8 + 2);
   EXPECT_EQ(V - U, 1);

   // Luma 235 with both chroma bytes at 128 is white in video range, where luma runs from 16 to
   // 235; read as full range it would fall short of 1.
   data[5 * 8 + 3] = 235;
   data[64 + 2 * 8 + 2] = 128;
   data[64 + 2 * 8 + 3] = 128;
   SDrawColor c = SDraw_Get(&image, 3, 5, 0);
   EXPECT_NEAR(c.r, 1.0f, 0.01f);
   EXPECT_NEAR(c.g, 1.0f, 0.01f);
   EXPECT_NEAR(c.b, 1.0f, 0.01f);
   EXPECT_EQ(c.a, 1.0f);
}

TEST(SDrawYUV, VideoWritesKeepTheLowByteAndRefuseNaN)
{
   uint8_t data[4] = { 0xEE, 0xEE, 0xEE, 0xEE };
   SVGA3dSurfaceImage image = { SVGA3D_YUY2, { 2, 1, 1 }, 4, 4, data };
   SDrawColor black = { 0, 0, 0, 1 };
   // The two texels share the U and V in bytes 1 and 3 but have their own luma in bytes 0 and 2.
   // Writing x = 1 must therefore leave byte 0 at 0xEE.
   SDraw_Put(&image, 1, 0, 0, &black);
   /* Y = 0.0625 * 255 = 15.9 -> 15; U = V = 0.5 * 255 = 127.5 -> 127 (no rounding). */
   EXPECT_EQ(data[0], 0xEE);
   EXPECT_EQ(data[1], 127);
   EXPECT_EQ(data[2], 15);
   EXPECT_EQ(data[3], 127);
   // Converting a NaN or an out-of-range float to an integer is undefined in C++, so such values
   // have to be caught before the conversion. The luma byte is expected to be 0.
   SDrawColor bad = { NAN, 1e30f, -1e30f, 1 };
   SDraw_Put(&image, 0, 0, 0, &bad);   /* must not be an undefined conversion */
   EXPECT_EQ(data[0], 0);
}

TEST(SDrawYUV, PackedAndPlanarPointersFollowTheirByteOrders)
{
   // Left uninitialised, as only addresses within it are compared and no texel is read.
   uint8_t base[256];
   uint8_t *Y, *U, *V;
   // x = 3 is the second texel of the pair starting at byte 4 of its row. UYVY order puts U, Y0,
   // V, Y1 at 4 to 7, so its luma is byte 7; YUY2 order below puts it at 6.
   SDraw_YUVTexelPointers(SVGA3D_UYVY, base, 16, 4, 3, 1, &Y, &U, &V);
   EXPECT_EQ(Y - base, 16 + 7);
   EXPECT_EQ(U - base, 16 + 4);
   EXPECT_EQ(V - base, 16 + 6);
   SDraw_YUVTexelPointers(SVGA3D_YUY2, base, 16, 4, 3, 1, &Y, &U, &V);
   EXPECT_EQ(Y - base, 16 + 6);
   EXPECT_EQ(U - base, 16 + 5);
   EXPECT_EQ(V - base, 16 + 7);
   /* YV12 8x4, pitch 8: V at 32, U one quarter-plane (8 bytes) later. */
   SDraw_YUVTexelPointers(SVGA3D_YV12, base, 8, 4, 5, 3, &Y, &U, &V);
   // Chroma is halved both ways: (5, 3) maps to column 2, row 1 of planes with a pitch of 4. V is
   // at 32 + 4 + 2 = 38 and U, 8 bytes on, at 46.
   EXPECT_EQ(Y - base, 3 * 8 + 5);
   EXPECT_EQ(V - base, 32 + 1 * 4 + 2);
   EXPECT_EQ(U - base, 32 + 1 * 4 + 2 + 8);
}

TEST(SDrawAYUV, RoundTripsGrey)
{
   uint8_t texel[4] = {};
   SDrawColor grey = { 0.5f, 0.5f, 0.5f, 1.0f };
   SDraw_PutRaw(texel, Desc(SVGA3D_AYUV), &grey);
   // This write rounds, so 127.5 becomes 128, unlike the video writes above, which truncate to
   // 127.
   EXPECT_EQ(texel[0], 128);   /* V */
   EXPECT_EQ(texel[1], 128);   /* U */
   EXPECT_EQ(texel[3], 255);
   SDrawColor back = SDraw_GetRaw(texel, Desc(SVGA3D_AYUV));
   EXPECT_NEAR(back.r, 0.5f, 0.01f);
   EXPECT_NEAR(back.b, 0.5f, 0.01f);
}

TEST(SDrawClear, LeavesRowPaddingAlone)
{
   uint8_t data[8 * 2];
   memset(data, 0xEE, sizeof data);
   // The width is 3 but the pitch is 8, so five bytes at the end of each row are padding and must
   // keep 0xEE.
   SVGA3dSurfaceImage image = { SVGA3D_R8_UNORM, { 3, 2, 1 }, 8, 16, data };
   SDraw_ClearImage(&image);
   for (int row = 0; row < 2; row++) {
      for (int i = 0; i < 8; i++) {
         EXPECT_EQ(data[row * 8 + i], i < 3 ? 0 : 0xEE) << row << "," << i;
      }
   }
   SVGA3dSurfaceImage none = image;
   // With no data the clear has to return without writing, even though the size and pitch still
   // describe a full image.
   none.data = nullptr;
   SDraw_ClearImage(&none);
}

TEST(SDrawRects, FillLineAndGradientWriteOnlyTheirTexels)
{
   uint8_t data[4 * 4] = {};
   SVGA3dSurfaceImage image = { SVGA3D_R8_UNORM, { 4, 4, 1 }, 4, 16, data };
   SDrawColor one = { 1, 1, 1, 1 };
   // Both end points are drawn: rows 1 to 3 of column 2 are bytes 6, 10 and 14.
   SDraw_DrawLine(&image, 2, 3, 2, 1, &one);   /* vertical, ends swapped */
   SDraw_FillRect(&image, 0, 0, 0, 2, 1, &one);
   const uint8_t expected[16] = { 255, 255, 0, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0 };
   EXPECT_EQ(memcmp(data, expected, 16), 0);

   /* A rectangle whose end wraps past 2^32 holds no texel. */
   SDraw_FillRect(&image, 0xFFFFFFFEu, 0, 0, 4, 1, &one);
   SDraw_FillRect(&image, 0, 0xFFFFFFFEu, 0, 1, 4, &one);
   EXPECT_EQ(memcmp(data, expected, 16), 0);

   /* Gradient of 3 rows: both fractions divide by rows - 1 = 2. */
   memset(data, 0, sizeof data);
   SDrawColor a = { 1, 0, 0, 0 }, b = { 0, 0, 0, 0 };
   // Row 0 shows the red of the first colour growing with x: 0, 1/2, 1, then 3/2 limited to 1. The
   // width of 4 plays no part in the divisor.
   SDraw_DrawGradient(&image, 0, 0, 4, 3, &a, &b);
   EXPECT_EQ(data[0], 0);
   EXPECT_EQ(data[1], 128);
   EXPECT_EQ(data[2], 255);
   EXPECT_EQ(data[3], 255);   /* 3/2 clamps to 1 */
   EXPECT_EQ(data[12], 0);    /* row 3 untouched */
}

TEST(SDrawDeathTest, RefusesWhatItCannotAddress)
{
   uint8_t data[64] = {};
   SVGA3dSurfaceImage wide = { SVGA3D_R32G32B32_FLOAT, { 1, 1, 1 }, 12, 12, data };
   EXPECT_DEATH(SDraw_Log(&wide), "SDraw: SDraw_Log: format .* not supported");
   SVGA3dSurfaceImage dxt = { SVGA3D_DXT1, { 4, 4, 1 }, 8, 8, data };
   EXPECT_DEATH(SDraw_Get(&dxt, 0, 0, 0), "SDraw: SDraw_Get: format .* not supported");
   // The rectangle itself fits and R8_UNORM is drawable; the depth of 2 is what gets refused.
   SVGA3dSurfaceImage deep = { SVGA3D_R8_UNORM, { 2, 2, 2 }, 2, 4, data };
   SDrawColor c = {};
   EXPECT_DEATH(SDraw_FillRect(&deep, 0, 0, 0, 1, 1, &c), "VERIFY lib/svga/sDraw(\\.cpp)?:[0-9]+");
   EXPECT_DEATH(SDraw_PutChannel(0.5f, SDRAW_CODING_FLOAT, 24, 0, data),
                "NOT_IMPLEMENTED lib/svga/sDraw(\\.cpp)?:[0-9]+");
}

TEST(SDrawFormats, AccessibleAndDrawableSets)
{
   // Drawable is the narrower set: no row is drawable without being accessible, and the two video
   // formats are accessible only. Buffers, block-compressed, typeless and shared-exponent formats
   // are neither.
   struct { uint32_t format; bool accessible, drawable; } rows[] = {
      { SVGA3D_A8R8G8B8, true, true },   { SVGA3D_R16_FLOAT, true, true },
      { SVGA3D_NV12, true, false },      { SVGA3D_UYVY, true, false },
      { SVGA3D_BUFFER, false, false },   { SVGA3D_DXT1, false, false },
      { SVGA3D_R8G8B8A8_TYPELESS, false, false }, { SVGA3D_R9G9B9E5_SHAREDEXP, false, false },
      { SVGA3D_FORMAT_DEAD1, false, false },
   };
   for (const auto &r : rows) {
      EXPECT_EQ(SDraw_IsAccessibleFormat(r.format), r.accessible) << r.format;
      EXPECT_EQ(SDraw_IsDrawableFormat(r.format), r.drawable) << r.format;
   }
}

} // namespace

namespace {

TEST(SDrawLog, DumpsTexelBitsPerRow)
{
   nvltest::LogLines *log = nvltest::LogLines::Shared();
   uint16_t r16[4] = { 0x0001, 0xABCD, 0x1234, 0xFFFF };
   SVGA3dSurfaceImage image = { SVGA3D_R16_UNORM, { 2, 2, 1 }, 4, 8, r16 };
   log->Clear();
   SDraw_Log(&image);
   // Each texel prints as one number, so 0x0001, stored as 01 00, appears as 0001. A space follows
   // every value, including the last of a row.
   EXPECT_TRUE(log->Has("0001 ABCD \n1234 FFFF \n")) << log->Text();

   uint8_t uyvy[8] = { 1, 2, 3, 4, 5, 6, 7, 8 };
   SVGA3dSurfaceImage packed = { SVGA3D_UYVY, { 4, 1, 1 }, 8, 8, uyvy };
   log->Clear();
   SDraw_Log(&packed);
   // The packed format prints its four-byte pairs in memory order instead, giving two groups for
   // four texels.
   EXPECT_TRUE(log->Has("01020304 05060708 \n")) << log->Text();

   uint64_t wide = 0x1122334455667788ull;
   SVGA3dSurfaceImage w64 = { SVGA3D_R16G16B16A16_UNORM, { 1, 1, 1 }, 8, 8, &wide };
   log->Clear();
   SDraw_Log(&w64);
   EXPECT_TRUE(log->Has("1122334455667788 \n")) << log->Text();
}

} // namespace

namespace {

/*
 * Every drawable format: writing what was read back from a write gives the
 * same bits, so reader and writer agree on every field's place and coding.
 */
TEST(SDrawFormats, ReadBackOfAWriteWritesTheSameBits)
{
   const SDrawColor colors[] = {
      { 0.25f, 0.5f, 0.75f, 1.0f }, { 0.0f, 1.0f, 0.125f, 0.5f }, { 0.9f, 0.1f, 0.3f, 0.0f },
   };
   int checked = 0;
   for (uint32_t f = 1; f < SVGA3D_FORMAT_MAX; f++) {
      if (!SDraw_IsDrawableFormat(f)) {
         continue;
      }
      const SVGA3dSurfaceDesc *desc = Desc(f);
      for (const SDrawColor &c : colors) {
         // Both buffers start at zero so that bits no field covers, such as an X byte, compare
         // equal.
         uint8_t first[16] = {}, second[16] = {};
         SDraw_PutRaw(first, desc, &c);
         SDrawColor back = SDraw_GetRaw(first, desc);
         SDraw_PutRaw(second, desc, &back);
         // The bits are compared rather than the colours, since the first write already rounds:
         // 0.9 in a narrow field doesn't read back as 0.9. Only the format's own bytes count.
         EXPECT_EQ(memcmp(first, second, desc->bytesPerBlock), 0) << SVGA3d_FormatName(f);
      }
      checked++;
   }
   // Without this the test would pass on an empty loop if the drawable check refused everything.
   EXPECT_GT(checked, 90);
}

} // namespace
