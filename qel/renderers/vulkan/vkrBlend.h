/*
 * vkrBlend.h --
 *
 *    Guest blend state as the Vulkan renderer's blend-state record: the
 *    factor, operation and logic-operation maps and the conversion behind
 *    the backend's DefineBlendState and DestroyBlendState slots, also used
 *    for the renderer's own fixed blend states. Renderer thread only.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "shim3D.h"
#include "vkrShader.h"
#include "vkrUtil.h"

enum { VKR_MAX_BLEND_TARGETS = 8 };

/* One render target's entry: Vulkan enum values, colorWriteMask R=1 G=2 B=4 A=8. */
struct VKRBlendTarget {
   uint8_t blendEnable;
   uint8_t srcColorBlendFactor;
   uint8_t dstColorBlendFactor;
   uint8_t colorBlendOp;
   uint8_t srcAlphaBlendFactor;
   uint8_t dstAlphaBlendFactor;
   uint8_t alphaBlendOp;
   uint8_t colorWriteMask;
};
static_assert(sizeof(VKRBlendTarget) == 8);

struct VKRBlendState {
   uint8_t dstAlphaMask;         /* bit i: target i's blending reads destination alpha */
   uint8_t logicOp;              /* a VkLogicOp when logicOpEnable */
   uint8_t alphaToCoverage;
   uint8_t dualSource;
   uint8_t logicOpEnable;
   uint8_t usesBlendConstants;
   VKRBlendTarget targets[VKR_MAX_BLEND_TARGETS];
};
/* The fragment key reads the record through its head. */
static_assert(offsetof(VKRBlendState, alphaToCoverage) ==
              offsetof(VKRBlendKeyFacts, alphaToCoverage));
static_assert(offsetof(VKRBlendState, dualSource) == offsetof(VKRBlendKeyFacts, dualSource));

/* The maps; a guest value outside them is a broken invariant. */
VkBlendFactor VkrBlend_MapFactor(uint32_t svgaBlend);
VkBlendOp VkrBlend_MapOp(uint32_t svgaBlendOp);
VkLogicOp VkrBlend_MapLogicOp(uint32_t svgaLogicOp);
/* A colour factor turned into the one the alpha channel uses. */
VkBlendFactor VkrBlend_AlphaFactor(VkBlendFactor factor);

/*
 * Converts count (at most 8) per-target guest records; only record 0's
 * logic-operation fields are read. independentBlend is not used: the
 * caller passes as many records as it wants converted.
 */
VKRBlendState *VkrBlend_CreateBlendState(int8_t alphaToCoverage, int8_t independentBlend,
                                         const Shim3DBlendTarget *perTarget, uint32_t count);
void VkrBlend_DestroyBlendState(VKRBlendState *state);
