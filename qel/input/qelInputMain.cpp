/*
 * qelInputMain.cpp --
 *
 *    The hub of the input path. Producers report into input sources
 *    (qelInputSource.cpp); each commit puts a combined state on the
 *    incoming queue. The drain, a qel poll slot callback on the qel
 *    thread, runs every incoming state through the twelve stages, keeps
 *    the results on the outgoing queue until they are due and hands them
 *    to the role layer's remote input queue. The role layer turns them
 *    into key and pointer events with the two delivery helpers here.
 *
 *    Locks: drain, then input ("qelInputLock"), then outgoing; input
 *    before incoming. Commit holds only the incoming lock.
 */
#include <atomic>
#include <string.h>

#include "log.h"
#include "mxuser.h"
#include "nodePool.h"
#include "qel.h"
#include "qelInputInt.h"
#include "qelInputMainInt.h"
#include "qelLock.h"
#include "qelPoll.h"
#include "qelRole.h"
#include "swb.h"
#include "vm_assert.h"

// Holds the queues, pools and locks of the input path and moves states through them. A commit
// copies its state to the incoming queue and posts the drain; the drain runs each state through
// the stages on a work list, moves the results to the outgoing queue and hands over those that are
// due. What cannot be finished in one run is left queued and the drain posts itself again. States
// own their chains, so each hand-over either copies a state or moves it and frees only the node.
// Power-on must come before any of this, and power-off empties the queues before it destroys their
// pools.
QELInputModule qelInput;

namespace {

// The order is the pipeline's order, and each stage sees what the stages before it left behind.
constexpr QELInputStageFn kStages[] = {
   QELGamingMouseSuppressPosition,
   QELCursorPositionStage,
   QELGamingMouseTrackMode,
   QELQuoteFilterStage,
   QELHardUngrabFilterStage,
   QELRemapperStage,
   QELModDelayFilterBindingStage,
   QELRemapperOneToOneStage,
   QELEatKeysFilterStage,
   QELHostCursorNeedsUpdate,
   QELCoordinateConverterStage,
   QELCapsLockSpacingStage,
};
// Catches a stage added to or lost from the table at build time.
static_assert(sizeof kStages / sizeof kStages[0] == 12);

inline QELInputState *
QELInputPayload(NodeListNode *node)
{
   return (QELInputState *)NODELIST_PAYLOAD(node);
}

// The caller supplies a node that is in no list. The tail moves along when the new node lands
// behind it, since a later append relies on it.
void
QELInputListInsertAfter(NodeList *list, NodeListNode *after, NodeListNode *node)
{
   node->next = after->next;
   after->next = node;
   if (list->tail == after) {
      list->tail = node;
   }
}

/* Destroys every state of a list (their chains too) and returns the nodes. */
void
QELInputListClear(NodeList *list, NodePool *pool)
{
   NodeListNode *node;
   while ((node = NodeList_PopHead(list)) != NULL) {
      QELInputState_Destroy(QELInputPayload(node));
      NodePool_Put(node, pool);
   }
}

void QELInputDrain(uint32_t slot);

void
QELInputPostDrain(int64_t delayUS)
{
   uint8_t expected = 0;
   // The exchange from 0 to 1 lets one caller post and turns the others away, so at most one drain
   // is pending.
   if (std::atomic_ref<uint8_t>(qelInput.drainOwner.posted).compare_exchange_strong(expected, 1)) {
      qelInput.lastDrainDelayUS = delayUS;
      if (!QELPoll_PostCallback(&qelInput.drainOwner, QELInputDrain, delayUS)) {
         // If posting failed, the flag must go back to 0, or every later attempt would take a
         // drain to be pending and input would stop.
         std::atomic_ref<uint8_t>(qelInput.drainOwner.posted).exchange(0);
      }
   }
}

} // namespace


/*
 * Runs the stages on one state; the results are appended to out, whose
 * nodes come from the work pool. Input lock held.
 */
void
QELInputRunPipeline(const QELInputState *in, NodeList *out)
{
   NodeListNode *first = NodePool_Get(qelInput.workPool);
   // The stages work on a copy, so the caller still owns the input state and has to destroy it.
   QELInputState_Copy(QELInputPayload(first), in);
   NodeList_Append(out, first);
   QELInputNormalizeList(out);

   for (QELInputStageFn stage : kStages) {
      // Walks by the address of the link, so a dropped node is unhooked in the same way at the
      // head and further on. A stage that returns false drops its state.
      NodeListNode **link = &out->head;
      NodeListNode *prev = NULL;
      while (*link != NULL) {
         NodeListNode *node = *link;
         if (stage(QELInputPayload(node))) {
            prev = node;
            link = &node->next;
            continue;
         }
         *link = node->next;
         // Dropping the last node moves the tail back: from A, B with B dropped it becomes A, and
         // from a lone A it becomes NULL.
         if (out->tail == node) {
            out->tail = prev;
         }
         QELInputState_Destroy(QELInputPayload(node));
         NodePool_Put(node, qelInput.workPool);
      }
      // A stage adds states by chaining them to the one it was given. They are made list nodes of
      // their own here, so they are seen from the next stage on but not by the stage that made
      // them.
      QELInputNormalizeList(out);
   }
}


void
QELInputClearResults(NodeList *out)
{
   QELInputListClear(out, qelInput.workPool);
}


NodePool *
QELInputWorkPool(void)
{
   return qelInput.workPool;
}

namespace {

/* Incoming pass; true when the incoming queue is empty afterwards. */
bool
QELInputIncomingPass(void)
{
   MXUser_AcquireExclLock(qelInput.incomingLock);
   // One state can turn into several results, so a state is taken only while at least 11 outgoing
   // places are free. The rest wait in the incoming queue for the next drain.
   while (qelInput.incoming.head != NULL &&
          qelInput.outgoingCount + 10 <= QEL_INPUT_OUTGOING_MAX - 1) {
      NodeListNode *node = NodeList_PopHead(&qelInput.incoming);
      qelInput.incomingCount--;
      QELInputState state = *QELInputPayload(node);   /* takes the chain along */
      // Only the node goes back to the pool; the local copy now owns the chain and is destroyed
      // after the pipeline has run.
      NodePool_Put(node, qelInput.incomingPool);
      qelGlobals.inputLastDrainUS = QEL_NowUS();
      // Released while the stages run, so that producers can go on committing.
      MXUser_ReleaseExclLock(qelInput.incomingLock);

      MXUser_AcquireExclLock(qelLocks.qelInputLock);
      NodeList results;
      NodeList_Init(&results, qelInput.workPool);
      QELInputRunPipeline(&state, &results);
      QELInputState_Destroy(&state);
      MXUser_AcquireExclLock(qelInput.outgoingLock);
      NodeListNode *r;
      while ((r = NodeList_PopHead(&results)) != NULL) {
         // The reserve above makes this rare, but a state that yields more results than there are
         // places loses the surplus here.
         if (qelInput.outgoingCount >= QEL_INPUT_OUTGOING_MAX) {
            Log_Info("QELInput: Outgoing queue filled, dropping event\n");
            QELInputState_Destroy(QELInputPayload(r));
         } else {
            NodeListNode *o = NodePool_Get(qelInput.outgoingPool);
            *QELInputPayload(o) = *QELInputPayload(r);   /* the chain moves */
            NodeList_Append(&qelInput.outgoing, o);
            qelInput.outgoingCount++;
         }
         // The work node is returned in both cases: its state has either been destroyed or moved
         // to the outgoing node.
         NodePool_Put(r, qelInput.workPool);
      }
      // The outgoing lock is released before the incoming lock is taken again; the two are never
      // held together here.
      MXUser_ReleaseExclLock(qelInput.outgoingLock);
      MXUser_ReleaseExclLock(qelLocks.qelInputLock);
      qelGlobals.inputOldestQueuedUS = 0;

      MXUser_AcquireExclLock(qelInput.incomingLock);
   }
   bool empty = qelInput.incoming.head == NULL;
   MXUser_ReleaseExclLock(qelInput.incomingLock);
   return empty;
}

/* Outgoing pass; true when the outgoing queue is empty afterwards. */
bool
QELInputOutgoingPass(int64_t *delayUS)
{
   *delayUS = 0;
   // The input lock stays held for the whole pass, so the upcalls below run under it; only the
   // outgoing lock is released around them.
   MXUser_AcquireExclLock(qelLocks.qelInputLock);
   MXUser_AcquireExclLock(qelInput.outgoingLock);
   while (qelInput.outgoing.head != NULL) {
      const QELInputState *head = QELInputPayload(qelInput.outgoing.head);
      int64_t now = (int64_t)QEL_NowUS();
      // Only the head is tested, so a state that is not yet due holds back those behind it and the
      // order is kept. With dueTime 10500 and now 10000 the delay is 500 microseconds; a dueTime
      // of 0 means at once.
      if (head->dueTime != 0 && head->dueTime > now) {
         *delayUS = head->dueTime - now;
         break;
      }
      // A full remote queue leaves the state where it is, to be tried again after 500
      // microseconds. Without this upcall the queue is taken to have room.
      if (qelInputUpcalls.remoteInputHasRoom != nullptr &&
          !qelInputUpcalls.remoteInputHasRoom()) {
         *delayUS = 500;
         break;
      }
      NodeListNode *node = NodeList_PopHead(&qelInput.outgoing);
      qelInput.outgoingCount--;
      // The state is moved out of its node, so the queue can be unlocked during delivery; this
      // copy is destroyed after the upcall.
      QELInputState state = *QELInputPayload(node);
      NodePool_Put(node, qelInput.outgoingPool);
      MXUser_ReleaseExclLock(qelInput.outgoingLock);
      switch (state.kind) {
      case QEL_INPUT_KEYBOARD:
         if (qelInputUpcalls.queueRemoteInputKey != nullptr) {
            qelInputUpcalls.queueRemoteInputKey(&state);
         }
         break;
      case QEL_INPUT_POINTER:
         if (qelInputUpcalls.queueRemoteInputPointer != nullptr) {
            qelInputUpcalls.queueRemoteInputPointer(&state);
         }
         break;
      default:
         NOT_REACHED();
      }
      QELInputState_Destroy(&state);
      MXUser_AcquireExclLock(qelInput.outgoingLock);
   }
   bool empty = qelInput.outgoing.head == NULL;
   MXUser_ReleaseExclLock(qelInput.outgoingLock);
   MXUser_ReleaseExclLock(qelLocks.qelInputLock);
   return empty;
}

void
QELInputDrain(uint32_t slot)
{
   (void)slot;
   // Keeps two drains from overlapping, which would let states overtake each other between the
   // passes.
   MXUser_AcquireExclLock(qelInput.drainLock);
   bool incomingEmpty = QELInputIncomingPass();
   int64_t delayUS;
   bool outgoingEmpty = QELInputOutgoingPass(&delayUS);
   if (!incomingEmpty || !outgoingEmpty) {
      // With the outgoing queue empty, the incoming pass had stopped for lack of room that now
      // exists, so the next run can start at once. Otherwise it waits until the head is due or the
      // remote queue may have room.
      QELInputPostDrain(outgoingEmpty ? 0 : delayUS);
   }
   MXUser_ReleaseExclLock(qelInput.drainLock);
}

} // namespace


/* ---- normalising ---- */

void
QELInputNormalizeState(QELInputState *state)
{
   if (!QELInputState_IsEmpty(state)) {
      QELInputKeyEntry *e = state->kind == QEL_INPUT_POINTER ? state->pointerEntries
                                                             : state->keyboardEntries;
      // order lists the entry indices in chain order, and remove uses the same positions. Removal
      // is left to a second walk so that the links stay intact while pairs are compared.
      int32_t order[QEL_INPUT_MAX_KEYS];
      bool remove[QEL_INPUT_MAX_KEYS] = {};
      int32_t n = 0;
      for (int32_t i = state->head; i >= 0; i = e[i].next) {
         order[n++] = i;
      }
      for (int32_t a = 0; a < n; a++) {
         QELInputKey *p = &e[order[a]].key;
         // Compares each entry with the later ones until it is marked dead itself.
         for (int32_t b = a + 1; b < n && !(p->flags & QEL_KEY_DEAD); b++) {
            QELInputKey *q = &e[order[b]].key;
            if (q->flags & QEL_KEY_DEAD) {
               continue;
            }
            bool sameUsage = p->usage == q->usage;
            bool merge = false;
            // Of several entries flagged as keypress only the last keeps the flag, even when their
            // usages differ.
            if ((p->flags & QEL_KEY_KEYPRESS) && (q->flags & QEL_KEY_KEYPRESS)) {
               p->flags &= ~QEL_KEY_KEYPRESS;
               merge = sameUsage;
            } else if ((p->flags & QEL_KEY_KEYPRESS) && !(q->flags & QEL_KEY_TRANSIENT)) {
               merge = sameUsage;
            } else if (!(p->flags & QEL_KEY_TRANSIENT) && !(q->flags & QEL_KEY_TYPEMATIC)) {
               merge = sameUsage;
            } else if ((p->flags & QEL_KEY_TYPEMATIC) && (q->flags & QEL_KEY_TYPEMATIC)) {
               // Of several typematic entries only the last one survives, whatever its usage.
               p->flags |= QEL_KEY_DEAD;
            }
            if (merge) {
               // A press followed by a release of the same key cancels out: p dies here, and q
               // goes because its value is 0. Equal values fold into p, which takes over q's flags
               // without the keypress flag. A release followed by a press is not merged, and the
               // press stays.
               if (p->value == 1 && q->value == 0) {
                  p->flags = QEL_KEY_DEAD;
               } else if (p->value == q->value) {
                  p->flags = q->flags & ~QEL_KEY_KEYPRESS;
                  q->flags |= QEL_KEY_DEAD;
               }
            }
         }
         remove[a] = (p->flags & QEL_KEY_DEAD) || p->value == 0;
      }
      QELInputStateIter it;
      QELInputState_IterInit(state, &it);
      // The iterator visits the entries in the order recorded above, so a counts in step with it,
      // also across removals.
      for (int32_t a = 0; QELInputState_IterNext(&it) != NULL; a++) {
         if (remove[a]) {
            QELInputState_IterRemove(&it);
         }
      }
   }
   if (state->flags & QEL_STATE_TOUCH) {
      bool seen = false;
      for (int32_t i = 0; i < state->touchCount && i < QEL_INPUT_MAX_TOUCHES; i++) {
         if (state->touches[i].flags & QEL_KEY_PRIMARY) {
            if (seen) {
               // The first primary touch keeps its mark and later ones lose theirs.
               state->touches[i].flags &= ~QEL_KEY_PRIMARY;
            }
            seen = true;
         }
      }
   }
}


void
QELInputNormalizeList(NodeList *list)
{
   for (NodeListNode *node = list->head; node != NULL; node = node->next) {
      QELInputState *holder = QELInputPayload(node);
      if (QELInputState_IsEmpty(holder)) {
         continue;
      }
      NodeListNode *after = node;
      // Each chained state gets a node straight after the previous one, so a holder A with chain
      // B, C becomes the list A, B, C.
      while (holder->next != NULL) {
         NodeListNode *n = NodePool_Get(qelInput.workPool);
         QELInputState *popped = QELInputPayload(n);
         QELInputState_Init(popped);
         QELInputState_PopChained(popped, holder);
         /* The rest of the chain stays with the holder, in order. */
         holder->next = popped->next;
         popped->next = NULL;
         QELInputListInsertAfter(list, after, n);
         after = n;
      }
   }
   // Runs as a second pass so that the states just taken out of the chains are normalised too.
   for (NodeListNode *node = list->head; node != NULL; node = node->next) {
      QELInputNormalizeState(QELInputPayload(node));
   }
}


/* ---- commit ---- */

void
QELInputQueueIncoming(QELInputState *combined)
{
   /* Incoming lock held. */
   if (qelGlobals.inputOldestQueuedUS == 0) {
      // Set only when it is 0, so it keeps the time of the oldest waiting state rather than the
      // newest.
      qelGlobals.inputOldestQueuedUS = QEL_NowUS();
   }
   /* The screen-saver ungrab of the periodic tick counts from here. */
   QEL_NoteUserInput();
   QELGrab_ReleaseOnStall();
   // When the queue is full the newest state is dropped and those already queued are kept.
   if (qelInput.incomingCount >= QEL_INPUT_INCOMING_MAX) {
      Log_Info("QELInput: Incoming queue filled, dropping events\n");
      return;
   }
   NodeListNode *node = NodePool_Get(qelInput.incomingPool);
   // Copied, because the caller keeps its combined state.
   QELInputState_Copy(QELInputPayload(node), combined);
   NodeList_Append(&qelInput.incoming, node);
   qelInput.incomingCount++;
   // Spares the call when a drain is already pending; QELInputPostDrain settles the case of two
   // callers passing this test together.
   if (std::atomic_ref<uint8_t>(qelInput.drainOwner.posted).load() == 0) {
      QELInputPostDrain(0);
   }
}


/* ---- delivery for the role layer ---- */

void
QELInput_DiffKeyboard(QELInputState *previous, const QELInputState *next,
                      QELInputKeyCallback keyCallback)
{
   QELInputState saved;
   QELInputState work;
   // work is whittled down to the keys still to be pressed, while saved stays whole to become the
   // new previous state.
   QELInputState_Copy(&saved, next);
   QELInputState_Copy(&work, next);

   QELInputStateIter pi;
   QELInputState_IterInit(previous, &pi);
   for (QELInputKey *p; (p = QELInputState_IterNext(&pi)) != NULL;) {
      // Typematic entries never match and are never released: a repeat in the new state is sent as
      // one more press, and no release follows for it later.
      if (p->flags & QEL_KEY_TYPEMATIC) {
         continue;
      }
      QELInputStateIter ni;
      QELInputState_IterInit(&work, &ni);
      for (QELInputKey *n; (n = QELInputState_IterNext(&ni)) != NULL;) {
         if (!(n->flags & QEL_KEY_TYPEMATIC) && n->usage == p->usage) {
            // A key held in both states needs no event, so it leaves both lists. What remains in
            // previous has been released, and what remains in work is new.
            QELInputState_IterRemove(&ni);
            QELInputState_IterRemove(&pi);
            break;
         }
      }
   }

   // Ordinary keys are released before modifiers, so that no key is seen held without its
   // modifier. Going from Control+C to nothing sends C up, then Control up.
   QELInputState_IterInit(previous, &pi);
   for (QELInputKey *p; (p = QELInputState_IterNext(&pi)) != NULL;) {
      if (!(p->flags & QEL_KEY_TYPEMATIC) && !QELInput_IsModifier(p->usage)) {
         keyCallback(p->usage, false);
         QELInputState_IterRemove(&pi);
      }
   }
   QELInputState_IterInit(previous, &pi);
   for (QELInputKey *p; (p = QELInputState_IterNext(&pi)) != NULL;) {
      if (!(p->flags & QEL_KEY_TYPEMATIC)) {
         keyCallback(p->usage, false);
      }
   }
   // Presses come after all releases: going from Control+C to Control+V sends C up, then V down,
   // and Control is not touched.
   QELInputStateIter ni;
   QELInputState_IterInit(&work, &ni);
   for (QELInputKey *n; (n = QELInputState_IterNext(&ni)) != NULL;) {
      keyCallback(n->usage, true);
   }
   QELInputState_Destroy(previous);
   QELInputState_Copy(previous, &saved);
}


void
QELInput_PointerToEvent(void *ignored, QELInputState *state,
                        QELInputPointerCallback pointerCallback, bool allowRelative)
{
   (void)ignored;
   QELMouseEvent event;
   QELMouseEvent_Init(&event);
   int32_t screen = -1;
   // Kept in a local, as is the target below, because the position is cleared from the state
   // before either value is used.
   bool absolute = state->absolute != 0;
   if (absolute) {
      screen = state->target;
      event.x = state->x;
      event.y = state->y;
      QELInputState_ClearPosition(state);
   } else {
      // Returns before anything is taken from the state, so the motion stays in it.
      if (!allowRelative) {
         return;
      }
      event.x = state->x;
      event.y = state->y;
      // Motion and wheel counts are amounts, not levels; they are zeroed once read so that reusing
      // the state does not send them twice.
      state->x = 0;
      state->y = 0;
   }
   QELInputStateIter it;
   QELInputState_IterInit(state, &it);
   for (QELInputKey *k; (k = QELInputState_IterNext(&it)) != NULL;) {
      if (QELInput_IsButton(k->usage) && k->value != 0) {
         // Button 1 sets bit 0x0001 and button 3 sets 0x0004.
         event.buttons |= (uint16_t)(1u << (QEL_HID_ID(k->usage) - 1));
      } else if (k->usage == QEL_USAGE_IN_RANGE) {
         event.inRange = k->value != 0;
      } else if (k->usage == QEL_USAGE_INVERT) {
         event.invert = k->value != 0;
      }
   }
   event.wheel = state->wheel;
   event.hWheel = state->hWheel;
   event.pressure = state->pressure;
   state->wheel = 0;
   state->hWheel = 0;
   state->pressure = 0;

   // Relative motion belongs to no screen, so it goes out without a point.
   if (!absolute) {
      pointerCallback(&event, NULL);
      return;
   }
   event.absolute = 1;
   /* A position on a screen that is not defined is not sent. */
   SWBScreen info;
   if (screen < 0 || !SWB_GetScreenInfo((uint32_t)screen, &info)) {
      return;
   }
   // The state's position is relative to its screen; the callback gets desktop coordinates, both
   // in the event and as a separate point.
   Point local = { event.x, event.y };
   Point desktop;
   SWBScreen_ToDesktopPoint(&info, &local, &desktop);
   event.x = desktop.x;
   event.y = desktop.y;
   QELInputPoint point = { desktop.x, desktop.y };
   pointerCallback(&event, &point);
}


void
QELMouseEvent_Init(QELMouseEvent *event)
{
   memset(event, 0, sizeof *event);
}


void
QELInputPrevious_Init(QELInputPrevious *previous)
{
   previous->valid = 1;
   QELInputState_Init(&previous->state);
}


void
QELInputPrevious_Destroy(QELInputPrevious *previous)
{
   QELInputState_Destroy(&previous->state);
   previous->valid = 0;
}


/* ---- lifecycle ---- */

QELInputUpcalls qelInputUpcalls;


void
QELInput_SetUpcalls(const QELInputUpcalls *upcalls)
{
   // The table is copied, so the caller's need not outlive the call. NULL empties all entries, and
   // users of the table test each entry before calling it.
   qelInputUpcalls = upcalls != nullptr ? *upcalls : QELInputUpcalls{};
}


void
QELInput_PowerOn(void)
{
   Log_Info("QELInput: Powering on QELInput\n");
   // Everything starts at zero, so the steps below only set what has to differ.
   memset(&qelInput, 0, sizeof qelInput);
   qelInput.lastDrainDelayUS = -1;
   qelInput.incomingPool = NodePool_Create(sizeof(QELInputState), 64);
   qelInput.outgoingPool = NodePool_Create(sizeof(QELInputState), 64);
   qelInput.workPool = NodePool_Create(sizeof(QELInputState), 64);
   for (auto &slot : qelInput.slots) {
      QELInputState_Init(&slot.current);
      slot.inUse = 0;
   }
   // The drain lock has the lower rank because it is taken first; the two queue locks share a
   // rank.
   qelInput.drainLock = MXUser_CreateExclLock("qelInputDrainLock", 1399);
   qelInput.incomingLock = MXUser_CreateExclLock("qelInputIncomingQueueLock", 1999);
   qelInput.outgoingLock = MXUser_CreateExclLock("qelInputOutgoingQueueLock", 1999);
   NodeList_Init(&qelInput.incoming, qelInput.incomingPool);
   NodeList_Init(&qelInput.outgoing, qelInput.outgoingPool);
   qelGlobals.inputOldestQueuedUS = 0;
   qelGlobals.inputLastDrainUS = 0;

   QELInputSource_Create(QEL_INPUT_SOURCE_SPARE_KEYBOARD, QEL_INPUT_KEYBOARD);
   QELInputSource_Create(QEL_INPUT_SOURCE_SPARE_POINTER, QEL_INPUT_POINTER);

   // The modules are started under the input lock, which is also held whenever their stages run.
   MXUser_AcquireExclLock(qelLocks.qelInputLock);
   QELCursorPosition_PowerOn();
   QELGamingMouse_PowerOn();
   QELQuoteFilterPowerOn();
   QELHardUngrabFilterPowerOn();
   QELRemapperPowerOn();
   QELModDelayFilterPowerOn();
   QELOneToOnePowerOn();
   QELEatKeysFilterPowerOn();
   QELHostCursor_PowerOn();
   QELCapsLockSpacingPowerOn();
   MXUser_ReleaseExclLock(qelLocks.qelInputLock);
   // Set last; until then a power-off does nothing.
   qelInput.powered = true;
}


void
QELInput_PowerOff(void)
{
   if (!qelInput.powered) {
      return;
   }
   QELInput_DestroySeamraMouseSource();
   MXUser_AcquireExclLock(qelLocks.qelInputLock);
   // The modules stop in exactly the reverse of the order in which they were started.
   QELCapsLockSpacingPowerOff();
   QELHostCursor_PowerOff();
   QELEatKeysFilterPowerOff();
   QELOneToOnePowerOff();
   QELModDelayFilterPowerOff();
   QELRemapperPowerOff();
   QELHardUngrabFilterPowerOff();
   QELQuoteFilterPowerOff();
   QELGamingMouse_PowerOff();
   QELCursorPosition_PowerOff();
   MXUser_ReleaseExclLock(qelLocks.qelInputLock);

   QELInputSource_Destroy(QELInputSource_Lookup(QEL_INPUT_SOURCE_SPARE_POINTER));
   QELInputSource_Destroy(QELInputSource_Lookup(QEL_INPUT_SOURCE_SPARE_KEYBOARD));
   /* Sources their producers left behind go too. */
   for (int32_t id = 0; id < QEL_INPUT_SOURCE_SLOTS; id++) {
      QELInputSource *s = QELInputSource_Lookup(id);
      if (s != NULL) {
         QELInputSource_Destroy(s);
      }
   }
   // The queued states and their chains are destroyed first, since the clearing returns nodes to
   // pools that are destroyed further down.
   QELInputListClear(&qelInput.incoming, qelInput.incomingPool);
   QELInputListClear(&qelInput.outgoing, qelInput.outgoingPool);
   MXUser_DestroyExclLock(qelInput.outgoingLock);
   MXUser_DestroyExclLock(qelInput.incomingLock);
   MXUser_DestroyExclLock(qelInput.drainLock);
   NodePool_Destroy(qelInput.workPool);
   NodePool_Destroy(qelInput.outgoingPool);
   NodePool_Destroy(qelInput.incomingPool);
   // Also clears powered, so a second power-off returns at once.
   memset(&qelInput, 0, sizeof qelInput);
}


int64_t
QELInput_LastDrainDelayUS(void)
{
   return qelInput.lastDrainDelayUS;
}


uint32_t
QELInput_IncomingCount(void)
{
   MXUser_AcquireExclLock(qelInput.incomingLock);
   uint32_t n = qelInput.incomingCount;
   MXUser_ReleaseExclLock(qelInput.incomingLock);
   return n;
}


uint32_t
QELInput_OutgoingCount(void)
{
   MXUser_AcquireExclLock(qelInput.outgoingLock);
   uint32_t n = qelInput.outgoingCount;
   MXUser_ReleaseExclLock(qelInput.outgoingLock);
   return n;
}
