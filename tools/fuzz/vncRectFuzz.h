/*
 * vncRectFuzz.h --
 *
 *    Body of the per-encoding rectangle fuzz targets: after a ServerInit
 *    of 64 x 32 at 32 bits per pixel, one FramebufferUpdate whose first
 *    rectangle has the target's encoding. Input: byte 0 the chunk size,
 *    bytes 1-8 x, y, width, height (big-endian u16), then the rectangle's
 *    data and whatever follows it.
 */
#pragma once

#include <string>

#include "vncFeed.h"

static int
VNCRectFuzz(int32_t encoding, const uint8_t *data, size_t size)
{
   if (size < 9) {
      return 0;
   }
   static const uint8_t init[] = {
      0, 64, 0, 32, 32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0, 0, 0, 0, 0,
   };
   std::string s(reinterpret_cast<const char *>(init), sizeof init);
   s += std::string("\x00\x00\x00\x02", 4);   /* an update of two rectangles */
   s.append(reinterpret_cast<const char *>(data + 1), 8);
   s += (char)(encoding >> 24);
   s += (char)(encoding >> 16);
   s += (char)(encoding >> 8);
   s += (char)encoding;
   s.append(reinterpret_cast<const char *>(data + 9), size - 9);
   QVNCDecoderSettings st;
   memset(&st, 0, sizeof st);
   QVNCDecode_DefaultConfig(&st.config);
   VNCFeed::Run(st, nullptr, reinterpret_cast<const uint8_t *>(s.data()), s.size(), data[0]);
   return 0;
}

#define VNC_RECT_FUZZ(encoding)                                             \
   extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)  \
   {                                                                        \
      return VNCRectFuzz((encoding), data, size);                           \
   }
