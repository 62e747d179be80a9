/*
 * vkrSurface.h --
 *
 *    Surfaces of the Vulkan renderer: one record per guest resource,
 *    holding a buffer, a staging texture (a host-visible buffer laid out
 *    mip-major) or an image. Definition turns a guest description into
 *    one of these; mapping moves boxes of it between the GPU and the CPU
 *    in the guest's format, converting through the copy format and
 *    splitting or joining packed depth-stencil data; zeroing and image
 *    writes build on mapping. Renderer thread only.
 */
#pragma once

#include <stdint.h>

#include "renderOps.h"
#include "vkrCommandEncoder.h"
#include "vkrStage.h"
#include "vkrUsage.h"

enum {
   VKR_SURF_BUFFER = 0x1,
   VKR_SURF_COMPRESSED = 0x2,
   VKR_SURF_STAGING = 0x4,
   VKR_SURF_NULL_RESOURCE = 0x8,
   VKR_SURF_DEPTH_STENCIL = 0x10,
   VKR_SURF_REINTERPRETABLE = 0x20,
};

/* Bind flags of a definition. */
enum : uint16_t {
   VKR_BIND_VB = 0x1, VKR_BIND_IB = 0x2, VKR_BIND_CB = 0x4, VKR_BIND_SR = 0x8,
   VKR_BIND_SO = 0x10, VKR_BIND_RT = 0x20, VKR_BIND_DS = 0x40, VKR_BIND_TB = 0x80,
   VKR_BIND_UA = 0x100, VKR_BIND_LO = 0x200,
};

enum { VKR_MISC_DRAWINDIRECT_ARGS = 0x100 };

/* Usage hints of a definition. */
enum { VKR_HINT_DEFAULT = 0, VKR_HINT_STATIC = 1, VKR_HINT_DYNAMIC = 2, VKR_HINT_STAGING = 3,
       VKR_HINT_INDIRECT = 4, VKR_HINT_STAGING_UPLOAD = 5 };

/* Staging bytes pending without a submission beyond which an upload submits. */
enum { VKR_UPLOAD_SUBMIT_BYTES = 11184811 };

struct VKRSurface {
   int32_t sid;
   uint32_t size[3];
   uint32_t format;
   uint32_t copyFormat;
   uint32_t dimension;
   uint32_t usageHint;
   uint16_t bindFlags;
   uint16_t miscFlags;
   uint8_t numMipLevels;
   uint16_t arraySize;
   uint16_t structureByteStride;
   uint8_t centerSamplePattern;
   uint8_t sampleCount;
   uint8_t bytesPerBlock;
   uint8_t flags;
   uint8_t aspectMask;
   uint8_t tiling;
   uint64_t lastUse;
   VkBuffer buffer;
   VkImage image;
   uint32_t imageUsage;
   uint32_t imageType;
   VkDeviceMemory memory;
   uint64_t allocSize;
   uint8_t *pMappedMemory;
   uint32_t memFlags;
   uint8_t usage;   /* a VKRUsage */
   VkFormat vkFormat;
   uint32_t swizzle;
   int32_t fd;
   int32_t viewCount;
   float minLod;
   /*
    * Stream output: soOffset is the byte offset of the next binding, or 1
    * to continue where the counter stands; the counter is relative to
    * soBaseOffset. soCounterState says who touched the counter last
    * (VKR_SO_COUNTER_*); soCounterRequired asks that it hold the offset.
    */
   uint32_t soOffset, soBaseOffset;
   uint8_t soCounterState, soCounterRequired;
   VkBuffer counterBuffer;
   VkDeviceMemory counterMemory;
   uint64_t counterAllocSize;
   uint32_t writeCount;   /* the width the usage helper counts in */
   uint8_t ownsFd;        /* the descriptor was exported for this surface */
   const VkFormat *viewFormats;   /* the two formats the image may be viewed in, or null */
};

struct VKRMapping {
   uint8_t direct;
   uint8_t *stageData;
   VKRStageAlloc stage;
   uint32_t stencilOffset;
   uint32_t guestPitch;
   uint32_t guestSize;
   uint32_t copyPitch;
   uint32_t copySlice;
   uint32_t stagingSize;
   uint8_t *convBuf;
   uint32_t width, height, depth;
};

/* The memory-property word a definition asks for before the texture decision. */
uint32_t VKRSurface_MemoryPreference(int32_t sid, uint32_t format, uint32_t usageHint,
                                     uint16_t bindFlags, uint32_t width);
/* Null, with a warning, when the description is refused or cannot be made. */
VKRSurface *VKRSurface_Create(VKRDevice *dev, int32_t sid, uint32_t format, uint32_t dimension,
                              uint32_t usageHint, uint16_t bindFlags, uint16_t miscFlags,
                              uint32_t numMipLevels, uint32_t sampleCount,
                              uint32_t multisamplePattern, uint32_t width, uint32_t height,
                              uint32_t depth, uint32_t arraySize, uint32_t structureByteStride,
                              int externalFd);
void VKRSurface_Destroy(VKRDevice *dev, VKRSurface *surf);
/* At once when the GPU is done with it, else when its last command buffer retires. */
void VKRCommandEncoder_DeferSurfaceDestroy(VKRDevice *dev, VKRSurface *surf);

uint64_t VKRSurface_StagingLayout(const VKRSurface *surf, const SVGA3dBox *box, uint32_t layer,
                                  uint32_t mip, SVGA3dSurfaceImage *image);
bool VKRSurface_CanMapDirect(VKRCommandEncoder *enc, VKRSurface *surf);
void VKRSurface_SetUsage(VKRCommandEncoder *enc, VKRSurface *surf, uint32_t usage);

/*
 * Staged transfers of one subresource box (images) or byte range (buffers)
 * between a staging allocation and a surface, recorded on the current
 * command buffer. A readback's caller makes the bytes visible to the host.
 */
void VKRCommandEncoder_UploadImage(VKRCommandEncoder *enc, const VKRStageAlloc *staging,
                                   VKRSurface *surf, uint32_t mip, uint32_t layer,
                                   const SVGA3dBox *box);
void VKRCommandEncoder_UploadBuffer(VKRCommandEncoder *enc, const VKRStageAlloc *staging,
                                    VKRSurface *surf, uint32_t dstOffset, uint32_t size);
void VKRCommandEncoder_ReadbackImage(VKRCommandEncoder *enc, const VKRStageAlloc *staging,
                                     VKRSurface *surf, uint32_t mip, uint32_t layer,
                                     const SVGA3dBox *box);
void VKRCommandEncoder_ReadbackBuffer(VKRCommandEncoder *enc, const VKRStageAlloc *staging,
                                      VKRSurface *surf, uint32_t srcOffset, uint32_t size);

void *VKRSurface_MapBox(VKRDevice *dev, VKRSurface *surf, const RenderOpsImageId *image,
                        const SVGA3dBox *box, uint32_t flags, RenderOpsMappedImage *mapped);
void *VKRSurface_MapSubresource(VKRDevice *dev, VKRSurface *surf, const RenderOpsImageId *image,
                                uint32_t flags, RenderOpsMappedImage *mapped);
void VKRSurface_Unmap(VKRDevice *dev, VKRSurface *surf, RenderOpsMappedImage *mapped);
void VKRSurface_Zero(VKRSurface *surf);

/* The surface of an id; null when none is defined. */
VKRSurface *VKR_GetSurface(uint32_t sid);
void VKR_ZeroSurface(uint32_t sid);
void VKR_WriteImage(const SVGA3dSurfaceImage *host, const RenderOpsImageId *image, uint32_t flags,
                    const SVGA3dCopyBox *box);
void VKR_ReadImage(const RenderOpsImageId *image, const SVGA3dSurfaceImage *host,
                   const SVGA3dCopyBox *box);
