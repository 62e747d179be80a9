/*
 * vkrShader.cpp --
 *
 *    Layout of a shader variant's extra-constant block: constant-buffer
 *    sizes for dynamically indexed buffers, minimum-LOD clamps and 3D-UAV
 *    slice ranges, in that order, in 16-byte registers.
 */
#include "vkrShader.h"

#include "vkrDevice.h"
#include "vm_assert.h"

int32_t
VKRShader_ExtraConstantOffset(uint16_t dynCbMask, uint32_t uav3DCount, uint32_t minLodCount,
                              uint64_t uav3DSlices, uint32_t which)
{
   int32_t offset = 0;
   int32_t cbSizes = -1;
   if (dynCbMask != 0) {
      uint32_t highest = 31u - (uint32_t)__builtin_clz(dynCbMask);
      cbSizes = offset;
      offset += (int32_t)((highest + 1 + 3) / 4);
   }
   int32_t minLod = -1;
   if (minLodCount != 0) {
      minLod = offset;
      offset += (int32_t)((minLodCount + 3) / 4);
   }
   int32_t slices = -1;
   if (uav3DSlices != 0) {
      slices = offset;
      offset += (int32_t)uav3DCount;
   }
   switch (which) {
   case VKR_EXTRA_CB_SIZES:
      return cbSizes;
   case VKR_EXTRA_MIN_LOD:
      return minLod;
   case VKR_EXTRA_UAV_SLICES:
      return slices;
   case VKR_EXTRA_TOTAL:
      return offset;
   default:
      NOT_IMPLEMENTED();
   }
}

int32_t
VKRShader_ExtraConstantGroup(const VKRDevice *dev, const VKRShaderVariant *variant,
                             uint32_t which)
{
   const VKRShaderKey *key = &variant->key;
   /* Outside push constants the block needs a uniform-buffer binding of its own. */
   if ((key->pushKinds & VKR_CONST_KIND_EXTRA) == 0 &&
       variant->shader->cbCount >= dev->props.limits.maxPerStageDescriptorUniformBuffers) {
      return -1;
   }
   return VKRShader_ExtraConstantOffset(variant->shader->dynCbMask, variant->shader->uav3DCount,
                                        key->minLodCount, key->uav3DSlices, which);
}
