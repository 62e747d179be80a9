/*
 * qelConsoleMgr.cpp --
 *
 *    Console windows for the UI-facing modules (the control manager and
 *    the database glue): the table of definitions received, the policy
 *    keys "qel.noConsole" and "qel.noLocalConsole", and the routes of the
 *    input and grab settings. Runs under the QEL lock; consoleCount is
 *    atomic because services on other threads read it.
 */
#include <atomic>
#include <stdlib.h>
#include <string.h>

#include "log.h"
#include "qel.h"
#include "qelConsoleMgr.h"
#include "qelVmdb.h"
#include "qelGrab.h"
#include "qelInput.h"
#include "qelLock.h"
#include "util.h"

namespace {

struct QELConsoleEntry {
   /* The table's index is the window's id; zero, as calloc leaves it, is free. */
   bool used;
   SWBWindow def;
};

struct QELConsoleMgrState {
   QELConsoleEntry *table;
   std::atomic<uint32_t> consoleCount;
   uint8_t mappings[QELCONSOLEMGR_MAX_MAPPINGS * QELCONSOLEMGR_MAPPING_SIZE];
   uint32_t mappingCount;
} cm;

bool
QELConsoleMgrInRange(int32_t id)
{
   return id >= 0 && id < QELCONSOLEMGR_MAX_WINDOWS;
}

void
QELConsoleMgrReleaseDef(SWBWindow *def)
{
   SWBClip_Release(def->clipRegion);
   SWBClip_Release(def->ungrabRegion);
   free((char *)def->uiMachPort);
   def->clipRegion = def->ungrabRegion = nullptr;
   def->uiMachPort = nullptr;
}

void
QELConsoleMgrFreeEntry(QELConsoleEntry *e)
{
   QELConsoleMgrReleaseDef(&e->def);
   e->used = false;
   cm.consoleCount.fetch_sub(1);
}

} // namespace


void
QELConsoleMgr_Init(void)
{
   free(cm.table);
   /* Left untouched until used: a free entry is all zero, and the table is a megabyte. */
   cm.table = (QELConsoleEntry *)Util_SafeCalloc(QELCONSOLEMGR_MAX_WINDOWS, sizeof *cm.table);
   cm.consoleCount.store(0);
   cm.mappingCount = 0;
}


void
QELConsoleMgr_Exit(void)
{
   if (cm.table != nullptr) {
      for (uint32_t i = 0; i < QELCONSOLEMGR_MAX_WINDOWS; i++) {
         if (cm.table[i].used) {
            QELConsoleMgrFreeEntry(&cm.table[i]);
         }
      }
   }
   free(cm.table);
   cm.table = nullptr;
   cm.consoleCount.store(0);
}


void
QELConsoleMgr_DefineWindow(const SWBWindow *definition)
{
   int32_t id = (int32_t)definition->id;
   Log_Info("QELConsoleMgr: DefineWindow id=%d\n", id);
   if (qelGlobals.config.qel_noConsole) {
      Log_Info("QELConsoleMgr: Consoles not allowed: DefineWindow ignored (id=%d)\n", id);
      return;
   }
   /*
    * SWB keeps the clip lists and the uiMachPort text of a definition by
    * pointer, so the entry owns them (a reference and a copy) for as long
    * as the window may use them. An unchanged text keeps its pointer, so
    * a redefinition does not read as a new host window.
    */
   QELConsoleEntry *e = cm.table != nullptr && QELConsoleMgrInRange(id) ? &cm.table[id] : nullptr;
   SWBWindow previous = {};
   bool hadPrevious = e != nullptr && e->used;
   if (hadPrevious) {
      previous = e->def;
   }
   SWBWindow stored = *definition;
   SWBClip_Retain(stored.clipRegion);
   SWBClip_Retain(stored.ungrabRegion);
   if (hadPrevious && previous.uiMachPort != nullptr && definition->uiMachPort != nullptr &&
       strcmp(previous.uiMachPort, definition->uiMachPort) == 0) {
      stored.uiMachPort = previous.uiMachPort;
   } else {
      stored.uiMachPort = definition->uiMachPort != nullptr ? Util_SafeStrdup(definition->uiMachPort)
                                                             : nullptr;
   }

   if (qelGlobals.config.qel_noLocalConsole) {
      Log_Info("QELConsoleMgr: Local consoles not allowed: DefineWindow ignored (id=%d)\n", id);
   } else if (SWBWindow_Validate(&stored)) {
      SWBWindow_Define(&stored);
   } else {
      Log_Info("QELConsoleMgr: Invalid window definition received (id=%d)\n", id);
   }
   if (e == nullptr) {
      QELConsoleMgrReleaseDef(&stored);
      return;
   }
   if (!hadPrevious) {
      cm.consoleCount.fetch_add(1);
   } else {
      if (previous.uiMachPort == stored.uiMachPort) {
         previous.uiMachPort = nullptr;
      }
      QELConsoleMgrReleaseDef(&previous);
   }
   e->used = true;
   e->def = stored;
}


void
QELConsoleMgr_DestroyWindow(int32_t id)
{
   Log_Info("QELConsoleMgr: DestroyWindow id=%d\n", id);
   if (qelGlobals.config.qel_noConsole) {
      Log_Info("QELConsoleMgr: Consoles not allowed: DestroyWindow ignored (id=%d)\n", id);
      return;
   }
   if (qelGlobals.config.qel_noLocalConsole) {
      Log_Info("QELConsoleMgr: Local consoles not allowed: DestroyWindow ignored (id=%d)\n", id);
   } else {
      SWBWindowRecord *w = SWBWindow_Lookup(id);
      if (w != nullptr) {
         SWBWindow_Destroy(w);
      } else {
         Log_Info("QELConsoleMgr: Window was already destroyed (id=%d)\n", id);
      }
   }
   if (cm.table != nullptr && QELConsoleMgrInRange(id) && cm.table[id].used) {
      QELConsoleMgrFreeEntry(&cm.table[id]);
   }
}


void
QELConsoleMgr_DestroyAll(void)
{
   SWBWindow_DestroyAll();
   if (cm.table == nullptr) {
      return;
   }
   for (uint32_t i = 0; i < QELCONSOLEMGR_MAX_WINDOWS; i++) {
      if (cm.table[i].used) {
         QELConsoleMgrFreeEntry(&cm.table[i]);
      }
   }
}


bool
QELConsoleMgr_IsWindowDefined(int32_t id)
{
   return cm.table != nullptr && QELConsoleMgrInRange(id) && cm.table[id].used;
}


bool
QELConsoleMgr_HasConsoles(void)
{
   return cm.consoleCount.load() != 0;
}


/* ---- routed settings ---- */

void
QELConsoleMgr_SetHotkey(const uint8_t conditions[4])
{
   QELModifierConditions c;
   memcpy(c.pair, conditions, 4);
   QELHardUngrabFilter_SetHotkey(c);
}


void
QELConsoleMgr_SetEatKeys(const uint8_t flags[8])
{
   QELEatKeysFilter_SetKeys(QELControlMgr_EatKeysMask(flags));
}


void
QELConsoleMgr_DropDelayedModKeys(void)
{
   QELModDelayFilter_DropDelayed();
}


void
QELConsoleMgr_ReleaseAllKeys(void)
{
   QELKeyboard_ReleaseAllKeys(0);
}


void
QELConsoleMgr_SendKBLRKey(uint32_t key, bool down)
{
   /* A key the UI forwards: its own repeats of a held key are left to the local typematic. */
   QELKeyboard_ReportForwardedKey(key, down);
}


bool
QELConsoleMgr_SetInputMappings(const uint8_t *records, uint32_t count)
{
   if (count > QELCONSOLEMGR_MAX_MAPPINGS) {
      Log_Info("QELConsoleMgr: Too many input mappings (%u, at most %u): ignored\n", count,
               QELCONSOLEMGR_MAX_MAPPINGS);
      return false;
   }
   if (count != 0) {
      memcpy(cm.mappings, records, (size_t)count * QELCONSOLEMGR_MAPPING_SIZE);
   }
   cm.mappingCount = count;
   return true;
}


const uint8_t *
QELConsoleMgr_GetInputMappings(uint32_t *count)
{
   *count = cm.mappingCount;
   return cm.mappings;
}


void
QELConsoleMgr_SetAllowKeyboardUngrab(bool value)
{
   qelGlobals.grabPrefs.allowKeyboardUngrab = value;
}


void
QELConsoleMgr_SetHostShortcutsEnabled(bool value)
{
   qelGlobals.grabPrefs.hostShortcutsAreEnabled = value;
}


void
QELConsoleMgr_SetGamingMousePolicy(uint32_t policy)
{
   QELGamingMouse_SetPolicy(policy);
}


void
QELConsoleMgr_SetCursorGrabAllowed(bool flag)
{
   QELHostCursor_SetCursorShownWhenGrabbed(flag);
}


void
QELConsoleMgr_SetHostCursorScale(double scale)
{
   MXUser_AcquireExclLock(qelLocks.qelInputLock);
   QELHostCursor_SetSeamraScale(scale);
   MXUser_ReleaseExclLock(qelLocks.qelInputLock);
}


void
QELConsoleMgr_AllowButtonDownMotionUngrab(bool flag)
{
   QELCursorPosition_AllowDnDUngrab(flag);
}


void
QELConsoleMgr_UpdateMouseInWindow(bool flag)
{
   (void)flag;
}


void
QELConsoleMgr_SendSeamraMouseEvent(const QELWireMouseEvent *event)
{
   QELMouseEvent e;
   QELMouseEvent_Init(&e);
   e.absolute = event->absolute;
   e.x = event->x;
   e.y = event->y;
   e.buttons = event->buttons;
   e.wheel = event->wheel;
   e.hWheel = event->wheel2;
   QELInput_SendSeamraMouseEvent(&e);
}


void
QELConsoleMgr_ReleaseGrab(bool on)
{
   QELGrab_Release(on);
}


void
QELConsoleMgr_UngrabHard(void)
{
   QELGrab_RequestUngrab(true);
}


void
QELConsoleMgr_UngrabSoft(void)
{
   QELGrab_RequestUngrab(false);
}


void
QELConsoleMgr_SeamraGrab(void)
{
   QELGrab_SeamraGrab();
}


void
QELConsoleMgr_ConsoleGrab(int32_t id)
{
   QEL_ConsoleGrab(id);
}


void
QELConsoleMgr_MotionGrab(int32_t id)
{
   QEL_MotionGrab(id);
}


void
QELConsoleMgr_SetLEDs(uint32_t ledWord)
{
   if (SWB_GetWindowCount() > 0 && QELGrab_IsGrabbed() && !QELGrab_IsSeamraGrabbed()) {
      QELKeyboard_SetLEDs(ledWord);
   }
   QELControlMgr_NotifyLEDs();
   QELVmdb_SetLEDs(ledWord);
}


void
QELConsoleMgr_SetX11Display(const char *name)
{
   (void)name;
}


bool
QELConsoleMgr_SetX11Auth(const uint8_t *records, uint32_t count)
{
   (void)records;
   if (count >= QELCONSOLEMGR_MAX_X11_AUTH) {
      Log_Info("QELConsoleMgr: Too many X authentication records (%u): ignored\n", count);
      return false;
   }
   return true;
}


void
QELConsoleMgr_SetTypematic(uint32_t delayUS, uint32_t periodUS)
{
   (void)delayUS;
   (void)periodUS;
}


void
QELConsoleMgr_SetGamingMouseCaps(bool absoluteAllowed, bool relativeAvailable,
                                 bool forcedRelativeAvailable, bool hintAbsolute,
                                 bool hintConstrained)
{
   (void)absoluteAllowed;
   (void)relativeAvailable;
   (void)forcedRelativeAvailable;
   (void)hintAbsolute;
   (void)hintConstrained;
}


void
QELConsoleMgr_CursorDefined(void)
{
}


void
QELConsoleMgr_CursorUpdated(void)
{
}
