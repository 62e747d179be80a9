/*
 * In-place texel conversion of emulated formats, both ways, on CPU
 * buffers: known texels, round trips, and the word-pair rotation.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "GLTexels.h"

namespace {

// Pins glManager.hasES2Compatibility to 0 around each test, because that global decides whether
// R5G6B5 is widened or left as it is. Clearing it again in TearDown keeps the test that sets it to
// 1 from changing the ones after it.
class GLConvertTest : public ::testing::Test {
protected:
   void SetUp() override { glManager.hasES2Compatibility = 0; }
   void TearDown() override { glManager.hasES2Compatibility = 0; }
};

// One texel and the direction to convert it. in and out may differ in length, since a format can
// be narrower on the guest side than in storage.
struct Known {
   const char *name;
   uint32_t format;
   bool toStorage;
   std::vector<uint8_t> in;
   std::vector<uint8_t> out;
};

// Words are little-endian. {0x00, 0xF8} is 0xF800, red's five bits all set, and becomes blue 0,
// green 0, red 255 and a zero fourth byte. In D15S1 bit 0 is the stencil, so 0x0001 widens to a
// stencil byte of 0xFF under zero depth. CxV8U8 gains a third component that completes a unit
// vector: 127 at the centre, 0 at the edge. A2W10V10U10 yields 0x20080200, the top bit of each
// 10-bit field (bits 9, 19 and 29).
const Known kKnown[] = {
   {"R5G6B5RedToFourBytes", SVGA3D_R5G6B5, true, {0x00, 0xF8}, {0, 0, 255, 0}},
   {"R5G6B5WhiteFromFourBytes", SVGA3D_R5G6B5, false, {255, 255, 255, 17}, {0xFF, 0xFF}},
   {"B5G6R5RedToFourBytes", SVGA3D_B5G6R5_UNORM, true, {0x00, 0xF8}, {0, 0, 255, 0}},
   {"D15S1FullToFullWord", SVGA3D_Z_D15S1, true, {0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF}},
   {"D15S1StencilOnly", SVGA3D_Z_D15S1, true, {0x01, 0x00}, {0xFF, 0x00, 0x00, 0x00}},
   {"D15S1LowBitsAreNoStencil", SVGA3D_Z_D15S1, false, {0xF0, 0, 0, 0}, {0, 0}},
   {"CxV8U8EdgeHasNoW", SVGA3D_CxV8U8, true, {127, 0}, {127, 0, 0, 0}},
   {"CxV8U8CentreHasFullW", SVGA3D_CxV8U8, true, {0, 0}, {0, 0, 127, 0}},
   {"CxV8U8BackKeepsUV", SVGA3D_CxV8U8, false, {0x81, 0x7F, 99, 0}, {0x81, 0x7F}},
   {"L4A4ToL8A8", SVGA3D_LUMINANCE4_ALPHA4, true, {0xF0}, {0x00, 0xFF}},
   {"BumpXorsTheSignBits", SVGA3D_X8L8V8U8, true, {0, 0, 0, 0}, {0x80, 0x80, 0, 0}},
   {"A2W10V10U10XorsTheSignBits", SVGA3D_A2W10V10U10, true, {0, 0, 0, 0}, {0x00, 0x02, 0x08, 0x20}},
   {"D24S8MovesDepthUp", SVGA3D_D24_UNORM_S8_UINT, true, {0x11, 0x22, 0x33, 0x44},
    {0x44, 0x11, 0x22, 0x33}},
   {"D24S8MovesDepthDown", SVGA3D_D24_UNORM_S8_UINT, false, {0x44, 0x11, 0x22, 0x33},
    {0x11, 0x22, 0x33, 0x44}},
   {"OtherFormatsUntouched", SVGA3D_R8G8B8A8_UNORM, true, {1, 2, 3, 4}, {1, 2, 3, 4}},
};

class GLConvertKnownTest : public GLConvertTest, public ::testing::WithParamInterface<Known> {};

TEST_P(GLConvertKnownTest, ConvertsTheTexel)
{
   const Known &k = GetParam();
   // The conversion works in place, so the buffer needs room for the wider of the two forms; no
   // texel in the table exceeds four bytes.
   std::vector<uint8_t> buf(8, 0);
   memcpy(buf.data(), k.in.data(), k.in.size());
   if (k.toStorage) {
      GLSurface_ConvertToStorage(k.format, buf.data(), 1);
   } else {
      GLSurface_ConvertFromStorage(k.format, buf.data(), 1);
   }
   // Only the bytes named in out are compared: narrowing leaves the rest of the buffer
   // unspecified.
   EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + k.out.size()), k.out);
}

// The row's name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Texels, GLConvertKnownTest, ::testing::ValuesIn(kKnown),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(GLConvertTest, EveryR5G6B5TexelSurvivesTheRoundTrip)
{
   /* Converted backwards, so a run in one buffer never overwrites a texel still to read. */
   std::vector<uint8_t> buf(65536 * 4);
   // Guest texels sit packed at two bytes each in the first half of the buffer; the second half is
   // room for the four-byte form.
   for (uint32_t i = 0; i < 65536; i++) {
      buf[2 * i] = (uint8_t)i;
      buf[2 * i + 1] = (uint8_t)(i >> 8);
   }
   GLSurface_ConvertToStorage(SVGA3D_R5G6B5, buf.data(), 65536);
   GLSurface_ConvertFromStorage(SVGA3D_R5G6B5, buf.data(), 65536);
   for (uint32_t i = 0; i < 65536; i++) {
      // ASSERT stops at the first bad texel instead of reporting up to 65536 of them.
      ASSERT_EQ((uint32_t)(buf[2 * i] | buf[2 * i + 1] << 8), i);
   }
}

TEST_F(GLConvertTest, WiderStoredFormatsRoundTripInOneBuffer)
{
   for (uint32_t format : {SVGA3D_Z_D15S1, SVGA3D_LUMINANCE4_ALPHA4, SVGA3D_X8L8V8U8,
                           SVGA3D_A2W10V10U10, SVGA3D_R24G8_TYPELESS}) {
      uint32_t bpb = g_SVGA3dSurfaceDescs[format].bytesPerBlock;
      std::vector<uint8_t> guest(64 * bpb), buf(64 * 4);
      for (size_t i = 0; i < guest.size(); i++) {
         // 37 is odd, so the byte values repeat only after 256 steps: a four-byte format sees each
         // value exactly once in its 64 texels.
         guest[i] = (uint8_t)(i * 37 + 5);
      }
      if (format == SVGA3D_Z_D15S1) {
         /* Depth survives only at the texels the 15-bit scale maps back exactly. */
         for (size_t i = 0; i < 64; i++) {
            // Texel 0 is 0x0000, odd texels are 0xFFFF and the other even ones 0xFFFE, so full
            // depth is tried with the stencil bit both set and clear.
            uint16_t v = (uint16_t)((i == 0 ? 0 : 0x7FFF) << 1 | (i & 1));
            guest[2 * i] = (uint8_t)v;
            guest[2 * i + 1] = (uint8_t)(v >> 8);
         }
      }
      memcpy(buf.data(), guest.data(), guest.size());
      GLSurface_ConvertToStorage(format, buf.data(), 64);
      GLSurface_ConvertFromStorage(format, buf.data(), 64);
      EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + guest.size()), guest)
         << "format " << format;
   }
}

TEST_F(GLConvertTest, WithES2CompatibilityR5G6B5IsStoredAsItIs)
{
   glManager.hasES2Compatibility = 1;
   // The two texels fill only four bytes. Widening them would write eight, so the 9s show that
   // nothing was expanded.
   uint8_t buf[8] = {0x00, 0xF8, 0x1F, 0x00, 9, 9, 9, 9};
   GLSurface_ConvertToStorage(SVGA3D_R5G6B5, buf, 2);
   GLSurface_ConvertFromStorage(SVGA3D_R5G6B5, buf, 2);
   const uint8_t same[8] = {0x00, 0xF8, 0x1F, 0x00, 9, 9, 9, 9};
   EXPECT_EQ(memcmp(buf, same, 8), 0);
}

TEST_F(GLConvertTest, AnOddCountOfDepthStencilWordsRotatesLikeWordByWord)
{
   for (uint32_t count : {1u, 2u, 5u, 7u}) {
      std::vector<uint32_t> words(count), expectTo(count);
      for (uint32_t i = 0; i < count; i++) {
         // For i = 0 this is 0x01020304 ^ 0xA5000000 = 0xA4020304, and rotating left by eight bits
         // gives 0x020304A4. The four bytes differ, so a rotation by the wrong amount cannot pass.
         words[i] = 0x01020304u * (i + 1) ^ 0xA5000000u;
         expectTo[i] = words[i] << 8 | words[i] >> 24;
      }
      std::vector<uint32_t> buf = words;
      GLSurface_ConvertToStorage(SVGA3D_D24_UNORM_S8_UINT, buf.data(), count);
      EXPECT_EQ(buf, expectTo) << count;
      GLSurface_ConvertFromStorage(SVGA3D_D24_UNORM_S8_UINT, buf.data(), count);
      EXPECT_EQ(buf, words) << count;
   }
}

}  // namespace
