/*
 * svga3dBltConvert.cpp --
 *
 *    The dedicated converters the copy engine chooses for common pairs.
 *    Each works a row at a time on whole 16- or 32-bit little-endian words.
 *    Video byte orders per two-texel group: UYVY = U Y0 V Y1, YUY2 =
 *    Y0 U Y1 V; NV12 = luma plane, then interleaved U V pairs at half
 *    resolution; YV12 = luma plane, then a V and a U plane of half
 *    resolution stored densely (two chroma rows per byte-view row).
 */
#include <immintrin.h>
#include <math.h>
#include <string.h>

#include "sDraw.h"
#include "svga3dBlt.h"
#include "svga3dBltInt.h"
#include "vm_assert.h"

namespace {

// Goes through memcpy because a row can start at an address that is not a multiple of four; a
// plain pointer cast would break alignment and aliasing rules.
inline uint32_t
Load32(const uint8_t *p)
{
   uint32_t v;
   memcpy(&v, p, 4);
   return v;
}

inline void
Store32(uint8_t *p, uint32_t v)
{
   memcpy(p, &v, 4);
}

inline uint16_t
Load16(const uint8_t *p)
{
   uint16_t v;
   memcpy(&v, p, 2);
   return v;
}

inline void
Store16(uint8_t *p, uint16_t v)
{
   memcpy(p, &v, 2);
}

// Exchanges bits 0-7 with bits 16-23 and keeps the other two bytes: 0x11223344 becomes 0x11443322.
// Applying it twice gives the word back, so one function serves both directions.
inline uint32_t
SwapRB(uint32_t w)
{
   return ((w << 16) & 0x00FF0000u) | ((w >> 16) & 0xFFu) | (w & 0xFF00FF00u);
}

// Address of the box's first texel in box row i. The x offset counts whole blocks, so this suits
// formats with one texel per block; packed video computes its own offset. The casts to size_t keep
// the products from wrapping at 32 bits on large images.
inline const uint8_t *
SrcRow(const SVGA3dSurfaceImage *src, const SVGA3dCopyBox *box, uint32_t i)
{
   return (const uint8_t *)src->data + (size_t)(box->srcy + i) * src->rowPitch +
          (size_t)box->srcx * SVGA3dBltDesc(src->format)->bytesPerBlock;
}

inline uint8_t *
DstRow(const SVGA3dSurfaceImage *dst, const SVGA3dCopyBox *box, uint32_t i)
{
   return (uint8_t *)dst->data + (size_t)(box->y + i) * dst->rowPitch +
          (size_t)box->x * SVGA3dBltDesc(dst->format)->bytesPerBlock;
}

// Runs f over the box one 32-bit word at a time. It does no clipping, so the box must already lie
// inside both images, and both formats must take four bytes per texel. Padding between the box and
// the row pitch is left untouched.
template <typename F>
void
Map32(const SVGA3dSurfaceImage *src, const SVGA3dSurfaceImage *dst, const SVGA3dCopyBox *box,
      F f)
{
   for (uint32_t i = 0; i < box->h; i++) {
      const uint8_t *s = SrcRow(src, box, i);
      uint8_t *d = DstRow(dst, box, i);
      for (uint32_t j = 0; j < box->w; j++) {
         Store32(d + 4 * j, f(Load32(s + 4 * j)));
      }
   }
}

/* Widens the box to a block grid, clips it to both images. */
bool
WidenAndClip(const SVGA3dSurfaceImage *src, const SVGA3dSurfaceImage *dst,
             const SVGA3dCopyBox *box, uint32_t bw, uint32_t bh, SVGA3dCopyBox *out)
{
   SVGA3dSize bs = { bw, bh, 1 };
   SVGA3dCopyBox b, wide;
   SVGA3dSurface_CopyBoxToBlocks(&bs, box, &b);
   // CopyBoxToBlocks yields block units, so they are multiplied back to texels before clipping
   // against image sizes, which are in texels. Callers treat a false result as nothing to copy.
   wide = { b.x * bw, b.y * bh, 0, b.w * bw, b.h * bh, 1, b.srcx * bw, b.srcy * bh, 0 };
   return SVGA3dSurface_ClipCopyBox(&src->size, &dst->size, &wide, out);
}

// The YUV sums leave the byte range on ordinary input: Y = 0 with V = 0 gives a red of -57120 >> 8
// = -224, which must become 0 rather than wrap.
inline uint32_t
Clamp255(int v)
{
   return v < 0 ? 0u : (v > 255 ? 255u : (uint32_t)v);
}

/* YV12 chroma byte (row r, column k) of one plane in the image's byte view. */
uint8_t *
YV12Chroma(const SVGA3dSurfaceImage *image, bool uPlane, uint32_t r, uint32_t k)
{
   uint32_t H = image->size.height;
   // Half of the pitch computed from the size, not of rowPitch: the second chroma row sharing a
   // byte-view row begins right after the first, even when rowPitch is larger.
   uint32_t halfW = SVGA3dSurface_CalcPitch(SVGA3dBltDesc(image->format), &image->size) / 2;
   // The V plane comes first, so U rows are numbered on from H / 2. With H = 8, U row 1 is chroma
   // row 5: byte-view row 8 + 2 = 10, second half.
   uint32_t hr = uPlane ? H / 2 + r : r;
   return (uint8_t *)image->data + (size_t)(H + hr / 2) * image->rowPitch +
          (hr & 1) * halfW + k;
}

// Points at the U byte of pair k; its V is the next byte. Chroma rows use the same pitch as luma
// and start right after the last luma row.
uint8_t *
NV12Chroma(const SVGA3dSurfaceImage *image, uint32_t r, uint32_t k)
{
   return (uint8_t *)image->data + (size_t)(image->size.height + r) * image->rowPitch + 2 * k;
}

/*
 * Chroma rows (those the box's rows touch) and whole chroma columns that a
 * planar-to-planar copy moves: the fewer of the two sides, since origins of
 * different parity touch different counts and the side with more would
 * read or write past the other's chroma.
 */
void
PlanarChromaCopyExtent(const SVGA3dCopyBox *box, uint32_t *rows, uint32_t *cols)
{
   // The end is rounded up, so a half-covered chroma row counts: y = 1, h = 2 touches two rows,
   // while y = 0, h = 2 touches one, and the smaller count is used. The 64-bit sum keeps y + h + 1
   // from wrapping.
   uint32_t dr = (uint32_t)((((uint64_t)box->y + box->h + 1) >> 1) - (box->y >> 1));
   uint32_t sr = (uint32_t)((((uint64_t)box->srcy + box->h + 1) >> 1) - (box->srcy >> 1));
   // Here the end is rounded down, so a trailing half-covered column is left out: x = 0, w = 3
   // gives one column.
   uint32_t dc = (uint32_t)((((uint64_t)box->x + box->w) >> 1) - (box->x >> 1));
   uint32_t sc = (uint32_t)((((uint64_t)box->srcx + box->w) >> 1) - (box->srcx >> 1));
   *rows = dr < sr ? dr : sr;
   *cols = dc < sc ? dc : sc;
}

/*
 * Four pixels of the integer YUV formula. yu and yv hold (Y, U) and (Y, V)
 * as 16-bit pairs per pixel; madd gives the 32-bit sums, the arithmetic
 * shift and the two saturating packs give the same clamp as the scalar
 * code. Out: four 0x00RRGGBB words.
 */
inline __m128i
YUVToRGB4(__m128i yu, __m128i yv)
{
   // The low half of each constant multiplies Y and the high half multiplies U or V. The OR works
   // because the shifted value has zero low bits. The second constant has 0 for Y so that green
   // does not count luma twice.
   __m128i g = _mm_add_epi32(_mm_madd_epi16(yu, _mm_set1_epi32(298 | (-100 << 16))),
                             _mm_madd_epi16(yv, _mm_set1_epi32(0 | (-208 * 65536))));
   g = _mm_srai_epi32(_mm_add_epi32(g, _mm_set1_epi32(34656)), 8);
   __m128i r = _mm_madd_epi16(yv, _mm_set1_epi32(298 | (409 << 16)));
   r = _mm_srai_epi32(_mm_sub_epi32(r, _mm_set1_epi32(57120)), 8);
   __m128i b = _mm_madd_epi16(yu, _mm_set1_epi32(298 | (516 << 16)));
   b = _mm_srai_epi32(_mm_sub_epi32(b, _mm_set1_epi32(70816)), 8);
   __m128i zero = _mm_setzero_si128();
   // After both packs the bytes are B0-B3, G0-G3, R0-R3 and four zeros. The signed 32-to-16 pack
   // loses nothing, as the shifted sums are far below 32767; the unsigned pack then does the 0 to
   // 255 clamp.
   __m128i v = _mm_packus_epi16(_mm_packs_epi32(b, g), _mm_packs_epi32(r, zero));
   // Shifting by four bytes lines G up under B, giving B0 G0 B1 G1 and so on. R is then paired
   // with zero, and the 16-bit interleave yields B G R 0 in memory, which is 0x00RRGGBB as a
   // little-endian word.
   __m128i bg = _mm_unpacklo_epi8(v, _mm_srli_si128(v, 4));
   __m128i r0 = _mm_unpacklo_epi8(_mm_srli_si128(v, 8), zero);
   return _mm_unpacklo_epi16(bg, r0);
}

/* The same integer formula eight texels at a time, on AVX2 processors. */
#define NVL_AVX2 __attribute__((target("avx2")))

// The processor is queried once and the answer kept, since the row loops ask again for each row.
// The functions marked NVL_AVX2 may run only when this returns true, or they fault on an illegal
// instruction.
bool
HaveAVX2()
{
   static const bool have = __builtin_cpu_supports("avx2");
   return have;
}

/* Per 128-bit half exactly YUVToRGB4: texels 0-3 low, 4-7 high. */
NVL_AVX2 inline __m256i
YUVToRGB8(__m256i yu, __m256i yv)
{
   // The coefficients and offsets must stay equal to those in YUVToRGB4 and SVGA3dBlt_YUVToRGB.
   // One row can pass through all three, so a difference would show as a colour step near its
   // right end.
   __m256i g = _mm256_add_epi32(_mm256_madd_epi16(yu, _mm256_set1_epi32(298 | (-100 << 16))),
                                _mm256_madd_epi16(yv, _mm256_set1_epi32(0 | (-208 * 65536))));
   g = _mm256_srai_epi32(_mm256_add_epi32(g, _mm256_set1_epi32(34656)), 8);
   __m256i r = _mm256_madd_epi16(yv, _mm256_set1_epi32(298 | (409 << 16)));
   r = _mm256_srai_epi32(_mm256_sub_epi32(r, _mm256_set1_epi32(57120)), 8);
   __m256i b = _mm256_madd_epi16(yu, _mm256_set1_epi32(298 | (516 << 16)));
   b = _mm256_srai_epi32(_mm256_sub_epi32(b, _mm256_set1_epi32(70816)), 8);
   __m256i zero = _mm256_setzero_si256();
   // Packs, unpacks and byte shifts here work within each 128-bit half, so the halves never mix
   // and no cross-half permute is needed. The caller must supply texels 0-3 in the low half.
   __m256i v = _mm256_packus_epi16(_mm256_packs_epi32(b, g), _mm256_packs_epi32(r, zero));
   __m256i bg = _mm256_unpacklo_epi8(v, _mm256_srli_si256(v, 4));
   __m256i r0 = _mm256_unpacklo_epi8(_mm256_srli_si256(v, 8), zero);
   return _mm256_unpacklo_epi16(bg, r0);
}

/* Groups of a packed row, four at a time; returns the groups done. */
NVL_AVX2 uint32_t
PackedRowToXRGB8(const uint8_t *s, uint8_t *d, uint32_t groups, bool uyvy)
{
   uint32_t g = 0;
   // Each pass reads 16 source bytes and writes 32. The bound is tested before the load, so
   // nothing beyond the row's groups is read; up to three groups are left for the caller.
   for (; g + 4 <= groups; g += 4) {
      __m256i x = _mm256_cvtepu8_epi16(_mm_loadu_si128((const __m128i *)(s + 4 * g)));
      __m256i yu, yv;
      if (uyvy) {
         // With lanes U Y0 V Y1, picking lanes 1, 0, 3, 0 gives (Y0, U) (Y1, U). The next shuffle
         // picks 1, 2, 3, 2 for (Y0, V) (Y1, V). The low and high shuffles treat the two groups in
         // each half alike.
         yu = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(x, _MM_SHUFFLE(0, 3, 0, 1)),
                                     _MM_SHUFFLE(0, 3, 0, 1));
         yv = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(x, _MM_SHUFFLE(2, 3, 2, 1)),
                                     _MM_SHUFFLE(2, 3, 2, 1));
      } else {
         // With lanes Y0 U Y1 V, picking 0, 1, 2, 1 gives (Y0, U) (Y1, U), and picking 0, 3, 2, 3
         // below gives (Y0, V) (Y1, V).
         yu = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(x, _MM_SHUFFLE(1, 2, 1, 0)),
                                     _MM_SHUFFLE(1, 2, 1, 0));
         yv = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(x, _MM_SHUFFLE(3, 2, 3, 0)),
                                     _MM_SHUFFLE(3, 2, 3, 0));
      }
      _mm256_storeu_si256((__m256i *)(d + 8 * g), YUVToRGB8(yu, yv));
   }
   return g;
}

/* Chroma pairs of a YV12 row, four at a time; returns the pairs done. */
NVL_AVX2 uint32_t
PlanarRowToXRGB8(const uint8_t *y, const uint8_t *u, const uint8_t *v, uint8_t *d,
                 uint32_t pairs)
{
   uint32_t j = 0;
   for (; j + 4 <= pairs; j += 4) {
      int u4, v4;
      // Exactly four chroma bytes are fetched, one per pair, so the last pass does not read past
      // the end of the plane.
      memcpy(&u4, u + j, 4);
      memcpy(&v4, v + j, 4);
      __m128i uu = _mm_cvtsi32_si128(u4), vv = _mm_cvtsi32_si128(v4);
      // Widening luma to 32 bits leaves the upper 16 bits of each lane zero. Chroma shifted left
      // by 16 is ORed into that space to form the pairs YUVToRGB8 expects.
      __m256i y32 = _mm256_cvtepu8_epi32(_mm_loadl_epi64((const __m128i *)(y + 2 * j)));
      /* Each chroma byte serves two texels: (Y, U) and (Y, V) as 16-bit pairs. */
      __m256i u32 = _mm256_cvtepu8_epi32(_mm_unpacklo_epi8(uu, uu));
      __m256i v32 = _mm256_cvtepu8_epi32(_mm_unpacklo_epi8(vv, vv));
      _mm256_storeu_si256((__m256i *)(d + 8 * j),
                          YUVToRGB8(_mm256_or_si256(y32, _mm256_slli_epi32(u32, 16)),
                                    _mm256_or_si256(y32, _mm256_slli_epi32(v32, 16))));
   }
   return j;
}

// y0, u, y1 and v are byte positions within a four-byte group, so one body serves both packed
// orders. Three loops share the counter g, each taking up where the last stopped: 7 groups go as 4
// by AVX2, 2 by SSE2 and 1 by scalar code.
void
PackedToXRGB(const SVGA3dSurfaceImage *src, const SVGA3dSurfaceImage *dst,
             const SVGA3dCopyBox *box, int y0, int u, int y1, int v)
{
   // An odd srcx starts on the second texel of a group, so destination pairs would straddle two
   // source groups and the group loops below could not be used.
   if (box->srcx & 1) {
      SVGA3dBlt_VideoToRGB32(src, dst, box);   /* same bytes as the per-texel path */
      return;
   }
   for (uint32_t i = 0; i < box->h; i++) {
      // srcx is even here, so two bytes per texel lands on a group boundary: srcx = 6 gives byte
      // 12, the start of group 3.
      const uint8_t *s = (const uint8_t *)src->data + (size_t)(box->srcy + i) * src->rowPitch +
                         (size_t)box->srcx * 2;
      uint8_t *d = DstRow(dst, box, i);
      uint32_t groups = box->w / 2;
      // y0 == 1 is what tells UYVY from YUY2, as in the SSE2 loop below.
      uint32_t g = HaveAVX2() ? PackedRowToXRGB8(s, d, groups, y0 == 1) : 0;
      __m128i zero = _mm_setzero_si128();
      for (; g + 2 <= groups; g += 2) {
         /* Two groups as 16-bit lanes; pick each pixel's (Y, U) and (Y, V). */
         __m128i x = _mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i *)(s + 4 * g)), zero);
         __m128i yu, yv;
         if (y0 == 1) {   /* UYVY: U Y0 V Y1 */
            yu = _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, _MM_SHUFFLE(0, 3, 0, 1)),
                                     _MM_SHUFFLE(0, 3, 0, 1));
            yv = _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, _MM_SHUFFLE(2, 3, 2, 1)),
                                     _MM_SHUFFLE(2, 3, 2, 1));
         } else {         /* YUY2: Y0 U Y1 V */
            yu = _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, _MM_SHUFFLE(1, 2, 1, 0)),
                                     _MM_SHUFFLE(1, 2, 1, 0));
            yv = _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, _MM_SHUFFLE(3, 2, 3, 0)),
                                     _MM_SHUFFLE(3, 2, 3, 0));
         }
         // One store covers four texels, 16 bytes, which is why the destination advances 8 bytes
         // per group.
         _mm_storeu_si128((__m128i *)(d + 8 * g), YUVToRGB4(yu, yv));
      }
      for (; g < groups; g++) {
         const uint8_t *p = s + 4 * g;
         Store32(d + 8 * g, SVGA3dBlt_YUVToRGB(p[y0], p[u], p[v]));
         Store32(d + 8 * g + 4, SVGA3dBlt_YUVToRGB(p[y1], p[u], p[v]));
      }
   }
}

} // namespace

// Scalar reference for the vector versions. Y = 16, U = V = 128 gives exactly 0 in all three
// channels; Y = 235 with the same chroma gives 65262 >> 8 = 254, since the shift rounds down.
// Negative sums rely on an arithmetic right shift. The top byte of the result is 0, not opaque
// alpha.
uint32_t
SVGA3dBlt_YUVToRGB(int y, int u, int v)
{
   uint32_t g = Clamp255((298 * y - 100 * u - 208 * v + 34656) >> 8);
   uint32_t r = Clamp255((298 * y + 409 * v - 57120) >> 8);
   uint32_t b = Clamp255((298 * y + 516 * u - 70816) >> 8);
   return r << 16 | g << 8 | b;
}

void
SVGA3dBlt_XRGBToARGB(const SVGA3dSurfaceImage *src, const SVGA3dSurfaceImage *dst,
                     const SVGA3dCopyBox *box)
{
   // The source's X byte may hold anything, so alpha is forced to 255 instead of being copied.
   Map32(src, dst, box, [](uint32_t w) { return w | 0xFF000000u; });
}

void
SVGA3dBlt_SwapRedBlue32(const SVGA3dSurfaceImage *src, const SVGA3dSurfaceImage *dst,
                        const SVGA3dCopyBox *box)
{
   Map32(src, dst, box, SwapRB);
}

void
SVGA3dBlt_D24X8ToR24X8(const SVGA3dSurfaceImage *src, const SVGA3dSurfaceImage *dst,
                       const SVGA3dCopyBox *box)
{
   // Moves the upper 24 bits to the bottom and clears the top byte: 0x12345678 becomes 0x00123456.
   Map32(src, dst, box, [](uint32_t w) { return w >> 8; });
}

void
SVGA3dBlt_RGBA32ToRGB32(const SVGA3dSurfaceImage *src, const SVGA3dSurfaceImage *dst,
                        const SVGA3dCopyBox *box)
{
   for (uint32_t i = 0; i < box->h; i++) {
      const uint8_t *s = SrcRow(src, box, i);
      uint8_t *d = DstRow(dst, box, i);
      for (uint32_t j = 0; j < box->w; j++) {
         // Copies the first three 32-bit channels as raw bits and drops the fourth, so float and
         // integer texels need no separate handling.
         memcpy(d + 12 * j, s + 16 * j, 12);
      }
   }
}

void
SVGA3dBlt_RGB32ToRGBA32(const SVGA3dSurfaceImage *src, const SVGA3dSurfaceImage *dst,
                        const SVGA3dCopyBox *box)
{
   // Alpha must be one in the destination's own type: 0x3F800000 is the bit pattern of 1.0f, and
   // other formats get the integer 1.
   uint32_t one = dst->format == SVGA3D_R32G32B32A32_FLOAT ? 0x3F800000u : 1u;
   for (uint32_t i = 0; i < box->h; i++) {
      const uint8_t *s = SrcRow(src, box, i);
      uint8_t *d = DstRow(dst, box, i);
      for (uint32_t j = 0; j < box->w; j++) {
         memcpy(d + 16 * j, s + 12 * j, 12);
         Store32(d + 16 * j + 12, one);
      }
   }
}

void
SVGA3dBlt_16BitToRGBA8(const SVGA3dSurfaceImage *src, const SVGA3dSurfaceImage *dst,
                       const SVGA3dCopyBox *box)
{
   // Repeats the top bits in the freed low bits so that full scale stays full scale: 31 becomes
   // 248 | 7 = 255 and 16 becomes 128 | 4 = 132. A plain shift would stop at 248.
   auto w5 = [](uint32_t v) { return v << 3 | v >> 2; };
   auto w6 = [](uint32_t v) { return v << 2 | v >> 4; };
   bool is565 = SVGA3dBltBitCompat(src->format, SVGA3D_R5G6B5);
   bool is1555 = SVGA3dBltBitCompat(src->format, SVGA3D_A1R5G5B5);
   bool is555 = is1555 || SVGA3dBltBitCompat(src->format, SVGA3D_X1R5G5B5);
   // Texels are assembled as 0xAARRGGBB; a destination with red in the lowest byte needs red and
   // blue exchanged at the end.
   bool swap = SVGA3dBltBitCompat(dst->format, SVGA3D_R8G8B8A8_UNORM);

   for (uint32_t i = 0; i < box->h; i++) {
      const uint8_t *s = SrcRow(src, box, i);
      uint8_t *d = DstRow(dst, box, i);
      for (uint32_t j = 0; j < box->w; j++) {
         uint32_t p = Load16(s + 2 * j);
         uint32_t out;
         if (is565) {
            out = 0xFF000000u | w5(p >> 11) << 16 | w6((p >> 5) & 0x3F) << 8 | w5(p & 0x1F);
         } else if (is555) {
            // The top bit is alpha only in the 1555 format. In X1R5G5B5 it is ignored and the
            // texel becomes opaque.
            uint32_t a = (is1555 && !(p & 0x8000)) ? 0u : 0xFF000000u;
            out = a | w5((p >> 10) & 0x1F) << 16 | w5((p >> 5) & 0x1F) << 8 | w5(p & 0x1F);
         } else {
            // Multiplying a four-bit value by 0x11 repeats it in both halves of the byte: 0xA
            // becomes 0xAA and 0xF becomes 0xFF. This branch takes whatever is neither 565 nor
            // 555.
            out = ((p >> 12) & 0xF) * 0x11u << 24 | ((p >> 8) & 0xF) * 0x11u << 16 |
                  ((p >> 4) & 0xF) * 0x11u << 8 | (p & 0xF) * 0x11u;
         }
         Store32(d + 4 * j, swap ? SwapRB(out) : out);
      }
   }
}

void
SVGA3dBlt_RGBA8To16Bit(const SVGA3dSurfaceImage *src, const SVGA3dSurfaceImage *dst,
                       const SVGA3dCopyBox *box)
{
   bool is565 = SVGA3dBltBitCompat(dst->format, SVGA3D_R5G6B5);
   bool is555 = SVGA3dBltBitCompat(dst->format, SVGA3D_X1R5G5B5) ||
                SVGA3dBltBitCompat(dst->format, SVGA3D_A1R5G5B5);
   for (uint32_t i = 0; i < box->h; i++) {
      const uint8_t *s = SrcRow(src, box, i);
      uint8_t *d = DstRow(dst, box, i);
      for (uint32_t j = 0; j < box->w; j++) {
         // Source bytes are read in R, G, B, A memory order, with no swap for another order.
         uint32_t R = s[4 * j], G = s[4 * j + 1], B = s[4 * j + 2], A = s[4 * j + 3];
         uint32_t out;
         if (is565) {
            // Low bits are cut off, not rounded. That undoes the widening in
            // SVGA3dBlt_16BitToRGBA8 exactly: 16 widens to 132, and 132 >> 3 is 16 again.
            out = (R >> 3) << 11 | (G >> 2) << 5 | (B >> 3);
         } else if (is555) {
            // One-bit alpha is set from 16 upwards: A = 15 gives 0 and A = 16 gives 1. X1R5G5B5
            // gets the bit as well.
            out = (A >= 0x10 ? 0x8000u : 0u) | (R >> 3) << 10 | (G >> 3) << 5 | (B >> 3);
         } else {
            out = (A >> 4) << 12 | (R >> 4) << 8 | (G >> 4) << 4 | (B >> 4);
         }
         Store16(d + 2 * j, (uint16_t)out);
      }
   }
}

void
SVGA3dBlt_L8A8ToRGBA32(const SVGA3dSurfaceImage *src, const SVGA3dSurfaceImage *dst,
                       const SVGA3dCopyBox *box)
{
   /* Red and blue carry the same L, so the RGBA order needs no swap. */
   for (uint32_t i = 0; i < box->h; i++) {
      const uint8_t *s = SrcRow(src, box, i);
      uint8_t *d = DstRow(dst, box, i);
      for (uint32_t j = 0; j < box->w; j++) {
         uint32_t L = s[2 * j], A = s[2 * j + 1];
         Store32(d + 4 * j, A << 24 | L << 16 | L << 8 | L);
      }
   }
}

void
SVGA3dBlt_CxV8U8ToQ8W8V8U8(const SVGA3dSurfaceImage *src, const SVGA3dSurfaceImage *dst,
                           const SVGA3dCopyBox *box)
{
   for (uint32_t i = 0; i < box->h; i++) {
      const uint8_t *s = SrcRow(src, box, i);
      uint8_t *d = DstRow(dst, box, i);
      for (uint32_t j = 0; j < box->w; j++) {
         // The cast to int8_t matters: byte 0xFF must count as -1, not 255, before it is squared.
         int U = (int8_t)s[2 * j];
         int V = (int8_t)s[2 * j + 1];
         // Rebuilds the third component of a vector of length 127, as 127 * 127 = 16129. U = 100,
         // V = 50 leaves 3629, whose root rounds to 60. When U and V alone are too long, as with
         // 127 and 127, q is negative and is taken as 0, which keeps sqrtf from returning NaN.
         int q = 16129 - U * U - V * V;
         float W = rintf(sqrtf((float)(q > 0 ? q : 0)));
         d[4 * j] = (uint8_t)U;
         d[4 * j + 1] = (uint8_t)V;
         d[4 * j + 2] = (uint8_t)(int)W;
         // 127 is the largest signed byte, full scale for the fourth channel.
         d[4 * j + 3] = 127;
      }
   }
}

void
SVGA3dBlt_SwapPackedYUV(const SVGA3dSurfaceImage *src, const SVGA3dSurfaceImage *dst,
                        const SVGA3dCopyBox *box)
{
   SVGA3dCopyBox c;
   if (!WidenAndClip(src, dst, box, 2, 1, &c)) {
      return;
   }
   // Clipping to an image of odd width can leave an odd c.w; the half group at the end is dropped.
   uint32_t groups = (c.w & ~1u) / 2;
   for (uint32_t i = 0; i < c.h; i++) {
      const uint8_t *s = (const uint8_t *)src->data + (size_t)(c.srcy + i) * src->rowPitch +
                         (size_t)(c.srcx / 2) * 4;
      uint8_t *d = (uint8_t *)dst->data + (size_t)(c.y + i) * dst->rowPitch + (size_t)(c.x / 2) * 4;
      for (uint32_t g = 0; g < groups; g++) {
         uint32_t w = Load32(s + 4 * g);
         // Exchanges the two bytes in each 16-bit half: bytes 11 22 33 44 become 22 11 44 33. This
         // turns UYVY into YUY2 and YUY2 into UYVY, so the direction need not be known.
         Store32(d + 4 * g, ((w >> 8) & 0x00FF00FFu) | ((w << 8) & 0xFF00FF00u));
      }
   }
}

void
SVGA3dBlt_YUY2ToXRGB(const SVGA3dSurfaceImage *src, const SVGA3dSurfaceImage *dst,
                     const SVGA3dCopyBox *box)
{
   PackedToXRGB(src, dst, box, 0, 1, 2, 3);
}

void
SVGA3dBlt_UYVYToXRGB(const SVGA3dSurfaceImage *src, const SVGA3dSurfaceImage *dst,
                     const SVGA3dCopyBox *box)
{
   PackedToXRGB(src, dst, box, 1, 0, 3, 2);
}

void
SVGA3dBlt_YV12ToXRGB(const SVGA3dSurfaceImage *src, const SVGA3dSurfaceImage *dst,
                     const SVGA3dCopyBox *box)
{
   // The plane addresses below assume dense rows and the loop starts at texel 0, so the fast path
   // requires a tight pitch and a box covering the whole source. Other boxes take the general
   // path.
   if (src->rowPitch != SVGA3dSurface_CalcPitch(SVGA3dBltDesc(src->format), &src->size) ||
       box->srcx != 0 || box->srcy != 0 || box->w != src->size.width ||
       box->h != src->size.height) {
      SVGA3dBlt_VideoToRGB32(src, dst, box);   /* same bytes as the per-texel path */
      return;
   }
   uint32_t W = box->w, H = box->h;
   const uint8_t *luma = (const uint8_t *)src->data;
   // V comes before U. Swapping these two pointers would exchange the chroma channels and tint the
   // picture.
   const uint8_t *vPlane = luma + (size_t)W * H;
   const uint8_t *uPlane = vPlane + (size_t)(W / 2) * (H / 2);
   for (uint32_t s = 0; s < H; s++) {
      const uint8_t *y = luma + (size_t)s * src->rowPitch;
      // s / 2 gives two luma rows the same chroma row, with no blending between chroma rows.
      const uint8_t *u = uPlane + (size_t)(s / 2) * (W / 2);
      const uint8_t *v = vPlane + (size_t)(s / 2) * (W / 2);
      uint8_t *d = DstRow(dst, box, s);
      uint32_t j = HaveAVX2() ? PlanarRowToXRGB8(y, u, v, d, W / 2) : 0;
      __m128i zero = _mm_setzero_si128();
      for (; j + 2 <= W / 2; j += 2) {
         // Places the two bytes 16 bits apart, so they are already zero-extended lanes and need no
         // unpacking, unlike the luma below.
         uint32_t y4, u2 = (uint32_t)u[j] | (uint32_t)u[j + 1] << 16;
         uint32_t v2 = (uint32_t)v[j] | (uint32_t)v[j + 1] << 16;
         memcpy(&y4, y + 2 * j, 4);
         __m128i yy = _mm_unpacklo_epi8(_mm_cvtsi32_si128((int)y4), zero);
         /* Each chroma byte serves two pixels: U0 U0 U1 U1 as 16-bit lanes. */
         __m128i uu = _mm_shufflelo_epi16(_mm_cvtsi32_si128((int)u2), _MM_SHUFFLE(1, 1, 0, 0));
         __m128i vv = _mm_shufflelo_epi16(_mm_cvtsi32_si128((int)v2), _MM_SHUFFLE(1, 1, 0, 0));
         _mm_storeu_si128((__m128i *)(d + 8 * j),
                          YUVToRGB4(_mm_unpacklo_epi16(yy, uu), _mm_unpacklo_epi16(yy, vv)));
      }
      for (; j < W / 2; j++) {
         Store32(d + 8 * j, SVGA3dBlt_YUVToRGB(y[2 * j], u[j], v[j]));
         Store32(d + 8 * j + 4, SVGA3dBlt_YUVToRGB(y[2 * j + 1], u[j], v[j]));
      }
   }
}

// NV12 chroma is already stored as U V pairs, so interleaving luma and chroma byte by byte gives
// Y0 U Y1 V directly. Both paths write the same bytes: with 11 pairs, the vector loop does 8 and
// the scalar loop 3; with useVector false, the scalar loop does them all.
void
SVGA3dBlt_NV12RowToYUY2(const uint8_t *luma, const uint8_t *chroma, uint8_t *out,
                        uint32_t pairs, bool useVector)
{
   uint32_t k = 0;
   if (useVector) {
      for (; k + 8 <= pairs; k += 8) {
         __m128i y = _mm_loadu_si128((const __m128i *)(luma + 2 * k));
         __m128i uv = _mm_loadu_si128((const __m128i *)(chroma + 2 * k));
         _mm_storeu_si128((__m128i *)(out + 4 * k), _mm_unpacklo_epi8(y, uv));
         _mm_storeu_si128((__m128i *)(out + 4 * k + 16), _mm_unpackhi_epi8(y, uv));
      }
   }
   for (; k < pairs; k++) {
      Store32(out + 4 * k, (uint32_t)luma[2 * k] | (uint32_t)chroma[2 * k] << 8 |
                           (uint32_t)luma[2 * k + 1] << 16 | (uint32_t)chroma[2 * k + 1] << 24);
   }
}

void
SVGA3dBlt_PlanarPackedYUV(const SVGA3dSurfaceImage *src, const SVGA3dSurfaceImage *dst,
                          const SVGA3dCopyBox *box)
{
   SVGA3dCopyBox c;
   if (!WidenAndClip(src, dst, box, 2, 2, &c)) {
      return;
   }
   // Whole 2x2 blocks only: clipping may leave an odd width or height, and the odd column or row
   // is dropped. A height of 1 leaves nothing to do.
   uint32_t w = c.w & ~1u;
   uint32_t h = c.h & ~1u;
   if (h < 2) {
      return;
   }
   bool toPacked = src->format == SVGA3D_NV12 || src->format == SVGA3D_YV12;
   const SVGA3dSurfaceImage *planar = toPacked ? src : dst;
   const SVGA3dSurfaceImage *packed = toPacked ? dst : src;
   // px, py is the origin on the planar side and kx, ky on the packed side, whichever of them is
   // the source. The loops below then need the direction only when moving bytes.
   uint32_t px = toPacked ? c.srcx : c.x, py = toPacked ? c.srcy : c.y;
   uint32_t kx = toPacked ? c.x : c.srcx, ky = toPacked ? c.y : c.srcy;
   bool uyvy = packed->format == SVGA3D_UYVY;
   bool nv12 = planar->format == SVGA3D_NV12;

   // Two luma rows share one chroma row, so rows are handled in pairs.
   for (uint32_t i = 0; i < h; i += 2) {
      uint8_t *Y[2], *U, *V, *dummyU, *dummyV;
      SDraw_YUVTexelPointers(planar->format, (uint8_t *)planar->data, planar->rowPitch,
                             planar->size.height, px, py + i, &Y[0], &U, &V);
      // Only the luma pointer is wanted for the second row; its chroma pointers go to dummies so
      // that U and V keep pointing at the row found for the first.
      SDraw_YUVTexelPointers(planar->format, (uint8_t *)planar->data, planar->rowPitch,
                             planar->size.height, px, py + i + 1, &Y[1], &dummyU, &dummyV);
      uint8_t *P[2];
      for (int r = 0; r < 2; r++) {
         P[r] = (uint8_t *)packed->data + (size_t)(ky + i + r) * packed->rowPitch +
                (size_t)(kx / 2) * 4;
      }
      // Distance between neighbouring samples of one chroma channel: 2 where U and V alternate, 1
      // where each has its own plane.
      uint32_t step = nv12 ? 2 : 1;
      // The row helper takes just the U pointer and finds V in the byte after it, so it fits NV12
      // but not YV12. It also writes YUY2 order only, hence the uyvy test.
      if (toPacked && nv12 && !uyvy) {
         SVGA3dBlt_NV12RowToYUY2(Y[0], U, P[0], w / 2, true);
         SVGA3dBlt_NV12RowToYUY2(Y[1], U, P[1], w / 2, true);
         continue;
      }
      for (uint32_t k = 0; k < w / 2; k++) {
         for (int r = 0; r < 2; r++) {
            uint8_t *g = P[r] + 4 * k;
            uint8_t *y0 = Y[r] + 2 * k;
            uint8_t *u = U + step * k;
            uint8_t *v = V + step * k;
            if (toPacked) {
               uint32_t word = uyvy ? (uint32_t)*u | (uint32_t)y0[0] << 8 | (uint32_t)*v << 16 |
                                         (uint32_t)y0[1] << 24
                                    : (uint32_t)y0[0] | (uint32_t)*u << 8 | (uint32_t)y0[1] << 16 |
                                         (uint32_t)*v << 24;
               Store32(g, word);
            } else {
               // Both rows write the same chroma bytes, and r = 1 comes last, so the lower row's
               // chroma is kept. The two rows are not averaged.
               y0[0] = uyvy ? g[1] : g[0];
               y0[1] = uyvy ? g[3] : g[2];
               *u = uyvy ? g[0] : g[1];
               *v = uyvy ? g[2] : g[3];
            }
         }
      }
   }
}

void
SVGA3dBlt_NV12ToYV12(const SVGA3dSurfaceImage *src, const SVGA3dSurfaceImage *dst,
                     const SVGA3dCopyBox *box)
{
   // Luma is one byte per texel in both formats, so rows are copied whole, one by one because the
   // pitches may differ.
   for (uint32_t i = 0; i < box->h; i++) {
      memcpy((uint8_t *)dst->data + (size_t)(box->y + i) * dst->rowPitch + box->x,
             (const uint8_t *)src->data + (size_t)(box->srcy + i) * src->rowPitch + box->srcx,
             box->w);
   }
   uint32_t rows, cols;
   PlanarChromaCopyExtent(box, &rows, &cols);
   for (uint32_t i = 0; i < rows; i++) {
      for (uint32_t j = 0; j < cols; j++) {
         // Chroma origins are the luma origins halved and rounded down on each side separately,
         // matching how PlanarChromaCopyExtent counts from them.
         uint32_t r = box->y / 2 + i, k = box->x / 2 + j;
         const uint8_t *pair = NV12Chroma(src, box->srcy / 2 + i, box->srcx / 2 + j);
         *YV12Chroma(dst, true, r, k) = pair[0];
         *YV12Chroma(dst, false, r, k) = pair[1];
      }
   }
}

void
SVGA3dBlt_YV12ToNV12(const SVGA3dSurfaceImage *src, const SVGA3dSurfaceImage *dst,
                     const SVGA3dCopyBox *box)
{
   for (uint32_t i = 0; i < box->h; i++) {
      memcpy((uint8_t *)dst->data + (size_t)(box->y + i) * dst->rowPitch + box->x,
             (const uint8_t *)src->data + (size_t)(box->srcy + i) * src->rowPitch + box->srcx,
             box->w);
   }
   uint32_t rows, cols;
   PlanarChromaCopyExtent(box, &rows, &cols);
   for (uint32_t i = 0; i < rows; i++) {
      for (uint32_t j = 0; j < cols; j++) {
         // Chroma is addressed sample by sample, since the YV12 side keeps two chroma rows in one
         // byte-view row and its position must be worked out from the row's parity.
         uint32_t sr = box->srcy / 2 + i, sk = box->srcx / 2 + j;
         uint8_t *pair = NV12Chroma(dst, box->y / 2 + i, box->x / 2 + j);
         // NV12 stores U first, so pair[0] comes from the U plane, although YV12 places that plane
         // after V.
         pair[0] = *YV12Chroma(src, true, sr, sk);
         pair[1] = *YV12Chroma(src, false, sr, sk);
      }
   }
}
