/*
 * CityHash64 throughput by key length (bytes per second).
 */
#include <vector>

#include <benchmark/benchmark.h>

#include "cityhash.h"

namespace {

// Fills a buffer one byte longer than the key and hashes from its second byte, so a 16-byte key is
// bytes 1 to 16 of 17; the filling stays outside the timed loop.
void
BM_CityHash64(benchmark::State &state)
{
   std::vector<unsigned char> d((size_t)state.range(0) + 1);
   for (size_t i = 0; i < d.size(); i++) {
      d[i] = (unsigned char)(i * 29 + 3);
   }
   size_t len = (size_t)state.range(0);
   for (auto _ : state) {
      benchmark::DoNotOptimize(CityHash64(d.data() + 1, len));   /* unaligned */
   }
   state.SetBytesProcessed(state.iterations() * (int64_t)len);
}
BENCHMARK(BM_CityHash64)->Arg(16)->Arg(32)->Arg(64)->Arg(256)->Arg(4096)->Arg(1 << 20);

}  // namespace

BENCHMARK_MAIN();
