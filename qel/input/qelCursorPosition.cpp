/*
 * qelCursorPosition.cpp --
 *
 *    Where the guest cursor is and whose word to trust for it: the local
 *    host pointer, absolute input from a remote or forwarded source, or the
 *    position the VNC server reports. Local positions become window
 *    coordinates on the way through the pipeline; leaving the grabbed
 *    window may release the grab; the result is published to the SWB
 *    cursor.
 *
 *    Locks: the input lock (when the caller holds it) before
 *    "qelCursorPosLock"; the SWB data lock is taken inside the SWB calls.
 */
#include <atomic>
#include <string.h>

#include "log.h"
#include "qelControlMgr.h"
#include "qelVmdb.h"
#include "mxuser.h"
#include "qel.h"
#include "qelInputInt.h"
#include "qelLock.h"
#include "qelPoll.h"
#include "qelRole.h"
#include "swb.h"
#include "vm_assert.h"

namespace {

/* More events of one kind than this and that kind is taken to lead. */
constexpr uint32_t kLeadCount = 6;
/* A graphic report this close after local relative motion still counts as local. */
constexpr uint64_t kLocalWindowUS = 10000;
constexpr uint32_t kWindowMoved = 0x1000;
constexpr uint32_t kScreenChangedFlags = 0x1B;

// The single instance cp is guarded by qelCursorPosLock. CurrentType, the point helpers and
// Publish expect the caller to hold it already, while the poll callbacks, the listeners and the
// exported functions take it themselves.
struct CursorPos {
   // Window the grab is on, -1 for none; 0 counts as a real id, since the tests are for negative
   // values. SetLocalPosition moves it to whichever window the pointer lookup returns.
   int32_t grabWindow;
   Point localHost;
   Point localDesktop;
   Point remotePoint;
   // Screen that remotePoint is relative to. When negative, the point is already in desktop
   // coordinates and GuestDesktopPoint hands it out unchanged; graphicScreen works the same way.
   int32_t remoteScreen;
   bool remoteValid;
   Point graphicPoint;
   int32_t graphicScreen;
   bool graphicValid;
   // Differs from graphicValid after a screen change: OnScreenEvent clears only this one, so the
   // old point stops being used until the next position report copies graphicValid back into it.
   bool graphicAvailable;
   bool spotShown;
   uint32_t remoteCount;
   uint32_t graphicCount;
   bool localActive;
   bool remoteActive;
   QELCursorPositionType type;
   int32_t lastLoggedType;   /* -1 before the first */
   uint64_t lastGraphicUS;
   uint64_t lastRelativeUS;
   uint64_t dndAttemptUS;
   // Motion may release the grab only once this is set. A grab that itself came from motion starts
   // with it clear, and it is set when an absolute position lands in a window or relative motion
   // arrives.
   bool ungrabArmed;
   bool lastWasAbsolute;
   // Set from posting the ungrab until the request has returned. Meanwhile no second ungrab is
   // posted, and NotifyGrab reports success without touching the grab state.
   bool motionUngrabPending;
   bool dndUngrabAllowed;
   bool grabEventSeen;
   bool mappedTracking;
   bool buttonsHeld;
   bool keysHeld;
   bool listenersEnabled;
   bool powered;
   bool publishPending;
   // The last state sent or scheduled, not necessarily delivered yet. Publish compares against it
   // to drop repeats, and its position is reused when no source has one.
   SWBCursorState published;
   QELPollOwner publishOwner;
   QELPollOwner publishNowOwner;
   QELPollOwner ungrabOwner;
};

CursorPos cp;

inline void
Lock(void)
{
   MXUser_AcquireExclLock(qelLocks.qelCursorPosLock);
}

inline void
Unlock(void)
{
   MXUser_ReleaseExclLock(qelLocks.qelCursorPosLock);
}

// Clears the evidence for the other two sources. With both counters at 0 and localActive set,
// which the callers do right after, CurrentType yields LOCAL.
void
LocalReset(void)
{
   cp.remoteCount = 0;
   cp.graphicCount = 0;
   cp.type = CURSOR_POSITION_NONE;
}

void
CountRemote(void)
{
   cp.type = CURSOR_POSITION_NONE;
   // Six remote events leave things as they are; the seventh makes the count 7 > 6 and starts
   // wiping the graphic count. While a window is grabbed, localActive survives this.
   if (++cp.remoteCount > kLeadCount) {
      cp.graphicCount = 0;
      if (cp.grabWindow < 0) {
         cp.localActive = false;
      }
   }
}

void
CountGraphic(void)
{
   cp.type = CURSOR_POSITION_NONE;
   // Leaves remoteCount alone, so the two sources can take turns: with remote leading, the seventh
   // graphic event turns the type to GRAPHIC, and the next remote event zeroes graphicCount and
   // turns it back to REMOTE.
   if (++cp.graphicCount > kLeadCount && cp.grabWindow < 0) {
      cp.localActive = false;
   }
}

const char *
TypeLine(QELCursorPositionType t)
{
   switch (t) {
   case CURSOR_POSITION_LOCAL:
      return "QELCursorPosition: Type: CURSOR_POSITION_LOCAL\n";
   case CURSOR_POSITION_REMOTE:
      return "QELCursorPosition: Type: CURSOR_POSITION_REMOTE\n";
   case CURSOR_POSITION_GRAPHIC:
      return "QELCursorPosition: Type: CURSOR_POSITION_GRAPHIC\n";
   default:
      return "QELCursorPosition: Type: CURSOR_POSITION_NONE.\n";
   }
}

/* The current type; cursor-position lock held. */
QELCursorPositionType
CurrentType(void)
{
   // Only changes to the counters, the active flags or availability can alter the answer, so code
   // that changes them resets type to NONE to force a new computation.
   if (cp.type != CURSOR_POSITION_NONE) {
      return cp.type;
   }
   QELCursorPositionType t;
   // Local wins while neither other source has passed kLeadCount. For example, localActive with
   // remoteCount 3 and graphicCount 7 gives GRAPHIC if a graphic position is available, otherwise
   // NONE.
   if (cp.localActive && cp.remoteCount <= kLeadCount) {
      if (cp.graphicCount <= kLeadCount) {
         t = CURSOR_POSITION_LOCAL;
      } else {
         t = cp.graphicAvailable ? CURSOR_POSITION_GRAPHIC : CURSOR_POSITION_NONE;
      }
   } else if (cp.remoteActive && cp.graphicCount <= kLeadCount) {
      t = CURSOR_POSITION_REMOTE;
   } else {
      t = cp.graphicAvailable ? CURSOR_POSITION_GRAPHIC : CURSOR_POSITION_NONE;
   }
   // A NONE result is worked out again on every call, so the comparison keeps the log to one line
   // per change of type.
   if ((int32_t)t != cp.lastLoggedType) {
      Log_Info("%s", TypeLine(t));
      cp.lastLoggedType = (int32_t)t;
   }
   /* NONE is never cached: it is the mark for "compute again". */
   cp.type = t;
   return t;
}

/* The point and screen id the type stands for (remote or graphic). */
bool
StoredPoint(QELCursorPositionType t, Point *point, int32_t *screen)
{
   if (t == CURSOR_POSITION_REMOTE) {
      *point = cp.remotePoint;
      *screen = cp.remoteScreen;
      return true;
   }
   if (t == CURSOR_POSITION_GRAPHIC) {
      *point = cp.graphicPoint;
      *screen = cp.graphicScreen;
      return true;
   }
   // LOCAL and NONE have no stored point here; the outputs stay unwritten, and callers deal with
   // LOCAL before calling.
   return false;
}

bool
GuestDesktopPoint(Point *out)
{
   QELCursorPositionType t = CurrentType();
   if (t == CURSOR_POSITION_LOCAL) {
      *out = cp.localDesktop;
      return true;
   }
   Point p;
   int32_t screen;
   if (!StoredPoint(t, &p, &screen)) {
      return false;
   }
   // A negative screen marks a point that is already in desktop coordinates; anything else is
   // relative to that screen and needs its record for the conversion.
   if (screen < 0) {
      *out = p;
      return true;
   }
   SWBScreen s;
   if (!SWB_GetScreenInfo((uint32_t)screen, &s)) {
      return false;
   }
   SWBScreen_ToDesktopPoint(&s, &p, out);
   return true;
}

bool
ScreenPoint(Point *out, int32_t *outScreen)
{
   QELCursorPositionType t = CurrentType();
   if (t == CURSOR_POSITION_LOCAL) {
      SWBScreen s;
      // The local position is kept in desktop coordinates, so its screen is looked up at each call
      // and a changed screen layout is taken into account.
      if (!SWB_FindScreenAtPoint(&cp.localDesktop, true, out, &s)) {
         return false;
      }
      *outScreen = (int32_t)s.id;
      return true;
   }
   return StoredPoint(t, out, outScreen);
}

bool
WindowPoint(int32_t *outWindow, Point *out)
{
   QELCursorPositionType t = CurrentType();
   if (cp.grabWindow < 0) {
      return false;
   }
   if (t == CURSOR_POSITION_LOCAL) {
      // The lookup starts from the grabbed window but may answer with another one, so the caller
      // must use the returned window together with the point.
      uint32_t window = (uint32_t)cp.grabWindow;
      if (!SWB_FindWindowAtHostPoint(&cp.localHost, &window, out, NULL)) {
         return false;
      }
      *outWindow = (int32_t)window;
      return true;
   }
   Point p;
   int32_t screen;
   if (!StoredPoint(t, &p, &screen) ||
       !SWB_GuestToWindowPoint(screen, &p, (uint32_t)cp.grabWindow, NULL, out)) {
      return false;
   }
   *outWindow = cp.grabWindow;
   return true;
}

bool
HostPoint(Point *out)
{
   QELCursorPositionType t = CurrentType();
   if (t == CURSOR_POSITION_LOCAL) {
      *out = cp.localHost;
      return true;
   }
   int32_t window;
   Point wp;
   // A remote or graphic position reaches host coordinates only by way of the grabbed window, so
   // without a grab this fails for them, while a local position is still returned.
   return WindowPoint(&window, &wp) && SWB_WindowToHostPoint((uint32_t)window, &wp, out);
}

/* Stores a local host point and, through the window under it, the desktop point. */
void
SetLocalPosition(const Point *host)
{
   // The host point is stored even when no window is found; localDesktop then keeps its previous
   // value, so the guest position stays at the last place inside a window.
   cp.localHost = *host;
   if (cp.grabWindow < 0) {
      return;
   }
   uint32_t window = (uint32_t)cp.grabWindow;
   Point wp;
   if (SWB_FindWindowAtHostPoint(host, &window, &wp, NULL)) {
      cp.grabWindow = (int32_t)window;
      Point desktop;
      if (SWB_WindowToDesktopPoint(window, &wp, &desktop)) {
         cp.localDesktop = desktop;
      }
   }
}

bool
CurrentVisible(void)
{
   // The spot counts only in absolute mode, so a change of mouse mode can change visibility
   // without any new report; QELCursorPosition_Recompute covers that case.
   return cp.graphicValid || (cp.spotShown && QELGamingMouse_IsAbsolute());
}

/* The state to hand to the SWB cursor; false when there is none. */
bool
CurrentCursorState(SWBCursorState *out)
{
   Point p;
   int32_t screen;
   if (!ScreenPoint(&p, &screen)) {
      return false;
   }
   // Only these four fields are written, which is why the callers zero the structure first.
   out->visible = CurrentVisible() ? 1 : 0;
   out->x = p.x;
   out->y = p.y;
   out->screenId = screen;
   return true;
}

void
PublishCallback(uint32_t slot)
{
   (void)slot;
   // The QEL lock is taken before the cursor-position lock and held through SWBCursor_SetState,
   // while the cursor-position lock is released before that call.
   QELLock_Acquire();
   Lock();
   cp.publishPending = false;
   SWBCursorState st;
   memset(&st, 0, sizeof st);
   // The state is computed afresh instead of being carried from Publish, so several moves within
   // one delay result in a single update with the newest position.
   bool have = CurrentCursorState(&st);
   bool none = CurrentType() == CURSOR_POSITION_NONE;
   if (!have) {
      st = cp.published;
      st.visible = CurrentVisible() ? 1 : 0;
   }
   Unlock();
   // If a source leads but its point cannot be placed on a screen, nothing is sent. Only when no
   // source is left does the last position go out with the current visibility.
   if (have || none) {
      SWBCursor_SetState(&st);
   }
   QELLock_Release();
}

bool
PostOnce(QELPollOwner *owner, QELPollCallback fn, int64_t delayUS)
{
   uint8_t expected = 0;
   // The swap from 0 to 1 lets just one caller post for this owner; others see 1 and report
   // success, because the callback reads current state when it runs.
   if (!std::atomic_ref<uint8_t>(owner->posted).compare_exchange_strong(expected, 1)) {
      return true;   /* already on its way */
   }
   if (!QELPoll_PostCallback(owner, fn, delayUS)) {
      // Without putting the flag back to 0, a failed post would make later calls believe a
      // callback was on its way.
      std::atomic_ref<uint8_t>(owner->posted).exchange(0);
      return false;
   }
   return true;
}

/* Cursor-position lock held. */
void
Publish(void)
{
   SWBCursorState st;
   memset(&st, 0, sizeof st);
   if (!CurrentCursorState(&st)) {
      /*
       * No position: only a change of visibility with no source left at
       * all goes out (at the last place), so a cursor the server stopped
       * reporting does not stay shown.
       */
      if (CurrentType() != CURSOR_POSITION_NONE) {
         return;
      }
      st = cp.published;
      st.visible = CurrentVisible() ? 1 : 0;
   }
   const SWBCursorState &last = cp.published;
   if (st.visible == last.visible && st.x == last.x && st.y == last.y &&
       st.screenId == last.screenId) {
      return;
   }
   bool visibilityChanged = st.visible != last.visible;
   // Recorded before delivery, so an identical state that arrives while the callback is still
   // waiting is dropped by the comparison above.
   cp.published = st;
   /*
    * The poll slots cannot be withdrawn: a change of visibility goes out
    * through an immediate slot of its own, and the delayed one, when it
    * fires later, only publishes the same state again.
    */
   if (visibilityChanged) {
      cp.publishPending = true;
      PostOnce(&cp.publishNowOwner, PublishCallback, 0);
      return;
   }
   // A callback is already due and will read the newest position itself, so updating published is
   // enough.
   if (cp.publishPending) {
      return;
   }
   cp.publishPending = true;
   // Moves are gathered for 1000 us. If x goes 10, 11, 12 within that time, one callback runs and
   // sends 12. On failure the pending mark is cleared so that the next move tries again.
   if (!PostOnce(&cp.publishOwner, PublishCallback, 1000)) {
      cp.publishPending = false;
   }
}

void
MotionUngrabCallback(uint32_t slot)
{
   (void)slot;
   QELLock_Acquire();
   Lock();
   // The button state is read once, so that the ungrab request and the later drag upcalls agree
   // even if a button changes in between. The lock is not held across either of them.
   bool buttons = cp.buttonsHeld;
   Unlock();
   QELGrab_RequestUngrab(qelGlobals.config.qel_hardDnDUngrab && buttons);
   Lock();
   // Cleared only after the request has returned, so a grab notification arriving during the
   // ungrab does not set up a new grab window.
   cp.motionUngrabPending = false;
   Unlock();
   if (buttons) {
      if (qelInputUpcalls.vmdbOnGHDnDUngrab != nullptr) {
         qelInputUpcalls.vmdbOnGHDnDUngrab();
      }
      if (qelInputUpcalls.postGHDnDUngrab != nullptr) {
         qelInputUpcalls.postGHDnDUngrab();
      }
   }
   QELLock_Release();
}

void
PostMotionUngrab(void)
{
   if (cp.motionUngrabPending) {
      return;
   }
   cp.motionUngrabPending = true;
   // Only the callback clears motionUngrabPending, so a lost post would block later motion ungrabs
   // and grabs; hence the hard check.
   VERIFY(PostOnce(&cp.ungrabOwner, MotionUngrabCallback, 0));
}

/* Whether leaving (or moving within) the window releases the grab. */
bool
MotionUngrabCheck(uint32_t lookupFlags, const Point *host, bool absolute, int32_t window,
                  const Point *windowPoint)
{
   (void)host;
   (void)windowPoint;
   // Comes ahead of the preferences and the armed check: a lookup that did not set this bit,
   // including flags still at 0, counts as having left.
   if (!(lookupFlags & SWB_HOSTPOINT_VISITED)) {
      return true;
   }
   const QELConfigBlock &c = qelGlobals.config;
   // Each of these vetoes the release by itself: the guest lacks absolute input, the user turned
   // motion ungrab off, relative motion is not configured for it, the pointer is constrained, or
   // the grab is not armed yet.
   if (!QELInputGuestSupportsAbsolute() || !qelGlobals.grabPrefs.motionUngrab ||
       (!absolute && !c.qel_allowRelativeMotionUngrab) || QELGamingMouse_IsConstrained() ||
       !cp.ungrabArmed) {
      return false;
   }
   // From here one reason is enough: the pointer is in none of the windows, another window covers
   // it, an absolute drag has an exact hit, or the point lies in an ungrab region.
   bool reason = !(lookupFlags & SWB_HOSTPOINT_IN_ANY);
   if (!reason && qelGlobals.grabPrefs.ungrabIfObscured && window >= 0 &&
       QELX_PointerOverWindow((uint32_t)window)) {
      reason = true;
   }
   if (!reason && absolute && cp.buttonsHeld && (lookupFlags & SWB_HOSTPOINT_EXACT)) {
      reason = true;
   }
   if (!reason && window >= 0 && windowPoint != NULL &&
       SWB_IsPointInUngrabRegion((uint32_t)window, windowPoint)) {
      reason = true;
   }
   if (!reason) {
      return false;
   }
   if (!cp.buttonsHeld || c.qel_allowButtonDownMotionUngrab) {
      return true;
   }
   /* A drag leaving the window: the user interface decides. */
   if (!cp.dndUngrabAllowed && cp.dndAttemptUS == 0) {
      Point guest;
      GuestDesktopPoint(&guest);
      cp.dndAttemptUS = QEL_NowUS();
      if (qelInputUpcalls.vmdbSetAttemptDnDUngrab != nullptr) {
         qelInputUpcalls.vmdbSetAttemptDnDUngrab(guest.x, guest.y);
      }
      if (qelInputUpcalls.postGHDnDUngrabAttempt != nullptr) {
         qelInputUpcalls.postGHDnDUngrabAttempt((uint32_t)guest.x, (uint32_t)guest.y);
      }
   }
   // False while the reply is outstanding, so the grab holds; once allowed, a later motion event
   // that still has a reason passes here.
   return cp.dndUngrabAllowed;
}

bool
HasPosition(const QELInputState *state)
{
   return state->absolute != 0;
}

/* Tracks one position of a state (or of a touch point); cursor-position lock held. */
void
TrackPosition(QELInputState *state, uint32_t flags, int32_t *x, int32_t *y, bool touch,
              bool primary)
{
   // Remote positions are stored with their target as the screen and the state itself stays
   // unchanged. They never release the grab, since that check belongs to local input.
   if (!(state->flags & QEL_STATE_LOCAL)) {
      if (HasPosition(state)) {
         cp.remotePoint = Point{ *x, *y };
         cp.remoteScreen = state->target;
         cp.remoteValid = true;
         CountRemote();
         // CountRemote runs first, so the seventh absolute event already makes the remote source
         // active.
         if (cp.remoteCount > kLeadCount) {
            cp.remoteActive = true;
         }
      } else if (cp.remoteCount > kLeadCount) {
         // A leading remote source has switched to relative motion. Its last absolute point no
         // longer tells where the cursor is, so the choice falls to the server's report, or to
         // NONE.
         cp.remoteActive = false;
         cp.localActive = false;
         cp.type = CURSOR_POSITION_NONE;
      }
      return;
   }
   (void)flags;
   // With several fingers down only the primary contact moves the tracked pointer and may release
   // the grab; the other contacts are merely converted to window coordinates.
   bool followsPointer = !touch || primary;
   if (HasPosition(state)) {
      Point host = { *x, *y };
      if (followsPointer) {
         SetLocalPosition(&host);
      }
      // A grab event updates the stored position but does not by itself make the local pointer the
      // leading source.
      if (!(state->flags & QEL_STATE_GRAB_EVENT)) {
         LocalReset();
         cp.localActive = true;
      }
      uint32_t window = cp.grabWindow >= 0 ? (uint32_t)cp.grabWindow : 0;
      uint32_t lookup = 0;
      Point wp = { 0, 0 };
      bool found = cp.grabWindow >= 0 && SWB_FindWindowAtHostPoint(&host, &window, &wp, &lookup);
      if (found) {
         // From here on the point is relative to this window, which is what the coordinate
         // converter stage expects of a state without QEL_STATE_SCREEN_COORDS.
         state->target = (int32_t)window;
         *x = wp.x;
         *y = wp.y;
      }
      // A grab taken by motion becomes releasable only now, after the pointer has been seen inside
      // a window; otherwise it could be undone at once at the edge.
      if (lookup & SWB_HOSTPOINT_IN_ANY) {
         cp.ungrabArmed = true;
      }
      if (followsPointer &&
          MotionUngrabCheck(lookup, &host, true, found ? (int32_t)window : -1, found ? &wp : NULL)) {
         PostMotionUngrab();
      }
      cp.lastWasAbsolute = true;
      return;
   }
   /* Relative motion. */
   cp.ungrabArmed = true;
   // In relative mode neither local nor remote points describe the cursor. Clearing both before
   // HostPoint makes it start from the server's reported position.
   cp.localActive = false;
   cp.remoteActive = false;
   cp.type = CURSOR_POSITION_NONE;
   cp.lastRelativeUS = QEL_NowUS();
   Point host = { 0, 0 };
   HostPoint(&host);
   // Projects where the host pointer would be: a cursor at host (500, 300) with motion (-20, 5) is
   // checked at (480, 305). The deltas in the state itself are not changed.
   host.x += *x;
   host.y += *y;
   uint32_t window = cp.grabWindow >= 0 ? (uint32_t)cp.grabWindow : 0;
   uint32_t lookup = 0;
   Point wp = { 0, 0 };
   bool found = cp.grabWindow >= 0 && SWB_FindWindowAtHostPoint(&host, &window, &wp, &lookup);
   if (MotionUngrabCheck(lookup, &host, false, found ? (int32_t)window : -1, found ? &wp : NULL) &&
       cp.mappedTracking) {
      // The projected point becomes the local position before the ungrab is posted, so the cursor
      // continues from where it left the window.
      SetLocalPosition(&host);
      LocalReset();
      cp.localActive = true;
      PostMotionUngrab();
   }
   cp.lastWasAbsolute = false;
}

bool
StateHasLocalButton(QELInputState *state)
{
   QELInputStateIter it;
   QELInputState_IterInit(state, &it);
   for (QELInputKey *k; (k = QELInputState_IterNext(&it)) != NULL;) {
      // Buttons held by a remote source are passed over, so they do not make local motion count as
      // a drag.
      if (QELInput_IsButton(k->usage) && k->value != 0 && (k->flags & QEL_KEY_LOCAL)) {
         return true;
      }
   }
   return false;
}

void QELCursorPosition_OnWindowEvent(const SWBWindowRecord *window, uint32_t flags);
void QELCursorPosition_OnScreenEvent(const SWBScreen *screen, uint32_t flags);

} // namespace


/* ---- lifecycle ---- */

void
QELCursorPosition_PowerOn(void)
{
   Lock();
   // Wipes everything, including the poll owners and mappedTracking; the fields whose empty value
   // is not zero follow.
   memset(&cp, 0, sizeof cp);
   cp.grabWindow = -1;
   cp.remoteScreen = -1;
   cp.graphicScreen = -1;
   cp.type = CURSOR_POSITION_NONE;
   cp.lastLoggedType = -1;
   cp.published.screenId = -1;
   cp.listenersEnabled = true;
   cp.powered = true;
   Unlock();
   /* Screens and windows already defined need nothing of a fresh state. */
   SWBWindow_SetListener(SWB_WINDOW_LISTENER_CURSOR_POS, QELCursorPosition_OnWindowEvent);
   SWBScreen_SetListener(SWB_SCREEN_LISTENER_CURSOR_POS, QELCursorPosition_OnScreenEvent);
}


void
QELCursorPosition_PowerOff(void)
{
   bool hadGrab;
   Lock();
   hadGrab = cp.powered && cp.grabWindow >= 0;
   if (hadGrab) {
      /* Every window goes away with the power, the grabbed one too. */
      Log_Info("QELCursorPosition: Destroying the current grab window\n");
      cp.grabWindow = -1;
   }
   // Cleared under the lock before the listeners are removed, so an event already being delivered
   // finds it false and changes nothing.
   cp.listenersEnabled = false;
   cp.powered = false;
   Unlock();
   SWBWindow_SetListener(SWB_WINDOW_LISTENER_CURSOR_POS, NULL);
   SWBScreen_SetListener(SWB_SCREEN_LISTENER_CURSOR_POS, NULL);
   // Done with the lock released, as in the window listener, and only if this call dropped a grab.
   if (hadGrab) {
      QELGrab_Reset();
   }
}


/* ---- server reports ---- */

void
QELCursorPosition_SetGuestPosition(const Point *point, int32_t screen)
{
   Lock();
   // A repeat of the same position refreshes the time stamp used by IsLocal but does not count
   // toward the server taking the lead.
   bool changed = cp.graphicPoint.x != point->x || cp.graphicPoint.y != point->y ||
                  cp.graphicScreen != screen;
   cp.graphicPoint = *point;
   cp.graphicScreen = screen;
   cp.graphicAvailable = cp.graphicValid;
   cp.lastGraphicUS = QEL_NowUS();
   if (changed && cp.graphicValid) {
      CountGraphic();
   }
   Publish();
   Unlock();
}


void
QELCursorPosition_SetGuestPositionValid(bool valid)
{
   Lock();
   // Only the change from invalid to valid counts as an event; repeated valid reports add nothing.
   if (valid && !cp.graphicValid) {
      CountGraphic();
   }
   cp.graphicValid = valid;
   cp.graphicAvailable = valid;
   cp.type = CURSOR_POSITION_NONE;
   Publish();
   Unlock();
}


void
QELCursorPosition_SetGuestCursorHidden(bool spotShown)
{
   Lock();
   cp.spotShown = spotShown;
   Publish();
   Unlock();
}


void
QELCursorPosition_EnableMappedTracking(void)
{
   Lock();
   // Lets relative motion that leaves the window release the grab; see TrackPosition. It stays on
   // until the next power-on clears it.
   cp.mappedTracking = true;
   Unlock();
}


/* ---- grab ---- */

bool
QELCursorPosition_NotifyGrab(uint32_t window, const Point *windowPoint, bool motionGrab)
{
   Lock();
   // The ungrab under way takes precedence. True is returned so that the caller does not treat
   // this as a failed mapping.
   if (cp.motionUngrabPending) {
      Unlock();
      return true;
   }
   Point host;
   if (!SWB_WindowToHostPoint(window, windowPoint, &host)) {
      Log_Info("QELCursorPosition: Failed to map grab point to host global coordinates\n");
      Unlock();
      return false;
   }
   cp.grabWindow = (int32_t)window;
   if (QELGamingMouse_IsAbsolute()) {
      SetLocalPosition(&host);
      LocalReset();
      cp.localActive = true;
   } else {
      uint64_t now = QEL_NowUS();
      // Equal stamps make IsLocal true at first, since the difference is 0. A report 12000 us
      // later exceeds kLocalWindowUS and ends that, unless new relative motion has come in.
      cp.lastGraphicUS = now;
      cp.lastRelativeUS = now;
      SetLocalPosition(&host);
   }
   cp.ungrabArmed = !motionGrab;
   Publish();
   Unlock();
   return true;
}


void
QELCursorPosition_ResetGrabWindow(void)
{
   Lock();
   cp.grabWindow = -1;
   cp.type = CURSOR_POSITION_NONE;
   Unlock();
}


void
QELCursorPosition_AllowDnDUngrab(bool flag)
{
   Lock();
   cp.dndUngrabAllowed = flag;
   // Ends the outstanding question, so a drag that was refused can ask again.
   cp.dndAttemptUS = 0;
   Unlock();
}


/* ---- queries ---- */

int32_t
QELCursorPosition_GetGrabWindow(void)
{
   Lock();
   int32_t w = cp.grabWindow;
   Unlock();
   return w;
}


bool
QELCursorPosition_GetGuestPosition(Point *out)
{
   Lock();
   bool ok = GuestDesktopPoint(out);
   Unlock();
   return ok;
}


bool
QELCursorPosition_GetWindowPoint(int32_t *outWindow, Point *outPoint)
{
   Lock();
   bool ok = WindowPoint(outWindow, outPoint);
   Unlock();
   return ok;
}


bool
QELCursorPosition_IsLocal(void)
{
   Lock();
   // In relative mode the type is not LOCAL, yet a report soon after local motion is most likely
   // its echo: motion at 50000 us and a report at 58000 us differ by 8000 and count as local.
   bool local = CurrentType() == CURSOR_POSITION_LOCAL ||
                (cp.lastGraphicUS >= cp.lastRelativeUS && cp.lastRelativeUS != 0 &&
                 cp.lastGraphicUS - cp.lastRelativeUS < kLocalWindowUS);
   Unlock();
   return local;
}


QELCursorPositionType
QELCursorPosition_GetType(void)
{
   Lock();
   QELCursorPositionType t = CurrentType();
   Unlock();
   return t;
}


bool
QELCursorPosition_ShouldConfinePointer(bool buttonsHeld)
{
   const QELConfigBlock &c = qelGlobals.config;
   Lock();
   // The pointer may roam only if leaving could release the grab. A held button or key therefore
   // confines it, unless the configuration or, for buttons, an allowed drag permits the release.
   bool free = qelGlobals.grabPrefs.motionUngrab && QELGamingMouse_IsAbsolute() &&
               (cp.dndUngrabAllowed || c.qel_allowButtonDownMotionUngrab || !buttonsHeld) &&
               (!cp.keysHeld || c.qel_allowKeyDownMotionUngrab) && !QELGamingMouse_IsConstrained();
   Unlock();
   return !free;
}


void
QELCursorPosition_Recompute(void)
{
   Lock();
   cp.type = CURSOR_POSITION_NONE;
   Publish();
   Unlock();
}


/* ---- listeners ---- */

namespace {

void
QELCursorPosition_OnWindowEvent(const SWBWindowRecord *window, uint32_t flags)
{
   bool reset = false;
   Lock();
   if (!cp.listenersEnabled) {
      Unlock();
      return;
   }
   // The window can move away under a pointer at rest, so the leave check is repeated here with
   // the mode of the last motion.
   if ((flags & kWindowMoved) && cp.grabWindow >= 0) {
      Point host;
      if (HostPoint(&host)) {
         uint32_t w = (uint32_t)cp.grabWindow;
         uint32_t lookup = 0;
         Point wp = { 0, 0 };
         bool found = SWB_FindWindowAtHostPoint(&host, &w, &wp, &lookup);
         if (MotionUngrabCheck(lookup, &host, cp.lastWasAbsolute, found ? (int32_t)w : -1,
                               found ? &wp : NULL)) {
            PostMotionUngrab();
         }
      }
   }
   if ((flags & SWB_WINDOW_EVENT_DESTROYED) && cp.grabWindow == (int32_t)window->def.id) {
      Log_Info("QELCursorPosition: Destroying the current grab window\n");
      cp.grabWindow = -1;
      cp.type = CURSOR_POSITION_NONE;
      reset = true;
   }
   Unlock();
   if (reset) {
      // Called after Unlock, because the lock is not to be held while the grab code runs.
      QELGrab_Reset();
   }
}


void
QELCursorPosition_OnScreenEvent(const SWBScreen *screen, uint32_t flags)
{
   (void)screen;
   if (!(flags & kScreenChangedFlags)) {
      return;
   }
   // Follows the order stated at the top: input lock first, then the cursor-position lock.
   MXUser_AcquireExclLock(qelLocks.qelInputLock);
   Lock();
   if (cp.listenersEnabled) {
      // The server's point referred to the old layout. It has to be reported again, and to pass
      // the lead count from zero, before it can displace a local or active remote source.
      cp.graphicCount = 0;
      cp.graphicAvailable = false;
      cp.type = CURSOR_POSITION_NONE;
   }
   Unlock();
   MXUser_ReleaseExclLock(qelLocks.qelInputLock);
}

} // namespace


/* ---- stage 2 ---- */

bool
QELCursorPositionStage(QELInputState *state)
{
   Lock();
   if (state->flags & QEL_STATE_RELEASE_ALL) {
      cp.grabEventSeen = false;
   }
   if (state->kind == QEL_INPUT_KEYBOARD) {
      // Kept for QELCursorPosition_ShouldConfinePointer; keyboard states are otherwise left alone
      // here.
      cp.keysHeld = QELInputState_HasLocalKey(state);
   } else if (state->kind == QEL_INPUT_POINTER) {
      if ((state->flags & QEL_STATE_GRAB_EVENT) && (state->flags & QEL_STATE_NOTRACK)) {
         cp.grabEventSeen = true;
         /* A new grab: a drag may ask the user interface again. */
         cp.dndAttemptUS = 0;
      }
      // Updated before tracking, because MotionUngrabCheck uses it to tell a drag from plain
      // motion in this same state.
      cp.buttonsHeld = StateHasLocalButton(state);
      if ((state->flags & QEL_STATE_LOCAL) && cp.grabWindow < 0) {
         /* Local pointer input reaches the guest only while a window holds the grab. */
         if (!cp.grabEventSeen) {
            // The state is emptied but the stage still returns true. After a tracked grab event
            // was seen, states pass until a release-all clears the mark.
            QELInputState_Reset(state);
         }
      } else if (!(state->flags & QEL_STATE_NOTRACK)) {
         if ((state->flags & QEL_STATE_TOUCH) && state->touchCount > 0) {
            for (int32_t i = 0; i < state->touchCount; i++) {
               QELInputTouch *t = &state->touches[i];
               TrackPosition(state, t->flags, &t->x, &t->y, true, (t->flags & QEL_KEY_PRIMARY) != 0);
            }
         } else {
            TrackPosition(state, state->flags, &state->x, &state->y, false, true);
         }
      }
   }
   // Runs once per state after all touch points, so intermediate points are not published.
   Publish();
   Unlock();
   return true;
}
