/*
 * vkrView.cpp --
 *
 *    Creation and destruction of views, the alternate (array or
 *    non-array) image views, the view cache and the UA view counters.
 */
#include "vkrView.h"

#include <string.h>

#include "cityhash.h"
#include "log.h"
#include "lrucache.h"
#include "qelMemMgr.h"
#include "svga3dNames.h"
#include "svga3dSurface.h"
#include "vkrCommandEncoder.h"
#include "vkrDraw.h"
#include "vkrFormat.h"
#include "vkrSurface.h"
#include "vkrUsage.h"
#include "vm_assert.h"

namespace {

// The first value is the reason VKR_ReadUAViewCounter passes to VKRCommandEncoder_Finish. The
// other two are view formats that VKRView_Create handles itself: both become R32_UINT with linear
// tiling and never reach VKRFormat_Map.
enum { kWaitCounterRead = 18, kFormatBuffer = 37, kFormatR32Typeless = 75 };

// Logging state shared by every view of the process. The two booleans let their message out once.
// The two counters belong to Log_WarningThrottled, which is handed their address on each refusal.
bool rangeLogged;
bool arrayedYuy2Logged;
uint32_t refusedViewLogs;
uint32_t refusedVideoViewLogs;

// Euclid's algorithm, used by VKRView_BufferRange to find a least common multiple. For 16 and 12
// the pairs run (16, 12), (12, 4), (4, 0), giving 4. With b equal to 0 the result is a.
uint32_t
VKRViewGcd(uint32_t a, uint32_t b)
{
   while (b != 0) {
      uint32_t t = a % b;
      a = b;
      b = t;
   }
   return a;
}

/* A description the renderer cannot make a valid view of: logged, and no view. */
VKRView *
VKRViewRefuse(VKRView *view, const Shim3DViewDesc *desc, const char *why)
{
   // The surface id is printed as signed, so a view made by VKRViewCache_Get, which passes
   // UINT32_MAX, shows as surface -1.
   Log_WarningThrottled(&refusedViewLogs,
                        "Vulkan Renderer: View of format %u on surface %d refused: %s\n",
                        desc->format, (int32_t)desc->sid, why);
   // The view is released here, so a caller may only return the null it gets back. A plain free is
   // enough because VKRView_Create refuses before it makes a Vulkan object or raises the surface's
   // view count.
   if (view != nullptr) {
      QELMemMgr_Free(VKR_MEM_RENDERER, view);
   }
   return nullptr;
}

/* The texel size of a core colour format up to E5B9G9R9; 0 for the others. */
uint32_t
VKRViewTexelSize(VkFormat format)
{
   // Each row ends a run of consecutive VkFormat values that share a texel size, and the first row
   // whose last value is not below the format wins. The rows must stay in ascending order.
   // VK_FORMAT_R8G8B8A8_UNORM is 37, so it passes the row ending at 36 and takes 4 bytes from the
   // row ending at 69.
   static const struct {
      uint16_t last;
      uint8_t size;
   } runs[] = {
      {1, 1},    {8, 2},    {15, 1},   {22, 2},   {36, 3},   {69, 4},   {76, 2},
      {83, 4},   {90, 6},   {97, 8},   {100, 4},  {103, 8},  {106, 12}, {109, 16},
      {112, 8},  {115, 16}, {118, 24}, {121, 32}, {123, 4},
   };
   for (const auto &run : runs) {
      if ((uint32_t)format <= run.last) {
         // VK_FORMAT_UNDEFINED is 0 and would otherwise fall into the first run and get a size of
         // 1.
         return format == VK_FORMAT_UNDEFINED ? 0 : run.size;
      }
   }
   return 0;
}

/*
 * Whether two formats share a compatibility class: the compressed ones
 * pair up (UNORM/SRGB, UNORM/SNORM, UFLOAT/SFLOAT), depth, stencil and
 * video formats stand alone, the others match by texel size.
 */
bool
VKRViewFormatsCompatible(VkFormat a, VkFormat b)
{
   // This test comes first so that a depth or video format still matches itself before the
   // exclusions below reject it.
   if (a == b) {
      return true;
   }
   // The upper bound shuts out extension formats, whose values lie far above the core range; the
   // multi-planar and 4:2:2 video formats are among them.
   if (VKRFormat_IsDepthStencil(a) || VKRFormat_IsDepthStencil(b) ||
       a > VK_FORMAT_ASTC_12x12_SRGB_BLOCK || b > VK_FORMAT_ASTC_12x12_SRGB_BLOCK ||
       a == VK_FORMAT_UNDEFINED || b == VK_FORMAT_UNDEFINED) {
      return false;
   }
   // The block compressed formats follow one another from BC1_RGB_UNORM on, two to a pair, so
   // halving the distance from the first gives a pair number. BC1_RGB_UNORM (131) and its SRGB
   // twin (132) both give 0, while BC1_RGBA_UNORM (133) gives 1 and does not match them.
   bool ca = a >= VK_FORMAT_BC1_RGB_UNORM_BLOCK, cb = b >= VK_FORMAT_BC1_RGB_UNORM_BLOCK;
   if (ca || cb) {
      return ca && cb &&
             (a - VK_FORMAT_BC1_RGB_UNORM_BLOCK) / 2 == (b - VK_FORMAT_BC1_RGB_UNORM_BLOCK) / 2;
   }
   // A size of 0 means the table has no row for the format, so two such formats must not count as
   // equal.
   uint32_t size = VKRViewTexelSize(a);
   return size != 0 && size == VKRViewTexelSize(b);
}

/* Whether the surface's image was made to be viewed in this format. */
bool
VKRViewImageAccepts(const VKRSurface *surf, VkFormat format)
{
   // The image's own format needs no flag and no list, which is why it is tested before both.
   if (format == surf->vkFormat) {
      return true;
   }
   if ((surf->flags & VKR_SURF_REINTERPRETABLE) == 0) {
      return false;
   }
   // When the surface carries a format list, the list replaces the compatibility rule: a format of
   // the same texel size that is not listed is turned down. Two entries are read, so a non-null
   // list must hold at least two.
   if (surf->viewFormats != nullptr) {
      return format == surf->viewFormats[0] || format == surf->viewFormats[1];
   }
   return VKRViewFormatsCompatible(format, surf->vkFormat);
}

// Only logs. Each caller has to reset its own handle to null, because later code decides by the
// handle whether the object exists.
void
VKRViewLogFailure(const char *call, VkResult r)
{
   Log_Warning("Vulkan Renderer: %s call failed, result = %s\n", call, VKR_ResultName(r));
}

// Makes the 4-byte buffer that holds a UA view's counter on the device and writes its starting
// value. If the mapping fails, the buffer and memory stay in the view and VKRView_Destroy releases
// them. On either failure counterValue is left as it was, so readers keep using the CPU value.
bool
VKRViewCreateCounter(VKRDevice *dev, VKRView *view, uint32_t initial)
{
   // Host visible (0x2) and host coherent (0x4) memory, so that the write below and the later read
   // in VKR_ReadUAViewCounter work without a flush or an invalidate.
   uint32_t memFlags = 0x6;
   VkResult r = VKRStage_CreateBuffer(dev, 4,
                                      VK_BUFFER_USAGE_TRANSFER_SRC_BIT |
                                         VK_BUFFER_USAGE_TRANSFER_DST_BIT |
                                         VK_BUFFER_USAGE_STORAGE_BUFFER_BIT,
                                      &memFlags, &view->uavCounter.mem, &view->uavCounter.buffer,
                                      &view->uavCounter.allocSize);
   if (r != VK_SUCCESS) {
      view->uavCounter.buffer = VK_NULL_HANDLE;
      view->uavCounter.mem = VK_NULL_HANDLE;
      return false;
   }
   // A starting value of UINT32_MAX names no count, so the buffer then starts at 0.
   uint32_t *map = nullptr;
   r = VK.MapMemory(dev->device, view->uavCounter.mem, 0, sizeof(uint32_t), 0x0,
                    reinterpret_cast<void **>(&map));
   if (r != VK_SUCCESS) {
      VKRViewLogFailure("VK.MapMemory(dev->device, view->uavCounter.mem, 0, sizeof(uint32), 0x0, "
                        "(void **) &map)", r);
      return false;
   }
   *map = initial == UINT32_MAX ? 0 : initial;
   VK.UnmapMemory(dev->device, view->uavCounter.mem);
   // UINT32_MAX in counterValue says that the current count lives in the buffer. It is set only
   // after the buffer has its starting value, and VKR_ReadUAViewCounter and VKR_CopyStructureCount
   // choose their source by it.
   view->counterValue = UINT32_MAX;
   return true;
}

// Builds the texel buffer view of an SR or UA view. The byte range is widened to an aligned start,
// capped at the device limit, clipped to the buffer and rounded down to whole texels, in that
// order. If nothing is left or the call fails, the view survives with a null bufferView.
void
VKRViewCreateBufferView(VKRDevice *dev, VKRSurface *surf, VKRView *view, uint32_t elementSize,
                        const Shim3DViewDesc *desc)
{
   // Vulkan sets separate offset alignments for storage and uniform texel buffers, and the view
   // kind decides which descriptor type applies.
   uint32_t alignment = view->kind == SHIM3D_VIEW_UA ? dev->storageTexelBufferAlignment
                                                     : dev->uniformTexelBufferAlignment;
   uint32_t texelSize = VKRFormat_ElementSize(view->vkFormat);
   // The size is a divisor below, so it must not stay 0.
   if (texelSize == 0) {
      texelSize = 4;
   }
   /* Structured buffers are addressed in words, whatever their stride. */
   uint32_t unit = view->format == kFormatBuffer ? 4 : elementSize;
   uint64_t offset, range;
   VKRView_BufferRange(view->firstElement, view->elementCount, elementSize, alignment, unit,
                       &offset, &range);
   // The limit counts texels, not bytes. With 4-byte texels and a limit of 65536, a range of
   // 1048576 bytes is 262144 texels and is cut to 262144 bytes.
   uint32_t limit = dev->props.limits.maxTexelBufferElements;
   if (range / texelSize > limit) {
      if (!rangeLogged) {
         rangeLogged = true;
         Log_Warning("Vulkan Renderer: Texel buffer range too large (%u, limit=%u)\n",
                     (uint32_t)(range / texelSize), limit);
      }
      range = (uint64_t)limit * texelSize;
   }
   /* A range past the buffer's end is not a view the device may read. */
   uint64_t size = surf->size[0];
   // For a buffer of 256 bytes, an offset of 192 with a range of 128 is clipped to 64. An offset
   // at or past the end leaves a range of 0, and subtracting it from the size would wrap.
   if (offset >= size) {
      offset = 0;
      range = 0;
   } else if (offset + range > size) {
      range = size - offset;
   }
   // Vulkan requires the range to be a multiple of the texel size. Clipping can break that: 30
   // bytes of 4-byte texels become 28.
   range -= range % texelSize;
   // The counter is made before the test for an empty range, so a view without a bufferView can
   // still have one. The call's result is not needed here, since counterValue tells whether the
   // buffer is in use.
   if (view->kind == SHIM3D_VIEW_UA && (surf->miscFlags & 0x40) != 0 &&
       (desc->words[6] & (VKR_VIEW_UA_APPEND | VKR_VIEW_UA_COUNTER)) != 0) {
      VKRViewCreateCounter(dev, view, desc->last);
      /* The shader key finds the view's counter through these bits. */
      view->dsFlags |= (uint8_t)(desc->words[6] & (VKR_VIEW_UA_APPEND | VKR_VIEW_UA_COUNTER));
   }
   // Set before the early return, so that VKRView_GetAltBufferView and VKRView_GetAltView treat an
   // empty view as a buffer view as well and return its null handle.
   view->viewType = VKR_VIEW_TYPE_BUFFER;
   // Vulkan does not accept a buffer view with a range of 0.
   if (range == 0) {
      return;
   }
   VkBufferViewCreateInfo viewCreateInfo = {};
   viewCreateInfo.sType = VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO;
   viewCreateInfo.buffer = surf->buffer;
   viewCreateInfo.format = view->vkFormat;
   viewCreateInfo.offset = offset;
   viewCreateInfo.range = range;
   VkResult r = VK.CreateBufferView(dev->device, &viewCreateInfo, VK.allocator, &view->bufferView);
   if (r != VK_SUCCESS) {
      view->bufferView = VK_NULL_HANDLE;
      VKRViewLogFailure("VK.CreateBufferView(dev->device, &viewCreateInfo, VK.allocator, "
                        "&view->bufferView)", r);
   }
}

// Vulkan numbers the 1D, 2D and 3D types 0 to 2 and the cube and array types from 3 up. A plain
// cube (3) therefore counts as arrayed here, along with 2D_ARRAY (5) and CUBE_ARRAY (6).
bool
VKRViewIsArrayType(uint32_t type)
{
   return type > VK_IMAGE_VIEW_TYPE_3D;
}

/*
 * The 2D device-local image a view draws into in place of its surface;
 * false, with no handles kept, when it cannot be made.
 */
bool
VKRViewCreateShadowImage(VKRDevice *dev, VKRSurface *surf, VKRView *view, VkExtent3D extent,
                         uint32_t layers, VkImageTiling tiling, VkImageUsageFlags usage)
{
   // The image has one mip and one sample per texel and takes the view's format, so that format
   // must be settled before the call.
   uint32_t memFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
   VkResult r = VKRStage_CreateImage(dev, view->vkFormat, VK_IMAGE_TYPE_2D, 0, extent, 1, layers,
                                     tiling, usage, VK_SAMPLE_COUNT_1_BIT, nullptr, nullptr,
                                     &memFlags, &view->shadowMemory, 0, &view->shadowImage,
                                     &view->shadowAllocSize);
   if (r != VK_SUCCESS) {
      view->shadowImage = VK_NULL_HANDLE;
      view->shadowMemory = VK_NULL_HANDLE;
      return false;
   }
   // The shadow image carries its own usage state, apart from that of the surface, and starts with
   // none.
   view->shadowUsage = VKR_USAGE_NONE;
   // This bit goes to the surface and not to the view. VKRView_Create reads imageUsage when it
   // checks the usage of later views on the same surface.
   surf->imageUsage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
   return true;
}

// Makes the image view for everything but texel buffer views. It settles aspect, mips, layers and
// type first, then lets the video and buffer cases swap in a shadow image, and creates the view
// last. The view's own fields are updated on the way, since VKRView_GetAltView builds from them.
// Failure leaves vkView null and does not refuse the view.
void
VKRViewCreateImageView(VKRDevice *dev, VKRSurface *surf, VKRView *view, uint32_t mask,
                       VkImageTiling tiling, VkImageUsageFlags usage, uint8_t flags, bool sRGB,
                       uint8_t selector)
{
   VkImageAspectFlags aspect;
   if (view->kind == SHIM3D_VIEW_DS) {
      aspect = surf->aspectMask;
      if (flags & VKR_VIEW_RO_DEPTH) {
         aspect &= ~VK_IMAGE_ASPECT_DEPTH_BIT;
      }
      if (flags & VKR_VIEW_RO_STENCIL) {
         aspect &= ~VK_IMAGE_ASPECT_STENCIL_BIT;
      }
      // With both parts read-only nothing would remain, and an image view needs at least one
      // aspect, so the surface's full set comes back.
      if (aspect == 0) {
         aspect = surf->aspectMask;
      }
      // With stencil, bits 2 and 3 are set on top of the flags. Without it, bits 1 to 3 are
      // cleared, bit 2 is set and bit 1 copies bit 0: flags of 1 become 7 and flags of 0 become 4.
      view->dsFlags = VKRFormat_HasStencil(view->vkFormat)
                         ? (uint8_t)(flags | 0xC)
                         : (uint8_t)((flags & ~0xE) | 0x4 | ((flags & 1) << 1));
   } else if (view->format == 63 || view->format == 82) {
      // These two formats pick out the stencil part. A depth-stencil image can be read through a
      // descriptor by only one of its aspects at a time, so this case must come before the depth
      // case.
      aspect = VK_IMAGE_ASPECT_STENCIL_BIT;
   } else if (surf->aspectMask & VK_IMAGE_ASPECT_DEPTH_BIT) {
      aspect = VK_IMAGE_ASPECT_DEPTH_BIT;
   } else {
      aspect = VK_IMAGE_ASPECT_COLOR_BIT;
   }

   /* A whole-resource request names more mips or layers than there are. */
   uint32_t mips = surf->numMipLevels > 0 ? surf->numMipLevels : 1;
   // The first mip is clamped before the count, so that the subtraction below cannot go under
   // zero.
   if (view->firstMip >= mips) {
      view->firstMip = mips - 1;
   }
   // Zero and UINT32_MAX both end up as the rest of the chain: with 10 mips and a first mip of 3,
   // the count becomes 7.
   if (view->mipCount == 0 || view->mipCount > mips - view->firstMip) {
      view->mipCount = mips - view->firstMip;
   }
   if (view->kind == SHIM3D_VIEW_RT || view->kind == SHIM3D_VIEW_DS) {
      /* An attachment is one mip; a 2D view of volume slices may not have more. */
      view->mipCount = 1;
   }
   // For a volume the layers are the depth slices of the chosen mip, halved per level and never
   // below 1: a depth of 16 at mip 2 gives 4. This is why the first mip has to be final by now.
   uint32_t layers = surf->dimension == SHIM3D_DIM_TEXTURE3D
                        ? (surf->size[2] >> view->firstMip > 0 ? surf->size[2] >> view->firstMip
                                                               : 1)
                        : (surf->arraySize > 0 ? surf->arraySize : 1);
   if (view->firstLayer >= layers) {
      view->firstLayer = layers - 1;
   }
   if (view->layerCount == 0 || view->layerCount > layers - view->firstLayer) {
      view->layerCount = layers - view->firstLayer;
   }

   // Copies the clamped values. Changes made to the view's fields after this point do not reach
   // it, so the branches below that need another range edit sub as well.
   VkImageSubresourceRange sub = {aspect, view->firstMip, view->mipCount, view->firstLayer,
                                  view->layerCount};
   VkImageViewType type;
   switch (view->dimension) {
   // Only a render target of a buffer arrives with this dimension. It is later pointed at a shadow
   // image one texel high, hence the 2D type.
   case SHIM3D_DIM_BUFFER:
      type = VK_IMAGE_VIEW_TYPE_2D;
      break;
   case SHIM3D_DIM_TEXTURE1D:
   case SHIM3D_DIM_TEXTURE2D:
      // One layer gives a plain 2D view even on an array surface, and 1D surfaces are viewed with
      // 2D types too. A shader that declares the other form gets it from VKRView_GetAltView.
      type = view->layerCount >= 2 ? VK_IMAGE_VIEW_TYPE_2D_ARRAY : VK_IMAGE_VIEW_TYPE_2D;
      break;
   case SHIM3D_DIM_TEXTURE3D:
      // A render target addresses volume slices as layers, so it gets a 2D type and keeps the
      // slice range in sub.
      if (view->kind == SHIM3D_VIEW_RT) {
         type = view->layerCount >= 2 ? VK_IMAGE_VIEW_TYPE_2D_ARRAY : VK_IMAGE_VIEW_TYPE_2D;
      } else {
         type = VK_IMAGE_VIEW_TYPE_3D;
         // A 3D view spans all slices of its mip and must name layer 0 with a count of 1. A UA
         // view of some slices therefore keeps its window in the view: of 16 slices, first 4 and
         // count 8 store a base of 4, a count of 8 and partialSlices set.
         if (view->kind == SHIM3D_VIEW_UA) {
            view->wSliceBase = (uint16_t)view->firstLayer;
            view->wSliceCount = (uint16_t)view->layerCount;
            view->partialSlices = view->layerCount < layers;
         }
         sub.baseArrayLayer = 0;
         sub.layerCount = 1;
      }
      break;
   case SHIM3D_DIM_TEXTURECUBE:
      // VKRView_Create lets only multiples of 6 through, so a count below 7 means exactly one
      // cube, and 12 gives a cube array.
      type = view->layerCount < 7 ? VK_IMAGE_VIEW_TYPE_CUBE : VK_IMAGE_VIEW_TYPE_CUBE_ARRAY;
      break;
   default:
      NOT_REACHED();
   }
   view->viewType = type;

   // Narrows the view to the use its kind needs. Without it the view would inherit all of the
   // image's uses, and its format might not support some of them, as with an sRGB format on an
   // image that also allows storage.
   VkImageViewUsageCreateInfo usageInfo = {};
   usageInfo.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_USAGE_CREATE_INFO;
   usageInfo.usage = usage;

   // The twin is taken only if it exists, the image may be viewed in it and the device supports it
   // for this use. Otherwise the view keeps its linear format and sRGBUnavailable records that the
   // request was not met.
   if (sRGB) {
      VkFormat twin = VKRFormat_SrgbTwin(view->vkFormat);
      if (twin != VK_FORMAT_UNDEFINED && VKRViewImageAccepts(surf, twin) &&
          VKRFormat_Supports(dev->physDevice, twin, (VkImageType)surf->imageType, mask, tiling)) {
         view->vkFormat = twin;
      } else {
         view->sRGBUnavailable = 1;
      }
   }

   VkImage image = surf->image;
   /*
    * Video surfaces that live in their YCbCr format: planes, packed pairs
    * and render targets through shadow images, sampling through conversions.
    */
   bool nv12 = surf->copyFormat == SVGA3D_NV12;
   bool yuy2 = surf->copyFormat == SVGA3D_YUY2;
   uint32_t shadowW = 0, shadowUsage = 0;
   uint32_t ycbcrIndex = VKR_NO_YCBCR_CONVERSION;
   // The shadow image has the size of the plane being written. For a surface of 1920 by 1080, the
   // luma plane gets 1920 by 1080 and the chroma plane 960 by 540; the height is halved further
   // down, where the extent is built.
   if (nv12 && (view->kind == SHIM3D_VIEW_RT || view->kind == SHIM3D_VIEW_UA)) {
      bool luma = view->format == SVGA3D_R8_UNORM || view->format == SVGA3D_R8_UINT;
      shadowW = luma ? surf->size[0] : surf->size[0] / 2;
      // Vulkan usage bits: 0x13 is transfer source, transfer destination and color attachment, and
      // 0x1B adds storage for UA views.
      shadowUsage = view->kind == SHIM3D_VIEW_RT ? 0x13 : 0x1B;
   } else if (nv12 && view->kind == SHIM3D_VIEW_SR) {
      // A sampled plane is read straight from the surface through its plane aspect, without a
      // shadow image. An integer request becomes a UNORM view, so yuyvIntegerView has to be set
      // before the format is overwritten.
      if (view->format == SVGA3D_R8_UNORM || view->format == SVGA3D_R8_UINT) {
         aspect = VK_IMAGE_ASPECT_PLANE_0_BIT;
         view->yuyvIntegerView = view->format == SVGA3D_R8_UINT;
         view->format = SVGA3D_R8_UNORM;
         view->vkFormat = VK_FORMAT_R8_UNORM;
      } else if (view->format == SVGA3D_R8G8_UNORM || view->format == SVGA3D_R8G8_UINT) {
         aspect = VK_IMAGE_ASPECT_PLANE_1_BIT;
         view->yuyvIntegerView = view->format == SVGA3D_R8G8_UINT;
         view->format = SVGA3D_R8G8_UNORM;
         view->vkFormat = VK_FORMAT_R8G8_UNORM;
      } else {
         // Other formats sample both planes at once through a conversion, which is picked by the
         // selector and keeps the color aspect.
         ycbcrIndex = VKRDevice_YcbcrConversionIndex(SVGA3D_NV12, selector);
      }
      sub.aspectMask = aspect;
   } else if (yuy2 && (view->format == SVGA3D_R8G8B8A8_UNORM ||
                       view->format == SVGA3D_R8G8B8A8_UINT || view->format == 99 ||
                       view->format == 100)) {
      // The range is cut down to layer 0, so a view of another layer shows the first one. The
      // warning comes once per process.
      if (view->layerCount > 1 || view->firstLayer != 0) {
         if (!arrayedYuy2Logged) {
            arrayedYuy2Logged = true;
            Log_Warning("VKRenderer: SRVs/UAVs on arrayed YUY2 not supported now.\n");
         }
         view->firstLayer = 0;
         view->layerCount = 1;
      }
      // In the RGBA8 formats one texel holds the four bytes of two neighboring pixels, so the
      // shadow image is half as wide: 1920 pixels make 960 texels. The other two formats keep the
      // full width.
      bool pairs = view->format == SVGA3D_R8G8B8A8_UNORM || view->format == SVGA3D_R8G8B8A8_UINT;
      shadowW = pairs ? surf->size[0] / 2 : surf->size[0];
      if (view->format == 99) {
         view->vkFormat = VK_FORMAT_B8G8R8G8_422_UNORM;
      } else if (view->format == 100) {
         view->vkFormat = VK_FORMAT_G8B8G8R8_422_UNORM;
      }
      // A sampled shadow image only needs to be filled and read: 0x6 is transfer destination and
      // sampled.
      shadowUsage = view->kind == SHIM3D_VIEW_SR ? 0x6 : 0x1B;
      // Pairs are read as raw bytes, so only the 4:2:2 formats need a conversion when sampled.
      if (view->kind == SHIM3D_VIEW_SR && !pairs) {
         ycbcrIndex = VKRDevice_YcbcrConversionIndex(view->format, selector);
      }
   } else if (view->kind == SHIM3D_VIEW_SR) {
      ycbcrIndex = VKRDevice_YcbcrConversionIndex(surf->copyFormat, selector);
   }
   // Plane sizes round down, so each side is raised to at least 1. If the shadow image cannot be
   // made, the view is left without a vkView.
   if (shadowUsage != 0) {
      VkExtent3D extent = {shadowW > 0 ? shadowW : 1,
                           nv12 && shadowW != surf->size[0] ? surf->size[1] / 2 : surf->size[1],
                           1};
      extent.height = extent.height > 0 ? extent.height : 1;
      if (!VKRViewCreateShadowImage(dev, surf, view, extent, view->layerCount, tiling,
                                    shadowUsage)) {
         return;
      }
      image = view->shadowImage;
      // The shadow image has a single mip and its layers start at 0, whatever part of the surface
      // the view named. The type is worked out again and stored, because VKRView_GetAltView
      // derives the other form from it.
      sub = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, view->layerCount};
      type = view->layerCount >= 2 ? VK_IMAGE_VIEW_TYPE_2D_ARRAY : VK_IMAGE_VIEW_TYPE_2D;
      view->viewType = type;
   }
   // Vulkan wants the view's format to equal the format its conversion was made for. If they
   // differ, or there is no conversion, the view is created without one and ycbcrInfo stays null.
   if (ycbcrIndex != VKR_NO_YCBCR_CONVERSION) {
      VkFormat convFormat = VK_FORMAT_UNDEFINED;
      VkFormatFeatureFlags features = 0;
      const VkSamplerYcbcrConversionInfo *info =
         VKRDevice_GetYcbcrConversion(dev, ycbcrIndex, &convFormat, &features);
      if (info != nullptr && info->conversion != VK_NULL_HANDLE &&
          convFormat == view->vkFormat) {
         view->ycbcrIndex = ycbcrIndex;
         // Only the pointer is kept, and VKRView_GetAltView chains it again later, so the
         // conversion info must outlive the view.
         view->ycbcrInfo = info;
         usageInfo.pNext = info;
      }
   }

   if (shadowUsage == 0 && view->dimension == SHIM3D_DIM_BUFFER) {
      /* Render targets of buffers draw into an image the encoder copies back. */
      view->byteOffset = view->firstElement * VKRFormat_ElementSize(view->vkFormat);
      // The elements lie side by side in one row, so the width is the element count. With 4-byte
      // texels and a first element of 16, byteOffset is 64, the place of that row in the buffer.
      VkExtent3D extent = {view->elementCount > 0 ? view->elementCount : 1, 1, 1};
      if (!VKRViewCreateShadowImage(dev, surf, view, extent, 1, tiling, 0x13)) {
         return;
      }
      // The view range is reset to the only subresource this image has.
      image = view->shadowImage;
      sub.baseMipLevel = 0;
      sub.levelCount = 1;
      sub.baseArrayLayer = 0;
      sub.layerCount = 1;
   }

   VkComponentMapping components = {};
   // Vulkan demands the identity swizzle for attachments, storage images and views with a
   // conversion, so only plain sampled views may rearrange their channels.
   if (view->kind != SHIM3D_VIEW_SR || view->ycbcrInfo != nullptr) {
      components = {VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY,
                    VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY};
   } else if (surf->flags & VKR_SURF_NULL_RESOURCE) {
      // A null resource reads as zero in all channels, whatever its image holds.
      components = {VK_COMPONENT_SWIZZLE_ZERO, VK_COMPONENT_SWIZZLE_ZERO,
                    VK_COMPONENT_SWIZZLE_ZERO, VK_COMPONENT_SWIZZLE_ZERO};
   } else {
      components = VKRFormat_SwizzleComponents(view->swizzle);
   }

   // Kept for VKRView_GetAltView, which could not tell an NV12 plane from the surface's aspect
   // mask.
   view->viewAspect = sub.aspectMask;
   VkImageViewCreateInfo viewCreateInfo = {};
   viewCreateInfo.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
   viewCreateInfo.pNext = &usageInfo;
   viewCreateInfo.image = image;
   viewCreateInfo.viewType = type;
   viewCreateInfo.format = view->vkFormat;
   viewCreateInfo.components = components;
   viewCreateInfo.subresourceRange = sub;
   VkResult r = VK.CreateImageView(dev->device, &viewCreateInfo, VK.allocator, &view->vkView);
   // The view stays usable as a record with a null vkView, and VKRView_GetAltView then returns
   // null without trying to build an alternate.
   if (r != VK_SUCCESS) {
      view->vkView = VK_NULL_HANDLE;
      VKRViewLogFailure("VK.CreateImageView(dev->device, &viewCreateInfo, VK.allocator, "
                        "&view->vkView)", r);
   }
}

/* The one device of the process: the cache's free callback has no other way to it. */
VKRDevice *viewCacheDevice;

/*
 * The layer takes the last two bytes: arrays and volumes reach 2048 layers
 * and slices, and a byte would give layer 257 the cached view of layer 1.
 */
struct VKRViewKey {
   // The surface is known by its address alone, so its entries must be dropped before that address
   // can belong to another surface.
   VKRSurface *surface;
   uint8_t kind, format, dimension, sRGB, selector, mip;
   uint16_t layer;
};
// Keys are hashed and compared as raw bytes, so padding would make equal keys differ. The pointer,
// six bytes and the 16-bit layer fill 8 + 6 + 2 = 16 bytes without a gap.
static_assert(sizeof(VKRViewKey) == 16, "view cache key");

uint64_t
VKRViewKeyHash(const void *key)
{
   return CityHash64(key, sizeof(VKRViewKey));
}

bool
VKRViewKeyEqual(const void *a, const void *b)
{
   return memcmp(a, b, sizeof(VKRViewKey)) == 0;
}

// Releases a key and its view for the cache. The view goes to the encoder for deferred
// destruction, since recorded commands may still refer to it. The device's encoder must therefore
// still exist whenever an entry is freed.
void
VKRViewKeyFree(void *key, void *value)
{
   if (value != nullptr && viewCacheDevice != nullptr) {
      VKRCommandEncoder_DeferViewDestroy(viewCacheDevice->encoder, static_cast<VKRView *>(value));
   }
   if (key != nullptr) {
      QELMemMgr_Free(VKR_MEM_RENDERER, key);
   }
}

// Scratch list for VKRViewCache_DropSurface. The keys are copies, because removing an entry frees
// the key that the cache holds.
struct DropScan {
   VKRSurface *surf;
   VKRViewKey keys[VKR_VIEW_CACHE_CAPACITY];
   uint32_t count;
};

// Called for each entry and only takes notes; removing entries during the walk would change the
// cache under it. The count test keeps the writes inside the array.
void
VKRViewCollect(void *key, void *, void *clientData)
{
   DropScan *scan = static_cast<DropScan *>(clientData);
   const VKRViewKey *k = static_cast<const VKRViewKey *>(key);
   if (k->surface == scan->surf && scan->count < VKR_VIEW_CACHE_CAPACITY) {
      scan->keys[scan->count++] = *k;
   }
}

}  // namespace

struct VKRViewCache {
   LRUCache *lru;
};

// Turns an element range into bytes whose start meets the device's alignment, growing the range by
// as much as the start moves down. With first element 3, 10 elements of 12 bytes, alignment 16 and
// unit 12, the start 36 is misaligned, the step is 48, and the result is offset 0 and range 156.
// The address unit must not be 0 when the start is misaligned, as the step is a divisor.
void
VKRView_BufferRange(uint32_t firstElement, uint32_t elementCount, uint32_t elementSize,
                    uint32_t alignment, uint32_t addressUnit, uint64_t *offset, uint64_t *range)
{
   // Computed in 64 bits, since the product of two 32-bit values can exceed 32 bits.
   uint64_t start = (uint64_t)firstElement * elementSize;
   uint64_t grow = 0;
   if (alignment == 0) {
      alignment = 1;
   }
   if (start % alignment != 0) {
      /* The smallest alignment that is also a whole number of address units. */
      uint64_t step = (uint64_t)alignment / VKRViewGcd(alignment, addressUnit) * addressUnit;
      // If the start is a whole number of address units, so is the distance moved, and a shader
      // index can make up for it. With unit 4 the start of 36 from above goes to 32, one unit
      // lower.
      uint64_t aligned = start / step * step;
      grow = start - aligned;
      start = aligned;
   }
   *offset = start;
   *range = (uint64_t)elementCount * elementSize + grow;
}

// Checks the request against the surface and the device, then builds the Vulkan objects. Null
// means a refusal. A failed Vulkan call still yields a view, counted on the surface but with null
// handles, so callers must check the handle they need. The surface must outlive the view, which
// keeps a pointer to it.
VKRView *
VKRView_Create(VKRDevice *dev, VKRSurface *surf, const Shim3DViewDesc *desc, bool sRGB)
{
   if (surf == nullptr) {
      return VKRViewRefuse(nullptr, desc, "no such surface");
   }
   if (desc->dimension > SHIM3D_DIM_BUFFEREX) {
      return VKRViewRefuse(nullptr, desc, "unknown dimension");
   }
   // Zeroed memory matters: VKRView_Destroy and the lazy alternates take any handle that is not
   // null for a live object.
   VKRView *view = static_cast<VKRView *>(QELMemMgr_Calloc(VKR_MEM_RENDERER, 1, sizeof *view));
   view->kind = desc->kind;
   view->dimension = desc->dimension == SHIM3D_DIM_BUFFEREX ? (uint32_t)SHIM3D_DIM_BUFFER
                                                              : desc->dimension;
   view->format = desc->format;
   // The words hold first and count for mips, layers and buffer elements in turn, with the flags
   // in words[6].
   view->firstMip = desc->words[0];
   view->mipCount = desc->words[1];
   view->firstLayer = desc->words[2];
   view->layerCount = desc->words[3];
   view->firstElement = desc->words[4];
   view->elementCount = desc->words[5];
   view->surface = surf;
   view->ycbcrIndex = 13;
   view->wSliceCount = 1;
   // Without a counter buffer this is the count that VKR_ReadUAViewCounter returns.
   view->counterValue = 0;
   uint8_t flags = (uint8_t)desc->words[6];
   bool isBuffer = (surf->flags & VKR_SURF_BUFFER) != 0;

   uint32_t mask;
   VkImageUsageFlags usage;
   switch (view->kind) {
   case SHIM3D_VIEW_SR:
      if (isBuffer) {
         mask = VKR_FMT_UNIFORM_TEXEL_BUFFER;
      } else {
         mask = VKR_FMT_SAMPLED;
         // If the surface is also bound as a render target, the mapping is asked for a format that
         // can serve both uses, except for format 44.
         if ((surf->bindFlags & VKR_BIND_RT) && view->format != 44) {
            mask |= VKR_FMT_COLOR_ATTACHMENT;
         }
      }
      usage = VK_IMAGE_USAGE_SAMPLED_BIT;
      break;
   case SHIM3D_VIEW_RT:
      mask = VKR_FMT_COLOR_ATTACHMENT;
      usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
      break;
   case SHIM3D_VIEW_DS:
      mask = VKR_FMT_DEPTH_STENCIL;
      usage = VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
      break;
   case SHIM3D_VIEW_UA:
      mask = VKR_FMT_STORAGE;
      usage = VK_IMAGE_USAGE_STORAGE_BIT;
      break;
   default:
      return VKRViewRefuse(view, desc, "unknown kind");
   }
   if (view->dimension == SHIM3D_DIM_TEXTURECUBE) {
      mask |= VKR_FMT_CUBE;
   }
   // These two requirements follow the surface and not the range, so even a view of one layer or
   // one mip sets them.
   if (surf->arraySize > 1) {
      mask |= VKR_FMT_LAYERS;
   }
   if (surf->numMipLevels > 1) {
      mask |= VKR_FMT_MIPS;
   }

   VkImageTiling tiling = VK_IMAGE_TILING_OPTIMAL;
   uint32_t elementSize;
   // Both formats are read as 32-bit words without a swizzle. Only the first takes the surface's
   // stride as element size: with a stride of 16, 10 elements cover 160 bytes.
   if (view->format == kFormatBuffer || view->format == kFormatR32Typeless) {
      view->vkFormat = VK_FORMAT_R32_UINT;
      view->swizzle = 0;
      view->copyFormat = view->format;
      tiling = VK_IMAGE_TILING_LINEAR;
      elementSize = view->format == kFormatBuffer && surf->structureByteStride > 0
                       ? surf->structureByteStride
                       : 4;
   } else {
      VKRFormat_Map(dev->physDevice, view->format, (VkImageType)surf->imageType, mask,
                    &view->copyFormat, &view->vkFormat, &view->swizzle, &tiling);
      /* Sized only once there is a format: the size table has no row for none. */
      if (view->vkFormat == VK_FORMAT_UNDEFINED) {
         return VKRViewRefuse(view, desc, "no Vulkan format for its use");
      }
      elementSize = VKRFormat_ElementSize(view->vkFormat);
   }

   if ((surf->format == SVGA3D_NV12 || surf->format == SVGA3D_YUY2) &&
       surf->copyFormat != surf->format && view->vkFormat != surf->vkFormat) {
      /*
       * Without YCbCr formats the video surface lives in a plain format; a
       * plane or pair view of it would be a view the image was not made for.
       */
      Log_WarningThrottled(&refusedVideoViewLogs,
                           "Vulkan Renderer: %s view of a %s surface living as %s refused\n",
                           SVGA3d_FormatName(view->format), SVGA3d_FormatName(surf->format),
                           VKR_FormatName(surf->vkFormat));
      QELMemMgr_Free(VKR_MEM_RENDERER, view);
      return nullptr;
   }

   if (isBuffer && (view->dimension != SHIM3D_DIM_BUFFER || view->kind == SHIM3D_VIEW_DS)) {
      /* A buffer has no image to view as a texture or a depth buffer. */
      return VKRViewRefuse(view, desc, "a texture view of a buffer");
   }
   if (isBuffer) {
      /* The elements must lie inside the buffer; counted in 64 bits so nothing wraps. */
      uint64_t end = ((uint64_t)view->firstElement + view->elementCount) * elementSize;
      // With 4-byte elements and a buffer of 256 bytes, first 60 and count 4 end at 256 and pass,
      // while count 8 ends at 272 and is refused.
      if (end > surf->size[0]) {
         return VKRViewRefuse(view, desc, "elements outside the buffer");
      }
      // Render targets are left out because they draw into a shadow image and need no texel buffer
      // support.
      if (view->kind != SHIM3D_VIEW_RT) {
         /* The format must serve every texel use the buffer was made for. */
         uint32_t uses = surf->bindFlags & (VKR_BIND_SR | VKR_BIND_UA);
         uint32_t needUse = view->kind == SHIM3D_VIEW_UA ? VKR_BIND_UA : VKR_BIND_SR;
         if ((uses & needUse) == 0) {
            return VKRViewRefuse(view, desc, "a usage the buffer lacks");
         }
         // Vulkan ties a buffer view's format to the usages of the buffer, not to those of the
         // view. An SR view of a buffer that also allows UA must therefore have a format that
         // supports storage texels too.
         VkFormatFeatureFlags need = 0;
         if (uses & VKR_BIND_SR) {
            need |= VK_FORMAT_FEATURE_UNIFORM_TEXEL_BUFFER_BIT;
         }
         if (uses & VKR_BIND_UA) {
            need |= VK_FORMAT_FEATURE_STORAGE_TEXEL_BUFFER_BIT;
         }
         VkFormatProperties fp = {};
         VK.GetPhysicalDeviceFormatProperties(dev->physDevice, view->vkFormat, &fp);
         if ((fp.bufferFeatures & need) != need) {
            return VKRViewRefuse(view, desc, "a format the buffer's uses cannot read");
         }
      }
   } else if (view->dimension == SHIM3D_DIM_BUFFER) {
      return VKRViewRefuse(view, desc, "a buffer view of a texture");
   } else {
      /* A count of 0 or all ones asks for the rest of the resource. */
      uint32_t mips = surf->numMipLevels > 0 ? surf->numMipLevels : 1;
      // The sum is taken in 64 bits: first 2 with count 0xFFFFFFFE would wrap to 0 in 32 bits and
      // pass.
      if (view->firstMip >= mips ||
          (view->mipCount != 0 && view->mipCount != UINT32_MAX &&
           (uint64_t)view->firstMip + view->mipCount > mips)) {
         return VKRViewRefuse(view, desc, "mips outside the surface");
      }
      // Comes after the mip check because the depth depends on a valid first mip.
      uint32_t layers = surf->dimension == SHIM3D_DIM_TEXTURE3D
                           ? (surf->size[2] >> view->firstMip > 0
                                 ? surf->size[2] >> view->firstMip : 1)
                           : (surf->arraySize > 0 ? surf->arraySize : 1);
      if (view->firstLayer >= layers ||
          (view->layerCount != 0 && view->layerCount != UINT32_MAX &&
           (uint64_t)view->firstLayer + view->layerCount > layers)) {
         return VKRViewRefuse(view, desc, "layers outside the surface");
      }
      /* Volumes are viewed only as volumes (or their slices), cubes only whole. */
      bool volume = surf->dimension == SHIM3D_DIM_TEXTURE3D;
      if (volume != (view->dimension == SHIM3D_DIM_TEXTURE3D)) {
         return VKRViewRefuse(view, desc, "a dimension the surface cannot be viewed as");
      }
      if (view->dimension == SHIM3D_DIM_TEXTURECUBE) {
         // A 2D array can serve as a cube if it has at least six layers, square faces and a single
         // sample.
         bool cubeImage = surf->dimension == SHIM3D_DIM_TEXTURECUBE ||
                          (surf->dimension == SHIM3D_DIM_TEXTURE2D && surf->arraySize > 5 &&
                           surf->size[0] == surf->size[1] && surf->sampleCount <= 1);
         // An open count is resolved first. In an array of 12 layers, starting at 6 leaves 6 faces
         // and passes, while starting at 3 leaves 9 and is refused.
         uint32_t faces = view->layerCount == 0 || view->layerCount == UINT32_MAX
                             ? layers - view->firstLayer
                             : view->layerCount;
         if (!cubeImage || faces == 0 || faces % 6 != 0) {
            return VKRViewRefuse(view, desc, "a cube of faces the surface lacks");
         }
      }
      // A view cannot be given a usage that its image was not created with.
      if ((surf->imageUsage & usage) == 0) {
         return VKRViewRefuse(view, desc, "a usage the image lacks");
      }
      // The swap has to come before VKRViewImageAccepts: a depth format is compatible only with
      // itself, so the color format would be refused. Both format fields change together, which
      // keeps the view consistent for later readers.
      if (surf->format != 99 && surf->format != 100) {
         /* Depth images are sampled in their own format. */
         if (view->format == SVGA3D_R32_FLOAT && surf->vkFormat == VK_FORMAT_D32_SFLOAT) {
            view->vkFormat = VK_FORMAT_D32_SFLOAT;
            view->format = SVGA3D_D32_FLOAT;
         } else if (view->format == SVGA3D_R16_UNORM && surf->vkFormat == VK_FORMAT_D16_UNORM) {
            view->vkFormat = VK_FORMAT_D16_UNORM;
            view->format = SVGA3D_D16_UNORM;
         }
      }
      bool video = surf->format == SVGA3D_NV12 || surf->format == SVGA3D_YUY2 ||
                   surf->copyFormat == SVGA3D_NV12 || surf->copyFormat == SVGA3D_YUY2;
      /* Video views and buffer-dimension views read their own shadow images. */
      if (!video && view->dimension != SHIM3D_DIM_BUFFER &&
          !VKRViewImageAccepts(surf, view->vkFormat)) {
         return VKRViewRefuse(view, desc, "a format the image was not made for");
      }
   }

   // A render target of a buffer takes the image path, where it gets its shadow image.
   if (isBuffer && view->kind != SHIM3D_VIEW_RT) {
      VKRViewCreateBufferView(dev, surf, view, elementSize, desc);
   } else {
      VKRViewCreateImageView(dev, surf, view, mask, tiling, usage, flags, sRGB, desc->flag);
   }
   // Reached only by views that are returned, and matched by the decrement in VKRView_Destroy.
   // VKRViewCache_DropSurface skips its scan when the count is 0.
   surf->viewCount++;
   return view;
}

VKRView *
VKR_DefineViewRecord(VKRDevice *dev, VKRSurface *surf, const Shim3DViewDesc *desc)
{
   return VKRView_Create(dev, surf, desc, false);
}

// Destroys the view and all it owns at once, so the device must be done with it; cached views go
// through the encoder's deferral instead. Null is accepted, which the recursive call for
// clearTarget relies on.
void
VKRView_Destroy(VKRDevice *dev, VKRView *view)
{
   if (view == nullptr) {
      return;
   }
   if (view->altView != VK_NULL_HANDLE) {
      VK.DestroyImageView(dev->device, view->altView, VK.allocator);
   }
   // The record is a shallow copy of the view and owns only its vkView. Passing it to
   // VKRView_Destroy would release the shared handles twice and lower the surface's view count
   // once too often.
   if (view->altRecord != nullptr) {
      if (view->altRecord->vkView != VK_NULL_HANDLE) {
         VK.DestroyImageView(dev->device, view->altRecord->vkView, VK.allocator);
      }
      QELMemMgr_Free(VKR_MEM_RENDERER, view->altRecord);
   }
   if (view->altBufferView != VK_NULL_HANDLE) {
      VK.DestroyBufferView(dev->device, view->altBufferView, VK.allocator);
   }
   VKRView_Destroy(dev, view->clearTarget);
   // Reads the surface, so it must still exist at this point.
   if (view->surface != nullptr) {
      view->surface->viewCount--;
   }
   if (view->vkView != VK_NULL_HANDLE) {
      VK.DestroyImageView(dev->device, view->vkView, VK.allocator);
   }
   if (view->bufferView != VK_NULL_HANDLE) {
      VK.DestroyBufferView(dev->device, view->bufferView, VK.allocator);
   }
   // Comes after the views of the shadow image have been destroyed.
   if (view->shadowImage != VK_NULL_HANDLE) {
      VKRStage_DestroyImage(dev, view->shadowImage, view->shadowMemory, view->shadowAllocSize);
   }
   if (view->uavCounter.buffer != VK_NULL_HANDLE) {
      VKRStage_DestroyBuffer(dev, view->uavCounter.buffer, view->uavCounter.mem,
                             view->uavCounter.allocSize);
   }
   if (view->uintMetaFillTexelBufferView != VK_NULL_HANDLE) {
      VK.DestroyBufferView(dev->device, view->uintMetaFillTexelBufferView, VK.allocator);
      // The encoder is told that this fill view is gone. The test allows views to be destroyed
      // when the device has no encoder.
      if (dev->encoder != nullptr) {
         VKRCommandEncoder_EndUintMetaFill(dev->encoder);
      }
   }
   QELMemMgr_Free(VKR_MEM_RENDERER, view);
}

// Gives a texel buffer view for reading what the view covers. A buffer view returns its own
// handle; a render target of a buffer gets a uniform texel view of the buffer itself, made on
// first use and owned by the view. Null means none can be had.
VkBufferView
VKRView_GetAltBufferView(VKRDevice *dev, VKRView *view)
{
   VKRSurface *surf = view->surface;
   if (view->viewType == VKR_VIEW_TYPE_BUFFER) {
      return view->bufferView;
   }
   if (view->dimension != SHIM3D_DIM_BUFFER || surf == nullptr ||
       (surf->flags & VKR_SURF_BUFFER) == 0) {
      return VK_NULL_HANDLE;
   }
   // The offset is not moved down to an aligned one as in VKRView_BufferRange: with an alignment
   // of 16, a byteOffset of 68 gives null. A failure is not remembered, so the next call tries
   // again.
   if (view->altBufferView == VK_NULL_HANDLE) {
      uint32_t texel = VKRFormat_ElementSize(view->vkFormat);
      uint64_t range = (uint64_t)view->elementCount * texel;
      uint32_t align = dev->uniformTexelBufferAlignment > 0 ? dev->uniformTexelBufferAlignment : 1;
      /* Only a range the device can address and that stays inside the buffer. */
      if (texel == 0 || range == 0 || view->byteOffset % align != 0 ||
          view->byteOffset + range > surf->size[0] ||
          view->elementCount > dev->props.limits.maxTexelBufferElements ||
          !VKRFormat_Supports(dev->physDevice, view->vkFormat, VK_IMAGE_TYPE_1D,
                              VKR_FMT_UNIFORM_TEXEL_BUFFER, VK_IMAGE_TILING_LINEAR)) {
         return VK_NULL_HANDLE;
      }
      VkBufferViewCreateInfo viewCreateInfo = {};
      viewCreateInfo.sType = VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO;
      viewCreateInfo.buffer = surf->buffer;
      viewCreateInfo.format = view->vkFormat;
      viewCreateInfo.offset = view->byteOffset;
      viewCreateInfo.range = range;
      VkResult r = VK.CreateBufferView(dev->device, &viewCreateInfo, VK.allocator,
                                       &view->altBufferView);
      if (r != VK_SUCCESS) {
         view->altBufferView = VK_NULL_HANDLE;
         VKRViewLogFailure("VK.CreateBufferView(dev->device, &viewCreateInfo, VK.allocator, "
                           "&view->altBufferView)", r);
      }
   }
   return view->altBufferView;
}

// Returns the view in the form the shader declares, arrayed or not. The alternate is made on first
// use and belongs to the view, so callers must not destroy it. The result can be null.
VkImageView
VKRView_GetAltView(VKRDevice *dev, VKRView *view, bool arrayed)
{
   if (view->viewType == VK_IMAGE_VIEW_TYPE_3D && arrayed && view->vkView != VK_NULL_HANDLE &&
       view->shadowImage == VK_NULL_HANDLE) {
      /* The slices of the view's level as layers of a 2D array. */
      if (view->altRecord == nullptr) {
         VKRSurface *surf = view->surface;
         VKRView *alt =
            static_cast<VKRView *>(QELMemMgr_Calloc(VKR_MEM_RENDERER, 1, sizeof *alt));
         *alt = *view;
         // The copy above also took the view's handles. These are cleared so that the record does
         // not claim them; vkView is the only one it gets for itself.
         alt->altView = VK_NULL_HANDLE;
         alt->altRecord = nullptr;
         alt->altBufferView = VK_NULL_HANDLE;
         alt->vkView = VK_NULL_HANDLE;
         alt->viewType = VK_IMAGE_VIEW_TYPE_2D_ARRAY;
         alt->dimension = SHIM3D_DIM_TEXTURE2D;
         // Vulkan allows a 2D array view of a volume to cover just one mip.
         alt->mipCount = 1;
         // A UA view gets back the slice window that VKRViewCreateImageView moved out of the 3D
         // range. Other views take every slice of the mip.
         alt->firstLayer = view->kind == SHIM3D_VIEW_UA ? view->wSliceBase : 0;
         alt->layerCount = view->kind == SHIM3D_VIEW_UA
                              ? view->wSliceCount
                              : (surf->size[2] >> view->firstMip > 0
                                    ? surf->size[2] >> view->firstMip : 1);
         VkImageViewUsageCreateInfo usageInfo = {};
         usageInfo.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_USAGE_CREATE_INFO;
         // Render targets of volumes have 2D types and do not come here, so sampled and storage
         // are the only cases.
         usageInfo.usage = view->kind == SHIM3D_VIEW_SR ? VK_IMAGE_USAGE_SAMPLED_BIT
                                                        : VK_IMAGE_USAGE_STORAGE_BIT;
         VkImageViewCreateInfo viewCreateInfo = {};
         viewCreateInfo.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
         viewCreateInfo.pNext = &usageInfo;
         viewCreateInfo.image = surf->image;
         viewCreateInfo.viewType = VK_IMAGE_VIEW_TYPE_2D_ARRAY;
         viewCreateInfo.format = view->vkFormat;
         viewCreateInfo.components = view->kind == SHIM3D_VIEW_SR
                                        ? VKRFormat_SwizzleComponents(view->swizzle)
                                        : VkComponentMapping{};
         viewCreateInfo.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, view->firstMip, 1,
                                            alt->firstLayer, alt->layerCount};
         VkResult r = VK.CreateImageView(dev->device, &viewCreateInfo, VK.allocator,
                                         &alt->vkView);
         if (r != VK_SUCCESS) {
            alt->vkView = VK_NULL_HANDLE;
            VKRViewLogFailure("VK.CreateImageView(dev->device, &viewCreateInfo, VK.allocator, "
                              "&view->altView)", r);
         }
         // Stored even when the creation failed, so the null handle is returned from then on
         // without another attempt.
         view->altRecord = alt;
      }
      return view->altRecord->vkView;
   }
   // Cases where the main view is the answer: buffers, a view without a handle, a volume not asked
   // for as an array, and a type that already has the wanted form.
   if (view->viewType == VKR_VIEW_TYPE_BUFFER || view->vkView == VK_NULL_HANDLE ||
       view->viewType == VK_IMAGE_VIEW_TYPE_3D ||
       VKRViewIsArrayType(view->viewType) == arrayed) {
      return view->vkView;
   }
   if (view->altView == VK_NULL_HANDLE) {
      VkImageViewCreateInfo viewCreateInfo = {};
      viewCreateInfo.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
      viewCreateInfo.image = view->shadowImage != VK_NULL_HANDLE ? view->shadowImage
                                                                 : view->surface->image;
      // The array types lie 4 above their plain ones, so flipping that bit turns 2D (1) into
      // 2D_ARRAY (5) and back.
      viewCreateInfo.viewType = static_cast<VkImageViewType>(view->viewType ^ 4);
      viewCreateInfo.format = view->vkFormat;
      VkComponentMapping components = VKRFormat_SwizzleComponents(view->swizzle);
      // A zeroed mapping is the identity swizzle, which attachments and storage images require.
      if (view->kind != SHIM3D_VIEW_SR) {
         components = {};
      } else if (view->surface->flags & VKR_SURF_NULL_RESOURCE) {
         components = {VK_COMPONENT_SWIZZLE_ZERO, VK_COMPONENT_SWIZZLE_ZERO,
                       VK_COMPONENT_SWIZZLE_ZERO, VK_COMPONENT_SWIZZLE_ZERO};
      }
      viewCreateInfo.components = components;
      if (view->ycbcrInfo != nullptr) {
         components = {};
      }
      // The recorded aspect comes first because it alone names the plane of an NV12 view.
      VkImageAspectFlags aspect =
         view->viewAspect != 0 ? view->viewAspect
         : view->kind == SHIM3D_VIEW_DS ? (VkImageAspectFlags)view->surface->aspectMask
         : view->format == 63 || view->format == 82
            ? (VkImageAspectFlags)VK_IMAGE_ASPECT_STENCIL_BIT
         : (view->surface->aspectMask & VK_IMAGE_ASPECT_DEPTH_BIT)
            ? (VkImageAspectFlags)VK_IMAGE_ASPECT_DEPTH_BIT
            : (VkImageAspectFlags)VK_IMAGE_ASPECT_COLOR_BIT;
      // A shadow image is addressed from mip 0 and layer 0. On the surface, the non-array form
      // keeps just the first layer: first 4 with count 8 shows layer 4.
      bool shadow = view->shadowImage != VK_NULL_HANDLE;
      viewCreateInfo.subresourceRange = {aspect, shadow ? 0 : view->firstMip,
                                         shadow ? 1 : view->mipCount,
                                         shadow ? 0 : view->firstLayer,
                                         arrayed && !shadow ? view->layerCount : 1};
      if (view->viewType == VK_IMAGE_VIEW_TYPE_CUBE || view->viewType == VK_IMAGE_VIEW_TYPE_CUBE_ARRAY) {
         /* A cube's alternate keeps its six faces. */
         viewCreateInfo.subresourceRange.layerCount = arrayed ? view->layerCount : 6;
      }
      VkImageViewUsageCreateInfo usageInfo = {};
      usageInfo.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_USAGE_CREATE_INFO;
      usageInfo.usage = view->kind == SHIM3D_VIEW_SR   ? VK_IMAGE_USAGE_SAMPLED_BIT
                        : view->kind == SHIM3D_VIEW_RT ? VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT
                        : view->kind == SHIM3D_VIEW_DS
                           ? VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT
                           : VK_IMAGE_USAGE_STORAGE_BIT;
      // Chains the same conversion as the main view; for other views this is null and ends the
      // chain.
      usageInfo.pNext = view->ycbcrInfo;
      viewCreateInfo.pNext = &usageInfo;
      VkResult r = VK.CreateImageView(dev->device, &viewCreateInfo, VK.allocator, &view->altView);
      if (r != VK_SUCCESS) {
         view->altView = VK_NULL_HANDLE;
         VKRViewLogFailure("VK.CreateImageView(dev->device, &viewCreateInfo, VK.allocator, "
                           "&view->altView)", r);
      }
   }
   return view->altView;
}

VKRViewCache *
VKRViewCache_Create(VKRDevice *dev)
{
   // VKRViewKeyFree skips the destruction of views while this is null, so it is set before the
   // cache can hold any.
   viewCacheDevice = dev;
   VKRViewCache *cache =
      static_cast<VKRViewCache *>(QELMemMgr_Calloc(VKR_MEM_RENDERER, 1, sizeof *cache));
   cache->lru = LRUCache_Create(VKR_VIEW_CACHE_CAPACITY, VKRViewKeyHash, VKRViewKeyEqual,
                                VKRViewKeyFree);
   return cache;
}

void
VKRViewCache_Destroy(VKRViewCache *cache)
{
   if (cache == nullptr) {
      return;
   }
   LRUCache_Destroy(cache->lru);
   QELMemMgr_Free(VKR_MEM_RENDERER, cache);
}

// Looks up or creates a view of one mip and one layer. The cache owns the result: callers must not
// destroy it or hold on to it, since a later insertion may push it out. A refusal gives null and
// is not cached, so the next call checks again.
VKRView *
VKRViewCache_Get(VKRDevice *dev, VKRViewCache *cache, uint32_t kind, VKRSurface *surf,
                 uint32_t format, uint32_t dimension, uint32_t flags, uint32_t mip,
                 uint32_t layer)
{
   VKRViewKey probe = {};
   probe.surface = surf;
   // The fields are narrowed, so kind, format, dimension and mip must stay below 256 and the layer
   // below 65536; larger values would share an entry with smaller ones.
   probe.kind = (uint8_t)kind;
   probe.format = (uint8_t)format;
   probe.dimension = (uint8_t)dimension;
   probe.sRGB = (flags & VKR_VIEWCACHE_SRGB) != 0;
   probe.selector = (flags & VKR_VIEWCACHE_SELECTOR) != 0;
   probe.mip = (uint8_t)mip;
   probe.layer = (uint16_t)layer;
   VKRView *hit = static_cast<VKRView *>(LRUCache_Lookup(cache->lru, &probe));
   if (hit != nullptr) {
      return hit;
   }
   // The rest stays 0, so a cached view has no flags and asks for no counter.
   Shim3DViewDesc d = {};
   d.kind = kind;
   d.sid = UINT32_MAX;
   d.format = format;
   d.flag = probe.selector;
   d.dimension = dimension;
   d.words[0] = mip;
   d.words[1] = 1;
   d.words[2] = layer;
   d.words[3] = 1;
   d.last = UINT32_MAX;
   VKRView *view = VKRView_Create(dev, surf, &d, probe.sRGB);
   if (view == nullptr) {
      return nullptr;
   }
   // The probe lives on the stack, so the cache gets a heap copy. VKRViewKeyFree releases it
   // together with the view.
   VKRViewKey *key = static_cast<VKRViewKey *>(QELMemMgr_Alloc(VKR_MEM_RENDERER, sizeof *key));
   *key = probe;
   LRUCache_Insert(cache->lru, key, view);
   return view;
}

// Drops the cached views of a surface in two steps, collecting the keys and then removing them.
// Removal only hands each view to the encoder for later destruction, and until then the view still
// points at the surface.
void
VKRViewCache_DropSurface(VKRViewCache *cache, VKRSurface *surf)
{
   if (cache == nullptr || surf == nullptr || surf->viewCount == 0) {
      return;
   }
   // On the heap because the struct holds a key for every slot of the cache.
   DropScan *scan = static_cast<DropScan *>(QELMemMgr_Alloc(VKR_MEM_RENDERER, sizeof *scan));
   scan->surf = surf;
   scan->count = 0;
   LRUCache_ForEach(cache->lru, VKRViewCollect, scan);
   for (uint32_t i = 0; i < scan->count; i++) {
      LRUCache_Remove(cache->lru, &scan->keys[i]);
   }
   QELMemMgr_Free(VKR_MEM_RENDERER, scan);
}

// Changes the CPU value only. Any value other than UINT32_MAX takes precedence over the counter
// buffer in the two functions below, and UINT32_MAX hands control back to the buffer.
void
VKR_SetUAViewCounter(VKRView *view, uint32_t value)
{
   view->counterValue = value;
}

// Returns the count from the CPU value if that is current, otherwise from the counter buffer. The
// second path may submit work and stall, and it returns 0 if the memory cannot be mapped.
uint32_t
VKR_ReadUAViewCounter(VKRDevice *dev, VKRView *view)
{
   if (view->counterValue != UINT32_MAX || view->uavCounter.mem == VK_NULL_HANDLE) {
      return view->counterValue;
   }
   VKRCommandEncoder *enc = dev->encoder;
   // A nonzero access mask means that recorded commands touch the counter. The render pass ends
   // first, then the barrier makes the device's writes visible to the host, and Finish comes last
   // so that the barrier is part of the submitted work. Without these steps the mapping could show
   // an old count.
   if (view->counterAccess != 0) {
      VKRCommandEncoder_EndRenderPass(enc);
      VKRCommandBuffer *buf = VKRCommandEncoder_GetCommandBuffer(enc);
      VKRUtil_MemoryBarrier(buf->cmdBuffer, view->counterAccess, VK_ACCESS_HOST_READ_BIT);
      VKRCommandEncoder_Finish(enc, kWaitCounterRead);
      // Cleared so that another read without new device work goes straight to the mapping.
      view->counterAccess = 0;
   }
   uint32_t *map = nullptr;
   VkResult r = VK.MapMemory(dev->device, view->uavCounter.mem, 0, VK_WHOLE_SIZE, 0x0,
                             reinterpret_cast<void **>(&map));
   if (r != VK_SUCCESS) {
      VKRViewLogFailure("VK.MapMemory(dev->device, view->uavCounter.mem, 0, VK_WHOLE_SIZE, 0x0, "
                        "(void **) &map)", r);
      return 0;
   }
   uint32_t value = *map;
   VK.UnmapMemory(dev->device, view->uavCounter.mem);
   return value;
}

// Writes the view's count as 4 bytes into a buffer. The bound is checked in 64 bits: for a buffer
// of 256 bytes, offset 252 is the last that passes.
void
VKR_CopyStructureCount(VKRDevice *dev, VKRView *view, uint32_t sid, uint32_t byteOffset)
{
   VKRSurface *dst = VKR_GetSurface(sid);
   if (dst == nullptr || (dst->flags & VKR_SURF_BUFFER) == 0 ||
       (uint64_t)byteOffset + 4 > dst->size[0]) {
      /* A count written outside the buffer would land in another resource. */
      Log_Warning("Vulkan Renderer: structure count to buffer %u at %u refused\n", sid,
                  byteOffset);
      return;
   }
   VKRCommandEncoder *enc = dev->encoder;
   // Both ways of writing below are transfer commands, so the destination must be in copy usage
   // before either is recorded.
   VKRSurface_SetUsage(enc, dst, VKR_USAGE_COPY_DST);
   VKRCommandBuffer *buf = VKRCommandEncoder_GetCommandBuffer(enc);
   if (view->counterValue == UINT32_MAX && view->uavCounter.buffer != VK_NULL_HANDLE) {
      // The barrier orders earlier accesses to the counter before the copy. A second copy in a row
      // finds the mask at transfer read and needs none. The new mask also tells
      // VKR_ReadUAViewCounter that commands are using the buffer.
      if (view->counterAccess != VK_ACCESS_TRANSFER_READ_BIT) {
         VKRUtil_MemoryBarrier(buf->cmdBuffer, view->counterAccess, VK_ACCESS_TRANSFER_READ_BIT);
         view->counterAccess = VK_ACCESS_TRANSFER_READ_BIT;
      }
      VkBufferCopy region = {0, byteOffset, 4};
      VK.CmdCopyBuffer(buf->cmdBuffer, view->uavCounter.buffer, dst->buffer, 1, &region);
   } else {
      // The value is taken into the command buffer when the call is recorded, so counterValue may
      // change afterwards. Vulkan requires byteOffset to be a multiple of 4 here.
      VK.CmdUpdateBuffer(buf->cmdBuffer, dst->buffer, byteOffset, 4, &view->counterValue);
   }
}
