/*
 * rasterConv.cpp --
 *
 *    Pixel format conversion between the true-colour depths 3, 6, 8, 15,
 *    16, 24 and 32 and 8-bit pseudo colour. Runs on every framebuffer
 *    update of the VNC client: every path is one tight loop per row with
 *    its masks and shifts fixed before the loop. Channels widen by bit
 *    replication and narrow by dropping low bits, never rounding.
 *
 *    Unsupported pairs are caller bugs and end in Panic.
 */
#include <emmintrin.h>
#include <immintrin.h>
#include <string.h>

#include "panic.h"
#include "raster.h"
#include "rasterInt.h"

namespace {

/* Channel masks (red, green, blue) of the 1-byte true-colour layouts. */
struct RasterByteMasks {
   // Lookup key, equal to the number of bits the three masks cover: 8 has 3 red, 3 green and 2
   // blue bits.
   int depth;
   uint32_t red, green, blue;
};

// Masks within a row do not overlap, so channels combine with a plain OR, and byte bits outside
// them come out as 0. Red does not always sit on the same side: it is lowest at depths 3 and 8 but
// highest at depth 6, so a new layout needs its own row and no assumption about order.
constexpr RasterByteMasks kByteMasks[] = {
   {3, 0x04, 0x20, 0x80},
   {6, 0x30, 0x0C, 0x03},
   {8, 0x07, 0x38, 0xC0},
};

// Returns null for any depth outside the table. Raster_ConvertPixels uses that null as its test
// for a destination that is not a 1-byte true-colour layout.
const RasterByteMasks *
RasterFindByteMasks(int depth)
{
   for (const RasterByteMasks &m : kByteMasks) {
      if (m.depth == depth) {
         return &m;
      }
   }
   return nullptr;
}

// Gives the position just above the mask's highest set bit, not the number of set bits: 0xC0 gives
// 8 and 0x30 gives 6. Subtracting it from a channel's top position in the source gives the right
// shift that lines the two tops up.
int
RasterMaskWidth(uint32_t m)
{
   // __builtin_clz is undefined for 0, hence the separate answer for an empty mask.
   return m == 0 ? 0 : 32 - __builtin_clz(m);
}

// Positive s shifts right, negative s shifts left. The sign has to be tested because C++ leaves a
// shift by a negative count undefined.
inline uint32_t
RasterShift(uint32_t v, int s)
{
   return s >= 0 ? v >> s : v << -s;
}

/* Moves each channel's top bit onto its mask's top bit, given the channel tops. */
struct RasterToByte {
   // Masks of the destination byte, then the signed shifts for RasterShift. They are computed once
   // in the constructor so that the per-pixel call only shifts, masks and combines.
   uint32_t mr, mg, mb;
   int sr, sg, sb;

   // A top is the bit position just above the channel in the source word, so 0xRRGGBB has tops 24,
   // 16 and 8. A null m gives three empty masks, and every pixel then converts to 0.
   RasterToByte(const RasterByteMasks *m, int topR, int topG, int topB)
   {
      mr = m ? m->red : 0;
      mg = m ? m->green : 0;
      mb = m ? m->blue : 0;
      // For depth 8 from 0xRRGGBB, red is 24 - 3 = 21, green 16 - 6 = 10 and blue 8 - 8 = 0. Red
      // bits 21-23 land on bits 0-2, green bits 13-15 on 3-5, and blue bits 6-7 stay in place.
      sr = topR - RasterMaskWidth(mr);
      sg = topG - RasterMaskWidth(mg);
      sb = topB - RasterMaskWidth(mb);
   }
   uint32_t operator()(uint32_t v) const
   {
      // The masks also cut off the lower bits of each channel and whatever neighbouring channels
      // the shift brought along, so no masking is needed beforehand.
      return (RasterShift(v, sr) & mr) | (RasterShift(v, sg) & mg) | (RasterShift(v, sb) & mb);
   }
};

// c must already be reduced to 5 bits. Repeating its top bits at the bottom makes the range reach
// both ends: 31 becomes 0xF8 | 7 = 0xFF, 16 becomes 0x80 | 4 = 0x84, and 0 stays 0.
inline uint32_t Widen5(uint32_t c) { return (c << 3) | (c >> 2); }
// The same for 6 bits: 63 becomes 0xFC | 3 = 0xFF and 32 becomes 0x80 | 2 = 0x82.
inline uint32_t Widen6(uint32_t c) { return (c << 2) | (c >> 4); }

// Red is not masked after its shift, so v must fit in 16 bits, as a value from RasterLoad<2> does.
// Alpha is set to 0xFF.
inline uint32_t
Raster16To32(uint32_t v)
{
   return 0xFF000000u | Widen5(v >> 11) << 16 | Widen6((v >> 5) & 0x3F) << 8 |
          Widen5(v & 0x1F);
}

inline uint32_t
Raster15To32(uint32_t v)
{
   // Red is masked here because bit 15 carries no colour and may be set; it is ignored. 0x7C00
   // becomes 0xFFFF0000.
   return 0xFF000000u | Widen5((v >> 10) & 0x1F) << 16 | Widen5((v >> 5) & 0x1F) << 8 |
          Widen5(v & 0x1F);
}

// Keeps the top five bits of each channel and ignores bits 24-31, so it serves 24-bit loads and
// palette entries as well. 0xFF8040 gives 0x7C00 | 0x200 | 0x08 = 0x7E08.
inline uint32_t
Raster32To15(uint32_t p)
{
   return ((p >> 9) & 0x7C00) | ((p >> 6) & 0x3E0) | ((p >> 3) & 0x1F);
}

// Like Raster32To15 but with six green bits: 0xFF8040 gives 0xF800 | 0x400 | 0x08 = 0xFC08.
inline uint32_t
Raster32To16(uint32_t p)
{
   return ((p >> 8) & 0xF800) | ((p >> 5) & 0x7E0) | ((p >> 3) & 0x1F);
}

/* Loads and stores of 1- to 4-byte pixels as little-endian values. */
template <int N>
inline uint32_t
RasterLoad(const uint8_t *p)
{
   // The size is chosen at compile time, so no branch remains in the pixel loops. The 2- and
   // 4-byte cases go through memcpy because a pitch or start offset may leave pixels unaligned;
   // they take the host's byte order, which is little-endian on x86.
   if constexpr (N == 1) {
      return *p;
   } else if constexpr (N == 2) {
      uint16_t v;
      memcpy(&v, p, 2);
      return v;
   } else if constexpr (N == 3) {
      // Built from single bytes so that nothing past the third is read; bits 24-31 are 0.
      return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16;
   } else {
      uint32_t v;
      memcpy(&v, p, 4);
      return v;
   }
}

template <int N>
inline void
RasterStore(uint8_t *p, uint32_t v)
{
   // Bits of v above the pixel size are dropped. Callers rely on this: Raster15To32 and
   // Raster16To32 also feed 3-byte destinations, where their alpha byte simply falls away.
   if constexpr (N == 1) {
      *p = (uint8_t)v;
   } else if constexpr (N == 2) {
      uint16_t w = (uint16_t)v;
      memcpy(p, &w, 2);
   } else if constexpr (N == 3) {
      p[0] = (uint8_t)v;
      p[1] = (uint8_t)(v >> 8);
      p[2] = (uint8_t)(v >> 16);
   } else {
      memcpy(p, &v, 4);
   }
}

/* One pass over the rectangle: each source pixel through fn into the destination. */
template <int S, int D, typename Fn>
void
RasterConvertLoop(void *dst, uint32_t dstPitch, const void *src, uint32_t srcPitch,
                  uint32_t srcX, uint32_t srcY, uint32_t dstX, uint32_t dstY, uint32_t width,
                  uint32_t height, Fn fn)
{
   // Each rectangle position is scaled by its own pixel size, S for the source and D for the
   // destination, and each side steps by its own pitch.
   const uint8_t *s = RasterAt((const uint8_t *)src, srcPitch, S, srcX, srcY);
   uint8_t *d = RasterAt((uint8_t *)dst, dstPitch, D, dstX, dstY);

   for (uint32_t j = 0; j < height; j++, s += srcPitch, d += dstPitch) {
      for (uint32_t i = 0; i < width; i++) {
         // A pixel is fully loaded before its result is stored, so a conversion with S equal to D
         // also works in place when both sides have the same start and pitch. Rectangles that
         // overlap in another way are not handled here.
         RasterStore<D>(d + (size_t)i * D, fn(RasterLoad<S>(s + (size_t)i * S)));
      }
   }
}

/*
 * SSE2 (always there on x86-64) row loops for the hottest pairs, eight
 * pixels a step; the scalar function finishes each row. The vector forms
 * place each replicated channel with masks and shifts in the 32-bit lane,
 * the same bits the scalar widening gives.
 */
inline __m128i
RasterVec16To32(__m128i v)
{
   // Red's five bits 11-15 move to 19-23, and their top three, bits 13-15, move to 16-18 as the
   // replicated low part. This equals Widen5(v >> 11) << 16.
   const __m128i r = _mm_or_si128(_mm_slli_epi32(_mm_and_si128(v, _mm_set1_epi32(0xF800)), 8),
                                  _mm_slli_epi32(_mm_and_si128(v, _mm_set1_epi32(0xE000)), 3));
   // Green's six bits 5-10 move to 10-15, and its top two, bits 9-10, move to 8-9.
   const __m128i g = _mm_or_si128(_mm_slli_epi32(_mm_and_si128(v, _mm_set1_epi32(0x07E0)), 5),
                                  _mm_srli_epi32(_mm_and_si128(v, _mm_set1_epi32(0x0600)), 1));
   const __m128i b = _mm_or_si128(_mm_slli_epi32(_mm_and_si128(v, _mm_set1_epi32(0x001F)), 3),
                                  _mm_srli_epi32(_mm_and_si128(v, _mm_set1_epi32(0x001C)), 2));
   return _mm_or_si128(_mm_or_si128(r, g), _mm_or_si128(b, _mm_set1_epi32((int)0xFF000000u)));
}

inline __m128i
RasterVec15To32(__m128i v)
{
   // Red sits one bit lower than in the 16-bit format, so both of its shifts are one larger. The
   // 0x7C00 mask leaves out bit 15, as the scalar form does.
   const __m128i r = _mm_or_si128(_mm_slli_epi32(_mm_and_si128(v, _mm_set1_epi32(0x7C00)), 9),
                                  _mm_slli_epi32(_mm_and_si128(v, _mm_set1_epi32(0x7000)), 4));
   // Green has only five bits here, so three bits are replicated instead of two: bits 5-9 move to
   // 11-15 and bits 7-9 to 8-10.
   const __m128i g = _mm_or_si128(_mm_slli_epi32(_mm_and_si128(v, _mm_set1_epi32(0x03E0)), 6),
                                  _mm_slli_epi32(_mm_and_si128(v, _mm_set1_epi32(0x0380)), 1));
   const __m128i b = _mm_or_si128(_mm_slli_epi32(_mm_and_si128(v, _mm_set1_epi32(0x001F)), 3),
                                  _mm_srli_epi32(_mm_and_si128(v, _mm_set1_epi32(0x001C)), 2));
   return _mm_or_si128(_mm_or_si128(r, g), _mm_or_si128(b, _mm_set1_epi32((int)0xFF000000u)));
}

/*
 * Narrowing to 16-bit values in the low half of each lane: red and blue
 * move in one multiply-add (blue * 1 + red * 2048), green by a shift.
 */
inline __m128i
RasterVec32To16(__m128i p)
{
   // The mask leaves the top five bits of blue in the low 16-bit half of the lane and those of red
   // in the high half, both at bits 3-7, which are the two operands the multiply-add needs.
   const __m128i rb = _mm_and_si128(p, _mm_set1_epi32(0x00F800F8));
   const __m128i g = _mm_and_si128(p, _mm_set1_epi32(0x0000FC00));
   // 0x08000001 holds 2048 in the high half and 1 in the low half. Full red gives 0xF8 * 2048 =
   // 0x7C000, and >> 3 makes it 0xF800; full blue gives 0xF8 >> 3 = 0x1F. The products cannot
   // overlap, so the addition acts as an OR.
   return _mm_or_si128(_mm_srli_epi32(_mm_madd_epi16(rb, _mm_set1_epi32(0x08000001)), 3),
                       _mm_srli_epi32(g, 5));
}

inline __m128i
RasterVec32To15(__m128i p)
{
   // Three plain shifts and masks, bit for bit the same as Raster32To15, so the vector part of a
   // row and its scalar tail agree.
   return _mm_or_si128(
      _mm_or_si128(_mm_and_si128(_mm_srli_epi32(p, 9), _mm_set1_epi32(0x7C00)),
                   _mm_and_si128(_mm_srli_epi32(p, 6), _mm_set1_epi32(0x03E0))),
      _mm_and_si128(_mm_srli_epi32(p, 3), _mm_set1_epi32(0x001F)));
}

// vec and scalar must produce identical pixels, or the last width % 8 columns would differ visibly
// from the rest. The vector loop runs only while eight whole pixels remain, so it neither reads
// nor writes past the row.
template <typename Vec, typename Scalar>
void
RasterWidenRows(void *dst, uint32_t dstPitch, const void *src, uint32_t srcPitch, uint32_t srcX,
                uint32_t srcY, uint32_t dstX, uint32_t dstY, uint32_t width, uint32_t height,
                Vec vec, Scalar scalar)
{
   const uint8_t *s = RasterAt((const uint8_t *)src, srcPitch, 2, srcX, srcY);
   uint8_t *d = RasterAt((uint8_t *)dst, dstPitch, 4, dstX, dstY);
   const __m128i zero = _mm_setzero_si128();

   for (uint32_t j = 0; j < height; j++, s += srcPitch, d += dstPitch) {
      uint32_t i = 0;
      for (; i + 8 <= width; i += 8) {
         __m128i v = _mm_loadu_si128((const __m128i *)(const void *)(s + (size_t)i * 2));
         // Interleaving with zero widens each 16-bit pixel to a 32-bit lane. The low four pixels
         // fill the first 16 output bytes and the high four the next 16, which keeps them in
         // order.
         _mm_storeu_si128((__m128i *)(void *)(d + (size_t)i * 4), vec(_mm_unpacklo_epi16(v, zero)));
         _mm_storeu_si128((__m128i *)(void *)(d + (size_t)i * 4 + 16),
                          vec(_mm_unpackhi_epi16(v, zero)));
      }
      for (; i < width; i++) {
         RasterStore<4>(d + (size_t)i * 4, scalar(RasterLoad<2>(s + (size_t)i * 2)));
      }
   }
}

// The reverse of RasterWidenRows, under the same rule that vec and scalar agree. vec must leave a
// value of 0 to 0xFFFF in each lane, because the packing below is exact only for that range.
template <typename Vec, typename Scalar>
void
RasterNarrowRows(void *dst, uint32_t dstPitch, const void *src, uint32_t srcPitch,
                 uint32_t srcX, uint32_t srcY, uint32_t dstX, uint32_t dstY, uint32_t width,
                 uint32_t height, Vec vec, Scalar scalar)
{
   const uint8_t *s = RasterAt((const uint8_t *)src, srcPitch, 4, srcX, srcY);
   uint8_t *d = RasterAt((uint8_t *)dst, dstPitch, 2, dstX, dstY);

   for (uint32_t j = 0; j < height; j++, s += srcPitch, d += dstPitch) {
      uint32_t i = 0;
      for (; i + 8 <= width; i += 8) {
         __m128i a = _mm_loadu_si128((const __m128i *)(const void *)(s + (size_t)i * 4));
         __m128i b = _mm_loadu_si128((const __m128i *)(const void *)(s + (size_t)i * 4 + 16));
         /* packs saturates signed: bias into its range and back. */
         const __m128i bias32 = _mm_set1_epi32(0x8000);
         // Without the bias, a pixel such as 0xF800 would be clamped to 0x7FFF. With it, 0xF800 -
         // 0x8000 = 0x7800 passes unchanged, and flipping the top bit afterwards restores 0xF800.
         const __m128i packed = _mm_packs_epi32(_mm_sub_epi32(vec(a), bias32),
                                                _mm_sub_epi32(vec(b), bias32));
         _mm_storeu_si128((__m128i *)(void *)(d + (size_t)i * 2),
                          _mm_xor_si128(packed, _mm_set1_epi16((short)0x8000)));
      }
      for (; i < width; i++) {
         RasterStore<2>(d + (size_t)i * 2, scalar(RasterLoad<4>(s + (size_t)i * 4)));
      }
   }
}

/*
 * 24 to 32 bits with one 4-byte load per pixel; the row's last pixel is
 * read byte-wise so that no load reaches past the row.
 */
void
Raster24To32Rows(void *dst, uint32_t dstPitch, const void *src, uint32_t srcPitch,
                 uint32_t srcX, uint32_t srcY, uint32_t dstX, uint32_t dstY, uint32_t width,
                 uint32_t height)
{
   const uint8_t *s = RasterAt((const uint8_t *)src, srcPitch, 3, srcX, srcY);
   uint8_t *d = RasterAt((uint8_t *)dst, dstPitch, 4, dstX, dstY);

   // The width test is needed because the last pixel is written outside the inner loop; without it
   // an empty rectangle would still touch one pixel per row.
   for (uint32_t j = 0; j < height && width > 0; j++, s += srcPitch, d += dstPitch) {
      uint32_t i = 0;
      for (; i + 1 < width; i++) {
         // The fourth byte loaded belongs to the next pixel; the OR overwrites it with opaque
         // alpha. For the second to last pixel that byte is the first of the last pixel, so it is
         // still within the row.
         RasterStore<4>(d + (size_t)i * 4, RasterLoad<4>(s + (size_t)i * 3) | 0xFF000000u);
      }
      RasterStore<4>(d + (size_t)i * 4, RasterLoad<3>(s + (size_t)i * 3) | 0xFF000000u);
   }
}

/*
 * 32 to 15/16 bits on AVX2 where the processor has it: sixteen pixels a
 * step, red and blue moved by one multiply-add (blue + red * 2048, or
 * * 1024 for 15 bits), and the unsigned pack AVX2 offers. The pack works
 * within 128-bit halves; the permute puts the pixels back in order.
 */
__attribute__((target("avx2"))) void
RasterNarrowRowsAvx2(void *dst, uint32_t dstPitch, const void *src, uint32_t srcPitch,
                     uint32_t srcX, uint32_t srcY, uint32_t dstX, uint32_t dstY,
                     uint32_t width, uint32_t height, bool to16)
{
   // May run only when rasterUseAvx2 is true, since the function is compiled for AVX2 whatever the
   // rest of the program targets. The caller picks the format through to16, which only changes
   // masks, multiplier and shift, so one loop serves both.
   const uint8_t *s = RasterAt((const uint8_t *)src, srcPitch, 4, srcX, srcY);
   uint8_t *d = RasterAt((uint8_t *)dst, dstPitch, 2, dstX, dstY);
   const __m256i rbMask = _mm256_set1_epi32(0x00F800F8);
   const __m256i gMask = _mm256_set1_epi32(to16 ? 0x0000FC00 : 0x0000F800);
   const __m256i coeff = _mm256_set1_epi32(to16 ? 0x08000001 : 0x04000001);

   // Full green is 0xFC00 >> 5 = 0x07E0 for 16 bits and 0xF800 >> 6 = 0x03E0 for 15. The count
   // sits in a vector register, as the shift with a run-time count takes it.
   const __m128i gCount = _mm_cvtsi32_si128(to16 ? 5 : 6);
   /* A macro: 256-bit values cannot cross a call or a lambda of another target. */
#define RASTER_NARROW_AVX2(p)                                                                  \
   _mm256_or_si256(                                                                            \
      _mm256_srli_epi32(_mm256_madd_epi16(_mm256_and_si256((p), rbMask), coeff), 3),           \
      _mm256_srl_epi32(_mm256_and_si256((p), gMask), gCount))
   for (uint32_t j = 0; j < height; j++, s += srcPitch, d += dstPitch) {
      uint32_t i = 0;
      for (; i + 16 <= width; i += 16) {
         __m256i a = _mm256_loadu_si256((const __m256i *)(const void *)(s + (size_t)i * 4));
         __m256i b = _mm256_loadu_si256((const __m256i *)(const void *)(s + (size_t)i * 4 + 32));
         // The pack leaves the 64-bit groups as a-low, b-low, a-high, b-high. 0xD8 selects groups
         // 0, 2, 1, 3, giving all of a and then all of b; without it, pixels 4-7 and 8-11 would
         // change places.
         __m256i packed = _mm256_permute4x64_epi64(
            _mm256_packus_epi32(RASTER_NARROW_AVX2(a), RASTER_NARROW_AVX2(b)), 0xD8);
         _mm256_storeu_si256((__m256i *)(void *)(d + (size_t)i * 2), packed);
      }
      // Up to fifteen pixels are left per row; the scalar forms drop the same low bits as the
      // vector code.
      for (; i < width; i++) {
         uint32_t p = RasterLoad<4>(s + (size_t)i * 4);
         RasterStore<2>(d + (size_t)i * 2, to16 ? Raster32To16(p) : Raster32To15(p));
      }
   }
#undef RASTER_NARROW_AVX2
}

/* 15/16 to 32 bits on AVX2: the SSE2 placement of each channel, eight pixels per half. */
__attribute__((target("avx2"))) void
RasterWidenRowsAvx2(void *dst, uint32_t dstPitch, const void *src, uint32_t srcPitch,
                    uint32_t srcX, uint32_t srcY, uint32_t dstX, uint32_t dstY,
                    uint32_t width, uint32_t height, bool from16)
{
   // Needs rasterUseAvx2 to be true, like RasterNarrowRowsAvx2.
   const uint8_t *s = RasterAt((const uint8_t *)src, srcPitch, 2, srcX, srcY);
   uint8_t *d = RasterAt((uint8_t *)dst, dstPitch, 4, dstX, dstY);
   /* Masks and left shifts of the two parts of red and green; blue is the same in both. */
   const __m256i rHi = _mm256_set1_epi32(from16 ? 0xF800 : 0x7C00);
   const __m256i rLo = _mm256_set1_epi32(from16 ? 0xE000 : 0x7000);
   const __m128i rHiN = _mm_cvtsi32_si128(from16 ? 8 : 9), rLoN = _mm_cvtsi32_si128(from16 ? 3 : 4);
   const __m256i gHi = _mm256_set1_epi32(from16 ? 0x07E0 : 0x03E0);
   const __m128i gHiN = _mm_cvtsi32_si128(from16 ? 5 : 6);
   const __m256i alpha = _mm256_set1_epi32((int)0xFF000000u);
   const __m256i b5 = _mm256_set1_epi32(0x1F), b3 = _mm256_set1_epi32(0x1C);

   for (uint32_t j = 0; j < height; j++, s += srcPitch, d += dstPitch) {
      uint32_t i = 0;
      for (; i + 8 <= width; i += 8) {
         // This widening keeps the pixels in order across both 128-bit halves, so no permute is
         // needed, unlike in the narrowing loop.
         const __m256i v = _mm256_cvtepu16_epi32(
            _mm_loadu_si128((const __m128i *)(const void *)(s + (size_t)i * 2)));
         const __m256i r = _mm256_or_si256(_mm256_sll_epi32(_mm256_and_si256(v, rHi), rHiN),
                                           _mm256_sll_epi32(_mm256_and_si256(v, rLo), rLoN));
         /* Green's low part: bits 9-10 >> 1 for 6 bits, bits 7-9 << 1 for 5 bits. */
         const __m256i gLow =
            from16 ? _mm256_srli_epi32(_mm256_and_si256(v, _mm256_set1_epi32(0x0600)), 1)
                   : _mm256_slli_epi32(_mm256_and_si256(v, _mm256_set1_epi32(0x0380)), 1);
         const __m256i g = _mm256_or_si256(_mm256_sll_epi32(_mm256_and_si256(v, gHi), gHiN), gLow);
         const __m256i b = _mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(v, b5), 3),
                                           _mm256_srli_epi32(_mm256_and_si256(v, b3), 2));
         _mm256_storeu_si256((__m256i *)(void *)(d + (size_t)i * 4),
                             _mm256_or_si256(_mm256_or_si256(r, g), _mm256_or_si256(b, alpha)));
      }
      for (; i < width; i++) {
         uint32_t v = RasterLoad<2>(s + (size_t)i * 2);
         RasterStore<4>(d + (size_t)i * 4, from16 ? Raster16To32(v) : Raster15To32(v));
      }
   }
}

// caseNo only goes into the message and tells which caller rejected the pair. The attribute lets
// those callers' branches end without a return, so Panic must not come back.
[[noreturn]] void
RasterInvalidConversion(int caseNo, int srcDepth, int dstDepth)
{
   Panic("Raster convert pixels invalid conversion (case=%d, src_bppdepth=%d, bppdepth=%d)\n",
         caseNo, srcDepth, dstDepth);
}

/* A palette-mapped source to a destination other than 32 bits. */
void
RasterConvertPseudo(void *dst, uint32_t dstPitch, int dstDepth, const void *src,
                    uint32_t srcPitch, int srcDepth, const uint32_t *pal, uint32_t srcX,
                    uint32_t srcY, uint32_t dstX, uint32_t dstY, uint32_t width,
                    uint32_t height)
{
   switch (dstDepth) {
   case 3:
   case 6:
   case 8: {
      // Palette entries are read as 0xRRGGBB words, hence the tops 24, 16 and 8. The lambdas may
      // capture by reference because the loop finishes before this block ends.
      RasterToByte toByte(RasterFindByteMasks(dstDepth), 24, 16, 8);
      RasterConvertLoop<1, 1>(dst, dstPitch, src, srcPitch, srcX, srcY, dstX, dstY, width,
                              height, [&](uint32_t v) { return toByte(pal[v]); });
      return;
   }
   case 15:
      RasterConvertLoop<1, 2>(dst, dstPitch, src, srcPitch, srcX, srcY, dstX, dstY, width,
                              height, [&](uint32_t v) { return Raster32To15(pal[v]); });
      return;
   case 16:
      RasterConvertLoop<1, 2>(dst, dstPitch, src, srcPitch, srcX, srcY, dstX, dstY, width,
                              height, [&](uint32_t v) { return Raster32To16(pal[v]); });
      return;
   case 24:
      RasterConvertLoop<1, 3>(dst, dstPitch, src, srcPitch, srcX, srcY, dstX, dstY, width,
                              height, [&](uint32_t v) { return pal[v]; });
      return;
   default:
      RasterInvalidConversion(333, srcDepth, dstDepth);
   }
}

} // namespace

/* Read in a static initialiser, which may run before the C library's own probe. */
bool rasterUseAvx2 = [] {
   // Must come before the query, which would otherwise read processor data not yet filled in.
   // Until this initialiser has run, the flag is false from zero initialisation, so an earlier
   // caller takes the SSE2 paths and gets the same pixels.
   __builtin_cpu_init();
   return __builtin_cpu_supports("avx2") != 0;
}();

// Entries are copied whole, so the destination's top byte is whatever the palette holds, whereas
// the 15-, 16- and 24-bit paths force 0xFF. Indices are full bytes and are not checked, so the
// palette needs an entry for every byte value the source can contain, up to 256.
void
Raster_ConvertIndexedTo32(void *dst, uint32_t dstPitch, const void *src, uint32_t srcPitch,
                          const uint32_t *palette, uint32_t srcX, uint32_t srcY, uint32_t dstX,
                          uint32_t dstY, uint32_t width, uint32_t height)
{
   const uint8_t *s = RasterAt((const uint8_t *)src, srcPitch, 1, srcX, srcY);
   uint8_t *d = RasterAt((uint8_t *)dst, dstPitch, 4, dstX, dstY);

   for (uint32_t j = 0; j < height; j++, s += srcPitch, d += dstPitch) {
      uint32_t i = 0;
      for (; i + 4 <= width; i += 4) {
         uint32_t four;
         memcpy(&four, s + i, 4);
         // On a little-endian host the lowest byte of the load is the leftmost pixel, so the four
         // lookups are already in screen order.
         uint32_t px[4] = {palette[four & 0xFF], palette[(four >> 8) & 0xFF],
                           palette[(four >> 16) & 0xFF], palette[four >> 24]};
         memcpy(d + (size_t)i * 4, px, sizeof px);
      }
      for (; i < width; i++) {
         memcpy(d + (size_t)i * 4, &palette[s[i]], 4);
      }
   }
}

void
Raster_ConvertTo32(void *dst, uint32_t dstPitch, const void *src, uint32_t srcPitch,
                   int srcDepth, bool pseudoColor, const uint32_t *palette, uint32_t srcX,
                   uint32_t srcY, uint32_t dstX, uint32_t dstY, uint32_t width,
                   uint32_t height)
{
   if (pseudoColor) {
      // Smaller depths are accepted but still read as one index per byte, not as packed bits.
      if (srcDepth > 8) {
         Panic("Raster convert pixels invalid depth for pseudo color %d\n", srcDepth);
      }
      Raster_ConvertIndexedTo32(dst, dstPitch, src, srcPitch, palette, srcX, srcY, dstX,
                                dstY, width, height);
      return;
   }
   switch (srcDepth) {
   case 15:
   case 16:
      if (rasterUseAvx2) {
         RasterWidenRowsAvx2(dst, dstPitch, src, srcPitch, srcX, srcY, dstX, dstY, width,
                             height, srcDepth == 16);
      } else if (srcDepth == 16) {
         RasterWidenRows(dst, dstPitch, src, srcPitch, srcX, srcY, dstX, dstY, width, height,
                         [](__m128i x) { return RasterVec16To32(x); },
                         [](uint32_t x) { return Raster16To32(x); });
      } else {
         RasterWidenRows(dst, dstPitch, src, srcPitch, srcX, srcY, dstX, dstY, width, height,
                         [](__m128i x) { return RasterVec15To32(x); },
                         [](uint32_t x) { return Raster15To32(x); });
      }
      return;
   case 24:
      Raster24To32Rows(dst, dstPitch, src, srcPitch, srcX, srcY, dstX, dstY, width, height);
      return;
   case 32:
      // No conversion is needed, so the top byte is carried over as it is, and overlapping
      // rectangles are handled by Raster_CopyRect.
      Raster_CopyRect(dst, dstPitch, src, srcPitch, 4, srcX, srcY, dstX, dstY, width, height);
      return;
   default:
      Panic("Raster convert pixels invalid source depth %d\n", srcDepth);
   }
}

void
Raster_ConvertFrom32(void *dst, uint32_t dstPitch, int dstDepth, const void *src,
                     uint32_t srcPitch, uint32_t srcX, uint32_t srcY, uint32_t dstX,
                     uint32_t dstY, uint32_t width, uint32_t height)
{
   switch (dstDepth) {
   case 3:
   case 6:
   case 8: {
      RasterToByte toByte(RasterFindByteMasks(dstDepth), 24, 16, 8);
      RasterConvertLoop<4, 1>(dst, dstPitch, src, srcPitch, srcX, srcY, dstX, dstY, width,
                              height, toByte);
      return;
   }
   case 15:
   case 16:
      if (rasterUseAvx2) {
         RasterNarrowRowsAvx2(dst, dstPitch, src, srcPitch, srcX, srcY, dstX, dstY, width,
                              height, dstDepth == 16);
      } else if (dstDepth == 16) {
         RasterNarrowRows(dst, dstPitch, src, srcPitch, srcX, srcY, dstX, dstY, width, height,
                          [](__m128i x) { return RasterVec32To16(x); },
                          [](uint32_t x) { return Raster32To16(x); });
      } else {
         RasterNarrowRows(dst, dstPitch, src, srcPitch, srcX, srcY, dstX, dstY, width, height,
                          [](__m128i x) { return RasterVec32To15(x); },
                          [](uint32_t x) { return Raster32To15(x); });
      }
      return;
   case 24:
      // The identity function is enough: the 3-byte store discards the top byte.
      RasterConvertLoop<4, 3>(dst, dstPitch, src, srcPitch, srcX, srcY, dstX, dstY, width,
                              height, [](uint32_t v) { return v; });
      return;
   case 32:
      Raster_CopyRect(dst, dstPitch, src, srcPitch, 4, srcX, srcY, dstX, dstY, width, height);
      return;
   default:
      Panic("Raster convert pixels invalid depth %d\n", dstDepth);
   }
}

// The shifts follow RasterShift: positive moves right, negative left. For 16-bit blue into mask
// 0xC0 the shift is 5 - 8 = -3, which lifts bits 3-4 to bits 6-7.
void
Raster_Convert16To8(void *dst, uint32_t dstPitch, const void *src, uint32_t srcPitch,
                    uint32_t srcX, uint32_t srcY, uint32_t dstX, uint32_t dstY, uint32_t width,
                    uint32_t height, uint32_t redMask, uint32_t greenMask, uint32_t blueMask,
                    int redShift, int greenShift, int blueShift)
{
   RasterConvertLoop<2, 1>(dst, dstPitch, src, srcPitch, srcX, srcY, dstX, dstY, width,
                           height, [=](uint32_t v) {
                              return (RasterShift(v, redShift) & redMask) |
                                     (RasterShift(v, greenShift) & greenMask) |
                                     (RasterShift(v, blueShift) & blueMask);
                           });
}

void
Raster_CopyRectByDepth(void *dst, uint32_t dstPitch, const void *src, uint32_t srcPitch,
                       int depth, uint32_t srcX, uint32_t srcY, uint32_t dstX, uint32_t dstY,
                       uint32_t width, uint32_t height)
{
   uint32_t bpp;

   // Depths 3, 6 and 15 need their own cases because dividing by 8 would give 0, 0 and 1 bytes. 8,
   // 16, 24 and 32 divide exactly.
   switch (depth) {
   case 3:
   case 6: bpp = 1; break;
   case 15: bpp = 2; break;
   default: bpp = depth > 0 ? (uint32_t)depth / 8 : 0; break;
   }
   Raster_CopyRect(dst, dstPitch, src, srcPitch, bpp, srcX, srcY, dstX, dstY, width, height);
}

void
Raster_ConvertPixels(void *dst, uint32_t dstPitch, int dstDepth, const void *src,
                     uint32_t srcPitch, int srcDepth, bool pseudoColor,
                     const uint32_t *palette, uint32_t srcX, uint32_t srcY, uint32_t dstX,
                     uint32_t dstY, uint32_t width, uint32_t height)
{
   // The order of these tests matters. A 32-bit destination goes first, with or without a palette,
   // since RasterConvertPseudo does not accept depth 32.
   if (dstDepth == 32) {
      Raster_ConvertTo32(dst, dstPitch, src, srcPitch, srcDepth, pseudoColor, palette, srcX,
                         srcY, dstX, dstY, width, height);
      return;
   }
   // Has to precede the equal-depth copy: an 8-bit indexed source and an 8-bit true-colour
   // destination share the same depth number, yet the pixels still need the palette lookup.
   if (pseudoColor) {
      if (srcDepth > 8) {
         Panic("Raster convert pixels invalid depth for pseudo color %d\n", srcDepth);
      }
      RasterConvertPseudo(dst, dstPitch, dstDepth, src, srcPitch, srcDepth, palette, srcX,
                          srcY, dstX, dstY, width, height);
      return;
   }
   if (srcDepth == dstDepth) {
      Raster_CopyRectByDepth(dst, dstPitch, src, srcPitch, dstDepth, srcX, srcY, dstX, dstY,
                             width, height);
      return;
   }

   const RasterByteMasks *masks = RasterFindByteMasks(dstDepth);
   switch (srcDepth) {
   case 15:
   case 16: {
      const bool is15 = srcDepth == 15;
      if (masks != nullptr) {
         // Bit positions just above each channel: 15, 10 and 5 for the 15-bit layout, 16, 11 and 5
         // for the 16-bit one.
         const int topR = is15 ? 15 : 16, topG = is15 ? 10 : 11, topB = 5;
         Raster_Convert16To8(dst, dstPitch, src, srcPitch, srcX, srcY, dstX, dstY, width,
                             height, masks->red, masks->green, masks->blue,
                             topR - RasterMaskWidth(masks->red),
                             topG - RasterMaskWidth(masks->green),
                             topB - RasterMaskWidth(masks->blue));
      } else if (is15 && dstDepth == 16) {
         RasterConvertLoop<2, 2>(dst, dstPitch, src, srcPitch, srcX, srcY, dstX, dstY, width,
                                 height, [](uint32_t v) {
                                    // Red and green move up one bit, and green's top bit, bit 9,
                                    // is repeated at bit 5 to fill its new sixth bit. Full green
                                    // 0x03E0 gives 0x07C0 | 0x20 = 0x07E0.
                                    return ((v << 1) & 0xFFC0) | (v & 0x1F) | ((v >> 4) & 0x20);
                                 });
      } else if (!is15 && dstDepth == 15) {
         // Drops green's lowest bit: 0x07E0 >> 1 = 0x03F0, and the mask leaves 0x03E0.
         RasterConvertLoop<2, 2>(dst, dstPitch, src, srcPitch, srcX, srcY, dstX, dstY, width,
                                 height,
                                 [](uint32_t v) { return ((v >> 1) & 0x7FE0) | (v & 0x1F); });
      } else if (dstDepth == 24) {
         if (is15) {
            RasterConvertLoop<2, 3>(dst, dstPitch, src, srcPitch, srcX, srcY, dstX, dstY,
                                    width, height, Raster15To32);
         } else {
            RasterConvertLoop<2, 3>(dst, dstPitch, src, srcPitch, srcX, srcY, dstX, dstY,
                                    width, height, Raster16To32);
         }
      } else {
         RasterInvalidConversion(is15 ? 383 : 426, srcDepth, dstDepth);
      }
      return;
   }
   case 24:
      if (masks != nullptr) {
         /* Each channel is its own byte; top 8 on the byte is top 24/16/8 on the word. */
         RasterToByte toByte(masks, 24, 16, 8);
         RasterConvertLoop<3, 1>(dst, dstPitch, src, srcPitch, srcX, srcY, dstX, dstY, width,
                                 height, toByte);
      } else if (dstDepth == 15) {
         RasterConvertLoop<3, 2>(dst, dstPitch, src, srcPitch, srcX, srcY, dstX, dstY, width,
                                 height, Raster32To15);
      } else if (dstDepth == 16) {
         RasterConvertLoop<3, 2>(dst, dstPitch, src, srcPitch, srcX, srcY, dstX, dstY, width,
                                 height, Raster32To16);
      } else {
         RasterInvalidConversion(472, srcDepth, dstDepth);
      }
      return;
   case 32:
      Raster_ConvertFrom32(dst, dstPitch, dstDepth, src, srcPitch, srcX, srcY, dstX, dstY,
                           width, height);
      return;
   default:
      RasterInvalidConversion(487, srcDepth, dstDepth);
   }
}

uint32_t
Raster_CalcImageSize(uint32_t width, uint32_t height, uint32_t depth)
{
   // Computed in 64 bits because width * depth can exceed 32. Rows are padded to whole 32-bit
   // units: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4 units, or 16 bytes.
   uint64_t bits = (uint64_t)width * depth;
   if (bits + 31 > UINT32_MAX) {
      return UINT32_MAX;
   }
   uint64_t size = (uint64_t)height * (((bits + 31) / 32) * 4);
   // Too large a result saturates at UINT32_MAX instead of wrapping to a small size that a caller
   // might allocate.
   return size > UINT32_MAX ? UINT32_MAX : (uint32_t)size;
}

void
Raster_SwapRedBlue(void *dst, uint32_t dstPitch, const void *src, uint32_t srcPitch,
                   uint32_t bytesPerPixel, uint32_t srcX, uint32_t srcY, uint32_t dstX,
                   uint32_t dstY, uint32_t width, uint32_t height)
{
   // Pixel sizes other than 3 and 4 leave the destination untouched and report nothing.
   if (bytesPerPixel == 4) {
      RasterConvertLoop<4, 4>(dst, dstPitch, src, srcPitch, srcX, srcY, dstX, dstY, width,
                              height, [](uint32_t v) {
                                 // Green and the top byte stay while the outer colour bytes trade
                                 // places: 0x80112233 becomes 0x80332211.
                                 return (v & 0xFF00FF00u) | (v >> 16 & 0xFF) | (v & 0xFF) << 16;
                              });
   } else if (bytesPerPixel == 3) {
      RasterConvertLoop<3, 3>(dst, dstPitch, src, srcPitch, srcX, srcY, dstX, dstY, width,
                              height, [](uint32_t v) {
                                 return (v & 0xFF00) | (v >> 16 & 0xFF) | (v & 0xFF) << 16;
                              });
   }
}
