/*
 * shimDraw.cpp --
 *
 *    The handlers that move pixels: surface definition and destruction,
 *    the DX draws and dispatches, the clears, the copies, stretch blits,
 *    mip generation, buffer transfers, the UA-view counters and the colour
 *    fills. Most resolve the context and the ids, bring the context's
 *    state up to date and call one backend slot with its result returned.
 */
#include "shimInt.h"

#include <string.h>

#include "log.h"
#include "svga3dSurface.h"

namespace {

// Throttle state shared by all undefined-surface warnings, including those raised through
// ShimCheckedSurface from other sources.
uint32_t warnSurface;

/*
 * The context-bound preamble: the context made current and its state
 * applied; null when the context is not defined.
 */
Shim3DContext *
ShimBegin(uint32_t cid, const DXPipelineState *dx, const DXPipelineDirty *changed)
{
   Shim3DContext *ctx = ShimContext_Get(cid);
   // The lookup comes first, so no state is applied for an undefined context. A failure to apply
   // the state gives the same NULL, and callers do not tell the two cases apart.
   if (ctx == NULL || !Shim3D_ApplyDXState(cid, dx, changed)) {
      return NULL;
   }
   return ctx;
}

/*
 * A DX draw between the wide-line substitution and its undoing; the
 * host's own geometry constant buffer 0 comes back afterwards.
 */
template <typename Fn>
int32_t
ShimWideLinesDraw(Shim3DContext *ctx, const DXPipelineState *dx, Fn draw)
{
   // The record of what was replaced lives on this stack frame, so the substitution and its
   // undoing must stay within one call. The draw runs in between, synchronously, which is why the
   // callers' lambdas may capture by reference.
   Shim3DWideLineSubst subst;
   bool substituted = Shim3D_WideLinesBeforeDraw(ctx, &ctx->dirty, &subst);
   // The draw's result is kept aside and returned after the undoing, so restoring the buffer does
   // not affect what the caller sees.
   int32_t result = draw();
   if (substituted) {
      Shim3D_WideLinesAfterDraw(ctx, &ctx->dirty, &subst, &dx->stages[2].constantBuffers[0]);
   }
   return result;
}

// The lookup takes a table and an id but no context, so the counter functions below can use it
// without a context too.
void *
ShimView(uint32_t table, uint32_t id)
{
   return Shim3D_LookupObject(table, id);
}

/*
 * The surface check, inlined into the fills (they run per 2D operation),
 * with its warning kept out of line.
 */
__attribute__((noinline, cold)) void
ShimWarnSurface(uint32_t sid, const char *what)
{
   Log_WarningThrottled(&warnSurface, "Shim3D: %s of undefined surface %u refused\n", what, sid);
}

inline const RenderOpsSurface *
ShimTableSurface(uint32_t sid, const char *what)
{
   /* The table is read here directly, not through the render-ops calls. */
   const RenderOpsSurface *s = NULL;
   // The tests run from cheap bounds to the slot itself, so the slot is read only when the id lies
   // inside the used part. With surfaceUsed at 10, id 10 is refused without touching the array. A
   // format of 0 marks a slot with no surface.
   if (sid <= SHIM3D_MAX_SURFACE_ID && renderOpsState.surfaces != NULL &&
       sid < renderOpsState.surfaceUsed && renderOpsState.surfaces[sid].format != 0) {
      s = &renderOpsState.surfaces[sid];
   }
   if (s == NULL) {
      ShimWarnSurface(sid, what);
   }
   return s;
}

} // namespace

// The out-of-line entry to the same check for callers elsewhere. The result points into the live
// table and is not a copy; NULL means the warning has already been handled.
const RenderOpsSurface *
ShimCheckedSurface(uint32_t sid, const char *what)
{
   return ShimTableSurface(sid, what);
}

// Pattern of all the draw handlers: -1 if the context is undefined or its state could not be
// applied, otherwise the backend's own result. The state must be current before the wide-line
// step, which works on ctx.
int32_t
Shim3D_Draw(uint32_t cid, const DXPipelineState *dx, const DXPipelineDirty *changed, uint32_t n, uint32_t start)
{
   Shim3DContext *ctx = ShimBegin(cid, dx, changed);
   if (ctx == NULL) {
      return -1;
   }
   return ShimWideLinesDraw(ctx, dx, [&] { return ShimBackend()->Draw(cid, &ctx->state, &ctx->dirty, n, start); });
}

// base is signed, unlike the other arguments, and goes through unchanged, so a negative vertex
// offset is possible.
int32_t
Shim3D_DrawIndexed(uint32_t cid, const DXPipelineState *dx, const DXPipelineDirty *changed, uint32_t n, uint32_t start, int32_t base)
{
   Shim3DContext *ctx = ShimBegin(cid, dx, changed);
   if (ctx == NULL) {
      return -1;
   }
   return ShimWideLinesDraw(ctx, dx, [&] { return ShimBackend()->DrawIndexed(cid, &ctx->state, &ctx->dirty, n, start, base); });
}

// n counts the vertices of one instance and instances the repetitions; neither is checked here, so
// zero reaches the backend as given.
int32_t
Shim3D_DrawInstanced(uint32_t cid, const DXPipelineState *dx, const DXPipelineDirty *changed, uint32_t n, uint32_t instances, uint32_t start, uint32_t startInstance)
{
   Shim3DContext *ctx = ShimBegin(cid, dx, changed);
   if (ctx == NULL) {
      return -1;
   }
   return ShimWideLinesDraw(ctx, dx, [&] { return ShimBackend()->DrawInstanced(cid, &ctx->state, &ctx->dirty, n, instances, start, startInstance); });
}

// The counts are in the buffer sid at offset rather than in the arguments. Neither the id nor the
// offset is checked at this level.
int32_t
Shim3D_DrawInstancedIndirect(uint32_t cid, const DXPipelineState *dx, const DXPipelineDirty *changed, uint32_t sid, uint32_t offset)
{
   Shim3DContext *ctx = ShimBegin(cid, dx, changed);
   if (ctx == NULL) {
      return -1;
   }
   return ShimWideLinesDraw(ctx, dx, [&] { return ShimBackend()->DrawInstancedIndirect(cid, &ctx->state, &ctx->dirty, sid, offset); });
}

// Combines the indexed and instanced forms; note that the signed base sits between start and
// startInstance in the argument order.
int32_t
Shim3D_DrawIndexedInstanced(uint32_t cid, const DXPipelineState *dx, const DXPipelineDirty *changed, uint32_t n, uint32_t instances, uint32_t start, int32_t base, uint32_t startInstance)
{
   Shim3DContext *ctx = ShimBegin(cid, dx, changed);
   if (ctx == NULL) {
      return -1;
   }
   return ShimWideLinesDraw(ctx, dx, [&] { return ShimBackend()->DrawIndexedInstanced(cid, &ctx->state, &ctx->dirty, n, instances, start, base, startInstance); });
}

// Like Shim3D_DrawInstancedIndirect, but the arguments in the buffer describe an indexed draw.
int32_t
Shim3D_DrawIndexedInstancedIndirect(uint32_t cid, const DXPipelineState *dx, const DXPipelineDirty *changed, uint32_t sid, uint32_t offset)
{
   Shim3DContext *ctx = ShimBegin(cid, dx, changed);
   if (ctx == NULL) {
      return -1;
   }
   return ShimWideLinesDraw(ctx, dx, [&] { return ShimBackend()->DrawIndexedInstancedIndirect(cid, &ctx->state, &ctx->dirty, sid, offset); });
}

// Takes no count at all: the backend has to find the amount to draw from the state bound in the
// context.
int32_t
Shim3D_DrawAuto(uint32_t cid, const DXPipelineState *dx, const DXPipelineDirty *changed)
{
   Shim3DContext *ctx = ShimBegin(cid, dx, changed);
   if (ctx == NULL) {
      return -1;
   }
   return ShimWideLinesDraw(ctx, dx, [&] { return ShimBackend()->DrawAuto(cid, &ctx->state, &ctx->dirty); });
}

/* The other context-bound handlers: their backend slots return nothing. */


int32_t
Shim3D_Dispatch(uint32_t cid, const DXPipelineState *dx, const DXPipelineDirty *changed, uint32_t x, uint32_t y, uint32_t z)
{
   // The handlers from here to Shim3D_TransferFromBufferCtx return 0 once the preamble succeeds.
   // That says the call was issued, not that the backend completed it. They also skip the
   // wide-line substitution, which concerns draws only.
   Shim3DContext *ctx = ShimBegin(cid, dx, changed);
   if (ctx == NULL) {
      return -1;
   }
   ShimBackend()->Dispatch(cid, &ctx->state, &ctx->dirty, x, y, z);
   return 0;
}


// The group counts come from the buffer sid at offset instead of the three arguments of
// Shim3D_Dispatch.
int32_t
Shim3D_DispatchIndirect(uint32_t cid, const DXPipelineState *dx, const DXPipelineDirty *changed, uint32_t sid, uint32_t offset)
{
   Shim3DContext *ctx = ShimBegin(cid, dx, changed);
   if (ctx == NULL) {
      return -1;
   }
   ShimBackend()->DispatchIndirect(cid, &ctx->state, &ctx->dirty, sid, offset);
   return 0;
}


int32_t
Shim3D_ClearRenderTargetView(uint32_t cid, const DXPipelineState *dx, const DXPipelineDirty *changed, uint32_t id, float r, float g, float b, float a)
{
   Shim3DContext *ctx = ShimBegin(cid, dx, changed);
   if (ctx == NULL) {
      return -1;
   }
   // The backend slot takes the colour as an array in red, green, blue, alpha order. The array is
   // local, so it is valid only during the call.
   const float c[4] = {r, g, b, a};
   ShimBackend()->ClearRenderTargetView(cid, &ctx->state, &ctx->dirty,
                                        ShimView(SHIM3D_TABLE_RT_VIEWS, id), c);
   return 0;
}


// The same clear limited to box, which is handed on without being clipped here.
int32_t
Shim3D_ClearRenderTargetViewRegion(uint32_t cid, const DXPipelineState *dx, const DXPipelineDirty *changed, uint32_t id, const SVGA3dBox *box, float r, float g, float b, float a)
{
   Shim3DContext *ctx = ShimBegin(cid, dx, changed);
   if (ctx == NULL) {
      return -1;
   }
   const float c[4] = {r, g, b, a};
   ShimBackend()->ClearRenderTargetViewRegion(cid, &ctx->state, &ctx->dirty,
                                              ShimView(SHIM3D_TABLE_RT_VIEWS, id), box, c);
   return 0;
}


// The argument order changes on the way: the handler gets the view id between stencil and depth,
// while the backend slot takes the view first. Take care when editing, as the integer arguments
// convert silently.
int32_t
Shim3D_ClearDepthStencilView(uint32_t cid, const DXPipelineState *dx, const DXPipelineDirty *changed, uint16_t flags, uint16_t stencil, uint32_t id, float depth)
{
   Shim3DContext *ctx = ShimBegin(cid, dx, changed);
   if (ctx == NULL) {
      return -1;
   }
   ShimBackend()->ClearDepthStencilView(cid, &ctx->state, &ctx->dirty,
                                        ShimView(SHIM3D_TABLE_DS_VIEWS, id), flags, stencil, depth);
   return 0;
}


// Carries four integers to the backend without conversion. The float variant below is a separate
// slot, so the caller's choice of handler decides how the values are interpreted.
int32_t
Shim3D_ClearUAViewUint(uint32_t cid, const DXPipelineState *dx, const DXPipelineDirty *changed, uint32_t id, uint32_t v0, uint32_t v1, uint32_t v2, uint32_t v3)
{
   Shim3DContext *ctx = ShimBegin(cid, dx, changed);
   if (ctx == NULL) {
      return -1;
   }
   const uint32_t v[4] = {v0, v1, v2, v3};
   ShimBackend()->ClearUAViewUint(cid, &ctx->state, &ctx->dirty,
                                  ShimView(SHIM3D_TABLE_UA_VIEWS, id), v);
   return 0;
}


int32_t
Shim3D_ClearUAViewFloat(uint32_t cid, const DXPipelineState *dx, const DXPipelineDirty *changed, uint32_t id, float v0, float v1, float v2, float v3)
{
   Shim3DContext *ctx = ShimBegin(cid, dx, changed);
   if (ctx == NULL) {
      return -1;
   }
   const float v[4] = {v0, v1, v2, v3};
   ShimBackend()->ClearUAViewFloat(cid, &ctx->state, &ctx->dirty,
                                   ShimView(SHIM3D_TABLE_UA_VIEWS, id), v);
   return 0;
}


// The region form exists for float values only; box is passed on as given.
int32_t
Shim3D_ClearUAViewRegion(uint32_t cid, const DXPipelineState *dx, const DXPipelineDirty *changed, uint32_t id, const SVGA3dBox *box, float v0, float v1, float v2, float v3)
{
   Shim3DContext *ctx = ShimBegin(cid, dx, changed);
   if (ctx == NULL) {
      return -1;
   }
   const float v[4] = {v0, v1, v2, v3};
   ShimBackend()->ClearUAViewRegion(cid, &ctx->state, &ctx->dirty,
                                    ShimView(SHIM3D_TABLE_UA_VIEWS, id), box, v);
   return 0;
}


// One copy box describes both sides, with the source origin held beside the destination origin and
// a common size. No scaling can therefore be expressed, in contrast to the two boxes of
// Shim3D_CopyRegionToPoint.
int32_t
Shim3D_CopyRegion(uint32_t cid, const DXPipelineState *dx, const DXPipelineDirty *changed, const RenderOpsImageId *src, const RenderOpsImageId *dst, const SVGA3dCopyBox *box, uint8_t flag)
{
   Shim3DContext *ctx = ShimBegin(cid, dx, changed);
   if (ctx == NULL) {
      return -1;
   }
   ShimBackend()->CopyRegion(cid, &ctx->state, &ctx->dirty, src, dst, box, flag);
   return 0;
}


// Works on whole surfaces, so it takes bare ids without mip or face. The source comes first, as in
// the other copies.
int32_t
Shim3D_CopySurface(uint32_t cid, const DXPipelineState *dx, const DXPipelineDirty *changed, uint32_t srcSid, uint32_t dstSid)
{
   Shim3DContext *ctx = ShimBegin(cid, dx, changed);
   if (ctx == NULL) {
      return -1;
   }
   ShimBackend()->CopySurface(cid, &ctx->state, &ctx->dirty, srcSid, dstSid);
   return 0;
}


// Source and destination each have their own box, both forwarded unchanged; any mismatch in size
// is left to the backend.
int32_t
Shim3D_CopyRegionToPoint(uint32_t cid, const DXPipelineState *dx, const DXPipelineDirty *changed, const RenderOpsImageId *src, const RenderOpsImageId *dst, const SVGA3dBox *srcBox, const SVGA3dBox *dstBox)
{
   Shim3DContext *ctx = ShimBegin(cid, dx, changed);
   if (ctx == NULL) {
      return -1;
   }
   ShimBackend()->CopyRegionToPoint(cid, &ctx->state, &ctx->dirty, src, dst, srcBox, dstBox);
   return 0;
}


// Same arguments as Shim3D_CopySurface but a different backend slot, so the two must not be
// swapped for one another.
int32_t
Shim3D_CopySurfaceRaw(uint32_t cid, const DXPipelineState *dx, const DXPipelineDirty *changed, uint32_t srcSid, uint32_t dstSid)
{
   Shim3DContext *ctx = ShimBegin(cid, dx, changed);
   if (ctx == NULL) {
      return -1;
   }
   ShimBackend()->CopySurfaceRaw(cid, &ctx->state, &ctx->dirty, srcSid, dstSid);
   return 0;
}


// value is forwarded untouched; this layer attaches no meaning to it.
int32_t
Shim3D_ResolveCopy(uint32_t cid, const DXPipelineState *dx, const DXPipelineDirty *changed, const RenderOpsImageId *src, const RenderOpsImageId *dst, uint32_t value)
{
   Shim3DContext *ctx = ShimBegin(cid, dx, changed);
   if (ctx == NULL) {
      return -1;
   }
   ShimBackend()->ResolveCopy(cid, &ctx->state, &ctx->dirty, src, dst, value);
   return 0;
}


// Uses a shader-resource view that is already in the object table. Shim3D_GenerateMipmaps starts
// from a surface id instead and obtains its view from the cache.
int32_t
Shim3D_GenMips(uint32_t cid, const DXPipelineState *dx, const DXPipelineDirty *changed, uint32_t id)
{
   Shim3DContext *ctx = ShimBegin(cid, dx, changed);
   if (ctx == NULL) {
      return -1;
   }
   ShimBackend()->GenMips(cid, &ctx->state, &ctx->dirty, ShimView(SHIM3D_TABLE_SR_VIEWS, id), 2);
   return 0;
}


// The context-bound form of Shim3D_TransferFromBuffer: it brings the context's state up to date
// first and can fail with -1, which the other form cannot report.
int32_t
Shim3D_TransferFromBufferCtx(uint32_t cid, const DXPipelineState *dx, const DXPipelineDirty *changed, uint32_t sid, uint32_t offset, uint32_t rowPitch, uint32_t slicePitch, const RenderOpsImageId *dst, const SVGA3dBox *box)
{
   Shim3DContext *ctx = ShimBegin(cid, dx, changed);
   if (ctx == NULL) {
      return -1;
   }
   ShimBackend()->TransferFromBufferCtx(cid, &ctx->state, &ctx->dirty, sid, offset, rowPitch,
                                        slicePitch, dst, box);
   return 0;
}


// This and the two functions after it run without a context: no state is applied beforehand and
// the view id is resolved directly in the UA-view table.
void
Shim3D_SetUAViewCounter(uint32_t viewId, uint32_t value)
{
   ShimBackend()->SetUAViewCounter(ShimView(SHIM3D_TABLE_UA_VIEWS, viewId), value);
}

// The counter goes to the buffer dstSid at offset, so the value stays on the device side.
// Shim3D_ReadUAViewCounter returns it to the caller instead.
void
Shim3D_CopyStructureCount(uint32_t viewId, uint32_t dstSid, uint32_t offset)
{
   ShimBackend()->CopyStructureCount(ShimView(SHIM3D_TABLE_UA_VIEWS, viewId), dstSid, offset);
}

uint32_t
Shim3D_ReadUAViewCounter(uint32_t viewId)
{
   return ShimBackend()->ReadUAViewCounter(ShimView(SHIM3D_TABLE_UA_VIEWS, viewId));
}

void
Shim3D_SurfaceStretchBlt(const RenderOpsImageId *src, const RenderOpsImageId *dst,
                         const SVGA3dBox *srcBox, const SVGA3dBox *dstBox, uint32_t mode)
{
   // Only the low three bits of mode get through: 9 becomes 1, and 8 becomes 0.
   ShimBackend()->SurfaceStretchBlt(src, dst, srcBox, dstBox, mode & 7);
}

void
Shim3D_TransferFromBuffer(uint32_t srcSid, uint32_t offset, uint32_t rowPitch,
                          uint32_t slicePitch, const RenderOpsImageId *dst, const SVGA3dBox *box)
{
   ShimBackend()->TransferFromBuffer(srcSid, offset, rowPitch, slicePitch, dst, box);
}

// Repackages the arguments into one descriptor that lives for this call only. The unnamed argument
// is the surface type, which is dropped here.
void
Shim3D_DefineSurface(uint32_t sid, uint16_t bindFlags, uint32_t usage, uint32_t dimension,
                     uint16_t miscFlags, uint32_t, uint32_t format, uint32_t numMipLevels,
                     uint32_t multisampleCount, uint32_t multisamplePattern,
                     uint32_t qualityLevel, uint64_t size, uint32_t depth, uint32_t arraySize,
                     uint32_t bufferByteStride)
{
   /* The surface type stays in the render-ops table; the backend never sees it. */
   const Shim3DSurfaceDesc d = {format,           dimension,          usage,
                                bindFlags,        miscFlags,          numMipLevels,
                                multisampleCount, multisamplePattern, qualityLevel,
                                (uint32_t)size,   (uint32_t)(size >> 32),
                                depth,            arraySize,          bufferByteStride};
   // Definition and destruction fetch the backend table themselves and do nothing when it is NULL,
   // so both may be called while no backend is present.
   const Shim3DBackendOps *ops = Shim3D_Backend();
   if (ops != NULL) {
      ops->DefineSurface(sid, &d);
   }
}

void
Shim3D_DestroySurface(uint32_t sid, uint32_t, uint32_t)
{
   const Shim3DBackendOps *ops = Shim3D_Backend();
   if (ops == NULL) {
      return;
   }
   // Cached views of the surface are dropped first, while the surface still exists. In the other
   // order the cache would hold views of a destroyed surface, and a reused id could find them.
   Shim3D_DropSurfaceViews(Shim3D_ViewCache(), sid);
   ops->DestroySurface(sid);
}

namespace {

// Shared body of the two fill entries. An undefined surface is refused with a warning; otherwise
// the bind flags choose between a backend fill through a view and the generic fill.
void
ShimFill(const RenderOpsImageId *image, uint32_t color, uint16_t selector, uint16_t code,
         const RenderOpsArea *rect)
{
   const RenderOpsSurface *s = ShimTableSurface(image->sid, "colour fill");
   if (s == NULL) {
      return;
   }
   // Without the render-target bind flag the surface cannot be given a target view, so the
   // render-ops layer does the fill.
   if ((s->bindFlags & SHIM3D_BIND_RT) == 0) {
      QELRenderOps_GenericColorFill(ShimRenderOps(), image, color, rect);
      return;
   }
   /* The accessor first: then the key's fields need not live across its call. */
   ShimCache *views = Shim3D_ViewCache();
   // The view covers one mip and one face. It comes from the cache and is not destroyed here;
   // Shim3D_DestroySurface drops it together with the surface.
   void *view = Shim3D_GetView(views, SHIM3D_VIEW_RT, image->sid, s->format, 0, image->mip, 1,
                               image->face, 1);
   // Without a view the fill is skipped, and this function adds no warning of its own.
   if (view == NULL) {
      return;
   }
   ShimBackend()->ColorFill(view, color, selector, code, rect);
}

} // namespace

// A colour fill with the selector fixed at 1 and the code at 0xFFFF; everything else is shared
// with Shim3D_ColorFill.
void
Shim3D_FillRect(const RenderOpsImageId *image, uint32_t color, const RenderOpsArea *rect)
{
   ShimFill(image, color, 1, 0xFFFF, rect);
}

void
Shim3D_ColorFill(const RenderOpsImageId *image, uint32_t color, uint16_t ropSelector,
                 uint16_t ropCode, const RenderOpsArea *rect)
{
   ShimFill(image, color, ropSelector, ropCode, rect);
}

void
Shim3D_GenerateMipmaps(uint32_t sid, uint32_t filter)
{
   const RenderOpsSurface *s = ShimCheckedSurface(sid, "mipmap generation");
   if (s == NULL) {
      return;
   }
   uint32_t dim = ShimBackend()->GetSurfaceDimension(sid);
   // The view has to span the whole mip chain, because the lower levels are produced from the
   // upper ones. A level count of 0 is taken as 1, and a cube exposes all six faces: a cube with 5
   // levels gets 5 mips and 6 slices.
   void *view = Shim3D_GetView(Shim3D_ViewCache(), SHIM3D_VIEW_SR, sid, s->format, 0, 0,
                               s->numMipLevels != 0 ? s->numMipLevels : 1, 0,
                               dim == SHIM3D_DIM_TEXTURECUBE ? 6 : 1);
   if (view == NULL) {
      return;
   }
   ShimBackend()->GenerateMipmapsView(view, filter);
}

void
Shim3D_SurfaceCopy(const RenderOpsImageId *src, const RenderOpsImageId *dst,
                   const SVGA3dBox *srcBox, const SVGA3dBox *dstBox, uint32_t mode)
{
   // Both ids are checked before either result is tested, so two undefined surfaces each reach the
   // warning.
   const RenderOpsSurface *s = ShimCheckedSurface(src->sid, "surface copy");
   const RenderOpsSurface *d = ShimCheckedSurface(dst->sid, "surface copy");
   if (s == NULL || d == NULL) {
      return;
   }
   // AYUV sources are drawn as a quad instead of going through the backend's stretch blit.
   if (s->format == SVGA3D_AYUV) {
      Shim3DImage to = {dst->sid, 0, 0, 0};
      Shim3DBlitParams params = {};
      // The target box is the whole destination surface, with a zero dimension raised to 1, while
      // streamBox below holds the part that the source box maps to.
      params.targetBox = {0, 0, 0, d->width != 0 ? d->width : 1, d->height != 0 ? d->height : 1,
                          d->depth != 0 ? d->depth : 1};
      Shim3DBlitSource from = {};
      from.image.sid = src->sid;
      from.sourceBox = *srcBox;
      from.streamBox = *dstBox;
      (void)Shim3D_QuadBlit(&to, 0, &params, 1, &from);
      return;
   }
   // Mode 1 is kept and any other value falls back to 0, so 5 gives 0 here, whereas
   // Shim3D_SurfaceStretchBlt would let it through as 5.
   ShimBackend()->SurfaceStretchBlt(src, dst, srcBox, dstBox, mode == 1 ? 1 : 0);
}
