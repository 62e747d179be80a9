/*
 * Stream throughput over a websocket on loopback against raw TCP sockets
 * carrying the same bytes. Both ends are ours and run in one Poll loop:
 * our websocket client sending to our websocket server (client frames
 * masked, server unmasking), and the same sends on a plain TCP
 * AsyncSocket pair. Two send sizes: 64 KiB (large frames) and 10 bytes
 * (small frames, one frame per send); the second argument turns Nagle's
 * algorithm off on both ends, which changes small-send timing a lot.
 * BM_WebSocketOverTcp runs both streams side by side and reports their
 * ratio, client to server (masked frames) and, for 64 KiB sends with a
 * third argument of 1, server to client; run it with
 * --benchmark_repetitions for the spread.
 */
#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "asyncsocket.h"
#include "poll.h"
#include "pollDefault.h"

namespace {

struct Side {
   AsyncSocket *sock = nullptr;
   bool connected = false;
   int64_t received = 0;
   int errors = 0;
   std::vector<char> buf = std::vector<char>(256 * 1024);
};

void
OnRecv(void *, int len, AsyncSocket *, void *cd)
{
   static_cast<Side *>(cd)->received += len;
}

void
OnError(int, AsyncSocket *, void *cd)
{
   static_cast<Side *>(cd)->errors++;
}

void
OnConnected(AsyncSocket *s, void *cd)
{
   Side *side = static_cast<Side *>(cd);
   side->sock = s;
   side->connected = true;
   AsyncSocket_SetErrorFn(s, OnError, side);
   AsyncSocket_RecvPartial(s, side->buf.data(), (int)side->buf.size(), OnRecv, side);
}

void
OnClientConnected(AsyncSocket *, void *cd)
{
   static_cast<Side *>(cd)->connected = true;
}

struct Pair {
   AsyncSocket *listener = nullptr;
   Side client;
   Side server;
};

bool
RunUntil(const Pair &p, int64_t want, bool reverse = false)
{
   auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
   while ((reverse ? p.client.received : p.server.received) < want) {
      if (p.server.errors != 0 || p.client.errors != 0 ||
          std::chrono::steady_clock::now() > end) {
         return false;
      }
      Poll_RunLoop(false, nullptr, 0, 1000);
   }
   return true;
}

bool
Open(Pair *p, bool websocket, bool nodelay, AsyncSocketPollParams *params)
{
   int err = 0;
   for (int attempt = 0; attempt < 20 && p->listener == nullptr; attempt++) {
      unsigned port = 20000 + (unsigned)(rand() % 20000);
      p->listener = websocket
         ? AsyncSocket_ListenWebSocket("127.0.0.1", port, false, nullptr, OnConnected,
                                       &p->server, params, nullptr, &err)
         : AsyncSocket_Listen("127.0.0.1", port, OnConnected, &p->server, params, &err);
      if (p->listener != nullptr) {
         std::string url = "ws://127.0.0.1:" + std::to_string(port) + "/";
         p->client.sock = websocket
            ? AsyncSocket_ConnectWebSocket(url.c_str(), nullptr, nullptr, nullptr, nullptr,
                                           OnClientConnected, &p->client, 0, params, &err)
            : AsyncSocket_Connect("127.0.0.1", port, OnClientConnected, &p->client, 0, params,
                                  &err);
      }
   }
   if (p->client.sock == nullptr) {
      return false;
   }
   AsyncSocket_SetErrorFn(p->client.sock, OnError, &p->client);
   auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
   while (!(p->client.connected && p->server.connected)) {
      if (std::chrono::steady_clock::now() > end) {
         return false;
      }
      Poll_RunLoop(false, nullptr, 0, 1000);
   }
   if (nodelay) {
      AsyncSocket_UseNodelay(p->client.sock, true);
      AsyncSocket_UseNodelay(p->server.sock, true);
   }
   /* The client receives too, for the server-to-client stream. */
   AsyncSocket_RecvPartial(p->client.sock, p->client.buf.data(), (int)p->client.buf.size(), OnRecv,
                           &p->client);
   return true;
}

/*
 * Sends perIter bytes client to server (or, reverse, server to client) in
 * sendSize pieces; false when stalled.
 */
bool
StreamOnce(Pair *p, const std::vector<char> &data, int64_t perIter, int batch,
           bool reverse = false)
{
   const int sendSize = (int)data.size();
   int64_t start = reverse ? p->client.received : p->server.received;
   int64_t queued = 0;
   AsyncSocket *from = reverse ? p->server.sock : p->client.sock;

   while (queued < perIter) {
      for (int i = 0; i < batch && queued < perIter; i++) {
         AsyncSocket_Send(from, (void *)data.data(), sendSize, nullptr, nullptr);
         queued += sendSize;
      }
      if (!RunUntil(*p, start + queued, reverse)) {
         return false;
      }
   }
   return true;
}

void
ClosePair(Pair *p)
{
   AsyncSocket_Close(p->client.sock);
   if (p->server.sock != nullptr) {
      AsyncSocket_Close(p->server.sock);
   }
   AsyncSocket_Close(p->listener);
}

int64_t
BytesPerIteration(int sendSize)
{
   return sendSize >= 65536 ? (16 << 20) : (200 * 1000);
}

int
SendsPerBatch(int sendSize)
{
   return sendSize >= 65536 ? 16 : 2000;   /* sends queued before running the loop */
}

/*
 * Both streams in one loop, taking turns within each iteration (the order
 * swapped every time) so that both see the same machine load; "ratio" is
 * websocket throughput over TCP throughput for the repetition.
 */
void
BM_WebSocketOverTcp(benchmark::State &state)
{
   using Clock = std::chrono::steady_clock;
   const int sendSize = (int)state.range(0);
   const int64_t perIter = BytesPerIteration(sendSize);
   const int batch = SendsPerBatch(sendSize);
   std::vector<char> data((size_t)sendSize, 'd');
   AsyncSocketPollParams params = {0, nullptr, POLL_CS_MAIN, nullptr};
   PollDefaultOptions opts = {false, nullptr, nullptr};
   Pair tcp;
   Pair ws;
   Clock::duration tcpTime{};
   Clock::duration wsTime{};
   bool wsFirst = false;

   signal(SIGPIPE, SIG_IGN);
   PollDefault_Init(&opts);
   if (!Open(&tcp, false, state.range(1) != 0, &params) ||
       !Open(&ws, true, state.range(1) != 0, &params)) {
      state.SkipWithError("could not connect");
      Poll_Shutdown();
      return;
   }
   bool stalled = false;
   for (auto _ : state) {
      if (stalled) {
         continue;
      }
      for (int turn = 0; turn < 2; turn++) {
         bool doWs = (turn == 0) == wsFirst;
         Clock::time_point t0 = Clock::now();
         if (!StreamOnce(doWs ? &ws : &tcp, data, perIter, batch, state.range(2) != 0)) {
            state.SkipWithError("stream stalled");
            stalled = true;
            break;
         }
         (doWs ? wsTime : tcpTime) += Clock::now() - t0;
      }
      wsFirst = !wsFirst;
   }
   state.SetBytesProcessed(state.iterations() * perIter * 2);
   if (wsTime.count() > 0) {
      double bytes = (double)state.iterations() * (double)perIter;
      state.counters["ratio"] = (double)tcpTime.count() / (double)wsTime.count();
      state.counters["tcp_MBps"] =
         bytes / std::chrono::duration<double>(tcpTime).count() / 1e6;
      state.counters["ws_MBps"] =
         bytes / std::chrono::duration<double>(wsTime).count() / 1e6;
   }
   ClosePair(&tcp);
   ClosePair(&ws);
   Poll_Shutdown();
}

BENCHMARK(BM_WebSocketOverTcp)
   ->Args({65536, 0, 0})
   ->Args({65536, 1, 0})
   ->Args({65536, 0, 1})
   ->Args({65536, 1, 1})
   ->Args({10, 0, 0})
   ->Args({10, 1, 0})
   ->Unit(benchmark::kMillisecond)
   ->UseRealTime()
   ->ComputeStatistics("min", [](const std::vector<double> &v) {
      return *std::min_element(v.begin(), v.end());
   })
   ->ComputeStatistics("max", [](const std::vector<double> &v) {
      return *std::max_element(v.begin(), v.end());
   });

} // namespace

BENCHMARK_MAIN();
