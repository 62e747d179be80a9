/*
 * vkrBlitDraw.cpp --
 *
 *    The quad draw of a planned blit through the command encoder, the
 *    blit worker and its RenderOps entry points, the raster-operation
 *    fill, the colour-key and gamma-blend draws.
 */
#include "vkrBlit.h"

#include <string.h>

#include "vkrCommandEncoder.h"
#include "vkrCopy.h"
#include "vkrDraw.h"
#include "vkrRenderOps.h"
#include "vkrSurface.h"
#include "vkrView.h"
#include "vm_assert.h"

namespace {

/* What the next guest draw must re-apply after an internal draw changed it. */
constexpr uint32_t kBlitDirtyBits = 0x477FF;

VKRSampler *
VkrBlitSamplerOf(const VKRBlitSet *set, uint32_t which)
{
   switch (which) {
   case VKR_BLIT_SAMPLER_POINT:
      return set->pointSampler;
   case VKR_BLIT_SAMPLER_LINEAR:
      return set->linearSampler;
   default:
      return nullptr;
   }
}

/* Records the quad of a plan; the plan's surfaces exist. */
void
VkrBlitDraw(VKRDevice *dev, VKRBlitSet *set, const VKRBlitPlan *p)
{
   VKRCommandEncoder *enc = dev->encoder;
   if (p->scratchCopy) {
      VKRSurface_CopyBox(&p->scratchFrom, &p->scratchTo, &p->scratchBox, true);
   }
   VKRCommandEncoder_UploadInternalVertices(enc, p->vertices, sizeof p->vertices,
                                            sizeof p->vertices[0] * 3);
   VKRCommandEncoder_SetVertexLayout(enc, set->layout);

   VKRView *target = p->targetView;
   if (target == nullptr) {
      target = VKRViewCache_Get(dev, dev->viewCache, SHIM3D_VIEW_RT, p->target, p->targetFormat,
                                p->targetDimension, p->targetOptions, p->targetMip, p->targetLayer);
      if (target == nullptr) {
         return;
      }
   }
   VKRView *const targets[1] = { target };
   VKRCommandEncoder_SetRenderTargets(enc, 1, targets, nullptr);
   VKRCommandEncoder_SetMultisampleState(enc, true, 0xFFFFFFFFu, 0);

   uint32_t program = p->program;
   if (p->encodeSrgbOnFallback && target->sRGBUnavailable) {
      program = VKR_BLIT_PS_COPY_2D_ENCODE_SRGB;
   }
   VKRShaderVariant *ps = program == VKR_BLIT_PS_RESOLVE ? VkrBlit_GetResolveVariant(set)
                                                         : set->fragment[program];
   if (ps == nullptr || set->vertexShader == nullptr) {
      return;
   }
   if (p->constantCount != 0 && ps->constRegs[0] != 0) {
      /* The program may declare more registers than the plan fills: the rest read zero. */
      float c[16][4] = {};
      uint32_t regs = ps->constRegs[0] < 16 ? ps->constRegs[0] : 16;
      memcpy(c, p->c, sizeof p->c[0] * (p->constantCount < regs ? p->constantCount : regs));
      VKRCommandEncoder_UploadConstants(enc, VKR_STAGE_FRAGMENT, ps->bindingBase[0] & 15u,
                                        regs, c);
   }
   VKRCommandEncoder_BindVertexPixelVariants(enc, set->vertexShader, ps);
   VKRCommandEncoder_SetBlendState(enc, p->blend);
   if (p->setBlendConstants) {
      VKRCommandEncoder_SetBlendConstants(enc, p->blendConstants);
   }
   VKRCommandEncoder_SetDepthStencilState(enc, set->depthStencil, 0);
   VKRCommandEncoder_SetRasterizerState(enc, set->rasterizer, false, false);
   VKRCommandEncoder_SetStreamOutput(enc, nullptr, nullptr);

   float viewport[1][6];
   memcpy(viewport[0], set->viewport, sizeof viewport[0]);
   viewport[0][2] = (float)p->viewportSize[0];
   viewport[0][3] = (float)p->viewportSize[1];
   VKRCommandEncoder_SetViewports(enc, 1, viewport, true);
   VKRRect scissor = VKRCommandEncoder_ViewportToRect(enc, viewport[0]);
   if (p->hasClip) {
      VKRRect clip = { p->clip[0], p->clip[1], p->clip[0] + p->clip[2], p->clip[1] + p->clip[3] };
      scissor = VKRCommandEncoder_IntersectRects(&scissor, &clip);
   }
   VKRCommandEncoder_SetScissor(enc, 0, &scissor);

   VKRView *views[3] = {};
   VKRSampler *samplers[3] = {};
   for (uint32_t i = 0; i < p->sourceCount; i++) {
      const VKRBlitSource &s = p->sources[i];
      views[i] = VKRViewCache_Get(dev, dev->viewCache, SHIM3D_VIEW_SR, s.surface, s.format,
                                  s.dimension, s.options, s.mip, s.layer);
      if (views[i] == nullptr) {
         return;
      }
      samplers[i] = VkrBlitSamplerOf(set, s.sampler);
   }
   VKRCommandEncoder_SetShaderResources(enc, VKR_STAGE_FRAGMENT, p->sourceCount, views,
                                        p->sourceCount, samplers);
   VKRCommandEncoder_SetTopology(enc, 5, false);
   VKRCommandEncoder_Draw(-1, enc, 0, 4, 0, 0, 1, false);
   VKRCommandEncoder_AddShimDirty(enc, kBlitDirtyBits);
}

VKRDevice *
VkrBlitDevice(void)
{
   return vkrGlobals.device;
}

}  // namespace

void
VKRBlit_Blit(VKRDevice *dev, const RenderOpsImageId *srcImage, const RenderOpsImageId *dstImage,
             const RenderOpsImageId *paletteImage, uint32_t mode, uint32_t flags,
             uint32_t viewFormat, uint32_t value, uint32_t opType, uint32_t rop3,
             const SVGA3dBox *srcBox, const SVGA3dBox *dstBox, const SVGA3dBox *clip)
{
   VKRBlitSet *set = VKRDevice_GetBlitSet(dev);
   VKRBlitArgs a = {};
   a.src = *srcImage;
   a.dst = *dstImage;
   if (paletteImage != nullptr) {
      a.palette = *paletteImage;
   }
   a.mode = mode;
   a.flags = flags;
   a.viewFormat = viewFormat;
   a.value = value;
   a.opType = opType;
   a.rop3 = rop3;
   a.srcBox = *srcBox;
   a.dstBox = *dstBox;
   a.hasClip = clip != nullptr;
   if (clip != nullptr) {
      a.clip = *clip;
   }
   VKRBlitPlan plan;
   if (VkrBlit_PlanBlit(set, &a, &plan)) {
      VkrBlitDraw(dev, set, &plan);
   }
}

void
VKRBlit_RopFill(VKRDevice *dev, VKRView *view, const float color[4], uint32_t opType,
                uint32_t rop3, const RenderOpsArea *rect)
{
   VKRBlitSet *set = VKRDevice_GetBlitSet(dev);
   VKRBlitPlan plan;
   if (VkrBlit_PlanRopFill(set, view, color, opType, rop3, rect, &plan)) {
      VkrBlitDraw(dev, set, &plan);
   }
}

void
VKRBlit_BitBlt(const RenderOpsImageId *src, const RenderOpsImageId *dst, uint32_t opType,
               uint32_t rop3, const SVGA3dCopyBox *box)
{
   SVGA3dBox sb = { box->srcx, box->srcy, box->srcz, box->w, box->h, box->d };
   SVGA3dBox db = { box->x, box->y, box->z, box->w, box->h, box->d };
   VKRBlit_Blit(VkrBlitDevice(), src, dst, nullptr, VKR_BLIT_MODE_BITBLT, 0, 0, 0, opType, rop3,
                &sb, &db, nullptr);
}

void
VKRBlit_ImageBitBlt(const RenderOpsImageId *src, const RenderOpsImageId *dst, uint16_t opType,
                    const SVGA3dCopyBox *box)
{
   VKRBlit_BitBlt(src, dst, opType, 0, box);
}

void
VKRBlit_TransparencyBlt(const RenderOpsImageId *src, const RenderOpsImageId *dst, uint32_t key,
                        bool honourAlpha, const SVGA3dBox *srcBox, const SVGA3dBox *dstBox,
                        const SVGA3dBox *clip)
{
   VKRBlit_Blit(VkrBlitDevice(), src, dst, nullptr, VKR_BLIT_MODE_TRANSPARENCY,
                honourAlpha ? 1 : 0, 0, key, 1, 0, srcBox, dstBox, clip);
}

void
VKRBlit_StretchBlt(const RenderOpsImageId *src, const RenderOpsImageId *dst, uint32_t mirror,
                   const SVGA3dBox *srcBox, const SVGA3dBox *dstBox, const SVGA3dBox *clip)
{
   uint32_t flags = ((mirror & 1) ? VKR_BLIT_MIRROR_X : 0) | ((mirror & 2) ? VKR_BLIT_MIRROR_Y : 0);
   VKRBlit_Blit(VkrBlitDevice(), src, dst, nullptr, VKR_BLIT_MODE_STRETCH, flags, 0, 0, 1, 0,
                srcBox, dstBox, clip);
}

void
VKRBlit_AlphaBlend(const RenderOpsImageId *src, const RenderOpsImageId *dst,
                   uint32_t constantAlpha, bool perPixelAlpha, const SVGA3dBox *srcBox,
                   const SVGA3dBox *dstBox, const SVGA3dBox *clip)
{
   VKRBlit_Blit(VkrBlitDevice(), src, dst, nullptr, VKR_BLIT_MODE_ALPHA_BLEND,
                perPixelAlpha ? 1 : 0, 0, constantAlpha, 0, 0, srcBox, dstBox, clip);
}

void
VKRBlit_ImageAlphaBlend(const RenderOpsImageId *src, const RenderOpsImageId *dst,
                        const SVGA3dBox *srcBox, const SVGA3dBox *dstBox)
{
   VKRBlit_Blit(VkrBlitDevice(), src, dst, nullptr, VKR_BLIT_MODE_ALPHA_BLEND, 1, 0, 255, 0, 0,
                srcBox, dstBox, dstBox);
}

void
VKRBlit_PaletteBlt(const RenderOpsImageId *src, const RenderOpsImageId *palette,
                   const RenderOpsImageId *dst, const RenderOpsPaletteBlt *r)
{
   if (r->width <= 0 || r->height <= 0 || r->srcX < 0 || r->srcY < 0 || r->dstX < 0 ||
       r->dstY < 0) {
      return;
   }
   SVGA3dBox sb = { (uint32_t)r->srcX, (uint32_t)r->srcY, 0, (uint32_t)r->width,
                    (uint32_t)r->height, 1 };
   SVGA3dBox db = { (uint32_t)r->dstX, (uint32_t)r->dstY, 0, (uint32_t)r->width,
                    (uint32_t)r->height, 1 };
   VKRBlit_Blit(VkrBlitDevice(), src, dst, palette, VKR_BLIT_MODE_PALETTE, 0, 0, 0, 1, 0, &sb,
                &db, nullptr);
}

void
VKRBlit_WindowScaleBlt(const RenderOpsImageId *src, const RenderOpsImageId *dst,
                       const SVGA3dBox *srcBox, const SVGA3dBox *dstBox, const Rect *clip)
{
   uint32_t flags = dstBox->w > srcBox->w || dstBox->h > srcBox->h ? VKR_BLIT_LINEAR : 0;
   /* An empty or inverted clip rectangle clips everything away. */
   SVGA3dBox c = { 0, 0, 0, 0, 0, 1 };
   if (clip != nullptr && clip->right > clip->left && clip->bottom > clip->top) {
      c = { (uint32_t)clip->left, (uint32_t)clip->top, 0, (uint32_t)(clip->right - clip->left),
            (uint32_t)(clip->bottom - clip->top), 1 };
   }
   VKRBlit_Blit(VkrBlitDevice(), src, dst, nullptr, VKR_BLIT_MODE_STRETCH, flags, 0, 0, 1, 0,
                srcBox, dstBox, clip != nullptr ? &c : nullptr);
}

void
VKRBlit_ApplyColorKey(const RenderOpsImageId *dst, const RenderOpsImageId *key,
                      const RenderOpsImageId *src, uint32_t keyValue,
                      const RenderOpsPoint *srcOrigin, const Rect *dstRect)
{
   VKRDevice *dev = VkrBlitDevice();
   VKRBlitSet *set = VKRDevice_GetBlitSet(dev);
   VKRBlitPlan plan;
   if (VkrBlit_PlanColorKey(set, dst, key, src, keyValue, srcOrigin, dstRect, &plan)) {
      VkrBlitDraw(dev, set, &plan);
   }
}

void
VKRBlit_GammaBlend(const RenderOpsImageId *scratch, const RenderOpsImageId *dst,
                   const RenderOpsImageId *table, const RenderOpsImageId *coverage,
                   int32_t gammaIndex, uint32_t color, uint32_t color2, uint32_t coverageX,
                   uint32_t coverageY, const SVGA3dBox *box)
{
   VKRDevice *dev = VkrBlitDevice();
   VKRBlitSet *set = VKRDevice_GetBlitSet(dev);
   VKRBlitPlan plan;
   if (VkrBlit_PlanGammaBlend(set, scratch, dst, table, coverage, gammaIndex, color, color2,
                              coverageX, coverageY, box, &plan)) {
      VkrBlitDraw(dev, set, &plan);
   }
}
