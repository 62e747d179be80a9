/*
 * asyncSocketBase.h --
 *
 *    What every AsyncSocket kind shares: the common fields that start each
 *    kind's record, the 42-slot operation table, and the helpers of the
 *    common layer (asyncSocketBase.cpp). Private to lib/asyncsocket.
 */
#pragma once

#include "asyncsocket.h"

typedef struct AsyncSocketVTable {
   int (*getState)(AsyncSocket *asock);                                   /* 0 */
   int (*setOption)(AsyncSocket *asock, int layer, int optID,
                    const void *valuePtr, int inBufLen);                  /* 1 */
   int (*getOption)(AsyncSocket *asock, int layer, int optID,
                    void *valuePtr, int *outBufLen);                      /* 2 */
   int (*getGenericErrno)(AsyncSocket *asock);                            /* 3 */
   int (*getFd)(AsyncSocket *asock);                                      /* 4 */
   int (*getRemoteIPStr)(AsyncSocket *asock, char **ipStr);               /* 5 */
   int (*getRemotePort)(AsyncSocket *asock, uint32_t *port);              /* 6 */
   int (*getINETIPStr)(AsyncSocket *asock, int socketFamily,
                       char **ipRetStr);                                  /* 7 */
   int (*getPort)(AsyncSocket *asock);                                    /* 8 */
   int (*setCloseOptions)(AsyncSocket *asock, int flushEnabledMaxWaitMsec,
                          AsyncSocketCloseFn closeCb);                    /* 9 */
   bool (*connectSSL)(AsyncSocket *asock, SSLVerifyParam *verifyParam,
                      const char *hostname, SSLContext sslContext);       /* 10 */
   int (*startSslConnect)(AsyncSocket *asock, SSLVerifyParam *verifyParam,
                          const char *hostname, SSLContext sslCtx,
                          AsyncSocketSslFn sslConnectFn, void *clientData); /* 11 */
   bool (*acceptSSL)(AsyncSocket *asock, SSLContext sslCtx);              /* 12 */
   int (*startSslAccept)(AsyncSocket *asock, SSLContext sslCtx,
                         AsyncSocketSslFn sslAcceptFn, void *clientData); /* 13 */
   int (*flush)(AsyncSocket *asock, int timeoutMS);                       /* 14 */
   int (*recv)(AsyncSocket *asock, void *buf, int len, bool fireOnPartial,
               AsyncSocketRecvFn recvFn, void *clientData);               /* 15 */
   int (*recvPassedFd)(AsyncSocket *asock, void *buf, int len,
                       AsyncSocketRecvFn recvFn, void *clientData);       /* 16 */
   int (*getReceivedFd)(AsyncSocket *asock);                              /* 17 */
   int (*send)(AsyncSocket *asock, void *buf, int len,
               AsyncSocketSendFn sendFn, void *clientData);               /* 18 */
   int (*isSendBufferFull)(AsyncSocket *asock);                           /* 19 */
   int (*getNetworkStats)(AsyncSocket *asock,
                          AsyncSocketNetworkStats *stats);                /* 20 */
   int (*close)(AsyncSocket *asock);                                      /* 21 */
   int (*closeWrite)(AsyncSocket *asock);                                 /* 22 */
   int (*cancelRecv)(AsyncSocket *asock, int *partialRecvd, void **recvBuf,
                     void **recvFn, bool cancelOnSend);                   /* 23 */
   int (*cancelCallbacks)(AsyncSocket *asock);                            /* 24 */
   int (*getOtherFamilyLocalAddr)(AsyncSocket *asock, uint32_t *a,
                                  uint32_t *b);                           /* 25 */
   int (*getOtherFamilyRemoteAddr)(AsyncSocket *asock, uint32_t *a,
                                   uint32_t *b);                          /* 26 */
   int (*getWebSocketError)(AsyncSocket *asock);                          /* 27 */
   char *(*getWebSocketURI)(AsyncSocket *asock);                          /* 28 */
   char *(*getWebSocketCookie)(AsyncSocket *asock);                       /* 29 */
   uint16_t (*getWebSocketCloseStatus)(AsyncSocket *asock);               /* 30 */
   const char *(*getWebSocketProtocol)(AsyncSocket *asock);               /* 31 */
   int (*setWebSocketCookie)(AsyncSocket *asock, void *clientData,
                             const char *path, const char *sessionId);    /* 32 */
   int (*setDelayWebSocketUpgradeResponse)(AsyncSocket *asock,
                                           bool delay);                   /* 33 */
   int (*recvBlocking)(AsyncSocket *asock, void *buf, int len,
                       int *received, int timeoutMS);                     /* 34 */
   int (*recvPartialBlocking)(AsyncSocket *asock, void *buf, int len,
                              int *received, int timeoutMS);              /* 35 */
   int (*sendBlocking)(AsyncSocket *asock, void *buf, int len,
                       int *sent, int timeoutMS);                         /* 36 */
   int (*doOneMsg)(AsyncSocket *asock, bool read, int timeoutMS);         /* 37 */
   int (*waitForConnection)(AsyncSocket *asock, int timeoutMS);           /* 38 */
   int (*waitForReadMultiple)(AsyncSocket **asock, int numSock,
                              int timeoutMS, int *outIdx);                /* 39 */
   int (*peek)(AsyncSocket *asock, void *buf, int len,
               AsyncSocketRecvFn cb, void *cbData);                       /* 40 */
   void (*destroy)(AsyncSocket *asock);                                   /* 41 */
} AsyncSocketVTable;

/* The fields every kind's record starts with. */
struct AsyncSocket {
   int32_t id;
   int32_t refCount;             /* changed atomically */
   AsyncSocketPollParams pollParams;
   int32_t state;
   bool errorSeen;
   AsyncSocketErrorFn errorFn;
   void *errorClientData;
   void *recvBuf;
   int32_t recvPos;
   int32_t recvLen;
   AsyncSocketRecvFn recvFn;
   void *recvClientData;
   bool recvFireOnPartial;
   const AsyncSocketVTable *vt;
};

void AsyncSocketInitSocket(AsyncSocket *asock,
                           const AsyncSocketPollParams *pollParams,
                           const AsyncSocketVTable *vtable);
void AsyncSocketTeardown(AsyncSocket *asock);
AsyncSocketState AsyncSocketGetState(AsyncSocket *asock);
void AsyncSocketSetState(AsyncSocket *asock, AsyncSocketState state);
AsyncSocketPollParams *AsyncSocketGetPollParams(AsyncSocket *asock);
void AsyncSocketHandleError(AsyncSocket *asock, int asockErr);
int AsyncSocketSetRecvBuf(AsyncSocket *asock, void *buf, int len,
                          bool fireOnPartial, void *cb, void *cbData);
bool AsyncSocketDispatchRecv(AsyncSocket *asock, int *result);
void AsyncSocketCancelRecvBuf(AsyncSocket *asock);
const char *AsyncSocketStrCaseStr(const char *haystack, const char *needle);

/*
 * Lets a TCP-kind socket read up to maxReads times in one poll event while
 * each read fills the receive request (the websocket on its transport,
 * whose frame buffer is smaller than what the kernel holds). 0 or 1: one
 * read per event, the default. Other kinds are left alone.
 */
void AsyncTCPSocketSetRecvBurst(AsyncSocket *asock, int maxReads);

/*
 * A websocket frame for the TCP-kind transport to write: head (the frame
 * header) and then body, body XORed with key byte (i mod 4) when key is
 * given (a client's mask). Nothing is copied: head and body stay the
 * caller's until sendFn runs, with (body, headLen + bodyLen) when written
 * or (body, bytes written) when cancelled. An unmasked frame on a plain
 * socket goes out in gather writes; masked bytes are made ready
 * ASOCK_FRAME_CHUNK at a time, and what the kernel does not take of them
 * waits for the next write.
 * AsyncTCPSocketCanSendFramed: asock is a TCP-kind socket without TLS.
 */
#define ASOCK_FRAME_CHUNK (64 * 1024 + 16)   /* a 64 KiB payload with its header */

bool AsyncTCPSocketCanSendFramed(AsyncSocket *asock);
int AsyncTCPSocketSendFramed(AsyncSocket *asock, const void *head, int headLen, void *body,
                             int bodyLen, const uint8_t *key, AsyncSocketSendFn sendFn,
                             void *clientData);
