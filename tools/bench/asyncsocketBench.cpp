/*
 * AsyncSocket data paths over loopback TCP against the raw system calls:
 * receive throughput of AsyncSocket_RecvPartial into a 64 KiB buffer
 * against a read loop with the same buffer, and many small sends (16
 * bytes, like input events) against raw write.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "asyncRecvLoop.h"
#include "asyncsocket.h"
#include "poll.h"
#include "pollDefault.h"
#include "testSupport.h"

namespace {

/* Writes (or reads) as fast as it can until stopped. */
struct Pump {
   std::atomic<bool> stop{false};
   std::thread t;
   Pump(int fd, bool writer)
   {
      t = std::thread([this, fd, writer] {
         std::vector<char> buf(256 * 1024, 'p');
         while (!stop) {
            ssize_t n = writer ? write(fd, buf.data(), buf.size())
                               : read(fd, buf.data(), buf.size());
            if (n <= 0) {
               break;
            }
         }
      });
   }
   void Stop(int fd)
   {
      stop = true;
      shutdown(fd, SHUT_RDWR);
      t.join();
   }
};

const int64_t kChunk = 4 << 20;   /* bytes received per benchmark iteration */

void
BM_RawRead64K(benchmark::State &state)
{
   int fds[2];
   if (!nvltest::TcpPair(fds)) {
      state.SkipWithError("no loopback pair");
      return;
   }
   Pump pump(fds[1], true);
   std::vector<char> buf(64 * 1024);
   for (auto _ : state) {
      int64_t got = 0;
      while (got < kChunk) {
         ssize_t n = read(fds[0], buf.data(), buf.size());
         if (n <= 0) {
            state.SkipWithError("read failed");
            break;
         }
         got += n;
      }
   }
   state.SetBytesProcessed(state.iterations() * kChunk);
   pump.Stop(fds[1]);
   close(fds[0]);
   close(fds[1]);
}
BENCHMARK(BM_RawRead64K)->UseRealTime();

/*
 * A loopback pair on a fresh default poll loop with fds[0] attached to an
 * AsyncSocket; nullptr (the benchmark skipped) when no pair could be made.
 */
AsyncSocket *
OpenAsyncEnd(benchmark::State &state, int fds[2])
{
   if (!nvltest::TcpPair(fds)) {
      state.SkipWithError("no loopback pair");
      return nullptr;
   }
   PollDefaultOptions opts = {true, nullptr, nullptr};
   PollDefault_Init(&opts);
   AsyncSocket *s = AsyncSocket_AttachToFd(fds[0], nullptr, nullptr);
   AsyncSocket_SetErrorFn(s, nvlbench::IgnoreError, nullptr);
   return s;
}

void
CloseAsyncEnd(AsyncSocket *s, int fds[2])
{
   AsyncSocket_Close(s);
   close(fds[1]);
   Poll_Shutdown();
}

void
BM_AsyncRecvPartial64K(benchmark::State &state)
{
   int fds[2];
   AsyncSocket *s = OpenAsyncEnd(state, fds);
   if (s == nullptr) {
      return;
   }
   Pump pump(fds[1], true);
   nvlbench::RunAsyncRecvPartial(state, s, kChunk);
   pump.Stop(fds[1]);
   CloseAsyncEnd(s, fds);
}
BENCHMARK(BM_AsyncRecvPartial64K)->UseRealTime();

void
BM_RawWrite16(benchmark::State &state)
{
   int fds[2];
   if (!nvltest::TcpPair(fds)) {
      state.SkipWithError("no loopback pair");
      return;
   }
   int on = 1;
   setsockopt(fds[0], IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
   Pump drain(fds[1], false);
   char msg[16] = "input-event-xyz";
   for (auto _ : state) {
      if (write(fds[0], msg, sizeof msg) != (ssize_t)sizeof msg) {
         state.SkipWithError("write failed");
         break;
      }
   }
   drain.Stop(fds[1]);
   close(fds[0]);
   close(fds[1]);
}
BENCHMARK(BM_RawWrite16);

void
SentOne(void *, int, AsyncSocket *, void *cd)
{
   (*static_cast<int64_t *>(cd))++;
}

/* Arg 1: low-latency mode (written from Send); 0: written by the loop. */
void
BM_AsyncSend16(benchmark::State &state)
{
   int fds[2];
   AsyncSocket *s = OpenAsyncEnd(state, fds);
   if (s == nullptr) {
      return;
   }
   AsyncSocket_UseNodelay(s, true);
   AsyncSocket_SetSendLowLatencyMode(s, state.range(0) != 0);
   Pump drain(fds[1], false);
   char msg[16] = "input-event-xyz";
   int64_t sent = 0;
   for (auto _ : state) {
      AsyncSocket_Send(s, msg, sizeof msg, SentOne, &sent);
      if (state.range(0) == 0) {
         Poll_RunLoop(false, nullptr, 0, 0);   /* the loop writes the queue */
      }
   }
   while (AsyncSocket_IsSendBufferFull(s) || sent < (int64_t)state.iterations()) {
      Poll_RunLoop(false, nullptr, 0, 1000);
   }
   drain.Stop(fds[1]);
   CloseAsyncEnd(s, fds);
}
BENCHMARK(BM_AsyncSend16)->Arg(0)->Arg(1);

} // namespace

int
main(int argc, char **argv)
{
   signal(SIGPIPE, SIG_IGN);
   benchmark::Initialize(&argc, argv);
   benchmark::RunSpecifiedBenchmarks();
   benchmark::Shutdown();
   return 0;
}
