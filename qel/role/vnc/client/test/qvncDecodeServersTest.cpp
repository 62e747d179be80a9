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
#include "logLines.h"
#include "rfbRecorder.h"
#include "testSupport.h"

using namespace nvltest;

namespace {

const uint32_t kRowRaw = 0, kRowCopyRect = 1, kRowZlib = 2;
const uint32_t kRowCursor = 5;

uint32_t
Row(int32_t encoding)
{
   return QVNCUtil_EncodingRow(encoding);
}

/* A server's own picture of its screen, 0xRRGGBB per pixel. */
struct Screen {
   uint32_t width = 0;
   uint32_t height = 0;
   std::vector<uint32_t> rgb;
};

uint32_t
Be32(const std::string &s, size_t at)
{
   const uint8_t *p = reinterpret_cast<const uint8_t *>(s.data()) + at;
   return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

/* xwd -root of a 24-bit TrueColor display (ZPixmap, 32 bits per pixel). */
bool
ReadXwd(int display, Screen *out)
{
   TempDir dir;
   std::string path = dir.Join("root.xwd");
   if (RunShell("xwd -root -silent -display :" + std::to_string(display) + " > " + path) != 0) {
      return false;
   }
   std::string f = ReadFile(path);
   if (f.size() < 100 || Be32(f, 44) != 32) {
      return false;
   }
   uint32_t header = Be32(f, 0), w = Be32(f, 16), h = Be32(f, 20), order = Be32(f, 28);
   uint32_t line = Be32(f, 48), colours = Be32(f, 76);
   size_t data = header + 12 * (size_t)colours;
   if (f.size() < data + (size_t)line * h) {
      return false;
   }
   out->width = w;
   out->height = h;
   out->rgb.resize((size_t)w * h);
   for (uint32_t y = 0; y < h; y++) {
      for (uint32_t x = 0; x < w; x++) {
         const uint8_t *p = reinterpret_cast<const uint8_t *>(f.data()) + data + (size_t)y * line + x * 4;
         uint32_t v = order == 0 ? (uint32_t)p[0] | p[1] << 8 | p[2] << 16
                                 : (uint32_t)p[3] | p[2] << 8 | p[1] << 16;
         out->rgb[(size_t)y * w + x] = v & 0xffffff;
      }
   }
   return true;
}

/* A binary PPM (P6, maximum 255), as QEMU's screendump writes it. */
bool
ReadPpm(const std::string &path, Screen *out)
{
   std::string f = ReadFile(path);
   unsigned w, h, max;
   int used = 0;
   if (sscanf(f.c_str(), "P6 %u %u %u%n", &w, &h, &max, &used) != 3 || max != 255 ||
       f.size() < (size_t)used + 1 + (size_t)w * h * 3) {
      return false;
   }
   const uint8_t *p = reinterpret_cast<const uint8_t *>(f.data()) + used + 1;
   out->width = w;
   out->height = h;
   out->rgb.resize((size_t)w * h);
   for (size_t i = 0; i < (size_t)w * h; i++) {
      out->rgb[i] = (uint32_t)p[3 * i] << 16 | p[3 * i + 1] << 8 | p[3 * i + 2];
   }
   return true;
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

/* The few QMP commands a test needs, over QEMU's unix socket. */
class Qmp {
public:
   ~Qmp()
   {
      if (fd_ >= 0) {
         close(fd_);
      }
   }
   bool Connect(const std::string &path)
   {
      for (int i = 0; i < 200 && fd_ < 0; i++) {
         int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
         sockaddr_un a;
         memset(&a, 0, sizeof a);
         a.sun_family = AF_UNIX;
         snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
         if (connect(fd, (sockaddr *)&a, sizeof a) == 0) {
            fd_ = fd;
         } else {
            close(fd);
            usleep(50000);
         }
      }
      return fd_ >= 0 && Line().find("\"QMP\"") != std::string::npos &&
             Execute("{\"execute\":\"qmp_capabilities\"}").find("\"return\"") != std::string::npos;
   }
   /* Sends a command and returns its reply, skipping events. */
   std::string Execute(const std::string &command)
   {
      std::string c = command + "\n";
      if (!WriteAll(fd_, c.data(), c.size())) {
         return "";
      }
      for (;;) {
         std::string l = Line();
         if (l.empty() || l.find("\"event\"") == std::string::npos) {
            return l;
         }
      }
   }

private:
   std::string Line()
   {
      std::string l;
      char c;
      while (l.size() < 65536) {
         pollfd p = {fd_, POLLIN, 0};
         if (poll(&p, 1, 10000) != 1 || read(fd_, &c, 1) != 1) {
            return "";
         }
         if (c == '\n') {
            return l;
         }
         l += c;
      }
      return l;
   }
   int fd_ = -1;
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

/* One running server: its processes, port and reference picture. */
struct Peer {
   TempDir dir;
   Process x, server;
   Qmp qmp;
   int port = 0;
   int display = 0;
   std::function<bool(Screen *)> reference;
};

bool
StartXvnc(Peer &p, const std::string &geometry)
{
   p.port = FreeTcpPort();
   p.display = FreeXDisplay(p.port);
   if (!HaveProgram("Xvnc") || !HaveProgram("xwd") ||
       !p.server.Start({"Xvnc", ":" + std::to_string(p.display), "-geometry", geometry, "-depth",
                        "24", "-wr", "-SecurityTypes", "None", "-rfbport", std::to_string(p.port),
                        "-localhost", "-nolisten", "tcp"},
                       p.dir.Join("xvnc.log")) ||
       !WaitForTcpPort(p.port, 10000) || !WaitForDisplay(p.display)) {
      return false;
   }
   int display = p.display;
   p.reference = [display](Screen *s) { return ReadXwd(display, s); };
   return true;
}

bool
StartX11vnc(Peer &p)
{
   p.port = FreeTcpPort();
   p.display = FreeXDisplay(p.port);
   if (!HaveProgram("Xvfb") || !HaveProgram("x11vnc") || !HaveProgram("xwd") ||
       !p.x.Start({"Xvfb", ":" + std::to_string(p.display), "-screen", "0", "200x100x24", "-wr",
                   "-nolisten", "tcp"},
                  p.dir.Join("xvfb.log")) ||
       !WaitForDisplay(p.display) ||
       !p.server.Start({"x11vnc", "-display", ":" + std::to_string(p.display), "-rfbport",
                        std::to_string(p.port), "-localhost", "-nopw", "-forever", "-shared",
                        "-nocursor", "-quiet"},
                       p.dir.Join("x11vnc.log")) ||
       !WaitForTcpPort(p.port, 15000)) {
      return false;
   }
   int display = p.display;
   p.reference = [display](Screen *s) { return ReadXwd(display, s); };
   return true;
}

/*
 * QEMU with no guest image: the firmware's screen. The VNC port is held
 * from the moment it is chosen (QEMU binds it with address reuse).
 */
bool
StartQemu(Peer &p)
{
   ReservedTcpPort reserved;
   if (reserved.Port() < 5900) {
      return false;   /* ephemeral ports lie far above the VNC base */
   }
   p.port = reserved.Port();
   std::string qmpPath = p.dir.Join("qmp.sock");
   if (!HaveProgram("qemu-system-x86_64") ||
       !p.server.Start({"qemu-system-x86_64", "-display", "none", "-nodefaults", "-vga", "std",
                        "-m", "64", "-vnc", "127.0.0.1:" + std::to_string(p.port - 5900),
                        "-monitor", "none", "-serial", "none", "-qmp",
                        "unix:" + qmpPath + ",server=on,wait=off"},
                       p.dir.Join("qemu.log")) ||
       !p.qmp.Connect(qmpPath) || !WaitForTcpPort(p.port, 15000)) {
      return false;
   }
   Peer *self = &p;
   p.reference = [self](Screen *s) {
      std::string shot = self->dir.Join("shot.ppm");
      std::string r = self->qmp.Execute("{\"execute\":\"screendump\",\"arguments\":{\"filename\":\"" +
                                        shot + "\"}}");
      return r.find("\"return\"") != std::string::npos && ReadPpm(shot, s);
   };
   return true;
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
   if (row.seenRow == Row(-260)) {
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
      ServerRow{"QemuSendsTightPng", QEMU, [](QVNCDecoderSettings &) {}, Row(-260), kRowZlib},
      ServerRow{"QemuSendsZlibWithNoTightPNGRect", QEMU,
                [](QVNCDecoderSettings &s) { s.encodingDisabled[Row(-260)] = 1; }, kRowZlib,
                Row(-260)},
      ServerRow{"QemuSendsRawWithNoZlibRectToo", QEMU,
                [](QVNCDecoderSettings &s) {
                   s.encodingDisabled[Row(-260)] = 1;
                   s.encodingDisabled[kRowZlib] = 1;
                },
                kRowRaw, kRowZlib}),
   [](const ::testing::TestParamInfo<ServerRow> &info) { return std::string(info.param.name); });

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
   ASSERT_TRUE(QVNCDecode_GetStats(drv.decoder, Row(-223), &count, &pixels));
   EXPECT_GT(count, 0u);
   EXPECT_EQ(DecodeUntilEqual(drv, peer.reference), 0u);
   EXPECT_EQ(drv.Status(), QVNC_SUCCESS) << LogLines::Shared()->Text();
}

} // namespace
