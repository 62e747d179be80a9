/*
 * The worst valid shader-model 4/5 programs at a chosen size, for the
 * parser's and the translator's doubling benchmarks: a body of movs, a
 * chain of labels each calling the next, switches of many cases, and a
 * hull program of fork phases that each declare the indexable temporary
 * x4095.
 */
#pragma once

#include <stdint.h>

#include "sm4Programs.h"

namespace {

using nvltest::Words;

constexpr uint32_t kRet = 62 | 1u << 24;

inline Words
Movs(uint32_t n)
{
   Words mov = nvltest::SM4Emit(DXBC_InstDS(SM4_OP_MOV, nvltest::SM4Dst(SM4_OPERAND_TEMP, 0),
                                            nvltest::SM4Src(SM4_OPERAND_TEMP, 1)));
   return nvltest::SM4Words(nvltest::kSM4Vertex, 50,
                            nvltest::SM4Cat({nvltest::SM4Temps(2), nvltest::SM4Repeat(mov, n),
                                             {kRet}}));
}

inline Words
LabelChain(uint32_t n)
{
   auto label = [](uint32_t i) { return nvltest::SM4Emit(DXBC_InstS(44, nvltest::SM4Slot(10, i))); };
   auto call = [](uint32_t i) { return nvltest::SM4Emit(DXBC_InstS(4, nvltest::SM4Slot(10, i))); };
   Words body = nvltest::SM4Cat({call(0), {kRet}});
   for (uint32_t i = 0; i < n; i++) {
      Words l = i + 1 < n ? nvltest::SM4Cat({label(i), call(i + 1), {kRet}})
                          : nvltest::SM4Cat({label(i), {kRet}});
      body.insert(body.end(), l.begin(), l.end());
   }
   return nvltest::SM4Words(nvltest::kSM4Vertex, 50, body);
}

inline Words
Switches(uint32_t switches, uint32_t cases)
{
   Words body = nvltest::SM4Temps(1);
   Words open = nvltest::SM4Emit(DXBC_InstS(76, nvltest::SM4Sel(SM4_OPERAND_TEMP, 0, 0)));
   for (uint32_t s = 0; s < switches; s++) {
      body.insert(body.end(), open.begin(), open.end());
      for (uint32_t c = 0; c < cases; c++) {
         Words w = nvltest::SM4Emit(DXBC_InstS(6, DXBC_ImmInt(c * 2654435761u)));
         body.insert(body.end(), w.begin(), w.end());
      }
      body.insert(body.end(), {2 | 1u << 24, 23 | 1u << 24});
   }
   body.push_back(kRet);
   return nvltest::SM4Words(nvltest::kSM4Vertex, 50, body);
}

inline Words
ForkPhases(uint32_t n)
{
   Words phase = nvltest::SM4Cat({nvltest::SM4Raw(115), nvltest::SM4Raw(105, 0, {4095, 1, 4}),
                                  {kRet}});
   return nvltest::SM4Words(nvltest::kSM4Hull, 50,
                            nvltest::SM4Cat({nvltest::SM4Raw(113), nvltest::SM4Repeat(phase, n)}));
}

} // namespace
