/*
 * peerFrame.h --
 *
 *    Websocket frames as a peer puts them on the wire, built by hand so
 *    the tests do not lean on the encoder they check.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace nvltest {

/*
 * First byte b0, the shortest length form for the payload, and the
 * payload masked with the four key bytes when key is given.
 */
inline std::string
PeerFrame(uint8_t b0, const std::string &payload, const uint8_t *key = nullptr)
{
   std::string f(1, (char)b0);
   uint8_t m = key != nullptr ? 0x80 : 0;
   size_t n = payload.size();
   if (n <= 125) {
      f += (char)(m | n);
   } else if (n <= 65535) {
      f += (char)(m | 126);
      f += (char)(n >> 8);
      f += (char)n;
   } else {
      f += (char)(m | 127);
      for (int i = 7; i >= 0; i--) {
         f += (char)((uint64_t)n >> (8 * i));
      }
   }
   if (key == nullptr) {
      return f + payload;
   }
   f.append(reinterpret_cast<const char *>(key), 4);
   for (size_t i = 0; i < n; i++) {
      f += (char)(payload[i] ^ key[i % 4]);
   }
   return f;
}

} // namespace nvltest
