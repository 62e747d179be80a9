/*
 * vkrShaderKey.cpp --
 *
 *    The per-stage key builders of the Vulkan renderer: what of the bound
 *    views, render targets, vertex input and constant layout changes the
 *    code of a shader's variant. Every builder starts from a zeroed key so
 *    that byte-wise comparison sees only the fields it set.
 */
#include "vkrShader.h"

#include <string.h>

#include "log.h"
#include "shim3D.h"
#include "vkrDevice.h"
#include "vkrSurface.h"
#include "vkrView.h"

namespace {

/* SVGA3D primitive types and fill modes the fragment key looks at. */
enum { kTopologyPointList = 2, kTopologyLineList = 3, kTopologyLineStrip = 4,
       kTopologyLineListAdj = 7, kTopologyLineStripAdj = 8, kFillPoint = 1 };

// Once-flag for the coverage warning: VKRShader_PixelKey sets it to 1 before it logs, so later
// keys stay quiet.
uint32_t gCoverageLogged;

void
VKRShaderKeyReset(VKRShaderKey *key)
{
   memset(key, 0, sizeof *key);
   // Slot 0 is a valid patch slot, so the zeroed field alone would name one.
   key->patchSlot = VKR_NO_PATCH_SLOT;
}

// A row is four 32-bit words, one bit for each slot from 0 to 127. With row 2 and slot 37 the bit
// is number 5 of word 4 * 2 + 1 = 9.
void
VKRShaderKeySetViewBit(VKRShaderKey *key, uint32_t row, uint32_t slot)
{
   key->viewBits[4 * row + slot / 32] |= 1u << (slot % 32);
}

// The slots the shader's code declares, whatever is bound. The cap of 64 keeps the shift within
// the mask's width.
uint64_t
VKRShaderUavMask(const VKRShader *shader)
{
   uint64_t mask = 0;
   for (uint32_t u = 0; u < shader->uavCount && u < 64; u++) {
      if (shader->scan.uavDims[u] != 0) {
         mask |= 1ull << u;
      }
   }
   return mask;
}

bool
VKRShaderReadsCoverage(const VKRShader *shader)
{
   return shader->scan.highestIndex[URGO_FILE_INPUT_COVERAGE_MASK] >= 0;
}

/* The stream-output record reaches only the last stage before rasterization. */
void
VKRShaderKeyStreamOut(const VKRDevice *dev, const VKRShader *nextShader,
                      const Shim3DState *dxState, VKRShaderKey *key)
{
   // Leaving early keeps the null record of the reset key, and the SPIR-V transformer then adds
   // neither the transform-feedback capability nor any capture decoration.
   if (!dev->extensions.EXT_transform_feedback || dxState == nullptr ||
       dxState->streamOut == nullptr) {
      return;
   }
   // A missing next shader counts as rasterization, so the stage before it captures as well.
   if (nextShader != nullptr && nextShader->stage != URGO_STAGE_FRAG) {
      return;
   }
   // The key holds the record's address, not a copy. The transformer reads entries and strides
   // through it, so the record has to stay alive while the variant is being built.
   key->streamOut = static_cast<VKRStreamOutput *>(dxState->streamOut);
   key->streamOutCount = (uint16_t)key->streamOut->entryCount;
}

// Sizes the extra constant block. It reads minLodCount and uav3DSlices, which
// VKRShader_KeyResources fills, and VKRShader_KeyPushConstants reads its result, so it has to run
// between those two.
void
VKRShaderKeyExtra(const VKRShader *shader, VKRShaderKey *key)
{
   key->extraConstantRegs = (uint8_t)VKRShader_ExtraConstantOffset(
      shader->dynCbMask, shader->uav3DCount, key->minLodCount, key->uav3DSlices,
      VKR_EXTRA_TOTAL);
}

// Makes the patch slot a bound buffer UAV even if the shader declares none there. A slot outside 0
// to 63 leaves the key with VKR_NO_PATCH_SLOT.
void
VKRShaderKeyPatchSlot(int32_t patchSlot, VKRShaderKey *key)
{
   if (patchSlot >= 0 && patchSlot < 64) {
      key->patchSlot = (uint8_t)patchSlot;
      key->uavMask |= 1ull << patchSlot;
      key->uavBufferMask |= 1ull << patchSlot;
   }
}

void *const *
VKRShaderStageViews(const Shim3DState *dxState, uint32_t stage)
{
   return dxState != nullptr ? dxState->shaderResources[stage] : nullptr;
}

// Compute has a UAV array of its own, while the graphics stages share one. Null means nothing is
// bound, which VKRShader_KeyResources accepts.
void *const *
VKRShaderStageUavs(const Shim3DState *dxState, uint32_t stage)
{
   if (dxState == nullptr) {
      return nullptr;
   }
   return stage == URGO_STAGE_COMP ? dxState->computeUAViews : dxState->uaViews;
}

int32_t
VKRShaderFirstUav(const Shim3DState *dxState, uint32_t stage)
{
   return dxState != nullptr && stage != URGO_STAGE_COMP ? dxState->firstUASlot : 0;
}

bool
VKRShaderIsLineTopology(uint32_t topology)
{
   return topology == kTopologyLineList || topology == kTopologyLineStrip ||
          topology == kTopologyLineListAdj || topology == kTopologyLineStripAdj;
}

}  // namespace

// Adds to the key what the bound views change, looking just at slots the shader declares so that
// unrelated bindings do not split variants. It ORs into the masks and counts minLodCount up, so it
// expects a key fresh from the reset.
void
VKRShader_KeyResources(const VKRShader *shader, void *const *views, void *const *uavs,
                       int32_t firstUavSlot, VKRShaderKey *key)
{
   for (uint32_t i = 0; i < shader->resourceCount && i < 128 && views != nullptr; i++) {
      const VKRView *view = static_cast<const VKRView *>(views[i]);
      if (view == nullptr || shader->scan.resourceDims[i] == 0) {
         continue;
      }
      // Two 64-bit words cover the 128 slots: slot 70 is bit 6 of word 1.
      key->boundResources[i / 64] |= 1ull << (i % 64);
      // Buffers and views without a surface have no image form, so the bound bit is all they
      // contribute.
      if (view->viewType == VKR_VIEW_TYPE_BUFFER || view->surface == nullptr) {
         continue;
      }
      const VKRSurface *surf = view->surface;
      if (surf->centerSamplePattern) {
         VKRShaderKeySetViewBit(key, VKR_VIEWBITS_CENTER, i);
      }
      if (surf->sampleCount > 1) {
         VKRShaderKeySetViewBit(key, VKR_VIEWBITS_MULTISAMPLED, i);
      }
      if (view->viewType == VK_IMAGE_VIEW_TYPE_1D_ARRAY ||
          view->viewType == VK_IMAGE_VIEW_TYPE_2D_ARRAY ||
          view->viewType == VK_IMAGE_VIEW_TYPE_CUBE_ARRAY) {
         VKRShaderKeySetViewBit(key, VKR_VIEWBITS_ARRAYED, i);
      }
      if (view->yuyvIntegerView) {
         VKRShaderKeySetViewBit(key, VKR_VIEWBITS_UINT8_AS_UNORM, i);
      }
      // The clamp matters only above the view's first mip. With firstMip 2, a minLod of 2.5 sets
      // the bit and a minLod of 2.0 does not. The count goes into the size of the extra constants.
      if (surf->minLod > 0.0f && surf->minLod > (float)view->firstMip) {
         VKRShaderKeySetViewBit(key, VKR_VIEWBITS_MINLOD, i);
         key->minLodCount++;
      }
   }

   uint64_t shaderMask = VKRShaderUavMask(shader);
   uint64_t bound = 0, buffers = 0, counters = 0, slices = 0;
   for (uint32_t u = 0; u < 64 && uavs != nullptr; u++) {
      if ((shaderMask >> u & 1) == 0) {
         continue;
      }
      /* Slots below the array's first slot have no view. */
      int32_t index = (int32_t)u - firstUavSlot;
      // With a first slot of 4, shader slot 5 reads uavs[1], and slot 3 gives index -1 and is
      // skipped.
      if (index < 0 || index >= 64) {
         continue;
      }
      const VKRView *view = static_cast<const VKRView *>(uavs[index]);
      if (view == nullptr) {
         continue;
      }
      // The transformer takes a format of 0 as "no view" and removes the UAV's variable, so slots
      // that are skipped above must keep their zero.
      key->uavFormat[u] = (uint8_t)view->format;
      bound |= 1ull << u;
      if (view->viewType == VKR_VIEW_TYPE_BUFFER) {
         buffers |= 1ull << u;
         if (view->dsFlags & (VKR_VIEW_UA_APPEND | VKR_VIEW_UA_COUNTER)) {
            counters |= 1ull << u;
         }
      }
      if (view->partialSlices) {
         slices |= 1ull << u;
      }
   }
   // uavMask has to be updated first, because the buffer and slice masks are cut down to it.
   key->uavMask |= bound & shaderMask;
   key->uavBufferMask |= buffers & key->uavMask;
   key->uav3DSlices |= slices & key->uavMask;
   // A counter needs both a view with an append or counter flag and a shader that uses it. The
   // transformer removes the counter buffers whose bit stays clear.
   key->uavCounterMask |= counters & shader->scan.uavCounters;
}

// Compares the two stages register by register and component by component. Component 2 of register
// 17 is c = 70, so a mismatch sets bit 6 of word 1. Without a previous shader nothing is marked.
void
VKRShader_MarkUnlinkedInputs(const VKRShader *previous, const VKRShader *shader,
                             VKRShaderKey *key)
{
   if (previous == nullptr) {
      return;
   }
   for (uint32_t c = 0; c < 4u * shader->inputCount && c < 128; c++) {
      uint8_t sem = shader->scan.inputSemantics[c / 4][c % 4];
      // Inputs with any other semantic are left unmarked, whatever the previous stage writes at
      // that place.
      if (sem != URGO_SEM_POSITION && sem != URGO_SEM_PSIZE && sem != URGO_SEM_GENERIC &&
          sem != URGO_SEM_CLIP_DISTANCE && sem != URGO_SEM_CULL_DISTANCE) {
         continue;
      }
      if (previous->scan.outputSemantics[c / 4][c % 4] != sem) {
         key->unlinkedInputs[c / 64] |= 1ull << (c % 64);
      }
   }
}

// Places constant files in the push-constant range, starting at *pushOffset, and moves that offset
// on for the next stage. Bits 0 to 3 of pushKinds are the four files, bit 4 is the extra block. A
// shader that came as SPIR-V gets none.
void
VKRShader_KeyPushConstants(const VKRDevice *dev, const VKRShader *shader,
                           uint32_t *pushOffset, VKRShaderKey *key)
{
   if (shader->fromSpirv) {
      return;
   }
   static const uint32_t files[4] = {URGO_FILE_CONST, URGO_FILE_CONSTSCRATCH,
                                     URGO_FILE_CONSTBOOL, URGO_FILE_CONSTINT};
   uint32_t limit = dev->pushConstantBytes < 1024 ? dev->pushConstantBytes : 1024;
   uint32_t start = *pushOffset;
   uint32_t offset = start;
   for (uint32_t kind = 0; kind < 5; kind++) {
      uint32_t n;
      if (kind < 4) {
         if ((shader->constKinds & (1u << kind)) == 0) {
            continue;
         }
         // A file without any use has a highest index of -1, which gives n = 0 and is skipped
         // below.
         n = (uint32_t)(shader->scan.highestIndex[files[kind]] + 1);
      } else {
         n = key->extraConstantRegs;
      }
      // A register takes 16 bytes. A kind that does not fit is passed over, but a later, smaller
      // one may still go in: with a limit of 128 and a start of 0, 10 registers (160 bytes) are
      // skipped and 2 registers (32 bytes) are then placed at 0.
      if (n == 0 || offset + 16 * n > limit) {
         continue;
      }
      key->pushKinds |= (uint8_t)(1u << kind);
      key->pushSize = (uint16_t)(key->pushSize + 16 * n);
      offset += 16 * n;
   }
   // When nothing was placed the key's offset stays 0, so the variant does not depend on where
   // earlier stages ended.
   if (key->pushKinds != 0) {
      key->pushOffset = (uint16_t)start;
      *pushOffset = offset;
   }
}

void
VKRShader_VertexKey(const VKRDevice *dev, const VKRShader *shader, const VKRShader *nextShader,
                    const Shim3DState *dxState, const uint8_t conversionCodes[32],
                    uint32_t fedMask, uint32_t flagMask, uint32_t pointMode,
                    uint32_t *pushOffset, int32_t patchSlot, uint32_t emulatedCount,
                    const uint8_t *emulatedRegisters, const uint8_t *emulatedSlots,
                    const uint32_t distinctSlots[8], const uint8_t perVertex[8],
                    const uint32_t stepRates[8], VKRShaderKey *key)
{
   VKRShaderKeyReset(key);
   uint32_t inputs = shader->scan.inputMask;
   // Bits of inputs the shader does not read are masked off, and conversion codes are copied just
   // for fed registers below, so equal code gets an equal key.
   key->fedInputs = fedMask & inputs;
   key->inputFlags = flagMask & inputs;
   for (uint32_t r = 0; r < shader->inputCount && r < 32; r++) {
      if (key->fedInputs >> r & 1) {
         key->stageArea.bytes[r] = conversionCodes[r];
      }
   }
   VKRShaderKeyStreamOut(dev, nextShader, dxState, key);
   key->pointMode = (uint8_t)pointMode;

   // The key's arrays are filled for at most 32 emulated inputs.
   uint32_t count = emulatedCount < 32 ? emulatedCount : 32;
   key->emulatedCount = (uint8_t)count;
   for (uint32_t e = 0; e < count; e++) {
      key->emulatedRegister[e] = emulatedRegisters[e];
      // Slots are stored as an index into distinctSlots, with 8 for "not found". If distinctSlots
      // starts with 0, 3, an input from slot 3 gets index 1.
      uint8_t index = 8;
      for (uint32_t s = 0; s < 8; s++) {
         if (distinctSlots[s] == emulatedSlots[e]) {
            index = (uint8_t)s;
            break;
         }
      }
      key->emulatedSlotIndex[e] = index;
   }
   // Without emulated inputs these tables stay zero, or unused rates would tell apart variants
   // with the same code.
   if (count > 0) {
      for (uint32_t s = 0; s < 8; s++) {
         key->slotPerVertex[s] = perVertex[s];
         key->slotStepRate[s] = stepRates[s];
      }
   }

   VKRShader_KeyResources(shader, VKRShaderStageViews(dxState, URGO_STAGE_VERT),
                          VKRShaderStageUavs(dxState, URGO_STAGE_VERT),
                          VKRShaderFirstUav(dxState, URGO_STAGE_VERT), key);
   VKRShaderKeyPatchSlot(patchSlot, key);
   VKRShaderKeyExtra(shader, key);
   VKRShader_KeyPushConstants(dev, shader, pushOffset, key);
}

void
VKRShader_PixelKey(const VKRDevice *dev, const VKRShader *shader,
                   const VKRShader *previousShader, const Shim3DState *dxState,
                   const VKRRenderTargetSummary *summary, uint32_t *pushOffset,
                   VKRShaderKey *key)
{
   VKRShaderKeyReset(key);
   void *const *views = VKRShaderStageViews(dxState, URGO_STAGE_FRAG);
   VKRShader_KeyResources(shader, views, VKRShaderStageUavs(dxState, URGO_STAGE_FRAG),
                          VKRShaderFirstUav(dxState, URGO_STAGE_FRAG), key);
   // With two or more streams in the previous shader the comparison is skipped and its inputs stay
   // unmarked.
   if (previousShader != nullptr && previousShader->streamCount < 2) {
      VKRShader_MarkUnlinkedInputs(previousShader, shader, key);
   }
   VKRShaderKeyExtra(shader, key);
   VKRShader_KeyPushConstants(dev, shader, pushOffset, key);

   if (dxState != nullptr && dxState->rs.pointSpriteEnable && shader->interfaceMask != 0) {
      bool gsPoints = previousShader != nullptr && previousShader->stage == URGO_STAGE_GEOM &&
                      previousShader->primitiveInfo == 0;
      // Points come from a geometry shader whose primitiveInfo is 0, from a point list, or from
      // point fill mode on a topology that is not lines.
      bool points = gsPoints || dxState->topology == kTopologyPointList ||
                    (!VKRShaderIsLineTopology(dxState->topology) &&
                     dxState->rs.fillMode == kFillPoint);
      if (points) {
         uint32_t mask = (uint32_t)shader->interfaceMask;
         key->stageArea.ps.pointSpriteMask = mask;
         for (uint32_t r = 0; r < 32; r++) {
            if (mask >> r & 1) {
               // Marks all four components of a sprite register as not fed by the previous stage.
               // Register 17 sets bits 4 to 7 of word 1.
               key->unlinkedInputs[r / 16] |= 0xFull << (4 * (r % 16));
            }
         }
      }
   }

   memcpy(key->stageArea.ps.targetClass, summary->targetClass, 8);
   key->stageArea.ps.srgbTargets = summary->srgbTargets;
   key->stageArea.ps.alphaOnlyTargets = summary->alphaOnlyTargets;
   // One is the single-sampled default. The counts are raised only for shaders that read them, so
   // other shaders share one variant across sample counts.
   key->stageArea.ps.sampleInfoCount = 1;
   key->stageArea.ps.samplePosCount = 1;
   uint32_t forced = dxState != nullptr ? dxState->rs.forcedSampleCount : 0;
   // The larger count wins: 4 forced samples over single-sampled targets give n = 4.
   uint32_t n = forced > summary->sampleCount ? forced : summary->sampleCount;
   if (n > 1) {
      if (shader->scan.rasterizerSampleInfo) {
         key->stageArea.ps.sampleInfoCount = (uint8_t)n;
      }
      // With a centre pattern the count stays 1, for which the transformer returns a position of
      // zero.
      if (shader->scan.rasterizerSamplePosition && summary->centerPattern == 0) {
         key->stageArea.ps.samplePosCount = (uint8_t)n;
      }
      if (VKRShaderReadsCoverage(shader) && shader->scan.perSampleInput &&
          gCoverageLogged == 0) {
         gCoverageLogged = 1;
         Log_Info("Vulkan Renderer: Sample-frequency pixel shaders with InputCoverageMask "
                  "may produce incorrect results.\n");
      }
   }

   if (views != nullptr && views[0] != nullptr && shader->resourceCount > 0 &&
       static_cast<const VKRView *>(views[0])->ycbcrIndex != VKR_NO_YCBCR_CONVERSION) {
      key->ycbcrSlot0 = 1;
   }

   const VKRBlendKeyFacts *blend =
      dxState != nullptr ? static_cast<const VKRBlendKeyFacts *>(dxState->blendState) : nullptr;
   // These changes have to come after the summary was copied into the key, which would overwrite
   // them.
   if (blend != nullptr) {
      uint8_t *cls = key->stageArea.ps.targetClass;
      // The transformer drops stores to an output of class 0. Class 1 keeps the store, so that
      // alpha is still written when no target 0 is bound.
      if (blend->alphaToCoverage && cls[0] == 0) {
         cls[0] = 1;
      }
      if (blend->dualSource) {
         key->stageArea.ps.dualSource = 1;
         // Both outputs of a dual-source blend go to attachment 0, so output 1 takes its class,
         // and whatever target 1 had set in the two masks is cleared.
         cls[1] = cls[0];
         key->stageArea.ps.srgbTargets &= (uint8_t)~2u;
         key->stageArea.ps.alphaOnlyTargets &= (uint8_t)~2u;
      }
   }
   if (VKRShaderReadsCoverage(shader)) {
      key->stageArea.ps.coverage = summary->coverage;
   }
}

// The highest written register plus one: a mask of 0b10011 gives 5. Zero is handled apart because
// __builtin_clz is undefined for it.
uint32_t
VKRShader_CaptureRegisters(const VKRShader *vertexShader)
{
   uint32_t mask = vertexShader->scan.outputMask;
   return mask != 0 ? 32u - (uint32_t)__builtin_clz(mask) : 0u;
}

void
VKRShader_GeometryKey(const VKRDevice *dev, const VKRShader *shader,
                      const VKRShader *previousShader, const VKRShader *nextShader,
                      const Shim3DState *dxState,
                      uint32_t pointMode, uint32_t *pushOffset, int32_t patchSlot,
                      VKRShaderKey *key)
{
   VKRShaderKeyReset(key);
   VKRShader_KeyResources(shader, VKRShaderStageViews(dxState, URGO_STAGE_GEOM),
                          VKRShaderStageUavs(dxState, URGO_STAGE_GEOM),
                          VKRShaderFirstUav(dxState, URGO_STAGE_GEOM), key);
   key->pointMode = (uint8_t)pointMode;
   VKRShaderKeyStreamOut(dev, nextShader, dxState, key);
   VKRShader_MarkUnlinkedInputs(previousShader, shader, key);
   VKRShaderKeyPatchSlot(patchSlot, key);
   // Tests the key's field rather than the argument, so an out-of-range patchSlot counts as none.
   if (key->patchSlot != VKR_NO_PATCH_SLOT && previousShader != nullptr) {
      /* The capturing vertex shader's stride, which may pass registers this shader skips. */
      key->stageArea.gs.captureRegisters = (uint8_t)VKRShader_CaptureRegisters(previousShader);
   }
   VKRShaderKeyExtra(shader, key);
   VKRShader_KeyPushConstants(dev, shader, pushOffset, key);
}

void
VKRShader_HullKey(const VKRDevice *dev, const VKRShader *shader, const VKRShader *vertexShader,
                  const VKRShader *domainShader, const Shim3DState *dxState, uint32_t *pushOffset,
                  VKRShaderKey *key)
{
   VKRShaderKeyReset(key);
   VKRShader_KeyResources(shader, VKRShaderStageViews(dxState, URGO_STAGE_HULL),
                          VKRShaderStageUavs(dxState, URGO_STAGE_HULL),
                          VKRShaderFirstUav(dxState, URGO_STAGE_HULL), key);
   VKRShader_MarkUnlinkedInputs(vertexShader, shader, key);
   VKRShaderKeyExtra(shader, key);
   VKRShader_KeyPushConstants(dev, shader, pushOffset, key);
   // Without a domain shader the hull part of the key stays zero.
   if (domainShader == nullptr) {
      return;
   }
   uint32_t domainInputs = domainShader->scan.controlPointInputMask;
   // The union of what the hull shader writes and the domain shader reads, so that both sides
   // count the same registers.
   uint32_t b = shader->scan.controlPointOutputMask | domainInputs;
   int32_t p = domainShader->scan.highestIndex[URGO_FILE_INPUT_PATCH_CONSTANT] + 1;
   key->stageArea.hs.controlPointMask = b;
   key->stageArea.hs.patchConstantCount = (uint8_t)p;
   // Besides having nothing to copy, this keeps a zero out of __builtin_clz.
   if (b == 0) {
      return;
   }
   uint32_t f = 32 - (uint32_t)__builtin_clz(b);
   const VkPhysicalDeviceLimits *lim = &dev->props.limits;
   uint32_t perPatch = lim->maxTessellationControlPerPatchOutputComponents;
   uint32_t evalIn = lim->maxTessellationEvaluationInputComponents;
   // The limits count components, four to a register: 120 and 128 give room for 30.
   uint32_t room = (perPatch < evalIn ? perPatch : evalIn) / 4;
   // For exactly these limits, a domain shader that reads register 30 or 31 gets those registers
   // listed apart, provided at least two of the 32 registers are free.
   if (perPatch == 120 && evalIn == 128 && (domainInputs & 0xC0000000u) != 0 &&
       __builtin_popcount(~b) > 1) {
      key->stageArea.hs.highRegisterMask = domainInputs & 0xC0000000u;
      key->stageArea.hs.copiedControlPoints = 0;
   } else if (room >= f + (uint32_t)p) {
      // The count is set when control-point and patch-constant registers fit together. With f =
      // 10, p = 4 and room = 30 it becomes 10, otherwise it stays 0.
      key->stageArea.hs.copiedControlPoints = (uint8_t)f;
   }
}

void
VKRShader_DomainKey(const VKRDevice *dev, const VKRShader *shader,
                    const VKRShaderVariant *hullVariant, const VKRShader *nextShader,
                    const Shim3DState *dxState, uint32_t pointMode, uint32_t *pushOffset,
                    VKRShaderKey *key)
{
   VKRShaderKeyReset(key);
   VKRShader_KeyResources(shader, VKRShaderStageViews(dxState, URGO_STAGE_DOMA),
                          VKRShaderStageUavs(dxState, URGO_STAGE_DOMA),
                          VKRShaderFirstUav(dxState, URGO_STAGE_DOMA), key);
   key->pointMode = (uint8_t)pointMode;
   VKRShaderKeyStreamOut(dev, nextShader, dxState, key);
   if (hullVariant != nullptr) {
      // Takes over the hull variant's whole stage area, so that both stages agree on the registers
      // passed between them.
      memcpy(key->stageArea.bytes, hullVariant->key.stageArea.bytes, 32);
      VKRShader_MarkUnlinkedInputs(hullVariant->shader, shader, key);
   }
   VKRShaderKeyExtra(shader, key);
   VKRShader_KeyPushConstants(dev, shader, pushOffset, key);
}

void
VKRShader_ComputeKey(const VKRDevice *dev, const VKRShader *shader,
                     const Shim3DState *computeState, VKRShaderKey *key)
{
   VKRShaderKeyReset(key);
   VKRShader_KeyResources(shader, VKRShaderStageViews(computeState, URGO_STAGE_COMP),
                          VKRShaderStageUavs(computeState, URGO_STAGE_COMP), 0, key);
   VKRShaderKeyExtra(shader, key);
   // Compute shares its push range with no other stage, so it starts at 0 and the advanced offset
   // is dropped.
   uint32_t pushOffset = 0;
   VKRShader_KeyPushConstants(dev, shader, &pushOffset, key);
}

void
VKRShader_BlitVertexKey(const VKRShader *shader, VKRShaderKey *key)
{
   VKRShaderKeyReset(key);
   memset(key->stageArea.bytes, 1, 4);
   uint32_t n = shader->inputCount;
   // Three inputs give a mask of 0b111. From 32 on the mask is written out, because shifting a
   // 32-bit one by 32 is undefined.
   key->fedInputs = n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1;
}

void
VKRShader_BlitPixelKey(const VKRShader *shader, VKRShaderKey *key)
{
   (void)shader;
   VKRShaderKeyReset(key);
   // Class 1 makes target 0 a float target, and the mask below marks resource slots 0 to 3 as
   // bound.
   key->stageArea.ps.targetClass[0] = 1;
   key->boundResources[0] = 0xF;
}

void
VKRShader_EmptyKey(VKRShaderKey *key)
{
   VKRShaderKeyReset(key);
}

void
VKRShader_EmptyHullKey(VKRShaderKey *key)
{
   VKRShaderKeyReset(key);
}
