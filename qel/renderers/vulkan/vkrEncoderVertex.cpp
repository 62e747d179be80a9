/*
 * vkrEncoderVertex.cpp --
 *
 *    Vertex input of the command encoder: the element layout becomes the
 *    vertex-input part of the pipeline key, vertex-buffer bindings become
 *    bound buffers; elements the device cannot take through fixed-function
 *    input are copied into packed texel buffers that the vertex shader
 *    reads itself. Also the index and indirect-argument buffers, and the
 *    ring through which internal draws upload their vertices. Setters
 *    compare before they store, so repeated state dirties nothing.
 */
#include "vkrCommandEncoder.h"
#include "vkrFormat.h"
#include "vkrRenderOps.h"
#include "vkrSurface.h"

#include <string.h>

#include "log.h"
#include "svga3dSurface.h"
#include "vm_assert.h"

namespace {

// An element whose register is kNoRegister is skipped. kCopyBatch is the length of the region
// array that BuildExcessVertexData keeps on the stack.
enum { kCopyBatch = 32, kNoRegister = 0xFFFFFFFFu };

// The device limit is capped at the size of the key's binding array, since a device may report
// more than the records hold. A slot at or above the result leaves fixed-function input and
// becomes an excess slot.
uint32_t
VKRMaxBindings(const VKRDevice *dev)
{
   uint32_t n = dev->props.limits.maxVertexInputBindings;
   return n < VKR_MAX_VERTEX_BINDINGS ? n : VKR_MAX_VERTEX_BINDINGS;
}

// This limit is compared with the register number, which becomes the shader location, not with how
// many elements a layout has. A single element in a register past the limit is therefore still an
// excess element.
uint32_t
VKRMaxAttributes(const VKRDevice *dev)
{
   uint32_t n = dev->props.limits.maxVertexInputAttributes;
   return n < VKR_MAX_VERTEX_ELEMENTS ? n : VKR_MAX_VERTEX_ELEMENTS;
}

// With the nullDescriptor feature a null vertex buffer or texel view may be bound as it is;
// without it, the dummy buffer has to stand in.
bool
VKRNullDescriptors(const VKRDevice *dev)
{
   return dev->robustness2Features.nullDescriptor != VK_FALSE;
}

/* The surface of a guest id, when it is a buffer with memory behind it. */
VKRSurface *
VKRBufferSurface(int32_t sid)
{
   // The sign is tested before the cast, which would turn -1 into the id 4294967295.
   if (sid < 0) {
      return nullptr;
   }
   VKRSurface *surf = VKR_GetSurface((uint32_t)sid);
   return surf != nullptr && surf->buffer != VK_NULL_HANDLE ? surf : nullptr;
}

uint64_t
VKRAlignUp(uint64_t value, uint64_t alignment)
{
   // Division rather than a bit mask, so the alignment need not be a power of two, but it must not
   // be 0. For example 100 aligned to 16 gives 115 / 16 * 16 = 112.
   return (value + alignment - 1) / alignment * alignment;
}

/* A texel view over the dummy buffer, for an excess element without data. */
VkBufferView
VKRDummyTexelView(VKRDevice *dev, VkFormat format, uint32_t index)
{
   // A null view is a valid answer here. Otherwise the view takes the element's own format, so the
   // shader's fetch type still matches, and the caller owns it: FreeExcessVertexData destroys it
   // like a view over real data.
   if (VKRNullDescriptors(dev)) {
      return VK_NULL_HANDLE;
   }
   VKRSurface *dummy = VKRDevice_GetDummyVertexBuffer(dev);
   VkBufferViewCreateInfo info = {};
   info.sType = VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO;
   info.buffer = dummy->buffer;
   info.format = format;
   info.range = VK_WHOLE_SIZE;
   VkBufferView view = VK_NULL_HANDLE;
   VkResult r = VK.CreateBufferView(dev->device, &info, VK.allocator, &view);
   if (r != VK_SUCCESS) {
      Log_Warning("Vulkan Renderer: VK.CreateBufferView(enc->dev->device, &texelBufViewInfo, "
                  "VK.allocator, &enc->current.excessVertexData.texelBufferView[%u]) call "
                  "failed, result = %s\n", index, VKR_ResultName(r));
      return VK_NULL_HANDLE;
   }
   return view;
}

/*
 * How many whole elements of d bytes at start + k * stride lie inside a
 * buffer of size bytes; a stride of 0 repeats one element.
 */
uint64_t
VKRWholeElements(uint64_t size, uint64_t start, uint64_t stride, uint64_t d)
{
   // Tested first because the unsigned subtraction below would wrap for an element that ends past
   // the buffer.
   if (start + d > size) {
      return 0;
   }
   // With size 100, start 4, stride 16 and d 12 this is 84 / 16 + 1 = 6: the last element covers
   // bytes 84 to 95, and a seventh would start at 100.
   return stride == 0 ? 1 : (size - start - d) / stride + 1;
}

/* Binding 0 becomes the only binding; the others and their divisors are cleared. */
void
VKRBindSingleBuffer(VKRCommandEncoder *enc, VkBuffer buffer, uint64_t offset, uint32_t stride,
                    VKRSurface *surf)
{
   VKRPipelineKey *key = &enc->pipelineKey;
   key->bindings[0] = { 0, stride, VK_VERTEX_INPUT_RATE_VERTEX };
   key->divisors[0] = 0;
   if (key->vertexBindingCount != 1) {
      for (uint32_t i = 1; i < VKR_MAX_VERTEX_BINDINGS; i++) {
         key->bindings[i] = {};
         key->divisors[i] = 0;
      }
      key->vertexBindingCount = 1;
   }
   enc->vertexBuffers.buffers[0] = buffer;
   enc->vertexBuffers.offsets[0] = offset;
   enc->vertexBuffers.surfaces[0] = surf;
   enc->vertexBuffers.count = 1;
   // Both flags are raised without a comparison, unlike in the setters: each internal upload lands
   // at a new offset, and the stride is part of the pipeline key.
   enc->vertexBuffersDirty = 1;
   enc->pipelineDirty = 1;
}

}  // namespace

VKRSurface *
VKRDevice_GetDummyVertexBuffer(VKRDevice *dev)
{
   // Created on first use and then kept on the device. It is filled with 0, so a draw that falls
   // back to it reads zero vertices and index 0.
   if (dev->dummyVertexBuffer == nullptr) {
      /* Indexed draws without a usable index buffer draw from it too. */
      VKRSurface *surf = VKRSurface_Create(dev, -1, SVGA3D_BUFFER, 0, VKR_HINT_STATIC,
                                           VKR_BIND_VB | VKR_BIND_IB | VKR_BIND_SR, 0, 1, 1, 0,
                                           4096, 1, 1, 1, 0, -1);
      VERIFY(surf != nullptr);
      VKRCommandEncoder_FillBuffer(dev->encoder, surf, 0, VK_WHOLE_SIZE, 0);
      dev->dummyVertexBuffer = surf;
   }
   return dev->dummyVertexBuffer;
}

// The result can be null and has to be tested by the caller, as the vertex ring does with VERIFY.
VKRSurface *
VKRCommandEncoder_CreateInternalBuffer(VKRDevice *dev, uint32_t size, uint16_t bindFlags)
{
   return VKRSurface_Create(dev, -1, SVGA3D_BUFFER, 0, VKR_HINT_DYNAMIC, bindFlags, 0, 1, 1, 0,
                            size, 1, 1, 1, 0, -1);
}

// Walks the elements once. Those within the device limits go straight into the pipeline key,
// packed from index 0; the others are gathered in a local list that replaces enc->excessVertexData
// once the old copies are released. The result is one more than the highest fixed-function slot,
// so slots 0 and 3 give 4. Call it before SetVertexBuffers, which copies data for the excess list
// built here.
uint32_t
VKRCommandEncoder_SetVertexLayout(VKRCommandEncoder *enc, const Shim3DElementLayout *layout)
{
   VKRDevice *dev = enc->dev;
   VKRPipelineKey *key = &enc->pipelineKey;
   uint32_t maxBindings = VKRMaxBindings(dev), maxAttributes = VKRMaxAttributes(dev);
   // Guest layouts keep integer data as integers and record the matching fetch code; other layouts
   // take the table's second column and the float code. Guest format 70 becomes R8G8B8A8_UINT in
   // the first case and R8G8B8A8_USCALED in the second.
   bool convert = layout != nullptr && layout->definedByGuest != 0;
   bool rateChanged = false;
   uint32_t attributes = 0, slotsUsed = 0;
   /* Only the counts and the entries below them are read. */
   VKRExcessVertexData excess;
   excess.count = 0;
   excess.distinctCount = 0;

   // Rebuilt from zero on each call. Bit reg of the mask marks a register this layout feeds, and
   // the same bit of the flags marks one whose alpha must read as 1.
   enc->vertexFetchMask = 0;
   enc->vertexFetchFlags = 0;
   enc->vertexLayoutDirty = 0;

   uint32_t count = layout != nullptr ? layout->count : 0;
   for (uint32_t i = 0; i < count && i < SHIM3D_MAX_ELEMENTS; i++) {
      const Shim3DInputElement *e = &layout->elements[i];
      if (e->inputRegister == kNoRegister) {
         continue;
      }
      /* Guest values past the 32 registers and slots the records hold are dropped. */
      if (e->inputRegister >= VKR_MAX_VERTEX_ELEMENTS || e->inputSlot >= VKR_MAX_VERTEX_BINDINGS) {
         continue;
      }
      bool alphaOne = false;
      VkFormat format = VKRFormat_VertexFormat(e->format, convert, &alphaOne);
      if (format == VK_FORMAT_UNDEFINED) {
         continue;
      }
      uint32_t reg = e->inputRegister, slot = e->inputSlot;
      enc->vertexFetchCodes[reg] = convert ? VKRFormat_Code(format) : (uint32_t)VKR_FORMAT_CODE_FLOAT;
      enc->vertexFetchMask |= 1u << reg;
      enc->vertexFetchFlags |= (alphaOne ? 1u : 0u) << reg;

      if (slot < maxBindings && reg < maxAttributes) {
         VkVertexInputAttributeDescription a = { reg, slot, format, e->alignedByteOffset };
         VkVertexInputAttributeDescription *k = &key->attributes[attributes];
         // ApplyVertexOffsetWorkaround may have moved the offset in the key, so the layout's own
         // value is kept apart in attributeOffsets. The description is four 32-bit fields without
         // padding, so memcmp compares values only.
         if (memcmp(k, &a, sizeof a) != 0 ||
             enc->attributeOffsets[attributes] != (int32_t)e->alignedByteOffset) {
            *k = a;
            enc->attributeOffsets[attributes] = (int32_t)e->alignedByteOffset;
            enc->vertexLayoutDirty = 1;
         }
         VkVertexInputRate rate =
            e->inputSlotClass != 0 ? VK_VERTEX_INPUT_RATE_INSTANCE : VK_VERTEX_INPUT_RATE_VERTEX;
         // Rate and divisor belong to the slot, not to the element: when elements of one slot
         // disagree, the last one listed wins.
         if (key->bindings[slot].inputRate != rate ||
             key->divisors[slot] != e->instanceStepRate) {
            key->bindings[slot].inputRate = rate;
            key->divisors[slot] = e->instanceStepRate;
            rateChanged = true;
         }
         attributes++;
         slotsUsed = slot + 1 > slotsUsed ? slot + 1 : slotsUsed;
         continue;
      }

      // Elements in slots 17, 18 and 17 give three excess elements but two distinct slots. The
      // rate and step of an excess slot come from its first element.
      uint32_t d = 0;
      while (d < excess.distinctCount && excess.distinctSlot[d] != slot) {
         d++;
      }
      if (d == excess.distinctCount) {
         /* The shader key describes 8 slots; elements of a ninth are dropped. */
         if (excess.distinctCount == VKR_MAX_EXCESS_SLOTS) {
            continue;
         }
         excess.distinctSlot[d] = (uint8_t)slot;
         excess.perVertex[d] = e->inputSlotClass == 0;
         excess.stepRate[d] = e->instanceStepRate;
         excess.distinctCount++;
      }
      uint32_t n = excess.count++;
      excess.slot[n] = (uint8_t)slot;
      excess.reg[n] = (uint8_t)reg;
      excess.format[n] = format;
      excess.offset[n] = e->alignedByteOffset;
   }

   // Buffers and views are stored by position in the old list, so they must go before the new list
   // takes over those positions.
   if (enc->excessVertexData.count != 0) {
      VKRCommandEncoder_FreeExcessVertexData(enc);
   }
   VKRExcessVertexData *ex = &enc->excessVertexData;
   ex->count = excess.count;
   for (uint32_t i = 0; i < excess.count; i++) {
      ex->slot[i] = excess.slot[i];
      ex->reg[i] = excess.reg[i];
      ex->format[i] = excess.format[i];
      ex->offset[i] = excess.offset[i];
   }
   ex->distinctCount = excess.distinctCount;
   for (uint32_t i = 0; i < excess.distinctCount; i++) {
      ex->distinctSlot[i] = excess.distinctSlot[i];
      ex->perVertex[i] = excess.perVertex[i];
      ex->stepRate[i] = excess.stepRate[i];
   }

   // Entries past the new count are cleared, so a shorter layout leaves no stale attributes in the
   // key.
   if (attributes != key->vertexAttributeCount) {
      key->vertexAttributeCount = (uint8_t)attributes;
      enc->vertexLayoutDirty = 1;
      for (uint32_t i = attributes; i < VKR_MAX_VERTEX_ELEMENTS; i++) {
         key->attributes[i] = {};
      }
   }
   // A rate or divisor change sits in the key's bindings, outside the attribute comparison, and
   // needs its own flag to reach the pipeline.
   if (enc->vertexLayoutDirty || rateChanged) {
      enc->pipelineDirty = 1;
   }
   return slotsUsed;
}

// Each guest binding is resolved to a buffer, an offset and a stride. Buffer and offset are bound
// state and raise vertexBuffersDirty; the stride is part of the key and raises vertexLayoutDirty,
// which becomes pipelineDirty at the end. count should cover the slots SetVertexLayout returned,
// because rates and divisors from count upwards are cleared when it changes.
void
VKRCommandEncoder_SetVertexBuffers(VKRCommandEncoder *enc, const Shim3DVertexBuffer *bindings,
                                   uint32_t count)
{
   VKRDevice *dev = enc->dev;
   VKRPipelineKey *key = &enc->pipelineKey;
   if (count > VKR_MAX_VERTEX_BINDINGS) {
      count = VKR_MAX_VERTEX_BINDINGS;
   }
   for (uint32_t i = 0; i < count; i++) {
      const Shim3DVertexBuffer *b = &bindings[i];
      VKRSurface *surf = VKRBufferSurface(b->surfaceId);
      VkBuffer buffer = VK_NULL_HANDLE;
      uint64_t offset = 0;
      uint32_t stride = 0;
      // The unsigned comparison also turns away negative guest offsets, which become huge. An
      // offset equal to the size fails too.
      if (surf != nullptr && (uint32_t)b->offset < surf->size[0]) {
         buffer = surf->buffer;
         offset = (uint32_t)b->offset;
         stride = (uint32_t)b->stride;
      } else if (VKRNullDescriptors(dev)) {
         surf = nullptr;
      } else {
         // Offset and stride stay 0, so every vertex reads the same zero bytes.
         surf = VKRDevice_GetDummyVertexBuffer(dev);
         buffer = surf->buffer;
      }
      if (key->bindings[i].binding != i || key->bindings[i].stride != stride) {
         key->bindings[i].binding = i;
         key->bindings[i].stride = stride;
         enc->vertexLayoutDirty = 1;
      }
      // vertexBufferOffsets keeps the raw guest offset as input for ApplyVertexOffsetWorkaround,
      // which may since have replaced offsets[i] with a rounded one.
      if (enc->vertexBuffers.buffers[i] != buffer || enc->vertexBuffers.offsets[i] != offset ||
          enc->vertexBuffers.surfaces[i] != surf || enc->vertexBufferOffsets[i] != b->offset) {
         enc->vertexBuffers.buffers[i] = buffer;
         enc->vertexBuffers.offsets[i] = offset;
         enc->vertexBuffers.surfaces[i] = surf;
         enc->vertexBufferOffsets[i] = b->offset;
         enc->vertexBuffersDirty = 1;
      }
   }
   // No comparison guards this: the copies are snapshots, and buffer contents can change while the
   // bindings stay the same. The array is indexed by excess slot, so it must reach the highest of
   // those whatever count says.
   if (enc->excessVertexData.count != 0) {
      VKRCommandEncoder_BuildExcessVertexData(enc, bindings);
   }
   if (enc->vertexBuffers.count != count) {
      enc->vertexBuffers.count = count;
      enc->vertexBuffersDirty = 1;
   }
   if (key->vertexBindingCount != count) {
      key->vertexBindingCount = (uint8_t)count;
      enc->pipelineDirty = 1;
      for (uint32_t i = count; i < VKR_MAX_VERTEX_BINDINGS; i++) {
         key->bindings[i] = {};
         key->divisors[i] = 0;
      }
   }
   if (enc->vertexLayoutDirty) {
      enc->pipelineDirty = 1;
   }
}

// Releases the copies and views but leaves count, slots and formats alone, because
// BuildExcessVertexData calls this and then walks the same list.
void
VKRCommandEncoder_FreeExcessVertexData(VKRCommandEncoder *enc)
{
   VKRDevice *dev = enc->dev;
   VKRExcessVertexData *ex = &enc->excessVertexData;
   bool held = false;
   for (uint32_t i = 0; i < VKR_MAX_VERTEX_ELEMENTS; i++) {
      held |= ex->buffer[i] != VK_NULL_HANDLE || ex->texelBufferView[i] != VK_NULL_HANDLE;
   }
   // Returning here spares the Finish below when there is nothing to destroy.
   if (!held) {
      return;
   }
   /* The GPU may still read the old copies. */
   VKRCommandEncoder_Finish(enc, 0);
   for (uint32_t i = 0; i < VKR_MAX_VERTEX_ELEMENTS; i++) {
      // The view goes before the buffer it refers to. Clearing the handles afterwards makes a
      // second call do nothing.
      if (ex->texelBufferView[i] != VK_NULL_HANDLE) {
         VK.DestroyBufferView(dev->device, ex->texelBufferView[i], VK.allocator);
      }
      if (ex->buffer[i] != VK_NULL_HANDLE) {
         VKRStage_DestroyBuffer(dev, ex->buffer[i], ex->memory[i], ex->allocation[i]);
      }
      ex->texelBufferView[i] = VK_NULL_HANDLE;
      ex->buffer[i] = VK_NULL_HANDLE;
      ex->memory[i] = VK_NULL_HANDLE;
      ex->allocation[i] = 0;
   }
}

// Gives each excess element its own tightly packed buffer, with element k at byte k * d, and a
// texel view over it. An element without usable data gets the dummy view instead. SetVertexLayout
// must have filled the list beforehand.
void
VKRCommandEncoder_BuildExcessVertexData(VKRCommandEncoder *enc,
                                        const Shim3DVertexBuffer *bindings)
{
   VKRDevice *dev = enc->dev;
   VKRExcessVertexData *ex = &enc->excessVertexData;
   VKRCommandEncoder_FreeExcessVertexData(enc);
   VkCommandBuffer cmd = VKRCommandEncoder_GetCommandBufferOutsideRenderPass(enc, nullptr,
                                                                             nullptr);
   for (uint32_t i = 0; i < ex->count; i++) {
      const Shim3DVertexBuffer *b = &bindings[ex->slot[i]];
      VKRSurface *surf = VKRBufferSurface(b->surfaceId);
      uint64_t d = VKRFormat_ElementSize(ex->format[i]);
      uint64_t stride = (uint32_t)b->stride;
      uint64_t start = (uint32_t)b->offset;
      uint64_t first = start + ex->offset[i];
      uint64_t n = surf != nullptr && start < surf->size[0]
                      ? VKRWholeElements(surf->size[0], first, stride, d) : 0;
      // The buffer size is passed on as 32 bits, so a larger copy is replaced by the dummy view
      // rather than truncated.
      if (n == 0 || d * n > UINT32_MAX) {
         ex->texelBufferView[i] = VKRDummyTexelView(dev, ex->format[i], i);
         continue;
      }
      uint32_t memFlags = VKR_MEM_DEVICE_LOCAL;
      VKRStage_CreateBuffer(dev, (uint32_t)(d * n),
                            VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT |
                               VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT,
                            &memFlags, &ex->memory[i], &ex->buffer[i], &ex->allocation[i]);
      if (ex->buffer[i] == VK_NULL_HANDLE) {
         ex->texelBufferView[i] = VKRDummyTexelView(dev, ex->format[i], i);
         continue;
      }
      /* The vertex data may have just been written by a transfer or a shader. */
      VKRCommandEncoder_TransitionSurface(enc, surf, VKR_USAGE_COPY_SRC);
      // Fetched again after the transition, so the copy is recorded into the current command
      // buffer. Vulkan forbids buffer copies inside a render pass.
      cmd = VKRCommandEncoder_GetCommandBufferOutsideRenderPass(enc, surf, nullptr);
      // Without gaps between elements, one region moves the whole run.
      if (d == stride) {
         VkBufferCopy region = { first, 0, d * n };
         VK.CmdCopyBuffer(cmd, surf->buffer, ex->buffer[i], 1, &region);
      } else {
         VkBufferCopy regions[kCopyBatch];
         uint32_t batched = 0;
         // With stride 16, d 12 and first 4, source offsets 4, 20 and 36 go to 0, 12 and 24. The
         // second test flushes the last, partly filled batch: 70 elements go out as 32, 32 and 6.
         for (uint64_t k = 0; k < n; k++) {
            regions[batched++] = { first + k * stride, k * d, d };
            if (batched == kCopyBatch || k + 1 == n) {
               VK.CmdCopyBuffer(cmd, surf->buffer, ex->buffer[i], batched, regions);
               batched = 0;
            }
         }
      }
      VkBufferViewCreateInfo info = {};
   info.sType = VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO;
      info.buffer = ex->buffer[i];
      info.format = ex->format[i];
      info.range = VK_WHOLE_SIZE;
      VkResult r = VK.CreateBufferView(dev->device, &info, VK.allocator, &ex->texelBufferView[i]);
      if (r != VK_SUCCESS) {
         Log_Warning("Vulkan Renderer: VK.CreateBufferView(enc->dev->device, &texelBufViewInfo, "
                     "VK.allocator, &enc->current.excessVertexData.texelBufferView[i]) call "
                     "failed, result = %s\n", VKR_ResultName(r));
         ex->texelBufferView[i] = VK_NULL_HANDLE;
      }
   }
   // One barrier after the loop covers the copies above; without it the vertex shader could read
   // texels before they are written.
   VKRUtil_MemoryBarrier(cmd, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT);
}

// Rounds each binding offset down to a multiple of its stride and moves the remainder into the
// attribute offsets, so the address fetched stays the same. With stride 16, guest offset 36 and
// attribute offset 8, the binding gets 32 and the attribute 12; both sums are 44.
void
VKRCommandEncoder_ApplyVertexOffsetWorkaround(VKRCommandEncoder *enc)
{
   VKRPipelineKey *key = &enc->pipelineKey;
   uint32_t base[VKR_MAX_VERTEX_BINDINGS];
   for (uint32_t j = 0; j < key->vertexBindingCount; j++) {
      uint32_t stride = key->bindings[j].stride;
      uint32_t guest = (uint32_t)enc->vertexBufferOffsets[j];
      // A stride of 0 has no multiples to round to and would divide by zero, so the whole offset
      // stays with the binding.
      base[j] = stride != 0 ? stride * (guest / stride) : guest;
   }
   for (uint32_t i = 0; i < key->vertexAttributeCount; i++) {
      uint32_t b = key->attributes[i].binding;
      if (b >= key->vertexBindingCount) {
         continue;
      }
      // Computed from the saved guest values, not from the key, so running this twice does not add
      // the remainder twice.
      uint32_t offset = (uint32_t)enc->attributeOffsets[i] +
                        (uint32_t)enc->vertexBufferOffsets[b] - base[b];
      if (key->attributes[i].offset != offset) {
         key->attributes[i].offset = offset;
         enc->pipelineDirty = 1;
      }
   }
   for (uint32_t j = 0; j < key->vertexBindingCount; j++) {
      /* Unbound slots keep their offset of 0. */
      if (enc->vertexBuffers.buffers[j] != VK_NULL_HANDLE &&
          enc->vertexBuffers.surfaces[j] != enc->dev->dummyVertexBuffer &&
          enc->vertexBuffers.offsets[j] != base[j]) {
         enc->vertexBuffers.offsets[j] = base[j];
         enc->vertexBuffersDirty = 1;
      }
   }
}

// An unusable binding is replaced, not refused: the draw then reads 16-bit zeros from the dummy
// buffer. A 32-bit binding at offset 6 ends there, since 6 % 4 is 2.
void
VKRCommandEncoder_SetIndexBuffer(VKRCommandEncoder *enc, VKRSurface *surface, bool is32Bit,
                                 uint32_t offset)
{
   uint32_t indexType = is32Bit ? VKR_INDEX_32 : VKR_INDEX_16;
   uint32_t indexBytes = is32Bit ? 4 : 2;
   /* Vulkan takes neither an offset past the end nor one off the index size. */
   if (surface == nullptr || surface->buffer == VK_NULL_HANDLE ||
       offset % indexBytes != 0 || offset >= surface->size[0]) {
      surface = VKRDevice_GetDummyVertexBuffer(enc->dev);
      indexType = VKR_INDEX_16;
      offset = 0;
   }
   if (enc->indexBuffer.surface != surface || enc->indexBuffer.indexType != indexType ||
       enc->indexBuffer.offset != offset) {
      enc->indexBuffer.surface = surface;
      enc->indexBuffer.indexType = indexType;
      enc->indexBuffer.offset = offset;
      enc->indexBufferDirty = 1;
   }
}

// Stores the pointer and offset unchecked and raises no dirty flag; IndirectArgsValid holds the
// tests to make before a draw uses them.
void
VKRCommandEncoder_SetIndirectArgs(VKRCommandEncoder *enc, VKRSurface *surface, uint32_t offset)
{
   enc->drawIndirectSurface = surface;
   enc->drawIndirectOffset = offset;
}

void
VKRCommandEncoder_SetDispatchIndirectArgs(VKRCommandEncoder *enc, VKRSurface *surface,
                                          uint32_t offset)
{
   enc->dispatchIndirectSurface = surface;
   enc->dispatchIndirectOffset = offset;
}

// The sum is taken in 64 bits, so an offset near 4 GiB cannot wrap and pass. With 64 bytes and a
// 16-byte record, offset 48 is accepted and 52 is not.
bool
VKRCommandEncoder_IndirectArgsValid(const VKRSurface *surface, uint32_t offset,
                                    uint32_t recordBytes)
{
   return surface != nullptr && surface->buffer != VK_NULL_HANDLE && offset % 4 == 0 &&
          (uint64_t)offset + recordBytes <= surface->size[0];
}

// Copies vertices into a persistently mapped ring and binds them as the only vertex buffer. The
// offset only grows within a segment, so only entering the next one can meet data the GPU still
// reads. lastUse records, per segment, the sequence number of the last command buffer that used
// it.
void
VKRCommandEncoder_UploadInternalVertices(VKRCommandEncoder *enc, const void *data,
                                         uint32_t size, uint32_t stride)
{
   VKRDevice *dev = enc->dev;
   VKRInternalVertexRing *ring = &enc->internalVB;
   /* One upload fills at most one segment; a larger one is a caller's fault. */
   VERIFY(size <= VKR_INTERNAL_VB_SEGMENT_SIZE);
   if (ring->surface == nullptr) {
      ring->surface = VKRCommandEncoder_CreateInternalBuffer(dev, VKR_INTERNAL_VB_SIZE,
                                                             VKR_BIND_VB);
      VERIFY(ring->surface != nullptr);
      VkResult r = VK.MapMemory(dev->device, ring->surface->memory, 0, VK_WHOLE_SIZE, 0x0,
                                &ring->mappedMem);
      if (r != VK_SUCCESS) {
         Log_Warning("Vulkan Renderer: VK.MapMemory(dev->device, surf->memory, 0, VK_WHOLE_SIZE, "
                     "0x0, &enc->internalVB.mappedMem) call failed, result = %s\n",
                     VKR_ResultName(r));
         // Resetting the pointer makes the next upload try the creation again.
         VKRSurface_Destroy(dev, ring->surface);
         ring->surface = nullptr;
         ring->mappedMem = nullptr;
         return;
      }
      ring->segment = 0;
      ring->segmentSize = VKR_INTERNAL_VB_SEGMENT_SIZE;
      ring->offset = 0;
      ring->segmentEnd = VKR_INTERNAL_VB_SEGMENT_SIZE;
      memset(ring->lastUse, 0, sizeof ring->lastUse);
   }
   uint64_t seq = VKRCommandEncoder_GetCommandBuffer(enc)->seq;
   // An offset of 100 becomes 112 while the segment's last use is this same command buffer, and
   // 256 otherwise.
   uint32_t offset = (uint32_t)VKRAlignUp(ring->offset,
                                          ring->lastUse[ring->segment] == seq ? 16 : 256);
   if ((uint64_t)offset + size > ring->segmentEnd) {
      uint32_t next = (ring->segment + 1) % VKR_INTERNAL_VB_SEGMENTS;
      // A segment still in flight must be waited for before it is overwritten. The wait can change
      // the current command buffer, so its sequence number is read again.
      if (ring->lastUse[next] > enc->completedSeq) {
         VKRCommandEncoder_WaitForUse(enc, ring->lastUse[next], 0);
         seq = VKRCommandEncoder_GetCommandBuffer(enc)->seq;
      }
      ring->segment = next;
      ring->offset = next * ring->segmentSize;
      ring->segmentEnd = ring->offset + ring->segmentSize;
      offset = (uint32_t)VKRAlignUp(ring->offset, ring->lastUse[next] == seq ? 16 : 256);
   }
   memcpy(static_cast<uint8_t *>(ring->mappedMem) + offset, data, size);
   ring->offset = offset + size;
   ring->lastUse[ring->segment] = seq;
   ring->surface->lastUse = seq;

   if ((ring->surface->memFlags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) == 0 && size != 0) {
      uint64_t atom = dev->props.limits.nonCoherentAtomSize != 0
                         ? dev->props.limits.nonCoherentAtomSize : 1;
      VkMappedMemoryRange range = {};
      range.sType = VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE;
      range.memory = ring->surface->memory;
      // A flush range must start and end on atom boundaries, so the start is rounded down and the
      // size up. With atom 64, offset 112 and size 100, the range starts at 64 and is 64 * (211 /
      // 64) = 192 bytes long, which covers bytes 112 to 211.
      range.offset = offset / atom * atom;
      range.size = atom * ((size + atom + offset % atom - 1) / atom);
      VkResult r = VK.FlushMappedMemoryRanges(dev->device, 1, &range);
      if (r != VK_SUCCESS) {
         Log_Warning("Vulkan Renderer: VK.FlushMappedMemoryRanges(dev->device, 1, &range) call "
                     "failed, result = %s\n", VKR_ResultName(r));
      }
   }
   VKRBindSingleBuffer(enc, ring->surface->buffer, offset, stride, ring->surface);
}
