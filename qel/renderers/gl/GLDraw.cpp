/*
 * GLDraw.cpp --
 *
 *    The GL draw path's records that the manager creates at start: the
 *    vertex-array records of guest draws, internal quads and the emulated
 *    draw paths.
 */
#include <string.h>

#include "GLManager.h"
#include "GLRenderer.h"
#include "GLTextureView.h"


bool
GLDraw_CreateVAO(GLDrawVAO *vao)
{
   memset(vao, 0, sizeof *vao);
   GLuint name = 0;
   kesh_glGenVertexArrays(1, &name);
   vao->name = name;
   return name != 0;
}


/*
 * Clears a texture view's box (or all of it) to data of type. Clear data
 * is always in RGBA order, whatever order the view's format uploads in.
 * Buffer views are cleared by the draw path's own clears.
 */
void
GLDraw_ClearView(GLTextureView *view, const void *data, uint32_t type, const SVGA3dBox *box)
{
   uint32_t format = view->glFormat.pixelFormat;
   switch (format) {
   case GL_BGRA: format = GL_RGBA; break;
   case GL_BGR: format = GL_RGB; break;
   case GL_BGR_INTEGER: format = GL_RGB_INTEGER; break;
   case GL_BGRA_INTEGER: format = GL_RGBA_INTEGER; break;
   default: break;
   }
   const GLSurface *s = view->surface;
   uint32_t w = s->width >> view->firstMip, h = s->height >> view->firstMip;
   w = w != 0 ? w : 1;
   h = h != 0 ? h : 1;
   uint32_t x = 0, y = 0, depth = view->dimension == GLVIEW_DIM_3D ? view->layerCount : 1;
   bool whole = true;
   if (box != nullptr) {
      whole = box->w == w && box->h == h;
      x = box->x;
      y = box->y;
      w = box->w;
      h = box->h;
      depth = box->d;
   }
   GLTextureView_MarkWritten(view, 0);

   if (KESH_HAS(GL_ARB_clear_texture)) {
      uint32_t target = 0, name = 0, level = 0;
      bool setBase = false;
      GLTextureView_GetBindInfo(view, false, &target, &name, &setBase, &level);
      if (whole && view->dimension != GLVIEW_DIM_3D) {
         kesh_glClearTexImage(name, (GLint)level, format, type, data);
      } else {
         uint32_t z = 0;
         if (view->dimension == GLVIEW_DIM_1D) {
            y = 0;
            h = view->layerCount;
         } else if (view->dimension == GLVIEW_DIM_3D) {
            z = view->firstLayer;
         } else {
            depth = view->layerCount;
         }
         kesh_glClearTexSubImage(name, (GLint)level, (GLint)x, (GLint)y, (GLint)z, (GLsizei)w,
                                 (GLsizei)h, (GLsizei)depth, format, type, data);
      }
      return;
   }

   Shim3DDirtyState *dirty = &glManager.dirtyState;
   if (GLFBO_BindView(view, GL_DRAW_FRAMEBUFFER) != nullptr) {
      GLState_SetColorMasks(0xFFFFFFFFu);
      GLState_SetFramebufferSRGB(false);
      if (!whole) {
         kesh_glScissor((GLint)x, (GLint)y, (GLsizei)w, (GLsizei)h);
         GLState_SetScissorTest(true);
         dirty->flags |= SHIM3D_DIRTY_SCISSORS;
         if (dirty->scissorCount == 0) {
            dirty->scissorCount = 1;
         }
      } else {
         GLState_SetScissorTest(false);
      }
      if (type == GL_UNSIGNED_INT) {
         kesh_glClearBufferuiv(GL_COLOR, 0, (const GLuint *)data);
      } else if (type == GL_INT) {
         kesh_glClearBufferiv(GL_COLOR, 0, (const GLint *)data);
      } else {
         kesh_glClearBufferfv(GL_COLOR, 0, (const GLfloat *)data);
      }
      GLFBO_MarkAttachmentsWritten();
      dirty->flags |= SHIM3D_DIRTY_BLEND_STATE;
   }
   dirty->flags |= SHIM3D_DIRTY_RENDER_TARGETS | SHIM3D_DIRTY_RENDER_STATES;
   dirty->renderStates |= 1ull << 19;
}
