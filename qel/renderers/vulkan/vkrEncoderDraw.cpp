/*
 * vkrEncoderDraw.cpp --
 *
 *    The command encoder's draws, stream output and the checks of the
 *    guest's buffers a draw makes first.
 */
#include "vkrDraw.h"

#include <string.h>

#include "log.h"
#include "svga3dSurface.h"
#include "qel.h"
#include "vkrCommandEncoder.h"
#include "vkrDescriptors.h"
#include "vkrFormat.h"
#include "vkrMetaFill.h"
#include "vkrShader.h"
#include "vkrStreamOut.h"
#include "vkrSurface.h"
#include "vkrUsage.h"
#include "vkrUtil.h"
#include "vkrView.h"
#include "vm_assert.h"

namespace {

// Shared by all encoders of the process, so the missing extension is reported once and not at each
// bind the guest makes.
uint32_t gSOUnsupportedLogged;
bool gIndexedPatchesLogged;

// Marks the surface as used by the command buffer now being recorded, by that buffer's sequence
// number. The stamp goes with the current command buffer, so it has to be taken again once
// recording has moved on to another.
void
VKRDrawStamp(VKRCommandEncoder *enc, VKRSurface *surf)
{
   surf->lastUse = VKRCommandEncoder_GetCommandBuffer(enc)->seq;
}

// Without the extension SetStreamOutput refuses the declaration before storing it, so enc->soDecl
// stays null and the prepare, bind and end functions below have nothing to do.
bool
VKRDrawStreamOutSupported(const VKRCommandEncoder *enc)
{
   return enc->dev->extensions.EXT_transform_feedback;
}

}  // namespace

// Created on first use and kept on the device until VKRDevice_DestroyDummySOBuffer. Vulkan takes
// no null handle when transform feedback buffers are bound, so PrepareStreamOutput puts this
// buffer into each slot that has no target. A failed creation stops at the VERIFY, so callers may
// use the result unchecked.
VKRSurface *
VKRDevice_GetDummySOBuffer(VKRDevice *dev)
{
   if (dev->dummySOBuffer == nullptr) {
      VKRSurface *surf = VKRSurface_Create(dev, -1, SVGA3D_BUFFER, 0, VKR_HINT_DEFAULT,
                                           VKR_BIND_SO, 0, 1, 1, 0, 4, 1, 1, 1, 0, 0);
      VERIFY(surf != nullptr);
      dev->dummySOBuffer = surf;
   }
   return dev->dummySOBuffer;
}

void
VKRDevice_DestroyDummySOBuffer(VKRDevice *dev)
{
   if (dev->dummySOBuffer != nullptr) {
      VKRSurface_Destroy(dev, dev->dummySOBuffer);
      // Clearing the pointer makes a second call do nothing, and lets a later
      // VKRDevice_GetDummySOBuffer create the buffer again.
      dev->dummySOBuffer = nullptr;
   }
}

bool
VKRDraw_IndexRangeInBounds(uint32_t offset, uint32_t indexBytes, uint32_t first, uint32_t count,
                           uint32_t bufferSize)
{
   uint32_t elements;
   uint32_t bytes;
   uint32_t end;
   // The steps run in order and stop at the first that wraps, so no later step works on a wrapped
   // value. Offset 4, 2-byte indices, first 3 and count 5 give 8 elements, 16 bytes and an end of
   // 20: a buffer of 20 bytes passes, one of 19 does not.
   if (__builtin_add_overflow(first, count, &elements) ||
       __builtin_mul_overflow(indexBytes, elements, &bytes) ||
       __builtin_add_overflow(offset, bytes, &end)) {
      return false;
   }
   return end <= bufferSize;
}

int32_t
VKRDraw_FirstAttributeOutOfBounds(const VKRDrawBoundsInput *in, uint32_t first, uint32_t count,
                                  uint32_t firstInstance, uint32_t instanceCount)
{
   for (uint32_t a = 0; a < in->attributeCount; a++) {
      const VkVertexInputAttributeDescription *attr = &in->attributes[a];
      const VkVertexInputBindingDescription *b = nullptr;
      uint32_t divisor = 1;
      // The binding is searched by its number, which need not be its position in the array. The
      // divisor is taken by position, while buffer sizes and offsets below are taken by binding
      // number; mixing the two would check against the wrong buffer.
      for (uint32_t i = 0; i < in->bindingCount; i++) {
         if (in->bindings[i].binding == attr->binding) {
            b = &in->bindings[i];
            divisor = in->divisors != nullptr ? in->divisors[i] : 1;
            break;
         }
      }
      if (b == nullptr || attr->binding >= 32) {
         continue;
      }
      uint64_t n, f;
      if (b->inputRate == VK_VERTEX_INPUT_RATE_INSTANCE) {
         n = divisor != 0 ? instanceCount / divisor : instanceCount;
         // The divisor is not applied to firstInstance: Vulkan counts its steps from the first
         // instance on, so the first element read is firstInstance itself.
         f = firstInstance;
      } else {
         n = count;
         f = first;
      }
      /* Even a draw that steps no element past the first reads that one. */
      uint64_t last = f + (n > 0 ? n - 1 : 0);
      // With stride 16, first 2 and count 3 the last vertex is 4. A 4-byte attribute at offset 12
      // then needs 16 * 4 + 12 + 4 = 80 bytes from the bound offset on. Widening the stride first
      // makes the multiplication a 64-bit one.
      uint64_t needed = (uint64_t)b->stride * last + attr->offset +
                        in->bufferOffsets[attr->binding] + VKRFormat_ElementSize(attr->format);
      // A slot without a buffer has size 0, so an attribute that would read from it is reported
      // too.
      if (needed > in->bufferSizes[attr->binding]) {
         return (int32_t)a;
      }
   }
   return -1;
}

void
VKRDraw_LogOutOfBounds(const VKRDrawBoundsInput *in, uint32_t first, uint32_t count)
{
   Log_Warning("Vulkan Renderer: Draw command Out of bounds (first=%u, count=%u)\n", first, count);
   for (uint32_t j = 0; j < in->attributeCount; j++) {
      const VkVertexInputAttributeDescription *a = &in->attributes[j];
      Log_Warning("Vulkan Renderer: Vert attrib %u: loc=%u binding=%u offset=%u format=%s\n", j,
                  a->location, a->binding, a->offset, VKR_FormatName(a->format));
   }
   for (uint32_t j = 0; j < in->bindingCount; j++) {
      const VkVertexInputBindingDescription *b = &in->bindings[j];
      // Keeps the lookup inside the per-slot arrays when a binding number is 32 or more; such a
      // line shows the size and offset of slot 0.
      uint32_t slot = b->binding < 32 ? b->binding : 0;
      Log_Warning("Vert buffer %u: stride=%u rate=%s bufSize=%u bufOffset=0x%lx\n", j, b->stride,
                  b->inputRate == VK_VERTEX_INPUT_RATE_INSTANCE ? "per instance" : "per vertex",
                  (uint32_t)in->bufferSizes[slot], (unsigned long)in->bufferOffsets[slot]);
   }
}

uint32_t
VKRDraw_ByteCountVertices(uint32_t byteCount, uint32_t offset, uint32_t stride)
{
   // Both cases must go before the arithmetic: a stride of 0 would divide by zero, and an offset
   // past the end would wrap the subtraction into a huge count.
   if (stride == 0 || offset >= byteCount) {
      return 0;
   }
   // A partial vertex at the end is dropped: 100 bytes read from offset 4 with stride 16 hold 96 /
   // 16 = 6 vertices, and 99 bytes hold 5.
   return (byteCount - offset) / stride;
}

/*
 * Stream output.
 */

void
VKRCommandEncoder_EndStreamOutput(VKRCommandEncoder *enc)
{
   /* Only inside the pass it began in: ending it anywhere else is invalid. */
   if (!enc->soActive || !enc->inRenderPass) {
      // No counter is written on this path. The flag is still cleared, so the next prepared draw
      // starts with a new begin.
      enc->soActive = 0;
      return;
   }
   VkCommandBuffer cmd = VKRCommandEncoder_GetCommandBuffer(enc)->cmdBuffer;
   VkBuffer counters[VKR_STREAM_OUTPUT_SLOTS] = {};
   VkDeviceSize zero[VKR_STREAM_OUTPUT_SLOTS] = {};
   // Vulkan stores into these counters how far each buffer was written, which is what a later
   // begin or DrawAuto resumes from. A slot without a target keeps a null counter and saves
   // nothing. The WRITTEN state tells the next reader that it needs a barrier first.
   for (uint32_t i = 0; i < VKR_STREAM_OUTPUT_SLOTS; i++) {
      VKRSurface *t = enc->soTargets[i];
      if (t != nullptr) {
         counters[i] = t->counterBuffer;
         t->soCounterState = VKR_SO_COUNTER_WRITTEN;
      }
   }
   VK.CmdEndTransformFeedbackEXT(cmd, 0, VKR_STREAM_OUTPUT_SLOTS, counters, zero);
   enc->soActive = 0;
}

// Takes the declaration and its targets for the draws to come. Nothing is bound here:
// soBuffersDirty makes the next PrepareStreamOutput set up the buffers, and BindStreamOutput binds
// them inside the render pass.
void
VKRCommandEncoder_SetStreamOutput(VKRCommandEncoder *enc, VKRStreamOutput *decl,
                                  const int32_t targetIds[4])
{
   if (decl == nullptr) {
      if (enc->soDecl != nullptr) {
         // Streaming ends before the targets are cleared, because EndStreamOutput finds the
         // counters to write through enc->soTargets.
         if (enc->soActive) {
            VKRCommandEncoder_EndStreamOutput(enc);
         }
         enc->soBuffersDirty = 1;
         enc->soDecl = nullptr;
         memset(enc->soTargets, 0, sizeof enc->soTargets);
      }
      return;
   }
   if (!VKRDrawStreamOutSupported(enc)) {
      if (gSOUnsupportedLogged++ == 0) {
         Log_Info("Vulkan Renderer: Stream-out needed but the Vulkan VK_EXT_transform_feedback "
                  "extension is not supported.\n");
      }
      return;
   }
   // Binding the same declaration and targets again leaves everything as it is, so running
   // streaming is not broken up by an end and a new begin. Equal contents count as the same
   // declaration even at another address.
   if (enc->soDecl != nullptr &&
       (enc->soDecl == decl || VKRStreamOutput_Equal(enc->soDecl, decl))) {
      bool same = true;
      for (uint32_t i = 0; i < VKR_STREAM_OUTPUT_SLOTS; i++) {
         if ((decl->slotMask >> i) & 1) {
            // A slot left without a target compares as -1. If the guest named a surface there that
            // was found unusable, the ids differ and the targets are looked up again, so a surface
            // that has become usable is picked up.
            int32_t bound = enc->soTargets[i] != nullptr ? enc->soTargets[i]->sid : -1;
            same = same && bound == targetIds[i];
         }
      }
      if (same) {
         return;
      }
   }
   // The old targets must still be in enc->soTargets here, since their counters are written by
   // this end.
   if (enc->soActive) {
      VKRCommandEncoder_EndStreamOutput(enc);
   }
   enc->soBuffersDirty = 1;

   VKRSurface *targets[VKR_STREAM_OUTPUT_SLOTS] = {};
   bool missing = false;
   for (uint32_t i = 0; i < VKR_STREAM_OUTPUT_SLOTS; i++) {
      if (((decl->slotMask >> i) & 1) == 0) {
         continue;
      }
      VKRSurface *t = targetIds[i] >= 0 ? VKR_GetSurface((uint32_t)targetIds[i]) : nullptr;
      /* Only a stream-output buffer has a counter to bind. */
      if (t == nullptr || (t->flags & VKR_SURF_BUFFER) == 0 || t->counterBuffer == VK_NULL_HANDLE ||
          t->soOffset == t->size[0]) {
         // A target whose offset equals its size has no room left and is treated like an absent
         // one. SetStreamOutputOffset asks for a new state application when an offset reaches or
         // leaves that value.
         t = nullptr;
         missing = true;
      }
      targets[i] = t;
   }
   // With a target missing, NVIDIA devices and llvmpipe keep the declaration, and the empty slot
   // gets the dummy buffer. Other devices drop stream output entirely until the next successful
   // bind.
   if (!missing || enc->dev->isNvidia || enc->dev->isLlvmpipe) {
      enc->soDecl = decl;
      memcpy(enc->soTargets, targets, sizeof targets);
   } else {
      enc->soDecl = nullptr;
      memset(enc->soTargets, 0, sizeof enc->soTargets);
   }
}

// The encoder keeps a plain pointer to the declaration, so it must let go before the declaration
// is freed. The null target list is fine, because the unbinding path returns before reading it.
void
VKRCommandEncoder_StreamOutputDestroyed(VKRCommandEncoder *enc, VKRStreamOutput *decl)
{
   if (decl != nullptr && decl == enc->soDecl) {
      VKRCommandEncoder_SetStreamOutput(enc, nullptr, nullptr);
   }
}

// Stores where the next streaming into this buffer starts and returns the former value. Bit 0 can
// serve as the continue flag because Vulkan requires transform feedback offsets to be multiples of
// 4, so a real offset leaves it clear.
uint32_t
VKRCommandEncoder_SetStreamOutputOffset(VKRCommandEncoder *enc, VKRSurface *surface,
                                        uint32_t offset)
{
   uint32_t previous = surface->soOffset;
   if (offset == previous) {
      return previous;
   }
   if (offset == surface->size[0] || previous == surface->size[0]) {
      /* A target at its end binds as missing: the next state application decides again. */
      enc->shimDirty |= 0x400;
   }
   // If the surface is a target now, running streaming is ended and a rebind requested, because
   // the offset takes effect when buffers are bound and streaming begins. For another surface
   // storing the value is enough.
   for (uint32_t i = 0; i < VKR_STREAM_OUTPUT_SLOTS; i++) {
      if (enc->soTargets[i] == surface) {
         if (enc->soActive) {
            VKRCommandEncoder_EndStreamOutput(enc);
         }
         enc->soBuffersDirty = 1;
         break;
      }
   }
   surface->soOffset = offset;
   return previous;
}

// Turns the counter the GPU keeps into a byte offset the CPU knows. If the offset does not stand
// on the counter it is returned at once; otherwise the counter is copied to staging memory and
// waited for, which stalls the renderer.
uint32_t
VKRCommandEncoder_ReadStreamOutputCounter(VKRCommandEncoder *enc, VKRSurface *t)
{
   if ((t->soOffset & VKR_SO_OFFSET_CONTINUE) == 0 || t->counterBuffer == VK_NULL_HANDLE) {
      return t->soOffset;
   }
   VKRDevice *dev = enc->dev;
   // Vulkan allows no buffer copy inside a render pass.
   VKRCommandEncoder_EndRenderPass(enc);
   VKRStageAlloc st;
   VKRCommandEncoder_AllocStaging(enc, 4, 4, &st);
   if (st.buffer == VK_NULL_HANDLE || st.ptr == nullptr) {
      return t->soOffset;
   }
   VkCommandBuffer cmd = VKRCommandEncoder_GetCommandBuffer(enc)->cmdBuffer;
   // The first barrier makes the counter value written by transform feedback visible to the copy,
   // the one after the copy makes the copied value visible to the CPU.
   VKRUtil_BufferBarrier(cmd, t->counterBuffer, VK_ACCESS_TRANSFORM_FEEDBACK_COUNTER_WRITE_BIT_EXT,
                         VK_ACCESS_TRANSFER_READ_BIT);
   VkBufferCopy region = { 0, st.offset, 4 };
   VK.CmdCopyBuffer(cmd, t->counterBuffer, st.buffer, 1, &region);
   VKRUtil_BufferBarrier(cmd, st.buffer, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_HOST_READ_BIT);
   // The copy has to have run before st.ptr is read below, so recording it is not enough. The
   // command buffer in cmd must not be used past this point.
   VKRCommandEncoder_Finish(enc, 0);

   if ((st.memFlags & 0x4) == 0) {
      uint64_t atom = dev->props.limits.nonCoherentAtomSize;
      // Ranges to invalidate must start and end on whole atoms. With an atom of 64 and a staging
      // offset of 100 the range runs from 64 to (100 + 4 + 63) / 64 * 64 = 128, which covers the 4
      // bytes.
      atom = atom != 0 ? atom : 1;
      uint64_t start = st.offset / atom * atom;
      uint64_t end = ((uint64_t)st.offset + 4 + atom - 1) / atom * atom;
      VkMappedMemoryRange range = { VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE, nullptr, st.memory,
                                    start, end - start };
      VkResult r = VK.InvalidateMappedMemoryRanges(dev->device, 1, &range);
      if (r != VK_SUCCESS) {
         Log_Warning("Vulkan Renderer: VK.InvalidateMappedMemoryRanges(dev->device, 1, &range) "
                     "call failed, result = %s\n", VKR_ResultName(r));
      }
   }
   uint32_t value;
   memcpy(&value, st.ptr, 4);
   // The counter counts from where the buffer was bound, so the base is added: base 64 and counter
   // 96 give offset 160. The result has the continue bit clear, so the next streaming starts at
   // this offset as a plain number, with base and counter state reset to match.
   t->soOffset = value + t->soBaseOffset;
   t->soCounterState = VKR_SO_COUNTER_UNTOUCHED;
   t->soBaseOffset = 0;
   // The bound offset was the old base, so the buffers have to be bound again before streaming
   // goes on.
   enc->soBuffersDirty = 1;
   VKRCommandEncoder_ReleaseStaging(enc, &st);
   return t->soOffset;
}

void
VKRCommandEncoder_PrepareStreamOutput(VKRCommandEncoder *enc, VKRStreamOutputBinding *binding)
{
   // On the early returns below the binding stays zero, which makes BindStreamOutput and
   // AbandonStreamOutput do nothing for this draw.
   memset(binding, 0, sizeof *binding);
   VKRStreamOutput *decl = enc->soDecl;
   if (decl == nullptr) {
      return;
   }
   if (enc->soActive) {
      /* Streaming goes on over draws of one pipeline; a new one needs a new begin. */
      if (!enc->pipelineDirty && !enc->pipelineRebind) {
         return;
      }
      VKRCommandEncoder_EndStreamOutput(enc);
   }
   binding->rebind = enc->soBuffersDirty != 0;
   enc->soBuffersDirty = 0;
   // A declaration without entries has its buffers bound but never begins streaming.
   binding->begin = decl->entryCount != 0;

   VkAccessFlags srcMask = 0, dstMask = 0, usageMask = 0;
   VkBuffer dummy = VKRDevice_GetDummySOBuffer(enc->dev)->buffer;
   // Defaults for a slot without a target: the dummy buffer as a whole and no counter. A null
   // counter makes the begin start at the bound offset.
   for (uint32_t i = 0; i < VKR_STREAM_OUTPUT_SLOTS; i++) {
      binding->buffers[i] = dummy;
      binding->offsets[i] = 0;
      binding->sizes[i] = VK_WHOLE_SIZE;
      binding->counterBuffers[i] = VK_NULL_HANDLE;
      VKRSurface *t = enc->soTargets[i];
      if (((decl->slotMask >> i) & 1) == 0 || t == nullptr) {
         continue;
      }
      // The offsets are saved before the code below changes them, so AbandonStreamOutput can put
      // them back.
      binding->targets[i] = t;
      binding->priorOffset[i] = t->soOffset;
      binding->priorBase[i] = t->soBaseOffset;
      // The access of the surface's former use is collected here so that one barrier after the
      // loop can cover all the slots. When nothing is rebound the target was already changed over
      // by an earlier preparation.
      if (binding->rebind) {
         VKRDrawStamp(enc, t);
         if (t->usage < VKR_USAGE_COUNT) {
            usageMask |= kVKRUsageAccess[t->usage];
         }
         t->usage = VKR_USAGE_SO_TARGET;
      }
      VkAccessFlags f = 0;
      // f becomes the access that last touched the counter, which a new write to the counter has
      // to wait for. A pending counter write goes into srcMask at once, because a later read of
      // the counter must wait for it as well.
      switch (t->soCounterState) {
      case VKR_SO_COUNTER_UNTOUCHED:
         break;
      case VKR_SO_COUNTER_READ_INDIRECT:
         f = VK_ACCESS_TRANSFORM_FEEDBACK_COUNTER_READ_BIT_EXT | VK_ACCESS_INDIRECT_COMMAND_READ_BIT;
         break;
      case VKR_SO_COUNTER_READ:
         f = VK_ACCESS_TRANSFORM_FEEDBACK_COUNTER_READ_BIT_EXT;
         break;
      case VKR_SO_COUNTER_WRITTEN:
         f = VK_ACCESS_TRANSFORM_FEEDBACK_COUNTER_WRITE_BIT_EXT;
         srcMask |= f;
         break;
      default:
         NOT_REACHED();
      }
      binding->buffers[i] = t->buffer;
      // Resuming: the buffer is bound at its base and the begin reads the counter, which counts
      // from there. A counter that was just written needs a barrier before that read; moving it to
      // READ saves the barrier next time.
      if (t->soOffset & VKR_SO_OFFSET_CONTINUE) {
         binding->offsets[i] = t->soBaseOffset;
         binding->counterBuffers[i] = t->counterBuffer;
         if (t->soCounterState == VKR_SO_COUNTER_WRITTEN) {
            t->soCounterState = VKR_SO_COUNTER_READ;
            dstMask |= VK_ACCESS_TRANSFORM_FEEDBACK_COUNTER_READ_BIT_EXT;
         }
         continue;
      }
      uint32_t offset = t->soOffset;
      // From here on the counter is the authority on how far the buffer is filled. Later draws
      // resume from it unless the guest sets a new offset.
      t->soOffset = VKR_SO_OFFSET_CONTINUE;
      // The usual fresh start binds the buffer at the offset and passes no counter, so the counter
      // later holds only the bytes written since. Starting at 256 and writing 96 bytes leaves base
      // 256 and counter 96. If the counter was in use before, the write at the next end must wait
      // for that use.
      if (offset == 0 || !t->soCounterRequired) {
         t->soBaseOffset = offset;
         binding->offsets[i] = offset;
         if (f != 0) {
            t->soCounterState = VKR_SO_COUNTER_WRITTEN;
            srcMask |= f;
            dstMask |= VK_ACCESS_TRANSFORM_FEEDBACK_COUNTER_WRITE_BIT_EXT;
         }
      } else {
         /* The counter must hold the offset, so DrawAuto can read it back as a byte count. */
         t->soBaseOffset = 0;
         binding->counterBuffers[i] = t->counterBuffer;
         // Here the counter is loaded with the offset and the buffer bound at 0, so the begin
         // resumes at the right place and the counter ends up counting from the start of the
         // buffer. Vulkan allows no buffer update inside a render pass, so the pass is closed
         // first. The update waits for the counter's last use, and the begin then waits for the
         // update.
         VKRCommandEncoder_EndRenderPass(enc);
         VkCommandBuffer cmd = VKRCommandEncoder_GetCommandBuffer(enc)->cmdBuffer;
         VKRUtil_MemoryBarrier(cmd, f, VK_ACCESS_TRANSFER_WRITE_BIT);
         VK.CmdUpdateBuffer(cmd, t->counterBuffer, 0, 4, &offset);
         t->soCounterState = VKR_SO_COUNTER_READ;
         srcMask |= VK_ACCESS_TRANSFER_WRITE_BIT;
         dstMask |= VK_ACCESS_TRANSFORM_FEEDBACK_COUNTER_READ_BIT_EXT;
      }
   }
   if (usageMask != 0) {
      dstMask |= VK_ACCESS_TRANSFORM_FEEDBACK_WRITE_BIT_EXT;
   }
   // One barrier serves every slot. It has to lie outside the render pass, which is why
   // PrepareDraw runs this function before it opens the pass.
   if (dstMask != 0) {
      VKRCommandEncoder_EndRenderPass(enc);
      VkCommandBuffer cmd = VKRCommandEncoder_GetCommandBuffer(enc)->cmdBuffer;
      VKRUtil_MemoryBarrier(cmd, srcMask | usageMask, dstMask);
   }
}

/*
 * A draw skipped after its stream output was prepared neither bound the
 * targets nor began streaming: the next draw binds them again and starts
 * from the offsets they had, not from counters nothing wrote. The
 * counter states stay as prepared: they follow the barriers and counter
 * writes already recorded.
 */
void
VKRCommandEncoder_AbandonStreamOutput(VKRCommandEncoder *enc, const VKRStreamOutputBinding *binding)
{
   // Preparation cleared the dirty flag in the belief that the buffers would be bound, so it is
   // raised again here.
   if (binding->rebind) {
      enc->soBuffersDirty = 1;
   }
   for (uint32_t i = 0; i < VKR_STREAM_OUTPUT_SLOTS; i++) {
      VKRSurface *t = binding->targets[i];
      if (t != nullptr) {
         t->soOffset = binding->priorOffset[i];
         t->soBaseOffset = binding->priorBase[i];
      }
   }
}

void
VKRCommandEncoder_BindStreamOutput(VKRCommandEncoder *enc, VkCommandBuffer cmd,
                                   const VKRStreamOutputBinding *binding)
{
   if (enc->soDecl == nullptr) {
      return;
   }
   // Buffers may not be bound while streaming is active. That holds because preparation asks for a
   // rebind only after it has ended any running streaming.
   if (binding->rebind) {
      VK.CmdBindTransformFeedbackBuffersEXT(cmd, 0, VKR_STREAM_OUTPUT_SLOTS, binding->buffers,
                                            binding->offsets, binding->sizes);
   }
   // Beginning needs the graphics pipeline bound already, so PrepareDraw calls this after applying
   // the pipeline state. Slots with a counter resume from it, the others start at the offset just
   // bound.
   if (binding->begin && !enc->soActive) {
      VkDeviceSize zero[VKR_STREAM_OUTPUT_SLOTS] = {};
      VK.CmdBeginTransformFeedbackEXT(cmd, 0, VKR_STREAM_OUTPUT_SLOTS, binding->counterBuffers,
                                      zero);
      enc->soActive = 1;
   }
}

void
VKRCommandEncoder_AfterDraw(VKRCommandEncoder *enc)
{
   VKRDevice *dev = enc->dev;
   bool queriesActive = VKRQueryState_HasActive(&enc->queryState);
   // The cases exclude each other, so a draw is followed by at most one wait. Without the forced
   // sync, a wait happens only when stream output is bound and a query is running, on the devices
   // named below.
   if (qelGlobals.config.qel_vk_forceSyncPerDraw) {
      VKRCommandEncoder_Finish(enc, 0);
   } else if (dev->isNvidia && qelGlobals.config.qel_vk_nvidiaSOQueryWorkaround &&
              enc->soDecl != nullptr && queriesActive) {
      static uint32_t logged;
      if (logged++ == 0) {
         Log_Info("Vulkan Renderer: Performing extra flush/sync for SO query. Disable with "
                  "qel.vk.nvidiaSOQueryWorkaround=FALSE.\n");
      }
      VKRCommandEncoder_Finish(enc, 0);
   } else if (dev->isLlvmpipe && enc->soDecl != nullptr && queriesActive) {
      VKRCommandEncoder_Finish(enc, 0);
   }
   // Dispatch sets this to 0, so the flag tells which of the two came last.
   enc->lastWasDraw = 1;
}

/*
 * Draws and dispatches.
 */

namespace {

uint32_t gNoComputeLogCount;
uint32_t gNoTransformFeedbackLogged;

/* Vulkan's view of the pipeline key's vertex input, for the bounds check. */
struct VKRDrawBoundsStorage {
   uint32_t divisors[VKR_MAX_VERTEX_BINDINGS];
   uint64_t sizes[VKR_MAX_VERTEX_BINDINGS];
   uint64_t offsets[VKR_MAX_VERTEX_BINDINGS];
};

// Fills the input of the bounds check from the encoder's current state. The result points into
// both st and the encoder's pipeline key, so it is good only while st lives and the key is
// unchanged.
void
VKRDrawBoundsOf(const VKRCommandEncoder *enc, VKRDrawBoundsStorage *st, VKRDrawBoundsInput *in)
{
   const VKRPipelineKey *key = &enc->pipelineKey;
   memset(st, 0, sizeof *st);
   for (uint32_t i = 0; i < key->vertexBindingCount && i < VKR_MAX_VERTEX_BINDINGS; i++) {
      // The key's divisor matters only for bindings stepped per instance; the others get 1.
      st->divisors[i] = key->bindings[i].inputRate == VK_VERTEX_INPUT_RATE_INSTANCE
                           ? key->divisors[i] : 1;
   }
   for (uint32_t b = 0; b < enc->vertexBuffers.count && b < VKR_MAX_VERTEX_BINDINGS; b++) {
      const VKRSurface *s = enc->vertexBuffers.surfaces[b];
      st->sizes[b] = s != nullptr ? s->size[0] : 0;
      st->offsets[b] = enc->vertexBuffers.offsets[b];
   }
   in->attributeCount = key->vertexAttributeCount;
   in->attributes = key->attributes;
   in->bindingCount = key->vertexBindingCount;
   in->bindings = key->bindings;
   in->divisors = st->divisors;
   in->bufferSizes = st->sizes;
   in->bufferOffsets = st->offsets;
}

}  // namespace

// Brings the encoder's state into the command buffer in two halves. What may need a barrier or a
// copy, and so may close the render pass, comes first; after BeginRenderPass follow the bindings
// and the start of streaming. New work must go into the right half. On null the caller records no
// draw.
VkCommandBuffer
VKRCommandEncoder_PrepareDraw(int32_t contextId, VKRCommandEncoder *enc, uint32_t vertexCount,
                              VKRSurface *indexSurface, VKRSurface *soCounterSurface)
{
   (void)contextId;
   // A requested flush is done before anything of this draw is recorded, so that preparation and
   // draw land in the same command buffer.
   if (enc->flushRequested) {
      enc->flushRequested = 0;
      VKRCommandEncoder_Flush(enc);
   }
   if (enc->gsPatchEmulation) {
      VKRCommandEncoder_BindPatchBuffer(enc, vertexCount);
   }
   // Stages 0 to 4 are the graphics stages; stage 5 is compute and is prepared by Dispatch.
   VKRCommandEncoder_AllocDescriptorSets(enc, 0, 5);
   VKRCommandEncoder_PrepareAttachments(enc);
   VKRCommandEncoder_PrepareShaderResources(enc, 0, 5);
   VKRCommandEncoder_PrepareUAViews(enc, 0, 5);
   VKRCommandEncoder_PrepareConstantBuffers(enc, 0, 5);

   // Bit 0 of transitionRecheck asks for the vertex buffers' usage to be looked at again although
   // the bindings did not change; bit 1 does the same for the index buffer. The dirty flags stay
   // set here, because they are cleared only when the buffers are bound.
   if (enc->vertexBuffersDirty || (enc->transitionRecheck & 0x1)) {
      enc->transitionRecheck &= (uint16_t)~0x1;
      for (uint32_t b = 0; b < enc->vertexBuffers.count; b++) {
         VKRCommandEncoder_TransitionSurface(enc, enc->vertexBuffers.surfaces[b],
                                             VKR_USAGE_VERTEX_BUFFER);
      }
   }
   if (enc->indexBufferDirty || (enc->transitionRecheck & 0x2)) {
      enc->transitionRecheck &= (uint16_t)~0x2;
      VKRCommandEncoder_TransitionSurface(enc, indexSurface, VKR_USAGE_INDEX_BUFFER);
   }
   VKRCommandEncoder_TransitionSurface(enc, enc->drawIndirectSurface, VKR_USAGE_INDIRECT_ARGS);

   if (soCounterSurface != nullptr) {
      VKRDrawStamp(enc, soCounterSurface);
      // DrawAuto reads the counter as a draw argument, so the write at the end of streaming must
      // be visible to indirect reads. The state remembers the barrier, and further draws from the
      // same counter go without one and without breaking the render pass.
      if (soCounterSurface->soCounterState != VKR_SO_COUNTER_READ_INDIRECT) {
         VKRCommandEncoder_EndRenderPass(enc);
         VkCommandBuffer cmd = VKRCommandEncoder_GetCommandBuffer(enc)->cmdBuffer;
         VKRUtil_MemoryBarrier(cmd, VK_ACCESS_TRANSFORM_FEEDBACK_COUNTER_WRITE_BIT_EXT,
                               VK_ACCESS_TRANSFORM_FEEDBACK_COUNTER_READ_BIT_EXT |
                                  VK_ACCESS_INDIRECT_COMMAND_READ_BIT);
         soCounterSurface->soCounterState = VKR_SO_COUNTER_READ_INDIRECT;
      }
   }
   VKRCommandEncoder_WriteDescriptorSets(enc, 0, 5);

   VKRStreamOutputBinding so;
   VKRCommandEncoder_PrepareStreamOutput(enc, &so);

   VKRCommandEncoder_BeginRenderPass(enc);
   VkCommandBuffer cmd = VKRCommandEncoder_GetCommandBuffer(enc)->cmdBuffer;

   // Without a usable pipeline the prepared stream output is undone. The descriptor and vertex
   // buffer flags below are not reached and stay set for the next draw.
   if (!VKRCommandEncoder_ApplyPipelineState(enc, cmd, enc->pushConstants)) {
      VKRCommandEncoder_AbandonStreamOutput(enc, &so);
      return VK_NULL_HANDLE;
   }

   // A set is bound again if its contents changed or the binding was lost. The mask 0x1F takes
   // stages 0 to 4 and leaves bit 5 for Dispatch; a value of 0x11 would bind the sets of stages 0
   // and 4.
   uint8_t graphics = (uint8_t)((enc->descriptorDirty | enc->descriptorRebind) & 0x1F);
   enc->descriptorDirty &= (uint8_t)~graphics;
   enc->descriptorRebind &= (uint8_t)~graphics;
   for (uint32_t i = 0; i < 5; i++) {
      const VKRShaderVariant *v = enc->stageVariants[i];
      if (((graphics >> i) & 1) && v != nullptr && v->hasBindings &&
          enc->descriptorSets[i] != VK_NULL_HANDLE) {
         VK.CmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, enc->pipelineLayout, i, 1,
                                  &enc->descriptorSets[i], 0, nullptr);
      }
   }

   if (VKRQueryState_HasActive(&enc->queryState)) {
      const VKRShaderVariant *gs = enc->stageVariants[VKR_STAGE_GEOMETRY];
      // One bit for each vertex stream of the geometry shader, at most four: 2 streams give (1 <<
      // 2) - 1 = 3. Without a geometry shader the mask is 0.
      uint32_t streams = gs != nullptr ? gs->shader->streamCount : 0;
      uint32_t streamMask = streams != 0 ? (1u << (streams < 4 ? streams : 4)) - 1 : 0;
      VKRQueryState_ResumeForContext(&enc->queryState, contextId, cmd, true, streamMask);
   }

   if (enc->vertexBuffersDirty) {
      // Vulkan does not accept a bind of zero buffers, so an empty list only clears the flag.
      if (enc->vertexBuffers.count > 0) {
         VkDeviceSize offsets[VKR_MAX_VERTEX_BINDINGS];
         for (uint32_t b = 0; b < enc->vertexBuffers.count; b++) {
            offsets[b] = enc->vertexBuffers.offsets[b];
         }
         VK.CmdBindVertexBuffers(cmd, 0, enc->vertexBuffers.count, enc->vertexBuffers.buffers,
                                 offsets);
      }
      enc->vertexBuffersDirty = 0;
   }
   // Last of all, since streaming needs the render pass, the pipeline and its own buffers in
   // place.
   VKRCommandEncoder_BindStreamOutput(enc, cmd, &so);
   return cmd;
}

void
VKRCommandEncoder_Draw(int32_t contextId, VKRCommandEncoder *enc, uint32_t first, uint32_t count,
                       int32_t vertexOffset, uint32_t firstInstance, uint32_t instanceCount,
                       bool indexed)
{
   VKRCommandEncoder_GetCommandBuffer(enc);
   VKRSurface *indirect = enc->drawIndirectSurface;
   // With an indirect buffer the real counts lie in GPU memory, so neither this test nor the
   // bounds checks below can be made on the CPU.
   if (indirect == nullptr && (count == 0 || instanceCount == 0)) {
      return;
   }
   bool check = qelGlobals.config.qel_vk_checkDrawBufferBounds && indirect == nullptr;
   if (indexed) {
      if (enc->gsPatchEmulation && !gIndexedPatchesLogged) {
         /* The capture is laid out by index value, the reads by place in the patch list. */
         gIndexedPatchesLogged = true;
         Log_Info("Indexed draws with the GS patch primitive is not handled. GS will not read "
                  "vertex output in the correct order.\n");
      }
      VKRSurface *ib = enc->indexBuffer.surface;
      uint32_t indexBytes = enc->indexBuffer.indexType == VKR_INDEX_32 ? 4 : 2;
      // The check runs before PrepareDraw, so a refused draw leaves the dirty flags and
      // stream-output offsets as they were.
      if (check && (ib == nullptr ||
                    !VKRDraw_IndexRangeInBounds(enc->indexBuffer.offset, indexBytes, first,
                                                count, ib->size[0]))) {
         Log_Warning("Vulkan Renderer: Indexed draw out of bounds (first=%u, count=%u, "
                     "indexBufferSize=%u)\n", first, count, ib != nullptr ? ib->size[0] : 0);
         VKRCommandEncoder_AfterDraw(enc);
         return;
      }
      VkCommandBuffer cmd = VKRCommandEncoder_PrepareDraw(contextId, enc, count, ib, nullptr);
      if (cmd != VK_NULL_HANDLE) {
         // The flag is cleared only once the bind is recorded; when PrepareDraw returned null it
         // stays set and the next indexed draw binds the buffer.
         if (enc->indexBufferDirty && ib != nullptr) {
            VK.CmdBindIndexBuffer(cmd, ib->buffer, enc->indexBuffer.offset,
                                  indexBytes == 4 ? VK_INDEX_TYPE_UINT32 : VK_INDEX_TYPE_UINT16);
            enc->indexBufferDirty = 0;
         }
         if (indirect != nullptr) {
            // One draw; 20 bytes is the size of Vulkan's indexed argument record, five 32-bit
            // values. The non-indexed record below has four and takes 16.
            VK.CmdDrawIndexedIndirect(cmd, indirect->buffer, enc->drawIndirectOffset, 1, 20);
         } else {
            VK.CmdDrawIndexed(cmd, count, instanceCount, first, vertexOffset, firstInstance);
         }
      }
   } else {
      if (check) {
         VKRDrawBoundsStorage st;
         VKRDrawBoundsInput in;
         VKRDrawBoundsOf(enc, &st, &in);
         if (VKRDraw_FirstAttributeOutOfBounds(&in, first, count, firstInstance,
                                               instanceCount) >= 0) {
            VKRDraw_LogOutOfBounds(&in, first, count);
            VKRCommandEncoder_AfterDraw(enc);
            return;
         }
      }
      VkCommandBuffer cmd = VKRCommandEncoder_PrepareDraw(contextId, enc, count, nullptr,
                                                          nullptr);
      if (cmd != VK_NULL_HANDLE) {
         if (indirect != nullptr) {
            VK.CmdDrawIndirect(cmd, indirect->buffer, enc->drawIndirectOffset, 1, 16);
         } else {
            VK.CmdDraw(cmd, count, instanceCount, first, firstInstance);
         }
      }
   }
   VKRCommandEncoder_AfterDraw(enc);
}

// Draws as many whole vertices as the byte count holds past the binding's offset. Preparation runs
// even if that is none, and AfterDraw is left to the caller.
void
VKRCommandEncoder_DrawByteCount(int32_t contextId, VKRCommandEncoder *enc, uint32_t byteCount,
                                const Shim3DVertexBuffer *binding)
{
   VkCommandBuffer cmd = VKRCommandEncoder_PrepareDraw(contextId, enc, 0, nullptr, nullptr);
   // Offset and stride are signed in the guest's binding; negative values count as 0, and a stride
   // of 0 yields no vertices.
   uint32_t offset = binding->offset > 0 ? (uint32_t)binding->offset : 0;
   uint32_t stride = binding->stride > 0 ? (uint32_t)binding->stride : 0;
   uint32_t vertices = VKRDraw_ByteCountVertices(byteCount, offset, stride);
   if (cmd != VK_NULL_HANDLE && vertices > 0) {
      VK.CmdDraw(cmd, vertices, 1, 0, 0);
   }
}

// Draws what was streamed into vertex buffer 0, with the vertex count taken from how far that
// buffer was filled. While the fill level stands in the GPU counter the draw reads it there; if
// that cannot be expressed, the counter is read back and the count computed on the CPU.
void
VKRCommandEncoder_DrawAuto(int32_t contextId, VKRCommandEncoder *enc,
                           const Shim3DState *shimContext)
{
   if (!VKRDrawStreamOutSupported(enc)) {
      if (gNoTransformFeedbackLogged++ == 0) {
         Log_Info("Vulkan Renderer: VK_EXT_transform_feedback not supported. No-op DrawAuto.\n");
      }
      return;
   }
   const Shim3DVertexBuffer *binding = &shimContext->vertexBuffers[0];
   VKRSurface *t = binding->surfaceId >= 0 ? VKR_GetSurface((uint32_t)binding->surfaceId)
                                           : nullptr;
   if (t == nullptr || (t->flags & VKR_SURF_BUFFER) == 0) {
      return;
   }
   uint32_t stride = binding->stride > 0 ? (uint32_t)binding->stride : 0;
   uint32_t o = binding->offset > 0 ? (uint32_t)binding->offset : 0;
   if (stride == 0) {
      /* Nothing to step by: the byte-count draw would divide by it. */
      VKRCommandEncoder_AfterDraw(enc);
      return;
   }
   uint32_t maxStride = enc->dev->transformFeedbackProps.maxTransformFeedbackBufferDataStride;
   if ((t->soOffset & VKR_SO_OFFSET_CONTINUE) && t->counterBuffer != VK_NULL_HANDLE) {
      // The counter counts from the base, so the offset passed is relative to it and may not be
      // negative. With base 256, vertex offset 320, stride 16 and counter 640 Vulkan draws (640 -
      // 64) / 16 = 36 vertices.
      if (o >= t->soBaseOffset && stride <= maxStride) {
         VkCommandBuffer cmd = VKRCommandEncoder_PrepareDraw(contextId, enc, 0, nullptr, t);
         if (cmd != VK_NULL_HANDLE) {
            VK.CmdDrawIndirectByteCountEXT(cmd, 1, 0, t->counterBuffer, 0, o - t->soBaseOffset,
                                           stride);
         }
         VKRCommandEncoder_AfterDraw(enc);
         return;
      }
      // The vertex offset lies before the base, or the stride is over the device's limit. From now
      // on this buffer's counter is loaded with the start offset, which keeps its base at 0, so a
      // later draw from an early offset can use the counter directly.
      t->soCounterRequired = 1;
      VKRCommandEncoder_ReadStreamOutputCounter(enc, t);
   }
   // soOffset serves as the byte count here: the number of bytes from the start of the buffer up
   // to where streaming stopped.
   VKRCommandEncoder_DrawByteCount(contextId, enc, t->soOffset, binding);
   VKRCommandEncoder_AfterDraw(enc);
}

// The compute counterpart of PrepareDraw and Draw in one, for stage 5 alone. Zero group counts are
// skipped for direct dispatches only, since indirect ones keep theirs in GPU memory.
void
VKRCommandEncoder_Dispatch(int32_t contextId, VKRCommandEncoder *enc, uint32_t x, uint32_t y,
                           uint32_t z)
{
   (void)contextId;
   VKRShaderVariant *v = enc->stageVariants[5];
   if (v == nullptr) {
      Log_WarningThrottled(&gNoComputeLogCount,
                           "Vulkan Renderer: dispatch called with no compute shader\n");
      return;
   }
   VKRCommandEncoder_GetCommandBuffer(enc);
   VKRSurface *indirect = enc->dispatchIndirectSurface;
   if (indirect == nullptr && (x == 0 || y == 0 || z == 0)) {
      return;
   }
   if (v->pipeline == VK_NULL_HANDLE) {
      /* A compute shader that did not translate has nothing to run. */
      return;
   }
   if (enc->flushRequested) {
      enc->flushRequested = 0;
      VKRCommandEncoder_Flush(enc);
   }
   // Vulkan allows no dispatch inside a render pass.
   VKRCommandEncoder_EndRenderPass(enc);
   VKRCommandEncoder_AllocDescriptorSets(enc, 5, 6);
   VKRCommandEncoder_PrepareConstantBuffers(enc, 5, 6);
   VKRCommandEncoder_PrepareShaderResources(enc, 5, 6);
   VKRCommandEncoder_PrepareUAViews(enc, 5, 6);
   // Views that work on a shadow copy get their contents copied in before the dispatch and copied
   // back after it.
   if (enc->uavCopyCount > 0) {
      VKRCommandEncoder_CopyInShadowTargets(enc, false);
   }
   VKRCommandEncoder_TransitionSurface(enc, indirect, VKR_USAGE_INDIRECT_ARGS);
   VKRCommandEncoder_WriteDescriptorSets(enc, 5, 6);

   VkCommandBuffer cmd = VKRCommandEncoder_GetCommandBuffer(enc)->cmdBuffer;
   // Set again by BeginUintMetaFill, whose fill program takes the place of the compute pipeline
   // bound here.
   if (enc->computeRebind) {
      VK.CmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, v->pipeline);
      enc->computeRebind = 0;
   }
   if (v->key.pushSize != 0) {
      VK.CmdPushConstants(cmd, v->pipelineLayout, VK_SHADER_STAGE_COMPUTE_BIT, 0,
                          v->key.pushSize, enc->pushConstants);
   }
   // Bit 5 belongs to the compute stage. Its set is bound as number 0 in the shader's own layout,
   // unlike the graphics stages, which share a layout and use the stage number.
   if (((enc->descriptorDirty | enc->descriptorRebind) & 0x20) != 0) {
      enc->descriptorDirty &= (uint8_t)~0x20;
      enc->descriptorRebind &= (uint8_t)~0x20;
      if (v->hasBindings && enc->descriptorSets[5] != VK_NULL_HANDLE) {
         VK.CmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, v->pipelineLayout, 0, 1,
                                  &enc->descriptorSets[5], 0, nullptr);
      }
   }

   if (VKRQueryState_HasActive(&enc->queryState)) {
      VKRQueryState_ResumeForContext(&enc->queryState, contextId, cmd, false, 0);
   }

   if (indirect != nullptr) {
      VK.CmdDispatchIndirect(cmd, indirect->buffer, enc->dispatchIndirectOffset);
   } else {
      VK.CmdDispatch(cmd, x, y, z);
   }
   if (qelGlobals.config.qel_vk_forceSyncPerDraw) {
      VKRCommandEncoder_Finish(enc, 0);
   }
   if (enc->uavCopyCount > 0) {
      VKRCommandEncoder_CopyOutShadowTargets(enc);
   }
   enc->lastWasDraw = 0;
}

/*
 * The uint fill of UA views.
 */

void
VKRCommandEncoder_BeginUintMetaFill(VKRCommandEncoder *enc, VKRView *view, VkFormat vkFormat,
                                    const VKRMetaFillParams *params)
{
   VKRDevice *dev = enc->dev;
   VKRDescriptorCounts counts = {};
   counts.stage = URGO_STAGE_COMP;
   counts.mode = VKR_DESCRIPTOR_MODE_SEPARATE;
   counts.storageTexelBuffers = 1;
   VKRDescriptorLayout *layout = VKRDescriptorLayout_Get(enc->descriptorLayouts, dev,
                                                         VKRDescriptorSetLayoutKey_Make(&counts));
   VERIFY(layout != nullptr);
   VkDescriptorSet set = VK_NULL_HANDLE;
   uint64_t seq = VKRCommandEncoder_GetCommandBuffer(enc)->seq;
   if (!VKRDescriptorSet_Acquire(enc->descriptorLayouts, dev, enc->completedSeq, seq, layout,
                                 &set)) {
      /* Every set may be in flight: wait for them, start the pool over and try once more. */
      VKRCommandEncoder_Finish(enc, 0);
      VKRCommandEncoder_ResetDescriptorPool(enc);
      // Recording has moved on to another command buffer, so the sequence number is fetched again;
      // the set must be tied to the buffer that will use it. A second failure is fatal.
      seq = VKRCommandEncoder_GetCommandBuffer(enc)->seq;
      VERIFY(VKRDescriptorSet_Acquire(enc->descriptorLayouts, dev, enc->completedSeq, seq,
                                      layout, &set));
   }
   // The fill binds its own compute pipeline, so the next Dispatch must bind the guest's again.
   enc->computeRebind = 1;
   VKRCommandEncoder_EndRenderPass(enc);
   VKRCommandEncoder_TransitionSurface(enc, view->surface, VKR_USAGE_UAV);

   // The texel view is made at the first fill and kept in the UA view, so later fills of the same
   // view reuse it.
   if (view->uintMetaFillTexelBufferView == VK_NULL_HANDLE) {
      /* Elements are counted in the view's format, not in the buffer's bytes. */
      uint32_t block = VKRFormat_ElementSize(view->vkFormat);
      block = block != 0 ? block : VKRFormat_ElementSize(vkFormat);
      VkBufferViewCreateInfo info = {};
      info.sType = VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO;
      info.buffer = view->surface->buffer;
      info.format = vkFormat;
      // Texel views are placed in bytes: elements of 4 bytes, starting at element 16 and 100 long,
      // give offset 64 and range 400.
      info.offset = (VkDeviceSize)block * view->firstElement;
      info.range = (VkDeviceSize)block * view->elementCount;
      VkResult r = VK.CreateBufferView(dev->device, &info, VK.allocator,
                                       &view->uintMetaFillTexelBufferView);
      if (r != VK_SUCCESS) {
         Log_Warning("Vulkan Renderer: (r = VK.CreateBufferView(enc->dev->device, &info, "
                     "VK.allocator, &view->uintMetaFillTexelBufferView)) call failed, result = "
                     "%s\n", VKR_ResultName(r));
         // The fill is given up. The view is not counted as a user, and a null handle makes the
         // next fill try to create it again.
         view->uintMetaFillTexelBufferView = VK_NULL_HANDLE;
         return;
      }
      // Counts texel views, not fills, so it goes up only when one is created. EndUintMetaFill has
      // to be called once for each of them.
      enc->metaFillUsers++;
   }
   VkCommandBuffer cmd = VKRCommandEncoder_GetCommandBuffer(enc)->cmdBuffer;
   VKRMetaFill_Dispatch(dev, &enc->metaFill, cmd, params, layout->layout, set,
                        view->uintMetaFillTexelBufferView);
}

void
VKRCommandEncoder_EndUintMetaFill(VKRCommandEncoder *enc)
{
   // The test for more than 0 keeps a call without users from wrapping the count. When the last
   // user goes, the fill program is destroyed with it.
   if (enc->metaFillUsers > 0 && --enc->metaFillUsers == 0) {
      VKRMetaFill_Destroy(enc->dev, &enc->metaFill);
   }
}
