/*
 * URGO reading and building. UrgoParse_Walk with an empty visitor and
 * UrgoScan_Program over a program of about 100,000 words, against a loop
 * that reads each word once (goals: walk within 2x, scan within 4x); and
 * the builder emitting 50,000 instructions, with a few shared immediates
 * and with 4,096 distinct ones (nanoseconds per instruction).
 */
#include <stdint.h>

#include <vector>

#include <benchmark/benchmark.h>

#include "qelMemMgr.h"
#include "urgoBenchProgram.h"
#include "urgoEmit.h"
#include "urgoScan.h"

namespace {

/* A vertex program of instructions over temporaries, constants and immediates. */
std::vector<uint32_t>
MakeProgram(uint32_t targetWords)
{
   UrgoEmitContext *c = UrgoEmit_Create(URGO_STAGE_VERT);
   UrgoOperand pos = UrgoEmit_InputNext(c, URGO_SEM_POSITION, 0, 0, 0xF);
   UrgoOperand out = UrgoEmit_Output(c, URGO_SEM_POSITION, 0, 0xF);
   uint32_t base = UrgoEmit_AllocTemps(c, 8);
   uint32_t i = 0;
   // The length is tested before each instruction, so the body ends at or just past targetWords,
   // never short of it.
   while (c->body.length < targetWords) {
      UrgoOperand dst = UrgoEmit_Temp(base + i % 8);
      // One component is written per instruction, the register cycling by 8 and the component by
      // 4: i = 6 writes component 2 (mask 4) of base + 6.
      dst.writeMask = 1u << (i % 4);
      float v = (float)(i % 64);
      UrgoOperand srcs[3] = {UrgoEmit_Temp(base + (i + 1) % 8), UrgoEmit_Const(c, i % 32),
                             UrgoEmit_ImmFloat(c, &v, 1)};
      // Every fifth instruction indexes its constant through the first temporary, so the readers
      // also meet operands with relative addressing.
      if (i % 5 == 0) {
         srcs[1].rel0.relative = 1;
         srcs[1].rel0.file = URGO_FILE_TEMP;
         srcs[1].rel0.indexDim = 1;
         srcs[1].rel0Index0 = base;
      }
      srcs[0] = i % 7 == 0 ? pos : srcs[0];
      // MAD takes all three sources; ADD passes only the first two, so the immediate is an operand
      // of every third instruction only.
      UrgoEmit_Inst(c, i % 3 == 0 ? URGO_OP_MAD : URGO_OP_ADD, 1, &dst, i % 3 == 0 ? 3 : 2, srcs,
                    UrgoInstExtras{});
      i++;
   }
   UrgoEmit_Inst(c, URGO_OP_MOV, 1, &out, 1, &pos, UrgoInstExtras{});
   // The builder is destroyed in this call; c must not be used afterwards.
   return UrgoBench_FinishWords(c);
}

const std::vector<uint32_t> &
Program()
{
   // Built on the first call and then shared, so the three reading benchmarks see identical words.
   // The first call needs the memory manager to be up already.
   static const std::vector<uint32_t> words = MakeProgram(100000);
   return words;
}

void
BM_ReadEachWord(benchmark::State &state)
{
   const std::vector<uint32_t> &w = Program();
   for (auto _ : state) {
      uint32_t sum = 0;
      for (uint32_t x : w) {
         sum += x;
         // Inside the inner loop on purpose: each partial sum must be produced, which keeps the
         // compiler from merging or vectorizing the reads.
         benchmark::DoNotOptimize(sum);
      }
   }
   state.SetItemsProcessed(state.iterations() * (int64_t)w.size());
}

void
BM_Walk(benchmark::State &state)
{
   const std::vector<uint32_t> &w = Program();
   for (auto _ : state) {
      // Zeroed, so no callback is set and the time is that of the walk itself.
      UrgoVisitor v = {};
      benchmark::DoNotOptimize(UrgoParse_Walk(w.data(), &v));
   }
   state.SetItemsProcessed(state.iterations() * (int64_t)w.size());
}

void
BM_Scan(benchmark::State &state)
{
   const std::vector<uint32_t> &w = Program();
   UrgoScanInfo info;
   UrgoScanResources res;
   for (auto _ : state) {
      benchmark::DoNotOptimize(UrgoScan_Program(w.data(), URGO_STAGE_VERT, &info, NULL, &res));
   }
   state.SetItemsProcessed(state.iterations() * (int64_t)w.size());
}

/* 50,000 instructions; distinct: how many different immediate values they use. */
void
BM_Build(benchmark::State &state)
{
   uint32_t distinct = (uint32_t)state.range(0);
   for (auto _ : state) {
      UrgoEmitContext *c = UrgoEmit_Create(URGO_STAGE_VERT);
      UrgoOperand t = UrgoEmit_Temp(UrgoEmit_AllocTemps(c, 4));
      for (uint32_t i = 0; i < 50000; i++) {
         // The values repeat after distinct steps: with 4, i = 5 gives 1.0 again; with 4096, i =
         // 4096 is the first repeat. The argument must not be 0, as it is a divisor.
         float v = (float)(i % distinct);
         UrgoOperand srcs[2] = {t, UrgoEmit_ImmFloat(c, &v, 1)};
         UrgoEmit_Inst(c, URGO_OP_ADD, 1, &t, 2, srcs, UrgoInstExtras{});
      }
      UrgoProgramInfo info;
      UrgoEmit_Finish(c, &info, NULL);
      benchmark::DoNotOptimize(info.words);
      UrgoProgram_Free(info.words);
      StateRef_Free(&info.stateRefs);
      UrgoEmit_Destroy(c);
   }
   // Creating, finishing and freeing the builder are timed too, spread over the 50,000
   // instructions.
   state.SetItemsProcessed(state.iterations() * 50000);
}

BENCHMARK(BM_ReadEachWord);
BENCHMARK(BM_Walk);
BENCHMARK(BM_Scan);
BENCHMARK(BM_Build)->Arg(4)->Arg(4096)->Unit(benchmark::kMillisecond);

} // namespace

int
main(int argc, char **argv)
{
   // Has to precede the benchmark runs, whose bodies create builders; BENCHMARK_MAIN would leave
   // no place for it.
   QELMemMgr_Init();
   benchmark::Initialize(&argc, argv);
   benchmark::RunSpecifiedBenchmarks();
   benchmark::Shutdown();
   return 0;
}
