/*
 * Gain scaling of 16-bit stereo PCM (20 ms at 48 kHz, the client's
 * packet size) against memcpy of the same bytes, the floor of any pass
 * over the buffer, both in every iteration, a batch of packets each
 * ("ratio": the gain's time over memcpy's).
 */
#include <benchmark/benchmark.h>

#include <string.h>
#include <vector>

#include "interleaved.h"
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

/* Packets per timed batch: one memcpy is too short to time alone. */
const int kBatch = 100;

void
BM_ScaleGain16StereoVsMemcpy(benchmark::State &state)
{
   std::vector<int16_t> src = Source(), dst(src.size()), copy(src.size());
   nvlbench::RunInterleaved(
      state,
      [&] {
         for (int i = 0; i < kBatch; i++) {
            double gains[2] = {0.501, 0.75};
            SndConvert_ScaleGain(dst.data(), src.data(), kBytes, 2, 16, gains, false);
            benchmark::DoNotOptimize(dst.data());
            benchmark::ClobberMemory();
         }
      },
      [&] {
         for (int i = 0; i < kBatch; i++) {
            memcpy(copy.data(), src.data(), kBytes);
            benchmark::DoNotOptimize(copy.data());
            benchmark::ClobberMemory();
         }
      });
   state.SetBytesProcessed((int64_t)state.iterations() * kBatch * kBytes);
}
BENCHMARK(BM_ScaleGain16StereoVsMemcpy)->UseManualTime();

} // namespace

BENCHMARK_MAIN();
