/*
 * qvncDecodeServersTest.cpp --
 *
 *    The decoder against real servers: which encodings each sends for our
 *    list and settings, and a decoded framebuffer equal to the server's
 *    own picture of its screen (xwd -root of the X display; QEMU's
 *    screendump of a stopped guest, whose firmware cursor would blink
 *    otherwise). Sessions go through the recorder, so the Tight control
 *    bytes a server used can be listed from its stream.
 */
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "decodeDriver.h"
#include "serverPeers.h"
#include "logLines.h"
#include "rasterCursor.h"
#include "rfbRecorder.h"
#include "testSupport.h"

using namespace nvltest;
using namespace vncpeers;

namespace {

const uint32_t kRowRaw = 0, kRowCopyRect = 1, kRowZlib = 2;
const uint32_t kRowCursor = 5;

uint32_t
Row(int32_t encoding)
{
   return QVNCUtil_EncodingRow(encoding);
}

/* Framebuffer pixels that differ from the screen; UINT32_MAX when the sizes differ. */
uint32_t
Differences(const DecodeDriver &d, const Screen &s)
{
   uint32_t stride, w, h;
   const uint8_t *fb = QVNCDecode_GetFramebuffer(d.decoder, &stride, &w, &h);
   if (fb == nullptr || w != s.width || h != s.height) {
      return UINT32_MAX;
   }
   uint32_t wrong = 0;
   for (uint32_t y = 0; y < h; y++) {
      for (uint32_t x = 0; x < w; x++) {
         uint32_t v;
         memcpy(&v, fb + (size_t)y * stride + x * 4, 4);
         wrong += (v & 0xffffff) != s.rgb[(size_t)y * w + x];
      }
   }
   return wrong;
}

/* Keeps decoding until the framebuffer equals what `reference` gives, or time is up. */
uint32_t
DecodeUntilEqual(DecodeDriver &drv, const std::function<bool(Screen *)> &reference,
                 int timeoutMs = 20000)
{
   uint32_t wrong = UINT32_MAX;
   for (int waited = 0; waited < timeoutMs && drv.Status() == QVNC_SUCCESS; waited += 250) {
      Screen s;
      if (reference(&s)) {
         wrong = Differences(drv, s);
         if (wrong == 0) {
            return 0;
         }
      }
      drv.Run(250);
   }
   return wrong;
}

enum ServerKind { XVNC, X11VNC, QEMU };

struct ServerRow {
   const char *name;
   ServerKind server;
   std::function<void(QVNCDecoderSettings &)> set;
   uint32_t seenRow;      /* encoding-table row that must carry rectangles */
   uint32_t unseenRow;    /* one that must not */
};

class RealServers : public ::testing::TestWithParam<ServerRow> {};

TEST_P(RealServers, EncodingsAndFramebuffer)
{
   const ServerRow &row = GetParam();
   Peer peer;
   bool started = row.server == XVNC     ? StartXvnc(peer, "200x100")
                  : row.server == X11VNC ? StartX11vnc(peer)
                                         : StartQemu(peer);
   if (!started) {
      GTEST_SKIP() << "server did not start";
   }
   RfbRecorder recorder;
   ASSERT_TRUE(recorder.Start(peer.port));
   QVNCDecoderSettings s = DecodeDriver::DefaultSettings();
   s.encodingDisabled[kRowCursor] = 1;   /* RemoteDisplay.noCursor: cursors are not decoded here */
   s.config.allowXCursor = false;
   row.set(s);
   DecodeDriver drv;
   drv.enableStats = true;
   ASSERT_TRUE(drv.Connect(recorder.Port(), s, nullptr, false));
   drv.RunUntilReady();
   ASSERT_EQ(drv.Status(), QVNC_SUCCESS) << LogLines::Shared()->Text();
   ASSERT_EQ(drv.readyCalls, 1);
   uint32_t count = 0;
   uint64_t pixels = 0;
   if (row.server != QEMU) {
      ASSERT_TRUE(QVNCDecode_GetStats(drv.decoder, row.seenRow, &count, &pixels));
      EXPECT_EQ(pixels, 200u * 100u) << "the first update covers the screen once";
   }
   if (row.server == QEMU) {
      /* Wait for the firmware's text, so the comparison is of more than one colour. */
      bool text = false;
      for (int i = 0; i < 80 && !text && drv.Status() == QVNC_SUCCESS; i++) {
         Screen shot;
         text = peer.reference(&shot) && !shot.rgb.empty() &&
                std::count(shot.rgb.begin(), shot.rgb.end(), shot.rgb[0]) < (long)shot.rgb.size();
         if (!text) {
            drv.Run(250);
         }
      }
      ASSERT_TRUE(text) << "the firmware drew nothing";
      /* Freeze the guest so its screen holds still for the comparison. */
      ASSERT_NE(peer.qmp.Execute("{\"execute\":\"stop\"}").find("\"return\""), std::string::npos);
   }
   EXPECT_EQ(DecodeUntilEqual(drv, peer.reference), 0u)
      << "pixels that differ from the server's own picture";
   ASSERT_EQ(drv.Status(), QVNC_SUCCESS) << LogLines::Shared()->Text();
   ASSERT_TRUE(QVNCDecode_GetStats(drv.decoder, row.seenRow, &count, &pixels));
   EXPECT_GT(count, 0u);
   ASSERT_TRUE(QVNCDecode_GetStats(drv.decoder, row.unseenRow, &count, &pixels));
   EXPECT_EQ(count, 0u);

   /* Every Tight control byte the server used is one the decoder reads as the server meant. */
   std::set<int> controls;
   std::string stream = recorder.ServerBytes();
   RfbWalkServerStream(stream, [&](const RfbRecordedRect &r) {
      if (r.encoding == -260 && r.length > 0) {
         controls.insert(r.data[0]);
      }
   });
   for (int c : controls) {
      EXPECT_TRUE(c == 0x80 || c == 0x90 || c == 0xA0) << "control byte " << c;
   }
   if (row.seenRow == Row(QVNC_ENC_TightPNGRect)) {
      EXPECT_TRUE(controls.count(0xA0) != 0 || controls.count(0x80) != 0);
      std::string seen;
      for (int c : controls) {
         seen += " 0x" + std::string(1, "0123456789abcdef"[c >> 4]) + "0123456789abcdef"[c & 15];
      }
      RecordProperty("TightControlBytes", seen);
   }
}

INSTANTIATE_TEST_SUITE_P(
   Servers, RealServers,
   ::testing::Values(
      ServerRow{"XvncSendsRaw", XVNC, [](QVNCDecoderSettings &) {}, kRowRaw, kRowZlib},
      ServerRow{"X11vncSendsZlib", X11VNC, [](QVNCDecoderSettings &) {}, kRowZlib, kRowRaw},
      ServerRow{"X11vncSendsRawWithNoZlibRect", X11VNC,
                [](QVNCDecoderSettings &s) { s.encodingDisabled[kRowZlib] = 1; }, kRowRaw,
                kRowZlib},
      ServerRow{"QemuSendsTightPng", QEMU, [](QVNCDecoderSettings &) {}, Row(QVNC_ENC_TightPNGRect),
                kRowZlib},
      ServerRow{"QemuSendsZlibWithNoTightPNGRect", QEMU,
                [](QVNCDecoderSettings &s) { s.encodingDisabled[Row(QVNC_ENC_TightPNGRect)] = 1; },
                kRowZlib, Row(QVNC_ENC_TightPNGRect)},
      ServerRow{"QemuSendsRawWithNoZlibRectToo", QEMU,
                [](QVNCDecoderSettings &s) {
                   s.encodingDisabled[Row(QVNC_ENC_TightPNGRect)] = 1;
                   s.encodingDisabled[kRowZlib] = 1;
                },
                kRowRaw, kRowZlib}),
   [](const ::testing::TestParamInfo<ServerRow> &info) { return std::string(info.param.name); });

/*
 * x11vnc on an 8-bit screen sends its cursor as a rich cursor in the
 * framebuffer's own 8-bit pixels: the decoder defines it and goes on.
 */
/*
 * Two tests may pick one free display number at once. The server that
 * loses it exits, but the winner's socket is there: only the winner may be
 * told it holds the number, or the loser's test shows a display that ends
 * with the other test.
 */
TEST(XDisplayRace, OnlyTheServerThatHoldsTheNumberIsToldSo)
{
   if (!HaveProgram("Xvfb")) {
      GTEST_SKIP() << "no Xvfb";
   }
   TempDir dir;
   Process first, second;
   int display = FreeXDisplay(FreeTcpPort());
   std::vector<std::string> argv = {"Xvfb", ":" + std::to_string(display), "-screen", "0",
                                    "64x64x24", "-nolisten", "tcp"};
   ASSERT_TRUE(first.Start(argv, dir.Join("first.log")));
   ASSERT_TRUE(WaitForOwnXDisplay(first, display, 20000)) << ReadFile(dir.Join("first.log"));
   ASSERT_TRUE(second.Start(argv, dir.Join("second.log")));
   EXPECT_FALSE(WaitForOwnXDisplay(second, display, 20000));
   EXPECT_TRUE(WaitForOwnXDisplay(first, display, 0));
}

TEST(X11vncEightBit, RichCursorIsDefined)
{
   Peer peer;
   if (!StartX11vnc(peer, "", "320x200x8", true)) {
      GTEST_SKIP() << "Xvfb, x11vnc or xwd missing";
   }
   QVNCDecoderSettings s = DecodeDriver::DefaultSettings();
   s.config.allowXCursor = false;
   DecodeDriver drv;
   drv.enableStats = true;
   ASSERT_TRUE(drv.Connect(peer.port, s, nullptr, false));
   drv.RunUntilReady();
   ASSERT_EQ(drv.Status(), QVNC_SUCCESS) << LogLines::Shared()->Text();
   ASSERT_FALSE(drv.modes.empty());
   EXPECT_EQ(drv.modes[0].bitsPerPixel, 8u);
   for (int i = 0; i < 80 && drv.cursor == nullptr && drv.Status() == QVNC_SUCCESS; i++) {
      drv.Run(250);
   }
   EXPECT_EQ(drv.Status(), QVNC_SUCCESS) << LogLines::Shared()->Text();
   ASSERT_NE(drv.cursor, nullptr) << "no cursor from x11vnc";
   uint32_t count = 0;
   uint64_t pixels = 0;
   ASSERT_TRUE(QVNCDecode_GetStats(drv.decoder, kRowCursor, &count, &pixels));
   EXPECT_GT(count, 0u) << "the cursor came as a rich cursor";
   /* The X root cursor has opaque pixels of two colours. */
   const uint32_t *px = reinterpret_cast<const uint32_t *>(drv.cursor->alphaImage);
   std::set<uint32_t> opaque;
   for (uint32_t i = 0; i < drv.cursor->width * drv.cursor->height; i++) {
      if (px[i] >> 24 == 0xff) {
         opaque.insert(px[i]);
      }
   }
   EXPECT_GE(opaque.size(), 2u);
}

/*
 * What X clients do on an Xvnc display reaches the decoder: a moved
 * window as CopyRect, a screen resize as DesktopSize, each ending in a
 * framebuffer equal to xwd's picture of the root window.
 */
TEST(XvncActions, MovedWindowArrivesAsCopyRect)
{
   Peer peer;
   if (!StartXvnc(peer, "320x240") || !HaveProgram("xdotool") || !HaveProgram("xlogo")) {
      GTEST_SKIP() << "Xvnc, xdotool or xlogo missing";
   }
   std::string disp = "DISPLAY=:" + std::to_string(peer.display) + " ";
   Process logo;
   ASSERT_TRUE(logo.Start({"env", "DISPLAY=:" + std::to_string(peer.display), "xlogo",
                           "-geometry", "80x80+10+10"},
                          peer.dir.Join("xlogo.log")));
   std::string id;
   for (int i = 0; i < 100 && id.empty(); i++) {
      RunShell(disp + "xdotool search --class xlogo 2>/dev/null | head -1", &id);
      while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) {
         id.pop_back();
      }
      if (id.empty()) {
         usleep(50000);
      }
   }
   ASSERT_FALSE(id.empty());
   QVNCDecoderSettings s = DecodeDriver::DefaultSettings();
   s.encodingDisabled[kRowCursor] = 1;
   s.config.allowXCursor = false;
   DecodeDriver drv;
   drv.enableStats = true;
   ASSERT_TRUE(drv.Connect(peer.port, s, nullptr, false));
   drv.RunUntilReady();
   ASSERT_EQ(drv.Status(), QVNC_SUCCESS);
   ASSERT_EQ(DecodeUntilEqual(drv, peer.reference), 0u);
   ASSERT_EQ(RunShell(disp + "xdotool windowmove " + id + " 150 120"), 0);
   uint32_t count = 0;
   uint64_t pixels = 0;
   for (int i = 0; i < 80 && count == 0 && drv.Status() == QVNC_SUCCESS; i++) {
      drv.Run(250);
      QVNCDecode_GetStats(drv.decoder, kRowCopyRect, &count, &pixels);
   }
   EXPECT_GT(count, 0u) << "no CopyRect for the moved window";
   EXPECT_EQ(DecodeUntilEqual(drv, peer.reference), 0u);
   EXPECT_EQ(drv.Status(), QVNC_SUCCESS) << LogLines::Shared()->Text();
}

TEST(XvncActions, ResizedScreenArrivesAsDesktopSize)
{
   Peer peer;
   if (!StartXvnc(peer, "320x240") || !HaveProgram("xrandr")) {
      GTEST_SKIP() << "Xvnc or xrandr missing";
   }
   QVNCDecoderSettings s = DecodeDriver::DefaultSettings();
   s.encodingDisabled[kRowCursor] = 1;
   s.config.allowXCursor = false;
   DecodeDriver drv;
   drv.enableStats = true;
   ASSERT_TRUE(drv.Connect(peer.port, s, nullptr, false));
   drv.RunUntilReady();
   ASSERT_EQ(drv.Status(), QVNC_SUCCESS);
   ASSERT_EQ(RunShell("DISPLAY=:" + std::to_string(peer.display) + " xrandr -s 640x480"), 0);
   for (int i = 0; i < 80 && drv.modes.size() < 2 && drv.Status() == QVNC_SUCCESS; i++) {
      drv.Run(250);
   }
   ASSERT_GE(drv.modes.size(), 2u) << "no mode change after the resize";
   EXPECT_EQ(drv.modes.back().width, 640u);
   EXPECT_EQ(drv.modes.back().height, 480u);
   uint32_t count = 0;
   uint64_t pixels = 0;
   ASSERT_TRUE(QVNCDecode_GetStats(drv.decoder, Row(QVNC_ENC_DesktopSize), &count, &pixels));
   EXPECT_GT(count, 0u);
   EXPECT_EQ(DecodeUntilEqual(drv, peer.reference), 0u);
   EXPECT_EQ(drv.Status(), QVNC_SUCCESS) << LogLines::Shared()->Text();
}

} // namespace
