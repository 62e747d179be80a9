/*
 * Device memory: the memory-type choice on synthetic type lists, buffers
 * and images with their statistics and failure messages on lavapipe, and
 * the staging ring's placement, wrap, retire and overflow rules, and the
 * upload arena over constant-buffer surfaces.
 */
#include <gtest/gtest.h>

#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "svga3dSurface.h"
#include "vkrLavapipe.h"
#include "vkrStage.h"
#include "vkrSurface.h"

namespace {

using nvltest::VkSwap;

/* The allocations asked for, answered with the scripted results in turn. */
std::vector<VkMemoryAllocateInfo> allocCalls;
// Taken from the front, one entry for each call. Once the list is empty further calls succeed, so
// a row without results is one where no allocation fails.
std::vector<VkResult> allocResults;

// Stands in for the driver: it notes the request and hands out the made-up handle 0x1000, or null
// when the scripted result is an error. No memory stands behind that handle, so nothing may map,
// bind or free it.
VkResult VKAPI_PTR
ScriptedAllocate(VkDevice, const VkMemoryAllocateInfo *info, const VkAllocationCallbacks *,
                 VkDeviceMemory *out)
{
   // A shallow copy: what pNext points to may be gone when the test looks, so only plain fields
   // such as the size and the type index can be read from it later.
   allocCalls.push_back(*info);
   VkResult r = allocResults.empty() ? VK_SUCCESS : allocResults.front();
   if (!allocResults.empty()) {
      allocResults.erase(allocResults.begin());
   }
   *out = r == VK_SUCCESS ? (VkDeviceMemory)(uintptr_t)0x1000 : VK_NULL_HANDLE;
   return r;
}

// One allocation over an invented list of memory types. The flag numbers are Vulkan's property
// bits: 0x1 device-local, 0x2 host-visible, 0x4 host-coherent, 0x8 host-cached, so 0xA means
// visible and cached.
struct MemoryTypeCase {
   const char *name;
   std::vector<uint32_t> types;       /* property flags by index */
   // Bit i permits types[i], as in memoryTypeBits: 0x2 permits index 1 alone, 0x3 the first two.
   uint32_t allowed;
   uint32_t wanted;
   std::vector<VkResult> results;     /* of the allocation calls in turn */
   VkResult expect;
   // Empty when no type fits in either pass, since the allocation function is then not called at
   // all.
   std::vector<uint32_t> triedTypes;  /* memory type index of each allocation call */
   // After success, the full flags of the type that was taken, which may be more or fewer than
   // wanted (0x6 becomes 0x7 in one row, 0x7 becomes 0x6 in another). After a failure, the wanted
   // flags unchanged.
   uint32_t flagsAfter;
};

class VkMemoryType : public ::testing::TestWithParam<MemoryTypeCase> {
protected:
   static void SetUpTestSuite() { nvltest::StartVkTestBase(); }
};

// Each pass looks for a permitted type that holds the wanted flags. If the first finds none, or
// its allocation fails, the device-local bit 0x1 is toggled and the search runs once more. In
// SecondPassAfterAFailure the wanted 0x7 picks index 0, that allocation fails, 0x7 turns into 0x6,
// and index 1 now matches exactly and is taken.
TEST_P(VkMemoryType, ChoosesByFlagsThenTogglesDeviceLocal)
{
   const MemoryTypeCase &c = GetParam();
   // The device has a type table and no Vulkan handle, so this works only while the function under
   // test needs nothing but memProps and the swapped allocation call.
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
   // Neither null nor the stub's 0x1000, so the last check can tell whether a failing call really
   // clears the handle.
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
   // Null exactly on failure: this catches a stale handle after an error as well as a null one
   // after success.
   EXPECT_EQ(mem == VK_NULL_HANDLE, r != VK_SUCCESS);
}

// An exact match wins over a lower index with extra bits: wanted 0xA passes over 0xF at index 0
// for 0xA at index 1. Among supersets the cached bit 0x8 should agree with the wish: wanted 0x6
// passes over 0xE for 0x7, yet takes 0xE when nothing else is there. When both passes fail to
// allocate, the second error is the one returned.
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
// The size asked for in the latest allocation call, as it reaches the driver.
VkDeviceSize lastAllocSize;
PFN_vkAllocateMemory realAllocate;

// Alignment and permitted memory types stay the driver's own, so the choice of a type still runs
// on real values and only the size is forced.
void VKAPI_PTR
HundredByteReqs(VkDevice d, const VkBufferMemoryRequirementsInfo2 *info,
                VkMemoryRequirements2 *req)
{
   // The driver's answer has to go in first; in the other order it would overwrite the 100.
   realBufferReqs(d, info, req);
   req->memoryRequirements.size = 100;
}

// Notes the size and passes the call on, so the buffers under test get real memory.
VkResult VKAPI_PTR
RecordAllocSize(VkDevice d, const VkMemoryAllocateInfo *info, const VkAllocationCallbacks *a,
                VkDeviceMemory *out)
{
   lastAllocSize = info->allocationSize;
   return realAllocate(d, info, a, out);
}

// Flushed ranges of memory that is not coherent must cover whole atoms, so the cached kind is
// allocated in whole atoms while the other two keep the exact size. With an atom of 64 the first
// row gives (100 + 63) / 64 * 64 = 128.
TEST_F(VkStageTest, NonCoherentBuffersRoundToTheAtom)
{
   const uint64_t atom = dev->props.limits.nonCoherentAtomSize;
   // With an atom of 1 the cached row would expect 100 like the others and the test would show
   // nothing.
   ASSERT_GT(atom, 1u);
   struct {
      uint32_t wanted;
      uint64_t allocated;
   } rows[] = {
      { VKR_MEM_HOST_CACHED, (100 + atom - 1) / atom * atom },
      { VKR_MEM_HOST_COHERENT, 100 },
      { VKR_MEM_DEVICE_LOCAL, 100 },
   };
   // Both driver entries are saved before the swaps. Saved afterwards they would be the stubs
   // themselves, and the first call would recurse without end.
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
      // The size handed back, the size requested and the growth of the byte counter must be one
      // and the same number, because the caller keeps that size and returns it on destruction.
      EXPECT_EQ(size, row.allocated);
      EXPECT_EQ(flags & row.wanted, row.wanted) << "the actual flags contain the wanted ones";
      EXPECT_EQ(dev->gpuBytesInUse, bytesBefore + row.allocated);
      EXPECT_EQ(dev->gpuAllocationsInUse, countBefore + 1);
      // Takes the allocated size, not the 100 bytes requested; the counters must then be back
      // where they were before this row.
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
   // The texels alone need 8192 bytes. The driver may add padding or alignment, so this is a lower
   // bound and not an equality.
   EXPECT_GE(size, 64u * 32u * 4u);
   EXPECT_TRUE(flags & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
   EXPECT_EQ(dev->gpuBytesInUse, bytesBefore + size);
   // The peak only moves when the new total passes it; whatever the fixture allocated and freed
   // earlier may already have pushed it higher.
   EXPECT_EQ(dev->gpuBytesPeak, std::max(peakBefore, bytesBefore + size));
   VKRStage_DestroyImage(dev, image, mem, size);
   EXPECT_EQ(dev->gpuBytesInUse, bytesBefore);
   EXPECT_FALSE(log->Has("not supported for given use"));
}

// Refuses each call, so a second pass over the memory types cannot rescue the allocation.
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
   // Starts at a value other than 0 so that the check below proves the failing call wrote it. The
   // two handles above start unset for the same checks.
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
   // The image tests here set the handle to null before creating, unlike the buffer tests. The
   // flags are reused as they are: a failed allocation leaves the wanted ones in place, which is
   // why the second message also says preferredDeviceLocal=1.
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
   // Neither failed creation may leave bytes behind in the statistics.
   EXPECT_EQ(dev->gpuBytesInUse, bytesBefore);
}

TEST_F(VkStageTest, ExportedImageMemoryGivesItsDescriptor)
{
   if (!dev->extensions.KHR_external_memory_fd || VK.GetMemoryFdKHR == nullptr) {
      GTEST_SKIP() << "the driver exports no memory";
   }
   // Passing the address of a descriptor is what asks for an export; the other image tests pass
   // null there.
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
   // An exported descriptor belongs to the caller. Closing it does not free the image's memory,
   // which is still destroyed in the usual way afterwards.
   if (fd > 0) {
      close(fd);
   }
   VKRStage_DestroyImage(dev, image, mem, size);
}

constexpr uint32_t MiB = 1024 * 1024;

// Free space runs from head to tail, and from the start up to the tail once the end is used up.
// The numbers below assume a ring alignment of 64: one byte at 0, 16 MiB at 192, then 12 MiB,
// which puts the head at 28 MiB + 192.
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
   // 12 is 3 * 4, and shifting it left by 4 gives 192, the first value that is a multiple of both
   // 12 and 64. The next multiple of 192 after the single byte already taken is 192 itself.
   EXPECT_EQ(a.offset, 3 * ringAlign);
   EXPECT_EQ(a.fromRing, 1);
   EXPECT_EQ(a.buffer, ring.buffer);
   EXPECT_EQ(a.ptr, ring.mapped + a.offset);
   EXPECT_EQ(a.memFlags, ring.memFlags);
   uint32_t firstEnd = a.offset + a.size;

   ASSERT_TRUE(VKRStagingRing_Alloc(&ring, 16, 12 * MiB, true, &a));
   uint32_t head = a.offset + a.size;
   EXPECT_EQ(ring.head, head);
   // Consumed counts alignment gaps too: the 191 bytes skipped after the first allocation are part
   // of it, so it equals the head until the ring wraps.
   EXPECT_EQ(ring.consumed, head);

   /* Nothing fits behind the head while the tail is the end. */
   EXPECT_FALSE(VKRStagingRing_Alloc(&ring, 16, 8 * MiB, true, &a));

   /* The first buffer retires: free space wraps to [0, its end). */
   VKRStagingRing_Retire(&ring, firstEnd, 1);
   EXPECT_EQ(ring.tail, firstEnd);
   uint32_t consumed = ring.consumed;
   ASSERT_TRUE(VKRStagingRing_Alloc(&ring, 16, 8 * MiB, true, &a));
   EXPECT_EQ(a.offset, 0u) << "placed at the start, below the tail";
   // The unused end of the ring counts as consumed when an allocation wraps: 4 MiB - 192 skipped
   // plus 8 MiB placed.
   EXPECT_EQ(ring.consumed, consumed + (32 * MiB - head) + 8 * MiB);

   /* Unwrapped again: only [8 MiB, tail) is free. */
   EXPECT_FALSE(VKRStagingRing_Alloc(&ring, 16, firstEnd - 8 * MiB + ringAlign, true, &a));

   /* Retiring with the head as end offset empties the ring. */
   VKRStagingRing_Retire(&ring, ring.head, 2);
   EXPECT_EQ(ring.head, 0u);
   // Empty means head at 0 and tail at the ring's size, so the free range is the whole ring and a
   // single 32 MiB request fits again.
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
   // More than the ring can ever hold, so with the ring-only argument false it goes to an overflow
   // buffer. The odd extra byte shows the rounding: capacity becomes 41 MiB, while inUse keeps the
   // exact 40 MiB + 1.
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
   // Slot 1 is free straight after this call, with no retirement in between.
   VKRStagingRing_SetRelease(&ring, &b, 0);
   EXPECT_EQ(ring.overflow[1].inUse, 0u);

   /* A handed-out slot that was not released yet survives any retirement. */
   ASSERT_TRUE(VKRStagingRing_Alloc(&ring, 16, 35 * MiB, false, &c));
   EXPECT_EQ(c.buffer, a.buffer) << "slot 0 is free and large enough";
   // Sequence 100 is far past anything used here, yet the slot stays busy, because its owner may
   // still be writing and has not said which submission will read it.
   VKRStagingRing_Retire(&ring, 0, 100);
   EXPECT_NE(ring.overflow[0].inUse, 0u);

   /* Slot 1 is too small for 36 MiB and is made anew, larger. */
   VkBuffer old = ring.overflow[1].buffer;
   ASSERT_TRUE(VKRStagingRing_Alloc(&ring, 16, 36 * MiB, false, &b));
   EXPECT_EQ(ring.overflow[1].capacity, 36 * MiB);
   EXPECT_EQ(b.buffer, ring.overflow[1].buffer);
   (void)old;
   // Only the two present buffers are counted, so the 33 MiB one that was replaced must have left
   // the statistics.
   EXPECT_EQ(dev->gpuBytesInUse,
             bytesBefore + ring.overflow[0].allocSize + ring.overflow[1].allocSize);
}

/* The flushed ranges of the arena's writes; MapMemory scripted to fail on demand. */
std::vector<VkMappedMemoryRange> flushedRanges;
PFN_vkMapMemory realMap;
// Global and shared by the tests of this file, so whoever sets it has to clear it again.
bool failMap;

// Keeps copies of the ranges and never reaches the driver, so a test can look at them after the
// write has returned.
VkResult VKAPI_PTR
RecordFlush(VkDevice, uint32_t count, const VkMappedMemoryRange *ranges)
{
   flushedRanges.insert(flushedRanges.end(), ranges, ranges + count);
   return VK_SUCCESS;
}

VkResult VKAPI_PTR
MaybeFailMap(VkDevice d, VkDeviceMemory m, VkDeviceSize off, VkDeviceSize size,
             VkMemoryMapFlags flags, void **out)
{
   return failMap ? VK_ERROR_MEMORY_MAP_FAILED : realMap(d, m, off, size, flags, out);
}

class VkUploadArenaTest : public nvltest::VkLavapipeTest {
protected:
   std::vector<VKRSurface *> surfaces;

   // The surfaces go first, while the base fixture's device is still there to destroy them with.
   void TearDown() override
   {
      for (VKRSurface *s : surfaces) {
         VKRSurface_Destroy(dev, s);
      }
      VkLavapipeTest::TearDown();
   }

   // The arena writes through a mapping, so the buffer has to be host-visible. The fixture owns
   // the surface and destroys it at the end; a failed creation returns null and is not kept.
   VKRSurface *ConstantBuffer(uint32_t bytes)
   {
      VKRSurface *s = VKRSurface_Create(dev, -1, SVGA3D_BUFFER, 0, VKR_HINT_DYNAMIC, VKR_BIND_CB,
                                        0, 1, 1, 0, bytes, 1, 1, 1, 0, 0);
      EXPECT_NE(s, nullptr) << log->Text();
      if (s != nullptr) {
         EXPECT_NE(s->memFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT, 0u);
         surfaces.push_back(s);
      }
      return s;
   }

   /* The surface's bytes as the device memory holds them. */
   std::string Bytes(VKRSurface *s, uint32_t offset, uint32_t length)
   {
      void *p = nullptr;
      // Vulkan forbids mapping memory that is already mapped, so the arena must have given up its
      // mapping of this surface, or the test must have unmapped it, before this is called.
      EXPECT_EQ(VK.MapMemory(dev->device, s->memory, 0, VK_WHOLE_SIZE, 0, &p), VK_SUCCESS);
      std::string out(static_cast<const char *>(p) + offset, length);
      VK.UnmapMemory(dev->device, s->memory);
      return out;
   }
};

// Each write starts at the next multiple of 64: after 10 bytes the second goes to 64 and ends at
// 164, the third goes to 192 and ends at 256. The last byte finds no room and leaves the used
// count at 256.
TEST_F(VkUploadArenaTest, WritesAlignedUntilFullThenTheEncoderRebinds)
{
   VKRSurface *first = ConstantBuffer(256);
   VKRSurface *second = ConstantBuffer(256);
   ASSERT_NE(first, nullptr);
   ASSERT_NE(second, nullptr);
   VKRUploadArena arena;
   VKRUploadArena_Init(&arena, dev, first, 64);
   EXPECT_EQ(arena.mapped, nullptr) << "nothing is mapped before the first write";

   struct Step {
      uint32_t length;
      char fill;
      bool ok;
      uint32_t offset;
      uint32_t usedAfter;
   } steps[] = {
      { 10, 'a', true, 0, 10 },
      { 100, 'b', true, 64, 164 },
      { 64, 'c', true, 192, 256 },     /* ends exactly at the surface's end */
      { 1, 'd', false, 0, 256 },       /* nothing left: the mapping is given up */
   };
   for (const Step &st : steps) {
      std::string data(st.length, st.fill);
      VKRSurface *where = nullptr;
      uint32_t offset = 0xFFFFFFFF;
      EXPECT_EQ(VKRUploadArena_Write(&arena, data.data(), st.length, &where, &offset), st.ok)
         << st.fill;
      EXPECT_EQ(arena.used, st.usedAfter) << st.fill;
      if (st.ok) {
         EXPECT_EQ(where, first);
         EXPECT_EQ(offset, st.offset) << st.fill;
         EXPECT_NE(arena.mapped, nullptr);
      } else {
         EXPECT_EQ(arena.mapped, nullptr) << "a full arena unmaps its surface";
      }
   }
   EXPECT_EQ(Bytes(first, 0, 10), std::string(10, 'a'));
   EXPECT_EQ(Bytes(first, 64, 100), std::string(100, 'b'));
   EXPECT_EQ(Bytes(first, 192, 64), std::string(64, 'c'));

   /* The encoder's answer to a full arena: bind another surface and write again. */
   VKRUploadArena_Init(&arena, dev, second, 64);
   VKRSurface *where = nullptr;
   uint32_t offset = 1;
   ASSERT_TRUE(VKRUploadArena_Write(&arena, "xyz", 3, &where, &offset));
   EXPECT_EQ(where, second);
   EXPECT_EQ(offset, 0u);
   VK.UnmapMemory(dev->device, second->memory);   /* the arena keeps its mapping until full */
   EXPECT_EQ(Bytes(second, 0, 3), "xyz");
}

TEST_F(VkUploadArenaTest, ReserveRefusesWithoutSurfaceOrRoom)
{
   VKRSurface *cb = ConstantBuffer(128);
   ASSERT_NE(cb, nullptr);
   VKRUploadArena arena;
   VKRSurface *where = nullptr;
   uint32_t offset = 0;
   VKRUploadArena_Init(&arena, dev, nullptr, 16);
   EXPECT_FALSE(VKRUploadArena_Reserve(&arena, 1, &where, &offset));
   EXPECT_FALSE(VKRUploadArena_Write(&arena, "x", 1, &where, &offset));

   VKRUploadArena_Init(&arena, dev, cb, 16);
   EXPECT_FALSE(VKRUploadArena_Reserve(&arena, 129, &where, &offset));
   EXPECT_EQ(arena.used, 0u) << "a refused reservation takes nothing";
   ASSERT_TRUE(VKRUploadArena_Reserve(&arena, 1, &where, &offset));
   EXPECT_FALSE(VKRUploadArena_Reserve(&arena, 113, &where, &offset))
      << "16 + 113 passes the end once the offset is aligned";
   // Offset 1 is aligned to 16, and 16 + 112 is exactly 128, so the largest request that can still
   // fit does.
   ASSERT_TRUE(VKRUploadArena_Reserve(&arena, 112, &where, &offset));
   EXPECT_EQ(offset, 16u);
   EXPECT_EQ(arena.used, 128u);
   EXPECT_EQ(arena.mapped, nullptr) << "reserving alone maps nothing";
}

TEST_F(VkUploadArenaTest, NonCoherentWritesFlushWholeAtomsAndMapFailuresFail)
{
   VKRSurface *cb = ConstantBuffer(4096);
   ASSERT_NE(cb, nullptr);
   const uint64_t atom = dev->props.limits.nonCoherentAtomSize;
   ASSERT_GT(atom, 1u);
   flushedRanges.clear();
   VkSwap<PFN_vkFlushMappedMemoryRanges> s1(VK.FlushMappedMemoryRanges, RecordFlush);

   VKRUploadArena arena;
   VKRUploadArena_Init(&arena, dev, cb, 4);
   VKRSurface *where;
   uint32_t offset;
   ASSERT_TRUE(VKRUploadArena_Write(&arena, "coherent", 8, &where, &offset));
   EXPECT_TRUE(flushedRanges.empty()) << "coherent memory needs no flush";

   // Only the surface's record changes, not the memory: the arena decides by this flag whether to
   // flush.
   cb->memFlags &= ~(uint32_t)VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
   std::string data(100, 'n');
   ASSERT_TRUE(VKRUploadArena_Write(&arena, data.data(), 100, &where, &offset));
   ASSERT_EQ(offset, 8u);
   ASSERT_EQ(flushedRanges.size(), 1u);
   const VkMappedMemoryRange &r = flushedRanges[0];
   EXPECT_EQ(r.memory, cb->memory);
   EXPECT_EQ(r.offset % atom, 0u);
   EXPECT_EQ(r.size % atom, 0u);
   EXPECT_LE(r.offset, 8u);
   // The write covers bytes 8 to 107. With an atom of 64 the range becomes 0 to 128: start rounded
   // down, end rounded up.
   EXPECT_GE(r.offset + r.size, 108u) << "the written bytes lie inside the flushed range";
   EXPECT_LT(r.offset + r.size, 108u + atom) << "and no whole atom more";
   cb->memFlags |= VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;

   /* A fresh arena whose first map fails: the write fails and nothing stays mapped. */
   VK.UnmapMemory(dev->device, cb->memory);
   // The first arena never filled its 4096 bytes, so its mapping had to be undone by hand above.
   // The real entry is saved before the swap for the calls that are not meant to fail.
   realMap = VK.MapMemory;
   failMap = true;
   VkSwap<PFN_vkMapMemory> s2(VK.MapMemory, MaybeFailMap);
   VKRUploadArena_Init(&arena, dev, cb, 4);
   EXPECT_FALSE(VKRUploadArena_Write(&arena, "x", 1, &where, &offset));
   EXPECT_EQ(arena.mapped, nullptr);
   EXPECT_TRUE(log->Has("VK_ERROR_MEMORY_MAP_FAILED")) << log->Text();
   failMap = false;
}

}  // namespace
