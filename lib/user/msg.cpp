/*
 * msg.cpp --
 *
 *    User messages: the per-thread pending lists. Any thread may append to
 *    its own list; each thread's record is found in one process-wide
 *    table keyed by the thread id, created on first use. Records are only
 *    touched by their own thread, so the table is the only shared state
 *    here and it is inserted into atomically.
 */

#include <errno.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdlib.h>

#include "hashTable.h"
#include "log.h"
#include "msg.h"
#include "msgList.h"
#include "msgInt.h"
#include "util.h"
#include "vm_assert.h"

typedef struct MsgThreadState {
   MsgList *head;   /* oldest pending message */
   MsgList *tail;   /* newest pending message */
   MsgCallbackTable callbacks;   /* per-thread overrides; null slots don't */
} MsgThreadState;

static HashTable *msgThreadTable;

static void
MsgFreeThreadState(void *data)
{
   MsgThreadState *state = (MsgThreadState *)data;

   if (state != NULL) {
      MsgList_Free(state->head);
      free(state);
   }
}

static int
MsgFreeEach(const void *key, void *value, void *clientData)
{
   (void)key;
   (void)clientData;
   MsgFreeThreadState(value);
   return 0;
}

static HashTable *
MsgThreadTable(void)
{
   HashTable *ht = __atomic_load_n(&msgThreadTable, __ATOMIC_ACQUIRE);

   if (ht == NULL) {
      ht = HashTable_AllocOnce(&msgThreadTable, 128,
                               HASH_INT_KEY | HASH_FLAG_ATOMIC, NULL);
   }
   return ht;
}

static void *
MsgThreadKey(void)
{
   return (void *)(uintptr_t)Util_GetCurrentThreadId();
}

/* The calling thread's record; created when asked for and missing. */
static MsgThreadState *
MsgGetThreadState(bool create)
{
   HashTable *ht = MsgThreadTable();
   void *value = NULL;

   if (HashTable_Lookup(ht, MsgThreadKey(), &value) && value != NULL) {
      return (MsgThreadState *)value;
   }
   if (!create) {
      return NULL;
   }

   MsgThreadState *state = (MsgThreadState *)Util_SafeCalloc(1, sizeof *state);
   if (HashTable_Lookup(ht, MsgThreadKey(), &value)) {
      /* A detached thread's slot is left holding null; reuse it. */
      if (HashTable_ReplaceIfEqual(ht, MsgThreadKey(), NULL, state)) {
         return state;
      }
   }
   void *old = HashTable_LookupOrInsert(ht, MsgThreadKey(), state);
   if (old != state) {
      free(state);
      state = (MsgThreadState *)old;
   }
   return state;
}

/* Adds one node (or a chain, oldest first) at the tail. */
static void
MsgAppendChain(MsgList *first)
{
   MsgThreadState *state = MsgGetThreadState(true);
   MsgList *last = first;

   while (last->next != NULL) {
      last = last->next;
   }
   if (state->tail == NULL) {
      state->head = first;
   } else {
      state->tail->next = first;
   }
   state->tail = last;
}

void
Msg_VAppend(const char *idFmt, va_list args)
{
   int savedErrno = errno;

   MsgAppendChain(MsgList_VCreate(idFmt, args));
   errno = savedErrno;
}

void
Msg_Append(const char *idFmt, ...)
{
   va_list args;

   va_start(args, idFmt);
   Msg_VAppend(idFmt, args);
   va_end(args);
}

void
Msg_AppendStr(const char *idStr)
{
   int savedErrno = errno;

   MsgAppendChain(MsgList_CreateStr(idStr));
   errno = savedErrno;
}

/*
 * A MsgList holds its newest message first; the pending list is oldest
 * first, so the copies are appended from the list's last element back.
 */
void
Msg_AppendMsgList(const MsgList *msgs)
{
   int savedErrno = errno;
   const MsgList *m;
   size_t count = 0;

   for (m = msgs; m != NULL; m = m->next) {
      count++;
   }
   if (count == 0) {
      return;
   }
   const MsgList **nodes =
      (const MsgList **)Util_SafeMalloc(count * sizeof *nodes);
   size_t i = 0;
   for (m = msgs; m != NULL; m = m->next) {
      nodes[i++] = m;
   }
   while (i-- > 0) {
      MsgList single = *nodes[i];
      single.next = NULL;
      MsgAppendChain(MsgList_Copy(&single));
   }
   free(nodes);
   errno = savedErrno;
}

bool
Msg_Present(void)
{
   MsgThreadState *state = MsgGetThreadState(false);

   return state != NULL && state->head != NULL;
}

const MsgList *
Msg_GetMsgList(void)
{
   MsgThreadState *state = MsgGetThreadState(false);

   return state == NULL ? NULL : state->head;
}

MsgList *
Msg_GetMsgListAndReset(void)
{
   MsgThreadState *state = MsgGetThreadState(false);
   MsgList *list;

   if (state == NULL) {
      return NULL;
   }
   list = state->head;
   state->head = NULL;
   state->tail = NULL;
   return list;
}

void
Msg_Reset(bool log)
{
   int savedErrno = errno;
   MsgList *list = Msg_GetMsgListAndReset();

   if (list != NULL && log) {
      Log_Info("%s:\n", "Msg_Reset");
      MsgList_Log(list);
      Log_Info("----------------------------------------\n");
   }
   MsgList_Free(list);
   errno = savedErrno;
}

void
Msg_LogAndReset(void)
{
   int savedErrno = errno;
   MsgList *list = Msg_GetMsgListAndReset();

   MsgList_Log(list);
   MsgList_Free(list);
   errno = savedErrno;
}

void
Msg_DetachThread(void)
{
   HashTable *ht = __atomic_load_n(&msgThreadTable, __ATOMIC_ACQUIRE);
   void *value = NULL;

   if (ht == NULL) {
      return;   /* never used, or the facility has exited */
   }
   if (HashTable_Lookup(ht, MsgThreadKey(), &value) && value != NULL &&
       HashTable_ReplaceIfEqual(ht, MsgThreadKey(), value, NULL)) {
      MsgFreeThreadState(value);
   }
}

void
Msg_Exit(void)
{
   HashTable *ht = __atomic_exchange_n(&msgThreadTable, (HashTable *)NULL,
                                       __ATOMIC_ACQ_REL);

   if (ht != NULL) {
      /*
       * The records are freed here rather than by the table so that a
       * detached thread's slot (replaced by null) is never freed twice.
       */
      HashTable_ForEach(ht, MsgFreeEach, NULL);
      HashTable_Free(ht);
   }
   MsgExitGlobal();
}

MsgCallbackTable *
MsgGetThreadCallbacks(bool create)
{
   MsgThreadState *state = MsgGetThreadState(create);

   return state == NULL ? NULL : &state->callbacks;
}
