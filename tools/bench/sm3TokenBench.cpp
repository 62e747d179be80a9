/*
 * The Direct3D 9 token reader against a loop that only steps over the
 * same instructions by their length fields (the least any reader of the
 * stream must do), over a 1 MiB vs_3_0 stream of the instruction forms a
 * compiler writes: declarations, constants, plain, predicated and
 * relatively addressed arithmetic, and comments. The goal is a reader at
 * no less than half the speed of the stepping loop.
 */
#include <stdint.h>
#include <string.h>

#include <chrono>
#include <vector>

#include <benchmark/benchmark.h>

#include "shaderParseSM1.h"

namespace {

std::vector<uint32_t>
Stream()
{
   static const std::vector<uint32_t> words = [] {
      static const uint32_t kBlock[] = {
         0x0200001F, 0x80000000, 0x900F0000,                          // dcl_position v0
         0x05000051, 0xA00F0010, 0x3F000000, 0x3F800000, 0, 0,        // def c16
         0x02000001, 0x800F0000, 0x90E40000,                          // mov r0, v0
         0x04000004, 0x80070001, 0x80E40000, 0xA0000000, 0xA3E40001,  // mad
         0x03000009, 0x80010002, 0x80E40000, 0xA0E40002,              // dp4
         0x0304005E, 0xB0011000, 0x80000000, 0xA0550000,              // setp_lt
         0x14000002, 0x800F0000, 0xB0001000, 0x80E40000, 0xA0E40001,  // (p0.x) add
         0x03000001, 0x800F0000, 0xA0E42003, 0xB0000000,              // mov r0, c[a0.x+3]
         0x0002FFFE, 0x42415443, 0x00000000,                          // comment
         0x02000025, 0x80030003, 0x80000000,                          // sincos
      };
      std::vector<uint32_t> w = {0xFFFE0300};
      const size_t target = (1u << 20) / 4 - 1;
      while (w.size() + sizeof kBlock / 4 < target) {
         w.insert(w.end(), kBlock, kBlock + sizeof kBlock / 4);
      }
      w.push_back(0x0000FFFF);
      return w;
   }();
   return words;
}

/* The reference: instruction lengths only. */
uint32_t
StepOverInstructions(const uint32_t *w, size_t count)
{
   uint32_t n = 0;
   for (size_t pos = 1; pos < count;) {
      const uint32_t t = w[pos];
      if ((t & 0xFFFF) == SVGA3DOP_END) {
         break;
      }
      pos += 1 + ((t & 0xFFFF) == SVGA3DOP_COMMENT ? t >> 16 : (t >> 24) & 0xF);
      n++;
   }
   return n;
}

/* One pass of the reader; false when the stream was refused. */
bool
ReadAll(const std::vector<uint32_t> &w)
{
   SVGA3dShaderReader reader;
   SVGA3dShaderInstruction inst;
   SVGA3dShaderOpcodeInfo info;
   uint32_t n = 0;
   SVGA3dShader_BeginRead(w.data(), (uint32_t)w.size() * 4, false, &reader);
   while (SVGA3dShader_ReadToken(&reader, &inst, &info)) {
      n++;
   }
   benchmark::DoNotOptimize(n);
   benchmark::DoNotOptimize(inst);
   return !SVGA3dShader_ReaderFailed(&reader);
}

void
BM_ReadToken(benchmark::State &state)
{
   const std::vector<uint32_t> w = Stream();
   for (auto _ : state) {
      if (!ReadAll(w)) {
         state.SkipWithError("the benchmark stream was refused");
         break;
      }
   }
   state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)w.size() * 4);
}

/*
 * Both passes in turn within each iteration, so that a busy machine slows
 * both alike: the counter is the reader's speed as a share of stepping's.
 */
void
BM_ReadShareOfStep(benchmark::State &state)
{
   const std::vector<uint32_t> w = Stream();
   double step = 0, read = 0;
   for (auto _ : state) {
      const auto t0 = std::chrono::steady_clock::now();
      uint32_t n = StepOverInstructions(w.data(), w.size());
      benchmark::DoNotOptimize(n);
      const auto t1 = std::chrono::steady_clock::now();
      if (!ReadAll(w)) {
         state.SkipWithError("the benchmark stream was refused");
         break;
      }
      const auto t2 = std::chrono::steady_clock::now();
      step += std::chrono::duration<double>(t1 - t0).count();
      read += std::chrono::duration<double>(t2 - t1).count();
   }
   state.counters["share"] = read > 0 ? step / read : 0;
}

void
BM_StepTokens(benchmark::State &state)
{
   const std::vector<uint32_t> w = Stream();
   for (auto _ : state) {
      uint32_t n = StepOverInstructions(w.data(), w.size());
      benchmark::DoNotOptimize(n);
   }
   state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)w.size() * 4);
}

} // namespace

BENCHMARK(BM_ReadToken)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StepTokens)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadShareOfStep)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
