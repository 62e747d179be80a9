/*
 * Fuzz target: the test recorder's walker over a recorded server stream
 * (handshake, then updates of every encoding it names), which the
 * benchmarks and the real-server tests run on what a server sent.
 */
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "rfbRecorder.h"

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   std::string stream(reinterpret_cast<const char *>(data), size);
   size_t seen = 0;
   size_t used = nvltest::RfbWalkServerStream(stream, [&](const nvltest::RfbRecordedRect &r) {
      /* Every rectangle's data lies inside the stream. */
      const uint8_t *begin = reinterpret_cast<const uint8_t *>(stream.data());
      if (r.data < begin || r.data + r.length > begin + size) {
         __builtin_trap();
      }
      seen += r.length;
   });
   if (used > size || seen > size) {
      __builtin_trap();
   }
   return 0;
}
