/*
 * URGO to SPIR-V. For each container that both sides accept (the DXBC
 * fixtures of every stage and the compiler-built ones of vkd3d-demos), the
 * whole guest path -- SM4 parse, translation to URGO, scan and translation
 * to SPIR-V -- against vkd3d-shader compiling the same container from DXBC
 * to SPIR-V in the same run; the goal is at most 1x vkd3d's time. The
 * stages are also timed alone over all containers, so that their shares
 * show: parse, parse + URGO, parse + URGO + SPIR-V; and both sides over
 * the smaller and the larger half of the containers by size.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <vkd3d/vkd3d_shader.h>

#include "dxbcFixtures.h"
#include "qelMemMgr.h"
#include "shaderParseSM4.h"
#include "shaderTransSM4.h"
#include "urgo2spirv.h"
#include "urgoEmit.h"
#include "vkd3dReference.h"

namespace {

using Words = std::vector<uint32_t>;

enum Depth { kParse, kUrgo, kSpirv };

/* The guest path down to a depth; false when a stage refuses. */
bool
Run(const Words &guest, Depth depth)
{
   SM4Program p;
   bool ok = ShaderParseSM4_ParseProgram(guest.data(), (uint32_t)guest.size() * 4, &p);
   if (ok && depth >= kUrgo) {
      Shim3DCaps caps;
      memset(&caps, 0, sizeof caps);
      UrgoEmitContext *ctx = UrgoEmit_Create(p.programType);
      ok = ShaderTransSM4_Translate(&p, &caps, ctx);
      if (ok) {
         UrgoProgramInfo info;
         UrgoEmit_Finish(ctx, &info, NULL);
         if (depth >= kSpirv) {
            uint32_t stage = info.words[1] & 0xF;
            UrgoScanInfo scan;
            ok = UrgoScan_Program(info.words, stage, &scan, NULL, NULL);
            if (ok) {
               Urgo2SpirvOptions options = {};
               options.float64 = 1;
               options.maxGeometryOutputVertices = 1024;
               Urgo2SpirvKey key = {};
               key.captureUAV = -1;
               Urgo2Spirv_KeyFeedAll(&key);
               Urgo2SpirvBindings bindings = {};
               for (uint32_t i = 0; i < 5; i++) {
                  bindings.internalSizes[i] = 64;
               }
               Urgo2SpirvExtraBases extra = {-1, -1, -1};
               UrgoInterface iface = {};
               uint32_t size = 0;
               uint32_t *w = Urgo2Spirv_Translate(1, stage, info.words, &scan, &bindings, &key,
                                                  &iface, &extra, &options, &size);
               ok = w != NULL;
               benchmark::DoNotOptimize(size);
               free(w);
            }
         }
         UrgoProgram_Free(info.words);
         StateRef_Free(&info.stateRefs);
      }
      UrgoEmit_Destroy(ctx);
   }
   ShaderParseSM4_FreeProgram(&p);
   return ok;
}

using shaderbench::Input;
using shaderbench::Vkd3dCompile;

const std::vector<Input> &
TheInputs()
{
   static const std::vector<Input> inputs = [] {
      QELMemMgr_Init();
      return shaderbench::AcceptedInputs([](const Words &g) { return Run(g, kSpirv); });
   }();
   return inputs;
}

void
BM_Stages(benchmark::State &state)
{
   Depth depth = (Depth)state.range(0);
   for (auto _ : state) {
      for (const Input &in : TheInputs()) {
         benchmark::DoNotOptimize(Run(in.guest, depth));
      }
   }
   state.SetLabel(depth == kParse ? "parse" : depth == kUrgo ? "parse+urgo" : "parse+urgo+spirv");
}

void
BM_Vkd3dAll(benchmark::State &state)
{
   for (auto _ : state) {
      for (const Input &in : TheInputs()) {
         benchmark::DoNotOptimize(Vkd3dCompile(in.container));
      }
   }
   state.SetLabel(std::to_string(TheInputs().size()) + " containers");
}

/*
 * The containers by size: state.range(0) 0 is the smaller half by bytes,
 * 1 the larger half, so that the fixed cost of a translation shows apart
 * from the cost per instruction.
 */
std::vector<const Input *>
HalfBySize(int64_t half)
{
   std::vector<const Input *> all;
   for (const Input &in : TheInputs()) {
      all.push_back(&in);
   }
   std::stable_sort(all.begin(), all.end(), [](const Input *a, const Input *b) {
      return a->container.size() < b->container.size();
   });
   const size_t mid = all.size() / 2;
   return half == 0 ? std::vector<const Input *>(all.begin(), all.begin() + mid)
                    : std::vector<const Input *>(all.begin() + mid, all.end());
}

std::string
SizeLabel(const std::vector<const Input *> &inputs)
{
   return std::to_string(inputs.size()) + " containers of " +
          std::to_string(inputs.front()->container.size()) + "-" +
          std::to_string(inputs.back()->container.size()) + " bytes";
}

void
BM_OursBySize(benchmark::State &state)
{
   const std::vector<const Input *> inputs = HalfBySize(state.range(0));
   for (auto _ : state) {
      for (const Input *in : inputs) {
         benchmark::DoNotOptimize(Run(in->guest, kSpirv));
      }
   }
   state.SetLabel(SizeLabel(inputs));
}

void
BM_Vkd3dBySize(benchmark::State &state)
{
   const std::vector<const Input *> inputs = HalfBySize(state.range(0));
   for (auto _ : state) {
      for (const Input *in : inputs) {
         benchmark::DoNotOptimize(Vkd3dCompile(in->container));
      }
   }
   state.SetLabel(SizeLabel(inputs));
}

/*
 * Both sides in turn within each iteration, so that a busy machine slows
 * both alike: the counter is our time as a multiple of vkd3d's.
 */
void
BM_RatioBySize(benchmark::State &state)
{
   const std::vector<const Input *> inputs = HalfBySize(state.range(0));
   double ours = 0, theirs = 0;
   for (auto _ : state) {
      const auto t0 = std::chrono::steady_clock::now();
      for (const Input *in : inputs) {
         benchmark::DoNotOptimize(Run(in->guest, kSpirv));
      }
      const auto t1 = std::chrono::steady_clock::now();
      for (const Input *in : inputs) {
         benchmark::DoNotOptimize(Vkd3dCompile(in->container));
      }
      const auto t2 = std::chrono::steady_clock::now();
      ours += std::chrono::duration<double>(t1 - t0).count();
      theirs += std::chrono::duration<double>(t2 - t1).count();
   }
   state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
   state.SetLabel(SizeLabel(inputs));
}

}  // namespace

BENCHMARK(BM_RatioBySize)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OursBySize)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Vkd3dBySize)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Stages)->Arg(kParse)->Arg(kUrgo)->Arg(kSpirv)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Vkd3dAll)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
