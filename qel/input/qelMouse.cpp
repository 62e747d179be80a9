/*
 * qelMouse.cpp --
 *
 *    The host mouse (input source 1) and its backend, and the backdoor
 *    pointer that keeps the grab window and point. Also the calls into
 *    the cursor-position module, which lands separately.
 */
#include "log.h"
#include "mxuser.h"
#include "qel.h"
#include "qelGrab.h"
#include "qelGrabInt.h"
#include "qelInputInt.h"
#include "swb.h"

#include "qelInput.h"

namespace {

struct QELMouseState {
   const QELMouseBackendOps *backend;
   const QELMouseBackendOps *override;
   bool grabbed;
   QELInputSource *source;
   uint16_t lastButtons;
   bool lastInRange;
   bool lastInvert;
   MXUserExclLock *lock;
   MXUserExclLock *sourceLock;
};

QELMouseState mouse;

struct QELBackdoorState {
   bool powered;
   int32_t grabWindow;
   Point grabPoint;
   Point grabPosition;
   bool idle;
   MXUserExclLock *lock;
};

QELBackdoorState backdoor;

int32_t grabWindowFallback = -1;
uint32_t modeRequests;


bool
QELLocalInputOff(void)
{
   const QELConfigBlock *c = &qelGlobals.config;
   return c->qel_noConsole || c->qel_noLocalConsole || !c->qel_enableLocalInput;
}

} // namespace


/* ---- cursor-position glue ---- */

bool
QELGrabNotifyCursorPosition(int32_t windowId, const Point *point, bool motion)
{
   grabWindowFallback = windowId;
   return QELCursorPosition_NotifyGrab((uint32_t)windowId, point, motion);
}


bool
QELGrabWarpPoint(int32_t *windowId, Point *point)
{
   return QELCursorPosition_GetWindowPoint(windowId, point);
}


int32_t
QELGrabCursorGrabWindow(void)
{
   int32_t window = QELCursorPosition_GetGrabWindow();
   return window >= 0 ? window : grabWindowFallback;
}


bool
QELGrabShouldConfinePointer(bool buttonsHeld)
{
   return QELCursorPosition_ShouldConfinePointer(buttonsHeld);
}


bool
QELGrabCursorIsLocal(void)
{
   return QELCursorPosition_IsLocal();
}


/* ---- backdoor pointer ---- */

void
QELBackdoorPtr_PowerOn(void)
{
   Log_Info("QELBackdoorPtr: Powering on QELBackdoorPtr\n");
   backdoor = QELBackdoorState();
   backdoor.lock = MXUser_CreateExclLock("qelBackdoorPtrLock", 1993);
   backdoor.grabPosition = {-100, -100};
   backdoor.grabWindow = -1;
   backdoor.idle = true;
   backdoor.powered = true;
}


void
QELBackdoorPtr_PowerOff(void)
{
   backdoor.powered = false;
   MXUser_DestroyExclLock(backdoor.lock);
   backdoor.lock = NULL;
}


void
QELBackdoorPtr_SetGrabPoint(int32_t windowId, const Point *point)
{
   if (backdoor.lock == NULL) {
      return;
   }
   MXUser_AcquireExclLock(backdoor.lock);
   backdoor.idle = true;
   backdoor.grabWindow = windowId;
   backdoor.grabPoint = *point;
   Point desktop;
   if (SWB_WindowToDesktopPoint((uint32_t)windowId, point, &desktop)) {
      backdoor.grabPosition = desktop;
   } else {
      Log_Info("QELBackdoorPtr: Failed to map grab point to virtual coordinates.\n");
   }
   MXUser_ReleaseExclLock(backdoor.lock);
}


void
QELBackdoorPtr_Reset(void)
{
   if (backdoor.lock != NULL) {
      MXUser_AcquireExclLock(backdoor.lock);
      backdoor.idle = true;
      backdoor.grabWindow = -1;
      MXUser_ReleaseExclLock(backdoor.lock);
   }
   grabWindowFallback = -1;
   QELCursorPosition_ResetGrabWindow();
}


uint64_t
QELBackdoorPtr_GetTime(void)
{
   return 0;   /* no backdoor position is ever reported in this program */
}


bool
QELBackdoorPtr_IsActive(void)
{
   return false;
}


bool
QELBackdoorPtr_GetGrab(int32_t *windowId, Point *desktop)
{
   *windowId = backdoor.grabWindow;
   *desktop = backdoor.grabPosition;
   return backdoor.grabWindow >= 0;
}


/* ---- mouse ---- */

void
QELMouse_SetBackend(const QELMouseBackendOps *ops)
{
   mouse.override = ops;
}


bool
QELMouseHasBackend(void)
{
   return mouse.backend != NULL;
}


bool
QELMouse_PowerOn(void)
{
   Log_Info("QEL Mouse: Powering on QELMouse\n");
   mouse.backend = QELLocalInputOff() ? NULL
                   : mouse.override != NULL ? mouse.override : &X11MouseOps;
   mouse.grabbed = false;
   mouse.lastButtons = 0;
   mouse.lastInRange = mouse.lastInvert = false;
   mouse.lock = MXUser_CreateExclLock("qelMouseLock", 1992);
   mouse.sourceLock = MXUser_CreateExclLock("qelMouseSourceLock", 1998);
   mouse.source = QELInputSource_Create(QEL_INPUT_SOURCE_HOST_MOUSE, QEL_INPUT_POINTER);
   bool ok = true;
   if (mouse.backend != NULL) {
      MXUser_AcquireExclLock(mouse.lock);
      ok = mouse.backend->PowerOn();
      MXUser_ReleaseExclLock(mouse.lock);
   }
   return ok;
}


void
QELMouse_PowerOff(void)
{
   Log_Info("%s\n", "QELMouse_PowerOff");
   if (mouse.backend != NULL) {
      mouse.backend->PowerOff();
   }
   mouse.backend = NULL;
   mouse.grabbed = false;
   QELInputSource_Destroy(mouse.source);
   mouse.source = NULL;
   MXUser_DestroyExclLock(mouse.sourceLock);
   MXUser_DestroyExclLock(mouse.lock);
   mouse.sourceLock = mouse.lock = NULL;
}


bool
QELMouse_Grab(void)
{
   if (mouse.lock == NULL) {
      return false;
   }
   MXUser_AcquireExclLock(mouse.lock);
   Log_Info("%s\n", "QELMouse_Grab");
   bool ok = false;
   if (mouse.backend == NULL) {
      Log_Info("QEL Mouse: Unable to grab the mouse: No mouse input backend found.\n");
   } else {
      ok = mouse.grabbed = mouse.backend->Grab(QELGamingMouse_IsAbsolute());
   }
   MXUser_ReleaseExclLock(mouse.lock);
   return ok;
}


void
QELMouse_Ungrab(bool flag)
{
   if (mouse.backend == NULL || !mouse.grabbed) {
      return;
   }
   Log_Info("%s%s\n", "QELMouse_Ungrab", flag ? "" : " release");
   mouse.grabbed = false;
   mouse.backend->Ungrab(flag);
}


bool
QELMouse_UseAbsoluteMode(bool absolute)
{
   modeRequests++;
   if (mouse.lock == NULL) {
      return false;
   }
   MXUser_AcquireExclLock(mouse.lock);
   bool ok = true;
   bool reset = false;
   if (mouse.backend != NULL && mouse.grabbed) {
      Log_Info("%s\n", "QELMouse_UseAbsoluteMode");
      ok = mouse.backend->SetAbsolute(absolute);
      if (ok) {
         mouse.grabbed = ok;
      } else {
         Log_Info("QEL Mouse: Failed to change mouse mode (absolute=%d)\n", absolute);
         reset = true;
      }
   }
   MXUser_ReleaseExclLock(mouse.lock);
   if (reset) {
      QELGrab_Reset();
   }
   return ok;
}


void
QELMouse_ReleaseButtons(void)
{
   if (mouse.source == NULL) {
      return;
   }
   MXUser_AcquireExclLock(mouse.sourceLock);
   QELInputState_Reset(mouse.source->pending);
   QELInputSource_Commit(mouse.source);
   QELInputState_Reset(mouse.source->pending);
   mouse.lastButtons = 0;
   MXUser_ReleaseExclLock(mouse.sourceLock);
}


void
QELMouse_ReportEvent(const QELMouseEvent *event)
{
   if (mouse.source == NULL) {
      return;
   }
   MXUser_AcquireExclLock(mouse.sourceLock);
   QELInputState *pending = mouse.source->pending;
   QELInputState_Reset(pending);
   pending->kind = QEL_INPUT_POINTER;
   pending->target = -1;
   pending->absolute = 1;
   pending->x = event->x;
   pending->y = event->y;
   pending->flags = QEL_STATE_LOCAL;
   pending->wheel = event->wheel;
   pending->hWheel = event->hWheel;
   pending->pressure = event->pressure;
   if (event->inRange) {
      QELInputKey key = {0x32000D, QEL_KEY_LOCAL | (mouse.lastInRange ? 0u : QEL_KEY_KEYPRESS), 1};
      QELInputState_AddKey(pending, &key);
   }
   if (event->invert) {
      QELInputKey key = {0x3C000D, QEL_KEY_LOCAL | (mouse.lastInvert ? 0u : QEL_KEY_KEYPRESS), 1};
      QELInputState_AddKey(pending, &key);
   }
   mouse.lastInRange = event->inRange != 0;
   mouse.lastInvert = event->invert != 0;
   for (uint32_t n = 0; n < 16; n++) {
      if (event->buttons & (1u << n)) {
         bool wasDown = (mouse.lastButtons & (1u << n)) != 0;
         QELInputKey key = {(n + 1) << 16 | 9, QEL_KEY_LOCAL | (wasDown ? 0u : QEL_KEY_KEYPRESS),
                            1};
         QELInputState_AddKey(pending, &key);
      }
   }
   mouse.lastButtons = event->buttons;
   QELInputSource_Commit(mouse.source);
   QELInputState_Reset(mouse.source->pending);
   MXUser_ReleaseExclLock(mouse.sourceLock);
   QELGrab_ReleaseOnStall();
}


void
QELMouse_Lock(void)
{
   if (mouse.lock != NULL) {
      MXUser_AcquireExclLock(mouse.lock);
   }
}


void
QELMouse_Unlock(void)
{
   if (mouse.lock != NULL) {
      MXUser_ReleaseExclLock(mouse.lock);
   }
}


bool
QELMouse_IsLocked(void)
{
   return mouse.lock != NULL && MXUser_IsCurThreadHoldingExclLock(mouse.lock);
}


uint32_t
QELMouse_ModeRequestCount(void)
{
   return modeRequests;
}
