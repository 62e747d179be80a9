/*
 * vkrClearUAV.cpp --
 *
 *    UA view clears: the guest's integer or float value turned into the
 *    raw bits of the view's format, then written by whichever Vulkan
 *    operation reproduces those bits in the surface.
 */
#include "vkrClearUAV.h"

#include <math.h>
#include <string.h>

#include "log.h"
#include "qelMemMgr.h"
#include "sDraw.h"
#include "vkrCommandEncoder.h"
#include "vkrDraw.h"
#include "vkrMetaFill.h"
#include "vkrQuery.h"
#include "vkrRenderOps.h"
#include "vkrSurface.h"
#include "vkrView.h"
#include "vm_assert.h"

namespace {

// Turns a guest clear of an unordered-access view, given as four integers or four floats, into one
// recorded Vulkan operation. The entry points drop out on a null argument or a failed predicate,
// and the two whole-view ones divert YUY2 and NV12 surfaces to the planar path. Most other values
// are packed into 16 raw bytes in the view's format, which ClearRaw then decodes in the image's
// own format or writes to buffer memory. A range is read for buffer views alone and must not be
// null there. Clears through a render-target view replace the targets bound in the encoder.
const SVGA3dSurfaceDesc *
VKRClearUAVDesc(uint32_t format)
{
   return &g_SVGA3dSurfaceDescs[format < SVGA3D_FORMAT_MAX ? format : 0];
}

// Depth, stencil and normalised formats are ruled out even when they also carry the signed flag:
// all four flags are masked and SINT has to be the one left. A format with both SINT and NORM
// therefore counts as not integer, and its clear value takes the float route.
bool
VKRClearUAVIsSint(uint32_t format)
{
   uint32_t flags = VKRClearUAVDesc(format)->blockDesc;
   return (flags & (SVGA3DBLOCKDESC_DEPTH | SVGA3DBLOCKDESC_NORM | SVGA3DBLOCKDESC_SINT |
                    SVGA3DBLOCKDESC_STENCIL)) == SVGA3DBLOCKDESC_SINT;
}

bool
VKRClearUAVIsUint(uint32_t format)
{
   uint32_t flags = VKRClearUAVDesc(format)->blockDesc;
   return (flags & (SVGA3DBLOCKDESC_DEPTH | SVGA3DBLOCKDESC_NORM | SVGA3DBLOCKDESC_UINT |
                    SVGA3DBLOCKDESC_STENCIL)) == SVGA3DBLOCKDESC_UINT;
}

// Just the red channel is looked at, so a format with uneven channels, such as R10G10B10A2, has to
// be handled by name before a caller switches on this width.
uint32_t
VKRClearUAVRedWidth(uint32_t format)
{
   return VKRClearUAVDesc(format)->bitDepth.red;
}

bool
VKRClearUAVIsBufferView(const VKRView *view)
{
   return view->dimension == SHIM3D_DIM_BUFFER;
}

bool
VKRClearUAVIsVideo(const VKRView *view)
{
   return view->surface->format == SVGA3D_YUY2 || view->surface->format == SVGA3D_NV12;
}

VKRCommandEncoder *
VKRClearUAVEncoder()
{
   return vkrGlobals.device->encoder;
}

uint32_t
VKRClearUAVWord(const uint8_t *raw, uint32_t index)
{
   uint32_t w;
   memcpy(&w, raw + 4 * index, 4);
   return w;
}

/*
 * The view as a render target, made once: UA views carry storage usage
 * only, so clears of attachments go through a render-target view of the
 * same texels. A 3D view becomes an array of its w-slices.
 */
VKRView *
VKRClearUAVTargetView(VKRView *view)
{
   // The target view is cached on the UA view and goes away with it in
   // VKRCommandEncoder_DeferViewDestroy. When creation yields null nothing is cached, so the next
   // clear tries again.
   if (view->clearTarget == nullptr) {
      VKRSurface *surf = view->surface;
      bool volume = surf->dimension == SHIM3D_DIM_TEXTURE3D;
      Shim3DViewDesc desc = {};
      desc.kind = SHIM3D_VIEW_RT;
      desc.sid = (uint32_t)surf->sid;
      desc.format = view->format;
      desc.dimension = volume ? (uint32_t)SHIM3D_DIM_TEXTURE3D : view->dimension;
      desc.words[0] = view->firstMip;
      // One mip level, because a framebuffer attachment may not span several.
      desc.words[1] = 1;
      // For a volume the base and count are w-slices, so a partial view stays partial: base 4 and
      // count 3 clear slices 4, 5 and 6 and leave the rest alone.
      desc.words[2] = volume ? view->wSliceBase : view->firstLayer;
      desc.words[3] = volume ? view->wSliceCount : view->layerCount;
      view->clearTarget = VKR_DefineViewRecord(vkrGlobals.device, surf, &desc);
   }
   return view->clearTarget;
}

void
VKRClearUAVClearTarget(VKRView *target, uint32_t flags, const uint32_t value[4],
                       uint32_t rectCount, const uint32_t *rect)
{
   if (target == nullptr) {
      return;   /* refused, with its warning, by the view code */
   }
   VKRCommandEncoder *enc = VKRClearUAVEncoder();
   VKRView *colorViews[1] = {target};
   // Binding comes first because VKRCommandEncoder_Clear writes to whatever targets the encoder
   // holds. Mask 1 names slot 0; the other colour slots and the depth view are unbound by the same
   // call, so the guest's own attachments are not cleared along with this one. They are not put
   // back here; Clear marks the targets in shimDirty.
   VKRCommandEncoder_SetRenderTargets(enc, 1, colorViews, nullptr);
   VKRCommandEncoder_Clear(enc, flags, value, 0, rectCount, rect, 0.0f);
}

VkImageSubresourceRange
VKRClearUAVImageRange(const VKRView *view)
{
   /* A volume has one layer; its view's layers are w-slices of it. */
   bool volume = view->surface->dimension == SHIM3D_DIM_TEXTURE3D;
   return {VK_IMAGE_ASPECT_COLOR_BIT, view->firstMip, view->mipCount,
           volume ? 0 : view->firstLayer, volume ? 1 : view->layerCount};
}

/* The view's elements, the range cut to them; false when nothing is left. */
bool
VKRClearUAVClipRange(const VKRView *view, const VKRClearRange *range, uint64_t *absFirst,
                     uint64_t *count)
{
   // Cutting first before the subtraction keeps left from wrapping. With 100 elements, first 90
   // and count 50 leave 10; first 200 is cut to 100 and leaves 0, which returns false. absFirst is
   // counted from the start of the buffer, not from the view's first element.
   uint64_t first = range->first < view->elementCount ? range->first : view->elementCount;
   uint64_t left = view->elementCount - first;
   *count = range->count < left ? range->count : left;
   *absFirst = (uint64_t)view->firstElement + first;
   return *count > 0;
}

void
VKRClearUAVFill(VKRSurface *surf, uint64_t offset, uint64_t size, uint32_t pattern)
{
   // One test covers both values, since a low bit set in either survives the OR: offset 8 and size
   // 6 give 14, whose low two bits are 2, so the fill is refused.
   if ((offset | size) & 3) {
      /* vkCmdFillBuffer works in words; a structure stride that is not one is left alone. */
      static uint32_t warned;
      Log_WarningThrottled(&warned, "Vulkan Renderer: UAV clear of %llu bytes at %llu is not "
                           "word aligned\n", (unsigned long long)size,
                           (unsigned long long)offset);
      return;
   }
   VKRCommandEncoder_FillBuffer(VKRClearUAVEncoder(), surf, offset, size, pattern);
}

void
VKRClearUAVUintFill(VKRView *view, uint32_t texelFormat, const uint8_t raw[16], uint32_t first,
                    uint32_t count, uint32_t bytes)
{
   VKRMetaFillParams params;
   memcpy(params.value, raw, sizeof params.value);
   if (bytes < 4) {
      /*
       * Writing an integer the texel cannot hold is undefined in Vulkan, so
       * a 1- or 2-byte texel is given its own value, not the packed word.
       */
      params.value[0] &= bytes == 1 ? 0xFFu : 0xFFFFu;
      params.value[1] = params.value[2] = params.value[3] = 0;
   }
   params.first = first;
   params.count = count;
   VKRCommandEncoder_BeginUintMetaFill(VKRClearUAVEncoder(), view, (VkFormat)texelFormat,
                                       &params);
}

void
VKRClearUAVClearUint(VKRView *view, const uint32_t c[4], const VKRClearRange *range)
{
   // An image clear names mips and layers but not single w-slices of a volume, so a partial view
   // has to go through a render-target view, which does select slices. Zero has the same bits as
   // an integer and as a float, which is why it passes without a warning.
   if (view->partialSlices) {
      if ((c[0] | c[1] | c[2] | c[3]) != 0) {
         static bool logged;
         if (!logged) {
            logged = true;
            Log_Warning("%s: Nonzero color not implemented for partial 3D UAV.\n",
                        "ClearUavUint");
         }
      }
      VKRClearUAV_ClearThroughRenderTarget(view, c);
      return;
   }
   uint8_t raw[16];
   VKRClearUAV_PackUint(view->format, c, raw);
   VKRClearUAV_ClearRaw(view, raw, range);
}

}  // namespace

uint32_t
VKRClearUAV_ImageClearFormat(uint32_t vkFormat)
{
   /* VkFormat, SVGA3D format; VkFormats not listed read as the invalid format 0. */
   static const uint8_t kPairs[][2] = {
      {4, 139}, {8, 5}, {9, 93}, {10, 95}, {13, 94}, {14, 96}, {16, 84}, {17, 132}, {20, 85},
      {21, 86}, {37, 68}, {38, 127}, {41, 70}, {42, 71}, {43, 69}, {44, 141}, {50, 115},
      {58, 26}, {64, 126}, {68, 65}, {70, 88}, {71, 90}, {74, 89}, {75, 91}, {76, 133},
      {77, 129}, {78, 130}, {81, 73}, {82, 74}, {83, 128}, {91, 124}, {92, 55}, {95, 54},
      {96, 56}, {97, 123}, {98, 77}, {99, 78}, {100, 131}, {101, 58}, {102, 59}, {103, 125},
      {104, 51}, {105, 52}, {106, 50}, {107, 47}, {108, 48}, {109, 122}, {122, 66}, {123, 98},
   };
   for (const auto &pair : kPairs) {
      if (pair[0] == vkFormat) {
         return pair[1];
      }
   }
   return 0;
}

// Bits that do not fit are cut off, not clamped: in an 8-bit channel 0x1FF becomes 0xFF and 0x100
// becomes 0. Formats with uneven channels or a lone alpha channel are named first; the rest go by
// the red width and get four channels even if the format has fewer, as a buffer clear later reads
// just the bytes of one texel.
void
VKRClearUAV_PackUint(uint32_t viewFormat, const uint32_t c[4], uint8_t raw[16])
{
   memset(raw, 0, 16);
   uint32_t word0;
   switch (viewFormat) {
   case SVGA3D_BUFFER:
      memcpy(raw, &c[0], 4);
      return;
   case SVGA3D_R10G10B10A2_UINT:
   case SVGA3D_R10G10B10A2_UNORM:
      // The integers 1, 2, 3, 1 give 0x1, 0x800, 0x300000 and 0x40000000, together 0x40300801. The
      // shift by 30 needs no mask, as it pushes all but the low two bits of alpha out of the word.
      word0 = (c[0] & 0x3FF) | ((c[1] << 10) & 0xFFC00) | ((c[2] << 20) & 0x3FF00000) |
              (c[3] << 30);
      memcpy(raw, &word0, 4);
      return;
   case SVGA3D_R11G11B10_FLOAT:
      word0 = (c[0] & 0x7FF) | ((c[1] << 11) & 0x3FF800) | (c[2] << 22);
      memcpy(raw, &word0, 4);
      return;
   case SVGA3D_A8_UNORM:
      // Alpha is the one channel stored, so the fourth integer lands in the first byte.
      raw[0] = (uint8_t)c[3];
      return;
   default:
      break;
   }
   switch (VKRClearUAVRedWidth(viewFormat)) {
   case 8:
      for (int i = 0; i < 4; i++) {
         raw[i] = (uint8_t)c[i];
      }
      break;
   case 16:
      for (int i = 0; i < 4; i++) {
         uint16_t half = (uint16_t)c[i];
         memcpy(raw + 2 * i, &half, 2);
      }
      break;
   default:
      memcpy(raw, c, 16);
      break;
   }
}

void
VKRClearUAV_FloatsToInts(uint32_t viewFormat, const float f[4], uint32_t c[4])
{
   uint32_t n = VKRClearUAVRedWidth(viewFormat);
   if (VKRClearUAVIsSint(viewFormat)) {
      // Doubles hold these bounds exactly even for 32 bits, and comparing before the cast keeps
      // the conversion in range. For 8 bits the range is -128 to 127: 300.0 gives 127, and -1.7 is
      // truncated to -1, held as 0xFFFFFFFF until PackUint keeps its low byte.
      double hi = ldexp(1.0, (int)n - 1) - 1.0, lo = -ldexp(1.0, (int)n - 1);
      for (int i = 0; i < 4; i++) {
         double v = f[i];
         int64_t out = isnan(v) ? 0 : v >= hi ? (int64_t)hi : v <= lo ? (int64_t)lo
                                                                      : (int64_t)v;
         c[i] = (uint32_t)out;
      }
      return;
   }
   for (int i = 0; i < 4; i++) {
      // The packed format saturates at 1023 in its first three channels but at 3 in alpha, so 5.0
      // in all four becomes 5, 5, 5, 3.
      uint32_t width = viewFormat == SVGA3D_R10G10B10A2_UINT ? (i < 3 ? 10 : 2) : n;
      double hi = ldexp(1.0, (int)width) - 1.0;
      /* NaN fails the comparison and becomes 0, as the clamp to 0 would. */
      double v = f[i] > 0.0f ? (double)f[i] : 0.0;
      c[i] = v >= hi ? (uint32_t)hi : (uint32_t)v;
   }
}

// An image view ignores range. Vulkan encodes a clear colour by the image's format, not the
// view's, so the raw bytes are decoded in the former and come out as the same bits: byte 0x80 for
// an 8-bit UNORM image is read as 128/255 and stored as 0x80 again. A buffer view is filled
// directly when its texels repeat as a 32-bit word, and by the compute fill otherwise.
void
VKRClearUAV_ClearRaw(VKRView *view, const uint8_t raw[16], const VKRClearRange *range)
{
   VKRSurface *surf = view->surface;
   if (!VKRClearUAVIsBufferView(view)) {
      uint32_t f = VKRClearUAV_ImageClearFormat((uint32_t)surf->vkFormat);
      VkClearColorValue value;
      if (VKRClearUAVIsUint(f) || VKRClearUAVIsSint(f)) {
         bool sint = VKRClearUAVIsSint(f);
         uint32_t width = VKRClearUAVRedWidth(f);
         // Tested before the width, because a red width of 10 would otherwise fall through to the
         // plain copy of four words.
         if (f == SVGA3D_R10G10B10A2_UINT) {
            uint32_t w = VKRClearUAVWord(raw, 0);
            value.uint32[0] = w & 0x3FF;
            value.uint32[1] = (w >> 10) & 0x3FF;
            value.uint32[2] = (w >> 20) & 0x3FF;
            value.uint32[3] = w >> 30;
         } else if (width == 8) {
            for (int i = 0; i < 4; i++) {
               // A signed channel has to be widened with its sign: raw 0xFF is passed as -1, since
               // 255 would lie outside what the channel can hold.
               value.uint32[i] = sint ? (uint32_t)(int32_t)(int8_t)raw[i] : raw[i];
            }
         } else if (width == 16) {
            for (int i = 0; i < 4; i++) {
               uint16_t half;
               memcpy(&half, raw + 2 * i, 2);
               value.uint32[i] = sint ? (uint32_t)(int32_t)(int16_t)half : half;
            }
         } else {
            memcpy(value.uint32, raw, 16);
         }
      } else {
         SDrawColor color = SDraw_GetRaw(raw, VKRClearUAVDesc(f));
         value.float32[0] = color.r;
         value.float32[1] = color.g;
         value.float32[2] = color.b;
         value.float32[3] = color.a;
      }
      VkImageSubresourceRange sub = VKRClearUAVImageRange(view);
      VKRCommandEncoder_ClearColorImage(VKRClearUAVEncoder(), surf, &value, &sub);
      return;
   }

   uint64_t abs, count;
   if (!VKRClearUAVClipRange(view, range, &abs, &count)) {
      return;
   }
   uint32_t v = VKRClearUAVWord(raw, 0);
   if (view->format == SVGA3D_BUFFER) {
      // Elements of an untyped buffer are whole structures, or words when no stride is set. Three
      // elements from element 2 with a stride of 16 fill 48 bytes at offset 32, each word with the
      // first word of raw.
      uint64_t stride = surf->structureByteStride > 0 ? surf->structureByteStride : 4;
      VKRClearUAVFill(surf, abs * stride, count * stride, v);
      return;
   }
   uint32_t b = VKRClearUAVDesc(view->format)->bytesPerBlock;
   uint32_t pattern = v;
   bool fill;
   uint32_t texelFormat = VK_FORMAT_UNDEFINED;
   switch (b) {
   case 1:
      // Repeating the byte, 0xAB to 0xABABABAB, lets a word fill write four texels at once. That
      // holds when the first texel and the count are both multiples of 4; six texels from texel 4
      // would end inside a word and go to the compute fill.
      pattern = (v & 0xFF) * 0x01010101u;
      fill = abs % 4 == 0 && count % 4 == 0;
      texelFormat = VK_FORMAT_R8_UINT;
      break;
   case 2:
      pattern = (v & 0xFFFF) * 0x00010001u;
      fill = abs % 2 == 0 && count % 2 == 0;
      texelFormat = VK_FORMAT_R16_UINT;
      break;
   case 4:
      fill = true;
      break;
   case 8:
      // A wider texel can be written by a word fill when all its words are equal, as they are for
      // a clear to zero.
      fill = VKRClearUAVWord(raw, 0) == VKRClearUAVWord(raw, 1);
      texelFormat = VK_FORMAT_R32G32_UINT;
      break;
   case 16:
      fill = VKRClearUAVWord(raw, 0) == VKRClearUAVWord(raw, 1) &&
             VKRClearUAVWord(raw, 0) == VKRClearUAVWord(raw, 2) &&
             VKRClearUAVWord(raw, 0) == VKRClearUAVWord(raw, 3);
      texelFormat = VK_FORMAT_R32G32B32A32_UINT;
      break;
   default:
      NOT_REACHED();
   }
   if (fill) {
      VKRClearUAVFill(surf, abs * b, count * b, pattern);
   } else {
      // The compute fill counts from the view's first element, so the base that
      // VKRClearUAVClipRange added is taken off again.
      VKRClearUAVUintFill(view, texelFormat, raw, (uint32_t)(abs - view->firstElement),
                          (uint32_t)count, b);
   }
}

void
VKRClearUAV_ClearFloat(VKRView *view, const float f[4], const VKRClearRange *range)
{
   if (view->partialSlices) {
      uint32_t words[4];
      memcpy(words, f, sizeof words);
      VKRClearUAV_ClearThroughRenderTarget(view, words);
      return;
   }
   VKRSurface *surf = view->surface;
   // When view and image share a VkFormat the floats can go to Vulkan as they are. A8_UNORM is
   // kept out and packed through its descriptor instead, because its single stored channel is
   // alpha and not the first float.
   if (!VKRClearUAVIsBufferView(view) && view->vkFormat == surf->vkFormat &&
       view->format != SVGA3D_A8_UNORM) {
      VkClearColorValue value;
      memcpy(value.float32, f, sizeof value.float32);
      VkImageSubresourceRange sub = VKRClearUAVImageRange(view);
      VKRCommandEncoder_ClearColorImage(VKRClearUAVEncoder(), surf, &value, &sub);
      return;
   }
   uint8_t raw[16];
   memset(raw, 0, sizeof raw);
   SDrawColor color = {f[0], f[1], f[2], f[3]};
   SDraw_PutRaw(raw, VKRClearUAVDesc(view->format), &color);
   VKRClearUAV_ClearRaw(view, raw, range);
}

void
VKRClearUAV_ClearThroughRenderTarget(VKRView *view, const uint32_t value[4])
{
   VKRClearUAVClearTarget(VKRClearUAVTargetView(view), VKR_CLEAR_COLOR, value, 0, nullptr);
}

void
VKRClearUAV_ClearPlanar(VKRView *view, const uint32_t value[4])
{
   VKRSurface *surf = view->surface;
   uint32_t rect[4] = {0, 0, surf->size[0], surf->size[1]};
   if (view->format == SVGA3D_R8G8_UNORM || view->format == SVGA3D_R8G8_UINT) {
      /* The chroma plane of a two-plane surface is half the size both ways. */
      rect[2] >>= 1;
      rect[3] >>= 1;
   }
   // The raw flag makes the encoder take the words untouched, without reordering or converting
   // channels. The caller must therefore pass float bits for a UNORM plane and integers for a UINT
   // one.
   VKRClearUAVClearTarget(VKRClearUAVTargetView(view), VKR_CLEAR_COLOR | VKR_CLEAR_RAW_COLOR,
                          value, 1, rect);
}

void
VKRClearUAV_ClearUAViewUint(uint32_t, Shim3DState *state, Shim3DDirtyState *, void *viewArg,
                            const uint32_t *values)
{
   VKRView *view = static_cast<VKRView *>(viewArg);
   if (view == nullptr || values == nullptr || !VKRQuery_PredicateTest(state)) {
      return;
   }
   if (VKRClearUAVIsVideo(view)) {
      uint32_t value[4];
      for (int i = 0; i < 4; i++) {
         if (VKRClearUAVIsUint(view->format)) {
            value[i] = values[i];
         } else {
            // A normalised plane needs a float word, so the low byte is scaled: 128 becomes about
            // 0.502, which is stored as 128 again.
            float f = (float)(values[i] & 0xFF) / 255.0f;
            memcpy(&value[i], &f, 4);
         }
      }
      VKRClearUAV_ClearPlanar(view, value);
      return;
   }
   VKRClearRange whole = {0, view->elementCount};
   VKRClearUAVClearUint(view, values, VKRClearUAVIsBufferView(view) ? &whole : nullptr);
}

void
VKRClearUAV_ClearUAViewFloat(uint32_t, Shim3DState *state, Shim3DDirtyState *, void *viewArg,
                             const float *values)
{
   VKRView *view = static_cast<VKRView *>(viewArg);
   if (view == nullptr || values == nullptr || !VKRQuery_PredicateTest(state)) {
      return;
   }
   if (VKRClearUAVIsVideo(view)) {
      uint32_t words[4];
      memcpy(words, values, sizeof words);
      VKRClearUAV_ClearPlanar(view, words);
      return;
   }
   VKRClearRange whole = {0, view->elementCount};
   VKRClearUAV_ClearFloat(view, values, VKRClearUAVIsBufferView(view) ? &whole : nullptr);
}

void
VKRClearUAV_ClearUAViewRegion(uint32_t, Shim3DState *state, Shim3DDirtyState *, void *viewArg,
                              const SVGA3dBox *box, const float *values)
{
   VKRView *view = static_cast<VKRView *>(viewArg);
   if (view == nullptr || box == nullptr || values == nullptr ||
       !VKRQuery_PredicateTest(state)) {
      return;
   }
   if (!VKRClearUAVIsBufferView(view)) {
      uint32_t words[4];
      memcpy(words, values, sizeof words);
      const uint32_t rect[4] = {box->x, box->y, box->w, box->h};
      // Without the raw flag the words are read as floats and converted to the view's own channel
      // type by VKRCommandEncoder_Clear, so integer views need no conversion here.
      VKRClearUAVClearTarget(VKRClearUAVTargetView(view), VKR_CLEAR_COLOR, words, 1, rect);
      return;
   }
   // For a buffer the box's x and w are the first element and the count. An untyped buffer then
   // receives the bits of the floats, so 1.0 is stored as 0x3F800000, while an integer view
   // receives their value, so 1.0 is stored as 1.
   VKRClearRange range = {box->x, box->w};
   uint32_t format = view->format;
   if (format == SVGA3D_BUFFER) {
      uint32_t c[4];
      memcpy(c, values, sizeof c);
      VKRClearUAVClearUint(view, c, &range);
   } else if (VKRClearUAVIsSint(format) || VKRClearUAVIsUint(format)) {
      uint32_t c[4];
      VKRClearUAV_FloatsToInts(format, values, c);
      VKRClearUAVClearUint(view, c, &range);
   } else {
      VKRClearUAV_ClearFloat(view, values, &range);
   }
}
