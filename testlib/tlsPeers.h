/*
 * tlsPeers.h --
 *
 *    Certificates made by the test with the openssl command (a CA, leaves
 *    signed by it, self-signed leaves) and an `openssl s_server` peer on
 *    127.0.0.1, for tests of TLS, thumbprints and websocket over TLS.
 */
#pragma once

#include <string>
#include <vector>

#include "testSupport.h"

namespace nvltest {

struct TestCert {
   std::string certPath;
   std::string keyPath;
   std::string pem;              /* the certificate's PEM text */
};

/* A self-signed CA in dir/<name>. */
bool MakeCA(const TempDir &dir, const std::string &name, TestCert *out);

/*
 * A leaf for the host name; signed by the CA when given, else self-signed.
 * extKeyUsage is an openssl extension value ("serverAuth", "clientAuth");
 * extra is appended to the extension section (for example a CRL
 * distribution point "crlDistributionPoints=URI:http://...").
 */
bool MakeLeaf(const TempDir &dir, const std::string &name, const std::string &host,
              const TestCert *ca, TestCert *out, const std::string &extKeyUsage = "serverAuth",
              const std::string &extra = "");

/* The thumbprint as `openssl x509 -noout -fingerprint -<digest>` prints it (hex part). */
std::string OpenSSLFingerprint(const std::string &certPath, const std::string &digest);

/* `openssl s_server` with the certificate on a free port; extra arguments appended. */
class TlsServer {
public:
   bool Start(const TempDir &dir, const TestCert &cert,
              const std::vector<std::string> &extra = {"-www"});
   int Port() const { return port_; }
   void Stop() { proc_.Stop(); }
private:
   Process proc_;
   int port_ = -1;
};

/* A blocking TCP connection to 127.0.0.1:port, or -1. */
int ConnectTcp(int port);

} // namespace nvltest
