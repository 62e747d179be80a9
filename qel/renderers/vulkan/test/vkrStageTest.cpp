/*
 * Device memory: the memory-type choice on synthetic type lists, buffers
 * and images with their statistics and failure messages on lavapipe, and
 * the staging ring's placement, wrap, retire and overflow rules.
 */
#include <gtest/gtest.h>

#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "vkrLavapipe.h"
#include "vkrStage.h"

namespace {

using nvltest::VkSwap;

/* The allocations asked for, answered with the scripted results in turn. */
std::vector<VkMemoryAllocateInfo> allocCalls;
std::vector<VkResult> allocResults;

VkResult VKAPI_PTR
ScriptedAllocate(VkDevice, const VkMemoryAllocateInfo *info, const VkAllocationCallbacks *,
                 VkDeviceMemory *out)
{
   allocCalls.push_back(*info);
   VkResult r = allocResults.empty() ? VK_SUCCESS : allocResults.front();
   if (!allocResults.empty()) {
      allocResults.erase(allocResults.begin());
   }
   *out = r == VK_SUCCESS ? (VkDeviceMemory)(uintptr_t)0x1000 : VK_NULL_HANDLE;
   return r;
}

struct MemoryTypeCase {
   const char *name;
   std::vector<uint32_t> types;       /* property flags by index */
   uint32_t allowed;
   uint32_t wanted;
   std::vector<VkResult> results;     /* of the allocation calls in turn */
   VkResult expect;
   std::vector<uint32_t> triedTypes;  /* memory type index of each allocation call */
   uint32_t flagsAfter;
};

class VkMemoryType : public ::testing::TestWithParam<MemoryTypeCase> {
protected:
   static void SetUpTestSuite() { nvltest::StartVkTestBase(); }
};

TEST_P(VkMemoryType, ChoosesByFlagsThenTogglesDeviceLocal)
{
   const MemoryTypeCase &c = GetParam();
   VKRDevice dev = {};
   dev.memProps.memoryTypeCount = (uint32_t)c.types.size();
   for (size_t i = 0; i < c.types.size(); i++) {
      dev.memProps.memoryTypes[i].propertyFlags = c.types[i];
   }
   allocCalls.clear();
   allocResults = c.results;
   VkSwap<PFN_vkAllocateMemory> swap(VK.AllocateMemory, ScriptedAllocate);

   uint32_t flags = c.wanted;
   uint32_t bits = c.allowed;
   VkDeviceMemory mem = (VkDeviceMemory)(uintptr_t)0xdead;
   VkResult r = VKRStage_AllocateMemory(&dev, 4096, &bits, nullptr, 0, &flags, &mem);
   EXPECT_EQ(r, c.expect);
   std::vector<uint32_t> tried;
   for (const VkMemoryAllocateInfo &a : allocCalls) {
      tried.push_back(a.memoryTypeIndex);
      EXPECT_EQ(a.allocationSize, 4096u);
   }
   EXPECT_EQ(tried, c.triedTypes);
   EXPECT_EQ(flags, c.flagsAfter);
   EXPECT_EQ(mem == VK_NULL_HANDLE, r != VK_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(
   Synthetic, VkMemoryType,
   ::testing::Values(
      MemoryTypeCase{ "ExactMatchBeatsLowerSuperset", { 0xF, 0xA }, 0x3, 0xA, {}, VK_SUCCESS,
                      { 1 }, 0xA },
      MemoryTypeCase{ "UncachedSupersetForUncachedWant", { 0x1, 0xE, 0x7 }, 0x7, 0x6, {},
                      VK_SUCCESS, { 2 }, 0x7 },
      MemoryTypeCase{ "CachedSupersetWhenNoneAgrees", { 0xE }, 0x1, 0x6, {}, VK_SUCCESS, { 0 },
                      0xE },
      MemoryTypeCase{ "NoTypeInEitherPass", { 0x1, 0x6 }, 0x3, 0xA, {},
                      VK_ERROR_FEATURE_NOT_PRESENT, {}, 0xA },
      MemoryTypeCase{ "DisallowedTypeIsSkipped", { 0x1, 0x1 }, 0x2, 0x1, {}, VK_SUCCESS, { 1 },
                      0x1 },
      MemoryTypeCase{ "SecondPassDropsDeviceLocal", { 0x1, 0x6 }, 0x3, 0x7, {}, VK_SUCCESS,
                      { 1 }, 0x6 },
      MemoryTypeCase{ "OnlyAllocationFailsWithItsError", { 0x1, 0x6 }, 0x3, 0x7,
                      { VK_ERROR_OUT_OF_DEVICE_MEMORY }, VK_ERROR_OUT_OF_DEVICE_MEMORY, { 1 },
                      0x7 },
      MemoryTypeCase{ "SecondPassAfterAFailure", { 0x7, 0x6 }, 0x3, 0x7,
                      { VK_ERROR_OUT_OF_DEVICE_MEMORY }, VK_SUCCESS, { 0, 1 }, 0x6 },
      MemoryTypeCase{ "LastErrorAfterTwoFailures", { 0x7, 0x6 }, 0x3, 0x7,
                      { VK_ERROR_OUT_OF_DEVICE_MEMORY, VK_ERROR_OUT_OF_HOST_MEMORY },
                      VK_ERROR_OUT_OF_HOST_MEMORY, { 0, 1 }, 0x7 }),
   [](const ::testing::TestParamInfo<MemoryTypeCase> &info) { return info.param.name; });

class VkStageTest : public nvltest::VkLavapipeTest {};

/* The real requirements, but with a size that is not a multiple of the atom. */
PFN_vkGetBufferMemoryRequirements2 realBufferReqs;
VkDeviceSize lastAllocSize;
PFN_vkAllocateMemory realAllocate;

void VKAPI_PTR
HundredByteReqs(VkDevice d, const VkBufferMemoryRequirementsInfo2 *info,
                VkMemoryRequirements2 *req)
{
   realBufferReqs(d, info, req);
   req->memoryRequirements.size = 100;
}

VkResult VKAPI_PTR
RecordAllocSize(VkDevice d, const VkMemoryAllocateInfo *info, const VkAllocationCallbacks *a,
                VkDeviceMemory *out)
{
   lastAllocSize = info->allocationSize;
   return realAllocate(d, info, a, out);
}

TEST_F(VkStageTest, NonCoherentBuffersRoundToTheAtom)
{
   const uint64_t atom = dev->props.limits.nonCoherentAtomSize;
   ASSERT_GT(atom, 1u);
   struct {
      uint32_t wanted;
      uint64_t allocated;
   } rows[] = {
      { VKR_MEM_HOST_CACHED, (100 + atom - 1) / atom * atom },
      { VKR_MEM_HOST_COHERENT, 100 },
      { VKR_MEM_DEVICE_LOCAL, 100 },
   };
   realBufferReqs = VK.GetBufferMemoryRequirements2;
   realAllocate = VK.AllocateMemory;
   VkSwap<PFN_vkGetBufferMemoryRequirements2> s1(VK.GetBufferMemoryRequirements2, HundredByteReqs);
   VkSwap<PFN_vkAllocateMemory> s2(VK.AllocateMemory, RecordAllocSize);
   for (const auto &row : rows) {
      uint64_t bytesBefore = dev->gpuBytesInUse;
      uint32_t countBefore = dev->gpuAllocationsInUse;
      uint32_t flags = row.wanted;
      VkDeviceMemory mem;
      VkBuffer buf;
      uint64_t size = 0;
      ASSERT_EQ(VKRStage_CreateBuffer(dev, 100, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, &flags, &mem,
                                      &buf, &size), VK_SUCCESS);
      EXPECT_EQ(lastAllocSize, row.allocated) << row.wanted;
      EXPECT_EQ(size, row.allocated);
      EXPECT_EQ(flags & row.wanted, row.wanted) << "the actual flags contain the wanted ones";
      EXPECT_EQ(dev->gpuBytesInUse, bytesBefore + row.allocated);
      EXPECT_EQ(dev->gpuAllocationsInUse, countBefore + 1);
      VKRStage_DestroyBuffer(dev, buf, mem, size);
      EXPECT_EQ(dev->gpuBytesInUse, bytesBefore);
      EXPECT_EQ(dev->gpuAllocationsInUse, countBefore);
   }
}

TEST_F(VkStageTest, ImagesOwnTheirMemoryAndCountIt)
{
   uint64_t bytesBefore = dev->gpuBytesInUse;
   uint64_t peakBefore = dev->gpuBytesPeak;
   uint32_t flags = VKR_MEM_DEVICE_LOCAL;
   VkDeviceMemory mem = VK_NULL_HANDLE;
   VkImage image;
   uint64_t size = 0;
   ASSERT_EQ(VKRStage_CreateImage(dev, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_TYPE_2D, 0, { 64, 32, 1 },
                                  1, 1, VK_IMAGE_TILING_OPTIMAL,
                                  VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                                  VK_SAMPLE_COUNT_1_BIT, nullptr, nullptr, &flags, &mem, 0, &image,
                                  &size), VK_SUCCESS) << log->Text();
   EXPECT_NE(image, VK_NULL_HANDLE);
   EXPECT_NE(mem, VK_NULL_HANDLE);
   EXPECT_GE(size, 64u * 32u * 4u);
   EXPECT_TRUE(flags & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
   EXPECT_EQ(dev->gpuBytesInUse, bytesBefore + size);
   EXPECT_EQ(dev->gpuBytesPeak, std::max(peakBefore, bytesBefore + size));
   VKRStage_DestroyImage(dev, image, mem, size);
   EXPECT_EQ(dev->gpuBytesInUse, bytesBefore);
   EXPECT_FALSE(log->Has("not supported for given use"));
}

VkResult VKAPI_PTR
OutOfDeviceMemory(VkDevice, const VkMemoryAllocateInfo *, const VkAllocationCallbacks *,
                  VkDeviceMemory *out)
{
   *out = VK_NULL_HANDLE;
   return VK_ERROR_OUT_OF_DEVICE_MEMORY;
}

TEST_F(VkStageTest, FailedAllocationsLogAndLeaveNullHandles)
{
   uint64_t bytesBefore = dev->gpuBytesInUse;
   VkSwap<PFN_vkAllocateMemory> swap(VK.AllocateMemory, OutOfDeviceMemory);

   uint32_t flags = VKR_MEM_DEVICE_LOCAL;
   VkDeviceMemory mem;
   VkBuffer buf;
   uint64_t size = 7;
   EXPECT_EQ(VKRStage_CreateBuffer(dev, 100, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, &flags, &mem, &buf,
                                   &size), VK_ERROR_OUT_OF_DEVICE_MEMORY);
   EXPECT_EQ(buf, VK_NULL_HANDLE);
   EXPECT_EQ(mem, VK_NULL_HANDLE);
   EXPECT_EQ(size, 0u);
   EXPECT_TRUE(log->Has("Vulkan Renderer: VkResult=VK_ERROR_OUT_OF_DEVICE_MEMORY: Failed to "
                        "allocate buffer memory (100 bytes)\npreferredDeviceLocal=1.\n"))
      << log->Text();

   VkImage image;
   mem = VK_NULL_HANDLE;
   EXPECT_EQ(VKRStage_CreateImage(dev, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_TYPE_2D, 0, { 16, 8, 1 },
                                  2, 1, VK_IMAGE_TILING_OPTIMAL, VK_IMAGE_USAGE_SAMPLED_BIT,
                                  VK_SAMPLE_COUNT_1_BIT, nullptr, nullptr, &flags, &mem, 0, &image,
                                  &size), VK_ERROR_OUT_OF_DEVICE_MEMORY);
   EXPECT_EQ(image, VK_NULL_HANDLE);
   EXPECT_EQ(mem, VK_NULL_HANDLE);
   EXPECT_TRUE(log->Has("Vulkan Renderer: VkResult=VK_ERROR_OUT_OF_DEVICE_MEMORY: Failed to "
                        "allocate image memory (16 x 8 x 1 numMips=2 numSamples=1 "
                        "format=VK_FORMAT_R8G8B8A8_UNORM) preferredDeviceLocal=1.\n"))
      << log->Text();
   EXPECT_EQ(dev->gpuBytesInUse, bytesBefore);
}

TEST_F(VkStageTest, ExportedImageMemoryGivesItsDescriptor)
{
   if (!dev->extensions.KHR_external_memory_fd || VK.GetMemoryFdKHR == nullptr) {
      GTEST_SKIP() << "the driver exports no memory";
   }
   int fd = -1;
   uint32_t flags = VKR_MEM_DEVICE_LOCAL;
   VkDeviceMemory mem = VK_NULL_HANDLE;
   VkImage image;
   uint64_t size = 0;
   ASSERT_EQ(VKRStage_CreateImage(dev, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_TYPE_2D, 0, { 32, 32, 1 },
                                  1, 1, VK_IMAGE_TILING_OPTIMAL, VK_IMAGE_USAGE_SAMPLED_BIT,
                                  VK_SAMPLE_COUNT_1_BIT, &fd, nullptr, &flags, &mem, 0, &image,
                                  &size), VK_SUCCESS) << log->Text();
   EXPECT_GT(fd, 0) << "the new descriptor replaces the caller's -1";
   EXPECT_FALSE(log->Has("GetMemoryFdKHR")) << log->Text();
   if (fd > 0) {
      close(fd);
   }
   VKRStage_DestroyImage(dev, image, mem, size);
}

constexpr uint32_t MiB = 1024 * 1024;

TEST_F(VkStageTest, RingPlacesWrapsAndRetires)
{
   VKRStagingRing &ring = enc->staging;
   ASSERT_NE(ring.mapped, nullptr);
   EXPECT_EQ(ring.size, 32 * MiB);
   EXPECT_GE(ring.alignShift, 6);
   EXPECT_LE(ring.alignShift, 8);
   const uint32_t ringAlign = 1u << ring.alignShift;

   VKRStageAlloc a;
   /* An alignment of 12 becomes 12 shifted up to the ring's power of two. */
   ASSERT_TRUE(VKRStagingRing_Alloc(&ring, 12, 1, true, &a));
   EXPECT_EQ(a.offset, 0u);
   ASSERT_TRUE(VKRStagingRing_Alloc(&ring, 12, 16 * MiB, true, &a));
   EXPECT_EQ(a.offset % ringAlign, 0u);
   EXPECT_EQ(a.offset % 12, 0u);
   EXPECT_EQ(a.offset, 3 * ringAlign);
   EXPECT_EQ(a.fromRing, 1);
   EXPECT_EQ(a.buffer, ring.buffer);
   EXPECT_EQ(a.ptr, ring.mapped + a.offset);
   EXPECT_EQ(a.memFlags, ring.memFlags);
   uint32_t firstEnd = a.offset + a.size;

   ASSERT_TRUE(VKRStagingRing_Alloc(&ring, 16, 12 * MiB, true, &a));
   uint32_t head = a.offset + a.size;
   EXPECT_EQ(ring.head, head);
   EXPECT_EQ(ring.consumed, head);

   /* Nothing fits behind the head while the tail is the end. */
   EXPECT_FALSE(VKRStagingRing_Alloc(&ring, 16, 8 * MiB, true, &a));

   /* The first buffer retires: free space wraps to [0, its end). */
   VKRStagingRing_Retire(&ring, firstEnd, 1);
   EXPECT_EQ(ring.tail, firstEnd);
   uint32_t consumed = ring.consumed;
   ASSERT_TRUE(VKRStagingRing_Alloc(&ring, 16, 8 * MiB, true, &a));
   EXPECT_EQ(a.offset, 0u) << "placed at the start, below the tail";
   EXPECT_EQ(ring.consumed, consumed + (32 * MiB - head) + 8 * MiB);

   /* Unwrapped again: only [8 MiB, tail) is free. */
   EXPECT_FALSE(VKRStagingRing_Alloc(&ring, 16, firstEnd - 8 * MiB + ringAlign, true, &a));

   /* Retiring with the head as end offset empties the ring. */
   VKRStagingRing_Retire(&ring, ring.head, 2);
   EXPECT_EQ(ring.head, 0u);
   EXPECT_EQ(ring.tail, 32 * MiB);
   ASSERT_TRUE(VKRStagingRing_Alloc(&ring, 16, 32 * MiB, true, &a));
   EXPECT_EQ(a.offset, 0u);

   /* Memory is really there: the whole ring can be written and read back. */
   memset(a.ptr, 0x5A, a.size);
   EXPECT_EQ(a.ptr[a.size - 1], 0x5A);
}

TEST_F(VkStageTest, LargeAllocationsUseTheTwoOverflowBuffers)
{
   VKRStagingRing &ring = enc->staging;
   uint64_t bytesBefore = dev->gpuBytesInUse;
   VKRStageAlloc a, b, c;
   ASSERT_TRUE(VKRStagingRing_Alloc(&ring, 16, 40 * MiB + 1, false, &a));
   EXPECT_EQ(a.fromRing, 0);
   EXPECT_EQ(a.offset, 0u);
   EXPECT_EQ(ring.overflow[0].capacity, 41 * MiB) << "rounded up to 1 MiB";
   EXPECT_EQ(ring.overflow[0].inUse, 40 * MiB + 1);
   EXPECT_EQ(dev->gpuBytesInUse, bytesBefore + ring.overflow[0].allocSize);
   memset(a.ptr, 1, a.size);

   ASSERT_TRUE(VKRStagingRing_Alloc(&ring, 16, 33 * MiB, false, &b));
   EXPECT_EQ(b.buffer, ring.overflow[1].buffer);
   EXPECT_EQ(ring.overflow[1].capacity, 33 * MiB);
   EXPECT_FALSE(VKRStagingRing_Alloc(&ring, 16, 33 * MiB, false, &c)) << "both slots are busy";
   EXPECT_FALSE(VKRStagingRing_Alloc(&ring, 16, 40 * MiB, true, &c)) << "ring only";

   /* Released against sequence 5: busy until 5 completes; sequence 0 frees at once. */
   VKRStagingRing_SetRelease(&ring, &a, 5);
   VKRStagingRing_Retire(&ring, 0, 4);
   EXPECT_NE(ring.overflow[0].inUse, 0u);
   VKRStagingRing_Retire(&ring, 0, 5);
   EXPECT_EQ(ring.overflow[0].inUse, 0u);
   VKRStagingRing_SetRelease(&ring, &b, 0);
   EXPECT_EQ(ring.overflow[1].inUse, 0u);

   /* A handed-out slot that was not released yet survives any retirement. */
   ASSERT_TRUE(VKRStagingRing_Alloc(&ring, 16, 35 * MiB, false, &c));
   EXPECT_EQ(c.buffer, a.buffer) << "slot 0 is free and large enough";
   VKRStagingRing_Retire(&ring, 0, 100);
   EXPECT_NE(ring.overflow[0].inUse, 0u);

   /* Slot 1 is too small for 36 MiB and is made anew, larger. */
   VkBuffer old = ring.overflow[1].buffer;
   ASSERT_TRUE(VKRStagingRing_Alloc(&ring, 16, 36 * MiB, false, &b));
   EXPECT_EQ(ring.overflow[1].capacity, 36 * MiB);
   EXPECT_EQ(b.buffer, ring.overflow[1].buffer);
   (void)old;
   EXPECT_EQ(dev->gpuBytesInUse,
             bytesBefore + ring.overflow[0].allocSize + ring.overflow[1].allocSize);
}

}  // namespace
