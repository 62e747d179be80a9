/*
 * vkrMetaFill.h --
 *
 *    The uint fill: a small compute program that writes one four-word
 *    value into a run of texels of a storage texel buffer. The clears of
 *    UA views use it where vkCmdFillBuffer cannot express the texel (an
 *    unaligned run of 1- or 2-byte texels, or 8- and 16-byte texels whose
 *    words differ). The encoder owns one record and hands it the command
 *    buffer, descriptor set and texel view. Renderer thread only.
 */
#pragma once

#include <stdint.h>

#include "vkrDevice.h"

/* Made on first dispatch, destroyed when the last view that used it goes. */
struct VKRMetaFill {
   VkPipelineLayout layout;
   VkPipeline pipeline;
};

/* The push constants: the texel value, then the first texel and the count. */
struct VKRMetaFillParams {
   uint32_t value[4];
   uint32_t first;
   uint32_t count;
};
static_assert(sizeof(VKRMetaFillParams) == 24, "the program's push-constant block");

enum { VKR_META_FILL_GROUP = 64 };

/* The program's words, for checks outside the renderer. */
const uint32_t *VKRMetaFill_ProgramWords(uint32_t *wordCount);
/*
 * Records the fill of params->count texels from params->first (texels of
 * the view) into cmd. The set, when given, gets the view at binding 0.
 */
VkResult VKRMetaFill_Dispatch(VKRDevice *dev, VKRMetaFill *metaFill, VkCommandBuffer cmd,
                              const VKRMetaFillParams *params, VkDescriptorSetLayout setLayout,
                              VkDescriptorSet set, VkBufferView texelBufferView);
void VKRMetaFill_Destroy(VKRDevice *dev, VKRMetaFill *metaFill);
