/*
 * vkGraphicsPipeline.h --
 *
 *    The fixed state of a test's graphics pipeline, beside vkCompute.h:
 *    filled polygons without culling, one sample, one colour attachment
 *    that writes every channel and blends nothing, no vertex input. A
 *    test changes the members it cares about and hands Info() to its own
 *    vkCreateGraphicsPipelines (the loader's or a dispatch table's). The
 *    record points into itself: it is neither copied nor moved.
 */
#pragma once

#include <stdint.h>

#include <vulkan/vulkan.h>

namespace nvltest {

struct VkGraphicsPipelineState {
   VkPipelineVertexInputStateCreateInfo vertexInput = {};
   VkPipelineInputAssemblyStateCreateInfo inputAssembly = {};
   VkPipelineTessellationStateCreateInfo tessellation = {};
   bool tessellated = false;
   VkViewport viewport = {};
   VkRect2D scissor = {};
   VkPipelineViewportStateCreateInfo viewportState = {};
   VkPipelineRasterizationStateCreateInfo rasterization = {};
   VkPipelineMultisampleStateCreateInfo multisample = {};
   VkPipelineColorBlendAttachmentState blend = {};
   VkPipelineColorBlendStateCreateInfo colorBlend = {};
   VkDynamicState dynamic[2] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
   VkPipelineDynamicStateCreateInfo dynamicState = {};
   bool dynamicViewport = false;   /* viewport and scissor set at record time */
   VkGraphicsPipelineCreateInfo info = {};

   VkGraphicsPipelineState()
   {
      vertexInput.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
      inputAssembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
      inputAssembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
      tessellation.sType = VK_STRUCTURE_TYPE_PIPELINE_TESSELLATION_STATE_CREATE_INFO;
      viewportState.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
      viewportState.viewportCount = 1;
      viewportState.scissorCount = 1;
      rasterization.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
      rasterization.polygonMode = VK_POLYGON_MODE_FILL;
      rasterization.cullMode = VK_CULL_MODE_NONE;
      rasterization.lineWidth = 1.0f;
      multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
      multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
      blend.colorWriteMask = 0xF;
      colorBlend.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
      colorBlend.attachmentCount = 1;
      dynamicState.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
      dynamicState.dynamicStateCount = 2;
   }
   VkGraphicsPipelineState(const VkGraphicsPipelineState &) = delete;
   VkGraphicsPipelineState &operator=(const VkGraphicsPipelineState &) = delete;

   /* A fixed viewport and scissor over width by height pixels. */
   void FixedViewport(uint32_t width, uint32_t height)
   {
      viewport = {0.0f, 0.0f, (float)width, (float)height, 0.0f, 1.0f};
      scissor = {{0, 0}, {width, height}};
      dynamicViewport = false;
   }

   const VkGraphicsPipelineCreateInfo *Info(const VkPipelineShaderStageCreateInfo *stages,
                                            uint32_t stageCount, VkPipelineLayout layout,
                                            VkRenderPass pass)
   {
      viewportState.pViewports = dynamicViewport ? nullptr : &viewport;
      viewportState.pScissors = dynamicViewport ? nullptr : &scissor;
      colorBlend.pAttachments = &blend;
      dynamicState.pDynamicStates = dynamic;
      info = {};
      info.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
      info.stageCount = stageCount;
      info.pStages = stages;
      info.pTessellationState = tessellated ? &tessellation : nullptr;
      info.pVertexInputState = &vertexInput;
      info.pInputAssemblyState = &inputAssembly;
      info.pViewportState = &viewportState;
      info.pRasterizationState = &rasterization;
      info.pMultisampleState = &multisample;
      info.pColorBlendState = &colorBlend;
      info.pDynamicState = dynamicViewport ? &dynamicState : nullptr;
      info.layout = layout;
      info.renderPass = pass;
      return &info;
   }
};

} // namespace nvltest
