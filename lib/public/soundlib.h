/*
 * soundlib.h --
 *
 *    The sound library: a SoundBackend opens and owns SoundStreams, and
 *    each stream moves PCM bytes between a device and its owner through
 *    one callback. Backends: PulseAudio and ALSA (loaded at run time), a
 *    dummy backend that only keeps time, a file backend that writes
 *    playback to and reads recordings from WAVE files, and a mux backend
 *    that wraps another one and copies every buffer exchanged with the
 *    owner to registered consumers.
 *
 *    Stream callbacks of the dummy, file and ALSA backends run from Poll
 *    timers under the stream lock; PulseAudio calls back from its own
 *    main-loop thread and takes the stream lock itself.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MXUserRecLock MXUserRecLock;

/* SoundBackendType bits. */
enum {
   SOUND_BACKEND_PHYSICAL = 1,
   SOUND_BACKEND_DUMMY = 2,
   SOUND_BACKEND_AUDIOQUEUE = 4,
   SOUND_BACKEND_AUDIOUNIT = 8,
   SOUND_BACKEND_ALSA = 16,
   SOUND_BACKEND_OSS = 32,
   SOUND_BACKEND_PULSE = 64,
   SOUND_BACKEND_WAVE = 128,
   SOUND_BACKEND_WASAPI = 256,
   SOUND_BACKEND_FILE = 512,
   SOUND_BACKEND_LOCAL = 1024,
   SOUND_BACKEND_AUDIODEVTAP = 2048,
};
typedef uint32_t SoundBackendType;

/* Stream directions. */
enum {
   SOUND_DIRECTION_PLAYBACK = 1,
   SOUND_DIRECTION_RECORD = 2,
   SOUND_DIRECTION_RECORD_MONITOR = 4,
};

/* Stream states kept by the common layer. */
enum {
   SOUND_STREAM_NONE = 0,
   SOUND_STREAM_CREATED = 1,
   SOUND_STREAM_STARTED = 2,
   SOUND_STREAM_PAUSED = 3,
   SOUND_STREAM_STOPPED = 4,
};

/* Callback requests. */
enum {
   SOUND_REQUEST_DATA = 0,  /* descriptor: SoundStreamData */
   SOUND_REQUEST_LEVEL = 1, /* descriptor: uint32_t, bytes the owner holds */
   SOUND_REQUEST_ERROR = 2, /* descriptor: uint32_t 1, the stream failed */
};

typedef struct SoundStreamParams {
   uint32_t rate;
   uint32_t sampleBits;
   uint32_t containerBits;
   uint32_t channels;
   uint32_t direction;
   uint32_t format;
   uint8_t flags;
} SoundStreamParams;

/*
 * The data request's descriptor. Playback: the owner writes up to len
 * bytes at buf and sets len to what it wrote. Record: the owner consumes
 * up to len bytes and sets len to what it consumed.
 */
typedef struct SoundStreamData {
   void *buf;
   uint64_t len;
} SoundStreamData;

typedef void (*SoundStreamCallback)(uint32_t request, void *descriptor,
                                    size_t descriptorSize, void *userData);

typedef struct SoundDeviceDesc {
   char *name; /* null: the default device */
   uint16_t index;
   bool isDefault;
} SoundDeviceDesc;

typedef struct SoundBackend SoundBackend;
typedef struct SoundStream SoundStream;

typedef struct SoundBackendOps {
   SoundBackendType (*ApiBit)(SoundBackend *backend);
   bool (*DefaultDevice)(SoundBackend *backend, SoundDeviceDesc *out);
   bool (*DeviceList)(SoundBackend *backend, SoundDeviceDesc **list,
                      uint32_t *count);
   void (*FreeDeviceList)(SoundBackend *backend, SoundDeviceDesc *list);
   /* Only the dummy and file backends use periodBytes; none uses count. */
   SoundStream *(*CreateStream)(SoundBackend *backend,
                                const SoundStreamParams *params,
                                uint32_t periodBytes, uint32_t count,
                                MXUserRecLock *lock, void *userData);
   void (*Destroy)(SoundBackend *backend);
} SoundBackendOps;

typedef struct SoundStreamOps {
   bool (*Start)(SoundStream *stream);
   void (*Pause)(SoundStream *stream);
   void (*StopDrain)(SoundStream *stream);
   void (*StopDiscard)(SoundStream *stream);
   void (*Destroy)(SoundStream *stream);
   void (*DataReady)(SoundStream *stream);
   void (*Reserved)(SoundStream *stream); /* every table: an empty function */
} SoundStreamOps;

/* The common part of every backend; backend records begin with it. */
struct SoundBackend {
   const SoundBackendOps *ops;
   SoundStream *streamsHead; /* streams created and not yet destroyed */
   SoundStream *streamsTail;
};

/* The common part of every stream; stream records begin with it. */
struct SoundStream {
   const SoundStreamOps *ops;
   SoundBackend *backend;
   uint32_t state;
   SoundStreamParams params;
   SoundStreamCallback callback;
   void *userData;
   SoundStream *prev;
   SoundStream *next;
   MXUserRecLock *lock; /* the owner's, or null */
};

/*
 * Values the display core's configuration supplies; the library reads
 * them through this record so that it needs no configuration of its own.
 * bufferTime: "sound.bufferTime" in ms (0: the default 100).
 * displayName: "displayName", the PulseAudio stream name (null: "stream").
 */
typedef struct SoundLibSettings {
   int32_t bufferTime;
   const char *displayName;
} SoundLibSettings;

void SoundLib_SetSettings(const SoundLibSettings *settings);
const SoundLibSettings *SoundLib_GetSettings(void);

bool SoundLib_GetSupportedAPIs(SoundBackendType *bitMap);
SoundBackend *SoundLib_CreateBackendMulti(uint32_t muxSlot, SoundBackendType type,
                                          const char *name);
SoundBackend *SoundLib_CreateBackend(SoundBackendType type, const char *name);
bool SoundLib_CreateSyncSoundStream(SoundBackend *backend,
                                    const SoundStreamParams *params,
                                    uint32_t periodBytes, uint32_t count,
                                    SoundStreamCallback callback, void *userData,
                                    MXUserRecLock *lock, SoundStream **stream);
bool SoundLib_CreateSoundStream(SoundBackend *backend,
                                const SoundStreamParams *params,
                                uint32_t periodBytes, uint32_t count,
                                SoundStreamCallback callback, void *userData,
                                SoundStream **stream);

bool SoundStream_Start(SoundStream *stream);
void SoundStream_Pause(SoundStream *stream);
void SoundStream_StopDrain(SoundStream *stream);
void SoundStream_StopDiscard(SoundStream *stream);
void SoundStream_Destroy(SoundStream *stream);
void SoundStream_DataReady(SoundStream *stream);
void SoundBackend_Destroy(SoundBackend *backend);

SoundBackend *SoundLib_CreateDummyBackend(const char *name);
SoundBackend *SoundLib_CreateFileBackend(const char *name);
SoundBackend *SoundLib_CreateAlsaBackend(const char *name);
SoundBackend *SoundLib_CreatePulseBackend(const char *name);

/* The mux: consumer slots 0-7. */
typedef void (*SoundMuxConsumerFn)(void *data, uint32_t rate, uint32_t sampleBits,
                                   uint32_t containerBits, uint32_t channels,
                                   uint64_t timeUs, const void *buf, size_t len);
typedef struct SoundMuxConsumer SoundMuxConsumer;

void SoundMux_InitConsumers(uint32_t slot, uint32_t lockRank);
void SoundMux_ExitConsumers(uint32_t slot);
void SoundMux_Init(uint32_t lockRank);
void SoundMux_Exit(void);
SoundMuxConsumer *SoundMux_AddConsumer(uint32_t slot, void *data,
                                       SoundMuxConsumerFn fn, uint32_t direction);
void SoundMux_RemoveConsumer(uint32_t slot, SoundMuxConsumer *handle);
SoundBackend *SoundMux_Wrap(uint32_t slot, SoundBackend *backend);

/*
 * The 68-byte WAVE_FORMAT_EXTENSIBLE header of the file backend.
 * SoundFile_ParseHeader checks the fixed fields of such a header and
 * returns its format fields; false for anything else.
 */
#define SOUND_WAV_HEADER_SIZE 68
void SoundFile_MakeHeader(uint8_t out[SOUND_WAV_HEADER_SIZE],
                          const SoundStreamParams *params, uint32_t dataBytes);
typedef struct SoundWavFormat {
   uint32_t riffSize;
   uint32_t channels;
   uint32_t rate;
   uint32_t byteRate;
   uint32_t blockAlign;
   uint32_t containerBits;
   uint32_t sampleBits;
   uint32_t dataBytes;
} SoundWavFormat;
bool SoundFile_ParseHeader(const uint8_t *bytes, size_t len, SoundWavFormat *out);

#ifdef __cplusplus
}
#endif
