/*
 * GLDraw.cpp --
 *
 *    The GL draw path's records that the manager creates at start: the
 *    vertex-array records of guest draws, internal quads and the emulated
 *    draw paths.
 */
#include <string.h>

#include "GLManager.h"


bool
GLDraw_CreateVAO(GLDrawVAO *vao)
{
   memset(vao, 0, sizeof *vao);
   GLuint name = 0;
   kesh_glGenVertexArrays(1, &name);
   vao->name = name;
   return name != 0;
}
