/*
 * Fuzz target for the websocket kind's peer-facing parsers. The first
 * byte picks the parser and its mode, the second the chunk size in which
 * the rest is fed:
 *    0/1  frame decoder as client / as server (payload drained as it comes)
 *    2    ClientHello ALPN scan against the prefix "\x08abc"
 *    3    header lookup and protocol selection on the text
 * Every input copy has its exact size, so a read past it is reported.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "../../lib/asyncsocket/asyncWebSocketInt.h"

static void
FuzzDecoder(const uint8_t *data, size_t size, bool server, size_t chunk)
{
   std::vector<uint8_t> raw(WEBSOCKET_BUF_SIZE), payload(WEBSOCKET_BUF_SIZE);
   WebSocketDecoder d;
   size_t pos = 0;

   memset(&d, 0, sizeof d);
   d.server = server;
   d.raw = raw.data();
   d.payload = payload.data();
   while (pos < size) {
      WebSocketDecoderCompact(&d);
      size_t room = (size_t)(WEBSOCKET_BUF_SIZE - d.rawFill);
      size_t n = size - pos;
      n = n < chunk ? n : chunk;
      n = n < room ? n : room;
      memcpy(d.raw + d.rawFill, data + pos, n);
      d.rawFill += (int)n;
      pos += n;
      for (;;) {
         bool progress = false;
         int r = WebSocketDecode(&d, &progress);
         if (d.payloadWritten > WEBSOCKET_BUF_SIZE || d.controlLen > WEBSOCKET_CONTROL_MAX) {
            abort();
         }
         d.payloadWritten = 0;
         if (r == WS_DECODE_ERROR) {
            return;
         }
         if (r != WS_DECODE_CONTROL && !progress) {
            break;
         }
      }
   }
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   if (size < 3) {
      return 0;
   }
   uint8_t mode = data[0] & 3;
   size_t chunk = (size_t)data[1] + 1;
   std::vector<uint8_t> rest(data + 2, data + size);

   switch (mode) {
   case 0:
   case 1:
      FuzzDecoder(rest.data(), rest.size(), mode == 1, chunk);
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
