/*
 * vkrFormat.h --
 *
 *    Guest surface formats to Vulkan formats: the mapping of a guest
 *    format and a use to a VkFormat the device accepts, with the swizzle
 *    that makes it read like the guest format and the copy format in which
 *    data travels between CPU and GPU; vertex-attribute formats; and small
 *    facts about Vulkan and guest formats. Apart from the two driver
 *    queries (VKRFormat_Supports, VKRFormat_UsageFromFeatures) everything
 *    is a pure function; nothing is cached. Any thread may call them.
 */
#pragma once

#include <stdint.h>

#include "vkrUtil.h"

/* One row per guest format 0-153. */
struct VKRFormatRow {
   uint32_t guestFormat;
   uint32_t vkFormat;
   uint32_t depthStencilFormat;
   uint32_t swizzle;
   uint32_t copyFormat;
   uint32_t fallback;
   uint32_t carriedSwizzle;
};

enum { VKR_GUEST_FORMAT_COUNT = 154, VKR_SWIZZLE_COUNT = 13 };

/* Requirement bits of VKRFormat_Supports and VKRFormat_Map. */
enum : uint32_t {
   VKR_FMT_TRANSFER_SRC = 0x1,
   VKR_FMT_TRANSFER_DST = 0x2,
   VKR_FMT_VERTEX_BUFFER = 0x4,
   VKR_FMT_INDEX_BUFFER = 0x8,
   VKR_FMT_UNIFORM_TEXEL_BUFFER = 0x10,
   VKR_FMT_COLOR_ATTACHMENT = 0x20,
   VKR_FMT_BLEND = 0x40,
   VKR_FMT_DEPTH_STENCIL = 0x80,
   VKR_FMT_SAMPLED = 0x100,
   VKR_FMT_MUTABLE = 0x200,
   VKR_FMT_CUBE = 0x400,
   VKR_FMT_2D_ARRAY = 0x800,
   VKR_FMT_MIPS = 0x1000,
   VKR_FMT_LAYERS = 0x2000,
   VKR_FMT_STORAGE = 0x4000,
   VKR_FMT_NO_YCBCR = 0x8000,
};

/* Numeric classes of VKRFormat_Code. */
enum { VKR_FORMAT_CODE_NONE = 0, VKR_FORMAT_CODE_FLOAT = 1, VKR_FORMAT_CODE_SINT = 2,
       VKR_FORMAT_CODE_UINT = 3, VKR_FORMAT_CODE_YCBCR = 4, VKR_FORMAT_CODE_DEPTH = 5 };

extern const VKRFormatRow vkrFormatRows[VKR_GUEST_FORMAT_COUNT];

bool VKRFormat_Supports(VkPhysicalDevice physicalDevice, VkFormat format, VkImageType imageType,
                        uint32_t flags, VkImageTiling tiling);
void VKRFormat_Map(VkPhysicalDevice physicalDevice, uint32_t guestFormat, VkImageType imageType,
                   uint32_t mask, uint32_t *copyFormat, VkFormat *vkFormat, uint32_t *swizzle,
                   VkImageTiling *tiling);
VkFormat VKRFormat_VertexFormat(uint32_t guestFormat, bool integerInput, bool *alphaOne);
uint32_t VKRFormat_ElementSize(VkFormat format);
VkComponentMapping VKRFormat_SwizzleComponents(uint32_t swizzle);
uint32_t VKRFormat_SwizzleMatch(uint32_t swizzleA, uint32_t swizzleB);
VkFormat VKRFormat_SrgbTwin(VkFormat format);
bool VKRFormat_HasDepth(VkFormat format);
bool VKRFormat_HasStencil(VkFormat format);
bool VKRFormat_IsDepthStencil(VkFormat format);
uint32_t VKRFormat_Code(VkFormat format);
uint32_t VKRFormat_PlaneCount(VkFormat format);
bool VKRFormat_IsMultiPlanar420(VkFormat format);
bool VKRFormat_IsMultiPlanar422(VkFormat format);
bool VKRFormat_IsMultiPlanarSubsampled(VkFormat format);
void VKRFormat_AlignYcbcrExtent(VkFormat format, uint32_t *width, uint32_t *height);
VkImageAspectFlags VKRFormat_AspectMask(VkFormat format, uint32_t viewGuestFormat);
VkImageUsageFlags VKRFormat_UsageFromFeatures(VkPhysicalDevice physicalDevice, VkFormat format,
                                              VkImageTiling tiling);
uint32_t VKRFormat_ComponentCount(uint32_t guestFormat);
bool VKRFormat_IsBlendable(uint32_t guestFormat);
bool VKRFormat_SupportsDepthCompare(uint32_t guestFormat);
