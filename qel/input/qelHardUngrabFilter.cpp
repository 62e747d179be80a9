/*
 * qelHardUngrabFilter.cpp --
 *
 *    The stages that deal with modifier keys before the guest sees them:
 *    the quote filter (the next combination goes to the guest untouched
 *    by bindings), the hard-ungrab filter (the hot-key modifiers pressed
 *    alone and let go release the grab), two instances of the
 *    modifier-delay filter (presses of chosen modifiers wait until it is
 *    clear whether they start a binding, or whether the UI eats them) and
 *    the Caps Lock release spacing. Also the modifier-condition match
 *    rule shared with the remapper and the key bindings.
 *
 *    All state is guarded by the input lock; the stages run under it.
 *
 *    Hard-ungrab tracking:
 *       IDLE -> TRACKING     the hot-key modifiers held, last press one of them
 *       TRACKING -> IDLE     any other press, or a noBind key
 *       TRACKING -> IDLE     no hot-key modifier held any more [posts the ungrab]
 *    Quote:
 *       INACTIVE -> ACTIVE   the quote combination
 *       ACTIVE -> INACTIVE   a non-modifier press, or all modifiers up after a key
 */
#include <string.h>

#include "poll.h"
#include "qel.h"
#include "qelInputInt.h"
#include "qelLock.h"
#include "vm_assert.h"

namespace {

// Runs keyboard and pointer states through stages that watch, mark, hold back or delay them. A
// stage returns true to pass the state on; the modifier-delay stage returns false when it has kept
// the keys. The quote stage sets QEL_KEY_NOBIND, which the hard-ungrab and delay stages respect,
// so it has to come before them. The power-on calls clear a stage's state, and the setters then
// arm the stages or choose their keys.
struct {
   bool enabled;
   bool armed;
   bool tracking;
   QELModifierConditions hotkey;
   // Modifiers that must be down for the hot key. Tracking ends with an ungrab when none of them
   // is held any more.
   uint8_t hotkeyMask;
} hardUngrab;

struct {
   bool enabled;
   bool armed;
   QELModifierConditions conditions;
   uint32_t usage;
   bool active;
   // Set by the first press after the quote combination. Until then, letting go of the
   // combination's own modifiers doesn't end the quoting.
   bool keySeen;
   // Modifiers from the last state seen, used for pointer states, which don't carry the keyboard's
   // keys.
   uint8_t heldModifiers;
} quote;

struct QELModDelay {
   bool enabled;
   uint8_t delayable;
   // What happens to a modifier that is pressed and let go alone: true delivers the late press and
   // then the release, false drops it.
   bool releaseFlush;
   QELInputState heldBack;
   // A binding has fired and no other press has come since, so the modifiers still held belong to
   // that binding.
   bool resetPending;
   // Modifiers the guest already has down; these are not delayed again.
   uint8_t delivered;
   // Modifiers cut out of the states until they are let go or a new press ends this.
   uint8_t suppressed;
};

QELModDelay bindingDelay;
QELModDelay eatKeys;

struct {
   bool enabled;
   uint64_t pressTimeUS;
   uint64_t minIntervalUS;
} capsSpacing;

/* Modifiers with local or host that the state holds. */
uint8_t
QELInputLocalModifiers(QELInputState *state, bool skipNoBind)
{
   uint8_t mask = 0;
   QELInputStateIter it;
   QELInputState_IterInit(state, &it);
   for (QELInputKey *k; (k = QELInputState_IterNext(&it)) != NULL;) {
      if ((k->flags & QEL_KEY_LOCAL_OR_HOST) && !(skipNoBind && (k->flags & QEL_KEY_NOBIND))) {
         mask |= QELInput_ModifierBit(k->usage);
      }
   }
   return mask;
}

void
QELHardUngrabCallback(void *clientData)
{
   (void)clientData;
   QELLock_Acquire();
   QELGrab_RequestUngrab(true);
   QELLock_Release();
}

void
QELModDelayEmpty(QELModDelay *f)
{
   QELInputState_Destroy(&f->heldBack);
   QELInputState_Reset(&f->heldBack);
}

void
QELModDelayPowerOn(QELModDelay *f, bool releaseFlush)
{
   // Has to come before the memset, which would otherwise lose the keys still held back.
   QELInputState_Destroy(&f->heldBack);
   memset(f, 0, sizeof *f);
   f->enabled = true;
   f->releaseFlush = releaseFlush;
   QELInputState_Init(&f->heldBack);
}

void
QELModDelayPowerOff(QELModDelay *f)
{
   QELModDelayEmpty(f);
   f->enabled = false;
   f->delayable = 0;
   f->suppressed = 0;
   f->delivered = 0;
}

// A flush can turn one state into a chain, so the whole chain is walked and the last keyboard
// state decides.
void
QELModDelayRecordDelivered(QELModDelay *f, QELInputState *state)
{
   for (QELInputState *s = state; s != NULL; s = s->next) {
      if (s->kind == QEL_INPUT_KEYBOARD) {
         f->delivered = QELInputLocalModifiers(s, false);
      }
   }
}

/* The held-back modifiers go to the guest just before state. */
void
QELModDelayFlush(QELModDelay *f, QELInputState *state)
{
   if (QELInputState_IsEmpty(&f->heldBack)) {
      return;
   }
   QELInputState *current = QELInputState_New();
   *current = *state;   /* takes state's chain along */
   QELInputState_Copy(state, &f->heldBack);
   QELInputStateIter it;
   QELInputState_IterInit(state, &it);
   for (QELInputKey *k; (k = QELInputState_IterNext(&it)) != NULL;) {
      // The held-back state is the newest one kept and may carry a repeat, which is taken out
      // before it goes to the guest.
      if (k->flags & QEL_KEY_TYPEMATIC) {
         QELInputState_IterRemove(&it);
      }
   }
   state->next = current;
   QELModDelayEmpty(f);
}

bool
QELModDelayStage(QELModDelay *f, QELInputState *state)
{
   if (!f->enabled) {
      return true;
   }
   QELInputKey press = QELInputState_LastKeypress(state);
   QELInputKey repeat = QELInputState_LastTypematic(state);
   bool hasPress = press.usage != 0;
   bool bindingActive = (state->flags & QEL_STATE_BINDING_ACTIVE) != 0;
   // A press decides afresh; without one, the earlier value stays. After a binding, the releases
   // of its modifiers keep this true, and the next ordinary press clears it.
   f->resetPending = hasPress ? bindingActive : (bindingActive || f->resetPending);
   if ((state->flags & QEL_STATE_RELEASE_ALL) || f->resetPending) {
      // Modifiers that served a binding, or that a release of all keys makes stale, must not reach
      // the guest later.
      QELModDelayEmpty(f);
      f->suppressed = 0;
   }

   if (state->kind == QEL_INPUT_POINTER) {
      QELInputStateIter it;
      QELInputState_IterInit(state, &it);
      for (QELInputKey *k; (k = QELInputState_IterNext(&it)) != NULL;) {
         // A button press needs the held-back modifiers first, so that the guest sees a click with
         // Ctrl and not a plain one. Motion alone leaves them waiting.
         if (k->flags & QEL_KEY_KEYPRESS) {
            QELModDelayFlush(f, state);
            break;
         }
      }
      return true;
   }

   if (f->suppressed != 0) {
      if (hasPress) {
         if (QELInput_IsModifier(press.usage)) {
            // A fresh press of a suppressed modifier counts as new and goes through. A press of
            // another kind of key, below, ends the suppression altogether.
            f->suppressed &= ~QELInput_ModifierBit(press.usage);
         } else {
            f->suppressed = 0;
         }
      }
      uint8_t found = 0;
      QELInputStateIter it;
      QELInputState_IterInit(state, &it);
      for (QELInputKey *k; (k = QELInputState_IterNext(&it)) != NULL;) {
         uint8_t bit = QELInput_ModifierBit(k->usage);
         if (bit & f->suppressed) {
            found |= bit;
            QELInputState_IterRemove(&it);
         }
      }
      // Modifiers no longer in the state have been let go and stop being suppressed. With 0x05
      // suppressed and just 0x01 found, 0x01 remains.
      f->suppressed &= found;
   }

   if (f->releaseFlush && !QELInputState_IsEmpty(&f->heldBack)) {
      QELInputStateIter it;
      QELInputState_IterInit(&f->heldBack, &it);
      for (QELInputKey *k; (k = QELInputState_IterNext(&it)) != NULL;) {
         // A held-back modifier missing from the new state was let go without starting a binding.
         // Its press goes out first and the state without it follows.
         if (!QELInputState_HasKey(state, k->usage)) {
            QELModDelayFlush(f, state);
            QELModDelayRecordDelivered(f, state);
            return true;
         }
      }
   }

   // An ordinary key settles the question: if a binding had taken it, the held-back keys were
   // dropped above, so what is still held goes to the guest ahead of this key.
   if ((hasPress && !QELInput_IsModifier(press.usage)) ||
       (repeat.usage != 0 && !QELInput_IsModifier(repeat.usage))) {
      QELModDelayFlush(f, state);
      QELModDelayRecordDelivered(f, state);
      return true;
   }

   uint8_t mods = QELInputLocalModifiers(state, true);
   // Waits for a delayable modifier the guest doesn't have yet: held 0x05, delayable 0x05 and
   // delivered 0x01 leave 0x04, so the state is kept. With releaseFlush, once something is held
   // back, later modifiers wait with it, which keeps them in step.
   if ((mods & f->delayable & ~f->delivered) != 0 ||
       (f->releaseFlush && !QELInputState_IsEmpty(&f->heldBack))) {
      QELModDelayEmpty(f);
      // The newest state replaces the one kept before, so several modifiers pressed in turn go out
      // together in one state.
      QELInputState_Copy(&f->heldBack, state);
      QELInputState_Destroy(state);
      QELInputState_Reset(state);
      return false;
   }
   // Without releaseFlush, this is where a modifier let go alone disappears, its press not having
   // reached the guest.
   QELModDelayEmpty(f);
   if (!QELInputState_IsEmpty(state)) {
      QELModDelayRecordDelivered(f, state);
   }
   return true;
}

} // namespace


// Bits 0 to 3 of heldMask are the left keys of the four pairs and bits 4 to 7 the right ones. A
// single failing pair fails the match.
bool
QELInput_ModifiersMatch(QELModifierConditions conditions, uint8_t heldMask)
{
   for (int i = 0; i < 4; i++) {
      uint8_t c = conditions.pair[i];
      bool l = (heldMask & (1u << i)) != 0;
      bool r = (heldMask & (1u << (i + 4))) != 0;
      bool wantL = (c & QEL_COND_LEFT_DOWN) != 0;
      bool wantR = (c & QEL_COND_RIGHT_DOWN) != 0;
      bool anyL = (c & QEL_COND_LEFT_DONTCARE) != 0;
      bool anyR = (c & QEL_COND_RIGHT_DONTCARE) != 0;
      bool direct = !((!anyL && l != wantL) || (!anyR && r != wantR));
      // Tries the pair with its sides swapped. If the left key is wanted and the right one is
      // held, the direct test fails, but this one succeeds and counts when QEL_COND_EITHER_SIDE is
      // set.
      bool exchanged = !((!anyL && r != wantL) || (!anyR && l != wantR));
      if (!(direct || ((c & QEL_COND_EITHER_SIDE) && exchanged))) {
         return false;
      }
   }
   return true;
}


// Uses the same bit layout as the match. For pair 0, a condition of 0x01 gives mask 0x01, while
// 0x11 gives 0x11 because either side may serve; 0x03 adds nothing.
uint8_t
QELInput_ConditionMask(QELModifierConditions conditions)
{
   uint8_t mask = 0;
   for (int i = 0; i < 4; i++) {
      uint8_t c = conditions.pair[i];
      if ((c & 0x03) == 0x01 || ((c & 0x14) == 0x14 && !(c & 0x08))) {
         mask |= 1u << i;
      }
      if ((c & 0x0C) == 0x04 || ((c & 0x11) == 0x11 && !(c & 0x02))) {
         mask |= 1u << (i + 4);
      }
   }
   return mask;
}


/* ---- hard-ungrab filter ---- */

void
QELHardUngrabFilterPowerOn(void)
{
   // This clears armed too, so the stage lets states through untouched until
   // QELHardUngrabFilter_SetHotkey is called.
   memset(&hardUngrab, 0, sizeof hardUngrab);
   hardUngrab.enabled = true;
}


void
QELHardUngrabFilterPowerOff(void)
{
   hardUngrab.enabled = false;
   hardUngrab.armed = false;
   hardUngrab.tracking = false;
}


void
QELHardUngrabFilter_SetHotkey(QELModifierConditions conditions)
{
   MXUser_AcquireExclLock(qelLocks.qelInputLock);
   hardUngrab.hotkey = conditions;
   hardUngrab.hotkeyMask = QELInput_ConditionMask(conditions);
   // The preference is read here and not in the stage, so a change to it takes effect at the next
   // call.
   hardUngrab.armed = qelGlobals.grabPrefs.allowKeyboardUngrab;
   if (!hardUngrab.armed) {
      hardUngrab.tracking = false;
   }
   // Worked out under the lock, but passed on after the lock is let go, so the receiver is free to
   // take the input lock itself.
   bool escape = hardUngrab.armed && !qelGlobals.disableHotkeyEscape && hardUngrab.hotkeyMask == 0;
   MXUser_ReleaseExclLock(qelLocks.qelInputLock);
   /*
    * A hot key that needs no modifier down can never be pressed alone and
    * let go: hot key + Escape (a key binding) ungrabs instead.
    */
   if (qelInputUpcalls.setHardUngrabEscape != nullptr) {
      qelInputUpcalls.setHardUngrabEscape(escape, conditions);
   }
}


// Only watches: the state is passed on unchanged whatever the outcome.
bool
QELHardUngrabFilterStage(QELInputState *state)
{
   if (!hardUngrab.enabled || !hardUngrab.armed) {
      return true;
   }
   QELInputStateIter it;
   QELInputState_IterInit(state, &it);
   if (state->kind == QEL_INPUT_POINTER) {
      if (hardUngrab.tracking) {
         for (QELInputKey *k; (k = QELInputState_IterNext(&it)) != NULL;) {
            // A button pressed while the hot key is held means the modifiers were meant for a
            // click, so letting them go must not ungrab. A plain button release doesn't cancel.
            if ((k->flags & QEL_KEY_LOCAL_OR_HOST) && QELInput_IsButton(k->usage) &&
                (k->flags & (QEL_KEY_NOBIND | QEL_KEY_KEYPRESS))) {
               hardUngrab.tracking = false;
            }
         }
      }
      return true;
   }

   uint8_t held = 0;
   uint32_t lastPressed = 0;
   for (QELInputKey *k; (k = QELInputState_IterNext(&it)) != NULL;) {
      if (!(k->flags & QEL_KEY_LOCAL_OR_HOST)) {
         continue;
      }
      // A quoted key is meant for the guest, so it stops the tracking and isn't counted as held.
      if (k->flags & QEL_KEY_NOBIND) {
         hardUngrab.tracking = false;
         continue;
      }
      if (k->flags & QEL_KEY_KEYPRESS) {
         // Any new press stops the tracking; the match below starts it again if the last press was
         // a modifier and the hot key still matches.
         hardUngrab.tracking = false;
         lastPressed = k->usage;
      }
      held |= QELInput_ModifierBit(k->usage);
   }
   if (hardUngrab.tracking) {
      // The modifiers may be let go one at a time. With a mask of 0x05, held 0x04 keeps tracking
      // and held 0 posts the ungrab.
      if ((held & hardUngrab.hotkeyMask) == 0) {
         hardUngrab.tracking = false;
         // Posted and not called, because the stage runs under the input lock and the callback
         // takes the QEL lock.
         int ok = Poll_AddCallback(POLL_CS_MAIN, 0x22, QELHardUngrabCallback, NULL,
                                   PollEventRealTime, 0, NULL);
         VERIFY(ok == 0);
      }
   } else if (QELInput_ModifiersMatch(hardUngrab.hotkey, held) &&
              QELInput_IsModifier(lastPressed)) {
      hardUngrab.tracking = true;
   }
   return true;
}


/* ---- quote filter ---- */

void
QELQuoteFilterPowerOn(void)
{
   memset(&quote, 0, sizeof quote);
   quote.enabled = true;
}


void
QELQuoteFilterPowerOff(void)
{
   quote.enabled = false;
   quote.armed = false;
   quote.active = false;
}


void
QELQuoteFilter_Set(bool armed, QELModifierConditions conditions, uint32_t usage)
{
   MXUser_AcquireExclLock(qelLocks.qelInputLock);
   quote.armed = armed;
   quote.conditions = conditions;
   quote.usage = usage;
   // Disarming also ends a running quote, since the stage returns early when not armed and could
   // not end it.
   if (!armed) {
      quote.active = false;
   }
   MXUser_ReleaseExclLock(qelLocks.qelInputLock);
}


bool
QELQuoteFilterStage(QELInputState *state)
{
   if (!quote.enabled || !quote.armed) {
      return true;
   }
   // A pointer state starts from the remembered modifiers, so a click during quoting doesn't look
   // as if all modifiers were up.
   uint8_t held = state->kind == QEL_INPUT_POINTER ? quote.heldModifiers : 0;
   uint32_t lastPressed = 0;
   QELInputStateIter it;
   QELInputState_IterInit(state, &it);
   for (QELInputKey *k; (k = QELInputState_IterNext(&it)) != NULL;) {
      if (!(k->flags & QEL_KEY_LOCAL_OR_HOST)) {
         continue;
      }
      if (quote.active) {
         // Marking comes before the check that ends the quoting, so the key that ends it is still
         // marked and goes to the guest past the bindings.
         k->flags |= QEL_KEY_NOBIND;
      }
      if (k->flags & QEL_KEY_KEYPRESS) {
         lastPressed = k->usage;
      }
      held |= QELInput_ModifierBit(k->usage);
   }
   quote.heldModifiers = held;

   if (quote.active) {
      if (lastPressed != 0) {
         if (!QELInput_IsModifier(lastPressed)) {
            quote.active = false;
         }
         // A modifier press counts here but leaves the quoting active, so a combination such as
         // Ctrl, Alt and a letter can be built up key by key.
         quote.keySeen = true;
      } else if (!quote.keySeen) {
         return true;
      }
      // After a press, having no modifier held ends the quoting, even if no ordinary key was
      // pressed.
      if (held == 0) {
         quote.active = false;
      }
      return true;
   }
   if (QELInput_ModifiersMatch(quote.conditions, held) && lastPressed != 0 &&
       lastPressed == quote.usage) {
      quote.active = true;
      quote.keySeen = false;
      QELInputState_IterInit(state, &it);
      for (QELInputKey *k; (k = QELInputState_IterNext(&it)) != NULL;) {
         if (!(k->flags & QEL_KEY_LOCAL_OR_HOST)) {
            continue;
         }
         // The press that completes the quote combination is taken out, so the guest doesn't see
         // it. The other keys stay but are marked, so they start neither a binding nor the
         // hard-ungrab tracking.
         if (k->flags & QEL_KEY_KEYPRESS) {
            QELInputState_IterRemove(&it);
         } else {
            k->flags |= QEL_KEY_NOBIND;
         }
      }
   }
   return true;
}


/* ---- modifier-delay filters ---- */

void
QELModDelayFilterPowerOn(void)
{
   // Passes true: a delayed modifier that turns out to start no binding still has to reach the
   // guest when it is let go.
   QELModDelayPowerOn(&bindingDelay, true);
}


void
QELModDelayFilterPowerOff(void)
{
   QELModDelayPowerOff(&bindingDelay);
}


void
QELEatKeysFilterPowerOn(void)
{
   // Passes false: a chosen modifier tapped alone is swallowed, but goes to the guest if another
   // key or a button follows.
   QELModDelayPowerOn(&eatKeys, false);
}


void
QELEatKeysFilterPowerOff(void)
{
   QELModDelayPowerOff(&eatKeys);
}


void
QELModDelayFilter_SetDelayable(uint8_t mask)
{
   MXUser_AcquireExclLock(qelLocks.qelInputLock);
   bindingDelay.delayable = mask;
   MXUser_ReleaseExclLock(qelLocks.qelInputLock);
}


void
QELEatKeysFilter_SetKeys(uint8_t mask)
{
   MXUser_AcquireExclLock(qelLocks.qelInputLock);
   eatKeys.delayable = mask;
   MXUser_ReleaseExclLock(qelLocks.qelInputLock);
}


void
QELModDelayFilter_DropDelayed(void)
{
   MXUser_AcquireExclLock(qelLocks.qelInputLock);
   /* Before power-on the held-back list is not set up: there is nothing to drop. */
   if (!bindingDelay.enabled) {
      MXUser_ReleaseExclLock(qelLocks.qelInputLock);
      return;
   }
   QELInputStateIter it;
   QELInputState_IterInit(&bindingDelay.heldBack, &it);
   for (QELInputKey *k; (k = QELInputState_IterNext(&it)) != NULL;) {
      // The keys may still be physically down and would turn up again in the next state, so
      // dropping them is not enough. As suppressed modifiers they are cut out there too.
      bindingDelay.suppressed |= QELInput_ModifierBit(k->usage);
   }
   QELModDelayEmpty(&bindingDelay);
   MXUser_ReleaseExclLock(qelLocks.qelInputLock);
}


bool
QELModDelayFilterBindingStage(QELInputState *state)
{
   return QELModDelayStage(&bindingDelay, state);
}


bool
QELEatKeysFilterStage(QELInputState *state)
{
   return QELModDelayStage(&eatKeys, state);
}


/* ---- Caps Lock release spacing ---- */

void
QELCapsLockSpacingPowerOn(void)
{
   // This sets the minimum interval to zero as well, so QELCapsLockSpacing_SetMinInterval has to
   // be called after power-on.
   memset(&capsSpacing, 0, sizeof capsSpacing);
   capsSpacing.enabled = true;
}


void
QELCapsLockSpacingPowerOff(void)
{
   capsSpacing.enabled = false;
   capsSpacing.pressTimeUS = 0;
}


bool
QELCapsLockSpacingStage(QELInputState *state)
{
   if (!capsSpacing.enabled || state->kind != QEL_INPUT_KEYBOARD) {
      return true;
   }
   if (QELInputState_LastKeypress(state).usage == QEL_USAGE_CAPS_LOCK) {
      capsSpacing.pressTimeUS = QEL_NowUS();
   } else if (capsSpacing.pressTimeUS != 0 &&
              !QELInputState_HasKey(state, QEL_USAGE_CAPS_LOCK)) {
      int64_t due = (int64_t)(capsSpacing.pressTimeUS + capsSpacing.minIntervalUS);
      // The due time is moved later, not earlier. A press at 1000000 with an interval of 100000
      // turns a due time of 1030000 into 1100000, while 1200000 would stay.
      if (due > state->dueTime) {
         state->dueTime = due;
      }
      // Cleared so that the states after the release are not delayed too.
      capsSpacing.pressTimeUS = 0;
   }
   return true;
}


void
QELCapsLockSpacing_SetMinInterval(uint64_t us)
{
   capsSpacing.minIntervalUS = us;
}
