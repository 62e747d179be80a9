/*
 * GLHostX11.cpp --
 *
 *    The GLX host: picks a display with direct GLX rendering, makes one
 *    context over a list of versions, keeps it current on a hidden window
 *    and gives each presentation window a child window to draw into. The
 *    make-current path caches the binding and turns the swap interval off.
 *
 *    The GL lock unbinds the context at every release, and its
 *    make-current binds the window presented to last (while that window
 *    exists), not the hidden window: Mesa frees a window drawable's
 *    buffers once the context has moved to another drawable, so a lock
 *    that went back to the hidden window would have every present
 *    allocate its window's buffers again.
 */
#include "keshGL.h"
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include "dynarray.h"
#include "glHost.h"
#include "keshGL.h"
#include "log.h"
#include "mxuser.h"
#include "qel.h"
#include "qelLock.h"
#include "qelXlib.h"
#include "vm_assert.h"
#include "xconnection.h"

namespace {

// Cleared as a whole by GLX_Init and GLHostX11_Exit. The cur fields mirror the last bind made
// through GLHostX11_MakeCurrentRaw and are what GLXContextSwitch compares against.
struct GLHostGLXState {
   Window invisibleWindow;
   DynArray subWindows;   /* Window per presentation-window id; 0 = none */
   int64_t lastWindowId;  /* the window presented to last, -1 none; windowLock */
   MXUserExclLock *windowLock;
   GLXContext context;
   // Comes from the config the context is made with. The hidden window and the sub-windows are
   // created with it, since GLX refuses to bind a context to a window of an incompatible visual.
   // Owned here and released with XFree.
   XVisualInfo *visualInfo;
   GLXDrawable curDraw;
   GLXDrawable curRead;
   GLXContext curContext;
   Display *curDisplay;
};

GLHostGLXState glx;
// Kept outside glx so that the memset in GLX_Init does not reset it; the message appears once per
// process.
bool swapControlLogged;

/* X errors of GLX calls are logged while this is raised. */
struct GLXErrorLogScope {
   // A counter lets scopes nest: GLHostX11_MakeCurrentRaw called from GLXCreateContext raises it
   // from 1 to 2 and lowers it to 1, leaving the outer scope in force.
   GLXErrorLogScope() { xinfo.glxCallDepth++; }
   ~GLXErrorLogScope() { xinfo.glxCallDepth--; }
};


// Returns null for an id past the end. The pointer goes into the array's storage, so hold
// windowLock while using it and fetch it again after the array grows.
Window *
GLXSubWindowSlot(uint32_t id)
{
   if (id >= DynArray_Count(&glx.subWindows)) {
      return nullptr;
   }
   return static_cast<Window *>(DynArray_AddressOf(&glx.subWindows, id));
}


/* The sub-window slot of the window presented to last, or null; windowLock held. */
Window *
GLXLastWindowSlot(void)
{
   return glx.lastWindowId >= 0 ? GLXSubWindowSlot((uint32_t)glx.lastWindowId) : nullptr;
}


// Needs glx.visualInfo to be set. The window is never mapped; it exists to give the context a
// drawable when no presentation window is bound. Returns 0 on failure.
Window
GLXCreateInvisibleWindow(Display *display)
{
   Window root = QELXlib_XDefaultRootWindow(display);
   // The chosen visual can differ from the root window's, and X then rejects a window that has no
   // colormap of its own visual and no explicit border.
   Colormap cmap = QELXlib_XCreateColormap(display, root, glx.visualInfo->visual, AllocNone);
   if (cmap == 0) {
      Log_Warning("GLHostX11: %s Couldn't create a colormap.\n", "GLXCreateInvisibleWindow");
      return 0;
   }
   XSetWindowAttributes attrs;
   memset(&attrs, 0, sizeof attrs);
   attrs.colormap = cmap;
   attrs.background_pixel = 0;
   attrs.border_pixel = 0;
   // The value mask tells the server which fields of attrs to read, so a field newly filled in
   // above has no effect until its bit is added here.
   Window w = QELXlib_XCreateWindow(display, root, 0, 0, 64, 64, 0, glx.visualInfo->depth,
                                    InputOutput, glx.visualInfo->visual, 0x200A, &attrs);
   // The window does not need its colormap afterwards; the server sets the window's colormap to
   // None when the map is freed.
   QELXlib_XFreeColormap(display, cmap);
   if (w == 0) {
      Log_Warning("GLHostX11: %s Couldn't create invisible window.\n",
                  "GLXCreateInvisibleWindow");
   }
   return w;
}


// Binds only when one of the four values differs from the cache, but sets the swap interval on
// every successful call. False means the context was left unbound.
bool
GLXContextSwitch(Display *display, GLXContext context, GLXDrawable draw, GLXDrawable read)
{
   if (glx.curDisplay != display || glx.curContext != context || glx.curDraw != draw ||
       glx.curRead != read) {
      // Sends the old context's queued commands before it is left; without a current context there
      // is nothing to flush.
      if (glx.curContext != nullptr) {
         kesh_glFlush();
      }
      if (!GLHostX11_MakeCurrentRaw(display, draw, read, context)) {
         GLHostX11_Log(1, "GLHostX11: %s Context switch to Display (0x%p) GL Context (0x%p) "
                       "rendering drawable (0x%x) read drawable (0x%x) failed!\n",
                       "GLXContextSwitch", (void *)display, (void *)context,
                       (unsigned)draw, (unsigned)read);
         // Leaves GLX and the cache agreeing that nothing is bound, so a retry is a real attempt.
         GLHostX11_MakeCurrentRaw(display, 0, 0, nullptr);
         return false;
      }
   }
   QELXlib_Lock();
   if (KESH_HAS(GLX_EXT_swap_control)) {
      // The EXT interval belongs to a drawable, so it is set again for each drawable that becomes
      // current. The MESA call names no drawable and acts on the current context, which is why
      // both come after the bind.
      kesh_glXSwapIntervalEXT(display, draw, 0);
   } else if (KESH_HAS(GLX_MESA_swap_control)) {
      kesh_glXSwapIntervalMESA(0);
   } else if (!swapControlLogged) {
      swapControlLogged = true;
      Log_Info("GLHostX11: %s This driver doesn't support EXT_swap_control or "
               "MESA_swap_control. Buffer swap interval is using system default value.\n",
               "GLXContextSwitch");
   }
   QELXlib_Unlock();
   return true;
}


// Returns the first entry the configuration allows and the driver grants; with makeCurrent it must
// also bind. It also changes glx: visualInfo is replaced, and with makeCurrent the hidden window
// is created. Both stay there when the result is null, for GLHostX11_Exit to free.
GLXContext
GLXCreateContext(Display *display, const GLHostContextVersion *versions, uint32_t count,
                 bool doubleBuffer, bool makeCurrent)
{
   // Functions called below take this lock again, and GLHostX11_CheckDisplay already holds it when
   // calling here, so the same thread must be able to nest it.
   QELXlib_Lock();
   GLXErrorLogScope logErrors;
   const QELConfigBlock *cfg = &qelGlobals.config;
   int screen = QELXlib_XDefaultScreen(display);
   const int fbAttrs[] = {
      GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT,
      GLX_DOUBLEBUFFER, doubleBuffer ? True : False, None,
   };
   int numConfigs = 0;
   GLXFBConfig *configs = kesh_glXChooseFBConfig(display, screen, fbAttrs, &numConfigs);
   GLXContext result = nullptr;
   if (configs == nullptr || numConfigs <= 0) {
      Log_Info("GLHostX11: Couldn't find a suitable FBConfig while creating context.\n");
      // GLX can return a list that is allocated but empty, which still has to be freed.
      if (configs != nullptr) {
         QELXlib_XFree(configs);
      }
      QELXlib_Unlock();
      return nullptr;
   }
   // The display probe also runs this function, so a visual from an earlier call may still be
   // held.
   if (glx.visualInfo != nullptr) {
      QELXlib_XFree(glx.visualInfo);
   }
   glx.visualInfo = kesh_glXGetVisualFromFBConfig(display, configs[0]);
   if (glx.visualInfo == nullptr) {
      Log_Info("GLHostX11: Failed to get visual\n");
      goto done;
   }
   if (makeCurrent) {
      // Has to follow the visual, which the window is created with, and precede the loop, which
      // binds to it.
      glx.invisibleWindow = GLXCreateInvisibleWindow(display);
      if (glx.invisibleWindow == 0) {
         goto done;
      }
   }
   {
      // All three conditions are needed for the lose-context strategy. The extra block ends the
      // scope of these variables before the done label, because C++ forbids a goto that jumps past
      // an initialization into its scope.
      bool lose = cfg->qel_gl_useArbRobustness && cfg->qel_gl_useResetRecovery &&
                  KESH_HAS(GLX_ARB_create_context_robustness);
      int strategy = lose ? GLX_LOSE_CONTEXT_ON_RESET_ARB : GLX_NO_RESET_NOTIFICATION_ARB;
      const char *strategyName = lose ? "LOSE_CONTEXT" : "NO_NOTIFICATION";

      for (uint32_t i = 0; i < count && result == nullptr; i++) {
         const GLHostContextVersion *v = &versions[i];
         // Compatibility and core profiles part at GL 3.2, so the limit is 32. A non-core 3.1
         // entry gives 31 and passes; 3.2 gives 32 and is denied unless qel_gl_allowCompatProfile
         // is set.
         bool compatDenied = !cfg->qel_gl_allowCompatProfile && !v->core &&
                             v->major * 10 + v->minor >= 32;
         // A robust entry is skipped outright when robustness is off, whereas the EGL host still
         // tries a non-core one without attributes.
         if (compatDenied || (v->robust && !cfg->qel_gl_useArbRobustness)) {
            GLHostX11_Log(1, "GLHostX11: Disallowed context with GL %d.%d core: %d, robust: "
                          "%d\n", v->major, v->minor, v->core, v->robust);
            continue;
         }
         int attrs[16];
         int n = 0;
         attrs[n++] = GLX_RENDER_TYPE;
         attrs[n++] = GLX_RGBA_TYPE;
         attrs[n++] = GLX_CONTEXT_MAJOR_VERSION_ARB;
         attrs[n++] = (int)v->major;
         attrs[n++] = GLX_CONTEXT_MINOR_VERSION_ARB;
         attrs[n++] = (int)v->minor;
         attrs[n++] = GLX_CONTEXT_PROFILE_MASK_ARB;
         attrs[n++] = v->core ? 1 : 2;
         attrs[n++] = GLX_CONTEXT_FLAGS_ARB;
         // Core and robust together give 2 | 4 = 6. The list holds at most 10 values, 2 for the
         // reset strategy and the terminator, so 13 of 16 places.
         attrs[n++] = (v->core ? 2 : 0) | (v->robust ? 4 : 0);
         if (v->robust) {
            attrs[n++] = GLX_CONTEXT_RESET_NOTIFICATION_STRATEGY_ARB;
            attrs[n++] = strategy;
         }
         attrs[n++] = None;

         GLXContext ctx = nullptr;
         if (KESH_HAS(GLX_ARB_create_context_profile)) {
            ctx = kesh_glXCreateContextAttribsARB(display, configs[0], nullptr, True, attrs);
         } else if (!v->core && v->major <= 2) {
            ctx = kesh_glXCreateNewContext(display, configs[0], GLX_RGBA_TYPE, nullptr, True);
         }
         if (ctx == nullptr) {
            GLHostX11_Log(1, "GLHostX11: Failed to create context with GL %d.%d core: %d, "
                          "robust: %d\n", v->major, v->minor, v->core, v->robust);
            continue;
         }
         Log_Info("GLHostX11: Created context with GL %d.%d, core: %d, robust: %d, "
                  "resetStrategy: %s\n", v->major, v->minor, v->core, v->robust,
                  strategyName);
         // A probe needs just the existence of the context, so it is handed back unbound and the
         // caller destroys it.
         if (!makeCurrent) {
            result = ctx;
            break;
         }
         bool current = false;
         // Ten tries with a pause of 0.1 s after each failure, so an entry that never binds costs
         // about one second, with the Xlib lock held throughout.
         for (int attempt = 0; attempt < 10; attempt++) {
            if (GLXContextSwitch(display, ctx, glx.invisibleWindow, glx.invisibleWindow)) {
               current = true;
               break;
            }
            Log_Info("GLHostX11: Failed initial context acquire (attempt %d)\n", attempt);
            usleep(100000);
         }
         if (current) {
            result = ctx;
         } else {
            Log_Warning("GLHostX11: Failed initial context acquisition.\n");
            // The context cannot be used, so it is destroyed and the loop goes on to the next
            // entry.
            GLHostX11_DestroyContext(display, ctx);
         }
      }
   }
done:
   // The null list returned earlier, so configs is valid on every path that arrives here.
   QELXlib_XFree(configs);
   QELXlib_Unlock();
   return result;
}


// Opens a reference to the console display that stays with the sub-window until GLXDropSubWindow
// closes it. When creation fails the reference is closed here and the output is not written.
bool
GLXCreateSubWindow(const SWBWindow *window, Window *subWindow)
{
   if (!XConnection_OpenConsoleDisplay()) {
      return false;
   }
   Display *display = XConnection_GetConsoleDisplay();
   Window parent = (Window)window->hostWindow;
   Colormap cmap = QELXlib_XCreateColormap(display, parent, glx.visualInfo->visual, AllocNone);
   // A missing colormap is only logged; whether the window can be created decides the result.
   if (cmap == 0) {
      Log_Info("GLHostX11: Failed to create color map for the sub window!\n");
   }
   XSetWindowAttributes attrs;
   memset(&attrs, 0, sizeof attrs);
   attrs.colormap = cmap;
   attrs.border_pixel = 0;
   const Rect *r = &window->destRect;
   int32_t width = GLHost_RectExtent(r->left, r->right);
   int32_t height = GLHost_RectExtent(r->top, r->bottom);
   // The position is relative to the host window, which is the parent, so the child covers
   // destRect inside it.
   Window sub = QELXlib_XCreateWindow(display, parent, r->left, r->top, (unsigned)width,
                                      (unsigned)height, 0, glx.visualInfo->depth, InputOutput,
                                      glx.visualInfo->visual, 0x2008, &attrs);
   if (cmap != 0) {
      QELXlib_XFreeColormap(display, cmap);
   }
   if (sub == 0) {
      XConnection_CloseConsoleDisplay();
      Log_Info("GLHostX11: Creation of a new sub Window failed!\n");
      return false;
   }
   // XSelectInput replaces this client's whole event mask on a window instead of adding to it, so
   // events this connection needs from the parent or the root must be in these masks.
   QELXlib_XSelectInput(display, parent, 0x60007D);
   QELXlib_XSelectInput(display, sub, 0x28000);
   QELXlib_XSelectInput(display, QELXlib_XRootWindow(display, QELXlib_XDefaultScreen(display)),
                        0x20000);
   // Lowered before it is mapped, so it first appears beneath its siblings.
   QELXlib_XLowerWindow(display, sub);
   char name[256];
   snprintf(name, sizeof name, "QELWindow#%d", (int)window->id);
   QELXlib_XStoreName(display, sub, name);
   // Waits until the server has handled the creation, so its errors arrive before the map request.
   // The second sync does the same for the mapping, before the caller can draw.
   QELXlib_XSync(display, False);
   QELXlib_XMapWindow(display, sub);
   QELXlib_XSync(display, False);
   GLHostX11_Log(3, "GLHostX11: %s A new sub Window has been successfully created!\n",
                 "GLXCreateSubWindow");
   *subWindow = sub;
   return true;
}


/*
 * Before a sub-window goes: a thread holding the GL lock has the context
 * current, and the lock binds the window presented to last, so it is
 * often the window itself; the context moves to the hidden window first,
 * while the X window still exists. windowLock not held (no GLX call is
 * made under it).
 */
void
GLXLeaveSubWindow(uint32_t id)
{
   // Bindings are per thread, so a thread without the GL lock has nothing to move. The null test
   // covers a lock that does not exist.
   if (qelLocks.glLock == nullptr || !MXUser_IsCurThreadHoldingExclLock(qelLocks.glLock)) {
      return;
   }
   MXUser_AcquireExclLock(glx.windowLock);
   Window *slot = GLXSubWindowSlot(id);
   // The id is copied out so that windowLock can be released before the switch.
   Window sub = slot != nullptr ? *slot : 0;
   MXUser_ReleaseExclLock(glx.windowLock);
   // A window that is not the current drawable can be destroyed without touching the binding.
   if (sub != 0 && glx.curDraw == sub) {
      VERIFY_AT(1444, GLXContextSwitch(XConnection_GetRenderingDisplay(), glx.context,
                                       glx.invisibleWindow, glx.invisibleWindow));
   }
}


/* Gives a sub-window and its console-display reference back; lock held. */
void
GLXDropSubWindow(const SWBWindow *window, Window *slot)
{
   // The window is destroyed before the reference is closed, since closing could give up the
   // connection. The empty mask ends the selection GLXCreateSubWindow made on the host window. The
   // reference is closed even when there is no display.
   Display *display = XConnection_GetConsoleDisplay();
   if (display != nullptr) {
      QELXlib_XDestroyWindow(display, *slot);
      QELXlib_XSelectInput(display, (Window)window->hostWindow, 0);
   }
   XConnection_CloseConsoleDisplay();
   *slot = 0;
}

} // namespace


// The number is not used as a log level directly; QEL_LogRouting turns it into one.
void
GLHostX11_Log(int32_t n, const char *format, ...)
{
   va_list args;
   va_start(args, format);
   Log_LevelV(QEL_LogRouting(n), format, args);
   va_end(args);
}


bool
GLHostX11_InitGL(void)
{
   return KeshGL_LoadLibGL(nullptr);
}


// Called back by XConnection_SelectRenderingDisplay to judge a display. Accepts it only when GLX
// is new enough, the driver is allowed and a trial context renders directly. The visual fetched
// for the trial stays in glx until the next GLXCreateContext or GLHostX11_Exit.
bool
GLHostX11_CheckDisplay(Display *display, void *userData)
{
   (void)userData;
   QELXlib_Lock();
   const char *name = QELXlib_XDisplayString(display);
   // Locals are declared ahead of the first goto, because C++ does not allow a jump to out across
   // their initializations.
   int opcode, event, error;
   bool ok = false;
   int major = 0, minor = 0;
   const char *vendor;
   GLXContext ctx;
   if (!QELXlib_XQueryExtension(display, "GLX", &opcode, &event, &error)) {
      Log_Info("GLHostX11: DISPLAY: \"%s\" doesn't support GLX extension.\n", name);
      goto out;
   }
   if (!kesh_glXQueryVersion(display, &major, &minor)) {
      Log_Info("GLHostX11: Cannot query GLX version for DISPLAY: \"%s\".\n", name);
      goto out;
   }
   // The FBConfig calls and glXMakeContextCurrent arrived with GLX 1.3. So 1.2 is refused, while
   // 1.3 and 2.0 pass.
   if (major <= 0 || (major == 1 && minor <= 2)) {
      Log_Info("GLHostX11: DISPLAY: \"%s\" only supports GLX %d.%d, GLBE requires GLX 1.3 or "
               "higher.\n", name, major, minor);
      goto out;
   }
   vendor = kesh_glXGetClientString(display, GLX_VENDOR);
   // Compares the first six characters without regard to case, so a longer vendor string still
   // matches. A null string counts as unsupported, which is why the message below guards against
   // it.
   if (vendor == nullptr || strncasecmp(vendor, "NVIDIA", 6) != 0) {
      if (qelGlobals.config.qel_gl_allowUnsupportedDrivers ||
          qelGlobals.config.qel_gl_allowBlacklistedDrivers) {
         Log_Warning("GLRenderer: Running on an unsupported driver. \n");
      } else {
         Log_Info("GLHostX11: DISPLAY: \"%s\" has an unsupported driver.\n", name);
         Log_Info("GLHostX11: GLX ClientString: %s\n", vendor != nullptr ? vendor : "(null)");
         Log_Info("GLHostX11: Disabling 3D on this display due to presence of an unsupported "
                  "graphics driver.\n");
         Log_Info("GLHostX11: Set the config option qel.gl.allowUnsupportedDrivers=TRUE to "
                  "override.\n");
         goto out;
      }
   }
   ctx = GLXCreateContext(display, glHostProbeVersions, GLHOST_PROBE_VERSIONS, false, false);
   if (ctx == nullptr) {
      GLHostX11_Log(3, "GLHostX11: Failed to create tmp context.\n");
      goto out;
   }
   // Asking for direct rendering is only a request; GLX may still return an indirect context, so
   // the result has to be checked.
   ok = kesh_glXIsDirect(display, ctx);
   if (!ok) {
      GLHostX11_Log(3, "GLHostX11: DISPLAY \"%s\" does not support direct rendering.\n", name);
   }
   GLHostX11_DestroyContext(display, ctx);
out:
   QELXlib_Unlock();
   return ok;
}


// Binds without looking at the cache and then records the outcome. After a failure no context or
// drawable is recorded, though the display is, so the next switch to a real context goes to GLX.
bool
GLHostX11_MakeCurrentRaw(Display *display, GLXDrawable draw, GLXDrawable read,
                         GLXContext context)
{
   QELXlib_Lock();
   xinfo.glxCallDepth++;
   bool ok = kesh_glXMakeContextCurrent(display, draw, read, context);
   xinfo.glxCallDepth--;
   QELXlib_Unlock();
   glx.curDisplay = display;
   if (ok) {
      glx.curContext = context;
      glx.curDraw = draw;
      glx.curRead = read;
   } else {
      glx.curContext = nullptr;
      glx.curDraw = 0;
      glx.curRead = 0;
   }
   return ok;
}


void
GLHostX11_DestroyContext(Display *display, GLXContext context)
{
   // GLX puts off destroying a context while it is current. Unbinding first also keeps the cache
   // from naming a dead context.
   if (context == glx.curContext) {
      GLHostX11_MakeCurrentRaw(display, 0, 0, nullptr);
   }
   QELXlib_Lock();
   kesh_glXDestroyContext(display, context);
   QELXlib_Unlock();
}


// Selects a display, then creates the context on it, which also makes the hidden window and binds
// the context there. Both failure paths release the QEL lock before calling GLHostX11_Exit, which
// takes it itself.
bool
GLX_Init(bool full)
{
   memset(&glx, 0, sizeof glx);
   glx.windowLock = MXUser_CreateExclLock("qelGLX11WindowLock", 1997);
   QELLock_Acquire();
   if (!XConnection_SelectRenderingDisplay(GLHostX11_CheckDisplay, nullptr) ||
       XConnection_GetRenderingDisplay() == nullptr) {
      Log_Warning("GLHostX11: %s error: No X11 Display is available!\n", "GLX_Init");
      QELLock_Release();
      GLHostX11_Exit();
      return false;
   }
   Display *display = XConnection_GetRenderingDisplay();
   Log_Info("GLHostX11: Found direct rendering display \"%s\"\n",
            QELXlib_XDisplayString(display));
   glx.curDisplay = nullptr;
   glx.curContext = nullptr;
   glx.curDraw = glx.curRead = 0;
   MXUser_AcquireExclLock(glx.windowLock);
   DynArray_Init(&glx.subWindows, 0, sizeof(Window));
   // Zero is a valid window id, so the value left by the memset would name window 0.
   glx.lastWindowId = -1;
   MXUser_ReleaseExclLock(glx.windowLock);

   // Done before the real context is made, because GLXCreateContext chooses its creation call and
   // reset strategy by KESH_HAS.
   KeshGL_UpdateHostExtensions();

   glx.context = full ? GLXCreateContext(display, glHostFullVersions, GLHOST_FULL_VERSIONS,
                                         true, true)
                      : GLXCreateContext(display, glHostBasicVersions, GLHOST_BASIC_VERSIONS,
                                         true, true);
   // Forces the replies and errors of the context setup to arrive now, while the QEL lock is still
   // held.
   QELXlib_XSync(display, False);
   QELLock_Release();
   if (glx.context == nullptr) {
      GLHostX11_Exit();
      return false;
   }
   return true;
}


// The context is destroyed before the hidden window it may be bound to. Other resources are tested
// first, so this also serves a start that failed halfway.
void
GLHostX11_Exit(void)
{
   QELLock_Acquire();
   Display *display = XConnection_GetRenderingDisplay();
   if (glx.context != nullptr && display != nullptr) {
      GLHostX11_DestroyContext(display, glx.context);
   }
   glx.context = nullptr;
   if (glx.visualInfo != nullptr) {
      QELXlib_XFree(glx.visualInfo);
      glx.visualInfo = nullptr;
   }
   if (display != nullptr && glx.invisibleWindow != 0) {
      QELXlib_XDestroyWindow(display, glx.invisibleWindow);
      XConnection_UnreferenceRenderingDisplay();
   }
   if (glx.windowLock != nullptr) {
      MXUser_AcquireExclLock(glx.windowLock);
      // Frees the array alone; sub-windows are destroyed by GLXDropSubWindow, not here.
      DynArray_Destroy(&glx.subWindows);
      MXUser_ReleaseExclLock(glx.windowLock);
      MXUser_DestroyExclLock(glx.windowLock);
   }
   memset(&glx, 0, sizeof glx);
   QELLock_Release();
}


// GLHOST_WINDOW_DEFINED replaces the sub-window, and GLHOST_WINDOW_MOVED alone moves and resizes
// the existing one. With neither, or when there is nothing to move, only the slot is ensured and
// the result is true.
bool
GLHostX11_DefineWindow(const SWBWindow *window, uint32_t flags)
{
   // Has to come before windowLock is taken, because GLXLeaveSubWindow takes that lock itself and
   // then switches the context.
   if (flags & GLHOST_WINDOW_DEFINED) {
      GLXLeaveSubWindow(window->id);
   }
   MXUser_AcquireExclLock(glx.windowLock);
   if (window->id >= DynArray_Count(&glx.subWindows)) {
      uint32_t old = DynArray_Count(&glx.subWindows);
      // Added slots are zeroed because 0 means no window. With 1 slot and id 3 the count becomes 4
      // and slots 1 to 3 are cleared.
      VERIFY_AT(885, DynArray_SetCount(&glx.subWindows, window->id + 1));
      for (uint32_t i = old; i <= window->id; i++) {
         *GLXSubWindowSlot(i) = 0;
      }
   }
   Window *slot = GLXSubWindowSlot(window->id);
   bool ok = true;
   if (flags & GLHOST_WINDOW_DEFINED) {
      /* A redefinition must not leave the old child on screen. */
      if (*slot != 0) {
         GLXDropSubWindow(window, slot);
      }
      Window sub = 0;
      // On failure sub is still 0, so the slot reads as empty instead of holding the id of the
      // window just destroyed.
      ok = GLXCreateSubWindow(window, &sub);
      *slot = sub;
   } else if ((flags & GLHOST_WINDOW_MOVED) && *slot != 0) {
      const Rect *r = &window->destRect;
      // The X window keeps its id, so a context bound to it stays bound and the cache stays right.
      QELXlib_XMoveResizeWindow(XConnection_GetConsoleDisplay(), *slot, r->left, r->top,
                                (unsigned)GLHost_RectExtent(r->left, r->right),
                                (unsigned)GLHost_RectExtent(r->top, r->bottom));
   }
   MXUser_ReleaseExclLock(glx.windowLock);
   return ok;
}


// The context leaves the window before the lock is taken and the window destroyed. lastWindowId
// may go on naming this id; GLHostX11_MakeCurrent then finds an empty slot and uses the hidden
// window.
void
GLHostX11_DestroyWindow(const SWBWindow *window)
{
   GLXLeaveSubWindow(window->id);
   MXUser_AcquireExclLock(glx.windowLock);
   Window *slot = GLXSubWindowSlot(window->id);
   if (slot != nullptr && *slot != 0) {
      GLXDropSubWindow(window, slot);
   }
   MXUser_ReleaseExclLock(glx.windowLock);
}


// The lock is handed over with the array, so the search does its own locking.
int32_t
GLHostX11_FindWindowByHandle(uint64_t handle)
{
   return GLHost_FindWindowInSlots(handle, &glx.subWindows, glx.windowLock);
}


// On false the outputs are not written. True can come with a sub-window of 0, when the slot exists
// but is empty.
bool
GLHostX11_GetWindowHandles(uint32_t windowId, uint64_t *outNative, uint64_t *outSub)
{
   MXUser_AcquireExclLock(glx.windowLock);
   Window *slot = GLXSubWindowSlot(windowId);
   SWBWindow copy;
   bool ok = slot != nullptr && GLHost_GetWindowCopy(windowId, &copy);
   if (ok) {
      *outNative = copy.hostWindow;
      *outSub = *slot;
   }
   MXUser_ReleaseExclLock(glx.windowLock);
   return ok;
}


// Fails for an id past the array. If the switch fails, the context is put back on the hidden
// window, so the caller gets false but still has a context.
bool
GLHostX11_MakeWindowCurrent(const SWBWindow *window)
{
   MXUser_AcquireExclLock(glx.windowLock);
   Window *slot = GLXSubWindowSlot(window->id);
   Window sub = slot != nullptr ? *slot : 0;
   if (slot != nullptr) {
      // Noted before the switch is tried. If the window turns out to be unusable,
      // GLHostX11_MakeCurrent forgets it after its own failed attempt.
      glx.lastWindowId = window->id;
   }
   MXUser_ReleaseExclLock(glx.windowLock);
   if (slot == nullptr) {
      return false;
   }
   Display *console = XConnection_GetConsoleDisplay();
   if (GLXContextSwitch(console, glx.context, sub, sub)) {
      // The framebuffer binding is context state and outlives the change of drawable, so it is
      // reset to make drawing reach the window just bound.
      kesh_glBindFramebuffer(GL_FRAMEBUFFER, 0);
      kesh_glDrawBuffer(GL_BACK);
      return true;
   }
   // Lets errors from the failed switch arrive before the hidden window is bound.
   QELXlib_XSync(console, False);
   VERIFY_AT(1404, GLXContextSwitch(console, glx.context, glx.invisibleWindow,
                                    glx.invisibleWindow));
   return false;
}


void
GLHostX11_MakeCurrent(void)
{
   Display *display = XConnection_GetRenderingDisplay();
   // A drawable still bound is kept. After GLHostX11_ReleaseCurrent it is 0 and the choice is made
   // afresh below.
   GLXDrawable draw = glx.curDraw;
   if (draw == 0) {
      /* The window presented to last, while it exists, else the hidden one. */
      draw = glx.invisibleWindow;
      MXUser_AcquireExclLock(glx.windowLock);
      Window *slot = GLXLastWindowSlot();
      // Sub-windows are created through the console display, so one is usable here only when that
      // is also the rendering display.
      if (slot != nullptr && *slot != 0 && XConnection_GetConsoleDisplay() == display) {
         draw = *slot;
      }
      MXUser_ReleaseExclLock(glx.windowLock);
   }
   if (GLXContextSwitch(display, glx.context, draw, draw)) {
      return;
   }
   if (draw != glx.invisibleWindow) {
      /* A window the server lost is not tried again at every turn of the lock. */
      MXUser_AcquireExclLock(glx.windowLock);
      Window *slot = GLXLastWindowSlot();
      // windowLock was free during the switch, so the slot is compared again; a different window
      // that became the last one meanwhile is not forgotten.
      if (slot != nullptr && *slot == draw) {
         glx.lastWindowId = -1;
      }
      MXUser_ReleaseExclLock(glx.windowLock);
   }
   // The context must end up bound somewhere, so failure on the hidden window as well is fatal.
   VERIFY_AT(1444, GLXContextSwitch(display, glx.context, glx.invisibleWindow,
                                    glx.invisibleWindow));
}


void
GLHostX11_ReleaseCurrent(void)
{
   // Sets curDraw to 0 through the cache update, which sends the next GLHostX11_MakeCurrent to the
   // window presented to last.
   GLHostX11_MakeCurrentRaw(XConnection_GetRenderingDisplay(), 0, 0, nullptr);
}


void
GLHostX11_SwapBuffers(const SWBWindow *window)
{
   (void)window;
   QELXlib_Lock();
   // Presents the current drawable and ignores the window argument, so GLHostX11_MakeWindowCurrent
   // has to succeed first.
   kesh_glXSwapBuffers(XConnection_GetConsoleDisplay(), glx.curDraw);
   QELXlib_Unlock();
}


bool
GLHostX11_StartWindowSystem(void)
{
   if (!XConnection_OpenConsoleDisplay()) {
      return false;
   }
   // The context belongs to the rendering connection, while presentation binds it through the
   // console one, so the two must be the same. On a mismatch the reference just opened is closed
   // again.
   if (XConnection_GetConsoleDisplay() != XConnection_GetRenderingDisplay()) {
      XConnection_CloseConsoleDisplay();
      return false;
   }
   return true;
}


// Gives back the reference GLHostX11_StartWindowSystem kept on success. Sub-windows hold
// references of their own.
void
GLHostX11_StopWindowSystem(void)
{
   XConnection_CloseConsoleDisplay();
}


GLXContext GLHostX11_GetContext(void) { return glx.context; }
Window GLHostX11_GetInvisibleWindow(void) { return glx.invisibleWindow; }
// Reads 0 after a release or a failed bind, and otherwise the hidden window or a sub-window.
GLXDrawable GLHostX11_GetCurrentDraw(void) { return glx.curDraw; }
