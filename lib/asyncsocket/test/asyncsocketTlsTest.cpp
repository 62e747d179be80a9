/*
 * asyncsocketTlsTest.cpp --
 *
 *    The non-blocking TLS hand-offs of the TCP kind: both ends of a
 *    socket pair run their handshake steps from the Poll loop (directly
 *    and through a VMDB poll object), then move data through TLS,
 *    including bytes that TLS decrypted ahead of the receive that asks
 *    for them (they do not make the fd readable). Owner callbacks run
 *    under the socket lock either way.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "asyncsocket.h"
#include "log.h"
#include "mxuser.h"
#include "poll.h"
#include "pollDefault.h"
#include "ssl.h"
#include "sslVerify.h"
#include "testSupport.h"
#include "runUntil.h"

namespace {

std::vector<std::string> logLines;

/* Collects the log lines of the test (one thread only). */
bool
Logged(const std::string &text)
{
   for (const std::string &l : logLines) {
      if (l.find(text) != std::string::npos) {
         return true;
      }
   }
   return false;
}

void
CaptureLog()
{
   static LogOutput out;
   out.version = LOG_OUTPUT_VERSION;
   out.kind = LOG_OUTPUT_TYPE_2;
   out.name = (char *)"lines";
   out.minLogLevel = LOGLEVEL_INFO;
   out.minStderrLevel = -1;
   out.write = [](LogOutput *, const LogLineRecord *, size_t len, const char *text) {
      logLines.emplace_back(text, len);
   };
   out.start = [](LogOutput *) { return true; };
   out.free = [](LogOutput *) {};
   EXPECT_TRUE(Log_RegisterOutput(&out));
}

SSL_CTX *
SelfSignedServerContext()
{
   SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
   EVP_PKEY *key = EVP_EC_gen("P-256");
   X509 *cert = X509_new();
   ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
   X509_gmtime_adj(X509_getm_notBefore(cert), 0);
   X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
   X509_set_pubkey(cert, key);
   X509_NAME *name = X509_get_subject_name(cert);
   X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, (const unsigned char *)"localhost",
                              -1, -1, 0);
   X509_set_issuer_name(cert, name);
   X509_sign(cert, key, EVP_sha256());
   SSL_CTX_use_certificate(ctx, cert);
   SSL_CTX_use_PrivateKey(ctx, key);
   X509_free(cert);
   EVP_PKEY_free(key);
   return ctx;
}

struct Side {
   int handshake = -1;   /* -1 pending, 0 failed, 1 done */
   std::string data;
   int errors = 0;
   bool cancelAfterEach = false;
   MXUserRecLock *lock = nullptr;   /* the socket lock, when it has one */
   int callsWithoutLock = 0;
   void CheckLock()
   {
      if (lock != nullptr && !MXUser_IsCurThreadHoldingRecLock(lock)) {
         callsWithoutLock++;
      }
   }
};

void
OnSsl(bool ok, AsyncSocket *, void *cd)
{
   static_cast<Side *>(cd)->CheckLock();
   static_cast<Side *>(cd)->handshake = ok ? 1 : 0;
}

void
OnRecv(void *buf, int len, AsyncSocket *asock, void *cd)
{
   Side *s = static_cast<Side *>(cd);
   s->CheckLock();
   s->data.append(static_cast<char *>(buf), len);
   if (s->cancelAfterEach) {
      AsyncSocket_CancelRecv(asock, nullptr, nullptr, nullptr, true);
   }
}

void
OnError(int, AsyncSocket *, void *cd)
{
   static_cast<Side *>(cd)->errors++;
}

bool
RunUntil(const std::function<bool()> &pred, int ms = 5000)
{
   return nvltest::RunPollUntil(pred, ms);
}

TEST(AsyncSocketTls, HandshakeStepsThenDataIncludingDecryptedAhead)
{
   CaptureLog();
   nvltest::TempDir home;
   setenv("HOME", home.Path().c_str(), 1);   /* no preference files of the machine */
   SSL_Init(nullptr, "/usr/lib/nelvor", "libdir");

   /* Directly through Poll, and through a VMDB poll object under a socket lock. */
   for (bool viaIPoll : {false, true}) {
      SCOPED_TRACE(viaIPoll ? "through IVmdbPoll" : "through Poll");
      logLines.clear();
      PollDefaultOptions opts = {true, nullptr, nullptr};
      PollDefault_Init(&opts);
      MXUserRecLock *lock =
         viaIPoll ? MXUser_CreateRecLock("asockTlsTestLock", 0xf0002001) : nullptr;
      IVmdbPoll *ip = viaIPoll ? OnPoll_New(1, true, 0, nullptr) : nullptr;
      AsyncSocketPollParams pp = {0, lock, POLL_CS_MAIN, ip};

      int sv[2];
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
      AsyncSocket *client = AsyncSocket_AttachToFd(sv[0], &pp, nullptr);
      AsyncSocket *server = AsyncSocket_AttachToFd(sv[1], &pp, nullptr);
      ASSERT_NE(client, nullptr);
      ASSERT_NE(server, nullptr);
      Side c, s;
      c.lock = s.lock = lock;
      AsyncSocket_SetErrorFn(client, OnError, &c);
      AsyncSocket_SetErrorFn(server, OnError, &s);

      SSL_CTX *serverCtx = SelfSignedServerContext();
      SSLVerifyParam param;
      memset(&param, 0, sizeof param);
      param.verifyMode = SSL_VERIFYMODE_NONE;

      ASSERT_EQ(AsyncSocket_StartSslAccept(server, serverCtx, OnSsl, &s), 0);
      ASSERT_EQ(AsyncSocket_StartSslConnect(client, &param, "localhost", nullptr, OnSsl, &c),
                0);
      /* A second handshake on the same socket is refused. */
      EXPECT_EQ(AsyncSocket_StartSslAccept(server, serverCtx, OnSsl, &s), ASOCKERR_GENERIC);
      ASSERT_TRUE(RunUntil([&] { return c.handshake != -1 && s.handshake != -1; }));
      EXPECT_EQ(c.handshake, 1);
      EXPECT_EQ(s.handshake, 1);
      EXPECT_EQ(AsyncSocket_CloseWrite(client), ASOCKERR_INVAL);   /* not on TLS */

      /* 40000 bytes in TLS records; the receiver asks for 1000 at a time. */
      std::string payload;
      for (int i = 0; i < 40000; i++) {
         payload.push_back((char)('a' + i % 26));
      }
      ASSERT_EQ(AsyncSocket_Send(client, payload.data(), (int)payload.size(), nullptr,
                                 nullptr),
                0);
      char buf[1000];
      ASSERT_EQ(AsyncSocket_Recv(server, buf, sizeof buf, OnRecv, &s), 0);
      ASSERT_TRUE(RunUntil([&] { return s.data.size() >= 20000; }));

      /*
       * Receives made from outside a callback while TLS holds decrypted
       * bytes: only the 0-delay timer can deliver them.
       */
      s.cancelAfterEach = true;
      int partial = 0;
      void *rbuf = nullptr;
      ASSERT_EQ(AsyncSocket_CancelRecv(server, &partial, &rbuf, nullptr, true), 0);
      s.data.append(static_cast<char *>(rbuf), partial);   /* a half-filled buffer */
      while (s.data.size() < payload.size()) {
         size_t before = s.data.size();
         int want = (int)std::min(sizeof buf, payload.size() - before);
         ASSERT_EQ(AsyncSocket_Recv(server, buf, want, OnRecv, &s), 0);
         ASSERT_TRUE(RunUntil([&] { return s.data.size() > before; }, 2000)) << before;
      }
      EXPECT_TRUE(Logged("installing recv RTime poll callback"));
      EXPECT_EQ(s.data, payload);

      EXPECT_EQ(c.errors + s.errors, 0);
      EXPECT_EQ(c.callsWithoutLock + s.callsWithoutLock, 0);

      EXPECT_EQ(AsyncSocket_Close(client), 0);
      EXPECT_EQ(AsyncSocket_Close(server), 0);
      RunUntil([] { return false; }, 30);
      if (ip != nullptr) {
         ip->Release(ip);
      }
      SSL_CTX_free(serverCtx);
      Poll_Shutdown();
      if (lock != nullptr) {
         MXUser_DestroyRecLock(lock);
      }
   }
}

void
OnSent(void *, int, AsyncSocket *, void *cd)
{
   (*static_cast<int *>(cd))++;
}

/*
 * A TLS read returns one record at most. Records that already wait in the
 * socket all reach a partial receive in the one poll round that finds the
 * socket readable, not one record a round.
 */
TEST(AsyncSocketTls, OneReceiveEventTakesEveryRecordTheSocketHolds)
{
   nvltest::TempDir home;
   setenv("HOME", home.Path().c_str(), 1);
   SSL_Init(nullptr, "/usr/lib/nelvor", "libdir");
   PollDefaultOptions opts = {true, nullptr, nullptr};
   PollDefault_Init(&opts);
   AsyncSocketPollParams pp = {0, nullptr, POLL_CS_MAIN, nullptr};
   int sv[2];
   ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
   int size = 1 << 20;
   setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
   setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
   AsyncSocket *client = AsyncSocket_AttachToFd(sv[0], &pp, nullptr);
   AsyncSocket *server = AsyncSocket_AttachToFd(sv[1], &pp, nullptr);
   Side c, s;
   AsyncSocket_SetErrorFn(client, OnError, &c);
   AsyncSocket_SetErrorFn(server, OnError, &s);
   SSL_CTX *serverCtx = SelfSignedServerContext();
   SSLVerifyParam param;
   memset(&param, 0, sizeof param);
   param.verifyMode = SSL_VERIFYMODE_NONE;
   ASSERT_EQ(AsyncSocket_StartSslAccept(server, serverCtx, OnSsl, &s), 0);
   ASSERT_EQ(AsyncSocket_StartSslConnect(client, &param, "localhost", nullptr, OnSsl, &c), 0);
   ASSERT_TRUE(RunUntil([&] { return c.handshake != -1 && s.handshake != -1; }));
   ASSERT_EQ(c.handshake + s.handshake, 2);

   /* Four full records and a short one, all in the socket before the receive. */
   std::string payload;
   for (int i = 0; i < 4 * 16384 + 100; i++) {
      payload.push_back((char)('a' + i % 26));
   }
   int sent = 0;
   ASSERT_EQ(AsyncSocket_Send(client, payload.data(), (int)payload.size(), OnSent, &sent), 0);
   ASSERT_TRUE(RunUntil([&] { return sent == 1; }));
   std::vector<char> buf(256 * 1024);
   ASSERT_EQ(AsyncSocket_RecvPartial(server, buf.data(), (int)buf.size(), OnRecv, &s), 0);
   for (int round = 0; round < 100 && s.data.empty(); round++) {
      Poll_RunLoop(false, nullptr, 0, 100000);
   }
   EXPECT_EQ(s.data.size(), payload.size());
   EXPECT_EQ(c.errors + s.errors, 0);

   EXPECT_EQ(AsyncSocket_Close(client), 0);
   EXPECT_EQ(AsyncSocket_Close(server), 0);
   RunUntil([] { return false; }, 30);
   SSL_CTX_free(serverCtx);
   Poll_Shutdown();
}

} // namespace
