/*
 * sslTrustLoadTest.cpp --
 *
 *    The system CA bundle is parsed when the first TLS connection over
 *    the default context needs it, not at SSL_Init: a plain TCP session
 *    never pays for it. A program of its own, since the load is once per
 *    process.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "ssl.h"
#include "sslVerify.h"
#include "tlsPeers.h"

using namespace nvltest;

namespace {

int
StoreObjects(X509_STORE *store)
{
   X509_STORE_lock(store);
   int n = sk_X509_OBJECT_num(X509_STORE_get0_objects(store));
   X509_STORE_unlock(store);
   return n;
}

TEST(SSLTrustLoad, SystemBundleWaitsForTheFirstTlsConnection)
{
   signal(SIGPIPE, SIG_IGN);
   TempDir home;
   setenv("HOME", home.Path().c_str(), 1);

   /* What the system's default locations hold on this machine. */
   X509_STORE *system = X509_STORE_new();
   ASSERT_NE(system, nullptr);
   SSLAddDefaultCALocations(system);
   int systemCerts = StoreObjects(system);
   X509_STORE_free(system);

   SSL_Init(nullptr, "/usr/lib/nelvor", "libdir");
   X509_STORE *store = SSL_CTX_get_cert_store(SSL_DefaultContext());
   EXPECT_EQ(StoreObjects(store), 0);

   TempDir dir;
   TestCert self;
   ASSERT_TRUE(MakeLeaf(dir, "self", "localhost", nullptr, &self));
   TlsServer server;
   ASSERT_TRUE(server.Start(dir, self));
   SSLSock sock = SSL_New(ConnectTcp(server.Port()), true);
   /* Self-signed and not pinned: refused, after the bundle was consulted. */
   EXPECT_FALSE(SSL_ConnectAndVerifyWithContext(sock, nullptr, "localhost",
                                                SSL_DefaultContext()));
   SSL_Shutdown(sock);
   EXPECT_EQ(StoreObjects(store), systemCerts);
}

} // namespace
