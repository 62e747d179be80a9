/*
 * GLTextureView.cpp --
 *
 *    Texture views of surfaces. Only what the surface bookkeeping asks of
 *    a copying view is here so far; no view is made yet, so the writer
 *    arrays that would name one stay null.
 */
#include "GLSurface.h"

#include "vm_assert.h"

uint64_t
GLTextureView_WriterGeneration(const GLTextureView *, uint32_t)
{
   NOT_IMPLEMENTED();
}


void
GLTextureView_CopyBack(GLTextureView *, uint32_t, uint32_t, uint32_t)
{
   NOT_IMPLEMENTED();
}
