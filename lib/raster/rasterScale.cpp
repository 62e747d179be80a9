/*
 * rasterScale.cpp --
 *
 *    The CPU scaler for scaled windows and cursors, the colour-keyed copy
 *    and the premultiplied blend, all on 32-bit pixels. The scaler works in
 *    16.16 fixed point, one destination row at a time, with a small cache of
 *    horizontally scaled source rows (row r in entry r mod N) so that each
 *    source row is scaled horizontally once per use window. Blends run two
 *    channels at a time on the 0x00FF00FF lanes of a 32-bit word.
 *
 *    Positions are kept in 64 bits: 16.16 positions of a wide source do not
 *    fit in 32 bits. No mode reads outside srcRect: every position at or
 *    beyond the last pixel (row) takes the last one, below 0 the first.
 */
#include <emmintrin.h>
#include <stdlib.h>
#include <string.h>

#include "raster.h"
#include "rasterInt.h"
#include "util.h"

namespace {

constexpr int kMaxCacheRows = 32;
constexpr int kMaxBoxEntries = 32;

int64_t
RasterRectSize(int32_t lo, int32_t hi)
{
   if (hi <= lo) {
      return 0;
   }
   int64_t s = (int64_t)hi - lo;
   return s > INT32_MAX ? INT32_MAX : s;
}

/* (a * (256 - w) + b * w) >> 8 per channel, two channels per multiply. */
inline uint32_t
RasterBlend2(uint32_t a, uint32_t b, uint32_t w)
{
   uint32_t iw = 256 - w;
   uint32_t rb = (((a & 0x00FF00FF) * iw + (b & 0x00FF00FF) * w) >> 8) & 0x00FF00FF;
   uint32_t ag = (((a >> 8) & 0x00FF00FF) * iw + ((b >> 8) & 0x00FF00FF) * w) & 0xFF00FF00;
   return rb | ag;
}

/*
 * The same blend on SSE2 for two pixels in the low 64 bits of a and b,
 * weights (256 - w, w) per pixel in 16-bit lanes: the products and their
 * sum stay below 0x10000, so the 16-bit lanes give exactly the scalar result.
 */
inline __m128i
RasterBlendLanes(__m128i a, __m128i b, __m128i iw, __m128i w)
{
   const __m128i zero = _mm_setzero_si128();
   return _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(a, zero), iw),
                                       _mm_mullo_epi16(_mm_unpacklo_epi8(b, zero), w)),
                         8);
}

/* out[i] = blend of a[i] and b[i] with one weight for the whole row. */
void
RasterBlendRow(uint32_t *out, const uint32_t *a, const uint32_t *b, uint32_t n, uint32_t w)
{
   const __m128i wv = _mm_set1_epi16((short)w), iwv = _mm_set1_epi16((short)(256 - w));
   uint32_t i = 0;

   for (; i + 4 <= n; i += 4) {
      __m128i va = _mm_loadu_si128((const __m128i *)(const void *)(a + i));
      __m128i vb = _mm_loadu_si128((const __m128i *)(const void *)(b + i));
      __m128i lo = RasterBlendLanes(va, vb, iwv, wv);
      __m128i hi = RasterBlendLanes(_mm_srli_si128(va, 8), _mm_srli_si128(vb, 8), iwv, wv);
      _mm_storeu_si128((__m128i *)(void *)(out + i), _mm_packus_epi16(lo, hi));
   }
   for (; i < n; i++) {
      uint32_t v = RasterBlend2(a[i], b[i], w);
      memcpy(&out[i], &v, 4);
   }
}

inline uint32_t
RasterLoad32(const uint8_t *p)
{
   uint32_t v;
   memcpy(&v, p, 4);
   return v;
}

/*
 * Splits a box of rem (16.16) from pos into source-pixel spans for add:
 * the partial first pixel, whole pixels while more(pos) holds, then what
 * is left when rest() holds.
 */
template <typename Add, typename More, typename Rest>
inline void
RasterWalkBox(int64_t pos, int64_t rem, Add add, More more, Rest rest)
{
   if (pos & 0xFFFF) {
      int64_t w = 0x10000 - (pos & 0xFFFF);
      add(pos, w);
      pos += w;
      rem -= w;
   }
   while (rem > 0xFFFF && more(pos)) {
      add(pos, 0x10000);
      pos += 0x10000;
      rem -= 0x10000;
   }
   if (rem > 0 && rest()) {
      add(pos, rem);
   }
}

/* One channel of a box average: the weighted sum back to 0..255. */
inline uint32_t
RasterBoxChannel(uint64_t sum, int64_t step, int64_t recip)
{
   uint64_t v = (((uint64_t)(step >> 1) + sum) * (uint64_t)recip) >> 32;
   return v > 255 ? 255 : (uint32_t)v;
}

struct RasterScaler {
   const uint8_t *src;       /* srcRect's top-left pixel */
   int64_t srcPitch;
   int64_t srcW, srcH;
   uint32_t outW;            /* clipped width */
   bool filter;
   int64_t startX, stepX, recipX;
   int64_t startY, stepY, recipY;
   uint32_t cacheRows;
   uint8_t *cache;           /* cacheRows buffers of outW * 4 + 4 bytes */
   int64_t cachedRow[kMaxCacheRows];
   /*
    * Nearest and two-tap modes: the source column (and weight) of every
    * destination column, the same for every row, so worked out once.
    * Two-tap positions before the first pixel take weight 0 on pixels 0
    * and 1, those at or past the last weight 256 on the last two: the
    * blend then gives exactly the first or the last pixel.
    */
   int32_t *colIdx;
   uint16_t (*colW)[4];      /* two-tap weight, four times for the lanes */
};

enum class RasterHMode { Nearest, TwoTap, Box };

RasterHMode
RasterHorizontalMode(const RasterScaler *sc)
{
   if (!sc->filter || sc->srcW == 1 || sc->stepX == 0x10000) {
      return RasterHMode::Nearest;
   }
   return sc->stepX < 0x20000 ? RasterHMode::TwoTap : RasterHMode::Box;
}

void
RasterBuildColumns(RasterScaler *sc)
{
   const RasterHMode mode = RasterHorizontalMode(sc);
   const int64_t lastPos = (sc->srcW - 1) << 16;
   int64_t x = sc->startX;

   sc->colIdx = nullptr;
   sc->colW = nullptr;
   if (mode == RasterHMode::Box) {
      return;
   }
   sc->colIdx = (int32_t *)Util_SafeMalloc((size_t)sc->outW * sizeof *sc->colIdx + 1);
   if (mode == RasterHMode::TwoTap) {
      sc->colW = (uint16_t(*)[4])Util_SafeMalloc((size_t)sc->outW * sizeof *sc->colW + 1);
   }
   for (uint32_t i = 0; i < sc->outW; i++, x += sc->stepX) {
      int64_t idx;
      uint16_t w = 0;
      if (mode == RasterHMode::Nearest) {
         idx = x >= lastPos ? sc->srcW - 1 : x < 0 ? 0 : x >> 16;
      } else if (x < 0) {
         idx = 0;
      } else if (x >= lastPos) {
         idx = sc->srcW - 2;
         w = 256;
      } else {
         idx = x >> 16;
         w = (uint16_t)(((x & 0xFFFF) + 128) >> 8);
      }
      sc->colIdx[i] = (int32_t)idx;
      if (sc->colW != nullptr) {
         for (uint16_t &lane : sc->colW[i]) {
            lane = w;
         }
      }
   }
}

/* The horizontal pass: outW pixels of source row r. */
void
Raster_ScaleRow(const RasterScaler *sc, int64_t r, uint32_t *out)
{
   const uint8_t *row = sc->src + r * sc->srcPitch;
   const int64_t lastPos = (sc->srcW - 1) << 16;
   const uint32_t lastPx = RasterLoad32(row + (sc->srcW - 1) * 4);
   const int64_t step = sc->stepX;
   int64_t x = sc->startX;

   const RasterHMode mode = RasterHorizontalMode(sc);
   if (mode == RasterHMode::Nearest) {
      const int32_t *idx = sc->colIdx;
      const uint32_t outW = sc->outW;
      for (uint32_t i = 0; i < outW; i++) {
         out[i] = RasterLoad32(row + (size_t)idx[i] * 4);
      }
      return;
   }
   if (mode == RasterHMode::TwoTap) {
      /* Locals: the stores through out could otherwise alias the scaler record. */
      const int32_t *idx = sc->colIdx;
      const uint16_t(*colW)[4] = sc->colW;
      const uint32_t outW = sc->outW;
      const __m128i full = _mm_set1_epi16(256);
      uint32_t i = 0;
      for (; i + 4 <= outW; i += 4) {
         /* Both taps of a pixel are neighbours: one 8-byte load holds them. */
         const __m128i q0 =
            _mm_loadl_epi64((const __m128i *)(const void *)(row + (size_t)idx[i] * 4));
         const __m128i q1 =
            _mm_loadl_epi64((const __m128i *)(const void *)(row + (size_t)idx[i + 1] * 4));
         const __m128i q2 =
            _mm_loadl_epi64((const __m128i *)(const void *)(row + (size_t)idx[i + 2] * 4));
         const __m128i q3 =
            _mm_loadl_epi64((const __m128i *)(const void *)(row + (size_t)idx[i + 3] * 4));
         const __m128i ab01 = _mm_unpacklo_epi32(q0, q1);   /* a0 a1 b0 b1 */
         const __m128i ab23 = _mm_unpacklo_epi32(q2, q3);
         const __m128i a01 = ab01, b01 = _mm_srli_si128(ab01, 8);
         const __m128i a23 = ab23, b23 = _mm_srli_si128(ab23, 8);
         const __m128i w01 = _mm_loadu_si128((const __m128i *)(const void *)colW[i]);
         const __m128i w23 = _mm_loadu_si128((const __m128i *)(const void *)colW[i + 2]);
         const __m128i lo = RasterBlendLanes(a01, b01, _mm_sub_epi16(full, w01), w01);
         const __m128i hi = RasterBlendLanes(a23, b23, _mm_sub_epi16(full, w23), w23);
         _mm_storeu_si128((__m128i *)(void *)(out + i), _mm_packus_epi16(lo, hi));
      }
      for (; i < outW; i++) {
         const uint8_t *p = row + (size_t)idx[i] * 4;
         out[i] = RasterBlend2(RasterLoad32(p), RasterLoad32(p + 4), colW[i][0]);
      }
      return;
   }

   for (uint32_t i = 0; i < sc->outW; i++, x += step) {
      if (x >= lastPos) {
         out[i] = lastPx;
         continue;
      }
      uint64_t sum[4] = {0, 0, 0, 0};
      auto add = [&](int64_t at, int64_t w) {
         int64_t idx = at >> 16;
         uint32_t p = RasterLoad32(row + (idx > sc->srcW - 1 ? sc->srcW - 1 : idx) * 4);
         for (int c = 0; c < 4; c++) {
            sum[c] += (uint64_t)w * ((p >> (8 * c)) & 0xFF);
         }
      };
      /* What is left, also a span reaching past the last pixel, lands on it. */
      RasterWalkBox(x < 0 ? 0 : x, step, add, [&](int64_t pos) { return pos < lastPos; },
                    [] { return true; });
      uint32_t v = 0;
      for (int c = 0; c < 4; c++) {
         v |= RasterBoxChannel(sum[c], step, sc->recipX) << (8 * c);
      }
      out[i] = v;
   }
}

inline int64_t
RasterClampRow(const RasterScaler *sc, int64_t y)
{
   int64_t r = (y < 0 ? 0 : y) >> 16;
   return r > sc->srcH - 1 ? sc->srcH - 1 : r;
}

const uint32_t *
RasterCachedRow(RasterScaler *sc, int64_t r)
{
   uint32_t e = (uint32_t)(r % sc->cacheRows);
   uint32_t *buf = (uint32_t *)(void *)(sc->cache + (size_t)e * ((size_t)sc->outW * 4 + 4));
   if (sc->cachedRow[e] != r) {
      Raster_ScaleRow(sc, r, buf);
      sc->cachedRow[e] = r;
   }
   return buf;
}

/* The vertical pass over the clipped destination rows. */
void
Raster_ScaleRows(RasterScaler *sc, uint8_t *dstRow, uint32_t dstPitch, uint32_t outH)
{
   const int64_t step = sc->stepY;
   const bool nearest = !sc->filter || sc->srcH == 1 || step == 0x10000;
   uint32_t *acc = nullptr;
   int64_t y = sc->startY;

   if (!nearest && step >= 0x20000) {
      acc = (uint32_t *)Util_SafeMalloc((size_t)sc->outW * 4 * sizeof *acc);
   }
   for (uint32_t j = 0; j < outH; j++, y += step, dstRow += dstPitch) {
      uint32_t *out = (uint32_t *)(void *)dstRow;
      if (nearest) {
         memcpy(out, RasterCachedRow(sc, RasterClampRow(sc, y)), (size_t)sc->outW * 4);
      } else if (acc == nullptr) {
         const uint32_t *a = RasterCachedRow(sc, RasterClampRow(sc, y));
         const uint32_t *b = RasterCachedRow(sc, RasterClampRow(sc, y + 0x10000));
         RasterBlendRow(out, a, b, sc->outW, (uint32_t)(((y & 0xFFFF) + 128) >> 8));
      } else {
         memset(acc, 0, (size_t)sc->outW * 4 * sizeof *acc);
         int entries = 0;
         auto add = [&](int64_t at, int64_t span) {
            const uint32_t w = (uint32_t)span;
            const uint32_t *row = RasterCachedRow(sc, RasterClampRow(sc, at));
            for (uint32_t i = 0; i < sc->outW; i++) {
               uint32_t p = row[i];
               acc[i * 4] += w * (p & 0xFF);
               acc[i * 4 + 1] += w * ((p >> 8) & 0xFF);
               acc[i * 4 + 2] += w * ((p >> 16) & 0xFF);
               acc[i * 4 + 3] += w * (p >> 24);
            }
            entries++;
         };
         auto room = [&] { return entries < kMaxBoxEntries; };
         RasterWalkBox(y < 0 ? 0 : y, step, add, [&](int64_t) { return room(); }, room);
         for (uint32_t i = 0; i < sc->outW; i++) {
            uint32_t v = 0;
            for (int c = 0; c < 4; c++) {
               v |= RasterBoxChannel(acc[i * 4 + c], step, sc->recipY) << (8 * c);
            }
            memcpy(&out[i], &v, 4);
         }
      }
   }
   free(acc);
}

} // namespace

void
Raster_ScaleRect(void *dst, uint32_t dstPitch, const Rect *dstRect, const Rect *clipRect,
                 const void *src, uint32_t srcPitch, const Rect *srcRect, int filter)
{
   const int64_t srcW = RasterRectSize(srcRect->left, srcRect->right);
   const int64_t srcH = RasterRectSize(srcRect->top, srcRect->bottom);
   Rect clipped;

   if (Rect_IsEmpty(dstRect) || srcW == 0 || srcH == 0 ||
       !Rect_Intersect(&clipped, dstRect, clipRect)) {
      return;
   }

   int64_t dw = (int64_t)dstRect->right - dstRect->left;
   int64_t dh = (int64_t)dstRect->bottom - dstRect->top;
   float dwf = dw > INT32_MAX ? 2147483648.0f : (float)dw;
   float dhf = dh > INT32_MAX ? 2147483648.0f : (float)dh;
   float scaleX = dwf / (float)srcW;
   float scaleY = dhf / (float)srcH;

   RasterScaler sc;
   sc.src = (const uint8_t *)src + (ptrdiff_t)srcRect->top * srcPitch +
            (ptrdiff_t)srcRect->left * 4;
   sc.srcPitch = srcPitch;
   sc.srcW = srcW;
   sc.srcH = srcH;
   sc.outW = (uint32_t)((int64_t)clipped.right - clipped.left);
   sc.filter = filter == RASTER_SCALE_FILTER;
   sc.stepX = (int64_t)(65536.0f / scaleX);
   sc.stepY = (int64_t)(65536.0f / scaleY);
   sc.recipX = (int64_t)(scaleX * 65536.0f);
   sc.recipY = (int64_t)(scaleY * 65536.0f);
   sc.startX = ((int64_t)clipped.left - dstRect->left) * sc.stepX;
   sc.startY = ((int64_t)clipped.top - dstRect->top) * sc.stepY;
   if (sc.filter) {
      sc.startX += sc.stepX / 2 - 0x8000;
      sc.startY += sc.stepY / 2 - 0x8000;
      int64_t n = ((sc.stepY + 0xFFFF) >> 16) + 1;
      /* The two-row blend needs rows y and y + 1 at once, also when stepY is 0. */
      sc.cacheRows = (uint32_t)(n > kMaxCacheRows ? kMaxCacheRows : n < 2 ? 2 : n);
   } else {
      sc.cacheRows = 1;
   }
   for (int64_t &r : sc.cachedRow) {
      r = -1;
   }
   sc.cache = (uint8_t *)Util_SafeMalloc((size_t)sc.cacheRows * ((size_t)sc.outW * 4 + 4));
   RasterBuildColumns(&sc);

   uint8_t *dstRow = (uint8_t *)dst + (ptrdiff_t)clipped.top * dstPitch +
                     (ptrdiff_t)clipped.left * 4;
   Raster_ScaleRows(&sc, dstRow, dstPitch, (uint32_t)((int64_t)clipped.bottom - clipped.top));
   free(sc.cache);
   free(sc.colIdx);
   free(sc.colW);
}

void
Raster_CopyRectKeyed(void *dst, const void *src, const void *key, uint32_t dstPitch,
                     uint32_t srcPitch, uint32_t keyPitch, uint32_t keyValue, uint32_t x,
                     uint32_t y, uint32_t width, uint32_t height, uint32_t keyDepth)
{
   const uint32_t keyBytes = keyDepth == 32 ? 4 : keyDepth == 16 ? 2 : 1;

   for (uint32_t j = 0; j < height; j++) {
      uint8_t *d = RasterAt((uint8_t *)dst, dstPitch, 4, x, y + j);
      const uint8_t *s = (const uint8_t *)src + (size_t)j * srcPitch;
      const uint8_t *k = RasterAt((const uint8_t *)key, keyPitch, keyBytes, x, y + j);
      for (uint32_t i = 0; i < width; i++) {
         bool match;
         if (keyBytes == 4) {
            match = (RasterLoad32(k + (size_t)i * 4) & 0xFFFFFF) == (keyValue & 0xFFFFFF);
         } else if (keyBytes == 2) {
            uint16_t kv;
            memcpy(&kv, k + (size_t)i * 2, 2);
            match = kv == keyValue;
         } else {
            match = k[i] == keyValue;
         }
         if (match) {
            memcpy(d + (size_t)i * 4, s + (size_t)i * 4, 4);
         }
      }
   }
}

void
Raster_BlendPremultiplied(void *dst, uint32_t dstX, uint32_t dstY, uint32_t dstPitch,
                          const void *src, uint32_t srcX, uint32_t srcY, uint32_t srcPitch,
                          uint32_t width, uint32_t height)
{
   for (uint32_t j = 0; j < height; j++) {
      uint8_t *d = RasterAt((uint8_t *)dst, dstPitch, 4, dstX, dstY + j);
      const uint8_t *s = RasterAt((const uint8_t *)src, srcPitch, 4, srcX, srcY + j);
      for (uint32_t i = 0; i < width; i++, d += 4, s += 4) {
         uint32_t inv = 255 - s[3];
         for (int c = 0; c < 3; c++) {
            uint32_t v = d[c] * inv / 255 + s[c];
            d[c] = (uint8_t)(v > 255 ? 255 : v);
         }
      }
   }
}
