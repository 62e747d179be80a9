/*
 * shimCopyDraw.cpp --
 *
 *    Copies between host memory and surfaces the host cannot map
 *    (multisample and depth-stencil surfaces), one sample at a time, by
 *    drawing: each sample goes through a staging surface that a built-in
 *    pixel shader reads or writes. Everything temporary lives only for the
 *    call, and the default context's state is marked stale afterwards.
 */
#include "shimInt.h"

#include <string.h>

#include "log.h"
#include "qelMemMgr.h"
#include "svga3dSurface.h"

namespace {

// Shared throttle state for both refusal warnings in Shim3D_CopyByDrawBegin, so the size mismatch
// and the unknown depth format are limited together.
uint32_t warnCopy;

// One row gives a depth format its three companions: the typeless format its staging surfaces use,
// the view format the depth pass reads, and the view format the stencil pass reads.
// SVGA3D_FORMAT_INVALID in the last column means there is no stencil pass.
struct ShimDepthRow {
   uint32_t depth, typeless, asColor, stencil;
};

// Row order matters, because ShimDepthRowOf takes the first row that matches on either of its
// first two columns. SVGA3D_R24G8_TYPELESS appears in several rows and resolves to the
// D24_UNORM_S8_UINT one, which has a stencil format. Moving the Z_D24X8 row above it would
// silently drop stencil for typeless surfaces.
const ShimDepthRow kDepthRows[] = {
   {SVGA3D_D16_UNORM, SVGA3D_R16_TYPELESS, SVGA3D_R16_UNORM, SVGA3D_FORMAT_INVALID},
   {SVGA3D_D32_FLOAT, SVGA3D_R32_TYPELESS, SVGA3D_R32_FLOAT, SVGA3D_FORMAT_INVALID},
   {SVGA3D_D32_FLOAT_S8X24_UINT, SVGA3D_R32G8X24_TYPELESS, SVGA3D_R32_FLOAT_X8X24,
    SVGA3D_X32_G8X24_UINT},
   {SVGA3D_D24_UNORM_S8_UINT, SVGA3D_R24G8_TYPELESS, SVGA3D_R24_UNORM_X8, SVGA3D_X24_G8_UINT},
   {SVGA3D_Z_D16, SVGA3D_R16_TYPELESS, SVGA3D_R16_UNORM, SVGA3D_FORMAT_INVALID},
   {SVGA3D_Z_D32, SVGA3D_R32_TYPELESS, SVGA3D_R32_FLOAT, SVGA3D_FORMAT_INVALID},
   {SVGA3D_Z_D24S8, SVGA3D_R24G8_TYPELESS, SVGA3D_R24_UNORM_X8, SVGA3D_X24_G8_UINT},
   {SVGA3D_Z_D24S8_INT, SVGA3D_R24G8_TYPELESS, SVGA3D_R24_UNORM_X8, SVGA3D_X24_G8_UINT},
   {SVGA3D_Z_D24X8, SVGA3D_R24G8_TYPELESS, SVGA3D_R24_UNORM_X8, SVGA3D_FORMAT_INVALID},
   {SVGA3D_Z_D15S1, SVGA3D_R24G8_TYPELESS, SVGA3D_R24_UNORM_X8, SVGA3D_X24_G8_UINT},
   {SVGA3D_Z_DF16, SVGA3D_R16_TYPELESS, SVGA3D_R16_UNORM, SVGA3D_FORMAT_INVALID},
   {SVGA3D_Z_DF24, SVGA3D_R24G8_TYPELESS, SVGA3D_R24_UNORM_X8, SVGA3D_FORMAT_INVALID},
};

// Maps a typeless format to the typed one its views use, since a draw needs a typed view. The
// plain integer twins also steer the shader choice: R8G8B8A8_TYPELESS becomes UINT and so ends up
// in component class 1.
const uint32_t kTypelessTwins[][2] = {
   {SVGA3D_R32G32B32A32_TYPELESS, SVGA3D_R32G32B32A32_UINT},
   {SVGA3D_R32G32B32_TYPELESS, SVGA3D_R32G32B32_UINT},
   {SVGA3D_R16G16B16A16_TYPELESS, SVGA3D_R16G16B16A16_UINT},
   {SVGA3D_R32G32_TYPELESS, SVGA3D_R32G32_UINT},
   {SVGA3D_R10G10B10A2_TYPELESS, SVGA3D_R10G10B10A2_UINT},
   {SVGA3D_R8G8B8A8_TYPELESS, SVGA3D_R8G8B8A8_UINT},
   {SVGA3D_R16G16_TYPELESS, SVGA3D_R16G16_UINT},
   {SVGA3D_R32_TYPELESS, SVGA3D_R32_UINT},
   {SVGA3D_R8G8_TYPELESS, SVGA3D_R8G8_UINT},
   {SVGA3D_R16_TYPELESS, SVGA3D_R16_UINT},
   {SVGA3D_R8_TYPELESS, SVGA3D_R8_UINT},
   {SVGA3D_BC1_TYPELESS, SVGA3D_BC1_UNORM},
   {SVGA3D_BC2_TYPELESS, SVGA3D_BC2_UNORM},
   {SVGA3D_BC3_TYPELESS, SVGA3D_BC3_UNORM},
   {SVGA3D_BC4_TYPELESS, SVGA3D_BC4_UNORM},
   {SVGA3D_BC5_TYPELESS, SVGA3D_BC5_UNORM},
   {SVGA3D_B8G8R8A8_TYPELESS, SVGA3D_B8G8R8A8_UNORM},
   {SVGA3D_B8G8R8X8_TYPELESS, SVGA3D_B8G8R8X8_UNORM},
};

// Bounds the staging array and also keeps the shift 1u << j in Shim3D_CopyByDrawRun defined, as j
// then stays at 31 or below.
#define SHIM_COPY_MAX_SAMPLES 32u

// State of one copy, carried through Begin, Stage, Run and End. It must start zeroed: End tells
// what was created by testing pointers and the temporary flag. The job owns the states, views,
// staging surfaces and blend state, but not the caller's image.
struct Shim3DCopyByDrawJob {
   uint32_t mode;                       /* 0 write, 1 read */
   RenderOpsImageId image;
   RenderOpsSurface surface;
   // One full pipeline state per pass: index 0 for colour or depth, index 1 for stencil. Both
   // share the single dirty record below.
   Shim3DState *states[2];
   Shim3DDirtyState dirty;
   // What the draws really bind. It equals image unless a temporary stands in, in which case only
   // the sid differs and mip and face stay the same.
   RenderOpsImageId drawn;
   RenderOpsSurface drawnSurface;
   bool temporary;
   uint32_t staging[SHIM_COPY_MAX_SAMPLES];
   uint32_t samples;
   // Used by writes alone: one target view serves all samples and both passes. Reads fill
   // sourceViews instead, one per pass, and make their target views per sample.
   void *targetView;
   void *sourceViews[2];
   // stagingFormat defines the staging surfaces, targetFormat the render-target or depth-stencil
   // views, and passFormats the shader views of pass 0 and pass 1.
   uint32_t stagingFormat, targetFormat, passFormats[2];
   bool depth, stencil;
   uint32_t componentClass;
   Shim3DConstantBuffer constants;
   void *blend;
};

// Returns a pointer into the table, or NULL for a format that is not in the first column. The
// caller then keeps the format as it is.
const uint32_t *
ShimTwin(uint32_t format)
{
   for (const auto &t : kTypelessTwins) {
      if (t[0] == format) {
         return &t[1];
      }
   }
   return NULL;
}

// Accepts either a depth format or its typeless parent. NULL makes Shim3D_CopyByDrawBegin refuse
// the copy.
const ShimDepthRow *
ShimDepthRowOf(uint32_t format)
{
   for (const ShimDepthRow &r : kDepthRows) {
      if (r.depth == format || r.typeless == format) {
         return &r;
      }
   }
   return NULL;
}

uint32_t
ShimMip(uint32_t v, uint32_t mip)
{
   // Shifting a 32-bit value by 32 or more is undefined in C++, hence the test. The result never
   // drops below 1: a width of 640 at mip 3 gives 80, while 5 at mip 3 shifts to 0 and is returned
   // as 1.
   uint32_t e = mip < 32 ? v >> mip : 0;
   return e != 0 ? e : 1;
}

void *
ShimDefineView(uint32_t kind, uint32_t sid, uint32_t format, uint32_t mip, uint32_t slice)
{
   uint32_t dim = ShimBackend()->GetSurfaceDimension(sid);
   // A target view addresses one face of a cube as a slice of a 2D texture, so the cube dimension
   // is replaced for the two target kinds.
   if ((kind == SHIM3D_VIEW_RT || kind == SHIM3D_VIEW_DS) && dim == SHIM3D_DIM_TEXTURECUBE) {
      dim = SHIM3D_DIM_TEXTURE2D;
   }
   Shim3DViewDesc d = {};
   d.kind = kind;
   d.sid = sid;
   d.format = format;
   d.dimension = dim;
   // The four words are first mip, mip count, first slice and slice count, so the view covers
   // exactly one subresource.
   d.words[0] = mip;
   d.words[1] = 1;
   d.words[2] = slice;
   d.words[3] = 1;
   return ShimBackend()->DefineView(&d);
}

void
ShimDestroyView(void *view, uint32_t kind)
{
   // Accepting NULL lets the callers release every view slot, including those the current mode
   // never filled.
   if (view != NULL) {
      ShimBackend()->DestroyView(view, kind);
   }
}

// NULL when the default context is not defined. Callers then leave out the clears and region
// copies that need that context's state.
Shim3DContext *
ShimDefault(void)
{
   return ShimContext_Get(Shim3D_DefaultContextId());
}

// Validates the request, picks formats and shaders, and creates what all samples share. Each
// refusal comes before the first allocation, so a false return leaves nothing for
// Shim3D_CopyByDrawEnd to release.
bool
Shim3D_CopyByDrawBegin(Shim3DCopyByDrawJob *job, uint32_t count)
{
   const RenderOpsSurface *s = ShimCheckedSurface(job->image.sid, "copy by drawing");
   if (s == NULL) {
      return false;
   }
   // The record is copied because later steps need its size after other surfaces have been
   // defined. The table pointer s is not used again once the temporary surface exists.
   job->surface = *s;
   // A sample count of 0 means a surface without multisampling and is handled as one sample.
   job->samples = s->multisampleCount != 0 ? s->multisampleCount : 1;
   // The caller must supply exactly one host image per sample. The format check has to come before
   // the descriptor table is indexed.
   if (count != job->samples || job->samples > SHIM_COPY_MAX_SAMPLES ||
       s->format >= SVGA3D_FORMAT_MAX) {
      Log_WarningThrottled(&warnCopy, "Shim3D: copy by drawing of surface %u with %u host "
                           "images for %u samples refused\n", job->image.sid, count,
                           job->samples);
      return false;
   }
   const bool wantDepth = (s->bindFlags & SHIM3D_BIND_DS) != 0;
   uint32_t typed = SVGA3dSurface_TypelessToTyped((SVGA3dSurfaceFormat)s->format, wantDepth);
   // The depth-stencil bind flag alone makes this a depth copy. Without it, the depth bit of the
   // resolved typed format decides, provided that format lies inside the descriptor table.
   bool depthFormat = wantDepth || (typed < SVGA3D_FORMAT_MAX &&
                                    (g_SVGA3dSurfaceDescs[typed].blockDesc &
                                     SVGA3DBLOCKDESC_DEPTH) != 0);
   if (depthFormat) {
      const ShimDepthRow *row = ShimDepthRowOf(s->format);
      if (row == NULL) {
         Log_WarningThrottled(&warnCopy, "Shim3D: copy by drawing of depth format %u refused\n",
                              s->format);
         return false;
      }
      job->stagingFormat = row->typeless;
      job->targetFormat = row->depth;
      job->passFormats[0] = row->asColor;
      job->passFormats[1] = row->stencil;
   } else {
      const uint32_t *twin = ShimTwin(s->format);
      job->stagingFormat = s->format;
      job->targetFormat = twin != NULL ? *twin : s->format;
      job->passFormats[0] = job->targetFormat;
      job->passFormats[1] = SVGA3D_FORMAT_INVALID;
   }
   const uint32_t viewBlock = g_SVGA3dSurfaceDescs[job->targetFormat].blockDesc;
   job->depth = (viewBlock & SVGA3DBLOCKDESC_DEPTH) != 0;
   // Stencil needs both a stencil bit in the target format and a format to read it through.
   // Z_D24X8 has no such read format and therefore gets the depth pass alone.
   job->stencil = job->depth && (viewBlock & SVGA3DBLOCKDESC_STENCIL) != 0 &&
                  job->passFormats[1] != SVGA3D_FORMAT_INVALID;
   const uint32_t classBlock = g_SVGA3dSurfaceDescs[job->passFormats[0]].blockDesc;
   // The class selects one of three shader variants: 0 for signed integers, 1 for unsigned
   // integers, 2 for the rest. Normalized formats are excluded from the first two tests, so they
   // land in class 2 whatever integer bits they carry.
   if ((classBlock & SVGA3DBLOCKDESC_NORM) == 0 && (classBlock & SVGA3DBLOCKDESC_SINT) != 0) {
      job->componentClass = 0;
   } else if ((classBlock & SVGA3DBLOCKDESC_NORM) == 0 &&
              (classBlock & SVGA3DBLOCKDESC_UINT) != 0) {
      job->componentClass = 1;
   } else {
      job->componentClass = 2;
   }

   /* The drawn image: the caller's own when it already binds as the pass needs. */
   bool own = job->mode == 0 ? (s->bindFlags & (job->depth ? SHIM3D_BIND_DS : SHIM3D_BIND_RT)) != 0
                             : (s->bindFlags & SHIM3D_BIND_SR) != 0 && !job->depth;
   job->drawn = job->image;
   job->drawnSurface = *s;
   if (!own) {
      RenderOpsSurface t = *s;
      t.qelType = QELTYPE_3D_INTERNAL;
      t.miscFlags |= SHIM3D_MISC_SHIM_MS;
      if (job->mode == 0) {
         t.bindFlags = job->depth ? SHIM3D_BIND_DS : SHIM3D_BIND_RT;
      } else {
         t.bindFlags = job->depth ? SHIM3D_BIND_DS | SHIM3D_BIND_SR : SHIM3D_BIND_SR;
      }
      // The temporary keeps the original's size, mip count and array size, so the mip and face
      // already in drawn address the matching subresource.
      job->drawn.sid = QELRenderOps_DefineSurfaceFromRecord(ShimRenderOps(), &t);
      job->drawnSurface = t;
      job->temporary = true;
   }

   // A depth copy prepares two states even if it turns out to have no stencil; Run then uses the
   // first one only. The scratch dirty record is thrown away because everything is marked dirty
   // just below.
   for (uint32_t i = 0; i < (job->depth ? 2u : 1u); i++) {
      job->states[i] = (Shim3DState *)QELMemMgr_Calloc(QELMemKind_Shim3D, 1, sizeof(Shim3DState));
      Shim3DDirtyState scratch;
      Shim3D_InitState(job->states[i], &scratch);
   }
   Shim3D_SetAllDirty(&job->dirty);

   const uint32_t arraySize = job->drawnSurface.arraySize;
   if (job->depth) {
      // Shader numbers are laid out by direction, array use and pass. Reading a depth array gives
      // 15 for the depth pass and 15 + 2 = 17 for stencil; writing a non-array gives 24 and 26.
      uint32_t first = arraySize < 2 ? (job->mode == 1 ? 14 : 24) : (job->mode == 1 ? 15 : 25);
      Shim3D_BindBuiltinShader(first, job->states[0], &job->dirty);
      Shim3D_BindBuiltinShader(first + 2, job->states[1], &job->dirty);
   } else {
      // Three consecutive shaders per group, one for each component class. Reading a non-array
      // UINT surface gives 8 + 1 = 9; writing an array of class 2 gives 21 + 2 = 23.
      uint32_t base = arraySize < 2 ? (job->mode == 1 ? 8 : 18) : (job->mode == 1 ? 11 : 21);
      Shim3D_BindBuiltinShader(base + job->componentClass, job->states[0], &job->dirty);
   }

   Shim3DContext *def = ShimDefault();
   if (job->mode == 0) {
      job->targetView = ShimDefineView(job->depth ? SHIM3D_VIEW_DS : SHIM3D_VIEW_RT,
                                       job->drawn.sid, job->targetFormat, job->drawn.mip,
                                       job->drawn.face);
      // The stencil pass writes one bit per draw under a write mask, so bits that no draw sets
      // must already be 0. For a write this is done once, ahead of all samples.
      if (job->depth && job->stencil && def != NULL && job->targetView != NULL) {
         ShimBackend()->ClearDepthStencilView(Shim3D_DefaultContextId(), &def->state,
                                              &def->dirty, job->targetView, 4, 0, 0.0f);
      }
   }

   Shim3DBlendTarget target = {};
   // 15 is 1 + 2 + 4 + 8, which enables all four colour channels. The rest of the target stays
   // zero, so blending is off and values arrive unchanged.
   target.renderTargetWriteMask = 15;
   job->blend = ShimBackend()->DefineBlendState(0, 0, &target, 1);

   const float w = (float)ShimMip(job->drawnSurface.width, job->drawn.mip);
   const float h = (float)ShimMip(job->drawnSurface.height, job->drawn.mip);
   for (uint32_t i = 0; i < (job->depth ? 2u : 1u); i++) {
      Shim3DState *st = job->states[i];
      // The viewport spans the whole mip, not the base level, so the quad covers every pixel of
      // the addressed subresource.
      st->viewports[0] = {0, 0, w, h, 0, 1};
      st->blendState = job->blend;
      if (job->mode == 0) {
         if (job->depth) {
            st->depthStencil = job->targetView;
         } else {
            st->renderTargets[0] = job->targetView;
         }
      } else if (i == 0 || job->stencil) {
         /* A depth format without stencil has no second pass to read for. */
         job->sourceViews[i] = ShimDefineView(SHIM3D_VIEW_SR, job->drawn.sid,
                                              job->passFormats[i], job->drawn.mip,
                                              job->drawn.face);
         st->shaderResources[1][0] = job->sourceViews[i];
      }
   }

   // A temporary starts without the caller's pixels, so a read has to fill it before the first
   // draw. Writes make the opposite copy in Shim3D_CopyByDrawEnd.
   if (job->mode == 1 && job->temporary && def != NULL) {
      SVGA3dCopyBox box = {0, 0, 0, (uint32_t)w, (uint32_t)h,
                           ShimMip(job->surface.depth, job->image.mip), 0, 0, 0};
      ShimBackend()->CopyRegion(Shim3D_DefaultContextId(), &def->state, &def->dirty,
                                &job->image, &job->drawn, &box, 0);
   }
   return true;
}

// Creates one single-sampled staging surface per sample, sized after that sample's host image.
// hosts must have at least job->samples entries, which Begin has checked against the caller's
// count.
void
Shim3D_CopyByDrawStage(Shim3DCopyByDrawJob *job, const SVGA3dSurfaceImage *hosts)
{
   for (uint32_t j = 0; j < job->samples; j++) {
      uint16_t bind = job->mode == 0 ? SHIM3D_BIND_SR
                                     : (job->depth ? SHIM3D_BIND_DS : SHIM3D_BIND_RT) |
                                          SHIM3D_BIND_SR;
      const SVGA3dSize &size = hosts[j].size;
      // Width goes in the low half of the packed size and height in the high half, the layout
      // Shim3D_DefineSurface unpacks. A host depth of 0 counts as 1.
      job->staging[j] = QELRenderOps_DefineSurface(
         ShimRenderOps(), bind, 0, SHIM3D_DIM_TEXTURE2D, SHIM3D_MISC_SHIM_MS,
         QELTYPE_3D_INTERNAL, job->stagingFormat, 1, 1, 0, 0,
         (uint64_t)size.height << 32 | size.width, size.depth != 0 ? size.depth : 1, 1, 0);
      // Writes need their data in staging before Run samples it. For reads the surfaces stay
      // unfilled until the draws render into them.
      if (job->mode == 0) {
         RenderOpsImageId img = {job->staging[j], 0, 0};
         SVGA3dCopyBox box = {0, 0, 0, size.width, size.height, size.depth != 0 ? size.depth : 1,
                              0, 0, 0};
         QELRenderOps_WriteImageDiscard(ShimRenderOps(), &hosts[j], &img, 0, &box);
      }
   }
}

// Streams a new parameter block and binds it at stage 1, slot 0, with that slot marked dirty so
// that the next draw picks it up.
void
Shim3D_CopyByDrawConstants(Shim3DCopyByDrawJob *job, Shim3DState *st, uint32_t sample,
                           uint32_t bit)
{
   // 64 words of 4 bytes make the 256 bytes given as the buffer size below. Only the first two
   // words carry data; the others are zero.
   uint32_t block[64] = {};
   block[0] = sample;
   block[1] = bit;
   Shim3DStreamBuffer *cb = Shim3D_StreamBuffer(SHIM3D_STREAM_CONSTANT);
   uint32_t offset = cb != NULL ? Shim3D_StreamBufferWrite(cb, block, sizeof block) : 0;
   // If no stream buffer is available, the binding carries the id -1 with offset 0.
   job->constants = {cb != NULL ? (int32_t)cb->sid : -1, offset, 256};
   st->constantBuffers[1][0] = job->constants;
   job->dirty.flags |= SHIM3D_DIRTY_CONSTANT_BUFFERS;
   job->dirty.stages[1].constantBuffers |= 1;
}

// Draws one quad per sample for colour or depth, then, if there is stencil, eight more per sample.
// Needs the surfaces from Stage and the shared views and states from Begin.
void
Shim3D_CopyByDrawRun(Shim3DCopyByDrawJob *job)
{
   const uint32_t cid = Shim3D_DefaultContextId();
   const uint32_t passes = job->depth && job->stencil ? 2 : 1;
   for (uint32_t p = 0; p < passes; p++) {
      Shim3DState *st = job->states[p];
      const bool stencilPass = p == 1;
      if (p > 0) {
         /*
          * The backend still holds the depth pass's states (depth test and
          * writes on); the stencil pass's own record must reach it whole.
          */
         Shim3D_SetAllDirty(&job->dirty);
      }
      for (uint32_t j = 0; j < job->samples; j++) {
         void *view = NULL;
         uint32_t kind = SHIM3D_VIEW_SR;
         if (job->mode == 1) {
            // A read passes the sample number to the shader, because the multisampled source view
            // is the same for all samples. A write selects its sample through the sample mask
            // instead.
            Shim3D_CopyByDrawConstants(job, st, j, 0);
            kind = job->depth ? SHIM3D_VIEW_DS : SHIM3D_VIEW_RT;
            /* The staging surface may be typeless; a target view needs the typed format. */
            view = ShimDefineView(kind, job->staging[j], job->targetFormat, 0, 0);
            if (job->depth) {
               // Each sample has its own staging target on a read, so the stencil clear is
               // repeated per view rather than done once as for writes.
               if (job->stencil && view != NULL) {
                  ShimBackend()->ClearDepthStencilView(cid, st, &job->dirty, view, 4, 0, 0.0f);
               }
               st->depthStencil = view;
            } else {
               st->renderTargets[0] = view;
            }
            job->dirty.flags |= SHIM3D_DIRTY_RENDER_TARGETS;
            // Raises the count to at least 1 without lowering a larger one that is still pending.
            job->dirty.renderTargetCount = job->dirty.renderTargetCount > 1
                                              ? job->dirty.renderTargetCount
                                              : 1;
         } else {
            view = ShimDefineView(SHIM3D_VIEW_SR, job->staging[j], job->passFormats[p], 0, 0);
            st->shaderResources[1][0] = view;
            // Restricts the draw to sample j of the multisampled target: sample 3 gives mask 8.
            // The other samples keep what earlier draws stored.
            st->rs.multiSampleMask = 1u << j;
            job->dirty.flags |= SHIM3D_DIRTY_SHADER_RESOURCES | SHIM3D_DIRTY_RENDER_STATES;
            /* The slot too: each sample's staging view replaces the last one there. */
            job->dirty.stages[1].resources[0] |= 1;
            job->dirty.renderStates |= 1ull << SHIM3D_RS_MULTISAMPLEMASK;
         }
         if (stencilPass) {
            // Stencil is built up bit by bit: the constant tells the shader which bit is meant and
            // the write mask admits just that bit. For k = 5 both are 32, and the eight masks
            // together cover 255.
            for (uint32_t k = 0; k < 8; k++) {
               Shim3D_CopyByDrawConstants(job, st, j, 1u << k);
               st->rs.stencilWriteMask = 1u << k;
               job->dirty.flags |= SHIM3D_DIRTY_RENDER_STATES;
               job->dirty.renderStates |= 1ull << SHIM3D_RS_STENCILWRITEMASK;
               (void)ShimBackend()->Draw(cid, st, &job->dirty, 4, 0);
            }
         } else {
            (void)ShimBackend()->Draw(cid, st, &job->dirty, 4, 0);
         }
         /* The state must not keep a handle that is about to die. */
         if (st->depthStencil == view) {
            st->depthStencil = NULL;
         }
         if (st->renderTargets[0] == view) {
            st->renderTargets[0] = NULL;
         }
         if (st->shaderResources[1][0] == view) {
            st->shaderResources[1][0] = NULL;
         }
         // Destroyed after its last draw and before the next sample makes its own, so at most one
         // staging view exists at a time.
         ShimDestroyView(view, kind);
      }
   }
}

// Delivers the results and releases everything. The order counts: views go before their surfaces,
// and each surface is copied out before it is destroyed.
void
Shim3D_CopyByDrawEnd(Shim3DCopyByDrawJob *job, const SVGA3dSurfaceImage *hosts)
{
   const uint32_t cid = Shim3D_DefaultContextId();
   Shim3DContext *def = ShimDefault();
   ShimDestroyView(job->targetView, job->depth ? SHIM3D_VIEW_DS : SHIM3D_VIEW_RT);
   for (uint32_t i = 0; i < 2; i++) {
      ShimDestroyView(job->sourceViews[i], SHIM3D_VIEW_SR);
   }
   if (job->temporary) {
      // A write through a temporary reaches the caller's image only here, after all samples and
      // the stencil bits have been drawn.
      if (job->mode == 0 && def != NULL) {
         SVGA3dCopyBox box = {0, 0, 0, ShimMip(job->surface.width, job->image.mip),
                              ShimMip(job->surface.height, job->image.mip),
                              ShimMip(job->surface.depth, job->image.mip), 0, 0, 0};
         ShimBackend()->CopyRegion(cid, &def->state, &def->dirty, &job->drawn, &job->image,
                                   &box, 0);
      }
      QELRenderOps_DestroySurface(ShimRenderOps(), job->drawn.sid);
   }
   for (uint32_t j = 0; j < job->samples; j++) {
      // For a read, the staging surface now holds sample j and is read back into the matching host
      // image.
      if (job->mode == 1) {
         RenderOpsImageId img = {job->staging[j], 0, 0};
         const SVGA3dSize &size = hosts[j].size;
         SVGA3dCopyBox box = {0, 0, 0, size.width, size.height, size.depth != 0 ? size.depth : 1,
                              0, 0, 0};
         QELRenderOps_CallReadImage(ShimRenderOps(), &img, &hosts[j], &box);
      }
      QELRenderOps_DestroySurface(ShimRenderOps(), job->staging[j]);
   }
   if (job->blend != NULL) {
      ShimBackend()->DestroyBlendState(job->blend, 0);
   }
   // Iterating by reference lets the reset to NULL reach the job itself and not a copy of the
   // pointer.
   for (Shim3DState *&st : job->states) {
      if (st != NULL) {
         QELMemMgr_Free(QELMemKind_Shim3D, st);
         st = NULL;
      }
   }
   // The draws and clears went to the backend under the default context's id with other states, so
   // its own record must be sent again in full.
   if (def != NULL) {
      Shim3D_SetAllDirty(&def->dirty);
   }
}

// Runs the four steps in their required order. End is skipped when Begin refuses, since nothing
// has been created by then.
void
ShimCopyByDraw(uint32_t mode, const SVGA3dSurfaceImage *hosts, uint32_t count,
               const RenderOpsImageId *image)
{
   Shim3DCopyByDrawJob job = {};
   job.mode = mode;
   job.image = *image;
   if (hosts == NULL || !Shim3D_CopyByDrawBegin(&job, count)) {
      return;
   }
   Shim3D_CopyByDrawStage(&job, hosts);
   Shim3D_CopyByDrawRun(&job);
   Shim3D_CopyByDrawEnd(&job, hosts);
}

} // namespace

// hosts holds one image per sample, in sample order. A NULL array or a wrong count leaves the
// surface untouched.
void
Shim3D_WriteImageByDraw(const SVGA3dSurfaceImage *hosts, uint32_t count,
                        const RenderOpsImageId *image)
{
   ShimCopyByDraw(0, hosts, count, image);
}

// The reverse direction, with the same rule on count; if the copy is refused, the host images are
// not written.
void
Shim3D_ReadImageByDraw(const RenderOpsImageId *image, const SVGA3dSurfaceImage *hosts,
                       uint32_t count)
{
   ShimCopyByDraw(1, hosts, count, image);
}
