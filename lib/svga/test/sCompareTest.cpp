/*
 * Tests of the image comparison: masks, tolerances and error measures on
 * small images made here.
 */
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <vector>

#include "logLines.h"
#include "sCompare.h"

namespace {

// Runs the comparison calls on images of a few texels whose differing bits are picked by hand, and
// checks the verdicts and measures against numbers worked out beside them. Img owns the texel
// bytes and carries a surface image that points at them, so a test edits the bytes, directly or
// through Set32, and passes the surface image on. Most tests start from two equal zeroed images
// and change one texel, so a wrong result points at one rule. The verbose test also reads a shared
// log, which it must clear before each case.
struct Img {
   std::vector<uint8_t> bytes;
   SVGA3dSurfaceImage image;

   // The bytes start at zero, and rows are packed: the pitch is w * bpp with no padding.
   Img(uint32_t format, uint32_t w, uint32_t h, uint32_t bpp)
      : bytes((size_t)w * h * bpp, 0)
   {
      // bytes is declared before image, so its storage exists by the time data() is taken. The
      // pointer stays good only while the vector isn't resized.
      image = { format, { w, h, 1 }, w * bpp, w * h * bpp, bytes.data() };
   }
   void Set32(uint32_t x, uint32_t y, uint32_t v)
   {
      // The factor 4 ties this to formats of four bytes per texel. In a 16-wide image (3, 3)
      // starts at byte (3 * 16 + 3) * 4 = 204.
      memcpy(&bytes[(y * image.size.width + x) * 4], &v, 4);
   }
   uint32_t Get32(uint32_t x, uint32_t y) const
   {
      uint32_t v;
      memcpy(&v, &bytes[(y * image.size.width + x) * 4], 4);
      return v;
   }
};

TEST(SCompareExact, IgnoresBitsThatDoNotMatter)
{
   struct { const char *name; uint32_t format; uint32_t bpp; uint32_t a, b; bool equal; } cases[] = {
      { "XByteOfX8R8G8B8", SVGA3D_X8R8G8B8, 4, 0x00112233, 0xFF112233, true },
      { "ColourByteOfX8R8G8B8", SVGA3D_X8R8G8B8, 4, 0x00112233, 0x00112234, false },
      { "Bit15OfX1R5G5B5", SVGA3D_X1R5G5B5, 2, 0x1234, 0x9234, true },
      { "Bit14OfX1R5G5B5", SVGA3D_X1R5G5B5, 2, 0x1234, 0x5234, false },
      { "AlphaOfA8R8G8B8", SVGA3D_A8R8G8B8, 4, 0x00112233, 0xFF112233, false },
   };
   for (const auto &c : cases) {
      // Only the second texel is filled from the case; the first stays zero in both images, so a
      // comparison that stopped after one texel would miss the difference.
      Img a(c.format, 2, 1, c.bpp), b(c.format, 2, 1, c.bpp);
      // Copies the low bpp bytes of the 32-bit value, which relies on a little-endian host: 0x1234
      // with bpp 2 is stored as 34 12.
      memcpy(&a.bytes[c.bpp], &c.a, c.bpp);
      memcpy(&b.bytes[c.bpp], &c.b, c.bpp);
      EXPECT_EQ(SCompare_Exact(&a.image, &b.image, false), c.equal) << c.name;
   }
}

TEST(SCompareExact, BufferImagesCompareAsBytes)
{
   Img a(SVGA3D_BUFFER, 5, 1, 1), b(SVGA3D_BUFFER, 5, 1, 1);
   // The differing byte is the last of five, past the last whole 32-bit word. A difference of 1
   // must still be refused here, though 1/255 would pass the tolerance used for colour channels.
   a.bytes[4] = 1;
   EXPECT_FALSE(SCompare_Default(&a.image, &b.image, false));
   b.bytes[4] = 1;
   EXPECT_TRUE(SCompare_Default(&a.image, &b.image, false));
}

TEST(SCompareExact, DifferentLayoutsCompareAsBytes)
{
   /* R32_FLOAT against R8G8B8A8_UNORM: same block size, so units are compared. */
   Img a(SVGA3D_R32_FLOAT, 2, 1, 4), b(SVGA3D_R8G8B8A8_UNORM, 2, 1, 4);
   EXPECT_TRUE(SCompare_ExactAnyFormat(&a.image, &b.image, false));
   /* An 8-byte-block format against a planar one: plain bytes of both. */
   Img c(SVGA3D_R16G16B16A16_UNORM, 2, 1, 8);
   // 16 texels of one byte match the 2 * 8 = 16 bytes of the other image, so both have the same
   // amount of data to compare.
   Img d(SVGA3D_R8_UINT, 16, 1, 1);
   d.bytes[15] = 7;
   EXPECT_FALSE(SCompare_ExactAnyFormat(&c.image, &d.image, false));
   d.bytes[15] = 0;
   EXPECT_TRUE(SCompare_ExactAnyFormat(&c.image, &d.image, false));
}

TEST(SCompareChannelError, NonFiniteAndDenormalRules)
{
   // A NaN is expected to match 0 or 1 exactly and to count as a full error of 1 against anything
   // between, as 0.5 shows. SCOMPARE_HALF halves the result: |-1 - 1| / 2 = 1. SCOMPARE_CLAMP
   // limits both inputs to 0..1 first, so -1 and 2 become 0 and 1. Infinities match whatever their
   // sign.
   struct { const char *name; uint32_t flags; float e, a, err; } cases[] = {
      { "NaNAgainstZero", 0, NAN, 0.0f, 0.0f },
      { "NaNAgainstOne", 0, NAN, 1.0f, 0.0f },
      { "NaNAgainstHalf", 0, NAN, 0.5f, 1.0f },
      { "NaNAgainstHalfHalved", SCOMPARE_HALF, NAN, 0.5f, 0.5f },
      { "BothInfinite", 0, INFINITY, -INFINITY, 0.0f },
      { "DenormalAgainstZero", 0, 1e-40f, 0.0f, 0.0f },
      { "PlainDifference", 0, 0.25f, 0.75f, 0.5f },
      { "ClampedDifference", SCOMPARE_CLAMP, -1.0f, 2.0f, 1.0f },
      { "SignedHalved", SCOMPARE_HALF, -1.0f, 1.0f, 1.0f },
   };
   for (const auto &c : cases) {
      EXPECT_FLOAT_EQ(SCompare_ChannelError(c.flags, c.e, c.a), c.err) << c.name;
   }
}

TEST(SCompareTolerance, NaNInTheExpectedImage)
{
   Img e(SVGA3D_R32_FLOAT, 1, 1, 4), a(SVGA3D_R32_FLOAT, 1, 1, 4);
   float nan = NAN;
   memcpy(e.bytes.data(), &nan, 4);
   for (float v : { 0.0f, 1.0f }) {
      memcpy(a.bytes.data(), &v, 4);
      EXPECT_TRUE(SCompare_Default(&e.image, &a.image, false)) << v;
   }
   // 0.5 against NaN has error 1, far above the default tolerance.
   float half = 0.5f;
   memcpy(a.bytes.data(), &half, 4);
   EXPECT_FALSE(SCompare_Default(&e.image, &a.image, true));
}

TEST(SCompareTolerance, DefaultAcceptsSmallErrorsOnly)
{
   Img e(SVGA3D_R8G8B8A8_UNORM, 1, 1, 4), a(SVGA3D_R8G8B8A8_UNORM, 1, 1, 4);
   e.Set32(0, 0, 0xFF808080);
   a.Set32(0, 0, 0xFF808095);   /* red off by 21/255 < 0.1 */
   EXPECT_TRUE(SCompare_Default(&e.image, &a.image, false));
   a.Set32(0, 0, 0xFF8080A0);   /* off by 32/255 > 0.1 */
   EXPECT_FALSE(SCompare_Default(&e.image, &a.image, false));
}

TEST(SCompareRMS, BlockRMSUsesTheWholeImageOrEdgeBlocks)
{
   /* 7 wide: both outputs are the whole-image RMS. */
   Img a(SVGA3D_X8R8G8B8, 7, 8, 4), b(SVGA3D_X8R8G8B8, 7, 8, 4);
   b.Set32(0, 0, 0x00000003);
   double max, mean;
   SCompare_BlockRMS(&a.image, &b.image, &max, &mean);
   double whole = SCompare_RMS(&a.image, &b.image, nullptr);
   EXPECT_DOUBLE_EQ(max, whole);
   EXPECT_DOUBLE_EQ(mean, whole);
   // One channel is off by 3, so the squared sum is 9 over 7 * 8 = 56 pixels. Dividing by 765 = 3
   // * 255 and scaling to percent gives about 0.052.
   EXPECT_DOUBLE_EQ(whole, sqrt(9.0 / 56) / 765 * 100);

   /* 12x12: blocks (0,0), (4,0), (0,4), (4,4); a pixel at (10,10) is in the last only. */
   Img c(SVGA3D_X8R8G8B8, 12, 12, 4), d(SVGA3D_X8R8G8B8, 12, 12, 4);
   // The block at (4,4) spans 4 to 11 both ways. Its 64 pixels share a squared error of 64, and
   // the other three blocks have none, hence a mean of a quarter of the maximum.
   d.Set32(10, 10, 0x00000008);
   SCompare_BlockRMS(&c.image, &d.image, &max, &mean);
   double one = sqrt(64.0 / 64) / 765 * 100;
   EXPECT_DOUBLE_EQ(max, one);
   EXPECT_DOUBLE_EQ(mean, one / 4);
   /* A pixel at (5,5) is in all four blocks. */
   d.Set32(10, 10, 0);
   d.Set32(5, 5, 0x00000008);
   SCompare_BlockRMS(&c.image, &d.image, &max, &mean);
   EXPECT_DOUBLE_EQ(mean, one);
}

TEST(SCompareMeasures, IdenticalImages)
{
   Img a(SVGA3D_X8R8G8B8, 16, 16, 4);
   for (uint32_t i = 0; i < 256; i++) {
      a.Set32(i % 16, i / 16, i * 0x010203);
   }
   Img b = a;
   // Copying Img copies the vector, but the copied image still points at a's bytes. Without this
   // line b.Set32 would change bytes that the comparison never reads.
   b.image.data = b.bytes.data();
   double min = 0;
   EXPECT_DOUBLE_EQ(SCompare_SSIM(&a.image, &b.image, 8, &min), 1.0);
   EXPECT_DOUBLE_EQ(min, 1.0);
   // The logarithm stays finite for identical images: with 16 * 16 = 256 pixels the result is
   // about 26.6.
   EXPECT_DOUBLE_EQ(SCompare_LogSimilarity(&a.image, &b.image), -log2(1.0 / (256 * 390150.0)));
   b.Set32(3, 3, 0x00FFFFFF);
   EXPECT_LT(SCompare_SSIM(&a.image, &b.image, 8, &min), 1.0);
   EXPECT_LT(min, 1.0);
}

TEST(SCompareDiffImage, RampOverBlackReference)
{
   Img ref(SVGA3D_X8R8G8B8, 3, 1, 4), act(SVGA3D_X8R8G8B8, 3, 1, 4), out(SVGA3D_X8R8G8B8, 3, 1, 4);
   act.Set32(1, 0, 0x0000000D);   /* blue off by 13: 20 * 13 saturates */
   act.Set32(2, 0, 0xFF000000);   /* only the X byte differs */
   SCompare_DiffImage(&ref.image, &act.image, &out.image);
   EXPECT_EQ(out.Get32(0, 0), 0x00CACACAu);
   EXPECT_EQ(out.Get32(1, 0), 0x00BF0017u);
   EXPECT_EQ(out.Get32(2, 0), 0x00CACACAu);

   // The float path must reach the same end colour for a difference of 1 as the byte path does
   // when saturated.
   float e[3] = { 0, 0, 0 }, a[3] = { 0, 0, 1 };
   EXPECT_EQ(SCompare_DiffColorFloat(e, a), 0x00BF0017u);
   EXPECT_EQ(SCompare_DiffColorFloat(e, e), 0x00CACACAu);
}

TEST(SCompareDeathTest, MeasuresRefuseCallerErrors)
{
   Img a(SVGA3D_X8R8G8B8, 2, 2, 4), b(SVGA3D_X8R8G8B8, 2, 3, 4);
   // EXPECT_DEATH runs the statement in a child process, so the test goes on afterwards. The
   // heights 2 and 3 differ.
   EXPECT_DEATH(SCompare_RMS(&a.image, &b.image, nullptr), "VERIFY lib/svga/sCompare(\\.cpp)?:[0-9]+");
   Img c(SVGA3D_R8_UNORM, 2, 2, 1), d(SVGA3D_R8_UNORM, 2, 2, 1);
   EXPECT_DEATH(SCompare_LogSimilarity(&c.image, &d.image),
                "NOT_IMPLEMENTED lib/svga/sCompare(\\.cpp)?:[0-9]+");
}

} // namespace

namespace {

TEST(SCompareExact, LogsTheFirstDifferenceOnlyWhenVerbose)
{
   nvltest::LogLines *log = nvltest::LogLines::Shared();
   struct { uint32_t format, bpp, a, b; const char *line; } cases[] = {
      { SVGA3D_R5G6B5, 2, 0x1234, 0x1235,
        "SCompare:   uint16 differs at srcOffset 2: expected 0x1234, got 0x1235\n" },
      { SVGA3D_A8R8G8B8, 4, 0x11223344, 0x11223345,
        "SCompare:   uint32 differs at srcOffset 4: expected 0x11223344, got 0x11223345\n" },
      { SVGA3D_R8_UNORM, 1, 0x12, 0x13,
        "SCompare:   uint8  differs at srcOffset 1: expected 0x12, got 0x13\n" },
   };
   for (const auto &c : cases) {
      Img a(c.format, 2, 1, c.bpp), b(c.format, 2, 1, c.bpp);
      memcpy(&a.bytes[c.bpp], &c.a, c.bpp);
      memcpy(&b.bytes[c.bpp], &c.b, c.bpp);
      // Drops the lines of the previous case, which could otherwise satisfy or spoil the searches
      // below. The quiet call comes first for the same reason.
      log->Clear();
      EXPECT_FALSE(SCompare_Exact(&a.image, &b.image, false));
      EXPECT_FALSE(log->Has("SCompare:")) << c.line;
      EXPECT_FALSE(SCompare_Exact(&a.image, &b.image, true));
      EXPECT_TRUE(log->Has(c.line)) << log->Text();
   }
}

} // namespace

namespace {

TEST(SCompareMeasures, SSIMOfOnePixelBlocksByHand)
{
   /* One-pixel blocks have no variance: SSIM = (2xy + C1) / (x^2 + y^2 + C1). */
   Img a(SVGA3D_X8R8G8B8, 2, 1, 4), b(SVGA3D_X8R8G8B8, 2, 1, 4);
   a.Set32(0, 0, 0x00FFFFFF);
   double min = 0;
   double mean = SCompare_SSIM(&a.image, &b.image, 1, &min);
   // White against black is x = 1, y = 0, giving C1 / (1 + C1), about 0.867. The second pixel is
   // black in both images and scores 1, so the mean is about 0.933.
   double white = 6.5025 / (1.0 + 6.5025);
   EXPECT_NEAR(min, white, 1e-9);
   EXPECT_NEAR(mean, (white + 1.0) / 2, 1e-9);
   /* Blocks larger than the image: no whole block, both results 1. */
   EXPECT_DOUBLE_EQ(SCompare_SSIM(&a.image, &b.image, 4, &min), 1.0);
   EXPECT_DOUBLE_EQ(min, 1.0);
}

} // namespace
