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

#include <chrono>
#include <vector>

#include <benchmark/benchmark.h>

#include "qelMemMgr.h"
#include "shaderTransPS.h"
#include "sm3Fixtures.h"
#include "sm3Ps2Fixtures.h"
#include "urgoEmit.h"
#include "urgoScan.h"

namespace {

struct ReplayInst {
   uint32_t opcode;
   uint32_t dsts;
   uint32_t srcs;
};

struct Recorder {
   UrgoVisitor visitor;
   std::vector<ReplayInst> *out;
};

bool
RecordInst(UrgoVisitor *visitor, const UrgoToken *token)
{
   Recorder *r = (Recorder *)visitor;
   const uint32_t opcode = (token->word0 >> 11) & 0xFF;
   const UrgoOpcodeInfo *info = UrgoOpcode_Info(opcode);
   if (info != NULL && (info->operands & 0x80) == 0 && opcode != 43) {
      r->out->push_back({opcode, info->operands & 7u, (info->operands >> 3) & 7u});
   }
   return true;
}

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

std::vector<ReplayInst>
Replay(const std::vector<uint32_t> &words, const FFPKey &key)
{
   std::vector<ReplayInst> out;
   UrgoEmitContext *b = UrgoEmit_Create(URGO_STAGE_FRAG);
   if (Translate(b, words, key)) {
      UrgoProgramInfo info;
      UrgoEmit_Finish(b, &info, NULL);
      Recorder r;
      memset(&r.visitor, 0, sizeof r.visitor);
      r.visitor.inst = RecordInst;
      r.out = &out;
      UrgoParse_Walk(info.words, &r.visitor);
      UrgoProgram_Free(info.words);
      StateRef_Free(&info.stateRefs);
   }
   UrgoEmit_Destroy(b);
   return out;
}

void
RunReplay(UrgoEmitContext *b, const std::vector<ReplayInst> &insts)
{
   UrgoOperand ops[URGO_MAX_SRC];
   for (uint32_t i = 0; i < URGO_MAX_SRC; i++) {
      ops[i] = UrgoEmit_Temp(i);
   }
   for (const ReplayInst &inst : insts) {
      UrgoEmit_Inst(b, inst.opcode, inst.dsts, ops, inst.srcs, ops, UrgoInstExtras{});
   }
}

void
Setup()
{
   static bool ready = [] {
      QELMemMgr_Init();
      return true;
   }();
   (void)ready;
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
   Setup();
   const std::vector<const nvltest::Sm3Fixture *> fixtures = PixelFixtures();
   const nvltest::Sm3Fixture *f = fixtures[(size_t)state.range(0) % fixtures.size()];
   const bool tail = state.range(1) != 0;
   state.SetLabel(std::string(f->name) + (tail ? " tail" : ""));
   const FFPKey key = Key(tail);
   const std::vector<ReplayInst> insts = Replay(f->words, key);
   if (insts.empty()) {
      state.SkipWithError("the stream was refused");
      return;
   }
   double translate = 0, replay = 0;
   for (auto _ : state) {
      UrgoEmitContext *b1 = UrgoEmit_Create(URGO_STAGE_FRAG);
      UrgoEmitContext *b2 = UrgoEmit_Create(URGO_STAGE_FRAG);
      const auto t0 = std::chrono::steady_clock::now();
      const bool ok = Translate(b1, f->words, key);
      const auto t1 = std::chrono::steady_clock::now();
      RunReplay(b2, insts);
      const auto t2 = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(ok);
      translate += std::chrono::duration<double>(t1 - t0).count();
      replay += std::chrono::duration<double>(t2 - t1).count();
      UrgoEmit_Destroy(b1);
      UrgoEmit_Destroy(b2);
   }
   state.counters["ratio"] = replay > 0 ? translate / replay : 0;
}

BENCHMARK(BM_Fixture)->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}});

} // namespace

BENCHMARK_MAIN();
