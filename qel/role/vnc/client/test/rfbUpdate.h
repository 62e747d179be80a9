/*
 * rfbUpdate.h --
 *
 *    FramebufferUpdate messages as a server writes them, for the decoder
 *    tables: the message header with its rectangle count, and one
 *    rectangle header.
 */
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "qvncUtil.h"
#include "rfbScriptServer.h"

namespace rfbupdate {

inline std::string
Update(const std::vector<std::string> &rects)
{
   std::string s = std::string("\x00\x00", 2) + nvltest::RfbU16((uint32_t)rects.size());
   for (const std::string &r : rects) {
      s += r;
   }
   return s;
}

inline std::string
Rect(uint16_t x, uint16_t y, uint16_t w, uint16_t h, int32_t encoding)
{
   return nvltest::RfbU16(x) + nvltest::RfbU16(y) + nvltest::RfbU16(w) + nvltest::RfbU16(h) +
          nvltest::RfbU32((uint32_t)encoding);
}

}  // namespace rfbupdate
