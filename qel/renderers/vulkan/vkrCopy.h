/*
 * vkrCopy.h --
 *
 *    Copies between Vulkan renderer surfaces: the choice of mechanism
 *    that keeps the guest's bits (a raw image copy, a GPU blit, a copy
 *    through a temporary buffer, the shader blit, a CPU path through
 *    mappings, or a refusal) and its recording. Every box is clipped
 *    against both subresources first. Renderer thread only.
 */
#pragma once

#include <stdint.h>

#include "renderOps.h"
#include "shim3D.h"
#include "vkrSurface.h"

enum {
   VKR_COPY_RAW = 0,
   VKR_COPY_BLIT = 1,
   VKR_COPY_TEMP_BUFFER = 2,
   VKR_COPY_SHADER_BLIT = 3,
   VKR_COPY_REFUSE = 4,
};

/* The option bit of a shader blit that converts out of sRGB. */
enum { VKR_COPY_OPTION_SRGB_DECODE = 0x2 };

uint32_t VKRCopy_RgbaClass(uint32_t guestFormat);
uint32_t VKRCopy_Classify(uint32_t srcFormat, uint32_t dstFormat, bool scaled, uint32_t mode);
bool VKRCopy_SwizzleDiffers(const VKRSurface *src, const VKRSurface *dst);
/* The method for a copy between two image surfaces; *options gets the blit option bits. */
uint32_t VKRCopy_Decide(const VKRDevice *dev, const VKRSurface *src, const VKRSurface *dst,
                        bool allowConvert, uint32_t *options);

void VKRSurface_CopyBox(const RenderOpsImageId *src, const RenderOpsImageId *dst,
                        const SVGA3dCopyBox *box, bool allowConvert);
void VKRSurface_IntraCopy(const RenderOpsImageId *image, const SVGA3dCopyBox *box);
/* A box of an image into a buffer surface at a byte offset, rows tight. */
void VKRSurface_CopyToBuffer(const RenderOpsImageId *srcId, const SVGA3dBox *box,
                             VKRSurface *buffer, uint64_t byteOffset);
void VKR_CopyRegionNoContext(const RenderOpsImageId *src, const RenderOpsImageId *dst,
                             const SVGA3dCopyBox *box);
void VKR_ImageCopy(const RenderOpsImageId *src, const RenderOpsImageId *dst,
                   const SVGA3dCopyBox *box);
void VKR_ImageCopyExact(const RenderOpsImageId *src, const RenderOpsImageId *dst,
                        const SVGA3dCopyBox *box);

/*
 * The context-bound copies of Shim3D's backend (slots 3-6); each does
 * nothing when the context's predication skips it. Whole-surface copies
 * go over every mip level and layer both surfaces have.
 */
void VKR_CopyRegion(uint32_t cid, Shim3DState *state, Shim3DDirtyState *dirty,
                    const RenderOpsImageId *src, const RenderOpsImageId *dst,
                    const SVGA3dCopyBox *box, uint8_t flag);
void VKR_CopySurface(uint32_t cid, Shim3DState *state, Shim3DDirtyState *dirty, uint32_t srcSid,
                     uint32_t dstSid);
void VKR_CopySurfaceRaw(uint32_t cid, Shim3DState *state, Shim3DDirtyState *dirty,
                        uint32_t srcSid, uint32_t dstSid);
void VKR_CopyRegionToPoint(uint32_t cid, Shim3DState *state, Shim3DDirtyState *dirty,
                           const RenderOpsImageId *src, const RenderOpsImageId *dst,
                           const SVGA3dBox *srcBox, const SVGA3dBox *dstBox);
/* One box of one layer with a staging texture at either end, on the CPU. */
void VKRSurface_TransferStaging(VKRSurface *src, const RenderOpsImageId *srcId, VKRSurface *dst,
                                const RenderOpsImageId *dstId, const SVGA3dCopyBox *box);
/* Every mip level and layer of one staging-texture end, on the CPU. */
void VKRSurface_CopyAllStaging(VKRSurface *src, VKRSurface *dst);
/* Raw image copies: GENERAL when forced or within one surface, else the transfer layouts. */
void VKRCopy_ImageRegions(VKRSurface *src, VKRSurface *dst, uint32_t count,
                          const VkImageCopy *regions);

/* Stretch blits, resolves and mip generation. */
uint32_t VKR_StretchDecide(const VKRSurface *src, const VKRSurface *dst, bool scaled,
                           uint32_t *mode);
void VKR_SurfaceStretchBlt(const RenderOpsImageId *src, const RenderOpsImageId *dst,
                           const SVGA3dBox *srcBox, const SVGA3dBox *dstBox, uint32_t mode);
void VKR_ResolveCopyNoContext(const RenderOpsImageId *src, const RenderOpsImageId *dst,
                              uint32_t guestFormat);
void VKRSurface_GenMipsBlit(VKRSurface *surf, VkFilter filter, uint32_t baseLayer,
                            uint32_t layerCount, uint32_t baseMip, uint32_t mipCount);
void VKR_GenerateMipmaps(uint32_t sid, uint32_t filter);
/* Backend slot 10: the mip chain of a shader-resource view record. */
void VKR_GenMips(uint32_t cid, Shim3DState *state, Shim3DDirtyState *dirty, void *view,
                 uint32_t filter);
void VKR_ResolveCopy(uint32_t cid, Shim3DState *state, Shim3DDirtyState *dirty,
                     const RenderOpsImageId *src, const RenderOpsImageId *dst,
                     uint32_t guestFormat);
void VKR_SetResourceMinLOD(uint32_t sid, float minLod);

/* A box of an image filled from a buffer laid out with the given pitches from offset on. */
void VKR_TransferFromBuffer(uint32_t bufferSid, uint32_t offset, uint32_t rowPitch,
                            uint32_t slicePitch, const RenderOpsImageId *dst,
                            const SVGA3dBox *dstBox);
void VKR_TransferFromBufferCtx(uint32_t cid, Shim3DState *state, Shim3DDirtyState *dirty,
                               uint32_t bufferSid, uint32_t offset, uint32_t rowPitch,
                               uint32_t slicePitch, const RenderOpsImageId *dst,
                               const SVGA3dBox *dstBox);
