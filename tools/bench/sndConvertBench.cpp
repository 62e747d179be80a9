/*
 * Gain scaling of 16-bit stereo PCM (20 ms at 48 kHz, the client's
 * packet size) against memcpy of the same bytes, the floor of any pass
 * over the buffer. Report the ratio of the two times.
 */
#include <benchmark/benchmark.h>

#include <string.h>
#include <vector>

#include "sndConvert.h"

namespace {

constexpr size_t kBytes = 960 * 2 * 2;

std::vector<int16_t>
Source()
{
   std::vector<int16_t> v(kBytes / 2);
   for (size_t i = 0; i < v.size(); i++) {
      v[i] = (int16_t)(i * 37);
   }
   return v;
}

void
BM_ScaleGain16Stereo(benchmark::State &state)
{
   std::vector<int16_t> src = Source(), dst(src.size());
   for (auto _ : state) {
      double gains[2] = {0.501, 0.75};
      SndConvert_ScaleGain(dst.data(), src.data(), kBytes, 2, 16, gains, false);
      benchmark::DoNotOptimize(dst.data());
      benchmark::ClobberMemory();
   }
   state.SetBytesProcessed((int64_t)state.iterations() * kBytes);
}
BENCHMARK(BM_ScaleGain16Stereo);

void
BM_Memcpy16Stereo(benchmark::State &state)
{
   std::vector<int16_t> src = Source(), dst(src.size());
   for (auto _ : state) {
      memcpy(dst.data(), src.data(), kBytes);
      benchmark::DoNotOptimize(dst.data());
      benchmark::ClobberMemory();
   }
   state.SetBytesProcessed((int64_t)state.iterations() * kBytes);
}
BENCHMARK(BM_Memcpy16Stereo);

} // namespace

BENCHMARK_MAIN();
