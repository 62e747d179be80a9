/*
 * vkrDescriptors.h --
 *
 *    Descriptor sets of the Vulkan renderer. Each shader stage with
 *    bindings gets one set per draw or dispatch. Its layout follows from
 *    an 8-byte key that counts each kind of binding; the encoder's layout
 *    cache turns the key into a VkDescriptorSetLayout once and recycles
 *    the sets of each layout by command-buffer sequence number, without
 *    freeing them one by one: the whole pool is reset with the cache.
 *
 *    Bindings are numbered from 0 in a fixed order: uniform buffers;
 *    sampled images, uniform texel buffers and samplers (or one combined
 *    YCbCr image sampler); storage images, storage texel buffers and
 *    storage buffers; vertex-fetch texel buffers. That is the order of a
 *    variant's bindingBase, so SPIR-V and layout agree.
 *
 *    Renderer thread only.
 */
#pragma once

#include <stdint.h>

#include "hashMap.h"
#include "vkrShader.h"

struct VKRDevice;
struct VKRSampler;
struct VKRView;

enum {
   VKR_DESCRIPTOR_MAX_SETS = 8192,
   VKR_DESCRIPTOR_NO_ENTRY = 0xFFFF,
   /* Descriptor mode of separate images and samplers; 0-11 name a YCbCr conversion. */
   VKR_DESCRIPTOR_MODE_SEPARATE = 13,
};

/*
 * The layout key: bytes 0-3 count uniform buffers, sampled images,
 * uniform texel buffers and samplers; the 32-bit word at byte 4 holds the
 * stage (bits 0-2), the descriptor mode (3-6), storage images (7-13),
 * storage texel buffers (14-20), storage buffers (21-27) and vertex-fetch
 * texel buffers (28-31).
 */
struct VKRDescriptorSetLayoutKey {
   uint8_t bytes[8];
};
static_assert(sizeof(VKRDescriptorSetLayoutKey) == 8);

struct VKRDescriptorCounts {
   uint32_t uniformBuffers;
   uint32_t sampledImages;
   uint32_t uniformTexelBuffers;
   uint32_t samplers;
   uint32_t stage;
   uint32_t mode;
   uint32_t storageImages;
   uint32_t storageTexelBuffers;
   uint32_t storageBuffers;
   uint32_t vertexFetch;
};

VKRDescriptorSetLayoutKey VKRDescriptorSetLayoutKey_Make(const VKRDescriptorCounts *counts);
void VKRDescriptorSetLayoutKey_Counts(VKRDescriptorSetLayoutKey key, VKRDescriptorCounts *counts);

struct VKRDescriptorLayout {
   VkDescriptorSetLayout layout;
   uint16_t head;   /* oldest set, VKR_DESCRIPTOR_NO_ENTRY when none */
   uint16_t tail;
};

struct VKRDescriptorSetEntry {
   VkDescriptorSet set;
   uint16_t next;   /* the layout's next newer set */
   uint64_t seq;    /* the command buffer that last used it */
};

struct VKRDescriptorLayoutCache {
   HashMap *layouts;   /* key -> VKRDescriptorLayout * */
   uint32_t count;
   VKRDescriptorSetEntry entries[VKR_DESCRIPTOR_MAX_SETS];
};

VKRDescriptorLayoutCache *VKRDescriptorLayoutCache_Create(void);
void VKRDescriptorLayoutCache_Destroy(VKRDescriptorLayoutCache *cache, VKRDevice *dev);
/* Forgets every set; the caller resets the device's descriptor pool with it. */
void VKRDescriptorLayoutCache_Reset(VKRDescriptorLayoutCache *cache);

VKRDescriptorLayout *VKRDescriptorLayout_Get(VKRDescriptorLayoutCache *cache, VKRDevice *dev,
                                             VKRDescriptorSetLayoutKey key);
VKRDescriptorLayout *VKRDescriptorLayout_Create(VKRDevice *dev, VKRDescriptorSetLayoutKey key);

/*
 * A set of the layout for the command buffer of currentSeq: the oldest
 * one whose last user has completed, else a new one from the pool. False
 * when the pool or the entry table is full.
 */
bool VKRDescriptorSet_Acquire(VKRDescriptorLayoutCache *cache, VKRDevice *dev,
                              uint64_t completedSeq, uint64_t currentSeq,
                              VKRDescriptorLayout *layout, VkDescriptorSet *set);

/* One constant-buffer slot of a stage; a null buffer is an empty slot. */
struct VKRDescriptorBuffer {
   VkBuffer buffer;
   VkDeviceSize offset;
   VkDeviceSize size;
};

/* What the encoder has bound for one stage. */
struct VKRDescriptorBindings {
   const VKRDescriptorBuffer *constantBuffers;   /* 16 slots */
   VKRView *const *resourceViews;               /* by resource slot */
   VKRSampler *const *samplers;                 /* by sampler slot */
   uint32_t descriptorMode;
   VKRView *const *uavViews;                    /* by UAV slot - firstUavSlot */
   int32_t firstUavSlot;
   const VkBufferView *vertexFetchViews;        /* key.emulatedCount of them */
};

/* Writes one stage's bindings into the set in one vkUpdateDescriptorSets call. */
void VKRDescriptorSet_Update(VKRDevice *dev, VkDescriptorSet set, const VKRShaderVariant *variant,
                             const VKRDescriptorBindings *bound);

/* The stage flag of a stage (URGO_STAGE_*). */
VkShaderStageFlags VKRDescriptor_StageFlags(uint32_t stage);
