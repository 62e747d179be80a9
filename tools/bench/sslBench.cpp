/*
 * Bulk TLS transfer over loopback TCP (TLS 1.2, AES-GCM): AsyncSocket
 * receiving through an SSLSock, driven by the Poll loop, against a raw
 * SSL_read loop on the same kind of connection. The sender is plain
 * OpenSSL in a thread in both cases. BM_AsyncSocketSSLOverRaw runs both
 * interleaved and reports their ratio (the two are never timed apart);
 * run it with
 * --benchmark_repetitions for the spread.
 */
#include <arpa/inet.h>
#include <pthread.h>
#include <signal.h>
#include <netinet/in.h>
#include <string.h>
#include <time.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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

double
ThreadCpuSeconds()
{
   struct timespec ts;
   clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
   return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

double
WallSeconds()
{
   struct timespec ts;
   clock_gettime(CLOCK_MONOTONIC, &ts);
   return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

/*
 * Both receivers side by side, each on a connection of its own with its
 * own sender thread, taking turns within every iteration (the order
 * swapped each time) so that both see the same machine load. "ratio" is
 * AsyncSocket throughput over the bare loop's; "cpu_ratio" the reading
 * thread's CPU time per byte, AsyncSocket over bare.
 */
void
BM_AsyncSocketSSLOverRaw(benchmark::State &state)
{
   SSL_Init(nullptr, nullptr, nullptr);
   X509 *cert;
   SSL_CTX *sctx = ServerContext(&cert);
   int rawFds[2];
   int asyncFds[2];
   if (!nvltest::TcpPair(rawFds) || !nvltest::TcpPair(asyncFds)) {
      state.SkipWithError("no loopback pair");
      return;
   }
   Sender rawSender(sctx, rawFds[1]);
   Sender asyncSender(sctx, asyncFds[1]);
   SSL_CTX *cctx = SSL_CTX_new(TLS_client_method());
   SSL *ssl = SSL_new(cctx);
   SSL_set_fd(ssl, rawFds[0]);
   SSLVerifyParam p;
   memset(&p, 0, sizeof p);
   p.verifyMode = SSL_VERIFYMODE_THUMBPRINT;
   SSL_GetDigestThumbprint(cert, "sha256", p.expectedThumbprint, sizeof p.expectedThumbprint);
   SSLSock sock = SSL_New(asyncFds[0], true);
   if (SSL_connect(ssl) != 1 || !SSL_ConnectAndVerify(sock, &p)) {
      state.SkipWithError("handshake failed");
      return;
   }
   PollDefaultOptions opts = {true, nullptr, nullptr};
   PollDefault_Init(&opts);
   AsyncSocket *s = AsyncSocket_AttachSSLSocket(sock, nullptr, nullptr);
   AsyncSocket_SetErrorFn(s, nvlbench::IgnoreError, nullptr);
   std::vector<char> asyncBuf(64 * 1024);
   nvlbench::RecvCount count;
   AsyncSocket_RecvPartial(s, asyncBuf.data(), (int)asyncBuf.size(), nvlbench::CountRecv, &count);
   std::vector<char> rawBuf(64 * 1024);
   double rawWall = 0, rawCpu = 0, asyncWall = 0, asyncCpu = 0;
   bool asyncFirst = false;

   for (auto _ : state) {
      for (int turn = 0; turn < 2; turn++) {
         bool doAsync = (turn == 0) == asyncFirst;
         double w0 = WallSeconds();
         double c0 = ThreadCpuSeconds();
         if (doAsync) {
            int64_t target = count.bytes + kChunk;
            while (count.bytes < target) {
               Poll_RunLoop(false, nullptr, 0, 1000000);
            }
            asyncWall += WallSeconds() - w0;
            asyncCpu += ThreadCpuSeconds() - c0;
         } else {
            int64_t got = 0;
            while (got < kChunk) {
               int n = SSL_read(ssl, rawBuf.data(), (int)rawBuf.size());
               if (n <= 0) {
                  state.SkipWithError("read failed");
                  break;
               }
               got += n;
            }
            rawWall += WallSeconds() - w0;
            rawCpu += ThreadCpuSeconds() - c0;
         }
      }
      asyncFirst = !asyncFirst;
   }
   state.SetBytesProcessed(state.iterations() * kChunk * 2);
   if (asyncWall > 0 && rawCpu > 0) {
      state.counters["ratio"] = rawWall / asyncWall;
      state.counters["cpu_ratio"] = asyncCpu / rawCpu;
   }
   AsyncSocket_Close(s);
   asyncSender.Stop(asyncFds[1]);
   close(rawFds[0]);
   rawSender.Stop(rawFds[1]);
   Poll_Shutdown();
   SSL_free(ssl);
   SSL_CTX_free(cctx);
   SSL_CTX_free(sctx);
   X509_free(cert);
   close(rawFds[1]);
   close(asyncFds[1]);
}
BENCHMARK(BM_AsyncSocketSSLOverRaw)
   ->UseRealTime()
   ->ComputeStatistics("min", [](const std::vector<double> &v) {
      return *std::min_element(v.begin(), v.end());
   });

} // namespace

BENCHMARK_MAIN();
