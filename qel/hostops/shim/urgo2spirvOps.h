/*
 * urgo2spirvOps.h --
 *
 *    The GLSL.std.450 instruction numbers the URGO-to-SPIR-V translator
 *    writes, offset for the builder's value writers, and its table of
 *    opcodes: operand counts (from urgoOps.def), the SPIR-V or GLSL.std.450
 *    instruction of every opcode that is one instruction, and the flow
 *    opcodes' kinds. Private to qel/hostops/shim.
 */
#pragma once

#include <array>

#include "spirvEmit.h"
#include "spirvNumbers.h"
#include "urgoScan.h"

/* GLSL.std.450, already offset for the builder's value writers. */
constexpr uint32_t GlslRoundEven = SPIRV_EXT_GLSL_BASE + 2;
constexpr uint32_t GlslTrunc = SPIRV_EXT_GLSL_BASE + 3;
constexpr uint32_t GlslFAbs = SPIRV_EXT_GLSL_BASE + 4;
constexpr uint32_t GlslSAbs = SPIRV_EXT_GLSL_BASE + 5;
constexpr uint32_t GlslFSign = SPIRV_EXT_GLSL_BASE + 6;
constexpr uint32_t GlslFloor = SPIRV_EXT_GLSL_BASE + 8;
constexpr uint32_t GlslCeil = SPIRV_EXT_GLSL_BASE + 9;
constexpr uint32_t GlslFract = SPIRV_EXT_GLSL_BASE + 10;
constexpr uint32_t GlslSin = SPIRV_EXT_GLSL_BASE + 13;
constexpr uint32_t GlslCos = SPIRV_EXT_GLSL_BASE + 14;
constexpr uint32_t GlslPow = SPIRV_EXT_GLSL_BASE + 26;
constexpr uint32_t GlslExp2 = SPIRV_EXT_GLSL_BASE + 29;
constexpr uint32_t GlslLog2 = SPIRV_EXT_GLSL_BASE + 30;
constexpr uint32_t GlslSqrt = SPIRV_EXT_GLSL_BASE + 31;
constexpr uint32_t GlslInverseSqrt = SPIRV_EXT_GLSL_BASE + 32;
constexpr uint32_t GlslFMin = SPIRV_EXT_GLSL_BASE + 37;
constexpr uint32_t GlslUMin = SPIRV_EXT_GLSL_BASE + 38;
constexpr uint32_t GlslSMin = SPIRV_EXT_GLSL_BASE + 39;
constexpr uint32_t GlslFMax = SPIRV_EXT_GLSL_BASE + 40;
constexpr uint32_t GlslUMax = SPIRV_EXT_GLSL_BASE + 41;
constexpr uint32_t GlslSMax = SPIRV_EXT_GLSL_BASE + 42;
constexpr uint32_t GlslFClamp = SPIRV_EXT_GLSL_BASE + 43;
constexpr uint32_t GlslFMix = SPIRV_EXT_GLSL_BASE + 46;
constexpr uint32_t GlslFma = SPIRV_EXT_GLSL_BASE + 50;
constexpr uint32_t GlslPackHalf2x16 = SPIRV_EXT_GLSL_BASE + 58;
constexpr uint32_t GlslUnpackHalf2x16 = SPIRV_EXT_GLSL_BASE + 62;
constexpr uint32_t GlslFindILsb = SPIRV_EXT_GLSL_BASE + 73;
constexpr uint32_t GlslFindSMsb = SPIRV_EXT_GLSL_BASE + 74;
constexpr uint32_t GlslFindUMsb = SPIRV_EXT_GLSL_BASE + 75;
constexpr uint32_t GlslInterpolateAtCentroid = SPIRV_EXT_GLSL_BASE + 76;
constexpr uint32_t GlslInterpolateAtSample = SPIRV_EXT_GLSL_BASE + 77;
constexpr uint32_t GlslInterpolateAtOffset = SPIRV_EXT_GLSL_BASE + 78;
constexpr uint32_t GlslNClamp = SPIRV_EXT_GLSL_BASE + 81;

namespace urgo2spirv {

/* How a plain instruction reads its sources, and the type of its result. */
enum class OpCast : uint8_t { None, Int, Uint };
enum class OpResult : uint8_t {
   Vec4,  /* float vec4, stored as it is */
   Ivec4, /* int vec4, bit-cast to vec4 */
   Uvec4, /* uint vec4, bit-cast to vec4 */
   Mask,  /* bool vec4, as words of all ones or zero */
};

enum : uint8_t {
   kOpPlain = 0x01,           /* one instruction of the row's op over the cast sources */
   kOpSaturate = 0x02,        /* honours the saturate flag */
   kOpReversed = 0x04,        /* takes its sources last first (LRP's FMix) */
   kOpFlushFirst = 0x08,      /* flushes denormal sources with the option flush before rounding */
   kOpNoBlock = 0x10,         /* shapes a construct or a function: needs no open block */
   kOpSkippedWhenDead = 0x20, /* does nothing in an unreachable block */
   kOpConditional = 0x40,     /* one action under the test of source 0 */
   kOpPixelStage = 0x80,      /* exists in pixel shaders only (the derivatives) */
};

/* What the translator does with one URGO opcode. */
struct OpRow {
   uint8_t dsts; /* destinations and sources of the opcode table */
   uint8_t srcs;
   uint8_t flags;
   OpCast cast;
   OpResult result;
   uint32_t op; /* SPIR-V opcode, or a GLSL.std.450 number as above */
};

struct OpMapping {
   uint32_t opcode;
   uint32_t op;
   OpCast cast;
   OpResult result;
   uint8_t flags;
};

namespace opRows {
constexpr OpCast F = OpCast::None, I = OpCast::Int, U = OpCast::Uint;
constexpr OpResult V = OpResult::Vec4, IV = OpResult::Ivec4, UV = OpResult::Uvec4,
                   M = OpResult::Mask;
constexpr uint8_t P = kOpPlain, PS = kOpPlain | kOpSaturate;

/* The opcodes that are one SPIR-V or GLSL.std.450 instruction; the rest have code of their own. */
constexpr OpMapping kMappings[] = {
   {URGO_OP_RSQ, GlslInverseSqrt, F, V, PS},
   {URGO_OP_FRC, GlslFract, F, V, PS | kOpFlushFirst},
   {URGO_OP_FLR, GlslFloor, F, V, PS | kOpFlushFirst},
   {URGO_OP_ROUND, GlslRoundEven, F, V, PS},
   {URGO_OP_EX2, GlslExp2, F, V, PS},
   {URGO_OP_LG2, GlslLog2, F, V, PS},
   {URGO_OP_SSG, GlslFSign, F, V, PS},
   {URGO_OP_CEIL, GlslCeil, F, V, PS | kOpFlushFirst},
   {URGO_OP_TRUNC, GlslTrunc, F, V, PS},
   {URGO_OP_SQRT, GlslSqrt, F, V, PS},
   {URGO_OP_MUL, SpvOpFMul, F, V, PS},
   {URGO_OP_ADD, SpvOpFAdd, F, V, PS},
   {URGO_OP_DIV, SpvOpFDiv, F, V, PS},
   {URGO_OP_DDX, SpvOpDPdx, F, V, PS | kOpPixelStage},
   {URGO_OP_DDY, SpvOpDPdy, F, V, PS | kOpPixelStage},
   {URGO_OP_DERIV_RTX_COARSE, SpvOpDPdxCoarse, F, V, PS | kOpPixelStage},
   {URGO_OP_DERIV_RTX_FINE, SpvOpDPdxFine, F, V, PS | kOpPixelStage},
   {URGO_OP_DERIV_RTY_COARSE, SpvOpDPdyCoarse, F, V, PS | kOpPixelStage},
   {URGO_OP_DERIV_RTY_FINE, SpvOpDPdyFine, F, V, PS | kOpPixelStage},
   {URGO_OP_MAD, GlslFma, F, V, PS},
   {URGO_OP_LRP, GlslFMix, F, V, PS | kOpReversed},
   {URGO_OP_I2F, SpvOpConvertSToF, I, V, PS},
   {URGO_OP_U2F, SpvOpConvertUToF, U, V, P},
   {URGO_OP_NOT, SpvOpNot, U, UV, P},
   {URGO_OP_COUNTBITS, SpvOpBitCount, U, UV, P},
   {URGO_OP_FIRSTBIT_LO, GlslFindILsb, U, UV, P},
   {URGO_OP_BFREV, SpvOpBitReverse, U, UV, P},
   {URGO_OP_SHL, SpvOpShiftLeftLogical, U, UV, P},
   {URGO_OP_AND, SpvOpBitwiseAnd, U, UV, P},
   {URGO_OP_OR, SpvOpBitwiseOr, U, UV, P},
   {URGO_OP_XOR, SpvOpBitwiseXor, U, UV, P},
   {URGO_OP_USHR, SpvOpShiftRightLogical, U, UV, P},
   {URGO_OP_UMAX, GlslUMax, U, UV, P},
   {URGO_OP_UMIN, GlslUMin, U, UV, P},
   {URGO_OP_ISHR, SpvOpShiftRightArithmetic, I, IV, P},
   {URGO_OP_IMAX, GlslSMax, I, IV, P},
   {URGO_OP_IMIN, GlslSMin, I, IV, P},
   {URGO_OP_INEG, SpvOpSNegate, I, IV, P},
   {URGO_OP_UADD, SpvOpIAdd, I, UV, P},
   {URGO_OP_EQ, SpvOpFOrdEqual, F, M, P},
   {URGO_OP_GE, SpvOpFOrdGreaterThanEqual, F, M, P},
   {URGO_OP_LT, SpvOpFOrdLessThan, F, M, P},
   {URGO_OP_NE, SpvOpFUnordNotEqual, F, M, P},
   {URGO_OP_ISGE, SpvOpSGreaterThanEqual, I, M, P},
   {URGO_OP_ISLT, SpvOpSLessThan, I, M, P},
   {URGO_OP_USEQ, SpvOpIEqual, I, M, P},
   {URGO_OP_USNE, SpvOpINotEqual, I, M, P},
   {URGO_OP_USGE, SpvOpUGreaterThanEqual, U, M, P},
   {URGO_OP_USLT, SpvOpULessThan, U, M, P},
   /* Flow: what shapes constructs, what an unreachable block skips, the conditional actions. */
   {URGO_OP_ELSE, 0, F, V, kOpNoBlock},
   {URGO_OP_ENDIF, 0, F, V, kOpNoBlock},
   {URGO_OP_CASE, 0, F, V, kOpNoBlock},
   {URGO_OP_DEFAULT, 0, F, V, kOpNoBlock},
   {URGO_OP_ENDSWITCH, 0, F, V, kOpNoBlock},
   {URGO_OP_BGNSUB, 0, F, V, kOpNoBlock},
   {URGO_OP_ENDSUB, 0, F, V, kOpNoBlock},
   {URGO_OP_END, 0, F, V, kOpNoBlock},
   {URGO_OP_CAL, 0, F, V, kOpSkippedWhenDead},
   {URGO_OP_BRK, 0, F, V, kOpSkippedWhenDead},
   {URGO_OP_CONT, 0, F, V, kOpSkippedWhenDead},
   {URGO_OP_EMIT_STREAM, 0, F, V, kOpSkippedWhenDead},
   {URGO_OP_CUT_STREAM, 0, F, V, kOpSkippedWhenDead},
   {URGO_OP_SYNC, 0, F, V, kOpSkippedWhenDead},
   {URGO_OP_CALLC, 0, F, V, kOpSkippedWhenDead | kOpConditional},
   {URGO_OP_BREAKC, 0, F, V, kOpSkippedWhenDead | kOpConditional},
   {URGO_OP_CONTC, 0, F, V, kOpSkippedWhenDead | kOpConditional},
   {URGO_OP_DISCARDC, 0, F, V, kOpSkippedWhenDead | kOpConditional},
   {URGO_OP_RETC, 0, F, V, kOpSkippedWhenDead | kOpConditional},
};

constexpr std::array<OpRow, URGO_OP_COUNT>
Build()
{
   std::array<OpRow, URGO_OP_COUNT> rows{};
#define URGO_OP(name, number, nd, ns, flow, drop, rise, srcClass, dbl)                             \
   rows[number].dsts = nd;                                                                         \
   rows[number].srcs = ns;
#include "urgoOps.def"
#undef URGO_OP
   for (const OpMapping &m : kMappings) {
      OpRow &r = rows[m.opcode];
      r = {r.dsts, r.srcs, m.flags, m.cast, m.result, m.op};
   }
   return rows;
}
} // namespace opRows

constexpr std::array<OpRow, URGO_OP_COUNT> kOpRows = opRows::Build();

constexpr bool
OpMappingsAreUnique()
{
   for (const OpMapping &a : opRows::kMappings) {
      uint32_t n = 0;
      for (const OpMapping &b : opRows::kMappings) {
         n += a.opcode == b.opcode;
      }
      if (n != 1) {
         return false;
      }
   }
   return true;
}
static_assert(OpMappingsAreUnique(), "an opcode mapped twice");

/* A plain instruction writes one destination from at most three sources. */
constexpr bool
OpRowsArePlain()
{
   for (const OpRow &r : kOpRows) {
      if ((r.flags & kOpPlain) && (r.dsts != 1 || r.srcs < 1 || r.srcs > 3)) {
         return false;
      }
   }
   return true;
}
static_assert(OpRowsArePlain(), "a plain row with other operand counts");

} // namespace urgo2spirv
