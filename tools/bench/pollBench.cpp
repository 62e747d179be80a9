/*
 * Dispatch cost of the default poll implementation per ready descriptor,
 * with 1, 100 and 1000 descriptors registered and one of them readable,
 * against a plain poll(2) loop and an epoll loop over the same set.
 */
#include <sys/epoll.h>
#include <sys/poll.h>
#include <unistd.h>

#include <vector>

#include <benchmark/benchmark.h>

#include "poll.h"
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

void
BM_PollDefaultDispatch(benchmark::State &state)
{
   Pipes pipes((int)state.range(0));
   PollDefaultOptions opts = {true, nullptr, nullptr};
   PollDefault_Init(&opts);
   for (int fd : pipes.r) {
      Poll_AddCallback(1, 0x05, OnReady, nullptr, PollEventDevice, fd, nullptr);
   }
   fired = 0;
   for (auto _ : state) {
      Poll_RunLoop(false, nullptr, 0, 0);
   }
   if (fired != (long)state.iterations()) {
      state.SkipWithError("callback did not fire once per iteration");
   }
   Poll_Shutdown();
}
BENCHMARK(BM_PollDefaultDispatch)->Arg(1)->Arg(100)->Arg(1000);

void
BM_RawPoll(benchmark::State &state)
{
   Pipes pipes((int)state.range(0));
   std::vector<struct pollfd> pfds;
   for (int fd : pipes.r) {
      pfds.push_back({fd, POLLIN, 0});
   }
   fired = 0;
   for (auto _ : state) {
      int n = poll(pfds.data(), pfds.size(), 0);
      for (size_t i = 0; i < pfds.size() && n > 0; i++) {
         if (pfds[i].revents) {
            OnReady(nullptr);
            n--;
         }
      }
   }
   benchmark::DoNotOptimize(fired);
}
BENCHMARK(BM_RawPoll)->Arg(1)->Arg(100)->Arg(1000);

void
BM_Epoll(benchmark::State &state)
{
   Pipes pipes((int)state.range(0));
   int ep = epoll_create1(0);
   for (int fd : pipes.r) {
      struct epoll_event ev = {};
      ev.events = EPOLLIN;
      ev.data.fd = fd;
      epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
   }
   struct epoll_event out[16];
   fired = 0;
   for (auto _ : state) {
      int n = epoll_wait(ep, out, 16, 0);
      for (int i = 0; i < n; i++) {
         OnReady(nullptr);
      }
   }
   benchmark::DoNotOptimize(fired);
   close(ep);
}
BENCHMARK(BM_Epoll)->Arg(1)->Arg(100)->Arg(1000);

} // namespace

BENCHMARK_MAIN();
