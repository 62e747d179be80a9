/*
 * vkrEncoderPipeline.cpp --
 *
 *    The encoder's pipeline state: setters that turn guest rasterizer,
 *    depth-stencil, blend, topology and multisample state into the
 *    pipeline key or into dynamic state, the binding of shader variants,
 *    and the draw-time step that brings both to the command buffer.
 *    Every setter compares before it stores, so that unchanged state
 *    costs nothing at the next draw.
 */
#include "vkrCommandEncoder.h"

#include <math.h>
#include <string.h>

#include "log.h"
#include "shim3D.h"
#include "shimInt.h"
#include "urgoShaders.h"
#include "vkrBlend.h"
#include "vkrDescriptors.h"
#include "vkrPipeline.h"
#include "vkrShader.h"
#include "vm_assert.h"

namespace {

// One bit for each of the six stages, five for drawing and one for compute (0x3F = binary 111111).
// A new stage has to widen this mask, since BindStageVariant and MergeShimDirty use it to mean the
// whole set.
enum { kAllStages = 0x3F, kDrawSwitchFlags = 0x1EA10, kShimSetAllDirty = 0x40000 };

/* The messages that a program run prints once. */
bool loggedBelowX, loggedBelowY, loggedRight, loggedBottom, loggedMinDepth, loggedMaxDepth;
// These flags are process-wide, not per encoder: once one encoder has printed a message, no other
// prints it again.
bool loggedAALines, loggedStipple, loggedTIR;
// unusableThrottle is shared by the three skipped-draw messages of
// VKRCommandEncoder_ApplyPipelineState.
uint32_t fillModeThrottle, unusableThrottle;

// Brings a guest depth into [0, 1], for example 1.5 to 1 and -0.25 to 0. The negated test matters:
// a comparison with NaN is false, so v <= 0.0f would let a NaN through.
float
VKRClampDepth(float v)
{
   if (!(v > 0.0f)) {
      return 0.0f;   /* NaN too */
   }
   return v > 1.0f ? 1.0f : v;
}

float
VKRNonNegative(float v)
{
   return v > 0.0f ? v : 0.0f;   /* NaN counts as 0 */
}

bool
VKRSameFloat(float a, float b)
{
   /* NaN is never the same, so a NaN is always stored and sent again. */
   return a == b;
}

}  // namespace

// Must run before any setter here, since they compare against the key that is reset here.
// pipelineDirty starts at 1 so that the first draw looks for a pipeline even if no setter has
// changed anything.
void
VKRCommandEncoder_InitPipelineState(VKRCommandEncoder *enc)
{
   VKRPipelineKey_Reset(&enc->pipelineKey);
   VKRPipelineCache_Create(&enc->pipelineCache);
   /*
    * One viewport outside the target until the guest sets its own: a
    * pipeline needs at least one, and a draw before any SetViewports
    * must still be valid.
    */
   enc->pipelineKey.viewportCount = 1;
   enc->viewports[0] = {-1.0f, 0.0f, 1.0f, -1.0f, 0.0f, 1.0f};
   enc->pipelineDirty = 1;
}

// Destroys the pipeline cache and the pass-through shaders. The pointers go back to null because
// VKRPassThroughVariant takes null as "not made yet" and would otherwise hand out a destroyed
// variant.
void
VKRCommandEncoder_DestroyPipelineState(VKRCommandEncoder *enc)
{
   VKRPipelineCache_Destroy(enc->dev, &enc->pipelineCache);
   /* The pass-through shaders are the encoder's own; their variants go with them. */
   if (enc->passHullShader != nullptr) {
      VKRShader_Destroy(enc->dev, enc->passHullShader);
      enc->passHullShader = nullptr;
   }
   if (enc->passDomainShader != nullptr) {
      VKRShader_Destroy(enc->dev, enc->passDomainShader);
      enc->passDomainShader = nullptr;
   }
   enc->passHullVariant = enc->passDomainVariant = nullptr;
}

// Call this before the shader and its variants are freed. BindStageVariant compares addresses
// only, so a stale pointer left in stageVariants could pass for a new variant allocated at the
// same address. Unbinding also clears the module in the key, and only then are the cached
// pipelines dropped.
void
VKRCommandEncoder_ForgetShader(VKRCommandEncoder *enc, VKRShader *shader)
{
   if (shader == nullptr) {
      return;
   }
   for (uint32_t stage = 0; stage < VKR_GRAPHICS_STAGES; stage++) {
      VKRShaderVariant *v = enc->stageVariants[stage];
      if (v != nullptr && v->shader == shader) {
         VKRCommandEncoder_BindStageVariant(enc, stage, nullptr);
      }
   }
   VKRShaderVariant *cv = enc->stageVariants[VKR_STAGE_COMPUTE];
   if (cv != nullptr && cv->shader == shader) {
      VKRCommandEncoder_BindComputeVariant(enc, nullptr);
   }
   VKRPipelineCache_DropShader(&enc->pipelineCache, shader);
}

/*
 * Shim3D dirty bits raised by the encoder's own work.
 */
void
VKRCommandEncoder_AddShimDirty(VKRCommandEncoder *enc, uint32_t bits)
{
   enc->shimDirty |= bits;
}

// Withdraws bits that AddShimDirty raised earlier; bits already merged into a Shim3DDirtyState
// stay set there.
void
VKRCommandEncoder_RemoveShimDirty(VKRCommandEncoder *enc, uint32_t bits)
{
   enc->shimDirty &= ~bits;
}

void
VKRCommandEncoder_ClearShimDirty(VKRCommandEncoder *enc)
{
   enc->shimDirty = 0;
}

// Hands the encoder's collected bits to the state the caller is about to apply. Apart from the
// set-all request the bits stay in enc->shimDirty, so they are merged again on each call until
// RemoveShimDirty or ClearShimDirty takes them out.
void
VKRCommandEncoder_MergeShimDirty(VKRCommandEncoder *enc, bool isDraw,
                                 Shim3DDirtyState *shimDirtyState)
{
   // The set-all bit is a request to the encoder and no flag of the shim's. It is taken out before
   // the merge below, so that it acts once and does not end up in shimDirtyState->flags.
   if (enc->shimDirty & kShimSetAllDirty) {
      enc->shimDirty &= ~kShimSetAllDirty;
      Shim3D_SetAllDirty(shimDirtyState);
   }
   shimDirtyState->flags |= enc->shimDirty;
   // lastWasDraw is only read here. The cast gives isDraw the same 0 or 1 form for the comparison.
   if ((uint8_t)isDraw != enc->lastWasDraw) {
      /* Draws and dispatches share bindings: every one is applied again after a switch. */
      shimDirtyState->stageMask |= kAllStages;
      shimDirtyState->flags |= kDrawSwitchFlags;
   }
}

/*
 * Viewports and scissors.
 */
void
VKRCommandEncoder_SetViewports(VKRCommandEncoder *enc, uint32_t count,
                               const float (*viewports)[6], bool noHalfPixelOffset)
{
   const VkPhysicalDeviceLimits &limits = enc->dev->props.limits;
   // The encoder keeps 16 viewports and 16 scissors, so further ones are dropped.
   count = count < 16 ? count : 16;
   if (count != enc->pipelineKey.viewportCount) {
      enc->pipelineKey.viewportCount = (uint8_t)count;
      // Both are sent with viewportCount as their number, so a new count makes the scissors due
      // again even if no rectangle changed.
      enc->dynamicDirty |= VKR_DYN_VIEWPORT | VKR_DYN_SCISSOR;
      /* The count is baked into the pipeline as well. */
      enc->pipelineDirty = 1;
   }
   float o = noHalfPixelOffset ? 0.0f : 0.5f;
   float bmin = limits.viewportBoundsRange[0], bmax = limits.viewportBoundsRange[1];
   float mw = (float)limits.maxViewportDimensions[0];
   float mh = (float)limits.maxViewportDimensions[1];
   for (uint32_t i = 0; i < count; i++) {
      const float *vp = viewports[i];
      float w = VKRNonNegative(vp[2]);
      float h = VKRNonNegative(vp[3]);
      float x = vp[0], y = vp[1];
      // Written as a negated >= so that NaN is replaced as well. An x above bmax is left alone
      // here: limitW then comes out negative, the width with it, and the viewport ends as an empty
      // one.
      if (!(x >= bmin)) {
         x = bmin;
         if (!loggedBelowX) {
            loggedBelowX = true;
            Log_Info("Vulkan Renderer:  vp.x below vk limit\n");
         }
      }
      if (!(y >= bmin)) {
         y = bmin;
         if (!loggedBelowY) {
            loggedBelowY = true;
            Log_Info("Vulkan Renderer:  vp.y below vk limit\n");
         }
      }
      x += o;
      y += o;
      // Measured after the offset is added, so that x + w stays within bmax. With bmax 32767 and x
      // 32700.5 at most 66.5 remain, whatever maxViewportDimensions allows.
      float limitW = bmax - x < mw ? bmax - x : mw;
      float limitH = bmax - y < mh ? bmax - y : mh;
      if (w > limitW) {
         w = limitW;
         if (!loggedRight) {
            loggedRight = true;
            Log_Info("Vulkan Renderer:  vp right would exceed vk limit\n");
         }
      }
      if (h > limitH) {
         h = limitH;
         if (!loggedBottom) {
            loggedBottom = true;
            Log_Info("Vulkan Renderer:  vp bottom would exceed vk limit\n");
         }
      }
      VkViewport out;
      if (w > 0.0f && h > 0.0f) {
         /* Flipped: the guest's y runs down, Vulkan's clip space up. */
         out = {x, y + h, w, -h, VKRClampDepth(vp[4]), VKRClampDepth(vp[5])};
         if (!(vp[4] >= 0.0f && vp[4] <= 1.0f) && !loggedMinDepth) {
            loggedMinDepth = true;
            Log_Info("Vulkan Renderer: Viewport minDepth = %g\n", vp[4]);
         }
         if (!(vp[5] >= 0.0f && vp[5] <= 1.0f) && !loggedMaxDepth) {
            loggedMaxDepth = true;
            Log_Info("Vulkan Renderer: Viewport maxDepth = %g\n", vp[5]);
         }
      } else {
         /* An empty viewport: one pixel outside the target, so nothing is drawn. */
         out = {-1.0f, 0.0f, 1.0f, -1.0f, 0.0f, 1.0f};
      }
      // VkViewport is six floats without padding, so a byte comparison is exact. Unlike ==, it
      // also finds a stored NaN equal to itself.
      if (memcmp(&out, &enc->viewports[i], sizeof out) != 0) {
         enc->viewports[i] = out;
         enc->dynamicDirty |= VKR_DYN_VIEWPORT;
      }
   }
}

// Stores one scissor in Vulkan's offset and extent form. Left -10 and right 50 become offset 0 and
// width 50: the extent is taken from the clamped edge, so the right edge stays where the guest put
// it.
void
VKRCommandEncoder_SetScissor(VKRCommandEncoder *enc, uint32_t index, const VKRRect *rect)
{
   if (index >= 16) {
      return;
   }
   /* Vulkan takes no negative offset or extent: such parts lie outside every target. */
   int64_t left = rect->left > 0 ? rect->left : 0;
   int64_t top = rect->top > 0 ? rect->top : 0;
   // 64-bit, so that extreme guest edges cannot overflow the subtraction. An inverted rectangle
   // gives a negative width here and an extent of 0 below, which lets nothing pass.
   int64_t width = (int64_t)rect->right - left;
   int64_t height = (int64_t)rect->bottom - top;
   VkRect2D out = {{(int32_t)left, (int32_t)top},
                   {(uint32_t)(width > 0 ? width : 0), (uint32_t)(height > 0 ? height : 0)}};
   if (memcmp(&out, &enc->scissors[index], sizeof out) != 0) {
      enc->scissors[index] = out;
      enc->dynamicDirty |= VKR_DYN_SCISSOR;
   }
}

// Turns a viewport into an integer rectangle, without the half-pixel offset and the flip that
// SetViewports applies. Edges are cut toward zero: x 10.7 with width 5.6 gives left 10 and right
// 16. Origin and size are held inside viewportBoundsRange first, which also replaces a NaN origin
// by the lower bound.
VKRRect
VKRCommandEncoder_ViewportToRect(VKRCommandEncoder *enc, const float viewport[6])
{
   const VkPhysicalDeviceLimits &limits = enc->dev->props.limits;
   float bmin = limits.viewportBoundsRange[0], bmax = limits.viewportBoundsRange[1];
   float x = viewport[0] >= bmin ? (viewport[0] <= bmax ? viewport[0] : bmax) : bmin;
   float y = viewport[1] >= bmin ? (viewport[1] <= bmax ? viewport[1] : bmax) : bmin;
   float w = VKRNonNegative(viewport[2]);
   float h = VKRNonNegative(viewport[3]);
   w = w < bmax - x ? w : bmax - x;
   h = h < bmax - y ? h : bmax - y;
   return {(int32_t)x, (int32_t)y, (int32_t)(x + w), (int32_t)(y + h)};
}

// Rectangles that do not meet give an inverted result: 0..10 and 20..30 make left 20, right 10.
// SetScissor turns that into a zero extent; other users have to test for it.
VKRRect
VKRCommandEncoder_IntersectRects(const VKRRect *a, const VKRRect *b)
{
   return {a->left > b->left ? a->left : b->left, a->top > b->top ? a->top : b->top,
           a->right < b->right ? a->right : b->right,
           a->bottom < b->bottom ? a->bottom : b->bottom};
}

/*
 * Rasterizer and depth-stencil state.
 */
void
VKRCommandEncoder_SetRasterizerState(VKRCommandEncoder *enc, const uint8_t *rs,
                                     bool rasterizerDiscard, bool drawingLines)
{
   VKRDevice *dev = enc->dev;
   VKRPipelineKey *key = &enc->pipelineKey;
   float depthBias, slopeBias, lineWidth;
   // The floats are copied out bytewise because rs is a plain byte pointer, with no promise of
   // alignment or type.
   memcpy(&depthBias, rs + 8, 4);
   memcpy(&slopeBias, rs + 16, 4);
   memcpy(&lineWidth, rs + 20, 4);

   // This mirrors the first eight bytes of VKRPipelineKey, over which it is copied as a block. The
   // order of those fields in the key and the indexes used here must change together. Entries 3
   // and 4 stay 0 unless lines are drawn, so that line settings do not make extra pipelines for
   // triangles.
   uint8_t bytes[8] = {};
   bytes[0] = rasterizerDiscard ? 1 : 0;
   // Only whether there is a bias goes into the key; the amounts are dynamic and come through
   // SetDepthBias.
   bytes[1] = depthBias != 0.0f || slopeBias != 0.0f;
   bytes[2] = rs[4];
   switch (rs[0]) {
   case 1:
      bytes[5] = VK_POLYGON_MODE_POINT;
      break;
   case 2:
      bytes[5] = VK_POLYGON_MODE_LINE;
      break;
   case 3:
      bytes[5] = VK_POLYGON_MODE_FILL;
      break;
   default:
      Log_WarningThrottled(&fillModeThrottle,
                           "Vulkan Renderer: Invalid SVGA3dFillModeType %u\n", rs[0]);
      bytes[5] = VK_POLYGON_MODE_FILL;
      break;
   }
   // Guest values 1 to 4 become Vulkan's flag bits 0 to 3: none, front, back, both. For example 3
   // gives 2, VK_CULL_MODE_BACK_BIT.
   uint8_t cull = (uint8_t)((rs[1] - 1) & 3);
   if (cull != enc->cullMode) {
      enc->cullMode = cull;
      enc->dynamicDirty |= VKR_DYN_CULL_MODE;
   }
   uint32_t front = rs[2] == 2 ? VK_FRONT_FACE_COUNTER_CLOCKWISE : VK_FRONT_FACE_CLOCKWISE;
   if (front != enc->frontFace) {
      enc->frontFace = front;
      enc->dynamicDirty |= VKR_DYN_FRONT_FACE;
   }
   // Where staticRasterMask is 0 the key holds 0 for both, so that a change of culling or winding
   // alone asks for no new pipeline and travels as dynamic state only.
   bytes[6] = cull & enc->staticRasterMask;
   bytes[7] = (uint8_t)(front & enc->staticRasterMask);

   if (drawingLines) {
      enc->drawingLines = 1;
      uint8_t stipple = rs[24] ? 1 : 0;
      // An antialiasing value above 2 counts as 0, which keeps the index into lineModes within the
      // three values handled here.
      uint8_t aa = rs[29] <= 2 ? rs[29] : 0;
      if (dev->extensions.EXT_line_rasterization) {
         int32_t mode = dev->lineModes[stipple][aa];
         // Thin unstippled lines go back to the default mode on devices with thinLineFlag. With a
         // granularity of 0.125 that means widths below 1.125. Smooth lines keep their mode.
         if (dev->thinLineFlag && mode != VK_LINE_RASTERIZATION_MODE_RECTANGULAR_SMOOTH_EXT &&
             !stipple && lineWidth < 1.0f + dev->props.limits.lineWidthGranularity) {
            mode = VK_LINE_RASTERIZATION_MODE_DEFAULT_EXT;
         }
         // Vulkan allows stippling in the default mode only with strictLines and
         // stippledRectangularLines. Without them a line in default mode leaves both bytes 0 and
         // is drawn solid.
         if (dev->props.limits.strictLines && dev->lineFeatures.stippledRectangularLines) {
            bytes[3] = stipple;
            bytes[4] = (uint8_t)mode;
            if (mode != VK_LINE_RASTERIZATION_MODE_DEFAULT_EXT || stipple) {
               enc->dynamicDirty |= VKR_DYN_LINE_WIDTH | VKR_DYN_LINE_STIPPLE;
            }
         } else if (mode != VK_LINE_RASTERIZATION_MODE_DEFAULT_EXT) {
            bytes[3] = stipple;
            bytes[4] = (uint8_t)mode;
            enc->dynamicDirty |= VKR_DYN_LINE_WIDTH | VKR_DYN_LINE_STIPPLE;
         }
      } else {
         if (aa == 2 && !loggedAALines) {
            loggedAALines = true;
            Log_Warning("Vulkan Renderer: AA lines not supported without "
                        "VK_EXT_line_rasterization.\n");
         }
         if (stipple && !loggedStipple) {
            loggedStipple = true;
            Log_Warning("Vulkan Renderer: Stippled lines not supported without "
                        "VK_EXT_line_rasterization.\n");
         }
      }
   } else {
      enc->drawingLines = 0;
   }

   // Compared apart from the eight bytes, which do not carry it. Without the extension the guest's
   // choice is ignored and the key keeps its mode, so no pipeline asks for what the device lacks.
   if (rs[3] != key->provokingVertexMode && dev->extensions.EXT_provoking_vertex) {
      if (!dev->provokingVertexProps.provokingVertexModePerPipeline && enc->inRenderPass) {
         /* The mode may change only between render passes on this device. */
         VKRCommandEncoder_EndRenderPass(enc);
      }
      key->provokingVertexMode = rs[3];
      enc->pipelineDirty = 1;
      memcpy(key, bytes, sizeof bytes);
   } else if (memcmp(key, bytes, sizeof bytes) != 0) {
      memcpy(key, bytes, sizeof bytes);
      enc->pipelineDirty = 1;
   }
}

namespace {

VkStencilOp
VKRStencilOp(uint8_t v)
{
   /*
    * The guest numbers start one above Vulkan's, KEEP first; 9 would be
    * one past DECREMENT_AND_WRAP, which Vulkan does not define.
    */
   return v >= 1 && v <= 8 ? static_cast<VkStencilOp>(v - 1) : VK_STENCIL_OP_KEEP;
}

// Reads one face from four guest bytes: fail, depth fail, pass, compare. The three masks and the
// reference stay 0, so that a change of those never makes a new key.
VkStencilOpState
VKRStencilFace(const uint8_t *ops)
{
   VkStencilOpState s = {};
   s.failOp = VKRStencilOp(ops[0]);
   s.depthFailOp = VKRStencilOp(ops[1]);
   s.passOp = VKRStencilOp(ops[2]);
   s.compareOp = VKRCommandEncoder_CompareOp(ops[3]);
   return s;
}

}  // namespace

// Builds Vulkan's depth-stencil record for the key. dsFlags limits what the guest asked for: depth
// testing needs bit 4, stencil testing bit 8, and bit 1 turns depth writes off.
// SelectGraphicsShaders reads the stored test enables, so this has to run before it.
void
VKRCommandEncoder_SetDepthStencilState(VKRCommandEncoder *enc, const uint8_t *ds,
                                       uint32_t dsFlags)
{
   if (dsFlags != enc->dsFlags) {
      enc->dsFlags = (uint8_t)dsFlags;
      // The flags go into the render pass as well as into the pipeline state, hence the separate
      // dirty mark.
      enc->renderPassDirty = 1;
   }
   VkPipelineDepthStencilStateCreateInfo info;
   // Cleared with memset, not an initializer: the record is compared bytewise below, and undefined
   // padding bytes would make equal states look different and ask for a needless pipeline.
   memset(&info, 0, sizeof info);
   info.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
   info.depthTestEnable = (dsFlags & 4) && ds[0];
   info.depthWriteEnable = ds[1] && !(dsFlags & 1);
   info.depthCompareOp = VKRCommandEncoder_CompareOp(ds[2]);
   info.stencilTestEnable = (dsFlags & 8) && ds[3];
   /* Masks and reference stay 0 here: they are dynamic state. */
   info.front = VKRStencilFace(ds + 12);
   info.back = VKRStencilFace(ds + 16);
   if (memcmp(&info, &enc->pipelineKey.depthStencil, sizeof info) != 0) {
      enc->pipelineKey.depthStencil = info;
      enc->pipelineDirty = 1;
   }
}

// The reference and the two masks keep their low 8 bits, so 0x1FF and 0xFF are the same value.
// While the stencil test is off they are only stored, and their dirty bits wait in dynamicDirty.
void
VKRCommandEncoder_SetStencilReference(VKRCommandEncoder *enc, uint32_t value)
{
   if ((uint8_t)value != enc->stencilReference) {
      enc->stencilReference = (uint8_t)value;
      enc->dynamicDirty |= VKR_DYN_STENCIL_REFERENCE;
   }
}

void
VKRCommandEncoder_SetStencilWriteMask(VKRCommandEncoder *enc, uint32_t value)
{
   if ((uint8_t)value != enc->stencilWriteMask) {
      enc->stencilWriteMask = (uint8_t)value;
      enc->dynamicDirty |= VKR_DYN_STENCIL_WRITE_MASK;
   }
}

void
VKRCommandEncoder_SetStencilCompareMask(VKRCommandEncoder *enc, uint32_t value)
{
   if ((uint8_t)value != enc->stencilCompareMask) {
      enc->stencilCompareMask = (uint8_t)value;
      enc->dynamicDirty |= VKR_DYN_STENCIL_COMPARE_MASK;
   }
}

/*
 * Blend, bias and line state.
 */
void
VKRCommandEncoder_SetBlendState(VKRCommandEncoder *enc, const VKRBlendState *blendState)
{
   if (blendState == enc->blendState) {
      return;
   }
   enc->blendConstantsMask =
      blendState != nullptr && blendState->usesBlendConstants ? VKR_DYN_BLEND_CONSTANTS : 0;
   enc->blendState = blendState;
   enc->pipelineDirty = 1;
}

void
VKRCommandEncoder_SetBlendConstants(VKRCommandEncoder *enc, const float constants[4])
{
   if (memcmp(constants, enc->blendConstants, sizeof enc->blendConstants) != 0) {
      memcpy(enc->blendConstants, constants, sizeof enc->blendConstants);
      enc->dynamicDirty |= VKR_DYN_BLEND_CONSTANTS;
   }
}

// One changed value makes all three due, because vkCmdSetDepthBias takes them together.
void
VKRCommandEncoder_SetDepthBias(VKRCommandEncoder *enc, float constant, float clamp, float slope)
{
   const float values[3] = {constant, clamp, slope};
   for (uint32_t i = 0; i < 3; i++) {
      if (!VKRSameFloat(values[i], enc->depthBias[i])) {
         enc->depthBias[i] = values[i];
         enc->dynamicDirty |= VKR_DYN_DEPTH_BIAS;
      }
   }
}

// Fits the guest's width to the device and to the line mode in the key, so SetRasterizerState has
// to run first. A changed mode can give another result for the same guest width.
void
VKRCommandEncoder_SetLineWidth(VKRCommandEncoder *enc, float width)
{
   VKRDevice *dev = enc->dev;
   float lo = dev->props.limits.lineWidthRange[0];
   float hi = dev->props.limits.lineWidthRange[1];
   float g = dev->props.limits.lineWidthGranularity;
   float least;
   if (enc->pipelineKey.lineRasterizationMode ==
       VK_LINE_RASTERIZATION_MODE_RECTANGULAR_SMOOTH_EXT) {
      width += dev->smoothLineWidthAddend;
      least = lo;
   } else if (lo == 0.0f && dev->isIntel) {
      if (width < 1.0f + g) {
         width = 0.0f;
      }
      least = 0.0f;
   } else {
      least = 1.0f;
   }
   if (!(width >= least)) {
      width = least;   /* NaN too */
   }
   width = width <= hi ? width : hi;
   if (width != enc->lineWidth) {
      enc->lineWidth = width;
      enc->dynamicDirty |= VKR_DYN_LINE_WIDTH;
   }
}

// Packs both into one word, for a single comparison: factor in the upper half, pattern in the
// lower. The factor is stored counting from 0; ApplyPipelineState adds 1 when it sends it.
void
VKRCommandEncoder_SetLineStipple(VKRCommandEncoder *enc, uint32_t factor, uint32_t pattern)
{
   uint32_t value = (factor << 16) | (pattern & 0xFFFF);
   if (value != enc->lineStipple) {
      enc->lineStipple = value;
      enc->dynamicDirty |= VKR_DYN_LINE_STIPPLE;
   }
}

/*
 * Topology and multisampling.
 */
void
VKRCommandEncoder_SetTopology(VKRCommandEncoder *enc, uint32_t type, bool restartRequested)
{
   // Indexed by the guest type from 1 to 10. Entry 0 only fills the place of type 0, which the
   // range test below keeps out.
   static const uint8_t kTopology[11] = {
      0,
      VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST,
      VK_PRIMITIVE_TOPOLOGY_POINT_LIST,
      VK_PRIMITIVE_TOPOLOGY_LINE_LIST,
      VK_PRIMITIVE_TOPOLOGY_LINE_STRIP,
      VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP,
      VK_PRIMITIVE_TOPOLOGY_TRIANGLE_FAN,
      VK_PRIMITIVE_TOPOLOGY_LINE_LIST_WITH_ADJACENCY,
      VK_PRIMITIVE_TOPOLOGY_LINE_STRIP_WITH_ADJACENCY,
      VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST_WITH_ADJACENCY,
      VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP_WITH_ADJACENCY,
   };
   VKRDevice *dev = enc->dev;
   VKRPipelineKey *key = &enc->pipelineKey;
   int32_t topology = -1;
   uint8_t controlPoints = 0;
   if (type >= 1 && type <= 10) {
      topology = kTopology[type];
   } else if (type >= 11 && type <= 42) {
      // Type 11 is a patch of one control point and type 42 one of 32, hence type - 10. The
      // pass-through domain shader counts here too, which is how types such as 15 reach a geometry
      // shader as patches.
      if (key->modules[VKR_STAGE_DOMAIN] != VK_NULL_HANDLE) {
         topology = VK_PRIMITIVE_TOPOLOGY_PATCH_LIST;
         controlPoints = (uint8_t)(type - 10);
      } else if (key->modules[VKR_STAGE_GEOMETRY] != VK_NULL_HANDLE) {
         /* Patches fed straight to a geometry shader: the lists it can read. */
         switch (type) {
         case 11:
            topology = VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
            break;
         case 12:
            topology = VK_PRIMITIVE_TOPOLOGY_LINE_LIST;
            break;
         case 13:
            topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
            break;
         case 14:
            topology = VK_PRIMITIVE_TOPOLOGY_LINE_LIST_WITH_ADJACENCY;
            break;
         case 16:
            topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST_WITH_ADJACENCY;
            break;
         default:
            break;
         }
      } else {
         // With neither a domain nor a geometry shader to read the patch, each control point is
         // drawn as a point.
         topology = VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
      }
   }
   if (topology < 0) {
      /* Guest input that maps to nothing: the draws are skipped until it changes. */
      enc->topologyUnusable = 1;
      return;
   }
   enc->topologyUnusable = 0;
   bool restart;
   if (topology == VK_PRIMITIVE_TOPOLOGY_PATCH_LIST) {
      restart = restartRequested && dev->listRestartFeatures.primitiveTopologyPatchListRestart;
   } else {
      // Each set bit of the mask is a topology that may restart without a feature: the strips and
      // the fan (2, 4, 5, 7, 9). The lists 0, 1, 3, 6 and 8 are clear and need
      // primitiveTopologyListRestart. For a triangle strip, 0xFEB4 >> 4 is odd, so restart is
      // allowed.
      restart = restartRequested && (((0xFEB4u >> topology) & 1) ||
                                     dev->listRestartFeatures.primitiveTopologyListRestart);
   }
   if (key->topology != topology || key->primitiveRestartEnable != restart ||
       key->patchControlPoints != controlPoints) {
      key->topology = (uint8_t)topology;
      key->primitiveRestartEnable = restart;
      key->patchControlPoints = controlPoints;
      enc->pipelineDirty = 1;
   }
}

// Works out sample count and mask from the targets and the guest's forced count, so it has to run
// after the targets are set. It also writes rtSummary[8] and [9], which SelectGraphicsShaders
// hands to the pixel shader's key, so it belongs before that call.
void
VKRCommandEncoder_SetMultisampleState(VKRCommandEncoder *enc, bool multisampleEnable,
                                      uint32_t sampleMask, uint32_t forced)
{
   VKRPipelineKey *key = &enc->pipelineKey;
   // The second test finds values that are not powers of two: 6 & 5 is 4, so 6 is refused. 0
   // passes both tests and means that nothing is forced.
   if (forced > 16 || (forced & (forced - 1)) != 0) {
      /* Not a sample count Vulkan has: the guest's value is ignored. */
      forced = 0;
   }
   uint32_t s = enc->attachmentKey.samples != 0 ? enc->attachmentKey.samples : 1;
   uint32_t samples = s;
   bool enable = multisampleEnable || s < 2;
   // Cleared on each call, so that coverage from an earlier forced count does not reach a later
   // pixel shader key.
   enc->rtSummary[8] = enc->rtSummary[9] = 0;
   if (enc->targets.depthStencilView == nullptr) {
      // Without any attachment there is no sample count to match, so the forced count is free to
      // decide. A forced count of 8 ends with 8 samples and mask 0xFF; the guest's mask is
      // dropped.
      if (enc->targets.colorCount <= 0) {
         samples = forced != 0 ? forced : 1;
         sampleMask = UINT32_MAX;
      } else if (s > 1 && forced == 1) {
         // The sample count stays that of the target, which the pipeline must match; only the
         // multisample enable goes off.
         enable = false;
      } else if (s == 1 && forced > 1) {
         /* Target-independent rasterization. */
         samples = forced;
         if (!enc->dev->extensions.NV_framebuffer_mixed_samples) {
            // Keeps the mask bits of the forced samples, at most 16, split over two bytes. A
            // forced count of 4 with a full mask gives 0x0F and 0. The pipeline itself falls back
            // to one sample.
            uint32_t coverage = (uint32_t)(((1ull << forced) - 1) & sampleMask);
            enc->rtSummary[8] = (uint8_t)coverage;
            enc->rtSummary[9] = (uint8_t)(coverage >> 8);
            if (!loggedTIR) {
               loggedTIR = true;
               Log_Info("Vulkan Renderer: TIR unsupported, ForcedSampleCount=%d.\n", (int)forced);
            }
            samples = 1;
         }
      }
   }
   // Bits above the sample count have no effect but would make equal states differ in the key.
   // With 4 samples a full mask is stored as 0xF. The shift is 64 bits wide, so that a count of 32
   // stays defined.
   sampleMask &= (uint32_t)((1ull << samples) - 1);
   if (key->multisampleEnable != enable || key->sampleMask != sampleMask ||
       key->rasterizationSamples != samples) {
      key->multisampleEnable = enable;
      key->sampleMask = sampleMask;
      key->rasterizationSamples = (uint8_t)samples;
      enc->pipelineDirty = 1;
   }
}

/*
 * Shader variants.
 */
void
VKRCommandEncoder_BindStageVariant(VKRCommandEncoder *enc, uint32_t stage,
                                   VKRShaderVariant *variant)
{
   VERIFY(stage < VKR_GRAPHICS_STAGES);
   if (enc->stageVariants[stage] == variant) {
      return;
   }
   VKRPipelineKey *key = &enc->pipelineKey;
   uint8_t bit = (uint8_t)(1u << stage);
   enc->descriptorDirty |= bit;
   enc->descriptorRebind = kAllStages;
   // The stage's bits and range are cleared first and set again only if the new variant needs
   // them. A range left from the old variant would stay in the key and be pushed at the next draw.
   key->pushConstantStages &= (uint8_t)~bit;
   enc->constantStages &= (uint8_t)~bit;
   key->pushRanges[stage] = {0, 0};
   if (variant != nullptr) {
      if (variant->usesLegacyConstants) {
         enc->constantStages |= bit;
      }
      if (variant->key.pushKinds != 0) {
         key->pushConstantStages |= bit;
         key->pushRanges[stage] = {variant->key.pushOffset, variant->key.pushSize};
      }
   }
   key->modules[stage] = variant != nullptr ? variant->module : VK_NULL_HANDLE;
   enc->stageVariants[stage] = variant;
   enc->pipelineDirty = 1;
}

// Without the early return of BindStageVariant: binding the same variant again still marks its
// descriptors dirty and the pipeline for rebinding. The graphics key is not touched, since compute
// pipelines belong to their variants.
void
VKRCommandEncoder_BindComputeVariant(VKRCommandEncoder *enc, VKRShaderVariant *variant)
{
   uint8_t bit = 1u << VKR_STAGE_COMPUTE;
   enc->stageVariants[VKR_STAGE_COMPUTE] = variant;
   enc->constantStages &= (uint8_t)~bit;
   if (variant != nullptr && variant->usesLegacyConstants) {
      enc->constantStages |= bit;
   }
   enc->descriptorDirty |= bit;
   enc->computeRebind = 1;
}

// Sets all five drawing stages, so that no hull, domain or geometry shader bound earlier takes
// part in a draw meant for these two alone.
void
VKRCommandEncoder_BindVertexPixelVariants(VKRCommandEncoder *enc,
                                          VKRShaderVariant *vertexVariant,
                                          VKRShaderVariant *pixelVariant)
{
   VKRCommandEncoder_BindStageVariant(enc, VKR_STAGE_VERTEX, vertexVariant);
   VKRCommandEncoder_BindStageVariant(enc, VKR_STAGE_FRAGMENT, pixelVariant);
   VKRCommandEncoder_BindStageVariant(enc, VKR_STAGE_HULL, nullptr);
   VKRCommandEncoder_BindStageVariant(enc, VKR_STAGE_DOMAIN, nullptr);
   VKRCommandEncoder_BindStageVariant(enc, VKR_STAGE_GEOMETRY, nullptr);
}

/*
 * The draw-time step.
 */
namespace {

/* The stream the last stage before the rasterizer sends on, from its stream-output record. */
uint8_t
VKRRasterizedStream(const VKRCommandEncoder *enc)
{
   static const uint32_t kPreRaster[] = {VKR_STAGE_GEOMETRY, VKR_STAGE_DOMAIN, VKR_STAGE_VERTEX};
   for (uint32_t s : kPreRaster) {
      const VKRShaderVariant *v = enc->stageVariants[s];
      if (v != nullptr) {
         return v->key.streamOut != nullptr ? v->key.streamOut->rasterizedStream : 0;
      }
   }
   return 0;
}

// Only the vertex stage is required; a missing fragment stage is fine, as in a depth-only pass.
// The test runs only when the pipeline is dirty, which suffices because BindStageVariant marks it
// so on every change.
bool
VKRStagesUsable(const VKRCommandEncoder *enc)
{
   if (enc->stageVariants[VKR_STAGE_VERTEX] == nullptr) {
      return false;
   }
   for (uint32_t s = 0; s < VKR_GRAPHICS_STAGES; s++) {
      const VKRShaderVariant *v = enc->stageVariants[s];
      if (v != nullptr && v->module == VK_NULL_HANDLE) {
         return false;   /* a refused translation */
      }
   }
   /* Patches are tessellated by both stages or not drawn: Vulkan has no half of it. */
   const VKRPipelineKey &key = enc->pipelineKey;
   if (key.patchControlPoints != 0 &&
       (key.modules[VKR_STAGE_HULL] == VK_NULL_HANDLE ||
        key.modules[VKR_STAGE_DOMAIN] == VK_NULL_HANDLE)) {
      return false;
   }
   return true;
}

// Indexed by stage number, so the order must match the VKR_STAGE constants: pushRanges and
// pushConstantStages use the same index.
const VkShaderStageFlagBits kPushStageFlags[VKR_GRAPHICS_STAGES] = {
   VK_SHADER_STAGE_VERTEX_BIT, VK_SHADER_STAGE_FRAGMENT_BIT, VK_SHADER_STAGE_GEOMETRY_BIT,
   VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT, VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT,
};

}  // namespace

// Brings the stored state to cmd just before a draw. False means that the draw must be skipped;
// the dynamic dirty bits are then untouched and reach the command buffer with the next draw that
// succeeds. The pipeline comes first, because a null one ends the call before anything else is
// recorded.
bool
VKRCommandEncoder_ApplyPipelineState(VKRCommandEncoder *enc, VkCommandBuffer cmd,
                                     const uint8_t *pushConstants)
{
   VKRPipelineKey *key = &enc->pipelineKey;
   if (enc->topologyUnusable) {
      Log_WarningThrottled(&unusableThrottle,
                           "Vulkan Renderer: draw skipped, its primitive type has no topology\n");
      return false;
   }
   if (enc->pipelineDirty) {
      // pipelineDirty stays set on this path, so the stages are looked at again at the next draw.
      if (!VKRStagesUsable(enc)) {
         Log_WarningThrottled(&unusableThrottle,
                              "Vulkan Renderer: draw skipped, a bound stage has no module\n");
         return false;
      }
      const VKRShaderVariant *fragment = enc->stageVariants[VKR_STAGE_FRAGMENT];
      const VKRBlendState *blend = enc->blendState;
      uint8_t samples = enc->attachmentKey.samples;
      // The fields filled from here on depend on several setters at once (targets, blend state,
      // fragment shader), so they are worked out once per new pipeline and not in each setter.
      key->centerSampleLocations = enc->rtSummary[13] && samples > 1;
      key->alphaToCoverageEnable = blend != nullptr ? blend->alphaToCoverage : 0;
      key->sampleShadingEnable = fragment != nullptr && fragment->shader->scan.perSampleInput;
      key->rasterizationStream = VKRRasterizedStream(enc);
      uint32_t outputs = fragment != nullptr ? fragment->shader->fragmentOutputs : 0;
      uint32_t dstAlpha = blend != nullptr ? blend->dstAlphaMask : 0;
      uint32_t colorCount = enc->targets.colorCount > 0 ? (uint32_t)enc->targets.colorCount : 0;
      VKRPipelineKey_SetBlend(key, enc->blendState, dstAlpha & enc->noAlphaMask,
                              enc->rtSummary[11], outputs, colorCount);
      memcpy(key->colorFormats, enc->attachmentKey.colorFormats, sizeof key->colorFormats);
      key->depthFormat = enc->attachmentKey.depthFormat;
      key->attachmentSamples = samples;

      bool hit;
      VKRPipeline_Create(enc->dev, &enc->pipelineCache, key, enc->targets.renderPass,
                         &enc->pipeline, &enc->pipelineLayout, &hit);
      if (enc->pipeline != VK_NULL_HANDLE) {
         VK.CmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, enc->pipeline);
      }
      // Cleared even when creation failed. The same key is then not tried again at each draw; the
      // null test below skips the draws until some setter marks the pipeline dirty.
      enc->pipelineDirty = 0;
      enc->pipelineRebind = 0;
   } else if (enc->pipelineRebind) {
      if (enc->pipeline != VK_NULL_HANDLE) {
         VK.CmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, enc->pipeline);
      }
      enc->pipelineRebind = 0;
   }
   if (enc->pipeline == VK_NULL_HANDLE) {
      Log_WarningThrottled(&unusableThrottle,
                           "Vulkan Renderer: draw skipped, its pipeline could not be created\n");
      return false;
   }

   // A reference, so that the bits cleared below are cleared in the encoder itself.
   uint32_t &dirty = enc->dynamicDirty;
   uint32_t count = key->viewportCount;
   if (dirty & VKR_DYN_VIEWPORT) {
      VK.CmdSetViewport(cmd, 0, count, enc->viewports);
   }
   if (dirty & VKR_DYN_SCISSOR) {
      VK.CmdSetScissor(cmd, 0, count, enc->scissors);
   }
   if (dirty & VKR_DYN_DEPTH_BIAS) {
      VK.CmdSetDepthBias(cmd, enc->depthBias[0], enc->depthBias[1], enc->depthBias[2]);
   }
   dirty &= ~(uint32_t)(VKR_DYN_VIEWPORT | VKR_DYN_SCISSOR | VKR_DYN_DEPTH_BIAS);
   // Sent only if the bound blend state reads the constants. Otherwise the bit stays set and the
   // values follow when such a state is bound.
   if ((dirty & VKR_DYN_BLEND_CONSTANTS) && (enc->blendConstantsMask & VKR_DYN_BLEND_CONSTANTS)) {
      VK.CmdSetBlendConstants(cmd, enc->blendConstants);
      dirty &= ~(uint32_t)VKR_DYN_BLEND_CONSTANTS;
   }
   if ((dirty & VKR_DYN_CULL_MODE) && (enc->extDynamicStateMask & VKR_DYN_CULL_MODE)) {
      VK.CmdSetCullModeEXT(cmd, enc->cullMode);
   }
   if ((dirty & VKR_DYN_FRONT_FACE) && (enc->extDynamicStateMask & VKR_DYN_FRONT_FACE)) {
      VK.CmdSetFrontFaceEXT(cmd, static_cast<VkFrontFace>(enc->frontFace));
   }
   if (key->depthStencil.stencilTestEnable) {
      /* Off, the values wait: they reach the buffer at the first draw that tests. */
      if (dirty & VKR_DYN_STENCIL_REFERENCE) {
         VK.CmdSetStencilReference(cmd, VK_STENCIL_FACE_FRONT_AND_BACK, enc->stencilReference);
      }
      if (dirty & VKR_DYN_STENCIL_WRITE_MASK) {
         VK.CmdSetStencilWriteMask(cmd, VK_STENCIL_FACE_FRONT_AND_BACK, enc->stencilWriteMask);
      }
      if (dirty & VKR_DYN_STENCIL_COMPARE_MASK) {
         VK.CmdSetStencilCompareMask(cmd, VK_STENCIL_FACE_FRONT_AND_BACK,
                                     enc->stencilCompareMask);
      }
      dirty &= ~(uint32_t)(VKR_DYN_STENCIL_REFERENCE | VKR_DYN_STENCIL_WRITE_MASK |
                           VKR_DYN_STENCIL_COMPARE_MASK);
   }
   // Dropped whether sent or not: where extDynamicStateMask lacks these states they are no
   // commands, and the key can carry the values through staticRasterMask.
   dirty &= ~(uint32_t)(VKR_DYN_CULL_MODE | VKR_DYN_FRONT_FACE);
   if (dirty & VKR_DYN_LINE_WIDTH) {
      VK.CmdSetLineWidth(cmd, enc->lineWidth);
      dirty &= ~(uint32_t)VKR_DYN_LINE_WIDTH;
   }
   // Waits while the pipeline draws without stipple. A stored 0x0002F0F0 is sent as factor 3 with
   // pattern 0xF0F0; Vulkan counts the factor from 1.
   if ((dirty & VKR_DYN_LINE_STIPPLE) && key->lineStippleEnable) {
      VK.CmdSetLineStippleEXT(cmd, (enc->lineStipple >> 16) + 1, enc->lineStipple & 0xFFFF);
      dirty &= ~(uint32_t)VKR_DYN_LINE_STIPPLE;
   }

   // pushConstants is one block for all stages, and each stage's range is found in it at the same
   // offset it has in the layout. A null block pushes nothing.
   if (pushConstants != nullptr) {
      for (uint32_t s = 0; s < VKR_GRAPHICS_STAGES; s++) {
         const VKRPushRangeKey &r = key->pushRanges[s];
         if (((key->pushConstantStages >> s) & 1) && r.size != 0) {
            VK.CmdPushConstants(cmd, enc->pipelineLayout, kPushStageFlags[s], r.offset, r.size,
                                pushConstants + r.offset);
         }
      }
   }
   return true;
}

/*
 * Shader selection: the variant of each bound guest shader for the
 * current state, with the pass-through stages that let a geometry shader
 * read patches it has no topology for.
 */
namespace {

bool loggedNoPatchSlot;

/* The encoder's own pass-through shader of a tessellation stage and its one variant. */
VKRShaderVariant *
VKRPassThroughVariant(VKRCommandEncoder *enc, uint32_t stage)
{
   bool hull = stage == URGO_STAGE_HULL;
   VKRShader **shader = hull ? &enc->passHullShader : &enc->passDomainShader;
   VKRShaderVariant **variant = hull ? &enc->passHullVariant : &enc->passDomainVariant;
   if (*shader == nullptr) {
      uint32_t *words = hull ? UrgoShaders_HullPassthrough() : UrgoShaders_DomainPassthrough();
      *shader = VKRShader_Create(enc->dev, stage, 0, words, nullptr);
      UrgoProgram_Free(words);
      if (*shader == nullptr) {
         return nullptr;
      }
   }
   if (*variant == nullptr) {
      VKRShaderKey key;
      if (hull) {
         VKRShader_EmptyHullKey(&key);
      } else {
         VKRShader_EmptyKey(&key);
      }
      *variant = VKRShaderTranslateURGOToSPIRV(enc->dev, *shader, &key);
   }
   return *variant;
}

// True if the rasterizer gets points: a point list, or triangles in point fill mode. A geometry
// shader's output type overrides the guest's topology. The numbers are guest types as in
// SetTopology, where 1, 5 and 6 are the triangle list, strip and fan.
bool
VKRRasterizesPoints(const VKRShader *gs, uint32_t fillMode, uint32_t topology)
{
   enum { kGSPoints = 0, kGSTriangleStrip = 2 };
   bool pointFill = fillMode == 1;
   if (gs != nullptr) {
      return gs->scan.gsOutputTopology == kGSPoints ||
             (pointFill && gs->scan.gsOutputTopology == kGSTriangleStrip);
   }
   return topology == 2 || (pointFill && (topology == 1 || topology == 5 || topology == 6));
}

}  // namespace

// Translates each bound guest shader for the current state and binds the results, null for the
// stages not in use. It reads the depth-stencil key and rtSummary, so SetDepthStencilState and
// SetMultisampleState go first; SetTopology goes after it, since it looks at the modules bound
// here. A failed translation shows up at the draw as a missing stage.
void
VKRCommandEncoder_SelectGraphicsShaders(VKRCommandEncoder *enc, Shim3DContext *shimContext,
                                        VKRShader *vs, VKRShader *hs, VKRShader *ds,
                                        VKRShader *gs, VKRShader *ps)
{
   VKRDevice *dev = enc->dev;
   // Without a context the defaults are solid fill (3), a triangle list (1) and no stream output.
   const Shim3DState *st = shimContext != nullptr ? &shimContext->state : nullptr;
   uint32_t fillMode = st != nullptr ? st->rs.fillMode : 3;
   uint32_t topology = st != nullptr ? st->topology : 1;
   const VKRStreamOutput *so =
      st != nullptr ? static_cast<const VKRStreamOutput *>(st->streamOut) : nullptr;

   uint32_t pointMode = 0;
   const VkPipelineDepthStencilStateCreateInfo &dsKey = enc->pipelineKey.depthStencil;
   // Points need a size only if something is rasterized, so a rasterized stream of 4 or more
   // counts as none, and there must be a pixel shader or a depth or stencil test to see the
   // result. Mode 2 says that the last shader writes a size itself, mode 1 that it does not.
   if (VKRRasterizesPoints(gs, fillMode, topology) && (so == nullptr || so->rasterizedStream < 4) &&
       (ps != nullptr || dsKey.depthTestEnable || dsKey.stencilTestEnable)) {
      const VKRShader *last = gs != nullptr ? gs : vs;
      pointMode = last != nullptr && last->writesPointSize ? 2 : 1;
   } else if (gs == nullptr && topology == 2) {
      /*
       * Vulkan wants the size of a point list written by the vertex stage
       * even when the rasterizer discards it, as in a stream-output pass.
       */
      pointMode = vs != nullptr && !vs->writesPointSize ? 1 : 0;
   }
   enc->pointMode = (uint8_t)pointMode;

   int32_t patchSlot = -1;
   enc->gsPatchEmulation = 0;
   // Patch types 11 to 14 and 16 are left out because SetTopology gives a geometry shader a plain
   // list for them. The others, such as 15 with five control points, need the pass-through
   // tessellation stages and an extra slot.
   if (hs == nullptr && ds == nullptr && gs != nullptr && topology >= 15 && topology <= 42 &&
       topology != 16) {
      /* Past the guest's views, which start at the first UA slot. */
      uint32_t slot = (enc->uavStartSlot > 7 ? 0u : enc->uavStartSlot) + enc->uavSlotCount;
      if (slot < 64) {
         patchSlot = (int32_t)slot;
         enc->gsPatchEmulation = 1;
      } else if (!loggedNoPatchSlot) {
         loggedNoPatchSlot = true;
         Log_Info("Vulkan Renderer: No slot left for GS patch primitive emulation.\b");
      }
   }

   // One running offset goes through the key builders from vertex to pixel. The order of the calls
   // below therefore matters: a stage translated earlier or later would see another offset.
   uint32_t pushOffset = 0;
   VKRShaderKey key;

   VKRShaderVariant *vv = nullptr;
   if (vs != nullptr) {
      const VKRExcessVertexData &ex = enc->excessVertexData;
      uint8_t codes[32];
      for (uint32_t i = 0; i < 32; i++) {
         // The key builder takes byte codes and 32-bit distinct slots, while the encoder stores
         // other widths; hence the two copies.
         codes[i] = (uint8_t)enc->vertexFetchCodes[i];
      }
      uint32_t distinct[8];
      for (uint32_t i = 0; i < 8; i++) {
         distinct[i] = ex.distinctSlot[i];
      }
      const VKRShader *next = hs != nullptr ? hs : gs != nullptr ? gs : ps;
      VKRShader_VertexKey(dev, vs, next, st, codes, enc->vertexFetchMask, enc->vertexFetchFlags,
                          gs != nullptr ? 0 : pointMode, &pushOffset, patchSlot, ex.count, ex.reg,
                          ex.slot, distinct, ex.perVertex, ex.stepRate, &key);
      vv = VKRShaderTranslateURGOToSPIRV(dev, vs, &key);
   }
   VKRCommandEncoder_BindStageVariant(enc, VKR_STAGE_VERTEX, vv);

   VKRShaderVariant *hv = nullptr;
   if (hs != nullptr) {
      VKRShader_HullKey(dev, hs, vs, ds, st, &pushOffset, &key);
      hv = VKRShaderTranslateURGOToSPIRV(dev, hs, &key);
   } else if (enc->gsPatchEmulation) {
      hv = VKRPassThroughVariant(enc, URGO_STAGE_HULL);
   }
   VKRCommandEncoder_BindStageVariant(enc, VKR_STAGE_HULL, hv);

   VKRShaderVariant *dv = nullptr;
   if (ds != nullptr) {
      // The domain key is built from the hull variant, so the hull shader has to be translated
      // before this point.
      VKRShader_DomainKey(dev, ds, hv, gs != nullptr ? gs : ps, st, pointMode, &pushOffset, &key);
      dv = VKRShaderTranslateURGOToSPIRV(dev, ds, &key);
   } else if (enc->gsPatchEmulation) {
      dv = VKRPassThroughVariant(enc, URGO_STAGE_DOMA);
   }
   VKRCommandEncoder_BindStageVariant(enc, VKR_STAGE_DOMAIN, dv);

   VKRShaderVariant *gv = nullptr;
   if (gs != nullptr) {
      VKRShader_GeometryKey(dev, gs, ds != nullptr ? ds : vs, ps, st, pointMode, &pushOffset,
                            patchSlot, &key);
      gv = VKRShaderTranslateURGOToSPIRV(dev, gs, &key);
   }
   VKRCommandEncoder_BindStageVariant(enc, VKR_STAGE_GEOMETRY, gv);

   VKRShaderVariant *pv = nullptr;
   if (ps != nullptr) {
      // The pixel shader is matched to the nearest bound guest stage before it: geometry, then
      // domain, then vertex.
      const VKRShader *previous = gs != nullptr ? gs : ds != nullptr ? ds : vs;
      VKRShader_PixelKey(dev, ps, previous, st,
                         reinterpret_cast<const VKRRenderTargetSummary *>(enc->rtSummary),
                         &pushOffset, &key);
      pv = VKRShaderTranslateURGOToSPIRV(dev, ps, &key);
   }
   VKRCommandEncoder_BindStageVariant(enc, VKR_STAGE_FRAGMENT, pv);
}

// Finds the variant for the current state and makes its pipeline at first use; later calls find it
// in the variant. The sampler kind of the compute stage is read for the set layout, so it has to
// be settled before. A null cs leaves the present binding alone.
void
VKRCommandEncoder_SelectComputeShader(VKRCommandEncoder *enc, Shim3DContext *shimContext,
                                      VKRShader *cs)
{
   if (cs == nullptr) {
      return;
   }
   VKRDevice *dev = enc->dev;
   VKRShaderKey key;
   VKRShader_ComputeKey(dev, cs, shimContext != nullptr ? &shimContext->state : nullptr, &key);
   VKRShaderVariant *v = VKRShaderTranslateURGOToSPIRV(dev, cs, &key);
   // Both tests are needed. A variant whose pipeline failed has neither pipeline nor module, so it
   // is not tried again and ends as null below.
   if (v != nullptr && v->pipeline == VK_NULL_HANDLE && v->module != VK_NULL_HANDLE) {
      VKRDescriptorLayout *layout =
         VKRCommandEncoder_GetStageSetLayout(enc, v, enc->samplerKind[VKR_STAGE_COMPUTE]);
      VkDescriptorSetLayout setLayout =
         layout != nullptr ? layout->layout : dev->emptyDescriptorSetLayout;
      VkResult r = VKRPipeline_CreateCompute(dev, v->module, setLayout, v->key.pushSize,
                                             &v->pipeline, &v->pipelineLayout);
      /* The pipeline holds what it needs: the module is not kept. */
      VK.DestroyShaderModule(dev->device, v->module, VK.allocator);
      v->module = VK_NULL_HANDLE;
      if (r != VK_SUCCESS) {
         v->pipeline = VK_NULL_HANDLE;
      }
   }
   // A variant without a pipeline is bound as null, so that stageVariants never offers one from
   // here that cannot be dispatched.
   if (v != nullptr && v->pipeline == VK_NULL_HANDLE) {
      v = nullptr;
   }
   VKRCommandEncoder_BindComputeVariant(enc, v);
}
