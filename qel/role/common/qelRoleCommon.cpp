/*
 * qelRoleCommon.cpp --
 *
 *    Role common: between the display core and the role that feeds it
 *    (here only the remote role, whose peer is the VNC client). It carries
 *    input events from the input path to the VNC client through a bounded
 *    queue drained on the qel thread, runs the svga thread's loop, keeps
 *    the guest's mouse capabilities and answers the role operations.
 *
 *    The input queue is filled from any thread under its own lock and
 *    drained by a qel poll slot callback under the QEL lock; dispatch runs
 *    outside the queue lock.
 */
#include <atomic>
#include <string.h>

#include "mxuser.h"
#include "nodePool.h"
#include "qel.h"
#include "qelInput.h"
#include "qelLock.h"
#include "qelPoll.h"
#include "msg.h"
#include "preference.h"
#include "qelRole.h"
#include "qelRoleRemote.h"
#include "qelX.h"
#include "rect.h"
#include "renderOps.h"
#include "swb.h"
#include "qelThread.h"
#include "vm_assert.h"

namespace {

struct {
   MXUserExclLock *queueLock;
   NodePool *pool;
   NodeList list;
   uint32_t queued;
   QELPollOwner owner;
   QELRemoteInputSink sink;
   QELSelectionSink selectionSink;
   QELRoleClientOps client;

   MXUserSemaphore *svgaSignal;
   uint8_t sleeping;
   uint8_t woken;

   /*
    * The guest's mouse capabilities (QEL_MOUSE_CAP_*): set by the VNC
    * client on the qel thread, read by the input path on any thread (the
    * svga thread's frame among them), so one byte that is stored and
    * loaded whole, never a field at a time.
    */
   uint8_t mouseCaps;
} rc;

enum : uint8_t {
   QEL_MOUSE_CAP_ABSOLUTE = 0x1,
   QEL_MOUSE_CAP_RELATIVE = 0x2,
   QEL_MOUSE_CAP_FORCED_RELATIVE = 0x4,
};

inline void
QELRoleCommonStoreMouseCaps(bool absolute, bool relative, bool forcedRelative)
{
   uint8_t caps = (absolute ? QEL_MOUSE_CAP_ABSOLUTE : 0) |
                  (relative ? QEL_MOUSE_CAP_RELATIVE : 0) |
                  (forcedRelative ? QEL_MOUSE_CAP_FORCED_RELATIVE : 0);
   std::atomic_ref<uint8_t>(rc.mouseCaps).store(caps, std::memory_order_release);
}

inline uint8_t
QELRoleCommonMouseCaps(void)
{
   return std::atomic_ref<uint8_t>(rc.mouseCaps).load(std::memory_order_acquire);
}

inline QELInputState *
QELRoleCommonPayload(NodeListNode *node)
{
   return (QELInputState *)(node + 1);
}

void
QELRoleCommonDrain(uint32_t slot)
{
   (void)slot;
   QELLock_Acquire();
   for (;;) {
      QELInputState e;
      MXUser_AcquireExclLock(rc.queueLock);
      NodeListNode *node = rc.list.head;
      if (node == NULL) {
         MXUser_ReleaseExclLock(rc.queueLock);
         break;
      }
      rc.list.head = node->next;
      if (rc.list.head == NULL) {
         rc.list.tail = NULL;
      }
      e = *QELRoleCommonPayload(node);
      NodePool_Put(node, rc.pool);
      rc.queued--;
      MXUser_ReleaseExclLock(rc.queueLock);

      switch (e.kind) {
      case QEL_INPUT_KEYBOARD:
         if (rc.sink.key != NULL) {
            rc.sink.key(&e);
         }
         break;
      case QEL_INPUT_POINTER:
         if ((e.flags & QEL_POINTER_NOT_FORWARDED) == 0 && rc.sink.pointer != NULL) {
            rc.sink.pointer(&e);
         }
         break;
      default:
         Panic("NOT_REACHED %s:%d\n", "qel/role/common/qelRoleCommon", 771);
      }
      QELInputState_Destroy(&e);
   }
   QELLock_Release();
}

/* Pending-event bit 5. */
void
QELRoleCommonRetireFencesEvent(bool svgaThread)
{
   (void)svgaThread;
   QELRole_RetireFences();
}

/*
 * Whether the svga loop must poll: fences that carry pending-event bits
 * are outstanding and the renderer does not wake the loop itself when
 * they signal. Called with the GL lock held.
 */
bool
QELRoleCommonMustPollFences(void)
{
   return renderOpsState.maskedFences > 0 && renderOpsState.fencesOutstanding > 0 &&
          !QELRenderOps_HasFeatureBit(RENDEROPS_FEATURE_WAKES_ON_FENCE);
}

} // namespace


/* The UI has no progress dialog for the display program. */
static int
QELRoleCommonProgress(const char *msgID, const char *text, int percent, bool cancelButton)
{
   (void)msgID;
   (void)text;
   (void)percent;
   (void)cancelButton;
   NOT_IMPLEMENTED();
}


bool
QELRoleCommon_Init(void)
{
   /* User messages go to the UI as message events, unless the shell shows them. */
   if (!Preference_GetBool(false, "gui.shellMsg")) {
      MsgCallbackTable table;
      Msg_GetCallback(&table);
      table.post = QELRoleRemote_Post;
      table.question = QELRoleRemote_Question;
      table.hint = QELRoleRemote_Hint;
      table.progress = QELRoleCommonProgress;
      Msg_SetCallback(&table);
   }
   return true;
}


bool
QELRoleCommon_PowerOn(void)
{
   memset(&rc, 0, sizeof rc);
   rc.queueLock = MXUser_CreateExclLock("qelRemoteInputQueueLock", 2000);
   rc.pool = NodePool_Create(sizeof(QELInputState), 10);
   VERIFY(rc.pool != NULL);
   NodeList_Init(&rc.list, rc.pool);
   rc.svgaSignal = MXUser_CreateSemaphore("QELRoleCommonSVGAThreadSignal", 0);
   QEL_SetPendingEventHandler(QEL_RETIRE_FENCES_PENDING_BIT, QELRoleCommonRetireFencesEvent);
   QELRoleCommonStoreMouseCaps(true, false, false);
   return true;
}


void
QELRoleCommon_PowerOff(void)
{
   if (rc.queueLock == NULL) {
      return;
   }
   QEL_SetPendingEventHandler(QEL_RETIRE_FENCES_PENDING_BIT, NULL);
   MXUser_DestroySemaphore(rc.svgaSignal);
   for (NodeListNode *n = rc.list.head; n != NULL; n = n->next) {
      QELInputState_Destroy(QELRoleCommonPayload(n));
   }
   NodeList_Clear(&rc.list);
   NodePool_Destroy(rc.pool);
   MXUser_DestroyExclLock(rc.queueLock);
   memset(&rc, 0, sizeof rc);
}


/*
 * Queues a copy of the event for the poll thread, which hands it to the
 * remote-input sink; keys and pointer events take the same way.
 */
void
QELRoleCommon_QueueRemoteInput(const QELInputState *state)
{
   MXUser_AcquireExclLock(rc.queueLock);
   if (rc.queued < QEL_REMOTE_INPUT_MAX) {
      NodeListNode *node = NodePool_Get(rc.pool);
      VERIFY(node != NULL);
      /* The queue keeps its own copy; the chain stays with the caller. */
      QELInputState_Copy(QELRoleCommonPayload(node), state);
      NodeList_Append(&rc.list, node);
      rc.queued++;
   }
   MXUser_ReleaseExclLock(rc.queueLock);

   uint8_t expected = 0;
   if (std::atomic_ref<uint8_t>(rc.owner.posted).compare_exchange_strong(expected, 1) &&
       !QELPoll_PostCallback(&rc.owner, QELRoleCommonDrain, 0)) {
      std::atomic_ref<uint8_t>(rc.owner.posted).store(0);
   }
}


void
QELRoleCommon_QueueRemoteInputKey(const QELInputState *state)
{
   QELRoleCommon_QueueRemoteInput(state);
}


void
QELRoleCommon_QueueRemoteInputPointer(const QELInputState *state)
{
   QELRoleCommon_QueueRemoteInput(state);
}


bool
QELRoleCommon_RemoteInputHasRoom(void)
{
   MXUser_AcquireExclLock(rc.queueLock);
   bool room = rc.queued < QEL_REMOTE_INPUT_MAX;
   MXUser_ReleaseExclLock(rc.queueLock);
   return room;
}


void
QELRoleCommon_SetRemoteInputSink(const QELRemoteInputSink *sink)
{
   if (sink != NULL) {
      rc.sink = *sink;
   } else {
      memset(&rc.sink, 0, sizeof rc.sink);
   }
}


void
QELRoleCommon_SVGAThreadLoop(void)
{
   auto exitRequested = [] {
      return std::atomic_ref<uint8_t>(qelGlobals.exitRequested).load() != 0;
   };
   auto pending = [] {
      return std::atomic_ref<uint32_t>(qelGlobals.pendingEvents).load() != 0;
   };

   QELGLLock_AcquireSVGA();
   while (!exitRequested()) {
      if (!pending()) {
         std::atomic_ref<uint8_t>(rc.sleeping).store(1);
         if (!pending()) {
            /*
             * Fences that carry pending-event bits post them only when
             * retired, and nothing wakes this loop when one signals: poll
             * them every millisecond unless the renderer wakes it.
             */
            bool poll = QELRoleCommonMustPollFences();
            QELGLLock_Release();
            if (poll) {
               MXUser_TimedDownSemaphore(rc.svgaSignal, 1);
            } else {
               MXUser_DownSemaphore(rc.svgaSignal);
            }
            QELGLLock_AcquireSVGA();
         }
         std::atomic_ref<uint8_t>(rc.sleeping).store(0);
         std::atomic_ref<uint8_t>(rc.woken).store(0);
      }
      QELRenderOps_RetireFences();
      QEL_ProcessAllPendingEvents(true);
   }
   QELGLLock_Release();
}


bool
QELRoleCommon_WakeSVGAThread(void)
{
   if (!QELThread_SVGALoopRunning()) {
      return false;
   }
   uint8_t expected = 0;
   if (std::atomic_ref<uint8_t>(rc.sleeping).load() != 0 &&
       std::atomic_ref<uint8_t>(rc.woken).compare_exchange_strong(expected, 1)) {
      MXUser_UpSemaphore(rc.svgaSignal);
   }
   return true;
}


void
QELRoleCommon_SetGuestMouseCaps(bool absolute, bool relative, bool forcedRelative,
                                uint16_t hint)
{
   QELRoleCommonStoreMouseCaps(absolute, relative, forcedRelative);
   QELGamingMouse_SetHint((hint & QEL_MOUSE_HINT_ABSOLUTE) != 0,
                          (hint & QEL_MOUSE_HINT_CONSTRAINED) != 0);
}


bool
QELRoleCommon_GuestSupportsAbsolute(void)
{
   return (QELRoleCommonMouseCaps() & QEL_MOUSE_CAP_ABSOLUTE) != 0;
}


bool
QELRoleCommon_GuestSupportsRelative(bool forcedCounts)
{
   uint8_t caps = QELRoleCommonMouseCaps();
   if (forcedCounts && (caps & QEL_MOUSE_CAP_FORCED_RELATIVE) != 0) {
      return true;
   }
   return (caps & QEL_MOUSE_CAP_RELATIVE) != 0;
}


void
QELRoleCommon_SetClientOps(const QELRoleClientOps *ops)
{
   if (ops != NULL) {
      rc.client = *ops;
   } else {
      memset(&rc.client, 0, sizeof rc.client);
   }
}


bool
QELRole_FlushFrame(void)
{
   return rc.client.flushFrame == NULL || rc.client.flushFrame();
}


void
QELRole_EndFrame(void)
{
   if (rc.client.endFrame != NULL) {
      rc.client.endFrame();
   }
}


void
QELRole_PeriodicTick(void)
{
   if (rc.client.periodicTick != NULL) {
      rc.client.periodicTick();
   }
}


/* Called with the QEL lock held. */
void
QELRole_BeforeRendererSwitch(void)
{
   if (rc.client.releaseSurfaces != NULL) {
      rc.client.releaseSurfaces();
   }
}


void
QELRole_AfterRendererSwitch(void)
{
   if (rc.client.recreateSurfaces != NULL) {
      rc.client.recreateSurfaces();
   }
}


void
QELRole_SendGrab(int32_t x, int32_t y)
{
   if (rc.client.sendGrab != NULL) {
      rc.client.sendGrab(x, y);
   }
}


void
QELRole_SendUngrab(void)
{
   if (rc.client.sendUngrab != NULL) {
      rc.client.sendUngrab();
   }
}


void
QELRoleCommon_AdoptHostLocks(uint32_t hostLEDs)
{
   if (rc.client.adoptHostLocks != NULL) {
      rc.client.adoptHostLocks(hostLEDs);
   }
}


void
QELRole_SetDisplayLayout(uint32_t count, const Rect *rects, QELRoleLayoutCompletion done,
                         void *clientData)
{
   if (rc.client.requestLayout == NULL || SWBScreen_Count() == 0 || count == 0 ||
       count > UINT16_MAX) {
      done(clientData, false, NULL);
      return;
   }
   rc.client.requestLayout((uint16_t)count, rects);
   done(clientData, true, NULL);
}


void
QELRole_UnsupportedRequest(QELRoleLayoutCompletion done, void *clientData)
{
   done(clientData, false, NULL);
}


void
QELRole_SetSingleDisplay(int32_t width, int32_t height, QELRoleLayoutCompletion done,
                         void *clientData)
{
   Rect r = {0, 0, width, height};
   QELRole_SetDisplayLayout(1, &r, done, clientData);
}


void
QELRole_RetireFences(void)
{
   QELRenderOps_RetireFences();
}


bool
QELRole_Wants3D(void)
{
   return qelGlobals.config.qel_enableLumivex3d != 0;
}


void
QELRole_CheckHostEvents(bool flush)
{
   QELX_ProcessEvents(flush);
}


/* The guest gets at most a full clipboard buffer of the host's text. */
void
QELRole_SendSelection(const char *text, uint32_t length)
{
   if (rc.selectionSink != NULL) {
      rc.selectionSink(text, length < QEL_CLIPBOARD_MAX_TEXT ? length : QEL_CLIPBOARD_MAX_TEXT);
   }
}


void
QELRoleCommon_SetSelectionSink(QELSelectionSink sink)
{
   rc.selectionSink = sink;
}


uint8_t
QELRole_ModifierMask(void)
{
   return 0xCC;
}


bool
QELRole_UnsafeFeaturesEnabled(void)
{
   return false;
}
