/*
 * GLDrawState.cpp --
 *
 *    What of a draw's or a dispatch's state reaches GL: the
 *    framebuffer attachments, viewports and scissors, the depth, stencil
 *    and rasterizer states, texture units and samplers, constant buffers,
 *    image units, predication and the barriers owed to earlier UAV
 *    writes. GLDrawSend.cpp puts them in order around the program.
 */
#include "GLDrawState.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "GLContext.h"
#include "GLSampler.h"
#include "GLShaderURGOCommon.h"
#include "GLSurface.h"
#include "GLTextureView.h"
#include "log.h"
#include "qel.h"
#include "vm_assert.h"

GLDrawState glDrawState;

/* Once per process, whatever restarts the renderer. */
static bool gUnitOverflowLogged;


// Forgets everything carried from draw to draw: the scissor clip count and the texture and image
// unit marks all go back to 0. The overflow warning flag is kept outside the struct, so a reset
// does not make the warning appear again.
void
GLDraw_ResetState(void)
{
   memset(&glDrawState, 0, sizeof glDrawState);
   glDrawState.restartFormat = GLDRAW_RESTART_NONE;
   // This factor lives in glManager, so the memset above does not reach it. 1.0 is also what
   // GLDrawPixelCentreFactor gives for a viewport that is not exactly one pixel wide or high.
   glManager.pixelCenterFactor = 1.0f;
   GLState_InitMiscState(&glDrawState.graphicsMisc);
   GLState_InitMiscState(&glDrawState.computeMisc);
}


/* ---------------------------------------------------------------------- */
/* Tables.                                                                 */

uint32_t
GLDraw_PrimitiveMode(uint32_t topology)
{
   // Indexed directly by topology, so the order of the entries is the mapping. Entry 0 and
   // topologies above 42 give the same value, 0x500.
   static const uint32_t modes[11] = {
      0x500,          GL_TRIANGLES,           GL_POINTS,
      GL_LINES,       GL_LINE_STRIP,          GL_TRIANGLE_STRIP,
      GL_TRIANGLE_FAN, GL_LINES_ADJACENCY,    GL_LINE_STRIP_ADJACENCY,
      GL_TRIANGLES_ADJACENCY, GL_TRIANGLE_STRIP_ADJACENCY,
   };
   if (topology < 11) {
      return modes[topology];
   }
   // The 32 topologies 11 to 42 all become GL_PATCHES, so 11 and 42 give the same result and 43
   // gives 0x500. GL takes the number of control points per patch from separate state, which this
   // value does not carry.
   return topology <= 42 ? GL_PATCHES : 0x500;
}


// The restart value is the index type's own width filled with ones, so it has to be sent again
// when the index format changes. A format of 0 counts as 16-bit, and every other unlisted format
// falls to the 8-bit value.
uint32_t
GLDraw_RestartIndex(uint32_t indexFormat)
{
   if (indexFormat == SVGA3D_R32_UINT) {
      return 0xFFFFFFFFu;
   }
   if (indexFormat == SVGA3D_R16_UINT || indexFormat == 0) {
      return 0xFFFF;
   }
   return 0xFF;
}


uint32_t
GLDraw_ResourceTarget(uint32_t dimension)
{
   // Indexed by the dimension a shader declares for a resource. Entries 7, 11 and 12 all read
   // through a buffer texture; entry 0 and dimensions of 13 or more fall back to GL_TEXTURE_2D, so
   // the caller never gets an empty target.
   static const uint32_t targets[13] = {
      GL_TEXTURE_2D,           GL_TEXTURE_1D,       GL_TEXTURE_2D,
      GL_TEXTURE_3D,           GL_TEXTURE_CUBE_MAP, GL_TEXTURE_1D_ARRAY,
      GL_TEXTURE_2D_ARRAY,     GL_TEXTURE_BUFFER,   GL_TEXTURE_2D_MULTISAMPLE,
      GL_TEXTURE_2D_MULTISAMPLE_ARRAY, GL_TEXTURE_CUBE_MAP_ARRAY, GL_TEXTURE_BUFFER,
      GL_TEXTURE_BUFFER,
   };
   return dimension < 13 ? targets[dimension] : GL_TEXTURE_2D;
}


// Makes the next draw or dispatch send its bindings again. The stage masks and the flags are both
// needed: GLDraw_BindConstantBuffers looks at its flag before the masks, while
// GLDraw_ResolveTextureUnits goes by the masks alone.
void
GLDraw_MarkBindingsDirty(Shim3DDirtyState *dirty)
{
   for (Shim3DStageDirtyMasks &s : dirty->stages) {
      s.constantBuffers = 0xFFFF;
      s.samplers = 0xFFFF;
      s.resources[0] = s.resources[1] = ~0ull;
   }
   dirty->flags |= SHIM3D_DIRTY_SHADER_RESOURCES | SHIM3D_DIRTY_SAMPLERS |
                   SHIM3D_DIRTY_CONSTANT_BUFFERS | SHIM3D_DIRTY_UA_VIEWS |
                   SHIM3D_DIRTY_COMPUTE_UA_VIEWS;
   // The flags say that UA views changed and these counts say how many, so both counts must span
   // the whole array for each slot to be covered.
   dirty->uaViewCount = SHIM3D_NUM_UA_VIEWS;
   dirty->computeUAViewCount = SHIM3D_NUM_UA_VIEWS;
}


static bool
GLDrawHasBlockFlag(uint32_t format, uint32_t flag)
{
   return (GLSurface_FormatDesc(format)->blockDesc & flag) != 0;
}


static bool
GLDrawTextureBacked(const GLSurface *s)
{
   return s != nullptr && (s->storageFlags & STORAGE_TEXTURE) != 0;
}


// Surface ids are stored one entry up: sid 0 is surfaces[1], and the highest usable sid is
// GLMANAGER_NUM_SURFACES - 2. The cast comes before the addition, so the largest sid cannot
// overflow a signed integer. The result is null for a negative or too large sid, and also for an
// empty entry, so callers must test it.
static GLSurface *
GLDrawSurfaceOf(int32_t sid)
{
   if (sid < 0 || glManager.surfaces == nullptr || (uint32_t)sid + 1 >= GLMANAGER_NUM_SURFACES) {
      return nullptr;
   }
   return glManager.surfaces[sid + 1];
}


/* ---------------------------------------------------------------------- */
/* Predication.                                                            */

bool
GLDraw_UpdatePredication(const Shim3DState *shim, bool isDraw)
{
   // Returns whether the caller should go ahead with the draw or dispatch. The outcome of the
   // query itself is left to GLQuery_BeginPredication, which is called each time a live query is
   // bound and not just when the predicate changed.
   GLContextMuxCtx *ctx = GLContextMux_Current();
   Shim3DDirtyState *d = &glManager.dirtyState;
   // The running predication must end before another one begins, and also when the new state has
   // no predicate at all, hence the step comes before the test for -1. The flag is cleared even
   // with no current context.
   if ((d->flags & SHIM3D_DIRTY_PREDICATION) != 0) {
      if (ctx != nullptr) {
         GLQuery_EndPredication(ctx);
      }
      d->flags &= ~(uint32_t)SHIM3D_DIRTY_PREDICATION;
   }
   if (shim->predicateId == -1) {
      return true;
   }
   // An id with no query behind it is treated like no predicate: the work runs unconditionally.
   GLQuery *query = GLQuery_Lookup((uint32_t)shim->predicateId);
   if (query == nullptr) {
      return true;
   }
   // With a real predicate but no context the condition cannot be applied, so the work is refused
   // and not run unpredicated.
   if (ctx == nullptr) {
      return false;
   }
   return GLQuery_BeginPredication(ctx, query, shim->predicateValue, isDraw) != 0;
}


/* ---------------------------------------------------------------------- */
/* Attachments.                                                            */

void
GLDraw_SetAttachment(GLTextureView *view, uint32_t slot, uint8_t *notRenderable)
{
   // Records the view that a framebuffer slot will take. notRenderable is set here but never
   // cleared, so the caller can pass one flag through all the slots and test it once at the end.
   VERIFY(slot < GLDRAW_NUM_SLOTS);
   if (view == nullptr) {
      glManager.attachedViews[slot] = nullptr;
      return;
   }
   bool textureBacked = GLDrawTextureBacked(view->surface);
   // The same depth-stencil view is offered to both the depth and the stencil slot. A format
   // without stencil bits leaves the stencil slot empty, which by itself is no failure: a
   // depth-only texture still renders.
   if (slot == GLDRAW_SLOT_STENCIL &&
       !GLDrawHasBlockFlag(view->storageFormat, SVGA3DBLOCKDESC_STENCIL)) {
      if (!textureBacked) {
         *notRenderable = 1;
      }
      glManager.attachedViews[slot] = nullptr;
      return;
   }
   // A surface without a texture can still be rendered to if the view has a copy surface to stand
   // in for it. With neither, the whole set of attachments is refused.
   if (!textureBacked && view->copySurface == nullptr) {
      *notRenderable = 1;
   }
   glManager.attachedViews[slot] = view;
   const GLSurface *s = view->surface;
   // The quirk concerns one cube face or layer seen as a 2D view with a GL texture of its own.
   // Such slots are noted in two masks by slot number, one for attaching and one for copying after
   // the draw; slot 3, for instance, sets bit 3 (value 8) in both.
   if (glManager.quirks.cubeMapTextureViewBug && view->dimension == GLVIEW_DIM_2D &&
       s->dimension == GLSURF_DIM_CUBE && view->layerCount == 1 && view->glName != 0) {
      glManager.attachmentFixupMask |= 1u << slot;
      glDrawState.postDrawCopyMask |= 1u << slot;
   }
}


/* Width, height and depth of an attachment at its level, each at least 1. */
static void
GLDrawAttachmentSize(const GLTextureView *v, uint32_t size[3])
{
   const GLSurface *s = v->surface;
   uint32_t width = s->width;
   // A buffer has its width divided by the size of one element to become comparable with the other
   // attachments: 4096 with 16 bytes per block gives 256. A block size of 0 leaves the width as it
   // is, which avoids a division by zero.
   if (s->dimension == GLSURF_DIM_BUFFER && v->viewType == GLVIEW_TYPE_RT) {
      uint32_t block = GLSurface_FormatDesc(v->storageFormat)->bytesPerBlock;
      width = block != 0 ? width / block : width;
   }
   size[0] = GLSurface_MipExtent(width, v->firstMip);
   size[1] = GLSurface_MipExtent(s->height, v->firstMip);
   size[2] = GLSurface_MipExtent(s->depth, v->firstMip);
}


// On false, out is left unwritten and the framebuffer is not updated. On true,
// glManager.attachedViews holds all the accepted views, while out->views may hold fewer.
// clearFlags of 0 means a draw; otherwise bit 0 keeps all colour views, and without it bits 1 and
// 2 make colour views removable.
bool
GLDraw_GatherAttachments(const Shim3DState *shim, uint32_t clearFlags, GLDrawAttachments *out)
{
   Shim3DDirtyState *d = &glManager.dirtyState;
   d->flags |= SHIM3D_DIRTY_BLEND_STATE;
   glDrawState.srgbRecheck = 1;
   // GLDraw_SetAttachment only adds bits to these masks, so they must start from zero here or
   // slots of an earlier set of targets would still be copied or fixed up.
   glDrawState.postDrawCopyMask = 0;
   glManager.attachmentFixupMask = 0;
   glDrawState.notRenderable = 0;

   uint8_t notRenderable = 0;
   for (uint32_t i = 0; i < SHIM3D_NUM_RENDER_TARGETS; i++) {
      GLDraw_SetAttachment((GLTextureView *)shim->renderTargets[i], GLDRAW_SLOT_COLOR0 + i,
                           &notRenderable);
   }
   GLDraw_SetAttachment((GLTextureView *)shim->depthStencil, GLDRAW_SLOT_DEPTH, &notRenderable);
   GLDraw_SetAttachment((GLTextureView *)shim->depthStencil, GLDRAW_SLOT_STENCIL,
                        &notRenderable);
   glDrawState.notRenderable = notRenderable;
   if (notRenderable) {
      return false;
   }

   // The first view found sets the reference size and every later one is compared with it, depth
   // included. The depth and stencil slots share one view, so they cannot differ from each other.
   bool differ = false, first = true;
   uint32_t size0[3] = {};
   for (GLTextureView *v : glManager.attachedViews) {
      if (v == nullptr) {
         continue;
      }
      uint32_t size[3];
      GLDrawAttachmentSize(v, size);
      if (first) {
         memcpy(size0, size, sizeof size0);
         first = false;
      } else if (memcmp(size0, size, sizeof size) != 0) {
         differ = true;
      }
   }
   memcpy(out->views, glManager.attachedViews, sizeof out->views);

   // GL limits rendering to the area that all attachments have in common, so a small view that
   // receives nothing would cut off the larger ones. Take a 1920x1080 depth view with a 256x256
   // colour view whose write mask is 0: without the colour view, depth is drawn over its full
   // size. Views of equal size are left alone, as they cost no area.
   if (differ && (clearFlags & 1) == 0) {
      bool dropped = false;
      const GLBlendState *blend = (const GLBlendState *)shim->blendState;
      for (uint32_t i = 0; i < SHIM3D_NUM_RENDER_TARGETS; i++) {
         GLTextureView **slot = &out->views[GLDRAW_SLOT_COLOR0 + i];
         if (*slot == nullptr) {
            continue;
         }
         bool drop = false;
         if (clearFlags == 0) {
            // A draw drops just the targets whose four channel writes are all off. Without a blend
            // state nothing is known to be unwritten, so nothing is dropped.
            drop = blend != nullptr && (blend->targets[i].writeMask & 0xF) == 0;
         } else if ((clearFlags & 6) != 0) {
            drop = true;
         }
         if (drop) {
            *slot = nullptr;
            dropped = true;
         }
      }
      // The framebuffer now holds fewer views than the guest has bound. The flag makes the later
      // steps that test it, such as the depth and stencil masks and the framebuffer barriers, look
      // at the views again.
      if (dropped) {
         d->flags |= SHIM3D_DIRTY_RENDER_TARGETS;
      }
   }
   GLFBO_UpdateRenderableViews(out->views);
   return true;
}


/* ---------------------------------------------------------------------- */
/* Viewports and scissors.                                                 */

static float
GLDrawPixelCentreFactor(const Shim3DViewport *vp)
{
   // The comparison is exact: a width or height of 1.0 gives 0.99, and 1.5 or 2.0 gives 1.0.
   return vp->width == 1.0f || vp->height == 1.0f ? 0.99f : 1.0f;
}


static void
GLDrawScissorRect(const Shim3DScissor *sc, int32_t rect[4])
{
   // Turns edges into the x, y, width and height that GL wants. An inverted rectangle becomes an
   // empty one, since GL rejects negative sizes and would keep the previous scissor: left 10 and
   // right 4 give a width of 0.
   rect[0] = sc->left;
   rect[1] = sc->top;
   rect[2] = sc->right - sc->left > 0 ? sc->right - sc->left : 0;
   rect[3] = sc->bottom - sc->top > 0 ? sc->bottom - sc->top : 0;
}


static bool
GLDrawIsWhole(float v)
{
   return floorf(v) == v;
}


/* Scissor test of index 0 alone, as the shadow sees it (hosts without viewport arrays). */
static void
GLDrawSetScissorIndex0(bool on)
{
   // The shadow skips calls that change nothing, so the scissor test must not be switched
   // elsewhere without updating the shadow as well.
   if (glStateShadow.scissorTest != (uint8_t)on) {
      glStateShadow.scissorTest = on;
      if (on) {
         kesh_glEnablei(GL_SCISSOR_TEST, 0);
      } else {
         kesh_glDisablei(GL_SCISSOR_TEST, 0);
      }
   }
}


static void
GLDrawSendViewportSingle(const Shim3DState *shim, bool bufferTarget, float xOffset,
                         float widthLimit)
{
   const Shim3DDirtyState *d = &glManager.dirtyState;
   const Shim3DRenderStates *rs = &shim->rs;
   // A buffer target keeps the scissor on whatever the guest asks, so that drawing stays within
   // the elements of the view. Otherwise the test follows the guest's state, and only when that
   // state has changed.
   if (bufferTarget) {
      GLDrawSetScissorIndex0(true);
   } else if ((d->renderStates & (1ull << SHIM3D_RS_SCISSORTESTENABLE)) != 0) {
      GLDrawSetScissorIndex0(rs->scissorTestEnable != 0);
   }
   if ((d->flags & SHIM3D_DIRTY_VIEWPORTS) != 0) {
      const Shim3DViewport *vp = &shim->viewports[0];
      glManager.pixelCenterFactor = GLDrawPixelCentreFactor(vp);
      // glViewport takes integers, so fractions are cut off here: an x of 10.7 becomes 10. The
      // indexed path in GLDraw_SendViewports keeps them.
      int32_t x = (int32_t)vp->x, y = (int32_t)vp->y;
      int32_t w = (int32_t)vp->width > 0 ? (int32_t)vp->width : 0;
      int32_t h = (int32_t)vp->height > 0 ? (int32_t)vp->height : 0;
      if (bufferTarget) {
         w = (float)w < widthLimit ? w : (int32_t)widthLimit;
         x = (int32_t)((float)x + xOffset);
      }
      kesh_glViewport(x, y, w, h);
      kesh_glDepthRange(vp->minDepth, vp->maxDepth);
   }
   // For a buffer target the rectangle also depends on the view's offset and length, so it is sent
   // even when the guest's scissors are unchanged.
   if ((d->flags & SHIM3D_DIRTY_SCISSORS) != 0 || bufferTarget) {
      int32_t r[4];
      GLDrawScissorRect(&shim->scissors[0], r);
      if (bufferTarget) {
         r[2] = (float)r[2] < widthLimit ? r[2] : (int32_t)widthLimit;
         r[0] = (int32_t)((float)r[0] + xOffset);
      }
      kesh_glScissor(r[0], r[1], r[2], r[3]);
   }
}


void
GLDraw_SendViewports(const Shim3DState *shim)
{
   Shim3DDirtyState *d = &glManager.dirtyState;
   const Shim3DRenderStates *rs = &shim->rs;
   bool bufferTarget = glDrawState.bufferTarget != 0;
   float xOffset = 0.0f, widthLimit = 0.0f;
   bool clamp = false;
   const GLTextureView *rt0 = (const GLTextureView *)shim->renderTargets[0];
   // A buffer view covers a run of elements, which become an x offset and a width limit. With
   // firstElement 256 and numElements 100, a viewport at x 0 of width 128 ends up at x 256 with
   // width 100.
   if (bufferTarget && (d->flags & SHIM3D_DIRTY_VIEWPORTS) != 0 && rt0 != nullptr) {
      xOffset = (float)rt0->firstElement;
      widthLimit = (float)rt0->numElements;
      clamp = true;
   }

   if (!KESH_HAS(GL_ARB_viewport_array)) {
      GLDrawSendViewportSingle(shim, clamp, xOffset, widthLimit);
      return;
   }

   // The limit is the smaller of the state's array size and what GL reports; a reported value of 0
   // or less is ignored. It bounds the loops below and with them the indices into rects.
   uint32_t limit = SHIM3D_NUM_VIEWPORTS;
   if (glManager.maxViewports > 0 && (uint32_t)glManager.maxViewports < limit) {
      limit = (uint32_t)glManager.maxViewports;
   }
   uint32_t vpCount = d->viewportCount < limit ? d->viewportCount : limit;
   uint32_t scCount = d->scissorCount < limit ? d->scissorCount : limit;
   uint32_t loopCount = vpCount;
   /*
    * An earlier draw's clipping left scissor indices enabled: they must be
    * switched back as if scissor testing had changed, or later draws stay
    * clipped with the test off.
    */
   bool scissorChanged = (d->renderStates & (1ull << SHIM3D_RS_SCISSORTESTENABLE)) != 0 ||
                         glDrawState.scissorClipCount != 0;
   // Without an index, glEnable and glDisable switch the scissor test of every viewport at once.
   // Switching off therefore also unclips viewports with fractional edges that are not dirty now,
   // so the loop is stretched over them to enable them again. With 3 clipped earlier and no dirty
   // viewport, loopCount goes from 0 to 3.
   if (scissorChanged) {
      if (rs->scissorTestEnable) {
         kesh_glEnable(GL_SCISSOR_TEST);
         glStateShadow.scissorTest = 1;
      } else {
         kesh_glDisable(GL_SCISSOR_TEST);
         glStateShadow.scissorTest = 0;
         if (loopCount < glDrawState.scissorClipCount) {
            loopCount = glDrawState.scissorClipCount;
         }
      }
   }
   // Index 0 stays clipped for a buffer target even with the guest's test off, and at least one
   // rectangle must then be sent for it.
   if (bufferTarget) {
      scCount = scCount > 1 ? scCount : 1;
      kesh_glEnablei(GL_SCISSOR_TEST, 0);
   }

   int32_t rects[SHIM3D_NUM_VIEWPORTS][4];
   uint32_t clipped = 0;
   if (loopCount != 0) {
      glManager.pixelCenterFactor = GLDrawPixelCentreFactor(&shim->viewports[0]);
   }
   for (uint32_t i = 0; i < loopCount; i++) {
      const Shim3DViewport *vp = &shim->viewports[i];
      float w = vp->width > 0.0f ? vp->width : 0.0f;
      float h = vp->height > 0.0f ? vp->height : 0.0f;
      if (clamp && w > widthLimit) {
         w = widthLimit;
      }
      float x = vp->x + xOffset, y = vp->y;
      // Viewports on whole pixels use the guest's scissor as it is. One with a fractional edge is
      // given a scissor of its own from the truncated edges: x 0.5 and width 100 give left 0,
      // right 100, so a width of 100.
      if (GLDrawIsWhole(x) && GLDrawIsWhole(y) && GLDrawIsWhole(x + w) && GLDrawIsWhole(y + h)) {
         GLDrawScissorRect(&shim->scissors[i], rects[i]);
      } else {
         int32_t l = (int32_t)x, t = (int32_t)y, r = (int32_t)(x + w), b = (int32_t)(y + h);
         // With the guest's test on, both limits apply, so the overlap is taken: edges 0 to 100
         // against a scissor of 10 to 50 leave 10 to 50, a width of 40. With it off, the guest's
         // rectangle must not have any effect.
         if (rs->scissorTestEnable) {
            const Shim3DScissor *sc = &shim->scissors[i];
            l = l > sc->left ? l : sc->left;
            t = t > sc->top ? t : sc->top;
            r = r < sc->right ? r : sc->right;
            b = b < sc->bottom ? b : sc->bottom;
         }
         rects[i][0] = l;
         rects[i][1] = t;
         rects[i][2] = r - l > 0 ? r - l : 0;
         rects[i][3] = b - t > 0 ? b - t : 0;
         kesh_glEnablei(GL_SCISSOR_TEST, i);
         // One past the last clipped index, not a count: if index 2 alone is clipped, this is 3.
         clipped = i + 1;
      }
      // Indices from vpCount up are visited only to rebuild their scissors. Their viewports did
      // not change, so they are not sent again.
      if (i < vpCount) {
         kesh_glViewportIndexedf(i, x, y, w, h);
         kesh_glDepthRangeIndexed(i, vp->minDepth, vp->maxDepth);
      }
   }
   // A loop shorter than the old range says nothing about the indices beyond it, so the old value
   // is kept. With 3 remembered and one viewport visited, 3 stays, and the next draw still knows
   // how far to look.
   if (loopCount >= glDrawState.scissorClipCount) {
      glDrawState.scissorClipCount = (uint8_t)clipped;
   }
   // Clipped viewports need their rectangles sent even when the guest's scissors are clean. The
   // loop above filled rects up to loopCount; whatever lies between there and scCount is filled
   // from the guest's state first, because the array call reads all entries from 0.
   scCount = scCount > clipped ? scCount : clipped;
   if (scCount != 0) {
      for (uint32_t i = loopCount; i < scCount; i++) {
         GLDrawScissorRect(&shim->scissors[i], rects[i]);
      }
      kesh_glScissorArrayv(0, (GLsizei)scCount, &rects[0][0]);
   }
}


/* ---------------------------------------------------------------------- */
/* Render states.                                                          */

void
GLDraw_SetStencilFace(uint32_t face, uint32_t func, uint32_t ref, uint32_t readMask,
                      uint32_t writeMask, uint32_t failOp, uint32_t depthFailOp, uint32_t passOp)
{
   kesh_glStencilOpSeparate(face, GLState_MapStencilOp(failOp), GLState_MapStencilOp(depthFailOp),
                            GLState_MapStencilOp(passOp));
   /* GL reads the reference as a signed integer and clamps it: keep it non-negative. */
   kesh_glStencilFuncSeparate(face, GLState_MapCompareFunc(func), (GLint)(ref & 0x7FFFFFFFu),
                              readMask);
   kesh_glStencilMaskSeparate(face, writeMask);
}


static bool
GLDrawEmulatePointSprite(void)
{
   return qelGlobals.config.qel_gl_emulatePointSprite;
}


// Simple states go out only when their bit is set in renderStates. Those that also depend on the
// attached views are looked at again when the targets change, and multisampling and polygon offset
// are worked out on every call. Cull face, line width and stipple are just stored in graphicsMisc
// and not sent from here.
void
GLDraw_SendRenderStates(const Shim3DState *shim, GLTextureView *const views[10], bool perSample)
{
   const Shim3DDirtyState *d = &glManager.dirtyState;
   const Shim3DRenderStates *rs = &shim->rs;
   GLMiscState *misc = &glDrawState.graphicsMisc;
   uint64_t m = d->renderStates;
   bool targetsDirty = (d->flags & SHIM3D_DIRTY_RENDER_TARGETS) != 0;
   bool dx11 = glManager.hasDX11 != 0;
   const GLTextureView *depth = views[GLDRAW_SLOT_DEPTH];
   const GLTextureView *stencil = views[GLDRAW_SLOT_STENCIL];

   if (m & (1ull << SHIM3D_RS_ZENABLE)) {
      GLState_SetDepthTest(rs->zEnable != 0);
      glDrawState.depthTest = rs->zEnable != 0;
   }
   if (m & (1ull << SHIM3D_RS_DEPTHCLIPENABLE)) {
      // The sense is inverted: GL clamps depth where D3D stops clipping, so depth clipping off
      // means clamping on.
      GLState_SetDepthClamp(rs->depthClipEnable == 0);
   }
   // A depth view with flag bit 0 set keeps depth writes off whatever zWriteEnable says. The
   // result depends on the view, so a change of target has to send it again even with the state
   // bit clean.
   if ((m & (1ull << SHIM3D_RS_ZWRITEENABLE)) || (dx11 && targetsDirty)) {
      if (dx11 && depth != nullptr && (depth->depthStencilFlags & 1) != 0) {
         GLState_SetDepthMask(false);
      } else {
         GLState_SetDepthMask(rs->zWriteEnable != 0);
      }
   }
   if (m & (1ull << SHIM3D_RS_STENCILENABLE)) {
      GLState_SetStencilTest(rs->stencilEnable != 0);
      glDrawState.stencilTest = rs->stencilEnable != 0;
   }
   // Either bit can change the result: while emulated point sprites are in use, fill modes 1 and 2
   // are replaced by 3, and when that ends the guest's own mode has to come back.
   if (m & ((1ull << SHIM3D_RS_POINTSPRITEENABLE) | (1ull << SHIM3D_RS_FILLMODE))) {
      uint32_t fill = rs->fillMode;
      if (glDrawState.pointSprite && GLDrawEmulatePointSprite() && (fill == 1 || fill == 2)) {
         fill = 3;
      }
      GLState_SetPolygonMode(GLState_MapFillMode(fill));
   }
   // Cull mode 1 leaves the stored face at its last value.
   if ((m & (1ull << SHIM3D_RS_CULLMODE)) && rs->cullMode != 1) {
      misc->cullFace = GLState_MapCullMode(rs->cullMode);
   }
   if (m & (1ull << SHIM3D_RS_ZFUNC)) {
      kesh_glDepthFunc(GLState_MapCompareFunc(rs->zFunc));
   }
   if (m & (1ull << SHIM3D_RS_FRONTWINDING)) {
      kesh_glFrontFace(GLState_MapFrontFace(rs->frontWinding));
   }
   if (m & (1ull << SHIM3D_RS_LINEMODE)) {
      misc->lineSmooth = rs->lineMode == 2;
   }
   if (m & (1ull << SHIM3D_RS_LINEWIDTH)) {
      // GL rejects a width of zero or less, so 0.01 is the floor; the ceiling depends on the line
      // mode. A width of 0 becomes 0.01, and 50 with a limit of 10 becomes 10.
      float w = rs->lineWidth > 0.01f ? rs->lineWidth : 0.01f;
      float limit = rs->lineMode == 2 ? glManager.lineWidthLimit2 : glManager.lineWidthLimit;
      misc->lineWidth = w < limit ? w : limit;
   }
   if (m & (1ull << SHIM3D_RS_LINEPATTERN)) {
      if (rs->linePattern.enable) {
         misc->stippleEnable = 1;
         misc->stipplePattern = rs->linePattern.pattern;
         // The guest stores the repeat count less one, so 0 means a factor of 1. With the pattern
         // off, all 16 bits set and a factor of 1 describe an unbroken line.
         misc->stippleFactor = (uint32_t)rs->linePattern.repeatMinusOne + 1;
      } else {
         misc->stippleEnable = 0;
         misc->stippleFactor = 1;
         misc->stipplePattern = 0xFFFF;
      }
   }

   if (glManager.maxSamples > 1) {
      const GLTextureView *rt0 = views[GLDRAW_SLOT_COLOR0];
      const GLTextureView *decider = nullptr;
      // The first colour target decides when it is a multisampled texture; failing that the depth
      // view is asked, so a depth-only pass can still count as multisampled.
      if (rt0 != nullptr && GLDrawTextureBacked(rt0->surface) && rt0->surface->sampleCount != 0) {
         decider = rt0;
      } else if (depth != nullptr && GLDrawTextureBacked(depth->surface)) {
         decider = depth;
      }
      bool multisampledTarget = decider != nullptr && decider->surface->sampleCount != 0;
      // A forced count of 1 wins over everything. Next, per-sample shading or a partial sample
      // mask on a multisampled target needs multisampling on, because GL ignores both without it.
      // Only when neither case applies does the guest's own setting count.
      if (rs->forcedSampleCount == 1) {
         GLState_SetMultisample(false);
      } else if (multisampledTarget && (perSample || rs->multiSampleMask != 0xFFFFFFFFu)) {
         GLState_SetMultisample(true);
      } else {
         GLState_SetMultisample(rs->multiSampleAA != 0);
      }
      if ((m & (1ull << SHIM3D_RS_MULTISAMPLEMASK)) &&
          rs->multiSampleMask != glStateShadow.sampleMask) {
         // Shifting a 32-bit one by 32 is undefined, hence the separate case. With 8 samples, all
         // is 0xFF: a mask of 0xFFFFFFFF covers every sample and needs no masking, while 0x0F
         // does.
         uint32_t all = glManager.maxSamples >= 32 ? 0xFFFFFFFFu
                                                  : (1u << glManager.maxSamples) - 1;
         GLState_SetSampleMask((rs->multiSampleMask & all) != all, rs->multiSampleMask);
      }
   }

   const uint64_t stencilBits = 0xF1E0E0;
   bool stencilFaces = false;
   uint32_t writeMask = rs->stencilWriteMask;
   if (dx11) {
      // As with depth writes, the view has a say: flag bit 1 forces the stencil write mask to 0. A
      // change of target therefore sends both faces again, or the previous view's mask would stay
      // in force.
      if (targetsDirty || (m & stencilBits) != 0) {
         stencilFaces = true;
         if (stencil != nullptr && (stencil->depthStencilFlags & 2) != 0) {
            writeMask = 0;
         }
      }
   } else {
      stencilFaces = (m & stencilBits) != 0;
   }
   if (stencilFaces) {
      // The two faces have their own functions and operations, but share the reference, the read
      // mask and the write mask. They are sent together, so a change to one field sends both.
      GLDraw_SetStencilFace(GL_FRONT, rs->stencilFunc, rs->stencilRef, rs->stencilMask, writeMask,
                            rs->stencilFail, rs->stencilZFail, rs->stencilPass);
      GLDraw_SetStencilFace(GL_BACK, rs->ccwStencilFunc, rs->stencilRef, rs->stencilMask,
                            writeMask, rs->ccwStencilFail, rs->ccwStencilZFail,
                            rs->ccwStencilPass);
   }

   // Emulated point sprites drawn with topology 2, the point list, get no depth offset even when
   // the guest has set a bias. This is checked on each call, as it depends on the topology and not
   // just on render states.
   bool spriteOffset = GLDrawEmulatePointSprite() && shim->topology == 2 && glDrawState.pointSprite;
   if (spriteOffset || (rs->slopeScaleDepthBias == 0.0f && rs->depthBias == 0.0f)) {
      GLState_SetPolygonOffset(false);
   } else {
      GLState_SetPolygonOffset(true);
      /* GL's unit is the depth format's resolution; D3D's bias is twice that on fixed point. */
      float units = rs->depthBias * 0.5f;
      // A depthBias of 4 stays 4 units on a floating point depth format, and becomes 2 on a fixed
      // point one or when no depth view is attached.
      if (depth != nullptr && (depth->glFormat.internalFormat == GL_DEPTH_COMPONENT32F ||
                               depth->glFormat.internalFormat == GL_DEPTH32F_STENCIL8)) {
         units = rs->depthBias;
      }
      kesh_glPolygonOffset(rs->slopeScaleDepthBias, units);
   }
}


/* ---------------------------------------------------------------------- */
/* Texture units and samplers.                                              */

static int32_t
GLDrawUnitLimit(uint32_t stage)
{
   const GLManager *m = &glManager;
   // The order must match the stage numbers, with compute last. A stage outside the table gets a
   // limit of 0.
   const int32_t limits[GLMANAGER_NUM_URGO_STAGES] = {
      m->maxVertexTextureUnits,      m->maxFragmentTextureUnits, m->maxGeometryTextureUnits,
      m->maxTessControlTextureUnits, m->maxTessEvalTextureUnits, m->maxComputeTextureUnits,
   };
   return stage < GLMANAGER_NUM_URGO_STAGES ? limits[stage] : 0;
}


/* The program's unit table of a stage; a compute program keeps its one table first. */
static bool
GLDrawUnitTable(const GLShaderProgram *program, uint32_t stage, const GLShaderUnit **entries,
                uint32_t *count)
{
   uint32_t index = program->compute ? 0 : stage;
   // A compute program answers for the last stage only. Without this test, a question about
   // another stage would be given the compute table, since index is 0 for all of them.
   if ((program->compute && stage != SHIM3D_NUM_STAGES - 1) || index >= GLSHADER_UNIT_STAGES ||
       program->stageUnits[index] == nullptr) {
      return false;
   }
   *entries = program->stageUnits[index];
   *count = program->stageUnitCount[index];
   return true;
}


/* The program's bindless table of a stage (entry n is unit limit + n), or none. */
static uint32_t
GLDrawBindlessTable(const GLShaderProgram *program, uint32_t stage, const GLShaderUnit **entries)
{
   uint32_t index = program->compute ? 0 : stage;
   if ((program->compute && stage != SHIM3D_NUM_STAGES - 1) || index >= GLSHADER_UNIT_STAGES ||
       program->bindlessUnits[index] == nullptr) {
      return 0;
   }
   *entries = program->bindlessUnits[index];
   return program->bindlessUnitCount[index];
}


/* The combination entry behind unit n of a stage: a unit one below the limit, else bindless. */
static const GLShaderUnit *
GLDrawUnitEntry(const GLShaderProgram *program, uint32_t stage, uint32_t n, int32_t limit)
{
   // This undoes the numbering of GLDraw_ResolveTextureUnits, and the two must agree. With a limit
   // of 16, unit 5 is entry 5 of the unit table and unit 18 is entry 2 of the bindless table. A
   // number past the end of its table gives null.
   const GLShaderUnit *entries = nullptr;
   uint32_t count = 0;
   if ((int32_t)n < limit) {
      if (!GLDrawUnitTable(program, stage, &entries, &count) || n >= count) {
         return nullptr;
      }
      return &entries[n];
   }
   count = GLDrawBindlessTable(program, stage, &entries);
   uint32_t b = n - (uint32_t)(limit > 0 ? limit : 0);
   return b < count ? &entries[b] : nullptr;
}


/* The shader of a stage in the program: a compute program keeps its one shader first. */
static const GLShader *
GLDrawStageShader(const GLShaderProgram *program, uint32_t stage)
{
   if (program->compute) {
      return stage == SHIM3D_NUM_STAGES - 1 ? program->key.shaders[0] : nullptr;
   }
   return stage < GLPROGRAM_NUM_STAGES ? program->key.shaders[stage] : nullptr;
}


static uint32_t
GLDrawProgramFirstUnit(const GLShaderProgram *program, uint32_t stage)
{
   return program->compute ? program->firstUnit[0] : program->firstUnit[stage];
}


static bool
GLDrawTargetServedByView(uint32_t have, uint32_t wanted)
{
   // The relation is one-way: a cube map can serve a 2D target, but a 2D texture cannot serve a
   // cube map. A pair not listed here makes GLDrawResolveUnit fall back to an empty binding.
   switch (have) {
   case GL_TEXTURE_CUBE_MAP:
      return wanted == GL_TEXTURE_CUBE_MAP_ARRAY || wanted == GL_TEXTURE_2D;
   case GL_TEXTURE_2D:
      return wanted == GL_TEXTURE_2D_MULTISAMPLE || wanted == GL_TEXTURE_2D_ARRAY;
   case GL_TEXTURE_2D_ARRAY:
   case GL_TEXTURE_2D_MULTISAMPLE:
      return wanted == GL_TEXTURE_2D;
   default:
      return false;
   }
}


static void
GLDrawFindForTarget(GLTextureView *view, bool variant, uint32_t wanted, GLDrawUnitBinding *u)
{
   bool setBase = false;
   GLTextureView *child = nullptr;
   GLTextureView_FindForTarget(view, variant, wanted, &u->target, &u->name, &setBase,
                               &u->baseLevel, &child);
   u->setBaseLevel = setBase;
   // The lookup may settle on another view in the chain. Recording that one matters, since its
   // handle state, format and contents are what the later steps must use.
   u->view = child != nullptr ? child : view;
}


/* Fills unit record n from its combination entry when the entry's slots are dirty. */
static void
GLDrawResolveUnit(const Shim3DState *shim, const GLShader *shader, uint32_t stage,
                  const GLShaderUnit *e, uint64_t samplerMask, uint64_t resourceMask,
                  uint32_t n, GLDrawUnits *units)
{
   // The range test comes first because shifting a 64-bit mask by 64 or more is undefined; 0xFF,
   // which stands for no sampler, is caught by it too.
   bool samplerDirty = e->sampler < 64 && ((samplerMask >> e->sampler) & 1) != 0;
   bool resourceDirty = e->resource < 64 && ((resourceMask >> e->resource) & 1) != 0;
   // Such a unit gets no resend bit, so GL keeps what the unit already holds. The same goes for an
   // empty resource slot below.
   if ((!samplerDirty && !resourceDirty) || e->resource >= SHIM3D_NUM_SRVS) {
      return;
   }
   GLTextureView *view = (GLTextureView *)shim->shaderResources[stage][e->resource];
   if (view == nullptr) {
      return;
   }
   GLDrawUnitBinding *u = &units->units[stage][n];
   uint32_t wanted = GLDraw_ResourceTarget(shader->scan.resourceDims[e->resource]);
   bool variant = e->variant != 0;
   GLDrawFindForTarget(view, variant, wanted, u);
   u->extraTarget = 0;
   // The shader declares one target and the view offers another. If the view can serve it, a
   // matching view is added to the chain and the second lookup can find it. If not, the wanted
   // target is remembered in extraTarget, so that binding clears it on the unit.
   if (u->target != wanted) {
      if (GLDrawTargetServedByView(u->target, wanted)) {
         GLTextureView_MultiViewAdd(view, wanted);
      } else {
         u->extraTarget = wanted;
      }
      GLDrawFindForTarget(view, variant, wanted, u);
   }
   /* A view of the chain without a texture of its own samples its parent's. */
   u->handleFlag = u->view->glName != 0 || u->view == view ? &u->view->bindlessResident
                                                           : &view->bindlessResident;
   // The contents are brought up to date before the unit is marked for binding. Without a GL name
   // there is nothing to bind, and the unit is left out.
   if (u->name != 0) {
      GLTextureView_Sync(u->view, variant);
      units->resend[stage] |= 1ull << n;
   }
}


void
GLDraw_ResolveTextureUnits(const Shim3DState *shim, const GLShaderProgram *program,
                           uint32_t firstStage, uint32_t endStage, GLDrawUnits *units)
{
   const Shim3DDirtyState *d = &glManager.dirtyState;
   for (uint32_t stage = firstStage; stage < endStage && stage < SHIM3D_NUM_STAGES; stage++) {
      // Cleared before any of the early exits, so a stage that is skipped leaves no stale bits for
      // GLDraw_BindTextureUnits to act on.
      units->resend[stage] = 0;
      const GLShader *shader = GLDrawStageShader(program, stage);
      const GLShaderUnit *entries = nullptr;
      uint32_t count = 0;
      if (shader == nullptr || !GLDrawUnitTable(program, stage, &entries, &count)) {
         continue;
      }
      uint64_t samplerMask = d->stages[stage].samplers;
      uint64_t resourceMask = d->stages[stage].resources[0];
      if (samplerMask == 0 && resourceMask == 0) {
         continue;
      }
      if (count > GLDRAW_UNITS_PER_STAGE) {
         /* More units than one draw keeps records for: bind no more than those. */
         if (!gUnitOverflowLogged) {
            gUnitOverflowLogged = true;
            Log_Warning("GLDraw: A stage uses %u texture units; binding the first %u.\n", count,
                        (uint32_t)GLDRAW_UNITS_PER_STAGE);
         }
         count = GLDRAW_UNITS_PER_STAGE;
      }
      /* Unit entries take units 0 to limit - 1, bindless entry n takes unit limit + n. */
      int32_t limit = GLDrawUnitLimit(stage);
      uint32_t first = (uint32_t)(limit > 0 ? limit : 0);
      // Entries at or past the limit would take the numbers that belong to the bindless table, so
      // they are cut off. With a limit of 16, units 0 to 15 come from this table and three
      // bindless entries become units 16 to 18.
      if (count > first) {
         count = first;
      }
      const GLShaderUnit *bindless = nullptr;
      uint32_t bindlessCount = GLDrawBindlessTable(program, stage, &bindless);
      for (uint32_t n = 0; n < count; n++) {
         GLDrawResolveUnit(shim, shader, stage, &entries[n], samplerMask, resourceMask, n, units);
      }
      for (uint32_t n = 0; n < bindlessCount && first + n < GLDRAW_UNITS_PER_STAGE; n++) {
         GLDrawResolveUnit(shim, shader, stage, &bindless[n], samplerMask, resourceMask,
                           first + n, units);
      }
   }
}


static const GLSampler *
GLDrawSamplerFor(const Shim3DState *shim, uint32_t stage, const GLShaderUnit *e,
                 const GLTextureView *view)
{
   // A resource read without a sampler still gets one; an entry with neither needs none. A sampler
   // number beyond the state's array gives null as well.
   if (e->sampler == 0xFF) {
      if (e->resource == 0xFF) {
         return nullptr;
      }
      /* The renderer's own point samplers stand in: 1 reads sRGB as such, 0 plainly. */
      bool srgb = view != nullptr && GLDrawHasBlockFlag(view->storageFormat, SVGA3DBLOCKDESC_SRGB);
      return glManager.blitSamplers[srgb ? 1 : 0];
   }
   if (e->sampler >= SHIM3D_NUM_SAMPLERS) {
      return nullptr;
   }
   return (const GLSampler *)shim->samplers[stage][e->sampler];
}


/*
 * A unit past the stage's limit: the texture (with its sampler) reaches the
 * program's sampler uniform of that unit number through a resident handle.
 */
static void
GLDrawBindBindless(const GLShaderProgram *program, uint32_t stage, uint32_t n,
                   const GLDrawUnitBinding *u, const GLSampler *sampler, bool dsa)
{
   char name[16];
   // The uniform's name is built from the stage's pattern and the unit number, so n must be the
   // same number the shader text was generated with.
   snprintf(name, sizeof name, glShaderSamplerNames[stage], n);
   GLint location = kesh_glGetUniformLocation(program->program, name);
   // GL reports no location for a sampler that the linked program does not use, in which case no
   // handle is needed.
   if (location < 0) {
      return;
   }
   bool frozen = u->handleFlag != nullptr && *u->handleFlag != 0;
   if (u->setBaseLevel && !frozen && dsa) {
      /* No unit holds the texture, so only direct state access reaches its base level. */
      kesh_glTextureParameteri(u->name, GL_TEXTURE_BASE_LEVEL, (GLint)u->baseLevel);
   }
   // A handle fixes the texture together with its sampler state, so the base level above has to be
   // set before this call. The same texture with another sampler gives a different handle.
   GLuint64 handle = sampler != nullptr
                        ? kesh_glGetTextureSamplerHandleARB(u->name, sampler->glName)
                        : kesh_glGetTextureHandleARB(u->name);
   if (handle == 0) {
      return;
   }
   /*
    * Every texture-sampler pair has a handle of its own: once the owner has
    * one, a further handle is made resident only when GL says it is not yet.
    */
   if (!frozen) {
      kesh_glMakeTextureHandleResidentARB(handle);
      if (u->handleFlag != nullptr) {
         *u->handleFlag = 1;
      }
   } else if (!kesh_glIsTextureHandleResidentARB(handle)) {
      kesh_glMakeTextureHandleResidentARB(handle);
   }
   // This call names the program, so it need not be the current one.
   kesh_glProgramUniformHandleui64ARB(program->program, location, handle);
}


void
GLDraw_BindTextureUnits(const Shim3DState *shim, const GLShaderProgram *program,
                        uint32_t firstStage, uint32_t endStage, GLDrawUnits *units)
{
   bool dsa = KESH_HAS(GL_ARB_direct_state_access) && KESH_HAS(GL_ARB_sampler_objects);
   for (uint32_t stage = firstStage; stage < endStage && stage < SHIM3D_NUM_STAGES; stage++) {
      uint64_t mask = units->resend[stage];
      if (mask == 0) {
         continue;
      }
      int32_t limit = GLDrawUnitLimit(stage);
      for (uint32_t n = 0; n < GLDRAW_UNITS_PER_STAGE; n++) {
         if (((mask >> n) & 1) == 0) {
            continue;
         }
         // The records do not hold the program's entry, so it is looked up again by number. It
         // supplies the sampler slot, which can be dirty while the texture is not.
         const GLShaderUnit *entry = GLDrawUnitEntry(program, stage, n, limit);
         if (entry == nullptr) {
            continue;
         }
         const GLDrawUnitBinding *u = &units->units[stage][n];
         const GLSampler *sampler = GLDrawSamplerFor(shim, stage, entry, u->view);
         if ((int32_t)n >= limit) {
            GLDrawBindBindless(program, stage, n, u, sampler, dsa);
            continue;
         }
         // Each stage has a run of GL's combined units starting at its first unit. If a stage
         // starts at 16, its unit 3 is GL unit 19.
         uint32_t unit = GLDrawProgramFirstUnit(program, stage) + n;
         if (unit > glDrawState.highestUnitInUse) {
            glDrawState.highestUnitInUse = unit;
         }
         // glBindTextureUnit takes the target from the texture and leaves the active unit alone.
         // The older calls act on the active unit, which therefore has to be selected first.
         if (dsa) {
            kesh_glBindTextureUnit(unit, u->name);
         } else {
            kesh_glActiveTexture(GL_TEXTURE0 + unit);
            kesh_glBindTexture(u->target, u->name);
         }
         if (u->extraTarget != 0) {
            /* The shader samples a target the view does not have: it reads no texture. */
            kesh_glActiveTexture(GL_TEXTURE0 + unit);
            kesh_glBindTexture(u->extraTarget, 0);
         }
         /* Once a bindless handle exists the texture's parameters cannot change. */
         bool frozen = u->handleFlag != nullptr && *u->handleFlag != 0;
         if (u->setBaseLevel && !frozen) {
            if (dsa) {
               kesh_glTextureParameteri(u->name, GL_TEXTURE_BASE_LEVEL, (GLint)u->baseLevel);
            } else {
               kesh_glActiveTexture(GL_TEXTURE0 + unit);
               kesh_glTexParameteri(u->target, GL_TEXTURE_BASE_LEVEL, (GLint)u->baseLevel);
            }
         }
         if (sampler != nullptr) {
            kesh_glBindSampler(unit, sampler->glName);
            // For some combinations of format, target and sampler the sampler object is not
            // enough, and its values are applied to the bound texture as well.
            if (u->view != nullptr &&
                GLSampler_NeedsTextureParams(u->view->storageFormat, u->target, sampler)) {
               GLSampler_ApplyToTexture(sampler, u->target, unit);
            }
         }
      }
   }
   // The lasting mark only rises here, so it keeps covering units that earlier draws filled and
   // this one does not use.
   if (glDrawState.highestUnitInUse > glDrawState.highestTextureUnit) {
      glDrawState.highestTextureUnit = glDrawState.highestUnitInUse;
   }
   glManager.textureUnitHighWater = glDrawState.highestTextureUnit;
}


/* ---------------------------------------------------------------------- */
/* Constant buffers.                                                       */

void
GLDraw_BindConstantBuffers(const Shim3DState *shim, uint32_t firstStage, uint32_t endStage,
                           GLShaderProgram *program, bool programChanged)
{
   const Shim3DDirtyState *d = &glManager.dirtyState;
   // The vertex stage's block limit is applied to each stage alike; slots at or above it are not
   // bound. A limit of 0 or less binds none.
   uint32_t blocks = glManager.maxVertexUniformBlocks > 0
                        ? (uint32_t)glManager.maxVertexUniformBlocks
                        : 0;
   bool buffersDirty = (d->flags & SHIM3D_DIRTY_CONSTANT_BUFFERS) != 0;
   if (buffersDirty) {
      for (uint32_t s = firstStage; s < endStage && s < SHIM3D_NUM_STAGES; s++) {
         uint32_t mask = d->stages[s].constantBuffers;
         for (uint32_t n = 0; mask != 0 && n < SHIM3D_NUM_CONSTANT_BUFFERS; n++, mask >>= 1) {
            if ((mask & 1) == 0) {
               continue;
            }
            if (n >= blocks) {
               break;
            }
            uint32_t binding = GLShader_ConstantBufferBinding(s, n);
            const Shim3DConstantBuffer *cb = &shim->constantBuffers[s][n];
            const GLSurface *surface = GLDrawSurfaceOf(cb->sid);
            uint32_t name = surface != nullptr ? surface->glName : 0;
            // A missing surface, or one without a GL buffer yet, empties the binding point, so the
            // shader does not go on reading the buffer bound there before.
            if (name == 0) {
               kesh_glBindBufferBase(GL_UNIFORM_BUFFER, binding, 0);
            } else {
               kesh_glBindBufferRange(GL_UNIFORM_BUFFER, binding, name, cb->offset, cb->size);
            }
            // Binding to an indexed point also changes GL's general uniform buffer binding. The
            // tracked name has to follow, or a later bind through the tracker could be skipped
            // wrongly.
            glBufferBindings.rows[GLBUF_UNIFORM].name = name;
         }
      }
   }
   // The bounds depend on the buffers' sizes and on the program, so a change in either is reason
   // to look at them again. A null program has no bounds to set.
   if (program == nullptr || (!buffersDirty && !programChanged)) {
      return;
   }
   for (uint32_t i = 0; i < program->constantBoundsCount; i++) {
      GLShaderConstantBounds *b = &program->constantBounds[i];
      if (b->stage >= SHIM3D_NUM_STAGES || b->slot >= SHIM3D_NUM_CONSTANT_BUFFERS) {
         continue;
      }
      const Shim3DConstantBuffer *cb = &shim->constantBuffers[b->stage][b->slot];
      // The size is counted in constants of 16 bytes: 256 bytes give 16, and 40 bytes give 2. With
      // no surface the bound is 0.
      int32_t value = GLDrawSurfaceOf(cb->sid) != nullptr ? (int32_t)(cb->size / 16) : 0;
      // GL keeps uniforms with the program, so the last value is stored per program and repeats
      // are skipped. glUniform1ui writes to the program in use, which must already be this one.
      if (value != b->lastValue) {
         b->lastValue = value;
         kesh_glUniform1ui(b->location, (GLuint)value);
      }
   }
}


/* ---------------------------------------------------------------------- */
/* UA views.                                                               */

bool
GLDraw_BindUAVs(uint64_t usedMask, uint64_t counterMask, int32_t firstSlot,
                GLTextureView *const *views)
{
   // Image units are handed out in order to the slots the program uses. A usedMask of 0x14 puts
   // slot 2 on unit 0 and slot 4 on unit 1. A used but empty slot still takes its number, because
   // the program's numbering does not depend on what is bound. On false, units bound before the
   // failure stay bound.
   uint32_t unit = 0;
   for (uint32_t b = 0; b < SHIM3D_NUM_UA_VIEWS && usedMask != 0; b++, usedMask >>= 1) {
      if ((usedMask & 1) == 0) {
         continue;
      }
      uint32_t u = unit++;
      /* Slots outside the context's array (below its first slot, or none) are unbound. */
      if (firstSlot < 0 || (int32_t)b < firstSlot ||
          (uint32_t)((int32_t)b - firstSlot) >= SHIM3D_NUM_UA_VIEWS) {
         continue;
      }
      // The array begins at the context's first slot: with firstSlot 2, slot 4 is views[2].
      GLTextureView *v = views[b - (uint32_t)firstSlot];
      if (v == nullptr) {
         continue;
      }
      if (u > glDrawState.highestImageUnit) {
         glDrawState.highestImageUnit = u;
      }
      glManager.imageUnitHighWater = glDrawState.highestImageUnit;
      uint32_t level = v->firstMip, layer = v->firstLayer;
      // A texture or copy made for the view already starts at the view's first level and layer, so
      // counting them again would select the wrong part. Only the surface's own texture needs the
      // real numbers.
      if (v->glName != 0 || v->copySurface != nullptr) {
         level = layer = 0;
      }
      GLTextureView_Sync(v, false);
      uint32_t target = 0, name = 0, baseLevel = 0;
      bool setBase = false;
      GLTextureView_GetBindInfo(v, false, &target, &name, &setBase, &baseLevel);
      if (name == 0) {
         return false;
      }
      // The counter mask goes by slot, while the binding point is the packed unit, the same number
      // the image gets.
      if (((counterMask >> b) & 1) != 0) {
         if (v->counterBuffer == 0) {
            return false;
         }
         // 0xFFFFFFFF means that no start value is waiting. A real value is written once and then
         // marked as used, so later draws continue from the count the GPU has reached and do not
         // restart it.
         if (v->counterValue != 0xFFFFFFFFu) {
            uint32_t count = v->counterValue;
            if (KESH_HAS(GL_ARB_direct_state_access)) {
               kesh_glNamedBufferSubData(v->counterBuffer, 0, 4, &count);
            } else {
               GLState_BindBuffer(GLBUF_COPY_WRITE, v->counterBuffer);
               kesh_glBufferSubData(GL_COPY_WRITE_BUFFER, 0, 4, &count);
            }
            v->counterValue = 0xFFFFFFFFu;
         }
         kesh_glBindBufferBase(GL_ATOMIC_COUNTER_BUFFER, u, v->counterBuffer);
         glBufferBindings.rows[GLBUF_ATOMIC_COUNTER].name = v->counterBuffer;
      }
      // All layers are bound when the view starts at layer 0 and has a count other than 1. A view
      // starting at layer 2 in the surface's own texture gets that one layer.
      bool layered = layer == 0 && v->layerCount != 1;
      if (v->dimension == GLVIEW_DIM_3D) {
         /*
          * GL binds a volume's slices all or one; a program declares the
          * volume, so the whole level goes to the unit and the program
          * adds the view's first slice and drops z past its count
          * (U%u_sf, U%u_sn).
          */
         layer = 0;
         layered = true;
      }
      uint32_t format = v->glFormat.internalFormat;
      bool bufferKind = v->dimension == GLVIEW_DIM_BUFFER || v->dimension == GLVIEW_DIM_BUFFEREX;
      if (bufferKind && v->requestedFormat != SVGA3D_BUFFER &&
          v->requestedFormat != SVGA3D_R32_TYPELESS) {
         /* The buffer image format as GL names it, not the guest's number for it. */
         uint32_t image = GLManagerUtil_BufferTextureFormat(v->requestedFormat);
         format = image < GLMANAGER_NUM_FORMATS
                     ? g_defaultSurfaceFormatDescTable[image].internalFormat
                     : v->glFormat.internalFormat;
      } else if (bufferKind && v->requestedFormat == SVGA3D_R32_TYPELESS) {
         /*
          * Raw and structured views: the programs declare them r32ui, and a
          * unit left at the typeless format's GL_R32F makes their atomics
          * float ones (Mesa's llvmpipe aborts compiling them).
          */
         format = GL_R32UI;
      }
      kesh_glBindImageTexture(u, name, (GLint)level, layered ? GL_TRUE : GL_FALSE, (GLint)layer,
                              GL_READ_WRITE, format);
   }
   return true;
}


/* ---------------------------------------------------------------------- */
/* Barriers owed to UAV writes.                                            */

static uint32_t
GLDrawTakeBarrier(GLSurface *s, uint32_t clear)
{
   // Returns all the surface's pending bits but clears just those asked for, so callers mask the
   // result. If vertex and framebuffer barriers are both owed and the vertex one is taken, the
   // framebuffer bit stays on the surface until it is used as a target.
   if (s == nullptr) {
      return 0;
   }
   uint32_t pending = s->pendingBarriers;
   s->pendingBarriers &= ~clear;
   return pending;
}


uint32_t
GLDraw_PendingBarriers(const Shim3DState *shim, GLTextureView *const views[10],
                       uint32_t renderTargetMask, bool programChanged)
{
   GLContextMuxCtx *ctx = GLContextMux_Current();
   // With no writes recorded in this context no barrier can be owed, which spares most draws the
   // walk over their bindings.
   if (ctx == nullptr || !ctx->resourcesWritten) {
      return 0;
   }
   const Shim3DDirtyState *d = &glManager.dirtyState;
   bool recheck = ctx->barrierRecheck != 0;
   // The request is used up by this call. It makes all the groups below look once at bindings that
   // are themselves unchanged but may have been written to since they were last used.
   ctx->barrierRecheck = 0;
   uint32_t mask = 0;

   if (recheck || (d->flags & (SHIM3D_DIRTY_INPUT_ASSEMBLY | SHIM3D_DIRTY_ELEMENT_LAYOUT))) {
      uint32_t pending = 0;
      // Only the slots read by the element layout are looked at. A buffer bound elsewhere keeps
      // its pending bit until a layout does use it.
      uint32_t slots = shim->elementLayout != nullptr ? shim->elementLayout->slotMask : 0;
      for (uint32_t i = 0; i < SHIM3D_NUM_VERTEX_BUFFERS; i++) {
         if ((slots >> i) & 1) {
            pending |= GLDrawTakeBarrier(GLDrawSurfaceOf(shim->vertexBuffers[i].surfaceId),
                                         GL_VERTEX_ATTRIB_ARRAY_BARRIER_BIT | 0x8);
         }
      }
      mask |= pending & GL_VERTEX_ATTRIB_ARRAY_BARRIER_BIT;
   }
   if ((recheck || (d->flags & SHIM3D_DIRTY_STREAM_OUTPUT)) && shim->streamOut != nullptr) {
      uint32_t pending = 0;
      for (int32_t sid : shim->soTargets) {
         pending |= GLDrawTakeBarrier(GLDrawSurfaceOf(sid), GL_TRANSFORM_FEEDBACK_BARRIER_BIT);
      }
      mask |= pending & GL_TRANSFORM_FEEDBACK_BARRIER_BIT;
   }
   // A new program can write other targets with the same views bound, so it also counts as a
   // change here. Colour views outside renderTargetMask keep their pending bits, while the depth
   // view is looked at whenever there is one.
   if (recheck || programChanged || (d->flags & SHIM3D_DIRTY_RENDER_TARGETS)) {
      uint32_t pending = 0;
      if (views[GLDRAW_SLOT_DEPTH] != nullptr) {
         pending |= GLDrawTakeBarrier(views[GLDRAW_SLOT_DEPTH]->surface,
                                      GL_FRAMEBUFFER_BARRIER_BIT);
      }
      for (uint32_t i = 0; i < SHIM3D_NUM_RENDER_TARGETS; i++) {
         const GLTextureView *v = views[GLDRAW_SLOT_COLOR0 + i];
         if (v != nullptr && ((renderTargetMask >> i) & 1) != 0) {
            pending |= GLDrawTakeBarrier(v->surface, GL_FRAMEBUFFER_BARRIER_BIT);
         }
      }
      mask |= pending & GL_FRAMEBUFFER_BARRIER_BIT;
   }
   // The bits are only collected here; the caller has to issue the barrier, because the surfaces
   // no longer remember owing it.
   return mask;
}
