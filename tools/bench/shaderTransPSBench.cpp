/*
 * The ps_2_0 to ps_3_0 translator against its floor: the same URGO
 * instructions (opcodes and operand counts of each translated program,
 * flow instructions left out) written into a fresh builder with plain
 * temporaries. Builders are made outside the timed region. Goal: a
 * translation at most twice its replay, for every pixel fixture, with
 * the fixed-function tail off and on.
 */
#include <stdint.h>
#include <string.h>

#include <vector>

#include <benchmark/benchmark.h>

#include "shaderTransPS.h"
#include "sm3Fixtures.h"
#include "sm3Ps2Fixtures.h"
#include "urgoEmit.h"
#include "urgoReplay.h"

namespace {

FFPKey
Key(bool tail)
{
   FFPKey key;
   memset(&key, 0, sizeof key);
   if (tail) {
      key.alphaFunc = 5;
      key.fogControl = 0x1;
      key.srgbWrite = 1;
   }
   return key;
}

bool
Translate(UrgoEmitContext *b, const std::vector<uint32_t> &words, const FFPKey &key)
{
   Shim3DCaps caps;
   memset(&caps, 0, sizeof caps);
   caps.nativeFrontFace = 1;
   return ShaderTransPS_Translate(b, &key, reinterpret_cast<const uint8_t *>(&key) + 200,
                                  (uint32_t)words.size(), words.data(), &caps);
}

std::vector<const nvltest::Sm3Fixture *>
PixelFixtures()
{
   std::vector<const nvltest::Sm3Fixture *> out;
   for (const nvltest::Sm3Fixture &f : nvltest::Sm3Ps2Fixtures()) {
      out.push_back(&f);
   }
   for (const nvltest::Sm3Fixture &f : nvltest::Sm3Fixtures()) {
      if (f.pixel && (f.words[0] & 0xFFFF) >= 0x0200) {
         out.push_back(&f);
      }
   }
   return out;
}

/* Translation and replay in turn each iteration; the counter is their ratio. */
void
BM_Fixture(benchmark::State &state)
{
   nvlbench::ReplaySetup();
   const std::vector<const nvltest::Sm3Fixture *> fixtures = PixelFixtures();
   const nvltest::Sm3Fixture *f = fixtures[(size_t)state.range(0) % fixtures.size()];
   const bool tail = state.range(1) != 0;
   state.SetLabel(std::string(f->name) + (tail ? " tail" : ""));
   const FFPKey key = Key(tail);
   nvlbench::ReplayShare(state, URGO_STAGE_FRAG, [f, &key](UrgoEmitContext *b) {
      return Translate(b, f->words, key);
   });
}

BENCHMARK(BM_Fixture)->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}});

} // namespace

BENCHMARK_MAIN();
