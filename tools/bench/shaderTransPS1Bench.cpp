/*
 * The ps_1_x translator against its floor: the same URGO instructions
 * (opcodes and operand counts of each translated program) written into a
 * fresh builder with plain temporaries. Builders are made outside the
 * timed region. Goal: a translation at most twice its replay, for the
 * ps_1_0-ps_1_4 fixtures and for a long ps_1_1 stream of texture and
 * arithmetic instructions.
 */
#include <stdint.h>
#include <string.h>

#include <vector>

#include <benchmark/benchmark.h>

#include "shaderTransPS1.h"
#include "shim3D.h"
#include "sm3PsFixtures.h"
#include "urgoEmit.h"
#include "urgoReplay.h"

namespace {

bool
Translate(UrgoEmitContext *b, const std::vector<uint32_t> &words)
{
   FFPKey key;
   memset(&key, 0, sizeof key);
   key.alphaFunc = 5;
   Shim3DCaps caps;
   memset(&caps, 0, sizeof caps);
   return ShaderTransPS_TranslatePS1(b, &key, (uint32_t)words.size(), words.data(), &caps);
}

/* A ps_1_1 stream of about n instructions: samples, a texture matrix and arithmetic. */
std::vector<uint32_t>
LongStream(uint32_t n)
{
   static const uint32_t kBlock[] = {
      0x00000042, 0xB00F0000,                           // tex t0
      0x00000043, 0xB00F0001, 0xB0E40000,               // texbem t1, t0
      0x00000049, 0xB00F0002, 0xB4E40000,               // texm3x3pad t2, t0_bx2
      0x00000049, 0xB00F0003, 0xB4E40000,               // texm3x3pad t3, t0_bx2
      0x0000004A, 0xB00F0004, 0xB4E40000,               // texm3x3tex t4, t0_bx2
      0x00000005, 0x80070000, 0xB0E40001, 0x90E40000,   // mul r0.xyz, t1, v0
      0x40000002, 0x80080000, 0x80AA0000, 0xA0E40000,   // +add r0.w, r0.z, c0
      0x00000004, 0x810F0001, 0x80E40000, 0xB0E40004, 0xA4E40001,   // mad_x2 r1
      0x00000050, 0x800F0000, 0x80FF0001, 0x80E40000, 0x80E40001,   // cnd r0
   };
   static const uint32_t kBlockInsts = 9;
   std::vector<uint32_t> w = {0xFFFF0101};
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
   nvlbench::ReplayShare(state, URGO_STAGE_FRAG,
                         [&words](UrgoEmitContext *b) { return Translate(b, words); });
}

void
BM_Fixture(benchmark::State &state)
{
   const std::vector<nvltest::Sm3Fixture> &all = nvltest::Sm3PsFixtures();
   const nvltest::Sm3Fixture &f = all[(size_t)state.range(0) % all.size()];
   state.SetLabel(f.name);
   ShareOfReplay(state, f.words);
}

void
BM_Long(benchmark::State &state)
{
   ShareOfReplay(state, LongStream((uint32_t)state.range(0)));
}

BENCHMARK(BM_Fixture)->DenseRange(0, 6);
BENCHMARK(BM_Long)->Arg(9000);

} // namespace

BENCHMARK_MAIN();
