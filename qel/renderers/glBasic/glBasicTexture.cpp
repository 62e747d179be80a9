/*
 * glBasicTexture.cpp --
 *
 *    The GL objects behind each GLBasic surface: one single-level 2D
 *    texture and one framebuffer object with that texture as its colour
 *    attachment; planar YV12 surfaces add a pixel buffer and two chroma
 *    textures. CPU mappings go through one process-wide scratch buffer:
 *    one mapping at a time, as the render-ops layer guarantees. Called
 *    from the RenderOps slots with the GL lock held.
 *
 *    A YV12 texture is height x 3 / 2 rows of GL_R8: the luma plane, then
 *    the V plane, then the U plane, each chroma plane (width / 2) x
 *    (height / 2) bytes packed one after the other.
 */
#include <string.h>

#include "GLManager.h"
#include "glBasicInt.h"
#include "log.h"
#include "vm_assert.h"

namespace {

struct GLBasicFormatRow {
   uint32_t format;
   uint32_t internalFormat;   /* 0: GL_RGBA8 with texture storage, else GL_RGBA */
   uint32_t pixelFormat;
   uint32_t pixelType;
};

constexpr GLBasicFormatRow kFormats[] = {
   { SVGA3D_X8R8G8B8, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV },
   { SVGA3D_A8R8G8B8, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV },
   /* GL_RGB5 may keep five bits of green (llvmpipe does): eight keep all six. */
   { SVGA3D_R5G6B5, GL_RGB8, GL_RGB, GL_UNSIGNED_SHORT_5_6_5 },
   { SVGA3D_X1R5G5B5, GL_RGB5, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV },
   { SVGA3D_A1R5G5B5, GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV },
   { SVGA3D_UYVY, GL_RG8, GL_RG, GL_UNSIGNED_BYTE },
   { SVGA3D_YUY2, GL_RG8, GL_RG, GL_UNSIGNED_BYTE },
   { SVGA3D_R8G8B8A8_UNORM, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE },
   { SVGA3D_P8, GL_R8, GL_RED, GL_UNSIGNED_BYTE },
   { SVGA3D_YV12, GL_R8, GL_RED, GL_UNSIGNED_BYTE },
   { SVGA3D_B8G8R8A8_UNORM, GL_RGBA8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV },
   { SVGA3D_B8G8R8X8_UNORM, GL_RGBA8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV },
};

uint32_t
GLBasicRGBA8(void)
{
   return KESH_HAS(GL_ARB_texture_storage) ? GL_RGBA8 : GL_RGBA;
}

bool
GLBasicIsPlanar(uint32_t format)
{
   return format < SVGA3D_FORMAT_MAX &&
          (g_SVGA3dSurfaceDescs[format].blockDesc & SVGA3DBLOCKDESC_PLANAR_YUV) != 0;
}


bool
GLBasicAttach(const GLBasicSurface *s)
{
   kesh_glBindFramebuffer(GL_FRAMEBUFFER, s->framebuffer);
   kesh_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, s->target, s->texture, 0);
   return kesh_glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

uint32_t
GLBasicTextureRows(const GLBasicSurface *s)
{
   return GLBasicIsPlanar(s->format) ? s->height * 3 / 2 : s->height;
}

void
GLBasicClearBound(void)
{
   kesh_glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
   kesh_glClear(GL_COLOR_BUFFER_BIT);
}

} // namespace

void
GLBasicSetTextureParams(uint32_t target)
{
   GLManagerUtil_SetTextureSampling(target, GL_NEAREST, GL_REPEAT);
   kesh_glTexParameteri(target, GL_TEXTURE_BASE_LEVEL, 0);
   kesh_glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, 0);
}


GLBasicSurface *
GLBasic_LookupSurface(uint32_t sid)
{
   VERIFY(glBasic.surfaces != nullptr && sid < glBasic.surfaceCount);
   return &glBasic.surfaces[sid];
}


void
GLBasic_SetDefaultSamplerState(uint32_t target)
{
   static const float border[4] = { 0.0f, 0.0f, 0.0f, 0.0f };
   kesh_glTexParameterfv(target, GL_TEXTURE_BORDER_COLOR, border);
   GLManagerUtil_SetTextureSampling(target, GL_NEAREST, GL_CLAMP);
}


uint8_t *
GLBasic_GetScratchBuffer(size_t n)
{
   if (glBasic.scratch != nullptr && glBasic.scratchSize >= n) {
      return glBasic.scratch;
   }
   size_t size = glBasic.scratchSize == 0 ? 1 : glBasic.scratchSize * 2;
   while (size < n) {
      size *= 2;
   }
   /* The contents need not survive: every map fills or discards the buffer. */
   if (glBasic.scratch != nullptr) {
      QELMemMgr_Free(kGLBasicMemKind, glBasic.scratch);
   }
   glBasic.scratch = (uint8_t *)QELMemMgr_Alloc(kGLBasicMemKind, size);
   glBasic.scratchSize = size;
   return glBasic.scratch;
}


void
GLBasic_FreeScratchBuffer(void)
{
   if (glBasic.scratch != nullptr) {
      QELMemMgr_Free(kGLBasicMemKind, glBasic.scratch);
   }
   glBasic.scratch = nullptr;
   glBasic.scratchSize = 0;
}


void
GLBasic_DefineSurface(uint32_t sid, uint16_t, uint32_t, uint32_t, uint16_t, uint32_t,
                      uint32_t format, uint32_t, uint32_t, uint32_t, uint32_t, uint64_t size,
                      uint32_t depth, uint32_t, uint32_t)
{
   VERIFY_AT(66, sid < GLBASIC_NUM_SURFACES);
   GLBasicSurface *s = GLBasic_LookupSurface(sid);
   s->width = (uint32_t)size;
   s->height = (uint32_t)(size >> 32);
   s->depth = depth;
   s->format = format;

   const GLBasicFormatRow *row = nullptr;
   for (const GLBasicFormatRow &r : kFormats) {
      if (r.format == format) {
         row = &r;
         break;
      }
   }
   if (row == nullptr) {
      NOT_REACHED_AT(605);
   }
   s->internalFormat = row->internalFormat != 0 ? row->internalFormat : GLBasicRGBA8();
   s->pixelFormat = row->pixelFormat;
   s->pixelType = row->pixelType;

   kesh_glGenTextures(1, &s->texture);
   kesh_glActiveTextureARB(GL_TEXTURE0);
   s->target = GL_TEXTURE_2D;
   kesh_glBindTexture(s->target, s->texture);
   bool planar = GLBasicIsPlanar(format);
   if (planar) {
      GLBasic_CreateYV12Info(&s->yv12, s->width, s->height);
   }
   kesh_glTexImage2D(s->target, 0, (GLint)s->internalFormat, (GLsizei)s->width,
                     (GLsizei)GLBasicTextureRows(s), 0, s->pixelFormat, s->pixelType, nullptr);
   GLBasicSetTextureParams(s->target);

   kesh_glGenFramebuffers(1, &s->framebuffer);
   if (GLBasicAttach(s)) {
      return;
   }
   VERIFY_AT(156, !planar);
   /* Some hosts cannot render into the narrow formats: fall back to 32 bits a texel. */
   kesh_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, s->target, 0, 0);
   s->internalFormat = GLBasicRGBA8();
   kesh_glTexImage2D(s->target, 0, (GLint)s->internalFormat, (GLsizei)s->width,
                     (GLsizei)s->height, 0, s->pixelFormat, s->pixelType, nullptr);
   VERIFY_AT(178, GLBasicAttach(s));
}


void
GLBasic_DestroySurface(uint32_t sid, uint32_t, uint32_t)
{
   GLBasicSurface *s = GLBasic_LookupSurface(sid);
   if (GLBasicIsPlanar(s->format)) {
      GLBasic_DestroyYV12Info(&s->yv12);
   }
   s->format = s->width = s->height = s->depth = 0;
   kesh_glDeleteFramebuffers(1, &s->framebuffer);
   kesh_glDeleteTextures(1, &s->texture);
   s->framebuffer = 0;
   s->texture = 0;
}


void
GLBasic_ClearSurface(uint32_t sid)
{
   GLBasicSurface *s = GLBasic_LookupSurface(sid);
   kesh_glBindFramebuffer(GL_FRAMEBUFFER, s->framebuffer);
   GLBasicClearBound();
   /* A second clear: on hosts with the fast-clear fault the first may not reach the texture. */
   if (glBasic.useDrawForClear) {
      GLBasicLogUseDrawForClear(&glBasic.loggedClearByDraw);
      RenderOpsArea all = { 0, 0, s->width, s->height };
      GLBasicQuadBlit_Clear(s, &all, 0.0f, 0.0f, 0.0f, 0.0f);
   } else {
      kesh_glBindFramebuffer(GL_FRAMEBUFFER, s->framebuffer);
      GLBasicClearBound();
   }
}


void *
GLBasic_MapImage(RenderOpsMappedImage *m)
{
   GLBasicSurface *s = GLBasic_LookupSurface(m->image.sid);
   const SVGA3dSurfaceDesc *desc = &g_SVGA3dSurfaceDescs[s->format];
   /*
    * The unmap of a planar surface uploads its whole texture from the
    * buffer's start, so such a surface is read whole even for a discard:
    * a box-sized buffer would be read past its end and lose the rest.
    */
   bool discard = (m->flags & RENDEROPS_MAP_DISCARD) != 0 && !GLBasicIsPlanar(s->format);
   uint32_t mip = m->image.mip < 32 ? m->image.mip : 31;
   SVGA3dSize size;
   if (discard) {
      size = { m->box.w, m->box.h, m->box.d };
   } else {
      size.width = s->width >> mip > 0 ? s->width >> mip : 1;
      size.height = s->height >> mip > 0 ? s->height >> mip : 1;
      size.depth = s->depth >> mip > 0 ? s->depth >> mip : 1;
   }
   m->info.format = (SVGA3dSurfaceFormat)s->format;
   m->info.size = size;
   m->info.rowPitch = SVGA3dSurface_CalcPitch(desc, &size);
   SVGA3dSurface_FillImageInfo(&m->info);

   /*
    * The read-back below always fetches level 0 whole, so the buffer
    * holds level 0 even when a caller names a smaller level.
    */
   SVGA3dSize level0 = { s->width, s->height, s->depth > 0 ? s->depth : 1 };
   uint32_t need = SVGA3dSurface_CalcTotalSize((SVGA3dSurfaceFormat)s->format, &size, 1, 1, 1, 0);
   if (!discard) {
      uint32_t whole = SVGA3dSurface_CalcTotalSize((SVGA3dSurfaceFormat)s->format, &level0, 1, 1,
                                                   1, 0);
      need = whole > need ? whole : need;
   }
   VERIFY(need != 0xFFFFFFFFu);
   uint8_t *base = GLBasic_GetScratchBuffer(need);

   kesh_glActiveTextureARB(GL_TEXTURE0);
   kesh_glBindTexture(s->target, s->texture);
   uint8_t *boxPtr = base;
   if (!discard) {
      kesh_glPixelStorei(GL_PACK_ROW_LENGTH, (GLint)size.width);
      kesh_glPixelStorei(GL_PACK_ALIGNMENT, 1);
      kesh_glGetTexImage(s->target, 0, s->pixelFormat, s->pixelType, base);
      /* A planar box lies in the luma plane, one byte a texel, not in 6-byte blocks. */
      size_t xBytes =
         GLBasicIsPlanar(s->format) ? (size_t)m->box.x : (size_t)desc->bytesPerBlock * m->box.x;
      boxPtr = base + (size_t)m->info.rowPitch * m->box.y + xBytes;
   }
   m->rendererData = (uint64_t)(uintptr_t)base;
   m->info.data = boxPtr;
   return boxPtr;
}


void
GLBasic_UnmapImage(RenderOpsMappedImage *m)
{
   GLBasicSurface *s = GLBasic_LookupSurface(m->image.sid);
   kesh_glPixelStorei(GL_UNPACK_ROW_LENGTH, (GLint)m->info.size.width);
   kesh_glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
   kesh_glActiveTextureARB(GL_TEXTURE0);
   kesh_glBindTexture(s->target, s->texture);
   if (GLBasicIsPlanar(s->format)) {
      /* The whole texture goes up, so it is read from the start of the buffer. */
      const void *base = (const void *)(uintptr_t)m->rendererData;
      kesh_glTexSubImage2D(s->target, 0, 0, 0, (GLsizei)s->width,
                           (GLsizei)(s->height * 3 / 2), s->pixelFormat, s->pixelType, base);
   } else {
      kesh_glTexSubImage2D(s->target, 0, (GLint)m->box.x, (GLint)m->box.y, (GLsizei)m->box.w,
                           (GLsizei)m->box.h, s->pixelFormat, s->pixelType, m->info.data);
   }
   m->info.data = nullptr;
}


void
GLBasic_CreateYV12Info(GLBasicYV12Info *info, uint32_t width, uint32_t height)
{
   if (info->created) {
      return;
   }
   kesh_glGenBuffers(1, &info->pixelBuffer);
   kesh_glGenTextures(1, &info->uTexture);
   kesh_glGenTextures(1, &info->vTexture);
   size_t plane = (size_t)(width / 2) * (height / 2);
   info->uData = (uint8_t *)QELMemMgr_Calloc(kGLBasicMemKind, 1, plane > 0 ? plane : 1);
   info->vData = (uint8_t *)QELMemMgr_Calloc(kGLBasicMemKind, 1, plane > 0 ? plane : 1);
   info->created = 1;
}


void
GLBasic_DestroyYV12Info(GLBasicYV12Info *info)
{
   if (!info->created) {
      return;
   }
   QELMemMgr_Free(kGLBasicMemKind, info->uData);
   QELMemMgr_Free(kGLBasicMemKind, info->vData);
   info->uData = info->vData = nullptr;
   if (info->pixelBuffer != 0) {
      kesh_glDeleteBuffers(1, &info->pixelBuffer);
   }
   if (info->uTexture != 0) {
      kesh_glDeleteTextures(1, &info->uTexture);
   }
   if (info->vTexture != 0) {
      kesh_glDeleteTextures(1, &info->vTexture);
   }
   info->pixelBuffer = info->uTexture = info->vTexture = 0;
   info->created = 0;
}


void
UpdateTextureYV12(uint32_t pixelBuffer, uint32_t texture, uint32_t width, uint32_t height,
                  const uint8_t *data)
{
   kesh_glBindTexture(GL_TEXTURE_2D, texture);
   GLBasic_SetDefaultSamplerState(GL_TEXTURE_2D);
   kesh_glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, (GLsizei)width, (GLsizei)height, 0, GL_RED,
                     GL_UNSIGNED_BYTE, nullptr);
   kesh_glBindBuffer(GL_PIXEL_UNPACK_BUFFER, pixelBuffer);
   size_t bytes = (size_t)width * height;
   kesh_glBufferData(GL_PIXEL_UNPACK_BUFFER, (GLsizeiptr)bytes, nullptr, GL_DYNAMIC_DRAW);
   kesh_glPixelStorei(GL_UNPACK_ROW_LENGTH, (GLint)width);
   kesh_glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
   void *p = kesh_glMapBuffer(GL_PIXEL_UNPACK_BUFFER, GL_READ_WRITE);
   if (p == nullptr) {
      Log_Warning("%s GPU mapping failed\n", "UpdateTextureYV12");
      /* Left bound, every later upload from client memory would read the buffer instead. */
      kesh_glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
      return;
   }
   memcpy(p, data, bytes);
   kesh_glUnmapBuffer(GL_PIXEL_UNPACK_BUFFER);
   kesh_glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, (GLsizei)width, (GLsizei)height, GL_RED,
                        GL_UNSIGNED_BYTE, nullptr);
   kesh_glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
}


void
CopyUVDataYV12(GLBasicSurface *s)
{
   GLBasicYV12Info *info = &s->yv12;
   SVGA3dSize size = { s->width, s->height, 1 };
   uint32_t total = SVGA3dSurface_CalcTotalSize((SVGA3dSurfaceFormat)s->format, &size, 1, 1, 1, 0);
   size_t luma = (size_t)s->width * s->height;
   size_t plane = (size_t)(s->width / 2) * (s->height / 2);

   kesh_glBindBuffer(GL_PIXEL_PACK_BUFFER, info->pixelBuffer);
   kesh_glBufferData(GL_PIXEL_PACK_BUFFER, (GLsizeiptr)total, nullptr, GL_DYNAMIC_READ);
   kesh_glPixelStorei(GL_PACK_ROW_LENGTH, (GLint)s->width);
   kesh_glPixelStorei(GL_PACK_ALIGNMENT, 1);
   kesh_glGetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_UNSIGNED_BYTE, nullptr);
   const uint8_t *p = (const uint8_t *)kesh_glMapBuffer(GL_PIXEL_PACK_BUFFER, GL_READ_ONLY);
   if (p == nullptr) {
      Log_Warning("%s GPU mapping failed\n", "CopyUVDataYV12");
   } else {
      memcpy(info->vData, p + luma, plane);
      memcpy(info->uData, p + luma + plane, plane);
      kesh_glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
   }
   kesh_glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);

   kesh_glActiveTextureARB(GL_TEXTURE1);
   UpdateTextureYV12(info->pixelBuffer, info->uTexture, s->width / 2, s->height / 2, info->uData);
   kesh_glActiveTextureARB(GL_TEXTURE2);
   UpdateTextureYV12(info->pixelBuffer, info->vTexture, s->width / 2, s->height / 2, info->vData);
   kesh_glActiveTextureARB(GL_TEXTURE0);
   kesh_glBindTexture(GL_TEXTURE_2D, s->texture);
   GLBasic_SetDefaultSamplerState(GL_TEXTURE_2D);
}


/* Slot 33: takes an id as the operation would, then stops; GLBasic has no such surfaces. */
void
GLBasicReservedOp33(void)
{
   (void)QELRenderOps_AllocSurfaceId(&renderOpsState.surfaceIds);
   VERIFY_AT(247, false);
}


void
GLBasicReservedOp34(void)
{
   VERIFY_AT(275, false);
}
