/*
 * qelGamingMouse.cpp --
 *
 *    The mouse-mode policy: whether the guest gets absolute positions or
 *    relative motion, and whether the host pointer is constrained. The
 *    decision follows the policy (configuration first, else the UI's
 *    choice), the server's capabilities and hint, and the configuration;
 *    the result is applied on the qel thread through a poll slot.
 *
 *    State is guarded by the input lock; the current mode is read without.
 *
 *    Cursor-visibility tracking (nothing else reads it):
 *       2 -> 3   the guest cursor is visible
 *       3 -> 4   not visible, and its screen carries flag 0x4 or no local button is held
 *       4 -> 3   visible
 *       4 -> 5   not visible, no touch, and more than 500000 us in state 4
 *       5 -> 3   visible, or the last pointer state had touch
 */
#include <atomic>
#include <string.h>

#include "log.h"
#include "poll.h"
#include "qel.h"
#include "qelInputInt.h"
#include "qelLock.h"
#include "qelPoll.h"
#include "qelRole.h"
#include "swb.h"
#include "vm_assert.h"

namespace {

// The index found in this table is stored as the policy value, so the order must match the
// QEL_GAMING_MOUSE_ constants and the length the loop in PowerOn.
constexpr const char *kPolicyNames[] = { "dynamic", "gaming", "absolute", "absgaming",
                                         "relative" };
constexpr int64_t kTrackingWaitUS = 500000;

struct QELMouseMode {
   bool absolute;
   bool constrained;
};

struct {
   bool powered;
   uint32_t policy;
   // Policy named in the configuration, or QEL_GAMING_MOUSE_NONE. When set, it overrides whatever
   // SetPolicy is given.
   uint32_t configured;
   bool hintAbsolute;
   bool hintConstrained;
   bool absoluteAllowed;
   bool relativeAvailable;
   bool forcedRelativeAvailable;
   bool modeAbsolute;
   bool modeConstrained;
   // Capabilities last queued for the upcall, in order: absolute allowed, relative available,
   // forced relative available.
   bool published[3];
   bool publishNeeded;
   bool cursorVisible;
   int32_t cursorScreen;
   uint32_t cursorScreenFlags;
   bool localButtons;
   bool lastTouch;
   int32_t tracking;
   uint64_t enteredFourUS;
   QELPollOwner applyOwner;
} gm;

QELMouseMode
QELGamingMouseDesired(void)
{
   const QELConfigBlock *c = &qelGlobals.config;
   bool a = true;
   bool cons = false;
   // Whether the capability fallback below applies. It is skipped when forced relative is both
   // allowed and available, and for the absolute policy, which follows absoluteAllowed directly.
   bool common = true;
   switch (gm.policy) {
   case QEL_GAMING_MOUSE_DYNAMIC:
      a = gm.hintAbsolute;
      cons = gm.hintConstrained;
      break;
   case QEL_GAMING_MOUSE_GAMING:
      a = false;
      cons = true;
      common = !(c->qel_gamingMouse_allowForcedRel && gm.forcedRelativeAvailable);
      break;
   case QEL_GAMING_MOUSE_ABSOLUTE:
      a = gm.absoluteAllowed;
      cons = false;
      common = false;
      break;
   case QEL_GAMING_MOUSE_ABSGAMING:
      a = true;
      cons = true;
      break;
   case QEL_GAMING_MOUSE_RELATIVE:
      a = false;
      cons = false;
      common = !(c->qel_gamingMouse_allowForcedRel && gm.forcedRelativeAvailable);
      break;
   default:
      NOT_REACHED();
   }
   if (common) {
      // The order decides when neither mode is available: a relative wish first becomes absolute
      // here, then the next test turns it back, so relative is the final answer. The constrained
      // flag is not affected.
      if (!a && !gm.relativeAvailable) {
         a = true;
      }
      if (a && !gm.absoluteAllowed) {
         a = false;
      }
   }
   return { a, cons };
}

void
QELGamingMouseEnter(int32_t state)
{
   gm.tracking = state;
   Log_Info("QELGamingMouse: Entering state %d\n", state);
}

void QELGamingMouseReevaluate(void *clientData);

void
QELGamingMouseTrack(void)
{
   switch (gm.tracking) {
   case 2:
      if (gm.cursorVisible) {
         QELGamingMouseEnter(3);
      }
      break;
   case 3:
      if (!gm.cursorVisible && ((gm.cursorScreenFlags & 0x4) || !gm.localButtons)) {
         QELGamingMouseEnter(4);
         gm.enteredFourUS = QEL_NowUS();
         // Leaving state 4 by time needs an evaluation even if no input arrives. The extra
         // microsecond is there because the test is strictly greater than 500000.
         Poll_AddCallback(POLL_CS_MAIN, 0x22, QELGamingMouseReevaluate, NULL,
                          PollEventRealTime, kTrackingWaitUS + 1, NULL);
      }
      break;
   case 4:
      if (gm.cursorVisible) {
         QELGamingMouseEnter(3);
      } else if (!gm.lastTouch &&
                 (int64_t)(QEL_NowUS() - gm.enteredFourUS) > kTrackingWaitUS) {
         QELGamingMouseEnter(5);
      }
      break;
   case 5:
      if (gm.cursorVisible || gm.lastTouch) {
         QELGamingMouseEnter(3);
      }
      break;
   default:
      NOT_REACHED();
   }
}

void QELGamingMouseApply(uint32_t slot);

/* Input lock held. */
void
QELGamingMouseEvaluate(void)
{
   // PowerOn sets powered last, and PowerOff clears it, so outside that span evaluation has no
   // effect.
   if (!gm.powered) {
      return;
   }
   QELGamingMouseTrack();
   bool absoluteAllowed = QELInputGuestSupportsAbsolute() &&
                          qelGlobals.config.qel_allowAbsMouse;
   bool relative = QELInputGuestSupportsRelative(false);
   bool forced = QELInputGuestSupportsRelative(true);
   gm.absoluteAllowed = absoluteAllowed;
   gm.relativeAvailable = relative;
   gm.forcedRelativeAvailable = forced;
   // publishNeeded stays set until Apply consumes it, so a change of capability is sent even when
   // the resulting mode is the same.
   if (gm.published[0] != absoluteAllowed || gm.published[1] != relative ||
       gm.published[2] != forced) {
      gm.publishNeeded = true;
      gm.published[0] = absoluteAllowed;
      gm.published[1] = relative;
      gm.published[2] = forced;
   }
   QELMouseMode want = QELGamingMouseDesired();
   if (want.absolute == gm.modeAbsolute && want.constrained == gm.modeConstrained &&
       !gm.publishNeeded) {
      return;
   }
   // The mode itself is not changed here, only the callback posted. If posting is skipped or
   // fails, the difference remains and the next evaluation tries again.
   if (qelGlobals.poweredOn) {
      uint8_t expected = 0;
      if (std::atomic_ref<uint8_t>(gm.applyOwner.posted).compare_exchange_strong(expected, 1) &&
          !QELPoll_PostCallback(&gm.applyOwner, QELGamingMouseApply, 0)) {
         std::atomic_ref<uint8_t>(gm.applyOwner.posted).exchange(0);
      }
   }
}

void
QELGamingMouseReevaluate(void *clientData)
{
   (void)clientData;
   // The timer arrives without the input lock that the evaluation requires.
   MXUser_AcquireExclLock(qelLocks.qelInputLock);
   QELGamingMouseEvaluate();
   MXUser_ReleaseExclLock(qelLocks.qelInputLock);
}

void
QELGamingMouseApply(uint32_t slot)
{
   (void)slot;
   QELLock_Acquire();
   MXUser_AcquireExclLock(qelLocks.qelInputLock);
   if (!gm.powered) {
      MXUser_ReleaseExclLock(qelLocks.qelInputLock);
      QELLock_Release();
      return;
   }
   // Decided again instead of passed along, since policy, hint or capabilities may have changed
   // after the post. If they changed back, changed is false and no switch takes place.
   QELMouseMode want = QELGamingMouseDesired();
   bool wasAbsolute = gm.modeAbsolute;
   bool changed = want.absolute != gm.modeAbsolute || want.constrained != gm.modeConstrained;
   gm.modeAbsolute = want.absolute;
   gm.modeConstrained = want.constrained;
   bool publish = gm.publishNeeded;
   // Copied under the input lock so that the upcall can run after its release with a consistent
   // set of values.
   bool caps[3] = {gm.published[0], gm.published[1], gm.published[2]};
   bool hintAbsolute = gm.hintAbsolute;
   bool hintConstrained = gm.hintConstrained;
   gm.publishNeeded = false;
   MXUser_ReleaseExclLock(qelLocks.qelInputLock);

   if (publish && qelInputUpcalls.setGamingMouseCaps != nullptr) {
      qelInputUpcalls.setGamingMouseCaps(caps[0], caps[1], caps[2], hintAbsolute, hintConstrained);
   }

   if (changed) {
      Log_Info("QELGamingMouse: switching mouse mode: %s %s\n",
               want.absolute ? "absolute" : "relative",
               want.constrained ? "constrained" : "unconstrained");
      // Going from relative to absolute while grabbed, the host pointer is first put where the
      // guest cursor is; otherwise the first absolute position would make the cursor jump.
      if (!wasAbsolute && want.absolute && QELGrab_IsGrabbed()) {
         int32_t window;
         Point point;
         if (QELCursorPosition_GetWindowPoint(&window, &point)) {
            QELX_WarpPointer((uint32_t)window, &point);
         }
      }
      /* Without a window there is no host pointer of ours to switch. */
      if (SWB_GetWindowCount() > 0) {
         QELMouse_UseAbsoluteMode(want.absolute);
      }
      // Cursor visibility depends on the mode, so it is published again after modeAbsolute has its
      // new value.
      QELCursorPosition_Recompute();
   }
   QELLock_Release();
}

} // namespace


void
QELGamingMouse_PowerOn(void)
{
   memset(&gm, 0, sizeof gm);
   const char *cfg = qelGlobals.config.qel_gamingMouse_policy;
   // Without a usable name in the configuration the absolute policy applies until the UI chooses
   // another, as configured stays NONE.
   gm.policy = QEL_GAMING_MOUSE_ABSOLUTE;
   gm.configured = QEL_GAMING_MOUSE_NONE;
   if (cfg != NULL) {
      bool known = false;
      for (uint32_t i = 0; i < 5; i++) {
         if (strcmp(cfg, kPolicyNames[i]) == 0) {
            gm.policy = gm.configured = i;
            known = true;
         }
      }
      if (!known) {
         Log_Warning("QELGamingMouse: Invalid policy specified in config file.\n");
      }
   }
   gm.hintAbsolute = true;
   gm.hintConstrained = false;
   gm.absoluteAllowed = qelGlobals.config.qel_allowAbsMouse;
   gm.relativeAvailable = true;
   gm.forcedRelativeAvailable = false;
   gm.modeAbsolute = true;
   gm.modeConstrained = false;
   gm.published[0] = true;
   gm.published[1] = true;
   gm.published[2] = false;
   // Forces the first evaluation to report the capabilities, even if they equal the defaults
   // above.
   gm.publishNeeded = true;
   gm.cursorScreen = -1;
   gm.tracking = 2;
   gm.powered = true;
}


void
QELGamingMouse_PowerOff(void)
{
   // The arguments match those of Poll_AddCallback in the tracking code, so the pending timer is
   // the one removed.
   Poll_RemoveCallback(POLL_CS_MAIN, 0x22, QELGamingMouseReevaluate, NULL, PollEventRealTime);
   gm.powered = false;
}


bool
QELGamingMouse_IsAbsolute(void)
{
   // Called with the cursor-position lock held, where taking the input lock would reverse the lock
   // order; hence a single atomic read.
   return std::atomic_ref<bool>(gm.modeAbsolute).load(std::memory_order_relaxed);
}


bool
QELGamingMouse_IsConstrained(void)
{
   return std::atomic_ref<bool>(gm.modeConstrained).load(std::memory_order_relaxed);
}


void
QELGamingMouse_SetPolicy(uint32_t policy)
{
   MXUser_AcquireExclLock(qelLocks.qelInputLock);
   // With "gaming" configured, policy stays 1 whatever the UI passes.
   gm.policy = gm.configured != QEL_GAMING_MOUSE_NONE ? gm.configured : policy;
   QELGamingMouseEvaluate();
   MXUser_ReleaseExclLock(qelLocks.qelInputLock);
}


void
QELGamingMouse_SetHint(bool absolute, bool constrained)
{
   MXUser_AcquireExclLock(qelLocks.qelInputLock);
   // Only the dynamic policy uses the hint for the mode, but it is stored under any policy so that
   // a later switch to dynamic finds it.
   gm.hintAbsolute = absolute;
   gm.hintConstrained = constrained;
   QELGamingMouseEvaluate();
   MXUser_ReleaseExclLock(qelLocks.qelInputLock);
}


void
QELGamingMouse_UpdateCursorState(void)
{
   MXUser_AcquireExclLock(qelLocks.qelInputLock);
   QELGamingMouse_UpdateCursorStateLocked();
   MXUser_ReleaseExclLock(qelLocks.qelInputLock);
}


void
QELGamingMouse_UpdateCursorStateLocked(void)
{
   // The caller holds the input lock. Fetching the guest position below takes the cursor-position
   // lock inside it, which is the permitted order.
   gm.cursorVisible = SWBCursor_IsVisible();
   gm.cursorScreen = -1;
   gm.cursorScreenFlags = 0;
   Point guest, offset;
   SWBScreen screen;
   if (gm.cursorVisible && QELCursorPosition_GetGuestPosition(&guest) &&
       SWB_FindScreenAtPoint(&guest, false, &offset, &screen)) {
      gm.cursorScreen = (int32_t)screen.id;
      gm.cursorScreenFlags = screen.flags;
   }
   QELGamingMouseEvaluate();
}


bool
QELGamingMouseSuppressPosition(QELInputState *state)
{
   // Grab events keep their position here even without absolute support; QELGamingMouseTrackMode
   // removes it when the mode is relative.
   if (state->kind == QEL_INPUT_POINTER && !gm.absoluteAllowed && state->absolute &&
       !(state->flags & QEL_STATE_GRAB_EVENT)) {
      QELInputState_ClearPosition(state);
   }
   return true;
}


bool
QELGamingMouseTrackMode(QELInputState *state)
{
   if (state->kind != QEL_INPUT_POINTER) {
      return true;
   }
   // The button and touch fields are stored before the evaluation, because the tracking step reads
   // both.
   gm.localButtons = QELInputState_HasLocalKey(state);
   if (!gm.modeAbsolute && state->absolute && (state->flags & QEL_STATE_GRAB_EVENT)) {
      QELInputState_ClearPosition(state);
   }
   gm.lastTouch = (state->flags & QEL_STATE_TOUCH) != 0;
   QELGamingMouseEvaluate();
   return true;
}


int32_t
QELGamingMouse_TrackingState(void)
{
   return gm.tracking;
}


uint32_t
QELGamingMouse_Policy(void)
{
   return gm.policy;
}


uint32_t
QELGamingMouse_ConfiguredPolicy(void)
{
   return gm.configured;
}
