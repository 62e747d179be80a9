/*
 * The DXBC container checksum over 1 MiB against OpenSSL's MD5 of the
 * same bytes (the checksum is MD5's compression with its own final block,
 * so the two do the same work), both in every iteration ("ratio": the
 * checksum's time over MD5's).
 */
#include <stdint.h>

#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include "dxbc.h"
#include "interleaved.h"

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
BM_DXBCChecksumVsOpenSSLMD5(benchmark::State &state)
{
   std::vector<uint32_t> d = Data();
   uint8_t sum[16], md5[16];
   unsigned int n = 0;
   nvlbench::RunInterleaved(
      state,
      [&] {
         DXBC_Checksum(d.data(), (uint32_t)d.size(), sum);
         benchmark::DoNotOptimize(sum);
      },
      [&] {
         EVP_Digest(d.data(), d.size() * 4, md5, &n, EVP_md5(), nullptr);
         benchmark::DoNotOptimize(md5);
      });
   state.SetBytesProcessed(state.iterations() * (int64_t)d.size() * 4);
}

} // namespace

BENCHMARK(BM_DXBCChecksumVsOpenSSLMD5)->UseManualTime();
BENCHMARK_MAIN();
