/*
 * sCompare.cpp --
 *
 *    Image comparison. The exact comparison walks the expected image's
 *    size in units of 1, 2, 4 or 8 bytes under a per-format mask of the
 *    bits that matter; the tolerant one reads both images texel by texel
 *    as floats. The measures are for tests of rendered images and stop the
 *    program on a caller error (different sizes, unhandled format).
 */
#include "sCompare.h"

#include <math.h>
#include <string.h>

#include "log.h"
#include "sDraw.h"
#include "svga3dBlt.h"
#include "vm_assert.h"

/* Row f is format f: the unit in which it is compared and its significant bits. */
const SCompareExactMask g_SCompareExactMasks[SVGA3D_FORMAT_MAX] = {
   { 0, 1, 0xFFull },
   { 1, 4, 0xFFFFFFull },
   { 2, 4, 0xFFFFFFFFull },
   { 3, 2, 0xFFFFull },
   { 4, 2, 0x7FFFull },
   { 5, 2, 0xFFFFull },
   { 6, 2, 0xFFFFull },
   { 7, 4, 0xFFFFFFFFull },
   { 8, 2, 0xFFFFull },
   { 9, 4, 0xFFFFFFFFull },
   { 10, 1, 0xFFull },
   { 11, 1, 0xFFull },
   { 12, 1, 0xFFull },
   { 13, 2, 0xFFFFull },
   { 14, 2, 0xFFFFull },
   { 15, 1, 0xFFull },
   { 16, 1, 0xFFull },
   { 17, 1, 0xFFull },
   { 18, 1, 0xFFull },
   { 19, 1, 0xFFull },
   { 20, 1, 0xFFull },
   { 21, 1, 0xFFull },
   { 22, 4, 0xFFFFFFull },
   { 23, 1, 0xFFull },
   { 24, 1, 0xFFull },
   { 25, 1, 0xFFull },
   { 26, 4, 0xFFFFFFFFull },
   { 27, 1, 0xFFull },
   { 28, 4, 0xFFFFFFFFull },
   { 29, 2, 0xFFFFull },
   { 30, 4, 0xFFFFFFull },
   { 31, 1, 0xFFull },
   { 32, 1, 0xFFull },
   { 33, 1, 0xFFull },
   { 34, 1, 0xFFull },
   { 35, 1, 0xFFull },
   { 36, 1, 0xFFull },
   { 37, 1, 0xFFull },
   { 38, 4, 0xFFFF00ull },
   { 39, 1, 0xFFull },
   { 40, 1, 0xFFull },
   { 41, 1, 0xFFull },
   { 42, 1, 0xFFull },
   { 43, 1, 0xFFull },
   { 44, 1, 0xFFull },
   { 45, 1, 0xFFull },
   { 46, 1, 0xFFull },
   { 47, 1, 0xFFull },
   { 48, 1, 0xFFull },
   { 49, 1, 0xFFull },
   { 50, 1, 0xFFull },
   { 51, 1, 0xFFull },
   { 52, 1, 0xFFull },
   { 53, 8, 0xFFFFFFFFFFFFFFFFull },
   { 54, 8, 0xFFFFFFFFFFFFFFFFull },
   { 55, 8, 0xFFFFFFFFFFFFFFFFull },
   { 56, 8, 0xFFFFFFFFFFFFFFFFull },
   { 57, 8, 0xFFFFFFFFFFFFFFFFull },
   { 58, 8, 0xFFFFFFFFFFFFFFFFull },
   { 59, 8, 0xFFFFFFFFFFFFFFFFull },
   { 60, 8, 0xFFFFFFFFFFFFFFFFull },
   { 61, 8, 0xFFFFFFFFFFFFFFFFull },
   { 62, 8, 0xFFFFFFFFull },
   { 63, 8, 0xFFFFFFFFFFull },
   { 64, 4, 0xFFFFFFFFull },
   { 65, 4, 0xFFFFFFFFull },
   { 66, 4, 0xFFFFFFFFull },
   { 67, 4, 0xFFFFFFFFull },
   { 68, 4, 0xFFFFFFFFull },
   { 69, 4, 0xFFFFFFFFull },
   { 70, 4, 0xFFFFFFFFull },
   { 71, 4, 0xFFFFFFFFull },
   { 72, 4, 0xFFFFFFFFull },
   { 73, 4, 0xFFFFFFFFull },
   { 74, 4, 0xFFFFFFFFull },
   { 75, 4, 0xFFFFFFFFull },
   { 76, 4, 0xFFFFFFFFull },
   { 77, 4, 0xFFFFFFFFull },
   { 78, 4, 0xFFFFFFFFull },
   { 79, 4, 0xFFFFFFFFull },
   { 80, 1, 0xFFull },
   { 81, 4, 0xFFFFFFull },
   { 82, 4, 0xFF000000ull },
   { 83, 2, 0xFFFFull },
   { 84, 2, 0xFFFFull },
   { 85, 2, 0xFFFFull },
   { 86, 2, 0xFFFFull },
   { 87, 2, 0xFFFFull },
   { 88, 2, 0xFFFFull },
   { 89, 2, 0xFFFFull },
   { 90, 2, 0xFFFFull },
   { 91, 2, 0xFFFFull },
   { 92, 1, 0xFFull },
   { 93, 1, 0xFFull },
   { 94, 1, 0xFFull },
   { 95, 1, 0xFFull },
   { 96, 1, 0xFFull },
   { 97, 1, 0xFFull },
   { 98, 1, 0xFFull },
   { 99, 1, 0xFFull },
   { 100, 1, 0xFFull },
   { 101, 1, 0xFFull },
   { 102, 1, 0xFFull },
   { 103, 1, 0xFFull },
   { 104, 1, 0xFFull },
   { 105, 1, 0xFFull },
   { 106, 1, 0xFFull },
   { 107, 1, 0xFFull },
   { 108, 1, 0xFFull },
   { 109, 1, 0xFFull },
   { 110, 1, 0xFFull },
   { 111, 1, 0xFFull },
   { 112, 1, 0xFFull },
   { 113, 1, 0xFFull },
   { 114, 4, 0xFFFFFFFFull },
   { 115, 4, 0xFFFFFFFFull },
   { 116, 4, 0xFFFFFFull },
   { 117, 4, 0xFFFFFFull },
   { 118, 2, 0xFFFFull },
   { 119, 4, 0xFFFFFF00ull },
   { 120, 1, 0xFFull },
   { 121, 1, 0xFFull },
   { 122, 1, 0xFFull },
   { 123, 8, 0xFFFFFFFFFFFFFFFFull },
   { 124, 8, 0xFFFFFFFFFFFFFFFFull },
   { 125, 8, 0xFFFFFFFFFFFFFFFFull },
   { 126, 4, 0xFFFFFFFFull },
   { 127, 4, 0xFFFFFFFFull },
   { 128, 4, 0xFFFFFFFFull },
   { 129, 4, 0xFFFFFFFFull },
   { 130, 4, 0xFFFFFFFFull },
   { 131, 4, 0xFFFFFFFFull },
   { 132, 2, 0xFFFFull },
   { 133, 2, 0xFFFFull },
   { 134, 2, 0xFFFFull },
   { 135, 1, 0xFFull },
   { 136, 1, 0xFFull },
   { 137, 1, 0xFFull },
   { 138, 1, 0xFFull },
   { 139, 2, 0xFFFFull },
   { 140, 2, 0xFFFFull },
   { 141, 4, 0xFFFFFFFFull },
   { 142, 4, 0xFFFFFFull },
   { 143, 1, 0xFFull },
   { 144, 1, 0xFFull },
   { 145, 2, 0xFFFFull },
   { 146, 1, 0xFFull },
   { 147, 1, 0xFFull },
   { 148, 1, 0xFFull },
   { 149, 1, 0xFFull },
   { 150, 1, 0xFFull },
   { 151, 1, 0xFFull },
   { 152, 1, 0xFFull },
   { 153, 4, 0xFFFFFFFFull },
};

namespace {

// Zero-extends n bytes, at most 8. Clearing v first matters because memcpy fills only the low n
// bytes; copying also lets p have any alignment.
uint64_t
SCompareLoad(const uint8_t *p, uint32_t n)
{
   uint64_t v = 0;
   memcpy(&v, p, n);   /* little-endian host */
   return v;
}

// The coordinates count blocks, which are texels only for formats with 1x1 blocks. The products
// are formed in size_t so that large images do not wrap at 32 bits. Nothing is checked against the
// image size.
const uint8_t *
SCompareTexel(const SVGA3dSurfaceImage *image, uint32_t bytesPerBlock, uint32_t x, uint32_t y,
              uint32_t z)
{
   return (const uint8_t *)image->data + (size_t)z * image->slicePitch +
          (size_t)y * image->rowPitch + (size_t)x * bytesPerBlock;
}

// Rounds up so that a partly filled block counts as a whole one: 10 texels in blocks of 4 give 13
// / 4 = 3. A zero size gives 0, b must not be zero, and the 64-bit sum cannot wrap.
uint32_t
SCompareCeilDiv(uint32_t a, uint32_t b)
{
   return (uint32_t)(((uint64_t)a + b - 1) / b);
}

// Gives these typeless formats a typed counterpart, so that the drawable test and the descriptor
// used by the tolerant comparison refer to a format with a defined channel meaning. Other formats
// pass through unchanged.
SVGA3dSurfaceFormat
SCompareNormaliseFormat(SVGA3dSurfaceFormat format)
{
   switch (format) {
   case SVGA3D_R32G8X24_TYPELESS:
      return SVGA3D_D32_FLOAT_S8X24_UINT;
   case SVGA3D_R32_TYPELESS:
      return SVGA3D_D32_FLOAT;
   case SVGA3D_R24G8_TYPELESS:
      return SVGA3D_D24_UNORM_S8_UINT;
   case SVGA3D_R11G11B10_TYPELESS:
      return SVGA3D_R11G11B10_FLOAT;
   default:
      return format;
   }
}

// Only the dimensions are compared. The measures below choose how to read both images from the
// format of the first, so the caller must make sure that the second has the same layout.
void
SCompareCheckSize(const SVGA3dSurfaceImage *a, const SVGA3dSurfaceImage *b)
{
   VERIFY(SCompare_SameSize(a, b));
}

// Maps a difference m to a colour running from near white at 0 to red at 255, then blends in about
// a fifth of the reference colour so the picture stays recognisable. With a black reference, m = 0
// gives 0xCACACA and m = 255 gives 0xBF0017. m must not exceed 255, or 255 - m wraps. The weights
// 204 and 51 add up to 255, so each channel stays within its byte.
uint32_t
SCompareRampColor(uint32_t m, uint32_t refR, uint32_t refG, uint32_t refB)
{
   uint32_t rampR = (255 * (255 - m) + 241 * m) >> 8;
   uint32_t rampG = (255 - m) * 255 / 256;
   uint32_t rampB = (255 * (255 - m) + 30 * m) >> 8;
   uint32_t r = (204 * rampR + 51 * refR) >> 8;
   uint32_t g = (204 * rampG + 51 * refG) >> 8;
   uint32_t b = (204 * rampB + 51 * refB) >> 8;
   return (r << 16) | (g << 8) | b;
}

uint32_t
SCompareUnitByte(float v)
{
   float s = v * 255.0f;
   // Written as a negated test so that NaN also lands here; converting NaN or a negative value to
   // an unsigned integer would be undefined.
   if (!(s > 0.0f)) {
      return 0;
   }
   // The fraction is dropped, so 0.5 gives 127.
   return s >= 255.0f ? 255u : (uint32_t)s;
}

uint32_t
SCompareByteDiff(uint32_t a, uint32_t b, int shift)
{
   // The bytes are subtracted as signed ints, since an unsigned difference would wrap when b is
   // the larger.
   int d = (int)((a >> shift) & 0xFF) - (int)((b >> shift) & 0xFF);
   return (uint32_t)(d < 0 ? -d : d);
}

// Sums the channel differences relative to the larger magnitude, on a scale where 255 matches a
// full byte difference. The divisor is at least 1, so small values are compared absolutely: 4
// against 2 gives 2 / 4 * 255 = 127.5, and 0.5 against 0.25 gives 63.75.
double
SCompareFloatTerm(const float *e, const float *a, uint32_t n)
{
   double term = 0.0;
   for (uint32_t i = 0; i < n; i++) {
      double m = fmax(fabs((double)e[i]), fabs((double)a[i]));
      if (m < 1.0) {
         m = 1.0;
      }
      term += fabs((double)e[i] - (double)a[i]) / m * 255.0;
   }
   return term;
}

// Undoes a 2.2 gamma on each channel before weighting, so the sum is taken in linear light. The
// weights add up to 1, which makes white 1.0, and the top byte of the pixel is ignored.
double
SCompareLuminance(uint32_t pixel)
{
   double r = pow(((pixel >> 16) & 0xFF) / 255.0, 2.2);
   double g = pow(((pixel >> 8) & 0xFF) / 255.0, 2.2);
   double b = pow((pixel & 0xFF) / 255.0, 2.2);
   return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

} // namespace

bool
SCompare_SameSize(const SVGA3dSurfaceImage *a, const SVGA3dSurfaceImage *b)
{
   return a->size.width == b->size.width && a->size.height == b->size.height &&
          a->size.depth == b->size.depth;
}

// Returns at the first unit that differs. The extent and the mask come from the expected image
// alone, so the actual image must hold at least as many rows and bytes per row. Each image is
// stepped by its own pitches, which leaves row padding out of the comparison.
bool
SCompare_Exact(const SVGA3dSurfaceImage *expected, const SVGA3dSurfaceImage *actual,
               bool verbose)
{
   // The format indexes both tables below, so it has to be checked before either lookup.
   VERIFY(expected->format < SVGA3D_FORMAT_MAX);
   const SVGA3dSurfaceDesc *desc = &g_SVGA3dSurfaceDescs[expected->format];
   const SCompareExactMask *row = &g_SCompareExactMasks[expected->format];
   uint32_t unit = row->unitSize;
   // Sizes are turned into block counts because compressed formats store whole blocks: a width of
   // 5 with 4-wide blocks covers two of them.
   uint32_t slices = SCompareCeilDiv(expected->size.depth, desc->blockDepth);
   uint32_t rows = SCompareCeilDiv(expected->size.height, desc->blockHeight);
   uint64_t rowBytes =
      (uint64_t)SCompareCeilDiv(expected->size.width, desc->blockWidth) * desc->bytesPerBlock;

   for (uint32_t z = 0; z < slices; z++) {
      for (uint32_t y = 0; y < rows; y++) {
         size_t eRow = (size_t)z * expected->slicePitch + (size_t)y * expected->rowPitch;
         size_t aRow = (size_t)z * actual->slicePitch + (size_t)y * actual->rowPitch;
         // The bound keeps the last load inside the row's own bytes.
         for (uint64_t i = 0; i + unit <= rowBytes; i += unit) {
            uint64_t e = SCompareLoad((const uint8_t *)expected->data + eRow + i, unit);
            uint64_t a = SCompareLoad((const uint8_t *)actual->data + aRow + i, unit);
            // XOR leaves the differing bits and the mask drops those that carry no meaning. Under
            // row 1, with mask 0xFFFFFF, 0xFF112233 and 0x00112233 are equal.
            if (((e ^ a) & row->mask) == 0) {
               continue;
            }
            if (verbose) {
               // The offset is into the expected image's data, pitches included. The logged values
               // are unmasked, so they can also differ in bits that did not count.
               unsigned offset = (unsigned)(eRow + i);
               switch (unit) {
               case 1:
                  Log_Info("SCompare:   uint8  differs at srcOffset %u: expected 0x%02X, "
                           "got 0x%02X\n", offset, (unsigned)e, (unsigned)a);
                  break;
               case 2:
                  Log_Info("SCompare:   uint16 differs at srcOffset %u: expected 0x%04X, "
                           "got 0x%04X\n", offset, (unsigned)e, (unsigned)a);
                  break;
               case 4:
                  Log_Info("SCompare:   uint32 differs at srcOffset %u: expected 0x%08X, "
                           "got 0x%08X\n", offset, (unsigned)e, (unsigned)a);
                  break;
               default:
                  Log_Info("SCompare:   uint64 differs at srcOffset %u: expected 0x%016lX, "
                           "got 0x%016lX\n", offset, (unsigned long)e, (unsigned long)a);
                  break;
               }
            }
            return false;
         }
      }
   }
   return true;
}

// Images whose formats share a block size are compared directly under the expected format's mask.
// Otherwise both are viewed as plain bytes, so the test becomes one of equal storage, not of equal
// colours.
bool
SCompare_ExactAnyFormat(const SVGA3dSurfaceImage *expected, const SVGA3dSurfaceImage *actual,
                        bool verbose)
{
   if (expected->format == actual->format ||
       SVGA3dSurface_SameBlockSize(expected->format, actual->format)) {
      return SCompare_Exact(expected, actual, verbose);
   }
   // These are copies of the descriptions only: they still point at the callers' pixels and keep
   // the original pitches, while the callers' structs stay as they were.
   SVGA3dSurfaceImage views[2] = { *expected, *actual };
   for (SVGA3dSurfaceImage &v : views) {
      VERIFY(v.format < SVGA3D_FORMAT_MAX);
      const SVGA3dSurfaceDesc *desc = &g_SVGA3dSurfaceDescs[v.format];
      // The width becomes a byte count to suit a one-byte format: 10 texels in 4-wide blocks of 8
      // bytes give 3 * 8 = 24. Height and depth become block rows and slices.
      v.size.width = SCompareCeilDiv(v.size.width, desc->blockWidth) * desc->bytesPerBlock;
      v.size.height = SCompareCeilDiv(v.size.height, desc->blockHeight);
      v.size.depth = SCompareCeilDiv(v.size.depth, desc->blockDepth);
      v.format = SVGA3D_R8_UINT;
   }
   return SCompare_Exact(&views[0], &views[1], verbose);
}

// Returns the error of one channel, from 0 to 1, for comparison with a tolerance. The special
// values are settled first, so the arithmetic at the end sees only finite numbers.
float
SCompare_ChannelError(uint32_t flags, float e, float a)
{
   bool eBad = !isfinite(e);
   bool aBad = !isfinite(a);
   // Two non-finite values match whatever their kind, so infinity against NaN is no error.
   if (eBad && aBad) {
      return 0.0f;
   }
   if (eBad || aBad) {
      float finite = eBad ? a : e;
      // A non-finite value is accepted opposite exactly 0 or 1; opposite any other finite value it
      // counts as a full error, or 0.5 with SCOMPARE_HALF.
      float err = (finite == 0.0f || finite == 1.0f) ? 0.0f : 1.0f;
      return (flags & SCOMPARE_HALF) ? err / 2.0f : err;
   }
   // isnormal is false for zero as well as for denormals, so a tiny denormal equals zero here.
   if (!isnormal(e) && !isnormal(a)) {
      return 0.0f;
   }
   if (flags & SCOMPARE_CLAMP) {
      e = e < 0.0f ? 0.0f : (e > 1.0f ? 1.0f : e);
      a = a < 0.0f ? 0.0f : (a > 1.0f ? 1.0f : a);
   }
   float d = a - e;
   // Halving brings a span of -1 to 1 back to one unit: -1 against 1 gives 2 / 2 = 1.
   if (flags & SCOMPARE_HALF) {
      d /= 2.0f;
   }
   d = fabsf(d);
   // The cap also covers a subtraction that overflowed to infinity.
   return d < 1.0f ? d : 1.0f;
}

// Stops at the first texel with a channel error above its tolerance; an error equal to the
// tolerance passes. The sizes are not compared here, and the loops follow the expected image, so
// the actual one must be at least as large.
bool
SCompare_WithTolerance(const SVGA3dSurfaceImage *expected, const SVGA3dSurfaceImage *actual,
                       const SCompareTolerance *tolerance, bool verbose)
{
   SVGA3dSurfaceFormat format = SCompareNormaliseFormat(expected->format);
   // Formats that cannot be read as colours, and tolerances that are all zero, go to the bitwise
   // comparison with the original formats. That path is stricter: a zero and a denormal are equal
   // to SCompare_ChannelError but differ in their bits.
   if (!SDraw_IsDrawableFormat(format) ||
       (tolerance->red == 0.0f && tolerance->green == 0.0f && tolerance->blue == 0.0f &&
        tolerance->alpha == 0.0f)) {
      return SCompare_ExactAnyFormat(expected, actual, verbose);
   }
   // Taken from the normalised expected format and used to read both images, so the actual image
   // must have the same texel layout.
   const SVGA3dSurfaceDesc *desc = &g_SVGA3dSurfaceDescs[format];
   uint32_t flags = 0;
   if (desc->blockDesc & (SVGA3DBLOCKDESC_DEPTH | SVGA3DBLOCKDESC_STENCIL)) {
      flags |= SCOMPARE_CLAMP;
   }
   if (desc->blockDesc & (SVGA3DBLOCKDESC_SINT | SVGA3DBLOCKDESC_MIXED)) {
      flags |= SCOMPARE_HALF;
   }
   static const char *const names[4] = { "red", "green", "blue", "alpha" };
   const float tol[4] = { tolerance->red, tolerance->green, tolerance->blue, tolerance->alpha };
   uint64_t count = 0;

   for (uint32_t z = 0; z < expected->size.depth; z++) {
      for (uint32_t y = 0; y < expected->size.height; y++) {
         for (uint32_t x = 0; x < expected->size.width; x++, count++) {
            SDrawColor e = SDraw_GetRaw(SCompareTexel(expected, desc->bytesPerBlock, x, y, z),
                                        desc);
            SDrawColor a = SDraw_GetRaw(SCompareTexel(actual, desc->bytesPerBlock, x, y, z),
                                        desc);
            const float ev[4] = { e.r, e.g, e.b, e.a };
            const float av[4] = { a.r, a.g, a.b, a.a };
            float err[4];
            bool fail = false;
            for (int c = 0; c < 4; c++) {
               // The loop runs through all four channels even after a failure, so that the log
               // below has a value for each.
               err[c] = SCompare_ChannelError(flags, ev[c], av[c]);
               fail = fail || err[c] > tol[c];
            }
            if (!fail) {
               continue;
            }
            if (verbose) {
               // Based on the running texel count, so it is the offset in a tightly packed image
               // and leaves out row padding. Texel (2, 1) of a 4-wide image with 4-byte texels is
               // number 6, at offset 24.
               int offset = (int)(count * desc->bytesPerBlock);
               for (int c = 0; c < 4; c++) {
                  Log_Info("SCompare: (%5s) offset=%d, error=%f, tolerance=%f, lhs=%f, rhs=%f\n",
                           names[c], offset, err[c], tol[c], ev[c], av[c]);
               }
            }
            return false;
         }
      }
   }
   return true;
}

// Picks tolerances by the expected format, starting from 0.1 for each channel.
bool
SCompare_Default(const SVGA3dSurfaceImage *expected, const SVGA3dSurfaceImage *actual,
                 bool verbose)
{
   SCompareTolerance tol = { 0.1f, 0.1f, 0.1f, 0.1f };
   switch (expected->format) {
   case SVGA3D_BUFFER:
      // All zeros send the buffer down the bitwise path in SCompare_WithTolerance.
      tol = { 0.0f, 0.0f, 0.0f, 0.0f };
      break;
   case SVGA3D_A2R10G10B10:
   case SVGA3D_R10G10B10A2_UNORM:
      // Two bits of alpha have steps of 1/3, about 0.333, so this lets alpha be off by one step
      // but not by two.
      tol.alpha = 0.34f;
      break;
   case SVGA3D_Z_D24S8:
      // SCompare_ChannelError never returns more than 1, so this tolerance takes green out of the
      // test.
      tol.green = 1.0f;
      break;
   default:
      break;
   }
   return SCompare_WithTolerance(expected, actual, &tol, verbose);
}

// Returns the root mean square as a percentage of 765, which is three channels at 255, and stores
// the raw value in outRMS if that is not null. Black against white in SVGA3D_X8R8G8B8 gives 765,
// or 100 percent. The rectangle must lie inside both images and must not be empty, as the mean
// divides by its area. Only slice 0 is read.
double
SCompare_RectRMS(const SVGA3dSurfaceImage *a, const SVGA3dSurfaceImage *b,
                 const SVGA3dRect *rect, double *outRMS)
{
   SCompareCheckSize(a, b);
   double sum = 0.0;
   // Comparing the distance from the start, not y with an end coordinate, avoids forming y + h,
   // which could wrap.
   for (uint32_t y = rect->y; y - rect->y < rect->h; y++) {
      for (uint32_t x = rect->x; x - rect->x < rect->w; x++) {
         double term;
         switch (a->format) {
         case SVGA3D_X8R8G8B8: {
            uint32_t pa = (uint32_t)SCompareLoad(SCompareTexel(a, 4, x, y, 0), 4);
            uint32_t pb = (uint32_t)SCompareLoad(SCompareTexel(b, 4, x, y, 0), 4);
            // Shifts 0, 8 and 16 cover the three colours; the unused top byte is left out.
            term = SCompareByteDiff(pa, pb, 0) + SCompareByteDiff(pa, pb, 8) +
                   SCompareByteDiff(pa, pb, 16);
            break;
         }
         case SVGA3D_R32G32B32_FLOAT:
         case SVGA3D_R32_FLOAT: {
            uint32_t n = a->format == SVGA3D_R32_FLOAT ? 1 : 3;
            float fa[3], fb[3];
            memcpy(fa, SCompareTexel(a, 4 * n, x, y, 0), 4 * n);
            memcpy(fb, SCompareTexel(b, 4 * n, x, y, 0), 4 * n);
            term = SCompareFloatTerm(fa, fb, n);
            break;
         }
         default:
            NOT_IMPLEMENTED();
         }
         // The channels are summed before squaring, so a pixel that is off by 10 in all three adds
         // 30 * 30 = 900, not 300.
         sum += term * term;
      }
   }
   double rms = sqrt(sum / ((double)rect->w * rect->h));
   if (outRMS != nullptr) {
      *outRMS = rms;
   }
   return rms / 765.0 * 100.0;
}

double
SCompare_RMS(const SVGA3dSurfaceImage *a, const SVGA3dSurfaceImage *b, double *outRMS)
{
   SVGA3dRect rect = { 0, 0, a->size.width, a->size.height };
   return SCompare_RectRMS(a, b, &rect, outRMS);
}

// Rates the image in 8x8 tiles so that a small, badly wrong area shows up in the maximum even when
// the overall mean is low. Both results are percentages from SCompare_RectRMS.
void
SCompare_BlockRMS(const SVGA3dSurfaceImage *a, const SVGA3dSurfaceImage *b, double *outMax,
                  double *outMean)
{
   SCompareCheckSize(a, b);
   uint32_t w = a->size.width;
   uint32_t h = a->size.height;
   // No full tile fits, so the value for the whole image serves as both maximum and mean. Past
   // this point at least one tile is measured, which keeps the final division by n valid.
   if (w < 8 || h < 8) {
      double p = SCompare_RMS(a, b, nullptr);
      *outMax = p;
      *outMean = p;
      return;
   }
   double max = 0.0;
   double sum = 0.0;
   uint32_t n = 0;
   auto block = [&](uint32_t x, uint32_t y) {
      SVGA3dRect rect = { x, y, 8, 8 };
      double p = SCompare_RectRMS(a, b, &rect, nullptr);
      // The first tile always sets the maximum; n must be increased only after this test.
      max = n == 0 || p > max ? p : max;
      sum += p;
      n++;
   };
   uint32_t cols = w / 8;
   uint32_t rows = h / 8;
   for (uint32_t by = 0; by < rows; by++) {
      for (uint32_t bx = 0; bx < cols; bx++) {
         block(bx * 8, by * 8);
      }
      // A leftover strip is covered by a full tile pushed back against the edge. With w = 20,
      // tiles start at 0, 8 and 12, so columns 12 to 15 are measured twice and weigh more in the
      // mean.
      if (w % 8 != 0) {
         block(w - 8, by * 8);
      }
   }
   // The bottom strip is handled the same way, with one more tile for the corner when neither
   // dimension is a multiple of 8.
   if (h % 8 != 0) {
      for (uint32_t bx = 0; bx < cols; bx++) {
         block(bx * 8, h - 8);
      }
      if (w % 8 != 0) {
         block(w - 8, h - 8);
      }
   }
   *outMax = max;
   *outMean = sum / n;
}

// Gives a logarithmic score that rises as the images get closer, each doubling of the squared
// error costing about one point. Like the RMS measures, it reads slice 0 only.
double
SCompare_LogSimilarity(const SVGA3dSurfaceImage *a, const SVGA3dSurfaceImage *b)
{
   SCompareCheckSize(a, b);
   if (a->format != SVGA3D_X8R8G8B8) {
      NOT_IMPLEMENTED();
   }
   double s = 0.0;
   for (uint32_t y = 0; y < a->size.height; y++) {
      for (uint32_t x = 0; x < a->size.width; x++) {
         uint32_t pa = (uint32_t)SCompareLoad(SCompareTexel(a, 4, x, y, 0), 4);
         uint32_t pb = (uint32_t)SCompareLoad(SCompareTexel(b, 4, x, y, 0), 4);
         for (int shift = 0; shift <= 16; shift += 8) {
            double d = SCompareByteDiff(pa, pb, shift);
            s += d * d;
         }
      }
   }
   // 390150 is 2 * 3 * 255 * 255, twice the largest squared error of a pixel, so totally different
   // images score about 0. The added 1 keeps the logarithm finite when s is 0: two identical 1x1
   // images score log2(390150), about 18.6.
   return -log2((2.0 * s + 1.0) / ((double)a->size.width * a->size.height * 390150.0));
}

// Splits the images into square blocks, scores each from the means, variances and covariance of
// its luminance, and returns the average; the lowest block score goes to outMin if that is not
// null. Pixels are read as four bytes with the colours in the low three, without looking at the
// format. Rows and columns beyond the last whole block do not count.
double
SCompare_SSIM(const SVGA3dSurfaceImage *a, const SVGA3dSurfaceImage *b, uint32_t blockSize,
              double *outMin)
{
   SCompareCheckSize(a, b);
   // A single offset addresses both images in the inner loop, which works only with equal pitches.
   VERIFY(a->rowPitch == b->rowPitch);
   VERIFY(blockSize >= 1);
   uint32_t pitch = a->rowPitch;
   uint32_t rows = a->size.height / blockSize;
   uint32_t cols = a->size.width / blockSize;
   double n = (double)blockSize * blockSize;
   double sum = 0.0;
   double min = 1.0;

   for (uint32_t by = 0; by < rows; by++) {
      for (uint32_t bx = 0; bx < cols; bx++) {
         double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
         for (uint32_t y = by * blockSize; y < (by + 1) * blockSize; y++) {
            for (uint32_t x = bx * blockSize; x < (bx + 1) * blockSize; x++) {
               size_t off = (size_t)y * pitch + (size_t)x * 4;
               double lx = SCompareLuminance((uint32_t)SCompareLoad((const uint8_t *)a->data + off, 4));
               double ly = SCompareLuminance((uint32_t)SCompareLoad((const uint8_t *)b->data + off, 4));
               sx += lx;
               sy += ly;
               sxx += lx * lx;
               syy += ly * ly;
               sxy += lx * ly;
            }
         }
         double mx = sx / n, my = sy / n;
         // Uses the mean of the squares minus the square of the mean, so one pass over the block
         // is enough.
         double vx = sxx / n - mx * mx;
         double vy = syy / n - my * my;
         double cxy = sxy / n - mx * my;
         // Two identical blocks make numerator and denominator equal and score 1. The added
         // constants keep the divisor from being zero on a flat black block.
         double ssim = ((2 * cxy + 58.5225) * (2 * mx * my + 6.5025)) /
                       ((vx + vy + 58.5225) * (mx * mx + my * my + 6.5025));
         // Mathematically the score cannot exceed 1, but rounding in the sums can push it slightly
         // above.
         if (ssim > 1.0) {
            ssim = 1.0;
         }
         sum += ssim;
         min = (bx == 0 && by == 0) || ssim < min ? ssim : min;
      }
   }
   // An image smaller than one block has nothing to score and counts as a perfect match; leaving
   // here also avoids a division by zero.
   if (rows == 0 || cols == 0) {
      if (outMin != nullptr) {
         *outMin = 1.0;
      }
      return 1.0;
   }
   if (outMin != nullptr) {
      *outMin = min;
   }
   return sum / ((double)rows * cols);
}

uint32_t
SCompare_DiffColorFloat(const float expected[3], const float actual[3])
{
   float maxDiff = 0.0f;
   for (int i = 0; i < 3; i++) {
      float d = fabsf(expected[i] - actual[i]);
      // NaN fails every ordered comparison, so it is tested separately and turned into infinity,
      // which no later channel can lower.
      if (d > maxDiff || isnan(d)) {
         maxDiff = isnan(d) ? INFINITY : d;
      }
   }
   float d = 20.0f * 255.0f * maxDiff;
   // The comparison comes before the cast because infinity cannot be converted to an integer.
   uint32_t m = d < 255.0f ? (uint32_t)d : 255u;
   return SCompareRampColor(m, SCompareUnitByte(expected[0]), SCompareUnitByte(expected[1]),
                            SCompareUnitByte(expected[2]));
}

// Writes a picture of the differences in slice 0, one four-byte pixel per texel whatever the input
// format is. The out struct is const, but the pixels it points to are overwritten. Its size is
// checked and its format is not, so the caller must provide rows with room for 4 bytes per texel.
void
SCompare_DiffImage(const SVGA3dSurfaceImage *reference, const SVGA3dSurfaceImage *actual,
                   const SVGA3dSurfaceImage *out)
{
   SCompareCheckSize(reference, actual);
   SCompareCheckSize(reference, out);
   for (uint32_t y = 0; y < reference->size.height; y++) {
      for (uint32_t x = 0; x < reference->size.width; x++) {
         uint32_t pixel;
         switch (reference->format) {
         case SVGA3D_X8R8G8B8: {
            uint32_t r = (uint32_t)SCompareLoad(SCompareTexel(reference, 4, x, y, 0), 4);
            uint32_t a = (uint32_t)SCompareLoad(SCompareTexel(actual, 4, x, y, 0), 4);
            uint32_t d = SCompareByteDiff(r, a, 0);
            d = SCompareByteDiff(r, a, 8) > d ? SCompareByteDiff(r, a, 8) : d;
            d = SCompareByteDiff(r, a, 16) > d ? SCompareByteDiff(r, a, 16) : d;
            // Saturates early to make small errors visible: a byte difference of 12 gives 240, and
            // 13 or more gives 255.
            uint32_t m = 20 * d < 255 ? 20 * d : 255;
            pixel = SCompareRampColor(m, (r >> 16) & 0xFF, (r >> 8) & 0xFF, r & 0xFF);
            break;
         }
         case SVGA3D_R32G32B32_FLOAT:
         case SVGA3D_R32_FLOAT: {
            uint32_t n = reference->format == SVGA3D_R32_FLOAT ? 1 : 3;
            float e[3], a[3];
            memcpy(e, SCompareTexel(reference, 4 * n, x, y, 0), 4 * n);
            memcpy(a, SCompareTexel(actual, 4 * n, x, y, 0), 4 * n);
            // A single channel is copied to all three, so the reference shows as grey and the
            // unused array elements are never read uninitialised.
            if (n == 1) {
               e[1] = e[2] = e[0];
               a[1] = a[2] = a[0];
            }
            pixel = SCompare_DiffColorFloat(e, a);
            break;
         }
         default:
            NOT_IMPLEMENTED();
         }
         // Uses the pitch of out, which may differ from that of the inputs.
         memcpy((uint8_t *)out->data + (size_t)y * out->rowPitch + (size_t)x * 4, &pixel, 4);
      }
   }
}
