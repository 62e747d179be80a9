/*
 * vkrCopyToBuffer.cpp --
 *
 *    A box of an image surface copied into a buffer surface, rows tight,
 *    for readbacks that gather several boxes in one buffer before one
 *    mapping.
 */
#include "vkrCopy.h"

#include "vkrCommandEncoder.h"
#include "vkrFormat.h"
#include "vkrRenderOps.h"
#include "vkrSurface.h"
#include "vkrUtil.h"

void
VKRSurface_CopyToBuffer(const RenderOpsImageId *srcId, const SVGA3dBox *box, VKRSurface *buffer,
                        uint64_t byteOffset)
{
   VKRSurface *src = VKR_GetSurface(srcId->sid);
   if (src == nullptr || src->image == VK_NULL_HANDLE || buffer == nullptr ||
       buffer->buffer == VK_NULL_HANDLE || box->w == 0 || box->h == 0 || box->d == 0) {
      return;
   }
   uint32_t mipW = src->size[0] >> srcId->mip, mipH = src->size[1] >> srcId->mip;
   uint32_t mipD = src->size[2] >> srcId->mip;
   mipW = mipW > 0 ? mipW : 1;
   mipH = mipH > 0 ? mipH : 1;
   mipD = mipD > 0 ? mipD : 1;
   /* Counted in 64 bits: a box outside the image or a copy past the buffer is not recorded. */
   if ((uint64_t)box->x + box->w > mipW || (uint64_t)box->y + box->h > mipH ||
       (uint64_t)box->z + box->d > mipD) {
      return;
   }
   uint64_t bytes = (uint64_t)box->w * box->h * box->d * src->bytesPerBlock;
   if (byteOffset + bytes > buffer->size[0] || byteOffset > UINT32_MAX) {
      return;
   }
   VKRCommandEncoder *enc = vkrGlobals.device->encoder;
   VkCommandBuffer cmd = VKRCommandEncoder_PrepareTransfer(enc, src, buffer);
   VKRUtil_CopyImageToBuffer(cmd, src->vkFormat, VKRFormat_AspectMask(src->vkFormat, 0),
                             src->image, srcId->mip, srcId->face, box->x, box->y, box->z, box->w,
                             box->h, box->d, buffer->buffer, (uint32_t)byteOffset, 0, 0);
}
