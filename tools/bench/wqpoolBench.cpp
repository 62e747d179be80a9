/*
 * Wake-up latency of the work-queue pool: another thread calls
 * WQPool_Signal and the poll loop runs the node's callback; against the
 * reference of a raw eventfd write from another thread waking a poll(2)
 * loop. Both hand the turn to the signalling thread the same way (a
 * spinning atomic), so the ratio shows what the pool adds per wake-up.
 * The poll loop alone (a device callback on an eventfd) is measured
 * against the same reference. Each pair runs both in every iteration.
 */
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <benchmark/benchmark.h>

#include "interleaved.h"
#include "poll.h"
#include "vmdbDb.h"
#include "vmdbpoll.h"
#include "wqpool.h"

namespace {

/* A thread that runs `signal` once each time `turn` is raised. */
struct Signaller {
   std::atomic<uint64_t> turn{0};
   std::atomic<bool> stop{false};
   std::thread thread;

   template <typename Fn>
   explicit Signaller(Fn signal)
   {
      thread = std::thread([this, signal] {
         uint64_t done = 0;
         while (!stop.load(std::memory_order_acquire)) {
            uint64_t t = turn.load(std::memory_order_acquire);
            if (t != done) {
               done = t;
               signal();
            }
         }
      });
   }
   ~Signaller() { Stop(); }
   void Stop()
   {
      stop.store(true, std::memory_order_release);
      if (thread.joinable()) {
         thread.join();
      }
   }
   void Go() { turn.fetch_add(1, std::memory_order_release); }
};

std::atomic<uint64_t> fired;

void
OnWork(void *)
{
   fired.fetch_add(1, std::memory_order_relaxed);
}

/* The reference: a raw eventfd write from another thread waking poll(2). */
struct RawEventFd {
   int efd = eventfd(0, EFD_NONBLOCK);
   Signaller s{[this] { eventfd_write(efd, 1); }};

   ~RawEventFd()
   {
      s.Stop();
      close(efd);
   }
   void WakeUp()
   {
      s.Go();
      struct pollfd p = {efd, POLLIN, 0};
      while (::poll(&p, 1, 1000) != 1) {
      }
      eventfd_t v;
      eventfd_read(efd, &v);
      benchmark::DoNotOptimize(v);
   }
};

/* Raises the signaller's turn and runs the poll loop until the callback fired. */
void
RunUntilFired(Signaller &s)
{
   uint64_t before = fired.load();
   s.Go();
   while (fired.load() == before) {
      Poll_RunLoop(false, nullptr, 0, 1000000);
   }
}

void
BM_WQPoolSignalToCallbackVsRawEventFd(benchmark::State &state)
{
   VmdbDb *db = nullptr;
   if (Vmdb_AllocDb(&db) != 0) {
      state.SkipWithError("no database");
      return;
   }
   IVmdbPoll *poll = OnPoll_NewDefault();
   WQPoolView view = {};
   view.pool = db->pool;
   view.index = db->serial;
   view.state = (WQPoolShared *)MemPool_ToPtr(&db->pool, db->root->workQueuePool);
   WQPoolNode *node = nullptr;
   if (WQPoolAllocPoll(&view, poll, OnWork, nullptr, &node) != 0) {
      state.SkipWithError("no node");
      return;
   }
   {
      Signaller s([&] { WQPool_Signal(&view, node); });
      RawEventFd raw;
      nvlbench::RunInterleaved(state, [&s] { RunUntilFired(s); }, [&raw] { raw.WakeUp(); });
   }
   bool removed;
   WQPool_Remove(&view, node, &removed);
   poll->Release(poll);
   VmdbDb_Release(db);
}

/* The poll loop alone: one periodic device callback on an eventfd. */
int benchEfd;

void
OnEventFd(void *)
{
   eventfd_t v;
   eventfd_read(benchEfd, &v);
   fired.fetch_add(1, std::memory_order_relaxed);
}

void
BM_EventFdToPollLoopCallbackVsRawEventFd(benchmark::State &state)
{
   IVmdbPoll *poll = OnPoll_NewDefault();
   benchEfd = eventfd(0, EFD_NONBLOCK);
   poll->AddDeviceCb(poll, VMDB_POLL_READ, OnEventFd, nullptr, benchEfd);
   {
      Signaller s([&] { eventfd_write(benchEfd, 1); });
      RawEventFd raw;
      nvlbench::RunInterleaved(state, [&s] { RunUntilFired(s); }, [&raw] { raw.WakeUp(); });
   }
   poll->RemoveDeviceCb(poll, VMDB_POLL_READ, OnEventFd, nullptr);
   close(benchEfd);
   poll->Release(poll);
}

}  // namespace

BENCHMARK(BM_EventFdToPollLoopCallbackVsRawEventFd)->UseManualTime();
BENCHMARK(BM_WQPoolSignalToCallbackVsRawEventFd)->UseManualTime();

BENCHMARK_MAIN();
