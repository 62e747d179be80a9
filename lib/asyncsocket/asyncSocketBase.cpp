/*
 * asyncSocketBase.cpp --
 *
 *    The layer every AsyncSocket kind shares: public entry points (lock,
 *    call the kind's slot, unlock), reference counting and destruction,
 *    error texts and reporting, and the receive registration with its
 *    delivery rule. Runs on whichever thread calls it; the socket lock
 *    from the poll parameters serialises each socket.
 *
 *    States (AsyncSocketState):
 *       connecting -> connected          [connect completes]
 *       connected -> connected-rdonly    [CloseWrite]
 *       connected(-rdonly) -> cancelled  [CancelCallbacks]
 *       any -> closed                    [Close, then AsyncSocketTeardown]
 */
#include "asyncSocketBase.h"

#include <ctype.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>

#include "log.h"
#include "mxuser.h"
#include "vm_assert.h"

static int32_t asyncSocketNextId = 1;

#define ASOCK_MSG_PREFIX "@&!*@*@"

static const char *const asyncSocketMessages[] = {
   "@&!*@*@(msg.asyncsocket.success)Success",
   "@&!*@*@(msg.asyncsocket.generic)Asyncsocket error",
   "@&!*@*@(msg.asyncsocket.timeout)Time-out error",
   "@&!*@*@(msg.asyncsocket.notconnected)Local socket not connected",
   "@&!*@*@(msg.asyncsocket.remotedisconnect)Remote disconnected",
   "@&!*@*@(msg.asyncsocket.invalid)Invalid parameters",
   "@&!*@*@(msg.asyncsocket.connect)Connection error",
   nullptr, /* a failed accept has no message of its own */
   "@&!*@*@(msg.asyncsocket.poll)Poll registration error",
   "@&!*@*@(msg.asyncsocket.closed)Closed socket",
   "@&!*@*@(msg.asyncsocket.bind)Socket bind error",
   "@&!*@*@(msg.asyncsocket.bindaddrinuse)Socket bind address already in use",
   "@&!*@*@(msg.asyncsocket.listen)Socket listen error",
   "@&!*@*@(msg.asyncsocket.connectssl)Connection error: could not negotiate SSL",
   "@&!*@*@(msg.asyncsocket.netunreach)Network unreachable",
   "@&!*@*@(msg.asyncsocket.addrunresv)Address unresolvable",
   "@&!*@*@(msg.asyncsocket.busy)Concurrent operations on socket",
   "@&!*@*@(msg.asyncsocket.proxyneedsauthentication)Proxy needs authentication",
   "@&!*@*@(msg.asyncsocket.proxyconnectfailed)Connection failed through proxy",
   "@&!*@*@(msg.asyncsocket.websocketupgradefailed)Upgrade to websocket error: NOT FOUND, status code 404",
   "@&!*@*@(msg.asyncsocket.websockettoomanyconnection)The server-side WebSocket connection limit has been exceeded, HTTP status code 429",
   "@&!*@*@(msg.asyncsocket.proxyinvalidornotsupported)Invalid or not supported type proxy",
};

static const char asyncSocketUnknown[] = "@&!*@*@(msg.asyncsocket.unknown)Unknown error";


int
AsyncSocket_Init(void)
{
   return 0;
}


const char *
AsyncSocket_MsgError(int asyncSockErr)
{
   if (asyncSockErr < 0 || asyncSockErr >= (int)ARRAYSIZE(asyncSocketMessages) ||
       asyncSocketMessages[asyncSockErr] == nullptr) {
      Log_Warning("%s was passed bad code %d\n", "AsyncSocket_MsgError",
                  asyncSockErr);
      return asyncSocketUnknown;
   }
   return asyncSocketMessages[asyncSockErr];
}


const char *
AsyncSocket_ErrorText(int asyncSockErr)
{
   const char *msg = AsyncSocket_MsgError(asyncSockErr);
   size_t plen = sizeof ASOCK_MSG_PREFIX - 1;

   if (strncmp(msg, ASOCK_MSG_PREFIX, plen) == 0 && msg[plen] == '(') {
      const char *close = strchr(msg + plen, ')');
      if (close != nullptr) {
         return close + 1;
      }
   }
   return msg;
}


void
AsyncSocketInitSocket(AsyncSocket *asock, const AsyncSocketPollParams *pollParams,
                      const AsyncSocketVTable *vtable)
{
   asock->id = __atomic_fetch_add(&asyncSocketNextId, 1, __ATOMIC_SEQ_CST);
   asock->refCount = 1;
   asock->vt = vtable;
   if (pollParams != nullptr) {
      asock->pollParams = *pollParams;
   } else {
      asock->pollParams.flags = 0;
      asock->pollParams.lock = nullptr;
      asock->pollParams.pollClass = POLL_CS_MAIN;
      asock->pollParams.iPoll = nullptr;
   }
}


void
AsyncSocket_AddRef(AsyncSocket *asock)
{
   __atomic_fetch_add(&asock->refCount, 1, __ATOMIC_SEQ_CST);
}


void
AsyncSocket_Release(AsyncSocket *asock)
{
   int32_t left = __atomic_sub_fetch(&asock->refCount, 1, __ATOMIC_SEQ_CST);

   VERIFY(left >= 0);
   if (left == 0) {
      asock->vt->destroy(asock);
   }
}


void
AsyncSocket_Lock(AsyncSocket *asock)
{
   if (asock->pollParams.lock != nullptr) {
      MXUser_AcquireRecLock(asock->pollParams.lock);
   }
   AsyncSocket_AddRef(asock);
}


void
AsyncSocket_Unlock(AsyncSocket *asock)
{
   MXUserRecLock *lock = asock->pollParams.lock;
   int32_t left = __atomic_sub_fetch(&asock->refCount, 1, __ATOMIC_SEQ_CST);

   VERIFY(left >= 0);
   if (lock != nullptr) {
      MXUser_ReleaseRecLock(lock);
   }
   if (left == 0) {
      asock->vt->destroy(asock);
   }
}


bool
AsyncSocket_IsLocked(AsyncSocket *asock)
{
   MXUserRecLock *lock = asock->pollParams.lock;

   return lock == nullptr || !Poll_IsLockingEnabled() ||
          MXUser_IsCurThreadHoldingRecLock(lock);
}


void
AsyncSocketTeardown(AsyncSocket *asock)
{
   /* The creation reference; callers still hold their own. */
   AsyncSocket_Release(asock);
}


AsyncSocketState
AsyncSocketGetState(AsyncSocket *asock)
{
   return (AsyncSocketState)asock->state;
}


void
AsyncSocketSetState(AsyncSocket *asock, AsyncSocketState state)
{
   asock->state = state;
}


AsyncSocketPollParams *
AsyncSocketGetPollParams(AsyncSocket *asock)
{
   return &asock->pollParams;
}


void
AsyncSocketHandleError(AsyncSocket *asock, int asockErr)
{
   asock->errorSeen = true;
   if (asock->errorFn != nullptr) {
      asock->errorFn(asockErr, asock, asock->errorClientData);
   } else {
      AsyncSocket_Close(asock);
   }
}


int
AsyncSocketSetRecvBuf(AsyncSocket *asock, void *buf, int len,
                      bool fireOnPartial, void *cb, void *cbData)
{
   int fd = asock->vt->getFd != nullptr ? asock->vt->getFd(asock) : -1;

   if (asock->errorFn == nullptr) {
      Log_Warning("SOCKET %d (%d) %s: no registered error handler!\n",
                  asock->id, fd, "AsyncSocketSetRecvBuf");
      return ASOCKERR_INVAL;
   }
   if (cb == nullptr || len <= 0 || buf == nullptr) {
      Log_Warning("SOCKET %d (%d) Recv called with invalid arguments!\n",
                  asock->id, fd);
      return ASOCKERR_INVAL;
   }
   if (asock->state != AsyncSocketConnected &&
       asock->state != AsyncSocketConnectedRdOnly) {
      Log_Warning("SOCKET %d (%d) recv called but state is not connected!\n",
                  asock->id, fd);
      return ASOCKERR_NOTCONNECTED;
   }
   if (asock->recvBuf != nullptr && asock->recvPos != 0) {
      Log_Warning("SOCKET %d (%d) Recv called -- partially read buffer discarded.\n",
                  asock->id, fd);
   }
   asock->recvBuf = buf;
   asock->recvLen = len;
   asock->recvFireOnPartial = fireOnPartial;
   asock->recvFn = (AsyncSocketRecvFn)cb;
   asock->recvClientData = cbData;
   asock->recvPos = 0;
   return ASOCKERR_SUCCESS;
}


/*
 * Delivers the receive buffer when it is full (or at once for a partial
 * receive). A registration that the callback leaves alone is re-armed
 * with the same buffer, so it stays in force buffer after buffer.
 * Returns true when the kind must stop reading; *result then says why.
 */
bool
AsyncSocketDispatchRecv(AsyncSocket *asock, int *result)
{
   if (asock->recvPos == asock->recvLen || asock->recvFireOnPartial) {
      void *buf = asock->recvBuf;

      asock->recvBuf = nullptr;
      asock->recvFn(buf, asock->recvPos, asock, asock->recvClientData);

      if (asock->state == AsyncSocketClosed) {
         int fd = asock->vt->getFd != nullptr ? asock->vt->getFd(asock) : -1;
         Log_Info("SOCKET %d (%d) owner closed connection in recv callback\n",
                  asock->id, fd);
         *result = ASOCKERR_CLOSED;
         return true;
      }
      if (asock->recvFn == nullptr && asock->recvLen == 0) {
         *result = ASOCKERR_SUCCESS;
         return true;
      }
      if (asock->recvPos > 0) {
         asock->recvBuf = buf;
         asock->recvPos = 0;
      }
   }
   *result = ASOCKERR_SUCCESS;
   return false;
}


void
AsyncSocketCancelRecvBuf(AsyncSocket *asock)
{
   asock->recvBuf = nullptr;
   asock->recvPos = 0;
   asock->recvLen = 0;
   asock->recvFn = nullptr;
   asock->recvClientData = nullptr;
   asock->recvFireOnPartial = false;
}


const char *
AsyncSocketStrCaseStr(const char *haystack, const char *needle)
{
   size_t nlen = strlen(needle);

   if (nlen == 0) {
      return haystack;
   }
   for (const char *p = haystack; *p != '\0'; p++) {
      if (strncasecmp(p, needle, nlen) == 0) {
         return p;
      }
   }
   return nullptr;
}


int
AsyncSocket_GetID(AsyncSocket *asock)
{
   return asock == nullptr ? ASOCKERR_INVAL : asock->id;
}


int
AsyncSocket_SetErrorFn(AsyncSocket *asock, AsyncSocketErrorFn errorFn,
                       void *clientData)
{
   if (asock == nullptr) {
      return ASOCKERR_INVAL;
   }
   AsyncSocket_Lock(asock);
   asock->errorFn = errorFn;
   asock->errorClientData = clientData;
   AsyncSocket_Unlock(asock);
   return ASOCKERR_SUCCESS;
}


/*
 * Entry points: each locks the socket, calls its kind's slot and
 * unlocks; a null socket or a slot the kind lacks gives the "absent"
 * result.
 */
#define ASOCK_CALL(absent, slot, ...)                         \
   do {                                                       \
      if (asock == nullptr || asock->vt->slot == nullptr) {   \
         return absent;                                       \
      }                                                       \
      AsyncSocket_Lock(asock);                                \
      auto ret_ = asock->vt->slot(asock, ##__VA_ARGS__);      \
      AsyncSocket_Unlock(asock);                              \
      return ret_;                                            \
   } while (0)


int
AsyncSocket_GetState(AsyncSocket *asock)
{
   ASOCK_CALL(ASOCKERR_INVAL, getState);
}


int
AsyncSocket_SetOption(AsyncSocket *asock, int layer, int optID,
                      const void *valuePtr, int inBufLen)
{
   if (valuePtr == nullptr) {
      return ASOCKERR_INVAL;
   }
   ASOCK_CALL(ASOCKERR_INVAL, setOption, layer, optID, valuePtr, inBufLen);
}


int
AsyncSocket_GetOption(AsyncSocket *asock, int layer, int optID, void *valuePtr,
                      int *outBufLen)
{
   if (valuePtr == nullptr || outBufLen == nullptr) {
      return ASOCKERR_INVAL;
   }
   ASOCK_CALL(ASOCKERR_INVAL, getOption, layer, optID, valuePtr, outBufLen);
}


int
AsyncSocket_GetGenericErrno(AsyncSocket *asock)
{
   ASOCK_CALL(-1, getGenericErrno);
}


int
AsyncSocket_GetFd(AsyncSocket *asock)
{
   ASOCK_CALL(-1, getFd);
}


int
AsyncSocket_GetRemoteIPStr(AsyncSocket *asock, char **ipStr)
{
   ASOCK_CALL(ASOCKERR_INVAL, getRemoteIPStr, ipStr);
}


int
AsyncSocket_GetRemotePort(AsyncSocket *asock, uint32_t *port)
{
   ASOCK_CALL(ASOCKERR_INVAL, getRemotePort, port);
}


int
AsyncSocket_GetINETIPStr(AsyncSocket *asock, int socketFamily, char **ipRetStr)
{
   ASOCK_CALL(ASOCKERR_INVAL, getINETIPStr, socketFamily, ipRetStr);
}


int
AsyncSocket_GetPort(AsyncSocket *asock)
{
   ASOCK_CALL(-1, getPort);
}


int
AsyncSocket_SetCloseOptions(AsyncSocket *asock, int flushEnabledMaxWaitMsec,
                            AsyncSocketCloseFn closeCb)
{
   ASOCK_CALL(ASOCKERR_INVAL, setCloseOptions, flushEnabledMaxWaitMsec, closeCb);
}


bool
AsyncSocket_ConnectSSL(AsyncSocket *asock, SSLVerifyParam *verifyParam,
                       const char *hostname, SSLContext sslContext)
{
   ASOCK_CALL(false, connectSSL, verifyParam, hostname, sslContext);
}


int
AsyncSocket_StartSslConnect(AsyncSocket *asock, SSLVerifyParam *verifyParam,
                            const char *hostname, SSLContext sslCtx,
                            AsyncSocketSslFn sslConnectFn, void *clientData)
{
   ASOCK_CALL(ASOCKERR_INVAL, startSslConnect, verifyParam, hostname, sslCtx,
              sslConnectFn, clientData);
}


bool
AsyncSocket_AcceptSSL(AsyncSocket *asock, SSLContext sslCtx)
{
   ASOCK_CALL(false, acceptSSL, sslCtx);
}


int
AsyncSocket_StartSslAccept(AsyncSocket *asock, SSLContext sslCtx,
                           AsyncSocketSslFn sslAcceptFn, void *clientData)
{
   ASOCK_CALL(ASOCKERR_INVAL, startSslAccept, sslCtx, sslAcceptFn, clientData);
}


int
AsyncSocket_Flush(AsyncSocket *asock, int timeoutMS)
{
   ASOCK_CALL(ASOCKERR_INVAL, flush, timeoutMS);
}


int
AsyncSocket_Recv(AsyncSocket *asock, void *buf, int len,
                 AsyncSocketRecvFn recvFn, void *clientData)
{
   ASOCK_CALL(ASOCKERR_INVAL, recv, buf, len, false, recvFn, clientData);
}


int
AsyncSocket_RecvPartial(AsyncSocket *asock, void *buf, int len,
                        AsyncSocketRecvFn recvFn, void *clientData)
{
   ASOCK_CALL(ASOCKERR_INVAL, recv, buf, len, true, recvFn, clientData);
}


int
AsyncSocket_RecvPassedFd(AsyncSocket *asock, void *buf, int len,
                         AsyncSocketRecvFn recvFn, void *clientData)
{
   ASOCK_CALL(ASOCKERR_INVAL, recvPassedFd, buf, len, recvFn, clientData);
}


int
AsyncSocket_GetReceivedFd(AsyncSocket *asock)
{
   ASOCK_CALL(-1, getReceivedFd);
}


int
AsyncSocket_Send(AsyncSocket *asock, void *buf, int len,
                 AsyncSocketSendFn sendFn, void *clientData)
{
   ASOCK_CALL(ASOCKERR_INVAL, send, buf, len, sendFn, clientData);
}


int
AsyncSocket_IsSendBufferFull(AsyncSocket *asock)
{
   ASOCK_CALL(ASOCKERR_INVAL, isSendBufferFull);
}


int
AsyncSocket_GetNetworkStats(AsyncSocket *asock, AsyncSocketNetworkStats *stats)
{
   ASOCK_CALL(ASOCKERR_INVAL, getNetworkStats, stats);
}


int
AsyncSocket_Close(AsyncSocket *asock)
{
   ASOCK_CALL(ASOCKERR_INVAL, close);
}


int
AsyncSocket_CloseWrite(AsyncSocket *asock)
{
   ASOCK_CALL(ASOCKERR_INVAL, closeWrite);
}


int
AsyncSocket_CancelRecv(AsyncSocket *asock, int *partialRecvd, void **recvBuf,
                       void **recvFn, bool cancelOnSend)
{
   ASOCK_CALL(ASOCKERR_INVAL, cancelRecv, partialRecvd, recvBuf, recvFn,
              cancelOnSend);
}


int
AsyncSocket_CancelRecvUnlessSending(AsyncSocket *asock, int *partialRecvd,
                                    void **recvBuf, void **recvFn)
{
   ASOCK_CALL(ASOCKERR_INVAL, cancelRecv, partialRecvd, recvBuf, recvFn, false);
}


int
AsyncSocket_CancelCallbacks(AsyncSocket *asock)
{
   ASOCK_CALL(ASOCKERR_INVAL, cancelCallbacks);
}


int
AsyncSocket_GetWebSocketError(AsyncSocket *asock)
{
   ASOCK_CALL(-1, getWebSocketError);
}


char *
AsyncSocket_GetWebSocketURI(AsyncSocket *asock)
{
   ASOCK_CALL(nullptr, getWebSocketURI);
}


char *
AsyncSocket_GetWebSocketCookie(AsyncSocket *asock)
{
   ASOCK_CALL(nullptr, getWebSocketCookie);
}


uint16_t
AsyncSocket_GetWebSocketCloseStatus(AsyncSocket *asock)
{
   ASOCK_CALL((uint16_t)0, getWebSocketCloseStatus);
}


const char *
AsyncSocket_GetWebSocketProtocol(AsyncSocket *asock)
{
   ASOCK_CALL(nullptr, getWebSocketProtocol);
}


int
AsyncSocket_SetWebSocketCookie(AsyncSocket *asock, void *clientData,
                               const char *path, const char *sessionId)
{
   ASOCK_CALL(ASOCKERR_INVAL, setWebSocketCookie, clientData, path, sessionId);
}


int
AsyncSocket_SetDelayWebSocketUpgradeResponse(AsyncSocket *asock,
                                             bool delayWebSocketUpgradeResponse)
{
   ASOCK_CALL(ASOCKERR_INVAL, setDelayWebSocketUpgradeResponse,
              delayWebSocketUpgradeResponse);
}


int
AsyncSocket_RecvBlocking(AsyncSocket *asock, void *buf, int len, int *received,
                         int timeoutMS)
{
   ASOCK_CALL(ASOCKERR_INVAL, recvBlocking, buf, len, received, timeoutMS);
}


int
AsyncSocket_RecvPartialBlocking(AsyncSocket *asock, void *buf, int len,
                                int *received, int timeoutMS)
{
   ASOCK_CALL(ASOCKERR_INVAL, recvPartialBlocking, buf, len, received, timeoutMS);
}


int
AsyncSocket_SendBlocking(AsyncSocket *asock, void *buf, int len, int *sent,
                         int timeoutMS)
{
   ASOCK_CALL(ASOCKERR_INVAL, sendBlocking, buf, len, sent, timeoutMS);
}


int
AsyncSocket_DoOneMsg(AsyncSocket *asock, bool read, int timeoutMS)
{
   ASOCK_CALL(ASOCKERR_INVAL, doOneMsg, read, timeoutMS);
}


int
AsyncSocket_WaitForConnection(AsyncSocket *asock, int timeoutMS)
{
   ASOCK_CALL(ASOCKERR_INVAL, waitForConnection, timeoutMS);
}


int
AsyncSocket_Peek(AsyncSocket *asock, void *buf, int len, AsyncSocketRecvFn cb,
                 void *cbData)
{
   ASOCK_CALL(ASOCKERR_INVAL, peek, buf, len, cb, cbData);
}


int
AsyncSocket_WaitForReadMultiple(AsyncSocket **asock, int numSock, int timeoutMS,
                                int *outIdx)
{
   int ret;

   if (numSock <= 0 || outIdx == nullptr || asock[0] == nullptr ||
       asock[0]->vt->waitForReadMultiple == nullptr) {
      return ASOCKERR_INVAL;
   }
   /* The first socket's kind reads every record of the array as its own. */
   for (int i = 1; i < numSock; i++) {
      if (asock[i] == nullptr || asock[i]->vt != asock[0]->vt) {
         return ASOCKERR_INVAL;
      }
   }
   for (int i = 0; i < numSock; i++) {
      AsyncSocket_Lock(asock[i]);
   }
   ret = asock[0]->vt->waitForReadMultiple(asock, numSock, timeoutMS, outIdx);
   for (int i = numSock - 1; i >= 0; i--) {
      AsyncSocket_Unlock(asock[i]);
   }
   return ret;
}


int
AsyncSocket_UseNodelay(AsyncSocket *asock, bool nodelay)
{
   int flag = nodelay ? 1 : 0;

   if (asock == nullptr) {
      return ASOCKERR_INVAL;
   }
   return AsyncSocket_SetOption(asock, IPPROTO_TCP, TCP_NODELAY,
                                &flag, sizeof flag);
}


int
AsyncSocket_SetTCPKeepAliveParams(AsyncSocket *asock, int keepIdleSec,
                                  int keepIntvlSec, int keepCnt)
{
   /* TCP_KEEPIDLE, TCP_KEEPINTVL and TCP_KEEPCNT, in that order. */
   const int opts[3] = {TCP_KEEPIDLE, TCP_KEEPINTVL, TCP_KEEPCNT};
   const int vals[3] = {keepIdleSec, keepIntvlSec, keepCnt};

   if (asock == nullptr) {
      return ASOCKERR_INVAL;
   }
   for (int i = 0; i < 3; i++) {
      int ret = AsyncSocket_SetOption(asock, IPPROTO_TCP, opts[i],
                                      &vals[i], sizeof vals[i]);
      if (ret != ASOCKERR_SUCCESS) {
         return ret;
      }
   }
   return ASOCKERR_SUCCESS;
}


int
AsyncSocket_SetSendLowLatencyMode(AsyncSocket *asock, bool enable)
{
   uint8_t v = enable ? 1 : 0;

   if (asock == nullptr) {
      return ASOCKERR_INVAL;
   }
   return AsyncSocket_SetOption(asock, ASYNC_SOCKET_OPTS_LAYER_BASE,
                                ASYNC_SOCKET_OPT_SEND_LOW_LATENCY_MODE, &v,
                                sizeof v);
}


bool
AsyncSocket_SetBufferSizes(AsyncSocket *asock, int sendSz, int recvSz)
{
   /* SO_SNDBUF and SO_RCVBUF of layer SOL_SOCKET; never lowered. */
   const int opts[2] = {SO_SNDBUF, SO_RCVBUF};
   const int want[2] = {sendSz, recvSz};

   if (asock == nullptr) {
      return false;
   }
   for (int i = 0; i < 2; i++) {
      int cur = 0;
      int len = sizeof cur;

      if (AsyncSocket_GetOption(asock, SOL_SOCKET, opts[i], &cur, &len) !=
          ASOCKERR_SUCCESS) {
         return false;
      }
      if (cur < want[i] &&
          AsyncSocket_SetOption(asock, SOL_SOCKET, opts[i], &want[i],
                                sizeof want[i]) != ASOCKERR_SUCCESS) {
         return false;
      }
   }
   return true;
}
