/*
 * vkrRenderPass.cpp --
 *
 *    The render-pass cache. An evicted pass may still be named by a
 *    command buffer that has not completed: it joins the destruction list
 *    of the newest command buffer, which retires after every one that
 *    could have used it.
 */
#include "vkrRenderPass.h"

#include <string.h>

#include "cityhash.h"
#include "dynbuf.h"
#include "log.h"
#include "lrucache.h"
#include "qelMemMgr.h"
#include "vkrCommandEncoder.h"

namespace {

/* The renderer's one device; the cache's free callback has no other way to it. */
VKRDevice *renderPassDevice;
// True only while VKRRenderPassCache_Destroy empties the cache. The free callback takes no context
// argument, so this flag tells VKRRenderPassCache_FreeEntry to destroy passes at once instead of
// handing them to a command buffer.
bool destroyingCache;

// The raw 16 bytes are hashed, and compared with memcmp below, so every byte of a key must be set,
// unused slots included. Two keys that differ in a leftover byte would get two passes.
uint64_t
VKRRenderPassKeyHash(const void *key)
{
   return CityHash64(key, sizeof(VKRRenderPassKey));
}

bool
VKRRenderPassKeyEqual(const void *a, const void *b)
{
   return memcmp(a, b, sizeof(VKRRenderPassKey)) == 0;
}

void
VKRRenderPassFree(void *key, void *value)
{
   /* The entry is key and value at once; free it once. */
   VKRRenderPassEntry *entry = static_cast<VKRRenderPassEntry *>(key != nullptr ? key : value);
   // Accepts a lone pointer or the same pointer twice; two different pointers free nothing.
   if (entry != nullptr && (key == nullptr || value == nullptr || key == value)) {
      VKRRenderPassCache_FreeEntry(entry);
   }
}

}  // namespace

struct VKRRenderPassCache {
   LRUCache *lru;
};

VkFormat
VKRRenderPass_KeyFormat(uint8_t byte)
{
   // A key has one byte per colour format, too small for the extension format's value, so 32 is
   // reserved for it. Other bytes are the VkFormat value itself: 44 gives
   // VK_FORMAT_B8G8R8A8_UNORM.
   return byte == 32 ? VK_FORMAT_A4R4G4B4_UNORM_PACK16_EXT : static_cast<VkFormat>(byte);
}

VKRRenderPassCache *
VKRRenderPassCache_Create(void)
{
   VKRRenderPassCache *cache = static_cast<VKRRenderPassCache *>(
      QELMemMgr_Calloc(VKR_MEM_RENDERER, 1, sizeof *cache));
   cache->lru = LRUCache_Create(VKR_RENDER_PASS_CACHE_CAPACITY, VKRRenderPassKeyHash,
                                VKRRenderPassKeyEqual, VKRRenderPassFree);
   return cache;
}

void
VKRRenderPassCache_Destroy(VKRRenderPassCache *cache)
{
   if (cache == nullptr) {
      return;
   }
   /* All work has completed: the passes go at once. */
   destroyingCache = true;
   LRUCache_Destroy(cache->lru);
   destroyingCache = false;
   QELMemMgr_Free(VKR_MEM_RENDERER, cache);
}

// Releases an entry and its pass. An entry whose pass could not be created holds VK_NULL_HANDLE
// and just gives back its memory.
void
VKRRenderPassCache_FreeEntry(VKRRenderPassEntry *entry)
{
   VKRDevice *dev = renderPassDevice;
   if (entry->renderPass != VK_NULL_HANDLE && dev != nullptr) {
      VKRCommandEncoder *enc = dev->encoder;
      if (enc != nullptr && enc->targets.renderPass == entry->renderPass) {
         /* The encoder looks its pass up again rather than begin a destroyed one. */
         enc->targets.renderPass = VK_NULL_HANDLE;
         enc->renderPassDirty = 1;
      }
      VKRCommandBuffer *newest = nullptr;
      // With the device lost, or during teardown, there is no command buffer to wait for and the
      // pass is destroyed directly.
      if (!destroyingCache && enc != nullptr && !dev->deviceLost) {
         // The buffer being recorded is the newest; without one it is the last in flight. The
         // in-flight list is circular, so when it is empty the head's prev is the head itself,
         // which is no command buffer and is turned into null below.
         newest = enc->current != nullptr ? enc->current : enc->inFlight.prev;
         if (newest == reinterpret_cast<VKRCommandBuffer *>(&enc->inFlight)) {
            newest = nullptr;
         }
      }
      if (newest != nullptr) {
         // The list takes the handle, not the entry, which is freed below.
         DynBuf_SafeAppend(&newest->destroyRenderPasses, &entry->renderPass,
                           sizeof entry->renderPass, __FILE__, __LINE__);
      } else {
         VK.DestroyRenderPass(dev->device, entry->renderPass, VK.allocator);
      }
   }
   QELMemMgr_Free(VKR_MEM_RENDERER, entry);
}

VkRenderPass
VKRRenderPassCache_Get(VKRDevice *dev, VKRRenderPassCache *cache, const VKRRenderPassKey *key,
                       uint32_t colorCount, bool *hit)
{
   // The hash must be computed just as VKRRenderPassKeyHash does it, or stored entries would not
   // be found.
   VKRRenderPassEntry *found = static_cast<VKRRenderPassEntry *>(
      LRUCache_LookupHashed(cache->lru, key, CityHash64(key, sizeof *key)));
   if (found != nullptr) {
      *hit = true;
      return found->renderPass;
   }
   // Set before the insert, because inserting into a full cache can evict an entry, and freeing
   // that entry needs the device.
   renderPassDevice = dev;
   VKRRenderPassEntry *entry = static_cast<VKRRenderPassEntry *>(
      QELMemMgr_Alloc(VKR_MEM_RENDERER, sizeof *entry));
   entry->key = *key;
   entry->renderPass = VKRRenderPass_Create(dev->device, key, colorCount);
   // The entry serves as key and value, so its key must be filled in before this call and must not
   // change while it is cached.
   LRUCache_Insert(cache->lru, entry, entry);
   *hit = false;
   return entry->renderPass;
}

// Builds a pass from a key. Attachments are packed without gaps, while colour references keep
// their slot numbers. With formats 44, 0, 37 and a depth format, slot 0 refers to attachment 0,
// slot 1 is unused, slot 2 refers to attachment 1 and depth to attachment 2, three in all.
VkRenderPass
VKRRenderPass_Create(VkDevice device, const VKRRenderPassKey *key, uint32_t colorCount)
{
   // Room for eight colour attachments and one for depth and stencil; the clamp below keeps the
   // loop inside both arrays.
   VkAttachmentDescription attachments[9] = {};
   VkAttachmentReference colorRefs[8] = {};
   VkAttachmentReference depthRef = {};
   uint32_t count = 0;
   bool anyColor = false;
   if (colorCount > 8) {
      colorCount = 8;
   }
   for (uint32_t i = 0; i < colorCount; i++) {
      if (key->colorFormats[i] == 0) {
         colorRefs[i] = {VK_ATTACHMENT_UNUSED, VK_IMAGE_LAYOUT_UNDEFINED};
         continue;
      }
      // A generalLayout of 4, for instance, puts slot 2 in GENERAL and leaves the others in the
      // attachment layout.
      VkImageLayout layout = (key->generalLayout >> i) & 1 ? VK_IMAGE_LAYOUT_GENERAL
                                                           : VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
      VkAttachmentDescription &a = attachments[count];
      a.format = VKRRenderPass_KeyFormat(key->colorFormats[i]);
      a.samples = static_cast<VkSampleCountFlagBits>(key->samples);
      a.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
      a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
      a.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
      a.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
      // Equal initial and final layouts mean the pass makes no transition: the image must already
      // be in this layout when the pass begins.
      a.initialLayout = a.finalLayout = layout;
      colorRefs[i] = {count, layout};
      count++;
      anyColor = true;
   }
   bool depth = key->depthFormat != 0;
   if (depth) {
      VkImageLayout layout = static_cast<VkImageLayout>(key->depthLayout);
      VkAttachmentDescription &a = attachments[count];
      a.format = static_cast<VkFormat>(key->depthFormat);
      a.samples = static_cast<VkSampleCountFlagBits>(key->samples);
      a.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
      // NONE tells the device that the pass does not write the aspect, so its contents survive.
      // DONT_CARE would allow them to be lost. With noStore 1, depth is left alone and stencil is
      // still stored.
      a.storeOp = key->noStore & 1 ? VK_ATTACHMENT_STORE_OP_NONE_EXT : VK_ATTACHMENT_STORE_OP_STORE;
      a.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
      a.stencilStoreOp = key->noStore & 2 ? VK_ATTACHMENT_STORE_OP_NONE_EXT
                                          : VK_ATTACHMENT_STORE_OP_STORE;
      a.initialLayout = a.finalLayout = layout;
      depthRef = {count, layout};
      count++;
   }
   VkSubpassDescription subpass = {};
   subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
   // This counts slots, not attachments in use, so that shader output locations still match their
   // slots when one in the middle is empty.
   subpass.colorAttachmentCount = colorCount;
   subpass.pColorAttachments = colorCount > 0 ? colorRefs : nullptr;
   subpass.pDepthStencilAttachment = depth ? &depthRef : nullptr;

   // Orders this pass after earlier work on the same attachments. Since drawing can be split over
   // several passes, a later one must see what the earlier ones wrote before it loads, blends or
   // tests against it.
   VkSubpassDependency dep = {};
   dep.srcSubpass = VK_SUBPASS_EXTERNAL;
   dep.dstSubpass = 0;
   if (anyColor) {
      dep.srcStageMask |= VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
      dep.srcAccessMask |= VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
   }
   if (depth) {
      dep.srcStageMask |= VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT |
                          VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT;
      dep.srcAccessMask |= VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT |
                           VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
   }
   dep.dstStageMask = dep.srcStageMask;
   dep.dstAccessMask = dep.srcAccessMask;

   VkRenderPassCreateInfo renderPassInfo = {};
   renderPassInfo.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
   renderPassInfo.attachmentCount = count;
   renderPassInfo.pAttachments = count > 0 ? attachments : nullptr;
   renderPassInfo.subpassCount = 1;
   renderPassInfo.pSubpasses = &subpass;
   // Without attachments the stage masks above stay zero, so no dependency is passed.
   renderPassInfo.dependencyCount = anyColor || depth ? 1 : 0;
   renderPassInfo.pDependencies = anyColor || depth ? &dep : nullptr;
   VkRenderPass renderPass = VK_NULL_HANDLE;
   VkResult r = VK.CreateRenderPass(device, &renderPassInfo, VK.allocator, &renderPass);
   if (r != VK_SUCCESS) {
      Log_Warning("Vulkan Renderer: VK.CreateRenderPass(device, &renderPassInfo, VK.allocator, "
                  "&renderPass) call failed, result = %s\n", VKR_ResultName(r));
      return VK_NULL_HANDLE;
   }
   return renderPass;
}
