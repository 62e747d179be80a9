/*
 * vkrCopy.cpp --
 *
 *    Surface copies of the Vulkan renderer. The decision prefers a raw
 *    copy whenever the bits may travel unchanged and refuses what no
 *    mechanism here keeps exact, leaving the destination as it was.
 */
#include "vkrCopy.h"

#include <string.h>

#include "log.h"
#include "qel.h"
#include "svga3dBlt.h"
#include "svga3dNames.h"
#include "vkrBlit.h"
#include "vkrFormat.h"
#include "vkrQuery.h"
#include "vkrRenderOps.h"
#include "vkrView.h"
#include "vm_assert.h"

namespace {

// A reason code handed to the encoder's waiting calls, not a count or a timeout.
enum { kWaitCopy = 2 };

// Bits tested against the blockDesc word of a surface format. kDescNumeric (0xE040) contains
// kDescNormOrFloat (0x8040) plus 0x6000, so two formats agree in numeric kind when their words are
// equal after masking with kDescNumeric, while kDescNormOrFloat alone asks whether either of its
// bits is set.
enum : uint32_t {
   kDescCompressed = 0x20,
   kDescTypeless = 0x1000,
   kDescSrgb = 0x10000,
   kDescYuv = 0x200000,
   kDescNormOrFloat = 0x8040,
   kDescNumeric = 0xE040,
};

// The format indexes the descriptor table directly and is not range checked here, so it must be a
// valid table index.
uint32_t
VKRCopyDesc(uint32_t format)
{
   return g_SVGA3dSurfaceDescs[format].blockDesc;
}

// Logs a refused copy by its guest format names. It records nothing and changes no surface, so a
// caller that returns after it leaves the destination as it was.
void
VKRCopyRefuse(const VKRSurface *src, const VKRSurface *dst)
{
   Log_Warning("Vulkan Renderer: Unsupported surface copy from  %s to %s\n",
               SVGA3d_FormatName(src->format), SVGA3d_FormatName(dst->format));
}

// Gives the size of one level and doubles as the range check on the image id: false means the
// level or layer does not exist and the size must not be used. A buffer has just level 0, face 0
// and a height and depth of 1. Image dimensions halve per level and stop at 1, so 20x5x1 at mip 3
// gives 2x1x1.
bool
VKRCopyMipSize(const VKRSurface *surf, const RenderOpsImageId *id, SVGA3dSize *size)
{
   if (surf->flags & VKR_SURF_BUFFER) {
      *size = { surf->size[0], 1, 1 };
      return id->mip == 0 && id->face == 0;
   }
   if (id->mip >= surf->numMipLevels || id->face >= surf->arraySize) {
      return false;
   }
   uint32_t m = id->mip;
   *size = { surf->size[0] >> m ? surf->size[0] >> m : 1,
             surf->size[1] >> m ? surf->size[1] >> m : 1,
             surf->size[2] >> m ? surf->size[2] >> m : 1 };
   return true;
}

// Reads the layout from the surface's tracked usage, so it must be called after
// VKRSurface_SetUsage; called earlier it would name the layout the image is about to leave. With
// the force-general setting the tracked usage is ignored.
VkImageLayout
VKRCopyLayout(const VKRSurface *surf)
{
   return qelGlobals.config.qel_vk_forceGeneralLayout ? VK_IMAGE_LAYOUT_GENERAL
                                                      : VKRUsage_ImageLayout(surf->usage);
}

// Vulkan forbids transfer commands inside a render pass, so copies take their command buffer from
// here. b may be null when a single surface is involved. The handle is good until the next submit
// or finish, which is why callers fetch it after setting the usages and do not keep it.
VkCommandBuffer
VKRCopyCmd(VKRCommandEncoder *enc, VKRSurface *a, VKRSurface *b)
{
   return VKRCommandEncoder_GetCommandBufferOutsideRenderPass(enc, a, b);
}

// Copies between images whose formats or aspects vkCmdCopyImage cannot pair, by way of a buffer
// created for this one call: image to buffer, barrier, buffer to image, then a full wait. The wait
// makes this the slow route. On a size of zero, a size beyond 32 bits or a failed allocation it
// returns with nothing recorded.
void
VKRCopyViaTempBuffer(VKRCommandEncoder *enc, VKRSurface *src, const RenderOpsImageId *srcId,
                     VKRSurface *dst, const RenderOpsImageId *dstId, const SVGA3dCopyBox *cb)
{
   VKRDevice *dev = enc->dev;
   const SVGA3dSurfaceDesc *desc = &g_SVGA3dSurfaceDescs[src->copyFormat];
   SVGA3dSize extent = { cb->w, cb->h, cb->d };
   uint64_t size = (uint64_t)SVGA3dSurface_CalcImageSize(desc, &extent, 0);
   // The two aspects are computed separately because the ends may differ in kind, such as a depth
   // source and a colour destination; each half of the copy names the aspect of its own image.
   VkImageAspectFlags srcAspect = VKRFormat_AspectMask(src->vkFormat, 0);
   VkImageAspectFlags dstAspect = VKRFormat_AspectMask(dst->vkFormat, 0);
   // Stencil travels beside the depth data at one byte per texel, so a 64x64x1 box adds 4096 bytes
   // to the buffer.
   if (srcAspect & VK_IMAGE_ASPECT_STENCIL_BIT) {
      size += (uint64_t)cb->w * cb->h * cb->d;
   }
   // The buffer is created with a 32-bit size. A larger value would be cut by the cast and the GPU
   // would write past the end of a buffer that is too small.
   if (size == 0 || size > 0xFFFFFFFFu) {
      return;
   }
   uint32_t memFlags = VKR_MEM_DEVICE_LOCAL;
   VkBuffer buffer = VK_NULL_HANDLE;
   VkDeviceMemory memory = VK_NULL_HANDLE;
   uint64_t allocSize = 0;
   VKRStage_CreateBuffer(dev, (uint32_t)size,
                         VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                         &memFlags, &memory, &buffer, &allocSize);
   // Creation can fail halfway, leaving one handle without the other, so the destroy call receives
   // whatever was made instead of being skipped.
   if (buffer == VK_NULL_HANDLE || memory == VK_NULL_HANDLE) {
      VKRStage_DestroyBuffer(dev, buffer, memory, allocSize);
      return;
   }
   VKRSurface_SetUsage(enc, src, VKR_USAGE_COPY_SRC);
   VKRSurface_SetUsage(enc, dst, VKR_USAGE_COPY_DST);
   VkCommandBuffer cmd = VKRCopyCmd(enc, src, dst);
   /* A colour destination takes the depth bits only. */
   VKRUtil_CopyImageToBuffer(cmd, src->vkFormat, srcAspect, src->image, srcId->mip, srcId->face,
                             cb->srcx, cb->srcy, cb->srcz, cb->w, cb->h, cb->d, buffer, 0, 0, 0);
   // Both copies sit in the same command buffer, and Vulkan does not order their memory accesses
   // by itself: without this barrier the second copy could read the buffer before the first has
   // written it.
   VKRUtil_BufferBarrier(cmd, buffer, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT);
   VKRUtil_CopyBufferToImage(cmd, buffer, 0, 0, 0, dst->image, dst->vkFormat, dstAspect,
                             dstId->mip, dstId->face, cb->x, cb->y, cb->z, cb->w, cb->h, cb->d);
   // The buffer belongs to this function and is not on any deferred destruction list, so the GPU
   // must be done with it before it is destroyed on the next line.
   VKRCommandEncoder_Finish(enc, kWaitCopy);
   VKRStage_DestroyBuffer(dev, buffer, memory, allocSize);
}

/*
 * The shader copy of a box. A quad draws one slice, so a box of several
 * slices is drawn slice by slice, each from the source slice nearest its
 * place in the source box.
 */
void
VKRCopyShaderBlit(VKRDevice *dev, const RenderOpsImageId *srcId, const RenderOpsImageId *dstId,
                  uint32_t options, const SVGA3dBox *srcBox, const SVGA3dBox *dstBox)
{
   // The source slice is the one under the centre of the destination slice. From 4 slices to 2, z
   // = 0 gives 1*4/4 = 1 and z = 1 gives 3*4/4 = 3; from 2 to 4 the slices read are 0, 0, 1, 1.
   // With equal depths it is z itself. The 64-bit arithmetic keeps the product from wrapping.
   for (uint32_t z = 0; z < dstBox->d; z++) {
      SVGA3dBox sb = *srcBox, db = *dstBox;
      sb.z = srcBox->z + (uint32_t)(((uint64_t)2 * z + 1) * srcBox->d / (2 * (uint64_t)dstBox->d));
      sb.d = 1;
      db.z = dstBox->z + z;
      db.d = 1;
      VKRBlit_Blit(dev, srcId, dstId, nullptr, VKR_BLIT_MODE_SHADER_COPY, options, 0, 0xFF, 1, 0,
                   &sb, &db, nullptr);
   }
}

}  // namespace

/*
 * A copy with a staging texture at either end: both mapped and copied on
 * the CPU, one layer (staging textures live in host memory).
 */
void
VKRSurface_TransferStaging(VKRSurface *src, const RenderOpsImageId *srcId, VKRSurface *dst,
                       const RenderOpsImageId *dstId, const SVGA3dCopyBox *cb)
{
   VKRDevice *dev = vkrGlobals.device;
   // The records start zeroed because both are passed to the unmap calls below even if a map call
   // returned null.
   RenderOpsMappedImage ms = {}, md = {};
   SVGA3dBox sb = { cb->srcx, cb->srcy, cb->srcz, cb->w, cb->h, cb->d };
   SVGA3dBox db = { cb->x, cb->y, cb->z, cb->w, cb->h, cb->d };
   void *s = VKRSurface_MapBox(dev, src, srcId, &sb, RENDEROPS_MAP_READ, &ms);
   void *d = VKRSurface_MapBox(dev, dst, dstId, &db, RENDEROPS_MAP_READ | RENDEROPS_MAP_WRITE,
                               &md);
   if (s != nullptr && d != nullptr) {
      // The mapped box may begin before the requested one, so the copy coordinates are made
      // relative to the mapped origin. If x = 10 was asked for and the mapping starts at 8, the
      // copy starts at 2. In SVGA3dCopyBox the destination position comes first, then the extent,
      // then the source position.
      SVGA3dCopyBox local = { md.box.x == db.x ? 0u : db.x - md.box.x,
                              md.box.y == db.y ? 0u : db.y - md.box.y, 0, cb->w, cb->h, cb->d,
                              ms.box.x == sb.x ? 0u : sb.x - ms.box.x,
                              ms.box.y == sb.y ? 0u : sb.y - ms.box.y, 0 };
      SVGA3dSurface_CopyBox(&ms.info, &md.info, &local);
   }
   VKRSurface_Unmap(dev, dst, &md);
   VKRSurface_Unmap(dev, src, &ms);
}

// Sorts a few guest formats into bit classes that VKRCopy_Classify compares; 0 means the format
// takes no part and the general rules decide. The low two bits (0x3) name the family and must
// match between the ends, while 0x4 and 0x8 are properties that may differ under certain
// conditions.
uint32_t
VKRCopy_RgbaClass(uint32_t f)
{
   switch (f) {
   case 1: case 116: case 142: return 0x6;
   case 2: case 114: case 141: return 0x2;
   case 67: case 68: return 0x1;
   case 69: return 0x9;
   case 115: return 0xA;
   case 117: return 0xE;
   default: return 0;
   }
}

// Answers for the pairs whose two formats both have a class: raw when unscaled, blit when scaled.
// VKR_COPY_REFUSE here means "no answer from the classes", and both deciding functions go on to
// their other rules when they get it.
uint32_t
VKRCopy_Classify(uint32_t srcFormat, uint32_t dstFormat, bool scaled, uint32_t mode)
{
   uint32_t s = VKRCopy_RgbaClass(srcFormat);
   uint32_t d = VKRCopy_RgbaClass(dstFormat);
   if (s == 0 || d == 0) {
      return VKR_COPY_REFUSE;
   }
   // Mode bit 0x2 lets a source without 0x8 reach a destination that has it, unscaled only. From
   // format 2 (class 0x2) to 115 (class 0xA), the destination class drops to 0x2 and the pair
   // becomes a raw copy; without the mode bit the difference in 0x8 refuses it. A destination that
   // lacks 0x8 as well is refused under this mode.
   if ((mode & 0x2) && (s & 0x8) == 0) {
      if ((d & 0x8) == 0 || scaled) {
         return VKR_COPY_REFUSE;
      }
      d &= ~0x8u;
   }
   // Bit 0x4 is checked in one direction: a source that has it needs a destination that has it.
   // Format 2 (0x2) to 1 (0x6) passes, whereas 1 to 2 is refused. A difference in 0x1, 0x2 or 0x8
   // refuses the pair in both directions.
   if (((s & 0x4) && !(d & 0x4)) || ((s ^ d) & 0xB) != 0) {
      return VKR_COPY_REFUSE;
   }
   return scaled ? (uint32_t)VKR_COPY_BLIT : (uint32_t)VKR_COPY_RAW;
}

// Compares the position returned by the swizzle match with the larger component count, so a
// mismatch in a component that neither format has is ignored. A result of 3 counts as a difference
// if either format has four components, but not if both have three.
bool
VKRCopy_SwizzleDiffers(const VKRSurface *src, const VKRSurface *dst)
{
   uint32_t first = VKRFormat_SwizzleMatch(src->swizzle, dst->swizzle);
   uint32_t a = VKRFormat_ComponentCount(src->format);
   uint32_t b = VKRFormat_ComponentCount(dst->format);
   return first < (a > b ? a : b);
}

// Chooses the mechanism for an unscaled copy and records nothing. The rules run from the most
// exact to the least and the first match wins, so moving one changes the answer for formats that a
// later rule also covers. options is cleared first and receives a value in the sRGB decoding case
// alone. CopyBox is the function that carries the answer out.
uint32_t
VKRCopy_Decide(const VKRDevice *dev, const VKRSurface *src, const VKRSurface *dst,
               bool allowConvert, uint32_t *options)
{
   *options = 0;
   // vkCmdCopyImage requires equal sample counts at both ends, which is why nearly every raw
   // answer below depends on this flag.
   bool sameSamples = src->sampleCount == dst->sampleCount;
   if (sameSamples && VKRCopy_Classify(src->format, dst->format, false, 0) != VKR_COPY_REFUSE) {
      return VKR_COPY_RAW;
   }
   bool swizzleDiffers = false;
   // Differing swizzle words do not settle the matter. For compatible formats just the components
   // that exist are compared; for incompatible ones the difference stands as it is.
   if (src->swizzle != dst->swizzle) {
      swizzleDiffers = !SVGA3dSurface_FormatsCompatible(&g_SVGA3dSurfaceDescs[src->format],
                                                        &g_SVGA3dSurfaceDescs[dst->format]) ||
                       VKRCopy_SwizzleDiffers(src, dst);
   }
   // Same guest format stored in the same Vulkan format: the bits can travel unchanged. The
   // exception is combined depth and stencil under the AMDVLK workaround, which goes through a
   // buffer, and since Vulkan copies between buffers and images only at one sample, multisampled
   // surfaces are refused there.
   if (src->format == dst->format && src->vkFormat == dst->vkFormat && sameSamples) {
      if (src->vkFormat == VK_FORMAT_D32_SFLOAT_S8_UINT && dev->isAmdvlk &&
          qelGlobals.config.qel_vk_amdvlkDSCopyWorkaround) {
         return src->sampleCount == 1 ? (uint32_t)VKR_COPY_TEMP_BUFFER : (uint32_t)VKR_COPY_REFUSE;
      }
      return VKR_COPY_RAW;
   }
   // Reached with these destination formats when the pair is not identical in guest format, Vulkan
   // format and sample count, because the identical case has returned above.
   if (dst->format == 12 || dst->format == 14) {
      return VKR_COPY_REFUSE;
   }
   uint32_t srcSize = VKRFormat_ElementSize(src->vkFormat);
   uint32_t dstSize = VKRFormat_ElementSize(dst->vkFormat);
   // Depth formats leave the function inside this block, so the colour rules below need not
   // consider them.
   if (VKRFormat_IsDepthStencil(src->vkFormat) || VKRFormat_IsDepthStencil(dst->vkFormat)) {
      if (src->vkFormat == dst->vkFormat) {
         return sameSamples ? (uint32_t)VKR_COPY_RAW : (uint32_t)VKR_COPY_REFUSE;
      }
      // Equal texel sizes let the bits pass between depth and colour. D16 to R16 and D32 to R32F
      // are drawn by the shader; other pairs of equal size, including colour to depth, go through
      // the buffer. Either way both ends must have a single sample.
      if (srcSize == dstSize && src->sampleCount == 1 && dst->sampleCount == 1) {
         if ((src->vkFormat == VK_FORMAT_D16_UNORM && dst->vkFormat == VK_FORMAT_R16_UNORM) ||
             (src->vkFormat == VK_FORMAT_D32_SFLOAT && dst->vkFormat == VK_FORMAT_R32_SFLOAT)) {
            return VKR_COPY_SHADER_BLIT;
         }
         return VKR_COPY_TEMP_BUFFER;
      }
      return VKR_COPY_REFUSE;
   }
   // With allowConvert the caller accepts a plain reinterpretation of the bits, so equal texel
   // size is enough and the YUV, sRGB and numeric checks below are passed over. VKR_ImageCopyExact
   // passes false and so reaches those checks.
   if (allowConvert && !swizzleDiffers && sameSamples && srcSize == dstSize) {
      return VKR_COPY_RAW;
   }
   // The shader copy draws into the destination, so it is available only when the image was
   // created with an attachment usage; otherwise the cases that need it are refused.
   uint32_t fallback =
      (dst->imageUsage & (VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT |
                          VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT)) != 0
         ? (uint32_t)VKR_COPY_SHADER_BLIT : (uint32_t)VKR_COPY_REFUSE;
   uint32_t sd = VKRCopyDesc(src->format), dd = VKRCopyDesc(dst->format);
   // Reading YUV as another kind needs the shader. Nothing here writes YUV from a different
   // format, so that direction is refused even if the destination could be drawn to.
   if ((sd & kDescYuv) && !(dd & kDescYuv)) {
      return fallback;
   }
   if ((dd & kDescYuv) && src->format != dst->format) {
      return VKR_COPY_REFUSE;
   }
   // A raw copy or a blit would leave components in the source's order, so a real swizzle
   // difference needs the shader.
   if (swizzleDiffers) {
      return fallback;
   }
   uint32_t sc = VKRCopyDesc(src->copyFormat), dc = VKRCopyDesc(dst->copyFormat);
   // Leaving sRGB for a norm or float format changes what the numbers mean, and the option tells
   // the shader to decode. The opposite direction below also takes the shader but sets no option.
   if ((sd & kDescSrgb) && !(dd & kDescSrgb) && (dc & kDescNormOrFloat)) {
      *options = VKR_COPY_OPTION_SRGB_DECODE;
      return fallback;
   }
   if (!(sd & kDescSrgb) && (sc & kDescNormOrFloat) && (dd & kDescSrgb)) {
      return fallback;
   }
   // A transfer command cannot spread one sample over several, but a draw into the multisampled
   // image can.
   if (src->sampleCount == 1 && dst->sampleCount > 1) {
      return fallback;
   }
   // The bits already have the same layout. Unequal sample counts at this point mean a
   // multisampled source, since a single-sample source with a multisampled destination has
   // returned above.
   if (src->copyFormat == dst->copyFormat) {
      return sameSamples ? (uint32_t)VKR_COPY_RAW : (uint32_t)VKR_COPY_REFUSE;
   }
   // Compatible copy formats may still differ in how their bits are read. A raw copy is allowed if
   // the numeric kinds match, if either side is typeless, or if both are compressed.
   if (SVGA3dSurface_FormatsCompatible(&g_SVGA3dSurfaceDescs[src->copyFormat],
                                       &g_SVGA3dSurfaceDescs[dst->copyFormat])) {
      if ((sc & kDescNumeric) == (dc & kDescNumeric) || (sc & kDescTypeless) ||
          (dc & kDescTypeless) || ((sc & kDescCompressed) && (dc & kDescCompressed))) {
         return VKR_COPY_RAW;
      }
      return fallback;
   }
   // Incompatible layouts of the same numeric kind can be converted by vkCmdBlitImage; across
   // kinds the shader has to do it.
   return (sc & kDescNumeric) == (dc & kDescNumeric) ? (uint32_t)VKR_COPY_BLIT : fallback;
}

// Copies a box between two subresources. The box is first clipped against both levels, so the
// methods below work with coordinates inside both images, and an empty or fully outside box ends
// quietly. Then buffers, staging surfaces and GPU images part ways, and only the images consult
// VKRCopy_Decide. allowConvert is passed straight to it.
void
VKRSurface_CopyBox(const RenderOpsImageId *srcId, const RenderOpsImageId *dstId,
                   const SVGA3dCopyBox *box, bool allowConvert)
{
   VKRSurface *src = VKR_GetSurface(srcId->sid);
   VKRSurface *dst = VKR_GetSurface(dstId->sid);
   VKRDevice *dev = vkrGlobals.device;
   if (src == nullptr || dst == nullptr) {
      return;
   }
   SVGA3dSize srcSize, dstSize;
   SVGA3dCopyBox cb;
   if (!VKRCopyMipSize(src, srcId, &srcSize) || !VKRCopyMipSize(dst, dstId, &dstSize) ||
       !SVGA3dSurface_ClipCopyBox(&srcSize, &dstSize, box, &cb) || cb.w == 0 || cb.h == 0 ||
       cb.d == 0) {
      return;
   }
   VKRCommandEncoder *enc = dev->encoder;
   bool srcBuffer = (src->flags & VKR_SURF_BUFFER) != 0;
   bool dstBuffer = (dst->flags & VKR_SURF_BUFFER) != 0;
   if (srcBuffer != dstBuffer) {
      /* No buffer-image path here: recording one would name a null buffer. */
      VKRCopyRefuse(src, dst);
      return;
   }
   // On these devices the copy is fenced off on both sides: earlier uses of either surface are
   // waited for here, and the copy itself is finished at the end of the function.
   if (dev->intelExtraSync) {
      VKRCommandEncoder_WaitForUse(enc, src->lastUse, 2);
      VKRCommandEncoder_WaitForUse(enc, dst->lastUse, 3);
   }
   // Buffers are one-dimensional and measured in bytes, so x, srcx and w serve directly as byte
   // offsets and byte count.
   if (srcBuffer) {
      VKRSurface_SetUsage(enc, src, VKR_USAGE_COPY_SRC);
      VKRSurface_SetUsage(enc, dst, VKR_USAGE_COPY_DST);
      VKRUtil_CopyBuffer(VKRCopyCmd(enc, src, dst), src->buffer, cb.srcx, dst->buffer, cb.x,
                         cb.w);
   } else if ((src->flags | dst->flags) & VKR_SURF_STAGING) {
      VKRSurface_TransferStaging(src, srcId, dst, dstId, &cb);
   } else {
      uint32_t options = 0;
      uint32_t method = VKRCopy_Decide(dev, src, dst, allowConvert, &options);
      switch (method) {
      case VKR_COPY_RAW: {
         // Usages are set before the call is put together because VKRCopyLayout derives each
         // layout from the usage stored by these lines.
         VKRSurface_SetUsage(enc, src, VKR_USAGE_COPY_SRC);
         VKRSurface_SetUsage(enc, dst, VKR_USAGE_COPY_DST);
         VkImageAspectFlags aspect = VKRFormat_AspectMask(src->vkFormat, 0);
         VKRUtil_CopyImage(VKRCopyCmd(enc, src, dst), src->image, src->vkFormat,
                           VKRCopyLayout(src), aspect, srcId->mip, srcId->face, cb.srcx, cb.srcy,
                           cb.srcz, dst->image, dst->vkFormat, VKRCopyLayout(dst),
                           VKRFormat_AspectMask(dst->vkFormat, 0), dstId->mip, dstId->face, cb.x,
                           cb.y, cb.z, cb.w, cb.h, cb.d);
         break;
      }
      case VKR_COPY_BLIT:
         VKRSurface_SetUsage(enc, src, VKR_USAGE_COPY_SRC);
         VKRSurface_SetUsage(enc, dst, VKR_USAGE_COPY_DST);
         // vkCmdBlitImage takes two corners per region instead of an offset and an extent. Both
         // boxes have the same size here, so each texel maps to exactly one other and nearest
         // filtering loses nothing.
         VKRUtil_BlitImage(VKRCopyCmd(enc, src, dst), src->image, VKRCopyLayout(src), srcId->mip,
                           srcId->face, (int32_t)cb.srcx, (int32_t)cb.srcy, (int32_t)cb.srcz,
                           (int32_t)(cb.srcx + cb.w), (int32_t)(cb.srcy + cb.h),
                           (int32_t)(cb.srcz + cb.d), dst->image, VKRCopyLayout(dst), dstId->mip,
                           dstId->face, (int32_t)cb.x, (int32_t)cb.y, (int32_t)cb.z,
                           (int32_t)(cb.x + cb.w), (int32_t)(cb.y + cb.h), (int32_t)(cb.z + cb.d),
                           VK_FILTER_NEAREST, VKRFormat_AspectMask(src->vkFormat, 0));
         break;
      case VKR_COPY_TEMP_BUFFER:
         VKRCopyViaTempBuffer(enc, src, srcId, dst, dstId, &cb);
         break;
      case VKR_COPY_SHADER_BLIT: {
         SVGA3dBox sb = { cb.srcx, cb.srcy, cb.srcz, cb.w, cb.h, cb.d };
         SVGA3dBox db = { cb.x, cb.y, cb.z, cb.w, cb.h, cb.d };
         VKRCopyShaderBlit(dev, srcId, dstId, options, &sb, &db);
         break;
      }
      // Returns past the extra finish below, as a refused copy has recorded nothing to wait for.
      default:
         VKRCopyRefuse(src, dst);
         return;
      }
   }
   if (dev->intelExtraSync) {
      VKRCommandEncoder_Finish(enc, 5);
   }
}

// Copies within one subresource. Vulkan leaves an image or buffer copy with overlapping regions
// undefined, so overlapping boxes go to the generic routine, or are refused when multisampled.
// Staging surfaces take the generic routine whether they overlap or not; the rest is recorded as
// one GPU copy.
void
VKRSurface_IntraCopy(const RenderOpsImageId *image, const SVGA3dCopyBox *box)
{
   VKRSurface *surf = VKR_GetSurface(image->sid);
   if (surf == nullptr) {
      return;
   }
   SVGA3dSize size;
   SVGA3dCopyBox cb;
   // Both ends are the same level, so its size bounds the source and the destination alike.
   if (!VKRCopyMipSize(surf, image, &size) || !SVGA3dSurface_ClipCopyBox(&size, &size, box, &cb) ||
       cb.w == 0 || cb.h == 0 || cb.d == 0) {
      return;
   }
   if (SVGA3dCopyBox_Overlaps(&cb)) {
      if (surf->sampleCount > 1) {
         Log_Warning("Vulkan Renderer: Unsupported intrasurface copy.\n");
         return;
      }
      QELRenderOps_GenericIntraSurfaceCopy(&vkrRenderOps, image, &cb);
      return;
   }
   VKRCommandEncoder *enc = vkrGlobals.device->encoder;
   if (surf->flags & VKR_SURF_STAGING) {
      QELRenderOps_GenericIntraSurfaceCopy(&vkrRenderOps, image, &cb);
      return;
   }
   // One image is both read and written here, so it takes the combined usage and the GENERAL
   // layout, which permits both. The copy-source and copy-destination layouts each permit one
   // direction.
   VKRSurface_SetUsage(enc, surf, VKR_USAGE_COPY_SRC_DST);
   VkCommandBuffer cmd = VKRCopyCmd(enc, surf, nullptr);
   if (surf->flags & VKR_SURF_BUFFER) {
      VKRUtil_CopyBuffer(cmd, surf->buffer, cb.srcx, surf->buffer, cb.x, cb.w);
      return;
   }
   VkImageAspectFlags aspect = VKRFormat_AspectMask(surf->vkFormat, 0);
   VKRUtil_CopyImage(cmd, surf->image, surf->vkFormat, VK_IMAGE_LAYOUT_GENERAL, aspect, image->mip,
                     image->face, cb.srcx, cb.srcy, cb.srcz, surf->image, surf->vkFormat,
                     VK_IMAGE_LAYOUT_GENERAL, aspect, image->mip, image->face, cb.x, cb.y, cb.z,
                     cb.w, cb.h, cb.d);
}

// Sends a copy within one subresource to the path that handles overlap. The ids must agree in
// surface, face and mip for that; two levels of one surface are separate subresources and cannot
// overlap.
void
VKR_CopyRegionNoContext(const RenderOpsImageId *src, const RenderOpsImageId *dst,
                        const SVGA3dCopyBox *box)
{
   if (src->sid == dst->sid && src->face == dst->face && src->mip == dst->mip) {
      VKRSurface_IntraCopy(src, box);
   } else {
      VKRSurface_CopyBox(src, dst, box, true);
   }
}

void
VKR_ImageCopy(const RenderOpsImageId *src, const RenderOpsImageId *dst, const SVGA3dCopyBox *box)
{
   VKR_CopyRegionNoContext(src, dst, box);
}

// Differs from VKR_CopyRegionNoContext in passing allowConvert as false: equal texel size alone
// then no longer makes the copy raw, and sRGB or numeric differences are looked at.
void
VKR_ImageCopyExact(const RenderOpsImageId *src, const RenderOpsImageId *dst,
                   const SVGA3dCopyBox *box)
{
   if (src->sid == dst->sid && src->face == dst->face && src->mip == dst->mip) {
      VKRSurface_IntraCopy(src, box);
   } else {
      VKRSurface_CopyBox(src, dst, box, false);
   }
}

// The stretch counterpart of VKRCopy_Decide. mode is both input and output: its bits steer the
// choice, and the sRGB decoding option may be added to it for the shader copy, so the caller must
// pass the updated value on. The order of the rules matters here too.
uint32_t
VKR_StretchDecide(const VKRSurface *src, const VKRSurface *dst, bool scaled, uint32_t *mode)
{
   bool sameSamples = src->sampleCount == dst->sampleCount;
   if (sameSamples) {
      uint32_t m = VKRCopy_Classify(src->format, dst->format, scaled, *mode);
      if (m != VKR_COPY_REFUSE) {
         return m;
      }
   }
   bool swizzleDiffers = false;
   if (src->swizzle != dst->swizzle) {
      swizzleDiffers = !SVGA3dSurface_FormatsCompatible(&g_SVGA3dSurfaceDescs[src->format],
                                                        &g_SVGA3dSurfaceDescs[dst->format]) ||
                       VKRCopy_SwizzleDiffers(src, dst);
   }
   // Nothing differs between the ends and the size is unchanged, so no filtering is needed and
   // mode has no influence.
   if (src->format == dst->format && !scaled && src->copyFormat == dst->copyFormat &&
       src->vkFormat == dst->vkFormat && sameSamples) {
      return VKR_COPY_RAW;
   }
   if (dst->format == 12 || dst->format == 14) {
      return src->format == dst->format && src->sampleCount == 1 && dst->sampleCount == 1
                ? (uint32_t)VKR_COPY_BLIT : (uint32_t)VKR_COPY_REFUSE;
   }
   // A multisampled source gets past this point through the rules above only, since vkCmdBlitImage
   // accepts single-sample images alone.
   if (src->sampleCount > 1) {
      return VKR_COPY_REFUSE;
   }
   uint32_t sc = VKRFormat_Code(src->vkFormat), dc = VKRFormat_Code(dst->vkFormat);
   // A hardware blit knows nothing of the mode bits or swizzles, so it is chosen here only when
   // mode is 0 and the component order agrees. Equal Vulkan formats or two float formats then
   // convert without help.
   if (dst->sampleCount == 1 && *mode == 0 && !swizzleDiffers &&
       (src->vkFormat == dst->vkFormat ||
        (sc == VKR_FORMAT_CODE_FLOAT && dc == VKR_FORMAT_CODE_FLOAT))) {
      return VKR_COPY_BLIT;
   }
   // What remains needs a draw into a colour attachment. YUV destinations, images without an
   // attachment usage and depth or stencil at either end cannot be served that way and are
   // refused.
   if ((VKRCopyDesc(dst->format) & kDescYuv) ||
       (dst->imageUsage & (VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT |
                           VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT)) == 0 ||
       VKRFormat_IsDepthStencil(src->vkFormat) || VKRFormat_IsDepthStencil(dst->vkFormat)) {
      return VKR_COPY_REFUSE;
   }
   if ((VKRCopyDesc(src->format) & kDescSrgb) && !(VKRCopyDesc(dst->format) & kDescSrgb)) {
      *mode |= VKR_COPY_OPTION_SRGB_DECODE;
   }
   return VKR_COPY_SHADER_BLIT;
}

// Copies between boxes that may differ in size. Unlike CopyBox it does not clip a bad box:
// trimming one end would change the scale, so a box that is empty or leaves its level drops the
// whole operation. Buffers and staging surfaces are ignored without a log line.
void
VKR_SurfaceStretchBlt(const RenderOpsImageId *srcId, const RenderOpsImageId *dstId,
                      const SVGA3dBox *srcBox, const SVGA3dBox *dstBox, uint32_t mode)
{
   VKRSurface *src = VKR_GetSurface(srcId->sid);
   VKRSurface *dst = VKR_GetSurface(dstId->sid);
   if (src == nullptr || dst == nullptr || (src->flags & (VKR_SURF_BUFFER | VKR_SURF_STAGING)) ||
       (dst->flags & (VKR_SURF_BUFFER | VKR_SURF_STAGING))) {
      return;
   }
   SVGA3dSize srcSize, dstSize;
   /* A box outside its level would have the GPU write or read beyond it: nothing is recorded. */
   if (!VKRCopyMipSize(src, srcId, &srcSize) || !VKRCopyMipSize(dst, dstId, &dstSize) ||
       srcBox->w == 0 || srcBox->h == 0 || srcBox->d == 0 || dstBox->w == 0 || dstBox->h == 0 ||
       dstBox->d == 0 || !SVGA3dBox_InSize(srcBox, &srcSize) ||
       !SVGA3dBox_InSize(dstBox, &dstSize)) {
      return;
   }
   bool scaled = srcBox->w != dstBox->w || srcBox->h != dstBox->h;
   // A working copy, because the decision may add the sRGB option to it; the filter choice and the
   // shader copy below read m, not mode.
   uint32_t m = mode;
   uint32_t method = VKR_StretchDecide(src, dst, scaled, &m);
   VKRCommandEncoder *enc = vkrGlobals.device->encoder;
   switch (method) {
   case VKR_COPY_RAW: {
      SVGA3dCopyBox cb = { dstBox->x, dstBox->y, dstBox->z, dstBox->w, dstBox->h, dstBox->d,
                           srcBox->x, srcBox->y, srcBox->z };
      SVGA3dCopyBox clipped;
      if (!SVGA3dSurface_ClipCopyBox(&srcSize, &dstSize, &cb, &clipped)) {
         return;
      }
      VKRSurface_SetUsage(enc, src, VKR_USAGE_COPY_SRC);
      VKRSurface_SetUsage(enc, dst, VKR_USAGE_COPY_DST);
      VKRUtil_CopyImage(VKRCopyCmd(enc, src, dst), src->image, src->vkFormat, VKRCopyLayout(src),
                        VKRFormat_AspectMask(src->vkFormat, 0), srcId->mip, srcId->face,
                        clipped.srcx, clipped.srcy, clipped.srcz, dst->image, dst->vkFormat,
                        VKRCopyLayout(dst), VKRFormat_AspectMask(dst->vkFormat, 0), dstId->mip,
                        dstId->face, clipped.x, clipped.y, clipped.z, clipped.w, clipped.h,
                        clipped.d);
      return;
   }
   case VKR_COPY_BLIT: {
      VkImageAspectFlags aspect = VKRFormat_AspectMask(src->vkFormat, 0);
      uint32_t code = VKRFormat_Code(src->vkFormat);
      bool depthOrStencil =
         (aspect & (VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT)) != 0;
      // Vulkan allows linear filtering neither for depth and stencil blits nor for integer
      // formats, so mode bit 0x1 is honoured for the remaining ones. A blit chosen for equal or
      // float formats alone has mode 0 and is always nearest.
      VkFilter filter = (m & 0x1) && !depthOrStencil && code != VKR_FORMAT_CODE_SINT &&
                              code != VKR_FORMAT_CODE_UINT
                           ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
      VKRSurface_SetUsage(enc, src, VKR_USAGE_COPY_SRC);
      VKRSurface_SetUsage(enc, dst, VKR_USAGE_COPY_DST);
      VKRUtil_BlitImage(VKRCopyCmd(enc, src, dst), src->image, VKRCopyLayout(src), srcId->mip,
                        srcId->face, (int32_t)srcBox->x, (int32_t)srcBox->y, (int32_t)srcBox->z,
                        (int32_t)(srcBox->x + srcBox->w), (int32_t)(srcBox->y + srcBox->h),
                        (int32_t)(srcBox->z + srcBox->d), dst->image, VKRCopyLayout(dst),
                        dstId->mip, dstId->face, (int32_t)dstBox->x, (int32_t)dstBox->y,
                        (int32_t)dstBox->z, (int32_t)(dstBox->x + dstBox->w),
                        (int32_t)(dstBox->y + dstBox->h), (int32_t)(dstBox->z + dstBox->d),
                        filter, aspect);
      return;
   }
   case VKR_COPY_SHADER_BLIT:
      VKRCopyShaderBlit(vkrGlobals.device, srcId, dstId, m, srcBox, dstBox);
      return;
   default:
      Log_Warning("Vulkan Renderer: Unsupported stretch blit from  %s to %s\n",
                  SVGA3d_FormatName(src->format), SVGA3d_FormatName(dst->format));
      return;
   }
}

// Resolves a multisampled level into a single-sample one, from the origin, over the area both
// levels share. vkCmdResolveImage is used when its conditions hold and the shader program
// otherwise. Depth and stencil destinations are refused first, as the regions built below name the
// colour aspect.
void
VKR_ResolveCopyNoContext(const RenderOpsImageId *srcId, const RenderOpsImageId *dstId,
                         uint32_t guestFormat)
{
   VKRSurface *src = VKR_GetSurface(srcId->sid);
   VKRSurface *dst = VKR_GetSurface(dstId->sid);
   if (src == nullptr || dst == nullptr || (src->flags & (VKR_SURF_BUFFER | VKR_SURF_STAGING)) ||
       (dst->flags & (VKR_SURF_BUFFER | VKR_SURF_STAGING))) {
      return;
   }
   if (dst->aspectMask & (VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT)) {
      Log_Warning("Vulkan Renderer: Unsupported resolve copy to %s depth/stencil format\n",
                  VKR_FormatName(dst->vkFormat));
      return;
   }
   SVGA3dSize srcSize, dstSize;
   if (!VKRCopyMipSize(src, srcId, &srcSize) || !VKRCopyMipSize(dst, dstId, &dstSize)) {
      return;
   }
   /* The resolve region may not run past the destination level. */
   uint32_t w = srcSize.width < dstSize.width ? srcSize.width : dstSize.width;
   uint32_t h = srcSize.height < dstSize.height ? srcSize.height : dstSize.height;
   uint32_t copyFormat = 0, swizzle = 0;
   VkFormat mapped = VK_FORMAT_UNDEFINED;
   VkImageTiling tiling;
   // Translates the requested guest format to the Vulkan format this device uses for it. Only
   // mapped is looked at afterwards; the other outputs are there because the call fills them.
   VKRFormat_Map(vkrGlobals.device->physDevice, guestFormat, VK_IMAGE_TYPE_2D, 0x23, &copyFormat,
                 &mapped, &swizzle, &tiling);
   // The fixed-function resolve needs a multisampled source, a single-sample destination and the
   // same format at both ends. Comparing both with the mapped format also ensures that the
   // averaging happens in the format the guest asked for and not in the one the surfaces were
   // created with.
   if (src->sampleCount <= 1 || dst->sampleCount != 1 || src->vkFormat != mapped ||
       dst->vkFormat != mapped) {
      /* The resolve program averages the samples of whatever the formats are. */
      SVGA3dBox box = { 0, 0, 0, w, h, 1 };
      VKRBlit_Blit(vkrGlobals.device, srcId, dstId, nullptr, VKR_BLIT_MODE_RESOLVE, 0,
                   guestFormat, 0, 1, 0, &box, &box, nullptr);
      return;
   }
   VKRCommandEncoder *enc = vkrGlobals.device->encoder;
   VKRSurface_SetUsage(enc, src, VKR_USAGE_COPY_SRC);
   VKRSurface_SetUsage(enc, dst, VKR_USAGE_COPY_DST);
   VkImageResolve region = {};
   region.srcSubresource = { VK_IMAGE_ASPECT_COLOR_BIT, srcId->mip, srcId->face, 1 };
   region.dstSubresource = { VK_IMAGE_ASPECT_COLOR_BIT, dstId->mip, dstId->face, 1 };
   region.extent = { w, h, 1 };
   VK.CmdResolveImage(VKRCopyCmd(enc, src, dst), src->image, VKRCopyLayout(src), dst->image,
                      VKRCopyLayout(dst), 1, &region);
}

// Fills levels baseMip + 1 onward by blitting each from the level above it. baseMip itself is read
// and never written. A count of 0 or 1 yields no blit, and a starting level or layer outside the
// surface ends the call.
void
VKRSurface_GenMipsBlit(VKRSurface *surf, VkFilter filter, uint32_t baseLayer, uint32_t layerCount,
                       uint32_t baseMip, uint32_t mipCount)
{
   if (surf == nullptr || surf->image == VK_NULL_HANDLE || baseMip >= surf->numMipLevels ||
       baseLayer >= surf->arraySize) {
      return;
   }
   // The count is compared with what is left, not by adding it to the base, so a huge "all
   // remaining" value cannot wrap. With 10 levels, baseMip 3 and a count of 0xFFFFFFFF, 7 remain
   // and levels 4 to 9 are written.
   if (mipCount > surf->numMipLevels - baseMip) {
      mipCount = surf->numMipLevels - baseMip;
   }
   if (layerCount > surf->arraySize - baseLayer) {
      layerCount = surf->arraySize - baseLayer;
   }
   VKRCommandEncoder *enc = vkrGlobals.device->encoder;
   // The same image is source and destination of each blit, so it stays in GENERAL for the whole
   // loop and needs no layout change between levels.
   VKRSurface_SetUsage(enc, surf, VKR_USAGE_COPY_SRC_DST);
   VkCommandBuffer cmd = VKRCopyCmd(enc, surf, nullptr);
   VkImageAspectFlags aspect = VKRFormat_AspectMask(surf->vkFormat, 0);
   for (uint32_t i = baseMip + 1; i < baseMip + mipCount; i++) {
      // The size of one dimension at a level, never below 1: a width of 20 is 2 at level 3 and 1
      // at level 5. Only 3D images use the third dimension as depth; for other types the blit
      // depth must be 1.
      auto extent = [&](uint32_t level, uint32_t dim) {
         uint32_t v = surf->size[dim] >> level;
         return (int32_t)(v > 0 ? v : 1);
      };
      VkImageBlit blit = {};
      blit.srcSubresource = { aspect, i - 1, baseLayer, layerCount };
      blit.srcOffsets[1] = { extent(i - 1, 0), extent(i - 1, 1),
                             surf->imageType == VK_IMAGE_TYPE_3D ? extent(i - 1, 2) : 1 };
      blit.dstSubresource = { aspect, i, baseLayer, layerCount };
      blit.dstOffsets[1] = { extent(i, 0), extent(i, 1),
                             surf->imageType == VK_IMAGE_TYPE_3D ? extent(i, 2) : 1 };
      VK.CmdBlitImage(cmd, surf->image, VK_IMAGE_LAYOUT_GENERAL, surf->image,
                      VK_IMAGE_LAYOUT_GENERAL, 1, &blit, filter);
      // The next round reads the level just written, so this write has to be visible to it;
      // without the barrier a level could be built from stale texels.
      VKRUtil_MemoryBarrier(cmd, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT);
   }
}

// Rebuilds the full chain of every layer from level 0. Filter 1 is nearest, 2 and 3 are linear,
// and other values do nothing, as does a surface with a single level.
void
VKR_GenerateMipmaps(uint32_t sid, uint32_t filter)
{
   VKRSurface *surf = VKR_GetSurface(sid);
   if (surf == nullptr || surf->numMipLevels < 2 || filter < 1 || filter > 3) {
      return;
   }
   VKRSurface_GenMipsBlit(surf, filter == 1 ? VK_FILTER_NEAREST : VK_FILTER_LINEAR, 0,
                          surf->arraySize, 0, surf->numMipLevels);
}

void
VKR_SetResourceMinLOD(uint32_t sid, float minLod)
{
   VKRDevice *dev = vkrGlobals.device;
   if (!dev->shaderResourceMinLod) {
      // Static, so the message appears once per process however often the guest makes the call.
      static bool warned;
      if (!warned) {
         warned = true;
         Log_Warning("VKRenderer: SetResourceMinLOD is not supported on this device.\n");
      }
      return;
   }
   VKRSurface *surf = VKR_GetSurface(sid);
   if (surf == nullptr) {
      return;
   }
   // Values below 1/256, negative ones included, are stored as exactly 0. The test below can then
   // treat "greater than zero" as "a minimum is in force".
   float v = minLod < 0.00390625f ? 0.0f : minLod;
   // The dirty bit is set only when the minimum appears or disappears: going from 0 to 1.5 sets
   // it, going from 1.5 to 2.0 merely stores the new value.
   if ((v > 0.0f) != (surf->minLod > 0.0f)) {
      dev->encoder->shimDirty |= 0x10;
   }
   if (surf->minLod != v) {
      surf->minLod = v;
   }
}

// Uploads a box of an image from bytes in a buffer surface. The pitches and the offset come from
// the caller, so they are checked against the box and the buffer before use. The copy runs on the
// GPU when Vulkan can take the bytes as they lie, and through a CPU mapping with VKR_WriteImage
// when they need conversion or are misaligned.
void
VKR_TransferFromBuffer(uint32_t bufferSid, uint32_t offset, uint32_t rowPitch,
                       uint32_t slicePitch, const RenderOpsImageId *dstId, const SVGA3dBox *dstBox)
{
   VKRSurface *buf = VKR_GetSurface(bufferSid);
   VKRSurface *dst = VKR_GetSurface(dstId->sid);
   if (buf == nullptr || dst == nullptr) {
      return;
   }
   SVGA3dSize size;
   SVGA3dBox box;
   if (!(buf->flags & VKR_SURF_BUFFER) || (dst->flags & VKR_SURF_BUFFER) || rowPitch == 0) {
      /* A zero pitch would divide by zero; a non-buffer source has no bytes to give. */
      VKRCopyRefuse(buf, dst);
      return;
   }
   if (!VKRCopyMipSize(dst, dstId, &size) || !SVGA3dSurface_ClipBox(&size, dstBox, &box)) {
      return;
   }
   const SVGA3dSurfaceDesc *desc = &g_SVGA3dSurfaceDescs[dst->format];
   // Vulkan wants the row length and image height in texels, not bytes. With 4x4 blocks of 8
   // bytes, a row pitch of 64 is 8 blocks or 32 texels, and a slice pitch of 512 is 8 block rows
   // or 32 texels.
   uint32_t rowLength = rowPitch / desc->bytesPerBlock * desc->blockWidth;
   uint32_t imageHeight = slicePitch / rowPitch * desc->blockHeight;
   uint64_t blocksPerRow = (box.w + desc->blockWidth - 1) / desc->blockWidth;
   uint64_t blockRows = (box.h + desc->blockHeight - 1) / desc->blockHeight;
   // The end of the last byte read. The last row counts its own bytes and not a whole pitch, so a
   // tightly cut buffer still passes. In the example above, a 16x16x1 box at offset 256 needs 256
   // + 3*64 + 4*8 = 480 bytes. 64-bit sums keep large pitches from wrapping.
   uint64_t need = (uint64_t)offset + (uint64_t)(box.d - 1) * slicePitch +
                   (blockRows - 1) * rowPitch + blocksPerRow * desc->bytesPerBlock;
   // A row length shorter than the box would make rows overlap, and Vulkan rejects it. The image
   // height matters only with several slices, so a slice pitch of 0 is accepted for a box of depth
   // 1.
   if (rowLength < box.w || (box.d > 1 && imageHeight < box.h) || need > buf->size[0]) {
      VKRCopyRefuse(buf, dst);
      return;
   }
   VKRDevice *dev = vkrGlobals.device;
   VKRCommandEncoder *enc = dev->encoder;
   // Decides whether the buffer bytes can go into the image directly. They cannot if the image
   // stores the format in another layout, if stencil is involved, or if the offset breaks the
   // alignment rule: a multiple of the block size and of 4. Offset 6 with 2-byte blocks meets the
   // first but not the second and goes through the CPU.
   bool convert = (dst->format != dst->copyFormat &&
                   !((dst->format == 114 || dst->format == 116) &&
                     dst->vkFormat == VK_FORMAT_R32_UINT)) ||
                  dst->format == 38 || dst->format == 119 ||
                  (VKRFormat_AspectMask(dst->vkFormat, 0) & VK_IMAGE_ASPECT_STENCIL_BIT) ||
                  offset % (desc->bytesPerBlock ? desc->bytesPerBlock : 1) != 0 ||
                  offset % 4 != 0;
   if (!convert) {
      VKRSurface_SetUsage(enc, buf, VKR_USAGE_COPY_SRC);
      VKRSurface_SetUsage(enc, dst, VKR_USAGE_COPY_DST);
      VKRUtil_CopyBufferToImage(VKRCopyCmd(enc, buf, dst), buf->buffer, offset, rowLength,
                                imageHeight, dst->image, dst->vkFormat,
                                VKRFormat_AspectMask(dst->vkFormat, 0), dstId->mip, dstId->face,
                                box.x, box.y, box.z, box.w, box.h, box.d);
      return;
   }
   // The GPU may still be writing the buffer; the CPU read below must not start before that work
   // is done.
   VKRCommandEncoder_WaitForUse(enc, buf->lastUse, kWaitCopy);
   RenderOpsImageId bufId = { bufferSid, 0, 0 };
   SVGA3dBox whole = { 0, 0, 0, buf->size[0], 1, 1 };
   RenderOpsMappedImage m = {};
   uint8_t *data = static_cast<uint8_t *>(
      VKRSurface_MapBox(dev, buf, &bufId, &whole, RENDEROPS_MAP_READ, &m));
   if (data != nullptr) {
      // Describes the mapped bytes as a host image whose origin is the upload's first byte, hence
      // the source position 0, 0, 0 in the box below. The size check above keeps data + offset and
      // the rows after it inside the mapping. A zero image height falls back to the height of the
      // box.
      SVGA3dSurfaceImage host = { (SVGA3dSurfaceFormat)dst->format,
                                  { rowLength, imageHeight != 0 ? imageHeight : box.h, box.d },
                                  rowPitch, slicePitch, data + offset };
      SVGA3dCopyBox cb = { box.x, box.y, box.z, box.w, box.h, box.d, 0, 0, 0 };
      VKR_WriteImage(&host, dstId, 0, &cb);
   }
   VKRSurface_Unmap(dev, buf, &m);
}

/* ---- context-bound and whole-surface copies ---- */

void
VKR_CopyRegion(uint32_t, Shim3DState *state, Shim3DDirtyState *, const RenderOpsImageId *src,
               const RenderOpsImageId *dst, const SVGA3dCopyBox *box, uint8_t)
{
   if (VKRQuery_PredicateTest(state)) {
      VKR_CopyRegionNoContext(src, dst, box);
   }
}

// Copies the levels and layers that both surfaces have, one at a time on the CPU. Each whole
// source level is clipped against the destination level, so surfaces of different size copy the
// area they share.
void
VKRSurface_CopyAllStaging(VKRSurface *src, VKRSurface *dst)
{
   uint32_t mips = src->numMipLevels < dst->numMipLevels ? src->numMipLevels : dst->numMipLevels;
   uint32_t layers = src->arraySize < dst->arraySize ? src->arraySize : dst->arraySize;
   for (uint32_t m = 0; m < mips; m++) {
      for (uint32_t l = 0; l < layers; l++) {
         // An image id lists the surface, then the layer, then the mip; swapping the last two
         // would still compile.
         RenderOpsImageId s = { (uint32_t)src->sid, l, m }, d = { (uint32_t)dst->sid, l, m };
         SVGA3dSize ss, ds;
         SVGA3dCopyBox whole = {}, cb;
         if (!VKRCopyMipSize(src, &s, &ss) || !VKRCopyMipSize(dst, &d, &ds)) {
            continue;
         }
         whole.w = ss.width;
         whole.h = ss.height;
         whole.d = ss.depth;
         if (SVGA3dSurface_ClipCopyBox(&ss, &ds, &whole, &cb) && cb.w && cb.h && cb.d) {
            VKRSurface_TransferStaging(src, &s, dst, &d, &cb);
         }
      }
   }
}

namespace {

/*
 * The two surfaces of a whole-surface copy, or false when the copy is over:
 * either is missing, the predicate fails, or staging memory took it whole.
 */
bool
VKRCopyOpenWhole(Shim3DState *state, uint32_t srcSid, uint32_t dstSid, VKRSurface **src,
                 VKRSurface **dst)
{
   *src = VKR_GetSurface(srcSid);
   *dst = VKR_GetSurface(dstSid);
   // The predicate is tested before the staging copy below, since that copy takes effect at once
   // and could not be skipped afterwards.
   if (*src == nullptr || *dst == nullptr || !VKRQuery_PredicateTest(state)) {
      return false;
   }
   if (((*src)->flags | (*dst)->flags) & VKR_SURF_STAGING) {
      VKRSurface_CopyAllStaging(*src, *dst);
      return false;
   }
   return true;
}

}  // namespace

// Copies each level and layer of the source through VKRSurface_CopyBox, so format conversion,
// refusal and clipping are those of a single box copy. Levels or layers the destination lacks are
// dropped there.
void
VKR_CopySurface(uint32_t, Shim3DState *state, Shim3DDirtyState *, uint32_t srcSid,
                uint32_t dstSid)
{
   VKRSurface *src, *dst;
   if (!VKRCopyOpenWhole(state, srcSid, dstSid, &src, &dst)) {
      return;
   }
   for (uint32_t m = 0; m < src->numMipLevels; m++) {
      for (uint32_t l = 0; l < src->arraySize; l++) {
         RenderOpsImageId s = { srcSid, l, m }, d = { dstSid, l, m };
         SVGA3dSize size;
         if (!VKRCopyMipSize(src, &s, &size)) {
            continue;
         }
         SVGA3dCopyBox box = {};
         box.w = size.width;
         box.h = size.height;
         box.d = size.depth;
         /* CopyBox clips against the destination's level and refuses what it lacks. */
         VKRSurface_CopyBox(&s, &d, &box, true);
      }
   }
}

// Records prepared regions as one vkCmdCopyImage. The caller must have checked that formats and
// sample counts allow a raw copy and that the regions stay inside both images. An empty list
// returns early because Vulkan requires at least one region.
void
VKRCopy_ImageRegions(VKRSurface *src, VKRSurface *dst, uint32_t count, const VkImageCopy *regions)
{
   if (count == 0) {
      return;
   }
   VKRCommandEncoder *enc = vkrGlobals.device->encoder;
   bool same = src == dst;
   VkImageLayout srcLayout, dstLayout;
   // An image has a single tracked usage, so a copy within one image cannot hold separate source
   // and destination layouts; both ends use GENERAL under the combined usage.
   if (same) {
      VKRSurface_SetUsage(enc, src, VKR_USAGE_COPY_SRC_DST);
      srcLayout = dstLayout = VK_IMAGE_LAYOUT_GENERAL;
   } else {
      VKRSurface_SetUsage(enc, src, VKR_USAGE_COPY_SRC);
      VKRSurface_SetUsage(enc, dst, VKR_USAGE_COPY_DST);
      srcLayout = VKRCopyLayout(src);
      dstLayout = VKRCopyLayout(dst);
   }
   VK.CmdCopyImage(VKRCopyCmd(enc, src, same ? nullptr : dst), src->image, srcLayout, dst->image,
                   dstLayout, count, regions);
}

// Copies whole surfaces without conversion: one byte range for buffers, or for images one region
// per shared level, each covering every shared layer. Unlike VKR_CopySurface it never consults
// VKRCopy_Decide, so a pair that is not bit-compatible is refused, not converted.
void
VKR_CopySurfaceRaw(uint32_t, Shim3DState *state, Shim3DDirtyState *, uint32_t srcSid,
                   uint32_t dstSid)
{
   VKRSurface *src, *dst;
   if (!VKRCopyOpenWhole(state, srcSid, dstSid, &src, &dst)) {
      return;
   }
   bool srcBuffer = (src->flags & VKR_SURF_BUFFER) != 0;
   bool dstBuffer = (dst->flags & VKR_SURF_BUFFER) != 0;
   /* The raw form copies bits as they are: both ends must hold the same kind and texel size. */
   if (srcBuffer != dstBuffer || (!srcBuffer && (src->bytesPerBlock != dst->bytesPerBlock ||
                                                 src->sampleCount != dst->sampleCount))) {
      VKRCopyRefuse(src, dst);
      return;
   }
   VKRCommandEncoder *enc = vkrGlobals.device->encoder;
   if (srcBuffer) {
      // Buffers of different length copy the shorter length, which stays within both.
      uint32_t bytes = src->size[0] < dst->size[0] ? src->size[0] : dst->size[0];
      VKRSurface_SetUsage(enc, src, VKR_USAGE_COPY_SRC);
      VKRSurface_SetUsage(enc, dst, VKR_USAGE_COPY_DST);
      VKRUtil_CopyBuffer(VKRCopyCmd(enc, src, dst), src->buffer, 0, dst->buffer, 0, bytes);
      return;
   }
   uint32_t mips = src->numMipLevels < dst->numMipLevels ? src->numMipLevels : dst->numMipLevels;
   uint32_t layers = src->arraySize < dst->arraySize ? src->arraySize : dst->arraySize;
   // The loop stops at 16 regions, so the array cannot overflow. Sixteen levels are a full chain
   // for a dimension of 32768, which halves 15 times to reach 1.
   VkImageCopy regions[16];
   uint32_t n = 0;
   for (uint32_t m = 0; m < mips && n < 16; m++) {
      RenderOpsImageId s = { srcSid, 0, m }, d = { dstSid, 0, m };
      SVGA3dSize ss, ds;
      if (!VKRCopyMipSize(src, &s, &ss) || !VKRCopyMipSize(dst, &d, &ds)) {
         continue;
      }
      VkImageCopy &r = regions[n++];
      r = {};
      /* The aspect of the format: a colour aspect on a depth image is not a copy Vulkan takes. */
      r.srcSubresource = { VKRFormat_AspectMask(src->vkFormat, 0), m, 0, layers };
      r.dstSubresource = { VKRFormat_AspectMask(dst->vkFormat, 0), m, 0, layers };
      r.extent = { ss.width < ds.width ? ss.width : ds.width,
                   ss.height < ds.height ? ss.height : ds.height,
                   ss.depth < ds.depth ? ss.depth : ds.depth };
   }
   VKRCopy_ImageRegions(src, dst, n, regions);
}

// Copies a source box to a position in the destination without conversion. The size of dstBox is
// not used. The staging test comes before the kind and texel-size checks, so a staging surface at
// either end takes the CPU path without them.
void
VKR_CopyRegionToPoint(uint32_t, Shim3DState *state, Shim3DDirtyState *,
                      const RenderOpsImageId *srcId, const RenderOpsImageId *dstId,
                      const SVGA3dBox *srcBox, const SVGA3dBox *dstBox)
{
   VKRSurface *src = VKR_GetSurface(srcId->sid);
   VKRSurface *dst = VKR_GetSurface(dstId->sid);
   if (src == nullptr || dst == nullptr || !VKRQuery_PredicateTest(state)) {
      return;
   }
   SVGA3dSize srcSize, dstSize;
   /* The destination box is the point: the source box's size lands there. */
   SVGA3dCopyBox box = { dstBox->x, dstBox->y, dstBox->z, srcBox->w, srcBox->h, srcBox->d,
                         srcBox->x, srcBox->y, srcBox->z };
   SVGA3dCopyBox cb;
   if (!VKRCopyMipSize(src, srcId, &srcSize) || !VKRCopyMipSize(dst, dstId, &dstSize) ||
       !SVGA3dSurface_ClipCopyBox(&srcSize, &dstSize, &box, &cb) || cb.w == 0 || cb.h == 0 ||
       cb.d == 0) {
      return;
   }
   if ((src->flags | dst->flags) & VKR_SURF_STAGING) {
      VKRSurface_TransferStaging(src, srcId, dst, dstId, &cb);
      return;
   }
   bool srcBuffer = (src->flags & VKR_SURF_BUFFER) != 0;
   bool dstBuffer = (dst->flags & VKR_SURF_BUFFER) != 0;
   if (srcBuffer != dstBuffer || (!srcBuffer && (src->bytesPerBlock != dst->bytesPerBlock ||
                                                 src->sampleCount != dst->sampleCount))) {
      VKRCopyRefuse(src, dst);
      return;
   }
   VKRCommandEncoder *enc = vkrGlobals.device->encoder;
   if (srcBuffer) {
      VKRSurface_SetUsage(enc, src, VKR_USAGE_COPY_SRC);
      VKRSurface_SetUsage(enc, dst, VKR_USAGE_COPY_DST);
      VKRUtil_CopyBuffer(VKRCopyCmd(enc, src, dst), src->buffer, cb.srcx, dst->buffer, cb.x,
                         cb.w);
      return;
   }
   // Overlap is possible only inside one subresource. Such a copy is handed to
   // VKRSurface_IntraCopy, which has the generic routine for it; recording it as a region here
   // would be undefined in Vulkan.
   if (src == dst && srcId->mip == dstId->mip && srcId->face == dstId->face &&
       SVGA3dCopyBox_Overlaps(&cb)) {
      VKRSurface_IntraCopy(srcId, &cb);
      return;
   }
   VkImageCopy r = {};
   r.srcSubresource = { VKRFormat_AspectMask(src->vkFormat, 0), srcId->mip, srcId->face, 1 };
   r.srcOffset = { (int32_t)cb.srcx, (int32_t)cb.srcy, (int32_t)cb.srcz };
   r.dstSubresource = { VKRFormat_AspectMask(dst->vkFormat, 0), dstId->mip, dstId->face, 1 };
   r.dstOffset = { (int32_t)cb.x, (int32_t)cb.y, (int32_t)cb.z };
   r.extent = { cb.w, cb.h, cb.d };
   VKRCopy_ImageRegions(src, dst, 1, &r);
}

// Fills the levels of a view below its first one. If the view's format differs from the surface's,
// a blit would filter in the surface's format, so the levels are drawn instead. The drawing loop
// names one layer and a single slice range, so views of dimension 3 and array surfaces use the
// blit even when the formats differ.
void
VKR_GenMips(uint32_t, Shim3DState *state, Shim3DDirtyState *, void *viewRecord, uint32_t)
{
   VKRView *view = static_cast<VKRView *>(viewRecord);
   if (view == nullptr || view->surface == nullptr || view->mipCount < 2 ||
       !VKRQuery_PredicateTest(state)) {
      return;
   }
   VKRSurface *surf = view->surface;
   if (view->vkFormat == surf->vkFormat || view->dimension == 3 || surf->arraySize > 1) {
      VKRSurface_GenMipsBlit(surf, VK_FILTER_LINEAR, view->firstLayer, view->layerCount,
                             view->firstMip, view->mipCount);
      return;
   }
   /* Levels drawn one from the other in the view's own format. */
   for (uint32_t i = view->firstMip + 1; i < view->firstMip + view->mipCount; i++) {
      RenderOpsImageId from = { (uint32_t)surf->sid, view->firstLayer, i - 1 };
      RenderOpsImageId to = { (uint32_t)surf->sid, view->firstLayer, i };
      auto level = [&](uint32_t k) {
         SVGA3dBox b = { 0, 0, 0, 1, 1, 1 };
         uint32_t *dims[3] = { &b.w, &b.h, &b.d };
         // Sizes are derived from the full surface, not from the previous level, and clamp to 1.
         // The k < 32 guard is there because shifting a 32-bit value by 32 or more is undefined in
         // C++.
         for (int d = 0; d < 3; d++) {
            uint32_t v = k < 32 ? surf->size[d] >> k : 0;
            *dims[d] = v > 0 ? v : 1;
         }
         return b;
      };
      SVGA3dBox sb = level(i - 1), db = level(i);
      // Passes the view's format, where the plain shader copy passes 0, so that the texels are
      // read and written as the view sees them. Each pass reads the level the previous pass drew,
      // so the levels must go in ascending order.
      VKRBlit_Blit(vkrGlobals.device, &from, &to, nullptr, VKR_BLIT_MODE_SHADER_COPY, 1,
                   view->format, 0, 1, 0, &sb, &db, nullptr);
   }
}

void
VKR_ResolveCopy(uint32_t, Shim3DState *state, Shim3DDirtyState *, const RenderOpsImageId *src,
                const RenderOpsImageId *dst, uint32_t guestFormat)
{
   if (VKRQuery_PredicateTest(state)) {
      VKR_ResolveCopyNoContext(src, dst, guestFormat);
   }
}

// The predicated form of VKR_TransferFromBuffer; a skipped call does not even check its arguments,
// so it logs no refusal.
void
VKR_TransferFromBufferCtx(uint32_t, Shim3DState *state, Shim3DDirtyState *, uint32_t bufferSid,
                          uint32_t offset, uint32_t rowPitch, uint32_t slicePitch,
                          const RenderOpsImageId *dst, const SVGA3dBox *dstBox)
{
   if (VKRQuery_PredicateTest(state)) {
      VKR_TransferFromBuffer(bufferSid, offset, rowPitch, slicePitch, dst, dstBox);
   }
}
