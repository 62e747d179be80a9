/*
 * DynBuf_Append of small pieces against std::string::append, both in
 * every iteration ("ratio": DynBuf over std::string).
 */
#include <string>

#include <benchmark/benchmark.h>

#include "dynbuf.h"
#include "interleaved.h"

namespace {

// Both roads append the first len bytes of this 32-character text 10,000 times, so len must not
// exceed the array.
const char piece[] = "0123456789abcdef0123456789ABCDEF";

void
BM_DynBufAppendVsStdString(benchmark::State &state)
{
   size_t len = (size_t)state.range(0);
   nvlbench::RunInterleaved(
      state,
      [len] {
         // The buffer starts empty in every round, as the string below does, so the cost of
         // growing is timed on both sides; at len 32 each ends with 320,000 bytes.
         DynBuf b;
         DynBuf_Init(&b);
         for (int i = 0; i < 10000; i++) {
            DynBuf_Append(&b, piece, len);
         }
         benchmark::DoNotOptimize(b.data);
         DynBuf_Destroy(&b);
      },
      [len] {
         std::string s;
         for (int i = 0; i < 10000; i++) {
            s.append(piece, len);
         }
         benchmark::DoNotOptimize(s.data());
      });
   state.SetBytesProcessed(state.iterations() * 10000 * (int64_t)len);
}

BENCHMARK(BM_DynBufAppendVsStdString)->Arg(1)->Arg(8)->Arg(32)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
