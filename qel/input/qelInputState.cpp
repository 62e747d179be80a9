/*
 * qelInputState.cpp --
 *
 *    Operations on the input state record. A state keeps its keys as a
 *    linked list over a fixed pool of 20 entries (one pool per kind), so
 *    the record has a fixed size and is copied by value; the only pointer
 *    is the optional chained follow-up state, which the record owns.
 */
#include <stdlib.h>
#include <string.h>

#include "log.h"
#include "qelInputInt.h"
#include "qelInputState.h"
#include "util.h"
#include "vm_assert.h"

namespace {

inline QELInputKeyEntry *
QELInputStateEntries(QELInputState *state)
{
   return state->kind == QEL_INPUT_POINTER ? state->pointerEntries : state->keyboardEntries;
}

inline const QELInputKeyEntry *
QELInputStateEntries(const QELInputState *state)
{
   return state->kind == QEL_INPUT_POINTER ? state->pointerEntries : state->keyboardEntries;
}

void
QELInputStateResetTouch(QELInputTouch *t)
{
   memset(t, 0, sizeof *t);
   t->x = -1;
   t->y = -1;
}

/* The last key in list order that carries mark; usage 0, flags 1 when none. */
QELInputKey
QELInputStateLastWith(const QELInputState *state, uint32_t mark)
{
   QELInputKey found = { 0, QEL_KEY_DEAD, 0 };
   const QELInputKeyEntry *e = QELInputStateEntries(state);
   for (int32_t i = state->head; i >= 0; i = e[i].next) {
      if (e[i].key.flags & mark) {
         found = e[i].key;
      }
   }
   return found;
}

/* The pointer's position, wheels, pressure and target; touches apart. */
void
QELInputStateCopyPointer(QELInputState *dst, const QELInputState *src)
{
   dst->absolute = src->absolute;
   dst->x = src->x;
   dst->y = src->y;
   dst->wheel = src->wheel;
   dst->hWheel = src->hWheel;
   dst->pressure = src->pressure;
   dst->target = src->target;
}

} // namespace


void
QELInputKey_Init(QELInputKey *key)
{
   memset(key, 0, sizeof *key);
}


void
QELInputState_Init(QELInputState *state)
{
   memset(state, 0, sizeof *state);
   for (int32_t i = 0; i < QEL_INPUT_MAX_KEYS; i++) {
      state->pointerEntries[i].index = i;
      state->keyboardEntries[i].index = i;
   }
   state->target = -1;
   QELInputState_Reset(state);
}


void
QELInputState_Reset(QELInputState *state)
{
   state->head = -1;
   state->tail = -1;
   state->next = NULL;
   state->dueTime = 0;
   QELInputStateClearPointer(state);
   for (int32_t i = 0; i < QEL_INPUT_MAX_KEYS; i++) {
      state->pointerEntries[i].inUse = 0;
      state->pointerEntries[i].next = -1;
      state->keyboardEntries[i].inUse = 0;
      state->keyboardEntries[i].next = -1;
   }
}


void
QELInputStateClearPointer(QELInputState *state)
{
   state->absolute = 0;
   state->x = 0;
   state->y = 0;
   state->wheel = 0;
   state->hWheel = 0;
   state->pressure = 0;
   state->touchCount = 0;
   for (auto &t : state->touches) {
      QELInputStateResetTouch(&t);
   }
}


QELInputState *
QELInputState_New(void)
{
   QELInputState *state = (QELInputState *)Util_SafeMalloc(sizeof *state);
   QELInputState_Init(state);
   return state;
}


void
QELInputState_Destroy(QELInputState *state)
{
   QELInputState *chained = state->next;
   state->next = NULL;
   while (chained != NULL) {
      QELInputState *after = chained->next;
      free(chained);
      chained = after;
   }
}


void
QELInputState_Free(QELInputState *state)
{
   if (state != NULL) {
      QELInputState_Destroy(state);
      free(state);
   }
}


void
QELInputState_Copy(QELInputState *dst, const QELInputState *src)
{
   VERIFY(dst != src);
   QELInputState_Init(dst);
   dst->kind = src->kind;
   dst->flags = src->flags;
   dst->dueTime = src->dueTime;
   if (src->kind == QEL_INPUT_POINTER) {
      QELInputStateCopyPointer(dst, src);
      dst->touchCount = src->touchCount;
      for (int32_t i = 0; i < src->touchCount && i < QEL_INPUT_MAX_TOUCHES; i++) {
         dst->touches[i] = src->touches[i];
      }
   }
   const QELInputKeyEntry *e = QELInputStateEntries(src);
   for (int32_t i = src->head; i >= 0; i = e[i].next) {
      QELInputState_AddKey(dst, &e[i].key);
   }
}


void
QELInputState_AddKey(QELInputState *state, const QELInputKey *key)
{
   QELInputKeyEntry *e = QELInputStateEntries(state);
   for (int32_t i = 0; i < QEL_INPUT_MAX_KEYS; i++) {
      if (!e[i].inUse) {
         e[i].inUse = 1;
         e[i].next = -1;
         e[i].key = *key;
         if (state->tail >= 0) {
            e[state->tail].next = i;
         } else {
            state->head = i;
         }
         state->tail = i;
         return;
      }
   }
   Log_Warning("Input state size exceeded.\n");
}


void
QELInputState_IterInit(QELInputState *state, QELInputStateIter *iter)
{
   iter->state = state;
   iter->current = -1;
   iter->previous = -1;
   iter->first = true;
}


QELInputKey *
QELInputState_IterNext(QELInputStateIter *iter)
{
   QELInputKeyEntry *e = QELInputStateEntries(iter->state);
   int32_t next;
   if (iter->first) {
      next = iter->state->head;
      iter->first = false;
   } else if (iter->current >= 0) {
      next = e[iter->current].next;
   } else {
      return NULL;   /* ran off the end before */
   }
   iter->previous = iter->current;
   iter->current = next;
   return next >= 0 ? &e[next].key : NULL;
}


void
QELInputState_IterRemove(QELInputStateIter *iter)
{
   QELInputState *state = iter->state;
   QELInputKeyEntry *e = QELInputStateEntries(state);
   int32_t cur = iter->current;
   VERIFY(cur >= 0 && e[cur].inUse);
   if (iter->previous >= 0) {
      e[iter->previous].next = e[cur].next;
   } else {
      state->head = e[cur].next;
   }
   if (state->tail == cur) {
      state->tail = iter->previous;
   }
   e[cur].inUse = 0;
   e[cur].next = -1;
   iter->current = iter->previous;
   if (iter->current < 0) {
      /* The head went: the next step starts at the new head. */
      iter->first = true;
   }
}


void
QELInputState_Merge(QELInputState *dst, const QELInputState *src)
{
   const QELInputKeyEntry *e = QELInputStateEntries(src);
   for (int32_t i = src->head; i >= 0; i = e[i].next) {
      QELInputState_AddKey(dst, &e[i].key);
   }
   dst->flags = src->flags;
   if (dst->kind == QEL_INPUT_POINTER) {
      QELInputStateCopyPointer(dst, src);
   }

   QELInputTouch merged[QEL_INPUT_MAX_TOUCHES];
   int32_t n = 0;
   for (int32_t i = 0; i < src->touchCount && n < QEL_INPUT_MAX_TOUCHES; i++) {
      merged[n++] = src->touches[i];
   }
   for (int32_t i = 0; i < dst->touchCount && n < QEL_INPUT_MAX_TOUCHES; i++) {
      merged[n++] = dst->touches[i];
   }
   bool primarySeen = false;
   for (int32_t i = 0; i < n; i++) {
      if (merged[i].flags & QEL_KEY_PRIMARY) {
         if (primarySeen) {
            merged[i].flags &= ~QEL_KEY_PRIMARY;
         }
         primarySeen = true;
      }
   }
   for (int32_t i = 0; i < QEL_INPUT_MAX_TOUCHES; i++) {
      if (i < n) {
         dst->touches[i] = merged[i];
      } else {
         QELInputStateResetTouch(&dst->touches[i]);
      }
   }
   dst->touchCount = n;
}


void
QELInputState_Append(QELInputState *dst, const QELInputState *src)
{
   if (QELInputState_IsEmpty(dst)) {
      /* Only the key list decides emptiness; a chain dst had is kept. */
      QELInputState *chain = dst->next;
      QELInputState_Copy(dst, src);
      dst->next = chain;
      return;
   }
   QELInputState *copy = QELInputState_New();
   QELInputState_Copy(copy, src);
   QELInputState *last = dst;
   while (last->next != NULL) {
      last = last->next;
   }
   last->next = copy;
}


bool
QELInputState_PopChained(QELInputState *dst, QELInputState *holder)
{
   QELInputState *chained = holder->next;
   if (chained == NULL) {
      return false;
   }
   QELInputState_Copy(dst, chained);
   /* The rest of the chain moves with the popped state. */
   dst->next = chained->next;
   holder->next = NULL;
   free(chained);
   return true;
}


bool
QELInputState_IsEmpty(const QELInputState *state)
{
   return state->head < 0;
}


uint32_t
QELInputState_GetKind(const QELInputState *state)
{
   return state->kind;
}


bool
QELInputState_HasKey(const QELInputState *state, uint32_t usage)
{
   const QELInputKeyEntry *e = QELInputStateEntries(state);
   for (int32_t i = state->head; i >= 0; i = e[i].next) {
      if (e[i].key.usage == usage) {
         return true;
      }
   }
   return false;
}


bool
QELInputState_HasLocalKey(const QELInputState *state)
{
   const QELInputKeyEntry *e = QELInputStateEntries(state);
   for (int32_t i = state->head; i >= 0; i = e[i].next) {
      if (e[i].key.flags & QEL_KEY_LOCAL) {
         return true;
      }
   }
   return false;
}


QELInputKey
QELInputState_LastKeypress(const QELInputState *state)
{
   return QELInputStateLastWith(state, QEL_KEY_KEYPRESS);
}


QELInputKey
QELInputState_LastTypematic(const QELInputState *state)
{
   return QELInputStateLastWith(state, QEL_KEY_TYPEMATIC);
}


void
QELInputState_ClearPosition(QELInputState *state)
{
   state->absolute = 0;
   state->x = 0;
   state->y = 0;
}


uint32_t
QELInputState_CountKeys(const QELInputState *state)
{
   uint32_t n = 0;
   const QELInputKeyEntry *e = QELInputStateEntries(state);
   for (int32_t i = state->head; i >= 0; i = e[i].next) {
      n++;
   }
   return n;
}
