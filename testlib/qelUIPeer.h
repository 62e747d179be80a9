/*
 * qelUIPeer.h --
 *
 *    A parent UI's end of the control socket for tests: the landed
 *    controller side of the qelControl codec over a real Unix-domain
 *    socket, fed exactly the bytes the codec asks for. It records the
 *    command id of every message it receives and what the codec's
 *    callbacks report, as text lines in order. Pump() moves whatever the
 *    socket has without blocking, so a test steps it next to its poll loop.
 */
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "poll.h"
#include "qelControl.h"

namespace nvltest {

class QELUIPeer {
public:
   QELUIPeer() {}
   ~QELUIPeer() { Close(); }

   /* Connects to path; false when nobody listens. A new session starts with nothing received. */
   bool Connect(const std::string &path)
   {
      Close();
      events.clear();
      ids.clear();
      shots.clear();
      pongs.clear();
      outbox.clear();
      peerClosed = false;
      want = have = 0;
      asked = payloadAsked = helloDone = false;
      fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      sockaddr_un addr = {};
      addr.sun_family = AF_UNIX;
      snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
      if (connect(fd, (sockaddr *)&addr, sizeof addr) != 0) {
         close(fd);
         fd = -1;
         return false;
      }
      QELControlCallbacks cb = {};
      cb.readHeader = [](void *cd, uint32_t n) { Self(cd)->Want(n, true); };
      cb.readPayload = [](void *cd, uint32_t n) { Self(cd)->Want(n, false); };
      cb.send = [](void *cd, const void *b, uint32_t n) { Self(cd)->Write(b, n); };
      cb.error = [](void *cd) { Self(cd)->Event("Error"); };
      cb.connectSuccess = [](void *cd) { Self(cd)->Event("ConnectSuccess"); };
      cb.screenChanged = [](void *cd, const QELControlScreen *s) {
         char t[128];
         snprintf(t, sizeof t, "Screen %u %d,%d %ux%u defined=%u hint=%u", s->id, s->x, s->y,
                  s->width, s->height, s->defined, s->fullscreenHint);
         Self(cd)->Event(t);
      };
      cb.grabState = [](void *cd, uint32_t state) {
         Self(cd)->Event("Grab " + std::to_string(state));
      };
      cb.ghDnDUngrabAttempt = [](void *cd, uint32_t a, uint32_t b) {
         Self(cd)->Event("DnDAttempt " + std::to_string(a) + "," + std::to_string(b));
      };
      cb.ghDnDUngrab = [](void *cd) { Self(cd)->Event("DnDUngrab"); };
      cb.displayRPCResponse = [](void *cd, uint32_t id, const uint8_t *data, uint32_t len) {
         uint32_t result = 0xdeadbeef;
         if (len >= 4) {
            memcpy(&result, data, 4);
         }
         Self(cd)->Event("RPC " + std::to_string(id) + " " + std::to_string(result));
      };
      cb.ledChange = [](void *cd, int8_t num, int8_t caps, int8_t scroll) {
         char t[64];
         snprintf(t, sizeof t, "LED %d%d%d", num, caps, scroll);
         Self(cd)->Event(t);
      };
      cb.rqelConnected = [](void *cd) { Self(cd)->Event("RQELConnected"); };
      cb.rqelDisconnected = [](void *cd, uint32_t reason) {
         Self(cd)->Event("RQELDisconnected " + std::to_string(reason));
      };
      cb.asyncScreenshotResponse = [](void *cd, const QELScreenshotEntry *e, uint32_t n) {
         QELUIPeer *self = Self(cd);
         self->shots.clear();
         for (uint32_t i = 0; i < n; i++) {
            self->shots.emplace_back(e[i].data, e[i].data + e[i].dataSize);
         }
         self->Event("Screenshot " + std::to_string(n));
      };
      cb.hostWindow = [](void *cd, uint32_t id, uint64_t, uint64_t) {
         Self(cd)->Event("HostWindow " + std::to_string(id));
      };
      cb.pingResponse = [](void *cd, uint32_t value) { Self(cd)->pongs.push_back(value); };
      state = QELControl_CreateState(&cb, this);
      return true;
   }

   void Hello(const uint8_t block[QELCONTROL_BLOCK_SIZE]) { QELControl_SendHello(state, block); }

   /*
    * Pumps from the Poll loop whenever the socket has bytes, so that a
    * loop step waiting for the program's next message wakes when it
    * arrives, not when the step's time-out ends (each round trip of the
    * start-up cost up to one time-out).
    */
   void PumpFromPollLoop()
   {
      if (fd >= 0 && !polled && Poll_IsInstalled()) {
         polled = Poll_AddDeviceCallback(PollReadable, this, fd, true) == 0;
      }
   }

   void Close()
   {
      StopPolling();
      if (state != nullptr) {
         QELControl_DestroyState(state);
         state = nullptr;
      }
      if (fd >= 0) {
         close(fd);
         fd = -1;
      }
   }

   /* Reads and processes what arrived; false once the display side closed. */
   bool Pump()
   {
      while (fd >= 0 && have < want) {
         ssize_t n = read(fd, buf.data() + have, want - have);
         if (n == 0) {
            peerClosed = true;
            return false;
         }
         if (n < 0) {
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
         }
         have += (uint32_t)n;
         if (have == want) {
            std::vector<uint8_t> msg(buf.begin(), buf.begin() + have);
            uint16_t id = 0;
            memcpy(&id, msg.data(), 2);
            bool hello = !helloDone;
            helloDone = true;
            asked = false;
            QELControl_ProcessInput(state, msg.data(), (uint32_t)msg.size());
            /* A whole message was processed when the codec asks for a fresh header. */
            if (!hello && asked && !payloadAsked) {
               ids.push_back(id);
            }
         }
      }
      return !peerClosed;
   }

   /*
    * With queueWrites set, what the codec sends waits in outbox until
    * FlushWrites, which writes what the socket takes without blocking: a
    * UI that goes on writing while the program has stopped reading it.
    * True once outbox is empty.
    */
   bool FlushWrites()
   {
      while (fd >= 0 && !outbox.empty()) {
         ssize_t w = write(fd, outbox.data(), outbox.size());
         if (w <= 0) {
            break;
         }
         outbox.erase(0, (size_t)w);
      }
      return outbox.empty();
   }

   bool Has(const std::string &line) const
   {
      for (const std::string &e : events) {
         if (e == line) {
            return true;
         }
      }
      return false;
   }
   size_t Count(uint16_t id) const
   {
      size_t n = 0;
      for (uint16_t i : ids) {
         n += i == id;
      }
      return n;
   }

   int fd = -1;
   bool polled = false;
   QELControlState *state = nullptr;
   std::vector<std::string> events;
   std::vector<uint16_t> ids;   /* command ids of the messages received, in order */
   std::vector<std::vector<uint8_t>> shots;
   std::vector<uint32_t> pongs; /* the values of the PingResponses received, in order */
   bool peerClosed = false;
   bool queueWrites = false;
   std::string outbox;

private:
   static QELUIPeer *Self(void *cd) { return static_cast<QELUIPeer *>(cd); }
   /* Once the program closed its end the socket stays readable: stop watching. */
   static void PollReadable(void *cd)
   {
      if (!Self(cd)->Pump()) {
         Self(cd)->StopPolling();
      }
   }
   void StopPolling()
   {
      if (polled) {
         Poll_RemoveDeviceCallback(PollReadable, this, true);
         polled = false;
      }
   }
   void Event(const std::string &e) { events.push_back(e); }
   void Want(uint32_t n, bool fresh)
   {
      asked = true;
      payloadAsked = !fresh;
      if (fresh) {
         have = 0;
         want = n;
      } else {
         want += n;
      }
      if (buf.size() < want) {
         buf.resize(want);
      }
   }
   void Write(const void *b, uint32_t n)
   {
      const uint8_t *p = static_cast<const uint8_t *>(b);
      if (queueWrites) {
         outbox.append(reinterpret_cast<const char *>(p), n);
         return;
      }
      while (n > 0 && fd >= 0) {
         ssize_t w = write(fd, p, n);
         if (w < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
         }
         if (w <= 0) {
            return;
         }
         p += w;
         n -= (uint32_t)w;
      }
   }

   std::vector<uint8_t> buf;
   uint32_t want = 0, have = 0;
   bool asked = false, payloadAsked = false, helloDone = false;
};

}  // namespace nvltest
