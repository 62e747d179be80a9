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

inline std::string
RawRect(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t value)
{
   std::string s = nvltest::RfbU16(x) + nvltest::RfbU16(y) + nvltest::RfbU16(w) +
                   nvltest::RfbU16(h) + nvltest::RfbU32(0);
   std::string px(4 * (size_t)w * h, '\0');
   for (size_t i = 0; i < (size_t)w * h; i++) {
      memcpy(&px[4 * i], &value, 4);
   }
   return s + px;
}

/* Two updates of each shape, alternating colours so that each one shows. */
inline std::string
MakeUpdate(bool tiles, uint32_t value)
{
   std::vector<std::string> rects;
   if (!tiles) {
      rects.push_back(RawRect(0, 0, kW, kH, value));
   } else {
      for (uint32_t y = 0; y < kH; y += 64) {
         for (uint32_t x = 0; x < kW; x += 64) {
            rects.push_back(RawRect(x, y, 64, y + 64 <= kH ? 64 : kH - y, value));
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

/*
 * The same Raw desktop for whole viewer programs (the display program,
 * TigerVNC's viewer): RFB 3.8 with security None, and one full-frame Raw
 * update for every FramebufferUpdateRequest, in the pixel format the
 * client asked for (32 bits per pixel true colour), alternating two
 * colours. Each client is served only while its gate is open, so that a
 * benchmark can take turns between viewers on one server; a request that
 * arrives while the gate is shut waits for the next turn. `sent` counts
 * the updates written in full: the server's frame count.
 */
struct RawServer {
   struct Client {
      int fd = -1;
      std::atomic<bool> gate{false};
      std::atomic<uint64_t> sent{0};
      std::atomic<uint64_t> requests{0};   /* requests read so far */
      std::atomic<bool> waiting{false};    /* a request is pending */
      std::atomic<bool> failed{false};
      std::string why;
      std::string updates[2];
   };
   int listenFd = -1, port = 0;
   std::atomic<bool> stop{false};
   std::vector<Client *> clients;   /* in order of connection; never shrinks */
   std::atomic<int> connected{0};
   std::vector<std::thread> threads;

   bool Start()
   {
      listenFd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a = {};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t len = sizeof a;
      if (listenFd < 0 || bind(listenFd, (sockaddr *)&a, sizeof a) != 0 ||
          listen(listenFd, 4) != 0 || getsockname(listenFd, (sockaddr *)&a, &len) != 0) {
         return false;
      }
      port = ntohs(a.sin_port);
      clients.reserve(8);
      for (int i = 0; i < 8; i++) {
         clients.push_back(new Client());
      }
      threads.emplace_back([this] { Accept(); });
      return true;
   }
   ~RawServer()
   {
      stop = true;
      if (listenFd >= 0) {
         shutdown(listenFd, SHUT_RDWR);
      }
      for (Client *c : clients) {
         if (c->fd >= 0) {
            shutdown(c->fd, SHUT_RDWR);
         }
      }
      for (std::thread &t : threads) {
         t.join();
      }
      for (Client *c : clients) {
         if (c->fd >= 0) {
            close(c->fd);
         }
         delete c;
      }
      if (listenFd >= 0) {
         close(listenFd);
      }
   }
   void Accept()
   {
      for (int i = 0; i < (int)clients.size() && !stop; i++) {
         pollfd p = {listenFd, POLLIN, 0};
         if (poll(&p, 1, 100) != 1) {
            i--;
            continue;
         }
         int fd = accept(listenFd, nullptr, nullptr);
         if (fd < 0) {
            return;
         }
         clients[(size_t)i]->fd = fd;
         threads.emplace_back([this, i] { Serve(*clients[(size_t)i]); });
         connected.fetch_add(1);
      }
   }
   /* Blocking I/O with a look at `stop` every 100 ms. */
   bool Read(Client &c, void *buf, size_t len)
   {
      uint8_t *p = (uint8_t *)buf;
      while (len > 0 && !stop) {
         pollfd pf = {c.fd, POLLIN, 0};
         if (poll(&pf, 1, 100) != 1) {
            continue;
         }
         ssize_t n = recv(c.fd, p, len, 0);
         if (n <= 0) {
            return false;
         }
         p += n;
         len -= (size_t)n;
      }
      return len == 0;
   }
   bool Write(Client &c, const std::string &s)
   {
      size_t off = 0;
      while (off < s.size() && !stop) {
         pollfd pf = {c.fd, POLLOUT, 0};
         if (poll(&pf, 1, 100) != 1) {
            continue;
         }
         ssize_t n = send(c.fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
         if (n <= 0) {
            return false;
         }
         off += (size_t)n;
      }
      return off == s.size();
   }
   static uint16_t U16(const uint8_t *p) { return (uint16_t)(p[0] << 8 | p[1]); }
   static uint32_t U32(const uint8_t *p)
   {
      return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
   }
   /* The two frames in the client's format: 32 bits per pixel, true colour only. */
   static bool MakeFrames(Client &c, const uint8_t *pf)
   {
      if (pf[0] != 32 || pf[3] == 0) {
         c.why = "pixel format of " + std::to_string(pf[0]) + " bits";
         return false;
      }
      bool big = pf[2] != 0;
      uint32_t rmax = U16(pf + 4), gmax = U16(pf + 6), bmax = U16(pf + 8);
      const uint32_t rgb[2] = {0x102030, 0x405060};
      for (int k = 0; k < 2; k++) {
         uint32_t r = (rgb[k] >> 16) & 0xff, g = (rgb[k] >> 8) & 0xff, b = rgb[k] & 0xff;
         uint32_t v = (r * rmax / 255) << pf[10] | (g * gmax / 255) << pf[11] |
                      (b * bmax / 255) << pf[12];
         if (big) {
            v = __builtin_bswap32(v);
         }
         c.updates[k] = std::string("\x00\x00", 2) + nvltest::RfbU16(1) + RawRect(0, 0, kW, kH, v);
      }
      return true;
   }
   void Fail(Client &c, const std::string &why)
   {
      if (c.why.empty()) {
         c.why = why;
      }
      c.failed = true;
   }
   void Serve(Client &c)
   {
      uint8_t buf[64];
      std::string pf = nvltest::RfbPixelFormat32();
      if (!Write(c, "RFB 003.008\n") || !Read(c, buf, 12) || !Write(c, std::string("\x01\x01", 2)) ||
          !Read(c, buf, 1) || buf[0] != 1 || !Write(c, nvltest::RfbU32(0)) || !Read(c, buf, 1) ||
          !Write(c, nvltest::RfbServerInit(kW, kH, pf, "bench"))) {
         Fail(c, "handshake");
         return;
      }
      MakeFrames(c, (const uint8_t *)pf.data());
      uint64_t pending = 0;
      while (!stop) {
         if (pending > 0 && c.gate.load()) {
            if (!Write(c, c.updates[c.sent.load() & 1])) {
               Fail(c, "send");
               return;
            }
            pending--;
            c.sent.fetch_add(1);
            c.waiting = pending > 0;
            continue;
         }
         pollfd pf1 = {c.fd, POLLIN, 0};
         if (poll(&pf1, 1, pending > 0 ? 1 : 100) != 1) {
            continue;
         }
         if (!Read(c, buf, 1)) {
            Fail(c, "closed");
            return;
         }
         bool ok = true;
         switch (buf[0]) {
         case 0:   /* SetPixelFormat */
            ok = Read(c, buf + 1, 19) && MakeFrames(c, buf + 4);
            break;
         case 2:   /* SetEncodings */
            ok = Read(c, buf + 1, 3);
            for (uint32_t i = 0; ok && i < U16(buf + 2); i++) {
               ok = Read(c, buf + 4, 4);
            }
            break;
         case 3:   /* FramebufferUpdateRequest: every one gets the whole frame */
            ok = Read(c, buf + 1, 9);
            pending = 1;
            c.waiting = true;
            c.requests.fetch_add(1);
            break;
         case 4: ok = Read(c, buf + 1, 7); break;   /* KeyEvent */
         case 5: ok = Read(c, buf + 1, 5); break;   /* PointerEvent */
         case 6: {                                  /* ClientCutText */
            ok = Read(c, buf + 1, 7);
            std::string text(ok ? U32(buf + 4) : 0, '\0');
            ok = ok && (text.empty() || Read(c, &text[0], text.size()));
            break;
         }
         default:
            Fail(c, "message type " + std::to_string(buf[0]));
            return;
         }
         if (!ok) {
            Fail(c, "message");
            return;
         }
      }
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
