/*
 * The guest screens of the control manager's benchmarks, in a file of its
 * own so that the window benchmark's Xlib names stay away from SWB's.
 */
#include "qelLock.h"
#include "renderOps.h"
#include "swb.h"

namespace benchcm {

void
DefineScreen(int32_t width, int32_t height)
{
   QELLock_Acquire();
   SWBScreen s = { 0, 0, width, height, 0, 0 };
   SWBScreen_Define(&s);
   QELLock_Release();
}

void
ComposeBandedScreen(int32_t width, int32_t height)
{
   QELLock_Acquire();
   SWBScreen s = { 0, 0, width, height, 0, 0 };
   SWBScreen_Define(&s);
   uint32_t sid = QELRenderOps_DefineSurface(QELRenderOps_Installed(), 0x28, 0, 2, 6,
                                             QELTYPE_VGA_SCREEN, SVGA3D_X8R8G8B8, 1, 1, 0, 0,
                                             (uint64_t)width | ((uint64_t)height << 32), 1, 1, 0);
   uint32_t *p = (uint32_t *)QELBasicOps_SurfaceBlock(sid);
   for (int32_t y = 0; y < height; y++) {
      for (int32_t x = 0; x < width; x++) {
         p[(size_t)y * width + x] = 0xff000000u | (uint32_t)(y / 8) << 16 | (uint32_t)(x / 16) << 8;
      }
   }
   SWBScreenComp_SetScreenSurface(0, (int32_t)sid);
   SWBScreenComp_Update();
   SWBScreenComp_Compose();
   SWBScreenComp_EndFrame();
   QELLock_Release();
}

}  // namespace benchcm
