/*
 * GLRenderOps.cpp --
 *
 *    The full GL renderer's two tables: the RenderOps table the render-ops
 *    layer installs for renderer 4, and the Shim3DBackendOps table its
 *    start hands to Shim3D, with the small functions that fill slots
 *    straight from glManager.
 */
#include <string.h>

#include "GLChangeMap.h"
#include "GLShaderURGOCommon.h"
#include "GLContext.h"
#include "GLRenderer.h"
#include "GLSampler.h"
#include "GLSurface.h"
#include "GLTexels.h"
#include "GLTextureView.h"
#include "qel.h"
#include "qelMemMgr.h"
#include "shimInt.h"
#include "svga3dBlt.h"
#include "vm_assert.h"

/* Shim3D's DestroySampler slot: the guest's sampler drops its reference. */
void
GLManager_DestroySampler(void *sampler)
{
   // The sampler came from GLSampler_GetOrCreate in GLManager_DefineSampler, so the pointer is
   // released rather than freed here.
   GLSampler_Release(static_cast<GLSampler *>(sampler));
}

namespace {

// Looks a surface up by guest id. The table is shifted by one, so id 0 lives in slot 1 and the id
// -1 (0xFFFFFFFF) wraps round to slot 0. The result is null for an id whose surface was destroyed,
// and callers here use it without a test, so they must pass a defined id.
GLSurface *
GLOpsSurface(uint32_t sid)
{
   return glManager.surfaces[sid + 1];
}

// Resolves the id to a surface pointer at once, so the returned image is good only while that
// surface stays defined.
GLSurfaceImage
GLOpsImage(const RenderOpsImageId *id)
{
   GLSurfaceImage image = {GLOpsSurface(id->sid), id->face, id->mip};
   return image;
}

// A surface without the texture bit is treated below as a buffer and takes other zeroing and
// copying paths.
bool
GLOpsHasTexture(const GLSurface *s)
{
   return (s->storageFlags & STORAGE_TEXTURE) != 0;
}

bool
GLOpsIsDepth(uint32_t format)
{
   // A format past the end of the table is looked up as entry 0 rather than reading beyond the
   // array.
   return (g_SVGA3dSurfaceDescs[format < SVGA3D_FORMAT_MAX ? format : 0].blockDesc &
           SVGA3DBLOCKDESC_DEPTH) != 0;
}

/* Destination <- sources that copy texel for texel although the formats differ. */
bool
GLOpsCopyCompatible(uint32_t dst, uint32_t src)
{
   // The pairs are directional. X8R8G8B8 may take A8R8G8B8 because the extra alpha lands in
   // ignored bits, but the reverse is absent: it would turn undefined X bits into alpha.
   static const struct {
      uint32_t dst, src;
   } pairs[] = {
      {SVGA3D_X8R8G8B8, SVGA3D_A8R8G8B8},
      {SVGA3D_X8R8G8B8, SVGA3D_B8G8R8A8_UNORM},
      {SVGA3D_X8R8G8B8, SVGA3D_B8G8R8X8_UNORM},
      {SVGA3D_A8R8G8B8, SVGA3D_A8R8G8B8},
      {SVGA3D_A8R8G8B8, SVGA3D_B8G8R8A8_UNORM},
      {SVGA3D_B8G8R8A8_UNORM, SVGA3D_A8R8G8B8},
      {SVGA3D_B8G8R8A8_UNORM, SVGA3D_B8G8R8A8_UNORM},
      {SVGA3D_B8G8R8X8_UNORM, SVGA3D_X8R8G8B8},
      {SVGA3D_B8G8R8X8_UNORM, SVGA3D_A8R8G8B8},
      {SVGA3D_B8G8R8X8_UNORM, SVGA3D_B8G8R8A8_UNORM},
      {SVGA3D_B8G8R8X8_TYPELESS, SVGA3D_B8G8R8A8_TYPELESS},
      {SVGA3D_B8G8R8X8_UNORM_SRGB, SVGA3D_B8G8R8A8_UNORM_SRGB},
   };
   // Equal formats are mostly not listed, X8R8G8B8 to itself for one, so a caller has to test for
   // equality before asking here.
   for (const auto &p : pairs) {
      if (p.dst == dst && p.src == src) {
         return true;
      }
   }
   return false;
}

int32_t
GLOpsDefineContext(bool internal, uint64_t)
{
   // Goes to Shim3D's context bookkeeping; GL's own context creation sits in the backend table's
   // CreateContext slot instead. The second argument of the slot is ignored.
   return Shim3D_DefineContext(internal);
}

void
GLOpsDestroyContext(int32_t cid)
{
   (void)Shim3D_DestroyContext((uint32_t)cid);
}

/* Backend slot 34: Shim3D's surface description, field by field. */
void
GLOpsDefineSurface(uint32_t sid, const void *desc)
{
   const Shim3DSurfaceDesc *d = (const Shim3DSurfaceDesc *)desc;
   GLManager_DefineSurface(sid, d->format, d->dimension, d->usage, d->bindFlags, d->miscFlags,
                           d->numMipLevels, d->multisampleCount, d->qualityLevel, d->width,
                           d->height, d->depth, d->arraySize, d->bufferByteStride);
}

void GLManager_FillSurfaceOnes(const RenderOpsImageId *image)
{
   // This and the wrappers below hand the shared render-ops code this renderer's own table, which
   // is how one generic routine can serve GL.
   QELRenderOps_GenericFillSurfaceOnes(&glRenderOps, image);
}

void GLManager_IntraSurfaceCopy(const RenderOpsImageId *image, const SVGA3dCopyBox *box)
{
   QELRenderOps_GenericIntraSurfaceCopy(&glRenderOps, image, box);
}

void GLManager_ImageStretchBlt(const RenderOpsImageId *src, const RenderOpsImageId *dst,
                               const Rect *srcRect, const Rect *dstRect, uint32_t filter)
{
   QELRenderOps_GenericStretchBlt(&glRenderOps, src, dst, srcRect, dstRect, filter);
}

void *GLManager_MapImage(RenderOpsMappedImage *mapped)
{
   // The image and box are copied out first because GLSurface_MapImage fills in the same record it
   // would otherwise be reading its inputs from.
   RenderOpsImageId id = mapped->image;
   SVGA3dBox box = mapped->box;
   GLSurface_MapImage(&id, &box, mapped->flags, mapped);
   // Null tells the caller that nothing was mapped.
   return mapped->info.data;
}

uint32_t GLManager_DefineShadowSurface(int32_t index, uint32_t srcSid, uint32_t qelType)
{
   // The five shadow-surface slots keep no state here; index and record pass straight through to
   // the shared implementation.
   return QELRenderOps_DefineShadowSurface(&glRenderOps, index, srcSid, qelType);
}
void GLManager_DestroyShadowSurface(int32_t index)
{
   QELRenderOps_DestroyShadowSurface(&glRenderOps, index);
}
void GLManager_UpdateShadowSurface(int32_t index, uint32_t srcSid)
{
   QELRenderOps_UpdateShadowSurface(&glRenderOps, index, srcSid);
}
void *GLManager_MapShadowSurface(RenderOpsMappedImage *mapped)
{
   return QELRenderOps_MapShadowSurface(&glRenderOps, mapped);
}
void GLManager_UnmapShadowSurface(RenderOpsMappedImage *mapped)
{
   QELRenderOps_UnmapShadowSurface(&glRenderOps, mapped);
}

void GLManager_SetResourceMinLOD(uint32_t sid, float lod)
{
   GLSurface_SetMinLOD(GLOpsSurface(sid), lod);
}

void *GLManager_DefineSampler(const Shim3DSamplerDesc *desc)
{
   GLSamplerSVGA3DState st;
   // The assertion compares sizes only. Reordering fields in either structure would still compile
   // and give wrong samplers, so change both together.
   static_assert(sizeof st == sizeof *desc, "Shim3D hands the sampler state in GL's layout");
   memcpy(&st, desc, sizeof st);
   GLSamplerDesc d;
   GLSampler_FromSVGA3D(&st, &d);
   // GetOrCreate may return a sampler that already exists for an equal description, so two guest
   // definitions can share one object. Every successful define needs its own
   // GLManager_DestroySampler call.
   return GLSampler_GetOrCreate(&d, false);
}

int32_t GLManager_DestroyView(void *view, uint64_t)
{
   // The void pointer must be one that GLManager_DefineView returned. The slot wants a status, and
   // this one reports 0 in every case.
   GLTextureView_Destroy((GLTextureView *)view);
   return 0;
}

int32_t GLOpsDestroyStreamOutput(void *decl, uint64_t)
{
   GLStreamOut_Release((GLStreamOut *)decl);
   return 0;
}

/* Shim3D's records are padded to 12 bytes; GL's description packs the same fields. */
void *GLOpsDefineBlendState(int8_t alphaToCoverage, int8_t independentBlend,
                            const Shim3DBlendTarget *targets, uint32_t count)
{
   GLBlendTargetDesc desc[8];
   // Guards the fixed array of eight: a larger count must stop here, before the loop writes past
   // its end.
   VERIFY(count <= 8);
   for (uint32_t i = 0; i < count; i++) {
      static_assert(sizeof desc[0] <= sizeof targets[0], "same leading fields");
      // Copied one record at a time because the two arrays have different strides: source record 1
      // starts at byte 12, while GL's starts at sizeof desc[0]. One memcpy over the whole array
      // would misplace every record after the first.
      memcpy(&desc[i], &targets[i], sizeof desc[0]);
   }
   // Entries from count upward are left uninitialised, so the count has to travel with the array.
   return GLBlendState_Define((uint8_t)alphaToCoverage, (uint8_t)independentBlend, desc, count);
}

int32_t GLOpsDestroyBlendState(void *state, uint64_t)
{
   GLBlendState_Destroy((GLBlendState *)state);
   return 0;
}

void GLManager_GenerateMipmaps(void *view, uint32_t mode)
{
   GLTextureView *v = (GLTextureView *)view;
   // The mipmaps are built for the range the view describes, on the surface the view itself points
   // to.
   GLSurface_GenerateMipmaps(v, v->surface, mode);
}

void GLOpsDefineShader(uint32_t stage, uint32_t shaderId, const uint32_t *words,
                       const void *linkage)
{
   (void)GLManager_DefineShader(stage, shaderId, words, linkage);
}

/* Backend slot 41: the argument record taken apart for the GL declaration. */
void *GLOpsDefineStreamOutput(const void *args)
{
   static_assert(sizeof(Shim3DStreamOutputEntry) == sizeof(GLStreamOutElement),
                 "the guest's entries are GL's elements");
   const Shim3DStreamOutputArgs *a = (const Shim3DStreamOutputArgs *)args;
   // The elements are passed by cast without conversion, which is what the size assertion above is
   // there to protect.
   return GLStreamOut_Define(a->elementCount, a->strideCount, a->rasterizedStream, a->strides,
                             (const GLStreamOutElement *)a->elements);
}

Shim3DBackendOps
GLOpsBuildBackend(void)
{
   Shim3DBackendOps b;
   // Slots not assigned below stay null, the SPIR-V one among them, so a newly added slot reads as
   // absent until it is filled here.
   memset(&b, 0, sizeof b);
   b.CreateContext = GLManager_CreateContext;
   b.DestroyContext = GLManager_DestroyContext;
   b.GetSurfaceDimension = GLManager_GetSurfaceDimension;
   b.CopyRegion = GLDraw_CopyRegion;
   b.CopySurface = GLDraw_CopySurface;
   b.CopyRegionToPoint = GLDraw_CopyRegionToPoint;
   b.CopySurfaceRaw = GLDraw_CopySurfaceRaw;
   b.ResolveCopy = GLDraw_ResolveCopy;
   b.SurfaceStretchBlt = GLManager_StretchBlt;
   b.GenerateMipmapsView = GLManager_GenerateMipmaps;
   b.GenMips = GLDraw_GenerateMipmaps;
   b.DestroyShader = GLManager_DestroyShader;
   b.Clear = GLDraw_Clear;
   b.ClearRenderTargetView = GLDraw_ClearRenderTargetView;
   b.ClearRenderTargetViewRegion = GLDraw_ClearRenderTargetViewRegion;
   b.ClearDepthStencilView = GLDraw_ClearDepthStencilView;
   b.ClearUAViewUint = GLDraw_ClearUAViewUint;
   b.ClearUAViewFloat = GLDraw_ClearUAViewFloat;
   b.ClearUAViewRegion = GLDraw_ClearUAViewRegion;
   // The wrapper is used because GLManager_DefineShader returns a bool; through this slot the
   // translation result is dropped.
   b.DefineShaderURGO = GLOpsDefineShader;
   /* 20: GL never asks for SPIR-V. */
   b.DefineSampler = GLManager_DefineSampler;
   b.DestroySampler = GLManager_DestroySampler;
   b.ColorFill = GLBlit_ColorFill;
   b.GetCaps = GLManager_GetCaps;
   b.Draw = GLDraw_Draw;
   b.DrawIndexed = GLDraw_DrawIndexed;
   b.DrawInstanced = GLDraw_DrawInstanced;
   b.DrawInstancedIndirect = GLDraw_DrawInstancedIndirect;
   b.DrawIndexedInstanced = GLDraw_DrawIndexedInstanced;
   b.DrawIndexedInstancedIndirect = GLDraw_DrawIndexedInstancedIndirect;
   b.DrawAuto = GLDraw_DrawAuto;
   b.Dispatch = GLDraw_Dispatch;
   b.DispatchIndirect = GLDraw_DispatchIndirect;
   // Goes through the wrapper because the slot delivers one description record while
   // GLManager_DefineSurface takes separate arguments.
   b.DefineSurface = GLOpsDefineSurface;
   b.DestroySurface = GLManager_DestroySurface;
   b.DefineView = GLManager_DefineView;
   b.DestroyView = GLManager_DestroyView;
   b.SetUAViewCounter = GLManager_SetUAViewCounter;
   b.CopyStructureCount = GLManager_CopyStructureCount;
   b.ReadUAViewCounter = GLManager_ReadUAViewCounter;
   b.DefineStreamOutput = GLOpsDefineStreamOutput;
   b.DestroyStreamOutput = GLOpsDestroyStreamOutput;
   b.TransferFromBuffer = GLManager_TransferFromBuffer;
   b.TransferFromBufferCtx = GLDraw_TransferFromBuffer;
   b.DefineBlendState = GLOpsDefineBlendState;
   b.DestroyBlendState = GLOpsDestroyBlendState;
   return b;
}

}  // namespace


/*
 * Slots 27 and 28: Shim3D's copies by drawing, one host image per sample;
 * the first draws the host images into the image, the second reads them back.
 */
void
GLManager_ReadbackByDraw(uint64_t hosts, uint64_t count, uint64_t image, uint64_t, uint64_t,
                         uint64_t)
{
   // The slot passes everything as 64-bit integers, so the pointers are cast back and the count is
   // cut to 32 bits. The argument order here is hosts, count, image.
   Shim3D_WriteImageByDraw(reinterpret_cast<const SVGA3dSurfaceImage *>(hosts),
                           (uint32_t)count, reinterpret_cast<const RenderOpsImageId *>(image));
}


void
GLManager_UploadByDraw(uint64_t image, uint64_t hosts, uint64_t count, uint64_t, uint64_t,
                       uint64_t)
{
   // Unlike the function above, the image comes first here and the host array second; swapping
   // them would still compile, since all are integers.
   Shim3D_ReadImageByDraw(reinterpret_cast<const RenderOpsImageId *>(image),
                          reinterpret_cast<const SVGA3dSurfaceImage *>(hosts), (uint32_t)count);
}


/*
 * The full GL renderer's table: its own operations, and Shim3D's handlers
 * (Shim3D_*, ShimOps*) in the slots GL does not take itself, as
 * Shim3D_FillRenderOps fills them. Slots 7, 31-38 and 119-123 stay empty.
 */
const RenderOps glRenderOps = {
   .StartRenderer = GLRenderer_Start,
   .StopRenderer = GLRenderer_Stop,
   .HasFeature = GLManager_HasFeature,
   .ReservedOp3 = GLRenderer_NoOp3,
   .CreateFence = GLDraw_CreateFence,
   .WaitFence = GLDraw_WaitFence,
   .PollFence = GLDraw_PollFence,
   .ReservedOp7 = nullptr,
   .DefineRenderSurface = Shim3D_DefineSurface,
   .DestroyRenderSurface = Shim3D_DestroySurface,
   .ZeroSurface = GLManager_ZeroSurface,
   .InitSurfaceContents = GLManager_InitSurfaceContents,
   .FillSurfaceOnes = GLManager_FillSurfaceOnes,
   .ImageCopy = GLManager_SurfaceCopy,
   .ImageCopyExact = GLManager_SurfaceCopy,
   .IntraSurfaceCopy = GLManager_IntraSurfaceCopy,
   .ImageStretchBlt = GLManager_ImageStretchBlt,
   .ImageStretchBltBoxes = Shim3D_SurfaceCopy,
   .WindowScaleBlt = GLManager_WindowScaleBlt,
   .PaletteBlt = GLBlit_PaletteBlt,
   .ImageBitBlt = GLBlit_BitBlt2D,
   .ImageColorFill = Shim3D_FillRect,
   .ImageAlphaBlend = GLBlit_AlphaBlend2D,
   .ApplyColorKey = GLBlit_ColorKeyBlt,
   .GetChangeMap = GLManager_GetChangeMap,
   .WriteImage = GLManager_WriteImage,
   .ReadImage = GLManager_ReadImage,
   .ReadbackByDraw = GLManager_ReadbackByDraw,
   .UploadByDraw = GLManager_UploadByDraw,
   .MapImage = GLManager_MapImage,
   .UnmapImage = GLSurface_UnmapImage,
   .MapImageBox = nullptr,
   .UnmapImageBox = nullptr,
   .ReservedOp33 = nullptr,
   .ReservedOp34 = nullptr,
   .ReservedOp35 = nullptr,
   .ReservedOp36 = nullptr,
   .ReservedOp37 = nullptr,
   .ReservedOp38 = nullptr,
   /* The 3D host operations. */
   .DefineContext = GLOpsDefineContext,
   .DestroyContext = GLOpsDestroyContext,
   .DefineLegacyShader = Shim3D_DefineLegacyShader,
   .DestroyLegacyShader = Shim3D_DestroyLegacyShader,
   .GenerateMipmaps = Shim3D_GenerateMipmaps,
   .DrawPrimitives = Shim3D_DrawPrimitives,
   .Clear = Shim3D_Clear,
   .DefineQuery = GLQuery_Define,
   .BeginQuery = GLQuery_Begin,
   .EndQuery = GLQuery_End,
   .GetQueryResult = GLQuery_GetResult,
   .DestroyQuery = GLQuery_Destroy,
   /* GL's 2D blits also return the framebuffer they drew into, which no caller reads. */
   .BitBlt = RenderOpsSlotCast<decltype(RenderOps::BitBlt)>(GLBlit_BitBlt),
   .TransparencyBlt =
      RenderOpsSlotCast<decltype(RenderOps::TransparencyBlt)>(GLBlit_TransparencyBlt),
   .StretchBlt = RenderOpsSlotCast<decltype(RenderOps::StretchBlt)>(GLBlit_StretchBlt),
   .ColorFill = Shim3D_ColorFill,
   .AlphaBlend = RenderOpsSlotCast<decltype(RenderOps::AlphaBlend)>(GLBlit_AlphaBlend),
   .GammaBlend = RenderOpsSlotCast<decltype(RenderOps::GammaBlend)>(GLBlit_GammaBlend),
   SHIM3D_RENDEROPS_DRAW_SLOTS,
   .SetResourceMinLOD = GLManager_SetResourceMinLOD,
   SHIM3D_RENDEROPS_CLEAR_SLOTS,
   .CopyRegionNoContext = GLManager_CopyRegionNoContext,
   SHIM3D_RENDEROPS_COPY_SLOTS,
   .ResolveCopyNoContext = GLManager_ResolveCopyNoContext,
   SHIM3D_RENDEROPS_SHARED_SLOTS,
   .SetStreamOutputOffset = GLStreamOut_SetBufferOffset,
   .GetStreamOutputOffset = GLStreamOut_GetBufferOffset,
   .QuadBlit = Shim3D_QuadBlit,
   .ClearVideoBox = Shim3D_ClearVideoBox,
   .DefineShadowSurface = GLManager_DefineShadowSurface,
   .DestroyShadowSurface = GLManager_DestroyShadowSurface,
   .UpdateShadowSurface = GLManager_UpdateShadowSurface,
   .MapShadowSurface = GLManager_MapShadowSurface,
   .UnmapShadowSurface = GLManager_UnmapShadowSurface,
   .HostOpReserved = GLRenderer_NoOp118,
   .ReservedOp119 = nullptr,
   .ReservedOp120 = nullptr,
   .ReservedOp121 = nullptr,
   .ReservedOp122 = nullptr,
   .ReservedOp123 = nullptr,
};

// Filled by a function call during static initialisation, so static initialisers in other source
// files must not rely on its contents.
const Shim3DBackendOps glShim3DBackendOps = GLOpsBuildBackend();


void
GLManager_ZeroSurface(uint32_t sid)
{
   GLSurface_Zero(GLOpsSurface(sid));
}


void
GLManager_InitSurfaceContents(uint32_t sid)
{
   GLSurface *s = GLOpsSurface(sid);
   // Buffers have no texels to clear, so their storage is zero-filled directly.
   if (!GLOpsHasTexture(s)) {
      GLSurfaceBuffer_ZeroFill(s);
   } else if (s->glFormat.softwareConversion != 0 && s->sampleCount <= 1) {
      // With software conversion the guest's texels and GL's differ, so the generic path does the
      // zeroing through the render-ops table. Sample counts 0 and 1 both mean single-sampled; a
      // multisampled surface takes the last branch even when its format is converted.
      QELRenderOps_GenericZeroSurface(&glRenderOps, sid);
   } else {
      GLSurfaceTextureZeroImage(s);
   }
}


void
GLManager_SurfaceCopy(const RenderOpsImageId *srcId, const RenderOpsImageId *dstId,
                      const SVGA3dCopyBox *box)
{
   GLSurfaceImage src = GLOpsImage(srcId), dst = GLOpsImage(dstId);
   uint32_t s = src.surface->format, t = dst.surface->format;
   bool same = s == t;
   // Entered when either side is depth, so two different depth formats also get here and, not
   // being the one permitted pair, are not copied.
   if (!same && (GLOpsIsDepth(s) || GLOpsIsDepth(t))) {
      /* Depth and colour only meet in 16-bit depth against 16-bit luminance. */
      if (!((s == SVGA3D_Z_D16 && t == SVGA3D_LUMINANCE16) ||
            (s == SVGA3D_LUMINANCE16 && t == SVGA3D_Z_D16))) {
         // The copy is dropped silently; the destination keeps its old contents and the caller is
         // not told.
         return;
      }
      // Both formats hold 16 bits per texel, so the pair can take the plain region copy below
      // instead of a converting blit.
      same = true;
   }
   // A copy with a buffer on either side goes to GLSurface_Blt, even when the formats match. This
   // must precede the region copy, which is reached only with two textures.
   if (!GLOpsHasTexture(src.surface) || !GLOpsHasTexture(dst.surface)) {
      GLSurface_Blt(&src, &dst, box);
      return;
   }
   // The destination format is the first argument; the pair table is directional, so the order
   // matters.
   if (same || GLOpsCopyCompatible(t, s)) {
      // One copy box becomes two boxes of equal size. With srcx 0, x 8 and w 4, columns 0 to 3 are
      // read and columns 8 to 11 are written.
      SVGA3dBox sb = {box->srcx, box->srcy, box->srcz, box->w, box->h, box->d};
      SVGA3dBox db = {box->x, box->y, box->z, box->w, box->h, box->d};
      GLSurface_CopyRegion(&src, &dst, &sb, &db);
   } else {
      // The remaining texture pairs differ in layout or meaning and need a blit that converts.
      GLSurface_Blt(&src, &dst, box);
   }
}


void
GLManager_ResolveCopyNoContext(const RenderOpsImageId *src, const RenderOpsImageId *dst)
{
   const GLSurface *s = GLOpsSurface(src->sid);
   // Small mips shift down to zero and are raised to 1 below. A 16x4x1 surface at mip 3 gives
   // 2x0x0, and so a box of 2x1x1.
   uint32_t w = s->width >> src->mip, h = s->height >> src->mip, d = s->depth >> src->mip;
   SVGA3dCopyBox box = {0, 0, 0, w ? w : 1, h ? h : 1, d ? d : 1, 0, 0, 0};
   // The box covers the whole source mip and starts at the origin on both sides, so the
   // destination mip should be at least as large.
   GLManager_SurfaceCopy(src, dst, &box);
}


void
GLManager_StretchBlt(const RenderOpsImageId *srcId, const RenderOpsImageId *dstId,
                     const SVGA3dBox *srcBox, const SVGA3dBox *dstBox, uint32_t mode)
{
   GLSurfaceImage src = GLOpsImage(srcId), dst = GLOpsImage(dstId);
   if (!GLOpsHasTexture(src.surface) || !GLOpsHasTexture(dst.surface)) {
      return;
   }
   uint32_t s = src.surface->format, t = dst.surface->format;
   // Depth may be stretched only between equal formats and with the low bit of mode clear. Two
   // Z_D16 images with mode 0 go through; with mode 1 the request is dropped without a report.
   if ((GLOpsIsDepth(s) || GLOpsIsDepth(t)) && (s != t || (mode & 1) != 0)) {
      return;
   }
   GLSurface_StretchBlt(&src, &dst, srcBox, dstBox, mode);
}


void
GLManager_WindowScaleBlt(const RenderOpsImageId *srcId, const RenderOpsImageId *dstId,
                         const SVGA3dBox *srcBox, const SVGA3dBox *dstBox, const Rect *)
{
   GLSurfaceImage src = GLOpsImage(srcId), dst = GLOpsImage(dstId);
   // Both sides must shrink for the minifying path. 1920x1080 to 960x540 takes it, while 1920x1080
   // to 960x1080 does not, because the height is unchanged.
   if (dstBox->w < srcBox->w && dstBox->h < srcBox->h) {
      GLSurface_MinifyBlt(&src, &dst, srcBox, dstBox);
   } else {
      GLSurface_StretchBlt(&src, &dst, srcBox, dstBox, 1);
   }
}


void
GLManager_WriteImage(const SVGA3dSurfaceImage *host, const RenderOpsImageId *dstId,
                     uint32_t flags, const SVGA3dCopyBox *box)
{
   GLSurfaceImage image = GLOpsImage(dstId);
   GLSurface *s = image.surface;
   // Done ahead of both write paths, since the box may cover just part of the mip and the texels
   // around it have to be current. Note the order: mip, then face.
   GLSurface_SyncSubresource(s, image.mip, image.face);
   // False means the fast path did not do the write, and the data then goes through a mapping.
   if (!GLSurface_FastWriteImage(host, s, &image, box)) {
      uint32_t w = s->width >> image.mip, h = s->height >> image.mip, d = s->depth >> image.mip;
      w = w ? w : 1;
      h = h ? h : 1;
      d = d ? d : 1;
      SVGA3dBox mapBox = {box->x, box->y, box->z, box->w, box->h, box->d};
      // Discard is right by default because the mapped box is exactly the box about to be
      // overwritten, so its old contents are not needed.
      uint32_t mapFlags = flags | RENDEROPS_MAP_WRITE | RENDEROPS_MAP_DISCARD;
      bool planar = s->format == SVGA3D_NV12 || s->format == SVGA3D_YV12;
      // VTC compresses volumes in blocks four slices deep. A box with z 2 and depth 4 touches
      // slices 2 to 5 and so cuts through two blocks; z 4 and depth 4 fills one block exactly.
      bool vtcSplit = (s->storageFlags & STORAGE_3D_VTC) != 0 &&
                      ((box->z % 4) != 0 || (box->d % 4) != 0);
      // These layouts cannot be mapped for an arbitrary sub-box here, so the mapping is widened to
      // the whole mip.
      if (planar || vtcSplit) {
         if (box->w < w || box->h < h || box->d < d) {
            // The widened mapping now holds texels the copy will not touch. Keeping the discard
            // flag would lose them at unmap, so it stays only when the box covers the full mip.
            mapFlags &= ~(uint32_t)RENDEROPS_MAP_DISCARD;
         }
         mapBox = {0, 0, 0, w, h, d};
      }
      RenderOpsMappedImage mapped;
      GLSurface_MapImage(dstId, &mapBox, mapFlags, &mapped);
      if (mapped.info.data != nullptr) {
         /* The mapping starts at the mapped box's corner: shift the box into it. */
         SVGA3dCopyBox into = *box;
         // A box at x 16 becomes 0 when just that box is mapped, and stays 16 when the whole mip
         // is. The srcx, srcy and srcz fields address the host image and are left alone.
         into.x -= mapBox.x;
         into.y -= mapBox.y;
         into.z -= mapBox.z;
         SVGA3dSurface_CopyBox(host, &mapped.info, &into);
      }
      GLSurface_UnmapImage(&mapped);
   }
   // Reached from the fast path and the mapped path alike, so either kind of write is recorded.
   GLSurface_MarkImageWritten(&image);
}


void
GLManager_ReadImage(const RenderOpsImageId *srcId, const SVGA3dSurfaceImage *host,
                    const SVGA3dCopyBox *box)
{
   GLSurfaceImage image = GLOpsImage(srcId);
   if (!GLSurface_FastReadImage(image.surface, &image, host, box)) {
      // The generic reader gets this renderer's table and serves whatever the fast path declined.
      QELRenderOps_GenericReadImage(&glRenderOps, srcId, host, box);
   }
}


void
GLManager_GetChangeMap(const RenderOpsImageId *prev, const RenderOpsImageId *cur,
                       const Region *region, int32_t *kind, void *map, uint32_t mapLength,
                       uint32_t *written, void *pixels, uint64_t unused, uint32_t pitch)
{
   Rect box;
   Region_GetBoundingBox(const_cast<Region *>(region), &box);
   // Right and bottom are exclusive, so equal edges mean an empty box. Testing this first also
   // keeps the unsigned width and height below from wrapping.
   bool boxEmpty = box.right <= box.left || box.bottom <= box.top;
   uint32_t size = 0;
   // The GPU comparison comes last, so it runs only if there is a previous image, a tile map was
   // asked for, the CPU path is not forced and there is something to compare.
   if (prev->sid != (uint32_t)-1 && *kind == RENDEROPS_CHANGEMAP_TILES &&
       !qelGlobals.config.qel_gl_cpuChangeMap && !boxEmpty &&
       GLChangeMap_GetChangeMap(prev, cur, mapLength, &size, map)) {
      /* The previous-frame image takes the new contents for the next comparison. */
      SVGA3dCopyBox copy = {(uint32_t)box.left, (uint32_t)box.top, 0,
                            (uint32_t)(box.right - box.left), (uint32_t)(box.bottom - box.top), 1,
                            (uint32_t)box.left, (uint32_t)box.top, 0};
      if (GLChangeMap_ChangeMapBltToBGRX(cur, map, pixels, pitch)) {
         *written = size;
         // Source is the current frame, destination the previous one. The whole bounding box is
         // copied, not just the changed tiles.
         GLManager_SurfaceCopy(cur, prev, &copy);
         return;
      }
      /*
       * The map names tiles whose pixels never reached the host image: the
       * CPU path sends the region instead, and the previous image stays as
       * it was, or the next comparison would find nothing to send.
       */
   }
   // Receives the caller's original arguments and starts afresh, even if the GPU attempt already
   // wrote to the map.
   QELRenderOps_GenericGetChangeMap(&glRenderOps, prev, cur, region, kind, map, mapLength,
                                    written, pixels, unused, pitch);
}


int32_t
GLManager_CreateContext(uint32_t flag)
{
   // The id is taken from the pool first because the context is created under it.
   uint32_t id = QELRenderOps_AllocSurfaceId(&glManager.contextIds);
   GLContextMux_CreateContext(id, (uint8_t)flag);
   return (int32_t)id;
}


int32_t
GLManager_DestroyContext(uint32_t cid)
{
   // The context goes before its id is freed; otherwise the pool could hand the id out again while
   // the old context still existed.
   GLContextMux_DestroyContext(cid);
   QELRenderOps_FreeSurfaceId(&glManager.contextIds, cid);
   return 0;
}


uint32_t
GLManager_GetSurfaceDimension(uint32_t sid)
{
   return GLOpsSurface(sid)->dimension;
}


void
GLManager_DestroyShader(uint32_t shaderId)
{
   GLShader *shader = glManager.shaders[shaderId + 1];
   if (shader == nullptr) {
      /* Unbound stages hold null too: nothing of theirs is this shader's. */
      return;
   }
   bool cleared = false;
   // The loop variable is a reference so that the assignment reaches the table. It does not stop
   // at the first match, as one shader may be bound in several entries.
   for (GLShader *&bound : glManager.boundShaders) {
      if (bound == shader) {
         bound = nullptr;
         cleared = true;
      }
   }
   if (cleared) {
      // Shaders are marked for rebinding only if something was unbound. Destroying an unbound
      // shader leaves the draw state as it was.
      glManager.dirtyState.flags |= SHIM3D_DIRTY_SHADERS;
      glManager.dirtyState.stageMask = 0xFF;
   }
   // By now no binding points at the shader. Its contents are torn down first, then the structure
   // is freed, then the slot is cleared so the id can be defined again.
   GLShader_DestroyShader(shader);
   QELMemMgr_Free(QELMemKind_GLShader, shader);
   glManager.shaders[shaderId + 1] = nullptr;
}


void
GLManager_GetCaps(Shim3DCaps *caps)
{
   uint8_t *flags = (uint8_t *)caps;
   static const uint8_t firstNine[9] = {0, 1, 1, 1, 1, 0, 0, 0, 0};
   // The flags are written by byte position, so reordering the leading fields of Shim3DCaps would
   // silently change what is reported. Byte 9 is not written, so the caller must have set it
   // beforehand.
   memcpy(flags, firstNine, sizeof firstNine);
   /* The tenth is Shim3D's own default. */
   flags[10] = 1;
   flags[11] = 0;   /* GL takes URGO, not SPIR-V */
   caps->maxAliasedLineWidth = glManager.lineWidthLimit;
   caps->maxSmoothLineWidth = glManager.lineWidthLimit2;
}


void
GLManager_DestroySurface(uint32_t sid)
{
   GLSurface_Destroy(GLOpsSurface(sid));
   // The destroyed surface may be among the current render targets, so they are marked to be set
   // up again.
   glManager.dirtyState.flags |= SHIM3D_DIRTY_RENDER_TARGETS;
   glManager.surfaces[sid + 1] = nullptr;
}


// Stores the value on the CPU side and makes no GL call. GLManager_CopyStructureCount and
// GLManager_ReadUAViewCounter prefer this value to the counter buffer, except for 0xFFFFFFFF,
// which sends them to the buffer.
void
GLManager_SetUAViewCounter(void *view, uint32_t value)
{
   ((GLTextureView *)view)->counterValue = value;
}


bool
GLManager_DefineShader(uint32_t stage, uint32_t shaderId, const uint32_t *program,
                       const void *scan)
{
   /* A live id is redefined: the old shader goes first, unbinding it where bound. */
   if (glManager.shaders[shaderId + 1] != nullptr) {
      GLManager_DestroyShader(shaderId);
   }
   GLShader *shader = (GLShader *)QELMemMgr_Calloc(QELMemKind_GLShader, 1, sizeof *shader);
   // Registered before translation, so the slot stays occupied even if translation fails;
   // GLManager_DestroyShader or a redefinition then cleans it up.
   glManager.shaders[shaderId + 1] = shader;
   return GLShader_TranslateURGO(shader, stage, program, (const SM4Signatures *)scan);
}


void *
GLManager_DefineView(const Shim3DViewDesc *desc)
{
   const uint32_t *w = desc->words;
   uint32_t format = desc->format;
   uint32_t uavFlags = 0, initialCount = 0, resourceFlags = 0;
   uint8_t snorm = 0, dsFlags = 0;
   // Words 0 to 5 are passed on alike for every kind. What differs is word 6 and the format, and
   // values that do not apply to the kind stay zero.
   switch (desc->kind) {
   case SHIM3D_VIEW_SR:
      if (desc->dimension == SHIM3D_DIM_BUFFEREX) {
         resourceFlags = w[6];
      }
      break;
   case SHIM3D_VIEW_RT:
      // The render-target format may be replaced by another one, with snorm recording what the
      // view must remember about the original.
      format = GLManagerUtil_RenderTargetFormat(format, &snorm);
      break;
   case SHIM3D_VIEW_DS:
      dsFlags = (uint8_t)w[6];
      break;
   // Any kind not named above is handled as an unordered-access view, with its flags in word 6 and
   // its starting count in the last field.
   default:
      uavFlags = w[6];
      initialCount = desc->last;
      break;
   }
   return GLTextureView_CreateEx(desc->kind, desc->sid, format, desc->dimension, w[0], w[1], w[2],
                                 w[3], w[4], w[5], uavFlags, initialCount, snorm, dsFlags,
                                 resourceFlags);
}


void
GLManager_CopyStructureCount(void *view, uint32_t dstSid, uint32_t dstOffset)
{
   GLTextureView *v = (GLTextureView *)view;
   GLSurface *dst = GLOpsSurface(dstSid);
   // A value set from the CPU is still pending, so it is written directly; a stored 5 puts the
   // four bytes of 5 at dstOffset. 0xFFFFFFFF means the count is in the GPU buffer.
   if (v->counterValue != 0xFFFFFFFFu) {
      uint32_t value = v->counterValue;
      if (KESH_HAS(GL_ARB_direct_state_access)) {
         kesh_glNamedBufferSubData(dst->glName, dstOffset, 4, &value);
      } else {
         // Without direct state access the buffer must be bound first. The copy target is used so
         // that the bindings draws depend on are not disturbed.
         GLState_BindBuffer(GLBUF_COPY_WRITE, dst->glName);
         kesh_glBufferSubData(GL_COPY_WRITE_BUFFER, dstOffset, 4, &value);
      }
      return;
   }
   if (KESH_HAS(GL_ARB_direct_state_access)) {
      // The four-byte count is copied between buffers by GL, so the CPU does not have to wait for
      // its value.
      kesh_glCopyNamedBufferSubData(v->counterBuffer, dst->glName, 0, dstOffset, 4);
   } else {
      GLState_BindBuffer(GLBUF_COPY_READ, v->counterBuffer);
      GLState_BindBuffer(GLBUF_COPY_WRITE, dst->glName);
      kesh_glCopyBufferSubData(GL_COPY_READ_BUFFER, GL_COPY_WRITE_BUFFER, 0, dstOffset, 4);
   }
}


uint32_t
GLManager_ReadUAViewCounter(void *view)
{
   GLTextureView *v = (GLTextureView *)view;
   if (v->counterValue != 0xFFFFFFFFu) {
      return v->counterValue;
   }
   // Stays zero if the mapping fails, so the caller then sees a count of 0.
   uint32_t value = 0;
   const void *p;
   if (KESH_HAS(GL_ARB_direct_state_access)) {
      // Mapping for reading waits until GL has finished earlier writes to the buffer, so this call
      // can stall, unlike the copy above.
      p = kesh_glMapNamedBufferRange(v->counterBuffer, 0, 4, GL_MAP_READ_BIT);
      if (p != nullptr) {
         // The value is copied out now because the pointer is no longer valid after the unmap.
         memcpy(&value, p, sizeof value);
      }
      kesh_glUnmapNamedBuffer(v->counterBuffer);
   } else {
      GLState_BindBuffer(GLBUF_ATOMIC_COUNTER, v->counterBuffer);
      p = kesh_glMapBufferRange(GL_ATOMIC_COUNTER_BUFFER, 0, 4, GL_MAP_READ_BIT);
      if (p != nullptr) {
         memcpy(&value, p, sizeof value);
      }
      // Unmaps whatever is bound to this target, so nothing between the bind and here may change
      // the binding.
      kesh_glUnmapBuffer(GL_ATOMIC_COUNTER_BUFFER);
   }
   return value;
}
