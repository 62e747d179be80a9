/*
 * soundlib.cpp --
 *
 *    The common layer of the sound library (log prefix "SOUNDLIB"): backend
 *    choice, parameter checks, and the stream state that every backend
 *    relies on. Streams move through
 *       NONE -> CREATED              [SoundLib_CreateSyncSoundStream]
 *       CREATED/PAUSED -> STARTED    [SoundStream_Start]
 *       STARTED -> STOPPED           [SoundStream_Start failing]
 *       any -> PAUSED                [SoundStream_Pause]
 *       any -> STOPPED               [SoundStream_StopDrain/StopDiscard]
 *       any -> NONE                  [SoundStream_Destroy]
 *    and the backend operations are only called for the transitions out
 *    of STARTED, so an owner may pause or stop at any time.
 */
#include "soundlibInt.h"

#include <stdlib.h>

#include "log.h"

namespace {

// Defaults until SoundLib_SetSettings is called; a null display name makes the PulseAudio backend
// name its streams "stream".
SoundLibSettings gSettings = {0, nullptr};

void
SoundBackendLink(SoundBackend *b, SoundStream *s)
{
   s->prev = b->streamsTail;
   s->next = nullptr;
   if (b->streamsTail != nullptr) {
      b->streamsTail->next = s;
   } else {
      b->streamsHead = s;
   }
   b->streamsTail = s;
}

// Takes s out of the list. The comparisons with head and tail, and the cleared links, make a
// second call for the same stream leave the list unchanged.
void
SoundBackendUnlink(SoundBackend *b, SoundStream *s)
{
   if (s->prev != nullptr) {
      s->prev->next = s->next;
   } else if (b->streamsHead == s) {
      b->streamsHead = s->next;
   }
   if (s->next != nullptr) {
      s->next->prev = s->prev;
   } else if (b->streamsTail == s) {
      b->streamsTail = s->prev;
   }
   s->prev = s->next = nullptr;
}

} // namespace

void
SoundLib_SetSettings(const SoundLibSettings *settings)
{
   // Copies the struct but not the text its pointer refers to, so the caller must keep that string
   // alive.
   gSettings = *settings;
}

const SoundLibSettings *
SoundLib_GetSettings(void)
{
   return &gSettings;
}

void
SoundBackendFreeDeviceList(SoundBackend *, SoundDeviceDesc *list)
{
   // The list must be a single malloc block, or null.
   free(list);
}

bool
SoundLib_GetSupportedAPIs(SoundBackendType *bitMap)
{
   if (bitMap == nullptr) {
      Log_Info("SOUNDLIB: %s: Invalid bit map.\n", "SoundLib_GetSupportedAPIs");
      return false;
   }
   *bitMap = SOUNDLIB_SUPPORTED_APIS;
   return true;
}

// Creates one backend for one type bit. Zero, unsupported bits and combinations of bits give null.
SoundBackend *
SoundLib_CreateBackendMulti(uint32_t muxSlot, SoundBackendType type, const char *name)
{
   SoundBackendType supported = 0;
   SoundLib_GetSupportedAPIs(&supported);
   if (type == 0 || (type & ~supported) != 0) {
      Log_Info("SOUNDLIB: %s: API: %x is not supported.\n",
               "SoundLib_CreateBackendMulti", type);
      return nullptr;
   }

   SoundBackend *b = nullptr;
   switch (type) {
   case SOUND_BACKEND_PHYSICAL:
   case SOUND_BACKEND_PULSE:
   case SOUND_BACKEND_LOCAL:
      // These three types prefer PulseAudio and fall back to ALSA with the same name when it
      // cannot be loaded or reached.
      b = SoundLib_CreatePulseBackend(name);
      if (b == nullptr) {
         b = SoundLib_CreateAlsaBackend(name);
      }
      break;
   case SOUND_BACKEND_ALSA:
      b = SoundLib_CreateAlsaBackend(name);
      break;
   case SOUND_BACKEND_DUMMY:
      b = SoundLib_CreateDummyBackend(name);
      break;
   case SOUND_BACKEND_FILE:
      b = SoundLib_CreateFileBackend(name);
      break;
   default:
      /* A combination of supported bits names no single backend. */
      Log_Info("SOUNDLIB: %s: API: %x is not supported.\n",
               "SoundLib_CreateBackendMulti", type);
      return nullptr;
   }
   // A local backend is returned bare; the others are wrapped for the given mux slot.
   if (b != nullptr && type != SOUND_BACKEND_LOCAL) {
      b = SoundMux_Wrap(muxSlot, b);
   }
   return b;
}

SoundBackend *
SoundLib_CreateBackend(SoundBackendType type, const char *name)
{
   return SoundLib_CreateBackendMulti(0, type, name);
}

// Checks the parameters, lets the backend build its stream and then fills in the common fields. On
// failure the output pointer is not written.
bool
SoundLib_CreateSyncSoundStream(SoundBackend *backend, const SoundStreamParams *p,
                               uint32_t periodBytes, uint32_t count,
                               SoundStreamCallback callback, void *userData,
                               MXUserRecLock *lock, SoundStream **out)
{
   // Containers must be whole bytes and large enough for the sample: 24 bits in 32 passes, 24 in
   // 16 is too small, and 20 in 20 fails because 20 % 8 is 4.
   if (backend == nullptr || p == nullptr || out == nullptr || callback == nullptr ||
       p->rate == 0 || p->sampleBits == 0 || p->channels == 0 ||
       p->direction == 0 || p->format == 0 || p->containerBits == 0 ||
       p->containerBits % 8 != 0 || p->containerBits < p->sampleBits ||
       periodBytes == 0 || count == 0) {
      Log_Info("SOUNDLIB: %s: Invalid sound stream parameters.\n",
               "SoundLib_CreateSyncSoundStream");
      return false;
   }
   SoundStream *s = backend->ops->CreateStream(backend, p, periodBytes, count,
                                               lock, userData);
   if (s == nullptr) {
      Log_Info("SOUNDLIB: %s: Failed to create sound stream.\n",
               "SoundLib_CreateSyncSoundStream");
      return false;
   }
   // Set only after CreateStream returns, so a backend must not read these fields while creating;
   // it gets what it needs as arguments.
   s->backend = backend;
   s->params = *p;
   s->callback = callback;
   s->userData = userData;
   s->lock = lock;
   s->state = SOUND_STREAM_CREATED;
   SoundBackendLink(backend, s);
   *out = s;
   return true;
}

bool
SoundLib_CreateSoundStream(SoundBackend *backend, const SoundStreamParams *params,
                           uint32_t periodBytes, uint32_t count,
                           SoundStreamCallback callback, void *userData,
                           SoundStream **stream)
{
   // With a null lock the PulseAudio backend calls the owner without locking, so the callback must
   // do its own synchronizing.
   return SoundLib_CreateSyncSoundStream(backend, params, periodBytes, count,
                                         callback, userData, nullptr, stream);
}

bool
SoundStream_Start(SoundStream *s)
{
   if (s->state == SOUND_STREAM_STARTED) {
      return true;
   }
   // Set before the backend is called, because PulseAudio's state callback may run on its own
   // thread during the start and uncorks only a STARTED stream.
   s->state = SOUND_STREAM_STARTED;
   if (!s->ops->Start(s)) {
      s->state = SOUND_STREAM_STOPPED;
      return false;
   }
   return true;
}

// The new state is recorded before the backend is called, so a late READY event no longer uncorks
// the stream.
void
SoundStream_Pause(SoundStream *s)
{
   uint32_t was = s->state;
   s->state = SOUND_STREAM_PAUSED;
   if (was == SOUND_STREAM_STARTED) {
      s->ops->Pause(s);
   }
}

// May block: the PulseAudio backend waits for queued sound to play, up to its drain limit.
void
SoundStream_StopDrain(SoundStream *s)
{
   uint32_t was = s->state;
   s->state = SOUND_STREAM_STOPPED;
   if (was == SOUND_STREAM_STARTED) {
      s->ops->StopDrain(s);
   }
}

void
SoundStream_StopDiscard(SoundStream *s)
{
   uint32_t was = s->state;
   s->state = SOUND_STREAM_STOPPED;
   if (was == SOUND_STREAM_STARTED) {
      s->ops->StopDiscard(s);
   }
}

void
SoundStream_DataReady(SoundStream *s)
{
   s->ops->DataReady(s);
}

// Stops the stream if needed, unlinks it and hands it to the backend, which frees it; s must not
// be used afterwards. For a paused stream the stop only changes the state, and the backend
// releases its resources in Destroy.
void
SoundStream_Destroy(SoundStream *s)
{
   if (s->state == SOUND_STREAM_STARTED || s->state == SOUND_STREAM_PAUSED) {
      SoundStream_StopDiscard(s);
   }
   SoundBackendUnlink(s->backend, s);
   s->state = SOUND_STREAM_NONE;
   s->ops->Destroy(s);
}

void
SoundBackend_Destroy(SoundBackend *b)
{
   // Destroying a stream unlinks and frees it, so the loop takes the new head each time instead of
   // following next. Streams go first because they still use the backend's resources while
   // stopping.
   while (b->streamsHead != nullptr) {
      SoundStream *s = b->streamsHead;
      SoundStream_StopDiscard(s);
      SoundStream_Destroy(s);
   }
   b->ops->Destroy(b);
}
