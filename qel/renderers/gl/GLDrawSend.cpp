/*
 * GLDrawSend.cpp --
 *
 *    The two entries of the draw state: everything a draw sends before
 *    GL draws, and what a dispatch sends before it computes. Both take
 *    the program from the shader layer and put GLDrawState.cpp's steps in
 *    the order the shared GL bindings need.
 */
#include "GLDrawState.h"

#include <string.h>

#include "GLContext.h"
#include "GLRenderer.h"
#include "GLShaderURGOCommon.h"
#include "GLSurface.h"
#include "GLTextureView.h"
#include "log.h"
#include "qel.h"

namespace {

/* Once per process, whatever restarts the renderer. */
bool gStreamOutLogged;

/* Context switch or merge of the incoming block, then that block is consumed. */
void
GLDrawTakeDirtyState(uint32_t contextId, Shim3DState *shim, Shim3DDirtyState *dirty)
{
   // The context switch receives the whole shim state, so the incoming dirty block is not merged
   // on that path. With the context already current, the block's changes are added to those still
   // waiting in glManager.dirtyState.
   if ((int32_t)contextId != glContextMux.currentId) {
      GLRenderer_SwitchContext((int32_t)contextId, shim, &glManager.dirtyState);
   } else if (dirty->flags != 0) {
      Shim3D_MergeDirtyState(dirty, &glManager.dirtyState);
   }
   Shim3D_ResetDirtyState(dirty);
}


/* A failed UAV binding binds all of them again next time. */
void
GLDrawUAVsAgain(Shim3DDirtyState *d)
{
   // The graphics and compute sides are marked together because both go through GLDraw_BindUAVs.
   // The counts go back to the full slot range so that no slot is left out of the retry.
   d->flags |= SHIM3D_DIRTY_UA_VIEWS | SHIM3D_DIRTY_COMPUTE_UA_VIEWS;
   d->uaViewCount = SHIM3D_NUM_UA_VIEWS;
   d->computeUAViewCount = SHIM3D_NUM_UA_VIEWS;
}


bool
GLDrawHasDepthOrColour(GLTextureView *const views[GLDRAW_NUM_SLOTS])
{
   if (views[GLDRAW_SLOT_DEPTH] != nullptr) {
      return true;
   }
   for (uint32_t i = 0; i < SHIM3D_NUM_RENDER_TARGETS; i++) {
      if (views[GLDRAW_SLOT_COLOR0 + i] != nullptr) {
         return true;
      }
   }
   return false;
}


// Tells whether the graphics UAV array holds a view. The result picks an exact dummy size and
// keeps rasterization on when no target is attached.
bool
GLDrawAnyUAV(const Shim3DState *shim)
{
   for (void *v : shim->uaViews) {
      if (v != nullptr) {
         return true;
      }
   }
   return false;
}


/* The dummy target's size: viewport 0's right and bottom edge. */
void
GLDrawEnsureDummy(const Shim3DState *shim, bool exact)
{
   const Shim3DViewport *vp = &shim->viewports[0];
   if (exact) {
      // The size has to cover the viewport from the origin, not only its own extent: x 10 and
      // width 100 ask for a target 110 wide. A right or bottom edge at or below zero becomes 0
      // before the cast, since converting a negative float to unsigned is undefined.
      float w = vp->x + vp->width, h = vp->y + vp->height;
      GLManager_EnsureDummyRenderTarget(w > 0 ? (uint32_t)w : 0, h > 0 ? (uint32_t)h : 0, true);
   } else {
      GLManager_EnsureDummyRenderTarget(0, 0, false);
   }
}


// GL has one switch for the whole framebuffer, so a single sRGB colour attachment turns it on. The
// loop stops at the first one found, and the storage format decides, not the format the view was
// requested with.
void
GLDrawUpdateSRGB(GLTextureView *const views[GLDRAW_NUM_SLOTS])
{
   bool srgb = false;
   for (uint32_t i = 0; i < SHIM3D_NUM_RENDER_TARGETS && !srgb; i++) {
      const GLTextureView *v = views[GLDRAW_SLOT_COLOR0 + i];
      srgb = v != nullptr &&
             (GLSurface_FormatDesc(v->storageFormat)->blockDesc & SVGA3DBLOCKDESC_SRGB) != 0;
   }
   GLState_SetFramebufferSRGB(srgb);
}

/*
 * D3D10 and later filter cube maps across faces, as the Vulkan renderer
 * always does; D3D9 (shader models 1 to 3, fixed function) does not. Draws
 * and dispatches share the switch, so each sets it for its own program.
 */
uint8_t
GLDrawSeamlessCubeMap(const GLContextMuxCtx *ctx, const GLShaderProgram *program)
{
   return glManager.perDrawSeamlessCubeMap &&
                ((ctx != nullptr && ctx->internal) || program->seamlessCubeMap)
             ? 1
             : 0;
}

}  // namespace


bool
GLDrawSendState(uint32_t contextId, Shim3DState *shim, Shim3DDirtyState *dirty, bool indexed,
                uint32_t startInstance, int32_t vertexBias, uint32_t vertexCount,
                uint32_t drawKind, uint32_t *barrierMask)
{
   GLDrawState *ds = &glDrawState;
   Shim3DDirtyState *d = &glManager.dirtyState;
   GLMiscState *misc = &ds->graphicsMisc;
   const Shim3DRenderStates *rs = &shim->rs;
   *barrierMask = 0;

   // Starts from the views already attached, because with unchanged render targets
   // GLDraw_GatherAttachments does not run and the later steps still read this array.
   GLDrawAttachments att;
   memcpy(att.views, glManager.attachedViews, sizeof att.views);
   // Draws and dispatches share GL's binding points, so the first draw after a dispatch has to
   // treat its bindings as lost.
   if (ds->computeSent) {
      GLDraw_MarkBindingsDirty(d);
   }
   GLDrawTakeDirtyState(contextId, shim, dirty);
   if (!GLDraw_UpdatePredication(shim, true)) {
      return false;
   }
   // Outside the compatibility profile bit 9 stays clear, so that one item is not marked for
   // sending.
   misc->dirty = glManager.compatProfile ? 0xFFFFFFFFu : 0xFFFFFDFFu;

   // Point sprites depend on the topology and fill mode as well as on their own render state. A
   // change of topology alone sets no render-state bit, so the bit is raised here whenever the
   // combined result flips.
   bool sprite = rs->pointSpriteEnable && (shim->topology == 2 || rs->fillMode == 1);
   if (sprite != (ds->pointSprite != 0)) {
      d->renderStates |= 1ull << SHIM3D_RS_POINTSPRITEENABLE;
      d->flags |= SHIM3D_DIRTY_RENDER_STATES;
      ds->pointSprite = sprite;
   }

   GLShaderProgram *program = GLShader_GetProgram(shim, misc, drawKind);
   if (program == nullptr) {
      return false;
   }
   bool programChanged = glManager.programChanged != 0;
   // Another program may expect its textures and samplers on other units, so every stage's full
   // masks are set and the units are resolved again below.
   if (programChanged) {
      d->flags |= SHIM3D_DIRTY_SHADER_RESOURCES | SHIM3D_DIRTY_SAMPLERS;
      for (Shim3DStageDirtyMasks &s : d->stages) {
         s.samplers = 0xFFFF;
         s.resources[0] = s.resources[1] = ~0ull;
      }
   }
   misc->clipDistanceMask = (uint8_t)program->clipDistanceMask;
   // Culling is off for cull mode 1 and for programs that widen lines, whatever the guest's cull
   // mode; the conditional applies to the whole "or" expression.
   misc->cullEnable = rs->cullMode == 1 || program->wideLine ? 0 : 1;

   if (d->flags & SHIM3D_DIRTY_RENDER_TARGETS) {
      GLTextureView *rt0 = (GLTextureView *)shim->renderTargets[0];
      // For a buffer target whose shader adds the offset, the viewports are marked as well, and
      // the count is raised to at least 1 so that viewport 0 is among them.
      if (rt0 != nullptr && rt0->surface->dimension == GLSURF_DIM_BUFFER &&
          rt0->viewType == GLVIEW_TYPE_RT && rt0->shaderAddsOffset) {
         GLTextureView_Sync(rt0, false);
         d->flags |= SHIM3D_DIRTY_VIEWPORTS;
         ds->bufferTarget = 1;
         d->viewportCount = d->viewportCount > 1 ? d->viewportCount : 1;
      } else {
         ds->bufferTarget = 0;
      }
      if (!GLDraw_GatherAttachments(shim, 0, &att)) {
         return false;
      }
   } else {
      GLFBO_UpdateRenderableViews(att.views);
   }

   // Runs before the framebuffer work, while the dirty flags are still set; a failure marks all
   // UAVs again and drops the draw.
   if (program->uavMask != 0 && (d->flags & SHIM3D_DIRTY_UA_VIEWS) && shim->firstUASlot < 64) {
      if (!GLDraw_BindUAVs(program->uavMask, program->uavCounterMask, shim->firstUASlot,
                           (GLTextureView *const *)shim->uaViews)) {
         GLDrawUAVsAgain(d);
         return false;
      }
   }

   // noTarget and uavBound are kept between draws and recomputed only when their own flag is set,
   // so the tests further down may be reading values from an earlier draw.
   if (d->flags & SHIM3D_DIRTY_RENDER_TARGETS) {
      ds->noTarget = !GLDrawHasDepthOrColour(att.views);
   }
   if (d->flags & SHIM3D_DIRTY_UA_VIEWS) {
      ds->uavBound = GLDrawAnyUAV(shim);
   }

   bool ensured = false;
   // With neither colour nor depth attached, a dummy target stands in. When UAVs are bound its
   // size must follow viewport 0, because the shader's writes depend on which pixels are
   // rasterized.
   if (programChanged || (d->flags & SHIM3D_DIRTY_RENDER_TARGETS)) {
      if (ds->noTarget) {
         GLDrawEnsureDummy(shim, ds->uavBound != 0);
         ds->dummyTarget = 1;
         ensured = true;
      } else {
         ds->dummyTarget = 0;
      }
   } else if (ds->uavBound && (d->flags & SHIM3D_DIRTY_VIEWPORTS)) {
      if (ds->noTarget) {
         GLDrawEnsureDummy(shim, true);
         ds->dummyTarget = 1;
         ensured = true;
      } else {
         ds->dummyTarget = 0;
      }
   }

   uint32_t stageCount = glManager.numGraphicsStages;
   bool unitsDirty = (d->flags & (SHIM3D_DIRTY_SHADER_RESOURCES | SHIM3D_DIRTY_SAMPLERS)) != 0;
   static GLDrawUnits units;   /* 24 KB: kept off the svga thread's stack */
   // Resolving comes before the framebuffer is bound and binding comes after it. The static array
   // carries the result between the two steps, so this function must not be re-entered.
   if (unitsDirty) {
      GLDraw_ResolveTextureUnits(shim, program, 0, stageCount, &units);
   }
   if (d->flags & SHIM3D_DIRTY_SHADERS) {
      ds->pixelShader = program->key.shaders[1] != nullptr;
   }

   GLFBO *fbo = nullptr;
   // The dummy framebuffer is bound only when it was ensured in this draw. If dummyTarget is left
   // over from an earlier draw, neither branch changes the framebuffer.
   if (ensured) {
      GLManager_BindDummyFramebuffer();
   }
   if (!ds->dummyTarget) {
      fbo = GLFBO_BindRenderTargets(d->flags & 0xFFFF, att.views);
      if (fbo == nullptr) {
         return false;
      }
   }
   if (unitsDirty) {
      GLDraw_BindTextureUnits(shim, program, 0, stageCount, &units);
   }

   // With the fixed-index capability GL derives the restart index from the index type. Otherwise
   // it must be set for each format, and restartFormat avoids repeating the call. An index buffer
   // without a format counts as 16-bit.
   if (indexed && glManager.primitiveRestartCap != GL_PRIMITIVE_RESTART_FIXED_INDEX) {
      uint32_t format = shim->indexBuffer.format != 0 ? shim->indexBuffer.format
                                                      : (uint32_t)SVGA3D_R16_UINT;
      if (format != ds->restartFormat) {
         kesh_glPrimitiveRestartIndex(GLDraw_RestartIndex(format));
         ds->restartFormat = (uint8_t)format;
      }
   }

   GLDraw_SendViewports(shim);
   if (d->flags & (SHIM3D_DIRTY_RENDER_TARGETS | SHIM3D_DIRTY_RENDER_STATES)) {
      GLDraw_SendRenderStates(shim, att.views, program->perSample != 0);
   }
   if (d->flags & SHIM3D_DIRTY_BLEND_STATE) {
      // Seeded with the current masks, so whatever GLDraw_ApplyBlendState leaves untouched keeps
      // its value when it is copied back.
      GLDrawBlendOut out = {misc->colorMasks};
      GLDraw_ApplyBlendState((const GLBlendState *)shim->blendState, rs->blendFactor,
                             glManager.attachedViews, &out);
      misc->colorMasks = out.colorWriteMasks;
   }
   // Topologies 11 to 42 are patch lists of 1 to 32 control points, so topology 13 sends 3
   // vertices per patch.
   if ((d->flags & SHIM3D_DIRTY_TOPOLOGY) && shim->topology >= 11 && shim->topology <= 42) {
      kesh_glPatchParameteri(GL_PATCH_VERTICES, (GLint)(shim->topology - 10));
   }

   const GLStreamOut *so = (const GLStreamOut *)shim->streamOut;
   GLContextMuxCtx *ctx = GLContextMux_Current();
   bool discard = false;
   // Without a target or a UAV no fragment can leave a result, so rasterization is dropped while
   // vertex work and stream output still run.
   if (ds->noTarget && !ds->uavBound) {
      discard = true;
      if (so == nullptr && !gStreamOutLogged) {
         gStreamOutLogged = true;
         Log_Info("%s: Stream out state is inactive, no renderable view in this draw call, "
                  "rasterization is disabled for better performance.\n",
                  "GLDrawSendState");
      }
   } else if (!ds->noTarget) {
      // An internal draw without pixel shader, depth test or stencil test changes nothing in its
      // target. The other case is a stream-output state that names no stream to rasterize.
      if (ctx != nullptr && ctx->internal && !ds->pixelShader && !ds->depthTest &&
          !ds->stencilTest) {
         discard = true;
      } else if (so != nullptr && so->rasterizedStream == 0xFFFFFFFFu) {
         discard = true;
      }
   }
   // GLDraw_AfterDraw turns rasterization on again once the GL call has been made.
   if (discard) {
      GLState_SetRasterization(false);
   }

   if (ds->srgbRecheck) {
      GLDrawUpdateSRGB(glManager.attachedViews);
      ds->srgbRecheck = 0;
   }
   misc->primitiveRestart = indexed && rs->primitiveRestartEnable;
   misc->provokingVertexLast = rs->provokingVertexLast;

   *barrierMask = GLDraw_PendingBarriers(shim, att.views, program->rtOutputMask,
                                         programChanged);

   // An attachment the program does not write would receive undefined colours, so its four mask
   // bits are cleared: for target 2 these are bits 8 to 11. The guest's own masks are lost from
   // misc by this, hence blendAgain.
   bool blendAgain = false;
   if (fbo != nullptr) {
      for (uint32_t i = 0; i < SHIM3D_NUM_RENDER_TARGETS; i++) {
         if (((fbo->colourMask >> i) & 1) != 0 && ((program->rtOutputMask >> i) & 1) == 0) {
            misc->colorMasks &= ~(0xFu << (4 * i));
            blendAgain = true;
         }
      }
   }
   misc->seamlessCubeMap = GLDrawSeamlessCubeMap(ctx, program);
   // Comes after the last change to misc: the colour masks, cull, restart and seamless fields must
   // all be final here.
   GLState_ApplyMiscState(misc);
   GLDraw_BindConstantBuffers(shim, 0, stageCount, program, programChanged);
   GLShader_UpdateDrawUniforms(shim, program, vertexBias);

   const GLShader *vs = program->key.shaders[0];
   // When the vertex shader declares more inputs than GL has attributes, the way they are fed
   // depends on the program, so a program change alone forces the vertex input to be bound again.
   bool manyInputs =
      vs != nullptr && (int64_t)vs->usage.inputDeclCount > glManager.maxVertexAttribs;
   bool inputDirty = (d->flags & (SHIM3D_DIRTY_INPUT_ASSEMBLY | SHIM3D_DIRTY_ELEMENT_LAYOUT)) != 0;
   // Without GL_ARB_base_instance the start instance is built into the vertex input, so a new
   // value needs a new binding even if no dirty flag is set.
   if ((programChanged && manyInputs) || inputDirty ||
       (!KESH_HAS(GL_ARB_base_instance) && startInstance != ds->lastStartInstance)) {
      // Worked on as a copy, so a failed binding leaves the stored unit count as it was.
      uint32_t unitsInUse = ds->highestUnitInUse;
      if (!GLDraw_BindVertexInput(shim, program, startInstance, ds->highestTextureUnit,
                                  &unitsInUse, &ds->vertexPulling)) {
         return false;
      }
      ds->highestUnitInUse = unitsInUse;
   }
   if (!GLDraw_EmulatePatchInput(shim, d->flags, program, vertexCount, ds->vertexPulling != 0,
                                 ds->highestTextureUnit, ds->highestImageUnit)) {
      return false;
   }

   // From here on the draw goes ahead. The stream-output start follows the program and vertex
   // input setup, and the remembered values below describe state that has really been sent.
   ds->stateSent = 1;
   glManager.programChanged = 0;
   GLStreamOut_BeginDraw(shim, program);
   if (ctx != nullptr) {
      GLQuery_ResumeActive(ctx);
   }
   ds->lastStartInstance = startInstance;
   glManager.lastVertexBias = vertexBias;
   Shim3D_ResetDirtyState(d);
   // Must follow the reset, which would otherwise drop the flag. The next draw then applies the
   // blend state again and gets back the mask bits removed for this program.
   if (blendAgain) {
      d->flags |= SHIM3D_DIRTY_BLEND_STATE;
   }
   /* Only a dummy target that exists is bound: never clear the framebuffer left bound. */
   if (ds->dummyTarget && glManager.dummyRTView != nullptr) {
      kesh_glClearDepth(1.0);
      kesh_glClearColor(0, 0, 0, 0);
      kesh_glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
   }
   ds->computeSent = 0;
   return true;
}


// The dispatch counterpart of GLDrawSendState, with its own misc block and the compute stage
// alone. It returns false when the dispatch must be skipped, and it consumes only part of the
// shared dirty state.
bool
GLDraw_SendComputeState(uint32_t contextId, Shim3DState *shim, Shim3DDirtyState *dirty)
{
   GLDrawState *ds = &glDrawState;
   Shim3DDirtyState *d = &glManager.dirtyState;
   // After a draw the shared binding points hold graphics resources, so the compute bindings are
   // marked for sending again.
   if (!ds->computeSent) {
      GLDraw_MarkBindingsDirty(d);
   }
   GLDrawTakeDirtyState(contextId, shim, dirty);
   if (!GLDraw_UpdatePredication(shim, true)) {
      return false;
   }
   GLMiscState *misc = &ds->computeMisc;
   /* The seamless switch too: a dispatch must not keep the last draw's. */
   misc->dirty = 0xFFFFF801u | GLMISC_SEAMLESS_CUBE_MAP;
   GLShaderProgram *program = GLShader_GetProgramForCompute(shim, misc);
   if (program == nullptr) {
      return false;
   }
   GLContextMuxCtx *ctx = GLContextMux_Current();
   misc->seamlessCubeMap = GLDrawSeamlessCubeMap(ctx, program);
   if (program->uavMask != 0 && (d->flags & SHIM3D_DIRTY_COMPUTE_UA_VIEWS)) {
      // Compute UAV slots count from 0, unlike a draw, whose views begin at firstUASlot.
      if (!GLDraw_BindUAVs(program->uavMask, program->uavCounterMask, 0,
                           (GLTextureView *const *)shim->computeUAViews)) {
         GLDrawUAVsAgain(d);
         return false;
      }
   }
   // Taken before any flag is cleared, since the clean-up at the end still needs to know what was
   // set.
   uint32_t flags = d->flags;
   /* A sampler changed alone must reach this dispatch too, not only the next draw. */
   if (flags & (SHIM3D_DIRTY_SHADER_RESOURCES | SHIM3D_DIRTY_SAMPLERS)) {
      static GLDrawUnits units;
      // Compute is the last stage, so the half-open range from SHIM3D_NUM_STAGES - 1 covers it
      // alone.
      GLDraw_ResolveTextureUnits(shim, program, SHIM3D_NUM_STAGES - 1, SHIM3D_NUM_STAGES, &units);
      GLDraw_BindTextureUnits(shim, program, SHIM3D_NUM_STAGES - 1, SHIM3D_NUM_STAGES, &units);
   }
   GLState_ApplyMiscState(misc);
   GLDraw_BindConstantBuffers(shim, SHIM3D_NUM_STAGES - 1, SHIM3D_NUM_STAGES, program,
                              glManager.programChanged != 0);
   GLShader_UpdateComputeUniforms(shim, program);
   if (ctx != nullptr) {
      GLQuery_ResumeActive(ctx);
   }

   // Flags not listed here, samplers and render targets among them, stay set for the next draw.
   // The graphics bindings cleared along with the compute ones are marked again by that draw,
   // because computeSent is set below.
   d->flags &= ~(uint32_t)(SHIM3D_DIRTY_SHADER_RESOURCES | SHIM3D_DIRTY_PREDICATION |
                           SHIM3D_DIRTY_CONSTANT_BUFFERS | SHIM3D_DIRTY_UA_VIEWS |
                           SHIM3D_DIRTY_COMPUTE_UA_VIEWS);
   for (Shim3DStageDirtyMasks &s : d->stages) {
      if (flags & SHIM3D_DIRTY_SHADER_RESOURCES) {
         s.resources[0] = s.resources[1] = 0;
      }
      if (flags & SHIM3D_DIRTY_CONSTANT_BUFFERS) {
         s.constantBuffers = 0;
      }
   }
   if (flags & SHIM3D_DIRTY_UA_VIEWS) {
      d->uaViewCount = 0;
   }
   if (flags & SHIM3D_DIRTY_COMPUTE_UA_VIEWS) {
      d->computeUAViewCount = 0;
   }
   ds->computeSent = 1;
   return true;
}
