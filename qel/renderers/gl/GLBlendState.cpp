/*
 * GLBlendState.cpp --
 *
 *    Guest blend states translated once into GL enums, and their apply
 *    step at draw time. The apply step fixes factors and write masks for
 *    targets whose stored format has no alpha channel, or keeps alpha in
 *    red, and sends only what differs from the shadowed GL state.
 */

#include "GLContext.h"

#include <string.h>

#include "GLTextureView.h"
#include "keshGL.h"
#include "qelMemMgr.h"
#include "svga3dSurface.h"

namespace {

// True for the formats whose guest alpha is stored in the red channel of the GL texture. Blend
// factors and write masks for such a target must then be moved from alpha to red.
bool
AlphaInRed(uint32_t format)
{
   return format == SVGA3D_ALPHA8 || format == SVGA3D_A8_UNORM;
}

// True for the formats with an unused X8 byte. The texture may still hold something there, so a
// blend factor must not read it as destination alpha.
bool
NoAlphaTarget(uint32_t format)
{
   return format == SVGA3D_X8R8G8B8 || format == SVGA3D_B8G8R8X8_TYPELESS ||
          format == SVGA3D_B8G8R8X8_UNORM_SRGB || format == SVGA3D_B8G8R8X8_UNORM;
}

// Turns a guest write mask (red 1, green 2, blue 4, alpha 8) into the one the stored format needs.
// A colour format without alpha drops bit 8, so 0xF becomes 0x7; an alpha-in-red format asked to
// write alpha gains bit 1, so 0x8 becomes 0x9. A null view leaves the mask as it is.
uint32_t
EffectiveWriteMask(uint32_t mask, const GLTextureView *view)
{
   if (view == nullptr) {
      return mask;
   }
   uint32_t format = view->storageFormat;
   // Formats past the table use entry 0, so the lookup stays in range.
   uint32_t desc = g_SVGA3dSurfaceDescs[format < SVGA3D_FORMAT_MAX ? format : 0].blockDesc;
   if ((desc & SVGA3DBLOCKDESC_COLOR) != 0 && (desc & SVGA3DBLOCKDESC_ALPHA) == 0) {
      return mask & ~0x8u;
   }
   if ((mask & 0x8) != 0 && AlphaInRed(format)) {
      return mask | 0x1;
   }
   return mask;
}

void
SendBlendFunction(uint32_t i, bool indexed, const GLBlendTarget *t, const GLTextureView *view)
{
   uint32_t format = view != nullptr ? view->storageFormat : 0;
   // The red channel is blended with the colour function, so the guest's alpha factors and alpha
   // operation are sent as the colour ones; its RGB settings have no channel here and are dropped.
   if (view != nullptr && AlphaInRed(format)) {
      uint32_t src = GLState_BlendFactorAlphaInColor(t->srcAlpha);
      uint32_t dst = GLState_BlendFactorAlphaInColor(t->dstAlpha);
      if (indexed) {
         kesh_glBlendFunci(i, src, dst);
         kesh_glBlendEquationi(i, t->opAlpha);
      } else {
         kesh_glBlendFunc(src, dst);
         kesh_glBlendEquation(t->opAlpha);
      }
      return;
   }
   uint32_t srcRGB = t->srcRGB, dstRGB = t->dstRGB;
   uint32_t srcAlpha = t->srcAlpha, dstAlpha = t->dstAlpha;
   if (view != nullptr && NoAlphaTarget(format)) {
      srcRGB = GLState_BlendFactorNoDstAlpha(srcRGB);
      dstRGB = GLState_BlendFactorNoDstAlpha(dstRGB);
      srcAlpha = GLState_BlendFactorNoDstAlpha(srcAlpha);
      dstAlpha = GLState_BlendFactorNoDstAlpha(dstAlpha);
   }
   if (indexed) {
      kesh_glBlendFuncSeparatei(i, srcRGB, dstRGB, srcAlpha, dstAlpha);
      kesh_glBlendEquationSeparatei(i, t->opRGB, t->opAlpha);
   } else {
      kesh_glBlendFuncSeparate(srcRGB, dstRGB, srcAlpha, dstAlpha);
      kesh_glBlendEquationSeparate(t->opRGB, t->opAlpha);
   }
}

}  // namespace


// Translates the guest's description once, so that a draw needs no further mapping. The block
// comes zeroed, which leaves targets beyond count disabled with an empty write mask. Release it
// with GLBlendState_Destroy.
GLBlendState *
GLBlendState_Define(uint8_t alphaToCoverage, uint8_t independentBlend,
                    const GLBlendTargetDesc *targets, uint32_t count)
{
   GLBlendState *st = (GLBlendState *)QELMemMgr_Calloc(QELMemKind_GLBlendState, 1, sizeof *st);
   st->alphaToCoverage = alphaToCoverage;
   st->independentBlend = independentBlend;
   /* The state has eight targets; a longer description is cut. */
   if (count > 8) {
      count = 8;
   }
   if (count > 0) {
      st->logicOpEnable = targets[0].logicOpEnable;
      st->logicOp = GLState_MapLogicOp(targets[0].logicOp);
   }
   for (uint32_t i = 0; i < count; i++) {
      const GLBlendTargetDesc *d = &targets[i];
      GLBlendTarget *t = &st->targets[i];
      t->enable = d->blendEnable;
      t->writeMask = d->renderTargetWriteMask;
      t->srcRGB = GLState_MapBlendFactor(d->srcBlend);
      t->dstRGB = GLState_MapBlendFactor(d->destBlend);
      t->opRGB = GLState_MapBlendOp(d->blendOp);
      t->srcAlpha = GLState_MapBlendFactor(d->srcBlendAlpha);
      t->dstAlpha = GLState_MapBlendFactor(d->destBlendAlpha);
      t->opAlpha = GLState_MapBlendOp(d->blendOpAlpha);
      // Target 0 is visited first, so the flag is known before the later targets are filled in. A
      // second source colour takes the place of further outputs, which is why blending is then
      // turned off on targets 1 to 7.
      if (i == 0 && t->enable &&
          (GLState_IsDualSourceFactor(t->srcRGB) || GLState_IsDualSourceFactor(t->dstRGB) ||
           GLState_IsDualSourceFactor(t->srcAlpha) || GLState_IsDualSourceFactor(t->dstAlpha))) {
         st->dualSource = 1;
      }
      if (i > 0 && st->dualSource) {
         t->enable = 0;
      }
   }
   return st;
}


void
GLBlendState_Destroy(GLBlendState *state)
{
   if (state != nullptr) {
      QELMemMgr_Free(QELMemKind_GLBlendState, state);
   }
}


void
GLDraw_ApplyBlendState(const GLBlendState *st, const float colour[4],
                       GLTextureView *const views[10], GLDrawBlendOut *drawState)
{
   if (st == nullptr) {
      return;
   }
   kesh_glBlendColor(colour[0], colour[1], colour[2], colour[3]);
   uint8_t enables = 0;
   uint32_t masks = 0;
   for (uint32_t i = 0; i < 8; i++) {
      const GLBlendTarget *t = &st->targets[i];
      if (t->enable) {
         enables |= (uint8_t)(1u << i);
      }
      // Four bits per target: a mask of 0x7 on target 2 lands as 0x700. Colour target i is found
      // in views[2 + i].
      masks |= (EffectiveWriteMask(t->writeMask & 0xF, views[2 + i]) & 0xF) << (4 * i);
   }
   if (drawState != nullptr) {
      drawState->colorWriteMasks = masks;
   }

   if (glStateShadow.alphaToCoverage != st->alphaToCoverage) {
      glStateShadow.alphaToCoverage = st->alphaToCoverage;
      if (st->alphaToCoverage) {
         kesh_glEnable(GL_SAMPLE_ALPHA_TO_COVERAGE);
      } else {
         kesh_glDisable(GL_SAMPLE_ALPHA_TO_COVERAGE);
      }
   }

   uint8_t old = glStateShadow.blendMask;
   // The plain glEnable and glDisable act on all draw buffers at once, so they serve the all-on
   // and all-off cases. A mixed state sends just the changed bits: going from 0x03 to 0x01 gives
   // changed = 0x02, one glDisablei for target 1. This works as long as the shadow matches the
   // real GL state.
   if (old != enables) {
      glStateShadow.blendMask = enables;
      if (enables == 0) {
         kesh_glDisable(GL_BLEND);
      } else if (enables == 0xFF) {
         kesh_glEnable(GL_BLEND);
      } else {
         uint8_t changed = old ^ enables;
         for (uint32_t i = 0; i < 8; i++) {
            if ((changed >> i & 1) == 0) {
               continue;
            }
            if ((enables >> i & 1) != 0) {
               kesh_glEnablei(GL_BLEND, i);
            } else {
               kesh_glDisablei(GL_BLEND, i);
            }
         }
      }
   }

   GLState_SetLogicOpEnable(st->logicOpEnable != 0);
   if (st->logicOpEnable) {
      GLState_SetLogicOp(st->logicOp);
   }
   // GL ignores blending while the logic operation is enabled, so functions and equations need not
   // be sent in either case.
   if (enables == 0 || st->logicOpEnable) {
      return;
   }
   // Without per-buffer blend functions GL has one function for all draw buffers, and it is taken
   // from target 0.
   bool indexed = KESH_HAS(GL_ARB_draw_buffers_blend);
   uint32_t last = indexed ? 8 : 1;
   for (uint32_t i = 0; i < last; i++) {
      if (st->targets[i].enable) {
         SendBlendFunction(i, indexed, &st->targets[i], views[2 + i]);
      }
   }
}
