/*
 * vkrView.h --
 *
 *    Views of the Vulkan renderer: how shaders and attachments see a
 *    surface. A buffer view for buffer SRVs and UAVs, else an image view,
 *    over a shadow image where the guest view cannot be expressed on the
 *    surface's own image (render targets of buffers). Append and counter
 *    UAVs of structured buffers keep their counter in a small GPU buffer.
 *    The view cache keeps the renderer's internal single-subresource
 *    views. Renderer thread only.
 */
#pragma once

#include <stdint.h>

#include "shim3D.h"
#include "vkrDevice.h"

struct VKRSurface;

enum { VKR_VIEW_TYPE_BUFFER = 7, VKR_VIEW_CACHE_CAPACITY = 512 };

/* View flags of the description: depth-stencil read-only bits, UA append and counter bits. */
enum { VKR_VIEW_RO_DEPTH = 0x1, VKR_VIEW_RO_STENCIL = 0x2, VKR_VIEW_UA_APPEND = 0x2,
       VKR_VIEW_UA_COUNTER = 0x4 };

/* Flags of VKRViewCache_Get. */
enum { VKR_VIEWCACHE_SRGB = 0x1, VKR_VIEWCACHE_SELECTOR = 0x2 };

struct VKRView {
   uint32_t kind;
   uint32_t dimension;
   uint32_t format;
   uint32_t copyFormat;
   uint32_t firstMip, mipCount, firstLayer, layerCount;
   uint32_t byteOffset;   /* of the first element, for buffer-dimension views of images */
   VKRSurface *surface;
   VkFormat vkFormat;
   VkImageView vkView;
   uint32_t viewType;     /* a VkImageViewType, or VKR_VIEW_TYPE_BUFFER */
   VkBufferView bufferView;
   uint32_t swizzle;
   uint32_t ycbcrIndex;
   uint8_t dsFlags;
   uint8_t sRGBUnavailable;
   uint8_t yuyvIntegerView;
   VkImage shadowImage;
   VkDeviceMemory shadowMemory;
   uint8_t shadowUsage;   /* a VKRUsage, tracked by the encoder */
   uint64_t shadowAllocSize;
   uint16_t wSliceBase, wSliceCount;
   uint8_t partialSlices;
   uint32_t firstElement, elementCount;
   uint32_t counterValue;   /* UINT32_MAX while the counter lives in uavCounter */
   struct {
      VkBuffer buffer;
      VkDeviceMemory mem;
      uint64_t allocSize;
   } uavCounter;
   VkAccessFlags counterAccess;
   VkImageView altView;
   VKRView *altRecord;          /* a 3D view seen as an array of its slices */
   VkBufferView altBufferView;  /* a buffer render target seen as a texel buffer */
   const VkSamplerYcbcrConversionInfo *ycbcrInfo;
   VkImageAspectFlags viewAspect;   /* the aspect the image view was made with */
   /* UA view clears: the same texels as a render target, made on the first such clear. */
   VKRView *clearTarget;
   VkBufferView uintMetaFillTexelBufferView;   /* the uint fill's view of the texels, made on use */
};

/* Null when the view cannot be made; a view whose Vulkan call failed has null handles. */
VKRView *VKRView_Create(VKRDevice *dev, VKRSurface *surf, const Shim3DViewDesc *desc,
                        bool sRGB);
VKRView *VKR_DefineViewRecord(VKRDevice *dev, VKRSurface *surf, const Shim3DViewDesc *desc);
void VKRView_Destroy(VKRDevice *dev, VKRView *view);
/* The view as an array view or not: the view itself or its alternate, made once. */
VkImageView VKRView_GetAltView(VKRDevice *dev, VKRView *view, bool arrayed);
/* A render target of a buffer as a texel buffer over the same elements, made once. */
VkBufferView VKRView_GetAltBufferView(VKRDevice *dev, VKRView *view);
/* Where a buffer view starts and how far it reaches, for an element size and an alignment. */
void VKRView_BufferRange(uint32_t firstElement, uint32_t elementCount, uint32_t elementSize,
                         uint32_t alignment, uint32_t addressUnit, uint64_t *offset,
                         uint64_t *range);

struct VKRViewCache;
VKRViewCache *VKRViewCache_Create(VKRDevice *dev);
void VKRViewCache_Destroy(VKRViewCache *cache);
VKRView *VKRViewCache_Get(VKRDevice *dev, VKRViewCache *cache, uint32_t kind, VKRSurface *surf,
                          uint32_t format, uint32_t dimension, uint32_t flags, uint32_t mip,
                          uint32_t layer);
void VKRViewCache_DropSurface(VKRViewCache *cache, VKRSurface *surf);

void VKR_SetUAViewCounter(VKRView *view, uint32_t value);
uint32_t VKR_ReadUAViewCounter(VKRDevice *dev, VKRView *view);
void VKR_CopyStructureCount(VKRDevice *dev, VKRView *view, uint32_t sid, uint32_t byteOffset);
