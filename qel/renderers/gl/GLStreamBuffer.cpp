/*
 * GLStreamBuffer.cpp --
 *
 *    A small streaming vertex buffer: ranges are handed out one after the
 *    other and mapped unsynchronised; when the next range would pass the
 *    end the whole buffer is orphaned and the offset starts again at 0.
 *    Used by the draw code and by the internal quad draw.
 */
#include <string.h>

#include "GLManager.h"

namespace {

void
GLStreamBufferBind(const GLStreamBuffer *stream)
{
   GLState_BindBuffer(GLBUF_ARRAY, stream->name);
}

}  // namespace


bool
GLStreamBuffer_Init(GLStreamBuffer *stream, uint32_t bytes)
{
   memset(stream, 0, sizeof *stream);
   GLuint name = GLState_GenBuffer();
   if (name == 0) {
      return false;
   }
   stream->name = name;
   stream->size = bytes;
   GLState_DefineBuffer(GLBUF_ARRAY, name, bytes, nullptr, GL_STREAM_DRAW);
   return true;
}


void
GLStreamBuffer_Exit(GLStreamBuffer *stream)
{
   GLState_DeleteBuffer(&stream->name);
   memset(stream, 0, sizeof *stream);
}


void *
GLStreamBuffer_Map(GLStreamBuffer *stream, uint32_t bytes, uint32_t *offset)
{
   if (stream->name == 0 || bytes > stream->size) {
      return nullptr;
   }
   GLbitfield access = GL_MAP_WRITE_BIT | GL_MAP_UNSYNCHRONIZED_BIT;
   if ((uint64_t)stream->offset + bytes > stream->size) {
      stream->offset = 0;
      access = GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT;
   }
   void *p;
   if (KESH_HAS(GL_ARB_direct_state_access)) {
      p = kesh_glMapNamedBufferRange(stream->name, stream->offset, bytes, access);
   } else {
      GLStreamBufferBind(stream);
      p = kesh_glMapBufferRange(GL_ARRAY_BUFFER, stream->offset, bytes, access);
   }
   if (p == nullptr) {
      return nullptr;
   }
   *offset = stream->offset;
   stream->offset += bytes;
   return p;
}


void
GLStreamBuffer_Unmap(GLStreamBuffer *stream, void *)
{
   if (KESH_HAS(GL_ARB_direct_state_access)) {
      kesh_glUnmapNamedBuffer(stream->name);
   } else {
      GLStreamBufferBind(stream);
      kesh_glUnmapBuffer(GL_ARRAY_BUFFER);
   }
}
