/*
 * SHA-1 of 1 MiB against OpenSSL's SHA-1, both in every iteration
 * ("ratio": ours over OpenSSL's). Without OpenSSL the benchmarks run alone.
 */
#include <vector>

#include <benchmark/benchmark.h>

#include "sha1.h"
#include "sha1Int.h"
#include "interleaved.h"

#ifdef NVL_BENCH_OPENSSL
#include <openssl/evp.h>
#endif

namespace {

std::vector<unsigned char>
Data()
{
   std::vector<unsigned char> d(1 << 20);
   for (size_t i = 0; i < d.size(); i++) {
      d[i] = (unsigned char)(i * 131 + 7);
   }
   return d;
}

#ifdef NVL_BENCH_OPENSSL
/* The reference: OpenSSL's SHA-1 of the same bytes. */
struct OpenSslSha1 {
   EVP_MD_CTX *ctx = EVP_MD_CTX_new();
   ~OpenSslSha1() { EVP_MD_CTX_free(ctx); }
   void operator()(const std::vector<unsigned char> &d)
   {
      unsigned char digest[EVP_MAX_MD_SIZE];
      unsigned int len;
      EVP_DigestInit_ex(ctx, EVP_sha1(), NULL);
      EVP_DigestUpdate(ctx, d.data(), d.size());
      EVP_DigestFinal_ex(ctx, digest, &len);
      benchmark::DoNotOptimize(digest);
   }
};
#endif

/* Runs the measured path against OpenSSL where it is there, else alone. */
template <typename Fn>
void
RunAgainstOpenSsl(benchmark::State &state, const std::vector<unsigned char> &d, Fn fn)
{
#ifdef NVL_BENCH_OPENSSL
   OpenSslSha1 ref;
   nvlbench::RunInterleaved(state, fn, [&ref, &d] { ref(d); });
#else
   (void)d;
   for (auto _ : state) {
      state.SetIterationTime(nvlbench::SecondsOf(fn));
   }
#endif
   state.SetBytesProcessed(state.iterations() * (int64_t)d.size());
}

void
BM_Sha1VsOpenSsl(benchmark::State &state)
{
   std::vector<unsigned char> d = Data();
   RunAgainstOpenSsl(state, d, [&d] {
      unsigned char digest[SHA1_HASH_LEN];
      Sha1Context ctx;
      Sha1_Init(&ctx);
      Sha1_Update(&ctx, d.data(), d.size());
      Sha1_Final(digest, &ctx);
      benchmark::DoNotOptimize(digest);
   });
}
BENCHMARK(BM_Sha1VsOpenSsl)->UseManualTime();

/* The compression function used where the processor lacks SHA extensions. */
void
BM_Sha1PortableTransformVsOpenSsl(benchmark::State &state)
{
   std::vector<unsigned char> d = Data();
   uint32_t st[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
   RunAgainstOpenSsl(state, d, [&d, &st] {
      Sha1TransformPortable(st, d.data(), d.size() / 64);
      benchmark::DoNotOptimize(st);
   });
}
BENCHMARK(BM_Sha1PortableTransformVsOpenSsl)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
