/*
 * GLSurfaceBuffer.cpp --
 *
 *    Buffer surfaces: the GL buffer behind a render-ops buffer, and the
 *    release of staging surfaces' pixel buffers.
 */
#include "GLSurface.h"

#include "log.h"
#include "qelMemMgr.h"
#include "vm_assert.h"

namespace {

uint32_t
GLSurfaceBufferUsageHint(uint32_t usage)
{
   switch (usage) {
   case GLSURF_USAGE_STATIC: return GL_STATIC_DRAW;
   case GLSURF_USAGE_DYNAMIC: return GL_STREAM_DRAW;
   case GLSURF_USAGE_STAGING: return GL_STREAM_READ;
   case GLSURF_USAGE_INDIRECT: return GL_DYNAMIC_COPY;
   case GLSURF_USAGE_STAGING_UPLOAD: return GL_STREAM_DRAW;
   case GLSURF_USAGE_STAGING_DOWNLOAD: return GL_STREAM_READ;
   case GLSURF_USAGE_STAGING_COPY: return GL_STREAM_READ;
   default: return GL_DYNAMIC_DRAW;
   }
}

}  // namespace


bool
GLSurfaceBuffer_Allocate(GLSurface *s)
{
   GLManagerUtil_CheckError();
   bool dsa = KESH_HAS(GL_ARB_direct_state_access);
   GLuint name = 0;
   if (dsa) {
      kesh_glCreateBuffers(1, &name);
   } else {
      kesh_glGenBuffers(1, &name);
   }
   s->glName = name;
   if (name == 0) {
      return false;
   }
   GLenum hint = GLSurfaceBufferUsageHint(s->usage);
   if (dsa) {
      kesh_glNamedBufferData(name, s->width, nullptr, hint);
   } else {
      GLState_BindBuffer(s->bindingKind, name);
      kesh_glBufferData(s->bufferTarget, s->width, nullptr, hint);
   }
   GLenum err = kesh_glGetError();
   if (err == GL_NO_ERROR) {
      return true;
   }
   if (err == GL_OUT_OF_MEMORY) {
      Log_Info("GLRenderer: GL_OUT_OF_MEMORY trying to allocate buffer.\n");
   }
   GLState_DeleteBuffer(&s->glName);
   return false;
}


void
GLSurfaceBuffer_Destroy(GLSurface *s)
{
   /* Stream-output ties and the buffer's texture view come with their records. */
   GLState_DeleteBuffer(&s->glName);
}


void
GLSurfaceBuffer_ZeroFill(GLSurface *s)
{
   bool dsa = KESH_HAS(GL_ARB_direct_state_access);
   uint64_t size = (s->storageFlags & STORAGE_STAGING) != 0 ? s->stagingSize : s->width;
   if (KESH_HAS(GL_ARB_clear_buffer_object)) {
      if (dsa) {
         kesh_glClearNamedBufferData(s->glName, GL_R8UI, GL_RED_INTEGER, GL_UNSIGNED_BYTE,
                                     nullptr);
      } else {
         GLState_BindBuffer(s->bindingKind, s->glName);
         kesh_glClearBufferData(s->bufferTarget, GL_R8UI, GL_RED_INTEGER, GL_UNSIGNED_BYTE,
                                nullptr);
      }
      return;
   }
   const uint64_t maxChunk = 16u << 20;
   uint64_t chunk = size < maxChunk ? size : maxChunk;
   if (chunk == 0) {
      return;
   }
   void *zero = QELMemMgr_Calloc(QELMemKind_GLTransient, 1, chunk);
   if (!dsa) {
      GLState_BindBuffer(s->bindingKind, s->glName);
   }
   for (uint64_t off = 0; off < size; off += chunk) {
      uint64_t n = size - off < chunk ? size - off : chunk;
      if (dsa) {
         kesh_glNamedBufferSubData(s->glName, (GLintptr)off, (GLsizeiptr)n, zero);
      } else {
         kesh_glBufferSubData(s->bufferTarget, (GLintptr)off, (GLsizeiptr)n, zero);
      }
   }
   QELMemMgr_Free(QELMemKind_GLTransient, zero);
}
