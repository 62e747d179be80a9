/*
 * qelXInput.h --
 *
 *    The X server's extension keyboards and pointers on the console
 *    display: listed, opened, classified (touchpad, trackpoint) and
 *    rebuilt on hot-plug, so that keys still held on them can be released.
 */
#pragma once

#include <X11/Xlib.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QELXINPUT_KIND_POINTER 1
#define QELXINPUT_KIND_KEYBOARD 2
#define QELXINPUT_KIND_TOUCHPAD 4
#define QELXINPUT_KIND_TRACKPOINT 8

#define QELXINPUT_SELECT_POINTERS 1
#define QELXINPUT_SELECT_KEYBOARDS 2

bool QELXInput_Init(Display *display, Window rootWindow, void *libHandle);
void QELXInput_Exit(Display *display);
bool QELXInput_IsEnabled(void);
bool QELXInput_HandleEvent(Display *display, XEvent *event);
void QELXInput_SelectEvents(Display *display, Window window, int which);
void QELXInput_ReleaseExtensionKeys(Display *display);

/* The kind of a device from its use and name (0: not kept). */
int QELXInput_ClassifyDevice(const char *name, int use);
/* The opened devices: count, and the name and kind of one. */
int QELXInput_DeviceCount(void);
const char *QELXInput_DeviceName(int index);
int QELXInput_DeviceKind(int index);

#ifdef __cplusplus
}
#endif
