/*
 * The Vulkan command encoder on lavapipe: one small recorded copy through
 * Flush and WaitForSeq against a bare vkQueueSubmit and vkWaitForFences
 * of the same copy; and a staging-ring allocation, fill and release
 * against a memcpy into a mapped buffer of the same size, and against
 * the same memcpy walking through a mapping as large as the ring (which
 * leaves the cache as the ring does). Each pair runs both in every
 * iteration ("ratio": the encoder's time over its bare twin's).
 */
#include <benchmark/benchmark.h>

#include <string.h>

#include <vector>

#include "benchVulkan.h"
#include "benchVulkanSubmit.h"
#include "interleaved.h"
#include "vkrCommandEncoder.h"
#include "vkrDevice.h"
#include "vkrStage.h"


namespace {

VKRDevice *dev;
VkBuffer bufA, bufB;
VkDeviceMemory memA, memB;
uint64_t sizeA, sizeB;

bool
Start()
{
   if (dev != nullptr) {
      return true;
   }
   dev = benchvk::StartLavapipeDevice();
   if (dev == nullptr) {
      return false;
   }
   uint32_t flags = VKR_MEM_DEVICE_LOCAL;
   VkBufferUsageFlags usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
   return VKRStage_CreateBuffer(dev, 4096, usage, &flags, &memA, &bufA, &sizeA) == VK_SUCCESS &&
          VKRStage_CreateBuffer(dev, 4096, usage, &flags, &memB, &bufB, &sizeB) == VK_SUCCESS;
}

void
BM_EncoderFlushAndWaitVsBareSubmit(benchmark::State &state)
{
   if (!Start()) {
      state.SkipWithError("no Vulkan device");
      return;
   }
   VKRCommandEncoder *enc = dev->encoder;
   benchvk::BareSubmit bare(dev);
   auto copy = [](VkCommandBuffer cmd) { VKRUtil_CopyBuffer(cmd, bufA, 0, bufB, 0, 256); };
   nvlbench::RunInterleaved(
      state,
      [enc] {
         VkCommandBuffer cmd = VKRCommandEncoder_GetCommandBuffer(enc)->cmdBuffer;
         VKRUtil_CopyBuffer(cmd, bufA, 0, bufB, 0, 256);
         VKRCommandEncoder_WaitForSeq(enc, VKRCommandEncoder_Flush(enc), 0);
      },
      [&] { bare.Run(copy); });
}

std::vector<uint8_t> source(4 << 20, 0x3C);

/* A host-cached transfer-source buffer of `size` bytes, mapped whole while it lives. */
struct MappedBuffer {
   VkDeviceMemory mem;
   VkBuffer buf;
   uint64_t alloc;
   void *p = nullptr;

   explicit MappedBuffer(uint32_t size)
   {
      uint32_t flags = VKR_MEM_HOST_CACHED;
      VKRStage_CreateBuffer(dev, size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, &flags, &mem, &buf,
                            &alloc);
      VK.MapMemory(dev->device, mem, 0, VK_WHOLE_SIZE, 0, &p);
   }
   ~MappedBuffer()
   {
      VK.UnmapMemory(dev->device, mem);
      VKRStage_DestroyBuffer(dev, buf, mem, alloc);
   }
};

/* One staging-ring allocation of `size` bytes, filled and released. */
void
StagingAllocFillRelease(VKRCommandEncoder *enc, uint32_t size)
{
   VKRStageAlloc a;
   VKRCommandEncoder_AllocStaging(enc, size, 16, &a);
   memcpy(a.ptr, source.data(), size);
   benchmark::ClobberMemory();
   VKRCommandEncoder_ReleaseStaging(enc, &a);
}

void
BM_StagingRingAllocFillReleaseVsMemcpyIntoMapped(benchmark::State &state)
{
   if (!Start()) {
      state.SkipWithError("no Vulkan device");
      return;
   }
   uint32_t size = (uint32_t)state.range(0);
   VKRCommandEncoder *enc = dev->encoder;
   {
      MappedBuffer m(size);
      nvlbench::RunInterleaved(
         state, [enc, size] { StagingAllocFillRelease(enc, size); },
         [&m, size] {
            memcpy(m.p, source.data(), size);
            benchmark::ClobberMemory();
         });
   }
   VKRCommandEncoder_Finish(enc, 0);
   state.SetBytesProcessed(state.iterations() * size);
}

/* The same bytes walked through a 32 MiB mapping, as the ring walks its memory. */
void
BM_StagingRingAllocFillReleaseVsMemcpyWalkingMapped(benchmark::State &state)
{
   if (!Start()) {
      state.SkipWithError("no Vulkan device");
      return;
   }
   uint32_t size = (uint32_t)state.range(0);
   VKRCommandEncoder *enc = dev->encoder;
   {
      MappedBuffer m(VKR_STAGING_RING_SIZE);
      uint32_t offset = 0;
      nvlbench::RunInterleaved(
         state, [enc, size] { StagingAllocFillRelease(enc, size); },
         [&] {
            if (offset + size > VKR_STAGING_RING_SIZE) {
               offset = 0;
            }
            memcpy(static_cast<uint8_t *>(m.p) + offset, source.data(), size);
            benchmark::ClobberMemory();
            offset += size;
         });
   }
   VKRCommandEncoder_Finish(enc, 0);
   state.SetBytesProcessed(state.iterations() * size);
}

BENCHMARK(BM_EncoderFlushAndWaitVsBareSubmit)->UseManualTime();
BENCHMARK(BM_StagingRingAllocFillReleaseVsMemcpyIntoMapped)
   ->Arg(64 << 10)
   ->Arg(4 << 20)
   ->UseManualTime();
BENCHMARK(BM_StagingRingAllocFillReleaseVsMemcpyWalkingMapped)
   ->Arg(64 << 10)
   ->Arg(4 << 20)
   ->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
