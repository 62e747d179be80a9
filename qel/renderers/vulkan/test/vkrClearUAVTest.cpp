/*
 * UA view clears of the Vulkan renderer on lavapipe: the compute uint
 * fill on its own, then the backend's clear slots on buffer and image
 * views, read back through the renderer's own mapping. The validation
 * layer watches every test.
 */
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "renderOps.h"
#include "shimInt.h"
#include "svga3dSurface.h"
#include "testSupport.h"
#include "vkrClearUAV.h"
#include "vkrDescriptors.h"
#include "vkrLavapipe.h"
#include "vkrMetaFill.h"
#include "vkrRenderOps.h"
#include "vkrRenderOpsFixture.h"
#include "vkrStage.h"
#include "vkrSurface.h"
#include "vkrUtil.h"
#include "vkrView.h"

namespace {

using nvltest::VkLavapipeTest;
using nvltest::VkSwap;

TEST(VkMetaFillProgram, IsValidSpirvForVulkan11)
{
   if (!nvltest::HaveProgram("spirv-val")) {
      GTEST_SKIP() << "spirv-val is not installed";
   }
   uint32_t count = 0;
   const uint32_t *words = VKRMetaFill_ProgramWords(&count);
   nvltest::TempDir tmp;
   nvltest::WriteFile(tmp.Join("fill.spv"),
                      std::string(reinterpret_cast<const char *>(words), count * 4));
   std::string out;
   EXPECT_EQ(nvltest::RunShell("spirv-val --target-env vulkan1.1 '" + tmp.Join("fill.spv") +
                                  "' 2>&1", &out), 0) << out;
}

struct FillCase {
   const char *name;
   VkFormat format;
   uint32_t texelBytes;
   uint32_t first, count;
   uint32_t value[4];
   uint32_t groups;
};

const FillCase kFills[] = {
   {"SixtyFiveTexelsTakeTwoGroups", VK_FORMAT_R32_UINT, 4, 3, 65, {0x12345678, 0, 0, 0}, 2},
   {"SixtyFourTexelsTakeOneGroup", VK_FORMAT_R32_UINT, 4, 0, 64, {7, 0, 0, 0}, 1},
   {"ByteTexelsTakeTheLowByte", VK_FORMAT_R8_UINT, 1, 2, 7, {1, 0, 0, 0}, 1},
   {"HalfTexelsTakeTheLowHalf", VK_FORMAT_R16_UINT, 2, 1, 3, {0xBEEF, 0, 0, 0}, 1},
   {"PairTexelsTakeTwoWords", VK_FORMAT_R32G32_UINT, 8, 1, 2, {5, 6, 0, 0}, 1},
   {"QuadTexelsTakeFourWords", VK_FORMAT_R32G32B32A32_UINT, 16, 2, 1, {5, 6, 7, 8}, 1},
   {"NoTexelsNoGroups", VK_FORMAT_R32_UINT, 4, 0, 0, {9, 0, 0, 0}, 0},
};

uint32_t gGroupsX = UINT32_MAX;
PFN_vkCmdDispatch gRealDispatch;

void VKAPI_PTR
CountDispatch(VkCommandBuffer cmd, uint32_t x, uint32_t y, uint32_t z)
{
   gGroupsX = x;
   gRealDispatch(cmd, x, y, z);
}

class VkMetaFillTest : public VkLavapipeTest,
                       public ::testing::WithParamInterface<FillCase> {};

TEST_P(VkMetaFillTest, WritesTheRunAndNothingElse)
{
   const FillCase &c = GetParam();
   const uint32_t bufferBytes = 1024;
   VkDevice d = dev->device;
   uint32_t flags = VKR_MEM_HOST_COHERENT;
   VkDeviceMemory mem;
   VkBuffer buffer;
   uint64_t size;
   ASSERT_EQ(VKRStage_CreateBuffer(dev, bufferBytes, VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT,
                                   &flags, &mem, &buffer, &size), VK_SUCCESS);
   uint8_t *bytes;
   ASSERT_EQ(VK.MapMemory(d, mem, 0, VK_WHOLE_SIZE, 0, reinterpret_cast<void **>(&bytes)),
             VK_SUCCESS);
   memset(bytes, 0xEE, bufferBytes);

   VkBufferViewCreateInfo vi = {};
   vi.sType = VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO;
   vi.buffer = buffer;
   vi.format = c.format;
   vi.offset = 0;
   vi.range = bufferBytes;
   VkBufferView texels;
   ASSERT_EQ(VK.CreateBufferView(d, &vi, VK.allocator, &texels), VK_SUCCESS);

   VKRDescriptorCounts counts = {};
   counts.stage = URGO_STAGE_COMP;
   counts.mode = VKR_DESCRIPTOR_MODE_SEPARATE;
   counts.storageTexelBuffers = 1;
   VKRDescriptorLayout *layout = VKRDescriptorLayout_Get(
      enc->descriptorLayouts, dev, VKRDescriptorSetLayoutKey_Make(&counts));
   ASSERT_NE(layout, nullptr);
   VkDescriptorSetAllocateInfo ai = {};
   ai.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
   ai.descriptorPool = dev->descriptorPool;
   ai.descriptorSetCount = 1;
   ai.pSetLayouts = &layout->layout;
   VkDescriptorSet set;
   ASSERT_EQ(VK.AllocateDescriptorSets(d, &ai, &set), VK_SUCCESS);

   VKRMetaFill fill = {};
   VKRMetaFillParams params;
   memcpy(params.value, c.value, sizeof params.value);
   params.first = c.first;
   params.count = c.count;
   gGroupsX = UINT32_MAX;
   {
      gRealDispatch = VK.CmdDispatch;
      VkSwap<PFN_vkCmdDispatch> swap(VK.CmdDispatch, CountDispatch);
      VkCommandBuffer cmd = VKRCommandEncoder_GetCommandBuffer(enc)->cmdBuffer;
      ASSERT_EQ(VKRMetaFill_Dispatch(dev, &fill, cmd, &params, layout->layout, set, texels),
                VK_SUCCESS);
      VKRUtil_MemoryBarrier(cmd, VK_ACCESS_SHADER_WRITE_BIT, VK_ACCESS_HOST_READ_BIT);
      VKRCommandEncoder_Finish(enc, 0);
   }
   EXPECT_EQ(gGroupsX, c.groups);

   std::vector<uint8_t> want(bufferBytes, 0xEE);
   for (uint32_t t = c.first; t < c.first + c.count; t++) {
      uint32_t words[4];
      memcpy(words, c.value, sizeof words);
      for (uint32_t b = 0; b < c.texelBytes; b++) {
         uint32_t word = words[b / 4];
         want[t * c.texelBytes + b] =
            c.texelBytes < 4 ? (uint8_t)(word >> (8 * b)) : (uint8_t)(word >> (8 * (b % 4)));
      }
   }
   EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + bufferBytes), want);

   VKRMetaFill_Destroy(dev, &fill);
   EXPECT_EQ(fill.pipeline, VK_NULL_HANDLE);
   VK.DestroyBufferView(d, texels, VK.allocator);
   VK.UnmapMemory(d, mem);
   VKRStage_DestroyBuffer(dev, buffer, mem, size);
}

INSTANTIATE_TEST_SUITE_P(Fills, VkMetaFillTest, ::testing::ValuesIn(kFills),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
