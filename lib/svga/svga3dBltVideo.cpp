/*
 * svga3dBltVideo.cpp --
 *
 *    Row converters between the video formats (UYVY, YUY2, NV12, YV12,
 *    AYUV) and 32-bit B, G, R, A byte order colour, for the pairs that
 *    have no integer converter. They give the bytes of the per-texel path
 *    (SDraw_Get / SDraw_Put) exactly. Each result is first estimated with
 *    one affine sum of the texel's bytes, four to sixteen lanes at a time
 *    (single floats, or exact integer sums for colour into video on AVX2);
 *    a lane whose estimate lies too near a rounding step is redone with
 *    the per-texel path's own operations: every double product there
 *    depends on one byte only, so it comes from a table, and the sums, the
 *    narrowing to float and the float scaling follow in the same order.
 */
#include <immintrin.h>
#include <math.h>
#include <string.h>

#include <vector>

#include "sDraw.h"
#include "svga3dBlt.h"
#include "svga3dBltInt.h"
#include "vm_assert.h"

namespace {

struct VideoTables {
   /* YUV to colour: y + rv, (y - gu) - gv, y + bu, the minus folded in. */
   double y[256], rv[256], gu[256], gv[256], bu[256];
   /* Colour to YUV: the products with the float channel values. */
   double yr[256], yg[256], yb[256];
   double ur[256], ug[256], ub[256];
   double vr[256], vg[256], vb[256];
   uint8_t alphaToRGB[256];    /* an AYUV alpha byte into 8-bit UNORM */
   uint8_t alphaToAYUV[256];   /* an 8-bit UNORM alpha into AYUV */

   VideoTables()
   {
      for (int i = 0; i < 256; i++) {
         double Y = 1.16894976 * ((double)i / 255.0 - 0.0625);
         double c = (double)i / 255.0 - 0.5;
         y[i] = Y;
         rv[i] = 1.60228608 * c;
         gu[i] = -(0.39329792 * c);
         gv[i] = -(0.81615616 * c);
         bu[i] = 2.02514176 * c;
         double f = (float)((double)i / 255.0);
         yr[i] = 0.255785242282 * f;
         yg[i] = 0.502160190982 * f;
         yb[i] = 0.0975233252907 * f;
         ur[i] = -0.147644033362 * f;
         ug[i] = -(0.289856268991 * f);
         ub[i] = 0.437500302353 * f;
         vr[i] = 0.437499839244 * f;
         vg[i] = -(0.366351578571 * f);
         vb[i] = -(0.0711482606732 * f);
         float a = (float)i / 255.0f;
         alphaToRGB[i] = (uint8_t)(a >= 1.0f ? 255 : (a > 0.0f ? (int)truncf(a * 255.0f + 0.5f) : 0));
         float fa = (float)f;
         alphaToAYUV[i] = (uint8_t)(fa >= 1.0f ? 255 : (fa > 0.0f ? (int)(fa * 255.0f + 0.5f) : 0));
      }
   }
};

const VideoTables &
Tables()
{
   static const VideoTables tables;
   return tables;
}

inline uint32_t
Unorm1(float v)
{
   if (v >= 1.0f) {
      return 255;
   }
   if (!(v > 0.0f)) {
      return 0;
   }
   return (uint32_t)truncf(v * 255.0f + 0.5f);
}

/* Four 32-bit lanes of each channel into four B, G, R, A texels. */
inline __m128i
Interleave4(__m128i b, __m128i g, __m128i r, __m128i a)
{
   __m128i v = _mm_packus_epi16(_mm_packs_epi32(b, g), _mm_packs_epi32(r, a));
   __m128i x = _mm_unpacklo_epi8(v, _mm_srli_si128(v, 8));
   return _mm_unpacklo_epi8(x, _mm_srli_si128(x, 8));
}

enum class Alpha { KEEP, OPAQUE, FROM_SOURCE };

bool HaveAVX2();
uint32_t YUVRowToRGB8(const uint8_t *Y, const uint8_t *U, const uint8_t *V, const uint8_t *A,
                      Alpha alpha, uint8_t *out, uint32_t n);

/*
 * The fast estimate: each result as one single-float affine sum t of the
 * bytes, before truncation. It lies within 3e-4 of the value the exact
 * operations truncate (both round a few times near 256 at most), so with
 * t lowered by kMargin, trunc(t) is the exact result unless t lies within
 * 2 * kMargin below an integer: such lanes are flagged and redone with the
 * exact operations. The byte-range tests check every input of each row
 * function against the per-texel path.
 */
constexpr double kMargin = 1.0 / 2048;

inline __m128
Bytes4(const uint8_t *p)
{
   int w;
   memcpy(&w, p, 4);
   __m128i z = _mm_setzero_si128();
   return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(w), z), z));
}

inline __m128i
TruncChecked(__m128 t, __m128 *bad)
{
   __m128i q = _mm_cvttps_epi32(t);
   __m128 frac = _mm_sub_ps(t, _mm_cvtepi32_ps(q));
   *bad = _mm_or_ps(*bad, _mm_cmpgt_ps(frac, _mm_set1_ps((float)(1.0 - 2 * kMargin))));
   return q;
}

/* One texel with the exact operations. */
inline void
YUVToRGB1(const VideoTables &t, uint8_t Y, uint8_t U, uint8_t V, const uint8_t *A, Alpha alpha,
          uint8_t *d)
{
   double y = t.y[Y];
   d[0] = (uint8_t)Unorm1((float)(y + t.bu[U]));
   d[1] = (uint8_t)Unorm1((float)((y + t.gu[U]) + t.gv[V]));
   d[2] = (uint8_t)Unorm1((float)(y + t.rv[V]));
   if (alpha == Alpha::OPAQUE) {
      d[3] = 255;
   } else if (alpha == Alpha::FROM_SOURCE) {
      d[3] = t.alphaToRGB[*A];
   }
}

/* n texels of Y, U, V (and A) bytes into B, G, R, A texels at out. */
void
YUVRowToRGB(const uint8_t *Y, const uint8_t *U, const uint8_t *V, const uint8_t *A, Alpha alpha,
            uint8_t *out, uint32_t n)
{
   const VideoTables &t = Tables();
   const double base = -1.16894976 * 15.9375 + 0.5 - kMargin;
   const __m128 kY = _mm_set1_ps(1.16894976f);
   const __m128 kRV = _mm_set1_ps(1.60228608f), cR = _mm_set1_ps((float)(base - 1.60228608 * 127.5));
   const __m128 kGU = _mm_set1_ps(-0.39329792f), kGV = _mm_set1_ps(-0.81615616f);
   const __m128 cG = _mm_set1_ps((float)(base + (0.39329792 + 0.81615616) * 127.5));
   const __m128 kBU = _mm_set1_ps(2.02514176f), cB = _mm_set1_ps((float)(base - 2.02514176 * 127.5));
   uint32_t j = HaveAVX2() ? YUVRowToRGB8(Y, U, V, A, alpha, out, n) : 0;
   for (; j + 4 <= n; j += 4) {
      __m128 y = _mm_mul_ps(Bytes4(Y + j), kY), u = Bytes4(U + j), v = Bytes4(V + j);
      __m128 bad = _mm_setzero_ps();
      __m128i r = TruncChecked(_mm_add_ps(y, _mm_add_ps(_mm_mul_ps(v, kRV), cR)), &bad);
      __m128i g = TruncChecked(
         _mm_add_ps(y, _mm_add_ps(_mm_add_ps(_mm_mul_ps(u, kGU), _mm_mul_ps(v, kGV)), cG)), &bad);
      __m128i b = TruncChecked(_mm_add_ps(y, _mm_add_ps(_mm_mul_ps(u, kBU), cB)), &bad);
      uint8_t *d = out + 4 * j;
      __m128i a;
      if (alpha == Alpha::FROM_SOURCE) {
         a = _mm_setr_epi32(t.alphaToRGB[A[j]], t.alphaToRGB[A[j + 1]], t.alphaToRGB[A[j + 2]],
                            t.alphaToRGB[A[j + 3]]);
      } else {
         a = _mm_set1_epi32(255);
      }
      __m128i px = Interleave4(b, g, r, a);
      if (alpha == Alpha::KEEP) {
         __m128i keep = _mm_set1_epi32((int)0xFF000000u);
         px = _mm_or_si128(_mm_andnot_si128(keep, px),
                           _mm_and_si128(keep, _mm_loadu_si128((const __m128i *)d)));
      }
      _mm_storeu_si128((__m128i *)d, px);
      for (int m = _mm_movemask_ps(bad); m != 0; m &= m - 1) {
         uint32_t k = j + (uint32_t)__builtin_ctz((unsigned)m);
         YUVToRGB1(t, Y[k], U[k], V[k], A + k, alpha, out + 4 * k);
      }
   }
   for (; j < n; j++) {
      YUVToRGB1(t, Y[j], U[j], V[j], A + j, alpha, out + 4 * j);
   }
}

/* One texel into Y, U, V bytes with the exact operations. */
inline uint8_t
ExactLuma(const VideoTables &t, const uint8_t *p, float rnd)
{
   float y = (float)((t.yr[p[2]] + t.yg[p[1]]) + t.yb[p[0]]) + 0.0625f;
   return (uint8_t)(int32_t)truncf(y * 255.0f + rnd);
}

inline void
ExactChroma(const VideoTables &t, const uint8_t *p, float rnd, uint8_t *U, uint8_t *V)
{
   float u = (float)((t.ur[p[2]] + t.ug[p[1]]) + t.ub[p[0]]) + 0.5f;
   float v = (float)((t.vr[p[2]] + t.vg[p[1]]) + t.vb[p[0]]) + 0.5f;
   *U = (uint8_t)(int32_t)truncf(u * 255.0f + rnd);
   *V = (uint8_t)(int32_t)truncf(v * 255.0f + rnd);
}

/*
 * The same estimates eight lanes wide, for processors with AVX2; each
 * returns how many texels it did, a multiple of 8, and redoes flagged
 * lanes with the exact code itself.
 */
#define NVL_AVX2 __attribute__((target("avx2")))

NVL_AVX2 inline __m256
Bytes8(const uint8_t *p)
{
   return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64((const __m128i *)p)));
}

/* Eight lanes of 32 bits down to eight bytes, in order. */
NVL_AVX2 inline __m128i
Pack8(__m256i q)
{
   __m128i w = _mm_packs_epi32(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1));
   return _mm_packus_epi16(w, w);
}

/*
 * The largest fraction the truncation of three channels dropped: one test
 * for all three of whether a lane lies near a rounding step.
 */
NVL_AVX2 inline __m256
LargestFraction(__m256 r, __m256 g, __m256 b, __m256i ri, __m256i gi, __m256i bi)
{
   return _mm256_max_ps(_mm256_max_ps(_mm256_sub_ps(r, _mm256_cvtepi32_ps(ri)),
                                      _mm256_sub_ps(g, _mm256_cvtepi32_ps(gi))),
                        _mm256_sub_ps(b, _mm256_cvtepi32_ps(bi)));
}

template <Alpha alpha>
NVL_AVX2 uint32_t
YUVRowToRGB8Of(const uint8_t *Y, const uint8_t *U, const uint8_t *V, const uint8_t *A,
               uint8_t *out, uint32_t n)
{
   const VideoTables &t = Tables();
   const double base = -1.16894976 * 15.9375 + 0.5 - kMargin;
   const __m256 kY = _mm256_set1_ps(1.16894976f);
   const __m256 kRV = _mm256_set1_ps(1.60228608f);
   const __m256 cR = _mm256_set1_ps((float)(base - 1.60228608 * 127.5));
   const __m256 kGU = _mm256_set1_ps(-0.39329792f), kGV = _mm256_set1_ps(-0.81615616f);
   const __m256 cG = _mm256_set1_ps((float)(base + (0.39329792 + 0.81615616) * 127.5));
   const __m256 kBU = _mm256_set1_ps(2.02514176f);
   const __m256 cB = _mm256_set1_ps((float)(base - 2.02514176 * 127.5));
   uint32_t j = 0;
   for (; j + 8 <= n; j += 8) {
      __m256 y = _mm256_mul_ps(Bytes8(Y + j), kY), u = Bytes8(U + j), v = Bytes8(V + j);
      __m256 tr = _mm256_add_ps(y, _mm256_add_ps(_mm256_mul_ps(v, kRV), cR));
      __m256 tg = _mm256_add_ps(
         y, _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(u, kGU), _mm256_mul_ps(v, kGV)), cG));
      __m256 tb = _mm256_add_ps(y, _mm256_add_ps(_mm256_mul_ps(u, kBU), cB));
      __m256i r = _mm256_cvttps_epi32(tr), g = _mm256_cvttps_epi32(tg);
      __m256i b = _mm256_cvttps_epi32(tb);
      __m256 worst = LargestFraction(tr, tg, tb, r, g, b);
      __m256 bad = _mm256_cmp_ps(worst, _mm256_set1_ps((float)(1.0 - 2 * kMargin)), _CMP_GT_OQ);
      __m256i a = alpha == Alpha::FROM_SOURCE
                     ? _mm256_setr_epi32(t.alphaToRGB[A[j]], t.alphaToRGB[A[j + 1]],
                                         t.alphaToRGB[A[j + 2]], t.alphaToRGB[A[j + 3]],
                                         t.alphaToRGB[A[j + 4]], t.alphaToRGB[A[j + 5]],
                                         t.alphaToRGB[A[j + 6]], t.alphaToRGB[A[j + 7]])
                     : _mm256_set1_epi32(255);
      /* Per 128-bit half: four texels, as Interleave4 does. */
      __m256i px = _mm256_packus_epi16(_mm256_packs_epi32(b, g), _mm256_packs_epi32(r, a));
      px = _mm256_unpacklo_epi8(px, _mm256_srli_si256(px, 8));
      px = _mm256_unpacklo_epi8(px, _mm256_srli_si256(px, 8));
      __m256i *d = (__m256i *)(out + 4 * j);
      if constexpr (alpha == Alpha::KEEP) {
         px = _mm256_blendv_epi8(px, _mm256_loadu_si256(d),
                                 _mm256_set1_epi32((int)0xFF000000u));
      }
      _mm256_storeu_si256(d, px);
      for (int m = _mm256_movemask_ps(bad); m != 0; m &= m - 1) {
         uint32_t k = j + (uint32_t)__builtin_ctz((unsigned)m);
         YUVToRGB1(t, Y[k], U[k], V[k], A + k, alpha, out + 4 * k);
      }
   }
   return j;
}

/* One loop per alpha mode, so that none tests it per step. */
NVL_AVX2 uint32_t
YUVRowToRGB8(const uint8_t *Y, const uint8_t *U, const uint8_t *V, const uint8_t *A, Alpha alpha,
             uint8_t *out, uint32_t n)
{
   switch (alpha) {
   case Alpha::KEEP:
      return YUVRowToRGB8Of<Alpha::KEEP>(Y, U, V, A, out, n);
   case Alpha::OPAQUE:
      return YUVRowToRGB8Of<Alpha::OPAQUE>(Y, U, V, A, out, n);
   default:
      return YUVRowToRGB8Of<Alpha::FROM_SOURCE>(Y, U, V, A, out, n);
   }
}

/*
 * Video rows read in place, sixteen texels per step on AVX2 with FMA,
 * without the Y, U, V rows in between. The chroma terms of a pair are
 * computed once and serve both of its texels; each texel's estimate is
 * the same affine sum as YUVRowToRGB8Of's, with fused multiply-adds. AYUV
 * has no pairs and goes eight texels per step.
 */
enum class Source { UYVY, YUY2, NV12, YV12, AYUV };

struct VideoRow {
   const uint8_t *row;   /* UYVY, YUY2, AYUV: the first texel's bytes */
   const uint8_t *luma;  /* NV12, YV12: the first texel's luma byte */
   const uint8_t *pu;    /* NV12, YV12: the chroma of the first (even) texel */
   const uint8_t *pv;
};

/* The Y, U, V (and A) bytes of texel k of a row. */
template <Source S>
inline void
TexelBytes(const VideoRow &r, uint32_t k, uint8_t *Y, uint8_t *U, uint8_t *V, uint8_t *A)
{
   if constexpr (S == Source::UYVY || S == Source::YUY2) {
      const uint8_t *g = r.row + (size_t)(k / 2) * 4;
      bool uyvy = S == Source::UYVY;
      *Y = r.row[2 * (size_t)k + (uyvy ? 1 : 0)];
      *U = g[uyvy ? 0 : 1];
      *V = g[uyvy ? 2 : 3];
   } else if constexpr (S == Source::AYUV) {
      const uint8_t *p = r.row + 4 * (size_t)k;
      *V = p[0];
      *U = p[1];
      *Y = p[2];
      *A = p[3];
   } else {
      size_t c = (size_t)(k / 2) * (S == Source::NV12 ? 2 : 1);
      *Y = r.luma[k];
      *U = r.pu[c];
      *V = r.pv[c];
   }
}

/*
 * Sixteen texels from texel j (even): their luma as two vectors of eight
 * lanes, and the chroma of their eight pairs in the order 0 1 4 5 | 2 3 6 7,
 * which unpacklo / unpackhi of each half spread over the texels in order.
 */
template <Source S>
NVL_AVX2 inline void
Load16(const VideoRow &r, uint32_t j, __m256i *y0, __m256i *y1, __m256i *u, __m256i *v)
{
   const __m256i m = _mm256_set1_epi32(0xFF);
   if constexpr (S == Source::UYVY || S == Source::YUY2) {
      __m256i x = _mm256_loadu_si256((const __m256i *)(r.row + 2 * (size_t)j));
      __m256i y = S == Source::UYVY ? _mm256_srli_epi16(x, 8)
                                    : _mm256_and_si256(x, _mm256_set1_epi16(0xFF));
      *y0 = _mm256_cvtepu16_epi32(_mm256_castsi256_si128(y));
      *y1 = _mm256_cvtepu16_epi32(_mm256_extracti128_si256(y, 1));
      __m256i g = _mm256_permute4x64_epi64(x, _MM_SHUFFLE(3, 1, 2, 0));
      int us = S == Source::UYVY ? 0 : 8;
      *u = _mm256_and_si256(_mm256_srli_epi32(g, us), m);
      *v = _mm256_and_si256(_mm256_srli_epi32(g, us + 16), m);
   } else {
      *y0 = _mm256_cvtepu8_epi32(_mm_loadl_epi64((const __m128i *)(r.luma + j)));
      *y1 = _mm256_cvtepu8_epi32(_mm_loadl_epi64((const __m128i *)(r.luma + j + 8)));
      if constexpr (S == Source::NV12) {
         __m256i p = _mm256_cvtepu16_epi32(_mm_loadu_si128((const __m128i *)(r.pu + j)));
         p = _mm256_permute4x64_epi64(p, _MM_SHUFFLE(3, 1, 2, 0));
         *u = _mm256_and_si256(p, m);
         *v = _mm256_srli_epi32(p, 8);
      } else {
         __m256i pu = _mm256_cvtepu8_epi32(_mm_loadl_epi64((const __m128i *)(r.pu + j / 2)));
         __m256i pv = _mm256_cvtepu8_epi32(_mm_loadl_epi64((const __m128i *)(r.pv + j / 2)));
         *u = _mm256_permute4x64_epi64(pu, _MM_SHUFFLE(3, 1, 2, 0));
         *v = _mm256_permute4x64_epi64(pv, _MM_SHUFFLE(3, 1, 2, 0));
      }
   }
}

/*
 * The estimate of these rows lies within 4.6e-5 of the value the exact
 * operations truncate for every Y, U, V triple (the tests go through all
 * of them), so a finer margin than kMargin serves: fewer lanes redone.
 */
constexpr double kRowMargin = 1.0 / 8192;

/*
 * The estimates of the in-place rows are scaled by 2^16, exactly (a power
 * of two changes no rounding): one truncation then gives the result in the
 * high bits and the fraction the test needs in the low 16.
 */
constexpr int kRowFracBits = 16;
constexpr double kRowScale = 1 << kRowFracBits;

struct Chroma8 {
   __m256 r, g, b;   /* (v * kRV + cR, u * kGU + (v * kGV + cG), u * kBU + cB) * kRowScale */
};

/*
 * The in-place rows need FMA as well: a fused multiply-add gives each
 * term one rounding instead of two, and moves the adds off the pipes that
 * the conversions and the fraction test keep busy.
 */
#define NVL_AVX2_FMA __attribute__((target("avx2,fma")))

NVL_AVX2_FMA inline Chroma8
ChromaTerms8(__m256i u32, __m256i v32)
{
   const double base = -1.16894976 * 15.9375 + 0.5 - kRowMargin;
   const double s = kRowScale;
   __m256 u = _mm256_cvtepi32_ps(u32), v = _mm256_cvtepi32_ps(v32);
   Chroma8 c;
   c.r = _mm256_fmadd_ps(v, _mm256_set1_ps((float)(1.60228608f * s)),
                         _mm256_set1_ps((float)((float)(base - 1.60228608 * 127.5) * s)));
   c.g = _mm256_fmadd_ps(
      u, _mm256_set1_ps((float)(-0.39329792f * s)),
      _mm256_fmadd_ps(v, _mm256_set1_ps((float)(-0.81615616f * s)),
                      _mm256_set1_ps((float)((float)(base + (0.39329792 + 0.81615616) * 127.5) *
                                             s))));
   c.b = _mm256_fmadd_ps(u, _mm256_set1_ps((float)(2.02514176f * s)),
                         _mm256_set1_ps((float)((float)(base - 2.02514176 * 127.5) * s)));
   return c;
}

/*
 * Eight lanes of four channels, each saturated to a byte, into eight
 * texels of bytes c0 c1 c2 c3: per 128-bit half the packs give four of
 * each channel in turn, one byte shuffle puts them in texel order.
 */
NVL_AVX2 inline __m256i
Interleave8(__m256i c0, __m256i c1, __m256i c2, __m256i c3)
{
   __m256i px = _mm256_packus_epi16(_mm256_packs_epi32(c0, c1), _mm256_packs_epi32(c2, c3));
   return _mm256_shuffle_epi8(px, _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7,
                                                   11, 15, 0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10,
                                                   14, 3, 7, 11, 15));
}

/* The scaled, truncated estimates of eight texels' channels. */
struct Estimate8 {
   __m256i r, g, b;
};

NVL_AVX2_FMA inline Estimate8
Estimate8Of(__m256i y32, const Chroma8 &c)
{
   const __m256 kY = _mm256_set1_ps((float)(1.16894976f * kRowScale));
   __m256 y = _mm256_cvtepi32_ps(y32);
   return { _mm256_cvttps_epi32(_mm256_fmadd_ps(y, kY, c.r)),
            _mm256_cvttps_epi32(_mm256_fmadd_ps(y, kY, c.g)),
            _mm256_cvttps_epi32(_mm256_fmadd_ps(y, kY, c.b)) };
}

/*
 * Near a rounding step: a fraction of at least 1 - 2 * kRowMargin, the
 * low 16 bits of an estimate at kRowNear or above.
 */
constexpr int32_t kRowNear = (int32_t)((1.0 - 2 * kRowMargin) * kRowScale);

/* The largest fraction of each 32-bit lane, in its low 16 bits. */
NVL_AVX2 inline __m256i
LargestFraction16(const Estimate8 &e)
{
   return _mm256_max_epu16(_mm256_max_epu16(e.r, e.g), e.b);
}

/*
 * Whether any lane of these 16-bit fractions lies near a rounding step:
 * one test for a whole step; the high halves (the results) are left out.
 */
NVL_AVX2 inline bool
AnyNearStep(__m256i frac16)
{
   __m256i over = _mm256_subs_epu16(frac16, _mm256_set1_epi16((short)(kRowNear - 1)));
   return !_mm256_testz_si256(over, _mm256_set1_epi32((1 << kRowFracBits) - 1));
}

/* The lanes near a rounding step, one bit each. */
NVL_AVX2 inline uint32_t
NearStepLanes(const Estimate8 &e)
{
   const __m256i low = _mm256_set1_epi32((1 << kRowFracBits) - 1);
   __m256i frac = _mm256_and_si256(LargestFraction16(e), low);
   return (uint32_t)_mm256_movemask_ps(
      _mm256_castsi256_ps(_mm256_cmpgt_epi32(frac, _mm256_set1_epi32(kRowNear - 1))));
}

/* Eight texels k0 .. k0 + 7 from their estimates and alpha lanes, into B, G, R, A texels at out. */
template <Alpha alpha>
NVL_AVX2 inline void
Store8(uint32_t k0, const Estimate8 &e, __m256i a, uint8_t *out)
{
   /*
    * The results are the high 16 bits of the estimates: (B, G) and (R, A)
    * as 16-bit pairs, saturated to bytes, then into texel order.
    */
   __m256i bg = _mm256_blend_epi16(_mm256_srli_epi32(e.b, kRowFracBits), e.g, 0xAA);
   __m256i ra = _mm256_blend_epi16(_mm256_srli_epi32(e.r, kRowFracBits),
                                   _mm256_slli_epi32(a, 16), 0xAA);
   __m256i px = _mm256_shuffle_epi8(_mm256_packus_epi16(bg, ra),
                                    _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7,
                                                     14, 15, 0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12,
                                                     13, 6, 7, 14, 15));
   __m256i *d = (__m256i *)(out + 4 * (size_t)k0);
   if constexpr (alpha == Alpha::KEEP) {
      /* The kept bytes are read: ask for them early, the load would stall. */
      _mm_prefetch((const char *)d + 1024, _MM_HINT_T0);
      px = _mm256_blendv_epi8(px, _mm256_loadu_si256(d), _mm256_set1_epi32((int)0xFF000000u));
   }
   _mm256_storeu_si256(d, px);
}

/*
 * The texels of mask m from texel k0 on, redone with the exact operations.
 * A step reaches here about once in a hundred, so the one branch per step
 * is well predicted.
 */
template <Source S, Alpha alpha>
NVL_AVX2 __attribute__((noinline)) void
RedoNearStep(const VideoRow &r, uint32_t k0, uint32_t m, uint8_t *out)
{
   const VideoTables &t = Tables();
   for (; m != 0; m &= m - 1) {
      uint32_t k = k0 + (uint32_t)__builtin_ctz(m);
      uint8_t Y, U, V, A = 0;
      TexelBytes<S>(r, k, &Y, &U, &V, &A);
      YUVToRGB1(t, Y, U, V, &A, alpha, out + 4 * (size_t)k);
   }
}

template <Source S, Alpha alpha>
NVL_AVX2_FMA uint32_t
VideoRowToRGB8Of(const VideoRow &row, uint8_t *out, uint32_t n)
{
   const __m256i opaque = _mm256_set1_epi32(255);
   const VideoRow r = row;   /* a copy that the stores into out cannot alias */
   uint32_t j = 0;
   if constexpr (S == Source::AYUV) {
      for (; j + 8 <= n; j += 8) {
         /*
          * alphaToRGB is the identity: i / 255.0f * 255.0f is within an
          * ulp of i, and adding 0.5 and truncating gives i back.
          */
         const __m256i b = _mm256_set1_epi32(0xFF);
         __m256i x = _mm256_loadu_si256((const __m256i *)(r.row + 4 * (size_t)j));
         __m256i v = _mm256_and_si256(x, b), u = _mm256_and_si256(_mm256_srli_epi32(x, 8), b);
         __m256i y = _mm256_and_si256(_mm256_srli_epi32(x, 16), b);
         __m256i a = alpha == Alpha::FROM_SOURCE ? _mm256_srli_epi32(x, 24) : opaque;
         Estimate8 e = Estimate8Of(y, ChromaTerms8(u, v));
         Store8<alpha>(j, e, a, out);
         if (__builtin_expect(AnyNearStep(LargestFraction16(e)), 0)) {
            RedoNearStep<S, alpha>(r, j, NearStepLanes(e), out);
         }
      }
      return j;
   }
   for (; j + 16 <= n; j += 16) {
      __m256i y0, y1, u, v;
      Load16<S>(r, j, &y0, &y1, &u, &v);
      Chroma8 c = ChromaTerms8(u, v);
      Chroma8 lo = { _mm256_unpacklo_ps(c.r, c.r), _mm256_unpacklo_ps(c.g, c.g),
                     _mm256_unpacklo_ps(c.b, c.b) };
      Chroma8 hi = { _mm256_unpackhi_ps(c.r, c.r), _mm256_unpackhi_ps(c.g, c.g),
                     _mm256_unpackhi_ps(c.b, c.b) };
      Estimate8 e0 = Estimate8Of(y0, lo), e1 = Estimate8Of(y1, hi);
      Store8<alpha>(j, e0, opaque, out);
      Store8<alpha>(j + 8, e1, opaque, out);
      if (__builtin_expect(AnyNearStep(_mm256_max_epu16(LargestFraction16(e0),
                                                        LargestFraction16(e1))), 0)) {
         RedoNearStep<S, alpha>(r, j, NearStepLanes(e0) | NearStepLanes(e1) << 8, out);
      }
   }
   return j;
}

template <Source S>
NVL_AVX2_FMA uint32_t
VideoRowToRGB8Alpha(const VideoRow &r, Alpha alpha, uint8_t *out, uint32_t n)
{
   switch (alpha) {
   case Alpha::KEEP:
      return VideoRowToRGB8Of<S, Alpha::KEEP>(r, out, n);
   case Alpha::OPAQUE:
      return VideoRowToRGB8Of<S, Alpha::OPAQUE>(r, out, n);
   default:
      return VideoRowToRGB8Of<S, Alpha::FROM_SOURCE>(r, out, n);
   }
}

/* The texels done from the row's first, a multiple of 8. */
NVL_AVX2_FMA uint32_t
VideoRowToRGB8(SVGA3dSurfaceFormat f, const VideoRow &r, Alpha alpha, uint8_t *out, uint32_t n)
{
   switch (f) {
   case SVGA3D_UYVY:
      return VideoRowToRGB8Alpha<Source::UYVY>(r, alpha, out, n);
   case SVGA3D_YUY2:
      return VideoRowToRGB8Alpha<Source::YUY2>(r, alpha, out, n);
   case SVGA3D_NV12:
      return VideoRowToRGB8Alpha<Source::NV12>(r, alpha, out, n);
   case SVGA3D_YV12:
      return VideoRowToRGB8Alpha<Source::YV12>(r, alpha, out, n);
   default:
      return VideoRowToRGB8Alpha<Source::AYUV>(r, alpha, out, n);
   }
}

/*
 * Two planar rows that share one chroma row, sixteen texels of each per
 * step. The chroma terms of the eight pairs are computed once and serve
 * the four texels of each pair; nothing spreads them over the texels:
 * each row's luma is split into the even and the odd texels of the pairs
 * instead, in the chroma's lane order. Every lane's estimate is the same
 * sum as VideoRowToRGB8Of's, so the same lanes are redone and the bytes
 * are the same.
 *
 * Lane order of a step's eight pairs: 0 1 4 5 | 2 3 6 7. With it the even
 * and odd texels of each 128-bit half meet again, in texel order, by
 * unpacking within the halves only.
 */
constexpr uint8_t kEvenTexelOfLane[8] = { 0, 2, 8, 10, 4, 6, 12, 14 };

/* Byte b + o of each 128-bit half into 32-bit lane order, zero-extended. */
NVL_AVX2 inline __m256i
LaneBytes(int o)
{
   const uint8_t *t = kEvenTexelOfLane;
   auto b = [&](int l) { return (char)(t[l] + o); };
   return _mm256_setr_epi8(b(0), -1, -1, -1, b(1), -1, -1, -1, b(2), -1, -1, -1, b(3), -1, -1, -1,
                           b(4), -1, -1, -1, b(5), -1, -1, -1, b(6), -1, -1, -1, b(7), -1, -1, -1);
}

/* The 16 bytes at p in both 128-bit halves. */
NVL_AVX2 inline __m256i
Broadcast16(const uint8_t *p)
{
   return _mm256_broadcastsi128_si256(_mm_loadu_si128((const __m128i *)p));
}

/* Eight chroma bytes at p (one per pair) in lane order. */
NVL_AVX2 inline __m256i
PairBytes8(const uint8_t *p)
{
   int64_t q;
   memcpy(&q, p, 8);
   return _mm256_shuffle_epi8(_mm256_set1_epi64x(q),
                              _mm256_setr_epi8(0, -1, -1, -1, 1, -1, -1, -1, 4, -1, -1, -1, 5, -1,
                                               -1, -1, 2, -1, -1, -1, 3, -1, -1, -1, 6, -1, -1,
                                               -1, 7, -1, -1, -1));
}

/*
 * Eight texels' results as B, G | R, A byte words: per 128-bit half the
 * four (B, G) words, then the four (R, A) words. Alpha is 0 for KEEP, the
 * byte is taken from the destination later.
 */
template <Alpha alpha>
NVL_AVX2 inline __m256i
ChannelWords8(const Estimate8 &e)
{
   __m256i bg = _mm256_blend_epi16(_mm256_srli_epi32(e.b, kRowFracBits), e.g, 0xAA);
   __m256i ra = _mm256_srli_epi32(e.r, kRowFracBits);
   if constexpr (alpha == Alpha::OPAQUE) {
      ra = _mm256_or_si256(ra, _mm256_set1_epi32(255 << 16));
   }
   return _mm256_packus_epi16(bg, ra);
}

/* The sixteen texels of a step from the estimates of its even and odd texels. */
template <Alpha alpha>
NVL_AVX2 inline void
StorePairs16(const Estimate8 &even, const Estimate8 &odd, uint8_t *d)
{
   __m256i pe = ChannelWords8<alpha>(even), po = ChannelWords8<alpha>(odd);
   __m256i bg = _mm256_unpacklo_epi16(pe, po), ra = _mm256_unpackhi_epi16(pe, po);
   __m256i t0 = _mm256_unpacklo_epi16(bg, ra);   /* texels 0-3 | 4-7 */
   __m256i t1 = _mm256_unpackhi_epi16(bg, ra);   /* texels 8-11 | 12-15 */
   __m256i *p = (__m256i *)d;
   if constexpr (alpha == Alpha::KEEP) {
      /* The kept bytes are read: ask for them early, the load would stall. */
      _mm_prefetch((const char *)d + 1024, _MM_HINT_T0);
      const __m256i keep = _mm256_set1_epi32((int)0xFF000000u);
      t0 = _mm256_blendv_epi8(t0, _mm256_loadu_si256(p), keep);
      t1 = _mm256_blendv_epi8(t1, _mm256_loadu_si256(p + 1), keep);
   }
   _mm256_storeu_si256(p, t0);
   _mm256_storeu_si256(p + 1, t1);
}

/* Lane bits of the even (odd = 1) texels as texel bits of the step. */
inline uint32_t
TexelBits(uint32_t lanes, int odd)
{
   uint32_t m = 0;
   for (; lanes != 0; lanes &= lanes - 1) {
      m |= 1u << (kEvenTexelOfLane[__builtin_ctz(lanes)] + odd);
   }
   return m;
}

template <Source S, Alpha alpha>
NVL_AVX2 __attribute__((noinline)) void
RedoPairsNearStep(const VideoRow &r, uint32_t k0, const Estimate8 &even, const Estimate8 &odd,
                  uint8_t *out)
{
   uint32_t m = TexelBits(NearStepLanes(even), 0) | TexelBits(NearStepLanes(odd), 1);
   if (m != 0) {
      RedoNearStep<S, alpha>(r, k0, m, out);
   }
}

template <Source S, Alpha alpha>
NVL_AVX2_FMA uint32_t
PlanarRowPairToRGB8Of(const VideoRow &first, const uint8_t *luma1, uint8_t *out0, uint8_t *out1,
                      uint32_t n)
{
   static_assert(S == Source::NV12 || S == Source::YV12);
   const VideoRow r0 = first;   /* copies that the stores into out cannot alias */
   const VideoRow r1 = { nullptr, luma1, first.pu, first.pv };
   const __m256i evenBytes = LaneBytes(0), oddBytes = LaneBytes(1);
   uint32_t j = 0;
   for (; j + 16 <= n; j += 16) {
      __m256i u, v;
      if constexpr (S == Source::NV12) {
         __m256i uv = Broadcast16(r0.pu + j);
         u = _mm256_shuffle_epi8(uv, evenBytes);
         v = _mm256_shuffle_epi8(uv, oddBytes);
      } else {
         u = PairBytes8(r0.pu + j / 2);
         v = PairBytes8(r0.pv + j / 2);
      }
      Chroma8 c = ChromaTerms8(u, v);
      __m256i l0 = Broadcast16(r0.luma + j), l1 = Broadcast16(r1.luma + j);
      Estimate8 e0 = Estimate8Of(_mm256_shuffle_epi8(l0, evenBytes), c);
      Estimate8 o0 = Estimate8Of(_mm256_shuffle_epi8(l0, oddBytes), c);
      Estimate8 e1 = Estimate8Of(_mm256_shuffle_epi8(l1, evenBytes), c);
      Estimate8 o1 = Estimate8Of(_mm256_shuffle_epi8(l1, oddBytes), c);
      StorePairs16<alpha>(e0, o0, out0 + 4 * (size_t)j);
      StorePairs16<alpha>(e1, o1, out1 + 4 * (size_t)j);
      __m256i f0 = _mm256_max_epu16(LargestFraction16(e0), LargestFraction16(o0));
      __m256i f1 = _mm256_max_epu16(LargestFraction16(e1), LargestFraction16(o1));
      if (__builtin_expect(AnyNearStep(_mm256_max_epu16(f0, f1)), 0)) {
         RedoPairsNearStep<S, alpha>(r0, j, e0, o0, out0);
         RedoPairsNearStep<S, alpha>(r1, j, e1, o1, out1);
      }
   }
   return j;
}

/*
 * Two rows of NV12 or YV12 from an even texel, both reading the chroma of
 * first: the texels done of each, a multiple of 16. Alpha is never
 * FROM_SOURCE here.
 */
NVL_AVX2_FMA uint32_t
PlanarRowPairToRGB8(SVGA3dSurfaceFormat f, const VideoRow &first, const uint8_t *luma1,
                    Alpha alpha, uint8_t *out0, uint8_t *out1, uint32_t n)
{
   bool keep = alpha == Alpha::KEEP;
   if (f == SVGA3D_NV12) {
      return keep ? PlanarRowPairToRGB8Of<Source::NV12, Alpha::KEEP>(first, luma1, out0, out1, n)
                  : PlanarRowPairToRGB8Of<Source::NV12, Alpha::OPAQUE>(first, luma1, out0, out1,
                                                                       n);
   }
   return keep ? PlanarRowPairToRGB8Of<Source::YV12, Alpha::KEEP>(first, luma1, out0, out1, n)
               : PlanarRowPairToRGB8Of<Source::YV12, Alpha::OPAQUE>(first, luma1, out0, out1, n);
}

/*
 * The estimates of eight B, G, R, A texels as exact integer sums scaled by
 * 2^22: each coefficient rounded to 2^-22 and split into 11-bit halves for
 * the 16-bit multiply-adds of the (B, R) and (G, A) words of a texel. For
 * every R, G, B, luma lies within 8e-5 and chroma within 5e-5 of the value
 * the exact operations truncate, well inside kMargin (the tests take every
 * triple through AYUV and YV12's luma, a dense set through the others).
 */
constexpr int32_t kFix = 22;

constexpr int32_t
Fixed(double k)
{
   return (int32_t)(k * (1 << kFix) + (k < 0 ? -0.5 : 0.5));
}

constexpr int32_t kYR = Fixed(0.255785242282), kYG = Fixed(0.502160190982);
constexpr int32_t kYB = Fixed(0.0975233252907);
constexpr int32_t kUR = Fixed(-0.147644033362), kUG = Fixed(-0.289856268991);
constexpr int32_t kUB = Fixed(0.437500302353);
constexpr int32_t kVR = Fixed(0.437499839244), kVG = Fixed(-0.366351578571);
constexpr int32_t kVB = Fixed(-0.0711482606732);

/* The (B, R) and (G, A) words of eight texels. */
NVL_AVX2 inline void
Words8(__m256i px, __m256i *br, __m256i *ga)
{
   *br = _mm256_and_si256(px, _mm256_set1_epi32(0x00FF00FF));
   *ga = _mm256_srli_epi16(px, 8);
}

template <int32_t kr, int32_t kg, int32_t kb>
NVL_AVX2 inline __m256i
AffineFixed8(__m256i br, __m256i ga, __m256i c)
{
   const __m256i brHi = _mm256_set1_epi32((kr >> 11) << 16 | ((kb >> 11) & 0xFFFF));
   const __m256i brLo = _mm256_set1_epi32((kr & 0x7FF) << 16 | (kb & 0x7FF));
   __m256i hi = _mm256_add_epi32(_mm256_madd_epi16(br, brHi),
                                 _mm256_madd_epi16(ga, _mm256_set1_epi32((kg >> 11) & 0xFFFF)));
   __m256i lo = _mm256_add_epi32(_mm256_madd_epi16(br, brLo),
                                 _mm256_madd_epi16(ga, _mm256_set1_epi32(kg & 0x7FF)));
   return _mm256_add_epi32(_mm256_add_epi32(_mm256_slli_epi32(hi, 11), lo), c);
}

NVL_AVX2 inline __m256i
LumaFixed8(__m256i px, __m256i c)
{
   __m256i br, ga;
   Words8(px, &br, &ga);
   return AffineFixed8<kYR, kYG, kYB>(br, ga, c);
}

/* The lanes of fixed-point estimates within 2 * kMargin below an integer. */
NVL_AVX2 inline uint32_t
FixedFlags8(__m256i t)
{
   const __m256i frac = _mm256_and_si256(t, _mm256_set1_epi32((1 << kFix) - 1));
   const __m256i limit = _mm256_set1_epi32(Fixed(1.0 - 2 * kMargin));
   return (uint32_t)_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(frac, limit)));
}

NVL_AVX2 uint32_t
RGBRowToLuma8(const uint8_t *s, uint8_t *Y, uint32_t n, bool round)
{
   const VideoTables &t = Tables();
   float rnd = round ? 0.5f : 0.0f;
   const __m256i c = _mm256_set1_epi32(Fixed(15.9375 + rnd - kMargin));
   uint32_t j = 0;
   for (; j + 16 <= n; j += 16) {
      const uint8_t *p = s + 4 * j;
      __m256i ta = LumaFixed8(_mm256_loadu_si256((const __m256i *)p), c);
      __m256i tb = LumaFixed8(_mm256_loadu_si256((const __m256i *)(p + 32)), c);
      /* a0-3 b0-3 | a4-7 b4-7, then a0-7 | b0-7 as words, then bytes. */
      __m256i w = _mm256_packs_epi32(_mm256_srai_epi32(ta, kFix), _mm256_srai_epi32(tb, kFix));
      w = _mm256_permute4x64_epi64(w, _MM_SHUFFLE(3, 1, 2, 0));
      w = _mm256_permute4x64_epi64(_mm256_packus_epi16(w, w), _MM_SHUFFLE(3, 1, 2, 0));
      _mm_storeu_si128((__m128i *)(Y + j), _mm256_castsi256_si128(w));
      for (uint32_t m = FixedFlags8(ta) | FixedFlags8(tb) << 8; m != 0; m &= m - 1) {
         uint32_t k = (uint32_t)__builtin_ctz(m);
         Y[j + k] = ExactLuma(t, p + 4 * k, rnd);
      }
   }
   for (; j + 8 <= n; j += 8) {
      const uint8_t *p = s + 4 * j;
      __m256i ta = LumaFixed8(_mm256_loadu_si256((const __m256i *)p), c);
      _mm_storel_epi64((__m128i *)(Y + j), Pack8(_mm256_srai_epi32(ta, kFix)));
      for (uint32_t m = FixedFlags8(ta); m != 0; m &= m - 1) {
         uint32_t k = (uint32_t)__builtin_ctz(m);
         Y[j + k] = ExactLuma(t, p + 4 * k, rnd);
      }
   }
   return j;
}

NVL_AVX2 uint32_t
RGBRowToChroma8(const uint8_t *s, uint8_t *U, uint8_t *V, uint32_t n, bool round)
{
   const VideoTables &t = Tables();
   float rnd = round ? 0.5f : 0.0f;
   const __m256i c = _mm256_set1_epi32(Fixed(127.5 + rnd - kMargin));
   uint32_t j = 0;
   for (; j + 8 <= n; j += 8) {
      const uint8_t *p = s + 4 * j;
      __m256i br, ga;
      Words8(_mm256_loadu_si256((const __m256i *)p), &br, &ga);
      __m256i tu = AffineFixed8<kUR, kUG, kUB>(br, ga, c);
      __m256i tv = AffineFixed8<kVR, kVG, kVB>(br, ga, c);
      _mm_storel_epi64((__m128i *)(U + j), Pack8(_mm256_srai_epi32(tu, kFix)));
      _mm_storel_epi64((__m128i *)(V + j), Pack8(_mm256_srai_epi32(tv, kFix)));
      for (uint32_t m = FixedFlags8(tu) | FixedFlags8(tv); m != 0; m &= m - 1) {
         uint32_t k = (uint32_t)__builtin_ctz(m);
         ExactChroma(t, p + 4 * k, rnd, U + j + k, V + j + k);
      }
   }
   return j;
}

/* The flagged texels of a stretch are redone with the exact operations after it. */
constexpr uint32_t kStretch = 512;

/*
 * B, G, R, A texels into AYUV (V, U, Y, A bytes), rounded, eight at a
 * time; the flagged texels of each stretch are redone after it. The alpha
 * table is the identity (as alphaToRGB), so alpha is the source byte.
 * Returns the texels done, a multiple of 8.
 */
NVL_AVX2 uint32_t
RGBRowToAYUV8(const uint8_t *s, uint8_t *d, uint32_t n, bool srcAlpha)
{
   const VideoTables &t = Tables();
   const __m256i cy = _mm256_set1_epi32(Fixed(15.9375 + 0.5 - kMargin));
   const __m256i cc = _mm256_set1_epi32(Fixed(127.5 + 0.5 - kMargin));
   uint32_t j = 0;
   while (j + 8 <= n) {
      uint64_t flags[kStretch / 64] = {};
      uint32_t first = j, end = n - first < kStretch ? n : first + kStretch;
      for (; j + 8 <= end; j += 8) {
         const uint8_t *p = s + 4 * (size_t)j;
         __m256i px = _mm256_loadu_si256((const __m256i *)p), br, ga;
         Words8(px, &br, &ga);
         __m256i ty = AffineFixed8<kYR, kYG, kYB>(br, ga, cy);
         __m256i tu = AffineFixed8<kUR, kUG, kUB>(br, ga, cc);
         __m256i tv = AffineFixed8<kVR, kVG, kVB>(br, ga, cc);
         __m256i a = srcAlpha ? _mm256_srli_epi32(px, 24) : _mm256_set1_epi32(255);
         _mm256_storeu_si256((__m256i *)(d + 4 * (size_t)j),
                             Interleave8(_mm256_srai_epi32(tv, kFix), _mm256_srai_epi32(tu, kFix),
                                         _mm256_srai_epi32(ty, kFix), a));
         uint32_t at = j - first;
         uint32_t m = FixedFlags8(ty) | FixedFlags8(tu) | FixedFlags8(tv);
         flags[at / 64] |= (uint64_t)m << (at % 64);
      }
      for (uint32_t w = 0; w < (j - first + 63) / 64; w++) {
         for (uint64_t m = flags[w]; m != 0; m &= m - 1) {
            size_t k = first + 64 * w + (uint32_t)__builtin_ctzll(m);
            d[4 * k + 2] = ExactLuma(t, s + 4 * k, 0.5f);
            ExactChroma(t, s + 4 * k, 0.5f, &d[4 * k + 1], &d[4 * k]);
         }
      }
   }
   return j;
}

/*
 * The chroma of the odd texels only, sixteen texels at a time: U[k] and
 * V[k] of texel 2k + 1. Returns the texels covered, a multiple of 16.
 */
NVL_AVX2 uint32_t
RGBRowToOddChroma8(const uint8_t *s, uint8_t *U, uint8_t *V, uint32_t n)
{
   const VideoTables &t = Tables();
   const __m256i c = _mm256_set1_epi32(Fixed(127.5 - kMargin));
   uint32_t j = 0;
   for (; j + 16 <= n; j += 16) {
      const uint8_t *p = s + 4 * j;
      __m256 a = _mm256_loadu_ps((const float *)p), b = _mm256_loadu_ps((const float *)(p + 32));
      /* Texels 1 3 9 11 | 5 7 13 15, then in order. */
      __m256i odd = _mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
      odd = _mm256_permute4x64_epi64(odd, _MM_SHUFFLE(3, 1, 2, 0));
      __m256i br, ga;
      Words8(odd, &br, &ga);
      __m256i tu = AffineFixed8<kUR, kUG, kUB>(br, ga, c);
      __m256i tv = AffineFixed8<kVR, kVG, kVB>(br, ga, c);
      _mm_storel_epi64((__m128i *)(U + j / 2), Pack8(_mm256_srai_epi32(tu, kFix)));
      _mm_storel_epi64((__m128i *)(V + j / 2), Pack8(_mm256_srai_epi32(tv, kFix)));
      for (uint32_t f = FixedFlags8(tu) | FixedFlags8(tv); f != 0; f &= f - 1) {
         uint32_t k = (uint32_t)__builtin_ctz(f);
         ExactChroma(t, p + 4 * (2 * k + 1), 0.0f, U + j / 2 + k, V + j / 2 + k);
      }
   }
   return j;
}

/* NV12 pairs from separate U and V bytes. */
void
InterleavePairs(const uint8_t *U, const uint8_t *V, uint8_t *uv, uint32_t pairs)
{
   uint32_t k = 0;
   for (; k + 16 <= pairs; k += 16) {
      __m128i u = _mm_loadu_si128((const __m128i *)(U + k));
      __m128i v = _mm_loadu_si128((const __m128i *)(V + k));
      _mm_storeu_si128((__m128i *)(uv + 2 * k), _mm_unpacklo_epi8(u, v));
      _mm_storeu_si128((__m128i *)(uv + 2 * k + 16), _mm_unpackhi_epi8(u, v));
   }
   for (; k < pairs; k++) {
      uv[2 * k] = U[k];
      uv[2 * k + 1] = V[k];
   }
}

bool
HaveAVX2()
{
   static const bool have = __builtin_cpu_supports("avx2");
   return have;
}

bool
HaveAVX2FMA()
{
   static const bool have = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
   return have;
}


/* The three channels of four B, G, R, A texels as float lanes. */
inline void
Channels4(const uint8_t *p, __m128 *r, __m128 *g, __m128 *b)
{
   __m128i px = _mm_loadu_si128((const __m128i *)p);
   __m128i m = _mm_set1_epi32(0xFF);
   *b = _mm_cvtepi32_ps(_mm_and_si128(px, m));
   *g = _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(px, 8), m));
   *r = _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(px, 16), m));
}

inline __m128
Affine3(__m128 r, __m128 g, __m128 b, double kr, double kg, double kb, double c)
{
   return _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(r, _mm_set1_ps((float)kr)),
                                           _mm_mul_ps(g, _mm_set1_ps((float)kg))),
                                _mm_mul_ps(b, _mm_set1_ps((float)kb))),
                     _mm_set1_ps((float)c));
}

inline int
Low4Bytes(__m128i q)
{
   __m128i w = _mm_packs_epi32(q, q);
   return _mm_cvtsi128_si32(_mm_packus_epi16(w, w));
}

/*
 * n B, G, R, A texels into Y, U, V bytes. Video formats keep the low byte
 * of trunc(x * 255); AYUV rounds to nearest.
 */
void
RGBRowToLuma(const uint8_t *s, uint8_t *Y, uint32_t n, bool round)
{
   const VideoTables &t = Tables();
   float rnd = round ? 0.5f : 0.0f;
   double c = 15.9375 + rnd - kMargin;
   uint32_t j = HaveAVX2() ? RGBRowToLuma8(s, Y, n, round) : 0;
   for (; j + 4 <= n; j += 4) {
      const uint8_t *p = s + 4 * j;
      __m128 r, g, b, bad = _mm_setzero_ps();
      Channels4(p, &r, &g, &b);
      __m128i q = TruncChecked(
         Affine3(r, g, b, 0.255785242282, 0.502160190982, 0.0975233252907, c), &bad);
      int w = Low4Bytes(q);
      memcpy(Y + j, &w, 4);
      for (int m = _mm_movemask_ps(bad); m != 0; m &= m - 1) {
         uint32_t k = (uint32_t)__builtin_ctz((unsigned)m);
         Y[j + k] = ExactLuma(t, p + 4 * k, rnd);
      }
   }
   for (; j < n; j++) {
      Y[j] = ExactLuma(t, s + 4 * j, rnd);
   }
}

void
RGBRowToChroma(const uint8_t *s, uint8_t *U, uint8_t *V, uint32_t n, bool round)
{
   const VideoTables &t = Tables();
   float rnd = round ? 0.5f : 0.0f;
   double c = 127.5 + rnd - kMargin;
   uint32_t j = HaveAVX2() ? RGBRowToChroma8(s, U, V, n, round) : 0;
   for (; j + 4 <= n; j += 4) {
      const uint8_t *p = s + 4 * j;
      __m128 r, g, b, bad = _mm_setzero_ps();
      Channels4(p, &r, &g, &b);
      __m128i qu = TruncChecked(
         Affine3(r, g, b, -0.147644033362, -0.289856268991, 0.437500302353, c), &bad);
      __m128i qv = TruncChecked(
         Affine3(r, g, b, 0.437499839244, -0.366351578571, -0.0711482606732, c), &bad);
      int wu = Low4Bytes(qu), wv = Low4Bytes(qv);
      memcpy(U + j, &wu, 4);
      memcpy(V + j, &wv, 4);
      for (int m = _mm_movemask_ps(bad); m != 0; m &= m - 1) {
         uint32_t k = (uint32_t)__builtin_ctz((unsigned)m);
         ExactChroma(t, p + 4 * k, rnd, U + j + k, V + j + k);
      }
   }
   for (; j < n; j++) {
      ExactChroma(t, s + 4 * j, rnd, U + j, V + j);
   }
}

/*
 * Chroma of an even-aligned planar row, one byte per texel, from NV12
 * pairs or from the YV12 U and V rows. Each returns how many texels it
 * did, a multiple of 16.
 */
uint32_t
GatherNV12Chroma(const uint8_t *uv, uint8_t *U, uint8_t *V, uint32_t n)
{
   uint32_t j = 0;
   __m128i lo = _mm_set1_epi16(0xFF);
   for (; j + 16 <= n; j += 16) {
      __m128i p = _mm_loadu_si128((const __m128i *)(uv + j));
      __m128i u = _mm_and_si128(p, lo), v = _mm_srli_epi16(p, 8);
      _mm_storeu_si128((__m128i *)(U + j), _mm_or_si128(u, _mm_slli_epi16(u, 8)));
      _mm_storeu_si128((__m128i *)(V + j), _mm_or_si128(v, _mm_slli_epi16(v, 8)));
   }
   return j;
}

uint32_t
GatherYV12Chroma(const uint8_t *pu, const uint8_t *pv, uint8_t *U, uint8_t *V, uint32_t n)
{
   uint32_t j = 0;
   for (; j + 16 <= n; j += 16) {
      __m128i u = _mm_loadl_epi64((const __m128i *)(pu + j / 2));
      __m128i v = _mm_loadl_epi64((const __m128i *)(pv + j / 2));
      _mm_storeu_si128((__m128i *)(U + j), _mm_unpacklo_epi8(u, u));
      _mm_storeu_si128((__m128i *)(V + j), _mm_unpacklo_epi8(v, v));
   }
   return j;
}

/* An even-aligned UYVY or YUY2 row into one Y, U and V byte per texel. */
uint32_t
GatherPacked(const uint8_t *row, bool uyvy, uint8_t *Y, uint8_t *U, uint8_t *V, uint32_t n)
{
   uint32_t j = 0;
   __m128i lo = _mm_set1_epi16(0xFF), low16 = _mm_set1_epi32(0xFFFF);
   for (; j + 8 <= n; j += 8) {
      __m128i x = _mm_loadu_si128((const __m128i *)(row + 2 * j));
      __m128i y = uyvy ? _mm_srli_epi16(x, 8) : _mm_and_si128(x, lo);
      __m128i c = uyvy ? _mm_and_si128(x, lo) : _mm_srli_epi16(x, 8);
      __m128i u = _mm_and_si128(c, low16), v = _mm_srli_epi32(c, 16);
      u = _mm_or_si128(u, _mm_slli_epi32(u, 16));
      v = _mm_or_si128(v, _mm_slli_epi32(v, 16));
      _mm_storel_epi64((__m128i *)(Y + j), _mm_packus_epi16(y, y));
      _mm_storel_epi64((__m128i *)(U + j), _mm_packus_epi16(u, u));
      _mm_storel_epi64((__m128i *)(V + j), _mm_packus_epi16(v, v));
   }
   return j;
}

/*
 * The chroma bytes of the odd texels (the last of each pair) as U | V << 8
 * in 16-bit lanes, sixteen texels at a time.
 */
inline __m128i
OddChromaPairs(const uint8_t *U, const uint8_t *V)
{
   __m128i u = _mm_loadu_si128((const __m128i *)U), v = _mm_loadu_si128((const __m128i *)V);
   return _mm_or_si128(_mm_srli_epi16(u, 8), _mm_and_si128(v, _mm_set1_epi16((short)0xFF00)));
}

/* Even-aligned UYVY or YUY2 groups from a row of Y, U, V bytes; returns texels done. */
uint32_t
PackGroups(const uint8_t *Y, const uint8_t *U, const uint8_t *V, bool uyvy, uint8_t *out,
           uint32_t n)
{
   uint32_t j = 0;
   for (; j + 16 <= n; j += 16) {
      __m128i uv = OddChromaPairs(U + j, V + j);
      __m128i y = _mm_loadu_si128((const __m128i *)(Y + j));
      __m128i lo = uyvy ? _mm_unpacklo_epi8(uv, y) : _mm_unpacklo_epi8(y, uv);
      __m128i hi = uyvy ? _mm_unpackhi_epi8(uv, y) : _mm_unpackhi_epi8(y, uv);
      _mm_storeu_si128((__m128i *)(out + 2 * j), lo);
      _mm_storeu_si128((__m128i *)(out + 2 * j + 16), hi);
   }
   return j;
}

uint32_t
PackNV12Chroma(const uint8_t *U, const uint8_t *V, uint8_t *uv, uint32_t n)
{
   uint32_t j = 0;
   for (; j + 16 <= n; j += 16) {
      _mm_storeu_si128((__m128i *)(uv + j), OddChromaPairs(U + j, V + j));
   }
   return j;
}

uint32_t
PackYV12Chroma(const uint8_t *U, const uint8_t *V, uint8_t *pu, uint8_t *pv, uint32_t n)
{
   uint32_t j = 0;
   for (; j + 16 <= n; j += 16) {
      __m128i u = _mm_srli_epi16(_mm_loadu_si128((const __m128i *)(U + j)), 8);
      __m128i v = _mm_srli_epi16(_mm_loadu_si128((const __m128i *)(V + j)), 8);
      _mm_storel_epi64((__m128i *)(pu + j / 2), _mm_packus_epi16(u, u));
      _mm_storel_epi64((__m128i *)(pv + j / 2), _mm_packus_epi16(v, v));
   }
   return j;
}

/* Widens the box to a block grid and clips it, as the per-texel path does. */
bool
Clip(const SVGA3dSurfaceImage *src, const SVGA3dSurfaceImage *dst, const SVGA3dCopyBox *box,
     uint32_t bw, uint32_t bh, SVGA3dCopyBox *out)
{
   SVGA3dSize bs = { bw, bh, 1 };
   SVGA3dCopyBox b, wide;
   SVGA3dSurface_CopyBoxToBlocks(&bs, box, &b);
   wide = { b.x * bw, b.y * bh, 0, b.w * bw, b.h * bh, 1, b.srcx * bw, b.srcy * bh, 0 };
   return SVGA3dSurface_ClipCopyBox(&src->size, &dst->size, &wide, out);
}

Alpha
RGBAlpha(SVGA3dSurfaceFormat f, bool sourceHasAlpha)
{
   if (SVGA3dBltDesc(f)->bitDepth.alpha == 0) {
      return Alpha::KEEP;
   }
   return sourceHasAlpha ? Alpha::FROM_SOURCE : Alpha::OPAQUE;
}

} // namespace

bool
SVGA3dBlt_IsVideoFormat(SVGA3dSurfaceFormat f)
{
   return f == SVGA3D_UYVY || f == SVGA3D_YUY2 || f == SVGA3D_NV12 || f == SVGA3D_YV12 ||
          f == SVGA3D_AYUV;
}

bool
SVGA3dBlt_IsBGRA32(SVGA3dSurfaceFormat f)
{
   return f == SVGA3D_X8R8G8B8 || f == SVGA3D_A8R8G8B8 || f == SVGA3D_B8G8R8A8_UNORM ||
          f == SVGA3D_B8G8R8X8_UNORM;
}

void
SVGA3dBlt_VideoToRGB32(const SVGA3dSurfaceImage *src, const SVGA3dSurfaceImage *dst,
                       const SVGA3dCopyBox *box)
{
   SVGA3dCopyBox c;
   if (!Clip(src, dst, box, 1, 1, &c) || c.w == 0) {
      return;
   }
   SVGA3dSurfaceFormat f = src->format;
   Alpha alpha = RGBAlpha(dst->format, f == SVGA3D_AYUV);
   std::vector<uint8_t> buf((size_t)c.w * 4);
   uint8_t *Y = buf.data(), *U = Y + c.w, *V = U + c.w, *A = V + c.w;
   uint8_t *base = (uint8_t *)src->data;
   bool fast = HaveAVX2FMA();
   bool planar = f == SVGA3D_NV12 || f == SVGA3D_YV12;
   uint32_t step = f == SVGA3D_NV12 ? 2 : 1;
   struct Row {
      uint8_t *row, *py, *pu, *pv;   /* the row's bytes; planar: its luma and chroma rows */
      uint8_t *out;
   };
   auto rowAt = [&](uint32_t i) {
      uint32_t sy = c.srcy + i;
      Row r = { base + (size_t)sy * src->rowPitch, nullptr, nullptr, nullptr,
                (uint8_t *)dst->data + (size_t)(c.y + i) * dst->rowPitch + (size_t)c.x * 4 };
      if (planar) {
         SDraw_YUVTexelPointers(f, base, src->rowPitch, src->size.height, 0, sy, &r.py, &r.pu,
                                &r.pv);
      }
      return r;
   };
   /* A row from its texel done on, through Y, U, V rows. */
   auto finish = [&](const Row &rw, uint32_t done) {
      uint32_t x0 = c.srcx + done, w = c.w - done;
      if (w == 0) {
         return;
      }
      uint8_t *row = rw.row, *py = rw.py, *pu = rw.pu, *pv = rw.pv;
      const uint8_t *luma = Y;
      switch (f) {
      case SVGA3D_UYVY:
      case SVGA3D_YUY2: {
         uint32_t yo = f == SVGA3D_UYVY ? 1 : 0, uo = f == SVGA3D_UYVY ? 0 : 1;
         uint32_t j = (x0 & 1) ? 0 : GatherPacked(row + 2 * (size_t)x0, f == SVGA3D_UYVY, Y, U, V,
                                                 w);
         for (; j < w; j++) {
            uint32_t x = x0 + j;
            Y[j] = row[2 * (size_t)x + yo];
            U[j] = row[(size_t)(x / 2) * 4 + uo];
            V[j] = row[(size_t)(x / 2) * 4 + uo + 2];
         }
         break;
      }
      case SVGA3D_NV12:
      case SVGA3D_YV12: {
         luma = py + x0;   /* the luma row is read in place */
         uint32_t j = 0;
         if (!(x0 & 1)) {
            j = f == SVGA3D_NV12 ? GatherNV12Chroma(pu + x0, U, V, w)
                                 : GatherYV12Chroma(pu + x0 / 2, pv + x0 / 2, U, V, w);
         }
         for (; j < w; j++) {
            size_t k = (size_t)((x0 + j) / 2) * step;
            U[j] = pu[k];
            V[j] = pv[k];
         }
         break;
      }
      default: {   /* AYUV: V, U, Y, A */
         VERIFY(f == SVGA3D_AYUV);
         const uint8_t *p = row + (size_t)x0 * 4;
         for (uint32_t j = 0; j < w; j++) {
            V[j] = p[4 * j];
            U[j] = p[4 * j + 1];
            Y[j] = p[4 * j + 2];
            A[j] = p[4 * j + 3];
         }
         break;
      }
      }
      YUVRowToRGB(luma, U, V, A, alpha, rw.out + 4 * (size_t)done, w);
   };
   /* The rows read in place from an even texel (any for AYUV); the rest through Y, U, V rows. */
   bool inPlace = fast && (f == SVGA3D_AYUV || !(c.srcx & 1));
   size_t k = (size_t)(c.srcx / 2) * step;
   for (uint32_t i = 0; i < c.h; i++) {
      Row r0 = rowAt(i);
      VideoRow r = { r0.row + (size_t)c.srcx * (f == SVGA3D_AYUV ? 4 : 2),
                     planar ? r0.py + c.srcx : nullptr, planar ? r0.pu + k : nullptr,
                     planar ? r0.pv + k : nullptr };
      if (inPlace && planar && i + 1 < c.h) {
         Row r1 = rowAt(i + 1);
         if (r1.pu == r0.pu) {   /* the two rows of one chroma row */
            uint32_t done = PlanarRowPairToRGB8(f, r, r1.py + c.srcx, alpha, r0.out, r1.out, c.w);
            finish(r0, done);
            finish(r1, done);
            i++;
            continue;
         }
      }
      finish(r0, inPlace ? VideoRowToRGB8(f, r, alpha, r0.out, c.w) : 0);
   }
}

void
SVGA3dBlt_RGB32ToVideo(const SVGA3dSurfaceImage *src, const SVGA3dSurfaceImage *dst,
                       const SVGA3dCopyBox *box)
{
   SVGA3dSurfaceFormat f = dst->format;
   const SVGA3dSurfaceDesc *dd = SVGA3dBltDesc(f);
   uint32_t bw = dd->blockWidth, bh = dd->blockHeight;
   SVGA3dCopyBox c;
   if (!Clip(src, dst, box, bw, bh, &c) || c.w == 0) {
      return;
   }
   bool ayuv = f == SVGA3D_AYUV;
   std::vector<uint8_t> buf((size_t)c.w * 4);
   uint8_t *Y0 = buf.data(), *Y1 = Y0 + c.w, *U = Y1 + c.w, *V = U + c.w;
   const uint8_t *sbase = (const uint8_t *)src->data;
   uint8_t *dbase = (uint8_t *)dst->data;
   auto srcRow = [&](uint32_t i) {
      return sbase + (size_t)(c.srcy + i) * src->rowPitch + (size_t)c.srcx * 4;
   };
   auto dstRow = [&](uint32_t i) { return dbase + (size_t)(c.y + i) * dst->rowPitch; };

   if (ayuv) {
      const VideoTables &t = Tables();
      bool srcAlpha = SVGA3dBltDesc(src->format)->bitDepth.alpha != 0;
      for (uint32_t i = 0; i < c.h; i++) {
         const uint8_t *s = srcRow(i);
         uint8_t *d = dstRow(i) + (size_t)c.x * 4;
         uint32_t done = HaveAVX2() ? RGBRowToAYUV8(s, d, c.w, srcAlpha) : 0;
         s += 4 * (size_t)done;
         d += 4 * (size_t)done;
         uint32_t w = c.w - done;
         RGBRowToLuma(s, Y0, w, true);
         RGBRowToChroma(s, U, V, w, true);
         for (uint32_t j = 0; j < w; j++) {
            d[4 * j] = V[j];
            d[4 * j + 1] = U[j];
            d[4 * j + 2] = Y0[j];
            d[4 * j + 3] = srcAlpha ? t.alphaToAYUV[s[4 * j + 3]] : 255;
         }
      }
      return;
   }
   if (bh == 1) {   /* UYVY, YUY2: the last texel of a pair leaves its chroma */
      uint32_t yo = f == SVGA3D_UYVY ? 1 : 0, uo = f == SVGA3D_UYVY ? 0 : 1;
      for (uint32_t i = 0; i < c.h; i++) {
         const uint8_t *s = srcRow(i);
         RGBRowToLuma(s, Y0, c.w, false);
         RGBRowToChroma(s, U, V, c.w, false);
         uint8_t *d = dstRow(i);
         uint32_t j = PackGroups(Y0, U, V, f == SVGA3D_UYVY, d + 2 * (size_t)c.x, c.w);
         for (uint32_t k = j; k < c.w; k++) {
            d[2 * (size_t)(c.x + k) + yo] = Y0[k];
         }
         for (; j < c.w; j += 2) {
            uint32_t last = j + 1 < c.w ? j + 1 : j;
            uint8_t *g = d + (size_t)((c.x + j) / 2) * 4;
            g[uo] = U[last];
            g[uo + 2] = V[last];
         }
      }
      return;
   }
   /* NV12, YV12: the last texel of each 2x2 block in row order leaves its chroma. */
   for (uint32_t i = 0; i < c.h; i += 2) {
      bool two = i + 1 < c.h;
      RGBRowToLuma(srcRow(i), dstRow(i) + c.x, c.w, false);
      if (two) {
         RGBRowToLuma(srcRow(i + 1), dstRow(i + 1) + c.x, c.w, false);
      }
      const uint8_t *cs = srcRow(two ? i + 1 : i);
      uint8_t *py, *pu, *pv;
      SDraw_YUVTexelPointers(f, dbase, dst->rowPitch, dst->size.height, 0, c.y + i, &py, &pu,
                             &pv);
      uint32_t step = f == SVGA3D_NV12 ? 2 : 1;
      if (HaveAVX2()) {
         /* Only the odd texels' chroma is kept: compute just those, per pair. */
         uint32_t j = RGBRowToOddChroma8(cs, U, V, c.w);
         if (f == SVGA3D_NV12) {
            InterleavePairs(U, V, pu + c.x, j / 2);
         } else {
            memcpy(pu + c.x / 2, U, j / 2);
            memcpy(pv + c.x / 2, V, j / 2);
         }
         const VideoTables &t = Tables();
         for (; j < c.w; j += 2) {
            uint32_t last = j + 1 < c.w ? j + 1 : j;
            size_t k = (size_t)((c.x + j) / 2) * step;
            ExactChroma(t, cs + 4 * (size_t)last, 0.0f, &pu[k], &pv[k]);
         }
         continue;
      }
      RGBRowToChroma(cs, U, V, c.w, false);
      uint32_t j = f == SVGA3D_NV12 ? PackNV12Chroma(U, V, pu + c.x, c.w)
                                    : PackYV12Chroma(U, V, pu + c.x / 2, pv + c.x / 2, c.w);
      for (; j < c.w; j += 2) {
         uint32_t last = j + 1 < c.w ? j + 1 : j;
         size_t k = (size_t)((c.x + j) / 2) * step;
         pu[k] = U[last];
         pv[k] = V[last];
      }
   }
}
