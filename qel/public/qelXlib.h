/*
 * qelXlib.h --
 *
 *    The only way the display program talks to the X server: one wrapper
 *    per X call, each holding the process-wide recursive "qelXlibLock"
 *    for the length of the call. Releasing the lock through QELXlib_Unlock
 *    looks for events that Xlib read into its queue during the call.
 *    Results belong to the caller, who frees them through the matching
 *    wrapper (QELXlib_XFree, QELXlib_XDestroyImage, ...).
 */
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/XKBlib.h>
#include <X11/Xcursor/Xcursor.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xinerama.h>

#ifdef __cplusplus
extern "C" {
#endif

void QELXlib_Init(void);
void QELXlib_Exit(void);
void QELXlib_Lock(void);
void QELXlib_Unlock(void);
void QELXlib_LockDisplay(Display *dpy);
void QELXlib_UnlockDisplay(Display *dpy);
bool QELXlib_AllowXkbIndicators(void);

#define QELXLIB_CALL(ret, name, params, args) ret QELXlib_##name params;
#define QELXLIB_ACCESSOR(ret, name, params, args) ret QELXlib_##name params;
#include "../x11/qelXlibWrappers.def"
#undef QELXLIB_CALL
#undef QELXLIB_ACCESSOR

int QELXlib_XScreenNumberOfScreen(Screen *screen);
int QELXlib_XDestroyImage(XImage *image);

/* Keymap calls that make Xlib calls of their own. */
uint16_t QELXlib_KeycodeToScancode(Display *dpy, uint32_t keycode);
bool QELXlib_KeymapPowerOn(bool isXFree86, bool isLocal, Display *dpy);
bool QELXlib_ReadHostKeys(Display *dpy);

/* For tests: what QELXlib_Init found. */
typedef struct QELXlibInfo {
   bool xcbBacked;
   bool threadSafe;
   bool libXiOpen;
} QELXlibInfo;
void QELXlib_GetInfo(QELXlibInfo *info);
/* The rule behind QELXlib_AllowXkbIndicators. */
bool QELXlib_ComputeAllowXkbIndicators(bool xcbBacked, bool threadSafe);

#ifdef __cplusplus
}
#endif
