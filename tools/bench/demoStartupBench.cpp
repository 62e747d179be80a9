/*
 * demoStartupBench.cpp --
 *
 *    The demo's start-up: from starting QEMU to the first frame of the
 *    firmware's screen in the display program's window (QELWindow#0 under
 *    the parent UI, read back with XGetImage), against the same QEMU start
 *    to QEMU's own screendump showing that screen, in the same run. The
 *    ratio is what the parent UI, the display program and the RFB road add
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

void
BM_QemuStartToItsOwnScreendump(benchmark::State &state)
{
   for (auto _ : state) {
      auto t0 = Clock::now();
      vncpeers::Peer qemu;
      if (!vncpeers::StartQemu(qemu)) {
         state.SkipWithError("QEMU did not start");
         break;
      }
      vncpeers::Screen s;
      if (!PollUntil([&] { return qemu.reference(&s) && FirmwareScreen(s.width, s.height, s.rgb); })) {
         state.SkipWithError("QEMU never drew the firmware's screen");
         break;
      }
      state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
   }
}
BENCHMARK(BM_QemuStartToItsOwnScreendump)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void
BM_QemuStartToFirstFrameInTheWindow(benchmark::State &state)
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
   for (auto _ : state) {
      auto t0 = Clock::now();
      vncpeers::Peer qemu;
      if (!vncpeers::StartQemu(qemu)) {
         state.SkipWithError("QEMU did not start");
         break;
      }
      nvltest::TempDir dir;
      nvltest::Process ui;
      ui.Start({ PARENT_UI_PATH, "--display", xvfb.name, "--foreign-server", "--log-dir",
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
      if (!shown) {
         state.SkipWithError("the firmware's screen never reached the window");
         break;
      }
      state.SetIterationTime(seconds);
   }
   XCloseDisplay(d);
}
BENCHMARK(BM_QemuStartToFirstFrameInTheWindow)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
