/*
 * shim3DFormat.cpp --
 *
 *    Format helpers shared by the Shim3D layer and the renderers' views.
 */
#include "shim3D.h"

#include "svga3dSurface.h"

// Maps a format to its sRGB counterpart, giving legacy names and their UNORM equivalents one
// result (SVGA3D_DXT2 and SVGA3D_DXT3 both become SVGA3D_BC2_UNORM_SRGB) and returning a format
// without a case unchanged, so the caller gets no sign of failure.
uint32_t
Shim3D_SRGBFormat(uint32_t format)
{
   switch (format) {
   case SVGA3D_X8R8G8B8:
   case SVGA3D_B8G8R8X8_UNORM:
   case SVGA3D_B8G8R8X8_UNORM_SRGB:
      return SVGA3D_B8G8R8X8_UNORM_SRGB;
   case SVGA3D_A8R8G8B8:
   case SVGA3D_B8G8R8A8_UNORM:
   case SVGA3D_B8G8R8A8_UNORM_SRGB:
      return SVGA3D_B8G8R8A8_UNORM_SRGB;
   case SVGA3D_DXT1:
      return SVGA3D_BC1_UNORM_SRGB;
   case SVGA3D_DXT2:
   case SVGA3D_DXT3:
      return SVGA3D_BC2_UNORM_SRGB;
   case SVGA3D_DXT4:
   case SVGA3D_DXT5:
      return SVGA3D_BC3_UNORM_SRGB;
   case SVGA3D_R8G8B8A8_UNORM:
      return SVGA3D_R8G8B8A8_UNORM_SRGB;
   default:
      return format;
   }
}
