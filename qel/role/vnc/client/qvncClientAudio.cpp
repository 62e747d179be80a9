/*
 * qvncClientAudio.cpp --
 *
 *    Client audio output. One backend from power-on to power-off; one
 *    entry (stream and queue) per audio format. A format change retires
 *    the old entry, which plays out its queue and is then removed from
 *    the poll loop. Stream creation is throttled per format with a
 *    doubling backoff. The queue is touched only under the audio lock,
 *    which is also every stream's lock, so the backend's callbacks and
 *    the decoder's serialise on it.
 *
 *    The backend opens on a thread of its own (a sound server's answer,
 *    or a failed one and the fall-back, would hold up the connection's
 *    start); whatever needs it first joins that thread under the lock.
 */
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>

#include "config.h"
#include "hostinfo.h"
#include "log.h"
#include "mxuser.h"
#include "poll.h"
#include "qvncClient.h"
#include "qvncClientAudio.h"
#include "sndConvert.h"
#include "soundlib.h"
#include "vm_assert.h"
#include "vthread.h"

// Retired streams still playing out hold a slot too, so they count against this limit.
#define QVNC_AUDIO_MAX_STREAMS 100
#define QVNC_AUDIO_LOCK_RANK 1999

// One slot of the stream table. Removal copies the last entry into the freed slot, so a pointer to
// an entry is good only until the next removal; callbacks and timers carry the id instead.
struct QVNCAudioStream {
   SoundStream *stream;
   uint64_t id;
   // Set by the error callback and acted on when the next packet arrives.
   bool failed;
   // Heap block owned by the entry. The oldest byte is at offset 0 and queued counts the bytes
   // waiting, up to capacity.
   uint8_t *queue;
   uint32_t capacity;
   uint32_t queued;
   bool retire;
   // True while a removal timer is outstanding: it prevents a second timer and tells removal to
   // cancel the first.
   bool retirePosted;
   uint32_t rate, channels, sampleBits, containerBits, audioFlags;
   uint32_t periodBytes;
};

// The format of the latest creation attempt, kept to recognise a repeat. Zeroed state has valid
// false, so the first attempt after power-on matches nothing.
struct QVNCAudioAttempt {
   uint32_t rate, sampleBits, containerBits, channels, format;
   bool valid;
};

static struct {
   MXUserRecLock *lock;
   MXUserExclLock *clientLock;
   bool poweredOn;
   SoundBackend *backend;
   // Incremented before use, so ids start at 1 and a zeroed slot matches no live stream.
   uint64_t nextStreamId;
   uint32_t streamCount;
   QVNCAudioStream streams[QVNC_AUDIO_MAX_STREAMS];
   // Points into streams, or is null when no entry is taking packets; removal must repoint it when
   // the entry moves.
   QVNCAudioStream *current;
   // Both retry fields are in the whole seconds of qcaClock.
   int64_t retryBackoff;
   int64_t retryDeadline;
   QVNCAudioAttempt last;
   double gains[2];
   bool mute;
   bool disableBuffering;
} qca;

static uint32_t qcaBackendThrottle, qcaMallocThrottle, qcaMaxThrottle, qcaCreateThrottle,
   qcaSpuriousThrottle;

/* The backend being opened: the opener writes `backend`, the joiner reads it. */
static struct {
   // True from power-on until the result has been moved into qca; it makes the join a one-time
   // step.
   bool pending;
   VThreadID tid;
   SoundBackendType type;
   char *name;
   SoundBackend *backend;
} qcaOpen;

static void
QVNCClientAudioOpenBackend(void *)
{
   // Runs without the audio lock and touches only qcaOpen. The joiner waits for this thread while
   // holding that lock, so taking it here would deadlock.
   qcaOpen.backend = SoundLib_CreateBackend(qcaOpen.type, qcaOpen.name);
   if (qcaOpen.backend == nullptr) {
      Log_InfoThrottled(&qcaBackendThrottle, "Could not create Sound Backend\n");
   }
}

/* Takes the opened backend over; the caller holds the audio lock. */
static void
QVNCClientAudioJoinOpen(void)
{
   // Later calls end here. A finished join can still leave qca.backend null when the open failed,
   // so callers test it.
   if (!qcaOpen.pending) {
      return;
   }
   VThread_WaitThread(qcaOpen.tid);
   qcaOpen.pending = false;
   // Read only after the wait, since the opener writes it from its own thread.
   qca.backend = qcaOpen.backend;
   qcaOpen.backend = nullptr;
   free(qcaOpen.name);
   qcaOpen.name = nullptr;
}

static int64_t
QVNCClientAudioRealClock(void)
{
   // Nanoseconds cut down to whole seconds: 2500000000 gives 2.
   return (int64_t)(Hostinfo_SystemTimerNS() / 1000000000ull);
}

static QVNCClientAudioClock qcaClock = QVNCClientAudioRealClock;

void
QVNCClientAudio_SetClock(QVNCClientAudioClock clock)
{
   qcaClock = clock != nullptr ? clock : QVNCClientAudioRealClock;
}

static void QVNCClientAudioSoundLibCB(uint32_t request, void *descriptor, size_t size,
                                      void *userData);
static void QVNCClientAudioPostedRemove(void *clientData);

uint32_t
QVNCClientAudio_BackendTypeForName(const char *name)
{
   static const struct {
      const char *name;
      uint32_t bit;
   } table[] = {
      {"physical", SOUND_BACKEND_PHYSICAL}, {"dummy", SOUND_BACKEND_DUMMY},
      {"audioqueue", SOUND_BACKEND_AUDIOQUEUE}, {"audiounit", SOUND_BACKEND_AUDIOUNIT},
      {"alsa", SOUND_BACKEND_ALSA}, {"oss", SOUND_BACKEND_OSS},
      {"pulse", SOUND_BACKEND_PULSE}, {"wave", SOUND_BACKEND_WAVE},
      {"wasapi", SOUND_BACKEND_WASAPI}, {"file", SOUND_BACKEND_FILE},
      {"local", SOUND_BACKEND_LOCAL}, {"audiodevtap", SOUND_BACKEND_AUDIODEVTAP},
   };
   for (const auto &row : table) {
      // Case is ignored. A null or unlisted name falls through to 0, which the configuration
      // reader takes as invalid.
      if (name != nullptr && strcasecmp(name, row.name) == 0) {
         return row.bit;
      }
   }
   return 0;
}

// Null means the stream has been removed, which late timers and callbacks must expect. The caller
// holds the audio lock, as removal shuffles the table.
static QVNCAudioStream *
QVNCClientAudioFind(uint64_t id)
{
   for (uint32_t i = 0; i < qca.streamCount; i++) {
      if (qca.streams[i].id == id) {
         return &qca.streams[i];
      }
   }
   return nullptr;
}

// Releases a stream and closes the gap with the last entry: removing A from A, B, C leaves C, B.
// The caller holds the audio lock and must not use e afterwards, as the slot may now hold another
// stream.
static void
QVNCClientAudioRemove(QVNCAudioStream *e)
{
   uint32_t i = (uint32_t)(e - qca.streams);
   // A pointer before the table wraps to a huge unsigned index, so this one test covers both ends.
   VERIFY(i < qca.streamCount);
   if (e->retirePosted) {
      Poll_RemoveTimer(QVNCClientAudioPostedRemove, (void *)(uintptr_t)e->id, false);
   }
   // The stream goes before its queue, because the data callback copies out of the queue. The
   // entry is still in the table meanwhile, so a callback made during the teardown finds its id.
   SoundStream_StopDrain(e->stream);
   SoundStream_Destroy(e->stream);
   free(e->queue);
   // Noted before the copy below; afterwards the same address can belong to the entry that moved
   // in.
   bool wasCurrent = qca.current == e;
   QVNCAudioStream *last = &qca.streams[qca.streamCount - 1];
   if (e != last) {
      *e = *last;
      if (qca.current == last) {
         qca.current = e;
      }
   }
   memset(last, 0, sizeof *last);
   qca.streamCount--;
   if (wasCurrent) {
      qca.current = nullptr;
   }
}

// Timer callback that removes a played-out stream from the poll loop. It gets the id, not a
// pointer, as the entry may have moved since the timer was set.
static void
QVNCClientAudioPostedRemove(void *clientData)
{
   uint64_t id = (uint64_t)(uintptr_t)clientData;
   /*
    * The client powers the audio off, destroying its lock, under the
    * client's lock and from another thread than the poll loop's: without
    * that lock first, this could take the audio lock being destroyed.
    */
   if (qca.clientLock != nullptr) {
      MXUser_AcquireExclLock(qca.clientLock);
   }
   // Tested under the client's lock; power-off sets it to null once the audio lock is destroyed.
   if (qca.lock != nullptr) {
      MXUser_AcquireRecLock(qca.lock);
      QVNCAudioStream *e = QVNCClientAudioFind(id);
      if (e != nullptr) {
         e->retirePosted = false;   /* this callback has run */
         QVNCClientAudioRemove(e);
      }
      MXUser_ReleaseRecLock(qca.lock);
   }
   if (qca.clientLock != nullptr) {
      MXUser_ReleaseExclLock(qca.clientLock);
   }
}

// Called by the sound library with the audio lock held, since that lock is given to each stream at
// creation. The user data is the stream id.
static void
QVNCClientAudioSoundLibCB(uint32_t request, void *descriptor, size_t, void *userData)
{
   QVNCAudioStream *e = QVNCClientAudioFind((uint64_t)(uintptr_t)userData);
   if (e == nullptr) {
      Log_InfoThrottled(&qcaSpuriousThrottle, "QVNCClientAudio: Spurious Soundlib callback\n");
      return;
   }
   switch (request) {
   case SOUND_REQUEST_DATA: {
      SoundStreamData *d = static_cast<SoundStreamData *>(descriptor);
      // Hands over at most what is queued and reports the amount in len: a request for 1920 bytes
      // with 500 queued copies 500 and sets len to 500.
      uint32_t n = d->len < e->queued ? (uint32_t)d->len : e->queued;
      memcpy(d->buf, e->queue, n);
      // The rest slides to the front, so new data can be appended at offset queued. The ranges may
      // overlap, hence memmove.
      memmove(e->queue, e->queue + n, e->queued - n);
      e->queued -= n;
      d->len = n;
      // The stream cannot be destroyed inside its own callback, so removal is posted to the poll
      // loop. The test also runs on a pull that finds the queue already empty, so a stream retired
      // with nothing queued is removed too.
      if (e->queued == 0 && e->retire && !e->retirePosted) {
         Poll_AddTimer(QVNCClientAudioPostedRemove, (void *)(uintptr_t)e->id, 0, false,
                       nullptr);
         e->retirePosted = true;
      }
      break;
   }
   case SOUND_REQUEST_LEVEL:
      *static_cast<uint32_t *>(descriptor) = e->queued;
      break;
   case SOUND_REQUEST_ERROR:
      Log_Warning("Error condition in sound backend.\n");
      // Only marked here, for the same reason: the stream is still in its callback. The next
      // packet removes it if it is current and tries to open a replacement.
      e->failed = true;
      break;
   default:
      Log_Info("%s: Unhandled soundlib callback request: %d.\n", "QVNCClientAudioSoundLibCB",
               (int)request);
      break;
   }
}

// An unlisted width gives 0, which is not rejected here but passed on in the stream parameters.
static uint32_t
QVNCClientAudioFormatCode(uint32_t sampleBits)
{
   switch (sampleBits) {
   case 8: return 1;
   case 16: return 3;
   case 20: return 4;
   case 24: return 5;
   case 32: return 6;
   default: return 0;
   }
}

/* Opens a stream for the format; null when the packet is to be dropped. */
static QVNCAudioStream *
QVNCClientAudioInitSoundStream(uint32_t rate, uint32_t sampleBits, uint32_t containerBits,
                               uint32_t channels, uint32_t flags)
{
   uint32_t format = QVNCClientAudioFormatCode(sampleBits);
   int64_t now = qcaClock();
   // The audio flags are not compared, so a change of flags alone counts as the same format for
   // the throttle.
   bool same = qca.last.valid && qca.last.rate == rate && qca.last.sampleBits == sampleBits &&
               qca.last.containerBits == containerBits && qca.last.channels == channels &&
               qca.last.format == format;
   // Only a repeat of the last format is held back; another one is tried at once. With steady
   // failures the waits are 1, 2, 4 and so on to 256 seconds; the attempt after that sets 512, and
   // the format is then refused until another is tried or audio is powered on again.
   if ((qca.retryBackoff > 256 || qca.retryDeadline > now) && same) {
      return nullptr;
   }
   /* Past 256 a format is not retried; the cap keeps many format changes from overflowing. */
   qca.retryBackoff = qca.retryBackoff == 0 ? 1 : std::min<int64_t>(2 * qca.retryBackoff, 512);
   qca.retryDeadline = now + qca.retryBackoff;
   // Recorded before anything can fail, so that a failed allocation or a full table is throttled
   // as well.
   qca.last = QVNCAudioAttempt{rate, sampleBits, containerBits, channels, format, true};
   if (rate == 0) {
      qca.current = nullptr;
      return nullptr;
   }
   // Multiplied in 64 bits and clamped, so large values cannot wrap to a small buffer. 48000 Hz,
   // 16 bits and 2 channels give 1536000.
   uint64_t bps = (uint64_t)rate * sampleBits * channels;
   uint32_t bitsPerSecond = bps > UINT32_MAX ? UINT32_MAX : (uint32_t)bps;
   // Bytes for two seconds of sound, or half a second with buffering disabled: 1536000 bits per
   // second give 384000 or 96000.
   uint32_t capacity = qca.disableBuffering ? bitsPerSecond / 16
                                            : (uint32_t)(2 * (uint64_t)bitsPerSecond / 8);
   // malloc(0) may return null, which would look like a failed allocation.
   uint8_t *queue = static_cast<uint8_t *>(malloc(capacity ? capacity : 1));
   if (queue == nullptr) {
      Log_InfoThrottled(&qcaMallocThrottle,
                        "QVNCClientAudio: Unable to malloc sound buffer (bufferSize=%u)\n",
                        capacity);
      return nullptr;
   }
   if (qca.streamCount >= QVNC_AUDIO_MAX_STREAMS) {
      Log_InfoThrottled(&qcaMaxThrottle, "QVNCClientAudio: Hit active audio stream max.\n");
      free(queue);
      return nullptr;
   }
   VERIFY(qca.nextStreamId != UINT64_MAX);
   // Ids are not reused between power-on and power-off, so a late callback cannot hit a newer
   // stream.
   uint64_t id = ++qca.nextStreamId;
   SoundStreamParams p = {rate, sampleBits, containerBits, channels, SOUND_DIRECTION_PLAYBACK,
                          format, 0};
   // Ten milliseconds in bytes, that is bits divided by 8 and by 100: 1536000 gives 1920.
   uint32_t period = bitsPerSecond / 800;
   SoundStream *stream = nullptr;
   QVNCAudioStream *e = &qca.streams[qca.streamCount];
   memset(e, 0, sizeof *e);
   e->id = id;
   /* The entry must be findable before the backend can call back. */
   qca.streamCount++;
   // The audio lock is already held here; being recursive, it lets a callback on this same thread
   // through.
   if (!SoundLib_CreateSyncSoundStream(qca.backend, &p, period, 2, QVNCClientAudioSoundLibCB,
                                       (void *)(uintptr_t)id, qca.lock, &stream)) {
      Log_InfoThrottled(&qcaCreateThrottle,
                        "QVNCClientAudio: Audio stream could not be created.\n");
      // The new entry is still the last one, as the lock has been held throughout, so dropping the
      // count undoes the insertion.
      qca.streamCount--;
      memset(e, 0, sizeof *e);
      free(queue);
      if (Config_GetBool(false, "RemoteDisplay.disableAudioRecovery")) {
         QVNCClient_DisableSchedulerAudio();
      }
      return nullptr;
   }
   e->stream = stream;
   e->queue = queue;
   e->capacity = capacity;
   e->rate = rate;
   e->channels = channels;
   e->sampleBits = sampleBits;
   e->containerBits = containerBits;
   e->audioFlags = flags;
   e->periodBytes = period;
   // The entry is complete by now, so the ordinary removal can clean up after a failed start.
   // Making it current is left to the caller.
   if (!SoundStream_Start(stream)) {
      Log_Info("%s: Error in starting backend stream.\n", "QVNCClientAudioInitSoundStream");
      QVNCClientAudioRemove(e);
      return nullptr;
   }
   return e;
}

// Takes one packet of PCM: settles which stream it belongs to, opening one if needed, then scales
// it into that stream's queue and signals the backend. A packet that gets no stream is dropped.
// The first call may block until the backend has opened.
void
QVNCClientAudio_AudioData(void *, const uint8_t *pcm, uint32_t length, uint32_t rate,
                          uint32_t sampleBits, uint32_t containerBits, uint32_t channels,
                          uint32_t flags, uint64_t)
{
   if (qca.lock == nullptr) {
      return;
   }
   MXUser_AcquireRecLock(qca.lock);
   QVNCClientAudioJoinOpen();
   if (qca.backend == nullptr) {
      MXUser_ReleaseRecLock(qca.lock);
      return;
   }
   QVNCAudioStream *e = qca.current;
   if (e != nullptr && e->failed) {
      QVNCClientAudioRemove(e);
      e = nullptr;
   } else if (e != nullptr &&
              (e->rate != rate || e->sampleBits != sampleBits || e->channels != channels ||
               e->containerBits != containerBits || e->audioFlags != flags)) {
      // The entry keeps its slot and queue while the new format gets a stream of its own; the data
      // callback posts its removal once the queue is empty.
      e->retire = true;
      qca.current = nullptr;
      /*
       * The decoder stops audio before every new format, which paused this
       * stream; a paused stream is never pulled, so it would keep its queue
       * and its slot until power-off. Let it play out instead.
       */
      if (e->stream->state != SOUND_STREAM_STARTED && !SoundStream_Start(e->stream)) {
         QVNCClientAudioRemove(e);
      }
      e = nullptr;
   }
   if (e == nullptr) {
      e = QVNCClientAudioInitSoundStream(rate, sampleBits, containerBits, channels, flags);
      if (e == nullptr) {
         MXUser_ReleaseRecLock(qca.lock);
         return;
      }
   }
   // Resumes a stream that AudioStop paused, when the next packet has the same format.
   if (e->stream->state != SOUND_STREAM_STARTED && !SoundStream_Start(e->stream)) {
      QVNCClientAudioRemove(e);
      qca.current = nullptr;
      MXUser_ReleaseRecLock(qca.lock);
      return;
   }
   qca.current = e;
   // Reset to 1, not 0, so the next creation attempt doubles it to 2. The deadline stays, so
   // reopening the same format before it passes is still refused.
   qca.retryBackoff = 1;

   uint32_t mixChannels = channels < 2 ? channels : 2;
   // On overflow the whole queue is discarded in favour of the new packet, which keeps the delay
   // bounded. With a capacity of 384000, 383000 queued and 3840 arriving, 3840 bytes remain. A
   // packet larger than the queue keeps its tail, the newest sound. The sum is 64-bit so it cannot
   // wrap.
   if (e->queued + (uint64_t)length > e->capacity) {
      uint32_t keep = length < e->capacity ? length : e->capacity;
      SndConvert_ScaleGain(e->queue, pcm + (length - keep), keep, mixChannels, e->sampleBits,
                           qca.gains, qca.mute);
      e->queued = keep;
   } else {
      // Gain and mute are applied on the way in, so a mixer change does not affect sound already
      // queued.
      SndConvert_ScaleGain(e->queue + e->queued, pcm, length, mixChannels, e->sampleBits,
                           qca.gains, qca.mute);
      e->queued += length;
   }
   SoundStream_DataReady(e->stream);
   MXUser_ReleaseRecLock(qca.lock);
}

// Pauses the current stream but keeps its entry and queue, so a later packet of the same format
// carries on from there. There is no need to join the opener: current is null until a packet has
// done so.
void
QVNCClientAudio_AudioStop(void *)
{
   if (qca.lock == nullptr) {
      return;
   }
   MXUser_AcquireRecLock(qca.lock);
   if (qca.current != nullptr && qca.current->stream->state == SOUND_STREAM_STARTED) {
      SoundStream_Pause(qca.current->stream);
   }
   MXUser_ReleaseRecLock(qca.lock);
}

// Reports bytes for the current stream only, not for retired ones; both values are 0 when there is
// none.
void
QVNCClientAudio_AudioQueueLevel(void *, uint32_t *queued, uint32_t *capacity)
{
   *queued = 0;
   *capacity = 0;
   if (qca.lock == nullptr) {
      return;
   }
   MXUser_AcquireRecLock(qca.lock);
   if (qca.current != nullptr) {
      *queued = qca.current->queued;
      *capacity = qca.current->capacity;
   }
   MXUser_ReleaseRecLock(qca.lock);
}

void
QVNCClientAudio_AudioMixer(void *, uint32_t channel, uint32_t type, uint32_t value, uint32_t)
{
   // Also the bounds check for the two-element gains array below.
   if (channel > 1) {
      Log_Info("Ignoring audio mixer message for an unsupported channel Id#%d, msgType=%d, "
               "data=%d. Only %d channels are supported as of now.\n",
               (int)channel, (int)type, (int)value, 2);
      return;
   }
   // The value arrives unsigned and is read as signed for the gain, so negative levels survive.
   // Mute applies to both channels whichever one the message names; other types are ignored.
   if (type == 1) {
      qca.gains[channel] = SndConvert_DbToGain((int32_t)value);
   } else if (type == 0) {
      qca.mute = value != 0;
   }
}

// Picks the backend from the configuration. The caller owns the string left in name, which stays
// null with autodetection.
static SoundBackendType
QVNCClientAudioGetBackendType(char **name)
{
   *name = nullptr;
   if (Config_GetBool(false, "sound.autodetect")) {
      return SOUND_BACKEND_LOCAL;
   }
   char *typeName = Config_GetString("physical", "sound.backendType");
   SoundBackendType type = QVNCClientAudio_BackendTypeForName(typeName);
   if (type == 0) {
      Log_Info("%s: Ignoring invalid config option sound.backendType=%s.\n",
               "QVNCClientAudioGetBackendType", typeName != nullptr ? typeName : "");
      type = SOUND_BACKEND_LOCAL;
   }
   free(typeName);
   *name = Config_GetString(nullptr, "sound.fileName");
   return type;
}

void
QVNCClientAudio_PowerOn(MXUserExclLock *clientLock)
{
   /* Owned strings of the library settings live until the next power-on. */
   static char *displayName;
   // Clears everything without releasing it, so an earlier session must have gone through PowerOff
   // first.
   memset(&qca, 0, sizeof qca);
   qca.gains[0] = qca.gains[1] = 1.0;
   Log_Info("QVNCClientAudio: Powering on QVNCClientAudio\n");
   qca.poweredOn = true;
   qca.clientLock = clientLock;
   qca.lock = MXUser_CreateRecLock("qvncClientAudioLock", QVNC_AUDIO_LOCK_RANK);
   // With audio disallowed the lock exists but no backend is opened: packets are dropped and the
   // codec capabilities are 0.
   if (!Config_GetBool(true, "RemoteDisplay.allowAudio")) {
      return;
   }
   qca.disableBuffering = Config_GetBool(false, "RemoteDisplay.disableAudioAndVideoBuffering");
   free(displayName);
   displayName = Config_GetString(nullptr, "displayName");
   SoundLibSettings settings = {Config_GetLong(0, "sound.bufferTime"), displayName};
   // Set before the opener starts, so the backend is created with these settings in place.
   SoundLib_SetSettings(&settings);

   MXUser_AcquireRecLock(qca.lock);
   qcaOpen.type = QVNCClientAudioGetBackendType(&qcaOpen.name);
   qcaOpen.pending = VThread_CreateThread(QVNCClientAudioOpenBackend, nullptr, "soundOpen",
                                          &qcaOpen.tid);
   // No thread could be started, so the backend is opened here, at the cost of blocking. Marking
   // it pending lets the usual join move the result into qca.
   if (!qcaOpen.pending) {
      QVNCClientAudioOpenBackend(nullptr);
      qcaOpen.pending = true;
      qcaOpen.tid = 0;
   }
   MXUser_ReleaseRecLock(qca.lock);
}

// Undoes PowerOn; a second call finds no lock and returns.
void
QVNCClientAudio_PowerOff(void)
{
   if (qca.lock == nullptr) {
      return;
   }
   MXUser_AcquireRecLock(qca.lock);
   // Needed even if no packet ever came: otherwise the opener could still be running and its
   // backend would not be destroyed.
   QVNCClientAudioJoinOpen();
   // Streams go before the backend they were created on. Taking the last one each time means no
   // entry has to be moved.
   while (qca.streamCount > 0) {
      QVNCClientAudioRemove(&qca.streams[qca.streamCount - 1]);
   }
   qca.current = nullptr;
   if (qca.backend != nullptr) {
      SoundBackend_Destroy(qca.backend);
      qca.backend = nullptr;
   }
   MXUser_ReleaseRecLock(qca.lock);
   MXUser_DestroyRecLock(qca.lock);
   // A null lock is what makes the other entry points that take it return early from now on.
   qca.lock = nullptr;
   qca.poweredOn = false;
}

// Waits for the backend to open, because without one the answer is 0.
uint32_t
QVNCClientAudio_GetCodecCaps(void)
{
   if (qca.lock == nullptr) {
      return 0;
   }
   MXUser_AcquireRecLock(qca.lock);
   QVNCClientAudioJoinOpen();
   uint32_t caps = 0;
   if (qca.backend != nullptr) {
      char *codec = Config_GetString("default", "sound.audioCodec");
      const char *c = codec != nullptr ? codec : "default";
      if (strcmp(c, "default") == 0 || strcmp(c, "opus") == 0) {
         // Both bits offered singly by the two cases below: 0x10 and 0x40000.
         caps = 0x40010;
      } else if (strcmp(c, "opus_ogg") == 0) {
         caps = 0x10;
      } else if (strcmp(c, "opus_naked") == 0) {
         caps = 0x40000;
      } else {
         // An unknown setting leaves the capabilities at 0.
         Log_Info("Unknown sound.audioCodec setting: %s\n", c);
      }
      free(codec);
   }
   MXUser_ReleaseRecLock(qca.lock);
   return caps;
}

// Retired streams that are still playing out are included.
uint32_t
QVNCClientAudio_GetStreamCount(void)
{
   return qca.streamCount;
}

// Indices shift when a stream is removed, so an index does not identify a stream over time; the
// last field tells whether it is the current one.
bool
QVNCClientAudio_GetStreamInfo(uint32_t index, QVNCClientAudioStreamInfo *info)
{
   if (index >= qca.streamCount) {
      return false;
   }
   const QVNCAudioStream *e = &qca.streams[index];
   *info = QVNCClientAudioStreamInfo{e->rate,     e->sampleBits, e->containerBits,
                                     e->channels, e->capacity,   e->queued,
                                     e->periodBytes, e->retire,  qca.current == e};
   return true;
}

double
QVNCClientAudio_GetGain(uint32_t channel)
{
   // Channels other than 0 and 1 have no gain entry and read as 0.0.
   return channel < 2 ? qca.gains[channel] : 0.0;
}

bool
QVNCClientAudio_GetMute(void)
{
   return qca.mute;
}
