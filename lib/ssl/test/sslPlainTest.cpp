/*
 * sslPlainTest.cpp --
 *
 *    SSLSock reads and writes: plain descriptors, passed descriptors, and
 *    the read results a caller relies on to tell a closed or broken
 *    connection from "would block", on plain and TLS sockets. The TLS
 *    peer is OpenSSL itself, in a thread, over a socket pair.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "sslInt.h"

namespace {

struct Pair {
   int fd[2];
   Pair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0); }
   ~Pair()
   {
      for (int f : fd) {
         if (f >= 0) {
            close(f);
         }
      }
   }
};

void
SetNonBlocking(int fd)
{
   fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

TEST(SSLPlain, ReadsWritesAndEndOfStream)
{
   Pair p;
   SSLSock s = SSL_New(p.fd[0], false);
   SetNonBlocking(p.fd[0]);
   char buf[16];

   EXPECT_EQ(SSL_GetFd(s), p.fd[0]);
   EXPECT_FALSE(SSL_IsEncrypted(s));
   EXPECT_EQ(SSL_Pending(s), 0);
   EXPECT_FALSE(SSL_WantRead(s));
   EXPECT_FALSE(SSL_WantWrite(s));

   errno = 0;
   EXPECT_EQ(SSL_Read(s, buf, sizeof buf), -1);
   EXPECT_EQ(errno, EAGAIN);

   EXPECT_EQ(SSL_Write(s, "ping", 4), 4);
   ASSERT_EQ(read(p.fd[1], buf, 4), 4);
   ASSERT_EQ(write(p.fd[1], "pong", 4), 4);
   EXPECT_EQ(SSL_Read(s, buf, sizeof buf), 4);
   EXPECT_EQ(std::string(buf, 4), "pong");

   close(p.fd[1]);
   p.fd[1] = -1;
   EXPECT_EQ(SSL_Read(s, buf, sizeof buf), 0);

   /* A write to a vanished peer fails with EPIPE instead of raising SIGPIPE. */
   struct sigaction old;
   struct sigaction dfl = {};
   dfl.sa_handler = SIG_DFL;
   sigaction(SIGPIPE, &dfl, &old);
   errno = 0;
   EXPECT_EQ(SSL_Write(s, "x", 1), -1);
   EXPECT_EQ(errno, EPIPE);
   sigaction(SIGPIPE, &old, nullptr);

   /* Without close-on-shutdown the descriptor stays open. */
   EXPECT_EQ(SSL_Shutdown(s), 0);
   EXPECT_GE(fcntl(p.fd[0], F_GETFD), 0);
}

TEST(SSLPlain, PeerResetIsADefiniteErrorNotWouldBlock)
{
   Pair p;
   SSLSock s = SSL_New(p.fd[0], false);
   SetNonBlocking(p.fd[0]);
   char buf[4];

   /* The peer closes with our byte unread: that is a reset. */
   ASSERT_EQ(SSL_Write(s, "x", 1), 1);
   close(p.fd[1]);
   p.fd[1] = -1;
   errno = 0;
   EXPECT_EQ(SSL_Read(s, buf, sizeof buf), -1);
   EXPECT_EQ(errno, ECONNRESET);
   SSL_Shutdown(s);
}

TEST(SSLPlain, ShutdownClosesWhenAsked)
{
   Pair p;
   SSLSock s = SSL_New(p.fd[0], false);
   SSL_SetCloseOnShutdown(s);
   EXPECT_EQ(SSL_Shutdown(s), 0);
   EXPECT_EQ(fcntl(p.fd[0], F_GETFD), -1);
   p.fd[0] = -1;
   EXPECT_EQ(SSL_Shutdown(nullptr), 0);
}

TEST(SSLPlain, RecvDataAndFd)
{
   Pair p;
   SSLSock s = SSL_New(p.fd[0], false);
   char buf[8];
   int fd = 12345;

   /* No control message: the out descriptor is -1. */
   ASSERT_EQ(write(p.fd[1], "abc", 3), 3);
   EXPECT_EQ(SSL_RecvDataAndFd(s, buf, sizeof buf, &fd), 3);
   EXPECT_EQ(fd, -1);

   int pipeFds[2];
   ASSERT_EQ(pipe(pipeFds), 0);
   char byte = 0;
   iovec iov = {&byte, 1};
   char control[CMSG_SPACE(sizeof(int))] = {};
   msghdr msg = {};
   msg.msg_iov = &iov;
   msg.msg_iovlen = 1;
   msg.msg_control = control;
   msg.msg_controllen = sizeof control;
   cmsghdr *c = CMSG_FIRSTHDR(&msg);
   c->cmsg_level = SOL_SOCKET;
   c->cmsg_type = SCM_RIGHTS;
   c->cmsg_len = CMSG_LEN(sizeof(int));
   memcpy(CMSG_DATA(c), &pipeFds[1], sizeof(int));
   ASSERT_EQ(sendmsg(p.fd[1], &msg, 0), 1);

   EXPECT_EQ(SSL_RecvDataAndFd(s, buf, sizeof buf, &fd), 1);
   ASSERT_GE(fd, 0);
   EXPECT_NE(fd, pipeFds[1]);
   ASSERT_EQ(write(fd, "z", 1), 1);   /* the received end writes into our pipe */
   char got;
   ASSERT_EQ(read(pipeFds[0], &got, 1), 1);
   EXPECT_EQ(got, 'z');
   close(fd);
   close(pipeFds[0]);
   close(pipeFds[1]);
   SSL_Shutdown(s);
}

/* ---- TLS read results ---- */

struct TlsServer {
   SSL_CTX *ctx = nullptr;

   TlsServer()
   {
      ctx = SSL_CTX_new(TLS_server_method());
      EVP_PKEY *key = EVP_EC_gen("P-256");
      X509 *cert = X509_new();
      ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
      X509_gmtime_adj(X509_getm_notBefore(cert), 0);
      X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
      X509_set_pubkey(cert, key);
      X509_NAME *name = X509_get_subject_name(cert);
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                 (const unsigned char *)"localhost", -1, -1, 0);
      X509_set_issuer_name(cert, name);
      X509_sign(cert, key, EVP_sha256());
      EXPECT_EQ(SSL_CTX_use_certificate(ctx, cert), 1);
      EXPECT_EQ(SSL_CTX_use_PrivateKey(ctx, key), 1);
      X509_free(cert);
      EVP_PKEY_free(key);
   }
   ~TlsServer() { SSL_CTX_free(ctx); }
};

enum class PeerEnd { CloseNotify, DropConnection, Garbage, Silence };

/*
 * Handshakes a client SSLSock against a server thread, lets the server
 * send "data" and end the way asked, and returns the client's reads.
 */
void
RunTls(PeerEnd end, int *firstRead, int *secondRead, int *secondErrno)
{
   TlsServer server;
   Pair p;
   SSL_CTX *cctx = SSL_CTX_new(TLS_client_method());
   SSLSock s = SSL_New(p.fd[0], false);
   int serverFd = p.fd[1];
   p.fd[1] = -1;

   std::thread t([&] {
      SSL *ssl = SSL_new(server.ctx);
      SSL_set_fd(ssl, serverFd);
      if (SSL_accept(ssl) == 1) {
         SSL_write(ssl, "data", 4);
         char c;
         (void)read(serverFd, &c, 0);
         switch (end) {
         case PeerEnd::CloseNotify:
            SSL_shutdown(ssl);
            break;
         case PeerEnd::Garbage: {
            static const char junk[] = "\x17\x03\x03\x00\x10not-a-valid-record";
            (void)write(serverFd, junk, sizeof junk - 1);
            break;
         }
         case PeerEnd::DropConnection:
         case PeerEnd::Silence:
            break;
         }
      }
      if (end == PeerEnd::Silence) {
         usleep(200000);
      }
      SSL_free(ssl);
      close(serverFd);
   });

   s->connection = SSL_new(cctx);
   SSL_set_quiet_shutdown(s->connection, 1);   /* as the default context does */
   ASSERT_TRUE(SSLSetSocketBio(s->connection, p.fd[0]));
   ASSERT_EQ(SSL_connect(s->connection), 1);
   s->encrypted = true;

   char buf[16];
   *firstRead = SSL_Read(s, buf, sizeof buf);
   if (end == PeerEnd::Silence) {
      SetNonBlocking(p.fd[0]);
   } else {
      t.join();
   }
   errno = 0;
   *secondRead = SSL_Read(s, buf, sizeof buf);
   *secondErrno = errno;
   if (end == PeerEnd::Silence) {
      t.join();
   }
   SSL_Shutdown(s);
   SSL_CTX_free(cctx);
}

TEST(SSLTls, ReadResultsTellCloseFromFailureFromWouldBlock)
{
   struct Row {
      const char *name;
      PeerEnd end;
      int read;
      int err;
   } rows[] = {
      {"close-notify is end of stream", PeerEnd::CloseNotify, 0, 0},
      {"dropped connection is a reset", PeerEnd::DropConnection, -1, ECONNRESET},
      {"broken record is an I/O error", PeerEnd::Garbage, -1, EIO},
      {"nothing yet would block", PeerEnd::Silence, -1, EAGAIN},
   };
   signal(SIGPIPE, SIG_IGN);   /* OpenSSL may answer a peer that is gone */
   for (const Row &r : rows) {
      int first = 0, second = 0, err = 0;
      RunTls(r.end, &first, &second, &err);
      EXPECT_EQ(first, 4) << r.name;
      EXPECT_EQ(second, r.read) << r.name;
      if (r.read < 0) {
         EXPECT_EQ(err, r.err) << r.name;
      }
   }
}

/* A TLS write to a peer that went away fails; it does not end the program. */
TEST(SSLTls, WriteToAVanishedPeerFailsWithoutSigpipe)
{
   TlsServer server;
   Pair p;
   SSL_CTX *cctx = SSL_CTX_new(TLS_client_method());
   SSLSock s = SSL_New(p.fd[0], false);
   int serverFd = p.fd[1];
   p.fd[1] = -1;
   std::thread t([&] {
      SSL *ssl = SSL_new(server.ctx);
      SSL_set_fd(ssl, serverFd);
      (void)SSL_accept(ssl);
      SSL_free(ssl);
      close(serverFd);
   });
   s->connection = SSL_new(cctx);
   ASSERT_TRUE(SSLSetSocketBio(s->connection, p.fd[0]));
   ASSERT_EQ(SSL_connect(s->connection), 1);
   s->encrypted = true;
   t.join();

   struct sigaction old;
   struct sigaction dfl = {};
   dfl.sa_handler = SIG_DFL;
   sigaction(SIGPIPE, &dfl, &old);
   int n = 0;
   for (int i = 0; i < 100 && n >= 0; i++) {
      errno = 0;
      n = SSL_Write(s, "data", 4);
   }
   EXPECT_EQ(n, -1);
   EXPECT_TRUE(errno == EPIPE || errno == ECONNRESET) << errno;
   SSL_Shutdown(s);   /* not quiet: tries to send close-notify */
   sigaction(SIGPIPE, &old, nullptr);
   SSL_CTX_free(cctx);
}

} // namespace
