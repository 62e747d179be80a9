/*
 * qelKeyBindingMgr.h --
 *
 *    The key-binding manager: turns the UI's key bindings (from the
 *    database, from the control socket, or the built-in defaults around
 *    the hot key plus the key hook's list) into the binding tables of the
 *    input path. Every binding passes through one 27-byte wire record,
 *    the input mapping, which is also the AddInputMapping payload:
 *
 *    types 2 sendGuestKeys, 3 sendHostKeys, 4 notifyUI
 *       0   1  type
 *       1   4  modifier conditions Control, Alt, Shift, GUI (codes 1-12)
 *       5   3  lock conditions Num, Caps, Scroll (1 on, 2 off, 3 dontCare)
 *       8   2  trigger usage page
 *      10   2  trigger usage id
 *      12   1  trigger device (1 keyboard, 2 mouse)
 *      13   8  types 2, 3: send flags lCtrl rCtrl lAlt rAlt lShift rShift lGui rGui
 *      13   4  type 4: notify id (or the callback index)
 *      17   1  type 4: allowDelayMods
 *      21   2  types 2, 3: send usage page
 *      23   2  types 2, 3: send usage id
 *      25   1  types 2, 3: allowDelayMods
 *      26   1  type 3: ungrabFirst
 *    type 1 oneToOne: 1 from page, 3 from id, 5 to page, 7 to id, 9 device
 *    type 5 setQuote: 1 modifier conditions, 5 usage page, 7 usage id
 *
 *    Runs on the qel thread under the QEL lock.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "qelControl.h"
#include "qelInput.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QEL_INPUT_MAPPING_SIZE 27
#define QEL_KEYBINDING_CATEGORIES 4
#define QEL_KEYBINDING_MAX_RECORDS 150
#define QEL_KEYBINDING_MAX_CALLBACKS 150
#define QEL_KEYHOOK_MAX_KEYS 100

enum {
   QEL_MAPPING_ONE_TO_ONE = 1,
   QEL_MAPPING_SEND_GUEST_KEYS = 2,
   QEL_MAPPING_SEND_HOST_KEYS = 3,
   QEL_MAPPING_NOTIFY_UI = 4,
   QEL_MAPPING_SET_QUOTE = 5,
};

/* The record is the control protocol's QELInputMapping (qelControl.h). */
static_assert(sizeof(QELInputMapping) == QEL_INPUT_MAPPING_SIZE, "an input mapping is 27 bytes");

typedef void (*QELKeyBindingCallback)(void *data);

bool QELKeyBindingMgr_PowerOn(void);
void QELKeyBindingMgr_PowerOff(void);
void QELKeyBindingMgr_Rebuild(void);
bool QELKeyBindingMgr_AddMapping(const QELInputMapping *record);
void QELKeyBindingMgr_ClearMappings(void);
void QELKeyBindingMgr_ClearCategory(uint32_t category);
bool QELKeyBindingMgr_RegisterCallbackMapping(QELInputMapping *record, uint32_t category,
                                              QELKeyBindingCallback callback, void *data,
                                              bool deferred);
void QELKeyBindingMgr_ApplyMappings(const QELInputMapping *records, uint32_t count);
void QELKeyBindingMgr_RegisterKeyHook(void);
/*
 * The hard-ungrab filter's own binding, in category 2: hot key + Escape
 * ungrabs hard (bind), or the category is emptied; the bindings are
 * rebuilt either way.
 */
void QELKeyBindingMgr_SetHardUngrabEscape(bool bind, QELModifierConditions hotkey);
void QELKeyBindingMgr_ParseKeyHook(void);

/*
 * Parses a key-hook list ("scan,flags;scan,flags...") into mapping
 * records with the current hot key; returns how many were made (at most
 * max), logging every item it cannot read. Exposed for the fuzz target.
 */
uint32_t QELKeyHook_ParseList(const char *list, QELInputMapping *out, uint32_t max,
                              uint32_t *scanCodes, uint32_t *flags);

/* Where a notifyUI binding reports outside database mode (the control socket). */
typedef void (*QELKeyBindingNotifySink)(uint32_t notifyId);
void QELKeyBindingMgr_SetNotifySink(QELKeyBindingNotifySink sink);

/* Read-outs: what the last apply put into the input path. */
typedef struct QELKeyBindingInfo {
   bool powered;
   bool databaseMode;
   bool defaultsInUse;
   uint32_t categoryCounts[QEL_KEYBINDING_CATEGORIES];
   uint32_t appliedCount;
   uint8_t eatKeys;
} QELKeyBindingInfo;
void QELKeyBindingMgr_GetInfo(QELKeyBindingInfo *info);
/* Record i of category c, false when there is none. */
bool QELKeyBindingMgr_GetRecord(uint32_t category, uint32_t i, QELInputMapping *out);

#ifdef __cplusplus
}
#endif
