/*
 * sm4Programs.h --
 *
 *    Guest shader-model 4/5 programs for tests: instructions written by the
 *    DXBC token emitter or as raw words, joined under a version and length
 *    token, with an optional signature trailer.
 */
#pragma once

#include <stdint.h>
#include <string.h>

#include <initializer_list>
#include <vector>

#include "dxbc.h"

namespace nvltest {

using Words = std::vector<uint32_t>;

/* Bytecode program types of the version token. */
enum { kSM4Pixel = 0, kSM4Vertex = 1, kSM4Geometry = 2, kSM4Hull = 3, kSM4Domain = 4,
       kSM4Compute = 5 };

inline Words
SM4Emit(const SM4Instruction &inst)
{
   DXBCWriter w;
   DXBC_InitWriter(&w);
   DXBC_EmitInstruction(&w, 0, &inst);
   Words out(w.sections[0].words, w.sections[0].words + w.sections[0].count);
   DXBC_FreeWriter(&w);
   return out;
}

/* An instruction of opcode, control bits (11-23) and extra words, written raw. */
inline Words
SM4Raw(uint32_t opcode, uint32_t control = 0, std::initializer_list<uint32_t> extra = {})
{
   Words out{opcode | control << 11 | (uint32_t)(1 + extra.size()) << 24};
   out.insert(out.end(), extra);
   return out;
}

inline Words
SM4Cat(std::initializer_list<Words> parts)
{
   Words out;
   for (const Words &p : parts) {
      out.insert(out.end(), p.begin(), p.end());
   }
   return out;
}

inline Words
SM4Repeat(const Words &w, uint32_t n)
{
   Words out;
   out.reserve(w.size() * n);
   for (uint32_t i = 0; i < n; i++) {
      out.insert(out.end(), w.begin(), w.end());
   }
   return out;
}

/* Version token and length token, then the body, then the trailer as given. */
inline Words
SM4Words(uint32_t btype, uint32_t version, const Words &body, const Words &trailer = {})
{
   uint32_t vbyte = version == 40 ? 0x40 : version == 41 ? 0x41 : 0x50;
   Words out{vbyte | btype << 16, (uint32_t)body.size() + 2};
   out.insert(out.end(), body.begin(), body.end());
   out.insert(out.end(), trailer.begin(), trailer.end());
   return out;
}

/* A trailer of the three signatures, five words an entry. */
inline Words
SM4Trailer(const Words &inputs, const Words &outputs = {}, const Words &patch = {})
{
   Words out{0x08A92D12, (uint32_t)inputs.size() / 5, (uint32_t)outputs.size() / 5,
             (uint32_t)patch.size() / 5};
   out.insert(out.end(), inputs.begin(), inputs.end());
   out.insert(out.end(), outputs.begin(), outputs.end());
   out.insert(out.end(), patch.begin(), patch.end());
   return out;
}

/* Operands: a register with a write mask, a swizzled or selected source. */
inline SM4Operand
SM4Dst(uint32_t type, uint32_t n, uint32_t mask = 0xF)
{
   return DXBC_OperandMask(DXBC_OperandIndex0Imm(DXBC_Operand(type), n), mask);
}

inline SM4Operand
SM4Src(uint32_t type, uint32_t n, uint32_t x = 0, uint32_t y = 1, uint32_t z = 2,
       uint32_t w = 3)
{
   return DXBC_OperandSwizzle(DXBC_OperandIndex0Imm(DXBC_Operand(type), n), x, y, z, w);
}

inline SM4Operand
SM4Sel(uint32_t type, uint32_t n, uint32_t c)
{
   return DXBC_OperandSelect(DXBC_OperandIndex0Imm(DXBC_Operand(type), n), c);
}

/* A register without components (samplers, resources, labels, views). */
inline SM4Operand
SM4Slot(uint32_t type, uint32_t n)
{
   return DXBC_OperandIndex0Imm(DXBC_Operand(type), n);
}

inline Words
SM4Temps(uint32_t n)
{
   SM4Instruction t = DXBC_Inst(SM4_OP_DCL_TEMPS);
   DXBC_InstSetControl(&t, n);
   return SM4Emit(t);
}

} // namespace nvltest
