/*
 * The shader-model 4/5 parser against a pass that only steps over the
 * instruction lengths of the same words (the least any reader of the
 * stream must do). Inputs: the fixture programs of every stage, and the
 * worst valid programs, each at two sizes so that the cost of doubling
 * shows: a body of movs up to the instruction limit, a chain of labels
 * each calling the next, 31 switches of up to 1000 cases, and a hull
 * program of up to 4000 fork phases that each declare the indexable
 * temporary x4095.
 *
 * A full record array (31,775 records of about 1 KB) is larger than the
 * C library's largest mmap threshold, so with its defaults each allocation
 * of one maps fresh pages; the parser keeps one such array for programs
 * past half the limit, so that every size here runs on warm pages after
 * its first iteration. NVL_BENCH_WARM_HEAP=1 also keeps every other block
 * on a heap that is never trimmed.
 */
#include <malloc.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include <benchmark/benchmark.h>

#include "dxbcFixtures.h"
#include "qelMemMgr.h"
#include "shaderParseSM4.h"
#include "sm4Programs.h"
#include "sm4WorstPrograms.h"

namespace {

using nvltest::Words;

/* The reference: instruction lengths only. */
uint32_t
StepOverInstructions(const Words &w)
{
   uint32_t n = 0;
   for (uint32_t pos = 2; pos < w[1];) {
      uint32_t len = (w[pos] & 0x7FF) == 53 ? w[pos + 1] : (w[pos] >> 24) & 0x7F;
      pos += len == 0 ? 1 : len;
      n++;
   }
   return n;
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

std::vector<Words>
FixtureWords()
{
   std::vector<Words> out;
   for (const nvltest::DxbcFixture &f : nvltest::DxbcFixtures()) {
      out.push_back(nvltest::DxbcGuestForm(f.container));
   }
   return out;
}

void
ParseAll(benchmark::State &state, const std::vector<Words> &inputs)
{
   Setup();
   int64_t words = 0;
   for (auto _ : state) {
      for (const Words &w : inputs) {
         SM4Program p;
         bool ok = ShaderParseSM4_ParseProgram(w.data(), (uint32_t)w.size() * 4, &p);
         if (!ok) {
            state.SkipWithError("a benchmark input was refused");
         }
         ShaderParseSM4_FreeProgram(&p);
         words += (int64_t)w.size();
      }
   }
   state.SetBytesProcessed(words * 4);
}

void
StepAll(benchmark::State &state, const std::vector<Words> &inputs)
{
   int64_t words = 0;
   for (auto _ : state) {
      for (const Words &w : inputs) {
         benchmark::DoNotOptimize(StepOverInstructions(w));
         words += (int64_t)w.size();
      }
   }
   state.SetBytesProcessed(words * 4);
}

void BM_ParseFixtures(benchmark::State &s) { ParseAll(s, FixtureWords()); }
void BM_StepFixtures(benchmark::State &s) { StepAll(s, FixtureWords()); }

/* state.range(0): the size of the worst input (instructions, labels, cases, phases). */
void BM_ParseMovs(benchmark::State &s) { ParseAll(s, {Movs((uint32_t)s.range(0))}); }
void BM_StepMovs(benchmark::State &s) { StepAll(s, {Movs((uint32_t)s.range(0))}); }
void BM_ParseLabelChain(benchmark::State &s) { ParseAll(s, {LabelChain((uint32_t)s.range(0))}); }
void BM_StepLabelChain(benchmark::State &s) { StepAll(s, {LabelChain((uint32_t)s.range(0))}); }
void BM_ParseSwitches(benchmark::State &s) { ParseAll(s, {Switches(31, (uint32_t)s.range(0))}); }
void BM_StepSwitches(benchmark::State &s) { StepAll(s, {Switches(31, (uint32_t)s.range(0))}); }
void BM_ParseForkPhases(benchmark::State &s) { ParseAll(s, {ForkPhases((uint32_t)s.range(0))}); }
void BM_StepForkPhases(benchmark::State &s) { StepAll(s, {ForkPhases((uint32_t)s.range(0))}); }

} // namespace

BENCHMARK(BM_ParseFixtures);
BENCHMARK(BM_StepFixtures);
BENCHMARK(BM_ParseMovs)->Arg(15886)->Arg(31772)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StepMovs)->Arg(15886)->Arg(31772)->Unit(benchmark::kMicrosecond);
/* Three instructions a label: 10,500 labels is as long a chain as the limit allows. */
BENCHMARK(BM_ParseLabelChain)->Arg(5250)->Arg(10500)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StepLabelChain)->Arg(5250)->Arg(10500)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseSwitches)->Arg(500)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StepSwitches)->Arg(500)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseForkPhases)->Arg(2000)->Arg(4000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StepForkPhases)->Arg(2000)->Arg(4000)->Unit(benchmark::kMicrosecond);

int
main(int argc, char **argv)
{
   const char *warm = getenv("NVL_BENCH_WARM_HEAP");
   if (warm != nullptr && strcmp(warm, "1") == 0) {
      mallopt(M_MMAP_MAX, 0);
      mallopt(M_TRIM_THRESHOLD, INT32_MAX);
   }
   benchmark::Initialize(&argc, argv);
   benchmark::RunSpecifiedBenchmarks();
   benchmark::Shutdown();
   return 0;
}
