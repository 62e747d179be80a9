/*
 * GLTransfer.cpp --
 *
 *    Texel data in and out of texture surfaces: box copies between
 *    subresources, whole-surface copies level by level, mip generation,
 *    guest data from a buffer surface into a texture, the minimum LOD,
 *    and the two primitives that write memory (or an unpack buffer) into
 *    a texture and read a texture back (into memory or a pack buffer).
 *
 *    Each operation first brings what it reads up to date from copying
 *    views and afterwards records what it wrote.
 */
#include <string.h>

#include "GLContext.h"
#include "GLTexels.h"
#include "log.h"
#include "qelMemMgr.h"
#include "svga3dBlt.h"
#include "vm_assert.h"

// Records the GL upload calls of a GLSurfaceTexture_UnpackFromPtr call, which sets calls back to 0
// before it uploads. The targets array holds the first eight targets, while dims, y, height, z and
// depth describe the latest GL call.
GLRegionTrace glRegionTrace;

namespace {

// A 3D surface stored as an array has to be addressed as a 2D array in GL, so this flag is tested
// before the surface's own dimension. The last argument asks for a multisample target, and is true
// only for texture storage with a nonzero sample count.
uint32_t
GLTransferTarget(const GLSurface *s)
{
   if ((s->storageFlags & STORAGE_3D_AS_ARRAY) != 0) {
      return GL_TEXTURE_2D_ARRAY;
   }
   return GLState_TextureTarget(s->dimension, s->arraySize,
                                (s->storageFlags & STORAGE_TEXTURE) != 0 && s->sampleCount != 0);
}


void
GLTransferRecord(uint32_t dims, uint32_t target, uint32_t y, uint32_t h, uint32_t z, uint32_t d)
{
   // Past eight calls the target is dropped but the count still rises, so calls may be larger than
   // the number of valid entries in targets. A reader has to limit its index to eight.
   if (glRegionTrace.calls < 8) {
      glRegionTrace.targets[glRegionTrace.calls] = target;
   }
   glRegionTrace.calls++;
   glRegionTrace.dims = dims;
   glRegionTrace.y = y;
   glRegionTrace.height = h;
   glRegionTrace.z = z;
   glRegionTrace.depth = d;
}


/* The subresources an operation touches: slices of a 3D level, else layers. */
template <typename F>
void
GLTransferEachConcerned(GLSurface *s, uint32_t layer, uint32_t mip, uint32_t layerCount,
                        const SVGA3dBox *box, F f)
{
   // For a 3D surface the second argument given to f is a z slice, and layer and layerCount are
   // ignored: a box with z 2 and d 3 visits slices 2, 3 and 4. Otherwise the box is ignored, and
   // layer 2 with a layerCount of 3 visits layers 2, 3 and 4.
   if (s->dimension == GLSURF_DIM_3D) {
      for (uint32_t z = box->z; z < box->z + box->d; z++) {
         f(mip, z);
      }
   } else {
      for (uint32_t l = layer; l < layer + layerCount; l++) {
         f(mip, l);
      }
   }
}


/* Breaks a feedback loop and makes the texture current on unit 0. */
void
GLTransferBindForTransfer(GLSurface *s)
{
   GLFBO_UnbindIfAttached(s, true, true);
   GLSurfaceTexture_Bind(s);
}


// Sets the compressed block fields for packing or unpacking, and clears all three when blockSize
// is 0. The caller passes the descriptor in both cases, but its block width and height are read
// only for a nonzero size.
void
GLTransferSetBlockStorage(bool pack, uint8_t blockSize, const SVGA3dSurfaceDesc *d)
{
   uint8_t *shadow = pack ? &glStateShadow.packBlockSize : &glStateShadow.unpackBlockSize;
   // Only the block size is remembered, not the width and height. Two formats with equal block
   // sizes but different block shapes would look the same here, so users of this function return
   // to 0 after each transfer. That makes the next nonzero size send all three fields again.
   if (*shadow == blockSize) {
      return;
   }
   *shadow = blockSize;
   /* GL takes the row length of compressed data only with all three block fields. */
   GLint w = blockSize != 0 ? (GLint)d->blockWidth : 0;
   GLint h = blockSize != 0 ? (GLint)d->blockHeight : 0;
   if (pack) {
      kesh_glPixelStorei(GL_PACK_COMPRESSED_BLOCK_SIZE, blockSize);
      kesh_glPixelStorei(GL_PACK_COMPRESSED_BLOCK_WIDTH, w);
      kesh_glPixelStorei(GL_PACK_COMPRESSED_BLOCK_HEIGHT, h);
   } else {
      kesh_glPixelStorei(GL_UNPACK_COMPRESSED_BLOCK_SIZE, blockSize);
      kesh_glPixelStorei(GL_UNPACK_COMPRESSED_BLOCK_WIDTH, w);
      kesh_glPixelStorei(GL_UNPACK_COMPRESSED_BLOCK_HEIGHT, h);
   }
}

}  // namespace


// Uploads one box into n layers, or into the z slices of a 3D level. The box is in texels, and
// blocks holds its width and height in format blocks. With a nonzero t->pixelBuffer, t->data is a
// byte offset into that buffer instead of a memory address.
void
GLSurfaceTexture_UnpackFromPtr(const GLPixelTransfer *t, GLSurface *s, uint32_t layer,
                               uint32_t mip, uint32_t n, const SVGA3dBox *box,
                               const uint32_t blocks[2])
{
   GLManagerUtil_CheckError();
   /* Internal GL work is not counted in the current context's queries. */
   GLContextMux_PauseCurrent();
   GLTransferBindForTransfer(s);
   // The box may cover only part of a subresource. Its old contents have to be current first,
   // because the whole subresource is marked as written at the end, including the texels this
   // upload leaves alone.
   GLTransferEachConcerned(s, layer, mip, n, box,
                           [s](uint32_t m, uint32_t l) { GLSurface_SyncSubresource(s, m, l); });
   // The binding must match t->pixelBuffer even when that is 0: with a buffer still bound, GL
   // would take a memory pointer for an offset into it.
   if (glBufferBindings.rows[GLBUF_PIXEL_UNPACK].name != t->pixelBuffer) {
      GLState_BindBuffer(GLBUF_PIXEL_UNPACK, t->pixelBuffer);
   }
   GLState_SetUnpackRowLength(t->rowLength, t->imageHeight);
   const SVGA3dSurfaceDesc *sd = GLSurface_FormatDesc(s->storageFormat);
   bool compressed = (sd->blockDesc & SVGA3DBLOCKDESC_COMPRESSED) != 0;
   uint32_t target = GLTransferTarget(s);
   const uint8_t *data = (const uint8_t *)(uintptr_t)t->data;
   uint32_t fmt = s->glFormat.pixelFormat, type = s->glFormat.pixelType;
   uint32_t ifmt = s->glFormat.internalFormat;
   // Bytes in one tightly packed 2D image, which GL demands as the size of compressed data. With
   // 8-byte blocks of 4x4 texels, a 16x16 box is 4 by 4 blocks, so 8 * 4 * 4 = 128 bytes. The
   // array and 3D cases multiply this by their layer or slice count.
   uint64_t image2D = (uint64_t)sd->bytesPerBlock * blocks[0] * blocks[1];
   if (compressed) {
      GLTransferSetBlockStorage(false, t->blockSize, sd);
   }
   glRegionTrace.calls = 0;
   switch (target) {
   case GL_TEXTURE_1D:
      if (compressed) {
         kesh_glCompressedTexSubImage1D(target, mip, box->x, box->w, ifmt, (GLsizei)image2D, data);
      } else {
         kesh_glTexSubImage1D(target, mip, box->x, box->w, fmt, type, data);
      }
      GLTransferRecord(1, target, 0, 1, 0, 1);
      break;
   case GL_TEXTURE_CUBE_MAP:
      // GL takes cube faces one at a time through this entry point, each with its own target, so
      // layer + i must stay below 6. The source moves on by layerStride for each face, whether it
      // is a pointer or a buffer offset.
      for (uint32_t i = 0; i < n; i++) {
         uint32_t face = GL_TEXTURE_CUBE_MAP_POSITIVE_X + layer + i;
         if (compressed) {
            kesh_glCompressedTexSubImage2D(face, mip, box->x, box->y, box->w, box->h, ifmt,
                                           (GLsizei)image2D, data);
         } else {
            kesh_glTexSubImage2D(face, mip, box->x, box->y, box->w, box->h, fmt, type, data);
         }
         GLTransferRecord(2, face, box->y, box->h, 0, 1);
         data += t->layerStride;
      }
      break;
   case GL_TEXTURE_1D_ARRAY:
      if (compressed) {
         // GL treats the layers of a 1D array as rows, so layer and n stand where a 2D upload has
         // y and height.
         kesh_glCompressedTexSubImage2D(target, mip, box->x, layer, box->w, n, ifmt,
                                        (GLsizei)(image2D * n), data);
      } else {
         kesh_glTexSubImage2D(target, mip, box->x, layer, box->w, n, fmt, type, data);
      }
      GLTransferRecord(2, target, layer, n, 0, 1);
      break;
   case GL_TEXTURE_2D:
      if (compressed) {
         kesh_glCompressedTexSubImage2D(target, mip, box->x, box->y, box->w, box->h, ifmt,
                                        (GLsizei)image2D, data);
      } else {
         kesh_glTexSubImage2D(target, mip, box->x, box->y, box->w, box->h, fmt, type, data);
      }
      GLTransferRecord(2, target, box->y, box->h, 0, 1);
      break;
   default: {
      // Layers and slices share GL's z axis here. The larger of box->z and layer is the start and
      // n * box->d is the depth, which works as long as one pair is left at 0 and 1. A 3D box with
      // z 5 and d 3 gives 5 and 3; an array upload of layers 2 to 5 gives 2 and 4.
      uint32_t z = box->z > layer ? box->z : layer;
      uint32_t d = n * box->d;
      if (compressed) {
         kesh_glCompressedTexSubImage3D(target, mip, box->x, box->y, z, box->w, box->h, d, ifmt,
                                        (GLsizei)(image2D * d), data);
      } else {
         kesh_glTexSubImage3D(target, mip, box->x, box->y, z, box->w, box->h, d, fmt, type, data);
      }
      GLTransferRecord(3, target, box->y, box->h, z, d);
      break;
   }
   }
   // Block fields left set would stay in force for later unpacking, and would hide a change of
   // block shape from the shadow test in GLTransferSetBlockStorage.
   if (compressed) {
      GLTransferSetBlockStorage(false, 0, sd);
   }
   GLTransferEachConcerned(s, layer, mip, n, box, [s](uint32_t m, uint32_t l) {
      GLSurface_MarkSubresourceWritten(s, m, l);
   });
}


// Reads a box back by the first of three ways that fits: a direct sub-image read, a read of the
// whole level, or a temporary framebuffer read slice by slice. Nothing is marked as written, since
// the texture does not change. As in the upload, t->data is an offset when t->pixelBuffer is
// nonzero.
void
GLSurfaceTexture_PackToPtr(const GLPixelTransfer *t, GLSurface *s, uint32_t layer, uint32_t mip,
                           uint32_t n, const SVGA3dBox *box, const uint32_t blocks[2])
{
   GLFBO_UnbindIfAttached(s, true, true);
   GLTransferEachConcerned(s, layer, mip, n, box,
                           [s](uint32_t m, uint32_t l) { GLSurface_SyncSubresource(s, m, l); });
   if (glBufferBindings.rows[GLBUF_PIXEL_PACK].name != t->pixelBuffer) {
      GLState_BindBuffer(GLBUF_PIXEL_PACK, t->pixelBuffer);
   }
   const SVGA3dSurfaceDesc *sd = GLSurface_FormatDesc(s->storageFormat);
   bool compressed = (sd->blockDesc & SVGA3DBLOCKDESC_COMPRESSED) != 0;
   if (compressed) {
      GLTransferSetBlockStorage(true, t->blockSize, sd);
   }
   GLState_SetPackRowLength(t->rowLength);
   // The image height is pack state that outlives this call, so it is set only when the transfer
   // needs it and put back to 0 under the same condition at the end.
   if (t->imageHeight != 0) {
      kesh_glPixelStorei(GL_PACK_IMAGE_HEIGHT, (GLint)t->imageHeight);
   }
   uint32_t target = GLTransferTarget(s);
   uint8_t *data = (uint8_t *)(uintptr_t)t->data;
   uint32_t fmt = s->glFormat.pixelFormat, type = s->glFormat.pixelType;
   // Planarity is judged by the guest's format, while the compression test above uses the storage
   // format. Planar surfaces do not take the sub-image path.
   bool planar = (GLSurface_FormatDesc(s->format)->blockDesc & SVGA3DBLOCKDESC_PLANAR_YUV) != 0;
   SVGA3dSize level = GLSurface_MipSize(s, mip);
   // Reading a whole level ignores the box, so that path may be taken only if the box covers the
   // full level in all three dimensions.
   bool wholeLevel = box->w >= level.width && box->h >= level.height && box->d >= level.depth;
   uint32_t slices = n * box->d;

   if (KESH_HAS(GL_ARB_get_texture_sub_image) && !glManager.quirks.noGetTextureSubImage &&
       !planar) {
      uint32_t x = box->x, y = box->y, z = 0, w = box->w, h = box->h, d = 1;
      // Fits the box to the axes GL expects: a 1D texture has one row, a 1D array has its layers
      // as rows, and targets other than GL_TEXTURE_2D have layers, faces or slices along z.
      if (target == GL_TEXTURE_1D) {
         y = 0;
         h = 1;
      } else if (target == GL_TEXTURE_1D_ARRAY) {
         y = layer;
         h = n;
      } else if (target != GL_TEXTURE_2D) {
         z = box->z > layer ? box->z : layer;
         d = slices;
      }
      // Bytes up to the end of the last row, without the padding after it, so a destination that
      // ends there is large enough for GL's bounds check. With 4-byte blocks, 10 by 3 blocks, a
      // row pitch of 64, 2 slices and a stride of 192, it is 2 * 64 + 40 + 192 = 360. Both
      // blocks[1] and slices must be at least 1, or the unsigned subtraction wraps.
      uint64_t size = (uint64_t)(blocks[1] - 1) * t->rowPitch +
                      (uint64_t)sd->bytesPerBlock * blocks[0] +
                      (uint64_t)(slices - 1) * t->layerStride;
      if (compressed) {
         kesh_glGetCompressedTextureSubImage(s->glName, mip, x, y, z, w, h, d, (GLsizei)size,
                                             data);
      } else {
         kesh_glGetTextureSubImage(s->glName, mip, x, y, z, w, h, d, fmt, type, (GLsizei)size,
                                   data);
      }
   } else if (wholeLevel && (target == GL_TEXTURE_CUBE_MAP || n == s->arraySize)) {
      GLSurfaceTexture_Bind(s);
      if (target != GL_TEXTURE_CUBE_MAP) {
         if (compressed) {
            kesh_glGetCompressedTexImage(target, mip, data);
         } else {
            kesh_glGetTexImage(target, mip, fmt, type, data);
         }
      } else {
         for (uint32_t i = 0; i < n; i++) {
            uint32_t face = GL_TEXTURE_CUBE_MAP_POSITIVE_X + layer + i;
            if (compressed) {
               kesh_glGetCompressedTexImage(face, mip, data);
            } else {
               kesh_glGetTexImage(face, mip, fmt, type, data);
            }
            data += t->layerStride;
         }
      }
   } else {
      Log_Info("%s: slow fallback with %u layers(s).\n", "GLSurfaceTexture_PackToPtr",
               n > box->d ? n : box->d);
      if (compressed) {
         Log_Info("%s: Partial downloads of compressed textures not supported.\n",
                  "GLSurfaceTexture_PackToPtr");
      } else {
         GLuint fbo = 0;
         kesh_glGenFramebuffers(1, &fbo);
         if (fbo != 0) {
            kesh_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
            // The framebuffer was bound directly through GL, so the remembered read framebuffer no
            // longer holds. Clearing it also fits the state left at the end, where framebuffer 0
            // is bound.
            glManager.currentReadFBO = nullptr;
            // The attachment point has to match the kind of data, because depth or stencil texels
            // cannot be attached as color.
            GLenum attach = fmt == GL_DEPTH_COMPONENT ? GL_DEPTH_ATTACHMENT
                            : fmt == GL_DEPTH_STENCIL ? GL_DEPTH_STENCIL_ATTACHMENT
                            : fmt == GL_STENCIL_INDEX ? GL_STENCIL_ATTACHMENT
                                                      : GL_COLOR_ATTACHMENT0;
            uint32_t first = s->dimension == GLSURF_DIM_3D ? box->z : layer;
            uint32_t count = s->dimension == GLSURF_DIM_3D ? box->d : n;
            // One slice is attached and read per turn, and data moves on by layerStride each time.
            // For a 3D surface the slices come from the box, otherwise they are the requested
            // layers.
            for (uint32_t i = 0; i < count; i++) {
               if (target == GL_TEXTURE_1D || target == GL_TEXTURE_2D) {
                  kesh_glFramebufferTexture(GL_READ_FRAMEBUFFER, attach, s->glName, mip);
               } else {
                  kesh_glFramebufferTextureLayer(GL_READ_FRAMEBUFFER, attach, s->glName, mip,
                                                 first + i);
               }
               if (attach == GL_COLOR_ATTACHMENT0) {
                  kesh_glReadBuffer(GL_COLOR_ATTACHMENT0);
               }
               kesh_glReadPixels(box->x, box->y, box->w, box->h, fmt, type, data);
               data += t->layerStride;
            }
            kesh_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
            kesh_glDeleteFramebuffers(1, &fbo);
         }
      }
   }
   if (compressed) {
      GLTransferSetBlockStorage(true, 0, sd);
   }
   if (t->imageHeight != 0) {
      kesh_glPixelStorei(GL_PACK_IMAGE_HEIGHT, 0);
   }
}


// Copies one box between subresources, scaling it if the two boxes differ in size. If either
// surface is in staging storage, the work is handed to GLSurface_StagedCopy and this function does
// no syncing or marking itself.
void
GLSurface_CopyRegion(const GLSurfaceImage *src, const GLSurfaceImage *dst,
                     const SVGA3dBox *srcBox, const SVGA3dBox *dstBox)
{
   GLSurface *s = src->surface, *d = dst->surface;
   if ((s->storageFlags & STORAGE_STAGING) != 0 || (d->storageFlags & STORAGE_STAGING) != 0) {
      GLSurface_StagedCopy(s, src, d, dst, 1, srcBox, dstBox);
      return;
   }
   GLSurface_SyncMip(s, src->mip);
   // The destination is synced too, because the copy may replace only part of a level that is
   // afterwards recorded as newly written.
   GLSurface_SyncMip(d, dst->mip);
   SVGA3dSize extent = GLSurface_MipSize(s, src->mip);
   // The copy box carries the destination position and the source size and position. The
   // destination size travels separately, and is null when the two sizes agree so that an
   // equal-size copy is not treated as a stretch.
   SVGA3dCopyBox cb = {dstBox->x, dstBox->y, dstBox->z, srcBox->w, srcBox->h, srcBox->d,
                       srcBox->x, srcBox->y, srcBox->z};
   SVGA3dSize dstSize = {dstBox->w, dstBox->h, dstBox->d};
   bool scaled = dstBox->w != srcBox->w || dstBox->h != srcBox->h || dstBox->d != srcBox->d;
   GLSurface_CopySubresource(s, GLSurface_FormatDesc(s->storageFormat), &s->glFormat,
                             GLTransferTarget(s), d, GLSurface_FormatDesc(d->storageFormat),
                             &d->glFormat, GLTransferTarget(d), &extent, src->face, dst->face, 1,
                             src->mip, dst->mip, &cb, scaled ? &dstSize : nullptr);
   // In a 3D level the copy may touch several slices, so the whole level is marked. In other
   // surfaces it is the one image that dst names.
   if (d->dimension == GLSURF_DIM_3D) {
      GLSurface_MarkMipWritten(d, dst->mip);
   } else {
      GLSurface_MarkImageWritten(dst);
   }
}


// The level count, sizes and layer count are all taken from src, so dst must have at least as many
// levels and layers of matching size. Only src is synced, since the copy replaces the levels of
// dst in full.
void
GLSurface_CopyAllLevels(GLSurface *src, GLSurface *dst)
{
   GLSurface_SyncAll(src);
   // The depth of a 3D surface is already in the copy box, so it counts as a single layer.
   uint32_t layers = src->dimension == GLSURF_DIM_3D ? 1 : src->arraySize;
   for (uint32_t m = 0; m < src->numMipLevels; m++) {
      SVGA3dSize e = GLSurface_MipSize(src, m);
      SVGA3dCopyBox cb = {0, 0, 0, e.width, e.height, e.depth, 0, 0, 0};
      GLSurface_CopySubresource(src, GLSurface_FormatDesc(src->storageFormat), &src->glFormat,
                                GLTransferTarget(src), dst, GLSurface_FormatDesc(dst->storageFormat),
                                &dst->glFormat, GLTransferTarget(dst), &e, 0, 0, layers, m, m,
                                &cb, nullptr);
      GLSurface_MarkMipWritten(dst, m);
   }
}


// Source and destination are the same subresource, so the regions may overlap. The copy goes
// through GLSurface_CopyThroughTransfer instead of the GLSurface_CopySubresource call that the
// other copies here use.
void
GLSurface_CopyWithinSubresource(GLSurface *s, uint32_t layer, uint32_t mip,
                                const SVGA3dCopyBox *box)
{
   SVGA3dSize e = GLSurface_MipSize(s, mip);
   const SVGA3dSurfaceDesc *d = GLSurface_FormatDesc(s->storageFormat);
   SVGA3dSize blocks = {d->blockWidth, d->blockHeight, d->blockDepth};
   GLSurface_CopyThroughTransfer(s, d, s, &blocks, d->bytesPerBlock, GLTransferTarget(s), &e,
                                 layer, layer, 1, mip, mip, box, nullptr);
   GLSurface_MarkSubresourceWritten(s, mip, layer);
}


// 3D surfaces in any mode, and other surfaces in modes 2 and 3, let GL build the levels through
// the view. Mode 1 builds them by repeated blits, and other modes leave the surface untouched.
void
GLSurface_GenerateMipmaps(GLTextureView *view, GLSurface *s, uint32_t mode)
{
   if (s->dimension == GLSURF_DIM_3D || mode == 2 || mode == 3) {
      GLTextureView_Sync(view, false);
      GLTextureView_BindToUnit(0, view);
      uint32_t target = GLTextureView_Target(view);
      // A view of a single cube face is a 2D texture to GL, so generating through it needs the 2D
      // target.
      if (s->dimension == GLSURF_DIM_CUBE && view->dimension == GLVIEW_DIM_2D &&
          view->layerCount == 1) {
         target = GL_TEXTURE_2D;
      }
      kesh_glGenerateMipmap(target);
      // Starts at 1 because level 0 is the source and does not change.
      for (uint32_t l = 1; l < view->mipCount; l++) {
         GLTextureView_MarkWritten(view, l);
      }
      return;
   }
   if (mode != 1) {
      return;
   }
   GLSurface_SyncMip(s, 0);
   uint32_t layers = s->arraySize;
   // Each level is made from the one before it, so levels must go in rising order, and only level
   // 0 needs syncing beforehand. Four levels give m = 0, 1, 2 and write levels 1 to 3. Writing the
   // test as m + 1 keeps a count of 0 from wrapping around.
   for (uint32_t m = 0; m + 1 < s->numMipLevels; m++) {
      for (uint32_t l = 0; l < layers; l++) {
         GLSurfaceImage a = {s, l, m}, b = {s, l, m + 1};
         SVGA3dBox sb = {0, 0, 0, GLSurface_MipExtent(s->width, m),
                         GLSurface_MipExtent(s->height, m), 1};
         SVGA3dBox db = {0, 0, 0, GLSurface_MipExtent(s->width, m + 1),
                         GLSurface_MipExtent(s->height, m + 1), 1};
         GLSurface_StretchBlt(&a, &b, &sb, &db, 0);
         GLSurface_MarkSubresourceWritten(s, m + 1, l);
      }
   }
}


// Copies a box out of a buffer surface, whose width is its size in bytes, into one texture
// subresource. A request that is empty, outside the level or outside the buffer is dropped without
// an error, before anything is written or marked.
void
GLSurface_TransferFromBuffer(GLSurface *src, uint32_t offset, uint32_t rowPitch,
                             uint32_t slicePitch, const GLSurfaceImage *dst, const SVGA3dBox *box)
{
   GLSurface *d = dst->surface;
   if (src->glName == 0 || d->glName == 0 || rowPitch == 0 || box->w == 0 || box->h == 0 ||
       box->d == 0) {
      return;
   }
   SVGA3dSize level = GLSurface_MipSize(d, dst->mip);
   // The sums are made in 64 bits, since a guest position near the 32-bit limit plus a size could
   // wrap and pass the test.
   if ((uint64_t)box->x + box->w > level.width || (uint64_t)box->y + box->h > level.height ||
       (uint64_t)box->z + box->d > level.depth) {
      return;
   }
   const SVGA3dSurfaceDesc *gd = GLSurface_FormatDesc(d->format);
   const SVGA3dSurfaceDesc *sd = GLSurface_FormatDesc(d->storageFormat);
   // Partial blocks count as whole ones: 10 texels with blocks 4 wide give (10 + 3) / 4 = 3
   // blocks.
   uint64_t bw = (box->w + gd->blockWidth - 1) / gd->blockWidth;
   uint64_t bh = (box->h + gd->blockHeight - 1) / gd->blockHeight;
   uint64_t rowBytes = bw * gd->pitchBytesPerBlock;
   /* The pitches are the guest's: too small for the box, and the reads go past it. */
   if (rowPitch < rowBytes || (uint64_t)slicePitch < (uint64_t)rowPitch * bh) {
      return;
   }
   // The last row of the last slice counts only its real bytes, so a buffer that ends right after
   // the data is accepted. For 3 by 2 blocks of 8 bytes, a row pitch of 32, a slice pitch of 64
   // and depth 2, this is 64 + 32 + 24 = 120, not 128.
   uint64_t sourceBytes = (uint64_t)(box->d - 1) * slicePitch + (bh - 1) * rowPitch + rowBytes;
   if ((uint64_t)offset + sourceBytes > src->width) {
      return;
   }

   uint32_t first = d->dimension == GLSURF_DIM_3D ? box->z : dst->face;
   uint32_t count = d->dimension == GLSURF_DIM_3D ? box->d : 1;
   for (uint32_t i = 0; i < count; i++) {
      GLSurface_SyncSubresource(d, dst->mip, first + i);
   }
   SVGA3dSize boxSize = {box->w, box->h, box->d};
   SVGA3dSize blockSize = {gd->blockWidth, gd->blockHeight, gd->blockDepth};
   SVGA3dCopyBox texel = {box->x, box->y, box->z, box->w, box->h, box->d, 0, 0, 0};
   bool uploaded = false;

   // Texels that GL cannot take as the guest stores them are converted on the CPU: mapped, copied
   // into a scratch image with the storage format's own pitches, and uploaded from memory. A
   // failed map returns before the marking at the end.
   if (d->glFormat.softwareConversion != 0) {
      void *mapped = GLSurfaceBuffer_Map(src, offset, (uint32_t)sourceBytes, GLBUFMAP_READ);
      if (mapped == nullptr) {
         return;
      }
      uint32_t pitch = SVGA3dSurface_CalcPitch(sd, &boxSize);
      uint32_t slice = SVGA3dSurface_CalcSlicePitch(sd, &boxSize, pitch);
      uint64_t bytes = SVGA3dSurface_CalcImageSize(sd, &boxSize, pitch);
      uint8_t *scratch = (uint8_t *)QELMemMgr_Calloc(QELMemKind_GLTransient, 1, bytes);
      SVGA3dSurfaceImage from = {(SVGA3dSurfaceFormat)d->format, boxSize, rowPitch, slicePitch,
                                 mapped};
      SVGA3dSurfaceImage to = {(SVGA3dSurfaceFormat)d->storageFormat, boxSize, pitch, slice,
                               scratch};
      SVGA3dCopyBox cb = {0, 0, 0, box->w, box->h, box->d, 0, 0, 0};
      SVGA3dSurface_CopyBox(&from, &to, &cb);
      GLSurfaceBuffer_Unmap(src, GLBUFMAP_READ);
      GLTransferBindForTransfer(d);
      // When guest and storage blocks have the same size, the scratch copy gets a further
      // conversion in place. Its length is counted in blocks, so the test for 0 also protects the
      // division.
      if (gd->bytesPerBlock == sd->bytesPerBlock && sd->bytesPerBlock != 0) {
         GLSurface_ConvertToStorage(d->storageFormat, scratch,
                                    (uint32_t)(bytes / sd->bytesPerBlock));
      }
      SVGA3dCopyBox blocks;
      SVGA3dSurface_CopyBoxToBlocks(&blockSize, &texel, &blocks);
      GLSurfaceTexture_UploadBox(dst, 1, &to, &texel, &blocks, 0, false);
      QELMemMgr_Free(QELMemKind_GLTransient, scratch);
      uploaded = true;
   } else if ((d->storageFlags & STORAGE_3D_VTC) != 0) {
      // This path copies complete slices including the padding at the end of the last one. That
      // can be more than sourceBytes, so the range has to be checked again.
      uint64_t bytes = (uint64_t)slicePitch * box->d;
      if ((uint64_t)offset + bytes > src->width) {
         return;
      }
      void *mapped = GLSurfaceBuffer_Map(src, offset, (uint32_t)bytes, GLBUFMAP_READ);
      if (mapped == nullptr) {
         return;
      }
      // The blocks are reordered in place, which must not happen in the guest's buffer, so they
      // are moved to scratch memory first.
      uint8_t *scratch = (uint8_t *)QELMemMgr_Alloc(QELMemKind_GLTransient, bytes);
      memcpy(scratch, mapped, bytes);
      GLSurfaceBuffer_Unmap(src, GLBUFMAP_READ);
      uint32_t slices = (box->d + gd->blockDepth - 1) / gd->blockDepth;
      GLSurface_InterleaveVtcBlocks(scratch, (uint32_t)bw, (uint32_t)bh, slices,
                                    sd->bytesPerBlock);
      GLTransferBindForTransfer(d);
      /* Whole groups of four slices, then what is left of the last group. */
      for (uint32_t z = 0; z < box->d; z += 4) {
         uint32_t n = box->d - z < 4 ? box->d - z : 4;
         SVGA3dSize gs = {box->w, box->h, n};
         SVGA3dSurfaceImage img = {(SVGA3dSurfaceFormat)d->storageFormat, gs, rowPitch,
                                   slicePitch, scratch + (uint64_t)z * slicePitch};
         SVGA3dCopyBox g = {box->x, box->y, box->z + z, box->w, box->h, n, 0, 0, 0};
         SVGA3dCopyBox gb;
         SVGA3dSurface_CopyBoxToBlocks(&blockSize, &g, &gb);
         GLSurfaceTexture_UploadBox(dst, 1, &img, &g, &gb, 0, false);
      }
      QELMemMgr_Free(QELMemKind_GLTransient, scratch);
      uploaded = true;
   } else {
      GLTransferBindForTransfer(d);
      // No CPU copy is needed here: the buffer itself is the unpack source and img.data holds a
      // byte offset into it. The division relies on the early return for a row pitch of 0.
      uint32_t rowsPerSlice = slicePitch / rowPitch;
      SVGA3dSurfaceImage img = {(SVGA3dSurfaceFormat)d->storageFormat, boxSize, rowPitch,
                                slicePitch, (void *)(uintptr_t)offset};
      // One upload is enough if the slices follow each other without spare rows, or if there is
      // only one. With a row pitch of 256 and a slice pitch of 4096 there are 16 rows per slice; a
      // box of 12 block rows then goes up slice by slice, each from its own offset.
      if (bh == rowsPerSlice || box->d == 1) {
         SVGA3dCopyBox blocks;
         SVGA3dSurface_CopyBoxToBlocks(&blockSize, &texel, &blocks);
         GLSurfaceTexture_UploadBox(dst, 1, &img, &texel, &blocks, src->glName, false);
      } else {
         for (uint32_t z = 0; z < box->d; z++) {
            SVGA3dCopyBox one = texel;
            one.z = box->z + z;
            one.d = 1;
            img.size.depth = 1;
            img.data = (void *)(uintptr_t)((uint64_t)offset + (uint64_t)z * slicePitch);
            GLSurfaceImage di = *dst;
            SVGA3dCopyBox blocks;
            SVGA3dSurface_CopyBoxToBlocks(&blockSize, &one, &blocks);
            GLSurfaceTexture_UploadBox(&di, 1, &img, &one, &blocks, src->glName, false);
         }
      }
      // A buffer left bound here would make GL read the pointer of a later upload from memory as
      // an offset.
      GLState_BindBuffer(GLBUF_PIXEL_UNPACK, 0);
      uploaded = true;
   }
   if (uploaded) {
      for (uint32_t i = 0; i < count; i++) {
         GLSurface_MarkSubresourceWritten(d, dst->mip, first + i);
      }
   }
}


void
GLSurface_SetMinLOD(GLSurface *s, float lod)
{
   s->minLOD = lod;
   float top = (float)(s->numMipLevels > 0 ? s->numMipLevels - 1 : 0);
   if (lod > top) {
      s->minLOD = top;
      return;
   }
   // Without a GL texture there is no parameter to set, so the value is only kept in the surface.
   if (s->glName == 0) {
      return;
   }
   GLSurfaceTexture_Bind(s);
   // The base level is a whole number, so a lod of 2.7 selects level 2 while minLOD keeps the
   // fraction. Negative values select level 0.
   kesh_glTexParameteri(GLTransferTarget(s), GL_TEXTURE_BASE_LEVEL, lod > 0.0f ? (GLint)lod : 0);
}


// Binds straight through GL and ends with unit 0 active, the unit that transfers in this file bind
// to. A null sampler leaves the unit's present sampler in place.
void
GLSurface_BindTextureUnit(uint32_t unit, const GLSurfaceImage *image, const GLSampler *sampler)
{
   const GLSurface *s = image->surface;
   kesh_glActiveTexture(GL_TEXTURE0 + unit);
   kesh_glBindTexture(GLTransferTarget(s), s->glName);
   if (sampler != nullptr) {
      kesh_glBindSampler(unit, sampler->glName);
   }
   kesh_glActiveTexture(GL_TEXTURE0);
}


void
GLSurface_SetLabel(GLSurface *s, const char *label, uint32_t length)
{
   // Labels are a debugging aid, so without the extension or a GL texture the call does nothing.
   if (KESH_HAS(GL_KHR_debug) && s->glName != 0) {
      kesh_glObjectLabel(GL_TEXTURE, s->glName, (GLsizei)(length + 1), label);
   }
}
