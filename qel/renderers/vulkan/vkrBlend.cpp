/*
 * vkrBlend.cpp --
 *
 *    Guest blend state as the renderer's blend-state record.
 */
#include "vkrBlend.h"

#include <string.h>

#include "qelMemMgr.h"
#include "vm_assert.h"

namespace {

// Converts per-target guest blend records into one zero-filled, heap-allocated renderer record,
// and frees it again. Each guest factor, operation and logic operation goes through a table
// indexed by its raw value, and alpha-channel factors then pass through a second mapping that
// replaces colour factors. The factors finally stored are classified to derive record-wide facts:
// which targets read destination alpha, whether blend constants are needed and whether a second
// source colour is used. Entries left at zero mean no blending and no channel written, and the
// early exits rely on this.
enum FactorClass { kNoClass, kDstAlphaClass, kConstantClass, kSecondSourceClass };

// Expects the factor as stored in the record, after any alpha mapping. SRC_ALPHA_SATURATE counts
// as a destination alpha reader because its colour factor is min(As, 1 - Ad).
FactorClass
VkrBlendFactorClass(VkBlendFactor f)
{
   switch (f) {
   case VK_BLEND_FACTOR_DST_ALPHA:
   case VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA:
   case VK_BLEND_FACTOR_SRC_ALPHA_SATURATE:
      return kDstAlphaClass;
   case VK_BLEND_FACTOR_CONSTANT_COLOR:
   case VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR:
   case VK_BLEND_FACTOR_CONSTANT_ALPHA:
   case VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_ALPHA:
      return kConstantClass;
   case VK_BLEND_FACTOR_SRC1_COLOR:
   case VK_BLEND_FACTOR_ONE_MINUS_SRC1_COLOR:
   case VK_BLEND_FACTOR_SRC1_ALPHA:
   case VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA:
      return kSecondSourceClass;
   default:
      return kNoClass;
   }
}

bool
VkrBlendIsMinMax(VkBlendOp op)
{
   return op == VK_BLEND_OP_MIN || op == VK_BLEND_OP_MAX;
}

}  // namespace

VkBlendFactor
VkrBlend_MapFactor(uint32_t svgaBlend)
{
   // Indexed directly by the guest value, so order matters: 7 gives DST_ALPHA and 14 gives
   // SRC1_COLOR. Both 0 and 1 give ZERO. The table size and the bound below must change together.
   static const VkBlendFactor map[20] = {
      VK_BLEND_FACTOR_ZERO,
      VK_BLEND_FACTOR_ZERO,
      VK_BLEND_FACTOR_ONE,
      VK_BLEND_FACTOR_SRC_COLOR,
      VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR,
      VK_BLEND_FACTOR_SRC_ALPHA,
      VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,
      VK_BLEND_FACTOR_DST_ALPHA,
      VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA,
      VK_BLEND_FACTOR_DST_COLOR,
      VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR,
      VK_BLEND_FACTOR_SRC_ALPHA_SATURATE,
      VK_BLEND_FACTOR_CONSTANT_COLOR,
      VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR,
      VK_BLEND_FACTOR_SRC1_COLOR,
      VK_BLEND_FACTOR_ONE_MINUS_SRC1_COLOR,
      VK_BLEND_FACTOR_SRC1_ALPHA,
      VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA,
      VK_BLEND_FACTOR_CONSTANT_ALPHA,
      VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_ALPHA,
   };
   if (svgaBlend >= 20) {
      NOT_REACHED();
   }
   return map[svgaBlend];
}

VkBlendOp
VkrBlend_MapOp(uint32_t svgaBlendOp)
{
   // Guest values 0 and 1 both mean ADD. The results are core operations with small values, so
   // callers can narrow them to uint8_t.
   static const VkBlendOp map[6] = {
      VK_BLEND_OP_ADD, VK_BLEND_OP_ADD, VK_BLEND_OP_SUBTRACT,
      VK_BLEND_OP_REVERSE_SUBTRACT, VK_BLEND_OP_MIN, VK_BLEND_OP_MAX,
   };
   if (svgaBlendOp >= 6) {
      NOT_REACHED();
   }
   return map[svgaBlendOp];
}

VkLogicOp
VkrBlend_MapLogicOp(uint32_t svgaLogicOp)
{
   static const VkLogicOp map[16] = {
      VK_LOGIC_OP_CLEAR,         VK_LOGIC_OP_SET,          VK_LOGIC_OP_COPY,
      VK_LOGIC_OP_COPY_INVERTED, VK_LOGIC_OP_NO_OP,        VK_LOGIC_OP_INVERT,
      VK_LOGIC_OP_AND,           VK_LOGIC_OP_NAND,         VK_LOGIC_OP_OR,
      VK_LOGIC_OP_NOR,           VK_LOGIC_OP_XOR,          VK_LOGIC_OP_EQUIVALENT,
      VK_LOGIC_OP_AND_REVERSE,   VK_LOGIC_OP_AND_INVERTED, VK_LOGIC_OP_OR_REVERSE,
      VK_LOGIC_OP_OR_INVERTED,
   };
   if (svgaLogicOp > 15) {
      NOT_REACHED();
   }
   return map[svgaLogicOp];
}

// Colour factors become their alpha counterparts, and saturate becomes ONE, which is what Vulkan
// defines it to be for alpha. Factors that are already scalar pass through unchanged.
VkBlendFactor
VkrBlend_AlphaFactor(VkBlendFactor f)
{
   switch (f) {
   case VK_BLEND_FACTOR_SRC_COLOR:
      return VK_BLEND_FACTOR_SRC_ALPHA;
   case VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR:
      return VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
   case VK_BLEND_FACTOR_DST_COLOR:
      return VK_BLEND_FACTOR_DST_ALPHA;
   case VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR:
      return VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA;
   case VK_BLEND_FACTOR_CONSTANT_COLOR:
      return VK_BLEND_FACTOR_CONSTANT_ALPHA;
   case VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR:
      return VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_ALPHA;
   case VK_BLEND_FACTOR_SRC_ALPHA_SATURATE:
      return VK_BLEND_FACTOR_ONE;
   case VK_BLEND_FACTOR_SRC1_COLOR:
      return VK_BLEND_FACTOR_SRC1_ALPHA;
   case VK_BLEND_FACTOR_ONE_MINUS_SRC1_COLOR:
      return VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA;
   default:
      return f;
   }
}

VKRBlendState *
VkrBlend_CreateBlendState(int8_t alphaToCoverage, int8_t, const Shim3DBlendTarget *perTarget,
                          uint32_t count)
{
   VKRBlendState *s =
      static_cast<VKRBlendState *>(QELMemMgr_Calloc(VKR_MEM_RENDERER, 1, sizeof *s));
   s->alphaToCoverage = (uint8_t)alphaToCoverage;
   // With no targets the zeroed record is returned with only alpha-to-coverage set, so every write
   // mask is 0.
   if (count == 0 || perTarget == nullptr) {
      return s;
   }
   // The clamp keeps the loop inside targets[] and keeps each target's bit within the 8-bit
   // dstAlphaMask.
   if (count > VKR_MAX_BLEND_TARGETS) {
      count = VKR_MAX_BLEND_TARGETS;
   }
   s->logicOpEnable = perTarget[0].logicOpEnable != 0;
   s->logicOp = s->logicOpEnable ? (uint8_t)VkrBlend_MapLogicOp(perTarget[0].logicOp) : 0;

   for (uint32_t i = 0; i < count; i++) {
      const Shim3DBlendTarget &g = perTarget[i];
      VKRBlendTarget &t = s->targets[i];
      t.colorWriteMask = g.renderTargetWriteMask & 0xF;
      // The write mask is stored before this test, so a target without blending is still written.
      // Skipping here also leaves its factors unmapped and unclassified.
      if (g.blendEnable == 0 || t.colorWriteMask == 0) {
         continue;
      }
      t.blendEnable = 1;
      // Colour state is mapped only if R, G or B is written. With a mask of 0x8 the colour fields
      // stay 0, meaning ZERO and ADD, and set no flags below.
      if (t.colorWriteMask & 0x7) {
         VkBlendOp op = VkrBlend_MapOp(g.blendOp);
         t.colorBlendOp = (uint8_t)op;
         if (VkrBlendIsMinMax(op)) {
            // MIN and MAX ignore the factors. Storing ONE stops an unused guest factor, such as
            // destination alpha, from being classified below.
            t.srcColorBlendFactor = t.dstColorBlendFactor = VK_BLEND_FACTOR_ONE;
         } else {
            t.srcColorBlendFactor = (uint8_t)VkrBlend_MapFactor(g.srcBlend);
            t.dstColorBlendFactor = (uint8_t)VkrBlend_MapFactor(g.destBlend);
         }
      }
      if (t.colorWriteMask & 0x8) {
         VkBlendOp op = VkrBlend_MapOp(g.blendOpAlpha);
         t.alphaBlendOp = (uint8_t)op;
         if (VkrBlendIsMinMax(op)) {
            t.srcAlphaBlendFactor = t.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
         } else {
            t.srcAlphaBlendFactor =
               (uint8_t)VkrBlend_AlphaFactor(VkrBlend_MapFactor(g.srcBlendAlpha));
            // Mapping to alpha form comes before classification: guest factor 11 becomes ONE here
            // and so does not mark destination alpha as read.
            t.dstAlphaBlendFactor =
               (uint8_t)VkrBlend_AlphaFactor(VkrBlend_MapFactor(g.destBlendAlpha));
         }
      }
      const uint8_t factors[4] = { t.srcColorBlendFactor, t.dstColorBlendFactor,
                                   t.srcAlphaBlendFactor, t.dstAlphaBlendFactor };
      bool secondSource = false;
      for (uint8_t f : factors) {
         switch (VkrBlendFactorClass((VkBlendFactor)f)) {
         case kDstAlphaClass:
            // For target 2 this sets bit 0x04.
            s->dstAlphaMask |= (uint8_t)(1u << i);
            break;
         case kConstantClass:
            s->usesBlendConstants = 1;
            break;
         case kSecondSourceClass:
            secondSource = true;
            break;
         case kNoClass:
            break;
         }
      }
      if (secondSource) {
         if (i == 0) {
            /* Dual-source blending has a single target: the rest are not written. */
            s->dualSource = 1;
            // Leaves the target loop, so later entries keep their zero write masks from the
            // allocation.
            break;
         }
         // A second source is accepted on target 0 only. Elsewhere the whole entry is cleared,
         // write mask included, and the loop goes on.
         memset(&t, 0, sizeof t);
      }
   }
   return s;
}

// Accepts null. The memory tag must match the one used for the allocation.
void
VkrBlend_DestroyBlendState(VKRBlendState *state)
{
   if (state != nullptr) {
      QELMemMgr_Free(VKR_MEM_RENDERER, state);
   }
}
