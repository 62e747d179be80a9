/*
 * Builds throw-away certificates by running the openssl command line and offers an `openssl
 * s_server` peer plus a plain TCP client to reach it. Certificate makers record paths inside the
 * caller's TempDir and read the PEM text back, so the files last only as long as that directory. A
 * CA has to be made before the leaves it signs, because signing reads its certificate and key
 * files. The server takes such a certificate and publishes the port it finally got.
 */
#include "tlsPeers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace nvltest {

namespace {

// Folds stderr into the captured text, which is then dropped, so only the exit status counts and
// openssl's chatter stays out of the test's output.
bool
Run(const std::string &cmd)
{
   std::string out;
   return RunShell(cmd + " 2>&1", &out) == 0;
}

} // namespace

bool
MakeCA(const TempDir &dir, const std::string &name, TestCert *out)
{
   out->certPath = dir.Join(name + ".crt");
   out->keyPath = dir.Join(name + ".key");
   // Names and paths land inside single-quoted shell words, so they must not contain a single
   // quote.
   bool ok = Run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=" + name +
                 " Test CA' -keyout '" + out->keyPath + "' -out '" + out->certPath +
                 "' -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
   out->pem = ReadFile(out->certPath);
   return ok && !out->pem.empty();
}

bool
MakeLeaf(const TempDir &dir, const std::string &name, const std::string &host,
         const TestCert *ca, TestCert *out, const std::string &extKeyUsage,
         const std::string &extra)
{
   out->certPath = dir.Join(name + ".crt");
   out->keyPath = dir.Join(name + ".key");
   std::string ext = dir.Join(name + ".ext");
   std::string content = "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
                         "extendedKeyUsage=" + extKeyUsage + "\nsubjectAltName=DNS:" + host +
                         ",IP:127.0.0.1\n" + (extra.empty() ? "" : extra + "\n");
   if (!WriteFile(ext, content)) {
      return false;
   }
   bool ok;
   if (ca == nullptr) {
      std::string cfg = dir.Join(name + ".cnf");
      // [v3] comes last so that the appended extension lines fall into that section, the one
      // -extensions v3 selects.
      WriteFile(cfg, "[req]\ndistinguished_name=dn\n[dn]\n[v3]\n" + content);
      ok = Run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=" + host +
               "' -keyout '" + out->keyPath + "' -out '" + out->certPath +
               "' -extensions v3 -config '" + cfg + "'");
   } else {
      std::string csr = dir.Join(name + ".csr");
      // The request carries only the subject and key; the extensions come from the ext file when
      // the CA signs. A failed request skips the signing.
      ok = Run("openssl req -new -newkey rsa:2048 -nodes -subj '/CN=" + host + "' -keyout '" +
               out->keyPath + "' -out '" + csr + "'") &&
           Run("openssl x509 -req -in '" + csr + "' -CA '" + ca->certPath + "' -CAkey '" +
               ca->keyPath + "' -CAcreateserial -days 2 -extfile '" + ext + "' -out '" +
               out->certPath + "'");
   }
   out->pem = ReadFile(out->certPath);
   return ok && !out->pem.empty();
}

std::string
OpenSSLFingerprint(const std::string &certPath, const std::string &digest)
{
   std::string out;
   RunShell("openssl x509 -noout -fingerprint -" + digest + " -in '" + certPath + "'", &out);
   size_t eq = out.find('=');
   if (eq == std::string::npos) {
      return "";
   }
   // "SHA1 Fingerprint=AB:CD\n" gives "AB:CD": the text after the first '=', without line ends.
   std::string fp = out.substr(eq + 1);
   while (!fp.empty() && (fp.back() == '\n' || fp.back() == '\r')) {
      fp.pop_back();
   }
   return fp;
}

bool
TlsServer::Start(const TempDir &dir, const TestCert &cert, const std::vector<std::string> &extra)
{
   // Each attempt reserves a new port, so losing one to another process costs one try; failing to
   // start the program at all ends the loop at once.
   for (int attempt = 0; attempt < 3; attempt++) {
      /* Held until s_server, which binds with address reuse, listens there. */
      ReservedTcpPort reserved;
      port_ = reserved.Port();
      std::vector<std::string> argv = {"openssl", "s_server", "-accept",
                                       "127.0.0.1:" + std::to_string(port_), "-cert",
                                       cert.certPath, "-key", cert.keyPath, "-quiet"};
      argv.insert(argv.end(), extra.begin(), extra.end());
      if (!proc_.Start(argv, dir.Join("s_server." + std::to_string(port_) + ".log"))) {
         return false;
      }
      if (WaitForOwnTcpListener(proc_, port_, 5000)) {
         return true;
      }
      proc_.Stop();
   }
   return false;
}

int
ConnectTcp(int port)
{
   int fd = socket(AF_INET, SOCK_STREAM, 0);
   struct sockaddr_in sin = {};
   sin.sin_family = AF_INET;
   sin.sin_port = htons(port);
   sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
   if (connect(fd, (struct sockaddr *)&sin, sizeof sin) != 0) {
      close(fd);
      return -1;
   }
   return fd;
}

} // namespace nvltest
