/*
 * qvncDecodeCursorTest.cpp --
 *
 *    The cursor encodings, cursor position and state, and the cursor
 *    cache through the decoder, from a scripted server: one table of
 *    streams with the result and what the callbacks saw.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "decodeDriver.h"
#include "logLines.h"
#include "rasterCursor.h"
#include "rfbScriptServer.h"
#include "rfbUpdate.h"

using namespace nvltest;

namespace {

using rfbupdate::Rect;
using rfbupdate::Update;

// Little-endian counterpart to the big-endian RFB fields, used for pixel values and for the PNG
// cursor's lengths: 0x80123456 becomes 56 34 12 80. RfbU8 is handed the unmasked shift, so it has
// to keep just the low byte.
std::string
LE32(uint32_t v)
{
   return RfbU8(v) + RfbU8(v >> 8) + RfbU8(v >> 16) + RfbU8(v >> 24);
}

// The length of 13 covers 4 header bytes, the operation and the 64-bit id. The rows below use
// operation 2 to store the current cursor, 3 to bring one back and 1 to remove it.
std::string
CacheMessage(uint8_t op, uint64_t id)
{
   std::string s = std::string("\x7f\x05\x00\x0d", 4) + RfbU8(op);
   // Sends the id with its high byte first. The counter has to be signed, as the loop ends when it
   // drops below 0.
   for (int i = 7; i >= 0; i--) {
      s += RfbU8((uint32_t)(id >> (8 * i)));
   }
   return s;
}

/* A 2 x 1 RGBA PNG: (0x11, 0x22, 0x33, 0xff), (0x44, 0x55, 0x66, 0x80). */
const std::string kPNG(
   "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00"
   "\x00\x01\x08\x06\x00\x00\x00\xf4\x22\x7f\x8a\x00\x00\x00\x11\x49\x44\x41\x54\x78\x9c\x63"
   "\x10\x54\x32\xfe\xef\x12\x9a\xd6\x00\x00\x0b\x07\x02\xe5\x33\x19\xb2\xc0\x00\x00\x00\x00"
   "\x49\x45\x4e\x44\xae\x42\x60\x82",
   74);

// Gives pixel `i`, counted row by row from the top left, as 0xAARRGGBB. It doesn't test for a
// missing cursor, so a check has to assert that `cursor` is set before calling it.
uint32_t
AlphaPixel(const DecodeDriver &d, uint32_t i)
{
   return reinterpret_cast<const uint32_t *>(d.cursor->alphaImage)[i];
}

/* The ServerInit pixel format of a row. */
enum class Format { k32, k16, kBGR233, kIndexed, kDepth6 };

std::string
FormatBytes(Format f)
{
   // The arguments are bits per pixel, depth, big-endian flag, true-colour flag, the three maxima
   // and the three shifts, each in red, green, blue order. In BGR233 red thus sits in the low
   // bits. The indexed format has the true-colour flag at 0, which sends pixels through the colour
   // map.
   switch (f) {
   case Format::k16: return RfbPixelFormat(16, 16, 0, 1, 31, 63, 31, 11, 5, 0);
   case Format::kBGR233: return RfbPixelFormat(8, 8, 0, 1, 7, 7, 3, 0, 3, 6);
   case Format::kIndexed: return RfbPixelFormat(8, 8, 0, 0, 0, 0, 0, 0, 0, 0);
   case Format::kDepth6: return RfbPixelFormat(8, 6, 0, 1, 3, 3, 3, 4, 2, 0);
   case Format::k32: break;
   }
   return RfbPixelFormat32();
}

/* SetColorMapEntries from the first index, each colour as 0xRRGGBB. */
std::string
ColorMap(uint16_t first, const std::vector<uint32_t> &colours)
{
   // Colour map entries have 16 bits per channel, so the 8-bit value moves to the high byte:
   // 0x123456 is sent as 0x1200, 0x3400, 0x5600. The shift binds tighter than the mask, which
   // makes each term (c >> n) & 0xff.
   std::string s = RfbU8(1) + RfbU8(0) + RfbU16(first) + RfbU16((uint32_t)colours.size());
   for (uint32_t c : colours) {
      s += RfbU16((c >> 16 & 0xff) << 8) + RfbU16((c >> 8 & 0xff) << 8) + RfbU16((c & 0xff) << 8);
   }
   return s;
}

// A null `logLine` means the log isn't looked at, and a null `check` leaves only the result to
// compare, as the failing rows do. `stream` is everything the server sends after ServerInit.
struct CursorRow {
   const char *name;
   Format format;
   std::string stream;
   QVNCResult result;
   const char *logLine;
   std::function<void(const DecodeDriver &)> check;
};

std::vector<CursorRow>
Rows()
{
   // A masked 32 x 32 cursor carries two images of 32 * 32 * 4 = 4096 bytes, the AND mask first.
   // The mask stays zero and the second half counts upwards, so byte 5 of the XOR image must be 5;
   // an image read from a wrong offset would show.
   std::string masked32(8192, '\0');
   for (size_t i = 4096; i < 8192; i++) {
      masked32[i] = (char)(i & 0xff);
   }
   // Stores 101 entries, ids 1000 to 1100, one more than the cache keeps. No cursor is defined
   // before, so entries without a shape count too.
   std::string eviction;
   for (uint32_t i = 0; i < 101; i++) {
      eviction += CacheMessage(2, 1000 + i);
   }
   return {
      {"DefineCursorMasked32x32Carries8192Bytes", Format::k32,
       Update({Rect(3, 4, 32, 32, QVNC_ENC_DefineCursor) + RfbU8(0) + RfbU8(0) + masked32}),
       QVNC_SUCCESS, nullptr,
       [](const DecodeDriver &d) {
          // A failing ASSERT leaves just this lambda, which is enough to keep the lines after it
          // from using a null cursor.
          ASSERT_NE(d.cursor, nullptr);
          EXPECT_EQ(d.cursor->type, (uint32_t)RASTER_CURSOR_MASKED);
          EXPECT_EQ(d.cursor->width, 32u);
          EXPECT_EQ(d.cursor->hotX, 3u);
          EXPECT_EQ(d.cursor->hotY, 4u);
          EXPECT_EQ(d.cursor->andMask[0], 0);
          EXPECT_EQ(d.cursor->xorImage[5], 5);
          EXPECT_EQ(d.updateDoneCalls, 1) << "the rectangle ended where its data did";
          ASSERT_EQ(d.cursorStates.size(), 1u);
          EXPECT_TRUE(d.cursorStates[0]) << "a new shape is shown";
       }},
      {"DefineCursorAlpha", Format::k32,
       Update({Rect(0, 0, 1, 1, QVNC_ENC_DefineCursor) + RfbU8(1) + RfbU8(0) + LE32(0x80123456)}),
       QVNC_SUCCESS, nullptr,
       [](const DecodeDriver &d) {
          ASSERT_NE(d.cursor, nullptr);
          EXPECT_EQ(d.cursor->type, (uint32_t)RASTER_CURSOR_ALPHA);
          EXPECT_EQ(AlphaPixel(d, 0), 0x80123456u);
       }},
      {"DefineCursorKind2Fails", Format::k32,
       Update({Rect(0, 0, 1, 1, QVNC_ENC_DefineCursor) + RfbU8(2) + RfbU8(0)}), QVNC_INTERNAL_ERROR,
       nullptr, nullptr},
      {"DefineCursorOver8MiBFails", Format::k32,
       Update({Rect(0, 0, 2048, 2048, QVNC_ENC_DefineCursor) + RfbU8(0) + RfbU8(0)}),
       QVNC_INTERNAL_ERROR, "QVNCDecodeCursor: Server sent a cursor that is too large.", nullptr},
      {"ZeroSizedDefineCursorLeavesNone", Format::k32,
       Update({Rect(0, 0, 0, 0, QVNC_ENC_DefineCursor) + RfbU8(1) + RfbU8(0)}), QVNC_SUCCESS,
       nullptr,
       [](const DecodeDriver &d) {
          // The callback still has to be made for an empty shape, with no cursor, so that the old
          // one goes away.
          EXPECT_EQ(d.defineCursorCalls, 1);
          EXPECT_EQ(d.cursor, nullptr);
       }},
      {"Cursor1x1At16BitsCarriesTwoPixelBytesAndOneMaskByte", Format::k16,
       Update({Rect(0, 0, 1, 1, QVNC_ENC_Cursor) + std::string("\x1f\xf8", 2) + RfbU8(0x80),
               Rect(0, 0, 1, 1, QVNC_ENC_Cursor) + std::string("\xff\xff", 2) + RfbU8(0x00)}),
       QVNC_SUCCESS, nullptr,
       [](const DecodeDriver &d) {
          // Two rectangles in a row test the size taken from the stream: each has 2 pixel bytes
          // and 1 mask byte, and a wrong count would make the second header unreadable. The cursor
          // looked at is the second one.
          EXPECT_EQ(d.defineCursorCalls, 2);
          ASSERT_NE(d.cursor, nullptr);
          EXPECT_EQ(AlphaPixel(d, 0) >> 24, 0u) << "mask bit clear: transparent";
       }},
      {"CursorMaskBitGivesOpaquePixel", Format::k32,
       Update(
          {Rect(0, 0, 2, 1, QVNC_ENC_Cursor) + LE32(0x00ff0000) + LE32(0x000000ff) + RfbU8(0x80)}),
       QVNC_SUCCESS, nullptr,
       [](const DecodeDriver &d) {
          ASSERT_NE(d.cursor, nullptr);
          // Mask bits run from the high end, so 0x80 covers the first pixel only. The second keeps
          // its colour and gets alpha 0.
          EXPECT_EQ(AlphaPixel(d, 0), 0xffff0000u);
          EXPECT_EQ(AlphaPixel(d, 1), 0x000000ffu);
       }},
      {"XCursor16x2MaskStartsFourBytesAfterBitmap", Format::k32,
       Update({Rect(1, 1, 16, 2, QVNC_ENC_XCursor) + std::string("\x10\x20\x30\x40\x50\x60", 6) +
               std::string("\x80\x00\x00\x00", 4) + std::string("\x00\x00\x00\x01", 4)}),
       QVNC_SUCCESS, nullptr,
       [](const DecodeDriver &d) {
          ASSERT_NE(d.cursor, nullptr);
          // The six leading bytes are the foreground and then the background colour. Rows of 16
          // pixels take 2 bytes, so bitmap and mask are 4 bytes each; the only bitmap bit set is
          // pixel 0 and the only mask bit set is pixel 31.
          EXPECT_EQ(AlphaPixel(d, 0), 0x00102030u) << "bitmap 1, mask 0: transparent foreground";
          EXPECT_EQ(AlphaPixel(d, 1), 0x00405060u);
          EXPECT_EQ(AlphaPixel(d, 31), 0xff405060u) << "the mask's last bit";
       }},
      {"CursorWithAlphaRawIsRGBAOnTheWire", Format::k32,
       Update({Rect(0, 0, 2, 1, QVNC_ENC_CursorWithAlpha) + RfbU32(0) +
               std::string("\x01\x02\x03\x7f", 4) + std::string("\xff\x00\x00\x80", 4)}),
       QVNC_SUCCESS, nullptr,
       [](const DecodeDriver &d) {
          ASSERT_NE(d.cursor, nullptr);
          // The four bytes arrive as red, green, blue, alpha, so 01 02 03 7f has to be turned
          // round into 0x7f010203.
          EXPECT_EQ(AlphaPixel(d, 0), 0x7f010203u);
          EXPECT_EQ(AlphaPixel(d, 1), 0x80ff0000u) << "red stays red";
       }},
      {"CursorOnBGR233TrueColourSplitsByShifts", Format::kBGR233,
       Update(
          {Rect(0, 0, 4, 1, QVNC_ENC_Cursor) + std::string("\x07\x38\xc0\x92", 4) + RfbU8(0xe0)}),
       QVNC_SUCCESS, nullptr,
       [](const DecodeDriver &d) {
          ASSERT_NE(d.cursor, nullptr);
          EXPECT_EQ(AlphaPixel(d, 0), 0xffff0000u);
          EXPECT_EQ(AlphaPixel(d, 1), 0xff00ff00u);
          EXPECT_EQ(AlphaPixel(d, 2), 0xff0000ffu);
          // Byte 0x92 is 10 010 010 in bits: blue 2, green 2, red 2. Scaled to 255 and rounded
          // down that is 2 * 255 / 7 = 72 (0x48) for red and green and 2 * 255 / 3 = 170 (0xaa)
          // for blue.
          EXPECT_EQ(AlphaPixel(d, 3), 0x004848aau) << "2 of 7, 2 of 7, 2 of 3; mask clear";
       }},
      {"CursorOnDepth6TrueColourSplitsByShifts", Format::kDepth6,
       Update(
          {Rect(0, 0, 4, 1, QVNC_ENC_Cursor) + std::string("\x30\x0c\x03\x15", 4) + RfbU8(0xf0)}),
       QVNC_SUCCESS, nullptr,
       [](const DecodeDriver &d) {
          ASSERT_NE(d.cursor, nullptr);
          EXPECT_EQ(AlphaPixel(d, 0), 0xffff0000u);
          EXPECT_EQ(AlphaPixel(d, 1), 0xff00ff00u);
          EXPECT_EQ(AlphaPixel(d, 2), 0xff0000ffu);
          // Byte 0x15 has 1 in each two-bit channel, and 1 * 255 / 3 = 85 is 0x55. The top two
          // bits of the byte lie outside the depth of 6.
          EXPECT_EQ(AlphaPixel(d, 3), 0xff555555u);
       }},
      {"CursorOnIndexedGoesThroughTheColourMap", Format::kIndexed,
       ColorMap(5, {0x123456, 0xabcdef}) + Update({Rect(0, 0, 3, 1, QVNC_ENC_Cursor) +
                                                   std::string("\x05\x06\x00", 3) + RfbU8(0xa0)}),
       QVNC_SUCCESS, nullptr,
       [](const DecodeDriver &d) {
          ASSERT_NE(d.cursor, nullptr);
          // The map was filled from index 5, so bytes 5 and 6 hit its two colours and 0 falls on
          // an unset entry, which reads as black. Mask 0xa0 is 1010, making the first and third
          // pixel opaque.
          EXPECT_EQ(AlphaPixel(d, 0), 0xff123456u);
          EXPECT_EQ(AlphaPixel(d, 1), 0x00abcdefu);
          EXPECT_EQ(AlphaPixel(d, 2), 0xff000000u) << "an entry the server never set";
       }},
      {"CursorWithAlphaUnknownSubEncodingFails", Format::k32,
       Update({Rect(0, 0, 1, 1, QVNC_ENC_CursorWithAlpha) + RfbU32(7)}), QVNC_INTERNAL_ERROR,
       "QVNCDecodeCursor: Unknown CursorWithAlpha encoding: 0x7", nullptr},
      {"XCursorOver8MiBFails", Format::k32,
       Update({Rect(0, 0, 2048, 1025, QVNC_ENC_XCursor) + std::string(6, '\0')}),
       QVNC_INTERNAL_ERROR, "QVNCDecodeCursor: Server sent a cursor that was too large.", nullptr},
      {"PNGCursorLengths10And0FailsWithKind0", Format::k32,
       Update({Rect(0, 0, 0, 0, QVNC_ENC_PNGCursor) + LE32(10) + LE32(0) + std::string(10, 'x')}),
       QVNC_INTERNAL_ERROR, "QVNCDecodeCursor: Invalid PNG Cursor received.", nullptr},
      {"PNGCursorLengths10And0DecodesWithKind1", Format::k32,
       Update({Rect(0, 0, 1, 0, QVNC_ENC_PNGCursor) + LE32(10) + LE32(0) + std::string(10, 'x')}),
       QVNC_SUCCESS, nullptr,
       [](const DecodeDriver &d) {
          EXPECT_EQ(d.defineCursorCalls, 1);
          EXPECT_EQ(d.cursor, nullptr) << "an undecodable PNG is an empty image";
       }},
      {"PNGCursorKind1DecodesWithAlpha", Format::k32,
       Update(
          {Rect(1, 0, 1, 0, QVNC_ENC_PNGCursor) + LE32((uint32_t)kPNG.size()) + LE32(0) + kPNG}),
       QVNC_SUCCESS, nullptr,
       [](const DecodeDriver &d) {
          ASSERT_NE(d.cursor, nullptr);
          // The size comes from the PNG itself. The rectangle's width field carries the kind, here
          // 1, and its origin is the hot spot.
          EXPECT_EQ(d.cursor->width, 2u);
          EXPECT_EQ(d.cursor->height, 1u);
          EXPECT_EQ(d.cursor->hotX, 1u);
          EXPECT_EQ(AlphaPixel(d, 0) >> 24, 0xffu);
          EXPECT_EQ(AlphaPixel(d, 1) >> 24, 0x80u);
       }},
      {"PNGCursorOver8MiBFails", Format::k32,
       Update({Rect(0, 0, 1, 0, QVNC_ENC_PNGCursor) + LE32(0x800000) + LE32(1)}),
       QVNC_INTERNAL_ERROR, "QVNCDecodeCursor: Server sent a cursor that was too large.", nullptr},
      {"PNGCursorKind3Fails", Format::k32,
       Update({Rect(0, 0, 3, 0, QVNC_ENC_PNGCursor) + LE32(1) + LE32(1) + std::string(2, '\0')}),
       QVNC_INTERNAL_ERROR, "QVNCDecodeCursor: Invalid PNG cursor received.", nullptr},
      {"CursorPositionReportsRectangleOrigin", Format::k32,
       Update({Rect(17, 9, 0, 0, QVNC_ENC_CursorPosition)}), QVNC_SUCCESS, nullptr,
       [](const DecodeDriver &d) {
          // The position travels in the rectangle header and has no data after it.
          ASSERT_EQ(d.cursorPositions.size(), 1u);
          EXPECT_EQ(d.cursorPositions[0], (std::vector<int32_t>{17, 9}));
       }},
      {"CursorState3GivesMouseMode112AndVisible", Format::k32,
       Update({Rect(0, 0, 0, 0, QVNC_ENC_CursorState) + RfbU16(0x0003)}), QVNC_SUCCESS, nullptr,
       [](const DecodeDriver &d) {
          ASSERT_EQ(d.mouseModes.size(), 1u);
          // A state of 3 shows the cursor without a warp; the next row's 4 does the opposite on
          // both counts.
          EXPECT_EQ(d.mouseModes[0], (std::vector<uint32_t>{1, 1, 2}));
          EXPECT_EQ(d.cursorStates, std::vector<bool>{true});
          EXPECT_EQ(d.warpFlags, std::vector<bool>{false});
       }},
      {"CursorState4WarpsHidden", Format::k32,
       Update({Rect(0, 0, 0, 0, QVNC_ENC_CursorState) + RfbU16(0x0004)}), QVNC_SUCCESS, nullptr,
       [](const DecodeDriver &d) {
          ASSERT_EQ(d.mouseModes.size(), 1u);
          EXPECT_EQ(d.mouseModes[0][0], 2u);
          EXPECT_EQ(d.cursorStates, std::vector<bool>{false});
          EXPECT_EQ(d.warpFlags, std::vector<bool>{true});
       }},
      {"CacheStoreOf101stEvictsEntry1AndSendsItFirst", Format::k32, eviction, QVNC_SUCCESS, nullptr,
       [](const DecodeDriver &d) {
          // The notice to the server names id 0x3e9, which is 1001: the second entry stored, not
          // the first with id 1000. Kind 1 marks an eviction.
          std::string evicted = std::string("\x7f\x09\x00\x0d\x01", 5) +
                                std::string("\x00\x00\x00\x00\x00\x00\x03\xe9", 8);
          EXPECT_NE(d.sent.find(evicted), std::string::npos) << Hex(d.sent);
       }},
      {"CacheMissSendsKind4Id0AndKeepsCursor", Format::k32,
       Update({Rect(0, 0, 1, 1, QVNC_ENC_DefineCursor) + RfbU8(1) + RfbU8(0) + LE32(0x11223344)}) +
          CacheMessage(3, 77),
       QVNC_SUCCESS, nullptr,
       [](const DecodeDriver &d) {
          // The answer to a miss is kind 4 with an id of 0; the id that was asked for, 77, isn't
          // repeated. The cursor on show stays and no further define callback is made.
          EXPECT_NE(d.sent.find(std::string("\x7f\x09\x00\x0d\x04", 5) + std::string(8, '\0')),
                    std::string::npos);
          EXPECT_EQ(d.defineCursorCalls, 1);
          ASSERT_NE(d.cursor, nullptr);
          EXPECT_EQ(AlphaPixel(d, 0), 0x11223344u);
       }},
      {"CacheHitRedefinesStoredCursor", Format::k32,
       Update({Rect(0, 0, 1, 1, QVNC_ENC_DefineCursor) + RfbU8(1) + RfbU8(0) + LE32(0x01010101)}) +
          CacheMessage(2, 5) +
          Update(
             {Rect(0, 0, 1, 1, QVNC_ENC_DefineCursor) + RfbU8(1) + RfbU8(0) + LE32(0x02020202)}) +
          CacheMessage(3, 5),
       QVNC_SUCCESS, nullptr,
       [](const DecodeDriver &d) {
          // Two updates and the cache hit make three calls. The store came between the updates, so
          // it holds the first shape, and that is what returns although the second was defined
          // later.
          EXPECT_EQ(d.defineCursorCalls, 3);
          ASSERT_NE(d.cursor, nullptr);
          EXPECT_EQ(AlphaPixel(d, 0), 0x01010101u);
       }},
      {"CacheRemovedEntryMisses", Format::k32,
       CacheMessage(2, 5) + CacheMessage(1, 5) + CacheMessage(3, 5), QVNC_SUCCESS, nullptr,
       [](const DecodeDriver &d) {
          // The entry was stored and removed again, so asking for it is answered like an id that
          // was not stored.
          EXPECT_NE(d.sent.find(std::string("\x7f\x09\x00\x0d\x04", 5)), std::string::npos);
       }},
      {"CacheUnknownOperationFails", Format::k32, CacheMessage(9, 1), QVNC_INTERNAL_ERROR, nullptr,
       nullptr},
   };
}

// Taking the rows as parameters makes each a test of its own with a fresh server and decoder, so
// one failing row doesn't stop the others.
class DecodeCursor : public ::testing::TestWithParam<CursorRow> {};

TEST_P(DecodeCursor, GivesResultAndCallbacks)
{
   const CursorRow &row = GetParam();
   LogLines *log = LogLines::Shared();
   // The log is shared between the tests. Clearing it before the connection starts keeps a line
   // from an earlier row from satisfying this one.
   log->Clear();
   std::string format = FormatBytes(row.format);
   RfbScriptServer server;
   ASSERT_TRUE(server.Start({RfbSend(RfbServerInit(64, 32, format, "s")), RfbSend(row.stream)}));
   DecodeDriver drv;
   ASSERT_TRUE(drv.Connect(server.Port(), DecodeDriver::DefaultSettings(), nullptr, false));
   drv.Run(20000);
   // An EXPECT rather than an ASSERT, so the log line and the callbacks are still checked when the
   // result is wrong.
   EXPECT_EQ(drv.Status(), row.result);
   if (row.logLine != nullptr) {
      EXPECT_TRUE(log->Has(row.logLine)) << log->Text();
   }
   if (row.check) {
      row.check(drv);
   }
}

INSTANTIATE_TEST_SUITE_P(Cursors, DecodeCursor, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<CursorRow> &info) {
                            // The row's name becomes part of the test's name, so it has to be
                            // unique and made of letters, digits and underscores.
                            return std::string(info.param.name);
                         });

} // namespace
