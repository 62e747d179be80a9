/*
 * qelHostKey.cpp --
 *
 *    Key combinations that, instead of reaching the guest, inject another
 *    combination into the host's X server, optionally after releasing
 *    the input grab.
 */
#include "log.h"
#include "poll.h"
#include "qel.h"
#include "qelGrab.h"
#include "qelGrabInt.h"
#include "qelLock.h"
#include "qelX.h"

namespace {

// Binds guest key combinations to host key combinations through a fixed table of slots. Adding a
// binding fills a slot and gives its address to the remapper; when the combination is hit, the
// remapper's callback queues the injection on the main loop with that same address. The injection
// then takes the qel lock, may ask for an ungrab, and plays the keys into X. A slot must therefore
// stay valid until both its binding and its queued callback are gone.
struct QELHostKeySlot {
   QELRemapperHandle handle;
   uint8_t sendModifierMask;
   uint32_t sendUsage;
   bool ungrabFirst;
   bool inUse;
};

// Static storage keeps the slot addresses stable while the remapper and the poll queue hold them.
QELHostKeySlot slots[QEL_HOSTKEY_SLOTS];


void
QELHostKeyInject(void *data)
{
   const QELHostKeySlot *slot = (const QELHostKeySlot *)data;
   bool took = !QELLock_IsHeld();
   if (took) {
      QELLock_Acquire();
   }
   if (slot->ungrabFirst) {
      QELGrab_RequestUngrab(true);
   }
   // When the setting demands an ungrab, a grab that still stands at this point cancels the
   // injection, even if the ungrab was requested just above.
   if (!qelGlobals.config.qel_requireUngrabToInjectHostKeys || !QELGrab_IsGrabbed()) {
      static const uint32_t order[] = {
         QEL_USAGE_LEFT_CONTROL, QEL_USAGE_RIGHT_CONTROL, QEL_USAGE_LEFT_ALT,
         QEL_USAGE_RIGHT_ALT,    QEL_USAGE_LEFT_SHIFT,    QEL_USAGE_RIGHT_SHIFT,
         QEL_USAGE_LEFT_GUI,     QEL_USAGE_RIGHT_GUI,
      };
      // Modifiers go down first, then the key is pressed and released, then the modifiers come up
      // in reverse. A mask of left Control and left Alt gives Control down, Alt down, key down,
      // key up, Alt up, Control up.
      for (uint32_t usage : order) {
         if (slot->sendModifierMask & QELInput_ModifierBit(usage)) {
            QELX_FakeKeyEvent(usage, true);
         }
      }
      QELX_FakeKeyEvent(slot->sendUsage, true);
      QELX_FakeKeyEvent(slot->sendUsage, false);
      for (int i = 7; i >= 0; i--) {
         if (slot->sendModifierMask & QELInput_ModifierBit(order[i])) {
            QELX_FakeKeyEvent(order[i], false);
         }
      }
      QELX_SyncDisplays();
   }
   if (took) {
      QELLock_Release();
   }
}


/* The remapper calls under the input lock; the injection runs from the main loop. */
void
QELHostKeyAction(void *data)
{
   Poll_AddCallback(POLL_CS_MAIN, 0, QELHostKeyInject, data, PollEventRealTime, 0, NULL);
}

} // namespace


void
QELHostKey_PowerOn(void)
{
   Log_Info("QELHostKey: Powering on QELHostKey\n");
}


void
QELHostKey_PowerOff(void)
{
   for (auto &slot : slots) {
      if (slot.inUse) {
         // The binding goes first so that it can queue nothing more, then the queued injection is
         // removed, and only then is the slot cleared for reuse.
         QELRemapper_RemoveBinding(slot.handle);
         Poll_RemoveCallback(POLL_CS_MAIN, 0, QELHostKeyInject, &slot, PollEventRealTime);
         slot = QELHostKeySlot();
      }
   }
}


QELRemapperHandle
QELHostKey_Add(QELModifierConditions conditions, QELLockConditions locks, uint32_t usage,
               uint8_t sendModifierMask, uint32_t sendUsage, bool ungrabFirst)
{
   for (auto &slot : slots) {
      if (!slot.inUse) {
         slot.inUse = true;
         slot.sendModifierMask = sendModifierMask;
         slot.sendUsage = sendUsage;
         slot.ungrabFirst = ungrabFirst;
         slot.handle = QELRemapper_AddCallbackBinding(conditions, locks, usage,
                                                      QEL_INPUT_KEYBOARD, false,
                                                      QELHostKeyAction, &slot);
         return slot.handle;
      }
   }
   // A full table refuses the binding and returns 0; existing slots are untouched.
   Log_Info("QELHostKey: All %d host-key slots are in use; binding for 0x%x refused.\n",
            QEL_HOSTKEY_SLOTS, usage);
   return 0;
}


void
QELHostKey_Remove(QELRemapperHandle handle)
{
   for (auto &slot : slots) {
      if (slot.inUse && slot.handle == handle) {
         QELRemapper_RemoveBinding(handle);
         // An injection queued just before the removal would otherwise read a slot that is empty
         // or already given to another binding.
         Poll_RemoveCallback(POLL_CS_MAIN, 0, QELHostKeyInject, &slot, PollEventRealTime);
         slot = QELHostKeySlot();
         return;
      }
   }
}
