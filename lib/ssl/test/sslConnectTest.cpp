/*
 * TLS connections on an SSLSock against `openssl s_server`, and our own
 * server side against our own client: pinning, the per-connection trust
 * list, checks without a record, explicit no-verification, ALPN, and the
 * server-certificate rules.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include <openssl/ssl.h>

#include "ssl.h"
#include "sslVerify.h"
#include "logLines.h"
#include "tlsPeers.h"

using namespace nvltest;

namespace {

class TLS : public ::testing::Test {
protected:
   static void SetUpTestSuite()
   {
      /*
       * A peer that has gone away makes OpenSSL's socket writes raise
       * SIGPIPE; the program ignores it as a whole, and so do these tests.
       */
      signal(SIGPIPE, SIG_IGN);
      /* No user preference files from the machine running the tests. */
      home = new TempDir();
      setenv("HOME", home->Path().c_str(), 1);
      SSL_Init(nullptr, "/usr/lib/nelvor", "libdir");
   }

   void SetUp() override
   {
      ASSERT_TRUE(MakeLeaf(dir, "self", "localhost", nullptr, &self));
      ASSERT_TRUE(MakeCA(dir, "ca", &ca));
      ASSERT_TRUE(MakeLeaf(dir, "leaf", "localhost", &ca, &leaf));
   }

   static TempDir *home;
   TempDir dir;
   TestCert self, ca, leaf;
};

TempDir *TLS::home;

SSLVerifyParam
Pinned(const std::string &thumb)
{
   SSLVerifyParam p;
   memset(&p, 0, sizeof p);
   p.verifyMode = SSL_VERIFYMODE_THUMBPRINT_OR_CHAIN;
   snprintf(p.expectedThumbprint, sizeof p.expectedThumbprint, "%s", thumb.c_str());
   return p;
}

/* One request to an `s_server -www`: the status line of its answer. */
std::string
GetStatusLine(SSLSock sock)
{
   const char req[] = "GET / HTTP/1.0\r\n\r\n";
   if (SSL_Write(sock, req, sizeof req - 1) != (int)sizeof req - 1) {
      return "";
   }
   std::string got;
   char buf[512];
   while (got.find('\n') == std::string::npos) {
      int n = SSL_Read(sock, buf, sizeof buf);
      if (n <= 0) {
         break;
      }
      got.append(buf, (size_t)n);
   }
   return got.substr(0, got.find('\r'));
}

TEST_F(TLS, InitIsIdempotent)
{
   SSLContext before = SSL_DefaultContext();
   SSL_Init(nullptr, nullptr, nullptr);
   EXPECT_TRUE(SSL_IsInitialized());
   EXPECT_EQ(SSL_DefaultContext(), before);
   EXPECT_FALSE(SSL_IsFIPSMode());
   char *cert = nullptr, *key = nullptr;
   SSL_GetDefaultServerCertPaths(&cert, &key);
   EXPECT_STREQ(cert, "/etc/nelvor/ssl/rui.crt");
   EXPECT_STREQ(key, "/etc/nelvor/ssl/rui.key");
   free(cert);
   free(key);
}

TEST_F(TLS, PinnedThumbprintCarriesData)
{
   TlsServer server;
   ASSERT_TRUE(server.Start(dir, self));
   SSLVerifyParam p = Pinned(OpenSSLFingerprint(self.certPath, "sha256"));
   SSLSock sock = SSL_New(ConnectTcp(server.Port()), true);
   ASSERT_TRUE(SSL_ConnectAndVerify(sock, &p));
   EXPECT_TRUE(SSL_IsEncrypted(sock));
   EXPECT_EQ(p.outcome, (uint32_t)SSL_VERIFY_OUTCOME_THUMBPRINT);
   EXPECT_EQ(GetStatusLine(sock), "HTTP/1.0 200 ok");
   SSL_Shutdown(sock);

   /* A wrong pin: the handshake fails and the socket stays failed. */
   SSLVerifyParam bad = Pinned(OpenSSLFingerprint(leaf.certPath, "sha256"));
   sock = SSL_New(ConnectTcp(server.Port()), true);
   EXPECT_FALSE(SSL_ConnectAndVerify(sock, &bad));
   EXPECT_EQ(bad.outcome, (uint32_t)SSL_VERIFY_OUTCOME_REJECTED);
   EXPECT_EQ(std::string(bad.peerThumbprint), OpenSSLFingerprint(self.certPath, "sha256"));
   char c;
   errno = 0;
   EXPECT_EQ(SSL_Read(sock, &c, 1), -1);
   EXPECT_EQ(errno, EPERM);
   SSL_Shutdown(sock);
}

TEST_F(TLS, TrustListAppliesToItsConnectionOnly)
{
   TlsServer server;
   ASSERT_TRUE(server.Start(dir, leaf));
   const char *trust[] = {ca.pem.c_str()};
   SSLVerifyParam p;
   memset(&p, 0, sizeof p);
   p.verifyMode = SSL_VERIFYMODE_CHAIN;
   snprintf(p.hostName, sizeof p.hostName, "localhost");
   p.trustedCerts = trust;
   p.trustedCertCount = 1;
   SSLSock sock = SSL_New(ConnectTcp(server.Port()), true);
   EXPECT_TRUE(SSL_ConnectAndVerifyWithContext(sock, &p, "localhost", SSL_DefaultContext()));
   EXPECT_EQ(p.outcome, (uint32_t)SSL_VERIFY_OUTCOME_CHAIN);
   EXPECT_TRUE(p.trusted);
   SSL_Shutdown(sock);

   /* The next connection on the same context does not inherit that trust. */
   SSLVerifyParam q = p;
   q.trustedCerts = nullptr;
   q.trustedCertCount = 0;
   sock = SSL_New(ConnectTcp(server.Port()), true);
   EXPECT_FALSE(SSL_ConnectAndVerifyWithContext(sock, &q, "localhost", SSL_DefaultContext()));
   SSL_Shutdown(sock);
}

/*
 * A revocation check asked for by one connection is not left on the shared
 * context: the next connection, whose record has no CRL check flag but the
 * same strict and required settings, is not checked.
 */
TEST_F(TLS, RevocationCheckAppliesToItsConnectionOnly)
{
   TlsServer server;
   ASSERT_TRUE(server.Start(dir, leaf));   /* no distribution points: no CRL to be had */
   const char *trust[] = {ca.pem.c_str()};
   SSLVerifyParam p;
   memset(&p, 0, sizeof p);
   p.verifyMode = SSL_VERIFYMODE_CHAIN;
   snprintf(p.hostName, sizeof p.hostName, "localhost");
   p.trustedCerts = trust;
   p.trustedCertCount = 1;
   p.crlCheck = true;
   p.crlMode = SSL_CRL_MODE_STRICT;
   p.crlRequired = true;
   SSLSock sock = SSL_New(ConnectTcp(server.Port()), true);
   EXPECT_FALSE(SSL_ConnectAndVerifyWithContext(sock, &p, "localhost", SSL_DefaultContext()));
   EXPECT_NE(p.problemBits & 0x10000000ull, 0u) << p.problemText;   /* CRL unavailable */
   SSL_Shutdown(sock);

   SSLVerifyParam q = p;
   q.crlCheck = false;
   sock = SSL_New(ConnectTcp(server.Port()), true);
   EXPECT_TRUE(SSL_ConnectAndVerifyWithContext(sock, &q, "localhost", SSL_DefaultContext()))
      << q.problemText;
   EXPECT_EQ(q.outcome, (uint32_t)SSL_VERIFY_OUTCOME_CHAIN);
   SSL_Shutdown(sock);
}

/* A connection's own revocation check still trusts what its context trusts. */
TEST_F(TLS, RevocationCheckKeepsTheContextsTrust)
{
   TlsServer server;
   ASSERT_TRUE(server.Start(dir, leaf));
   SSLContext ctx = SSL_CTX_new(TLS_client_method());
   ASSERT_EQ(SSL_LoadVerifyLocations(ctx, ca.certPath.c_str(), nullptr), 1);
   SSLVerifyParam p;
   memset(&p, 0, sizeof p);
   p.verifyMode = SSL_VERIFYMODE_CHAIN;
   snprintf(p.hostName, sizeof p.hostName, "localhost");
   p.crlCheck = true;
   p.crlMode = SSL_CRL_MODE_LENIENT;   /* no distribution points, not required: no error */
   SSLSock sock = SSL_New(ConnectTcp(server.Port()), true);
   EXPECT_TRUE(SSL_ConnectAndVerifyWithContext(sock, &p, "localhost", ctx)) << p.problemText;
   EXPECT_EQ(p.outcome, (uint32_t)SSL_VERIFY_OUTCOME_CHAIN);
   SSL_Shutdown(sock);
   SSL_DestroyContext(ctx);
}

TEST_F(TLS, NoRecordStillChecksThePeer)
{
   TlsServer server;
   ASSERT_TRUE(server.Start(dir, self));
   /* Without a host name there is nothing to check against: refused before any byte. */
   SSLSock sock = SSL_New(ConnectTcp(server.Port()), true);
   EXPECT_FALSE(SSL_Connect(sock));
   SSL_Shutdown(sock);
   /* With one, the system trust store decides: a self-signed peer is refused. */
   sock = SSL_New(ConnectTcp(server.Port()), true);
   EXPECT_FALSE(SSL_ConnectAndVerifyWithContext(sock, nullptr, "localhost", SSL_DefaultContext()));
   SSL_Shutdown(sock);
}

/* Without a record, the context's trust and the host name decide. */
TEST_F(TLS, NoRecordChecksChainAndHostName)
{
   TlsServer server;
   ASSERT_TRUE(server.Start(dir, leaf));
   SSLContext ctx = SSL_CTX_new(TLS_client_method());
   ASSERT_EQ(SSL_LoadVerifyLocations(ctx, ca.certPath.c_str(), nullptr), 1);
   struct Row { const char *host; bool accepted; } rows[] = {
      {"localhost", true},
      {"other.example", false},
   };
   for (const auto &r : rows) {
      SSLSock sock = SSL_New(ConnectTcp(server.Port()), true);
      EXPECT_EQ(SSL_ConnectAndVerifyWithContext(sock, nullptr, r.host, ctx), r.accepted) << r.host;
      SSL_Shutdown(sock);
   }
   SSL_DestroyContext(ctx);
}

TEST_F(TLS, ExplicitNoVerificationIsAccepted)
{
   TlsServer server;
   ASSERT_TRUE(server.Start(dir, self));
   SSLVerifyParam p;
   memset(&p, 0, sizeof p);
   p.verifyMode = SSL_VERIFYMODE_NONE;
   LogLines *log = LogLines::Install();
   SSLSock sock = SSL_New(ConnectTcp(server.Port()), true);
   ASSERT_TRUE(SSL_ConnectAndVerify(sock, &p));
   EXPECT_EQ(p.outcome, (uint32_t)SSL_VERIFY_OUTCOME_UNVERIFIED);
   EXPECT_NE(p.problemBits, 0u);
   /* The unchecked peer is named: by its address when no host name was given. */
   EXPECT_TRUE(log->Has("SSL: accepting the certificate of 127.0.0.1 without verification\n"))
      << log->Text();
   SSL_Shutdown(sock);
   Log_Exit();
}

TEST_F(TLS, ALPNIsOfferedFromTheConnectionsOwnBuffer)
{
   std::string name20 = "abcdefghijklmnopqrst";
   TlsServer server;
   ASSERT_TRUE(server.Start(dir, self, {"-www", "-alpn", name20}));
   std::string thumb = OpenSSLFingerprint(self.certPath, "sha256");
   for (int round = 0; round < 2; round++) {   /* the record is reusable */
      SSLVerifyParam p = Pinned(thumb);
      snprintf(p.alpnProtocol, sizeof p.alpnProtocol, "%s", name20.c_str());
      SSLSock sock = SSL_New(ConnectTcp(server.Port()), true);
      ASSERT_TRUE(SSL_ConnectAndVerify(sock, &p));
      EXPECT_STREQ(p.alpnProtocol, name20.c_str());
      SSL_Shutdown(sock);
   }
   SSLVerifyParam p = Pinned(thumb);
   snprintf(p.alpnProtocol, sizeof p.alpnProtocol, "%s", (name20 + "u").c_str());
   SSLSock sock = SSL_New(ConnectTcp(server.Port()), true);
   EXPECT_TRUE(SSL_ConnectAndVerify(sock, &p));   /* 21 characters: not offered */
   SSL_Shutdown(sock);
}

TEST_F(TLS, ServerSideWithOwnContextAndDefaultCertificateRules)
{
   SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
   ASSERT_EQ(SSL_CTX_use_certificate_file(ctx, self.certPath.c_str(), SSL_FILETYPE_PEM), 1);
   ASSERT_EQ(SSL_CTX_use_PrivateKey_file(ctx, self.keyPath.c_str(), SSL_FILETYPE_PEM), 1);
   int sv[2];
   ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
   bool accepted = false;
   std::string got;
   std::thread server([&] {
      SSLSock s = SSL_New(sv[0], true);
      accepted = SSL_AcceptWithContext(s, ctx) && SSL_CompleteAccept(s);
      char buf[16];
      int n = SSL_Read(s, buf, sizeof buf);
      if (n > 0) {
         got.assign(buf, (size_t)n);
         SSL_Write(s, "pong", 4);
      }
      SSL_Shutdown(s);
   });
   SSLVerifyParam p = Pinned(OpenSSLFingerprint(self.certPath, "sha1"));
   SSLSock c = SSL_New(sv[1], true);
   ASSERT_TRUE(SSL_ConnectAndVerify(c, &p));
   EXPECT_EQ(SSL_Write(c, "ping", 4), 4);
   char buf[8];
   EXPECT_EQ(SSL_Read(c, buf, sizeof buf), 4);
   SSL_Shutdown(c);
   server.join();
   EXPECT_TRUE(accepted);
   EXPECT_EQ(got, "ping");
   SSL_CTX_free(ctx);

   /* The default context serves /etc/nelvor/ssl/rui.{crt,key}, absent here. */
   ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
   LogLines *log = LogLines::Install();
   SSLSock s = SSL_New(sv[0], true);
   EXPECT_FALSE(SSL_Accept(s));
   EXPECT_TRUE(log->Has("Error loading server certificate\n")) << log->Text();
   SSL_Shutdown(s);
   close(sv[1]);
   Log_Exit();
}

} // namespace
