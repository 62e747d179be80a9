/*
 * qelXlib.cpp --
 *
 *    The locked X wrappers, the loading of the X libraries by name and the
 *    installation of the X error handlers.
 */
#include <dlfcn.h>
#include <string.h>

#include "keyboard.h"
#include "log.h"
#include "mxuser.h"
#include "posix.h"
#include "qelLock.h"
#include "qelXlib.h"
#include "vm_assert.h"
#include "xconnection.h"

namespace {

// Serialises the Xlib calls made through it behind one recursive lock and holds the process-wide
// facts about the loaded X libraries. QELXlib_Init fills the static state and must run before the
// queries mean anything. The wrappers generated from qelXlibWrappers.def and the hand-written ones
// at the end run their call inside a guard, whose release goes through QELXlib_Unlock and so looks
// for queued host events.
struct QELXlibState {
   bool xcbBacked;
   bool threadSafe;
   bool allowXkbIndicators;
   void *libX11Handle;
   void *libXiHandle;
   // Set while the unlock hook runs; QELXlib_Unlock reads and writes it before giving up the lock.
   bool inUnlockHook;
};

QELXlibState xlib;

} // namespace


// Only threadSafe without xcbBacked gives false.
bool
QELXlib_ComputeAllowXkbIndicators(bool xcbBacked, bool threadSafe)
{
   /* Named-indicator calls are only trusted where Xlib will not deadlock in them. */
   return xcbBacked || !threadSafe;
}


void
QELXlib_Init(void)
{
   memset(&xlib, 0, sizeof xlib);
   // Must come before other Xlib calls. A failure is not fatal; it is logged and threadSafe stays
   // false.
   if (XInitThreads() != 0) {
      xlib.threadSafe = true;
      Log_Info("QELXlib: Initialized thread-safe Xlib\n");
   } else {
      Log_Warning("QELXlib: Failed to initialize thread-safe Xlib\n");
   }
   xlib.libX11Handle = Posix_Dlopen("libX11.so.6", RTLD_LAZY);
   if (xlib.libX11Handle == nullptr) {
      Panic("QELXlib: Failed to find libX11.so.6\n");
   }
   // dlsym on a handle also searches the library's dependencies, so this finds libxcb when libX11
   // was linked against it.
   if (dlsym(xlib.libX11Handle, "xcb_connect") != nullptr) {
      xlib.xcbBacked = true;
   } else {
      Log_Info("QELXlib: XCB symbols not found\n");
   }
   xlib.libXiHandle = Posix_Dlopen("libXi.so.6", RTLD_LAZY);
   // Not fatal, unlike libX11: the handle stays null and QELXlib_GetInfo reports it.
   if (xlib.libXiHandle == nullptr) {
      Log_Info("QELXlib: Failed to open libXi.so.6\n");
   }
   xlib.allowXkbIndicators = QELXlib_ComputeAllowXkbIndicators(xlib.xcbBacked,
                                                               xlib.threadSafe);
   QELXlib_XSetErrorHandler(XInfo_ErrorHandler);
   QELXlib_XSetIOErrorHandler(XInfo_IOErrorHandler);
}


void
QELXlib_Exit(void)
{
   if (xlib.libX11Handle != nullptr) {
      dlclose(xlib.libX11Handle);
      xlib.libX11Handle = nullptr;
   }
   if (xlib.libXiHandle != nullptr) {
      dlclose(xlib.libXiHandle);
      xlib.libXiHandle = nullptr;
   }
}


void
QELXlib_GetInfo(QELXlibInfo *info)
{
   info->xcbBacked = xlib.xcbBacked;
   info->threadSafe = xlib.threadSafe;
   info->libXiOpen = xlib.libXiHandle != nullptr;
}


bool
QELXlib_AllowXkbIndicators(void)
{
   return xlib.allowXkbIndicators;
}


void
QELXlib_Lock(void)
{
   MXUser_AcquireRecLock(qelLocks.qelXlibLock);
}


// The event check runs before the release, so it still holds the lock. Any wrapper used during the
// check comes back here, and inUnlockHook keeps it from starting another check.
void
QELXlib_Unlock(void)
{
   /*
    * Xlib may have read events into its queue during the call; the socket
    * will not become readable for them again, so look now.
    */
   if (!xlib.inUnlockHook) {
      xlib.inUnlockHook = true;
      XConnection_CheckHostEvents(false);
      xlib.inUnlockHook = false;
   }
   MXUser_ReleaseRecLock(qelLocks.qelXlibLock);
}


// The program lock comes first and the display lock second. QELXlib_UnlockDisplay reverses that,
// so the event check runs after this hold on the display is given up.
void
QELXlib_LockDisplay(Display *dpy)
{
   QELXlib_Lock();
   XLockDisplay(dpy);
}


void
QELXlib_UnlockDisplay(Display *dpy)
{
   XUnlockDisplay(dpy);
   QELXlib_Unlock();
}


/*
 * Each wrapper: lock, call, unlock through the event check. Written as a
 * helper template so that void and non-void calls share one shape.
 */
template <typename F>
static auto
QELXlibLocked(F call) -> decltype(call())
{
   // The return value is built before guard is destroyed, so the lock covers the whole call.
   struct Guard {
      Guard() { QELXlib_Lock(); }
      ~Guard() { QELXlib_Unlock(); }
   } guard;
   return call();
}


template <typename F>
static auto
QELXlibLockedDisplay(Display *dpy, F call) -> decltype(call())
{
   struct Guard {
      Display *d;
      explicit Guard(Display *display) : d(display) { QELXlib_LockDisplay(d); }
      ~Guard() { QELXlib_UnlockDisplay(d); }
   } guard(dpy);
   return call();
}


#define QELXLIB_CALL(ret, name, params, args)                                   \
   ret QELXlib_##name params                                                    \
   {                                                                            \
      return QELXlibLocked([&]() -> ret { return name args; });                 \
   }
// Uses the name dpy directly, so each accessor's parameter list must call its display that.
#define QELXLIB_ACCESSOR(ret, name, params, args)                               \
   ret QELXlib_##name params                                                    \
   {                                                                            \
      return QELXlibLockedDisplay(dpy, [&]() -> ret { return name args; });     \
   }
#include "qelXlibWrappers.def"
#undef QELXLIB_CALL
#undef QELXLIB_ACCESSOR


int
QELXlib_XScreenNumberOfScreen(Screen *screen)
{
   return QELXlibLockedDisplay(DisplayOfScreen(screen),
                               [&]() { return XScreenNumberOfScreen(screen); });
}


// Xlib offers XDestroyImage as a macro over this function pointer, so the body spells the call
// out.
int
QELXlib_XDestroyImage(XImage *image)
{
   return QELXlibLocked([&]() { return image->f.destroy_image(image); });
}


uint16_t
QELXlib_KeycodeToScancode(Display *dpy, uint32_t keycode)
{
   return QELXlibLocked([&]() { return XKeymap_KeycodeToScancode(dpy, keycode); });
}


bool
QELXlib_KeymapPowerOn(bool isXFree86, bool isLocal, Display *dpy)
{
   return QELXlibLocked([&]() { return XKeymap_PowerOn(isXFree86, isLocal, dpy); });
}


bool
QELXlib_ReadHostKeys(Display *dpy)
{
   return QELXlibLocked([&]() { return XKeymap_ReadHostKeys(dpy); });
}
