/*
 * qelX11Input.h --
 *
 *    The X11 handlers of grabbed pointer and key events and the services
 *    of the X11 mouse and keyboard operations (X11MouseOps and
 *    X11KeyboardOps in qelGrab.h).
 */
#pragma once

#include <X11/Xlib.h>

#include "qelInput.h"

#ifdef __cplusplus
extern "C" {
#endif

void X11Mouse_HandleEvent(const XEvent *event);
void X11Mouse_ResetGrab(void);
void X11Keyboard_HandleEvent(const XEvent *event);
/* Fakes a host key and drops its echo; earlier real events update keys (32 bytes) if given. */
void X11Keyboard_FakeKey(unsigned keycode, bool down, char *keys);
/*
 * Installs a modifier map on the console display with every key of the old
 * and the new map's rows released meanwhile, on the core and on extension
 * keyboards, and the modifiers held before pressed again. False when the
 * server answers MappingBusy.
 */
bool X11Keyboard_InstallModMap(Display *display, XModifierKeymap *newMap);
/* Width and height of the console display's root window (0, 0 without one). */
void X11_GetRootSize(int *width, int *height);
/* Buttons and wheels for a bitmap of held X buttons (bit n = X button n). */
void X11Mouse_ButtonsToEvent(uint32_t buttonState, QELMouseEvent *out);

#ifdef __cplusplus
}
#endif
