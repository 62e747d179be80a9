/*
 * The Vulkan renderer's SPIR-V variant transformer over the built-in
 * shaders (translated with their private markers), against references
 * measured in the same run:
 *   - vkCreateShaderModule and vkDestroyShaderModule of the rewritten
 *     modules on lavapipe (the transformer should be a small share of
 *     what a new variant costs);
 *   - SPIRVParse_Module alone over the same input modules (the reader
 *     the transformer starts with);
 *   - module, layout and graphics-pipeline creation on lavapipe of each
 *     rewritten fragment shader with the rewritten blit vertex shader,
 *     against the transformation of the same two modules.
 */
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <vector>

#include <vulkan/vulkan.h>

#include "qelMemMgr.h"
#include "spirvParse.h"
#include "urgo2spirv.h"
#include "urgoShaders.h"
#include "urgoScan.h"
#include "vkrShaderTransSPIRV.h"

namespace {

// One built-in shader after translation: its stage, the scan of its source program and its SPIR-V
// words. The scan is kept because the transformer takes it together with the words.
struct Module {
   uint32_t stage;
   UrgoScanInfo scan;
   std::vector<uint32_t> words;
};

struct Corpus {
   std::vector<Module> modules;
   VKRShaderVariant variant;

   // Takes each built-in shader through scan and translation and keeps the SPIR-V, then sets up
   // the one variant that the benchmarks apply to the modules. A program that fails to scan or
   // translate is left out without a message, so the "modules" counter of BM_Transform tells how
   // many are really measured.
   Corpus()
   {
      QELMemMgr_Init();
      // The order matters to MakePairs, which keeps the first vertex shader it can rewrite: the
      // blit vertex shader has to stay ahead of the transform one.
      uint32_t *(*const makers[])(void) = {
         UrgoShaders_BlitVS,       UrgoShaders_TransformVS,   UrgoShaders_ConstantColorPS,
         UrgoShaders_Blit2D,       UrgoShaders_Blit2DArray,   UrgoShaders_TextureLookupPS,
         UrgoShaders_ColorKeyPS,   UrgoShaders_DualSamplePS,  UrgoShaders_LoadDepthPS,
         UrgoShaders_Minify8PS,    UrgoShaders_BlitCube,      UrgoShaders_Blit3D,
      };
      for (auto make : makers) {
         uint32_t *program = make();
         Module m;
         // The low four bits of the program's second word give its stage, which the scan, the
         // translator and later the transformer all need.
         m.stage = program[1] & 0xF;
         UrgoScanFunctions fn;
         UrgoScanResources res;
         if (UrgoScan_Program(program, m.stage, &m.scan, &fn, &res)) {
            Urgo2SpirvOptions options = {};
            options.privateInstructions = 1;
            Urgo2SpirvKey key = {};
            key.captureUAV = -1;
            Urgo2Spirv_KeyFeedAll(&key);
            Urgo2SpirvBindings bindings = {};
            Urgo2SpirvExtraBases extra = {-1, -1, -1};
            UrgoInterface iface = {};
            uint32_t size = 0;
            uint32_t *w = Urgo2Spirv_Translate(1, m.stage, program, &m.scan, &bindings, &key,
                                               &iface, &extra, &options, &size);
            if (w != nullptr) {
               // The translator reports its size in bytes, so 400 bytes become 100 words. The
               // words are copied, so its buffer can be freed at once.
               m.words.assign(w, w + size / 4);
               free(w);
               modules.push_back(m);
            }
         }
         // Outside both conditions, so that the program is released after a failed scan or
         // translation too.
         UrgoProgram_Free(program);
      }
      // The clearing has to come first, since it would wipe whatever VKRShader_EmptyKey and the
      // lines below write.
      memset(&variant, 0, sizeof variant);
      VKRShader_EmptyKey(&variant.key);
      variant.key.fedInputs = 0xFFFFFFFF;
      variant.key.stageArea.ps.targetClass[0] = 1;
      variant.key.stageArea.ps.sampleInfoCount = 1;
      variant.key.stageArea.ps.samplePosCount = 1;
      // Gives the ten entries bases two apart: 0, 2, 4 and so on up to 18.
      for (uint32_t i = 0; i < 10; i++) {
         variant.bindingBase[i] = (uint8_t)(2 * i);
      }
   }
};

// Builds the corpus on the first call and hands out the same object afterwards. Callers fetch it
// ahead of their timed loops, so translation is not timed, and pointers to its modules stay good
// because nothing adds to the vector after construction.
Corpus &
TheCorpus()
{
   static Corpus corpus;
   return corpus;
}

// One iteration rewrites the whole corpus, so the reported time is the sum over its modules and
// not the cost of one. Releasing each result is part of the time.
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

// Goes over the same input words as BM_Transform, one pass over the corpus per iteration, so the
// two times can be compared directly. Freeing the parsed form is timed as well.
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
   // Stays null when any step of the constructor fails; the benchmarks test this handle alone to
   // decide whether to skip.
   VkDevice device = VK_NULL_HANDLE;

   Lavapipe()
   {
      // The loader looks at these variables when it creates an instance, so they must be set
      // before that call. They are two names for the same setting, one known to older loaders and
      // one to newer ones.
      setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 1);
      setenv("VK_DRIVER_FILES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 1);
      VkApplicationInfo app = {};
      app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
      app.apiVersion = VK_API_VERSION_1_3;
      VkInstanceCreateInfo ici = {};
      ici.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
      ici.pApplicationInfo = &app;
      if (vkCreateInstance(&ici, nullptr, &instance) != VK_SUCCESS) {
         return;
      }
      // Room for one device only. With more present the call returns VK_INCOMPLETE, which is
      // positive and still fills in the handle, so the check below rejects negative results and
      // not everything other than VK_SUCCESS.
      uint32_t count = 1;
      VkPhysicalDevice phys = VK_NULL_HANDLE;
      if (vkEnumeratePhysicalDevices(instance, &count, &phys) < 0 || count == 0) {
         return;
      }
      float priority = 1.0f;
      // The family index stays zero, so the single queue comes from family 0. Nothing is submitted
      // to it here; a device just has to be created with a queue.
      VkDeviceQueueCreateInfo q = {};
      q.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
      q.queueCount = 1;
      q.pQueuePriorities = &priority;
      VkDeviceCreateInfo dci = {};
      dci.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
      dci.queueCreateInfoCount = 1;
      dci.pQueueCreateInfos = &q;
      // CreatePipeline describes its target with VkPipelineRenderingCreateInfo and gives no render
      // pass, which the device accepts only with this feature enabled.
      VkPhysicalDeviceDynamicRenderingFeatures dynamic = {};
      dynamic.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DYNAMIC_RENDERING_FEATURES;
      dynamic.dynamicRendering = VK_TRUE;
      dci.pNext = &dynamic;
      if (vkCreateDevice(phys, &dci, nullptr, &device) != VK_SUCCESS) {
         // A failed call need not leave the handle null, and the benchmarks rely on null to mean
         // failure.
         device = VK_NULL_HANDLE;
      }
   }
};

// The device is made on the first call and shared by the benchmarks that need one. A failure is
// kept too: later calls return the same object with its null device.
Lavapipe &
TheDevice()
{
   static Lavapipe lvp;
   return lvp;
}

// The modules are rewritten once before the loop, so only the Vulkan create and destroy calls are
// timed. A module the transformer turns down is not in the list.
void
BM_CreateShaderModule(benchmark::State &state)
{
   Lavapipe &lvp = TheDevice();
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

/* What a pipeline needs to know of a module: its descriptors and vertex inputs. */
struct Interface {
   // Descriptor types by set number, then by binding number. The maps are ordered, which
   // CreatePipeline uses to find the highest set.
   std::map<uint32_t, std::map<uint32_t, VkDescriptorType>> sets;
   std::vector<uint32_t> inputLocations;
};

// Walks the instructions once to note types, decorations and variables by result id, then
// classifies the variables. It adds to *out without clearing it, so reading two stages into one
// Interface merges their descriptors.
void
ReadInterface(const std::vector<uint32_t> &words, Interface *out)
{
   std::map<uint32_t, uint32_t> pointee, storage, set, binding, location, builtIn;
   std::map<uint32_t, std::vector<uint32_t>> images;
   std::map<uint32_t, uint32_t> sampledImage;
   std::map<uint32_t, bool> samplers, structs;
   std::vector<uint32_t> vars;
   // A SPIR-V module starts with a five-word header; the instructions follow it.
   for (size_t i = 5; i < words.size();) {
      // The first word of an instruction holds its length in words, itself included, above its
      // opcode: 0x00040047 is four words of opcode 71.
      uint32_t count = words[i] >> 16, op = words[i] & 0xFFFF;
      const uint32_t *w = &words[i];
      // Decorations without an operand, such as Block, take three words; for those w[3] would
      // already belong to the next instruction.
      if (op == 71 && count >= 4) {   /* OpDecorate */
         // The numbers are SPIR-V's decorations: 34 DescriptorSet, 33 Binding, 30 Location and 11
         // BuiltIn.
         if (w[2] == 34) set[w[1]] = w[3];
         if (w[2] == 33) binding[w[1]] = w[3];
         if (w[2] == 30) location[w[1]] = w[3];
         if (w[2] == 11) builtIn[w[1]] = w[3];
      } else if (op == 32) {   /* OpTypePointer */
         pointee[w[1]] = w[3];
      } else if (op == 25) {   /* OpTypeImage */
         // Keeps the image's Dim and Sampled operands, which together decide the descriptor type
         // below.
         images[w[1]] = {w[3], w[7]};
      } else if (op == 27) {
         // OpTypeSampledImage; opcode 26 below is OpTypeSampler.
         sampledImage[w[1]] = w[2];
      } else if (op == 26) {
         samplers[w[1]] = true;
      } else if (op == 30) {
         structs[w[1]] = true;
      } else if (op == 59) {   /* OpVariable */
         storage[w[2]] = w[3];
         // SPIR-V declares a type before its use, so the pointer's entry is already there. Storing
         // it under the variable's id too lets the second pass go straight from variable to
         // pointed-to type.
         pointee[w[2]] = pointee[w[1]];
         vars.push_back(w[2]);
      }
      i += count;
   }
   for (uint32_t v : vars) {
      // Storage class 1 is Input. Built-in inputs are supplied by the pipeline and not by a vertex
      // attribute.
      if (storage[v] == 1 && location.count(v) && !builtIn.count(v)) {
         out->inputLocations.push_back(location[v]);
      }
      if (!binding.count(v)) {
         continue;
      }
      uint32_t p = pointee[v];
      // Stands for what neither branch below changes, such as a block in the Uniform storage
      // class. Class 12 is StorageBuffer, and class 0 is UniformConstant, which holds samplers and
      // images.
      VkDescriptorType type = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
      if (storage[v] == 12) {
         type = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
      } else if (storage[v] == 0) {
         if (samplers.count(p)) {
            type = VK_DESCRIPTOR_TYPE_SAMPLER;
         } else if (sampledImage.count(p)) {
            type = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
         } else {
            // Dim 5 is Buffer, and Sampled 2 marks an image used without a sampler. So {5, 2}
            // gives a storage texel buffer and {1, 1}, a sampled 2D image, gives SAMPLED_IMAGE.
            bool buffer = images[p][0] == 5, storageImage = images[p][1] == 2;
            type = storageImage ? (buffer ? VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER
                                          : VK_DESCRIPTOR_TYPE_STORAGE_IMAGE)
                                : (buffer ? VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER
                                          : VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE);
         }
      }
      // A variable with a binding but no set decoration lands in set 0, the map's default value.
      out->sets[set[v]][binding[v]] = type;
   }
}

/* Modules, layouts and one graphics pipeline of a vertex and a fragment shader. */
void
CreatePipeline(VkDevice dev, const std::vector<uint32_t> &vs, const std::vector<uint32_t> &ps)
{
   Interface iface;
   ReadInterface(vs, &iface);
   ReadInterface(ps, &iface);
   VkShaderModule modules[2] = {};
   const std::vector<uint32_t> *code[2] = {&vs, &ps};
   for (int i = 0; i < 2; i++) {
      VkShaderModuleCreateInfo info = {};
      info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
      info.codeSize = 4 * code[i]->size();
      info.pCode = code[i]->data();
      vkCreateShaderModule(dev, &info, nullptr, &modules[i]);
   }
   // Layouts are indexed by set number, so the count is the highest set plus one. With sets 0 and
   // 3 in use it is 4, and the lookup in the loop creates empty entries for 1 and 2, which get
   // layouts without bindings.
   uint32_t setCount = iface.sets.empty() ? 0 : iface.sets.rbegin()->first + 1;
   std::vector<VkDescriptorSetLayout> layouts(setCount);
   for (uint32_t s = 0; s < setCount; s++) {
      std::vector<VkDescriptorSetLayoutBinding> bindings;
      for (const auto &b : iface.sets[s]) {
         VkDescriptorSetLayoutBinding lb = {};
         lb.binding = b.first;
         lb.descriptorType = b.second;
         lb.descriptorCount = 1;
         // Visible to both stages, so the merged interface need not remember which shader a
         // descriptor came from.
         lb.stageFlags = VK_SHADER_STAGE_ALL_GRAPHICS;
         bindings.push_back(lb);
      }
      VkDescriptorSetLayoutCreateInfo info = {};
      info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
      info.bindingCount = (uint32_t)bindings.size();
      info.pBindings = bindings.data();
      vkCreateDescriptorSetLayout(dev, &info, nullptr, &layouts[s]);
   }
   VkPipelineLayoutCreateInfo pl = {};
   pl.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
   pl.setLayoutCount = setCount;
   pl.pSetLayouts = layouts.data();
   VkPipelineLayout layout = VK_NULL_HANDLE;
   vkCreatePipelineLayout(dev, &pl, nullptr, &layout);

   VkPipelineShaderStageCreateInfo stages[2] = {};
   for (int i = 0; i < 2; i++) {
      stages[i].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
      stages[i].stage = i == 0 ? VK_SHADER_STAGE_VERTEX_BIT : VK_SHADER_STAGE_FRAGMENT_BIT;
      stages[i].module = modules[i];
      stages[i].pName = "main";
   }
   // One binding with a 16-byte stride, the size of one four-float attribute. The attributes all
   // read the same bytes at offset 0, which is enough because nothing is ever drawn.
   VkVertexInputBindingDescription vb = {0, 16, VK_VERTEX_INPUT_RATE_VERTEX};
   std::vector<VkVertexInputAttributeDescription> attrs;
   for (uint32_t l : iface.inputLocations) {
      attrs.push_back({l, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 0});
   }
   VkPipelineVertexInputStateCreateInfo vi = {};
   vi.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
   vi.vertexBindingDescriptionCount = 1;
   vi.pVertexBindingDescriptions = &vb;
   vi.vertexAttributeDescriptionCount = (uint32_t)attrs.size();
   vi.pVertexAttributeDescriptions = attrs.data();
   VkPipelineInputAssemblyStateCreateInfo ia = {};
   ia.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
   ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
   // Only the counts are given; the viewport and scissor themselves are declared dynamic below, so
   // their pointers may stay null.
   VkPipelineViewportStateCreateInfo vp = {};
   vp.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
   vp.viewportCount = 1;
   vp.scissorCount = 1;
   VkPipelineRasterizationStateCreateInfo rs = {};
   rs.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
   rs.lineWidth = 1.0f;
   VkPipelineMultisampleStateCreateInfo ms = {};
   ms.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
   ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
   VkPipelineColorBlendAttachmentState att = {};
   att.colorWriteMask = 0xF;
   VkPipelineColorBlendStateCreateInfo cb = {};
   cb.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
   cb.attachmentCount = 1;
   cb.pAttachments = &att;
   VkDynamicState dyn[2] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
   VkPipelineDynamicStateCreateInfo ds = {};
   ds.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
   ds.dynamicStateCount = 2;
   ds.pDynamicStates = dyn;
   VkFormat colour = VK_FORMAT_R8G8B8A8_UNORM;
   VkPipelineRenderingCreateInfo rendering = {};
   rendering.sType = VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO;
   rendering.colorAttachmentCount = 1;
   rendering.pColorAttachmentFormats = &colour;
   VkGraphicsPipelineCreateInfo gp = {};
   gp.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
   gp.pNext = &rendering;
   gp.stageCount = 2;
   gp.pStages = stages;
   gp.pVertexInputState = &vi;
   gp.pInputAssemblyState = &ia;
   gp.pViewportState = &vp;
   gp.pRasterizationState = &rs;
   gp.pMultisampleState = &ms;
   gp.pColorBlendState = &cb;
   gp.pDynamicState = &ds;
   gp.layout = layout;
   VkPipeline pipeline = VK_NULL_HANDLE;
   // No VkPipelineCache is passed, so the benchmark itself carries nothing over from one pipeline
   // to the next.
   vkCreateGraphicsPipelines(dev, VK_NULL_HANDLE, 1, &gp, nullptr, &pipeline);
   // Everything made above is destroyed before returning, so teardown counts in the timing and
   // objects do not pile up over the iterations. Modules and layouts may go once the pipeline has
   // been created.
   vkDestroyPipeline(dev, pipeline, nullptr);
   vkDestroyPipelineLayout(dev, layout, nullptr);
   for (VkDescriptorSetLayout l : layouts) {
      vkDestroyDescriptorSetLayout(dev, l, nullptr);
   }
   for (VkShaderModule m : modules) {
      vkDestroyShaderModule(dev, m, nullptr);
   }
}

/* The rewritten blit vertex shader and fragment shaders of the corpus. */
struct Pairs {
   std::vector<uint32_t> vs;
   std::vector<std::vector<uint32_t>> ps;
   // Points into the shared corpus, as the entries of psIn do: these are the modules before
   // rewriting, which BM_TransformPairs transforms again.
   const Module *vsIn = nullptr;
   std::vector<const Module *> psIn;
};

// Rewrites the corpus and sorts the results by stage, leaving out modules the transformer rejects.
// vsIn stays null if no vertex shader came through.
Pairs
MakePairs()
{
   Corpus &c = TheCorpus();
   Pairs p;
   for (const Module &m : c.modules) {
      uint32_t size = 0;
      uint32_t *w = VKRTransSPIRV_TransformWords(m.stage, &m.scan, m.words.data(),
                                                 (uint32_t)m.words.size(), &c.variant, &size);
      if (w == nullptr) {
         continue;
      }
      std::vector<uint32_t> words(w, w + size / 4);
      free(w);
      // Only the first vertex shader is taken; a later one matches neither branch and is dropped.
      if (m.stage == URGO_STAGE_VERT && p.vsIn == nullptr) {
         p.vs = words;
         p.vsIn = &m;
      } else if (m.stage == URGO_STAGE_FRAG) {
         // Filled together, so that ps[i] is the rewritten form of *psIn[i].
         p.ps.push_back(words);
         p.psIn.push_back(&m);
      }
   }
   return p;
}

// Rewriting is done before the loop; an iteration builds and destroys one pipeline for each
// fragment shader, all with the same vertex shader. Its time is thus for the "pipelines" count as
// a whole.
void
BM_CreatePipelines(benchmark::State &state)
{
   Lavapipe &lvp = TheDevice();
   Pairs p = MakePairs();
   if (lvp.device == VK_NULL_HANDLE || p.vsIn == nullptr) {
      state.SkipWithError("no lavapipe device or no vertex shader");
      return;
   }
   for (auto _ : state) {
      for (const std::vector<uint32_t> &ps : p.ps) {
         CreatePipeline(lvp.device, p.vs, ps);
      }
   }
   state.counters["pipelines"] = (double)p.ps.size();
}
BENCHMARK(BM_CreatePipelines)->Unit(benchmark::kMicrosecond);

// The transformer's side of the comparison with BM_CreatePipelines, over the same pairs.
void
BM_TransformPairs(benchmark::State &state)
{
   Corpus &c = TheCorpus();
   Pairs p = MakePairs();
   for (auto _ : state) {
      for (const Module *m : p.psIn) {
         // The vertex shader is transformed anew for every fragment shader, as CreatePipeline also
         // makes its module anew each time: ten pairs mean twenty transformations against ten
         // pipelines.
         for (const Module *one : {p.vsIn, m}) {
            uint32_t size = 0;
            uint32_t *w = VKRTransSPIRV_TransformWords(one->stage, &one->scan, one->words.data(),
                                                       (uint32_t)one->words.size(), &c.variant,
                                                       &size);
            benchmark::DoNotOptimize(w);
            free(w);
         }
      }
   }
}
BENCHMARK(BM_TransformPairs)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
