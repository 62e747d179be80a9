/*
 * GLTextureView.cpp --
 *
 *    Texture views of GL surfaces. A view costs nothing when it covers
 *    the whole resource in a compatible format; otherwise it shares the
 *    surface's storage through a GL texture view, or owns a copy texture
 *    that is brought up to date lazily from per-subresource generation
 *    counts; buffer views own a buffer texture.
 */
#include "GLTextureView.h"
#include "GLTexels.h"

#include <string.h>

#include "cityhash.h"
#include "log.h"
#include "lrucache.h"
#include "qelMemMgr.h"
#include "vm_assert.h"

namespace {

// GL delivers a sampled stencil value in red, whereas the X24_G8 and X32_G8X24 formats promise it
// in green. The table therefore feeds the shader's green from the texture's red, and its red from
// the texture's green.
const uint32_t kStencilSwizzle[4] = {GL_GREEN, GL_RED, GL_BLUE, GL_ALPHA};
// Exchanges red and blue, for the views that GLTextureView_NeedsSRGBSwap picks out.
const uint32_t kSRGBSwapSwizzle[4] = {GL_BLUE, GL_GREEN, GL_RED, GL_ALPHA};

// Size of a level along one axis, never below 1: a width of 5 gives 2 at mip 1, and 1 at mip 3,
// where the shift yields 0. The test against 32 is needed because shifting a 32-bit value by 32 or
// more is undefined in C++, and GLTextureView_CreateEx calls this before it has checked the mip.
uint32_t
GLTextureViewExtent(uint32_t v, uint32_t mip)
{
   v = mip < 32 ? v >> mip : 0;
   return v == 0 ? 1 : v;
}


// Size of the per-subresource arrays. Every level reserves the full depth even though a 3D surface
// has fewer slices further down, which keeps the stride between levels constant. Four levels of a
// 64-deep volume take 256 entries.
uint64_t
GLTextureViewSubresourceCount(const GLSurface *s)
{
   return (uint64_t)s->numMipLevels * s->arraySize * (s->depth == 0 ? 1 : s->depth);
}


// Entries run layer by layer within a level, then level by level. With 6 layers, mip 2, layer 3 is
// entry 2 * 6 + 3 = 15; with a depth of 16, mip 1, slice 5 is entry 21. The layer is not checked,
// and one that is too large lands in the next level's entries.
uint64_t
GLTextureViewIndex(const GLSurface *s, uint32_t mip, uint32_t layer)
{
   uint64_t depth = s->depth == 0 ? 1 : s->depth;
   return (uint64_t)mip * depth * s->arraySize + layer;
}


// A sample count of 1 still counts as multisampled, since only 0 means a plain texture.
// GLTextureView_CreateCopySurface relies on this when it makes a one-sample copy.
bool
GLTextureViewMultisampled(const GLSurface *s)
{
   return (s->storageFlags & STORAGE_TEXTURE) != 0 && s->sampleCount != 0;
}


/* The target a surface's whole texture is bound under. */
uint32_t
GLTextureViewSurfaceTarget(const GLSurface *s)
{
   // Tested before the dimension, which still says 3D for such a surface although its GL texture
   // is a 2D array. Binding it under the 3D target would be a GL error.
   if ((s->storageFlags & STORAGE_3D_AS_ARRAY) != 0) {
      return GL_TEXTURE_2D_ARRAY;
   }
   return GLState_TextureTarget(s->dimension, s->arraySize, GLTextureViewMultisampled(s));
}


// One face of a cube seen as a 2D image. GL needs special targets for this, so
// GLTextureView_Target and GLTextureView_GetAttachInfo both ask here first.
bool
GLTextureViewIsCubeFace2D(const GLTextureView *v)
{
   return v->dimension == GLVIEW_DIM_2D && v->layerCount == 1 &&
          v->surface->dimension == GLSURF_DIM_CUBE;
}


/* The uncompressed format a 3D-as-array surface is read through. */
uint32_t
GLTextureViewDecompressedFormat(uint32_t format)
{
   // The replacement keeps the channel count, the sign and the sRGB encoding, so a shader reads
   // the same kind of value as from the compressed texture. A block format that is newly stored as
   // an array has to be added here, because the default case is treated as unreachable.
   switch (format) {
   case SVGA3D_DXT1:
   case SVGA3D_DXT2:
   case SVGA3D_DXT3:
   case SVGA3D_DXT4:
   case SVGA3D_DXT5:
   case SVGA3D_BC1_UNORM:
   case SVGA3D_BC2_UNORM:
   case SVGA3D_BC3_UNORM:
      return SVGA3D_R8G8B8A8_UNORM;
   case SVGA3D_BC1_UNORM_SRGB:
   case SVGA3D_BC2_UNORM_SRGB:
   case SVGA3D_BC3_UNORM_SRGB:
      return SVGA3D_R8G8B8A8_UNORM_SRGB;
   case SVGA3D_ATI1:
   case SVGA3D_BC4_UNORM:
      return SVGA3D_R8_UNORM;
   case SVGA3D_BC4_SNORM:
      return SVGA3D_R8_SNORM;
   case SVGA3D_ATI2:
   case SVGA3D_BC5_UNORM:
      return SVGA3D_R8G8_UNORM;
   case SVGA3D_BC5_SNORM:
      return SVGA3D_R8G8_SNORM;
   default:
      NOT_REACHED();
   }
}


/* First layer and count of the range a level of the view covers in its surface. */
void
GLTextureViewRange(const GLTextureView *v, uint32_t mip, uint32_t *first, uint32_t *count)
{
   const GLSurface *s = v->surface;
   // A shader-resource view of a volume covers every slice of the level, whatever layers it was
   // created with, so its count shrinks with the mip: a depth of 16 gives 4 slices at mip 2. Other
   // views keep one fixed range for all their levels.
   if (v->viewType == GLVIEW_TYPE_SR && s->dimension == GLSURF_DIM_3D) {
      *first = 0;
      *count = GLTextureViewExtent(s->depth, mip);
   } else {
      *first = v->firstLayer;
      *count = v->layerCount;
   }
}


// Generation of the newest contents of entry i, taken from whoever wrote them: the surface's own
// count, or the count in the writing view. The cast is sound only while kind and writer are
// changed together, and the writing view must still exist, which is why
// GLTextureView_ReleaseTracking removes a view from these entries before it is freed.
uint64_t
GLTextureViewWriterGen(const GLSurface *s, uint64_t i)
{
   const GLSurfaceWriter *w = &s->lastWriter[i];
   if (w->kind == GLSURF_WRITER_SURFACE) {
      return s->generation[i];
   }
   return ((const GLTextureView *)w->writer)->copyGeneration[i];
}


void
GLTextureViewEnsureTracking(GLSurface *s)
{
   // Tracking starts when the first copying view of a surface is made, and later calls do nothing.
   // Until then lastWriter is null, and the sync and mark functions return early.
   if (s->lastWriter != nullptr && s->generation != nullptr) {
      return;
   }
   uint64_t n = GLTextureViewSubresourceCount(s);
   s->lastWriter = (GLSurfaceWriter *)QELMemMgr_Calloc(QELMemKind_GLSurface, n,
                                                       sizeof(GLSurfaceWriter));
   s->generation = (uint64_t *)QELMemMgr_Calloc(QELMemKind_GLSurface, n, sizeof(uint64_t));
   for (uint64_t i = 0; i < n; i++) {
      s->lastWriter[i].writer = s;
      s->lastWriter[i].kind = GLSURF_WRITER_SURFACE;
      // Starts at 1, while a view's own counts start at 0 from the zeroed allocation. A new copy
      // is thereby out of date everywhere, and its first refresh fills it.
      s->generation[i] = 1;
   }
}


/*
 * Copies `count` layers of a whole level from one texture into another
 * through the surface copy engine, which picks GL's image copy where the
 * pair allows it and a drawing or transfer copy (decompressing a 3D
 * surface kept as a compressed array, say) where it does not.
 */
void
GLTextureViewCopyImage(GLSurface *src, uint32_t srcLevel, uint32_t srcLayer, GLSurface *dst,
                       uint32_t dstLevel, uint32_t dstLayer, uint32_t width, uint32_t height,
                       uint32_t count)
{
   SVGA3dSize extent = {width, height, 1};
   // The box covers the whole level from the origin with a depth of 1. Layers travel in count, so
   // a depth above 1 here would count them twice.
   SVGA3dCopyBox box = {0, 0, 0, width, height, 1, 0, 0, 0};
   GLSurface_CopySubresource(src, GLSurface_FormatDesc(src->storageFormat), &src->glFormat,
                             GLTextureViewSurfaceTarget(src), dst,
                             GLSurface_FormatDesc(dst->storageFormat), &dst->glFormat,
                             GLTextureViewSurfaceTarget(dst), &extent, srcLayer, dstLayer, count,
                             srcLevel, dstLevel, &box, nullptr);
}


/* The copy texture's layer of a surface layer of absolute mip `mip`. */
uint32_t
GLTextureViewCopyLayer(const GLTextureView *v, uint32_t mip, uint32_t layer)
{
   // Copy textures hold only the view's own layers, starting at 0. If the view covers layers 4 to
   // 7, surface layer 6 is layer 2 of the copy.
   uint32_t first, count;
   GLTextureViewRange(v, mip, &first, &count);
   return layer - first;
}


// Takes the mip and layer in surface terms and turns them into copy terms on the way: level 0 of
// the copy is the view's firstMip. For a view starting at mip 2, surface mip 3 goes to level 1.
void
GLTextureView_CopyFromSurface(GLTextureView *v, uint32_t mip, uint32_t layer, uint32_t count)
{
   const GLSurface *s = v->surface;
   GLSurface *c = v->copySurface;
   GLTextureViewCopyImage(v->surface, mip, layer, c, mip - v->firstMip,
                          GLTextureViewCopyLayer(v, mip, layer),
                          GLTextureViewExtent(s->width, mip), GLTextureViewExtent(s->height, mip),
                          count);
}


// Brings over another view's newer texels straight from its copy texture, without passing through
// the surface, whose storage stays old. Each side subtracts its own start: if `from` begins at mip
// 1 and layer 2, and `v` at mip 0 and layer 0, then mip 2, layer 3 is read from level 1, layer 1
// and written to level 2, layer 3.
void
GLTextureView_CopyFromView(GLTextureView *v, GLTextureView *from, uint32_t mip, uint32_t layer,
                           uint32_t count)
{
   const GLSurface *s = v->surface;
   GLSurface *c = v->copySurface, *fc = from->copySurface;
   GLTextureViewCopyImage(fc, mip - from->firstMip, GLTextureViewCopyLayer(from, mip, layer), c,
                          mip - v->firstMip,
                          GLTextureViewCopyLayer(v, mip, layer),
                          GLTextureViewExtent(s->width, mip), GLTextureViewExtent(s->height, mip),
                          count);
}


void
GLTextureView_CopyToSurface(GLTextureView *v, uint32_t mip, uint32_t layer, uint32_t count)
{
   const GLSurface *s = v->surface;
   GLSurface *c = v->copySurface;
   GLTextureViewCopyImage(c, mip - v->firstMip, GLTextureViewCopyLayer(v, mip, layer),
                          v->surface, mip, layer,
                          GLTextureViewExtent(s->width, mip), GLTextureViewExtent(s->height, mip),
                          count);
}


/* A render-target view of a buffer: its copy is a 1D texture of the whole buffer. */
uint32_t
GLTextureViewBufferTexels(const GLTextureView *v)
{
   // A buffer's width is its size in bytes, so 4096 bytes of a 16-byte format make 256 texels. A
   // remainder too short for a texel is dropped, and a format without a block size gives 0.
   uint32_t bpb = GLSurface_FormatDesc(v->storageFormat)->bytesPerBlock;
   return bpb != 0 ? v->surface->width / bpb : 0;
}


void
GLTextureView_CopyFromBuffer(GLTextureView *v)
{
   uint32_t texels = GLTextureViewBufferTexels(v);
   kesh_glActiveTexture(GL_TEXTURE0);
   kesh_glBindTexture(GL_TEXTURE_1D, v->copySurface->glName);
   kesh_glPixelStorei(GL_UNPACK_ROW_LENGTH, (GLint)texels);
   // With a pixel-unpack buffer bound, the null pointer in the upload below means offset 0 of that
   // buffer, so the texels move without passing through the CPU.
   GLState_BindBuffer(GLBUF_PIXEL_UNPACK, v->surface->glName);
   kesh_glTexSubImage1D(GL_TEXTURE_1D, 0, 0, (GLsizei)texels, v->glFormat.pixelFormat,
                        v->glFormat.pixelType, nullptr);
   // The binding and the row length are global GL state. Left as they are, they would make a later
   // upload from client memory read its pointer as a buffer offset and use this view's row length.
   GLState_BindBuffer(GLBUF_PIXEL_UNPACK, 0);
   kesh_glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}


// The reverse of GLTextureView_CopyFromBuffer. glGetTexImage has no region arguments, so the whole
// copy is written back, into the bound pack buffer from offset 0.
void
GLTextureView_CopyToBuffer(GLTextureView *v)
{
   uint32_t texels = GLTextureViewBufferTexels(v);
   kesh_glActiveTexture(GL_TEXTURE0);
   kesh_glBindTexture(GL_TEXTURE_1D, v->copySurface->glName);
   kesh_glPixelStorei(GL_PACK_ROW_LENGTH, (GLint)texels);
   GLState_BindBuffer(GLBUF_PIXEL_PACK, v->surface->glName);
   kesh_glGetTexImage(GL_TEXTURE_1D, 0, v->glFormat.pixelFormat, v->glFormat.pixelType, nullptr);
   GLState_BindBuffer(GLBUF_PIXEL_PACK, 0);
   kesh_glPixelStorei(GL_PACK_ROW_LENGTH, 0);
}


/* Brings the copy texture's level up to date, one copy per run of one writer. */
void
GLTextureView_RefreshCopy(GLTextureView *v, uint32_t level)
{
   GLSurface *s = v->surface;
   uint32_t mip = level + v->firstMip;
   uint32_t first, count;
   GLTextureViewRange(v, mip, &first, &count);
   if (s->dimension == GLSURF_DIM_BUFFER) {
      // A buffer is one subresource, so entry 0 alone decides whether the copy is current.
      const GLSurfaceWriter *w = &s->lastWriter[0];
      uint64_t gen = GLTextureViewWriterGen(s, 0);
      if (v->copyGeneration[0] == gen) {
         return;
      }
      v->copyGeneration[0] = gen;
      // This cannot be the view itself: when the view is the last writer, the newest generation is
      // its own count, and the comparison above has already returned.
      if (w->kind == GLSURF_WRITER_VIEW) {
         GLTextureView *from = (GLTextureView *)w->writer;
         GLTextureViewCopyImage(from->copySurface, 0, 0, v->copySurface, 0, 0,
                                GLTextureViewBufferTexels(v), 1, 1);
      } else {
         GLTextureView_CopyFromBuffer(v);
      }
      return;
   }
   if ((s->storageFlags & STORAGE_3D_VTC) != 0) {
      // Such a surface is refreshed a whole level at a time. The first slice's generation decides,
      // a single copy moves all the slices, and each slice's count is then recorded so that the
      // level compares as current next time.
      uint64_t i = GLTextureViewIndex(s, mip, first);
      uint64_t gen = GLTextureViewWriterGen(s, i);
      if (v->copyGeneration[i] != gen) {
         for (uint32_t l = first; l < first + count; l++) {
            uint64_t j = GLTextureViewIndex(s, mip, l);
            v->copyGeneration[j] = GLTextureViewWriterGen(s, j);
         }
         GLTextureView_CopyFromSurface(v, mip, first, count);
      }
      return;
   }
   uint32_t l = first, end = first + count;
   while (l < end) {
      uint64_t i = GLTextureViewIndex(s, mip, l);
      if (v->copyGeneration[i] == GLTextureViewWriterGen(s, i)) {
         l++;
         continue;
      }
      void *writer = s->lastWriter[i].writer;
      uint32_t runStart = l;
      // Collects neighbouring layers that are stale and have the same writer, so that one copy
      // serves them all. Suppose the surface wrote layers 0 and 1, layer 2 is current and view B
      // wrote layer 3: the result is a copy of two layers from the surface and a copy of one layer
      // from B. The first pass always accepts layer l, as it was just found stale, so the outer
      // loop advances.
      while (l < end) {
         uint64_t j = GLTextureViewIndex(s, mip, l);
         uint64_t gen = GLTextureViewWriterGen(s, j);
         if (s->lastWriter[j].writer != writer || v->copyGeneration[j] == gen) {
            break;
         }
         // Records the generation the layer will have once the copy below is made. Without it, the
         // layer would be copied again at every refresh.
         v->copyGeneration[j] = gen;
         l++;
      }
      if (writer == s) {
         GLTextureView_CopyFromSurface(v, mip, runStart, l - runStart);
      } else {
         GLTextureView_CopyFromView(v, (GLTextureView *)writer, mip, runStart, l - runStart);
      }
   }
}


/* A shader-resource view that reads the stencil of a depth-stencil format. */
bool
GLTextureViewIsStencil(const GLTextureView *v)
{
   // All the conditions are needed: a depth-stencil texture is sampled as depth unless stencil
   // texturing is available and one of the two stencil formats was requested.
   return glManager.hasStencilTexturing && v->viewType == GLVIEW_TYPE_SR &&
          v->glFormat.pixelFormat == GL_DEPTH_STENCIL &&
          (v->requestedFormat == SVGA3D_X24_G8_UINT ||
           v->requestedFormat == SVGA3D_X32_G8X24_UINT);
}


// Mode 0 keeps the surface's sample count. GLTextureView_MultiViewAdd passes 1 to get a
// single-sampled copy, or 2 to get a multisampled copy with one sample.
void
GLTextureView_CreateCopySurface(GLTextureView *v, uint32_t mode)
{
   GLSurface *s = v->surface;
   GLTextureViewEnsureTracking(s);
   // Sized and indexed like the surface's arrays, and not by the view's own range. One index from
   // GLTextureViewIndex then serves the surface and all of its views, and counts can be compared
   // directly.
   v->copyGeneration = (uint64_t *)QELMemMgr_Calloc(
      QELMemKind_GLTextureView, GLTextureViewSubresourceCount(s), sizeof(uint64_t));
   // Level 0 of the copy stands for firstMip, so its size is that level's size: a 256-wide surface
   // seen from mip 2 gets a copy 64 wide.
   uint32_t width = GLTextureViewExtent(s->width, v->firstMip);
   uint32_t height = GLTextureViewExtent(s->height, v->firstMip);
   uint32_t depth = 1, layers = v->layerCount, dimension = v->dimension;
   uint32_t mips = v->mipCount;
   if (s->dimension == GLSURF_DIM_BUFFER) {
      dimension = GLVIEW_DIM_1D;
      width = GLTextureViewBufferTexels(v);
      height = depth = layers = mips = 1;
   }
   // Slices become the texture's depth, and the layer count drops to 1. A render-target view
   // stores just the slices it draws to, while other views take the full depth of their first
   // level: 8 slices for a depth of 16 seen from mip 1.
   if (dimension == GLVIEW_DIM_3D) {
      depth = v->viewType == GLVIEW_TYPE_RT ? v->layerCount
                                            : GLTextureViewExtent(s->depth, v->firstMip);
      layers = 1;
   }
   uint32_t misc = s->miscFlags, samples = GLTextureViewMultisampled(s) ? s->sampleCount : 0;
   if (mode == 1) {
      misc &= ~GLSURF_MISC_MULTISAMPLE;
      samples = 0;
   } else if (mode == 2) {
      misc |= GLSURF_MISC_MULTISAMPLE;
      samples = 1;
   }
   // Chroma has half the resolution of luma in both directions. Rounding up keeps the last odd
   // column and row: 5 by 3 luma texels give 3 by 2 chroma texels.
   if (s->format == SVGA3D_NV12 && v->requestedFormat == SVGA3D_R8G8_UINT) {
      width = (width + 1) / 2;
      height = (height + 1) / 2;
   }
   v->copySurface = GLSurface_CreateSurface(GLSURFACE_INTERNAL_ID, v->storageFormat, dimension,
                                            s->usage, s->bindFlags, misc, mips, samples,
                                            GLTextureViewMultisampled(s) ? s->sampleQuality : 0,
                                            width, height, depth, layers, 0);
   VERIFY(v->copySurface != nullptr);
   /*
    * The copy texture is stored in the surface's depth-stencil format, which
    * samples depth; a stencil view must sample its stencil instead, in the
    * same channel a texture view of it gives (a child made for another
    * target reads through this texture alone).
    */
   if (GLTextureViewIsStencil(v)) {
      uint32_t target = GLTextureViewSurfaceTarget(v->copySurface);
      kesh_glActiveTexture(GL_TEXTURE0);
      kesh_glBindTexture(target, v->copySurface->glName);
      v->glFormat.swizzle = kStencilSwizzle;
      GLSurfaceTexture_SetDefaultParams(target, 0, mips, v->requestedFormat, kStencilSwizzle);
   }
}


/* The view's format fits the surface well enough to read its texture as is. */
bool
GLTextureViewFormatFits(const GLTextureView *v)
{
   // A yes means that no new GL object is made and the surface's texture is used directly. For
   // NV12, the two-channel format fits because the bind and attach functions then hand out the
   // separate chroma texture.
   const GLSurface *s = v->surface;
   uint32_t f = v->storageFormat;
   if (s->format == SVGA3D_NV12 &&
       (f == SVGA3D_NV12 || f == SVGA3D_R8G8_UNORM || f == SVGA3D_R8_UNORM)) {
      return true;
   }
   if (s->format == SVGA3D_YUY2 &&
       (f == SVGA3D_YUY2 || f == SVGA3D_R8G8B8A8_UNORM || f == SVGA3D_R8G8_B8G8_UNORM)) {
      return true;
   }
   if (s->format == SVGA3D_AYUV && f == SVGA3D_R8G8B8A8_UNORM) {
      return true;
   }
   if (f == s->storageFormat || f == s->format) {
      return true;
   }
   const SVGA3dSurfaceDesc *a = GLSurface_FormatDesc(f);
   const SVGA3dSurfaceDesc *b = GLSurface_FormatDesc(s->storageFormat);
   // Nothing reinterprets the texels on this path, so compatible layouts are not enough. The GL
   // internal formats must also be equal, or the shader would read the values in the surface's
   // format and not in the view's.
   return s->format != SVGA3D_BUFFER && SVGA3dSurface_FormatsCompatible(a, b) &&
          ((a->blockDesc ^ b->blockDesc) & ~(0x10000u | 0x40000u | 0x100000u)) == 0 &&
          v->glFormat.internalFormat == s->glFormat.internalFormat;
}


/* The range lets a fitting view use the surface texture. */
bool
GLTextureViewRangeFits(const GLTextureView *v)
{
   // Shader reads see the bound texture as a whole, so such a view must cover all layers and
   // levels. An attachment or image binding names its own level and layer, which is why the other
   // types pass with one layer or with all of them. Two layers of a six-layer array fit neither
   // way.
   const GLSurface *s = v->surface;
   bool sr = v->viewType == GLVIEW_TYPE_SR;
   bool fullMips = v->firstMip == 0 && v->mipCount == s->numMipLevels;
   bool oneOrAll = v->layerCount == 1 || v->layerCount == s->arraySize;
   switch (v->dimension) {
   case GLVIEW_DIM_1D:
   case GLVIEW_DIM_2D:
      // The surface texture of a cube is bound under the cube target, so a shader that expects a
      // 2D texture cannot read it.
      if (s->dimension == GLSURF_DIM_CUBE) {
         return !sr && oneOrAll;
      }
      return sr ? v->layerCount == s->arraySize && fullMips : oneOrAll;
   case GLVIEW_DIM_3D: {
      uint32_t slices = GLTextureViewExtent(s->depth, v->firstMip);
      // One slice can be attached by number, hence the looser test for views that are not sampled.
      if (v->layerCount == 1) {
         return !sr || fullMips;
      }
      switch (v->viewType) {
      case GLVIEW_TYPE_RT:
         return v->firstLayer == 0 && v->layerCount == slices;
      case GLVIEW_TYPE_SR:
         return fullMips;
      default:
         /* The UAV binding takes the whole level and the program the view's slices. */
         return true;
      }
   }
   case GLVIEW_DIM_CUBE:
      return v->firstLayer == 0 && v->layerCount == s->arraySize && (!sr || fullMips);
   default:
      NOT_REACHED();
   }
}


// Picks out the cases that glTextureView cannot serve; the order of the tests does not matter.
// Depth and colour formats never share a view class, and neither do depth formats of different
// sizes, so those pairs need converted texels in a texture of their own.
bool
GLTextureViewNeedsCopy(const GLTextureView *v)
{
   const GLSurface *s = v->surface;
   uint32_t f = v->storageFormat, sf = s->storageFormat;
   if (v->viewType == GLVIEW_TYPE_SR &&
       ((f == SVGA3D_R32_FLOAT && sf == SVGA3D_D32_FLOAT) ||
        (f == SVGA3D_D32_FLOAT && sf == SVGA3D_R32_FLOAT))) {
      return true;
   }
   if (f == SVGA3D_Z_D32 &&
       (sf == SVGA3D_Z_D16 || sf == SVGA3D_Z_DF16 || sf == SVGA3D_D16_UNORM)) {
      return true;
   }
   // glTextureView accepts only textures with immutable storage as its source.
   if ((s->storageFlags & STORAGE_3D_AS_ARRAY) != 0 || !KESH_HAS(GL_ARB_texture_view) ||
       !s->immutableStorage) {
      return true;
   }
   // GL views of a 3D texture span its whole depth, so a render target made of some of the slices
   // has to draw into a copy.
   if (v->viewType == GLVIEW_TYPE_RT && v->dimension == GLVIEW_DIM_3D &&
       (v->firstLayer != 0 || v->layerCount != GLTextureViewExtent(s->depth, v->firstMip))) {
      return true;
   }
   return false;
}


void
GLTextureViewMakeGLView(GLTextureView *v, bool stencil)
{
   GLSurface *s = v->surface;
   uint32_t target = GLTextureView_Target(v);
   uint32_t firstLayer = v->firstLayer, layerCount = v->layerCount;
   // For a 3D target, GL demands a first layer of 0 and a layer count of 1, since slices are not
   // layers.
   if (v->dimension == GLVIEW_DIM_3D) {
      firstLayer = 0;
      layerCount = 1;
   }
   GLuint name = 0;
   kesh_glGenTextures(1, &name);
   if (name == 0) {
      Log_Info("%s: Failed to allocate GL texture object.\n", "GLTextureView_CreateEx");
      return;
   }
   uint32_t source = s->glName;
   // NV12 keeps chroma in a second texture, and this request wants that one.
   if (s->format == SVGA3D_NV12 && v->requestedFormat == SVGA3D_R8G8_UINT) {
      source = s->chromaName;
   }
   // Must come before the name is first bound, because glTextureView takes only a name that has no
   // target yet. In the new texture, levels count from 0 at firstMip.
   kesh_glTextureView(name, target, source, v->glFormat.internalFormat, v->firstMip, v->mipCount,
                      firstLayer, layerCount);
   // Set before the swizzle is chosen: GLTextureView_NeedsSRGBSwap answers false for a view
   // without a texture of its own.
   v->glName = name;
   kesh_glActiveTexture(GL_TEXTURE0);
   kesh_glBindTexture(target, name);
   const uint32_t *swizzle = v->glFormat.swizzle;
   if (GLTextureView_NeedsSRGBSwap(v)) {
      swizzle = kSRGBSwapSwizzle;
   }
   if (stencil) {
      swizzle = kStencilSwizzle;
   }
   v->glFormat.swizzle = swizzle;
   GLSurfaceTexture_SetDefaultParams(target, 0, v->mipCount,
                                     stencil ? v->requestedFormat : v->storageFormat, swizzle);
}


void
GLTextureViewMakeBufferView(GLTextureView *v, uint32_t format, uint32_t uavFlags,
                            uint32_t initialCount, uint32_t resourceFlags)
{
   GLSurface *s = v->surface;
   GLSurfaceFormatDesc plain;
   GLManagerUtil_SurfaceFormatToGL(format, GLFMT_VARIANT_PLAIN, &plain);
   v->plainInternalFormat = plain.internalFormat;
   if (v->viewType == GLVIEW_TYPE_SR || v->viewType == GLVIEW_TYPE_RT) {
      GLManagerUtil_SurfaceFormatToGL(format, GLFMT_VARIANT_BUFFER, &v->glFormat);
      // Shader and render views use the texel layout that a buffer texture can hold, which may
      // differ from the requested format. The element size further down must therefore come from
      // storageFormat.
      v->storageFormat = GLManagerUtil_BufferTextureFormat(format);
   } else if (format == SVGA3D_BUFFER) {
      /* A structured view names no texel format: its image holds the buffer's words. */
      GLManagerUtil_SurfaceFormatToGL(SVGA3D_R32_UINT, GLFMT_VARIANT_PLAIN, &v->glFormat);
      v->plainInternalFormat = v->glFormat.internalFormat;
      v->storageFormat = SVGA3D_R32_UINT;
   } else {
      v->glFormat = plain;
      v->storageFormat = format;
   }
   v->mipCount = v->layerCount = 1;
   GLuint name = 0;
   kesh_glGenTextures(1, &name);
   if (name == 0) {
      Log_Info("%s: Failed to allocate GL texture view name.\n", "GLTextureView_CreateEx");
   }
   v->glName = name;
   uint32_t target = GLState_TextureTarget(GLVIEW_DIM_BUFFER, 1, false);
   kesh_glActiveTexture(GL_TEXTURE0);
   kesh_glBindTexture(target, name);

   // Depending on the kind of buffer, elements are counted in structure strides, 4-byte words or
   // texels. The bit selects the matching flag in bufferOffsetDims, and 7 also marks the typed
   // case for the first element computed at the end.
   uint32_t elementSize, bit;
   if ((s->miscFlags & GLSURF_MISC_BUFFER_STRUCTURED) != 0) {
      elementSize = s->structureStride;
      bit = 12;
   } else if (((uavFlags | resourceFlags) & GLVIEW_UAV_RAW) != 0) {
      elementSize = 4;
      bit = 11;
   } else {
      elementSize = GLSurface_FormatDesc(v->storageFormat)->bytesPerBlock;
      bit = 7;
   }
   // Keeps the remainder and division below from dividing by zero.
   if (elementSize == 0) {
      elementSize = 1;
   }
   v->shaderAddsOffset = (glManager.bufferOffsetDims >> bit) & 1;
   uint64_t bufferSize = s->width;
   uint64_t used = (uint64_t)v->numElements * elementSize;
   if (used < bufferSize) {
      v->partialRange = 1;
      uint64_t offset = (uint64_t)v->firstElement * elementSize;
      // Holds the part of the offset that the binding does not cover and the shader has to add. It
      // starts as the whole offset and shrinks only when the binding itself can begin near the
      // range.
      uint64_t shift = offset;
      if (KESH_HAS(GL_ARB_texture_buffer_range)) {
         uint64_t align = glManager.textureBufferOffsetAlignment > 0
                             ? (uint64_t)glManager.textureBufferOffsetAlignment
                             : 1;
         uint64_t r = offset % align;
         // GL wants an aligned start, so the binding begins at the aligned offset below. Take
         // 16-byte elements, first element 25 and alignment 256: the offset is 400, the binding
         // starts at 256, and the remaining 144 bytes are 9 elements. If the remainder is no whole
         // number of elements, as with 12-byte elements from element 30 (offset 360, remainder
         // 104), the binding starts at 0 and the shader skips all 360 bytes.
         if (r % elementSize == 0) {
            kesh_glTexBufferRange(target, v->glFormat.internalFormat, s->glName,
                                  (GLintptr)(offset - r), (GLsizeiptr)(r + used));
            shift = r;
         } else {
            kesh_glTexBufferRange(target, v->glFormat.internalFormat, s->glName, 0,
                                  (GLsizeiptr)(offset + used));
         }
      } else {
         kesh_glTexBuffer(target, v->glFormat.internalFormat, s->glName);
      }
      // Typed buffers are indexed by texel, raw and structured ones by 32-bit word. The 360 bytes
      // of a structured buffer with a 12-byte stride thus become 90.
      v->shaderFirstElement = (uint32_t)(bit == 7 ? shift / elementSize : shift / 4);
   } else {
      kesh_glTexBuffer(target, v->glFormat.internalFormat, s->glName);
   }
   v->counterValue = 0xFFFFFFFFu;
   if ((uavFlags & (GLVIEW_UAV_APPEND | GLVIEW_UAV_COUNTER)) == 0) {
      return;
   }
   // Earlier GL errors are dealt with first, since the glGetError below would otherwise blame them
   // on the counter.
   GLManagerUtil_CheckError();
   // All ones means that the caller gave no starting value, and the counter then begins at 0.
   uint32_t start = initialCount == 0xFFFFFFFFu ? 0 : initialCount;
   /* Through the shadowed bindings, which must go on telling what GL has bound. */
   uint32_t counter = GLState_GenBuffer();
   if (counter != 0) {
      GLState_DefineBuffer(GLBUF_ATOMIC_COUNTER, counter, 4, &start, GL_DYNAMIC_DRAW);
      if (kesh_glGetError() != GL_NO_ERROR) {
         // The name is passed by address, and the test that follows notices this failure through
         // the name having become 0.
         GLState_DeleteBuffer(&counter);
      }
   }
   if (counter == 0) {
      // A view whose counter is missing gives up its texture as well, so a glName of 0 tells that
      // creation failed.
      if (v->glName != 0) {
         kesh_glDeleteTextures(1, &v->glName);
         v->glName = 0;
      }
      Log_Info("%s: Failed to allocate hidden atomic counter.\n", "CreateCompleteBuffer");
   }
   v->counterBuffer = counter;
}


/* Writes still only in the copy texture go back to the surface before the view goes. */
void
GLTextureView_ReleaseTracking(GLTextureView *v)
{
   GLSurface *s = v->surface;
   if (s->lastWriter != nullptr) {
      // With this quirk the copy back is skipped, but the tracking entries are still handed back
      // to the surface further down.
      bool copyBack = !glManager.quirks.nvidiaGpuFreezingBug;
      for (uint32_t mip = 0; mip < s->numMipLevels; mip++) {
         uint32_t layers = s->dimension == GLSURF_DIM_3D ? GLTextureViewExtent(s->depth, mip)
                                                         : s->arraySize;
         uint32_t l = 0;
         while (l < layers) {
            uint64_t i = GLTextureViewIndex(s, mip, l);
            // A layer is written back only if this view was its last writer and its count is above
            // the surface's. Equal counts mean that the surface already holds these texels.
            if (!copyBack || s->lastWriter[i].writer != v ||
                v->copyGeneration[i] <= s->generation[i]) {
               l++;
               continue;
            }
            uint32_t first = l;
            while (l < layers) {
               uint64_t j = GLTextureViewIndex(s, mip, l);
               if (s->lastWriter[j].writer != v || v->copyGeneration[j] <= s->generation[j]) {
                  break;
               }
               l++;
            }
            GLTextureView_CopyBack(v, mip, first, l - first);
         }
      }
      uint64_t n = GLTextureViewSubresourceCount(s);
      for (uint64_t i = 0; i < n; i++) {
         // The entries must stop pointing at the view in every case, because
         // GLTextureViewWriterGen would otherwise read freed memory at the next sync of this
         // surface.
         if (s->lastWriter[i].writer == v) {
            s->lastWriter[i].writer = s;
            s->lastWriter[i].kind = GLSURF_WRITER_SURFACE;
         }
      }
   }
   QELMemMgr_Free(QELMemKind_GLTextureView, v->copyGeneration);
   v->copyGeneration = nullptr;
}


/* The view cache. */

typedef struct GLViewCacheKey {
   // The key is hashed as raw bytes, so every byte must be defined. A 64-bit pointer and a 64-bit
   // integer leave no padding, but a smaller field added here could, and equal keys might then
   // hash differently.
   GLSurface *surface;
   uint64_t packed;
} GLViewCacheKey;

LRUCache *gViewCache;

uint64_t
GLViewCacheHash(const void *key)
{
   return CityHash64(key, sizeof(GLViewCacheKey));
}


bool
GLViewCacheEqual(const void *a, const void *b)
{
   const GLViewCacheKey *x = (const GLViewCacheKey *)a, *y = (const GLViewCacheKey *)b;
   return x->surface == y->surface && x->packed == y->packed;
}


// The cache owns both the key and the view, and dropping an entry destroys both. A pointer from
// GLTextureView_GetCached is therefore valid only while its entry stays in the cache and should
// not be kept for long.
void
GLViewCacheFree(void *key, void *value)
{
   if (key != nullptr) {
      QELMemMgr_Free(QELMemKind_GLTextureView, key);
   }
   if (value != nullptr) {
      GLTextureView_Destroy((GLTextureView *)value);
   }
}


// Keys are gathered by value first and removed afterwards, because removal changes the cache being
// walked and frees the stored key. The 128 slots equal the capacity given in
// GLTextureView_CreateCache, and the two must grow together, or some views of a surface would stay
// behind.
struct GLViewCacheMatch {
   GLSurface *surface;
   GLViewCacheKey keys[128];
   uint32_t count;
};


void
GLViewCacheCollect(void *key, void *, void *clientData)
{
   GLViewCacheMatch *m = (GLViewCacheMatch *)clientData;
   const GLViewCacheKey *k = (const GLViewCacheKey *)key;
   if (k != nullptr && k->surface == m->surface && m->count < 128) {
      m->keys[m->count++] = *k;
   }
}

}  // namespace


// Gives the target that goes with the name handed out by GLTextureView_GetBindInfo: that of the
// view's own GL texture, of the surface's texture, or of the copy. The first two share the
// cube-face case.
uint32_t
GLTextureView_Target(const GLTextureView *v)
{
   if (v->glName != 0 || v->copySurface == nullptr) {
      if (GLTextureViewIsCubeFace2D(v)) {
         return GL_TEXTURE_2D;
      }
      if (v->glName != 0) {
         return GLState_TextureTarget(v->dimension, v->layerCount,
                                      GLTextureViewMultisampled(v->surface));
      }
      return GLTextureViewSurfaceTarget(v->surface);
   }
   // Recognises a child from GLTextureView_MultiViewAdd, which stores its target in slot 0 without
   // raising extraCount. In a parent, a filled slot comes with a count of at least 1.
   if (v->extraTargets[0] != 0 && v->extraCount == 0) {
      return v->extraTargets[0];
   }
   return GLTextureViewSurfaceTarget(v->copySurface);
}


// First slice that a program must add when the whole 3D level is bound as an image. A copy already
// starts at the view's first slice, so nothing is added there.
int32_t
GLTextureView_ImageFirstSlice(const GLTextureView *v)
{
   if (v->dimension != GLVIEW_DIM_3D || v->copySurface != nullptr) {
      return 0;
   }
   return (int32_t)v->firstLayer;
}


GLTextureView *
GLTextureView_CreateEx(uint32_t viewType, uint32_t surfaceId, uint32_t format, uint32_t dimension,
                       uint32_t firstMip, uint32_t mipCount, uint32_t firstLayer,
                       uint32_t layerCount, uint32_t firstElement, uint32_t numElements,
                       uint32_t uavFlags, uint32_t initialCount, uint8_t snormAsSint,
                       uint8_t depthStencilFlags, uint32_t resourceFlags)
{
   // The table is indexed by id plus one, so id 0 sits in slot 1. The sum wraps, and an id of
   // 0xFFFFFFFF therefore selects slot 0.
   if (glManager.surfaces == nullptr || surfaceId + 1 >= GLMANAGER_NUM_SURFACES) {
      return nullptr;
   }
   GLSurface *s = glManager.surfaces[surfaceId + 1];
   if (s == nullptr || s->glName == 0) {
      return nullptr;
   }
   bool buffer = dimension == GLVIEW_DIM_BUFFER || dimension == GLVIEW_DIM_BUFFEREX;
   if (!buffer && s->dimension == GLSURF_DIM_BUFFER && viewType != GLVIEW_TYPE_RT) {
      /* Only render targets see a buffer through a texture of its own. */
      return nullptr;
   }
   if (!buffer) {
      /* The bookkeeping arrays are indexed by these ranges: refuse what lies outside. */
      uint32_t layers = s->dimension == GLSURF_DIM_3D ? GLTextureViewExtent(s->depth, firstMip)
                                                      : s->arraySize;
      // The sums are made in 64 bits, since a first layer of 0xFFFFFFFF plus 2 would wrap to 1 and
      // pass. The check also has to precede the casts to 16 bits below, which would hide a value
      // that is too large.
      if (mipCount == 0 || layerCount == 0 || firstMip >= s->numMipLevels ||
          (uint64_t)firstMip + mipCount > s->numMipLevels ||
          (uint64_t)firstLayer + layerCount > layers) {
         return nullptr;
      }
   } else if ((uint64_t)firstElement + numElements == 0) {
      return nullptr;
   }

   GLTextureView *v =
      (GLTextureView *)QELMemMgr_Calloc(QELMemKind_GLTextureView, 1, sizeof(GLTextureView));
   // Keeps the format as the caller gave it, because the code below may replace it. The stencil
   // and chroma cases test this field later.
   v->requestedFormat = format;
   v->viewType = (uint8_t)viewType;
   v->surfaceId = surfaceId;
   v->dimension = (uint8_t)dimension;
   v->surface = s;
   v->firstMip = (uint16_t)firstMip;
   v->mipCount = (uint16_t)mipCount;
   v->firstLayer = (uint16_t)firstLayer;
   v->layerCount = (uint16_t)layerCount;
   v->snormAsSint = snormAsSint;
   if (viewType == GLVIEW_TYPE_DS) {
      v->depthStencilFlags = depthStencilFlags;
   }
   if (viewType == GLVIEW_TYPE_SR) {
      // Reading a depth surface as a colour format of the same size can use the depth texture
      // itself. With the swap, the format equals the stored one and no copy is needed.
      if (format == SVGA3D_R32_FLOAT && s->storageFormat == SVGA3D_D32_FLOAT) {
         format = SVGA3D_D32_FLOAT;
      } else if (format == SVGA3D_R16_UNORM && s->storageFormat == SVGA3D_D16_UNORM) {
         format = SVGA3D_D16_UNORM;
      }
   }
   if (buffer) {
      v->firstElement = firstElement;
      v->numElements = numElements;
      GLTextureViewMakeBufferView(v, format, uavFlags, initialCount, resourceFlags);
      return v;
   }

   bool isDepth = (s->bindFlags & GLSURF_BIND_DS) != 0;
   GLManagerUtil_SurfaceFormatToGL(format, isDepth ? GLFMT_VARIANT_DEPTH : GLFMT_VARIANT_PLAIN,
                                   &v->glFormat);
   v->storageFormat = GLSurface_GetStorageFormat(format, isDepth);

   // Levels finer than the clamp are left out. With 10 levels, a view of all of them and a minLOD
   // of 3.7, the first mip becomes 3 and the count is cut from 10 to 7. A clamp past the end
   // leaves the last level.
   if ((s->miscFlags & GLSURF_MISC_RESOURCE_CLAMP) != 0) {
      uint32_t minLod = s->minLOD > 0.0f ? (uint32_t)s->minLOD : 0;
      if (minLod > v->firstMip) {
         v->firstMip = (uint16_t)(minLod < s->numMipLevels ? minLod : s->numMipLevels - 1);
      }
      if (v->firstMip + v->mipCount > s->numMipLevels) {
         v->mipCount = (uint16_t)(s->numMipLevels - v->firstMip);
      }
   }

   if (s->dimension == GLSURF_DIM_BUFFER) {
      v->firstElement = firstElement;
      v->numElements = numElements;
      v->partialRange =
         (uint64_t)numElements * GLSurface_FormatDesc(v->storageFormat)->bytesPerBlock < s->width;
   } else if ((s->storageFlags & STORAGE_3D_AS_ARRAY) != 0) {
      v->storageFormat = GLTextureViewDecompressedFormat(v->storageFormat);
      GLManagerUtil_SurfaceFormatToGL(v->storageFormat, GLFMT_VARIANT_PLAIN, &v->glFormat);
   } else {
      bool stencil = GLTextureViewIsStencil(v);
      // The cheapest way is tried first: the surface's own texture, then a GL view of its storage,
      // and a copy last. Stencil views skip the first step, since the surface's texture would
      // deliver depth.
      if (!stencil && GLTextureViewFormatFits(v) && GLTextureViewRangeFits(v)) {
         return v;
      }
      if (!GLTextureViewNeedsCopy(v)) {
         GLTextureViewMakeGLView(v, stencil);
         return v;
      }
   }
   GLTextureView_CreateCopySurface(v, 0);
   return v;
}


void
GLTextureView_Destroy(GLTextureView *v)
{
   if (v == nullptr) {
      return;
   }
   // Has to run while the copy texture still exists, because texels not yet in the surface are
   // written back from it.
   if (v->copyGeneration != nullptr) {
      GLTextureView_ReleaseTracking(v);
   }
   if (v->viewType != GLVIEW_TYPE_SR) {
      GLFBO_EvictView(v);
   }
   GLTextureView *child = v->nextChild;
   while (child != nullptr) {
      GLTextureView *next = child->nextChild;
      // Unlinked before the recursive call, which would otherwise walk on to the siblings and free
      // them a second time.
      child->nextChild = nullptr;
      GLTextureView_Destroy(child);
      child = next;
   }
   if (v->extraAdded && v->extraCount != 0) {
      kesh_glDeleteTextures(v->extraCount, v->extraNames);
   }
   if (v->glName != 0) {
      kesh_glDeleteTextures(1, &v->glName);
   }
   GLSurface_Destroy(v->copySurface);
   GLState_DeleteBuffer(&v->counterBuffer);
   // Null is allowed here, as the function returns at once for a view that was never made.
   GLTextureView_Destroy(v->depthAlias);
   GLTextureView_Destroy(v->depth32View);
   QELMemMgr_Free(QELMemKind_GLTextureView, v);
}


// Valid only for a view that owns a copy, since other views have no copyGeneration array. The
// index comes from GLTextureViewIndex.
uint64_t
GLTextureView_WriterGeneration(const GLTextureView *v, uint32_t subresource)
{
   return v->copyGeneration[subresource];
}


void
GLTextureView_CopyBack(GLTextureView *v, uint32_t mip, uint32_t firstLayer, uint32_t count)
{
   GLSurface *s = v->surface;
   if (v->copySurface == nullptr || count == 0) {
      return;
   }
   if (s->dimension == GLSURF_DIM_BUFFER) {
      GLTextureView_CopyToBuffer(v);
   } else {
      GLTextureView_CopyToSurface(v, mip, firstLayer, count);
   }
   // The surface takes over the view's count and does not get a new one, as the texels are the
   // same. If the view is at 5 and the surface at 3, the surface becomes 5, and another view that
   // copied generation 5 stays current.
   if (s->generation != nullptr) {
      for (uint32_t l = firstLayer; l < firstLayer + count; l++) {
         uint64_t i = GLTextureViewIndex(s, mip, l);
         s->generation[i] = v->copyGeneration[i];
      }
   }
}


namespace {

/* The copy of subresource i is newer than anything written before; this view wrote it. */
void
GLTextureView_MarkCopyWritten(GLTextureView *v, uint64_t i)
{
   GLSurface *s = v->surface;
   // Computed before the writer changes, since afterwards the lookup would return this view's own
   // old count. If the surface wrote generation 4, this copy becomes 5, and views still at 4 will
   // fetch from it.
   v->copyGeneration[i] = GLTextureViewWriterGen(s, i) + 1;
   s->lastWriter[i].writer = v;
   s->lastWriter[i].kind = GLSURF_WRITER_VIEW;
}

/* One level of a tracked surface: a copying view refreshes its copy. */
void
GLTextureView_SyncLevel(GLTextureView *v, uint32_t level)
{
   if (v->copySurface == nullptr) {
      GLSurface_SyncMip(v->surface, level + v->firstMip);
   } else {
      GLTextureView_RefreshCopy(v, level);
   }
}

}  // namespace


void
GLTextureView_MarkWritten(GLTextureView *v, uint32_t level)
{
   GLSurface *s = v->surface;
   // Without tracking no view of this surface has a copy, so nothing can be out of date.
   if (s->lastWriter == nullptr || level >= v->mipCount) {
      return;
   }
   uint32_t mip = level + v->firstMip, first, count;
   GLTextureViewRange(v, mip, &first, &count);
   for (uint32_t l = first; l < first + count; l++) {
      if (v->copySurface == nullptr) {
         GLSurface_MarkSubresourceWritten(s, mip, l);
         continue;
      }
      GLTextureView_MarkCopyWritten(v, GLTextureViewIndex(s, mip, l));
   }
}


void
GLTextureView_Sync(GLTextureView *v, bool useAlias)
{
   // Call before the view is read. Depending on the view, it refreshes the copy texture or asks
   // the surface to bring its own storage up to date.
   if (v->surface->lastWriter == nullptr) {
      return;
   }
   if (useAlias && v->storageFormat == SVGA3D_R32_FLOAT) {
      v = GLTextureView_GetDepthAlias(v);
   }
   for (uint32_t level = 0; level < v->mipCount; level++) {
      GLTextureView_SyncLevel(v, level);
   }
}


// Makes the D32_FLOAT twin of the view on first use and keeps it, so that it lives as long as the
// view and is destroyed with it. If it cannot be made, the view itself is returned, and callers
// need no null check; the next call tries again.
GLTextureView *
GLTextureView_GetDepthAlias(GLTextureView *v)
{
   if (v->depthAlias == nullptr) {
      v->depthAlias = GLTextureView_CreateEx(v->viewType, v->surfaceId, SVGA3D_D32_FLOAT,
                                             v->dimension, v->firstMip, v->mipCount,
                                             v->firstLayer, v->layerCount, 0, 0, 0, 0,
                                             v->snormAsSint, 0, 0);
   }
   return v->depthAlias != nullptr ? v->depthAlias : v;
}


void
GLTextureView_GetBindInfo(GLTextureView *v, bool useAlias, uint32_t *target, uint32_t *name,
                          bool *setBaseLevel, uint32_t *baseLevel)
{
   if (useAlias && v->storageFormat == SVGA3D_R32_FLOAT) {
      v = GLTextureView_GetDepthAlias(v);
   }
   const GLSurface *s = v->surface;
   *setBaseLevel = false;
   *baseLevel = 0;
   // Such a texture already begins at the view's first level, so no base level is needed.
   if (v->glName != 0 || v->copySurface != nullptr) {
      *target = GLTextureView_Target(v);
      *name = v->glName != 0 ? v->glName : v->copySurface->glName;
      return;
   }
   *target = GLTextureViewSurfaceTarget(s);
   if ((s->storageFlags & STORAGE_TEXTURE) == 0) {
      *name = 0;
      return;
   }
   *name = s->glName;
   if (s->format == SVGA3D_NV12 && v->storageFormat == SVGA3D_R8G8_UNORM) {
      *name = s->chromaName;
   }
   // The whole surface texture is bound here, so the base level has to keep the sampler away from
   // finer levels. Multisampled textures have a single level, and GL does not accept a nonzero
   // base level for them.
   if (!GLTextureViewMultisampled(s)) {
      *setBaseLevel = true;
      *baseLevel = v->firstMip;
   }
}


void
GLTextureView_FindForTarget(GLTextureView *v, bool useAlias, uint32_t wanted, uint32_t *target,
                            uint32_t *name, bool *setBaseLevel, uint32_t *baseLevel,
                            GLTextureView **childView)
{
   *childView = nullptr;
   // Searches the children first, then the extra GL views, and falls back to the normal binding.
   // The fallback can yield another target than the wanted one, so the caller must use the target
   // it gets back. childView is set only for a child, whose copy has its own generation counts and
   // must be synced on its own.
   if (v->extraAdded && wanted != GLTextureView_Target(v)) {
      for (GLTextureView *c = v->nextChild; c != nullptr; c = c->nextChild) {
         if (c->extraTargets[0] == wanted && c->copySurface != nullptr) {
            *target = wanted;
            *name = c->copySurface->glName;
            *setBaseLevel = false;
            *baseLevel = 0;
            *childView = c;
            return;
         }
      }
      for (uint32_t i = 0; i < v->extraCount; i++) {
         if (v->extraTargets[i] == wanted) {
            *target = wanted;
            *name = v->extraNames[i];
            *setBaseLevel = false;
            *baseLevel = 0;
            return;
         }
      }
   }
   GLTextureView_GetBindInfo(v, useAlias, target, name, setBaseLevel, baseLevel);
}


GLTextureView *
GLTextureView_MultiViewAdd(GLTextureView *v, uint32_t target)
{
   uint32_t own = GLTextureView_Target(v);
   // glTextureView cannot turn a multisampled texture into a plain one or the reverse, so this
   // pair gets a child view with a copy texture of its own.
   if ((own == GL_TEXTURE_2D_MULTISAMPLE && target == GL_TEXTURE_2D) ||
       (own == GL_TEXTURE_2D && target == GL_TEXTURE_2D_MULTISAMPLE)) {
      GLTextureView *c =
         (GLTextureView *)QELMemMgr_Calloc(QELMemKind_GLTextureView, 1, sizeof(GLTextureView));
      *c = *v;
      // After the plain structure copy, both views name the same GL objects and arrays. Everything
      // the parent owns is cleared in the child, or destroying the two would free it twice.
      c->glName = 0;
      c->extraCount = 0;
      c->extraAdded = 0;
      memset(c->extraNames, 0, sizeof c->extraNames);
      memset(c->extraTargets, 0, sizeof c->extraTargets);
      c->extraTargets[0] = target;
      c->nextChild = nullptr;
      c->copySurface = nullptr;
      c->copyGeneration = nullptr;
      c->depthAlias = nullptr;
      c->depth32View = nullptr;
      c->counterBuffer = 0;
      GLTextureView_CreateCopySurface(c, target == GL_TEXTURE_2D ? 1 : 2);
      GLTextureView **tail = &v->nextChild;
      while (*tail != nullptr) {
         tail = &(*tail)->nextChild;
      }
      *tail = c;
      v->extraAdded = 1;
      return c;
   }
   // The flag is set at the first attempt, even one that fails, so a later request for another
   // target ends here. On this path the result is null even when the extra texture is made;
   // GLTextureView_FindForTarget is the way to reach it.
   if (v->extraAdded || v->extraCount >= 4) {
      return nullptr;
   }
   v->extraAdded = 1;
   GLuint name = 0;
   kesh_glGenTextures(1, &name);
   if (name == 0) {
      Log_Info("%s: Failed to allocate GL texture object.\n", "GLTextureView_MultiViewAdd");
      return nullptr;
   }
   uint32_t firstLayer = v->firstLayer, layerCount = v->layerCount;
   // A view with a plain 2D target must have exactly one layer.
   if ((own == GL_TEXTURE_CUBE_MAP || own == GL_TEXTURE_2D_ARRAY) && target == GL_TEXTURE_2D) {
      firstLayer = 0;
      layerCount = 1;
   }
   kesh_glTextureView(name, target, v->surface->glName, v->glFormat.internalFormat, v->firstMip,
                      v->mipCount, firstLayer, layerCount);
   kesh_glActiveTexture(GL_TEXTURE0);
   kesh_glBindTexture(target, name);
   GLSurfaceTexture_SetDefaultParams(target, 0, v->mipCount, v->storageFormat,
                                     v->glFormat.swizzle);
   v->extraNames[v->extraCount] = name;
   v->extraTargets[v->extraCount] = target;
   v->extraCount++;
   return nullptr;
}


void
GLTextureView_BindToUnit(uint32_t unit, GLTextureView *v)
{
   uint32_t target, name, baseLevel;
   bool setBase;
   GLTextureView_GetBindInfo(v, false, &target, &name, &setBase, &baseLevel);
   kesh_glActiveTexture(GL_TEXTURE0 + unit);
   kesh_glBindTexture(target, name);
   // The base level is stored in the texture and not in the unit. Two views of one surface texture
   // with different first mips therefore overwrite each other's setting, and the last one bound
   // counts.
   if (setBase) {
      kesh_glTexParameteri(target, GL_TEXTURE_BASE_LEVEL, (GLint)baseLevel);
   }
}


void
GLTextureView_GetAttachInfo(const GLTextureView *v, uint32_t *name, uint32_t *target,
                            uint32_t *level, uint32_t *layer, uint32_t *layerCount)
{
   const GLSurface *s = v->surface;
   *layerCount = v->layerCount;
   // A texture owned by the view starts at its first mip and layer, so the attachment begins at 0,
   // 0. When the surface's texture is attached, as at the end of this function, level and layer
   // are the absolute ones.
   if (v->glName != 0) {
      *name = v->glName;
      *target = GLTextureView_Target(v);
      *level = 0;
      *layer = 0;
      return;
   }
   if (v->copySurface != nullptr) {
      *name = v->copySurface->glName;
      *target = GLTextureViewSurfaceTarget(v->copySurface);
      *level = 0;
      *layer = 0;
      return;
   }
   *name = (s->storageFlags & STORAGE_TEXTURE) != 0 ? s->glName : 0;
   if (s->format == SVGA3D_NV12 && v->storageFormat == SVGA3D_R8G8_UNORM) {
      *name = s->chromaName;
   }
   *level = v->firstMip;
   *layer = v->firstLayer;
   *target = GLTextureViewIsCubeFace2D(v) ? GLSurface_TextureTarget(s, v->firstLayer)
                                          : GLTextureViewSurfaceTarget(s);
}


// Applies only to views with a GL texture of their own whose format differs from the surface's in
// nothing but sRGB encoding, in either direction. Each of the two formats paired with itself needs
// no swap.
bool
GLTextureView_NeedsSRGBSwap(const GLTextureView *v)
{
   if (!glManager.quirks.buggySRGBView || v->glName == 0) {
      return false;
   }
   uint32_t a = v->surface->glFormat.internalFormat, b = v->glFormat.internalFormat;
   return (a == GL_RGBA8 && b == GL_SRGB8_ALPHA8) || (a == GL_SRGB8_ALPHA8 && b == GL_RGBA8);
}


GLTextureView *
GLTextureView_GetForImage(uint32_t viewType, GLSurface *s, uint32_t face, uint32_t mip,
                          bool wholeLevel, bool chroma)
{
   return GLTextureView_GetCached(viewType, s, face, mip, wholeLevel, chroma, false);
}


GLTextureView *
GLTextureView_GetCached(uint32_t viewType, GLSurface *s, uint32_t face, uint32_t mip,
                        bool wholeLevel, bool chroma, bool srgb)
{
   GLViewCacheKey probe = {s, 0};
   // All faces of a whole-level view share one entry, so the face must not get into the key.
   uint32_t layer = wholeLevel ? 0 : face;
   // Each field has its own bits and is masked to them. View type 1, mip 2 and layer 3 pack to
   // 0x30201, and the three flags sit at bits 32, 48 and 56.
   probe.packed = (uint64_t)(viewType & 0xFF) | (uint64_t)(mip & 0xFF) << 8 |
                  (uint64_t)(layer & 0xFFFF) << 16 | (uint64_t)(wholeLevel ? 1 : 0) << 32 |
                  (uint64_t)(chroma ? 1 : 0) << 48 | (uint64_t)(srgb ? 1 : 0) << 56;
   GLTextureView *v = (GLTextureView *)LRUCache_Lookup(gViewCache, &probe);
   if (v != nullptr) {
      return v;
   }
   // Refused before anything is inserted, so a bad mip leaves no entry behind.
   if (mip >= s->numMipLevels) {
      return nullptr;
   }
   uint32_t count = 1;
   if (wholeLevel) {
      count = s->dimension == GLSURF_DIM_3D ? GLTextureViewExtent(s->depth, mip) : s->arraySize;
   }
   uint32_t dimension = s->dimension == GLSURF_DIM_CUBE ? (uint32_t)GLVIEW_DIM_2D : s->dimension;
   // An sRGB view needs a format of its own and goes through the full creation, which finds the
   // surface by its id. The other kind is filled in by hand with the surface's own texture and
   // makes no GL object.
   if (srgb) {
      v = GLTextureView_CreateEx(viewType, s->id, Shim3D_SRGBFormat(s->storageFormat),
                                 dimension, mip, 1, layer, count, 0, 0, 0, 0, 0, 0, 0);
      if (v == nullptr) {
         return nullptr;
      }
   } else {
      v = (GLTextureView *)QELMemMgr_Calloc(QELMemKind_GLTextureView, 1, sizeof(GLTextureView));
      v->surface = s;
      v->surfaceId = GLSURFACE_INTERNAL_ID;
      v->viewType = (uint8_t)viewType;
      v->dimension = (uint8_t)dimension;
      v->firstMip = (uint16_t)mip;
      v->mipCount = 1;
      v->firstLayer = (uint16_t)layer;
      v->layerCount = (uint16_t)count;
      if (chroma) {
         v->storageFormat = v->requestedFormat = SVGA3D_R8G8_UNORM;
         GLManagerUtil_SurfaceFormatToGL(SVGA3D_R8G8_UNORM, GLFMT_VARIANT_PLAIN, &v->glFormat);
      } else {
         v->storageFormat = s->storageFormat;
         v->requestedFormat = s->format;
         v->glFormat = s->glFormat;
      }
   }
   // The probe lives on the stack, so the cache gets a heap copy, which GLViewCacheFree releases
   // together with the view.
   GLViewCacheKey *key =
      (GLViewCacheKey *)QELMemMgr_Calloc(QELMemKind_GLTextureView, 1, sizeof(GLViewCacheKey));
   *key = probe;
   LRUCache_Insert(gViewCache, key, v);
   return v;
}


// Must be called while the surface still exists, because destroying a view can write texels back
// into it and changes its tracking entries.
void
GLTextureView_EvictSurface(GLSurface *s)
{
   if (gViewCache == nullptr) {
      return;
   }
   GLViewCacheMatch *m =
      (GLViewCacheMatch *)QELMemMgr_Calloc(QELMemKind_GLTransient, 1, sizeof(GLViewCacheMatch));
   m->surface = s;
   LRUCache_ForEach(gViewCache, GLViewCacheCollect, m);
   for (uint32_t i = 0; i < m->count; i++) {
      LRUCache_Remove(gViewCache, &m->keys[i]);
   }
   QELMemMgr_Free(QELMemKind_GLTransient, m);
}


void
GLTextureView_CreateCache(void)
{
   if (gViewCache == nullptr) {
      gViewCache = LRUCache_Create(128, GLViewCacheHash, GLViewCacheEqual, GLViewCacheFree);
   }
   glManager.viewCache = (GLViewCache *)gViewCache;
}


void
GLTextureView_DestroyCache(void)
{
   if (gViewCache != nullptr) {
      // Destroying the cached views deletes GL objects, so the GL context must still be current
      // when this runs.
      LRUCache_Clear(gViewCache);
      LRUCache_Destroy(gViewCache);
      gViewCache = nullptr;
   }
   glManager.viewCache = nullptr;
}
