/*
 * rfbScriptServer.h --
 *
 *    A scripted RFB server for tests: it listens on 127.0.0.1, accepts
 *    one connection and plays a fixed script of "send these bytes" and
 *    "read this many bytes" steps, recording what the client sent. It
 *    stands in for servers that never send what a test needs (odd
 *    versions, failure reasons, hostile lengths). Stock servers are used
 *    where they can show the behaviour.
 */
#pragma once

#include <stdint.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nvltest {

struct RfbStep {
   /*
    * Reset: the connection ends at once with a TCP reset (the script's last
    * step). ExpectSetEncodings: the client's SetEncodings, whatever its length.
    * Hold: the script waits until the test calls Release. Trickle: the
    * bytes one at a time, count milliseconds apart (a slow link), until
    * the client goes away.
    */
   enum Kind { Send, Expect, Reset, ExpectSetEncodings, Hold, Trickle } kind;
   std::string bytes;    /* Send, Trickle: the bytes */
   size_t count = 0;     /* Expect: how many client bytes to read; Trickle: the interval */
};

/* Builders for scripts and wire values. */
RfbStep RfbSend(const std::string &bytes);
RfbStep RfbExpect(size_t count);
RfbStep RfbReset();
RfbStep RfbExpectSetEncodings();
RfbStep RfbHold();
RfbStep RfbTrickle(const std::string &bytes, size_t intervalMs);
std::string RfbU8(uint32_t v);
std::string RfbU16(uint32_t v);
std::string RfbU32(uint32_t v);
/* 16-byte pixel format: bpp, depth, bigEndian, trueColour, maxima, shifts. */
std::string RfbPixelFormat(uint8_t bpp, uint8_t depth, uint8_t bigEndian, uint8_t trueColour,
                           uint16_t rMax, uint16_t gMax, uint16_t bMax, uint8_t rShift,
                           uint8_t gShift, uint8_t bShift);
/* 32-bit true colour, depth 24, shifts 16/8/0. */
std::string RfbPixelFormat32();
/* ServerInit: width, height, pixel format, name. */
std::string RfbServerInit(uint16_t width, uint16_t height, const std::string &pixelFormat,
                          const std::string &name);

class RfbScriptServer {
public:
   RfbScriptServer() = default;
   ~RfbScriptServer();
   RfbScriptServer(const RfbScriptServer &) = delete;
   RfbScriptServer &operator=(const RfbScriptServer &) = delete;

   /* Listens on a free port and plays the script on the first connection. */
   bool Start(const std::vector<RfbStep> &script);
   int Port() const { return port_; }
   /* Waits for the script to end (or the client to go away); joins. */
   void Finish();
   /* Everything the client sent that the script read. */
   std::string Received();
   /* True when every step ran. */
   bool Completed();
   /* Lets a script go on past its Hold step. */
   void Release();

private:
   void Run();
   std::vector<RfbStep> script_;
   int listenFd_ = -1;
   int port_ = 0;
   std::thread thread_;
   std::mutex lock_;
   std::string received_;
   bool completed_ = false;
   bool released_ = false;
   std::condition_variable releasedCv_;
};

} // namespace nvltest
