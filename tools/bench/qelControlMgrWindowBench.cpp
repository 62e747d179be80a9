/*
 * A DefineWindow from the UI until the display program's window is
 * mapped inside the UI's top-level window (the MapNotify the UI's own X
 * connection sees), against an XSync round trip on the same display, in
 * the same run. The display core runs in process on an Xvfb with the X11
 * presentation backend. Both run in every iteration, in alternating
 * order ("ratio": our time over the XSync time); the new host window each
 * definition needs is made outside the timed turns.
 */
#include <X11/Xlib.h>

#include <chrono>

#include <benchmark/benchmark.h>

#include "controlMgrBenchCore.h"
#include "interleaved.h"
#include "testSupport.h"
#include "xvfb.h"

namespace benchcm {
void DefineScreen(int32_t width, int32_t height);
}

namespace {

struct Setup {
   nvltest::Xvfb xvfb;
   nvltest::QELUIPeer peer;
   Display *ui = nullptr;
   Window host = 0;

   Setup()
   {
      xvfb.Start(24, false, "800x600");
      benchcm::StartCoreWithUI(peer, { "qel.x.displayStringOverride=" + xvfb.name,
                                       "qel.enableLumivex3d=FALSE",
                                       "qel.enableX11Presentation=TRUE" });
      benchcm::DefineScreen(640, 480);
      ui = XOpenDisplay(xvfb.name.c_str());
      NewHost();
   }

   /* A fresh top-level window whose children's mapping the UI watches. */
   void NewHost()
   {
      Window old = host;
      host = XCreateSimpleWindow(ui, DefaultRootWindow(ui), 0, 0, 640, 480, 0, 0, 0);
      XSelectInput(ui, host, SubstructureNotifyMask);
      XMapWindow(ui, host);
      if (old != 0) {
         XDestroyWindow(ui, old);
      }
      XSync(ui, False);
   }

   /* Runs both sides until the UI's connection sees an event of that type (5 s at most). */
   bool WaitFor(int type)
   {
      auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      for (int spins = 0; std::chrono::steady_clock::now() < end; spins++) {
         while (XPending(ui) > 0) {
            XEvent ev;
            XNextEvent(ui, &ev);
            if (ev.type == type) {
               return true;
            }
         }
         Poll_RunLoop(false, NULL, 0, spins < 1000 ? 0 : 10);
         peer.Pump();
      }
      return false;
   }
};

Setup &
TheSetup()
{
   static Setup s;
   return s;
}

void
BM_DefineWindowUntilMappedVsXSync(benchmark::State &state)
{
   Setup &s = TheSetup();
   QELControlWindowDef def;
   QELControl_InitWindowDef(&def);
   def.windowId = 0;
   def.flags = 0x1 | 0x2 | 0x4;
   def.srcRect = { 0, 0, 640, 480 };
   def.srcValue = (uint32_t)-1;
   def.pixelScale = 1;
   def.destRect = { 0, 0, 640, 480 };
   def.dest.hostWindowWidth = 640;
   def.dest.hostWindowHeight = 480;
   bool mapped = true;
   auto define = [&] {
      QELControl_DefineWindow(s.peer.state, &def);
      mapped = s.WaitFor(MapNotify) && mapped;
   };
   auto xsync = [&s] { XSync(s.ui, False); };
   double ours = 0, ref = 0;
   bool oursFirst = true;
   for (auto _ : state) {
      /* A new host window each time: the display side replaces its window in it. */
      s.NewHost();
      def.dest.hostWindowHandle = s.host;
      double a, b;
      if (oursFirst) {
         a = nvlbench::SecondsOf(define);
         b = nvlbench::SecondsOf(xsync);
      } else {
         b = nvlbench::SecondsOf(xsync);
         a = nvlbench::SecondsOf(define);
      }
      oursFirst = !oursFirst;
      ours += a;
      ref += b;
      state.SetIterationTime(a);
      if (!mapped) {
         state.SkipWithError("the window was never mapped");
         break;
      }
   }
   if (state.iterations() > 0) {
      state.counters["ref_us"] = ref * 1e6 / (double)state.iterations();
      state.counters["ratio"] = ref > 0 ? ours / ref : 0;
   }
}
BENCHMARK(BM_DefineWindowUntilMappedVsXSync)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
