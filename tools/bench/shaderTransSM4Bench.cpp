/*
 * The shader-model 4/5 translator to URGO. For each container (the
 * fixtures of every stage and the compiler-built ones of vkd3d-demos):
 * parse + translate + finish, against vkd3d-shader compiling the same
 * container from DXBC to SPIR-V in the same process; the goal is at most
 * half of vkd3d's time, leaving room for a SPIR-V back end after ours.
 * Containers vkd3d refuses are left out of both sides.
 *
 * Then the worst valid programs at two sizes, translation alone (parsed
 * once before the loop), so that the cost of doubling shows: it should at
 * most double.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "dxbcFixtures.h"
#include "qelMemMgr.h"
#include "shaderParseSM4.h"
#include "shaderTransSM4.h"
#include "sm4Programs.h"
#include "sm4WorstPrograms.h"
#include "urgoEmit.h"
#include "vkd3dReference.h"

namespace {

void
Setup()
{
   static bool ready = [] {
      QELMemMgr_Init();
      return true;
   }();
   (void)ready;
}

/* Translation as the shader definition runs it; false when refused. */
bool
TranslateParsed(const SM4Program *program)
{
   Shim3DCaps caps;
   memset(&caps, 0, sizeof caps);
   UrgoEmitContext *ctx = UrgoEmit_Create(program->programType);
   bool ok = ShaderTransSM4_Translate(program, &caps, ctx);
   if (ok) {
      UrgoProgramInfo info;
      UrgoEmit_Finish(ctx, &info, NULL);
      benchmark::DoNotOptimize(info.words[0]);
      UrgoProgram_Free(info.words);
      StateRef_Free(&info.stateRefs);
   }
   UrgoEmit_Destroy(ctx);
   return ok;
}

bool
ParseAndTranslate(const Words &w)
{
   SM4Program p;
   bool ok = ShaderParseSM4_ParseProgram(w.data(), (uint32_t)w.size() * 4, &p) &&
             TranslateParsed(&p);
   ShaderParseSM4_FreeProgram(&p);
   return ok;
}

struct Input {
   std::string name;
   std::vector<uint8_t> container;
   Words guest;
};

/* The containers both sides accept, named by fixture or by position. */
std::vector<Input>
Inputs()
{
   Setup();
   std::vector<Input> all;
   for (const nvltest::DxbcFixture &f : nvltest::DxbcFixtures()) {
      all.push_back({f.name, f.container, nvltest::DxbcGuestForm(f.container)});
   }
   uint32_t n = 0;
   for (const std::vector<uint8_t> &c : nvltest::DxbcRealContainers()) {
      all.push_back({"demo" + std::to_string(n++), c, nvltest::DxbcGuestForm(c)});
   }
   std::vector<Input> out;
   for (Input &in : all) {
      if (!in.guest.empty() && ParseAndTranslate(in.guest) &&
          nvlbench::Vkd3dCompile(in.container)) {
         out.push_back(std::move(in));
      } else {
         fprintf(stderr, "left out: %s\n", in.name.c_str());
      }
   }
   return out;
}

const std::vector<Input> &
TheInputs()
{
   static const std::vector<Input> inputs = Inputs();
   return inputs;
}

void
BM_Translate(benchmark::State &state, const Input *in)
{
   for (auto _ : state) {
      if (!ParseAndTranslate(in->guest)) {
         state.SkipWithError("translation refused");
         break;
      }
   }
}

void
BM_Vkd3d(benchmark::State &state, const Input *in)
{
   for (auto _ : state) {
      if (!nvlbench::Vkd3dCompile(in->container)) {
         state.SkipWithError("vkd3d refused");
         break;
      }
   }
}

void
BM_TranslateAll(benchmark::State &state)
{
   for (auto _ : state) {
      for (const Input &in : TheInputs()) {
         benchmark::DoNotOptimize(ParseAndTranslate(in.guest));
      }
   }
}

void
BM_Vkd3dAll(benchmark::State &state)
{
   for (auto _ : state) {
      for (const Input &in : TheInputs()) {
         benchmark::DoNotOptimize(nvlbench::Vkd3dCompile(in.container));
      }
   }
}

/* Translation alone of a parsed worst program; state.range(0) is its size. */
void
TranslateWorst(benchmark::State &state, const Words &w)
{
   Setup();
   SM4Program p;
   if (!ShaderParseSM4_ParseProgram(w.data(), (uint32_t)w.size() * 4, &p)) {
      state.SkipWithError("the parser refused the input");
      ShaderParseSM4_FreeProgram(&p);
      return;
   }
   for (auto _ : state) {
      if (!TranslateParsed(&p)) {
         state.SkipWithError("translation refused");
         break;
      }
   }
   ShaderParseSM4_FreeProgram(&p);
}

void BM_TranslateMovs(benchmark::State &s) { TranslateWorst(s, Movs((uint32_t)s.range(0))); }
void BM_TranslateLabelChain(benchmark::State &s) { TranslateWorst(s, LabelChain((uint32_t)s.range(0))); }
void BM_TranslateSwitches(benchmark::State &s) { TranslateWorst(s, Switches(31, (uint32_t)s.range(0))); }
void BM_TranslateForkPhases(benchmark::State &s) { TranslateWorst(s, ForkPhases((uint32_t)s.range(0))); }

} // namespace

BENCHMARK(BM_TranslateAll)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Vkd3dAll)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TranslateMovs)->Arg(15886)->Arg(31772)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TranslateLabelChain)->Arg(5250)->Arg(10500)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TranslateSwitches)->Arg(500)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TranslateForkPhases)->Arg(2000)->Arg(4000)->Unit(benchmark::kMicrosecond);

int
main(int argc, char **argv)
{
   benchmark::Initialize(&argc, argv);
   for (const Input &in : TheInputs()) {
      benchmark::RegisterBenchmark(("BM_Translate/" + in.name).c_str(), BM_Translate, &in);
      benchmark::RegisterBenchmark(("BM_Vkd3d/" + in.name).c_str(), BM_Vkd3d, &in);
   }
   benchmark::RunSpecifiedBenchmarks();
   benchmark::Shutdown();
   return 0;
}
