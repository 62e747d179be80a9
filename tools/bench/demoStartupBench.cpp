/*
 * demoStartupBench.cpp --
 *
 *    The demo's start-up: from starting QEMU to the first frame of the
 *    firmware's screen in the display program's window (QELWindow#0 under
 *    the parent UI, read back with XGetImage), against the same QEMU start
 *    to QEMU's own screendump showing that screen, both in every iteration
 *    in alternating order. The ratio is what the parent UI, the display program and the RFB road add
 *    before a person sees the console.
 */
#include <benchmark/benchmark.h>

#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include "parentUIImage.h"
#include "serverPeers.h"
#include "testSupport.h"
#include "xvfb.h"

/* Last: Xlib's macros would clash with the names above. */
#include <X11/Xlib.h>

namespace {

using Clock = std::chrono::steady_clock;

bool
FirmwareScreen(uint32_t width, uint32_t height, const std::vector<uint32_t> &rgb)
{
   if (width != 720 || height != 400) {
      return false;
   }
   for (uint32_t v : rgb) {
      if (v != rgb[0]) {
         return true;
      }
   }
   return false;
}

/* Polls every 5 ms until pred holds or 60 s pass. */
template <typename Pred>
bool
PollUntil(Pred pred)
{
   auto end = Clock::now() + std::chrono::seconds(60);
   while (!pred()) {
      if (Clock::now() > end) {
         return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
   }
   return true;
}

/* QEMU's start to its own screendump showing the firmware; < 0 on failure. */
double
QemuToItsOwnScreendump()
{
   auto t0 = Clock::now();
   vncpeers::Peer qemu;
   if (!vncpeers::StartQemu(qemu)) {
      return -1;
   }
   vncpeers::Screen s;
   if (!PollUntil([&] { return qemu.reference(&s) && FirmwareScreen(s.width, s.height, s.rgb); })) {
      return -1;
   }
   return std::chrono::duration<double>(Clock::now() - t0).count();
}

/* QEMU's start to the firmware's screen in the console window; < 0 on failure. */
double
QemuToFirstFrameInTheWindow(Display *d, const std::string &display)
{
   auto t0 = Clock::now();
   vncpeers::Peer qemu;
   if (!vncpeers::StartQemu(qemu)) {
      return -1;
   }
   nvltest::TempDir dir;
   nvltest::Process ui;
   ui.Start({ PARENT_UI_PATH, "--display", display, "--foreign-server", "--log-dir",
              dir.Path(), "127.0.0.1:" + std::to_string(qemu.port) },
            dir.Join("ui.txt"));
   ParentUIImage img;
   bool shown = PollUntil([&] {
      unsigned long w = ParentUI_FindWindow(d, DefaultRootWindow(d), "QELWindow#0");
      return w != 0 && ParentUI_CaptureWindow(d, w, &img) &&
             FirmwareScreen(img.width, img.height, img.rgb);
   });
   double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
   /* Ends in order before the next start; not timed. */
   kill(ui.Pid(), SIGINT);
   ui.Wait();
   return shown ? seconds : -1;
}

/*
 * Both roads in every iteration, in alternating order: the reported time
 * is the window's, "qemu_ms" QEMU's own and "ratio" the window's over it.
 */
void
BM_QemuStartToFirstFrameInTheWindowVsItsOwnScreendump(benchmark::State &state)
{
   nvltest::Xvfb xvfb;
   if (!xvfb.Start(24, false, "1280x800")) {
      state.SkipWithError("no Xvfb");
      return;
   }
   Display *d = XOpenDisplay(xvfb.name.c_str());
   if (d == nullptr) {
      state.SkipWithError("cannot open the Xvfb");
      return;
   }
   double window = 0, own = 0;
   bool windowFirst = true;
   for (auto _ : state) {
      double a, b;
      if (windowFirst) {
         a = QemuToFirstFrameInTheWindow(d, xvfb.name);
         b = QemuToItsOwnScreendump();
      } else {
         b = QemuToItsOwnScreendump();
         a = QemuToFirstFrameInTheWindow(d, xvfb.name);
      }
      windowFirst = !windowFirst;
      if (a < 0 || b < 0) {
         state.SkipWithError(a < 0 ? "the firmware's screen never reached the window"
                                   : "QEMU never drew the firmware's screen");
         break;
      }
      window += a;
      own += b;
      state.SetIterationTime(a);
   }
   if (state.iterations() > 0 && own > 0) {
      state.counters["qemu_ms"] = own * 1e3 / (double)state.iterations();
      state.counters["ratio"] = window / own;
   }
   XCloseDisplay(d);
}
BENCHMARK(BM_QemuStartToFirstFrameInTheWindowVsItsOwnScreendump)
   ->UseManualTime()
   ->Iterations(6)
   ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
