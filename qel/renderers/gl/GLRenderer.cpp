/*
 * GLRenderer.cpp --
 *
 *    Start and stop of the full GL renderer, and the context switch the GL
 *    draw path runs before it sends a 3D context's state.
 *
 *    stopped --[library loaded]--> started --[Shim3D running]--> running
 *
 *    A failed start runs the stop, which undoes exactly what was done.
 */
#include <string.h>

#include "GLContext.h"
#include "GLRenderer.h"
#include "glHost.h"
#include "keshGL.h"
#include "log.h"
#include "qelLock.h"
#include "qelMemMgr.h"

GLRendererState glRendererState;


bool
GLRenderer_Start(RenderOpsCaps *caps)
{
   QELLock_Acquire();
   QELMemMgr_ReservePool(QELMemKind_GLRenderer, true);
   QELMemMgr_ReservePool(QELMemKind_GLTransient, true);

   const char *failure = nullptr;
   if (!GLHost_ReserveResources()) {
      failure = "GLWindow: Unable to reserve host GPU resources\n";
   } else if (!GLHost_InitGL()) {
      failure = "GLWindow: GLHost_InitGL failed\n";
   } else {
      glRendererState.started = 1;
      if (!GLHost_Init(true)) {
         failure = "GLWindow: GLHost init failed\n";
      } else {
         /* The start's own GL work runs on the host context it just made. */
         GLHost_MakeCurrent();
         KeshGL_LogInfo(true, "GLRenderer: ");
         if (!GLManager_Init()) {
            failure = "GLWindow: GLManager alloc failed\n";
         }
      }
   }
   if (failure != nullptr) {
      Log_Warning("%s", failure);
      GLRenderer_Stop();
      QELLock_Release();
      return false;
   }

   Log_Info("GL Renderer: Starting on \"%s\"\n",
            (const char *)kesh_glGetString(GL_RENDERER));
   GLManager_FillRendererCaps(caps);
   Shim3D_Start(&glShim3DBackendOps);
   glRendererState.shimStarted = 1;
   QELLock_Release();
   return true;
}


void
GLRenderer_Stop(void)
{
   QELLock_Acquire();
   if (glRendererState.started) {
      if (glRendererState.shimStarted) {
         Log_Info("GL Renderer: Stopping\n");
         Shim3D_Stop();
         glRendererState.shimStarted = 0;
      }
      if (glManager.initialized) {
         GLManager_Exit();
      }
      GLHost_Exit();
      KeshGL_Unload();
      GLHost_ReleaseResources();
      glRendererState.started = 0;
   }
   QELMemMgr_ReservePool(QELMemKind_GLTransient, false);
   QELMemMgr_ReservePool(QELMemKind_GLRenderer, false);
   QELLock_Release();
}


void
GLRenderer_SwitchContext(int32_t contextId, Shim3DState *state, Shim3DDirtyState *dirty)
{
   /* Ends the previous context's queries and conditional rendering first. */
   GLContextMux_Switch(contextId, state);
   Shim3D_SetAllDirty(dirty);
   GLManager_ClearDrawFlags();
}


void
GLRenderer_NoOp3(uint64_t)
{
}


void
GLRenderer_NoOp118(void)
{
}
