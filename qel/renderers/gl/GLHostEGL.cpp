/*
 * GLHostEGL.cpp --
 *
 *    The EGL host: one desktop-GL context on the default EGL display,
 *    current on a small pbuffer (or on no surface with the surfaceless
 *    Mesa platform), one pbuffer per presentation window, and a cache of
 *    the current binding so that repeated make-currents cost nothing.
 */
#include "keshGL.h"
#include <string.h>

#include "dynarray.h"
#include "glHost.h"
#include "keshGL.h"
#include "log.h"
#include "mxuser.h"
#include "qel.h"
#include "qelLock.h"
#include "vm_assert.h"

namespace {

// GLHostEGL_Init and GLHostEGL_Exit clear this struct as a whole, carrying just the display
// across. The cur fields mirror the last bind made through GLHostEGL_MakeCurrentRaw, so a bind
// done around that function would leave them stale and make the cached path skip a switch it
// needs.
struct GLHostEGLState {
   EGLDisplay display;
   EGLSurface startSurface;
   DynArray windowSurfaces;   /* EGLSurface per window id; null = none */
   // Guards the slots of windowSurfaces. The cur fields are not covered by it.
   MXUserExclLock *windowLock;
   bool initialized;
   EGLContext context;
   EGLDisplay curDisplay;
   EGLContext curContext;
   EGLSurface curDraw;
   EGLSurface curRead;
};

GLHostEGLState egl;


// Returns null for an id past the end of the array. The pointer goes into the array's own storage,
// so take it with windowLock held and take it again after DynArray_SetCount.
EGLSurface *
EGLSurfaceSlot(uint32_t id)
{
   if (id >= DynArray_Count(&egl.windowSurfaces)) {
      return nullptr;
   }
   return static_cast<EGLSurface *>(DynArray_AddressOf(&egl.windowSurfaces, id));
}


// The context, the start surface and the window surfaces all get their config here, with the same
// attributes, because EGL requires a surface and the context bound to it to have compatible
// configs.
EGLConfig
EGLChooseConfig(EGLDisplay display)
{
   EGLint attrs[16];
   int n = 0;
   attrs[n++] = EGL_RENDERABLE_TYPE;
   attrs[n++] = EGL_OPENGL_BIT;
   if (qelGlobals.config.qel_gl_enableEGLMesa) {
      attrs[n++] = EGL_SURFACE_TYPE;
      // EGL_SURFACE_TYPE defaults to EGL_WINDOW_BIT when left out, so the zero mask is spelled out
      // to accept configs that support no kind of surface.
      attrs[n++] = 0;
   } else {
      attrs[n++] = EGL_ALPHA_SIZE;
      attrs[n++] = 8;
      attrs[n++] = EGL_RED_SIZE;
      attrs[n++] = 8;
      attrs[n++] = EGL_GREEN_SIZE;
      attrs[n++] = 8;
      attrs[n++] = EGL_BLUE_SIZE;
      attrs[n++] = 8;
      attrs[n++] = EGL_SURFACE_TYPE;
      attrs[n++] = EGL_PBUFFER_BIT;
   }
   attrs[n++] = EGL_NONE;
   EGLConfig config = nullptr;
   EGLint found = 0;
   // eglChooseConfig can succeed with zero matches, so the count is tested as well as the result.
   if (!kesh_eglChooseConfig(display, attrs, &config, 1, &found) || found < 1) {
      return nullptr;
   }
   return config;
}


// Tries the entries in table order and returns the first context the driver grants, so the order
// of the table is the order of preference. Null means no config was found or every entry was
// skipped or refused.
EGLContext
EGLCreateContext(EGLDisplay display, const GLHostContextVersion *versions, uint32_t count)
{
   EGLConfig config = EGLChooseConfig(display);
   if (config == nullptr) {
      Log_Info("%s Couldn't find a suitable EGLConfig while creating context.\n",
               "EGLCreateContext");
      return nullptr;
   }
   for (uint32_t i = 0; i < count; i++) {
      const GLHostContextVersion *v = &versions[i];
      // A plain entry is created without an attribute list: either the extension that defines the
      // attributes is absent, or the entry is robust while the configuration turns robustness off.
      // The driver then picks the version itself.
      bool plain = !KESH_HAS(EGL_KHR_create_context) ||
                   (v->robust && !qelGlobals.config.qel_gl_useArbRobustness);
      EGLint attrs[16];
      int n = 0;
      if (plain) {
         // A core profile can be asked for only through attributes, so a plain core entry is
         // passed over.
         if (v->core) {
            continue;
         }
      } else {
         attrs[n++] = EGL_CONTEXT_MAJOR_VERSION_KHR;
         attrs[n++] = (EGLint)v->major;
         attrs[n++] = EGL_CONTEXT_MINOR_VERSION_KHR;
         attrs[n++] = (EGLint)v->minor;
         attrs[n++] = EGL_CONTEXT_OPENGL_PROFILE_MASK_KHR;
         attrs[n++] = v->core ? 1 : 2;
         attrs[n++] = EGL_CONTEXT_FLAGS_KHR;
         // A core robust entry gives 2 | 4 = 6 and a non-core, non-robust one gives 0. The longest
         // list takes 8 values, 2 more for robustness and the terminator, 11 of the 16 places.
         attrs[n++] = (v->core ? 2 : 0) | (v->robust ? 4 : 0);
         if (v->robust) {
            attrs[n++] = EGL_CONTEXT_OPENGL_RESET_NOTIFICATION_STRATEGY_KHR;
            attrs[n++] = EGL_NO_RESET_NOTIFICATION_KHR;
         }
      }
      attrs[n++] = EGL_NONE;
      EGLContext ctx = kesh_eglCreateContext(display, config, EGL_NO_CONTEXT,
                                             plain ? nullptr : attrs);
      if (ctx != EGL_NO_CONTEXT) {
         Log_Info("GLHostEGL: : Created context with GL %d.%d, core: %d, robust: %d\n",
                  v->major, v->minor, v->core, v->robust);
         return ctx;
      }
   }
   return nullptr;
}


/* Destroys a surface, unbinding it first when the cache holds it. */
void
EGLDestroySurface(EGLSurface surface)
{
   // Lets callers pass empty window slots, and the start surface that was never made under
   // qel_gl_enableEGLMesa.
   if (surface == nullptr) {
      return;
   }
   // EGL puts off destroying a surface while it is current. Unbinding also clears the cache, which
   // would otherwise still match if a later surface got the same handle value. The context stays
   // unbound until the next make-current.
   if (egl.curDraw == surface || egl.curRead == surface) {
      GLHostEGL_MakeCurrentRaw(egl.display, nullptr, nullptr, nullptr);
   }
   kesh_eglDestroySurface(egl.display, surface);
}

} // namespace


EGLDisplay
GLHostEGL_GetDisplay(void)
{
   return egl.display;
}


// Has to succeed before GLHostEGL_Init, which takes the display from egl. Repeated calls keep the
// display found first, and eglInitialize on an initialized display just reports its version again.
bool
GLHostEGL_InitGL(void)
{
   if (!KeshGL_LoadLibEGL(nullptr) || !KeshGL_LoadLibGL(nullptr)) {
      return false;
   }
   if (egl.display == EGL_NO_DISPLAY) {
      egl.display = kesh_eglGetDisplay(EGL_DEFAULT_DISPLAY);
      if (egl.display == EGL_NO_DISPLAY) {
         /* Let the renderer start fail so selection tries the next one. */
         Log_Info("GLHostEGL: No EGL display is available.\n");
         return false;
      }
   }
   EGLint major = 0, minor = 0;
   if (!kesh_eglInitialize(egl.display, &major, &minor)) {
      return false;
   }
   // EGL starts with OpenGL ES as the bound API, so desktop GL must be chosen before a context is
   // made. A false result here means the implementation has no desktop GL.
   return kesh_eglBindAPI(EGL_OPENGL_API);
}


// Builds the state from zero: lock and array, context, start surface, first bind. A failure on the
// way goes through GLHostEGL_Exit, which tests what exists before freeing it and so can take a
// half-built state.
bool
GLHostEGL_Init(bool full)
{
   // GLHostEGL_InitGL stored the display earlier, so it is saved around the memset.
   EGLDisplay display = egl.display;
   memset(&egl, 0, sizeof egl);
   egl.display = display;
   egl.initialized = true;
   egl.windowLock = MXUser_CreateExclLock("qelGLEGLWindowLock", 1997);
   MXUser_AcquireExclLock(egl.windowLock);
   DynArray_Init(&egl.windowSurfaces, 0, sizeof(EGLSurface));
   MXUser_ReleaseExclLock(egl.windowLock);

   // Comes before context creation because EGLCreateContext decides by KESH_HAS which attributes
   // it may use.
   KeshGL_UpdateHostExtensions();

   egl.context = full ? EGLCreateContext(display, glHostFullVersions, GLHOST_FULL_VERSIONS)
                      : EGLCreateContext(display, glHostBasicVersions, GLHOST_BASIC_VERSIONS);
   if (egl.context == nullptr) {
      GLHostEGL_Exit();
      return false;
   }
   // With qel_gl_enableEGLMesa set, startSurface stays null and the context is bound without a
   // surface.
   if (!qelGlobals.config.qel_gl_enableEGLMesa) {
      EGLConfig config = EGLChooseConfig(display);
      const EGLint attrs[] = { EGL_WIDTH, 64, EGL_HEIGHT, 64, EGL_NONE };
      egl.startSurface = config != nullptr ? kesh_eglCreatePbufferSurface(display, config, attrs)
                                           : EGL_NO_SURFACE;
      if (egl.startSurface == EGL_NO_SURFACE) {
         GLHostEGL_Exit();
         return false;
      }
   }
   GLHostEGL_MakeCurrent();
   return true;
}


// The context goes first, then the window surfaces, then the start surface. Afterwards everything
// but the display is zero, so a second call finds nothing to free.
void
GLHostEGL_Exit(void)
{
   QELLock_Acquire();
   if (egl.context != nullptr && egl.display != EGL_NO_DISPLAY) {
      if (egl.curContext == egl.context) {
         GLHostEGL_MakeCurrentRaw(egl.display, nullptr, nullptr, nullptr);
      }
      kesh_eglDestroyContext(egl.display, egl.context);
      egl.context = nullptr;
   }
   if (egl.windowLock != nullptr) {
      MXUser_AcquireExclLock(egl.windowLock);
      for (uint32_t i = 0; i < DynArray_Count(&egl.windowSurfaces); i++) {
         EGLDestroySurface(*EGLSurfaceSlot(i));
      }
      DynArray_Destroy(&egl.windowSurfaces);
      MXUser_ReleaseExclLock(egl.windowLock);
      MXUser_DestroyExclLock(egl.windowLock);
   }
   EGLDestroySurface(egl.startSurface);
   EGLDisplay display = egl.display;
   memset(&egl, 0, sizeof egl);
   egl.display = display;
   QELLock_Release();
}


// The order here is draw, read, context, while GLHostEGL_MakeCurrentCached takes context, draw,
// read. EGL handles are commonly plain pointers, so the compiler may not notice swapped arguments.
bool
GLHostEGL_MakeCurrentRaw(EGLDisplay display, EGLSurface draw, EGLSurface read,
                         EGLContext context)
{
   // The bound API is per thread and eglMakeCurrent acts on it, so it is set before each bind,
   // whichever thread is calling. If this fails, the cache is left as it was.
   if (!kesh_eglBindAPI(EGL_OPENGL_API)) {
      return false;
   }
   bool ok = kesh_eglMakeCurrent(display, draw, read, context);
   egl.curDisplay = display;
   if (ok) {
      egl.curContext = context;
      egl.curDraw = draw;
      egl.curRead = read;
   } else {
      // After a failed bind the cache names no context, so the next request for a real one goes to
      // EGL again.
      egl.curContext = nullptr;
      egl.curDraw = nullptr;
      egl.curRead = nullptr;
   }
   return ok;
}


// Returns at once when all four values match the cache. If a switch fails, the binding is dropped
// and false comes back with no context recorded as current.
bool
GLHostEGL_MakeCurrentCached(EGLDisplay display, EGLContext context, EGLSurface draw,
                            EGLSurface read)
{
   if (egl.curDisplay == display && egl.curContext == context && egl.curDraw == draw &&
       egl.curRead == read) {
      return true;
   }
   // Pushes out the commands queued in the old context before leaving it. glFlush needs a current
   // context, hence the test.
   if (egl.curContext != nullptr) {
      kesh_glFlush();
   }
   if (!GLHostEGL_MakeCurrentRaw(display, draw, read, context)) {
      GLHostEGL_MakeCurrentRaw(display, nullptr, nullptr, nullptr);
      return false;
   }
   return true;
}


// Keeps the surface already bound, if there is one, and otherwise uses the start surface. After
// GLHostEGL_ReleaseCurrent curDraw is null, so the start surface is chosen.
void
GLHostEGL_MakeCurrent(void)
{
   EGLSurface draw = egl.curDraw != nullptr ? egl.curDraw : egl.startSurface;
   if (GLHostEGL_MakeCurrentCached(egl.display, egl.context, draw, draw)) {
      return;
   }
   // The failed attempt emptied the cache, so this is a real second bind. Failing on the start
   // surface too is fatal.
   VERIFY_AT(964, GLHostEGL_MakeCurrentCached(egl.display, egl.context, egl.startSurface,
                                              egl.startSurface));
}


void
GLHostEGL_ReleaseCurrent(void)
{
   if (egl.display != EGL_NO_DISPLAY && KeshGL_HasGLVersion(1, 0)) {
      GLHostEGL_MakeCurrentRaw(egl.display, nullptr, nullptr, nullptr);
   }
}


// The flags are ignored, so a mere move also replaces the pbuffer. When creation fails the old
// surface is still dropped, the slot becomes null and the result is false.
bool
GLHostEGL_DefineWindow(const SWBWindow *window, uint32_t flags)
{
   (void)flags;
   MXUser_AcquireExclLock(egl.windowLock);
   if (window->id >= DynArray_Count(&egl.windowSurfaces)) {
      uint32_t old = DynArray_Count(&egl.windowSurfaces);
      // New slots are cleared at once because a null slot means no surface. With 2 slots and id 5
      // the count becomes 6 and slots 2 to 5 are nulled.
      VERIFY_AT(511, DynArray_SetCount(&egl.windowSurfaces, window->id + 1));
      for (uint32_t i = old; i <= window->id; i++) {
         *EGLSurfaceSlot(i) = nullptr;
      }
   }
   EGLSurface surface = EGL_NO_SURFACE;
   EGLConfig config = EGLChooseConfig(egl.display);
   if (config != nullptr) {
      const Rect *r = &window->destRect;
      const EGLint attrs[] = {
         EGL_TEXTURE_FORMAT, EGL_TEXTURE_RGBA, EGL_TEXTURE_TARGET, EGL_TEXTURE_2D,
         EGL_WIDTH, GLHost_RectExtent(r->left, r->right),
         EGL_HEIGHT, GLHost_RectExtent(r->top, r->bottom), EGL_NONE,
      };
      surface = kesh_eglCreatePbufferSurface(egl.display, config, attrs);
   }
   /* Every definition makes a new surface; the one it replaces goes. */
   EGLSurface *slot = EGLSurfaceSlot(window->id);
   // If the old surface is current, this unbinds the context too, and a later make-current has to
   // bind it again.
   EGLDestroySurface(*slot);
   *slot = surface;
   MXUser_ReleaseExclLock(egl.windowLock);
   return surface != EGL_NO_SURFACE;
}


void
GLHostEGL_DestroyWindow(const SWBWindow *window)
{
   MXUser_AcquireExclLock(egl.windowLock);
   EGLSurface *slot = EGLSurfaceSlot(window->id);
   if (slot != nullptr && *slot != nullptr) {
      EGLDestroySurface(*slot);
      *slot = nullptr;
   }
   MXUser_ReleaseExclLock(egl.windowLock);
}


int32_t
GLHostEGL_FindWindowByHandle(uint64_t handle)
{
   return GLHost_FindWindowInSlots(handle, &egl.windowSurfaces, egl.windowLock);
}


// False leaves both outputs untouched. The lock is held while the window is copied, so the native
// handle and the surface are read under one hold of it.
bool
GLHostEGL_GetWindowHandles(uint32_t windowId, uint64_t *outNative, uint64_t *outSurface)
{
   MXUser_AcquireExclLock(egl.windowLock);
   EGLSurface *slot = EGLSurfaceSlot(windowId);
   SWBWindow copy;
   bool ok = slot != nullptr && GLHost_GetWindowCopy(windowId, &copy);
   if (ok) {
      *outNative = copy.hostWindow;
      *outSurface = (uint64_t)(uintptr_t)*slot;
   }
   MXUser_ReleaseExclLock(egl.windowLock);
   return ok;
}


// The surface is copied under the lock and bound after its release. An id past the array fails
// here, while a null slot is passed on as no surface.
bool
GLHostEGL_MakeWindowCurrent(const SWBWindow *window)
{
   MXUser_AcquireExclLock(egl.windowLock);
   EGLSurface *slot = EGLSurfaceSlot(window->id);
   EGLSurface surface = slot != nullptr ? *slot : nullptr;
   MXUser_ReleaseExclLock(egl.windowLock);
   if (slot == nullptr) {
      return false;
   }
   if (!GLHostEGL_MakeCurrentCached(egl.display, egl.context, surface, surface)) {
      return false;
   }
   // The framebuffer binding belongs to the context and survives a change of surface, so it is
   // reset to the default framebuffer; otherwise drawing could land in a framebuffer object left
   // bound earlier.
   kesh_glBindFramebuffer(GL_FRAMEBUFFER, 0);
   kesh_glDrawBuffer(GL_BACK);
   return true;
}


// Swaps whatever surface is current, not the one of the window passed in, so
// GLHostEGL_MakeWindowCurrent has to come first.
void
GLHostEGL_SwapBuffers(const SWBWindow *window)
{
   (void)window;
   kesh_eglSwapBuffers(egl.display, egl.curDraw);
}


EGLContext GLHostEGL_GetContext(void) { return egl.context; }
EGLSurface GLHostEGL_GetStartSurface(void) { return egl.startSurface; }
EGLSurface GLHostEGL_GetCurrentDraw(void) { return egl.curDraw; }
