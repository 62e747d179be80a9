/*
 * URGO as text: UrgoPrint_Program and UrgoText_Parse of a program of
 * 10,000 instructions, each in MB/s of text, against a pass over the same
 * text that only splits it into words (the reference; no goal).
 */
#include <ctype.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "qelMemMgr.h"
#include "urgoBenchProgram.h"
#include "urgoEmit.h"
#include "urgoPrint.h"
#include "urgoText.h"

namespace {

// Emits `instructions` ADDs and MADs, then one MOV. Operand forms cycle on different periods (8,
// 15, 3, 5, 7), so neighbouring lines of the text differ.
std::vector<uint32_t>
MakeProgram(uint32_t instructions)
{
   UrgoEmitContext *c = UrgoEmit_Create(URGO_STAGE_VERT);
   UrgoOperand pos = UrgoEmit_InputAt(c, 0, URGO_SEM_POSITION, 0, 0xF);
   UrgoOperand out = UrgoEmit_OutputAt(c, URGO_SEM_POSITION, 0, 0, 0xF);
   uint32_t base = UrgoEmit_AllocTemps(c, 8);
   for (uint32_t i = 0; i < instructions; i++) {
      UrgoOperand dst = UrgoEmit_Temp(base + i % 8);
      // Stays within 1 to 15, so no instruction has an empty mask: i = 14 gives 15, i = 15 gives 1
      // again.
      dst.writeMask = 1u + i % 15;
      float v = (float)(i % 64) * 0.25f;
      UrgoOperand srcs[3] = {UrgoEmit_Temp(base + (i + 1) % 8), UrgoEmit_Const(c, i % 32),
                             UrgoEmit_ImmFloat(c, &v, 1)};
      // The cast keeps the low eight bits: i = 8 gives 296, stored as 40. As 37 is odd, 256
      // consecutive values of i cover every byte.
      srcs[0].swizzle = (uint8_t)(i * 37);
      srcs[1].negate = i % 2;
      if (i % 5 == 0) {
         srcs[1].rel0.relative = 1;
         srcs[1].rel0.file = URGO_FILE_TEMP;
         srcs[1].rel0.indexDim = 1;
         srcs[1].rel0Index0 = base;
      }
      // Must follow the swizzle assignment: `pos` replaces the whole operand, swizzle included.
      srcs[0] = i % 7 == 0 ? pos : srcs[0];
      // MAD takes all three sources; ADD takes two, leaving the immediate in srcs[2] unread.
      UrgoEmit_Inst(c, i % 3 == 0 ? URGO_OP_MAD : URGO_OP_ADD, 1, &dst, i % 3 == 0 ? 3 : 2, srcs,
                    UrgoInstExtras{});
   }
   UrgoEmit_Inst(c, URGO_OP_MOV, 1, &out, 1, &pos, UrgoInstExtras{});
   return UrgoBench_FinishWords(c);
}

const std::vector<uint32_t> &
Program()
{
   // The static's initialiser runs once, on the first call, so the memory manager is set up before
   // anything is emitted.
   static const std::vector<uint32_t> words = [] {
      QELMemMgr_Init();
      return MakeProgram(10000);
   }();
   return words;
}

const std::string &
Text()
{
   static const std::string text = [] {
      char *t = UrgoPrint_ProgramPlain(Program().data());
      std::string s = t;
      free(t);
      return s;
   }();
   return text;
}

/* The reference: count the words of the text, touching each byte once. */
void
BM_SplitWords(benchmark::State &state)
{
   // Fetched ahead of the loop, which keeps building and printing the program out of the timing.
   const std::string &text = Text();
   for (auto _ : state) {
      size_t words = 0;
      bool in = false;
      for (char c : text) {
         bool w = isalnum((unsigned char)c) || c == '_';
         // Counts only the step into a word: "MOV OUT[0]" gives 3.
         words += w && !in;
         in = w;
      }
      benchmark::DoNotOptimize(words);
   }
   state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}
BENCHMARK(BM_SplitWords);

void
BM_Print(benchmark::State &state)
{
   const std::vector<uint32_t> &words = Program();
   // The rate counts bytes of text, not of program words, to compare with the other two
   // benchmarks.
   size_t bytes = Text().size();
   for (auto _ : state) {
      char *t = UrgoPrint_ProgramPlain(words.data());
      benchmark::DoNotOptimize(t);
      free(t);
   }
   state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bytes);
}
BENCHMARK(BM_Print);

void
BM_Parse(benchmark::State &state)
{
   const std::string &text = Text();
   for (auto _ : state) {
      uint32_t *w = UrgoText_ToProgram(text.c_str(), NULL);
      benchmark::DoNotOptimize(w);
      // Freed in every iteration, so the release is part of the measured time.
      UrgoProgram_Free(w);
   }
   state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}
BENCHMARK(BM_Parse);

} // namespace

BENCHMARK_MAIN();
