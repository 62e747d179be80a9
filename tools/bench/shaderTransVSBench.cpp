/*
 * The vertex shader translator against its floor: the same URGO
 * instructions (opcodes and operand counts of each translated program,
 * flow instructions left out) written into a fresh builder with plain
 * temporaries. Builders are made outside the timed region. Goal: a
 * translation at most twice its replay; and translating a 20,000-
 * instruction vs_3_0 at most twice the time of its 10,000-instruction
 * half.
 */
#include <stdint.h>
#include <string.h>

#include <chrono>
#include <vector>

#include <benchmark/benchmark.h>

#include "shaderTransVS.h"
#include "sm3Fixtures.h"
#include "urgoEmit.h"
#include "urgoReplay.h"

namespace {

FFPKey
Key()
{
   FFPKey key;
   memset(&key, 0, sizeof key);
   key.vertexInputMask = 0xFFFF;
   return key;
}

Shim3DCaps
Caps()
{
   Shim3DCaps caps;
   memset(&caps, 0, sizeof caps);
   caps.explicitVaryingLayout = 1;
   return caps;
}

bool
Translate(UrgoEmitContext *b, const std::vector<uint32_t> &words)
{
   const FFPKey key = Key();
   const Shim3DCaps caps = Caps();
   VSInputUsageMap map;
   return ShaderTransVS_Translate(b, (uint32_t)words.size(), words.data(), &key, &caps, &map);
}

/* A vs_3_0 stream of n instructions in the forms compilers write. */
std::vector<uint32_t>
LongStream(uint32_t n)
{
   static const uint32_t kHead[] = {
      0xFFFE0300,
      0x0200001F, 0x80000000, 0x900F0000,   // dcl_position v0
      0x0200001F, 0x80000003, 0x900F0001,   // dcl_normal v1
      0x0200001F, 0x80000000, 0xE00F0000,   // dcl_position o0
      0x0200001F, 0x80000005, 0xE00F0001,   // dcl_texcoord o1
   };
   static const uint32_t kBlock[] = {
      0x04000004, 0x800F0000, 0x90E40000, 0xA0000000, 0xA0E40001,  // mad r0, v0, c0.x, c1
      0x03000009, 0x80010001, 0x80E40000, 0xA0E40002,              // dp4 r1.x, r0, c2
      0x03000001, 0x800F0002, 0xA0E42003, 0xB0000000,              // mov r2, c[a0.x+3]
      0x0304005E, 0xB0011000, 0x80000001, 0xA0550000,              // setp_lt p0.x, r1.x, c0.y
      0x14000002, 0x800F0000, 0xB0001000, 0x80E40000, 0xA0E40001,  // (p0.x) add r0, r0, c1
      0x02000010, 0x800F0003, 0x80E40002,                          // lit r3, r2
      0x03000005, 0x80070004, 0x91E40001, 0x80E40003,              // mul r4.xyz, -v1, r3
      0x02000001, 0xE00F0001, 0x80E40004,                          // mov o1, r4
   };
   static const uint32_t kBlockInsts = 8;
   std::vector<uint32_t> w(kHead, kHead + sizeof kHead / 4);
   w.insert(w.end(), {0x02000001, 0xE00F0000, 0x80E40000});        // mov o0, r0
   for (uint32_t i = 0; i + kBlockInsts <= n; i += kBlockInsts) {
      w.insert(w.end(), kBlock, kBlock + sizeof kBlock / 4);
   }
   w.push_back(0x0000FFFF);
   return w;
}

/* Translation and replay in turn each iteration; the counter is their ratio. */
void
ShareOfReplay(benchmark::State &state, const std::vector<uint32_t> &words)
{
   nvlbench::ReplayShare(state, URGO_STAGE_VERT,
                         [&words](UrgoEmitContext *b) { return Translate(b, words); });
}

void
BM_Fixture(benchmark::State &state)
{
   std::vector<const nvltest::Sm3Fixture *> vertex;
   for (const nvltest::Sm3Fixture &f : nvltest::Sm3Fixtures()) {
      if (!f.pixel) {
         vertex.push_back(&f);
      }
   }
   const nvltest::Sm3Fixture *f = vertex[(size_t)state.range(0) % vertex.size()];
   state.SetLabel(f->name);
   ShareOfReplay(state, f->words);
}

void
BM_Long(benchmark::State &state)
{
   ShareOfReplay(state, LongStream((uint32_t)state.range(0)));
}

/* The 20,000-instruction stream against its 10,000-instruction half. */
void
BM_Doubling(benchmark::State &state)
{
   nvlbench::ReplaySetup();
   const std::vector<uint32_t> half = LongStream(10000), whole = LongStream(20000);
   double tHalf = 0, tWhole = 0;
   for (auto _ : state) {
      UrgoEmitContext *b1 = UrgoEmit_Create(URGO_STAGE_VERT);
      UrgoEmitContext *b2 = UrgoEmit_Create(URGO_STAGE_VERT);
      const auto t0 = std::chrono::steady_clock::now();
      bool ok = Translate(b1, half);
      const auto t1 = std::chrono::steady_clock::now();
      ok &= Translate(b2, whole);
      const auto t2 = std::chrono::steady_clock::now();
      if (!ok) {
         state.SkipWithError("a stream was refused");
      }
      tHalf += std::chrono::duration<double>(t1 - t0).count();
      tWhole += std::chrono::duration<double>(t2 - t1).count();
      UrgoEmit_Destroy(b1);
      UrgoEmit_Destroy(b2);
   }
   state.counters["ratio"] = tHalf > 0 ? tWhole / tHalf : 0;
}

BENCHMARK(BM_Fixture)->DenseRange(0, 1);
BENCHMARK(BM_Long)->Arg(10000);
BENCHMARK(BM_Doubling);

} // namespace

BENCHMARK_MAIN();
