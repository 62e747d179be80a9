/*
 * qelGrabInt.h --
 *
 *    What the grab, the host mouse and keyboard, the host keys and the
 *    backdoor pointer share inside the input path, and the calls into the
 *    cursor-position module.
 */
#pragma once

#include "qelGrab.h"
#include "rect.h"

bool QELMouseHasBackend(void);
bool QELKeyboardHasBackend(void);
bool QELGrab_InputGrabbed(void);

/* The cursor position decides whether a grab may start and where the pointer goes at an ungrab. */
bool QELGrabNotifyCursorPosition(int32_t windowId, const Point *point, bool motion);
bool QELGrabWarpPoint(int32_t *windowId, Point *point);
int32_t QELGrabCursorGrabWindow(void);
bool QELGrabShouldConfinePointer(bool buttonsHeld);
bool QELGrabCursorIsLocal(void);

/* Backends in use; tests may put their own in. */
void QELMouse_SetBackend(const QELMouseBackendOps *ops);
void QELKeyboard_SetBackend(const QELKeyboardBackendOps *ops);

/*
 * Read-outs for tests: calls of QELGrab_RequestUngrab and
 * QELMouse_UseAbsoluteMode, and the open grab release levels.
 */
uint32_t QELGrab_UngrabRequestCount(bool hard);
int32_t QELGrab_ReleaseNesting(void);
uint32_t QELMouse_ModeRequestCount(void);
bool QELKeyboard_RunTypematicForTest(void);
bool QELKeyboard_RunGUIReleaseForTest(void);
