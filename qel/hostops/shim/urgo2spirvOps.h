/*
 * urgo2spirvOps.h --
 *
 *    The SPIR-V opcodes, enumerants and GLSL.std.450 instruction numbers
 *    the URGO-to-SPIR-V translator writes beyond those the builder header
 *    names. Private to qel/hostops/shim.
 */
#pragma once

#include "spirvEmit.h"

constexpr uint32_t SpvOpFunctionParameter = 55;
constexpr uint32_t SpvOpFunctionCall = 57;
constexpr uint32_t SpvOpCompositeInsert = 82;
constexpr uint32_t SpvOpConvertFToU = 109;
constexpr uint32_t SpvOpConvertFToS = 110;
constexpr uint32_t SpvOpConvertSToF = 111;
constexpr uint32_t SpvOpConvertUToF = 112;
constexpr uint32_t SpvOpBitcast = 124;
constexpr uint32_t SpvOpSNegate = 126;
constexpr uint32_t SpvOpFNegate = 127;
constexpr uint32_t SpvOpISub = 130;
constexpr uint32_t SpvOpFSub = 131;
constexpr uint32_t SpvOpIMul = 132;
constexpr uint32_t SpvOpUDiv = 134;
constexpr uint32_t SpvOpSDiv = 135;
constexpr uint32_t SpvOpFDiv = 136;
constexpr uint32_t SpvOpUMod = 137;
constexpr uint32_t SpvOpVectorTimesScalar = 142;
constexpr uint32_t SpvOpDot = 148;
constexpr uint32_t SpvOpIAddCarry = 149;
constexpr uint32_t SpvOpISubBorrow = 150;
constexpr uint32_t SpvOpUMulExtended = 151;
constexpr uint32_t SpvOpSMulExtended = 152;
constexpr uint32_t SpvOpIsNan = 156;
constexpr uint32_t SpvOpIsInf = 157;
constexpr uint32_t SpvOpLogicalOr = 166;
constexpr uint32_t SpvOpLogicalAnd = 167;
constexpr uint32_t SpvOpSelect = 169;
constexpr uint32_t SpvOpINotEqual = 171;
constexpr uint32_t SpvOpUGreaterThanEqual = 174;
constexpr uint32_t SpvOpSGreaterThanEqual = 175;
constexpr uint32_t SpvOpULessThan = 176;
constexpr uint32_t SpvOpFOrdEqual = 180;
constexpr uint32_t SpvOpFOrdNotEqual = 182;
constexpr uint32_t SpvOpFUnordNotEqual = 183;
constexpr uint32_t SpvOpFOrdLessThan = 184;
constexpr uint32_t SpvOpFOrdGreaterThanEqual = 190;
constexpr uint32_t SpvOpShiftRightLogical = 194;
constexpr uint32_t SpvOpShiftRightArithmetic = 195;
constexpr uint32_t SpvOpShiftLeftLogical = 196;
constexpr uint32_t SpvOpBitwiseOr = 197;
constexpr uint32_t SpvOpBitwiseXor = 198;
constexpr uint32_t SpvOpBitwiseAnd = 199;
constexpr uint32_t SpvOpNot = 200;
constexpr uint32_t SpvOpBitFieldInsert = 201;
constexpr uint32_t SpvOpBitFieldSExtract = 202;
constexpr uint32_t SpvOpBitFieldUExtract = 203;
constexpr uint32_t SpvOpBitReverse = 204;
constexpr uint32_t SpvOpBitCount = 205;
constexpr uint32_t SpvOpDPdx = 207;
constexpr uint32_t SpvOpDPdy = 208;
constexpr uint32_t SpvOpDPdxFine = 210;
constexpr uint32_t SpvOpDPdyFine = 211;
constexpr uint32_t SpvOpDPdxCoarse = 213;
constexpr uint32_t SpvOpDPdyCoarse = 214;
constexpr uint32_t SpvOpEmitVertex = 218;
constexpr uint32_t SpvOpEndPrimitive = 219;
constexpr uint32_t SpvOpEmitStreamVertex = 220;
constexpr uint32_t SpvOpEndStreamPrimitive = 221;
constexpr uint32_t SpvOpControlBarrier = 224;
constexpr uint32_t SpvOpMemoryBarrier = 225;
constexpr uint32_t SpvOpDemoteToHelperInvocationEXT = 5380;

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

constexpr uint32_t SpvCapShader = 1;
constexpr uint32_t SpvCapGeometry = 2;
constexpr uint32_t SpvCapTessellation = 3;
constexpr uint32_t SpvCapFloat64 = 10;
constexpr uint32_t SpvCapInt64 = 11;
constexpr uint32_t SpvCapGeometryPointSize = 24;
constexpr uint32_t SpvCapImageGatherExtended = 25;
constexpr uint32_t SpvCapClipDistance = 32;
constexpr uint32_t SpvCapCullDistance = 33;
constexpr uint32_t SpvCapImageCubeArray = 34;
constexpr uint32_t SpvCapSampleRateShading = 35;
constexpr uint32_t SpvCapMinLod = 42;
constexpr uint32_t SpvCapSampledCubeArray = 45;
constexpr uint32_t SpvCapImageBuffer = 47;
constexpr uint32_t SpvCapStorageImageExtendedFormats = 49;
constexpr uint32_t SpvCapImageQuery = 50;
constexpr uint32_t SpvCapDerivativeControl = 51;
constexpr uint32_t SpvCapInterpolationFunction = 52;
constexpr uint32_t SpvCapTransformFeedback = 53;
constexpr uint32_t SpvCapGeometryStreams = 54;
constexpr uint32_t SpvCapMultiViewport = 57;
constexpr uint32_t SpvCapDrawParameters = 4427;
constexpr uint32_t SpvCapSignedZeroInfNanPreserve = 4466;
constexpr uint32_t SpvCapDemoteToHelperInvocationEXT = 5379;

/* BuiltIn. */
constexpr uint32_t SpvBuiltInPosition = 0;
constexpr uint32_t SpvBuiltInPointSize = 1;
constexpr uint32_t SpvBuiltInClipDistance = 3;
constexpr uint32_t SpvBuiltInCullDistance = 4;
constexpr uint32_t SpvBuiltInPrimitiveId = 7;
constexpr uint32_t SpvBuiltInInvocationId = 8;
constexpr uint32_t SpvBuiltInFragCoord = 15;
constexpr uint32_t SpvBuiltInFrontFacing = 17;
constexpr uint32_t SpvBuiltInSampleMask = 20;
constexpr uint32_t SpvBuiltInFragDepth = 22;
constexpr uint32_t SpvBuiltInWorkgroupId = 26;
constexpr uint32_t SpvBuiltInLocalInvocationId = 27;
constexpr uint32_t SpvBuiltInGlobalInvocationId = 28;
constexpr uint32_t SpvBuiltInLocalInvocationIndex = 29;
constexpr uint32_t SpvBuiltInVertexIndex = 42;
constexpr uint32_t SpvBuiltInInstanceIndex = 43;
constexpr uint32_t SpvBuiltInBaseVertex = 4424;
constexpr uint32_t SpvBuiltInBaseInstance = 4425;

/* ExecutionMode. */
constexpr uint32_t SpvModeInvocations = 0;
constexpr uint32_t SpvModeXfb = 11;
constexpr uint32_t SpvModeOriginUpperLeft = 7;
constexpr uint32_t SpvModeEarlyFragmentTests = 9;
constexpr uint32_t SpvModeDepthReplacing = 12;
constexpr uint32_t SpvModeDepthGreater = 14;
constexpr uint32_t SpvModeDepthLess = 15;
constexpr uint32_t SpvModeLocalSize = 17;
constexpr uint32_t SpvModeInputPoints = 19;
constexpr uint32_t SpvModeInputLines = 20;
constexpr uint32_t SpvModeInputLinesAdjacency = 21;
constexpr uint32_t SpvModeTriangles = 22;
constexpr uint32_t SpvModeInputTrianglesAdjacency = 23;
constexpr uint32_t SpvModeOutputVertices = 26;
constexpr uint32_t SpvModeOutputPoints = 27;
constexpr uint32_t SpvModeOutputLineStrip = 28;
constexpr uint32_t SpvModeOutputTriangleStrip = 29;
constexpr uint32_t SpvModeSignedZeroInfNanPreserve = 4461;

constexpr uint32_t SpvDecorationIndex = 32;
constexpr uint32_t SpvDecorationXfbBuffer = 36;
constexpr uint32_t SpvDecorationXfbStride = 37;

constexpr uint32_t SpvStorageClassWorkgroup = 4;
constexpr uint32_t SpvStorageClassStorageBuffer = 12;

/* Images. */
constexpr uint32_t SpvOpSampledImage = 86;
constexpr uint32_t SpvOpImageSampleImplicitLod = 87;
constexpr uint32_t SpvOpImageSampleExplicitLod = 88;
constexpr uint32_t SpvOpImageSampleDrefImplicitLod = 89;
constexpr uint32_t SpvOpImageSampleDrefExplicitLod = 90;
constexpr uint32_t SpvOpImageFetch = 95;
constexpr uint32_t SpvOpImage = 100;
constexpr uint32_t SpvOpImageGather = 96;
constexpr uint32_t SpvOpImageDrefGather = 97;
constexpr uint32_t SpvOpImageQuerySizeLod = 103;
constexpr uint32_t SpvOpImageQuerySize = 104;
constexpr uint32_t SpvOpImageQueryLod = 105;
constexpr uint32_t SpvOpImageQueryLevels = 106;
constexpr uint32_t SpvOpImageQuerySamples = 107;
constexpr uint32_t SpvImageOperandsBias = 0x1;
constexpr uint32_t SpvImageOperandsLod = 0x2;
constexpr uint32_t SpvImageOperandsGrad = 0x4;
constexpr uint32_t SpvImageOperandsConstOffset = 0x8;
constexpr uint32_t SpvImageOperandsOffset = 0x10;
constexpr uint32_t SpvImageOperandsSample = 0x40;
constexpr uint32_t SpvImageOperandsMinLod = 0x80;

constexpr uint32_t SpvOpImageRead = 98;
constexpr uint32_t SpvOpImageWrite = 99;
constexpr uint32_t SpvOpImageTexelPointer = 60;
constexpr uint32_t SpvOpAtomicExchange = 229;
constexpr uint32_t SpvOpAtomicCompareExchange = 230;
constexpr uint32_t SpvOpAtomicIAdd = 234;
constexpr uint32_t SpvOpAtomicISub = 235;
constexpr uint32_t SpvOpAtomicSMin = 236;
constexpr uint32_t SpvOpAtomicUMin = 237;
constexpr uint32_t SpvOpAtomicSMax = 238;
constexpr uint32_t SpvOpAtomicUMax = 239;
constexpr uint32_t SpvOpAtomicAnd = 240;
constexpr uint32_t SpvOpAtomicOr = 241;
constexpr uint32_t SpvOpAtomicXor = 242;
constexpr uint32_t SpvDecorationCoherent = 23;

/* Doubles and tessellation. */
constexpr uint32_t SpvOpFConvert = 115;
constexpr uint32_t SpvBuiltInTessLevelOuter = 11;
constexpr uint32_t SpvBuiltInTessLevelInner = 12;
constexpr uint32_t SpvBuiltInTessCoord = 13;
constexpr uint32_t SpvModeSpacingEqual = 1;
constexpr uint32_t SpvModeSpacingFractionalEven = 2;
constexpr uint32_t SpvModeSpacingFractionalOdd = 3;
constexpr uint32_t SpvModeVertexOrderCw = 4;
constexpr uint32_t SpvModeVertexOrderCcw = 5;
constexpr uint32_t SpvModePointMode = 10;
constexpr uint32_t SpvModeQuads = 24;
constexpr uint32_t SpvModeIsolines = 25;
constexpr uint32_t SpvOpUConvert = 113;
constexpr uint32_t SpvOpUGreaterThan = 172;
constexpr uint32_t SpvOpReturnValue = 254;
constexpr uint32_t SpvOpLogicalNot = 168;
