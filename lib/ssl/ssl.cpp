/*
 * ssl.cpp --
 *
 *    SSLSock: a socket descriptor that reads and writes plainly until a
 *    TLS handshake has run on it. AsyncSocket's TCP kind and the VMDB
 *    transport move every byte through here.
 *
 *    Read results: bytes, 0 for an orderly close (plain EOF or a TLS
 *    close-notify), or -1 with errno: EAGAIN for "would block", EPERM on
 *    a failed socket, otherwise a definite error (the call's own errno,
 *    ECONNRESET for a TLS stream that ended without close-notify, EIO for
 *    a TLS protocol failure). A disconnect therefore never reads as
 *    "would block".
 */
#include "sslInt.h"

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>

#include "log.h"
#include "util.h"
#include "vm_assert.h"


SSLSock
SSL_New(int fd, bool closeOnShutdown)
{
   SSLSock sock = (SSLSock)Util_SafeCalloc(1, sizeof *sock);

   sock->fd = fd;
   sock->closeOnShutdown = closeOnShutdown;
   return sock;
}


void
SSL_SetCloseOnShutdown(SSLSock sock)
{
   sock->closeOnShutdown = true;
}


int
SSL_GetFd(SSLSock sock)
{
   return sock->fd;
}


bool
SSL_IsEncrypted(SSLSock sock)
{
   return sock->encrypted;
}


void
SSL_SetMode(SSLSock sock, long mode)
{
   if (sock->connection != nullptr) {
      SSL_set_mode(sock->connection, mode);
   }
}


int
SSL_Want(SSLSock sock)
{
   return sock->connection != nullptr ? SSL_want(sock->connection)
                                      : SSL_NOTHING;
}


bool
SSL_WantWrite(SSLSock sock)
{
   return SSL_Want(sock) == SSL_WRITING;
}


bool
SSL_WantRead(SSLSock sock)
{
   return SSL_Want(sock) == SSL_READING;
}


void
SSLLogErrors(int level)
{
   unsigned long err;

   while ((err = ERR_get_error()) != 0) {
      char buf[256];

      ERR_error_string_n(err, buf, sizeof buf);
      if (level == 3) {
         Log_Warning("SSL Error: %s\n", buf);
      } else {
         Log_Info("SSL Error: %s\n", buf);
      }
   }
}


int
SSLHandleError(SSL *connection, int result)
{
   int savedErrno = errno;
   int cls = SSL_get_error(connection, result);

   switch (cls) {
   case SSL_ERROR_SSL:
      Log_Warning("SSL: Unknown SSL Error\n");
      SSLLogErrors(5);
      break;
   case SSL_ERROR_WANT_READ:
   case SSL_ERROR_WANT_WRITE:
      savedErrno = EAGAIN;
      break;
   case SSL_ERROR_SYSCALL:
      SSLLogErrors(5);
      if (result != 0) {
         Log_Info("SSL: syscall error %d: %s\n", savedErrno, strerror(savedErrno));
      } else {
         Log_Info("SSL: EOF in violation of protocol\n");
      }
      break;
   default:
      break;
   }
   errno = savedErrno;
   return cls;
}


/*
 * Turns a failed TLS read or write into the result the callers rely on:
 * 0 for close-notify, else -1 with an errno that says what happened.
 */
static int
SSLFailedIo(SSLSock sock, int result)
{
   /* OpenSSL 3 reports a stream cut without close-notify as a protocol error. */
   bool cutShort = ERR_GET_REASON(ERR_peek_last_error()) ==
                   SSL_R_UNEXPECTED_EOF_WHILE_READING;

   sock->lastError = SSLHandleError(sock->connection, result);
   if (cutShort) {
      errno = ECONNRESET;
      return -1;
   }
   switch (sock->lastError) {
   case SSL_ERROR_ZERO_RETURN:
      return 0;
   case SSL_ERROR_WANT_READ:
   case SSL_ERROR_WANT_WRITE:
      errno = EAGAIN;
      break;
   case SSL_ERROR_SYSCALL:
      if (errno == 0 || errno == EAGAIN) {
         errno = ECONNRESET;
      }
      break;
   default:
      errno = EIO;
      break;
   }
   return -1;
}


/*
 * OpenSSL writes to the socket with write(2), which raises SIGPIPE when
 * the peer is gone and would end the program. Around a TLS call that
 * may write, SIGPIPE is blocked for this thread and a SIGPIPE that the
 * call raised is consumed, so the caller sees EPIPE instead.
 */
typedef struct SSLSigpipeGuard {
   sigset_t oldMask;
   bool wasPending;
} SSLSigpipeGuard;

static void
SSLSigpipeBlock(SSLSigpipeGuard *g)
{
   sigset_t pipeSet;
   sigset_t pending;

   sigemptyset(&pipeSet);
   sigaddset(&pipeSet, SIGPIPE);
   sigpending(&pending);
   g->wasPending = sigismember(&pending, SIGPIPE) == 1;
   pthread_sigmask(SIG_BLOCK, &pipeSet, &g->oldMask);
}


static void
SSLSigpipeRestore(SSLSigpipeGuard *g)
{
   int savedErrno = errno;
   sigset_t pending;

   sigpending(&pending);
   if (!g->wasPending && sigismember(&pending, SIGPIPE) == 1) {
      sigset_t pipeSet;
      struct timespec zero = {0, 0};

      sigemptyset(&pipeSet);
      sigaddset(&pipeSet, SIGPIPE);
      while (sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
      }
   }
   pthread_sigmask(SIG_SETMASK, &g->oldMask, nullptr);
   errno = savedErrno;
}


int
SSL_Read(SSLSock sock, char *buf, int num)
{
   if (sock->failed) {
      errno = EPERM;
      return -1;
   }
   if (!sock->encrypted) {
      return (int)read(sock->fd, buf, (size_t)num);
   }
   ERR_clear_error();
   errno = 0;   /* so that a stale errno is never taken for this call's */
   SSLSigpipeGuard guard;
   SSLSigpipeBlock(&guard);   /* a read may answer the peer, too */
   int n = SSL_read(sock->connection, buf, num);
   SSLSigpipeRestore(&guard);
   if (n > 0) {
      sock->lastError = SSL_ERROR_NONE;
      return n;
   }
   return SSLFailedIo(sock, n);
}


int
SSL_Write(SSLSock sock, const char *buf, int num)
{
   if (sock->failed) {
      errno = EPERM;
      return -1;
   }
   if (!sock->encrypted) {
      /* No SIGPIPE for a peer that went away: the caller gets EPIPE. */
      int n = (int)send(sock->fd, buf, (size_t)num, MSG_NOSIGNAL);
      if (n < 0 && errno == ENOTSOCK) {
         n = (int)write(sock->fd, buf, (size_t)num);
      }
      return n;
   }
   ERR_clear_error();
   errno = 0;
   SSLSigpipeGuard guard;
   SSLSigpipeBlock(&guard);
   int n = SSL_write(sock->connection, buf, num);
   SSLSigpipeRestore(&guard);
   if (n > 0) {
      sock->lastError = SSL_ERROR_NONE;
      return n;
   }
   n = SSLFailedIo(sock, n);
   if (n == 0) {
      /* A peer that said close-notify takes no more data. */
      errno = EPIPE;
      n = -1;
   }
   return n;
}


int
SSL_RecvDataAndFd(SSLSock sock, char *buf, int num, int *fd)
{
   *fd = -1;
   if (sock->failed) {
      errno = EPERM;
      return -1;
   }
   if (sock->encrypted) {
      return SSL_Read(sock, buf, num);
   }

   struct iovec iov;
   struct msghdr msg;
   union {
      struct cmsghdr align;
      char buf[CMSG_SPACE(sizeof(int))];
   } control;

   iov.iov_base = buf;
   iov.iov_len = (size_t)num;
   memset(&msg, 0, sizeof msg);
   msg.msg_iov = &iov;
   msg.msg_iovlen = 1;
   msg.msg_control = control.buf;
   msg.msg_controllen = sizeof control.buf;

   int n = (int)recvmsg(sock->fd, &msg, MSG_CMSG_CLOEXEC);
   if (n < 0) {
      return n;
   }
   for (struct cmsghdr *c = CMSG_FIRSTHDR(&msg); c != nullptr;
        c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS &&
          c->cmsg_len >= CMSG_LEN(sizeof(int))) {
         memcpy(fd, CMSG_DATA(c), sizeof(int));
      }
   }
   return n;
}


int
SSL_Pending(SSLSock sock)
{
   if (!sock->encrypted || sock->connection == nullptr) {
      return 0;
   }
   return SSL_pending(sock->connection);
}


int
SSL_Shutdown(SSLSock sock)
{
   int ret = 0;

   if (sock == nullptr) {
      return 0;
   }
   if (sock->encrypted && sock->connection != nullptr) {
      ERR_clear_error();
      SSLSigpipeGuard guard;
      SSLSigpipeBlock(&guard);
      (void)SSL_shutdown(sock->connection);
      SSLSigpipeRestore(&guard);
   }
   if (sock->connection != nullptr) {
      SSL_free(sock->connection);
   }
   if (sock->closeOnShutdown) {
      ret = close(sock->fd);
   }
   free(sock);
   return ret;
}
