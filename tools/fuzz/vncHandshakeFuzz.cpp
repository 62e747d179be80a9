/*
 * Fuzz target: the RFB handshake (version, security types, VNC
 * authentication, result and reason, ServerInit). The first byte picks
 * the chunk size and whether a password is stored; the rest is what the
 * server sends.
 */
#include "msg.h"
#include "vncFeed.h"

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   if (size < 1) {
      return 0;
   }
   QVNCDecoderSettings s;
   memset(&s, 0, sizeof s);
   QVNCDecode_DefaultConfig(&s.config);
   uint32_t chunk = data[0] & 0x7f;
   const char *password = (data[0] & 0x80) ? "fuzzpass" : nullptr;
   VNCFeed::Run(s, password, data + 1, size - 1, chunk);
   /* A failure leaves the user's message pending; no run keeps another's. */
   Msg_Reset(false);
   return 0;
}
