/*
 * Dispatch cost of the default poll implementation per ready descriptor,
 * with 1, 100 and 1000 descriptors registered and one of them readable,
 * against a plain poll(2) loop and an epoll loop over the same set. Each
 * reference runs with the default implementation in every iteration, a
 * batch of dispatches each ("ratio": ours over the reference).
 */
#include <sys/epoll.h>
#include <sys/poll.h>
#include <unistd.h>

#include <vector>

#include <benchmark/benchmark.h>

#include "poll.h"
#include "interleaved.h"
#include "pollDefault.h"

namespace {

/* n pipes; only the last one has a byte waiting (never drained). */
struct Pipes {
   std::vector<int> r, w;
   explicit Pipes(int n)
   {
      for (int i = 0; i < n; i++) {
         int p[2];
         if (pipe(p) != 0) {
            abort();
         }
         r.push_back(p[0]);
         w.push_back(p[1]);
      }
      if (write(w.back(), "x", 1) != 1) {
         abort();
      }
   }
   ~Pipes()
   {
      for (size_t i = 0; i < r.size(); i++) {
         close(r[i]);
         close(w[i]);
      }
   }
};

long fired;

void
OnReady(void *)
{
   fired++;
}

/* Dispatches per timed batch: one pass over one descriptor is too short to time. */
const int kBatch = 100;

/* The default poll loop over a set of pipes, one callback per descriptor. */
struct PollDefaultLoop {
   explicit PollDefaultLoop(const Pipes &pipes)
   {
      PollDefaultOptions opts = {true, nullptr, nullptr};
      PollDefault_Init(&opts);
      for (int fd : pipes.r) {
         Poll_AddCallback(1, 0x05, OnReady, nullptr, PollEventDevice, fd, nullptr);
      }
      fired = 0;
   }
   ~PollDefaultLoop() { Poll_Shutdown(); }
   void Batch()
   {
      for (int i = 0; i < kBatch; i++) {
         Poll_RunLoop(false, nullptr, 0, 0);
      }
   }
   /* The callback fired once per dispatch. */
   bool Fired(benchmark::State &state) { return fired == (long)state.iterations() * kBatch; }
};

void
BM_PollDefaultDispatchVsRawPoll(benchmark::State &state)
{
   Pipes pipes((int)state.range(0));
   PollDefaultLoop loop(pipes);
   std::vector<struct pollfd> pfds;
   for (int fd : pipes.r) {
      pfds.push_back({fd, POLLIN, 0});
   }
   long rawFired = 0;
   nvlbench::RunInterleaved(
      state, [&loop] { loop.Batch(); },
      [&] {
         for (int k = 0; k < kBatch; k++) {
            int n = poll(pfds.data(), pfds.size(), 0);
            for (size_t i = 0; i < pfds.size() && n > 0; i++) {
               if (pfds[i].revents) {
                  rawFired++;
                  n--;
               }
            }
         }
      });
   benchmark::DoNotOptimize(rawFired);
   if (!loop.Fired(state)) {
      state.SkipWithError("callback did not fire once per dispatch");
   }
   state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_PollDefaultDispatchVsRawPoll)->Arg(1)->Arg(100)->Arg(1000)->UseManualTime();

void
BM_PollDefaultDispatchVsEpoll(benchmark::State &state)
{
   Pipes pipes((int)state.range(0));
   PollDefaultLoop loop(pipes);
   int ep = epoll_create1(0);
   for (int fd : pipes.r) {
      struct epoll_event ev = {};
      ev.events = EPOLLIN;
      ev.data.fd = fd;
      epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
   }
   struct epoll_event out[16];
   long epollFired = 0;
   nvlbench::RunInterleaved(
      state, [&loop] { loop.Batch(); },
      [&] {
         for (int k = 0; k < kBatch; k++) {
            int n = epoll_wait(ep, out, 16, 0);
            for (int i = 0; i < n; i++) {
               epollFired++;
            }
         }
      });
   benchmark::DoNotOptimize(epollFired);
   close(ep);
   if (!loop.Fired(state)) {
      state.SkipWithError("callback did not fire once per dispatch");
   }
   state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_PollDefaultDispatchVsEpoll)->Arg(1)->Arg(100)->Arg(1000)->UseManualTime();

} // namespace

BENCHMARK_MAIN();
