/*
 * Fuzz target: the update-cache reader after a ServerInit of 64 x 32 at
 * 32 bits per pixel. Byte 0 picks the chunk size; then records of
 * op, index, x, y, width, height (one byte each), a data length byte and
 * that much data. Each record becomes one update-cache rectangle; op 0xFF
 * becomes a Raw rectangle of the given size (pixels from the data, padded),
 * so that entries get filled. Records are grouped three to an update.
 */
#include <string>
#include <vector>

#include "vncFeed.h"

namespace {

void
Put16(std::string *s, uint32_t v)
{
   *s += (char)(v >> 8);
   *s += (char)v;
}

void
Put32(std::string *s, uint32_t v)
{
   Put16(s, v >> 16);
   Put16(s, v & 0xffff);
}

}  // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   if (size < 1) {
      return 0;
   }
   static const uint8_t init[] = {
      0, 64, 0, 32, 32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0, 0, 0, 0, 0,
   };
   std::string stream(reinterpret_cast<const char *>(init), sizeof init);
   std::vector<std::string> rects;
   size_t at = 1;
   while (at + 7 <= size) {
      const uint8_t *r = data + at;
      uint32_t n = r[6];
      at += 7;
      std::string payload(reinterpret_cast<const char *>(data + at), n <= size - at ? n : size - at);
      at += payload.size();
      std::string rect;
      Put16(&rect, r[2] % 80);
      Put16(&rect, r[3] % 48);
      Put16(&rect, r[4] % 80);
      Put16(&rect, r[5] % 48);
      if (r[0] == 0xFF) {
         Put32(&rect, (uint32_t)QVNC_ENC_RawRect);
         std::string pixels((size_t)(r[4] % 80) * (r[5] % 48) * 4, '\x5a');
         pixels.replace(0, payload.size() < pixels.size() ? payload.size() : pixels.size(), payload);
         rect += pixels;
      } else {
         Put32(&rect, (uint32_t)QVNC_ENC_UpdateCache);
         rect += (char)r[0];
         Put16(&rect, r[1]);
         Put16(&rect, (uint32_t)payload.size());
         rect += payload;
      }
      rects.push_back(rect);
   }
   for (size_t i = 0; i < rects.size(); i += 3) {
      size_t count = rects.size() - i < 3 ? rects.size() - i : 3;
      stream += std::string("\x00\x00", 2);
      Put16(&stream, (uint32_t)count);
      for (size_t j = 0; j < count; j++) {
         stream += rects[i + j];
      }
   }
   QVNCDecoderSettings s;
   memset(&s, 0, sizeof s);
   QVNCDecode_DefaultConfig(&s.config);
   VNCFeed::Run(s, nullptr, reinterpret_cast<const uint8_t *>(stream.data()), stream.size(),
                data[0]);
   return 0;
}
