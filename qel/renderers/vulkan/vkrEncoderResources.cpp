/*
 * vkrEncoderResources.cpp --
 *
 *    What shaders read and write, as the command encoder keeps it:
 *    shader-resource views and samplers per stage, UA views, the guest's
 *    constant buffers and the pool the encoder fills with legacy constants
 *    and extra-constant blocks. Before a draw or dispatch every bound view
 *    is checked against what the shader declares (a mismatch reads a
 *    dummy), surfaces are moved into their usages, pending UAV counters
 *    are written and one descriptor set per dirty stage is allocated and
 *    written.
 */
#include "vkrCommandEncoder.h"
#include "vkrDescriptors.h"
#include "vkrFormat.h"
#include "vkrRenderOps.h"
#include "vkrSampler.h"
#include "vkrShader.h"
#include "vkrSurface.h"
#include "vkrView.h"

#include <string.h>

#include "log.h"
#include "qelMemMgr.h"
#include "shimInt.h"
#include "stateFFPKey.h"
#include "svga3dNames.h"
#include "svga3dSurface.h"
#include "vkrUsage.h"
#include "vm_assert.h"

namespace {

// kAllStages has one bit for each of the six stages in descriptorDirty. Constant kinds 0 to 3 come
// from the guest's state and kind 4 is the encoder's own block, so kExtraKind also ends the loop
// over kinds. kNoCounterValue in a view's counterValue means that no counter write is pending.
enum { kAllStages = 0x3F, kLegacyStages = 3, kFloatStoreRegs = 256, kIntStoreRegs = 16,
       kLegacyKinds = 4, kExtraKind = 4, kNoCounterValue = 0xFFFFFFFFu };

// Separate throttle state per message, so a flood of one kind does not use up the allowance of
// another.
uint32_t vkrMissingThrottle;
uint32_t vkrMismatchThrottle;
uint32_t vkrCompareThrottle;
uint32_t vkrPoolThrottle;

// With the nullDescriptor feature Vulkan accepts VK_NULL_HANDLE in a descriptor and reads through
// it return zeros. Without it each declared slot needs a real object, which decides what
// VKRSubstituteView returns.
bool
VKRNullDescriptors(const VKRDevice *dev)
{
   return dev->robustness2Features.nullDescriptor != VK_FALSE;
}

VkCommandBuffer
VKRCmd(VKRCommandEncoder *enc)
{
   return VKRCommandEncoder_GetCommandBuffer(enc)->cmdBuffer;
}

// The number of the command buffer being recorded. Stored in a surface's lastUse it is later
// compared with completedSeq: a surface stamped 42 is still in use while completedSeq is 41.
uint64_t
VKRSeq(VKRCommandEncoder *enc)
{
   return VKRCommandEncoder_GetCommandBuffer(enc)->seq;
}

/*
 * The view dimension a resource dimension accepts; -1 for the two raw
 * kinds, which are checked by view format instead, -2 for an undeclared
 * slot.
 */
int32_t
VKRAcceptedViewDimension(uint32_t resourceDimension)
{
   // The results from 0 up are the numbers view->dimension holds, so VKRViewFits can compare them
   // directly. Arrays, multisampled and plain textures of one shape share a number, so a 2D view
   // fits a slot declared as a 2D array here.
   switch (resourceDimension) {
   case URGO_DIM_UNKNOWN: return -2;
   case URGO_DIM_1D: case URGO_DIM_1DARRAY: return 1;
   case URGO_DIM_2D: case URGO_DIM_2DARRAY: case URGO_DIM_2DMS: case URGO_DIM_2DMSARRAY: return 2;
   case URGO_DIM_3D: return 3;
   case URGO_DIM_CUBE: case URGO_DIM_CUBEARRAY: return 4;
   case URGO_DIM_BUFFER: return 0;
   case URGO_DIM_RAW_BUFFER: case URGO_DIM_STRUCTURED_BUFFER: return -1;
   default: NOT_IMPLEMENTED();
   }
}

bool
VKRViewFits(const VKRView *view, uint32_t resourceDimension)
{
   // Callers must sort out an undeclared slot first: its -2 is negative like the raw kinds' -1 and
   // would fall through to the format test below.
   int32_t want = VKRAcceptedViewDimension(resourceDimension);
   if (want >= 0) {
      return (int32_t)view->dimension == want;
   }
   return resourceDimension == URGO_DIM_RAW_BUFFER ? view->format == SVGA3D_R32_TYPELESS
                                                   : view->format == SVGA3D_BUFFER;
}

/* What a refused or missing view reads instead. */
VKRView *
VKRSubstituteView(VKRDevice *dev, uint32_t resourceDimension)
{
   // A null result is a usable answer, not a failure: it is returned just when the device takes
   // null descriptors. Otherwise the dummy has to match the declared dimension, as Vulkan requires
   // of any view a shader reads.
   return VKRNullDescriptors(dev) ? nullptr : VKRDevice_GetDummyView(dev, resourceDimension);
}

void
VKRMoveView(VKRCommandEncoder *enc, VKRView *view, uint32_t usage)
{
   // A view with a shadow image is sampled from that image, so the shadow is what moves into the
   // usage and the surface keeps its own. The copy comes first, then the render pass ends, because
   // an arbitrary layout change is not allowed inside one.
   if (view->shadowImage != VK_NULL_HANDLE) {
      VKRCommandEncoder_CopyThroughTempBuffer(enc, view, true);
      VKRCommandEncoder_EndRenderPass(enc);
      VKRCommandEncoder_TransitionShadowImage(enc, view->shadowImage, &view->shadowUsage, usage);
      // This path never reaches TransitionSurface, so the surface's use in the current command
      // buffer is recorded by hand.
      if (view->surface != nullptr) {
         view->surface->lastUse = VKRSeq(enc);
      }
      return;
   }
   VKRCommandEncoder_TransitionSurface(enc, view->surface, usage);
}

/* A pool buffer for the next constants: an empty slot, an idle buffer, or slot 0 after a wait. */
void
VKRNextPoolBuffer(VKRCommandEncoder *enc)
{
   // pick equal to VKR_CONSTANT_POOL_BUFFERS means nothing found yet; both loops stop as soon as
   // it changes. Buffers are created on demand, so the encoder waits for the GPU only once all
   // slots are filled and all are busy.
   VKRConstantPool *pool = &enc->constantPool;
   uint32_t pick = VKR_CONSTANT_POOL_BUFFERS;
   for (uint32_t i = 0; i < VKR_CONSTANT_POOL_BUFFERS && pick == VKR_CONSTANT_POOL_BUFFERS; i++) {
      if (pool->buffers[i] == nullptr) {
         pool->buffers[i] = VKRCommandEncoder_CreateInternalBuffer(
            enc->dev, VKR_CONSTANT_POOL_BUFFER_BYTES, VKR_BIND_CB);
         VERIFY(pool->buffers[i] != nullptr);
         pick = i;
      }
   }
   for (uint32_t i = 0; i < VKR_CONSTANT_POOL_BUFFERS && pick == VKR_CONSTANT_POOL_BUFFERS; i++) {
      // A buffer is idle once the last command buffer that used it has completed: lastUse 41 with
      // completedSeq 41 may be overwritten, lastUse 42 may not. UploadConstants keeps lastUse
      // current for this test.
      if (pool->buffers[i]->lastUse <= enc->completedSeq) {
         pick = i;
      }
   }
   if (pick == VKR_CONSTANT_POOL_BUFFERS) {
      VKRCommandEncoder_Finish(enc, 0);
      pick = 0;
   }
   pool->current = pick;
   // The arena starts afresh on the chosen buffer. It is given the device's uniform offset
   // alignment because the offsets it hands out go straight into uniform buffer descriptors.
   VKRUploadArena_Init(&pool->arena, enc->dev, pool->buffers[pick],
                       (uint32_t)enc->dev->props.limits.minUniformBufferOffsetAlignment);
}

/* The registers of one constant kind of a stage; zeros where the context's stores end. */
void
VKRBuildConstants(VKRCommandEncoder *enc, const Shim3DState *ctx, uint32_t stage, uint32_t kind,
                  const VKRShaderVariant *v, uint32_t g, float (*data)[4])
{
   // The caller passes data zeroed, so each early return below and each register past the end of a
   // store leaves zeros. The store exists only for the first three stages and only when the
   // context has legacy state.
   const StateRefShaderConsts *store =
      ctx != nullptr && ctx->legacy != nullptr && stage < kLegacyStages
         ? &ctx->legacy->shaderConsts[stage] : nullptr;
   switch (kind) {
   case 0: {
      if (store == nullptr) {
         return;
      }
      // A shader may declare more registers than the store holds: with g = 300, 256 are copied and
      // the last 44 stay zero.
      uint32_t n = g < kFloatStoreRegs ? g : kFloatStoreRegs;
      memcpy(data, store->floats, n * 16);
      /* A fixed-function vertex program's immediates stand in for the guest's values. */
      const Shim3DFFPEntry *ffp = stage == 0 ? ShimContext_CurrentProgram(0) : nullptr;
      // The immediates apply only while the bound vertex shader is the fixed-function program
      // itself; a guest shader keeps its own values. They are written after the store's floats so
      // that they win, and registers at or past n are skipped to stay inside data.
      if (ffp != nullptr && ffp->shaderId == ctx->shaders[0].id && ffp->refs.immediates != nullptr) {
         for (uint32_t i = 0; i < ffp->refs.immediateCount; i++) {
            const StateRefImmediate *imm = &ffp->refs.immediates[i];
            if (imm->reg < n) {
               memcpy(data[imm->reg], imm->values, 16);
            }
         }
      }
      return;
   }
   case 1: {
      if (ctx == nullptr) {
         return;
      }
      // These values lie in the context itself, not in the legacy store, so they are copied even
      // when the context has no legacy state.
      uint32_t n = g < (uint32_t)SHIM3D_NUM_STATE_REFS ? g : (uint32_t)SHIM3D_NUM_STATE_REFS;
      memcpy(data, ctx->stateRefConstants[stage], n * 16);
      return;
   }
   case 2: {
      if (store == nullptr) {
         return;
      }
      // Each bool takes a whole register, with its word in the first component and zeros in the
      // other three. The bits are copied rather than converted, so the float type of data does not
      // change them.
      for (uint32_t i = 0; i < g && i < kIntStoreRegs; i++) {
         uint32_t word = store->bools[i];
         memcpy(&data[i][0], &word, 4);
      }
      return;
   }
   case 3:
      if (store != nullptr) {
         memcpy(data, store->ints, (g < kIntStoreRegs ? g : kIntStoreRegs) * 16);
      }
      return;
   default:
      break;
   }

   /* The extra-constant block, group by group. */
   VKRDevice *dev = enc->dev;
   const VKRShader *shader = v->shader;
   const VKRShaderKey *key = &v->key;
   // Group positions are register numbers while most of the writes below go word by word, hence
   // the factor 4: slot 5 of a group at register 2 is word 13, the second component of register 3.
   // A negative position means the variant has no such group.
   uint32_t *words = reinterpret_cast<uint32_t *>(data);
   int32_t at = VKRShader_ExtraConstantGroup(dev, v, VKR_EXTRA_CB_SIZES);
   if (at >= 0 && shader->dynCbMask != 0) {
      // The mask is known to be non-zero here, which __builtin_clz needs. A mask of binary 1001
      // gives highest 3, and slots 0 to 3 are all written, so a slot's place depends on its number
      // and not on the mask.
      uint32_t highest = 31u - (uint32_t)__builtin_clz(shader->dynCbMask);
      for (uint32_t slot = 0; slot <= highest && (uint32_t)at * 4 + slot < g * 4; slot++) {
         // Sizes are given in 16-byte registers: a 256-byte buffer is stored as 16, an unbound one
         // as 0. cbSizes must therefore be up to date before this block is built.
         words[at * 4 + slot] = enc->cbSizes[stage][slot] / 16;
      }
   }
   at = VKRShader_ExtraConstantGroup(dev, v, VKR_EXTRA_MIN_LOD);
   if (at >= 0) {
      uint32_t n = 0;
      for (uint32_t r = 0; r < shader->resourceCount && r < VKR_SRV_SLOTS; r++) {
         // Values are packed in the order of the flagged resources: with bits set for resources 1
         // and 4, they land in words 0 and 1 of the group. n advances even when there is no view
         // or no room, or later resources would shift into the wrong word.
         if (!VKRShaderKey_ViewBit(key, VKR_VIEWBITS_MINLOD, r)) {
            continue;
         }
         const VKRView *view = enc->effectiveViews[stage][r];
         // The surface's clamp counts from its own mip 0, the shader's from the first mip of the
         // view: minLod 3 on a view starting at mip 1 gives 2.0. The views used are those
         // PrepareShaderResources chose last, so a replaced view does not contribute its clamp.
         float clamp = view != nullptr && view->surface != nullptr
                          ? view->surface->minLod - (float)view->firstMip : 0.0f;
         if ((uint32_t)at * 4 + n < g * 4) {
            memcpy(&words[at * 4 + n], &clamp, 4);
         }
         n++;
      }
   }
   at = VKRShader_ExtraConstantGroup(dev, v, VKR_EXTRA_UAV_SLICES);
   if (at >= 0) {
      uint32_t n = 0;
      for (uint32_t u = 0; u < VKR_UAV_SLOTS; u++) {
         if ((key->uav3DSlices & (1ull << u)) == 0) {
            continue;
         }
         // uavMask-style bits count shader registers while uaViews starts at uavStartSlot: with a
         // start of 2, register 5 is uaViews[3]. A register below the start has no view, yet still
         // takes up its place in the group.
         int32_t index = (int32_t)u - (int32_t)enc->uavStartSlot;
         const VKRView *view = index >= 0 && index < (int32_t)VKR_UAV_SLOTS ? enc->uaViews[index] : nullptr;
         // Unlike the two groups above, each entry fills a whole register, so the position
         // advances by register and the bound is g itself.
         if ((uint32_t)at + n < g && view != nullptr) {
            words[(at + n) * 4 + 0] = view->firstLayer;
            words[(at + n) * 4 + 1] = view->layerCount;
         }
         n++;
      }
   }
}

}  // namespace

bool
VKRCommandEncoder_SetShaderResources(VKRCommandEncoder *enc, uint32_t stage, uint32_t viewCount,
                                     VKRView *const *views, uint32_t samplerCount,
                                     VKRSampler *const *samplers)
{
   VERIFY(stage < VKR_STAGE_COUNT);
   VKRDevice *dev = enc->dev;
   // View slots from viewCount on keep what they had, whereas samplers past samplerCount are
   // cleared further down. To unbind a view the caller has to pass a null for its slot.
   viewCount = viewCount < VKR_SRV_SLOTS ? viewCount : VKR_SRV_SLOTS;
   samplerCount = samplerCount < VKR_SAMPLER_SLOTS ? samplerCount : VKR_SAMPLER_SLOTS;
   bool changed = false;
   for (uint32_t i = 0; i < viewCount; i++) {
      if (enc->boundViews[stage][i] != views[i]) {
         enc->boundViews[stage][i] = views[i];
         changed = true;
      }
   }
   uint8_t kind = VKR_SAMPLER_KIND_PLAIN;
   for (uint32_t i = 0; i < samplerCount; i++) {
      VKRSampler *smp = samplers != nullptr ? samplers[i] : nullptr;
      const VKRView *view = i < viewCount ? views[i] : nullptr;
      // A view with a YCbCr conversion needs the sampler created with that conversion, so it
      // replaces the one passed in. Vulkan wants such samplers built into the set layout, which is
      // why the kind is remembered for the stage and later selects the layout. If several views
      // have one, the last decides the kind.
      if (view != nullptr && view->ycbcrIndex < VKR_YCBCR_COUNT) {
         smp = dev->ycbcrSamplers[view->ycbcrIndex];
         kind = (uint8_t)view->ycbcrIndex;
      }
      if (enc->samplers[stage][i] != smp) {
         enc->samplers[stage][i] = smp;
         changed = true;
      }
   }
   for (uint32_t i = samplerCount; i < enc->samplerCount[stage]; i++) {
      if (enc->samplers[stage][i] != nullptr) {
         enc->samplers[stage][i] = nullptr;
         changed = true;
      }
   }
   enc->samplerCount[stage] = (uint16_t)samplerCount;
   if (enc->samplerKind[stage] != kind) {
      enc->samplerKind[stage] = kind;
      changed = true;
   }
   // Rebinding the same objects leaves the stage clean, so its descriptor set stays in use and no
   // new one is allocated.
   if (changed) {
      enc->descriptorDirty |= (uint8_t)(1u << stage);
   }
   return changed;
}

void
VKRCommandEncoder_SetUAViews(VKRCommandEncoder *enc, uint32_t endSlot, uint32_t startSlot,
                             VKRView *const *views)
{
   // The views are stored from uaViews[0] whatever the start slot is; uavStartSlot alone maps them
   // to shader registers. A null array unbinds the slots of the range.
   if (endSlot > startSlot) {
      uint32_t n = endSlot - startSlot;
      n = n < VKR_UAV_SLOTS ? n : VKR_UAV_SLOTS;
      bool changed = false;
      uint32_t highest = 0;
      for (uint32_t i = 0; i < n; i++) {
         VKRView *view = views != nullptr ? views[i] : nullptr;
         if (enc->uaViews[i] != view) {
            enc->uaViews[i] = view;
            changed = true;
         }
         if (view != nullptr) {
            highest = i + 1;
         }
      }
      // The count only grows here, so it marks the highest entry used so far, not the number of
      // views bound now.
      if (highest > enc->uavSlotCount) {
         enc->uavSlotCount = (uint8_t)highest;
      }
      // UA views are shared by all stages, so a change makes every stage's set stale.
      if (changed) {
         enc->descriptorDirty = kAllStages;
         enc->uavStartSlot = (uint8_t)startSlot;
         return;
      }
   }
   // A new start with the same views still changes which register each one answers to, so the sets
   // have to be rewritten as well.
   if (enc->uavStartSlot != (uint8_t)startSlot) {
      enc->uavStartSlot = (uint8_t)startSlot;
      enc->descriptorDirty = kAllStages;
   }
}

void
VKRCommandEncoder_SetConstantBuffers(VKRCommandEncoder *enc, const Shim3DState *shimContext,
                                     const Shim3DDirtyState *shimDirtyState, uint32_t firstStage,
                                     uint32_t endStage, bool noContextConstants)
{
   const VkPhysicalDeviceLimits &limits = enc->dev->props.limits;
   bool refresh = shimDirtyState != nullptr && shimContext != nullptr &&
                  (shimDirtyState->flags & (SHIM3D_DIRTY_CONSTANT_BUFFERS |
                                            SHIM3D_DIRTY_LEGACY_CONSTANTS |
                                            SHIM3D_DIRTY_SHADERS)) != 0;
   if (refresh) {
      for (uint32_t s = firstStage; s < endStage; s++) {
         const VKRShaderVariant *v = enc->stageVariants[s];
         if (v == nullptr) {
            continue;
         }
         // A stage flagged as a whole refreshes all 16 slots, otherwise just those marked dirty.
         // Either way only slots the shader declares are looked at, which leaves alone the slots
         // that hold the encoder's own constants unless the shader declares them too.
         uint32_t slots = (shimDirtyState->stageMask >> s) & 1
                             ? 0xFFFFu : shimDirtyState->stages[s].constantBuffers;
         slots &= v->shader->scan.cbSlots;
         for (uint32_t slot = 0; slot < VKR_CB_SLOTS; slot++) {
            if ((slots & (1u << slot)) == 0) {
               continue;
            }
            const Shim3DConstantBuffer *cb = &shimContext->constantBuffers[s][slot];
            VKRSurface *surf = cb->sid >= 0 ? VKR_GetSurface((uint32_t)cb->sid) : nullptr;
            uint32_t offset = 0, size = 0;
            // A reported alignment of 0 becomes 1, because it is the divisor in the test below.
            uint64_t alignment = limits.minUniformBufferOffsetAlignment != 0
                                    ? limits.minUniformBufferOffsetAlignment : 1;
            /* Vulkan takes only ranges inside the buffer, aligned and within the limit. */
            if (surf != nullptr && surf->buffer != VK_NULL_HANDLE &&
                cb->offset < surf->size[0] && cb->offset % alignment == 0) {
               offset = cb->offset;
               // A size of 0 means up to the end of the buffer: 1000 bytes with offset 256 give
               // 744. A size reaching past the end is cut to the same 744, and the device's limit
               // is applied last.
               uint64_t rest = surf->size[0] - offset;
               uint64_t want = cb->size != 0 && cb->size < rest ? cb->size : rest;
               size = (uint32_t)(want < limits.maxUniformBufferRange ? want
                                                                     : limits.maxUniformBufferRange);
            } else {
               // A refused range becomes an unbound slot with offset and size 0, so the shader is
               // also told size 0 through the extra constants.
               surf = nullptr;
            }
            if (enc->cbViews[s][slot] != surf || enc->cbOffsets[s][slot] != offset ||
                enc->cbSizes[s][slot] != size) {
               enc->cbViews[s][slot] = surf;
               enc->cbOffsets[s][slot] = offset;
               enc->cbSizes[s][slot] = size;
               enc->descriptorDirty |= (uint8_t)(1u << s);
            }
         }
      }
   }
   // One bit for each stage below endStage: 3 gives 7. The separate case for 8 and more keeps the
   // shift within the width of the type.
   uint32_t below = endStage >= 8 ? 0xFFu : (1u << endStage) - 1;
   if ((enc->constantStages & below) != 0) {
      // Without a context only the extra block is rebuilt; the legacy registers keep their last
      // upload. This must follow the loop above because that block contains the buffer sizes set
      // there.
      VKRCommandEncoder_UploadShaderConstants(enc, refresh && !noContextConstants ? shimContext
                                                                                  : nullptr,
                                              firstStage, endStage);
   }
}

void
VKRCommandEncoder_UploadConstants(VKRCommandEncoder *enc, uint32_t stage, uint32_t slot,
                                  uint32_t registerCount, const void *data)
{
   VERIFY(stage < VKR_STAGE_COUNT && slot < VKR_CB_SLOTS);
   VKRConstantPool *pool = &enc->constantPool;
   uint32_t bytes = registerCount * 16;
   VERIFY(bytes <= VKR_CONSTANT_POOL_BUFFER_BYTES);
   VKRSurface *surf = nullptr;
   uint32_t offset = 0;
   // The first write fails when the block does not fit in the current buffer. After the switch it
   // has to succeed, since the check above limits a block to the size of one whole buffer.
   if (!VKRUploadArena_Write(&pool->arena, data, bytes, &surf, &offset)) {
      VKRNextPoolBuffer(enc);
      bool placed = VKRUploadArena_Write(&pool->arena, data, bytes, &surf, &offset);
      VERIFY(placed);
   }
   // The number is read after a possible switch of buffers, because that may have finished the
   // earlier command buffer. The stamp stops VKRNextPoolBuffer from reusing this buffer before the
   // GPU has read it.
   surf->lastUse = VKRSeq(enc);
   if (enc->cbViews[stage][slot] != surf || enc->cbOffsets[stage][slot] != offset ||
       enc->cbSizes[stage][slot] != bytes) {
      enc->cbViews[stage][slot] = surf;
      enc->cbOffsets[stage][slot] = offset;
      enc->cbSizes[stage][slot] = bytes;
      enc->descriptorDirty |= (uint8_t)(1u << stage);
   }
}

void
VKRCommandEncoder_UploadShaderConstants(VKRCommandEncoder *enc, const Shim3DState *shimContext,
                                        uint32_t firstStage, uint32_t endStage)
{
   for (uint32_t s = firstStage; s < endStage && s < VKR_STAGE_COUNT; s++) {
      const VKRShaderVariant *v = enc->stageVariants[s];
      if (v == nullptr) {
         continue;
      }
      uint32_t pushed = 0;
      // The order matters: uploading kinds 0 to 3 records their sizes in cbSizes, and the extra
      // block, which may report those sizes, is built last.
      for (uint32_t kind = 0; kind <= kExtraKind; kind++) {
         uint32_t g = v->constRegs[kind];
         if (g == 0 || (kind < kLegacyKinds && (s >= kLegacyStages || shimContext == nullptr))) {
            continue;
         }
         // Zeroed memory is required, as VKRBuildConstants fills in only what it has a source for.
         float(*data)[4] = static_cast<float(*)[4]>(QELMemMgr_Calloc(VKR_MEM_TRANSIENT, g, 16));
         VKRBuildConstants(enc, shimContext, s, kind, v, g, data);
         // The variant's key decides where a kind goes: into the push constant area, or through
         // the pool into a uniform buffer slot.
         if ((v->key.pushKinds & (1u << kind)) != 0) {
            uint32_t at = v->key.pushOffset + pushed;
            if (at + g * 16 <= VKR_PUSH_CONSTANT_AREA) {
               memcpy(enc->pushConstants + at, data, g * 16);
            }
            pushed += g * 16;
         } else {
            uint32_t slot = kind == kExtraKind ? v->extraConstantSlot : v->bindingBase[kind] & 15u;
            VKRCommandEncoder_UploadConstants(enc, s, slot, g, data);
         }
         QELMemMgr_Free(VKR_MEM_TRANSIENT, data);
      }
   }
}

void
VKRCommandEncoder_PrepareShaderResources(VKRCommandEncoder *enc, uint32_t firstStage,
                                         uint32_t endStage)
{
   VKRDevice *dev = enc->dev;
   // A range that starts past the graphics stages is a dispatch. It has no render targets, so the
   // feedback tests below do not apply and the mask of the last draw is left as it is.
   bool dispatch = firstStage >= VKR_GRAPHICS_STAGES;
   uint8_t feedback = 0;
   for (uint32_t s = firstStage; s < endStage && s < VKR_STAGE_COUNT; s++) {
      const VKRShaderVariant *v = enc->stageVariants[s];
      if (v == nullptr) {
         continue;
      }
      const VKRShader *shader = v->shader;
      const char *stageName = VKR_ShaderStageName(s);
      for (uint32_t r = 0; r < shader->resourceCount && r < VKR_SRV_SLOTS; r++) {
         uint32_t dim = shader->scan.resourceDims[r];
         VKRView *view = enc->boundViews[s][r];
         VKRView *effective = view;
         // An undeclared slot gets no view even if the guest has one bound, so its surface is not
         // moved into a usage no shader needs. This test must come before VKRViewFits, which
         // cannot handle such a slot.
         if (VKRAcceptedViewDimension(dim) == -2) {
            effective = nullptr;
         } else if (view == nullptr || view->surface == nullptr) {
            Log_InfoThrottled(&vkrMissingThrottle,
                              "Vulkan Renderer: %s shader %u missing texture resource[%u]\n",
                              stageName, shader->id, r);
            effective = VKRSubstituteView(dev, dim);
         } else if (!VKRViewFits(view, dim)) {
            Log_InfoThrottled(&vkrMismatchThrottle,
                              "Vulkan Renderer: %s shader %u mismatch URGO texture type %u vs.  "
                              "resource surface dimension %u\n",
                              stageName, shader->id, dim, view->dimension);
            effective = VKRSubstituteView(dev, dim);
         } else if (((shader->scan.comparisonResources[r / 32] >> (r % 32)) & 1) != 0 &&
                    !VKRFormat_SupportsDepthCompare(view->format)) {
            Log_InfoThrottled(&vkrCompareThrottle,
                              "Vulkan Renderer: %s shader %u does shadow/depth comparison but "
                              "bound texture view format is %s\n",
                              stageName, shader->id, SVGA3d_FormatName(view->format));
            effective = VKRSubstituteView(dev, dim);
         }
         /*
          * What the effective view depends on changes only through
          * bindings that already dirty the stage, and its set may be
          * allocated by now.
          */
         enc->effectiveViews[s][r] = effective;
         if (effective == nullptr || effective->surface == nullptr) {
            continue;
         }
         // From here on the effective view counts, not the bound one: a dummy with a surface has
         // to be in a readable usage too.
         VKRSurface *surf = effective->surface;
         uint32_t usage = VKR_USAGE_SRV;
         if (!dispatch) {
            // A surface that is sampled while also a colour target gets a usage that covers both.
            // The loop goes on after a match because one surface can back several targets, and
            // each needs its bit in the mask.
            for (int32_t k = 0; k < enc->targets.colorCount && k < 8; k++) {
               const VKRView *target = enc->targets.colorViews[k];
               if (target != nullptr && target->surface == surf) {
                  feedback |= (uint8_t)(1u << k);
                  usage = VKR_USAGE_COLOR_ATTACHMENT_AND_TEX;
               }
            }
            const VKRView *ds = enc->targets.depthStencilView;
            // The bound depth target stays in its present usage, since a move to SRV would take it
            // away from the attachment.
            if (usage == VKR_USAGE_SRV && ds != nullptr && ds->surface == surf) {
               continue;
            }
         }
         VKRMoveView(enc, effective, usage);
      }
   }
   // The render pass depends on which targets are also sampled, so a changed mask calls for a new
   // one. An unchanged mask lets the current pass go on.
   if (!dispatch && feedback != enc->feedbackMask) {
      enc->feedbackMask = feedback;
      enc->renderPassDirty = 1;
   }
}

void
VKRCommandEncoder_PrepareUAViews(VKRCommandEncoder *enc, uint32_t firstStage, uint32_t endStage)
{
   // The list holds the views whose shadow image the coming draw or dispatch may write, so it
   // starts empty on each call.
   enc->uavCopyCount = 0;
   if (enc->uavStartSlot > 7) {
      return;
   }
   for (uint32_t s = firstStage; s < endStage && s < VKR_STAGE_COUNT; s++) {
      const VKRShaderVariant *v = enc->stageVariants[s];
      if (v == nullptr) {
         continue;
      }
      // u is the shader's register and the view lies at u minus the start: start 1 and register 4
      // read uaViews[3]. The early return on a start above 7 goes with WriteDescriptorSets, which
      // binds no UA views in that case.
      for (uint32_t u = enc->uavStartSlot; u < VKR_UAV_SLOTS; u++) {
         if ((v->key.uavMask & (1ull << u)) == 0) {
            continue;
         }
         VKRView *view = enc->uaViews[u - enc->uavStartSlot];
         if (view == nullptr || view->surface == nullptr) {
            continue;
         }
         VKRSurface *surf = view->surface;
         if ((surf->flags & VKR_SURF_BUFFER) == 0) {
            // Views of these two video formats are written through a shadow image. Shadow and
            // surface both move to UAV usage, and the view is listed once even when several stages
            // use it.
            if ((view->format == SVGA3D_YUY2 || view->format == SVGA3D_NV12) &&
                view->shadowImage != VK_NULL_HANDLE) {
               VKRCommandEncoder_EndRenderPass(enc);
               VKRCommandEncoder_TransitionShadowImage(enc, view->shadowImage,
                                                       &view->shadowUsage, VKR_USAGE_UAV);
               bool listed = false;
               for (uint32_t i = 0; i < enc->uavCopyCount; i++) {
                  listed |= enc->uavCopy[i] == view;
               }
               if (!listed && enc->uavCopyCount < 63) {
                  enc->uavCopy[enc->uavCopyCount++] = view;
               }
            }
            VKRCommandEncoder_TransitionSurface(enc, surf, VKR_USAGE_UAV);
            continue;
         }
         VKRCommandEncoder_TransitionSurface(enc, surf, VKR_USAGE_UAV);
         if ((v->key.uavCounterMask & (1ull << u)) == 0 ||
             view->uavCounter.buffer == VK_NULL_HANDLE) {
            continue;
         }
         // A pending value goes to the counter buffer by a transfer, so that access is announced
         // first. Marking the value as written keeps later draws from resetting a counter that
         // shaders have since advanced.
         if (view->counterValue != kNoCounterValue) {
            VKRCommandEncoder_BufferBarrier(enc, view->uavCounter.buffer, &view->counterAccess,
                                            VK_ACCESS_TRANSFER_WRITE_BIT);
            VK.CmdUpdateBuffer(VKRCmd(enc), view->uavCounter.buffer, 0, 4, &view->counterValue);
            view->counterValue = kNoCounterValue;
         }
         // After a transfer the shader must wait for the new value. When the last access was
         // already shader read and write, no further barrier is recorded for the counter.
         if (view->counterAccess != (VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT)) {
            VKRCommandEncoder_BufferBarrier(enc, view->uavCounter.buffer, &view->counterAccess,
                                            VK_ACCESS_SHADER_READ_BIT |
                                               VK_ACCESS_SHADER_WRITE_BIT);
         }
      }
   }
}

void
VKRCommandEncoder_PrepareConstantBuffers(VKRCommandEncoder *enc, uint32_t firstStage,
                                         uint32_t endStage)
{
   VkAccessFlags mask = 0;
   uint64_t seq = VKRSeq(enc);
   for (uint32_t s = firstStage; s < endStage && s < VKR_STAGE_COUNT; s++) {
      const VKRShaderVariant *v = enc->stageVariants[s];
      if (v == nullptr) {
         continue;
      }
      for (uint32_t slot = 0; slot < VKR_CB_SLOTS; slot++) {
         VKRSurface *surf = enc->cbViews[s][slot];
         if ((v->uniformSlots & (1u << slot)) == 0 || surf == nullptr) {
            continue;
         }
         surf->lastUse = seq;
         // The old accesses are gathered so that one barrier can serve all buffers. The usage
         // changes at once, so a buffer bound to several slots adds its earlier access on first
         // sight and plain uniform reads after that.
         mask |= VKRUsage_AccessMask(surf->usage);
         surf->usage = VKR_USAGE_CONSTBUF;
      }
   }
   // Reads after uniform reads need no barrier, so a render pass is ended only if some buffer was
   // last used in another way.
   if ((mask & ~VK_ACCESS_UNIFORM_READ_BIT) != 0) {
      VKRCommandEncoder_EndRenderPass(enc);
      VKRUtil_MemoryBarrier(VKRCmd(enc), mask, VK_ACCESS_UNIFORM_READ_BIT);
   }
}

VKRDescriptorLayout *
VKRCommandEncoder_GetStageSetLayout(VKRCommandEncoder *enc, VKRShaderVariant *variant,
                                    uint32_t samplerKind)
{
   const VKRShader *shader = variant->shader;
   const VKRShaderKey *key = &variant->key;
   bool plain = samplerKind == VKR_SAMPLER_KIND_PLAIN;
   VKRDescriptorCounts counts = {};
   counts.uniformBuffers = variant->uniformCount;
   // With a YCbCr kind the texture and sampler counts are zero and the mode stands for them in the
   // layout key.
   counts.sampledImages = plain ? shader->textureCount : 0;
   counts.uniformTexelBuffers = shader->bufferResourceCount;
   counts.samplers = plain ? shader->samplerBindings : 0;
   counts.stage = shader->stage;
   counts.mode = samplerKind;
   // The masks split the UA views by descriptor type: uavMask binary 1101 with uavBufferMask 0100
   // gives two storage images and one storage texel buffer. Counters are separate storage buffers
   // on top of these.
   counts.storageImages = (uint32_t)__builtin_popcountll(key->uavMask & ~key->uavBufferMask);
   counts.storageTexelBuffers = (uint32_t)__builtin_popcountll(key->uavBufferMask);
   counts.storageBuffers = (uint32_t)__builtin_popcountll(key->uavCounterMask);
   counts.vertexFetch = shader->stage == URGO_STAGE_VERT ? enc->excessVertexData.count : 0;
   return VKRDescriptorLayout_Get(enc->descriptorLayouts, enc->dev,
                                  VKRDescriptorSetLayoutKey_Make(&counts));
}

bool
VKRCommandEncoder_TryAllocDescriptorSets(VKRCommandEncoder *enc, uint32_t firstStage,
                                         uint32_t endStage)
{
   VKRDevice *dev = enc->dev;
   for (uint32_t s = firstStage; s < endStage && s < VKR_STAGE_COUNT; s++) {
      // A clean stage keeps the set it has. The dirty bits are not cleared here, because
      // WriteDescriptorSets uses them to find the stages that need writing, and a second attempt
      // has to cover the same stages.
      if ((enc->descriptorDirty & (1u << s)) == 0) {
         continue;
      }
      VKRShaderVariant *v = enc->stageVariants[s];
      if (v == nullptr || !v->hasBindings) {
         if (s < VKR_GRAPHICS_STAGES) {
            enc->pipelineKey.setLayouts[s] = dev->emptyDescriptorSetLayout;
         }
         // The null handle tells WriteDescriptorSets that there is nothing to write for this
         // stage.
         enc->descriptorSets[s] = VK_NULL_HANDLE;
         continue;
      }
      uint32_t kind = enc->samplerKind[s];
      // The variant can hold one layout, the one for plain samplers. Layouts for the YCbCr kinds
      // depend on the bound view and are looked up each time.
      VKRDescriptorLayout *layout = kind == VKR_SAMPLER_KIND_PLAIN ? v->setLayout : nullptr;
      if (layout == nullptr) {
         layout = VKRCommandEncoder_GetStageSetLayout(enc, v, kind);
         if (kind == VKR_SAMPLER_KIND_PLAIN) {
            v->setLayout = layout;
         }
      }
      VERIFY(layout != nullptr);
      // A Vulkan pipeline is created against its set layouts, so a different layout requires
      // another pipeline. Only graphics stages have a place in this key.
      if (s < VKR_GRAPHICS_STAGES && enc->pipelineKey.setLayouts[s] != layout->layout) {
         enc->pipelineKey.setLayouts[s] = layout->layout;
         enc->pipelineDirty = 1;
      }
      if (!VKRDescriptorSet_Acquire(enc->descriptorLayouts, dev, enc->completedSeq, VKRSeq(enc),
                                    layout, &enc->descriptorSets[s])) {
         // Stages handled before the failure may already have new sets. That does no harm, as
         // AllocDescriptorSets resets the pool and goes through the whole range again.
         return false;
      }
   }
   return true;
}

void
VKRCommandEncoder_WriteDescriptorSets(VKRCommandEncoder *enc, uint32_t firstStage,
                                      uint32_t endStage)
{
   for (uint32_t s = firstStage; s < endStage && s < VKR_STAGE_COUNT; s++) {
      const VKRShaderVariant *v = enc->stageVariants[s];
      if ((enc->descriptorDirty & (1u << s)) == 0 || v == nullptr ||
          enc->descriptorSets[s] == VK_NULL_HANDLE) {
         continue;
      }
      VKRDescriptorBuffer buffers[VKR_CB_SLOTS];
      for (uint32_t slot = 0; slot < VKR_CB_SLOTS; slot++) {
         VKRSurface *surf = enc->cbViews[s][slot];
         // An empty slot is passed on with a null buffer rather than left out, so the array index
         // remains the slot number.
         buffers[slot].buffer = surf != nullptr ? surf->buffer : VK_NULL_HANDLE;
         buffers[slot].offset = enc->cbOffsets[s][slot];
         buffers[slot].size = enc->cbSizes[s][slot];
      }
      VKRDescriptorBindings bound = {};
      bound.constantBuffers = buffers;
      // The effective views are written, so PrepareShaderResources has to run first; the bound
      // ones may not match the shader's declarations.
      bound.resourceViews = enc->effectiveViews[s];
      bound.samplers = enc->samplers[s];
      bound.descriptorMode = enc->samplerKind[s];
      bound.uavViews = enc->uaViews;
      /* A start past the UA slots binds none. */
      bound.firstUavSlot = enc->uavStartSlot > 7 ? VKR_UAV_SLOTS : enc->uavStartSlot;
      bound.vertexFetchViews = s == 0 ? enc->excessVertexData.texelBufferView : nullptr;
      VKRDescriptorSet_Update(enc->dev, enc->descriptorSets[s], v, &bound);
   }
}

void
VKRCommandEncoder_AllocDescriptorSets(VKRCommandEncoder *enc, uint32_t firstStage,
                                      uint32_t endStage)
{
   // Only dirty bits inside the stage range count, so a draw does not allocate for a dirty compute
   // stage, nor a dispatch for graphics.
   uint32_t range = 0;
   for (uint32_t s = firstStage; s < endStage && s < VKR_STAGE_COUNT; s++) {
      range |= 1u << s;
   }
   if ((enc->descriptorDirty & range) == 0) {
      return;
   }
   if (VKRCommandEncoder_TryAllocDescriptorSets(enc, firstStage, endStage)) {
      return;
   }
   Log_WarningThrottled(&vkrPoolThrottle,
                        "Vulkan Renderer: Synchronizing to reset descriptor pool\n");
   // Vulkan forbids resetting a pool while a pending command buffer uses its sets, so all
   // submitted work has to end before the reset.
   VKRCommandEncoder_Finish(enc, 0);
   VKRCommandEncoder_ResetDescriptorPool(enc);
   /* Every stage's set went with the pool. */
   enc->descriptorDirty = kAllStages;
   // The pool is now empty, so this attempt is expected to succeed; there is no further fallback.
   bool allocated = VKRCommandEncoder_TryAllocDescriptorSets(enc, firstStage, endStage);
   VERIFY(allocated);
}

void
VKRCommandEncoder_DestroyInputState(VKRCommandEncoder *enc)
{
   VKRDevice *dev = enc->dev;
   VKRCommandEncoder_FreeExcessVertexData(enc);
   enc->excessVertexData.count = 0;
   for (VKRSurface *&surf : enc->constantPool.buffers) {
      if (surf != nullptr) {
         // Only the arena's current buffer can be mapped through the arena, so the others are
         // destroyed without an unmap. The loop variable is a reference, which is what clears the
         // slot in the pool itself.
         if (surf == enc->constantPool.arena.surface && enc->constantPool.arena.mapped != nullptr) {
            VK.UnmapMemory(dev->device, surf->memory);
         }
         VKRSurface_Destroy(dev, surf);
         surf = nullptr;
      }
   }
   enc->constantPool.arena.surface = nullptr;
   enc->constantPool.arena.mapped = nullptr;
   if (enc->internalVB.surface != nullptr) {
      if (enc->internalVB.mappedMem != nullptr) {
         VK.UnmapMemory(dev->device, enc->internalVB.surface->memory);
      }
      VKRSurface_Destroy(dev, enc->internalVB.surface);
      enc->internalVB.surface = nullptr;
      enc->internalVB.mappedMem = nullptr;
   }
   // This buffer belongs to the device, not the encoder, yet it is released here; clearing the
   // pointer prevents a second destroy.
   if (dev->dummyVertexBuffer != nullptr) {
      VKRSurface_Destroy(dev, dev->dummyVertexBuffer);
      dev->dummyVertexBuffer = nullptr;
   }
}

void
VKRCommandEncoder_ForgetBindings(VKRCommandEncoder *enc, const VKRView *view,
                                 const VKRSampler *sampler, const VKRSurface *surface)
{
   for (uint32_t s = 0; s < VKR_STAGE_COUNT; s++) {
      // Each argument may be null, which skips its part. Without that test a null would match the
      // empty slots and mark their stages dirty for nothing.
      for (uint32_t i = 0; view != nullptr && i < VKR_SRV_SLOTS; i++) {
         if (enc->boundViews[s][i] == view) {
            enc->boundViews[s][i] = nullptr;
            enc->descriptorDirty |= (uint8_t)(1u << s);
         }
         // Checked apart from the bound view because the two can differ: a dummy view appears only
         // in this array.
         if (enc->effectiveViews[s][i] == view) {
            enc->effectiveViews[s][i] = nullptr;
            enc->descriptorDirty |= (uint8_t)(1u << s);
         }
      }
      // Going up to samplerCount is enough, since SetShaderResources clears the samplers beyond
      // it.
      for (uint32_t i = 0; sampler != nullptr && i < enc->samplerCount[s]; i++) {
         if (enc->samplers[s][i] == sampler) {
            enc->samplers[s][i] = nullptr;
            enc->descriptorDirty |= (uint8_t)(1u << s);
         }
      }
      for (uint32_t i = 0; surface != nullptr && i < VKR_CB_SLOTS; i++) {
         if (enc->cbViews[s][i] == surface) {
            // Offset and size go with the buffer, so the slot looks the same as one
            // SetConstantBuffers has refused.
            enc->cbViews[s][i] = nullptr;
            enc->cbOffsets[s][i] = 0;
            enc->cbSizes[s][i] = 0;
            enc->descriptorDirty |= (uint8_t)(1u << s);
         }
      }
   }
   for (uint32_t i = 0; view != nullptr && i < VKR_UAV_SLOTS; i++) {
      // These entries serve all stages, so one match makes every set stale.
      if (enc->uaViews[i] == view) {
         enc->uaViews[i] = nullptr;
         enc->descriptorDirty = kAllStages;
      }
   }
   if (surface == nullptr) {
      return;
   }
   /* Bound buffers of a destroyed surface would be read after it is gone. */
   for (uint32_t i = 0; i < VKR_MAX_VERTEX_BINDINGS; i++) {
      if (enc->vertexBuffers.surfaces[i] == surface) {
         enc->vertexBuffers.surfaces[i] = nullptr;
         enc->vertexBuffers.buffers[i] = VK_NULL_HANDLE;
         enc->vertexBuffers.offsets[i] = 0;
         enc->vertexBuffersDirty = 1;
      }
   }
   if (enc->indexBuffer.surface == surface) {
      enc->indexBuffer.surface = nullptr;
      enc->indexBufferDirty = 1;
   }
   if (enc->drawIndirectSurface == surface) {
      enc->drawIndirectSurface = nullptr;
   }
   if (enc->dispatchIndirectSurface == surface) {
      enc->dispatchIndirectSurface = nullptr;
   }
}
