/*
 * sndConvert.h --
 *
 *    PCM sample operations on caller buffers: per-channel gain scaling and
 *    muting of interleaved integer samples, decibel to gain conversion,
 *    simple format and channel-count conversions, IMA ADPCM coding and a
 *    one-step dither. Nothing is allocated and no state is kept beyond
 *    what the caller passes in. Samples are little-endian: 8-bit unsigned
 *    (silence 128), 16- and 32-bit signed (silence 0).
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* IMA ADPCM coder state, carried in and out by the caller. */
typedef struct SndConvertImaState {
   int16_t predictor;
   uint8_t index; /* 0-88 */
} SndConvertImaState;

void SndConvertScaleDataInt(void *dst, const void *src, size_t length,
                            uint32_t channels, uint32_t sampleBits,
                            double *gains, bool mute, bool allowGain);
void SndConvert_Scale(void *dst, const void *src, size_t length,
                      uint32_t channels, uint32_t sampleBits, double *gains,
                      bool mute);
void SndConvert_ScaleGain(void *dst, const void *src, size_t length,
                          uint32_t channels, uint32_t sampleBits,
                          double *gains, bool mute);
void SndConvertSilenceSamples(void *dst, size_t length, uint32_t sampleBits);
void SndConvert_Attenuate(void *dst, const void *src, size_t length,
                          uint32_t sampleBits, uint32_t channels,
                          const uint32_t *attenuation, const bool *channelMute,
                          bool mute);
double SndConvert_DbToGain(int32_t db);
double SndConvert_DbToGainCapped(int32_t db);
void SndConvert_U8ToS16(int16_t *dst, const uint8_t *src, size_t count);
void SndConvert_S32ToS16(int16_t *dst, const int32_t *src, size_t count);
void SndConvert_MonoToStereo16(int16_t *dst, const int16_t *src, size_t bytes);
void SndConvert_StereoToMono16(int16_t *dst, const int16_t *src, size_t bytes);
void SndConvert_Interleave32(uint8_t *dst, const uint8_t *left,
                             const uint8_t *right, size_t bytes);
void SndConvert_ImaAdpcmEncode(uint8_t *dst, const int16_t *samples,
                               size_t stride, size_t count,
                               SndConvertImaState *state);
void SndConvert_ImaAdpcmDecode(int16_t *dst, const uint8_t *codes,
                               size_t stride, size_t byteCount,
                               SndConvertImaState *state);
void SndConvert_AddDither(int16_t *samples, size_t stride, size_t count);

#ifdef __cplusplus
}
#endif
