/*
 * blit.cpp --
 *
 *    The 2D blit: copies a pixel rectangle whole or tile by tile, with an
 *    optional comparison that only rewrites tiles whose colour changed and
 *    clears the bits of the others, quarter-turn rotations and clearing of
 *    the fourth byte of 32-bit pixels. Used by the render-ops layer to
 *    move images and to build change maps; runs on the caller's thread.
 *
 *    Requests are validated in 64-bit arithmetic and negative pitches or
 *    sizes are refused: signed 32-bit products could wrap negative and
 *    slip through the bounds checks. A refused request writes nothing.
 *
 *    The only global state is three log-once flags for the fallbacks of
 *    the compared-copy inner loops; a concurrent caller may log twice.
 */
#include <emmintrin.h>
#include <string.h>

#include "blit.h"
#include "log.h"
#include "vm_assert.h"

namespace {

bool gLoggedNoAssembly;
bool gLoggedUnaligned;
bool gLoggedNoFixed;

struct BlitJob {
   uint8_t *dst;
   ptrdiff_t dstPitch;
   const uint8_t *src;
   ptrdiff_t srcPitch;
   uint32_t bpp;        /* bytes per pixel */
   uint32_t width, height;
   uint32_t rotate;
   bool clearX;         /* clear byte 3 of written 32-bit pixels */
};

bool
BlitValidate(const BlitSpec2D *s)
{
   const int64_t bytes = s->bpp / 8;
   const bool swap = (s->rotate & BLIT_ROTATE_90_CCW) != 0;
   const int64_t dw = swap ? s->height : s->width;
   const int64_t dh = swap ? s->width : s->height;
   bool ok = true;

   if (dw <= 0 || dh <= 0) {
      Log_Info("blit: width or height <= 0\n");
      ok = false;
   }
   if (s->dstPitch < 0 || s->dstSize < 0 || dw * bytes > s->dstPitch ||
       dw * bytes + (int64_t)s->dstPitch * (dh - 1) > s->dstSize) {
      Log_Info("blit: bad destination size\n");
      ok = false;
   }
   if (s->srcPitch < 0 || s->srcSize < 0 || (int64_t)s->width * bytes > s->srcPitch ||
       (int64_t)s->width * bytes + (int64_t)s->srcPitch * ((int64_t)s->height - 1) >
          s->srcSize) {
      Log_Info("blit: bad source size\n");
      ok = false;
   }
   if (!ok) {
      Log_Info("blit: BlitSpec2D\ndst          : %p\ndstPitch     : %d\ndstSize      : %d\n"
               "src          : %p\nsrcPitch     : %d\nsrcSize      : %d\nbpp          : %u\n"
               "width        : %u\nheight       : %u\ncompare      : %u\n"
               "clearXChannel: %u\nrotate       : %u\n",
               s->dst, s->dstPitch, s->dstSize, s->src, s->srcPitch, s->srcSize,
               (unsigned)s->bpp, s->width, s->height, (unsigned)s->compare,
               (unsigned)s->clearXChannel, s->rotate);
      Log_Info("blit: invalid pitch or size for copy\n");
   }
   return ok;
}

/* Where source pixel (x, y) lands. */
inline uint8_t *
BlitDstPixel(const BlitJob *j, uint32_t x, uint32_t y)
{
   uint32_t dx, dy;

   switch (j->rotate) {
   case BLIT_ROTATE_90_CCW: dx = y; dy = j->width - 1 - x; break;
   case BLIT_ROTATE_180: dx = j->width - 1 - x; dy = j->height - 1 - y; break;
   case BLIT_ROTATE_90_CW: dx = j->height - 1 - y; dy = x; break;
   default: dx = x; dy = y; break;
   }
   return j->dst + dy * j->dstPitch + (ptrdiff_t)dx * j->bpp;
}

inline const uint8_t *
BlitSrcPixel(const BlitJob *j, uint32_t x, uint32_t y)
{
   return j->src + y * j->srcPitch + (ptrdiff_t)x * j->bpp;
}

inline void
BlitWritePixel(const BlitJob *j, uint8_t *d, const uint8_t *s)
{
   memcpy(d, s, j->bpp);
   if (j->clearX) {
      d[3] = 0;
   }
}

/* Copies the source span [x0, x0 + w) of row y to wherever it lands. */
void
BlitCopySpan(const BlitJob *j, uint32_t x0, uint32_t y, uint32_t w)
{
   const uint8_t *s = BlitSrcPixel(j, x0, y);

   if (j->rotate == 0) {
      uint8_t *d = BlitDstPixel(j, x0, y);
      memcpy(d, s, (size_t)w * j->bpp);
      if (j->clearX) {
         for (uint32_t i = 0; i < w; i++) {
            d[(size_t)i * 4 + 3] = 0;
         }
      }
      return;
   }
   for (uint32_t i = 0; i < w; i++, s += j->bpp) {
      BlitWritePixel(j, BlitDstPixel(j, x0 + i, y), s);
   }
}

/* True when the span's colour equals what its destination holds (low 24 bits of 32-bit pixels). */
bool
BlitSpanSame(const BlitJob *j, uint32_t x0, uint32_t y, uint32_t w)
{
   const uint8_t *s = BlitSrcPixel(j, x0, y);

   if (j->rotate == 0 && j->bpp != 4) {
      return memcmp(BlitDstPixel(j, x0, y), s, (size_t)w * j->bpp) == 0;
   }
   for (uint32_t i = 0; i < w; i++, s += j->bpp) {
      const uint8_t *d = BlitDstPixel(j, x0 + i, y);
      if (j->bpp == 4 ? (d[0] != s[0] || d[1] != s[1] || d[2] != s[2])
                      : memcmp(d, s, j->bpp) != 0) {
         return false;
      }
   }
   return true;
}

/* The generic compared copy of one tile; false when nothing in it changed. */
bool
BlitCompareTile(const BlitJob *j, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h)
{
   uint32_t k = 0;
   while (k < h && BlitSpanSame(j, x0, y0 + k, w)) {
      k++;
   }
   if (k == h) {
      return false;
   }
   for (; k < h; k++) {
      BlitCopySpan(j, x0, y0 + k, w);
   }
   return true;
}

/* Eight 32-bit pixels of a row, scalar: equal in their low 24 bits? */
inline bool
BlitRow8SameScalar(const uint8_t *d, const uint8_t *s)
{
   const uint64_t m = 0x00FFFFFF00FFFFFFull;
   uint64_t diff = 0;
   for (int i = 0; i < 4; i++) {
      uint64_t a, b;
      memcpy(&a, d + i * 8, 8);
      memcpy(&b, s + i * 8, 8);
      diff |= (a ^ b) & m;
   }
   return diff == 0;
}

/* The same with two 16-byte compares; both rows are 16-byte aligned. */
inline bool
BlitRow8SameVector(const uint8_t *d, const uint8_t *s)
{
   const __m128i m = _mm_set1_epi32(0x00FFFFFF);
   __m128i x0 = _mm_xor_si128(_mm_load_si128((const __m128i *)(const void *)d),
                              _mm_load_si128((const __m128i *)(const void *)s));
   __m128i x1 = _mm_xor_si128(_mm_load_si128((const __m128i *)(const void *)(d + 16)),
                              _mm_load_si128((const __m128i *)(const void *)(s + 16)));
   __m128i x = _mm_and_si128(_mm_or_si128(x0, x1), m);
   return _mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_setzero_si128())) == 0xFFFF;
}

template <bool Vector>
bool
BlitCompareTile8x8(const BlitJob *j, uint32_t x0, uint32_t y0)
{
   const uint8_t *s = BlitSrcPixel(j, x0, y0);
   uint8_t *d = j->dst + y0 * j->dstPitch + (ptrdiff_t)x0 * 4;
   int k = 0;

   for (; k < 8; k++, s += j->srcPitch, d += j->dstPitch) {
      if (!(Vector ? BlitRow8SameVector(d, s) : BlitRow8SameScalar(d, s))) {
         break;
      }
   }
   if (k == 8) {
      return false;
   }
   for (; k < 8; k++, s += j->srcPitch, d += j->dstPitch) {
      memcpy(d, s, 32);
      if (j->clearX) {
         for (int i = 0; i < 8; i++) {
            d[i * 4 + 3] = 0;
         }
      }
   }
   return true;
}

/* Picks the inner loop of whole tiles; logs each fallback once per process. */
uint32_t
BlitResolveApproach(const BlitJob *j, uint32_t tileSize, uint32_t approach)
{
   uint32_t a = approach;

   if (a & 4) {
      if (!gLoggedNoAssembly) {
         gLoggedNoAssembly = true;
         Log_Info("blit: reverting to non-assembly SSE version\n");
      }
      a = 11;
   }
   if (a & 2) {
      if ((((uintptr_t)j->dst | (uintptr_t)j->src | (uintptr_t)j->dstPitch |
            (uintptr_t)j->srcPitch) & 15) != 0) {
         if (!gLoggedUnaligned) {
            gLoggedUnaligned = true;
            Log_Info("blit: unaligned; reverting to non-SSE version\n");
         }
         a &= ~6u;
      }
   }
   if (a & 1) {
      if (j->bpp != 4 || tileSize != 8) {
         if (!gLoggedNoFixed) {
            gLoggedNoFixed = true;
            Log_Info("blit: reverting to non-fixed-length version (no SSE coded)\n");
         }
         a &= ~7u;
      }
   }
   return (a == 1 || a == 9 || a == 11 || a == 15) ? a : 0;
}

inline bool
TileBit(const TileMask *m, uint32_t c, uint32_t r)
{
   return (m->bits[(size_t)r * m->bytesPerRow + c / 8] >> (c % 8)) & 1;
}

inline void
TileBitClear(TileMask *m, uint32_t c, uint32_t r)
{
   m->bits[(size_t)r * m->bytesPerRow + c / 8] &= (uint8_t)~(1u << (c % 8));
}

void
BlitMasked(const BlitJob *j, TileMask *mask, bool compare, uint32_t approach)
{
   const uint32_t t = mask->tileSize;
   const uint32_t a = compare && j->rotate == 0 ? BlitResolveApproach(j, t, approach) : 0;

   for (uint32_t r = 0; r < mask->heightInTiles; r++) {
      const uint32_t y0 = r * t;
      const uint32_t th = j->height - y0 < t ? j->height - y0 : t;
      for (uint32_t c = 0; c < mask->widthInTiles; c++) {
         /* The fixed-size loops skip a zero byte, eight tiles, at once. */
         if (a != 0 && c % 8 == 0 && mask->bits[(size_t)r * mask->bytesPerRow + c / 8] == 0) {
            c += 7;
            continue;
         }
         if (!TileBit(mask, c, r)) {
            continue;
         }
         const uint32_t x0 = c * t;
         const uint32_t tw = j->width - x0 < t ? j->width - x0 : t;
         if (!compare) {
            for (uint32_t k = 0; k < th; k++) {
               BlitCopySpan(j, x0, y0 + k, tw);
            }
            continue;
         }
         bool changed;
         if (a != 0 && tw == 8 && th == 8) {
            changed = a == 11 || a == 15 ? BlitCompareTile8x8<true>(j, x0, y0)
                                         : BlitCompareTile8x8<false>(j, x0, y0);
         } else {
            changed = BlitCompareTile(j, x0, y0, tw, th);
         }
         if (!changed) {
            TileBitClear(mask, c, r);
         }
      }
   }
}

} // namespace

bool
Blit_Copy2D(void *dst, int32_t dstPitch, int32_t dstSize, const void *src, int32_t srcPitch,
            int32_t srcSize, uint8_t bpp, uint32_t width, uint32_t height, TileMask *tileMask,
            uint32_t flags, uint32_t approach)
{
   BlitSpec2D spec = {dst, dstPitch, dstSize, src, srcPitch, srcSize, bpp, width, height,
                      (flags & BLIT_FLAG_COMPARE) != 0,
                      (flags & BLIT_FLAG_CLEAR_X_CHANNEL) != 0,
                      flags & BLIT_FLAG_ROTATE_MASK};

   if (!BlitValidate(&spec)) {
      return false;
   }
   if (flags == 0) {
      return true;
   }
   if (!(flags & BLIT_FLAG_COPY)) {
      return false;
   }

   BlitJob j = {(uint8_t *)dst, dstPitch, (const uint8_t *)src, srcPitch, bpp / 8u, width,
                height, spec.rotate, spec.clearXChannel && bpp == 32};

   if (tileMask == nullptr || tileMask->bits == nullptr) {
      for (uint32_t y = 0; y < height; y++) {
         BlitCopySpan(&j, 0, y, width);
      }
      return true;
   }
   const uint32_t t = tileMask->tileSize;
   VERIFY(t != 0 && tileMask->widthInTiles == ((uint64_t)width + t - 1) / t &&
          tileMask->heightInTiles == ((uint64_t)height + t - 1) / t &&
          tileMask->length >= (uint64_t)tileMask->bytesPerRow * tileMask->heightInTiles);
   BlitMasked(&j, tileMask, spec.compare, approach);
   return true;
}

bool
Blit_CopyPlanar420(void *dst, int32_t dstPitch, int32_t dstSize, const void *src,
                   const int32_t srcPitches[3], int32_t srcSize, uint32_t width,
                   uint32_t height)
{
   uint8_t *d = (uint8_t *)dst;
   const uint8_t *s = (const uint8_t *)src;
   int64_t dLeft = dstSize, sLeft = srcSize;

   for (int plane = 0; plane < 3; plane++) {
      const uint32_t w = plane == 0 ? width : width / 2;
      const uint32_t h = plane == 0 ? height : height / 2;
      const int32_t dp = plane == 0 ? dstPitch : dstPitch / 2;
      const int32_t sp = srcPitches[plane];
      auto clampSize = [](int64_t v) {
         return (int32_t)(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v);
      };
      if (!Blit_Copy2D(d, dp, clampSize(dLeft), s, sp, clampSize(sLeft), 8, w, h, nullptr,
                       BLIT_FLAG_COPY, 11)) {
         return false;
      }
      d += (ptrdiff_t)h * dp;
      s += (ptrdiff_t)h * sp;
      dLeft -= (int64_t)h * dp;
      sLeft -= (int64_t)h * sp;
   }
   return true;
}
