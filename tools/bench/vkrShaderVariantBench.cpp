/*
 * Variant lookup of the Vulkan renderer's shader records with 1, 10 and
 * 100 variants of one shader, asking for the oldest (the end of the
 * list), against the bare floor of the same work measured in the same
 * run: memcmp of the 384 compared key bytes over a contiguous array of
 * as many keys.
 */
#include <benchmark/benchmark.h>
#include <string.h>

#include <vector>

#include "qelMemMgr.h"
#include "vkrShader.h"

namespace {

struct Chain {
   VKRShader shader;
   std::vector<VKRShaderVariant *> variants;
   std::vector<VKRShaderKey> flatKeys;
   VKRShaderKey wanted;

   explicit Chain(uint32_t n)
   {
      QELMemMgr_Init();
      memset(&shader, 0, sizeof shader);
      flatKeys.resize(n);
      for (uint32_t i = 0; i < n; i++) {
         VKRShaderVariant *v = static_cast<VKRShaderVariant *>(calloc(1, sizeof *v));
         v->shader = &shader;
         VKRShader_EmptyKey(&v->key);
         /* Keys that differ late, as render-target classes or UAV masks do. */
         v->key.uavMask = i;
         v->next = shader.variants;
         shader.variants = v;
         variants.push_back(v);
         flatKeys[i] = v->key;
      }
      wanted = variants.front()->key;
   }

   ~Chain()
   {
      for (VKRShaderVariant *v : variants) {
         free(v);
      }
   }
};

void
BM_VariantLookup(benchmark::State &state)
{
   Chain chain((uint32_t)state.range(0));
   for (auto _ : state) {
      /* The match is found, so no device is reached. */
      VKRShaderVariant *v = VKRShaderTranslateURGOToSPIRV(nullptr, &chain.shader, &chain.wanted);
      benchmark::DoNotOptimize(v);
   }
}

void
BM_FlatKeyCompare(benchmark::State &state)
{
   Chain chain((uint32_t)state.range(0));
   for (auto _ : state) {
      size_t found = 0;
      for (size_t i = chain.flatKeys.size(); i-- > 0;) {
         if (memcmp(&chain.flatKeys[i], &chain.wanted, VKR_SHADER_KEY_BYTES) == 0) {
            found = i;
            break;
         }
      }
      benchmark::DoNotOptimize(found);
   }
}

BENCHMARK(BM_VariantLookup)->Arg(1)->Arg(10)->Arg(100);
BENCHMARK(BM_FlatKeyCompare)->Arg(1)->Arg(10)->Arg(100);

}  // namespace

BENCHMARK_MAIN();
