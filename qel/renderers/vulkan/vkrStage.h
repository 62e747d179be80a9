/*
 * vkrStage.h --
 *
 *    Device memory of the Vulkan renderer: every buffer and image owns one
 *    allocation of its own, whose memory type is chosen here and whose
 *    size the device's statistics follow. Also the two host-visible
 *    scratch areas of the command encoder: the staging ring (with its two
 *    overflow buffers) that moves data between the CPU and surfaces, and
 *    the upload arena, a linear sub-allocator over one constant-buffer
 *    surface that the encoder re-binds each time it is full. All
 *    of it runs on the renderer's thread; nothing here locks or records
 *    commands.
 */
#pragma once

#include <stdint.h>

#include "vkrDevice.h"

/* Memory-property words the callers pass. */
enum {
   VKR_MEM_DEVICE_LOCAL = 0x1,
   VKR_MEM_HOST_COHERENT = 0x6,
   VKR_MEM_HOST_CACHED = 0xA,
   VKR_MEM_HOST_ALL = 0xE,
};

enum {
   VKR_STAGING_RING_SIZE = 0x2000000,
   VKR_STAGING_OVERFLOW_SLOTS = 2,
};

struct VKRStagingOverflow {
   VkBuffer buffer;
   VkDeviceMemory memory;
   uint64_t allocSize;
   uint8_t *mapped;
   uint32_t capacity;
   uint32_t inUse;          /* non-zero while handed out */
   uint64_t releaseSeq;
};

struct VKRStagingRing {
   VKRDevice *dev;
   uint32_t memFlags;
   uint8_t alignShift;
   VkBuffer buffer;
   VkDeviceMemory memory;
   uint64_t allocSize;
   uint8_t *mapped;
   uint32_t size;
   uint32_t head;
   uint32_t tail;           /* equals size while the ring is empty */
   uint32_t consumed;       /* bytes taken since the encoder last submitted */
   VKRStagingOverflow overflow[VKR_STAGING_OVERFLOW_SLOTS];
};

struct VKRSurface;

struct VKRUploadArena {
   VKRDevice *dev;
   VKRSurface *surface;     /* a buffer surface, or null */
   uint32_t alignment;
   uint32_t used;
   uint8_t *mapped;         /* null until the first write */
};

struct VKRStageAlloc {
   VkBuffer buffer;
   VkDeviceMemory memory;
   uint32_t memFlags;
   uint32_t offset;
   uint32_t size;
   uint8_t *ptr;
   uint8_t fromRing;
};

/*
 * The memory type for wanted among the allowed bits: an exact match
 * first, else the first superset that agrees on HOST_CACHED, else the
 * first superset; -1 when none.
 */
int32_t VKRStage_ChooseMemoryType(const VkPhysicalDeviceMemoryProperties *memProps,
                                  uint32_t allowedBits, uint32_t wanted);

/* externalFd: 0 none, -1 export, > 0 import that descriptor. */
VkResult VKRStage_AllocateMemory(VKRDevice *dev, VkDeviceSize size, uint32_t *memoryTypeBits,
                                 const void *pNext, int externalFd, uint32_t *memFlags,
                                 VkDeviceMemory *memoryOut);
VkResult VKRStage_CreateBuffer(VKRDevice *dev, uint32_t size, VkBufferUsageFlags usage,
                               uint32_t *memFlags, VkDeviceMemory *memoryOut,
                               VkBuffer *bufferOut, uint64_t *allocSizeOut);
void VKRStage_DestroyBuffer(VKRDevice *dev, VkBuffer buffer, VkDeviceMemory memory,
                            uint64_t allocSize);
/*
 * A non-null *memory on entry is bound at bindOffset instead of a new
 * allocation. externalFd may be null; -1 in it exports and receives the
 * new descriptor.
 */
VkResult VKRStage_CreateImage(VKRDevice *dev, VkFormat format, VkImageType imageType,
                              VkImageCreateFlags flags, VkExtent3D extent, uint32_t mipLevels,
                              uint32_t arrayLayers, VkImageTiling tiling,
                              VkImageUsageFlags usage, VkSampleCountFlagBits samples,
                              int *externalFd, const VkImageFormatListCreateInfo *viewFormats,
                              uint32_t *memFlags, VkDeviceMemory *memory, VkDeviceSize bindOffset,
                              VkImage *imageOut, uint64_t *allocSizeOut);
void VKRStage_DestroyImage(VKRDevice *dev, VkImage image, VkDeviceMemory memory,
                           uint64_t allocSize);

void VKRStagingRing_Init(VKRStagingRing *ring, VKRDevice *dev);
void VKRStagingRing_Destroy(VKRStagingRing *ring);
bool VKRStagingRing_Alloc(VKRStagingRing *ring, uint32_t alignment, uint32_t size, bool ringOnly,
                          VKRStageAlloc *out);
void VKRStagingRing_SetRelease(VKRStagingRing *ring, const VKRStageAlloc *alloc, uint64_t seq);
void VKRStagingRing_Retire(VKRStagingRing *ring, uint32_t endOffset, uint64_t completedSeq);

void VKRUploadArena_Init(VKRUploadArena *arena, VKRDevice *dev, VKRSurface *surface,
                         uint32_t alignment);
/* False without a surface or when the aligned range passes its end (nothing is taken). */
bool VKRUploadArena_Reserve(VKRUploadArena *arena, uint32_t length, VKRSurface **surfaceOut,
                            uint32_t *offsetOut);
/*
 * Reserves and copies; a full arena gives up its mapping so that the
 * encoder can bind another surface and write again.
 */
bool VKRUploadArena_Write(VKRUploadArena *arena, const void *source, uint32_t length,
                          VKRSurface **surfaceOut, uint32_t *offsetOut);
