/*
 * textCount.h --
 *
 *    How often a piece of text occurs in a longer one (a log, a program's
 *    printed output), for tests that count what was said.
 */
#pragma once

#include <stddef.h>

#include <string>

namespace nvltest {

/* Occurrences of part in text; overlapping ones count. */
inline size_t
CountOf(const std::string &text, const std::string &part)
{
   size_t n = 0;
   for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
      n++;
   }
   return n;
}

} // namespace nvltest
