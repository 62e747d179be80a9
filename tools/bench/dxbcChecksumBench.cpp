/*
 * The DXBC container checksum over 1 MiB against OpenSSL's MD5 of the
 * same bytes (the checksum is MD5's compression with its own final block,
 * so the two do the same work).
 */
#include <stdint.h>

#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include "dxbc.h"

namespace {

std::vector<uint32_t>
Data()
{
   std::vector<uint32_t> d((1 << 20) / 4);
   for (size_t i = 0; i < d.size(); i++) {
      d[i] = (uint32_t)(i * 2654435761u + 7);
   }
   return d;
}

void
BM_DXBCChecksum(benchmark::State &state)
{
   std::vector<uint32_t> d = Data();
   uint8_t sum[16];
   for (auto _ : state) {
      DXBC_Checksum(d.data(), (uint32_t)d.size(), sum);
      benchmark::DoNotOptimize(sum);
   }
   state.SetBytesProcessed(state.iterations() * (int64_t)d.size() * 4);
}

void
BM_OpenSSLMD5(benchmark::State &state)
{
   std::vector<uint32_t> d = Data();
   uint8_t sum[16];
   unsigned int n = 0;
   for (auto _ : state) {
      EVP_Digest(d.data(), d.size() * 4, sum, &n, EVP_md5(), nullptr);
      benchmark::DoNotOptimize(sum);
   }
   state.SetBytesProcessed(state.iterations() * (int64_t)d.size() * 4);
}

} // namespace

BENCHMARK(BM_DXBCChecksum);
BENCHMARK(BM_OpenSSLMD5);
BENCHMARK_MAIN();
