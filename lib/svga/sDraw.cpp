/*
 * sDraw.cpp --
 *
 *    Software texel access. Channels are packed by the bitDepth/bitOffset
 *    slots of the format's description row; a field may start at any bit
 *    and spans 1, 2, 3, 4 or 8 little-endian bytes. A handful of formats
 *    (extended range, luminance, AYUV, depth, mixed bump, packed and planar
 *    video) have their own fixed rules. Unsupported formats are a caller
 *    bug: callers check SDraw_IsAccessibleFormat first.
 */
#include "sDraw.h"

#include <math.h>
#include <string.h>

#include "dynbuf.h"
#include "log.h"
#include "panic.h"
#include "svga3dNames.h"
#include "sDrawInt.h"
#include "vm_assert.h"

namespace {

// Looks up the description row for a format. The range check must come before the indexing, since
// a format at or past SVGA3D_FORMAT_MAX would address memory beyond the table. The pointer refers
// to the shared table, so no caller owns or frees it.
const SVGA3dSurfaceDesc *
SDrawDesc(SVGA3dSurfaceFormat format)
{
   VERIFY(format < SVGA3D_FORMAT_MAX);
   return &g_SVGA3dSurfaceDescs[format];
}

// Being noreturn lets the value-returning functions end in a call to this without a return
// statement after it.
[[noreturn]] void
SDrawUnsupported(const char *func, SVGA3dSurfaceFormat format)
{
   Panic("SDraw: %s: format %s not supported\n", func, SVGA3d_FormatName(format));
}

// Number of bytes a field touches, counted from the byte its first bit lies in. A 10-bit field at
// bit 10 starts 2 bits into byte 1 and gives (2 + 10 + 7) / 8 = 2 bytes. Spans of 5, 6 or 7 bytes
// are refused; SDrawRawSupported repeats this rule so that a caller can find out beforehand.
uint32_t
SDrawFieldBytes(uint32_t bits, uint32_t bitOffset)
{
   uint32_t n = (bitOffset % 8 + bits + 7) / 8;
   if (n != 1 && n != 2 && n != 3 && n != 4 && n != 8) {
      Log_Info("SDraw: numBytes=%d\n", (int)n);
      NOT_IMPLEMENTED();
   }
   return n;
}

// Assembles the value byte by byte, so the texel needs no alignment and the result doesn't depend
// on the host's byte order. The cast to 64 bits comes before the shift because bytes 4 to 7 move
// by 32 bits or more.
uint64_t
SDrawLoad(const uint8_t *p, uint32_t n)
{
   uint64_t v = 0;
   for (uint32_t i = 0; i < n; i++) {
      v |= (uint64_t)p[i] << (8 * i);
   }
   return v;
}

void
SDrawStore(uint8_t *p, uint32_t n, uint64_t v)
{
   for (uint32_t i = 0; i < n; i++) {
      p[i] = (uint8_t)(v >> (8 * i));
   }
}

// memcpy carries the bit pattern over without breaking the aliasing rules that a pointer cast
// would.
float
SDrawBitsToFloat(uint32_t u)
{
   float f;
   memcpy(&f, &u, 4);
   return f;
}

uint32_t
SDrawFloatToBits(float f)
{
   uint32_t u;
   memcpy(&u, &f, 4);
   return u;
}

float
SDrawHalfToFloat(uint32_t h)
{
   uint32_t sign = (h & 0x8000u) << 16;
   uint32_t exp = (h >> 10) & 0x1F;
   uint32_t mant = h & 0x3FF;
   if (exp == 31) {
      // Exponent 31 is infinity or NaN; shifting the mantissa up by 13 keeps a NaN a NaN and
      // leaves infinity with a zero mantissa.
      return SDrawBitsToFloat(sign | 0x7F800000u | (mant << 13));
   }
   if (exp == 0) {
      float v = (float)mant * 0x1p-24f;   /* exact: at most 11 bits */
      return sign ? -v : v;
   }
   // Rebiases the exponent from 15 to 127 by adding 112. Half 0x3C00 has exponent 15, which
   // becomes 127, so the result is 1.0.
   return SDrawBitsToFloat(sign | ((exp + 112) << 23) | (mant << 13));
}

// Converts to a half with rounding: 0x1000 is half of the 13 mantissa bits that get dropped, so
// ties move away from zero. The sign is kept on each path, including results that become zero.
uint32_t
SDrawFloatToHalf(float f)
{
   uint32_t u = SDrawFloatToBits(f);
   uint32_t sign = (u >> 16) & 0x8000u;
   uint32_t mag = u & 0x7FFFFFFFu;
   uint32_t exp = mag >> 23;
   uint32_t mant = mag & 0x7FFFFF;

   if (exp == 255 && mant != 0 && (mant & 0x400000)) {
      return sign | 0x7E00;       /* quiet NaN */
   }
   if (exp == 255 || mag >= 0x477FF000u) {
      return sign | 0x7C00;       /* infinity, signalling NaN, 65520 and up */
   }
   if (exp >= 113) {
      // A rounding carry out of the mantissa runs into the exponent, which is the right next
      // value. The limit tested above keeps that carry from reaching infinity. For 1.0, 0x3F800000
      // + 0x1000 - 0x38000000 is 0x07801000, and shifted by 13 it gives 0x3C00.
      return sign | ((mag + 0x1000 - 0x38000000u) >> 13);
   }
   if (exp < 103) {
      return sign;                /* below half the smallest subnormal */
   }
   // Restores the implicit leading one and shifts it to the fixed exponent of subnormals. For
   // 2^-24 the exponent is 103, so 0x800000 >> 10 is 0x2000, and rounding then yields 1, the
   // smallest subnormal.
   uint32_t m = (mant | 0x800000u) >> (113 - exp);
   return sign | ((m + 0x1000) >> 13);
}

// Encodes the unsigned floats with a 5-bit exponent and 5 or 6 mantissa bits. Extra mantissa bits
// are cut off, not rounded as in SDrawFloatToHalf. There is no sign bit, so negative input, minus
// infinity included, becomes 0. NaN is tested before the sign, so a NaN with its sign bit set
// still gives all ones.
uint32_t
SDrawFloatToSmallFloat(float f, uint32_t mantBits)
{
   uint32_t u = SDrawFloatToBits(f);
   uint32_t exp = (u >> 23) & 0xFF;
   uint32_t mant = u & 0x7FFFFF;
   uint32_t all = (1u << (mantBits + 5)) - 1;
   uint32_t inf = 0x1Fu << mantBits;
   uint32_t dropped = 23 - mantBits;

   if (isnan(f)) {
      return all;
   }
   if (u >> 31) {
      return 0;
   }
   if (exp == 255) {
      return inf;
   }
   // Exponent 143 is 65536, past the format's range. Finite values saturate and don't turn into
   // infinity: with 6 mantissa bits, 70000 gives 0x7BF, which reads back as 65024.
   if (exp >= 143) {
      return inf - 1;   /* largest finite */
   }
   if (exp >= 113) {
      // For 1.0 with 6 mantissa bits, (127 - 112) << 6 gives 0x3C0.
      return ((exp - 112) << mantBits) | (mant >> dropped);
   }
   uint32_t shift = 136 - mantBits - exp;   /* subnormal of the small format */
   // A 24-bit significand shifted by 24 or more leaves nothing, and a shift of 32 or more would be
   // undefined.
   if (shift >= 24) {
      return 0;
   }
   return (mant | 0x800000u) >> shift;
}

// Reads one slot by treating the four bytes from blue on as an array, so the descriptor must keep
// its fields in the order of the SLOT_ values. A slot of zero width yields 0 for colour and 1 for
// alpha, which makes formats without alpha opaque.
float
SDrawChannelOrDefault(const SVGA3dSurfaceDesc *desc, uint32_t coding, int slot,
                      const uint8_t *texel)
{
   const uint8_t *depth = &desc->bitDepth.blue;
   const uint8_t *offset = &desc->bitOffset.blue;
   return SDraw_GetChannel(coding, depth[slot], offset[slot], texel, slot == 3 ? 1.0f : 0.0f);
}

// Write counterpart of SDrawChannelOrDefault, relying on the same field order. Components the
// format has no bits for are dropped.
void
SDrawPutSlot(const SVGA3dSurfaceDesc *desc, uint32_t coding, int slot, float v,
             uint8_t *texel)
{
   const uint8_t *depth = &desc->bitDepth.blue;
   const uint8_t *offset = &desc->bitOffset.blue;
   if (depth[slot] != 0) {
      SDraw_PutChannel(v, coding, depth[slot], offset[slot], texel);
   }
}

enum { SLOT_B = 0, SLOT_G = 1, SLOT_R = 2, SLOT_A = 3 };

// One coding for all slots of a format. The order of the tests matters when several bits are set:
// UINT wins over SINT, and FLOAT is what remains, so callers first check that one of the three is
// present. Integer formats are thus read and written as normalised values.
uint32_t
SDrawFormatCoding(uint32_t blockDesc)
{
   if (blockDesc & SVGA3DBLOCKDESC_UINT) {
      return SDRAW_CODING_UNORM;
   }
   if (blockDesc & SVGA3DBLOCKDESC_SINT) {
      return SDRAW_CODING_SNORM;
   }
   return SDRAW_CODING_FLOAT;
}

// Expands limited-range luma, with black near Y = 16, and chroma centred on one half. The result
// isn't clamped: Y = 235 with neutral chroma comes out slightly above 1, and strong chroma can
// push a component below 0.
SDrawColor
SDrawYUVToColor(uint8_t Y, uint8_t U, uint8_t V, float a)
{
   double y = 1.16894976 * ((double)Y / 255.0 - 0.0625);
   double u = (double)U / 255.0 - 0.5;
   double v = (double)V / 255.0 - 0.5;
   return SDrawColor{ (float)(y + 1.60228608 * v),
                      (float)(y - 0.39329792 * u - 0.81615616 * v),
                      (float)(y + 2.02514176 * u), a };
}

// Gives components on the 0..1 scale with the offsets already added. Black yields Y = 0.0625 and U
// = V = 0.5; SDrawUnitToByte turns these into 16 and 128, while the truncating SDrawLowByte gives
// 15 and 127.
void
SDrawColorToYUV(const SDrawColor *c, float *Y, float *U, float *V)
{
   double r = c->r, g = c->g, b = c->b;
   *Y = (float)(0.255785242282 * r + 0.502160190982 * g + 0.0975233252907 * b) + 0.0625f;
   *U = (float)(-0.147644033362 * r - 0.289856268991 * g + 0.437500302353 * b) + 0.5f;
   *V = (float)(0.437499839244 * r - 0.366351578571 * g - 0.0711482606732 * b) + 0.5f;
}

uint8_t
SDrawUnitToByte(float x)
{
   // NaN takes this branch, so it becomes 255 here, unlike in SDrawLowByte, where it becomes 0.
   if (x >= 1.0f || isnan(x)) {
      return 255;
   }
   if (x <= 0.0f) {
      return 0;
   }
   return (uint8_t)(x * 255.0f + 0.5f);
}

/*
 * Video texels keep the low byte of trunc(x * 255): inputs are expected in
 * 0..1. Colours can come from guest float texels, so NaN and magnitudes
 * no integer holds give 0 instead of an undefined conversion.
 */
uint8_t
SDrawLowByte(float x)
{
   float t = truncf(x * 255.0f);
   // Written as a negated less-than because NaN fails every ordered comparison and so returns 0
   // together with infinities and huge values. What passes fits an int32_t, and its low byte is
   // kept: 1.2 gives 306, stored as 50.
   if (!(fabsf(t) < 2147483648.0f)) {
      return 0;
   }
   return (uint8_t)(int32_t)t;
}

// Tests that every bit of the mask is set. This mask contains the one in SDrawIsMixedBump3, so a
// format that passes here passes there too; code that tells them apart has to ask this one.
bool
SDrawIsMixedBump4(uint32_t blockDesc)
{
   return (blockDesc & 0x50000Fu) == 0x50000Fu;
}

bool
SDrawIsMixedBump3(uint32_t blockDesc)
{
   return (blockDesc & 0x500007u) == 0x500007u;
}

bool
SDrawIsVideoTexelFormat(SVGA3dSurfaceFormat format)
{
   return format == SVGA3D_UYVY || format == SVGA3D_YUY2 || format == SVGA3D_NV12 ||
          format == SVGA3D_YV12;
}

// Valid for formats with 1x1 blocks, where a texel coordinate is also a block coordinate. The
// casts to size_t come before the multiplications so that offsets in large images don't wrap at 32
// bits. Coordinates aren't checked against the image size.
uint8_t *
SDrawTexelAddress(const SVGA3dSurfaceImage *image, const SVGA3dSurfaceDesc *desc, uint32_t x,
                  uint32_t y, uint32_t z)
{
   return (uint8_t *)image->data + (size_t)z * image->slicePitch + (size_t)y * image->rowPitch +
          (size_t)x * desc->bytesPerBlock;
}

} // namespace

float
SDraw_SRGBToLinear(float x)
{
   if (isnan(x) || x <= 0.0f) {
      return 0.0f;
   }
   if (x >= 1.0f) {
      return 1.0f;
   }
   if (x < 0.04045f) {
      return x / 12.92f;
   }
   return powf((x + 0.055f) / 1.055f, 2.4f);
}

// Inverse of SDraw_SRGBToLinear with the same clamping. The threshold 0.0031308 is 0.04045 /
// 12.92, the point where the other function changes segment.
float
SDraw_LinearToSRGB(float x)
{
   if (isnan(x) || x <= 0.0f) {
      return 0.0f;
   }
   if (x >= 1.0f) {
      return 1.0f;
   }
   if (x < 0.0031308f) {
      return x * 12.92f;
   }
   return powf(x, 0.41666f) * 1.055f - 0.055f;
}

// Expands an unsigned float of 5 exponent and 6 mantissa bits. For normal values, exponent and
// mantissa shift together into place and 0x38000000 adds 112 to the exponent: 0x3C0 becomes
// 0x3F800000, which is 1.0.
float
SDraw_Float11ToFloat(uint32_t bits)
{
   uint32_t exp = (bits >> 6) & 0x1F;
   uint32_t mant = bits & 0x3F;
   if (exp == 31) {
      return SDrawBitsToFloat(0x7F800000u + (mant << 17));
   }
   if (exp == 0) {
      // Exponent 0 has no implicit leading one, so the value is the mantissa in steps of 2^-14 /
      // 64.
      return (float)mant * 0x1p-20f;
   }
   return SDrawBitsToFloat(((bits & 0x7FF) << 17) + 0x38000000u);
}

// Same scheme as SDraw_Float11ToFloat with one mantissa bit fewer: the shift grows to 18 and the
// subnormal step doubles to 2^-19. Here 1.0 is 0x1E0.
float
SDraw_Float10ToFloat(uint32_t bits)
{
   uint32_t exp = (bits >> 5) & 0x1F;
   uint32_t mant = bits & 0x1F;
   if (exp == 31) {
      return SDrawBitsToFloat(0x7F800000u + (mant << 18));
   }
   if (exp == 0) {
      return (float)mant * 0x1p-19f;
   }
   return SDrawBitsToFloat(((bits & 0x3FF) << 18) + 0x38000000u);
}

// Extracts the bits of one field and decodes them by coding. The offset is split into a whole-byte
// part that moves the pointer and a remainder of 0 to 7 bits that is shifted out after loading. A
// width of 0 means the format lacks the channel and returns the default without touching the
// texel.
float
SDraw_GetChannel(uint32_t coding, uint32_t bits, uint32_t bitOffset, const void *texel,
                 float defaultValue)
{
   if (bits == 0) {
      return defaultValue;
   }
   uint32_t n = SDrawFieldBytes(bits, bitOffset);
   uint64_t raw = SDrawLoad((const uint8_t *)texel + bitOffset / 8, n) >> (bitOffset % 8);
   // Shifting a 64-bit one by 64 is undefined, hence the separate case.
   uint64_t mask = bits >= 64 ? ~0ull : (1ull << bits) - 1;
   uint64_t value = raw & mask;

   if (coding == SDRAW_CODING_UNORM) {
      // Divides in double because float can't hold a mask wider than 24 bits exactly.
      return (float)((double)value / (double)mask);
   }
   if (coding == SDRAW_CODING_SNORM) {
      int64_t max = (int64_t)((1ull << (bits - 1)) - 1);
      // Sign-extends by setting all bits above the field when its top bit is set.
      int64_t s = (value & (1ull << (bits - 1))) ? (int64_t)(value | ~mask) : (int64_t)value;
      // Two's complement has one more negative value than positive ones. In 8 bits both -128 and
      // -127 read as -1.0, which keeps the result within -1..1.
      if (s <= -max) {
         return -1.0f;
      }
      return (float)((double)s / (double)max);
   }
   // Float fields exist in these four widths. SDraw_IsAccessibleFormat and SDrawRawSupported test
   // for the same set, so a width added here has to be added there as well.
   switch (bits) {
   case 32:
      return SDrawBitsToFloat((uint32_t)value);
   case 16:
      return SDrawHalfToFloat((uint32_t)value);
   case 11:
      return SDraw_Float11ToFloat((uint32_t)value);
   case 10:
      return SDraw_Float10ToFloat((uint32_t)value);
   default:
      NOT_IMPLEMENTED();
   }
}

// Encodes one field and merges it into the texel, leaving the neighbouring bits as they were.
// Since it reads the bytes before writing them, channels that share a byte can be stored one after
// another in any order.
void
SDraw_PutChannel(float v, uint32_t coding, uint32_t bits, uint32_t bitOffset, void *texel)
{
   if (bits == 0) {
      return;
   }
   uint64_t mask = bits >= 64 ? ~0ull : (1ull << bits) - 1;
   uint64_t field;

   if (coding == SDRAW_CODING_UNORM) {
      float max = (float)mask;
      if (v >= 1.0f) {
         field = mask;
      } else if (!(v > 0.0f)) {
         // The negated test brings NaN here along with zero and negatives.
         field = 0;
      } else {
         /* Float rounding can reach 2^bits for wide fields: keep it in range. */
         double t = truncf(v * max + 0.5f);
         // For 32 bits the float maximum rounds up to 2^32, so a value just below 1 could yield
         // 2^32 and lose its only set bit to the mask. In a 5-bit field 0.5 gives trunc(15.5 +
         // 0.5) = 16.
         field = t >= (double)mask ? mask : (uint64_t)t;
      }
   } else if (coding == SDRAW_CODING_SNORM) {
      uint64_t imax = (1ull << (bits - 1)) - 1;
      float max = (float)imax;
      int64_t s;
      if (v >= 1.0f) {
         s = (int64_t)imax;
      } else if (v > 0.0f) {
         double t = truncf(v * max + 0.5f);
         s = t >= (double)imax ? (int64_t)imax : (int64_t)t;
      } else if (v == 0.0f || isnan(v)) {
         s = 0;
      } else if (v > -1.0f) {
         double t = truncf(-v * max + 0.5f);
         s = t >= (double)imax ? -(int64_t)imax : -(int64_t)t;
      } else {
         // The lowest code written is -imax. For 8 bits -1.0 is stored as 0x81, not 0x80, so the
         // range is symmetric.
         s = -(int64_t)imax;
      }
      field = (uint64_t)s & mask;
   } else {
      switch (bits) {
      case 32:
         field = SDrawFloatToBits(v);
         break;
      case 16:
         field = SDrawFloatToHalf(v);
         break;
      case 11:
         field = SDrawFloatToSmallFloat(v, 6);
         break;
      case 10:
         field = SDrawFloatToSmallFloat(v, 5);
         break;
      default:
         NOT_IMPLEMENTED();
      }
   }

   uint32_t n = SDrawFieldBytes(bits, bitOffset);
   uint32_t shift = bitOffset % 8;
   uint8_t *p = (uint8_t *)texel + bitOffset / 8;
   uint64_t old = SDrawLoad(p, n);
   // Clears just the field's own bits, so the OR below can't mix old and new contents.
   uint64_t keep = ~(mask << shift);
   SDrawStore(p, n, (old & keep) | ((field & mask) << shift));
}

// Decodes one texel to a colour. Formats with rules of their own are settled in the switch, then
// the mixed bump layouts, then those with one coding for all channels; the first match returns.
// The row pointer must match the texel's layout, since the format is taken from it.
SDrawColor
SDraw_GetRaw(const void *texel, const SVGA3dSurfaceDesc *desc)
{
   const uint8_t *p = (const uint8_t *)texel;
   uint32_t bd = desc->blockDesc;
   SDrawColor c;

   switch (desc->format) {
   case SVGA3D_R10G10B10_XR_BIAS_A2_UNORM: {
      uint32_t w = (uint32_t)SDrawLoad(p, 4);
      // Code 384 stands for 0.0 and 894 for 1.0, so the ten bits reach from about -0.75 to 1.25.
      // Alpha has two plain bits without a bias.
      c.r = ((float)(w & 0x3FF) - 384.0f) / 510.0f;
      c.g = ((float)((w >> 10) & 0x3FF) - 384.0f) / 510.0f;
      c.b = ((float)((w >> 20) & 0x3FF) - 384.0f) / 510.0f;
      c.a = (float)(w >> 30) / 3.0f;
      return c;
   }
   case SVGA3D_LUMINANCE8:
      c.r = c.g = c.b = p[0] / 255.0f;
      c.a = 1.0f;
      return c;
   case SVGA3D_LUMINANCE16:
      c.r = c.g = c.b = (float)SDrawLoad(p, 2) / 65535.0f;
      c.a = 1.0f;
      return c;
   case SVGA3D_LUMINANCE8_ALPHA8:
      c.r = c.g = c.b = p[0] / 255.0f;
      c.a = p[1] / 255.0f;
      return c;
   case SVGA3D_LUMINANCE4_ALPHA4:
      c.r = c.g = c.b = (p[0] & 0xF) / 15.0f;
      c.a = (p[0] >> 4) / 15.0f;
      return c;
   case SVGA3D_AYUV:
      // The bytes lie in memory as V, U, Y, A, so the arguments run backwards.
      return SDrawYUVToColor(p[2], p[1], p[0], p[3] / 255.0f);
   // Depth goes to red as a float and stencil to green, normalised to 0..1. Blue and alpha are set
   // to 0 and 1, not read.
   case SVGA3D_D32_FLOAT_S8X24_UINT:
      c.r = SDraw_GetChannel(SDRAW_CODING_FLOAT, desc->bitDepth.red, desc->bitOffset.red, p, 0);
      c.g = SDraw_GetChannel(SDRAW_CODING_UNORM, desc->bitDepth.green, desc->bitOffset.green, p,
                             0);
      c.b = 0.0f;
      c.a = 1.0f;
      return c;
   case SVGA3D_D32_FLOAT:
      c.r = SDraw_GetChannel(SDRAW_CODING_FLOAT, desc->bitDepth.red, desc->bitOffset.red, p, 0);
      c.g = c.b = 0.0f;
      c.a = 1.0f;
      return c;
   case SVGA3D_D24_UNORM_S8_UINT:
   case SVGA3D_Z_D24S8:
   case SVGA3D_Z_D24S8_INT:
   case SVGA3D_Z_D24X8:
   case SVGA3D_Z_D16:
   case SVGA3D_D16_UNORM:
   case SVGA3D_Z_DF16:
   case SVGA3D_Z_DF24:
      // Depth comes back in red as a normalised value. Green takes the second field, or 0 when its
      // width is 0.
      c.r = SDraw_GetChannel(SDRAW_CODING_UNORM, desc->bitDepth.red, desc->bitOffset.red, p, 0);
      c.g = SDraw_GetChannel(SDRAW_CODING_UNORM, desc->bitDepth.green, desc->bitOffset.green, p,
                             0);
      c.b = 0.0f;
      c.a = 1.0f;
      return c;
   default:
      break;
   }

   // Must precede the general branch, which applies one coding to every channel. Here red and
   // green are signed, alpha is unsigned, and blue is signed just in the four-channel kind.
   if (SDrawIsMixedBump4(bd) || SDrawIsMixedBump3(bd)) {
      bool four = SDrawIsMixedBump4(bd);
      c.r = SDrawChannelOrDefault(desc, SDRAW_CODING_SNORM, SLOT_R, p);
      c.g = SDrawChannelOrDefault(desc, SDRAW_CODING_SNORM, SLOT_G, p);
      c.b = SDrawChannelOrDefault(desc, four ? SDRAW_CODING_SNORM : SDRAW_CODING_UNORM, SLOT_B,
                                  p);
      c.a = SDrawChannelOrDefault(desc, SDRAW_CODING_UNORM, SLOT_A, p);
      return c;
   }
   if (bd & (SVGA3DBLOCKDESC_UINT | SVGA3DBLOCKDESC_SINT | SVGA3DBLOCKDESC_FLOAT)) {
      uint32_t coding = SDrawFormatCoding(bd);
      c.r = SDrawChannelOrDefault(desc, coding, SLOT_R, p);
      c.g = SDrawChannelOrDefault(desc, coding, SLOT_G, p);
      c.b = SDrawChannelOrDefault(desc, coding, SLOT_B, p);
      c.a = SDrawChannelOrDefault(desc, coding, SLOT_A, p);
      // The curve applies to colour after decoding to 0..1; alpha is linear already and stays as
      // read.
      if (bd & SVGA3DBLOCKDESC_SRGB) {
         c.r = SDraw_SRGBToLinear(c.r);
         c.g = SDraw_SRGBToLinear(c.g);
         c.b = SDraw_SRGBToLinear(c.b);
      }
      return c;
   }
   SDrawUnsupported("SDraw_GetRaw", desc->format);
}

// Encodes a colour into one texel with the same order of tests as SDraw_GetRaw. Components without
// bits in the format are ignored, and the caller's colour isn't modified.
void
SDraw_PutRaw(void *texel, const SVGA3dSurfaceDesc *desc, const SDrawColor *color)
{
   uint8_t *p = (uint8_t *)texel;
   uint32_t bd = desc->blockDesc;

   switch (desc->format) {
   case SVGA3D_R10G10B10_XR_BIAS_A2_UNORM: {
      auto field = [](float c) -> uint32_t {
         // Adds the bias and half a step before truncating: 1.0 gives 894.5 and is stored as 894.
         // Results outside ten bits saturate, so a component can't spill into its neighbour.
         float t = truncf(c * 510.0f + 384.0f + 0.5f);
         if (!(t > 0.0f)) {
            return 0;   /* NaN lands here too */
         }
         return t >= 1023.0f ? 1023u : (uint32_t)t;
      };
      uint32_t a;
      if (color->a >= 1.0f) {
         a = 3;
      } else if (!(color->a > 0.0f)) {
         a = 0;
      } else {
         a = (uint32_t)truncf(color->a * 3.0f + 0.5f);
      }
      uint32_t w = (a << 30) | (field(color->b) << 20) | (field(color->g) << 10) |
                   field(color->r);
      SDrawStore(p, 4, w);
      return;
   }
   case SVGA3D_AYUV: {
      float Y, U, V;
      SDrawColorToYUV(color, &Y, &U, &V);
      p[0] = SDrawUnitToByte(V);
      p[1] = SDrawUnitToByte(U);
      p[2] = SDrawUnitToByte(Y);
      p[3] = SDrawUnitToByte(color->a);
      return;
   }
   case SVGA3D_D32_FLOAT_S8X24_UINT:
   case SVGA3D_D32_FLOAT:
      // Red holds the depth as a float while the other slots are normalised integers, a mix that
      // SDrawFormatCoding can't express.
      SDrawPutSlot(desc, SDRAW_CODING_FLOAT, SLOT_R, color->r, p);
      SDrawPutSlot(desc, SDRAW_CODING_UNORM, SLOT_G, color->g, p);
      SDrawPutSlot(desc, SDRAW_CODING_UNORM, SLOT_B, color->b, p);
      SDrawPutSlot(desc, SDRAW_CODING_UNORM, SLOT_A, color->a, p);
      return;
   case SVGA3D_D24_UNORM_S8_UINT:
      SDrawPutSlot(desc, SDRAW_CODING_UNORM, SLOT_R, color->r, p);
      SDrawPutSlot(desc, SDRAW_CODING_UNORM, SLOT_G, color->g, p);
      SDrawPutSlot(desc, SDRAW_CODING_UNORM, SLOT_B, color->b, p);
      SDrawPutSlot(desc, SDRAW_CODING_UNORM, SLOT_A, color->a, p);
      return;
   default:
      break;
   }

   if (SDrawIsMixedBump4(bd) || SDrawIsMixedBump3(bd)) {
      bool four = SDrawIsMixedBump4(bd);
      SDrawPutSlot(desc, SDRAW_CODING_SNORM, SLOT_R, color->r, p);
      SDrawPutSlot(desc, SDRAW_CODING_SNORM, SLOT_G, color->g, p);
      SDrawPutSlot(desc, four ? SDRAW_CODING_SNORM : SDRAW_CODING_UNORM, SLOT_B, color->b, p);
      SDrawPutSlot(desc, SDRAW_CODING_UNORM, SLOT_A, color->a, p);
      return;
   }
   if (bd & (SVGA3DBLOCKDESC_UINT | SVGA3DBLOCKDESC_SINT | SVGA3DBLOCKDESC_FLOAT)) {
      uint32_t coding = SDrawFormatCoding(bd);
      // Works on a copy because the sRGB encoding changes the components.
      SDrawColor c = *color;
      if (bd & SVGA3DBLOCKDESC_SRGB) {
         c.r = SDraw_LinearToSRGB(c.r);
         c.g = SDraw_LinearToSRGB(c.g);
         c.b = SDraw_LinearToSRGB(c.b);
      }
      SDrawPutSlot(desc, coding, SLOT_R, c.r, p);
      SDrawPutSlot(desc, coding, SLOT_G, c.g, p);
      SDrawPutSlot(desc, coding, SLOT_B, c.b, p);
      SDrawPutSlot(desc, coding, SLOT_A, c.a, p);
      return;
   }
   SDrawUnsupported("SDraw_PutRaw", desc->format);
}

// Finds the three bytes that hold one pixel's Y, U and V within a slice starting at s. Chroma
// bytes are shared between neighbours, so different pixels can get the same U and V pointers. The
// height must be that of the whole image, as it places the chroma planes.
void
SDraw_YUVTexelPointers(SVGA3dSurfaceFormat format, uint8_t *s, uint32_t rowPitch,
                       uint32_t height, uint32_t x, uint32_t y, uint8_t **outY, uint8_t **outU,
                       uint8_t **outV)
{
   size_t pitch = rowPitch;
   switch (format) {
   // The Y plane is followed by rows of interleaved U, V pairs, one pair for 2x2 pixels. With
   // pitch 16 and height 8, pixel (5, 3) has Y at 53, U at 128 + 16 + 4 = 148 and V at 149.
   case SVGA3D_NV12:
      *outY = s + y * pitch + x;
      *outU = s + pitch * height + (y / 2) * pitch + (x / 2) * 2;
      *outV = *outU + 1;
      return;
   // The V plane comes first and U after it, both with half the pitch. With pitch 16 and height 8,
   // pixel (5, 3) has V at 128 + 8 + 2 = 138 and U 32 bytes later at 170.
   case SVGA3D_YV12:
      *outY = s + y * pitch + x;
      *outV = s + pitch * height + (y / 2) * (pitch / 2) + x / 2;
      *outU = *outV + (height * (pitch / 2)) / 2;
      return;
   // Two pixels share four bytes in the order U, Y, V, Y. In its row, pixel 5 has Y at 11, U at 8
   // and V at 10.
   case SVGA3D_UYVY:
      *outY = s + y * pitch + 2 * (size_t)x + 1;
      *outU = s + y * pitch + (x / 2) * 4;
      *outV = *outU + 2;
      return;
   // The order is Y, U, Y, V: in its row, pixel 5 has Y at 10, U at 9 and V at 11.
   case SVGA3D_YUY2:
      *outY = s + y * pitch + 2 * (size_t)x;
      *outU = s + y * pitch + (x / 2) * 4 + 1;
      *outV = *outU + 2;
      return;
   default:
      SDrawUnsupported("SDraw_YUVTexelPointers", format);
   }
}

// Reads one texel of any slice. Formats with 1x1 blocks go through SDraw_GetRaw; among the others
// the four video formats are handled, with alpha returned as 1.
SDrawColor
SDraw_Get(const SVGA3dSurfaceImage *image, uint32_t x, uint32_t y, uint32_t z)
{
   const SVGA3dSurfaceDesc *desc = SDrawDesc(image->format);
   if (desc->blockWidth == 1 && desc->blockHeight == 1) {
      return SDraw_GetRaw(SDrawTexelAddress(image, desc, x, y, z), desc);
   }
   if (!SDrawIsVideoTexelFormat(image->format)) {
      SDrawUnsupported("SDraw_Get", image->format);
   }
   uint8_t *Y, *U, *V;
   SDraw_YUVTexelPointers(image->format, (uint8_t *)image->data + (size_t)z * image->slicePitch,
                          image->rowPitch, image->size.height, x, y, &Y, &U, &V);
   return SDrawYUVToColor(*Y, *U, *V, 1.0f);
}

// Write counterpart of SDraw_Get. For video formats alpha is dropped, and the chroma written also
// changes the pixels that share it, so the last of them written decides their common tint.
void
SDraw_Put(const SVGA3dSurfaceImage *image, uint32_t x, uint32_t y, uint32_t z,
          const SDrawColor *color)
{
   const SVGA3dSurfaceDesc *desc = SDrawDesc(image->format);
   if (desc->blockWidth == 1 && desc->blockHeight == 1) {
      SDraw_PutRaw(SDrawTexelAddress(image, desc, x, y, z), desc, color);
      return;
   }
   if (!SDrawIsVideoTexelFormat(image->format)) {
      SDrawUnsupported("SDraw_Put", image->format);
   }
   uint8_t *Y, *U, *V;
   SDraw_YUVTexelPointers(image->format, (uint8_t *)image->data + (size_t)z * image->slicePitch,
                          image->rowPitch, image->size.height, x, y, &Y, &U, &V);
   float fy, fu, fv;
   SDrawColorToYUV(color, &fy, &fu, &fv);
   *Y = SDrawLowByte(fy);
   *U = SDrawLowByte(fu);
   *V = SDrawLowByte(fv);
}

// Fills through SDraw_Put texel by texel, so it also works on the video formats. The rectangle
// isn't clipped to the image; the caller keeps it inside. An empty width or height writes nothing.
void
SDraw_FillRect(const SVGA3dSurfaceImage *image, uint32_t x, uint32_t y, uint32_t z,
               uint32_t width, uint32_t height, const SDrawColor *color)
{
   VERIFY(image->size.depth == 1);
   /*
    * Bounds compared in 32 bits: a rectangle whose end wraps past 2^32
    * holds no texel, rather than reaching four billion texels out.
    */
   for (uint32_t row = y; row < y + height; row++) {
      for (uint32_t col = x; col < x + width; col++) {
         SDraw_Put(image, col, row, z, color);
      }
   }
}

// Draws horizontal or vertical lines with both end points included, given in either order. From x
// 7 to 3 the rectangle starts at 3 and is 5 wide; equal points give a single texel.
void
SDraw_DrawLine(const SVGA3dSurfaceImage *image, uint32_t x0, uint32_t y0, uint32_t x1,
               uint32_t y1, const SDrawColor *color)
{
   VERIFY(image->size.depth == 1);
   VERIFY(x0 == x1 || y0 == y1);
   uint32_t x = x0 < x1 ? x0 : x1;
   uint32_t y = y0 < y1 ? y0 : y1;
   uint32_t w = (x0 < x1 ? x1 - x0 : x0 - x1) + 1;
   uint32_t h = (y0 < y1 ? y1 - y0 : y0 - y1) + 1;
   SDraw_FillRect(image, x, y, 0, w, h, color);
}

// Adds a colorA ramp along the columns to a colorB ramp along the rows and stores the sum. It
// writes with SDraw_PutRaw directly, looking the row up once, which is why 1x1 blocks are
// required.
void
SDraw_DrawGradient(const SVGA3dSurfaceImage *image, uint32_t x, uint32_t y, uint32_t columns,
                   uint32_t rows, const SDrawColor *colorA, const SDrawColor *colorB)
{
   VERIFY(SDraw_IsDrawableFormat(image->format));
   const SVGA3dSurfaceDesc *desc = SDrawDesc(image->format);
   VERIFY(image->size.depth == 1);
   VERIFY(desc->blockWidth == 1 && desc->blockHeight == 1 && desc->blockDepth == 1);

   // The two ramps are added, so a component can pass 1 where both are strong.
   auto clamp = [](float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); };
   float d = (float)rows - 1.0f;
   for (uint32_t r = 0; r < rows; r++) {
      float fr = (float)r / d;
      SDrawColor rowColor = { colorB->r * fr, colorB->g * fr, colorB->b * fr, colorB->a * fr };
      for (uint32_t i = 0; i < columns; i++) {
         float fi = (float)i / d;
         SDrawColor c = { clamp(colorA->r * fi + rowColor.r), clamp(colorA->g * fi + rowColor.g),
                          clamp(colorA->b * fi + rowColor.b),
                          clamp(colorA->a * fi + rowColor.a) };
         SDraw_PutRaw(SDrawTexelAddress(image, desc, x + i, y + r, 0), desc, &c);
      }
   }
}

// Zeroes the image memory. When a flat 1x1-block image has a row pitch other than the computed
// one, each row is cleared separately: with a pitch of 12 and a rowPitch of 16, the last 4 bytes
// of each row keep their contents. Other images are cleared in one piece of the computed size.
void
SDraw_ClearImage(const SVGA3dSurfaceImage *image)
{
   if (image->data == nullptr) {
      return;
   }
   const SVGA3dSurfaceDesc *desc = SDrawDesc(image->format);
   uint32_t pitch = SVGA3dSurface_CalcPitch(desc, &image->size);
   uint32_t size = SVGA3dSurface_CalcImageSize(desc, &image->size, image->rowPitch);
   if (image->rowPitch != pitch && desc->blockWidth == 1 && desc->blockHeight == 1 &&
       desc->blockDepth == 1 && image->size.depth == 1) {
      /* Only the texels: padding may belong to someone else's layout. */
      for (uint32_t row = 0; row < image->size.height; row++) {
         memset((uint8_t *)image->data + (size_t)row * image->rowPitch, 0, pitch);
      }
      return;
   }
   memset(image->data, 0, size);
}

// Prints the image as hexadecimal text, one line per row, collected in a buffer that goes to the
// log at the end. Texels show their stored bits and aren't decoded to colours.
void
SDraw_Log(const SVGA3dSurfaceImage *image)
{
   const SVGA3dSurfaceDesc *desc = SDrawDesc(image->format);
   const uint8_t *data = (const uint8_t *)image->data;
   DynBuf *buf = Log_NewDynBuf();

   if (desc->blockWidth == 1 && desc->blockHeight == 1 && desc->blockDepth == 1) {
      VERIFY(image->size.depth == 1);
      uint32_t b = desc->bytesPerBlock;
      // The switch below has a print form for just these sizes, with 16 as its default, so other
      // sizes have to stop here.
      if (b != 1 && b != 2 && b != 4 && b != 8 && b != 16) {
         SDrawUnsupported("SDraw_Log", image->format);
      }
      for (uint32_t y = 0; y < image->size.height; y++) {
         const uint8_t *row = data + (size_t)y * image->rowPitch;
         for (uint32_t x = 0; x < image->size.width; x++) {
            const uint8_t *t = row + (size_t)x * b;
            switch (b) {
            case 1:
               Log_DynBufPrintf(buf, "%02X ", t[0]);
               break;
            case 2:
               Log_DynBufPrintf(buf, "%04X ", (unsigned)SDrawLoad(t, 2));
               break;
            case 4:
               Log_DynBufPrintf(buf, "%08X ", (unsigned)SDrawLoad(t, 4));
               break;
            case 8:
               // The upper half goes first, so the text reads as one 64-bit number. The 16-byte
               // form below prints its four words in memory order instead.
               Log_DynBufPrintf(buf, "%08X%08X ", (unsigned)SDrawLoad(t + 4, 4),
                                (unsigned)SDrawLoad(t, 4));
               break;
            default:
               Log_DynBufPrintf(buf, "%08X%08X%08X%08X ", (unsigned)SDrawLoad(t, 4),
                                (unsigned)SDrawLoad(t + 4, 4), (unsigned)SDrawLoad(t + 8, 4),
                                (unsigned)SDrawLoad(t + 12, 4));
               break;
            }
         }
         Log_DynBufPrintf(buf, "\n");
      }
   } else if (image->format == SVGA3D_UYVY) {
      for (uint32_t y = 0; y < image->size.height; y++) {
         const uint8_t *row = data + (size_t)y * image->rowPitch;
         // Steps over pairs of pixels, four bytes each. An odd width still prints its last group:
         // width 5 gives three.
         for (uint32_t x = 0; x + 1 < image->size.width + 1; x += 2) {
            const uint8_t *t = row + (size_t)x * 2;
            Log_DynBufPrintf(buf, "%02X%02X%02X%02X ", t[0], t[1], t[2], t[3]);
         }
         Log_DynBufPrintf(buf, "\n");
      }
   } else if (image->format == SVGA3D_NV12 || image->format == SVGA3D_YV12) {
      // Chroma adds half as many bytes as luma, so a height of 8 prints 12 rows. For YV12 a full
      // pitch spans two chroma rows, since those are half as long.
      uint32_t rows = image->size.height * 3 / 2;
      for (uint32_t y = 0; y < rows; y++) {
         const uint8_t *row = data + (size_t)y * image->rowPitch;
         for (uint32_t x = 0; x < image->size.width; x++) {
            Log_DynBufPrintf(buf, "%02X ", row[x]);
         }
         Log_DynBufPrintf(buf, "\n");
      }
   } else {
      SDrawUnsupported("SDraw_Log", image->format);
   }
   Log_FromDynBuf(buf, 5);
}

// The check callers make before using the texel functions. The range test comes first because the
// format then indexes the table. Typeless, shared-exponent and compressed formats are refused, as
// the codec has no rule for them.
bool
SDraw_IsAccessibleFormat(SVGA3dSurfaceFormat format)
{
   if (format >= SVGA3D_FORMAT_MAX || format == SVGA3D_BUFFER || format == SVGA3D_FORMAT_DEAD2 ||
       format == SVGA3D_FORMAT_DEAD1) {
      return false;
   }
   const SVGA3dSurfaceDesc *desc = &g_SVGA3dSurfaceDescs[format];
   uint32_t bd = desc->blockDesc;
   if (bd == 0 || (bd & SVGA3DBLOCKDESC_TYPELESS)) {
      return false;
   }
   if (bd & (SVGA3DBLOCKDESC_EXP | SVGA3DBLOCKDESC_COMPRESSED)) {
      return false;
   }
   // Float channels must have a width that SDraw_GetChannel can decode; 0 marks an absent channel
   // and is fine.
   if (bd & SVGA3DBLOCKDESC_FLOAT) {
      const uint8_t *depth = &desc->bitDepth.blue;
      for (int i = 0; i < 4; i++) {
         uint32_t b = depth[i];
         if (b != 0 && b != 10 && b != 11 && b != 16 && b != 32) {
            return false;
         }
      }
   }
   return true;
}

// Narrows SDraw_IsAccessibleFormat to formats where each texel has its own address, which leaves
// out those that pack several pixels into a block.
bool
SDraw_IsDrawableFormat(SVGA3dSurfaceFormat format)
{
   if (!SDraw_IsAccessibleFormat(format)) {
      return false;
   }
   const SVGA3dSurfaceDesc *desc = &g_SVGA3dSurfaceDescs[format];
   return desc->blockWidth == 1 && desc->blockHeight == 1;
}

/*
 * Mirrors the dispatch of SDraw_GetRaw / SDraw_PutRaw and the field rules
 * of the channel codec, so that callers can refuse a format up front.
 */
bool
SDrawRawSupported(SVGA3dSurfaceFormat format)
{
   if (format >= SVGA3D_FORMAT_MAX || format == SVGA3D_FORMAT_INVALID) {
      return false;
   }
   const SVGA3dSurfaceDesc *desc = &g_SVGA3dSurfaceDescs[format];
   uint32_t bd = desc->blockDesc;
   switch (format) {
   // Both have fixed code in reading and writing that doesn't consult the channel widths, so the
   // field checks below don't apply.
   case SVGA3D_R10G10B10_XR_BIAS_A2_UNORM:
   case SVGA3D_AYUV:
      return true;
   default:
      break;
   }
   // These have their own cases in both directions, so they are accepted without a coding bit in
   // blockDesc; their fields still have to pass the loop.
   bool special = format == SVGA3D_D32_FLOAT_S8X24_UINT || format == SVGA3D_D32_FLOAT ||
                  format == SVGA3D_D24_UNORM_S8_UINT;
   bool mixed = SDrawIsMixedBump4(bd) || SDrawIsMixedBump3(bd);
   bool coded = (bd & (SVGA3DBLOCKDESC_UINT | SVGA3DBLOCKDESC_SINT | SVGA3DBLOCKDESC_FLOAT)) != 0;
   if (!special && !mixed && !coded) {
      return false;
   }
   const uint8_t *depth = &desc->bitDepth.blue;
   const uint8_t *offset = &desc->bitOffset.blue;
   for (int slot = 0; slot < 4; slot++) {
      uint32_t bits = depth[slot];
      if (bits == 0) {
         continue;
      }
      // Same arithmetic as SDrawFieldBytes, but answering false where that function would reach
      // NOT_IMPLEMENTED. The two have to change together.
      uint32_t n = (offset[slot] % 8 + bits + 7) / 8;
      if (n != 1 && n != 2 && n != 3 && n != 4 && n != 8) {
         return false;
      }
      bool isFloat;
      if (format == SVGA3D_D32_FLOAT_S8X24_UINT || format == SVGA3D_D32_FLOAT) {
         // Mirrors the coding choice in SDraw_PutRaw: red is the float depth and the remaining
         // slots are normalised.
         isFloat = slot == SLOT_R;
      } else if (special || mixed) {
         isFloat = false;
      } else {
         isFloat = SDrawFormatCoding(bd) == SDRAW_CODING_FLOAT;
      }
      if (isFloat && bits != 32 && bits != 16 && bits != 11 && bits != 10) {
         return false;
      }
      // A 64-bit field would pass the byte count test with n = 8, so integer width needs its own
      // limit.
      if (!isFloat && bits > 32) {
         return false;
      }
   }
   return true;
}

// Follows the branch in SDraw_Get and SDraw_Put: 1x1 blocks depend on the raw codec, and larger
// blocks are accepted just for the four video formats.
bool
SDrawAddressable(SVGA3dSurfaceFormat format)
{
   if (format >= SVGA3D_FORMAT_MAX) {
      return false;
   }
   const SVGA3dSurfaceDesc *desc = &g_SVGA3dSurfaceDescs[format];
   if (desc->blockWidth == 1 && desc->blockHeight == 1) {
      return SDrawRawSupported(format);
   }
   return SDrawIsVideoTexelFormat(format);
}
