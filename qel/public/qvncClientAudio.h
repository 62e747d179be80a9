/*
 * qvncClientAudio.h --
 *
 *    The VNC client's audio output: plays the PCM the decoder hands over
 *    through one sound library backend, one playback stream per audio
 *    format, each fed from a byte queue the backend pulls from. The
 *    Audio* entries are the decoder's callback slots 16, 15, 18 and 26
 *    and ignore their user data. Power-on reads "RemoteDisplay.allowAudio",
 *    "sound.autodetect", "sound.backendType", "sound.fileName",
 *    "sound.bufferTime", "sound.audioCodec", "displayName",
 *    and "RemoteDisplay.disableAudioAndVideoBuffering".
 */
#pragma once

#include <stdint.h>

typedef struct MXUserExclLock MXUserExclLock;

/*
 * clientLock: the client's lock, held by every caller of the Audio*
 * entries and by the client's power-off, and taken by the poll-loop
 * removal of a drained stream before the audio's own lock; null when
 * there is none.
 */
void QVNCClientAudio_PowerOn(MXUserExclLock *clientLock);
void QVNCClientAudio_PowerOff(void);
/* Codec capability bits for QVNCDecoderSettings.audioCodecCaps. */
uint32_t QVNCClientAudio_GetCodecCaps(void);

void QVNCClientAudio_AudioData(void *userData, const uint8_t *pcm, uint32_t length,
                               uint32_t sampleRate, uint32_t bitsPerSample,
                               uint32_t containerBits, uint32_t channels, uint32_t flags,
                               uint64_t timestampUs);
void QVNCClientAudio_AudioStop(void *userData);
void QVNCClientAudio_AudioMixer(void *userData, uint32_t channel, uint32_t type,
                                uint32_t value, uint32_t secondValue);
void QVNCClientAudio_AudioQueueLevel(void *userData, uint32_t *queued, uint32_t *capacity);

/* The backend type a "sound.backendType" name selects; 0 when unknown. */
uint32_t QVNCClientAudio_BackendTypeForName(const char *name);

/* What tests look at: the entries, the mixer and the clock. */
struct QVNCClientAudioStreamInfo {
   uint32_t rate;
   uint32_t sampleBits;
   uint32_t containerBits;
   uint32_t channels;
   uint32_t capacity;
   uint32_t queued;
   uint32_t periodBytes;
   bool retire;
   bool current;
};
uint32_t QVNCClientAudio_GetStreamCount(void);
bool QVNCClientAudio_GetStreamInfo(uint32_t index, QVNCClientAudioStreamInfo *info);
double QVNCClientAudio_GetGain(uint32_t channel);
bool QVNCClientAudio_GetMute(void);
/* Seconds of the monotonic clock; null restores the real one. */
typedef int64_t (*QVNCClientAudioClock)(void);
void QVNCClientAudio_SetClock(QVNCClientAudioClock clock);
