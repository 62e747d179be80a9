/*
 * Shader variants of the Vulkan renderer:
 *   - lookup with 1, 10 and 100 variants of one shader, asking for the
 *     oldest (the end of the list), against the bare floor of the same
 *     work measured in the same run: memcmp of the 384 compared key bytes
 *     over a contiguous array of as many keys;
 *   - a first variant of each built-in shader on lavapipe (definition,
 *     translation, vkCreateShaderModule, destruction) against
 *     vkCreateShaderModule and vkDestroyShaderModule of the same modules
 *     alone: the difference is the renderer's share.
 * Each runs with its reference in every iteration ("ratio": ours over the
 * reference); the lookups run in batches.
 */
#include <benchmark/benchmark.h>
#include <string.h>

#include <vector>

#include "benchVulkan.h"
#include "interleaved.h"
#include "qelMemMgr.h"
#include "urgoEmit.h"
#include "urgoShaders.h"
#include "vkrDevice.h"
#include "vkrShader.h"

namespace {

/* The display core's base and a lavapipe device, once for the program. */
bool StartCorpus();

struct Chain {
   VKRShader shader;
   std::vector<VKRShaderVariant *> variants;
   std::vector<VKRShaderKey> flatKeys;
   VKRShaderKey wanted;

   explicit Chain(uint32_t n)
   {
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

/* Lookups per timed batch: one lookup is too short to time alone. */
const int kBatch = 1000;

void
BM_VariantLookupVsFlatKeyCompare(benchmark::State &state)
{
   if (!StartCorpus()) {
      state.SkipWithError("no Vulkan device");
      return;
   }
   Chain chain((uint32_t)state.range(0));
   nvlbench::RunInterleaved(
      state,
      [&chain] {
         for (int k = 0; k < kBatch; k++) {
            /* The match is found, so no device is reached. */
            VKRShaderVariant *v =
               VKRShaderTranslateURGOToSPIRV(nullptr, &chain.shader, &chain.wanted);
            benchmark::DoNotOptimize(v);
         }
      },
      [&chain] {
         for (int k = 0; k < kBatch; k++) {
            size_t found = 0;
            for (size_t i = chain.flatKeys.size(); i-- > 0;) {
               if (memcmp(&chain.flatKeys[i], &chain.wanted, VKR_SHADER_KEY_BYTES) == 0) {
                  found = i;
                  break;
               }
            }
            benchmark::DoNotOptimize(found);
         }
      });
   state.SetItemsProcessed(state.iterations() * kBatch);
}

BENCHMARK(BM_VariantLookupVsFlatKeyCompare)->Arg(1)->Arg(10)->Arg(100)->UseManualTime();

struct Corpus {
   VKRDevice *dev = nullptr;
   std::vector<uint32_t *> programs;
   std::vector<std::vector<uint32_t>> modules;
};

Corpus corpus;

void
CaptureModule(uint32_t *words, uint32_t sizeBytes)
{
   corpus.modules.emplace_back(words, words + sizeBytes / 4);
}

VKRShaderKey
CorpusKey(const VKRShader *shader)
{
   VKRShaderKey key;
   if (shader->stage == URGO_STAGE_VERT) {
      VKRShader_BlitVertexKey(shader, &key);
   } else {
      VKRShader_BlitPixelKey(shader, &key);
   }
   return key;
}

bool
StartCorpus()
{
   if (corpus.dev != nullptr) {
      return true;
   }
   corpus.dev = benchvk::StartLavapipeDevice();
   if (corpus.dev == nullptr) {
      return false;
   }
   uint32_t *(*const makers[])(void) = {
      UrgoShaders_BlitVS,          UrgoShaders_TransformVS,  UrgoShaders_ConstantColorPS,
      UrgoShaders_Blit2D,          UrgoShaders_Blit2DArray,  UrgoShaders_Blit3D,
      UrgoShaders_BlitCube,        UrgoShaders_TextureLookupPS, UrgoShaders_ColorKeyPS,
      UrgoShaders_DualSamplePS,    UrgoShaders_LoadDepthPS,  UrgoShaders_Minify8PS,
      UrgoShaders_ChangeMapPackPS,
   };
   vkrShaderModuleHook = CaptureModule;
   for (auto make : makers) {
      uint32_t *program = make();
      VKRShader *shader = VKRShader_Create(corpus.dev, program[1] & 0xF, 1, program, nullptr);
      if (shader == nullptr) {
         UrgoProgram_Free(program);
         continue;
      }
      VKRShaderKey key = CorpusKey(shader);
      VKRShaderTranslateURGOToSPIRV(corpus.dev, shader, &key);
      VKRShader_Destroy(corpus.dev, shader);
      corpus.programs.push_back(program);
   }
   vkrShaderModuleHook = nullptr;
   return corpus.modules.size() == corpus.programs.size();
}

void
BM_CorpusFirstVariantsVsModulesOnly(benchmark::State &state)
{
   if (!StartCorpus()) {
      state.SkipWithError("no Vulkan device");
      return;
   }
   nvlbench::RunInterleaved(
      state,
      [] {
         for (uint32_t *program : corpus.programs) {
            VKRShader *shader =
               VKRShader_Create(corpus.dev, program[1] & 0xF, 1, program, nullptr);
            VKRShaderKey key = CorpusKey(shader);
            benchmark::DoNotOptimize(VKRShaderTranslateURGOToSPIRV(corpus.dev, shader, &key));
            VKRShader_Destroy(corpus.dev, shader);
         }
      },
      [] {
         for (const std::vector<uint32_t> &m : corpus.modules) {
            VkShaderModuleCreateInfo info = {};
            info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
            info.codeSize = m.size() * 4;
            info.pCode = m.data();
            VkShaderModule module;
            VK.CreateShaderModule(corpus.dev->device, &info, VK.allocator, &module);
            VK.DestroyShaderModule(corpus.dev->device, module, VK.allocator);
         }
      });
}

BENCHMARK(BM_CorpusFirstVariantsVsModulesOnly)->Unit(benchmark::kMicrosecond)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
