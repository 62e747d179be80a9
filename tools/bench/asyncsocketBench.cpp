/*
 * AsyncSocket data paths over loopback TCP against the raw system calls:
 * receive throughput of AsyncSocket_RecvPartial into a 64 KiB buffer
 * against a read loop with the same buffer, and many small sends (16
 * bytes, like input events) against raw write. Each pair runs both in
 * every iteration, on two loopback connections ("ratio": AsyncSocket over
 * the system calls).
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
#include "interleaved.h"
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

/* Reads kChunk bytes from fd with plain read calls; false on a failure. */
bool
RawReadChunk(int fd, std::vector<char> &buf)
{
   int64_t got = 0;
   while (got < kChunk) {
      ssize_t n = read(fd, buf.data(), buf.size());
      if (n <= 0) {
         return false;
      }
      got += n;
   }
   return true;
}

void
BM_AsyncRecvPartial64KVsRawRead(benchmark::State &state)
{
   int raw[2];
   if (!nvltest::TcpPair(raw)) {
      state.SkipWithError("no loopback pair");
      return;
   }
   int fds[2];
   AsyncSocket *s = OpenAsyncEnd(state, fds);
   if (s == nullptr) {
      close(raw[0]);
      close(raw[1]);
      return;
   }
   Pump rawPump(raw[1], true);
   Pump pump(fds[1], true);
   std::vector<char> buf(64 * 1024);
   nvlbench::AsyncRecvPartialLoop loop(s);
   bool ok = true;
   nvlbench::RunInterleaved(
      state, [&loop] { loop.Chunk(kChunk); },
      [&] { ok = ok && RawReadChunk(raw[0], buf); });
   if (!ok) {
      state.SkipWithError("read failed");
   }
   state.SetBytesProcessed(state.iterations() * kChunk);
   pump.Stop(fds[1]);
   CloseAsyncEnd(s, fds);
   rawPump.Stop(raw[1]);
   close(raw[0]);
   close(raw[1]);
}
BENCHMARK(BM_AsyncRecvPartial64KVsRawRead)->UseManualTime();

void
SentOne(void *, int, AsyncSocket *, void *cd)
{
   (*static_cast<int64_t *>(cd))++;
}

/* Messages per timed batch: one send is too short to time alone. */
const int kSends = 256;

/* Arg 1: low-latency mode (written from Send); 0: written by the loop. */
void
BM_AsyncSend16VsRawWrite(benchmark::State &state)
{
   int raw[2];
   if (!nvltest::TcpPair(raw)) {
      state.SkipWithError("no loopback pair");
      return;
   }
   int fds[2];
   AsyncSocket *s = OpenAsyncEnd(state, fds);
   if (s == nullptr) {
      close(raw[0]);
      close(raw[1]);
      return;
   }
   int on = 1;
   setsockopt(raw[0], IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
   AsyncSocket_UseNodelay(s, true);
   bool lowLatency = state.range(0) != 0;
   AsyncSocket_SetSendLowLatencyMode(s, lowLatency);
   Pump rawDrain(raw[1], false);
   Pump drain(fds[1], false);
   char msg[16] = "input-event-xyz";
   int64_t sent = 0;
   bool ok = true;
   nvlbench::RunInterleaved(
      state,
      [&] {
         for (int i = 0; i < kSends; i++) {
            AsyncSocket_Send(s, msg, sizeof msg, SentOne, &sent);
            if (!lowLatency) {
               Poll_RunLoop(false, nullptr, 0, 0);   /* the loop writes the queue */
            }
         }
      },
      [&] {
         for (int i = 0; i < kSends; i++) {
            ok = ok && write(raw[0], msg, sizeof msg) == (ssize_t)sizeof msg;
         }
      });
   if (!ok) {
      state.SkipWithError("write failed");
   }
   state.SetItemsProcessed(state.iterations() * kSends);
   while (AsyncSocket_IsSendBufferFull(s) || sent < (int64_t)state.iterations() * kSends) {
      Poll_RunLoop(false, nullptr, 0, 1000);
   }
   drain.Stop(fds[1]);
   CloseAsyncEnd(s, fds);
   rawDrain.Stop(raw[1]);
   close(raw[0]);
   close(raw[1]);
}
BENCHMARK(BM_AsyncSend16VsRawWrite)->Arg(0)->Arg(1)->UseManualTime();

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
