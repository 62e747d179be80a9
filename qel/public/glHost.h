/*
 * glHost.h --
 *
 *    GLHost: the layer between the GL renderers and the window-system
 *    binding. Every operation goes to the EGL host when "qel.gl.enableEGL"
 *    is set, else to the GLX host. The GL lock makes the renderer's context
 *    current with it.
 */
#pragma once

#include <stdint.h>

#include "dynarray.h"
#include "keshGL.h"
#include "mxuser.h"
#include "swb.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct GLHostState {
   bool hostInitialized;   /* result of the last host set-up */
} GLHostState;

extern GLHostState glHostState;

typedef struct GLHostContextVersion {
   uint32_t major;
   uint32_t minor;
   uint8_t core;     /* 1 core profile, 0 compatibility */
   uint8_t robust;   /* robust buffer access and a reset strategy */
} GLHostContextVersion;

enum { GLHOST_FULL_VERSIONS = 10, GLHOST_BASIC_VERSIONS = 1, GLHOST_PROBE_VERSIONS = 1 };

extern const GLHostContextVersion glHostFullVersions[GLHOST_FULL_VERSIONS];
extern const GLHostContextVersion glHostBasicVersions[GLHOST_BASIC_VERSIONS];
extern const GLHostContextVersion glHostProbeVersions[GLHOST_PROBE_VERSIONS];

/* Window-change flags the hosts look at. */
enum { GLHOST_WINDOW_DEFINED = 0x1, GLHOST_WINDOW_MOVED = 0x20 };

bool GLHost_UsesEGL(void);
bool GLHost_InitGL(void);
bool GLHost_Init(bool full);
void GLHost_Exit(void);
void GLHost_MakeCurrent(void);
void GLHost_ReleaseCurrent(void);
bool GLHost_DefineWindow(const SWBWindow *window, uint32_t flags);
void GLHost_DestroyWindow(const SWBWindow *window);
int32_t GLHost_FindWindowByHandle(uint64_t handle);
bool GLHost_GetWindowHandles(uint32_t windowId, uint64_t *outNative, uint64_t *outHost);
bool GLHost_MakeWindowCurrent(const SWBWindow *window);
void GLHost_SwapBuffers(const SWBWindow *window);
bool GLHost_StartWindowSystem(void *backendState);
void GLHost_StopWindowSystem(void);
bool GLHost_ReserveResources(void);
bool GLHost_CheckHostCaps(void);
void GLHost_ReleaseResources(void);
void GLHost_WindowReconfigured(const SWBWindow *window);
void GLHost_WindowShown(const SWBWindow *window);

/* Width or height of a window rectangle side: 0 when empty, clamped. */
int32_t GLHost_RectExtent(int32_t low, int32_t high);
/* The id of the defined window whose native handle or 8-byte slot is handle, or -1. */
int32_t GLHost_FindWindowInSlots(uint64_t handle, const DynArray *slots,
                                 MXUserExclLock *lock);

/* The GLX host. */
bool GLHostX11_InitGL(void);
bool GLHostX11_CheckDisplay(Display *display, void *userData);
bool GLX_Init(bool full);
void GLHostX11_Exit(void);
bool GLHostX11_MakeCurrentRaw(Display *display, GLXDrawable draw, GLXDrawable read,
                              GLXContext context);
void GLHostX11_DestroyContext(Display *display, GLXContext context);
bool GLHostX11_DefineWindow(const SWBWindow *window, uint32_t flags);
void GLHostX11_DestroyWindow(const SWBWindow *window);
int32_t GLHostX11_FindWindowByHandle(uint64_t handle);
bool GLHostX11_GetWindowHandles(uint32_t windowId, uint64_t *outNative, uint64_t *outSub);
bool GLHostX11_MakeWindowCurrent(const SWBWindow *window);
void GLHostX11_MakeCurrent(void);
void GLHostX11_ReleaseCurrent(void);
void GLHostX11_SwapBuffers(const SWBWindow *window);
bool GLHostX11_StartWindowSystem(void);
void GLHostX11_StopWindowSystem(void);
void GLHostX11_Log(int32_t n, const char *format, ...) __attribute__((format(printf, 2, 3)));
/* For tests: the context, the hidden window and the cached drawable. */
GLXContext GLHostX11_GetContext(void);
Window GLHostX11_GetInvisibleWindow(void);
GLXDrawable GLHostX11_GetCurrentDraw(void);

/* The EGL host. */
bool GLHostEGL_InitGL(void);
bool GLHostEGL_Init(bool full);
void GLHostEGL_Exit(void);
bool GLHostEGL_MakeCurrentRaw(EGLDisplay display, EGLSurface draw, EGLSurface read,
                              EGLContext context);
bool GLHostEGL_MakeCurrentCached(EGLDisplay display, EGLContext context, EGLSurface draw,
                                 EGLSurface read);
void GLHostEGL_MakeCurrent(void);
void GLHostEGL_ReleaseCurrent(void);
bool GLHostEGL_DefineWindow(const SWBWindow *window, uint32_t flags);
void GLHostEGL_DestroyWindow(const SWBWindow *window);
int32_t GLHostEGL_FindWindowByHandle(uint64_t handle);
bool GLHostEGL_GetWindowHandles(uint32_t windowId, uint64_t *outNative, uint64_t *outSurface);
bool GLHostEGL_MakeWindowCurrent(const SWBWindow *window);
void GLHostEGL_SwapBuffers(const SWBWindow *window);
EGLDisplay GLHostEGL_GetDisplay(void);
/* For tests: the context, the start surface and the cached draw surface. */
EGLContext GLHostEGL_GetContext(void);
EGLSurface GLHostEGL_GetStartSurface(void);
EGLSurface GLHostEGL_GetCurrentDraw(void);

/*
 * What GLHost and GLWindow read from the layers above them: the running
 * renderer and the window table (renderer selection and the screens) and
 * GLBasic's present. The program registers them before anything starts.
 * Unset, no renderer runs (-1), no window exists and nothing is presented.
 */
typedef struct GLHostUpcalls {
   int32_t (*currentRenderer)(void);
   BitVector *(*copyWindowIdSet)(void);
   bool (*getWindowCopy)(uint32_t windowId, SWBWindow *out);
   bool (*basicPresentToWindow)(uint32_t sid, const SWBWindow *window, const SVGA3dBox *box,
                                bool flip);
} GLHostUpcalls;

/*
 * Copies upcalls (null clears them); the copy is what GLHost reads.
 * qelHooks.def names what the program sets in each.
 */
void GLHost_SetUpcalls(const GLHostUpcalls *upcalls);
const GLHostUpcalls *GLHost_GetUpcalls(void);
int32_t GLHost_CurrentRenderer(void);
BitVector *GLHost_CopyWindowIdSet(void);
bool GLHost_GetWindowCopy(uint32_t windowId, SWBWindow *out);
bool GLHost_BasicPresentToWindow(uint32_t sid, const SWBWindow *window, const SVGA3dBox *box,
                                 bool flip);

#ifdef __cplusplus
}
#endif
