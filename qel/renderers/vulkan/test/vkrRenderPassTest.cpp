/*
 * The render-pass cache on lavapipe: passes built from keys of every
 * shape are valid and usable, lookups hit by key alone, and an evicted
 * pass outlives the command buffer that still names it. The validation
 * layer watches every test.
 */
#include <gtest/gtest.h>

#include <string>

#include "vkrLavapipe.h"
#include "vkrRenderPass.h"

namespace {

using nvltest::VkLavapipeTest;

constexpr uint8_t kRgba = VK_FORMAT_R8G8B8A8_UNORM;     /* 37 */
constexpr uint8_t kD32 = VK_FORMAT_D32_SFLOAT;          /* 126 */
constexpr uint8_t kD32S8 = VK_FORMAT_D32_SFLOAT_S8_UINT & 0xFF;

struct PassCase {
   const char *name;
   VKRRenderPassKey key;
   uint32_t colorCount;
   bool needsStoreNone;
};

const PassCase kPasses[] = {
   {"SlotsZeroAndTwoOfThree", {{kRgba, 0, kRgba}, 0, 1, 0, 0, 0}, 3, false},
   {"DepthOnly", {{}, kD32, 1, 0, 0, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL}, 0, false},
   {"NoAttachments", {{}, 0, 1, 0, 0, 0}, 0, false},
   {"GeneralColourWithMultisampledDepth",
    {{kRgba, kRgba}, kD32S8, 4, 0, 0x2, VK_IMAGE_LAYOUT_GENERAL}, 2, false},
   {"NeitherDepthNorStencilStored",
    {{kRgba}, kD32S8, 1, 3, 0, VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL}, 1, true},
};

class VkRenderPassTest : public VkLavapipeTest,
                         public ::testing::WithParamInterface<PassCase> {};

TEST_P(VkRenderPassTest, BuildsValidPassAndHitsOnTheSameKey)
{
   const PassCase &c = GetParam();
   if (c.needsStoreNone && !dev->extensions.EXT_load_store_op_none) {
      GTEST_SKIP() << "no store-op none on this device";
   }
   bool hit = true;
   VkRenderPass pass =
      VKRRenderPassCache_Get(dev, enc->renderPassCache, &c.key, c.colorCount, &hit);
   EXPECT_FALSE(hit);
   EXPECT_NE(pass, VK_NULL_HANDLE) << log->Text();
   /* The colour count is not part of the key: the first pass answers. */
   EXPECT_EQ(VKRRenderPassCache_Get(dev, enc->renderPassCache, &c.key, c.colorCount + 1, &hit),
             pass);
   EXPECT_TRUE(hit);
}

INSTANTIATE_TEST_SUITE_P(Keys, VkRenderPassTest, ::testing::ValuesIn(kPasses),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(RenderPassKeyFormat, ByteThirtyTwoStandsForA4R4G4B4)
{
   EXPECT_EQ(VKRRenderPass_KeyFormat(32), VK_FORMAT_A4R4G4B4_UNORM_PACK16_EXT);
   EXPECT_EQ(VKRRenderPass_KeyFormat(kRgba), VK_FORMAT_R8G8B8A8_UNORM);
   EXPECT_EQ((uint32_t)VK_FORMAT_A4R4G4B4_UNORM_PACK16_EXT % 256, 32u);
}

using VkRenderPassCacheTest = VkLavapipeTest;

TEST_F(VkRenderPassCacheTest, EvictedPassOutlivesThePendingCommandBuffer)
{
   /* A pass begun in a recorded buffer over a framebuffer without attachments. */
   VKRRenderPassKey first = {};
   first.samples = 1;
   bool hit;
   VkRenderPass pass = VKRRenderPassCache_Get(dev, enc->renderPassCache, &first, 0, &hit);
   ASSERT_NE(pass, VK_NULL_HANDLE);
   VkFramebufferCreateInfo fbInfo = {};
   fbInfo.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
   fbInfo.renderPass = pass;
   fbInfo.width = fbInfo.height = 8;
   fbInfo.layers = 1;
   VkFramebuffer fb;
   ASSERT_EQ(VK.CreateFramebuffer(dev->device, &fbInfo, VK.allocator, &fb), VK_SUCCESS);
   VKRCommandBuffer *buf = VKRCommandEncoder_GetCommandBuffer(enc);
   VkRenderPassBeginInfo begin = {};
   begin.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
   begin.renderPass = pass;
   begin.framebuffer = fb;
   begin.renderArea.extent = {8, 8};
   VK.CmdBeginRenderPass(buf->cmdBuffer, &begin, VK_SUBPASS_CONTENTS_INLINE);
   VK.CmdEndRenderPass(buf->cmdBuffer);
   VKRCommandEncoder_Submit(enc, 0, VK_NULL_HANDLE, VK_NULL_HANDLE);

   /* 64 other keys push the first one out while its buffer may still run. */
   for (uint32_t i = 1; i <= VKR_RENDER_PASS_CACHE_CAPACITY; i++) {
      VKRRenderPassKey k = {};
      for (uint8_t &f : k.colorFormats) {
         f = kRgba;
      }
      k.samples = 1;
      k.generalLayout = (uint8_t)(i - 1);   /* 64 distinct layout choices */
      k.depthFormat = kD32;
      k.depthLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
      ASSERT_NE(VKRRenderPassCache_Get(dev, enc->renderPassCache, &k, 8, &hit), VK_NULL_HANDLE);
   }
   VKRCommandEncoder_Finish(enc, 0);
   VK.DestroyFramebuffer(dev->device, fb, VK.allocator);
   /* The first key was evicted: it is built again. */
   VKRRenderPassCache_Get(dev, enc->renderPassCache, &first, 0, &hit);
   EXPECT_FALSE(hit);
}

}  // namespace
