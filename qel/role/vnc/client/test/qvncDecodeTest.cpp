/*
 * qvncDecodeTest.cpp --
 *
 *    Server messages and rectangles through the decoder core: one table
 *    of streams (after a ServerInit of 64 x 32 at 32 bits per pixel) with
 *    the result, the warning and what the callbacks saw, each stream fed
 *    whole and one byte at a time.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <string>
#include <vector>

#include "decodeDriver.h"
#include "logLines.h"
#include "pixelStore.h"
#include "rfbScriptServer.h"
#include "rfbUpdate.h"
#include "streamRow.h"

using namespace nvltest;

namespace {

using rfbupdate::Rect;
using rfbupdate::Update;

// Builds the pixels least significant byte first, the order the 32-bit mode reads them in:
// 0x00112233 goes out as 33 22 11 00 and PixelAt gives 0x00112233 back.
std::string
Pixels(uint32_t count, uint32_t value)
{
   std::string s;
   for (uint32_t i = 0; i < count; i++) {
      s += RfbU8(value) + RfbU8(value >> 8) + RfbU8(value >> 16) + RfbU8(value >> 24);
   }
   return s;
}

/* As a VNC server sends it: one stream, each rectangle sync-flushed, never ended. */
std::string
Deflate(const std::string &raw)
{
   z_stream z;
   // zlib reads zalloc, zfree and opaque in deflateInit; zero makes it use its own allocator.
   memset(&z, 0, sizeof z);
   deflateInit(&z, 6);
   // Everything is compressed by a single deflate call, so the output needs room for the worst
   // case. Input that does not shrink still costs the zlib header, block headers and the flush
   // marker, which the extra 64 bytes cover for the 16-byte input used here.
   std::string out(raw.size() + 64, '\0');
   z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(raw.data()));
   z.avail_in = (uInt)raw.size();
   z.next_out = reinterpret_cast<Bytef *>(&out[0]);
   z.avail_out = (uInt)out.size();
   // A sync flush pushes out all input so far and ends on a byte boundary without a final block.
   // The receiver can therefore inflate the whole rectangle while its stream stays open for a next
   // one.
   deflate(&z, Z_SYNC_FLUSH);
   // avail_out is the unused tail of the buffer, so what remains is exactly the compressed bytes
   // that the length field must announce.
   out.resize(out.size() - z.avail_out);
   deflateEnd(&z);
   return out;
}

// Lays `screens` screens of width 10 side by side, each as x, y, width, height and id. Screen 3
// starts at x = 30 and has id 0x01020307. A width of 160 is filled exactly by 16 screens. The
// count is sent as given, so a number over the decoder's limit can be tried too.
std::string
Topology(uint16_t w, uint16_t h, uint32_t screens)
{
   std::string s = Rect(0, 0, w, h, QVNC_ENC_TopologyChange) + RfbPixelFormat32() + RfbU16(screens);
   for (uint32_t i = 0; i < screens; i++) {
      s += RfbU32(i * 10) + RfbU32(0) + RfbU32(10) + RfbU32(h) + RfbU32(0x01020304 + i);
   }
   return s;
}

// One stream and what must come of it. In this table logLine is null in the rows that succeed and
// names the expected warning in the rows that fail. A null check means that the result alone is
// tested.
struct StreamRow {
   const char *name;
   std::string stream;
   QVNCResult result;
   const char *logLine;
   std::function<void(const DecodeDriver &)> check;
};

// Runs when the suite is instantiated, before any test body, so the rows hold finished byte
// strings and checks that take the driver as an argument.
std::vector<StreamRow>
Rows()
{
   // The largest accepted cut text: 0xffff8 is 1048568 bytes, which with the 8-byte message header
   // makes 1 MiB. The row after it announces 0xffff9 and sends no text, so the length alone must
   // fail.
   std::string cut1(0xffff8, 'c');
   std::string raw = Pixels(4, 0x00112233);
   // Limits are tried on both sides: ROP 15 and 16, 16 and 17 screens, 16384 x 16384 x 4 = 1 GiB
   // and one row more. 32768 x 32768 x 4 is 2^32 bytes, which would be 0 in 32 bits, and must end
   // as an allocation failure. Several failing rows stop after the rectangle header (63 + 2 = 65
   // passes the width of 64), so the refusal cannot depend on data that never comes.
   return {
      {"ColorMapKeepsHighByte",
       std::string("\x01\x00", 2) + RfbU16(7) + RfbU16(1) + RfbU16(0xABCD) + RfbU16(0x1234) +
          RfbU16(0xFF00),
       QVNC_SUCCESS, nullptr,
       [](const DecodeDriver &d) {
          ASSERT_EQ(d.colorMaps.size(), 1u);
          // The first index, then the end index 7 + 1 = 8 as high and low half, then the high byte
          // of each 16-bit component: 0xABCD becomes 0xAB.
          EXPECT_EQ(d.colorMaps[0], (std::vector<uint16_t>{7, 0, 8, 0xAB, 0x12, 0xFF}));
       }},
      {"ColorMapEndDoesNotWrapAt16Bits",
       std::string("\x01\x00", 2) + RfbU16(65535) + RfbU16(2) + std::string(12, '\x01'),
       QVNC_SUCCESS, nullptr,
       [](const DecodeDriver &d) {
          // With 16-bit arithmetic 65535 + 2 would give high half 0 and low half 1, so it is the
          // high half that tells a wrapped sum from a right one.
          ASSERT_EQ(d.colorMaps.size(), 1u);
          EXPECT_EQ(d.colorMaps[0][1], 1u);   /* 65537 = 0x1'0001 */
          EXPECT_EQ(d.colorMaps[0][2], 1u);
       }},
      {"BellIsIgnored", std::string("\x02", 1), QVNC_SUCCESS, nullptr, nullptr},
      {"CutTextAtLimitIsDelivered",
       std::string("\x03\x00\x00\x00", 4) + RfbU32((uint32_t)cut1.size()) + cut1, QVNC_SUCCESS,
       nullptr,
       [](const DecodeDriver &d) {
          // One call even when the text came a byte at a time: it is delivered complete, not in
          // pieces.
          EXPECT_EQ(d.cutTextCalls, 1);
          EXPECT_EQ(d.cutText.size(), 0xffff8u);
       }},
      {"CutTextOverLimitFails", std::string("\x03\x00\x00\x00", 4) + RfbU32(0xffff9),
       QVNC_INTERNAL_ERROR, "QVNCDecode: The server sent a CutText buffer that was too large.",
       nullptr},
      {"UnknownMessageTypeFails", std::string("\x09", 1), QVNC_INTERNAL_ERROR, "VNC Protocol Error",
       nullptr},
      {"RawPixelsLandAndReady",
       Update({Rect(1, 2, 2, 2, QVNC_ENC_RawRect) + raw}) +
          Update({Rect(0, 0, 1, 1, QVNC_ENC_RawRect) + Pixels(1, 7)}),
       QVNC_SUCCESS, nullptr,
       [](const DecodeDriver &d) {
          // The 2 x 2 rectangle at (1, 2) covers x 1 to 2 and y 2 to 3, so these are its first and
          // last pixels.
          EXPECT_EQ(PixelAt(d, 1, 2), 0x00112233u);
          EXPECT_EQ(PixelAt(d, 2, 3), 0x00112233u);
          EXPECT_EQ(PixelAt(d, 0, 0), 7u);
          // Two updates were decoded, but readiness is reported for the first one alone, while
          // updateDone comes once for each.
          EXPECT_EQ(d.readyCalls, 1);
          EXPECT_EQ(d.updateDoneCalls, 2);
          ASSERT_EQ(d.damage.size(), 2u);
          EXPECT_EQ(d.damage[0], (std::vector<uint32_t>{1, 2, 2, 2}));
       }},
      {"RawOutsideTheFramebufferFailsAtItsHeader", Update({Rect(63, 0, 2, 1, QVNC_ENC_RawRect)}),
       QVNC_INTERNAL_ERROR, "VNC Protocol Error", nullptr},
      {"RawTooLargeFails", Update({Rect(0, 0, 65535, 65535, QVNC_ENC_RawRect)}),
       QVNC_INTERNAL_ERROR, "QVNCDecode: Raw rect is too large.", nullptr},
      {"ZlibRectInflates",
       Update({Rect(0, 0, 2, 2, QVNC_ENC_ZlibRect) + RfbU32((uint32_t)Deflate(raw).size()) +
               Deflate(raw)}),
       QVNC_SUCCESS, nullptr,
       [](const DecodeDriver &d) { EXPECT_EQ(PixelAt(d, 1, 1), 0x00112233u); }},
      {"ZlibCompressedLengthOverLimitFails",
       Update({Rect(0, 0, 2, 2, QVNC_ENC_ZlibRect) + RfbU32(65536 + 19)}), QVNC_INTERNAL_ERROR,
       "VNC Protocol Error", nullptr},
      {"ZlibDecodedSizeOverLimitFails",
       Update({Rect(0, 0, 65535, 65535, QVNC_ENC_ZlibRect) + RfbU32(16)}), QVNC_INTERNAL_ERROR,
       "VNC Protocol Error", nullptr},
      {"ZlibGarbageFails", Update({Rect(0, 0, 2, 2, QVNC_ENC_ZlibRect) + RfbU32(4) + "abcd"}),
       QVNC_INTERNAL_ERROR, "QVNCDecode: Error inflating zlibRect", nullptr},
      {"H264RectFails", Update({Rect(0, 0, 2, 2, QVNC_ENC_H264Rect)}), QVNC_INTERNAL_ERROR,
       "VNC Protocol Error", nullptr},
      {"CopyRectMovesPixels",
       Update({Rect(0, 0, 2, 2, QVNC_ENC_RawRect) + raw,
               Rect(10, 10, 2, 2, QVNC_ENC_CopyRect) + RfbU16(0) + RfbU16(0)}),
       QVNC_SUCCESS, nullptr,
       [](const DecodeDriver &d) { EXPECT_EQ(PixelAt(d, 11, 11), 0x00112233u); }},
      {"CopyRectSourcePastTheEdgeFails",
       Update({Rect(0, 0, 4, 4, QVNC_ENC_CopyRect) + RfbU16(61) + RfbU16(0)}), QVNC_INTERNAL_ERROR,
       "VNC Protocol Error", nullptr},
      {"ROPFill15Fills",
       Update({Rect(4, 4, 2, 2, QVNC_ENC_ROPFillRect) + RfbU32(0x123456) + RfbU32(15)}),
       QVNC_SUCCESS, nullptr, nullptr},
      {"ROPFill16Fails",
       Update({Rect(4, 4, 2, 2, QVNC_ENC_ROPFillRect) + RfbU32(0x123456) + RfbU32(16)}),
       QVNC_INTERNAL_ERROR, "VNC Protocol Error", nullptr},
      {"Topology16ScreensKeepWireIds", Update({Topology(160, 32, 16)}), QVNC_SUCCESS, nullptr,
       [](const DecodeDriver &d) {
          // The topology rectangle makes the second mode report; entry 0 was there before it.
          ASSERT_EQ(d.modeScreens.size(), 2u);
          ASSERT_EQ(d.modeScreens[1].size(), 16u);
          EXPECT_EQ(d.modeScreens[1][3].x, 30);
          uint32_t id = d.modeScreens[1][3].screenId;
          // Compared as bytes in memory, not as a number: the id must keep the order it had on the
          // wire (0x01020304 + 3 as 01 02 03 07) whatever the byte order of the host.
          EXPECT_EQ(memcmp(&id, "\x01\x02\x03\x07", 4), 0);
       }},
      {"Topology17ScreensFails", Update({Topology(160, 32, 17)}), QVNC_INTERNAL_ERROR,
       "QVNCDecode: The server's topology has too many screens.", nullptr},
      {"FrameStampIsLittleEndian",
       Update({Rect(0, 0, 0, 0, QVNC_ENC_NVLFrameStamp) +
               std::string("\x01\x00\x00\x00\x00\x00\x00\x00", 8)}),
       QVNC_SUCCESS, nullptr,
       [](const DecodeDriver &d) { EXPECT_EQ(d.frameStamps, (std::vector<uint64_t>{1})); }},
      {"DesktopSizeOf1GiBIsAccepted", Update({Rect(0, 0, 16384, 16384, QVNC_ENC_DesktopSize)}),
       QVNC_SUCCESS, nullptr,
       [](const DecodeDriver &d) { EXPECT_EQ(d.modes.back().height, 16384u); }},
      {"DesktopSizeOver1GiBFails", Update({Rect(0, 0, 16384, 16385, QVNC_ENC_DesktopSize)}),
       QVNC_INTERNAL_ERROR, "VNC Protocol Error", nullptr},
      {"DesktopSizeOver4GiBFailsToAllocate",
       Update({Rect(0, 0, 32768, 32768, QVNC_ENC_DesktopSize)}), QVNC_OUT_OF_MEMORY,
       "QVNCDecode: Can't allocate new framebuffer", nullptr},
      {"ModeChangeBigEndianFails",
       Update({Rect(0, 0, 8, 8, QVNC_ENC_ModeChange) +
               RfbPixelFormat(32, 24, 1, 1, 255, 255, 255, 16, 8, 0)}),
       QVNC_INTERNAL_ERROR, "VNC Protocol Error", nullptr},
      {"ModeChangeTo16Bit",
       Update({Rect(0, 0, 8, 8, QVNC_ENC_ModeChange) +
               RfbPixelFormat(16, 16, 0, 1, 31, 63, 31, 11, 5, 0)}),
       QVNC_SUCCESS, nullptr,
       [](const DecodeDriver &d) {
          // The mask is the maximum moved to its shift: 31 << 11 = 0xF800.
          EXPECT_EQ(d.modes.back().redMask, 0xF800u);
          // Eight pixels of 2 bytes need 16 bytes, so a stride of 32 shows that rows are padded.
          // Code that walks the framebuffer must step by the stride and not by the width.
          EXPECT_EQ(d.modes.back().stride, 32u);
       }},
      {"TypematicAndLEDState",
       Update({Rect(0, 0, 0, 0, QVNC_ENC_TypematicInfo) + std::string("\xee\xee", 2) +
                  RfbU32(33333) + RfbU32(500000),
               Rect(0, 0, 0, 0, QVNC_ENC_LEDState) + RfbU32(5)}),
       QVNC_SUCCESS, nullptr,
       [](const DecodeDriver &d) {
          // The callback gets the two numbers in the opposite order to the wire, where 33333 comes
          // first. The two 0xee bytes before them are filler and must not reach either value.
          EXPECT_EQ(d.typematic, (std::vector<std::vector<uint32_t>>{{500000, 33333}}));
          EXPECT_EQ(d.leds, (std::vector<uint32_t>{5}));
       }},
      {"MouseModeKeepsOnlyKnownHints", std::string("\x7f\x01\x00\x08\x02\x07\x00\x11", 8),
       QVNC_SUCCESS, nullptr,
       [](const DecodeDriver &d) {
          // The payload is 02 07 00 11. Its last two bytes arrive first, as 0x11, and the 7 does
          // not get through as it was sent.
          EXPECT_EQ(d.mouseModes, (std::vector<std::vector<uint32_t>>{{0x11, 2, 0}}));
       }},
      {"ServerCapsAnswerClientCaps", std::string("\x7f\x00\x00\x08", 4) + RfbU32(0x8 | 0x400),
       QVNC_SUCCESS, nullptr,
       [](const DecodeDriver &d) {
          // The reply has sub-id 3 and a length of 8 that counts its own header. Its bits 0x2000
          // and 0x1000 are written apart from the fixed part 0x2080001.
          std::string caps = std::string("\x7f\x03\x00\x08", 4) + RfbU32(0x2080001 | 0x2000 | 0x1000);
          // Searched for rather than compared at a position, because the handshake and other
          // messages are in `sent` as well.
          EXPECT_NE(d.sent.find(caps), std::string::npos) << Hex(d.sent);
       }},
      {"UpdateAckReplacesRequestWhenAsked",
       std::string("\x7f\x00\x00\x08", 4) + RfbU32(0x20) + Update({}), QVNC_SUCCESS, nullptr,
       [](const DecodeDriver &d) {
          // The last 8 bytes sent must be the acknowledgement (sub-id 4, length 8), so no update
          // request may follow it. Its last four bytes are left unchecked.
          EXPECT_EQ(d.sent.substr(d.sent.size() - 8, 4), std::string("\x7f\x04\x00\x08", 4));
          // An update with no rectangles still counts as the first picture.
          EXPECT_EQ(d.readyCalls, 1);
       }},
      {"ExtensionSubId4Fails", std::string("\x7f\x04\x00\x08\x00\x00\x00\x00", 8),
       QVNC_INTERNAL_ERROR, "VNC Protocol Error", nullptr},
      {"ExtensionShorterThanMinimumFails", std::string("\x7f\x00\x00\x07\x00\x00\x00", 7),
       QVNC_INTERNAL_ERROR, "VNC Protocol Error", nullptr},
      {"PingBeforeUnifiedCapsFails", std::string("\x7f\xc8\x00\x09\x00\x00\x00\x00\x05", 9),
       QVNC_INTERNAL_ERROR, "QVNCDecode: NVLPing not enabled", nullptr},
      {"PingIsAnsweredAfterUnifiedCaps",
       std::string("\x7f\x0a\x00\x10", 4) + RfbU32(202) + RfbU32(0) + RfbU32(1) +
          std::string("\x7f\xc8\x00\x09\x00\x00\x00\x00\x05", 9),
       QVNC_SUCCESS, nullptr,
       [](const DecodeDriver &d) {
          // The answer is the ping itself with its fifth byte changed from 0 to 1; the payload
          // byte 05 comes back as it was.
          std::string pong("\x7f\xc8\x00\x09\x01\x00\x00\x00\x05", 9);
          EXPECT_NE(d.sent.find(pong), std::string::npos) << Hex(d.sent);
          // The server's entry 202 is also answered with the client's own entry 203, in a 16-byte
          // message: 4 bytes of header and three 32-bit values.
          std::string cap203 = std::string("\x7f\x11\x00\x10", 4) + RfbU32(203) + RfbU32(0) + RfbU32(1);
          EXPECT_NE(d.sent.find(cap203), std::string::npos);
       }},
   };
}

// The bool is the way of feeding: true gives the stream one byte at a time, which makes the
// decoder stop and resume inside every field.
class DecodeStream : public ::testing::TestWithParam<std::tuple<StreamRow, bool>> {};

TEST_P(DecodeStream, GivesResultAndCallbacks)
{
   const StreamRow &row = std::get<0>(GetParam());
   RunStreamRow(row.stream, std::get<1>(GetParam()), row.result, row.logLine, row.check);
}

INSTANTIATE_TEST_SUITE_P(
   Streams, DecodeStream, ::testing::Combine(::testing::ValuesIn(Rows()), ::testing::Bool()),
   [](const ::testing::TestParamInfo<std::tuple<StreamRow, bool>> &info) {
      // gtest takes letters, digits and underscores in a test name and wants each name once, so a
      // new row needs a unique name without spaces or dashes.
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) ? "_OneByteAtATime" : "_Whole");
   });

} // namespace

namespace {

// Two Raw rectangles of 2 x 3 and 1 x 1 make 2 rectangles and 7 pixels; the CopyRect of 4 x 4
// makes 1 and 16.
TEST(QVNCDecodeStats, CountsRowsAndPrintsOnce)
{
   LogLines *log = LogLines::Shared();
   // The log is shared by the tests of the process, so lines left by an earlier one could satisfy
   // the checks below.
   log->Clear();
   RfbScriptServer server;
   ASSERT_TRUE(
      server.Start({RfbSend(RfbServerInit(64, 32, RfbPixelFormat32(), "s")),
                    RfbSend(Update({Rect(0, 0, 2, 3, QVNC_ENC_RawRect) + Pixels(6, 1),
                                    Rect(0, 0, 4, 4, QVNC_ENC_CopyRect) + RfbU16(0) + RfbU16(0),
                                    Rect(0, 0, 1, 1, QVNC_ENC_RawRect) + Pixels(1, 2)}))}));
   DecodeDriver drv;
   // Has to be set before Connect, where the driver switches the counters on; the explicit call
   // below is then the second one and is refused.
   drv.enableStats = true;
   ASSERT_TRUE(drv.Connect(server.Port(), DecodeDriver::DefaultSettings(), nullptr, false));
   EXPECT_EQ(QVNCDecode_EnableStats(drv.decoder), QVNC_INTERNAL_ERROR) << "already on";
   drv.Run();
   ASSERT_EQ(drv.Status(), QVNC_SUCCESS);
   uint32_t count;
   uint64_t pixels;
   // Index 0 is the Raw row. This has to come before the printing, which frees the counters.
   ASSERT_TRUE(QVNCDecode_GetStats(drv.decoder, 0, &count, &pixels));
   EXPECT_EQ(count, 2u);
   EXPECT_EQ(pixels, 7u);
   QVNCDecode_PrintStats(drv.decoder);
   EXPECT_TRUE(log->Has("                                RawRect:        2              7\n"))
      << log->Text();
   EXPECT_TRUE(log->Has("                               CopyRect:        1             16\n"));
   EXPECT_FALSE(QVNCDecode_GetStats(drv.decoder, 0, &count, &pixels)) << "printing frees them";
}

/* What the framebuffer held at (0, 0) each time a waiting writer pumped. */
DecodeDriver *pumpDriver;
// Global, like the driver pointer, because the pump callback takes no arguments. A test sets the
// pointer and empties this list before it installs the pump.
std::vector<uint32_t> pumpedPixels;

void
PumpEndsTheRead(void)
{
   // Sampled before the read is closed, while the waiting writer may not have touched the pixels
   // yet.
   pumpedPixels.push_back(PixelAt(*pumpDriver, 0, 0));
   // 7 is the number the test gave to PixelStore_NoteRemoteRead, so this ends that very read and
   // lets the writer go on.
   PixelStore_RemoteReadDone(QVNCDecode_GetFramebufferStore(pumpDriver->decoder), 7);
}

/*
 * A put the X server is still reading holds the next update back until
 * the read ends: the pump runs while the old pixel is still there, and the
 * new one arrives after it. The framebuffer is a shared segment when asked.
 */
TEST(QVNCDecodeFramebuffer, AnUpdateWaitsForAnOpenReadOfTheFramebuffer)
{
   std::string init = RfbServerInit(16, 8, RfbPixelFormat32(), "r");
   std::string first = Update({Rect(0, 0, 16, 8, QVNC_ENC_RawRect) + Pixels(16 * 8, 0x111111)});
   std::string second = Update({Rect(0, 0, 4, 4, QVNC_ENC_RawRect) + Pixels(16, 0x222222)});
   RfbScriptServer server;
   // The hold keeps the second update on the server until Release, so it cannot be decoded before
   // the read has been opened.
   ASSERT_TRUE(server.Start({RfbSend(init + first), RfbHold(), RfbSend(second)}));
   DecodeDriver drv;
   QVNCDecoderSettings settings = DecodeDriver::DefaultSettings();
   settings.sharedFramebuffer = true;
   ASSERT_TRUE(drv.Connect(server.Port(), settings, nullptr, false));
   drv.RunUntilReady();
   // The mask leaves the 24 colour bits; the top byte of the pixel is not part of this test.
   ASSERT_EQ(PixelAt(drv, 0, 0) & 0xffffff, 0x111111u);
   PixelStore *store = QVNCDecode_GetFramebufferStore(drv.decoder);
   ASSERT_NE(store, nullptr);
   // Shared memory ids start at 0, so a negative one would mean that the framebuffer is not a
   // shared segment.
   EXPECT_GE(PixelStore_ShmId(store), 0);
   pumpDriver = &drv;
   pumpedPixels.clear();
   PixelStore_SetReaderPump(store, PumpEndsTheRead);
   // The read is opened after the pump is in place and before the server goes on; the coming
   // update then meets an open read that something can end.
   PixelStore_NoteRemoteRead(store, 7);
   server.Release();
   drv.Run();
   ASSERT_EQ(drv.Status(), QVNC_SUCCESS);
   // One call is enough, as the pump closes the read the first time. None would mean that the
   // update was drawn under the reader.
   ASSERT_EQ(pumpedPixels.size(), 1u) << "the update did not wait for the read";
   EXPECT_EQ(pumpedPixels[0] & 0xffffff, 0x111111u);
   EXPECT_EQ(PixelAt(drv, 0, 0) & 0xffffff, 0x222222u);
   EXPECT_FALSE(PixelStore_RemoteReadOpen(store));
   // The pump uses pumpDriver, which points at a local of this test, so it is taken out before
   // that driver is gone.
   PixelStore_SetReaderPump(store, nullptr);
}

/*
 * An update is one picture: from its first drawn pixel to its end the
 * framebuffer is refused to readers (a frame would show or save rows
 * still arriving), and given back whole at its end. Rectangles that draw
 * nothing do not take it. Fed up to each cut, then to the end.
 */
TEST(QVNCDecodeFramebuffer, AnUpdateKeepsItsFramebufferFromReadersUntilItsEnd)
{
   std::string init = RfbServerInit(16, 8, RfbPixelFormat32(), "r");
   std::string led = Rect(0, 0, 0, 0, QVNC_ENC_LEDState) + RfbU32(1);
   std::string raw = Rect(0, 0, 16, 8, QVNC_ENC_RawRect) + Pixels(16 * 8, 0x333333);
   std::string fill = Rect(0, 0, 4, 4, QVNC_ENC_ROPFillRect) + RfbU32(0x444444) + RfbU32(3);
   std::string update = Update({led, raw, fill});
   // Message type, padding and the 16-bit rectangle count. The LED rectangle adds 12 + 4 bytes, so
   // the first cut is at byte 20. The second adds a 12-byte header and 4 of the 8 rows, 256 bytes,
   // and falls at 288. The last stops 2 bytes into the fill's 8 bytes of data.
   const size_t header = 4;
   struct Row {
      const char *name;
      size_t cut; /* bytes of the update given */
      bool taken;
   } rows[] = {
      {"AfterAPseudoRectangle", header + led.size(), false},
      {"RawHalfArrived", header + led.size() + 12 + 16 * 4 * 4, true},
      {"BetweenRectangles", header + led.size() + raw.size(), true},
      {"BeforeTheLastRectanglesData", header + led.size() + raw.size() + 14, true},
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      RfbScriptServer server;
      ASSERT_TRUE(server.Start({RfbSend(init + update)}));
      DecodeDriver drv;
      ASSERT_TRUE(drv.Connect(server.Port(), DecodeDriver::DefaultSettings(), nullptr, false));
      // RunTo counts from the start of the stream, so the ServerInit is added to a cut that is
      // measured within the update.
      ASSERT_TRUE(drv.RunTo(init.size() + r.cut));
      ASSERT_EQ(drv.Status(), QVNC_SUCCESS);
      PixelStore *store = QVNCDecode_GetFramebufferStore(drv.decoder);
      ASSERT_NE(store, nullptr);
      EXPECT_EQ(PixelStore_Writing(store), r.taken);
      bool read = PixelStore_TryBeginRead(store);
      EXPECT_EQ(read, !r.taken);
      // A read that was granted must be ended here, or it would still be open when the rest of the
      // update is drawn.
      if (read) {
         PixelStore_EndRead(store);
      }
      ASSERT_TRUE(drv.RunTo(init.size() + update.size()));
      ASSERT_EQ(drv.updateDoneCalls, 1);
      EXPECT_FALSE(PixelStore_Writing(store));
      ASSERT_TRUE(PixelStore_TryBeginRead(store));
      PixelStore_EndRead(store);
      // Outside the 4 x 4 fill and in the last row, so it shows that the Raw data after the cut
      // arrived as well.
      EXPECT_EQ(PixelAt(drv, 8, 7) & 0xffffff, 0x333333u);
   }
}

} // namespace
