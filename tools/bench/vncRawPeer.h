/*
 * vncRawPeer.h --
 *
 *    The frame-road benchmarks' RFB peer: a thread on 127.0.0.1 that
 *    sends ServerInit for a 1920 x 1080 desktop and then, each time the
 *    benchmark raises `requested`, one Raw FramebufferUpdate of the whole
 *    frame (one rectangle or 64 x 64 tiles), alternating two colours so
 *    that each update shows. Also the client's side of those runs: the
 *    connection to the peer, the loop that asks for an update and steps
 *    until it shows, and the memcpy reference both roads compare with.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <string>
#include <stdio.h>
#include <stdlib.h>

#include <thread>
#include <vector>

#include "interleaved.h"
#include "poll.h"
#include "qvncClient.h"
#include "rawFrameServer.h"
#include "renderOps.h"
#include "rfbScriptServer.h"

namespace vncbench {

/* The desktop's size: 1920 x 1080, or what NVL_BENCH_RAW_SIZE says ("3840x2160"). */
inline uint32_t
BenchSide(bool height)
{
   unsigned w = 1920, h = 1080;
   const char *size = getenv("NVL_BENCH_RAW_SIZE");
   if (size != nullptr && (sscanf(size, "%ux%u", &w, &h) != 2 || w == 0 || h == 0 ||
                           w > 8192 || h > 8192)) {
      w = 1920;
      h = 1080;
   }
   return height ? h : w;
}
inline const uint32_t kW = BenchSide(false), kH = BenchSide(true);

/* The X screen the benchmarks' windows live on: the desktop's size. */
inline std::string
BenchScreen()
{
   return std::to_string(kW) + "x" + std::to_string(kH);
}

using nvltest::RawSolidRect;

/* Two updates of each shape, alternating colours so that each one shows. */
inline std::string
MakeUpdate(bool tiles, uint32_t value)
{
   std::vector<std::string> rects;
   if (!tiles) {
      rects.push_back(RawSolidRect(0, 0, kW, kH, value));
   } else {
      for (uint32_t y = 0; y < kH; y += 64) {
         for (uint32_t x = 0; x < kW; x += 64) {
            rects.push_back(RawSolidRect(x, y, 64, y + 64 <= kH ? 64 : kH - y, value));
         }
      }
   }
   std::string s = std::string("\x00\x00", 2) + nvltest::RfbU16((uint32_t)rects.size());
   for (const std::string &r : rects) {
      s += r;
   }
   return s;
}

struct Peer {
   int listenFd = -1, fd = -1, port = 0;
   std::thread thread;
   std::atomic<int> requested{0};
   std::atomic<int> tiles{0};
   std::atomic<bool> stop{false};
   std::string updates[2][2];   /* [tiles][colour] */

   void Start()
   {
      for (int t = 0; t < 2; t++) {
         updates[t][0] = MakeUpdate(t, 0x00102030);
         updates[t][1] = MakeUpdate(t, 0x00405060);
      }
      listenFd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a = {};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t len = sizeof a;
      bind(listenFd, (sockaddr *)&a, sizeof a);
      listen(listenFd, 1);
      getsockname(listenFd, (sockaddr *)&a, &len);
      port = ntohs(a.sin_port);
      thread = std::thread([this] { Run(); });
      thread.detach();   /* it serves until the program ends */
   }
   void SendAll(const std::string &s)
   {
      size_t off = 0;
      while (off < s.size() && !stop) {
         char sink[4096];
         while (recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
         }
         pollfd p = {fd, POLLOUT, 0};
         if (poll(&p, 1, 10) != 1) {
            continue;
         }
         ssize_t n = send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
         if (n > 0) {
            off += (size_t)n;
         }
      }
   }
   void Run()
   {
      fd = accept(listenFd, nullptr, nullptr);
      SendAll(nvltest::RfbServerInit(kW, kH, nvltest::RfbPixelFormat32(), "bench") +
              std::string("\x00\x00\x00\x00", 4));
      int sent = 0;
      while (!stop) {
         int want = requested.load();
         if (want <= sent) {
            char sink[4096];
            while (recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
            }
            usleep(50);
            continue;
         }
         SendAll(updates[tiles.load()][sent & 1]);
         sent++;
      }
   }
};

/* The same Raw desktop for whole viewer programs, of the benchmarks' size. */
struct RawServer : nvltest::RawFrameServer {
   RawServer()
   {
      width = kW;
      height = kH;
   }
};

/* Starts the peer and connects the client to it; true once its one screen has a surface. */
inline bool
ConnectClient(Peer &peer)
{
   peer.Start();
   QVNCClient_ConnectVNC("127.0.0.1", (unsigned)peer.port, nullptr, nullptr);
   bool ok = false;
   for (int i = 0; i < 100000 && !ok; i++) {
      Poll_RunLoop(false, nullptr, 0, 10000);
      QVNCClientInfo info;
      QVNCClient_GetInfo(&info);
      ok = info.screenCount == 1 && !info.modeChangePending && info.surfaceIds[0] != -1;
   }
   return ok;
}

/* The bottom-right pixel of the client's screen surface, the last one an update writes. */
inline uint32_t
LastPixel()
{
   QVNCClientInfo info;
   QVNCClient_GetInfo(&info);
   const uint32_t *p = (const uint32_t *)QELBasicOps_SurfaceBlock((uint32_t)info.surfaceIds[0]);
   return p[(size_t)kW * kH - 1] & 0xffffff;
}

/*
 * Asks the peer for one more update and polls, running `step` after each
 * turn, until its colour shows. `n` counts the updates asked for across
 * every run, so the colours keep alternating.
 */
template <typename Step>
void
UpdateOnce(Peer &peer, int &n, Step &step)
{
   uint32_t expect = (n & 1) ? 0x405060 : 0x102030;
   n++;
   peer.requested.store(n);
   do {
      Poll_RunLoop(false, nullptr, 0, 1000);
      step();
   } while (LastPixel() != expect);
}

/* The reference: three memcpy passes over one frame. */
struct ThreeMemcpyPasses {
   std::vector<uint8_t> a = std::vector<uint8_t>((size_t)kW * kH * 4, 1);
   std::vector<uint8_t> b = std::vector<uint8_t>(a.size());
   std::vector<uint8_t> c = std::vector<uint8_t>(a.size());

   void operator()()
   {
      uint8_t *pa = a.data(), *pb = b.data(), *pc = c.data();
      benchmark::DoNotOptimize(pa);
      benchmark::DoNotOptimize(pb);
      benchmark::DoNotOptimize(pc);
      memcpy(pb, pa, a.size());
      benchmark::ClobberMemory();
      memcpy(pc, pb, a.size());
      benchmark::ClobberMemory();
      memcpy(pa, pc, a.size());
      benchmark::ClobberMemory();
   }
};

/*
 * One update a turn (range 0: the peer's tiling) against `reference`,
 * both in every iteration ("ratio": the update's time over the
 * reference's).
 */
template <typename Step, typename Reference>
void
RunUpdates(benchmark::State &state, Peer &peer, int &n, Step step, Reference reference)
{
   peer.tiles.store((int)state.range(0));
   nvlbench::RunInterleaved(state, [&] { UpdateOnce(peer, n, step); }, reference);
   state.SetBytesProcessed((int64_t)state.iterations() * kW * kH * 4);
}

} // namespace vncbench
