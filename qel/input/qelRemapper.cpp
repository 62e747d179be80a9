/*
 * qelRemapper.cpp --
 *
 *    The remapper: key bindings (a trigger key or button with modifier
 *    and lock-key conditions, and an effect: keys sent instead, a
 *    callback, or both) and the one-to-one key remapping. When a binding
 *    fires, the trigger and the user's modifiers that belong to it are
 *    hidden from the guest and the binding's keys are sent for as long
 *    as the trigger is held.
 *
 *    The stage works on the flat event form of a state. All tables are
 *    guarded by the input lock; callbacks run outside it, deferred ones
 *    from pending-event bit 14, the others as one-shot poll callbacks.
 */
#include <string.h>
#include <vector>

#include "poll.h"
#include "qel.h"
#include "qelInputInt.h"
#include "qelLock.h"
#include "vm_assert.h"

namespace {

enum QELInputEventType {
   QEL_EVENT_DELETED = 0,
   QEL_EVENT_HEADER = 1,
   QEL_EVENT_PRESSED = 2,
   QEL_EVENT_HELD = 3,
   QEL_EVENT_REPEAT = 4,
   QEL_EVENT_REL_AXIS = 5,
   QEL_EVENT_ABS_AXIS = 6,
   QEL_EVENT_WHEEL = 7,
   QEL_EVENT_DIGITIZER = 8,
};

constexpr uint32_t kDeferredBit = 14;

/* Modifier usages in pair order, left before right. */
constexpr uint32_t kModifierOrder[8] = {
   QEL_USAGE_LEFT_CONTROL, QEL_USAGE_RIGHT_CONTROL, QEL_USAGE_LEFT_SHIFT, QEL_USAGE_RIGHT_SHIFT,
   QEL_USAGE_LEFT_ALT,     QEL_USAGE_RIGHT_ALT,     QEL_USAGE_LEFT_GUI,   QEL_USAGE_RIGHT_GUI,
};

/*
 * Room for a release-first keyboard state and a state of 20 keys with
 * its axes, each with 8 hidden releases and the trigger release and
 * output (at most 9 keys) of up to 20 active bindings.
 */
constexpr int kMaxEvents = 512;

struct QELInputEventList {
   QELInputEvent ev[kMaxEvents];
   int n;
};

struct QELBinding {
   QELModifierConditions conditions;
   QELLockConditions locks;
   uint32_t usage;
   uint32_t device;
   std::vector<QELInputEvent> output;
   QELRemapperCallback callback;
   void *data;
   bool deferred;
   bool repeatSubstitute;
   uint32_t substitute;
   QELRemapperHandle handle;
};

struct QELActiveBinding {
   QELBinding binding;
   uint8_t hidden;
   bool applied;
};

struct QELOneToOne {
   uint32_t kind;
   uint32_t from;
   uint32_t to;
};

struct {
   bool powered;
   std::vector<QELBinding> bindings;
   std::vector<QELActiveBinding> active;
   uint8_t pendingRelease;
   QELInputState lastKeyboard;   /* the last keyboard state the stage saw */
   uint8_t lastKeyboardMask;
   std::vector<std::pair<QELRemapperCallback, void *>> deferred;
   std::vector<QELOneToOne> oneToOne;
   QELRemapperHandle nextHandle;
} remap;

void
QELEventPush(QELInputEventList *list, const QELInputEvent &ev)
{
   VERIFY(list->n < kMaxEvents);
   list->ev[list->n++] = ev;
}

QELInputEvent
QELEventKey(int32_t type, uint32_t kind, uint32_t flags, uint32_t usage, int32_t value)
{
   QELInputEvent ev;
   memset(&ev, 0, sizeof ev);
   ev.type = type;
   ev.kind = kind;
   ev.flags = flags;
   ev.usage = usage;
   ev.value = value;
   return ev;
}

void
QELEventsFromState(QELInputState *state, QELInputEventList *list)
{
   list->n = 0;
   QELInputStateIter it;
   QELInputState_IterInit(state, &it);
   for (QELInputKey *k; (k = QELInputState_IterNext(&it)) != NULL;) {
      int32_t type = QEL_EVENT_HELD;
      if (k->flags & QEL_KEY_TYPEMATIC) {
         if (state->kind == QEL_INPUT_POINTER) {
            NOT_REACHED();
         }
         type = QEL_EVENT_REPEAT;
      } else if (k->flags & QEL_KEY_KEYPRESS) {
         type = QEL_EVENT_PRESSED;
      }
      QELEventPush(list, QELEventKey(type, state->kind, k->flags & ~QEL_KEY_TRANSIENT,
                                     k->usage, k->value));
   }
   if (state->kind == QEL_INPUT_POINTER) {
      int32_t axis = state->absolute ? QEL_EVENT_ABS_AXIS : QEL_EVENT_REL_AXIS;
      QELEventPush(list, QELEventKey(axis, state->kind, state->flags, QEL_USAGE_X, state->x));
      QELEventPush(list, QELEventKey(axis, state->kind, state->flags, QEL_USAGE_Y, state->y));
      QELEventPush(list, QELEventKey(QEL_EVENT_WHEEL, state->kind, 0, QEL_USAGE_WHEEL,
                                     state->wheel));
      QELEventPush(list, QELEventKey(QEL_EVENT_WHEEL, state->kind, 0, QEL_USAGE_AC_PAN,
                                     state->hWheel));
      QELEventPush(list, QELEventKey(QEL_EVENT_DIGITIZER, state->kind, 0,
                                     QEL_USAGE_TIP_PRESSURE, (int32_t)state->pressure));
   }
   QELInputEvent header = QELEventKey(QEL_EVENT_HEADER, state->kind, state->flags, 0, 0);
   header.target = state->target;
   header.touchCount = state->touchCount;
   memcpy(header.touches, state->touches, sizeof header.touches);
   QELEventPush(list, header);
}

void
QELEventsToState(const QELInputEventList *list, QELInputState *target)
{
   QELInputState_Destroy(target);
   QELInputState_Reset(target);
   QELInputState scratch;
   QELInputState_Init(&scratch);
   for (int i = 0; i < list->n; i++) {
      const QELInputEvent &ev = list->ev[i];
      switch (ev.type) {
      case QEL_EVENT_DELETED:
         break;
      case QEL_EVENT_PRESSED:
      case QEL_EVENT_HELD:
      case QEL_EVENT_REPEAT: {
         uint32_t mark = ev.type == QEL_EVENT_PRESSED ? QEL_KEY_KEYPRESS
                       : ev.type == QEL_EVENT_REPEAT  ? QEL_KEY_TYPEMATIC : 0;
         QELInputKey key = { ev.usage, ev.flags | mark, ev.value };
         scratch.kind = ev.kind;
         QELInputState_AddKey(&scratch, &key);
         break;
      }
      case QEL_EVENT_REL_AXIS:
      case QEL_EVENT_ABS_AXIS:
         scratch.kind = QEL_INPUT_POINTER;
         scratch.absolute = ev.type == QEL_EVENT_ABS_AXIS;
         scratch.flags = ev.flags;
         if (ev.usage == QEL_USAGE_X) {
            scratch.x = ev.value;
         } else {
            scratch.y = ev.value;
         }
         break;
      case QEL_EVENT_WHEEL:
         if (ev.usage == QEL_USAGE_WHEEL) {
            scratch.wheel = (int8_t)ev.value;
         } else {
            scratch.hWheel = (int8_t)ev.value;
         }
         break;
      case QEL_EVENT_DIGITIZER:
         scratch.pressure = (uint32_t)ev.value;
         break;
      case QEL_EVENT_HEADER:
         scratch.kind = ev.kind;
         scratch.target = ev.target;
         scratch.touchCount = ev.touchCount;
         memcpy(scratch.touches, ev.touches, sizeof scratch.touches);
         scratch.flags |= ev.flags & (QEL_STATE_RELEASE_ALL | QEL_STATE_GRAB_EVENT |
                                      QEL_STATE_BINDING_ACTIVE | 0x200);
         QELInputState_Append(target, &scratch);
         QELInputState_Init(&scratch);
         break;
      default:
         NOT_REACHED();
      }
   }
}

bool
QELLockConditionsPass(const QELLockConditions &locks)
{
   uint32_t leds = qelGlobals.ledRequested;   /* the guest's LED state */
   auto pass = [leds](uint8_t cond, uint32_t bit) {
      return cond == QEL_LOCK_ON ? (leds & bit) != 0
           : cond == QEL_LOCK_OFF ? (leds & bit) == 0 : true;
   };
   return pass(locks.numLock, QEL_LED_NUM_LOCK) && pass(locks.capsLock, QEL_LED_CAPS_LOCK) &&
          pass(locks.scrollLock, QEL_LED_SCROLL_LOCK);
}

void
QELAddHiddenReleases(QELInputEventList *list)
{
   uint8_t mask = remap.pendingRelease;
   for (const auto &a : remap.active) {
      mask |= a.hidden;
   }
   for (uint32_t usage : kModifierOrder) {
      if (mask & QELInput_ModifierBit(usage)) {
         QELEventPush(list, QELEventKey(QEL_EVENT_PRESSED, QEL_INPUT_KEYBOARD, QEL_KEY_INJECTED,
                                        usage, 0));
      }
   }
}

void
QELApplyBinding(QELActiveBinding *a, QELInputEventList *list, uint32_t kind)
{
   QELBinding *b = &a->binding;
   for (int i = 0; i < list->n; i++) {
      QELInputEvent &ev = list->ev[i];
      if (ev.type == QEL_EVENT_REPEAT && ev.usage == b->usage) {
         if (b->repeatSubstitute) {
            ev.usage = b->substitute;
         } else {
            ev.type = QEL_EVENT_DELETED;
         }
      }
   }
   QELEventPush(list, QELEventKey(QEL_EVENT_PRESSED, kind, QEL_KEY_INJECTED, b->usage, 0));
   if (b->repeatSubstitute || !a->applied) {
      for (const auto &ev : b->output) {
         QELEventPush(list, ev);
      }
      if (b->callback != NULL && !a->applied) {
         if (b->deferred) {
            remap.deferred.emplace_back(b->callback, b->data);
            QEL_PostPendingEvents(1u << kDeferredBit);
         } else {
            Poll_AddCallback(POLL_CS_MAIN, 0x22, b->callback, b->data, PollEventRealTime, 0,
                             NULL);
         }
      }
      a->applied = true;
   }
}

void
QELApplyActive(QELInputEventList *list, uint32_t kind)
{
   for (auto &a : remap.active) {
      if (a.binding.device == kind) {
         QELApplyBinding(&a, list, kind);
      }
   }
}

void
QELRemapperRunDeferredHandler(bool svgaThread)
{
   (void)svgaThread;
   QELRemapper_RunDeferred();
}

QELRemapperHandle
QELRemapperAdd(QELBinding &&binding)
{
   MXUser_AcquireExclLock(qelLocks.qelInputLock);
   binding.handle = ++remap.nextHandle;
   QELRemapperHandle handle = binding.handle;
   remap.bindings.push_back(std::move(binding));
   MXUser_ReleaseExclLock(qelLocks.qelInputLock);
   return handle;
}

} // namespace


void
QELRemapperPowerOn(void)
{
   remap.bindings.clear();
   remap.active.clear();
   remap.deferred.clear();
   remap.pendingRelease = 0;
   QELInputState_Init(&remap.lastKeyboard);
   remap.lastKeyboardMask = 0;
   remap.nextHandle = 0;
   remap.powered = true;
   QEL_SetPendingEventHandler(kDeferredBit, QELRemapperRunDeferredHandler);
}


void
QELRemapperPowerOff(void)
{
   QEL_SetPendingEventHandler(kDeferredBit, NULL);
   remap.powered = false;
   remap.bindings.clear();
   remap.active.clear();
   remap.deferred.clear();
   QELInputState_Reset(&remap.lastKeyboard);
}


void
QELOneToOnePowerOn(void)
{
   remap.oneToOne.clear();
}


void
QELOneToOnePowerOff(void)
{
   remap.oneToOne.clear();
}


QELRemapperHandle
QELRemapper_AddSendKeysBinding(QELModifierConditions conditions, QELLockConditions locks,
                               uint32_t usage, uint32_t device, uint8_t sendModifierMask,
                               uint32_t sendUsage)
{
   QELBinding b = {};
   b.conditions = conditions;
   b.locks = locks;
   b.usage = usage;
   b.device = device;
   for (uint32_t mod : kModifierOrder) {
      if (sendModifierMask & QELInput_ModifierBit(mod)) {
         b.output.push_back(QELEventKey(QEL_EVENT_HELD, QEL_INPUT_KEYBOARD, QEL_KEY_INJECTED,
                                        mod, 1));
      }
   }
   b.output.push_back(QELEventKey(QEL_EVENT_PRESSED, device, QEL_KEY_INJECTED, sendUsage, 1));
   b.repeatSubstitute = true;
   b.substitute = sendUsage;
   return QELRemapperAdd(std::move(b));
}


QELRemapperHandle
QELRemapper_AddCallbackBinding(QELModifierConditions conditions, QELLockConditions locks,
                               uint32_t usage, uint32_t device, bool deferred,
                               QELRemapperCallback callback, void *data)
{
   QELBinding b = {};
   b.conditions = conditions;
   b.locks = locks;
   b.usage = usage;
   b.device = device;
   b.callback = callback;
   b.data = data;
   b.deferred = deferred;
   return QELRemapperAdd(std::move(b));
}


void
QELRemapper_RemoveBinding(QELRemapperHandle handle)
{
   MXUser_AcquireExclLock(qelLocks.qelInputLock);
   std::erase_if(remap.bindings, [handle](const QELBinding &b) { return b.handle == handle; });
   MXUser_ReleaseExclLock(qelLocks.qelInputLock);
}


void
QELRemapper_SetOneToOne(uint32_t kind, uint32_t from, uint32_t to)
{
   MXUser_AcquireExclLock(qelLocks.qelInputLock);
   bool found = false;
   for (auto it = remap.oneToOne.begin(); it != remap.oneToOne.end(); ++it) {
      if (it->kind == kind && it->from == from) {
         if (from == to) {
            remap.oneToOne.erase(it);
         } else {
            it->to = to;
         }
         found = true;
         break;
      }
   }
   if (!found && from != to) {
      remap.oneToOne.push_back({ kind, from, to });
   }
   MXUser_ReleaseExclLock(qelLocks.qelInputLock);
}


void
QELRemapper_RunDeferred(void)
{
   for (;;) {
      MXUser_AcquireExclLock(qelLocks.qelInputLock);
      if (!remap.powered || remap.deferred.empty()) {
         MXUser_ReleaseExclLock(qelLocks.qelInputLock);
         return;
      }
      auto call = remap.deferred.front();
      remap.deferred.erase(remap.deferred.begin());
      MXUser_ReleaseExclLock(qelLocks.qelInputLock);
      call.first(call.second);
   }
}


bool
QELRemapperStage(QELInputState *state)
{
   if (!remap.powered) {
      return true;
   }
   uint32_t k = state->kind;
   if (k == QEL_INPUT_KEYBOARD) {
      QELInputState_Copy(&remap.lastKeyboard, state);
   }
   if (remap.bindings.empty() && remap.active.empty() && remap.pendingRelease == 0) {
      /*
       * Nothing can fire or be hidden: the round trip through events
       * would give the same keys back, with the flags and due time that
       * the event form keeps.
       */
      if (k == QEL_INPUT_KEYBOARD) {
         remap.lastKeyboardMask = 0;
         QELInputStateIter it;
         QELInputState_IterInit(state, &it);
         for (QELInputKey *key; (key = QELInputState_IterNext(&it)) != NULL;) {
            if (!(key->flags & QEL_KEY_TYPEMATIC) && (key->flags & QEL_KEY_LOCAL_OR_HOST)) {
               remap.lastKeyboardMask |= QELInput_ModifierBit(key->usage);
            }
         }
         state->flags &= QEL_STATE_RELEASE_ALL | QEL_STATE_GRAB_EVENT |
                         QEL_STATE_BINDING_ACTIVE | 0x200;
      } else if (QELInputState_LastTypematic(state).usage != 0) {
         NOT_REACHED();   /* pointers do not auto-repeat */
      }
      state->dueTime = 0;
      return true;
   }

   /* The stage runs under the input lock: one pair of lists serves every call. */
   static QELInputEventList list;
   static QELInputEventList out;
   QELEventsFromState(state, &list);
   QELInputEvent header = list.ev[--list.n];

   int lastPress = -1;
   int lastRepeat = -1;
   for (int i = 0; i < list.n; i++) {
      if (list.ev[i].type == QEL_EVENT_PRESSED) {
         lastPress = i;
      } else if (list.ev[i].type == QEL_EVENT_REPEAT) {
         lastRepeat = i;
      }
   }

   uint8_t mask;
   if (k == QEL_INPUT_KEYBOARD) {
      mask = 0;
      for (int i = 0; i < list.n; i++) {
         const QELInputEvent &ev = list.ev[i];
         if ((ev.type == QEL_EVENT_PRESSED || ev.type == QEL_EVENT_HELD) &&
             (ev.flags & QEL_KEY_LOCAL_OR_HOST)) {
            mask |= QELInput_ModifierBit(ev.usage);
         }
      }
      remap.lastKeyboardMask = mask;
      if (lastPress >= 0 && QELInput_IsModifier(list.ev[lastPress].usage)) {
         for (auto &a : remap.active) {
            a.hidden &= ~QELInput_ModifierBit(list.ev[lastPress].usage);
         }
      }
      for (auto &a : remap.active) {
         a.hidden &= mask;
      }
   } else {
      mask = remap.lastKeyboardMask;
   }

   std::erase_if(remap.active, [&](const QELActiveBinding &a) {
      if (a.binding.device != k) {
         return false;
      }
      for (int i = 0; i < list.n; i++) {
         const QELInputEvent &ev = list.ev[i];
         if ((ev.type == QEL_EVENT_PRESSED || ev.type == QEL_EVENT_HELD) && ev.kind == k &&
             ev.usage == a.binding.usage) {
            return false;
         }
      }
      remap.pendingRelease |= a.hidden;
      return true;
   });

   bool releaseFirst = false;
   if (lastPress >= 0) {
      uint8_t pending = remap.pendingRelease;
      remap.pendingRelease = 0;
      releaseFirst = k == QEL_INPUT_POINTER && pending != 0;

      const QELInputEvent &press = list.ev[lastPress];
      if ((press.flags & QEL_KEY_LOCAL_OR_HOST) && !(press.flags & QEL_KEY_NOBIND)) {
         for (const auto &b : remap.bindings) {
            if (b.device == k && b.usage == press.usage &&
                QELInput_ModifiersMatch(b.conditions, mask) && QELLockConditionsPass(b.locks)) {
               QELActiveBinding a;
               a.binding = b;
               a.hidden = mask & QELInput_ConditionMask(b.conditions);
               a.applied = false;
               if (k == QEL_INPUT_POINTER && a.hidden != 0) {
                  releaseFirst = true;
               }
               remap.active.push_back(std::move(a));
               break;
            }
         }
      }
   }

   out.n = 0;
   if (releaseFirst) {
      QELEventsFromState(&remap.lastKeyboard, &out);
      out.n--;   /* its header; a new one closes the list */
      QELAddHiddenReleases(&out);
      QELApplyActive(&out, QEL_INPUT_KEYBOARD);
      int w = 0;
      for (int i = 0; i < out.n; i++) {
         QELInputEvent ev = out.ev[i];
         if (ev.type == QEL_EVENT_REPEAT || ev.type == QEL_EVENT_DELETED) {
            continue;
         }
         if (ev.type == QEL_EVENT_PRESSED) {
            ev.type = QEL_EVENT_HELD;
         }
         out.ev[w++] = ev;
      }
      out.n = w;
      QELInputEvent kh = QELEventKey(QEL_EVENT_HEADER, QEL_INPUT_KEYBOARD,
                                     QEL_STATE_BINDING_ACTIVE, 0, 0);
      kh.target = -1;
      for (auto &t : kh.touches) {
         t.x = -1;
         t.y = -1;
      }
      QELEventPush(&out, kh);
   }

   if (k == QEL_INPUT_KEYBOARD) {
      uint8_t hiddenMask = remap.pendingRelease;
      for (const auto &a : remap.active) {
         hiddenMask |= a.hidden;
      }
      if (lastRepeat >= 0 && (QELInput_ModifierBit(list.ev[lastRepeat].usage) & hiddenMask)) {
         list.ev[lastRepeat].type = QEL_EVENT_DELETED;
      }
      QELAddHiddenReleases(&list);
   }
   QELApplyActive(&list, k);
   if (!remap.active.empty()) {
      header.flags |= QEL_STATE_BINDING_ACTIVE;
   }
   for (int i = 0; i < list.n; i++) {
      QELEventPush(&out, list.ev[i]);
   }
   QELEventPush(&out, header);
   QELEventsToState(&out, state);
   return true;
}


bool
QELRemapperOneToOneStage(QELInputState *state)
{
   if (remap.oneToOne.empty()) {
      return true;
   }
   QELInputStateIter it;
   QELInputState_IterInit(state, &it);
   for (QELInputKey *k; (k = QELInputState_IterNext(&it)) != NULL;) {
      if (!(k->flags & QEL_KEY_LOCAL_OR_HOST) || (k->flags & QEL_KEY_INJECTED)) {
         continue;
      }
      for (const auto &e : remap.oneToOne) {
         if (e.kind == state->kind && e.from == k->usage) {
            k->usage = e.to;
            break;
         }
      }
   }
   return true;
}
