/*
 * The database glue of the real program: the fake parent starts it on an
 * Xvfb of its own with a connection to Xvnc and drives it only through
 * its VMDB subscription, as the parent UI does: commands under "cmd/##"
 * and their results.
 */
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fakeParent.h"
#include "pollDefault.h"
#include "runUntil.h"
#include "serverPeers.h"
#include "testSupport.h"
#include "vmdbCtx.h"
#include "xvfb.h"

namespace {

using nvltest::FakeParent;
using nvltest::FakeParentOptions;
using nvltest::HandoverRecord;

int
ConnectTcp(int port)
{
   int fd = socket(AF_INET, SOCK_STREAM, 0);
   struct sockaddr_in a = {};
   a.sin_family = AF_INET;
   a.sin_port = htons((uint16_t)port);
   a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
   if (fd >= 0 && connect(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0) {
      close(fd);
      fd = -1;
   }
   return fd;
}

class QELVmdbProgramTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      PollDefaultOptions opts = { true, nullptr, nullptr };
      PollDefault_Init(&opts);
      ASSERT_TRUE(xvfb.Start(24, false, "1280x1024"));
   }
   void TearDown() override
   {
      parent.Stop();
      Poll_Shutdown();
   }
   /* The program connected to an Xvnc desktop of the given size. */
   void StartAndConnect(const std::string &geometry)
   {
      ASSERT_TRUE(vncpeers::StartXvnc(server, geometry));
      /*
       * Xvnc paints its white root some time after it accepts clients;
       * the program connects once it has, so that its first full update
       * is the screen the rows compare with.
       */
      std::string pixel;
      ASSERT_TRUE(nvltest::RunPollUntil([&] {
         nvltest::RunShell("xwd -root -silent -display :" + std::to_string(server.display) +
                           " | convert xwd:- -format '%[pixel:p{1,1}]' info:", &pixel);
         return pixel.find("255") != std::string::npos || pixel.find("white") != std::string::npos;
      }, 10000)) << pixel;
      FakeParentOptions o;
      o.display = xvfb.name;
      o.args = { "-I" };
      ASSERT_TRUE(parent.Start(o));
      int fd = ConnectTcp(server.port);
      ASSERT_GE(fd, 0);
      ASSERT_TRUE(parent.SendRecord(HandoverRecord::Socket("localhost"), fd));
      close(fd);
      ASSERT_TRUE(parent.ConnectVmdb()) << parent.Log();
      ASSERT_TRUE(parent.WaitForValue("remote/connected", "1", 60000)) << parent.Log();
   }
   /* The keys of the children of key (below the component path). */
   std::vector<std::string> Children(const std::string &key)
   {
      std::vector<std::string> out;
      char rel[VMDB_MAX_PATH], abs[VMDB_MAX_PATH];
      std::string base = parent.Component() + key;
      std::string last;
      VmdbError r = Vmdb_GetFirstChild(parent.ui.ctx, base.c_str(), rel);
      /* The walk answers the last sibling again when it has run off the end. */
      while (r == 0 && Vmdb_GetAbsPath(parent.ui.ctx, rel, abs) >= 0 && last != abs) {
         last = abs;
         std::string child = abs;
         if (child.back() != '/') {
            child += "/";
         }
         /* The walk may show the array's schema entry "#/"; it is no element. */
         if (child.size() < 3 || child.compare(child.size() - 3, 3, "/#/") != 0) {
            out.push_back(child.substr(parent.Component().size()));
         }
         r = Vmdb_GetNextSibling(parent.ui.ctx, abs, rel);
      }
      return out;
   }
   /*
    * Window 3 as the parent UI defines it in the database: the whole
    * width x height desktop in a top-level window of the parent's own.
    * True once the program's QELWindow#3 is inside that window.
    */
   bool DefineWindow3(int width, int height)
   {
      host = parent.CreateTopLevelWindow(xvfb.name, width, height);
      if (host == 0) {
         return false;
      }
      std::string w = parent.Component() + "window/#3/", wd = std::to_string(width),
                  ht = std::to_string(height);
      const std::pair<std::string, std::string> rows[] = {
         { "source/rect/left/", "0" },       { "source/rect/top/", "0" },
         { "source/rect/right/", wd },       { "source/rect/bottom/", ht },
         { "dest/rect/left/", "0" },         { "dest/rect/top/", "0" },
         { "dest/rect/right/", wd },         { "dest/rect/bottom/", ht },
         { "dest/hostWindow/width/", wd },   { "dest/hostWindow/height/", ht },
         { "dest/hostWindow/window/", std::to_string(host) },
         { "flags/isRendering/", "1" },      { "flags/enableMouse/", "1" },
      };
      VmdbCtx *ctx = parent.ui.ctx;
      VmdbError r = Vmdb_BeginTransaction(ctx);
      for (size_t i = 0; r >= 0 && i < sizeof rows / sizeof rows[0]; i++) {
         r = Vmdb_Set(ctx, (w + rows[i].first).c_str(), rows[i].second.c_str());
      }
      if (Vmdb_EndTransaction(ctx, r >= 0) < 0 || r < 0) {
         return false;
      }
      std::string tree;
      return nvltest::RunPollUntil([&] {
         nvltest::RunShell("xwininfo -display " + xvfb.name + " -tree -id " +
                              std::to_string(host), &tree);
         return tree.find("QELWindow#3") != std::string::npos;
      }, 30000);
   }
   /* The server's own screen; taken anew each time, as the server paints its root late. */
   bool SaveServerScreen(const std::string &path)
   {
      /* Plain 24-bit RGB, so that only the pixels are compared, not how each was stored. */
      return nvltest::RunShell("xwd -root -silent -display :" + std::to_string(server.display) +
                               " | convert xwd:- -alpha off png24:" + path) == 0;
   }
   /* Runs a command and waits for its status; the element's key, or "". */
   std::string Run(const std::string &op,
                   const std::vector<std::pair<std::string, std::string>> &in,
                   std::string *status)
   {
      std::string elem;
      if (!parent.SendCommand(op, in, &elem)) {
         return "";
      }
      nvltest::RunPollUntil([&] {
         *status = parent.Get(elem + "status");
         return *status != "(unset)" && *status != "inProgress";
      }, 30000);
      return elem;
   }

   nvltest::Xvfb xvfb;
   vncpeers::Peer server;
   FakeParent parent;
   uint64_t host = 0;
};

TEST_F(QELVmdbProgramTest, WindowDefinedInTheDatabaseShowsTheDesktop)
{
   StartAndConnect("320x240");
   ASSERT_TRUE(DefineWindow3(320, 240)) << parent.Log();
   /* What the parent's window shows is the server's screen. */
   nvltest::TempDir dir;
   std::string shown = dir.Join("shown.png"), ref = dir.Join("ref.png");
   std::string diff;
   bool same = nvltest::RunPollUntil([&] {
      if (!SaveServerScreen(ref)) {
         return false;
      }
      nvltest::RunShell("xwd -silent -display " + xvfb.name + " -id " + std::to_string(host) +
                        " | convert xwd:- -alpha off png24:" + shown);
      /* The window also shows the guest cursor at the pointer (0, 0); xwd of the server does not. */
      /* RunShell appends: each try reads only its own count. */
      diff.clear();
      nvltest::RunShell("compare -metric AE '" + shown + "[320x224+0+16]' '" + ref +
                        "[320x224+0+16]' null: 2>&1", &diff);
      return diff.substr(0, diff.find_first_not_of("0123456789.e+")) == "0";
   }, 30000);
   EXPECT_TRUE(same) << diff.substr(0, 80);
}

/*
 * Before the UI defined any window and after it did, getScreenshot is the
 * server's picture (until the server's first update has arrived the
 * screen's surface is still black).
 */
TEST_F(QELVmdbProgramTest, GetScreenshotIsThePngOfTheServersFramebuffer)
{
   StartAndConnect("320x240");
   nvltest::TempDir dir;
   std::string shot = dir.Join("shot.png"), ref = dir.Join("ref.png");
   std::string diff, status, out;
   auto shotIsTheServersPicture = [&] {
      if (!SaveServerScreen(ref)) {
         return false;
      }
      std::string elem = Run("getScreenshot", { { "in/multiMonitor", "0" } }, &status);
      if (elem.empty() || status != "done") {
         return false;
      }
      std::vector<std::string> outs = Children(elem + "op/getScreenshot/out/");
      if (outs.size() != 1) {
         return false;
      }
      out = outs[0];
      std::vector<uint8_t> png(4 << 20);
      size_t len = png.size();
      if (Vmdb_GetBinary(parent.ui.ctx, (parent.Component() + out + "screenshotData").c_str(),
                         png.data(), &len) < 0 ||
          !nvltest::WriteFile(shot, std::string(png.begin(), png.begin() + (long)len))) {
         return false;
      }
      nvltest::RunShell("convert " + shot + " -alpha off png24:" + shot);
      diff.clear();
      nvltest::RunShell("compare -metric AE " + shot + " " + ref + " null: 2>&1", &diff);
      return diff.substr(0, diff.find_first_not_of("0123456789.e+")) == "0";
   };
   ASSERT_EQ(nvltest::RunShell("DISPLAY=:" + std::to_string(server.display) +
                               " xsetroot -solid '#3070b0'"), 0);
   EXPECT_TRUE(nvltest::RunPollUntil(shotIsTheServersPicture, 60000))
      << "before any window: status " << status << " diff " << diff.substr(0, 80);

   ASSERT_TRUE(DefineWindow3(320, 240)) << parent.Log();
   ASSERT_EQ(nvltest::RunShell("DISPLAY=:" + std::to_string(server.display) +
                               " xsetroot -solid '#b07030'"), 0);
   ASSERT_TRUE(nvltest::RunPollUntil(shotIsTheServersPicture, 60000))
      << "with a window: status " << status << " diff " << diff.substr(0, 80);
   EXPECT_EQ(parent.Get(out + "displayID"), "0");
   EXPECT_EQ(parent.Get(out + "isPrimary"), "1");
   EXPECT_EQ(parent.Get(out + "positionX"), "0");
   EXPECT_EQ(parent.Get(out + "positionY"), "0");
}

} // namespace

namespace {

/* The geometry xwininfo gives the program's child in the parent's window, e.g. "320x240+0+0". */
std::string
ChildGeometry(const std::string &display, uint64_t parentWindow, const std::string &name)
{
   std::string tree;
   nvltest::RunShell("xwininfo -display " + display + " -tree -id " +
                     std::to_string(parentWindow), &tree);
   size_t at = tree.find("\"" + name + "\"");
   if (at == std::string::npos) {
      return "";
   }
   size_t start = tree.find(")", at);
   size_t end = tree.find(' ', start + 3);
   return start == std::string::npos ? "" : tree.substr(start + 3, end - start - 3);
}

/* The legacy view: the parent names its window, and setScale sizes the desktop in it. */
TEST_F(QELVmdbProgramTest, LegacyViewShowsTheDesktopAndSetScaleDoublesIt)
{
   StartAndConnect("320x240");
   host = parent.CreateTopLevelWindow(xvfb.name, 640, 480);
   ASSERT_NE(host, 0u);
   ASSERT_TRUE(parent.Set("view/val", std::to_string(host)));
   std::string geometry;
   ASSERT_TRUE(nvltest::RunPollUntil([&] {
      geometry = ChildGeometry(xvfb.name, host, "QELWindow#0");
      return geometry == "320x240+0+0";
   }, 30000)) << geometry << parent.Log();

   std::string status;
   Run("setScale", { { "in/mode", "scaleFactor" }, { "in/mode/scaleFactor/value", "2" } },
       &status);
   EXPECT_EQ(status, "done");
   ASSERT_TRUE(nvltest::RunPollUntil([&] {
      geometry = ChildGeometry(xvfb.name, host, "QELWindow#0");
      return geometry == "640x480+0+0";
   }, 30000)) << geometry;
   EXPECT_EQ(parent.Get("windowSize/width"), "640");
   EXPECT_EQ(parent.Get("windowSize/height"), "480");

   /* Every server pixel shows as a 2 x 2 block, the cursor's corner left out. */
   nvltest::TempDir dir;
   std::string shown = dir.Join("shown.png"), ref = dir.Join("ref.png");
   std::string diff;
   bool same = nvltest::RunPollUntil([&] {
      if (!SaveServerScreen(ref) ||
          nvltest::RunShell("convert " + ref + " -sample 200% png24:" + ref) != 0) {
         return false;
      }
      nvltest::RunShell("xwd -silent -display " + xvfb.name + " -id " + std::to_string(host) +
                        " | convert xwd:- -alpha off png24:" + shown);
      diff.clear();
      nvltest::RunShell("compare -metric AE '" + shown + "[640x448+0+32]' '" + ref +
                        "[640x448+0+32]' null: 2>&1", &diff);
      return diff.substr(0, diff.find_first_not_of("0123456789.e+")) == "0";
   }, 30000);
   EXPECT_TRUE(same) << diff.substr(0, 80);

   ASSERT_TRUE(parent.Set("view/val", "0"));
   EXPECT_TRUE(nvltest::RunPollUntil([&] {
      return ChildGeometry(xvfb.name, host, "QELWindow#0").empty();
   }, 30000));
}

} // namespace

namespace {

/* The database's screenshot and the control socket's are the same picture; a grab request grabs. */
TEST_F(QELVmdbProgramTest, ScreenshotOverEitherRouteAndGrabRequestFromTheDatabase)
{
   StartAndConnect("320x240");
   /* Window 0, the one a database grab request grabs, defined by the UI. */
   ASSERT_TRUE(parent.ConnectControl()) << parent.Log();
   nvltest::QELUIPeer &ui = parent.Control();
   host = parent.CreateTopLevelWindow(xvfb.name, 320, 240);
   ASSERT_NE(host, 0u);
   ASSERT_TRUE(parent.DefineWindow0(host, 320, 240));
   ASSERT_TRUE(parent.RunControlUntil([&] { return ui.Has("HostWindow 0"); }, 30000))
      << parent.Log();
   nvltest::TempDir dir;
   std::string fromDb = dir.Join("db.png"), fromUi = dir.Join("ui.png");
   std::string diff, status;
   bool same = nvltest::RunPollUntil([&] {
      std::string elem = Run("getScreenshot", { { "in/multiMonitor", "0" } }, &status);
      std::vector<std::string> outs = Children(elem + "op/getScreenshot/out/");
      if (elem.empty() || status != "done" || outs.size() != 1) {
         return false;
      }
      std::vector<uint8_t> png(4 << 20);
      size_t len = png.size();
      if (Vmdb_GetBinary(parent.ui.ctx, (parent.Component() + outs[0] + "screenshotData").c_str(),
                         png.data(), &len) < 0 ||
          !nvltest::WriteFile(fromDb, std::string(png.begin(), png.begin() + (long)len)) ||
          !parent.SaveScreenshot(fromUi, 10000)) {
         return false;
      }
      diff.clear();
      nvltest::RunShell("compare -metric AE " + fromDb + " " + fromUi + " null: 2>&1", &diff);
      return diff.substr(0, diff.find_first_not_of("0123456789.e+")) == "0";
   }, 60000);
   EXPECT_TRUE(same) << "status " << status << " diff " << diff.substr(0, 80);

   /* The pointer rests in the window: one outside it would end the grab by motion. */
   ASSERT_EQ(nvltest::RunShell("DISPLAY=" + xvfb.name + " xdotool mousemove 100 100"), 0);
   /* The UI's request: an element with the wanted value, named by "grabState/new". */
   std::string req;
   ASSERT_TRUE(parent.NewElement("grabState/req/#", { { "val", "grabbed" } }, &req));
   ASSERT_TRUE(parent.Set("grabState/new", parent.Component() + req));
   EXPECT_TRUE(parent.RunControlUntil([&] { return ui.Has("Grab 1"); }, 30000)) << parent.Log();
   EXPECT_TRUE(nvltest::RunPollUntil([&] {
      return parent.Get(req + "status") == "done" && parent.Get("grabState/val") == "grabbed" &&
             parent.Get("grabState/new") == "(unset)";
   }, 30000)) << parent.Get(req + "status") << " " << parent.Get("grabState/val");
}

} // namespace
