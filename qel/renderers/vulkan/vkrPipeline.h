/*
 * vkrPipeline.h --
 *
 *    Graphics pipelines of the Vulkan renderer. The encoder gathers every
 *    piece of state that Vulkan bakes into a pipeline in one fixed-layout
 *    key; the key is hashed and compared as raw bytes, so every byte not
 *    written by a setter stays zero. Pipelines are made on the first draw
 *    with a new key and kept in a least-recently-used cache; evicted ones
 *    wait in a list until the work that may use them has completed.
 *
 *    Renderer thread only.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "dynbuf.h"
#include "vkrBlend.h"
#include "vkrEncoderInput.h"
#include "vkrUtil.h"

struct LRUCache;
struct VKRDevice;
struct VKRShader;
struct VKRBlendState;

enum {
   VKR_PIPELINE_KEY_BYTES = 1344,
   VKR_PIPELINE_CACHE_SIZE = 1000,
   VKR_PIPELINE_EVICT_BATCH = 250,
};

/* Graphics stage numbers of the key and of the encoder's stage variants. */
enum {
   VKR_STAGE_VERTEX = 0,
   VKR_STAGE_FRAGMENT = 1,
   VKR_STAGE_GEOMETRY = 2,
   VKR_STAGE_HULL = 3,
   VKR_STAGE_DOMAIN = 4,
   VKR_STAGE_COMPUTE = 5,
};

/* One colour attachment's blend entry: the blend state's own target record. */
typedef VKRBlendTarget VKRBlendAttachmentKey;

struct VKRPushRangeKey {
   uint16_t offset;
   uint16_t size;
};

struct VKRPipelineKey {
   uint8_t rasterizerDiscard;
   uint8_t depthBiasEnable;
   uint8_t depthClipEnable;
   uint8_t lineStippleEnable;
   uint8_t lineRasterizationMode;   /* VkLineRasterizationModeEXT */
   uint8_t polygonMode;
   uint8_t cullMode;                /* 0 when dynamic */
   uint8_t frontFace;               /* 0 when dynamic */
   uint32_t sampleMask;
   uint8_t rasterizationSamples;
   uint8_t multisampleEnable;
   uint8_t sampleShadingEnable;
   uint8_t alphaToCoverageEnable;
   uint8_t centerSampleLocations;
   uint8_t viewportCount;           /* also the scissor count */
   uint8_t rasterizationStream;
   uint8_t topology;                /* VkPrimitiveTopology */
   uint8_t primitiveRestartEnable;
   uint8_t patchControlPoints;
   uint8_t pushConstantStages;      /* bit per graphics stage */
   uint8_t provokingVertexMode;
   uint8_t logicOpEnable;
   uint8_t logicOp;
   uint8_t colorAttachmentCount;
   uint8_t pad27[5];
   VKRBlendAttachmentKey blend[8];
   VkPipelineDepthStencilStateCreateInfo depthStencil;
   uint8_t vertexBindingCount;
   uint8_t vertexAttributeCount;
   uint8_t pad202[2];
   VkVertexInputBindingDescription bindings[32];
   VkVertexInputAttributeDescription attributes[32];
   uint32_t divisors[32];
   uint8_t pad1228[4];
   VkDescriptorSetLayout setLayouts[VKR_GRAPHICS_STAGES];
   VkShaderModule modules[VKR_GRAPHICS_STAGES];
   uint8_t colorFormats[8];
   uint8_t depthFormat;
   uint8_t attachmentSamples;
   VKRPushRangeKey pushRanges[VKR_GRAPHICS_STAGES];
   uint8_t pad1342[2];
};
static_assert(sizeof(VKRPipelineKey) == VKR_PIPELINE_KEY_BYTES);
static_assert(offsetof(VKRPipelineKey, sampleMask) == 8);
static_assert(offsetof(VKRPipelineKey, topology) == 19);
static_assert(offsetof(VKRPipelineKey, provokingVertexMode) == 23);
static_assert(offsetof(VKRPipelineKey, blend) == 32);
static_assert(offsetof(VKRPipelineKey, depthStencil) == 96);
static_assert(sizeof(VkPipelineDepthStencilStateCreateInfo) == 104);
static_assert(offsetof(VKRPipelineKey, vertexBindingCount) == 200);
static_assert(offsetof(VKRPipelineKey, bindings) == 204);
static_assert(offsetof(VKRPipelineKey, attributes) == 588);
static_assert(offsetof(VKRPipelineKey, divisors) == 1100);
static_assert(offsetof(VKRPipelineKey, setLayouts) == 1232);
static_assert(offsetof(VKRPipelineKey, modules) == 1272);
static_assert(offsetof(VKRPipelineKey, colorFormats) == 1312);
static_assert(offsetof(VKRPipelineKey, depthFormat) == 1320);
static_assert(offsetof(VKRPipelineKey, attachmentSamples) == 1321);
static_assert(offsetof(VKRPipelineKey, pushRanges) == 1322);

/* A cached pipeline; a failed creation leaves a null handle so the key is not retried. */
struct VKRPipelineEntry {
   VkPipelineLayout layout;
   VkPipeline pipeline;
};

struct VKRPipelineCache {
   LRUCache *lru;
   DynBuf evicted;   /* VKRPipelineEntry pairs waiting for destruction */
};

void VKRPipelineKey_Reset(VKRPipelineKey *key);
/*
 * The blend part (logic op, attachment count, eight entries) from a blend
 * state (null: none), limited to the attachments the fragment shader writes.
 */
void VKRPipelineKey_SetBlend(VKRPipelineKey *key, const VKRBlendState *blendState,
                             uint32_t noAlphaMask, uint32_t alphaOnlyMask,
                             uint32_t shaderOutputs, uint32_t attachmentCount);

void VKRPipelineCache_Create(VKRPipelineCache *cache);
void VKRPipelineCache_Destroy(VKRDevice *dev, VKRPipelineCache *cache);
uint32_t VKRPipelineCache_EvictedCount(const VKRPipelineCache *cache);
void VKRPipelineCache_DestroyEvicted(VKRDevice *dev, VKRPipelineCache *cache);
/* Queues every entry that uses one of the shader's variants' modules at its stage. */
void VKRPipelineCache_DropShader(VKRPipelineCache *cache, const VKRShader *shader);

/* The cached or new pipeline and layout of the key; *hit tells which. Always 1. */
int VKRPipeline_Create(VKRDevice *dev, VKRPipelineCache *cache, const VKRPipelineKey *key,
                       VkRenderPass renderPass, VkPipeline *pipeline, VkPipelineLayout *layout,
                       bool *hit);
