/*
 * glHost.cpp --
 *
 *    GLHost dispatch. The GL lock calls MakeCurrent right after it is
 *    taken and ReleaseCurrent before it is dropped; both do nothing until
 *    a host has been set up, so the display core can take the GL lock
 *    before (or without) any GL renderer.
 */
#include "glHost.h"

GLHostState glHostState;


void
GLHost_MakeCurrent(void)
{
   if (!glHostState.hostInitialized) {
      return;
   }
   /* The EGL and GLX hosts plug in here with the host set-up. */
}


void
GLHost_ReleaseCurrent(void)
{
   if (!glHostState.hostInitialized) {
      return;
   }
}
