/*
 * remoteWholeRoadTest.cpp --
 *
 *    The whole road, as a user's UI runs it: the fake parent starts the
 *    real program against a real server in each of the ways it can reach
 *    one, shows window 0 in a top-level window of its own and takes
 *    AsyncScreenshots. Both the screenshot and the window's pixels must
 *    equal the server's own picture of its screen, and follow a change
 *    made on the server.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <linux/sockios.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "fakeParent.h"
#include "pollDefault.h"
#include "rawFrameServer.h"
#include "rfbScriptServer.h"
#include "rfbUpdate.h"
#include "runUntil.h"
#include "serverPeers.h"
#include "tlsPeers.h"
#include "vkHarness.h"
#include "xvfb.h"

namespace {

using nvltest::FakeParent;
using nvltest::FakeParentOptions;
using nvltest::HandoverRecord;
using vncpeers::Screen;

/* Any image file ImageMagick reads, as 0xRRGGBB pixels. */
bool
ReadImage(const std::string &path, Screen *out)
{
   std::string ppm = path + ".ppm";
   return nvltest::RunShell("convert '" + path + "' -alpha off -strip ppm:'" + ppm + "'") == 0 &&
          vncpeers::ReadPpm(ppm, out);
}

/*
 * Differing pixels of two pictures of one screen; a size mismatch counts
 * every pixel. With cursorSlack, differences inside one 32 x 32 box are
 * forgiven: the window shows the guest cursor, the server's picture does not.
 */
size_t
Differences(const Screen &a, const Screen &b, bool cursorSlack)
{
   if (a.width != b.width || a.height != b.height || a.rgb.empty()) {
      return (size_t)-1;
   }
   size_t n = 0;
   uint32_t minX = a.width, minY = a.height, maxX = 0, maxY = 0;
   for (uint32_t y = 0; y < a.height; y++) {
      for (uint32_t x = 0; x < a.width; x++) {
         size_t i = (size_t)y * a.width + x;
         if (a.rgb[i] != b.rgb[i]) {
            n++;
            minX = std::min(minX, x);
            minY = std::min(minY, y);
            maxX = std::max(maxX, x);
            maxY = std::max(maxY, y);
         }
      }
   }
   if (cursorSlack && n > 0 && maxX - minX < 32 && maxY - minY < 32) {
      return 0;
   }
   return n;
}

/* How the parent reaches the server: it hands over a socket, names a URL, or the UI connects. */
enum class Form { Socket, Url, FromUI };

struct Road {
   nvltest::TempDir dir;
   vncpeers::Peer server;
   nvltest::TestCert cert;
   nvltest::Process stunnel;
   std::unique_ptr<nvltest::ReservedTcpPort> port;   /* a websocket or TLS front */
   Form form = Form::Socket;
   HandoverRecord record = HandoverRecord::Socket("localhost");
   int connectPort = 0;
   std::vector<std::string> args = { "-I" };
   std::string password;
   bool qemu = false;
   const char *renderer = "QELBasicOps";   /* the renderer selection must find */
};

/* Settings that make the program run the full GL renderer on llvmpipe. */
void
UseGLRenderer(Road &r)
{
   r.args.insert(r.args.end(), { "-s", "qel.allowAcceleratedRenderers=TRUE", "-s",
                                 "qel.forceRenderer=GLRenderer", "-s",
                                 "qel.gl.allowUnsupportedDrivers=TRUE" });
   r.renderer = "GLRenderer";
   setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
   /* Mesa keeps allocations past its unload that the child's leak check cannot tell from ours. */
   setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
}

/* Settings that make the program run the Vulkan renderer on lavapipe under the validation layer. */
void
UseVKRenderer(Road &r)
{
   r.args.insert(r.args.end(), { "-s", "qel.allowAcceleratedRenderers=TRUE", "-s",
                                 "qel.forceRenderer=VKRenderer", "-s", "qel.vk.forceDevice=llvmpipe",
                                 "-s", "qel.vk.validate=TRUE" });
   r.renderer = "VKRenderer";
   /* Mesa keeps allocations past its unload that the child's leak check cannot tell from ours. */
   setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
}

struct RoadRow {
   const char *name;
   std::function<bool(Road &)> start;
};

void
PrintTo(const RoadRow &row, std::ostream *os)
{
   *os << row.name;
}

/* QEMU showing the firmware's boot prompt for a long time, so Escape opens its menu. */
bool
StartQemuPrompt(Road &r, int websocketPort = 0, const std::string &creds = "")
{
   r.qemu = true;
   return vncpeers::StartQemu(r.server, websocketPort, creds,
                              { "-boot", "menu=on,splash-time=65535" });
}

/* stunnel with a self-signed certificate in front of the server; the record pins it. */
bool
StartStunnel(Road &r)
{
   if (!nvltest::HaveProgram("stunnel4") ||
       !nvltest::MakeLeaf(r.dir, "server", "localhost", nullptr, &r.cert)) {
      return false;
   }
   r.port = std::make_unique<nvltest::ReservedTcpPort>();
   std::string conf = r.dir.Join("stunnel.conf");
   nvltest::WriteFile(conf, "foreground = yes\npid =\n[vnc]\naccept = 127.0.0.1:" +
                               std::to_string(r.port->Port()) + "\nconnect = 127.0.0.1:" +
                               std::to_string(r.server.port) + "\ncert = " + r.cert.certPath +
                               "\nkey = " + r.cert.keyPath + "\n");
   if (!r.stunnel.Start({ "stunnel4", conf }, r.dir.Join("stunnel.log")) ||
       !nvltest::WaitForTcpPort(r.port->Port(), 15000)) {
      return false;
   }
   r.connectPort = r.port->Port();
   r.args = {};   /* TLS on the handed-over socket: no -I */
   r.record = HandoverRecord::Socket("localhost",
                                     nvltest::OpenSSLFingerprint(r.cert.certPath, "sha256"));
   return true;
}

/* QEMU's own TLS websocket, its certificate made here (QEMU wants a CA beside it). */
bool
StartQemuWss(Road &r)
{
   nvltest::TestCert ca;
   r.port = std::make_unique<nvltest::ReservedTcpPort>();
   std::string creds = r.dir.Join("creds");
   if (!nvltest::MakeCA(r.dir, "ca", &ca) ||
       !nvltest::MakeLeaf(r.dir, "srv", "localhost", &ca, &r.cert) ||
       mkdir(creds.c_str(), 0700) != 0 ||
       nvltest::RunShell("cp " + ca.certPath + " " + creds + "/ca-cert.pem && cp " +
                         r.cert.certPath + " " + creds + "/server-cert.pem && cp " +
                         r.cert.keyPath + " " + creds + "/server-key.pem") != 0 ||
       !StartQemuPrompt(r, r.port->Port(), creds) ||
       !nvltest::WaitForTcpPort(r.port->Port(), 15000)) {
      return false;
   }
   r.form = Form::Url;
   r.args = { "-W" };
   r.record = HandoverRecord::WebSocket("wss://127.0.0.1:" + std::to_string(r.port->Port()) + "/",
                                        nvltest::OpenSSLFingerprint(r.cert.certPath, "sha256"));
   return true;
}

const RoadRow kRoads[] = {
   { "QemuHandedOver",
     [](Road &r) { return StartQemuPrompt(r) && (r.connectPort = r.server.port) > 0; } },
   { "QemuWebSocket",
     [](Road &r) {
        r.port = std::make_unique<nvltest::ReservedTcpPort>();
        r.form = Form::Url;
        r.args = { "-W" };
        r.record =
           HandoverRecord::WebSocket("ws://127.0.0.1:" + std::to_string(r.port->Port()) + "/");
        return StartQemuPrompt(r, r.port->Port()) && nvltest::WaitForTcpPort(r.port->Port(), 15000);
     } },
   { "QemuTlsWebSocketWithThumbprint", StartQemuWss },
   { "XvncHandedOver",
     [](Road &r) {
        return vncpeers::StartXvnc(r.server, "320x240") && (r.connectPort = r.server.port) > 0;
     } },
   { "XvncHandedOverOnTheGLRenderer",
     [](Road &r) {
        UseGLRenderer(r);
        return vncpeers::StartXvnc(r.server, "320x240") && (r.connectPort = r.server.port) > 0;
     } },
   { "XvncHandedOverOnTheVulkanRenderer",
     [](Road &r) {
        UseVKRenderer(r);
        return vncpeers::StartXvnc(r.server, "320x240") && (r.connectPort = r.server.port) > 0;
     } },
   { "QemuHandedOverOnTheVulkanRenderer",
     [](Road &r) {
        UseVKRenderer(r);
        return StartQemuPrompt(r) && (r.connectPort = r.server.port) > 0;
     } },
   { "XvncThroughStunnelWithThumbprint",
     [](Road &r) { return vncpeers::StartXvnc(r.server, "320x240") && StartStunnel(r); } },
   { "X11vncZlibWithoutTightPng",
     [](Road &r) {
        r.args = { "-I", "-s", "RemoteDisplay.noTightPNGRect=TRUE" };
        return vncpeers::StartX11vnc(r.server) && (r.connectPort = r.server.port) > 0;
     } },
   { "X11vncPasswordFromTheUI",
     [](Road &r) {
        r.form = Form::FromUI;
        r.password = "road-pw-7";
        r.args = { "-I", "--wait-for-vnc", "--wait-for-qelControl" };
        return vncpeers::StartX11vnc(r.server, r.password);
     } },
};

class RoadFixture : public ::testing::Test {
protected:
   void SetUp() override
   {
      PollDefaultOptions opts = { true, nullptr, nullptr };
      PollDefault_Init(&opts);
      ASSERT_TRUE(xvfb.Start(24, false, "1024x768"));
   }
   void TearDown() override
   {
      parent.Stop();
      Poll_Shutdown();
   }
   /* The program started the row's way, connected, with the UI past the hello. */
   void Connect()
   {
      FakeParentOptions o;
      o.display = xvfb.name;
      o.args = road.args;
      o.noHandover = road.form == Form::FromUI;
      ASSERT_TRUE(parent.Start(o));
      if (road.form == Form::Socket) {
         int fd = nvltest::ConnectTcp(road.connectPort);
         ASSERT_GE(fd, 0);
         ASSERT_TRUE(parent.SendRecord(road.record, fd));
         close(fd);
      } else if (road.form == Form::Url) {
         ASSERT_TRUE(parent.SendRecord(road.record));
      }
      ASSERT_TRUE(parent.ConnectVmdb()) << parent.Output() << parent.Log();
      ASSERT_TRUE(parent.ConnectControl()) << parent.Log();
      nvltest::QELUIPeer &ui = parent.Control();
      if (road.form == Form::FromUI) {
         ASSERT_TRUE(QELControl_RQELConnectToVNC(ui.state, "127.0.0.1",
                                                 (uint32_t)road.server.port,
                                                 road.password.c_str()));
      }
      ASSERT_TRUE(parent.RunControlUntil([&] { return ui.Has("RQELConnected"); }, 60000))
         << parent.Log();
   }
   /* Window 0 in a parent window of the server's size, once the server's screen has that size. */
   void ShowWindow(uint32_t width, uint32_t height)
   {
      nvltest::QELUIPeer &ui = parent.Control();
      std::string screen = "Screen 0 0,0 " + std::to_string(width) + "x" +
                           std::to_string(height) + " defined=1 hint=0";
      ASSERT_TRUE(parent.RunControlUntil([&] { return ui.Has(screen); }, 60000))
         << screen << "\n" << parent.Log();
      host = parent.CreateTopLevelWindow(xvfb.name, (int)width, (int)height);
      ASSERT_NE(host, 0u);
      ASSERT_TRUE(parent.DefineWindow0(host, (int)width, (int)height));
      std::string tree;
      ASSERT_TRUE(parent.RunControlUntil([&] {
         tree.clear();
         nvltest::RunShell("xwininfo -display " + xvfb.name + " -tree -id " +
                           std::to_string(host), &tree);
         return tree.find("\"QELWindow#0\"") != std::string::npos;
      }, 30000)) << tree;
   }
   /* Connected to a scripted server and window 0 shown at its size; false after a fatal failure. */
   bool ShowScripted(int port, uint32_t width, uint32_t height)
   {
      road.connectPort = port;
      Connect();
      if (!HasFatalFailure()) {
         ShowWindow(width, height);
      }
      return !HasFatalFailure();
   }
   /* The server's picture of its screen; QEMU's guest is paused first, so it holds still. */
   bool Reference(Screen *ref)
   {
      if (road.qemu &&
          road.server.qmp.Execute("{\"execute\":\"stop\"}").find("\"return\"") ==
             std::string::npos) {
         return false;
      }
      return road.server.reference(ref);
   }
   void Resume()
   {
      if (road.qemu) {
         road.server.qmp.Execute("{\"execute\":\"cont\"}");
      }
   }
   /*
    * Runs until both the AsyncScreenshot and QELWindow#0's pixels equal
    * ref; says how far each was when the time ran out.
    */
   ::testing::AssertionResult ShowsTheServer(const Screen &ref)
   {
      std::string shot = dir.Join("shot.png"), window = dir.Join("window.xwd");
      size_t shotDiff = (size_t)-1, windowDiff = (size_t)-1;
      bool same = parent.RunControlUntil([&] {
         Screen s, w;
         shotDiff = parent.SaveScreenshot(shot, 10000) && ReadImage(shot, &s)
                       ? Differences(s, ref, false)
                       : (size_t)-1;
         windowDiff = nvltest::RunShell("xwd -silent -display " + xvfb.name + " -id " +
                                        std::to_string(host) + " > " + window) == 0 &&
                            ReadImage(window, &w)
                         ? Differences(w, ref, true)
                         : (size_t)-1;
         return shotDiff == 0 && windowDiff == 0;
      }, 30000);
      if (same) {
         return ::testing::AssertionSuccess();
      }
      return ::testing::AssertionFailure()
             << "screenshot differs in " << (long)shotDiff << " pixels, window in "
             << (long)windowDiff << "\n" << parent.Log();
   }
   /* Changes the server's screen: Escape opens QEMU's boot menu; the X servers' root turns red. */
   void Change()
   {
      if (road.qemu) {
         road.server.qmp.Execute("{\"execute\":\"send-key\",\"arguments\":{\"keys\":"
                                 "[{\"type\":\"qcode\",\"data\":\"esc\"}]}}");
      } else {
         nvltest::RunShell("xsetroot -display :" + std::to_string(road.server.display) +
                           " -solid red");
      }
   }

   nvltest::Xvfb xvfb;
   Road road;
   FakeParent parent;
   nvltest::TempDir dir;
   uint64_t host = 0;
};

class RemoteWholeRoadTest : public RoadFixture, public ::testing::WithParamInterface<RoadRow> {};

TEST_P(RemoteWholeRoadTest, WindowAndScreenshotShowTheServerAndFollowAChange)
{
   nvltest::ForgetValidationFindings();
   ASSERT_TRUE(GetParam().start(road)) << nvltest::ReadFile(road.server.dir.Join("qemu.log"));
   Connect();
   if (HasFatalFailure()) {
      return;
   }

   /* QEMU's firmware shows its 720 x 400 text screen, after a first 640 x 480 one. */
   Screen first;
   if (road.qemu) {
      ShowWindow(720, 400);
   } else {
      ASSERT_TRUE(road.server.reference(&first));
      ShowWindow(first.width, first.height);
   }
   if (HasFatalFailure()) {
      return;
   }
   ASSERT_TRUE(Reference(&first));
   EXPECT_TRUE(ShowsTheServer(first));
   EXPECT_NE(parent.Log().find(std::string("QEL-RenderMain: Found Full Renderer: ") +
                               road.renderer + "\n"), std::string::npos);
   Resume();

   /* The change reaches the server's picture, then the program's. */
   Change();
   Screen changed;
   ASSERT_TRUE(nvltest::RunPollUntil([&] {
      if (!Reference(&changed)) {
         return false;
      }
      if (Differences(changed, first, false) != 0) {
         return true;
      }
      Resume();
      return false;
   }, 30000));
   EXPECT_TRUE(ShowsTheServer(changed));
   Resume();
   /* The Vulkan rows run under the validation layer, which must have found nothing. */
   if (std::string(road.renderer) == "VKRenderer") {
      EXPECT_NE(parent.Log().find("Vulkan Renderer: Found VK_LAYER_KHRONOS_validation layer"),
                std::string::npos) << parent.Log();
   }
   EXPECT_EQ(nvltest::ValidationFindings(), std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P(Roads, RemoteWholeRoadTest, ::testing::ValuesIn(kRoads),
                         [](const auto &info) { return std::string(info.param.name); });

/*
 * A scripted server's fixed stream of raw rectangles, fills and copies,
 * shown by each renderer: the window and the screenshot must equal the
 * picture the stream paints, so the renderers equal each other.
 */
struct RendererRow {
   const char *name;
   void (*use)(Road &);   /* settings that pick the renderer; null for the default */
};

constexpr uint16_t kStreamW = 96, kStreamH = 64;

/* The painted picture (0xRRGGBB) and the stream that paints it. */
struct PaintedStream {
   Screen picture;
   std::string updates;

   PaintedStream()
   {
      picture.width = kStreamW;
      picture.height = kStreamH;
      picture.rgb.assign((size_t)kStreamW * kStreamH, 0);
      updates = rfbupdate::Update({ Raw(0, 0, kStreamW, kStreamH, 1) });
      updates += rfbupdate::Update({ Fill(10, 6, 30, 20, 0x336699) });
      /* The copy's source takes in part of the fill. */
      updates += rfbupdate::Update({ Copy(2, 2, 50, 30, 20, 16) });
      updates += rfbupdate::Update({ Raw(70, 4, 8, 8, 2), Fill(0, 60, 96, 4, 0xC02010) });
   }
   uint32_t &At(uint32_t x, uint32_t y) { return picture.rgb[(size_t)y * kStreamW + x]; }

   /* 32-bit little-endian pixels, blue first, as the server's pixel format says. */
   std::string Raw(uint16_t x, uint16_t y, uint16_t w, uint16_t h, uint32_t seed)
   {
      std::string r = rfbupdate::Rect(x, y, w, h, 0);
      for (uint32_t j = 0; j < h; j++) {
         for (uint32_t i = 0; i < w; i++) {
            uint32_t v = ((i * 37 + j * 11 + seed * 101) & 0xFF) << 16 |
                         ((i * 5 ^ j * 29 ^ seed) & 0xFF) << 8 | ((i + j) * 13 * seed & 0xFF);
            At(x + i, y + j) = v;
            r += std::string{ (char)(v & 0xFF), (char)(v >> 8 & 0xFF), (char)(v >> 16), 0 };
         }
      }
      return r;
   }
   std::string Fill(uint16_t x, uint16_t y, uint16_t w, uint16_t h, uint32_t rgb)
   {
      for (uint32_t j = 0; j < h; j++) {
         for (uint32_t i = 0; i < w; i++) {
            At(x + i, y + j) = rgb;
         }
      }
      /* The colour in the pixel format, then the copy ROP. */
      return rfbupdate::Rect(x, y, w, h, QVNC_ENC_ROPFillRect) + nvltest::RfbU32(rgb) + nvltest::RfbU32(3);
   }
   std::string Copy(uint16_t sx, uint16_t sy, uint16_t x, uint16_t y, uint16_t w, uint16_t h)
   {
      Screen before = picture;
      for (uint32_t j = 0; j < h; j++) {
         for (uint32_t i = 0; i < w; i++) {
            At(x + i, y + j) = before.rgb[(size_t)(sy + j) * kStreamW + sx + i];
         }
      }
      return rfbupdate::Rect(x, y, w, h, 1) + nvltest::RfbU16(sx) + nvltest::RfbU16(sy);
   }
};

void
PrintTo(const RendererRow &row, std::ostream *os)
{
   *os << row.name;
}

class ScriptedRoadTest : public RoadFixture, public ::testing::WithParamInterface<RendererRow> {
protected:
   /* Here, not in the test body: its end waits for the program that TearDown stops. */
   nvltest::RfbScriptServer server;
};

TEST_P(ScriptedRoadTest, RawFillAndCopyRectanglesShowThePaintedPicture)
{
   PaintedStream stream;
   using nvltest::RfbExpect;
   using nvltest::RfbSend;
   ASSERT_TRUE(server.Start({ RfbSend("RFB 003.008\n"), RfbExpect(12), RfbSend("\x01\x01"),
                              RfbExpect(1), RfbSend(nvltest::RfbU32(0)), RfbExpect(1),
                              RfbSend(nvltest::RfbServerInit(kStreamW, kStreamH,
                                                             nvltest::RfbPixelFormat32(),
                                                             "painted")),
                              RfbSend(stream.updates), RfbExpect(1u << 30) }));
   nvltest::ForgetValidationFindings();
   if (GetParam().use != nullptr) {
      GetParam().use(road);
   }
   if (!ShowScripted(server.Port(), kStreamW, kStreamH)) {
      return;
   }
   EXPECT_TRUE(ShowsTheServer(stream.picture));
   EXPECT_NE(parent.Log().find(std::string("QEL-RenderMain: Found Full Renderer: ") +
                               road.renderer + "\n"), std::string::npos);
   EXPECT_EQ(nvltest::ValidationFindings(), std::vector<std::string>());
}

const RendererRow kRenderers[] = {
   { "CPURenderer", nullptr },
   { "GLRenderer", UseGLRenderer },
   { "VKRenderer", UseVKRenderer },
};

INSTANTIATE_TEST_SUITE_P(Renderers, ScriptedRoadTest, ::testing::ValuesIn(kRenderers),
                         [](const auto &info) { return std::string(info.param.name); });

/*
 * A desktop far larger than the console's screen: the program holds the
 * framebuffer the desktop needs and, for the window, only what the screen
 * can show; the part on the screen shows the server's picture.
 */
class HugeDesktopTest : public RoadFixture {
protected:
   void SetUp() override
   {
      PollDefaultOptions opts = { true, nullptr, nullptr };
      PollDefault_Init(&opts);
      ASSERT_TRUE(xvfb.Start(24, false, "1280x800"));
   }
   nvltest::RfbScriptServer server;
};

/* A line of /proc/PID/status in MiB ("VmHWM" ...), or -1. */
double
StatusMiB(pid_t pid, const char *key)
{
   std::string status = nvltest::ReadFile("/proc/" + std::to_string(pid) + "/status");
   size_t at = status.find(std::string(key) + ":");
   return at == std::string::npos ? -1 : atof(status.c_str() + at + strlen(key) + 1) / 1024.0;
}

TEST_F(HugeDesktopTest, ADesktopOf16384SquarePeaksAtWhatIsDrawnAndAScreenful)
{
   constexpr uint16_t kSide = 16384;
   /* A red square on the part the screen shows. */
   std::string red = rfbupdate::Rect(100, 60, 16, 16, 0);
   for (int i = 0; i < 16 * 16; i++) {
      red += std::string("\x00\x00\xff\x00", 4);
   }
   using nvltest::RfbExpect;
   using nvltest::RfbSend;
   ASSERT_TRUE(server.Start(
      { RfbSend("RFB 003.008\n"), RfbExpect(12), RfbSend("\x01\x01"), RfbExpect(1),
        RfbSend(nvltest::RfbU32(0)), RfbExpect(1),
        RfbSend(nvltest::RfbServerInit(64, 32, nvltest::RfbPixelFormat32(), "huge")),
        RfbSend(rfbupdate::Update({ rfbupdate::Rect(0, 0, kSide, kSide, QVNC_ENC_DesktopSize) })),
        RfbSend(rfbupdate::Update({ red })), RfbExpect(1u << 30) }));
   if (!ShowScripted(server.Port(), kSide, kSide)) {
      return;
   }
   std::string root = dir.Join("root.xwd");
   Screen s;
   auto at = [&](uint32_t x, uint32_t y) { return s.rgb[(size_t)y * s.width + x]; };
   EXPECT_TRUE(parent.RunControlUntil([&] {
      return nvltest::RunShell("xwd -silent -root -display " + xvfb.name + " > " + root) == 0 &&
             ReadImage(root, &s) && s.width == 1280 && s.height == 800 &&
             at(108, 68) == 0xFF0000 && at(640, 400) == 0;
   }, 60000)) << parent.Log();
   /*
    * 16384 x 16384 x 4 bytes is 1 GiB. The framebuffer takes memory only
    * where the server drew and the screen shows it in place; a store the
    * program fills itself (a copy of the desktop, a black fill) would take
    * the whole GiB.
    */
   double peak = StatusMiB(parent.Pid(), "VmHWM");
   RecordProperty("peak_mib", std::to_string(peak));
   EXPECT_LT(peak, 400.0);
}

/*
 * Whole pictures on a Raw stream of alternating solid frames: every look
 * at the window (xwd) and every screenshot shows one colour, whether the
 * window is put straight from the framebuffer's segment or, without
 * shared memory, copied; and a window exposed while an update is half
 * received keeps the last whole frame until the update ends.
 */
class WholePictureTest : public RoadFixture, public ::testing::WithParamInterface<bool> {
protected:
   static constexpr uint32_t kW = 640, kH = 480;

   /* The program on the server, every update presented, window 0 shown. */
   bool ShowStream()
   {
      server.width = kW;
      server.height = kH;
      if (!server.Start()) {
         ADD_FAILURE() << "no server";
         return false;
      }
      road.args = {"-I",
                   "-s",
                   "RemoteDisplay.allowNVLPointerEvent=FALSE",
                   "-s",
                   "RemoteDisplay.allowNVLKeyEvent=FALSE",
                   "-s",
                   "qel.maxCompositingFPS=1000"};
      if (GetParam()) {
         road.args.insert(road.args.end(), {"-s", "xinfo.noSHM=TRUE"});
      }
      return ShowScripted(server.port, kW, kH);
   }
   /* The colours of a picture: how many pixels are neither colour, and whether each shows. */
   struct Colours {
      bool valid = false;
      bool shows[2] = {false, false};
      size_t others = 0;
      bool Whole() const { return valid && others == 0 && shows[0] != shows[1]; }
   };
   Colours Look(const Screen &s)
   {
      Colours c;
      c.valid = s.width == kW && s.height == kH;
      for (uint32_t v : s.rgb) {
         if (v == server.colours[0] || v == server.colours[1]) {
            c.shows[v == server.colours[1]] = true;
         } else {
            c.others++;
         }
      }
      return c;
   }
   Colours Window()
   {
      std::string path = dir.Join("window.xwd");
      Screen s;
      if (nvltest::RunShell("xwd -silent -display " + xvfb.name + " -id " + std::to_string(host) +
                            " > " + path) != 0 ||
          !ReadImage(path, &s)) {
         return Colours();
      }
      return Look(s);
   }
   Colours Screenshot()
   {
      std::string path = dir.Join("shot.png");
      Screen s;
      return parent.SaveScreenshot(path, 30000) && ReadImage(path, &s) ? Look(s) : Colours();
   }
   /* Every byte the server sent on fd has been read by the program. */
   static bool ProgramReadAll(int fd)
   {
      int unsent = -1;
      sockaddr_in mine = {}, theirs = {};
      socklen_t len = sizeof mine, len2 = sizeof theirs;
      if (ioctl(fd, SIOCOUTQ, &unsent) != 0 || unsent != 0 ||
          getsockname(fd, (sockaddr *)&mine, &len) != 0 ||
          getpeername(fd, (sockaddr *)&theirs, &len2) != 0) {
         return false;
      }
      /* The program's end: its port is our peer's, its peer's is ours; nothing left to read. */
      std::string table = nvltest::ReadFile("/proc/net/tcp");
      for (size_t at = table.find('\n'); at != std::string::npos; at = table.find('\n', at + 1)) {
         unsigned localPort = 0, remotePort = 0, txq = 0, rxq = 0;
         if (sscanf(table.c_str() + at + 1, " %*d: %*x:%x %*x:%x %*x %x:%x", &localPort,
                    &remotePort, &txq, &rxq) == 4 &&
             localPort == ntohs(theirs.sin_port) && remotePort == ntohs(mine.sin_port)) {
            return rxq == 0;
         }
      }
      return false;
   }

   nvltest::RawFrameServer server;
};

TEST_P(WholePictureTest, AlternatingFramesAreShownAndSavedWhole)
{
   if (!ShowStream()) {
      return;
   }
   nvltest::RawFrameServer::Client &c = *server.clients[0];
   c.gate = true;
   ASSERT_TRUE(parent.RunControlUntil([&] { return Window().Whole(); }, 60000)) << parent.Log();
   int torn = 0, looks = 0;
   uint64_t before = c.sent.load();
   for (int i = 0; i < 20; i++) {
      Colours w = Window();
      looks++;
      torn += w.Whole() ? 0 : 1;
      EXPECT_TRUE(w.Whole()) << "window look " << i << ": both colours " << w.shows[0] << w.shows[1]
                             << ", " << w.others << " other pixels";
      if (i % 2 == 0) {
         Colours s = Screenshot();
         looks++;
         torn += s.Whole() ? 0 : 1;
         EXPECT_TRUE(s.Whole()) << "screenshot " << i / 2 << ": both colours " << s.shows[0]
                                << s.shows[1] << ", " << s.others << " other pixels";
      }
   }
   RecordProperty("torn", std::to_string(torn) + " of " + std::to_string(looks));
   /* The stream went on while they were taken. */
   EXPECT_GT(c.sent.load(), before + 20) << parent.Log();
   EXPECT_FALSE(c.failed.load()) << c.why;
}

TEST_P(WholePictureTest, AWindowExposedWhileAnUpdateIsHalfReceivedShowsTheLastWholeFrame)
{
   if (!ShowStream()) {
      return;
   }
   /* The first frame whole, then half of the second. */
   nvltest::RawFrameServer::Client &c = *server.clients[0];
   c.stallAt = 1;
   c.gate = true;
   Colours w;
   ASSERT_TRUE(parent.RunControlUntil(
      [&] {
         w = Window();
         return c.stalled.load() && ProgramReadAll(c.fd) && w.Whole() && w.shows[0];
      },
      60000))
      << "stalled " << c.stalled.load() << ", window whole " << w.Whole() << "\n"
      << parent.Log();
   ASSERT_EQ(nvltest::RunShell("xrefresh -display " + xvfb.name + " -black"), 0);
   w = Window();
   EXPECT_TRUE(w.Whole() && w.shows[0]) << "after the expose: colours " << w.shows[0] << w.shows[1]
                                        << ", " << w.others << " other pixels";
   c.stallAt = -1;
   EXPECT_TRUE(parent.RunControlUntil(
      [&] {
         w = Window();
         return w.Whole() && w.shows[1];
      },
      60000))
      << parent.Log();
   Colours s = Screenshot();
   EXPECT_TRUE(s.Whole()) << "the stream goes on: either colour, but one";
}

INSTANTIATE_TEST_SUITE_P(Stores, WholePictureTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                            return std::string(info.param ? "NoShm" : "SharedMemory");
                         });

} // namespace
