/*
 * qvncDecodeServersTest.cpp --
 *
 *    The decoder against real servers: which encodings each sends for our
 *    list, and a decoded framebuffer equal to the server's screen (a
 *    white root window, started with -wr).
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <string>

#include "decodeDriver.h"
#include "logLines.h"
#include "testSupport.h"

using namespace nvltest;

namespace {

enum Server { XVNC, X11VNC };

struct ServerRow {
   const char *name;
   Server server;
   std::function<void(QVNCDecoderSettings &)> set;
   uint32_t seenRow;      /* encoding-table row that must carry rectangles */
   uint32_t unseenRow;    /* one that must not */
};

bool
WaitForDisplay(int display)
{
   std::string sock = "/tmp/.X11-unix/X" + std::to_string(display);
   for (int i = 0; i < 200; i++) {
      if (access(sock.c_str(), F_OK) == 0) {
         return true;
      }
      usleep(50000);
   }
   return false;
}

class RealServers : public ::testing::TestWithParam<ServerRow> {};

TEST_P(RealServers, EncodingsAndFramebuffer)
{
   const ServerRow &row = GetParam();
   TempDir dir;
   Process xvfb, server;
   int port = FreeTcpPort();
   int display = FreeXDisplay(port);
   bool started;
   if (row.server == XVNC) {
      started = HaveProgram("Xvnc") &&
                server.Start({"Xvnc", ":" + std::to_string(display), "-geometry", "200x100",
                              "-depth", "24", "-wr", "-SecurityTypes", "None", "-rfbport",
                              std::to_string(port), "-localhost", "-nolisten", "tcp"},
                             dir.Join("xvnc.log")) &&
                WaitForTcpPort(port, 10000);
   } else {
      started = HaveProgram("Xvfb") && HaveProgram("x11vnc") &&
                xvfb.Start({"Xvfb", ":" + std::to_string(display), "-screen", "0", "200x100x24",
                            "-wr", "-nolisten", "tcp"},
                           dir.Join("xvfb.log")) &&
                WaitForDisplay(display) &&
                server.Start({"x11vnc", "-display", ":" + std::to_string(display), "-rfbport",
                              std::to_string(port), "-localhost", "-nopw", "-forever", "-shared", "-nocursor",
                              "-quiet"},
                             dir.Join("x11vnc.log")) &&
                WaitForTcpPort(port, 15000);
   }
   if (!started) {
      GTEST_SKIP() << "server did not start";
   }
   QVNCDecoderSettings s = DecodeDriver::DefaultSettings();
   s.encodingDisabled[5] = 1;      /* RemoteDisplay.noCursor: cursors are not decoded here */
   s.config.allowXCursor = false;
   row.set(s);
   DecodeDriver drv;
   drv.enableStats = true;
   ASSERT_TRUE(drv.Connect(port, s, nullptr, false));
   drv.RunUntilReady();
   ASSERT_EQ(drv.Status(), QVNC_SUCCESS) << LogLines::Shared()->Text();
   ASSERT_EQ(drv.readyCalls, 1);
   uint32_t count = 0;
   uint64_t pixels = 0;
   ASSERT_TRUE(QVNCDecode_GetStats(drv.decoder, row.seenRow, &count, &pixels));
   EXPECT_GT(count, 0u);
   EXPECT_EQ(pixels, 200u * 100u) << "the first update covers the screen once";
   ASSERT_TRUE(QVNCDecode_GetStats(drv.decoder, row.unseenRow, &count, &pixels));
   EXPECT_EQ(count, 0u);

   uint32_t stride, w, h;
   const uint8_t *fb = QVNCDecode_GetFramebuffer(drv.decoder, &stride, &w, &h);
   ASSERT_EQ(w, 200u);
   ASSERT_EQ(h, 100u);
   uint32_t wrong = 0;
   for (uint32_t y = 0; y < h; y++) {
      for (uint32_t x = 0; x < w; x++) {
         uint32_t v;
         memcpy(&v, fb + y * stride + x * 4, 4);
         wrong += (v & 0xffffff) != 0xffffff;
      }
   }
   EXPECT_EQ(wrong, 0u) << "pixels that differ from the white root";
}

INSTANTIATE_TEST_SUITE_P(
   Servers, RealServers,
   ::testing::Values(
      ServerRow{"XvncSendsRaw", XVNC, [](QVNCDecoderSettings &) {}, 0, 2},
      ServerRow{"X11vncSendsZlib", X11VNC, [](QVNCDecoderSettings &) {}, 2, 0},
      ServerRow{"X11vncSendsRawWithNoZlibRect", X11VNC,
                [](QVNCDecoderSettings &s) { s.encodingDisabled[2] = 1; }, 0, 2}),
   [](const ::testing::TestParamInfo<ServerRow> &info) { return std::string(info.param.name); });

} // namespace
