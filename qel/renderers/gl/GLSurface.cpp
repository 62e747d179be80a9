/*
 * GLSurface.cpp --
 *
 *    Surface records: creation and destruction, the stored format, the
 *    staging layout, size helpers and the per-subresource bookkeeping of
 *    which copy (the surface's own storage or a view's copy texture)
 *    holds the newest contents.
 */
#include "GLSurface.h"
#include "GLTextureView.h"

#include <string.h>

#include "log.h"
#include "qel.h"
#include "qelMemMgr.h"
#include "vm_assert.h"

namespace {

bool
GLSurfaceIsStagingUsage(uint32_t usage)
{
   return usage == GLSURF_USAGE_STAGING || usage == GLSURF_USAGE_STAGING_UPLOAD ||
          usage == GLSURF_USAGE_STAGING_DOWNLOAD || usage == GLSURF_USAGE_STAGING_COPY;
}


/* Bytes of one slice, layer and row of the staging layout at one mip. */
void
GLSurfaceStagingMip(const GLSurface *s, uint32_t mip, GLSurfacePitches *p, uint64_t *layerSize)
{
   // Extents are rounded up to whole blocks of 1 << blockShift texels. A mip of 10 by 6 with shift
   // 2 and 8 bytes per block has 3 by 2 blocks: a row pitch of 24 and a slice pitch of 48. The
   // storage format decides the block size, not the requested one.
   const SVGA3dSurfaceDesc *d = GLSurface_FormatDesc(s->storageFormat);
   uint32_t shift = s->blockShift;
   uint64_t block = 1ull << shift;
   uint64_t w = GLSurface_MipExtent(s->width, mip);
   uint64_t h = GLSurface_MipExtent(s->height, mip);
   uint64_t dep = GLSurface_MipExtent(s->depth, mip);
   p->rowPitch = ((w + block - 1) >> shift) * d->bytesPerBlock;
   p->slicePitch = p->rowPitch * ((h + block - 1) >> shift);
   *layerSize = p->slicePitch * dep;
}


/* The bookkeeping arrays have one entry per (mip, layer, slice). */
uint64_t
GLSurfaceSubresourceCount(const GLSurface *s)
{
   // A depth of 0 counts as 1. Each mip gets the full depth of entries, even though the smaller
   // mips of a 3D surface use fewer.
   return (uint64_t)s->numMipLevels * s->arraySize * (s->depth == 0 ? 1 : s->depth);
}


// Finds the bookkeeping entry of a subresource; `face` is the slice for a 3D surface and the layer
// otherwise. In a 2D array of 6 layers, mip 2 and face 3 give 2 * 1 * 6 + 3 = 15. Out-of-range
// input returns false.
bool
GLSurfaceSubresourceIndex(const GLSurface *s, uint32_t mip, uint32_t face, uint64_t *index)
{
   uint64_t depth = s->depth == 0 ? 1 : s->depth;
   uint64_t faces = s->dimension == GLSURF_DIM_3D ? depth : s->arraySize;
   if (mip >= s->numMipLevels || face >= faces) {
      return false;
   }
   *index = (uint64_t)mip * depth * s->arraySize + face;
   return *index < GLSurfaceSubresourceCount(s);
}


/* Layers (or depth slices) of one mip that the bookkeeping walks. */
uint32_t
GLSurfaceMipLayers(const GLSurface *s, uint32_t mip)
{
   // The slices of a 3D surface shrink with the mip, so the walk stops before the unused entries
   // at the end of that mip's row.
   if (s->dimension == GLSURF_DIM_3D) {
      return GLSurface_MipExtent(s->depth, mip);
   }
   return s->arraySize;
}


// True when a view wrote this subresource last and has a generation the surface has not copied
// back yet. The kind is tested first because `writer` may also point to the surface itself, which
// must not be read as a view.
bool
GLSurfaceIsStale(const GLSurface *s, uint64_t i)
{
   const GLSurfaceWriter *w = &s->lastWriter[i];
   return w->kind == GLSURF_WRITER_VIEW &&
          GLTextureView_WriterGeneration((const GLTextureView *)w->writer, (uint32_t)i) !=
             s->generation[i];
}


/* A staging buffer for a surface that may live in one; false gives the try up. */
bool
GLSurfaceMakeStaging(GLSurface *s)
{
   // The glGetError after the definition decides whether the allocation worked. An error left over
   // from earlier calls would be mistaken for its failure, so errors are checked beforehand.
   GLManagerUtil_CheckError();
   uint64_t size = GLSurface_StagingSize(s, s->numMipLevels);
   if (size > 0x7FFFFFFFull) {
      /* GL takes a signed size; a larger buffer would be defined short. */
      return false;
   }
   GLuint name = GLState_GenBuffer();
   if (name == 0) {
      return false;
   }
   bool upload = s->usage == GLSURF_USAGE_STAGING_UPLOAD;
   s->glName = name;
   s->stagingSize = size;
   // Upload surfaces are sources for pixel transfers to GL, so they use the unpack binding. The
   // other staging usages are read back and use the pack binding.
   s->bindingKind = upload ? GLBUF_PIXEL_UNPACK : GLBUF_PIXEL_PACK;
   s->bufferTarget = upload ? GL_PIXEL_UNPACK_BUFFER : GL_PIXEL_PACK_BUFFER;
   s->storageFlags |= STORAGE_STAGING;
   GLenum hint = upload ? GL_STREAM_DRAW : GL_STREAM_READ;
   GLState_DefineBuffer(s->bindingKind, name, size, nullptr, hint);
   GLenum err = kesh_glGetError();
   if (err == GL_NO_ERROR) {
      return true;
   }
   // Running out of memory ends the program here, since GL leaves its state undefined after that
   // error. Other errors undo the attempt, and the caller goes on to a texture.
   if (err == GL_OUT_OF_MEMORY) {
      Panic("GLRenderer: GL_OUT_OF_MEMORY trying to allocate staging-texture.\n");
   }
   // The staging flag, size and block shift are reset so the record can become a texture surface
   // next.
   GLState_DeleteBuffer(&s->glName);
   s->storageFlags &= ~STORAGE_STAGING;
   s->stagingSize = 0;
   s->blockShift = 0;
   /* The binding row shares its place with the texture's sample count. */
   s->sampleCount = 0;
   return false;
}


/* Whether a staging buffer may stand for the texture; sets blockShift. */
bool
GLSurfaceWantsStaging(GLSurface *s)
{
   if (!GLSurfaceIsStagingUsage(s->usage) || qelGlobals.config.qel_gl_disableStagingTexture) {
      return false;
   }
   if ((s->miscFlags &
        (GLSURF_MISC_AUTOGEN | GLSURF_MISC_MULTISAMPLE | GLSURF_MISC_SHIM_MS)) != 0) {
      return false;
   }
   // The staging layout is computed from the storage format. If the requested format has other
   // block dimensions or another block size, its data would not fit that layout, and a texture is
   // used.
   const SVGA3dSurfaceDesc *req = GLSurface_FormatDesc(s->format);
   const SVGA3dSurfaceDesc *st = GLSurface_FormatDesc(s->storageFormat);
   if (req->blockWidth != st->blockWidth || req->blockHeight != st->blockHeight ||
       req->bytesPerBlock != st->bytesPerBlock) {
      return false;
   }
   // Among block formats, just compressed 4x4 ones qualify, and only when the base width and
   // height are multiples of 4. blockShift 2 then makes the size and offset helpers count in
   // blocks.
   if (st->blockWidth != 1 || st->blockHeight != 1) {
      bool compressed4x4 = (st->blockDesc & SVGA3DBLOCKDESC_COMPRESSION_MASK) != 0 &&
                           st->blockWidth == 4 && st->blockHeight == 4;
      if (!compressed4x4 || s->width % 4 != 0 || s->height % 4 != 0 ||
          (s->storageFlags & STORAGE_3D_VTC) != 0) {
         return false;
      }
      s->blockShift = 2;
   }
   // The shift may have been set just above, so it is taken back before the surface falls through
   // to the texture path.
   if (s->glFormat.softwareConversion != 0) {
      s->blockShift = 0;
      return false;
   }
   return true;
}


// Picks one binding row for a buffer that may carry several bind flags, so the order of the tests
// is a ranking. Atomic counters come first, then the staging usages, then the bind flags.
uint32_t
GLSurfaceBufferBindingKind(const GLSurface *s)
{
   if ((s->miscFlags & GLSURF_MISC_ATOMIC_COUNTER) != 0) {
      return GLBUF_ATOMIC_COUNTER;
   }
   if (s->usage == GLSURF_USAGE_STAGING || s->usage == GLSURF_USAGE_STAGING_UPLOAD) {
      return GLBUF_COPY_READ;
   }
   if (s->usage == GLSURF_USAGE_STAGING_DOWNLOAD || s->usage == GLSURF_USAGE_STAGING_COPY) {
      return GLBUF_COPY_WRITE;
   }
   // An index buffer that is also a vertex buffer does not take the element array row. With no
   // other flags it falls through to GLBUF_ARRAY; with a constant buffer flag it becomes a uniform
   // buffer.
   if ((s->bindFlags & GLSURF_BIND_IB) != 0 && (s->bindFlags & GLSURF_BIND_VB) == 0) {
      return GLBUF_ELEMENT_ARRAY;
   }
   if ((s->bindFlags & GLSURF_BIND_CB) != 0) {
      return GLBUF_UNIFORM;
   }
   if ((s->bindFlags & GLSURF_BIND_SO) != 0) {
      return GLBUF_TRANSFORM_FEEDBACK;
   }
   if ((s->bindFlags & GLSURF_BIND_TB) != 0) {
      return GLBUF_PIXEL_UNPACK;
   }
   return GLBUF_ARRAY;
}

}  // namespace


// Chooses the format in which the contents are really held. Typeless formats get one concrete
// member of their family, and formats the host lacks get a wider one. Formats not listed are kept
// as they are.
uint32_t
GLSurface_GetStorageFormat(uint32_t format, bool isDepth)
{
   switch (format) {
   case SVGA3D_R5G6B5:
   case SVGA3D_B5G6R5_UNORM:
      // The 16-bit colour formats are kept only where the host has ES2 compatibility; elsewhere
      // they are widened to 32 bits per texel.
      return glManager.hasES2Compatibility ? format : SVGA3D_X8R8G8B8;
   case SVGA3D_Z_D15S1: return SVGA3D_Z_D24S8;
   case SVGA3D_LUMINANCE4_ALPHA4: return SVGA3D_LUMINANCE8_ALPHA8;
   case SVGA3D_CxV8U8: return SVGA3D_Q8W8V8U8;
   case SVGA3D_R32G32B32A32_TYPELESS: return SVGA3D_R32G32B32A32_FLOAT;
   case SVGA3D_R32G32B32_TYPELESS: return SVGA3D_R32G32B32_FLOAT;
   case SVGA3D_R16G16B16A16_TYPELESS: return SVGA3D_R16G16B16A16_UNORM;
   case SVGA3D_R32G32_TYPELESS: return SVGA3D_R32G32_FLOAT;
   case SVGA3D_R32G8X24_TYPELESS:
   case SVGA3D_R32_FLOAT_X8X24:
   case SVGA3D_X32_G8X24_UINT:
      return SVGA3D_D32_FLOAT_S8X24_UINT;
   case SVGA3D_R10G10B10A2_TYPELESS:
   case SVGA3D_R10G10B10_XR_BIAS_A2_UNORM:
      return SVGA3D_R10G10B10A2_UNORM;
   case SVGA3D_R8G8B8A8_TYPELESS: return SVGA3D_R8G8B8A8_UNORM;
   case SVGA3D_R16G16_TYPELESS: return SVGA3D_R16G16_UNORM;
   // The typeless R32 and R16 formats can hold colour or depth, so the caller's isDepth decides
   // between the two.
   case SVGA3D_R32_TYPELESS: return isDepth ? SVGA3D_D32_FLOAT : SVGA3D_R32_FLOAT;
   // These three are stored as combined depth and stencil whatever isDepth says.
   case SVGA3D_R24G8_TYPELESS:
   case SVGA3D_R24_UNORM_X8:
   case SVGA3D_X24_G8_UINT:
      return SVGA3D_D24_UNORM_S8_UINT;
   case SVGA3D_R8G8_TYPELESS: return SVGA3D_R8G8_UNORM;
   case SVGA3D_R16_TYPELESS: return isDepth ? SVGA3D_D16_UNORM : SVGA3D_R16_UNORM;
   case SVGA3D_R8_TYPELESS: return SVGA3D_R8_UNORM;
   case SVGA3D_BC1_TYPELESS: return SVGA3D_BC1_UNORM;
   case SVGA3D_BC2_TYPELESS: return SVGA3D_BC2_UNORM;
   case SVGA3D_BC3_TYPELESS: return SVGA3D_BC3_UNORM;
   case SVGA3D_BC4_TYPELESS: return SVGA3D_BC4_UNORM;
   case SVGA3D_BC5_TYPELESS: return SVGA3D_BC5_UNORM;
   case SVGA3D_B8G8R8A8_TYPELESS: return SVGA3D_B8G8R8A8_UNORM;
   case SVGA3D_B8G8R8X8_TYPELESS: return SVGA3D_B8G8R8X8_UNORM;
   case SVGA3D_BC6H_TYPELESS: return SVGA3D_BC6H_UF16;
   case SVGA3D_BC7_TYPELESS: return SVGA3D_BC7_UNORM;
   case SVGA3D_R11G11B10_TYPELESS: return SVGA3D_R11G11B10_FLOAT;
   default: return format;
   }
}


// Sorts block-compressed formats by how a 3D surface can hold them: class 1 is BC1 to BC3, which
// may use the VTC extension, and class 2 is BC4 and BC5. Others, BC6H and BC7 included, give 0 and
// get no special 3D handling.
uint32_t
GLSurface_CompressedClass(uint32_t format)
{
   switch (format) {
   case SVGA3D_BC1_TYPELESS: case SVGA3D_BC1_UNORM_SRGB: case SVGA3D_BC1_UNORM:
   case SVGA3D_BC2_TYPELESS: case SVGA3D_BC2_UNORM_SRGB: case SVGA3D_BC2_UNORM:
   case SVGA3D_BC3_TYPELESS: case SVGA3D_BC3_UNORM_SRGB: case SVGA3D_BC3_UNORM:
      return 1;
   case SVGA3D_BC4_TYPELESS: case SVGA3D_BC4_SNORM: case SVGA3D_BC4_UNORM:
   case SVGA3D_BC5_TYPELESS: case SVGA3D_BC5_SNORM: case SVGA3D_BC5_UNORM:
      return 2;
   default:
      return 0;
   }
}


// Fills a zeroed record and gives it one of three kinds of storage: a staging buffer, a texture or
// a plain buffer. Returns nullptr when the storage cannot be allocated; otherwise the caller owns
// the record and ends it with GLSurface_Destroy.
GLSurface *
GLSurface_CreateSurface(uint32_t id, uint32_t format, uint32_t dimension, uint32_t usage,
                        uint32_t bindFlags, uint32_t miscFlags, uint32_t numMipLevels,
                        uint32_t sampleCount, uint32_t sampleQuality, uint32_t width,
                        uint32_t height, uint32_t depth, uint32_t arraySize,
                        uint32_t structureStride)
{
   static bool yv12ClampLogged = false;
   GLSurface *s = (GLSurface *)QELMemMgr_Calloc(QELMemKind_GLSurface, 1, sizeof *s);
   // A 3D surface is not treated as depth, even when the depth-stencil bind flag is set.
   bool isDepth = dimension != GLSURF_DIM_3D && (bindFlags & GLSURF_BIND_DS) != 0;

   // The planes of a YV12 image together need one and a half times its height in rows. With a
   // texture limit of 16384 the height is cut to 10922, an even number, which needs 16383 rows.
   // The message is logged once, not for each surface.
   if (format == SVGA3D_YV12 && (uint32_t)(height * 3u / 2u) > (uint32_t)glManager.maxTextureSize) {
      height = (2u * (uint32_t)glManager.maxTextureSize / 3u) & ~1u;
      if (!yv12ClampLogged) {
         yv12ClampLogged = true;
         Log_Info("%s: Clamping YV12 surface height.\n", "GLSurface_CreateSurface");
      }
   }

   s->id = id;
   s->format = (uint8_t)format;
   s->dimension = (uint8_t)dimension;
   s->usage = (uint8_t)usage;
   s->bindFlags = (uint16_t)bindFlags;
   s->miscFlags = (uint16_t)miscFlags;
   s->numMipLevels = (uint8_t)numMipLevels;
   s->arraySize = (uint16_t)arraySize;
   s->width = width;
   s->height = height;
   s->depth = depth;
   s->storageFormat = (uint8_t)GLSurface_GetStorageFormat(format, isDepth);
   // NV12 takes its GL format from R8_UNORM, while the record keeps NV12 as its format.
   GLManagerUtil_SurfaceFormatToGL(format == SVGA3D_NV12 ? (uint32_t)SVGA3D_R8_UNORM : format,
                                   isDepth ? GLFMT_VARIANT_DEPTH : GLFMT_VARIANT_PLAIN,
                                   &s->glFormat);

   bool ok;
   if (dimension != GLSURF_DIM_BUFFER) {
      if (dimension == GLSURF_DIM_3D) {
         s->storageFlags &= ~(STORAGE_3D_AS_ARRAY | STORAGE_3D_VTC);
         // Class 1 formats become true 3D textures where the VTC extension exists. Otherwise they,
         // and class 2 in either case, are held as a 2D array with one layer per slice.
         uint32_t cls = GLSurface_CompressedClass(format);
         if (cls == 1 && KESH_HAS(GL_NV_texture_compression_vtc)) {
            s->storageFlags |= STORAGE_3D_VTC;
         } else if (cls == 1 || cls == 2) {
            s->storageFlags |= STORAGE_3D_AS_ARRAY;
         }
      } else if (dimension != GLSURF_DIM_1D && dimension != GLSURF_DIM_2D &&
                 dimension != GLSURF_DIM_CUBE) {
         NOT_REACHED();
      }
      s->scratch = nullptr;
      // Without the multisample flag the count stays 0 from the zeroed record.
      // GLSurface_TextureTarget takes any other value to mean a multisample texture.
      if ((miscFlags & GLSURF_MISC_MULTISAMPLE) != 0) {
         s->sampleCount = sampleCount;
         s->sampleQuality = sampleQuality;
      }
      // The order of the two calls matters: the first sets blockShift, which the second needs to
      // compute the buffer size. A staging surface returns without STORAGE_TEXTURE, so later code
      // handles it as a buffer.
      if (GLSurfaceWantsStaging(s) && GLSurfaceMakeStaging(s)) {
         return s;
      }
      s->stagingSize = 0;
      s->scratch = nullptr;
      s->storageFlags |= STORAGE_TEXTURE;
      ok = GLSurfaceTexture_Allocate(s);
   } else {
      // The idle stream-output state, the same values that are restored after a pending count is
      // resolved or dropped.
      s->streamOutCtx = nullptr;
      s->soQuery = 0xFFFFFFFFu;
      s->soStream = 0xFF;
      s->soPrimitive = 0x500;
      s->structureStride = structureStride;
      // The row is chosen first because the GL target is looked up through it.
      s->bindingKind = (uint8_t)GLSurfaceBufferBindingKind(s);
      s->bufferTarget = (uint16_t)glBufferBindings.rows[s->bindingKind].target;
      ok = GLSurfaceBuffer_Allocate(s);
   }
   // A partly built record can go through the normal destruction, because arrays that were not
   // allocated are still null and skipped. STORAGE_TEXTURE was set before the texture allocation,
   // so the matching free function is chosen.
   if (!ok) {
      GLSurface_Destroy(s);
      return nullptr;
   }
   return s;
}


// Frees a surface and what refers to it; null is accepted. Views and framebuffers are evicted
// first, while the surface they refer to still exists.
void
GLSurface_Destroy(GLSurface *s)
{
   if (s == nullptr) {
      return;
   }
   GLTextureView_EvictSurface(s);
   if (s->fboRefCount != 0) {
      GLFBO_EvictSurface(s);
   }
   // Staging surfaces take the second branch together with plain buffers, since their storage is a
   // GL buffer.
   if ((s->storageFlags & STORAGE_TEXTURE) != 0) {
      GLSurfaceTexture_Free(s);
   } else {
      GLSurfaceBuffer_Destroy(s);
   }
   if (s->lastWriter != nullptr) {
      QELMemMgr_Free(QELMemKind_GLSurface, s->lastWriter);
   }
   if (s->generation != nullptr) {
      QELMemMgr_Free(QELMemKind_GLSurface, s->generation);
   }
   QELMemMgr_Free(QELMemKind_GLSurface, s);
}


// The GL target for binding or uploading one face. The array flag is asked first because the
// record's dimension still says 3D for such a surface.
uint32_t
GLSurface_TextureTarget(const GLSurface *s, uint32_t face)
{
   if ((s->storageFlags & STORAGE_3D_AS_ARRAY) != 0) {
      return GL_TEXTURE_2D_ARRAY;
   }
   // sampleCount shares its place with the binding row of a buffer, so it is read as a sample
   // count only for texture storage.
   bool ms = (s->storageFlags & STORAGE_TEXTURE) != 0 && s->sampleCount != 0;
   uint32_t target = GLState_TextureTarget(s->dimension, s->arraySize, ms);
   // A cube map is addressed face by face in GL. A face number of 6 or more falls back to the
   // first face.
   if (target == GL_TEXTURE_CUBE_MAP) {
      return GL_TEXTURE_CUBE_MAP_POSITIVE_X + (face < 6 ? face : 0);
   }
   return target;
}


// Bytes of one layer of a mip, with its depth slices, in the storage format and with tightly
// packed rows.
uint32_t
GLSurface_ImageSize(const GLSurface *s, uint32_t mip)
{
   SVGA3dSize size = {GLSurface_MipExtent(s->width, mip), GLSurface_MipExtent(s->height, mip),
                      GLSurface_MipExtent(s->depth, mip)};
   const SVGA3dSurfaceDesc *d = GLSurface_FormatDesc(s->storageFormat);
   return SVGA3dSurface_CalcImageSize(d, &size, SVGA3dSurface_CalcPitch(d, &size));
}


// Returns the bytes of one layer, plus the size of the whole image and the layer's place in it. An
// array of 4 layers of 1000 bytes with face 2 gives 4000 and 2000. A plain cube map is reported as
// a single layer at offset 0, because each face is its own GL image.
uint32_t
GLSurface_LayerSpan(const GLSurfaceImage *image, uint64_t *allLayersBytes, uint64_t *layerOffset)
{
   const GLSurface *s = image->surface;
   uint32_t size = GLSurface_ImageSize(s, image->mip);
   if (s->dimension == GLSURF_DIM_CUBE && s->arraySize == 6) {
      *allLayersBytes = size;
      *layerOffset = 0;
   } else {
      *allLayersBytes = (uint64_t)size * s->arraySize;
      *layerOffset = (uint64_t)size * image->face;
   }
   return size;
}


uint32_t
GLSurface_LayerSpanNoOffset(const GLSurfaceImage *image, uint64_t *allLayersBytes)
{
   uint64_t unused;
   return GLSurface_LayerSpan(image, allLayersBytes, &unused);
}


void
GLSurface_BoxPitches(uint32_t format, const SVGA3dSize *size, uint32_t *rowPitch,
                     uint32_t *slicePitch)
{
   const SVGA3dSurfaceDesc *d = GLSurface_FormatDesc(format);
   *rowPitch = SVGA3dSurface_CalcPitch(d, size);
   *slicePitch = SVGA3dSurface_CalcSlicePitch(d, size, *rowPitch);
}


// Total bytes of the first mipCount mips, with all layers of one mip stored before the next mip
// begins. Called with a mip number m, it therefore gives the offset at which mip m starts.
uint64_t
GLSurface_StagingSize(const GLSurface *s, uint32_t mipCount)
{
   uint64_t total = 0;
   for (uint32_t m = 0; m < mipCount; m++) {
      GLSurfacePitches p;
      uint64_t layer;
      GLSurfaceStagingMip(s, m, &p, &layer);
      total += layer * s->arraySize;
   }
   return total;
}


// Byte position of a texel in the staging buffer. `x` and `y` are in texels and are rounded down
// to their block; `pitches` may be null.
uint64_t
GLSurface_StagingOffset(const GLSurface *s, uint32_t face, uint32_t mip, uint32_t x, uint32_t y,
                        uint32_t z, GLSurfacePitches *pitches)
{
   GLSurfacePitches p;
   uint64_t layer;
   GLSurfaceStagingMip(s, mip, &p, &layer);
   uint64_t bpb = GLSurface_FormatDesc(s->storageFormat)->bytesPerBlock;
   uint64_t offset = mip > 0 ? GLSurface_StagingSize(s, mip) : 0;
   // With blockShift 2, a row pitch of 24 and 8 bytes per block, x = 8 and y = 4 add 1 * 24 + 2 *
   // 8 = 40 bytes.
   offset += face * layer + z * p.slicePitch + (uint64_t)(y >> s->blockShift) * p.rowPitch +
             (uint64_t)(x >> s->blockShift) * bpb;
   if (pitches != nullptr) {
      *pitches = p;
   }
   return offset;
}


// Copies a subresource back from a view if that view holds newer contents. Call it before reading
// the surface's own storage or changing part of it. Without a lastWriter array there is nothing to
// compare and it returns.
void
GLSurface_SyncSubresource(GLSurface *s, uint32_t mip, uint32_t face)
{
   uint64_t i;
   if (s->lastWriter == nullptr || !GLSurfaceSubresourceIndex(s, mip, face, &i)) {
      return;
   }
   if (GLSurfaceIsStale(s, i)) {
      GLTextureView *view = (GLTextureView *)s->lastWriter[i].writer;
      // The view stays recorded as the last writer. Equal generations mark the two copies as in
      // step until the view is written again.
      s->generation[i] = GLTextureView_WriterGeneration(view, (uint32_t)i);
      GLTextureView_CopyBack(view, mip, face, 1);
   }
}


// Brings a whole mip up to date and joins neighbouring stale layers of one view into a single
// copy. If layers 0 to 2 and 4 are stale from the same view, two copies are made: three layers
// from 0, and one from 4.
void
GLSurface_SyncMip(GLSurface *s, uint32_t mip)
{
   uint64_t base;
   if (s->lastWriter == nullptr || !GLSurfaceSubresourceIndex(s, mip, 0, &base)) {
      return;
   }
   uint32_t layers = GLSurfaceMipLayers(s, mip);
   uint32_t layer = 0;
   while (layer < layers) {
      uint64_t i = base + layer;
      if (!GLSurfaceIsStale(s, i)) {
         layer++;
         continue;
      }
      GLTextureView *view = (GLTextureView *)s->lastWriter[i].writer;
      uint32_t first = layer;
      // The first pass of this loop repeats a test that has just succeeded, so at least one layer
      // is taken and the outer loop moves on. The generation is stored after the stale test,
      // because storing it makes the layer current.
      while (layer < layers && s->lastWriter[base + layer].writer == view &&
             GLSurfaceIsStale(s, base + layer)) {
         s->generation[base + layer] =
            GLTextureView_WriterGeneration(view, (uint32_t)(base + layer));
         layer++;
      }
      GLTextureView_CopyBack(view, mip, first, layer - first);
   }
}


void
GLSurface_SyncAll(GLSurface *s)
{
   for (uint32_t m = 0; m < s->numMipLevels; m++) {
      GLSurface_SyncMip(s, m);
   }
}


// An image of a 3D surface stands for the whole mip, so its slices are synchronised together and
// `face` is ignored.
void
GLSurface_SyncImage(const GLSurfaceImage *image)
{
   if (image->surface->dimension == GLSURF_DIM_3D) {
      GLSurface_SyncMip(image->surface, image->mip);
   } else {
      GLSurface_SyncSubresource(image->surface, image->mip, image->face);
   }
}


// Records that the surface's own storage now has the newest contents. Nothing is copied, so a
// view's newer data must be synchronised before a partial write, or the rest of it is lost to
// later syncs.
void
GLSurface_MarkSubresourceWritten(GLSurface *s, uint32_t mip, uint32_t face)
{
   uint64_t i;
   if (s->lastWriter == nullptr || !GLSurfaceSubresourceIndex(s, mip, face, &i)) {
      return;
   }
   GLSurfaceWriter *w = &s->lastWriter[i];
   // The generation has to rise above the one of the last writer. After a view at generation 7 the
   // surface gets 8. The view is asked before `writer` is overwritten below.
   if (w->kind == GLSURF_WRITER_SURFACE) {
      s->generation[i]++;
   } else {
      s->generation[i] =
         GLTextureView_WriterGeneration((const GLTextureView *)w->writer, (uint32_t)i) + 1;
   }
   w->writer = s;
   w->kind = GLSURF_WRITER_SURFACE;
}


// Marks the layers, or for a 3D surface the slices, that exist at this mip. A mip out of range is
// ignored.
void
GLSurface_MarkMipWritten(GLSurface *s, uint32_t mip)
{
   if (s->lastWriter == nullptr || mip >= s->numMipLevels) {
      return;
   }
   uint32_t layers = GLSurfaceMipLayers(s, mip);
   for (uint32_t f = 0; f < layers; f++) {
      GLSurface_MarkSubresourceWritten(s, mip, f);
   }
}


void
GLSurface_MarkImageWritten(const GLSurfaceImage *image)
{
   if (image->surface->dimension == GLSURF_DIM_3D) {
      GLSurface_MarkMipWritten(image->surface, image->mip);
   } else {
      GLSurface_MarkSubresourceWritten(image->surface, image->mip, image->face);
   }
}


// Clears the contents through the path that matches the storage; staging surfaces go the buffer
// way.
void
GLSurface_Zero(GLSurface *s)
{
   if ((s->storageFlags & STORAGE_TEXTURE) != 0) {
      GLSurfaceTextureZeroImage(s);
   } else {
      GLSurfaceBuffer_ZeroFill(s);
   }
}
