/*
 * GLSurfaceCopy.cpp --
 *
 *    Copies between GL surfaces whatever their storage: staged copies
 *    through a staging surface's pixel buffer, whole-surface copies, the
 *    box copy that falls back to a CPU conversion for pairs GL cannot
 *    copy, the stretch dispatcher, the renderer's fast WriteImage and
 *    ReadImage, and the subresource copy engine (GL image copy, depth and
 *    per-sample draws, blits, and a copy through a transfer buffer).
 */
#include <string.h>

#include "GLContext.h"
#include "GLTexels.h"
#include "log.h"
#include "qel.h"
#include "qelMemMgr.h"
#include "svga3dBlt.h"
#include "vm_assert.h"

// Tally of the paths that copies took, shared by the functions below. Stretch blits and transfer
// copies are counted on entry, even if they then do nothing; the others are counted once their GL
// calls or conversion have been issued.
GLCopyTrace glCopyTrace;

namespace {

bool
GLCopyIsStaging(const GLSurface *s)
{
   return (s->storageFlags & STORAGE_STAGING) != 0;
}


// The sample count shares a union with the binding kind and target of buffers and staging
// surfaces. The storage flag is tested first so that a binding is never read as a number of
// samples.
bool
GLCopyIsMultisampled(const GLSurface *s)
{
   return (s->storageFlags & STORAGE_TEXTURE) != 0 && s->sampleCount != 0;
}


// A staging surface keeps the dimension of the texture it stands for, so the dimension alone does
// not tell the two apart.
bool
GLCopyIsTexture(const GLSurface *s)
{
   return s->dimension != GLSURF_DIM_BUFFER && !GLCopyIsStaging(s);
}


// Division rounded up, used to turn texels into blocks: 10 texels in blocks of 4 make 3. A divisor
// of zero returns the value unchanged instead of faulting.
uint64_t
GLCopyCeil(uint64_t v, uint64_t d)
{
   return d == 0 ? v : (v + d - 1) / d;
}


// Without direct state access the copy goes through the two copy binding points, which leaves the
// vertex, index and pixel buffer bindings alone. Offsets and length are in bytes and are not
// checked here.
void
GLCopyBufferRange(uint32_t srcName, uint32_t dstName, uint64_t srcOffset, uint64_t dstOffset,
                  uint64_t bytes)
{
   if (KESH_HAS(GL_ARB_direct_state_access)) {
      kesh_glCopyNamedBufferSubData(srcName, dstName, (GLintptr)srcOffset, (GLintptr)dstOffset,
                                    (GLsizeiptr)bytes);
   } else {
      GLState_BindBuffer(GLBUF_COPY_READ, srcName);
      GLState_BindBuffer(GLBUF_COPY_WRITE, dstName);
      kesh_glCopyBufferSubData(GL_COPY_READ_BUFFER, GL_COPY_WRITE_BUFFER, (GLintptr)srcOffset,
                               (GLintptr)dstOffset, (GLsizeiptr)bytes);
   }
   glCopyTrace.bufferCopies++;
   glCopyTrace.lastCopyBytes = bytes;
}


// Does not touch the trace; a caller that wants the write counted does so itself. The binding kind
// is what the state tracker takes, the buffer target is the GL enum for the same binding point.
void
GLCopyBufferWrite(const GLSurface *s, uint64_t offset, uint64_t bytes, const void *data)
{
   if (KESH_HAS(GL_ARB_direct_state_access)) {
      kesh_glNamedBufferSubData(s->glName, (GLintptr)offset, (GLsizeiptr)bytes, data);
   } else {
      GLState_BindBuffer(s->bindingKind, s->glName);
      kesh_glBufferSubData(s->bufferTarget, (GLintptr)offset, (GLsizeiptr)bytes, data);
   }
}


bool
GLCopyIsDepthGL(const GLSurfaceFormatDesc *f)
{
   return f->pixelFormat == GL_DEPTH_COMPONENT || f->pixelFormat == GL_DEPTH_STENCIL;
}

}  // namespace


// Describes a box inside a staging surface as a GL pixel transfer for a texture of textureFormat.
// The data field receives a byte offset into the staging pixel buffer, not an address. The blocks
// array returns the texture box's width and height in blocks when the format is compressed and in
// texels otherwise.
void
GLSurface_MakeStagingTransfer(GLPixelTransfer *t, const GLSurface *staging,
                              const GLSurfaceImage *stagingImage, const SVGA3dBox *stagingBox,
                              uint32_t textureFormat, const SVGA3dBox *textureBox,
                              uint32_t blocks[2], uint32_t layerCount)
{
   GLSurfacePitches p = {0, 0};
   memset(t, 0, sizeof *t);
   t->data = GLSurface_StagingOffset(staging, stagingImage->face, stagingImage->mip,
                                     stagingBox->x, stagingBox->y, stagingBox->z, &p);
   t->pixelBuffer = staging->glName;
   t->rowPitch = (uint32_t)p.rowPitch;
   t->layerStride = (uint32_t)p.slicePitch;

   const SVGA3dSurfaceDesc *tf = GLSurface_FormatDesc(textureFormat);
   bool compressed = (tf->blockDesc & SVGA3DBLOCKDESC_COMPRESSED) != 0;
   // Partial blocks at the edge count as whole ones: a 10x6 box in a 4x4 block format is 3x2
   // blocks, while in an uncompressed format it stays 10x6.
   blocks[0] = compressed ? (uint32_t)GLCopyCeil(textureBox->w, tf->blockWidth) : textureBox->w;
   blocks[1] = compressed ? (uint32_t)GLCopyCeil(textureBox->h, tf->blockHeight) : textureBox->h;

   uint32_t shift = staging->blockShift, b = 1u << shift;
   // A row length of zero tells GL that rows are packed at the box width. It is set only when
   // there is a second row to find and the staging row is wider than the box. A 64-texel box in a
   // 256-texel staging level of 4x4 blocks compares 16 with 64 blocks and sets 64 * 4 = 256
   // texels.
   if (blocks[1] > 1) {
      uint32_t rowBlocks =
         (GLSurface_MipExtent(staging->width, stagingImage->mip) + b - 1) >> shift;
      if (rowBlocks != blocks[0]) {
         t->rowLength = rowBlocks * tf->blockWidth;
      }
   }
   // The image height likewise matters only from the second layer or slice on. The product is
   // taken in 64 bits so that large counts cannot wrap to a small one.
   if ((uint64_t)layerCount * textureBox->d > 1) {
      uint32_t heightBlocks =
         (GLSurface_MipExtent(staging->height, stagingImage->mip) + b - 1) >> shift;
      if (heightBlocks != blocks[1]) {
         t->imageHeight = heightBlocks * tf->blockHeight;
      }
   }
   // For compressed data GL needs the block size along with a row length or image height, and
   // takes them only with the pixel storage extension. Tightly packed compressed boxes leave both
   // at zero and work without it.
   if ((t->rowLength != 0 || t->imageHeight != 0) && compressed) {
      t->blockSize = (uint8_t)tf->bytesPerBlock;
      if (!KESH_HAS(GL_ARB_compressed_texture_pixel_storage)) {
         /* Reported under the surface layer's name, where staging is laid out. */
         Panic("NOT_IMPLEMENTED %s:%d\n", "qel/renderers/gl/GLSurface", __LINE__);
      }
   }
}


// Joins rows, and then slices, into the longest runs contiguous on both sides, and returns the
// bytes of one run. With 256-byte rows, 64 rows, 4 slices and matching pitches of 256 and 16384,
// the result is a single run of 65536 bytes. If one side's row pitch is 512, it is 64 runs of 256
// bytes in each of 4 slices.
uint64_t
GLSurface_MergeCopyRuns(uint64_t rowBytes, uint64_t rows, uint64_t slices,
                        const GLSurfacePitches *src, const GLSurfacePitches *dst, GLCopyRuns *runs)
{
   runs->slices = slices;
   // Both pitches must equal the row size. If just one side were tight, a longer run would copy
   // the other side's padding as texels.
   if (rowBytes == src->rowPitch && rowBytes == dst->rowPitch) {
      uint64_t length = rowBytes * rows;
      runs->copiesPerSlice = 1;
      if (length == src->slicePitch && length == dst->slicePitch) {
         runs->slices = 1;
         return length * slices;
      }
      return length;
   }
   runs->copiesPerSlice = rows;
   return rowBytes;
}


// At least one side must be staging. A texture source is read back into the destination's pixel
// buffer, a texture destination is filled from the source's, and two staging surfaces are copied
// buffer to buffer.
void
GLSurface_StagedCopy(GLSurface *src, const GLSurfaceImage *srcImage, GLSurface *dst,
                     const GLSurfaceImage *dstImage, uint32_t layerCount,
                     const SVGA3dBox *srcBox, const SVGA3dBox *dstBox)
{
   GLPixelTransfer t;
   uint32_t blocks[2];
   if (!GLCopyIsStaging(src)) {
      // The texture side decides the block size of the transfer, so its storage format and its box
      // are passed, while the staging surface supplies the offset and pitches.
      GLSurface_MakeStagingTransfer(&t, dst, dstImage, dstBox, src->storageFormat, srcBox, blocks,
                                    layerCount);
      GLSurfaceTexture_PackToPtr(&t, src, srcImage->face, srcImage->mip, layerCount, srcBox,
                                 blocks);
      return;
   }
   if (!GLCopyIsStaging(dst)) {
      GLSurface_MakeStagingTransfer(&t, src, srcImage, srcBox, dst->storageFormat, dstBox, blocks,
                                    layerCount);
      GLSurfaceTexture_UnpackFromPtr(&t, dst, dstImage->face, dstImage->mip, layerCount, dstBox,
                                     blocks);
      return;
   }
   // Between two staging surfaces the bytes move unconverted. Block size and box extent are taken
   // from the source, so the destination's blocks must have the same size.
   uint64_t bpb = GLSurface_FormatDesc(src->storageFormat)->bytesPerBlock;
   uint64_t b = 1ull << src->blockShift;
   GLSurfacePitches sp, dp;
   uint64_t so = GLSurface_StagingOffset(src, srcImage->face, srcImage->mip, srcBox->x, srcBox->y,
                                         srcBox->z, &sp);
   uint64_t doff = GLSurface_StagingOffset(dst, dstImage->face, dstImage->mip, dstBox->x,
                                           dstBox->y, dstBox->z, &dp);
   GLCopyRuns runs;
   // Width and height are converted to blocks first: a 10x10 box in 4x4 blocks of 8 bytes gives 3
   // rows of 24 bytes.
   uint64_t length = GLSurface_MergeCopyRuns(GLCopyCeil(srcBox->w, b) * bpb,
                                             GLCopyCeil(srcBox->h, b), srcBox->d, &sp, &dp, &runs);
   for (uint64_t z = 0; z < runs.slices; z++) {
      // Each side steps by its own pitches, since the two levels may differ in width even when the
      // copied box does not.
      uint64_t s1 = so + z * sp.slicePitch, d1 = doff + z * dp.slicePitch;
      for (uint64_t r = 0; r < runs.copiesPerSlice; r++) {
         GLCopyBufferRange(src->glName, dst->glName, s1 + r * sp.rowPitch, d1 + r * dp.rowPitch,
                           length);
      }
   }
}


// Both boxes get the same extent, so this form never scales.
void
GLSurface_StagedCopyBox(GLSurface *src, const GLSurfaceImage *srcImage, GLSurface *dst,
                        const GLSurfaceImage *dstImage, uint32_t layerCount,
                        const SVGA3dCopyBox *copyBox)
{
   SVGA3dBox sb = {copyBox->srcx, copyBox->srcy, copyBox->srcz, copyBox->w, copyBox->h,
                   copyBox->d};
   SVGA3dBox db = {copyBox->x, copyBox->y, copyBox->z, copyBox->w, copyBox->h, copyBox->d};
   GLSurface_StagedCopy(src, srcImage, dst, dstImage, layerCount, &sb, &db);
}


// Two staging surfaces are copied as one block of the source's full size, which requires the
// destination to have the same layout and at least that many bytes. When one side is a texture,
// each mip is copied on its own, with all array layers starting at face 0.
void
GLSurface_CopyWholeStaged(GLSurface *src, GLSurface *dst)
{
   if (GLCopyIsStaging(src) && GLCopyIsStaging(dst)) {
      GLCopyBufferRange(src->glName, dst->glName, 0, 0, src->stagingSize);
      return;
   }
   for (uint32_t m = 0; m < src->numMipLevels; m++) {
      SVGA3dSize ss = GLSurface_MipSize(src, m), ds = GLSurface_MipSize(dst, m);
      SVGA3dBox sb = {0, 0, 0, ss.width, ss.height, ss.depth};
      SVGA3dBox db = {0, 0, 0, ds.width, ds.height, ds.depth};
      GLSurfaceImage si = {src, 0, m}, di = {dst, 0, m};
      GLSurface_StagedCopy(src, &si, dst, &di, src->arraySize, &sb, &db);
   }
}


// Buffers are tested first and go to the range copy, which checks bounds and does the writer
// bookkeeping. Only the source's dimension is looked at, so a buffer source needs a buffer
// destination.
void
GLSurface_CopyWhole(GLSurface *src, GLSurface *dst)
{
   if (src->dimension == GLSURF_DIM_BUFFER) {
      GLSurfaceBuffer_CopyRange(src, dst, 0, 0, src->width);
   } else if (GLCopyIsStaging(src) || GLCopyIsStaging(dst)) {
      GLSurface_CopyWholeStaged(src, dst);
   } else {
      GLSurface_CopyAllLevels(src, dst);
   }
}


// Tries the cheapest way first: a range copy for buffers, a staged copy when either side is
// staging, then a GL blit. What is left is done on the CPU, by reading both images back,
// converting the box and uploading the destination image.
void
GLSurface_Blt(const GLSurfaceImage *srcImage, const GLSurfaceImage *dstImage,
              const SVGA3dCopyBox *copyBox)
{
   GLSurface *s = srcImage->surface, *d = dstImage->surface;
   if (s->dimension == GLSURF_DIM_BUFFER) {
      // For buffers the box is one-dimensional: srcx and x are byte offsets and w is a byte count.
      GLSurfaceBuffer_CopyRange(s, d, copyBox->srcx, copyBox->x, copyBox->w);
      return;
   }
   if (GLCopyIsStaging(s) || GLCopyIsStaging(d)) {
      GLSurface_StagedCopyBox(s, srcImage, d, dstImage, 1, copyBox);
      return;
   }
   if (GLSurface_CompressBlitCopy(srcImage, dstImage, copyBox)) {
      return;
   }
   /* Internal GL work is not counted in the current context's queries. */
   GLContextMux_PauseCurrent();
   uint64_t srcOffset = 0, dstOffset = 0;
   // The destination is read back as well because all of it is uploaded again below. Without its
   // old contents the texels outside the box would be lost.
   uint8_t *sbuf = (uint8_t *)GLSurface_SerializeImage(srcImage, &srcOffset);
   uint8_t *dbuf = (uint8_t *)GLSurface_SerializeImage(dstImage, &dstOffset);
   if (sbuf != nullptr && dbuf != nullptr) {
      if (SVGA3dBlt_CanConvert((SVGA3dSurfaceFormat)s->storageFormat,
                               (SVGA3dSurfaceFormat)d->storageFormat)) {
         SVGA3dSurfaceImage si, di;
         si.format = (SVGA3dSurfaceFormat)s->storageFormat;
         si.size = GLSurface_MipSize(s, srcImage->mip);
         si.rowPitch = SVGA3dSurface_CalcPitch(GLSurface_FormatDesc(si.format), &si.size);
         SVGA3dSurface_FillImageInfo(&si);
         // The serialized memory may hold more than the wanted layer, so the image starts at the
         // layer offset. The pointer returned by the serializer is kept for the free at the end.
         si.data = sbuf + srcOffset;
         di.format = (SVGA3dSurfaceFormat)d->storageFormat;
         di.size = GLSurface_MipSize(d, dstImage->mip);
         di.rowPitch = SVGA3dSurface_CalcPitch(GLSurface_FormatDesc(di.format), &di.size);
         SVGA3dSurface_FillImageInfo(&di);
         di.data = dbuf + dstOffset;
         SVGA3dSurface_CopyBox(&si, &di, copyBox);
         // The upload covers the complete destination mip, not just the converted box.
         SVGA3dCopyBox whole = {0, 0, 0, di.size.width, di.size.height, di.size.depth, 0, 0, 0};
         GLSurfaceTexture_Upload(dstImage, 1, nullptr, 0, &di, &whole);
         // The mark comes after the upload. It records the surface as the last writer, so a later
         // sync does not bring back an older copy from a view.
         GLSurface_MarkImageWritten(dstImage);
         glCopyTrace.cpuConversions++;
      } else if (!qelGlobals.config.qel_gl_skipNotImplementedBlt) {
         Panic("GLManager: Unhandled blt: srcFormat=%d, destFormat=%d\n", s->storageFormat,
               d->storageFormat);
      }
   }
   // Either read-back may have failed alone, so each buffer is freed on its own test.
   if (sbuf != nullptr) {
      QELMemMgr_Free(QELMemKind_GLTransient, sbuf);
   }
   if (dbuf != nullptr) {
      QELMemMgr_Free(QELMemKind_GLTransient, dbuf);
   }
}


// A GL blit is tried first, for scaled and unscaled boxes alike. If it declines, only an unscaled
// copy has another way through.
void
GLSurface_StretchBlt(const GLSurfaceImage *srcImage, const GLSurfaceImage *dstImage,
                     const SVGA3dBox *srcBox, const SVGA3dBox *dstBox, uint32_t mode)
{
   glCopyTrace.stretchBlits++;
   if (GLSurface_CompressBlitStretch(srcImage, dstImage, srcBox, dstBox, mode)) {
      return;
   }
   // Equal extents need no scaling, so the copy can go to GLSurface_Blt, which can also convert on
   // the CPU. The filter mode is dropped, as nothing is resampled.
   if (srcBox->w == dstBox->w && srcBox->h == dstBox->h && srcBox->d == dstBox->d) {
      SVGA3dCopyBox cb = {dstBox->x, dstBox->y, dstBox->z, dstBox->w, dstBox->h, dstBox->d,
                          srcBox->x, srcBox->y, srcBox->z};
      GLSurface_Blt(srcImage, dstImage, &cb);
      return;
   }
   if (!qelGlobals.config.qel_gl_skipNotImplementedBlt) {
      Panic("GLManager: StretchBlt failed: srcFormat=%s (%d), destFormat=%s (%d)\n", "",
            srcImage->surface->format, "", dstImage->surface->format);
   }
}


// Returns false before anything has been written when the image needs another path, so the caller
// can start over with a slower one. Buffers take a plain byte write, textures a direct upload,
// staging surfaces a few buffer writes.
bool
GLSurface_FastWriteImage(const SVGA3dSurfaceImage *cpu, GLSurface *s, const GLSurfaceImage *image,
                         const SVGA3dCopyBox *copyBox)
{
   if (s->dimension == GLSURF_DIM_BUFFER) {
      GLCopyBufferWrite(s, copyBox->x, copyBox->w, (const uint8_t *)cpu->data + copyBox->srcx);
      return true;
   }
   if (!GLCopyIsStaging(s)) {
      const SVGA3dSurfaceDesc *rd = GLSurface_FormatDesc(s->format);
      // A direct upload needs single-texel blocks, no software conversion and a row pitch that is
      // a whole number of texels, because GL takes row length in texels: with 4-byte texels a
      // pitch of 260 is 65 texels, but 258 has no equivalent. The zero test comes before the
      // modulo to avoid dividing by zero.
      if (glManager.isNVIDIA || rd->blockWidth != 1 || rd->blockHeight != 1 ||
          rd->blockDepth != 1 || rd->bytesPerBlock == 0 || cpu->rowPitch % rd->bytesPerBlock != 0 ||
          s->glFormat.softwareConversion != 0) {
         return false;
      }
      GLSurfaceTexture_Upload(image, 1, nullptr, 0, cpu, copyBox);
      return true;
   }
   const SVGA3dSurfaceDesc *cd = GLSurface_FormatDesc(cpu->format);
   const SVGA3dSurfaceDesc *sd = GLSurface_FormatDesc(s->storageFormat);
   // The bytes are stored as they are, so both formats need blocks of equal size. Compressed
   // formats are refused because the code below multiplies box coordinates by bytes per block,
   // which is right only when a block is one texel.
   if (cd->bytesPerBlock != sd->bytesPerBlock ||
       (sd->blockDesc & SVGA3DBLOCKDESC_COMPRESSED) != 0) {
      return false;
   }
   uint64_t bpb = cd->bytesPerBlock;
   GLSurfacePitches sp;
   uint64_t offset = GLSurface_StagingOffset(s, image->face, image->mip, copyBox->x, copyBox->y,
                                             copyBox->z, &sp);
   GLSurfacePitches cp = {cpu->rowPitch, cpu->slicePitch};
   GLCopyRuns runs;
   uint64_t length =
      GLSurface_MergeCopyRuns(copyBox->w * bpb, copyBox->h, copyBox->d, &cp, &sp, &runs);
   // Many small writes would cost more than one transfer. A box whose rows merge counts as one
   // write whatever its height; unmerged, 32 rows still pass and 33 do not.
   if (runs.copiesPerSlice * runs.slices > 32) {
      return false;
   }
   // The source corner is found with the CPU image's own pitches. The products are widened to 64
   // bits first, so a large image cannot wrap the offset.
   const uint8_t *from = (const uint8_t *)cpu->data + copyBox->srcx * bpb +
                         (uint64_t)copyBox->srcy * cpu->rowPitch +
                         (uint64_t)copyBox->srcz * cpu->slicePitch;
   for (uint64_t z = 0; z < runs.slices; z++) {
      for (uint64_t r = 0; r < runs.copiesPerSlice; r++) {
         GLCopyBufferWrite(s, offset + z * sp.slicePitch + r * sp.rowPitch, length,
                           from + z * cp.slicePitch + r * cp.rowPitch);
         glCopyTrace.bufferCopies++;
         glCopyTrace.lastCopyBytes = length;
      }
   }
   return true;
}


// Here the box's source fields address the surface and its x, y and z address the CPU image. False
// means that nothing was read and the caller must use the generic path.
bool
GLSurface_FastReadImage(GLSurface *s, const GLSurfaceImage *image, const SVGA3dSurfaceImage *cpu,
                        const SVGA3dCopyBox *copyBox)
{
   if (cpu->format == SVGA3D_BUFFER) {
      if (s->dimension != GLSURF_DIM_BUFFER) {
         return false;
      }
      // A read has to see the newest contents, which may still be in a copying view.
      GLSurface_SyncSubresource(s, 0, 0);
      uint8_t *to = (uint8_t *)cpu->data + copyBox->x;
      if (KESH_HAS(GL_ARB_direct_state_access)) {
         kesh_glGetNamedBufferSubData(s->glName, copyBox->srcx, copyBox->w, to);
      } else {
         GLState_BindBuffer(s->bindingKind, s->glName);
         kesh_glGetBufferSubData(s->bufferTarget, copyBox->srcx, copyBox->w, to);
      }
      return true;
   }
   /* GL reads no box of a multisampled texture: the generic path resolves it first. */
   if (!GLCopyIsTexture(s) || !KESH_HAS(GL_ARB_get_texture_sub_image) ||
       glManager.quirks.noGetTextureSubImage || GLCopyIsMultisampled(s)) {
      return false;
   }
   const SVGA3dSurfaceDesc *rd = GLSurface_FormatDesc(s->format);
   const SVGA3dSurfaceDesc *cd = GLSurface_FormatDesc(cpu->format);
   // For these formats the texels GL holds are not laid out as the CPU image expects them, so a
   // raw read would return the wrong bytes.
   if ((rd->blockDesc & SVGA3DBLOCKDESC_PLANAR_YUV) != 0 || s->glFormat.softwareConversion != 0 ||
       (s->storageFlags & STORAGE_3D_VTC) != 0) {
      return false;
   }
   uint32_t bpb = cd->bytesPerBlock;
   bool cpuCompressed = (cd->blockDesc & SVGA3DBLOCKDESC_COMPRESSED) != 0;
   // GL is told pitches as counts of texels and rows, not bytes. A row pitch that is not a whole
   // number of blocks, or a slice pitch that is not a whole number of rows, cannot be expressed.
   // The zero tests stand ahead of the modulo that would divide by that value.
   if (bpb == 0 || cpu->rowPitch % bpb != 0 || cpu->rowPitch == 0 ||
       cpu->slicePitch % cpu->rowPitch != 0) {
      return false;
   }
   uint64_t blockRows = cpuCompressed ? GLCopyCeil(copyBox->h, 4) : copyBox->h;
   // With more than one slice, the slices must follow each other at exactly the box height: 64
   // rows of 256 bytes need a slice pitch of 16384.
   if (copyBox->d > 1 && cpu->slicePitch != cpu->rowPitch * blockRows) {
      return false;
   }
   // A compressed read also needs tight rows. A box 64 texels wide has 16 blocks, so with 8-byte
   // blocks the row pitch must be 128.
   if ((rd->blockDesc & SVGA3DBLOCKDESC_COMPRESSED) != 0) {
      if (cpu->rowPitch != bpb * GLCopyCeil(copyBox->w, 4)) {
         return false;
      }
   } else if (cd->blockWidth != 1 || cd->blockHeight != 1 || cd->blockDepth != 1) {
      return false;
   }
   // The sync waits until all refusals are behind, so a declined call does no copying.
   GLSurface_SyncSubresource(s, image->mip, image->face);
   // A local copy of the image description is moved to the destination corner; the caller's stays
   // as it was. In a 4x4 format with 8-byte blocks, x = 8 and y = 4 move the start by 16 bytes
   // plus one row pitch.
   SVGA3dSurfaceImage at = *cpu;
   at.data = (uint8_t *)cpu->data + GLCopyCeil(copyBox->x, rd->blockWidth) * rd->bytesPerBlock +
             GLCopyCeil(copyBox->y, rd->blockHeight) * cpu->rowPitch +
             (uint64_t)copyBox->z * cpu->slicePitch;
   SVGA3dBox box = {copyBox->srcx, copyBox->srcy, copyBox->srcz, copyBox->w, copyBox->h,
                    copyBox->d};
   GLSurfaceTexture_ReadPixels(image, &at, 0, &box);
   return true;
}


// glCopyImageSubData moves raw texels without conversion, so the pair must pass the compatibility
// tests first. False means no copy was issued and the caller should try another way.
bool
GLSurface_CopyImageSubData(GLSurface *src, const GLSurfaceFormatDesc *srcGL, uint32_t srcTarget,
                           GLSurface *dst, const GLSurfaceFormatDesc *dstGL, uint32_t dstTarget,
                           uint32_t srcLayer, uint32_t dstLayer, uint32_t layerCount,
                           uint32_t srcMip, uint32_t dstMip, const SVGA3dCopyBox *copyBox)
{
   if (!KESH_HAS(GL_ARB_copy_image)) {
      return false;
   }
   if ((GLSurface_FormatDesc(src->format)->blockDesc & SVGA3DBLOCKDESC_YUV_VIDEO) != 0) {
      if (dst->format != src->format) {
         return false;
      }
   } else {
      // The helper guards the union behind sampleCount, and anything not multisampled counts as 0.
      // GL does not copy between images with different sample counts.
      uint32_t ss = GLCopyIsMultisampled(src) ? src->sampleCount : 0;
      uint32_t ds = GLCopyIsMultisampled(dst) ? dst->sampleCount : 0;
      if (ss != ds) {
         return false;
      }
      bool sc = (srcGL->componentType & GLFMT_COMPRESSED) != 0;
      bool dc = (dstGL->componentType & GLFMT_COMPRESSED) != 0;
      uint32_t sb = GLSurface_FormatDesc(srcGL->svgaFormat)->bytesPerBlock;
      uint32_t db = GLSurface_FormatDesc(dstGL->svgaFormat)->bytesPerBlock;
      bool ok = srcGL->internalFormat == dstGL->internalFormat;
      // Different internal formats may still be copied if they share a nonzero copy class. Depth
      // is kept apart from colour, and compressed from uncompressed, even when the class matches.
      if (!ok && srcGL->copyClass == dstGL->copyClass && srcGL->copyClass != 0 &&
          GLCopyIsDepthGL(srcGL) == GLCopyIsDepthGL(dstGL) && sc == dc) {
         ok = true;
      }
      // GL also lets a compressed block stand for one uncompressed texel of the same size. The
      // pairs accepted are 16-byte blocks with copy class 8 and 8-byte blocks with class 6.
      if (!ok && sc != dc) {
         uint32_t blockBytes = sc ? sb : db;
         uint32_t otherClass = sc ? dstGL->copyClass : srcGL->copyClass;
         ok = (blockBytes == 16 && otherClass == 8) || (blockBytes == 8 && otherClass == 6);
      }
      if (!ok) {
         return false;
      }
   }

   SVGA3dCopyBox boxes[SVGA3D_PLANAR_MAX_BOXES];
   uint32_t planes = 1;
   boxes[0] = *copyBox;
   // One texel of the GL texture holds two YUY2 pixels side by side, so only horizontal values are
   // halved: x = 64 with w = 32 becomes 32 and 16, and the rows stay as they are.
   if (src->format == SVGA3D_YUY2) {
      boxes[0].x /= 2;
      boxes[0].srcx /= 2;
      boxes[0].w /= 2;
   } else if (src->format != SVGA3D_NV12 &&
              (GLSurface_FormatDesc(src->format)->blockDesc & SVGA3DBLOCKDESC_PLANAR_YUV) != 0) {
      SVGA3dSize ss = GLSurface_MipSize(src, srcMip), ds = GLSurface_MipSize(dst, dstMip);
      // Other planar formats keep their planes in one texture, so the box is split into one box
      // per plane and each is copied in turn.
      planes = SVGA3dSurface_SplitPlanarCopyBox((SVGA3dSurfaceFormat)src->format, &ss, &ds,
                                                copyBox, boxes);
   }
   auto copy = [&](uint32_t srcName, uint32_t dstName, const SVGA3dCopyBox &b) {
      uint32_t sy = b.srcy, dy = b.y, h = b.h;
      // GL addresses array layers and 3D slices through the same z, so the larger of box z and
      // layer is used, the other normally being 0. Layer 5 with srcz 0 gives 5; slice 3 with layer
      // 0 gives 3. In the same way a box depth of 1 with 6 layers copies 6.
      uint32_t sz = b.srcz > srcLayer ? b.srcz : srcLayer;
      uint32_t dz = b.z > dstLayer ? b.z : dstLayer;
      uint32_t d = b.d > layerCount ? b.d : layerCount;
      /* One-dimensional arrays keep their layers in rows. */
      if (srcTarget == GL_TEXTURE_1D_ARRAY || dstTarget == GL_TEXTURE_1D_ARRAY) {
         // The layer replaces y on the side that is a 1D array, and the layer count becomes the
         // height. Depth is then 1, or the layers would be counted twice.
         sy = srcTarget == GL_TEXTURE_1D_ARRAY ? srcLayer : sy;
         dy = dstTarget == GL_TEXTURE_1D_ARRAY ? dstLayer : dy;
         h = layerCount;
         sz = dz = 0;
         d = 1;
      }
      kesh_glCopyImageSubData(srcName, srcTarget, (GLint)srcMip, (GLint)b.srcx, (GLint)sy,
                              (GLint)sz, dstName, dstTarget, (GLint)dstMip, (GLint)b.x, (GLint)dy,
                              (GLint)dz, (GLsizei)b.w, (GLsizei)h, (GLsizei)d);
      glCopyTrace.imageCopies++;
   };
   for (uint32_t i = 0; i < planes; i++) {
      copy(src->glName, dst->glName, boxes[i]);
   }
   // The chroma plane of NV12 is a second texture of half the width and height, so it needs a
   // second copy with halved coordinates: a 1920x1080 box becomes 960x540.
   if (src->format == SVGA3D_NV12 && dst->format == SVGA3D_NV12) {
      SVGA3dCopyBox c = {copyBox->x / 2, copyBox->y / 2, copyBox->z, copyBox->w / 2,
                         copyBox->h / 2, copyBox->d, copyBox->srcx / 2, copyBox->srcy / 2,
                         copyBox->srcz};
      copy(src->chromaName, dst->chromaName, c);
   }
   return true;
}


namespace {

/*
 * Draws into one layer of dst with prog, src bound to unit 0 through the
 * point blit sampler; false where the layer cannot be a draw target.
 */
bool
GLCopyBindLayerDraw(GLSurface *src, uint32_t srcTarget, GLSurface *dst, uint32_t viewType,
                    uint32_t layer, uint32_t mip, const GLShaderProgram *prog)
{
   GLTextureView *view = GLTextureView_GetForImage(viewType, dst, layer, mip, false, false);
   // The view and framebuffer come first, so a layer that cannot be drawn to fails before any
   // texture, sampler or program is bound.
   if (view == nullptr || GLFBO_BindView(view, GL_DRAW_FRAMEBUFFER) == nullptr) {
      return false;
   }
   kesh_glActiveTexture(GL_TEXTURE0);
   kesh_glBindTexture(srcTarget, src->glName);
   // A sampler object overrides the texture's own parameters. The callers unbind it from unit 0
   // after their last layer.
   if (glManager.blitSamplers[3] != nullptr) {
      kesh_glBindSampler(0, glManager.blitSamplers[3]->glName);
   }
   GLState_UseProgram(prog->program);
   return true;
}

/* Depth written from a sampled value, one layer after another; false without a program. */
bool
GLCopyDepthDraw(GLSurface *src, uint32_t srcTarget, GLSurface *dst, const SVGA3dSize *extent,
                uint32_t srcLayer, uint32_t dstLayer, uint32_t layerCount, uint32_t srcMip,
                uint32_t dstMip)
{
   // The entry is an index into the internal programs, one per kind of source texture, and
   // layerLoc is the uniform that selects the layer. A value of -1 means no program, or no layer
   // to select.
   int32_t entry = -1;
   int32_t layerLoc = -1;
   switch (srcTarget) {
   case GL_TEXTURE_1D:
      entry = 36;
      break;
   case GL_TEXTURE_1D_ARRAY:
      entry = 37;
      layerLoc = GLU_LAYER;
      break;
   case GL_TEXTURE_2D:
      entry = 38;
      break;
   case GL_TEXTURE_2D_ARRAY:
      entry = 39;
      layerLoc = GLU_LAYER;
      break;
   case GL_TEXTURE_CUBE_MAP:
      // The plain cube program serves only a cube of exactly six faces; any other size leaves the
      // entry at -1 and the draw is declined.
      entry = src->arraySize == 6 ? 42 : -1;
      layerLoc = GLU_FACE;
      break;
   case GL_TEXTURE_CUBE_MAP_ARRAY:
      entry = 43;
      layerLoc = GLU_LAYER_FACE;
      break;
   default:
      break;
   }
   if (entry < 0 || glManager.internalPrograms[entry] == nullptr) {
      return false;
   }
   const GLShaderProgram *prog = glManager.internalPrograms[entry];
   // Sampling a texture that is attached to the framebuffer being drawn to is undefined in GL, so
   // the source is detached first.
   GLFBO_UnbindIfAttached(src, true, true);
   for (uint32_t i = 0; i < layerCount; i++) {
      if (!GLCopyBindLayerDraw(src, srcTarget, dst, GLVIEW_TYPE_DS, dstLayer + i, dstMip, prog)) {
         return i != 0;
      }
      kesh_glUniform1i(prog->locations[GLU_LEVEL], (GLint)srcMip);
      if (layerLoc >= 0) {
         kesh_glUniform1i(prog->locations[layerLoc], (GLint)(srcLayer + i));
      }
      // Earlier shader writes must be visible to the texture fetch from the source and to
      // framebuffer access on the destination. The bits are cleared once issued, so further
      // layers, and later users of these surfaces, do not repeat the barrier.
      uint32_t bits = (src->pendingBarriers & GL_TEXTURE_FETCH_BARRIER_BIT) |
                      (dst->pendingBarriers & GL_FRAMEBUFFER_BARRIER_BIT);
      if (bits != 0) {
         kesh_glMemoryBarrier(bits);
         src->pendingBarriers &= ~(uint32_t)GL_TEXTURE_FETCH_BARRIER_BIT;
         dst->pendingBarriers &= ~(uint32_t)GL_FRAMEBUFFER_BARRIER_BIT;
      }
      GLManagerUtil_DrawQuad(prog, (int32_t)extent->width, (int32_t)extent->height, 1, nullptr,
                             GLQUAD_DEPTH, 0.0f, 0.0f, 1.0f, 1.0f, -1.0f, -1.0f, 2.0f, 2.0f);
   }
   // A sampler left on unit 0 would override the parameters of whatever texture is bound there
   // next.
   kesh_glBindSampler(0, 0);
   return true;
}


/* Every sample of a multisampled colour or depth image into the other kind. */
bool
GLCopyMultisampleDraw(GLSurface *src, uint32_t srcTarget, GLSurface *dst, bool dstDepth,
                      const SVGA3dSize *extent, uint32_t srcLayer, uint32_t dstLayer,
                      uint32_t layerCount, uint32_t dstMip)
{
   // The program depends on whether the source is an array and whether the destination is depth:
   // 22 and 23 write colour, 40 and 41 depth, the second of each pair reading arrays.
   bool array = srcTarget == GL_TEXTURE_2D_MULTISAMPLE_ARRAY;
   int32_t entry = array ? (dstDepth ? 41 : 23) : (dstDepth ? 40 : 22);
   if (glManager.internalPrograms[entry] == nullptr) {
      return false;
   }
   const GLShaderProgram *prog = glManager.internalPrograms[entry];
   GLFBO_UnbindIfAttached(src, true, true);
   for (uint32_t i = 0; i < layerCount; i++) {
      if (!GLCopyBindLayerDraw(src, srcTarget, dst, dstDepth ? GLVIEW_TYPE_DS : GLVIEW_TYPE_RT,
                               dstLayer + i, dstMip, prog)) {
         return i != 0;
      }
      if (array) {
         kesh_glUniform1i(prog->locations[GLU_LAYER], (GLint)(srcLayer + i));
      }
      GLState_SetMultisample(true);
      // One quad is drawn for each sample, with the sample index as a uniform: 2 layers of a
      // 4-sample image take 8 draws.
      for (uint32_t s = 0; s < src->sampleCount; s++) {
         kesh_glUniform1i(prog->locations[GLU_SAMPLE_INDEX], (GLint)s);
         GLManagerUtil_DrawQuad(prog, (int32_t)extent->width, (int32_t)extent->height, 1, nullptr,
                                dstDepth ? GLQUAD_DEPTH : 0, 0.0f, 0.0f, 1.0f, 1.0f, -1.0f, -1.0f,
                                2.0f, 2.0f);
      }
      GLState_SetMultisample(false);
   }
   kesh_glBindSampler(0, 0);
   // The loop bound its own draw framebuffers, so the render targets are flagged as changed.
   glManager.renderTargetsChanged = 1;
   return true;
}

}  // namespace


// Works down a list of methods and stops at the first that succeeds: the GL image copy, a depth
// draw, a blit through the compress-blit path, a per-sample draw, layer-by-layer blits and finally
// a copy through a transfer buffer. The early ones need closely matching formats, and the last one
// takes what the others decline.
void
GLSurface_CopySubresource(GLSurface *src, const SVGA3dSurfaceDesc *srcDesc,
                          const GLSurfaceFormatDesc *srcGL, uint32_t srcTarget, GLSurface *dst,
                          const SVGA3dSurfaceDesc *dstDesc, const GLSurfaceFormatDesc *dstGL,
                          uint32_t dstTarget, const SVGA3dSize *extent, uint32_t srcLayer,
                          uint32_t dstLayer, uint32_t layerCount, uint32_t srcMip,
                          uint32_t dstMip, const SVGA3dCopyBox *copyBox, const SVGA3dSize *dstSize)
{
   if (GLSurface_CopyImageSubData(src, srcGL, srcTarget, dst, dstGL, dstTarget, srcLayer,
                                  dstLayer, layerCount, srcMip, dstMip, copyBox)) {
      return;
   }
   // The depth draw has no program for a 3D source, so pairs with a 3D side are not sent there.
   bool no3D = srcTarget != GL_TEXTURE_3D && dstTarget != GL_TEXTURE_3D;
   // The 16-bit and 32-bit fixed-point depth formats differ in bits per texel, so raw copying does
   // not work and the value has to be sampled and written again as depth. The same draw takes a
   // float red source into a float depth destination.
   bool depthPair = srcGL->pixelFormat == GL_DEPTH_COMPONENT &&
                    dstGL->pixelFormat == GL_DEPTH_COMPONENT &&
                    srcGL->internalFormat != dstGL->internalFormat &&
                    (srcGL->internalFormat == GL_DEPTH_COMPONENT16 ||
                     srcGL->internalFormat == GL_DEPTH_COMPONENT32) &&
                    (dstGL->internalFormat == GL_DEPTH_COMPONENT16 ||
                     dstGL->internalFormat == GL_DEPTH_COMPONENT32);
   bool redToDepth = srcGL->pixelFormat == GL_RED && srcGL->pixelType == GL_FLOAT &&
                     dstGL->pixelFormat == GL_DEPTH_COMPONENT && dstGL->pixelType == GL_FLOAT;
   if ((depthPair || redToDepth) && no3D &&
       GLCopyDepthDraw(src, srcTarget, dst, extent, srcLayer, dstLayer, layerCount, srcMip,
                       dstMip)) {
      return;
   }

   bool srcAsArray = (src->storageFlags & STORAGE_3D_AS_ARRAY) != 0;
   bool dstAsArray = (dst->storageFlags & STORAGE_3D_AS_ARRAY) != 0;
   SVGA3dBox sb = {copyBox->srcx, copyBox->srcy, copyBox->srcz, copyBox->w, copyBox->h,
                   copyBox->d};
   SVGA3dBox db = {copyBox->x, copyBox->y, copyBox->z, copyBox->w, copyBox->h, copyBox->d};
   // A given destination size replaces only the destination extent. The source box keeps the copy
   // box's size, so the two may differ, as when one texel of one format covers a whole block of
   // the other.
   if (dstSize != nullptr) {
      db.w = dstSize->width;
      db.h = dstSize->height;
      db.d = dstSize->depth;
   }
   GLSurfaceImage si = {src, srcLayer, srcMip}, di = {dst, dstLayer, dstMip};
   // This path is skipped for a 3D source, except when that source is stored as a 2D array and the
   // destination is not.
   if ((srcAsArray && !dstAsArray) || src->dimension != GLSURF_DIM_3D) {
      if (GLSurfaceTextureCompressBlit(&si, &di, &sb, &db, layerCount, GL_NEAREST, 0, 1, 0)) {
         return;
      }
   }

   bool ms2D = srcTarget == GL_TEXTURE_2D_MULTISAMPLE && dstTarget == GL_TEXTURE_2D_MULTISAMPLE;
   bool msArray = srcTarget == GL_TEXTURE_2D_MULTISAMPLE_ARRAY &&
                  dstTarget == GL_TEXTURE_2D_MULTISAMPLE_ARRAY;
   // Multisampled red and depth images of one copy class hold texels of equal size, but the GL
   // image copy above refuses to mix depth with colour. They are therefore redrawn sample by
   // sample.
   if ((ms2D || msArray) && srcGL->copyClass == dstGL->copyClass) {
      bool srcRed = srcGL->pixelFormat == GL_RED || srcGL->pixelFormat == GL_RED_INTEGER;
      bool dstRed = dstGL->pixelFormat == GL_RED || dstGL->pixelFormat == GL_RED_INTEGER;
      bool srcDepth = srcGL->pixelFormat == GL_DEPTH_COMPONENT;
      bool dstDepth = dstGL->pixelFormat == GL_DEPTH_COMPONENT;
      if (((srcRed && dstDepth) || (srcDepth && dstRed)) &&
          GLCopyMultisampleDraw(src, srcTarget, dst, dstDepth, extent, srcLayer, dstLayer,
                                layerCount, dstMip)) {
         return;
      }
   }

   bool cube = srcTarget == GL_TEXTURE_CUBE_MAP || dstTarget == GL_TEXTURE_CUBE_MAP;
   if (GLCopyIsTexture(src) && src->glName != 0 && GLCopyIsTexture(dst)) {
      bool all = true;
      // Each layer is blitted separately with the same boxes, and the loop ends at the first one
      // that fails.
      for (uint32_t i = 0; i < layerCount && all; i++) {
         GLSurfaceImage a = {src, srcLayer + i, srcMip}, b = {dst, dstLayer + i, dstMip};
         all = GLSurface_BlitImages(&a, &b, &sb, &db, GL_NEAREST);
      }
      if (all) {
         return;
      }
      if (cube && layerCount == 1) {
         return;
      }
   }
   const SVGA3dSize dstBlocks = {dstDesc->blockWidth, dstDesc->blockHeight, dstDesc->blockDepth};
   // With a cube on either side, several layers are sent as separate one-layer transfers, each
   // with its own source and destination layer.
   if (cube && layerCount != 1) {
      for (uint32_t i = 0; i < layerCount; i++) {
         GLSurface_CopyThroughTransfer(src, srcDesc, dst, &dstBlocks, dstDesc->bytesPerBlock,
                                       dstTarget, extent, srcLayer + i, dstLayer + i, 1, srcMip,
                                       dstMip, copyBox, dstSize);
      }
      return;
   }
   GLSurface_CopyThroughTransfer(src, srcDesc, dst, &dstBlocks, dstDesc->bytesPerBlock, dstTarget,
                                 extent, srcLayer, dstLayer, layerCount, srcMip, dstMip, copyBox,
                                 dstSize);
}


// Reads the source level, or just the box where GL can do that, into a transfer buffer and uploads
// it to the destination. The data stays in a pooled GL buffer unless client memory is used.
void
GLSurface_CopyThroughTransfer(GLSurface *src, const SVGA3dSurfaceDesc *srcDesc, GLSurface *dst,
                              const SVGA3dSize *dstBlockDims, uint32_t dstBytesPerBlock,
                              uint32_t dstTarget, const SVGA3dSize *extent, uint32_t srcLayer,
                              uint32_t dstLayer, uint32_t layerCount, uint32_t srcMip,
                              uint32_t dstMip, const SVGA3dCopyBox *copyBox,
                              const SVGA3dSize *dstSize)
{
   (void)dstBlockDims;
   (void)dstBytesPerBlock;
   (void)dstTarget;
   glCopyTrace.transferCopies++;
   const SVGA3dSurfaceDesc *rd = GLSurface_FormatDesc(src->format);
   bool srcCompressed = (srcDesc->blockDesc & SVGA3DBLOCKDESC_COMPRESSED) != 0;
   SVGA3dSize mip = GLSurface_MipSize(src, srcMip);
   (void)extent;

   // Reading only the box needs the sub-image read, a format that is not planar, and no separate
   // destination size. Otherwise the complete level is read and the box is picked out at upload.
   bool boxRead = KESH_HAS(GL_ARB_get_texture_sub_image) &&
                  !glManager.quirks.noGetTextureSubImage && dstSize == nullptr &&
                  (rd->blockDesc & SVGA3DBLOCKDESC_PLANAR_YUV) == 0;
   SVGA3dBox aligned = {0, 0, 0, 0, 0, 0};
   if (boxRead) {
      uint32_t bw = srcDesc->blockWidth, bh = srcDesc->blockHeight, bd = srcDesc->blockDepth;
      // The box is widened to whole source blocks and then cut at the level's edge. In blocks of
      // 4, srcx = 5 with w = 6 starts at 4 and ends at 12; in a level 10 wide it ends at 10. The
      // 64-bit sums keep a large box from wrapping.
      uint64_t x0 = copyBox->srcx / bw * bw, y0 = copyBox->srcy / bh * bh,
               z0 = copyBox->srcz / bd * bd;
      uint64_t x1 = GLCopyCeil((uint64_t)copyBox->srcx + copyBox->w, bw) * bw;
      uint64_t y1 = GLCopyCeil((uint64_t)copyBox->srcy + copyBox->h, bh) * bh;
      uint64_t z1 = GLCopyCeil((uint64_t)copyBox->srcz + copyBox->d, bd) * bd;
      x1 = x1 > mip.width ? mip.width : x1;
      y1 = y1 > mip.height ? mip.height : y1;
      z1 = z1 > mip.depth ? mip.depth : z1;
      // An empty box, or one starting beyond the level, cannot be read as a box, so the complete
      // level is read instead.
      if (x0 >= x1 || y0 >= y1 || z0 >= z1) {
         boxRead = false;
      } else {
         aligned = {(uint32_t)x0, (uint32_t)y0, (uint32_t)z0, (uint32_t)(x1 - x0),
                    (uint32_t)(y1 - y0), (uint32_t)(z1 - z0)};
         SVGA3dCopyBox check = {aligned.x, aligned.y, aligned.z, aligned.w, aligned.h,
                                aligned.d, aligned.x, aligned.y, aligned.z};
         // Compressed levels smaller than a block, such as a 2x2 mip of a 4x4 format, also go to
         // the whole-level read.
         if (!SVGA3dCopyBox_InBounds(&check, &mip, &mip) ||
             (srcCompressed && (aligned.w < bw || aligned.h < bh || aligned.d < bd))) {
            boxRead = false;
         }
      }
   }

   SVGA3dSize size = boxRead ? SVGA3dSize{aligned.w, aligned.h, aligned.d} : mip;
   // A 3D surface stored as an array does not lose layers from mip to mip. With depth 16 at mip 2
   // the mip size says 4, but the texture still has 16 layers and the buffer must hold them all.
   if (!boxRead && (src->storageFlags & STORAGE_3D_AS_ARRAY) != 0) {
      size.depth = src->depth;
   }
   uint64_t layerOffset = 0;
   // A whole-level read holds the layers one after another, so the upload has to start at the
   // source layer. A box read, or a cube of exactly six faces, starts at offset 0.
   if (!boxRead && !(src->dimension == GLSURF_DIM_CUBE && src->arraySize == 6)) {
      const SVGA3dSurfaceDesc *sd = GLSurface_FormatDesc(src->storageFormat);
      SVGA3dSize one = mip;
      uint64_t layerBytes = SVGA3dSurface_CalcImageSize(sd, &one, SVGA3dSurface_CalcPitch(sd, &one));
      // The image size of a 3D level includes its slices, so it is divided down to one: 131072
      // bytes over 8 slices are 16384 each, and layer 3 starts at 49152.
      if (src->dimension == GLSURF_DIM_3D && one.depth != 0) {
         layerBytes /= one.depth;
      }
      layerOffset = layerBytes * srcLayer;
   }
   bool dstCompressed =
      (GLSurface_FormatDesc(dst->format)->blockDesc & SVGA3DBLOCKDESC_COMPRESSED) != 0;
   SVGA3dSize dm = GLSurface_MipSize(dst, dstMip);
   // A destination size that does not cover the full level of a compressed surface forces the
   // transfer into client memory, and the source corner is converted to the destination's format
   // below.
   bool forceClient = dstSize != nullptr && dstCompressed &&
                      (dstSize->width != dm.width || dstSize->height != dm.height ||
                       dstSize->depth != dm.depth);
   GLSurfaceImage si = {src, srcLayer, srcMip};
   GLTransferBuffer t;
   // On false nothing has been prepared, so there is nothing to release; the destination stays as
   // it was.
   if (!GLSurfaceTexture_PrepareTransfer(&si, &t, GLTRANSFER_REPEATED_UPLOAD, &size,
                                         src->storageFormat, forceClient, boxRead)) {
      return;
   }
   /* Internal GL work is not counted in the current context's queries. */
   GLContextMux_PauseCurrent();
   GLSurfaceTextureDownload(&si, &t, boxRead ? &aligned : nullptr);

   SVGA3dCopyBox up = *copyBox;
   // After a box read the transfer begins at the aligned corner, so source coordinates become
   // relative to it: srcx = 5 with an aligned start of 4 leaves 1.
   if (boxRead) {
      up.srcx -= aligned.x;
      up.srcy -= aligned.y;
      up.srcz -= aligned.z;
   } else if (layerOffset != 0 && src->dimension == GLSURF_DIM_3D) {
      /* The slice is reached through the layer offset. */
   }
   if (dstSize != nullptr) {
      up.w = dstSize->width;
      up.h = dstSize->height;
      up.d = dstSize->depth;
   }
   if (forceClient) {
      // Only the converted corner is used. The extent was already set from the destination size
      // and must not be converted again.
      SVGA3dBox corner = {up.srcx, up.srcy, up.srcz, up.w, up.h, up.d}, conv;
      SVGA3dSurface_ConvertBoxFormat((SVGA3dSurfaceFormat)src->format, &corner,
                                     (SVGA3dSurfaceFormat)dst->format, &conv);
      up.srcx = conv.x;
      up.srcy = conv.y;
      up.srcz = conv.z;
   }
   // When the complete compressed level is replaced, the bytes read are taken as destination
   // blocks, so the pitches must be those of the destination's format, not the source's.
   if (dstSize != nullptr && dstCompressed && dstSize->width == dm.width &&
       dstSize->height == dm.height && dstSize->depth == dm.depth) {
      GLSurface_BoxPitches(dst->storageFormat, dstSize, &t.rowPitch, &t.slicePitch);
   }
   GLSurfaceImage di = {dst, dstLayer, dstMip};
   GLSurfaceTexture_Upload(&di, layerCount, &t, (uint32_t)layerOffset, nullptr, &up);
   // Only client memory belongs to this call. A transfer with a buffer name uses the pool's
   // buffer, which stays for the next copy.
   if (t.bufferName == 0 && t.data != nullptr) {
      QELMemMgr_Free(QELMemKind_GLTransient, t.data);
   }
   GLTransferPoolEntry *e = &glTransferPool[GLTRANSFER_REPEATED_UPLOAD];
   // A pool buffer above 16 MiB is not kept, so one huge copy does not hold its memory for good.
   // Clearing used and capacity along with the name makes the entry read as empty. GL itself keeps
   // a deleted buffer's storage until commands already issued have finished with it.
   if (e->capacity > 0x1000000u) {
      GLState_DeleteBuffer(&e->name);
      e->used = 0;
      e->capacity = 0;
   }
}
