/*
 * urgo2spirvOps.h --
 *
 *    The GLSL.std.450 instruction numbers the URGO-to-SPIR-V translator
 *    writes, offset for the builder's value writers. Private to
 *    qel/hostops/shim.
 */
#pragma once

#include "spirvEmit.h"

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
