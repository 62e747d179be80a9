/*
 * rawFrameServer.h --
 *
 *    A Raw desktop on 127.0.0.1 for whole viewer programs (the display
 *    program, TigerVNC's viewer): RFB 3.8 with security None, and one
 *    full-frame Raw update for every FramebufferUpdateRequest, in the
 *    pixel format the client asked for (32 bits per pixel true colour),
 *    alternating two solid colours, so that a picture mixing two updates
 *    shows as two colours. A thread per client.
 *
 *    Each client is served only while its gate is open, so that a
 *    benchmark can take turns between viewers on one server; a request
 *    that arrives while the gate is shut waits for the next turn. `sent`
 *    counts the updates written in full: the server's frame count.
 *    `stallAt` (not -1) makes the server send only the first half of
 *    update number stallAt and then stall until the test sets it to -1.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "rfbScriptServer.h"

namespace nvltest {

/* A Raw rectangle of one 32-bit pixel value. */
inline std::string
RawSolidRect(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t value)
{
   std::string s = RfbU16(x) + RfbU16(y) + RfbU16(w) + RfbU16(h) + RfbU32(0);
   std::string px(4 * (size_t)w * h, '\0');
   for (size_t i = 0; i < (size_t)w * h; i++) {
      memcpy(&px[4 * i], &value, 4);
   }
   return s + px;
}

struct RawFrameServer {
   struct Client {
      int fd = -1;
      std::atomic<bool> gate{false};
      std::atomic<uint64_t> sent{0};
      std::atomic<uint64_t> requests{0}; /* requests read so far */
      std::atomic<bool> waiting{false};  /* a request is pending */
      std::atomic<bool> failed{false};
      std::atomic<int64_t> stallAt{-1};
      std::atomic<bool> stalled{false}; /* half of update stallAt is written */
      std::string why;
      std::string updates[2];
   };
   /* The desktop and its two colours (0xRRGGBB); set before Start. */
   uint32_t width = 1920, height = 1080;
   uint32_t colours[2] = {0x102030, 0x405060};
   int listenFd = -1, port = 0;
   std::atomic<bool> stop{false};
   std::vector<Client *> clients; /* in order of connection; never shrinks */
   std::atomic<int> connected{0};
   std::thread acceptor;
   std::vector<std::thread> threads;   /* one per client, added by the acceptor alone */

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
      acceptor = std::thread([this] { Accept(); });
      return true;
   }
   ~RawFrameServer()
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
      /* The acceptor first: until it ends it may add client threads. */
      if (acceptor.joinable()) {
         acceptor.join();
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
   bool Write(Client &c, const char *s, size_t size)
   {
      size_t off = 0;
      while (off < size && !stop) {
         pollfd pf = {c.fd, POLLOUT, 0};
         if (poll(&pf, 1, 100) != 1) {
            continue;
         }
         ssize_t n = send(c.fd, s + off, size - off, MSG_NOSIGNAL);
         if (n <= 0) {
            return false;
         }
         off += (size_t)n;
      }
      return off == size;
   }
   bool Write(Client &c, const std::string &s) { return Write(c, s.data(), s.size()); }
   /* An update, or half of it and then the rest once the test lets the stall go. */
   bool WriteUpdate(Client &c, const std::string &u)
   {
      if (c.stallAt.load() != (int64_t)c.sent.load()) {
         return Write(c, u);
      }
      size_t half = u.size() / 2;
      if (!Write(c, u.data(), half)) {
         return false;
      }
      c.stalled = true;
      while (c.stallAt.load() != -1 && !stop) {
         pollfd none = {-1, 0, 0};
         poll(&none, 0, 10);
      }
      c.stalled = false;
      return Write(c, u.data() + half, u.size() - half);
   }
   static uint16_t U16(const uint8_t *p) { return (uint16_t)(p[0] << 8 | p[1]); }
   static uint32_t U32(const uint8_t *p)
   {
      return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
   }
   /* The two frames in the client's format: 32 bits per pixel, true colour only. */
   bool MakeFrames(Client &c, const uint8_t *pf)
   {
      if (pf[0] != 32 || pf[3] == 0) {
         c.why = "pixel format of " + std::to_string(pf[0]) + " bits";
         return false;
      }
      bool big = pf[2] != 0;
      uint32_t rmax = U16(pf + 4), gmax = U16(pf + 6), bmax = U16(pf + 8);
      for (int k = 0; k < 2; k++) {
         uint32_t r = (colours[k] >> 16) & 0xff, g = (colours[k] >> 8) & 0xff,
                  b = colours[k] & 0xff;
         uint32_t v =
            (r * rmax / 255) << pf[10] | (g * gmax / 255) << pf[11] | (b * bmax / 255) << pf[12];
         if (big) {
            v = __builtin_bswap32(v);
         }
         c.updates[k] =
            std::string("\x00\x00", 2) + RfbU16(1) + RawSolidRect(0, 0, width, height, v);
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
      std::string pf = RfbPixelFormat32();
      if (!Write(c, "RFB 003.008\n") || !Read(c, buf, 12) ||
          !Write(c, std::string("\x01\x01", 2)) || !Read(c, buf, 1) || buf[0] != 1 ||
          !Write(c, RfbU32(0)) || !Read(c, buf, 1) ||
          !Write(c, RfbServerInit((uint16_t)width, (uint16_t)height, pf, "frames"))) {
         Fail(c, "handshake");
         return;
      }
      MakeFrames(c, (const uint8_t *)pf.data());
      uint64_t pending = 0;
      while (!stop) {
         if (pending > 0 && c.gate.load()) {
            if (!WriteUpdate(c, c.updates[c.sent.load() & 1])) {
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
         case 0: /* SetPixelFormat */
            ok = Read(c, buf + 1, 19) && MakeFrames(c, buf + 4);
            break;
         case 2: /* SetEncodings */
            ok = Read(c, buf + 1, 3);
            for (uint32_t i = 0; ok && i < U16(buf + 2); i++) {
               ok = Read(c, buf + 4, 4);
            }
            break;
         case 3: /* FramebufferUpdateRequest: every one gets the whole frame */
            ok = Read(c, buf + 1, 9);
            pending = 1;
            c.waiting = true;
            c.requests.fetch_add(1);
            break;
         case 4:
            ok = Read(c, buf + 1, 7);
            break; /* KeyEvent */
         case 5:
            ok = Read(c, buf + 1, 5);
            break; /* PointerEvent */
         case 6: { /* ClientCutText */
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

} // namespace nvltest
