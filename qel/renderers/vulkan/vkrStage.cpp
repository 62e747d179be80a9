/*
 * vkrStage.cpp --
 *
 *    Buffers, images and their dedicated memory; the staging ring. Called
 *    by the command encoder and the surface code on the renderer's thread.
 */
#include "vkrStage.h"

#include <string.h>

#include "log.h"
#include "vkrSurface.h"
#include "vm_assert.h"

namespace {

// VKRStage_ChooseMemoryType compares this bit on both sides, so a cached type does not stand in
// for an uncached request while an uncached candidate exists.
const uint32_t kMemHostCachedBit = VK_MEMORY_PROPERTY_HOST_CACHED_BIT;

// Rounds up by division, so the multiple need not be a power of two. A multiple of 0 or 1 returns
// the value unchanged, which also keeps the division away from zero. Example: 100 with multiple 64
// gives 163 / 64 = 2, times 64 = 128.
uint64_t
VKRStageRoundUp(uint64_t value, uint64_t multiple)
{
   return multiple <= 1 ? value : (value + multiple - 1) / multiple * multiple;
}

/* The effective alignment: requested shifted left until its power-of-two factor is the ring's. */
uint32_t
VKRStagingRingAlignment(const VKRStagingRing *ring, uint32_t alignment)
{
   uint32_t ringAlign = 1u << ring->alignShift;
   if (alignment == 0) {
      return ringAlign;
   }
   // Doubling keeps the caller's own factor while adding powers of two, so the result is a
   // multiple of both alignments. With a ring alignment of 64, a request of 4 becomes 64 and a
   // request of 12 becomes 192. Zero has to be handled before this loop, since it would otherwise
   // be returned as an alignment of 0.
   while ((alignment & (ringAlign - 1)) != 0) {
      alignment <<= 1;
   }
   return alignment;
}

// Gives an overflow slot a new mapped buffer of at least `size` bytes, replacing the one it holds.
// VKRStagingRing_Alloc passes only slots whose inUse is 0, because the old buffer is destroyed at
// once. On failure the slot is left all zero, so a non-null buffer in a slot means that its
// mapping exists too.
bool
VKRStagingRingOverflowCreate(VKRStagingRing *ring, VKRStagingOverflow *slot, uint32_t size)
{
   VKRDevice *dev = ring->dev;
   if (slot->buffer != VK_NULL_HANDLE) {
      // No unmap is needed first: freeing mapped memory in Vulkan also ends the mapping.
      VKRStage_DestroyBuffer(dev, slot->buffer, slot->memory, slot->allocSize);
   }
   memset(slot, 0, sizeof *slot);
   // Capacity goes up in steps of 1 MiB and starts at the ring's own size, so a slot made for a
   // small request can be reused for larger ones. A size of 0x100001 rounds to 0x200000, and the
   // ring size replaces that if it is larger.
   uint64_t rounded = VKRStageRoundUp(size, 0x100000);
   uint32_t capacity = rounded > VKR_STAGING_RING_SIZE ? (uint32_t)rounded : (uint32_t)VKR_STAGING_RING_SIZE;
   // A copy, because VKRStage_CreateBuffer writes the flags of the chosen memory type back through
   // this pointer and the ring's own flags must stay as they are.
   uint32_t flags = ring->memFlags;
   VkResult r = VKRStage_CreateBuffer(dev, capacity,
                                      VK_BUFFER_USAGE_TRANSFER_SRC_BIT |
                                         VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                      &flags, &slot->memory, &slot->buffer, &slot->allocSize);
   if (r != VK_SUCCESS || slot->buffer == VK_NULL_HANDLE) {
      memset(slot, 0, sizeof *slot);
      return false;
   }
   void *p = nullptr;
   r = VK.MapMemory(dev->device, slot->memory, 0, VK_WHOLE_SIZE, 0, &p);
   if (r != VK_SUCCESS) {
      Log_Warning("Vulkan Renderer: VK.MapMemory(dev->device, slot->memory, 0, VK_WHOLE_SIZE, 0, "
                  "&p) call failed, result = %s\n", VKR_ResultName(r));
      VKRStage_DestroyBuffer(dev, slot->buffer, slot->memory, slot->allocSize);
      memset(slot, 0, sizeof *slot);
      return false;
   }
   slot->mapped = static_cast<uint8_t *>(p);
   slot->capacity = capacity;
   return true;
}

}  // namespace

// Picks a memory type index in order of preference: a type whose flags equal `wanted`, then the
// first superset that agrees on the host-cached bit, then the first superset of any kind. Returns
// -1 when no allowed type has all the wanted flags. `allowedBits` has bit i set for type i, as in
// VkMemoryRequirements.
int32_t
VKRStage_ChooseMemoryType(const VkPhysicalDeviceMemoryProperties *memProps, uint32_t allowedBits,
                          uint32_t wanted)
{
   uint32_t count = memProps->memoryTypeCount;
   // The limit is 32, which keeps the shifts of 1u below in range and the index inside the array.
   if (count > VK_MAX_MEMORY_TYPES) {
      count = VK_MAX_MEMORY_TYPES;
   }
   for (uint32_t i = 0; i < count; i++) {
      if ((allowedBits & (1u << i)) && memProps->memoryTypes[i].propertyFlags == wanted) {
         return (int32_t)i;
      }
   }
   int32_t firstSuperset = -1;
   for (uint32_t i = 0; i < count; i++) {
      uint32_t flags = memProps->memoryTypes[i].propertyFlags;
      if (!(allowedBits & (1u << i)) || (flags & wanted) != wanted) {
         continue;
      }
      // Example: host-visible and coherent are wanted, type 1 adds cached and type 2 adds
      // device-local. Neither is exact; type 1 is only remembered as firstSuperset, and type 2 is
      // returned because its cached bit matches the request.
      if ((flags & kMemHostCachedBit) == (wanted & kMemHostCachedBit)) {
         return (int32_t)i;
      }
      if (firstSuperset < 0) {
         firstSuperset = (int32_t)i;
      }
   }
   return firstSuperset;
}

// Allocates from the best type for *memFlags and, on success, replaces *memFlags with the real
// flags of that type, which callers need to decide about flushing. On failure *memFlags keeps the
// request and *memoryOut is null. `externalFd` selects the mode: -1 makes the memory exportable, a
// positive value imports that descriptor, and 0 is a plain allocation.
VkResult
VKRStage_AllocateMemory(VKRDevice *dev, VkDeviceSize size, uint32_t *memoryTypeBits,
                        const void *pNext, int externalFd, uint32_t *memFlags,
                        VkDeviceMemory *memoryOut)
{
   *memoryOut = VK_NULL_HANDLE;

   VkExportMemoryAllocateInfo exportInfo = {};
   VkImportMemoryFdInfoKHR importInfo = {};
   // The export or import record goes in front of the caller's pNext chain, so a
   // dedicated-allocation record passed there still reaches the driver. Both records live at
   // function scope because the chain points at them during the allocation below.
   const void *chain = pNext;
   if (externalFd == -1) {
      exportInfo.sType = VK_STRUCTURE_TYPE_EXPORT_MEMORY_ALLOCATE_INFO;
      exportInfo.pNext = pNext;
      exportInfo.handleTypes = VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT;
      chain = &exportInfo;
   } else if (externalFd > 0) {
      importInfo.sType = VK_STRUCTURE_TYPE_IMPORT_MEMORY_FD_INFO_KHR;
      importInfo.pNext = pNext;
      importInfo.handleType = VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT;
      importInfo.fd = externalFd;
      chain = &importInfo;
   }

   uint32_t wanted = *memFlags;
   // This is the result when neither pass finds a matching type. Once an allocation has been tried
   // and refused, the driver's own error takes its place.
   VkResult last = VK_ERROR_FEATURE_NOT_PRESENT;
   for (int pass = 0; pass < 2; pass++) {
      int32_t type = VKRStage_ChooseMemoryType(&dev->memProps, *memoryTypeBits, wanted);
      if (type >= 0) {
         VkMemoryAllocateInfo info = {};
         info.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
         info.pNext = chain;
         info.allocationSize = size;
         info.memoryTypeIndex = (uint32_t)type;
         VkResult r = VK.AllocateMemory(dev->device, &info, VK.allocator, memoryOut);
         if (r == VK_SUCCESS) {
            *memFlags = dev->memProps.memoryTypes[type].propertyFlags;
            return VK_SUCCESS;
         }
         *memoryOut = VK_NULL_HANDLE;
         last = r;
      }
      // The second pass flips the device-local wish and keeps the other flags. A request for
      // device-local alone becomes 0, which any allowed type satisfies; a host-visible request
      // becomes host-visible plus device-local. The fallback runs both when no type matched and
      // when the driver refused the allocation.
      wanted ^= VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
   }
   return last;
}

namespace {

/*
 * What the new `buffer` or `image` (the other one null) needs of its
 * memory, and in *dedicated the record to chain into the allocation;
 * returns that record when the driver prefers a dedicated allocation,
 * else nullptr.
 */
const void *
VKRStageMemoryNeeds(VKRDevice *dev, VkBuffer buffer, VkImage image,
                    VkMemoryRequirements *needs, VkMemoryDedicatedAllocateInfo *dedicated)
{
   VkMemoryDedicatedRequirements dedicatedReq = {};
   dedicatedReq.sType = VK_STRUCTURE_TYPE_MEMORY_DEDICATED_REQUIREMENTS;
   VkMemoryRequirements2 req = {};
   req.sType = VK_STRUCTURE_TYPE_MEMORY_REQUIREMENTS_2;
   // The driver fills the chained record in the same call, so one query yields both the size and
   // the dedicated preference.
   req.pNext = &dedicatedReq;
   if (buffer != VK_NULL_HANDLE) {
      VkBufferMemoryRequirementsInfo2 reqInfo = {};
      reqInfo.sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_REQUIREMENTS_INFO_2;
      reqInfo.buffer = buffer;
      VK.GetBufferMemoryRequirements2(dev->device, &reqInfo, &req);
   } else {
      VkImageMemoryRequirementsInfo2 reqInfo = {};
      reqInfo.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_REQUIREMENTS_INFO_2;
      reqInfo.image = image;
      VK.GetImageMemoryRequirements2(dev->device, &reqInfo, &req);
   }
   *needs = req.memoryRequirements;
   *dedicated = {};
   dedicated->sType = VK_STRUCTURE_TYPE_MEMORY_DEDICATED_ALLOCATE_INFO;
   dedicated->buffer = buffer;
   dedicated->image = image;
   // The returned pointer is the caller's own `dedicated`, so that variable must stay alive until
   // the memory has been allocated.
   return dedicatedReq.prefersDedicatedAllocation ? dedicated : nullptr;
}

}  // namespace

// Creates a buffer with memory of its own, bound at offset 0. The three outputs belong together:
// pass them all to VKRStage_DestroyBuffer, with *allocSizeOut unchanged so that the device's
// memory count balances. If creation or allocation fails, the handles are null and the size is 0,
// so the caller has nothing to release.
VkResult
VKRStage_CreateBuffer(VKRDevice *dev, uint32_t size, VkBufferUsageFlags usage, uint32_t *memFlags,
                      VkDeviceMemory *memoryOut, VkBuffer *bufferOut, uint64_t *allocSizeOut)
{
   *memoryOut = VK_NULL_HANDLE;
   *bufferOut = VK_NULL_HANDLE;
   *allocSizeOut = 0;

   VkBufferCreateInfo createBufferInfo = {};
   createBufferInfo.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
   createBufferInfo.size = size;
   createBufferInfo.usage = usage;
   createBufferInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
   VkResult r = VK.CreateBuffer(dev->device, &createBufferInfo, VK.allocator, bufferOut);
   if (r != VK_SUCCESS) {
      Log_Warning("Vulkan Renderer: VK.CreateBuffer(dev->device, &createBufferInfo, "
                  "VK.allocator, bufferOut) call failed, result = %s\n", VKR_ResultName(r));
      *bufferOut = VK_NULL_HANDLE;
      return r;
   }

   VkMemoryRequirements needs;
   VkMemoryDedicatedAllocateInfo dedicated;
   const void *chain = VKRStageMemoryNeeds(dev, *bufferOut, VK_NULL_HANDLE, &needs, &dedicated);

   uint64_t allocSize = needs.size;
   // The test reads the requested flags, since the real ones are known only after the allocation.
   // For example, 1000 bytes with an atom of 64 become 1024.
   if ((*memFlags & (VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT)) ==
       0) {
      /* Whole-atom flushes of the last bytes must stay inside the allocation. */
      allocSize = VKRStageRoundUp(allocSize, dev->props.limits.nonCoherentAtomSize);
   }
   uint32_t typeBits = needs.memoryTypeBits;
   // A descriptor of 0 means the memory is neither exported nor imported.
   r = VKRStage_AllocateMemory(dev, allocSize, &typeBits, chain, 0, memFlags, memoryOut);
   if (r != VK_SUCCESS) {
      Log_Warning("Vulkan Renderer: VkResult=%s: Failed to allocate buffer memory (%u bytes)\n"
                  "preferredDeviceLocal=%u.\n", VKR_ResultName(r), size,
                  *memFlags & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
      VK.DestroyBuffer(dev->device, *bufferOut, VK.allocator);
      *bufferOut = VK_NULL_HANDLE;
      *memoryOut = VK_NULL_HANDLE;
      return r;
   }
   *allocSizeOut = allocSize;
   VKRDevice_AccountAlloc(dev, allocSize);
   r = VK.BindBufferMemory(dev->device, *bufferOut, *memoryOut, 0);
   if (r != VK_SUCCESS) {
      Log_Warning("Vulkan Renderer: VK.BindBufferMemory(dev->device, *bufferOut, *memoryOut, 0) "
                  "call failed, result = %s\n", VKR_ResultName(r));
   }
   return VK_SUCCESS;
}

// `allocSize` must be the value reported at creation, because it is subtracted from the device's
// count. The GPU must have finished with the buffer, as destruction is immediate.
void
VKRStage_DestroyBuffer(VKRDevice *dev, VkBuffer buffer, VkDeviceMemory memory, uint64_t allocSize)
{
   VK.DestroyBuffer(dev->device, buffer, VK.allocator);
   VK.FreeMemory(dev->device, memory, VK.allocator);
   VKRDevice_AccountFree(dev, allocSize);
}

// Creates an image and binds it at `bindOffset`. If *memory is null, memory is allocated here and
// its size reported; otherwise the caller's memory is used and the size is 0. `externalFd` may be
// null or point to 0 for ordinary memory, to -1 to receive an exported descriptor, or to a
// positive descriptor to import.
VkResult
VKRStage_CreateImage(VKRDevice *dev, VkFormat format, VkImageType imageType,
                     VkImageCreateFlags flags, VkExtent3D extent, uint32_t mipLevels,
                     uint32_t arrayLayers, VkImageTiling tiling, VkImageUsageFlags usage,
                     VkSampleCountFlagBits samples, int *externalFd,
                     const VkImageFormatListCreateInfo *viewFormats, uint32_t *memFlags,
                     VkDeviceMemory *memory, VkDeviceSize bindOffset, VkImage *imageOut,
                     uint64_t *allocSizeOut)
{
   *imageOut = VK_NULL_HANDLE;
   if (*memory != VK_NULL_HANDLE) {
      /* Memory of the caller's: bound, not counted a second time. */
      *allocSizeOut = 0;
   }

   VkImageCreateInfo imageInfo = {};
   imageInfo.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
   imageInfo.flags = flags;
   imageInfo.imageType = imageType;
   imageInfo.format = format;
   imageInfo.extent = extent;
   imageInfo.mipLevels = mipLevels;
   imageInfo.arrayLayers = arrayLayers;
   imageInfo.samples = samples;
   imageInfo.tiling = tiling;
   imageInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
   imageInfo.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
   // The list tells the driver which view formats will be used with a mutable image. It is chained
   // only when the extension is enabled and the list has entries.
   if ((flags & VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT) && viewFormats != nullptr &&
       viewFormats->viewFormatCount != 0 && dev->extensions.KHR_image_format_list) {
      imageInfo.pNext = viewFormats;
   }
   // These two multi-planar or subsampled formats lose the storage and colour attachment bits
   // here, ahead of both the support query and the creation, so both see the same usage.
   if (format == VK_FORMAT_G8_B8R8_2PLANE_420_UNORM || format == VK_FORMAT_G8B8G8R8_422_UNORM) {
      usage &= ~(VkImageUsageFlags)(VK_IMAGE_USAGE_STORAGE_BIT |
                                    VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
   }
   imageInfo.usage = usage;

   VkImageFormatProperties fp = {};
   VkResult r = VK.GetPhysicalDeviceImageFormatProperties(dev->physDevice, format, imageType,
                                                          tiling, usage, flags, &fp);
   // An unsupported combination is only logged; the result of CreateImage below decides whether
   // the function fails.
   if (r != VK_SUCCESS) {
      Log_Warning("Vulkan Renderer: Format %s not supported for given use (imageType=%s, "
                  "tiling=%s, usage=%s, flags=%s.\n", VKR_FormatName(format),
                  VKR_ImageTypeName(imageType), VKR_ImageTilingName(tiling),
                  VKR_ImageUsageFlagsName(usage), VKR_ImageCreateFlagsName(flags));
   }

   VkExternalMemoryImageCreateInfo externalInfo = {};
   if (externalFd != nullptr && *externalFd != 0) {
      externalInfo.sType = VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_IMAGE_CREATE_INFO;
      // The format list, if chained, is kept behind this record; assigning pNext without this step
      // would drop it.
      externalInfo.pNext = imageInfo.pNext;
      externalInfo.handleTypes = VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT;
      imageInfo.pNext = &externalInfo;
   }

   r = VK.CreateImage(dev->device, &imageInfo, VK.allocator, imageOut);
   if (r != VK_SUCCESS) {
      Log_Warning("Vulkan Renderer: VK.CreateImage(dev->device, &imageInfo, VK.allocator, "
                  "imageOut) call failed, result = %s\n", VKR_ResultName(r));
      *imageOut = VK_NULL_HANDLE;
      *allocSizeOut = 0;
      return r;
   }

   VkMemoryRequirements needs;
   VkMemoryDedicatedAllocateInfo dedicated;
   const void *chain = VKRStageMemoryNeeds(dev, VK_NULL_HANDLE, *imageOut, &needs, &dedicated);

   // The requirements are queried for either kind of memory, but they size an allocation only when
   // the caller brought none.
   if (*memory == VK_NULL_HANDLE) {
      int fd = externalFd != nullptr ? *externalFd : 0;
      uint32_t typeBits = needs.memoryTypeBits;
      r = VKRStage_AllocateMemory(dev, needs.size, &typeBits, chain, fd, memFlags, memory);
      if (r != VK_SUCCESS) {
         Log_Warning("Vulkan Renderer: VkResult=%s: Failed to allocate image memory (%u x %u x %u "
                     "numMips=%u numSamples=%u format=%s) preferredDeviceLocal=%u.\n",
                     VKR_ResultName(r), extent.width, extent.height, extent.depth, mipLevels,
                     (uint32_t)samples, VKR_FormatName(format),
                     *memFlags & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
         VK.DestroyImage(dev->device, *imageOut, VK.allocator);
         *imageOut = VK_NULL_HANDLE;
         *memory = VK_NULL_HANDLE;
         *allocSizeOut = 0;
         return r;
      }
      *allocSizeOut = needs.size;
      // Exporting comes after the allocation because the descriptor is taken from the finished
      // memory object. It replaces the -1 in *externalFd. A failed export is logged and the image
      // is still bound and returned.
      if (fd == -1) {
         VkMemoryGetFdInfoKHR getFdInfo = {};
         getFdInfo.sType = VK_STRUCTURE_TYPE_MEMORY_GET_FD_INFO_KHR;
         getFdInfo.memory = *memory;
         getFdInfo.handleType = VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT;
         VkResult fr = VK.GetMemoryFdKHR != nullptr
                          ? VK.GetMemoryFdKHR(dev->device, &getFdInfo, externalFd)
                          : VK_ERROR_EXTENSION_NOT_PRESENT;
         if (fr != VK_SUCCESS) {
            Log_Warning("Vulkan Renderer: VK.GetMemoryFdKHR(dev->device, &getFdInfo, externalFD) "
                        "call failed, result = %s\n", VKR_ResultName(fr));
         }
      }
   }

   r = VK.BindImageMemory(dev->device, *imageOut, *memory, bindOffset);
   if (r != VK_SUCCESS) {
      Log_Warning("Vulkan Renderer: VK.BindImageMemory(dev->device, *imageOut, *memory, "
                  "bindOffset) call failed, result = %s\n", VKR_ResultName(r));
      VK.DestroyImage(dev->device, *imageOut, VK.allocator);
      *imageOut = VK_NULL_HANDLE;
      return r;
   }
   // With the caller's memory the size is 0, so this adds nothing to the count.
   VKRDevice_AccountAlloc(dev, *allocSizeOut);
   return VK_SUCCESS;
}

// The memory handle passed in is freed together with the image, so do not pass memory that another
// image still uses.
void
VKRStage_DestroyImage(VKRDevice *dev, VkImage image, VkDeviceMemory memory, uint64_t allocSize)
{
   VK.DestroyImage(dev->device, image, VK.allocator);
   VK.FreeMemory(dev->device, memory, VK.allocator);
   VKRDevice_AccountFree(dev, allocSize);
}

// Sets up an empty ring, with head at 0 and tail at the end, and maps its buffer for as long as
// the ring exists. There is no return value: if creation or mapping fails, `mapped` stays null and
// VKRStagingRing_Alloc serves requests from the overflow slots instead, unless ringOnly is set.
void
VKRStagingRing_Init(VKRStagingRing *ring, VKRDevice *dev)
{
   memset(ring, 0, sizeof *ring);
   ring->dev = dev;
   ring->memFlags = VKR_MEM_HOST_CACHED;
   ring->size = VKR_STAGING_RING_SIZE;
   ring->head = 0;
   ring->tail = VKR_STAGING_RING_SIZE;
   // OR-ing the limits keeps the highest bit of the largest one, and the loop finds its index. The
   // 64 sets a floor of shift 6. Limits of 256 and 64 give a shift of 8, an alignment of 256,
   // which is also the cap.
   uint64_t a = dev->props.limits.optimalBufferCopyOffsetAlignment |
                dev->props.limits.nonCoherentAtomSize | 64;
   uint8_t shift = 0;
   while ((a >> (shift + 1)) != 0) {
      shift++;
   }
   ring->alignShift = shift > 8 ? 8 : shift;

   VkResult r = VKRStage_CreateBuffer(dev, ring->size,
                                      VK_BUFFER_USAGE_TRANSFER_SRC_BIT |
                                         VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                      &ring->memFlags, &ring->memory, &ring->buffer,
                                      &ring->allocSize);
   if (r != VK_SUCCESS || ring->buffer == VK_NULL_HANDLE) {
      return;
   }
   void *p = nullptr;
   r = VK.MapMemory(dev->device, ring->memory, 0, VK_WHOLE_SIZE, 0, &p);
   if (r != VK_SUCCESS) {
      Log_Warning("Vulkan Renderer: VK.MapMemory(dev->device, ring->memory, 0, VK_WHOLE_SIZE, 0, "
                  "&p) call failed, result = %s\n", VKR_ResultName(r));
      p = nullptr;
   }
   ring->mapped = static_cast<uint8_t *>(p);
}

// Frees the buffers at once, whether or not slots are marked in use, so the GPU must be done with
// all of them. A slot with a buffer is known to be mapped, whereas the ring's buffer can exist
// unmapped after a failed MapMemory. The final clear leaves no handle behind.
void
VKRStagingRing_Destroy(VKRStagingRing *ring)
{
   VKRDevice *dev = ring->dev;
   if (ring->buffer != VK_NULL_HANDLE) {
      if (ring->mapped != nullptr) {
         VK.UnmapMemory(dev->device, ring->memory);
      }
      VKRStage_DestroyBuffer(dev, ring->buffer, ring->memory, ring->allocSize);
   }
   for (VKRStagingOverflow &slot : ring->overflow) {
      if (slot.buffer != VK_NULL_HANDLE) {
         VK.UnmapMemory(dev->device, slot.memory);
         VKRStage_DestroyBuffer(dev, slot.buffer, slot.memory, slot.allocSize);
      }
   }
   memset(ring, 0, sizeof *ring);
}

// Hands out `size` mapped bytes from the ring or, unless `ringOnly` is set, from a separate
// overflow buffer. On false, *out is all zero. Ring space comes back through VKRStagingRing_Retire
// moving the tail; an overflow slot stays taken until VKRStagingRing_SetRelease gives it a
// sequence number and that number completes.
bool
VKRStagingRing_Alloc(VKRStagingRing *ring, uint32_t alignment, uint32_t size, bool ringOnly,
                     VKRStageAlloc *out)
{
   memset(out, 0, sizeof *out);
   if (ring->mapped != nullptr && size <= ring->size) {
      uint64_t align = VKRStagingRingAlignment(ring, alignment);
      uint64_t aligned = VKRStageRoundUp(ring->head, align);
      uint64_t start = UINT64_MAX;
      // While head is at or below tail, the free bytes are the single range from head to tail.
      // Once head is past tail, they are two pieces: head to the end of the ring, and 0 to tail.
      // The sums are 64-bit, so a large size cannot wrap and seem to fit.
      if (ring->head <= ring->tail) {
         if (aligned + size <= ring->tail) {
            start = aligned;
         }
      } else if (aligned + size <= ring->size) {
         // Example with a ring of 1000 bytes, head 900, tail 300, and 200 bytes at alignment 64:
         // the aligned start 960 would end at 1160, so the block goes to offset 0. `consumed`
         // grows by the skipped 100 and then by 200, and head becomes 200. A request above 300
         // bytes would leave the ring untouched.
         start = aligned;
      } else if (size <= ring->tail) {
         start = 0;
         /* The skipped end of the ring counts as taken. */
         ring->consumed += ring->size - ring->head;
         ring->head = 0;
      }
      if (start != UINT64_MAX) {
         uint32_t end = (uint32_t)(start + size);
         // Measured from the old head, so alignment padding is counted along with the block
         // itself.
         ring->consumed += end - ring->head;
         ring->head = end;
         out->buffer = ring->buffer;
         out->memory = ring->memory;
         out->memFlags = ring->memFlags;
         out->offset = (uint32_t)start;
         out->size = size;
         out->ptr = ring->mapped + start;
         out->fromRing = 1;
         return true;
      }
   }
   if (ringOnly) {
      return false;
   }

   // A free slot that is already large enough is preferred, which avoids a new allocation.
   // Otherwise the first free slot gets a new buffer, and a smaller one it held is destroyed. With
   // every slot in use the request fails.
   VKRStagingOverflow *slot = nullptr;
   for (VKRStagingOverflow &s : ring->overflow) {
      if (s.inUse == 0 && s.buffer != VK_NULL_HANDLE && s.capacity >= size) {
         slot = &s;
         break;
      }
   }
   if (slot == nullptr) {
      for (VKRStagingOverflow &s : ring->overflow) {
         if (s.inUse == 0) {
            if (!VKRStagingRingOverflowCreate(ring, &s, size)) {
               return false;
            }
            slot = &s;
            break;
         }
      }
   }
   if (slot == nullptr) {
      return false;
   }
   slot->inUse = size;
   // Zero means that no sequence number is known yet, and VKRStagingRing_Retire leaves such a slot
   // alone however far the GPU has got.
   slot->releaseSeq = 0;
   out->buffer = slot->buffer;
   out->memory = slot->memory;
   out->memFlags = ring->memFlags;
   out->offset = 0;
   out->size = size;
   out->ptr = slot->mapped;
   out->fromRing = 0;
   return true;
}

// Ties an overflow slot to the sequence number after which it may be reused. A `seq` of 0 gives
// the slot back at once, for an allocation the GPU will not read or write. Ring allocations match
// no slot, so calling this for them changes nothing.
void
VKRStagingRing_SetRelease(VKRStagingRing *ring, const VKRStageAlloc *alloc, uint64_t seq)
{
   for (VKRStagingOverflow &slot : ring->overflow) {
      if (slot.buffer != VK_NULL_HANDLE && slot.buffer == alloc->buffer) {
         slot.releaseSeq = seq;
         if (seq == 0) {
            slot.inUse = 0;
         }
         return;
      }
   }
}

// Gives back what the GPU has finished with. `endOffset` is the ring position up to which the data
// is done, and 0 leaves the ring as it is. Overflow slots are freed when their sequence number is
// at or below `completedSeq`.
void
VKRStagingRing_Retire(VKRStagingRing *ring, uint32_t endOffset, uint64_t completedSeq)
{
   if (endOffset != 0) {
      // When everything up to head is done the ring is empty, and restarting at 0 offers its whole
      // length as one piece. Otherwise just the tail moves: with head 700 and endOffset 300, bytes
      // 300 to 700 stay taken.
      if (endOffset == ring->head) {
         ring->head = 0;
         ring->tail = ring->size;
      } else {
         ring->tail = endOffset;
      }
   }
   for (VKRStagingOverflow &slot : ring->overflow) {
      if (slot.inUse != 0 && slot.releaseSeq != 0 && slot.releaseSeq <= completedSeq) {
         slot.inUse = 0;
      }
   }
}

/* ---- upload arena ---- */

void
VKRUploadArena_Init(VKRUploadArena *arena, VKRDevice *dev, VKRSurface *surface,
                    uint32_t alignment)
{
   // The arena borrows the surface and does not free it. An alignment of 0 becomes 1, meaning no
   // padding.
   arena->dev = dev;
   arena->surface = surface;
   arena->alignment = alignment != 0 ? alignment : 1;
   arena->used = 0;
   arena->mapped = nullptr;
}

// Takes the next aligned range of the surface and moves `used` past it; space is handed out in
// order and single ranges are not returned. With 10 bytes used, alignment 16 and a length of 20,
// the offset is 16 and `used` becomes 36. On false, neither the arena nor the outputs change.
bool
VKRUploadArena_Reserve(VKRUploadArena *arena, uint32_t length, VKRSurface **surfaceOut,
                       uint32_t *offsetOut)
{
   if (arena->surface == nullptr) {
      return false;
   }
   // Kept in 64 bits so that offset plus length cannot wrap past the size check.
   uint64_t offset = VKRStageRoundUp(arena->used, arena->alignment);
   /* A buffer surface's width is its byte size. */
   if (offset + length > arena->surface->size[0]) {
      return false;
   }
   arena->used = (uint32_t)(offset + length);
   *surfaceOut = arena->surface;
   *offsetOut = (uint32_t)offset;
   return true;
}

// Reserves a range and copies `source` into it through a mapping made on first use and kept for
// later calls.
bool
VKRUploadArena_Write(VKRUploadArena *arena, const void *source, uint32_t length,
                     VKRSurface **surfaceOut, uint32_t *offsetOut)
{
   VKRDevice *dev = arena->dev;
   if (!VKRUploadArena_Reserve(arena, length, surfaceOut, offsetOut)) {
      // A request that does not fit also ends the mapping. A later, smaller one that fits maps the
      // surface again.
      if (arena->mapped != nullptr) {
         VK.UnmapMemory(dev->device, arena->surface->memory);
         arena->mapped = nullptr;
      }
      return false;
   }
   VKRSurface *surf = arena->surface;
   if (arena->mapped == nullptr) {
      void *p = nullptr;
      VkResult r = VK.MapMemory(dev->device, surf->memory, 0, surf->size[0], 0, &p);
      if (r != VK_SUCCESS) {
         Log_Warning("Vulkan Renderer: VK.MapMemory(dev->device, surf->memory, 0, size, 0, "
                     "&mapped) call failed, result = %s\n", VKR_ResultName(r));
         return false;
      }
      arena->mapped = static_cast<uint8_t *>(p);
   }
   memcpy(arena->mapped + *offsetOut, source, length);
   // Without coherent memory the GPU sees the written bytes only after a flush, and Vulkan wants
   // flush ranges aligned to the atom. Offset 100 and length 20 with an atom of 64 give start 64
   // and size 64, which covers bytes 100 to 120.
   if ((surf->memFlags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) == 0) {
      uint64_t atom = dev->props.limits.nonCoherentAtomSize;
      atom = atom != 0 ? atom : 1;
      uint64_t start = *offsetOut / atom * atom;
      uint64_t size = VKRStageRoundUp(length + (*offsetOut - start), atom);
      VkMappedMemoryRange range = { VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE, nullptr, surf->memory,
                                    start, size };
      VkResult r = VK.FlushMappedMemoryRanges(dev->device, 1, &range);
      if (r != VK_SUCCESS) {
         Log_Warning("Vulkan Renderer: VK.FlushMappedMemoryRanges(dev->device, 1, &range) "
                     "call failed, result = %s\n", VKR_ResultName(r));
      }
   }
   return true;
}
