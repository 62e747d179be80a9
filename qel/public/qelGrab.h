/*
 * qelGrab.h --
 *
 *    Host input ownership: the grab that hands the host keyboard and
 *    mouse to the guest and gives them back, the host mouse and keyboard
 *    (input sources 0 and 1, typematic, key injection), the host-key
 *    bindings that inject into the host's X server, the backdoor pointer
 *    and the host cursor.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "qelInput.h"
#include "rect.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Grab types. */
#define QEL_GRAB_CLICK 1
#define QEL_GRAB_MOTION 2
#define QEL_GRAB_KEYPRESS 3
#define QEL_GRAB_SEAMRA 4
#define QEL_GRAB_CONSOLE 5

void QELGrab_PowerOn(void);
void QELGrab_PowerOff(void);
void QELGrab_Grab(int type, int32_t windowId, const Point *point);
void QEL_ConsoleGrab(int32_t windowId);
void QEL_MotionGrab(int32_t windowId);
void QELGrab_SeamraGrab(void);
void QELGrab_RequestUngrab(bool hard);
void QELGrab_Ungrab(bool hard, bool warp);
void QELGrab_Release(bool start);
/*
 * A message that waits for the user's answer in the UI: when keyboard and
 * mouse are taken, opens one release level (closed with QELGrab_Release
 * false once answered) and returns true; else returns false.
 */
bool QELGrab_ReleaseForAnswer(void);
void QELGrab_Reset(void);
void QELGrab_ReleaseOnStall(void);
bool QELGrab_IsGrabbed(void);
bool QELGrab_IsSeamraGrabbed(void);
bool QELGrab_WasHardUngrabbed(void);
bool QELGrab_GetUseSeamraGrab(void);
void QELGrab_SetUseSeamraGrab(bool use);
/* Told every grab change: 0 grabbed, 1 ungrabbed soft, 2 ungrabbed hard. */
typedef void (*QELGrabStateListener)(int state);
void QELGrab_SetStateListener(QELGrabStateListener listener);

/* Host device operations; the X11 tables fill them. */
typedef struct QELMouseBackendOps {
   bool (*PowerOn)(void);
   void (*PowerOff)(void);
   bool (*Grab)(bool absolute);
   void (*Ungrab)(bool callerHoldsMouseLock);
   bool (*SetAbsolute)(bool absolute);
} QELMouseBackendOps;

typedef struct QELKeyboardBackendOps {
   bool (*PowerOn)(void);
   void (*PowerOff)(void);
   bool (*Grab)(void);
   void (*Ungrab)(bool callerHoldsKeyboardLock);
   void (*SetLeds)(uint32_t ledFlags);
} QELKeyboardBackendOps;

extern const QELMouseBackendOps X11MouseOps;
extern const QELKeyboardBackendOps X11KeyboardOps;

/* Host mouse. */
bool QELMouse_PowerOn(void);
void QELMouse_PowerOff(void);
bool QELMouse_Grab(void);
void QELMouse_Ungrab(bool flag);
bool QELMouse_UseAbsoluteMode(bool absolute);
void QELMouse_ReleaseButtons(void);
void QELMouse_ReportEvent(const QELMouseEvent *event);
void QELMouse_Lock(void);
void QELMouse_Unlock(void);
bool QELMouse_IsLocked(void);

/* Host keyboard. */
#define QEL_KBD_LED_SCROLL 0x1
#define QEL_KBD_LED_NUM 0x2
#define QEL_KBD_LED_CAPS 0x4

bool QELKeyboard_PowerOn(void);
void QELKeyboard_PowerOff(void);
bool QELKeyboard_Grab(void);
void QELKeyboard_Ungrab(bool flag);
void QELKeyboard_SetLEDs(uint32_t ledFlags);
void QELKeyboard_ReportScancode(uint32_t scanCode, bool down);
void QELKeyboard_ReportUsage(uint32_t usage, bool down);
void QELKeyboard_ReportForwardedKey(uint32_t usage, bool down);
void QELKeyboard_ReleaseAllKeys(uint32_t stateFlags);
void QELKeyboard_SyncHostLEDsAtGrab(uint32_t hostLEDs);
void QELKeyboard_InjectKey(uint32_t usage, uint8_t leftModifierMask, uint32_t keyFlags);
bool QELKeyboard_SendText(const char *text);
void QELKeyboard_GrabOnKeyPress(int32_t windowId, uint32_t usage, bool down,
                                uint8_t modifierMask);
void QELKeyboard_SetGUIKeyUpDelay(int32_t ms);
void QELKeyboard_Lock(void);
void QELKeyboard_Unlock(void);
bool QELKeyboard_IsLocked(void);

/* Host keys: combinations injected into the host's X server. */
#define QEL_HOSTKEY_SLOTS 100
QELRemapperHandle QELHostKey_Add(QELModifierConditions conditions, QELLockConditions locks,
                                 uint32_t usage, uint8_t sendModifierMask, uint32_t sendUsage,
                                 bool ungrabFirst);
void QELHostKey_Remove(QELRemapperHandle handle);
void QELHostKey_PowerOn(void);
void QELHostKey_PowerOff(void);

/* Backdoor pointer. */
void QELBackdoorPtr_PowerOn(void);
void QELBackdoorPtr_PowerOff(void);
void QELBackdoorPtr_SetGrabPoint(int32_t windowId, const Point *point);
void QELBackdoorPtr_Reset(void);
uint64_t QELBackdoorPtr_GetTime(void);
bool QELBackdoorPtr_IsActive(void);
bool QELBackdoorPtr_GetGrab(int32_t *windowId, Point *desktop);

/* Host cursor. */
void QELHostCursor_PowerOn(void);
void QELHostCursor_PowerOff(void);
void QELHostCursor_UpdateVisibility(void);
void QELHostCursor_ShapeChanged(void);
void QELHostCursor_SetCursorShownWhenGrabbed(bool flag);
void QELHostCursor_SetSeamraScale(double scale);
bool QELHostCursor_IsHostCursorShown(void);

#ifdef __cplusplus
}
#endif
