/*
 * DynBuf_Append of small pieces against std::string::append.
 */
#include <string>

#include <benchmark/benchmark.h>

#include "dynbuf.h"

namespace {

const char piece[] = "0123456789abcdef0123456789ABCDEF";

void
BM_DynBufAppend(benchmark::State &state)
{
   size_t len = (size_t)state.range(0);
   for (auto _ : state) {
      DynBuf b;
      DynBuf_Init(&b);
      for (int i = 0; i < 10000; i++) {
         DynBuf_Append(&b, piece, len);
      }
      benchmark::DoNotOptimize(b.data);
      DynBuf_Destroy(&b);
   }
   state.SetBytesProcessed(state.iterations() * 10000 * (int64_t)len);
}

void
BM_StdStringAppend(benchmark::State &state)
{
   size_t len = (size_t)state.range(0);
   for (auto _ : state) {
      std::string s;
      for (int i = 0; i < 10000; i++) {
         s.append(piece, len);
      }
      benchmark::DoNotOptimize(s.data());
   }
   state.SetBytesProcessed(state.iterations() * 10000 * (int64_t)len);
}

BENCHMARK(BM_DynBufAppend)->Arg(1)->Arg(8)->Arg(32);
BENCHMARK(BM_StdStringAppend)->Arg(1)->Arg(8)->Arg(32);

}  // namespace

BENCHMARK_MAIN();
