/* Clears a small framebuffer object and reads one pixel back, through the slots. */
#pragma once

#include <stdint.h>

#include "keshGL.h"

/* Clears a 4x4 RGBA8 texture through a framebuffer and returns the pixel at (1, 2) packed with red
   in the top byte and alpha in the lowest, so clearing to (1, 0, 0, 1) gives 0xFF0000FF. */
inline uint32_t
GLTest_ClearAndReadPixel(float r, float g, float b, float a)
{
   GLuint tex = 0, fbo = 0;
   kesh_glGenTextures(1, &tex);
   kesh_glBindTexture(GL_TEXTURE_2D, tex);
   kesh_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
   kesh_glGenFramebuffers(1, &fbo);
   kesh_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
   kesh_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
   kesh_glClearColor(r, g, b, a);
   kesh_glClear(GL_COLOR_BUFFER_BIT);
   /* Zeroed first, so a read that writes nothing returns 0. */
   uint8_t px[4] = {};
   kesh_glReadPixels(1, 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
   kesh_glBindFramebuffer(GL_FRAMEBUFFER, 0);
   kesh_glDeleteFramebuffers(1, &fbo);
   kesh_glDeleteTextures(1, &tex);
   return (uint32_t)px[0] << 24 | (uint32_t)px[1] << 16 | (uint32_t)px[2] << 8 | px[3];
}
