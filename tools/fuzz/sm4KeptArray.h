/*
 * The SM4 parser keeps the record array of the process's first program of
 * more than half the instruction limit, counted in "Shim3DParse". Fuzz
 * targets that require a parse to leave no bytes of that kind behind make
 * it once, before their first count.
 */
#pragma once

#include <stdint.h>

#include <vector>

#include "shaderParseSM4.h"

namespace nvlfuzz {

inline void
KeepTheLargeRecordArray()
{
   static bool kept = [] {
      /* A vertex program of nops up to the limit, then ret. */
      std::vector<uint32_t> w(SM4_MAX_INSTRUCTIONS + 2, 58u | 1u << 24);
      w[0] = 0x40 | 1u << 16;
      w[1] = (uint32_t)w.size();
      w.back() = 62u | 1u << 24;
      SM4Program p;
      bool ok = ShaderParseSM4_ParseProgram(w.data(), (uint32_t)w.size() * 4, &p);
      ShaderParseSM4_FreeProgram(&p);
      return ok;
   }();
   (void)kept;
}

} // namespace nvlfuzz
