/*
 * rfbScriptServer.cpp --
 *
 *    The scripted RFB test server.
 */
#include "rfbScriptServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace nvltest {

// Plays a fixed list of steps to a single client on a background thread. The Rfb functions at the
// top build the steps and the byte strings they carry; Start stores the script, listens and starts
// Run, which works through the steps in order and stops at the first that fails. Received,
// Completed and Release share their state with Run under lock_, and Finish joins the thread. A
// script with a Hold needs Release before Finish, or the join does not return.
RfbStep
RfbSend(const std::string &bytes)
{
   RfbStep s{RfbStep::Send, bytes, 0};
   return s;
}

RfbStep
RfbExpect(size_t count)
{
   RfbStep s{RfbStep::Expect, "", count};
   return s;
}

RfbStep
RfbReset()
{
   RfbStep s{RfbStep::Reset, "", 0};
   return s;
}

RfbStep
RfbHold()
{
   RfbStep s{RfbStep::Hold, "", 0};
   return s;
}

RfbStep
RfbTrickle(const std::string &bytes, size_t intervalMs)
{
   // For this kind count is the pause in milliseconds between bytes, not a number of bytes.
   RfbStep s{RfbStep::Trickle, bytes, intervalMs};
   return s;
}

RfbStep
RfbExpectSetEncodings()
{
   // Starts with the 4-byte header; Run raises its count once the header tells how many encodings
   // follow.
   RfbStep s{RfbStep::ExpectSetEncodings, "", 4};
   return s;
}

std::string
RfbU8(uint32_t v)
{
   // The mask keeps the low byte, which lets RfbU16 and RfbU32 pass shifted values without
   // trimming them: RfbU16(0x1234) gives 0x12, 0x34.
   return std::string(1, (char)(v & 0xff));
}

std::string
RfbU16(uint32_t v)
{
   return RfbU8(v >> 8) + RfbU8(v);
}

std::string
RfbU32(uint32_t v)
{
   return RfbU16(v >> 16) + RfbU16(v);
}

std::string
RfbPixelFormat(uint8_t bpp, uint8_t depth, uint8_t bigEndian, uint8_t trueColour,
               uint16_t rMax, uint16_t gMax, uint16_t bMax, uint8_t rShift, uint8_t gShift,
               uint8_t bShift)
{
   // Always 16 bytes: four single bytes, three 16-bit maxima, three shifts and three of padding.
   return RfbU8(bpp) + RfbU8(depth) + RfbU8(bigEndian) + RfbU8(trueColour) + RfbU16(rMax) +
          RfbU16(gMax) + RfbU16(bMax) + RfbU8(rShift) + RfbU8(gShift) + RfbU8(bShift) +
          std::string(3, '\0');
}

std::string
RfbPixelFormat32()
{
   return RfbPixelFormat(32, 24, 0, 1, 255, 255, 255, 16, 8, 0);
}

std::string
RfbServerInit(uint16_t width, uint16_t height, const std::string &pixelFormat,
              const std::string &name)
{
   return RfbU16(width) + RfbU16(height) + pixelFormat + RfbU32((uint32_t)name.size()) + name;
}

RfbScriptServer::~RfbScriptServer()
{
   if (listenFd_ >= 0) {
      shutdown(listenFd_, SHUT_RDWR);
   }
   // Comes before Finish, because a thread waiting in a Hold would otherwise never reach its end
   // and the join would hang.
   Release();
   Finish();
}

bool
RfbScriptServer::Start(const std::vector<RfbStep> &script)
{
   // The script, like the listening socket, is set before the thread starts, so Run reads both
   // without the lock.
   script_ = script;
   listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
   if (listenFd_ < 0) {
      return false;
   }
   sockaddr_in addr;
   memset(&addr, 0, sizeof addr);
   addr.sin_family = AF_INET;
   addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
   socklen_t len = sizeof addr;
   if (bind(listenFd_, (sockaddr *)&addr, sizeof addr) != 0 || listen(listenFd_, 1) != 0 ||
       getsockname(listenFd_, (sockaddr *)&addr, &len) != 0) {
      close(listenFd_);
      listenFd_ = -1;
      return false;
   }
   port_ = ntohs(addr.sin_port);
   thread_ = std::thread([this] { Run(); });
   return true;
}

void
RfbScriptServer::Finish()
{
   if (thread_.joinable()) {
      thread_.join();
   }
   if (listenFd_ >= 0) {
      close(listenFd_);
      listenFd_ = -1;
   }
}

std::string
RfbScriptServer::Received()
{
   std::lock_guard<std::mutex> g(lock_);
   return received_;
}

void
RfbScriptServer::Release()
{
   std::lock_guard<std::mutex> g(lock_);
   // Stays true from here on, so one call opens all Holds of the script, including those not yet
   // reached.
   released_ = true;
   releasedCv_.notify_all();
}

bool
RfbScriptServer::Completed()
{
   std::lock_guard<std::mutex> g(lock_);
   return completed_;
}

void
RfbScriptServer::Run()
{
   pollfd pfd = {listenFd_, POLLIN, 0};
   // A client that does not connect within ten seconds ends the run with completed_ still false.
   if (poll(&pfd, 1, 10000) != 1) {
      return;
   }
   int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
   if (fd < 0) {
      return;
   }
   int one = 1;
   setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
   bool ok = true;
   for (const RfbStep &step : script_) {
      if (step.kind == RfbStep::Hold) {
         std::unique_lock<std::mutex> g(lock_);
         // The predicate is checked before waiting, so a Release that came early is not lost.
         releasedCv_.wait(g, [this] { return released_; });
         continue;
      }
      if (step.kind == RfbStep::Reset) {
         /* A zero linger time makes the close a reset. */
         struct linger lg = {1, 0};
         setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
         close(fd);
         // A Reset ends the script here: later steps are not run, and there is no half-close or
         // final reading.
         std::lock_guard<std::mutex> g(lock_);
         completed_ = ok;
         return;
      }
      if (step.kind == RfbStep::Trickle) {
         // The pause falls between bytes only, so 3 bytes at 50 ms take about 100 ms.
         for (size_t off = 0; ok && off < step.bytes.size(); off++) {
            if (off > 0) {
               std::this_thread::sleep_for(std::chrono::milliseconds(step.count));
            }
            ok = send(fd, step.bytes.data() + off, 1, MSG_NOSIGNAL) == 1;
         }
      } else if (step.kind == RfbStep::Send) {
         size_t off = 0;
         while (ok && off < step.bytes.size()) {
            ssize_t n = send(fd, step.bytes.data() + off, step.bytes.size() - off, MSG_NOSIGNAL);
            ok = n > 0;
            off += n > 0 ? (size_t)n : 0;
         }
      } else {
         std::string got;
         size_t count = step.count;
         while (ok && got.size() < count) {
            pollfd rp = {fd, POLLIN, 0};
            // The ten seconds apply to each wait for data, not to the whole step.
            if (poll(&rp, 1, 10000) != 1) {
               ok = false;
               break;
            }
            char buf[65536];
            // Reading no more than the step still needs leaves later bytes in the socket for the
            // next Expect, and makes got stop at exactly 4 for the header test below.
            size_t want = count - got.size();
            ssize_t n = recv(fd, buf, want < sizeof buf ? want : sizeof buf, 0);
            ok = n > 0;
            if (n > 0) {
               got.append(buf, (size_t)n);
            }
            // A header 02 00 00 03 raises count to 4 + 4 * 3 = 16. With no encodings count stays 4
            // and the loop ends.
            if (step.kind == RfbStep::ExpectSetEncodings && count == 4 && got.size() == 4) {
               /* type 2, padding, u16 count, then four bytes each */
               count += 4 * (((size_t)(uint8_t)got[2] << 8) | (uint8_t)got[3]);
            }
         }
         // Added once per step, even when it failed partway, so Received shows nothing of an
         // Expect still in progress.
         std::lock_guard<std::mutex> g(lock_);
         received_ += got;
      }
      if (!ok) {
         break;
      }
   }
   {
      std::lock_guard<std::mutex> g(lock_);
      // Set before the final reading, so Completed can be true while the thread still runs.
      completed_ = ok;
   }
   /*
    * End of script: half-close so the client sees the end of the stream
    * after every byte, and keep reading what it still sends until it closes.
    */
   shutdown(fd, SHUT_WR);
   pollfd rp = {fd, POLLIN, 0};
   char sink[4096];
   ssize_t n;
   // Ends when the client closes, on an error, or after five seconds without data; a Finish called
   // meanwhile waits for that.
   while (poll(&rp, 1, 5000) == 1 && (n = recv(fd, sink, sizeof sink, 0)) > 0) {
      std::lock_guard<std::mutex> g(lock_);
      received_.append(sink, (size_t)n);
   }
   close(fd);
}

} // namespace nvltest
