/*
 * vkrCommandEncoder.cpp --
 *
 *    Numbering, submission, retirement and recycling of command buffers,
 *    deferred destruction, the staging fall-backs and the device-lost
 *    path. Renderer thread only; the GPU is followed through fences and
 *    sequence numbers alone.
 */
#include "vkrCommandEncoder.h"

#include "vkrDraw.h"
#include "vkrDescriptors.h"
#include "vkrFormat.h"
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
#include "svga3dSurface.h"
#include "vkrUsage.h"
#include "vm_assert.h"

namespace {

// Records GPU work into one current command buffer, gives it an increasing sequence number, and
// moves it to the in-flight list on submission and to the free list on retirement. Surfaces
// remember the sequence that last used them; objects the GPU may still read are parked on a
// command buffer and destroyed when it retires. Binding render targets marks state dirty, and
// PrepareAttachments followed by BeginRenderPass turns that into a pass, which transfers and
// transitions end again before recording. Views with a shadow image are copied in before a pass
// and out after it. Once the device is lost nothing more is submitted, waited for or reset.
enum { kPendingLostRendererBit = 4 };

// Declared ahead of its definition because destroying a view, further up, has to take the view off
// the pending copy lists.
void VKRForgetCopyView(VKRView **list, uint32_t *count, VKRView *view);
enum { kAllDynamicState = 0x7FF, kAllStages = 0x3F };

// The list is a ring whose head is its own sentinel: an empty one points at itself, so linking and
// unlinking need no null tests. The head is cast to a buffer, which works because prev and next
// sit at the same offsets in both types, as asserted below. No other member may be touched through
// that pointer.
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

// Unlinks a buffer from whichever list holds it, without being told which. The buffer must be in a
// list, since both neighbours are written through; afterwards its links are null.
void
VKRCommandBufferListRemove(VKRCommandBuffer *buf)
{
   buf->prev->next = buf->next;
   buf->next->prev = buf->prev;
   buf->prev = buf->next = nullptr;
}

// Adding at the tail keeps inFlight in ascending sequence order, as buffers join it in the order
// they are submitted. WaitForSeq and FindCommandBufferForSeq depend on that order, and the oldest
// buffer is the head.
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
   // This flag switches the encoder over: Submit returns 0 without doing anything, Retire no
   // longer waits or cleans up, and BeginCommandBuffer stops taking buffers from the free list.
   enc->dev->deviceLost = true;
}

// Runs after buf's fence has signalled, when the GPU no longer reads what its lists hold. Views go
// before surfaces, because a view refers to its surface. Each list is set back to size 0, since
// buf will be recorded again and its next retirement would otherwise destroy the same objects
// twice.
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
      // The pending total stops at 0 and cannot wrap: taking 300 bytes off a total of 200 leaves
      // 0.
      enc->pendingDestroyBytes -= bytes < enc->pendingDestroyBytes ? bytes
                                                                   : enc->pendingDestroyBytes;
      VKRSurface_Destroy(enc->dev, surfs[i]);
   }
   DynBuf_SetSize(&buf->destroySurfaces, 0);
   VKRShader **shaders = static_cast<VKRShader **>(DynBuf_Get(&buf->destroyShaders));
   size_t nsh = DynBuf_GetSize(&buf->destroyShaders) / sizeof *shaders;
   for (size_t i = 0; i < nsh; i++) {
      VKRCommandEncoder_ForgetShader(enc, shaders[i]);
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
   // Advanced even when the device has just been lost, so that a caller waiting for this sequence
   // comes to an end.
   enc->completedSeq = buf->seq;
   enc->inFlightCount--;
   VKRCommandBufferListRemove(buf);
   VKRCommandBufferListAppend(&enc->freeBuffers, buf);
   // After a loss the GPU's hold on the parked objects is unknown, so they are not destroyed and
   // the command buffer is not reset.
   if (dev->deviceLost) {
      return;
   }
   VKRCommandEncoderDestroyDeferred(enc, buf);
   VKRStagingRing_Retire(&enc->staging, buf->stagingMark, buf->seq);
   // Temporary copy buffers stay for 30 further sequences so that repeated shadow copies can reuse
   // them: retiring 100 releases those last used at 70 or earlier. The test keeps the unsigned
   // subtraction from wrapping for the first 29 sequences.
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

// The buffer must already be off its list, as nothing is unlinked here. A null command buffer is
// possible, since BeginCommandBuffer keeps going after a failed allocation.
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
   enc->dev = dev;
   enc->renderPassCache = VKRRenderPassCache_Create();
   enc->descriptorLayouts = VKRDescriptorLayoutCache_Create();
   enc->lineWidth = 1.0f;
   VKRCommandEncoder_InitPipelineState(enc);
   // Numbers start at 1, while completedSeq starts at 0 from the zeroed allocation. A lastUse of 0
   // thus counts as complete from the beginning.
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
   VKRQueryState_Init(&enc->queryState);
   return enc;
}

// GPU work is finished first, because everything released afterwards might still be in use by it.
// Buffers left in flight or recording are then moved to the free list, so that one loop frees them
// all, and enc itself goes last because the steps before it still read the device through it.
void
VKRCommandEncoder_Destroy(VKRCommandEncoder *enc)
{
   if (enc->current != nullptr || !VKRCommandBufferListEmpty(&enc->inFlight)) {
      Log_Warning("There really shouldn't be any remaining command buffers at tear-down time, "
                  "finishing now.\n");
      VKRCommandEncoder_Finish(enc, 0);
   }
   VKRCommandEncoder_DestroyInputState(enc);
   // Higher than any sequence reached in practice, so the whole ring of temporary buffers is
   // emptied.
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
   VKRCommandEncoder_DestroyPipelineState(enc);
   VKRRenderPassCache_Destroy(enc->renderPassCache);
   VKRQueryState_Destroy(&enc->queryState);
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
   // The number is taken when recording begins, not on submission, so that resources used while
   // recording can already be stamped with it.
   buf->seq = enc->nextSeq++;
   enc->current = buf;

   // A new Vulkan command buffer inherits no bindings or dynamic state from the one before.
   // Everything is marked for rebinding, or the first draw would rely on state that was set in
   // another buffer.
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

// Returns the sequence of the submitted buffer, or 0 once the device is lost, a number that every
// wait here treats as complete. A nonzero waitStageMask requires a valid waitSemaphore; with a
// zero mask the semaphore is ignored. When nothing is being recorded an empty buffer is begun and
// submitted, so the semaphores still take part.
uint64_t
VKRCommandEncoder_Submit(VKRCommandEncoder *enc, uint32_t waitStageMask,
                         VkSemaphore waitSemaphore, VkSemaphore signalSemaphore)
{
   VKRDevice *dev = enc->dev;
   if (dev->deviceLost) {
      return 0;
   }
   // A render pass has to end in the buffer it began in. Ending it can also record the copies out
   // of shadow images, so this must come before the buffer is closed.
   VKRCommandEncoder_EndRenderPass(enc);
   VKRCommandBuffer *buf = VKRCommandEncoder_GetCommandBuffer(enc);
   /* A Vulkan query may not span command buffers; the next draw begins a fresh one. */
   if (VKRQueryState_HasActive(&enc->queryState)) {
      VKRQueryState_SuspendAll(&enc->queryState, buf->cmdBuffer, false);
   }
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
   // The buffer joins the in-flight list even if the submission failed, so that it still has an
   // owner and VKRCommandEncoder_Destroy can free it.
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
   // At the limit the whole list is drained, not just its oldest entry. The thread waits here
   // until the GPU has finished everything submitted so far.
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
      // Nothing is being recorded, so the last number handed out stands for all work up to now:
      // with nextSeq at 8 the answer is 7.
      return enc->nextSeq - 1;
   }
   uint64_t seq = VKRCommandEncoder_Submit(enc, 0, VK_NULL_HANDLE, VK_NULL_HANDLE);
   if (VKRPipelineCache_EvictedCount(&enc->pipelineCache) > VKR_PIPELINE_EVICT_BATCH) {
      /* Evicted pipelines go in batches, once nothing submitted can still use them. */
      VKRCommandEncoder_WaitForSeq(enc, seq, 0);
      VKRPipelineCache_DestroyEvicted(enc->dev, &enc->pipelineCache);
   }
   return seq;
}

// Submits what has been recorded, waits for it, and then destroys the evicted pipelines, which no
// submitted work can be using by that point. On a lost device with a buffer still recording, Flush
// returns 0, the wait ends at once and that buffer stays current.
void
VKRCommandEncoder_Finish(VKRCommandEncoder *enc, uint32_t reason)
{
   uint64_t seq = VKRCommandEncoder_Flush(enc);
   VKRCommandEncoder_WaitForSeq(enc, seq, reason);
   VKRPipelineCache_DestroyEvicted(enc->dev, &enc->pipelineCache);
}

// Retires buffers from the oldest on until seq is covered: with 4, 5 and 6 in flight, waiting for
// 5 retires 4 and 5 and stops at 6. A buffer still being recorded is not in the list, so its own
// number cannot be waited for here; VKRCommandEncoder_WaitForUse handles that case.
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

// Meant for a resource's lastUse, which may name the buffer still being recorded. That buffer has
// to be submitted first, as its fence cannot signal before then; for older numbers a plain wait is
// enough and the recording goes on undisturbed.
void
VKRCommandEncoder_WaitForUse(VKRCommandEncoder *enc, uint64_t seq, uint32_t reason)
{
   if (enc->current != nullptr && seq >= enc->current->seq) {
      VKRCommandEncoder_Finish(enc, reason);
   } else {
      VKRCommandEncoder_WaitForSeq(enc, seq, reason);
   }
}

// Retires finished buffers without blocking and returns the newest sequence retired, or 0 if there
// was none. It stops at the first fence that has not signalled, even if a later one has, so that
// completedSeq leaves no gap. On a lost device it retires nothing.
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

// Without poll the answer rests on what has been retired so far, so false may just mean that the
// fences have not been looked at lately.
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

// Finds the buffer whose retirement proves that seq is done, for parking objects on it. With 5, 6
// and 7 in flight, 6 finds buffer 6; a number already retired, such as 3, finds buffer 5, which is
// later than needed but still correct. If nothing matches, the current buffer is returned, begun
// if need be.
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

// The handle is cleared first, so the next BeginRenderPass makes a new framebuffer. The old one is
// destroyed at once if its last pass has completed; otherwise it is parked on the command buffer
// that recorded that pass and goes when the buffer retires.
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

// Each retry gives the ring back more space at a higher cost: first as things stand, then after
// retiring what has already finished, and last after submitting and waiting for everything. The
// last step ends the current command buffer, so callers must not hold on to its handle across this
// call.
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

// Ring memory is freed by position: the end of the allocation becomes the mark that is handed to
// the ring when this command buffer retires. A separate allocation is tied to a sequence instead,
// that of the recording buffer, or else of the newest one in flight at the list's tail, or 0 when
// no work is pending.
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

// The ring is released from its oldest entry and stops at the first one used after seq. This is
// sound because just the newest entry is ever reused, which keeps lastUse ascending from head to
// tail.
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
   /*
    * The guest numbers run in Vulkan's order, one above it. 0 and any byte
    * past 8 test always: the value comes from guest state, which must not
    * be able to end the renderer.
    */
   if (svgaComparison < 1 || svgaComparison > 8) {
      return VK_COMPARE_OP_ALWAYS;
   }
   // Guest 1 becomes VK_COMPARE_OP_NEVER, which is 0, and guest 8 becomes VK_COMPARE_OP_ALWAYS,
   // which is 7.
   return static_cast<VkCompareOp>(svgaComparison - 1);
}

// No last use is recorded for a sampler here, so it is parked on the current command buffer, which
// retires no earlier than any buffer that could have used it. Its bindings are forgotten first, so
// that later draws do not pick it up again.
void
VKRCommandEncoder_DeferSamplerDestroy(VKRCommandEncoder *enc, VKRSampler *sampler)
{
   if (sampler == nullptr) {
      return;
   }
   VKRCommandEncoder_ForgetBindings(enc, nullptr, sampler, nullptr);
   VKRCommandBuffer *buf = VKRCommandEncoder_GetCommandBuffer(enc);
   DynBuf_SafeAppend(&buf->destroySamplers, &sampler, sizeof sampler, __FILE__, __LINE__);
}

// Takes the view out of every place the encoder might still reach it through, then destroys it at
// once or parks it until its last use has completed. The order matters: ending the pass copies
// shadow contents back and still needs the view on its list, so the view is taken off the copy
// lists after that.
void
VKRCommandEncoder_DeferViewDestroy(VKRCommandEncoder *enc, VKRView *view)
{
   if (view == nullptr) {
      return;
   }
   /* A UA view's clear target may be bound on its own; it is unbound and goes the same way. */
   VKRView *clearTarget = view->clearTarget;
   // The link is cleared before the recursive call, so the target view is handed over exactly
   // once. The recursion ends when a view has no clear target, which is the null case above.
   view->clearTarget = nullptr;
   VKRCommandEncoder_DeferViewDestroy(enc, clearTarget);
   VKRCommandEncoder_ForgetBindings(enc, view, nullptr, nullptr);
   bool unbound = false;
   for (int i = 0; i < 8; i++) {
      if (enc->targets.colorViews[i] == view) {
         enc->targets.colorViews[i] = nullptr;
         enc->feedbackMask &= (uint8_t)~(1u << i);
         enc->attachmentKey.colorFormats[i] = 0;
         unbound = true;
      }
   }
   if (enc->targets.depthStencilView == view) {
      enc->targets.depthStencilView = nullptr;
      enc->dsFlags = 0;
      enc->attachmentKey.depthFormat = 0;
      unbound = true;
   }
   uint64_t framebufferUse = 0;
   if (unbound) {
      // Read before the framebuffer is dropped, as dropping it clears the handle that this test
      // depends on.
      framebufferUse = enc->framebuffer != VK_NULL_HANDLE ? enc->framebufferLastUse : 0;
      enc->shimDirty |= 0x4;
      enc->renderPassDirty = 1;
      enc->pipelineDirty = 1;
      VKRCommandEncoder_EndRenderPass(enc);
      VKRCommandEncoder_DropFramebuffer(enc);
   }
   VKRForgetCopyView(enc->shadowCopyOut, &enc->shadowCopyOutCount, view);
   VKRForgetCopyView(enc->uavCopy, &enc->uavCopyCount, view);
   /* The framebuffer that held it may be read by a buffer still in flight. */
   uint64_t lastUse = view->surface != nullptr ? view->surface->lastUse : 0;
   // The later of the two uses decides. If the surface was last used in 12 but the framebuffer in
   // 14, the view has to outlive 14.
   lastUse = lastUse > framebufferUse ? lastUse : framebufferUse;
   if (enc->dev->deviceLost || lastUse <= enc->completedSeq) {
      VKRView_Destroy(enc->dev, view);
      return;
   }
   VKRCommandBuffer *buf = VKRCommandEncoder_FindCommandBufferForSeq(enc, lastUse);
   DynBuf_SafeAppend(&buf->destroyViews, &view, sizeof view, __FILE__, __LINE__);
}

/*
 * Render targets, render passes and surface transitions.
 */
namespace {

enum { kTempCopyAlign = 4096 };

// Indexed by the low two bits of dsFlags: bit 0 makes depth read-only and bit 1 makes stencil
// read-only. The layout table below has the same order and must keep it, or the usage a surface is
// moved to would disagree with the layout named in the render pass.
const uint8_t kDepthStencilUsage[4] = {
   VKR_USAGE_RW_DEPTH_RW_STENCIL_ATTACHMENT, VKR_USAGE_RO_DEPTH_RW_STENCIL_ATTACHMENT,
   VKR_USAGE_RW_DEPTH_RO_STENCIL_ATTACHMENT, VKR_USAGE_RO_DEPTH_RO_STENCIL_ATTACHMENT,
};

const VkImageLayout kDepthStencilLayout[4] = {
   VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
   VK_IMAGE_LAYOUT_DEPTH_READ_ONLY_STENCIL_ATTACHMENT_OPTIMAL,
   VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_STENCIL_READ_ONLY_OPTIMAL,
   VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL,
};

bool
VKRForceGeneral()
{
   return qelGlobals.config.qel_vk_forceGeneralLayout;
}

VkImageLayout
VKRShadowLayout(uint32_t usage)
{
   // Usage none is exempt from the general layout, because an image that has not been used yet is
   // not in that layout and a barrier must not claim that it is.
   if (usage != VKR_USAGE_NONE && VKRForceGeneral()) {
      return VK_IMAGE_LAYOUT_GENERAL;
   }
   return VKRUsage_ImageLayout(usage);
}

/* The render-pass key byte of an attachment format: core formats are below 256. */
uint8_t
VKRAttachmentFormatByte(VkFormat format)
{
   // This extension format's number is far above 255, so it is given a byte of its own. Other
   // formats that do not fit yield 0, the value that also marks an empty slot in the key.
   if (format == VK_FORMAT_A4R4G4B4_UNORM_PACK16_EXT) {
      return 32;
   }
   return (uint32_t)format < 256 ? (uint8_t)format : 0;
}

bool
VKRIsYuyvPairFormat(uint32_t format)
{
   return format == SVGA3D_R8G8B8A8_UNORM || format == SVGA3D_R8G8B8A8_UINT ||
          format == SVGA3D_R32_UINT;
}

uint32_t
VKRMipExtent(uint32_t size, uint32_t mip)
{
   // Shifting a 32-bit value by 32 or more is undefined, hence the test. The result stays at least
   // 1, as mip sizes do: 1920 at mip 3 is 240, and 5 at mip 3 is 0, raised to 1.
   uint32_t v = mip < 32 ? size >> mip : 0;
   return v > 0 ? v : 1;
}

VkCommandBuffer
VKRCurrentCmd(VKRCommandEncoder *enc)
{
   return VKRCommandEncoder_GetCommandBuffer(enc)->cmdBuffer;
}

// Marks the surface as used by the buffer being recorded, which is begun if there is none.
// Deferred destruction relies on this stamp, so it has to be set for each surface a recorded
// command touches.
void
VKRStamp(VKRCommandEncoder *enc, VKRSurface *surf)
{
   if (surf != nullptr) {
      surf->lastUse = VKRCommandEncoder_GetCommandBuffer(enc)->seq;
   }
}

/* A buffer of the ring at least size bytes long; null when none can be had. */
VKRTempCopyBuffer *
VKRGetTempCopyBuffer(VKRCommandEncoder *enc, uint64_t size)
{
   // Fetched first, since beginning a buffer here fixes the sequence with which the entry is
   // stamped.
   uint64_t seq = VKRCommandEncoder_GetCommandBuffer(enc)->seq;
   if (enc->tempCopyCount > 0) {
      // Just the newest entry is tried. Stamping an older one would break the ascending lastUse
      // order by which the ring is released. With head 3 and 4 entries the newest is slot 6,
      // modulo the ring size.
      uint32_t newest = (enc->tempCopyHead + enc->tempCopyCount - 1) % VKR_TEMP_COPY_RING;
      VKRTempCopyBuffer *e = &enc->tempCopy[newest];
      if (e->size >= size) {
         e->lastUse = seq;
         return e;
      }
   }
   if (enc->tempCopyCount == VKR_TEMP_COPY_RING) {
      // The ring is full. If its oldest entry belongs to an earlier command buffer, waiting for
      // all earlier ones frees at least that entry. If all entries belong to the buffer being
      // recorded, no wait can help, and the caller gets null.
      if (enc->tempCopy[enc->tempCopyHead].lastUse < seq) {
         VKRCommandEncoder_WaitForSeq(enc, seq - 1, 0);
         VKRCommandEncoder_ReleaseTempCopyBuffers(enc, enc->completedSeq);
      }
      if (enc->tempCopyCount == VKR_TEMP_COPY_RING) {
         if (!enc->tempCopyWarned) {
            enc->tempCopyWarned = 1;
            Log_Warning("Vulkan Renderer: failed to allocate tmp CopyBuffer.\n");
         }
         return nullptr;
      }
   }
   // Sizes are rounded up to whole blocks of 4096, so 4097 becomes 8192 and 4096 stays, which lets
   // slightly larger copies reuse the entry. A result beyond 32 bits is refused below, because the
   // creation call takes a 32-bit size and the cast would cut it.
   uint64_t rounded = (size + kTempCopyAlign - 1) / kTempCopyAlign * kTempCopyAlign;
   uint32_t slot = (enc->tempCopyHead + enc->tempCopyCount) % VKR_TEMP_COPY_RING;
   VKRTempCopyBuffer *e = &enc->tempCopy[slot];
   uint32_t memFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
   VkResult r = rounded > UINT32_MAX
                   ? VK_ERROR_OUT_OF_DEVICE_MEMORY
                   : VKRStage_CreateBuffer(enc->dev, (uint32_t)rounded,
                                           VK_BUFFER_USAGE_TRANSFER_SRC_BIT |
                                              VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                           &memFlags, &e->memory, &e->buffer, &e->allocSize);
   if (r != VK_SUCCESS) {
      memset(e, 0, sizeof *e);
      if (!enc->tempCopyWarned) {
         enc->tempCopyWarned = 1;
         Log_Warning("Vulkan Renderer: failed to allocate tmp CopyBuffer.\n");
      }
      return nullptr;
   }
   e->size = rounded;
   e->lastUse = seq;
   enc->tempCopyCount++;
   // With the last slot taken, a flush is requested so that these entries come to belong to a
   // submitted buffer and can be waited for.
   if (enc->tempCopyCount == VKR_TEMP_COPY_RING) {
      enc->flushRequested = 1;
   }
   return e;
}

// The shadow of a buffer view is an image one row high with a texel per element. The whole view
// has to fit in the buffer or nothing is copied: 100 elements of 4 bytes at offset 256 end at 656,
// so a buffer of 640 bytes is skipped. The sum is done in 64 bits so that it cannot wrap.
void
VKRCopyBufferShadow(VKRCommandEncoder *enc, VKRView *view, bool toShadow)
{
   VKRSurface *surf = view->surface;
   uint32_t texel = VKRFormat_ElementSize(view->vkFormat);
   uint64_t end = (uint64_t)view->byteOffset + (uint64_t)view->elementCount * texel;
   if (view->elementCount == 0 || end > surf->size[0]) {
      /* Elements past the buffer's end are neither read nor written. */
      return;
   }
   VKRCommandEncoder_TransitionShadowImage(enc, view->shadowImage, &view->shadowUsage,
                                           toShadow ? VKR_USAGE_COPY_DST : VKR_USAGE_COPY_SRC);
   VKRCommandEncoder_TransitionSurface(enc, surf,
                                       toShadow ? VKR_USAGE_COPY_SRC : VKR_USAGE_COPY_DST);
   VkCommandBuffer cmd = VKRCurrentCmd(enc);
   if (toShadow) {
      VKRUtil_CopyBufferToImage(cmd, surf->buffer, view->byteOffset, 0, 0, view->shadowImage,
                                view->vkFormat, VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 0, 0, 0,
                                view->elementCount, 1, 1);
   } else {
      VKRUtil_CopyImageToBuffer(cmd, view->vkFormat, VK_IMAGE_ASPECT_COLOR_BIT,
                                view->shadowImage, 0, 0, 0, 0, 0, view->elementCount, 1, 1,
                                surf->buffer, view->byteOffset, 0, 0);
   }
}

/* Which copy a shadow image needs: the surface's format, or a buffer's. */
uint32_t
VKRShadowSource(const VKRView *view)
{
   return (view->surface->flags & VKR_SURF_BUFFER) ? (uint32_t)SVGA3D_BUFFER
                                                   : view->surface->format;
}

// Closes the gaps in place and keeps the order of the remaining views. Every occurrence of the
// view is removed, and a view that is not listed changes nothing.
void
VKRForgetCopyView(VKRView **list, uint32_t *count, VKRView *view)
{
   uint32_t kept = 0;
   for (uint32_t i = 0; i < *count; i++) {
      if (list[i] != view) {
         list[kept++] = list[i];
      }
   }
   *count = kept;
}

}  // namespace

// Compares the wanted attachments with the bound ones, rebuilds the per-slot summaries and, if
// anything changed, ends the pass and drops the framebuffer. The new pass and framebuffer are not
// made here but in BeginRenderPass, so several changes between draws cost one rebuild. A slot
// outside the mask is unbound, not left as it was.
void
VKRCommandEncoder_SetRenderTargets(VKRCommandEncoder *enc, uint32_t colorSlotMask,
                                   VKRView *const colorViews[], VKRView *depthStencilView)
{
   memset(enc->rtSummary, 0, 14);
   enc->noAlphaMask = 0;
   colorSlotMask &= 0xFF;
   // The loop has to reach slots bound earlier as well as the ones now asked for. With four
   // targets bound and a mask of 1, n stays 4, so slots 1 to 3 are visited and unbound.
   int32_t n = enc->targets.colorCount;
   for (int32_t i = 7; i >= 0; i--) {
      if ((colorSlotMask >> i) & 1) {
         n = n > i + 1 ? n : i + 1;
         break;
      }
   }
   bool changed = false;
   uint32_t samples = 0, layers = 0;
   uint32_t width = UINT32_MAX, height = UINT32_MAX;
   int32_t colorCount = 0;
   bool any = false;
   // Slot -1 stands for the depth-stencil view and is visited first, so its sample count is the
   // one that colour views have to match. A view that differs is treated as an empty slot, because
   // the attachments of one pass here share a sample count.
   for (int32_t slot = -1; slot < n; slot++) {
      VKRView *view = slot < 0 ? depthStencilView
                      : ((colorSlotMask >> slot) & 1) && colorViews != nullptr ? colorViews[slot]
                                                                               : nullptr;
      VKRView **bound = slot < 0 ? &enc->targets.depthStencilView
                                 : &enc->targets.colorViews[slot];
      uint8_t *formatByte = slot < 0 ? &enc->attachmentKey.depthFormat
                                     : &enc->attachmentKey.colorFormats[slot];
      VKRSurface *surf = view != nullptr ? view->surface : nullptr;
      if (surf == nullptr) {
         view = nullptr;
      }
      if (view != nullptr) {
         uint32_t count = surf->sampleCount > 0 ? surf->sampleCount : 1;
         if (samples != 0 && count != samples) {
            Log_Warning("Vulkan Renderer: Framebuffer attachments have mixed number of samples "
                        "(%u vs %u), nulling this view.\n", samples, count);
            view = nullptr;
         } else {
            samples = count;
         }
      }
      if (view == nullptr) {
         if (*bound != nullptr) {
            changed = true;
         }
         *bound = nullptr;
         *formatByte = 0;
         continue;
      }
      any = true;
      if (*bound != view) {
         changed = true;
         *bound = view;
      }
      uint32_t w, h;
      if (view->shadowImage != VK_NULL_HANDLE && (surf->flags & VKR_SURF_BUFFER)) {
         w = view->elementCount > 0 ? view->elementCount : 1;
         h = 1;
      } else {
         w = VKRMipExtent(surf->size[0], view->firstMip);
         h = VKRMipExtent(surf->size[1], view->firstMip);
      }
      // A plane view of NV12 chroma has half the texels both ways, and a pair format over YUY2
      // holds two pixels per texel. For 1920x1080 the framebuffer is 960x540 in the first case and
      // 960x1080 in the second; the full size would reach past the attachment.
      if (surf->format == SVGA3D_NV12 &&
          (view->format == SVGA3D_R8G8_UNORM || view->format == SVGA3D_R8G8_UINT)) {
         w = w / 2 > 0 ? w / 2 : 1;
         h = h / 2 > 0 ? h / 2 : 1;
      } else if (surf->format == SVGA3D_YUY2 && VKRIsYuyvPairFormat(view->format)) {
         w = w / 2 > 0 ? w / 2 : 1;
      }
      uint32_t viewLayers = view->layerCount > 0 ? view->layerCount : 1;
      if (layers == 0) {
         layers = viewLayers;
      } else if (viewLayers != layers) {
         Log_Warning("Vulkan Renderer: Framebuffer attachments have different layers "
                     "(%u vs %u).\n", layers, viewLayers);
         layers = viewLayers < layers ? viewLayers : layers;
      }
      // The framebuffer takes the smallest width and height, and likewise the fewest layers, since
      // it may not be larger than any of its attachments.
      width = w < width ? w : width;
      height = h < height ? h : height;
      if (slot >= 0) {
         enc->rtSummary[slot] = (uint8_t)VKRFormat_Code(view->vkFormat);
         if (view->sRGBUnavailable) {
            enc->rtSummary[10] |= (uint8_t)(1u << slot);
         }
         if (view->format == SVGA3D_ALPHA8 || view->format == SVGA3D_A8_UNORM) {
            enc->rtSummary[11] |= (uint8_t)(1u << slot);
         }
         if (view->format == SVGA3D_X8R8G8B8 || view->format == SVGA3D_X1R5G5B5 ||
             view->format == SVGA3D_B8G8R8X8_UNORM_SRGB ||
             view->format == SVGA3D_B8G8R8X8_UNORM) {
            enc->noAlphaMask |= (uint8_t)(1u << slot);
         }
         colorCount = slot + 1;
      }
      enc->rtSummary[13] |= surf->centerSamplePattern;
      *formatByte = VKRAttachmentFormatByte(view->vkFormat);
   }
   // With no attachment there is no size to take over, so the framebuffer gets the device's limits
   // and drawing is bounded by viewport and scissor alone.
   if (!any) {
      samples = 1;
      width = enc->dev->props.limits.maxFramebufferWidth;
      height = enc->dev->props.limits.maxFramebufferHeight;
      layers = 1;
   }
   enc->rtSummary[12] = (uint8_t)samples;
   // Rebinding the same views leaves the running pass open. A missing framebuffer forces the long
   // way even then, so that the stored size and the dirty flags are brought up to date.
   if (!changed && enc->framebuffer != VK_NULL_HANDLE) {
      return;
   }
   VKRCommandEncoder_EndRenderPass(enc);
   VKRCommandEncoder_DropFramebuffer(enc);
   enc->attachmentKey.samples = (uint8_t)samples;
   enc->pipelineDirty = 1;
   enc->renderPassDirty = 1;
   enc->targets.width = width;
   enc->targets.height = height;
   enc->targets.layers = (uint16_t)(layers < 0xFFFF ? layers : 0xFFFF);
   enc->targets.colorCount = colorCount;
   enc->dsFlags = enc->targets.depthStencilView != nullptr
                     ? enc->targets.depthStencilView->dsFlags : 0;
}

// Puts each attachment's surface into the usage the coming pass expects. It has to run before
// BeginRenderPass, because barriers of this kind belong outside a pass; a pass that is already
// running is ended when a surface needs one. A view with a shadow image is drawn through that
// image, so it is marked for copying in and its surface is left as it is.
void
VKRCommandEncoder_PrepareAttachments(VKRCommandEncoder *enc)
{
   for (int32_t slot = -1; slot < enc->targets.colorCount && slot < 8; slot++) {
      VKRView *view = slot < 0 ? enc->targets.depthStencilView : enc->targets.colorViews[slot];
      if (view == nullptr || view->surface == nullptr) {
         continue;
      }
      uint32_t usage = slot < 0 ? (uint32_t)kDepthStencilUsage[enc->dsFlags & 3]
                       : (enc->feedbackMask >> slot) & 1
                          ? (uint32_t)VKR_USAGE_COLOR_ATTACHMENT_AND_TEX
                          : (uint32_t)VKR_USAGE_COLOR_ATTACHMENT;
      VKRStamp(enc, view->surface);
      if (view->shadowImage != VK_NULL_HANDLE) {
         enc->needShadowCopyIn = 1;
      } else if (view->surface->usage != usage) {
         VKRCommandEncoder_EndRenderPass(enc);
         VKRSurface_SetUsage(enc, view->surface, usage);
      }
   }
}

// Brings the render pass, the shadow images and the framebuffer up to date, in that order, and
// begins the pass unless one is running. It can return without a pass when a view or the
// framebuffer is missing, so callers have to test inRenderPass before they record anything that
// needs one.
void
VKRCommandEncoder_BeginRenderPass(VKRCommandEncoder *enc)
{
   VKRDevice *dev = enc->dev;
   if (enc->renderPassDirty) {
      enc->renderPassDirty = 0;
      VKRRenderPassKey key = {};
      memcpy(key.colorFormats, enc->attachmentKey.colorFormats, sizeof key.colorFormats);
      key.depthFormat = enc->attachmentKey.depthFormat;
      key.samples = enc->attachmentKey.samples;
      key.generalLayout = VKRForceGeneral() ? 0xFF : enc->feedbackMask;
      if (key.depthFormat != 0) {
         if (dev->extensions.EXT_load_store_op_none) {
            // Drops the store for an aspect whose bits are set in both halves of dsFlags. For
            // dsFlags 13, binary 1101, the upper half is 3 and the lower is 1, so the result is 1:
            // depth, which is read-only, is not stored, while the writable stencil is.
            key.noStore = (uint8_t)((enc->dsFlags >> 2) & enc->dsFlags & 3);
         }
         key.depthLayout = VKRForceGeneral() ? (uint32_t)VK_IMAGE_LAYOUT_GENERAL
                                             : (uint32_t)kDepthStencilLayout[enc->dsFlags & 3];
      }
      bool hit;
      VkRenderPass pass = VKRRenderPassCache_Get(dev, enc->renderPassCache, &key,
                                                 (uint32_t)enc->targets.colorCount, &hit);
      // A changed key may still lead to the pass already in use, and then the running pass goes
      // on.
      if (pass != enc->targets.renderPass) {
         VKRCommandEncoder_EndRenderPass(enc);
         enc->targets.renderPass = pass;
      }
   }
   if (enc->inRenderPass) {
      return;
   }
   // The copies are transfers and may not be recorded inside a pass. No pass is running at this
   // point, so the calls to EndRenderPass made within them return at once and do not trigger a
   // copy out.
   if (enc->needShadowCopyIn || enc->uavCopyCount > 0) {
      VKRCommandEncoder_CopyInShadowTargets(enc, enc->needShadowCopyIn != 0);
   }
   if (enc->targets.renderPass == VK_NULL_HANDLE) {
      return;
   }
   if (enc->framebuffer == VK_NULL_HANDLE) {
      // Room for eight colour views and one depth view. Empty colour slots are skipped and depth
      // comes last; the order has to agree with the attachments of the render pass, since Vulkan
      // matches the two by index.
      VkImageView attachments[9];
      uint32_t count = 0;
      for (int32_t i = 0; i < enc->targets.colorCount && i < 8; i++) {
         if (enc->targets.colorViews[i] != nullptr) {
            attachments[count++] = enc->targets.colorViews[i]->vkView;
         }
      }
      if (enc->targets.depthStencilView != nullptr) {
         attachments[count++] = enc->targets.depthStencilView->vkView;
      }
      for (uint32_t i = 0; i < count; i++) {
         if (attachments[i] == VK_NULL_HANDLE) {
            /* A view whose creation failed cannot be drawn into. */
            return;
         }
      }
      VkFramebufferCreateInfo fbCreateInfo = {};
      fbCreateInfo.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
      fbCreateInfo.renderPass = enc->targets.renderPass;
      fbCreateInfo.attachmentCount = count;
      fbCreateInfo.pAttachments = attachments;
      fbCreateInfo.width = enc->targets.width;
      fbCreateInfo.height = enc->targets.height;
      fbCreateInfo.layers = enc->targets.layers;
      VkResult r = VK.CreateFramebuffer(dev->device, &fbCreateInfo, VK.allocator,
                                        &enc->framebuffer);
      if (r != VK_SUCCESS) {
         enc->framebuffer = VK_NULL_HANDLE;
         Log_Warning("Vulkan Renderer: VK.CreateFramebuffer(enc->dev->device, &fbCreateInfo, "
                     "VK.allocator, &enc->current.framebuffer.vkFramebuffer) call failed, "
                     "result = %s\n", VKR_ResultName(r));
         /* Without a framebuffer nothing can be recorded inside a pass. */
         return;
      }
   }
   VKRCommandBuffer *buf = VKRCommandEncoder_GetCommandBuffer(enc);
   VkRenderPassBeginInfo begin = {};
   begin.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
   begin.renderPass = enc->targets.renderPass;
   begin.framebuffer = enc->framebuffer;
   begin.renderArea = {{0, 0}, {enc->targets.width, enc->targets.height}};
   VK.CmdBeginRenderPass(buf->cmdBuffer, &begin, VK_SUBPASS_CONTENTS_INLINE);
   enc->inRenderPass = 1;
   // Remembered for DropFramebuffer, which must keep the framebuffer until this buffer has
   // retired.
   enc->framebufferLastUse = buf->seq;
   enc->framebufferLastUseBuffer = buf;
}

// Closes what was begun inside the pass, ends it, and copies drawn shadow images back to their
// surfaces. Calling it with no pass running does nothing, which is why so many functions here call
// it first.
void
VKRCommandEncoder_EndRenderPass(VKRCommandEncoder *enc)
{
   if (!enc->inRenderPass) {
      return;
   }
   /* Transform feedback may not outlive the pass it began in. */
   if (enc->soActive) {
      VKRCommandEncoder_EndStreamOutput(enc);
   }
   if (VKRQueryState_HasActive(&enc->queryState)) {
      VKRQueryState_SuspendAll(&enc->queryState, VKRCurrentCmd(enc), true);
   }
   VK.CmdEndRenderPass(VKRCurrentCmd(enc));
   // Cleared before the copies below, which call EndRenderPass themselves; with the flag still set
   // they would end the pass again and recurse.
   enc->inRenderPass = 0;
   if (enc->shadowCopyOutCount > 0 || enc->uavCopyCount > 0) {
      VKRCommandEncoder_CopyOutShadowTargets(enc);
   }
}

void
VKRCommandEncoder_TransitionSurface(VKRCommandEncoder *enc, VKRSurface *surf, uint32_t usage)
{
   if (surf == nullptr) {
      return;
   }
   VKRStamp(enc, surf);
   bool write = VKRUsage_IsWrite(usage);
   // A read in the usage the surface already has needs no barrier. A write does, even after a
   // write of the same kind, because the two would otherwise be unordered. Skipping the rest also
   // leaves a running pass open.
   if (!write && surf->usage == usage) {
      return;
   }
   VKRCommandEncoder_EndRenderPass(enc);
   if (write) {
      // A surface also bound as vertex or index buffer has just left the usage that draws expect,
      // so the next draw is told to look at it again.
      enc->transitionRecheck |= surf->bindFlags & (VKR_BIND_VB | VKR_BIND_IB);
   }
   VKRSurface_SetUsage(enc, surf, usage);
}

// A surface copied onto itself needs one usage for both directions; two separate transitions would
// leave it as a destination while it is still being read. Either argument may be null, as it is
// for fills and clears, which have no source.
VkCommandBuffer
VKRCommandEncoder_PrepareTransfer(VKRCommandEncoder *enc, VKRSurface *source,
                                  VKRSurface *destination)
{
   VKRCommandEncoder_EndRenderPass(enc);
   if (source != nullptr && source == destination) {
      VKRCommandEncoder_TransitionSurface(enc, source, VKR_USAGE_COPY_SRC_DST);
   } else {
      VKRCommandEncoder_TransitionSurface(enc, source, VKR_USAGE_COPY_SRC);
      VKRCommandEncoder_TransitionSurface(enc, destination, VKR_USAGE_COPY_DST);
   }
   return VKRCurrentCmd(enc);
}

// Stamps both surfaces but records no transition, so a caller that needs a barrier has to issue
// it. Null surfaces are allowed.
VkCommandBuffer
VKRCommandEncoder_GetCommandBufferOutsideRenderPass(VKRCommandEncoder *enc, VKRSurface *surfaceA,
                                                    VKRSurface *surfaceB)
{
   VKRCommandEncoder_EndRenderPass(enc);
   VKRStamp(enc, surfaceA);
   VKRStamp(enc, surfaceB);
   return VKRCurrentCmd(enc);
}

void
VKRCommandEncoder_BufferBarrier(VKRCommandEncoder *enc, VkBuffer buffer,
                                VkAccessFlags *trackedAccess, VkAccessFlags newAccess)
{
   VKRCommandEncoder_EndRenderPass(enc);
   VKRUtil_BufferBarrier(VKRCurrentCmd(enc), buffer, *trackedAccess, newAccess);
   *trackedAccess = newAccess;
}

// Vulkan wants offset and size as multiples of 4 and a size above 0. Neither is tested here; the
// callers for UA view clears see to both.
void
VKRCommandEncoder_FillBuffer(VKRCommandEncoder *enc, VKRSurface *surf, uint64_t offset,
                             uint64_t size, uint32_t value)
{
   VkCommandBuffer cmd = VKRCommandEncoder_PrepareTransfer(enc, nullptr, surf);
   VK.CmdFillBuffer(cmd, surf->buffer, offset, size, value);
}

void
VKRCommandEncoder_ClearColorImage(VKRCommandEncoder *enc, VKRSurface *surf,
                                  const VkClearColorValue *clearColor,
                                  const VkImageSubresourceRange *range)
{
   VkCommandBuffer cmd = VKRCommandEncoder_PrepareTransfer(enc, nullptr, surf);
   // The layout is looked up after the transfer has been prepared, because the surface's usage,
   // and with it the layout, may have changed on the line above.
   VK.CmdClearColorImage(cmd, surf->image, VKRShadowLayout(surf->usage), clearColor, 1, range);
}

// Shadow images keep their usage in a byte beside the image, passed in here so that barrier and
// record change together. The pass is not ended, so a caller must already be outside one whenever
// the usage differs.
void
VKRCommandEncoder_TransitionShadowImage(VKRCommandEncoder *enc, VkImage image,
                                        uint8_t *trackedUsage, uint32_t newUsage)
{
   if (*trackedUsage == newUsage) {
      return;
   }
   VKRUtil_ImageBarrier(VKRCurrentCmd(enc), image, VK_IMAGE_ASPECT_COLOR_BIT,
                        VKRShadowLayout(*trackedUsage), VKRShadowLayout(newUsage));
   *trackedUsage = (uint8_t)newUsage;
}

// Moves one plane of a two-plane surface to or from the shadow image. The 8-bit single-channel
// formats select plane 0 at full size, other formats plane 1 at half size, so 1920x1080 copies
// 960x540 texels of chroma. The surface is addressed from the view's first layer, the shadow image
// from layer 0.
void
VKRCommandEncoder_CopyPlanes(VKRCommandEncoder *enc, VKRView *view, bool toShadow)
{
   VKRSurface *surf = view->surface;
   VKRCommandEncoder_EndRenderPass(enc);
   VKRCommandEncoder_TransitionShadowImage(enc, view->shadowImage, &view->shadowUsage,
                                           toShadow ? VKR_USAGE_COPY_DST : VKR_USAGE_COPY_SRC);
   VKRCommandEncoder_TransitionSurface(enc, surf,
                                       toShadow ? VKR_USAGE_COPY_SRC : VKR_USAGE_COPY_DST);
   bool luma = view->format == SVGA3D_R8_UNORM || view->format == SVGA3D_R8_UINT;
   VkImageAspectFlags plane = luma ? VK_IMAGE_ASPECT_PLANE_0_BIT : VK_IMAGE_ASPECT_PLANE_1_BIT;
   uint32_t w = luma ? surf->size[0] : surf->size[0] / 2;
   uint32_t h = luma ? surf->size[1] : surf->size[1] / 2;
   uint32_t layers = view->layerCount > 0 ? view->layerCount : 1;
   VkImageCopy region = {};
   VkImageSubresourceLayers surfSide = {plane, 0, view->firstLayer, layers};
   VkImageSubresourceLayers shadowSide = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, layers};
   region.srcSubresource = toShadow ? surfSide : shadowSide;
   region.dstSubresource = toShadow ? shadowSide : surfSide;
   region.extent = {w > 0 ? w : 1, h > 0 ? h : 1, 1};
   VkImageLayout src = VKRForceGeneral() ? VK_IMAGE_LAYOUT_GENERAL
                                         : VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
   VkImageLayout dst = VKRForceGeneral() ? VK_IMAGE_LAYOUT_GENERAL
                                         : VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
   VK.CmdCopyImage(VKRCurrentCmd(enc), toShadow ? surf->image : view->shadowImage, src,
                   toShadow ? view->shadowImage : surf->image, dst, 1, &region);
}

// Copies between a surface and a shadow whose texels are grouped differently, by laying the bytes
// out in a buffer and reading them back as the other format. If no buffer can be had nothing is
// copied and neither image is transitioned.
void
VKRCommandEncoder_CopyThroughTempBuffer(VKRCommandEncoder *enc, VKRView *view, bool toShadow)
{
   VKRSurface *surf = view->surface;
   VKRCommandEncoder_EndRenderPass(enc);
   uint32_t w = surf->size[0] > 0 ? surf->size[0] : 1;
   uint32_t h = surf->size[1] > 0 ? surf->size[1] : 1;
   uint32_t d = surf->size[2] > 0 ? surf->size[2] : 1;
   // A pair format holds two pixels per texel, so its shadow is half as wide. For a width of 1920
   // that is 960 texels of 4 bytes, 3840 bytes a row, the same as 1920 pixels of 2 bytes.
   uint32_t imageW = VKRIsYuyvPairFormat(view->format) ? (w / 2 > 0 ? w / 2 : 1) : w;
   const SVGA3dSurfaceDesc *desc = &g_SVGA3dSurfaceDescs[surf->format < SVGA3D_FORMAT_MAX
                                                            ? surf->format : 0];
   SVGA3dSize size = {w, h, d};
   uint64_t needed = SVGA3dSurface_CalcImageSize(desc, &size, SVGA3dSurface_CalcPitch(desc, &size));
   /* The surface may live in a wider format than the guest's: the copy is sized by both. */
   uint64_t hostBytes = (uint64_t)VKRFormat_ElementSize(surf->vkFormat) * w * h * d;
   uint64_t shadowBytes = (uint64_t)VKRFormat_ElementSize(view->vkFormat) * imageW * h * d;
   needed = needed > hostBytes ? needed : hostBytes;
   needed = needed > shadowBytes ? needed : shadowBytes;
   VKRTempCopyBuffer *tmp = VKRGetTempCopyBuffer(enc, needed);
   if (tmp == nullptr) {
      return;
   }
   VKRCommandEncoder_TransitionShadowImage(enc, view->shadowImage, &view->shadowUsage,
                                           toShadow ? VKR_USAGE_COPY_DST : VKR_USAGE_COPY_SRC);
   VKRCommandEncoder_TransitionSurface(enc, surf,
                                       toShadow ? VKR_USAGE_COPY_SRC : VKR_USAGE_COPY_DST);
   VkCommandBuffer cmd = VKRCurrentCmd(enc);
   VkImageAspectFlags aspect = VK_IMAGE_ASPECT_COLOR_BIT;
   if (toShadow) {
      VKRUtil_CopyImageToBuffer(cmd, surf->vkFormat, aspect, surf->image, 0, 0, 0, 0, 0, w, h,
                                1, tmp->buffer, 0, 0, 0);
      // The second copy reads what the first one has just written, and without this barrier it
      // could run before the bytes have arrived.
      VKRUtil_BufferBarrier(cmd, tmp->buffer, VK_ACCESS_TRANSFER_WRITE_BIT,
                            VK_ACCESS_TRANSFER_READ_BIT);
      VKRUtil_CopyBufferToImage(cmd, tmp->buffer, 0, 0, 0, view->shadowImage, view->vkFormat,
                                aspect, 0, 0, 0, 0, 0, imageW, h, 1);
   } else {
      VKRUtil_CopyImageToBuffer(cmd, view->vkFormat, aspect, view->shadowImage, 0, 0, 0, 0, 0,
                                imageW, h, 1, tmp->buffer, 0, 0, 0);
      VKRUtil_BufferBarrier(cmd, tmp->buffer, VK_ACCESS_TRANSFER_WRITE_BIT,
                            VK_ACCESS_TRANSFER_READ_BIT);
      VKRUtil_CopyBufferToImage(cmd, tmp->buffer, 0, 0, 0, surf->image, surf->vkFormat, aspect,
                                0, 0, 0, 0, 0, w, h, 1);
   }
   /* The next use of the buffer waits for these reads and writes. */
   VKRUtil_BufferBarrier(cmd, tmp->buffer, VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT,
                         VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT);
}

namespace {

/*
 * Moves a render target's contents between its surface and its shadow
 * image, in or out, by the shadow's source kind; false when it has none.
 */
bool
VKRCopyTargetShadow(VKRCommandEncoder *enc, VKRView *view, bool in)
{
   switch (VKRShadowSource(view)) {
   case SVGA3D_YUY2:
      VKRCommandEncoder_CopyThroughTempBuffer(enc, view, in);
      return true;
   case SVGA3D_NV12:
      VKRCommandEncoder_CopyPlanes(enc, view, in);
      return true;
   case SVGA3D_BUFFER:
      VKRCopyBufferShadow(enc, view, in);
      return true;
   default:
      return false;
   }
}

/* The same for an unordered-access view's shadow: planes for NV12, else through a buffer. */
void
VKRCopyUAVShadow(VKRCommandEncoder *enc, VKRView *view, bool in)
{
   if (view->surface->format == SVGA3D_NV12) {
      VKRCommandEncoder_CopyPlanes(enc, view, in);
   } else {
      VKRCommandEncoder_CopyThroughTempBuffer(enc, view, in);
   }
}

}  // namespace

// Fills the shadow images before a pass reads or draws into them, and leaves each in the usage the
// pass needs. Colour targets are put on shadowCopyOut so that EndRenderPass writes them back; UA
// views are on their own list already.
void
VKRCommandEncoder_CopyInShadowTargets(VKRCommandEncoder *enc, bool withRenderTargets)
{
   if (withRenderTargets) {
      enc->needShadowCopyIn = 0;
      for (int32_t i = 0; i < enc->targets.colorCount && i < 8; i++) {
         VKRView *view = enc->targets.colorViews[i];
         if (view == nullptr || view->shadowImage == VK_NULL_HANDLE) {
            continue;
         }
         VKRCopyTargetShadow(enc, view, true);
         VKRCommandEncoder_TransitionShadowImage(enc, view->shadowImage, &view->shadowUsage,
                                                 VKR_USAGE_COLOR_ATTACHMENT);
         // A view is listed once even when it is bound in two slots, as its contents need to go
         // back just once.
         bool listed = false;
         for (uint32_t j = 0; j < enc->shadowCopyOutCount; j++) {
            listed = listed || enc->shadowCopyOut[j] == view;
         }
         if (!listed && enc->shadowCopyOutCount < ARRAYSIZE(enc->shadowCopyOut)) {
            enc->shadowCopyOut[enc->shadowCopyOutCount++] = view;
         }
      }
   }
   for (uint32_t i = 0; i < enc->uavCopyCount; i++) {
      VKRView *view = enc->uavCopy[i];
      VKRCopyUAVShadow(enc, view, true);
      VKRCommandEncoder_TransitionShadowImage(enc, view->shadowImage, &view->shadowUsage,
                                              VKR_USAGE_UAV);
   }
}

// The counts are reset after their loops, so each image is written back once per pass. UA views
// have to be listed again before they take part in another one.
void
VKRCommandEncoder_CopyOutShadowTargets(VKRCommandEncoder *enc)
{
   for (uint32_t i = 0; i < enc->shadowCopyOutCount; i++) {
      /* A listed target must have a source to copy back to. */
      if (!VKRCopyTargetShadow(enc, enc->shadowCopyOut[i], false)) {
         NOT_REACHED();
      }
   }
   enc->shadowCopyOutCount = 0;
   for (uint32_t i = 0; i < enc->uavCopyCount; i++) {
      VKRCopyUAVShadow(enc, enc->uavCopy[i], false);
   }
   enc->uavCopyCount = 0;
}

/*
 * Clears inside the render pass.
 */
namespace {

enum { kLocalClearRects = 8, kClearTargetsDirty = 0x4 };

float
VKRWordFloat(uint32_t word)
{
   // Copies the bits, since a cast would convert the number instead: 0x3F800000 becomes 1.0.
   float f;
   memcpy(&f, &word, sizeof f);
   return f;
}

/* The colour as the view stores its channels, then as its integer type wants it. */
VkClearColorValue
VKRClearColorForView(const VKRView *view, uint32_t flags, const uint32_t color[4])
{
   VkClearColorValue value;
   // The caller has already put the words into the attachment's own type, so neither reordering
   // nor clamping applies.
   if (flags & VKR_CLEAR_RAW_COLOR) {
      memcpy(value.uint32, color, sizeof value.uint32);
      return value;
   }
   float r = VKRWordFloat(color[0]), g = VKRWordFloat(color[1]);
   float b = VKRWordFloat(color[2]), a = VKRWordFloat(color[3]);
   float v[4];
   // A host format may keep the guest's channels in other places, so the colour is moved to where
   // the view stores them. With 0.2, 0.4, 0.6, 0.8 as the colour, case 9 gives 0.2, 0.8, 0, 0 and
   // case 10 gives 0.8, 0, 0, 0.
   switch (view->swizzle) {
   case 0: case 4: case 6: case 7: case 8:
      v[0] = r; v[1] = g; v[2] = b; v[3] = a;
      break;
   case 1:
      v[0] = r; v[1] = g; v[2] = b; v[3] = 1.0f;
      break;
   case 2:
      v[0] = r; v[1] = 0.0f; v[2] = 0.0f; v[3] = 1.0f;
      break;
   case 3:
      v[0] = r; v[1] = g; v[2] = 0.0f; v[3] = 1.0f;
      break;
   case 9:
      v[0] = r; v[1] = a; v[2] = 0.0f; v[3] = 0.0f;
      break;
   case 10:
      v[0] = a; v[1] = 0.0f; v[2] = 0.0f; v[3] = 0.0f;
      break;
   case 11:
      v[0] = r; v[1] = g; v[2] = 1.0f; v[3] = a;
      break;
   case 5: case 12: case 13:
      NOT_REACHED();
   default:
      /* No layout of this number exists: the colour goes as given. */
      v[0] = r; v[1] = g; v[2] = b; v[3] = a;
      break;
   }
   uint32_t format = view->format < SVGA3D_FORMAT_MAX ? view->format : 0;
   const SVGA3dSurfaceDesc *desc = &g_SVGA3dSurfaceDescs[format];
   const uint8_t bits[4] = {desc->bitDepth.red, desc->bitDepth.green, desc->bitDepth.blue,
                            desc->bitDepth.alpha};
   /*
    * A channel the format lacks (0 bits) keeps its value unclamped; the
    * conversion still has to stay inside the 32-bit range to be defined.
    */
   if ((desc->blockDesc & 0x8C800) == 0x4000) {
      for (int i = 0; i < 4; i++) {
         double d = VKRCommandEncoder_ClampClearValue(3, bits[i], v[i]);
         value.uint32[i] = d != d || d <= 0.0 ? 0u
                           : d >= 4294967295.0 ? UINT32_MAX : (uint32_t)d;
      }
   } else if ((desc->blockDesc & 0x8A800) == 0x2000) {
      for (int i = 0; i < 4; i++) {
         double d = VKRCommandEncoder_ClampClearValue(2, bits[i], v[i]);
         value.int32[i] = d != d ? 0
                          : d <= -2147483648.0 ? INT32_MIN
                          : d >= 2147483647.0 ? INT32_MAX : (int32_t)d;
      }
   } else {
      memcpy(value.float32, v, sizeof v);
   }
   return value;
}

}  // namespace

// Limits a value to what an integer channel can hold: kind 3 is unsigned, so 8 bits give 0 to 255,
// and kind 2 is signed, so 8 bits give -128 to 127. Other kinds must not be passed. NaN and values
// too small to be normal floats become 0. The fraction is kept, as the caller's cast removes it.
double
VKRCommandEncoder_ClampClearValue(uint32_t kind, uint32_t bits, double value)
{
   if (kind != 2 && kind != 3) {
      NOT_REACHED();
   }
   if (bits == 0) {
      return value;
   }
   if (value != value || (value != 0.0 && __builtin_fabs(value) < 1.17549435e-38)) {
      return 0.0;
   }
   double lo, hi;
   // Keeps the shifts below within 64 bits and the results within the 32-bit clear value.
   if (bits > 32) {
      bits = 32;
   }
   if (kind == 3) {
      lo = 0.0;
      hi = (double)((1ull << bits) - 1);
   } else {
      lo = -(double)(1ull << (bits - 1));
      hi = (double)((1ull << (bits - 1)) - 1);
   }
   return value < lo ? lo : value > hi ? hi : value;
}

// Clears the bound targets inside a render pass, limited to the rectangles given as x, y, width
// and height, or over the whole framebuffer if there are none. Everything is worked out before the
// pass is touched, so a clear that affects nothing neither transitions a surface nor begins a
// pass.
void
VKRCommandEncoder_Clear(VKRCommandEncoder *enc, uint32_t flags, const uint32_t color[4],
                        uint32_t stencil, uint32_t rectCount, const uint32_t *rects, float depth)
{
   VKRCommandEncoder_GetCommandBuffer(enc);
   enc->shimDirty |= kClearTargetsDirty;

   // At most eight colour attachments and one record for depth and stencil.
   VkClearAttachment records[9];
   uint32_t recordCount = 0;
   if ((flags & VKR_CLEAR_COLOR) && enc->targets.colorCount > 0) {
      for (int32_t i = 0; i < enc->targets.colorCount && i < 8; i++) {
         const VKRView *view = enc->targets.colorViews[i];
         if (view == nullptr) {
            continue;
         }
         VkClearAttachment &rec = records[recordCount++];
         rec.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
         rec.colorAttachment = (uint32_t)i;
         rec.clearValue.color = VKRClearColorForView(view, flags, color);
      }
   }
   if (enc->targets.depthStencilView != nullptr) {
      uint8_t ds = enc->targets.depthStencilView->dsFlags;
      // Stencil can be cleared when bit 3 is set and the read-only bit 1 is not: flags 8 pass,
      // flags 10 do not. Read-only aspects are left out of the record, because the pass has them
      // in a read-only layout.
      bool stencilWritable = (ds & 0xA) == 8;
      VkImageAspectFlags aspects = 0;
      if ((flags & VKR_CLEAR_DEPTH) && (ds & VKR_VIEW_RO_DEPTH) == 0) {
         aspects = VK_IMAGE_ASPECT_DEPTH_BIT;
         if ((flags & VKR_CLEAR_STENCIL) && stencilWritable) {
            aspects |= VK_IMAGE_ASPECT_STENCIL_BIT;
         }
      } else if ((flags & VKR_CLEAR_STENCIL) && stencilWritable) {
         aspects = VK_IMAGE_ASPECT_STENCIL_BIT;
      }
      if (aspects != 0) {
         VkClearAttachment &rec = records[recordCount++];
         rec.aspectMask = aspects;
         rec.colorAttachment = 0;
         /* NaN fails both tests and clears to 0. */
         float d = depth > 0.0f ? (depth >= 1.0f ? 1.0f : depth) : 0.0f;
         rec.clearValue.depthStencil = {d, stencil & 0xFF};
      }
   }
   if (recordCount == 0) {
      return;
   }

   uint32_t fbW = enc->targets.width, fbH = enc->targets.height;
   uint32_t whole[4] = {0, 0, fbW, fbH};
   if (rectCount == 0) {
      rectCount = 1;
      rects = whole;
   }
   VkClearRect local[kLocalClearRects];
   VkClearRect *out = local;
   if (rectCount > kLocalClearRects) {
      /* Sized in 64 bits: the product wraps in 32. */
      uint64_t bytes = (uint64_t)rectCount * sizeof(VkClearRect);
      out = static_cast<VkClearRect *>(QELMemMgr_Alloc(VKR_MEM_RENDERER, (size_t)bytes));
   }
   uint32_t kept = 0;
   for (uint32_t i = 0; i < rectCount; i++) {
      uint32_t x = rects[4 * i], y = rects[4 * i + 1];
      uint32_t w = rects[4 * i + 2], h = rects[4 * i + 3];
      // A rectangle starting outside is dropped before the subtraction below, which would wrap
      // otherwise. With a width of 1280, x 1200 and w 200 are cut to 80. Vulkan does not allow a
      // clear rectangle to reach past the render area, nor one of zero size.
      if (x >= fbW || y >= fbH) {
         continue;
      }
      w = w < fbW - x ? w : fbW - x;
      h = h < fbH - y ? h : fbH - y;
      if (w == 0 || h == 0) {
         continue;
      }
      out[kept].rect = {{(int32_t)x, (int32_t)y}, {w, h}};
      out[kept].baseArrayLayer = 0;
      out[kept].layerCount = enc->targets.layers > 0 ? enc->targets.layers : 1;
      kept++;
   }
   if (kept > 0) {
      // Surfaces are moved to attachment usage first, since that cannot be done once the pass has
      // begun. BeginRenderPass may fail to open one, in which case the clear is left out.
      VKRCommandEncoder_PrepareAttachments(enc);
      VKRCommandEncoder_BeginRenderPass(enc);
      if (enc->inRenderPass) {
         VK.CmdClearAttachments(VKRCurrentCmd(enc), recordCount, records, kept, out);
      }
   }
   if (out != local) {
      QELMemMgr_Free(VKR_MEM_RENDERER, out);
   }
}

// Parked on the current command buffer without unbinding anything, unlike a view or a sampler. The
// encoder's references are dropped through VKRCommandEncoder_ForgetShader when that buffer
// retires, right before the shader is destroyed.
void
VKRCommandEncoder_DeferShaderDestroy(VKRCommandEncoder *enc, VKRShader *shader)
{
   if (shader == nullptr) {
      return;
   }
   VKRCommandBuffer *buf = VKRCommandEncoder_GetCommandBuffer(enc);
   DynBuf_SafeAppend(&buf->destroyShaders, &shader, sizeof shader, __FILE__, __LINE__);
}

// Resetting the pool frees all descriptor sets taken from it at once, so the layout cache is reset
// along with it. Vulkan requires that no submitted work still uses those sets; nothing is waited
// for here, so the caller has to have done so.
void
VKRCommandEncoder_ResetDescriptorPool(VKRCommandEncoder *enc)
{
   VKRDescriptorLayoutCache_Reset(enc->descriptorLayouts);
   if (enc->dev->descriptorPool != VK_NULL_HANDLE) {
      VK.ResetDescriptorPool(enc->dev->device, enc->dev->descriptorPool, 0);
   }
}
