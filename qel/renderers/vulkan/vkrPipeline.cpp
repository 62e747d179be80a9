/*
 * vkrPipeline.cpp --
 *
 *    The graphics pipeline cache: the blend part of the key filled just
 *    before a lookup, the translation of a key into a pipeline and its
 *    layout, and the batched destruction of pipelines that left the cache.
 */
#include "vkrPipeline.h"

#include <string.h>

#include "cityhash.h"
#include "log.h"
#include "lrucache.h"
#include "qelMemMgr.h"
#include "vkrBlend.h"
#include "vkrDevice.h"
#include "vkrShader.h"
#include "vm_assert.h"

namespace {

/* The free callback has no argument of its own: it reaches the list through here. */
VKRPipelineCache *pipelineCacheForFree;

// Keys are hashed and compared as raw bytes, so padding and unused fields count as well. Two keys
// that mean the same match only if both began from VKRPipelineKey_Reset, which zeroes those bytes.
// VKRPipeline_Create computes this same hash itself for its lookup, so the two must stay alike.
uint64_t
VKRPipelineKeyHash(const void *key)
{
   return CityHash64(key, VKR_PIPELINE_KEY_BYTES);
}

bool
VKRPipelineKeyEqual(const void *a, const void *b)
{
   return memcmp(a, b, VKR_PIPELINE_KEY_BYTES) == 0;
}

// Runs for entries that leave the cache. No device is at hand, and a command buffer may still use
// the pipeline, so the handles are only copied to the evicted list, for
// VKRPipelineCache_DestroyEvicted to destroy later. Entries with neither handle, left by failed
// creations, are not queued.
void
VKRPipelineEntryFree(void *key, void *value)
{
   if (value != nullptr) {
      VKRPipelineEntry *entry = static_cast<VKRPipelineEntry *>(value);
      if (pipelineCacheForFree != nullptr &&
          (entry->pipeline != VK_NULL_HANDLE || entry->layout != VK_NULL_HANDLE)) {
         DynBuf_SafeAppend(&pipelineCacheForFree->evicted, entry, sizeof *entry, __FILE__,
                           __LINE__);
      }
      // The list holds a copy of the struct, so the entry's own memory can go at once. The append
      // has to come first.
      QELMemMgr_Free(VKR_MEM_RENDERER, entry);
   }
   if (key != nullptr) {
      QELMemMgr_Free(VKR_MEM_RENDERER, key);
   }
}

// Rewrites an alpha blend factor for a target that keeps its alpha in red. There the destination
// alpha is read through the colour channels, so DST_ALPHA becomes DST_COLOR; other factors pass
// unchanged.
uint8_t
VKRAlphaFactorAsColor(uint8_t factor)
{
   if (factor == VK_BLEND_FACTOR_DST_ALPHA) {
      return VK_BLEND_FACTOR_DST_COLOR;
   }
   if (factor == VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA) {
      return VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR;
   }
   return factor;
}

// Folds destination alpha to the constant 1: DST_ALPHA becomes ONE and ONE_MINUS_DST_ALPHA becomes
// 1 - 1 = ZERO. SRC_ALPHA_SATURATE as a colour factor is min(As, 1 - Ad), which is then min(As, 0)
// = ZERO as well.
uint8_t
VKRWithoutDstAlpha(uint8_t factor)
{
   if (factor == VK_BLEND_FACTOR_DST_ALPHA) {
      return VK_BLEND_FACTOR_ONE;
   }
   if (factor == VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA ||
       factor == VK_BLEND_FACTOR_SRC_ALPHA_SATURATE) {
      return VK_BLEND_FACTOR_ZERO;
   }
   return factor;
}

// Indexed by the VKR_STAGE_ values, as are the key's modules, set layouts and push ranges. The
// order here is therefore not pipeline order and must change together with those values.
const VkShaderStageFlagBits kStageFlags[VKR_GRAPHICS_STAGES] = {
   VK_SHADER_STAGE_VERTEX_BIT, VK_SHADER_STAGE_FRAGMENT_BIT, VK_SHADER_STAGE_GEOMETRY_BIT,
   VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT, VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT,
};

// The descriptor set number is the stage index, so a stage's set stays at the same number
// whichever other stages are present. On failure the layout is null and the caller skips the
// pipeline.
void
VKRPipelineCreateLayout(VKRDevice *dev, const VKRPipelineKey *key, VkPipelineLayout *layout)
{
   VkDescriptorSetLayout sets[VKR_GRAPHICS_STAGES];
   uint32_t setCount = 1;
   for (uint32_t i = 0; i < VKR_GRAPHICS_STAGES; i++) {
      /* A stage without a layout of its own takes the empty one: Vulkan wants a handle. */
      sets[i] = key->setLayouts[i] != VK_NULL_HANDLE ? key->setLayouts[i]
                                                     : dev->emptyDescriptorSetLayout;
      // Trailing empty sets are cut off, but gaps are kept. If only stages 0 and 2 have layouts of
      // their own, setCount is 3 and set 1 is the empty layout. With none at all, one empty set
      // remains.
      if (sets[i] != dev->emptyDescriptorSetLayout) {
         setCount = i + 1;
      }
   }
   VkPushConstantRange ranges[VKR_GRAPHICS_STAGES];
   uint32_t rangeCount = 0;
   for (uint32_t i = 0; i < VKR_GRAPHICS_STAGES; i++) {
      // Each stage gets a range of its own, which meets Vulkan's rule that no two ranges name the
      // same stage. A mask of 0x5 gives two ranges, for the vertex and geometry stages, packed at
      // the front of the array.
      if ((key->pushConstantStages >> i) & 1) {
         ranges[rangeCount].stageFlags = kStageFlags[i];
         ranges[rangeCount].offset = key->pushRanges[i].offset;
         ranges[rangeCount].size = key->pushRanges[i].size;
         rangeCount++;
      }
   }
   VkPipelineLayoutCreateInfo layoutInfo = {};
   layoutInfo.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
   layoutInfo.setLayoutCount = setCount;
   layoutInfo.pSetLayouts = sets;
   layoutInfo.pushConstantRangeCount = rangeCount;
   layoutInfo.pPushConstantRanges = rangeCount > 0 ? ranges : nullptr;
   VkResult r = VK.CreatePipelineLayout(dev->device, &layoutInfo, VK.allocator, layout);
   if (r != VK_SUCCESS) {
      *layout = VK_NULL_HANDLE;
      Log_Warning("Vulkan Renderer: VK.CreatePipelineLayout(dev->device, &layoutInfo, "
                  "VK.allocator, &entry->layout) call failed, result = %s\n", VKR_ResultName(r));
   }
}

uint32_t streamSelectThrottle;

// Translates the key into the create-info structs and makes the pipeline. The structs point at one
// another and at locals here, so these must all live until the create call near the end. Extension
// structs are linked only when they are needed, since Vulkan rejects ones whose extension is not
// enabled. The result is null if creation fails.
VkPipeline
VKRPipelineCreateGraphics(VKRDevice *dev, const VKRPipelineKey *key, VkRenderPass renderPass,
                          VkPipelineLayout layout)
{
   bool tessellated = key->patchControlPoints != 0;

   /* Vertex input, with the instance divisors chained when the device takes them. */
   VkPipelineVertexInputStateCreateInfo vertexInput = {};
   vertexInput.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
   vertexInput.vertexBindingDescriptionCount = key->vertexBindingCount;
   vertexInput.pVertexBindingDescriptions = key->bindings;
   vertexInput.vertexAttributeDescriptionCount = key->vertexAttributeCount;
   vertexInput.pVertexAttributeDescriptions = key->attributes;
   VkVertexInputBindingDivisorDescriptionEXT divisors[32];
   VkPipelineVertexInputDivisorStateCreateInfoEXT divisorState = {};
   if (dev->extensions.EXT_vertex_attribute_divisor) {
      uint32_t n = 0;
      // Bindings stepped per vertex are left out, because Vulkan allows divisors only on
      // per-instance bindings. Thus n can be smaller than i, and the array is filled without gaps.
      for (uint32_t i = 0; i < key->vertexBindingCount && i < 32; i++) {
         if (key->bindings[i].inputRate == VK_VERTEX_INPUT_RATE_INSTANCE) {
            divisors[n].binding = key->bindings[i].binding;
            divisors[n].divisor = key->divisors[i];
            n++;
         }
      }
      // Vulkan requires at least one divisor in this struct, so with no per-instance binding it is
      // not chained.
      if (n > 0) {
         divisorState.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_DIVISOR_STATE_CREATE_INFO_EXT;
         divisorState.vertexBindingDivisorCount = n;
         divisorState.pVertexBindingDivisors = divisors;
         vertexInput.pNext = &divisorState;
      }
   }

   VkPipelineInputAssemblyStateCreateInfo inputAssembly = {};
   inputAssembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
   inputAssembly.topology = static_cast<VkPrimitiveTopology>(key->topology);
   inputAssembly.primitiveRestartEnable = key->primitiveRestartEnable;

   VkPipelineTessellationStateCreateInfo tessellation = {};
   tessellation.sType = VK_STRUCTURE_TYPE_PIPELINE_TESSELLATION_STATE_CREATE_INFO;
   tessellation.patchControlPoints = key->patchControlPoints;

   /* Stages in pipeline order; hull and domain only with patches. */
   static const uint32_t kOrder[VKR_GRAPHICS_STAGES] = {
      VKR_STAGE_VERTEX, VKR_STAGE_HULL, VKR_STAGE_DOMAIN, VKR_STAGE_GEOMETRY, VKR_STAGE_FRAGMENT,
   };
   VkPipelineShaderStageCreateInfo stages[VKR_GRAPHICS_STAGES] = {};
   uint32_t stageCount = 0;
   // Graphics stages without a module are passed over, so the array holds only real stages. Hull
   // and domain modules that remain in the key are ignored when patchControlPoints is 0.
   for (uint32_t s : kOrder) {
      if (key->modules[s] == VK_NULL_HANDLE) {
         continue;
      }
      if ((s == VKR_STAGE_HULL || s == VKR_STAGE_DOMAIN) && !tessellated) {
         continue;
      }
      VkPipelineShaderStageCreateInfo &st = stages[stageCount++];
      st.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
      st.stage = kStageFlags[s];
      st.module = key->modules[s];
      st.pName = "main";
   }

   // Viewports and scissors are dynamic state, so only their counts are fixed here and the
   // rectangles stay null. The two counts must be equal, hence the one source.
   VkPipelineViewportStateCreateInfo viewport = {};
   viewport.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
   viewport.viewportCount = key->viewportCount;
   viewport.scissorCount = key->viewportCount;

   VkPipelineRasterizationStateCreateInfo raster = {};
   raster.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
   // With the depth-clip extension, clamping and clipping are separate switches: clamping stays on
   // and the key decides only about clipping. Without it, the one clamp flag decides both, so the
   // branch below sets it to the inverse of depthClipEnable.
   raster.depthClampEnable = VK_TRUE;
   raster.rasterizerDiscardEnable = key->rasterizerDiscard;
   raster.polygonMode = static_cast<VkPolygonMode>(key->polygonMode);
   raster.cullMode = key->cullMode;
   raster.frontFace = static_cast<VkFrontFace>(key->frontFace);
   raster.depthBiasEnable = key->depthBiasEnable;
   raster.lineWidth = 1.0f;
   // Points at the pNext field that the next optional struct has to fill. Each block that links a
   // struct moves it on to that struct's own pNext, so skipped blocks leave no hole.
   const void **chain = &raster.pNext;
   VkPipelineRasterizationDepthClipStateCreateInfoEXT depthClip = {};
   if (dev->extensions.EXT_depth_clip_enable) {
      depthClip.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_DEPTH_CLIP_STATE_CREATE_INFO_EXT;
      depthClip.depthClipEnable = key->depthClipEnable;
      *chain = &depthClip;
      chain = &depthClip.pNext;
   } else {
      /* Clamping is the only way left to keep fragments outside the depth range. */
      raster.depthClampEnable = key->depthClipEnable ? VK_FALSE : VK_TRUE;
   }

   // The mode from the key is a request. It is lowered below where the rest of the state rules it
   // out.
   uint32_t mode = key->lineRasterizationMode;
   bool stipple = key->lineStippleEnable != 0;
   // Vulkan forbids Bresenham and smooth lines together with sample shading or alpha to coverage,
   // so either of these forces another mode.
   bool perSampleOrCoverage = key->sampleShadingEnable || key->alphaToCoverageEnable;
   bool rectangularStipple = dev->lineFeatures.stippledRectangularLines && stipple;
   // Both counts are looked at because rasterization can run with one sample while the attachments
   // have more, or the reverse.
   bool multisampled = key->rasterizationSamples > 1 || key->attachmentSamples > 1;
   // Multisampling alone also ends Bresenham, except on llvmpipe; sample shading and alpha to
   // coverage end it there too. The replacement is the rectangular mode if a stipple is wanted and
   // the device can stipple such lines, otherwise the default mode.
   if (mode == VK_LINE_RASTERIZATION_MODE_BRESENHAM_EXT &&
       ((multisampled && !dev->isLlvmpipe) || perSampleOrCoverage)) {
      mode = rectangularStipple ? VK_LINE_RASTERIZATION_MODE_RECTANGULAR_EXT
                                : VK_LINE_RASTERIZATION_MODE_DEFAULT_EXT;
   } else if (mode == VK_LINE_RASTERIZATION_MODE_RECTANGULAR_SMOOTH_EXT && perSampleOrCoverage) {
      mode = rectangularStipple ? VK_LINE_RASTERIZATION_MODE_RECTANGULAR_EXT
                                : VK_LINE_RASTERIZATION_MODE_DEFAULT_EXT;
   }
   VkPipelineRasterizationLineStateCreateInfoEXT lineState = {};
   bool strict = dev->props.limits.strictLines && dev->lineFeatures.stippledRectangularLines;
   // The default mode is 0 and normally needs no struct. With strict lines it means rectangular
   // lines, so a stipple can still apply and the struct is chained for it. For example, a stippled
   // Bresenham line with sample shading, on a device without stippled rectangular lines, falls to
   // mode 0; strict is then false, nothing is chained and the line is drawn solid.
   if (dev->extensions.EXT_line_rasterization &&
       (strict ? (mode != 0 || stipple) : mode != 0)) {
      lineState.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_LINE_STATE_CREATE_INFO_EXT;
      lineState.lineRasterizationMode = static_cast<VkLineRasterizationModeEXT>(mode);
      lineState.stippledLineEnable = stipple;
      // Factor and pattern only fill the struct with valid values. Whenever this extension is
      // present the stipple is dynamic state, so the command buffer supplies the real ones.
      lineState.lineStippleFactor = 1;
      lineState.lineStipplePattern = 0xFFFF;
      *chain = &lineState;
      chain = &lineState.pNext;
   }

   VkPipelineRasterizationStateStreamCreateInfoEXT streamState = {};
   // Stream 0 is what Vulkan rasterizes without this struct, so it needs none. On a device that
   // cannot select a stream the pipeline is still made, but it rasterizes stream 0 and a throttled
   // warning is logged.
   if (key->rasterizationStream >= 1 && key->rasterizationStream <= 254) {
      if (dev->transformFeedbackProps.transformFeedbackRasterizationStreamSelect) {
         streamState.sType =
            VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_STREAM_CREATE_INFO_EXT;
         streamState.rasterizationStream = key->rasterizationStream;
         *chain = &streamState;
         chain = &streamState.pNext;
      } else {
         Log_WarningThrottled(&streamSelectThrottle,
                              "Vulkan Renderer: transformFeedbackRasterizationStreamSelect not "
                              "supported by Vulkan driver.\n");
      }
   }

   VkPipelineRasterizationProvokingVertexStateCreateInfoEXT provoking = {};
   // Mode 0 is Vulkan's default, the first vertex. Another mode is chained without a look at the
   // device's extensions, so the key may hold one only where the provoking-vertex extension is
   // enabled.
   if (key->provokingVertexMode != 0) {
      provoking.sType =
         VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_PROVOKING_VERTEX_STATE_CREATE_INFO_EXT;
      provoking.provokingVertexMode =
         static_cast<VkProvokingVertexModeEXT>(key->provokingVertexMode);
      *chain = &provoking;
      chain = &provoking.pNext;
   }

   VkPipelineMultisampleStateCreateInfo multisample = {};
   multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
   // A count of 0 in the key means single-sampled. The Vulkan flag bits have the value of the
   // count they name, so the number can be cast here and serve as a plain count below.
   multisample.rasterizationSamples = static_cast<VkSampleCountFlagBits>(
      key->rasterizationSamples != 0 ? key->rasterizationSamples : 1);
   multisample.sampleShadingEnable = key->sampleShadingEnable;
   // With sample shading on, a minimum of 1.0 asks for a shader run for each sample; with it off
   // the value is ignored.
   multisample.minSampleShading = 1.0f;
   // Vulkan reads one mask word per 32 samples, so this single word covers counts up to 32.
   VkSampleMask sampleMask = key->sampleMask;
   multisample.pSampleMask = &sampleMask;
   multisample.alphaToCoverageEnable = key->alphaToCoverageEnable;
   VkSampleLocationEXT centres[32];
   VkPipelineSampleLocationsStateCreateInfoEXT locations = {};
   uint32_t samples = multisample.rasterizationSamples;
   // Putting every sample at the pixel centre makes all samples of a pixel agree on coverage, so
   // edges look as they would without multisampling although the attachments keep their sample
   // count. The bound of 32 is the size of the array of centres.
   if (dev->extensions.EXT_sample_locations && samples > 1 && samples <= 32 &&
       (!key->multisampleEnable || key->centerSampleLocations)) {
      for (uint32_t i = 0; i < samples; i++) {
         centres[i] = {0.5f, 0.5f};
      }
      locations.sType = VK_STRUCTURE_TYPE_PIPELINE_SAMPLE_LOCATIONS_STATE_CREATE_INFO_EXT;
      locations.sampleLocationsEnable = VK_TRUE;
      locations.sampleLocationsInfo.sType = VK_STRUCTURE_TYPE_SAMPLE_LOCATIONS_INFO_EXT;
      locations.sampleLocationsInfo.sampleLocationsPerPixel =
         static_cast<VkSampleCountFlagBits>(samples);
      locations.sampleLocationsInfo.sampleLocationGridSize = {1, 1};
      // The count has to be samples per pixel times grid width times grid height; with a 1 by 1
      // grid that is just the sample count.
      locations.sampleLocationsInfo.sampleLocationsCount = samples;
      locations.sampleLocationsInfo.pSampleLocations = centres;
      multisample.pNext = &locations;
   }

   VkPipelineColorBlendAttachmentState attachments[8] = {};
   uint32_t attachmentCount = key->colorAttachmentCount < 8 ? key->colorAttachmentCount : 8;
   for (uint32_t i = 0; i < attachmentCount; i++) {
      const VKRBlendAttachmentKey &b = key->blend[i];
      attachments[i].blendEnable = b.blendEnable;
      attachments[i].srcColorBlendFactor = static_cast<VkBlendFactor>(b.srcColorBlendFactor);
      attachments[i].dstColorBlendFactor = static_cast<VkBlendFactor>(b.dstColorBlendFactor);
      attachments[i].colorBlendOp = static_cast<VkBlendOp>(b.colorBlendOp);
      attachments[i].srcAlphaBlendFactor = static_cast<VkBlendFactor>(b.srcAlphaBlendFactor);
      attachments[i].dstAlphaBlendFactor = static_cast<VkBlendFactor>(b.dstAlphaBlendFactor);
      attachments[i].alphaBlendOp = static_cast<VkBlendOp>(b.alphaBlendOp);
      attachments[i].colorWriteMask = b.colorWriteMask;
   }
   VkPipelineColorBlendStateCreateInfo colorBlend = {};
   colorBlend.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
   colorBlend.logicOpEnable = key->logicOpEnable;
   colorBlend.logicOp = static_cast<VkLogicOp>(key->logicOp);
   colorBlend.attachmentCount = attachmentCount;
   colorBlend.pAttachments = attachments;

   // This copy is needed because the key is const. Type and pNext are set afresh, so nothing the
   // key holds in these two fields reaches the driver.
   VkPipelineDepthStencilStateCreateInfo depthStencil = key->depthStencil;
   depthStencil.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
   depthStencil.pNext = nullptr;

   // Eleven is exactly the most the code below adds: two extended states, eight that are always
   // dynamic, and the line stipple. Another state needs a larger array.
   VkDynamicState dynamic[11];
   uint32_t dynamicCount = 0;
   if (dev->extensions.EXT_extended_dynamic_state &&
       dev->dynamicStateFeatures.extendedDynamicState) {
      // When these two are dynamic, the cull mode and front face set from the key above are
      // ignored, and the command buffer must set both before a draw.
      dynamic[dynamicCount++] = VK_DYNAMIC_STATE_CULL_MODE_EXT;
      dynamic[dynamicCount++] = VK_DYNAMIC_STATE_FRONT_FACE_EXT;
   }
   dynamic[dynamicCount++] = VK_DYNAMIC_STATE_VIEWPORT;
   dynamic[dynamicCount++] = VK_DYNAMIC_STATE_SCISSOR;
   dynamic[dynamicCount++] = VK_DYNAMIC_STATE_LINE_WIDTH;
   dynamic[dynamicCount++] = VK_DYNAMIC_STATE_DEPTH_BIAS;
   dynamic[dynamicCount++] = VK_DYNAMIC_STATE_BLEND_CONSTANTS;
   dynamic[dynamicCount++] = VK_DYNAMIC_STATE_STENCIL_COMPARE_MASK;
   dynamic[dynamicCount++] = VK_DYNAMIC_STATE_STENCIL_WRITE_MASK;
   dynamic[dynamicCount++] = VK_DYNAMIC_STATE_STENCIL_REFERENCE;
   if (dev->extensions.EXT_line_rasterization) {
      dynamic[dynamicCount++] = VK_DYNAMIC_STATE_LINE_STIPPLE_EXT;
   }
   VkPipelineDynamicStateCreateInfo dynamicState = {};
   dynamicState.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
   dynamicState.dynamicStateCount = dynamicCount;
   dynamicState.pDynamicStates = dynamic;

   VkGraphicsPipelineCreateInfo pipelineInfo = {};
   pipelineInfo.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
   pipelineInfo.stageCount = stageCount;
   pipelineInfo.pStages = stages;
   pipelineInfo.pVertexInputState = &vertexInput;
   pipelineInfo.pInputAssemblyState = &inputAssembly;
   // The tessellation state goes in only for patches, by the same test that admits the hull and
   // domain stages above.
   pipelineInfo.pTessellationState = tessellated ? &tessellation : nullptr;
   pipelineInfo.pViewportState = &viewport;
   pipelineInfo.pRasterizationState = &raster;
   pipelineInfo.pMultisampleState = &multisample;
   pipelineInfo.pDepthStencilState = &depthStencil;
   pipelineInfo.pColorBlendState = &colorBlend;
   pipelineInfo.pDynamicState = &dynamicState;
   pipelineInfo.layout = layout;
   // The pipeline is not tied to this one render pass: Vulkan lets it be used with any pass
   // compatible with it.
   pipelineInfo.renderPass = renderPass;
   pipelineInfo.subpass = 0;
   pipelineInfo.basePipelineIndex = -1;

   VkPipeline pipeline = VK_NULL_HANDLE;
   VkResult r = VK.CreateGraphicsPipelines(dev->device, VK_NULL_HANDLE, 1, &pipelineInfo,
                                           VK.allocator, &pipeline);
   if (r != VK_SUCCESS) {
      pipeline = VK_NULL_HANDLE;
      Log_Warning("Vulkan Renderer: VK.CreateGraphicsPipelines(dev->device, VK_NULL_HANDLE, 1, "
                  "&pipelineInfo, VK.allocator, &pipeline) call failed, result = %s\n",
                  VKR_ResultName(r));
   }
   return pipeline;
}

}  // namespace

// Has to run before any field is filled in. Zeroing the whole struct, padding included, is what
// makes bytewise comparison of keys dependable; the full sample mask is the one default besides
// the struct type that is not zero.
void
VKRPipelineKey_Reset(VKRPipelineKey *key)
{
   memset(key, 0, sizeof *key);
   key->depthStencil.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
   key->sampleMask = UINT32_MAX;
}

// Bit i of each mask stands for colour target i. The guest's blend state is reduced to what
// matters for these targets, so that states with the same effect tend to give the same key and
// share a pipeline. A null blendState means no logic op, no blending and all channels written.
void
VKRPipelineKey_SetBlend(VKRPipelineKey *key, const VKRBlendState *blendState,
                        uint32_t noAlphaMask, uint32_t alphaOnlyMask, uint32_t shaderOutputs,
                        uint32_t attachmentCount)
{
   const VKRBlendState *bs = blendState;
   key->colorAttachmentCount = (uint8_t)attachmentCount;
   if (bs == nullptr) {
      key->logicOpEnable = 0;
      key->logicOp = 0;
      noAlphaMask = 0;
      alphaOnlyMask = 0;
   } else {
      key->logicOpEnable = bs->logicOpEnable;
      key->logicOp = bs->logicOp;
      noAlphaMask &= shaderOutputs;
      alphaOnlyMask &= shaderOutputs;
   }
   // All eight slots are written whatever attachmentCount is. The whole array can take part in the
   // key's hash, so a slot left over from an earlier draw would cause needless misses.
   for (uint32_t i = 0; i < 8; i++) {
      VKRBlendAttachmentKey &out = key->blend[i];
      // Blend settings of a target the shader does not write are dropped. With shaderOutputs of
      // 0x5 only targets 0 and 2 take the guest's settings, and states that differ elsewhere give
      // equal keys.
      if (!((shaderOutputs >> i) & 1)) {
         out = {};
         out.colorWriteMask = 0xF;
         continue;
      }
      out = {};
      if (bs != nullptr) {
         static_assert(sizeof bs->targets[i] == sizeof out);
         // A raw copy, so both structs need the same fields in the same order; the assertion above
         // checks the size alone.
         memcpy(&out, &bs->targets[i], sizeof out);
      } else {
         out.colorWriteMask = 0xF;
      }
      if ((alphaOnlyMask >> i) & 1) {
         /* The alpha of these targets lives in their red channel. */
         out.colorWriteMask = (out.colorWriteMask & 0x8) ? 0xF : 0;
         // The alpha equation moves into the colour equation, because red is a colour channel. An
         // alpha pair of ONE and ONE_MINUS_DST_ALPHA becomes a colour pair of ONE and
         // ONE_MINUS_DST_COLOR, and the guest's own colour factors are discarded. Likewise the
         // write mask above follows the alpha bit alone: 0x7 becomes 0 and 0x8 becomes 0xF.
         out.srcColorBlendFactor = VKRAlphaFactorAsColor(out.srcAlphaBlendFactor);
         out.dstColorBlendFactor = VKRAlphaFactorAsColor(out.dstAlphaBlendFactor);
         out.colorBlendOp = out.alphaBlendOp;
         // The old alpha equation has been moved, so it is reset to fixed values and no longer
         // tells keys apart.
         out.srcAlphaBlendFactor = 0;
         out.dstAlphaBlendFactor = 0;
         out.alphaBlendOp = 0;
      } else if ((noAlphaMask >> i) & 1) {
         /* A target without alpha reads it as one. */
         out.srcColorBlendFactor = VKRWithoutDstAlpha(out.srcColorBlendFactor);
         out.dstColorBlendFactor = VKRWithoutDstAlpha(out.dstColorBlendFactor);
         out.srcAlphaBlendFactor = VKRWithoutDstAlpha(out.srcAlphaBlendFactor);
         out.dstAlphaBlendFactor = VKRWithoutDstAlpha(out.dstAlphaBlendFactor);
      }
   }
}

// Registers the cache for the free callback as well, so its address must stay the same for as long
// as it is in use.
void
VKRPipelineCache_Create(VKRPipelineCache *cache)
{
   cache->lru = LRUCache_Create(VKR_PIPELINE_CACHE_SIZE, VKRPipelineKeyHash, VKRPipelineKeyEqual,
                                VKRPipelineEntryFree);
   DynBuf_Init(&cache->evicted);
   pipelineCacheForFree = cache;
}

// The list is a flat array of entry copies, so its byte size divided by the entry size is the
// count.
uint32_t
VKRPipelineCache_EvictedCount(const VKRPipelineCache *cache)
{
   return (uint32_t)(DynBuf_GetSize(&cache->evicted) / sizeof(VKRPipelineEntry));
}

// Call this only once the GPU has finished all work that may use the queued pipelines, since
// Vulkan forbids destroying one that a pending command buffer refers to. Either handle of an entry
// can be null, so each is tested on its own.
void
VKRPipelineCache_DestroyEvicted(VKRDevice *dev, VKRPipelineCache *cache)
{
   uint32_t count = VKRPipelineCache_EvictedCount(cache);
   const VKRPipelineEntry *pairs = static_cast<const VKRPipelineEntry *>(DynBuf_Get(&cache->evicted));
   for (uint32_t i = 0; i < count; i++) {
      if (pairs[i].pipeline != VK_NULL_HANDLE) {
         VK.DestroyPipeline(dev->device, pairs[i].pipeline, VK.allocator);
      }
      if (pairs[i].layout != VK_NULL_HANDLE) {
         VK.DestroyPipelineLayout(dev->device, pairs[i].layout, VK.allocator);
      }
   }
   // Emptying the list keeps a later call from destroying the same handles again.
   DynBuf_SetSize(&cache->evicted, 0);
}

namespace {

// Carries the search through the cache walk: the stage slot and shader to look for, and the
// pointers to the cached keys that matched.
struct VKRDropShaderScan {
   uint32_t stage;
   const VKRShader *shader;
   DynBuf keys;
};

/* The key's graphics stage of a URGO stage, or -1 for compute. */
int32_t
VKRPipelineStageOfShader(uint32_t urgoStage)
{
   switch (urgoStage) {
   case URGO_STAGE_VERT:
      return VKR_STAGE_VERTEX;
   case URGO_STAGE_FRAG:
      return VKR_STAGE_FRAGMENT;
   case URGO_STAGE_GEOM:
      return VKR_STAGE_GEOMETRY;
   case URGO_STAGE_HULL:
      return VKR_STAGE_HULL;
   case URGO_STAGE_DOMA:
      return VKR_STAGE_DOMAIN;
   default:
      return -1;
   }
}

// Matches a cached key when its module for the scanned stage belongs to some variant of the
// shader. A key without that stage can match none.
void
VKRDropShaderVisit(void *key, void *value, void *clientData)
{
   (void)value;
   VKRDropShaderScan *scan = static_cast<VKRDropShaderScan *>(clientData);
   VkShaderModule module = static_cast<const VKRPipelineKey *>(key)->modules[scan->stage];
   if (module == VK_NULL_HANDLE) {
      return;
   }
   for (const VKRShaderVariant *v = scan->shader->variants; v != nullptr; v = v->next) {
      if (v->module == module) {
         // Stores the pointer to the cache's own key, not a copy of it. Returning at the first
         // match lists a key once at most; a second removal would be given a pointer already
         // freed.
         DynBuf_SafeAppend(&scan->keys, &key, sizeof key, __FILE__, __LINE__);
         return;
      }
   }
}

}  // namespace

// Must run while the shader's variants are still linked and hold their modules, as these are what
// the keys are matched by. A driver may hand out a destroyed module's handle again, so a key left
// behind could match a new shader and yield the old pipeline. A null shader, a compute shader or a
// cache without a table is ignored.
void
VKRPipelineCache_DropShader(VKRPipelineCache *cache, const VKRShader *shader)
{
   int32_t stage = shader != nullptr ? VKRPipelineStageOfShader(shader->stage) : -1;
   if (stage < 0 || cache->lru == nullptr) {
      return;
   }
   VKRDropShaderScan scan = {(uint32_t)stage, shader, {}};
   DynBuf_Init(&scan.keys);
   LRUCache_ForEach(cache->lru, VKRDropShaderVisit, &scan);
   /* Removed after the walk: removal reorders the table the walk reads. */
   uint32_t n = (uint32_t)(DynBuf_GetSize(&scan.keys) / sizeof(void *));
   void *const *keys = static_cast<void *const *>(DynBuf_Get(&scan.keys));
   for (uint32_t i = 0; i < n; i++) {
      LRUCache_Remove(cache->lru, keys[i]);
   }
   DynBuf_Destroy(&scan.keys);
}

// Emptying the table sends the entries through the free callback to the evicted list, which is
// then destroyed in turn. As with that list, the GPU must be done with all the pipelines.
void
VKRPipelineCache_Destroy(VKRDevice *dev, VKRPipelineCache *cache)
{
   if (cache->lru != nullptr) {
      // The callback is pointed at this cache for the teardown, so its entries land in its own
      // list. Afterwards another cache's registration is put back, while this cache's own is
      // cleared so that no pointer to it remains.
      VKRPipelineCache *previous = pipelineCacheForFree;
      pipelineCacheForFree = cache;
      LRUCache_Destroy(cache->lru);
      pipelineCacheForFree = previous == cache ? nullptr : previous;
      cache->lru = nullptr;
   }
   VKRPipelineCache_DestroyEvicted(dev, cache);
   DynBuf_Destroy(&cache->evicted);
}

// Looks the key up and, on a miss, makes layout and pipeline and caches both. The cache keeps
// ownership of the handles, so the caller must not destroy them. On a hit renderPass is not looked
// at, so equal keys must come with compatible render passes.
int
VKRPipeline_Create(VKRDevice *dev, VKRPipelineCache *cache, const VKRPipelineKey *key,
                   VkRenderPass renderPass, VkPipeline *pipeline, VkPipelineLayout *layout,
                   bool *hit)
{
   const VKRPipelineEntry *found = static_cast<const VKRPipelineEntry *>(
      LRUCache_LookupHashed(cache->lru, key, CityHash64(key, VKR_PIPELINE_KEY_BYTES)));
   if (found != nullptr) {
      *pipeline = found->pipeline;
      *layout = found->layout;
      *hit = true;
      return 1;
   }
   // Zeroed memory means the pipeline handle stays null if the layout cannot be made.
   VKRPipelineEntry *entry =
      static_cast<VKRPipelineEntry *>(QELMemMgr_Calloc(VKR_MEM_RENDERER, 1, sizeof *entry));
   VKRPipelineCreateLayout(dev, key, &entry->layout);
   // The cache keeps its own copy, since the caller's key may change after the call. It holds just
   // these bytes, so callbacks given a cached key may read only fields that lie within them.
   void *keyCopy = QELMemMgr_Alloc(VKR_MEM_RENDERER, VKR_PIPELINE_KEY_BYTES);
   memcpy(keyCopy, key, VKR_PIPELINE_KEY_BYTES);
   if (entry->layout != VK_NULL_HANDLE) {
      entry->pipeline = VKRPipelineCreateGraphics(dev, key, renderPass, entry->layout);
   }
   /* A full cache hands its oldest entry to the free callback, which queues it. */
   pipelineCacheForFree = cache;
   // A failed creation is cached too, with a null pipeline. The same key then hits and returns
   // null without another attempt for as long as the entry stays.
   LRUCache_Insert(cache->lru, keyCopy, entry);
   *pipeline = entry->pipeline;
   *layout = entry->layout;
   *hit = false;
   // The result is 1 on failure as well, so the caller has to test the pipeline handle for null.
   return 1;
}
