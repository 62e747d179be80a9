/*
 * qelInputSource.cpp --
 *
 *    Input sources: one per producer (host keyboard and mouse, injected
 *    keys, the grab position, the seamless-mode mouse, the sandboxed
 *    console). A report updates the source's pending state; its commit
 *    combines the pending state with the last state of every other
 *    source of the kind, so the guest sees the union of what is held.
 */
#include <string.h>

#include "log.h"
#include "qel.h"
#include "qelInputInt.h"
#include "qelInputMainInt.h"
#include "qelLock.h"
#include "vm_assert.h"

namespace {

/* Removes the marks that belong only to the snapshot they came in. */
void
QELInputSourceStripTransient(QELInputState *state)
{
   if (state->kind == QEL_INPUT_POINTER) {
      QELInputStateClearPointer(state);
   }
   QELInputStateIter it;
   QELInputState_IterInit(state, &it);
   for (QELInputKey *k; (k = QELInputState_IterNext(&it)) != NULL;) {
      if (state->kind == QEL_INPUT_KEYBOARD && (k->flags & QEL_KEY_TYPEMATIC)) {
         QELInputState_IterRemove(&it);
         continue;
      }
      k->flags &= ~QEL_KEY_KEYPRESS;
   }
}

int32_t
QELInputSourcePickId(int32_t id)
{
   int32_t first, last;
   if (id == QEL_INPUT_SOURCE_DYNAMIC_A) {
      first = 7;
      last = 46;
   } else if (id == QEL_INPUT_SOURCE_DYNAMIC_B) {
      first = 47;
      last = 86;
   } else {
      return id;
   }
   for (int32_t i = first; i <= last; i++) {
      if (!qelInput.slots[i].inUse) {
         return i;
      }
   }
   return -1;
}

} // namespace


QELInputSource *
QELInputSource_Create(int32_t id, uint32_t kind)
{
   VERIFY(kind == QEL_INPUT_KEYBOARD || kind == QEL_INPUT_POINTER);
   MXUser_AcquireExclLock(qelLocks.qelInputLock);
   MXUser_AcquireExclLock(qelInput.incomingLock);
   int32_t picked = QELInputSourcePickId(id);
   QELInputSource *source = NULL;
   if (picked >= 0 && picked < QEL_INPUT_SOURCE_SLOTS && !qelInput.slots[picked].inUse) {
      QELInputSlot *slot = &qelInput.slots[picked];
      slot->inUse = 1;
      slot->source.id = picked;
      slot->source.kind = kind;
      slot->source.pending = QELInputState_New();
      slot->source.pending->kind = kind;
      QELInputState_Init(&slot->current);
      slot->current.kind = kind;
      QELInputState_Copy(&slot->current, slot->source.pending);
      source = &slot->source;
   }
   MXUser_ReleaseExclLock(qelInput.incomingLock);
   MXUser_ReleaseExclLock(qelLocks.qelInputLock);
   return source;
}


void
QELInputSource_Destroy(QELInputSource *source)
{
   if (source == NULL) {
      return;
   }
   MXUser_AcquireExclLock(qelLocks.qelInputLock);
   MXUser_AcquireExclLock(qelInput.incomingLock);
   QELInputSlot *slot = &qelInput.slots[source->id];
   QELInputState_Destroy(&slot->current);
   QELInputState_Reset(&slot->current);
   QELInputState_Free(slot->source.pending);
   slot->source.pending = NULL;
   slot->inUse = 0;
   MXUser_ReleaseExclLock(qelInput.incomingLock);
   MXUser_ReleaseExclLock(qelLocks.qelInputLock);
}


QELInputSource *
QELInputSource_Lookup(int32_t id)
{
   if (id < 0 || id >= QEL_INPUT_SOURCE_SLOTS || !qelInput.slots[id].inUse) {
      return NULL;
   }
   return &qelInput.slots[id].source;
}


void
QELInputSource_Commit(QELInputSource *source)
{
   if (!qelGlobals.poweredOn) {
      return;
   }
   MXUser_AcquireExclLock(qelInput.incomingLock);
   QELInputState combined;
   QELInputState_Init(&combined);
   combined.kind = source->kind;
   for (int32_t i = 0; i < QEL_INPUT_SOURCE_SLOTS; i++) {
      const QELInputSlot *slot = &qelInput.slots[i];
      if (!slot->inUse || i == source->id) {
         continue;
      }
      if (slot->current.kind != QEL_INPUT_KEYBOARD && slot->current.kind != QEL_INPUT_POINTER) {
         NOT_REACHED();
      }
      if (slot->current.kind == source->kind) {
         QELInputState_Merge(&combined, &slot->current);
      }
   }
   QELInputState_Merge(&combined, source->pending);

   QELInputSlot *own = &qelInput.slots[source->id];
   QELInputState_Copy(&own->current, source->pending);
   QELInputSourceStripTransient(&own->current);
   QELInputSourceStripTransient(source->pending);

   QELInputQueueIncoming(&combined);
   QELInputState_Destroy(&combined);
   MXUser_ReleaseExclLock(qelInput.incomingLock);
}


void
QELInputSource_ReportKey(QELInputSource *source, uint32_t usage, bool down, uint32_t keyFlags)
{
   QELInputState *pending = source->pending;
   bool held = false;
   QELInputStateIter it;
   QELInputState_IterInit(pending, &it);
   for (QELInputKey *k; (k = QELInputState_IterNext(&it)) != NULL;) {
      if (k->flags & QEL_KEY_TYPEMATIC) {
         QELInputState_IterRemove(&it);
         continue;
      }
      if (k->usage == usage) {
         if (!down) {
            QELInputState_IterRemove(&it);
            continue;
         }
         held = true;
      }
      k->flags &= ~QEL_KEY_KEYPRESS;
   }
   if (down) {
      QELInputKey key = { usage, keyFlags | (held ? QEL_KEY_TYPEMATIC : QEL_KEY_KEYPRESS), 1 };
      QELInputState_AddKey(pending, &key);
   }
   QELInputSource_Commit(source);
}


void
QELInputSource_ReportPointer(QELInputSource *source, const QELMouseEvent *event,
                             uint32_t stateFlags)
{
   QELInputState *pending = source->pending;
   uint32_t heldMask = 0;
   QELInputStateIter it;
   QELInputState_IterInit(pending, &it);
   for (QELInputKey *k; (k = QELInputState_IterNext(&it)) != NULL;) {
      if (QELInput_IsButton(k->usage) && k->value == 1) {
         heldMask |= 1u << (QEL_HID_ID(k->usage) - 1);
      }
   }
   QELInputState_Reset(pending);
   if (event->absolute) {
      pending->absolute = 1;
      pending->x = event->x;
      pending->y = event->y;
      pending->flags = stateFlags;
      pending->target = -1;
   } else {
      if (event->x != 0) {
         pending->absolute = 0;
         pending->x = event->x;
         pending->flags = stateFlags;
      }
      if (event->y != 0) {
         pending->absolute = 0;
         pending->y = event->y;
         pending->flags = stateFlags;
      }
   }
   pending->wheel = (int8_t)((event->wheel > 0) - (event->wheel < 0));
   pending->hWheel = (int8_t)((event->hWheel > 0) - (event->hWheel < 0));
   for (uint32_t n = 0; n < 16; n++) {
      if (event->buttons & (1u << n)) {
         QELInputKey key = { QEL_HID_USAGE(9, n + 1), stateFlags, 1 };
         if (!(heldMask & (1u << n))) {
            key.flags |= QEL_KEY_KEYPRESS;
         }
         QELInputState_AddKey(pending, &key);
      }
   }
   QELInputSource_Commit(source);
}


void
QELInput_SendSeamraMouseEvent(const QELMouseEvent *event)
{
   QELInputSource *source = QELInputSource_Lookup(QEL_INPUT_SOURCE_SEAMRA_MOUSE);
   if (source == NULL) {
      Log_Info("Unable to send seamra mouse event: No seamra mouse source.\n");
      return;
   }
   QELInputSource_ReportPointer(source, event, 0x442);
}


void
QELInput_CreateSeamraMouseSource(void)
{
   if (QELInputSource_Lookup(QEL_INPUT_SOURCE_SEAMRA_MOUSE) == NULL) {
      QELInputSource_Create(QEL_INPUT_SOURCE_SEAMRA_MOUSE, QEL_INPUT_POINTER);
   }
}


void
QELInput_DestroySeamraMouseSource(void)
{
   QELInputSource_Destroy(QELInputSource_Lookup(QEL_INPUT_SOURCE_SEAMRA_MOUSE));
}
