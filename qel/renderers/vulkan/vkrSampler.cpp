/*
 * vkrSampler.cpp --
 *
 *    Guest sampler states as VkSamplers, and the immutable samplers of
 *    YCbCr views.
 */
#include "vkrSampler.h"

#include <float.h>
#include <math.h>
#include <string.h>

#include "log.h"
#include "qel.h"
#include "qelMemMgr.h"
#include "vkrCommandEncoder.h"
#include "vkrUtil.h"

namespace {

// These two make their warnings appear once per process, while refusedLogs is the counter that
// throttles the message for refused descriptions.
bool tooManyLogged;
bool borderLogged;
uint32_t refusedLogs;

/* A NaN would pass every clamp below and reach the device as is. */
float
VKRSamplerFinite(float v)
{
   return isnan(v) ? 0.0f : v;
}

// Returns false for values other than 1 and 2 and leaves the output untouched, which makes
// VKRSampler_Create refuse the description.
bool
VKRSamplerFilter(uint8_t guest, VkFilter *filter)
{
   switch (guest) {
   case 1: *filter = VK_FILTER_NEAREST; return true;
   case 2: *filter = VK_FILTER_LINEAR; return true;
   default: return false;
   }
}

void
VKRSamplerCreateLog(VkResult r)
{
   Log_Warning("Vulkan Renderer: VK.CreateSampler(device->device, &createInfo, VK.allocator, "
               "&s->sampler) call failed, result = %s\n", VKR_ResultName(r));
}

}  // namespace

bool
VKRSampler_AddressMode(uint32_t guestMode, VkSamplerAddressMode *mode)
{
   // Indexed by guest mode minus one, so mode 4 reads entry 3, clamp to border. Modes 3 and 6 both
   // become clamp to edge.
   static const VkSamplerAddressMode modes[] = {
      VK_SAMPLER_ADDRESS_MODE_REPEAT,          VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT,
      VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE,   VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER,
      VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE,
   };
   if (guestMode < 1 || guestMode > 6) {
      return false;
   }
   *mode = modes[guestMode - 1];
   return true;
}

// Counts and allocates a zeroed sampler. Past the device's limit the result borrows the device's
// fallback sampler and is marked shared: callers must not create a VkSampler over it, and
// VKRSampler_Destroy leaves the borrowed handle alone.
VKRSampler *
VKRSampler_Alloc(VKRDevice *dev)
{
   VKRSampler *s = static_cast<VKRSampler *>(QELMemMgr_Calloc(VKR_MEM_RENDERER, 1, sizeof *s));
   dev->samplerCount++;
   // The new sampler is already counted here, so with a limit of 4000 the 4001st is the first to
   // share.
   if (dev->samplerCount > dev->props.limits.maxSamplerAllocationCount) {
      if (!tooManyLogged) {
         tooManyLogged = true;
         Log_Warning("Vulkan Renderer: Too many samplers (%u)\n", dev->samplerCount);
      }
      s->shared = 1;
      s->sampler = VKRDevice_FallbackVkSampler(dev);
   }
   return s;
}

VkBorderColor
VKRSampler_ApproximateBorder(const float rgba[4])
{
   // Weighs the channels by perceived brightness. (0.2, 0.8, 0.1) gives about 0.62 and becomes
   // white whatever its alpha; (0.5, 0, 0) gives about 0.11 and becomes black, opaque or
   // transparent by alpha.
   if (0.2126f * rgba[0] + 0.7152f * rgba[1] + 0.0722f * rgba[2] >= 0.5f) {
      return VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE;
   }
   return rgba[3] >= 0.5f ? VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK
                          : VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
}

// Matches the three fixed Vulkan colours exactly. Anything else, such as black with alpha 0.5,
// sets custom, and the caller must then supply the colour or replace the returned value.
VkBorderColor
VKRSampler_BorderColor(const float rgba[4], bool *custom)
{
   *custom = false;
   if (rgba[0] == 1.0f && rgba[1] == 1.0f && rgba[2] == 1.0f && rgba[3] == 1.0f) {
      return VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE;
   }
   if (rgba[0] == 0.0f && rgba[1] == 0.0f && rgba[2] == 0.0f) {
      if (rgba[3] == 0.0f) {
         return VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
      }
      if (rgba[3] == 1.0f) {
         return VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK;
      }
   }
   *custom = true;
   return VK_BORDER_COLOR_FLOAT_CUSTOM_EXT;
}

// Returns null for a refused description. If the device fails to create the sampler, the object is
// still returned with a null handle, and it still has to go through VKRSampler_Destroy to restore
// the counts.
VKRSampler *
VKRSampler_Create(VKRDevice *dev, const Shim3DSamplerDesc *desc)
{
   VkSamplerCreateInfo ci = {};
   ci.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
   /* Checked before anything is counted: a refused description takes no slot. */
   if (!VKRSampler_AddressMode(desc->addressU, &ci.addressModeU) ||
       !VKRSampler_AddressMode(desc->addressV, &ci.addressModeV) ||
       !VKRSampler_AddressMode(desc->addressW, &ci.addressModeW) ||
       !VKRSamplerFilter(desc->magFilter, &ci.magFilter) ||
       !VKRSamplerFilter(desc->minFilter, &ci.minFilter) || desc->mipFilter > 2 ||
       (desc->compareEnable == 1 && (desc->compareFunc < 1 || desc->compareFunc > 8))) {
      Log_WarningThrottled(&refusedLogs,
                           "Vulkan Renderer: Unsupported sampler (address %u %u %u, "
                           "filter %u %u %u, compare %u)\n",
                           desc->addressU, desc->addressV, desc->addressW, desc->mipFilter,
                           desc->magFilter, desc->minFilter, desc->compareFunc);
      return nullptr;
   }
   VKRSampler *s = VKRSampler_Alloc(dev);
   s->ycbcrIndex = VKR_YCBCR_NONE;
   // The fallback is used as it is; the rest of the description has no effect.
   if (s->shared) {
      return s;
   }
   ci.mipmapMode = desc->mipFilter == 2 ? VK_SAMPLER_MIPMAP_MODE_LINEAR
                                        : VK_SAMPLER_MIPMAP_MODE_NEAREST;
   float maxBias = dev->props.limits.maxSamplerLodBias;
   float bias = VKRSamplerFinite(desc->mipLODBias);
   // With a device limit of 15, a bias of 20 becomes 15 and one of -20 becomes -15.
   ci.mipLodBias = bias > maxBias ? maxBias : bias < -maxBias ? -maxBias : bias;
   // On llvmpipe, which samples on the CPU, anisotropic filtering stays off unless the
   // configuration asks for it.
   if (dev->isLlvmpipe && !qelGlobals.config.qel_vk_EnableSWAnisotropicFiltering) {
      ci.anisotropyEnable = VK_FALSE;
      ci.maxAnisotropy = 1.0f;
   } else {
      ci.anisotropyEnable = desc->maxAnisotropy != 1 ? VK_TRUE : VK_FALSE;
      float limit = dev->props.limits.maxSamplerAnisotropy;
      ci.maxAnisotropy = desc->maxAnisotropy < 1 ? 1.0f
                         : (float)desc->maxAnisotropy < limit ? (float)desc->maxAnisotropy
                                                              : limit;
   }
   /* The device needs maxLod at or above minLod. */
   ci.minLod = VKRSamplerFinite(desc->minLOD);
   ci.maxLod = VKRSamplerFinite(desc->maxLOD);
   // A range of 3 to 1 becomes 3 to 3.
   if (ci.maxLod < ci.minLod) {
      ci.maxLod = ci.minLod;
   }
   if (desc->compareEnable == 1) {
      ci.compareEnable = VK_TRUE;
      // The check at the top has already limited compareFunc to 1 through 8 for this case.
      ci.compareOp = VKRCommandEncoder_CompareOp(desc->compareFunc);
   }
   ci.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
   // Declared out here because ci.pNext may point to it until VK.CreateSampler has run.
   VkSamplerCustomBorderColorCreateInfoEXT custom = {};
   if (ci.addressModeU == VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER ||
       ci.addressModeV == VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER ||
       ci.addressModeW == VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER) {
      bool needsCustom;
      ci.borderColor = VKRSampler_BorderColor(desc->borderColor, &needsCustom);
      // Custom border colours are a limited device resource. The unit taken here is recorded in
      // customBorder so that VKRSampler_Destroy can return it, also when creation fails below.
      if (needsCustom && dev->customBorderColorBudget > 0) {
         dev->customBorderColorBudget--;
         s->customBorder = 1;
         custom.sType = VK_STRUCTURE_TYPE_SAMPLER_CUSTOM_BORDER_COLOR_CREATE_INFO_EXT;
         memcpy(custom.customBorderColor.float32, desc->borderColor,
                sizeof custom.customBorderColor.float32);
         // The format of the views is not known here. Vulkan accepts UNDEFINED when the device has
         // customBorderColorWithoutFormat enabled.
         custom.format = VK_FORMAT_UNDEFINED;
         ci.pNext = &custom;
      } else if (needsCustom) {
         if (!borderLogged) {
            borderLogged = true;
            Log_Warning("Border Color Not Supported: (%f, %f, %f, %f)\n", desc->borderColor[0],
                        desc->borderColor[1], desc->borderColor[2], desc->borderColor[3]);
         }
         ci.borderColor = VKRSampler_ApproximateBorder(desc->borderColor);
      }
   }
   VkResult r = VK.CreateSampler(dev->device, &ci, VK.allocator, &s->sampler);
   if (r != VK_SUCCESS) {
      s->sampler = VK_NULL_HANDLE;
      VKRSamplerCreateLog(r);
   }
   return s;
}

// Makes the immutable sampler for one conversion index. The conversion info is stored before the
// shared check, so it is set on a shared sampler too.
VKRSampler *
VKRSampler_CreateYcbcr(VKRDevice *dev, uint32_t index)
{
   VKRSampler *s = VKRSampler_Alloc(dev);
   VkFormat format = VK_FORMAT_UNDEFINED;
   VkFormatFeatureFlags features = 0;
   s->ycbcrInfo = VKRDevice_GetYcbcrConversion(dev, index, &format, &features);
   s->ycbcrIndex = index;
   if (s->shared) {
      return s;
   }
   VkSamplerCreateInfo ci = {};
   ci.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
   ci.pNext = s->ycbcrInfo;
   // Linear filtering needs an odd index and both bits of the mask in the format's features; with
   // 0x40000 alone the filter is nearest.
   VkFilter filter = (index & 1) != 0 && (features & 0xC0000) == 0xC0000 ? VK_FILTER_LINEAR
                                                                         : VK_FILTER_NEAREST;
   ci.magFilter = ci.minFilter = filter;
   ci.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
   // Vulkan requires clamp to edge and no anisotropy with a YCbCr conversion; the zeroed structure
   // leaves anisotropy off.
   ci.addressModeU = ci.addressModeV = ci.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
   ci.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
   VkResult r = VK.CreateSampler(dev->device, &ci, VK.allocator, &s->sampler);
   if (r != VK_SUCCESS) {
      s->sampler = VK_NULL_HANDLE;
      VKRSamplerCreateLog(r);
   }
   return s;
}

// Undoes VKRSampler_Alloc and the border budget. The VkSampler is destroyed immediately, so no
// pending command buffer may still use it.
void
VKRSampler_Destroy(VKRDevice *dev, VKRSampler *s)
{
   if (s == nullptr) {
      return;
   }
   dev->customBorderColorBudget += s->customBorder;
   if (!s->shared && s->sampler != VK_NULL_HANDLE) {
      VK.DestroySampler(dev->device, s->sampler, VK.allocator);
   }
   QELMemMgr_Free(VKR_MEM_RENDERER, s);
   // Shared samplers were counted as well, so the count drops for them too.
   dev->samplerCount--;
}
