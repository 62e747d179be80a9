/*
 * decodeDriverHelper.cpp --
 *
 *    The decoder test driver.
 */
#include "decodeDriver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "rasterCursor.h"

namespace {

// Connect passes the driver itself as the decoder's user data, so a driver must stay at the same
// address while its decoder lives.
DecodeDriver *Self(void *userData)
{
   return static_cast<DecodeDriver *>(userData);
}

// The monotonic clock keeps the deadlines below unaffected by changes to the system time.
long long NowMs()
{
   timespec ts;
   clock_gettime(CLOCK_MONOTONIC, &ts);
   return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// The base table for every driver. Connect copies it and fills the null audio and scheduler slots
// when the test asks for them.
const QVNCDecoderCallbacks kCallbacks = {
   .recv = [](void *u, uint8_t *buffer, uint32_t, uint32_t room) {
      // Nothing is read here: the request is only noted, and Run or RunTo later receives straight
      // into this buffer. The decoder's third argument is ignored, so a read may bring anything
      // from one byte up to room.
      Self(u)->dst = buffer;
      Self(u)->room = room;
      Self(u)->pending = true;
   },
   .send = [](void *u, uint8_t *message, uint32_t length) {
      DecodeDriver *d = Self(u);
      // Recorded before sending, so a test sees the message even if the socket no longer takes it.
      d->sent.append(reinterpret_cast<char *>(message), length);
      if (d->fd >= 0) {
         size_t off = 0;
         while (off < length) {
            // send may accept only part of the message, hence the loop. MSG_NOSIGNAL turns a
            // closed peer into an error return instead of a SIGPIPE that would end the test
            // process.
            ssize_t n = send(d->fd, message + off, length - off, MSG_NOSIGNAL);
            if (n <= 0) {
               break;
            }
            off += (size_t)n;
         }
      }
      // The callback owns the message and has to give it back, after its last use above.
      QVNCDecode_FreeSentMessage(d->decoder, message);
   },
   .error = [](void *u, QVNCResult code) {
      Self(u)->error = code;
      Self(u)->errorCalls++;
   },
   .modeChange = [](void *u, const QVNCFramebufferFormat *f, const QVNCScreen *s,
                    uint16_t count, void *) {
      Self(u)->modes.push_back(*f);
      Self(u)->modeScreens.emplace_back(s, s + count);
   },
   .unused4 = nullptr,
   .serverDisplayName = [](void *u, const uint8_t *name, uint32_t length) {
      Self(u)->nameSeen = true;
      // Keeps a null name distinguishable from an empty one, since both leave the string without
      // new text.
      Self(u)->nameNull = name == nullptr;
      if (name != nullptr) {
         Self(u)->name.assign(reinterpret_cast<const char *>(name), length);
      }
   },
   .colorMap = [](void *u, const uint16_t *entries, uint32_t first, uint32_t end) {
      // The end is split into two 16-bit halves because it can be 65536, stored as 1, 0. Each
      // entry has three values, so first 0 and end 256 give 0, 0, 256 and then 768 values.
      std::vector<uint16_t> v = {(uint16_t)first, (uint16_t)(end >> 16), (uint16_t)end};
      v.insert(v.end(), entries, entries + 3 * (end - first));
      Self(u)->colorMaps.push_back(v);
   },
   .cursorPosition = [](void *u, int32_t x, int32_t y) {
      Self(u)->cursorPositions.push_back({x, y});
   },
   .defineCursor = [](void *u, void *cursor) {
      Self(u)->defineCursorCalls++;
      // The driver owns its clone, so the previous one is freed before it is replaced.
      RasterCursor_Free(Self(u)->cursor);
      Self(u)->cursor = RasterCursor_Clone(static_cast<const RasterCursor *>(cursor));
   },
   .cursorStateFlag = [](void *u, bool visible) { Self(u)->cursorStates.push_back(visible); },
   .cursorWarpFlag = [](void *u, bool warp) { Self(u)->warpFlags.push_back(warp); },
   .mouseMode = [](void *u, uint32_t caps, uint32_t absolute, uint32_t constrain) {
      Self(u)->mouseModes.push_back({caps, absolute, constrain});
   },
   .typematicInfo = [](void *u, uint32_t delay, uint32_t period) {
      Self(u)->typematic.push_back({delay, period});
   },
   .serverCutText = [](void *u, const uint8_t *text, uint32_t length) {
      Self(u)->cutText.assign(reinterpret_cast<const char *>(text), length);
      Self(u)->cutTextCalls++;
   },
   .ledState = [](void *u, uint32_t leds) { Self(u)->leds.push_back(leds); },
   .audioStop = nullptr,
   .audioData = nullptr,
   .audioProgress = nullptr,
   .audioMixer = nullptr,
   .frameStamp = [](void *u, uint64_t stamp) {
      // The stamp is stored before the hook runs, so the hook finds it last in frameStamps. An
      // empty std::function would throw if called, hence the test.
      Self(u)->frameStamps.push_back(stamp);
      if (Self(u)->onFrameStamp) {
         Self(u)->onFrameStamp(stamp);
      }
   },
   .damageRect = [](void *u, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
      Self(u)->damage.push_back({x, y, w, h});
   },
   .updateDone = [](QVNCDecoder *, uint32_t, void *u) { Self(u)->updateDoneCalls++; },
   .frameFlush = nullptr,
   .ready = [](void *u) { Self(u)->readyCalls++; },
   .addTimer = nullptr,
   .removeTimer = nullptr,
   .audioQueueLevel = nullptr,
};

} // namespace

// The decoder is destroyed before the socket is closed, so the send callback never sees a closed
// descriptor number in fd.
DecodeDriver::~DecodeDriver()
{
   RasterCursor_Free(cursor);
   QVNCDecode_Destroy(decoder);
   if (fd >= 0) {
      close(fd);
   }
}

QVNCDecoderSettings
DecodeDriver::DefaultSettings()
{
   QVNCDecoderSettings s;
   // Zeroing comes first, so that it does not wipe the configuration filled in next and every
   // field not set below is zero.
   memset(&s, 0, sizeof s);
   QVNCDecode_DefaultConfig(&s.config);
   s.maxCursorBytes = 8388608;
   s.maxCursorSize = 256;
   return s;
}

// True means only that the TCP connection was made; a decoder that fails to start still returns
// true and leaves its code in error. The recording, scheduler and statistics flags are read here,
// so changing them later has no effect.
bool
DecodeDriver::Connect(int port, const QVNCDecoderSettings &settings, const char *password,
                      bool feedOneByte)
{
   oneByte = feedOneByte;
   fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
   sockaddr_in addr;
   memset(&addr, 0, sizeof addr);
   addr.sin_family = AF_INET;
   addr.sin_port = htons((uint16_t)port);
   addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
   if (fd < 0 || connect(fd, (sockaddr *)&addr, sizeof addr) != 0) {
      return false;
   }
   int one = 1;
   // Without this, small client messages could be held back while earlier data awaits
   // acknowledgement.
   setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
   QVNCDecoderCallbacks cb = kCallbacks;
   if (recordAudio) {
      cb.audioStop = [](void *u) {
         Self(u)->audioEvents.push_back("stop");
         // The sink is looked up at each call, so it can be attached or changed after Connect. It
         // receives this driver as its user data.
         if (Self(u)->audioSink != nullptr && Self(u)->audioSink->audioStop != nullptr) {
            Self(u)->audioSink->audioStop(u);
         }
      };
      cb.audioData = [](void *u, const uint8_t *pcm, uint32_t length, uint32_t rate,
                        uint32_t bits, uint32_t container, uint32_t channels, uint32_t flags,
                        uint64_t ts) {
         // The samples are copied into the record before they are forwarded.
         Self(u)->audio.push_back({std::string(reinterpret_cast<const char *>(pcm), length),
                                   rate, bits, container, channels, flags, ts});
         Self(u)->audioEvents.push_back("data");
         if (Self(u)->audioSink != nullptr && Self(u)->audioSink->audioData != nullptr) {
            Self(u)->audioSink->audioData(u, pcm, length, rate, bits, container, channels,
                                          flags, ts);
         }
      };
      cb.audioMixer = [](void *u, uint32_t channel, uint32_t type, uint32_t value,
                         uint32_t second) {
         Self(u)->mixer.push_back({channel, type, value, second});
         if (Self(u)->audioSink != nullptr && Self(u)->audioSink->audioMixer != nullptr) {
            Self(u)->audioSink->audioMixer(u, channel, type, value, second);
         }
      };
   }
   if (schedulerSlots) {
      // No real timer is started and the interval is ignored; the flag just tells the test whether
      // to keep ticking.
      cb.addTimer = [](void *u, uint32_t) {
         Self(u)->timerActive = true;
         return true;
      };
      cb.removeTimer = [](void *u) { Self(u)->timerActive = false; };
      cb.audioQueueLevel = [](void *u, uint32_t *queued, uint32_t *capacity) {
         *queued = 0;
         *capacity = 0;
         // The level stays at the zeros set above if no sink can report one.
         if (Self(u)->audioSink != nullptr && Self(u)->audioSink->audioQueueLevel != nullptr) {
            Self(u)->audioSink->audioQueueLevel(u, queued, capacity);
         }
      };
   }
   decoder = QVNCDecode_Create(&settings, &cb);
   if (enableStats) {
      QVNCDecode_EnableStats(decoder);
   }
   QVNCResult r = QVNCDecode_Start(decoder, this, password);
   // The error callback may already have stored a code during the start, and that one is kept.
   if (r != QVNC_SUCCESS && error == QVNC_SUCCESS) {
      error = r;
   }
   return true;
}

QVNCResult
DecodeDriver::Status() const
{
   return error;
}

// Serves one read request per round and stops when the decoder has none outstanding, as well as on
// failure, end of stream or timeout.
void
DecodeDriver::Run(int timeoutMs)
{
   long long end = NowMs() + timeoutMs;
   while (error == QVNC_SUCCESS && pending && !peerClosed && NowMs() < end) {
      pollfd p = {fd, POLLIN, 0};
      // Waiting in slices of at most 100 ms lets the loop check its deadline while the server is
      // silent, so it can overrun by about one slice.
      if (poll(&p, 1, 100) != 1) {
         continue;
      }
      ssize_t n = recv(fd, dst, oneByte ? 1 : room, 0);
      // An orderly close and a receive error both count as the peer being gone.
      if (n <= 0) {
         peerClosed = true;
         break;
      }
      // Must be cleared before the decoder gets the bytes, because that call can request the next
      // read and set it again. Clearing it afterwards would lose the request and end the loop.
      pending = false;
      given += (uint64_t)n;
      QVNCResult r = QVNCDecode_DataReceived(decoder, (uint32_t)n);
      if (r != QVNC_SUCCESS && error == QVNC_SUCCESS) {
         error = r;
      }
   }
}

bool
DecodeDriver::RunTo(uint64_t end, int timeoutMs)
{
   long long deadline = NowMs() + timeoutMs;
   while (error == QVNC_SUCCESS && pending && !peerClosed && given < end &&
          NowMs() < deadline) {
      pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, 100) != 1) {
         continue;
      }
      // Caps the read so that it never passes the target: with end 1000, given 990 and room 64, it
      // asks for 10 bytes.
      uint64_t want = end - given < room ? end - given : room;
      ssize_t n = recv(fd, dst, oneByte ? 1 : (size_t)want, 0);
      if (n <= 0) {
         peerClosed = true;
         break;
      }
      pending = false;
      given += (uint64_t)n;
      QVNCResult r = QVNCDecode_DataReceived(decoder, (uint32_t)n);
      if (r != QVNC_SUCCESS && error == QVNC_SUCCESS) {
         error = r;
      }
   }
   // Reports bytes delivered, not success: it is also true when the decoder failed on the last of
   // them, so check Status as well.
   return given >= end;
}

void
DecodeDriver::RunUntilReady(int timeoutMs)
{
   long long end = NowMs() + timeoutMs;
   while (readyCalls == 0 && error == QVNC_SUCCESS && pending && !peerClosed &&
          NowMs() < end) {
      // Readiness is tested only between these slices, so further updates may already be decoded
      // when this returns.
      Run(100);
   }
}

int
FreeXDisplay(int base)
{
   for (int i = 0; i < 1000; i++) {
      // Candidates lie between 100 and 2099 for a base of zero or more. As 7 and 2000 share no
      // factor, the 1000 tries are all different: base 1 gives 101, 108, 115 and so on.
      int n = 100 + (base + i * 7) % 2000;
      std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
      std::string sock = "/tmp/.X11-unix/X" + std::to_string(n);
      // A number counts as free only if both the lock file and the socket are absent.
      if (access(lock.c_str(), F_OK) != 0 && access(sock.c_str(), F_OK) != 0) {
         return n;
      }
   }
   // With every candidate taken, the first one is returned anyway, so the caller gets no sign of
   // failure.
   return 100 + base % 2000;
}

std::string
Hex(const std::string &bytes)
{
   static const char digits[] = "0123456789abcdef";
   std::string out;
   // Reading bytes as unsigned keeps both digit indexes within 0 to 15. Bytes 0A FF become "0a ff
   // " with a trailing space.
   for (unsigned char c : bytes) {
      out += digits[c >> 4];
      out += digits[c & 15];
      out += ' ';
   }
   return out;
}
