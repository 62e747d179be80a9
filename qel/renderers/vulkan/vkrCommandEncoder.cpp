/*
 * vkrCommandEncoder.cpp --
 *
 *    Numbering, submission, retirement and recycling of command buffers,
 *    deferred destruction, the staging fall-backs and the device-lost
 *    path. Renderer thread only; the GPU is followed through fences and
 *    sequence numbers alone.
 */
#include "vkrCommandEncoder.h"
#include "vkrDescriptors.h"
#include "vkrRenderPass.h"
#include "vkrSampler.h"
#include "vkrShader.h"
#include "vkrSurface.h"
#include "vkrView.h"

#include <string.h>

#include "log.h"
#include "panic.h"
#include "qel.h"
#include "qelMemMgr.h"
#include "vm_assert.h"

namespace {

enum { kPendingLostRendererBit = 4 };
enum { kAllDynamicState = 0x7FF, kAllStages = 0x3F };

void
VKRCommandBufferListInit(VKRCommandBufferList *list)
{
   list->prev = list->next = reinterpret_cast<VKRCommandBuffer *>(list);
}

bool
VKRCommandBufferListEmpty(const VKRCommandBufferList *list)
{
   return list->next == reinterpret_cast<const VKRCommandBuffer *>(list);
}

VKRCommandBuffer *
VKRCommandBufferListHead(VKRCommandBufferList *list)
{
   return VKRCommandBufferListEmpty(list) ? nullptr : list->next;
}

void
VKRCommandBufferListRemove(VKRCommandBuffer *buf)
{
   buf->prev->next = buf->next;
   buf->next->prev = buf->prev;
   buf->prev = buf->next = nullptr;
}

void
VKRCommandBufferListAppend(VKRCommandBufferList *list, VKRCommandBuffer *buf)
{
   VKRCommandBuffer *head = reinterpret_cast<VKRCommandBuffer *>(list);
   buf->next = head;
   buf->prev = list->prev;
   list->prev->next = buf;
   list->prev = buf;
}

static_assert(offsetof(VKRCommandBuffer, prev) == offsetof(VKRCommandBufferList, prev) &&
                 offsetof(VKRCommandBuffer, next) == offsetof(VKRCommandBufferList, next),
              "a list head links like a buffer");

/* The loss of the device, noticed by a fence wait or a refused submission. */
void
VKRCommandEncoderDeviceLost(VKRCommandEncoder *enc)
{
   Log_Warning("Vulkan Renderer: -- Vulkan device is lost or a timeout has occured --\n");
   if (!qelGlobals.config.qel_vk_postLostRenderer) {
      Panic("Vulkan Renderer: Stopping due to device lost or timeout.\n");
   }
   QEL_PostPendingEvents(1u << kPendingLostRendererBit);
   enc->dev->deviceLost = true;
}

void
VKRCommandEncoderDestroyDeferred(VKRCommandEncoder *enc, VKRCommandBuffer *buf)
{
   VkFramebuffer *fbs = static_cast<VkFramebuffer *>(DynBuf_Get(&buf->destroyFramebuffers));
   size_t n = DynBuf_GetSize(&buf->destroyFramebuffers) / sizeof *fbs;
   for (size_t i = 0; i < n; i++) {
      VK.DestroyFramebuffer(enc->dev->device, fbs[i], VK.allocator);
   }
   DynBuf_SetSize(&buf->destroyFramebuffers, 0);
   VkRenderPass *passes = static_cast<VkRenderPass *>(DynBuf_Get(&buf->destroyRenderPasses));
   size_t np = DynBuf_GetSize(&buf->destroyRenderPasses) / sizeof *passes;
   for (size_t i = 0; i < np; i++) {
      VK.DestroyRenderPass(enc->dev->device, passes[i], VK.allocator);
   }
   DynBuf_SetSize(&buf->destroyRenderPasses, 0);
   VKRSampler **samplers = static_cast<VKRSampler **>(DynBuf_Get(&buf->destroySamplers));
   size_t nsam = DynBuf_GetSize(&buf->destroySamplers) / sizeof *samplers;
   for (size_t i = 0; i < nsam; i++) {
      VKRSampler_Destroy(enc->dev, samplers[i]);
   }
   DynBuf_SetSize(&buf->destroySamplers, 0);
   VKRView **views = static_cast<VKRView **>(DynBuf_Get(&buf->destroyViews));
   size_t nv = DynBuf_GetSize(&buf->destroyViews) / sizeof *views;
   for (size_t i = 0; i < nv; i++) {
      VKRView_Destroy(enc->dev, views[i]);
   }
   DynBuf_SetSize(&buf->destroyViews, 0);
   VKRSurface **surfs = static_cast<VKRSurface **>(DynBuf_Get(&buf->destroySurfaces));
   size_t ns = DynBuf_GetSize(&buf->destroySurfaces) / sizeof *surfs;
   for (size_t i = 0; i < ns; i++) {
      uint64_t bytes = surfs[i]->allocSize;
      enc->pendingDestroyBytes -= bytes < enc->pendingDestroyBytes ? bytes
                                                                   : enc->pendingDestroyBytes;
      VKRSurface_Destroy(enc->dev, surfs[i]);
   }
   DynBuf_SetSize(&buf->destroySurfaces, 0);
   VKRShader **shaders = static_cast<VKRShader **>(DynBuf_Get(&buf->destroyShaders));
   size_t nsh = DynBuf_GetSize(&buf->destroyShaders) / sizeof *shaders;
   for (size_t i = 0; i < nsh; i++) {
      VKRShader_Destroy(enc->dev, shaders[i]);
   }
   DynBuf_SetSize(&buf->destroyShaders, 0);
}

/* The only way out of inFlight. */
void
VKRCommandEncoderRetire(VKRCommandEncoder *enc, VKRCommandBuffer *buf)
{
   VKRDevice *dev = enc->dev;
   if (!dev->deviceLost) {
      VkResult r = VKRUtil_WaitForFence(dev->device, buf->vkFence, dev->isLlvmpipe);
      if (r == VK_ERROR_DEVICE_LOST || r == VK_TIMEOUT) {
         VKRCommandEncoderDeviceLost(enc);
      } else {
         VK.ResetFences(dev->device, 1, &buf->vkFence);
      }
   }
   enc->completedSeq = buf->seq;
   enc->inFlightCount--;
   VKRCommandBufferListRemove(buf);
   VKRCommandBufferListAppend(&enc->freeBuffers, buf);
   if (dev->deviceLost) {
      return;
   }
   VKRCommandEncoderDestroyDeferred(enc, buf);
   VKRStagingRing_Retire(&enc->staging, buf->stagingMark, buf->seq);
   if (buf->seq > 29) {
      VKRCommandEncoder_ReleaseTempCopyBuffers(enc, buf->seq - 30);
   }
   VkResult r = VK.ResetCommandBuffer(buf->cmdBuffer, 0);
   if (r != VK_SUCCESS) {
      Log_Warning("Vulkan Renderer: VK.ResetCommandBuffer(buf->cmdBuffer, 0) call failed, "
                  "result = %s\n", VKR_ResultName(r));
   }
   buf->stagingMark = 0;
}

void
VKRCommandBufferFree(VKRCommandEncoder *enc, VKRCommandBuffer *buf)
{
   DynBuf_Destroy(&buf->destroyFramebuffers);
   DynBuf_Destroy(&buf->destroyRenderPasses);
   DynBuf_Destroy(&buf->destroySamplers);
   DynBuf_Destroy(&buf->destroySurfaces);
   DynBuf_Destroy(&buf->destroyShaders);
   DynBuf_Destroy(&buf->destroyViews);
   if (buf->vkFence != VK_NULL_HANDLE) {
      VK.DestroyFence(enc->dev->device, buf->vkFence, VK.allocator);
   }
   if (buf->cmdBuffer != VK_NULL_HANDLE) {
      VK.FreeCommandBuffers(enc->dev->device, enc->dev->cmdPool, 1, &buf->cmdBuffer);
   }
   QELMemMgr_Free(VKR_MEM_RENDERER, buf);
}

}  // namespace

VKRContextRecord *
VKRContextRecord_Alloc(uint32_t id, uint32_t internalFlag)
{
   VKRContextRecord *rec =
      static_cast<VKRContextRecord *>(QELMemMgr_Calloc(VKR_MEM_RENDERER, 1, sizeof *rec));
   rec->id = id;
   rec->internalFlag = internalFlag;
   return rec;
}

void
VKRContextRecord_Free(VKRContextRecord *record)
{
   QELMemMgr_Free(VKR_MEM_RENDERER, record);
}

VKRCommandEncoder *
VKRCommandEncoder_Create(VKRDevice *dev)
{
   VKRCommandEncoder *enc =
      static_cast<VKRCommandEncoder *>(QELMemMgr_Calloc(VKR_MEM_RENDERER, 1, sizeof *enc));
   /*
    * PENDING(pipeline key, layout cache, pipeline cache, query state, meta
    * fill): each is made here by the code that owns it.
    */
   enc->dev = dev;
   enc->renderPassCache = VKRRenderPassCache_Create();
   enc->descriptorLayouts = VKRDescriptorLayoutCache_Create();
   enc->lineWidth = 1.0f;
   enc->nextSeq = 1;
   if (dev->extensions.EXT_extended_dynamic_state &&
       dev->dynamicStateFeatures.extendedDynamicState) {
      enc->staticRasterMask = 0;
      enc->extDynamicStateMask = 0x600;
   } else {
      enc->staticRasterMask = 0xFF;
      enc->extDynamicStateMask = 0;
   }
   memset(enc->samplerKind, 13, sizeof enc->samplerKind);
   VKRCommandBufferListInit(&enc->inFlight);
   VKRCommandBufferListInit(&enc->freeBuffers);
   VKRStagingRing_Init(&enc->staging, dev);
   return enc;
}

void
VKRCommandEncoder_Destroy(VKRCommandEncoder *enc)
{
   if (enc->current != nullptr || !VKRCommandBufferListEmpty(&enc->inFlight)) {
      Log_Warning("There really shouldn't be any remaining command buffers at tear-down time, "
                  "finishing now.\n");
      VKRCommandEncoder_Finish(enc, 0);
   }
   VKRCommandEncoder_ReleaseTempCopyBuffers(enc, INT64_MAX);

   /* After a lost device, buffers stay in flight or recording; they go too. */
   while (VKRCommandBuffer *buf = VKRCommandBufferListHead(&enc->inFlight)) {
      VKRCommandBufferListRemove(buf);
      VKRCommandBufferListAppend(&enc->freeBuffers, buf);
   }
   if (enc->current != nullptr) {
      VKRCommandBufferListAppend(&enc->freeBuffers, enc->current);
      enc->current = nullptr;
   }
   while (VKRCommandBuffer *buf = VKRCommandBufferListHead(&enc->freeBuffers)) {
      VKRCommandBufferListRemove(buf);
      VKRCommandBufferFree(enc, buf);
   }
   VKRStagingRing_Destroy(&enc->staging);
   VKRRenderPassCache_Destroy(enc->renderPassCache);
   if (enc->dev->descriptorPool != VK_NULL_HANDLE) {
      VK.ResetDescriptorPool(enc->dev->device, enc->dev->descriptorPool, 0);
   }
   VKRDescriptorLayoutCache_Destroy(enc->descriptorLayouts, enc->dev);
   if (enc->framebuffer != VK_NULL_HANDLE) {
      VK.DestroyFramebuffer(enc->dev->device, enc->framebuffer, VK.allocator);
   }
   QELMemMgr_Free(VKR_MEM_RENDERER, enc);
}

VKRCommandBuffer *
VKRCommandEncoder_BeginCommandBuffer(VKRCommandEncoder *enc)
{
   VKRDevice *dev = enc->dev;
   /*
    * Buffers retired after a loss are never reset and the GPU may still
    * own them; from then on a fresh buffer records what Submit drops.
    */
   VKRCommandBuffer *buf =
      dev->deviceLost ? nullptr : VKRCommandBufferListHead(&enc->freeBuffers);
   if (buf != nullptr) {
      VKRCommandBufferListRemove(buf);
   } else {
      buf = static_cast<VKRCommandBuffer *>(QELMemMgr_Calloc(VKR_MEM_RENDERER, 1, sizeof *buf));
      DynBuf_Init(&buf->destroyFramebuffers);
      DynBuf_Init(&buf->destroyRenderPasses);
      DynBuf_Init(&buf->destroySamplers);
      DynBuf_Init(&buf->destroySurfaces);
      DynBuf_Init(&buf->destroyShaders);
      DynBuf_Init(&buf->destroyViews);
      VkCommandBufferAllocateInfo allocInfo = {};
      allocInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
      allocInfo.commandPool = dev->cmdPool;
      allocInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
      allocInfo.commandBufferCount = 1;
      VkResult r = VK.AllocateCommandBuffers(dev->device, &allocInfo, &buf->cmdBuffer);
      if (r != VK_SUCCESS) {
         buf->cmdBuffer = VK_NULL_HANDLE;
         Log_Warning("Vulkan Renderer: VK.AllocateCommandBuffers(dev->device, &allocInfo, "
                     "&buf->cmdBuffer) call failed, result = %s\n", VKR_ResultName(r));
      }
      buf->vkFence = VKRUtil_CreateFence(dev->device);
   }
   buf->seq = enc->nextSeq++;
   enc->current = buf;

   enc->dynamicDirty = kAllDynamicState;
   enc->pipelineRebind = 1;
   enc->computeRebind = 1;
   enc->descriptorDirty = kAllStages;
   enc->vertexBuffersDirty = 1;
   enc->indexBufferDirty = 1;
   enc->soBuffersDirty = 1;

   VkCommandBufferBeginInfo begin = {};
   begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
   begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
   VkResult r = VK.BeginCommandBuffer(buf->cmdBuffer, &begin);
   if (r != VK_SUCCESS) {
      Log_Warning("Vulkan Renderer: VK.BeginCommandBuffer(buf->cmdBuffer, &begin) call failed, "
                  "result = %s\n", VKR_ResultName(r));
   }
   return buf;
}

VKRCommandBuffer *
VKRCommandEncoder_GetCommandBuffer(VKRCommandEncoder *enc)
{
   return enc->current != nullptr ? enc->current : VKRCommandEncoder_BeginCommandBuffer(enc);
}

uint64_t
VKRCommandEncoder_Submit(VKRCommandEncoder *enc, uint32_t waitStageMask,
                         VkSemaphore waitSemaphore, VkSemaphore signalSemaphore)
{
   VKRDevice *dev = enc->dev;
   if (dev->deviceLost) {
      return 0;
   }
   /* PENDING(render passes, queries): an open pass ends and outside queries suspend here. */
   VKRCommandBuffer *buf = VKRCommandEncoder_GetCommandBuffer(enc);
   VkResult r = VK.EndCommandBuffer(buf->cmdBuffer);
   if (r != VK_SUCCESS) {
      Log_Warning("Vulkan Renderer: VK.EndCommandBuffer(buf->cmdBuffer) call failed, result = "
                  "%s\n", VKR_ResultName(r));
   }

   VkSubmitInfo submitInfo = {};
   submitInfo.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
   VkPipelineStageFlags waitStages = waitStageMask;
   if (waitStageMask != 0) {
      submitInfo.waitSemaphoreCount = 1;
      submitInfo.pWaitSemaphores = &waitSemaphore;
      submitInfo.pWaitDstStageMask = &waitStages;
   }
   submitInfo.commandBufferCount = 1;
   submitInfo.pCommandBuffers = &buf->cmdBuffer;
   if (signalSemaphore != VK_NULL_HANDLE) {
      submitInfo.signalSemaphoreCount = 1;
      submitInfo.pSignalSemaphores = &signalSemaphore;
   }
   VkQueue vkQueue = dev->queue;
   r = VK.QueueSubmit(vkQueue, 1, &submitInfo, buf->vkFence);

   enc->inFlightCount++;
   enc->staging.consumed = 0;
   VKRCommandBufferListAppend(&enc->inFlight, buf);
   enc->current = nullptr;
   if (r != VK_SUCCESS) {
      Log_Warning("Vulkan Renderer: VK.QueueSubmit(vkQueue, 1, &submitInfo, buf->vkFence) call "
                  "failed, result = %s\n", VKR_ResultName(r));
      /* Its fence never signals: waiting for it could hang for good. */
      VKRCommandEncoderDeviceLost(enc);
      return buf->seq;
   }

   VKRCommandEncoder_PollCompleted(enc);
   if (enc->inFlightCount >= VKR_MAX_IN_FLIGHT) {
      while (VKRCommandBuffer *head = VKRCommandBufferListHead(&enc->inFlight)) {
         VKRCommandEncoderRetire(enc, head);
      }
   }
   return buf->seq;
}

uint64_t
VKRCommandEncoder_Flush(VKRCommandEncoder *enc)
{
   if (enc->current == nullptr) {
      return enc->nextSeq - 1;
   }
   /* PENDING(pipeline cache): more than 250 evicted pipelines are waited for and destroyed. */
   return VKRCommandEncoder_Submit(enc, 0, VK_NULL_HANDLE, VK_NULL_HANDLE);
}

void
VKRCommandEncoder_Finish(VKRCommandEncoder *enc, uint32_t reason)
{
   uint64_t seq = VKRCommandEncoder_Flush(enc);
   VKRCommandEncoder_WaitForSeq(enc, seq, reason);
   /* PENDING(pipeline cache): the evicted pipelines are destroyed here. */
}

void
VKRCommandEncoder_WaitForSeq(VKRCommandEncoder *enc, uint64_t seq, uint32_t reason)
{
   (void)reason;
   if (enc->completedSeq >= seq) {
      return;
   }
   while (VKRCommandBuffer *head = VKRCommandBufferListHead(&enc->inFlight)) {
      if (head->seq > seq) {
         break;
      }
      VKRCommandEncoderRetire(enc, head);
   }
}

void
VKRCommandEncoder_WaitForUse(VKRCommandEncoder *enc, uint64_t seq, uint32_t reason)
{
   if (enc->current != nullptr && seq >= enc->current->seq) {
      VKRCommandEncoder_Finish(enc, reason);
   } else {
      VKRCommandEncoder_WaitForSeq(enc, seq, reason);
   }
}

uint64_t
VKRCommandEncoder_PollCompleted(VKRCommandEncoder *enc)
{
   uint64_t last = 0;
   while (VKRCommandBuffer *head = VKRCommandBufferListHead(&enc->inFlight)) {
      if (enc->dev->deviceLost ||
          VK.GetFenceStatus(enc->dev->device, head->vkFence) != VK_SUCCESS) {
         break;
      }
      last = head->seq;
      VKRCommandEncoderRetire(enc, head);
   }
   return last;
}

bool
VKRCommandEncoder_IsSeqComplete(VKRCommandEncoder *enc, uint64_t seq, bool poll)
{
   if (enc->completedSeq >= seq) {
      return true;
   }
   if (!poll) {
      return false;
   }
   VKRCommandEncoder_PollCompleted(enc);
   return enc->completedSeq >= seq;
}

VKRCommandBuffer *
VKRCommandEncoder_FindCommandBufferForSeq(VKRCommandEncoder *enc, uint64_t seq)
{
   if (enc->current != nullptr && seq >= enc->current->seq) {
      return enc->current;
   }
   for (VKRCommandBuffer *b = enc->inFlight.next;
        b != reinterpret_cast<VKRCommandBuffer *>(&enc->inFlight); b = b->next) {
      if (b->seq >= seq) {
         return b;
      }
   }
   return VKRCommandEncoder_GetCommandBuffer(enc);
}

void
VKRCommandEncoder_DropFramebuffer(VKRCommandEncoder *enc)
{
   VkFramebuffer fb = enc->framebuffer;
   if (fb == VK_NULL_HANDLE) {
      return;
   }
   enc->framebuffer = VK_NULL_HANDLE;
   if (enc->framebufferLastUse <= enc->completedSeq || enc->framebufferLastUseBuffer == nullptr) {
      VK.DestroyFramebuffer(enc->dev->device, fb, VK.allocator);
   } else {
      DynBuf_SafeAppend(&enc->framebufferLastUseBuffer->destroyFramebuffers, &fb, sizeof fb,
                        __FILE__, __LINE__);
   }
}

void
VKRCommandEncoder_AllocStaging(VKRCommandEncoder *enc, uint32_t size, uint32_t alignment,
                               VKRStageAlloc *out)
{
   if (VKRStagingRing_Alloc(&enc->staging, alignment, size, true, out)) {
      return;
   }
   VKRCommandEncoder_PollCompleted(enc);
   if (VKRStagingRing_Alloc(&enc->staging, alignment, size, false, out)) {
      return;
   }
   VKRCommandEncoder_Finish(enc, 0);
   if (VKRStagingRing_Alloc(&enc->staging, alignment, size, false, out)) {
      return;
   }
   Panic("Vulkan Renderer: Failed to allocate staging memory.\n");
}

void
VKRCommandEncoder_ReleaseStaging(VKRCommandEncoder *enc, const VKRStageAlloc *alloc)
{
   if (alloc->fromRing) {
      VKRCommandEncoder_GetCommandBuffer(enc)->stagingMark = alloc->offset + alloc->size;
      return;
   }
   uint64_t seq = 0;
   if (enc->current != nullptr) {
      seq = enc->current->seq;
   } else if (!VKRCommandBufferListEmpty(&enc->inFlight)) {
      seq = enc->inFlight.prev->seq;
   }
   VKRStagingRing_SetRelease(&enc->staging, alloc, seq);
}

void
VKRCommandEncoder_ReleaseTempCopyBuffers(VKRCommandEncoder *enc, uint64_t seq)
{
   while (enc->tempCopyCount > 0) {
      VKRTempCopyBuffer *e = &enc->tempCopy[enc->tempCopyHead];
      if (e->lastUse > seq) {
         break;
      }
      VKRStage_DestroyBuffer(enc->dev, e->buffer, e->memory, e->allocSize);
      memset(e, 0, sizeof *e);
      enc->tempCopyHead = (enc->tempCopyHead + 1) % VKR_TEMP_COPY_RING;
      enc->tempCopyCount--;
   }
}

VkCompareOp
VKRCommandEncoder_CompareOp(uint32_t svgaComparison)
{
   /* The guest numbers run in Vulkan's order, one above it. */
   if (svgaComparison < 1 || svgaComparison > 8) {
      return VK_COMPARE_OP_ALWAYS;
   }
   return static_cast<VkCompareOp>(svgaComparison - 1);
}

void
VKRCommandEncoder_DeferSamplerDestroy(VKRCommandEncoder *enc, VKRSampler *sampler)
{
   if (sampler == nullptr) {
      return;
   }
   /* PENDING(binds): the sampler slots that hold it are cleared here. */
   VKRCommandBuffer *buf = VKRCommandEncoder_GetCommandBuffer(enc);
   DynBuf_SafeAppend(&buf->destroySamplers, &sampler, sizeof sampler, __FILE__, __LINE__);
}

void
VKRCommandEncoder_DeferViewDestroy(VKRCommandEncoder *enc, VKRView *view)
{
   if (view == nullptr) {
      return;
   }
   /*
    * PENDING(binds, render targets): the shader-resource, UA and
    * attachment slots that hold it are cleared here first.
    */
   uint64_t lastUse = view->surface != nullptr ? view->surface->lastUse : 0;
   if (enc->dev->deviceLost || lastUse <= enc->completedSeq) {
      VKRView_Destroy(enc->dev, view);
      return;
   }
   VKRCommandBuffer *buf = VKRCommandEncoder_FindCommandBufferForSeq(enc, lastUse);
   DynBuf_SafeAppend(&buf->destroyViews, &view, sizeof view, __FILE__, __LINE__);
}

void
VKRCommandEncoder_DeferShaderDestroy(VKRCommandEncoder *enc, VKRShader *shader)
{
   if (shader == nullptr) {
      return;
   }
   VKRCommandBuffer *buf = VKRCommandEncoder_GetCommandBuffer(enc);
   DynBuf_SafeAppend(&buf->destroyShaders, &shader, sizeof shader, __FILE__, __LINE__);
}

void
VKRCommandEncoder_ResetDescriptors(VKRCommandEncoder *enc)
{
   VKRDescriptorLayoutCache_Reset(enc->descriptorLayouts);
   if (enc->dev->descriptorPool != VK_NULL_HANDLE) {
      VK.ResetDescriptorPool(enc->dev->device, enc->dev->descriptorPool, 0);
   }
}
