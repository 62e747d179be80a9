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
#include "vkrFormat.h"
#include "vkrStreamOut.h"
#include "vkrSurface.h"
#include "vkrUsage.h"
#include "vkrUtil.h"
#include "vm_assert.h"

namespace {

uint32_t gSOUnsupportedLogged;

void
VKRDrawStamp(VKRCommandEncoder *enc, VKRSurface *surf)
{
   surf->lastUse = VKRCommandEncoder_GetCommandBuffer(enc)->seq;
}

bool
VKRDrawStreamOutSupported(const VKRCommandEncoder *enc)
{
   return enc->dev->extensions.EXT_transform_feedback;
}

}  // namespace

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
         f = firstInstance;
      } else {
         n = count;
         f = first;
      }
      /* Even a draw that steps no element past the first reads that one. */
      uint64_t last = f + (n > 0 ? n - 1 : 0);
      uint64_t needed = (uint64_t)b->stride * last + attr->offset +
                        in->bufferOffsets[attr->binding] + VKRFormat_ElementSize(attr->format);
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
      uint32_t slot = b->binding < 32 ? b->binding : 0;
      Log_Warning("Vert buffer %u: stride=%u rate=%s bufSize=%u bufOffset=0x%lx\n", j, b->stride,
                  b->inputRate == VK_VERTEX_INPUT_RATE_INSTANCE ? "per instance" : "per vertex",
                  (uint32_t)in->bufferSizes[slot], (unsigned long)in->bufferOffsets[slot]);
   }
}

uint32_t
VKRDraw_ByteCountVertices(uint32_t byteCount, uint32_t offset, uint32_t stride)
{
   if (stride == 0 || offset >= byteCount) {
      return 0;
   }
   return (byteCount - offset) / stride;
}

/*
 * Stream output.
 */

void
VKRCommandEncoder_EndStreamOutput(VKRCommandEncoder *enc)
{
   VkCommandBuffer cmd = VKRCommandEncoder_GetCommandBuffer(enc)->cmdBuffer;
   VkBuffer counters[VKR_STREAM_OUTPUT_SLOTS] = {};
   VkDeviceSize zero[VKR_STREAM_OUTPUT_SLOTS] = {};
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

void
VKRCommandEncoder_SetStreamOutput(VKRCommandEncoder *enc, VKRStreamOutput *decl,
                                  const int32_t targetIds[4])
{
   if (decl == nullptr) {
      if (enc->soDecl != nullptr) {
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
   if (enc->soDecl != nullptr &&
       (enc->soDecl == decl || VKRStreamOutput_Equal(enc->soDecl, decl))) {
      bool same = true;
      for (uint32_t i = 0; i < VKR_STREAM_OUTPUT_SLOTS; i++) {
         if ((decl->slotMask >> i) & 1) {
            int32_t bound = enc->soTargets[i] != nullptr ? enc->soTargets[i]->sid : -1;
            same = same && bound == targetIds[i];
         }
      }
      if (same) {
         return;
      }
   }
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
         t = nullptr;
         missing = true;
      }
      targets[i] = t;
   }
   if (!missing || enc->dev->isNvidia || enc->dev->isLlvmpipe) {
      enc->soDecl = decl;
      memcpy(enc->soTargets, targets, sizeof targets);
   } else {
      enc->soDecl = nullptr;
      memset(enc->soTargets, 0, sizeof enc->soTargets);
   }
}

void
VKRCommandEncoder_StreamOutputDestroyed(VKRCommandEncoder *enc, VKRStreamOutput *decl)
{
   if (decl != nullptr && decl == enc->soDecl) {
      VKRCommandEncoder_SetStreamOutput(enc, nullptr, nullptr);
   }
}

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

uint32_t
VKRCommandEncoder_ReadStreamOutputCounter(VKRCommandEncoder *enc, VKRSurface *t)
{
   if ((t->soOffset & VKR_SO_OFFSET_CONTINUE) == 0 || t->counterBuffer == VK_NULL_HANDLE) {
      return t->soOffset;
   }
   VKRDevice *dev = enc->dev;
   VKRCommandEncoder_EndRenderPass(enc);
   VKRStageAlloc st;
   VKRCommandEncoder_AllocStaging(enc, 4, 4, &st);
   if (st.buffer == VK_NULL_HANDLE || st.ptr == nullptr) {
      return t->soOffset;
   }
   VkCommandBuffer cmd = VKRCommandEncoder_GetCommandBuffer(enc)->cmdBuffer;
   VKRUtil_BufferBarrier(cmd, t->counterBuffer, VK_ACCESS_TRANSFORM_FEEDBACK_COUNTER_WRITE_BIT_EXT,
                         VK_ACCESS_TRANSFER_READ_BIT);
   VkBufferCopy region = { 0, st.offset, 4 };
   VK.CmdCopyBuffer(cmd, t->counterBuffer, st.buffer, 1, &region);
   VKRUtil_BufferBarrier(cmd, st.buffer, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_HOST_READ_BIT);
   VKRCommandEncoder_Finish(enc, 0);

   if ((st.memFlags & 0x4) == 0) {
      uint64_t atom = dev->props.limits.nonCoherentAtomSize;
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
   t->soOffset = value + t->soBaseOffset;
   t->soCounterState = VKR_SO_COUNTER_UNTOUCHED;
   t->soBaseOffset = 0;
   enc->soBuffersDirty = 1;
   VKRCommandEncoder_ReleaseStaging(enc, &st);
   return t->soOffset;
}

void
VKRCommandEncoder_PrepareStreamOutput(VKRCommandEncoder *enc, VKRStreamOutputBinding *binding)
{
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
   binding->begin = decl->entryCount != 0;

   VkAccessFlags srcMask = 0, dstMask = 0, usageMask = 0;
   VkBuffer dummy = VKRDevice_GetDummySOBuffer(enc->dev)->buffer;
   for (uint32_t i = 0; i < VKR_STREAM_OUTPUT_SLOTS; i++) {
      binding->buffers[i] = dummy;
      binding->offsets[i] = 0;
      binding->sizes[i] = VK_WHOLE_SIZE;
      binding->counterBuffers[i] = VK_NULL_HANDLE;
      VKRSurface *t = enc->soTargets[i];
      if (((decl->slotMask >> i) & 1) == 0 || t == nullptr) {
         continue;
      }
      if (binding->rebind) {
         VKRDrawStamp(enc, t);
         if (t->usage < VKR_USAGE_COUNT) {
            usageMask |= kVKRUsageAccess[t->usage];
         }
         t->usage = VKR_USAGE_SO_TARGET;
      }
      VkAccessFlags f = 0;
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
      t->soOffset = VKR_SO_OFFSET_CONTINUE;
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
   if (dstMask != 0) {
      VKRCommandEncoder_EndRenderPass(enc);
      VkCommandBuffer cmd = VKRCommandEncoder_GetCommandBuffer(enc)->cmdBuffer;
      VKRUtil_MemoryBarrier(cmd, srcMask | usageMask, dstMask);
   }
}

void
VKRCommandEncoder_BindStreamOutput(VKRCommandEncoder *enc, VkCommandBuffer cmd,
                                   const VKRStreamOutputBinding *binding)
{
   if (enc->soDecl == nullptr) {
      return;
   }
   if (binding->rebind) {
      VK.CmdBindTransformFeedbackBuffersEXT(cmd, 0, VKR_STREAM_OUTPUT_SLOTS, binding->buffers,
                                            binding->offsets, binding->sizes);
   }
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
   /* Queries: whether any is active comes with the query state; none is until then. */
   bool queriesActive = false;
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
}
