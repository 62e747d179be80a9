/*
 * vkrShader.h --
 *
 *    Shader records of the Vulkan renderer and the keys that pick their
 *    variants. A guest shader is translated once per combination of the
 *    draw-time state that changes its code; that state is gathered per
 *    stage into a VKRShaderKey, compared byte for byte. The key has the
 *    layout of Urgo2SpirvKey, the translator's own view of it.
 *
 *    Renderer thread only.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "urgo2spirv.h"
#include "urgoScan.h"
#include "vkrStreamOut.h"
#include "vkrUtil.h"

struct VKRDevice;
struct VKRView;
struct VKRShaderVariant;
struct VKRDescriptorLayout;
struct Shim3DState;

enum { VKR_SHADER_KEY_BYTES = 384, VKR_NO_PATCH_SLOT = 255 };

/* Bits of pushKinds and constKinds. */
enum {
   VKR_CONST_KIND_CONST = 0x1,
   VKR_CONST_KIND_SCRATCH = 0x2,
   VKR_CONST_KIND_BOOL = 0x4,
   VKR_CONST_KIND_INT = 0x8,
   VKR_CONST_KIND_EXTRA = 0x10,
};

/* viewBits rows. */
enum {
   VKR_VIEWBITS_CENTER = 0,
   VKR_VIEWBITS_MULTISAMPLED = 1,
   VKR_VIEWBITS_ARRAYED = 2,
   VKR_VIEWBITS_UINT8_AS_UNORM = 3,
   VKR_VIEWBITS_MINLOD = 4,
};

/* Byte offsets in the stage area. */
enum {
   VKR_KEY_PS_SAMPLE_INFO = 10,
   VKR_KEY_PS_SAMPLE_POS = 11,
   VKR_KEY_PS_DUAL_SOURCE = 12,
   VKR_KEY_PS_SRGB = 13,
   VKR_KEY_PS_ALPHA_ONLY = 14,
};

struct VKRShaderKey {
   union {
      uint8_t bytes[32];
      struct {
         uint8_t targetClass[8];
         uint16_t coverage;
         uint8_t sampleInfoCount;
         uint8_t samplePosCount;
         uint8_t dualSource;
         uint8_t srgbTargets;
         uint8_t alphaOnlyTargets;
         uint8_t pad15;
         uint32_t pointSpriteMask;
      } ps;
      struct {
         uint8_t pad0[16];
         uint32_t controlPointMask;
         uint32_t highRegisterMask;
         uint8_t patchConstantCount;
         uint8_t copiedControlPoints;
      } hs;
      struct {
         uint8_t captureRegisters;
      } gs;
   } stageArea;
   uint32_t fedInputs;
   uint32_t inputFlags;
   uint8_t emulatedCount;
   uint8_t emulatedRegister[32];
   uint8_t emulatedSlotIndex[32];
   uint8_t slotPerVertex[8];
   uint8_t gap113[3];
   uint32_t slotStepRate[8];
   uint8_t gap148[4];
   uint64_t boundResources[2];
   uint32_t ycbcrSlot0;
   uint8_t gap172[4];
   uint32_t viewBits[20];   /* five 128-bit masks, VKR_VIEWBITS_* */
   uint16_t streamOutCount;
   uint8_t pointMode;
   uint8_t extraConstantRegs;
   uint8_t minLodCount;
   uint8_t pushKinds;
   uint8_t patchSlot;
   uint8_t gap263;
   uint16_t pushOffset;
   uint16_t pushSize;
   uint8_t uavFormat[64];
   uint8_t gap332[4];
   uint64_t uav3DSlices;
   uint64_t uavMask;
   uint64_t uavBufferMask;
   uint64_t uavCounterMask;
   uint64_t unlinkedInputs[2];
   /* Travels beside the compared bytes. */
   VKRStreamOutput *streamOut;
};
static_assert(sizeof(VKRShaderKey) == sizeof(Urgo2SpirvKey));
static_assert(offsetof(VKRShaderKey, fedInputs) == offsetof(Urgo2SpirvKey, vertexInputMask));
static_assert(offsetof(VKRShaderKey, emulatedRegister) == offsetof(Urgo2SpirvKey, fetchRegister));
static_assert(offsetof(VKRShaderKey, slotStepRate) == offsetof(Urgo2SpirvKey, instanceStepRate));
static_assert(offsetof(VKRShaderKey, boundResources) == offsetof(Urgo2SpirvKey, resourceMask));
static_assert(offsetof(VKRShaderKey, viewBits) == 176);
static_assert(offsetof(VKRShaderKey, streamOutCount) == offsetof(Urgo2SpirvKey, streamOutputCount));
static_assert(offsetof(VKRShaderKey, patchSlot) == offsetof(Urgo2SpirvKey, captureUAV));
static_assert(offsetof(VKRShaderKey, pushOffset) == offsetof(Urgo2SpirvKey, pushConstantOffset));
static_assert(offsetof(VKRShaderKey, uavFormat) == offsetof(Urgo2SpirvKey, uavFormats));
static_assert(offsetof(VKRShaderKey, uav3DSlices) == offsetof(Urgo2SpirvKey, sliced3DUAVMask));
static_assert(offsetof(VKRShaderKey, uavCounterMask) == offsetof(Urgo2SpirvKey, uavCounterMask));
static_assert(offsetof(VKRShaderKey, unlinkedInputs) == offsetof(Urgo2SpirvKey, droppedInputMask));
static_assert(offsetof(VKRShaderKey, streamOut) == VKR_SHADER_KEY_BYTES);
static_assert(offsetof(VKRShaderKey, stageArea.ps.pointSpriteMask) == 16);
static_assert(offsetof(VKRShaderKey, stageArea.hs.copiedControlPoints) == 25);
static_assert(offsetof(VKRShaderKey, stageArea.gs.captureRegisters) ==
              offsetof(Urgo2SpirvKey, stage.gs.captureRegisters));

static inline bool
VKRShaderKey_ViewBit(const VKRShaderKey *key, uint32_t row, uint32_t slot)
{
   return (key->viewBits[4 * row + slot / 32] >> (slot % 32)) & 1;
}

static inline bool
VKRShaderKey_ResourceBound(const VKRShaderKey *key, uint32_t slot)
{
   return (key->boundResources[slot / 64] >> (slot % 64)) & 1;
}

struct VKRShader {
   uint32_t id;
   uint32_t stage;            /* URGO_STAGE_* */
   uint32_t fromSpirv;
   void *code;                /* URGO words, or a SPIRVShaderInfo copy */
   UrgoScanInfo scan;
   uint16_t dynCbMask;
   uint8_t inputCount;
   uint8_t outputCount;
   uint8_t samplerCount;
   uint8_t resourceCount;
   uint8_t uavCount;
   uint8_t samplerBindings;
   uint8_t cbCount;
   uint8_t textureCount;
   uint8_t bufferResourceCount;
   uint8_t constKinds;
   uint8_t uav3DCount;
   uint8_t fragmentOutputs;
   uint8_t primitiveInfo;
   uint8_t writesViewportIndex;
   uint8_t writesPointSize;
   uint8_t streamCount;
   uint8_t hullSignature;
   int32_t interfaceMask;
   UrgoInterface interface;
   VKRShaderVariant *variants;
};

struct VKRShaderVariant {
   VKRShader *shader;
   VKRShaderKey key;           /* key.streamOut holds a reference */
   VkShaderModule module;
   uint16_t constRegs[5];
   uint8_t bindingBase[10];
   uint16_t counterBase;
   uint16_t vertexBufferBase;
   uint16_t uniformSlots;
   uint8_t uniformCount;
   uint8_t extraConstantSlot;
   uint8_t hasBindings;
   uint8_t usesLegacyConstants;
   VKRDescriptorLayout *setLayout;
   VKRShaderVariant *next;
   VkPipeline pipeline;
   VkPipelineLayout pipelineLayout;
};

/*
 * The encoder's summary of the bound render targets: format class per
 * target, the fixed coverage value, emulated-sRGB and alpha-only target
 * masks, the attachments' sample count and whether they use the centre
 * sample pattern.
 */
struct VKRRenderTargetSummary {
   uint8_t targetClass[8];
   uint16_t coverage;
   uint8_t srgbTargets;
   uint8_t alphaOnlyTargets;
   uint8_t sampleCount;
   uint8_t centerPattern;
   uint8_t pad[2];
};
static_assert(sizeof(VKRRenderTargetSummary) == 16);

/* What the fragment key reads of the bound blend state; the blend record begins with it. */
struct VKRBlendKeyFacts {
   uint8_t dstAlphaMask;
   uint8_t logicOp;
   uint8_t alphaToCoverage;
   uint8_t dualSource;
};

/* The extra-constant groups, in order; VKR_EXTRA_TOTAL asks for the size. */
enum { VKR_EXTRA_CB_SIZES = 0, VKR_EXTRA_MIN_LOD = 1, VKR_EXTRA_UAV_SLICES = 2,
       VKR_EXTRA_TOTAL = 3 };

int32_t VKRShader_ExtraConstantOffset(uint16_t dynCbMask, uint32_t uav3DCount,
                                      uint32_t minLodCount, uint64_t uav3DSlices,
                                      uint32_t which);
int32_t VKRShader_ExtraConstantGroup(const VKRDevice *dev, const VKRShaderVariant *variant,
                                     uint32_t which);

/* The shared steps. */
void VKRShader_KeyResources(const VKRShader *shader, void *const *views, void *const *uavs,
                            int32_t firstUavSlot, VKRShaderKey *key);
/* Registers per vertex a capturing vertex shader writes: up to its highest output. */
uint32_t VKRShader_CaptureRegisters(const VKRShader *vertexShader);
void VKRShader_MarkUnlinkedInputs(const VKRShader *previous, const VKRShader *shader,
                                  VKRShaderKey *key);
void VKRShader_KeyPushConstants(const VKRDevice *dev, const VKRShader *shader,
                                uint32_t *pushOffset, VKRShaderKey *key);

/* The builders; each fills the whole key. Views and blend state come from dxState. */
void VKRShader_VertexKey(const VKRDevice *dev, const VKRShader *shader,
                         const VKRShader *nextShader, const Shim3DState *dxState,
                         const uint8_t conversionCodes[32], uint32_t fedMask,
                         uint32_t flagMask, uint32_t pointMode, uint32_t *pushOffset,
                         int32_t patchSlot, uint32_t emulatedCount,
                         const uint8_t *emulatedRegisters, const uint8_t *emulatedSlots,
                         const uint32_t distinctSlots[8], const uint8_t perVertex[8],
                         const uint32_t stepRates[8], VKRShaderKey *key);
void VKRShader_PixelKey(const VKRDevice *dev, const VKRShader *shader,
                        const VKRShader *previousShader, const Shim3DState *dxState,
                        const VKRRenderTargetSummary *summary, uint32_t *pushOffset,
                        VKRShaderKey *key);
void VKRShader_GeometryKey(const VKRDevice *dev, const VKRShader *shader,
                           const VKRShader *previousShader, const VKRShader *nextShader,
                           const Shim3DState *dxState,
                           uint32_t pointMode, uint32_t *pushOffset, int32_t patchSlot,
                           VKRShaderKey *key);
void VKRShader_HullKey(const VKRDevice *dev, const VKRShader *shader,
                       const VKRShader *vertexShader, const VKRShader *domainShader,
                       const Shim3DState *dxState,
                       uint32_t *pushOffset, VKRShaderKey *key);
void VKRShader_DomainKey(const VKRDevice *dev, const VKRShader *shader,
                         const VKRShaderVariant *hullVariant, const VKRShader *nextShader,
                         const Shim3DState *dxState, uint32_t pointMode,
                         uint32_t *pushOffset, VKRShaderKey *key);
void VKRShader_ComputeKey(const VKRDevice *dev, const VKRShader *shader,
                          const Shim3DState *computeState, VKRShaderKey *key);
void VKRShader_BlitVertexKey(const VKRShader *shader, VKRShaderKey *key);
void VKRShader_BlitPixelKey(const VKRShader *shader, VKRShaderKey *key);
void VKRShader_EmptyKey(VKRShaderKey *key);
void VKRShader_EmptyHullKey(VKRShaderKey *key);

/*
 * What every translation is told about the device, built once at device
 * creation; its layout is the translator's option record.
 */
struct VKRShaderTranslatorCaps {
   Urgo2SpirvOptions options;
};

VKRShaderTranslatorCaps *VKRShader_GetTranslatorCaps(const VKRDevice *dev);

/*
 * Shader records. The signature may be null (internal shaders). The code
 * is copied, so the caller's words and description may go at once.
 */
VKRShader *VKRShader_Create(VKRDevice *dev, uint32_t stage, uint32_t id,
                            const uint32_t *urgoProgram, const SM4Signatures *signature);
VKRShader *VKRShader_CreateFromSPIRV(VKRDevice *dev, uint32_t stage, uint32_t id,
                                     const SPIRVShaderInfo *spirvInfo,
                                     const SM4Signatures *signature);
VKRShader *VKRShader_CreateInt(VKRDevice *dev, uint32_t stage, uint32_t id,
                               const uint32_t *urgoProgram, const SPIRVShaderInfo *spirvInfo,
                               const SM4Signatures *signature);
/* Frees the copies, every variant and the record; null is ignored. */
void VKRShader_Destroy(VKRDevice *dev, VKRShader *shader);
void VKRShader_DestroyVariant(VKRDevice *dev, VKRShaderVariant *variant);

/*
 * The variant of a key: the cached one, or a new one with its binding
 * layout and module. A failed translation or module creation leaves the
 * variant cached with a null module, so the key is not tried again.
 */
VKRShaderVariant *VKRShaderTranslateURGOToSPIRV(VKRDevice *dev, VKRShader *shader,
                                                const VKRShaderKey *key);

/* The pipeline layout and compute pipeline of a compute variant's module. */
VkResult VKRPipeline_CreateCompute(VKRDevice *dev, VkShaderModule module,
                                   VkDescriptorSetLayout setLayout, uint32_t pushSize,
                                   VkPipeline *pipeline, VkPipelineLayout *layout);

/* Test hook: sees each module before it is validated and created. */
extern void (*vkrShaderModuleHook)(uint32_t *words, uint32_t sizeBytes);
