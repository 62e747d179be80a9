/*
 * spirvNumbers.h --
 *
 *    The SPIR-V numbers this system writes and reads: opcodes, decorations,
 *    storage classes, capabilities, built-ins, execution modes, image
 *    formats, dimensions and operands, under the names of the SPIR-V
 *    grammar. The one place they are spelt: the builder, the URGO
 *    translator and the Vulkan renderer's module transformer include it.
 */
#pragma once

#include <stdint.h>

/* Opcodes, decorations and enumerants the builder and its users write. */
enum {
   /* An instruction's first word holds its word count in the high 16 bits and one of these opcodes
      in the low 16. A four-word SpvOpTypeInt therefore starts with 4 << 16 | 21, or 0x00040015.
      The values are fixed by the standard, so changing one changes what an emitted module means. */
   SpvOpNop = 0,
   SpvOpUndef = 1,
   SpvOpName = 5,
   SpvOpMemberName = 6,
   SpvOpString = 7,
   SpvOpExtension = 10,
   SpvOpExtInstImport = 11,
   SpvOpExtInst = 12,
   SpvOpMemoryModel = 14,
   SpvOpEntryPoint = 15,
   SpvOpExecutionMode = 16,
   SpvOpCapability = 17,
   /* Scalar and vector types must be declared once per distinct set of operands, so a writer has
      to reuse the first id. Structs and arrays may be repeated, since two with the same members
      can carry different Offset or ArrayStride decorations. */
   SpvOpTypeVoid = 19,
   SpvOpTypeBool = 20,
   SpvOpTypeInt = 21,
   SpvOpTypeFloat = 22,
   SpvOpTypeVector = 23,
   SpvOpTypeImage = 25,
   SpvOpTypeSampler = 26,
   SpvOpTypeSampledImage = 27,
   SpvOpTypeArray = 28,
   SpvOpTypeStruct = 30,
   SpvOpTypePointer = 32,
   SpvOpTypeFunction = 33,
   SpvOpConstantTrue = 41,
   SpvOpConstantFalse = 42,
   /* A 64-bit literal takes two words, low-order word first, so the instruction is one word longer
      than for a 32-bit type. */
   SpvOpConstant = 43,
   SpvOpConstantComposite = 44,
   SpvOpFunction = 54,
   SpvOpFunctionEnd = 56,
   SpvOpVariable = 59,
   SpvOpLoad = 61,
   SpvOpStore = 62,
   SpvOpAccessChain = 65,
   SpvOpDecorate = 71,
   SpvOpMemberDecorate = 72,
   /* The literal indices count through both source vectors in a row: with two four-component
      sources, index 5 picks the second component of the second one. */
   SpvOpVectorShuffle = 79,
   SpvOpCompositeConstruct = 80,
   SpvOpCompositeExtract = 81,
   SpvOpIAdd = 128,
   SpvOpFAdd = 129,
   SpvOpFMul = 133,
   SpvOpIEqual = 170,
   SpvOpSLessThan = 177,
   /* A merge instruction must stand directly before the branch that ends its block; nothing may be
      inserted between the two. */
   SpvOpLoopMerge = 246,
   SpvOpSelectionMerge = 247,
   /* A block runs from its label to exactly one terminator. The terminators here are 249 to 255,
      counting SpvOpReturnValue further down, but SpvOpTerminateInvocation is 4416, so a range test
      on the low numbers alone misses it. */
   SpvOpLabel = 248,
   SpvOpBranch = 249,
   SpvOpBranchConditional = 250,
   SpvOpSwitch = 251,
   SpvOpKill = 252,
   SpvOpReturn = 253,
   SpvOpUnreachable = 255,
};

/* The number of operands after the decoration depends on which it is: Flat has none, while
   Location and Offset carry one literal word. */
enum {
   SpvDecorationBlock = 2,
   SpvDecorationArrayStride = 6,
   SpvDecorationBuiltIn = 11,
   SpvDecorationNoPerspective = 13,
   SpvDecorationFlat = 14,
   SpvDecorationPatch = 15,
   SpvDecorationCentroid = 16,
   SpvDecorationSample = 17,
   SpvDecorationStream = 29,
   SpvDecorationLocation = 30,
   SpvDecorationComponent = 31,
   SpvDecorationBinding = 33,
   SpvDecorationDescriptorSet = 34,
   SpvDecorationOffset = 35,
};

/* The parser's pointer record in spirvParse.h gives the storage class 4 bits. The largest value in
   this header is 12, so all of them fit; one above 15 would not. */
enum {
   SpvStorageClassUniformConstant = 0,
   SpvStorageClassInput = 1,
   SpvStorageClassUniform = 2,
   SpvStorageClassOutput = 3,
   SpvStorageClassPrivate = 6,
   SpvStorageClassFunction = 7,
   SpvStorageClassPushConstant = 9,
   SpvStorageClassImage = 11,
};

/* SPIR-V ImageFormat. */
enum {
   /* The image record in spirvParse.h keeps the format in bits 15-20, room for 0 to 63, and the
      highest value here is 39. Rgba8 lands there as 4 << 15, or 0x20000. */
   SpvImageFormatUnknown = 0,
   SpvImageFormatRgba32f = 1,
   SpvImageFormatRgba16f = 2,
   SpvImageFormatR32f = 3,
   SpvImageFormatRgba8 = 4,
   SpvImageFormatRgba8Snorm = 5,
   SpvImageFormatRg32f = 6,
   SpvImageFormatRg16f = 7,
   SpvImageFormatR11fG11fB10f = 8,
   SpvImageFormatR16f = 9,
   SpvImageFormatRgba16 = 10,
   SpvImageFormatRgb10A2 = 11,
   SpvImageFormatRg16 = 12,
   SpvImageFormatRg8 = 13,
   SpvImageFormatR16 = 14,
   SpvImageFormatR8 = 15,
   SpvImageFormatRgba16Snorm = 16,
   SpvImageFormatRg16Snorm = 17,
   SpvImageFormatRg8Snorm = 18,
   SpvImageFormatR16Snorm = 19,
   SpvImageFormatR8Snorm = 20,
   SpvImageFormatRgba32i = 21,
   SpvImageFormatRgba16i = 22,
   SpvImageFormatRgba8i = 23,
   SpvImageFormatR32i = 24,
   SpvImageFormatRg32i = 25,
   SpvImageFormatRg16i = 26,
   SpvImageFormatRg8i = 27,
   SpvImageFormatR16i = 28,
   SpvImageFormatR8i = 29,
   SpvImageFormatRgba32ui = 30,
   SpvImageFormatRgba16ui = 31,
   SpvImageFormatRgba8ui = 32,
   SpvImageFormatR32ui = 33,
   SpvImageFormatRgb10a2ui = 34,
   SpvImageFormatRg32ui = 35,
   SpvImageFormatRg16ui = 36,
   SpvImageFormatRg8ui = 37,
   SpvImageFormatR16ui = 38,
   SpvImageFormatR8ui = 39,
};

/* SPIR-V Dim. */
enum {
   /* The image record keeps this in bits 6-8, so values up to 7 fit; SpvDimCube becomes 3 << 6, or
      192. */
   SpvDim1D = 0,
   SpvDim2D = 1,
   SpvDim3D = 2,
   SpvDimCube = 3,
   SpvDimRect = 4,
   SpvDimBuffer = 5,
};

constexpr uint32_t SpvOpFunctionParameter = 55;
constexpr uint32_t SpvOpFunctionCall = 57;
constexpr uint32_t SpvOpCompositeInsert = 82;
/* Float to integer conversion drops the fraction, so 3.9 becomes 3. The result is undefined when
   the value does not fit the target type, so code that needs saturation must clamp first. */
constexpr uint32_t SpvOpConvertFToU = 109;
constexpr uint32_t SpvOpConvertFToS = 110;
constexpr uint32_t SpvOpConvertSToF = 111;
constexpr uint32_t SpvOpConvertUToF = 112;
/* Keeps the bits and changes only the type: float 1.0 becomes 0x3F800000, where SpvOpConvertFToU
   would give 1. */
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
/* The four extended operations return a two-member struct that must be taken apart with
   SpvOpCompositeExtract. Here the members are the low word, then the carry: 0xFFFFFFFF + 2 gives 1
   and 1. */
constexpr uint32_t SpvOpIAddCarry = 149;
constexpr uint32_t SpvOpISubBorrow = 150;
/* The low half comes first, then the high half: 0x80000000 * 4 gives 0 and 2. */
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
/* Unordered comparisons are true when an operand is NaN and ordered ones are false. This is the
   form that matches the C operator !=, for which NaN differs from itself. */
constexpr uint32_t SpvOpFUnordNotEqual = 183;
constexpr uint32_t SpvOpFOrdLessThan = 184;
constexpr uint32_t SpvOpFOrdGreaterThanEqual = 190;
/* A shift count equal to or above the operand's width gives an undefined result. Where only the
   low five bits should count, they must be masked first, so that 33 becomes 33 & 31, or 1. */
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
/* The Fine and Coarse forms need SpvCapDerivativeControl declared; the plain SpvOpDPdx and
   SpvOpDPdy do not. */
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
/* Unlike SpvOpKill this does not end the block: the invocation carries on as a helper, so
   instructions may follow and a terminator is still required. It depends on
   SpvCapDemoteToHelperInvocationEXT. */
constexpr uint32_t SpvOpDemoteToHelperInvocationEXT = 5380;


constexpr uint32_t SpvCapShader = 1;
constexpr uint32_t SpvCapGeometry = 2;
constexpr uint32_t SpvCapTessellation = 3;
constexpr uint32_t SpvCapFloat64 = 10;
constexpr uint32_t SpvCapInt64 = 11;
constexpr uint32_t SpvCapGeometryPointSize = 24;
constexpr uint32_t SpvCapImageGatherExtended = 25;
constexpr uint32_t SpvCapClipDistance = 32;
constexpr uint32_t SpvCapCullDistance = 33;
/* Covers cube arrays used as storage images; sampled ones need only SpvCapSampledCubeArray. */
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
constexpr uint32_t SpvCapShaderViewportIndexLayerEXT = 5254;
/* The capability is 4466 and the execution mode of the same name is 4461. A module needs both, and
   the two are not interchangeable. */
constexpr uint32_t SpvCapSignedZeroInfNanPreserve = 4466;
constexpr uint32_t SpvCapDemoteToHelperInvocationEXT = 5379;

/* BuiltIn. */
constexpr uint32_t SpvBuiltInPosition = 0;
constexpr uint32_t SpvBuiltInPointSize = 1;
constexpr uint32_t SpvBuiltInClipDistance = 3;
constexpr uint32_t SpvBuiltInCullDistance = 4;
constexpr uint32_t SpvBuiltInPrimitiveId = 7;
constexpr uint32_t SpvBuiltInInvocationId = 8;
constexpr uint32_t SpvBuiltInLayer = 9;
constexpr uint32_t SpvBuiltInViewportIndex = 10;
constexpr uint32_t SpvBuiltInFragCoord = 15;
constexpr uint32_t SpvBuiltInFrontFacing = 17;
constexpr uint32_t SpvBuiltInSampleId = 18;
constexpr uint32_t SpvBuiltInSampleMask = 20;
constexpr uint32_t SpvBuiltInFragDepth = 22;
constexpr uint32_t SpvBuiltInWorkgroupId = 26;
constexpr uint32_t SpvBuiltInLocalInvocationId = 27;
constexpr uint32_t SpvBuiltInGlobalInvocationId = 28;
constexpr uint32_t SpvBuiltInLocalInvocationIndex = 29;
/* In Vulkan this already includes the draw's base: a non-indexed draw whose first vertex is 100
   starts at 100. A zero-based number needs SpvBuiltInBaseVertex subtracted, and likewise
   SpvBuiltInBaseInstance for the instance index. */
constexpr uint32_t SpvBuiltInVertexIndex = 42;
constexpr uint32_t SpvBuiltInInstanceIndex = 43;
/* Decoration records in spirvParse.h hold a built-in in 16 bits and reserve 0xffff and 0xfffe as
   markers. The largest value here, 4425, stays well clear of both. */
constexpr uint32_t SpvBuiltInBaseVertex = 4424;
constexpr uint32_t SpvBuiltInBaseInstance = 4425;

/* ExecutionMode. */
constexpr uint32_t SpvModeInvocations = 0;
constexpr uint32_t SpvModeXfb = 11;
/* Vulkan requires this mode on every fragment entry point. */
constexpr uint32_t SpvModeOriginUpperLeft = 7;
constexpr uint32_t SpvModeEarlyFragmentTests = 9;
constexpr uint32_t SpvModeDepthReplacing = 12;
/* A promise about the direction in which the shader moves depth; it is declared along with
   SpvModeDepthReplacing, not in place of it. */
constexpr uint32_t SpvModeDepthGreater = 14;
constexpr uint32_t SpvModeDepthLess = 15;
constexpr uint32_t SpvModeLocalSize = 17;
constexpr uint32_t SpvModeInputPoints = 19;
constexpr uint32_t SpvModeInputLines = 20;
constexpr uint32_t SpvModeInputLinesAdjacency = 21;
/* Shared by geometry input and tessellation, which is why the name has no Input prefix. */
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
/* Implicit level of detail comes from derivatives, so stages without them, such as vertex, must
   use the explicit form with a Lod or Grad operand. */
constexpr uint32_t SpvOpImageSampleImplicitLod = 87;
constexpr uint32_t SpvOpImageSampleExplicitLod = 88;
constexpr uint32_t SpvOpImageSampleDrefImplicitLod = 89;
constexpr uint32_t SpvOpImageSampleDrefExplicitLod = 90;
/* Takes integer texel coordinates and an image without a sampler; SpvOpImage gets that image out
   of a combined sampled image. */
constexpr uint32_t SpvOpImageFetch = 95;
constexpr uint32_t SpvOpImage = 100;
constexpr uint32_t SpvOpImageGather = 96;
constexpr uint32_t SpvOpImageDrefGather = 97;
constexpr uint32_t SpvOpImageQuerySizeLod = 103;
constexpr uint32_t SpvOpImageQuerySize = 104;
constexpr uint32_t SpvOpImageQueryLod = 105;
constexpr uint32_t SpvOpImageQueryLevels = 106;
constexpr uint32_t SpvOpImageQuerySamples = 107;
/* These are mask bits that may be combined, and their operands follow from the lowest bit up. Lod
   with ConstOffset is 0x2 | 0x8, or 0xA, followed by the level and then the offset. */
constexpr uint32_t SpvImageOperandsBias = 0x1;
constexpr uint32_t SpvImageOperandsLod = 0x2;
constexpr uint32_t SpvImageOperandsGrad = 0x4;
constexpr uint32_t SpvImageOperandsConstOffset = 0x8;
constexpr uint32_t SpvImageOperandsOffset = 0x10;
constexpr uint32_t SpvImageOperandsSample = 0x40;
constexpr uint32_t SpvImageOperandsMinLod = 0x80;

constexpr uint32_t SpvOpImageRead = 98;
constexpr uint32_t SpvOpImageWrite = 99;
/* Yields a pointer to one texel that only atomic instructions may use; plain loads and stores do
   not accept it. */
constexpr uint32_t SpvOpImageTexelPointer = 60;
constexpr uint32_t SpvOpAtomicExchange = 229;
/* The new value comes before the comparator in the operand list, the reverse of many source
   languages. */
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
/* The outer levels are an array of four floats and the inner levels an array of two, even for
   domains that use fewer, and both need the Patch decoration. */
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

/* Read or rewritten by the Vulkan renderer's module transformer. */
constexpr uint32_t SpvOpCopyObject = 83;
/* A position applies to the instructions after it until the next SpvOpLine, SpvOpNoLine or the end
   of the block, so moving instructions can change the source line they report. */
constexpr uint32_t SpvOpLine = 8;
constexpr uint32_t SpvOpNoLine = 317;
constexpr uint32_t SpvOpCopyMemory = 63;
constexpr uint32_t SpvOpAtomicStore = 228;
constexpr uint32_t SpvOpTerminateInvocation = 4416;
constexpr uint32_t SpvBuiltInPointCoord = 16;
constexpr uint32_t SpvOpAtomicLoad = 227;
constexpr uint32_t SpvOpAtomicIIncrement = 232;
constexpr uint32_t SpvOpAtomicIDecrement = 233;
constexpr uint32_t SpvOpSLessThanEqual = 179;
constexpr uint32_t SpvOpULessThanEqual = 178;
constexpr uint32_t SpvOpConstantNull = 46;
constexpr uint32_t SpvOpInBoundsAccessChain = 66;
/* The extra operands are ids, whereas SpvOpExecutionMode takes literals, so a pass that renumbers
   ids must treat the two differently. */
constexpr uint32_t SpvOpExecutionModeId = 331;
constexpr uint32_t SpvOpSource = 3;
constexpr uint32_t SpvOpSourceContinued = 2;
constexpr uint32_t SpvOpSourceExtension = 4;
constexpr uint32_t SpvOpModuleProcessed = 330;
/* Decorations placed on a group reach their targets only through SpvOpGroupDecorate or
   SpvOpGroupMemberDecorate; looking only for SpvOpDecorate on the target id would miss them. */
constexpr uint32_t SpvOpDecorationGroup = 73;
constexpr uint32_t SpvOpGroupDecorate = 74;
constexpr uint32_t SpvOpGroupMemberDecorate = 75;
/* As with SpvOpExecutionModeId, the operands after the decoration are ids and not literals. */
constexpr uint32_t SpvOpDecorateId = 332;
