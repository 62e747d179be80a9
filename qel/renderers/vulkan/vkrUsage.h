/*
 * vkrUsage.h --
 *
 *    Surface usage states: each surface remembers how the GPU last used
 *    it, and a change of use records one barrier from the old state to the
 *    new one (for images, also the layout transition). This header owns
 *    the table of states; the transition itself is in vkrUtil.cpp beside
 *    the barrier helpers. Renderer thread only.
 */
#pragma once

#include <stdint.h>

#include <vulkan/vulkan.h>

#include "vm_assert.h"

enum VKRUsage : uint8_t {
   VKR_USAGE_NONE = 0,
   VKR_USAGE_VERTEX_BUFFER = 1,
   VKR_USAGE_INDEX_BUFFER = 2,
   VKR_USAGE_INDIRECT_ARGS = 3,
   VKR_USAGE_CONSTBUF = 4,
   VKR_USAGE_SRV = 5,
   VKR_USAGE_UAV = 6,
   VKR_USAGE_COLOR_ATTACHMENT = 7,
   VKR_USAGE_COLOR_ATTACHMENT_AND_TEX = 8,
   VKR_USAGE_RW_DEPTH_RW_STENCIL_ATTACHMENT = 9,
   VKR_USAGE_RW_DEPTH_RO_STENCIL_ATTACHMENT = 10,
   VKR_USAGE_RO_DEPTH_RW_STENCIL_ATTACHMENT = 11,
   VKR_USAGE_RO_DEPTH_RO_STENCIL_ATTACHMENT = 12,
   VKR_USAGE_SO_TARGET = 13,
   VKR_USAGE_COPY_SRC = 14,
   VKR_USAGE_COPY_DST = 15,
   VKR_USAGE_COPY_SRC_DST = 16,
   VKR_USAGE_COUNT = 17,
};

enum { VKR_USAGE_WRITE_MASK = 0x1AFC0 };

/* The buffer access mask of each state. */
inline const VkAccessFlags kVKRUsageAccess[VKR_USAGE_COUNT] = {
   0, 0x4, 0x2, 0x1, 0x8, 0x20, 0x60, 0x180, 0x1A0, 0x600, 0x620, 0x620, 0x220, 0x2000000,
   0x800, 0x1000, 0x1800,
};

inline bool
VKRUsage_IsWrite(uint32_t usage)
{
   return usage < VKR_USAGE_COUNT && ((VKR_USAGE_WRITE_MASK >> usage) & 1) != 0;
}

inline VkAccessFlags
VKRUsage_AccessMask(uint32_t usage)
{
   return usage < VKR_USAGE_COUNT ? kVKRUsageAccess[usage] : 0;
}

/* The layout an image is in while in a state; buffer-only states have none. */
inline VkImageLayout
VKRUsage_ImageLayout(uint32_t usage)
{
   switch (usage) {
   case VKR_USAGE_NONE: return VK_IMAGE_LAYOUT_UNDEFINED;
   case VKR_USAGE_SRV: return VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
   case VKR_USAGE_UAV: return VK_IMAGE_LAYOUT_GENERAL;
   case VKR_USAGE_COLOR_ATTACHMENT: return VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
   case VKR_USAGE_COLOR_ATTACHMENT_AND_TEX: return VK_IMAGE_LAYOUT_GENERAL;
   case VKR_USAGE_RW_DEPTH_RW_STENCIL_ATTACHMENT:
      return VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
   case VKR_USAGE_RW_DEPTH_RO_STENCIL_ATTACHMENT:
      return VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_STENCIL_READ_ONLY_OPTIMAL;
   case VKR_USAGE_RO_DEPTH_RW_STENCIL_ATTACHMENT:
      return VK_IMAGE_LAYOUT_DEPTH_READ_ONLY_STENCIL_ATTACHMENT_OPTIMAL;
   case VKR_USAGE_RO_DEPTH_RO_STENCIL_ATTACHMENT:
      return VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL;
   case VKR_USAGE_COPY_SRC: return VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
   case VKR_USAGE_COPY_DST: return VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
   case VKR_USAGE_COPY_SRC_DST: return VK_IMAGE_LAYOUT_GENERAL;
   default: NOT_REACHED();
   }
}

VkPipelineStageFlags VKR_AccessToStages(VkAccessFlags access);

/*
 * The usage half of a surface: a buffer (or staging texture) gets a buffer
 * barrier, an image a layout barrier over its whole aspect. Records the
 * barrier into cmd when the state changes or a write repeats, then stores
 * the new state; each write use counts.
 */
struct VKRUsageTarget {
   VkImage image;
   VkBuffer buffer;           /* set for buffers and staging textures */
   VkImageAspectFlags aspectMask;
   uint8_t *usage;
   uint32_t *writeCount;
};

void VKRUsage_Transition(VkCommandBuffer cmd, const VKRUsageTarget *target, uint32_t newUsage);
