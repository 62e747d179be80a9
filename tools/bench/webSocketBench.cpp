/*
 * Stream throughput over a websocket on loopback against raw TCP sockets
 * carrying the same bytes. Both ends are ours and run in one Poll loop:
 * our websocket client sending to our websocket server (client frames
 * masked, server unmasking), and the same sends on a plain TCP
 * AsyncSocket pair. Two send sizes: 64 KiB (large frames) and 10 bytes
 * (small frames, one frame per send); the second argument turns Nagle's
 * algorithm off on both ends, which changes small-send timing a lot.
 */
#include <signal.h>
#include <stdlib.h>
#include <string.h>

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
RunUntil(const Pair &p, int64_t want)
{
   auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
   while (p.server.received < want) {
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
   return true;
}

void
Stream(benchmark::State &state, bool websocket)
{
   const int sendSize = (int)state.range(0);
   const int64_t perIter = sendSize >= 65536 ? (16 << 20) : (200 * 1000);
   const int batch = sendSize >= 65536 ? 16 : 2000;   /* sends queued before running the loop */
   std::vector<char> data((size_t)sendSize, 'd');
   AsyncSocketPollParams params = {0, nullptr, POLL_CS_MAIN, nullptr};
   PollDefaultOptions opts = {false, nullptr, nullptr};
   Pair p;

   signal(SIGPIPE, SIG_IGN);
   PollDefault_Init(&opts);
   if (!Open(&p, websocket, state.range(1) != 0, &params)) {
      state.SkipWithError("could not connect");
      Poll_Shutdown();
      return;
   }
   for (auto _ : state) {
      int64_t target = p.server.received + perIter;
      int64_t queued = 0;
      while (queued < perIter) {
         for (int i = 0; i < batch && queued < perIter; i++) {
            AsyncSocket_Send(p.client.sock, data.data(), sendSize, nullptr, nullptr);
            queued += sendSize;
         }
         if (!RunUntil(p, target - perIter + queued)) {
            state.SkipWithError("stream stalled");
            break;
         }
      }
   }
   state.SetBytesProcessed(state.iterations() * perIter);
   AsyncSocket_Close(p.client.sock);
   if (p.server.sock != nullptr) {
      AsyncSocket_Close(p.server.sock);
   }
   AsyncSocket_Close(p.listener);
   Poll_Shutdown();
}

void
BM_WebSocketStream(benchmark::State &state)
{
   Stream(state, true);
}

void
BM_TcpStream(benchmark::State &state)
{
   Stream(state, false);
}

#define WS_BENCH_ARGS \
   Args({65536, 0})->Args({10, 0})->Args({10, 1})->Unit(benchmark::kMillisecond)->UseRealTime()
BENCHMARK(BM_TcpStream)->WS_BENCH_ARGS;
BENCHMARK(BM_WebSocketStream)->WS_BENCH_ARGS;

} // namespace

BENCHMARK_MAIN();
