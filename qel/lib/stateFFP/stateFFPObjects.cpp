/*
 * stateFFPObjects.cpp --
 *
 *    Depth-stencil and rasterizer state objects: two global tables of
 *    1,024 ids shared by every context, copied into a context's
 *    render-state block when the host binds them. Single-threaded, like
 *    every 3D host operation.
 */
#include "stateFFPKey.h"

#include <string.h>

#include "qelMemMgr.h"
#include "shim3D.h"

namespace {

DepthStencilObject *depthStencilObjects[STATEFFP_NUM_OBJECTS];
RasterizerObject *rasterizerObjects[STATEFFP_NUM_OBJECTS];

template <typename T>
uint32_t
StateFFPFreeSlot(T *const *table)
{
   for (uint32_t i = 0; i < STATEFFP_NUM_OBJECTS; i++) {
      if (table[i] == NULL) {
         return i;
      }
   }
   return STATEFFP_NO_OBJECT;
}

/* Bits of the depth-stencil render states in the block's numbering. */
const uint64_t kDepthStencilStates = 0xF1E8EBull;
/* Bits of the rasterizer render states that are always rewritten. */
const uint64_t kRasterizerStates = 0xE330C0700ull;

} // namespace

uint32_t
StateFFPKey_DefineDepthStencilState(uint32_t depthEnable, uint32_t depthWriteMask,
                                    uint32_t depthFunc, uint32_t stencilEnable,
                                    uint32_t frontEnable, uint32_t backEnable,
                                    uint32_t readMask, uint32_t writeMask, uint32_t frontFail,
                                    uint32_t frontDepthFail, uint32_t frontPass,
                                    uint32_t frontFunc, uint32_t backFail,
                                    uint32_t backDepthFail, uint32_t backPass,
                                    uint32_t backFunc)
{
   uint32_t id = StateFFPFreeSlot(depthStencilObjects);
   if (id == STATEFFP_NO_OBJECT) {
      return id;
   }
   DepthStencilObject *o =
      (DepthStencilObject *)QELMemMgr_Calloc(QELMemKind_Shim3D, 1, sizeof *o);
   o->zEnable = (uint8_t)depthEnable;
   o->zWriteEnable = (uint8_t)depthWriteMask;
   o->zFunc = (uint8_t)depthFunc;
   o->stencilEnable = (uint8_t)stencilEnable;
   o->stencilMask = readMask & 0xFF;
   o->stencilWriteMask = writeMask & 0xFF;
   /* A face without stencil keeps everything and always passes. */
   if (frontEnable != 0) {
      o->stencilFail = (uint8_t)frontFail;
      o->stencilZFail = (uint8_t)frontDepthFail;
      o->stencilPass = (uint8_t)frontPass;
      o->stencilFunc = (uint8_t)frontFunc;
   } else {
      o->stencilFail = o->stencilZFail = o->stencilPass = 1;
      o->stencilFunc = 8;
   }
   if (backEnable != 0) {
      o->ccwStencilFail = (uint8_t)backFail;
      o->ccwStencilZFail = (uint8_t)backDepthFail;
      o->ccwStencilPass = (uint8_t)backPass;
      o->ccwStencilFunc = (uint8_t)backFunc;
   } else {
      o->ccwStencilFail = o->ccwStencilZFail = o->ccwStencilPass = 1;
      o->ccwStencilFunc = 8;
   }
   depthStencilObjects[id] = o;
   return id;
}

void
StateFFPKey_DestroyDepthStencilState(uint32_t id)
{
   if (id >= STATEFFP_NUM_OBJECTS || depthStencilObjects[id] == NULL) {
      return;
   }
   QELMemMgr_Free(QELMemKind_Shim3D, depthStencilObjects[id]);
   depthStencilObjects[id] = NULL;
}

bool
StateFFPKey_HasDepthStencilState(uint32_t id)
{
   return id < STATEFFP_NUM_OBJECTS && depthStencilObjects[id] != NULL;
}

uint64_t
StateFFPKey_ApplyDepthStencilState(uint32_t id, uint32_t stencilRef, Shim3DRenderStates *rs)
{
   if (!StateFFPKey_HasDepthStencilState(id)) {
      return 0;
   }
   const DepthStencilObject *o = depthStencilObjects[id];
   rs->zEnable = o->zEnable;
   rs->zWriteEnable = o->zWriteEnable;
   rs->zFunc = o->zFunc;
   rs->stencilEnable = o->stencilEnable;
   rs->stencilMask = o->stencilMask;
   rs->stencilWriteMask = o->stencilWriteMask;
   rs->stencilFail = o->stencilFail;
   rs->stencilZFail = o->stencilZFail;
   rs->stencilPass = o->stencilPass;
   rs->stencilFunc = o->stencilFunc;
   rs->ccwStencilFail = o->ccwStencilFail;
   rs->ccwStencilZFail = o->ccwStencilZFail;
   rs->ccwStencilPass = o->ccwStencilPass;
   rs->ccwStencilFunc = o->ccwStencilFunc;
   rs->stencilRef = stencilRef;
   return kDepthStencilStates;
}

uint32_t
StateFFPKey_DefineRasterizerState(uint32_t fillMode, uint32_t cullMode,
                                  uint32_t frontCounterClockwise, uint32_t provokingVertexLast,
                                  int32_t depthBias, float depthBiasClamp,
                                  float slopeScaledDepthBias, uint32_t depthClipEnable,
                                  uint32_t scissorEnable, uint32_t multisampleEnable,
                                  uint32_t antialiasedLineEnable, float lineWidth,
                                  uint32_t lineStippleEnable, uint32_t stippleFactor,
                                  uint16_t stipplePattern, uint32_t forcedSampleCount)
{
   uint32_t id = StateFFPFreeSlot(rasterizerObjects);
   if (id == STATEFFP_NO_OBJECT) {
      return id;
   }
   RasterizerObject *o = (RasterizerObject *)QELMemMgr_Calloc(QELMemKind_Shim3D, 1, sizeof *o);
   o->fillMode = (uint8_t)fillMode;
   o->cullMode = (uint8_t)cullMode;
   o->frontWinding = frontCounterClockwise != 0 ? 2 : 1;
   o->provokingVertexLast = (uint8_t)provokingVertexLast;
   o->depthClipEnable = (uint8_t)depthClipEnable;
   o->scissorTestEnable = (uint8_t)scissorEnable;
   o->depthBias = (float)depthBias;
   o->depthBiasClamp = depthBiasClamp;
   o->slopeScaleDepthBias = slopeScaledDepthBias;
   o->lineWidth = lineWidth;
   o->stippleEnable = (uint8_t)lineStippleEnable;
   o->stippleFactor = (uint8_t)stippleFactor;
   o->stipplePattern = stipplePattern;
   o->forcedSampleCount = (uint8_t)forcedSampleCount;
   o->lineMode = multisampleEnable == 1 ? 1 : antialiasedLineEnable != 0 ? 2 : 0;
   o->multisampleEnable = multisampleEnable != 0;
   rasterizerObjects[id] = o;
   return id;
}

void
StateFFPKey_DestroyRasterizerState(uint32_t id)
{
   if (id >= STATEFFP_NUM_OBJECTS || rasterizerObjects[id] == NULL) {
      return;
   }
   QELMemMgr_Free(QELMemKind_Shim3D, rasterizerObjects[id]);
   rasterizerObjects[id] = NULL;
}

bool
StateFFPKey_HasRasterizerState(uint32_t id)
{
   return id < STATEFFP_NUM_OBJECTS && rasterizerObjects[id] != NULL;
}

uint64_t
StateFFPKey_ApplyRasterizerState(uint32_t id, Shim3DRenderStates *rs)
{
   if (!StateFFPKey_HasRasterizerState(id)) {
      return 0;
   }
   const RasterizerObject *o = rasterizerObjects[id];
   uint64_t changed = kRasterizerStates;
   if (o->forcedSampleCount != rs->forcedSampleCount) {
      changed |= 1ull << SHIM3D_RS_FORCEDSAMPLECOUNT;
   }
   rs->fillMode = o->fillMode;
   rs->cullMode = o->cullMode;
   rs->frontWinding = o->frontWinding;
   rs->provokingVertexLast = o->provokingVertexLast;
   rs->depthClipEnable = o->depthClipEnable;
   rs->scissorTestEnable = o->scissorTestEnable;
   rs->depthBias = o->depthBias;
   rs->depthBiasClamp = o->depthBiasClamp;
   rs->slopeScaleDepthBias = o->slopeScaleDepthBias;
   rs->lineWidth = o->lineWidth;
   rs->linePattern.enable = o->stippleEnable;
   rs->linePattern.repeatMinusOne = o->stippleFactor;
   rs->linePattern.pattern = o->stipplePattern;
   rs->forcedSampleCount = o->forcedSampleCount;
   rs->lineMode = o->lineMode;
   if (o->multisampleEnable != (rs->multiSampleAA != 0)) {
      rs->multiSampleAA = o->multisampleEnable;
      changed |= 1ull << SHIM3D_RS_MULTISAMPLEAA;
   }
   return changed;
}
