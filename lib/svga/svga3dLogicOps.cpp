/*
 * svga3dLogicOps.cpp --
 *
 *    CPU logic operations and blends on surface images. Logic operations
 *    map onto the raster module's operation codes (the X11 GC functions);
 *    the blend is premultiplied "over" scaled by a constant alpha, with
 *    div255(x) = (x + 128 + ((x + 128) >> 8)) >> 8 in 16 bits.
 */
#include "svga3dLogicOps.h"

#include <emmintrin.h>
#include <string.h>

#include "raster.h"
#include "svga3dBlt.h"
#include "vm_assert.h"

namespace {

// Rounded x / 255 for products of two bytes. The largest, 65025, becomes 65153 after the bias and
// 65407 after the second add, so nothing reaches the 16-bit masks; they only mirror the lane width
// of Div255x8. For example 255 * 128 = 32640 gives 32768, then 32896 >> 8 = 128.
inline uint32_t
Div255(uint32_t x)
{
   uint32_t t = (x + 128) & 0xFFFF;
   return ((t + (t >> 8)) & 0xFFFF) >> 8;
}

// Must agree with Div255 bit for bit, since one row can mix both. Lanes may exceed 32767, so the
// shifts have to be the logical kind.
inline __m128i
Div255x8(__m128i x)
{
   __m128i t = _mm_add_epi16(x, _mm_set1_epi16(128));
   return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
}

// Expects alpha in 0..255. The scaled destination term never exceeds d[i], so the unsigned
// subtraction can't wrap; the clamp matters when a source colour is larger than its alpha allows.
// With alpha 128, no per-pixel alpha, s = 100 and d = 200: e = 128, and 200 + 50 - 100 = 150.
inline void
BlendPixel(const uint8_t *s, uint8_t *d, uint32_t alpha, bool perPixelAlpha)
{
   uint32_t a = perPixelAlpha ? s[3] : 255;
   uint32_t e = Div255(alpha * a);
   for (int i = 0; i < 4; i++) {
      uint32_t v = d[i] + Div255(alpha * s[i]) - Div255(e * d[i]);
      d[i] = (uint8_t)(v > 255 ? 255 : v);
   }
}

/* Four pixels as eight 16-bit lanes per half. */
inline __m128i
BlendHalf(__m128i s, __m128i d, __m128i alpha, bool perPixelAlpha)
{
   // Selector 0xFF copies lane 3, the alpha, over all four lanes of each of the two pixels in this
   // half.
   __m128i a = perPixelAlpha
                  ? _mm_shufflehi_epi16(_mm_shufflelo_epi16(s, 0xFF), 0xFF)
                  : _mm_set1_epi16(255);
   __m128i e = Div255x8(_mm_mullo_epi16(alpha, a));
   __m128i as = Div255x8(_mm_mullo_epi16(alpha, s));
   __m128i ed = Div255x8(_mm_mullo_epi16(e, d));
   // Lanes end up between 0 and 510, which is positive as signed 16-bit, so the caller's
   // saturating pack performs the same clamp to 255 as BlendPixel.
   return _mm_sub_epi16(_mm_add_epi16(d, as), ed);
}

/*
 * Full constant alpha: div255(255 * x) is x for every byte, so the
 * constant drops out and only the destination term is left to scale.
 */
inline __m128i
BlendHalfOpaque(__m128i s, __m128i d)
{
   // With alpha at 255 the factor e of BlendHalf equals the pixel's own alpha, so it is used
   // directly.
   __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s, 0xFF), 0xFF);
   __m128i ed = Div255x8(_mm_mullo_epi16(a, d));
   return _mm_sub_epi16(_mm_add_epi16(d, s), ed);
}

uint8_t *
PixelAt(const SVGA3dSurfaceImage *image, uint32_t x, uint32_t y, uint32_t bpp)
{
   // Widening to size_t before multiplying keeps large offsets from wrapping at 32 bits.
   return (uint8_t *)image->data + (size_t)y * image->rowPitch + (size_t)x * bpp;
}

} // namespace

uint32_t
SVGA3dLogicOps_ToRasterOp(uint32_t logicOp, uint32_t rop3)
{
   switch (logicOp) {
   case SVGA3D_LOGICOP_COPY:
      return RASTER_ROP_COPY;
   case SVGA3D_LOGICOP_NOT:
      return RASTER_ROP_INVERT;
   case SVGA3D_LOGICOP_AND:
      return RASTER_ROP_AND;
   case SVGA3D_LOGICOP_OR:
      return RASTER_ROP_OR;
   case SVGA3D_LOGICOP_XOR:
      return RASTER_ROP_XOR;
   case SVGA3D_LOGICOP_XNOR:
      return RASTER_ROP_EQUIV;
   case SVGA3D_LOGICOP_ROP3:
      // Ternary codes are passed on offset by 0x100, so 0xCC becomes 0x1CC.
      return (rop3 & 0xFFFF) + 0x100;
   default:
      // No value is returned after this, so the path relies on NOT_IMPLEMENTED not coming back.
      NOT_IMPLEMENTED();
   }
}

void
SVGA3dLogicOps_ColorFill(const SVGA3dSurfaceImage *image, uint32_t color, uint32_t logicOp,
                         uint32_t rop3, const SVGA3dRect *rect)
{
   // The colour is handed over unconverted, so it must already be in the destination's pixel
   // layout.
   Raster_ROPFillRect(image->data, image->rowPitch, SVGA3dSurface_BytesPerPixel(image->format),
                      color, SVGA3dLogicOps_ToRasterOp(logicOp, rop3), rect->x, rect->y, rect->w,
                      rect->h);
}

void
SVGA3dLogicOps_BitBlt(const SVGA3dSurfaceImage *src, const SVGA3dSurfaceImage *dst,
                      uint32_t logicOp, uint32_t rop3, const SVGA3dCopyBox *box)
{
   uint32_t srcDepth = SVGA3dBlt_RasterDepth(src->format);
   uint32_t dstDepth = SVGA3dBlt_RasterDepth(dst->format);
   uint32_t rop = SVGA3dLogicOps_ToRasterOp(logicOp, rop3);
   uint32_t bpp = SVGA3dSurface_BytesPerPixel(dst->format);

   // Equal raster depths need no conversion, so the source bits can be combined in place using the
   // destination's pixel size for both sides.
   if (srcDepth == dstDepth) {
      Raster_ROPCopyRect(dst->data, dst->rowPitch, src->data, src->rowPitch, bpp, box->srcx,
                         box->srcy, rop, box->x, box->y, box->w, box->h);
      return;
   }
   /* Convert a piece of a row into a stack buffer, then combine it. */
   alignas(16) uint8_t buffer[16384];
   // At 4 bytes per pixel this is 4096 pixels, so a 10000-pixel row is handled as pieces of 4096,
   // 4096 and 1808.
   uint32_t maxPixels = (uint32_t)sizeof buffer / bpp;
   const SVGA3dSurfaceDesc *dd = &g_SVGA3dSurfaceDescs[dst->format];
   for (uint32_t row = 0; row < box->h; row++) {
      for (uint32_t done = 0; done < box->w; done += maxPixels) {
         uint32_t n = box->w - done < maxPixels ? box->w - done : maxPixels;
         SVGA3dSize piece = { n, 1, 1 };
         uint32_t pitch = SVGA3dSurface_CalcPitch(dd, &piece);
         // Conversion has to come first because the raster operation combines raw bits, which only
         // makes sense once both operands share the destination's format. Each piece lands at the
         // start of the buffer, hence the 0, 0 source position in the copy below.
         Raster_ConvertPixels(buffer, pitch, (int)dstDepth, src->data, src->rowPitch,
                              (int)srcDepth, false, nullptr, box->srcx + done, box->srcy + row,
                              0, 0, n, 1);
         Raster_ROPCopyRect(dst->data, dst->rowPitch, buffer, pitch, bpp, 0, 0, rop,
                            box->x + done, box->y + row, n, 1);
      }
   }
}

// Blends one row of 4-byte pixels. alpha must already be at most 255, or the 16-bit products would
// overflow. The three loops share j, each resuming where the last stopped: a width of 10 takes two
// vector steps and two scalar ones. useVector changes only the speed, not the result.
void
SVGA3dLogicOps_BlendRow(const uint8_t *s, uint8_t *d, uint32_t width, uint32_t alpha,
                        bool perPixelAlpha, bool useVector)
{
   uint32_t j = 0;
   if (useVector) {
      __m128i zero = _mm_setzero_si128();
      __m128i va = _mm_set1_epi16((short)alpha);
      // The first two conditions don't change during the loop, so it either takes every whole
      // group of four, leaving none for the general loop, or doesn't run.
      for (; perPixelAlpha && alpha == 255 && j + 4 <= width; j += 4) {
         __m128i sv = _mm_loadu_si128((const __m128i *)(s + 4 * j));
         __m128i dv = _mm_loadu_si128((const __m128i *)(d + 4 * j));
         __m128i lo = BlendHalfOpaque(_mm_unpacklo_epi8(sv, zero), _mm_unpacklo_epi8(dv, zero));
         __m128i hi = BlendHalfOpaque(_mm_unpackhi_epi8(sv, zero), _mm_unpackhi_epi8(dv, zero));
         // Both halves are computed from values loaded before this store. The pack narrows the
         // lanes to bytes, saturating at 255.
         _mm_storeu_si128((__m128i *)(d + 4 * j), _mm_packus_epi16(lo, hi));
      }
      for (; j + 4 <= width; j += 4) {
         __m128i sv = _mm_loadu_si128((const __m128i *)(s + 4 * j));
         __m128i dv = _mm_loadu_si128((const __m128i *)(d + 4 * j));
         __m128i lo = BlendHalf(_mm_unpacklo_epi8(sv, zero), _mm_unpacklo_epi8(dv, zero), va,
                                perPixelAlpha);
         __m128i hi = BlendHalf(_mm_unpackhi_epi8(sv, zero), _mm_unpackhi_epi8(dv, zero), va,
                                perPixelAlpha);
         _mm_storeu_si128((__m128i *)(d + 4 * j), _mm_packus_epi16(lo, hi));
      }
   }
   for (; j < width; j++) {
      BlendPixel(s + 4 * j, d + 4 * j, alpha, perPixelAlpha);
   }
}

void
SVGA3dLogicOps_AlphaBlend(const SVGA3dSurfaceImage *src, const SVGA3dSurfaceImage *dst,
                          uint32_t alpha, bool perPixelAlpha, const SVGA3dCopyBox *box)
{
   if (alpha > 255) {
      alpha = 255;
   }
   // A zero constant alpha removes both the source and the destination term, leaving the
   // destination as it was.
   if (!perPixelAlpha && alpha == 0) {
      return;
   }
   // Here the formula reduces to d + s - d = s for all four bytes, alpha included, so a plain copy
   // gives the same result.
   if (!perPixelAlpha && alpha == 255) {
      SVGA3dSurface_CopyBox(src, dst, box);
      return;
   }
   // Only rows and columns are walked; the box's depth and z values play no part in the blend.
   // Both images must have 4-byte pixels.
   for (uint32_t row = 0; row < box->h; row++) {
      SVGA3dLogicOps_BlendRow(PixelAt(src, box->srcx, box->srcy + row, 4),
                              PixelAt(dst, box->x, box->y + row, 4), box->w, alpha,
                              perPixelAlpha, true);
   }
}

// Wraps raw pixel pointers in temporary surface descriptions, sized just large enough to contain
// the rectangle, and blends with per-pixel alpha at full constant alpha, which selects the
// BlendHalfOpaque path. The source's const is cast away only to fill the struct; the blend just
// reads it.
void
SVGA3dBlt_BlendRect32(const void *srcPixels, uint32_t srcX, uint32_t srcY, uint32_t srcPitch,
                      void *dstPixels, uint32_t dstX, uint32_t dstY, uint32_t dstPitch,
                      uint32_t width, uint32_t height)
{
   SVGA3dSurfaceImage src = { SVGA3D_A8R8G8B8, { srcX + width, srcY + height, 1 }, srcPitch, 0,
                              const_cast<void *>(srcPixels) };
   SVGA3dSurfaceImage dst = { SVGA3D_A8R8G8B8, { dstX + width, dstY + height, 1 }, dstPitch, 0,
                              dstPixels };
   src.slicePitch = srcPitch * src.size.height;
   dst.slicePitch = dstPitch * dst.size.height;
   SVGA3dCopyBox box = { dstX, dstY, 0, width, height, 1, srcX, srcY, 0 };
   SVGA3dLogicOps_AlphaBlend(&src, &dst, 255, true, &box);
}

void
SVGA3dLogicOps_TransparencyBlt(const SVGA3dSurfaceImage *src, const SVGA3dSurfaceImage *dst,
                               uint32_t key, bool compareAlpha, const SVGA3dCopyBox *box)
{
   uint32_t sBpp = SVGA3dSurface_BytesPerPixel(src->format);
   uint32_t dBpp = SVGA3dSurface_BytesPerPixel(dst->format);
   // The mask is applied to the pixel but not to the key, so without compareAlpha the key must
   // come with its top byte clear. Key 0x00FF00FF then skips pixel 0x80FF00FF, while with
   // compareAlpha that pixel is copied.
   uint32_t mask = compareAlpha ? 0xFFFFFFFFu : 0x00FFFFFFu;
   for (uint32_t row = 0; row < box->h; row++) {
      const uint8_t *s = PixelAt(src, box->srcx, box->srcy + row, sBpp);
      uint8_t *d = PixelAt(dst, box->x, box->y + row, dBpp);
      for (uint32_t j = 0; j < box->w; j++) {
         uint32_t p;
         // Pixels move as whole 4-byte values, so a copied pixel keeps its source alpha even when
         // the comparison ignored it.
         memcpy(&p, s + (size_t)j * sBpp, 4);
         if ((p & mask) != key) {
            memcpy(d + (size_t)j * dBpp, &p, 4);
         }
      }
   }
}

// Blends a solid colour through a per-channel coverage mask in src, leaving the destination's
// fourth byte alone. A negative tableIndex selects a direct blend without gamma tables.
void
SVGA3dLogicOps_GammaBlend(const SVGA3dSurfaceImage *dst, const SVGA3dGammaTables *gammaTables,
                          const SVGA3dSurfaceImage *src, int32_t tableIndex,
                          uint32_t linearColor, uint32_t color, uint32_t srcX, uint32_t srcY,
                          const SVGA3dRect *rect)
{
   const uint8_t *table = nullptr;
   if (tableIndex >= 0) {
      table = gammaTables->data + (size_t)tableIndex * gammaTables->stride;
   }
   for (uint32_t row = 0; row < rect->h; row++) {
      // srcX and srcY are offsets added to the rectangle's position, not a source origin: rect x
      // 100 with srcX 5 reads column 105.
      const uint8_t *s = PixelAt(src, rect->x + srcX, rect->y + srcY + row, 4);
      uint8_t *d = PixelAt(dst, rect->x, rect->y + row, 4);
      for (uint32_t j = 0; j < rect->w; j++, s += 4, d += 4) {
         for (int ch = 0; ch < 3; ch++) {
            int c = (int)((linearColor >> (8 * ch)) & 0xFF);
            int dv = d[ch];
            if (table == nullptr) {
               // Without a table, coverage comes from one of two mask bytes, depending on whether
               // this channel gets brighter or darker.
               int coverage = c >= dv ? s[2] : s[1];
               d[ch] = (uint8_t)(dv + (((c - dv) * coverage) >> 8));
               continue;
            }
            int coverage = s[ch];
            // Full coverage stores the ready-made colour and zero coverage leaves the byte
            // untouched, so neither suffers rounding from a trip through the tables.
            if (coverage == 255) {
               d[ch] = (uint8_t)(color >> (8 * ch));
            } else if (coverage != 0) {
               // Entries 0..255 convert the destination byte into the space of linearColor, and
               // entries 256..511 convert the result back, so each table needs at least 512 bytes.
               int A = table[dv];
               int t = coverage * (c - A);
               // Rounded division by 255 that also copes with negative t. Coverage 128, c = 200
               // and A = 100 give t = 12800, then 12978 >> 8 = 50, so idx is 150.
               int idx = A + ((t + (t >> 8) + 128) >> 8);
               idx = idx < 0 ? 0 : (idx > 255 ? 255 : idx);
               d[ch] = table[256 + idx];
            }
         }
      }
   }
}
