/*
 * rfbRecorder.h --
 *
 *    A recorder of RFB sessions for tests and benchmarks: a TCP relay on
 *    127.0.0.1 between one client and a real server that keeps every byte
 *    the server sent, so the stream can be examined or replayed later.
 *    And a walker over a recorded server stream that names each
 *    rectangle of each FramebufferUpdate.
 */
#pragma once

#include <stdint.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace nvltest {

class RfbRecorder {
public:
   RfbRecorder() = default;
   ~RfbRecorder();
   RfbRecorder(const RfbRecorder &) = delete;
   RfbRecorder &operator=(const RfbRecorder &) = delete;

   /* Listens on a free port; relays the first connection to 127.0.0.1:serverPort. */
   bool Start(int serverPort);
   int Port() const { return port_; }
   /* Everything the server has sent so far. */
   std::string ServerBytes();
   /* Ends the relay (both connections) and joins. */
   void Stop();

private:
   void Run();
   int listenFd_ = -1;
   int port_ = 0;
   int serverPort_ = 0;
   int wakeFds_[2] = {-1, -1};
   std::thread thread_;
   std::mutex lock_;
   std::string server_;
};

/* One rectangle of a recorded update: its header and the bytes after the header. */
struct RfbRecordedRect {
   uint16_t x, y, width, height;
   int32_t encoding;
   const uint8_t *data;
   size_t length;
};

/*
 * Walks a server stream that starts with the RFB 3.8 handshake of
 * security None: calls `fn` for every rectangle of Raw, CopyRect, Zlib,
 * TightPNG/JpegRect and DesktopSize, skipping colour maps, bells and cut
 * text. Returns the bytes it understood; it stops at the first message or
 * encoding it does not know, or at a message cut short.
 */
size_t RfbWalkServerStream(const std::string &stream,
                           const std::function<void(const RfbRecordedRect &)> &fn);

} // namespace nvltest
