/*
 * Fuzz target: a whole client session of the VNC decoder, as the client
 * drives it. The input chooses the ServerInit pixel format and size, then
 * is a list of operations: server bytes handed to the decoder as it asks
 * for them, ticks of the A/V scheduler (on a clock that the input moves),
 * and client messages sent between reads. Every callback reads what it
 * is handed (a damaged rectangle up to 64 x 64 pixels from its corner, a
 * framebuffer above 2 MiB at both ends), so a wrong length or a stale
 * pointer shows.
 *
 * Input:
 *   byte 0  pixel format: bits 0-1 bits per pixel (8, 16, 24, 32), bit 2
 *           indexed, bit 3 big-endian, bits 4-5 the layout within the
 *           depth, bit 6 an RFB 3.8 handshake (security None) first,
 *           bit 7 the connection assumes the extensions
 *   byte 1  bits 0-5 width - 1, bit 6 CursorWithAlpha allowed, bit 7
 *           video buffering disabled
 *   byte 2  bits 0-5 height - 1
 *   then operations, each one byte and what it takes:
 *   0x00-0xbf  server bytes: (op & 0x3f) + 1 times 1, 8 or 64 (op >> 6),
 *              taken from the input after the op, as far as the decoder
 *              asks for them
 *   0xc0-0xdf  a scheduler tick, the clock moved (op & 0x1f) * 4 + 1 ms
 *   0xe0-0xff  a client message (op & 0x1f), its arguments from the input
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "fakeClock.h"
#include "qvncDecode.h"
#include "rasterCursor.h"

/* The decoder's clock hook: a session that the input times. */
void QVNCDecodeSetClock(double (*clock)(void));

namespace {

std::atomic<double> &gNow = nvltest::FakeClockSeconds::now;
volatile uint32_t gSink;

void
Touch(const void *bytes, size_t length)
{
   const uint8_t *p = static_cast<const uint8_t *>(bytes);
   uint32_t sum = 0;
   for (size_t i = 0; i < length; i++) {
      sum += p[i];
   }
   gSink = gSink + sum;
}

/* Reads a large block at both ends only: a 1 GiB framebuffer is legal. */
void
TouchLarge(const void *bytes, size_t length)
{
   const size_t edge = 1u << 20;
   if (length <= 2 * edge) {
      Touch(bytes, length);
      return;
   }
   Touch(bytes, edge);
   Touch(static_cast<const uint8_t *>(bytes) + length - edge, edge);
}

struct Session {
   QVNCDecoder *decoder = nullptr;
   uint8_t *dst = nullptr;
   uint32_t room = 0;
   bool pending = false;
   bool failed = false;
   QVNCFramebufferFormat format = {};
   bool haveFormat = false;
};

Session *
Self(void *u)
{
   return static_cast<Session *>(u);
}

uint64_t
CursorPlane(uint32_t width, uint32_t height, uint32_t depth)
{
   return (uint64_t)height * ((((uint64_t)width * depth + 31) / 32) * 4);
}

/* The framebuffer the decoder reports, read over the rectangle. */
void
TouchFramebufferRect(const Session *s, uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
   uint32_t stride, fw, fh;
   const uint8_t *fb = QVNCDecode_GetFramebuffer(s->decoder, &stride, &fw, &fh);
   if (fb == nullptr || !s->haveFormat) {
      return;
   }
   uint32_t bpp = s->format.bitsPerPixel / 8;
   if ((uint64_t)x + w > fw || (uint64_t)y + h > fh) {
      abort();   /* damage outside the framebuffer */
   }
   for (uint32_t row = 0; row < h && row < 64; row++) {
      Touch(fb + (size_t)(y + row) * stride + (size_t)x * bpp, (size_t)(w < 64 ? w : 64) * bpp);
   }
}

QVNCDecoderCallbacks
Callbacks()
{
   QVNCDecoderCallbacks cb;
   memset(&cb, 0, sizeof cb);
   cb.recv = [](void *u, uint8_t *b, uint32_t, uint32_t room) {
      Self(u)->dst = b;
      Self(u)->room = room;
      Self(u)->pending = true;
   };
   cb.send = [](void *u, uint8_t *m, uint32_t n) {
      Touch(m, n);
      QVNCDecode_FreeSentMessage(Self(u)->decoder, m);
   };
   cb.error = [](void *u, QVNCResult) { Self(u)->failed = true; };
   cb.modeChange = [](void *u, const QVNCFramebufferFormat *f, const QVNCScreen *screens,
                      uint16_t count, void *pixels) {
      Self(u)->format = *f;
      Self(u)->haveFormat = true;
      Touch(screens, (size_t)count * sizeof *screens);
      TouchLarge(pixels, (size_t)f->stride * f->height);
   };
   cb.serverDisplayName = [](void *, const uint8_t *name, uint32_t n) {
      if (name != nullptr) {
         Touch(name, n);
      }
   };
   cb.colorMap = [](void *, const uint16_t *entries, uint32_t first, uint32_t end) {
      Touch(entries, (size_t)(end - first) * 3 * sizeof *entries);
   };
   cb.cursorPosition = [](void *, int32_t x, int32_t y) { gSink = gSink + (uint32_t)(x + y); };
   cb.defineCursor = [](void *, void *cursor) {
      const RasterCursor *c = static_cast<const RasterCursor *>(cursor);
      if (c == nullptr) {
         return;
      }
      if (c->type == RASTER_CURSOR_ALPHA) {
         Touch(c->alphaImage, CursorPlane(c->width, c->height, 32));
      } else {
         Touch(c->andMask, CursorPlane(c->width, c->height, c->andDepth));
         Touch(c->xorImage, CursorPlane(c->width, c->height, c->depth));
      }
   };
   cb.cursorStateFlag = [](void *, bool v) { gSink = gSink + v; };
   cb.cursorWarpFlag = [](void *, bool v) { gSink = gSink + v; };
   cb.mouseMode = [](void *, uint32_t a, uint32_t b, uint32_t c) { gSink = gSink + a + b + c; };
   cb.typematicInfo = [](void *, uint32_t a, uint32_t b) { gSink = gSink + a + b; };
   cb.serverCutText = [](void *, const uint8_t *text, uint32_t n) { Touch(text, n); };
   cb.ledState = [](void *, uint32_t v) { gSink = gSink + v; };
   cb.audioStop = [](void *) { gSink = gSink + 1; };
   cb.audioData = [](void *, const uint8_t *pcm, uint32_t n, uint32_t, uint32_t, uint32_t,
                     uint32_t, uint32_t, uint64_t) { Touch(pcm, n); };
   cb.audioMixer = [](void *, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
      gSink = gSink + a + b + c + d;
   };
   cb.frameStamp = [](void *, uint64_t v) { gSink = gSink + (uint32_t)v; };
   cb.damageRect = [](void *u, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
      TouchFramebufferRect(Self(u), x, y, w, h);
   };
   cb.updateDone = [](QVNCDecoder *, uint32_t, void *) { gSink = gSink + 1; };
   cb.frameFlush = [](QVNCDecoder *) { gSink = gSink + 1; };
   cb.ready = [](void *) { gSink = gSink + 1; };
   cb.addTimer = [](void *, uint32_t) { return true; };
   cb.removeTimer = [](void *) {};
   cb.audioQueueLevel = [](void *, uint32_t *queued, uint32_t *capacity) {
      *queued = 0;
      *capacity = 0;
   };
   return cb;
}

/* The 16-byte pixel format that byte 0 names. */
std::string
PixelFormat(uint8_t choice)
{
   static const uint8_t bppOf[] = {8, 16, 24, 32};
   struct Layout {
      uint8_t depth;
      uint16_t max[3];
      uint8_t shift[3];
   };
   static const Layout layouts[4][4] = {
      /* 8: BGR233, depth 6, RGB332, depth 3 */
      {{8, {7, 7, 3}, {0, 3, 6}}, {6, {3, 3, 3}, {4, 2, 0}}, {8, {7, 7, 3}, {5, 2, 0}},
       {3, {1, 1, 1}, {2, 1, 0}}},
      /* 16: 565, 555, BGR565, 444 */
      {{16, {31, 63, 31}, {11, 5, 0}}, {15, {31, 31, 31}, {10, 5, 0}},
       {16, {31, 63, 31}, {0, 5, 11}}, {12, {15, 15, 15}, {8, 4, 0}}},
      /* 24 */
      {{24, {255, 255, 255}, {16, 8, 0}}, {24, {255, 255, 255}, {0, 8, 16}},
       {24, {255, 255, 255}, {16, 8, 0}}, {24, {255, 255, 255}, {0, 8, 16}}},
      /* 32: depth 24, depth 32, BGR, high bytes */
      {{24, {255, 255, 255}, {16, 8, 0}}, {32, {255, 255, 255}, {16, 8, 0}},
       {24, {255, 255, 255}, {0, 8, 16}}, {24, {255, 255, 255}, {24, 16, 8}}},
   };
   uint8_t bpp = bppOf[choice & 3];
   bool indexed = (choice & 4) != 0;
   const Layout &l = layouts[choice & 3][(choice >> 4) & 3];
   std::string pf;
   pf += (char)bpp;
   pf += (char)(indexed ? bpp : l.depth);
   pf += (char)((choice >> 3) & 1);
   pf += (char)(indexed ? 0 : 1);
   for (uint16_t m : l.max) {
      uint16_t v = indexed ? 0 : m;
      pf += (char)(v >> 8);
      pf += (char)v;
   }
   for (uint8_t s : l.shift) {
      pf += (char)(indexed ? 0 : s);
   }
   pf.append(3, '\0');
   return pf;
}

/* Takes n argument bytes (zeros past the end). */
struct Reader {
   const uint8_t *p;
   size_t left;
   uint32_t Byte()
   {
      if (left == 0) {
         return 0;
      }
      left--;
      return *p++;
   }
   uint32_t U16() { return Byte() << 8 | Byte(); }
};

void
ClientMessage(Session &s, uint32_t kind, Reader &in)
{
   QVNCDecoder *d = s.decoder;
   switch (kind % 12) {
   case 0: {
      uint32_t code = in.U16();
      QVNCDecode_SendKeyEvent(d, (uint16_t)(code & 0x7fff), (code & 0x8000) != 0);
      break;
   }
   case 1: {
      QVNCPointerEvent e = {};
      e.absolute = (in.Byte() & 1) != 0;
      e.x = (int16_t)in.U16();
      e.y = (int16_t)in.U16();
      e.buttons = in.Byte();
      e.wheel = (int8_t)in.Byte();
      e.hWheel = (int8_t)in.Byte();
      QVNCDecode_SendPointerEvent(d, &e);
      break;
   }
   case 2:
      QVNCDecode_SendGrab(d, in.U16(), in.U16());
      break;
   case 3:
      QVNCDecode_SendUngrab(d);
      break;
   case 4: {
      uint8_t text[64];
      uint32_t n = in.Byte() % sizeof text;
      for (uint32_t i = 0; i < n; i++) {
         text[i] = (uint8_t)in.Byte();
      }
      QVNCDecode_SendSelection(d, text, n);
      break;
   }
   case 5: {
      Rect rects[4];
      uint32_t n = in.Byte() % 5;
      for (uint32_t i = 0; i < n; i++) {
         int32_t x = (int32_t)in.U16(), y = (int32_t)in.U16();
         rects[i] = Rect{x, y, x + (int32_t)in.U16(), y + (int32_t)in.U16()};
      }
      QVNCDecode_RequestMultimon(d, n, rects);
      break;
   }
   case 6:
      QVNCDecode_AudioStopped(d);
      break;
   case 7:
   case 8:
      QVNCDecode_NoteInput(d, kind % 12 == 7);
      break;
   case 9:
      QVNCDecode_PingTick(d);
      break;
   case 10:
      QVNCDecode_DisableSchedulerAudio(d);
      break;
   default: {
      uint32_t stride, w, h;
      const uint8_t *fb = QVNCDecode_GetFramebuffer(d, &stride, &w, &h);
      if (fb != nullptr) {
         TouchLarge(fb, (size_t)stride * h);
      }
      break;
   }
   }
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   if (size < 3) {
      return 0;
   }
   uint8_t choice = data[0], b1 = data[1], b2 = data[2];
   std::string head;
   if (choice & 0x40) {
      head = std::string("RFB 003.008\n", 12) + std::string("\x01\x01", 2) +
             std::string(4, '\0');
   }
   uint32_t width = (b1 & 63) + 1, height = (b2 & 63) + 1;
   head += (char)(width >> 8);
   head += (char)width;
   head += (char)(height >> 8);
   head += (char)height;
   head += PixelFormat(choice);
   head += std::string("\x00\x00\x00\x01z", 5);

   QVNCDecoderSettings st;
   memset(&st, 0, sizeof st);
   QVNCDecode_DefaultConfig(&st.config);
   st.assumeExtensions = (choice & 0x80) != 0;
   st.config.allowCursorWithAlpha = (b1 & 0x40) != 0;
   st.config.disableVideoBuffering = (b1 & 0x80) != 0;
   gNow = 1000.0;
   QVNCDecodeSetClock(nvltest::FakeClockSeconds::Now);

   Session s;
   QVNCDecoderCallbacks cb = Callbacks();
   s.decoder = QVNCDecode_Create(&st, &cb);
   QVNCResult r = QVNCDecode_Start(s.decoder, &s, nullptr);

   /* The session's own opening first, then the input's operations. */
   size_t headOff = 0;
   while (r == QVNC_SUCCESS && s.pending && headOff < head.size()) {
      uint32_t n = s.room < head.size() - headOff ? s.room : (uint32_t)(head.size() - headOff);
      memcpy(s.dst, head.data() + headOff, n);
      headOff += n;
      s.pending = false;
      r = QVNCDecode_DataReceived(s.decoder, n);
   }
   Reader in = {data + 3, size - 3};
   while (r == QVNC_SUCCESS && !s.failed && in.left > 0) {
      uint32_t op = in.Byte();
      if (op < 0xc0) {
         static const uint32_t unit[] = {1, 8, 64};
         uint32_t want = ((op & 0x3f) + 1) * unit[op >> 6];
         while (want > 0 && in.left > 0 && s.pending && r == QVNC_SUCCESS) {
            uint32_t n = want < s.room ? want : s.room;
            if (n > in.left) {
               n = (uint32_t)in.left;
            }
            memcpy(s.dst, in.p, n);
            in.p += n;
            in.left -= n;
            want -= n;
            s.pending = false;
            r = QVNCDecode_DataReceived(s.decoder, n);
         }
      } else if (op < 0xe0) {
         gNow += ((op & 0x1f) * 4 + 1) / 1000.0;
         QVNCDecode_PollScheduler(s.decoder);
      } else {
         ClientMessage(s, op & 0x1f, in);
      }
   }
   QVNCDecode_Destroy(s.decoder);
   QVNCDecodeSetClock(nullptr);
   return 0;
}
