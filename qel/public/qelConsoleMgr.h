/*
 * qelConsoleMgr.h --
 *
 *    The one entry through which the UI-facing modules define and destroy
 *    console windows and change input and grab settings: a table of the
 *    window definitions received, the policy keys that forbid consoles,
 *    and the routes of every setting to the module that applies it. Runs
 *    under the QEL lock; the console count may be read from any thread.
 */
#pragma once

#include <stdint.h>

#include "qelControl.h"
#include "qelControlMgr.h"
#include "swb.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QELCONSOLEMGR_MAX_WINDOWS 4096
#define QELCONSOLEMGR_MAX_MAPPINGS 300
#define QELCONSOLEMGR_MAPPING_SIZE 27
#define QELCONSOLEMGR_X11_AUTH_SIZE 512
#define QELCONSOLEMGR_MAX_X11_AUTH 2048

void QELConsoleMgr_Init(void);
void QELConsoleMgr_Exit(void);
void QELConsoleMgr_DefineWindow(const SWBWindow *definition);
void QELConsoleMgr_DestroyWindow(int32_t id);
void QELConsoleMgr_DestroyAll(void);
bool QELConsoleMgr_IsWindowDefined(int32_t id);
bool QELConsoleMgr_HasConsoles(void);

/* Routed settings. */
void QELConsoleMgr_SetHotkey(const uint8_t conditions[4]);
void QELConsoleMgr_SetEatKeys(const uint8_t flags[8]);
void QELConsoleMgr_DropDelayedModKeys(void);
void QELConsoleMgr_ReleaseAllKeys(void);
void QELConsoleMgr_SendKBLRKey(uint32_t key, bool down);
bool QELConsoleMgr_SetInputMappings(const uint8_t *records, uint32_t count);
/* The records last handed over, for the key bindings. */
const uint8_t *QELConsoleMgr_GetInputMappings(uint32_t *count);
void QELConsoleMgr_SetAllowKeyboardUngrab(bool value);
void QELConsoleMgr_SetHostShortcutsEnabled(bool value);
void QELConsoleMgr_SetGamingMousePolicy(uint32_t policy);
void QELConsoleMgr_SetCursorGrabAllowed(bool flag);
void QELConsoleMgr_SetHostCursorScale(double scale);
void QELConsoleMgr_AllowButtonDownMotionUngrab(bool flag);
void QELConsoleMgr_UpdateMouseInWindow(bool flag);
void QELConsoleMgr_SendSeamraMouseEvent(const QELWireMouseEvent *event);
void QELConsoleMgr_ReleaseGrab(bool on);
void QELConsoleMgr_UngrabHard(void);
void QELConsoleMgr_UngrabSoft(void);
void QELConsoleMgr_SeamraGrab(void);
void QELConsoleMgr_ConsoleGrab(int32_t id);
void QELConsoleMgr_MotionGrab(int32_t id);
void QELConsoleMgr_SetLEDs(uint32_t ledWord);
void QELConsoleMgr_SetX11Display(const char *name);
bool QELConsoleMgr_SetX11Auth(const uint8_t *records, uint32_t count);
void QELConsoleMgr_SetTypematic(uint32_t delayUS, uint32_t periodUS);
/* The gaming mouse's published capabilities and the server's hint; no local effect. */
void QELConsoleMgr_SetGamingMouseCaps(bool absoluteAllowed, bool relativeAvailable,
                                      bool forcedRelativeAvailable, bool hintAbsolute,
                                      bool hintConstrained);
void QELConsoleMgr_CursorDefined(void);
void QELConsoleMgr_CursorUpdated(void);

#ifdef __cplusplus
}
#endif
