/*
 * qvncUtilTest.cpp --
 *
 *    Encoding table lookups, names and pixel-format conversion.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "qvncUtil.h"

namespace {

TEST(QVNCUtil, EncodingRowsAndNames)
{
   struct Row {
      int32_t id;
      uint32_t row;
      const char *name;
   } rows[] = {
      {0, 0, "RawRect"},
      {0x4C564E7F, 16, "UpdateCache"},
      {-26, 36, "TightQuality-6"},
      {-32, 30, "TightQuality-0"},
      {0x4C564E81, 40, "H264Multimon"},
      {-314, 41, "CursorWithAlpha"},
      {-240, 41, "XCursor"},
      {5, 41, "HextileRect"},
      {0x4C564E15, 41, "TightPNGBase64Rect"},
      {3, 41, "[UNKNOWN]"},
   };
   for (const Row &r : rows) {
      EXPECT_EQ(QVNCUtil_EncodingRow(r.id), r.row) << r.id;
      EXPECT_STREQ(QVNCUtil_EncodingName(r.id), r.name) << r.id;
   }
   for (uint32_t i = 0; i < QVNC_ENCODING_ROWS; i++) {
      EXPECT_EQ(QVNCUtil_EncodingByRow(i)->row, i);
      EXPECT_EQ(QVNCUtil_EncodingRow(QVNCUtil_EncodingByRow(i)->id), i);
   }
   EXPECT_EQ(QVNCUtil_EncodingByRow(41), nullptr);
}

TEST(QVNCUtil, MessageNames)
{
   struct Row {
      const char *(*lookup)(uint32_t);
      uint32_t type;
      const char *name;
   } rows[] = {
      {QVNCUtil_ClientMessageName, 3, "UpdateRequest"},
      {QVNCUtil_ClientMessageName, 127, "NVLCliMessage"},
      {QVNCUtil_ClientMessageName, 7, "[UNKNOWN]"},
      {QVNCUtil_ServerMessageName, 2, "RingBell"},
      {QVNCUtil_NVLClientMessageName, 8, "[UNKNOWN]"},
      {QVNCUtil_NVLClientMessageName, 17, "VNCNVLUnifiedCapsFromClientID"},
      {QVNCUtil_NVLClientMessageName, 0x100 | 9, "NVLCursorCacheFromClientID"},
      {QVNCUtil_NVLServerMessageName, 6, "[UNKNOWN]"},
      {QVNCUtil_NVLServerMessageName, 10, "NVLUnifiedCapsFromServerID"},
   };
   for (const Row &r : rows) {
      EXPECT_STREQ(r.lookup(r.type), r.name) << r.type;
   }
   EXPECT_STREQ(QVNCUtil_SourceBaseName("a/b\\c/qvncDecode.cpp"), "qvncDecode.cpp");
}

QVNCPixelFormat
Format(uint8_t bpp, uint8_t depth, uint8_t be, uint8_t tc, uint16_t r, uint16_t g, uint16_t b,
       uint8_t rs, uint8_t gs, uint8_t bs)
{
   QVNCPixelFormat pf = {bpp, depth, be, tc, htons(r), htons(g), htons(b), rs, gs, bs, {0, 0, 0}};
   return pf;
}

TEST(QVNCUtil, SupportedPixelFormats)
{
   struct Row {
      const char *name;
      QVNCPixelFormat pf;
      bool supported;
   } rows[] = {
      {"Indexed8", Format(8, 8, 0, 0, 0, 0, 0, 0, 0, 0), true},
      {"Indexed4", Format(8, 4, 0, 0, 0, 0, 0, 0, 0, 0), false},
      {"True8Bgr233", Format(8, 8, 0, 1, 7, 7, 3, 0, 3, 6), true},
      {"True8OtherShifts", Format(8, 8, 0, 1, 7, 7, 3, 5, 2, 0), false},
      {"True6", Format(8, 6, 0, 1, 3, 3, 3, 4, 2, 0), true},
      {"Rgb565", Format(16, 16, 0, 1, 31, 63, 31, 11, 5, 0), true},
      {"Depth16At32", Format(32, 16, 0, 1, 31, 63, 31, 11, 5, 0), false},
      {"Depth24At24", Format(24, 24, 0, 1, 255, 255, 255, 16, 8, 0), true},
      {"Depth24At32TrueColour255", Format(32, 24, 0, 255, 255, 255, 255, 16, 8, 0), true},
      {"Depth24Indexed", Format(32, 24, 0, 0, 255, 255, 255, 16, 8, 0), false},
      {"BigEndianPassesTheCheck", Format(32, 24, 1, 1, 255, 255, 255, 16, 8, 0), true},
   };
   for (const Row &r : rows) {
      EXPECT_EQ(QVNCUtil_IsSupportedPixelFormat(&r.pf), r.supported) << r.name;
   }
}

TEST(QVNCUtil, PixelFormatConversions)
{
   QVNCFramebufferFormat f = {};
   QVNCPixelFormat rgb565 = Format(16, 16, 0, 1, 31, 63, 31, 11, 5, 0);
   ASSERT_TRUE(QVNCUtil_PixelFormatToFramebufferFormat(&rgb565, &f));
   EXPECT_EQ(f.kind, (uint32_t)QVNC_FORMAT_TRUECOLOUR);
   EXPECT_EQ(f.redMask, 0xF800u);
   EXPECT_EQ(f.greenMask, 0x07E0u);
   EXPECT_EQ(f.blueMask, 0x001Fu);
   QVNCPixelFormat indexed4 = Format(8, 4, 0, 0, 0, 0, 0, 0, 0, 0);
   EXPECT_FALSE(QVNCUtil_PixelFormatToFramebufferFormat(&indexed4, &f));
   QVNCPixelFormat big = Format(32, 24, 1, 1, 255, 255, 255, 16, 8, 0);
   EXPECT_FALSE(QVNCUtil_PixelFormatToFramebufferFormat(&big, &f));
   QVNCPixelFormat indexed8 = Format(8, 8, 0, 0, 0, 0, 0, 0, 0, 0);
   ASSERT_TRUE(QVNCUtil_PixelFormatToFramebufferFormat(&indexed8, &f));
   EXPECT_EQ(f.kind, (uint32_t)QVNC_FORMAT_INDEXED);
   EXPECT_EQ(f.redMask, 255u);

   QVNCFramebufferFormat in = {};
   in.kind = QVNC_FORMAT_TRUECOLOUR;
   in.bitsPerPixel = 16;
   in.depth = 16;
   QVNCPixelFormat pf;
   ASSERT_TRUE(QVNCUtil_FramebufferFormatToPixelFormat(&in, &pf));
   EXPECT_EQ(ntohs(pf.greenMax), 63);
   EXPECT_EQ(pf.redShift, 11);
   in.depth = 12;
   EXPECT_FALSE(QVNCUtil_FramebufferFormatToPixelFormat(&in, &pf));
}

TEST(QVNCUtil, ConvertPixelsTreats24At32As32)
{
   /* A 32-bit source copied to a 32-bit target of depth 24 is a plain copy. */
   uint32_t src[2] = {0x00123456, 0x00abcdef}, dst[2] = {0, 0};
   QVNCUtil_ConvertPixels(dst, 8, 24, 32, src, 8, 24, 32, false, nullptr, 0, 0, 0, 0, 2, 1);
   EXPECT_EQ(dst[0] & 0xffffff, 0x123456u);
   EXPECT_EQ(dst[1] & 0xffffff, 0xabcdefu);
   uint16_t out[2] = {0, 0};
   QVNCUtil_ConvertPixels(out, 4, 16, 16, src, 8, 24, 32, false, nullptr, 0, 0, 0, 0, 2, 1);
   EXPECT_EQ(out[1], (uint16_t)(((0xab >> 3) << 11) | ((0xcd >> 2) << 5) | (0xef >> 3)));
}

} // namespace
