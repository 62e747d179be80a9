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

   uint8_t vertexBuffersDirty, indexBufferDirty, soBuffersDirty;
   uint8_t pipelineRebind, computeRebind;
   uint32_t dynamicDirty;
   uint8_t descriptorDirty;
   uint8_t samplerKind[6];
   float lineWidth;

   VKRStagingRing staging;

   uint32_t tempCopyHead, tempCopyCount;
   VKRTempCopyBuffer tempCopy[VKR_TEMP_COPY_RING];

   uint64_t pendingDestroyBytes;
   uint32_t inFlightCount;
   VKRCommandBufferList inFlight;
   VKRCommandBufferList freeBuffers;
   VKRCommandBuffer *current;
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
/* Destroyed, with its variants, when the current command buffer retires. */
void VKRCommandEncoder_DeferShaderDestroy(VKRCommandEncoder *enc, struct VKRShader *shader);
/* Forgets every descriptor set and resets the pool they came from; nothing may be in flight. */
void VKRCommandEncoder_ResetDescriptors(VKRCommandEncoder *enc);
