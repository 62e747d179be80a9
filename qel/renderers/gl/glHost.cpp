/*
 * glHost.cpp --
 *
 *    GLHost dispatch: every operation goes to the EGL host or the GLX host
 *    by one configuration value. The GL lock calls MakeCurrent right after
 *    it is taken and ReleaseCurrent before it is dropped; both do nothing
 *    until a host has been set up, so the display core can take the GL lock
 *    before (or without) any GL renderer.
 */
#include "glHost.h"

#include <limits.h>

#include "GLContext.h"
#include "bitvector.h"
#include "mxuser.h"
#include "qel.h"
#include "qelLock.h"

// Forwards each GL host call to the EGL or GLX implementation, and reaches the rest of the program
// through a table of upcalls that may be empty. GLHost_Init installs the GL lock hooks and records
// success in glHostState.hostInitialized; the hooks and GLHost_Exit test that flag before they
// touch a host. Window calls such as define, find and swap make no such test, so they rely on the
// caller having started the host. The upcall wrappers give a neutral result when their entry is
// null, which lets callers skip that check.
GLHostState glHostState;

static GLHostUpcalls glHostUpcalls;


// The table is copied by value, so the caller's struct may be temporary. Passing null clears all
// entries, which returns the wrappers below to their neutral results.
void
GLHost_SetUpcalls(const GLHostUpcalls *upcalls)
{
   glHostUpcalls = upcalls != nullptr ? *upcalls : GLHostUpcalls{};
}


const GLHostUpcalls *
GLHost_GetUpcalls(void)
{
   return &glHostUpcalls;
}


// The fallback of -1 equals neither renderer number in GLWindow.cpp, so without the upcall
// GLWindow_Start refuses to start and GLWindow_Present draws nothing.
int32_t
GLHost_CurrentRenderer(void)
{
   return glHostUpcalls.currentRenderer != nullptr ? glHostUpcalls.currentRenderer() : -1;
}


// A non-null result belongs to the caller, who releases it with BitVector_Free as
// GLHost_FindWindowInSlots does.
BitVector *
GLHost_CopyWindowIdSet(void)
{
   return glHostUpcalls.copyWindowIdSet != nullptr ? glHostUpcalls.copyWindowIdSet() : nullptr;
}


bool
GLHost_GetWindowCopy(uint32_t windowId, SWBWindow *out)
{
   return glHostUpcalls.getWindowCopy != nullptr && glHostUpcalls.getWindowCopy(windowId, out);
}


bool
GLHost_BasicPresentToWindow(uint32_t sid, const SWBWindow *window, const SVGA3dBox *box,
                            bool flip)
{
   return glHostUpcalls.basicPresentToWindow != nullptr &&
          glHostUpcalls.basicPresentToWindow(sid, window, box, flip);
}

// The second row repeats the first three fields of the first row with 0 as the last field, so the
// rows change together.
const GLHostContextVersion glHostFullVersions[GLHOST_FULL_VERSIONS] = {
   { 4, 4, 0, 1 }, { 4, 4, 1, 1 }, { 4, 0, 0, 1 }, { 4, 0, 1, 1 }, { 3, 2, 1, 1 },
   { 4, 4, 0, 0 }, { 4, 4, 1, 0 }, { 4, 0, 0, 0 }, { 4, 0, 1, 0 }, { 3, 2, 1, 0 },
};
const GLHostContextVersion glHostBasicVersions[GLHOST_BASIC_VERSIONS] = { { 2, 1, 0, 0 } };
const GLHostContextVersion glHostProbeVersions[GLHOST_PROBE_VERSIONS] = { { 2, 1, 0, 0 } };


// The configuration is read again on each call, so the value must stay the same from GLHost_Init
// to GLHost_Exit; otherwise a host would be started by one branch and shut down by the other.
bool
GLHost_UsesEGL(void)
{
   return qelGlobals.config.qel_gl_enableEGL;
}


// An empty or reversed range gives 0. The subtraction is done in 64 bits because it can exceed
// int32_t: low -2147483648 and high 2147483647 differ by 4294967295, which is clamped to
// 2147483647.
int32_t
GLHost_RectExtent(int32_t low, int32_t high)
{
   if (high <= low) {
      return 0;
   }
   int64_t d = (int64_t)high - (int64_t)low;
   return d > INT32_MAX ? INT32_MAX : (int32_t)d;
}


bool
GLHost_InitGL(void)
{
   return GLHost_UsesEGL() ? GLHostEGL_InitGL() : GLHostX11_InitGL();
}


bool
GLHost_Init(bool full)
{
   /* The GL lock makes the host's context current for its holder. */
   QELGLLock_SetContextHooks(GLHost_MakeCurrent, GLHost_ReleaseCurrent);
   // The flag is set from the result, after the host's own setup has returned, so the hooks
   // installed above stay idle during setup and after a failure.
   glHostState.hostInitialized = GLHost_UsesEGL() ? GLHostEGL_Init(full) : GLX_Init(full);
   return glHostState.hostInitialized;
}


void
GLHost_Exit(void)
{
   if (!glHostState.hostInitialized) {
      return;
   }
   if (GLHost_UsesEGL()) {
      GLHostEGL_Exit();
   } else {
      GLHostX11_Exit();
   }
   // Cleared last; from here the lock hooks, which remain installed, return early again.
   glHostState.hostInitialized = false;
}


void
GLHost_MakeCurrent(void)
{
   if (!glHostState.hostInitialized) {
      return;
   }
   if (GLHost_UsesEGL()) {
      GLHostEGL_MakeCurrent();
   } else {
      GLHostX11_MakeCurrent();
   }
}


void
GLHost_ReleaseCurrent(void)
{
   if (!glHostState.hostInitialized) {
      return;
   }
   /* No guest query may count GL work done while the context is away. */
   if (GLHost_CurrentRenderer() == 4) {
      GLQuery_PauseContext(GLContextMux_Current());
   }
   if (GLHost_UsesEGL()) {
      GLHostEGL_ReleaseCurrent();
   } else {
      GLHostX11_ReleaseCurrent();
   }
}


bool
GLHost_DefineWindow(const SWBWindow *window, uint32_t flags)
{
   return GLHost_UsesEGL() ? GLHostEGL_DefineWindow(window, flags)
                           : GLHostX11_DefineWindow(window, flags);
}


void
GLHost_DestroyWindow(const SWBWindow *window)
{
   if (GLHost_UsesEGL()) {
      GLHostEGL_DestroyWindow(window);
   } else {
      GLHostX11_DestroyWindow(window);
   }
}


int32_t
GLHost_FindWindowByHandle(uint64_t handle)
{
   return GLHost_UsesEGL() ? GLHostEGL_FindWindowByHandle(handle)
                           : GLHostX11_FindWindowByHandle(handle);
}


bool
GLHost_GetWindowHandles(uint32_t windowId, uint64_t *outNative, uint64_t *outHost)
{
   return GLHost_UsesEGL() ? GLHostEGL_GetWindowHandles(windowId, outNative, outHost)
                           : GLHostX11_GetWindowHandles(windowId, outNative, outHost);
}


bool
GLHost_MakeWindowCurrent(const SWBWindow *window)
{
   return GLHost_UsesEGL() ? GLHostEGL_MakeWindowCurrent(window)
                           : GLHostX11_MakeWindowCurrent(window);
}


void
GLHost_SwapBuffers(const SWBWindow *window)
{
   if (GLHost_UsesEGL()) {
      GLHostEGL_SwapBuffers(window);
   } else {
      GLHostX11_SwapBuffers(window);
   }
}


bool
GLHost_StartWindowSystem(void *backendState)
{
   (void)backendState;
   return GLHost_UsesEGL() ? true : GLHostX11_StartWindowSystem();
}


void
GLHost_StopWindowSystem(void)
{
   if (!GLHost_UsesEGL()) {
      GLHostX11_StopWindowSystem();
   }
}


bool
GLHost_ReserveResources(void)
{
   return true;
}


bool
GLHost_CheckHostCaps(void)
{
   return true;
}


void
GLHost_ReleaseResources(void)
{
}


void
GLHost_WindowReconfigured(const SWBWindow *window)
{
   (void)window;
}


void
GLHost_WindowShown(const SWBWindow *window)
{
   (void)window;
}


// Slots is indexed by window id and holds one uint64_t host handle per entry. A window matches by
// its own hostWindow or by its slot, the lowest matching id wins, and -1 means no match.
int32_t
GLHost_FindWindowInSlots(uint64_t handle, const DynArray *slots, MXUserExclLock *lock)
{
   BitVector *ids = GLHost_CopyWindowIdSet();
   int32_t found = -1;
   MXUser_AcquireExclLock(lock);
   uint32_t count = DynArray_Count(slots);
   // The id must lie inside both containers: with 3 slots and a 64-bit set, only ids 0 to 2 are
   // tested. A null set skips the loop but still passes through the unlock below.
   for (uint32_t id = 0; ids != nullptr && id < count && id < ids->numBits && found < 0;
        id++) {
      if (!BitVector_Test(ids, id)) {
         continue;
      }
      SWBWindow copy;
      // The id set was copied before the lock was taken, so a listed id may have no window by now;
      // it is skipped.
      if (!GLHost_GetWindowCopy(id, &copy)) {
         continue;
      }
      uint64_t hostHandle = *static_cast<const uint64_t *>(DynArray_AddressOf(slots, id));
      if (handle == copy.hostWindow || handle == hostHandle) {
         found = (int32_t)id;
      }
   }
   MXUser_ReleaseExclLock(lock);
   if (ids != nullptr) {
      BitVector_Free(ids);
   }
   return found;
}
