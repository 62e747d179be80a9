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

#include "shimInt.h"
#include "urgoText.h"
#include "vkrBlend.h"
#include "vkrLavapipe.h"
#include "vkrPipeline.h"
#include "vkrRenderOps.h"
#include "vkrShader.h"

namespace {

// Vulkan entry points are plain function pointers with no room for user data, so what the wrappers
// below see is kept in one global. StartDevice resets it, so each test, and each device within a
// test, counts from zero.
struct Counts {
   uint32_t pipelinesCreated = 0;
   bool failCreation = false;
   bool fakePipelines = false;   /* hand out handles no driver made */
   // Fake handles are numbered upwards from 0x5000, so every handle in the range 0x5000 up to but
   // not including nextFake is one the test made up. RecordDestroyPipeline relies on that range.
   // With no fakes handed out the range is empty.
   uint64_t nextFake = 0x5000;
   // Holds handles in the order of destruction, made-up ones included, so a test can compare both
   // which pipelines went and when.
   std::vector<VkPipeline> destroyed;
   std::vector<uint32_t> layoutSetCounts;
   std::vector<uint32_t> stencilReferences;
   uint32_t binds = 0;
};
Counts counts;
// The driver's own entries, saved by StartDevice before it installs the wrappers, which forward to
// them.
PFN_vkCreateGraphicsPipelines realCreateGraphicsPipelines;
PFN_vkDestroyPipeline realDestroyPipeline;
PFN_vkCreatePipelineLayout realCreatePipelineLayout;
PFN_vkCmdSetStencilReference realSetStencilReference;
PFN_vkCmdBindPipeline realBindPipeline;

// The call is counted before the outcome is chosen, so a forced failure and a fake pipeline count
// as creations too. Those two paths fill out[0] alone and so fit calls that ask for one pipeline.
// The failure path writes a null handle next to the error, as a driver does for a pipeline it
// could not make.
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

// Every destruction is recorded, but a handle from the made-up range stops here, because the
// driver would treat it as a pointer to an object of its own. A null handle lies below 0x5000 and
// is passed on, which Vulkan allows.
void VKAPI_PTR
RecordDestroyPipeline(VkDevice device, VkPipeline pipeline, const VkAllocationCallbacks *allocator)
{
   counts.destroyed.push_back(pipeline);
   if (reinterpret_cast<uint64_t>(pipeline) < 0x5000 ||
       reinterpret_cast<uint64_t>(pipeline) >= counts.nextFake) {
      realDestroyPipeline(device, pipeline, allocator);
   }
}

// Notes how many descriptor sets each layout is asked to have, then lets the driver make it. One
// entry per call also shows how many layouts were created.
VkResult VKAPI_PTR
RecordCreatePipelineLayout(VkDevice device, const VkPipelineLayoutCreateInfo *info,
                           const VkAllocationCallbacks *allocator, VkPipelineLayout *layout)
{
   counts.layoutSetCounts.push_back(info->setLayoutCount);
   return realCreatePipelineLayout(device, info, allocator, layout);
}

// Keeps the values in the order in which they were recorded, so that a repeated send shows up as a
// second entry.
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

// The smallest shaders that make a valid pipeline: the position is a constant and no input or
// binding is declared. The two pixel shaders differ only in their colour, which is enough to give
// two shader modules and so two pipeline keys.
const char kVS[] =
   "VERT\nDCL OUT[0], POSITION\nIMM FLT32 {0.0, 0.0, 0.5, 1.0}\n0: MOV OUT[0], IMM[0]\n1: RET\n";
const char kRedPS[] =
   "FRAG\nDCL OUT[0], COLOR\nIMM FLT32 {1.0, 0.0, 0.0, 1.0}\n0: MOV OUT[0], IMM[0]\n1: RET\n";
const char kGreenPS[] =
   "FRAG\nDCL OUT[0], COLOR\nIMM FLT32 {0.0, 1.0, 0.0, 1.0}\n0: MOV OUT[0], IMM[0]\n1: RET\n";

/* The guest rasterizer record: solid fill, no culling, clockwise front faces. */
struct Rasterizer {
   // Byte offsets as the tests use them: 0 fill mode (1 point, 2 line, 3 solid), 1 cull mode (1
   // none, 3 back), 2 front winding, 3 provoking vertex, 4 depth clip, 8 constant depth bias as a
   // float, 16 slope bias as a float, 20 line width as a float, 24 line stipple, 29 line
   // antialiasing. Bytes not set stay zero.
   uint8_t bytes[32] = {};
   Rasterizer(uint8_t fill = 3, uint8_t cull = 1)
   {
      bytes[0] = fill;
      bytes[1] = cull;
      bytes[2] = 1;
      bytes[4] = 1;
      float one = 1.0f;
      // The float is copied in bytewise because the record is a byte array with no alignment
      // promised for a float access.
      memcpy(bytes + 20, &one, 4);
   }
};

// The fixture puts the counting wrappers into the entry table around each test and owns the Vulkan
// objects that the tests build by hand. StartDevice and StopDevice form a pair that RestartDevice
// can run again in the middle of a test, so everything tied to one device has to be set up and
// torn down in those two.
class VkPipelineTest : public nvltest::VkLavapipeTest {
protected:
   void SetUp() override
   {
      VkLavapipeTest::SetUp();
      // A failed ASSERT in the base SetUp only returns from that function, so the failure has to
      // be asked for here before the device is touched.
      if (HasFatalFailure()) {
         return;
      }
      StartDevice();
   }

   void StartDevice()
   {
      vkrGlobals.device = dev;
      counts = Counts();
      // The real entries must be read before the swaps go in. If a wrapper were still installed at
      // this point, the saved pointer would be the wrapper itself and its forwarding call would
      // never end. StopDevice removes the swaps for that reason before a restart gets here.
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

   // Undoes StartDevice and frees what the test built. The encoder is finished first, so that no
   // recorded or running work still uses the objects. Then users go before what they use:
   // framebuffer, views, images with their memory, and the render pass. The swaps come out last,
   // because the pipelines destroyed on the way still have to pass through RecordDestroyPipeline.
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
      // images and memories are filled in step by Attachment, so one index names an image and the
      // allocation bound to it. The image goes first, then its memory.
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
      // The loop variable is a reference to the table slot, so that clearing it leaves no stale
      // pointer in the global table. The encoder is told to forget each shader before the shader
      // is destroyed. A test that destroys a shader itself has to clear the slot, or it would be
      // destroyed a second time here.
      for (VKRShader *&s : vkrGlobals.shaders) {
         if (s != nullptr) {
            VKRCommandEncoder_ForgetShader(enc, s);
            VKRShader_Destroy(dev, s);
            s = nullptr;
         }
      }
      /* The cache goes with the encoder; its pipelines are destroyed through the swap. */
      VKRPipelineCache_Destroy(dev, &enc->pipelineCache);
      // The encoder outlives this function, so it gets a new, empty cache in place of the
      // destroyed one.
      VKRPipelineCache_Create(&enc->pipelineCache);
      for (auto it = swaps.rbegin(); it != swaps.rend(); ++it) {
         delete *it;
      }
      swaps.clear();
      vkrGlobals.device = nullptr;
   }

   void TearDown() override
   {
      // dev is null when RestartDevice could not create its new device. StopDevice has then
      // already run for the old one and must not run again.
      if (dev != nullptr) {
         StopDevice();
      }
      VkLavapipeTest::TearDown();
   }

   /* A fresh device whose configuration the row chose. */
   void RestartDevice(bool allowExtDynamicState)
   {
      // Order matters: the test's objects belong to the old device and go before it, and the
      // option is written before the new device is created, so that creation sees it. The encoder
      // pointer is taken anew because the old one went with its device. ASSERT leaves only this
      // function, so callers check HasFatalFailure afterwards.
      StopDevice();
      VKRDevice_Destroy(dev);
      qelGlobals.config.qel_vk_allowExtDynamicState = allowExtDynamicState;
      dev = VKRDevice_CreateInt();
      ASSERT_NE(dev, nullptr) << log->Text();
      enc = dev->encoder;
      StartDevice();
   }

   // Makes a 64 x 64 single-sample image with memory and a view, and hands all three to the
   // fixture for StopDevice to destroy. It uses EXPECT and not ASSERT because gtest's ASSERT
   // macros need a function that returns void.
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
      // Takes the lowest memory type the image permits: with memoryTypeBits 0b110, for example,
      // type 1. Neither speed nor host access matters here, so no property flags are looked at.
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
         // Both attachments are cleared on load, so their earlier contents may be thrown away and
         // the images need no layout transition before the pass.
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
      // The targets are written straight into the encoder, as no render target is bound through
      // its own calls. This has to happen before PlainDrawState, because the multisample state set
      // there depends on the colour count and the sample count stored here.
      enc->targets.renderPass = renderPass;
      enc->targets.colorCount = 1;
      enc->attachmentKey.colorFormats[0] = VK_FORMAT_R8G8B8A8_UNORM;
      enc->attachmentKey.depthFormat = 1;
      enc->attachmentKey.samples = 1;
   }

   /* The state of a plain draw: one viewport over the target, triangles, no tests. */
   void PlainDrawState(VKRShaderVariant *vs, VKRShaderVariant *ps)
   {
      // Sets every part of the state that the tests need for a usable pipeline, so a test can then
      // change one part and know that only this part made a new key. An all-zero depth-stencil
      // record turns both tests off, and 0xC says that the target has depth (0x4) and stencil
      // (0x8).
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

   // The swaps hold function pointers of different types, so a common base lets them share one
   // vector. The destructor must be virtual: StopDevice deletes through the base pointer, and only
   // the derived destructor ends the VkSwap member.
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

// Covers the three results of a lookup: a hit, a creation, and a creation that failed and is
// remembered. pipelinesCreated is a running total through the test, 1 then 2 then 3, and each
// phase depends on the number left by the one before.
TEST_F(VkPipelineTest, IdenticalKeysShareOnePipelineAndAFailedOneIsNotRetried)
{
   VKRShaderVariant *vs = Variant(1, kVS);
   VKRShaderVariant *red = Variant(2, kRedPS);
   ASSERT_TRUE(vs != nullptr && red != nullptr);
   BuildRenderPass();
   PlainDrawState(vs, red);
   for (int i = 0; i < 100; i++) {
      // The dirty flag is raised by hand so that every round goes to the cache. Without it the
      // later rounds could be skipped as unchanged and would say nothing about the lookup.
      enc->pipelineDirty = 1;
      ASSERT_TRUE(VKRCommandEncoder_ApplyPipelineState(enc, Cmd(), nullptr)) << log->Text();
   }
   EXPECT_EQ(counts.pipelinesCreated, 1u);
   VkPipeline first = enc->pipeline;
   EXPECT_NE(first, VK_NULL_HANDLE);

   /* Another key: one more creation; back to the first key: none. */
   uint8_t ds[20] = {1, 1, 4};
   // Bytes 0 to 2 turn on the depth test and depth writes with compare function 4. Setting the
   // zero record again must give a key equal to the first in every byte, or the cache would miss.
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
   // A refused draw must not bind anything, least of all the null pipeline that the cache holds
   // for this key. The number of binds is therefore compared before and after.
   uint32_t bindsBefore = counts.binds;
   // Type 2, the point list, has not been used so far, so this key is new. Three attempts raise
   // the total only from 2 to 3.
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

   /* Nothing valid to draw with: refused before any creation. */
   VKRShaderVariant refused = *red;
   // Copies of the red variant stand in for broken ones, so the variant owned by the shader is
   // left as it was.
   refused.module = VK_NULL_HANDLE;
   VKRShaderVariant hull = *red;
   const struct {
      const char *name;
      VKRShaderVariant *vertex, *fragment, *hull;
      uint32_t type;
   } rows[] = {
      {"FragmentStageWithoutAModule", vs, &refused, nullptr, 1},
      {"NoVertexStage", nullptr, red, nullptr, 1},
      {"PatchesWithAHullButNoDomain", vs, red, &hull, 13},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      VKRCommandEncoder_BindVertexPixelVariants(enc, r.vertex, r.fragment);
      VKRCommandEncoder_BindStageVariant(enc, VKR_STAGE_HULL, r.hull);
      // The topology depends on which stages the key holds when it is set, and a patch with a hull
      // but no domain shader would already be unusable there. A made-up domain module is therefore
      // in the key only while the topology is chosen and gone before the apply, so that the
      // refusal comes from the check of the stages.
      enc->pipelineKey.modules[VKR_STAGE_DOMAIN] = r.hull != nullptr ? (VkShaderModule)1
                                                                      : VK_NULL_HANDLE;
      VKRCommandEncoder_SetTopology(enc, r.type, false);
      enc->pipelineKey.modules[VKR_STAGE_DOMAIN] = VK_NULL_HANDLE;
      EXPECT_FALSE(VKRCommandEncoder_ApplyPipelineState(enc, Cmd(), nullptr));
      EXPECT_EQ(counts.pipelinesCreated, 3u);
   }
   VKRCommandEncoder_SetTopology(enc, 1, false);
   VKRCommandEncoder_BindVertexPixelVariants(enc, vs, red);
   EXPECT_TRUE(VKRCommandEncoder_ApplyPipelineState(enc, Cmd(), nullptr));
   // Getting the first pipeline back without a creation also shows that nothing of the refused
   // rows, the hull stage included, is left in the key.
   EXPECT_EQ(enc->pipeline, first);
}

// The cache drops the key that was used longest ago, not the one created first, and the dropped
// pipeline lives on until the encoder has finished the work that may use it. The test calls the
// cache directly, since it needs more keys than real state would conveniently give.
TEST_F(VkPipelineTest, TheThousandAndFirstKeyEvictsTheOldestDestroyedAtTheNextBatch)
{
   VKRShaderVariant *vs = Variant(1, kVS);
   VKRShaderVariant *red = Variant(2, kRedPS);
   ASSERT_TRUE(vs != nullptr && red != nullptr);
   BuildRenderPass();
   PlainDrawState(vs, red);
   // Filling the cache with real pipelines would be slow and add nothing. With fakes, key n gets
   // handle 0x5000 + n, so made[1] is 0x5001.
   counts.fakePipelines = true;
   VKRPipelineKey key = enc->pipelineKey;
   std::vector<VkPipeline> made;
   /* The colour-format bytes only tell keys apart; every key makes the same pipeline. */
   auto keyOf = [&](uint32_t n) {
      VKRPipelineKey k = key;
      // The number goes into colour-format slots 4 to 7. The pass has a single colour attachment
      // in slot 0, so the keys differ without describing different targets.
      memcpy(k.colorFormats + 4, &n, 4);
      return k;
   };
   for (uint32_t n = 0; n < VKR_PIPELINE_CACHE_SIZE; n++) {
      VKRPipelineKey k = keyOf(n);
      VkPipeline p;
      VkPipelineLayout l;
      // hit starts with the opposite of the expected answer here and in the blocks below, so a
      // call that left it unwritten would be noticed.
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
   // One creation for each key that filled the cache and one for the extra key. The repeated
   // lookup of key 0 added none.
   EXPECT_EQ(counts.pipelinesCreated, VKR_PIPELINE_CACHE_SIZE + 1);
   EXPECT_EQ(VKRPipelineCache_EvictedCount(&enc->pipelineCache), 1u);
   // Commands already recorded may still refer to the evicted pipeline, so it is only counted as
   // evicted for now.
   EXPECT_TRUE(counts.destroyed.empty());

   /* A flush below the batch size destroys nothing; finishing destroys the one. */
   VKRCommandEncoder_GetCommandBuffer(enc);
   VKRCommandEncoder_Flush(enc);
   EXPECT_TRUE(counts.destroyed.empty());
   VKRCommandEncoder_Finish(enc, 0);
   // The victim is key 1. If the lookup of key 0 had not renewed its age, made[0] would be in the
   // list instead.
   EXPECT_EQ(counts.destroyed, std::vector<VkPipeline>{made[1]});
   EXPECT_EQ(VKRPipelineCache_EvictedCount(&enc->pipelineCache), 0u);

   VKRPipelineKey k1 = keyOf(1);
   // Key 1 is really gone and has to be made again. Room for it comes from the key that is now the
   // oldest, key 2, so the renewed key 0 is still found.
   VKRPipeline_Create(dev, &enc->pipelineCache, &k1, renderPass, &p, &l, &hit);
   EXPECT_FALSE(hit);
   VKRPipelineKey k0 = keyOf(0);
   VKRPipeline_Create(dev, &enc->pipelineCache, &k0, renderPass, &p, &l, &hit);
   EXPECT_TRUE(hit);
}

// Three topologies with two pixel shaders give six pipelines, all with the same vertex shader.
// Destroying the red shader must take exactly its three, which shows that the cache matches
// pipelines by the shader they use.
TEST_F(VkPipelineTest, DestroyingAShaderDropsExactlyItsPipelines)
{
   VKRShaderVariant *vs = Variant(1, kVS);
   VKRShaderVariant *red = Variant(2, kRedPS);
   VKRShaderVariant *green = Variant(3, kGreenPS);
   ASSERT_TRUE(vs != nullptr && red != nullptr && green != nullptr);
   BuildRenderPass();
   PlainDrawState(vs, red);
   // Sets, because the order in which the cache destroys the pipelines of one shader is of no
   // interest.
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
   // Fewer than three would mean that two topologies had shared a pipeline, and the comparison
   // below would then prove less.
   ASSERT_EQ(redPipelines.size(), 3u);
   ASSERT_EQ(greenPipelines.size(), 3u);

   /* Through the deferred destruction, as the guest's destroy takes it. */
   VKRShader *redShader = red->shader;
   // The slot is cleared because the encoder now owns the destruction. StopDevice would otherwise
   // destroy the same shader again.
   vkrGlobals.shaders[2] = nullptr;
   // The shader and its pipelines go only when the encoder finishes. After that, red and redShader
   // point to freed memory and must not be used.
   VKRCommandEncoder_DeferShaderDestroy(enc, redShader);
   VKRCommandEncoder_Finish(enc, 0);
   EXPECT_EQ(std::set<VkPipeline>(counts.destroyed.begin(), counts.destroyed.end()),
             redPipelines);

   /* The green ones stay cached: no creation for any of them. */
   uint32_t created = counts.pipelinesCreated;
   // The green shader is still bound from the last round above, so changing the topology alone
   // leads back to its three keys.
   for (uint32_t topology : {1u, 3u, 5u}) {
      VKRCommandEncoder_SetTopology(enc, topology, false);
      ASSERT_TRUE(VKRCommandEncoder_ApplyPipelineState(enc, Cmd(), nullptr));
      EXPECT_EQ(greenPipelines.count(enc->pipeline), 1u);
   }
   EXPECT_EQ(counts.pipelinesCreated, created);
}

// A pipeline layout has one descriptor set per stage, and set numbers are positions, so stages
// below the last one with bindings still need an entry. The number of sets is therefore the index
// of that stage plus one: geometry at index 2 gives 3 and domain at index 4 gives 5. With no
// bindings at all, one set remains.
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
         // A null handle and the shared empty layout both have to count as a stage without
         // bindings.
         sl = r.nullHandles ? VK_NULL_HANDLE : empty;
      }
      if (r.boundStage >= 0) {
         /* Any other layout counts as one with bindings. */
         k.setLayouts[r.boundStage] = empty == (VkDescriptorSetLayout)1
                                         ? (VkDescriptorSetLayout)2
                                         : (VkDescriptorSetLayout)1;
         counts.fakePipelines = true;
      }
      // Gives each row a key of its own. On a hit no layout would be made and the list of counts
      // would stay empty.
      k.colorFormats[7] = (uint8_t)++n;
      counts.layoutSetCounts.clear();
      VkPipeline p;
      VkPipelineLayout l;
      bool hit;
      // unused
      if (r.boundStage >= 0) {
         /* A made-up handle reaches no driver: only the count is looked at. */
         PFN_vkCreatePipelineLayout fake = [](VkDevice, const VkPipelineLayoutCreateInfo *info,
                                              const VkAllocationCallbacks *,
                                              VkPipelineLayout *out) {
            counts.layoutSetCounts.push_back(info->setLayoutCount);
            *out = VK_NULL_HANDLE;
            // Failing here stops the creation at the layout. Both results must then be null
            // handles, not leftovers of an earlier row.
            return VK_ERROR_OUT_OF_HOST_MEMORY;
         };
         // Replaces the fixture's own recorder for the length of this block, so that the count is
         // noted once and not twice. The recorder is back for the next row.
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

// Vulkan's y axis points down in clip space while the guest's points up, so a viewport is given
// from its lower edge with a negative height. For y 8 and height 16 that is y 24 and height -16.
// Unless it is switched off, half a pixel is added to x and y: the first row's y is 0 + 32 + 0.5.
TEST_F(VkPipelineTest, ViewportsAreFlippedClampedAndEmptyOnesMoveOutside)
{
   const VkPhysicalDeviceLimits &limits = dev->props.limits;
   // The lower bound comes from the device, so the clamping row lies 100 below whatever limit the
   // driver reports.
   float bmin = limits.viewportBoundsRange[0];
   // Sizes that are zero, negative or NaN all become the same 1 x 1 viewport at x -1, left of any
   // target, because Vulkan does not accept a width of zero. The NaN row matters because every
   // ordered comparison with NaN is false, so a check for "zero or less" would let it pass.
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
   // Row 6 is the last one applied, so the encoder already holds this viewport. What is compared
   // is the result after clamping.
   VKRCommandEncoder_SetViewports(enc, 1, &rows[6].in, true);
   EXPECT_EQ(enc->dynamicDirty, 0u);
   /* Once per run, however often it happens. */
   const float left[1][6] = {{bmin - 1, 0, 8, 8, 0, 1}};
   VKRCommandEncoder_SetViewports(enc, 1, left, false);
   std::string text = log->Text();
   std::string line = "Vulkan Renderer:  vp.x below vk limit\n";
   size_t at = text.find(line);
   EXPECT_NE(at, std::string::npos);
   // By now several viewports have gone below the bound, so a second copy of the line would be
   // found here if the message were not limited to one.
   EXPECT_EQ(text.find(line, at + 1), std::string::npos);
   EXPECT_NE(text.find("Vulkan Renderer: Viewport minDepth = -2\n"), std::string::npos);
   EXPECT_NE(text.find("Vulkan Renderer: Viewport maxDepth = 3\n"), std::string::npos);

   /* A count change also changes the pipeline: the count is part of it. */
   const float two[2][6] = {{0, 0, 8, 8, 0, 1}, {8, 8, 8, 8, 0, 1}};
   // Both dirty fields are cleared first, so what follows comes from the change from one viewport
   // to two. The count is part of the pipeline even though the viewports themselves are dynamic,
   // so a new pipeline is needed as well as a new send.
   enc->pipelineDirty = 0;
   enc->dynamicDirty = 0;
   VKRCommandEncoder_SetViewports(enc, 2, two, false);
   EXPECT_EQ(enc->pipelineKey.viewportCount, 2u);
   EXPECT_EQ(enc->dynamicDirty & 3u, 3u);
   EXPECT_EQ(enc->pipelineDirty, 1u);
}

// With the extended dynamic state the key keeps cull mode 0 whatever the guest sets, so one
// pipeline serves all cull modes. Without it the mode has to be in the key, and each mode means
// another pipeline. The encoder's own copy and the dynamic dirty bit change in both cases.
TEST_F(VkPipelineTest, CullModeIsDynamicStateOnlyWithExtendedDynamicState)
{
   // The device made by the fixture covers the allowed case. The other case needs a new device,
   // because the option is taken into account when the device is created.
   for (bool allow : {true, false}) {
      SCOPED_TRACE(allow ? "allowed" : "not allowed");
      if (!allow) {
         RestartDevice(false);
         ASSERT_FALSE(HasFatalFailure());
      }
      ASSERT_EQ(enc->extDynamicStateMask, allow ? 0x600 : 0);
      // No culling is the starting point, so that the change to back-face culling below is the
      // only difference in the record.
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

// Types above the plain primitives are patches, with ten more than their number of control points:
// 13 has 3, 16 has 6 and 26 has 16. With a domain shader they become a patch list. Without one, a
// geometry shader can take 3 points as a triangle and 6 as a triangle with adjacency. Types with
// no match mark the topology unusable.
TEST_F(VkPipelineTest, PrimitiveTypesBecomeTopologiesAndRestartOnlyWhereAllowed)
{
   // Only the presence of a stage matters for the topology, so a made-up module will do. No row
   // gets as far as creating a pipeline with it.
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
      // Restart on list topologies needs a device feature, and the row decides whether it is
      // there. Strips may use restart without it.
      dev->listRestartFeatures.primitiveTopologyListRestart = r.listRestart;
      /* From a point list, so that every usable row changes the key. */
      VKRCommandEncoder_SetTopology(enc, 2, false);
      enc->pipelineDirty = 0;
      VKRCommandEncoder_SetTopology(enc, r.type, r.restart);
      // An unusable type still leaves a defined key, a point list without control points, and the
      // flag alone keeps it from being drawn.
      EXPECT_EQ(enc->topologyUnusable, r.usable ? 0u : 1u);
      EXPECT_EQ(key.topology, (uint8_t)r.topology);
      EXPECT_EQ(key.primitiveRestartEnable, r.restartKept ? 1u : 0u);
      EXPECT_EQ(key.patchControlPoints, r.controlPoints);
      // A row that ends in a point list leaves the key as the reset above made it, so its dirty
      // flag says nothing and is not checked.
      if (r.usable && r.topology != VK_PRIMITIVE_TOPOLOGY_POINT_LIST) {
         EXPECT_EQ(enc->pipelineDirty, 1u);
      }
      if (!r.usable) {
         EXPECT_FALSE(VKRCommandEncoder_ApplyPipelineState(enc, Cmd(), nullptr));
      }
   }
   // The made-up modules must not be left in the key when the fixture goes on to use the encoder.
   memset(enc->pipelineKey.modules, 0, sizeof enc->pipelineKey.modules);
}

// The stencil reference is dynamic state that only matters to a pipeline with the stencil test on.
// The encoder holds it back until such a pipeline is applied, keeping the dirty bit up meanwhile,
// so that a value set early is neither lost nor sent twice. Real draws follow each apply, so the
// validation layer would report dynamic state missing at a draw.
TEST_F(VkPipelineTest, StencilReferenceSetWhileTheTestIsOffArrivesWithTheFirstTest)
{
   VKRShaderVariant *vs = Variant(1, kVS);
   VKRShaderVariant *red = Variant(2, kRedPS);
   ASSERT_TRUE(vs != nullptr && red != nullptr);
   BuildRenderPass();
   PlainDrawState(vs, red);

   // One command buffer is held for the whole test, as the render pass is begun in it and the
   // draws have to be recorded inside that pass.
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
   // The bit that is still up is the only note that the value 5 has yet to be sent.
   EXPECT_TRUE(enc->dynamicDirty & VKR_DYN_STENCIL_REFERENCE);

   /* Another draw with the test still off: still waiting. */
   ASSERT_TRUE(VKRCommandEncoder_ApplyPipelineState(enc, cmd, nullptr));
   VK.CmdDraw(cmd, 3, 1, 0, 0);
   EXPECT_TRUE(counts.stencilReferences.empty());

   /* The first draw that tests stencil sends it, once. */
   uint8_t ds[20] = {};
   // Byte 3 turns the stencil test on. Bytes 12 to 15 are the front face's fail, depth-fail and
   // pass operations and its compare function, with 1 for keep. Bytes 16 to 19 are the same for
   // the back face and are copied from the front.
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
   // Four draws, two of them with the test on, and a single entry: the second testing draw found
   // nothing left to send.
   EXPECT_EQ(counts.stencilReferences, std::vector<uint32_t>{5});
   EXPECT_EQ(enc->pipelineKey.depthStencil.front.passOp, VK_STENCIL_OP_REPLACE);
   EXPECT_EQ(enc->pipelineKey.depthStencil.front.compareOp, VK_COMPARE_OP_ALWAYS);
   // The pass has to be ended before the encoder finishes, because a command buffer cannot be
   // ended inside a render pass.
   VK.CmdEndRenderPass(cmd);
   VKRCommandEncoder_Finish(enc, 0);
}

// The blend part of the key depends on the blend state, on the target's format and on whether the
// shader writes that output. Targets whose format differs from what the guest sees need their
// factors rewritten, since the alpha may be stored in red or be missing altogether.
TEST_F(VkPipelineTest, BlendPartFollowsTheTargetsAndTheShaderOutputs)
{
   // Fills an entry in the order of its fields with blending turned on: colour source, destination
   // and operation, then the same for alpha, then the write mask, where 0x8 is alpha.
   auto target = [](uint8_t src, uint8_t dst, uint8_t op, uint8_t srcA, uint8_t dstA, uint8_t opA,
                    uint8_t mask) {
      return VKRBlendAttachmentKey{1, src, dst, op, srcA, dstA, opA, mask};
   };
   const VKRBlendAttachmentKey unwritten = {0, 0, 0, 0, 0, 0, 0, 0xF};
   const VKRBlendAttachmentKey plain =
      target(VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_OP_ADD,
             VK_BLEND_FACTOR_DST_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA, VK_BLEND_OP_MAX, 0x8);
   const VKRBlendAttachmentKey dstAlpha =
      target(VK_BLEND_FACTOR_DST_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA, VK_BLEND_OP_ADD,
             VK_BLEND_FACTOR_SRC_ALPHA_SATURATE, VK_BLEND_FACTOR_DST_ALPHA, VK_BLEND_OP_ADD, 0xF);
   // noAlpha, alphaOnly and outputs hold one bit per target. An outputs value of 1 means that the
   // shader writes target 0, and 2 means that it writes only target 1, so target 0 counts as
   // unwritten. The last row sets both format masks for target 1 alone, and target 0 must stay
   // untouched by them.
   const struct {
      const char *name;
      bool withState;
      // unused
      VKRBlendAttachmentKey in;
      uint32_t noAlpha, alphaOnly, outputs;
      VKRBlendAttachmentKey out;
   } rows[] = {
      {"WithoutAStateEveryChannelIsWritten", false, plain, 0, 0, 1, unwritten},
      {"AnUnwrittenOutputWritesEveryChannelUnblended", true, plain, 0, 0, 2, unwritten},
      {"EntryCopiedAsItIs", true, plain, 0, 0, 1, plain},
      {"AlphaOnlyTargetBlendsItsAlphaInRed", true, plain, 0, 1, 1,
       {1, VK_BLEND_FACTOR_DST_COLOR, VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR, VK_BLEND_OP_MAX, 0, 0,
        0, 0xF}},
      {"AlphaOnlyTargetWithoutAlphaWritesNothing", true,
       target(1, 0, 0, 1, 0, 0, 0x7), 0, 1, 1, {1, 1, 0, 0, 0, 0, 0, 0}},
      {"TargetWithoutAlphaReadsItAsOne", true, dstAlpha, 1, 0, 1,
       target(VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD, VK_BLEND_FACTOR_ZERO,
              VK_BLEND_FACTOR_ONE, VK_BLEND_OP_ADD, 0xF)},
      {"MasksOfUnwrittenOutputsDoNothing", true, dstAlpha, 2, 2, 1, dstAlpha},
   };
   // For an alpha-only target the alpha half moves into the colour half: DST_ALPHA becomes
   // DST_COLOR, MAX moves along, and mask 0x8 becomes 0xF. If the guest's mask lacks alpha, as 0x7
   // does, nothing is written. Where the target has no alpha, destination alpha reads as one, so
   // DST_ALPHA turns into ONE and ONE_MINUS_DST_ALPHA into ZERO.
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      VKRBlendState bs = {};
      bs.logicOpEnable = 1;
      bs.logicOp = VK_LOGIC_OP_XOR;
      memcpy(&bs.targets[0], &r.in, sizeof r.in);
      VKRPipelineKey key;
      VKRPipelineKey_Reset(&key);
      VKRPipelineKey_SetBlend(&key, r.withState ? &bs : nullptr, r.noAlpha, r.alphaOnly,
                              r.outputs, 1);
      // The entries are compared byte by byte, as the key as a whole has to match in the cache.
      EXPECT_EQ(memcmp(&key.blend[0], &r.out, sizeof r.out), 0)
         << (int)key.blend[0].blendEnable << " " << (int)key.blend[0].srcColorBlendFactor << " "
         << (int)key.blend[0].dstColorBlendFactor << " " << (int)key.blend[0].colorWriteMask;
      // The logic operation comes from the blend state alone, so it must be off when there is
      // none, whatever the row's entry holds.
      EXPECT_EQ(key.logicOpEnable, r.withState ? 1u : 0u);
      EXPECT_EQ(key.logicOp, r.withState ? (uint8_t)VK_LOGIC_OP_XOR : 0u);
      EXPECT_EQ(key.colorAttachmentCount, 1u);
      for (uint32_t i = 1; i < 8; i++) {
         /* Written ones copy the state's entry, all zero here. */
         VKRBlendAttachmentKey rest = (r.outputs >> i) & 1 ? VKRBlendAttachmentKey{} : unwritten;
         EXPECT_EQ(memcmp(&key.blend[i], &rest, sizeof rest), 0) << i;
      }
   }
}

// The sample count comes from the attachments if there are any and otherwise from the forced
// count, with one as the least. The mask is cut down to the bits of that count, so that bits
// without a meaning do not split the cache: 0xFF with four samples becomes 0xF. With multisampling
// off the guest's mask is ignored, as 0x3 giving 0xF shows.
TEST_F(VkPipelineTest, MultisampleStateFollowsTheAttachments)
{
   const struct {
      const char *name;
      uint8_t samples;
      int32_t colorCount;
      uint32_t forced, mask;
      bool enable;
      uint8_t keySamples;
      uint32_t keyMask;
      bool keyEnable;
      uint16_t coverage;
   } rows[] = {
      {"SingleSampleIsAlwaysEnabled", 1, 1, 0, UINT32_MAX, false, 1, 0x1, true, 0},
      {"FourSamplesKeepTheirMaskBits", 4, 1, 0, 0xFF, true, 4, 0xF, true, 0},
      {"ForcedOneSampleDisablesMultisampling", 4, 1, 1, UINT32_MAX, true, 4, 0xF, false, 0},
      {"NoAttachmentsTakeTheForcedCount", 1, 0, 4, 0x3, false, 4, 0xF, true, 0},
      {"NoAttachmentsNoForcedCountGiveOne", 1, 0, 0, 0x3, false, 1, 0x1, true, 0},
      {"TargetIndependentFallsBackToCoverage", 1, 1, 4, 0x5, false, 1, 0x1, true, 0x5},
   };
   // Turned off so that the last row takes the fallback on any driver. One attachment sample with
   // four forced ones then stays at one sample, and the guest's mask 0x5 goes to the coverage
   // value instead of the key.
   dev->extensions.NV_framebuffer_mixed_samples = 0;
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      enc->attachmentKey.samples = r.samples;
      enc->targets.colorCount = r.colorCount;
      VKRCommandEncoder_SetMultisampleState(enc, r.enable, r.mask, r.forced);
      const VKRPipelineKey &key = enc->pipelineKey;
      EXPECT_EQ(key.rasterizationSamples, r.keySamples);
      EXPECT_EQ(key.sampleMask, r.keyMask);
      EXPECT_EQ(key.multisampleEnable, r.keyEnable ? 1u : 0u);
      // The coverage is a 16-bit value stored low byte first in bytes 8 and 9 of rtSummary.
      EXPECT_EQ(enc->rtSummary[8] | (enc->rtSummary[9] << 8), r.coverage);
   }
   // No render pass was built in this test, so the encoder goes back to having no colour targets.
   enc->targets.colorCount = 0;
   EXPECT_NE(log->Text().find("Vulkan Renderer: TIR unsupported, ForcedSampleCount=4.\n"),
             std::string::npos);
}

// Each row changes one field of a plain record and the other expected values stay put, so a byte
// read from the wrong offset shows up. Depth bias has no switch of its own here: a constant or a
// slope other than zero turns it on.
TEST_F(VkPipelineTest, RasterizerRecordFillsTheFirstKeyBytes)
{
   auto record = [](uint8_t fill, uint8_t clip, float bias, float slope, uint8_t provoking) {
      Rasterizer rs(fill, 1);
      rs.bytes[3] = provoking;
      rs.bytes[4] = clip;
      memcpy(rs.bytes + 8, &bias, 4);
      memcpy(rs.bytes + 16, &slope, 4);
      return rs;
   };
   // The last-vertex mode can enter the key only if the driver has the extension, so the expected
   // value is taken from the device and the row holds either way.
   bool provoking = dev->extensions.EXT_provoking_vertex != 0;
   const struct {
      const char *name;
      Rasterizer rs;
      bool discard;
      uint8_t polygonMode, depthBias, depthClip, provokingMode;
   } rows[] = {
      {"SolidFill", record(3, 1, 0, 0, 0), false, VK_POLYGON_MODE_FILL, 0, 1, 0},
      {"PointFill", record(1, 1, 0, 0, 0), false, VK_POLYGON_MODE_POINT, 0, 1, 0},
      {"WireFrame", record(2, 0, 0, 0, 0), false, VK_POLYGON_MODE_LINE, 0, 0, 0},
      {"UnknownFillIsSolid", record(9, 1, 0, 0, 0), false, VK_POLYGON_MODE_FILL, 0, 1, 0},
      {"ConstantBiasEnablesBias", record(3, 1, 0.5f, 0, 0), false, VK_POLYGON_MODE_FILL, 1, 1, 0},
      {"SlopeBiasEnablesBias", record(3, 1, 0, 2.0f, 0), true, VK_POLYGON_MODE_FILL, 1, 1, 0},
      {"LastVertexProvokes", record(3, 1, 0, 0, 1), false, VK_POLYGON_MODE_FILL, 0, 1,
       (uint8_t)(provoking ? 1 : 0)},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      VKRCommandEncoder_SetRasterizerState(enc, r.rs.bytes, r.discard, false);
      const VKRPipelineKey &key = enc->pipelineKey;
      EXPECT_EQ(key.rasterizerDiscard, r.discard ? 1u : 0u);
      EXPECT_EQ(key.polygonMode, r.polygonMode);
      EXPECT_EQ(key.depthBiasEnable, r.depthBias);
      EXPECT_EQ(key.depthClipEnable, r.depthClip);
      EXPECT_EQ(key.provokingVertexMode, r.provokingMode);
   }
   EXPECT_NE(log->Text().find("Vulkan Renderer: Invalid SVGA3dFillModeType 9\n"),
             std::string::npos);
}

// Same position as kVS but with a point size of 1.0, taken from the fourth component of the
// constant.
const char kPointSizeVS[] =
   "VERT\nDCL OUT[0], POSITION\nDCL OUT[1].x, PSIZE\nIMM FLT32 {0.0, 0.0, 0.5, 1.0}\n"
   "0: MOV OUT[0], IMM[0]\n1: MOV OUT[1].x, IMM[0].wwww\n2: RET\n";

// Shader selection has to pick a variant that suits the state of the draw. When points are
// rasterized, by topology or by point fill, Vulkan needs a point size from the shader. Mode 1 is
// chosen where the vertex shader writes none, and mode 2 where it writes its own and a pixel
// shader is bound. A shader with its own size and no pixel shader gets mode 0.
TEST_F(VkPipelineTest, SelectionBindsTheStagesAndPicksThePointMode)
{
   // The returned variants are ignored. These calls are only there to put the shaders into the
   // global table, since picking the variant is what the test looks at.
   Variant(1, kVS);
   Variant(2, kPointSizeVS);
   Variant(3, kRedPS);
   VKRShader *plainVS = vkrGlobals.shaders[1];
   VKRShader *sizedVS = vkrGlobals.shaders[2];
   VKRShader *ps = vkrGlobals.shaders[3];
   ASSERT_TRUE(plainVS != nullptr && sizedVS != nullptr && ps != nullptr);
   Shim3DContext *ctx = new Shim3DContext();
   Shim3D_InitState(&ctx->state, &ctx->dirty);
   const struct {
      const char *name;
      uint32_t topology, fillMode;
      bool sized, withPixel;
      uint8_t pointMode;
   } rows[] = {
      {"TrianglesRasterizeNoPoints", 1, 3, true, true, 0},
      {"PointListWithAPixelShader", 2, 3, false, true, 1},
      {"PointListWhoseVertexShaderWritesTheSize", 2, 3, true, true, 2},
      {"PointFilledTriangles", 5, 1, false, true, 1},
      {"PointsNobodyLooksAt", 2, 3, true, false, 0},
      {"PointsNobodyLooksAtStillGetASize", 2, 3, false, false, 1},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      ctx->state.topology = r.topology;
      ctx->state.rs.fillMode = (uint8_t)r.fillMode;
      VKRCommandEncoder_SelectGraphicsShaders(enc, ctx, r.sized ? sizedVS : plainVS, nullptr,
                                              nullptr, nullptr, r.withPixel ? ps : nullptr);
      EXPECT_EQ(enc->pointMode, r.pointMode);
      EXPECT_EQ(enc->gsPatchEmulation, 0u);
      VKRShaderVariant *vv = enc->stageVariants[VKR_STAGE_VERTEX];
      ASSERT_NE(vv, nullptr);
      EXPECT_EQ(vv->shader, r.sized ? sizedVS : plainVS);
      // The mode must reach the variant's key as well as the encoder, or a variant made for
      // another mode could be reused.
      EXPECT_EQ(vv->key.pointMode, r.pointMode);
      EXPECT_NE(vv->module, VK_NULL_HANDLE) << log->Text();
      EXPECT_EQ(enc->pipelineKey.modules[VKR_STAGE_VERTEX], vv->module);
      VKRShaderVariant *pv = enc->stageVariants[VKR_STAGE_FRAGMENT];
      EXPECT_EQ(pv != nullptr, r.withPixel);
      EXPECT_EQ(enc->pipelineKey.modules[VKR_STAGE_FRAGMENT],
                pv != nullptr ? pv->module : VK_NULL_HANDLE);
      // Stages that are not bound must be null both in the encoder and in the key, so that nothing
      // from an earlier selection is compiled into the pipeline.
      for (uint32_t s : {VKR_STAGE_GEOMETRY, VKR_STAGE_HULL, VKR_STAGE_DOMAIN}) {
         EXPECT_EQ(enc->stageVariants[s], nullptr);
         EXPECT_EQ(enc->pipelineKey.modules[s], VK_NULL_HANDLE);
      }
   }
   delete ctx;
}

// Shader bindings are shared between draws and dispatches, so changing from one to the other has
// to mark the bindings of all stages again. The encoder also collects dirty bits of its own and
// merges them into the guest's state before a draw or dispatch.
TEST_F(VkPipelineTest, SwitchingBetweenDrawsAndDispatchesDirtiesEveryBinding)
{
   Shim3DDirtyState dirty;
   Shim3D_ResetDirtyState(&dirty);
   enc->lastWasDraw = 1;
   VKRCommandEncoder_AddShimDirty(enc, 0x4 | 0x8);
   VKRCommandEncoder_RemoveShimDirty(enc, 0x8);
   // A draw after a draw brings no extra bits. Only 0x4 arrives, since 0x8 was taken back before
   // the merge.
   VKRCommandEncoder_MergeShimDirty(enc, true, &dirty);
   EXPECT_EQ(dirty.flags, 0x4u);
   EXPECT_EQ(dirty.stageMask, 0u);

   // The same merge as a dispatch is a switch, which adds the group 0x1EA10 and all six stage
   // bits. The state was not reset in between, so 0x4 is still there from the first merge.
   VKRCommandEncoder_MergeShimDirty(enc, false, &dirty);
   EXPECT_EQ(dirty.flags, 0x4u | 0x1EA10u);
   EXPECT_EQ(dirty.stageMask, 0x3Fu);

   Shim3D_ResetDirtyState(&dirty);
   VKRCommandEncoder_ClearShimDirty(enc);
   // This bit asks for everything to be marked. The result is compared with what
   // Shim3D_SetAllDirty gives on a fresh state, so the test does not depend on which bits that
   // covers. The request is used up by the merge.
   VKRCommandEncoder_AddShimDirty(enc, 0x40000);
   VKRCommandEncoder_MergeShimDirty(enc, true, &dirty);
   Shim3DDirtyState all;
   Shim3D_ResetDirtyState(&all);
   Shim3D_SetAllDirty(&all);
   EXPECT_EQ(dirty.flags, all.flags);
   EXPECT_EQ(enc->shimDirty & 0x40000u, 0u);
}

// The flags describe the bound target: 0x4 it has depth, 0x8 it has stencil, 0x1 its depth is read
// only. A test without its aspect is turned off, and depth writes are turned off for read-only
// depth. In the row without depth the write flag stays on, which has no effect in Vulkan while the
// depth test is off.
TEST_F(VkPipelineTest, DepthStencilRecordFollowsTheTargetAndItsReadOnlyFlags)
{
   // Puts one operation into all three slots of both faces, so that one expected value serves all
   // six. Compare function 3 becomes EQUAL in each row.
   auto record = [](uint8_t depth, uint8_t write, uint8_t func, uint8_t stencil, uint8_t op) {
      std::vector<uint8_t> r(20, 0);
      r[0] = depth;
      r[1] = write;
      r[2] = func;
      r[3] = stencil;
      r[12] = r[16] = op;
      r[13] = r[17] = op;
      r[14] = r[18] = op;
      r[15] = r[19] = 3;
      return r;
   };
   const struct {
      const char *name;
      std::vector<uint8_t> ds;
      uint32_t dsFlags;
      bool depthTest, depthWrite, stencilTest;
      VkCompareOp depthOp;
      VkStencilOp stencilOp;
   } rows[] = {
      {"DepthTestedAndWritten", record(1, 1, 2, 0, 1), 0xC, true, true, false,
       VK_COMPARE_OP_LESS, VK_STENCIL_OP_KEEP},
      {"NoDepthInTheTargetNoTest", record(1, 1, 2, 0, 1), 0x8, false, true, false,
       VK_COMPARE_OP_LESS, VK_STENCIL_OP_KEEP},
      {"ReadOnlyDepthIsNotWritten", record(1, 1, 8, 0, 1), 0xD, true, false, false,
       VK_COMPARE_OP_ALWAYS, VK_STENCIL_OP_KEEP},
      {"StencilTestedWithReplace", record(0, 0, 0, 1, 3), 0xC, false, false, true,
       VK_COMPARE_OP_ALWAYS, VK_STENCIL_OP_REPLACE},
      {"NoStencilInTheTargetNoTest", record(0, 0, 0, 1, 3), 0x4, false, false, false,
       VK_COMPARE_OP_ALWAYS, VK_STENCIL_OP_REPLACE},
      {"DecrementWrapIsTheLastOperation", record(0, 0, 0, 1, 8), 0xC, false, false, true,
       VK_COMPARE_OP_ALWAYS, VK_STENCIL_OP_DECREMENT_AND_WRAP},
      {"OperationNineKeeps", record(0, 0, 0, 1, 9), 0xC, false, false, true,
       VK_COMPARE_OP_ALWAYS, VK_STENCIL_OP_KEEP},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      VKRCommandEncoder_SetDepthStencilState(enc, r.ds.data(), r.dsFlags);
      const VkPipelineDepthStencilStateCreateInfo &k = enc->pipelineKey.depthStencil;
      // The key holds the Vulkan create structure itself, so its type tag must be right in every
      // row and not only after a reset.
      EXPECT_EQ(k.sType, VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO);
      EXPECT_EQ(k.depthTestEnable, r.depthTest ? 1u : 0u);
      EXPECT_EQ(k.depthWriteEnable, r.depthWrite ? 1u : 0u);
      EXPECT_EQ(k.stencilTestEnable, r.stencilTest ? 1u : 0u);
      EXPECT_EQ(k.depthCompareOp, r.depthOp);
      for (const VkStencilOpState *f : {&k.front, &k.back}) {
         EXPECT_EQ(f->failOp, r.stencilOp);
         EXPECT_EQ(f->depthFailOp, r.stencilOp);
         EXPECT_EQ(f->passOp, r.stencilOp);
         EXPECT_EQ(f->compareOp, VK_COMPARE_OP_EQUAL);
         // The reference is dynamic state. If its value got into the key, every new reference
         // would make another pipeline.
         EXPECT_EQ(f->reference, 0u);
      }
      EXPECT_EQ(enc->dsFlags, r.dsFlags);
   }
}

// The width has to be made valid before it is stored, as Vulkan allows only values within the
// device's range. Smooth lines are first widened by the device's addend and then clamped: 7.75 +
// 0.5 is 8.25, which ends as 8. Thin lines and NaN become 1, except on Intel with a range that
// starts at 0, where 1.1 becomes 0.
TEST_F(VkPipelineTest, LineWidthStaysInsideWhatTheDeviceDraws)
{
   VkPhysicalDeviceLimits &limits = dev->props.limits;
   // The limits are overwritten in the device so that the expected widths do not depend on the
   // driver. The steps of 0.125 and the addend of 0.5 are exact as floats, so the results can be
   // compared for equality.
   limits.lineWidthGranularity = 0.125f;
   dev->smoothLineWidthAddend = 0.5f;
   const struct {
      const char *name;
      float lo, hi;
      bool intel, smooth;
      float in, out;
   } rows[] = {
      {"WidthInsideTheRangeIsKept", 1, 8, false, false, 2.5f, 2.5f},
      {"ThinLineBecomesOne", 1, 8, false, false, 0.25f, 1},
      {"WideLineClampedToTheRange", 1, 8, false, false, 100, 8},
      {"NaNBecomesOne", 1, 8, false, false, NAN, 1},
      {"ZeroFloorIsOnlyForIntel", 0, 8, false, false, 0.5f, 1},
      {"IntelThinLineBecomesZero", 0, 8, true, false, 1.1f, 0},
      {"IntelWideLineIsKept", 0, 8, true, false, 2, 2},
      {"SmoothLineIsWidened", 1, 8, false, true, 1, 1.5f},
      {"SmoothLineWidenedAndClamped", 1, 8, false, true, 7.75f, 8},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      limits.lineWidthRange[0] = r.lo;
      limits.lineWidthRange[1] = r.hi;
      dev->isIntel = r.intel;
      // Whether lines are smooth is read from the key, so the mode has to be there before the
      // width is set.
      enc->pipelineKey.lineRasterizationMode =
         r.smooth ? VK_LINE_RASTERIZATION_MODE_RECTANGULAR_SMOOTH_EXT : 0;
      // No row ends with this width, so each first call is a change and has to raise the dirty
      // bit.
      enc->lineWidth = -1.0f;
      enc->dynamicDirty = 0;
      VKRCommandEncoder_SetLineWidth(enc, r.in);
      EXPECT_EQ(enc->lineWidth, r.out);
      EXPECT_EQ(enc->dynamicDirty, (uint32_t)VKR_DYN_LINE_WIDTH);
      enc->dynamicDirty = 0;
      // The same input must be compared after it has been adjusted. Compared as it came in, 100
      // would differ from the stored 8 and be sent each time.
      VKRCommandEncoder_SetLineWidth(enc, r.in);
      EXPECT_EQ(enc->dynamicDirty, 0u) << "the same width again";
   }
   enc->pipelineKey.lineRasterizationMode = 0;
}

// The line mode is looked up in a device table by stipple and antialiasing. It enters the key only
// if the extension is there and the mode is not the default one, so that ordinary lines do not
// split the cache. On a device with the thin-line flag, width 1 falls back to the default while
// width 3 keeps its mode.
TEST_F(VkPipelineTest, LineModeEntersTheKeyOnlyWhenItIsNotTheDefault)
{
   const int32_t kDefault = VK_LINE_RASTERIZATION_MODE_DEFAULT_EXT;
   const int32_t kRect = VK_LINE_RASTERIZATION_MODE_RECTANGULAR_EXT;
   const int32_t kBresenham = VK_LINE_RASTERIZATION_MODE_BRESENHAM_EXT;
   const struct {
      const char *name;
      bool extension, strict, thinLines;
      int32_t mode;     /* the device's table entry for the row's stipple and antialiasing */
      uint8_t stipple, antialias;
      float width;
      uint8_t keyStipple, keyMode;
      bool dirty;
      const char *warning;
   } rows[] = {
      {"DefaultModeLeavesTheKeyAlone", true, false, false, kDefault, 0, 0, 1, 0, 0, false, nullptr},
      {"BresenhamEntersTheKey", true, false, false, kBresenham, 0, 0, 1, 0, 2, true, nullptr},
      {"StippledRectangularLines", true, false, false, kRect, 1, 1, 1, 1, 1, true, nullptr},
      {"StrictDeviceKeepsTheStippleFlag", true, true, false, kDefault, 1, 0, 1, 1, 0, true,
       nullptr},
      {"ThinLinesOnAFlaggedDeviceAreDefault", true, false, true, kRect, 0, 1, 1, 0, 0, false,
       nullptr},
      {"WideLinesOnAFlaggedDeviceKeepTheirMode", true, false, true, kRect, 0, 1, 3, 0, 1, true,
       nullptr},
      {"NoExtensionNoSmoothLines", false, false, false, kRect, 0, 2, 1, 0, 0, false,
       "Vulkan Renderer: AA lines not supported without VK_EXT_line_rasterization.\n"},
      {"NoExtensionNoStipple", false, false, false, kRect, 1, 0, 1, 0, 0, false,
       "Vulkan Renderer: Stippled lines not supported without VK_EXT_line_rasterization.\n"},
   };
   dev->props.limits.lineWidthGranularity = 0.125f;
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      dev->extensions.EXT_line_rasterization = r.extension;
      dev->props.limits.strictLines = r.strict;
      // The stipple feature follows the strict flag here, so the strict row can keep its stipple
      // bit although its mode is the default.
      dev->lineFeatures.stippledRectangularLines = r.strict;
      dev->thinLineFlag = r.thinLines;
      // Only the entry that this row looks up is written. The others keep what earlier rows put
      // there.
      dev->lineModes[r.stipple][r.antialias] = r.mode;
      Rasterizer rs;
      rs.bytes[24] = r.stipple;
      rs.bytes[29] = r.antialias;
      memcpy(rs.bytes + 20, &r.width, 4);
      enc->dynamicDirty = 0;
      // The last argument says that the draw is made of lines and ends up in drawingLines.
      VKRCommandEncoder_SetRasterizerState(enc, rs.bytes, false, true);
      EXPECT_EQ(enc->drawingLines, 1u);
      EXPECT_EQ(enc->pipelineKey.lineStippleEnable, r.keyStipple);
      EXPECT_EQ(enc->pipelineKey.lineRasterizationMode, r.keyMode);
      // Both bits, 0x80 and 0x100, have to be up for a row to count as dirty. One alone gives
      // false.
      EXPECT_EQ((enc->dynamicDirty & 0x180) == 0x180, r.dirty);
      if (r.warning != nullptr) {
         EXPECT_NE(log->Text().find(r.warning), std::string::npos);
      }
   }
   Rasterizer rs;
   VKRCommandEncoder_SetRasterizerState(enc, rs.bytes, false, false);
   EXPECT_EQ(enc->drawingLines, 0u);
   EXPECT_EQ(enc->pipelineKey.lineRasterizationMode, 0u);
}

// Globals for the same reason as counts: the lambdas that replace the entries may not capture
// anything if they are to become function pointers.
uint32_t blendConstantCalls, stippleCalls;
PFN_vkCmdSetBlendConstants realSetBlendConstants;
PFN_vkCmdSetLineStippleEXT realSetLineStipple;

// Blend constants and line stipple wait like the stencil reference does: they stay dirty until a
// state that uses them is applied. Here the blend state brings the constants out, while the
// stipple stays pending, as no stippled lines are ever set.
TEST_F(VkPipelineTest, BlendConstantsReachTheBufferOnlyForAStateThatUsesThem)
{
   VKRShaderVariant *vs = Variant(1, kVS);
   VKRShaderVariant *red = Variant(2, kRedPS);
   ASSERT_TRUE(vs != nullptr && red != nullptr);
   BuildRenderPass();
   PlainDrawState(vs, red);
   blendConstantCalls = stippleCalls = 0;
   // Saved before the swaps below, which replace these same two entries. The swaps are local to
   // the test and end with it.
   realSetBlendConstants = VK.CmdSetBlendConstants;
   realSetLineStipple = VK.CmdSetLineStippleEXT;
   nvltest::VkSwap<PFN_vkCmdSetBlendConstants> swapBlend(
      VK.CmdSetBlendConstants, [](VkCommandBuffer cmd, const float c[4]) {
         blendConstantCalls++;
         realSetBlendConstants(cmd, c);
      });
   nvltest::VkSwap<PFN_vkCmdSetLineStippleEXT> swapStipple(
      VK.CmdSetLineStippleEXT, [](VkCommandBuffer cmd, uint32_t factor, uint16_t pattern) {
         stippleCalls++;
         realSetLineStipple(cmd, factor, pattern);
      });
   VkCommandBuffer cmd = Cmd();
   const float constants[4] = {0.25f, 0.5f, 0.75f, 1.0f};
   VKRCommandEncoder_SetBlendConstants(enc, constants);
   VKRCommandEncoder_SetLineStipple(enc, 2, 0xF0F0);
   ASSERT_TRUE(VKRCommandEncoder_ApplyPipelineState(enc, cmd, nullptr)) << log->Text();
   EXPECT_EQ(blendConstantCalls, 0u);
   EXPECT_EQ(stippleCalls, 0u);
   // Both bits have to survive an apply that had no use for them, or the values would be missing
   // later.
   EXPECT_EQ(enc->dynamicDirty & (VKR_DYN_BLEND_CONSTANTS | VKR_DYN_LINE_STIPPLE),
             (uint32_t)(VKR_DYN_BLEND_CONSTANTS | VKR_DYN_LINE_STIPPLE));

   VKRBlendState bs = {};
   bs.usesBlendConstants = 1;
   bs.targets[0] = {1, VK_BLEND_FACTOR_CONSTANT_COLOR, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD,
                    VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD, 0xF};
   VKRCommandEncoder_SetBlendState(enc, &bs);
   // The mask holds the constants' own dirty bit when the blend state uses them, so it can be
   // combined directly with the dirty bits to decide whether to send.
   EXPECT_EQ(enc->blendConstantsMask, (uint8_t)VKR_DYN_BLEND_CONSTANTS);
   ASSERT_TRUE(VKRCommandEncoder_ApplyPipelineState(enc, cmd, nullptr)) << log->Text();
   ASSERT_TRUE(VKRCommandEncoder_ApplyPipelineState(enc, cmd, nullptr));
   // Two applies but one send, because the first of them cleared the bit.
   EXPECT_EQ(blendConstantCalls, 1u);
   EXPECT_EQ(enc->pipelineKey.blend[0].srcColorBlendFactor, VK_BLEND_FACTOR_CONSTANT_COLOR);
   EXPECT_EQ(enc->dynamicDirty & VKR_DYN_BLEND_CONSTANTS, 0u);
   EXPECT_EQ(stippleCalls, 0u);
   VKRCommandEncoder_SetBlendState(enc, nullptr);
   ASSERT_TRUE(VKRCommandEncoder_ApplyPipelineState(enc, cmd, nullptr));
   VKRCommandEncoder_Finish(enc, 0);
}

const char kGenericVS[] = "VERT\nDCL OUT[0], POSITION\nDCL OUT[1], GENERIC[0]\n"
                          "IMM FLT32 {0.0, 0.0, 0.5, 1.0}\n"
                          "0: MOV OUT[0], IMM[0]\n1: MOV OUT[1], IMM[0]\n2: RET\n";
// Reads the position of control point 4, the last of five, and the generic value of control point
// 0, so it uses both ends of the patch and a second attribute. The generic output of kGenericVS
// feeds that second input.
const char kPatchGS[] = "GEOM\nPROPERTY GS_INPUT_PRIMITIVE PATCH_5\n"
                        "PROPERTY GS_OUTPUT_PRIMITIVE POINTS, STREAM_0\n"
                        "PROPERTY GS_MAX_OUTPUT_VERTICES 1\n"
                        "DCL IN[][5][0], POSITION\nDCL IN[][5][1], GENERIC[0]\nDCL OUT[0], POSITION\n"
                        "0: ADD OUT[0], IN[4][0], IN[0][1]\n1: EMIT_STREAM STREAM[0]\n2: RET\n";

// Vulkan gives a geometry shader no primitive with five points. The encoder gets round this by
// putting its own pass-through hull and domain shaders in between, so that the draw becomes a
// patch list, and by using one extra slot that the vertex and geometry variants share. Without a
// free slot there is no such path and the draw is skipped.
TEST_F(VkPipelineTest, PatchesForAGeometryShaderGoThroughPassThroughTessellation)
{
   for (uint32_t id : {1u, 2u, 3u}) {
      const char *text = id == 1 ? kGenericVS : id == 2 ? kPatchGS : kRedPS;
      uint32_t *words = UrgoText_ToProgram(text, nullptr);
      ASSERT_NE(words, nullptr) << id;
      // The shaders are defined through the backend's table, with the shader type taken from the
      // low four bits of the program's second word. The test still owns the words and frees them
      // straight after.
      vkrBackendOps.DefineShaderURGO(words[1] & 0xF, id, words, nullptr);
      UrgoProgram_Free(words);
      ASSERT_NE(vkrGlobals.shaders[id], nullptr);
   }
   VKRShader *vs = vkrGlobals.shaders[1], *gs = vkrGlobals.shaders[2], *ps = vkrGlobals.shaders[3];
   Shim3DContext *ctx = new Shim3DContext();
   Shim3D_InitState(&ctx->state, &ctx->dirty);
   ctx->state.topology = 15;   /* five control points */
   const struct {
      const char *name;
      uint8_t uavSlotCount;
      bool emulated;
   } rows[] = {
      {"FreeSlotEmulates", 2, true},
      {"NoSlotLeftNoEmulation", 64, false},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      // The emulation takes the first slot after those in use: with 2 in use it gets number 2,
      // which is the value the variants' keys must carry. With 64 in use none is left.
      enc->uavSlotCount = r.uavSlotCount;
      VKRCommandEncoder_SelectGraphicsShaders(enc, ctx, vs, nullptr, nullptr, gs, ps);
      // The topology has to be set after the selection, because it depends on whether the
      // selection put a domain shader into the key.
      VKRCommandEncoder_SetTopology(enc, ctx->state.topology, false);
      EXPECT_EQ(enc->gsPatchEmulation, r.emulated ? 1u : 0u);
      VKRShaderVariant *hull = enc->stageVariants[VKR_STAGE_HULL];
      VKRShaderVariant *domain = enc->stageVariants[VKR_STAGE_DOMAIN];
      VKRShaderVariant *geometry = enc->stageVariants[VKR_STAGE_GEOMETRY];
      ASSERT_NE(geometry, nullptr);
      EXPECT_NE(geometry->module, VK_NULL_HANDLE) << log->Text();
      if (r.emulated) {
         ASSERT_TRUE(hull != nullptr && domain != nullptr);
         EXPECT_EQ(hull->shader, enc->passHullShader);
         EXPECT_EQ(domain->shader, enc->passDomainShader);
         EXPECT_NE(hull->module, VK_NULL_HANDLE) << log->Text();
         EXPECT_NE(domain->module, VK_NULL_HANDLE) << log->Text();
         EXPECT_EQ(geometry->key.patchSlot, r.uavSlotCount);
         // The vertex and geometry variants must agree on the slot, or one would not find what the
         // other left there.
         EXPECT_EQ(enc->stageVariants[VKR_STAGE_VERTEX]->key.patchSlot, r.uavSlotCount);
         EXPECT_EQ(enc->pipelineKey.topology, (uint8_t)VK_PRIMITIVE_TOPOLOGY_PATCH_LIST);
         EXPECT_EQ(enc->pipelineKey.patchControlPoints, 5u);
         EXPECT_EQ(enc->topologyUnusable, 0u);
      } else {
         EXPECT_EQ(hull, nullptr);
         EXPECT_EQ(domain, nullptr);
         EXPECT_EQ(geometry->key.patchSlot, (uint8_t)VKR_NO_PATCH_SLOT);
         /* No topology for five points into a geometry shader: not drawn. */
         EXPECT_EQ(enc->topologyUnusable, 1u);
         EXPECT_NE(log->Text().find(
                      "Vulkan Renderer: No slot left for GS patch primitive emulation.\b"),
                   std::string::npos);
      }
   }
   // The slot count was set by hand, so it is put back before the fixture uses the encoder again.
   enc->uavSlotCount = 0;
   delete ctx;
}

}  // namespace
