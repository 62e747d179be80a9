/*
 * vkrDraw.cpp --
 *
 *    State application before each draw or dispatch, and the Shim3D
 *    backend slots of draws, dispatches and context clears around it.
 */
#include "vkrDraw.h"

#include <string.h>

#include "log.h"
#include "qel.h"
#include "shim3D.h"
#include "svga3dSurface.h"
#include "vkrCommandEncoder.h"
#include "vkrQuery.h"
#include "vkrRenderOps.h"
#include "vkrShader.h"
#include "vkrStreamOut.h"
#include "vkrSurface.h"
#include "vkrView.h"

namespace {

// Bits of the flags word in Shim3DDirtyState. Masks further down mix in bits without a name here:
// VKRDispatchClearGroups ties 0x2000 to the samplers and 0x4000 to the constant buffers of each
// stage. So 0x2210 is DIRTY_SHADERS, DIRTY_RESOURCES and the sampler bit.
enum {
   DIRTY_VIEWPORTS = 0x1,
   DIRTY_SCISSORS = 0x2,
   DIRTY_RENDER_TARGETS = 0x4,
   DIRTY_RASTER = 0x8,
   DIRTY_SHADERS = 0x10,
   DIRTY_VERTEX_BUFFERS = 0x40,
   DIRTY_ELEMENT_LAYOUT = 0x80,
   DIRTY_TOPOLOGY = 0x100,
   DIRTY_RESOURCES = 0x200,
   DIRTY_STREAM_OUTPUT = 0x400,
   DIRTY_BLEND = 0x1000,
   DIRTY_UA_VIEWS = 0x8000,
   DIRTY_COMPUTE_UA_VIEWS = 0x10000,
   /* The groups a dispatch consumes, which the next draw must apply again. */
   DISPATCH_GROUPS = 0x1EA10,
};

// Indexes into the per-stage arrays of the state. The order matters: the graphics stages run from
// STAGE_VS to STAGE_DS and compute comes last, so loops take [STAGE_VS, STAGE_CS) for a draw and
// [STAGE_CS, STAGE_CS + 1) for a dispatch.
enum { STAGE_VS = 0, STAGE_PS = 1, STAGE_GS = 2, STAGE_HS = 3, STAGE_DS = 4, STAGE_CS = 5 };

/* SVGA3D primitive types that rasterize lines, and the first patch type. */
enum { PRIM_LINELIST = 3, PRIM_LINESTRIP = 4, PRIM_LINELIST_ADJ = 7, PRIM_LINESTRIP_ADJ = 8,
       // Every topology value from here up counts as a patch list; VKRDraw_ApplyState passes hull
       // and domain shaders on only for those.
       PRIM_FIRST_PATCH = 11 };

/* A geometry shader's output topology that draws lines. */
enum { GS_OUTPUT_LINE_STRIP = 3 };

// Turns the shader id bound to a stage into its record. A negative id, an id past the table and an
// empty table entry all come back as null, so callers need just the one test.
VKRShader *
VKRDrawShader(const Shim3DState *dx, uint32_t stage)
{
   int32_t id = dx->shaders[stage].id;
   return id >= 0 && id < VKR_MAX_SHADERS ? vkrGlobals.shaders[id] : nullptr;
}

/*
 * Shader selection reads the context through its state, which is the
 * context record's first member: the pointer the backend slots get is
 * the context's own.
 */
Shim3DContext *
VKRDrawContextOf(const Shim3DState *dx)
{
   return reinterpret_cast<Shim3DContext *>(const_cast<Shim3DState *>(dx));
}

bool
VKRDrawIsLineTopology(uint32_t topology)
{
   return topology == PRIM_LINELIST || topology == PRIM_LINESTRIP ||
          topology == PRIM_LINELIST_ADJ || topology == PRIM_LINESTRIP_ADJ;
}

// What the device and the encoder remember was left by the last context that drew or dispatched.
// Another context can't rely on it, so everything is marked dirty for it. Draws and dispatches
// share lastContextId, and the configuration switch forces the same full update on each call.
void
VKRDrawMarkContextSwitch(uint32_t contextIndex, Shim3DDirtyState *dirty)
{
   if ((int32_t)contextIndex != vkrGlobals.lastContextId) {
      vkrGlobals.lastContextId = (int32_t)contextIndex;
      Shim3D_SetAllDirty(dirty);
   } else if (qelGlobals.config.qel_vk_forceDirtyState) {
      Shim3D_SetAllDirty(dirty);
   }
}

/* Step 4: what the rasterizer will do, and the dirty bits its changes raise. */
void
VKRDrawRasterSummary(VKRDevice *dev, const Shim3DState *dx, Shim3DDirtyState *dirty)
{
   VKRShader *ps = VKRDrawShader(dx, STAGE_PS);
   VKRShader *gs = VKRDrawShader(dx, STAGE_GS);
   VKRShader *ds = VKRDrawShader(dx, STAGE_DS);
   const VKRStreamOutput *so = static_cast<const VKRStreamOutput *>(dx->streamOut);
   bool discard;
   uint8_t outputs;
   // Streams are numbered 0 to 3, so a larger value means that no stream reaches the rasterizer.
   // The output mask still follows the pixel shader here; it is the discard flag that later
   // unbinds the targets.
   if (so != nullptr && so->rasterizedStream > 3) {
      discard = true;
      outputs = ps != nullptr ? ps->fragmentOutputs : 0;
   } else if (ps == nullptr) {
      // A draw without a pixel shader can still write depth or stencil, so rasterization is
      // dropped only when both tests are off.
      discard = !dx->rs.zEnable && !dx->rs.stencilEnable;
      outputs = 0;
   } else {
      discard = false;
      outputs = ps->fragmentOutputs;
   }

   // Without a geometry shader that picks the viewport, only viewport 0 can be used. The count
   // also bounds the scissor loop, so a change from 1 to 16 has to raise both groups or the 15
   // added viewports would have no rectangles.
   uint8_t viewportCount = gs != nullptr && gs->writesViewportIndex ? 16 : 1;
   if (viewportCount != dev->appliedState.viewportCount) {
      dev->appliedState.viewportCount = viewportCount;
      dirty->flags |= DIRTY_VIEWPORTS | DIRTY_SCISSORS;
   }

   // The last stage that shapes primitives decides, and fill mode 2 gives lines whatever that
   // stage is. For example, a line list fed to a geometry shader with another output topology is
   // not lines under any other fill mode, since the input topology is then not looked at.
   bool lines;
   if (discard) {
      lines = false;
   } else if (gs != nullptr || dx->rs.fillMode == 2) {
      lines = gs == nullptr || dx->rs.fillMode == 2 ||
              gs->primitiveInfo == GS_OUTPUT_LINE_STRIP;
   } else if (ds != nullptr) {
      lines = ds->primitiveInfo == 1;
   } else {
      lines = VKRDrawIsLineTopology(dx->topology);
   }

   // The mask is an argument of VKRCommandEncoder_SetRenderTargets, so a new one means binding the
   // targets again. This works only because the summary runs before VKRDraw_ApplyState tests
   // DIRTY_RENDER_TARGETS.
   if (outputs != dev->outputMask) {
      dev->outputMask = outputs;
      dirty->flags |= DIRTY_RENDER_TARGETS;
   }
   if ((uint8_t)lines != dev->linesMode || (uint8_t)discard != dev->discard) {
      dev->linesMode = lines;
      dev->discard = discard;
      // Bits 8 and 35 both lie in the 0xC33040700 mask, so the rasterizer state is sent again with
      // the new flags. Bit 35 also resends the line width, and bit 8 is part of the 0x119 test
      // that selects the graphics shaders again, which is needed because discard removes the pixel
      // shader.
      dirty->renderStates |= 0x800000100ull;
      dirty->flags |= DIRTY_RASTER;
   }
}

// Computes one rectangle for each active viewport, starting from the viewport's own area. Vulkan
// has no switch to turn the scissor test off, so a rectangle is set even when the context has the
// test disabled.
void
VKRDrawScissors(VKRDevice *dev, VKRCommandEncoder *enc, const Shim3DState *dx)
{
   uint32_t count = dev->appliedState.viewportCount;
   for (uint32_t i = 0; i < count && i < SHIM3D_NUM_VIEWPORTS; i++) {
      VKRRect r = VKRCommandEncoder_ViewportToRect(
         enc, reinterpret_cast<const float *>(&dx->viewports[i]));
      if (dx->rs.scissorTestEnable) {
         const Shim3DScissor &s = dx->scissors[i];
         VKRRect sr = { s.left, s.top, s.right, s.bottom };
         r = VKRCommandEncoder_IntersectRects(&r, &sr);
      }
      // Vulkan takes no negative scissor offset, so the left and top edges are raised to 0 before
      // the empty test. Edges of -5 and 100 become 0 and 100, while -5 and -3 become 0 and -3,
      // which counts as empty and gives the zero rectangle.
      r.left = r.left > 0 ? r.left : 0;
      r.top = r.top > 0 ? r.top : 0;
      if (r.left >= r.right || r.top >= r.bottom) {
         r = { 0, 0, 0, 0 };
      } else {
         r.right = r.right < 32768 ? r.right : 32768;
         r.bottom = r.bottom < 32768 ? r.bottom : 32768;
      }
      VKRCommandEncoder_SetScissor(enc, i, &r);
   }
}

// Sends the fixed-function state piece by piece, each piece when one of its render-state bits is
// set. The bits must already include those raised by the raster summary and by the target binding,
// and dev->dsFlags and dev->floatDepth must describe the depth view now bound.
void
VKRDrawRasterAndDepthStencil(VKRDevice *dev, VKRCommandEncoder *enc, const Shim3DState *dx,
                             const Shim3DDirtyState *dirty, bool targetsChanged,
                             bool internalContext)
{
   uint64_t rsBits = dirty->renderStates;
   const Shim3DRenderStates &rs = dx->rs;
   if (rsBits & 0xC33040700ull) {
      uint8_t record[32];
      VKRDraw_RasterizerRecord(dx, record);
      VKRCommandEncoder_SetRasterizerState(enc, record, dev->discard, dev->linesMode);
   }
   // Starts from the flags of the bound view and adds bits when depth isn't written. With view
   // flags 0x8, depth off and a stencil write mask of 0xFF under an enabled stencil test, d
   // becomes 0x9 and stencil writes stay on; with a write mask of 0 it becomes 0xB. Internal
   // contexts keep the view's flags unchanged.
   uint32_t d = dev->dsFlags;
   if (!internalContext && (!rs.zEnable || !rs.zWriteEnable)) {
      if ((d & 0x8) && rs.stencilEnable && rs.stencilWriteMask != 0) {
         d |= 0x1;
      } else {
         d |= 0x3;
      }
   }
   if (rsBits & 0xF1E88Bull) {
      uint8_t record[20];
      VKRDraw_DepthStencilRecord(dx, record);
      VKRCommandEncoder_SetDepthStencilState(enc, record, d);
   }
   if (rsBits & 0x20) {
      VKRCommandEncoder_SetStencilReference(enc, rs.stencilRef);
   }
   // Bit 0x2 of d overrides the context's mask with 0. The 0x8B bits are part of 0xF1E88B, so the
   // mask is sent again whenever a view with other flags raises that whole group.
   if (rsBits & 0x8B) {
      VKRCommandEncoder_SetStencilWriteMask(enc, (d & 0x2) ? 0 : rs.stencilWriteMask);
   }
   if (rsBits & 0x40) {
      VKRCommandEncoder_SetStencilCompareMask(enc, rs.stencilMask);
   }
   // The bias is scaled by one of two factors, depending on whether the depth format is floating
   // point. When that kind changes, VKRDraw_ApplyState raises bit 25, which is in this mask, so
   // the same context value is sent again with the other factor.
   if (rsBits & 0x203000000ull) {
      float scale = dev->depthBiasScale[dev->floatDepth ? 1 : 0];
      VKRCommandEncoder_SetDepthBias(enc, rs.depthBias * scale, rs.depthBiasClamp,
                                     rs.slopeScaleDepthBias);
   }
   if (rsBits & 0x810000000ull) {
      VKRCommandEncoder_SetLineWidth(enc, rs.lineWidth);
   }
   // Not tied to a dirty bit: while stippling is enabled, the factor and pattern are sent on every
   // call of this function.
   if (rs.linePattern.enable) {
      /* The encoder adds the one back when it records the factor. */
      VKRCommandEncoder_SetLineStipple(enc, rs.linePattern.repeatMinusOne, rs.linePattern.pattern);
   }
   // New targets alone are enough to send this again, even when no multisample render state has
   // changed.
   if (targetsChanged || (rsBits & 0x100C000000ull)) {
      VKRCommandEncoder_SetMultisampleState(enc, rs.multiSampleAA != 0, rs.multiSampleMask,
                                            rs.forcedSampleCount);
   }
}

/* Clears the dispatch's groups and their change ranges in the dirty block. */
void
VKRDispatchClearGroups(VKRCommandEncoder *enc, Shim3DDirtyState *dirty)
{
   // The bits are saved before they are cleared because the change ranges below belong to them: a
   // range is reset only if its group was dirty, and those of other groups stay for a later draw.
   uint32_t taken = dirty->flags & DISPATCH_GROUPS;
   dirty->flags &= ~(uint32_t)DISPATCH_GROUPS;
   if (taken & DIRTY_SHADERS) {
      dirty->stageMask = 0;
   }
   // Covers the graphics stages too, although the dispatch bound only compute. Their changes
   // aren't lost, because the call at the end hands the whole groups to the encoder for the next
   // draw.
   for (uint32_t s = 0; s < SHIM3D_NUM_STAGES; s++) {
      if (taken & DIRTY_RESOURCES) {
         dirty->stages[s].resources[0] = dirty->stages[s].resources[1] = 0;
      }
      if (taken & 0x2000) {
         dirty->stages[s].samplers = 0;
      }
      if (taken & 0x4000) {
         dirty->stages[s].constantBuffers = 0;
      }
   }
   if (taken & DIRTY_UA_VIEWS) {
      dirty->uaViewCount = 0;
   }
   if (taken & DIRTY_COMPUTE_UA_VIEWS) {
      dirty->computeUAViewCount = 0;
   }
   VKRCommandEncoder_AddShimDirty(enc, DISPATCH_GROUPS);
}

}  // namespace

// Packs the rasterizer state into a fixed 32-byte layout. The record is zeroed first so that the
// bytes not written, 5 to 7 and 30 to 31, have a known value. The depth bias goes in as the
// context gave it; the format's scale is applied only in the separate
// VKRCommandEncoder_SetDepthBias call.
void
VKRDraw_RasterizerRecord(const Shim3DState *dx, uint8_t record[32])
{
   const Shim3DRenderStates &rs = dx->rs;
   memset(record, 0, 32);
   record[0] = rs.fillMode;
   record[1] = rs.cullMode;
   record[2] = rs.frontWinding;
   record[3] = rs.provokingVertexLast;
   record[4] = rs.depthClipEnable;
   memcpy(record + 8, &rs.depthBias, 4);
   memcpy(record + 12, &rs.depthBiasClamp, 4);
   memcpy(record + 16, &rs.slopeScaleDepthBias, 4);
   memcpy(record + 20, &rs.lineWidth, 4);
   record[24] = rs.linePattern.enable;
   // The record holds the repeat factor itself, so a state value of 0 is stored as 1, whereas
   // VKRCommandEncoder_SetLineStipple is given the value without the one.
   record[25] = (uint8_t)(rs.linePattern.repeatMinusOne + 1);
   memcpy(record + 26, &rs.linePattern.pattern, 2);
   record[28] = rs.forcedSampleCount;
   record[29] = rs.lineMode;
}

// Packs the depth and stencil tests into 20 bytes, with one set of stencil operations at 12 to 15
// and the counterclockwise set at 16 to 19. Bytes 4 to 11 stay zero; the stencil reference and
// masks aren't in the record, as they go to the encoder through calls of their own.
void
VKRDraw_DepthStencilRecord(const Shim3DState *dx, uint8_t record[20])
{
   const Shim3DRenderStates &rs = dx->rs;
   memset(record, 0, 20);
   record[0] = rs.zEnable;
   record[1] = rs.zWriteEnable;
   record[2] = rs.zFunc;
   record[3] = rs.stencilEnable;
   record[12] = rs.stencilFail;
   record[13] = rs.stencilZFail;
   record[14] = rs.stencilPass;
   record[15] = rs.stencilFunc;
   record[16] = rs.ccwStencilFail;
   record[17] = rs.ccwStencilZFail;
   record[18] = rs.ccwStencilPass;
   record[19] = rs.ccwStencilFunc;
}

// Binds the views and samplers for the stages in [firstStage, endStage), taking the counts from
// each stage's shader. Stages without a shader are skipped. The result tells whether the encoder
// reported a change for at least one stage, and callers use it to drop DIRTY_RESOURCES.
bool
VKRDraw_BindStageResources(VKRCommandEncoder *enc, const Shim3DState *dx, uint32_t firstStage,
                           uint32_t endStage)
{
   bool changed = false;
   for (uint32_t s = firstStage; s < endStage; s++) {
      VKRShader *shader = VKRDrawShader(dx, s);
      if (shader == nullptr) {
         continue;
      }
      // The |= evaluates the call for each stage even after a change was found; a short-circuit ||
      // would leave the later stages unbound.
      changed |= VKRCommandEncoder_SetShaderResources(
         enc, s, shader->resourceCount,
         reinterpret_cast<VKRView *const *>(dx->shaderResources[s]), shader->samplerCount,
         reinterpret_cast<VKRSampler *const *>(dx->samplers[s]));
   }
   return changed;
}

void
VKRDraw_BindUAViews(VKRCommandEncoder *enc, const Shim3DState *dx, bool forDraw)
{
   uint32_t count = 0;
   if (forDraw) {
      // The graphics stages share one set of views, so the largest need decides: with 1 in the
      // vertex shader and 3 in the pixel shader, 3 are bound.
      for (uint32_t s = STAGE_VS; s <= STAGE_DS; s++) {
         VKRShader *shader = VKRDrawShader(dx, s);
         if (shader != nullptr && shader->uavCount > count) {
            count = shader->uavCount;
         }
      }
      /* Compared signed: a first slot of -1 names no slot at all. */
      int32_t first = dx->firstUASlot;
      // With nothing to bind, or a first slot outside 0 to 7, the encoder isn't called and its
      // views stay as they were.
      if (count == 0 || first < 0 || first >= 8) {
         return;
      }
      VKRCommandEncoder_SetUAViews(enc, count, (uint32_t)first,
                                   reinterpret_cast<VKRView *const *>(dx->uaViews));
   } else {
      VKRShader *cs = VKRDrawShader(dx, STAGE_CS);
      count = cs != nullptr ? cs->uavCount : 0;
      if (count == 0) {
         return;
      }
      VKRCommandEncoder_SetUAViews(enc, count, 0,
                                   reinterpret_cast<VKRView *const *>(dx->computeUAViews));
   }
}

// Brings the encoder up to date with the context before a draw. The order is essential: earlier
// steps raise or drop dirty bits that later steps test, so a step moved ahead of its source would
// miss a change. At the end all bits are cleared, which makes the next call depend on changes
// being marked anew.
void
VKRDraw_ApplyState(VKRDevice *dev, VKRCommandEncoder *enc, uint32_t contextIndex,
                   const Shim3DState *dx, Shim3DDirtyState *dirty, bool internalContext)
{
   VKRDrawMarkContextSwitch(contextIndex, dirty);
   VKRCommandEncoder_MergeShimDirty(enc, true, dirty);
   // Setting the same topology again is no change. Dropping the bit here, before the tests below,
   // also keeps it from causing a raster summary or a shader selection by itself.
   if (dx->topology == dev->lastTopology) {
      dirty->flags &= ~(uint32_t)DIRTY_TOPOLOGY;
   }
   // These are the inputs of the summary: 0x16 is bits 1, 2 and 4, the numbers of the pixel,
   // geometry and domain stages it reads, and 0x500 is the topology and the stream output.
   if ((dirty->renderStates & 0x109) || (dirty->stageMask & 0x16) || (dirty->flags & 0x500)) {
      VKRDrawRasterSummary(dev, dx, dirty);
   }

   bool targetsChanged = (dirty->flags & DIRTY_RENDER_TARGETS) != 0;
   if (targetsChanged) {
      VKRView *const *rts = reinterpret_cast<VKRView *const *>(dx->renderTargets);
      // With rasterization discarded, neither color nor depth targets are bound. A null depth view
      // leaves dsFlags and floatDepth at the values of the last view.
      VKRView *dsv = dev->discard ? nullptr : static_cast<VKRView *>(dx->depthStencil);
      VKRCommandEncoder_SetRenderTargets(enc, dev->discard ? 0 : dev->outputMask, rts, dsv);
      if (dsv != nullptr) {
         if (dsv->dsFlags != dev->dsFlags) {
            dev->dsFlags = dsv->dsFlags;
            // Without these bits a context that only switched to a view with other flags would
            // keep the depth-stencil state computed for the old one.
            dirty->renderStates |= 0xF1E88Bull;
         }
         uint8_t floatDepth = dsv->format == SVGA3D_D32_FLOAT ||
                              dsv->format == SVGA3D_D32_FLOAT_S8X24_UINT;
         if (floatDepth != dev->floatDepth) {
            dev->floatDepth = floatDepth;
            dirty->renderStates |= 0x2000000ull;
         }
      }
   }
   if ((dirty->flags & DIRTY_VIEWPORTS) || (dirty->renderStates & 0x40000000ull)) {
      VKRCommandEncoder_SetViewports(enc, dev->appliedState.viewportCount,
                                     reinterpret_cast<const float(*)[6]>(dx->viewports),
                                     dx->rs.pixelAtHalfInteger != 0);
   }
   // A viewport change also updates the scissors, since each rectangle starts from the viewport's
   // area.
   if (((dirty->flags & (DIRTY_VIEWPORTS | DIRTY_SCISSORS)) ||
        (dirty->renderStates & 0x40080000ull)) &&
       dev->appliedState.viewportCount != 0) {
      VKRDrawScissors(dev, enc, dx);
   }
   if (dirty->flags & DIRTY_BLEND) {
      VKRCommandEncoder_SetBlendState(enc, static_cast<const VKRBlendState *>(dx->blendState));
      VKRCommandEncoder_SetBlendConstants(enc, dx->rs.blendFactor);
   }
   if (dirty->flags & (DIRTY_RENDER_TARGETS | DIRTY_RASTER)) {
      VKRDrawRasterAndDepthStencil(dev, enc, dx, dirty, targetsChanged, internalContext);
   }
   if (dirty->flags & (DIRTY_VERTEX_BUFFERS | DIRTY_ELEMENT_LAYOUT)) {
      // The layout goes first because it returns how many vertex buffers it needs. If that number
      // goes from 2 to 3, the buffers are bound again even though none of them changed. A null
      // layout keeps the previous count.
      if ((dirty->flags & DIRTY_ELEMENT_LAYOUT) && dx->elementLayout != nullptr) {
         uint32_t n = VKRCommandEncoder_SetVertexLayout(enc, dx->elementLayout);
         if (n != dev->vertexBufferCount) {
            dev->vertexBufferCount = (uint8_t)n;
            dirty->flags |= DIRTY_VERTEX_BUFFERS;
         }
      }
      if (dirty->flags & DIRTY_VERTEX_BUFFERS) {
         VKRCommandEncoder_SetVertexBuffers(enc, dx->vertexBuffers, dev->vertexBufferCount);
      }
      if (dev->isAmd) {
         VKRCommandEncoder_ApplyVertexOffsetWorkaround(enc);
      }
   }
   if (dirty->flags & DIRTY_STREAM_OUTPUT) {
      VKRCommandEncoder_SetStreamOutput(enc, static_cast<VKRStreamOutput *>(dx->streamOut),
                                        dx->soTargets);
   }
   if (dirty->flags & 0x2210) {
      // When the bindings turn out to be the same, DIRTY_RESOURCES is dropped, so a flags word of
      // just 0x200 no longer matches 0x9794 and no shader selection takes place.
      if (!VKRDraw_BindStageResources(enc, dx, STAGE_VS, STAGE_CS)) {
         dirty->flags &= ~(uint32_t)DIRTY_RESOURCES;
      }
   }
   if (dirty->flags & 0x8010) {
      VKRDraw_BindUAViews(enc, dx, true);
   }
   // Shader selection depends on more than the shaders: 0x9794 covers render targets, shaders,
   // element layout, topology, resources, stream output, blend and unordered-access views. It must
   // follow the steps above, which settle these bits.
   if ((dirty->flags & 0x9794) ||
       ((dirty->flags & DIRTY_RASTER) && (dirty->renderStates & 0x119))) {
      // Hull and domain shaders may stay bound while the context draws other topologies, so they
      // are passed on only for patches.
      bool patch = dx->topology >= PRIM_FIRST_PATCH;
      VKRShader *ps = dev->discard ? nullptr : VKRDrawShader(dx, STAGE_PS);
      VKRShader *hs = patch ? VKRDrawShader(dx, STAGE_HS) : nullptr;
      VKRShader *ds = patch ? VKRDrawShader(dx, STAGE_DS) : nullptr;
      VKRCommandEncoder_SelectGraphicsShaders(enc, VKRDrawContextOf(dx), VKRDrawShader(dx, STAGE_VS),
                                              hs, ds, VKRDrawShader(dx, STAGE_GS), ps);
   }
   if ((dirty->flags & DIRTY_TOPOLOGY) || (dirty->renderStates & 0x80000000ull) ||
       (dirty->stageMask & 0x7)) {
      // Recorded only together with the call, so the comparison near the start of this function is
      // with the topology the encoder was last given.
      dev->lastTopology = dx->topology;
      VKRCommandEncoder_SetTopology(enc, dx->topology, dx->rs.primitiveRestartEnable != 0);
   }
   // Runs on each draw and is handed the dirty block, so it has to come before the reset below.
   VKRCommandEncoder_SetConstantBuffers(enc, dx, dirty, STAGE_VS, STAGE_CS, internalContext);
   Shim3D_ResetDirtyState(dirty);
   VKRCommandEncoder_ClearShimDirty(enc);
}

// The compute counterpart of VKRDraw_ApplyState. It returns false when no compute shader is bound,
// and the dirty bits then stay set for a later call. On success it clears only the groups a
// dispatch consumes, so pending graphics changes such as viewports or blend remain for the next
// draw.
bool
VKRDispatch_ApplyState(VKRCommandEncoder *enc, uint32_t contextIndex, const Shim3DState *dx,
                       Shim3DDirtyState *dirty, bool *computeUAVs)
{
   VKRDrawMarkContextSwitch(contextIndex, dirty);
   VKRCommandEncoder_MergeShimDirty(enc, false, dirty);
   *computeUAVs = false;
   if (dx->shaders[STAGE_CS].id < 0) {
      return false;
   }
   if (dirty->flags & 0x2210) {
      if (!VKRDraw_BindStageResources(enc, dx, STAGE_CS, STAGE_CS + 1)) {
         dirty->flags &= ~(uint32_t)DIRTY_RESOURCES;
      }
   }
   if (dirty->flags & 0x10010) {
      VKRDraw_BindUAViews(enc, dx, false);
   }
   if (dirty->flags & 0x10210) {
      VKRCommandEncoder_SelectComputeShader(enc, VKRDrawContextOf(dx), VKRDrawShader(dx, STAGE_CS));
   }
   VKRContextRecord *ctx = contextIndex < VKR_MAX_CONTEXTS ? vkrGlobals.contexts[contextIndex]
                                                           : nullptr;
   bool internal = ctx != nullptr && ctx->internalFlag != 0;
   VKRCommandEncoder_SetConstantBuffers(enc, dx, dirty, STAGE_CS, STAGE_CS + 1, internal);
   *computeUAVs = (dirty->flags & DIRTY_COMPUTE_UA_VIEWS) != 0;
   // Has to follow the reading of DIRTY_COMPUTE_UA_VIEWS into computeUAVs, because it clears that
   // bit.
   VKRDispatchClearGroups(enc, dirty);
   return true;
}

// Binds all eight color slots and the depth view, whatever the current shaders write or discard,
// so that flags alone chooses what is cleared.
void
VKRClear_ContextTargets(VKRDevice *dev, const Shim3DState *dx, uint32_t flags,
                        const uint32_t color[4], uint32_t stencil, uint32_t rectCount,
                        const uint32_t *rects, float depth)
{
   VKRCommandEncoder *enc = dev->encoder;
   VKRCommandEncoder_SetRenderTargets(enc, 0xFF, reinterpret_cast<VKRView *const *>(dx->renderTargets),
                                      static_cast<VKRView *>(dx->depthStencil));
   VKRCommandEncoder_Clear(enc, flags, color, stencil, rectCount, rects, depth);
}

/*
 * Backend slots.
 */

namespace {

// An id out of range or without a context record counts as not internal.
bool
VKRDrawInternal(uint32_t cid)
{
   const VKRContextRecord *ctx = cid < VKR_MAX_CONTEXTS ? vkrGlobals.contexts[cid] : nullptr;
   return ctx != nullptr && ctx->internalFlag != 0;
}

/* False when predication skips the draw or there is no device to draw with. */
bool
VKRDrawBegin(uint32_t cid, Shim3DState *state, Shim3DDirtyState *dirty)
{
   VKRDevice *dev = vkrGlobals.device;
   // The predicate is tested before any state is applied, so a skipped draw leaves its dirty bits
   // for the next one.
   if (dev == nullptr || !VKRQuery_PredicateTest(state)) {
      return false;
   }
   VKRDraw_ApplyState(dev, dev->encoder, cid, state, dirty, VKRDrawInternal(cid));
   return true;
}

/* Binds the context's index buffer; the first index to draw from comes back. */
uint32_t
VKRDrawBindIndexBuffer(VKRCommandEncoder *enc, const Shim3DState *state, uint32_t startIndex)
{
   const Shim3DIndexBuffer &ib = state->indexBuffer;
   VKRSurface *surf = ib.sid >= 0 ? VKR_GetSurface((uint32_t)ib.sid) : nullptr;
   if (surf != nullptr && (ib.format == SVGA3D_R32_UINT || ib.format == SVGA3D_R16_UINT)) {
      VKRCommandEncoder_SetIndexBuffer(enc, surf, ib.format == SVGA3D_R32_UINT, ib.offset);
      return startIndex;
   }
   VKRCommandEncoder_SetIndexBuffer(enc, VKRDevice_GetDummyVertexBuffer(enc->dev), false, 0);
   return 0;
}

/* The argument buffer of an indirect draw, or null when the record does not lie inside it. */
VKRSurface *
VKRDrawIndirectArgs(uint32_t argSid, uint32_t offset, uint32_t recordBytes)
{
   VKRSurface *surf = VKR_GetSurface(argSid);
   if (surf == nullptr || (surf->flags & VKR_SURF_BUFFER) == 0 ||
       !VKRCommandEncoder_IndirectArgsValid(surf, offset, recordBytes)) {
      static uint32_t logged;
      Log_WarningThrottled(&logged, "Vulkan Renderer: indirect arguments at %u of surface %u "
                                    "are outside their buffer\n", offset, argSid);
      return nullptr;
   }
   return surf;
}

}  // namespace

// The result is 0 whether the draw was issued or skipped; the same holds for the other draw slots.
int32_t
VKR_Draw(uint32_t cid, Shim3DState *state, Shim3DDirtyState *dirty, uint32_t vertexCount,
         uint32_t startVertex)
{
   if (VKRDrawBegin(cid, state, dirty)) {
      // The last arguments are base vertex 0, first instance 0, one instance and not indexed.
      VKRCommandEncoder_Draw((int32_t)cid, vkrGlobals.device->encoder, startVertex, vertexCount,
                             0, 0, 1, false);
   }
   return 0;
}

int32_t
VKR_DrawInstanced(uint32_t cid, Shim3DState *state, Shim3DDirtyState *dirty,
                  uint32_t vertexCount, uint32_t instanceCount, uint32_t startVertex,
                  uint32_t startInstance)
{
   if (VKRDrawBegin(cid, state, dirty)) {
      VKRCommandEncoder_Draw((int32_t)cid, vkrGlobals.device->encoder, startVertex, vertexCount,
                             0, startInstance, instanceCount, false);
   }
   return 0;
}

int32_t
VKR_DrawIndexedInstanced(uint32_t cid, Shim3DState *state, Shim3DDirtyState *dirty,
                         uint32_t indexCount, uint32_t instanceCount, uint32_t startIndex,
                         int32_t baseVertex, uint32_t startInstance)
{
   if (VKRDrawBegin(cid, state, dirty)) {
      VKRCommandEncoder *enc = vkrGlobals.device->encoder;
      uint32_t first = VKRDrawBindIndexBuffer(enc, state, startIndex);
      VKRCommandEncoder_Draw((int32_t)cid, enc, first, indexCount, baseVertex, startInstance,
                             instanceCount, true);
   }
   return 0;
}

int32_t
VKR_DrawIndexed(uint32_t cid, Shim3DState *state, Shim3DDirtyState *dirty, uint32_t indexCount,
                uint32_t startIndex, int32_t baseVertex)
{
   return VKR_DrawIndexedInstanced(cid, state, dirty, indexCount, 1, startIndex, baseVertex, 0);
}

int32_t
VKR_DrawInstancedIndirect(uint32_t cid, Shim3DState *state, Shim3DDirtyState *dirty,
                          uint32_t argSid, uint32_t offset)
{
   // The arguments are checked before VKRDrawBegin, so a rejected record applies no state and
   // leaves the dirty bits set.
   VKRSurface *args = VKRDrawIndirectArgs(argSid, offset, VKR_INDIRECT_DRAW_BYTES);
   if (args != nullptr && VKRDrawBegin(cid, state, dirty)) {
      VKRCommandEncoder *enc = vkrGlobals.device->encoder;
      // The counts passed to the draw are zeros because the real ones come from the buffer. The
      // arguments are taken off again right after, so that they don't carry over to the next
      // direct draw.
      VKRCommandEncoder_SetIndirectArgs(enc, args, offset);
      VKRCommandEncoder_Draw((int32_t)cid, enc, 0, 0, 0, 0, 0, false);
      VKRCommandEncoder_SetIndirectArgs(enc, nullptr, 0);
   }
   return 0;
}

int32_t
VKR_DrawIndexedInstancedIndirect(uint32_t cid, Shim3DState *state, Shim3DDirtyState *dirty,
                                 uint32_t argSid, uint32_t offset)
{
   VKRSurface *args = VKRDrawIndirectArgs(argSid, offset, VKR_INDIRECT_DRAW_INDEXED_BYTES);
   if (args != nullptr && VKRDrawBegin(cid, state, dirty)) {
      VKRCommandEncoder *enc = vkrGlobals.device->encoder;
      // The returned first index is ignored, since an indirect draw takes it from the argument
      // record.
      VKRDrawBindIndexBuffer(enc, state, 0);
      VKRCommandEncoder_SetIndirectArgs(enc, args, offset);
      VKRCommandEncoder_Draw((int32_t)cid, enc, 0, 0, 0, 0, 0, true);
      VKRCommandEncoder_SetIndirectArgs(enc, nullptr, 0);
   }
   return 0;
}

int32_t
VKR_DrawAuto(uint32_t cid, Shim3DState *state, Shim3DDirtyState *dirty)
{
   if (VKRDrawBegin(cid, state, dirty)) {
      VKRCommandEncoder_DrawAuto((int32_t)cid, vkrGlobals.device->encoder, state);
   }
   return 0;
}

void
VKR_Dispatch(uint32_t cid, Shim3DState *state, Shim3DDirtyState *dirty, uint32_t x, uint32_t y,
             uint32_t z)
{
   VKRDevice *dev = vkrGlobals.device;
   if (dev == nullptr || !VKRQuery_PredicateTest(state)) {
      return;
   }
   bool computeUAVs;
   if (VKRDispatch_ApplyState(dev->encoder, cid, state, dirty, &computeUAVs)) {
      VKRCommandEncoder_Dispatch((int32_t)cid, dev->encoder, x, y, z);
   }
}

void
VKR_DispatchIndirect(uint32_t cid, Shim3DState *state, Shim3DDirtyState *dirty, uint32_t argSid,
                     uint32_t offset)
{
   VKRDevice *dev = vkrGlobals.device;
   if (dev == nullptr || !VKRQuery_PredicateTest(state)) {
      return;
   }
   VKRSurface *args = VKRDrawIndirectArgs(argSid, offset, VKR_INDIRECT_DISPATCH_BYTES);
   bool computeUAVs;
   // The arguments are tested first, so a bad record doesn't reach VKRDispatch_ApplyState, which
   // would clear the dispatch groups for a dispatch that never runs.
   if (args != nullptr && VKRDispatch_ApplyState(dev->encoder, cid, state, dirty, &computeUAVs)) {
      VKRCommandEncoder_SetDispatchIndirectArgs(dev->encoder, args, offset);
      VKRCommandEncoder_Dispatch((int32_t)cid, dev->encoder, 0, 0, 0);
      VKRCommandEncoder_SetDispatchIndirectArgs(dev->encoder, nullptr, 0);
   }
}

void
VKR_ClearContext(uint32_t cid, Shim3DState *state, Shim3DDirtyState *dirty, uint32_t flags,
                 const float *color, float depth, uint32_t stencil, uint32_t rectCount,
                 const void *rects)
{
   (void)cid;
   (void)dirty;
   VKRDevice *dev = vkrGlobals.device;
   // Clears obey predication just as draws do.
   if (dev == nullptr || !VKRQuery_PredicateTest(state)) {
      return;
   }
   // The encoder takes the color as raw words, so the floats are copied bit by bit and not
   // converted: 1.0 arrives as 0x3F800000. A null color gives four zeros.
   uint32_t words[4] = {};
   if (color != nullptr) {
      memcpy(words, color, sizeof words);
   }
   VKRClear_ContextTargets(dev, state, flags, words, stencil, rectCount,
                           static_cast<const uint32_t *>(rects), depth);
}
