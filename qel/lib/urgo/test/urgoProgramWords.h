/*
 * urgoProgramWords.h --
 *
 *    Test helpers for generated programs: take a program's words into a
 *    vector (freeing the program) and print them as plain text.
 */
#pragma once

#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "urgoPrint.h"
#include "urgoShaders.h"

namespace urgotest {

using Words = std::vector<uint32_t>;

inline Words
Take(uint32_t *w)
{
   EXPECT_NE(w, nullptr);
   if (w == NULL) {
      return {};
   }
   Words out(w, w + (w[0] & 0xFF) + (w[0] >> 8));
   UrgoProgram_Free(w);
   return out;
}

inline std::string
Print(const Words &w)
{
   char *t = UrgoPrint_ProgramPlain(w.data());
   std::string s = t;
   free(t);
   return s;
}

}  // namespace urgotest
