/*
 * startupBench.cpp --
 *
 *    Start-up to the first frame: from starting the parent UI program to
 *    the server's picture in the display program's console window, against
 *    from starting TigerVNC's viewer (xtigervncviewer) to the same picture
 *    in its window. One Xvnc serves both, both show on one Xvfb, and every
 *    iteration runs both in alternating order, so that a shared machine's
 *    load falls on both alike. The reported time is ours; "viewer_ms" is
 *    the viewer's mean and "ratio" ours over the viewer's (goal: within
 *    1.2).
 *
 *    The Xvnc root is tiled red and green, colours no start-up screen
 *    shows; the first frame is the first capture of the middle of the
 *    Xvfb's screen that holds both. After each run the client is stopped and the picture is
 *    awaited gone before the next start (neither is timed).
 *    NVL_BENCH_PARENT_UI and NVL_BENCH_DISPLAY_PROGRAM name another
 *    build's programs to measure in place of this build's.
 */
#include <benchmark/benchmark.h>

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <thread>

#include "serverPeers.h"
#include "testSupport.h"
#include "xvfb.h"

/* Last: Xlib's macros would clash with the names above. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using Clock = std::chrono::steady_clock;

/* Tiles the root of the server's X display red and green. */
bool
PaintPattern(Display *x)
{
   Window root = DefaultRootWindow(x);
   int screen = DefaultScreen(x);
   Pixmap tile = XCreatePixmap(x, root, 64, 64, (unsigned)DefaultDepth(x, screen));
   GC gc = XCreateGC(x, tile, 0, nullptr);
   XSetForeground(x, gc, 0xff0000);
   XFillRectangle(x, tile, gc, 0, 0, 64, 64);
   XSetForeground(x, gc, 0x00ff00);
   XFillRectangle(x, tile, gc, 0, 0, 32, 64);
   XSetWindowBackgroundPixmap(x, root, tile);
   XClearWindow(x, root);
   XFreeGC(x, gc);
   XFreePixmap(x, tile);
   XSync(x, False);
   return true;
}

/*
 * Whether the middle of the Xvfb's screen shows both colours of the
 * pattern. Both windows cover the middle wherever they are placed; a
 * capture of the whole screen took 13 ms of the X server per poll and
 * held up the clients' own requests.
 */
bool
ShowsPattern(Display *d)
{
   Window root = DefaultRootWindow(d);
   XWindowAttributes attr;
   XGetWindowAttributes(d, root, &attr);
   XImage *img = XGetImage(d, root, attr.width / 2 - 32, attr.height / 2 - 32, 64, 64,
                           AllPlanes, ZPixmap);
   if (img == nullptr) {
      return false;
   }
   bool red = false, green = false;
   if (img->bits_per_pixel == 32) {
      for (int y = 0; y < img->height && !(red && green); y++) {
         const uint32_t *row = (const uint32_t *)(img->data + (size_t)y * img->bytes_per_line);
         for (int x = 0; x < img->width; x++) {
            uint32_t p = row[x] & 0xffffff;
            red |= p == 0xff0000;
            green |= p == 0x00ff00;
         }
      }
   }
   XDestroyImage(img);
   return red && green;
}

/* Polls every 2 ms until pred holds or 60 s pass. */
template <typename Pred>
bool
PollUntil(Pred pred)
{
   auto end = Clock::now() + std::chrono::seconds(60);
   while (!pred()) {
      if (Clock::now() > end) {
         return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
   }
   return true;
}

/* Starts argv and returns the seconds to the first frame; < 0 on failure. */
double
TimeToFirstFrame(Display *d, const std::vector<std::string> &argv, const std::string &log)
{
   auto t0 = Clock::now();
   nvltest::Process p;
   if (!p.Start(argv, log)) {
      return -1;
   }
   bool shown = PollUntil([&] { return ShowsPattern(d); });
   double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
   kill(p.Pid(), SIGINT);
   p.Wait();
   if (!PollUntil([&] { return !ShowsPattern(d); })) {
      return -1;
   }
   return shown ? seconds : -1;
}

void
BM_ParentUIVsViewerToFirstFrame(benchmark::State &state)
{
   if (!vncpeers::HaveProgram("xtigervncviewer")) {
      state.SkipWithError("no xtigervncviewer (tools/bootstrap installs tigervnc-viewer)");
      return;
   }
   nvltest::Xvfb xvfb;
   if (!xvfb.Start(24, false, "1280x800")) {
      state.SkipWithError("no Xvfb");
      return;
   }
   vncpeers::Peer xvnc;
   if (!vncpeers::StartXvnc(xvnc, "1024x768")) {
      state.SkipWithError("no Xvnc");
      return;
   }
   Display *d = XOpenDisplay(xvfb.name.c_str());
   std::string serverName = ":" + std::to_string(xvnc.display);
   Display *server = XOpenDisplay(serverName.c_str());
   if (d == nullptr || server == nullptr || !PaintPattern(server)) {
      state.SkipWithError("cannot open the X displays");
      return;
   }
   nvltest::TempDir dir;
   std::string address = "127.0.0.1:" + std::to_string(xvnc.port);
   /* Another build's programs may be measured in place of this one's. */
   const char *ui = getenv("NVL_BENCH_PARENT_UI");
   const char *program = getenv("NVL_BENCH_DISPLAY_PROGRAM");
   std::vector<std::string> ours = {ui != nullptr ? ui : PARENT_UI_PATH, "--display", xvfb.name,
                                    "--foreign-server", "--log-dir", dir.Path()};
   if (program != nullptr) {
      ours.insert(ours.end(), {"--program", program});
   }
   ours.push_back(address);
   std::vector<std::string> viewer = {"xtigervncviewer", "-display", xvfb.name,
                                      "127.0.0.1::" + std::to_string(xvnc.port)};
   double oursTotal = 0, viewerTotal = 0;
   bool oursFirst = true;
   for (auto _ : state) {
      double a, b;
      if (oursFirst) {
         a = TimeToFirstFrame(d, ours, dir.Join("ui.txt"));
         b = TimeToFirstFrame(d, viewer, dir.Join("viewer.txt"));
      } else {
         b = TimeToFirstFrame(d, viewer, dir.Join("viewer.txt"));
         a = TimeToFirstFrame(d, ours, dir.Join("ui.txt"));
      }
      oursFirst = !oursFirst;
      if (a < 0 || b < 0) {
         state.SkipWithError(a < 0 ? "the picture never reached the console window"
                                   : "the picture never reached the viewer's window");
         break;
      }
      oursTotal += a;
      viewerTotal += b;
      state.SetIterationTime(a);
   }
   if (state.iterations() > 0 && viewerTotal > 0) {
      state.counters["viewer_ms"] = viewerTotal * 1e3 / (double)state.iterations();
      state.counters["ratio"] = oursTotal / viewerTotal;
   }
   XCloseDisplay(server);
   XCloseDisplay(d);
}
BENCHMARK(BM_ParentUIVsViewerToFirstFrame)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
