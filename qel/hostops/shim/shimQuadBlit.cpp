/*
 * shimQuadBlit.cpp --
 *
 *    The video blitter: a box of one surface drawn into a box of another
 *    as a textured quad on the default context, converting formats (the
 *    video formats included), scaling, rotating in quarter turns and
 *    filling the rest of the target box with a background colour; and the
 *    video-box clear, which fills a box of a render target with a colour
 *    given in the surface's own value range, plane by plane for NV12.
 */
#include "shimInt.h"

#include <math.h>
#include <string.h>

#include "log.h"
#include "qel.h"
#include "svga3dSurface.h"

namespace {

// Throttle counter for the refusal messages of ShimRefuseBlit, shared by all its call sites, so a
// refused format and a refused rotation draw on the same budget.
uint32_t warnBlit;
// Set on the first clear of a surface without the render-target bind flag and not reset in this
// file, so that warning is logged once however many surfaces trigger it.
bool warnedClearVideoBox;

// Size of one dimension at a mip level, never below 1: 1920 at mip 3 gives 240, while 5 at mip 3
// shifts down to 0 and is returned as 1.
uint32_t
ShimExtent(uint32_t v, uint32_t mip)
{
   // Shifting a 32-bit value by 32 or more is undefined in C++, so such a mip is taken as 0 here
   // and becomes 1 below.
   uint32_t e = mip < 32 ? v >> mip : 0;
   return e != 0 ? e : 1;
}

struct ShimExtents {
   uint32_t w, h, d;
};

ShimExtents
ShimMipExtents(const RenderOpsSurface *s, uint32_t mip)
{
   return {ShimExtent(s->width, mip), ShimExtent(s->height, mip), ShimExtent(s->depth, mip)};
}

// True when the box starts at the origin and matches the mip extents exactly, depth included. A
// box larger than the mip therefore does not count as whole.
bool
ShimWhole(const SVGA3dBox &b, const ShimExtents &e)
{
   return b.x == 0 && b.y == 0 && b.z == 0 && b.w == e.w && b.h == e.h && b.d == e.d;
}

// Rounds a box to the format's block grid by converting it to blocks and back. The format indexes
// the descriptor table directly, so callers must first have checked it against SVGA3D_FORMAT_MAX,
// as both entry points do.
SVGA3dBox
ShimAlign(uint32_t format, const SVGA3dBox &box)
{
   const SVGA3dSurfaceDesc &desc = g_SVGA3dSurfaceDescs[format];
   SVGA3dSize block = {desc.blockWidth, desc.blockHeight, desc.blockDepth};
   SVGA3dBox blocks, out;
   SVGA3dSurface_BoxToBlocks(&block, &box, &blocks);
   SVGA3dSurface_BlocksToBox(&block, &blocks, &out);
   return out;
}

// Maps a luma box to the half-size chroma plane of NV12. The divisions round down, so x 10, width
// 100 becomes x 5, width 50; z is kept and the depth is fixed at 1.
SVGA3dBox
ShimHalf(const SVGA3dBox &b)
{
   return {b.x / 2, b.y / 2, b.z, b.w / 2, b.h / 2, 1};
}

bool
ShimInList(uint32_t format, const uint32_t *list, size_t n)
{
   for (size_t i = 0; i < n; i++) {
      if (list[i] == format) {
         return true;
      }
   }
   return false;
}

// Used twice: as the destination formats the plain-copy shortcut accepts, and through
// ShimConvertDest as destinations of the converter. Adding a format here widens both paths.
const uint32_t kFastFormats[] = {
   SVGA3D_A8R8G8B8,          SVGA3D_R8G8B8A8_UNORM,       SVGA3D_R8G8B8A8_UNORM_SRGB,
   SVGA3D_R10G10B10_XR_BIAS_A2_UNORM, SVGA3D_B8G8R8A8_UNORM_SRGB, SVGA3D_B8G8R8X8_UNORM_SRGB,
   SVGA3D_R16G16B16A16_FLOAT, SVGA3D_R10G10B10A2_UNORM,   SVGA3D_B8G8R8A8_UNORM,
   SVGA3D_B8G8R8X8_UNORM,
};

/* What the conversion generator reads: its source and destination lists. */
const uint32_t kConvertSources[] = {
   SVGA3D_R8G8B8A8_UNORM,      SVGA3D_R8_UNORM,            SVGA3D_G8R8_G8B8_UNORM,
   SVGA3D_AYUV,                SVGA3D_B8G8R8A8_UNORM_SRGB, SVGA3D_B8G8R8X8_UNORM_SRGB,
   SVGA3D_B8G8R8A8_UNORM,      SVGA3D_B8G8R8X8_UNORM,
};

// R8 and R8G8 are added to the shared list because they are the view formats of the two NV12
// planes; they stay out of the list itself so that they do not take the plain-copy shortcut.
bool
ShimConvertDest(uint32_t format)
{
   return ShimInList(format, kFastFormats, sizeof kFastFormats / sizeof kFastFormats[0]) ||
          format == SVGA3D_R8G8_UNORM || format == SVGA3D_R8_UNORM;
}

// Format through which the first plane of a source is read. Video formats are viewed as ordinary
// colour formats and the blit shader does the conversion; the second plane of an NV12 source is
// handled in the view loop of Shim3D_QuadBlit.
uint32_t
ShimSourceViewFormat(uint32_t format)
{
   switch (format) {
   case SVGA3D_YUY2:
      return Shim3D_Caps()->blitRGBA != 0 ? SVGA3D_R8G8B8A8_UNORM : SVGA3D_G8R8_G8B8_UNORM;
   case SVGA3D_NV12:
      return SVGA3D_R8_UNORM;
   case SVGA3D_AYUV:
      return SVGA3D_R8G8B8A8_UNORM;
   default:
      return format;
   }
}

void
ShimRefuseBlit(uint32_t srcFormat, uint32_t dstFormat, uint32_t rotation)
{
   Log_WarningThrottled(&warnBlit,
                        "Shim3D: quad blit from format %u to %u, rotation %u "
                        "refused\n",
                        srcFormat, dstFormat, rotation);
}

/* Clears one plane through a render-target view: whole or by region. */
int32_t
ShimClearPlane(Shim3DContext *ctx, uint32_t cid, void *view, bool whole, const SVGA3dBox &box,
               const float color[4])
{
   // A view that could not be obtained gives -1. The 0 returned below means only that a clear was
   // issued, since the backend calls are not checked for a result.
   if (view == NULL) {
      return -1;
   }
   if (whole) {
      ShimBackend()->ClearRenderTargetView(cid, &ctx->state, &ctx->dirty, view, color);
   } else {
      ShimBackend()->ClearRenderTargetViewRegion(cid, &ctx->state, &ctx->dirty, view, &box,
                                                 color);
   }
   return 0;
}

// Sets viewport 0 from the origin and marks it dirty only if it differs from what is bound. The
// dirty count is raised to at least 1 and never lowered, so a pending count of 3 from earlier
// changes stays 3. The scissor, render-target and vertex-buffer helpers keep their counts the same
// way.
void
ShimSetViewport(Shim3DState *st, Shim3DDirtyState *d, float w, float h, float maxDepth)
{
   Shim3DViewport v = {0, 0, w, h, 0.0f, maxDepth};
   if (memcmp(&st->viewports[0], &v, sizeof v) != 0) {
      st->viewports[0] = v;
      d->flags |= SHIM3D_DIRTY_VIEWPORTS;
      if (d->viewportCount < 1) {
         d->viewportCount = 1;
      }
   }
}

void
ShimSetScissor(Shim3DState *st, Shim3DDirtyState *d, const SVGA3dBox &b)
{
   // The scissor holds edges, not sizes: a box at x 10 with width 20 becomes left 10, right 30.
   Shim3DScissor s = {(int32_t)b.x, (int32_t)b.y, (int32_t)(b.x + b.w), (int32_t)(b.y + b.h)};
   if (memcmp(&st->scissors[0], &s, sizeof s) != 0) {
      st->scissors[0] = s;
      d->flags |= SHIM3D_DIRTY_SCISSORS;
      if (d->scissorCount < 1) {
         d->scissorCount = 1;
      }
   }
   d->flags |= SHIM3D_DIRTY_RENDER_STATES;
   d->renderStates |= 1ull << SHIM3D_RS_SCISSORTESTENABLE;
}

void
ShimSetRenderTarget(Shim3DState *st, Shim3DDirtyState *d, void *view)
{
   if (st->renderTargets[0] != view) {
      st->renderTargets[0] = view;
      d->flags |= SHIM3D_DIRTY_RENDER_TARGETS;
      if (d->renderTargetCount < 1) {
         d->renderTargetCount = 1;
      }
   }
}

/* Writes the quad and binds it as vertex buffer 0 with the fixed input state. */
void
ShimBindQuad(Shim3DState *st, Shim3DDirtyState *d, float quad[12][4])
{
   Shim3DStreamBuffer *vb = Shim3D_StreamBuffer(SHIM3D_STREAM_VERTEX);
   uint32_t offset = vb != NULL ? Shim3D_StreamBufferWrite(vb, quad, SHIM3D_QUAD_BYTES) : 0;
   // The quad is 12 rows of four floats, 192 bytes. With a stride of 48 that makes four vertices
   // of three rows each, matching the vertex count of 4 passed to Draw. Without a stream buffer
   // the slot gets surface id -1.
   st->vertexBuffers[0] = {vb != NULL ? (int32_t)vb->sid : -1, 48, (int32_t)offset, 0};
   d->flags |= SHIM3D_DIRTY_INPUT_ASSEMBLY;
   if (d->vertexBufferCount < 1) {
      d->vertexBufferCount = 1;
   }
   // The quad is drawn without indices, so an index buffer left from earlier work is dropped. The
   // input-assembly flag raised above covers this change too.
   if (st->indexBuffer.sid != -1) {
      memset(&st->indexBuffer, 0, sizeof st->indexBuffer);
      st->indexBuffer.sid = -1;
   }
   if (st->topology != 5) {
      st->topology = 5;
      d->flags |= SHIM3D_DIRTY_TOPOLOGY;
   }
   // Stage 1 is the stage the blit also gives its source views and samplers. Its constant buffer 0
   // is unbound here, with both the legacy-constants flag and the stage's own bit raised so that
   // the backend sees the change.
   if (st->constantBuffers[1][0].sid != -1) {
      st->constantBuffers[1][0] = {-1, 0, 0};
      d->flags |= SHIM3D_DIRTY_LEGACY_CONSTANTS;
      d->stages[1].constantBuffers |= 1;
   }
}

// Builds the 16-byte key that selects the blit shader. Bytes 2, 7 and 12 to 15 are not written
// after the memset, so the clear is what keeps equal inputs giving equal keys. The source mip
// height fills bytes 8 to 11, so sources of different heights get different keys.
void
ShimBlitKey(uint8_t key[16], uint32_t sourceFormat, uint32_t destFormat,
            const Shim3DBlitParams *p, const Shim3DBlitSource *src, uint32_t sourceHeight)
{
   memset(key, 0, 16);
   key[0] = (uint8_t)sourceFormat;
   key[1] = (uint8_t)destFormat;
   key[3] = src->sourceFlag;
   key[4] = p->pointFilter != 0 ? 1 : 0;
   key[5] = (uint8_t)src->sourceColorSpace;
   key[6] = (uint8_t)p->outputColorSpace;
   memcpy(key + 8, &sourceHeight, 4);
}

} // namespace

// Returns 0 when done or when there is nothing to do, and -1 when refused. The order is: validate,
// try a plain copy, check the converter's format lists, handle an empty stream box as a background
// fill, then bind state and draw one quad, plus a second one for the chroma plane of an NV12
// destination. Work is done on the default context, and its earlier bindings are not put back
// afterwards.
int32_t
Shim3D_QuadBlit(const Shim3DImage *dst, uint32_t, const Shim3DBlitParams *params, uint32_t,
                const Shim3DBlitSource *src)
{
   // A disabled blitter reports 0, the same as a completed blit, and touches no surface.
   if (!qelGlobals.config.qel_shim_enableVideoBlitter) {
      return 0;
   }
   const RenderOpsSurface *ds = ShimCheckedSurface(dst->sid, "quad blit");
   const RenderOpsSurface *ss = ShimCheckedSurface(src->image.sid, "quad blit");
   if (ds == NULL || ss == NULL) {
      return -1;
   }
   const bool ayuv = ss->format == SVGA3D_AYUV;
   const uint32_t srcView = ShimSourceViewFormat(ss->format);
   const bool nv12 = ds->format == SVGA3D_NV12;
   const uint32_t dstView = nv12 ? SVGA3D_R8_UNORM : ds->format;
   // This must come before ShimAlign, which indexes the descriptor table with the destination
   // format. Rotation is counted in quarter turns, so 0 to 3 are the valid values.
   if (src->rotation > 3 || ds->format >= SVGA3D_FORMAT_MAX) {
      ShimRefuseBlit(ss->format, ds->format, src->rotation);
      return -1;
   }

   const ShimExtents de = ShimMipExtents(ds, dst->mip);
   const ShimExtents se = ShimMipExtents(ss, src->image.mip);
   // The target box is the area the blit owns and fills with background; the stream box is where
   // the picture lands. Both lie in the destination, so both are aligned to the destination's
   // format.
   const SVGA3dBox target = ShimAlign(ds->format, params->targetBox);
   const SVGA3dBox stream = ShimAlign(ds->format, src->streamBox);
   SVGA3dBox srcBox = src->sourceBox;
   // An empty source box is widened to one texel, so the texture coordinates span a non-empty
   // area.
   srcBox.w = srcBox.w != 0 ? srcBox.w : 1;
   srcBox.h = srcBox.h != 0 ? srcBox.h : 1;
   const bool targetWhole = ShimWhole(target, de);
   const bool streamWhole = ShimWhole(stream, de);
   const bool sourceWhole = ShimWhole(srcBox, se);

   // The shortcut needs one slice on each side, all three boxes whole, no rotation and no point
   // filtering. AYUV is kept out because its texels need the shader's conversion.
   if (dst->sliceCount == 1 && src->image.sliceCount == 1 && targetWhole && streamWhole &&
       sourceWhole && params->pointFilter == 0 && !ayuv && src->rotation == 0 &&
       ShimInList(ds->format, kFastFormats, sizeof kFastFormats / sizeof kFastFormats[0])) {
      RenderOpsImageId from = {src->image.sid, src->image.firstSlice, src->image.mip};
      RenderOpsImageId to = {dst->sid, dst->firstSlice, dst->mip};
      Shim3D_SurfaceCopy(&from, &to, &srcBox, &stream, 1);
      return 0;
   }
   /* A plain copy needs no converter; everything past it draws through one. */
   if (!ShimInList(srcView, kConvertSources, sizeof kConvertSources / sizeof kConvertSources[0]) ||
       !ShimConvertDest(dstView)) {
      ShimRefuseBlit(ss->format, ds->format, src->rotation);
      return -1;
   }

   // The context is fetched only now because the plain copy above does not use it.
   const uint32_t cid = Shim3D_DefaultContextId();
   Shim3DContext *ctx = ShimContext_Get(cid);
   if (ctx == NULL) {
      return -1;
   }
   Shim3DState *st = &ctx->state;
   Shim3DDirtyState *d = &ctx->dirty;
   ShimCache *views = Shim3D_ViewCache();
   /* The background sits unaligned in the host's record. */
   float background[4];
   memcpy(background, (const uint8_t *)params + offsetof(Shim3DBlitParams, background),
          sizeof background);
   // The luma view takes its value from background element 0, while elements 1 and 2 become the
   // red and green of the R8G8 chroma view.
   const float chroma[4] = {background[1], background[2], 0.0f, 0.0f};

   // With no picture to draw, the blit reduces to filling the target box, or to nothing when that
   // is empty too. For NV12 the chroma plane is cleared over the halved box.
   if (stream.w == 0 || stream.h == 0) {
      if (target.w == 0 || target.h == 0) {
         return 0;
      }
      void *luma = Shim3D_GetView(views, SHIM3D_VIEW_RT, dst->sid, dstView, 0, dst->mip, 1,
                                  dst->firstSlice, 1);
      int32_t r = ShimClearPlane(ctx, cid, luma, targetWhole, target, background);
      if (nv12) {
         void *uv = Shim3D_GetView(views, SHIM3D_VIEW_RT, dst->sid, SVGA3D_R8G8_UNORM, 0,
                                   dst->mip, 1, dst->firstSlice, 1);
         r = ShimClearPlane(ctx, cid, uv, targetWhole, ShimHalf(target), chroma);
      }
      return r;
   }

   ShimSetViewport(st, d, (float)de.w, (float)de.h, 1.0f);
   if (!targetWhole) {
      ShimSetScissor(st, d, target);
   }
   if (st->rs.scissorTestEnable != 0) {
      st->rs.scissorTestEnable = 0;
      d->flags |= SHIM3D_DIRTY_RENDER_STATES;
      d->renderStates |= 1ull << SHIM3D_RS_SCISSORTESTENABLE;
   }

   /* Source views and samplers. */
   const uint32_t flag = params->pointFilter != 0 ? 0 : 1;
   const uint32_t filter = params->pointFilter != 0 ? 1 : 2;
   const uint32_t dim = ShimBackend()->GetSurfaceDimension(src->image.sid);
   const uint32_t planes = ss->format == SVGA3D_NV12 ? 2 : 1;
   // An NV12 source binds two views, R8 in slot 0 and R8G8 in slot 1. Other sources fill slot 0
   // and leave slot 1 as it was.
   for (uint32_t p = 0; p < planes; p++) {
      uint32_t format = p == 0 ? srcView : SVGA3D_R8G8_UNORM;
      void *v = Shim3D_GetView(views, SHIM3D_VIEW_SR, src->image.sid, format, flag,
                               src->image.mip, 1, src->image.firstSlice, 1);
      // Comparing first avoids rebinding when successive blits read the same surface; the bit set
      // for slot p tells the backend which view changed.
      if (st->shaderResources[1][p] != v) {
         st->shaderResources[1][p] = v;
         d->flags |= SHIM3D_DIRTY_SHADER_RESOURCES;
         d->stages[1].resources[0] |= 1ull << p;
      }
      uint32_t ts[SVGA3D_TS_MAX] = {};
      ts[SVGA3D_TS_BIND_TEXTURE] = src->image.sid;
      /* Clamped, not wrapped: a scaled edge would otherwise blend in the opposite edge. */
      ts[SVGA3D_TS_ADDRESSU] = ts[SVGA3D_TS_ADDRESSV] = ts[SVGA3D_TS_ADDRESSW] = 3;
      ts[SVGA3D_TS_MAGFILTER] = ts[SVGA3D_TS_MINFILTER] = filter;
      void *sampler = Shim3D_GetLegacySampler(&ctx->samplerCache, ts, format, dim);
      if (st->samplers[1][p] != sampler) {
         st->samplers[1][p] = sampler;
         d->flags |= SHIM3D_DIRTY_SAMPLERS;
         d->stages[1].samplers |= (uint16_t)(1u << p);
      }
   }

   /* The quad. */
   const uint32_t dstSize[2] = {de.w, de.h};
   const uint32_t srcSize[2] = {se.w, se.h};
   float quad[12][4];
   // The stream box places the quad within the mip and the source box gives its texture
   // coordinates. Rotation then changes just the coordinates, so the quad stays in the stream box
   // whatever the turn.
   ShimQuadBlit_Setup(&stream, dstSize, &srcBox, srcSize, false, quad, 0.5f);
   ShimQuadBlit_RotateTexcoords(quad, src->rotation);
   ShimBindQuad(st, d, quad);

   void *rt = Shim3D_GetView(views, SHIM3D_VIEW_RT, dst->sid, dstView, 0, dst->mip, 1,
                             dst->firstSlice, 1);
   ShimSetRenderTarget(st, d, rt);
   uint8_t key[16];
   // AYUV is viewed as R8G8B8A8, so the view format alone would give it the same key as a real
   // RGBA source. Its own format goes in the key to select the conversion.
   ShimBlitKey(key, ayuv ? SVGA3D_AYUV : srcView, dstView, params, src, se.h);
   Shim3D_BindBlitShader(key, st, d);

   bool cleared = false;
   if (!ayuv) {
      // The background is needed unless the stream box is at least as large as the mip. For a 1920
      // by 1080 mip, a 1440 by 1080 stream leaves bars at the sides, so the target is cleared. The
      // clear must precede Draw, or it would paint over the picture.
      bool covers = stream.w >= de.w && stream.h >= de.h;
      if (!targetWhole) {
         covers = covers && stream.w >= target.w && stream.h >= target.h;
      }
      if (!covers) {
         cleared = ShimClearPlane(ctx, cid, rt, targetWhole, target, background) == 0;
      }
   }
   int32_t r = ShimBackend()->Draw(cid, st, d, 4, 0);
   if (!nv12) {
      return r;
   }

   /* The chroma plane of an NV12 destination, at half the size. */
   ShimSetViewport(st, d, (float)(de.w / 2), (float)(de.h / 2), (float)de.d);
   const SVGA3dBox halfTarget = ShimHalf(target);
   if (!targetWhole) {
      ShimSetScissor(st, d, halfTarget);
   }
   // Only the destination side is halved: a 1920 by 1080 mip has a 960 by 540 chroma plane. The
   // source box and size stay the same because the same picture is sampled again.
   SVGA3dBox halfStream = ShimHalf(stream);
   const uint32_t halfSize[2] = {de.w / 2, de.h / 2};
   // The setup runs again for the halved box, so the rotation has to be applied again as well
   // before the new vertices are written and bound.
   ShimQuadBlit_Setup(&halfStream, halfSize, &srcBox, srcSize, false, quad, 0.5f);
   ShimQuadBlit_RotateTexcoords(quad, src->rotation);
   ShimBindQuad(st, d, quad);
   void *uv = Shim3D_GetView(views, SHIM3D_VIEW_RT, dst->sid, SVGA3D_R8G8_UNORM, 0, dst->mip, 1,
                             dst->firstSlice, 1);
   ShimSetRenderTarget(st, d, uv);
   // The key now names R8G8 as destination, which selects the shader writing chroma instead of
   // luma; the render target bound just above has to match it.
   ShimBlitKey(key, ayuv ? SVGA3D_AYUV : srcView, SVGA3D_R8G8_UNORM, params, src, se.h);
   Shim3D_BindBlitShader(key, st, d);
   if (cleared) {
      (void)ShimClearPlane(ctx, cid, uv, targetWhole, halfTarget, chroma);
   }
   return ShimBackend()->Draw(cid, st, d, 4, 0);
}

// Fits a clear colour to the value range of a surface format. The input is copied first, so float
// formats and formats outside the table get it unchanged.
void
Shim3D_VideoBoxColor(uint32_t format, const float in[4], float out[4])
{
   memcpy(out, in, 4 * sizeof(float));
   if (format >= SVGA3D_FORMAT_MAX) {
      return;
   }
   const SVGA3dSurfaceDesc &desc = g_SVGA3dSurfaceDescs[format];
   const uint32_t b = desc.blockDesc;
   if (b & SVGA3DBLOCKDESC_FLOAT) {
      return;
   }
   // Video formats take byte values: each component is cut to a whole number and held to 0 to 255,
   // so 300.7 becomes 255 and -3 becomes 0. This is tested before the integer case, so the YUV
   // flag wins over the channel depths.
   if (b & SVGA3DBLOCKDESC_YUV_VIDEO) {
      for (uint32_t i = 0; i < 4; i++) {
         out[i] = fminf(fmaxf(truncf(in[i]), 0.0f), 255.0f);
      }
      return;
   }
   // The NORM flag overrides the integer flags: a signed normalized format takes the range -1 to 1
   // below rather than its integer range.
   const bool integer = (b & SVGA3DBLOCKDESC_NORM) == 0 &&
                        (b & (SVGA3DBLOCKDESC_SINT | SVGA3DBLOCKDESC_UINT)) != 0;
   const bool isSigned = (b & SVGA3DBLOCKDESC_SINT) != 0;
   const uint8_t bits[4] = {desc.bitDepth.red, desc.bitDepth.green, desc.bitDepth.blue,
                            desc.bitDepth.alpha};
   for (uint32_t i = 0; i < 4; i++) {
      float v = integer ? truncf(in[i]) : in[i];
      float lo, hi;
      if (integer) {
         uint32_t n = bits[i] < 32 ? bits[i] : 32;
         // A channel the format does not have gets the range 0 to 0, so whatever the caller passed
         // for it becomes 0.
         if (n == 0) {
            lo = hi = 0.0f;
         } else if (isSigned) {
            // An 8-bit signed channel gets -128 to 127, and an 8-bit unsigned one gets 0 to 255 in
            // the branch below.
            lo = -ldexpf(1.0f, (int)n - 1);
            hi = ldexpf(1.0f, (int)n - 1) - 1.0f;
         } else {
            lo = 0.0f;
            hi = ldexpf(1.0f, (int)n) - 1.0f;
         }
      } else {
         lo = isSigned ? -1.0f : 0.0f;
         hi = 1.0f;
      }
      // fmaxf returns its other argument when one is NaN, so a NaN component comes out as the
      // lower bound.
      out[i] = fminf(fmaxf(v, lo), hi);
   }
}

// Clears the box on every requested slice at one mip. There is no return value; a missing surface,
// bind flag, context or view leaves the affected plane untouched.
void
Shim3D_ClearVideoBox(const Shim3DImage *image, const float color[4], const SVGA3dBox *box)
{
   if (!qelGlobals.config.qel_shim_enableVideoBlitter) {
      return;
   }
   const RenderOpsSurface *s = ShimCheckedSurface(image->sid, "video-box clear");
   if (s == NULL) {
      return;
   }
   if ((s->bindFlags & SHIM3D_BIND_RT) == 0) {
      if (!warnedClearVideoBox) {
         warnedClearVideoBox = true;
         Log_Warning("%s:: Can't do clearvideobox on a surface without "
                     "QEL3D_SURFACE_BIND_RENDER_TARGET flag.\n",
                     "Shim3D_ClearVideoBox");
      }
      return;
   }
   // Checked here because ShimAlign indexes the descriptor table; Shim3D_VideoBoxColor has its own
   // check.
   if (s->format >= SVGA3D_FORMAT_MAX) {
      return;
   }
   float c[4];
   Shim3D_VideoBoxColor(s->format, color, c);
   const SVGA3dBox aligned = ShimAlign(s->format, *box);
   const uint32_t cid = Shim3D_DefaultContextId();
   Shim3DContext *ctx = ShimContext_Get(cid);
   if (ctx == NULL) {
      return;
   }
   ShimCache *views = Shim3D_ViewCache();
   // A slice count of 0 is treated as 1, so the view covers at least the first slice.
   const uint32_t slices = image->sliceCount != 0 ? image->sliceCount : 1;
   if (s->format == SVGA3D_NV12) {
      // The plane views are normalized, so the byte values are divided by 255: a colour of 16,
      // 128, 128 clears luma to about 0.063 and both chroma channels to about 0.502. The R8 view
      // has just a red channel, so the other luma components have no effect.
      const float luma[4] = {c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, 0.0f};
      const float uv[4] = {c[1] / 255.0f, c[2] / 255.0f, 0.0f, 0.0f};
      void *y = Shim3D_GetView(views, SHIM3D_VIEW_RT, image->sid, SVGA3D_R8_UNORM, 0, image->mip,
                               1, image->firstSlice, slices);
      (void)ShimClearPlane(ctx, cid, y, false, aligned, luma);
      void *chroma = Shim3D_GetView(views, SHIM3D_VIEW_RT, image->sid, SVGA3D_R8G8_UNORM, 0,
                                    image->mip, 1, image->firstSlice, slices);
      (void)ShimClearPlane(ctx, cid, chroma, false, ShimHalf(aligned), uv);
      return;
   }
   void *v = Shim3D_GetView(views, SHIM3D_VIEW_RT, image->sid, s->format, 0, image->mip, 1,
                            image->firstSlice, slices);
   (void)ShimClearPlane(ctx, cid, v, false, aligned, c);
}
