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
#include <stdint.h>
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
 * The socket under a TLS connection. OpenSSL's own socket BIO writes with
 * write(2), which raises SIGPIPE when the peer is gone and would end the
 * program; this one sends with MSG_NOSIGNAL, so a write to a departed peer
 * fails with EPIPE and costs no signal-mask calls around every read and
 * write. Otherwise it behaves as the socket BIO: retry flags for "would
 * block" and interrupted calls, and the end-of-input flag that lets
 * OpenSSL tell a stream cut without close-notify.
 */
static int
SSLSockBioWrite(BIO *b, const char *data, int len)
{
   int fd = (int)(intptr_t)BIO_get_data(b);
   ssize_t n = send(fd, data, (size_t)len, MSG_NOSIGNAL);

   if (n < 0 && errno == ENOTSOCK) {
      n = write(fd, data, (size_t)len);
   }
   BIO_clear_retry_flags(b);
   if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      BIO_set_retry_write(b);
   }
   return (int)n;
}


static int
SSLSockBioRead(BIO *b, char *data, int len)
{
   int fd = (int)(intptr_t)BIO_get_data(b);
   ssize_t n = read(fd, data, (size_t)len);

   BIO_clear_retry_flags(b);
   if (n == 0) {
      BIO_set_flags(b, BIO_FLAGS_IN_EOF);
   } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      BIO_set_retry_read(b);
   }
   return (int)n;
}


static int
SSLSockBioPuts(BIO *b, const char *text)
{
   return SSLSockBioWrite(b, text, (int)strlen(text));
}


static long
SSLSockBioCtrl(BIO *b, int cmd, long num, void *ptr)
{
   switch (cmd) {
   case BIO_C_SET_FD:
      BIO_set_data(b, (void *)(intptr_t)*(int *)ptr);
      BIO_set_shutdown(b, (int)num);
      BIO_set_init(b, 1);
      return 1;
   case BIO_C_GET_FD:
      if (!BIO_get_init(b)) {
         return -1;
      }
      if (ptr != nullptr) {
         *(int *)ptr = (int)(intptr_t)BIO_get_data(b);
      }
      return (long)(intptr_t)BIO_get_data(b);
   case BIO_CTRL_GET_CLOSE:
      return BIO_get_shutdown(b);
   case BIO_CTRL_SET_CLOSE:
      BIO_set_shutdown(b, (int)num);
      return 1;
   case BIO_CTRL_EOF:
      return BIO_test_flags(b, BIO_FLAGS_IN_EOF) != 0;
   case BIO_CTRL_DUP:
   case BIO_CTRL_FLUSH:
      return 1;
   default:
      return 0;
   }
}


static int
SSLSockBioDestroy(BIO *b)
{
   if (BIO_get_init(b) && BIO_get_shutdown(b)) {
      close((int)(intptr_t)BIO_get_data(b));
   }
   BIO_set_init(b, 0);
   return 1;
}


static BIO_METHOD *
SSLSockBioMethod(void)
{
   static BIO_METHOD *method = [] {
      BIO_METHOD *m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK |
                                      BIO_TYPE_DESCRIPTOR,
                                   "nelvor socket");
      VERIFY(m != nullptr);
      BIO_meth_set_write(m, SSLSockBioWrite);
      BIO_meth_set_read(m, SSLSockBioRead);
      BIO_meth_set_puts(m, SSLSockBioPuts);
      BIO_meth_set_ctrl(m, SSLSockBioCtrl);
      BIO_meth_set_destroy(m, SSLSockBioDestroy);
      return m;
   }();
   return method;
}


bool
SSLSetSocketBio(SSL *connection, int fd)
{
   BIO *bio = BIO_new(SSLSockBioMethod());

   if (bio == nullptr) {
      return false;
   }
   BIO_set_fd(bio, fd, BIO_NOCLOSE);
   SSL_set_bio(connection, bio, bio);
   return true;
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
   int n = SSL_read(sock->connection, buf, num);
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
   int n = SSL_write(sock->connection, buf, num);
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
      (void)SSL_shutdown(sock->connection);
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
