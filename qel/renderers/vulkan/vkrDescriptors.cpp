/*
 * vkrDescriptors.cpp --
 *
 *    Descriptor-set layouts by key, set recycling per layout and the
 *    writes of one stage's bindings.
 */
#include "vkrDescriptors.h"

#include <string.h>

#include "qelMemMgr.h"
#include "vkrDevice.h"
#include "vkrSampler.h"
#include "vkrSurface.h"
#include "vkrView.h"
#include "vm_assert.h"

namespace {

// kMaxBindings sizes the stack array in VKRDescriptorLayout_Create, so the counts of one key must
// add up to no more than that.
enum { kInitialLayouts = 200, kMaxBindings = 256 };

// The packed word is copied out with memcpy because a byte array gives no alignment guarantee for
// a 32-bit read. It uses native byte order, as VKRDescriptorSetLayoutKey_Make does when it stores
// the word.
uint32_t
VKRDescriptorWord(VKRDescriptorSetLayoutKey key)
{
   uint32_t w;
   memcpy(&w, key.bytes + 4, sizeof w);
   return w;
}

// Created on first use and kept in the device, so layouts of the same YCbCr mode share one
// sampler. Those layouts embed it as an immutable sampler, so it has to outlive them.
VKRSampler *
VKRDevice_GetYcbcrSampler(VKRDevice *dev, uint32_t index)
{
   if (dev->ycbcrSamplers[index] == nullptr) {
      dev->ycbcrSamplers[index] = VKRSampler_CreateYcbcr(dev, index);
   }
   return dev->ycbcrSamplers[index];
}

// Appends count bindings of one descriptor each. *n is both the array index and the binding
// number, so the order of calls fixes the numbering: with *n = 3 and count = 2 this fills bindings
// 3 and 4 and leaves *n at 5. The array's capacity is the caller's concern.
void
VKRDescriptorAddBindings(VkDescriptorSetLayoutBinding *bindings, uint32_t *n, uint32_t count,
                         VkDescriptorType type, VkShaderStageFlags stageFlags)
{
   for (uint32_t i = 0; i < count; i++) {
      VkDescriptorSetLayoutBinding *b = &bindings[*n];
      // Clearing also leaves pImmutableSamplers null, which tells Vulkan that the binding has no
      // immutable sampler.
      memset(b, 0, sizeof *b);
      b->binding = *n;
      b->descriptorType = type;
      b->descriptorCount = 1;
      b->stageFlags = stageFlags;
      (*n)++;
   }
}

bool
VKRDescriptorIsBufferDim(uint32_t dim)
{
   return dim == URGO_DIM_BUFFER || dim == URGO_DIM_RAW_BUFFER ||
          dim == URGO_DIM_STRUCTURED_BUFFER;
}

bool
VKRDescriptorIsArrayedDim(uint32_t dim)
{
   return dim == URGO_DIM_1DARRAY || dim == URGO_DIM_2DARRAY || dim == URGO_DIM_2DMSARRAY ||
          dim == URGO_DIM_CUBEARRAY;
}

// Builds the image entry for a sampled view. The layout named here has to match the one the image
// is in when the shader reads it, so it is derived from the tracked usage. A null view gives a
// null image view with the read-only layout.
VkDescriptorImageInfo
VKRView_ImageDescriptorInfo(const VKRView *view)
{
   VkDescriptorImageInfo info = {};
   info.imageLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
   if (view == nullptr) {
      return info;
   }
   info.imageView = view->vkView;
   uint32_t usage = VKR_USAGE_NONE;
   // With a shadow image present, its own usage decides the layout; the surface's usage is tracked
   // separately and may differ.
   if (view->shadowImage != VK_NULL_HANDLE) {
      usage = view->shadowUsage;
   } else if (view->surface != nullptr) {
      usage = view->surface->usage;
   }
   /* A view never used yet is read as a sampled image would be. */
   if (usage != VKR_USAGE_NONE && usage < VKR_USAGE_COUNT &&
       VKRUsage_ImageLayout(usage) != VK_IMAGE_LAYOUT_UNDEFINED) {
      info.imageLayout = VKRUsage_ImageLayout(usage);
   }
   return info;
}

/* The gathered writes of one update and the entries they point into. */
struct VKRDescriptorWrites {
   // Eight is the most one update can need: one write for uniform buffers, three for textures,
   // texel buffers and samplers, three for UAVs and their counters, and one for vertex fetch.
   VkWriteDescriptorSet writes[8];
   uint32_t writeCount;
   // 16 constant-buffer slots plus one counter for each of 64 UAV slots.
   VkDescriptorBufferInfo buffers[16 + 64];
   uint32_t bufferCount;
   // 128 resource slots, 16 samplers and 64 UAVs share this array; each group is a contiguous run
   // in it.
   VkDescriptorImageInfo images[128 + 16 + 64];
   uint32_t imageCount;
   VkBufferView texelViews[128 + 64 + 32];
   uint32_t texelCount;
};

// Queues one write that starts at the given binding. The layout has one descriptor per binding, so
// a count above 1 relies on Vulkan's rule that a write running past a binding goes on into the
// next one; this needs those bindings to share type and stage flags. Of the three pointers, the
// one that matches the type is read.
void
VKRDescriptorWrite(VKRDescriptorWrites *w, VkDescriptorSet set, uint32_t binding,
                   VkDescriptorType type, uint32_t count, const VkDescriptorBufferInfo *buffers,
                   const VkDescriptorImageInfo *images, const VkBufferView *texels)
{
   // Vulkan does not accept a write of zero descriptors, so callers may pass empty groups and have
   // them dropped here.
   if (count == 0) {
      return;
   }
   VERIFY(w->writeCount < sizeof w->writes / sizeof w->writes[0]);
   VkWriteDescriptorSet *wr = &w->writes[w->writeCount++];
   memset(wr, 0, sizeof *wr);
   wr->sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
   wr->dstSet = set;
   wr->dstBinding = binding;
   wr->descriptorCount = count;
   wr->descriptorType = type;
   // Only pointers are stored, so the entries must stay in place until vkUpdateDescriptorSets has
   // run.
   wr->pBufferInfo = buffers;
   wr->pImageInfo = images;
   wr->pTexelBufferView = texels;
}

void
VKRDescriptorDestroyLayout(void *key, void *value, void *clientData)
{
   (void)key;
   VKRDevice *dev = static_cast<VKRDevice *>(clientData);
   // The map's value is itself a pointer, so the callback receives a pointer to that pointer.
   VKRDescriptorLayout *layout = *static_cast<VKRDescriptorLayout **>(value);
   VK.DestroyDescriptorSetLayout(dev->device, layout->layout, VK.allocator);
   QELMemMgr_Free(VKR_MEM_RENDERER, layout);
}

void
VKRDescriptorForgetSets(void *key, void *value, void *clientData)
{
   (void)key;
   (void)clientData;
   VKRDescriptorLayout *layout = *static_cast<VKRDescriptorLayout **>(value);
   layout->head = layout->tail = VKR_DESCRIPTOR_NO_ENTRY;
}

}  // namespace

// The table is indexed by stage number, so its order is part of the key format. The key's three
// stage bits could also hold 6 and 7, which the check stops.
VkShaderStageFlags
VKRDescriptor_StageFlags(uint32_t stage)
{
   static const VkShaderStageFlags kFlags[6] = {
      VK_SHADER_STAGE_VERTEX_BIT, VK_SHADER_STAGE_FRAGMENT_BIT, VK_SHADER_STAGE_GEOMETRY_BIT,
      VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT, VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT,
      VK_SHADER_STAGE_COMPUTE_BIT,
   };
   VERIFY(stage < 6);
   return kFlags[stage];
}

// Packs the counts into the key. Equal counts must give equal bytes, since the map compares keys
// as raw data. Counts must fit their fields: up to 255 in the byte fields, 127 for the storage
// kinds and 15 for vertex fetch; higher bits are cut off.
VKRDescriptorSetLayoutKey
VKRDescriptorSetLayoutKey_Make(const VKRDescriptorCounts *c)
{
   VKRDescriptorSetLayoutKey key;
   key.bytes[0] = (uint8_t)c->uniformBuffers;
   key.bytes[1] = (uint8_t)c->sampledImages;
   key.bytes[2] = (uint8_t)c->uniformTexelBuffers;
   key.bytes[3] = (uint8_t)c->samplers;
   // For example, stage 1, mode 13 and 2 storage images give 1 | 104 | 256 = 361.
   uint32_t w = (c->stage & 0x7) | (c->mode & 0xF) << 3 | (c->storageImages & 0x7F) << 7 |
                (c->storageTexelBuffers & 0x7F) << 14 | (c->storageBuffers & 0x7F) << 21 |
                (c->vertexFetch & 0xF) << 28;
   memcpy(key.bytes + 4, &w, sizeof w);
   return key;
}

// The inverse of VKRDescriptorSetLayoutKey_Make; shifts and masks must change in both together. A
// word of 361 gives stage 361 & 7 = 1, mode (361 >> 3) & 15 = 13 and 361 >> 7 = 2 storage images.
void
VKRDescriptorSetLayoutKey_Counts(VKRDescriptorSetLayoutKey key, VKRDescriptorCounts *c)
{
   uint32_t w = VKRDescriptorWord(key);
   c->uniformBuffers = key.bytes[0];
   c->sampledImages = key.bytes[1];
   c->uniformTexelBuffers = key.bytes[2];
   c->samplers = key.bytes[3];
   c->stage = w & 0x7;
   c->mode = (w >> 3) & 0xF;
   c->storageImages = (w >> 7) & 0x7F;
   c->storageTexelBuffers = (w >> 14) & 0x7F;
   c->storageBuffers = (w >> 21) & 0x7F;
   c->vertexFetch = w >> 28;
}

VKRDescriptorLayoutCache *
VKRDescriptorLayoutCache_Create(void)
{
   VKRDescriptorLayoutCache *cache = static_cast<VKRDescriptorLayoutCache *>(
      QELMemMgr_Calloc(VKR_MEM_RENDERER, 1, sizeof *cache));
   // The map holds pointers rather than layout structs, so a layout's address stays the same when
   // the map grows.
   cache->layouts = HashMap_AllocMap(kInitialLayouts, sizeof(VKRDescriptorSetLayoutKey),
                                     sizeof(VKRDescriptorLayout *));
   return cache;
}

// The layouts go before the map that finds them. The sets are not freed here, because they belong
// to the device's descriptor pool.
void
VKRDescriptorLayoutCache_Destroy(VKRDescriptorLayoutCache *cache, VKRDevice *dev)
{
   if (cache == nullptr) {
      return;
   }
   HashMap_Iterate(cache->layouts, VKRDescriptorDestroyLayout, true, dev);
   HashMap_DestroyMap(cache->layouts);
   QELMemMgr_Free(VKR_MEM_RENDERER, cache);
}

void
VKRDescriptorLayoutCache_Reset(VKRDescriptorLayoutCache *cache)
{
   // The Vulkan layouts survive a reset; only their set lists are emptied. This has to go with the
   // count: a head left over would index an entry that is soon handed to another layout.
   HashMap_Iterate(cache->layouts, VKRDescriptorForgetSets, false, nullptr);
   cache->count = 0;
}

// Builds the bindings from the key alone, so the order of the calls below is the binding order
// that the shader variants and VKRDescriptorSet_Update must follow. The result is not entered in a
// cache; VKRDescriptorLayout_Get does that.
VKRDescriptorLayout *
VKRDescriptorLayout_Create(VKRDevice *dev, VKRDescriptorSetLayoutKey key)
{
   VKRDescriptorCounts c;
   VKRDescriptorSetLayoutKey_Counts(key, &c);
   if (c.uniformBuffers > dev->props.limits.maxPerStageDescriptorUniformBuffers) {
      NOT_IMPLEMENTED();
   }
   VkShaderStageFlags flags = VKRDescriptor_StageFlags(c.stage);
   VkDescriptorSetLayoutBinding bindings[kMaxBindings];
   uint32_t n = 0;
   // Declared at function scope because the binding points to it until the layout has been
   // created.
   VkSampler immutable = VK_NULL_HANDLE;
   VKRDescriptorAddBindings(bindings, &n, c.uniformBuffers, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER,
                            flags);
   if (c.mode == VKR_DESCRIPTOR_MODE_SEPARATE) {
      VKRDescriptorAddBindings(bindings, &n, c.sampledImages, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE,
                               flags);
      VKRDescriptorAddBindings(bindings, &n, c.uniformTexelBuffers,
                               VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, flags);
      VKRDescriptorAddBindings(bindings, &n, c.samplers, VK_DESCRIPTOR_TYPE_SAMPLER, flags);
   } else {
      // In the combined mode one image sampler replaces three groups, and the key's counts of
      // sampled images, uniform texel buffers and samplers are not used.
      VERIFY(c.mode < VKR_YCBCR_COUNT);
      VKRSampler *ycbcr = VKRDevice_GetYcbcrSampler(dev, c.mode);
      VERIFY(ycbcr != nullptr && ycbcr->sampler != VK_NULL_HANDLE);
      immutable = ycbcr->sampler;
      VKRDescriptorAddBindings(bindings, &n, 1, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, flags);
      bindings[n - 1].pImmutableSamplers = &immutable;
   }
   VKRDescriptorAddBindings(bindings, &n, c.storageImages, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE,
                            flags);
   VKRDescriptorAddBindings(bindings, &n, c.storageTexelBuffers,
                            VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER, flags);
   VKRDescriptorAddBindings(bindings, &n, c.storageBuffers, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
                            flags);
   // Vertex fetch uses the same descriptor type as the uniform texel buffers above but forms its
   // own run at the end.
   VKRDescriptorAddBindings(bindings, &n, c.vertexFetch, VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER,
                            flags);

   VkDescriptorSetLayoutCreateInfo info = {};
   info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
   info.bindingCount = n;
   info.pBindings = bindings;
   VkDescriptorSetLayout vkLayout = VK_NULL_HANDLE;
   // Vulkan keeps no pointer into the create info after the call, so the binding array can live on
   // the stack.
   VkResult r = VK.CreateDescriptorSetLayout(dev->device, &info, VK.allocator, &vkLayout);
   VERIFY(r == VK_SUCCESS);
   VKRDescriptorLayout *layout = static_cast<VKRDescriptorLayout *>(
      QELMemMgr_Calloc(VKR_MEM_RENDERER, 1, sizeof *layout));
   layout->layout = vkLayout;
   layout->head = layout->tail = VKR_DESCRIPTOR_NO_ENTRY;
   return layout;
}

VKRDescriptorLayout *
VKRDescriptorLayout_Get(VKRDescriptorLayoutCache *cache, VKRDevice *dev,
                        VKRDescriptorSetLayoutKey key)
{
   void *found = HashMap_Get(cache->layouts, &key);
   if (found != nullptr) {
      return *static_cast<VKRDescriptorLayout **>(found);
   }
   VKRDescriptorLayout *layout = VKRDescriptorLayout_Create(dev, key);
   // The map copies the pointer's value, so passing the address of a local is fine. The layout
   // then lives until the cache is destroyed.
   VERIFY(HashMap_Put(cache->layouts, &key, &layout));
   return layout;
}

// Each layout's sets form a list from oldest to newest use. As long as currentSeq never goes down,
// a busy head means that the sets behind it are busy too, so testing the head is enough.
bool
VKRDescriptorSet_Acquire(VKRDescriptorLayoutCache *cache, VKRDevice *dev, uint64_t completedSeq,
                         uint64_t currentSeq, VKRDescriptorLayout *layout, VkDescriptorSet *set)
{
   if (layout->head != VKR_DESCRIPTOR_NO_ENTRY) {
      uint16_t h = layout->head;
      VKRDescriptorSetEntry *e = &cache->entries[h];
      if (e->seq <= completedSeq) {
         // Stamping the set keeps it from being handed out again for a later draw of the same
         // command buffer, whose descriptors must not be overwritten.
         e->seq = currentSeq;
         // Moves the reused set to the newest end: a list 3, 5, 9 becomes 5, 9, 3. The head is
         // advanced before e->next is overwritten. A lone set is already both ends; relinking it
         // would leave the head empty and lose it for reuse.
         if (layout->tail != h) {
            layout->head = e->next;
            cache->entries[layout->tail].next = h;
            e->next = VKR_DESCRIPTOR_NO_ENTRY;
            layout->tail = h;
         }
         *set = e->set;
         return true;
      }
   }
   /* A full table is checked before the pool gives up a set that nothing would track. */
   if (cache->count >= VKR_DESCRIPTOR_MAX_SETS) {
      return false;
   }
   VkDescriptorSetAllocateInfo info = {};
   info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
   info.descriptorPool = dev->descriptorPool;
   info.descriptorSetCount = 1;
   info.pSetLayouts = &layout->layout;
   VkDescriptorSet newSet = VK_NULL_HANDLE;
   // Nothing in the list or the table has changed yet, so a failed allocation leaves the cache as
   // it was.
   if (VK.AllocateDescriptorSets(dev->device, &info, &newSet) != VK_SUCCESS) {
      return false;
   }
   // The narrowing loses nothing: the count is below 8192 here, which also keeps every index apart
   // from VKR_DESCRIPTOR_NO_ENTRY.
   uint16_t idx = (uint16_t)cache->count;
   VKRDescriptorSetEntry *e = &cache->entries[idx];
   e->set = newSet;
   e->seq = currentSeq;
   e->next = VKR_DESCRIPTOR_NO_ENTRY;
   if (layout->tail == VKR_DESCRIPTOR_NO_ENTRY) {
      layout->head = idx;
   } else {
      cache->entries[layout->tail].next = idx;
   }
   layout->tail = idx;
   cache->count++;
   *set = newSet;
   return true;
}

// Gathers entries per binding group, then submits them together. Each group is packed without gaps
// for unused slots, so the shader variant and the layout must skip the same slots. The set must
// not be in use by the GPU, which VKRDescriptorSet_Acquire ensures by sequence number.
void
VKRDescriptorSet_Update(VKRDevice *dev, VkDescriptorSet set, const VKRShaderVariant *variant,
                        const VKRDescriptorBindings *bound)
{
   const VKRShader *shader = variant->shader;
   const VKRShaderKey *key = &variant->key;
   VKRDescriptorWrites *w = static_cast<VKRDescriptorWrites *>(
      QELMemMgr_Calloc(VKR_MEM_TRANSIENT, 1, sizeof *w));

   /* 1. Uniform buffers, lowest slot first, all in binding 0 onwards. */
   if (variant->uniformSlots != 0) {
      // The start of the run is taken before the loop, as the writes point at the first of n
      // consecutive entries. With uniformSlots 0xA, slots 1 and 3 land in bindings 0 and 1.
      VkDescriptorBufferInfo *first = &w->buffers[w->bufferCount];
      uint32_t n = 0;
      for (uint32_t slot = 0; slot < 16; slot++) {
         if ((variant->uniformSlots & (1u << slot)) == 0) {
            continue;
         }
         VkDescriptorBufferInfo *b = &w->buffers[w->bufferCount++];
         const VKRDescriptorBuffer *cb =
            bound->constantBuffers != nullptr ? &bound->constantBuffers[slot] : nullptr;
         if (cb != nullptr && cb->buffer != VK_NULL_HANDLE) {
            b->buffer = cb->buffer;
            b->offset = cb->offset;
            b->range = cb->size;
         } else if (dev->robustness2Features.nullDescriptor) {
            b->buffer = VK_NULL_HANDLE;
            b->offset = 0;
            b->range = VK_WHOLE_SIZE;
         } else {
            b->buffer = VKRDevice_GetDummyConstantBuffer(dev)->buffer;
            b->offset = 0;
            b->range = VK_WHOLE_SIZE;
         }
         n++;
      }
      VKRDescriptorWrite(w, set, 0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, n, first, nullptr,
                         nullptr);
   }

   /* 2. Textures, texel buffers and samplers, or the one combined YCbCr image. */
   if (bound->descriptorMode == VKR_DESCRIPTOR_MODE_SEPARATE) {
      VkDescriptorImageInfo *images = &w->images[w->imageCount];
      VkBufferView *texels = &w->texelViews[w->texelCount];
      uint32_t ni = 0, nt = 0;
      // Views are looked up by slot, while bindings are numbered by position within the group.
      // Dimensions of texture, buffer, unknown, texture give two sampled images and one texel
      // buffer; the texture of slot 3 gets the second image binding.
      for (uint32_t r = 0; r < shader->resourceCount && r < 128; r++) {
         uint32_t dim = shader->scan.resourceDims[r];
         if (dim == URGO_DIM_UNKNOWN) {
            continue;
         }
         const VKRView *view = bound->resourceViews != nullptr ? bound->resourceViews[r] : nullptr;
         if (VKRDescriptorIsBufferDim(dim)) {
            w->texelViews[w->texelCount++] = view != nullptr ? view->bufferView : VK_NULL_HANDLE;
            nt++;
         } else {
            w->images[w->imageCount++] = VKRView_ImageDescriptorInfo(view);
            ni++;
         }
      }
      VKRDescriptorWrite(w, set, variant->bindingBase[5], VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, ni,
                         nullptr, images, nullptr);
      VKRDescriptorWrite(w, set, variant->bindingBase[6], VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER,
                         nt, nullptr, nullptr, texels);
      if (shader->scan.directSamplers != 0) {
         // Samplers continue in the same array right behind the sampled images.
         VkDescriptorImageInfo *samplers = &w->images[w->imageCount];
         uint32_t ns = 0;
         for (uint32_t s = 0; s < 16; s++) {
            if ((shader->scan.directSamplers & (1u << s)) == 0) {
               continue;
            }
            const VKRSampler *smp = bound->samplers != nullptr ? bound->samplers[s] : nullptr;
            VkDescriptorImageInfo *info = &w->images[w->imageCount++];
            memset(info, 0, sizeof *info);
            // nullDescriptor does not cover samplers, so an empty slot always needs a real one.
            info->sampler = smp != nullptr ? smp->sampler : VKRDevice_FallbackVkSampler(dev);
            ns++;
         }
         VKRDescriptorWrite(w, set, variant->bindingBase[7], VK_DESCRIPTOR_TYPE_SAMPLER, ns,
                            nullptr, samplers, nullptr);
      }
   } else {
      // The combined mode reads resource slot 0 only. The entry's sampler stays null because the
      // layout's immutable sampler is used instead.
      const VKRView *view = bound->resourceViews != nullptr ? bound->resourceViews[0] : nullptr;
      VkDescriptorImageInfo *image = &w->images[w->imageCount++];
      *image = VKRView_ImageDescriptorInfo(view);
      VKRDescriptorWrite(w, set, variant->bindingBase[5],
                         VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, nullptr, image, nullptr);
   }

   /* 3. UAVs: storage images, storage texel buffers and their counters. */
   if (key->uavMask != 0) {
      VkDescriptorImageInfo *images = &w->images[w->imageCount];
      VkBufferView *texels = &w->texelViews[w->texelCount];
      VkDescriptorBufferInfo *counters = &w->buffers[w->bufferCount];
      uint32_t ni = 0, nt = 0, nc = 0;
      for (uint32_t u = 0; u < 64; u++) {
         if ((key->uavMask & (1ull << u)) == 0) {
            continue;
         }
         // uavViews starts at firstUavSlot: with a first slot of 2, bit 5 reads index 3, and bit 1
         // gives -1 and so no view.
         int32_t index = (int32_t)u - bound->firstUavSlot;
         VKRView *view = bound->uavViews != nullptr && index >= 0 ? bound->uavViews[index]
                                                                  : nullptr;
         if ((key->uavBufferMask & (1ull << u)) != 0) {
            w->texelViews[w->texelCount++] = view != nullptr ? view->bufferView : VK_NULL_HANDLE;
            nt++;
            // Counters are considered only for buffer UAVs and form a third run, numbered apart
            // from the texel buffers they belong to.
            if ((key->uavCounterMask & (1ull << u)) != 0) {
               VkDescriptorBufferInfo *b = &w->buffers[w->bufferCount++];
               b->buffer = view != nullptr ? view->uavCounter.buffer : VK_NULL_HANDLE;
               b->offset = 0;
               b->range = 4;
               nc++;
            }
         } else {
            VkDescriptorImageInfo *info = &w->images[w->imageCount++];
            memset(info, 0, sizeof *info);
            // Storage images are accessed in the GENERAL layout, whatever usage is tracked for the
            // surface.
            info->imageLayout = VK_IMAGE_LAYOUT_GENERAL;
            if (view != nullptr) {
               // The view has to agree with the dimension the shader declares, so the choice
               // between an arrayed and a plain view follows the shader's scan, not the bound
               // view.
               bool arrayed = u < 64 && VKRDescriptorIsArrayedDim(shader->scan.uavDims[u]);
               info->imageView = VKRView_GetAltView(dev, view, arrayed);
            }
            ni++;
         }
      }
      VKRDescriptorWrite(w, set, variant->bindingBase[8], VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, ni,
                         nullptr, images, nullptr);
      VKRDescriptorWrite(w, set, variant->bindingBase[9], VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER,
                         nt, nullptr, nullptr, texels);
      VKRDescriptorWrite(w, set, variant->counterBase, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, nc,
                         counters, nullptr, nullptr);
   }

   /* 4. Emulated vertex fetch. */
   if (key->emulatedCount != 0 && bound->vertexFetchViews != nullptr) {
      // The caller's array is used directly instead of being copied, so it must stay valid until
      // the update below.
      VKRDescriptorWrite(w, set, variant->vertexBufferBase,
                         VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, key->emulatedCount, nullptr,
                         nullptr, bound->vertexFetchViews);
   }

   if (w->writeCount != 0) {
      VK.UpdateDescriptorSets(dev->device, w->writeCount, w->writes, 0, nullptr);
   }
   // Freed only after the update, which reads the entries during the call and does not keep them.
   QELMemMgr_Free(VKR_MEM_TRANSIENT, w);
}
