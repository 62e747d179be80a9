/*
 * A host key through XTEST on an Xvfb started here until the display
 * program holds its KeyPress (X11Keyboard_FakeKey: the fake request, the
 * round trip, and the search of the queue for its echo), against a bare
 * XSync round trip on the same connection, the floor. Both run in every
 * iteration ("ratio": the key's time over the round trip's).
 */
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "benchXvfb.h"
#include "interleaved.h"
#include "pollDefault.h"
#include "preference.h"
#include "qelLock.h"
#include "qelPoll.h"
#include "qelX.h"
#include "qelX11Input.h"
#include "qelXlib.h"
#include "testSupport.h"
#include "xconnection.h"

#include <X11/keysym.h>

namespace {

struct Setup {
   nvltest::TempDir dir;
   nvltest::Process xvfb;
   Display *console = nullptr;
   unsigned keycode = 0;

   Setup()
   {
      PollDefaultOptions options = {true, NULL, NULL};
      PollDefault_Init(&options);
      QELLock_Init();
      QELPoll_Init();
      Preference_InitWithoutUserFiles();
      std::string name = benchx::StartXvfb(xvfb, dir, 100 + (int)((getpid() * 3) % 800),
                                           "320x240x24");
      console = benchx::OpenConsole(name);
      if (console == nullptr) {
         return;
      }
      QELXlib_XGrabKeyboard(console, QELXlib_XDefaultRootWindow(console), False,
                            GrabModeAsync, GrabModeAsync, CurrentTime);
      keycode = XKeysymToKeycode(console, XK_a);
      QELXlib_XSync(console, False);
   }
};

Setup &
TheSetup()
{
   static Setup setup;
   return setup;
}

void
BM_FakeKeyUntilItsEventVsXSync(benchmark::State &state)
{
   Setup &s = TheSetup();
   if (s.console == nullptr) {
      state.SkipWithError("no X display");
      return;
   }
   bool down = true;
   nvlbench::RunInterleaved(
      state,
      [&] {
         X11Keyboard_FakeKey(s.keycode, down, nullptr);
         down = !down;
      },
      [&s] { QELXlib_XSync(s.console, False); });
   if (!down) {
      X11Keyboard_FakeKey(s.keycode, false, nullptr);
   }
}
BENCHMARK(BM_FakeKeyUntilItsEventVsXSync)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
