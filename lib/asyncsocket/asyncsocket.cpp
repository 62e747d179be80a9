/*
 * asyncsocket.cpp --
 *
 *    The TCP kind of AsyncSocket: stream sockets of the IPv4, IPv6 and
 *    Unix-domain families, plain or with TLS. Every byte goes through the
 *    socket's SSLSock, which is plain until a TLS handshake has run on it.
 *    Connecting, listening, accepting, wrapping a connected descriptor,
 *    options and addresses, the receive and send paths, flushing and the
 *    blocking operations that wait with poll(2) instead of the Poll loop.
 *
 *    Everything here runs with the socket lock held: poll callbacks are
 *    registered with it, and the public entry points take it. The
 *    socket's poll callbacks, its fill and write loops and the blocking
 *    operations each hold a socket reference while they run, so an owner
 *    may close the socket from inside any of its callbacks.
 *
 *    States:
 *       (new) -> connecting   [AsyncSocket_Connect*]
 *       (new) -> listening    [AsyncSocket_Listen*]
 *       (new) -> connected    [accept, AsyncSocket_AttachToFd / AttachSSLSocket]
 *       connecting -> connected          [AsyncTCPSocketConnectDone]
 *       connected -> connected-rdonly    [AsyncTCPSocketCloseWrite]
 *       connected(-rdonly) -> cancelled  [AsyncTCPSocketCancelCallbacks]
 *       any -> closed                    [AsyncTCPSocketClose]
 */
#include "asyncSocketBase.h"
#include "asyncWebSocketInt.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/poll.h>   /* <poll.h> would find our own poll.h */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include "hostinfo.h"
#include "log.h"
#include "mxuser.h"
#include "util.h"
#include "utilPath.h"
#include "vm_assert.h"

// A callback is removed with the same flags it was added with, so both calls use these macros.
// AsyncTCPSocketRegisterCb adds the socket's own poll flags, and PollFlagSocket for fd
// registrations. The read registration is periodic and stays until it is removed, except on a poll
// object, where it is one-shot.
#define ASOCK_RECV_FLAGS   (PollFlagPeriodic | PollFlagRead)   /* 0x05 */
// Not periodic: a write registration is used up when it fires. AsyncTCPSocketSendWork therefore
// clears sendCb first and registers again only while entries are still queued.
#define ASOCK_SEND_FLAGS   (PollFlagWrite)                     /* 0x08 */
#define ASOCK_ACCEPT_FLAGS (PollFlagPeriodic | PollFlagRead)   /* 0x05 */
// Bounds AsyncTCPSocketPeekLoop, which peeks again whenever the callback asks for a longer peek or
// gives another buffer. After eight rounds it returns to the poll loop.
#define ASOCK_PEEK_ATTEMPTS 8
#define ASOCK_TLS_RECV_BURST 16   /* TLS reads per receive event, at most one record each */

// One queued write. There are three sorts: plain data (head null, passFd -1), a framed send (head
// set) and a descriptor (passFd set), which travels on one byte of its own.
// AsyncTCPSocketWriteBuffers picks the writer by testing head first, then passFd. Buffers are
// referenced, not copied, so they must stay valid until sendFn runs.
typedef struct SendBufList {
   struct SendBufList *next;
   void *buf;
   int len;                          /* framed: head and buf together */
   // Must be -1 in a data entry. The entries come zeroed and 0 is a valid descriptor, so the
   // functions that build entries set this explicitly.
   int passFd;
   AsyncSocketSendFn sendFn;
   void *clientData;
   // Non-null marks the entry as framed. It points at the caller's memory, like buf, and has to
   // live as long.
   const uint8_t *head;              /* framed: written before buf */
   int headLen;
   bool masked;                      /* framed: buf XORed with key on the way out */
   uint8_t key[4];
} SendBufList;

typedef struct AsyncTCPSocket AsyncTCPSocket;

// One socket of the TCP kind. It is either a real stream socket, with fd and sslSock set, or a
// listener pair, with fd -1, sslSock null and the two real listeners in listenAsock4 and
// listenAsock6. Code that can be handed a pair has to test for this before it uses fd or sslSock.
struct AsyncTCPSocket {
   AsyncSocket base;                 /* first: the common fields */

   // -1 in a listener pair and after close. The TLS socket owns the descriptor once attaching has
   // succeeded, and SSL_Shutdown then closes it.
   int fd;
   SSLSock sslSock;
   // The errno behind the latest ASOCKERR_GENERIC or similar result, kept because logging and
   // later calls can overwrite errno itself.
   int genericErrno;
   struct sockaddr_storage remoteAddr;
   // Stays 0 for a descriptor that was attached from outside, so such a socket reports no remote
   // address.
   int remoteAddrLen;

   AsyncSocketConnectFn connectFn;
   void *clientData;                 /* shared with the TLS callbacks */
   // At most one of the two handshake callbacks is set and neither is cleared again, so a socket
   // starts one asynchronous handshake in its life. An attempt that fails while being set up
   // leaves both null.
   AsyncSocketSslFn sslAcceptFn;
   AsyncSocketSslFn sslConnectFn;
   int sslPollFlags;                 /* 4 or 8 while a handshake step waits */

   // Chosen once at creation, by whether the socket uses a poll object. Adding and removing must
   // name the same function, so code goes through these two pointers instead of naming a callback.
   PollCallbackFn internalSendFn;
   PollCallbackFn internalRecvFn;

   // How long closing and closing the write side may wait for queued sends. 0 means no flush, and
   // a negative value waits without limit.
   int flushEnabledMaxWaitMsec;

   // True while the fd read registration is in place. The blocking read paths also set it by hand
   // with nothing registered, so that AsyncTCPSocketRegisterRecvCb, called from a receive
   // callback, adds no registration during the wait.
   bool recvCb;
   bool recvCbTimer;
   bool connectByTimer;              /* the pending connect is a 0-delay timer */

   SendBufList *sendBufList;
   // Points at the next field of the last entry, or at sendBufList when the queue is empty.
   // Whoever empties the queue must point it back, otherwise the next append would write into a
   // freed entry.
   SendBufList **sendBufTail;
   // Bytes of the first entry already written, head included for a framed send. It returns to 0
   // whenever that entry leaves the queue.
   int sendPos;
   // True while a write registration is pending. When it is false, a poll-object send callback
   // that still arrives knows it was cancelled.
   bool sendCb;
   // Set when a write would have blocked and cleared by the next write that makes progress.
   bool sendBufFull;
   bool sendLowLatency;
   // Above 0 while AsyncTCPSocketQueueSend calls the send callback directly. The callback then
   // knows that no poll registration fired and that there are no registration references to drop.
   int inLowLatencySendCb;

   uint8_t inIVmdbCallback;          /* 1: receive callback, 2: send callback */
   // Set while the fill or the peek loop runs. A receive started from inside a callback is then
   // allowed although a blocking read is in progress, and AsyncTCPSocketDoOneMsg refuses to read a
   // second time.
   bool inRecvLoop;
   // A count of blocking reads in progress. These drop the lock while they wait, so other threads
   // can enter and have to be turned away by this value.
   int inBlockingRecv;

   // Set only in a listener pair. Both listeners hold the owner's connect callback themselves, so
   // accepted connections do not pass through the pair.
   AsyncTCPSocket *listenAsock4;
   AsyncTCPSocket *listenAsock6;

   bool passFdExpected;
   // A received descriptor that nobody has fetched yet, or -1. The socket owns it and closes it on
   // cancel, on close, when another one arrives and when a new AsyncTCPSocketRecvPassedFd starts.
   int passFd;
   uint8_t peekMode;
   // With the initial 0, or with 1, a plain socket does one read per event. With 4, it reads up to
   // four times in a row as long as each read fills the space it asked for.
   int recvBurstMax;                 /* reads per event while each fills its request */

   /*
    * Bytes [sendPos, sendPos + stageFill - stagePos) of the first (framed)
    * send, made ready (masked) for the kernel and not yet taken by it;
    * empty whenever a send completes. Once the sends are cancelled no
    * new one is queued, so the stage never outlives its send.
    */
   uint8_t *stage;                   /* ASOCK_FRAME_CHUNK bytes, made on first use */
   // Equal to stageFill when the stage is empty, which is what makes AsyncTCPSocketWriteFramed
   // prepare the next chunk.
   int stagePos;
   int stageFill;
};

// The cast is valid only because base is the first member, and only for sockets whose vt is
// asyncTCPSocketVTable. The functions called from outside the table compare vt first.
#define TCPSOCK(a) ((AsyncTCPSocket *)(a))
#define BASE(s) (&(s)->base)

extern const AsyncSocketVTable asyncTCPSocketVTable;

static void AsyncTCPSocketRecvCallback(void *clientData);
static void AsyncTCPSocketIPollRecvCallback(void *clientData);
static void AsyncTCPSocketIPollRecvTimerCallback(void *clientData);
static void AsyncTCPSocketSendCallback(void *clientData);
static void AsyncTCPSocketIPollSendCallback(void *clientData);
static void AsyncTCPSocketConnectCallback(void *clientData);
static void AsyncTCPSocketAcceptCallback(void *clientData);
static void AsyncTCPSocketSslConnectCallback(void *clientData);
static void AsyncTCPSocketSslAcceptCallback(void *clientData);
static int AsyncTCPSocketFillRecvBuf(AsyncTCPSocket *s);
static int AsyncTCPSocketWriteBuffers(AsyncTCPSocket *s);
static void AsyncTCPSocketCancelSends(AsyncTCPSocket *s);
static int AsyncTCPSocketRegisterRecvCb(AsyncTCPSocket *s);
static void AsyncTCPSocketUnregisterRecvCb(AsyncTCPSocket *s);
static int AsyncTCPSocketClose(AsyncSocket *asock);
static int AsyncTCPSocketGetPort(AsyncSocket *asock);


// Whole milliseconds, rounded down: 1,999,999 ns gives 1. Deadlines in this code are compared in
// this unit.
static uint64_t
AsyncTCPSocketNowMs(void)
{
   return Hostinfo_SystemTimerNS() / 1000000;
}


/* The 0-delay receive timer of the poll-object path removes itself. */
static PollCallbackFn
AsyncTCPSocketRecvTimerFn(const AsyncTCPSocket *s)
{
   return s->base.pollParams.iPoll != nullptr ? AsyncTCPSocketIPollRecvTimerCallback
                                              : s->internalRecvFn;
}


/*
 * ---------------------------------------------------------------------
 * Creation and poll registration.
 * ---------------------------------------------------------------------
 */

static AsyncTCPSocket *
AsyncTCPSocketNew(AsyncSocketPollParams *pollParams)
{
   // The zeroed memory supplies most starting values: empty queue, no callbacks, no registrations.
   // Only fields for which 0 is not the neutral value are set below.
   AsyncTCPSocket *s = (AsyncTCPSocket *)Util_SafeCalloc(1, sizeof *s);

   AsyncSocketInitSocket(BASE(s), pollParams, &asyncTCPSocketVTable);
   // Descriptor 0 is valid, so "none" has to be -1. Otherwise a close or a new receive would close
   // descriptor 0.
   s->fd = -1;
   s->passFd = -1;
   s->sendBufTail = &s->sendBufList;
   // The poll-object variants take the socket lock themselves and drop the references of a
   // one-shot registration. The others are called with the lock already held.
   if (s->base.pollParams.iPoll != nullptr) {
      s->internalSendFn = AsyncTCPSocketIPollSendCallback;
      s->internalRecvFn = AsyncTCPSocketIPollRecvCallback;
   } else {
      s->internalSendFn = AsyncTCPSocketSendCallback;
      s->internalRecvFn = AsyncTCPSocketRecvCallback;
   }
   return s;
}


/* Frees a socket that was never handed to anyone. */
static void
AsyncTCPSocketFreeUnused(AsyncTCPSocket *s)
{
   // Shuts the TLS socket down, which also closes the descriptor, as attaching has marked it for
   // that. The struct is freed without going through the reference count, so no registration and
   // no other holder may be left.
   if (s->sslSock != nullptr) {
      SSL_Shutdown(s->sslSock);
   }
   free(s);
}


// Takes the recursive lock without touching the socket's reference count, and does nothing when
// the poll parameters name no lock. A caller whose socket may be released meanwhile needs a
// reference of its own.
static void
AsyncTCPSocketLockRaw(AsyncTCPSocket *s)
{
   if (s->base.pollParams.lock != nullptr) {
      MXUser_AcquireRecLock(s->base.pollParams.lock);
   }
}


static void
AsyncTCPSocketUnlockRaw(AsyncTCPSocket *s)
{
   if (s->base.pollParams.lock != nullptr) {
      MXUser_ReleaseRecLock(s->base.pollParams.lock);
   }
}


// Takes or drops what one poll-object registration holds: a reference on the socket and one on its
// lock, so that neither is freed while a callback is on its way. Each add must be matched once,
// either by removing the registration or by the callback that fired. When dropping, the lock goes
// first, because the last socket release may free s.
static void
AsyncTCPSocketIPollRefs(AsyncTCPSocket *s, bool add)
{
   MXUserRecLock *lock = s->base.pollParams.lock;

   if (add) {
      AsyncSocket_AddRef(BASE(s));
      if (lock != nullptr) {
         MXUser_IncRefRecLock(lock);
      }
   } else {
      if (lock != nullptr) {
         MXUser_DecRefRecLock(lock);
      }
      AsyncSocket_Release(BASE(s));
   }
}


/* The kind of a poll object's fd registration: always one-shot. */
static uint32_t
AsyncTCPSocketIPollKind(PollFlags flags)
{
   return (flags & PollFlagWrite) ? (VMDB_POLL_WRITE | VMDB_POLL_ONCE)
                                  : (VMDB_POLL_READ | VMDB_POLL_ONCE);
}


/*
 * Registers one of the socket's poll callbacks: an fd registration for
 * the socket's fd, or (isTimer) a 0-delay one-shot timer. Returns 0 on
 * success.
 */
static int
AsyncTCPSocketRegisterCb(AsyncTCPSocket *s, PollFlags flags, PollCallbackFn cb,
                         bool isTimer)
{
   AsyncSocketPollParams *pp = &s->base.pollParams;

   // Without a poll object the Poll library is used directly. It is given the lock and holds it
   // around the callback, and no extra references are taken.
   if (pp->iPoll == nullptr) {
      PollFlags pf = flags | pp->flags | (isTimer ? 0 : PollFlagSocket);

      return Poll_AddCallback(pp->pollClass, pf, cb, s,
                              isTimer ? PollEventRealTime : PollEventDevice,
                              isTimer ? 0 : s->fd, pp->lock);
   }

   VmdbError err;

   // Taken before the callback is added, since it may fire on another thread before the add call
   // returns and would then drop references not yet taken. A failed add gives them back below.
   AsyncTCPSocketIPollRefs(s, true);
   if (isTimer) {
      // Timers are optional in a poll object. Without AddTimerCb the registration fails with -1,
      // in the same way as a refused one.
      err = pp->iPoll->AddTimerCb != nullptr
               ? pp->iPoll->AddTimerCb(pp->iPoll, cb, s, 0) : -1;
   } else {
      uint32_t kind = AsyncTCPSocketIPollKind(flags);
      err = pp->iPoll->AddDeviceCb(pp->iPoll, kind, cb, s, s->fd);
   }
   if (err != 0) {
      Log_Info("SOCKET failed to register callback (%s %d): error %d\n",
               isTimer ? "delay" : "socket", isTimer ? 0 : s->fd, err);
      AsyncTCPSocketIPollRefs(s, false);
      return 1;
   }
   return 0;
}


// Undoes AsyncTCPSocketRegisterCb for the same flags, function and isTimer. The result says
// whether a registration was really removed. Closing relies on that: it tries one possible
// registration and, on false, the other.
static bool
AsyncTCPSocketUnregisterCb(AsyncTCPSocket *s, PollFlags flags, PollCallbackFn cb,
                           bool isTimer)
{
   AsyncSocketPollParams *pp = &s->base.pollParams;

   if (pp->iPoll == nullptr) {
      // Must give the same flags as the registration did, which is why both functions build them
      // with the same expression.
      PollFlags pf = flags | pp->flags | (isTimer ? 0 : PollFlagSocket);

      return Poll_RemoveCallback(pp->pollClass, pf, cb, s,
                                 isTimer ? PollEventRealTime : PollEventDevice);
   }

   bool removed;

   if (isTimer) {
      removed = pp->iPoll->RemoveTimerCb != nullptr &&
                pp->iPoll->RemoveTimerCb(pp->iPoll, cb, s);
   } else {
      uint32_t kind = AsyncTCPSocketIPollKind(flags);
      removed = pp->iPoll->RemoveDeviceCb(pp->iPoll, kind, cb, s);
   }
   /* A registration that already fired dropped its own references. */
   if (removed) {
      AsyncTCPSocketIPollRefs(s, false);
   }
   return removed;
}


/*
 * ---------------------------------------------------------------------
 * Addresses and resolution.
 * ---------------------------------------------------------------------
 */

static const char *
AsyncTCPSocketFamilyName(int family)
{
   return family == AF_INET6 ? "IPv6" : "IPv4";
}


static void
AsyncTCPSocketAddrText(const struct sockaddr *sa, char *out, size_t outLen)
{
   char host[INET6_ADDRSTRLEN];

   if (sa->sa_family == AF_INET) {
      const struct sockaddr_in *in = (const struct sockaddr_in *)sa;
      if (inet_ntop(AF_INET, &in->sin_addr, host, sizeof host) == nullptr) {
         snprintf(out, outLen, "(Unknown)");
      } else {
         snprintf(out, outLen, "%s:%u", host, ntohs(in->sin_port));
      }
   } else if (sa->sa_family == AF_INET6) {
      const struct sockaddr_in6 *in6 = (const struct sockaddr_in6 *)sa;
      if (inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host) == nullptr) {
         snprintf(out, outLen, "(Unknown)");
      } else {
         snprintf(out, outLen, "[%s]:%u", host, ntohs(in6->sin6_port));
      }
   } else {
      snprintf(out, outLen, "(Unknown)");
   }
}


// Turns host and port into one socket address. Only the first entry of a fitting family is used,
// and later ones are never tried. The lookup is synchronous, so a slow name service holds up the
// calling thread. addr, addrLen and addrText are written only when the result is true.
static bool
AsyncTCPSocketResolve(const char *host, unsigned int port, int family,
                      bool passive, struct sockaddr_storage *addr,
                      socklen_t *addrLen, char *addrText, size_t addrTextLen)
{
   struct addrinfo hints;
   struct addrinfo *res = nullptr;
   char portText[16];
   bool found = false;

   // getaddrinfo gets the port as text, so the range is checked while it is still a number. 65535
   // passes and 65536 is refused.
   if (port > 65535) {
      Log_Info("SOCKET port number requested (%d) is out of range.\n", (int)port);
      return false;
   }
   snprintf(portText, sizeof portText, "%u", port);
   memset(&hints, 0, sizeof hints);
   hints.ai_family = family;
   hints.ai_socktype = SOCK_STREAM;
   // With a null host this flag yields the wildcard address, which is what a listener on every
   // interface needs. Connecting leaves it off.
   if (passive) {
      hints.ai_flags = AI_PASSIVE;
   }

   int rc = getaddrinfo(host, portText, &hints, &res);
   if (rc != 0) {
      Log_Info("SOCKET getaddrinfo failed for host %s: %s\n",
               host != nullptr ? host : "(null)", gai_strerror(rc));
      return false;
   }
   for (struct addrinfo *ai = res; ai != nullptr; ai = ai->ai_next) {
      // AF_UNSPEC takes either IP family, whichever the resolver lists first. A named family takes
      // only its own.
      if ((family == AF_UNSPEC &&
           (ai->ai_family == AF_INET || ai->ai_family == AF_INET6)) ||
          ai->ai_family == family) {
         memcpy(addr, ai->ai_addr, ai->ai_addrlen);
         *addrLen = ai->ai_addrlen;
         AsyncTCPSocketAddrText(ai->ai_addr, addrText, addrTextLen);
         found = true;
         break;
      }
   }
   freeaddrinfo(res);
   return found;
}


/*
 * ---------------------------------------------------------------------
 * Wrapping descriptors.
 * ---------------------------------------------------------------------
 */

static AsyncTCPSocket *
AsyncTCPSocketAttachToSSLSock(SSLSock sslSock, AsyncSocketPollParams *pollParams,
                              int *outError)
{
   // Builds a connected socket around an existing TLS socket. On failure sslSock still belongs to
   // the caller; on success the new socket owns it and, through it, the descriptor.
   int fd = SSL_GetFd(sslSock);
   int fl = fcntl(fd, F_GETFL);

   // The read and write loops run until they get EAGAIN, so a blocking descriptor would stall the
   // poll thread. The flag is written only when it is not set yet.
   if (fl < 0 || (!(fl & O_NONBLOCK) && fcntl(fd, F_SETFL, fl | O_NONBLOCK) < 0)) {
      // Copied at once because the log call may change errno before strerror reads it. The same
      // pattern returns throughout the error paths.
      int err = errno;
      Log_Warning("SOCKET failed to make fd %d non-blocking!: %d, %s\n", fd, err,
                  strerror(err));
      if (outError != nullptr) {
         *outError = ASOCKERR_GENERIC;
      }
      return nullptr;
   }

   AsyncTCPSocket *s = AsyncTCPSocketNew(pollParams);
   s->sslSock = sslSock;
   s->fd = fd;
   // The default suits attached and accepted descriptors. The connect and listen paths replace it
   // with their own state before anyone else sees the socket.
   s->base.state = AsyncSocketConnected;
   // Comes last so that a failed attach leaves the descriptor open. The callers depend on this:
   // they close fd themselves when attaching returned null, and do not close it after a later
   // failure.
   SSL_SetCloseOnShutdown(sslSock);
   return s;
}


// Gives fd a fresh TLS socket, plain until a handshake runs, and attaches that. On failure only
// the wrapper is destroyed and fd stays with the caller, who has to close it.
static AsyncTCPSocket *
AsyncTCPSocketAttachFd(int fd, AsyncSocketPollParams *pollParams, int *outError)
{
   SSLSock sslSock = SSL_New(fd, false);
   AsyncTCPSocket *s = AsyncTCPSocketAttachToSSLSock(sslSock, pollParams,
                                                     outError);
   if (s == nullptr) {
      SSL_Shutdown(sslSock);
   }
   return s;
}


// The public way to wrap an already connected descriptor. A null result leaves fd open and owned
// by the caller; after success closing the socket closes it. No remote address is recorded, so the
// remote address queries fail on such a socket.
AsyncSocket *
AsyncSocket_AttachToFd(int fd, AsyncSocketPollParams *pollParams, int *outError)
{
   AsyncTCPSocket *s = AsyncTCPSocketAttachFd(fd, pollParams, outError);
   return s != nullptr ? BASE(s) : nullptr;
}


// As AsyncSocket_AttachToFd, for a TLS socket that exists already, perhaps with its handshake
// done. On failure the caller keeps sslSock.
AsyncSocket *
AsyncSocket_AttachSSLSocket(SSLSock sslSock, AsyncSocketPollParams *pollParams,
                            int *outError)
{
   AsyncTCPSocket *s = AsyncTCPSocketAttachToSSLSock(sslSock, pollParams,
                                                     outError);
   return s != nullptr ? BASE(s) : nullptr;
}


/*
 * ---------------------------------------------------------------------
 * Connecting.
 * ---------------------------------------------------------------------
 */

static AsyncTCPSocket *
AsyncTCPSocketConnectAddr(const struct sockaddr *addr, socklen_t addrLen,
                          int selector, AsyncSocketConnectFn connectFn,
                          void *clientData, AsyncSocketPollParams *pollParams,
                          int *outError)
{
   int error;

   // -1 means the default protocol and is the only value supported here; any other one ends in
   // NOT_IMPLEMENTED.
   if (selector != -1) {
      Log_Info("SOCKET discovery of socket protocol and type is not implemented "
               "on this platform\n");
      NOT_IMPLEMENTED();
   }

   int fd = socket(addr->sa_family, SOCK_STREAM, 0);
   if (fd < 0) {
      int err = errno;
      Log_Warning("SOCKET failed to create socket, error %d: %s\n", err,
                  strerror(err));
      error = ASOCKERR_CONNECT;
      goto fail;
   }

   {
      // From here on failure takes two forms. If attaching fails, fd is still ours to close.
      // Later, AsyncTCPSocketFreeUnused closes it through the TLS socket, and a second close could
      // hit a descriptor that another thread has just opened.
      AsyncTCPSocket *s = AsyncTCPSocketAttachFd(fd, pollParams, &error);
      if (s == nullptr) {
         close(fd);
         goto fail;
      }

      // The callback is registered before the state and the connect function are stored. Holding
      // the lock keeps it from running on a half-filled socket.
      AsyncTCPSocketLockRaw(s);
      if (connect(fd, addr, addrLen) != 0) {
         int err = errno;
         // EINPROGRESS is the normal answer of a non-blocking connect: the outcome shows up later,
         // when the socket becomes writable. Other errors are final and are returned to the caller
         // without connectFn being called.
         if (err != EINPROGRESS) {
            Log_Info("SOCKET connect failed, error %d: %s\n", err, strerror(err));
            error = (err == ENETUNREACH || err == EHOSTUNREACH)
                       ? ASOCKERR_NETUNREACH : ASOCKERR_CONNECT;
            AsyncTCPSocketUnlockRaw(s);
            AsyncTCPSocketFreeUnused(s);
            goto fail;
         }
         s->connectByTimer = false;
         error = AsyncTCPSocketRegisterCb(s, ASOCK_SEND_FLAGS,
                                          AsyncTCPSocketConnectCallback, false);
      } else {
         // The connection is up at once. A 0-delay timer still delivers the news, so that
         // connectFn runs from the poll loop and never before the caller has its socket pointer.
         s->connectByTimer = true;
         error = AsyncTCPSocketRegisterCb(s, 0, AsyncTCPSocketConnectCallback,
                                          true);
      }
      if (error != 0) {
         Log_Warning("SOCKET %d (%d) failed to register callback in connect!\n",
                     s->base.id, fd);
         error = ASOCKERR_POLL;
         AsyncTCPSocketUnlockRaw(s);
         AsyncTCPSocketFreeUnused(s);
         goto fail;
      }
      s->base.state = AsyncSocketConnecting;
      s->connectFn = connectFn;
      s->clientData = clientData;
      memcpy(&s->remoteAddr, addr, addrLen);
      s->remoteAddrLen = (int)addrLen;
      AsyncTCPSocketUnlockRaw(s);
      return s;
   }

fail:
   if (outError != nullptr) {
      *outError = error;
   }
   return nullptr;
}


// Resolves and starts a connection in one family. error begins as success and
// AsyncTCPSocketConnectAddr writes it only on failure, so *outError is always set when given and a
// later successful attempt overwrites the error of an earlier one.
static AsyncTCPSocket *
AsyncTCPSocketConnectFamily(const char *hostname, unsigned int port, int family,
                            int selector, AsyncSocketConnectFn connectFn,
                            void *clientData, AsyncSocketPollParams *pollParams,
                            int *outError)
{
   struct sockaddr_storage addr;
   socklen_t addrLen;
   char addrText[INET6_ADDRSTRLEN + 16];
   int error = ASOCKERR_SUCCESS;

   if (!AsyncTCPSocketResolve(hostname, port, family, false, &addr, &addrLen,
                              addrText, sizeof addrText)) {
      Log_Info("SOCKET Failed to resolve %s address '%s' and port %u\n",
               AsyncTCPSocketFamilyName(family), hostname, port);
      if (outError != nullptr) {
         *outError = ASOCKERR_ADDRUNRESV;
      }
      return nullptr;
   }
   Log_Info("SOCKET creating new %s socket, connecting to %s (%s)\n",
            AsyncTCPSocketFamilyName(family), addrText, hostname);

   AsyncTCPSocket *s = AsyncTCPSocketConnectAddr((struct sockaddr *)&addr,
                                                 addrLen, selector, connectFn,
                                                 clientData, pollParams, &error);
   if (s == nullptr) {
      Log_Warning("SOCKET %s connection attempt failed: %s\n",
                  AsyncTCPSocketFamilyName(family), AsyncSocket_MsgError(error));
   }
   if (outError != nullptr) {
      *outError = error;
   }
   return s;
}


// Tries IPv4 and goes on to IPv6 only when the IPv4 attempt could not be started, for example
// because the name has no such address. A refusal that arrives later goes to the error handler of
// the returned socket and causes no second attempt. When both fail, *outError holds the IPv6
// result.
AsyncSocket *
AsyncSocket_ConnectEx(const char *hostname, unsigned int port, int selector,
                      AsyncSocketConnectFn connectFn, void *clientData,
                      AsyncSocketConnectFlags /* flags */,
                      AsyncSocketPollParams *pollParams, int *outError)
{
   if (hostname == nullptr || connectFn == nullptr) {
      Log_Warning("SOCKET invalid arguments to connect!\n");
      if (outError != nullptr) {
         *outError = ASOCKERR_INVAL;
      }
      return nullptr;
   }

   AsyncTCPSocket *s = AsyncTCPSocketConnectFamily(hostname, port, AF_INET,
                                                   selector, connectFn,
                                                   clientData, pollParams,
                                                   outError);
   if (s == nullptr) {
      s = AsyncTCPSocketConnectFamily(hostname, port, AF_INET6, selector,
                                      connectFn, clientData, pollParams,
                                      outError);
   }
   return s != nullptr ? BASE(s) : nullptr;
}


AsyncSocket *
AsyncSocket_Connect(const char *hostname, unsigned int port,
                    AsyncSocketConnectFn connectFn, void *clientData,
                    AsyncSocketConnectFlags flags,
                    AsyncSocketPollParams *pollParams, int *outError)
{
   return AsyncSocket_ConnectEx(hostname, port, -1, connectFn, clientData, flags,
                                pollParams, outError);
}


// Connects to a Unix-domain socket. The path must fit sun_path with its terminating NUL: on Linux
// that array has 108 bytes, so 107 characters pass and 108 do not. The path is not resolved, and
// there is no second family to fall back to.
AsyncSocket *
AsyncSocket_ConnectUnix(const char *path, AsyncSocketConnectFn connectFn,
                        void *clientData, AsyncSocketConnectFlags /* flags */,
                        AsyncSocketPollParams *pollParams, int *outError)
{
   struct sockaddr_un addr;

   if (path == nullptr || strlen(path) + 1 > sizeof addr.sun_path) {
      Log_Warning("SOCKET Path '%s' is too long for a unix domain socket!\n",
                  path != nullptr ? path : "(null)");
      return nullptr;
   }
   // Zeroed because the full sizeof addr is passed as the address length, padding behind the path
   // included.
   memset(&addr, 0, sizeof addr);
   addr.sun_family = AF_UNIX;
   memcpy(addr.sun_path, path, strlen(path) + 1);
   Log_Info("SOCKET creating new socket, connecting to %s\n", path);

   AsyncTCPSocket *s = AsyncTCPSocketConnectAddr((struct sockaddr *)&addr,
                                                 sizeof addr, -1, connectFn,
                                                 clientData, pollParams,
                                                 outError);
   return s != nullptr ? BASE(s) : nullptr;
}


// Finishes a pending connect, from the poll callback or from AsyncTCPSocketWaitForConnection. It
// returns an error code and does not call the error handler itself. connectFn may close the
// socket, so the caller must hold a reference.
static int
AsyncTCPSocketConnectDone(AsyncTCPSocket *s)
{
   int sockErr = 0;
   socklen_t len = sizeof sockErr;

   // Writable only means that the connect has finished. SO_ERROR tells how: 0 for success,
   // otherwise the errno of the failed attempt, which reading also clears.
   if (getsockopt(s->fd, SOL_SOCKET, SO_ERROR, &sockErr, &len) != 0) {
      int err = errno;
      Log_Warning("SOCKET getsockopt for connect on fd %d failed with error %d : %s\n",
                  s->fd, err, strerror(err));
      return ASOCKERR_GENERIC;
   }
   if (sockErr != 0) {
      s->genericErrno = sockErr;
      Log_Info("SOCKET connect failed, error %d: %s\n", sockErr, strerror(sockErr));
      return (sockErr == ENETUNREACH || sockErr == EHOSTUNREACH)
                ? ASOCKERR_NETUNREACH : ASOCKERR_CONNECT;
   }

   // The local address itself is not used. The call is a last check that the socket is usable
   // before the owner hears of it.
   struct sockaddr_storage local;
   socklen_t localLen = sizeof local;
   if (getsockname(s->fd, (struct sockaddr *)&local, &localLen) != 0) {
      int err = errno;
      Log_Warning("SOCKET getsockname for connect on fd %d failed with error %d: %s\n",
                  s->fd, err, strerror(err));
      return ASOCKERR_GENERIC;
   }
   // Set before the callback so that the owner can send and receive from inside it; both
   // operations test the state. Nothing here touches the socket after connectFn returns.
   s->base.state = AsyncSocketConnected;
   s->connectFn(BASE(s), s->clientData);
   return ASOCKERR_SUCCESS;
}


static void
AsyncTCPSocketConnectCallback(void *clientData)
{
   AsyncTCPSocket *s = TCPSOCK(clientData);
   bool viaIPoll = s->base.pollParams.iPoll != nullptr;

   // connectFn or the error handler may close the socket. This reference keeps it valid down to
   // the unlock and the final release.
   AsyncSocket_AddRef(BASE(s));
   if (viaIPoll) {
      /* A poll object runs callbacks under its own lock, not the socket's. */
      AsyncTCPSocketLockRaw(s);
      /* Timers of a poll object repeat, and a fired one-shot holds refs. */
      if (s->connectByTimer) {
         AsyncTCPSocketUnregisterCb(s, 0, AsyncTCPSocketConnectCallback, true);
      }
   }
   // A close on another thread can win the lock while this callback is waiting for it. The state
   // is then no longer connecting, and only the references remain to be dropped.
   if (s->base.state == AsyncSocketConnecting) {
      int ret = AsyncTCPSocketConnectDone(s);
      if (ret != ASOCKERR_SUCCESS) {
         AsyncSocketHandleError(BASE(s), ret);
      }
   }
   if (viaIPoll) {
      // Copied while the lock is still held. The timer's references went with its removal above,
      // so only the fd registration, which ended by firing, has its references dropped here.
      bool byTimer = s->connectByTimer;

      AsyncTCPSocketUnlockRaw(s);
      if (!byTimer) {
         AsyncTCPSocketIPollRefs(s, false);
      }
   }
   AsyncSocket_Release(BASE(s));
}


/*
 * ---------------------------------------------------------------------
 * Listening and accepting.
 * ---------------------------------------------------------------------
 */

static AsyncTCPSocket *
AsyncTCPSocketListenAddr(const struct sockaddr *addr, socklen_t addrLen,
                         AsyncSocketConnectFn connectFn, void *clientData,
                         AsyncSocketPollParams *pollParams, int *outError)
{
   int error;
   int port = 0;
   int fd = socket(addr->sa_family, SOCK_STREAM, 0);

   if (fd < 0) {
      int err = errno;
      Log_Warning("SOCKET could not create new socket, error %d: %s\n", err,
                  strerror(err));
      if (outError != nullptr) {
         *outError = ASOCKERR_GENERIC;
      }
      return nullptr;
   }

   AsyncTCPSocket *s = AsyncTCPSocketAttachFd(fd, pollParams, outError);
   if (s == nullptr) {
      close(fd);
      return nullptr;
   }
   // A Unix address leaves port at 0, since it has none. The number is used for the log line and
   // for the address reuse choice below.
   if (addr->sa_family == AF_INET) {
      port = ntohs(((const struct sockaddr_in *)addr)->sin_port);
   } else if (addr->sa_family == AF_INET6) {
      port = ntohs(((const struct sockaddr_in6 *)addr)->sin6_port);
   }
   Log_Info("SOCKET %d (%d) creating new listening socket on port %d\n",
            s->base.id, fd, port);

   if (addr->sa_family == AF_INET || addr->sa_family == AF_INET6) {
      // Reuse is wanted for a fixed port, so that a restarted server can bind while old
      // connections are still in TIME_WAIT. With port 0 the kernel picks a free port and the
      // option stays off. A failure is only logged.
      int reuse = port != 0 ? 1 : 0;
      if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0) {
         int err = errno;
         Log_Warning("SOCKET could not set SO_REUSEADDR, error %d: %s\n", err,
                     strerror(err));
      }
   }
   // Keeps the IPv6 listener away from IPv4 traffic, so that an IPv4 listener can be bound to the
   // same port next to it. AsyncSocket_Listen builds its pairs that way.
   if (addr->sa_family == AF_INET6) {
      int on = 1;
      if (setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0) {
         Log_Warning("SOCKET Cannot set IPV6_V6ONLY socket option.\n");
      }
   }
   if (bind(fd, addr, addrLen) != 0) {
      int err = errno;
      Log_Warning("SOCKET Could not bind socket, error %d: %s\n", err,
                  strerror(err));
      // "In use" has its own code because AsyncSocket_Listen tests for exactly this one when it
      // tries to get the same port in both families.
      error = err == EADDRINUSE ? ASOCKERR_BINDADDRINUSE : ASOCKERR_BIND;
      goto fail;
   }
   if (connectFn == nullptr) {
      Log_Warning("SOCKET invalid arguments to listen!\n");
      error = ASOCKERR_INVAL;
      goto fail;
   }
   if (listen(fd, 5) != 0) {
      int err = errno;
      Log_Warning("SOCKET could not listen on socket, error %d: %s\n", err,
                  strerror(err));
      error = ASOCKERR_LISTEN;
      goto fail;
   }

   // As in connecting, a client may already be waiting when the callback is registered. The lock
   // holds the accept callback back until connectFn and the state are stored.
   AsyncTCPSocketLockRaw(s);
   if (AsyncTCPSocketRegisterCb(s, ASOCK_ACCEPT_FLAGS,
                                AsyncTCPSocketAcceptCallback, false) != 0) {
      Log_Warning("SOCKET %d (%d) could not register accept callback!\n",
                  s->base.id, fd);
      AsyncTCPSocketUnlockRaw(s);
      error = ASOCKERR_POLL;
      goto fail;
   }
   s->base.state = AsyncSocketListening;
   s->connectFn = connectFn;
   s->clientData = clientData;
   AsyncTCPSocketUnlockRaw(s);
   return s;

fail:
   // Reached only after attaching has succeeded, so freeing the socket also closes fd.
   AsyncTCPSocketFreeUnused(s);
   if (outError != nullptr) {
      *outError = error;
   }
   return nullptr;
}


// Resolves one address and listens on it. With AF_UNSPEC the resolver's first IP result decides
// the family, and the log lines then name the family that was found. When outError is given it is
// always written, with success too, since error starts as success.
static AsyncTCPSocket *
AsyncTCPSocketListenFamily(int family, const char *host, unsigned int port,
                           AsyncSocketConnectFn connectFn, void *clientData,
                           AsyncSocketPollParams *pollParams, int *outError)
{
   struct sockaddr_storage addr;
   socklen_t addrLen;
   char addrText[INET6_ADDRSTRLEN + 16];
   int error = ASOCKERR_SUCCESS;

   if (!AsyncTCPSocketResolve(host, port, family, true, &addr, &addrLen,
                              addrText, sizeof addrText)) {
      Log_Info("SOCKET Could not resolve listener socket address.\n");
      if (outError != nullptr) {
         *outError = ASOCKERR_ADDRUNRESV;
      }
      return nullptr;
   }

   AsyncTCPSocket *s = AsyncTCPSocketListenAddr((struct sockaddr *)&addr,
                                                addrLen, connectFn, clientData,
                                                pollParams, &error);
   if (s != nullptr) {
      Log_Info("SOCKET %d (%d) Created new %s %s listener for (%s)\n",
               s->base.id, s->fd, AsyncTCPSocketFamilyName(addr.ss_family),
               "socket", addrText);
   } else {
      Log_Info("SOCKET Could not create %s listener socket, error %d: %s\n",
               AsyncTCPSocketFamilyName(family == AF_UNSPEC ? addr.ss_family
                                                            : family),
               error, AsyncSocket_ErrorText(error));
   }
   if (outError != nullptr) {
      *outError = error;
   }
   return s;
}


// Error handler of a paired listener: reports its error as one of the pair, the only socket the
// owner knows.
static void
AsyncTCPSocketForwardError(int error, AsyncSocket * /* listener */,
                           void *clientData)
{
   AsyncSocketHandleError((AsyncSocket *)clientData, error);
}


// Joins two running listeners under one socket that has no descriptor. It is given the same poll
// parameters as they have, so one lock covers all three; AsyncTCPSocketPoll relies on this when it
// releases only the pair's lock. The listeners keep a plain pointer to the pair as error data,
// without a reference.
static AsyncTCPSocket *
AsyncTCPSocketMakePair(AsyncTCPSocket *v4, AsyncTCPSocket *v6,
                       AsyncSocketPollParams *pollParams, bool forwardErrors)
{
   AsyncTCPSocket *pair = AsyncTCPSocketNew(pollParams);

   pair->base.state = AsyncSocketListening;
   pair->listenAsock4 = v4;
   pair->listenAsock6 = v6;
   if (forwardErrors) {
      AsyncSocket_SetErrorFn(BASE(v4), AsyncTCPSocketForwardError, pair);
      AsyncSocket_SetErrorFn(BASE(v6), AsyncTCPSocketForwardError, pair);
   }
   return pair;
}


// Listens on one given address, on every interface (no address) or on "localhost". The last two
// try both IP families and return a pair, or a single listener when only one of them worked.
// Accepted connections reach connectFn with the same clientData in each case.
AsyncSocket *
AsyncSocket_Listen(const char *addrStr, unsigned int port,
                   AsyncSocketConnectFn connectFn, void *clientData,
                   AsyncSocketPollParams *pollParams, int *outError)
{
   AsyncTCPSocket *v4 = nullptr;
   AsyncTCPSocket *v6 = nullptr;
   int err4 = ASOCKERR_SUCCESS;
   int err6 = ASOCKERR_SUCCESS;

   // A specific address belongs to one family, so one listener is enough.
   if (addrStr != nullptr && *addrStr != '\0' && strcmp(addrStr, "localhost") != 0) {
      AsyncTCPSocket *s = AsyncTCPSocketListenFamily(AF_UNSPEC, addrStr, port,
                                                     connectFn, clientData,
                                                     pollParams, outError);
      return s != nullptr ? BASE(s) : nullptr;
   }

   if (addrStr == nullptr || *addrStr == '\0') {
      v6 = AsyncTCPSocketListenFamily(AF_INET6, addrStr, port, connectFn,
                                      clientData, pollParams, &err6);
      v4 = AsyncTCPSocketListenFamily(AF_INET, addrStr, port, connectFn,
                                      clientData, pollParams, &err4);
   } else {
      v6 = AsyncTCPSocketListenFamily(AF_INET6, addrStr, port, connectFn,
                                      clientData, pollParams, &err6);
      // The owner asked for any port but expects the same one in both families. The kernel chooses
      // for IPv6 and IPv4 then asks for that number. Say IPv6 gets 40001: if IPv4 finds 40001
      // taken, the roles swap, IPv4 gets a free port such as 40007 and IPv6 tries that one.
      if (port == 0 && v6 != nullptr) {
         int p6 = AsyncTCPSocketGetPort(BASE(v6));
         if (p6 == -1) {
            Log_Info("SOCKET Could not resolve IPv6 listener socket port number.\n");
            p6 = 0;
         }
         v4 = AsyncTCPSocketListenFamily(AF_INET, addrStr, (unsigned)p6,
                                         connectFn, clientData, pollParams,
                                         &err4);
         // Only a taken port is worth the swap. If IPv4 fails for another reason, for example
         // because the host has no IPv4, the IPv6 listener is kept alone.
         if (v4 == nullptr && err4 == ASOCKERR_BINDADDRINUSE) {
            Log_Info("SOCKET Failed to reuse IPv6 localhost port number for IPv4 "
                     "listener socket.\n");
            AsyncTCPSocketClose(BASE(v6));
            v6 = nullptr;
            v4 = AsyncTCPSocketListenFamily(AF_INET, addrStr, 0, connectFn,
                                            clientData, pollParams, &err4);
            if (v4 != nullptr) {
               int p4 = AsyncTCPSocketGetPort(BASE(v4));
               if (p4 == -1) {
                  Log_Info("SOCKET Could not resolve IPv4 listener socket port "
                           "number.\n");
                  p4 = 0;
               }
               v6 = AsyncTCPSocketListenFamily(AF_INET6, addrStr, (unsigned)p4,
                                               connectFn, clientData,
                                               pollParams, &err6);
               // The second and last try. If this port is taken as well, the IPv4 listener is
               // closed too and the call returns null, as one family alone would leave some
               // localhost clients refused. Any other IPv6 failure keeps IPv4 alone.
               if (v6 == nullptr && err6 == ASOCKERR_BINDADDRINUSE) {
                  Log_Info("SOCKET Failed to reuse IPv4 localhost port number "
                           "for IPv6 listener socket.\n");
                  AsyncTCPSocketClose(BASE(v4));
                  v4 = nullptr;
               }
            }
         }
      } else {
         v4 = AsyncTCPSocketListenFamily(AF_INET, addrStr, port, connectFn,
                                         clientData, pollParams, &err4);
      }
   }

   if (v4 != nullptr && v6 != nullptr) {
      return BASE(AsyncTCPSocketMakePair(v4, v6, pollParams, true));
   }
   if (v4 != nullptr) {
      return BASE(v4);
   }
   if (v6 != nullptr) {
      return BASE(v6);
   }
   if (outError != nullptr) {
      *outError = err6;
   }
   return nullptr;
}


// Like AsyncSocket_Listen for the loopback addresses, given as literals so that no name lookup is
// involved. Both families get the same port argument, and one failed family still leaves a usable
// single listener. The pair is made without error forwarding.
AsyncSocket *
AsyncSocket_ListenLoopback(unsigned int port, AsyncSocketConnectFn connectFn,
                           void *clientData, AsyncSocketPollParams *pollParams,
                           int *outError)
{
   int err4 = ASOCKERR_SUCCESS;
   int err6 = ASOCKERR_SUCCESS;
   AsyncTCPSocket *v6 = AsyncTCPSocketListenFamily(AF_INET6, "::1", port,
                                                   connectFn, clientData,
                                                   pollParams, &err6);
   AsyncTCPSocket *v4 = AsyncTCPSocketListenFamily(AF_INET, "127.0.0.1", port,
                                                   connectFn, clientData,
                                                   pollParams, &err4);

   if (v4 != nullptr && v6 != nullptr) {
      return BASE(AsyncTCPSocketMakePair(v4, v6, pollParams, false));
   }
   if (v4 != nullptr) {
      return BASE(v4);
   }
   if (v6 != nullptr) {
      return BASE(v6);
   }
   if (outError != nullptr) {
      *outError = err6;
   }
   return nullptr;
}


AsyncSocket *
AsyncSocket_ListenUnix(const char *path, AsyncSocketConnectFn connectFn,
                       void *clientData, AsyncSocketPollParams *pollParams,
                       int *outError)
{
   struct sockaddr_un addr;

   /* A path that does not fit would be silently cut: refuse it. */
   if (path == nullptr || strlen(path) + 1 > sizeof addr.sun_path) {
      Log_Warning("SOCKET Path '%s' is too long for a unix domain socket!\n",
                  path != nullptr ? path : "(null)");
      if (outError != nullptr) {
         *outError = ASOCKERR_INVAL;
      }
      return nullptr;
   }
   memset(&addr, 0, sizeof addr);
   addr.sun_family = AF_UNIX;
   memcpy(addr.sun_path, path, strlen(path) + 1);
   Log_Info("SOCKET creating new socket listening on %s\n", path);

   // Binding creates the socket file. If something already exists at path, the bind fails as
   // address in use; nothing here removes an old file.
   AsyncTCPSocket *s = AsyncTCPSocketListenAddr((struct sockaddr *)&addr,
                                                sizeof addr, connectFn,
                                                clientData, pollParams,
                                                outError);
   return s != nullptr ? BASE(s) : nullptr;
}


// Accepts one connection and hands it to the owner. True means connectFn was called with a new
// socket. False covers both harmless misses and errors already reported through the listener's
// error handler. The callback may close the listener, so callers hold a reference on it.
static bool
AsyncTCPSocketAccept(AsyncTCPSocket *s)
{
   struct sockaddr_storage addr;
   // 128 is the size of sockaddr_storage. accept replaces it with the true length, which later
   // tells an IP peer from a Unix one.
   socklen_t addrLen = 128;
   int fd = accept(s->fd, (struct sockaddr *)&addr, &addrLen);

   if (fd < 0) {
      int err = errno;
      // The listener is non-blocking, so a connection that vanished or was taken elsewhere shows
      // up here and not as a hang. It is no error, and the listener carries on.
      if (err == EAGAIN || err == EWOULDBLOCK) {
         Log_Warning("SOCKET %d (%d) spurious accept notification\n",
                     s->base.id, s->fd);
         return false;
      }
      if (err == ECONNABORTED) {
         Log_Info("SOCKET %d (%d) accept: new connection was canceled.\n",
                  s->base.id, s->fd);
         return false;
      }
      s->genericErrno = err;
      Log_Warning("SOCKET %d (%d) accept failed on fd %d, error %d: %s\n",
                  s->base.id, s->fd, s->fd, err, strerror(err));
      AsyncSocketHandleError(BASE(s), ASOCKERR_ACCEPT);
      return false;
   }
   // An IPv4 client reaching an IPv6 listener as ::ffff:a.b.c.d is turned away. This covers the
   // case where IPV6_V6ONLY could not be set, which the listen code only logs.
   if (addr.ss_family == AF_INET6 &&
       IN6_IS_ADDR_V4MAPPED(&((struct sockaddr_in6 *)&addr)->sin6_addr)) {
      Log_Warning("SOCKET %d (%d) accept rejected on fd %d due to a IPv4-mapped "
                  "IPv6 remote connection address.\n", s->base.id, s->fd, fd);
      close(fd);
      AsyncSocketHandleError(BASE(s), ASOCKERR_ACCEPT);
      return false;
   }

   // The new socket takes over the listener's poll parameters and so shares its lock and its poll
   // object, if there is one.
   AsyncTCPSocket *n = AsyncTCPSocketAttachFd(fd, &s->base.pollParams, nullptr);
   if (n == nullptr) {
      close(fd);
      AsyncSocketHandleError(BASE(s), ASOCKERR_ACCEPT);
      return false;
   }
   memcpy(&n->remoteAddr, &addr, addrLen);
   n->remoteAddrLen = (int)addrLen;
   n->base.state = AsyncSocketConnected;
   // From here on the owner is responsible for n. The callback gets the clientData of the
   // listener, because the new socket has none of its own yet.
   s->connectFn(BASE(n), s->clientData);
   return true;
}


static void
AsyncTCPSocketAcceptCallback(void *clientData)
{
   AsyncTCPSocket *s = TCPSOCK(clientData);
   bool viaIPoll = s->base.pollParams.iPoll != nullptr;

   AsyncSocket_AddRef(BASE(s));
   if (viaIPoll) {
      /* A poll object runs callbacks under its own lock, not the socket's. */
      AsyncTCPSocketLockRaw(s);
   }
   // Skips an event that was already under way when the listener was closed.
   if (s->base.state == AsyncSocketListening) {
      AsyncTCPSocketAccept(s);
      // Tested again because connectFn may have closed the listener. Registering after that would
      // leave a callback on a closed descriptor.
      if (viaIPoll && s->base.state == AsyncSocketListening) {
         /* One-shot through the poll object: re-arm while listening. */
         AsyncTCPSocketRegisterCb(s, ASOCK_ACCEPT_FLAGS,
                                  AsyncTCPSocketAcceptCallback, false);
      }
   }
   if (viaIPoll) {
      AsyncTCPSocketUnlockRaw(s);
      AsyncTCPSocketIPollRefs(s, false);
   }
   AsyncSocket_Release(BASE(s));
}


/*
 * ---------------------------------------------------------------------
 * Small slots: state, options, addresses.
 * ---------------------------------------------------------------------
 */

static int
AsyncTCPSocketGetState(AsyncSocket *asock)
{
   return asock->state;
}


static int
AsyncTCPSocketGetGenericErrno(AsyncSocket *asock)
{
   return TCPSOCK(asock)->genericErrno;
}


// A pair has no descriptor of its own and answers with that of its IPv4 listener, or of the IPv6
// one when there is no IPv4. A closed socket gives -1.
static int
AsyncTCPSocketGetFd(AsyncSocket *asock)
{
   AsyncTCPSocket *s = TCPSOCK(asock);

   if (s->fd != -1) {
      return s->fd;
   }
   if (s->listenAsock4 != nullptr) {
      return s->listenAsock4->fd;
   }
   if (s->listenAsock6 != nullptr) {
      return s->listenAsock6->fd;
   }
   return -1;
}


static int
AsyncTCPSocketAddrPort(const struct sockaddr_storage *addr)
{
   if (addr->ss_family == AF_INET) {
      return ntohs(((const struct sockaddr_in *)addr)->sin_port);
   }
   if (addr->ss_family == AF_INET6) {
      return ntohs(((const struct sockaddr_in6 *)addr)->sin6_port);
   }
   return -1;
}


// Asks the kernel, so a socket bound to port 0 reports the port it really got. A pair answers for
// its IPv6 listener first. -1 means no descriptor, a failed query or a family without ports.
static int
AsyncTCPSocketGetPort(AsyncSocket *asock)
{
   AsyncTCPSocket *s = TCPSOCK(asock);

   if (s->fd == -1) {
      AsyncTCPSocket *l = s->listenAsock6 != nullptr ? s->listenAsock6
                                                      : s->listenAsock4;
      return l != nullptr ? AsyncTCPSocketGetPort(BASE(l)) : -1;
   }

   struct sockaddr_storage addr;
   socklen_t len = sizeof addr;
   if (getsockname(s->fd, (struct sockaddr *)&addr, &len) != 0) {
      return -1;
   }
   return AsyncTCPSocketAddrPort(&addr);
}


// Gives the local address as numeric text in a heap string that the caller frees. family 0 accepts
// either family, and a pair then prefers IPv6. Asking a real socket for a family it does not have
// gives ASOCKERR_INVAL, and *ipRetStr is left alone on every failure.
static int
AsyncTCPSocketGetINETIPStr(AsyncSocket *asock, int family, char **ipRetStr)
{
   AsyncTCPSocket *s = TCPSOCK(asock);

   if (s->fd == -1) {
      AsyncTCPSocket *l = nullptr;
      if ((family == 0 || family == AF_INET6) && s->listenAsock6 != nullptr) {
         l = s->listenAsock6;
      } else if ((family == 0 || family == AF_INET) && s->listenAsock4 != nullptr) {
         l = s->listenAsock4;
      }
      return l != nullptr ? AsyncTCPSocketGetINETIPStr(BASE(l), family, ipRetStr)
                          : ASOCKERR_INVAL;
   }

   struct sockaddr_storage addr;
   socklen_t len = sizeof addr;
   char host[1025];

   if (getsockname(s->fd, (struct sockaddr *)&addr, &len) != 0) {
      Log_Warning("SOCKET %d (%d) %s: could not locate socket.\n", asock->id,
                  s->fd, "AsyncTCPSocketGetINETIPStr");
      return ASOCKERR_GENERIC;
   }
   if (family != 0 && addr.ss_family != family) {
      return ASOCKERR_INVAL;
   }
   if (ipRetStr == nullptr) {
      Log_Warning("SOCKET %d (%d) %s: Output string is not usable.\n", asock->id,
                  s->fd, "AsyncTCPSocketGetINETIPStr");
      return ASOCKERR_INVAL;
   }
   if (getnameinfo((struct sockaddr *)&addr, len, host, sizeof host, nullptr, 0,
                   NI_NUMERICHOST) != 0) {
      Log_Warning("SOCKET %d (%d) %s: could not find IP address.\n", asock->id,
                  s->fd, "AsyncTCPSocketGetINETIPStr");
      return ASOCKERR_GENERIC;
   }
   *ipRetStr = Util_SafeStrdup(host);
   return ASOCKERR_SUCCESS;
}


// The stored length serves as the family test: only the sizes of the two IP address structs count.
// A peer on a Unix socket has another length and an attached descriptor has 0, so both are turned
// down.
static bool
AsyncTCPSocketHasRemoteAddr(AsyncTCPSocket *s)
{
   return (s->base.state == AsyncSocketConnected ||
           s->base.state == AsyncSocketConnectedRdOnly) &&
          (s->remoteAddrLen == (int)sizeof(struct sockaddr_in) ||
           s->remoteAddrLen == (int)sizeof(struct sockaddr_in6));
}


static int
AsyncTCPSocketGetRemoteIPStr(AsyncSocket *asock, char **ipStr)
{
   AsyncTCPSocket *s = TCPSOCK(asock);
   char host[1025];

   if (ipStr == nullptr || !AsyncTCPSocketHasRemoteAddr(s) ||
       getnameinfo((struct sockaddr *)&s->remoteAddr, s->remoteAddrLen, host,
                   sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) {
      return ASOCKERR_GENERIC;
   }
   *ipStr = Util_SafeStrdup(host);
   return ASOCKERR_SUCCESS;
}


static int
AsyncTCPSocketGetRemotePort(AsyncSocket *asock, uint32_t *port)
{
   AsyncTCPSocket *s = TCPSOCK(asock);

   if (port == nullptr || !AsyncTCPSocketHasRemoteAddr(s)) {
      return ASOCKERR_GENERIC;
   }
   *port = (uint32_t)AsyncTCPSocketAddrPort(&s->remoteAddr);
   return ASOCKERR_SUCCESS;
}


static int
AsyncTCPSocketOtherFamilyAddr(AsyncSocket *, uint32_t *, uint32_t *)
{
   return ASOCKERR_GENERIC;
}


// The list of OS options that callers may reach, for setting and for reading alike. The caller has
// already limited layer to TCP or socket level.
static bool
AsyncTCPSocketIsNativeOption(int layer, int optID)
{
   if (layer == IPPROTO_TCP) {
      return optID == TCP_NODELAY || optID == TCP_KEEPIDLE ||
             optID == TCP_KEEPINTVL || optID == TCP_KEEPCNT;
   }
   if (layer == SOL_SOCKET) {
      return optID == SO_SNDBUF || optID == SO_RCVBUF;
   }
   return false;
}


static int
AsyncTCPSocketSetOption(AsyncSocket *asock, int layer, int optID,
                        const void *valuePtr, int inBufLen)
{
   AsyncTCPSocket *s = TCPSOCK(asock);
   static const char fn[] = "AsyncTCPSocketSetOption";

   // The one option that is not passed to the OS. It is read as a single byte, so any non-zero
   // first byte turns the mode on whatever inBufLen says beyond 1.
   if (layer == ASYNC_SOCKET_OPTS_LAYER_BASE) {
      if (optID != ASYNC_SOCKET_OPT_SEND_LOW_LATENCY_MODE || inBufLen < 1) {
         Log_Info("SOCKET %d (%d) %s: could not set non-native option [%d] for "
                  "TCP socket -- option not supported.", asock->id, s->fd, fn,
                  optID);
         return ASOCKERR_INVAL;
      }
      s->sendLowLatency = *(const uint8_t *)valuePtr != 0;
      Log_Info("SOCKET %d (%d) %s: sendLowLatencyMode set to [%d].", asock->id,
               s->fd, fn, (int)s->sendLowLatency);
      return ASOCKERR_SUCCESS;
   }
   if (layer != IPPROTO_TCP && layer != SOL_SOCKET) {
      Log_Info("SOCKET %d (%d) %s: Option layer [%d] (option [%d]) is not "
               "supported for TCP socket.", asock->id, s->fd, fn, layer, optID);
      return ASOCKERR_INVAL;
   }
   if (!AsyncTCPSocketIsNativeOption(layer, optID)) {
      Log_Info("SOCKET %d (%d) %s: Option layer/level [%d], option/name [%d]: "
               "could not set OS option for TCP socket; option not supported.",
               asock->id, s->fd, fn, layer, optID);
      return ASOCKERR_INVAL;
   }
   if (setsockopt(s->fd, layer, optID, valuePtr, (socklen_t)inBufLen) != 0) {
      int err = errno;
      s->genericErrno = err;
      Log_Info("SOCKET %d (%d) %s: Option layer/level [%d], option/name [%d]: "
               "could not set OS option for TCP socket; error [%d: %s].",
               asock->id, s->fd, fn, layer, optID, err, strerror(err));
      return ASOCKERR_GENERIC;
   }
   Log_Info("SOCKET %d (%d) %s: Option layer/level [%d], option/name [%d]: "
            "successfully set OS option for TCP socket.", asock->id, s->fd, fn,
            layer, optID);
   return ASOCKERR_SUCCESS;
}


// Mirrors AsyncTCPSocketSetOption. *outBufLen holds the buffer size on the way in and the bytes
// written on the way out, and it is unchanged on failure.
static int
AsyncTCPSocketGetOption(AsyncSocket *asock, int layer, int optID,
                        void *valuePtr, int *outBufLen)
{
   AsyncTCPSocket *s = TCPSOCK(asock);
   static const char fn[] = "AsyncTCPSocketGetOption";

   if (layer == ASYNC_SOCKET_OPTS_LAYER_BASE) {
      if (optID != ASYNC_SOCKET_OPT_SEND_LOW_LATENCY_MODE || *outBufLen < 1) {
         Log_Info("SOCKET %d (%d) %s: could not get non-native option [%d] for "
                  "TCP socket -- option not supported.", asock->id, s->fd, fn,
                  optID);
         return ASOCKERR_INVAL;
      }
      *(uint8_t *)valuePtr = s->sendLowLatency ? 1 : 0;
      *outBufLen = 1;
      Log_Info("SOCKET %d (%d) %s: sendLowLatencyMode is [%d].", asock->id,
               s->fd, fn, (int)s->sendLowLatency);
      return ASOCKERR_SUCCESS;
   }
   if (layer != IPPROTO_TCP && layer != SOL_SOCKET) {
      Log_Info("SOCKET %d (%d) %s: Option layer [%d] (option [%d]) is not "
               "supported for TCP socket.", asock->id, s->fd, fn, layer, optID);
      return ASOCKERR_INVAL;
   }
   if (!AsyncTCPSocketIsNativeOption(layer, optID)) {
      Log_Info("SOCKET %d (%d) %s: Option layer/level [%d], option/name [%d]: "
               "could not get OS option for TCP socket; option not supported.",
               asock->id, s->fd, fn, layer, optID);
      return ASOCKERR_INVAL;
   }

   socklen_t len = (socklen_t)*outBufLen;
   if (getsockopt(s->fd, layer, optID, valuePtr, &len) != 0) {
      int err = errno;
      s->genericErrno = err;
      Log_Info("SOCKET %d (%d) %s: Option layer/level [%d], option/name [%d]: "
               "could not get OS option for TCP socket; error [%d: %s].",
               asock->id, s->fd, fn, layer, optID, err, strerror(err));
      return ASOCKERR_GENERIC;
   }
   *outBufLen = (int)len;
   Log_Info("SOCKET %d (%d) %s: Option layer/level [%d], option/name [%d]: "
            "successfully got OS option for TCP socket.", asock->id, s->fd, fn,
            layer, optID);
   return ASOCKERR_SUCCESS;
}


// Turns on TCP keep-alive. keepIdle is in seconds, and 0 keeps the system's timings. The timings
// are set before keep-alive itself, so a failure there leaves SO_KEEPALIVE untouched. For a pair
// the options go to the descriptor that AsyncSocket_GetFd picks.
bool
AsyncSocket_SetKeepAlive(AsyncSocket *asock, int keepIdle)
{
   int fd = AsyncSocket_GetFd(asock);
   int on = 1;

   if (fd < 0) {
      Log_Info("SOCKET (%p) is not valid.\n", (void *)asock);
      return false;
   }
   if (keepIdle != 0) {
      // Probes come at a hundredth of the idle time: 7200 gives 72 seconds. Integer division turns
      // values below 100 into 0, which the kernel refuses, so 1 is the minimum.
      int intvl = keepIdle / 100;
      if (intvl < 1) {
         intvl = 1;
      }
      if (setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &keepIdle, sizeof keepIdle) != 0 ||
          setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &intvl, sizeof intvl) != 0) {
         goto fail;
      }
   }
   if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0) {
      goto fail;
   }
   return true;

fail:
   {
      int err = errno;
      Log_Info("SOCKET %d (%d) Could not set TCP_KEEPIDLE, error %d: %s\n",
               AsyncSocket_GetID(asock), fd, err, strerror(err));
   }
   return false;
}


// Stores how long closing may flush. This kind closes within the call and has nothing to report
// later, so a close callback is a programming error and stops at the VERIFY.
static int
AsyncTCPSocketSetCloseOptions(AsyncSocket *asock, int flushEnabledMaxWaitMsec,
                              AsyncSocketCloseFn closeCb)
{
   VERIFY(closeCb == nullptr);
   TCPSOCK(asock)->flushEnabledMaxWaitMsec = flushEnabledMaxWaitMsec;
   return ASOCKERR_SUCCESS;
}


/*
 * ---------------------------------------------------------------------
 * TLS hand-offs.
 * ---------------------------------------------------------------------
 */

static bool
AsyncTCPSocketConnectSSL(AsyncSocket *asock, SSLVerifyParam *verifyParam,
                         const char *hostname, SSLContext sslContext)
{
   // Runs the handshake directly on the TLS socket, outside the callback machinery of
   // AsyncTCPSocketStartSslConnect. A null context selects the default one.
   return SSL_ConnectAndVerifyWithContext(TCPSOCK(asock)->sslSock, verifyParam,
                                          hostname,
                                          sslContext != nullptr
                                             ? sslContext : SSL_DefaultContext());
}


static bool
AsyncTCPSocketAcceptSSL(AsyncSocket *asock, SSLContext sslCtx)
{
   SSLSock sock = TCPSOCK(asock)->sslSock;

   return sslCtx != nullptr ? SSL_AcceptWithContext(sock, sslCtx)
                            : SSL_Accept(sock);
}


// Takes the handshake one step further and decides what comes next: 1 is finished, a negative
// value failed, and anything else waits for the direction TLS needs. Each wait is a one-shot
// registration that leads back here, until the owner's callback has been called once with the
// result.
static void
AsyncTCPSocketSslStep(AsyncTCPSocket *s, bool connecting)
{
   AsyncSocketSslFn fn = connecting ? s->sslConnectFn : s->sslAcceptFn;
   PollCallbackFn self = connecting ? AsyncTCPSocketSslConnectCallback
                                    : AsyncTCPSocketSslAcceptCallback;

   // The owner's callback may close the socket, and the code below may still touch it.
   AsyncSocket_AddRef(BASE(s));
   // The registration that led here has been used up. With the flags at 0, a close from inside the
   // callback does not try to remove it again.
   s->sslPollFlags = 0;

   int r = connecting ? SSL_TryCompleteConnect(s->sslSock)
                      : SSL_TryCompleteAccept(s->sslSock);
   if (r == 1) {
      fn(true, BASE(s), s->clientData);
   } else if (r < 0) {
      fn(false, BASE(s), s->clientData);
   } else {
      s->sslPollFlags = SSL_WantRead(s->sslSock) ? PollFlagRead : PollFlagWrite;
      // Without a registration the handshake would never move again, so a failure here is reported
      // to the owner as a failed handshake.
      if (AsyncTCPSocketRegisterCb(s, (PollFlags)s->sslPollFlags, self, false) != 0) {
         Log_Warning("SOCKET %d (%d) failed to reinstall ssl %s callback!\n",
                     s->base.id, s->fd, connecting ? "connect" : "accept");
         s->sslPollFlags = 0;
         fn(false, BASE(s), s->clientData);
      }
   }
   AsyncSocket_Release(BASE(s));
}


// Common part of the two handshake poll callbacks. A poll object calls without the socket lock and
// leaves the references of its one-shot registration to the callback, so both are dealt with
// around the step. With the Poll library the step runs as it is.
static void
AsyncTCPSocketSslStepCallback(AsyncTCPSocket *s, bool connecting)
{
   bool viaIPoll = s->base.pollParams.iPoll != nullptr;

   AsyncSocket_AddRef(BASE(s));
   if (viaIPoll) {
      /* A poll object runs callbacks under its own lock, not the socket's. */
      AsyncTCPSocketLockRaw(s);
   }
   AsyncTCPSocketSslStep(s, connecting);
   if (viaIPoll) {
      AsyncTCPSocketUnlockRaw(s);
      AsyncTCPSocketIPollRefs(s, false);
   }
   AsyncSocket_Release(BASE(s));
}


static void
AsyncTCPSocketSslConnectCallback(void *clientData)
{
   AsyncTCPSocketSslStepCallback(TCPSOCK(clientData), true);
}


static void
AsyncTCPSocketSslAcceptCallback(void *clientData)
{
   AsyncTCPSocketSslStepCallback(TCPSOCK(clientData), false);
}


// Starts a client handshake whose result arrives in sslConnectFn. The first step runs before this
// function returns, so the callback can too. clientData replaces the pointer given when
// connecting, as the socket holds only one.
static int
AsyncTCPSocketStartSslConnect(AsyncSocket *asock, SSLVerifyParam *verifyParam,
                              const char *hostname, SSLContext sslCtx,
                              AsyncSocketSslFn sslConnectFn, void *clientData)
{
   AsyncTCPSocket *s = TCPSOCK(asock);

   // One handshake per socket, in either direction. The refusal does not call sslConnectFn.
   if (s->sslConnectFn != nullptr || s->sslAcceptFn != nullptr) {
      Log_Warning("SOCKET %d (%d) An SSL operation was already initiated.\n",
                  asock->id, s->fd);
      return ASOCKERR_GENERIC;
   }
   // When setup fails the caller hears of it twice, through the callback and through the return
   // value. The callback may already have closed the socket, so nothing but the constant is used
   // afterwards.
   if (!SSLConnectInternal(s->sslSock, verifyParam, hostname,
                           sslCtx != nullptr ? sslCtx : SSL_DefaultContext())) {
      sslConnectFn(false, asock, clientData);
      return ASOCKERR_GENERIC;
   }
   // Both fields are stored before the first step, which may finish at once and then calls the
   // function with this data.
   s->sslConnectFn = sslConnectFn;
   s->clientData = clientData;
   AsyncTCPSocketSslStep(s, true);
   return ASOCKERR_SUCCESS;
}


// The server side of AsyncTCPSocketStartSslConnect, with the same order and the same rules: one
// handshake per socket, and a callback that may run before the return.
static int
AsyncTCPSocketStartSslAccept(AsyncSocket *asock, SSLContext sslCtx,
                             AsyncSocketSslFn sslAcceptFn, void *clientData)
{
   AsyncTCPSocket *s = TCPSOCK(asock);

   if (s->sslConnectFn != nullptr || s->sslAcceptFn != nullptr) {
      Log_Warning("SOCKET %d (%d) An SSL operation was already initiated.\n",
                  asock->id, s->fd);
      return ASOCKERR_GENERIC;
   }
   if (!SSLAcceptInternal(s->sslSock,
                          sslCtx != nullptr ? sslCtx : SSL_DefaultContext())) {
      sslAcceptFn(false, asock, clientData);
      return ASOCKERR_GENERIC;
   }
   s->sslAcceptFn = sslAcceptFn;
   s->clientData = clientData;
   AsyncTCPSocketSslStep(s, false);
   return ASOCKERR_SUCCESS;
}


/*
 * ---------------------------------------------------------------------
 * Receiving.
 * ---------------------------------------------------------------------
 */

static int
AsyncTCPSocketRegisterRecvCb(AsyncTCPSocket *s)
{
   // Calling this again is harmless, because recvCb keeps the registration single. The owner's
   // next receive from inside a callback comes through here each time.
   if (!s->recvCb) {
      if (AsyncTCPSocketRegisterCb(s, ASOCK_RECV_FLAGS, s->internalRecvFn,
                                   false) != 0) {
         Log_Warning("SOCKET %d (%d) failed to install %s callback!\n",
                     s->base.id, s->fd, s->peekMode ? "peek" : "recv");
         return ASOCKERR_POLL;
      }
      s->recvCb = true;
   }
   // Not needed in the receive loop, which reads on for what TLS holds by itself, and not when
   // peeking, which looks at the descriptor and never at decrypted bytes.
   if (!s->peekMode && !s->recvCbTimer && !s->inRecvLoop &&
       SSL_Pending(s->sslSock) > 0) {
      /* Bytes TLS already decrypted will not make the fd readable. */
      Log_Info("SOCKET %d (%d) installing recv RTime poll callback\n",
               s->base.id, s->fd);
      if (AsyncTCPSocketRegisterCb(s, 0, AsyncTCPSocketRecvTimerFn(s), true) != 0) {
         return ASOCKERR_POLL;
      }
      s->recvCbTimer = true;
   }
   return ASOCKERR_SUCCESS;
}


// Takes away both possible registrations, the 0-delay timer and the fd. The flags are cleared
// whatever the removal reports, since a registration that has fired is gone as well.
static void
AsyncTCPSocketUnregisterRecvCb(AsyncTCPSocket *s)
{
   if (s->recvCbTimer) {
      AsyncTCPSocketUnregisterCb(s, 0, AsyncTCPSocketRecvTimerFn(s), true);
      s->recvCbTimer = false;
   }
   if (s->recvCb) {
      AsyncTCPSocketUnregisterCb(s, ASOCK_RECV_FLAGS, s->internalRecvFn, false);
      s->recvCb = false;
   }
}


// Sets the buffer and callback for the next bytes and makes sure the descriptor is watched; no
// data is read in this call. buf must stay valid until the data arrives or the receive is
// cancelled. Calling it from inside the receive callback is the normal way to carry on with
// another buffer.
static int
AsyncTCPSocketRecv(AsyncSocket *asock, void *buf, int len, bool fireOnPartial,
                   AsyncSocketRecvFn recvFn, void *clientData)
{
   AsyncTCPSocket *s = TCPSOCK(asock);
   int ret;

   // Failures of an asynchronous read are reported only through the error handler, so a receive
   // without one is refused up front.
   if (asock->errorFn == nullptr) {
      Log_Warning("SOCKET %d (%d) %s: no registered error handler!\n", asock->id,
                  s->fd, "AsyncTCPSocketRecv");
      return ASOCKERR_INVAL;
   }
   if (len <= 0 || recvFn == nullptr || buf == nullptr) {
      Log_Warning("SOCKET Recv called with invalid arguments!\n");
      return ASOCKERR_INVAL;
   }
   if (asock->state != AsyncSocketConnected &&
       asock->state != AsyncSocketConnectedRdOnly) {
      Log_Warning("SOCKET %d (%d) recv called but state is not connected!\n",
                  asock->id, s->fd);
      return ASOCKERR_NOTCONNECTED;
   }
   // A blocking read uses the same buffer fields. The exception is a call from within the receive
   // loop, which is the callback of that very read asking for more.
   if (s->inBlockingRecv > 0 && !s->inRecvLoop) {
      Log_Warning("SOCKET %d (%d) Recv called while a blocking recv is pending.\n",
                  asock->id, s->fd);
      return ASOCKERR_INVAL;
   }
   // Ends peeking. AsyncTCPSocketPeekLoop checks this after its callback and, finding it 0, goes
   // straight on to a real read.
   s->peekMode = 0;
   ret = AsyncTCPSocketRegisterRecvCb(s);
   if (ret != ASOCKERR_SUCCESS) {
      return ret;
   }
   return AsyncSocketSetRecvBuf(asock, buf, len, fireOnPartial, (void *)recvFn,
                                clientData);
}


// A receive that also expects one descriptor from the peer over a Unix socket. The data arrives
// through cb as usual, and the descriptor is fetched afterwards with AsyncTCPSocketGetReceivedFd.
// fireOnPartial is false, so the callback waits for the full buffer.
static int
AsyncTCPSocketRecvPassedFd(AsyncSocket *asock, void *buf, int len,
                           AsyncSocketRecvFn cb, void *cbData)
{
   AsyncTCPSocket *s = TCPSOCK(asock);
   int ret;

   if (asock->errorFn == nullptr) {
      Log_Warning("SOCKET %d (%d) %s: no registered error handler!\n", asock->id,
                  s->fd, "AsyncTCPSocketRecvPassedFd");
      return ASOCKERR_INVAL;
   }
   // A descriptor from an earlier receive that nobody fetched would leak once the next one took
   // its place.
   if (s->passFd != -1) {
      close(s->passFd);
      s->passFd = -1;
   }
   s->passFdExpected = true;
   ret = AsyncTCPSocketRecv(asock, buf, len, false, cb, cbData);
   if (ret != ASOCKERR_SUCCESS) {
      s->passFdExpected = false;
   }
   return ret;
}


// Hands the received descriptor to the caller, who must close it; the field is reset so that the
// socket will not. -1 means none has arrived. The call also ends the wait for one.
static int
AsyncTCPSocketGetReceivedFd(AsyncSocket *asock)
{
   AsyncTCPSocket *s = TCPSOCK(asock);
   int fd;

   if (asock->state != AsyncSocketConnected &&
       asock->state != AsyncSocketConnectedRdOnly) {
      Log_Warning("SOCKET Failed to receive fd on disconnected socket!\n");
      return -1;
   }
   fd = s->passFd;
   s->passFd = -1;
   s->passFdExpected = false;
   return fd;
}


// Reads into the owner's buffer and lets AsyncSocketDispatchRecv tell the owner. The return value
// is success, also when there was nothing to read, or the error that ended the loop. It does not
// call the error handler: AsyncTCPSocketRecvWork does that for poll events, while blocking callers
// return the code.
static int
AsyncTCPSocketFillRecvBuf(AsyncTCPSocket *s)
{
   AsyncSocket *asock = BASE(s);
   int result = ASOCKERR_SUCCESS;

   if (asock->recvBuf == nullptr && asock->recvPos == asock->recvLen) {
      return ASOCKERR_SUCCESS;
   }
   AsyncSocket_AddRef(asock);
   s->inRecvLoop = true;

   int want = asock->recvLen - asock->recvPos;
   int reads = 0;
   for (;;) {
      int n;

      // Checked on each round because the owner may have cancelled the receive from inside its
      // callback, which leaves no buffer to read into.
      if (asock->recvBuf == nullptr || want <= 0) {
         break;
      }
      char *dst = (char *)asock->recvBuf + asock->recvPos;
      // While a descriptor is expected, the read must also collect ancillary data; an ordinary
      // read would make the kernel drop it. Once one has arrived the loop goes back to normal
      // reads.
      if (s->passFdExpected) {
         int fd = -1;
         n = SSL_RecvDataAndFd(s->sslSock, dst, want, &fd);
         if (fd != -1) {
            if (s->passFd != -1) {
               close(s->passFd);
            }
            s->passFd = fd;
            s->passFdExpected = false;
         }
      } else {
         n = SSL_Read(s->sslSock, dst, want);
      }

      if (n > 0) {
         // Compared with the size asked for and not with the buffer, because a previous round may
         // have limited want to what TLS was holding.
         bool filled = n == want;

         asock->recvPos += n;
         reads++;
         // The callback may run in here, and recvBuf, recvPos and recvLen can all be different
         // afterwards. A true result ends the loop, with result filled in for the caller.
         if (AsyncSocketDispatchRecv(asock, &result)) {
            break;
         }
         // Computed after the dispatch, so it belongs to the buffer the owner has now and not to
         // the one just filled.
         int left = asock->recvLen - asock->recvPos;
         if (filled && reads < s->recvBurstMax) {
            /*
             * A read that filled its request may have left more behind; an
             * owner with a small buffer takes it now rather than one
             * wake-up per buffer. A short read means the socket is drained.
             */
            want = left;
         } else if (SSL_IsEncrypted(s->sslSock) &&
                    reads < (s->recvBurstMax > ASOCK_TLS_RECV_BURST ? s->recvBurstMax
                                                                    : ASOCK_TLS_RECV_BURST)) {
            /*
             * A TLS read returns at most one record, so a short one says
             * nothing about the socket: read on until it would block
             * rather than one poll round per record.
             */
            want = left;
         } else {
            /* Only what TLS still holds: a plain socket reads once per event. */
            int pending = SSL_Pending(s->sslSock);
            want = left < pending ? left : pending;
         }
         // Nothing more is to be had in this event. What is still in the kernel is picked up by
         // the next read event.
         if (want == 0) {
            break;
         }
      } else if (n == 0) {
         // A read of 0 is the peer's orderly end of stream. It goes out as
         // ASOCKERR_REMOTE_DISCONNECT, which AsyncTCPSocketRecvWork passes to the error handler.
         Log_Info("SOCKET %d (%d) recv detected remote shutdown\n", asock->id,
                  s->fd);
         result = ASOCKERR_REMOTE_DISCONNECT;
         break;
      } else {
         int err = errno;
         // The socket is drained. This is the usual way out after several reads, and result stays
         // as it was.
         if (err == EAGAIN || err == EWOULDBLOCK) {
            break;
         }
         s->genericErrno = err;
         Log_Info("SOCKET %d (%d) recv error %d: %s\n", asock->id, s->fd, err,
                  strerror(err));
         result = ASOCKERR_GENERIC;
         break;
      }
   }

   s->inRecvLoop = false;
   AsyncSocket_Release(asock);
   return result;
}


// Lets an owner with small buffers take several of them per event, see recvBurstMax. Sockets of
// another kind and null are ignored, since the field exists only in AsyncTCPSocket.
void
AsyncTCPSocketSetRecvBurst(AsyncSocket *asock, int maxReads)
{
   if (asock != nullptr && asock->vt == &asyncTCPSocketVTable) {
      TCPSOCK(asock)->recvBurstMax = maxReads;
   }
}


// Shows the owner bytes without consuming them. The callback then chooses: start a normal receive,
// peek further or stop. Bytes are read with recv on the descriptor itself, so the TLS layer is not
// involved. The caller holds the reference that protects s from a close in the callback.
static int
AsyncTCPSocketPeekLoop(AsyncTCPSocket *s)
{
   AsyncSocket *asock = BASE(s);
   int result = ASOCKERR_SUCCESS;

   // The peek was cancelled before this event came, so the mode is switched off too.
   if (asock->recvBuf == nullptr) {
      s->peekMode = 0;
      return ASOCKERR_SUCCESS;
   }
   s->inRecvLoop = true;
   for (int attempt = 0; attempt < ASOCK_PEEK_ATTEMPTS; attempt++) {
      int want = asock->recvLen - asock->recvPos;
      char *dst = (char *)asock->recvBuf + asock->recvPos;
      // MSG_PEEK leaves the bytes in the kernel, so a repeated peek sees the same ones again from
      // the first on.
      int n = (int)recv(s->fd, dst, (size_t)want, MSG_PEEK);

      if (n < 0) {
         int err = errno;
         if (err != EAGAIN && err != EWOULDBLOCK) {
            Log_Info("SOCKET %d (%d) peek error %d: %s\n", asock->id, s->fd, err,
                     strerror(err));
            s->genericErrno = err;
            result = ASOCKERR_GENERIC;
         }
         break;
      }
      Log_Info("SOCKET %d (%d) peek fetched %d of %d bytes requested\n",
               asock->id, s->fd, n, want);
      if (n == 0) {
         Log_Info("SOCKET %d (%d) peek detected remote shutdown\n", asock->id,
                  s->fd);
         result = ASOCKERR_REMOTE_DISCONNECT;
         break;
      }

      // Remembered to find out whether the callback asked for something new. After a 4-byte peek,
      // asking for 10 bytes in the same buffer goes round again; asking for the same 4 bytes ends
      // the peek.
      void *oldBuf = asock->recvBuf;
      int oldLen = asock->recvLen;
      asock->recvPos += n;
      if (AsyncSocketDispatchRecv(asock, &result)) {
         break;
      }
      // The callback started a real receive. The bytes are still in the kernel, so they are read
      // now, without waiting for another event. The flag is cleared first because
      // AsyncTCPSocketFillRecvBuf sets and clears it itself.
      if (!s->peekMode) {
         Log_Info("SOCKET %d (%d) recv during peek, retry recv callback",
                  asock->id, s->fd);
         s->inRecvLoop = false;
         return AsyncTCPSocketFillRecvBuf(s);
      }
      if (asock->recvBuf != nullptr &&
          (asock->recvBuf != oldBuf || asock->recvLen > oldLen)) {
         /* A longer peek or another buffer: peek again from the start. */
         if (asock->recvLen - asock->recvPos <= 0) {
            break;
         }
         continue;
      }
      Log_Info("SOCKET %d (%d) cancelling one-shot peek op", asock->id, s->fd);
      // The callback asked for nothing new, so the peek is over. The registration has to go as
      // well: the unread bytes keep the descriptor readable, and the periodic callback would fire
      // over and over.
      s->peekMode = 0;
      AsyncTCPSocketUnregisterRecvCb(s);
      AsyncSocketCancelRecvBuf(asock);
      break;
   }
   s->inRecvLoop = false;
   return result;
}


// Handles one read event: peeks or reads, then reports a failure to the error handler. Only a
// generic error and a remote disconnect go there; other results, such as a socket closed in its
// own callback, need no report.
static void
AsyncTCPSocketRecvWork(AsyncTCPSocket *s)
{
   int ret;

   AsyncSocket_AddRef(BASE(s));
   if (s->recvCbTimer && s->base.pollParams.iPoll == nullptr) {
      /* Either the timer fired (and is gone) or it is about to be moot. */
      AsyncTCPSocketUnregisterCb(s, 0, s->internalRecvFn, true);
      s->recvCbTimer = false;
   }
   ret = s->peekMode ? AsyncTCPSocketPeekLoop(s) : AsyncTCPSocketFillRecvBuf(s);
   if (ret == ASOCKERR_GENERIC || ret == ASOCKERR_REMOTE_DISCONNECT) {
      AsyncSocketHandleError(BASE(s), ret);
   }
   AsyncSocket_Release(BASE(s));
}


static void
AsyncTCPSocketRecvCallback(void *clientData)
{
   AsyncTCPSocketRecvWork(TCPSOCK(clientData));
}


/*
 * Receive callbacks through a VMDB poll object. Its fd registrations are
 * one-shot and its timers periodic, so the device variant re-arms and
 * the timer variant removes itself; each drops the references of the
 * registration that fired exactly once.
 */
static void
AsyncTCPSocketIPollRecvWork(AsyncTCPSocket *s, bool fromTimer)
{
   AsyncSocket_AddRef(BASE(s));
   AsyncTCPSocketLockRaw(s);
   if (s->recvCbTimer) {
      /* Removing the timer drops its references (also when it fired). */
      AsyncTCPSocketUnregisterCb(s, 0, AsyncTCPSocketIPollRecvTimerCallback, true);
      s->recvCbTimer = false;
   }
   // A read event already on its way when the receive was cancelled still arrives. recvCb tells it
   // apart from a live one.
   if (!fromTimer && !s->recvCb) {
      Log_Info("SOCKET %d (%d) Skip recv because %s\n", s->base.id, s->fd,
               "recv callback is cancelled");
   } else if (fromTimer && s->base.recvFn == nullptr) {
      Log_Info("SOCKET %d (%d) Skip recv because %s\n", s->base.id, s->fd,
               "recv callback is cancelled");
   } else if (s->inBlockingRecv > 0) {
      Log_Info("SOCKET %d (%d) Skip recv because %s\n", s->base.id, s->fd,
               "blocking recv is in progress");
   } else {
      if (!fromTimer) {
         /* The one-shot read registration that brought us here is gone. */
         s->recvCb = false;
      }
      s->inIVmdbCallback |= 1;
      AsyncTCPSocketRecvWork(s);
      s->inIVmdbCallback &= ~1;
      // Re-arms the one-shot read registration only if the owner still wants data. recvCb may be
      // true already, when the owner asked for more from inside its callback.
      if (s->base.recvFn != nullptr && s->inBlockingRecv == 0 &&
          s->base.state != AsyncSocketClosed && !s->recvCb) {
         AsyncTCPSocketRegisterRecvCb(s);
      }
   }
   AsyncTCPSocketUnlockRaw(s);
   // The fd registration ended by firing and left its references to this function. The timer's
   // references were dropped when it was removed above.
   if (!fromTimer) {
      AsyncTCPSocketIPollRefs(s, false);
   }
   AsyncSocket_Release(BASE(s));
}


static void
AsyncTCPSocketIPollRecvCallback(void *clientData)
{
   AsyncTCPSocketIPollRecvWork(TCPSOCK(clientData), false);
}


static void
AsyncTCPSocketIPollRecvTimerCallback(void *clientData)
{
   AsyncTCPSocketIPollRecvWork(TCPSOCK(clientData), true);
}


// Shows the owner up to len bytes without taking them out of the stream. The callback fires with
// whatever is there, as fireOnPartial is true. A peek cannot start from a receive callback, and
// sockets on a poll object do not support it.
static int
AsyncTCPSocketPeek(AsyncSocket *asock, void *buf, int len, AsyncSocketRecvFn cb,
                   void *cbData)
{
   AsyncTCPSocket *s = TCPSOCK(asock);
   int ret;

   if (s->inBlockingRecv > 0 && !s->inRecvLoop) {
      Log_Warning("SOCKET %d (%d) %s: Cannot peek due to blocking recv\n",
                  asock->id, s->fd, "AsyncTCPSocketPeek");
      return ASOCKERR_BUSY;
   }
   // Inside a normal receive loop the buffer fields are in use for real reads, so switching to
   // peeking halfway would mix the two. From a peek callback it is allowed.
   if (s->inRecvLoop && !s->peekMode) {
      Log_Warning("SOCKET %d (%d) %s: Cannot peek from recv callback\n",
                  asock->id, s->fd, "AsyncTCPSocketPeek");
      return ASOCKERR_BUSY;
   }
   if (asock->pollParams.iPoll != nullptr) {
      Log_Warning("SOCKET Peek not supported for IVmdbPoll!\n");
      return ASOCKERR_INVAL;
   }
   if (len <= 0 || cb == nullptr || buf == nullptr) {
      Log_Warning("SOCKET Peek called with invalid arguments!\n");
      return ASOCKERR_INVAL;
   }
   if (asock->state != AsyncSocketConnected &&
       asock->state != AsyncSocketConnectedRdOnly) {
      Log_Warning("SOCKET %d (%d) peek called but state is not connected!\n",
                  asock->id, s->fd);
      return ASOCKERR_NOTCONNECTED;
   }
   s->peekMode = 1;
   ret = AsyncTCPSocketRegisterRecvCb(s);
   if (ret != ASOCKERR_SUCCESS) {
      Log_Info("SOCKET %d (%d) %s: Peek failed with error %d: %s \n", asock->id,
               s->fd, "AsyncTCPSocketPeek", ret, AsyncSocket_ErrorText(ret));
      s->peekMode = 0;
      return ret;
   }
   return AsyncSocketSetRecvBuf(asock, buf, len, true, (void *)cb, cbData);
}


/*
 * ---------------------------------------------------------------------
 * Sending.
 * ---------------------------------------------------------------------
 */

/* Appends the entries (first and, for a descriptor, its second) and starts writing. */
static int
AsyncTCPSocketQueueSend(AsyncTCPSocket *s, SendBufList *first)
{
   AsyncSocket *asock = BASE(s);
   bool hadQueue = s->sendBufList != nullptr;

   *s->sendBufTail = first;
   // A descriptor send brings two linked entries, and the tail then has to point behind the second
   // one.
   s->sendBufTail = first->next != nullptr ? &first->next->next : &first->next;

   // A write registration or a running write loop already serves the queue and will come to the
   // new entry in turn. Writing now would break the order.
   if (hadQueue || s->sendCb) {
      return ASOCKERR_SUCCESS;
   }
   // Low-latency mode writes at once instead of waiting for the poll loop. sendFn can then run
   // before the send call returns, and write errors go to the error handler while this function
   // still returns success.
   if (s->sendLowLatency) {
      AsyncSocket_AddRef(asock);
      s->inLowLatencySendCb++;
      s->internalSendFn(s);
      s->inLowLatencySendCb--;
      AsyncSocket_Release(asock);
      return ASOCKERR_SUCCESS;
   }
   if (AsyncTCPSocketRegisterCb(s, ASOCK_SEND_FLAGS, s->internalSendFn,
                                false) != 0) {
      // The send never started, so the entries are removed without calling sendFn. The caller gets
      // the error and still owns its buffers.
      if (s->sendBufList == first) {
         SendBufList *next = first->next;
         free(first);
         free(next);
         s->sendBufList = nullptr;
         s->sendBufTail = &s->sendBufList;
      }
      return ASOCKERR_POLL;
   }
   s->sendCb = true;
   return ASOCKERR_SUCCESS;
}


// Queues one buffer, with an optional descriptor behind it. Only the fully connected state may
// send, so a socket whose write side is closed is refused. buf is not copied and belongs to the
// send until sendFn reports it.
static int
AsyncTCPSocketSendInternal(AsyncTCPSocket *s, void *buf, int len, int passFd,
                           AsyncSocketSendFn sendFn, void *clientData)
{
   AsyncSocket *asock = BASE(s);

   if (buf == nullptr || len <= 0) {
      Log_Warning("SOCKET Send called with invalid arguments!buffer: %p length: %d\n",
                  buf, len);
      return ASOCKERR_INVAL;
   }
   if (asock->state != AsyncSocketConnected) {
      Log_Warning("SOCKET %d (%d) send called but state is not connected!\n",
                  asock->id, s->fd);
      return ASOCKERR_NOTCONNECTED;
   }

   SendBufList *first = (SendBufList *)Util_SafeCalloc(1, sizeof *first);

   first->buf = buf;
   first->len = len;
   first->passFd = -1;
   // With a descriptor there are two entries: the data first, then the one byte that carries the
   // descriptor. The callback sits on the second, so it fires once, after both have gone out.
   if (passFd == -1) {
      first->sendFn = sendFn;
      first->clientData = clientData;
   } else {
      SendBufList *fdEntry = (SendBufList *)Util_SafeCalloc(1, sizeof *fdEntry);
      fdEntry->len = len;
      fdEntry->passFd = passFd;
      fdEntry->sendFn = sendFn;
      fdEntry->clientData = clientData;
      first->next = fdEntry;
   }
   return AsyncTCPSocketQueueSend(s, first);
}


// Framed sends are offered only on an open TCP socket without TLS. A listener pair and a closed
// socket have no sslSock and answer false.
bool
AsyncTCPSocketCanSendFramed(AsyncSocket *asock)
{
   return asock != nullptr && asock->vt == &asyncTCPSocketVTable &&
          TCPSOCK(asock)->sslSock != nullptr && !SSL_IsEncrypted(TCPSOCK(asock)->sslSock);
}


// Queues a header and a body as one send, without the caller having to join them first. Neither is
// copied, so both must last until sendFn runs. With a key the body is masked on its way out and
// the caller's bytes stay as they are; the key itself is copied. sendFn gets body and the joint
// length.
int
AsyncTCPSocketSendFramed(AsyncSocket *asock, const void *head, int headLen, void *body,
                         int bodyLen, const uint8_t *key, AsyncSocketSendFn sendFn,
                         void *clientData)
{
   AsyncTCPSocket *s = TCPSOCK(asock);

   // An empty body is fine, an empty head is not. The last test keeps headLen + bodyLen within an
   // int: with a 14-byte head the body may have at most INT_MAX - 14 bytes.
   if (head == nullptr || headLen <= 0 || bodyLen < 0 || (body == nullptr && bodyLen > 0) ||
       bodyLen > INT_MAX - headLen) {
      Log_Warning("SOCKET Send called with invalid arguments!buffer: %p length: %d\n",
                  body, bodyLen);
      return ASOCKERR_INVAL;
   }
   if (asock->state != AsyncSocketConnected) {
      Log_Warning("SOCKET %d (%d) send called but state is not connected!\n",
                  asock->id, s->fd);
      return ASOCKERR_NOTCONNECTED;
   }

   SendBufList *e = (SendBufList *)Util_SafeCalloc(1, sizeof *e);

   e->buf = body;
   e->len = headLen + bodyLen;
   e->passFd = -1;
   e->sendFn = sendFn;
   e->clientData = clientData;
   e->head = (const uint8_t *)head;
   e->headLen = headLen;
   if (key != nullptr) {
      e->masked = true;
      memcpy(e->key, key, sizeof e->key);
   }
   return AsyncTCPSocketQueueSend(s, e);
}


static int
AsyncTCPSocketSend(AsyncSocket *asock, void *buf, int len,
                   AsyncSocketSendFn sendFn, void *clientData)
{
   return AsyncTCPSocketSendInternal(TCPSOCK(asock), buf, len, -1, sendFn,
                                     clientData);
}


// Not in the vtable, so it checks the socket's kind and takes the lock itself. passFd -1 makes it
// an ordinary send.
int
AsyncSocket_SendWithFd(AsyncSocket *asock, void *buf, int len, int passFd,
                       AsyncSocketSendFn sendFn, void *clientData)
{
   int ret;

   if (asock == nullptr || asock->vt != &asyncTCPSocketVTable) {
      return ASOCKERR_INVAL;
   }
   AsyncSocket_Lock(asock);
   ret = AsyncTCPSocketSendInternal(TCPSOCK(asock), buf, len, passFd, sendFn,
                                    clientData);
   AsyncSocket_Unlock(asock);
   return ret;
}


// Sends passFd over a Unix socket as SCM_RIGHTS. On a stream socket ancillary data needs at least
// one real byte with it, so a zero byte goes along; a successful call returns 1, which is the
// entry length the write loop compares with. The descriptor is not closed here.
static int
AsyncTCPSocketSendFd(AsyncTCPSocket *s, int passFd)
{
   char byte = 0;
   struct iovec iov;
   struct msghdr msg;
   // The union gives the byte buffer the alignment that cmsghdr needs.
   union {
      struct cmsghdr align;
      char buf[CMSG_SPACE(sizeof(int))];
   } control;

   iov.iov_base = &byte;
   iov.iov_len = 1;
   memset(&msg, 0, sizeof msg);
   memset(&control, 0, sizeof control);
   msg.msg_iov = &iov;
   msg.msg_iovlen = 1;
   msg.msg_control = control.buf;
   msg.msg_controllen = sizeof control.buf;

   struct cmsghdr *c = CMSG_FIRSTHDR(&msg);
   c->cmsg_level = SOL_SOCKET;
   c->cmsg_type = SCM_RIGHTS;
   c->cmsg_len = CMSG_LEN(sizeof(int));
   memcpy(CMSG_DATA(c), &passFd, sizeof passFd);

   // MSG_NOSIGNAL turns writing to a closed peer into EPIPE, which the caller handles, instead of
   // a SIGPIPE.
   return (int)sendmsg(s->fd, &msg, MSG_NOSIGNAL);
}


/*
 * Writes a framed send on from sendPos. Unmasked on a plain socket, head
 * and body go out in one gather write from where they lie. Otherwise the
 * bytes are made ready a chunk at a time in the stage (small enough to
 * stay in cache, where a whole masked copy of the frame would not), and
 * what the kernel does not take waits there for the next write.
 */
static int
AsyncTCPSocketWriteFramed(AsyncTCPSocket *s, const SendBufList *e)
{
   const uint8_t *body = (const uint8_t *)e->buf;
   int bodyLen = e->len - e->headLen;

   if (!e->masked && !SSL_IsEncrypted(s->sslSock)) {
      struct iovec iov[2];
      int count = 0;
      int at = s->sendPos;

      // sendPos counts across head and body. With a 4-byte head and 100 body bytes, position 2
      // gives two pieces, 2 and 100 bytes, and position 54 gives one, the last 50 bytes of the
      // body.
      if (at < e->headLen) {
         iov[count].iov_base = (void *)(e->head + at);
         iov[count].iov_len = (size_t)(e->headLen - at);
         count++;
         at = 0;
      } else {
         at -= e->headLen;
      }
      if (at < bodyLen) {
         iov[count].iov_base = (void *)(body + at);
         iov[count].iov_len = (size_t)(bodyLen - at);
         count++;
      }
      struct msghdr msg = {};
      msg.msg_iov = iov;
      msg.msg_iovlen = (size_t)count;
      ssize_t n = sendmsg(s->fd, &msg, MSG_NOSIGNAL);
      // An attached descriptor need not be a socket. A pipe, for example, refuses sendmsg with
      // ENOTSOCK and is written with writev.
      if (n < 0 && errno == ENOTSOCK) {
         n = writev(s->fd, iov, count);
      }
      return (int)n;
   }

   // Refill only when the last chunk is completely gone. After a partial or blocked write the
   // leftover bytes go out first, the very bytes that were offered before.
   if (s->stagePos == s->stageFill) {
      int from = s->sendPos;
      int fill = e->len - from < ASOCK_FRAME_CHUNK ? e->len - from : ASOCK_FRAME_CHUNK;
      int k = 0;

      if (s->stage == nullptr) {
         s->stage = (uint8_t *)Util_SafeMalloc(ASOCK_FRAME_CHUNK);
      }
      if (from < e->headLen) {
         // Head bytes that fall into this chunk, at most the whole chunk. They are copied
         // unmasked, as only the body is XORed with the key.
         k = e->headLen - from < fill ? e->headLen - from : fill;
         memcpy(s->stage, e->head + from, (size_t)k);
      }
      if (k < fill) {
         // Position in the body of the first body byte in this chunk. The mask repeats every four
         // bytes counted from the start of the body, so the key index has to follow it: chunk
         // start 10 with a 4-byte head gives b = 6 and key byte 2.
         int b = from + k - e->headLen;
         if (e->masked) {
            WebSocketMask(s->stage + k, body + b, (uint64_t)(fill - k), e->key, b & 3);
         } else {
            memcpy(s->stage + k, body + b, (size_t)(fill - k));
         }
      }
      s->stagePos = 0;
      s->stageFill = fill;
   }
   int n = SSL_Write(s->sslSock, (const char *)s->stage + s->stagePos,
                     s->stageFill - s->stagePos);
   // The caller adds the same n to sendPos, which keeps the two in step: when the whole send is
   // through, the stage is empty as well.
   if (n > 0) {
      s->stagePos += n;
   }
   return n;
}


// Writes queued entries in order until the queue is empty, the kernel buffer is full, an error
// occurs or the socket leaves the connected state. A full buffer counts as success, and the caller
// waits for the socket to become writable. Shared by poll events, flushing and blocking writes.
static int
AsyncTCPSocketWriteBuffers(AsyncTCPSocket *s)
{
   AsyncSocket *asock = BASE(s);
   int result = ASOCKERR_SUCCESS;

   if (s->sendBufList == nullptr) {
      return ASOCKERR_SUCCESS;
   }
   if (asock->state != AsyncSocketConnected) {
      Log_Warning("SOCKET %d (%d) write buffers on a disconnected or rdonly socket!\n",
                  asock->id, s->fd);
      return ASOCKERR_GENERIC;
   }

   AsyncSocket_AddRef(asock);
   // The state is tested again on each round, as a send callback may close the write side or
   // cancel the callbacks.
   while (s->sendBufList != nullptr && asock->state == AsyncSocketConnected) {
      SendBufList *head = s->sendBufList;
      int n;
      int entryLen;

      if (head->head != nullptr) {
         n = AsyncTCPSocketWriteFramed(s, head);
         entryLen = head->len;
      } else if (head->passFd == -1) {
         n = SSL_Write(s->sslSock, (const char *)head->buf + s->sendPos,
                       head->len - s->sendPos);
         entryLen = head->len;
      } else {
         n = AsyncTCPSocketSendFd(s, head->passFd);
         // A descriptor entry carries the length of its data for the callback, but only one byte
         // goes over the wire for it.
         entryLen = 1;
      }

      if (n == 0) {
         Log_Info("SOCKET %d (%d) socket write() should never return 0.\n",
                  asock->id, s->fd);
         NOT_REACHED();
      }
      if (n < 0) {
         int err = errno;
         if (err == EAGAIN || err == EWOULDBLOCK) {
            s->sendBufFull = true;
            break;
         }
         s->genericErrno = err;
         Log_Info("SOCKET %d (%d) send error %d: %s\n", asock->id, s->fd, err,
                  strerror(err));
         // A peer that went away is told apart from other failures, so that the owner sees a
         // disconnect whether reading or writing noticed it.
         result = (err == EPIPE || err == ECONNRESET) ? ASOCKERR_REMOTE_DISCONNECT
                                                      : ASOCKERR_GENERIC;
         break;
      }

      s->sendBufFull = false;
      s->sendPos += n;
      // The entry is unlinked, its fields are copied and it is freed before the callback runs. The
      // callback may queue more, cancel or close, and so must find a consistent queue.
      if (s->sendPos >= entryLen) {
         AsyncSocketSendFn fn = head->sendFn;
         void *buf = head->buf;
         int len = head->len;
         void *cd = head->clientData;

         s->sendBufList = head->next;
         if (s->sendBufList == nullptr) {
            s->sendBufTail = &s->sendBufList;
         }
         s->sendPos = 0;
         free(head);
         if (fn != nullptr) {
            fn(buf, len, asock, cd);
         }
         // The owner closed the socket and knows it, so ASOCKERR_CLOSED stops the loop and
         // AsyncTCPSocketSendWork does not report it as an error.
         if (asock->state == AsyncSocketClosed) {
            Log_Info("SOCKET %d (%d) owner closed connection in send callback\n",
                     asock->id, s->fd);
            result = ASOCKERR_CLOSED;
            break;
         }
      }
   }
   AsyncSocket_Release(asock);
   return result;
}


// One round of writing for a poll event or a low-latency send. Errors go to the error handler;
// leftover entries get a new registration.
static void
AsyncTCPSocketSendWork(AsyncTCPSocket *s)
{
   int ret;

   AsyncSocket_AddRef(BASE(s));
   s->sendCb = false;
   ret = AsyncTCPSocketWriteBuffers(s);
   if (ret != ASOCKERR_SUCCESS && ret != ASOCKERR_CLOSED) {
      // A send callback may have queued an entry and registered already, which sendCb shows. A
      // second registration is not wanted then.
      AsyncSocketHandleError(BASE(s), ret);
   } else if (s->sendBufList != nullptr && !s->sendCb &&
              s->base.state == AsyncSocketConnected) {
      // If this failed, the queued data would wait forever with nobody to tell, so the program
      // stops instead.
      VERIFY(AsyncTCPSocketRegisterCb(s, ASOCK_SEND_FLAGS, s->internalSendFn,
                                      false) == 0);
      s->sendCb = true;
   }
   AsyncSocket_Release(BASE(s));
}


static void
AsyncTCPSocketSendCallback(void *clientData)
{
   AsyncTCPSocketSendWork(TCPSOCK(clientData));
}


static void
AsyncTCPSocketIPollSendCallback(void *clientData)
{
   AsyncTCPSocket *s = TCPSOCK(clientData);
   // Tells a real poll event from a direct call by AsyncTCPSocketQueueSend. Only the event has
   // references of a registration to drop.
   bool fromPoll = s->inLowLatencySendCb == 0;

   AsyncTCPSocketLockRaw(s);
   AsyncSocket_AddRef(BASE(s));
   s->inIVmdbCallback |= 2;
   // sendCb false in an event means the send was cancelled while the callback was waiting for the
   // lock. In a direct call it is false as well, but there the write is wanted.
   if (s->sendCb || !fromPoll) {
      AsyncTCPSocketSendWork(s);
   } else {
      Log_Info("SOCKET %d (%d) cancelled send callback fired\n", s->base.id,
               s->fd);
   }
   s->inIVmdbCallback &= ~2;
   AsyncTCPSocketUnlockRaw(s);
   if (fromPoll) {
      AsyncTCPSocketIPollRefs(s, false);
   }
   AsyncSocket_Release(BASE(s));
}


static int
AsyncTCPSocketIsSendBufferFull(AsyncSocket *asock)
{
   return TCPSOCK(asock)->sendBufFull ? 1 : 0;
}


// Empties the queue and gives every buffer back to its owner. Each sendFn gets the number of bytes
// that went out: with 40 of 100 written the first hears 40 and those behind it hear 0. Callers
// take the socket out of the connected state first, so a sendFn that tries to send again is
// refused and the loop ends.
static void
AsyncTCPSocketCancelSends(AsyncTCPSocket *s)
{
   if (s->sendCb) {
      AsyncTCPSocketUnregisterCb(s, ASOCK_SEND_FLAGS, s->internalSendFn, false);
      s->sendCb = false;
   }
   while (s->sendBufList != nullptr) {
      SendBufList *head = s->sendBufList;
      int sent = s->sendPos;

      s->sendBufList = head->next;
      if (s->sendBufList == nullptr) {
         s->sendBufTail = &s->sendBufList;
      }
      s->sendPos = 0;
      if (head->sendFn != nullptr) {
         head->sendFn(head->buf, sent, BASE(s), head->clientData);
      }
      free(head);
   }
}


/*
 * ---------------------------------------------------------------------
 * Blocking waits.
 * ---------------------------------------------------------------------
 */

static int
AsyncTCPSocketPollWork(AsyncTCPSocket **socks, int num, bool read,
                       int timeoutMS, AsyncTCPSocket *parent,
                       AsyncTCPSocket **outReady)
{
   static const char fn[] = "AsyncTCPSocketPollWork";
   // Names the socket in the log lines. Without a parent that is the first entry, so num has to be
   // at least 1.
   AsyncTCPSocket *log = parent != nullptr ? parent : socks[0];
   struct pollfd pfds[16];
   // Up to 16 sockets fit on the stack; a larger set gets a heap array that is freed at the end.
   struct pollfd *p = num <= 16 ? pfds
                                : (struct pollfd *)Util_SafeCalloc(num, sizeof *p);
   int ret;

   *outReady = nullptr;
   // Data that TLS has already decrypted no longer shows on the descriptor, and poll could wait
   // although there is something to read.
   if (read) {
      for (int i = 0; i < num; i++) {
         /* A listener pair has no TLS socket of its own. */
         if (socks[i]->sslSock != nullptr && SSL_Pending(socks[i]->sslSock) > 0) {
            *outReady = socks[i];
            ret = ASOCKERR_SUCCESS;
            goto out;
         }
      }
   }
   for (;;) {
      int n;

      memset(p, 0, sizeof *p * num);
      for (int i = 0; i < num; i++) {
         // Filled in again on each round, because the lock was dropped during the last wait and
         // the descriptors may have changed.
         p[i].fd = socks[i]->fd;
         p[i].events = read ? POLLIN : POLLOUT;
      }
      // The locks are released while waiting so that other threads can use the sockets. One parent
      // lock is enough for a single socket or a pair; unrelated sockets each have their own,
      // released in reverse order and taken again in the original one.
      if (parent != nullptr) {
         AsyncTCPSocketUnlockRaw(parent);
      } else {
         for (int i = num - 1; i >= 0; i--) {
            AsyncTCPSocketUnlockRaw(socks[i]);
         }
      }
      n = poll(p, num, timeoutMS);
      // Saved before the locks are taken again, since that may change errno.
      int err = errno;
      if (parent != nullptr) {
         AsyncTCPSocketLockRaw(parent);
      } else {
         for (int i = 0; i < num; i++) {
            AsyncTCPSocketLockRaw(socks[i]);
         }
      }

      if (n == 0) {
         Log_Info("SOCKET %d (%d) %s: Timeout waiting for a ready socket.\n",
                  log->base.id, log->fd, fn);
         ret = ASOCKERR_TIMEOUT;
         goto out;
      }
      if (n < 0) {
         if (err == EINTR) {
            Log_Info("SOCKET %d (%d) %s: Socket interrupted by a signal.\n",
                     log->base.id, log->fd, fn);
            continue;
         }
         for (int i = 0; i < num; i++) {
            socks[i]->genericErrno = err;
         }
         Log_Info("SOCKET %d (%d) %s: Failed with error %d: %s\n", log->base.id,
                  log->fd, fn, err, strerror(err));
         ret = ASOCKERR_GENERIC;
         goto out;
      }

      bool bad = false;
      // One broken descriptor fails the whole wait, even when another one is ready.
      for (int i = 0; i < num; i++) {
         if (p[i].revents & (POLLERR | POLLNVAL)) {
            bad = true;
         }
      }
      if (bad) {
         for (int i = 0; i < num; i++) {
            int sockErr = 0;
            socklen_t len = sizeof sockErr;

            // Fetches the pending error of each socket, which poll itself does not give, and
            // stores it for the owner to query.
            if (getsockopt(socks[i]->fd, SOL_SOCKET, SO_ERROR, &sockErr, &len) != 0) {
               int e = errno;
               socks[i]->genericErrno = e;
               Log_Info("SOCKET %d (%d) %s: Last socket error %d: %s\n",
                        socks[i]->base.id, socks[i]->fd, fn, e, strerror(e));
            } else if (sockErr != 0) {
               socks[i]->genericErrno = sockErr;
               Log_Info("SOCKET %d (%d) %s: Socket error lookup returned %d: %s\n",
                        socks[i]->base.id, socks[i]->fd, fn, sockErr,
                        strerror(sockErr));
            }
         }
         ret = ASOCKERR_GENERIC;
         goto out;
      }
      for (int i = 0; i < num; i++) {
         // A hang-up counts as ready, so that the read or write that follows can report it
         // properly. If several sockets are ready, the first in the array wins.
         if (p[i].revents & (read ? (POLLIN | POLLHUP) : (POLLOUT | POLLHUP))) {
            *outReady = socks[i];
            ret = ASOCKERR_SUCCESS;
            goto out;
         }
      }
      Log_Warning("SOCKET %d (%d) %s: Failed to return a ready socket.\n",
                  log->base.id, log->fd, fn);
      ret = ASOCKERR_GENERIC;
      goto out;
   }

out:
   if (p != pfds) {
      free(p);
   }
   return ret;
}


// Waits for one socket to become readable or writable. A pair waits on its listeners, and
// *outReady is then the listener that has a client, not the pair. The lock is free during the
// wait, so callers must expect the socket to have changed when this returns.
static int
AsyncTCPSocketPoll(AsyncTCPSocket *s, bool read, int timeoutMS,
                   AsyncTCPSocket **outReady)
{
   if (s->fd == -1) {
      AsyncTCPSocket *socks[2];
      int num = 0;

      if (s->listenAsock6 != nullptr && s->listenAsock6->fd != -1) {
         socks[num++] = s->listenAsock6;
      }
      if (s->listenAsock4 != nullptr && s->listenAsock4->fd != -1) {
         socks[num++] = s->listenAsock4;
      }
      if (num == 0) {
         Log_Warning("SOCKET %d (%d) %s: Failed to find listener socket.\n",
                     s->base.id, s->fd, "AsyncTCPSocketPoll");
         return ASOCKERR_GENERIC;
      }
      return AsyncTCPSocketPollWork(socks, num, read, timeoutMS, s, outReady);
   }
   return AsyncTCPSocketPollWork(&s, 1, read, timeoutMS, s, outReady);
}


// What is left for the next wait. A negative timeout gives -1, which poll takes as no limit. With
// a deadline of 5000 a time of 4800 gives 200, and 5100 gives 0, a mere look without waiting.
static int
AsyncTCPSocketRemainingMs(uint64_t deadlineMs, int timeoutMS)
{
   if (timeoutMS < 0) {
      return -1;
   }
   uint64_t now = AsyncTCPSocketNowMs();
   return now >= deadlineMs ? 0 : (int)(deadlineMs - now);
}


// Blocking read or write on the calling thread. It tries the operation first and waits only on
// EAGAIN, so data already there is returned even with a timeout of 0. Bytes go straight between
// buf and the socket; the receive buffer and the send queue play no part.
static int
AsyncTCPSocketBlockingWork(AsyncSocket *asock, bool read, bool partial,
                           void *buf, int len, int *completed, int timeoutMS)
{
   AsyncTCPSocket *s = TCPSOCK(asock);
   uint64_t deadline = AsyncTCPSocketNowMs() + (timeoutMS > 0 ? timeoutMS : 0);

   if (buf == nullptr || len <= 0) {
      Log_Warning("SOCKET Recv called with invalid arguments!\n");
      return ASOCKERR_INVAL;
   }
   // Reading is still possible after the write side was closed, writing is not.
   if ((read && asock->state != AsyncSocketConnected &&
        asock->state != AsyncSocketConnectedRdOnly) ||
       (!read && asock->state != AsyncSocketConnected)) {
      Log_Warning("SOCKET %d (%d) recv called but state is not connected!\n",
                  asock->id, s->fd);
      return ASOCKERR_NOTCONNECTED;
   }
   if (completed != nullptr) {
      *completed = 0;
   }

   int done = 0;
   for (;;) {
      int n = read ? SSL_Read(s->sslSock, (char *)buf + done, len - done)
                   : SSL_Write(s->sslSock, (const char *)buf + done, len - done);
      if (n > 0) {
         done += n;
         // Updated after every piece, so a caller that gets a timeout or an error still learns how
         // much went through.
         if (completed != nullptr) {
            *completed = done;
         }
         if (done == len || (read && partial)) {
            return ASOCKERR_SUCCESS;
         }
         continue;
      }
      if (n == 0) {
         Log_Info("SOCKET %d (%d) blocking %s detected peer closed connection\n",
                  asock->id, s->fd, read ? "recv" : "send");
         return ASOCKERR_REMOTE_DISCONNECT;
      }
      int err = errno;
      if (err == EAGAIN || err == EWOULDBLOCK) {
         if (timeoutMS >= 0 && AsyncTCPSocketNowMs() >= deadline) {
            return ASOCKERR_TIMEOUT;
         }
         AsyncTCPSocket *ready;
         int ret = AsyncTCPSocketPoll(s, read,
                                      AsyncTCPSocketRemainingMs(deadline, timeoutMS),
                                      &ready);
         if (ret != ASOCKERR_SUCCESS) {
            return ret;
         }
         continue;
      }
      s->genericErrno = err;
      Log_Info("SOCKET %d (%d) blocking %s error %d: %s\n", asock->id, s->fd,
               read ? "recv" : "send", err, strerror(err));
      return ASOCKERR_GENERIC;
   }
}


static int
AsyncTCPSocketRecvBlocking(AsyncSocket *asock, void *buf, int len, int *received,
                           int timeoutMS)
{
   return AsyncTCPSocketBlockingWork(asock, true, false, buf, len, received,
                                     timeoutMS);
}


static int
AsyncTCPSocketRecvPartialBlocking(AsyncSocket *asock, void *buf, int len,
                                  int *received, int timeoutMS)
{
   return AsyncTCPSocketBlockingWork(asock, true, true, buf, len, received,
                                     timeoutMS);
}


static int
AsyncTCPSocketSendBlocking(AsyncSocket *asock, void *buf, int len, int *sent,
                           int timeoutMS)
{
   return AsyncTCPSocketBlockingWork(asock, false, false, buf, len, sent,
                                     timeoutMS);
}


// Writes out everything queued, waiting up to timeoutMS, or without limit when it is negative.
// Send callbacks run from here. A write registration stays in place: if it fires on the emptied
// queue, AsyncTCPSocketWriteBuffers finds nothing to do.
static int
AsyncTCPSocketFlush(AsyncSocket *asock, int timeoutMS)
{
   AsyncTCPSocket *s = TCPSOCK(asock);
   uint64_t deadline = AsyncTCPSocketNowMs() + (timeoutMS > 0 ? timeoutMS : 0);

   if (asock == nullptr) {
      Log_Warning("SOCKET Flush called with invalid arguments!\n");
      return ASOCKERR_INVAL;
   }
   if (asock->state != AsyncSocketConnected) {
      Log_Warning("SOCKET %d (%d) flush called but state is rdonly or disconnected!\n",
                  asock->id, s->fd);
      return ASOCKERR_INVAL;
   }
   // The send callbacks may close the socket, and the loop condition reads it again after they
   // return.
   AsyncSocket_AddRef(asock);
   int ret = ASOCKERR_SUCCESS;
   while (s->sendBufList != nullptr) {
      AsyncTCPSocket *ready;

      ret = AsyncTCPSocketPoll(s, false,
                               AsyncTCPSocketRemainingMs(deadline, timeoutMS),
                               &ready);
      if (ret != ASOCKERR_SUCCESS) {
         Log_Info("SOCKET %d (%d) flush failed\n", asock->id, s->fd);
         break;
      }
      ret = AsyncTCPSocketWriteBuffers(s);
      if (ret != ASOCKERR_SUCCESS) {
         break;
      }
      // Some data went out but the time is used up. Without this check a slow peer that takes a
      // little each time could keep the loop going past the deadline.
      if (timeoutMS >= 0 && s->sendBufList != nullptr &&
          AsyncTCPSocketNowMs() >= deadline) {
         Log_Info("SOCKET %d (%d) flush timed out\n", asock->id, s->fd);
         ret = ASOCKERR_TIMEOUT;
         break;
      }
   }
   AsyncSocket_Release(asock);
   return ret;
}


// Does by hand what one poll event would do: waits, then writes queued sends or reads into the
// current receive buffer, with the usual callbacks. Meant for an owner who needs progress without
// returning to the poll loop.
static int
AsyncTCPSocketDoOneMsg(AsyncSocket *asock, bool read, int timeoutMS)
{
   AsyncTCPSocket *s = TCPSOCK(asock);
   AsyncTCPSocket *ready;
   int ret;

   if (!read) {
      AsyncSocket_AddRef(asock);
      ret = AsyncTCPSocketPoll(s, false, timeoutMS, &ready);
      if (ret != ASOCKERR_SUCCESS) {
         Log_Info("SOCKET %d (%d) %s: failed to poll on the socket during write.\n",
                  asock->id, s->fd, "AsyncTCPSocketDoOneMsg");
      } else {
         ret = AsyncTCPSocketWriteBuffers(s);
      }
      AsyncSocket_Release(asock);
      return ret;
   }

   // The lock is recursive, so this can also be the receive callback calling back in on the same
   // thread. A nested read would disturb the loop that is using the buffer.
   if (s->inRecvLoop) {
      Log_Info("SOCKET %d (%d) busy: another thread in recv loop\n", asock->id,
               s->fd);
      return ASOCKERR_BUSY;
   }

   AsyncSocket_AddRef(asock);
   // The poll loop must not read the same bytes while the lock is released for the wait, so its
   // registration is taken away first.
   AsyncTCPSocketUnregisterRecvCb(s);
   s->inBlockingRecv++;
   s->recvCb = true;    /* marked registered while we read by hand */
   ret = AsyncTCPSocketPoll(s, true, timeoutMS, &ready);
   if (ret == ASOCKERR_SUCCESS) {
      ret = AsyncTCPSocketFillRecvBuf(s);
   } else if (ret != ASOCKERR_TIMEOUT) {
      Log_Info("SOCKET %d (%d) %s: failed to poll on the socket during read.\n",
               asock->id, s->fd, "AsyncTCPSocketDoOneMsg");
   }
   s->inBlockingRecv--;
   // Clears the hand-set mark, after which AsyncTCPSocketRegisterRecvCb registers for real again,
   // provided the owner still has a receive pending. A timeout restores it too; other errors do
   // not.
   s->recvCb = false;
   if (asock->state != AsyncSocketClosed && asock->recvFn != nullptr &&
       (ret == ASOCKERR_SUCCESS || ret == ASOCKERR_TIMEOUT)) {
      Log_Info("SOCKET reregister recvCb after DoOneMsg (ref %d)\n",
               asock->refCount);
      int r = AsyncTCPSocketRegisterRecvCb(s);
      // The owner would never hear of more data, so the receive is cancelled and the failure
      // replaces the result.
      if (r != ASOCKERR_SUCCESS) {
         AsyncSocketCancelRecvBuf(asock);
         ret = r;
      }
   }
   AsyncSocket_Release(asock);
   return ret;
}


// Keeps reading for the pending receive until the owner stops receiving, the peer closes or the
// time runs out. A closed peer counts as success, because then everything has been read. Callbacks
// run from here. It can be called with or without the socket lock held.
int
AsyncSocket_TCPDrainRecv(AsyncSocket *asock, int timeoutMS)
{
   if (asock == nullptr || asock->vt != &asyncTCPSocketVTable) {
      return ASOCKERR_INVAL;
   }

   AsyncTCPSocket *s = TCPSOCK(asock);
   // True when this call has to take the lock itself. Otherwise the caller has it, and only a
   // reference is added.
   bool locked = !(AsyncSocket_IsLocked(asock) && Poll_IsLockingEnabled());
   uint64_t deadline = AsyncTCPSocketNowMs() + (timeoutMS > 0 ? timeoutMS : 0);
   int ret = ASOCKERR_SUCCESS;
   bool read = false;
   bool first = true;
   bool reRegistered = false;

   if (locked) {
      AsyncSocket_Lock(asock);
   } else {
      AsyncSocket_AddRef(asock);
   }
   for (int pass = 1;; pass++) {
      if (s->inRecvLoop) {
         Log_Info("SOCKET %d (%d) busy: another thread in recv loop\n",
                  asock->id, s->fd);
         // The wait grows slowly with the number of passes: pass 1 sleeps 100 microseconds, passes
         // 2 to 7 sleep 200, and 8 to 31 sleep 400. The lock is released meanwhile so that the
         // loop holding things up can finish.
         int shift = (31 - __builtin_clz((unsigned)pass) + 1) / 2;
         long us = 100L << shift;
         if (timeoutMS >= 0 && us > timeoutMS) {
            us = timeoutMS;
         }
         AsyncTCPSocketUnlockRaw(s);
         Util_Usleep(us);
         AsyncTCPSocketLockRaw(s);
         ret = ASOCKERR_BUSY;
      } else {
         // Done once, when the receive loop is first found free. From then on recvCb is only a
         // mark, and first tells the cleanup below whether it has to be undone.
         if (first) {
            AsyncTCPSocketUnregisterRecvCb(s);
            s->recvCb = true;
            first = false;
         }
         s->inBlockingRecv++;
         AsyncTCPSocket *ready;
         ret = AsyncTCPSocketPoll(s, true, 0, &ready);
         // The state is tested again because the lock was free during the poll and the socket may
         // have been closed.
         if (ret == ASOCKERR_SUCCESS &&
             (asock->state == AsyncSocketConnected ||
              asock->state == AsyncSocketConnectedRdOnly)) {
            ret = AsyncTCPSocketFillRecvBuf(s);
            read = true;
         }
         s->inBlockingRecv--;
         if (ret == ASOCKERR_REMOTE_DISCONNECT) {
            AsyncSocketCancelRecvBuf(asock);
            ret = ASOCKERR_SUCCESS;
            break;
         }
         if (ret != ASOCKERR_SUCCESS && ret != ASOCKERR_TIMEOUT) {
            Log_Info("SOCKET %d (%d) %s: failed to poll on the socket during read.\n",
                     asock->id, s->fd, "AsyncSocket_TCPDrainRecv");
            break;
         }
         // The owner has closed the socket or has no receive pending any more, so there is nothing
         // left to read for.
         if (asock->state == AsyncSocketClosed || asock->recvFn == nullptr) {
            ret = ASOCKERR_SUCCESS;
            break;
         }
      }
      if (timeoutMS >= 0 && AsyncTCPSocketNowMs() >= deadline) {
         ret = ASOCKERR_TIMEOUT;
         if (read && asock->state != AsyncSocketClosed) {
            // Time is up while the owner still has a receive pending. A real registration replaces
            // the mark, and the poll loop goes on where this call stopped.
            s->recvCb = false;
            Log_Info("SOCKET reregister recvCb after DrainRecv (ref %d)\n",
                     asock->refCount);
            reRegistered = AsyncTCPSocketRegisterRecvCb(s) == ASOCKERR_SUCCESS;
         }
         break;
      }
   }
   if (!first && !reRegistered && asock->state != AsyncSocketClosed) {
      /* Marked registered by hand only: nothing is registered with Poll. */
      s->recvCb = false;
      AsyncSocketCancelRecvBuf(asock);
   }
   if (locked) {
      AsyncSocket_Unlock(asock);
   } else {
      AsyncSocket_Release(asock);
   }
   return ret;
}


// Waits until one of several sockets can be read and gives its index. The array is cast as a
// whole, so every entry must be a TCP socket. They share no parent, so each one's lock is released
// for the wait and taken again. *outIdx is written only on success.
static int
AsyncTCPSocketWaitForReadMultiple(AsyncSocket **asocks, int numSock,
                                  int timeoutMS, int *outIdx)
{
   AsyncTCPSocket **socks = (AsyncTCPSocket **)asocks;
   AsyncTCPSocket *ready = nullptr;
   int ret = AsyncTCPSocketPollWork(socks, numSock, true, timeoutMS, nullptr,
                                    &ready);

   if (ret == ASOCKERR_SUCCESS && ready != nullptr) {
      for (int i = 0; i < numSock; i++) {
         if (socks[i] == ready) {
            *outIdx = i;
            break;
         }
      }
   }
   return ret;
}


/*
 * ---------------------------------------------------------------------
 * Cancelling and closing.
 * ---------------------------------------------------------------------
 */

static int
AsyncTCPSocketCancelRecv(AsyncSocket *asock, int *partialRecvd, void **recvBuf,
                         void **recvFn, bool cancelOnSend)
{
   AsyncTCPSocket *s = TCPSOCK(asock);

   if (asock->state != AsyncSocketConnected &&
       asock->state != AsyncSocketConnectedRdOnly) {
      Log_Warning("SOCKET Failed to cancel request on disconnected socket!\n");
      return ASOCKERR_INVAL;
   }
   // A blocking read waiting without the lock still counts on the buffer. From inside its callback
   // the cancel is allowed, as the loop checks the buffer again afterwards.
   if (s->inBlockingRecv > 0 && !s->inRecvLoop) {
      Log_Warning("SOCKET Cannot cancel request while a blocking recv is pending.\n");
      return ASOCKERR_INVAL;
   }
   // Unless cancelOnSend is set, a socket with queued sends is left alone. The sends themselves
   // are not cancelled either way.
   if (!cancelOnSend && (s->sendBufList != nullptr || s->sendCb)) {
      Log_Warning("SOCKET Can't cancel request as socket has send operation pending.\n");
      return ASOCKERR_INVAL;
   }
   AsyncTCPSocketUnregisterRecvCb(s);
   // The position, buffer and callback are read out before the cancel drops them, so the caller
   // can pick up a partly filled buffer.
   if (partialRecvd != nullptr) {
      *partialRecvd = asock->recvPos;
   }
   if (recvBuf != nullptr) {
      *recvBuf = asock->recvBuf;
   }
   if (recvFn != nullptr) {
      *recvFn = (void *)asock->recvFn;
   }
   AsyncSocketCancelRecvBuf(asock);
   if (s->passFd != -1) {
      close(s->passFd);
      s->passFd = -1;
   }
   s->passFdExpected = false;
   return ASOCKERR_SUCCESS;
}


// Stops all receiving and sending but leaves the descriptor open until close. The state changes
// first: sends that a cancelled sendFn tries to start are then refused. Each queued send still
// gets its callback, with the bytes written so far.
static int
AsyncTCPSocketCancelCallbacks(AsyncSocket *asock)
{
   AsyncTCPSocket *s = TCPSOCK(asock);

   if (asock->state == AsyncSocketConnected ||
       asock->state == AsyncSocketConnectedRdOnly) {
      asock->state = AsyncSocketCBCancelled;
   }
   AsyncTCPSocketUnregisterRecvCb(s);
   AsyncSocketCancelRecvBuf(asock);
   AsyncTCPSocketCancelSends(s);
   return ASOCKERR_SUCCESS;
}


// Shuts the sending direction down while receiving goes on. Refused under TLS. What is still
// queued after the optional flush is cancelled, with callbacks, before the peer is told that no
// more will come.
static int
AsyncTCPSocketCloseWrite(AsyncSocket *asock)
{
   AsyncTCPSocket *s = TCPSOCK(asock);

   if (asock->state != AsyncSocketConnected || SSL_IsEncrypted(s->sslSock)) {
      return ASOCKERR_INVAL;
   }
   // Skipped after an error, when waiting for the peer would be pointless. A failed flush does not
   // stop the shutdown.
   if (s->flushEnabledMaxWaitMsec != 0 && !asock->errorSeen) {
      int ret = AsyncTCPSocketFlush(asock, s->flushEnabledMaxWaitMsec);
      if (ret != ASOCKERR_SUCCESS) {
         Log_Info("SOCKET %d (%d) AsyncTCPSocket_Flush failed: %s. (ignored).\n",
                  asock->id, s->fd, AsyncSocket_ErrorText(ret));
      }
   }
   // Set before the cancel so that a sendFn cannot queue new data, which would then never be sent.
   asock->state = AsyncSocketConnectedRdOnly;
   AsyncTCPSocketCancelSends(s);
   if (shutdown(s->fd, SHUT_WR) != 0) {
      int err = errno;
      s->genericErrno = err;
      Log_Info("SOCKET %d (%d) shutdown error %d: %s\n", asock->id, s->fd, err,
               strerror(err));
      return ASOCKERR_GENERIC;
   }
   return ASOCKERR_SUCCESS;
}


// Ends the socket: flushes if that was asked for, removes whatever registrations its state can
// have, cancels transfers with their callbacks and closes the descriptor. The registrations go
// first, as they name a descriptor that the kernel may reuse right after the close. A second call
// gives ASOCKERR_CLOSED.
static int
AsyncTCPSocketClose(AsyncSocket *asock)
{
   AsyncTCPSocket *s = TCPSOCK(asock);

   if (asock->state == AsyncSocketClosed) {
      Log_Warning("%s() called on already closed asock!\n", "AsyncTCPSocketClose");
      return ASOCKERR_CLOSED;
   }
   // A pair has no descriptor, TLS socket or registration of its own. Closing its two listeners is
   // all the work there is.
   if (s->listenAsock4 != nullptr || s->listenAsock6 != nullptr) {
      if (s->listenAsock4 != nullptr) {
         AsyncSocket_Close(BASE(s->listenAsock4));
      }
      if (s->listenAsock6 != nullptr) {
         AsyncSocket_Close(BASE(s->listenAsock6));
      }
      asock->state = AsyncSocketClosed;
      AsyncSocketTeardown(asock);
      return ASOCKERR_SUCCESS;
   }

   int oldState = asock->state;

   // Happens while the state is still connected, because both the flush and the write loop refuse
   // any other.
   if (s->flushEnabledMaxWaitMsec != 0 && oldState == AsyncSocketConnected &&
       !asock->errorSeen) {
      int ret = AsyncTCPSocketFlush(asock, s->flushEnabledMaxWaitMsec);
      if (ret != ASOCKERR_SUCCESS) {
         Log_Info("SOCKET %d (%d) AsyncTCPSocket_Flush failed: %s. Closing now.\n",
                  asock->id, s->fd, AsyncSocket_ErrorText(ret));
      }
   }
   // Changed before anything is cancelled. Callbacks that run from here on see a closed socket,
   // and poll events still on their way find the state changed.
   asock->state = AsyncSocketClosed;

   switch (oldState) {
   case AsyncSocketListening:
      AsyncTCPSocketUnregisterCb(s, ASOCK_ACCEPT_FLAGS,
                                 AsyncTCPSocketAcceptCallback, false);
      break;
   case AsyncSocketConnecting:
      // The pending connect is either an fd registration or a 0-delay timer. Where the first
      // removal finds nothing, the second one fits.
      if (!AsyncTCPSocketUnregisterCb(s, ASOCK_SEND_FLAGS,
                                      AsyncTCPSocketConnectCallback, false)) {
         AsyncTCPSocketUnregisterCb(s, 0, AsyncTCPSocketConnectCallback, true);
      }
      break;
   case AsyncSocketConnected:
   case AsyncSocketConnectedRdOnly:
      AsyncTCPSocketUnregisterRecvCb(s);
      AsyncSocketCancelRecvBuf(asock);
      AsyncTCPSocketCancelSends(s);
      break;
   default:
      break;
   }

   // A handshake may be waiting in either direction; sslPollFlags is non-zero only while it does.
   // The flags are the same for both callbacks, so trying one and then the other finds the right
   // one.
   if ((s->sslConnectFn != nullptr || s->sslAcceptFn != nullptr) &&
       s->sslPollFlags != 0) {
      if (!AsyncTCPSocketUnregisterCb(s, (PollFlags)s->sslPollFlags,
                                      AsyncTCPSocketSslConnectCallback, false)) {
         AsyncTCPSocketUnregisterCb(s, (PollFlags)s->sslPollFlags,
                                    AsyncTCPSocketSslAcceptCallback, false);
      }
      s->sslPollFlags = 0;
   }

   // Also closes the descriptor, which attaching had marked for that. Clearing the fields marks
   // the socket as having neither for any code that still holds a reference.
   SSL_Shutdown(s->sslSock);
   s->sslSock = nullptr;
   s->fd = -1;
   if (s->passFd != -1) {
      close(s->passFd);
      s->passFd = -1;
   }
   AsyncSocketTeardown(asock);
   return ASOCKERR_SUCCESS;
}


// Waits on the calling thread until a connecting socket is connected or a listener has accepted
// one client. connectFn is called from here, just as from the poll loop. A socket that is already
// connected returns success at once without calling it again.
static int
AsyncTCPSocketWaitForConnection(AsyncSocket *asock, int timeoutMS)
{
   AsyncTCPSocket *s = TCPSOCK(asock);
   int state = asock->state;
   uint64_t deadline = AsyncTCPSocketNowMs() + (timeoutMS > 0 ? timeoutMS : 0);
   int ret;

   if (state == AsyncSocketConnected || state == AsyncSocketConnectedRdOnly) {
      return ASOCKERR_SUCCESS;
   }
   if (state != AsyncSocketListening && state != AsyncSocketConnecting) {
      return ASOCKERR_GENERIC;
   }

   AsyncSocket_AddRef(asock);
   if (state == AsyncSocketConnecting) {
      // The poll loop could otherwise complete the same connect while the lock is free, and
      // connectFn would run twice. The pending registration is either of the two kinds, as in
      // closing.
      if (!AsyncTCPSocketUnregisterCb(s, ASOCK_SEND_FLAGS,
                                      AsyncTCPSocketConnectCallback, false)) {
         AsyncTCPSocketUnregisterCb(s, 0, AsyncTCPSocketConnectCallback, true);
      }
      AsyncTCPSocket *ready;
      ret = AsyncTCPSocketPoll(s, false, timeoutMS, &ready);
      if (ret == ASOCKERR_SUCCESS) {
         ret = AsyncTCPSocketConnectDone(s);
      }
      AsyncSocket_Release(asock);
      return ret;
   }

   AsyncTCPSocket *ls[2] = {s->listenAsock4, s->listenAsock6};
   // A pair has no accept callback of its own, so the registrations of its listeners are the ones
   // to suspend.
   bool pair = s->fd == -1;
   if (pair) {
      for (AsyncTCPSocket *l : ls) {
         if (l != nullptr && l->base.state == AsyncSocketListening) {
            AsyncTCPSocketUnregisterCb(l, ASOCK_ACCEPT_FLAGS,
                                       AsyncTCPSocketAcceptCallback, false);
         }
      }
   } else {
      AsyncTCPSocketUnregisterCb(s, ASOCK_ACCEPT_FLAGS,
                                 AsyncTCPSocketAcceptCallback, false);
   }
   for (;;) {
      AsyncTCPSocket *ready = nullptr;

      ret = AsyncTCPSocketPoll(s, true,
                               AsyncTCPSocketRemainingMs(deadline, timeoutMS),
                               &ready);
      if (ret != ASOCKERR_SUCCESS) {
         break;
      }
      // ready is the listener that has a client, in a pair one of the two. A false result means no
      // connection was handed over, and the wait goes on while time is left.
      if (AsyncTCPSocketAccept(ready)) {
         break;
      }
      Log_Info("SOCKET %d (%d) wait for connection: accept failed\n", asock->id,
               s->fd);
      if (timeoutMS == 0 ||
          (timeoutMS > 0 && AsyncTCPSocketNowMs() >= deadline)) {
         ret = ASOCKERR_TIMEOUT;
         break;
      }
   }
   // Puts the accept callbacks back on success and on failure alike, but only for listeners that
   // are still open: connectFn may have closed them.
   if (pair) {
      for (AsyncTCPSocket *l : ls) {
         if (l != nullptr && l->base.state == AsyncSocketListening &&
             AsyncTCPSocketRegisterCb(l, ASOCK_ACCEPT_FLAGS,
                                      AsyncTCPSocketAcceptCallback, false) != 0) {
            ret = ASOCKERR_POLL;
         }
      }
   } else if (asock->state == AsyncSocketListening &&
              AsyncTCPSocketRegisterCb(s, ASOCK_ACCEPT_FLAGS,
                                       AsyncTCPSocketAcceptCallback, false) != 0) {
      ret = ASOCKERR_POLL;
   }
   AsyncSocket_Release(asock);
   return ret;
}


// Frees the memory only. The descriptor and the TLS socket went in the close, and the chunk buffer
// is null unless a framed send ever needed it.
static void
AsyncTCPSocketDestroy(AsyncSocket *asock)
{
   free(TCPSOCK(asock)->stage);
   free(TCPSOCK(asock));
}


// Maps the socket operations to this kind. The table's address also identifies the kind: functions
// outside the table compare vt with it before they treat a socket as an AsyncTCPSocket.
const AsyncSocketVTable asyncTCPSocketVTable = {
   .getState = AsyncTCPSocketGetState,
   .setOption = AsyncTCPSocketSetOption,
   .getOption = AsyncTCPSocketGetOption,
   .getGenericErrno = AsyncTCPSocketGetGenericErrno,
   .getFd = AsyncTCPSocketGetFd,
   .getRemoteIPStr = AsyncTCPSocketGetRemoteIPStr,
   .getRemotePort = AsyncTCPSocketGetRemotePort,
   .getINETIPStr = AsyncTCPSocketGetINETIPStr,
   .getPort = AsyncTCPSocketGetPort,
   .setCloseOptions = AsyncTCPSocketSetCloseOptions,
   .connectSSL = AsyncTCPSocketConnectSSL,
   .startSslConnect = AsyncTCPSocketStartSslConnect,
   .acceptSSL = AsyncTCPSocketAcceptSSL,
   .startSslAccept = AsyncTCPSocketStartSslAccept,
   .flush = AsyncTCPSocketFlush,
   .recv = AsyncTCPSocketRecv,
   .recvPassedFd = AsyncTCPSocketRecvPassedFd,
   .getReceivedFd = AsyncTCPSocketGetReceivedFd,
   .send = AsyncTCPSocketSend,
   .isSendBufferFull = AsyncTCPSocketIsSendBufferFull,
   .getNetworkStats = nullptr,          /* no kind keeps statistics */
   .close = AsyncTCPSocketClose,
   .closeWrite = AsyncTCPSocketCloseWrite,
   .cancelRecv = AsyncTCPSocketCancelRecv,
   .cancelCallbacks = AsyncTCPSocketCancelCallbacks,
   .getOtherFamilyLocalAddr = AsyncTCPSocketOtherFamilyAddr,
   .getOtherFamilyRemoteAddr = AsyncTCPSocketOtherFamilyAddr,
   .getWebSocketError = nullptr,
   .getWebSocketURI = nullptr,
   .getWebSocketCookie = nullptr,
   .getWebSocketCloseStatus = nullptr,
   .getWebSocketProtocol = nullptr,
   .setWebSocketCookie = nullptr,
   .setDelayWebSocketUpgradeResponse = nullptr,
   .recvBlocking = AsyncTCPSocketRecvBlocking,
   .recvPartialBlocking = AsyncTCPSocketRecvPartialBlocking,
   .sendBlocking = AsyncTCPSocketSendBlocking,
   .doOneMsg = AsyncTCPSocketDoOneMsg,
   .waitForConnection = AsyncTCPSocketWaitForConnection,
   .waitForReadMultiple = AsyncTCPSocketWaitForReadMultiple,
   .peek = AsyncTCPSocketPeek,
   .destroy = AsyncTCPSocketDestroy,
};
