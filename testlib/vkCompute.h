/*
 * vkCompute.h --
 *
 *    Runs one compute module once on Mesa's lavapipe, headless, through
 *    libvulkan1: robustBufferAccess on (as the renderer asks for it), a
 *    single work group, every UAV a storage texel buffer of 32-bit words
 *    in descriptor set 0 at its binding, and UAV counters as storage
 *    buffers of one word; read-only resources (a linear RGBA32F 2D image
 *    or a multisampled one, a uniform texel buffer of words, a sampler) at
 *    bindings of their own.
 *    Returns the words of every UAV and counter after the dispatch, or an
 *    error text.
 */
#pragma once

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <vulkan/vulkan.h>

namespace nvltest {

// One read-write buffer of the dispatch. Run uploads words, binds the buffer at binding and
// overwrites words with what the shader left there. Buffers and sampled resources share descriptor
// set 0, so a binding number may be used once across both lists.
struct VkComputeBuffer {
   uint32_t binding;
   bool counter;                  /* a storage buffer, not a texel buffer */
   // Sets the size of the buffer as well as its contents: 3 words make a 12-byte buffer, and 3
   // words come back. It must not be empty, since Vulkan has no zero-sized buffers; a shader that
   // only writes still needs words here to make room.
   std::vector<uint32_t> words;   /* initial contents; replaced by the result */
};

/* A read-only resource of the dispatch. */
struct VkComputeSampled {
   // Selects which of the fields below are read; those marked for another kind are ignored.
   enum Kind { kImage2D, kTexelBuffer, kSampler } kind = kImage2D;
   uint32_t binding = 0;
   uint32_t width = 0, height = 0;   /* kImage2D */
   // Four floats per texel, rows packed without padding, so 4 * width * height of them: a 3x2
   // image needs 24. Fewer would make the upload read past the end of the vector.
   std::vector<float> texels;        /* kImage2D: RGBA32F rows */
   uint32_t samples = 1;             /* kImage2D: above 1, every sample of a texel holds it */
   std::vector<uint32_t> words;      /* kTexelBuffer: R32_UINT */
   VkFilter filter = VK_FILTER_NEAREST;   /* kSampler, clamped to the edge, no mips */
};

// Keeps the instance, device and queue for the object's life, while Run creates everything else
// for one dispatch and destroys it before returning. One object can therefore run many modules in
// turn. A constructor failure shows up as text in error, and Run then refuses to start.
class VkCompute {
public:
   VkCompute()
   {
      // Must come before vkCreateInstance, which is when the Vulkan loader picks its drivers. The
      // last argument replaces a value already in the environment, so a machine with a real GPU
      // driver still runs on lavapipe. The change applies to the whole process.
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
      // Room for one device only. With more present the call returns VK_INCOMPLETE, which is
      // positive and so passes the "< 0" test; the first device is taken.
      uint32_t n = 1;
      if (vkEnumeratePhysicalDevices(instance, &n, &physical) < 0 || n == 0) {
         error = "no lavapipe device";
         return;
      }
      uint32_t families = 0;
      // The usual two calls: the first asks for the count, the second fills an array of that size.
      vkGetPhysicalDeviceQueueFamilyProperties(physical, &families, nullptr);
      std::vector<VkQueueFamilyProperties> props(families);
      vkGetPhysicalDeviceQueueFamilyProperties(physical, &families, props.data());
      // The loop counter is the member itself, so the first family with compute support stays in
      // family for the queue here and for the command pool in Run.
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
      // Enabling a feature the device lacks makes vkCreateDevice fail, so the 64-bit features are
      // copied from what is offered. robustBufferAccess needs no such check, as Vulkan requires
      // every implementation to have it.
      VkPhysicalDeviceFeatures offered = {};
      vkGetPhysicalDeviceFeatures(physical, &offered);
      VkPhysicalDeviceFeatures features = {};
      features.robustBufferAccess = VK_TRUE;
      /* Programs on doubles need them; rows check shaderFloat64 before running. */
      features.shaderFloat64 = offered.shaderFloat64;
      features.shaderInt64 = offered.shaderInt64;
      // Published so that a test can skip a module needing 64-bit types instead of failing on it.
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

   // The device goes before the instance it came from. The null checks cover a constructor that
   // returned early, when one or both were never created.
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
            const std::vector<uint32_t> &pushWords = {},
            const std::vector<VkComputeSampled> &sampled = {})
   {
      // Without this check a failed constructor would lead to calls on a null device. The text
      // also stays set when a sampled resource could not be made, so later runs on the same object
      // return false too.
      if (!error.empty()) {
         return false;
      }
      Sampled res;
      std::vector<VkBuffer> vb(buffers.size());
      std::vector<VkDeviceMemory> vm(buffers.size());
      // Counters keep a null view here, which the cleanup tests for.
      std::vector<VkBufferView> views(buffers.size(), VK_NULL_HANDLE);
      std::vector<VkDescriptorSetLayoutBinding> layoutBindings;
      VkPhysicalDeviceMemoryProperties mem;
      vkGetPhysicalDeviceMemoryProperties(physical, &mem);
      // One pass per buffer: create it, give it memory, copy the words in, and record its layout
      // binding. layoutBindings[i] thus describes buffers[i], which the descriptor writes below
      // rely on.
      for (size_t i = 0; i < buffers.size(); i++) {
         VkBufferCreateInfo bci = {};
         bci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
         bci.size = 4 * buffers[i].words.size();
         // Usage, descriptor type and the presence of a view all follow from counter and must
         // agree, or the descriptor would not fit the buffer.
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
            // The shift binds tighter than the &, so this tests bit t: with memoryTypeBits 6
            // (binary 110), type 0 is passed over and types 1 and 2 may serve. Host-visible lets
            // the words be mapped, and host-coherent spares explicit flushes and invalidates.
            if ((req.memoryTypeBits >> t & 1) && (mem.memoryTypes[t].propertyFlags & want) == want) {
               mai.memoryTypeIndex = t;
               break;
            }
         }
         vkAllocateMemory(device, &mai, nullptr, &vm[i]);
         vkBindBufferMemory(device, vb[i], vm[i], 0);
         void *p = nullptr;
         vkMapMemory(device, vm[i], 0, bci.size, 0, &p);
         // The buffer must be filled before the submit; the shader sees these words as its initial
         // contents.
         memcpy(p, buffers[i].words.data(), bci.size);
         vkUnmapMemory(device, vm[i]);
         if (!buffers[i].counter) {
            // A texel buffer is reached through a typed view; R32_UINT makes each element one
            // 32-bit word, so texel index 5 is words[5].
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
      // Appends its bindings after those of the buffers, so sampled[i] is found at
      // layoutBindings[buffers.size() + i]. On failure the result only blocks the pipeline and the
      // dispatch; control still runs to the cleanup at the end, which frees what was made.
      bool made = MakeSampled(sampled, mem, res, layoutBindings);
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
      // Covers exactly the given words from offset 0: 3 words make 12 bytes. It is attached to the
      // layout only when there are words, because Vulkan forbids an empty range.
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
      // Vulkan wants the size in bytes, while module counts 32-bit SPIR-V words.
      smi.codeSize = 4 * module.size();
      smi.pCode = module.data();
      VkShaderModule shader;
      vkCreateShaderModule(device, &smi, nullptr, &shader);
      VkComputePipelineCreateInfo cpi = {};
      cpi.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
      cpi.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
      cpi.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
      cpi.stage.module = shader;
      // The module's entry point must have this name.
      cpi.stage.pName = "main";
      cpi.layout = layout;
      VkPipeline pipeline = VK_NULL_HANDLE;
      // If a sampled resource failed, the && skips creation and pipeline stays null, so nothing
      // below binds or destroys it.
      bool ok = made && vkCreateComputePipelines(device, VK_NULL_HANDLE, 1, &cpi, nullptr,
                                                 &pipeline) == VK_SUCCESS;
      // The pool serves one set with up to 16 descriptors of each type, which bounds how many
      // buffers, counters or sampled resources of a kind a run may pass.
      VkDescriptorPoolSize sizes[5] = {{VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER, 16},
                                       {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 16},
                                       {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 16},
                                       {VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, 16},
                                       {VK_DESCRIPTOR_TYPE_SAMPLER, 16}};
      VkDescriptorPoolCreateInfo dpi = {};
      dpi.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
      dpi.maxSets = 1;
      dpi.poolSizeCount = 5;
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
      // Sized up front so that the address put into each write stays valid; only counters use
      // their entry.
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
      std::vector<VkDescriptorImageInfo> imageInfos(sampled.size());
      // After a failure layoutBindings lacks the entries from the failed resource on, so indexing
      // it here would run past its end; made prevents that.
      for (size_t i = 0; made && i < sampled.size(); i++) {
         VkWriteDescriptorSet w = {};
         w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
         w.dstSet = set;
         w.dstBinding = sampled[i].binding;
         w.descriptorCount = 1;
         w.descriptorType = layoutBindings[buffers.size() + i].descriptorType;
         // Filled alike for images and samplers: a sampler has a null view and an image a null
         // sampler, and Vulkan reads just the part the descriptor type calls for. GENERAL is the
         // layout that both the barrier and the render pass below leave the images in.
         imageInfos[i] = {res.samplers[i], res.imageViews[i], VK_IMAGE_LAYOUT_GENERAL};
         if (sampled[i].kind == VkComputeSampled::kTexelBuffer) {
            w.pTexelBufferView = &res.bufferViews[i];
         } else {
            w.pImageInfo = &imageInfos[i];
         }
         vkUpdateDescriptorSets(device, 1, &w, 0, nullptr);
      }
      VkCommandPoolCreateInfo cpci = {};
      cpci.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
      // Command buffers may be submitted only to queues of their pool's family, so this has to be
      // the family the queue was taken from.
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
         // images has one slot per sampled entry, which is why i also indexes sampled and passes.
         // Slots of samplers and texel buffers are null and need no preparation.
         for (size_t i = 0; i < res.images.size(); i++) {
            VkImage image = res.images[i];
            if (image == VK_NULL_HANDLE) {
               continue;
            }
            // Only multisampled images have a render pass. It fills them and moves them to GENERAL
            // by itself, so the barrier below is not for them. Both must be recorded ahead of the
            // dispatch that reads the images.
            if (res.passes[i] != VK_NULL_HANDLE) {
               ClearMultisampled(cmd, sampled[i], res, i);
               continue;
            }
            VkImageMemoryBarrier b = {};
            b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
            b.srcAccessMask = VK_ACCESS_HOST_WRITE_BIT;
            b.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
            // Leaving PREINITIALIZED keeps the texels the host wrote; a transition from UNDEFINED
            // would allow the driver to discard them.
            b.oldLayout = VK_IMAGE_LAYOUT_PREINITIALIZED;
            b.newLayout = VK_IMAGE_LAYOUT_GENERAL;
            b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
            b.image = image;
            b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
            vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_HOST_BIT,
                                 VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 0, nullptr, 0, nullptr,
                                 1, &b);
         }
         vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
         vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, layout, 0, 1, &set, 0,
                                 nullptr);
         // Mirrors the condition on the pipeline layout: without words there is no range to push
         // into.
         if (!pushWords.empty()) {
            vkCmdPushConstants(cmd, layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, range.size,
                               pushWords.data());
         }
         // One group in each dimension, so the number of invocations is the local size the module
         // declares.
         vkCmdDispatch(cmd, 1, 1, 1);
         vkEndCommandBuffer(cmd);
         VkSubmitInfo si = {};
         si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
         si.commandBufferCount = 1;
         si.pCommandBuffers = &cmd;
         // Waiting for the idle queue takes the place of a fence. The readback and the destruction
         // below need the work to be finished.
         ok = vkQueueSubmit(queue, 1, &si, VK_NULL_HANDLE) == VK_SUCCESS &&
              vkQueueWaitIdle(queue) == VK_SUCCESS;
      } else if (error.empty()) {
         error = "pipeline creation failed";
      }
      // Runs on failure too, since the buffers must be released either way; if nothing was
      // dispatched, the words come back as they were uploaded.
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
      // Destroying the pools also frees the command buffer and the descriptor set taken from them.
      vkDestroyCommandPool(device, cmdPool, nullptr);
      vkDestroyDescriptorPool(device, pool, nullptr);
      FreeSampled(res);
      if (pipeline != VK_NULL_HANDLE && error.empty()) {
         vkDestroyPipeline(device, pipeline, nullptr);
      }
      vkDestroyShaderModule(device, shader, nullptr);
      vkDestroyPipelineLayout(device, layout, nullptr);
      vkDestroyDescriptorSetLayout(device, setLayout, nullptr);
      return ok;
   }

   // Empty while the object is usable; otherwise says which step failed. A test can look at it
   // right after construction.
   std::string error;
   bool shaderFloat64 = false;
   bool shaderInt64 = false;

private:
   /* The read-only resources' objects, one slot per entry (unused ones null). */
   struct Sampled {
      std::vector<VkImage> images;
      std::vector<VkImageView> imageViews;
      std::vector<VkBuffer> buffers;
      std::vector<VkBufferView> bufferViews;
      std::vector<VkSampler> samplers;
      // Backs the image or texel buffer of the same slot; null for a sampler.
      std::vector<VkDeviceMemory> memory;
      std::vector<VkRenderPass> passes; /* multisampled images: their clears */
      std::vector<VkFramebuffer> framebuffers;
   };

   // Allocates from the first memory type that the resource accepts and the host can map
   // coherently. Returns false when there is no such type or the allocation fails, and leaves it
   // to the caller to set error; on success the caller owns the memory.
   bool HostMemory(const VkPhysicalDeviceMemoryProperties &mem, const VkMemoryRequirements &req,
                   VkDeviceMemory *out)
   {
      VkMemoryAllocateInfo mai = {};
      mai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
      mai.allocationSize = req.size;
      VkMemoryPropertyFlags want =
         VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
      for (uint32_t t = 0; t < mem.memoryTypeCount; t++) {
         if ((req.memoryTypeBits >> t & 1) && (mem.memoryTypes[t].propertyFlags & want) == want) {
            mai.memoryTypeIndex = t;
            return vkAllocateMemory(device, &mai, nullptr, out) == VK_SUCCESS;
         }
      }
      return false;
   }

   // Creates the objects of each entry in its own slot and appends one layout binding per entry,
   // in order. It stops at the first failure with error set; what exists by then stays in out for
   // FreeSampled.
   bool MakeSampled(const std::vector<VkComputeSampled> &in,
                    const VkPhysicalDeviceMemoryProperties &mem, Sampled &out,
                    std::vector<VkDescriptorSetLayoutBinding> &layoutBindings)
   {
      size_t n = in.size();
      // Every vector gets its full length of nulls before anything is created, so FreeSampled can
      // walk all slots even after an early return.
      out.images.assign(n, VK_NULL_HANDLE);
      out.imageViews.assign(n, VK_NULL_HANDLE);
      out.buffers.assign(n, VK_NULL_HANDLE);
      out.bufferViews.assign(n, VK_NULL_HANDLE);
      out.samplers.assign(n, VK_NULL_HANDLE);
      out.memory.assign(n, VK_NULL_HANDLE);
      out.passes.assign(n, VK_NULL_HANDLE);
      out.framebuffers.assign(n, VK_NULL_HANDLE);
      for (size_t i = 0; i < n; i++) {
         const VkComputeSampled &r = in[i];
         VkDescriptorSetLayoutBinding lb = {};
         lb.binding = r.binding;
         lb.descriptorCount = 1;
         lb.stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
         if (r.kind == VkComputeSampled::kSampler) {
            lb.descriptorType = VK_DESCRIPTOR_TYPE_SAMPLER;
            VkSamplerCreateInfo sci = {};
            sci.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
            sci.magFilter = sci.minFilter = r.filter;
            sci.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
            // Coordinates outside the image read its border texels. The LOD limits stay at 0, so
            // only the base level is sampled.
            sci.addressModeU = sci.addressModeV = sci.addressModeW =
               VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
            if (vkCreateSampler(device, &sci, nullptr, &out.samplers[i]) != VK_SUCCESS) {
               error = "no sampler";
               return false;
            }
         } else if (r.kind == VkComputeSampled::kTexelBuffer) {
            lb.descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER;
            VkBufferCreateInfo bci = {};
            bci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
            bci.size = 4 * r.words.size();
            bci.usage = VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT;
            vkCreateBuffer(device, &bci, nullptr, &out.buffers[i]);
            VkMemoryRequirements req;
            vkGetBufferMemoryRequirements(device, out.buffers[i], &req);
            // Memory can be chosen only after the buffer exists, as its requirements name the
            // acceptable types, and it must be bound before the view is made.
            if (!HostMemory(mem, req, &out.memory[i])) {
               error = "no memory for a texel buffer";
               return false;
            }
            vkBindBufferMemory(device, out.buffers[i], out.memory[i], 0);
            void *p = nullptr;
            vkMapMemory(device, out.memory[i], 0, bci.size, 0, &p);
            memcpy(p, r.words.data(), bci.size);
            vkUnmapMemory(device, out.memory[i]);
            VkBufferViewCreateInfo vci = {};
            vci.sType = VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO;
            vci.buffer = out.buffers[i];
            vci.format = VK_FORMAT_R32_UINT;
            vci.range = VK_WHOLE_SIZE;
            vkCreateBufferView(device, &vci, nullptr, &out.bufferViews[i]);
         } else {
            lb.descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
            if (!MakeImage(r, mem, out, i)) {
               return false;
            }
         }
         // Reached only when the entry was made, so a failed one adds no binding.
         layoutBindings.push_back(lb);
      }
      return true;
   }

   /*
    * An RGBA32F image: a linear one written by the host in place, or a
    * multisampled one (which no host write reaches) written by clears of
    * one texel each in a render pass that Run records before the dispatch.
    */
   bool MakeImage(const VkComputeSampled &r, const VkPhysicalDeviceMemoryProperties &mem,
                  Sampled &out, size_t i)
   {
      bool multisampled = r.samples > 1;
      VkImageCreateInfo ici = {};
      ici.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
      ici.imageType = VK_IMAGE_TYPE_2D;
      ici.format = VK_FORMAT_R32G32B32A32_SFLOAT;
      ici.extent = {r.width, r.height, 1};
      ici.mipLevels = ici.arrayLayers = 1;
      // The cast works because each VkSampleCountFlagBits value equals its count: 4 samples is
      // VK_SAMPLE_COUNT_4_BIT, which is 4. samples must therefore be a power of two that the
      // device supports for this format.
      ici.samples = multisampled ? (VkSampleCountFlagBits)r.samples : VK_SAMPLE_COUNT_1_BIT;
      // Linear tiling gives rows at addresses the host can compute; optimal tiling hides its
      // arrangement, so that image is filled by the GPU, which needs the colour attachment usage
      // below.
      ici.tiling = multisampled ? VK_IMAGE_TILING_OPTIMAL : VK_IMAGE_TILING_LINEAR;
      ici.usage =
         VK_IMAGE_USAGE_SAMPLED_BIT | (multisampled ? VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT : 0);
      // PREINITIALIZED promises that host writes made before the first transition survive. The
      // multisampled image has no contents to keep.
      ici.initialLayout = multisampled ? VK_IMAGE_LAYOUT_UNDEFINED : VK_IMAGE_LAYOUT_PREINITIALIZED;
      if (vkCreateImage(device, &ici, nullptr, &out.images[i]) != VK_SUCCESS) {
         error = multisampled ? "no multisampled RGBA32F image" : "no linear RGBA32F image";
         return false;
      }
      VkMemoryRequirements req;
      vkGetImageMemoryRequirements(device, out.images[i], &req);
      if (!HostMemory(mem, req, &out.memory[i])) {
         error = "no memory for an image";
         return false;
      }
      vkBindImageMemory(device, out.images[i], out.memory[i], 0);
      if (!multisampled) {
         // The driver may pad rows, so offset and pitch are asked for rather than computed. With
         // width 3 a row holds 48 bytes; row 2 is read from texels[24] and written at offset + 2 *
         // rowPitch, whatever the pitch is.
         VkImageSubresource sub = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0};
         VkSubresourceLayout sl;
         vkGetImageSubresourceLayout(device, out.images[i], &sub, &sl);
         uint8_t *p = nullptr;
         vkMapMemory(device, out.memory[i], 0, req.size, 0, (void **)&p);
         for (uint32_t y = 0; y < r.height; y++) {
            memcpy(p + sl.offset + y * sl.rowPitch, &r.texels[(size_t)y * r.width * 4],
                   16 * r.width);
         }
         vkUnmapMemory(device, out.memory[i]);
      }
      VkImageViewCreateInfo vci = {};
      vci.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
      vci.image = out.images[i];
      vci.viewType = VK_IMAGE_VIEW_TYPE_2D;
      vci.format = ici.format;
      vci.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
      // Needs the memory bound first, and is itself needed by the framebuffer further down.
      vkCreateImageView(device, &vci, nullptr, &out.imageViews[i]);
      if (!multisampled) {
         return true;
      }
      VkAttachmentDescription att = {};
      att.format = ici.format;
      att.samples = ici.samples;
      // The old contents need not be loaded, since the clears recorded in this pass cover every
      // texel; storing them is essential, as the shader reads them afterwards.
      att.loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
      att.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
      att.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
      att.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
      att.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
      // The pass ends with the image in the layout that Run writes into the descriptor.
      att.finalLayout = VK_IMAGE_LAYOUT_GENERAL;
      VkAttachmentReference ref = {0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
      VkSubpassDescription sub = {};
      sub.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
      sub.colorAttachmentCount = 1;
      sub.pColorAttachments = &ref;
      // Makes the compute shader wait for the clears and see their colour writes. The dependency
      // Vulkan implies at the end of a pass makes no writes visible to a later shader, so the
      // dispatch could read stale texels without this one.
      VkSubpassDependency dep = {};
      dep.srcSubpass = 0;
      dep.dstSubpass = VK_SUBPASS_EXTERNAL;
      dep.srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
      dep.dstStageMask = VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;
      dep.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
      dep.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
      VkRenderPassCreateInfo rpi = {};
      rpi.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
      rpi.attachmentCount = 1;
      rpi.pAttachments = &att;
      rpi.subpassCount = 1;
      rpi.pSubpasses = &sub;
      rpi.dependencyCount = 1;
      rpi.pDependencies = &dep;
      // A non-null entry here is also how Run recognises a multisampled image.
      if (vkCreateRenderPass(device, &rpi, nullptr, &out.passes[i]) != VK_SUCCESS) {
         error = "no render pass for a multisampled image";
         return false;
      }
      VkFramebufferCreateInfo fci = {};
      fci.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
      fci.renderPass = out.passes[i];
      fci.attachmentCount = 1;
      fci.pAttachments = &out.imageViews[i];
      fci.width = r.width;
      fci.height = r.height;
      fci.layers = 1;
      if (vkCreateFramebuffer(device, &fci, nullptr, &out.framebuffers[i]) != VK_SUCCESS) {
         error = "no framebuffer for a multisampled image";
         return false;
      }
      return true;
   }

   /* Every texel of a multisampled image cleared to its value, all samples alike. */
   void ClearMultisampled(VkCommandBuffer cmd, const VkComputeSampled &r, const Sampled &res,
                          size_t i)
   {
      // The area spans the whole image, because clears may not reach outside it.
      VkRenderPassBeginInfo rbi = {};
      rbi.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
      rbi.renderPass = res.passes[i];
      rbi.framebuffer = res.framebuffers[i];
      rbi.renderArea = {{0, 0}, {r.width, r.height}};
      vkCmdBeginRenderPass(cmd, &rbi, VK_SUBPASS_CONTENTS_INLINE);
      for (uint32_t y = 0; y < r.height; y++) {
         for (uint32_t x = 0; x < r.width; x++) {
            VkClearAttachment ca = {};
            ca.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
            // Copies the four floats of one texel: with width 3, x = 2 and y = 1 this starts at 4
            // * (1 * 3 + 2) = 20 and takes texels 20 to 23.
            memcpy(ca.clearValue.color.float32, &r.texels[4 * ((size_t)y * r.width + x)], 16);
            // A one-pixel rectangle in layer 0, one layer deep. A clear sets every sample of the
            // pixels it covers, which gives all samples the same value.
            VkClearRect rect = {{{(int32_t)x, (int32_t)y}, {1, 1}}, 0, 1};
            vkCmdClearAttachments(cmd, 1, &ca, 1, &rect);
         }
      }
      vkCmdEndRenderPass(cmd);
   }

   // Destroys users before what they use: the framebuffer before its view, views before their
   // image or buffer, and memory last. The null checks serve slots of other kinds and entries left
   // half made by a failure. Run calls it once the queue is idle.
   void FreeSampled(Sampled &s)
   {
      for (size_t i = 0; i < s.images.size(); i++) {
         if (s.framebuffers[i] != VK_NULL_HANDLE) {
            vkDestroyFramebuffer(device, s.framebuffers[i], nullptr);
         }
         if (s.passes[i] != VK_NULL_HANDLE) {
            vkDestroyRenderPass(device, s.passes[i], nullptr);
         }
         if (s.imageViews[i] != VK_NULL_HANDLE) {
            vkDestroyImageView(device, s.imageViews[i], nullptr);
         }
         if (s.images[i] != VK_NULL_HANDLE) {
            vkDestroyImage(device, s.images[i], nullptr);
         }
         if (s.bufferViews[i] != VK_NULL_HANDLE) {
            vkDestroyBufferView(device, s.bufferViews[i], nullptr);
         }
         if (s.buffers[i] != VK_NULL_HANDLE) {
            vkDestroyBuffer(device, s.buffers[i], nullptr);
         }
         if (s.samplers[i] != VK_NULL_HANDLE) {
            vkDestroySampler(device, s.samplers[i], nullptr);
         }
         if (s.memory[i] != VK_NULL_HANDLE) {
            vkFreeMemory(device, s.memory[i], nullptr);
         }
      }
   }

   VkInstance instance = VK_NULL_HANDLE;
   // Belongs to the instance, as the queue belongs to the device, so the destructor releases
   // neither by itself.
   VkPhysicalDevice physical = VK_NULL_HANDLE;
   VkDevice device = VK_NULL_HANDLE;
   VkQueue queue = VK_NULL_HANDLE;
   uint32_t family = 0;
};

} // namespace nvltest
