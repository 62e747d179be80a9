/*
 * Peer verification against `openssl s_server` with certificates made by
 * the test: thumbprint pinning, chain and host name, key usage, the
 * verification modes, and revocation lists served over HTTP by a local
 * server. The client side is plain OpenSSL with our verify callback and
 * record attached, so these tests judge the verification alone.
 */
#include <gtest/gtest.h>

#include <ctype.h>
#include <string.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "dynbuf.h"
#include "logLines.h"
#include "sslVerify.h"
#include "tcpPeer.h"
#include "tlsPeers.h"

using namespace nvltest;

namespace {

// Runs single OpenSSL client handshakes against servers started by the tests and compares the
// record left by the verify callback with what the case expects. Handshake works on its own copy
// of the record, attaches it to the SSL object and returns it with the handshake's success; Param
// and CrlParam build the records going in. SSLVerify supplies certificates for the pinning, chain,
// name and date cases. SSLRevocation adds a revoked leaf and a CRL whose URL names a reserved
// port, which a test may serve from python, serve from TableHttp, or leave unanswered.
struct Result {
   bool handshake;
   SSLVerifyParam param;
};

/* One client handshake to port with the record; the store trusts exactly trust. */
Result
Handshake(int port, SSLVerifyParam param, const std::vector<std::string> &trust,
          bool revocation = false)
{
   Result r = {};
   SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
   // With an empty list the context keeps the empty store it was created with, so no chain can be
   // trusted and a pin is the one way in.
   if (!trust.empty()) {
      std::vector<const char *> pems;
      for (const auto &t : trust) {
         pems.push_back(t.c_str());
      }
      // The context takes ownership of the store, and SSL_CTX_free releases it later. The pointers
      // in pems borrow from trust, which outlives the call.
      SSL_CTX_set_cert_store(ctx, SSLNewStoreFromPEMs(pems.data(), (int)pems.size()));
   }
   if (revocation) {
      // Has to follow the store replacement above: installed earlier, the check would sit on the
      // store that was thrown away. It is given the same record that the callback sees below.
      SSLInstallRevocationCheck(SSL_CTX_get_cert_store(ctx), &param);
   }
   SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, SSLVerifyCb);
   SSL *ssl = SSL_new(ctx);
   param.stateBits = 0;
   // The callback finds its record through this index. What is stored is a pointer to the
   // parameter of this function, so the record must stay in place until the handshake is over.
   SSL_set_ex_data(ssl, SSL_GetVerifyParamIndex(), &param);
   int fd = ConnectTcp(port);
   SSL_set_fd(ssl, fd);
   if (param.hostName[0] != '\0' && !isdigit((unsigned char)param.hostName[0])) {
      SSL_set_tlsext_host_name(ssl, param.hostName);
   }
   r.handshake = SSL_connect(ssl) == 1;
   // Detach the record before it is copied out, so that the SSL object no longer points at a local
   // variable while it is being freed.
   SSL_set_ex_data(ssl, SSL_GetVerifyParamIndex(), nullptr);
   r.param = param;
   SSL_free(ssl);
   SSL_CTX_free(ctx);
   // SSL_set_fd does not hand over the descriptor, so freeing the SSL object leaves it open and it
   // is closed here.
   close(fd);
   // A refused handshake leaves entries in the thread's error queue, where a later SSL call could
   // take them for its own.
   ERR_clear_error();
   return r;
}

// Zeroing comes first, so whatever is not set here stays off; crlCheck is false unless CrlParam
// turns it on. An empty host or thumbprint becomes an empty string in the record.
SSLVerifyParam
Param(uint32_t mode, const std::string &host, const std::string &thumb)
{
   SSLVerifyParam p;
   memset(&p, 0, sizeof p);
   p.verifyMode = mode;
   snprintf(p.hostName, sizeof p.hostName, "%s", host.c_str());
   snprintf(p.expectedThumbprint, sizeof p.expectedThumbprint, "%s", thumb.c_str());
   return p;
}

std::string
Lower(std::string s)
{
   for (auto &c : s) {
      // tolower is undefined for negative values, which a plain char can hold, hence the cast.
      c = (char)tolower((unsigned char)c);
   }
   return s;
}

// Makes a new set of certificates for each test: one self-signed, and two leaves under a common CA
// that differ in their extended key usage. The servers are locals of the test bodies, so they are
// gone before the directory holding their files is.
class SSLVerify : public ::testing::Test {
protected:
   void SetUp() override
   {
      ASSERT_TRUE(MakeLeaf(dir, "self", "localhost", nullptr, &self));
      ASSERT_TRUE(MakeCA(dir, "ca", &ca));
      ASSERT_TRUE(MakeLeaf(dir, "leaf", "localhost", &ca, &leaf));
      ASSERT_TRUE(MakeLeaf(dir, "client", "localhost", &ca, &clientOnly, "clientAuth"));
   }

   TempDir dir;
   TestCert self, ca, leaf, clientOnly;
};

TEST_F(SSLVerify, ThumbprintPinningAsOpenSSLPrintsIt)
{
   TlsServer server;
   ASSERT_TRUE(server.Start(dir, self));
   std::string sha256 = OpenSSLFingerprint(self.certPath, "sha256");
   std::string sha1 = OpenSSLFingerprint(self.certPath, "sha1");
   // Two hex digits per byte with colons between: 32 bytes give 64 + 31 = 95 characters, and 20
   // bytes give 40 + 19 = 59. The digest is picked by this length, so the table below rests on
   // these two sizes.
   ASSERT_EQ(sha256.size(), 95u);
   ASSERT_EQ(sha1.size(), 59u);

   struct Row {
      std::string thumb;
      bool accepted;
      uint32_t type;
   } rows[] = {
      {sha256, true, SSL_THUMBPRINT_SHA256},
      {Lower(sha256), true, SSL_THUMBPRINT_SHA256},
      {sha1, true, SSL_THUMBPRINT_SHA1},
      /* 83, 143 and 191 characters choose SHA-224, SHA-384 and SHA-512. */
      {OpenSSLFingerprint(self.certPath, "sha224"), true, SSL_THUMBPRINT_SHA224},
      {OpenSSLFingerprint(self.certPath, "sha384"), true, SSL_THUMBPRINT_SHA384},
      {OpenSSLFingerprint(self.certPath, "sha512"), true, SSL_THUMBPRINT_SHA512},
      /* 60 characters: still SHA-1, and no longer equal. */
      {sha1 + "0", false, SSL_THUMBPRINT_SHA1},
   };
   for (const auto &r : rows) {
      // Nothing is trusted and no host is given, so acceptance can come from the thumbprint alone.
      Result res = Handshake(server.Port(), Param(SSL_VERIFYMODE_THUMBPRINT_OR_CHAIN, "", r.thumb), {});
      EXPECT_EQ(res.handshake, r.accepted) << r.thumb;
      EXPECT_EQ(res.param.thumbprintType, r.type) << r.thumb;
      EXPECT_EQ(res.param.outcome, r.accepted ? (uint32_t)SSL_VERIFY_OUTCOME_THUMBPRINT
                                              : (uint32_t)SSL_VERIFY_OUTCOME_REJECTED);
      EXPECT_TRUE(res.param.selfSigned);
      // A matching pin lets the connection through but does not make the chain trusted; outcome
      // and trusted are separate answers.
      EXPECT_FALSE(res.param.trusted);
   }

   /* One changed digit: refused, and the real thumbprint is reported as openssl prints it. */
   std::string wrong = sha256;
   // Swapping one hex digit for another keeps the length at 95, so the comparison is still SHA-256
   // and fails on content, unlike the 60-character row above.
   wrong[0] = wrong[0] == 'A' ? 'B' : 'A';
   Result res = Handshake(server.Port(), Param(SSL_VERIFYMODE_THUMBPRINT_OR_CHAIN, "", wrong), {});
   EXPECT_FALSE(res.handshake);
   EXPECT_EQ(res.param.outcome, (uint32_t)SSL_VERIFY_OUTCOME_REJECTED);
   EXPECT_EQ(std::string(res.param.peerThumbprint), sha256);
   EXPECT_NE(std::string(res.param.problemText).find("The remote host certificate has these problems:"),
             std::string::npos);
}

TEST_F(SSLVerify, ChainHostNameAndModes)
{
   TlsServer server;
   ASSERT_TRUE(server.Start(dir, leaf));
   std::string thumb = OpenSSLFingerprint(leaf.certPath, "sha256");
   std::string other = OpenSSLFingerprint(self.certPath, "sha256");

   // In a row, bit 0 and a null text mean that the field is not compared, not that the record must
   // be empty there. trusted speaks of the chain alone: it stays true when the host name or the
   // thumbprint is what caused the refusal.
   struct Row {
      const char *what;
      uint32_t mode;
      std::string host, thumb;
      bool trustCA;
      bool accepted;
      uint32_t outcome;
      bool trusted;
      uint64_t bit;
      const char *text;
   } rows[] = {
      {"chain and host", SSL_VERIFYMODE_THUMBPRINT_OR_CHAIN, "localhost", "", true, true,
       SSL_VERIFY_OUTCOME_CHAIN, true, 0, nullptr},
      {"IP address as host", SSL_VERIFYMODE_CHAIN, "127.0.0.1", "", true, true,
       SSL_VERIFY_OUTCOME_CHAIN, true, 0, nullptr},
      {"another host name", SSL_VERIFYMODE_CHAIN, "other.example", "", true, false,
       SSL_VERIFY_OUTCOME_REJECTED, true, SSL_VERIFY_ERR_HOSTNAME,
       "Host name does not match the subject name(s) in certificate."},
      {"both required, thumbprint differs", SSL_VERIFYMODE_CHAIN_AND_THUMBPRINT, "localhost",
       other, true, false, SSL_VERIFY_OUTCOME_REJECTED, true, 0, nullptr},
      {"both required and given", SSL_VERIFYMODE_CHAIN_AND_THUMBPRINT, "localhost", thumb, true,
       true, SSL_VERIFY_OUTCOME_BOTH, true, 0, nullptr},
      {"untrusted chain, mode 3", SSL_VERIFYMODE_CHAIN, "localhost", "", false, false,
       SSL_VERIFY_OUTCOME_REJECTED, false, 0x8000000ull, nullptr},
      {"untrusted chain, no verification", SSL_VERIFYMODE_NONE, "localhost", "", false, true,
       SSL_VERIFY_OUTCOME_UNVERIFIED, false, 0x8000000ull, "unable to get local issuer certificate"},
      {"untrusted chain, pinned", SSL_VERIFYMODE_THUMBPRINT, "", thumb, false, true,
       SSL_VERIFY_OUTCOME_THUMBPRINT, false, 0, nullptr},
   };
   for (const auto &r : rows) {
      std::vector<std::string> trust;
      if (r.trustCA) {
         trust.push_back(ca.pem);
      } else {
         // An unrelated certificate, not an empty store: the untrusted rows then show that the
         // store was searched and held no issuer for the leaf.
         trust.push_back(self.pem);   /* trusts something else */
      }
      Result res = Handshake(server.Port(), Param(r.mode, r.host, r.thumb), trust);
      EXPECT_EQ(res.handshake, r.accepted) << r.what;
      EXPECT_EQ(res.param.outcome, r.outcome) << r.what;
      EXPECT_EQ(res.param.trusted, r.trusted) << r.what;
      if (r.bit != 0) {
         EXPECT_NE(res.param.problemBits & r.bit, 0u) << r.what;
      }
      if (r.text != nullptr) {
         EXPECT_NE(std::string(res.param.problemText).find(r.text), std::string::npos)
            << r.what << ": " << res.param.problemText;
      }
      EXPECT_FALSE(res.param.selfSigned) << r.what;
      // Without an expected thumbprint the peer's is reported as SHA-1, 59 characters; with the
      // SHA-256 one of these rows it is reported in that digest, 95 characters.
      EXPECT_EQ(std::string(res.param.peerThumbprint).size(), r.thumb.empty() ? 59u : 95u);
   }
}

TEST_F(SSLVerify, ClientAuthOnlyCertificateIsNotAServer)
{
   TlsServer server;
   ASSERT_TRUE(server.Start(dir, clientOnly));
   // The CA is trusted and the name matches, which leaves the key usage as the reason for refusal.
   Result res = Handshake(server.Port(), Param(SSL_VERIFYMODE_CHAIN, "localhost", ""), {ca.pem});
   EXPECT_FALSE(res.handshake);
   EXPECT_NE(res.param.problemBits & SSL_VERIFY_ERR_USAGE, 0u);
   EXPECT_NE(std::string(res.param.problemText).find("Invalid certificate usage. Non server auth key usage."),
             std::string::npos);
}

/* A server certificate valid only from start to end (YYYYMMDDHHMMSSZ), signed by ca or itself. */
bool
MakeDatedLeaf(const TempDir &dir, const std::string &name, const TestCert *ca,
              const std::string &start, const std::string &end, TestCert *out)
{
   std::string cfg = dir.Join(name + ".cnf"), csr = dir.Join(name + ".csr");
   out->certPath = dir.Join(name + ".crt");
   out->keyPath = dir.Join(name + ".key");
   std::string db = dir.Join(name + ".index");
   // openssl ca wants a database and a serial file to exist beforehand. The file names derive from
   // name, so two certificates made in one directory do not share a serial or an index.
   if (!WriteFile(db, "") || !WriteFile(dir.Join(name + ".serial"), "01\n") ||
       !WriteFile(cfg, "[ca]\ndefault_ca=d\n[d]\ndatabase=" + db + "\nnew_certs_dir=" +
                           dir.Join("") + "\nserial=" + dir.Join(name + ".serial") +
                           "\ndefault_md=sha256\npolicy=p\nunique_subject=no\n[p]\n"
                           "commonName=supplied\n[req]\ndistinguished_name=dn\n[dn]\n[v3]\n"
                           "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
                           "extendedKeyUsage=serverAuth\nsubjectAltName=DNS:localhost,IP:127.0.0.1\n")) {
      return false;
   }
   // Without a CA the certificate is signed with the key of its own request. That key file is
   // written by the req command, so the request has to be made before the signing, and the &&
   // below stops if it fails.
   std::string sign = ca != nullptr ? "-cert '" + ca->certPath + "' -keyfile '" + ca->keyPath + "'"
                                    : "-selfsign -keyfile '" + out->keyPath + "'";
   bool ok = RunShell("openssl req -new -newkey rsa:2048 -nodes -subj /CN=localhost -keyout '" +
                      out->keyPath + "' -out '" + csr + "' -config '" + cfg + "' 2>/dev/null") == 0 &&
             RunShell("openssl ca -batch -notext " + sign + " -in '" + csr + "' -startdate " + start +
                      " -enddate " + end + " -extensions v3 -config '" + cfg + "' -out '" +
                      out->certPath + "' 2>/dev/null") == 0;
   // -notext keeps the readable dump out of the file, so what is read back is plain PEM that can
   // go straight into a trust list.
   out->pem = ReadFile(out->certPath);
   return ok && !out->pem.empty();
}

/* A refused certificate's record names every problem of the chain, not only the first one. */
TEST_F(SSLVerify, RefusalNamesEveryChainProblem)
{
   TestCert expiredSelf, expiredLeaf;
   // The one-day window lies in January 2020, so the certificate has expired on any correctly set
   // clock.
   ASSERT_TRUE(MakeDatedLeaf(dir, "expself", nullptr, "20200101000000Z", "20200102000000Z",
                             &expiredSelf));
   ASSERT_TRUE(MakeDatedLeaf(dir, "expleaf", &ca, "20200101000000Z", "20200102000000Z",
                             &expiredLeaf));
   // named lists texts that must appear and notNamed texts that must not. The second list matters
   // as much: a record that always named all problems would satisfy the first.
   struct Row {
      const char *what;
      const TestCert *served;
      std::string host;
      bool trustCA;
      std::vector<std::string> named, notNamed;
   } rows[] = {
      {"expired and self-signed", &expiredSelf, "localhost", false,
       {"self-signed", "certificate has expired"}, {"Host name"}},
      {"expired, chain trusted", &expiredLeaf, "localhost", true,
       {"certificate has expired"}, {"self-signed", "Host name"}},
      {"self-signed, wrong name", &self, "other.example", false,
       {"self-signed", "Host name does not match"}, {"expired"}},
      {"self-signed, valid", &self, "localhost", false, {"self-signed"}, {"expired", "Host name"}},
   };
   for (const auto &r : rows) {
      TlsServer server;
      ASSERT_TRUE(server.Start(dir, *r.served)) << r.what;
      // When the CA is left out, the store gets the CA's leaf instead, which issued none of the
      // certificates served here.
      std::vector<std::string> trust = {r.trustCA ? ca.pem : leaf.pem};
      // The mode would accept a thumbprint, but none is given, so the outcome hangs on the chain
      // and the name.
      Result res = Handshake(server.Port(), Param(SSL_VERIFYMODE_THUMBPRINT_OR_CHAIN, r.host, ""),
                             trust);
      EXPECT_FALSE(res.handshake) << r.what;
      EXPECT_EQ(res.param.outcome, (uint32_t)SSL_VERIFY_OUTCOME_REJECTED) << r.what;
      std::string text = res.param.problemText;
      for (const auto &n : r.named) {
         EXPECT_NE(text.find(n), std::string::npos) << r.what << ": wants " << n << " in\n" << text;
      }
      for (const auto &n : r.notNamed) {
         EXPECT_EQ(text.find(n), std::string::npos) << r.what << ": " << n << " not in\n" << text;
      }
   }
}

TEST_F(SSLVerify, ThumbprintHelpers)
{
   BIO *bio = BIO_new_file(leaf.certPath.c_str(), "r");
   X509 *cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
   BIO_free(bio);
   ASSERT_NE(cert, nullptr);
   char out[SSL_THUMBPRINT_SIZE];
   ASSERT_TRUE(SSL_GetCertThumbprint(cert, out, sizeof out));
   // Without a digest name the thumbprint is SHA-1; the call below takes the digest by its
   // lower-case OpenSSL name.
   EXPECT_EQ(std::string(out), OpenSSLFingerprint(leaf.certPath, "sha1"));
   ASSERT_TRUE(SSL_GetDigestThumbprint(cert, "sha512", out, sizeof out));
   EXPECT_EQ(std::string(out), OpenSSLFingerprint(leaf.certPath, "sha512"));
   EXPECT_FALSE(SSL_GetDigestThumbprint(cert, "nosuchdigest", out, sizeof out));

   uint32_t type;
   EXPECT_TRUE(SSLThumbprintTypeFromName("sha384", &type));
   EXPECT_EQ(type, (uint32_t)SSL_THUMBPRINT_SHA384);
   // Type names are matched with their case: "sha384" is known and "SHA384" is not, although both
   // spell the same digest.
   EXPECT_FALSE(SSLThumbprintTypeFromName("SHA384", &type));
   char name[16];
   EXPECT_FALSE(SSLThumbprintTypeName(5, name, sizeof name));

   /* DER round trip back to the same PEM certificate. */
   SSLDERCert *der = SSL_GetDERCert(cert);
   ASSERT_NE(der, nullptr);
   EXPECT_EQ(std::string(der->thumbprint), OpenSSLFingerprint(leaf.certPath, "sha1"));
   // The PEM is made from the copy, and original and copy are freed separately, so the copy must
   // own its bytes and not share them.
   SSLDERCert *copy = SSL_CopyDERCert(der);
   DynBuf buf;
   DynBuf_Init(&buf);
   ASSERT_TRUE(SSL_DERCertToPEM(copy->der, copy->length, &buf));
   // Compared byte for byte with the file's text, so line length, markers and the final newline
   // have to agree as well.
   EXPECT_EQ(std::string((const char *)DynBuf_Get(&buf), DynBuf_GetSize(&buf)), leaf.pem);
   DynBuf_Destroy(&buf);
   SSL_FreeDERCert(der);
   SSL_FreeDERCert(copy);
   SSL_FreeDERCert(nullptr);
   // Zero means no problem bits; the function returns flags, not a success value.
   EXPECT_EQ(SSL_CheckKeySizeAndAlgorithm(cert, "localhost"), 0u);
   X509_free(cert);

   /* A 1024-bit RSA key signed with SHA-1 is weak twice over. */
   std::string weak = dir.Join("weak.crt");
   ASSERT_EQ(RunShell("openssl req -x509 -newkey rsa:1024 -sha1 -nodes -days 1 -subj /CN=weak "
                      "-keyout '" + dir.Join("weak.key") + "' -out '" + weak + "' 2>/dev/null"), 0);
   bio = BIO_new_file(weak.c_str(), "r");
   cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
   BIO_free(bio);
   ASSERT_NE(cert, nullptr);
   // An exact comparison, not a bit test: both problems must be reported and no other bit may be
   // set.
   EXPECT_EQ(SSL_CheckKeySizeAndAlgorithm(cert, "weak"),
             SSL_VERIFY_ERR_WEAK_KEY | SSL_VERIFY_ERR_DIGEST);
   X509_free(cert);
}

// The splitter goes by the BEGIN and END markers and does not decode what is between them, so
// "AAAA" will do as a body.
TEST(SSLSplitCertList, SplitsAndCapsAt200)
{
   std::string one = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----";
   std::string text = "junk\n";
   for (int i = 0; i < 201; i++) {
      // With 201 blocks the input is one over the cap: the call still succeeds and the last block
      // is dropped.
      text += one + "\n";
   }
   char **list = nullptr;
   int count = 0;
   ASSERT_TRUE(SSLSplitCertList(text.c_str(), &list, &count));
   EXPECT_EQ(count, 200);
   // The leading "junk" line is skipped, and an entry keeps the line break after its END marker.
   EXPECT_EQ(std::string(list[0]), one + "\n");
   SSLFreeCertList(list, count);

   // Text without markers is a success with a count of 0, not an error.
   ASSERT_TRUE(SSLSplitCertList("no markers", &list, &count));
   EXPECT_EQ(count, 0);
   SSLFreeCertList(list, count);
   // A block that begins and never ends fails the whole call, even though a complete one stands
   // before it.
   EXPECT_FALSE(SSLSplitCertList((one + "\n-----BEGIN CERTIFICATE-----\nBB").c_str(), &list, &count));
}

/* An HTTP peer of the test's own: answers each path from a table, keeps the request lines. */
class TableHttp {
public:
   // Destroying a std::thread that is still joinable ends the process, so the thread is joined
   // here even when a failed assertion leaves the test early.
   ~TableHttp() { Stop(); }

   bool Start(int port, const std::map<std::string, std::string> &answers)
   {
      // The table is filled before the thread starts and not changed afterwards, so Serve reads it
      // without the lock.
      table = answers;
      // Listening starts before the thread does: a client may connect as soon as Start returns and
      // waits in the backlog until it is accepted.
      lfd = nvltest::TcpListen("127.0.0.1", port, nullptr);
      if (lfd < 0) {
         return false;
      }
      thread = std::thread([this] { Serve(); });
      return true;
   }

   // Joins before closing, so Serve never polls a descriptor that is closed or already reused. The
   // joinable test and the -1 make a second call harmless, as when the destructor follows an
   // explicit Stop.
   void Stop()
   {
      stop = true;
      if (thread.joinable()) {
         thread.join();
      }
      if (lfd >= 0) {
         close(lfd);
         lfd = -1;
      }
   }

   std::vector<std::string> Requests()
   {
      // Returns a copy made under the lock, since Serve may be appending at the same moment.
      std::lock_guard<std::mutex> g(lock);
      return lines;
   }

private:
   // Handles one connection at a time until stop is set: reads the request head, records its first
   // line, answers by path and closes.
   void Serve()
   {
      while (!stop) {
         struct pollfd p = {lfd, POLLIN, 0};
         // The wait is cut into 50 ms pieces so that the loop notices stop soon even when nobody
         // connects.
         if (poll(&p, 1, 50) <= 0) {
            continue;
         }
         int fd = accept(lfd, nullptr, nullptr);
         if (fd < 0) {
            continue;
         }
         std::string req;
         char buf[4096];
         // The head may arrive in several pieces, so it is collected up to the blank line. A
         // closed connection, an error or two seconds of silence ends the reading, and what came
         // by then is still recorded.
         while (req.find("\r\n\r\n") == std::string::npos) {
            struct pollfd q = {fd, POLLIN, 0};
            ssize_t n = poll(&q, 1, 2000) > 0 ? recv(fd, buf, sizeof buf, 0) : -1;
            if (n <= 0) {
               break;
            }
            req.append(buf, (size_t)n);
         }
         std::string line = req.substr(0, req.find("\r\n"));
         {
            std::lock_guard<std::mutex> g(lock);
            lines.push_back(line);
         }
         size_t sp = line.find(' ');
         // Takes what lies between the first two spaces. In "GET /ca.crl HTTP/1.0" they are at 3
         // and 11, so 11 - 3 - 1 = 7 characters from position 4 give "/ca.crl".
         std::string path = line.substr(sp + 1, line.find(' ', sp + 1) - sp - 1);
         auto it = table.find(path);
         std::string answer = it != table.end() ? it->second
                                                : "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n";
         // The request line was recorded before this answer goes out, so a client that has its
         // answer can be sure to find its request in Requests().
         WriteAll(fd, answer.data(), answer.size());
         close(fd);
      }
   }

   int lfd = -1;
   std::thread thread;
   // Atomic because the test's thread sets it while the serving thread reads it; the mutex below
   // covers lines and nothing else.
   std::atomic<bool> stop{false};
   std::mutex lock;
   std::vector<std::string> lines;
   std::map<std::string, std::string> table;
};

/* A CA that revokes one leaf, its CRL served by a local HTTP server. */
class SSLRevocation : public ::testing::Test {
protected:
   // The order matters: the port goes into the leaves' URLs, the leaf must exist before it can be
   // revoked, and the revocation must be in the index before the CRL is generated from it.
   void SetUp() override
   {
      ASSERT_TRUE(HaveProgram("python3"));
      ASSERT_TRUE(MakeCA(dir, "ca", &ca));
      httpPort = reservation.Port();
      ASSERT_GT(httpPort, 0);
      // The ldap point stands first, so a check of these leaves has to get past it before it
      // reaches the http one.
      std::string cdp = "crlDistributionPoints=URI:ldap://127.0.0.1/skip,URI:http://127.0.0.1:" +
                        std::to_string(httpPort) + "/ca.crl";
      ASSERT_TRUE(MakeLeaf(dir, "revoked", "localhost", &ca, &revoked, "serverAuth", cdp));
      ASSERT_TRUE(MakeLeaf(dir, "good", "localhost", &ca, &good, "serverAuth", cdp));
      ASSERT_TRUE(MakeLeaf(dir, "nocdp", "localhost", &ca, &noPoints));
      std::string base = "URI:http://127.0.0.1:" + std::to_string(httpPort);
      ASSERT_TRUE(MakeLeaf(dir, "twocdp", "localhost", &ca, &twoPoints, "serverAuth",
                           "crlDistributionPoints=" + base + "/ca.crl," + base + "/second.crl"));

      std::string cnf = dir.Join("ca.cnf");
      // The index starts empty and the leaves were not issued through it, so the CRL will list the
      // one certificate that is revoked below.
      WriteFile(dir.Join("index.txt"), "");
      WriteFile(cnf, "[ca]\ndefault_ca=c\n[c]\ndatabase=" + dir.Join("index.txt") +
                        "\ndefault_md=sha256\ndefault_crl_days=2\n");
      std::string out;
      ASSERT_EQ(RunShell("openssl ca -config '" + cnf + "' -keyfile '" + ca.keyPath + "' -cert '" +
                         ca.certPath + "' -revoke '" + revoked.certPath + "' 2>&1", &out), 0) << out;
      // openssl ca writes the CRL as PEM, while a distribution point delivers DER, so it is
      // converted into the directory that gets served.
      ASSERT_EQ(RunShell("openssl ca -config '" + cnf + "' -keyfile '" + ca.keyPath + "' -cert '" +
                         ca.certPath + "' -gencrl -out '" + dir.Join("ca.crl.pem") + "' 2>&1 && "
                         "mkdir -p '" + dir.Join("www") + "' && openssl crl -in '" +
                         dir.Join("ca.crl.pem") + "' -outform DER -out '" + dir.Join("www/ca.crl") +
                         "' 2>&1", &out), 0) << out;
   }

   // Not part of SetUp, because some tests need the port silent or answer on it themselves.
   // Returns once the port is up, so the first fetch does not race the server's start.
   bool StartHttp()
   {
      return http.Start({"python3", "-m", "http.server", "--bind", "127.0.0.1", "--directory",
                         dir.Join("www"), std::to_string(httpPort)},
                        dir.Join("http.log")) &&
             WaitForTcpPort(httpPort, 10000);
   }

   SSLVerifyParam CrlParam(uint32_t mode, uint32_t crlMode, bool required)
   {
      SSLVerifyParam p = Param(mode, "localhost", "");
      p.crlCheck = true;
      p.crlMode = crlMode;
      p.crlRequired = required;
      return p;
   }

   // Counts lines of the server's log, which may hold more than requests; compare two readings and
   // do not rely on one number.
   int Requests()
   {
      std::string log = ReadFile(dir.Join("http.log"));
      return (int)std::count(log.begin(), log.end(), '\n');
   }

   TempDir dir;
   TestCert ca, revoked, good, noPoints, twoPoints;
   /* Certificates name the port long before a server takes it. */
   ReservedTcpPort reservation;
   int httpPort = -1;
   Process http;
};

TEST_F(SSLRevocation, RevokedLeafIsRefusedGoodOneAccepted)
{
   ASSERT_TRUE(StartHttp());
   TlsServer bad, ok;
   ASSERT_TRUE(bad.Start(dir, revoked));
   ASSERT_TRUE(ok.Start(dir, good));

   // Lenient mode forgives a CRL that cannot be had, not what a fetched CRL says: the revoked leaf
   // is refused here too.
   Result r = Handshake(bad.Port(), CrlParam(SSL_VERIFYMODE_CHAIN, SSL_CRL_MODE_LENIENT, false),
                        {ca.pem}, true);
   EXPECT_FALSE(r.handshake);
   EXPECT_NE(r.param.problemBits & 0x1000000ull, 0u) << r.param.problemText;
   EXPECT_NE(std::string(r.param.problemText).find("revoked"), std::string::npos);

   // The strictest combination accepts the good leaf, which means that its CRL was really fetched
   // and checked.
   r = Handshake(ok.Port(), CrlParam(SSL_VERIFYMODE_CHAIN, SSL_CRL_MODE_STRICT, true), {ca.pem}, true);
   EXPECT_TRUE(r.handshake) << r.param.problemText;
   EXPECT_EQ(r.param.outcome, (uint32_t)SSL_VERIFY_OUTCOME_CHAIN);
}

/* A CRL carrying a critical extension nobody interprets cannot clear a certificate. */
TEST_F(SSLRevocation, UnhandledCriticalCRLExtensionIsAnError)
{
   std::string cnf = dir.Join("critical.cnf");
   // Reuses the index from SetUp and adds an extension section, so the new CRL differs from the
   // usual one by the critical extension. It replaces www/ca.crl.
   WriteFile(cnf, "[ca]\ndefault_ca=c\n[c]\ndatabase=" + dir.Join("index.txt") +
                     "\ndefault_md=sha256\ndefault_crl_days=2\ncrl_extensions=crlext\n"
                     "[crlext]\n1.3.6.1.4.1.55555.1=critical,ASN1:UTF8String:unknown\n");
   std::string out;
   ASSERT_EQ(RunShell("openssl ca -config '" + cnf + "' -keyfile '" + ca.keyPath + "' -cert '" +
                      ca.certPath + "' -gencrl -out '" + dir.Join("crit.pem") + "' 2>&1 && "
                      "openssl crl -in '" + dir.Join("crit.pem") + "' -outform DER -out '" +
                      dir.Join("www/ca.crl") + "' 2>&1", &out), 0) << out;
   ASSERT_TRUE(StartHttp());
   TlsServer ok;
   ASSERT_TRUE(ok.Start(dir, good));
   // The leaf is not revoked and the mode is lenient, so the refusal can be put down to the CRL
   // itself.
   Result r = Handshake(ok.Port(), CrlParam(SSL_VERIFYMODE_CHAIN, SSL_CRL_MODE_LENIENT, false),
                        {ca.pem}, true);
   EXPECT_FALSE(r.handshake);
   EXPECT_NE(r.param.problemBits & 0x10000000000ull, 0u) << r.param.problemText;
}

/*
 * Distribution points are walked in order: a non-http one is skipped with a
 * warning, and the first CRL fetched ends the walk.
 */
TEST_F(SSLRevocation, FirstFetchedCRLEndsTheWalk)
{
   ASSERT_TRUE(StartHttp());
   TlsServer ldapFirst, two;
   ASSERT_TRUE(ldapFirst.Start(dir, good));
   ASSERT_TRUE(two.Start(dir, twoPoints));
   // Must be installed before the handshake, as the warning is logged while the chain is being
   // verified.
   LogLines *log = LogLines::Install();

   // Strict and required: were the walk to stop at the ldap point, no CRL would be found and the
   // handshake would fail.
   Result r = Handshake(ldapFirst.Port(), CrlParam(SSL_VERIFYMODE_CHAIN, SSL_CRL_MODE_STRICT, true),
                        {ca.pem}, true);
   EXPECT_TRUE(r.handshake) << r.param.problemText;
   EXPECT_TRUE(log->Has("Illegal CRL Distribution Point URL: ldap://127.0.0.1/skip\n")) << log->Text();

   r = Handshake(two.Port(), CrlParam(SSL_VERIFYMODE_CHAIN, SSL_CRL_MODE_STRICT, true), {ca.pem}, true);
   EXPECT_TRUE(r.handshake) << r.param.problemText;
   // The HTTP server is another process that writes its own log; the pause gives its last lines
   // time to reach the file.
   usleep(200 * 1000);
   std::string requests = ReadFile(dir.Join("http.log"));
   EXPECT_NE(requests.find("/ca.crl"), std::string::npos) << requests;
   // second.crl does not exist in the served directory, but a request for it would still be
   // logged, so its absence shows that it was not asked for.
   EXPECT_EQ(requests.find("/second.crl"), std::string::npos) << requests;
   Log_Exit();
}

TEST_F(SSLRevocation, ModesWhenTheServerIsDown)
{
   TlsServer server;
   ASSERT_TRUE(server.Start(dir, revoked));   /* no HTTP server: no CRL can be had */

   // The leaf is revoked in all four rows, so an accepted row shows that the missing CRL was
   // tolerated, not that the certificate was found good. Either strict mode or the required flag
   // is enough to refuse, unless the mode is off.
   struct Row { uint32_t crlMode; bool required; bool accepted; } rows[] = {
      {SSL_CRL_MODE_LENIENT, false, true},
      {SSL_CRL_MODE_STRICT, false, false},
      {SSL_CRL_MODE_LENIENT, true, false},
      {SSL_CRL_MODE_OFF, true, true},     /* off: no download at all, even when required */
   };
   for (const auto &row : rows) {
      Result r = Handshake(server.Port(), CrlParam(SSL_VERIFYMODE_CHAIN, row.crlMode, row.required),
                           {ca.pem}, true);
      EXPECT_EQ(r.handshake, row.accepted) << row.crlMode << " " << row.required;
      if (!row.accepted) {
         EXPECT_NE(r.param.problemBits & 0x10000000ull, 0u);
      }
   }

   /* A pinned thumbprint still accepts in mode 0 although the CRL is missing. */
   SSLVerifyParam p = CrlParam(SSL_VERIFYMODE_THUMBPRINT_OR_CHAIN, SSL_CRL_MODE_STRICT, true);
   snprintf(p.expectedThumbprint, sizeof p.expectedThumbprint, "%s",
            OpenSSLFingerprint(revoked.certPath, "sha256").c_str());
   EXPECT_TRUE(Handshake(server.Port(), p, {ca.pem}, true).handshake);
}

/*
 * A CRL server that takes the connection and never answers: the fetch
 * gives up after its time limit and the lenient mode goes on.
 */
TEST_F(SSLRevocation, SilentServerEndsTheFetchAfterItsTimeLimit)
{
   int lfd = socket(AF_INET, SOCK_STREAM, 0);
   ASSERT_GE(lfd, 0);
   int one = 1;
   setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
   struct sockaddr_in sin = {};
   sin.sin_family = AF_INET;
   sin.sin_port = htons((uint16_t)httpPort);
   sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
   ASSERT_EQ(bind(lfd, (struct sockaddr *)&sin, sizeof sin), 0);
   // The kernel completes connections up to the backlog without an accept, so the fetch connects
   // at once and then waits for an answer that does not come.
   ASSERT_EQ(listen(lfd, 8), 0);   /* never accepted, never answered */
   TlsServer server;
   ASSERT_TRUE(server.Start(dir, good));

   // steady_clock is not moved by changes of the system time, which could otherwise distort the
   // measured span.
   auto start = std::chrono::steady_clock::now();
   Result r = Handshake(server.Port(), CrlParam(SSL_VERIFYMODE_CHAIN, SSL_CRL_MODE_LENIENT, false),
                        {ca.pem}, true);
   double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
   close(lfd);
   EXPECT_TRUE(r.handshake) << r.param.problemText;
   // The lower bound shows that the fetch waited for its limit and did not fail at once, as on a
   // refused connection; the upper one that it did not go on waiting. The leaf is good and the
   // mode lenient, so the handshake then succeeds.
   EXPECT_GE(seconds, 9.0);
   EXPECT_LT(seconds, 20.0);
}

/* The fetch goes straight to the distribution point, whatever the environment says. */
TEST_F(SSLRevocation, FetchTakesNoProxyFromTheEnvironment)
{
   ASSERT_TRUE(StartHttp());
   TableHttp proxy;
   ReservedTcpPort proxyReservation;   /* until the proxy (address reuse) listens */
   int proxyPort = proxyReservation.Port();
   // An empty table answers 404, so a fetch sent through the proxy would both be recorded here and
   // leave the strict check without a CRL.
   ASSERT_TRUE(proxy.Start(proxyPort, {}));
   TlsServer server;
   ASSERT_TRUE(server.Start(dir, good));
   const std::string proxyUrl = "http://127.0.0.1:" + std::to_string(proxyPort);
   const char *vars[] = {"http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY"};
   std::map<std::string, std::string> saved;
   // Remembers just the variables that were set; one missing from the map must be unset again
   // later, not set to an empty string.
   for (const char *v : vars) {
      if (getenv(v) != nullptr) {
         saved[v] = getenv(v);
      }
   }
   setenv("http_proxy", proxyUrl.c_str(), 1);
   setenv("HTTP_PROXY", proxyUrl.c_str(), 1);
   unsetenv("no_proxy");
   unsetenv("NO_PROXY");

   Result r = Handshake(server.Port(), CrlParam(SSL_VERIFYMODE_CHAIN, SSL_CRL_MODE_STRICT, true),
                        {ca.pem}, true);
   // The environment belongs to the whole process, so it is put back before the checks and the
   // tests that follow see the old values.
   for (const char *v : vars) {
      if (saved.count(v) != 0) {
         setenv(v, saved[v].c_str(), 1);
      } else {
         unsetenv(v);
      }
   }
   EXPECT_TRUE(r.handshake) << r.param.problemText;
   // The message is evaluated when the check fails, and then the list has a first element to show.
   EXPECT_TRUE(proxy.Requests().empty()) << proxy.Requests()[0];
   // No request at the proxy is not enough by itself; this shows that the fetch did happen and
   // went to the server directly.
   EXPECT_NE(ReadFile(dir.Join("http.log")).find("/ca.crl"), std::string::npos);
}

/* A redirect is no CRL: the fetch does not go where it points. */
TEST_F(SSLRevocation, FetchFollowsNoRedirect)
{
   const std::string base = "http://127.0.0.1:" + std::to_string(httpPort);
   TestCert moved;
   ASSERT_TRUE(MakeLeaf(dir, "moved", "localhost", &ca, &moved, "serverAuth",
                        "crlDistributionPoints=URI:" + base + "/moved.crl"));
   // The CRL is binary and may contain zero bytes; std::string keeps them, and size() gives the
   // right Content-Length.
   const std::string der = ReadFile(dir.Join("www/ca.crl"));
   ASSERT_FALSE(der.empty());
   // Hides the fixture's python server of the same name, which is not started here, since this
   // peer takes the same port.
   TableHttp http;
   ASSERT_TRUE(http.Start(httpPort, {
      {"/moved.crl", "HTTP/1.0 302 Found\r\nLocation: " + base + "/ca.crl\r\n"
                     "Content-Length: 0\r\n\r\n"},
      {"/ca.crl", "HTTP/1.0 200 OK\r\nContent-Type: application/pkix-crl\r\n"
                  "Content-Length: " + std::to_string(der.size()) + "\r\n\r\n" + der},
   }));
   TlsServer direct, redirected;
   ASSERT_TRUE(direct.Start(dir, good));
   ASSERT_TRUE(redirected.Start(dir, moved));

   /* The peer serves the CRL itself... */
   Result r = Handshake(direct.Port(), CrlParam(SSL_VERIFYMODE_CHAIN, SSL_CRL_MODE_STRICT, true),
                        {ca.pem}, true);
   EXPECT_TRUE(r.handshake) << r.param.problemText;
   /* ...but not to a fetch that was sent elsewhere first. */
   r = Handshake(redirected.Port(), CrlParam(SSL_VERIFYMODE_CHAIN, SSL_CRL_MODE_STRICT, true),
                 {ca.pem}, true);
   EXPECT_FALSE(r.handshake);
   EXPECT_NE(r.param.problemBits & 0x10000000ull, 0u) << r.param.problemText;
   // The full list, in order: a followed redirect would add a second "GET /ca.crl" at the end. It
   // also shows that one handshake makes one request.
   std::vector<std::string> expect = {"GET /ca.crl HTTP/1.0", "GET /moved.crl HTTP/1.0"};
   EXPECT_EQ(http.Requests(), expect);
}

TEST_F(SSLRevocation, NoDistributionPointsAndChecksOff)
{
   ASSERT_TRUE(StartHttp());
   TlsServer plain, bad;
   ASSERT_TRUE(plain.Start(dir, noPoints));
   ASSERT_TRUE(bad.Start(dir, revoked));
   /* Strict without the extension and without "required": no error. */
   EXPECT_TRUE(Handshake(plain.Port(), CrlParam(SSL_VERIFYMODE_CHAIN, SSL_CRL_MODE_STRICT, false),
                         {ca.pem}, true).handshake);
   // The same server and mode as above; the required flag alone turns a certificate without
   // distribution points into a refusal.
   EXPECT_FALSE(Handshake(plain.Port(), CrlParam(SSL_VERIFYMODE_CHAIN, SSL_CRL_MODE_STRICT, true),
                          {ca.pem}, true).handshake);

   /* Without the CRL check flag nothing is fetched: the revoked leaf passes. */
   usleep(200 * 1000);
   int before = Requests();
   // Param leaves crlCheck off, and the false below keeps the revocation check from being
   // installed on the store at all.
   SSLVerifyParam p = Param(SSL_VERIFYMODE_CHAIN, "localhost", "");
   EXPECT_TRUE(Handshake(bad.Port(), p, {ca.pem}, false).handshake);
   // Waits again, so that a request logged late would still be counted and fail the comparison.
   usleep(200 * 1000);
   EXPECT_EQ(Requests(), before);
}

} // namespace
