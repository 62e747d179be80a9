/*
 * sndConvert.cpp --
 *
 *    PCM sample operations (log prefix "SNDCONVERT"). The client audio
 *    calls the gain scaling and the decibel conversion from its stream
 *    callback, so everything here works in place on caller buffers and
 *    keeps no state of its own.
 */
#include "sndConvert.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "log.h"
#include "vm_assert.h"

namespace {

constexpr double kGainEpsilon = 1e-8;

constexpr int16_t kImaStepTable[89] = {
   7,     8,     9,     10,    11,    12,    13,    14,    16,    17,
   19,    21,    23,    25,    28,    31,    34,    37,    41,    45,
   50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
   130,   143,   157,   173,   190,   209,   230,   253,   279,   307,
   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,
   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
   2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,
   5894,  6484,  7132,  7845,  8630,  9493,  10442, 11487, 12635, 13899,
   15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767,
};

constexpr int8_t kImaIndexTable[16] = {
   -1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8,
};

template <typename T>
T
Clamp(int64_t v, int64_t lo, int64_t hi)
{
   return (T)(v < lo ? lo : (v > hi ? hi : v));
}

/* Moves the state by one code; returns the new predictor. */
int16_t
SndConvertImaStep(SndConvertImaState *state, uint8_t code)
{
   int32_t step = kImaStepTable[state->index];
   int32_t delta = step * (2 * (code & 7) + 1) / 8;
   int32_t pred = state->predictor + ((code & 8) ? -delta : delta);
   state->predictor = Clamp<int16_t>(pred, -32768, 32767);
   state->index = Clamp<uint8_t>((int32_t)state->index + kImaIndexTable[code & 15], 0, 88);
   return state->predictor;
}

} // namespace

void
SndConvertSilenceSamples(void *dst, size_t length, uint32_t sampleBits)
{
   switch (sampleBits) {
   case 8:
      memset(dst, 128, length);
      break;
   case 16:
   case 32:
      memset(dst, 0, length);
      break;
   default:
      Log_Info("SNDCONVERT: %s: Error unsupported format, cannot mute volume.\n",
               "SndConvertSilenceSamples");
      break;
   }
}

void
SndConvertScaleDataInt(void *dst, const void *src, size_t length,
                       uint32_t channels, uint32_t sampleBits, double *gains,
                       bool mute, bool allowGain)
{
   if (mute) {
      SndConvertSilenceSamples(dst, length, sampleBits);
      return;
   }
   if (channels == 0) {
      memmove(dst, src, length);
      return;
   }

   bool anyChange = false;
   bool allSilent = true;
   for (uint32_t c = 0; c < channels; c++) {
      if (gains[c] < 0) {
         gains[c] = 0;
      }
      if (!allowGain && gains[c] >= 1.0) {
         gains[c] = 1.0;
      }
      if (fabs(gains[c] - 1.0) > kGainEpsilon) {
         anyChange = true;
      }
      if (gains[c] > kGainEpsilon) {
         allSilent = false;
      }
   }
   if (!anyChange) {
      memmove(dst, src, length);
      return;
   }
   if (allSilent) {
      SndConvertSilenceSamples(dst, length, sampleBits);
      return;
   }
   if (sampleBits != 8 && sampleBits != 16 && sampleBits != 32) {
      Log_Info("SNDCONVERT: %s: Error unsupported format, cannot scale PCM samples.\n",
               "SndConvertScaleDataInt");
      return;
   }

   /*
    * Samples are read and written through memcpy: buffers from the wire
    * carry no alignment promise. Channel c of sample i is i % channels,
    * which also gives a trailing partial frame the gains 0, 1, ...
    */
   size_t bytes = sampleBits / 8;
   size_t count = length / bytes;
   const uint8_t *s = (const uint8_t *)src;
   uint8_t *d = (uint8_t *)dst;
   uint32_t c = 0;
   for (size_t i = 0; i < count; i++) {
      double g = gains[c];
      if (++c == channels) {
         c = 0;
      }
      if (sampleBits == 16) {
         int16_t v;
         memcpy(&v, s + 2 * i, 2);
         double r = v * g + 0.5;
         int16_t out = allowGain ? Clamp<int16_t>((int64_t)r, -32768, 32767) : (int16_t)r;
         memcpy(d + 2 * i, &out, 2);
      } else if (sampleBits == 32) {
         int32_t v;
         memcpy(&v, s + 4 * i, 4);
         double r = v * g + 0.5;
         int32_t out;
         if (allowGain) {
            out = r >= 2147483647.0 ? INT32_MAX
                  : r <= -2147483648.0 ? INT32_MIN : (int32_t)r;
         } else {
            out = (int32_t)r;
         }
         memcpy(d + 4 * i, &out, 4);
      } else {
         double r = (s[i] - 128) * g + 0.5 + 128;
         d[i] = allowGain ? Clamp<uint8_t>((int64_t)r, 0, 255) : (uint8_t)r;
      }
   }
}

void
SndConvert_Scale(void *dst, const void *src, size_t length, uint32_t channels,
                 uint32_t sampleBits, double *gains, bool mute)
{
   SndConvertScaleDataInt(dst, src, length, channels, sampleBits, gains, mute, false);
}

void
SndConvert_ScaleGain(void *dst, const void *src, size_t length,
                     uint32_t channels, uint32_t sampleBits, double *gains,
                     bool mute)
{
   SndConvertScaleDataInt(dst, src, length, channels, sampleBits, gains, mute, true);
}

void
SndConvert_Attenuate(void *dst, const void *src, size_t length,
                     uint32_t sampleBits, uint32_t channels,
                     const uint32_t *attenuation, const bool *channelMute,
                     bool mute)
{
   VERIFY(channels <= 8);
   double gains[8];
   for (uint32_t c = 0; c < channels; c++) {
      gains[c] = channelMute[c] ? 0.0 : pow(10.0, -(double)attenuation[c] / 20.0);
   }
   SndConvert_Scale(dst, src, length, channels, sampleBits, gains, mute);
}

double
SndConvert_DbToGain(int32_t db)
{
   return pow(10.0, ((double)db / 65536.0) / 20.0);
}

double
SndConvert_DbToGainCapped(int32_t db)
{
   double g = SndConvert_DbToGain(db);
   return g > 1.0 ? 1.0 : g;
}

void
SndConvert_U8ToS16(int16_t *dst, const uint8_t *src, size_t count)
{
   for (size_t i = 0; i < count; i++) {
      dst[i] = (int16_t)((src[i] - 128) * 256);
   }
}

void
SndConvert_S32ToS16(int16_t *dst, const int32_t *src, size_t count)
{
   for (size_t i = 0; i < count; i++) {
      dst[i] = (int16_t)(src[i] >> 16);
   }
}

void
SndConvert_MonoToStereo16(int16_t *dst, const int16_t *src, size_t bytes)
{
   size_t n = bytes / 2;
   /* Backwards, so a destination that begins at the source works. */
   for (size_t i = n; i-- > 0;) {
      int16_t v = src[i];
      dst[2 * i] = v;
      dst[2 * i + 1] = v;
   }
}

void
SndConvert_StereoToMono16(int16_t *dst, const int16_t *src, size_t bytes)
{
   size_t frames = bytes / 4;
   for (size_t i = 0; i < frames; i++) {
      dst[i] = (int16_t)(((int32_t)src[2 * i] + src[2 * i + 1]) / 2);
   }
}

void
SndConvert_Interleave32(uint8_t *dst, const uint8_t *left,
                        const uint8_t *right, size_t bytes)
{
   for (size_t i = 0; i + 4 <= bytes; i += 4) {
      memcpy(dst + 2 * i, left + i, 4);
      memcpy(dst + 2 * i + 4, right + i, 4);
   }
}

void
SndConvert_ImaAdpcmEncode(uint8_t *dst, const int16_t *samples, size_t stride,
                          size_t count, SndConvertImaState *state)
{
   memset(dst, 0, (count + 1) / 2);
   for (size_t i = 0; i < count; i++) {
      int32_t diff = (int32_t)samples[i * stride] - state->predictor;
      int32_t step = kImaStepTable[state->index];
      int32_t m = (diff < 0 ? -diff : diff) * 4 / step;
      uint8_t code = (uint8_t)(m > 7 ? 7 : m);
      if (diff < 0) {
         code |= 8;
      }
      SndConvertImaStep(state, code);
      dst[i / 2] |= (uint8_t)((i & 1) ? code << 4 : code);
   }
}

void
SndConvert_ImaAdpcmDecode(int16_t *dst, const uint8_t *codes, size_t stride,
                          size_t byteCount, SndConvertImaState *state)
{
   for (size_t i = 0; i < byteCount; i++) {
      dst[(2 * i) * stride] = SndConvertImaStep(state, codes[i] & 15);
      dst[(2 * i + 1) * stride] = SndConvertImaStep(state, codes[i] >> 4);
   }
}

void
SndConvert_AddDither(int16_t *samples, size_t stride, size_t count)
{
   int32_t b = rand();
   int32_t c = rand();
   for (size_t i = 0; i < count; i++) {
      int32_t d = rand();
      int32_t e = rand();
      /* The mix wraps by design: unsigned arithmetic keeps that defined. */
      int32_t mix = (int32_t)(6u * (uint32_t)(c - b) + 8u * (uint32_t)(e - d));
      int32_t v = samples[i * stride] + mix / 2147483647;
      samples[i * stride] = Clamp<int16_t>(v, -32768, 32767);
      b = e;
      c = d;
   }
}
