/*
 * The graphics pipeline cache and the encoder's pipeline and dynamic
 * state on lavapipe under the validation layer: creations counted
 * through the entry table, eviction and its deferred destruction,
 * dropped shaders, pipeline layouts, failed creations, and what each
 * setter puts into the key or the command buffer, up to a real draw in
 * a render pass the test builds.
 */
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "urgoText.h"
#include "vkrLavapipe.h"
#include "vkrPipeline.h"
#include "vkrRenderOps.h"
#include "vkrShader.h"

namespace {

struct Counts {
   uint32_t pipelinesCreated = 0;
   bool failCreation = false;
   bool fakePipelines = false;   /* hand out handles no driver made */
   uint64_t nextFake = 0x5000;
   std::vector<VkPipeline> destroyed;
   std::vector<uint32_t> layoutSetCounts;
   std::vector<uint32_t> stencilReferences;
   uint32_t binds = 0;
};
Counts counts;
PFN_vkCreateGraphicsPipelines realCreateGraphicsPipelines;
PFN_vkDestroyPipeline realDestroyPipeline;
PFN_vkCreatePipelineLayout realCreatePipelineLayout;
PFN_vkCmdSetStencilReference realSetStencilReference;
PFN_vkCmdBindPipeline realBindPipeline;

VkResult VKAPI_PTR
CountCreateGraphicsPipelines(VkDevice device, VkPipelineCache cache, uint32_t n,
                             const VkGraphicsPipelineCreateInfo *info,
                             const VkAllocationCallbacks *allocator, VkPipeline *out)
{
   counts.pipelinesCreated++;
   if (counts.failCreation) {
      out[0] = VK_NULL_HANDLE;
      return VK_ERROR_OUT_OF_HOST_MEMORY;
   }
   if (counts.fakePipelines) {
      out[0] = reinterpret_cast<VkPipeline>(counts.nextFake++);
      return VK_SUCCESS;
   }
   return realCreateGraphicsPipelines(device, cache, n, info, allocator, out);
}

void VKAPI_PTR
RecordDestroyPipeline(VkDevice device, VkPipeline pipeline, const VkAllocationCallbacks *allocator)
{
   counts.destroyed.push_back(pipeline);
   if (reinterpret_cast<uint64_t>(pipeline) < 0x5000 ||
       reinterpret_cast<uint64_t>(pipeline) >= counts.nextFake) {
      realDestroyPipeline(device, pipeline, allocator);
   }
}

VkResult VKAPI_PTR
RecordCreatePipelineLayout(VkDevice device, const VkPipelineLayoutCreateInfo *info,
                           const VkAllocationCallbacks *allocator, VkPipelineLayout *layout)
{
   counts.layoutSetCounts.push_back(info->setLayoutCount);
   return realCreatePipelineLayout(device, info, allocator, layout);
}

void VKAPI_PTR
RecordSetStencilReference(VkCommandBuffer cmd, VkStencilFaceFlags faces, uint32_t value)
{
   counts.stencilReferences.push_back(value);
   realSetStencilReference(cmd, faces, value);
}

void VKAPI_PTR
CountBindPipeline(VkCommandBuffer cmd, VkPipelineBindPoint point, VkPipeline pipeline)
{
   counts.binds++;
   realBindPipeline(cmd, point, pipeline);
}

const char kVS[] =
   "VERT\nDCL OUT[0], POSITION\nIMM FLT32 {0.0, 0.0, 0.5, 1.0}\n0: MOV OUT[0], IMM[0]\n1: RET\n";
const char kRedPS[] =
   "FRAG\nDCL OUT[0], COLOR\nIMM FLT32 {1.0, 0.0, 0.0, 1.0}\n0: MOV OUT[0], IMM[0]\n1: RET\n";
const char kGreenPS[] =
   "FRAG\nDCL OUT[0], COLOR\nIMM FLT32 {0.0, 1.0, 0.0, 1.0}\n0: MOV OUT[0], IMM[0]\n1: RET\n";

/* The guest rasterizer record: solid fill, no culling, clockwise front faces. */
struct Rasterizer {
   uint8_t bytes[32] = {};
   Rasterizer(uint8_t fill = 3, uint8_t cull = 1)
   {
      bytes[0] = fill;
      bytes[1] = cull;
      bytes[2] = 1;
      bytes[4] = 1;
      float one = 1.0f;
      memcpy(bytes + 20, &one, 4);
   }
};

class VkPipelineTest : public nvltest::VkLavapipeTest {
protected:
   void SetUp() override
   {
      VkLavapipeTest::SetUp();
      if (HasFatalFailure()) {
         return;
      }
      StartDevice();
   }

   void StartDevice()
   {
      vkrGlobals.device = dev;
      counts = Counts();
      realCreateGraphicsPipelines = VK.CreateGraphicsPipelines;
      realDestroyPipeline = VK.DestroyPipeline;
      realCreatePipelineLayout = VK.CreatePipelineLayout;
      realSetStencilReference = VK.CmdSetStencilReference;
      realBindPipeline = VK.CmdBindPipeline;
      swaps.push_back(new Swap<PFN_vkCreateGraphicsPipelines>(VK.CreateGraphicsPipelines,
                                                               CountCreateGraphicsPipelines));
      swaps.push_back(new Swap<PFN_vkDestroyPipeline>(VK.DestroyPipeline, RecordDestroyPipeline));
      swaps.push_back(new Swap<PFN_vkCreatePipelineLayout>(VK.CreatePipelineLayout,
                                                            RecordCreatePipelineLayout));
      swaps.push_back(new Swap<PFN_vkCmdSetStencilReference>(VK.CmdSetStencilReference,
                                                              RecordSetStencilReference));
      swaps.push_back(new Swap<PFN_vkCmdBindPipeline>(VK.CmdBindPipeline, CountBindPipeline));
   }

   void StopDevice()
   {
      VKRCommandEncoder_Finish(enc, 0);
      if (framebuffer != VK_NULL_HANDLE) {
         VK.DestroyFramebuffer(dev->device, framebuffer, VK.allocator);
         framebuffer = VK_NULL_HANDLE;
      }
      for (VkImageView v : imageViews) {
         VK.DestroyImageView(dev->device, v, VK.allocator);
      }
      imageViews.clear();
      for (size_t i = 0; i < images.size(); i++) {
         VK.DestroyImage(dev->device, images[i], VK.allocator);
         VK.FreeMemory(dev->device, memories[i], VK.allocator);
      }
      images.clear();
      memories.clear();
      if (renderPass != VK_NULL_HANDLE) {
         VK.DestroyRenderPass(dev->device, renderPass, VK.allocator);
         renderPass = VK_NULL_HANDLE;
      }
      for (VKRShader *&s : vkrGlobals.shaders) {
         if (s != nullptr) {
            VKRCommandEncoder_ForgetShader(enc, s);
            VKRShader_Destroy(dev, s);
            s = nullptr;
         }
      }
      /* The cache goes with the encoder; its pipelines are destroyed through the swap. */
      VKRPipelineCache_Destroy(dev, &enc->pipelineCache);
      VKRPipelineCache_Create(&enc->pipelineCache);
      for (auto it = swaps.rbegin(); it != swaps.rend(); ++it) {
         delete *it;
      }
      swaps.clear();
      vkrGlobals.device = nullptr;
   }

   void TearDown() override
   {
      if (dev != nullptr) {
         StopDevice();
      }
      VkLavapipeTest::TearDown();
   }

   /* A fresh device whose configuration the row chose. */
   void RestartDevice(bool allowExtDynamicState)
   {
      StopDevice();
      VKRDevice_Destroy(dev);
      qelGlobals.config.qel_vk_allowExtDynamicState = allowExtDynamicState;
      dev = VKRDevice_CreateInt();
      ASSERT_NE(dev, nullptr) << log->Text();
      enc = dev->encoder;
      StartDevice();
   }

   VKRShaderVariant *Variant(uint32_t id, const char *text)
   {
      uint32_t *words = UrgoText_ToProgram(text, nullptr);
      EXPECT_NE(words, nullptr);
      if (words == nullptr) {
         return nullptr;
      }
      vkrBackendOps.DefineShaderURGO(words[1] & 0xF, id, words, nullptr);
      UrgoProgram_Free(words);
      VKRShader *shader = vkrGlobals.shaders[id];
      EXPECT_NE(shader, nullptr);
      if (shader == nullptr) {
         return nullptr;
      }
      VKRShaderKey key;
      if (shader->stage == URGO_STAGE_VERT) {
         VKRShader_BlitVertexKey(shader, &key);
      } else {
         VKRShader_BlitPixelKey(shader, &key);
         key.boundResources[0] = 0;
      }
      VKRShaderVariant *v = VKRShaderTranslateURGOToSPIRV(dev, shader, &key);
      EXPECT_NE(v, nullptr);
      EXPECT_NE(v != nullptr ? v->module : VK_NULL_HANDLE, VK_NULL_HANDLE) << log->Text();
      return v;
   }

   VkImageView Attachment(VkFormat format, VkImageUsageFlags usage, VkImageAspectFlags aspect)
   {
      VkImageCreateInfo ici = {};
      ici.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
      ici.imageType = VK_IMAGE_TYPE_2D;
      ici.format = format;
      ici.extent = {64, 64, 1};
      ici.mipLevels = 1;
      ici.arrayLayers = 1;
      ici.samples = VK_SAMPLE_COUNT_1_BIT;
      ici.tiling = VK_IMAGE_TILING_OPTIMAL;
      ici.usage = usage;
      VkImage image;
      EXPECT_EQ(VK.CreateImage(dev->device, &ici, VK.allocator, &image), VK_SUCCESS);
      VkImageMemoryRequirementsInfo2 reqInfo = {};
      reqInfo.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_REQUIREMENTS_INFO_2;
      reqInfo.image = image;
      VkMemoryRequirements2 req2 = {};
      req2.sType = VK_STRUCTURE_TYPE_MEMORY_REQUIREMENTS_2;
      VK.GetImageMemoryRequirements2(dev->device, &reqInfo, &req2);
      const VkMemoryRequirements &req = req2.memoryRequirements;
      VkMemoryAllocateInfo mai = {};
      mai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
      mai.allocationSize = req.size;
      for (uint32_t i = 0; i < dev->memProps.memoryTypeCount; i++) {
         if (req.memoryTypeBits & (1u << i)) {
            mai.memoryTypeIndex = i;
            break;
         }
      }
      VkDeviceMemory memory;
      EXPECT_EQ(VK.AllocateMemory(dev->device, &mai, VK.allocator, &memory), VK_SUCCESS);
      VK.BindImageMemory(dev->device, image, memory, 0);
      images.push_back(image);
      memories.push_back(memory);
      VkImageViewCreateInfo vci = {};
      vci.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
      vci.image = image;
      vci.viewType = VK_IMAGE_VIEW_TYPE_2D;
      vci.format = format;
      vci.subresourceRange = {aspect, 0, 1, 0, 1};
      VkImageView view;
      EXPECT_EQ(VK.CreateImageView(dev->device, &vci, VK.allocator, &view), VK_SUCCESS);
      imageViews.push_back(view);
      return view;
   }

   /* A 64 x 64 pass with a colour and a depth-stencil attachment, bound as the encoder's. */
   void BuildRenderPass()
   {
      VkAttachmentDescription att[2] = {};
      att[0].format = VK_FORMAT_R8G8B8A8_UNORM;
      att[1].format = VK_FORMAT_D32_SFLOAT_S8_UINT;
      for (VkAttachmentDescription &a : att) {
         a.samples = VK_SAMPLE_COUNT_1_BIT;
         a.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
         a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
         a.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
         a.stencilStoreOp = VK_ATTACHMENT_STORE_OP_STORE;
         a.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
      }
      att[0].finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
      att[1].finalLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
      VkAttachmentReference colour = {0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
      VkAttachmentReference depth = {1, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
      VkSubpassDescription sub = {};
      sub.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
      sub.colorAttachmentCount = 1;
      sub.pColorAttachments = &colour;
      sub.pDepthStencilAttachment = &depth;
      VkRenderPassCreateInfo rpi = {};
      rpi.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
      rpi.attachmentCount = 2;
      rpi.pAttachments = att;
      rpi.subpassCount = 1;
      rpi.pSubpasses = &sub;
      ASSERT_EQ(VK.CreateRenderPass(dev->device, &rpi, VK.allocator, &renderPass), VK_SUCCESS);
      VkImageView views[2] = {
         Attachment(VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
                    VK_IMAGE_ASPECT_COLOR_BIT),
         Attachment(VK_FORMAT_D32_SFLOAT_S8_UINT, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                    VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT),
      };
      VkFramebufferCreateInfo fci = {};
      fci.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
      fci.renderPass = renderPass;
      fci.attachmentCount = 2;
      fci.pAttachments = views;
      fci.width = 64;
      fci.height = 64;
      fci.layers = 1;
      ASSERT_EQ(VK.CreateFramebuffer(dev->device, &fci, VK.allocator, &framebuffer), VK_SUCCESS);
      enc->targets.renderPass = renderPass;
      enc->targets.colorCount = 1;
      enc->attachmentKey.colorFormats[0] = VK_FORMAT_R8G8B8A8_UNORM;
      enc->attachmentKey.depthFormat = 1;
      enc->attachmentKey.samples = 1;
   }

   /* The state of a plain draw: one viewport over the target, triangles, no tests. */
   void PlainDrawState(VKRShaderVariant *vs, VKRShaderVariant *ps)
   {
      VKRCommandEncoder_BindVertexPixelVariants(enc, vs, ps);
      const float vp[1][6] = {{0, 0, 64, 64, 0, 1}};
      VKRCommandEncoder_SetViewports(enc, 1, vp, false);
      VKRRect all = {0, 0, 64, 64};
      VKRCommandEncoder_SetScissor(enc, 0, &all);
      VKRCommandEncoder_SetTopology(enc, 1, false);
      Rasterizer rs;
      VKRCommandEncoder_SetRasterizerState(enc, rs.bytes, false, false);
      uint8_t ds[20] = {};
      VKRCommandEncoder_SetDepthStencilState(enc, ds, 0xC);
      VKRCommandEncoder_SetMultisampleState(enc, false, UINT32_MAX, 0);
   }

   VkCommandBuffer Cmd() { return VKRCommandEncoder_GetCommandBuffer(enc)->cmdBuffer; }

   struct SwapBase {
      virtual ~SwapBase() = default;
   };
   template <typename T>
   struct Swap : SwapBase {
      Swap(T &member, T replacement) : swap(member, replacement) {}
      nvltest::VkSwap<T> swap;
   };
   std::vector<SwapBase *> swaps;
   VkRenderPass renderPass = VK_NULL_HANDLE;
   VkFramebuffer framebuffer = VK_NULL_HANDLE;
   std::vector<VkImage> images;
   std::vector<VkDeviceMemory> memories;
   std::vector<VkImageView> imageViews;
};

TEST_F(VkPipelineTest, IdenticalKeysShareOnePipelineAndAFailedOneIsNotRetried)
{
   VKRShaderVariant *vs = Variant(1, kVS);
   VKRShaderVariant *red = Variant(2, kRedPS);
   ASSERT_TRUE(vs != nullptr && red != nullptr);
   BuildRenderPass();
   PlainDrawState(vs, red);
   for (int i = 0; i < 100; i++) {
      enc->pipelineDirty = 1;
      ASSERT_TRUE(VKRCommandEncoder_ApplyPipelineState(enc, Cmd(), nullptr)) << log->Text();
   }
   EXPECT_EQ(counts.pipelinesCreated, 1u);
   VkPipeline first = enc->pipeline;
   EXPECT_NE(first, VK_NULL_HANDLE);

   /* Another key: one more creation; back to the first key: none. */
   uint8_t ds[20] = {1, 1, 4};
   VKRCommandEncoder_SetDepthStencilState(enc, ds, 0xC);
   ASSERT_TRUE(VKRCommandEncoder_ApplyPipelineState(enc, Cmd(), nullptr));
   EXPECT_EQ(counts.pipelinesCreated, 2u);
   uint8_t none[20] = {};
   VKRCommandEncoder_SetDepthStencilState(enc, none, 0xC);
   ASSERT_TRUE(VKRCommandEncoder_ApplyPipelineState(enc, Cmd(), nullptr));
   EXPECT_EQ(counts.pipelinesCreated, 2u);
   EXPECT_EQ(enc->pipeline, first);

   /* A key whose creation fails: cached null, refused, and never tried again. */
   counts.failCreation = true;
   uint32_t bindsBefore = counts.binds;
   VKRCommandEncoder_SetTopology(enc, 2, false);
   for (int i = 0; i < 3; i++) {
      enc->pipelineDirty = 1;
      EXPECT_FALSE(VKRCommandEncoder_ApplyPipelineState(enc, Cmd(), nullptr));
   }
   EXPECT_EQ(counts.pipelinesCreated, 3u);
   EXPECT_EQ(counts.binds, bindsBefore);
   EXPECT_NE(log->Text().find("VK.CreateGraphicsPipelines(dev->device, VK_NULL_HANDLE, 1, "
                              "&pipelineInfo, VK.allocator, &pipeline) call failed, result = "),
             std::string::npos);
   counts.failCreation = false;
   VKRCommandEncoder_SetTopology(enc, 1, false);
   EXPECT_TRUE(VKRCommandEncoder_ApplyPipelineState(enc, Cmd(), nullptr));
   EXPECT_EQ(counts.pipelinesCreated, 3u);
}

TEST_F(VkPipelineTest, TheThousandAndFirstKeyEvictsTheOldestDestroyedAtTheNextBatch)
{
   VKRShaderVariant *vs = Variant(1, kVS);
   VKRShaderVariant *red = Variant(2, kRedPS);
   ASSERT_TRUE(vs != nullptr && red != nullptr);
   BuildRenderPass();
   PlainDrawState(vs, red);
   counts.fakePipelines = true;
   VKRPipelineKey key = enc->pipelineKey;
   std::vector<VkPipeline> made;
   /* The colour-format bytes only tell keys apart; every key makes the same pipeline. */
   auto keyOf = [&](uint32_t n) {
      VKRPipelineKey k = key;
      memcpy(k.colorFormats + 4, &n, 4);
      return k;
   };
   for (uint32_t n = 0; n < VKR_PIPELINE_CACHE_SIZE; n++) {
      VKRPipelineKey k = keyOf(n);
      VkPipeline p;
      VkPipelineLayout l;
      bool hit = true;
      VKRPipeline_Create(dev, &enc->pipelineCache, &k, renderPass, &p, &l, &hit);
      EXPECT_FALSE(hit);
      made.push_back(p);
   }
   EXPECT_EQ(VKRPipelineCache_EvictedCount(&enc->pipelineCache), 0u);
   /* Key 0 used again is the newest; key 1 is now the oldest. */
   {
      VKRPipelineKey k = keyOf(0);
      VkPipeline p;
      VkPipelineLayout l;
      bool hit = false;
      VKRPipeline_Create(dev, &enc->pipelineCache, &k, renderPass, &p, &l, &hit);
      EXPECT_TRUE(hit);
      EXPECT_EQ(p, made[0]);
   }
   VKRPipelineKey k1001 = keyOf(VKR_PIPELINE_CACHE_SIZE);
   VkPipeline p;
   VkPipelineLayout l;
   bool hit = true;
   VKRPipeline_Create(dev, &enc->pipelineCache, &k1001, renderPass, &p, &l, &hit);
   EXPECT_FALSE(hit);
   EXPECT_EQ(counts.pipelinesCreated, VKR_PIPELINE_CACHE_SIZE + 1);
   EXPECT_EQ(VKRPipelineCache_EvictedCount(&enc->pipelineCache), 1u);
   EXPECT_TRUE(counts.destroyed.empty());

   /* A flush below the batch size destroys nothing; finishing destroys the one. */
   VKRCommandEncoder_GetCommandBuffer(enc);
   VKRCommandEncoder_Flush(enc);
   EXPECT_TRUE(counts.destroyed.empty());
   VKRCommandEncoder_Finish(enc, 0);
   EXPECT_EQ(counts.destroyed, std::vector<VkPipeline>{made[1]});
   EXPECT_EQ(VKRPipelineCache_EvictedCount(&enc->pipelineCache), 0u);

   VKRPipelineKey k1 = keyOf(1);
   VKRPipeline_Create(dev, &enc->pipelineCache, &k1, renderPass, &p, &l, &hit);
   EXPECT_FALSE(hit);
   VKRPipelineKey k0 = keyOf(0);
   VKRPipeline_Create(dev, &enc->pipelineCache, &k0, renderPass, &p, &l, &hit);
   EXPECT_TRUE(hit);
}

TEST_F(VkPipelineTest, DestroyingAShaderDropsExactlyItsPipelines)
{
   VKRShaderVariant *vs = Variant(1, kVS);
   VKRShaderVariant *red = Variant(2, kRedPS);
   VKRShaderVariant *green = Variant(3, kGreenPS);
   ASSERT_TRUE(vs != nullptr && red != nullptr && green != nullptr);
   BuildRenderPass();
   PlainDrawState(vs, red);
   std::set<VkPipeline> redPipelines, greenPipelines;
   for (uint32_t topology : {1u, 3u, 5u}) {
      VKRCommandEncoder_SetTopology(enc, topology, false);
      VKRCommandEncoder_BindStageVariant(enc, VKR_STAGE_FRAGMENT, red);
      ASSERT_TRUE(VKRCommandEncoder_ApplyPipelineState(enc, Cmd(), nullptr)) << log->Text();
      redPipelines.insert(enc->pipeline);
      VKRCommandEncoder_BindStageVariant(enc, VKR_STAGE_FRAGMENT, green);
      ASSERT_TRUE(VKRCommandEncoder_ApplyPipelineState(enc, Cmd(), nullptr));
      greenPipelines.insert(enc->pipeline);
   }
   ASSERT_EQ(redPipelines.size(), 3u);
   ASSERT_EQ(greenPipelines.size(), 3u);

   /* Through the deferred destruction, as the guest's destroy takes it. */
   VKRShader *redShader = red->shader;
   vkrGlobals.shaders[2] = nullptr;
   VKRCommandEncoder_DeferShaderDestroy(enc, redShader);
   VKRCommandEncoder_Finish(enc, 0);
   EXPECT_EQ(std::set<VkPipeline>(counts.destroyed.begin(), counts.destroyed.end()),
             redPipelines);

   /* The green ones stay cached: no creation for any of them. */
   uint32_t created = counts.pipelinesCreated;
   for (uint32_t topology : {1u, 3u, 5u}) {
      VKRCommandEncoder_SetTopology(enc, topology, false);
      ASSERT_TRUE(VKRCommandEncoder_ApplyPipelineState(enc, Cmd(), nullptr));
      EXPECT_EQ(greenPipelines.count(enc->pipeline), 1u);
   }
   EXPECT_EQ(counts.pipelinesCreated, created);
}

TEST_F(VkPipelineTest, PipelineLayoutSetsEndAtTheLastStageWithBindings)
{
   VKRShaderVariant *vs = Variant(1, kVS);
   VKRShaderVariant *red = Variant(2, kRedPS);
   ASSERT_TRUE(vs != nullptr && red != nullptr);
   BuildRenderPass();
   PlainDrawState(vs, red);
   /* A draw fills the key's draw-time bytes that the rows copy. */
   ASSERT_TRUE(VKRCommandEncoder_ApplyPipelineState(enc, Cmd(), nullptr)) << log->Text();
   VkDescriptorSetLayout empty = dev->emptyDescriptorSetLayout;
   ASSERT_NE(empty, VK_NULL_HANDLE);
   const struct {
      const char *name;
      int32_t boundStage;   /* -1: every stage has the empty layout */
      bool nullHandles;
      uint32_t sets;
   } rows[] = {
      {"FiveEmptyLayoutsGiveOneSet", -1, false, 1},
      {"NoLayoutsGiveOneSet", -1, true, 1},
      {"GeometryLayoutGivesThreeSets", VKR_STAGE_GEOMETRY, false, 3},
      {"DomainLayoutGivesFiveSets", VKR_STAGE_DOMAIN, false, 5},
   };
   uint32_t n = 0;
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      VKRPipelineKey k = enc->pipelineKey;
      for (VkDescriptorSetLayout &sl : k.setLayouts) {
         sl = r.nullHandles ? VK_NULL_HANDLE : empty;
      }
      if (r.boundStage >= 0) {
         /* Any other layout counts as one with bindings. */
         k.setLayouts[r.boundStage] = empty == (VkDescriptorSetLayout)1
                                         ? (VkDescriptorSetLayout)2
                                         : (VkDescriptorSetLayout)1;
         counts.fakePipelines = true;
      }
      k.colorFormats[7] = (uint8_t)++n;
      counts.layoutSetCounts.clear();
      VkPipeline p;
      VkPipelineLayout l;
      bool hit;
      if (r.boundStage >= 0) {
         /* A made-up handle reaches no driver: only the count is looked at. */
         PFN_vkCreatePipelineLayout fake = [](VkDevice, const VkPipelineLayoutCreateInfo *info,
                                              const VkAllocationCallbacks *,
                                              VkPipelineLayout *out) {
            counts.layoutSetCounts.push_back(info->setLayoutCount);
            *out = VK_NULL_HANDLE;
            return VK_ERROR_OUT_OF_HOST_MEMORY;
         };
         nvltest::VkSwap<PFN_vkCreatePipelineLayout> swap(VK.CreatePipelineLayout, fake);
         VKRPipeline_Create(dev, &enc->pipelineCache, &k, renderPass, &p, &l, &hit);
         EXPECT_EQ(l, VK_NULL_HANDLE);
         EXPECT_EQ(p, VK_NULL_HANDLE);
      } else {
         VKRPipeline_Create(dev, &enc->pipelineCache, &k, renderPass, &p, &l, &hit);
         EXPECT_NE(p, VK_NULL_HANDLE) << log->Text();
      }
      EXPECT_EQ(counts.layoutSetCounts, std::vector<uint32_t>{r.sets});
      counts.fakePipelines = false;
   }
}

TEST_F(VkPipelineTest, ViewportsAreFlippedClampedAndEmptyOnesMoveOutside)
{
   const VkPhysicalDeviceLimits &limits = dev->props.limits;
   float bmin = limits.viewportBoundsRange[0];
   const struct {
      const char *name;
      float in[6];
      bool noHalfPixelOffset;
      VkViewport out;
   } rows[] = {
      {"FlippedWithTheHalfPixel", {0, 0, 64, 32, 0, 1}, false, {0.5f, 32.5f, 64, -32, 0, 1}},
      {"FlippedWithoutTheHalfPixel", {4, 8, 16, 16, 0.25f, 0.75f}, true, {4, 24, 16, -16, 0.25f, 0.75f}},
      {"ZeroWidthMovesOutside", {10, 10, 0, 20, 0, 1}, false, {-1, 0, 1, -1, 0, 1}},
      {"NegativeHeightMovesOutside", {10, 10, 20, -5, 0, 1}, false, {-1, 0, 1, -1, 0, 1}},
      {"NaNWidthMovesOutside", {10, 10, NAN, 5, 0, 1}, false, {-1, 0, 1, -1, 0, 1}},
      {"DepthsClampedIntoZeroToOne", {0, 0, 8, 8, -2, 3}, true, {0, 8, 8, -8, 0, 1}},
      {"XLeftOfTheBoundsIsClamped", {bmin - 100, 0, 8, 8, 0, 1}, true, {bmin, 8, 8, -8, 0, 1}},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      /* Start from another viewport so that every row is a change. */
      const float other[1][6] = {{1, 1, 2, 2, 0, 1}};
      VKRCommandEncoder_SetViewports(enc, 1, other, true);
      enc->dynamicDirty = 0;
      VKRCommandEncoder_SetViewports(enc, 1, &r.in, r.noHalfPixelOffset);
      const VkViewport &v = enc->viewports[0];
      EXPECT_EQ(v.x, r.out.x);
      EXPECT_EQ(v.y, r.out.y);
      EXPECT_EQ(v.width, r.out.width);
      EXPECT_EQ(v.height, r.out.height);
      EXPECT_EQ(v.minDepth, r.out.minDepth);
      EXPECT_EQ(v.maxDepth, r.out.maxDepth);
      EXPECT_EQ(enc->dynamicDirty & VKR_DYN_VIEWPORT, (uint32_t)VKR_DYN_VIEWPORT);
   }
   /* The same again: nothing to send. */
   enc->dynamicDirty = 0;
   VKRCommandEncoder_SetViewports(enc, 1, &rows[6].in, true);
   EXPECT_EQ(enc->dynamicDirty, 0u);
   /* Once per run, however often it happens. */
   const float left[1][6] = {{bmin - 1, 0, 8, 8, 0, 1}};
   VKRCommandEncoder_SetViewports(enc, 1, left, false);
   std::string text = log->Text();
   std::string line = "Vulkan Renderer:  vp.x below vk limit\n";
   size_t at = text.find(line);
   EXPECT_NE(at, std::string::npos);
   EXPECT_EQ(text.find(line, at + 1), std::string::npos);
   EXPECT_NE(text.find("Vulkan Renderer: Viewport minDepth = -2\n"), std::string::npos);
   EXPECT_NE(text.find("Vulkan Renderer: Viewport maxDepth = 3\n"), std::string::npos);

   /* A count change also changes the pipeline: the count is part of it. */
   const float two[2][6] = {{0, 0, 8, 8, 0, 1}, {8, 8, 8, 8, 0, 1}};
   enc->pipelineDirty = 0;
   enc->dynamicDirty = 0;
   VKRCommandEncoder_SetViewports(enc, 2, two, false);
   EXPECT_EQ(enc->pipelineKey.viewportCount, 2u);
   EXPECT_EQ(enc->dynamicDirty & 3u, 3u);
   EXPECT_EQ(enc->pipelineDirty, 1u);
}

TEST_F(VkPipelineTest, CullModeIsDynamicStateOnlyWithExtendedDynamicState)
{
   for (bool allow : {true, false}) {
      SCOPED_TRACE(allow ? "allowed" : "not allowed");
      if (!allow) {
         RestartDevice(false);
         ASSERT_FALSE(HasFatalFailure());
      }
      ASSERT_EQ(enc->extDynamicStateMask, allow ? 0x600 : 0);
      Rasterizer none(3, 1);
      VKRCommandEncoder_SetRasterizerState(enc, none.bytes, false, false);
      enc->pipelineDirty = 0;
      enc->dynamicDirty = 0;
      Rasterizer back(3, 3);
      VKRCommandEncoder_SetRasterizerState(enc, back.bytes, false, false);
      EXPECT_EQ(enc->dynamicDirty, (uint32_t)VKR_DYN_CULL_MODE);
      EXPECT_EQ(enc->cullMode, (uint8_t)VK_CULL_MODE_BACK_BIT);
      EXPECT_EQ(enc->pipelineDirty, allow ? 0u : 1u);
      EXPECT_EQ(enc->pipelineKey.cullMode, allow ? 0u : (uint8_t)VK_CULL_MODE_BACK_BIT);
   }
}

TEST_F(VkPipelineTest, PrimitiveTypesBecomeTopologiesAndRestartOnlyWhereAllowed)
{
   const VkShaderModule module = reinterpret_cast<VkShaderModule>(0x77);
   const struct {
      const char *name;
      uint32_t type;
      bool restart;
      bool geometry, hull, domain;
      bool listRestart;
      bool usable;
      VkPrimitiveTopology topology;
      bool restartKept;
      uint32_t controlPoints;
   } rows[] = {
      {"TriangleList", 1, false, false, false, false, true, true,
       VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, false, 0},
      {"ListRestartDroppedWhenHidden", 1, true, false, false, false, false, true,
       VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, false, 0},
      {"ListRestartKeptWithTheFeature", 1, true, false, false, false, true, true,
       VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, true, 0},
      {"StripRestartAlwaysKept", 5, true, false, false, false, false, true,
       VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP, true, 0},
      {"LineStripAdjacency", 8, false, false, false, false, true, true,
       VK_PRIMITIVE_TOPOLOGY_LINE_STRIP_WITH_ADJACENCY, false, 0},
      {"ThreePointPatchToAGeometryShader", 13, false, true, false, false, true, true,
       VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, false, 0},
      {"SixPointPatchToAGeometryShader", 16, false, true, false, false, true, true,
       VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST_WITH_ADJACENCY, false, 0},
      {"SixteenPointsWithHullNoDomainSkip", 26, false, true, true, false, true, false,
       VK_PRIMITIVE_TOPOLOGY_POINT_LIST, false, 0},
      {"PatchWithADomainShader", 13, false, true, true, true, true, true,
       VK_PRIMITIVE_TOPOLOGY_PATCH_LIST, false, 3},
      {"PatchWithNeitherGivesPoints", 20, false, false, false, false, true, true,
       VK_PRIMITIVE_TOPOLOGY_POINT_LIST, false, 0},
      {"TypeZeroSkips", 0, false, false, false, false, true, false,
       VK_PRIMITIVE_TOPOLOGY_POINT_LIST, false, 0},
      {"TypeAboveThePatchesSkips", 43, false, false, false, false, true, false,
       VK_PRIMITIVE_TOPOLOGY_POINT_LIST, false, 0},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      VKRPipelineKey &key = enc->pipelineKey;
      key.modules[VKR_STAGE_GEOMETRY] = r.geometry ? module : VK_NULL_HANDLE;
      key.modules[VKR_STAGE_HULL] = r.hull ? module : VK_NULL_HANDLE;
      key.modules[VKR_STAGE_DOMAIN] = r.domain ? module : VK_NULL_HANDLE;
      dev->listRestartFeatures.primitiveTopologyListRestart = r.listRestart;
      /* From a point list, so that every usable row changes the key. */
      VKRCommandEncoder_SetTopology(enc, 2, false);
      enc->pipelineDirty = 0;
      VKRCommandEncoder_SetTopology(enc, r.type, r.restart);
      EXPECT_EQ(enc->topologyUnusable, r.usable ? 0u : 1u);
      EXPECT_EQ(key.topology, (uint8_t)r.topology);
      EXPECT_EQ(key.primitiveRestartEnable, r.restartKept ? 1u : 0u);
      EXPECT_EQ(key.patchControlPoints, r.controlPoints);
      if (r.usable && r.topology != VK_PRIMITIVE_TOPOLOGY_POINT_LIST) {
         EXPECT_EQ(enc->pipelineDirty, 1u);
      }
      if (!r.usable) {
         EXPECT_FALSE(VKRCommandEncoder_ApplyPipelineState(enc, Cmd(), nullptr));
      }
   }
   memset(enc->pipelineKey.modules, 0, sizeof enc->pipelineKey.modules);
}

TEST_F(VkPipelineTest, StencilReferenceSetWhileTheTestIsOffArrivesWithTheFirstTest)
{
   VKRShaderVariant *vs = Variant(1, kVS);
   VKRShaderVariant *red = Variant(2, kRedPS);
   ASSERT_TRUE(vs != nullptr && red != nullptr);
   BuildRenderPass();
   PlainDrawState(vs, red);

   VkCommandBuffer cmd = Cmd();
   VkClearValue clears[2] = {};
   VkRenderPassBeginInfo begin = {};
   begin.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
   begin.renderPass = renderPass;
   begin.framebuffer = framebuffer;
   begin.renderArea = {{0, 0}, {64, 64}};
   begin.clearValueCount = 2;
   begin.pClearValues = clears;
   VK.CmdBeginRenderPass(cmd, &begin, VK_SUBPASS_CONTENTS_INLINE);

   /* Test off: the reference waits. */
   VKRCommandEncoder_SetStencilReference(enc, 5);
   VKRCommandEncoder_SetStencilWriteMask(enc, 0xFF);
   VKRCommandEncoder_SetStencilCompareMask(enc, 0xFF);
   ASSERT_TRUE(VKRCommandEncoder_ApplyPipelineState(enc, cmd, nullptr)) << log->Text();
   VK.CmdDraw(cmd, 3, 1, 0, 0);
   EXPECT_TRUE(counts.stencilReferences.empty());
   EXPECT_TRUE(enc->dynamicDirty & VKR_DYN_STENCIL_REFERENCE);

   /* Another draw with the test still off: still waiting. */
   ASSERT_TRUE(VKRCommandEncoder_ApplyPipelineState(enc, cmd, nullptr));
   VK.CmdDraw(cmd, 3, 1, 0, 0);
   EXPECT_TRUE(counts.stencilReferences.empty());

   /* The first draw that tests stencil sends it, once. */
   uint8_t ds[20] = {};
   ds[3] = 1;
   ds[12] = 1;
   ds[13] = 1;
   ds[14] = 3;   /* replace */
   ds[15] = 8;   /* always */
   memcpy(ds + 16, ds + 12, 4);
   VKRCommandEncoder_SetDepthStencilState(enc, ds, 0xC);
   ASSERT_TRUE(VKRCommandEncoder_ApplyPipelineState(enc, cmd, nullptr)) << log->Text();
   VK.CmdDraw(cmd, 3, 1, 0, 0);
   ASSERT_TRUE(VKRCommandEncoder_ApplyPipelineState(enc, cmd, nullptr));
   VK.CmdDraw(cmd, 3, 1, 0, 0);
   EXPECT_EQ(counts.stencilReferences, std::vector<uint32_t>{5});
   EXPECT_EQ(enc->pipelineKey.depthStencil.front.passOp, VK_STENCIL_OP_REPLACE);
   EXPECT_EQ(enc->pipelineKey.depthStencil.front.compareOp, VK_COMPARE_OP_ALWAYS);
   VK.CmdEndRenderPass(cmd);
   VKRCommandEncoder_Finish(enc, 0);
}

}  // namespace
