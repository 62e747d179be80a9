/*
 * GLMap.cpp --
 *
 *    CPU maps of GL surface images: a byte range of a buffer, a range of
 *    a staging surface's pixel buffer, or a texture image read into a
 *    transfer buffer (unless the map discards) and uploaded again when it
 *    is unmapped. One texture image at a time: the mapping lives in
 *    glManager.mapState from MapImage to UnmapImage.
 */
#include <string.h>

#include "GLContext.h"
#include "GLTexels.h"
#include "log.h"
#include "qelMemMgr.h"
#include "vm_assert.h"

// Checks the surface and the box, then routes each map by kind of surface; a null data pointer is
// how a failed map shows. For textures, GLSurface_MapTexturePrepare obtains transfer memory and
// downloads into it, GLSurface_MapTransfer turns it into a CPU pointer, and on unmap
// GLSurface_UnmapTextureWrite uploads before GLSurface_UnmapTextureFinish releases the memory.
// These steps hand their data on through the one shared map state, so a second map before the
// unmap would overwrite it. GLSurface_UnmapImage is also the cleanup after a failed map. The trace
// counters record what was downloaded, uploaded and discarded.
GLMapTrace glMapTrace;

namespace {

// The table is shifted by one: sid 5 reads entry 6, and 0xFFFFFFFF wraps to entry 0. Ids past the
// end and a missing table give null.
GLSurface *
GLMapLookup(uint32_t sid)
{
   if (glManager.surfaces == nullptr || sid + 1 >= GLMANAGER_NUM_SURFACES) {
      return nullptr;
   }
   return glManager.surfaces[sid + 1];
}


bool
GLMapIsStaging(const GLSurface *s)
{
   return (s->storageFlags & STORAGE_STAGING) != 0;
}


/* A box the map can address: not empty and inside the image's level. */
bool
GLMapBoxInside(const GLSurface *s, uint32_t mip, const SVGA3dBox *box)
{
   if (box->w == 0 || box->h == 0 || box->d == 0) {
      return false;
   }
   // A buffer is checked along x only; the other extents just have to be non-zero. The sums are
   // 64-bit because in 32 bits x 0xFFFFFFFF plus w 2 would wrap to 1 and pass.
   if (s->dimension == GLSURF_DIM_BUFFER) {
      return (uint64_t)box->x + box->w <= s->width;
   }
   SVGA3dSize m = GLSurface_MipSize(s, mip);
   return (uint64_t)box->x + box->w <= m.width && (uint64_t)box->y + box->h <= m.height &&
          (uint64_t)box->z + box->d <= m.depth;
}


// row indexes glBufferBindings and matters only without direct state access, where the buffer must
// be bound to a target before GL can unmap it.
void
GLMapUnmapBuffer(uint32_t name, uint32_t row)
{
   if (KESH_HAS(GL_ARB_direct_state_access)) {
      kesh_glUnmapNamedBuffer(name);
   } else {
      GLState_BindBuffer(row, name);
      kesh_glUnmapBuffer(glBufferBindings.rows[row].target);
   }
}


/* Puts grouped (four-slice) block data back slice by slice, in place. */
void
GLMapDeinterleaveVtc(uint8_t *data, uint32_t blocksWide, uint32_t blocksHigh, uint32_t slices,
                     uint32_t blockBytes)
{
   // In the input the blocks of one position lie together, one for each slice of the group; in the
   // output each slice is contiguous. With 2 by 1 blocks and 4 slices, the fifth input block is
   // position 1 of slice 0 and moves to block index 1.
   size_t positions = (size_t)blocksWide * blocksHigh;
   size_t sliceBytes = positions * blockBytes;
   if (sliceBytes == 0 || slices == 0) {
      return;
   }
   // One group at a time goes through the scratch copy, so it needs room for four slices at most.
   uint8_t *tmp = (uint8_t *)QELMemMgr_Alloc(QELMemKind_GLTransient,
                                             sliceBytes * (slices < 4 ? slices : 4));
   for (uint32_t first = 0; first < slices; first += 4) {
      // The last group can be shorter: 6 slices make a group of 4 and a group of 2, and the short
      // one is interleaved by 2.
      uint32_t n = slices - first < 4 ? slices - first : 4;
      uint8_t *group = data + (size_t)first * sliceBytes;
      const uint8_t *in = group;
      for (size_t pos = 0; pos < positions; pos++) {
         for (uint32_t z = 0; z < n; z++) {
            memcpy(tmp + z * sliceBytes + pos * blockBytes, in, blockBytes);
            in += blockBytes;
         }
      }
      memcpy(group, tmp, sliceBytes * n);
   }
   QELMemMgr_Free(QELMemKind_GLTransient, tmp);
}


// Byte distance from the start of the transfer data to the given face or layer. A plain cube
// (arraySize 6) starts at 0 for each face, while other surfaces step by a full level image: with
// 4096 bytes per image, face 3 starts at 12288.
uint64_t
GLMapLayerOffset(const GLSurface *s, uint32_t mip, uint32_t face)
{
   if (s->dimension == GLSURF_DIM_CUBE && s->arraySize == 6) {
      return 0;
   }
   return (uint64_t)GLSurface_ImageSize(s, mip) * face;
}

}  // namespace


// Maps just the bytes from the box's first block to its last. Expects a box that passed
// GLMapBoxInside, since a zero height or depth would underflow the length. The pitches are written
// even when the result is null.
void *
GLSurface_MapStaging(GLSurface *s, const GLSurfaceImage *image, uint32_t flags,
                     const SVGA3dBox *box, uint32_t *rowPitch, uint32_t *slicePitch)
{
   uint64_t b = 1ull << s->blockShift;
   GLSurfacePitches p;
   uint64_t offset =
      GLSurface_StagingOffset(s, image->face, image->mip, box->x, box->y, box->z, &p);
   *rowPitch = (uint32_t)p.rowPitch;
   *slicePitch = (uint32_t)p.slicePitch;
   // Partial blocks count as whole ones: with 4-texel blocks, a width of 10 covers 3 blocks.
   uint64_t rows = (box->h + b - 1) / b;
   uint64_t rowBytes =
      (box->w + b - 1) / b * GLSurface_FormatDesc(s->storageFormat)->bytesPerBlock;
   // The last row and last slice count only as far as the box reaches, so a box at the end of the
   // buffer does not run past it.
   uint64_t length = (uint64_t)(box->d - 1) * p.slicePitch + (rows - 1) * p.rowPitch + rowBytes;
   // Discarding must not lose bytes outside the box. A map shorter than the buffer gives up the
   // whole-buffer discard, and one with gaps between its rows gives up the range discard as well.
   // For example, 4 rows of 64 bytes at a pitch of 256 span 832 bytes but own only 256, so the
   // range stays intact.
   if (length < s->stagingSize) {
      flags &= ~(uint32_t)GLBUFMAP_DISCARD_WHOLE;
      if (rowBytes * rows * box->d != length) {
         flags &= ~(uint32_t)GLBUFMAP_DISCARD_RANGE;
      }
   }
   glMapTrace.stagingFlags = flags;
   if (s->glName == 0 || offset + length > s->stagingSize) {
      return nullptr;
   }
   GLbitfield access = GLSurfaceBuffer_MapAccess(flags);
   if (KESH_HAS(GL_ARB_direct_state_access)) {
      return kesh_glMapNamedBufferRange(s->glName, (GLintptr)offset, (GLsizeiptr)length, access);
   }
   GLState_BindBuffer(s->bindingKind, s->glName);
   return kesh_glMapBufferRange(s->bufferTarget, (GLintptr)offset, (GLsizeiptr)length, access);
}


// Fills the map state for one texture image and, unless the map discards, downloads the current
// texels. Returns false when no transfer memory could be prepared; GLSurface_MapTransfer may run
// only after true.
bool
GLSurface_MapTexturePrepare(const GLSurfaceImage *image, GLMapState *ms, const SVGA3dBox *box)
{
   GLSurface *s = image->surface;
   SVGA3dSize mip = GLSurface_MipSize(s, image->mip);
   /* Internal GL work is not counted in the current context's queries. */
   GLContextMux_PauseCurrent();
   bool discard = (ms->flags & (GLBUFMAP_DISCARD_RANGE | GLBUFMAP_DISCARD_WHOLE)) != 0;
   const SVGA3dSurfaceDesc *rd = GLSurface_FormatDesc(s->format);
   bool whole = false;
   SVGA3dSize size = {box->w, box->h, box->d};
   SVGA3dBox aligned = *box;
   if (!discard) {
      // A whole level is read when a sub-box cannot be: without the GL entry point, under the
      // driver quirk, or for planar YUV formats.
      whole = !KESH_HAS(GL_ARB_get_texture_sub_image) || glManager.quirks.noGetTextureSubImage ||
              (rd->blockDesc & SVGA3DBLOCKDESC_PLANAR_YUV) != 0;
      if (whole) {
         size = mip;
      } else {
         // Compressed data is read in whole blocks, so the box grows outward to block edges and is
         // then clipped to the level. With 4-wide blocks in a level 10 wide, x 5 and w 5 reach an
         // end of 12, clipped to 10, and become x 4 and w 6.
         uint32_t bw = rd->blockWidth, bh = rd->blockHeight, bd = rd->blockDepth;
         uint32_t x1 = (box->x + box->w + bw - 1) / bw * bw;
         uint32_t y1 = (box->y + box->h + bh - 1) / bh * bh;
         uint32_t z1 = (box->z + box->d + bd - 1) / bd * bd;
         aligned.x = box->x / bw * bw;
         aligned.y = box->y / bh * bh;
         aligned.z = box->z / bd * bd;
         aligned.w = (x1 < mip.width ? x1 : mip.width) - aligned.x;
         aligned.h = (y1 < mip.height ? y1 : mip.height) - aligned.y;
         aligned.d = (z1 < mip.depth ? z1 : mip.depth) - aligned.z;
         size = {aligned.w, aligned.h, aligned.d};
      }
      // Layers of an array texture do not shrink from level to level as 3D slices do, so a whole
      // read has to make room for the full surface depth.
      if ((s->storageFlags & STORAGE_3D_AS_ARRAY) != 0) {
         size.depth = whole ? s->depth : size.depth;
      }
   }
   GLSurface_SyncImage(image);
   GLTransferBuffer t;
   uint32_t kind = discard ? GLTRANSFER_UPLOAD : GLTRANSFER_READBACK;
   if (!GLSurfaceTexture_PrepareTransfer(image, &t, kind, &size, s->storageFormat, false, !whole)) {
      return false;
   }
   ms->bufferName = t.bufferName;
   ms->bufferOffset = t.bufferOffset;
   ms->byteSize = t.byteSize;
   ms->data = t.data;
   ms->uploadKind = kind;
   ms->format = s->format;
   ms->storageFormat = s->storageFormat;
   // Stays 0 unless a whole level is read: otherwise the data begins with the block that holds the
   // box's first texel.
   ms->dataOffset = 0;
   ms->wholeImage = whole;
   // The caller steps through memory with these pitches, so they follow the size actually
   // prepared. After a whole-level read they are the level's pitches, not those of the smaller
   // box.
   GLSurface_BoxPitches(s->format, &size, &ms->rowPitch, &ms->slicePitch);
   if (discard) {
      return true;
   }
   glMapTrace.downloads++;
   glMapTrace.lastWholeImage = whole;
   if (whole) {
      GLSurfaceTextureDownload(image, &t, nullptr);
      /* Addressed by blocks: the box's first block, whatever the block size. */
      ms->dataOffset = (uint32_t)((uint64_t)box->z * ms->slicePitch +
                                  (uint64_t)(box->y / rd->blockHeight) * ms->rowPitch +
                                  (uint64_t)(box->x / rd->blockWidth) * rd->bytesPerBlock +
                                  GLMapLayerOffset(s, image->mip, image->face));
   } else {
      GLSurfaceTextureDownload(image, &t, &aligned);
   }
   if ((s->storageFlags & STORAGE_3D_VTC) != 0) {
      const SVGA3dSurfaceDesc *sd = GLSurface_FormatDesc(s->storageFormat);
      uint8_t *p = (uint8_t *)ms->data;
      if (p != nullptr) {
         GLMapDeinterleaveVtc(p, (size.width + sd->blockWidth - 1) / sd->blockWidth,
                              (size.height + sd->blockHeight - 1) / sd->blockHeight,
                              (size.depth + sd->blockDepth - 1) / sd->blockDepth,
                              sd->bytesPerBlock);
      }
   }
   return true;
}


// Gives the CPU pointer for memory that GLSurface_MapTexturePrepare set up, either by mapping the
// pixel buffer or by using the plain allocation. Read data is converted in place from the storage
// format first.
void *
GLSurface_MapTransfer(GLMapState *ms, const SVGA3dBox *)
{
   bool discard = (ms->flags & (GLBUFMAP_DISCARD_RANGE | GLBUFMAP_DISCARD_WHOLE)) != 0;
   GLSurfaceFormatDesc gl;
   GLManagerUtil_SurfaceFormatToGL(ms->format, GLFMT_VARIANT_PLAIN, &gl);
   uint8_t *p;
   if (ms->bufferName != 0) {
      uint32_t access = ms->flags & (GLBUFMAP_READ | GLBUFMAP_WRITE);
      if (discard) {
         // A non-zero offset means the buffer's earlier part may hold data GL has still to
         // consume, so the map promises not to overwrite it. At offset 0 the old contents can be
         // dropped as a whole.
         access |= ms->bufferOffset != 0 ? GLBUFMAP_NO_OVERWRITE : GLBUFMAP_DISCARD_WHOLE;
      }
      // The conversion below writes into the mapping, so even a read-only map needs write access
      // here.
      if (gl.softwareConversion != 0) {
         access |= GLBUFMAP_WRITE;
      }
      GLbitfield bits = GLSurfaceBuffer_MapAccess(access);
      if (KESH_HAS(GL_ARB_direct_state_access)) {
         p = (uint8_t *)kesh_glMapNamedBufferRange(ms->bufferName, ms->bufferOffset, ms->byteSize,
                                                   bits);
      } else {
         uint32_t row = (access & GLBUFMAP_READ) != 0 ? GLBUF_PIXEL_PACK : GLBUF_PIXEL_UNPACK;
         GLState_BindBuffer(row, ms->bufferName);
         p = (uint8_t *)kesh_glMapBufferRange(glBufferBindings.rows[row].target, ms->bufferOffset,
                                              ms->byteSize, bits);
      }
   } else {
      p = (uint8_t *)ms->data;
   }
   // A discarding map has no texels to convert yet; its data is converted once, on unmap.
   if (!discard && p != nullptr && gl.softwareConversion != 0) {
      uint32_t bpb = GLSurface_FormatDesc(ms->storageFormat)->bytesPerBlock;
      if (bpb != 0) {
         GLSurface_ConvertFromStorage(ms->format, p, ms->byteSize / bpb);
      }
   }
   // The base pointer is kept apart from the returned one, because the conversion on unmap starts
   // at the beginning of the data and not at the box.
   ms->mapped = p;
   return p != nullptr ? p + ms->dataOffset : nullptr;
}


// Converts the guest's texels back to the storage format and uploads the mapped box. Read-only
// maps return at once, still mapped; GLSurface_UnmapTextureFinish then does the unmapping.
void
GLSurface_UnmapTextureWrite(const GLSurfaceImage *image, GLMapState *ms)
{
   if ((ms->flags & GLBUFMAP_WRITE) == 0) {
      return;
   }
   GLSurface *s = image->surface;
   // Levels below the clamp are not written. The limit is truncated: a minLOD of 2.7 gives 2, so
   // levels 0 and 1 are skipped and level 2 is uploaded.
   if ((s->miscFlags & GLSURF_MISC_RESOURCE_CLAMP) != 0 &&
       (s->minLOD > 0.0f ? (uint32_t)s->minLOD : 0) > image->mip) {
      return;
   }
   SVGA3dSize mip = GLSurface_MipSize(s, image->mip);
   // An inactive map state carries no box, and the whole level is taken instead.
   SVGA3dBox box = ms->active ? ms->box : SVGA3dBox{0, 0, 0, mip.width, mip.height, mip.depth};
   const SVGA3dSurfaceDesc *rd = GLSurface_FormatDesc(s->format);
   const SVGA3dSurfaceDesc *sd = GLSurface_FormatDesc(s->storageFormat);
   GLSurfaceFormatDesc gl;
   GLManagerUtil_SurfaceFormatToGL(s->format, GLFMT_VARIANT_PLAIN, &gl);

   SVGA3dSize region = ms->wholeImage ? mip : SVGA3dSize{box.w, box.h, box.d};
   uint32_t rowPitch, slicePitch;
   uint64_t sourceOffset = 0;
   if (ms->wholeImage) {
      GLSurface_BoxPitches(s->storageFormat, &mip, &rowPitch, &slicePitch);
      sourceOffset = GLMapLayerOffset(s, image->mip, image->face) +
                     (uint64_t)box.z * slicePitch +
                     (uint64_t)(box.y / rd->blockHeight) * rowPitch +
                     (uint64_t)(box.x / rd->blockWidth) * sd->bytesPerBlock;
   } else {
      SVGA3dSize bs = {box.w, box.h, box.d};
      GLSurface_BoxPitches(s->storageFormat, &bs, &rowPitch, &slicePitch);
   }
   // Both this conversion and the block regrouping after it write through the mapped pointer, so
   // they have to come before the buffer is unmapped.
   if (gl.softwareConversion != 0 && ms->mapped != nullptr) {
      uint64_t texels = (uint64_t)region.width * region.height * region.depth;
      // Whole-level data holds all layers, so all are converted: a 64 by 64 level with 8 layers
      // counts 32768 texels. A plain cube is left out because its data covers one face.
      if (ms->wholeImage && s->dimension != GLSURF_DIM_3D && s->arraySize > 1 &&
          !(s->dimension == GLSURF_DIM_CUBE && s->arraySize == 6)) {
         texels *= s->arraySize;
      }
      GLSurface_ConvertToStorage(s->format, ms->mapped, (uint32_t)texels);
   }
   if ((s->storageFlags & STORAGE_3D_VTC) != 0 && ms->mapped != nullptr) {
      GLSurface_InterleaveVtcBlocks((uint8_t *)ms->mapped + sourceOffset,
                                    (box.w + sd->blockWidth - 1) / sd->blockWidth,
                                    (box.h + sd->blockHeight - 1) / sd->blockHeight,
                                    (box.d + sd->blockDepth - 1) / sd->blockDepth,
                                    sd->bytesPerBlock);
   }
   // GL refuses to source an upload from a buffer that is still mapped. Clearing the pointer keeps
   // GLSurface_UnmapTextureFinish from unmapping a second time.
   if (ms->bufferName != 0) {
      GLMapUnmapBuffer(ms->bufferName, ms->uploadKind == GLTRANSFER_READBACK ? GLBUF_PIXEL_PACK
                                                                             : GLBUF_PIXEL_UNPACK);
      ms->mapped = nullptr;
   }
   GLTransferBuffer t;
   memset(&t, 0, sizeof t);
   t.data = ms->data;
   t.bufferName = ms->bufferName;
   t.bufferOffset = ms->bufferOffset;
   t.byteSize = ms->byteSize;
   t.rowPitch = rowPitch;
   t.slicePitch = slicePitch;
   t.format = s->storageFormat;
   SVGA3dCopyBox cb = {box.x, box.y, box.z, box.w, box.h, box.d, 0, 0, 0};
   if (ms->wholeImage) {
      /* The source is the whole level; the box sits at its own place in it. */
      cb.srcx = box.x;
      cb.srcy = box.y;
      cb.srcz = box.z;
      // The box's position now travels in the source coordinates, so the offset goes back to the
      // start of the layer; otherwise the position would be counted twice.
      sourceOffset = GLMapLayerOffset(s, image->mip, image->face);
   }
   GLSurfaceTexture_Upload(image, 1, &t, (uint32_t)sourceOffset, nullptr, &cb);
   glMapTrace.uploads++;
   glMapTrace.lastUploadBox = box;
   if ((s->storageFlags & STORAGE_TEXTURE) != 0 && s->sampleCount != 0 && s->scratch != nullptr) {
      GLSurfaceImage twin = {s->scratch, 0, 0}, self = {s, 0, 0};
      GLSurface_BlitImages(&twin, &self, &box, &box, GL_NEAREST);
   }
   GLSurface_MarkImageWritten(image);
}


// Releases the transfer memory after a write, a read-only map or a failed map. An empty map state
// passes through without effect.
void
GLSurface_UnmapTextureFinish(GLMapState *ms)
{
   if (ms->bufferName == 0) {
      if (ms->data != nullptr) {
         QELMemMgr_Free(QELMemKind_GLTransient, ms->data);
         ms->data = nullptr;
      }
      return;
   }
   // Still set when GLSurface_UnmapTextureWrite returned early, for a read-only map or a clamped
   // level.
   if (ms->mapped != nullptr) {
      GLMapUnmapBuffer(ms->bufferName, ms->uploadKind == GLTRANSFER_READBACK ? GLBUF_PIXEL_PACK
                                                                             : GLBUF_PIXEL_UNPACK);
      ms->mapped = nullptr;
   }
   if (ms->uploadKind < GLTRANSFER_POOL_KINDS) {
      GLTransferPoolEntry *e = &glTransferPool[ms->uploadKind];
      // An unusually large pool buffer is given back instead of being kept for later transfers. A
      // capacity of exactly 0x1000000 still stays in the pool.
      if (e->name != 0 && e->capacity > 0x1000000u) {
         GLState_DeleteBuffer(&e->name);
         e->used = 0;
         e->capacity = 0;
      }
   }
}


void
GLSurface_MapImage(const RenderOpsImageId *imageId, const SVGA3dBox *box, uint32_t flags,
                   RenderOpsMappedImage *mapped)
{
   // The result is filled before any check, so each early return leaves a null data pointer along
   // with the image, box and flags the unmap needs.
   memset(mapped, 0, sizeof *mapped);
   mapped->image = *imageId;
   mapped->box = *box;
   mapped->flags = flags;
   mapped->info.size = {box->w, box->h, box->d};
   GLSurface *s = GLMapLookup(imageId->sid);
   if (s == nullptr) {
      return;
   }
   mapped->info.format = (SVGA3dSurfaceFormat)s->format;
   /* An empty box, or one outside the level, has no bytes to point at. */
   if (!GLMapBoxInside(s, imageId->mip, box)) {
      return;
   }
   GLMapState *ms = &glManager.mapState;
   ms->active = 1;
   GLSurfaceImage image = {s, imageId->face, imageId->mip};
   void *p = nullptr;
   if (GLMapIsStaging(s)) {
      p = GLSurface_MapStaging(s, &image, flags, box, &mapped->info.rowPitch,
                               &mapped->info.slicePitch);
   } else if (s->dimension != GLSURF_DIM_BUFFER) {
      // GLSurface_MapTexturePrepare takes its discard choice from the map state and not from a
      // parameter, so the flags must be stored first.
      ms->flags = flags;
      if (GLSurface_MapTexturePrepare(&image, ms, box)) {
         p = GLSurface_MapTransfer(ms, box);
      }
      mapped->info.rowPitch = ms->rowPitch;
      mapped->info.slicePitch = ms->slicePitch;
   } else {
      mapped->info.rowPitch = mapped->info.slicePitch = box->w;
      p = GLSurfaceBuffer_Map(s, box->x, box->w, flags);
   }
   mapped->info.data = p;
   // The upload on unmap reads this box, and only for maps that write.
   if ((flags & GLBUFMAP_WRITE) != 0) {
      ms->box = *box;
   }
}


void
GLSurface_UnmapImage(RenderOpsMappedImage *mapped)
{
   GLSurface *s = GLMapLookup(mapped->image.sid);
   GLMapState *ms = &glManager.mapState;
   // A map that gave no pointer can still own transfer memory, for instance when mapping the pixel
   // buffer failed after it was prepared. That memory is released here, and nothing is uploaded.
   if (s == nullptr || mapped->info.data == nullptr) {
      if (s != nullptr && s->dimension != GLSURF_DIM_BUFFER && !GLMapIsStaging(s)) {
         GLSurface_UnmapTextureFinish(ms);
      }
      memset(ms, 0, sizeof *ms);
      return;
   }
   GLSurfaceImage image = {s, mapped->image.face, mapped->image.mip};
   if (GLMapIsStaging(s)) {
      ms->active = 0;
      GLMapUnmapBuffer(s->glName, s->bindingKind);
   } else if (s->dimension != GLSURF_DIM_BUFFER) {
      // Upload first, release second: the upload still reads from the memory that the second call
      // frees.
      GLSurface_UnmapTextureWrite(&image, ms);
      GLSurface_UnmapTextureFinish(ms);
      memset(ms, 0, sizeof *ms);
   } else {
      GLSurfaceBuffer_Unmap(s, mapped->flags);
      memset(ms, 0, sizeof *ms);
   }
   // A repeated unmap of the same record finds null and takes the cleanup path above, so nothing
   // is uploaded twice.
   mapped->info.data = nullptr;
}
