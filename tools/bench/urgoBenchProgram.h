/*
 * urgoBenchProgram.h --
 *
 *    The end of building a benchmark's URGO program: finished, copied out
 *    as words and the builder freed.
 */
#pragma once

#include <stdint.h>

#include <vector>

#include "urgoEmit.h"

inline std::vector<uint32_t>
UrgoBench_FinishWords(UrgoEmitContext *c)
{
   UrgoProgramInfo info;
   UrgoEmit_Finish(c, &info, NULL);
   std::vector<uint32_t> words(info.words, info.words + (info.words[0] >> 8) + 2);
   UrgoProgram_Free(info.words);
   StateRef_Free(&info.stateRefs);
   UrgoEmit_Destroy(c);
   return words;
}
