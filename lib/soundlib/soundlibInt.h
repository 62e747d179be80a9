/*
 * soundlibInt.h --
 *
 *    What the sound library's own files share: the record layout helpers
 *    and the two small helpers every backend uses to call its owner.
 */
#pragma once

#include "soundlib.h"

#include <stdint.h>

#include "mxuser.h"

#define SOUNDLIB_SUPPORTED_APIS                                              \
   (SOUND_BACKEND_PHYSICAL | SOUND_BACKEND_DUMMY | SOUND_BACKEND_ALSA |      \
    SOUND_BACKEND_PULSE | SOUND_BACKEND_FILE | SOUND_BACKEND_LOCAL)

/* Asks the owner for data; returns the bytes written or consumed. */
static inline uint64_t
SoundStreamRequestData(SoundStream *s, void *buf, uint64_t len)
{
   SoundStreamData d = {buf, len};
   s->callback(SOUND_REQUEST_DATA, &d, sizeof d, s->userData);
   return d.len > len ? len : d.len;
}

/* Asks the owner how many bytes it holds queued. */
static inline uint32_t
SoundStreamRequestLevel(SoundStream *s)
{
   uint32_t level = 0;
   s->callback(SOUND_REQUEST_LEVEL, &level, sizeof level, s->userData);
   return level;
}

static inline void
SoundStreamReportError(SoundStream *s)
{
   uint32_t one = 1;
   s->callback(SOUND_REQUEST_ERROR, &one, sizeof one, s->userData);
}

static inline void
SoundStreamLock(SoundStream *s)
{
   if (s->lock != nullptr) {
      MXUser_AcquireRecLock(s->lock);
   }
}

static inline void
SoundStreamUnlock(SoundStream *s)
{
   if (s->lock != nullptr) {
      MXUser_ReleaseRecLock(s->lock);
   }
}

static inline void
SoundStreamNop(SoundStream *)
{
}

/* Fills the default device description. */
static inline bool
SoundBackendDefaultDevice(SoundBackend *, SoundDeviceDesc *out)
{
   out->name = nullptr;
   out->index = 0;
   out->isDefault = true;
   return true;
}

static inline bool
SoundBackendEmptyDeviceList(SoundBackend *, SoundDeviceDesc **list, uint32_t *count)
{
   *list = nullptr;
   *count = 0;
   return true;
}

void SoundBackendFreeDeviceList(SoundBackend *backend, SoundDeviceDesc *list);

/* Exposed for tests: the clamp of "sound.bufferTime" and the format table. */
int32_t SoundAlsa_ClampBufferTime(int32_t ms);
int SoundAlsa_FormatFor(uint32_t sampleBits, uint32_t containerBits);
/* Exposed for tests: an ALSA stream's ring size in bytes and its tick interval. */
void SoundAlsa_GetRing(SoundStream *stream, uint32_t *ringBytes, uint32_t *periodUs);
