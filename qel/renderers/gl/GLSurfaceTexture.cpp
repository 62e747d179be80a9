/*
 * GLSurfaceTexture.cpp --
 *
 *    Texture storage of surfaces: the GL texture (and NV12's chroma
 *    texture), its default parameters, the scratch twin, the grouped
 *    block layout of 3D compressed textures, and the pixel buffers that
 *    uploads and read-backs go through.
 */
#include "GLSurface.h"
#include "GLTexels.h"

#include <string.h>

#include "GLContext.h"
#include "GLTextureView.h"
#include "log.h"
#include "qel.h"
#include "qelMemMgr.h"
#include "vm_assert.h"

// Creates and frees the GL textures behind surfaces and moves texels between them and memory,
// either through pooled pixel buffers or client memory. PrepareTransfer sizes a transfer and picks
// its memory; Upload then clips the box and hands it to UploadBox, while Download fills the same
// memory through ReadPixels. Multisampled surfaces detour through a scratch surface that is made
// on first need. The transfer pool, the cached buffer bindings and the dirty masks in glManager
// are shared by all of this. A texture must be allocated before any transfer, since uploads and
// read-backs return at once when glName is 0.
GLTransferPoolEntry glTransferPool[GLTRANSFER_POOL_KINDS];

namespace {

uint32_t
GLSurfaceTextureTarget(const GLSurface *s)
{
   // This test comes first because such a surface still has the 3D dimension, and the general
   // lookup works from the dimension.
   if ((s->storageFlags & STORAGE_3D_AS_ARRAY) != 0) {
      return GL_TEXTURE_2D_ARRAY;
   }
   return GLState_TextureTarget(s->dimension, s->arraySize, s->sampleCount != 0);
}


/*
 * Binds one texture name on unit 0. The draw path binds a unit only when
 * its sampler or resource slot is dirty, so every slot of every stage is
 * marked dirty here: otherwise the next draw would sample whatever the
 * transfer left on unit 0.
 */
void
GLSurfaceTextureBindName(uint32_t target, uint32_t name)
{
   // Unit 0 must be selected before the bind, because glBindTexture acts on whichever unit is
   // active.
   kesh_glActiveTexture(GL_TEXTURE0);
   kesh_glBindTexture(target, name);
   GLSurfaceTexture_MarkUnitsDirty();
}


/* The extent GL is given for one mip, with the video formats' planes. */
void
GLSurfaceTextureExtent(const GLSurface *s, uint32_t mip, uint32_t *w, uint32_t *h, uint32_t *d)
{
   *w = GLSurface_MipExtent(s->width, mip);
   *h = GLSurface_MipExtent(s->height, mip);
   *d = GLSurface_MipExtent(s->depth, mip);
   // A YV12 texture is made taller so that all its planes fit: height 16 becomes 3 * 16 >> 1 = 24.
   // YUY2 packs two pixels in one GL texel, so width 640 becomes 320, and width 1 stays at 1
   // because GL needs a nonzero extent.
   if (s->format == SVGA3D_YV12) {
      *h = (3u * *h) >> 1;
   } else if (s->format == SVGA3D_YUY2) {
      *w = *w / 2 == 0 ? 1 : *w / 2;
   }
}


/* Layer count of a 2D array texture. */
uint32_t
GLSurfaceTextureLayers(const GLSurface *s)
{
   // A 3D surface kept as a 2D array has its slices as layers, so the count comes from depth and
   // is the same for every mip.
   return (s->storageFlags & STORAGE_3D_AS_ARRAY) != 0 ? s->depth : s->arraySize;
}


// Allocates every level in one call from the level 0 extent; GL derives the smaller levels itself.
// A target outside the switch gets no storage and raises no GL error.
void
GLSurfaceTextureStorage(const GLSurface *s, uint32_t target, uint32_t levels,
                        uint32_t internalFormat, uint32_t w, uint32_t h, uint32_t d)
{
   switch (target) {
   case GL_TEXTURE_1D:
      kesh_glTexStorage1D(target, levels, internalFormat, w);
      break;
   // A 1D array passes its layer count in the height argument, which GL does not shrink from level
   // to level.
   case GL_TEXTURE_1D_ARRAY:
      kesh_glTexStorage2D(target, levels, internalFormat, w, s->arraySize);
      break;
   // One glTexStorage2D call on the cube map target covers all six faces, unlike glTexImage2D,
   // which takes them one by one.
   case GL_TEXTURE_2D:
   case GL_TEXTURE_CUBE_MAP:
      kesh_glTexStorage2D(target, levels, internalFormat, w, h);
      break;
   case GL_TEXTURE_3D:
      kesh_glTexStorage3D(target, levels, internalFormat, w, h, d);
      break;
   case GL_TEXTURE_2D_ARRAY:
      kesh_glTexStorage3D(target, levels, internalFormat, w, h, GLSurfaceTextureLayers(s));
      break;
   // GL counts the depth of a cube map array in faces, not cubes, so arraySize goes in unscaled:
   // two cubes are 12.
   case GL_TEXTURE_CUBE_MAP_ARRAY:
      kesh_glTexStorage3D(target, levels, internalFormat, w, h, s->arraySize);
      break;
   default:
      break;
   }
}


// Defines a single level without texels, so the caller loops over the mips and gives each one its
// own extent. The null pointer means "no data" only while no pixel unpack buffer is bound; with
// one bound, GL would take it as offset 0 into that buffer.
void
GLSurfaceTextureImage(const GLSurface *s, uint32_t target, uint32_t level,
                      uint32_t internalFormat, uint32_t format, uint32_t type, uint32_t w,
                      uint32_t h, uint32_t d)
{
   switch (target) {
   case GL_TEXTURE_1D:
      kesh_glTexImage1D(target, level, internalFormat, w, 0, format, type, nullptr);
      break;
   case GL_TEXTURE_1D_ARRAY:
      kesh_glTexImage2D(target, level, internalFormat, w, s->arraySize, 0, format, type, nullptr);
      break;
   case GL_TEXTURE_2D:
      kesh_glTexImage2D(target, level, internalFormat, w, h, 0, format, type, nullptr);
      break;
   // The cube map target itself is not accepted by glTexImage2D. The six face targets are
   // consecutive values, so face f is GL_TEXTURE_CUBE_MAP_POSITIVE_X + f.
   case GL_TEXTURE_CUBE_MAP:
      for (uint32_t f = 0; f < 6; f++) {
         kesh_glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + f, level, internalFormat, w, h, 0,
                           format, type, nullptr);
      }
      break;
   case GL_TEXTURE_3D:
      kesh_glTexImage3D(target, level, internalFormat, w, h, d, 0, format, type, nullptr);
      break;
   case GL_TEXTURE_2D_ARRAY:
      kesh_glTexImage3D(target, level, internalFormat, w, h, GLSurfaceTextureLayers(s), 0, format,
                        type, nullptr);
      break;
   case GL_TEXTURE_CUBE_MAP_ARRAY:
      kesh_glTexImage3D(target, level, internalFormat, w, h, s->arraySize, 0, format, type,
                        nullptr);
      break;
   default:
      break;
   }
}


// The chroma plane is a separate two-channel texture, one byte per channel, so one texel holds one
// pair of chroma samples.
const GLSurfaceFormatDesc &
GLSurfaceTextureChromaDesc(void)
{
   return g_defaultSurfaceFormatDescTable[SVGA3D_R8G8_UNORM];
}

}  // namespace


// Sets the per-stage slot masks, 16 samplers and 128 resources for each stage, and then the two
// summary flags. Code that binds a texture behind the draw path's back has to call this, or the
// cached state would no longer match GL.
void
GLSurfaceTexture_MarkUnitsDirty(void)
{
   Shim3DDirtyState *d = &glManager.dirtyState;
   for (Shim3DStageDirtyMasks &st : d->stages) {
      st.samplers = 0xFFFF;
      st.resources[0] = st.resources[1] = ~0ull;
   }
   d->flags |= SHIM3D_DIRTY_SHADER_RESOURCES | SHIM3D_DIRTY_SAMPLERS;
}


// Binds the surface's main texture. For NV12 that is the luma plane; the chroma name is bound
// through GLSurfaceTextureBindName instead.
void
GLSurfaceTexture_Bind(const GLSurface *s)
{
   GLSurfaceTextureBindName(GLSurfaceTextureTarget(s), s->glName);
}


// Works on whatever texture is bound to the target, so the caller binds first. A null swizzle
// leaves the texture's current swizzle as it is.
void
GLSurfaceTexture_SetDefaultParams(uint32_t target, uint32_t baseLevel, uint32_t mipCount,
                                  uint32_t storageFormat, const uint32_t *swizzle)
{
   kesh_glTexParameteri(target, GL_TEXTURE_BASE_LEVEL, (GLint)baseLevel);
   // GL counts the maximum level from zero, so a texture with 10 mips gets 9. Without the limit a
   // mutable texture with a partial mip chain would be incomplete under mipmapped filtering, as
   // GL's default maximum is 1000.
   if (glManager.quirks.textureViewMaxLevelOK) {
      kesh_glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, (GLint)mipCount - 1);
   }
   if (glManager.hasTextureSwizzle && swizzle != nullptr) {
      GLint sw[4] = {(GLint)swizzle[0], (GLint)swizzle[1], (GLint)swizzle[2], (GLint)swizzle[3]};
      kesh_glTexParameteriv(target, GL_TEXTURE_SWIZZLE_RGBA, sw);
   }
   // A format number past the table falls back to entry 0, which keeps the lookup in bounds.
   const SVGA3dSurfaceDesc *d =
      &g_SVGA3dSurfaceDescs[storageFormat < SVGA3D_FORMAT_MAX ? storageFormat : 0];
   // In the compatibility profile a depth texture is by default sampled as luminance, which
   // repeats depth in red, green and blue. GL_RED gives the core profile's result, with depth in
   // red alone.
   if ((d->blockDesc & SVGA3DBLOCKDESC_DEPTH) != 0 && glManager.compatProfile) {
      kesh_glTexParameteri(target, GL_DEPTH_TEXTURE_MODE, GL_RED);
   }
   // A combined depth-stencil texture returns depth when sampled unless told otherwise. These two
   // formats name the stencil part, so the sampler has to be switched to the stencil index.
   if (glManager.hasStencilTexturing &&
       (storageFormat == SVGA3D_X24_G8_UINT || storageFormat == SVGA3D_X32_G8X24_UINT)) {
      kesh_glTexParameteri(target, GL_DEPTH_STENCIL_TEXTURE_MODE, GL_STENCIL_INDEX);
   }
}


// Generates the names, defines storage by the best path the context offers, then sets the default
// parameters. The three paths are multisample storage, immutable storage for all levels at once,
// and one glTexImage call per level. On a storage error the names are deleted and zeroed, and
// running out of GL memory ends in a panic.
bool
GLSurfaceTexture_Allocate(GLSurface *s)
{
   uint32_t target = GLSurfaceTextureTarget(s);
   uint32_t internalFormat = s->glFormat.internalFormat;
   bool nv12 = s->format == SVGA3D_NV12;
   const GLSurfaceFormatDesc &chroma = GLSurfaceTextureChromaDesc();
   GLManagerUtil_CheckError();

   GLuint name = 0;
   kesh_glGenTextures(1, &name);
   s->glName = name;
   if (name == 0) {
      Log_Info("GLSurfaceTexture: Failed to allocate GL texture object.\n");
      return false;
   }
   // Reading back through a pixel buffer is allowed for every dimension but cube maps, where the
   // driver quirk decides. PrepareTransfer looks at this field later.
   s->pboReadbackAllowed =
      s->dimension != GLSURF_DIM_CUBE ? 1 : glManager.quirks.cubeMapPboReadback;
   // NV12 needs both names or neither, so a failure here also gives back the luma name generated
   // above.
   if (nv12) {
      GLuint c = 0;
      kesh_glGenTextures(1, &c);
      if (c == 0) {
         Log_Info("GLSurfaceTexture: Failed to allocate GL texture object.\n");
         kesh_glDeleteTextures(1, &name);
         s->glName = 0;
         return false;
      }
      s->chromaName = c;
   }
   GLSurfaceTexture_Bind(s);

   GLenum err = GL_NO_ERROR;
   // Multisampled textures have a single level in GL, so no mip count is passed and the surface's
   // full size is used. GL_TRUE asks for fixed sample locations, which GL requires to agree among
   // the attachments of one framebuffer.
   if (s->sampleCount != 0) {
      if (KESH_HAS(GL_ARB_texture_storage_multisample)) {
         s->immutableStorage = 1;
         if (target == GL_TEXTURE_2D_MULTISAMPLE) {
            kesh_glTexStorage2DMultisample(target, s->sampleCount, internalFormat, s->width,
                                           s->height, GL_TRUE);
         } else {
            kesh_glTexStorage3DMultisample(target, s->sampleCount, internalFormat, s->width,
                                           s->height, s->arraySize, GL_TRUE);
         }
      } else if (target == GL_TEXTURE_2D_MULTISAMPLE) {
         kesh_glTexImage2DMultisample(target, s->sampleCount, internalFormat, s->width,
                                      s->height, GL_TRUE);
      } else {
         kesh_glTexImage3DMultisample(target, s->sampleCount, internalFormat, s->width,
                                      s->height, s->arraySize, GL_TRUE);
      }
      err = kesh_glGetError();
   } else if (KESH_HAS(GL_ARB_texture_storage)) {
      s->immutableStorage = 1;
      uint32_t w, h, d;
      GLSurfaceTextureExtent(s, 0, &w, &h, &d);
      GLSurfaceTextureStorage(s, target, s->numMipLevels, internalFormat, w, h, d);
      err = kesh_glGetError();
      // Chroma has half the luma size in both directions and never less than 1: a 1920x1080
      // surface gets a 960x540 chroma texture. MipExtent with mip 0 serves only as the lower bound
      // of 1.
      if (nv12) {
         GLSurfaceTextureBindName(target, s->chromaName);
         GLSurfaceTextureStorage(s, target, s->numMipLevels, chroma.internalFormat,
                                 GLSurface_MipExtent(s->width >> 1, 0),
                                 GLSurface_MipExtent(s->height >> 1, 0), d);
         GLenum cerr = kesh_glGetError();
         // The chroma result replaces the luma result only when it is an error, so a luma failure
         // is not hidden by a chroma success.
         if (cerr != GL_NO_ERROR) {
            err = cerr;
         }
      }
   } else {
      s->immutableStorage = 0;
      // With an unpack buffer bound, the null data pointer of the glTexImage calls below would
      // mean offset 0 in that buffer, and GL would try to read texels from it.
      if (glBufferBindings.rows[GLBUF_PIXEL_UNPACK].name != 0) {
         GLState_BindBuffer(GLBUF_PIXEL_UNPACK, 0);
      }
      for (uint32_t i = 0; i < s->numMipLevels; i++) {
         // These extents are kept apart from the adjusted w, h and d: the chroma size and the log
         // message use the plain mip size, without the YV12 and YUY2 changes.
         uint32_t w0 = GLSurface_MipExtent(s->width, i);
         uint32_t h0 = GLSurface_MipExtent(s->height, i);
         uint32_t d0 = GLSurface_MipExtent(s->depth, i);
         uint32_t w, h, d;
         GLSurfaceTextureExtent(s, i, &w, &h, &d);
         KeshGL_CheckError("GLSurfaceTexture_Allocate");
         GLSurfaceTextureImage(s, target, i, internalFormat, s->glFormat.pixelFormat,
                               s->glFormat.pixelType, w, h, d);
         GLenum lumaErr = kesh_glGetError();
         err = lumaErr;
         if (nv12) {
            GLSurfaceTextureBindName(target, s->chromaName);
            GLSurfaceTextureImage(s, target, i, chroma.internalFormat, chroma.pixelFormat,
                                  chroma.pixelType, GLSurface_MipExtent(w0 >> 1, 0),
                                  GLSurface_MipExtent(h0 >> 1, 0), d);
            GLenum cerr = kesh_glGetError();
            err = cerr != GL_NO_ERROR ? cerr : lumaErr;
            // The next round defines a luma level on the bound texture, so luma has to be bound
            // again before the loop goes on.
            GLSurfaceTextureBindName(target, s->glName);
         }
         if (err != GL_NO_ERROR) {
            Log_Warning("%s: glTexImage failed on image (%p, %u). format=%u glInternalFormat=%u "
                        "glFormat=%u glType=%u size=%ux%ux%u error=%u\n",
                        "GLSurfaceTexture_Allocate", (void *)s, i, s->format, internalFormat,
                        s->glFormat.pixelFormat, s->glFormat.pixelType, w0, h0, d0, err);
            break;
         }
      }
   }

   // The parameters belong to each texture object, so chroma needs its own set and its own
   // swizzle. Luma follows last, which leaves the main texture bound on the way out.
   if (nv12) {
      GLSurfaceTextureBindName(target, s->chromaName);
      GLSurfaceTexture_SetDefaultParams(target, 0, s->numMipLevels, s->storageFormat,
                                        chroma.swizzle);
   }
   GLSurfaceTexture_Bind(s);
   GLSurfaceTexture_SetDefaultParams(target, 0, s->numMipLevels, s->storageFormat,
                                     s->glFormat.swizzle);
   if (err == GL_NO_ERROR) {
      return true;
   }
   // The second entry counts only for NV12; otherwise the count of 1 keeps GL from looking at it.
   // Zeroing the fields afterwards stops later transfers and GLSurfaceTexture_Free from using dead
   // names.
   GLuint names[2] = {s->glName, nv12 ? s->chromaName : 0u};
   kesh_glDeleteTextures(nv12 ? 2 : 1, names);
   s->glName = 0;
   if (nv12) {
      s->chromaName = 0;
   }
   Log_Warning("%s: ** FAILED **, glError(%u) dim(%u) format(%u).\n", "GLSurfaceTexture_Allocate",
               err, s->dimension, s->format);
   if (err == GL_OUT_OF_MEMORY) {
      Panic("GLRenderer: GL_OUT_OF_MEMORY trying to allocate texture.\n");
   }
   return true;
}


// Makes the twin once and keeps it until GLSurfaceTexture_Free. It has the same format, size and
// mip count, and stands in for a multisampled surface, whose texels GL will neither accept from
// nor return to memory directly. Callers use s->scratch without a test because a failed creation
// stops at the VERIFY.
void
GLSurfaceTexture_EnsureScratch(GLSurface *s)
{
   if (s->scratch != nullptr) {
      return;
   }
   s->scratch = GLSurface_CreateSurface(GLSURFACE_INTERNAL_ID, s->format, s->dimension, s->usage,
                                        s->bindFlags, s->miscFlags, s->numMipLevels, 0, 0,
                                        s->width, s->height, s->depth, 1, 0);
   VERIFY(s->scratch != nullptr);
}


// Each name is zeroed once it is deleted, so a second call finds nothing to do. The surface owns
// its scratch twin, which is destroyed here along with its own texture.
void
GLSurfaceTexture_Free(GLSurface *s)
{
   if (s->glName != 0) {
      GLuint n = s->glName;
      kesh_glDeleteTextures(1, &n);
      s->glName = 0;
   }
   /* The chroma name shares its place with buffer fields: only NV12 textures hold one. */
   if (s->format == SVGA3D_NV12 && s->chromaName != 0) {
      GLuint n = s->chromaName;
      kesh_glDeleteTextures(1, &n);
      s->chromaName = 0;
   }
   if (s->scratch != nullptr) {
      GLSurface_Destroy(s->scratch);
      s->scratch = nullptr;
   }
}


// Reorders compressed blocks in place from slice after slice to groups of up to four slices, in
// which the blocks of one position lie together. With 2x1 blocks of 8 bytes and 6 slices, a slice
// is 16 bytes: the first group takes its blocks from offsets 0, 16, 32, 48 and then 8, 24, 40, 56.
// The last group has only the 2 slices left.
void
GLSurface_InterleaveVtcBlocks(uint8_t *data, uint32_t blocksWide, uint32_t blocksHigh,
                              uint32_t slices, uint32_t blockBytes)
{
   // The cast comes before the products so that they are worked out in size_t and not in 32 bits.
   size_t sliceBytes = (size_t)blocksWide * blocksHigh * blockBytes;
   size_t positions = (size_t)blocksWide * blocksHigh;
   if (sliceBytes == 0 || slices == 0) {
      return;
   }
   // One group is the most that is rearranged at a time, so four slices of scratch memory are
   // enough however deep the texture is.
   uint8_t *tmp = (uint8_t *)QELMemMgr_Alloc(QELMemKind_GLTransient,
                                             sliceBytes * (slices < 4 ? slices : 4));
   for (uint32_t first = 0; first < slices; first += 4) {
      uint32_t n = slices - first < 4 ? slices - first : 4;
      uint8_t *group = data + first * sliceBytes;
      uint8_t *out = tmp;
      for (size_t pos = 0; pos < positions; pos++) {
         for (uint32_t z = 0; z < n; z++) {
            memcpy(out, group + z * sliceBytes + pos * blockBytes, blockBytes);
            out += blockBytes;
         }
      }
      // The group is copied back only once it is complete, because its blocks are read from the
      // same place they are written to.
      memcpy(group, tmp, sliceBytes * n);
   }
   QELMemMgr_Free(QELMemKind_GLTransient, tmp);
}


// Creates a buffer of the given size without contents and returns its name, or 0 on failure.
// Read-backs are bound as pack buffers, as GL writes into them; the other kinds are unpack
// buffers.
uint32_t
GLSurfaceTextureCreateTransferBuffer(uint32_t kind, uint32_t size)
{
   KeshGL_CheckError("GLSurfaceTextureCreateTransferBuffer");
   GLuint name = GLState_GenBuffer();
   if (name == 0) {
      return 0;
   }
   uint32_t row = kind == GLTRANSFER_READBACK ? GLBUF_PIXEL_PACK : GLBUF_PIXEL_UNPACK;
   GLenum hint = kind == GLTRANSFER_READBACK ? GL_STREAM_READ
                 : kind == GLTRANSFER_UPLOAD ? GL_STREAM_DRAW
                                             : GL_STATIC_DRAW;
   GLState_DefineBuffer(row, name, size, nullptr, hint);
   // GL reports a failed buffer allocation only through its error state. The name itself is valid
   // by then, so it has to be deleted before 0 is returned.
   if (kesh_glGetError() != GL_NO_ERROR) {
      uint32_t n = name;
      GLState_DeleteBuffer(&n);
      return 0;
   }
   return name;
}


// Clears the entries without deleting any GL buffer, so it is for a pool that owns none; a pool in
// use has to go through GLSurfaceTexture_ReleaseTransferPool.
void
GLSurfaceTexture_InitTransferPool(void)
{
   memset(glTransferPool, 0, sizeof glTransferPool);
}


// With capacity at 0, the next pooled transfer that has any bytes finds its entry too small and
// creates a new buffer. Transfers prepared earlier hold the bare buffer name, so they must be
// finished before this runs.
void
GLSurfaceTexture_ReleaseTransferPool(void)
{
   for (GLTransferPoolEntry &e : glTransferPool) {
      GLState_DeleteBuffer(&e.name);
      e.used = 0;
      e.capacity = 0;
   }
}


// Fills t with pitches, size and memory for one transfer. The memory is either a range of the
// pooled buffer of that kind, where data stays null and bufferOffset gives the place, or a zeroed
// client block, where bufferName stays 0. It returns false, with nothing allocated, when a pitch
// or the size is too large. The client block is left to the caller to free.
bool
GLSurfaceTexture_PrepareTransfer(const GLSurfaceImage *image, GLTransferBuffer *t, uint32_t kind,
                                 const SVGA3dSize *size, uint32_t format, bool forceClientMemory,
                                 bool oneLayer)
{
   const GLSurface *s = image->surface;
   memset(t, 0, sizeof *t);
   t->format = format;
   GLSurface_BoxPitches(format, size, &t->rowPitch, &t->slicePitch);

   const SVGA3dSurfaceDesc *fd = &g_SVGA3dSurfaceDescs[format < SVGA3D_FORMAT_MAX ? format : 0];
   const SVGA3dSurfaceDesc *sd =
      &g_SVGA3dSurfaceDescs[s->format < SVGA3D_FORMAT_MAX ? s->format : 0];
   bool compressed = (sd->blockDesc & SVGA3DBLOCKDESC_COMPRESSION_MASK) != 0;
   bool usePbo = false;
   // Compressed surfaces go through client memory. So do uploads whose texels need software
   // conversion, because the CPU has to touch those on the way.
   if (!forceClientMemory && !compressed) {
      usePbo = kind == GLTRANSFER_UPLOAD ? s->glFormat.softwareConversion == 0
                                         : s->pboReadbackAllowed != 0;
   }

   // All ones in a pitch marks an overflow in the pitch calculation; any size derived from it
   // would be meaningless.
   if (t->rowPitch == 0xFFFFFFFFu || t->slicePitch == 0xFFFFFFFFu) {
      Log_Warning("GLSurfaceTexture: transfer of %ux%ux%u refused: pitch overflow.\n",
                  size->width, size->height, size->depth);
      return false;
   }
   uint64_t bytes = SVGA3dSurface_CalcImageSize(fd, size, t->rowPitch);
   // A read of a whole level returns every layer of an array, so 8 layers need 8 times the bytes.
   // A plain cube map is read face by face and keeps the size of one face, and a caller that wants
   // one layer says so with oneLayer.
   if (kind != GLTRANSFER_UPLOAD && !oneLayer &&
       !(s->dimension == GLSURF_DIM_CUBE && s->arraySize <= 6)) {
      bytes *= s->arraySize;
   }
   // GL takes sizes as signed 32-bit values, so 2^31 - 1 bytes is the most one transfer can have.
   // The product is kept in 64 bits up to this test, which makes the cast below lossless.
   if (bytes > 0x7FFFFFFFull) {
      Log_Warning("GLSurfaceTexture: transfer of %llu bytes refused: too large.\n",
                  (unsigned long long)bytes);
      return false;
   }
   uint32_t byteSize = (uint32_t)bytes;

   // The kind is also the index into the pool, so kinds beyond the pool's end must be turned away
   // here and get client memory.
   if (usePbo && kind < GLTRANSFER_POOL_KINDS) {
      GLTransferPoolEntry *e = &glTransferPool[kind];
      // The entry grows by replacement: the old buffer is deleted and a new one made, never
      // smaller than the pooled minimum. A transfer that still holds the old name cannot be used
      // after this.
      if (byteSize > e->capacity) {
         GLState_DeleteBuffer(&e->name);
         e->used = 0;
         e->capacity = 0;
         uint32_t cap = byteSize > GLTRANSFER_MIN_POOLED ? byteSize : (uint32_t)GLTRANSFER_MIN_POOLED;
         e->name = GLSurfaceTextureCreateTransferBuffer(kind, cap);
         if (e->name == 0) {
            // A failed allocation is tried once more after every pooled buffer has been given
            // back, which may free enough memory. If that fails too, the name stays 0 and client
            // memory is used below.
            GLSurfaceTexture_ReleaseTransferPool();
            e->name = GLSurfaceTextureCreateTransferBuffer(kind, cap);
         }
         if (e->name != 0) {
            e->capacity = cap;
         }
      }
      if (e->name != 0) {
         t->bufferName = e->name;
         // Repeated uploads start at the beginning of the buffer each time, and do not move the
         // used mark.
         if (kind == GLTRANSFER_REPEATED_UPLOAD) {
            t->bufferOffset = 0;
         } else {
            // Transfers are placed one after another and start again at 0 when the next one does
            // not fit. The following start is rounded up to 16 bytes: from 0, a transfer of 100
            // bytes sets used to (100 + 15) & ~15 = 112. The mark is capped at the capacity, so a
            // full buffer wraps on the next nonempty transfer.
            uint64_t offset = e->used;
            if (offset + byteSize > e->capacity) {
               offset = 0;
            }
            t->bufferOffset = (uint32_t)offset;
            uint64_t next = (offset + byteSize + 15) & ~15ull;
            e->used = (uint32_t)(next < e->capacity ? next : e->capacity);
         }
      }
   }
   // This also catches a pooled buffer that could not be made. An empty transfer still gets one
   // byte, so that data is a real pointer.
   if (t->bufferName == 0) {
      t->data = QELMemMgr_Calloc(QELMemKind_GLTransient, 1, byteSize == 0 ? 1 : byteSize);
   }
   t->byteSize = byteSize;
   return true;
}


/*
 *----------------------------------------------------------------------
 * Uploads, read-backs and zero-fill.
 *----------------------------------------------------------------------
 */

namespace {

/* Binds framebuffer 0 when the current draw or read framebuffer attaches the surface. */
void
GLSurfaceTextureDetach(const GLSurface *s)
{
   GLFBO_UnbindIfAttached(const_cast<GLSurface *>(s), true, true);
}


/* Whole planes of a planar video image: YV12's planes tile its one R8 texture. */
void
GLSurfaceTextureUploadPlanes(const GLSurfaceImage *image, uint32_t target,
                             const SVGA3dSurfaceImage *cpu, bool zeroSource)
{
   const GLSurface *s = image->surface;
   SVGA3dSize mip = GLSurface_MipSize(s, image->mip);
   bool array = target == GL_TEXTURE_2D_ARRAY;
   // An NV12 luma plane has just the picture's rows. YV12 sends all planes in one go as a taller
   // image: 1080 rows become 1620.
   uint32_t rows = s->format == SVGA3D_NV12 ? mip.height : (3u * mip.height) >> 1;
   // Luma has one byte per texel, so the pitch in bytes can be passed as the row length in texels.
   GLState_SetUnpackRowLength(cpu->rowPitch, 0);
   if (array) {
      kesh_glTexSubImage3D(target, image->mip, 0, 0, image->face, mip.width, rows, 1,
                           s->glFormat.pixelFormat, s->glFormat.pixelType, cpu->data);
   } else {
      kesh_glTexSubImage2D(target, image->mip, 0, 0, mip.width, rows, s->glFormat.pixelFormat,
                           s->glFormat.pixelType, cpu->data);
   }
   if (s->format != SVGA3D_NV12) {
      return;
   }
   // Chroma follows the luma plane in memory: with a pitch of 1920 and 1080 rows it starts at byte
   // 2073600. A zero source reads from its start instead, since its bytes are all alike.
   const uint8_t *chroma =
      (const uint8_t *)cpu->data + (zeroSource ? 0 : (size_t)mip.height * cpu->rowPitch);
   // The row length now counts two-byte chroma pairs, so it is half the width.
   GLState_SetUnpackRowLength(mip.width >> 1, mip.height >> 1);
   GLSurfaceTextureBindName(target, s->chromaName);
   if (array) {
      kesh_glTexSubImage3D(target, image->mip, 0, 0, image->face, mip.width >> 1,
                           mip.height >> 1, 1, GL_RG, GL_UNSIGNED_BYTE, chroma);
   } else {
      kesh_glTexSubImage2D(target, image->mip, 0, 0, mip.width >> 1, mip.height >> 1, GL_RG,
                           GL_UNSIGNED_BYTE, chroma);
   }
   // Callers expect the main texture to be bound after an upload, so luma goes back on unit 0.
   GLSurfaceTextureBindName(target, s->glName);
}

}  // namespace


// Issues the GL upload for one box of one mip, picking the call by dimension, layering and
// compression. texelBox places the data in the texture, while blockBox is used only to count
// compressed bytes. The surface's texture must already be bound, and cpu->data is a pointer when
// unpackBuffer is 0 and a byte offset into that buffer otherwise.
void
GLSurfaceTexture_UploadBox(const GLSurfaceImage *image, uint32_t layerCount,
                           const SVGA3dSurfaceImage *cpu, const SVGA3dCopyBox *texelBox,
                           const SVGA3dCopyBox *blockBox, uint32_t unpackBuffer, bool zeroSource)
{
   const GLSurface *s = image->surface;
   uint32_t target = GLSurfaceTextureTarget(s);
   /* Uploads are not counted in guest queries, nor skipped by predication. */
   GLContextMux_PauseCurrent();
   if (s->dimension == GLSURF_DIM_BUFFER || s->dimension > GLSURF_DIM_CUBE) {
      NOT_REACHED();
   }
   const SVGA3dSurfaceDesc *cd = GLSurface_FormatDesc(cpu->format);
   // This has to be right even for 0: a buffer left bound by an earlier transfer would make GL
   // read cpu->data as an offset.
   if (glBufferBindings.rows[GLBUF_PIXEL_UNPACK].name != unpackBuffer) {
      GLState_BindBuffer(GLBUF_PIXEL_UNPACK, unpackBuffer);
   }
   // Planar images are sent whole, so both boxes are ignored for them.
   if ((cd->blockDesc & SVGA3DBLOCKDESC_PLANAR_YUV) != 0) {
      GLSurfaceTextureUploadPlanes(image, target, cpu, zeroSource);
      return;
   }
   bool compressed = (cd->blockDesc & SVGA3DBLOCKDESC_COMPRESSED) != 0;
   if (compressed) {
      // Compressed data is sent tightly packed. A row length left over from an earlier upload
      // could otherwise be applied to it.
      GLState_SetUnpackRowLength(0, 0);
   } else {
      GLManagerUtil_SetupImagePixelPacking(cpu, 1);
   }
   uint32_t x = texelBox->x, y = texelBox->y, z = texelBox->z;
   uint32_t w = texelBox->w, h = texelBox->h, d = texelBox->d;
   // One GL texel covers two YUY2 pixels, so a box at x = 10 with width 6 becomes x = 5 with width
   // 3.
   if (s->format == SVGA3D_YUY2) {
      x >>= 1;
      w >>= 1;
   }
   // Only the compressed calls use this size. For 64x64 texels in 4x4 blocks of 8 bytes, the pitch
   // is 128 and there are 16 block rows, which gives 2048 bytes. The product is made in 64 bits
   // and capped at what GLsizei holds.
   uint64_t bytes64 = (uint64_t)cpu->rowPitch * blockBox->h * blockBox->d * layerCount;
   GLsizei bytes = (GLsizei)(bytes64 > 0x7FFFFFFFull ? 0x7FFFFFFFull : bytes64);
   uint32_t internalFormat = s->glFormat.internalFormat;
   uint32_t fmt = s->glFormat.pixelFormat, type = s->glFormat.pixelType;
   const void *data = cpu->data;
   uint32_t mip = image->mip;

   int op;   /* 1, 2 or 3 dimensions given to GL */
   uint32_t callTarget = target;
   // In an array, the layer takes the first coordinate the dimension leaves free: y for 1D and z
   // for 2D. For a 2D array with face 3 and layerCount 2, z is 3 and d is 2, which replaces the
   // box's own z range.
   if (s->dimension == GLSURF_DIM_1D) {
      op = s->arraySize <= 1 ? 1 : 2;
      if (op == 2) {
         y = image->face;
         h = layerCount;
      }
   } else if (s->dimension == GLSURF_DIM_2D) {
      op = s->arraySize <= 1 ? 2 : 3;
      if (op == 3) {
         z = image->face;
         d = layerCount;
      }
   } else if (s->dimension == GLSURF_DIM_3D) {
      op = 3;
   } else if (s->arraySize <= 6) {
      op = 2;
      callTarget = GL_TEXTURE_CUBE_MAP_POSITIVE_X + (image->face < 6 ? image->face : 0);
   } else {
      op = 3;
      z = image->face;
      d = layerCount;
   }
   switch (op) {
   case 1:
      if (compressed) {
         kesh_glCompressedTexSubImage1D(callTarget, mip, x, w, internalFormat, bytes, data);
      } else {
         kesh_glTexSubImage1D(callTarget, mip, x, w, fmt, type, data);
      }
      break;
   case 2:
      if (compressed) {
         kesh_glCompressedTexSubImage2D(callTarget, mip, x, y, w, h, internalFormat, bytes, data);
      } else {
         kesh_glTexSubImage2D(callTarget, mip, x, y, w, h, fmt, type, data);
      }
      break;
   default:
      if (compressed) {
         kesh_glCompressedTexSubImage3D(callTarget, mip, x, y, z, w, h, d, internalFormat, bytes,
                                        data);
      } else {
         kesh_glTexSubImage3D(callTarget, mip, x, y, z, w, h, d, fmt, type, data);
      }
      break;
   }
}


// Uploads a box from a prepared transfer or, when transfer is null, from cpuImage. The box is
// clipped to the mip, turned into GL's layout by BeginImageTransfer and sent by UploadBox. A
// surface without a texture is skipped.
void
GLSurfaceTexture_Upload(const GLSurfaceImage *image, uint32_t layerCount,
                        const GLTransferBuffer *transfer, uint32_t transferOffset,
                        const SVGA3dSurfaceImage *cpuImage, const SVGA3dCopyBox *copyBox)
{
   GLManagerUtil_CheckError();
   // Works on a copy, as the surface may be swapped for its scratch twin below and the caller's
   // image must stay as it was.
   GLSurfaceImage dst = *image;
   if (dst.surface->glName == 0) {
      return;
   }
   GLImageTransfer tr;
   memset(&tr, 0, sizeof tr);
   tr.direction = 1;
   tr.layerCount = layerCount;
   tr.copyBox = *copyBox;
   if (transfer != nullptr) {
      tr.cpuImage.format = (SVGA3dSurfaceFormat)dst.surface->storageFormat;
      tr.cpuImage.rowPitch = transfer->rowPitch;
      tr.cpuImage.slicePitch = transfer->slicePitch;
      // One sum serves both kinds of memory. With a pooled buffer data is null, so bufferOffset
      // 4096 and transferOffset 256 give the value 4352, which GL reads as an offset. With client
      // memory bufferOffset is 0 and the result is an ordinary pointer.
      tr.cpuImage.data =
         (uint8_t *)transfer->data + transferOffset + transfer->bufferOffset;
   } else {
      tr.cpuImage = *cpuImage;
   }
   tr.cpuImage.size = GLSurface_MipSize(dst.surface, dst.mip);
   // GL has no sub-image upload for multisampled textures, so the texels go into the
   // single-sampled twin.
   if (dst.surface->sampleCount != 0) {
      GLSurfaceTexture_EnsureScratch(dst.surface);
      dst.surface = dst.surface->scratch;
   }
   GLSurfaceTextureDetach(dst.surface);
   GLSurfaceTexture_Bind(dst.surface);
   SVGA3dCopyBox clipped;
   // A box that lies wholly outside the mip, or has no extent, ends here before any transfer has
   // begun, so there is nothing to undo.
   if (!SVGA3dSurface_ClipCopyBox(nullptr, &tr.cpuImage.size, copyBox, &clipped) ||
       clipped.w == 0 || clipped.h == 0 || clipped.d == 0) {
      return;
   }
   tr.copyBox = clipped;
   // Begin fills glImage, texelBox and blockBox, which the upload reads; End must come after the
   // upload and be given the same memory kind.
   GLManagerUtil_BeginImageTransfer(&tr, QELMemKind_GLTransient);
   GLSurfaceTexture_UploadBox(&dst, layerCount, &tr.glImage, &tr.texelBox, &tr.blockBox,
                              transfer != nullptr ? transfer->bufferName : 0, false);
   GLManagerUtil_EndImageTransfer(&tr, QELMemKind_GLTransient);
}


// Reads a box, or the whole level when box is null, into cpu->data. That is a pointer when
// packBuffer is 0 and an offset into the buffer otherwise. A box must have at least one row and
// one slice, because the size sums subtract 1 from unsigned values.
void
GLSurfaceTexture_ReadPixels(const GLSurfaceImage *image, const SVGA3dSurfaceImage *cpu,
                            uint32_t packBuffer, const SVGA3dBox *box)
{
   const GLSurface *s = image->surface;
   // Two targets are needed for cube maps: glGetTexImage wants a single face, while binding and
   // texture parameters want the cube map itself.
   uint32_t faceTarget = GLSurface_TextureTarget(s, image->face);
   uint32_t baseTarget = GLSurfaceTextureTarget(s);
   GLSurfaceTextureDetach(s);
   GLSurfaceTexture_Bind(s);
   // The read runs with base level 0 and the old value is put back at the end, so a changed base
   // level survives the call. Multisampled textures are left out because they have no mip range.
   GLint baseLevel = 0;
   if (s->sampleCount == 0) {
      kesh_glGetTexParameteriv(baseTarget, GL_TEXTURE_BASE_LEVEL, &baseLevel);
      if (baseLevel != 0) {
         kesh_glTexParameteri(baseTarget, GL_TEXTURE_BASE_LEVEL, 0);
      }
   }
   uint32_t x = 0, y = 0, z = 0, w = 0, h = 0, d = 0;
   if (box != nullptr) {
      x = box->x;
      y = box->y;
      z = box->z;
      w = box->w;
      h = box->h;
      d = box->d;
      // The box does not name a layer, so image->face supplies it: as y for a 1D array and as z
      // for the other layered targets and cube faces.
      switch (baseTarget) {
      case GL_TEXTURE_1D_ARRAY:
         y = image->face;
         break;
      case GL_TEXTURE_2D_ARRAY:
      case GL_TEXTURE_CUBE_MAP:
      case GL_TEXTURE_CUBE_MAP_ARRAY:
      case GL_TEXTURE_2D_MULTISAMPLE_ARRAY:
         // For a 3D surface stored as an array, the box's z already is the layer and must be kept.
         if ((s->storageFlags & STORAGE_3D_AS_ARRAY) == 0) {
            z = image->face;
         }
         break;
      case GL_TEXTURE_1D:
      case GL_TEXTURE_2D:
      case GL_TEXTURE_3D:
      case GL_TEXTURE_2D_MULTISAMPLE:
         break;
      default:
         NOT_REACHED();
      }
   }
   if (glBufferBindings.rows[GLBUF_PIXEL_PACK].name != packBuffer) {
      GLState_BindBuffer(GLBUF_PIXEL_PACK, packBuffer);
   }
   const SVGA3dSurfaceDesc *cd = GLSurface_FormatDesc(cpu->format);
   if ((cd->blockDesc & SVGA3DBLOCKDESC_COMPRESSED) != 0) {
      GLState_SetPackRowLength(0);
      if (box != nullptr) {
         // The last slice and last row count only the bytes they really use, so memory that ends
         // right after the final block is enough. A 16x8x1 box with 8-byte blocks and a pitch of
         // 64 needs 8 * 4 + 1 * 64 = 96 bytes, not 128.
         uint64_t size = (uint64_t)(d - 1) * cpu->slicePitch +
                         (uint64_t)cd->bytesPerBlock * ((w + 3) / 4) +
                         (uint64_t)((h + 3) / 4 - 1) * cpu->rowPitch;
         kesh_glGetCompressedTextureSubImage(s->glName, image->mip, x, y, z, w, h, d,
                                             (GLsizei)size, cpu->data);
      } else {
         kesh_glGetCompressedTexImage(faceTarget, image->mip, cpu->data);
      }
   } else {
      GLManagerUtil_SetupImagePixelPacking(cpu, 0);
      if (box != nullptr) {
         // The halving comes before the size is worked out, so that w counts GL texels in both the
         // sum and the call.
         if (s->format == SVGA3D_YUY2) {
            x >>= 1;
            w >>= 1;
         }
         // The same tight count for uncompressed data: 10x4 texels of 4 bytes with a pitch of 64
         // need 3 * 64 + 40 = 232 bytes.
         uint64_t size = (uint64_t)(d - 1) * cpu->slicePitch + (uint64_t)(h - 1) * cpu->rowPitch +
                         (uint64_t)w * cd->bytesPerBlock;
         kesh_glGetTextureSubImage(s->glName, image->mip, x, y, z, w, h, d,
                                   s->glFormat.pixelFormat, s->glFormat.pixelType, (GLsizei)size,
                                   cpu->data);
      } else {
         // Without a box GL returns the whole level, with every layer of an array, so the caller's
         // memory must be large enough for that.
         kesh_glGetTexImage(faceTarget, image->mip, s->glFormat.pixelFormat,
                            s->glFormat.pixelType, cpu->data);
         // Chroma is written straight after the luma rows, the same layout that
         // GLSurfaceTextureUploadPlanes reads. Luma is bound again afterwards, because the base
         // level restored below belongs to the main texture.
         if (s->format == SVGA3D_NV12) {
            GLSurfaceTextureBindName(baseTarget, s->chromaName);
            GLState_SetPackRowLength(s->width >> 1);
            uint8_t *after = (uint8_t *)cpu->data +
                             (size_t)GLSurface_MipExtent(s->height, image->mip) * cpu->rowPitch;
            kesh_glGetTexImage(faceTarget, image->mip, GL_RG, GL_UNSIGNED_BYTE, after);
            GLSurfaceTextureBindName(baseTarget, s->glName);
         }
      }
   }
   if (baseLevel != 0) {
      kesh_glTexParameteri(baseTarget, GL_TEXTURE_BASE_LEVEL, baseLevel);
   }
}


// Describes the prepared transfer as a CPU image and reads the texture into it, going through the
// scratch twin when the surface is multisampled. With a box the memory is laid out for the box
// alone, not for the whole mip.
void
GLSurfaceTextureDownload(const GLSurfaceImage *image, const GLTransferBuffer *transfer,
                         const SVGA3dBox *box)
{
   GLSurface *s = image->surface;
   if (s->glName == 0) {
      return;
   }
   KeshGL_CheckError("GLSurfaceTextureDownload");
   SVGA3dSurfaceImage cpu;
   cpu.format = (SVGA3dSurfaceFormat)transfer->format;
   cpu.size = box != nullptr ? SVGA3dSize{box->w, box->h, box->d}
                             : GLSurface_MipSize(s, image->mip);
   cpu.rowPitch = transfer->rowPitch;
   cpu.slicePitch = transfer->slicePitch;
   // As with uploads, this is an offset into the pooled buffer when data is null and a pointer
   // otherwise.
   cpu.data = (uint8_t *)transfer->data + transfer->bufferOffset;
   if (s->sampleCount == 0) {
      GLSurfaceTexture_ReadPixels(image, &cpu, transfer->bufferName, box);
      return;
   }
   /*
    * A multisampled texture cannot be read, not even a box of it: resolve it
    * into the single-layer scratch twin first, one layer at a time. A box is
    * of the image's own layer; a whole read of an array takes every layer.
    */
   GLSurfaceTexture_EnsureScratch(s);
   bool allLayers = box == nullptr && GLSurfaceTextureTarget(s) == GL_TEXTURE_2D_MULTISAMPLE_ARRAY;
   // With a box on layer 2 the loop runs once and resolves layer 2. With no box it starts at layer
   // 0, and goes through all layers if the texture is an array.
   uint32_t first = box != nullptr ? image->face : 0;
   uint32_t count = allLayers ? s->arraySize : 1;
   uint64_t layerBytes = GLSurface_ImageSize(s, image->mip);
   SVGA3dBox whole = {0, 0, 0, s->width, s->height, 1};
   // The resolve writes level 0 of the twin's only layer, while the read takes the mip that was
   // asked for.
   GLSurfaceImage into = {s->scratch, 0, 0}, twin = {s->scratch, 0, image->mip};
   uint8_t *data = (uint8_t *)cpu.data;
   // The twin holds one layer at a time, so each layer is read out before the next blit overwrites
   // it. Layer i lands at i * layerBytes, which packs the layers one after another.
   for (uint32_t i = 0; i < count; i++) {
      GLSurfaceImage from = {s, first + i, 0};
      GLSurface_BlitImages(&from, &into, &whole, &whole, GL_NEAREST);
      cpu.data = data + i * layerBytes;
      GLSurfaceTexture_ReadPixels(&twin, &cpu, transfer->bufferName, box);
   }
}


namespace {

/* Clears a multisampled texture through a framebuffer of its own. */
void
GLSurfaceTextureClearMultisampled(GLSurface *s)
{
   uint32_t glFmt = s->glFormat.pixelFormat;
   // The pixel format decides between a depth view and a color view, and further down which
   // buffers are cleared.
   bool depth = glFmt == GL_DEPTH_COMPONENT || glFmt == GL_DEPTH_STENCIL;
   GLTextureView *view = GLTextureView_GetForImage(depth ? GLVIEW_TYPE_DS : GLVIEW_TYPE_RT, s, 0,
                                                   0, true, false);
   // Without a view or a framebuffer there is nothing to draw into, so the texture keeps its
   // contents.
   if (view == nullptr || GLFBO_BindView(view, GL_DRAW_FRAMEBUFFER) == nullptr) {
      return;
   }
   // GL clears obey the color masks, so all channels are opened for a color clear. The change goes
   // through miscState and its dirty bit to keep the tracked state in step with GL.
   glManager.miscState.colorMasks = depth ? 0 : 0xFFFFFFFFu;
   glManager.miscState.dirty |= GLMISC_COLOR_MASKS;
   GLState_ApplyMiscState(&glManager.miscState);
   // glViewport would set every viewport of the context; the indexed call changes only the first
   // one.
   if (KESH_HAS(GL_ARB_viewport_array)) {
      kesh_glViewportIndexedf(0, 0, 0, (float)s->width, (float)s->height);
   } else {
      kesh_glViewport(0, 0, s->width, s->height);
   }
   // Clears also obey the scissor test, and a scissor rectangle left on would limit the clear to
   // part of the texture.
   GLState_SetScissorTest(false);
   GLState_SetMultisample(true);
   GLState_SetSampleMask(false, 0xFFFFFFFFu);
   if (depth) {
      GLState_SetDepthMask(true);
      // The stencil mask is opened because it applies to clears as well. With a combined format,
      // glClearBufferfi sets depth and stencil in one call.
      if (glFmt == GL_DEPTH_STENCIL) {
         kesh_glStencilMask(0xFF);
         kesh_glClearBufferfi(GL_DEPTH_STENCIL, 0, 0.0f, 0);
      } else {
         GLfloat zero = 0.0f;
         kesh_glClearBufferfv(GL_DEPTH, 0, &zero);
      }
   } else if ((s->glFormat.componentType & 0x0F) != 0) {
      const GLfloat zero[4] = {0, 0, 0, 0};
      kesh_glClearBufferfv(GL_COLOR, 0, zero);
   } else if ((s->glFormat.componentType & GLFMT_SIGNED) != 0) {
      const GLint zero[4] = {0, 0, 0, 0};
      kesh_glClearBufferiv(GL_COLOR, 0, zero);
   } else {
      const GLuint zero[4] = {0, 0, 0, 0};
      kesh_glClearBufferuiv(GL_COLOR, 0, zero);
   }
   // The draw framebuffer is now the one bound for this clear, so the render targets are flagged
   // as changed.
   glManager.renderTargetsChanged = 1;
}

}  // namespace


// Number of clears or uploads the latest zero-fill took. It restarts at 0 on each
// GLSurfaceTextureZeroImage call, and stays 0 if the image has no bytes.
uint32_t glZeroFillPieces;


// Fills every mip and layer with zeros in one of three ways: glClearTexImage where it exists and
// the format is not compressed, a framebuffer clear for multisampled textures, and otherwise
// uploads from a block of zeros whose size the configuration can limit.
void
GLSurfaceTextureZeroImage(GLSurface *s)
{
   const SVGA3dSurfaceDesc *reqDesc = GLSurface_FormatDesc(s->format);
   bool compressed = (reqDesc->blockDesc & SVGA3DBLOCKDESC_COMPRESSED) != 0;
   glZeroFillPieces = 0;
   // glClearTexImage does not accept compressed formats. With null data it writes zeros, and one
   // call covers all layers and faces of a level.
   if (KESH_HAS(GL_ARB_clear_texture) && !compressed) {
      /* The renderer's own clear: neither counted nor predicated for the guest. */
      GLContextMux_PauseCurrent();
      for (uint32_t m = 0; m < s->numMipLevels; m++) {
         kesh_glClearTexImage(s->glName, m, s->glFormat.pixelFormat, s->glFormat.pixelType,
                              nullptr);
         glZeroFillPieces++;
         GLSurface_MarkMipWritten(s, m);
      }
      return;
   }
   if (s->sampleCount != 0) {
      GLSurfaceTextureClearMultisampled(s);
      glZeroFillPieces++;
      return;
   }

   uint32_t stored = GLSurface_GetStorageFormat(s->format, false);
   const SVGA3dSurfaceDesc *sd = GLSurface_FormatDesc(stored);
   SVGA3dSize size0 = GLSurface_MipSize(s, 0);
   // Layers of an array do not shrink with the mip, so a surface of depth 16 has 16 slices to
   // clear at mip 2 as well.
   if ((s->storageFlags & STORAGE_3D_AS_ARRAY) != 0) {
      size0.depth = s->depth;
   }
   uint64_t image0 = SVGA3dSurface_CalcImageSize(sd, &size0, SVGA3dSurface_CalcPitch(sd, &size0));
   if (image0 == 0) {
      return;
   }
   // A limit of 0 or less means no limit. The block is never larger than level 0, the largest
   // image, and the same zeros serve every mip, layer and piece.
   int32_t limit = qelGlobals.config.qel_gl_maxClearAllocationSize;
   uint64_t chunk = limit > 0 && (uint64_t)limit < image0 ? (uint64_t)limit : image0;
   if ((sd->blockDesc & SVGA3DBLOCKDESC_PLANAR_YUV) != 0) {
      /* Planes are written whole: a smaller block would be read past its end. */
      chunk = image0;
   }
   uint8_t *zero = (uint8_t *)QELMemMgr_Calloc(QELMemKind_GLTransient, 1, chunk);

   bool vtc = (s->storageFlags & STORAGE_3D_VTC) != 0;
   // The slices of a 3D surface are covered by the depth of the box, so they must not be counted
   // again as layers.
   uint32_t layers = s->dimension == GLSURF_DIM_3D ? 1 : s->arraySize;
   for (uint32_t m = 0; m < s->numMipLevels; m++) {
      for (uint32_t layer = 0; layer < layers; layer++) {
         if (s->glName == 0 || s->sampleCount != 0) {
            break;
         }
         SVGA3dSize ms = GLSurface_MipSize(s, m);
         if ((s->storageFlags & STORAGE_3D_AS_ARRAY) != 0) {
            ms.depth = s->depth;
         }
         uint32_t pitch = SVGA3dSurface_CalcPitch(sd, &ms);
         uint64_t bytes = SVGA3dSurface_CalcImageSize(sd, &ms, pitch);
         KeshGL_CheckError("GLSurfaceTextureZeroImage");
         GLSurfaceTextureDetach(s);
         GLSurfaceTexture_Bind(s);
         GLSurfaceImage img = {s, layer, m};
         SVGA3dSurfaceImage cpu = {(SVGA3dSurfaceFormat)stored, ms, pitch,
                                   SVGA3dSurface_CalcSlicePitch(sd, &ms, pitch), zero};
         // The whole image fits in the zero block and goes up in one piece. Block counts are
         // rounded up, so a width of 10 with 4-wide blocks is 3 blocks.
         if (bytes <= chunk) {
            SVGA3dCopyBox texel = {0, 0, 0, ms.width, ms.height, ms.depth, 0, 0, 0};
            SVGA3dCopyBox block = {0, 0, 0,
                                   (ms.width + sd->blockWidth - 1) / sd->blockWidth,
                                   (ms.height + sd->blockHeight - 1) / sd->blockHeight,
                                   (ms.depth + sd->blockDepth - 1) / sd->blockDepth, 0, 0, 0};
            GLSurfaceTexture_UploadBox(&img, 1, &cpu, &texel, &block, 0, true);
            glZeroFillPieces++;
         } else {
            // For the grouped layout four slices form one unit, so a block is counted as four
            // times as large and as four slices deep.
            uint64_t bpb = (uint64_t)sd->bytesPerBlock * (vtc ? 4 : 1);
            uint32_t bw = sd->blockWidth, bh = sd->blockHeight;
            uint32_t bd = vtc ? 4 : sd->blockDepth;
            uint64_t I = (ms.width + bw - 1) / bw;
            uint64_t G = (ms.height + bh - 1) / bh;
            uint64_t S = (ms.depth + bd - 1) / bd;
            // J is the number of full block rows the zero block can hold. From it follow the
            // piece's slices K, rows R and columns C. For 256x256 texels of 4 bytes and a
            // 65536-byte block, J is 64, K is 1, R is 64 and C is 256, so four pieces cover the
            // slice.
            uint64_t J = chunk / bpb / I;
            uint64_t K = J / G > 1 ? J / G : 1;
            uint64_t R = (J > 1 ? J : 1) < G ? (J > 1 ? J : 1) : G;
            // C is less than a full row only when J is 0, and then R and K are both 1. A piece is
            // therefore a set of whole slices, a set of whole rows or part of one row, and its
            // data does not run past the zero block.
            uint64_t C = chunk / bpb < I ? chunk / bpb : I;
            cpu.rowPitch = (uint32_t)(sd->pitchBytesPerBlock * I);
            cpu.slicePitch = (uint32_t)(cpu.rowPitch * (R < G ? R : G));
            for (uint64_t bz = 0; bz < S; bz += K) {
               for (uint64_t by = 0; by < G; by += R) {
                  for (uint64_t bx = 0; bx < I; bx += C) {
                     // The last piece in each direction takes just the blocks that are left.
                     uint64_t nw = bx + C <= I ? C : I - bx;
                     uint64_t nh = by + R <= G ? R : G - by;
                     uint64_t nd = bz + K <= S ? K : S - bz;
                     uint64_t tx = bx * bw, ty = by * bh, tz = bz * bd;
                     uint64_t tw = nw * bw, th = nh * bh, td = nd * bd;
                     // A box in texels must end at the mip's edge even when its last block sticks
                     // out: 3 blocks of width 4 reach 12, which is cut to 10 for a mip of that
                     // width.
                     if (tx + tw > ms.width) tw = ms.width - tx;
                     if (ty + th > ms.height) th = ms.height - ty;
                     if (tz + td > ms.depth) td = ms.depth - tz;
                     SVGA3dCopyBox texel = {(uint32_t)tx, (uint32_t)ty, (uint32_t)tz,
                                            (uint32_t)tw, (uint32_t)th, (uint32_t)td, 0, 0, 0};
                     SVGA3dCopyBox block = {(uint32_t)bx, (uint32_t)by, (uint32_t)bz,
                                            (uint32_t)nw, (uint32_t)nh, (uint32_t)nd, 0, 0, 0};
                     GLSurfaceTexture_UploadBox(&img, 1, &cpu, &texel, &block, 0, true);
                     glZeroFillPieces++;
                  }
               }
            }
         }
         // The error is read once for each mip and layer, after all its pieces. Only an image
         // without an error is marked as written.
         GLenum err = kesh_glGetError();
         if (err != GL_NO_ERROR) {
            Log_Warning("%s: Initialize failed on image (%p, %u, %u). format=%u "
                        "glInternalFormat=%u glFormat=%u glType=%u size=%ux%ux%u error=%u\n",
                        "GLSurfaceTextureZeroImage", (void *)s, layer, m, s->format,
                        s->glFormat.internalFormat, s->glFormat.pixelFormat,
                        s->glFormat.pixelType, ms.width, ms.height, ms.depth, err);
         } else {
            GLSurface_MarkImageWritten(&img);
         }
         KeshGL_CheckError("GLSurfaceTextureZeroImage");
      }
   }
   QELMemMgr_Free(QELMemKind_GLTransient, zero);
}


// Reads one level, with all its layers, into the caller's buffer, which must be large enough for
// it. The image is synced first, so that the texture is current when it is read.
void
GLSurface_ReadMipLayers(const GLSurfaceImage *image, void *buffer)
{
   GLSurface *s = image->surface;
   if (s->glName == 0) {
      return;
   }
   GLSurface_SyncImage(image);
   SVGA3dSize ms = GLSurface_MipSize(s, image->mip);
   // A 3D surface stored as an array keeps all its slices at every mip. With depth 16, mip 2 has 4
   // slices of its own, but GL returns 16, more than the caller's buffer is meant to hold.
   bool fullDepth = (s->storageFlags & STORAGE_3D_AS_ARRAY) != 0 && ms.depth < s->depth;
   SVGA3dSize readSize = ms;
   if (fullDepth) {
      readSize.depth = s->depth;
   }
   const SVGA3dSurfaceDesc *sd = GLSurface_FormatDesc(s->storageFormat);
   GLTransferBuffer t;
   memset(&t, 0, sizeof t);
   t.format = s->storageFormat;
   t.rowPitch = SVGA3dSurface_CalcPitch(sd, &readSize);
   t.slicePitch = SVGA3dSurface_CalcSlicePitch(sd, &readSize, t.rowPitch);
   if (!fullDepth) {
      t.data = buffer;
      GLSurfaceTextureDownload(image, &t, nullptr);
      return;
   }
   // The full read goes into a temporary block, and only the mip's own slices are copied out. They
   // come first in memory, so a single copy from the start is enough.
   uint64_t fullBytes = SVGA3dSurface_CalcImageSize(sd, &readSize, t.rowPitch);
   t.data = QELMemMgr_Alloc(QELMemKind_GLTransient, fullBytes);
   GLSurfaceTextureDownload(image, &t, nullptr);
   const SVGA3dSurfaceDesc *fd = GLSurface_FormatDesc(s->format);
   memcpy(buffer, t.data, SVGA3dSurface_CalcImageSize(fd, &ms, SVGA3dSurface_CalcPitch(fd, &ms)));
   QELMemMgr_Free(QELMemKind_GLTransient, t.data);
}


// Returns a new buffer with the image's level, or null when the size is zero or memory runs out.
// The caller owns the buffer and frees it with the GLTransient kind. LayerSpan gives the size for
// all layers, and through layerOffset the place of the requested one.
void *
GLSurface_SerializeImage(const GLSurfaceImage *image, uint64_t *layerOffset)
{
   uint64_t all = 0;
   GLSurface_LayerSpan(image, &all, layerOffset);
   if (all == 0) {
      Log_Info("GLSurface: buffer size is zero.\n");
      return nullptr;
   }
   // The Try variant is used because the size depends on the surface and may be large; failure is
   // logged and passed on as null.
   void *buffer = QELMemMgr_TryAlloc(QELMemKind_GLTransient, all);
   if (buffer == nullptr) {
      Log_Info("GLSurface: Out of memory allocating image serialization buffer.\n");
      return nullptr;
   }
   GLSurface_ReadMipLayers(image, buffer);
   return buffer;
}
