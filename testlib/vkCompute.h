/*
 * vkCompute.h --
 *
 *    Runs one compute module once on Mesa's lavapipe, headless, through
 *    libvulkan1: robustBufferAccess on (as the renderer asks for it), a
 *    single work group, every UAV a storage texel buffer of 32-bit words
 *    in descriptor set 0 at its binding, and UAV counters as storage
 *    buffers of one word. Returns the words of every UAV and counter after
 *    the dispatch, or an error text.
 */
#pragma once

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <vulkan/vulkan.h>

namespace nvltest {

struct VkComputeBuffer {
   uint32_t binding;
   bool counter;                  /* a storage buffer, not a texel buffer */
   std::vector<uint32_t> words;   /* initial contents; replaced by the result */
};

class VkCompute {
public:
   VkCompute()
   {
      setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 1);
      VkApplicationInfo app = {};
      app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
      app.apiVersion = VK_API_VERSION_1_1;
      VkInstanceCreateInfo ici = {};
      ici.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
      ici.pApplicationInfo = &app;
      if (vkCreateInstance(&ici, nullptr, &instance) != VK_SUCCESS) {
         error = "no Vulkan instance";
         return;
      }
      uint32_t n = 1;
      if (vkEnumeratePhysicalDevices(instance, &n, &physical) < 0 || n == 0) {
         error = "no lavapipe device";
         return;
      }
      uint32_t families = 0;
      vkGetPhysicalDeviceQueueFamilyProperties(physical, &families, nullptr);
      std::vector<VkQueueFamilyProperties> props(families);
      vkGetPhysicalDeviceQueueFamilyProperties(physical, &families, props.data());
      for (family = 0; family < families; family++) {
         if (props[family].queueFlags & VK_QUEUE_COMPUTE_BIT) {
            break;
         }
      }
      float priority = 1.0f;
      VkDeviceQueueCreateInfo qci = {};
      qci.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
      qci.queueFamilyIndex = family;
      qci.queueCount = 1;
      qci.pQueuePriorities = &priority;
      VkPhysicalDeviceFeatures offered = {};
      vkGetPhysicalDeviceFeatures(physical, &offered);
      VkPhysicalDeviceFeatures features = {};
      features.robustBufferAccess = VK_TRUE;
      /* Programs on doubles need them; rows check shaderFloat64 before running. */
      features.shaderFloat64 = offered.shaderFloat64;
      features.shaderInt64 = offered.shaderInt64;
      shaderFloat64 = offered.shaderFloat64 == VK_TRUE;
      shaderInt64 = offered.shaderInt64 == VK_TRUE;
      VkDeviceCreateInfo dci = {};
      dci.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
      dci.queueCreateInfoCount = 1;
      dci.pQueueCreateInfos = &qci;
      dci.pEnabledFeatures = &features;
      if (vkCreateDevice(physical, &dci, nullptr, &device) != VK_SUCCESS) {
         error = "no device";
         return;
      }
      vkGetDeviceQueue(device, family, 0, &queue);
   }

   ~VkCompute()
   {
      if (device != VK_NULL_HANDLE) {
         vkDestroyDevice(device, nullptr);
      }
      if (instance != VK_NULL_HANDLE) {
         vkDestroyInstance(instance, nullptr);
      }
   }

   /*
    * Dispatches one work group; the buffers receive the results. Push
    * constants, when given, are pushed from offset 0.
    */
   bool Run(const std::vector<uint32_t> &module, std::vector<VkComputeBuffer> &buffers,
            const std::vector<uint32_t> &pushWords = {})
   {
      if (!error.empty()) {
         return false;
      }
      std::vector<VkBuffer> vb(buffers.size());
      std::vector<VkDeviceMemory> vm(buffers.size());
      std::vector<VkBufferView> views(buffers.size(), VK_NULL_HANDLE);
      std::vector<VkDescriptorSetLayoutBinding> layoutBindings;
      VkPhysicalDeviceMemoryProperties mem;
      vkGetPhysicalDeviceMemoryProperties(physical, &mem);
      for (size_t i = 0; i < buffers.size(); i++) {
         VkBufferCreateInfo bci = {};
         bci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
         bci.size = 4 * buffers[i].words.size();
         bci.usage = buffers[i].counter ? VK_BUFFER_USAGE_STORAGE_BUFFER_BIT
                                        : VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT;
         vkCreateBuffer(device, &bci, nullptr, &vb[i]);
         VkMemoryRequirements req;
         vkGetBufferMemoryRequirements(device, vb[i], &req);
         VkMemoryAllocateInfo mai = {};
         mai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
         mai.allocationSize = req.size;
         for (uint32_t t = 0; t < mem.memoryTypeCount; t++) {
            VkMemoryPropertyFlags want =
               VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
            if ((req.memoryTypeBits >> t & 1) && (mem.memoryTypes[t].propertyFlags & want) == want) {
               mai.memoryTypeIndex = t;
               break;
            }
         }
         vkAllocateMemory(device, &mai, nullptr, &vm[i]);
         vkBindBufferMemory(device, vb[i], vm[i], 0);
         void *p = nullptr;
         vkMapMemory(device, vm[i], 0, bci.size, 0, &p);
         memcpy(p, buffers[i].words.data(), bci.size);
         vkUnmapMemory(device, vm[i]);
         if (!buffers[i].counter) {
            VkBufferViewCreateInfo vci = {};
            vci.sType = VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO;
            vci.buffer = vb[i];
            vci.format = VK_FORMAT_R32_UINT;
            vci.range = VK_WHOLE_SIZE;
            vkCreateBufferView(device, &vci, nullptr, &views[i]);
         }
         VkDescriptorSetLayoutBinding lb = {};
         lb.binding = buffers[i].binding;
         lb.descriptorType = buffers[i].counter ? VK_DESCRIPTOR_TYPE_STORAGE_BUFFER
                                                : VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER;
         lb.descriptorCount = 1;
         lb.stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
         layoutBindings.push_back(lb);
      }
      VkDescriptorSetLayoutCreateInfo dl = {};
      dl.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
      dl.bindingCount = (uint32_t)layoutBindings.size();
      dl.pBindings = layoutBindings.data();
      VkDescriptorSetLayout setLayout;
      vkCreateDescriptorSetLayout(device, &dl, nullptr, &setLayout);
      VkPipelineLayoutCreateInfo pl = {};
      pl.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
      pl.setLayoutCount = 1;
      pl.pSetLayouts = &setLayout;
      VkPushConstantRange range = {VK_SHADER_STAGE_COMPUTE_BIT, 0,
                                   (uint32_t)(4 * pushWords.size())};
      if (!pushWords.empty()) {
         pl.pushConstantRangeCount = 1;
         pl.pPushConstantRanges = &range;
      }
      VkPipelineLayout layout;
      vkCreatePipelineLayout(device, &pl, nullptr, &layout);
      VkShaderModuleCreateInfo smi = {};
      smi.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
      smi.codeSize = 4 * module.size();
      smi.pCode = module.data();
      VkShaderModule shader;
      vkCreateShaderModule(device, &smi, nullptr, &shader);
      VkComputePipelineCreateInfo cpi = {};
      cpi.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
      cpi.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
      cpi.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
      cpi.stage.module = shader;
      cpi.stage.pName = "main";
      cpi.layout = layout;
      VkPipeline pipeline = VK_NULL_HANDLE;
      bool ok = vkCreateComputePipelines(device, VK_NULL_HANDLE, 1, &cpi, nullptr, &pipeline) ==
                VK_SUCCESS;
      VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER, 16},
                                       {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 16}};
      VkDescriptorPoolCreateInfo dpi = {};
      dpi.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
      dpi.maxSets = 1;
      dpi.poolSizeCount = 2;
      dpi.pPoolSizes = sizes;
      VkDescriptorPool pool;
      vkCreateDescriptorPool(device, &dpi, nullptr, &pool);
      VkDescriptorSetAllocateInfo dsa = {};
      dsa.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
      dsa.descriptorPool = pool;
      dsa.descriptorSetCount = 1;
      dsa.pSetLayouts = &setLayout;
      VkDescriptorSet set;
      vkAllocateDescriptorSets(device, &dsa, &set);
      std::vector<VkDescriptorBufferInfo> infos(buffers.size());
      for (size_t i = 0; i < buffers.size(); i++) {
         VkWriteDescriptorSet w = {};
         w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
         w.dstSet = set;
         w.dstBinding = buffers[i].binding;
         w.descriptorCount = 1;
         w.descriptorType = layoutBindings[i].descriptorType;
         infos[i] = {vb[i], 0, VK_WHOLE_SIZE};
         if (buffers[i].counter) {
            w.pBufferInfo = &infos[i];
         } else {
            w.pTexelBufferView = &views[i];
         }
         vkUpdateDescriptorSets(device, 1, &w, 0, nullptr);
      }
      VkCommandPoolCreateInfo cpci = {};
      cpci.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
      cpci.queueFamilyIndex = family;
      VkCommandPool cmdPool;
      vkCreateCommandPool(device, &cpci, nullptr, &cmdPool);
      VkCommandBufferAllocateInfo cba = {};
      cba.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
      cba.commandPool = cmdPool;
      cba.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
      cba.commandBufferCount = 1;
      VkCommandBuffer cmd;
      vkAllocateCommandBuffers(device, &cba, &cmd);
      if (ok) {
         VkCommandBufferBeginInfo bi = {};
         bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
         vkBeginCommandBuffer(cmd, &bi);
         vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
         vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, layout, 0, 1, &set, 0,
                                 nullptr);
         if (!pushWords.empty()) {
            vkCmdPushConstants(cmd, layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, range.size,
                               pushWords.data());
         }
         vkCmdDispatch(cmd, 1, 1, 1);
         vkEndCommandBuffer(cmd);
         VkSubmitInfo si = {};
         si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
         si.commandBufferCount = 1;
         si.pCommandBuffers = &cmd;
         ok = vkQueueSubmit(queue, 1, &si, VK_NULL_HANDLE) == VK_SUCCESS &&
              vkQueueWaitIdle(queue) == VK_SUCCESS;
      } else {
         error = "pipeline creation failed";
      }
      for (size_t i = 0; i < buffers.size(); i++) {
         void *p = nullptr;
         vkMapMemory(device, vm[i], 0, 4 * buffers[i].words.size(), 0, &p);
         memcpy(buffers[i].words.data(), p, 4 * buffers[i].words.size());
         vkUnmapMemory(device, vm[i]);
         if (views[i] != VK_NULL_HANDLE) {
            vkDestroyBufferView(device, views[i], nullptr);
         }
         vkDestroyBuffer(device, vb[i], nullptr);
         vkFreeMemory(device, vm[i], nullptr);
      }
      vkDestroyCommandPool(device, cmdPool, nullptr);
      vkDestroyDescriptorPool(device, pool, nullptr);
      if (pipeline != VK_NULL_HANDLE && error.empty()) {
         vkDestroyPipeline(device, pipeline, nullptr);
      }
      vkDestroyShaderModule(device, shader, nullptr);
      vkDestroyPipelineLayout(device, layout, nullptr);
      vkDestroyDescriptorSetLayout(device, setLayout, nullptr);
      return ok;
   }

   std::string error;
   bool shaderFloat64 = false;
   bool shaderInt64 = false;

private:
   VkInstance instance = VK_NULL_HANDLE;
   VkPhysicalDevice physical = VK_NULL_HANDLE;
   VkDevice device = VK_NULL_HANDLE;
   VkQueue queue = VK_NULL_HANDLE;
   uint32_t family = 0;
};

} // namespace nvltest
