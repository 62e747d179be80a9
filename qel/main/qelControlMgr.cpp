/*
 * qelControlMgr.cpp --
 *
 *    The control socket: the per-user directory and its listener, the one
 *    UI connection and the display side of the qelControl codec over it,
 *    error clean-up, the connect announcement and the notifications the
 *    display core sends the UI. Socket callbacks run on the poll loop
 *    under the socket lock and take the QEL lock before they touch the
 *    display core (lock order: QEL lock, then socket lock). A thread that
 *    waits for the UI's answer to a message runs them too, as far as the
 *    accept, the hello, the messages that touch no display-core state
 *    (QELControlMgrServedInWait) and the clean-up of a closed connection;
 *    the rest of such a session (the announcement, every other message)
 *    resumes on the main loop. The message handlers live in
 *    qelControlMgrHandlers.cpp.
 *
 *    UI connection states:
 *      NONE      -> CONNECTED     [QELControlMgr_OnAccept]
 *      CONNECTED -> READY         [slot 7: QELControlMgrConnectAnnouncement]
 *      CONNECTED -> ERROR         [QELControlMgrHelloLimit: no hello in time]
 *      CONNECTED, READY -> ERROR  [QELControlMgr_ReportError]
 *      ERROR     -> NONE          [QELControlMgr_CleanupSession]
 */
#include <errno.h>
#include <new>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "log.h"
#include "poll.h"
#include "qel.h"
#include "qelConsoleMgr.h"
#include "qelControlMgrInt.h"
#include "qelVmdb.h"
#include "qelGrab.h"
#include "qelLock.h"
#include "str.h"
#include "util.h"
#include "vm_assert.h"

QELControlMgrState qcm;
std::atomic<uint64_t> qcmRequestCounter;

/* How deep this thread is in message waits (their loops also serve the hello). */
static thread_local int qcmMessageWaitDepth;

namespace {

/* Releases the socket lock for the QEL lock and back, keeping the lock order. */
struct QELControlMgrSocketToQEL {
   bool held;
   QELControlMgrSocketToQEL()
   {
      held = qcm.socketLock != nullptr && MXUser_IsCurThreadHoldingRecLock(qcm.socketLock);
      if (held) {
         MXUser_ReleaseRecLock(qcm.socketLock);
      }
      QELLock_Acquire();
   }
   ~QELControlMgrSocketToQEL()
   {
      QELLock_Release();
      if (held) {
         MXUser_AcquireRecLock(qcm.socketLock);
      }
   }
};

void
QELControlMgrSocketLock(void)
{
   if (qcm.socketLock != nullptr) {
      MXUser_AcquireRecLock(qcm.socketLock);
   }
}

void
QELControlMgrSocketUnlock(void)
{
   if (qcm.socketLock != nullptr) {
      MXUser_ReleaseRecLock(qcm.socketLock);
   }
}

[[noreturn]] void
QELControlMgrFatal(const char *fmt, const char *arg)
{
   Log_Warning(fmt, arg);
   Panic(fmt, arg);
}

/* Refuses names that could leave the directory or do not fill the fixed field. */
bool
QELControlMgrIsValidName(const char *name)
{
   return strlen(name) == QELCONTROLMGR_SOCKET_NAME_LEN && strchr(name, '/') == nullptr &&
          strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

/*
 * Creates a missing directory, then checks that it is a directory of the
 * real user (never a symbolic link) that nobody else can reach.
 */
void
QELControlMgrCheckDir(const char *dir)
{
   if (mkdir(dir, 0700) != 0 && errno != EEXIST) {
      QELControlMgrFatal("QELControlMgr: Unable to Create folder %s.\n", dir);
   }
   struct stat st;
   if (lstat(dir, &st) != 0) {
      QELControlMgrFatal("QELControlMgr: Unable to retrieve the attributes of file %s.\n", dir);
   }
   if (st.st_uid != getuid()) {
      QELControlMgrFatal("QELControlMgr: %s has the wrong owner.\n", dir);
   }
   if (!S_ISDIR(st.st_mode) || (st.st_mode & 0xbff) != 0700 || chmod(dir, 0700) != 0) {
      QELControlMgrFatal("QELControlMgr: %s has insecure permissions: must be 700\n", dir);
   }
}

/* The socket path of the stored name; checks both directories on the way. */
char *
QELControlMgrBuildSocketPath(bool check)
{
   if (!QELControlMgrIsValidName(qcm.socketName)) {
      QELControlMgrFatal("QELControlMgr: Invalid socket name '%s'.\n", qcm.socketName);
   }
   char dir[256];
   QELControlMgr_GetSocketDir(dir, sizeof dir);
   if (check) {
      char *slash = strrchr(dir, '/');
      *slash = '\0';
      QELControlMgrCheckDir(dir);
      *slash = '/';
      QELControlMgrCheckDir(dir);
   }
   return Str_Asprintf(nullptr, "%s/%s", dir, qcm.socketName);
}

void QELControlMgr_OnReadComplete(void *buf, int len, AsyncSocket *asock, void *clientData);

void QELControlMgrResumeReading(void *clientData);

/* A send written (or cancelled): its charge leaves the queue (socket lock held). */
void
QELControlMgrFreeSent(void *buf, int len, AsyncSocket *asock, void *clientData)
{
   (void)len;
   (void)asock;
   free(buf);
   qcm.sendQueued -= (uintptr_t)clientData;
   if (qcm.readHeld && !qcm.resumeScheduled &&
       qcm.sendQueued <= QELCONTROLMGR_SEND_QUEUE_LIMIT / 2) {
      /* The read is registered under the QEL lock, which this callback may not take. */
      qcm.resumeScheduled = true;
      Poll_AddCallback(POLL_CS_MAIN | ((PollClassSet)1 << QELCONTROLMGR_WAIT_POLL_CLASS), 0x22,
                       QELControlMgrResumeReading, nullptr, PollEventRealTime, 0, nullptr);
   }
}

void QELControlMgrHelloLimit(void *clientData);
void QELControlMgrResume(void *clientData);

void
QELControlMgr_Disconnect(void)
{
   Poll_RemoveCallback(POLL_CS_MAIN, 0x22, QELControlMgrHelloLimit, (void *)qcm.session,
                       PollEventRealTime);
   Poll_RemoveCallback(POLL_CS_MAIN, 0x22, QELControlMgrResume, (void *)qcm.session,
                       PollEventRealTime);
   qcm.readDeferred = false;
   qcm.announcePending = false;
   qcm.readHeld = false;
   if (qcm.uiSocket != nullptr) {
      AsyncSocket_Close(qcm.uiSocket);
      qcm.uiSocket = nullptr;
   }
   qcm.connected = false;
   qcm.closedByUI = false;
   qcm.reportFence = 0;
   qcm.wantedBytes = 0;
   qcm.received = 0;
   qcm.readPending = false;
   qcm.inReadCallback = false;
   QELControlMgrReleaseRegions();
   if (qcm.responseState != nullptr) {
      QELResponse_DestroyState(qcm.responseState);
      qcm.responseState = nullptr;
   }
   Log_Info("QELControlMgr: disconnected\n");
}

void
QELControlMgr_CleanupSession(void *clientData)
{
   (void)clientData;
   QELLock_Acquire();
   if (qcm.inReadCallback) {
      /*
       * A message wait inside a message handler: the codec is further up
       * this stack, so its state outlives the wait and the main loop
       * cleans up. The dead socket is already out of the loop.
       */
      Poll_AddCallback(POLL_CS_MAIN, 0x22, QELControlMgr_CleanupSession, nullptr, PollEventRealTime,
                       0, nullptr);
      QELLock_Release();
      return;
   }
   if (qcm.closedByUI) {
      Log_Info("QELControlMgr: Cleaning up closed QELControl session.\n");
   } else {
      Log_Warning("QELControlMgr: QELControl Error: Disconnecting from UI\n");
   }
   QELControlMgrSocketLock();
   if (qcm.uiSocket != nullptr || qcm.responseState != nullptr) {
      QELControlMgr_Disconnect();
   }
   qcm.errorPending.store(0);
   QELControlMgrSocketUnlock();
   QELLock_Release();
}

void
QELControlMgr_OnSocketError(int error, AsyncSocket *asock, void *clientData)
{
   (void)asock;
   (void)clientData;
   if (error == ASOCKERR_REMOTE_DISCONNECT) {
      Log_Info("QELControlMgr: QELControl Remote Disconnect: socket closed.\n");
   } else {
      Log_Info("QELControlMgr: QELControl Socket Error: (%d) %s. \n", error,
               AsyncSocket_ErrorText(error));
   }
   QELControlMgr_ReportError();
}

/* The hello timer of one accepted connection: closes it when the hello is still missing. */
void
QELControlMgrHelloLimit(void *clientData)
{
   QELLock_Acquire();
   if (qcm.connected && qcm.session == (uintptr_t)clientData && qcm.errorPending.load() == 0 &&
       (qcm.responseState == nullptr || !QELResponse_IsConnected(qcm.responseState))) {
      /*
       * Timers run before the descriptors in a loop pass: after a stall of
       * the loop a hello already here is read first, and judged next pass.
       */
      int fd = qcm.uiSocket != nullptr ? AsyncSocket_GetFd(qcm.uiSocket) : -1;
      int unread = 0;
      if (fd >= 0 && ioctl(fd, FIONREAD, &unread) == 0 && unread > 0) {
         Poll_AddCallback(POLL_CS_MAIN, 0x22, QELControlMgrHelloLimit, clientData,
                          PollEventRealTime, 0, nullptr);
         QELLock_Release();
         return;
      }
      Log_Info("QELControlMgr: No hello from the UI within %u ms, closing the connection.\n",
               qcm.helloLimitUs / 1000);
      QELControlMgr_ReportError();
   }
   QELLock_Release();
}

/* The codec's display-side state, answering through the slot table. */
void
QELControlMgr_CreateSession(void)
{
   QELResponseCallbacks cb;
   memset(&cb, 0, sizeof cb);
   QELControlMgrFillCallbacks(&cb);
   qcm.responseState = QELResponse_CreateState(&cb, nullptr);
}

void
QELControlMgr_OnAccept(AsyncSocket *asock, void *clientData)
{
   (void)clientData;
   QELControlMgrSocketToQEL relock;
   qcm.everConnected = true;
   if (qcm.connected) {
      Log_Info("QELControlMgr: Dropping connection attempt while already connected\n");
      AsyncSocket_Close(asock);
      return;
   }
   qcm.uiSocket = asock;
   qcm.connected = true;
   /*
    * Reports go out as they are made: queued, they waited for the next
    * loop turn, which a screen's surface set-up or a large update read can
    * hold back by milliseconds while the UI waits to define its window.
    */
   AsyncSocket_SetSendLowLatencyMode(asock, true);
   Log_Info("QELControlMgr: connected\n");
   qcm.rpcFloor = qcmRequestCounter.load();
   qcm.rpcOutstanding = 0;

   QELControlMgr_CreateSession();
   AsyncSocket_SetErrorFn(asock, QELControlMgr_OnSocketError, nullptr);
   VERIFY(qcm.connectBlockSet);
   qcm.session++;
   Poll_AddCallback(POLL_CS_MAIN, 0x22, QELControlMgrHelloLimit, (void *)qcm.session,
                    PollEventRealTime, qcm.helloLimitUs, nullptr);
   QELResponse_Start(qcm.responseState, qcm.connectBlock);
}

void
QELControlMgrRecv(uint32_t n)
{
   int err = AsyncSocket_Recv(qcm.uiSocket, (uint8_t *)qcm.recvBuf.data + qcm.received, (int)n,
                              QELControlMgr_OnReadComplete, nullptr);
   if (err != ASOCKERR_SUCCESS) {
      QELControlMgr_OnSocketError(err, qcm.uiSocket, nullptr);
   }
}

/* Continues the session on the main loop: what a message wait left for it. */
void
QELControlMgrScheduleResume(void)
{
   Poll_AddCallback(POLL_CS_MAIN, 0x22, QELControlMgrResume, (void *)qcm.session,
                    PollEventRealTime, 0, nullptr);
}

/*
 * Whether the message whose first bytes are in the receive buffer is one
 * that a message wait serves: the codec alone answers it (pings, fences),
 * it only marks the session or asks for the exit, which the waiting
 * thread then obeys, or it gives the user keyboard and pointer back to
 * answer in the UI (an ungrab, a grab release).
 */
bool
QELControlMgrServedInWait(int len)
{
   if (qcm.received + (uint32_t)len < 2) {
      return false;
   }
   uint16_t cmd;
   memcpy(&cmd, qcm.recvBuf.data, sizeof cmd);
   switch (cmd) {
   case QELCONTROL_CMD_Ping:
   case QELCONTROL_CMD_PingResponse:
   case QELCONTROL_CMD_UIFencePassed:
   case QELCONTROL_CMD_QELFence:
   case QELCONTROL_CMD_RequestQELExit:
   case QELCONTROL_CMD_CloseQELControl:
   case QELCONTROL_CMD_Ungrab:
   case QELCONTROL_CMD_ReleaseGrab:
      return true;
   default:
      return false;
   }
}

/* The connect announcement, once the hello is done and no message wait is on this stack. */
void
QELControlMgrAnnounceIfPending(void)
{
   if (qcm.announcePending && qcmMessageWaitDepth == 0) {
      qcm.announcePending = false;
      if (QELControlMgr_IsConnected()) {
         QELControlMgrConnectAnnouncement();
      }
   }
}

/* Hands len more bytes to the codec (QEL lock held, socket lock not). */
void
QELControlMgrProcessRead(int len)
{
   /* An announcement a message wait left goes before the next message. */
   QELControlMgrAnnounceIfPending();
   qcm.inReadCallback = true;
   if (qcm.errorPending.load() != 0) {
      Log_Info("QELControlMgr: Skipping ReadComplete due to pending error.\n");
   } else if (qcm.responseState != nullptr) {
      qcm.readPending = false;
      qcm.received += (uint32_t)len;
      QELResponse_ProcessInput(qcm.responseState, (uint8_t *)qcm.recvBuf.data, qcm.received);
      /*
       * The codec reports the hello done before its own answer; announce
       * after that, on the main loop when a message wait served the hello.
       */
      if (qcm.announcePending && qcmMessageWaitDepth > 0) {
         QELControlMgrScheduleResume();
      }
      QELControlMgrAnnounceIfPending();
   }
   qcm.inReadCallback = false;
}

void
QELControlMgr_OnReadComplete(void *buf, int len, AsyncSocket *asock, void *clientData)
{
   (void)buf;
   (void)asock;
   (void)clientData;
   QELControlMgrSocketToQEL relock;
   /*
    * Inside a message wait only the hello is read: a message past it could
    * reach display-core state that the waiting thread is in the middle of.
    */
   if (qcmMessageWaitDepth > 0 && qcm.responseState != nullptr &&
       QELResponse_IsConnected(qcm.responseState) && !QELControlMgrServedInWait(len)) {
      qcm.readDeferred = true;
      qcm.deferredLen = len;
      /*
       * A receive left in place is re-armed on the same bytes: the UI's
       * next message would land on this one before it is handled. The
       * codec asks for the next bytes once this message has been handled.
       */
      AsyncSocket_CancelRecv(qcm.uiSocket, nullptr, nullptr, nullptr, true);
      QELControlMgrScheduleResume();
      return;
   }
   QELControlMgrProcessRead(len);
}

void
QELControlMgrResume(void *clientData)
{
   QELLock_Acquire();
   if (qcm.connected && qcm.session == (uintptr_t)clientData) {
      QELControlMgrAnnounceIfPending();
      if (qcm.readDeferred) {
         qcm.readDeferred = false;
         QELControlMgrProcessRead(qcm.deferredLen);
      }
   }
   QELLock_Release();
}

void
QELControlMgrSendReport(void)
{
   uint32_t expected = 1;
   if (qcm.reportScheduled.compare_exchange_strong(expected, 0)) {
      QELResponse_RQELDisconnected(qcm.responseState, qcm.reportError);
      qcm.reportFence = QELResponse_SendUIFence(qcm.responseState);
   }
}

void
QELControlMgrReportCallback(void *clientData)
{
   (void)clientData;
   QELLock_Acquire();
   if (QELControlMgr_IsConnected()) {
      QELControlMgrSendReport();
   }
   QELLock_Release();
}

void
QELControlMgrOwnerRuns(QELPollOwner *owner)
{
   __atomic_store_n(&owner->posted, 0, __ATOMIC_RELEASE);
}

bool
QELControlMgrPostOnce(QELPollOwner *owner, QELPollCallback cb)
{
   uint8_t expected = 0;
   if (!__atomic_compare_exchange_n(&owner->posted, &expected, 1, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE)) {
      return false;
   }
   return QELPoll_PostCallback(owner, cb, 0);
}

void
QELControlMgrDnDAttemptCallback(uint32_t slot)
{
   (void)slot;
   QELControlMgrOwnerRuns(&qcm.dndAttemptOwner);
   MXUser_AcquireExclLock(qcm.ghDnDLock);
   uint32_t x = qcm.dndX, y = qcm.dndY;
   MXUser_ReleaseExclLock(qcm.ghDnDLock);
   QELLock_Acquire();
   if (QELControlMgr_IsConnected()) {
      QELResponse_GHDnDUngrabAttempt(qcm.responseState, x, y);
   }
   QELLock_Release();
}

void
QELControlMgrDnDUngrabCallback(uint32_t slot)
{
   (void)slot;
   QELControlMgrOwnerRuns(&qcm.dndUngrabOwner);
   QELLock_Acquire();
   if (QELControlMgr_IsConnected()) {
      QELResponse_GHDnDUngrab(qcm.responseState);
   }
   QELLock_Release();
}

} // namespace


/* ---- lifecycle ---- */

bool
QELControlMgr_Init(void)
{
   /* The remote role may hand the name and block over before the display core starts. */
   char *name = qcm.socketName;
   uint8_t block[QELCONTROL_BLOCK_SIZE];
   memcpy(block, qcm.connectBlock, sizeof block);
   bool blockSet = qcm.connectBlockSet;
   qcm.~QELControlMgrState();
   new (&qcm) QELControlMgrState();
   qcm.socketName = name;
   memcpy(qcm.connectBlock, block, sizeof block);
   explicit_bzero(block, sizeof block);
   qcm.connectBlockSet = blockSet;
   qcm.initialised = true;
   qcm.helloLimitUs = QELCONTROLMGR_HELLO_LIMIT_US;
   qcm.ghDnDLock = MXUser_CreateExclLock("QELControlGHDnDLock", 1999);
   DynBuf_Init(&qcm.recvBuf);
   return true;
}


void
QELControlMgr_Exit(void)
{
   if (qcm.socketName != nullptr) {
      free(qcm.socketName);
      qcm.socketName = nullptr;
   }
   /* The token is a credential: it leaves no copy behind. */
   explicit_bzero(qcm.connectBlock, sizeof qcm.connectBlock);
   qcm.connectBlockSet = false;
   MXUser_DestroyExclLock(qcm.ghDnDLock);
   qcm.ghDnDLock = nullptr;
   DynBuf_Destroy(&qcm.recvBuf);
   qcm.initialised = false;
}


void
QELControlMgr_BeginMessageWait(void)
{
   qcmMessageWaitDepth++;
}


void
QELControlMgr_EndMessageWait(void)
{
   VERIFY(qcmMessageWaitDepth > 0);
   qcmMessageWaitDepth--;
}


bool
QELControlMgr_UIAskedExit(void)
{
   return std::atomic_ref<bool>(qcm.uiAskedExit).load();
}


void
QELControlMgr_SetSocketName(const char *name)
{
   free(qcm.socketName);
   qcm.socketName = Util_SafeStrdup(name);
}


void
QELControlMgr_SetConnectBlock(const uint8_t block[QELCONTROL_BLOCK_SIZE])
{
   memcpy(qcm.connectBlock, block, QELCONTROL_BLOCK_SIZE);
   qcm.connectBlockSet = true;
}


void
QELControlMgr_SetRemoteOps(const QELControlMgrRemoteOps *ops)
{
   qcm.remoteOps = ops;
}


void
QELControlMgr_PowerOn(void)
{
   qcm.poweredOn = true;
   VERIFY(qcm.socketName != nullptr && qcm.connectBlockSet);
   Log_Info("QELControlMgr: Powering on QELControlMgr\n");
   qcm.socketLock = MXUser_CreateRecLock("qelControlSocketLock", 2000);
   qcm.connected = false;
   qcm.closedByUI = false;
   qcm.socketPath = QELControlMgrBuildSocketPath(true);

   unlink(qcm.socketPath);
   AsyncSocketPollParams pp = {};
   pp.lock = qcm.socketLock;
   /* The accepted connection inherits both classes. */
   pp.pollClass = POLL_CS_MAIN | ((PollClassSet)1 << QELCONTROLMGR_WAIT_POLL_CLASS);
   int error = 0;
   qcm.listenSocket = AsyncSocket_ListenUnix(qcm.socketPath, QELControlMgr_OnAccept, nullptr,
                                             &pp, &error);
   if (qcm.listenSocket == nullptr) {
      QELControlMgrFatal("QELControlMgr: Unable to listen on %s.\n", qcm.socketPath);
   }
   qcm.listening = true;
   SWBScreen_SetListener(SWB_SCREEN_LISTENER_CONTROL_MGR, QELControlMgr_OnScreenEvent);
}


void
QELControlMgr_PowerOff(void)
{
   if (!qcm.poweredOn || !qcm.listening) {
      return;
   }
   qcm.listening = false;
   SWBScreen_SetListener(SWB_SCREEN_LISTENER_CONTROL_MGR, nullptr);
   QELControlMgrSocketLock();
   if (qcm.uiSocket != nullptr || qcm.responseState != nullptr) {
      QELControlMgr_Disconnect();
   }
   AsyncSocket_Close(qcm.listenSocket);
   qcm.listenSocket = nullptr;
   QELControlMgrSocketUnlock();
   MXUser_DestroyRecLock(qcm.socketLock);
   qcm.socketLock = nullptr;
   char *path = QELControlMgrBuildSocketPath(false);
   unlink(path);
   free(path);
   free(qcm.socketPath);
   qcm.socketPath = nullptr;
   qcm.poweredOff = true;
}


/* ---- socket side of the codec ---- */

/*
 * The receive buffer holds at least size bytes. DynBuf_Enlarge grows on
 * every call, so it is called only when the buffer is too small: else each
 * message of the session would add to a buffer that never shrinks.
 */
static void
QELControlMgrRoomFor(size_t size)
{
   if (DynBuf_GetAllocatedSize(&qcm.recvBuf) < size) {
      VERIFY(DynBuf_Enlarge(&qcm.recvBuf, size));
   }
}


void
QELResponseCb_ReadHeader(void *cd, uint32_t n)
{
   (void)cd;
   qcm.readPending = true;
   qcm.wantedBytes = n;
   qcm.received = 0;
   QELControlMgrRoomFor(n);
   if (!qcm.connected) {
      Log_Info("QELControlMgr: Read request received while socket was disconnected\n");
      return;
   }
   /* Requests are read at message boundaries only: a UI that does not read its answers waits. */
   QELControlMgrSocketLock();
   bool hold = qcm.sendQueued >= QELCONTROLMGR_SEND_QUEUE_LIMIT;
   if (hold) {
      qcm.readHeld = true;
      Log_Info("QELControlMgr: The UI is not reading its answers (%llu bytes queued); its "
               "requests wait until they drain.\n",
               (unsigned long long)qcm.sendQueued);
      /* A receive left in place is re-armed on the message just handled. */
      AsyncSocket_CancelRecv(qcm.uiSocket, nullptr, nullptr, nullptr, true);
   }
   QELControlMgrSocketUnlock();
   if (!hold) {
      QELControlMgrRecv(n);
   }
}


namespace {

/* The queue drained to half its limit: the held header is read now. */
void
QELControlMgrResumeReading(void *clientData)
{
   (void)clientData;
   QELLock_Acquire();
   QELControlMgrSocketLock();
   qcm.resumeScheduled = false;
   if (qcm.readHeld && qcm.connected && qcm.uiSocket != nullptr && qcm.errorPending.load() == 0) {
      qcm.readHeld = false;
      Log_Info("QELControlMgr: The UI's answers drained; reading its requests again.\n");
      QELControlMgrRecv(qcm.wantedBytes - qcm.received);
   }
   QELControlMgrSocketUnlock();
   QELLock_Release();
}

} // namespace


void
QELResponseCb_ReadPayload(void *cd, uint32_t n)
{
   (void)cd;
   qcm.readPending = true;
   qcm.wantedBytes += n;
   QELControlMgrRoomFor(qcm.wantedBytes);
   if (!qcm.connected) {
      Log_Info("QELControlMgr: Read request received while socket was disconnected\n");
      return;
   }
   QELControlMgrRecv(n);
}


void
QELResponseCb_Send(void *cd, const void *bytes, uint32_t n)
{
   (void)cd;
   QELControlMgrSocketLock();
   if (qcm.errorPending.load() == 0 && qcm.uiSocket != nullptr) {
      void *copy = Util_SafeMalloc(n);
      memcpy(copy, bytes, n);
      /* Charged first: a send the socket writes at once completes inside the call. */
      uint64_t charge = (uint64_t)n + QELCONTROLMGR_SEND_COST;
      qcm.sendQueued += charge;
      if (AsyncSocket_Send(qcm.uiSocket, copy, (int)n, QELControlMgrFreeSent,
                           (void *)(uintptr_t)charge) != ASOCKERR_SUCCESS) {
         qcm.sendQueued -= charge;
         free(copy);
      }
   }
   QELControlMgrSocketUnlock();
}


void
QELResponseCb_Error(void *cd)
{
   (void)cd;
   Log_Info("QELControlMgr: QELResponse error\n");
   QELControlMgr_ReportError();
}


void
QELControlMgr_ReportError(void)
{
   uint32_t expected = 0;
   if (!qcm.errorPending.compare_exchange_strong(expected, 1)) {
      Log_Info("QELControlMgr: Dropping QELControl error due to prior unresolved error.\n");
      return;
   }
   if (qcm.responseState != nullptr) {
      QELResponse_ReportError(qcm.responseState);
   }
   /*
    * Nothing more is read from this connection: a socket the UI closed
    * stays readable, and left in the loop it would report its end again on
    * every pass until the clean-up runs, which a message wait (that serves
    * no main-loop callback) would put off for as long as it lasts.
    */
   QELControlMgrSocketLock();
   if (qcm.uiSocket != nullptr) {
      AsyncSocket_CancelRecv(qcm.uiSocket, nullptr, nullptr, nullptr, true);
   }
   QELControlMgrSocketUnlock();
   /* A message wait runs the clean-up too, so that a UI that comes back is let in. */
   Poll_AddCallback(POLL_CS_MAIN | ((PollClassSet)1 << QELCONTROLMGR_WAIT_POLL_CLASS), 0x22,
                    QELControlMgr_CleanupSession, nullptr, PollEventRealTime, 0, nullptr);
}


void
QELControlMgrReleaseRegions(void)
{
   for (QELControlMgrRegionCache &r : qcm.regions) {
      if (r.clip != nullptr) {
         SWBClip_Release(r.clip);
      }
      if (r.ungrab != nullptr) {
         SWBClip_Release(r.ungrab);
      }
      r = QELControlMgrRegionCache{};
   }
}


void
QELControlMgrConnectAnnouncement(void)
{
   if (qcm.limitsKnown) {
      QELResponse_NotifyGuestTopologyLimits(qcm.responseState, (const uint8_t *)qcm.limits);
   }
   /* The remote manager lists no VNC-server connections: that role is not provided. */
   uint32_t iter;
   SWBScreen_IterInit(&iter);
   for (const SWBScreen *s = SWBScreen_IterNext(&iter); s != nullptr;
        s = SWBScreen_IterNext(&iter)) {
      QELControlMgr_OnScreenEvent(s, 4);
   }
   QELControlMgr_NotifyGrabState();
   if (qelGlobals.ledDeliveredOnce) {
      QELControlMgr_NotifyLEDs();
   }
   if (qcm.remoteConnected) {
      QELResponse_RQELConnected(qcm.responseState);
   }
   QELControlMgrSendReport();
}


/* ---- queries ---- */

bool
QELControlMgr_IsConnected(void)
{
   return qcm.poweredOn && qcm.connected && qcm.responseState != nullptr &&
          QELResponse_IsConnected(qcm.responseState);
}


bool
QELControlMgr_HasEverConnected(void)
{
   return qcm.everConnected;
}


bool
QELControlMgr_IsSocketConnected(void)
{
   return qcm.connected;
}


bool
QELControlMgr_IsReportPending(void)
{
   if (qcm.reportScheduled.load() != 0) {
      return true;
   }
   return qcm.reportFence != 0 && qcm.responseState != nullptr &&
          QELResponse_IsUIFenceOutstanding(qcm.responseState, qcm.reportFence - 1);
}


const char *
QELControlMgr_GetX11Display(void)
{
   return QELControlMgr_IsConnected() ? QELResponse_GetX11Display(qcm.responseState) : nullptr;
}


uint32_t
QELControlMgr_GetX11AuthCount(void)
{
   return QELControlMgr_IsConnected() ? QELResponse_GetX11AuthCount(qcm.responseState) : 0;
}


const char *
QELControlMgr_GetX11AuthEntry(uint32_t i)
{
   if (!QELControlMgr_IsConnected() || i >= QELResponse_GetX11AuthCount(qcm.responseState)) {
      return nullptr;
   }
   return QELResponse_GetX11AuthEntry(qcm.responseState, i);
}


void
QELControlMgr_GetWindowOverlay(SWBWinOverlayBitmap *overlay)
{
   if (qcm.overlayReceived && qcm.responseState != nullptr) {
      for (uint32_t id = 0; id < QELCONTROL_MAX_WINDOWS; id++) {
         for (uint32_t i = 0; i < QELCONTROL_MAX_OVERLAYS; i++) {
            const QELControlOverlay *o = QELResponse_GetWindowOverlay(qcm.responseState, id, i);
            if (o == nullptr || o->pixels == nullptr || o->bitmapId != overlay->bitmapId) {
               continue;
            }
            uint64_t size = (uint64_t)o->width * 4 * o->height;
            if (size > UINT32_MAX) {
               Log_Info("QELControlMgr: Failed to allocate WinOverlay\n");
               SWBWinOverlay_SetPlaceholder(overlay);
               return;
            }
            overlay->width = o->width;
            overlay->height = o->height;
            overlay->pitch = o->width * 4;
            overlay->dataLength = (uint32_t)size;
            if (!SWBWinOverlay_Reserve(overlay, (uint32_t)size)) {
               Log_Info("QELControlMgr: Failed to allocate WinOverlay\n");
               SWBWinOverlay_SetPlaceholder(overlay);
               return;
            }
            memcpy(overlay->pixels, o->pixels, (size_t)size);
            return;
         }
      }
   }
   /* Not sent over the socket: the database copy, else the placeholder. */
   if (!SWBVmdb_LoadOverlayBitmap(overlay)) {
      SWBWinOverlay_SetPlaceholder(overlay);
   }
}


/* ---- notifications ---- */

void
QELControlMgr_NotifyGrabState(void)
{
   if (!QELControlMgr_IsConnected()) {
      return;
   }
   bool seamra = QELGrab_IsSeamraGrabbed();
   bool grabbed = QELGrab_IsGrabbed() || seamra;
   bool hard = !grabbed && QELGrab_WasHardUngrabbed();
   QELResponse_NotifyGrabStateChange(qcm.responseState, grabbed, hard, seamra);
}


void
QELControlMgr_OnScreenEvent(const SWBScreen *screen, uint32_t flags)
{
   if (!QELControlMgr_IsConnected()) {
      return;
   }
   QELControlScreen s;
   s.id = screen->id;
   s.x = screen->x;
   s.y = screen->y;
   s.width = (uint32_t)screen->width;
   s.height = (uint32_t)screen->height;
   s.defined = (flags & SWB_SCREEN_EVENT_DESTROYED) ? 0 : 1;
   s.fullscreenHint = (screen->flags & SWB_SCREEN_FULLSCREEN_HINT) ? 1 : 0;
   QELResponse_NotifyScreenChange(qcm.responseState, &s);
}


void
QELControlMgr_NotifyHostWindow(uint32_t id, uint64_t uiWindow, uint64_t qelWindow)
{
   if (QELControlMgr_IsConnected()) {
      QELResponse_NotifyHostWindow(qcm.responseState, id, uiWindow, qelWindow);
   }
}


void
QELControlMgr_NotifyLEDs(void)
{
   if (!QELControlMgr_IsConnected()) {
      return;
   }
   uint32_t leds = qelGlobals.ledDelivered;
   QELResponse_NotifyLEDChange(qcm.responseState, (leds >> 1) & 1, (leds >> 2) & 1, leds & 1);
}


void
QELControlMgr_NotifyHostLEDsAtGrab(uint8_t num, uint8_t caps, uint8_t scroll)
{
   if (QELControlMgr_IsConnected()) {
      QELResponse_NotifyHostLEDsAtGrab(qcm.responseState, num, caps, scroll);
   }
}


void
QELControlMgr_NotifyIMCallback(uint32_t value)
{
   if (QELControlMgr_IsConnected()) {
      QELResponse_NotifyIMCallback(qcm.responseState, value);
   }
}


void
QELControlMgr_SetGuestTopologyLimits(const uint64_t limits[3])
{
   memcpy(qcm.limits, limits, sizeof qcm.limits);
   qcm.limitsKnown = true;
   if (QELControlMgr_IsConnected()) {
      QELResponse_NotifyGuestTopologyLimits(qcm.responseState, (const uint8_t *)qcm.limits);
   }
}


void
QELControlMgr_NotifyRemoteConnected(void)
{
   qcm.remoteConnected = true;
   if (QELControlMgr_IsConnected()) {
      QELResponse_RQELConnected(qcm.responseState);
   }
}


void
QELControlMgr_PostVNCError(uint32_t error)
{
   qcm.remoteConnected = false;
   qcm.reportError = error;
   uint32_t expected = 0;
   if (qcm.reportScheduled.compare_exchange_strong(expected, 1)) {
      Poll_AddCallback(POLL_CS_MAIN, 0x22, QELControlMgrReportCallback, nullptr,
                       PollEventRealTime, 0, nullptr);
   }
}


void
QELControlMgr_PostGHDnDUngrabAttempt(uint32_t x, uint32_t y)
{
   MXUser_AcquireExclLock(qcm.ghDnDLock);
   qcm.dndX = x;
   qcm.dndY = y;
   QELControlMgrPostOnce(&qcm.dndAttemptOwner, QELControlMgrDnDAttemptCallback);
   MXUser_ReleaseExclLock(qcm.ghDnDLock);
}


void
QELControlMgr_PostGHDnDUngrab(void)
{
   QELControlMgrPostOnce(&qcm.dndUngrabOwner, QELControlMgrDnDUngrabCallback);
}
