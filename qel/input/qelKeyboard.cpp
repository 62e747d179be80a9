/*
 * qelKeyboard.cpp --
 *
 *    The host keyboard: input source 0, the local typematic of a held
 *    key, the delayed release of the GUI keys, the host keyboard grab and
 *    LEDs through the backend, key and text injection for the control
 *    commands, and the lock-key sync at grab.
 */
#include <limits.h>

#include "keyboard.h"
#include "log.h"
#include "mxuser.h"
#include "poll.h"
#include "qel.h"
#include "qelControlMgr.h"
#include "qelGrab.h"
#include "qelGrabInt.h"
#include "qelInputInt.h"
#include "qelLock.h"
#include "qelX.h"
#include "swb.h"
#include "vm_assert.h"

namespace {

constexpr uint64_t kNoDue = UINT64_MAX;

struct QELKeyboardState {
   const QELKeyboardBackendOps *backend;
   const QELKeyboardBackendOps *override;
   bool grabbed;
   MXUserExclLock *lock;
   MXUserExclLock *sourceLock;
   QELInputSource *source;
   /* typematic */
   uint32_t repeatUsage;
   bool repeating;
   uint64_t due;
   uint32_t outstanding;
   uint64_t lastPostedDue;
   /* GUI release */
   bool guiPending;
   uint32_t guiUsage;
   bool guiDown;
   int32_t guiDelayMS;
};

QELKeyboardState kbd;

#define KBD_LOG(n, ...) QEL_Log(n, __VA_ARGS__)

void QELKeyboardTypematicCB(void *clientData);
void QELKeyboardGUIReleaseCB(void *clientData);


bool
QELLocalKeyboardOff(void)
{
   const QELConfigBlock *c = &qelGlobals.config;
   return c->qel_noConsole || c->qel_noLocalConsole || !c->qel_enableLocalInput;
}


void
QELKeyboardSchedule(void)
{
   if (kbd.repeatUsage == 0) {
      return;
   }
   if (kbd.outstanding > 0 && kbd.due < kbd.lastPostedDue) {
      return;   /* the outstanding callback runs first and reschedules */
   }
   uint64_t now = QEL_NowUS();
   int64_t delay = kbd.due > now ? (int64_t)(kbd.due - now) : 0;
   Poll_AddCallback(POLL_CS_MAIN, 0, QELKeyboardTypematicCB, NULL, PollEventRealTime, delay,
                    NULL);
   kbd.outstanding++;
   kbd.lastPostedDue = kbd.due;
}


void
QELKeyboardTypematicUpdate(uint32_t usage, bool down)
{
   if (qelGlobals.config.qel_disableTypematic ||
       qelGlobals.config.qel_disableRemoteClientTypematic) {
      return;
   }
   uint64_t now = QEL_NowUS();
   uint64_t delay = qelGlobals.typematicDelay, period = qelGlobals.typematicPeriod;
   uint64_t again = now + (kbd.repeating ? period : delay);
   if (down) {
      if (usage != kbd.repeatUsage || usage == 0) {
         kbd.repeatUsage = usage;
         kbd.repeating = false;
         kbd.due = now + delay;
      } else {
         kbd.due = again;
      }
   } else if (usage == 0) {
      kbd.repeatUsage = 0;
      kbd.repeating = false;
      kbd.due = now + delay;
   } else if (usage == kbd.repeatUsage) {
      kbd.repeatUsage = 0;
      kbd.due = again;
   } else {
      kbd.due = again;
   }
   QELKeyboardSchedule();
}


void
QELKeyboardCancelGUIRelease(bool deliver)
{
   if (!kbd.guiPending) {
      return;
   }
   Poll_RemoveCallback(POLL_CS_MAIN, 0, QELKeyboardGUIReleaseCB, NULL, PollEventRealTime);
   kbd.guiPending = false;
   if (deliver) {
      QELInputSource_ReportKey(kbd.source, kbd.guiUsage, kbd.guiDown, QEL_KEY_LOCAL);
      QELKeyboardTypematicUpdate(kbd.guiUsage, kbd.guiDown);
   }
}


/* One host key event; source lock held. */
void
QELKeyboardKeyEvent(uint32_t usage, bool down)
{
   if (kbd.source == NULL) {
      return;
   }
   QELKeyboardCancelGUIRelease(true);
   bool gui = usage == QEL_USAGE_LEFT_GUI || usage == QEL_USAGE_RIGHT_GUI;
   if (gui && !down && kbd.guiDelayMS != 0) {
      Poll_AddCallback(POLL_CS_MAIN, 0, QELKeyboardGUIReleaseCB, NULL, PollEventRealTime,
                       (int64_t)kbd.guiDelayMS * 1000, NULL);
      kbd.guiUsage = usage;
      kbd.guiDown = down;
      kbd.guiPending = true;
   } else {
      QELInputSource_ReportKey(kbd.source, usage, down, QEL_KEY_LOCAL);
   }
   QELKeyboardTypematicUpdate(usage, down);
}


void
QELKeyboardGUIReleaseCB(void *clientData)
{
   (void)clientData;
   MXUser_AcquireExclLock(kbd.sourceLock);
   if (kbd.guiPending) {
      kbd.guiPending = false;
      QELInputSource_ReportKey(kbd.source, kbd.guiUsage, kbd.guiDown, QEL_KEY_LOCAL);
   }
   MXUser_ReleaseExclLock(kbd.sourceLock);
}


void
QELKeyboardTypematicCB(void *clientData)
{
   (void)clientData;
   if (kbd.sourceLock == NULL) {
      return;
   }
   MXUser_AcquireExclLock(kbd.sourceLock);
   uint64_t now = QEL_NowUS();
   if (kbd.repeatUsage == 0) {
      KBD_LOG(4, "QEL: spurious typematic callback\n");
   } else if (now < kbd.due) {
      KBD_LOG(4, "QEL: typematic callback early by %u us\n", (unsigned)(kbd.due - now));
   } else {
      if (!kbd.repeating) {
         /* A release already on its way from the X server cancels the repeat. */
         uint64_t dueBefore = kbd.due;
         MXUser_ReleaseExclLock(kbd.sourceLock);
         QELHostEventsLock_Acquire();
         QELLock_Acquire();
         QELX_SyncDisplays();
         QELX_ProcessEvents(false);
         QELLock_Release();
         QELHostEventsLock_Release();
         MXUser_AcquireExclLock(kbd.sourceLock);
         if (kbd.repeatUsage != 0 && kbd.due != dueBefore) {
            now = QEL_NowUS();
         }
      }
      if (kbd.repeatUsage != 0 && now >= kbd.due) {
         kbd.repeating = true;
         kbd.outstanding--;
         kbd.due = now + qelGlobals.typematicPeriod;
         kbd.lastPostedDue = kNoDue;
         QELKeyboardSchedule();
         QELInputSource_ReportKey(kbd.source, kbd.repeatUsage, true, QEL_KEY_LOCAL);
         MXUser_ReleaseExclLock(kbd.sourceLock);
         return;
      }
      if (kbd.repeatUsage != 0) {
         KBD_LOG(5, "QEL: typematic callback reset by events");
      } else {
         KBD_LOG(5, "QEL: typematic callback cleared by events\n");
      }
   }
   if (kbd.outstanding > 0) {
      kbd.outstanding--;
   }
   kbd.lastPostedDue = kNoDue;
   QELKeyboardSchedule();
   MXUser_ReleaseExclLock(kbd.sourceLock);
}


void
QELKeyboard_ReleaseAll(uint32_t stateFlags)
{
   QELKeyboardCancelGUIRelease(false);
   QELKeyboardTypematicUpdate(0, false);
   QELInputState *pending = kbd.source->pending;
   pending->flags |= stateFlags;
   QELInputState_Reset(pending);
   pending->kind = QEL_INPUT_KEYBOARD;
   pending->flags = stateFlags;
   QELInputSource_Commit(kbd.source);
   QELInputState_Reset(pending);
   pending->kind = QEL_INPUT_KEYBOARD;
}

} // namespace


void
QELKeyboard_SetBackend(const QELKeyboardBackendOps *ops)
{
   kbd.override = ops;
}


bool
QELKeyboardHasBackend(void)
{
   return kbd.backend != NULL;
}


/* Runs one posted typematic callback now, for tests with their own clock. */
bool
QELKeyboard_RunTypematicForTest(void)
{
   void *data = NULL;
   if (!Poll_RemoveOneByFunction(POLL_CS_MAIN, 0, QELKeyboardTypematicCB, PollEventRealTime,
                                 &data)) {
      return false;
   }
   QELKeyboardTypematicCB(data);
   return true;
}


bool
QELKeyboard_RunGUIReleaseForTest(void)
{
   void *data = NULL;
   if (!Poll_RemoveOneByFunction(POLL_CS_MAIN, 0, QELKeyboardGUIReleaseCB, PollEventRealTime,
                                 &data)) {
      return false;
   }
   QELKeyboardGUIReleaseCB(data);
   return true;
}


bool
QELKeyboard_PowerOn(void)
{
   Log_Info("QEL Keyboard: Powering on QELKeyboard\n");
   /* Scan codes and text map through these tables; nothing else builds them. */
   Keyboard_InitHIDUsageMap();
   Keyboard_InitAsciiMap();
   kbd.backend = QELLocalKeyboardOff() ? NULL
                 : kbd.override != NULL ? kbd.override : &X11KeyboardOps;
   kbd.grabbed = false;
   kbd.sourceLock = MXUser_CreateExclLock("qelKeyboardSourceLock", 1998);
   kbd.source = QELInputSource_Create(QEL_INPUT_SOURCE_HOST_KEYBOARD, QEL_INPUT_KEYBOARD);
   kbd.lock = MXUser_CreateExclLock("qelKeyboardLock", 1992);
   VERIFY(kbd.lock != NULL);
   kbd.repeatUsage = 0;
   kbd.repeating = false;
   kbd.due = 0;
   kbd.outstanding = 0;
   kbd.lastPostedDue = kNoDue;
   kbd.guiPending = false;
   kbd.guiDelayMS = qelGlobals.grabPrefs.delayGUIKeyUp;
   bool ok = true;
   if (kbd.backend != NULL) {
      MXUser_AcquireExclLock(kbd.lock);
      ok = kbd.backend->PowerOn();
      MXUser_ReleaseExclLock(kbd.lock);
   }
   return ok;
}


void
QELKeyboard_PowerOff(void)
{
   Log_Info("%s\n", "QELKeyboard_PowerOff");
   if (kbd.backend != NULL) {
      kbd.backend->PowerOff();
   }
   kbd.backend = NULL;
   kbd.grabbed = false;
   kbd.repeatUsage = 0;
   Poll_RemoveCallback(POLL_CS_MAIN, 0, QELKeyboardGUIReleaseCB, NULL, PollEventRealTime);
   while (Poll_RemoveCallback(POLL_CS_MAIN, 0, QELKeyboardTypematicCB, NULL,
                              PollEventRealTime)) {
   }
   kbd.outstanding = 0;
   kbd.guiPending = false;
   QELInputSource_Destroy(kbd.source);
   kbd.source = NULL;
   MXUser_DestroyExclLock(kbd.sourceLock);
   MXUser_DestroyExclLock(kbd.lock);
   kbd.sourceLock = kbd.lock = NULL;
}


bool
QELKeyboard_Grab(void)
{
   Log_Info("%s\n", "QELKeyboard_Grab");
   if (kbd.backend == NULL) {
      Log_Info("QEL Keyboard: Unable to grab the keyboard: No keyboard input backend found.\n");
      return false;
   }
   MXUser_AcquireExclLock(kbd.lock);
   kbd.grabbed = kbd.backend->Grab();
   MXUser_ReleaseExclLock(kbd.lock);
   return kbd.grabbed;
}


void
QELKeyboard_Ungrab(bool flag)
{
   if (kbd.backend == NULL || !kbd.grabbed) {
      return;
   }
   Log_Info("%s%s\n", "QELKeyboard_Ungrab", flag ? "" : " release");
   kbd.grabbed = false;
   kbd.backend->Ungrab(flag);
}


void
QELKeyboard_SetLEDs(uint32_t ledFlags)
{
   Log_Info("%s\n", "QELKeyboard_SetLEDs");
   if (kbd.backend == NULL) {
      return;
   }
   if (qelGlobals.config.qel_keyboard_forceHostNumlockLEDOn) {
      ledFlags |= QEL_KBD_LED_NUM;
   } else if (qelGlobals.config.qel_keyboard_forceHostNumlockLEDOff) {
      ledFlags &= ~QEL_KBD_LED_NUM;
   }
   MXUser_AcquireExclLock(kbd.lock);
   kbd.backend->SetLeds(ledFlags);
   MXUser_ReleaseExclLock(kbd.lock);
}


void
QELKeyboard_ReportScancode(uint32_t scanCode, bool down)
{
   if ((scanCode & 0xFFFF) == 0) {
      return;
   }
   uint32_t usage = Keyboard_ScancodeToHIDUsage((uint16_t)scanCode);
   if (usage == 0) {
      return;
   }
   QELKeyboard_ReportUsage(usage, down);
}


void
QELKeyboard_ReportUsage(uint32_t usage, bool down)
{
   if (usage == 0 || kbd.sourceLock == NULL) {
      return;
   }
   MXUser_AcquireExclLock(kbd.sourceLock);
   QELKeyboardKeyEvent(usage, down);
   MXUser_ReleaseExclLock(kbd.sourceLock);
}


void
QELKeyboard_ReportForwardedKey(uint32_t usage, bool down)
{
   if (usage == 0 || kbd.sourceLock == NULL) {
      return;
   }
   MXUser_AcquireExclLock(kbd.sourceLock);
   if (!(down && usage == kbd.repeatUsage)) {
      QELKeyboardKeyEvent(usage, down);
   }
   MXUser_ReleaseExclLock(kbd.sourceLock);
}


void
QELKeyboard_ReleaseAllKeys(uint32_t stateFlags)
{
   if (kbd.sourceLock == NULL) {
      return;
   }
   MXUser_AcquireExclLock(kbd.sourceLock);
   QELKeyboard_ReleaseAll(stateFlags);
   MXUser_ReleaseExclLock(kbd.sourceLock);
}


void
QELKeyboard_SyncHostLEDsAtGrab(uint32_t hostLEDs)
{
   static const struct {
      uint32_t bit;
      uint32_t usage;
      bool QELConfigBlock::*key;
   } locks[] = {
      {QEL_KBD_LED_NUM, 0x530007, &QELConfigBlock::qel_keyboard_syncNumLockAtGrab},
      {QEL_KBD_LED_CAPS, 0x390007, &QELConfigBlock::qel_keyboard_syncCapsLockAtGrab},
      {QEL_KBD_LED_SCROLL, 0x470007, &QELConfigBlock::qel_keyboard_syncScrollLockAtGrab},
   };
   if (qelInputUpcalls.notifyHostLEDsAtGrab != nullptr) {
      qelInputUpcalls.notifyHostLEDsAtGrab((hostLEDs & QEL_KBD_LED_NUM) != 0,
                                           (hostLEDs & QEL_KBD_LED_CAPS) != 0,
                                           (hostLEDs & QEL_KBD_LED_SCROLL) != 0);
   }
   /*
    * A server that takes keysyms types in the Lock states the session
    * keeps: they start as the host's lights, which then show them.
    */
   if (qelInputUpcalls.adoptHostLocks != nullptr) {
      qelInputUpcalls.adoptHostLocks(hostLEDs);
   }
   uint32_t guest = qelGlobals.ledRequested;
   for (const auto &l : locks) {
      if (((hostLEDs ^ guest) & l.bit) != 0 && qelGlobals.config.*l.key) {
         QELKeyboard_ReportUsage(l.usage, true);
         QELKeyboard_ReportUsage(l.usage, false);
      }
   }
}


void
QELKeyboard_InjectKey(uint32_t usage, uint8_t leftModifierMask, uint32_t keyFlags)
{
   QELInputSource *source = QELInputSource_Create(QEL_INPUT_SOURCE_INJECT, QEL_INPUT_KEYBOARD);
   if (source == NULL) {
      return;
   }
   /* Pairs in the order Control, Shift, Alt, GUI: left key, then right key. */
   static const uint32_t pairs[4][2] = {
      {QEL_USAGE_LEFT_CONTROL, QEL_USAGE_RIGHT_CONTROL},
      {QEL_USAGE_LEFT_SHIFT, QEL_USAGE_RIGHT_SHIFT},
      {QEL_USAGE_LEFT_ALT, QEL_USAGE_RIGHT_ALT},
      {QEL_USAGE_LEFT_GUI, QEL_USAGE_RIGHT_GUI},
   };
   QELInputState *pending = source->pending;
   for (const auto &pair : pairs) {
      for (uint32_t modifier : pair) {
         QELInputKey key = {modifier, keyFlags,
                            (leftModifierMask & QELInput_ModifierBit(modifier)) != 0 ? 1 : 0};
         QELInputState_AddKey(pending, &key);
      }
   }
   QELInputKey key = {usage, keyFlags | QEL_KEY_KEYPRESS, 1};
   QELInputState_AddKey(pending, &key);
   QELInputSource_Commit(source);
   QELInputState_Reset(pending);
   pending->kind = QEL_INPUT_KEYBOARD;
   QELInputSource_Commit(source);
   QELInputSource_Destroy(source);
}


bool
QELKeyboard_SendText(const char *text)
{
   size_t n = strlen(text);
   for (size_t i = 0; i < n; i++) {
      uint32_t usage;
      bool shift;
      if (!Keyboard_AsciiToHIDUsage((uint8_t)text[i], &usage, &shift) || usage == 0) {
         return false;
      }
   }
   for (size_t i = 0; i < n; i++) {
      uint32_t usage;
      bool shift;
      Keyboard_AsciiToHIDUsage((uint8_t)text[i], &usage, &shift);
      QELKeyboard_InjectKey(usage, shift ? 0x02 : 0, 0);
   }
   return true;
}


void
QELKeyboard_GrabOnKeyPress(int32_t windowId, uint32_t usage, bool down, uint8_t modifierMask)
{
   if (usage == 0 || !down || !qelGlobals.grabPrefs.grabOnKeyPress || QELGrab_IsGrabbed() ||
       QELInput_IsModifier(usage) || usage == 0x390007 || usage == 0x470007 ||
       usage == 0x530007 || usage == 0x480007) {
      return;
   }
   /* The key went to this window: the pointer comes into it, where it is if it can. */
   uint32_t found = windowId >= 0 ? (uint32_t)windowId : 0;
   Point point;
   if (!QELInputWarpPointerIntoWindow(&found, &point, true)) {
      return;
   }
   QELKeyboard_InjectKey(usage, modifierMask, QEL_KEY_LOCAL);
   QELGrab_Grab(QEL_GRAB_KEYPRESS, (int32_t)found, &point);
}


void
QELKeyboard_SetGUIKeyUpDelay(int32_t ms)
{
   kbd.guiDelayMS = ms;
}


void
QELKeyboard_Lock(void)
{
   if (kbd.lock != NULL) {
      MXUser_AcquireExclLock(kbd.lock);
   }
}


void
QELKeyboard_Unlock(void)
{
   if (kbd.lock != NULL) {
      MXUser_ReleaseExclLock(kbd.lock);
   }
}


bool
QELKeyboard_IsLocked(void)
{
   return kbd.lock != NULL && MXUser_IsCurThreadHoldingExclLock(kbd.lock);
}
