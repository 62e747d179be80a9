/*
 * vkrDevice.h --
 *
 *    The Vulkan device record and the device module around it: creation
 *    (instance, layers, extensions, physical-device choice, logical device
 *    with one queue, device-wide pools), the driver policy, the limits log
 *    and minimum-limit check, destruction in order, and the small
 *    device-owned objects fetched on first use. Creation and destruction
 *    run on the thread that starts and stops the renderer, under the QEL
 *    lock; the getters run on the renderer's thread without a lock.
 */
#pragma once

#include <stdint.h>

#include "vkrUtil.h"
#include "vthreadBase.h"

struct VKRCommandEncoder;
struct VKRSampler;
struct VKRSurface;
struct VKRView;
struct VKRViewCache;
struct VKRShaderTranslatorCaps;
struct VKRBlitSet;
struct VKRChangeMap;

enum { VKR_MAX_PHYSICAL_DEVICES = 8, VKR_MAX_ENABLED_NAMES = 64, VKR_YCBCR_COUNT = 12,
       VKR_NO_YCBCR_CONVERSION = 13, VKR_DUMMY_VIEW_COUNT = 12, VKR_QUERY_POOL_SLOTS = 7,
       VKR_QUERY_POOL_SIZE = 4096, VKR_PATCH_BUFFER_VEC4S = 4096 };

/* Query pool slots of the device. */
enum { VKR_QUERYPOOL_OCCLUSION = 0, VKR_QUERYPOOL_PIPELINE_STATS = 1,
       VKR_QUERYPOOL_TIMESTAMP = 2, VKR_QUERYPOOL_TF_STREAM = 3 };

/* The values of the last applied draw state; the viewport count starts at 1. */
struct VKRAppliedState {
   uint8_t viewportCount;
   uint8_t depthKind;
   uint8_t reserved[6];
};

/* Here, not with the change map: this header is read next to Xlib's Region. */
void VKRChangeMap_Destroy(VKRChangeMap *changeMap);

struct VKRDevice {
   VkDevice device;
   VkPhysicalDevice physDevice;
   VkPhysicalDeviceProperties props;
   VkPhysicalDeviceDriverProperties driverProps;
   VkPhysicalDeviceMemoryProperties memProps;
   VThreadID createThread;
   VkInstance instance;

   /* What the device reported for each enabled extension; zeros otherwise. */
   VkPhysicalDeviceSamplerYcbcrConversionFeatures ycbcrFeatures;
   VkPhysicalDeviceYcbcrImageArraysFeaturesEXT ycbcrImageArraysFeatures;
   VkPhysicalDeviceTransformFeedbackFeaturesEXT transformFeedbackFeatures;
   VkPhysicalDeviceTransformFeedbackPropertiesEXT transformFeedbackProps;
   VkPhysicalDeviceVertexAttributeDivisorFeaturesEXT divisorFeatures;
   VkPhysicalDeviceVertexAttributeDivisorPropertiesEXT divisorProps;
   VkPhysicalDeviceLineRasterizationFeaturesEXT lineFeatures;
   VkPhysicalDeviceLineRasterizationPropertiesEXT lineProps;
   VkPhysicalDevicePrimitiveTopologyListRestartFeaturesEXT listRestartFeatures;
   VkPhysicalDeviceProvokingVertexFeaturesEXT provokingVertexFeatures;
   VkPhysicalDeviceProvokingVertexPropertiesEXT provokingVertexProps;
   VkPhysicalDeviceCustomBorderColorFeaturesEXT customBorderColorFeatures;
   VkPhysicalDeviceCustomBorderColorPropertiesEXT customBorderColorProps;
   VkPhysicalDeviceDepthClipEnableFeaturesEXT depthClipFeatures;
   VkPhysicalDeviceFloatControlsProperties floatControlsProps;
   VkPhysicalDeviceRobustness2FeaturesEXT robustness2Features;
   VkPhysicalDeviceRobustness2PropertiesEXT robustness2Props;
   VkPhysicalDeviceShaderAtomicFloatFeaturesEXT atomicFloatFeatures;
   VkPhysicalDeviceShaderDemoteToHelperInvocationFeaturesEXT demoteFeatures;
   VkPhysicalDeviceExtendedDynamicStateFeaturesEXT dynamicStateFeatures;
   VkPhysicalDeviceTexelBufferAlignmentFeaturesEXT texelBufferAlignmentFeatures;
   VkPhysicalDeviceTexelBufferAlignmentPropertiesEXT texelBufferAlignmentProps;
   VkPhysicalDevice4444FormatsFeaturesEXT formats4444Features;

   uint32_t queueFamilyIndex;
   VkQueue queue;
   VkCommandPool cmdPool;
   VkDescriptorPool descriptorPool;
   VkQueryPool queryPools[VKR_QUERY_POOL_SLOTS];
   VKRExtensionFlags extensions;
   VKRCommandEncoder *encoder;
   VKRAppliedState appliedState;
   bool usesRenderingDisplay;
   bool isNvidia, isIntel, isAmd, isAmdvlk, isRadv, isLlvmpipe;
   bool deviceLost;
   uint16_t uniformTexelBufferAlignment, storageTexelBufferAlignment;
   VKRBlitSet *blitSet;
   VKRChangeMap *changeMapSet;
   uint32_t samplerCount;
   VKRSampler *fallbackSampler;
   VkDescriptorSetLayout emptyDescriptorSetLayout;

   /* Scratch objects made on first use. */
   VKRSurface *dummyConstantBuffer;
   VKRSurface *dummyVertexBuffer;
   VKRSurface *dummySOBuffer;
   VKRView *dummyViews[VKR_DUMMY_VIEW_COUNT + 1];   /* by resource dimension 1-12 */
   VKRSurface *dummyViewSurfaces[VKR_DUMMY_VIEW_COUNT + 1];
   VKRSurface *patchBuffer;
   VKRView *patchBufferView;

   VkSamplerYcbcrConversionInfo ycbcrConversions[VKR_YCBCR_COUNT];
   VKRSampler *ycbcrSamplers[VKR_YCBCR_COUNT];
   VKRViewCache *viewCache;

   bool depthClipEnable, shaderFloat64, shaderInt64, shaderResourceMinLod,
      shaderImageFloat32Atomics;
   float depthBiasScale[2];
   float smoothLineWidthAddend;
   bool intelExtraSync;
   bool miscInstrWorkaround, miscInstrWorkaround2;
   bool amdWorkaround;
   bool thinLineFlag;
   bool flushAfterDepthStencilClear;
   VKRShaderTranslatorCaps *translatorCaps;
   int32_t lineModes[2][3];   /* [stipple enable][line antialias mode] */
   uint32_t pushConstantBytes;
   uint32_t customBorderColorBudget;
   uint64_t gpuBytesInUse, gpuBytesPeak;
   uint32_t gpuAllocationsInUse, gpuAllocationsPeak;

   /* What the last draw's state application left (vkrDraw.cpp); the viewport count is appliedState's. */
   uint32_t lastTopology;
   uint8_t outputMask, linesMode, discard, floatDepth, dsFlags, vertexBufferCount;
};

/* Creation. */
VKRDevice *VKRDevice_Create(void);
VKRDevice *VKRDevice_CreateInt(void);
bool VKRDevice_EnableLayer(const char *name, const char **layers, uint32_t *layerCount);
bool VKRUtil_FindInstanceLayer(const char *name, uint32_t *specVersion,
                               uint32_t *implementationVersion);
bool VKRDevice_EnableExtension(const char *name, const char *reason,
                               const VkExtensionProperties *available, uint32_t availableCount,
                               const char **enabled, uint32_t *enabledCount);
void VKRDevice_GetProperties(VkPhysicalDevice physDevice, VkPhysicalDeviceProperties *props,
                             VkPhysicalDeviceDriverProperties *driverProps);
VkQueryPool VKRDevice_CreateQueryPool(VKRDevice *dev, VkQueryType type);

/*
 * The steps of one creation attempt that read only their arguments, so
 * that they can be asked about properties no driver at hand reports.
 * ChooseDevice: the index of the device to use, or -1 for none.
 * EnableDeviceExtensions: requests the device extensions of the vendor
 * flags in dev and sets their flags; false without the one required.
 * SetWorkarounds: the vendor workaround values from props, driverProps,
 * the vendor flags, the line features and the configuration.
 */
int32_t VKRDevice_ChooseDevice(uint32_t count, const VkPhysicalDeviceProperties *props,
                               const VkPhysicalDeviceDriverProperties *driverProps);
bool VKRDevice_EnableDeviceExtensions(VKRDevice *dev, const VkExtensionProperties *available,
                                      uint32_t availableCount, const char **enabled,
                                      uint32_t *enabledCount);
void VKRDevice_SetVendorFlags(VKRDevice *dev);
void VKRDevice_SetWorkarounds(VKRDevice *dev);

/* Driver policy, limits, destruction. */
bool VKRDevice_CheckDriver(const VkPhysicalDeviceProperties *props,
                           const VkPhysicalDeviceDriverProperties *driverProps);
void VKRDevice_LogLimits(VKRDevice *dev);
void VKRDevice_CheckFeatures(VKRDevice *dev);
void VKRDevice_Destroy(VKRDevice *dev);

/* Device-owned objects. */
VKRView *VKRDevice_GetDummyView(VKRDevice *dev, uint32_t resourceDimension);
/* Made in the surface code, which owns the surface calls. */
VKRSurface *VKRDevice_GetDummyConstantBuffer(VKRDevice *dev);
void VKRDevice_DestroyDummyConstantBuffer(VKRDevice *dev);
void VKRDevice_DestroyDummyViews(VKRDevice *dev);
/* The patch buffer's view of 4,096 vec4s; vec4Count above that only warns. */
VKRView *VKRDevice_GetPatchBufferView(VKRDevice *dev, uint32_t vec4Count);
void VKRDevice_DestroyPatchBuffer(VKRDevice *dev);
const VkSamplerYcbcrConversionInfo *VKRDevice_GetYcbcrConversion(VKRDevice *dev, uint32_t index,
                                                                 VkFormat *format,
                                                                 VkFormatFeatureFlags *features);
uint32_t VKRDevice_YcbcrConversionIndex(uint32_t guestFormat, uint32_t selector);
VkFormatFeatureFlags VKRDevice_FormatFeatures(VKRDevice *dev, VkFormat format);
/* The VkSampler of the fallback sampler, or null before it exists. */
VkSampler VKRDevice_FallbackVkSampler(const VKRDevice *dev);
VkQueryPool VKRDevice_QueryPoolForType(VKRDevice *dev, uint32_t queryType);
void VKRDevice_AccountAlloc(VKRDevice *dev, uint64_t bytes);
void VKRDevice_AccountFree(VKRDevice *dev, uint64_t bytes);
/* The blit set goes with the device (vkrBlit.cpp). */
void VkrBlit_DestroyBlitSet(VKRBlitSet *set);
