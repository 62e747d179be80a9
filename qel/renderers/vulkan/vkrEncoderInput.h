/*
 * vkrEncoderInput.h --
 *
 *    What the command encoder feeds the shaders with: vertex input (the
 *    element layout, vertex buffers, elements the fixed-function input
 *    cannot take and that go through texel buffers instead), index and
 *    indirect-argument buffers, the ring of internal vertices; shader
 *    resources, samplers, UA views, constant buffers (the guest's and the
 *    pool the encoder fills with legacy constants) and the descriptor
 *    sets made of them before each draw or dispatch. The records here are
 *    fields of VKRCommandEncoder. Renderer thread only.
 */
#pragma once

#include <stdint.h>

#include <vulkan/vulkan.h>

#include "shim3D.h"
#include "vkrStage.h"

struct VKRCommandEncoder;
struct VKRDevice;
struct VKRSampler;
struct VKRSurface;
struct VKRView;
struct VKRShaderVariant;
struct VKRDescriptorLayout;

constexpr uint32_t VKR_MAX_VERTEX_ELEMENTS = 32;
constexpr uint32_t VKR_MAX_VERTEX_BINDINGS = 32;
constexpr uint32_t VKR_MAX_EXCESS_SLOTS = 8;
constexpr uint32_t VKR_INTERNAL_VB_SEGMENTS = 4;
constexpr uint32_t VKR_INTERNAL_VB_SEGMENT_SIZE = 16384;
constexpr uint32_t VKR_INTERNAL_VB_SIZE = VKR_INTERNAL_VB_SEGMENTS * VKR_INTERNAL_VB_SEGMENT_SIZE;
constexpr uint32_t VKR_CONSTANT_POOL_BUFFERS = 50;
constexpr uint32_t VKR_CONSTANT_POOL_BUFFER_BYTES = 262144;
constexpr uint32_t VKR_PUSH_CONSTANT_AREA = 1024;
constexpr uint32_t VKR_STAGE_COUNT = 6;
constexpr uint32_t VKR_GRAPHICS_STAGES = 5;
constexpr uint32_t VKR_CB_SLOTS = 16;
constexpr uint32_t VKR_SRV_SLOTS = 128;
constexpr uint32_t VKR_UAV_SLOTS = 64;
constexpr uint32_t VKR_SAMPLER_SLOTS = 16;
/* The stage's sampler kind when no view needs a conversion sampler. */
constexpr uint32_t VKR_SAMPLER_KIND_PLAIN = 13;

/* Index types of the bound index buffer. */
enum { VKR_INDEX_16 = 0, VKR_INDEX_32 = 1 };

/* Sizes of the indirect argument records. */
enum { VKR_INDIRECT_DRAW_INDEXED_BYTES = 20, VKR_INDIRECT_DRAW_BYTES = 16,
       VKR_INDIRECT_DISPATCH_BYTES = 12 };

/* Vertex elements the vertex shader fetches itself from tightly packed texel buffers. */
struct VKRExcessVertexData {
   uint8_t count;
   uint8_t slot[VKR_MAX_VERTEX_ELEMENTS];
   uint8_t reg[VKR_MAX_VERTEX_ELEMENTS];
   VkFormat format[VKR_MAX_VERTEX_ELEMENTS];
   uint32_t offset[VKR_MAX_VERTEX_ELEMENTS];
   VkBuffer buffer[VKR_MAX_VERTEX_ELEMENTS];
   VkBufferView texelBufferView[VKR_MAX_VERTEX_ELEMENTS];
   VkDeviceMemory memory[VKR_MAX_VERTEX_ELEMENTS];
   uint64_t allocation[VKR_MAX_VERTEX_ELEMENTS];
   uint8_t distinctCount;
   uint8_t distinctSlot[VKR_MAX_EXCESS_SLOTS];
   uint8_t perVertex[VKR_MAX_EXCESS_SLOTS];
   uint32_t stepRate[VKR_MAX_EXCESS_SLOTS];
};

/* Four segments of one mapped vertex buffer, reused by last-use number. */
struct VKRInternalVertexRing {
   uint32_t segment;
   uint32_t segmentSize;
   uint32_t offset;
   uint32_t segmentEnd;
   uint64_t lastUse[VKR_INTERNAL_VB_SEGMENTS];
   VKRSurface *surface;
   void *mappedMem;
};

/* Constant buffers the encoder fills itself, kept until the encoder goes. */
struct VKRConstantPool {
   VKRSurface *buffers[VKR_CONSTANT_POOL_BUFFERS];
   VKRUploadArena arena;
   uint32_t current;
};

/* Vertex input, index and indirect buffers, internal vertices. */
uint32_t VKRCommandEncoder_SetVertexLayout(VKRCommandEncoder *enc,
                                           const Shim3DElementLayout *layout);
void VKRCommandEncoder_SetVertexBuffers(VKRCommandEncoder *enc,
                                        const Shim3DVertexBuffer *bindings, uint32_t count);
void VKRCommandEncoder_BuildExcessVertexData(VKRCommandEncoder *enc,
                                             const Shim3DVertexBuffer *bindings);
void VKRCommandEncoder_FreeExcessVertexData(VKRCommandEncoder *enc);
void VKRCommandEncoder_ApplyVertexOffsetWorkaround(VKRCommandEncoder *enc);
/* A surface of null or an offset the index size does not fit binds the dummy buffer. */
void VKRCommandEncoder_SetIndexBuffer(VKRCommandEncoder *enc, VKRSurface *surface, bool is32Bit,
                                      uint32_t offset);
void VKRCommandEncoder_SetIndirectArgs(VKRCommandEncoder *enc, VKRSurface *surface,
                                       uint32_t offset);
void VKRCommandEncoder_SetDispatchIndirectArgs(VKRCommandEncoder *enc, VKRSurface *surface,
                                               uint32_t offset);
/* Whether a record of recordBytes lies inside surface at offset, a multiple of 4. */
bool VKRCommandEncoder_IndirectArgsValid(const VKRSurface *surface, uint32_t offset,
                                         uint32_t recordBytes);
void VKRCommandEncoder_UploadInternalVertices(VKRCommandEncoder *enc, const void *data,
                                              uint32_t size, uint32_t stride);
VKRSurface *VKRCommandEncoder_CreateInternalBuffer(VKRDevice *dev, uint32_t size,
                                                   uint16_t bindFlags);
/* The 4,096-byte buffer bound where the guest binds none and null descriptors are missing. */
VKRSurface *VKRDevice_GetDummyVertexBuffer(VKRDevice *dev);
/* Clears every binding slot that holds the object about to be destroyed; null ones are skipped. */
void VKRCommandEncoder_ForgetBindings(VKRCommandEncoder *enc, const VKRView *view,
                                      const VKRSampler *sampler, const VKRSurface *surface);
/* Teardown of what the vertex and resource code made; run by VKRCommandEncoder_Destroy. */
void VKRCommandEncoder_DestroyInputState(VKRCommandEncoder *enc);

/* Shader resources, UA views, constants, descriptor sets. Stages [0, 5) draw, [5, 6) compute. */
bool VKRCommandEncoder_SetShaderResources(VKRCommandEncoder *enc, uint32_t stage,
                                          uint32_t viewCount, VKRView *const *views,
                                          uint32_t samplerCount, VKRSampler *const *samplers);
void VKRCommandEncoder_SetUAViews(VKRCommandEncoder *enc, uint32_t endSlot, uint32_t startSlot,
                                  VKRView *const *views);
void VKRCommandEncoder_SetConstantBuffers(VKRCommandEncoder *enc, const Shim3DState *shimContext,
                                          const Shim3DDirtyState *shimDirtyState,
                                          uint32_t firstStage, uint32_t endStage,
                                          bool noContextConstants);
void VKRCommandEncoder_UploadConstants(VKRCommandEncoder *enc, uint32_t stage, uint32_t slot,
                                       uint32_t registerCount, const void *data);
void VKRCommandEncoder_UploadShaderConstants(VKRCommandEncoder *enc,
                                             const Shim3DState *shimContext,
                                             uint32_t firstStage, uint32_t endStage);
void VKRCommandEncoder_PrepareShaderResources(VKRCommandEncoder *enc, uint32_t firstStage,
                                              uint32_t endStage);
void VKRCommandEncoder_PrepareUAViews(VKRCommandEncoder *enc, uint32_t firstStage,
                                      uint32_t endStage);
void VKRCommandEncoder_PrepareConstantBuffers(VKRCommandEncoder *enc, uint32_t firstStage,
                                              uint32_t endStage);
VKRDescriptorLayout *VKRCommandEncoder_GetStageSetLayout(VKRCommandEncoder *enc,
                                                         VKRShaderVariant *variant,
                                                         uint32_t samplerKind);
bool VKRCommandEncoder_TryAllocDescriptorSets(VKRCommandEncoder *enc, uint32_t firstStage,
                                              uint32_t endStage);
void VKRCommandEncoder_WriteDescriptorSets(VKRCommandEncoder *enc, uint32_t firstStage,
                                           uint32_t endStage);
/* Allocates the dirty stages' sets, resetting the pool once when it is exhausted. */
void VKRCommandEncoder_AllocDescriptorSets(VKRCommandEncoder *enc, uint32_t firstStage,
                                           uint32_t endStage);
