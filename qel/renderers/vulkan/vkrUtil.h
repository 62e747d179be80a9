/*
 * vkrUtil.h --
 *
 *    The Vulkan renderer's loader and its log names. Nothing links against
 *    Vulkan: "libvulkan.so.1" is opened at run time and every command the
 *    renderer uses is resolved into the one table VK, which sits alone in
 *    a page that is read-only except while a loader fills it, so a stray
 *    write cannot redirect a Vulkan call. Loading runs on the thread that
 *    starts the renderer; the table is read from any thread afterwards.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vulkan/vulkan.h>

/* Memory kinds of the display core's memory manager that the renderer uses. */
enum {
   VKR_MEM_VULKAN = 39,
   VKR_MEM_RENDERER = 40,
   VKR_MEM_BUFFERS = 41,
   VKR_MEM_DRIVER = 42,
   VKR_MEM_TRANSIENT = 43,
};

/* One byte per optional extension; the other code tests them before use. */
struct VKRExtensionFlags {
   uint8_t EXT_4444_formats;
   uint8_t debugLabels;      /* never set */
   uint8_t debugMessenger;   /* never set */
   uint8_t EXT_custom_border_color;
   uint8_t unused4;
   uint8_t EXT_depth_clip_enable;
   uint8_t EXT_extended_dynamic_state;
   uint8_t EXT_line_rasterization;
   uint8_t EXT_load_store_op_none;
   uint8_t EXT_primitive_topology_list_restart;
   uint8_t EXT_provoking_vertex;
   uint8_t EXT_robustness2;
   uint8_t EXT_sample_locations;
   uint8_t EXT_shader_atomic_float;
   uint8_t EXT_shader_demote_to_helper_invocation;
   uint8_t EXT_texel_buffer_alignment;
   uint8_t EXT_transform_feedback;
   uint8_t EXT_vertex_attribute_divisor;
   uint8_t EXT_ycbcr_image_arrays;
   uint8_t KHR_external_fence_fd;
   uint8_t KHR_external_memory_fd;
   uint8_t KHR_external_semaphore_fd;
   uint8_t KHR_image_format_list;
   uint8_t KHR_sampler_ycbcr_conversion;
   uint8_t KHR_shader_draw_parameters;
   uint8_t KHR_shader_float_controls;
   uint8_t EXT_shader_viewport_index_layer;
   uint8_t KHR_surface;
   uint8_t KHR_xlib_surface;
   uint8_t KHR_swapchain;
   uint8_t NV_framebuffer_mixed_samples;
   uint8_t AMD_mixed_attachment_samples;
};
static_assert(sizeof(VKRExtensionFlags) == 32, "one byte per extension");

/* The resolved entry points: VK.CreateBuffer is vkCreateBuffer. */
struct alignas(4096) VKTable {
   const VkAllocationCallbacks *allocator;
#define VKR_PROC(n) PFN_vk##n n;
#define VKR_PROC_UNTYPED(n) PFN_vkVoidFunction n;
#include "vkrProcs.def"
#undef VKR_PROC
#undef VKR_PROC_UNTYPED
};
static_assert(sizeof(VKTable) == 4096, "the table is exactly one page");

extern VKTable VK;
/* The loader library's handle; null while unloaded. */
extern void *vkrLibrary;

bool VKRUtil_LoadLibrary(const VkAllocationCallbacks *allocator);
bool VKRUtil_LoadInstanceProcs(VkInstance instance, const VKRExtensionFlags *extensionFlags);
bool VKRUtil_LoadDeviceProcs(VkDevice device, const VKRExtensionFlags *extensionFlags);
void VKRUtil_UnloadLibrary(void);

/* Enumerant names: "unknown" for a value outside the table. */
const char *VKR_ResultName(VkResult result);
const char *VKR_FormatName(VkFormat format);
const char *VKR_ImageTypeName(VkImageType type);
const char *VKR_ImageTilingName(VkImageTiling tiling);
const char *VKR_FloatControlsIndependenceName(VkShaderFloatControlsIndependence value);
const char *VKR_ShaderStageName(uint32_t stage);

struct VKRFlagName {
   uint32_t mask;
   const char *name;
};

/*
 * Names the set bits of flags in table order, then any bits left as
 * "(unknown flags 0x%x)". The text lives in one of four rotating
 * buffers, so four results can stand in one log call.
 */
const char *VKR_FlagsToString(const VKRFlagName *table, size_t count, uint32_t flags,
                              const char *separator);
const char *VKR_MemoryPropertyFlagsName(VkMemoryPropertyFlags flags);
const char *VKR_MemoryHeapFlagsName(VkMemoryHeapFlags flags);
const char *VKR_ImageUsageFlagsName(VkImageUsageFlags flags);
const char *VKR_FormatFeatureFlagsName(VkFormatFeatureFlags flags, const char *separator);
const char *VKR_ImageCreateFlagsName(VkImageCreateFlags flags);
const char *VKR_SampleCountFlagsName(VkSampleCountFlags flags);

/* Debug annotation hooks; they do nothing in this build. */
void VKR_CmdLabel(uint32_t category, VkCommandBuffer cmd, uint32_t level, const char *fmt, ...)
   __attribute__((format(printf, 4, 5)));
void VKR_SetObjectName(VkDevice device, VkObjectType type, uint64_t handle, const char *fmt,
                       ...) __attribute__((format(printf, 4, 5)));

/* Layout table of the barriers; a layout outside it is fatal. */
VkAccessFlags VKRUtil_LayoutAccess(VkImageLayout layout);
VkPipelineStageFlags VKRUtil_LayoutStages(VkImageLayout layout);

/*
 * Recording helpers. Barriers cover whole resources without queue-family
 * transfers; copies and blits name one layer per region; with
 * "qel.vk.forceGeneralLayout" every layout they name becomes GENERAL.
 */
void VKRUtil_ImageBarrier(VkCommandBuffer cmd, VkImage image, VkImageAspectFlags aspectMask,
                          VkImageLayout oldLayout, VkImageLayout newLayout);
void VKRUtil_MemoryBarrier(VkCommandBuffer cmd, VkAccessFlags srcAccess, VkAccessFlags dstAccess);
void VKRUtil_BufferBarrier(VkCommandBuffer cmd, VkBuffer buffer, VkAccessFlags srcAccess,
                           VkAccessFlags dstAccess);
uint32_t VKR_BufferImageRegions(VkFormat format, VkImageAspectFlags aspectMask, uint32_t mipLevel,
                                uint32_t baseLayer, uint32_t x, uint32_t y, uint32_t z,
                                uint32_t width, uint32_t height, uint32_t depth,
                                uint32_t bufferOffset, uint32_t rowLength, uint32_t imageHeight,
                                VkBufferImageCopy out[3]);
void VKRUtil_CopyBufferToImage(VkCommandBuffer cmd, VkBuffer buffer, uint32_t bufferOffset,
                               uint32_t rowLength, uint32_t imageHeight, VkImage image,
                               VkFormat format, VkImageAspectFlags aspectMask, uint32_t mipLevel,
                               uint32_t baseLayer, uint32_t x, uint32_t y, uint32_t z,
                               uint32_t width, uint32_t height, uint32_t depth);
void VKRUtil_CopyBufferToImageSimple(VkCommandBuffer cmd, VkBuffer buffer, uint32_t bufferOffset,
                                     VkImage image, VkFormat format, uint32_t width,
                                     uint32_t height, uint32_t depth);
void VKRUtil_CopyImageToBuffer(VkCommandBuffer cmd, VkFormat format, VkImageAspectFlags aspectMask,
                               VkImage image, uint32_t mipLevel, uint32_t baseLayer, uint32_t x,
                               uint32_t y, uint32_t z, uint32_t width, uint32_t height,
                               uint32_t depth, VkBuffer buffer, uint32_t bufferOffset,
                               uint32_t rowLength, uint32_t imageHeight);
void VKRUtil_CopyImageToBufferSimple(VkCommandBuffer cmd, VkImage image, VkFormat format,
                                     uint32_t width, uint32_t height, uint32_t depth,
                                     VkBuffer buffer, uint32_t bufferOffset);
void VKRUtil_CopyImage(VkCommandBuffer cmd, VkImage srcImage, VkFormat srcFormat,
                       VkImageLayout srcLayout, VkImageAspectFlags srcAspect, uint32_t srcMip,
                       uint32_t srcLayer, uint32_t srcX, uint32_t srcY, uint32_t srcZ,
                       VkImage dstImage, VkFormat dstFormat, VkImageLayout dstLayout,
                       VkImageAspectFlags dstAspect, uint32_t dstMip, uint32_t dstLayer,
                       uint32_t dstX, uint32_t dstY, uint32_t dstZ, uint32_t width,
                       uint32_t height, uint32_t depth);
void VKRUtil_CopyBuffer(VkCommandBuffer cmd, VkBuffer srcBuffer, uint32_t srcOffset,
                        VkBuffer dstBuffer, uint32_t dstOffset, uint32_t size);
void VKRUtil_BlitImage(VkCommandBuffer cmd, VkImage srcImage, VkImageLayout srcLayout,
                       uint32_t srcMip, uint32_t srcLayer, int32_t srcX0, int32_t srcY0,
                       int32_t srcZ0, int32_t srcX1, int32_t srcY1, int32_t srcZ1,
                       VkImage dstImage, VkImageLayout dstLayout, uint32_t dstMip,
                       uint32_t dstLayer, int32_t dstX0, int32_t dstY0, int32_t dstZ0,
                       int32_t dstX1, int32_t dstY1, int32_t dstZ1, VkFilter filter,
                       VkImageAspectFlags aspectMask);

/* Fences and compute pipelines; failures are logged and leave the outputs null. */
VkFence VKRUtil_CreateFence(VkDevice device);
VkResult VKRUtil_WaitForFence(VkDevice device, VkFence fence, bool waitForever);
VkResult VKRUtil_CreateComputePipeline(VkDevice device, VkShaderModule shaderModule,
                                       VkPipelineLayout pipelineLayout, VkPipeline *pPipeline);
VkResult VKRUtil_CreatePipelineLayout(VkDevice device, VkDescriptorSetLayout setLayout,
                                      uint32_t pushConstantSize,
                                      VkPipelineLayout *pPipelineLayout);
