/*
 * urgo2spirv.h --
 *
 *    What a translation of an URGO program into SPIR-V takes besides the
 *    program: device options and limits, the stage's binding layout, the
 *    extra-constant bases and the pipeline-variant key; the shader
 *    description Shim3D hands to its backend; and the descriptor set of
 *    each stage, shared by the translator and the Vulkan renderer.
 *
 *    The key is compared byte for byte over its first 384 bytes, so it is
 *    zero-filled before its fields are set and its layout is fixed:
 *
 *      offset  size  stage       meaning
 *      0       32    VERT        component type of input registers 0-31
 *      0       8     FRAG        component type of render targets 0-7
 *      8       2     FRAG        fixed coverage value
 *      10      1     FRAG        rasterizer sample count for SAMPLE_INFO
 *      11      1     FRAG        rasterizer sample count for SAMPLE_POS
 *      12      1     FRAG        dual-source blending
 *      13      1     FRAG        sRGB render-target mask
 *      14      1     FRAG        alpha-replicate render-target mask
 *      16      4     FRAG        point-coordinate input mask
 *      16      4     HULL, DOMA  control-point register mask
 *      20      4     HULL, DOMA  per-vertex patch mask
 *      24      1     HULL, DOMA  patch register count
 *      25      1     HULL, DOMA  patch location base
 *      32      4     VERT        vertex-input mask
 *      36      4     VERT        w-fill mask
 *      40      1     VERT        number of vertex-fetch attributes
 *      41      32    VERT        input register of each fetch attribute
 *      73      32    VERT        vertex buffer of each fetch attribute
 *      105     8     VERT        per buffer: 1 per vertex, 0 per instance
 *      116     32    VERT        per buffer: instance step rate
 *      152     16    all         resource mask (128 bits, low word first)
 *      168     4     all         combined-sampler mask
 *      176     16    all         non-standard sample positions
 *      192     16    all         multisampled-view mask
 *      208     16    all         arrayed-view mask
 *      224     16    all         forced-float mask
 *      240     16    all         minimum-LOD mask
 *      256     2     all         number of stream-output declarations
 *      258     1     all         draws points
 *      259     1     all         vec4s of extra constants
 *      260     1     all         resources in the minimum-LOD mask
 *      261     1     all         push-constant mask
 *      262     1     all         capture UAV slot, -1 none
 *      264     2     all         push-constant base offset
 *      266     2     all         push-constant block size
 *      268     64    all         surface format of each UAV
 *      336     8     all         sliced-3D UAV mask
 *      344     8     all         UAV mask
 *      352     8     all         texel-buffer UAV mask
 *      360     8     all         UAV counter mask
 *      368     16    all         dropped-input mask, bit 4r + c
 *      384     8     all         stream-output declaration
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "urgoScan.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Urgo2SpirvOptions {
   uint8_t float64;
   uint8_t int64;
   uint8_t unused2;
   uint8_t floatControls;
   uint8_t viewportIndexLayer; /* vertex and domain stages may write Layer and ViewportIndex */
   uint8_t nvidiaClamp;
   uint8_t negateAsSubtraction;
   uint8_t explicitFloatToIntClamp;
   uint32_t maxVertexInputAttributes;
   uint32_t maxVertexInputAttributeOffset;
   uint32_t maxVertexOutputComponents;
   uint32_t maxFragmentOutputAttachments;
   uint32_t maxFragmentInputComponents;
   uint32_t maxGeometryInputComponents;
   uint32_t maxGeometryTotalOutputComponents;
   uint32_t maxGeometryOutputVertices;
   uint32_t maxGeometryOutputComponents;
   uint32_t maxGeometryShaderInvocations;
   uint32_t maxTessellationGenerationLevel;
   uint32_t maxTessellationPatchSize;
   uint32_t maxTessControlPerVertexInputComponents;
   uint32_t maxTessControlPerVertexOutputComponents;
   uint32_t maxTessControlPerPatchOutputComponents;
   uint32_t maxTessControlTotalOutputComponents;
   uint32_t maxTessEvaluationInputComponents;
   uint32_t maxTessEvaluationOutputComponents;
   uint32_t transformFeedbackLimits[4];   /* [2] per stream, [3] per buffer, bytes */
   uint8_t privateInstructions;
   uint8_t checkRelativeCBReads;
   uint8_t demoteAvailable;
   uint8_t fractByFloor;
   uint8_t movcByMasks;
   uint8_t flushBeforeRounding;
} Urgo2SpirvOptions;

/* The internal constant buffers, in the order of their sizes and bases. */
enum {
   URGO2SPIRV_CB_FLOAT = 0,
   URGO2SPIRV_CB_SCRATCH = 1,
   URGO2SPIRV_CB_BOOL = 2,
   URGO2SPIRV_CB_INT = 3,
   URGO2SPIRV_CB_EXTRA = 4,
   URGO2SPIRV_BASE_IMAGE = 5,
   URGO2SPIRV_BASE_BUFFER = 6,
   URGO2SPIRV_BASE_SAMPLER = 7,
   URGO2SPIRV_BASE_IMAGE_UAV = 8,
   URGO2SPIRV_BASE_TEXEL_UAV = 9,
};

typedef struct Urgo2SpirvBindings {
   uint16_t internalSizes[5];   /* vec4s; 0 = not present */
   uint8_t bases[10];
   uint16_t uavCounterBase;
   uint16_t vertexFetchBase;
} Urgo2SpirvBindings;

/* Vec4 indices into the 'extra' buffer where each table starts, -1 absent. */
typedef struct Urgo2SpirvExtraBases {
   int32_t cbSizes;
   int32_t minLodClamps;
   int32_t slicedUAVRanges;
} Urgo2SpirvExtraBases;

typedef struct Urgo2SpirvStreamOutputEntry {
   uint8_t outputBuffer;
   uint8_t reg;
   uint8_t componentMask;
   uint8_t stream;
} Urgo2SpirvStreamOutputEntry;

#define URGO2SPIRV_MAX_STREAM_OUTPUT_ENTRIES 512

/*
 * The stream-output declaration a key points to; reference-counted by its
 * owner. Everything behind the count takes part in key comparison.
 */
typedef struct Urgo2SpirvStreamOutput {
   uint32_t refCount;
   uint32_t entryCount;
   uint16_t bufferMask;
   uint8_t numBuffers;
   uint8_t rasterizedStream;    /* above 3: none rasterized */
   uint16_t strides[4];
   Urgo2SpirvStreamOutputEntry entries[URGO2SPIRV_MAX_STREAM_OUTPUT_ENTRIES];
} Urgo2SpirvStreamOutput;

typedef struct Urgo2SpirvKey {
   union {
      uint8_t vsInputTypes[32];
      struct {
         uint8_t psOutputTypes[8];
         uint16_t fixedCoverage;
         uint8_t rasterizerSampleInfoCount;
         uint8_t rasterizerSamplePosCount;
         uint8_t dualSourceBlend;
         uint8_t srgbMask;
         uint8_t alphaReplicateMask;
         uint8_t pad15;
         uint32_t pointCoordMask;
      } ps;
      struct {
         uint8_t pad0[16];
         uint32_t controlPointMask;
         uint32_t perVertexPatchMask;
         uint8_t patchCount;
         uint8_t patchLocationBase;
      } ts;
      struct {
         /* Registers per vertex in the capture buffer, as the vertex shader wrote them. */
         uint8_t captureRegisters;
      } gs;
   } stage;
   uint32_t vertexInputMask;
   uint32_t wFillMask;
   uint8_t fetchCount;
   uint8_t fetchRegister[32];
   uint8_t fetchBuffer[32];
   uint8_t bufferPerVertex[8];
   uint8_t pad113[3];
   uint32_t instanceStepRate[8];
   uint8_t pad148[4];
   uint64_t resourceMask[2];
   uint32_t combinedSamplerMask;
   uint8_t pad172[4];
   uint64_t nonStandardPositionMask[2];
   uint64_t multisampledMask[2];
   uint64_t arrayedMask[2];
   uint64_t forcedFloatMask[2];
   uint64_t minLodMask[2];
   uint16_t streamOutputCount;
   uint8_t drawsPoints;
   uint8_t extraConstantVec4s;
   uint8_t minLodCount;
   uint8_t pushConstantMask;
   int8_t captureUAV;
   uint8_t pad263;
   uint16_t pushConstantOffset;
   uint16_t pushConstantSize;
   uint8_t uavFormats[64];
   uint8_t pad332[4];
   uint64_t sliced3DUAVMask;
   uint64_t uavMask;
   uint64_t texelBufferUAVMask;
   uint64_t uavCounterMask;
   uint64_t droppedInputMask[2];
   Urgo2SpirvStreamOutput *streamOutput;
} Urgo2SpirvKey;

/* The part of a key compared byte for byte. */
#define URGO2SPIRV_KEY_COMPARED_BYTES 384

/* What Shim3D hands to its backend's DefineShaderSPIRV slot. */
typedef struct SPIRVShaderInfo {
   uint32_t stage;
   UrgoScanInfo scanInfo;
   uint8_t *interfaceMap;        /* owned, memory kind "Shim3DEmit" */
   uint32_t interfaceMapLength;
   uint32_t *moduleWords;        /* set only for the backend call */
   uint32_t moduleSize;          /* bytes */
} SPIRVShaderInfo;

SPIRVShaderInfo *SPIRVShaderInfo_Create(uint32_t stage);
void SPIRVShaderInfo_Free(SPIRVShaderInfo *info);
uint32_t Urgo2Spirv_DescriptorSet(uint32_t stage);

/*
 * Translates one URGO program into a SPIR-V 1.3 module. Returns the words
 * (general-purpose heap, the caller frees them) and their size in bytes,
 * or NULL and 0 when the program cannot be translated.
 */
uint32_t *Urgo2Spirv_Translate(uint32_t shaderId, uint32_t stage, const uint32_t *program,
                               const UrgoScanInfo *scan, const Urgo2SpirvBindings *bindings,
                               const Urgo2SpirvKey *key, const UrgoInterface *iface,
                               const Urgo2SpirvExtraBases *extraBases,
                               const Urgo2SpirvOptions *options, uint32_t *sizeBytes);
uint32_t Urgo2Spirv_ImageDim(uint32_t kind);
/*
 * The URGO dimension of a resource declared as 'declared' when the view
 * bound to it is multisampled or arrayed (or neither): the translator's
 * resource kind and the Vulkan renderer's variant transformer both use it.
 */
uint32_t Urgo2Spirv_ViewDimension(uint32_t declared, bool multisampled, bool arrayed);

/*
 * Marks every vertex input as fed and every render target as float, for
 * callers that translate once and retype or drop per draw later.
 */
void Urgo2Spirv_KeyFeedAll(Urgo2SpirvKey *key);

#ifdef __cplusplus
}

static_assert(sizeof(Urgo2SpirvKey) == 392, "the key is 392 bytes");
static_assert(offsetof(Urgo2SpirvKey, streamOutput) == 384, "the pointer follows the compared bytes");
static_assert(offsetof(Urgo2SpirvKey, vertexInputMask) == 32);
static_assert(offsetof(Urgo2SpirvKey, fetchRegister) == 41);
static_assert(offsetof(Urgo2SpirvKey, fetchBuffer) == 73);
static_assert(offsetof(Urgo2SpirvKey, bufferPerVertex) == 105);
static_assert(offsetof(Urgo2SpirvKey, instanceStepRate) == 116);
static_assert(offsetof(Urgo2SpirvKey, resourceMask) == 152);
static_assert(offsetof(Urgo2SpirvKey, combinedSamplerMask) == 168);
static_assert(offsetof(Urgo2SpirvKey, nonStandardPositionMask) == 176);
static_assert(offsetof(Urgo2SpirvKey, minLodMask) == 240);
static_assert(offsetof(Urgo2SpirvKey, streamOutputCount) == 256);
static_assert(offsetof(Urgo2SpirvKey, captureUAV) == 262);
static_assert(offsetof(Urgo2SpirvKey, pushConstantOffset) == 264);
static_assert(offsetof(Urgo2SpirvKey, uavFormats) == 268);
static_assert(offsetof(Urgo2SpirvKey, sliced3DUAVMask) == 336);
static_assert(offsetof(Urgo2SpirvKey, uavCounterMask) == 360);
static_assert(offsetof(Urgo2SpirvKey, droppedInputMask) == 368);
static_assert(offsetof(Urgo2SpirvKey, stage.ps.fixedCoverage) == 8);
static_assert(offsetof(Urgo2SpirvKey, stage.ps.pointCoordMask) == 16);
static_assert(offsetof(Urgo2SpirvKey, stage.ts.perVertexPatchMask) == 20);
static_assert(offsetof(Urgo2SpirvKey, stage.ts.patchLocationBase) == 25);
static_assert(sizeof(Urgo2SpirvStreamOutput) == 2068, "stream-output declaration is 2,068 bytes");
static_assert(offsetof(Urgo2SpirvStreamOutput, entries) == 20);
static_assert(sizeof(Urgo2SpirvBindings) == 24);
static_assert(sizeof(Urgo2SpirvExtraBases) == 12);
#endif
