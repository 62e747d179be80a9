/*
 * SHA-1 of 1 MiB against OpenSSL's SHA-1.
 */
#include <vector>

#include <benchmark/benchmark.h>

#include "sha1.h"
#include "sha1Int.h"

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

void
BM_Sha1(benchmark::State &state)
{
   std::vector<unsigned char> d = Data();
   unsigned char digest[SHA1_HASH_LEN];
   for (auto _ : state) {
      Sha1Context ctx;
      Sha1_Init(&ctx);
      Sha1_Update(&ctx, d.data(), d.size());
      Sha1_Final(digest, &ctx);
      benchmark::DoNotOptimize(digest);
   }
   state.SetBytesProcessed(state.iterations() * (int64_t)d.size());
}
BENCHMARK(BM_Sha1);

/* The compression function used where the processor lacks SHA extensions. */
void
BM_Sha1PortableTransform(benchmark::State &state)
{
   std::vector<unsigned char> d = Data();
   uint32_t st[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
   for (auto _ : state) {
      Sha1TransformPortable(st, d.data(), d.size() / 64);
      benchmark::DoNotOptimize(st);
   }
   state.SetBytesProcessed(state.iterations() * (int64_t)d.size());
}
BENCHMARK(BM_Sha1PortableTransform);

#ifdef NVL_BENCH_OPENSSL
void
BM_OpenSslSha1(benchmark::State &state)
{
   std::vector<unsigned char> d = Data();
   unsigned char digest[EVP_MAX_MD_SIZE];
   unsigned int len;
   EVP_MD_CTX *ctx = EVP_MD_CTX_new();
   for (auto _ : state) {
      EVP_DigestInit_ex(ctx, EVP_sha1(), NULL);
      EVP_DigestUpdate(ctx, d.data(), d.size());
      EVP_DigestFinal_ex(ctx, digest, &len);
      benchmark::DoNotOptimize(digest);
   }
   EVP_MD_CTX_free(ctx);
   state.SetBytesProcessed(state.iterations() * (int64_t)d.size());
}
BENCHMARK(BM_OpenSslSha1);
#endif

}  // namespace

BENCHMARK_MAIN();
