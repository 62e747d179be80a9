/*
 * rfbRecorder.cpp --
 *
 *    The RFB session recorder and the walker over recorded streams.
 */
#include "rfbRecorder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "qvncUtil.h"

namespace nvltest {

// Relays one client connection to a local server on a thread of its own, keeping a copy of the
// server's half of the traffic, and separately parses such a copy into rectangles. Start makes the
// wake pipe and the listening socket before it starts the thread on Run; Stop ends Run through the
// pipe, joins it and closes both. The copy is shared between Run and ServerBytes under lock_. The
// walker uses no socket and no recorder state, only the string it is given.
RfbRecorder::~RfbRecorder()
{
   Stop();
}

bool
RfbRecorder::Start(int serverPort)
{
   serverPort_ = serverPort;
   // Made first, because Run polls the pipe from its start. If a later step fails, the descriptors
   // made so far stay in the members for Stop to close.
   if (pipe(wakeFds_) != 0) {
      return false;
   }
   listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
   sockaddr_in addr;
   memset(&addr, 0, sizeof addr);
   addr.sin_family = AF_INET;
   addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
   socklen_t len = sizeof addr;
   if (listenFd_ < 0 || bind(listenFd_, (sockaddr *)&addr, sizeof addr) != 0 ||
       listen(listenFd_, 1) != 0 || getsockname(listenFd_, (sockaddr *)&addr, &len) != 0) {
      return false;
   }
   // The bind left the port at 0, so the system chose one and getsockname reported it in addr.
   port_ = ntohs(addr.sin_port);
   thread_ = std::thread([this] { Run(); });
   return true;
}

std::string
RfbRecorder::ServerBytes()
{
   std::lock_guard<std::mutex> g(lock_);
   return server_;
}

void
RfbRecorder::Stop()
{
   if (wakeFds_[1] >= 0) {
      // Run never reads this byte, so the pipe stays readable and ends whichever of Run's two
      // polls comes next.
      char c = 0;
      (void)!write(wakeFds_[1], &c, 1);
   }
   if (thread_.joinable()) {
      thread_.join();
   }
   // Closed only after the join, since Run polls these descriptors. The -1 lets a second Stop,
   // such as the destructor's, pass over them.
   for (int *fd : {&listenFd_, &wakeFds_[0], &wakeFds_[1]}) {
      if (*fd >= 0) {
         close(*fd);
         *fd = -1;
      }
   }
}

void
RfbRecorder::Run()
{
   pollfd p[2] = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
   // Without a timeout, the thread waits here for a client or for Stop. A wake wins even if a
   // client is already waiting.
   if (poll(p, 2, -1) <= 0 || (p[1].revents & POLLIN) != 0) {
      return;
   }
   int client = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
   int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
   sockaddr_in addr;
   memset(&addr, 0, sizeof addr);
   addr.sin_family = AF_INET;
   addr.sin_port = htons((uint16_t)serverPort_);
   addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
   if (client >= 0 && server >= 0 && connect(server, (sockaddr *)&addr, sizeof addr) == 0) {
      int one = 1;
      setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      static char buf[1 << 16];
      for (;;) {
         pollfd q[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
         if (poll(q, 3, -1) <= 0 || (q[2].revents & POLLIN) != 0) {
            break;
         }
         // One direction is served per round; when both sides are ready the client goes first and
         // the server's bytes wait for a later poll.
         int from = (q[0].revents & (POLLIN | POLLHUP)) ? client : server;
         int to = from == client ? server : client;
         ssize_t n = recv(from, buf, sizeof buf, 0);
         if (n <= 0) {
            break;
         }
         // Stored before it is sent on, so whatever the client has received is already in
         // ServerBytes.
         if (from == server) {
            std::lock_guard<std::mutex> g(lock_);
            server_.append(buf, (size_t)n);
         }
         ssize_t off = 0;
         while (off < n) {
            ssize_t w = send(to, buf + off, (size_t)(n - off), MSG_NOSIGNAL);
            if (w <= 0) {
               break;
            }
            off += w;
         }
      }
   }
   if (client >= 0) {
      close(client);
   }
   if (server >= 0) {
      close(server);
   }
}

namespace {

uint32_t
Be16(const uint8_t *p)
{
   return (uint32_t)p[0] << 8 | p[1];
}

uint32_t
Be32(const uint8_t *p)
{
   return Be16(p) << 16 | Be16(p + 2);
}

} // namespace

size_t
RfbWalkServerStream(const std::string &stream,
                    const std::function<void(const RfbRecordedRect &)> &fn)
{
   const uint8_t *s = reinterpret_cast<const uint8_t *>(stream.data());
   // Offset 12 skips the version line. With one security type the next parts are a count byte, the
   // type and a four-byte result, so ServerInit starts at 12 + 1 + 1 + 4 = 18.
   size_t n = stream.size(), i = 12;
   /* Security types, the result, then ServerInit. */
   if (n < i + 1 || n < i + 1 + s[i]) {
      return 0;
   }
   i += 1 + s[i] + 4;
   if (n < i + 24 || n < i + 24 + Be32(s + i + 20)) {
      return 0;
   }
   // Bytes per pixel as ServerInit announces them, 32 bits giving 4. The lengths of Raw rectangles
   // below rest on this value alone.
   uint32_t bpp = s[i + 4] / 8;
   i += 24 + Be32(s + i + 20);
   for (;;) {
      // A message cut short returns this offset, so the result covers whole messages only,
      // although fn may already have seen the first rectangles of the unfinished one.
      size_t start = i;
      if (i >= n) {
         return i;
      }
      switch (s[i]) {
      case 0: {
         if (n < i + 4) {
            return start;
         }
         uint32_t rects = Be16(s + i + 2);
         i += 4;
         for (uint32_t r = 0; r < rects; r++) {
            if (n < i + 12) {
               return start;
            }
            // The data pointer points into the caller's string and is good only while that string
            // is left unchanged. The length is filled in once the encoding has been measured.
            RfbRecordedRect rect = {(uint16_t)Be16(s + i), (uint16_t)Be16(s + i + 2),
                                    (uint16_t)Be16(s + i + 4), (uint16_t)Be16(s + i + 6),
                                    (int32_t)Be32(s + i + 8), s + i + 12, 0};
            i += 12;
            size_t len;
            switch (rect.encoding) {
            case QVNC_ENC_RawRect: len = (size_t)rect.width * rect.height * bpp; break;
            case QVNC_ENC_CopyRect: len = 4; break;
            // SIZE_MAX marks a length word that is itself cut off; it is tested before the sum
            // below, which it would make wrap.
            case QVNC_ENC_ZlibRect: len = n < i + 4 ? SIZE_MAX : 4 + Be32(s + i); break;
            case QVNC_ENC_DesktopSize: len = 0; break;
            case QVNC_ENC_TightPNGRect:
            case QVNC_ENC_JpegRect: {
               if (n < i + 1) {
                  return start;
               }
               // A solid fill has no length field: the control byte and three colour bytes make 4.
               if (s[i] == 0x80) {
                  len = 4;
                  break;
               }
               if (n < i + 2) {
                  return start;
               }
               // The compact length holds 7, 7 and then 8 bits, low bits first, with the top bit
               // of the first two bytes saying that another follows. Bytes 0x90 0x4E give 16 + (78
               // << 7) = 10000, so len is 1 + 2 + 10000 = 10003.
               size_t l = s[i + 1] & 0x7f, bytes = 1;
               if (s[i + 1] & 0x80) {
                  if (n < i + 3) {
                     return start;
                  }
                  l |= (size_t)(s[i + 2] & 0x7f) << 7;
                  bytes = 2;
                  if (s[i + 2] & 0x80) {
                     if (n < i + 4) {
                        return start;
                     }
                     l |= (size_t)s[i + 3] << 14;
                     bytes = 3;
                  }
               }
               len = 1 + bytes + l;
               break;
            }
            default: return start;
            }
            if (len == SIZE_MAX || n < i + len) {
               return start;
            }
            rect.length = len;
            fn(rect);
            i += len;
         }
         break;
      }
      case 1:
         if (n < i + 6 || n < i + 6 + 6 * (size_t)Be16(s + i + 4)) {
            return start;
         }
         // Each colour map entry is three 16-bit values, so 256 entries take 6 + 1536 = 1542
         // bytes.
         i += 6 + 6 * (size_t)Be16(s + i + 4);
         break;
      case 2:
         i += 1;
         break;
      case 3:
         if (n < i + 8 || n < i + 8 + (size_t)Be32(s + i + 4)) {
            return start;
         }
         i += 8 + Be32(s + i + 4);
         break;
      default:
         return start;
      }
   }
}

} // namespace nvltest
