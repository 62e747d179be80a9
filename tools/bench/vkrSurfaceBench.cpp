/*
 * Vulkan renderer surfaces on lavapipe: WriteImage then ReadImage of a
 * 1920 x 1080 X8R8G8B8 surface against a bare upload and readback of the
 * same bytes (memcpy into mapped staging memory, the buffer-image copy,
 * a fence wait, each way); and ImageCopy of the same surface, waited
 * for, against a bare vkCmdCopyImage between two such images. Each pair
 * runs both in every iteration ("ratio": the renderer's time over its
 * bare twin's).
 */
#include <benchmark/benchmark.h>

#include <string.h>

#include <vector>

#include "benchVulkan.h"
#include "interleaved.h"
#include "renderOps.h"
#include "vkrCommandEncoder.h"
#include "vkrRenderOps.h"
#include "vkrStage.h"
#include "vkrSurface.h"


namespace {

// Rows are tightly packed at 4 bytes a pixel: 1920 * 4 = 7680 bytes a row, times 1080 rows gives
// kBytes = 8294400, which fits uint32_t.
enum : uint32_t { kW = 1920, kH = 1080, kBytes = kW * kH * 4 };

// Set only once the renderer runs and both surfaces are defined, so a failed start is tried again
// by the next benchmark.
bool started;
uint32_t sidA, sidB;
// Both sides of the write and read benchmark use these same two buffers. Their initial fill
// already writes each byte, so first-touch page costs fall outside the timing.
std::vector<uint8_t> pixels(kBytes, 0x5A), back(kBytes);

bool
Start()
{
   if (started) {
      return true;
   }
   if (!benchvk::StartLavapipeRenderer()) {
      return false;
   }
   // The size argument packs height above width: 1080 in the high 32 bits, 1920 in the low. kH is
   // widened before the shift because shifting a 32-bit value by 32 is undefined.
   for (uint32_t *sid : { &sidA, &sidB }) {
      *sid = QELRenderOps_DefineSurface(&renderOpsState.installed, VKR_BIND_SR, 0, 2, 0,
                                        QELTYPE_3D_INTERNAL, SVGA3D_X8R8G8B8, 1, 1, 0, 0,
                                        (uint64_t)kH << 32 | kW, 1, 1, 0);
   }
   started = true;
   return true;
}

// The result only points into v, so v must hold at least kBytes and must not be resized or
// destroyed while the image is in use.
SVGA3dSurfaceImage
Host(std::vector<uint8_t> &v)
{
   return { SVGA3D_X8R8G8B8, { kW, kH, 1 }, kW * 4, kBytes, v.data() };
}

/* The bare twin's objects: a host-visible buffer, an image in GENERAL, a command buffer. */
struct Bare {
   // Read when the object is built, so Start() must have succeeded before a Bare is constructed.
   VKRDevice *dev = vkrGlobals.device;
   VkBuffer buffer = VK_NULL_HANDLE;
   VkDeviceMemory bufferMem = VK_NULL_HANDLE, imageMem[2] = {};
   VkImage image[2] = {};
   uint64_t bufferAlloc = 0, imageAlloc[2] = {};
   void *mapped = nullptr;
   VkCommandBuffer cmd = VK_NULL_HANDLE;
   VkFence fence = VK_NULL_HANDLE;

   Bare()
   {
      uint32_t flags = VKR_MEM_HOST_ALL;
      VKRStage_CreateBuffer(dev, kBytes,
                            VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                            &flags, &bufferMem, &buffer, &bufferAlloc);
      // Mapped once until destruction, so the timed side pays for the memcpy but not for mapping.
      VK.MapMemory(dev->device, bufferMem, 0, VK_WHOLE_SIZE, 0, &mapped);
      for (int i = 0; i < 2; i++) {
         // Passed by address below, so it is set afresh for each image.
         uint32_t imageFlags = VKR_MEM_DEVICE_LOCAL;
         VKRStage_CreateImage(dev, VK_FORMAT_B8G8R8A8_UNORM, VK_IMAGE_TYPE_2D, 0, { kW, kH, 1 },
                              1, 1, VK_IMAGE_TILING_OPTIMAL,
                              VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT,
                              VK_SAMPLE_COUNT_1_BIT, nullptr, nullptr, &imageFlags, &imageMem[i],
                              0, &image[i], &imageAlloc[i]);
      }
      VkCommandBufferAllocateInfo ai = { VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, nullptr,
                                         dev->cmdPool, VK_COMMAND_BUFFER_LEVEL_PRIMARY, 1 };
      VK.AllocateCommandBuffers(dev->device, &ai, &cmd);
      fence = VKRUtil_CreateFence(dev->device);
      // Comes last because Run needs both the command buffer and the fence. Leaving UNDEFINED
      // discards the contents, which is fine for new images. GENERAL allows an image to be source
      // or destination, so the timed copies need no layout transitions.
      Run([&] {
         for (VkImage img : image) {
            VKRUtil_ImageBarrier(cmd, img, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED,
                                 VK_IMAGE_LAYOUT_GENERAL);
         }
      });
   }

   // Needs no wait for the GPU, since Run returns only after its submission has finished.
   ~Bare()
   {
      VK.DestroyFence(dev->device, fence, VK.allocator);
      VK.FreeCommandBuffers(dev->device, dev->cmdPool, 1, &cmd);
      VK.UnmapMemory(dev->device, bufferMem);
      VKRStage_DestroyBuffer(dev, buffer, bufferMem, bufferAlloc);
      for (int i = 0; i < 2; i++) {
         VKRStage_DestroyImage(dev, image[i], imageMem[i], imageAlloc[i]);
      }
   }

   // Records whatever the callable puts into cmd, submits it and blocks until it is done. That
   // wait is what allows one command buffer and one fence to serve each call. Beginning cmd again
   // resets it implicitly, so cmdPool must have been created with
   // VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT.
   template <typename F>
   void Run(F record)
   {
      VkCommandBufferBeginInfo begin = { VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr,
                                         VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT, nullptr };
      VK.BeginCommandBuffer(cmd, &begin);
      record();
      VK.EndCommandBuffer(cmd);
      VkSubmitInfo submit = {};
      submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
      submit.commandBufferCount = 1;
      submit.pCommandBuffers = &cmd;
      VK.QueueSubmit(dev->queue, 1, &submit, fence);
      VK.WaitForFences(dev->device, 1, &fence, VK_TRUE, UINT64_MAX);
      // Must follow the wait: the next submit needs an unsignaled fence that no pending work uses.
      VK.ResetFences(dev->device, 1, &fence);
   }
};

void
BM_RendererWriteThenReadImageVsBare(benchmark::State &state)
{
   if (!Start()) {
      state.SkipWithError("no Vulkan device");
      return;
   }
   RenderOpsImageId id = { sidA, 0, 0 };
   SVGA3dCopyBox box = { 0, 0, 0, kW, kH, 1, 0, 0, 0 };
   SVGA3dSurfaceImage in = Host(pixels), out = Host(back);
   Bare b;
   // The zeroed bufferRowLength and bufferImageHeight mean tightly packed rows, matching the
   // layout of pixels and back.
   VkBufferImageCopy region = {};
   region.imageSubresource = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1 };
   region.imageExtent = { kW, kH, 1 };
   nvlbench::RunInterleaved(
      state,
      [&] {
         renderOpsState.installed.WriteImage(&in, &id, 0, &box);
         renderOpsState.installed.ReadImage(&id, &out, &box);
         // Keeps the compiler from treating the stores into back as dead, since no code here reads
         // them.
         benchmark::ClobberMemory();
      },
      [&] {
         // Repeated in each iteration, as it is in the renderer's WriteImage path, because the
         // readback below reuses this staging buffer.
         memcpy(b.mapped, pixels.data(), kBytes);
         b.Run([&] {
            VK.CmdCopyBufferToImage(b.cmd, b.buffer, b.image[0], VK_IMAGE_LAYOUT_GENERAL, 1,
                                    &region);
         });
         // A separate submission, so the bare side waits once for each direction. The second wait
         // must end before the memcpy reads the mapped bytes.
         b.Run([&] {
            VK.CmdCopyImageToBuffer(b.cmd, b.image[0], VK_IMAGE_LAYOUT_GENERAL, b.buffer, 1,
                                    &region);
         });
         memcpy(back.data(), b.mapped, kBytes);
         benchmark::ClobberMemory();
      });
   // Upload and readback both count: 2 * 8294400 = 16588800 bytes an iteration.
   state.SetBytesProcessed(state.iterations() * 2 * (int64_t)kBytes);
}

void
BM_RendererImageCopyVsBareCopyImage(benchmark::State &state)
{
   if (!Start()) {
      state.SkipWithError("no Vulkan device");
      return;
   }
   RenderOpsImageId a = { sidA, 0, 0 }, b = { sidB, 0, 0 };
   SVGA3dCopyBox box = { 0, 0, 0, kW, kH, 1, 0, 0, 0 };
   Bare bare;
   VkImageCopy region = {};
   region.srcSubresource = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1 };
   region.dstSubresource = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1 };
   region.extent = { kW, kH, 1 };
   nvlbench::RunInterleaved(
      state,
      [&] {
         renderOpsState.installed.ImageCopy(&a, &b, &box);
         // Without this the renderer's side could stop at recording or submitting the copy, while
         // the bare side waits for its fence.
         VKRCommandEncoder_Finish(vkrGlobals.device->encoder, 0);
      },
      [&] {
         bare.Run([&] {
            VK.CmdCopyImage(bare.cmd, bare.image[0], VK_IMAGE_LAYOUT_GENERAL, bare.image[1],
                            VK_IMAGE_LAYOUT_GENERAL, 1, &region);
            // Orders this copy's writes before later transfers, as the next iteration writes
            // image[1] again.
            VKRUtil_MemoryBarrier(bare.cmd, VK_ACCESS_TRANSFER_WRITE_BIT,
                                  VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT);
         });
      });
}

}  // namespace

// Each iteration runs both sides, so plain wall time would add the reference to the renderer's
// time; manual time reports only what is set for the iteration.
BENCHMARK(BM_RendererWriteThenReadImageVsBare)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_RendererImageCopyVsBareCopyImage)->Unit(benchmark::kMillisecond)->UseManualTime();

BENCHMARK_MAIN();
