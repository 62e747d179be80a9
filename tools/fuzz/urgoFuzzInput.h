/*
 * Shapes a fuzz input into URGO program words: at least a minimum count,
 * and a header whose own length and body length stay inside the words
 * there are, so the run reaches past the header check into the body.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

namespace nvlfuzz {

inline std::vector<uint32_t>
UrgoWordsFromInput(const uint8_t *data, size_t size, size_t minWords)
{
   std::vector<uint32_t> words((size + 3) / 4 < minWords ? minWords : (size + 3) / 4, 0);
   if (size != 0) {
      memcpy(words.data(), data, size);
   }
   uint32_t n = (uint32_t)words.size();
   uint32_t headerLength = words[0] & 0xFF;
   if (headerLength >= 2) {
      if (headerLength > n) {
         headerLength = n;
      }
      uint32_t body = words[0] >> 8;
      if (body > n - headerLength) {
         body = n - headerLength;
      }
      words[0] = headerLength | body << 8;
   }
   return words;
}

} // namespace nvlfuzz
