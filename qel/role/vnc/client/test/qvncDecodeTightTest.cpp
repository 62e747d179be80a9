/*
 * qvncDecodeTightTest.cpp --
 *
 *    Tight fill, JPEG and PNG rectangles and the scan-ahead that measures
 *    every update, through a scripted server: one table of streams (after
 *    a ServerInit of 64 x 32 at 32 bits per pixel) with the result, the
 *    warning and what landed in the framebuffer, each stream fed whole and
 *    one byte at a time.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "decodeDriver.h"
#include "qvncDecodeInt.h"
#include "logLines.h"
#include "rfbScriptServer.h"
#include "rfbUpdate.h"
#include "streamRow.h"
#include "tightFixture.h"

using namespace nvltest;

namespace {

using rfbupdate::Rect;
using rfbupdate::Update;

/* A Tight image rectangle: header, control byte, compact length, data. */
std::string
TightRect(uint16_t x, uint16_t y, const TightImage &im, int32_t encoding, uint8_t control,
          const std::string &data)
{
   // The rectangle takes its size from the image and not from the data, so a row gets a size
   // mismatch by passing the encoded form of another image. The control byte is not checked
   // against the data either.
   return Rect(x, y, (uint16_t)im.width, (uint16_t)im.height, encoding) + RfbU8(control) +
          TightCompactLength((uint32_t)data.size()) + data;
}

/* Pixels of the framebuffer region that differ from the image. */
uint32_t
Differences(const DecodeDriver &d, uint32_t x0, uint32_t y0, const TightImage &im)
{
   uint32_t stride, w, h;
   const uint8_t *fb = QVNCDecode_GetFramebuffer(d.decoder, &stride, &w, &h);
   // A missing framebuffer or a region past its edge counts as wholly different, so a check for 0
   // fails instead of reading out of bounds.
   if (fb == nullptr || x0 + im.width > w || y0 + im.height > h) {
      return UINT32_MAX;
   }
   uint32_t wrong = 0;
   for (uint32_t y = 0; y < im.height; y++) {
      for (uint32_t x = 0; x < im.width; x++) {
         // Adds one for each differing pixel, all four bytes compared. The framebuffer is walked
         // by its stride, while the image has its rows packed at width * 4.
         wrong += memcmp(fb + (size_t)(y0 + y) * stride + (size_t)(x0 + x) * 4,
                         &im.bgrx[((size_t)y * im.width + x) * 4], 4) != 0;
      }
   }
   return wrong;
}

/*
 * A difference-coded header script that rebuilds `jpeg`'s header from a
 * cached header holding the same bytes: copies, one literal append, one
 * skipped byte, then the end command with the rest of the image.
 */
std::string
DiffScript(const std::string &jpeg)
{
   size_t header = TightJpegHeaderLength(jpeg);
   std::string s;
   s += "\x01\x14";   /* copy 20 */
   // Added as a character, because a string literal holding just a zero byte would append nothing.
   s += '\x00';       /* skipped */
   // Ten literal bytes stand in for cached bytes 20 to 29: the copies below go on at 30, so the
   // position in the cached header has to move along with the literals.
   s += std::string("\x02\x0a", 2) + jpeg.substr(20, 10);
   for (size_t n = 30; n < header;) {
      // A copy count is a single byte, so long headers take several commands: 593 bytes left would
      // go as 255, 255 and 83.
      size_t take = header - n < 255 ? header - n : 255;
      s += '\x01';
      s += (char)take;
      n += take;
   }
   // What follows the end command is no longer script but image data, taken over unchanged.
   s += '\x03';
   return s + jpeg.substr(header);
}

// The name is a std::string here because some names are put together in a loop at run time. A null
// logLine goes with success, and a null check leaves the result and the warning to decide.
struct TightRow {
   std::string name;
   std::string stream;
   QVNCResult result;
   const char *logLine;
   std::function<void(const DecodeDriver &)> check;
};

std::vector<TightRow>
Rows()
{
   // Both images have one size and are encoded at one quality, which lets DiffScript rebuild the
   // header of the second JPEG from that of the first. Their different third argument keeps the
   // pictures apart, so a decoder that drew the wrong one would be noticed.
   TightImage a = TightPattern(16, 8, 1), b = TightPattern(16, 8, 2);
   std::string jpegA = TightJpeg(a, 90), jpegB = TightJpeg(b, 90);
   // JPEG loses detail, so the decoder is compared with a reference decoding of the same bytes and
   // not with the source pattern.
   TightImage refA = TightJpegReference(jpegA), refB = TightJpegReference(jpegB);
   // One pixel wider than `a`, to be sent in a rectangle of the size of `a`.
   TightImage wide = TightPattern(17, 8, 1);
   std::string jpegWide = TightJpeg(wide, 90);
   TightImage small = TightPattern(2, 2, 3);
   std::string pngSmall = TightPng(small, 2);
   TightDeflater z1;
   // One deflater for both, in this order: c2 continues the stream of c1 and cannot be inflated
   // without it. Any row that uses c2 must send c1 first.
   std::string c1 = z1.Next(jpegA), c2 = z1.Next(jpegB);
   // A fresh stream, because in its row d1 is the first compressed data the decoder sees.
   TightDeflater z2;
   std::string d1 = z2.Next(DiffScript(jpegB));
   /* More than one inflate chunk of JPEG data. */
   TightImage noise = TightNoise(64, 32, 4);
   // Noise hardly compresses, which makes the JPEG long enough to need several rounds of
   // inflating; the row itself asserts that.
   std::string jpegNoise = TightJpeg(noise, 95);
   TightImage refNoise = TightJpegReference(jpegNoise);
   TightDeflater z3;
   std::string cNoise = z3.Next(jpegNoise);
   std::string badPrecision = jpegA;
   size_t sof = jpegA.find("\xff\xc0");
   // Two marker bytes and a 2-byte length come before the sample precision, hence offset 4. Height
   // and width follow it at offsets 5 and 7.
   badPrecision[sof + 4] = 12;
   /* A header that names a 60000 x 60000 image. */
   std::string huge = jpegA;
   // Four bytes replace four, so the rest of the JPEG stays valid and the claimed size is its
   // single fault. The decoder has to refuse it from the header, before it makes room for such an
   // image.
   huge.replace(sof + 5, 4, RfbU16(60000) + RfbU16(60000));
   // Rows that use a difference-coded header need an earlier plain JPEG in the same stream when
   // they are to succeed, as that one fills the cache. The row that reads past the cache asks for
   // 4 x 255 + 5 = 1025 bytes.
   std::vector<TightRow> rows = {
      {"FillPaintsTheColour",
       Update({Rect(2, 2, 4, 3, QVNC_ENC_TightPNGRect) + std::string("\x80\x11\x22\x33", 4)}),
       QVNC_SUCCESS, nullptr,
       [](const DecodeDriver &d) {
          // The last pixel of the 4 x 3 rectangle at (2, 2): 2 + 4 - 1 = 5 and 2 + 3 - 1 = 4. The
          // three colour bytes come as red, green, blue, and the fill sets the top byte to 0xff.
          EXPECT_EQ(PixelAt(d, 5, 4), 0xff112233u);
          EXPECT_EQ(d.damage, (std::vector<std::vector<uint32_t>>{{2, 2, 4, 3}}));
       }},
      {"JpegRectRefusesFill",
       Update({Rect(2, 2, 4, 3, QVNC_ENC_JpegRect) + std::string("\x80\x11\x22\x33", 4)}),
       QVNC_INTERNAL_ERROR, "QVNCDecodeTightRect: Control byte 0x80 is not allowed", nullptr},
      {"JpegRectRefusesPng", Update({TightRect(0, 0, small, QVNC_ENC_JpegRect, 0xA0, pngSmall)}),
       QVNC_INTERNAL_ERROR, "QVNCDecodeTightRect: Control byte 0xa0 is not allowed", nullptr},
      {"OutsideTheFramebufferFails",
       Update({Rect(60, 0, 8, 2, QVNC_ENC_TightPNGRect) + std::string("\x80\x11\x22\x33", 4)}),
       QVNC_INTERNAL_ERROR, "QVNCDecodeTightRect: Error decoding TightRect", nullptr},
      {"CompactLengthShorterThanTheFixedPartFails",
       Update({Rect(0, 0, 2, 2, QVNC_ENC_TightPNGRect) + std::string("\x90\x01\x00\x00", 4)}),
       QVNC_INTERNAL_ERROR, "QVNCDecodeTightRect: Compact length of 1 is too short", nullptr},
      {"PlainJpegMatchesLibjpeg", Update({TightRect(3, 5, a, QVNC_ENC_TightPNGRect, 0x90, jpegA)}),
       QVNC_SUCCESS, nullptr,
       [refA](const DecodeDriver &d) {
          EXPECT_EQ(Differences(d, 3, 5, refA), 0u);
          EXPECT_EQ(d.damage, (std::vector<std::vector<uint32_t>>{{3, 5, 16, 8}}));
       }},
      {"JpegRectPlainJpeg", Update({TightRect(0, 0, a, QVNC_ENC_JpegRect, 0x90, jpegA)}),
       QVNC_SUCCESS, nullptr,
       [refA](const DecodeDriver &d) { EXPECT_EQ(Differences(d, 0, 0, refA), 0u); }},
      {"ZlibJpegKeepsItsStreamAcrossRectangles",
       Update({TightRect(0, 0, a, QVNC_ENC_JpegRect, 0xC0, c1)}) +
          Update({TightRect(20, 10, b, QVNC_ENC_TightPNGRect, 0xC0, c2)}),
       QVNC_SUCCESS, nullptr,
       [refA, refB](const DecodeDriver &d) {
          EXPECT_EQ(Differences(d, 0, 0, refA), 0u);
          // The second rectangle has another encoding and sits in another update, yet its data
          // continues the first one's zlib stream. Both encodings therefore have to share one
          // inflater that outlives an update.
          EXPECT_EQ(Differences(d, 20, 10, refB), 0u);
       }},
      {"ZlibJpegOverSeveralInflateChunks",
       Update({TightRect(0, 0, noise, QVNC_ENC_JpegRect, 0xC0, cNoise)}), QVNC_SUCCESS, nullptr,
       [refNoise, n = jpegNoise.size()](const DecodeDriver &d) {
          // Guards the row itself: if the JPEG fitted into one chunk, the check below would pass
          // without trying the loop.
          ASSERT_GT(n, QVNC_TIGHT_INFLATE_CHUNK);
          EXPECT_EQ(Differences(d, 0, 0, refNoise), 0u);
       }},
      {"DiffHeaderIsRebuiltFromThePreviousJpeg",
       Update({TightRect(0, 0, a, QVNC_ENC_TightPNGRect, 0x90, jpegA),
               TightRect(30, 4, b, QVNC_ENC_JpegRect, 0xB0, DiffScript(jpegB))}),
       QVNC_SUCCESS, nullptr,
       [refA, refB](const DecodeDriver &d) {
          EXPECT_EQ(Differences(d, 0, 0, refA), 0u);
          // Right only if the header came from the first JPEG and the scan data from the second.
          EXPECT_EQ(Differences(d, 30, 4, refB), 0u);
       }},
      {"ZlibDiffHeaderIsRebuiltFromThePreviousJpeg",
       Update({TightRect(0, 0, a, QVNC_ENC_JpegRect, 0x90, jpegA),
               TightRect(40, 20, b, QVNC_ENC_JpegRect, 0xD0, d1)}),
       QVNC_SUCCESS, nullptr,
       [refB](const DecodeDriver &d) { EXPECT_EQ(Differences(d, 40, 20, refB), 0u); }},
      {"DiffHeaderPastTheCacheFails",
       Update({TightRect(0, 0, a, QVNC_ENC_JpegRect, 0xB0,
                         std::string("\x01\xff\x01\xff\x01\xff\x01\xff\x01\x05\x03", 11) +
                            jpegA)}),
       QVNC_INTERNAL_ERROR, "QVNCDecodeTightRect: Cannot decode TightDiff buffer.", nullptr},
      {"DiffAppendWithNothingAfterItFails",
       Update({TightRect(0, 0, a, QVNC_ENC_JpegRect, 0xB0, std::string("\x02\x03xyz", 5))}),
       QVNC_INTERNAL_ERROR, "QVNCDecodeTightRect: Cannot decode TightDiff buffer.", nullptr},
      {"DiffWithoutEndFails",
       Update({TightRect(0, 0, a, QVNC_ENC_JpegRect, 0xB0, std::string("\x01\x10\x07\x07", 4))}),
       QVNC_INTERNAL_ERROR, "QVNCDecodeTightRect: Cannot decode TightDiff buffer.", nullptr},
      {"JpegOnePixelWiderFails",
       Update({TightRect(0, 0, a, QVNC_ENC_TightPNGRect, 0x90, jpegWide)}),
       QVNC_INTERNAL_ERROR,
       "QVNCDecodeTightRect: JPEG dimensions do not match: output: 17x8@32bpp, decoder: "
       "16x8@32bpp",
       nullptr},
      {"HugeJpegHeaderFailsBeforeDecoding",
       Update({TightRect(0, 0, a, QVNC_ENC_TightPNGRect, 0x90, huge)}),
       QVNC_INTERNAL_ERROR,
       "QVNCDecodeTightRect: JPEG dimensions do not match: output: 60000x60000@32bpp", nullptr},
      {"CorruptJpegFailsWithoutEndingTheProcess",
       Update({TightRect(0, 0, a, QVNC_ENC_TightPNGRect, 0x90, std::string(200, '\x5a'))}),
       QVNC_INTERNAL_ERROR, "QVNCDecodeTightRect: JPEG error", nullptr},
      {"TwelveBitJpegFails",
       Update({TightRect(0, 0, a, QVNC_ENC_TightPNGRect, 0x90, badPrecision)}),
       QVNC_INTERNAL_ERROR, "QVNCDecodeTightRect: JPEG error", nullptr},
      {"JpegCutAfterItsHeaderFails",
       Update({TightRect(0, 0, a, QVNC_ENC_TightPNGRect, 0x90,
                         jpegA.substr(0, TightJpegHeaderLength(jpegA) + 4))}),
       QVNC_INTERNAL_ERROR, "QVNCDecodeTightRect: Cannot read JPEG scanline (", nullptr},
      {"ZlibJpegGarbageFails",
       Update({TightRect(0, 0, a, QVNC_ENC_JpegRect, 0xC0, std::string(40, '\x33'))}),
       QVNC_INTERNAL_ERROR, "QVNCDecodeTightRect: Error inflating JPEG data", nullptr},
      {"ControlOutsideTheTableIsReadAsJpeg",
       Update({TightRect(0, 0, a, QVNC_ENC_TightPNGRect, 0x00, jpegA)}), QVNC_SUCCESS, nullptr,
       [refA](const DecodeDriver &d) { EXPECT_EQ(Differences(d, 0, 0, refA), 0u); }},
      {"JpegInto16BitFramebufferFails",
       Update({Rect(0, 0, 64, 32, QVNC_ENC_ModeChange) +
                  RfbPixelFormat(16, 16, 0, 1, 31, 63, 31, 11, 5, 0),
               TightRect(0, 0, a, QVNC_ENC_TightPNGRect, 0x90, jpegA)}),
       QVNC_INTERNAL_ERROR,
       "QVNCDecodeTightRect: JPEG dimensions do not match: output: 16x8@32bpp, decoder: "
       "16x8@16bpp",
       nullptr},
      {"PngBelowMinimumFails",
       Update({TightRect(0, 0, small, QVNC_ENC_TightPNGRect, 0xA0, pngSmall.substr(0, 7))}),
       QVNC_INTERNAL_ERROR, "QVNCDecodeTightRect: PNG update below minimum size.", nullptr},
      {"PngBadSignatureFails",
       Update({TightRect(0, 0, small, QVNC_ENC_TightPNGRect, 0xA0, "\x89PNG\r\n\x1a\x0b")}),
       QVNC_INTERNAL_ERROR,
       "QVNCDecodeTightRect: Trying to decode a PNG update, but the signature does not match.",
       nullptr},
      {"PngOfAnotherSizeFails",
       Update({TightRect(0, 0, TightPattern(2, 3, 0), QVNC_ENC_TightPNGRect, 0xA0, pngSmall)}),
       QVNC_INTERNAL_ERROR, "QVNCDecodeTightRect: PNG dimensions do not match", nullptr},
      {"TruncatedPngFails",
       Update({TightRect(0, 0, small, QVNC_ENC_TightPNGRect, 0xA0,
                         pngSmall.substr(0, pngSmall.size() - 30))}),
       QVNC_INTERNAL_ERROR, "QVNCDecodeTightRect: libpng error", nullptr},
      {"CompactLengthOfTwoBytes",
       /* 0x81 0x01: 129 bytes of PNG and padding, then a Raw pixel right after them. */
       Update({Rect(1, 1, 2, 2, QVNC_ENC_TightPNGRect) + std::string("\xa0\x81\x01", 3) + pngSmall +
                  std::string(129 - pngSmall.size(), '\0'),
               Rect(9, 9, 1, 1, QVNC_ENC_RawRect) + std::string("\x04\x03\x02\x01", 4)}),
       QVNC_SUCCESS, nullptr,
       [small](const DecodeDriver &d) {
          EXPECT_EQ(Differences(d, 1, 1, TightPngExpected(small, 2)), 0u);
          // Lands at (9, 9) with the right value only if the padding after the PNG was consumed to
          // the byte.
          EXPECT_EQ(PixelAt(d, 9, 9), 0x01020304u);
       }},
   };
   // The PNG colour types for truecolour, truecolour with alpha, greyscale and palette; each must
   // end up as 32-bit BGRX.
   for (int type : {2, 6, 0, 3}) {
      TightImage im = TightPattern(24, 10, (uint32_t)type);
      std::string name = std::string("PngColourType") + std::to_string(type) + "BecomesBGRX";
      rows.push_back({name, Update({TightRect(4, 6, im, QVNC_ENC_TightPNGRect, 0xA0,
                                                              TightPng(im, type))}),
                      QVNC_SUCCESS, nullptr, [im, type](const DecodeDriver &d) {
                         // Image and type are captured by value, because the check runs long after
                         // this loop has ended.
                         EXPECT_EQ(Differences(d, 4, 6, TightPngExpected(im, type)), 0u);
                      }});
   }
   return rows;
}

/* The largest compact length, 22 bits: all of it is read, and the next rectangle follows it. */
TEST(TightCompactLength, LargestIsReadWhole)
{
   TightImage small = TightPattern(2, 2, 3);
   std::string png = TightPng(small, 2);
   // ff ff ff carries 7 + 7 + 8 bits, all set: 127 + (127 << 7) + (255 << 14) = 4194303. The PNG
   // is padded to that size, and the Raw pixel behind it shows where the decoder stopped reading.
   std::string update =
      Update({Rect(1, 1, 2, 2, QVNC_ENC_TightPNGRect) + std::string("\xa0\xff\xff\xff", 4) + png +
                 std::string(QVNC_TIGHT_MAX_DATA - png.size(), '\0'),
              Rect(9, 9, 1, 1, QVNC_ENC_RawRect) + std::string("\x04\x03\x02\x01", 4)});
   RfbScriptServer server;
   ASSERT_TRUE(server.Start({RfbSend(RfbServerInit(64, 32, RfbPixelFormat32(), "s")),
                             RfbSend(update)}));
   DecodeDriver drv;
   ASSERT_TRUE(drv.Connect(server.Port(), DecodeDriver::DefaultSettings(), nullptr, false));
   drv.Run(60000);
   EXPECT_EQ(drv.Status(), QVNC_SUCCESS);
   EXPECT_EQ(drv.updateDoneCalls, 1);
   EXPECT_EQ(Differences(drv, 1, 1, TightPngExpected(small, 2)), 0u);
   EXPECT_EQ(PixelAt(drv, 9, 9), 0x01020304u);
}

// Each row runs twice; with the bool set, the stream arrives a byte at a time and every length,
// script command and scanline gets split.
class TightStream : public ::testing::TestWithParam<std::tuple<TightRow, bool>> {};

TEST_P(TightStream, GivesResultAndPixels)
{
   const TightRow &row = std::get<0>(GetParam());
   // The same runner as for the plain encodings, so both tables treat results, warnings and checks
   // alike.
   RunStreamRow(row.stream, std::get<1>(GetParam()), row.result, row.logLine, row.check);
}

INSTANTIATE_TEST_SUITE_P(
   Streams, TightStream, ::testing::Combine(::testing::ValuesIn(Rows()), ::testing::Bool()),
   [](const ::testing::TestParamInfo<std::tuple<TightRow, bool>> &info) {
      // Row names become part of the gtest name and so have to be unique and free of punctuation.
      return std::get<0>(info.param).name +
             (std::get<1>(info.param) ? "_OneByteAtATime" : "_Whole");
   });

/*
 * Scan-ahead runs for the A/V scheduler, which a server's capabilities
 * bring: ServerCaps first, and decoding at once after each scan.
 */
std::string
SchedulerCaps()
{
   // An extension message of type 0x7f, sub-id 0 and length 8 whose capability bit 0x10 makes the
   // decoder create its scheduler. It has to come before the update that is to be scanned.
   return std::string("\x7f\x00\x00\x08", 4) + RfbU32(0x10);
}

QVNCDecoderSettings
ScanSettings()
{
   QVNCDecoderSettings s = DecodeDriver::DefaultSettings();
   s.config.disableVideoBuffering = true;
   return s;
}

/*
 * Scan-ahead measures each update exactly: a Raw pixel and then the
 * rectangle under test are decoded only once the update's last byte has
 * arrived, and not at all while it is missing.
 */
struct MeasureRow {
   const char *name;
   std::string rects;
   // Rectangles in `rects`. It goes into the update header, so a row that holds more than one must
   // set it, or the decoder would end the update early.
   uint16_t count = 1;
};

// Each row has to be a valid rectangle with complete data, since the whole form is decoded as well
// as measured.
std::vector<MeasureRow>
MeasureRows()
{
   TightImage small = TightPattern(2, 2, 3);
   std::string png = TightPng(small, 2);
   TightImage a = TightPattern(8, 8, 1);
   TightDeflater z;
   // 64 bytes are the 4 x 4 pixels of the Zlib row, and the compressed size goes into its length
   // field.
   std::string zraw = z.Next(std::string(64, '\x42'));
   // In the last row the Raw rectangle reaches x = 72, outside the old width of 64 but inside the
   // new 100. Scan-ahead must therefore apply the new size while measuring, before the DesktopSize
   // rectangle is decoded.
   return {
      {"Raw4x4", Rect(0, 0, 4, 4, QVNC_ENC_RawRect) + std::string(64, '\x11')},
      {"CopyRect", Rect(8, 8, 4, 4, QVNC_ENC_CopyRect) + RfbU16(0) + RfbU16(0)},
      {"Zlib", Rect(0, 0, 4, 4, QVNC_ENC_ZlibRect) + RfbU32((uint32_t)zraw.size()) + zraw},
      {"ROPFill", Rect(0, 0, 4, 4, QVNC_ENC_ROPFillRect) + RfbU32(0x123456) + RfbU32(3)},
      {"TightFill", Rect(0, 0, 4, 4, QVNC_ENC_TightPNGRect) + std::string("\x80\x01\x02\x03", 4)},
      {"TightPng", TightRect(0, 0, small, QVNC_ENC_TightPNGRect, 0xA0, png)},
      {"JpegRect", TightRect(0, 0, a, QVNC_ENC_JpegRect, 0x90, TightJpeg(a, 50))},
      {"Typematic", Rect(0, 0, 0, 0, QVNC_ENC_TypematicInfo) + std::string(10, '\x01')},
      {"LEDState", Rect(0, 0, 0, 0, QVNC_ENC_LEDState) + RfbU32(1)},
      {"ModeChange", Rect(0, 0, 64, 32, QVNC_ENC_ModeChange) + RfbPixelFormat32()},
      {"FrameStamp", Rect(0, 0, 0, 0, QVNC_ENC_NVLFrameStamp) + std::string(8, '\x02')},
      {"Topology", Rect(0, 0, 64, 32, QVNC_ENC_TopologyChange) + RfbPixelFormat32() + RfbU16(1) +
                      RfbU32(0) + RfbU32(0) + RfbU32(64) + RfbU32(32) + RfbU32(9)},
      {"DesktopSizeThenRawOfTheNewSize",
       Rect(0, 0, 100, 40, QVNC_ENC_DesktopSize) + Rect(70, 30, 2, 2, QVNC_ENC_RawRect) +
          std::string(16, '\x22'),
       2},
   };
}

// The bool says whether the update is complete; false takes off its last byte.
class ScanAhead : public ::testing::TestWithParam<std::tuple<MeasureRow, bool>> {};

TEST_P(ScanAhead, DecodesOnlyTheWholeUpdate)
{
   const MeasureRow &row = std::get<0>(GetParam());
   bool complete = std::get<1>(GetParam());
   // The header counts the leading Raw pixel too. That pixel is the probe: it would be drawn at
   // once by a decoder that did not wait for the whole update.
   std::string update = std::string("\x00\x00", 2) + RfbU16(1u + row.count) +
                        Rect(1, 1, 1, 1, QVNC_ENC_RawRect) + std::string(4, '\x05') + row.rects;
   if (!complete) {
      // One byte short is the sharpest test of the measured length: a scan that came out even a
      // byte too small would already start decoding.
      update.pop_back();
   }
   RfbScriptServer server;
   ASSERT_TRUE(server.Start({RfbSend(RfbServerInit(64, 32, RfbPixelFormat32(), "s")),
                             RfbSend(SchedulerCaps() + update)}));
   DecodeDriver drv;
   ASSERT_TRUE(drv.Connect(server.Port(), ScanSettings(), nullptr, false));
   drv.Run(20000);
   // Without the scheduler there is no scan-ahead, and the checks below would say nothing about
   // it.
   ASSERT_NE(drv.decoder->scheduler, nullptr);
   // A missing byte is no error, just an update that is still arriving, so success is expected in
   // both forms.
   EXPECT_EQ(drv.Status(), QVNC_SUCCESS) << LogLines::Shared()->Text();
   EXPECT_EQ(drv.updateDoneCalls, complete ? 1 : 0);
   if (complete) {
      // Stops here when nothing was drawn, as the next line reads the first element.
      ASSERT_FALSE(drv.damage.empty());
      EXPECT_EQ(drv.damage[0], (std::vector<uint32_t>{1, 1, 1, 1}));
   } else {
      EXPECT_TRUE(drv.damage.empty()) << "the first rectangle was decoded before the update was whole";
   }
}

INSTANTIATE_TEST_SUITE_P(
   Updates, ScanAhead, ::testing::Combine(::testing::ValuesIn(MeasureRows()), ::testing::Bool()),
   [](const ::testing::TestParamInfo<std::tuple<MeasureRow, bool>> &info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) ? "_Whole" : "_LastByteMissing");
   });

/*
 * Without a scheduler (a foreign server) an update is decoded as it
 * arrives and a Raw rectangle's pixels go from the socket straight into
 * the framebuffer: the read channel never holds the whole rectangle, and
 * the stream after it (a Bell, a second update) is read as before.
 */
struct DirectRow {
   const char *name;
   uint16_t fbWidth, fbHeight;
   uint16_t x, y, w, h;
   // Part of the row rather than a second parameter, so the large rectangles are not also sent
   // byte by byte.
   bool oneByte;
};

uint32_t
DirectPixel(uint32_t x, uint32_t y)
{
   // Unsigned arithmetic wraps, which is wanted here. The multiplier of x is odd, so no two pixels
   // of a row are equal, and a shifted or repeated column shows up as a difference.
   return (x * 2654435761u) ^ (y * 40503u) ^ 0x5a000000u;
}

class RawWithoutScheduler : public ::testing::TestWithParam<DirectRow> {};

TEST_P(RawWithoutScheduler, GoesStraightIntoTheFramebuffer)
{
   const DirectRow &row = GetParam();
   std::string raw = Rect(row.x, row.y, row.w, row.h, QVNC_ENC_RawRect);
   // The largest rectangle is 1024 x 600 x 4 = 2457600 bytes, appended four at a time, so the room
   // is taken beforehand.
   raw.reserve(raw.size() + (size_t)row.w * row.h * 4);
   for (uint32_t j = 0; j < row.h; j++) {
      for (uint32_t i = 0; i < row.w; i++) {
         uint32_t v = DirectPixel(row.x + i, row.y + j);
         // Low byte first, as the framebuffer stores the pixel, so the expected value is again
         // DirectPixel.
         raw += std::string{(char)(v & 0xFF), (char)(v >> 8 & 0xFF), (char)(v >> 16 & 0xFF),
                            (char)(v >> 24)};
      }
   }
   // RfbU32 writes the high byte first, so the wire carries 01 02 03 04 and the pixel reads back
   // as 0x04030201.
   std::string after = Rect(0, 0, 1, 1, QVNC_ENC_RawRect) + RfbU32(0x01020304);
   RfbScriptServer server;
   // The Bell between the updates is a single byte. If the direct receive took one byte too many
   // or too few, the message types after it would no longer line up.
   ASSERT_TRUE(server.Start(
      {RfbSend(RfbServerInit(row.fbWidth, row.fbHeight, RfbPixelFormat32(), "s")),
       RfbSend(Update({raw}) + std::string("\x02", 1) + Update({after}))}));
   DecodeDriver drv;
   ASSERT_TRUE(drv.Connect(server.Port(), DecodeDriver::DefaultSettings(), nullptr, row.oneByte));
   drv.Run(60000);
   EXPECT_EQ(drv.Status(), QVNC_SUCCESS) << LogLines::Shared()->Text();
   // No capabilities were sent, so there must be no scheduler and the update takes the direct
   // path.
   EXPECT_EQ(drv.decoder->scheduler, nullptr);
   EXPECT_EQ(drv.updateDoneCalls, 2);
   // One damage entry for the whole rectangle, even when its rows arrived in several bands.
   EXPECT_EQ(drv.damage, (std::vector<std::vector<uint32_t>>{{row.x, row.y, row.w, row.h},
                                                             {0, 0, 1, 1}}));
   int wrong = 0;
   for (uint32_t j = 0; j < row.h; j++) {
      for (uint32_t i = 0; i < row.w; i++) {
         // Only rectangles that start at the origin cover this pixel; there the second update has
         // replaced it.
         if (row.x + i == 0 && row.y + j == 0) {
            continue;   /* the second update's pixel */
         }
         wrong += PixelAt(drv, row.x + i, row.y + j) != DirectPixel(row.x + i, row.y + j);
      }
   }
   EXPECT_EQ(wrong, 0);
   EXPECT_EQ(PixelAt(drv, 0, 0), 0x04030201u);
   /* The channel held headers and at most a band of rows, never the rectangle. */
   uint64_t bytes = (uint64_t)row.w * row.h * 4;
   // Smaller rectangles could fit into the channel whole, so its capacity would prove nothing
   // about them. The four large rows, from 1228800 to 2457600 bytes, are the ones measured.
   if (bytes > 512 * 1024) {
      EXPECT_LE(drv.decoder->channel->capacity, 512u * 1024) << bytes;
   }
}

// The part-width rows leave a gap between the rows of the framebuffer, so one receive cannot fill
// them. The small rectangles fed a byte at a time make both paths resume in the middle of a pixel.
INSTANTIATE_TEST_SUITE_P(
   Rects, RawWithoutScheduler,
   ::testing::Values(
      /* Rows end to end: one receive into the framebuffer. */
      DirectRow{"FullWidth", 1024, 600, 0, 0, 1024, 600, false},
      DirectRow{"FullWidthBand", 1024, 600, 0, 100, 1024, 300, false},
      /* Rows apart: through the buffer a band at a time. */
      DirectRow{"PartOfTheWidth", 1024, 600, 10, 50, 1000, 500, false},
      DirectRow{"WidthOffTheStride", 1000, 600, 0, 0, 1000, 600, false},
      DirectRow{"OnePixel", 64, 32, 5, 5, 1, 1, false},
      DirectRow{"FullWidthOneByteAtATime", 64, 32, 0, 0, 64, 32, true},
      DirectRow{"PartOfTheWidthOneByteAtATime", 64, 32, 3, 2, 40, 20, true}),
   [](const ::testing::TestParamInfo<DirectRow> &info) { return std::string(info.param.name); });

/*
 * A rectangle that scan-ahead cannot measure, or that the decoder would
 * refuse, ends the scan: what came before it is decoded at once and the
 * decoder's own check decides, without waiting for the refused data.
 */
struct UnmeasurableRow {
   // Holds two expected log lines, because a refusal is seen twice: scanLine when scan-ahead gives
   // up, and decoderLine when the decoder reaches the same rectangle and ends the connection with
   // its own check.
   const char *name;
   std::string rect;
   const char *scanLine;
   const char *decoderLine;
};

class ScanAheadGivesUp : public ::testing::TestWithParam<UnmeasurableRow> {};

TEST_P(ScanAheadGivesUp, DecodesWhatCameBefore)
{
   const UnmeasurableRow &row = GetParam();
   LogLines *log = LogLines::Shared();
   // Both lines are looked up in the shared log, where an earlier row may have left the same text.
   log->Clear();
   RfbScriptServer server;
   // The update announces two rectangles, a good Raw pixel and then the refused one, which mostly
   // comes without its data. A decoder that waited for the missing bytes would never report the
   // error.
   ASSERT_TRUE(server.Start(
      {RfbSend(RfbServerInit(64, 32, RfbPixelFormat32(), "s")),
       RfbSend(SchedulerCaps() + std::string("\x00\x00\x00\x02", 4) +
               Rect(1, 1, 1, 1, QVNC_ENC_RawRect) + std::string(4, '\x05') + row.rect)}));
   DecodeDriver drv;
   ASSERT_TRUE(drv.Connect(server.Port(), ScanSettings(), nullptr, false));
   drv.Run(20000);
   EXPECT_EQ(drv.Status(), QVNC_INTERNAL_ERROR);
   // Exactly the first rectangle was drawn: giving up the scan must not drop what came before, and
   // nothing of the refused rectangle may be reported.
   EXPECT_EQ(drv.damage, (std::vector<std::vector<uint32_t>>{{1, 1, 1, 1}}));
   EXPECT_TRUE(log->Has(row.scanLine)) << log->Text();
   EXPECT_TRUE(log->Has(row.decoderLine)) << log->Text();
}

// Sizes lie just past their limits: 65 pixels in a width of 64, a zlib length one over 8192 + 1024
// + 65536 = 74752, and a cursor of 2048 x 1025 x 4 = 8396800 bytes, where 1024 rows would be
// exactly 8 MiB. The topology row ends after its count of 17, so the count alone has to stop the
// scan.
INSTANTIATE_TEST_SUITE_P(
   Rects, ScanAheadGivesUp,
   ::testing::Values(
      UnmeasurableRow{"UnknownEncoding", Rect(0, 0, 1, 1, 0x4C564E7E),
                      "QVNCDecodeScanAhead: ScanAhead failed: rectangle encoding 0x4c564e7e",
                      "VNC Protocol Error"},
      UnmeasurableRow{"H264HasNoReader", Rect(0, 0, 2, 2, QVNC_ENC_H264Rect) + std::string(8, '\0'),
                      "QVNCDecodeScanAhead: ScanAhead failed: rectangle encoding 0x4c564e14",
                      "VNC Protocol Error"},
      UnmeasurableRow{"RawOverTheRectLimit", Rect(0, 0, 65535, 65535, QVNC_ENC_RawRect),
                      "QVNCDecodeScanAhead: ScanAhead failed: ReadMore request too large",
                      "QVNCDecode: Raw rect is too large."},
      UnmeasurableRow{"RawOutsideTheFramebuffer", Rect(0, 0, 65, 1, QVNC_ENC_RawRect),
                      "QVNCDecodeScanAhead: ScanAhead failed: rectangle encoding 0x0 fails",
                      "VNC Protocol Error"},
      UnmeasurableRow{"ZlibLengthOverItsBound",
                      Rect(0, 0, 64, 32, QVNC_ENC_ZlibRect) +
                         RfbU32(64 * 32 * 4 + 1024 + 65536 + 1),
                      "QVNCDecodeScanAhead: ScanAhead failed: rectangle encoding 0x6 fails",
                      "VNC Protocol Error"},
      UnmeasurableRow{"TopologyOf17Screens",
                      Rect(0, 0, 64, 32, QVNC_ENC_TopologyChange) + RfbPixelFormat32() + RfbU16(17),
                      "QVNCDecodeScanAhead: ScanAhead failed: rectangle encoding 0x4c564e80",
                      "QVNCDecode: The server's topology has too many screens."},
      UnmeasurableRow{"CursorOver8MiB", Rect(0, 0, 2048, 1025, QVNC_ENC_Cursor),
                      "QVNCDecodeScanAhead: ScanAhead failed: rectangle encoding 0xffffff11 fails",
                      "VNC Protocol Error"}),
   [](const ::testing::TestParamInfo<UnmeasurableRow> &info) {
      return std::string(info.param.name);
   });

} // namespace
