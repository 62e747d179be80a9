/*
 * vkrCommandEncoder.h --
 *
 *    The command encoder: the one place where the Vulkan renderer records
 *    GPU work and waits for it. Command buffers carry sequence numbers
 *    (the first is 1), are begun on demand, submitted with a fence,
 *    retired oldest first and recycled; objects the GPU may still read are
 *    destroyed when the buffer that last used them retires. There is one
 *    encoder per device (VKRDevice.encoder). No lock: everything runs on
 *    the renderer's thread.
 *
 *    A command buffer's states:
 *       free -> current          [VKRCommandEncoder_BeginCommandBuffer]
 *       current -> in flight     [VKRCommandEncoder_Submit]
 *       in flight -> free        [retirement: fence waited, deferred
 *                                 objects destroyed, buffer reset]
 */
#pragma once

#include <stdint.h>

#include "dynbuf.h"
#include "vkrDevice.h"
#include "vkrEncoderInput.h"
#include "vkrMetaFill.h"
#include "vkrPipeline.h"
#include "vkrQuery.h"
#include "vkrStage.h"

enum {
   VKR_MAX_IN_FLIGHT = 30,
   VKR_TEMP_COPY_RING = 4,
};

struct VKRCommandBuffer {
   VKRCommandBuffer *prev, *next;
   VkCommandBuffer cmdBuffer;
   VkFence vkFence;
   uint64_t seq;
   DynBuf destroyFramebuffers;
   DynBuf destroyRenderPasses;
   DynBuf destroySamplers;
   DynBuf destroySurfaces;
   DynBuf destroyShaders;
   DynBuf destroyViews;
   uint32_t stagingMark;
};

struct VKRTempCopyBuffer {
   VkBuffer buffer;
   VkDeviceMemory memory;
   uint64_t lastUse;
   uint64_t size;
   uint64_t allocSize;
};

/* A circular list head; an empty list points at itself. */
struct VKRCommandBufferList {
   VKRCommandBuffer *prev, *next;
};

/*
 * The state that binds, render passes, draws and transfers add joins the
 * record with their code; what is here is the numbering, submission,
 * retirement and staging machinery that all of them rely on.
 */
struct VKRCommandEncoder {
   VKRDevice *dev;
   uint32_t shimDirty;
   uint8_t flushRequested;
   uint8_t staticRasterMask;
   uint8_t blendConstantsMask;
   uint16_t extDynamicStateMask;
   uint64_t nextSeq;
   uint64_t completedSeq;

   struct VKRRenderPassCache *renderPassCache;
   struct VKRDescriptorLayoutCache *descriptorLayouts;
   VkFramebuffer framebuffer;
   uint64_t framebufferLastUse;
   VKRCommandBuffer *framebufferLastUseBuffer;

   /* Bound attachments, the extent of their framebuffer and the pass made of them. */
   struct {
      VKRView *colorViews[8];
      VKRView *depthStencilView;
      int32_t colorCount;
      uint32_t width, height;
      uint16_t layers;
      VkRenderPass renderPass;
   } targets;
   /* Per colour slot: format code, sRGB, alpha-only; then samples and centre pattern. */
   uint8_t rtSummary[16];
   uint8_t noAlphaMask, needShadowCopyIn, inRenderPass, renderPassDirty, feedbackMask, dsFlags;
   uint8_t pipelineDirty;
   /* The attachment bytes of the pipeline key: colour format bytes, depth format, samples. */
   struct {
      uint8_t colorFormats[8];
      uint8_t depthFormat;
      uint8_t samples;
   } attachmentKey;
   uint32_t shadowCopyOutCount;
   VKRView *shadowCopyOut[8];
   uint32_t uavCopyCount;
   VKRView *uavCopy[63];
   uint16_t transitionRecheck;
   uint8_t tempCopyWarned;

   uint8_t vertexBuffersDirty, indexBufferDirty, soBuffersDirty;
   uint8_t pipelineRebind, computeRebind;
   uint32_t dynamicDirty;
   uint8_t descriptorDirty;
   uint8_t samplerKind[6];
   float lineWidth;

   /* Pipeline key, dynamic state and the bound shader variants. */
   VKRPipelineKey pipelineKey;
   VKRPipelineCache pipelineCache;
   VkPipeline pipeline;
   VkPipelineLayout pipelineLayout;
   VkViewport viewports[16];
   VkRect2D scissors[16];
   uint32_t frontFace;
   uint8_t cullMode, stencilReference, stencilWriteMask, stencilCompareMask;
   float blendConstants[4];
   uint32_t lineStipple;
   float depthBias[3];   /* constant, clamp, slope */
   struct VKRShaderVariant *stageVariants[6];
   uint8_t constantStages, descriptorRebind;
   const struct VKRBlendState *blendState;
   uint8_t lastWasDraw, drawingLines, gsPatchEmulation, pointMode;
   /* Set while the topology maps to nothing; draws then record nothing. */
   uint8_t topologyUnusable;
   struct VKRShader *passHullShader, *passDomainShader;
   struct VKRShaderVariant *passHullVariant, *passDomainVariant;

   VKRStagingRing staging;

   uint32_t tempCopyHead, tempCopyCount;
   VKRTempCopyBuffer tempCopy[VKR_TEMP_COPY_RING];

   uint64_t pendingDestroyBytes;
   uint32_t inFlightCount;
   VKRCommandBufferList inFlight;
   VKRCommandBufferList freeBuffers;
   VKRCommandBuffer *current;

   /* Vertex input, index and indirect buffers, internal vertices (vkrEncoderVertex.cpp). */
   int32_t attributeOffsets[VKR_MAX_VERTEX_ELEMENTS];
   int32_t vertexBufferOffsets[VKR_MAX_VERTEX_BINDINGS];
   struct {
      uint32_t count;
      VkBuffer buffers[VKR_MAX_VERTEX_BINDINGS];
      uint64_t offsets[VKR_MAX_VERTEX_BINDINGS];
      VKRSurface *surfaces[VKR_MAX_VERTEX_BINDINGS];
   } vertexBuffers;
   struct {
      uint32_t offset;
      VKRSurface *surface;
      uint32_t indexType;   /* VKR_INDEX_16 or VKR_INDEX_32 */
   } indexBuffer;
   uint32_t drawIndirectOffset;
   VKRSurface *drawIndirectSurface;
   uint32_t dispatchIndirectOffset;
   VKRSurface *dispatchIndirectSurface;
   uint32_t vertexFetchCodes[VKR_MAX_VERTEX_ELEMENTS];
   uint32_t vertexFetchMask;
   uint8_t vertexLayoutDirty;
   uint32_t vertexFetchFlags;
   VKRExcessVertexData excessVertexData;
   VKRInternalVertexRing internalVB;

   /* Shader resources, UA views, constants, descriptor sets (vkrEncoderResources.cpp). */
   VKRSurface *cbViews[VKR_STAGE_COUNT][VKR_CB_SLOTS];
   uint32_t cbOffsets[VKR_STAGE_COUNT][VKR_CB_SLOTS];
   uint32_t cbSizes[VKR_STAGE_COUNT][VKR_CB_SLOTS];
   uint8_t pushConstants[VKR_PUSH_CONSTANT_AREA];
   VKRView *boundViews[VKR_STAGE_COUNT][VKR_SRV_SLOTS];
   VKRView *effectiveViews[VKR_STAGE_COUNT][VKR_SRV_SLOTS];
   VKRView *uaViews[VKR_UAV_SLOTS];
   uint8_t uavStartSlot, uavSlotCount;
   struct VKRSampler *samplers[VKR_STAGE_COUNT][VKR_SAMPLER_SLOTS];
   uint16_t samplerCount[VKR_STAGE_COUNT];
   VkDescriptorSet descriptorSets[VKR_STAGE_COUNT];
   VKRConstantPool constantPool;

   /* Stream output and the uint fill of UA views (vkrEncoderDraw.cpp). */
   struct VKRStreamOutput *soDecl;
   uint8_t soActive;
   VKRSurface *soTargets[4];
   uint32_t metaFillUsers;
   VKRMetaFill metaFill;
   /* Guest queries: pool indices, the active list, running Vulkan queries. */
   VKRQueryState queryState;
};

enum {
   VKR_CLEAR_COLOR = 0x1,
   VKR_CLEAR_DEPTH = 0x2,
   VKR_CLEAR_STENCIL = 0x4,
   VKR_CLEAR_RAW_COLOR = 0x4000,
};

/* The per-context record of the renderer. */
struct VKRContextRecord {
   uint32_t id;
   uint32_t internalFlag;
};

VKRContextRecord *VKRContextRecord_Alloc(uint32_t id, uint32_t internalFlag);
void VKRContextRecord_Free(VKRContextRecord *record);

VKRCommandEncoder *VKRCommandEncoder_Create(VKRDevice *dev);
void VKRCommandEncoder_Destroy(VKRCommandEncoder *enc);
VKRCommandBuffer *VKRCommandEncoder_BeginCommandBuffer(VKRCommandEncoder *enc);
/* The current command buffer, begun when there is none. */
VKRCommandBuffer *VKRCommandEncoder_GetCommandBuffer(VKRCommandEncoder *enc);
uint64_t VKRCommandEncoder_Submit(VKRCommandEncoder *enc, uint32_t waitStageMask,
                                  VkSemaphore waitSemaphore, VkSemaphore signalSemaphore);
uint64_t VKRCommandEncoder_Flush(VKRCommandEncoder *enc);
void VKRCommandEncoder_Finish(VKRCommandEncoder *enc, uint32_t reason);
void VKRCommandEncoder_WaitForSeq(VKRCommandEncoder *enc, uint64_t seq, uint32_t reason);
void VKRCommandEncoder_WaitForUse(VKRCommandEncoder *enc, uint64_t seq, uint32_t reason);
uint64_t VKRCommandEncoder_PollCompleted(VKRCommandEncoder *enc);
bool VKRCommandEncoder_IsSeqComplete(VKRCommandEncoder *enc, uint64_t seq, bool poll);
VKRCommandBuffer *VKRCommandEncoder_FindCommandBufferForSeq(VKRCommandEncoder *enc, uint64_t seq);
void VKRCommandEncoder_DropFramebuffer(VKRCommandEncoder *enc);
void VKRCommandEncoder_AllocStaging(VKRCommandEncoder *enc, uint32_t size, uint32_t alignment,
                                    VKRStageAlloc *out);
void VKRCommandEncoder_ReleaseStaging(VKRCommandEncoder *enc, const VKRStageAlloc *alloc);
void VKRCommandEncoder_ReleaseTempCopyBuffers(VKRCommandEncoder *enc, uint64_t seq);
/* The Vulkan operation of a guest comparison function (1 NEVER to 8 ALWAYS). */
VkCompareOp VKRCommandEncoder_CompareOp(uint32_t svgaComparison);
/* Destroyed when the current command buffer retires. */
void VKRCommandEncoder_DeferSamplerDestroy(VKRCommandEncoder *enc, VKRSampler *sampler);
/* At once when its surface is idle, else when the surface's last command buffer retires. */
void VKRCommandEncoder_DeferViewDestroy(VKRCommandEncoder *enc, VKRView *view);

/*
 * Render targets and passes. Targets are bound first, the pass opens
 * lazily and stays open across draws until something must record
 * outside it. Views with a shadow image are copied in before the pass
 * and back after it.
 */
void VKRCommandEncoder_SetRenderTargets(VKRCommandEncoder *enc, uint32_t colorSlotMask,
                                        VKRView *const colorViews[], VKRView *depthStencilView);
void VKRCommandEncoder_PrepareAttachments(VKRCommandEncoder *enc);
void VKRCommandEncoder_BeginRenderPass(VKRCommandEncoder *enc);
void VKRCommandEncoder_EndRenderPass(VKRCommandEncoder *enc);
void VKRCommandEncoder_TransitionSurface(VKRCommandEncoder *enc, VKRSurface *surf,
                                         uint32_t usage);
VkCommandBuffer VKRCommandEncoder_PrepareTransfer(VKRCommandEncoder *enc, VKRSurface *source,
                                                  VKRSurface *destination);
VkCommandBuffer VKRCommandEncoder_GetCommandBufferOutsideRenderPass(VKRCommandEncoder *enc,
                                                                    VKRSurface *surfaceA,
                                                                    VKRSurface *surfaceB);
void VKRCommandEncoder_BufferBarrier(VKRCommandEncoder *enc, VkBuffer buffer,
                                     VkAccessFlags *trackedAccess, VkAccessFlags newAccess);
void VKRCommandEncoder_FillBuffer(VKRCommandEncoder *enc, VKRSurface *surf, uint64_t offset,
                                  uint64_t size, uint32_t value);
void VKRCommandEncoder_ClearColorImage(VKRCommandEncoder *enc, VKRSurface *surf,
                                       const VkClearColorValue *clearColor,
                                       const VkImageSubresourceRange *range);
void VKRCommandEncoder_TransitionShadowImage(VKRCommandEncoder *enc, VkImage image,
                                             uint8_t *trackedUsage, uint32_t newUsage);
void VKRCommandEncoder_CopyPlanes(VKRCommandEncoder *enc, VKRView *view, bool toShadow);
void VKRCommandEncoder_CopyThroughTempBuffer(VKRCommandEncoder *enc, VKRView *view,
                                             bool toShadow);
void VKRCommandEncoder_CopyInShadowTargets(VKRCommandEncoder *enc, bool withRenderTargets);
void VKRCommandEncoder_CopyOutShadowTargets(VKRCommandEncoder *enc);

/*
 * Clears of the bound targets inside their render pass: flags VKR_CLEAR_*,
 * four colour words, rectangles of {x, y, width, height} (none: the whole
 * framebuffer).
 */
void VKRCommandEncoder_Clear(VKRCommandEncoder *enc, uint32_t flags, const uint32_t color[4],
                             uint32_t stencil, uint32_t rectCount, const uint32_t *rects,
                             float depth);
/* kind 2 signed, 3 unsigned integer channel of bits bits. */
double VKRCommandEncoder_ClampClearValue(uint32_t kind, uint32_t bits, double value);

/* Destroyed, with its variants, when the current command buffer retires. */
void VKRCommandEncoder_DeferShaderDestroy(VKRCommandEncoder *enc, struct VKRShader *shader);
/* Forgets every descriptor set and resets the pool they came from; nothing may be in flight. */
void VKRCommandEncoder_ResetDescriptorPool(VKRCommandEncoder *enc);

/*
 * Pipeline key, dynamic state and shader selection. Each setter compares
 * before it stores, so unchanged state costs nothing: a change either
 * writes the pipeline key and sets pipelineDirty, or stores a dynamic
 * value and sets its bit in dynamicDirty (VKR_DYN_*).
 */
enum {
   VKR_DYN_VIEWPORT = 0x001,
   VKR_DYN_SCISSOR = 0x002,
   VKR_DYN_STENCIL_REFERENCE = 0x004,
   VKR_DYN_STENCIL_WRITE_MASK = 0x008,
   VKR_DYN_STENCIL_COMPARE_MASK = 0x010,
   VKR_DYN_BLEND_CONSTANTS = 0x020,
   VKR_DYN_DEPTH_BIAS = 0x040,
   VKR_DYN_LINE_WIDTH = 0x080,
   VKR_DYN_LINE_STIPPLE = 0x100,
   VKR_DYN_CULL_MODE = 0x200,
   VKR_DYN_FRONT_FACE = 0x400,
};

struct Shim3DDirtyState;
struct Shim3DContext;
struct VKRShader;
struct VKRShaderVariant;

/* A guest rectangle {left, top, right, bottom}. */
struct VKRRect {
   int32_t left, top, right, bottom;
};

void VKRCommandEncoder_AddShimDirty(VKRCommandEncoder *enc, uint32_t bits);
void VKRCommandEncoder_RemoveShimDirty(VKRCommandEncoder *enc, uint32_t bits);
void VKRCommandEncoder_ClearShimDirty(VKRCommandEncoder *enc);
void VKRCommandEncoder_MergeShimDirty(VKRCommandEncoder *enc, bool isDraw,
                                      Shim3DDirtyState *shimDirtyState);

/* Viewports of six floats {x, y, width, height, minDepth, maxDepth}. */
void VKRCommandEncoder_SetViewports(VKRCommandEncoder *enc, uint32_t count,
                                    const float (*viewports)[6], bool noHalfPixelOffset);
void VKRCommandEncoder_SetScissor(VKRCommandEncoder *enc, uint32_t index, const VKRRect *rect);
VKRRect VKRCommandEncoder_ViewportToRect(VKRCommandEncoder *enc, const float viewport[6]);
VKRRect VKRCommandEncoder_IntersectRects(const VKRRect *a, const VKRRect *b);

/* The guest rasterizer record (30 bytes read) and depth-stencil record (20 bytes read). */
void VKRCommandEncoder_SetRasterizerState(VKRCommandEncoder *enc, const uint8_t *rasterizerRecord,
                                          bool rasterizerDiscard, bool drawingLines);
/* dsFlags: bits 0 and 1 depth and stencil read-only, 2 and 3 the target has depth and stencil. */
void VKRCommandEncoder_SetDepthStencilState(VKRCommandEncoder *enc,
                                            const uint8_t *depthStencilRecord, uint32_t dsFlags);
void VKRCommandEncoder_SetStencilReference(VKRCommandEncoder *enc, uint32_t value);
void VKRCommandEncoder_SetStencilWriteMask(VKRCommandEncoder *enc, uint32_t value);
void VKRCommandEncoder_SetStencilCompareMask(VKRCommandEncoder *enc, uint32_t value);
void VKRCommandEncoder_SetBlendState(VKRCommandEncoder *enc, const VKRBlendState *blendState);
void VKRCommandEncoder_SetBlendConstants(VKRCommandEncoder *enc, const float constants[4]);
void VKRCommandEncoder_SetDepthBias(VKRCommandEncoder *enc, float constant, float clamp,
                                    float slope);
void VKRCommandEncoder_SetLineWidth(VKRCommandEncoder *enc, float width);
void VKRCommandEncoder_SetLineStipple(VKRCommandEncoder *enc, uint32_t factor, uint32_t pattern);
/* An SVGA3D primitive type (1-42); a restart request is kept only where the device allows it. */
void VKRCommandEncoder_SetTopology(VKRCommandEncoder *enc, uint32_t primitiveType,
                                   bool restartRequested);
void VKRCommandEncoder_SetMultisampleState(VKRCommandEncoder *enc, bool multisampleEnable,
                                           uint32_t sampleMask, uint32_t forcedSampleCount);

/* stage VKR_STAGE_VERTEX..VKR_STAGE_DOMAIN; a null variant unbinds. */
void VKRCommandEncoder_BindStageVariant(VKRCommandEncoder *enc, uint32_t stage,
                                        VKRShaderVariant *variant);
void VKRCommandEncoder_BindComputeVariant(VKRCommandEncoder *enc, VKRShaderVariant *variant);
/* Binds the two and unbinds the hull, domain and geometry stages. */
void VKRCommandEncoder_BindVertexPixelVariants(VKRCommandEncoder *enc,
                                               VKRShaderVariant *vertexVariant,
                                               VKRShaderVariant *pixelVariant);
void VKRCommandEncoder_SelectGraphicsShaders(VKRCommandEncoder *enc, Shim3DContext *shimContext,
                                             VKRShader *vertexShader, VKRShader *hullShader,
                                             VKRShader *domainShader, VKRShader *geometryShader,
                                             VKRShader *pixelShader);
void VKRCommandEncoder_SelectComputeShader(VKRCommandEncoder *enc, Shim3DContext *shimContext,
                                           VKRShader *computeShader);

/*
 * The draw-time step: fills the draw-time bytes of a dirty key, looks the
 * pipeline up and binds it, then records the dirty dynamic state and the
 * push constants of the bound stages from pushConstants (the encoder's
 * push-constant area). False when there is nothing valid to draw with (a
 * failed pipeline, a stage without its module, a topology that maps to
 * nothing): the caller then records no draw.
 */
bool VKRCommandEncoder_ApplyPipelineState(VKRCommandEncoder *enc, VkCommandBuffer cmd,
                                          const uint8_t *pushConstants);
/* The pipeline part of the encoder's life: made at Create, gone at Destroy. */
void VKRCommandEncoder_InitPipelineState(VKRCommandEncoder *enc);
void VKRCommandEncoder_DestroyPipelineState(VKRCommandEncoder *enc);
/* Unbinds the shader's variants and drops its pipelines; before its destruction. */
void VKRCommandEncoder_ForgetShader(VKRCommandEncoder *enc, VKRShader *shader);
