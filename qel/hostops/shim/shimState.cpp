/*
 * shimState.cpp --
 *
 *    The dirty-state merge and reset the renderers call, a fresh context's
 *    state, and the intake of the host's DX pipeline state. Guest ids are
 *    checked here: a bad id binds nothing instead of reaching a backend.
 */
#include "shimInt.h"

#include <string.h>

#include "log.h"
#include "qel.h"
#include "svga3dSurface.h"

namespace {

uint32_t warnIds;

// Grows dst to the smallest range that covers both. An empty range has first above last, so no
// special case is needed: {255, 0} widened by {10, 12} becomes {10, 12}, and {10, 12} widened by
// {255, 0} stays as it is.
void
WidenRange(Shim3DDirtyRange *dst, Shim3DDirtyRange src)
{
   if (src.first < dst->first) {
      dst->first = src.first;
   }
   if (src.last > dst->last) {
      dst->last = src.last;
   }
}

// Sets every legacy range to its empty form, with first at the top and last at 0. Zeroed memory
// will not do here, because {0, 0} is a real range that marks entry 0 as dirty.
void
EmptyRanges(Shim3DDirtyState *d)
{
   for (uint32_t s = 0; s < SHIM3D_NUM_LEGACY_STAGES; s++) {
      d->floatConstants[s] = {255, 0};
      d->intConstants[s] = {15, 0};
      d->boolConstants[s] = {15, 0};
      d->stateRefs[s] = {183, 0};
   }
}

uint8_t
Max8(uint8_t a, uint8_t b)
{
   return a > b ? a : b;
}

// Bounds a count from the host's change record before it drives a loop or a memcpy over a fixed
// array. With a limit of 32, a count of 200 becomes 32 and a count of 5 passes through.
uint8_t
Clamp8(uint8_t n, uint8_t limit)
{
   return n > limit ? limit : n;
}

/* A handle from a table: -1 is none, any other id must name a defined object. */
void *
ShimMapId(uint32_t table, int32_t id)
{
   if (id == -1) {
      return NULL;
   }
   // The cast gives other negative ids no special meaning: -2 is looked up as 4294967294, and a
   // lookup that finds nothing ends in the warning and a null handle.
   void *h = Shim3D_LookupObject(table, (uint32_t)id);
   if (h == NULL) {
      Log_WarningThrottled(&warnIds, "Shim3D: id %d of table %u is not defined\n", id, table);
   }
   return h;
}

// Surfaces are bound by id and not by handle, so this returns the id itself when it may be bound.
// An undefined surface turns into -1, which the state already uses for an empty slot.
int32_t
ShimMapSurface(int32_t sid)
{
   if (sid == -1 || ShimSurfaceDefined((uint32_t)sid)) {
      return sid;
   }
   Log_WarningThrottled(&warnIds, "Shim3D: surface %d is not defined\n", sid);
   return -1;
}

// Does for shader ids what ShimMapSurface does for surfaces. The test is whether the id is
// allocated, and a refused id leaves the stage with -1, meaning no shader.
int32_t
ShimMapShader(int32_t id)
{
   if (id == -1 || ShimShaderIdAllocated(id)) {
      return id;
   }
   Log_WarningThrottled(&warnIds, "Shim3D: shader %d is not defined\n", id);
   return -1;
}

} // namespace

// Brings the record back to "nothing changed" once its contents have been used. The small fields
// are cleared every time, while the ranges and per-stage masks are cleared only if the flags say
// they were in use.
void
Shim3D_ResetDirtyState(Shim3DDirtyState *d)
{
   // The flags are saved before they are cleared, because the two tests below need the old value
   // to decide which of the larger arrays to reset.
   uint32_t flags = d->flags;
   d->flags = 0;
   d->stageMask = 0;
   d->vertexBufferCount = d->renderTargetCount = d->uaViewCount = 0;
   d->viewportCount = d->scissorCount = d->computeUAViewCount = 0;
   d->renderStates = 0;
   if (flags & SHIM3D_DIRTY_LEGACY_CONSTANTS) {
      EmptyRanges(d);
   }
   // Code that sets a constant buffer, sampler or resource bit in stages must also raise one of
   // these flags. Without it the bit would outlive the reset and show up in a later pass.
   if (flags & (SHIM3D_DIRTY_SHADER_RESOURCES | SHIM3D_DIRTY_SAMPLERS |
                SHIM3D_DIRTY_CONSTANT_BUFFERS)) {
      memset(d->stages, 0, sizeof d->stages);
   }
}

// Adds the changes in s to d and leaves s untouched. Bits are ORed, ranges widened and counts
// raised, so nothing already pending in d is lost and merging the same record twice gives the same
// result as once.
void
Shim3D_MergeDirtyState(const Shim3DDirtyState *s, Shim3DDirtyState *d)
{
   d->flags |= s->flags;
   d->stageMask |= s->stageMask;
   d->renderStates |= s->renderStates;
   if (s->flags & SHIM3D_DIRTY_LEGACY_CONSTANTS) {
      for (uint32_t i = 0; i < SHIM3D_NUM_LEGACY_STAGES; i++) {
         WidenRange(&d->floatConstants[i], s->floatConstants[i]);
         WidenRange(&d->intConstants[i], s->intConstants[i]);
         WidenRange(&d->boolConstants[i], s->boolConstants[i]);
         WidenRange(&d->stateRefs[i], s->stateRefs[i]);
      }
   }
   if (s->flags & (SHIM3D_DIRTY_SHADER_RESOURCES | SHIM3D_DIRTY_SAMPLERS |
                   SHIM3D_DIRTY_CONSTANT_BUFFERS)) {
      for (uint32_t i = 0; i < SHIM3D_NUM_STAGES; i++) {
         d->stages[i].constantBuffers |= s->stages[i].constantBuffers;
         d->stages[i].samplers |= s->stages[i].samplers;
         d->stages[i].interfacesChanged |= s->stages[i].interfacesChanged;
         d->stages[i].resources[0] |= s->stages[i].resources[0];
         d->stages[i].resources[1] |= s->stages[i].resources[1];
      }
   }
   // A count covers slots 0 to count - 1, so the larger of the two covers both sets of slots: 2
   // merged with 5 gives 5. Adding them would name slots that neither side changed.
   d->vertexBufferCount = Max8(d->vertexBufferCount, s->vertexBufferCount);
   d->renderTargetCount = Max8(d->renderTargetCount, s->renderTargetCount);
   d->uaViewCount = Max8(d->uaViewCount, s->uaViewCount);
   d->viewportCount = Max8(d->viewportCount, s->viewportCount);
   d->scissorCount = Max8(d->scissorCount, s->scissorCount);
   d->computeUAViewCount = Max8(d->computeUAViewCount, s->computeUAViewCount);
}

// Gives a new context its starting state and an empty dirty record. The memset has to come first,
// since the lines after it replace the zeros that would otherwise mean something.
void
Shim3D_InitState(Shim3DState *st, Shim3DDirtyState *d)
{
   memset(st, 0, sizeof *st);
   // Zero passes as an ordinary id, and -1 is what the mappers treat as none. Each id field set to
   // -1 here would otherwise start out naming object 0.
   for (Shim3DShaderBinding &b : st->shaders) {
      b.id = -1;
   }
   for (Shim3DVertexBuffer &vb : st->vertexBuffers) {
      vb.surfaceId = -1;
   }
   st->indexBuffer.sid = -1;
   for (auto &stage : st->constantBuffers) {
      for (Shim3DConstantBuffer &cb : stage) {
         cb.sid = -1;
      }
   }
   for (int32_t &so : st->soTargets) {
      so = -1;
   }
   st->firstUASlot = -1;
   st->predicateId = -1;
   st->rs.lineWidth = 1.0f;
   st->rs.multiSampleMask = 0xFFFFFFFFu;
   st->rs.blendFactor[3] = 1.0f;
   memset(d, 0, sizeof *d);
   // Must follow the memset, which would otherwise leave each legacy range at {0, 0} and so mark
   // entry 0 dirty.
   EmptyRanges(d);
}

// Copies the groups named in ch->flags from the host's pipeline state into the context, turning
// ids into handles where the state holds handles. Each group also raises its own dirty flag,
// adding to what is already pending. Returns false only when the context does not exist; an id
// that cannot be resolved is replaced by none and the rest of the update goes on.
bool
Shim3D_ApplyDXState(uint32_t cid, const DXPipelineState *dx, const DXPipelineDirty *ch)
{
   Shim3DContext *ctx = ShimContext_Get(cid);
   if (ctx == NULL) {
      return false;
   }
   Shim3DState *st = &ctx->state;
   Shim3DDirtyState *d = &ctx->dirty;
   uint32_t f = ch->flags;
   uint64_t rsChanged = 0;

   if (f & DXPIPE_SHADERS) {
      // All stages are mapped again whatever ch->stageMask says; the mask affects only what is
      // reported as dirty. The & 63 keeps stage bits 0 to 5.
      for (uint32_t s = 0; s < SHIM3D_NUM_STAGES; s++) {
         st->shaders[s].id = ShimMapShader(dx->stages[s].shaderId);
      }
      d->flags |= SHIM3D_DIRTY_SHADERS;
      d->stageMask |= ch->stageMask & 63;
   }
   if (f & DXPIPE_CONSTANT_BUFFERS) {
      for (uint32_t s = 0; s < SHIM3D_NUM_STAGES; s++) {
         uint16_t mask = ch->stages[s].constantBuffers;
         for (uint32_t i = 0; i < SHIM3D_NUM_CONSTANT_BUFFERS; i++) {
            if (mask & (1u << i)) {
               // The whole binding is copied first and its surface id is then overwritten with the
               // checked one. In the opposite order the copy would put the unchecked id back. A
               // mask of 0x0005 updates slots 0 and 2 and leaves the others as they were.
               st->constantBuffers[s][i] = dx->stages[s].constantBuffers[i];
               st->constantBuffers[s][i].sid = ShimMapSurface(dx->stages[s].constantBuffers[i].sid);
            }
         }
         d->stages[s].constantBuffers |= mask;
      }
      d->flags |= SHIM3D_DIRTY_CONSTANT_BUFFERS;
   }
   if (f & DXPIPE_RESOURCES) {
      for (uint32_t s = 0; s < SHIM3D_NUM_STAGES; s++) {
         for (uint32_t i = 0; i < SHIM3D_NUM_SRVS; i++) {
            // The changed views are a bit set held in two 64-bit words. Slot 70 is found in word
            // 70 >> 6 = 1 at bit 70 & 63 = 6.
            if ((ch->stages[s].resources[i >> 6] >> (i & 63)) & 1) {
               st->shaderResources[s][i] =
                  ShimMapId(SHIM3D_TABLE_SR_VIEWS, dx->stages[s].shaderResources[i]);
            }
         }
         d->stages[s].resources[0] |= ch->stages[s].resources[0];
         d->stages[s].resources[1] |= ch->stages[s].resources[1];
      }
      d->flags |= SHIM3D_DIRTY_SHADER_RESOURCES;
   }
   if ((f & DXPIPE_INTERFACES) && qelGlobals.shaderInterfaces) {
      for (uint32_t s = 0; s < SHIM3D_NUM_STAGES; s++) {
         if (!(ch->stages[s].interfaces & 1)) {
            continue;
         }
         uint32_t n = dx->stages[s].interfaceCount;
         // The count comes from the host's state and sizes both copies below, so it is cut to the
         // length of the arrays before anything is copied.
         n = n > (uint32_t)SHIM3D_NUM_INTERFACES ? (uint32_t)SHIM3D_NUM_INTERFACES : n;
         st->interfaces[s].count = n;
         memcpy(st->interfaces[s].classInstances, dx->stages[s].classInstances, n * 4);
         memcpy(st->interfaces[s].further, dx->stages[s].further, n * 4);
         d->stages[s].interfacesChanged |= 1;
      }
      d->flags |= SHIM3D_DIRTY_SHADER_INTERFACES;
   }
   if (f & DXPIPE_SAMPLERS) {
      for (uint32_t s = 0; s < SHIM3D_NUM_STAGES; s++) {
         uint16_t mask = ch->stages[s].samplers;
         for (uint32_t i = 0; i < SHIM3D_NUM_SAMPLERS; i++) {
            if (mask & (1u << i)) {
               st->samplers[s][i] = ShimMapId(SHIM3D_TABLE_SAMPLERS, dx->stages[s].samplers[i]);
            }
         }
         d->stages[s].samplers |= mask;
      }
      d->flags |= SHIM3D_DIRTY_SAMPLERS;
   }
   if (f & DXPIPE_INPUT_ASSEMBLY) {
      st->indexBuffer.sid = ShimMapSurface(dx->indexBuffer.sid);
      st->indexBuffer.indexSize = dx->indexBuffer.indexSize;
      st->indexBuffer.offset = dx->indexBuffer.offset;
      st->indexBuffer.reserved = dx->indexBuffer.reserved;
      st->indexBuffer.format = dx->indexFormat;
      if (st->indexBuffer.sid != -1) {
         // The restart index follows the index width: 0xFFFF for 16-bit indices and 0xFFFFFFFF for
         // any other format. With no index buffer bound the old value stays, as the format then
         // has nothing to describe.
         uint32_t restart = dx->indexFormat == (uint32_t)SVGA3D_R16_UINT ? 0xFFFFu : 0xFFFFFFFFu;
         // The render state is marked dirty only on a real change, so rebinding index buffers of
         // the same width does not make the backend set it again.
         if (restart != st->rs.primitiveRestartIndex) {
            st->rs.primitiveRestartIndex = restart;
            d->renderStates |= 1ull << SHIM3D_RS_PRIMITIVERESTARTINDEX;
            d->flags |= SHIM3D_DIRTY_RENDER_STATES;
         }
      }
      // Slots 0 to n - 1 are all rewritten, changed or not, and slots from n upwards keep their
      // bindings. A count of 0 leaves every vertex buffer alone.
      uint8_t n = Clamp8(ch->vertexBufferCount, SHIM3D_NUM_VERTEX_BUFFERS);
      for (uint32_t i = 0; i < n; i++) {
         st->vertexBuffers[i].surfaceId = ShimMapSurface(dx->vertexBuffers[i].sid);
         st->vertexBuffers[i].stride = (int32_t)dx->vertexBuffers[i].stride;
         st->vertexBuffers[i].offset = (int32_t)dx->vertexBuffers[i].offset;
      }
      d->flags |= SHIM3D_DIRTY_INPUT_ASSEMBLY;
      d->vertexBufferCount = Max8(d->vertexBufferCount, n);
   }
   if (f & DXPIPE_LAYOUT) {
      const Shim3DElementLayout *layout =
         (const Shim3DElementLayout *)ShimMapId(SHIM3D_TABLE_ELEMENT_LAYOUTS, dx->elementLayoutId);
      // Falls back to the context's own legacy layout when the id is -1 or undefined, so after
      // this step elementLayout is not null.
      st->elementLayout = layout != NULL ? layout : &ctx->legacyLayout;
      d->flags |= SHIM3D_DIRTY_ELEMENT_LAYOUT;
   }
   if (f & DXPIPE_TOPOLOGY) {
      st->topology = dx->topology;
      d->flags |= SHIM3D_DIRTY_TOPOLOGY;
   }
   if (f & DXPIPE_BLEND) {
      // Id -1 unbinds the blend state and leaves the blend factor and sample mask at their last
      // values. Any other id updates both, even if it resolves to no object.
      if (dx->blendStateId != -1) {
         memcpy(st->rs.blendFactor, dx->blendFactor, sizeof st->rs.blendFactor);
         st->blendState = ShimMapId(SHIM3D_TABLE_BLEND_STATES, dx->blendStateId);
         st->rs.multiSampleMask = dx->sampleMask;
         d->flags |= SHIM3D_DIRTY_BLEND_STATE | SHIM3D_DIRTY_RENDER_STATES;
         d->renderStates |= 1ull << SHIM3D_RS_MULTISAMPLEMASK;
      } else {
         st->blendState = NULL;
         d->flags |= SHIM3D_DIRTY_BLEND_STATE;
      }
   }
   if (f & DXPIPE_DEPTH_STENCIL) {
      // Depth-stencil and rasterizer states live in StateFFPKey and not in the shim's object
      // tables, so their ids are tested there and not through ShimMapId. STATEFFP_NO_OBJECT is a
      // normal value and draws no warning.
      if (dx->depthStencilStateId != STATEFFP_NO_OBJECT &&
          !StateFFPKey_HasDepthStencilState(dx->depthStencilStateId)) {
         Log_WarningThrottled(&warnIds, "Shim3D: depth-stencil state %u is not defined\n",
                              dx->depthStencilStateId);
      }
      // The call writes into st->rs and returns a mask of render state bits. Masks from here and
      // from the rasterizer are gathered in rsChanged and passed on together near the end.
      rsChanged |= StateFFPKey_ApplyDepthStencilState(dx->depthStencilStateId, dx->stencilRef,
                                                      &st->rs);
   }
   if (f & DXPIPE_RASTERIZER) {
      if (dx->rasterizerStateId != STATEFFP_NO_OBJECT &&
          !StateFFPKey_HasRasterizerState(dx->rasterizerStateId)) {
         Log_WarningThrottled(&warnIds, "Shim3D: rasterizer state %u is not defined\n",
                              dx->rasterizerStateId);
      }
      rsChanged |= StateFFPKey_ApplyRasterizerState(dx->rasterizerStateId, &st->rs);
   }
   if (f & DXPIPE_RENDER_TARGETS) {
      st->depthStencil = ShimMapId(SHIM3D_TABLE_DS_VIEWS, dx->depthStencilViewId);
      uint8_t n = Clamp8(ch->renderTargetCount, SHIM3D_NUM_RENDER_TARGETS);
      for (uint32_t i = 0; i < n; i++) {
         st->renderTargets[i] = ShimMapId(SHIM3D_TABLE_RT_VIEWS, dx->renderTargetViewIds[i]);
      }
      d->flags |= SHIM3D_DIRTY_RENDER_TARGETS;
      d->renderTargetCount = Max8(d->renderTargetCount, n);
   }
   if (f & DXPIPE_UA_VIEWS) {
      uint8_t n = Clamp8(ch->uaViewCount, SHIM3D_NUM_UA_VIEWS);
      for (uint32_t i = 0; i < n; i++) {
         st->uaViews[i] = ShimMapId(SHIM3D_TABLE_UA_VIEWS, dx->uaViewIds[i]);
      }
      // Accepts -1 and slots 0 to 63. Anything else, such as 64 or -2, is stored as -1.
      st->firstUASlot = dx->firstUASlot >= -1 && dx->firstUASlot < 64 ? dx->firstUASlot : -1;
      d->flags |= SHIM3D_DIRTY_UA_VIEWS;
      d->uaViewCount = Max8(d->uaViewCount, n);
   }
   if (f & DXPIPE_VIEWPORTS) {
      uint8_t n = Clamp8(ch->viewportCount, SHIM3D_NUM_VIEWPORTS);
      memcpy(st->viewports, dx->viewports, n * sizeof st->viewports[0]);
      d->flags |= SHIM3D_DIRTY_VIEWPORTS;
      d->viewportCount = Max8(d->viewportCount, n);
   }
   if (f & DXPIPE_SCISSORS) {
      uint8_t n = Clamp8(ch->scissorCount, SHIM3D_NUM_VIEWPORTS);
      memcpy(st->scissors, dx->scissors, n * sizeof st->scissors[0]);
      d->flags |= SHIM3D_DIRTY_SCISSORS;
      d->scissorCount = Max8(d->scissorCount, n);
   }
   if (f & DXPIPE_STREAM_OUTPUT) {
      st->streamOut = ShimMapId(SHIM3D_TABLE_STREAM_OUTPUTS, dx->streamOutputId);
      // The change record is not consulted for single targets, so all of them are mapped again
      // whenever the stream output group is flagged.
      for (uint32_t i = 0; i < SHIM3D_NUM_SO_TARGETS; i++) {
         st->soTargets[i] = ShimMapSurface(dx->soTargets[i]);
      }
      d->flags |= SHIM3D_DIRTY_STREAM_OUTPUT;
   }
   if (f & DXPIPE_COMPUTE_UA_VIEWS) {
      uint8_t n = Clamp8(ch->computeUAViewCount, SHIM3D_NUM_UA_VIEWS);
      for (uint32_t i = 0; i < n; i++) {
         st->computeUAViews[i] = ShimMapId(SHIM3D_TABLE_UA_VIEWS, dx->computeUAViewIds[i]);
      }
      d->flags |= SHIM3D_DIRTY_COMPUTE_UA_VIEWS;
      d->computeUAViewCount = Max8(d->computeUAViewCount, n);
   }
   // A zero mask means neither state object changed a render state, and then the render state flag
   // is not raised on their account.
   if (rsChanged != 0) {
      d->renderStates |= rsChanged;
      d->flags |= SHIM3D_DIRTY_RENDER_STATES;
   }
   if (f & DXPIPE_PREDICATION) {
      st->predicateId = dx->predicateId;
      st->predicateValue = dx->predicateValue;
      d->flags |= SHIM3D_DIRTY_PREDICATION;
   }
   return true;
}
