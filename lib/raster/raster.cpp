/*
 * raster.cpp --
 *
 *    Fills, copies and raster operations on pixel rectangles. Called per
 *    damage rectangle by the CPU renderer, the VNC decoders, the cursor
 *    code and the software 2D fallbacks, on the caller's thread. Uniform
 *    fills and contiguous copies collapse into one memset or memcpy; the
 *    rare logic operations go byte by byte through Raster_ApplyROP.
 */
#include <immintrin.h>
#include <stddef.h>
#include <string.h>

#include "raster.h"
#include "rasterInt.h"

namespace {

constexpr size_t kCopyChunk = 256 * 1024;

/*
 * Copies from the last 128-byte step down to the first, so that every
 * load lies below the stores still in flight: with the destination just
 * ahead of the source modulo a page, a forward loop's loads match those
 * stores' page offsets and wait on them.
 */
__attribute__((target("avx2"))) void
RasterCopyBackwardAvx2(uint8_t *d, const uint8_t *s, size_t n)
{
   size_t i = n & ~(size_t)127;
   memcpy(d + i, s + i, n - i);
   while (i > 0) {
      i -= 128;
      __m256i a = _mm256_loadu_si256((const __m256i *)(s + i));
      __m256i b = _mm256_loadu_si256((const __m256i *)(s + i + 32));
      __m256i c = _mm256_loadu_si256((const __m256i *)(s + i + 64));
      __m256i e = _mm256_loadu_si256((const __m256i *)(s + i + 96));
      _mm256_storeu_si256((__m256i *)(d + i), a);
      _mm256_storeu_si256((__m256i *)(d + i + 32), b);
      _mm256_storeu_si256((__m256i *)(d + i + 64), c);
      _mm256_storeu_si256((__m256i *)(d + i + 96), e);
   }
}

void
RasterCopyBackwardSse2(uint8_t *d, const uint8_t *s, size_t n)
{
   size_t i = n & ~(size_t)63;
   memcpy(d + i, s + i, n - i);
   while (i > 0) {
      i -= 64;
      __m128i a = _mm_loadu_si128((const __m128i *)(s + i));
      __m128i b = _mm_loadu_si128((const __m128i *)(s + i + 16));
      __m128i c = _mm_loadu_si128((const __m128i *)(s + i + 32));
      __m128i e = _mm_loadu_si128((const __m128i *)(s + i + 48));
      _mm_storeu_si128((__m128i *)(d + i), a);
      _mm_storeu_si128((__m128i *)(d + i + 16), b);
      _mm_storeu_si128((__m128i *)(d + i + 32), c);
      _mm_storeu_si128((__m128i *)(d + i + 48), e);
   }
}

/*
 * One run of bytes. A single copy of a whole frame passes the C
 * library's threshold for cache-bypassing stores and runs at memory
 * speed while the frame is about to be read again, so large runs go in
 * pieces. When the destination lies less than 64 bytes ahead of the
 * source modulo a page (two heap blocks of the same layout, a few header
 * bytes apart), the C library's string move runs at a seventh of that
 * speed on some processors, its stores aliasing the loads that follow
 * them, and its vector loop called on small pieces at about half; such
 * runs go through the backward loop above in one pass.
 */
void
RasterCopyBytes(uint8_t *d, const uint8_t *s, size_t n)
{
   size_t ahead = (size_t)((uintptr_t)d - (uintptr_t)s) & 4095;
   if (ahead != 0 && ahead < 64 && n > 256) {
      (rasterUseAvx2 ? RasterCopyBackwardAvx2 : RasterCopyBackwardSse2)(d, s, n);
      return;
   }
   for (; n > kCopyChunk; n -= kCopyChunk, d += kCopyChunk, s += kCopyChunk) {
      memcpy(d, s, kCopyChunk);
   }
   memcpy(d, s, n);
}

/* Fills rows with one byte; one memset when the rows are contiguous. */
void
Raster_MemsetRows(uint8_t *buf, uint32_t pitch, uint8_t byte, size_t xBytes, uint32_t y,
                  size_t rowBytes, uint32_t rows)
{
   uint8_t *p = buf + (size_t)y * pitch + xBytes;

   if (pitch == rowBytes) {
      memset(p, byte, (size_t)rows * pitch);
      return;
   }
   for (uint32_t i = 0; i < rows; i++, p += pitch) {
      memset(p, byte, rowBytes);
   }
}

/* The byte-wise operation fill: byte k of every pixel combines byte k of value. */
void
Raster_ROPFillBytes(uint8_t *buf, uint32_t pitch, uint32_t bytesPerPixel, uint32_t value,
                    uint32_t rop, uint32_t x, uint32_t y, uint32_t width, uint32_t height)
{
   uint8_t vb[4] = {(uint8_t)value, (uint8_t)(value >> 8), (uint8_t)(value >> 16),
                    (uint8_t)(value >> 24)};
   uint8_t *row = RasterAt(buf, pitch, bytesPerPixel, x, y);

   for (uint32_t j = 0; j < height; j++, row += pitch) {
      uint8_t *p = row;
      for (uint32_t i = 0; i < width; i++) {
         for (uint32_t k = 0; k < bytesPerPixel; k++, p++) {
            *p = (uint8_t)Raster_ApplyROP(vb[k & 3], *p, rop);
         }
      }
   }
}

} // namespace

uint32_t
Raster_ApplyROP(uint32_t s, uint32_t d, uint32_t rop)
{
   switch (rop) {
   case 0: return 0;
   case 1: return s & d;
   case 2: return s & ~d;
   case 3: return s;
   case 4: return ~s & d;
   case 5: return d;
   case 6: return s ^ d;
   case 7: return s | d;
   case 8: return ~(s | d);
   case 9: return ~(s ^ d);
   case 10: return ~d;
   case 11: return s | ~d;
   case 12: return ~s;
   case 13: return ~s | d;
   case 14: return ~(s & d);
   case 15: return 0xFFFFFFFFu;
   default: break;
   }

   /* Ternary code with the pattern at 0: bit i picks code bit (s_i * 2 + d_i). */
   uint32_t code = rop & 0xFF;
   uint32_t result = 0;
   for (int i = 0; i < 8; i++) {
      uint32_t idx = (((s >> i) & 1) << 1) | ((d >> i) & 1);
      result |= ((code >> idx) & 1) << i;
   }
   return result;
}

void
Raster_FillRect(void *buf, uint32_t pitch, uint32_t bytesPerPixel, uint32_t value, uint32_t x,
                uint32_t y, uint32_t width, uint32_t height)
{
   uint8_t *base = (uint8_t *)buf;

   if (width == 0 || height == 0) {
      return;
   }
   switch (bytesPerPixel) {
   case 1:
      Raster_MemsetRows(base, pitch, (uint8_t)value, x, y, width, height);
      return;
   case 2: {
      if ((value & 0xFF) == ((value >> 8) & 0xFF)) {
         Raster_MemsetRows(base, pitch, (uint8_t)value, (size_t)x * 2, y, (size_t)width * 2,
                           height);
         return;
      }
      /* The real pitch, also an odd one: the memset path above uses it too. */
      uint8_t *row = RasterAt(base, pitch, 2, x, y);
      uint16_t v = (uint16_t)value;
      for (uint32_t j = 0; j < height; j++, row += pitch) {
         for (uint32_t i = 0; i < width; i++) {
            memcpy(row + (size_t)i * 2, &v, 2);
         }
      }
      return;
   }
   case 4: {
      uint8_t b = (uint8_t)value;
      if (value == b * 0x01010101u) {
         Raster_MemsetRows(base, pitch, b, (size_t)x * 4, y, (size_t)width * 4, height);
         return;
      }
      uint8_t *row = RasterAt(base, pitch, 4, x, y);
      for (uint32_t j = 0; j < height; j++, row += pitch) {
         for (uint32_t i = 0; i < width; i++) {
            memcpy(row + (size_t)i * 4, &value, 4);
         }
      }
      return;
   }
   default:
      Raster_ROPFillBytes(base, pitch, bytesPerPixel, value, RASTER_ROP_COPY, x, y, width,
                          height);
      return;
   }
}

void
Raster_CopyRect(void *dst, uint32_t dstPitch, const void *src, uint32_t srcPitch,
                uint32_t bytesPerPixel, uint32_t srcX, uint32_t srcY, uint32_t dstX,
                uint32_t dstY, uint32_t width, uint32_t height)
{
   if (width == 0 || height == 0) {
      return;
   }
   size_t rowBytes = (size_t)width * bytesPerPixel;
   const uint8_t *s = RasterAt((const uint8_t *)src, srcPitch, bytesPerPixel, srcX, srcY);
   uint8_t *d = RasterAt((uint8_t *)dst, dstPitch, bytesPerPixel, dstX, dstY);
   const uint8_t *sEnd = s + (size_t)srcPitch * (height - 1) + rowBytes;
   const uint8_t *dEnd = d + (size_t)dstPitch * (height - 1) + rowBytes;
   uintptr_t sp = (uintptr_t)s, dp = (uintptr_t)d;

   if ((dp >= sp && dp < (uintptr_t)sEnd) || (sp >= dp && sp < (uintptr_t)dEnd)) {
      if (srcY < dstY) {
         for (uint32_t j = height; j-- > 0;) {
            memmove(d + (size_t)j * dstPitch, s + (size_t)j * srcPitch, rowBytes);
         }
      } else {
         for (uint32_t j = 0; j < height; j++) {
            memmove(d + (size_t)j * dstPitch, s + (size_t)j * srcPitch, rowBytes);
         }
      }
      return;
   }
   if (rowBytes == dstPitch && rowBytes == srcPitch) {
      RasterCopyBytes(d, s, rowBytes * height);   /* one block */
      return;
   }
   for (uint32_t j = 0; j < height; j++, d += dstPitch, s += srcPitch) {
      RasterCopyBytes(d, s, rowBytes);
   }
}

void
Raster_ROPFillRect(void *buf, uint32_t pitch, uint32_t bytesPerPixel, uint32_t value,
                   uint32_t rop, uint32_t x, uint32_t y, uint32_t width, uint32_t height)
{
   if (rop == RASTER_ROP_COPY) {
      Raster_FillRect(buf, pitch, bytesPerPixel, value, x, y, width, height);
      return;
   }
   Raster_ROPFillBytes((uint8_t *)buf, pitch, bytesPerPixel, value, rop, x, y, width, height);
}

void
Raster_ROPCopyRect(void *dst, uint32_t dstPitch, const void *src, uint32_t srcPitch,
                   uint32_t bytesPerPixel, uint32_t srcX, uint32_t srcY, uint32_t rop,
                   uint32_t dstX, uint32_t dstY, uint32_t width, uint32_t height)
{
   if (rop == RASTER_ROP_COPY) {
      Raster_CopyRect(dst, dstPitch, src, srcPitch, bytesPerPixel, srcX, srcY, dstX, dstY,
                      width, height);
      return;
   }
   const uint8_t *s = RasterAt((const uint8_t *)src, srcPitch, bytesPerPixel, srcX, srcY);
   uint8_t *d = RasterAt((uint8_t *)dst, dstPitch, bytesPerPixel, dstX, dstY);

   if (bytesPerPixel == 4 && (rop == RASTER_ROP_AND || rop == RASTER_ROP_XOR)) {
      for (uint32_t j = 0; j < height; j++, d += dstPitch, s += srcPitch) {
         for (uint32_t i = 0; i < width; i++) {
            uint32_t sv, dv;
            memcpy(&sv, s + i * 4, 4);
            memcpy(&dv, d + i * 4, 4);
            dv = rop == RASTER_ROP_AND ? (dv & sv) : (dv ^ sv);
            memcpy(d + i * 4, &dv, 4);
         }
      }
      return;
   }
   size_t rowBytes = (size_t)width * bytesPerPixel;
   for (uint32_t j = 0; j < height; j++, d += dstPitch, s += srcPitch) {
      for (size_t i = 0; i < rowBytes; i++) {
         d[i] = (uint8_t)Raster_ApplyROP(s[i], d[i], rop);
      }
   }
}

void
Raster_SetAlpha(void *buf, uint32_t pitch, uint8_t alpha, uint32_t x, uint32_t y,
                uint32_t width, uint32_t height)
{
   uint8_t *row = RasterAt((uint8_t *)buf, pitch, 4, x, y);

   for (uint32_t j = 0; j < height; j++, row += pitch) {
      for (uint32_t i = 0; i < width; i++) {
         row[i * 4 + 3] = alpha;
      }
   }
}

bool
Raster_IsValidPixelFormat(int depth, int bitsPerPixel, bool pseudoColor)
{
   if (pseudoColor) {
      return bitsPerPixel == 8;
   }
   switch (bitsPerPixel) {
   case 16: return depth == 15 || depth == 16;
   case 24:
   case 32: return depth == 24;
   default: return false;
   }
}
