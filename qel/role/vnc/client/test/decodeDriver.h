/*
 * decodeDriver.h --
 *
 *    Test driver of the VNC decoder: owns a TCP connection to a server,
 *    fills the callback table, moves bytes between the socket and the
 *    decoder (whole or one byte at a time) and records what the decoder
 *    reported and sent.
 */
#pragma once

#include <stdint.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "qvncDecode.h"

struct DecodeDriver {
   int fd = -1;
   QVNCDecoder *decoder = nullptr;
   bool oneByte = false;
   bool enableStats = false;   /* set before Connect */
   /* The read the decoder asked for. */
   uint8_t *dst = nullptr;
   uint32_t room = 0;
   bool pending = false;
   bool peerClosed = false;

   QVNCResult error = QVNC_SUCCESS;
   int errorCalls = 0;
   int readyCalls = 0;
   int updateDoneCalls = 0;
   bool nameSeen = false;
   bool nameNull = false;
   std::string name;
   std::string sent;
   std::vector<std::vector<uint32_t>> damage;
   std::vector<std::vector<uint16_t>> colorMaps;   /* first, end, then values */
   std::string cutText;
   int cutTextCalls = 0;
   std::vector<QVNCFramebufferFormat> modes;
   std::vector<std::vector<QVNCScreen>> modeScreens;
   std::vector<uint64_t> frameStamps;
   std::vector<std::vector<uint32_t>> typematic;   /* delay, period */
   std::vector<uint32_t> leds;
   std::vector<std::vector<uint32_t>> mouseModes;  /* caps, absolute, constrain */
   struct AudioCall {
      std::string pcm;
      uint32_t rate, bits, containerBits, channels, flags;
      uint64_t timestamp;
   };
   std::vector<AudioCall> audio;
   std::vector<std::string> audioEvents;          /* "data", "stop" in order */
   std::vector<std::vector<uint32_t>> mixer;       /* channel, type, value, second */
   bool recordAudio = false;                       /* set before Connect: fill the audio slots */
   /* Non-null: the audio slots also forward to these (the client audio). */
   const QVNCDecoderCallbacks *audioSink = nullptr;
   /*
    * Set before Connect: fill the A/V scheduler's slots (the poll timer and
    * the audio queue level from audioSink) so the test ticks the
    * scheduler itself while timerActive.
    */
   bool schedulerSlots = false;
   bool timerActive = false;
   /* Called as each update's frame stamp is decoded. */
   std::function<void(uint64_t)> onFrameStamp;
   uint64_t given = 0;   /* stream bytes handed to the decoder */
   int defineCursorCalls = 0;
   struct RasterCursor *cursor = nullptr;          /* a copy of the last one defined */
   std::vector<std::vector<int32_t>> cursorPositions;
   std::vector<bool> cursorStates;
   std::vector<bool> warpFlags;

   ~DecodeDriver();
   static QVNCDecoderSettings DefaultSettings();
   /* Connects to 127.0.0.1:port and starts a decoder with the settings. */
   bool Connect(int port, const QVNCDecoderSettings &settings, const char *password,
                bool feedOneByte);
   /* Moves bytes until the decoder fails, the server ends the stream or the time is up. */
   void Run(int timeoutMs = 10000);
   /* Hands the decoder the stream up to byte offset end, however the bytes arrive. */
   bool RunTo(uint64_t end, int timeoutMs = 10000);
   /* Runs until the first complete update (Ready) or failure. */
   void RunUntilReady(int timeoutMs = 20000);
   QVNCResult Status() const;
   /* The client bytes sent from the given offset on. */
   std::string SentFrom(size_t offset) const { return sent.substr(offset); }
};

/* The decoder's framebuffer pixel at (x, y), as the 32-bit word it stores. */
inline uint32_t
PixelAt(const DecodeDriver &d, uint32_t x, uint32_t y)
{
   uint32_t stride, w, h;
   const uint8_t *p = QVNCDecode_GetFramebuffer(d.decoder, &stride, &w, &h);
   uint32_t v;
   memcpy(&v, p + y * stride + x * 4, 4);
   return v;
}

/* An X display number with no server on it now, from a base picked by the caller. */
int FreeXDisplay(int base);

/* Bytes as hex, for readable failures. */
std::string Hex(const std::string &bytes);
