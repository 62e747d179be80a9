/*
 * GLSurfaceBuffer.cpp --
 *
 *    Buffer surfaces: the GL buffer behind a render-ops buffer, and the
 *    release of staging surfaces' pixel buffers.
 */
#include "GLSurface.h"
#include "GLContext.h"
#include "GLTextureView.h"

#include "log.h"
#include "qelMemMgr.h"
#include "vm_assert.h"

namespace {

// Values with no case, GLSURF_USAGE_DEFAULT among them, get GL_DYNAMIC_DRAW. GLSurfaceBuffer_Map
// calls this again when it respecifies a buffer, so the new store carries the same hint as the
// first.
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


// For a buffer surface the width is its size in bytes. On failure the GL name is deleted again, so
// the caller has nothing to clean up.
bool
GLSurfaceBuffer_Allocate(GLSurface *s)
{
   // glGetError further down would also report an error left by earlier GL work, which would then
   // pass for a failed allocation, so errors are checked first.
   GLManagerUtil_CheckError();
   GLuint name = GLState_GenBuffer();
   s->glName = name;
   if (name == 0) {
      return false;
   }
   GLenum hint = GLSurfaceBufferUsageHint(s->usage);
   GLState_DefineBuffer(s->bindingKind, name, s->width, nullptr, hint);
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
   // The stream-out fields share unions with fields of other surface kinds, so they mean something
   // only when the surface is not staging. Stream-out has to let go of the buffer while its name
   // is still valid.
   if ((s->storageFlags & STORAGE_STAGING) == 0) {
      GLStreamOut_ForgetBuffer(s);
   }
   // The surface owns this view. It goes before the buffer does, and the pointer is cleared so
   // that a second destroy finds nothing to free.
   if ((s->storageFlags & STORAGE_STAGING) == 0 && s->bufferTexView != nullptr) {
      GLTextureView_Destroy(s->bufferTexView);
      s->bufferTexView = nullptr;
   }
   GLState_DeleteBuffer(&s->glName);
}


void
GLSurfaceBuffer_ZeroFill(GLSurface *s)
{
   bool dsa = KESH_HAS(GL_ARB_direct_state_access);
   // A staging surface's width counts texels, so its byte size is kept apart in stagingSize.
   uint64_t size = (s->storageFlags & STORAGE_STAGING) != 0 ? s->stagingSize : s->width;
   if (KESH_HAS(GL_ARB_clear_buffer_object)) {
      if (dsa) {
         // With null data GL fills the whole store with zeros. A one-byte format fits a store of
         // any size.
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
   // Without the clear extension the zeros are uploaded in pieces of at most 16 MiB, all from one
   // zeroed block. A 40 MiB buffer takes pieces of 16, 16 and 8 MiB.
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


namespace {

uint64_t
GLSurfaceBufferSize(const GLSurface *s)
{
   return (s->storageFlags & STORAGE_STAGING) != 0 ? s->stagingSize : s->width;
}


void
GLSurfaceBufferBind(const GLSurface *s)
{
   GLState_BindBuffer(s->bindingKind, s->glName);
}

}  // namespace


// GL refuses the invalidate and unsynchronized bits together with read access, so a request that
// reads loses them: READ, WRITE and DISCARD_WHOLE together give just the read and write bits.
uint32_t
GLSurfaceBuffer_MapAccess(uint32_t flags)
{
   uint32_t access = 0;
   if ((flags & GLBUFMAP_READ) != 0) {
      access |= GL_MAP_READ_BIT;
      if ((flags & GLBUFMAP_WRITE) == 0) {
         return access;
      }
      flags &= ~(GLBUFMAP_NO_OVERWRITE | GLBUFMAP_DISCARD_RANGE | GLBUFMAP_DISCARD_WHOLE);
   }
   if ((flags & GLBUFMAP_WRITE) != 0) {
      access |= GL_MAP_WRITE_BIT;
   }
   if ((flags & GLBUFMAP_NO_OVERWRITE) != 0) {
      access |= GL_MAP_UNSYNCHRONIZED_BIT;
   }
   // Discarding the whole buffer covers discarding a range, so only the wider bit is passed when
   // both are asked for.
   if ((flags & GLBUFMAP_DISCARD_WHOLE) != 0) {
      access |= GL_MAP_INVALIDATE_BUFFER_BIT;
   } else if ((flags & GLBUFMAP_DISCARD_RANGE) != 0) {
      access |= GL_MAP_INVALIDATE_RANGE_BIT;
   }
   return access;
}


void *
GLSurfaceBuffer_Map(GLSurface *s, uint32_t offset, uint32_t length, uint32_t flags)
{
   if (s->glName == 0) {
      return nullptr;
   }
   // A copying view may hold newer contents than the buffer. They are brought back first, unless
   // the caller throws all the contents away.
   if ((flags & GLBUFMAP_DISCARD_WHOLE) == 0) {
      GLSurface_SyncSubresource(s, 0, 0);
   }
   bool dsa = KESH_HAS(GL_ARB_direct_state_access);
   if (glManager.useMapBufferRange) {
      GLbitfield access = GLSurfaceBuffer_MapAccess(flags);
      if (dsa) {
         return kesh_glMapNamedBufferRange(s->glName, offset, length, access);
      }
      GLSurfaceBufferBind(s);
      return kesh_glMapBufferRange(s->bufferTarget, offset, length, access);
   }
   GLSurfaceBufferBind(s);
   // glMapBuffer has no discard bit. Respecifying the store with null data has the same effect: GL
   // can hand out fresh memory instead of waiting for draws that still use the old.
   if ((flags & GLBUFMAP_WRITE) != 0 && (flags & GLBUFMAP_DISCARD_WHOLE) != 0) {
      kesh_glBufferData(s->bufferTarget, (GLsizeiptr)GLSurfaceBufferSize(s), nullptr,
                        GLSurfaceBufferUsageHint(s->usage));
   }
   bool read = (flags & GLBUFMAP_READ) != 0, write = (flags & GLBUFMAP_WRITE) != 0;
   GLenum access = read && write ? GL_READ_WRITE : write ? GL_WRITE_ONLY : GL_READ_ONLY;
   uint8_t *p = (uint8_t *)kesh_glMapBuffer(s->bufferTarget, access);
   // glMapBuffer maps the whole buffer, so the offset is added here and length plays no part. A
   // failed map must stay null and not become a small bogus pointer.
   return p != nullptr ? p + offset : nullptr;
}


// The flags must be those given to the map, since the write bit decides whether the surface is
// recorded as the last writer.
void
GLSurfaceBuffer_Unmap(GLSurface *s, uint32_t flags)
{
   if (KESH_HAS(GL_ARB_direct_state_access)) {
      kesh_glUnmapNamedBuffer(s->glName);
   } else {
      GLSurfaceBufferBind(s);
      kesh_glUnmapBuffer(s->bufferTarget);
   }
   if ((flags & GLBUFMAP_WRITE) != 0) {
      GLSurface_MarkSubresourceWritten(s, 0, 0);
   }
}


void
GLSurfaceBuffer_CopyRange(GLSurface *src, GLSurface *dst, uint32_t srcOffset, uint32_t dstOffset,
                          uint32_t size)
{
   // The ends are summed in 64 bits: offset 0xFFFFFFF0 plus size 0x20 would wrap to 0x10 in 32
   // bits and pass the check.
   uint64_t srcEnd = (uint64_t)srcOffset + size, dstEnd = (uint64_t)dstOffset + size;
   if (size == 0 || srcEnd > GLSurfaceBufferSize(src) || dstEnd > GLSurfaceBufferSize(dst)) {
      NOT_REACHED();
   }
   GLSurface_SyncSubresource(src, 0, 0);
   // The destination is synced as well because only a range of it is replaced. The bytes around
   // that range must be current before the surface is marked as the newest copy.
   GLSurface_SyncSubresource(dst, 0, 0);
   if (KESH_HAS(GL_ARB_direct_state_access)) {
      kesh_glCopyNamedBufferSubData(src->glName, dst->glName, srcOffset, dstOffset, size);
   } else {
      GLState_BindBuffer(GLBUF_COPY_READ, src->glName);
      GLState_BindBuffer(GLBUF_COPY_WRITE, dst->glName);
      kesh_glCopyBufferSubData(GL_COPY_READ_BUFFER, GL_COPY_WRITE_BUFFER, srcOffset, dstOffset,
                               size);
   }
   GLSurface_MarkSubresourceWritten(dst, 0, 0);
}


void
GLSurfaceBuffer_SetLabel(GLSurface *s, const char *label, uint32_t length)
{
   if (KESH_HAS(GL_KHR_debug)) {
      kesh_glObjectLabel(GL_BUFFER, s->glName, (GLsizei)length + 1, label);
   }
}


namespace {

uint32_t
GLManagerCreateZeroBuffer(uint32_t row)
{
   const uint32_t bytes = 4096;
   void *zero = QELMemMgr_Calloc(QELMemKind_GLTransient, 1, bytes);
   GLuint name = GLState_GenBuffer();
   GLState_DefineBuffer(row, name, bytes, zero, GL_STATIC_DRAW);
   QELMemMgr_Free(QELMemKind_GLTransient, zero);
   return name;
}

}  // namespace


void
GLManager_CreateZeroVertexBuffer(void)
{
   // The old buffer is deleted first, so calling this again replaces the buffer and does not leak
   // it.
   GLState_DeleteBuffer(&glManager.zeroBuffer);
   glManager.zeroBuffer = GLManagerCreateZeroBuffer(GLBUF_ARRAY);
}


void
GLManager_DestroyZeroVertexBuffer(void)
{
   GLState_DeleteBuffer(&glManager.zeroBuffer);
}


void
GLManager_CreateZeroIndexBuffer(void)
{
   glManager.zeroBuffer2 = GLManagerCreateZeroBuffer(GLBUF_ELEMENT_ARRAY);
}


void
GLManager_DestroyZeroIndexBuffer(void)
{
   GLState_DeleteBuffer(&glManager.zeroBuffer2);
}
