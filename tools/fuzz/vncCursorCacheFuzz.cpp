/*
 * Fuzz target: the cursor cache message, after a ServerInit of 64 x 32 at
 * 32 bits per pixel and a 1 x 1 alpha cursor to store. Input: byte 0 the
 * chunk size, then a run of 9-byte records (operation, 8-byte id), each
 * sent as one cache message.
 */
#include <string>

#include "vncFeed.h"

/* A wire id as its four big-endian bytes. */
#define ENCODING_BYTES(e)                                                      \
   (uint8_t)((uint32_t)(e) >> 24), (uint8_t)((uint32_t)(e) >> 16),            \
      (uint8_t)((uint32_t)(e) >> 8), (uint8_t)(e)

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   if (size < 1) {
      return 0;
   }
   static const uint8_t init[] = {
      0, 64, 0, 32, 32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0, 0, 0, 0, 0,
      /* one update with a 1 x 1 DefineCursor of kind 1 */
      0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 1, ENCODING_BYTES(QVNC_ENC_DefineCursor), 1, 0, 1, 2, 3, 4,
   };
   std::string s(reinterpret_cast<const char *>(init), sizeof init);
   for (size_t off = 1; off + 9 <= size && off < 1 + 9 * 400; off += 9) {
      s += std::string("\x7f\x05\x00\x0d", 4);
      s.append(reinterpret_cast<const char *>(data + off), 9);
   }
   QVNCDecoderSettings st;
   memset(&st, 0, sizeof st);
   QVNCDecode_DefaultConfig(&st.config);
   VNCFeed::Run(st, nullptr, reinterpret_cast<const uint8_t *>(s.data()), s.size(), data[0]);
   return 0;
}
