/* The sRGB twin of a format: the 8-bit colour and DXT formats, and nothing else. */
#include <gtest/gtest.h>

#include "shim3D.h"
#include "svga3dSurface.h"

TEST(Shim3DFormat, SRGBTwins)
{
   const struct {
      uint32_t in, out;
   } rows[] = {
      {SVGA3D_X8R8G8B8, SVGA3D_B8G8R8X8_UNORM_SRGB},
      {SVGA3D_B8G8R8X8_UNORM, SVGA3D_B8G8R8X8_UNORM_SRGB},
      {SVGA3D_B8G8R8X8_UNORM_SRGB, SVGA3D_B8G8R8X8_UNORM_SRGB},
      {SVGA3D_A8R8G8B8, SVGA3D_B8G8R8A8_UNORM_SRGB},
      {SVGA3D_B8G8R8A8_UNORM, SVGA3D_B8G8R8A8_UNORM_SRGB},
      {SVGA3D_B8G8R8A8_UNORM_SRGB, SVGA3D_B8G8R8A8_UNORM_SRGB},
      {SVGA3D_DXT1, SVGA3D_BC1_UNORM_SRGB},
      {SVGA3D_DXT2, SVGA3D_BC2_UNORM_SRGB},
      {SVGA3D_DXT3, SVGA3D_BC2_UNORM_SRGB},
      {SVGA3D_DXT4, SVGA3D_BC3_UNORM_SRGB},
      {SVGA3D_DXT5, SVGA3D_BC3_UNORM_SRGB},
      {SVGA3D_R8G8B8A8_UNORM, SVGA3D_R8G8B8A8_UNORM_SRGB},
      /* Unchanged: no twin, or already the twin. */
      {SVGA3D_BC1_UNORM, SVGA3D_BC1_UNORM},
      {SVGA3D_BC7_UNORM, SVGA3D_BC7_UNORM},
      {SVGA3D_R16G16B16A16_FLOAT, SVGA3D_R16G16B16A16_FLOAT},
      {SVGA3D_R8G8B8A8_UNORM_SRGB, SVGA3D_R8G8B8A8_UNORM_SRGB},
   };
   for (const auto &r : rows) {
      EXPECT_EQ(Shim3D_SRGBFormat(r.in), r.out) << r.in;
   }
}
