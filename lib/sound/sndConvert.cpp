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

#include <limits>

#include "log.h"
#include "vm_assert.h"

namespace {

// Tolerance used twice in SndConvertScaleDataInt: a gain this close to 1.0 takes the plain copy,
// and a gain no larger than this counts as silence.
constexpr double kGainEpsilon = 1e-8;

// Quantiser step sizes, growing by roughly a tenth per entry once past the small values. The
// lookups do not check the index, so a state handed in by a caller has to start within 0..88;
// SndConvertImaStep keeps it there afterwards.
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

// Bit 3 of a code is the sign, so the second half repeats the first. Small magnitudes (0 to 3)
// shrink the step by one entry, large ones grow it by up to eight.
constexpr int8_t kImaIndexTable[16] = {
   -1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8,
};

// Takes 64-bit arguments so that a 32-bit sum can be passed before it is narrowed. The limits must
// fit T, because the cast comes last.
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
   // The "2 * m + 1" puts the result in the middle of the interval that code m stands for. With
   // step 7 and code 3 this is 7 * 7 / 8 = 6. The largest product, 32767 * 15, fits easily in 32
   // bits.
   int32_t delta = step * (2 * (code & 7) + 1) / 8;
   int32_t pred = state->predictor + ((code & 8) ? -delta : delta);
   state->predictor = Clamp<int16_t>(pred, -32768, 32767);
   // The sum is formed as a signed value: code 0 at index 0 gives -1, which has to clamp to 0 and
   // not wrap to a large index.
   state->index = Clamp<uint8_t>((int32_t)state->index + kImaIndexTable[code & 15], 0, 88);
   return state->predictor;
}

/*
 * Scales count samples of type T. Samples are read and written through
 * memcpy: buffers from the wire carry no alignment promise. Sample i
 * belongs to channel i % channels, which also gives a trailing partial
 * frame the gains 0, 1, ... The loop is one type per instantiation so
 * that the compiler can keep it tight.
 */
template <typename T>
void
SndConvertScaleLoop(void *dst, const void *src, size_t count, uint32_t channels,
                    const double *gains, bool allowGain)
{
   constexpr bool isU8 = sizeof(T) == 1;
   constexpr double lo = isU8 ? 0.0 : (double)std::numeric_limits<T>::min();
   constexpr double hi = isU8 ? 255.0 : (double)std::numeric_limits<T>::max();
   const uint8_t *s = (const uint8_t *)src;
   uint8_t *d = (uint8_t *)dst;
   auto one = [&](size_t i, double g) {
      T v;
      memcpy(&v, s + i * sizeof(T), sizeof(T));
      // Unsigned 8-bit samples rest at 128, so the gain applies to the distance from there. Adding
      // 0.5 before the truncating cast rounds positive halves up, and negative ones towards zero:
      // -1000 at 0.5 becomes -499.5 and then -499.
      double r = isU8 ? ((double)v - 128) * g + 0.5 + 128 : (double)v * g + 0.5;
      // Clamping happens in double because casting an out-of-range double to an integer is
      // undefined. Without allowGain the caller has already capped gains at 1.0, so even 32767 +
      // 0.5 truncates back into range.
      if (allowGain) {
         r = r < lo ? lo : (r > hi ? hi : r);
      }
      T out = (T)r;
      memcpy(d + i * sizeof(T), &out, sizeof(T));
   };
   size_t start = 0;
   if (channels == 2) {
      /* Stereo, the common case: whole frames with both gains at hand. */
      const double g0 = gains[0], g1 = gains[1];
      for (; start + 2 <= count; start += 2) {
         one(start, g0);
         one(start + 1, g1);
      }
   }
   uint32_t c = 0;
   // Handles channel counts other than two, and the odd last sample of a stereo buffer. The stereo
   // loop stops on a frame boundary, so starting again at channel 0 is right in both cases.
   for (size_t i = start; i < count; i++) {
      T v;
      memcpy(&v, s + i * sizeof(T), sizeof(T));
      double r = isU8 ? ((double)v - 128) * gains[c] + 0.5 + 128 : (double)v * gains[c] + 0.5;
      if (++c == channels) {
         c = 0;
      }
      if (allowGain) {
         r = r < lo ? lo : (r > hi ? hi : r);
      }
      T out = (T)r;
      memcpy(d + i * sizeof(T), &out, sizeof(T));
   }
}

} // namespace

// length is in bytes. Silence is the midpoint 128 for unsigned 8-bit data and zero for the signed
// formats; with another sample size dst keeps its old contents.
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

// Picks the cheapest way to the result: silence, copy, or the per-sample loop. The gains array is
// in/out: unless mute or a zero channel count returns first, negative gains are written back as 0
// and, without allowGain, gains above 1.0 as 1.0.
void
SndConvertScaleDataInt(void *dst, const void *src, size_t length,
                       uint32_t channels, uint32_t sampleBits, double *gains,
                       bool mute, bool allowGain)
{
   if (mute) {
      SndConvertSilenceSamples(dst, length, sampleBits);
      return;
   }
   // With no channels there is no gain to read, and the scale loop would index gains[0]
   // regardless.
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
      // Tests the normalised gain, so 2.0 without allowGain has already become 1.0 here and leads
      // to a copy.
      if (fabs(gains[c] - 1.0) > kGainEpsilon) {
         anyChange = true;
      }
      if (gains[c] > kGainEpsilon) {
         allSilent = false;
      }
   }
   // Comes before the format check, so unity gain passes data of an unsupported sample size
   // through unchanged. memmove allows dst and src to overlap.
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

   switch (sampleBits) {
   case 16:
      // The division drops trailing bytes that do not make up a whole sample; their places in dst
      // are not written.
      SndConvertScaleLoop<int16_t>(dst, src, length / 2, channels, gains, allowGain);
      break;
   case 32:
      SndConvertScaleLoop<int32_t>(dst, src, length / 4, channels, gains, allowGain);
      break;
   default:
      SndConvertScaleLoop<uint8_t>(dst, src, length, channels, gains, allowGain);
      break;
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

// Attenuation is in whole decibels: 6 gives 10^(-6/20), about 0.501. sampleBits and channels come
// in the opposite order to SndConvert_Scale, and both are uint32_t, so the compiler will not
// notice a swap.
void
SndConvert_Attenuate(void *dst, const void *src, size_t length,
                     uint32_t sampleBits, uint32_t channels,
                     const uint32_t *attenuation, const bool *channelMute,
                     bool mute)
{
   // Guards the fixed gains array below, which has to be checked before the loop fills it.
   VERIFY(channels <= 8);
   double gains[8];
   for (uint32_t c = 0; c < channels; c++) {
      gains[c] = channelMute[c] ? 0.0 : pow(10.0, -(double)attenuation[c] / 20.0);
   }
   SndConvert_Scale(dst, src, length, channels, sampleBits, gains, mute);
}

// The argument is decibels in 16.16 fixed point: -393216 is -6 * 65536, so -6 dB, and gives about
// 0.501.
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

// Moves the midpoint to zero and widens by 256, so 0 becomes -32768 and 255 becomes 32512, not
// full scale.
void
SndConvert_U8ToS16(int16_t *dst, const uint8_t *src, size_t count)
{
   for (size_t i = 0; i < count; i++) {
      dst[i] = (int16_t)((src[i] - 128) * 256);
   }
}

// Keeps the upper 16 bits without rounding or dither. The shift rounds down, so -1 stays -1 and
// does not become 0.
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
   // bytes measures the mono source; dst needs room for twice as much.
   size_t n = bytes / 2;
   /* Backwards, so a destination that begins at the source works. */
   for (size_t i = n; i-- > 0;) {
      int16_t v = src[i];
      dst[2 * i] = v;
      dst[2 * i + 1] = v;
   }
}

// bytes measures the stereo source. The sum is taken in 32 bits so two loud samples cannot
// overflow, and the division rounds toward zero. Running forward also works in place, since write
// position i never passes read position 2 * i.
void
SndConvert_StereoToMono16(int16_t *dst, const int16_t *src, size_t bytes)
{
   size_t frames = bytes / 4;
   for (size_t i = 0; i < frames; i++) {
      dst[i] = (int16_t)(((int32_t)src[2 * i] + src[2 * i + 1]) / 2);
   }
}

// bytes is the size of one channel, so dst receives twice that. At i = 4, left bytes 4..7 land at
// 8..11 and right bytes 4..7 at 12..15. A remainder shorter than four bytes is ignored.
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
   // Codes are ORed in below, so the bytes must start at zero. An odd count leaves the last high
   // nibble 0, and the next call starts on a new byte, so a stream split over several calls needs
   // even counts until the last one.
   memset(dst, 0, (count + 1) / 2);
   for (size_t i = 0; i < count; i++) {
      int32_t diff = (int32_t)samples[i * stride] - state->predictor;
      int32_t step = kImaStepTable[state->index];
      // Expresses the difference in quarter steps, capped at 7. At step 7 a difference of 10 gives
      // 40 / 7 = 5, and SndConvertImaStep then moves the predictor by 7 * 11 / 8 = 9.
      int32_t m = (diff < 0 ? -diff : diff) * 4 / step;
      uint8_t code = (uint8_t)(m > 7 ? 7 : m);
      if (diff < 0) {
         code |= 8;
      }
      // Runs the decoder's own step, so the next difference is taken against what the decoder will
      // hold and coding errors do not pile up.
      SndConvertImaStep(state, code);
      dst[i / 2] |= (uint8_t)((i & 1) ? code << 4 : code);
   }
}

// Writes two samples per byte, low nibble first, so dst needs 2 * byteCount samples spaced stride
// apart. After an odd-length encode the last one comes from the padding nibble.
void
SndConvert_ImaAdpcmDecode(int16_t *dst, const uint8_t *codes, size_t stride,
                          size_t byteCount, SndConvertImaState *state)
{
   for (size_t i = 0; i < byteCount; i++) {
      dst[(2 * i) * stride] = SndConvertImaStep(state, codes[i] & 15);
      dst[(2 * i + 1) * stride] = SndConvertImaStep(state, codes[i] >> 4);
   }
}

// Two random values carry over from one sample to the next, so neighbouring dither values are
// related. Dividing by 2147483647 leaves -1, 0 or 1, and the clamp keeps a full-scale sample from
// wrapping.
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
