/*
 * Fuzz target for the websocket kind's peer-facing parsers. The first
 * byte picks the parser and its mode, the second the chunk size in which
 * the rest is fed:
 *    0/1  frame decoder as client / as server (payload drained as it comes);
 *         with bit 2 set, every chunk that arrives while the raw buffer is
 *         empty is decoded in place in its own buffer, as a read straight
 *         into the owner's buffer is, and the stream, the control frames
 *         and the verdict must be those of the buffered decoder
 *    2    ClientHello ALPN scan against the prefix "\x08abc"
 *    3    header lookup and protocol selection on the text
 * Every input copy has its exact size, so a read past it is reported.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "../../lib/asyncsocket/asyncWebSocketInt.h"

struct Decoded {
   std::string stream;
   std::vector<std::pair<int, std::string>> controls;
   bool error = false;
};

/* One decoding run; in place it takes the payload only at its end. */
static int
DecodeRun(WebSocketDecoder *d, Decoded *out, bool inPlace)
{
   for (;;) {
      bool progress = false;
      int r = WebSocketDecode(d, &progress);
      if (d->payloadWritten > d->payloadSize || d->controlLen > WEBSOCKET_CONTROL_MAX ||
          (inPlace && d->payloadWritten > d->rawPos)) {
         abort();
      }
      if (!inPlace) {
         out->stream.append((const char *)d->payload, (size_t)d->payloadWritten);
         d->payloadWritten = 0;
      }
      if (r == WS_DECODE_ERROR) {
         out->error = true;
         return r;
      }
      if (r == WS_DECODE_CONTROL) {
         out->controls.emplace_back(d->opcode, std::string((const char *)d->control,
                                                           (size_t)d->controlLen));
         continue;
      }
      if (inPlace || !progress) {
         return r;
      }
   }
}

static Decoded
FuzzDecoder(const uint8_t *data, size_t size, bool server, size_t chunk, bool inPlace)
{
   std::vector<uint8_t> raw(WEBSOCKET_BUF_SIZE), payload(WEBSOCKET_BUF_SIZE);
   WebSocketDecoder d;
   Decoded out;
   size_t pos = 0;

   memset(&d, 0, sizeof d);
   d.server = server;
   d.raw = raw.data();
   d.payload = payload.data();
   d.payloadSize = WEBSOCKET_BUF_SIZE;
   while (pos < size && !out.error) {
      WebSocketDecoderCompact(&d);
      size_t n = size - pos;
      n = n < chunk ? n : chunk;
      if (inPlace && d.rawFill == 0) {
         /* Exactly the chunk: a read one byte past it is reported. */
         uint8_t *buf = (uint8_t *)malloc(n);
         memcpy(buf, data + pos, n);
         pos += n;
         d.raw = d.payload = buf;
         d.rawFill = d.payloadSize = (int)n;
         d.rawPos = 0;
         DecodeRun(&d, &out, true);
         out.stream.append((const char *)buf, (size_t)d.payloadWritten);
         int left = d.rawFill - d.rawPos;
         if (!out.error && left >= 14) {
            abort();   /* more than a header's first bytes left over */
         }
         d.raw = raw.data();
         d.payload = payload.data();
         d.payloadSize = WEBSOCKET_BUF_SIZE;
         d.payloadWritten = 0;
         d.rawPos = 0;
         d.rawFill = left;
         memcpy(d.raw, buf + n - left, (size_t)left);
         free(buf);
         continue;
      }
      size_t room = (size_t)(WEBSOCKET_BUF_SIZE - d.rawFill);
      n = n < room ? n : room;
      memcpy(d.raw + d.rawFill, data + pos, n);
      d.rawFill += (int)n;
      pos += n;
      DecodeRun(&d, &out, false);
   }
   return out;
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   if (size < 3) {
      return 0;
   }
   uint8_t mode = data[0] & 3;
   bool inPlace = (data[0] & 4) != 0;
   size_t chunk = (size_t)data[1] + 1;
   std::vector<uint8_t> rest(data + 2, data + size);

   switch (mode) {
   case 0:
   case 1:
      if (inPlace) {
         Decoded a = FuzzDecoder(rest.data(), rest.size(), mode == 1, chunk, true);
         Decoded b = FuzzDecoder(rest.data(), rest.size(), mode == 1, chunk, false);
         if (a.error != b.error || a.controls != b.controls || a.stream != b.stream) {
            abort();
         }
      } else {
         FuzzDecoder(rest.data(), rest.size(), mode == 1, chunk, false);
      }
      break;
   case 2: {
      /* Exactly the record: a read one byte past it is reported. */
      uint8_t *rec = (uint8_t *)malloc(rest.size());
      memcpy(rec, rest.data(), rest.size());
      int offset = 0;
      if (WebSocketClientHelloMatch(rec, (int)rest.size(), "\x08" "abc", &offset) &&
          (offset <= 0 || (size_t)offset > rest.size())) {
         abort();
      }
      free(rec);
      break;
   }
   default: {
      char *text = (char *)malloc(rest.size() + 1);
      memcpy(text, rest.data(), rest.size());
      text[rest.size()] = '\0';
      const char *mine[] = {"binary", "base64", nullptr};
      free(WebSocketHeaderValue(text, "Sec-WebSocket-Protocol:"));
      (void)WebSocketSelectProtocol(mine, text);
      free(text);
      break;
   }
   }
   return 0;
}
