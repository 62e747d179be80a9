/*
 * vncXvncFramesBench.cpp --
 *
 *    Frames from a real server: a 1920 x 1080 Xvnc whose whole screen a
 *    drawing process of the benchmark repaints in alternating colours as
 *    fast as the server takes it, the VNC client in this process, and the
 *    display core's frame (flush, screen and window composition, the X11
 *    backend's put) into a window on an Xvfb of its own. Each iteration
 *    waits for the decoder to finish a FramebufferUpdate and presents one
 *    frame. Measured in the same run: the frames presented per second
 *    against the updates the decoder finished (and the rectangles and
 *    pixels its statistics counted), the drawing process's repaints, and
 *    the CPU time of this process per presented frame.
 */
#include <benchmark/benchmark.h>

#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>

/* Before Xlib, whose Status macro would clash. */
#include "serverPeers.h"

#define Region X11Region
#include <X11/Xlib.h>
#include "qelXlib.h"
#include "xconnection.h"
#undef Region

#include "asyncsocket.h"
#include "benchX11Present.h"
#include "benchVncConsole.h"
#include "benchXvfb.h"
#include "poll.h"
#include "qel.h"
#include "qelLock.h"
#include "qvncClient.h"
#include "qvncDecode.h"
#include "qvncUtil.h"
#include "swb.h"
#include "swbWinComp.h"
#include "testSupport.h"
#include "x11Backend.h"

namespace {

constexpr uint32_t kW = 1920, kH = 1080;

double
ProcessCpuSeconds()
{
   timespec ts;
   clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
   return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

double
WallSeconds()
{
   timespec ts;
   clock_gettime(CLOCK_MONOTONIC, &ts);
   return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

/*
 * The X client that keeps the server busy: a child process (Xlib stays
 * single-threaded here) filling Xvnc's root window, one colour per
 * repaint, synchronously so that each repaint reaches the server.
 */
struct Drawer {
   pid_t pid = -1;
   std::atomic<uint64_t> *repaints = nullptr;

   bool Start(int display)
   {
      void *m = mmap(nullptr, sizeof(std::atomic<uint64_t>), PROT_READ | PROT_WRITE,
                     MAP_SHARED | MAP_ANONYMOUS, -1, 0);
      if (m == MAP_FAILED) {
         return false;
      }
      repaints = new (m) std::atomic<uint64_t>(0);
      pid = fork();
      if (pid < 0) {
         return false;
      }
      if (pid == 0) {
         prctl(PR_SET_PDEATHSIG, SIGKILL);
         Display *d = XOpenDisplay((":" + std::to_string(display)).c_str());
         if (d == nullptr) {
            _exit(1);
         }
         Window root = DefaultRootWindow(d);
         GC gc = XCreateGC(d, root, 0, nullptr);
         for (uint64_t i = 0;; i++) {
            XSetForeground(d, gc, (i & 1) ? 0x405060 : 0x102030);
            XFillRectangle(d, root, gc, 0, 0, kW, kH);
            XSync(d, False);
            repaints->fetch_add(1);
         }
      }
      return true;
   }

   ~Drawer()
   {
      if (pid > 0) {
         kill(pid, SIGKILL);
         waitpid(pid, nullptr, 0);
      }
   }
};

struct Setup {
   nvltest::TempDir dir;
   nvltest::Process xvfb;
   vncpeers::Peer server;
   Drawer drawer;
   Display *peerDisplay = nullptr;
   Display *console = nullptr;
   bool ok = false;

   Setup()
   {
      /* The drawer forks before this process has any thread or connection. */
      if (!vncpeers::StartXvnc(server, "1920x1080") || !drawer.Start(server.display)) {
         fprintf(stderr, "no Xvnc or no drawing client\n");
         return;
      }
      if (!benchx::StartVncConsole(xvfb, dir, kW, kH, &peerDisplay, &console)) {
         return;
      }

      QVNCClient_ConnectVNC("127.0.0.1", (unsigned)server.port, nullptr, nullptr);
      bool ready = false;
      for (int i = 0; i < 100000 && !ready; i++) {
         Poll_RunLoop(false, nullptr, 0, 10000);
         QVNCClientInfo ci;
         QVNCClient_GetInfo(&ci);
         ready = ci.screenCount == 1 && !ci.modeChangePending && ci.surfaceIds[0] != -1 &&
                 ci.screens[0].width == kW && ci.screens[0].height == kH;
      }
      ok = ready && QVNCClient_EnableDecoderStats();
   }

   void Frame()
   {
      QVNCClient_FlushDamage();
      QELLock_Acquire();
      uint16_t mask = SWBScreenComp_Update();
      SWBScreenComp_Compose();
      SWBWinComp_Compose(mask);
      SWBScreenComp_EndFrame();
      QELLock_Release();
      QELXlib_XSync(console, False);
   }
};

Setup &
TheSetup()
{
   static Setup *s = new Setup();   /* the client, servers and drawer serve until the program ends */
   return *s;
}

uint64_t
UpdateCount()
{
   QVNCClientInfo ci;
   QVNCClient_GetInfo(&ci);
   return ci.updateCount;
}

/* Rectangles and pixels over every encoding row of the decoder's statistics, and the rows used. */
void
DecodedTotals(uint64_t *rects, uint64_t *pixels, std::string *rows = nullptr)
{
   *rects = 0;
   *pixels = 0;
   for (uint32_t row = 0; row < QVNC_ENCODING_ROWS; row++) {
      uint32_t count = 0;
      uint64_t px = 0;
      if (QVNCClient_GetDecoderStats(row, &count, &px)) {
         *rects += count;
         *pixels += px;
         const QVNCEncodingRow *e = QVNCUtil_EncodingByRow(row);
         if (rows != nullptr && count != 0 && e != nullptr && e->name != nullptr) {
            *rows += (rows->empty() ? "" : ",") + std::string(e->name);
         }
      }
   }
}

void
BM_XvncRepaintedFrames(benchmark::State &state)
{
   Setup &s = TheSetup();
   if (!s.ok) {
      state.SkipWithError("no Xvnc, display or connection");
      return;
   }
   uint64_t frames = 0;
   uint64_t updates0 = UpdateCount();
   uint64_t rects0, pixels0;
   DecodedTotals(&rects0, &pixels0);
   uint64_t repaints0 = s.drawer.repaints->load();
   double cpu0 = ProcessCpuSeconds(), wall0 = WallSeconds();
   for (auto _ : state) {
      uint64_t seen = UpdateCount();
      /* One presented frame per turn in which at least one update finished. */
      while (UpdateCount() == seen) {
         Poll_RunLoop(false, nullptr, 0, 1000);
      }
      s.Frame();
      frames++;
   }
   double wall = WallSeconds() - wall0, cpu = ProcessCpuSeconds() - cpu0;
   uint64_t updates = UpdateCount() - updates0;
   uint64_t rects, pixels;
   std::string rows;
   DecodedTotals(&rects, &pixels, &rows);
   state.SetLabel(rows);
   rects -= rects0;
   pixels -= pixels0;
   uint64_t repaints = s.drawer.repaints->load() - repaints0;
   state.counters["frames_per_s"] = (double)frames / wall;
   state.counters["updates_per_s"] = (double)updates / wall;
   state.counters["frames_per_update"] = updates ? (double)frames / (double)updates : 0;
   state.counters["screens_decoded_per_s"] = (double)pixels / ((double)kW * kH) / wall;
   state.counters["rects_per_update"] = updates ? (double)rects / (double)updates : 0;
   state.counters["repaints_per_s"] = (double)repaints / wall;
   state.counters["cpu_ms_per_frame"] = frames ? 1000.0 * cpu / (double)frames : 0;
}
BENCHMARK(BM_XvncRepaintedFrames)->Unit(benchmark::kMillisecond)->UseRealTime()
   ->MinTime(3.0);

} // namespace

BENCHMARK_MAIN();
