/*
 * The "tls." settings of the default context and the "ssl.crl." settings
 * of a connection's revocation check, each case in a fresh child
 * process: the library reads them once per process, and nothing in this
 * executable starts it before the children do.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <openssl/x509.h>

#include "preference.h"
#include "ssl.h"
#include "sslVerify.h"
#include "tlsPeers.h"

using namespace nvltest;

namespace {

// Forks a child for each case, applies the case's settings there and reads the result from the
// child's exit status. One helper makes a real TLS connection and reports 0 for accepted and 1 for
// refused. The other resolves the revocation settings into a record and packs its mode and flag
// into the status. In both, the settings go in after Preference_Init and before the call under
// test. The parent makes certificates, starts servers and compares, so nothing a child has read
// carries over into the next case.
int
ChildConnect(const std::vector<std::string> &settings, int port, const std::string &thumb)
{
   pid_t pid = fork();
   if (pid == 0) {
      Preference_Init();
      for (const auto &setting : settings) {
         Preference_SetFromString(setting.c_str(), true);   /* key=value, as on the command line */
      }
      SSL_Init(nullptr, nullptr, nullptr);
      SSLVerifyParam p;
      memset(&p, 0, sizeof p);
      // The pin accepts the self-signed certificate without a trusted chain, so a 1 in the table
      // comes from protocol, cipher or curve and not from trust.
      p.verifyMode = SSL_VERIFYMODE_THUMBPRINT_OR_CHAIN;
      snprintf(p.expectedThumbprint, sizeof p.expectedThumbprint, "%s", thumb.c_str());
      SSLSock sock = SSL_New(ConnectTcp(port), true);
      bool ok = SSL_ConnectAndVerify(sock, &p);
      SSL_Shutdown(sock);
      // _exit skips exit handlers and stdio flushing: the child neither writes out buffers copied
      // from the parent nor runs on into the remaining tests.
      _exit(ok ? 0 : 1);
   }
   int status = 0;
   waitpid(pid, &status, 0);
   // A child killed by a signal gives -1, which matches no expected code, so a crash cannot pass
   // for a refused connection.
   return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(TLSSettings, ProtocolCipherAndCurveSettingsTakeEffect)
{
   TempDir home, dir;
   // Set before the first fork, because the children inherit the environment; settings files
   // looked up under HOME then come from an empty directory.
   setenv("HOME", home.Path().c_str(), 1);
   TestCert self;
   ASSERT_TRUE(MakeLeaf(dir, "self", "localhost", nullptr, &self));
   std::string thumb = OpenSSLFingerprint(self.certPath, "sha256");
   TlsServer tls13, tls11, ecdhe384;
   ASSERT_TRUE(tls13.Start(dir, self, {"-www", "-tls1_3"}));
   ASSERT_TRUE(tls11.Start(dir, self, {"-www", "-tls1_1", "-cipher", "DEFAULT:@SECLEVEL=0"}));
   // One cipher and one group leave this server no fallback: a client without ECDHE or without
   // secp384r1 has nothing in common with it.
   ASSERT_TRUE(ecdhe384.Start(dir, self, {"-www", "-tls1_2", "-cipher",
                                          "ECDHE-RSA-AES128-GCM-SHA256", "-groups", "secp384r1"}));
   struct Row {
      const char *what;
      std::vector<std::string> settings;
      int port;
      int exitCode;
   } rows[] = {
      {"default list against a TLS 1.3-only server", {}, tls13.Port(), 1},
      {"tls1.3 cannot be enabled", {"tls.protocols=tls1.3"}, tls13.Port(), 1},
      {"an empty protocol list enables nothing", {"tls.protocols="}, ecdhe384.Port(), 1},
      {"TLS1.1 named with a comma and a blank",
       {"tls.protocols=TLS1.1, tls1.2", "tls.ciphers=DEFAULT:@SECLEVEL=0"}, tls11.Port(), 0},
      {"default list against a TLS 1.1 server", {"tls.ciphers=DEFAULT:@SECLEVEL=0"},
       tls11.Port(), 1},
      {"default list against a TLS 1.2 ECDHE server", {}, ecdhe384.Port(), 0},
      {"curves including the server's group", {"tls.curves=secp384r1"}, ecdhe384.Port(), 0},
      {"curves without the server's group", {"tls.curves=prime256v1"}, ecdhe384.Port(), 1},
      {"ciphers without ECDHE", {"tls.ciphers=RSA+AESGCM"}, ecdhe384.Port(), 1},
   };
   for (const auto &r : rows) {
      EXPECT_EQ(ChildConnect(r.settings, r.port, thumb), r.exitCode) << r.what;
   }
}

/* The record's CRL mode and required flag after the settings were resolved, as mode * 2 + required. */
int
ChildCRLSettings(const std::vector<std::string> &settings, uint32_t mode, bool required)
{
   pid_t pid = fork();
   if (pid == 0) {
      Preference_Init();
      for (const auto &setting : settings) {
         Preference_SetFromString(setting.c_str(), true);
      }
      SSLVerifyParam p;
      memset(&p, 0, sizeof p);
      p.crlCheck = true;
      p.crlMode = mode;
      p.crlRequired = required;
      X509_STORE *store = X509_STORE_new();
      // The resolved values are written back into p, which is why the record is read afterwards
      // and the store can be freed unused.
      SSLInstallRevocationCheck(store, &p);
      X509_STORE_free(store);
      _exit((int)(p.crlMode * 2 + (p.crlRequired ? 1 : 0)));
   }
   int status = 0;
   waitpid(pid, &status, 0);
   return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(TLSSettings, RevocationSettingsOverrideTheRecord)
{
   TempDir home;
   setenv("HOME", home.Path().c_str(), 1);
   // Where a setting is given, the starting value differs from the wanted one, so a setting that
   // was ignored shows up as a failure.
   struct Row {
      const char *what;
      std::vector<std::string> settings;
      uint32_t mode;
      bool required;
      uint32_t wantMode;
      bool wantRequired;
   } rows[] = {
      {"nothing set: an unset mode is lenient", {}, SSL_CRL_MODE_NOT_SET, false, SSL_CRL_MODE_LENIENT, false},
      {"nothing set: the caller's mode and flag stay", {}, SSL_CRL_MODE_STRICT, true, SSL_CRL_MODE_STRICT, true},
      {"off", {"ssl.crl.mode=off"}, SSL_CRL_MODE_STRICT, false, SSL_CRL_MODE_OFF, false},
      {"strict", {"ssl.crl.mode=strict"}, SSL_CRL_MODE_OFF, false, SSL_CRL_MODE_STRICT, false},
      {"lenient", {"ssl.crl.mode=lenient"}, SSL_CRL_MODE_STRICT, false, SSL_CRL_MODE_LENIENT, false},
      {"default", {"ssl.crl.mode=default"}, SSL_CRL_MODE_OFF, false, SSL_CRL_MODE_LENIENT, false},
      {"any other text", {"ssl.crl.mode=Strict"}, SSL_CRL_MODE_OFF, false, SSL_CRL_MODE_LENIENT, false},
      {"required set true", {"ssl.crl.required=true"}, SSL_CRL_MODE_LENIENT, false, SSL_CRL_MODE_LENIENT, true},
      {"required set false", {"ssl.crl.required=false"}, SSL_CRL_MODE_LENIENT, true, SSL_CRL_MODE_LENIENT, false},
   };
   for (const auto &r : rows) {
      // Same packing as in the child: an odd status means required, and half of it, rounded down,
      // is the mode.
      EXPECT_EQ(ChildCRLSettings(r.settings, r.mode, r.required),
                (int)(r.wantMode * 2 + (r.wantRequired ? 1 : 0))) << r.what;
   }
}

} // namespace
