/*
 * A key on the console until it reaches a client of the server: the real
 * display program, started by the fake parent on an Xvfb with a
 * connection to Xvnc and its keyboard grabbed, gets an XTEST key press on
 * the Xvfb (what `xdotool key` sends); the time runs until a window on
 * Xvnc holds the KeyPress. The floor is an XSync round trip on each of
 * the two displays, run with each key in every iteration: the key's path
 * crosses both X servers and the RFB connection between them. The
 * counters give the median and the 99th percentile of the per-key times
 * (us) and of the floor's ("ref_" ones), and "ratio" of the sums.
 */
#include <benchmark/benchmark.h>

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "fakeParent.h"
#include "interleaved.h"
#include "pollDefault.h"
#include "qelControl.h"
#include "testSupport.h"
#include "tlsPeers.h"
#include "xvfb.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status

namespace {

struct Setup {
   nvltest::Xvfb console;
   nvltest::TempDir dir;
   nvltest::Process xvnc;
   nvltest::FakeParent parent;
   int vncDisplay = 0;
   Display *consoleDpy = nullptr;   /* where the key is pressed */
   Display *serverDpy = nullptr;    /* the watcher on Xvnc */
   Window watcher = 0;
   unsigned keycode = 0;
   bool ready = false;

   Setup()
   {
      PollDefaultOptions opts = {true, nullptr, nullptr};
      PollDefault_Init(&opts);
      if (!console.Start(24, false, "640x480")) {
         return;
      }
      nvltest::ReservedTcpPort reserved;   /* until Xvnc (address reuse) listens */
      int port = reserved.Port();
      vncDisplay = 100 + (int)((getpid() * 11) % 1800);
      while (access(("/tmp/.X11-unix/X" + std::to_string(vncDisplay)).c_str(), F_OK) == 0) {
         vncDisplay++;
      }
      if (!xvnc.Start({"Xvnc", ":" + std::to_string(vncDisplay), "-geometry", "320x240",
                       "-depth", "24", "-SecurityTypes", "None", "-rfbport", std::to_string(port),
                       "-localhost", "-nolisten", "tcp"},
                      dir.Join("xvnc.log")) ||
          !nvltest::WaitForOwnTcpListener(xvnc, port, 10000)) {
         return;
      }
      nvltest::FakeParentOptions o;
      o.display = console.name;
      /* Xvnc knows none of the product's own key and pointer messages. */
      o.args = {"-I", "-s", "RemoteDisplay.allowNVLPointerEvent=FALSE", "-s",
                "RemoteDisplay.allowNVLKeyEvent=FALSE"};
      int fd = nvltest::ConnectTcp(port);
      if (!parent.Start(o) || fd < 0 ||
          !parent.SendRecord(nvltest::HandoverRecord::Socket("localhost"), fd)) {
         return;
      }
      close(fd);
      nvltest::QELUIPeer &ui = parent.Control();
      if (!parent.ConnectVmdb() || !parent.ConnectControl() ||
          !parent.RunControlUntil([&] { return ui.Has("RQELConnected"); }, 30000)) {
         return;
      }
      uint64_t host = parent.CreateTopLevelWindow(console.name, 320, 240);
      if (host == 0 || !parent.DefineWindow0(host, 320, 240) ||
          !parent.RunControlUntil([&] { return ui.Has("HostWindow 0"); }, 30000)) {
         return;
      }
      consoleDpy = XOpenDisplay(console.name.c_str());
      for (int i = 0; i < 100 && serverDpy == nullptr; i++) {
         serverDpy = XOpenDisplay((":" + std::to_string(vncDisplay)).c_str());
         if (serverDpy == nullptr) {
            usleep(50000);
         }
      }
      if (consoleDpy == nullptr || serverDpy == nullptr) {
         return;
      }
      watcher = XCreateSimpleWindow(serverDpy, DefaultRootWindow(serverDpy), 0, 0, 100, 100, 0,
                                    0, 0);
      XSelectInput(serverDpy, watcher, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
      XMapWindow(serverDpy, watcher);
      for (XEvent ev;;) {
         XNextEvent(serverDpy, &ev);
         if (ev.type == MapNotify) {
            break;
         }
      }
      XSetInputFocus(serverDpy, watcher, RevertToParent, CurrentTime);
      XSync(serverDpy, False);
      /* A click in window 0 grabs the console's keyboard for the program. */
      size_t grabs = ui.Count(QELCONTROL_CMD_NotifyGrabStateChange);
      XTestFakeMotionEvent(consoleDpy, 0, 100, 100, CurrentTime);
      XTestFakeButtonEvent(consoleDpy, 1, True, CurrentTime);
      XTestFakeButtonEvent(consoleDpy, 1, False, CurrentTime);
      XSync(consoleDpy, False);
      if (!parent.RunControlUntil([&] {
             return ui.Count(QELCONTROL_CMD_NotifyGrabStateChange) > grabs && ui.Has("Grab 1");
          }, 10000)) {
         return;
      }
      keycode = XKeysymToKeycode(consoleDpy, XK_a);
      ready = keycode != 0;
   }
   /* Waits for the next key event on the watcher; false after 5 s. */
   bool NextKey(int type)
   {
      auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (std::chrono::steady_clock::now() < end) {
         while (XPending(serverDpy) > 0) {
            XEvent ev;
            XNextEvent(serverDpy, &ev);
            if (ev.type == type) {
               return true;
            }
         }
         pollfd p = {ConnectionNumber(serverDpy), POLLIN, 0};
         poll(&p, 1, 100);
      }
      return false;
   }
};

Setup &
TheSetup()
{
   static Setup setup;
   return setup;
}

double
NowUs()
{
   struct timespec ts;
   clock_gettime(CLOCK_MONOTONIC, &ts);
   return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

/* Median and 99th percentile of the per-iteration times, as counters. */
void
Report(benchmark::State &state, std::vector<double> &us, const std::string &prefix = "")
{
   if (us.empty()) {
      return;
   }
   std::sort(us.begin(), us.end());
   state.counters[prefix + "median_us"] = us[us.size() / 2];
   state.counters[prefix + "p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

void
BM_KeyOnTheConsoleUntilTheServersClientHasItVsXSync(benchmark::State &state)
{
   Setup &s = TheSetup();
   if (!s.ready) {
      state.SkipWithError("no console, server or program");
      return;
   }
   std::vector<double> us, refUs;
   bool lost = false;
   nvlbench::RunInterleavedTimed(
      state,
      [&]() -> double {
         if (lost) {
            return 0;
         }
         double start = NowUs();
         XTestFakeKeyEvent(s.consoleDpy, s.keycode, True, CurrentTime);
         XFlush(s.consoleDpy);
         if (!s.NextKey(KeyPress)) {
            lost = true;
            return 0;
         }
         double took = NowUs() - start;
         us.push_back(took);
         XTestFakeKeyEvent(s.consoleDpy, s.keycode, False, CurrentTime);
         XFlush(s.consoleDpy);
         s.NextKey(KeyRelease);
         return took / 1e6;
      },
      /* One XSync round trip on the console and one on the server: the floor of the key's path. */
      [&] {
         double start = NowUs();
         XSync(s.consoleDpy, False);
         XSync(s.serverDpy, False);
         double took = NowUs() - start;
         refUs.push_back(took);
         return took / 1e6;
      });
   if (lost) {
      state.SkipWithError("the key never reached the server");
   }
   Report(state, us);
   Report(state, refUs, "ref_");
}

BENCHMARK(BM_KeyOnTheConsoleUntilTheServersClientHasItVsXSync)
   ->Iterations(300)
   ->UseManualTime();

} // namespace

BENCHMARK_MAIN();
