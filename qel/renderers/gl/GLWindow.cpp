/*
 * GLWindow.cpp --
 *
 *    GLWindow, the presentation backend of type GL that the presentation
 *    multiplexer uses with either GL renderer. It starts and stops GLHost's
 *    window system, forwards window definition, destruction and lookup to
 *    GLHost, and presents a window by drawing a screen surface into it and
 *    swapping its buffers. Presentation runs with the GL lock held by the
 *    compositor.
 */
#include "glWindow.h"

#include "GLTexels.h"
#include "glHost.h"
#include "log.h"

namespace {

constexpr int32_t kRendererGL = 4;
constexpr int32_t kRendererGLBasic = 5;

bool
GLWindowStartBackend(uint8_t *outFlag, void *)
{
   return GLWindow_Start(outFlag);
}

void
GLWindowStopBackend(int32_t, void *)
{
   GLWindow_Stop();
}

void
GLWindowChanged(const SWBWindow *window, uint32_t flags, void *)
{
   GLWindow_WindowFlagsChanged(window, flags);
}

bool
GLWindowDefine(const SWBWindow *window, uint32_t flags, void *)
{
   return GLHost_DefineWindow(window, flags);
}

void
GLWindowUndefine(const SWBWindow *window, void *)
{
   GLHost_DestroyWindow(window);
}

int32_t
GLWindowFind(uint64_t handle, void *)
{
   return GLHost_FindWindowByHandle(handle);
}

bool
GLWindowHandles(uint32_t windowId, uint64_t *outNative, uint64_t *outBackend, void *)
{
   return GLHost_GetWindowHandles(windowId, outNative, outBackend);
}

bool
GLWindowPresent(const SWBWindow *window, int32_t sid, const Region *damage, void *)
{
   return GLWindow_Present(window, sid, damage);
}

} // namespace


const HWinBackend glWindowBackend = {
   .type = HWIN_BACKEND_GL,
   .StartBackend = GLWindowStartBackend,
   .StopBackend = GLWindowStopBackend,
   .WindowChanged = GLWindowChanged,
   .DefineWindow = GLWindowDefine,
   .UndefineWindow = GLWindowUndefine,
   .FindWindowByHandle = GLWindowFind,
   .GetWindowHandles = GLWindowHandles,
   .PresentWindow = GLWindowPresent,
   .ProcessPending = nullptr,
   .ReservedHWinOp10 = nullptr,
};


bool
GLWindow_Start(uint8_t *backendState)
{
   int32_t renderer = GLHost_CurrentRenderer();
   if (renderer != kRendererGL && renderer != kRendererGLBasic) {
      Log_Info("GLWindow: Unable to start GLWindow: Not using GL/GLBasic renderer\n");
      return false;
   }
   if (backendState != nullptr) {
      *backendState = 0;
   }
   if (!GLHost_StartWindowSystem(backendState)) {
      return false;
   }
   Log_Info("GLWindow: successfully started by HWinMux to do window composition.\n");
   return true;
}


void
GLWindow_Stop(void)
{
   GLHost_StopWindowSystem();
}


void
GLWindow_WindowFlagsChanged(const SWBWindow *window, uint32_t flags)
{
   if ((flags & 0x200000) != 0 && (window->flags & 0x8) != 0) {
      GLHost_WindowShown(window);
   }
   if ((flags & 0x460) != 0) {
      GLHost_WindowReconfigured(window);
   }
}


bool
GLWindow_Present(const SWBWindow *window, int32_t sid, const Region *region)
{
   if (region == nullptr || region->count == 0) {
      return true;
   }
   /* The whole window is redrawn from the surface, whatever the damage. */
   uint32_t vw = window->pixelScale * window->hostWindowWidth;
   uint32_t vh = window->pixelScale * window->hostWindowHeight;
   SVGA3dBox box = { 0, 0, 0, vw, vh, 1 };
   bool drawn = false;
   int32_t renderer = GLHost_CurrentRenderer();
   if (renderer == kRendererGLBasic) {
      drawn = GLHost_BasicPresentToWindow((uint32_t)sid, window, &box, true);
   } else if (renderer == kRendererGL) {
      /* Rows are written bottom-up: the blit flips them. */
      SVGA3dSize size = {vw, vh, 1};
      drawn = GLSurface_PresentToWindow((uint32_t)sid, window, &box, &box, &size, true,
                                        GL_NEAREST);
   }
   if (drawn) {
      GLHost_SwapBuffers(window);
   }
   return drawn;
}
