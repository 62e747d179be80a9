/*
 * GLConvert.cpp --
 *
 *    In-place conversion between the guest layout of an emulated format
 *    and the layout GL stores it in: on the way into GL (write-back of
 *    CPU maps, buffer-to-texture transfers) and on the way back (maps
 *    that read the texture).
 */
#include <math.h>
#include <string.h>

#include "GLTexels.h"

namespace {

// Combines single bytes, so p needs no alignment and the value is read as little-endian on any
// host.
uint16_t
GLConvertLoad16(const uint8_t *p)
{
   return (uint16_t)(p[0] | p[1] << 8);
}


void
GLConvertStore16(uint8_t *p, uint16_t v)
{
   p[0] = (uint8_t)v;
   p[1] = (uint8_t)(v >> 8);
}


uint32_t
GLConvertLoad32(const uint8_t *p)
{
   return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}


void
GLConvertStore32(uint8_t *p, uint32_t v)
{
   p[0] = (uint8_t)v;
   p[1] = (uint8_t)(v >> 8);
   p[2] = (uint8_t)(v >> 16);
   p[3] = (uint8_t)(v >> 24);
}


void
GLConvertXor32(uint8_t *t, uint32_t count, uint32_t mask)
{
   for (uint32_t i = 0; i < count; i++) {
      GLConvertStore32(t + 4 * i, GLConvertLoad32(t + 4 * i) ^ mask);
   }
}


/* Rotates each word by `left` bits to the left; an odd leading word goes alone. */
void
GLConvertRotate32(uint8_t *t, uint32_t count, uint32_t left)
{
   // left must be 1 to 31: at 0 the right shift would be by 32 bits, which is undefined for a
   // 32-bit value.
   auto rot = [left](uint32_t v) { return v << left | v >> (32 - left); };
   uint32_t i = 0;
   if ((count & 1) != 0) {
      GLConvertStore32(t, rot(GLConvertLoad32(t)));
      i = 1;
   }
   for (; i < count; i += 2) {
      uint64_t pair;
      // On a little-endian host the low half of pair is the word at the lower address. The halves
      // rotate separately, so no bits cross between texels.
      memcpy(&pair, t + 4 * i, 8);
      uint32_t lo = (uint32_t)pair, hi = (uint32_t)(pair >> 32);
      pair = (uint64_t)rot(hi) << 32 | rot(lo);
      memcpy(t + 4 * i, &pair, 8);
   }
}

}  // namespace


// Rewrites count texels in place. For formats that widen, the buffer must have room for the stored
// size, such as 4 * count bytes for 16-bit guest texels. Formats not listed stay untouched.
void
GLSurface_ConvertToStorage(uint32_t format, void *texels, uint32_t count)
{
   uint8_t *t = (uint8_t *)texels;
   switch (format) {
   case SVGA3D_R5G6B5:
   case SVGA3D_B5G6R5_UNORM:
      if (glManager.hasES2Compatibility) {
         return;
      }
      /* Backwards: each stored texel is twice as wide as the guest's. */
      for (uint32_t i = count; i-- > 0;) {
         uint16_t p = GLConvertLoad16(t + 2 * i);
         uint8_t *o = t + 4 * i;
         // The cast truncates: 16 gives 131.6 and is stored as 131. The way back rounds, so 131
         // gives 15.9 and becomes 16 again.
         o[0] = (uint8_t)(int32_t)((float)(p & 0x1F) / 31.0f * 255.0f);
         o[1] = (uint8_t)(int32_t)((float)((p >> 5) & 0x3F) / 63.0f * 255.0f);
         o[2] = (uint8_t)(int32_t)((float)(p >> 11) / 31.0f * 255.0f);
         o[3] = 0;
      }
      break;
   case SVGA3D_Z_D15S1:
      for (uint32_t i = count; i-- > 0;) {
         uint16_t a = GLConvertLoad16(t + 2 * i);
         // The upper 15 bits scale to a 24-bit depth and the low bit fills the whole stencil byte,
         // so 0xFFFF becomes 0xFFFFFFFF.
         uint32_t depth = (uint32_t)((float)(a >> 1) / 32767.0f * 16777215.0f);
         GLConvertStore32(t + 4 * i, depth << 8 | (uint32_t)(a & 1) * 255u);
      }
      break;
   case SVGA3D_LUMINANCE4_ALPHA4:
      for (uint32_t i = count; i-- > 0;) {
         uint8_t a = t[i];
         // Each nibble widens to a byte in the same order: 0xA3 becomes 0xAA33.
         uint16_t hi = (uint16_t)(int32_t)((float)(a >> 4) / 15.0f * 255.0f);
         uint16_t lo = (uint16_t)(int32_t)((float)(a & 0xF) / 15.0f * 255.0f);
         GLConvertStore16(t + 2 * i, (uint16_t)(hi << 8 | lo));
      }
      break;
   case SVGA3D_BUMPX8L8V8U8:
   case SVGA3D_X8L8V8U8:
      // Flips the top bit of the two low bytes, which maps signed -128..127 onto unsigned 0..255
      // (0 becomes 0x80). The upper two bytes keep their value.
      GLConvertXor32(t, count, 0x8080u);
      break;
   case SVGA3D_CxV8U8:
      for (uint32_t i = count; i-- > 0;) {
         int8_t u = (int8_t)t[2 * i], v = (int8_t)t[2 * i + 1];
         float fu = (float)u / 127.0f, fv = (float)v / 127.0f;
         float r = 1.0f - fu * fu - fv * fv;
         // The third component completes a unit vector: u = v = 0 gives 127. With u = v = 127 the
         // remainder is negative, and the test keeps it away from sqrtf.
         uint8_t w = r < 0.0f ? 0 : (uint8_t)(int32_t)(sqrtf(r) * 127.0f + 0.5f);
         uint8_t *o = t + 4 * i;
         o[0] = (uint8_t)u;
         o[1] = (uint8_t)v;
         o[2] = w;
         o[3] = 0;
      }
      break;
   case SVGA3D_A2W10V10U10:
      // The mask holds bits 9, 19 and 29, the sign bits of the three 10-bit fields; the top two
      // bits pass through.
      GLConvertXor32(t, count, 0x20080200u);
      break;
   case SVGA3D_R24G8_TYPELESS:
   case SVGA3D_D24_UNORM_S8_UINT:
   case SVGA3D_R24_UNORM_X8:
   case SVGA3D_X24_G8_UINT:
      // Moves the top byte to the bottom: 0x12ABCDEF becomes 0xABCDEF12.
      GLConvertRotate32(t, count, 8);
      break;
   default:
      break;
   }
}


void
GLSurface_ConvertFromStorage(uint32_t format, void *texels, uint32_t count)
{
   uint8_t *t = (uint8_t *)texels;
   switch (format) {
   case SVGA3D_R5G6B5:
   case SVGA3D_B5G6R5_UNORM:
      if (glManager.hasES2Compatibility) {
         return;
      }
      // Runs forwards because the texels shrink: each write ends at or before the texel just read,
      // so later ones are still intact.
      for (uint32_t i = 0; i < count; i++) {
         const uint8_t *b = t + 4 * i;
         uint32_t r = (uint32_t)(int32_t)((float)b[0] / 255.0f * 31.0f + 0.5f);
         uint32_t g = (uint32_t)(int32_t)((float)b[1] / 255.0f * 63.0f + 0.5f);
         uint32_t bl = (uint32_t)(int32_t)((float)b[2] / 255.0f * 31.0f + 0.5f);
         GLConvertStore16(t + 2 * i, (uint16_t)(r | g << 5 | bl << 11));
      }
      break;
   case SVGA3D_Z_D15S1:
      for (uint32_t i = 0; i < count; i++) {
         uint32_t v = GLConvertLoad32(t + 4 * i);
         // The factor is 32767 / 16777215, the inverse of the scaling on the way in; adding 0.5
         // rounds to the nearest step.
         uint32_t d = (uint32_t)(int32_t)((float)(v >> 8) * 0.0019530655f + 0.5f);
         GLConvertStore16(t + 2 * i, (uint16_t)(d * 2 | ((v & 0xF) != 0 ? 1 : 0)));
      }
      break;
   case SVGA3D_LUMINANCE4_ALPHA4:
      for (uint32_t i = 0; i < count; i++) {
         uint16_t v = GLConvertLoad16(t + 2 * i);
         t[i] = (uint8_t)(((v >> 8) & 0xF0) | ((v >> 4) & 0xF));
      }
      break;
   case SVGA3D_BUMPX8L8V8U8:
   case SVGA3D_X8L8V8U8:
      // The XOR is its own inverse, so both directions use the same mask.
      GLConvertXor32(t, count, 0x8080u);
      break;
   case SVGA3D_CxV8U8:
      for (uint32_t i = 0; i < count; i++) {
         uint32_t v = GLConvertLoad32(t + 4 * i);
         // Keeps u and v from the low half; the derived third component is dropped.
         GLConvertStore16(t + 2 * i, (uint16_t)v);
      }
      break;
   case SVGA3D_A2W10V10U10:
      GLConvertXor32(t, count, 0x20080200u);
      break;
   case SVGA3D_R24G8_TYPELESS:
   case SVGA3D_D24_UNORM_S8_UINT:
   case SVGA3D_R24_UNORM_X8:
   case SVGA3D_X24_G8_UINT:
      // Rotating by 24 undoes the rotation by 8, since together they make a full 32.
      GLConvertRotate32(t, count, 24);
      break;
   default:
      break;
   }
}
