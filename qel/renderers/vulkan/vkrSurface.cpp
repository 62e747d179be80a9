/*
 * vkrSurface.cpp --
 *
 *    Definition, destruction, mapping, zeroing and image writes of the
 *    Vulkan renderer's surfaces. Every box is clipped against its mip
 *    level before anything is recorded: Vulkan leaves out-of-range
 *    regions undefined, and they would write outside the destination.
 */
#include "vkrSurface.h"

#include <string.h>
#include <unistd.h>

#include "log.h"
#include "qel.h"
#include "qelMemMgr.h"
#include "svga3dBlt.h"
#include "urgoScan.h"
#include "vkrFormat.h"
#include "vkrRenderOps.h"
#include "vkrView.h"
#include "vm_assert.h"

namespace {

// Reasons handed to the encoder when the CPU has to wait for a surface. A mapping picks the write
// reason as soon as its flags include writing, even if it also reads.
enum { kWaitRead = 10, kWaitWrite = 11 };

// Each level halves the size and never drops below one texel: a width of 5 gives 5, 2, 1, 1. The
// test on mip matters because shifting a 32-bit value by 32 or more is undefined in C++.
uint32_t
VKRSurfaceMipExtent(uint32_t size, uint32_t mip)
{
   uint32_t v = mip < 32 ? size >> mip : 0;
   return v > 0 ? v : 1;
}

// Formats whose bytes may have to change on the way between guest and image. VKRSurface_Create
// keeps them out of the persistently mapped staging kind, because that kind hands its memory to
// the CPU with no conversion step in between.
bool
VKRSurfaceConvertsOnTransfer(uint32_t format)
{
   switch (format) {
   case 9: case 10: case 38: case 42: case 43: case 44: case 60: case 61: case 62: case 63:
   case 79: case 80: case 81: case 82: case 99: case 100: case 119: case 120: case 121:
      return true;
   default:
      return false;
   }
}

// Copy formats with depth and stencil in one 32-bit word on the guest side. Vulkan copies the two
// aspects separately, so MapBox adds one stencil byte per texel behind the depth words.
bool
VKRSurfaceHasStencilPlane(uint32_t copyFormat)
{
   return copyFormat == 9 || copyFormat == 120 || (copyFormat >= 79 && copyFormat <= 82);
}

// Copy formats that take two 32-bit words per texel on the guest side, depth first and then a word
// with the stencil. Their separate planes need only five bytes per texel, so they fit in the
// guest-sized buffer without extra room.
bool
VKRSurfaceIsD32S8(uint32_t copyFormat)
{
   return copyFormat >= 60 && copyFormat <= 63;
}

// Translates bind flags into the requirement mask that VKRFormat_Map selects a format by. A
// surface with no matching bind still asks for 0x1, so the mask is never empty. VKRSurface_Create
// adds further bits for shape, mips, layers and reinterpretation.
uint32_t
VKRSurface_FormatNeeds(uint16_t bind)
{
   uint32_t mask = 0;
   if (bind & VKR_BIND_VB) mask |= 0x4;
   if (bind & VKR_BIND_IB) mask |= 0x40;
   if (bind & VKR_BIND_SR) mask |= 0x100;
   if (bind & VKR_BIND_RT) mask |= 0x20;
   if (bind & VKR_BIND_DS) mask |= 0x80;
   if (bind & VKR_BIND_TB) mask |= 0x3;
   return mask != 0 ? mask : 0x1;
}

// Each list pairs the linear and sRGB variant of one layout. VKRSurface_Create passes a fixed
// count of two with whichever list is chosen, so a list of another length needs that count changed
// as well.
const VkFormat kBgraViews[] = { VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_B8G8R8A8_SRGB };
const VkFormat kRgbaViews[] = { VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R8G8B8A8_SRGB };

/* The view-format list of a reinterpretable image; null with *mutableFmt for a free one. */
const VkFormat *
VKRSurfaceViewFormats(uint32_t format, uint16_t bind, bool *mutableFmt)
{
   bool ua = (bind & VKR_BIND_UA) != 0;
   *mutableFmt = true;
   switch (format) {
   // With unordered access these two formats may be held as VK_FORMAT_R32_UINT, a case
   // VKRSurfaceNeedsConversion tests for. The BGRA list does not name that format, so the image
   // stays mutable but gets no list.
   case 114: case 116:
      if (!ua) return kBgraViews;
      return nullptr;
   case 1: case 2: case 115: case 117: case 141: case 142:
      return kBgraViews;
   case 68: case 69:
      return kRgbaViews;
   case 6: case 145:
      return nullptr;
   default:
      *mutableFmt = (g_SVGA3dSurfaceDescs[format].blockDesc & 0x201020) != 0;
      return nullptr;
   }
}

/* A description that no surface can hold; logged and refused whole. */
bool
VKRSurfaceRefuse(const char *why, int32_t sid, uint32_t format)
{
   // The count is shared by all refusals for the life of the process, so a guest that repeats a
   // bad definition adds at most 64 lines to the log. The constant false result lets a check log
   // and return in one statement.
   static uint32_t logged;
   if (logged < 64) {
      logged++;
      Log_Warning("Vulkan Renderer: Surface %d of format %u not defined: %s\n", sid, format, why);
   }
   return false;
}

// Runs before anything is allocated, and before the format is used as an index into the descriptor
// table. Negative ids pass, because the renderer's own dummy surfaces use -1. A buffer only needs
// a valid id, a known format and a width; the remaining checks are for images.
bool
VKRSurfaceCheckDescription(int32_t sid, uint32_t format, uint32_t dimension,
                           uint32_t numMipLevels, uint32_t width, uint32_t height, uint32_t depth,
                           uint32_t arraySize)
{
   if (sid >= (int32_t)RENDEROPS_MAX_SURFACES) {
      return VKRSurfaceRefuse("id out of range", sid, format);
   }
   if (format >= VKR_GUEST_FORMAT_COUNT || format == 0) {
      return VKRSurfaceRefuse("unknown format", sid, format);
   }
   if (width == 0) {
      return VKRSurfaceRefuse("zero size", sid, format);
   }
   if (format == SVGA3D_BUFFER) {
      return true;
   }
   if (dimension < 1 || dimension > 4) {
      return VKRSurfaceRefuse("no image type for the dimension", sid, format);
   }
   if (height == 0 || depth == 0 || numMipLevels == 0 || arraySize == 0) {
      return VKRSurfaceRefuse("zero size", sid, format);
   }
   // Vulkan builds cube views from groups of six square layers, so six or twelve layers pass here
   // and eight do not.
   if (dimension == 4 && (width != height || arraySize % 6 != 0)) {
      return VKRSurfaceRefuse("cube faces not square or not in sixes", sid, format);
   }
   // Sizes that the dimension does not use are set to 1 for the check, so that a stray height or
   // depth cannot raise the number of mips allowed.
   if (dimension == 1) {
      height = 1;
   }
   if (dimension != 3) {
      depth = 1;
   }
   uint32_t largest = width > height ? width : height;
   if (depth > largest) {
      largest = depth;
   }
   // Counts the levels down to a single texel, driven by the largest side. For 256 x 64 the loop
   // stops at 9, which covers 256, 128 and so on to 1, so a tenth level is refused.
   uint32_t levels = 1;
   while ((largest >> levels) != 0) {
      levels++;
   }
   if (numMipLevels > levels) {
      return VKRSurfaceRefuse("more mips than the size allows", sid, format);
   }
   return true;
}

// Every function here that records work on a surface goes through this one. The sequence number it
// stores in lastUse is what later waits, direct mappings and deferred destruction compare with the
// GPU's progress; work recorded without it could let memory be touched or freed while the GPU
// still uses it.
VKRCommandBuffer *
VKRSurfaceUse(VKRCommandEncoder *enc, VKRSurface *surf)
{
   /* Barriers and transfers record outside a render pass. */
   VKRCommandEncoder_EndRenderPass(enc);
   VKRCommandBuffer *buf = VKRCommandEncoder_GetCommandBuffer(enc);
   surf->lastUse = buf->seq;
   return buf;
}

// Makes host caches and device agree on a staging allocation: flush after the CPU has written and
// before the copy is submitted, invalidate after the GPU has finished and before the CPU reads.
// Memory with the coherent bit, 0x4, needs neither.
void
VKRSurfaceFlushStage(VKRDevice *dev, const VKRStageAlloc *stage, bool invalidate)
{
   if ((stage->memFlags & 0x4) != 0) {
      return;
   }
   /* The whole allocation: always a multiple of the atom size, whatever the offset. */
   VkMappedMemoryRange range = {};
   range.sType = VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE;
   range.memory = stage->memory;
   range.offset = 0;
   range.size = VK_WHOLE_SIZE;
   VkResult r = invalidate ? VK.InvalidateMappedMemoryRanges(dev->device, 1, &range)
                           : VK.FlushMappedMemoryRanges(dev->device, 1, &range);
   if (r != VK_SUCCESS) {
      Log_Warning("Vulkan Renderer: VK.%sMappedMemoryRanges(dev->device, 1, &range) call "
                  "failed, result = %s\n", invalidate ? "Invalidate" : "Flush",
                  VKR_ResultName(r));
   }
}

/* Downloaded planes joined into the guest's packed texels, in place. */
void
VKRSurfaceJoinPlanes(uint32_t copyFormat, uint8_t *data, uint32_t texels, uint32_t stencilOffset)
{
   // Works on the staging memory itself, with depth words at the front and one stencil byte per
   // texel from stencilOffset on. VKRSurfaceSplitPlanes is the inverse, and both must treat the
   // same formats alike or a read followed by a write changes the texels.
   uint32_t *t = reinterpret_cast<uint32_t *>(data);
   const uint8_t *s = data + stencilOffset;
   // Vulkan delivers 24-bit depth in the low bits of a word, while this guest layout has it in the
   // upper 24: 0x00ABCDEF becomes 0xABCDEF00. The shift also drops the undefined top byte.
   if (copyFormat == 38 || copyFormat == 119) {
      for (uint32_t i = 0; i < texels; i++) t[i] <<= 8;
   } else if (copyFormat == 9 || copyFormat == 120) {
      // As above, with the stencil in the freed low byte: depth 0xABCDEF and stencil 0x12 give
      // 0xABCDEF12.
      for (uint32_t i = 0; i < texels; i++) t[i] = (t[i] << 8) | s[i];
   } else if (copyFormat >= 79 && copyFormat <= 82) {
      // Here depth stays low and the stencil goes on top: 0xABCDEF and 0x12 give 0x12ABCDEF. The
      // mask is needed because Vulkan leaves the top byte of a copied depth word undefined.
      for (uint32_t i = 0; i < texels; i++) t[i] = (t[i] & 0xFFFFFF) | ((uint32_t)s[i] << 24);
   } else if (VKRSurfaceIsD32S8(copyFormat)) {
      /* The widened texels run over the stencil plane: keep it aside first. */
      uint8_t *stencil = static_cast<uint8_t *>(QELMemMgr_Alloc(VKR_MEM_BUFFERS, texels + 1));
      memcpy(stencil, s, texels);
      // Runs back to front because the texels grow from one word to two. Going forward, texel 0
      // would put its stencil into word 1, which still holds the depth of texel 1. Going backward,
      // the words written belong to depths already read.
      for (uint32_t i = texels; i-- > 0;) {
         t[2 * i] = t[i];
         t[2 * i + 1] = stencil[i];
      }
      QELMemMgr_Free(VKR_MEM_BUFFERS, stencil);
   }
}

/* The guest's packed texels split into the planes the copy needs, in place. */
void
VKRSurfaceSplitPlanes(uint32_t copyFormat, uint8_t *data, uint32_t texels, uint32_t stencilOffset)
{
   uint32_t *t = reinterpret_cast<uint32_t *>(data);
   uint8_t *s = data + stencilOffset;
   if (copyFormat == 38 || copyFormat == 119) {
      // The guest's low byte has no place in the image and is dropped, so after a round trip it
      // reads as zero.
      for (uint32_t i = 0; i < texels; i++) t[i] >>= 8;
   } else if (copyFormat == 9 || copyFormat == 120) {
      // The stencil byte has to be taken before the shift, which discards it: 0xABCDEF12 leaves
      // 0x12 in the stencil plane and 0x00ABCDEF as depth.
      for (uint32_t i = 0; i < texels; i++) {
         s[i] = (uint8_t)t[i];
         t[i] >>= 8;
      }
   } else if (copyFormat >= 79 && copyFormat <= 82) {
      // The stencil is read before the mask clears it: 0x12ABCDEF becomes stencil 0x12 and depth
      // 0x00ABCDEF.
      for (uint32_t i = 0; i < texels; i++) {
         s[i] = (uint8_t)(t[i] >> 24);
         t[i] &= 0xFFFFFF;
      }
   } else if (VKRSurfaceIsD32S8(copyFormat)) {
      /* Front to back: depth word i never overtakes texel i's own words. */
      uint8_t *stencil = static_cast<uint8_t *>(QELMemMgr_Alloc(VKR_MEM_BUFFERS, texels + 1));
      // The stencil bytes are gathered aside because their final place still holds unread texels.
      // With four texels the plane starts at byte 16, which is the depth word of texel 2, so it
      // can be filled only once the loop is done.
      for (uint32_t i = 0; i < texels; i++) {
         stencil[i] = (uint8_t)t[2 * i + 1];
         t[i] = t[2 * i];
      }
      memcpy(s, stencil, texels);
      QELMemMgr_Free(VKR_MEM_BUFFERS, stencil);
   }
}

// Tells whether a mapping needs a separate guest-format buffer. Equal formats do not, nor do the
// depth formats that the plane helpers rewrite in place. Formats 114 and 116 held as
// VK_FORMAT_R32_UINT are handed over with their bytes as they are.
bool
VKRSurfaceNeedsConversion(const VKRSurface *surf)
{
   return surf->format != surf->copyFormat &&
          !((surf->format == 114 || surf->format == 116) &&
            surf->vkFormat == VK_FORMAT_R32_UINT) &&
          !VKRSurfaceHasStencilPlane(surf->copyFormat) && !VKRSurfaceIsD32S8(surf->copyFormat) &&
          surf->copyFormat != 38 && surf->copyFormat != 119;
}

/*
 * Guest R8G8_B8G8 (99) and G8R8_G8B8 (100) hold two texels in one word;
 * the image holds one RGBA texel each. Reading takes the word of every
 * even texel (100 with the bytes of each half swapped); writing spreads
 * a word over its two texels so that each carries its own G.
 */
bool
VKRSurfaceIsPacked422(uint32_t format)
{
   return format == 99 || format == 100;
}

// Converts between the guest's words and the image's four-byte texels, in the direction given by
// toGuest. Size comes from the image side, while each side is walked with its own pitches. For
// format 99 the guest bytes 10, 20, 30, 40 become texels 10, 20, 30, 40 and 10, 40, 30, 40; format
// 100 gets the same texels from 20, 10, 40, 30.
void
VKRSurfaceConvertPacked422(uint32_t guestFormat, const SVGA3dSurfaceImage *guest,
                           const SVGA3dSurfaceImage *image, bool toGuest)
{
   /*
    * Bytes of the even and the odd texel, taken from the guest word's bytes.
    * The even order is its own inverse, so reading back uses it too.
    */
   static const uint8_t kOrder[2][2][4] = { { { 0, 1, 2, 3 }, { 0, 3, 2, 3 } },
                                            { { 1, 0, 3, 2 }, { 1, 2, 3, 2 } } };
   const uint32_t swap = guestFormat == 100;
   for (uint32_t z = 0; z < image->size.depth; z++) {
      for (uint32_t y = 0; y < image->size.height; y++) {
         uint8_t *g = static_cast<uint8_t *>(guest->data) + (size_t)z * guest->slicePitch +
                      (size_t)y * guest->rowPitch;
         uint8_t *t = static_cast<uint8_t *>(image->data) + (size_t)z * image->slicePitch +
                      (size_t)y * image->rowPitch;
         // One step handles a pair of texels, four guest bytes against eight image bytes.
         for (uint32_t x = 0; x < image->size.width; x += 2, g += 4, t += 8) {
            const uint8_t b[4] = { toGuest ? t[0] : g[0], toGuest ? t[1] : g[1],
                                   toGuest ? t[2] : g[2], toGuest ? t[3] : g[3] };
            // Reading back needs only the even texel, which holds the entire word. When writing an
            // odd width the last pair has one texel, and a second one would land past the end of
            // the image's row.
            uint32_t texels = toGuest || x + 1 >= image->size.width ? 1 : 2;
            for (uint32_t k = 0; k < texels; k++) {
               for (uint32_t c = 0; c < 4; c++) {
                  (toGuest ? g : t + 4 * k)[c] = b[kOrder[swap][k][c]];
               }
            }
         }
      }
   }
}

/*
 * The range a direct mapping of [x, x + w) maps and flushes: whole
 * non-coherent atoms, so that the flush on unmapping lies inside the
 * mapping; to the end of the memory when the last atom reaches it.
 */
void
VKRSurfaceDirectRange(const VKRDevice *dev, const VKRSurface *surf, uint32_t x, uint32_t w,
                      VkDeviceSize *offset, VkDeviceSize *size)
{
   // With an atom of 64, x = 100 and w = 50 give a start of 64 and an end of 192, so 128 bytes are
   // mapped. A reported atom of 0 counts as 1 to keep the divisions valid.
   uint64_t atom = dev->props.limits.nonCoherentAtomSize;
   atom = atom != 0 ? atom : 1;
   uint64_t start = x / atom * atom;
   // The sum is done in 64 bits, as x + w plus the rounding could pass 32 bits.
   uint64_t end = ((uint64_t)x + w + atom - 1) / atom * atom;
   *offset = start;
   *size = end >= surf->allocSize ? VK_WHOLE_SIZE : end - start;
}

SVGA3dSurfaceImage
VKRSurfaceImageOf(uint32_t format, uint32_t w, uint32_t h, uint32_t d, uint32_t pitch,
                  uint32_t slice, void *data)
{
   SVGA3dSurfaceImage img = {};
   img.format = (SVGA3dSurfaceFormat)format;
   img.size = { w, h, d };
   img.rowPitch = pitch;
   img.slicePitch = slice;
   img.data = data;
   return img;
}

}  // namespace

// Picks the memory a surface would like from its binds first and its usage hint second. For
// buffers the result goes to the allocator. For textures it only helps decide between a staging
// texture and an image, since images ask for device-local memory whatever is returned here.
uint32_t
VKRSurface_MemoryPreference(int32_t sid, uint32_t format, uint32_t usageHint, uint16_t bindFlags,
                            uint32_t width)
{
   // These binds settle the matter whatever the hint says. The second condition moves vertex,
   // index and shader buffers of 4 MiB or more (0x3FFFFF is one byte less) to device memory too.
   if ((bindFlags & 0x170) != 0 ||
       (width > 0x3FFFFF && (bindFlags & (VKR_BIND_VB | VKR_BIND_IB | VKR_BIND_SR)) != 0)) {
      return VKR_MEM_DEVICE_LOCAL;
   }
   switch (usageHint) {
   case VKR_HINT_DEFAULT: case VKR_HINT_STATIC: case VKR_HINT_INDIRECT:
      return VKR_MEM_DEVICE_LOCAL;
   case VKR_HINT_DYNAMIC: case VKR_HINT_STAGING_UPLOAD:
      // Only the renderer's own buffers, which have id -1, ask for coherent memory here; the
      // others ask for cached memory, which may need explicit flushes around CPU access.
      return format == SVGA3D_BUFFER && sid == -1 ? VKR_MEM_HOST_COHERENT : VKR_MEM_HOST_CACHED;
   default:
      return VKR_MEM_HOST_CACHED;
   }
}

// Computes where a texel lies in a staging texture. Levels follow one another from the largest
// down, and each holds all array layers before the next begins. With mip equal to the number of
// levels and layer 0 the result is the size of the whole texture: 8 x 8 with two levels, one layer
// and four bytes per texel gives 256 + 64 = 320.
uint64_t
VKRSurface_StagingLayout(const VKRSurface *surf, const SVGA3dBox *box, uint32_t layer,
                         uint32_t mip, SVGA3dSurfaceImage *image)
{
   bool compressed = (surf->flags & VKR_SURF_COMPRESSED) != 0;
   bool depthStencil = (surf->flags & VKR_SURF_DEPTH_STENCIL) != 0;
   uint64_t offset = 0;
   uint32_t rowPitch = 0, slicePitch = 0, w = 1, h = 1, d = 1;
   for (uint32_t i = 0; i <= mip; i++) {
      w = VKRSurfaceMipExtent(surf->size[0], i);
      h = VKRSurfaceMipExtent(surf->size[1], i);
      d = VKRSurfaceMipExtent(surf->size[2], i);
      // Compressed formats are counted in 4 x 4 blocks rounded up, so a level 5 texels wide takes
      // two blocks per row and one of 1 x 1 still takes a whole block.
      uint32_t bw = compressed ? (w + 3) >> 2 : w;
      uint32_t bh = compressed ? (h + 3) >> 2 : h;
      rowPitch = bw * surf->bytesPerBlock;
      if (depthStencil) {
         rowPitch = (rowPitch + 3) & ~3u;
      }
      slicePitch = rowPitch * bh;
      // Only the levels before the requested one add to the offset; the last pass of the loop just
      // leaves its pitches and size for the layer and box steps below.
      if (i < mip) {
         offset += (uint64_t)surf->arraySize * slicePitch * d;
      }
   }
   offset += (uint64_t)layer * slicePitch * d;
   if (box != nullptr) {
      // A box inside a compressed level is addressed by the block that contains its corner, so x =
      // 8 selects block 2 of the row.
      uint32_t bx = compressed ? box->x >> 2 : box->x;
      uint32_t by = compressed ? box->y >> 2 : box->y;
      offset += (uint64_t)box->z * slicePitch + (uint64_t)by * rowPitch +
                (uint64_t)bx * surf->bytesPerBlock;
   }
   if (image != nullptr) {
      *image = VKRSurfaceImageOf(surf->format, w, h, d, rowPitch, slicePitch, nullptr);
   }
   return offset;
}

// Builds one of three kinds: a buffer, a staging texture (a host-visible buffer that stays mapped)
// or an image. The record starts zeroed, so any failure on the way can pass the half-built surface
// to VKRSurface_Destroy and return null. A positive externalFd is imported for images and -1
// exports a new descriptor; the other two kinds allocate without it.
VKRSurface *
VKRSurface_Create(VKRDevice *dev, int32_t sid, uint32_t format, uint32_t dimension,
                  uint32_t usageHint, uint16_t bindFlags, uint16_t miscFlags,
                  uint32_t numMipLevels, uint32_t sampleCount, uint32_t multisamplePattern,
                  uint32_t width, uint32_t height, uint32_t depth, uint32_t arraySize,
                  uint32_t structureByteStride, int externalFd)
{
   if (!VKRSurfaceCheckDescription(sid, format, dimension, numMipLevels, width, height, depth,
                                   arraySize)) {
      return nullptr;
   }
   if (sampleCount == 0) {
      sampleCount = 1;
   }
   VKRSurface *surf =
      static_cast<VKRSurface *>(QELMemMgr_Calloc(VKR_MEM_RENDERER, 1, sizeof *surf));
   // These two formats get the render-target bind even if the guest did not ask for it, and it
   // must be added before the memory preference and format needs are computed from the binds.
   if (format == 6 || format == 145) {
      bindFlags |= VKR_BIND_RT;
   }
   const SVGA3dSurfaceDesc *desc = &g_SVGA3dSurfaceDescs[format];
   surf->sid = sid;
   surf->size[0] = width;
   surf->size[1] = dimension == 1 ? 1 : height;
   surf->size[2] = depth;
   surf->format = format;
   surf->dimension = dimension;
   surf->usageHint = usageHint;
   surf->bindFlags = bindFlags;
   surf->miscFlags = miscFlags;
   surf->numMipLevels = (uint8_t)numMipLevels;
   surf->arraySize = (uint16_t)arraySize;
   surf->structureByteStride = (uint16_t)structureByteStride;
   surf->sampleCount = (uint8_t)sampleCount;
   surf->centerSamplePattern = sampleCount > 1 && multisamplePattern == 2;
   surf->bytesPerBlock = (uint8_t)desc->bytesPerBlock;
   surf->usage = VKR_USAGE_NONE;
   // An imported descriptor is remembered, but ownsFd stays zero, so destroying the surface does
   // not close it.
   surf->fd = externalFd > 0 ? externalFd : 0;
   uint32_t memFlags = VKRSurface_MemoryPreference(sid, format, usageHint, bindFlags, width);

   if (format == SVGA3D_BUFFER) {
      VkBufferUsageFlags usage =
         VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
      if (bindFlags & VKR_BIND_VB) usage |= VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
      if (bindFlags & VKR_BIND_IB) usage |= VK_BUFFER_USAGE_INDEX_BUFFER_BIT;
      if (bindFlags & VKR_BIND_CB) usage |= VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
      if (bindFlags & VKR_BIND_SR) usage |= VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT;
      // The transform-feedback usage bit is only valid when the device has the extension enabled,
      // so without it the buffer is created without that use.
      if ((bindFlags & VKR_BIND_SO) && dev->extensions.EXT_transform_feedback) {
         usage |= VK_BUFFER_USAGE_TRANSFORM_FEEDBACK_BUFFER_BIT_EXT;
      }
      if (bindFlags & VKR_BIND_UA) {
         usage |= VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
      }
      if (miscFlags & VKR_MISC_DRAWINDIRECT_ARGS) usage |= VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT;
      VKRStage_CreateBuffer(dev, width, usage, &memFlags, &surf->memory, &surf->buffer,
                            &surf->allocSize);
      // Success is judged by the handles, which are null in the fresh record until the call fills
      // them in. Destroy then releases whichever of the two exists.
      if (surf->buffer == VK_NULL_HANDLE || surf->memory == VK_NULL_HANDLE) {
         VKRSurface_Destroy(dev, surf);
         VKRSurfaceRefuse("no buffer", sid, format);
         return nullptr;
      }
      // The counter is the 4-byte value Vulkan writes when a capture ends. It is read back to
      // resume the capture or to draw what was captured, and the latter reads it as an indirect
      // argument, hence the indirect bit.
      if ((bindFlags & VKR_BIND_SO) && dev->extensions.EXT_transform_feedback) {
         uint32_t counterFlags = VKR_MEM_DEVICE_LOCAL;
         VKRStage_CreateBuffer(dev, 4,
                               VK_BUFFER_USAGE_TRANSFER_SRC_BIT |
                                  VK_BUFFER_USAGE_TRANSFER_DST_BIT |
                                  VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT |
                                  VK_BUFFER_USAGE_TRANSFORM_FEEDBACK_COUNTER_BUFFER_BIT_EXT,
                               &counterFlags, &surf->counterMemory, &surf->counterBuffer,
                               &surf->counterAllocSize);
      }
      // The flags went in by pointer, so this keeps what the allocation left in them rather than
      // the preference. Direct mapping and the flushes depend on these bits.
      surf->memFlags = memFlags;
      surf->flags = VKR_SURF_BUFFER | VKR_SURF_REINTERPRETABLE;
      surf->copyFormat = SVGA3D_BUFFER;
      surf->tiling = 1;
      VKR_SetObjectName(dev->device, VK_OBJECT_TYPE_BUFFER, (uint64_t)surf->buffer,
                        "Surface Buffer (sid %d)", sid);
      return surf;
   }

   if (desc->blockDesc & SVGA3DBLOCKDESC_COMPRESSED) {
      surf->flags |= VKR_SURF_COMPRESSED;
   }
   // A texture becomes a staging texture only if the CPU is its main user: host memory preferred,
   // nothing bound to the pipeline, not a dynamic texture, and a format whose bytes need no
   // conversion.
   if (memFlags != VKR_MEM_DEVICE_LOCAL && bindFlags == 0 && usageHint != VKR_HINT_DYNAMIC &&
       !VKRSurfaceConvertsOnTransfer(format)) {
      surf->flags |= VKR_SURF_STAGING;
      surf->copyFormat = format;
      surf->memFlags = VKR_MEM_HOST_ALL;
      surf->tiling = 1;
      // Asking for the level after the last one yields the total size. The format, sizes and the
      // compressed flag must be set before this call, since the layout reads them from the record.
      uint64_t size = VKRSurface_StagingLayout(surf, nullptr, 0, numMipLevels, nullptr);
      // The layout is summed in 64 bits but the buffer is created with a 32-bit size; without this
      // test a large texture would get a truncated buffer.
      if (size == 0 || size > 0xFFFFFFFFu) {
         VKRSurface_Destroy(dev, surf);
         VKRSurfaceRefuse("staging texture too large", sid, format);
         return nullptr;
      }
      memFlags = VKR_MEM_HOST_ALL;
      VKRStage_CreateBuffer(dev, (uint32_t)size,
                            VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                            &memFlags, &surf->memory, &surf->buffer, &surf->allocSize);
      if (surf->buffer == VK_NULL_HANDLE || surf->memory == VK_NULL_HANDLE) {
         VKRSurface_Destroy(dev, surf);
         VKRSurfaceRefuse("no staging buffer", sid, format);
         return nullptr;
      }
      surf->memFlags = memFlags;
      // The mapping is kept until VKRSurface_Destroy. If it fails the surface still exists with a
      // null pointer, which MapBox and VKRSurface_Zero test before using it.
      void *mapped = nullptr;
      VkResult r = VK.MapMemory(dev->device, surf->memory, 0, VK_WHOLE_SIZE, 0x0, &mapped);
      if (r != VK_SUCCESS) {
         Log_Warning("Vulkan Renderer: VK.MapMemory(dev->device, surf->memory, 0, VK_WHOLE_SIZE, "
                     "0x0, &surf->pMappedMemory) call failed, result = %s\n", VKR_ResultName(r));
         mapped = nullptr;
      }
      surf->pMappedMemory = static_cast<uint8_t *>(mapped);
      VKR_SetObjectName(dev->device, VK_OBJECT_TYPE_BUFFER, (uint64_t)surf->buffer,
                        "StagingTexture (sid %d)", sid);
      return surf;
   }

   VkImageUsageFlags usage = 0;
   if (bindFlags & VKR_BIND_SR) usage |= VK_IMAGE_USAGE_SAMPLED_BIT;
   if (bindFlags & VKR_BIND_UA) usage |= VK_IMAGE_USAGE_STORAGE_BIT;
   if (bindFlags & VKR_BIND_RT) {
      usage |= VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
   }
   if (bindFlags & VKR_BIND_DS) usage |= VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
   if (bindFlags & VKR_BIND_TB) {
      usage |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
   } else if (bindFlags == 0) {
      usage |= VK_IMAGE_USAGE_SAMPLED_BIT;
   }

   uint32_t mask = VKRSurface_FormatNeeds(bindFlags);
   VkImageType imageType = VK_IMAGE_TYPE_2D;
   VkImageCreateFlags createFlags = 0;
   if (dimension == 3) {
      imageType = VK_IMAGE_TYPE_3D;
      // Lets slices of a volume be viewed as layers of a 2D array, which Vulkan requires for
      // rendering to single slices.
      createFlags |= VK_IMAGE_CREATE_2D_ARRAY_COMPATIBLE_BIT;
      mask |= 0x800;
   } else if (dimension == 4 ||
              (dimension == 2 && arraySize > 5 && width == height && sampleCount == 1)) {
      // A square single-sampled 2D array of six or more layers may later be viewed as a cube, and
      // Vulkan only allows that if the image was created with this flag.
      createFlags |= VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
      mask |= 0x400;
   }
   if (numMipLevels >= 2) mask |= 0x1000;
   if (arraySize >= 2) mask |= 0x2000;
   // An NV12 target is not required to be renderable in its own format: the render-target need is
   // replaced by the shader-read one.
   if (format == SVGA3D_NV12 && (bindFlags & VKR_BIND_RT)) {
      mask = (mask & ~0x20u) | 0x100;
   }
   if ((bindFlags & VKR_BIND_DS) && sampleCount > 1 && dev->extensions.EXT_sample_locations) {
      createFlags |= VK_IMAGE_CREATE_SAMPLE_LOCATIONS_COMPATIBLE_DEPTH_BIT_EXT;
   }
   if ((bindFlags & VKR_BIND_UA) && format != 43 && format != 44) {
      mask |= 0x4000;
   }
   const VkFormat *viewList = nullptr;
   bool mutableFmt = false;
   // Depth-stencil surfaces keep both defaults, so they are created without mutable views and
   // without the reinterpretable flag.
   if ((bindFlags & VKR_BIND_DS) == 0) {
      viewList = VKRSurfaceViewFormats(format, bindFlags, &mutableFmt);
   }
   if (mutableFmt) {
      surf->flags |= VKR_SURF_REINTERPRETABLE;
      createFlags |= VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT;
      mask |= 0x200;
   }
   if (!dev->extensions.KHR_sampler_ycbcr_conversion) {
      mask |= 0x8000;
   }
   uint32_t copyFormat = 0, swizzle = 0;
   VkFormat vkFormat = VK_FORMAT_UNDEFINED;
   VkImageTiling tiling = VK_IMAGE_TILING_OPTIMAL;
   // Besides the image's format, this yields the format that data travels in during copies, the
   // swizzle for views and the tiling. When copyFormat differs from the guest's format, MapBox may
   // have to convert.
   VKRFormat_Map(dev->physDevice, format, imageType, mask, &copyFormat, &vkFormat, &swizzle,
                 &tiling);
   if (vkFormat == VK_FORMAT_UNDEFINED) {
      VKRSurface_Destroy(dev, surf);
      VKRSurfaceRefuse("no Vulkan format for its use", sid, format);
      return nullptr;
   }
   if (VKRFormat_IsDepthStencil(vkFormat)) {
      surf->flags |= VKR_SURF_DEPTH_STENCIL;
   }
   // Only the extent given to Vulkan is aligned. The record keeps the guest's size, and boxes are
   // clipped against that.
   uint32_t imageWidth = width, imageHeight = surf->size[1];
   VKRFormat_AlignYcbcrExtent(vkFormat, &imageWidth, &imageHeight);
   usage |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
            VKRFormat_UsageFromFeatures(dev->physDevice, vkFormat, tiling);
   // The features of the format may have brought in storage usage; it is kept only for surfaces
   // that were defined with unordered access.
   if ((bindFlags & VKR_BIND_UA) == 0) {
      usage &= ~(VkImageUsageFlags)VK_IMAGE_USAGE_STORAGE_BIT;
   }
   VkImageFormatListCreateInfo listInfo = {};
   listInfo.sType = VK_STRUCTURE_TYPE_IMAGE_FORMAT_LIST_CREATE_INFO;
   listInfo.viewFormatCount = 2;
   listInfo.pViewFormats = viewList;
   bool useList = viewList != nullptr && dev->extensions.KHR_image_format_list;
   // A copy, because the call replaces -1 with the exported descriptor and the test after creation
   // compares both values.
   int fd = externalFd;
   // Images always ask for device-local memory, also when a dynamic hint preferred host memory;
   // the CPU reaches them through staging copies.
   uint32_t imageMem = VKR_MEM_DEVICE_LOCAL;
   VkExtent3D extent = { imageWidth, imageHeight, dimension == 3 ? depth : 1 };
   VKRStage_CreateImage(dev, vkFormat, imageType, createFlags, extent, numMipLevels,
                        dimension == 3 ? 1 : arraySize, tiling, usage,
                        (VkSampleCountFlagBits)sampleCount, externalFd != 0 ? &fd : nullptr,
                        useList ? &listInfo : nullptr, &imageMem, &surf->memory, 0,
                        &surf->image, &surf->allocSize);
   if (surf->image == VK_NULL_HANDLE || surf->memory == VK_NULL_HANDLE) {
      VKRSurface_Destroy(dev, surf);
      VKRSurfaceRefuse("no image", sid, format);
      return nullptr;
   }
   // An exported descriptor was created for this surface, so the surface owns it and closes it on
   // destruction.
   if (externalFd == -1 && fd > 0) {
      surf->fd = fd;
      surf->ownsFd = 1;
   }
   surf->memFlags = imageMem;
   surf->imageUsage = usage;
   surf->imageType = imageType;
   surf->tiling = (uint8_t)tiling;
   surf->vkFormat = vkFormat;
   surf->viewFormats = useList ? viewList : nullptr;
   surf->copyFormat = copyFormat;
   surf->swizzle = swizzle;
   VkImageAspectFlags aspect = VKRFormat_AspectMask(vkFormat, 0);
   // The value is 6 for depth with stencil, 2 for depth alone and 1 otherwise.
   surf->aspectMask = (aspect & VK_IMAGE_ASPECT_STENCIL_BIT) && (aspect & VK_IMAGE_ASPECT_DEPTH_BIT)
                         ? 6 : (aspect & VK_IMAGE_ASPECT_DEPTH_BIT) ? 2 : 1;
   VKR_SetObjectName(dev->device, VK_OBJECT_TYPE_IMAGE, (uint64_t)surf->image,
                     "Surface Image (sid %d)", sid);
   return surf;
}

// Frees at once, so the GPU must be done with the surface; for one that may still be in use, go
// through VKRCommandEncoder_DeferSurfaceDestroy. Null is ignored, and since VKRSurface_Create also
// passes half-built surfaces, every handle may be missing. Memory left without an image or buffer
// is released through the buffer branch.
void
VKRSurface_Destroy(VKRDevice *dev, VKRSurface *surf)
{
   if (surf == nullptr) {
      return;
   }
   if (surf->counterBuffer != VK_NULL_HANDLE || surf->counterMemory != VK_NULL_HANDLE) {
      VKRStage_DestroyBuffer(dev, surf->counterBuffer, surf->counterMemory,
                             surf->counterAllocSize);
   }
   if (surf->image != VK_NULL_HANDLE) {
      VKRStage_DestroyImage(dev, surf->image, surf->memory, surf->allocSize);
   } else if (surf->buffer != VK_NULL_HANDLE || surf->memory != VK_NULL_HANDLE) {
      if (surf->pMappedMemory != nullptr) {
         VK.UnmapMemory(dev->device, surf->memory);
      }
      VKRStage_DestroyBuffer(dev, surf->buffer, surf->memory, surf->allocSize);
   }
   // Only exported descriptors are closed; an imported one is left open here.
   if (surf->ownsFd && surf->fd > 0) {
      close(surf->fd);
   }
   QELMemMgr_Free(VKR_MEM_RENDERER, surf);
}

// The caller must not use the surface after this call. It is freed right away if the GPU has
// finished with it, otherwise it is queued on the command buffer that used it last.
void
VKRCommandEncoder_DeferSurfaceDestroy(VKRDevice *dev, VKRSurface *surf)
{
   VKRCommandEncoder *enc = dev->encoder;
   if (surf == nullptr) {
      return;
   }
   /* The cached views go first: none may outlive its surface. */
   VKRViewCache_DropSurface(dev->viewCache, surf);
   VKRCommandEncoder_ForgetBindings(enc, nullptr, nullptr, surf);
   // On a lost device no further sequence number can be counted on to complete, so waiting for one
   // would keep the surface for good.
   if (dev->deviceLost || VKRCommandEncoder_IsSeqComplete(enc, surf->lastUse, false)) {
      VKRSurface_Destroy(dev, surf);
      return;
   }
   VKRCommandBuffer *buf = VKRCommandEncoder_FindCommandBufferForSeq(enc, surf->lastUse);
   DynBuf_SafeAppend(&buf->destroySurfaces, &surf, sizeof surf, __FILE__, __LINE__);
   enc->pendingDestroyBytes += surf->allocSize;
   // The limit bounds how much memory may sit in the queue. A setting of 64 allows 67108864 bytes
   // before the encoder is made to finish, 0 finishes after any queued surface with memory, and a
   // negative value means no limit.
   int32_t limitMB = qelGlobals.config.qel_vk_gpuSurfaceMemOvercommitMB;
   if (limitMB >= 0 && enc->pendingDestroyBytes > (uint64_t)limitMB << 20) {
      VKRCommandEncoder_Finish(enc, 0);
   }
}

// A buffer may be mapped in place only if its memory is host visible (bit 0x2) and its last
// recorded use is complete. Otherwise the CPU would change bytes that a pending copy or draw still
// has to read, and the staged path is used instead.
bool
VKRSurface_CanMapDirect(VKRCommandEncoder *enc, VKRSurface *surf)
{
   return qelGlobals.config.qel_vk_enableDirectBufferMapping &&
          (surf->memFlags & 0x2) != 0 &&
          VKRCommandEncoder_IsSeqComplete(enc, surf->lastUse, true);
}

// Records the barrier that takes the surface to a new use. The target points at the surface's own
// usage and writeCount, so the transition works on the tracked state. Exactly one of image and
// buffer is given: staging textures and buffers have no image. Any open render pass ends here.
void
VKRSurface_SetUsage(VKRCommandEncoder *enc, VKRSurface *surf, uint32_t usage)
{
   VKRCommandBuffer *buf = VKRSurfaceUse(enc, surf);
   VKRUsageTarget target = {};
   target.image = surf->image;
   target.buffer = surf->image == VK_NULL_HANDLE ? surf->buffer : VK_NULL_HANDLE;
   target.aspectMask = VKRFormat_AspectMask(surf->vkFormat, 0);
   target.usage = &surf->usage;
   target.writeCount = &surf->writeCount;
   VKRUsage_Transition(buf->cmdBuffer, &target, usage);
}

namespace {

/* An upload leaves a surface in the use it had, so a bound view needs no new barrier. */
void
VKRSurfaceRestoreUsage(VKRCommandEncoder *enc, VKRSurface *surf, uint32_t usage)
{
   // A surface that had no use before has nothing to go back to and stays ready as a copy
   // destination.
   if (usage != VKR_USAGE_NONE) {
      VKRSurface_SetUsage(enc, surf, usage);
   }
}

} // namespace

/*
 * Staged transfers between a mapping's staging allocation and its surface.
 * Uploads flush the staging memory first; readbacks leave the host barrier,
 * the wait and the invalidation to the caller, which reads the bytes.
 * Depth and stencil travel as separate planes; the region helper splits them.
 */
void
VKRCommandEncoder_UploadImage(VKRCommandEncoder *enc, const VKRStageAlloc *staging,
                              VKRSurface *surf, uint32_t mip, uint32_t layer, const SVGA3dBox *box)
{
   // The flush comes before the copy is recorded, so the CPU's bytes are available by the time the
   // command buffer is submitted.
   VKRSurfaceFlushStage(enc->dev, staging, false);
   // Must be saved before the transition below, which overwrites the tracked use.
   uint32_t before = surf->usage;
   VKRSurface_SetUsage(enc, surf, VKR_USAGE_COPY_DST);
   VKRCommandBuffer *buf = VKRSurfaceUse(enc, surf);
   VkImageAspectFlags aspect = VKRFormat_AspectMask(surf->vkFormat, 0);
   VKRUtil_CopyBufferToImage(buf->cmdBuffer, staging->buffer, staging->offset, 0, 0, surf->image,
                             surf->vkFormat, aspect, mip, layer, box->x, box->y, box->z, box->w,
                             box->h, box->d);
   VKRSurfaceRestoreUsage(enc, surf, before);
}

void
VKRCommandEncoder_UploadBuffer(VKRCommandEncoder *enc, const VKRStageAlloc *staging,
                               VKRSurface *surf, uint32_t dstOffset, uint32_t size)
{
   VKRSurfaceFlushStage(enc->dev, staging, false);
   uint32_t before = surf->usage;
   VKRSurface_SetUsage(enc, surf, VKR_USAGE_COPY_DST);
   VKRCommandBuffer *buf = VKRSurfaceUse(enc, surf);
   VKRUtil_CopyBuffer(buf->cmdBuffer, staging->buffer, staging->offset, surf->buffer, dstOffset,
                      size);
   VKRSurfaceRestoreUsage(enc, surf, before);
}

void
VKRCommandEncoder_ReadbackImage(VKRCommandEncoder *enc, const VKRStageAlloc *staging,
                                VKRSurface *surf, uint32_t mip, uint32_t layer,
                                const SVGA3dBox *box)
{
   // Unlike the uploads, a readback leaves the surface as a copy source; the next use has to
   // transition it again.
   VKRSurface_SetUsage(enc, surf, VKR_USAGE_COPY_SRC);
   VKRCommandBuffer *buf = VKRSurfaceUse(enc, surf);
   VkImageAspectFlags aspect = VKRFormat_AspectMask(surf->vkFormat, 0);
   VKRUtil_CopyImageToBuffer(buf->cmdBuffer, surf->vkFormat, aspect, surf->image, mip, layer,
                             box->x, box->y, box->z, box->w, box->h, box->d, staging->buffer,
                             staging->offset, 0, 0);
}

void
VKRCommandEncoder_ReadbackBuffer(VKRCommandEncoder *enc, const VKRStageAlloc *staging,
                                 VKRSurface *surf, uint32_t srcOffset, uint32_t size)
{
   VKRSurface_SetUsage(enc, surf, VKR_USAGE_COPY_SRC);
   VKRCommandBuffer *buf = VKRSurfaceUse(enc, surf);
   VKRUtil_CopyBuffer(buf->cmdBuffer, surf->buffer, srcOffset, staging->buffer, staging->offset,
                      size);
}

// Gives the CPU a pointer to a box of the surface by one of three routes: the permanent mapping of
// a staging texture, a direct mapping of an idle buffer, or a staging copy that is read back and
// converted as needed. The box and pitches actually mapped are returned in mapped and may differ
// from the request. Call VKRSurface_Unmap even after a null result, as a failed direct mapping
// still leaves a record to free.
void *
VKRSurface_MapBox(VKRDevice *dev, VKRSurface *surf, const RenderOpsImageId *image,
                  const SVGA3dBox *boxIn, uint32_t flags, RenderOpsMappedImage *mapped)
{
   VKRCommandEncoder *enc = dev->encoder;
   // Filled in before the first return, so that Unmap finds a rendererData of zero and does
   // nothing when the request is turned down.
   mapped->image = *image;
   mapped->box = *boxIn;
   mapped->flags = flags;
   mapped->rendererData = 0;
   memset(&mapped->info, 0, sizeof mapped->info);
   if (surf == nullptr) {
      return nullptr;
   }
   bool isBuffer = (surf->flags & VKR_SURF_BUFFER) != 0;
   uint32_t mip = image->mip;
   uint32_t layer = image->face;
   if (!isBuffer && (mip >= surf->numMipLevels || layer >= surf->arraySize)) {
      return nullptr;
   }
   uint32_t mipW = isBuffer ? surf->size[0] : VKRSurfaceMipExtent(surf->size[0], mip);
   uint32_t mipH = isBuffer ? 1 : VKRSurfaceMipExtent(surf->size[1], mip);
   uint32_t mipD = isBuffer ? 1 : VKRSurfaceMipExtent(surf->size[2], mip);
   SVGA3dBox box = *boxIn;
   // Starting points outside the level are rejected first, because the subtractions that follow
   // would wrap around below zero.
   if (box.x >= mipW || box.w == 0 || box.h == 0 || box.d == 0 ||
       (!isBuffer && (box.y >= mipH || box.z >= mipD))) {
      return nullptr;
   }
   // Compares with the room left instead of adding x and w, which could overflow: at width 10, x =
   // 8 and w = 0xFFFFFFFF give w = 2. VKRSurface_MapSubresource relies on this to ask for
   // everything.
   box.w = box.w < mipW - box.x ? box.w : mipW - box.x;
   if (!isBuffer) {
      box.h = box.h < mipH - box.y ? box.h : mipH - box.y;
      box.d = box.d < mipD - box.z ? box.d : mipD - box.z;
   } else {
      box.y = box.z = 0;
      box.h = box.d = 1;
   }
   mapped->box = box;

   if (surf->flags & VKR_SURF_STAGING) {
      // No copy is involved, so the CPU must wait until earlier GPU work on this memory is done.
      // RENDEROPS_MAP_FENCE_WAIT skips the wait here.
      if ((flags & RENDEROPS_MAP_FENCE_WAIT) == 0) {
         VKRCommandEncoder_WaitForUse(enc, surf->lastUse,
                                      (flags & RENDEROPS_MAP_WRITE) ? kWaitWrite : kWaitRead);
      }
      uint64_t offset = VKRSurface_StagingLayout(surf, &box, layer, mip, &mapped->info);
      // The pitches remain those of the whole level, since the pointer goes straight into the
      // texture; only the size is reduced to the box. The rendererData stays zero, so unmapping
      // has nothing to do.
      mapped->info.size = { box.w, box.h, box.d };
      mapped->info.data = surf->pMappedMemory != nullptr ? surf->pMappedMemory + offset : nullptr;
      return mapped->info.data;
   }

   VKRMapping *m = static_cast<VKRMapping *>(QELMemMgr_Calloc(VKR_MEM_BUFFERS, 1, sizeof *m));
   mapped->rendererData = (uint64_t)(uintptr_t)m;
   const SVGA3dSurfaceDesc *cdesc = &g_SVGA3dSurfaceDescs[surf->copyFormat];
   const SVGA3dSurfaceDesc *gdesc = &g_SVGA3dSurfaceDescs[surf->format];
   /* Whole blocks of the copy format, then within the mip level. */
   uint32_t bw = cdesc->blockWidth, bh = cdesc->blockHeight;
   // Copies work on whole blocks, so the box grows outward to block edges but not past the level.
   // With 4 x 4 blocks, x = 5 and w = 6 become 4 to 12; in a level 10 wide that leaves w = 6.
   // Callers must therefore fill mapped->box, not the box they asked for.
   uint32_t x0 = box.x / bw * bw, y0 = box.y / bh * bh;
   uint32_t ex = (box.x + box.w + bw - 1) / bw * bw, ey = (box.y + box.h + bh - 1) / bh * bh;
   box.x = x0;
   box.y = y0;
   box.w = ex - x0 < mipW - x0 ? ex - x0 : mipW - x0;
   box.h = ey - y0 < mipH - y0 ? ey - y0 : mipH - y0;
   mapped->box = box;
   m->width = box.w;
   m->height = box.h;
   m->depth = box.d;
   SVGA3dSize extent = { box.w, box.h, box.d };
   // Two layouts are computed for the same box: the guest's, which the caller sees, and the copy
   // format's, which is what lies in the staging memory.
   m->guestPitch = SVGA3dSurface_CalcPitch(gdesc, &extent);
   uint32_t guestSlice = SVGA3dSurface_CalcSlicePitch(gdesc, &extent, m->guestPitch);
   m->guestSize = guestSlice * box.d;
   m->copyPitch = SVGA3dSurface_CalcPitch(cdesc, &extent);
   m->copySlice = SVGA3dSurface_CalcSlicePitch(cdesc, &extent, m->copyPitch);
   uint64_t stagingSize = (uint64_t)m->copySlice * box.d;
   // A 16 x 16 box has 1024 bytes of depth words, so its stencil starts at 1024 and the staging
   // size grows by 256 to 1280.
   if (VKRSurfaceHasStencilPlane(surf->copyFormat)) {
      m->stencilOffset = box.w * box.h * 4;
      stagingSize += (uint64_t)box.w * box.h;
   } else if (VKRSurfaceIsD32S8(surf->copyFormat)) {
      m->stencilOffset = box.w * box.h * 4;
   }
   if (VKRFormat_PlaneCount(surf->vkFormat) > 1) {
      stagingSize += 16;
   }
   if (stagingSize > 0xFFFFFFFFu) {
      QELMemMgr_Free(VKR_MEM_BUFFERS, m);
      mapped->rendererData = 0;
      return nullptr;
   }
   m->stagingSize = (uint32_t)stagingSize;
   mapped->info = VKRSurfaceImageOf(surf->format, box.w, box.h, box.d, m->guestPitch, guestSlice,
                                    nullptr);

   if (isBuffer && VKRSurface_CanMapDirect(enc, surf)) {
      void *data = nullptr;
      VkDeviceSize mapOffset, mapSize;
      // The mapping starts at an atom boundary at or before the box, so the pointer is moved
      // forward by the difference below: for x = 100 and an atom of 64 it advances by 36.
      VKRSurfaceDirectRange(dev, surf, box.x, box.w, &mapOffset, &mapSize);
      VkResult r = VK.MapMemory(dev->device, surf->memory, mapOffset, mapSize, 0x0, &data);
      if (r != VK_SUCCESS) {
         Log_Warning("Vulkan Renderer: VK.MapMemory(dev->device, surf->memory, box->x, box->w, "
                     "0x0, (void **) &mapping->sysMemImage.data) call failed, result = %s\n",
                     VKR_ResultName(r));
         data = nullptr;
      } else if ((flags & RENDEROPS_MAP_READ) && (surf->memFlags & 0x4) == 0) {
         VkMappedMemoryRange range = { VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE, nullptr,
                                       surf->memory, mapOffset, mapSize };
         VK.InvalidateMappedMemoryRanges(dev->device, 1, &range);
      }
      // Set even when mapping failed, so that Unmap takes the direct branch and does not release a
      // staging allocation that was never made.
      m->direct = 1;
      if (data != nullptr) {
         data = static_cast<uint8_t *>(data) + (box.x - mapOffset);
      }
      mapped->info.data = data;
      return data;
   }

   // Vulkan wants the buffer offset of an image copy to be a multiple of the texel block size. A
   // 12-byte texel does not divide 16, so it needs an alignment of its own.
   VKRCommandEncoder_AllocStaging(enc, m->stagingSize, surf->bytesPerBlock == 12 ? 12 : 16,
                                  &m->stage);
   m->stageData = m->stage.ptr;
   // A mapping that only writes is read back as well unless the caller discards the contents,
   // because Unmap uploads the entire box and untouched texels must keep their values.
   if ((flags & RENDEROPS_MAP_DISCARD) == 0) {
      if (isBuffer) {
         VKRCommandEncoder_ReadbackBuffer(enc, &m->stage, surf, box.x, box.w);
      } else {
         VKRCommandEncoder_ReadbackImage(enc, &m->stage, surf, mip, layer, &box);
      }
      /* The readback must be visible to the host before the CPU reads it. */
      VKRCommandBuffer *buf = VKRCommandEncoder_GetCommandBuffer(enc);
      VkMemoryBarrier hostBarrier = { VK_STRUCTURE_TYPE_MEMORY_BARRIER, nullptr,
                                      VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_HOST_READ_BIT };
      VK.CmdPipelineBarrier(buf->cmdBuffer, VK_PIPELINE_STAGE_TRANSFER_BIT,
                            VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &hostBarrier, 0, nullptr, 0,
                            nullptr);
      // The order matters: the recorded copy has to be submitted and completed before the
      // invalidation, or the CPU could load its caches with the old contents.
      VKRCommandEncoder_Finish(enc, (flags & RENDEROPS_MAP_WRITE) ? kWaitWrite : kWaitRead);
      VKRSurfaceFlushStage(dev, &m->stage, true);
   }
   bool convert = VKRSurfaceNeedsConversion(surf);
   void *data = m->stageData;
   // The caller gets this zeroed guest-format buffer in place of the staging memory, and Unmap
   // converts it back. At least one byte is asked for, so the size is never zero.
   if (convert) {
      m->convBuf = static_cast<uint8_t *>(QELMemMgr_Calloc(VKR_MEM_BUFFERS, 1,
                                                           m->guestSize > 0 ? m->guestSize : 1));
      data = m->convBuf;
   }
   mapped->info.data = data;
   // With discarded contents nothing was read back, so there are no planes to join and no texels
   // to convert.
   if (flags & RENDEROPS_MAP_DISCARD) {
      return data;
   }
   uint32_t texels = box.w * box.h * box.d;
   // Joining comes first, directly in the staging memory; the formats that need it are excluded
   // from the conversion below, apart from those the caller sees unchanged.
   VKRSurfaceJoinPlanes(surf->copyFormat, m->stageData, texels, m->stencilOffset);
   if (convert) {
      SVGA3dSurfaceImage src = VKRSurfaceImageOf(surf->copyFormat, box.w, box.h, box.d,
                                                 m->copyPitch, m->copySlice, m->stageData);
      SVGA3dCopyBox cb = { 0, 0, 0, box.w, box.h, box.d, 0, 0, 0 };
      if (VKRSurfaceIsPacked422(surf->format)) {
         VKRSurfaceConvertPacked422(surf->format, &mapped->info, &src, true);
      } else {
         SVGA3dSurface_CopyBox(&src, &mapped->info, &cb);
      }
   }
   return data;
}

// Maps a whole level of one layer by asking for the largest possible box and letting
// VKRSurface_MapBox clip it to the level.
void *
VKRSurface_MapSubresource(VKRDevice *dev, VKRSurface *surf, const RenderOpsImageId *image,
                          uint32_t flags, RenderOpsMappedImage *mapped)
{
   SVGA3dBox box = { 0, 0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu };
   return VKRSurface_MapBox(dev, surf, image, &box, flags, mapped);
}

// Ends a mapping by undoing its steps in reverse: convert back, split the planes, upload. It frees
// the mapping record in all cases, and a mapping without one, such as that of a staging texture,
// is left alone.
void
VKRSurface_Unmap(VKRDevice *dev, VKRSurface *surf, RenderOpsMappedImage *mapped)
{
   VKRMapping *m = reinterpret_cast<VKRMapping *>((uintptr_t)mapped->rendererData);
   if (surf == nullptr || m == nullptr) {
      return;
   }
   VKRCommandEncoder *enc = dev->encoder;
   const SVGA3dBox &box = mapped->box;
   bool write = (mapped->flags & RENDEROPS_MAP_WRITE) != 0;
   if (m->direct) {
      if (mapped->info.data != nullptr) {
         if (write && (surf->memFlags & 0x4) == 0) {
            VkMappedMemoryRange range = { VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE, nullptr,
                                          surf->memory, 0, 0 };
            // Computed from the same clipped box as the mapping, which yields the same
            // atom-aligned range and so keeps the flush inside the mapped memory. It must precede
            // the unmapping.
            VKRSurfaceDirectRange(dev, surf, box.x, box.w, &range.offset, &range.size);
            VkResult r = VK.FlushMappedMemoryRanges(dev->device, 1, &range);
            if (r != VK_SUCCESS) {
               Log_Warning("Vulkan Renderer: VK.FlushMappedMemoryRanges(dev->device, 1, &range) "
                           "call failed, result = %s\n", VKR_ResultName(r));
            }
         }
         VK.UnmapMemory(dev->device, surf->memory);
      }
   } else if (write) {
      if (m->convBuf != nullptr) {
         SVGA3dSurfaceImage dst = VKRSurfaceImageOf(surf->copyFormat, m->width, m->height,
                                                    m->depth, m->copyPitch, m->copySlice,
                                                    m->stageData);
         SVGA3dCopyBox cb = { 0, 0, 0, m->width, m->height, m->depth, 0, 0, 0 };
         if (VKRSurfaceIsPacked422(surf->format)) {
            VKRSurfaceConvertPacked422(surf->format, &mapped->info, &dst, false);
         } else {
            SVGA3dSurface_CopyBox(&mapped->info, &dst, &cb);
         }
      }
      VKRSurfaceSplitPlanes(surf->copyFormat, m->stageData, m->width * m->height * m->depth,
                            m->stencilOffset);
      if (surf->flags & VKR_SURF_BUFFER) {
         VKRCommandEncoder_UploadBuffer(enc, &m->stage, surf, box.x, box.w);
      } else {
         VKRCommandEncoder_UploadImage(enc, &m->stage, surf, mapped->image.mip,
                                       mapped->image.face, &box);
      }
      // Comes after the upload is recorded, because the copy command reads this allocation when
      // the GPU executes it.
      VKRCommandEncoder_ReleaseStaging(enc, &m->stage);
      /* Uploads without draws between them must not hold the ring for good. */
      if (enc->staging.consumed >= VKR_UPLOAD_SUBMIT_BYTES) {
         VKRCommandEncoder_Flush(enc);
      }
   } else {
      // A read-only mapping changed nothing worth keeping, so its staging memory goes back without
      // an upload.
      VKRCommandEncoder_ReleaseStaging(enc, &m->stage);
   }
   if (m->convBuf != nullptr) {
      QELMemMgr_Free(VKR_MEM_BUFFERS, m->convBuf);
   }
   QELMemMgr_Free(VKR_MEM_BUFFERS, m);
   // Clearing the value turns a second Unmap of the same mapping into a no-op instead of a double
   // free.
   mapped->rendererData = 0;
}

// The parameter is unsigned, so an id of -1 falls out of range and gives null like an empty slot
// does. Callers have to handle null.
VKRSurface *
VKR_GetSurface(uint32_t sid)
{
   return sid < RENDEROPS_MAX_SURFACES ? vkrGlobals.surfaces[sid] : nullptr;
}

// Clears all levels and layers by the cheapest way the surface allows: writing mapped memory for
// idle visible buffers and staging textures, a fill for other buffers, the generic path for block
// formats, and a clear command for the rest.
void
VKRSurface_Zero(VKRSurface *surf)
{
   VKRDevice *dev = vkrGlobals.device;
   VKRCommandEncoder *enc = dev->encoder;
   const SVGA3dSurfaceDesc *desc = &g_SVGA3dSurfaceDescs[surf->format];
   if (surf->flags & VKR_SURF_BUFFER) {
      if (VKRSurface_CanMapDirect(enc, surf)) {
         void *data = nullptr;
         if (VK.MapMemory(dev->device, surf->memory, 0, surf->size[0], 0, &data) == VK_SUCCESS) {
            memset(data, 0, surf->size[0]);
            if ((surf->memFlags & 0x4) == 0) {
               VkMappedMemoryRange range = { VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE, nullptr,
                                             surf->memory, 0, VK_WHOLE_SIZE };
               VK.FlushMappedMemoryRanges(dev->device, 1, &range);
            }
            VK.UnmapMemory(dev->device, surf->memory);
         }
         return;
      }
      VKRSurface_SetUsage(enc, surf, VKR_USAGE_COPY_DST);
      VKRCommandBuffer *buf = VKRSurfaceUse(enc, surf);
      VK.CmdFillBuffer(buf->cmdBuffer, surf->buffer, 0, VK_WHOLE_SIZE, 0);
      return;
   }
   if ((surf->flags & VKR_SURF_STAGING) || desc->blockWidth > 1 || desc->blockHeight > 1) {
      if (surf->flags & VKR_SURF_STAGING) {
         /* The whole mapping at once: every level and layer of it. */
         VKRCommandEncoder_WaitForUse(enc, surf->lastUse, kWaitWrite);
         if (surf->pMappedMemory != nullptr) {
            memset(surf->pMappedMemory, 0,
                   VKRSurface_StagingLayout(surf, nullptr, 0, surf->numMipLevels, nullptr));
         }
         return;
      }
      // Vulkan's color clear does not accept compressed formats, so these take the generic path.
      // It works through the surface id, so the surface must be registered under it.
      QELRenderOps_GenericZeroSurface(&vkrRenderOps, (uint32_t)surf->sid);
      return;
   }
   VKRSurface_SetUsage(enc, surf, VKR_USAGE_COPY_DST);
   VKRCommandBuffer *buf = VKRSurfaceUse(enc, surf);
   VkImageAspectFlags aspect = VKRFormat_AspectMask(surf->vkFormat, 0);
   VkImageSubresourceRange range = { aspect, 0, VK_REMAINING_MIP_LEVELS, 0,
                                     VK_REMAINING_ARRAY_LAYERS };
   // The clear must name the layout the image is in at that moment, which is the one the
   // transition just above gave it, or the general layout if the configuration forces that one
   // everywhere.
   VkImageLayout layout = qelGlobals.config.qel_vk_forceGeneralLayout
                             ? VK_IMAGE_LAYOUT_GENERAL
                             : VKRUsage_ImageLayout(surf->usage);
   // Vulkan has separate clear commands for color and for depth-stencil images, and neither
   // accepts the other kind.
   if (aspect & (VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT)) {
      VkClearDepthStencilValue v = { 0.0f, 0 };
      VK.CmdClearDepthStencilImage(buf->cmdBuffer, surf->image, layout, &v, 1, &range);
      if (dev->flushAfterDepthStencilClear) {
         VKRCommandEncoder_Flush(enc);
      }
   } else {
      VkClearColorValue v = {};
      VK.CmdClearColorImage(buf->cmdBuffer, surf->image, layout, &v, 1, &range);
   }
}

void
VKR_ZeroSurface(uint32_t sid)
{
   VKRSurface *surf = VKR_GetSurface(sid);
   if (surf != nullptr) {
      VKRSurface_Zero(surf);
   }
}

// Copies guest memory into a surface through a mapping. If each mapped texel will be replaced, the
// old contents are discarded; otherwise the level is read back, changed and uploaded again.
void
VKR_WriteImage(const SVGA3dSurfaceImage *host, const RenderOpsImageId *image, uint32_t flags,
               const SVGA3dCopyBox *box)
{
   VKRSurface *surf = VKR_GetSurface(image->sid);
   if (surf == nullptr) {
      return;
   }
   const SVGA3dSurfaceDesc *desc = &g_SVGA3dSurfaceDescs[surf->format];
   bool isBuffer = (surf->flags & VKR_SURF_BUFFER) != 0;
   uint32_t mipW = isBuffer ? surf->size[0] : VKRSurfaceMipExtent(surf->size[0], image->mip);
   uint32_t mipH = isBuffer ? 1 : VKRSurfaceMipExtent(surf->size[1], image->mip);
   uint32_t mipD = isBuffer ? 1 : VKRSurfaceMipExtent(surf->size[2], image->mip);
   bool whole = box->x == 0 && box->y == 0 && box->z == 0 && box->w >= mipW && box->h >= mipH &&
                box->d >= mipD;
   // A format with larger blocks that is not compressed counts as not simple: a partial box there
   // may cover only part of a block, so the neighbouring texels have to be kept.
   bool simple = (desc->blockWidth == 1 && desc->blockHeight == 1) ||
                 (desc->blockDesc & SVGA3DBLOCKDESC_COMPRESSED) != 0;
   RenderOpsMappedImage m = {};
   m.shadowIndex = -1;
   if (simple || whole) {
      SVGA3dBox b = { box->x, box->y, box->z, box->w, box->h, box->d };
      void *data = VKRSurface_MapBox(vkrGlobals.device, surf, image, &b,
                                     flags | RENDEROPS_MAP_WRITE | RENDEROPS_MAP_DISCARD, &m);
      if (data != nullptr) {
         /* The mapping may have been clipped: copy only what it holds. */
         SVGA3dCopyBox cb = *box;
         // The source corner follows the mapped corner, while the destination starts at zero
         // because the mapped pointer already refers to the corner of the mapped box.
         cb.srcx += m.box.x - box->x;
         cb.srcy += m.box.y - box->y;
         cb.srcz += m.box.z - box->z;
         cb.x = cb.y = cb.z = 0;
         cb.w = m.box.w;
         cb.h = m.box.h;
         cb.d = m.box.d;
         SVGA3dSurface_CopyBox(host, &m.info, &cb);
      }
   } else {
      // Discarding and skipping the wait are both removed from the caller's flags, since this
      // route depends on the current contents of the level being read back first.
      void *data = VKRSurface_MapSubresource(
         vkrGlobals.device, surf, image,
         (flags | RENDEROPS_MAP_WRITE | RENDEROPS_MAP_READ) &
            ~(uint32_t)(RENDEROPS_MAP_DISCARD | RENDEROPS_MAP_FENCE_WAIT), &m);
      if (data != nullptr) {
         SVGA3dCopyBox cb = *box;
         SVGA3dBox clip;
         SVGA3dBox want = { box->x, box->y, box->z, box->w, box->h, box->d };
         // The whole level is mapped, so the destination stays in level coordinates and has to be
         // clipped here. If nothing of the box lies inside, the level goes back as it was read.
         if (SVGA3dSurface_ClipBox(&m.info.size, &want, &clip)) {
            cb.srcx += clip.x - box->x;
            cb.srcy += clip.y - box->y;
            cb.srcz += clip.z - box->z;
            cb.x = clip.x;
            cb.y = clip.y;
            cb.z = clip.z;
            cb.w = clip.w;
            cb.h = clip.h;
            cb.d = clip.d;
            SVGA3dSurface_CopyBox(host, &m.info, &cb);
         }
      }
   }
   // Runs also when no pointer was returned: it frees a record left by a failed mapping, and the
   // zeroed structure makes it harmless if there is none.
   VKRSurface_Unmap(vkrGlobals.device, surf, &m);
}

// The id is checked before the generic reader takes over, so a read from an undefined surface
// leaves the host memory untouched.
void
VKR_ReadImage(const RenderOpsImageId *image, const SVGA3dSurfaceImage *host,
              const SVGA3dCopyBox *box)
{
   if (VKR_GetSurface(image->sid) == nullptr) {
      return;
   }
   QELRenderOps_GenericReadImage(&vkrRenderOps, image, host, box);
}

/* Empty uniform slots read zeros from it where the device has no null descriptors. */
VKRSurface *
VKRDevice_GetDummyConstantBuffer(VKRDevice *dev)
{
   // Created on first use and kept on the device until VKRDevice_DestroyDummyConstantBuffer. After
   // zeroing, it is moved to the constant-buffer use it is bound in.
   if (dev->dummyConstantBuffer == nullptr) {
      VKRSurface *surf = VKRSurface_Create(dev, -1, 37, 0, VKR_HINT_STATIC, VKR_BIND_CB, 0, 1, 1,
                                           0, 65536, 1, 1, 1, 0, -1);
      VERIFY(surf != nullptr);
      VKRSurface_Zero(surf);
      VKRSurface_SetUsage(dev->encoder, surf, VKR_USAGE_CONSTBUF);
      dev->dummyConstantBuffer = surf;
   }
   return dev->dummyConstantBuffer;
}

// Destroys at once, without the deferred queue, so the GPU must no longer use the buffer. The
// cleared pointer lets a later request create a new one.
void
VKRDevice_DestroyDummyConstantBuffer(VKRDevice *dev)
{
   if (dev->dummyConstantBuffer != nullptr) {
      VKRSurface_Destroy(dev, dev->dummyConstantBuffer);
      dev->dummyConstantBuffer = nullptr;
   }
}

VKRView *
VKRDevice_GetDummyView(VKRDevice *dev, uint32_t resourceDimension)
{
   /* A dimension from guest input outside the table has no view. */
   if (resourceDimension < 1 || resourceDimension > VKR_DUMMY_VIEW_COUNT) {
      return nullptr;
   }
   if (dev->dummyViews[resourceDimension] == nullptr) {
      /* By resource dimension 1-12: the surface dimension, 0 for a buffer, and the layers. */
      static const struct {
         uint8_t surfaceDimension;
         uint8_t layers;
      } kRows[VKR_DUMMY_VIEW_COUNT] = {
         {2, 1}, {2, 1}, {3, 1}, {4, 6}, {2, 1}, {2, 1},
         {0, 1}, {2, 1}, {2, 1}, {4, 6}, {0, 1}, {0, 1},
      };
      // Dimensions count from 1 and the table from 0, so dimension 4 reads row 3, a cube with the
      // six layers that the surface check demands. The cached arrays are indexed by the dimension
      // itself.
      const auto &row = kRows[resourceDimension - 1];
      bool buffer = row.surfaceDimension == SHIM3D_DIM_BUFFER;
      VKRSurface *surf = buffer ? VKRSurface_Create(dev, -1, SVGA3D_BUFFER, 0, VKR_HINT_STATIC,
                                                    VKR_BIND_SR, 0, 1, 1, 0, 4096, 1, 1, 1, 0, -1)
                                : VKRSurface_Create(dev, -1, SVGA3D_D32_FLOAT, row.surfaceDimension,
                                                    VKR_HINT_STATIC, VKR_BIND_SR, 0, 1, 1, 0, 1, 1,
                                                    1, row.layers, 0, -1);
      VERIFY(surf != nullptr);
      surf->flags |= VKR_SURF_NULL_RESOURCE;
      if (buffer) {
         /* The zero swizzle reaches image views only: a texel buffer reads its memory. */
         VKRSurface_Zero(surf);
      }
      Shim3DViewDesc d = {};
      d.kind = SHIM3D_VIEW_SR;
      d.sid = UINT32_MAX;
      d.dimension = row.surfaceDimension;
      d.words[1] = 1;
      d.words[3] = row.layers;
      if (buffer) {
         d.format =
            resourceDimension == URGO_DIM_BUFFER ? SVGA3D_R32G32B32A32_FLOAT : SVGA3D_R32_UINT;
         // The element count follows from the 4096-byte buffer: 256 elements of 16 bytes for the
         // four-component format, 1024 of 4 bytes for the single one.
         d.words[5] = resourceDimension == URGO_DIM_BUFFER ? 256 : 1024;
      } else {
         d.format = SVGA3D_R32_FLOAT;
      }
      d.last = UINT32_MAX;
      // The surface is remembered next to its view, as VKRDevice_DestroyDummyViews has to destroy
      // both.
      dev->dummyViewSurfaces[resourceDimension] = surf;
      dev->dummyViews[resourceDimension] = VKR_DefineViewRecord(dev, surf, &d);
      VERIFY(dev->dummyViews[resourceDimension] != nullptr);
   }
   return dev->dummyViews[resourceDimension];
}

void
VKRDevice_DestroyDummyViews(VKRDevice *dev)
{
   for (uint32_t i = 1; i <= VKR_DUMMY_VIEW_COUNT; i++) {
      // The view goes before its surface, because Vulkan requires a view to be destroyed before
      // the image or buffer it was made from.
      VKRView_Destroy(dev, dev->dummyViews[i]);
      dev->dummyViews[i] = nullptr;
      if (dev->dummyViewSurfaces[i] != nullptr) {
         VKRSurface_Destroy(dev, dev->dummyViewSurfaces[i]);
         dev->dummyViewSurfaces[i] = nullptr;
      }
   }
}
