/*
 * GLSurfaceTexture.cpp --
 *
 *    Texture storage of surfaces: the GL texture (and NV12's chroma
 *    texture), its default parameters, the scratch twin, the grouped
 *    block layout of 3D compressed textures, and the pixel buffers that
 *    uploads and read-backs go through.
 */
#include "GLSurface.h"

#include <string.h>

#include "log.h"
#include "qelMemMgr.h"
#include "vm_assert.h"

GLTransferPoolEntry glTransferPool[GLTRANSFER_POOL_KINDS];

namespace {

uint32_t
GLSurfaceTextureTarget(const GLSurface *s)
{
   if ((s->storageFlags & STORAGE_3D_AS_ARRAY) != 0) {
      return GL_TEXTURE_2D_ARRAY;
   }
   return GLState_TextureTarget(s->dimension, s->arraySize, s->sampleCount != 0);
}


uint32_t
GLSurfaceTextureMip(uint32_t v, uint32_t mip)
{
   v = mip < 32 ? v >> mip : 0;
   return v == 0 ? 1 : v;
}


/* Binds one texture name on unit 0 behind the texture-unit shadow. */
void
GLSurfaceTextureBindName(uint32_t target, uint32_t name)
{
   kesh_glActiveTexture(GL_TEXTURE0);
   kesh_glBindTexture(target, name);
}


/* The extent GL is given for one mip, with the video formats' planes. */
void
GLSurfaceTextureExtent(const GLSurface *s, uint32_t mip, uint32_t *w, uint32_t *h, uint32_t *d)
{
   *w = GLSurfaceTextureMip(s->width, mip);
   *h = GLSurfaceTextureMip(s->height, mip);
   *d = GLSurfaceTextureMip(s->depth, mip);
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
   return (s->storageFlags & STORAGE_3D_AS_ARRAY) != 0 ? s->depth : s->arraySize;
}


void
GLSurfaceTextureStorage(const GLSurface *s, uint32_t target, uint32_t levels,
                        uint32_t internalFormat, uint32_t w, uint32_t h, uint32_t d)
{
   switch (target) {
   case GL_TEXTURE_1D:
      kesh_glTexStorage1D(target, levels, internalFormat, w);
      break;
   case GL_TEXTURE_1D_ARRAY:
      kesh_glTexStorage2D(target, levels, internalFormat, w, s->arraySize);
      break;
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
   case GL_TEXTURE_CUBE_MAP_ARRAY:
      kesh_glTexStorage3D(target, levels, internalFormat, w, h, s->arraySize);
      break;
   default:
      break;
   }
}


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


const GLSurfaceFormatDesc &
GLSurfaceTextureChromaDesc(void)
{
   return g_defaultSurfaceFormatDescTable[SVGA3D_R8G8_UNORM];
}

}  // namespace


void
GLSurfaceTexture_Bind(const GLSurface *s)
{
   /* No texture-unit or sampler shadow exists yet that this would dirty. */
   GLSurfaceTextureBindName(GLSurfaceTextureTarget(s), s->glName);
}


void
GLSurfaceTexture_SetDefaultParams(uint32_t target, uint32_t baseLevel, uint32_t mipCount,
                                  uint32_t storageFormat, const uint32_t *swizzle)
{
   kesh_glTexParameteri(target, GL_TEXTURE_BASE_LEVEL, (GLint)baseLevel);
   if (glManager.quirks.textureViewMaxLevelOK) {
      kesh_glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, (GLint)mipCount - 1);
   }
   if (glManager.hasTextureSwizzle && swizzle != nullptr) {
      GLint sw[4] = {(GLint)swizzle[0], (GLint)swizzle[1], (GLint)swizzle[2], (GLint)swizzle[3]};
      kesh_glTexParameteriv(target, GL_TEXTURE_SWIZZLE_RGBA, sw);
   }
   const SVGA3dSurfaceDesc *d =
      &g_SVGA3dSurfaceDescs[storageFormat < SVGA3D_FORMAT_MAX ? storageFormat : 0];
   if ((d->blockDesc & SVGA3DBLOCKDESC_DEPTH) != 0 && glManager.compatProfile) {
      kesh_glTexParameteri(target, GL_DEPTH_TEXTURE_MODE, GL_RED);
   }
   if (glManager.hasStencilTexturing &&
       (storageFormat == SVGA3D_X24_G8_UINT || storageFormat == SVGA3D_X32_G8X24_UINT)) {
      kesh_glTexParameteri(target, GL_DEPTH_STENCIL_TEXTURE_MODE, GL_STENCIL_INDEX);
   }
}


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
   s->pboReadbackAllowed =
      s->dimension != GLSURF_DIM_CUBE ? 1 : glManager.quirks.cubeMapPboReadback;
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
      if (nv12) {
         GLSurfaceTextureBindName(target, s->chromaName);
         GLSurfaceTextureStorage(s, target, s->numMipLevels, chroma.internalFormat,
                                 GLSurfaceTextureMip(s->width >> 1, 0),
                                 GLSurfaceTextureMip(s->height >> 1, 0), d);
         GLenum cerr = kesh_glGetError();
         if (cerr != GL_NO_ERROR) {
            err = cerr;
         }
      }
   } else {
      s->immutableStorage = 0;
      if (glBufferBindings.rows[GLBUF_PIXEL_UNPACK].name != 0) {
         GLState_BindBuffer(GLBUF_PIXEL_UNPACK, 0);
      }
      for (uint32_t i = 0; i < s->numMipLevels; i++) {
         uint32_t w0 = GLSurfaceTextureMip(s->width, i);
         uint32_t h0 = GLSurfaceTextureMip(s->height, i);
         uint32_t d0 = GLSurfaceTextureMip(s->depth, i);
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
                                  chroma.pixelType, GLSurfaceTextureMip(w0 >> 1, 0),
                                  GLSurfaceTextureMip(h0 >> 1, 0), d);
            GLenum cerr = kesh_glGetError();
            err = cerr != GL_NO_ERROR ? cerr : lumaErr;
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


void
GLSurfaceTexture_Free(GLSurface *s)
{
   if (s->glName != 0) {
      GLuint n = s->glName;
      kesh_glDeleteTextures(1, &n);
      s->glName = 0;
   }
   if (s->format == SVGA3D_NV12 && s->chromaName != 0) {
      GLuint n = s->chromaName;
      kesh_glDeleteTextures(1, &n);
      s->chromaName = 0;
   } else if (s->format != SVGA3D_NV12 && s->scratch != nullptr) {
      GLSurface_Destroy(s->scratch);
      s->scratch = nullptr;
   }
}


void
GLSurface_InterleaveVtcBlocks(uint8_t *data, uint32_t blocksWide, uint32_t blocksHigh,
                              uint32_t slices, uint32_t blockBytes)
{
   size_t sliceBytes = (size_t)blocksWide * blocksHigh * blockBytes;
   size_t positions = (size_t)blocksWide * blocksHigh;
   if (sliceBytes == 0 || slices == 0) {
      return;
   }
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
      memcpy(group, tmp, sliceBytes * n);
   }
   QELMemMgr_Free(QELMemKind_GLTransient, tmp);
}


uint32_t
GLSurfaceTextureCreateTransferBuffer(uint32_t kind, uint32_t size)
{
   KeshGL_CheckError("GLSurfaceTextureCreateTransferBuffer");
   bool dsa = KESH_HAS(GL_ARB_direct_state_access);
   GLuint name = 0;
   if (dsa) {
      kesh_glCreateBuffers(1, &name);
   } else {
      kesh_glGenBuffers(1, &name);
   }
   if (name == 0) {
      return 0;
   }
   uint32_t row = kind == GLTRANSFER_READBACK ? GLBUF_PIXEL_PACK : GLBUF_PIXEL_UNPACK;
   GLenum hint = kind == GLTRANSFER_READBACK ? GL_STREAM_READ
                 : kind == GLTRANSFER_UPLOAD ? GL_STREAM_DRAW
                                             : GL_STATIC_DRAW;
   if (dsa) {
      kesh_glNamedBufferData(name, size, nullptr, hint);
   } else {
      GLState_BindBuffer(row, name);
      kesh_glBufferData(glBufferBindings.rows[row].target, size, nullptr, hint);
   }
   if (kesh_glGetError() != GL_NO_ERROR) {
      uint32_t n = name;
      GLState_DeleteBuffer(&n);
      return 0;
   }
   return name;
}


void
GLSurfaceTexture_InitTransferPool(void)
{
   memset(glTransferPool, 0, sizeof glTransferPool);
}


void
GLSurfaceTexture_ReleaseTransferPool(void)
{
   for (GLTransferPoolEntry &e : glTransferPool) {
      GLState_DeleteBuffer(&e.name);
      e.used = 0;
      e.capacity = 0;
   }
}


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
   if (!forceClientMemory && !compressed) {
      usePbo = kind == GLTRANSFER_UPLOAD ? s->glFormat.softwareConversion == 0
                                         : s->pboReadbackAllowed != 0;
   }

   if (t->rowPitch == 0xFFFFFFFFu || t->slicePitch == 0xFFFFFFFFu) {
      Log_Warning("GLSurfaceTexture: transfer of %ux%ux%u refused: pitch overflow.\n",
                  size->width, size->height, size->depth);
      return false;
   }
   uint64_t bytes = SVGA3dSurface_CalcImageSize(fd, size, t->rowPitch);
   if (kind != GLTRANSFER_UPLOAD && !oneLayer &&
       !(s->dimension == GLSURF_DIM_CUBE && s->arraySize <= 6)) {
      bytes *= s->arraySize;
   }
   if (bytes > 0x7FFFFFFFull) {
      Log_Warning("GLSurfaceTexture: transfer of %llu bytes refused: too large.\n",
                  (unsigned long long)bytes);
      return false;
   }
   uint32_t byteSize = (uint32_t)bytes;

   if (usePbo && kind < GLTRANSFER_POOL_KINDS) {
      GLTransferPoolEntry *e = &glTransferPool[kind];
      if (byteSize > e->capacity) {
         GLState_DeleteBuffer(&e->name);
         e->used = 0;
         e->capacity = 0;
         uint32_t cap = byteSize > GLTRANSFER_MIN_POOLED ? byteSize : (uint32_t)GLTRANSFER_MIN_POOLED;
         e->name = GLSurfaceTextureCreateTransferBuffer(kind, cap);
         if (e->name == 0) {
            GLSurfaceTexture_ReleaseTransferPool();
            e->name = GLSurfaceTextureCreateTransferBuffer(kind, cap);
         }
         if (e->name != 0) {
            e->capacity = cap;
         }
      }
      if (e->name != 0) {
         t->bufferName = e->name;
         if (kind == GLTRANSFER_REPEATED_UPLOAD) {
            t->bufferOffset = 0;
         } else {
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
   if (t->bufferName == 0) {
      t->data = QELMemMgr_Calloc(QELMemKind_GLTransient, 1, byteSize == 0 ? 1 : byteSize);
   }
   t->byteSize = byteSize;
   return true;
}
