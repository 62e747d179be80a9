/*
 * qelLock.cpp --
 *
 *    The display core's lock set and its user-message queue. The lock set
 *    lives from QEL_Init to QEL_Exit on the main thread; any thread takes
 *    the locks. Waiters that miss the QEL or GL lock queue on a shadow
 *    lock so that they get it in turn while the owner may re-enter.
 *
 *    Messages posted from any thread are queued and shown later from the
 *    Poll loop under "bigUserLevelLock", never on the posting thread.
 */
#include <stdarg.h>
#include <string.h>

#include "msgList.h"
#include "nodePool.h"
#include "poll.h"
#include "qelLock.h"
#include "vm_assert.h"
// Builds one global set of ranked locks and wraps the QEL, GL and host-events locks in acquire and
// release calls. The GL calls also run optional hooks while the GL lock is held. A posted message
// is formatted into a list, appended under the queue's own lock and followed by a Poll callback;
// delivery pops entries one at a time and shows each with the queue lock dropped. Posting needs
// QELMsgQueue_Init to have run, while delivery returns quietly when the queue is not set up.
static void (*qelGLMakeCurrent)(void), (*qelGLReleaseCurrent)(void);
static void (*qelHostEventsCheck)(bool flush);

QELLockSet qelLocks;

void
QELLock_Init(void)
{
   // The number is the lock's rank. Each shadow lock ranks one below the lock it fronts (1309
   // before 1310, 1259 before 1260), matching the order in which the acquire functions take them.
   qelLocks.qelLock = MXUser_CreateRecLock("qelLock", 1310);
   qelLocks.qelShadowLock = MXUser_CreateExclLock("qelShadowLock", 1309);
   qelLocks.qelShadowRankLock = MXUser_CreateRankLock("qelShadowRankLock", 1309);
   qelLocks.glLock = MXUser_CreateExclLock("glLock", 1260);
   qelLocks.glShadowLock = MXUser_CreateExclLock("glShadowLock", 1259);
   qelLocks.qelSocketLock = MXUser_CreateRecLock("qelSocketLock", 2000);
   qelLocks.qelInputLock = MXUser_CreateExclLock("qelInputLock", 1400);
   qelLocks.qelScreenBufferLock = MXUser_CreateExclLock("qelScreenBufferLock", 1330);
   qelLocks.qelHostEventsLock = MXUser_CreateExclLock("qelHostEventsLock", 1270);
   qelLocks.qelXlibLock = MXUser_CreateRecLock("qelXlibLock", 1999);
   qelLocks.keyboardLock = MXUser_CreateExclLock("KeyboardLock", 1995);
   qelLocks.qvncClientLock = MXUser_CreateExclLock("QVNCClientLock", 1340);
   qelLocks.qelCursorPosLock = MXUser_CreateExclLock("qelCursorPosLock", 1994);
   qelLocks.bigUserLevelLock = MXUser_CreateRecLock("bigUserLevelLock", 1000);
}


void
QELLock_Exit(void)
{
   MXUser_DestroyRecLock(qelLocks.bigUserLevelLock);
   MXUser_DestroyExclLock(qelLocks.qelCursorPosLock);
   MXUser_DestroyExclLock(qelLocks.qvncClientLock);
   MXUser_DestroyExclLock(qelLocks.keyboardLock);
   MXUser_DestroyRecLock(qelLocks.qelXlibLock);
   MXUser_DestroyExclLock(qelLocks.qelHostEventsLock);
   MXUser_DestroyExclLock(qelLocks.qelScreenBufferLock);
   MXUser_DestroyExclLock(qelLocks.qelInputLock);
   MXUser_DestroyRecLock(qelLocks.qelSocketLock);
   MXUser_DestroyExclLock(qelLocks.glShadowLock);
   MXUser_DestroyExclLock(qelLocks.glLock);
   MXUser_DestroyRankLock(qelLocks.qelShadowRankLock);
   MXUser_DestroyExclLock(qelLocks.qelShadowLock);
   MXUser_DestroyRecLock(qelLocks.qelLock);
   // Cleared pointers make QELLock_IsHeld answer false and let QELMsgQueue_Deliver go on without
   // bigUserLevelLock.
   memset(&qelLocks, 0, sizeof qelLocks);
}


void
QELLock_Acquire(void)
{
   // The owner re-enters here without touching the shadow lock. If it queued there instead, it
   // could wait for a thread that is itself waiting for the owner to let go of qelLock.
   if (MXUser_TryAcquireRecLock(qelLocks.qelLock)) {
      return;
   }
   // The shadow lock is held just until qelLock is won, so one queued thread at a time contends
   // for qelLock.
   MXUser_AcquireExclLock(qelLocks.qelShadowLock);
   MXUser_AcquireRecLock(qelLocks.qelLock);
   MXUser_ReleaseExclLock(qelLocks.qelShadowLock);
}


void
QELLock_Release(void)
{
   MXUser_ReleaseRecLock(qelLocks.qelLock);
}


bool
QELLock_IsHeld(void)
{
   return qelLocks.qelLock != NULL && MXUser_IsCurThreadHoldingRecLock(qelLocks.qelLock);
}


void
QELGLLock_Acquire(void)
{
   // Unlike qelLock, glLock is exclusive, so a thread that holds it must not call this again. Each
   // caller passes through the shadow lock, with no shortcut for an owner.
   MXUser_AcquireExclLock(qelLocks.glShadowLock);
   if (!MXUser_TryAcquireExclLock(qelLocks.glLock)) {
      MXUser_AcquireExclLock(qelLocks.glLock);
   }
   MXUser_ReleaseExclLock(qelLocks.glShadowLock);
   // The pointer is loaded once, so the null test and the call use the same hook even if another
   // thread replaces it in between.
   if (auto f = __atomic_load_n(&qelGLMakeCurrent, __ATOMIC_ACQUIRE)) { f(); }
}


void
QELGLLock_AcquireSVGA(void)
{
   MXUser_AcquireExclLock(qelLocks.glShadowLock);
   MXUser_AcquireExclLock(qelLocks.glLock);
   MXUser_ReleaseExclLock(qelLocks.glShadowLock);
   if (auto f = __atomic_load_n(&qelGLMakeCurrent, __ATOMIC_ACQUIRE)) { f(); }
}


void
QELGLLock_Release(void)
{
   // Both hooks run before the unlock, so the next owner's make-current hook cannot overlap them.
   if (auto f = __atomic_load_n(&qelGLReleaseCurrent, __ATOMIC_ACQUIRE)) { f(); }
   if (auto f = __atomic_load_n(&qelHostEventsCheck, __ATOMIC_ACQUIRE)) { f(true); }
   MXUser_ReleaseExclLock(qelLocks.glLock);
}


void
QELHostEventsLock_Acquire(void)
{
   MXUser_AcquireExclLock(qelLocks.qelHostEventsLock);
}


void
QELHostEventsLock_Release(void)
{
   MXUser_ReleaseExclLock(qelLocks.qelHostEventsLock);
}


/* ---- user-message queue ---- */

enum { QEL_MSG_POST = 0, QEL_MSG_HINT = 1 };

// severityOrAsk holds a MsgSeverity for a post and 0 or 1 for a hint. The entry owns messages
// until QELMsgQueue_Deliver frees the list.
struct QELMsgEntry {
   uint32_t kind;
   uint32_t severityOrAsk;
   MsgList *messages;
};

static inline void *
QELMsgPayload(NodeListNode *node)
{
   return node + 1;
}


// The lock guards pool and list, and its pointer doubles as the "queue is up" mark that Exit and
// Deliver test.
static struct {
   MXUserExclLock *lock;
   NodePool *pool;
   NodeList list;
} qelMsgQueue;


void
QELMsgQueue_Init(void)
{
   qelMsgQueue.lock = MXUser_CreateExclLock("qelMsgLock", 2000);
   qelMsgQueue.pool = NodePool_Create(sizeof(QELMsgEntry), 16);
   VERIFY(qelMsgQueue.pool != NULL);
   NodeList_Init(&qelMsgQueue.list, qelMsgQueue.pool);
}


void
QELMsgQueue_Exit(void)
{
   if (qelMsgQueue.lock == NULL) {
      return;
   }
   // Messages still queued are shown rather than dropped; this has to come before the pool and
   // lock are destroyed.
   QELMsgQueue_Deliver();
   NodeList_Clear(&qelMsgQueue.list);
   NodePool_Destroy(qelMsgQueue.pool);
   MXUser_DestroyExclLock(qelMsgQueue.lock);
   memset(&qelMsgQueue, 0, sizeof qelMsgQueue);
}


static void
QELMsgQueueDeliverCb(void *clientData)
{
   (void)clientData;
   QELMsgQueue_Deliver();
}


static void
QELMsgQueueAdd(uint32_t kind, uint32_t severityOrAsk, const char *idFmt, va_list args)
{
   // Formatting happens on the posting thread, while args is still valid, and before the lock is
   // taken.
   MsgList *messages = MsgList_VCreate(idFmt, args);

   MXUser_AcquireExclLock(qelMsgQueue.lock);
   NodeListNode *node = NodePool_Get(qelMsgQueue.pool);
   VERIFY(node != NULL);
   QELMsgEntry *e = (QELMsgEntry *)QELMsgPayload(node);
   e->kind = kind;
   e->severityOrAsk = severityOrAsk;
   e->messages = messages;
   NodeList_Append(&qelMsgQueue.list, node);
   MXUser_ReleaseExclLock(qelMsgQueue.lock);

   // One delivery drains the whole list, so a callback left over from an earlier post finds it
   // empty and stops at its first pop.
   Poll_AddCallback(POLL_CS_MAIN, 0x02, QELMsgQueueDeliverCb, NULL,
                    PollEventRealTime, 0, NULL);
}


void
QELMsg_Post(MsgSeverity severity, const char *idFmt, ...)
{
   va_list args;
   va_start(args, idFmt);
   QELMsgQueueAdd(QEL_MSG_POST, severity, idFmt, args);
   va_end(args);
}


void
QELMsg_Hint(uint8_t flag, bool ask, const char *idFmt, ...)
{
   va_list args;
   (void)flag;
   va_start(args, idFmt);
   QELMsgQueueAdd(QEL_MSG_HINT, ask, idFmt, args);
   va_end(args);
}


void
QELMsgQueue_Deliver(void)
{
   if (qelMsgQueue.lock == NULL) {
      return;
   }
   if (qelLocks.bigUserLevelLock != NULL) {
      MXUser_AcquireRecLock(qelLocks.bigUserLevelLock);
   }
   for (;;) {
      QELMsgEntry e;
      MXUser_AcquireExclLock(qelMsgQueue.lock);
      NodeListNode *node = NodeList_PopHead(&qelMsgQueue.list);
      if (node == NULL) {
         MXUser_ReleaseExclLock(qelMsgQueue.lock);
         break;
      }
      // The entry is copied out first because the node may be reused as soon as it is back in the
      // pool.
      e = *(QELMsgEntry *)QELMsgPayload(node);
      NodePool_Put(node, qelMsgQueue.pool);
      MXUser_ReleaseExclLock(qelMsgQueue.lock);

      if (e.kind == QEL_MSG_POST) {
         Msg_PostMsgList((MsgSeverity)e.severityOrAsk, e.messages);
      } else {
         Msg_HintMsgList(e.severityOrAsk != 0, false, e.messages);
      }
      MsgList_Free(e.messages);
   }
   if (qelLocks.bigUserLevelLock != NULL) {
      MXUser_ReleaseRecLock(qelLocks.bigUserLevelLock);
   }
}


void
QELGLLock_SetContextHooks(void (*makeCurrent)(void), void (*releaseCurrent)(void))
{
   // These stores pair with the acquire loads in the GL lock functions; NULL turns a hook off.
   __atomic_store_n(&qelGLMakeCurrent, makeCurrent, __ATOMIC_RELEASE);
   __atomic_store_n(&qelGLReleaseCurrent, releaseCurrent, __ATOMIC_RELEASE);
}


void
QELGLLock_SetHostEventsCheck(void (*check)(bool flush))
{
   __atomic_store_n(&qelHostEventsCheck, check, __ATOMIC_RELEASE);
}
