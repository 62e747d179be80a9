/*
 * The Vulkan renderer's SPIR-V variant transformer over the built-in
 * shaders (translated with their private markers), against references
 * measured in the same run:
 *   - vkCreateShaderModule and vkDestroyShaderModule of the rewritten
 *     modules on lavapipe (the transformer should be a small share of
 *     what a new variant costs);
 *   - SPIRVParse_Module alone over the same input modules (the reader
 *     the transformer starts with).
 */
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include <vulkan/vulkan.h>

#include "qelMemMgr.h"
#include "spirvParse.h"
#include "urgo2spirv.h"
#include "urgoShaders.h"
#include "urgoScan.h"
#include "vkrShaderTransSPIRV.h"

namespace {

struct Module {
   uint32_t stage;
   UrgoScanInfo scan;
   std::vector<uint32_t> words;
};

struct Corpus {
   std::vector<Module> modules;
   VKRShaderVariant variant;

   Corpus()
   {
      QELMemMgr_Init();
      uint32_t *(*const makers[])(void) = {
         UrgoShaders_BlitVS,       UrgoShaders_TransformVS,   UrgoShaders_ConstantColorPS,
         UrgoShaders_Blit2D,       UrgoShaders_Blit2DArray,   UrgoShaders_TextureLookupPS,
         UrgoShaders_ColorKeyPS,   UrgoShaders_DualSamplePS,  UrgoShaders_LoadDepthPS,
         UrgoShaders_Minify8PS,    UrgoShaders_BlitCube,      UrgoShaders_Blit3D,
      };
      for (auto make : makers) {
         uint32_t *program = make();
         Module m;
         m.stage = program[1] & 0xF;
         UrgoScanFunctions fn;
         UrgoScanResources res;
         if (UrgoScan_Program(program, m.stage, &m.scan, &fn, &res)) {
            Urgo2SpirvOptions options = {};
            options.privateInstructions = 1;
            Urgo2SpirvKey key = {};
            key.captureUAV = -1;
            Urgo2SpirvBindings bindings = {};
            Urgo2SpirvExtraBases extra = {-1, -1, -1};
            UrgoInterface iface = {};
            uint32_t size = 0;
            uint32_t *w = Urgo2Spirv_Translate(1, m.stage, program, &m.scan, &bindings, &key,
                                               &iface, &extra, &options, &size);
            if (w != nullptr) {
               m.words.assign(w, w + size / 4);
               free(w);
               modules.push_back(m);
            }
         }
         UrgoProgram_Free(program);
      }
      memset(&variant, 0, sizeof variant);
      VKRShader_EmptyKey(&variant.key);
      variant.key.fedInputs = 0xFFFFFFFF;
      variant.key.stageArea.ps.targetClass[0] = 1;
      variant.key.stageArea.ps.sampleInfoCount = 1;
      variant.key.stageArea.ps.samplePosCount = 1;
      for (uint32_t i = 0; i < 10; i++) {
         variant.bindingBase[i] = (uint8_t)(2 * i);
      }
   }
};

Corpus &
TheCorpus()
{
   static Corpus corpus;
   return corpus;
}

void
BM_Transform(benchmark::State &state)
{
   Corpus &c = TheCorpus();
   for (auto _ : state) {
      for (const Module &m : c.modules) {
         uint32_t size = 0;
         uint32_t *w = VKRTransSPIRV_TransformWords(m.stage, &m.scan, m.words.data(),
                                                    (uint32_t)m.words.size(), &c.variant, &size);
         benchmark::DoNotOptimize(w);
         free(w);
      }
   }
   state.counters["modules"] = (double)c.modules.size();
}
BENCHMARK(BM_Transform)->Unit(benchmark::kMicrosecond);

void
BM_ParseOnly(benchmark::State &state)
{
   Corpus &c = TheCorpus();
   for (auto _ : state) {
      for (const Module &m : c.modules) {
         SPIRVParsedModule parsed;
         benchmark::DoNotOptimize(SPIRVParse_Module(&parsed, m.words.data(),
                                                    (uint32_t)m.words.size()));
         SPIRVParse_Free(&parsed);
      }
   }
}
BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMicrosecond);

/* A lavapipe device of the loader, made once. */
struct Lavapipe {
   VkInstance instance = VK_NULL_HANDLE;
   VkDevice device = VK_NULL_HANDLE;

   Lavapipe()
   {
      setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 1);
      setenv("VK_DRIVER_FILES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 1);
      VkApplicationInfo app = {};
      app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
      app.apiVersion = VK_API_VERSION_1_1;
      VkInstanceCreateInfo ici = {};
      ici.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
      ici.pApplicationInfo = &app;
      if (vkCreateInstance(&ici, nullptr, &instance) != VK_SUCCESS) {
         return;
      }
      uint32_t count = 1;
      VkPhysicalDevice phys = VK_NULL_HANDLE;
      if (vkEnumeratePhysicalDevices(instance, &count, &phys) < 0 || count == 0) {
         return;
      }
      float priority = 1.0f;
      VkDeviceQueueCreateInfo q = {};
      q.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
      q.queueCount = 1;
      q.pQueuePriorities = &priority;
      VkDeviceCreateInfo dci = {};
      dci.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
      dci.queueCreateInfoCount = 1;
      dci.pQueueCreateInfos = &q;
      if (vkCreateDevice(phys, &dci, nullptr, &device) != VK_SUCCESS) {
         device = VK_NULL_HANDLE;
      }
   }
};

void
BM_CreateShaderModule(benchmark::State &state)
{
   static Lavapipe lvp;
   if (lvp.device == VK_NULL_HANDLE) {
      state.SkipWithError("no lavapipe device");
      return;
   }
   Corpus &c = TheCorpus();
   std::vector<std::vector<uint32_t>> rewritten;
   for (const Module &m : c.modules) {
      uint32_t size = 0;
      uint32_t *w = VKRTransSPIRV_TransformWords(m.stage, &m.scan, m.words.data(),
                                                 (uint32_t)m.words.size(), &c.variant, &size);
      if (w != nullptr) {
         rewritten.emplace_back(w, w + size / 4);
         free(w);
      }
   }
   for (auto _ : state) {
      for (const std::vector<uint32_t> &words : rewritten) {
         VkShaderModuleCreateInfo info = {};
      info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
         info.codeSize = 4 * words.size();
         info.pCode = words.data();
         VkShaderModule module = VK_NULL_HANDLE;
         vkCreateShaderModule(lvp.device, &info, nullptr, &module);
         vkDestroyShaderModule(lvp.device, module, nullptr);
      }
   }
}
BENCHMARK(BM_CreateShaderModule)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
