/*
 * Bulk TLS transfer over loopback TCP (TLS 1.2, AES-GCM): AsyncSocket
 * receiving through an SSLSock, driven by the Poll loop, against a raw
 * SSL_read loop on the same kind of connection. The sender is plain
 * OpenSSL in a thread in both cases.
 */
#include <arpa/inet.h>
#include <pthread.h>
#include <signal.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "asyncRecvLoop.h"
#include "asyncsocket.h"
#include "poll.h"
#include "pollDefault.h"
#include "ssl.h"
#include "sslVerify.h"
#include "testSupport.h"

namespace {

/* A server context with a fresh self-signed certificate. */
SSL_CTX *
ServerContext(X509 **certOut)
{
   EVP_PKEY *key = EVP_RSA_gen(2048);
   X509 *cert = X509_new();
   X509_set_version(cert, X509_VERSION_3);
   ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
   X509_gmtime_adj(X509_getm_notBefore(cert), 0);
   X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
   X509_set_pubkey(cert, key);
   X509_NAME *name = X509_get_subject_name(cert);
   X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, (const unsigned char *)"bench", -1, -1, 0);
   X509_set_issuer_name(cert, name);
   X509_sign(cert, key, EVP_sha256());
   SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
   SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
   SSL_CTX_set_cipher_list(ctx, "ECDHE-RSA-AES128-GCM-SHA256");
   SSL_CTX_use_certificate(ctx, cert);
   SSL_CTX_use_PrivateKey(ctx, key);
   EVP_PKEY_free(key);
   *certOut = cert;
   return ctx;
}

/*
 * Accepts TLS on fd and writes until the peer goes away or stop is set.
 * Its last write meets a closed reader: SIGPIPE stays blocked in its
 * thread, so that write fails with EPIPE instead of ending the program.
 */
struct Sender {
   std::atomic<bool> stop{false};
   std::thread t;
   Sender(SSL_CTX *ctx, int fd)
   {
      t = std::thread([this, ctx, fd] {
         sigset_t pipeSet;
         sigemptyset(&pipeSet);
         sigaddset(&pipeSet, SIGPIPE);
         pthread_sigmask(SIG_BLOCK, &pipeSet, nullptr);
         SSL *ssl = SSL_new(ctx);
         SSL_set_fd(ssl, fd);
         if (SSL_accept(ssl) == 1) {
            std::vector<char> buf(16 * 1024, 's');
            while (!stop && SSL_write(ssl, buf.data(), (int)buf.size()) > 0) {
            }
         }
         SSL_free(ssl);
      });
   }
   void Stop(int fd)
   {
      stop = true;
      shutdown(fd, SHUT_RDWR);
      t.join();
   }
};

const int64_t kChunk = 8 << 20;

void
BM_RawSSLRead(benchmark::State &state)
{
   int fds[2];
   X509 *cert;
   SSL_CTX *sctx = ServerContext(&cert);
   if (!nvltest::TcpPair(fds)) {
      state.SkipWithError("no loopback pair");
      return;
   }
   Sender sender(sctx, fds[1]);
   SSL_CTX *cctx = SSL_CTX_new(TLS_client_method());
   SSL *ssl = SSL_new(cctx);
   SSL_set_fd(ssl, fds[0]);
   if (SSL_connect(ssl) != 1) {
      state.SkipWithError("handshake failed");
   }
   std::vector<char> buf(64 * 1024);
   for (auto _ : state) {
      int64_t got = 0;
      while (got < kChunk) {
         int n = SSL_read(ssl, buf.data(), (int)buf.size());
         if (n <= 0) {
            state.SkipWithError("read failed");
            break;
         }
         got += n;
      }
   }
   state.SetBytesProcessed(state.iterations() * kChunk);
   close(fds[0]);
   sender.Stop(fds[1]);
   SSL_free(ssl);
   SSL_CTX_free(cctx);
   SSL_CTX_free(sctx);
   X509_free(cert);
   close(fds[1]);
}
BENCHMARK(BM_RawSSLRead)->UseRealTime();

void
BM_AsyncSocketSSLRecvPartial(benchmark::State &state)
{
   SSL_Init(nullptr, nullptr, nullptr);
   int fds[2];
   X509 *cert;
   SSL_CTX *sctx = ServerContext(&cert);
   if (!nvltest::TcpPair(fds)) {
      state.SkipWithError("no loopback pair");
      return;
   }
   Sender sender(sctx, fds[1]);
   SSLVerifyParam p;
   memset(&p, 0, sizeof p);
   p.verifyMode = SSL_VERIFYMODE_THUMBPRINT;
   SSL_GetDigestThumbprint(cert, "sha256", p.expectedThumbprint, sizeof p.expectedThumbprint);
   SSLSock sock = SSL_New(fds[0], true);
   if (!SSL_ConnectAndVerify(sock, &p)) {
      state.SkipWithError("handshake failed");
      return;
   }
   PollDefaultOptions opts = {true, nullptr, nullptr};
   PollDefault_Init(&opts);
   AsyncSocket *s = AsyncSocket_AttachSSLSocket(sock, nullptr, nullptr);
   nvlbench::RunAsyncRecvPartial(state, s, kChunk);
   AsyncSocket_Close(s);
   sender.Stop(fds[1]);
   Poll_Shutdown();
   SSL_CTX_free(sctx);
   X509_free(cert);
   close(fds[1]);
}
BENCHMARK(BM_AsyncSocketSSLRecvPartial)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
