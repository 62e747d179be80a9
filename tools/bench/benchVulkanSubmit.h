/*
 * The plain-Vulkan floor of the encoder benchmarks: one primary command
 * buffer, recorded, submitted and waited for a turn at a time.
 */
#pragma once

#include <stdint.h>

#include <benchmark/benchmark.h>

#include "vkrDevice.h"

namespace benchvk {

/* A command buffer and a fence of its own, submitted and waited for a turn at a time. */
struct BareSubmit {
   VKRDevice *dev;
   VkCommandBuffer cmd;
   VkFence fence;

   explicit BareSubmit(VKRDevice *d) : dev(d)
   {
      VkCommandBufferAllocateInfo ai = {};
      ai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
      ai.commandPool = dev->cmdPool;
      ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
      ai.commandBufferCount = 1;
      VK.AllocateCommandBuffers(dev->device, &ai, &cmd);
      fence = VKRUtil_CreateFence(dev->device);
   }
   ~BareSubmit()
   {
      VK.DestroyFence(dev->device, fence, VK.allocator);
      VK.FreeCommandBuffers(dev->device, dev->cmdPool, 1, &cmd);
   }
   BareSubmit(const BareSubmit &) = delete;
   BareSubmit &operator=(const BareSubmit &) = delete;

   /* record(cmd) writes the commands between begin and end. */
   template <typename RecordFn>
   void Run(RecordFn &record)
   {
      VkCommandBufferBeginInfo begin = {};
      begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
      begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
      VkSubmitInfo submit = {};
      submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
      submit.commandBufferCount = 1;
      submit.pCommandBuffers = &cmd;
      VK.BeginCommandBuffer(cmd, &begin);
      record(cmd);
      VK.EndCommandBuffer(cmd);
      VK.QueueSubmit(dev->queue, 1, &submit, fence);
      VK.WaitForFences(dev->device, 1, &fence, VK_TRUE, UINT64_MAX);
      VK.ResetFences(dev->device, 1, &fence);
   }
};

}  // namespace benchvk
