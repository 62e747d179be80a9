/*
 * shimLegacy.cpp --
 *
 *    The intake of the legacy (fixed-function era) state of a draw or
 *    clear: render states into the render-state block, viewport and
 *    scissor, render targets and textures through the view cache, and
 *    samplers and blending through the legacy caches.
 */
#include "shimInt.h"

#include <math.h>
#include <string.h>

#include "log.h"
#include "svga3dSurface.h"

namespace {

const uint32_t kNone = 0xFFFFFFFFu;
// One throttle counter shared by the warnings for missing targets and missing textures.
uint32_t warnTargets;

/* How one legacy render state lands in the render-state block. */
enum CopyKind : uint8_t { COPY_NONE, COPY_U8, COPY_U32, COPY_FLOAT, COPY_PATTERN };

// Pairs the way a value is converted with its destination; the kind must match the width of the
// field that ShimRSField returns for that state.
struct CopyRow {
   uint8_t kind;
   uint8_t state;   /* SHIM3D_RS_* */
};

/* Legacy render states taken into account when they change. */
const uint32_t kTaken[] = {
   SVGA3D_RS_ZENABLE, SVGA3D_RS_ZWRITEENABLE, SVGA3D_RS_ALPHATESTENABLE, SVGA3D_RS_BLENDENABLE,
   SVGA3D_RS_STENCILENABLE, SVGA3D_RS_POINTSPRITEENABLE, SVGA3D_RS_STENCILREF,
   SVGA3D_RS_STENCILMASK, SVGA3D_RS_STENCILWRITEMASK, SVGA3D_RS_FILLMODE, SVGA3D_RS_LINEPATTERN,
   SVGA3D_RS_SRCBLEND, SVGA3D_RS_DSTBLEND, SVGA3D_RS_BLENDEQUATION, SVGA3D_RS_CULLMODE,
   SVGA3D_RS_ZFUNC, SVGA3D_RS_ALPHAFUNC, SVGA3D_RS_STENCILFUNC, SVGA3D_RS_STENCILFAIL,
   SVGA3D_RS_STENCILZFAIL, SVGA3D_RS_STENCILPASS, SVGA3D_RS_ALPHAREF, SVGA3D_RS_FRONTWINDING,
   SVGA3D_RS_COLORWRITEENABLE, SVGA3D_RS_SCISSORTESTENABLE, SVGA3D_RS_STENCILENABLE2SIDED,
   SVGA3D_RS_CCWSTENCILFUNC, SVGA3D_RS_CCWSTENCILFAIL, SVGA3D_RS_CCWSTENCILZFAIL,
   SVGA3D_RS_CCWSTENCILPASS, SVGA3D_RS_OUTPUTGAMMA, SVGA3D_RS_MULTISAMPLEANTIALIAS,
   SVGA3D_RS_MULTISAMPLEMASK, SVGA3D_RS_COLORWRITEENABLE1, SVGA3D_RS_COLORWRITEENABLE2,
   SVGA3D_RS_COLORWRITEENABLE3, SVGA3D_RS_SEPARATEALPHABLENDENABLE, SVGA3D_RS_SRCBLENDALPHA,
   SVGA3D_RS_DSTBLENDALPHA, SVGA3D_RS_BLENDEQUATIONALPHA, SVGA3D_RS_LINEWIDTH,
};

// These feed one combined blend object, so a change in any of them means looking up the whole
// object again. None has a row in the copy table.
const uint32_t kBlendStates[] = {
   SVGA3D_RS_BLENDENABLE, SVGA3D_RS_SRCBLEND, SVGA3D_RS_DSTBLEND, SVGA3D_RS_BLENDEQUATION,
   SVGA3D_RS_COLORWRITEENABLE, SVGA3D_RS_COLORWRITEENABLE1, SVGA3D_RS_COLORWRITEENABLE2,
   SVGA3D_RS_COLORWRITEENABLE3, SVGA3D_RS_SEPARATEALPHABLENDENABLE, SVGA3D_RS_SRCBLENDALPHA,
   SVGA3D_RS_DSTBLENDALPHA, SVGA3D_RS_BLENDEQUATIONALPHA,
};

// The front-face states are listed too, because with two-sided stencil off they are also the
// source of the counter-clockwise values.
const uint32_t kStencilStates[] = {
   SVGA3D_RS_STENCILFUNC, SVGA3D_RS_STENCILFAIL, SVGA3D_RS_STENCILZFAIL, SVGA3D_RS_STENCILPASS,
   SVGA3D_RS_STENCILENABLE2SIDED, SVGA3D_RS_CCWSTENCILFUNC, SVGA3D_RS_CCWSTENCILFAIL,
   SVGA3D_RS_CCWSTENCILZFAIL, SVGA3D_RS_CCWSTENCILPASS,
};

// Rows start zeroed, which is COPY_NONE. States taken elsewhere, such as blending, two-sided
// stencil and output gamma, have no row and are passed over by the copy loop.
struct CopyTable {
   CopyRow rows[SVGA3D_RS_MAX];
   CopyTable() : rows()
   {
      rows[SVGA3D_RS_ZENABLE] = {COPY_U8, SHIM3D_RS_ZENABLE};
      rows[SVGA3D_RS_ZWRITEENABLE] = {COPY_U8, SHIM3D_RS_ZWRITEENABLE};
      rows[SVGA3D_RS_ALPHATESTENABLE] = {COPY_U8, SHIM3D_RS_ALPHATESTENABLE};
      rows[SVGA3D_RS_STENCILENABLE] = {COPY_U8, SHIM3D_RS_STENCILENABLE};
      rows[SVGA3D_RS_POINTSPRITEENABLE] = {COPY_U8, SHIM3D_RS_POINTSPRITEENABLE};
      rows[SVGA3D_RS_STENCILREF] = {COPY_U32, SHIM3D_RS_STENCILREF};
      rows[SVGA3D_RS_STENCILMASK] = {COPY_U32, SHIM3D_RS_STENCILMASK};
      rows[SVGA3D_RS_STENCILWRITEMASK] = {COPY_U32, SHIM3D_RS_STENCILWRITEMASK};
      rows[SVGA3D_RS_FILLMODE] = {COPY_U8, SHIM3D_RS_FILLMODE};
      rows[SVGA3D_RS_LINEPATTERN] = {COPY_PATTERN, SHIM3D_RS_LINEPATTERN};
      rows[SVGA3D_RS_CULLMODE] = {COPY_U8, SHIM3D_RS_CULLMODE};
      rows[SVGA3D_RS_ZFUNC] = {COPY_U8, SHIM3D_RS_ZFUNC};
      rows[SVGA3D_RS_ALPHAFUNC] = {COPY_U8, SHIM3D_RS_ALPHAFUNC};
      rows[SVGA3D_RS_STENCILFUNC] = {COPY_U8, SHIM3D_RS_STENCILFUNC};
      rows[SVGA3D_RS_STENCILFAIL] = {COPY_U8, SHIM3D_RS_STENCILFAIL};
      rows[SVGA3D_RS_STENCILZFAIL] = {COPY_U8, SHIM3D_RS_STENCILZFAIL};
      rows[SVGA3D_RS_STENCILPASS] = {COPY_U8, SHIM3D_RS_STENCILPASS};
      rows[SVGA3D_RS_ALPHAREF] = {COPY_U32, SHIM3D_RS_ALPHAREF};
      rows[SVGA3D_RS_FRONTWINDING] = {COPY_U8, SHIM3D_RS_FRONTWINDING};
      rows[SVGA3D_RS_SCISSORTESTENABLE] = {COPY_U8, SHIM3D_RS_SCISSORTESTENABLE};
      rows[SVGA3D_RS_MULTISAMPLEANTIALIAS] = {COPY_U8, SHIM3D_RS_MULTISAMPLEAA};
      rows[SVGA3D_RS_MULTISAMPLEMASK] = {COPY_U32, SHIM3D_RS_MULTISAMPLEMASK};
      rows[SVGA3D_RS_LINEWIDTH] = {COPY_FLOAT, SHIM3D_RS_LINEWIDTH};
   }
};

const CopyTable kCopy;

/* Where each render state lies in the block. */
void *
ShimRSField(Shim3DRenderStates *rs, uint32_t state)
{
   // Every state named in the copy table needs a case here. The copy loop writes through the
   // result without a check, so a new row without a matching case would write through NULL.
   switch (state) {
   case SHIM3D_RS_ZENABLE: return &rs->zEnable;
   case SHIM3D_RS_ZWRITEENABLE: return &rs->zWriteEnable;
   case SHIM3D_RS_ALPHATESTENABLE: return &rs->alphaTestEnable;
   case SHIM3D_RS_STENCILENABLE: return &rs->stencilEnable;
   case SHIM3D_RS_POINTSPRITEENABLE: return &rs->pointSpriteEnable;
   case SHIM3D_RS_STENCILREF: return &rs->stencilRef;
   case SHIM3D_RS_STENCILMASK: return &rs->stencilMask;
   case SHIM3D_RS_STENCILWRITEMASK: return &rs->stencilWriteMask;
   case SHIM3D_RS_FILLMODE: return &rs->fillMode;
   case SHIM3D_RS_LINEPATTERN: return &rs->linePattern;
   case SHIM3D_RS_CULLMODE: return &rs->cullMode;
   case SHIM3D_RS_ZFUNC: return &rs->zFunc;
   case SHIM3D_RS_ALPHAFUNC: return &rs->alphaFunc;
   case SHIM3D_RS_STENCILFUNC: return &rs->stencilFunc;
   case SHIM3D_RS_STENCILFAIL: return &rs->stencilFail;
   case SHIM3D_RS_STENCILZFAIL: return &rs->stencilZFail;
   case SHIM3D_RS_STENCILPASS: return &rs->stencilPass;
   case SHIM3D_RS_ALPHAREF: return &rs->alphaRef;
   case SHIM3D_RS_FRONTWINDING: return &rs->frontWinding;
   case SHIM3D_RS_SCISSORTESTENABLE: return &rs->scissorTestEnable;
   case SHIM3D_RS_MULTISAMPLEAA: return &rs->multiSampleAA;
   case SHIM3D_RS_MULTISAMPLEMASK: return &rs->multiSampleMask;
   case SHIM3D_RS_LINEWIDTH: return &rs->lineWidth;
   default: return NULL;
   }
}

// Needs both the class flag and the state's own bit; bits left in the mask without the flag are
// ignored.
bool
Changed(const FFPLegacyDirty *d, uint32_t rs)
{
   return (d->flags & FFP_DIRTY_RENDER_STATES) && FFPLegacyDirty_RS(d, rs);
}

template <size_t N>
bool
AnyChanged(const FFPLegacyDirty *d, const uint32_t (&states)[N])
{
   for (uint32_t rs : states) {
      if (Changed(d, rs)) {
         return true;
      }
   }
   return false;
}

uint32_t
MipExtent(uint32_t extent, uint32_t mip)
{
   // Shifting a 32-bit value by 32 or more is undefined, so such levels go straight to the
   // minimum. An extent of 13 at level 2 is 3, and 5 at level 3 shifts to 0 and becomes 1.
   uint32_t e = mip < 32 ? extent >> mip : 0;
   return e == 0 ? 1 : e;
}

void
WidenRange(Shim3DDirtyRange *dst, FFPConstRange src)
{
   // A first above last is an empty range and must not widen anything. Otherwise 4 to 10 joined
   // with 8 to 20 becomes 4 to 20.
   if (src.first > src.last) {
      return;
   }
   if (src.first < dst->first) {
      dst->first = src.first;
   }
   if (src.last > dst->last) {
      dst->last = src.last;
   }
}

/* A legacy target that names no defined surface counts as unbound. */
const RenderOpsSurface *
ShimTarget(const FFPImageId *image)
{
   if (image->sid == kNone) {
      return NULL;
   }
   const RenderOpsSurface *s = ShimSurface(image->sid);
   if (s == NULL) {
      Log_WarningThrottled(&warnTargets, "Shim3D: legacy surface %u is not defined\n", image->sid);
   }
   return s;
}

// Turns a bias given as a fraction of the depth range into a number of depth steps: 65536 for 16
// bits, 2 to the 32nd for 32 bits. A bias of 0.5 on a 16-bit target is 32768 steps.
float
ShimDepthBiasScale(uint32_t format)
{
   switch (format) {
   case SVGA3D_Z_D16:
   case SVGA3D_Z_DF16:
      return 65536.0f;
   case SVGA3D_Z_D32:
      return 4294967296.0f;
   default:
      /* The listed 24-bit formats, and any other depth format as if it had 24 bits. */
      return 16777216.0f;
   }
}

// Stage states that require a new texture view. Gamma belongs here because it chooses between the
// plain and the sRGB format.
const uint64_t kViewWord = 1ull << SVGA3D_TS_BIND_TEXTURE | 1ull << SVGA3D_TS_GAMMA;
// Stage states that require a new sampler. The bound texture is among them because its format and
// dimension go into the sampler lookup.
const uint64_t kSamplerWord =
   1ull << SVGA3D_TS_BIND_TEXTURE | 1ull << SVGA3D_TS_ADDRESSU | 1ull << SVGA3D_TS_ADDRESSV |
   1ull << SVGA3D_TS_MIPFILTER | 1ull << SVGA3D_TS_MAGFILTER | 1ull << SVGA3D_TS_MINFILTER |
   1ull << SVGA3D_TS_BORDERCOLOR | 1ull << SVGA3D_TS_TEXTURE_MIPMAP_LEVEL |
   1ull << SVGA3D_TS_TEXTURE_LOD_BIAS | 1ull << SVGA3D_TS_TEXTURE_ANISOTROPIC_LEVEL |
   1ull << SVGA3D_TS_ADDRESSW | 1ull << SVGA3D_TS_GAMMA;

} // namespace

// Translates the changed parts of the legacy state into st and adds matching dirty bits to the
// context. The order matters: render states come first because they settle sRGB writing, targets
// next because they settle the sample count and mismatch flags, and line mode, views and depth
// bias then use those results.
bool
Shim3D_ApplyLegacyState(const FFPLegacyState *l, const FFPLegacyDirty *in, Shim3DContext *ctx,
                        Shim3DState *st)
{
   // Works on a copy because flags held over in the context are merged in; the caller's record
   // stays as it was. The held flags are cleared here, so this pass must deal with them.
   FFPLegacyDirty dirty = *in;
   dirty.flags |= ctx->pendingFlags;
   ctx->pendingFlags = 0;
   const FFPLegacyDirty *d = &dirty;
   Shim3DDirtyState *out = &ctx->dirty;
   Shim3DRenderStates *rs = &st->rs;
   const uint32_t *R = l->renderStates;
   // Keeps the pointer, not a copy, so the legacy state must outlive the use of st.
   st->legacy = l;

   if (d->flags & FFP_DIRTY_SHADER_CONSTANTS) {
      for (uint32_t s = 0; s < 2; s++) {
         WidenRange(&out->floatConstants[s], d->floatConstants[s]);
         WidenRange(&out->intConstants[s], d->intConstants[s]);
         WidenRange(&out->boolConstants[s], d->boolConstants[s]);
      }
   }

   bool srgbChanged = false;
   bool renderTargets = (d->flags & FFP_DIRTY_RENDER_TARGETS) != 0;
   if (d->flags & FFP_DIRTY_RENDER_STATES) {
      if (Changed(d, SVGA3D_RS_BLENDCOLOR)) {
         // The colour is packed with alpha on top, then red, green and blue. 0x80FF0000 gives red
         // 1, green and blue 0, and alpha 128/255, about 0.5.
         uint32_t c = R[SVGA3D_RS_BLENDCOLOR];
         rs->blendFactor[0] = (float)((c >> 16) & 0xFF) / 255.0f;
         rs->blendFactor[1] = (float)((c >> 8) & 0xFF) / 255.0f;
         rs->blendFactor[2] = (float)(c & 0xFF) / 255.0f;
         rs->blendFactor[3] = (float)(c >> 24) / 255.0f;
         out->flags |= SHIM3D_DIRTY_BLEND_STATE;
      }
      if (AnyChanged(d, kBlendStates)) {
         st->blendState = Shim3D_GetLegacyBlendState(
            R[SVGA3D_RS_BLENDENABLE], R[SVGA3D_RS_SRCBLEND], R[SVGA3D_RS_DSTBLEND],
            R[SVGA3D_RS_BLENDEQUATION], R[SVGA3D_RS_SEPARATEALPHABLENDENABLE],
            R[SVGA3D_RS_SRCBLENDALPHA], R[SVGA3D_RS_DSTBLENDALPHA],
            R[SVGA3D_RS_BLENDEQUATIONALPHA], R[SVGA3D_RS_COLORWRITEENABLE],
            R[SVGA3D_RS_COLORWRITEENABLE1], R[SVGA3D_RS_COLORWRITEENABLE2],
            R[SVGA3D_RS_COLORWRITEENABLE3]);
         out->flags |= SHIM3D_DIRTY_BLEND_STATE;
      }
      if (AnyChanged(d, kStencilStates)) {
         // With two-sided stencil off, the counter-clockwise face takes the front values, so that
         // both faces behave alike and the block is complete in either mode.
         bool twoSided = R[SVGA3D_RS_STENCILENABLE2SIDED] != 0;
         rs->ccwStencilFunc = (uint8_t)R[twoSided ? SVGA3D_RS_CCWSTENCILFUNC : SVGA3D_RS_STENCILFUNC];
         rs->ccwStencilFail = (uint8_t)R[twoSided ? SVGA3D_RS_CCWSTENCILFAIL : SVGA3D_RS_STENCILFAIL];
         rs->ccwStencilZFail =
            (uint8_t)R[twoSided ? SVGA3D_RS_CCWSTENCILZFAIL : SVGA3D_RS_STENCILZFAIL];
         rs->ccwStencilPass = (uint8_t)R[twoSided ? SVGA3D_RS_CCWSTENCILPASS : SVGA3D_RS_STENCILPASS];
         // Marks four states with one shift, which depends on the four counter-clockwise stencil
         // numbers following one another from this one.
         out->renderStates |= 0xFull << SHIM3D_RS_CCWSTENCILFUNC;
         out->flags |= SHIM3D_DIRTY_RENDER_STATES;
      }
      if (Changed(d, SVGA3D_RS_OUTPUTGAMMA)) {
         // A gamma above 1.0 selects sRGB writes. Going from 2.2 to 1.8 changes nothing, and the
         // target views are rebuilt only when the answer flips.
         bool srgb = FFPLegacyState_Float(R[SVGA3D_RS_OUTPUTGAMMA]) > 1.0f;
         if (srgb != ctx->srgbWrites) {
            ctx->srgbWrites = srgb;
            srgbChanged = true;
         }
      }
      bool alphaTest = Shim3D_Caps()->hasAlphaTest != 0;
      bool points = StateFFPKey_DrawsPoints(&ctx->key);
      for (uint32_t n : kTaken) {
         // While the current key draws points, fill mode is copied again even if its own bit is
         // clear, which replaces a value stored in the block by other code.
         bool changed = FFPLegacyDirty_RS(d, n) || (n == SVGA3D_RS_FILLMODE && points);
         if (!changed || kCopy.rows[n].kind == COPY_NONE) {
            continue;
         }
         // Without alpha test in the backend these three are neither copied nor marked dirty;
         // their values can still be read from the legacy state.
         if (!alphaTest && (n == SVGA3D_RS_ALPHATESTENABLE || n == SVGA3D_RS_ALPHAFUNC ||
                            n == SVGA3D_RS_ALPHAREF)) {
            continue;
         }
         const CopyRow &row = kCopy.rows[n];
         void *field = ShimRSField(rs, row.state);
         uint32_t v = R[n];
         switch (row.kind) {
         case COPY_U8:
            *(uint8_t *)field = (uint8_t)v;
            break;
         case COPY_U32:
            *(uint32_t *)field = v;
            break;
         case COPY_FLOAT:
            *(float *)field = FFPLegacyState_Float(v);
            break;
         case COPY_PATTERN:
            // The high half is the bit pattern and the low byte the repeat count, stored minus
            // one. 0x0F0F0003 becomes pattern 0x0F0F with 2 stored; a value of 0 switches the
            // pattern off.
            rs->linePattern.enable = v != 0;
            rs->linePattern.pattern = (uint16_t)(v >> 16);
            rs->linePattern.repeatMinusOne = v != 0 ? (uint8_t)((v & 0xFF) - 1) : 0;
            break;
         }
         out->renderStates |= 1ull << row.state;
         out->flags |= SHIM3D_DIRTY_RENDER_STATES;
      }
   }

   if (d->flags & (FFP_DIRTY_VIEWPORT | FFP_DIRTY_ZRANGE)) {
      // Rectangle and depth range share one viewport entry, so a change to either rewrites both.
      Shim3DViewport &vp = st->viewports[0];
      vp.x = (float)l->viewport[0];
      vp.y = (float)l->viewport[1];
      vp.width = (float)l->viewport[2];
      vp.height = (float)l->viewport[3];
      vp.minDepth = l->zRange[0];
      vp.maxDepth = l->zRange[1];
      out->viewportCount = out->viewportCount > 1 ? out->viewportCount : 1;
      out->flags |= SHIM3D_DIRTY_VIEWPORTS;
      // The range just written replaces any forced one, so the mark has to go as well.
      ctx->depthRangeForced = false;
   }
   if (d->flags & FFP_DIRTY_SCISSOR) {
      const int32_t *r = l->scissorRect;
      // Position and size become edges: {10, 20, 100, 50} gives {10, 20, 110, 70}. The sums are
      // unsigned because signed overflow would be undefined.
      st->scissors[0] = {r[0], r[1], (int32_t)((uint32_t)r[0] + (uint32_t)r[2]),
                         (int32_t)((uint32_t)r[1] + (uint32_t)r[3])};
      out->scissorCount = out->scissorCount > 1 ? out->scissorCount : 1;
      out->flags |= SHIM3D_DIRTY_SCISSORS;
   }

   // Looked up on every call, not just when targets change, since the view and depth bias steps
   // below can run for other reasons and need these surfaces.
   const RenderOpsSurface *color = ShimTarget(&l->colorTarget0);
   const RenderOpsSurface *depth = ShimTarget(&l->depthTarget);
   if (renderTargets) {
      // The flags describe the current pair of targets and persist in the context between calls,
      // so they are cleared before the new pair is judged.
      ctx->sampleMismatch = ctx->tinyColor = ctx->color8x8 = false;
      ctx->sampleCount = color != NULL ? color->multisampleCount : depth != NULL ? depth->multisampleCount : 0;
      if (color != NULL && depth != NULL) {
         if (color->multisampleCount != depth->multisampleCount) {
            ctx->sampleMismatch = true;
         } else {
            // Sizes are compared at the bound mip levels, not at the base: a 256 by 256 colour
            // surface bound at level 8 counts as 1 by 1.
            uint32_t cm = l->colorTarget0.mipmap, dm = l->depthTarget.mipmap;
            uint32_t cw = MipExtent(color->width, cm), ch = MipExtent(color->height, cm),
                     cd = MipExtent(color->depth, cm);
            uint32_t dw = MipExtent(depth->width, dm), dh = MipExtent(depth->height, dm),
                     dd = MipExtent(depth->depth, dm);
            if (cw != dw || ch != dh || cd != dd) {
               // Only a size difference sets these marks; a 1 by 1 colour target with a 1 by 1
               // depth target stays an ordinary pair.
               if (cw <= 1 && ch <= 1 && cd <= 1) {
                  ctx->tinyColor = true;
               } else if (cw == 8 && ch == 8 && cd == 1) {
                  ctx->color8x8 = true;
               }
            }
         }
      }
   }
   if (renderTargets || Changed(d, SVGA3D_RS_MULTISAMPLEANTIALIAS) ||
       Changed(d, SVGA3D_RS_ANTIALIASEDLINEENABLE)) {
      // Multisampling wins over line antialiasing, and it counts only if the target really has
      // more than one sample. That is why this step waits for the sample count above.
      rs->lineMode = ctx->sampleCount > 1 && R[SVGA3D_RS_MULTISAMPLEANTIALIAS] != 0 ? 1
                     : R[SVGA3D_RS_ANTIALIASEDLINEENABLE] != 0                     ? 2
                                                                                    : 0;
      out->renderStates |= 1ull << SHIM3D_RS_LINEMODE;
      out->flags |= SHIM3D_DIRTY_RENDER_STATES;
   }
   // With a tiny colour target the write mask decides whether it is bound at all, so a change of
   // the mask alone must rebuild the bindings.
   if (renderTargets || srgbChanged ||
       (ctx->tinyColor && Changed(d, SVGA3D_RS_COLORWRITEENABLE))) {
      ShimCache *views = Shim3D_ViewCache();
      // Clears every slot, since just slot 0 is filled from the legacy state and targets left by
      // an earlier draw would otherwise stay bound.
      for (void *&rt : st->renderTargets) {
         rt = NULL;
      }
      if (color != NULL) {
         uint32_t format = ctx->srgbWrites ? Shim3D_SRGBFormat(color->format) : color->format;
         st->renderTargets[0] =
            Shim3D_GetView(views, SHIM3D_VIEW_RT, l->colorTarget0.sid, format, 0,
                           l->colorTarget0.mipmap, 1, l->colorTarget0.face, 1);
      }
      st->depthStencil = NULL;
      // With differing sample counts the colour target is kept and the depth target left out, as
      // the two cannot be bound together.
      if (depth != NULL && !ctx->sampleMismatch) {
         st->depthStencil = Shim3D_GetView(views, SHIM3D_VIEW_DS, l->depthTarget.sid,
                                           depth->format, 0, l->depthTarget.mipmap, 1,
                                           l->depthTarget.face, 1);
      }
      // Drops the small colour target so that the larger depth target stands alone. The 1 by 1
      // case requires that colour writes are off; the 8 by 8 case does not look at the mask.
      if ((ctx->tinyColor && R[SVGA3D_RS_COLORWRITEENABLE] == 0) || ctx->color8x8) {
         st->renderTargets[0] = NULL;
      }
      // All eight slots are sent, so the emptied ones are unbound too.
      out->renderTargetCount = 8;
      out->flags |= SHIM3D_DIRTY_RENDER_TARGETS;
   }
   // A change of targets counts here because the scale depends on the depth format.
   if (renderTargets || Changed(d, SVGA3D_RS_DEPTHBIAS) || Changed(d, SVGA3D_RS_ZBIAS) ||
       Changed(d, SVGA3D_RS_SLOPESCALEDEPTHBIAS)) {
      rs->slopeScaleDepthBias = FFPLegacyState_Float(R[SVGA3D_RS_SLOPESCALEDEPTHBIAS]);
      uint32_t z = R[SVGA3D_RS_ZBIAS];
      float b = FFPLegacyState_Float(R[SVGA3D_RS_DEPTHBIAS]);
      // A non-zero ZBIAS overrides both the depth bias and the slope scale. It is capped at 16 and
      // negated: 3 gives -3 and 40 gives -16.
      if (z != 0) {
         rs->slopeScaleDepthBias = -1.1f;
         // Example of the other branch: with ZBIAS at 0, a depth bias has an effect only while a
         // depth target is bound, because the scale comes from its format.
         rs->depthBias = -(float)(z < 16 ? z : 16);
      } else if (b != 0.0f && depth != NULL) {
         rs->depthBias = b * ShimDepthBiasScale(depth->format);
      } else {
         rs->depthBias = 0.0f;
      }
      out->renderStates |= 1ull << SHIM3D_RS_SLOPESCALEDEPTHBIAS | 1ull << SHIM3D_RS_DEPTHBIAS;
      out->flags |= SHIM3D_DIRTY_RENDER_STATES;
   }

   if (d->flags & FFP_DIRTY_TEXTURE_STAGES) {
      /* Only stages 0-19 reach the pipeline: 16 pixel and 4 vertex samplers. */
      uint32_t mask = (d->stageMask | ctx->pendingStages) & ((1u << SHIM3D_LEGACY_STAGES) - 1);
      for (uint32_t s = 0; s < SHIM3D_LEGACY_STAGES; s++) {
         if (!((mask >> s) & 1)) {
            continue;
         }
         // A stage marked in the dirty record is redone in full. A stage that is here only because
         // it was pending redoes just the states saved for it, and those are cleared once read.
         uint64_t word = ((d->stageMask >> s) & 1) ? ~0ull : 0;
         word |= ctx->pendingWords[s];
         ctx->pendingWords[s] = 0;
         // Shader stage 1 is the pixel stage and 0 the vertex stage; legacy stage 17 becomes
         // vertex slot 1.
         uint32_t stage = s < 16 ? 1 : 0;
         uint32_t slot = s < 16 ? s : s - 16;
         const uint32_t *ts = l->textureStages[s];
         uint32_t sid = ts[SVGA3D_TS_BIND_TEXTURE];
         // An undefined texture is handled like an unbound one: the steps below store NULL for
         // both view and sampler, which removes what an earlier draw left in the slot.
         const RenderOpsSurface *tex = sid != kNone ? ShimSurface(sid) : NULL;
         if (sid != kNone && tex == NULL) {
            Log_WarningThrottled(&warnTargets, "Shim3D: legacy texture %u is not defined\n", sid);
         }
         uint32_t dim = tex != NULL ? ShimBackend()->GetSurfaceDimension(sid) : 0;
         uint32_t format = 0;
         if (tex != NULL) {
            format = FFPLegacyState_Float(ts[SVGA3D_TS_GAMMA]) > 1.0f
                        ? Shim3D_SRGBFormat(tex->format)
                        : tex->format;
         }
         if (word & kViewWord) {
            // The view spans the whole mip chain, with at least one level, and six faces when the
            // dimension is 4.
            st->shaderResources[stage][slot] =
               tex != NULL ? Shim3D_GetView(Shim3D_ViewCache(), SHIM3D_VIEW_SR, sid, format, 0, 0,
                                            tex->numMipLevels != 0 ? tex->numMipLevels : 1, 0,
                                            dim == 4 ? 6 : 1)
                           : NULL;
            out->flags |= SHIM3D_DIRTY_SHADER_RESOURCES;
            out->stages[stage].resources[0] |= 1ull << slot;
         }
         if (word & kSamplerWord) {
            st->samplers[stage][slot] =
               tex != NULL ? Shim3D_GetLegacySampler(&ctx->samplerCache, ts, format, dim) : NULL;
            out->flags |= SHIM3D_DIRTY_SAMPLERS;
            out->stages[stage].samplers |= (uint16_t)(1u << slot);
         }
      }
      // Reached only when the texture stage flag is set. Until such a pass comes, pending stages
      // stay queued, so code that queues one must also see that the flag arrives.
      ctx->pendingStages = 0;
   }
   return true;
}

// Decides which generated programs must be checked again before the next draw. It only clears
// validity and never sets it.
void
Shim3D_InvalidateFFPPrograms(Shim3DContext *ctx, const FFPLegacyDirty *dirty)
{
   // New constant values do not change a program's code, so they raise a flag of their own and are
   // removed from the classes tested below.
   if (dirty->flags & FFP_DIRTY_SHADER_CONSTANTS) {
      ctx->dirty.flags |= SHIM3D_DIRTY_LEGACY_CONSTANTS;
   }
   uint32_t classes = dirty->flags & ~(uint32_t)FFP_DIRTY_SHADER_CONSTANTS;
   for (uint32_t kind = 0; kind < 3; kind++) {
      const Shim3DFFPEntry *e = ShimContext_CurrentProgram(kind);
      // A kind without a current program is invalid by definition. Otherwise the program's
      // recorded dependencies decide: a change in a class it does not refer to leaves it valid.
      if (e == NULL || (classes & e->refs.dirtyMask) != 0) {
         ctx->programValid[kind] = false;
      }
   }
   // Values in the evaluation cache may derive from the transforms, so all of them are marked
   // stale, whatever happened to the programs.
   if (dirty->flags & FFP_DIRTY_TRANSFORMS) {
      ctx->evalCache.stale = STATEREF_STALE_ALL;
   }
}
