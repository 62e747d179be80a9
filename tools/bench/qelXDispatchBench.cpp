/*
 * Dispatch of queued pointer events: QELX_DispatchEvent over 10,000
 * queued MotionNotify events against a bare XNextEvent loop over the same
 * events, on an Xvfb started here. Both run in every iteration, each on
 * a queue filled outside its timed turn ("ratio": the dispatch's time
 * over the bare loop's).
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
#include "qelXlib.h"
#include "testSupport.h"
#include "xconnection.h"

namespace {

constexpr int kEvents = 10000;

struct Setup {
   nvltest::TempDir dir;
   nvltest::Process xvfb;
   Display *sender = nullptr;
   Display *console = nullptr;
   Window window = 0;

   Setup()
   {
      PollDefaultOptions options = {true, NULL, NULL};
      PollDefault_Init(&options);
      QELLock_Init();
      QELPoll_Init();
      Preference_InitWithoutUserFiles();
      std::string name = benchx::StartXvfb(xvfb, dir, 100 + (int)(getpid() % 800), "320x240x24");
      console = benchx::OpenConsole(name);
      if (console == nullptr) {
         return;
      }
      window = QELXlib_XCreateSimpleWindow(console, QELXlib_XDefaultRootWindow(console), 0,
                                           0, 100, 100, 0, 0, 0);
      QELXlib_XSelectInput(console, window, PointerMotionMask);
      QELXlib_XSync(console, False);
      sender = XOpenDisplay(name.c_str());
   }

   /* Queues kEvents motion events in the console connection's queue. */
   void Fill()
   {
      XEvent event = {};
      event.xmotion.type = MotionNotify;
      event.xmotion.window = window;
      for (int i = 0; i < kEvents; i++) {
         event.xmotion.x = i % 100;
         XSendEvent(sender, window, False, PointerMotionMask, &event);
      }
      XSync(sender, False);
      QELXlib_XSync(console, False);
   }
};

Setup &Env()
{
   static Setup *setup = new Setup();
   return *setup;
}

/* Fills the queue, then times f draining it. */
template <typename Fn>
double
DrainFilled(Setup &env, Fn f)
{
   env.Fill();
   return nvlbench::SecondsOf(f);
}

void BM_QELXDispatchVsBareXNextEventLoop(benchmark::State &state)
{
   Setup &env = Env();
   if (env.console == nullptr) {
      state.SkipWithError("no display");
      return;
   }
   nvlbench::RunInterleavedTimed(
      state, [&env] { return DrainFilled(env, [] { QELX_DispatchEvent(); }); },
      [&env] {
         return DrainFilled(env, [&env] {
            XEvent event;
            while (XEventsQueued(env.console, QueuedAlready) > 0) {
               XNextEvent(env.console, &event);
               benchmark::DoNotOptimize(event.type);
            }
         });
      });
   state.SetItemsProcessed(state.iterations() * kEvents);
}

BENCHMARK(BM_QELXDispatchVsBareXNextEventLoop)
   ->UseManualTime()
   ->Unit(benchmark::kMillisecond)
   ->Repetitions(5);

} // namespace

BENCHMARK_MAIN();
