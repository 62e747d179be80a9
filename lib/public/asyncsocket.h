/*
 * asyncsocket.h --
 *
 *    AsyncSocket: the program's asynchronous, reference-counted socket.
 *    Its behaviour comes from the operation table of its kind: the TCP
 *    kind (IPv4, IPv6, Unix domain, plain or TLS through an SSLSock) and
 *    the websocket kind (websocket framing over a TCP-kind transport).
 *    Every public entry point locks the socket, calls a slot of the table
 *    and unlocks. Callbacks run on the thread of the Poll loop of the
 *    socket's class, with the socket lock held.
 *
 *    Time-outs of the blocking operations are in milliseconds.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "poll.h"
#include "ssl.h"
#include "vmdbpoll.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct AsyncSocket AsyncSocket;

/* Result codes of nearly every operation. */
typedef enum AsyncSocketError {
   ASOCKERR_SUCCESS = 0,
   ASOCKERR_GENERIC = 1,
   ASOCKERR_TIMEOUT = 2,
   ASOCKERR_NOTCONNECTED = 3,
   ASOCKERR_REMOTE_DISCONNECT = 4,
   ASOCKERR_INVAL = 5,
   ASOCKERR_CONNECT = 6,
   ASOCKERR_ACCEPT = 7,
   ASOCKERR_POLL = 8,
   ASOCKERR_CLOSED = 9,
   ASOCKERR_BIND = 10,
   ASOCKERR_BINDADDRINUSE = 11,
   ASOCKERR_LISTEN = 12,
   ASOCKERR_CONNECTSSL = 13,
   ASOCKERR_NETUNREACH = 14,
   ASOCKERR_ADDRUNRESV = 15,
   ASOCKERR_BUSY = 16,
   ASOCKERR_PROXY_NEEDS_AUTHENTICATION = 17,
   ASOCKERR_PROXY_CONNECT_FAILED = 18,
   ASOCKERR_WEBSOCK_UPGRADE_NOT_FOUND = 19,
   ASOCKERR_WEBSOCK_TOO_MANY_CONNECTION = 20,
   ASOCKERR_PROXY_INVALID_OR_NOT_SUPPORTED = 21,
} AsyncSocketError;

typedef enum AsyncSocketState {
   AsyncSocketListening = 0,
   AsyncSocketConnecting = 1,
   AsyncSocketConnected = 2,
   AsyncSocketCBCancelled = 3,
   AsyncSocketClosed = 4,
   AsyncSocketConnectedRdOnly = 5,
} AsyncSocketState;

typedef struct AsyncSocketPollParams {
   uint32_t flags;          /* PollFlags OR-ed into every registration */
   MXUserRecLock *lock;     /* the socket lock, or none */
   PollClassSet pollClass;  /* poll classes of the registrations */
   IVmdbPoll *iPoll;        /* register through this instead of Poll */
} AsyncSocketPollParams;

/* Implementer's record for slot 20; no kind fills it. */
typedef struct AsyncSocketNetworkStats {
   uint64_t bytesSent;
   uint64_t bytesReceived;
} AsyncSocketNetworkStats;

/* Layer of the socket's own options; option 0 is the send low-latency mode. */
#define ASYNC_SOCKET_OPTS_LAYER_BASE 1001
#define ASYNC_SOCKET_OPT_SEND_LOW_LATENCY_MODE 0

typedef uint32_t AsyncSocketConnectFlags;

typedef void (*AsyncSocketConnectFn)(AsyncSocket *asock, void *clientData);
typedef void (*AsyncSocketRecvFn)(void *buf, int len, AsyncSocket *asock,
                                  void *clientData);
typedef void (*AsyncSocketSendFn)(void *buf, int len, AsyncSocket *asock,
                                  void *clientData);
typedef void (*AsyncSocketErrorFn)(int error, AsyncSocket *asock,
                                   void *clientData);
typedef void (*AsyncSocketSslFn)(bool success, AsyncSocket *asock,
                                 void *clientData);
typedef void (*AsyncSocketCloseFn)(AsyncSocket *asock, void *clientData);

/* Module. */
int AsyncSocket_Init(void);
const char *AsyncSocket_MsgError(int asyncSockErr);
const char *AsyncSocket_ErrorText(int asyncSockErr);

/* Constructors of the TCP kind. */
AsyncSocket *AsyncSocket_Connect(const char *hostname, unsigned int port,
                                 AsyncSocketConnectFn connectFn,
                                 void *clientData, AsyncSocketConnectFlags flags,
                                 AsyncSocketPollParams *pollParams,
                                 int *outError);
AsyncSocket *AsyncSocket_ConnectEx(const char *hostname, unsigned int port,
                                   int selector, AsyncSocketConnectFn connectFn,
                                   void *clientData,
                                   AsyncSocketConnectFlags flags,
                                   AsyncSocketPollParams *pollParams,
                                   int *outError);
AsyncSocket *AsyncSocket_ConnectUnix(const char *path,
                                     AsyncSocketConnectFn connectFn,
                                     void *clientData,
                                     AsyncSocketConnectFlags flags,
                                     AsyncSocketPollParams *pollParams,
                                     int *outError);
AsyncSocket *AsyncSocket_Listen(const char *addrStr, unsigned int port,
                                AsyncSocketConnectFn connectFn,
                                void *clientData,
                                AsyncSocketPollParams *pollParams,
                                int *outError);
AsyncSocket *AsyncSocket_ListenLoopback(unsigned int port,
                                        AsyncSocketConnectFn connectFn,
                                        void *clientData,
                                        AsyncSocketPollParams *pollParams,
                                        int *outError);
AsyncSocket *AsyncSocket_ListenUnix(const char *path,
                                    AsyncSocketConnectFn connectFn,
                                    void *clientData,
                                    AsyncSocketPollParams *pollParams,
                                    int *outError);
AsyncSocket *AsyncSocket_AttachToFd(int fd, AsyncSocketPollParams *pollParams,
                                    int *outError);
AsyncSocket *AsyncSocket_AttachSSLSocket(SSLSock sslSock,
                                         AsyncSocketPollParams *pollParams,
                                         int *outError);
bool AsyncSocket_SetKeepAlive(AsyncSocket *asock, int keepIdle);

/* Entry points over the kind's table. */
int AsyncSocket_GetState(AsyncSocket *asock);
int AsyncSocket_SetOption(AsyncSocket *asock, int layer, int optID,
                          const void *valuePtr, int inBufLen);
int AsyncSocket_GetOption(AsyncSocket *asock, int layer, int optID,
                          void *valuePtr, int *outBufLen);
int AsyncSocket_GetGenericErrno(AsyncSocket *asock);
int AsyncSocket_GetFd(AsyncSocket *asock);
int AsyncSocket_GetRemoteIPStr(AsyncSocket *asock, char **ipStr);
int AsyncSocket_GetRemotePort(AsyncSocket *asock, uint32_t *port);
int AsyncSocket_GetINETIPStr(AsyncSocket *asock, int socketFamily,
                             char **ipRetStr);
int AsyncSocket_GetPort(AsyncSocket *asock);
int AsyncSocket_SetCloseOptions(AsyncSocket *asock, int flushEnabledMaxWaitMsec,
                                AsyncSocketCloseFn closeCb);
bool AsyncSocket_ConnectSSL(AsyncSocket *asock, SSLVerifyParam *verifyParam,
                            const char *hostname, SSLContext sslContext);
int AsyncSocket_StartSslConnect(AsyncSocket *asock, SSLVerifyParam *verifyParam,
                                const char *hostname, SSLContext sslCtx,
                                AsyncSocketSslFn sslConnectFn, void *clientData);
bool AsyncSocket_AcceptSSL(AsyncSocket *asock, SSLContext sslCtx);
int AsyncSocket_StartSslAccept(AsyncSocket *asock, SSLContext sslCtx,
                               AsyncSocketSslFn sslAcceptFn, void *clientData);
int AsyncSocket_Flush(AsyncSocket *asock, int timeoutMS);
int AsyncSocket_Recv(AsyncSocket *asock, void *buf, int len,
                     AsyncSocketRecvFn recvFn, void *clientData);
int AsyncSocket_RecvPartial(AsyncSocket *asock, void *buf, int len,
                            AsyncSocketRecvFn recvFn, void *clientData);
int AsyncSocket_RecvPassedFd(AsyncSocket *asock, void *buf, int len,
                             AsyncSocketRecvFn recvFn, void *clientData);
int AsyncSocket_GetReceivedFd(AsyncSocket *asock);
int AsyncSocket_Send(AsyncSocket *asock, void *buf, int len,
                     AsyncSocketSendFn sendFn, void *clientData);
int AsyncSocket_SendWithFd(AsyncSocket *asock, void *buf, int len, int passFd,
                           AsyncSocketSendFn sendFn, void *clientData);
int AsyncSocket_IsSendBufferFull(AsyncSocket *asock);
int AsyncSocket_GetNetworkStats(AsyncSocket *asock,
                                AsyncSocketNetworkStats *stats);
int AsyncSocket_Close(AsyncSocket *asock);
int AsyncSocket_CloseWrite(AsyncSocket *asock);
int AsyncSocket_CancelRecv(AsyncSocket *asock, int *partialRecvd,
                           void **recvBuf, void **recvFn, bool cancelOnSend);
int AsyncSocket_CancelRecvUnlessSending(AsyncSocket *asock, int *partialRecvd,
                                        void **recvBuf, void **recvFn);
int AsyncSocket_CancelCallbacks(AsyncSocket *asock);
int AsyncSocket_GetWebSocketError(AsyncSocket *asock);
char *AsyncSocket_GetWebSocketURI(AsyncSocket *asock);
char *AsyncSocket_GetWebSocketCookie(AsyncSocket *asock);
uint16_t AsyncSocket_GetWebSocketCloseStatus(AsyncSocket *asock);
const char *AsyncSocket_GetWebSocketProtocol(AsyncSocket *asock);
/*
 * A copy of what the verification of a websocket's TLS handshake found
 * (the peer's thumbprint, the certificate's problems); false for another
 * kind of socket or a websocket that has not started TLS.
 */
bool AsyncSocket_GetWebSocketVerifyParam(AsyncSocket *asock, SSLVerifyParam *out);
int AsyncSocket_SetWebSocketCookie(AsyncSocket *asock, void *clientData,
                                   const char *path, const char *sessionId);
int AsyncSocket_SetDelayWebSocketUpgradeResponse(AsyncSocket *asock,
                                                 bool delayWebSocketUpgradeResponse);
int AsyncSocket_RecvBlocking(AsyncSocket *asock, void *buf, int len,
                             int *received, int timeoutMS);
int AsyncSocket_RecvPartialBlocking(AsyncSocket *asock, void *buf, int len,
                                    int *received, int timeoutMS);
int AsyncSocket_SendBlocking(AsyncSocket *asock, void *buf, int len,
                             int *sent, int timeoutMS);
int AsyncSocket_DoOneMsg(AsyncSocket *asock, bool read, int timeoutMS);
int AsyncSocket_WaitForConnection(AsyncSocket *asock, int timeoutMS);
int AsyncSocket_WaitForReadMultiple(AsyncSocket **asock, int numSock,
                                    int timeoutMS, int *outIdx);
int AsyncSocket_Peek(AsyncSocket *asock, void *buf, int len,
                     AsyncSocketRecvFn cb, void *cbData);
int AsyncSocket_TCPDrainRecv(AsyncSocket *asock, int timeoutMS);

/* Option helpers over the option slots. */
int AsyncSocket_UseNodelay(AsyncSocket *asock, bool nodelay);
int AsyncSocket_SetTCPKeepAliveParams(AsyncSocket *asock, int keepIdleSec,
                                      int keepIntvlSec, int keepCnt);
int AsyncSocket_SetSendLowLatencyMode(AsyncSocket *asock, bool enable);
bool AsyncSocket_SetBufferSizes(AsyncSocket *asock, int sendSz, int recvSz);

/* The object. */
int AsyncSocket_GetID(AsyncSocket *asock);
int AsyncSocket_SetErrorFn(AsyncSocket *asock, AsyncSocketErrorFn errorFn,
                           void *clientData);
void AsyncSocket_Lock(AsyncSocket *asock);
void AsyncSocket_Unlock(AsyncSocket *asock);
void AsyncSocket_AddRef(AsyncSocket *asock);
void AsyncSocket_Release(AsyncSocket *asock);
bool AsyncSocket_IsLocked(AsyncSocket *asock);


/*
 * The websocket kind (asyncWebSocket.cpp): a byte stream in RFC 6455
 * binary frames over a TCP-kind transport, client (ws://, wss://, through
 * an HTTP CONNECT proxy) and server (listeners, upgrades, ALPN hand-off).
 */
#define WEBSOCKET_HTTP_BUFFER_SIZE 8192

/* An HTTP request or response being built or received. */
typedef struct WebSocketHttpBuffer {
   char text[WEBSOCKET_HTTP_BUFFER_SIZE + 1];
   int used;
   bool overflow;           /* text that did not fit was dropped */
} WebSocketHttpBuffer;

/* Client: add header lines to the upgrade request. */
typedef void (*AsyncWebSocketRequestHookFn)(AsyncSocket *asock,
                                            WebSocketHttpBuffer *request,
                                            void *hookData);
/* Client: inspect the upgrade response; non-zero refuses it. */
typedef int (*AsyncWebSocketResponseHookFn)(AsyncSocket *asock,
                                            WebSocketHttpBuffer *response,
                                            void *hookData);
/* Server: vet an upgrade request; *extraHeaders (heap) joins the 101 answer. */
typedef int (*AsyncWebSocketUpgradeRequestFn)(AsyncSocket *asock, void *clientData,
                                              const char *request,
                                              char **extraHeaders);
/* Server: take over a TLS connection whose ClientHello offered the ALPN prefix; 0 = taken. */
typedef int (*AsyncWebSocketHandoffSocketFn)(AsyncSocket *asock, void *clientData,
                                             const void *record, int recordLen,
                                             int offset);

typedef struct AsyncSocketConnectURLParams {
   const char *url;
   int fd;                              /* -1: the TCP connect makes the socket */
   const char *hostOverride;            /* Host header (and SNI unless the next is set) */
   bool useURLHostForSNI;
   SSLVerifyParam *verifyParam;
   const char *proxy;
   const char *cookie;
   const char **protocols;              /* NULL-terminated; null: {"binary"} */
   AsyncSocketConnectFn connectFn;
   void *clientData;
   int flags;
   AsyncSocketPollParams *pollParams;
   AsyncWebSocketRequestHookFn requestHook;
   AsyncWebSocketResponseHookFn responseHook;
   void *hookData;
   int *outError;
} AsyncSocketConnectURLParams;

AsyncSocket *AsyncSocket_ConnectWebSocket(const char *url, SSLVerifyParam *verifyParam,
                                          const char *proxy, const char *cookie,
                                          const char **protocols,
                                          AsyncSocketConnectFn connectFn,
                                          void *clientData,
                                          AsyncSocketConnectFlags flags,
                                          AsyncSocketPollParams *pollParams,
                                          int *outError);
AsyncSocket *AsyncSocket_ConnectURL(AsyncSocketConnectURLParams *params);

AsyncSocket *AsyncSocket_PrepareListenWebSocket(bool useSSL, const char **protocols,
                                                AsyncSocketConnectFn connectFn,
                                                void *clientData,
                                                AsyncSocketPollParams *pollParams,
                                                SSLContext sslCtx,
                                                AsyncWebSocketUpgradeRequestFn upgradeFn,
                                                AsyncWebSocketHandoffSocketFn alpnFn,
                                                const char *alpnPrefix);
/* Starts a prepared listener on a TCP address; false (listener freed) on failure. */
bool AsyncSocket_ListenPreparedWebSocket(AsyncSocket *listener, const char *addrStr,
                                         unsigned int port, int *outError);
AsyncSocket *AsyncSocket_ListenWebSocket(const char *addrStr, unsigned int port,
                                         bool useSSL, const char **protocols,
                                         AsyncSocketConnectFn connectFn,
                                         void *clientData,
                                         AsyncSocketPollParams *pollParams,
                                         SSLContext sslCtx, int *outError);
AsyncSocket *AsyncSocket_ListenWebSocketUnix(const char *path, bool useSSL,
                                             const char **protocols,
                                             AsyncSocketConnectFn connectFn,
                                             void *clientData,
                                             AsyncSocketPollParams *pollParams,
                                             int *outError);
AsyncSocket *AsyncSocket_UpgradeToWebSocket(AsyncSocket *asock, const char **protocols,
                                            AsyncSocketConnectFn connectFn,
                                            void *clientData, bool useSSL,
                                            SSLContext sslCtx,
                                            AsyncWebSocketUpgradeRequestFn upgradeFn,
                                            int *outError);
void AsyncSocket_WebSocketSendResponse(AsyncSocket *asock, const char *statusLine);
int WebSocketSendCloseFrame(AsyncSocket *asock, uint16_t statusCode);

#ifdef __cplusplus
}
#endif
