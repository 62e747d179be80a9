/*
 * vkrSampler.h --
 *
 *    Samplers of the Vulkan renderer: a guest sampler description turned
 *    into a VkSampler, within the device's sampler-count limit (beyond it
 *    records share the device's fallback sampler), with border colours
 *    Vulkan cannot express taken from the custom-border budget or
 *    approximated; and the immutable samplers of YCbCr views.
 *    Renderer thread only.
 */
#pragma once

#include <stdint.h>

#include "shim3D.h"
#include "vkrDevice.h"

enum { VKR_YCBCR_NONE = 13 };

struct VKRSampler {
   VkSampler sampler;
   uint8_t shared;         /* holds the device's fallback sampler, owns nothing */
   uint8_t customBorder;   /* holds one slot of the custom-border budget */
   uint32_t ycbcrIndex;
   const VkSamplerYcbcrConversionInfo *ycbcrInfo;
};

/* The Vulkan address mode of a guest mode 1-6; false for any other value. */
bool VKRSampler_AddressMode(uint32_t guestMode, VkSamplerAddressMode *mode);

VKRSampler *VKRSampler_Alloc(VKRDevice *dev);
/* Null, with a warning, for filters or address modes with no Vulkan counterpart. */
VKRSampler *VKRSampler_Create(VKRDevice *dev, const Shim3DSamplerDesc *desc);
VKRSampler *VKRSampler_CreateYcbcr(VKRDevice *dev, uint32_t index);
void VKRSampler_Destroy(VKRDevice *dev, VKRSampler *s);
/* The border colour of a description, and whether it needs a custom colour. */
VkBorderColor VKRSampler_BorderColor(const float rgba[4], bool *custom);
/* The approximation used when no custom-border slot is left. */
VkBorderColor VKRSampler_ApproximateBorder(const float rgba[4]);
