/*
 * The plain-Vulkan floor of the encoder benchmarks: one primary command
 * buffer, recorded, submitted and waited for on each iteration.
 */
#pragma once

#include <stdint.h>

#include <benchmark/benchmark.h>

#include "vkrDevice.h"

namespace benchvk {

/* record(cmd) writes the commands between begin and end of each iteration. */
template <typename RecordFn>
inline void
BareSubmitLoop(benchmark::State &state, VKRDevice *dev, RecordFn record)
{
   VkCommandBufferAllocateInfo ai = {};
   ai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
   ai.commandPool = dev->cmdPool;
   ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
   ai.commandBufferCount = 1;
   VkCommandBuffer cmd;
   VK.AllocateCommandBuffers(dev->device, &ai, &cmd);
   VkFence fence = VKRUtil_CreateFence(dev->device);
   VkCommandBufferBeginInfo begin = {};
   begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
   begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
   VkSubmitInfo submit = {};
   submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
   submit.commandBufferCount = 1;
   submit.pCommandBuffers = &cmd;
   for (auto _ : state) {
      VK.BeginCommandBuffer(cmd, &begin);
      record(cmd);
      VK.EndCommandBuffer(cmd);
      VK.QueueSubmit(dev->queue, 1, &submit, fence);
      VK.WaitForFences(dev->device, 1, &fence, VK_TRUE, UINT64_MAX);
      VK.ResetFences(dev->device, 1, &fence);
   }
   VK.DestroyFence(dev->device, fence, VK.allocator);
   VK.FreeCommandBuffers(dev->device, dev->cmdPool, 1, &cmd);
}

}  // namespace benchvk
