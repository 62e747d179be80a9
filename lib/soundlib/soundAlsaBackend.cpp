/*
 * soundAlsaBackend.cpp --
 *
 *    The ALSA backend. libasound is loaded at run time ("libasound.so.2")
 *    and called only through the table of resolved entry points; one
 *    loaded copy is shared by every ALSA backend. Each stream keeps a ring
 *    buffer between the owner and the non-blocking device and is driven by
 *    a one-shot Poll timer (main class) re-armed every period, under the
 *    stream lock; ALSA is called only from there and from the owner's
 *    create and destroy calls.
 */
#include "soundlibInt.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "log.h"
#include "poll.h"
#include "util.h"

namespace {

// Expanded once to declare the function pointers and once to look them up, so a new entry point is
// added here alone. Everything listed is required: one missing symbol makes the whole load fail.
// Optional functions are declared and resolved by hand.
#define ALSA_ENTRY_POINTS(X)                     \
   X(snd_asoundlib_version)                      \
   X(snd_strerror)                               \
   X(snd_lib_error_set_handler)                  \
   X(snd_pcm_open)                               \
   X(snd_pcm_drop)                               \
   X(snd_pcm_close)                              \
   X(snd_pcm_poll_descriptors)                   \
   X(snd_pcm_prepare)                            \
   X(snd_pcm_delay)                              \
   X(snd_pcm_avail_update)                       \
   X(snd_pcm_hwsync)                             \
   X(snd_pcm_state)                              \
   X(snd_pcm_readi)                              \
   X(snd_pcm_writei)                             \
   X(snd_pcm_recover)                            \
   X(snd_pcm_wait)                               \
   X(snd_pcm_hw_params_sizeof)                   \
   X(snd_pcm_hw_params)                          \
   X(snd_pcm_hw_params_any)                      \
   X(snd_pcm_hw_params_set_access)               \
   X(snd_pcm_hw_params_set_buffer_size_near)     \
   X(snd_pcm_hw_params_set_buffer_time_near)     \
   X(snd_pcm_hw_params_get_buffer_size)          \
   X(snd_pcm_hw_params_set_period_time_near)     \
   X(snd_pcm_hw_params_set_period_size_near)     \
   X(snd_pcm_hw_params_get_period_size)          \
   X(snd_pcm_hw_params_set_channels)             \
   X(snd_pcm_hw_params_set_format)               \
   X(snd_pcm_hw_params_set_rate_near)            \
   X(snd_pcm_sw_params_sizeof)                   \
   X(snd_pcm_sw_params)                          \
   X(snd_pcm_sw_params_current)                  \
   X(snd_pcm_sw_params_get_boundary)             \
   X(snd_pcm_sw_params_set_stop_threshold)       \
   X(snd_pcm_sw_params_set_start_threshold)      \
   X(snd_pcm_sw_params_set_avail_min)            \
   X(snd_pcm_sw_params_set_period_event)         \
   X(snd_device_name_hint)                       \
   X(snd_device_name_get_hint)                   \
   X(snd_device_name_free_hint)

// decltype takes the pointer types from the ALSA header, so calls through the table are
// type-checked like direct ones. refs counts the successful SoundLoadAlsa calls not yet matched by
// SoundUnloadAlsa.
struct SoundAlsaLib {
   void *handle;
   uint32_t refs;
#define X(name) decltype(&::name) name;
   ALSA_ENTRY_POINTS(X)
   decltype(&::snd_pcm_avail) snd_pcm_avail; /* optional */
   /* Optional: frees the configuration alsa-lib caches, before unloading. */
   decltype(&::snd_config_update_free_global) snd_config_update_free_global;
#undef X
};

// Null while the library is not loaded. It is set after the required symbols have been resolved,
// so code that finds it non-null can call any required entry without a test.
SoundAlsaLib *gAlsa;

// common has to stay the first member, because the callbacks receive a SoundBackend pointer and
// cast it back to this type.
struct SoundAlsaBackend {
   SoundBackend common;
   char *name;
   int32_t bufferTimeMs;
};

// common must stay first here too, since SoundStream pointers are cast to this type and the Poll
// timer uses the same address as its client data. The ring holds held bytes starting at offset and
// wrapping at ringSize, with offset below ringSize and held at most ringSize.
struct SoundAlsaStream {
   SoundStream common;
   snd_pcm_t *pcm;
   uint8_t *ring;
   // A whole number of frames, so wrapping at the end never splits a frame.
   uint32_t ringSize;
   uint32_t offset; /* of the oldest held byte */
   uint32_t held;
   // Granted by the device, and also used as the delay between two timer callbacks.
   uint32_t periodTimeUs;
   uint32_t refusedWrites;
   uint32_t frameBytes;
};

// Limit on refusals in a row. A playback callback adds at most one and an accepted write resets
// the count, so with a 25 ms period the stream fails after about 10 seconds without progress.
constexpr uint32_t kMaxRefusedWrites = 400;

// Installed in alsa-lib so that its messages go to this log and not to stderr. Long messages are
// cut to the buffer. err is 0 when the library has no error code to add, and then the text after
// the colon stays empty.
void
SoundAlsaErrorHandler(const char *file, int line, const char *function, int err,
                      const char *fmt, ...)
{
   char msg[512];
   va_list ap;
   va_start(ap, fmt);
   vsnprintf(msg, sizeof msg, fmt, ap);
   va_end(ap);
   Log_Info("ALSA lib %s:%i:(%s) %s :%s", file, line, function, msg,
            err != 0 && gAlsa != nullptr ? gAlsa->snd_strerror(err) : "");
}

// Needs gAlsa to be set. The version in /proc belongs to the kernel driver and may differ from the
// library's; if the file cannot be read, that line is simply left out.
void
SoundAlsaLogVersion()
{
   const char *v = gAlsa->snd_asoundlib_version();
   Log_Info("SOUNDLIB: ALSA user-space library version: %s.\n", v != nullptr ? v : "unknown");
   FILE *f = fopen("/proc/asound/version", "r");
   if (f != nullptr) {
      char line[256];
      if (fgets(line, sizeof line, f) != nullptr) {
         line[strcspn(line, "\n")] = '\0';
         Log_Info("SOUNDLIB: %s\n", line);
      }
      fclose(f);
   }
}

// Takes one reference on the shared library, loading it on the first call. Each success needs one
// SoundUnloadAlsa; a failure leaves gAlsa null, so a later call tries again from the start.
bool
SoundLoadAlsa()
{
   if (gAlsa != nullptr) {
      gAlsa->refs++;
      return true;
   }
   // Being set is enough to disable ALSA, whatever the value; the value appears in the log as the
   // reason. A copy that is already loaded is not affected.
   const char *disable = getenv("VM_ORRINLOADER_DISABLE_ALSA");
   if (disable != nullptr) {
      Log_Info("SOUNDLIB: %s: Not loading ALSA library: %s\n", "SoundLoadAlsa", disable);
      return false;
   }
   // RTLD_NOW makes unresolved symbols fail here and not in the middle of playback. RTLD_GLOBAL
   // lets objects loaded later, such as ALSA plugins, bind to this library's symbols.
   void *h = dlopen("libasound.so.2", RTLD_GLOBAL | RTLD_NOW);
   if (h == nullptr) {
      Log_Info("SOUNDLIB: %s: Failed to load ALSA sound library: %s\n", "SoundLoadAlsa",
               dlerror());
      return false;
   }
   SoundAlsaLib *lib = (SoundAlsaLib *)Util_SafeCalloc(1, sizeof *lib);
   lib->handle = h;
// The return leaves SoundLoadAlsa itself, so the library and the half-filled table are released
// first. dlerror is read before dlclose, which could replace its message.
#define X(name)                                                                 \
   lib->name = (decltype(lib->name))dlsym(h, #name);                             \
   if (lib->name == nullptr) {                                                   \
      Log_Info("SOUNDLIB: %s: %s: (%s): %s.\n", "SoundLoadAlsa",                 \
               "Failed to load ALSA library symbol", #name, dlerror());          \
      dlclose(h);                                                               \
      free(lib);                                                                \
      return false;                                                             \
   }
   ALSA_ENTRY_POINTS(X)
#undef X
   lib->snd_pcm_avail = (decltype(lib->snd_pcm_avail))dlsym(h, "snd_pcm_avail");
   // Absence is logged and loading goes on; the pointer stays null, so a user of it has to test it
   // first.
   if (lib->snd_pcm_avail == nullptr) {
      Log_Info("SOUNDLIB: %s: %s: (%s): %s.\n", "SoundLoadAlsa",
               "Failed to load optional ALSA library symbol", "snd_pcm_avail", dlerror());
   }
   lib->snd_config_update_free_global =
      (decltype(lib->snd_config_update_free_global))dlsym(h, "snd_config_update_free_global");
   lib->refs = 1;
   // Set before the next two calls, because the error handler and the version logging both go
   // through gAlsa.
   gAlsa = lib;
   gAlsa->snd_lib_error_set_handler(SoundAlsaErrorHandler);
   SoundAlsaLogVersion();
   return true;
}

// Drops one reference, and the last one tears the library down. Calling it with nothing loaded
// does nothing.
void
SoundUnloadAlsa()
{
   if (gAlsa == nullptr || --gAlsa->refs > 0) {
      return;
   }
   // The order matters: both cleanup calls run code inside the library, so they come before
   // dlclose, and the table is freed after its last use.
   gAlsa->snd_lib_error_set_handler(nullptr);
   if (gAlsa->snd_config_update_free_global != nullptr) {
      gAlsa->snd_config_update_free_global();
   }
   dlclose(gAlsa->handle);
   free(gAlsa);
   gAlsa = nullptr;
}

// Both sizes must match a row exactly; otherwise it returns false and leaves out untouched. 24
// bits in a 32-bit container open as S32_LE, the same as full 32-bit, so the significant bits are
// expected at the top of the container.
bool
SoundAlsaFormat(uint32_t sampleBits, uint32_t containerBits, snd_pcm_format_t *out)
{
   static const struct {
      uint32_t sampleBits, containerBits;
      snd_pcm_format_t format;
   } kFormats[] = {
      {8, 8, SND_PCM_FORMAT_U8},       {16, 16, SND_PCM_FORMAT_S16_LE},
      {20, 24, SND_PCM_FORMAT_S20_3LE}, {24, 24, SND_PCM_FORMAT_S24_3LE},
      {24, 32, SND_PCM_FORMAT_S32_LE}, {32, 32, SND_PCM_FORMAT_S32_LE},
   };
   for (const auto &f : kFormats) {
      if (f.sampleBits == sampleBits && f.containerBits == containerBits) {
         *out = f.format;
         return true;
      }
   }
   return false;
}

// device serves the log text alone. A failed close is logged but not reported, and pcm is cleared
// either way so that SoundAlsaDestroyStream does not close it again.
void
SoundAlsaClose(SoundAlsaStream *s, const char *device)
{
   int err = gAlsa->snd_pcm_close(s->pcm);
   if (err < 0) {
      Log_Info("SOUNDLIB: %s: Failed to close Alsa sound device: %s: %s\n",
               "SoundAlsaCreateSoundStream", device, gAlsa->snd_strerror(err));
   }
   s->pcm = nullptr;
}

// Negotiates format, channels, rate and timing, then installs them on the device. step holds the
// name of the call in progress so that the one fail label can log it. The locals are declared at
// the top because C++ does not allow a goto to jump over their initialisation.
bool
SoundAlsaSetHardwareParams(SoundAlsaStream *s, const SoundStreamParams *p,
                           int32_t bufferTimeMs, snd_pcm_uframes_t *bufferFrames)
{
   // The structure is opaque and its size comes from the library loaded at run time, so it cannot
   // be an ordinary local. The stack space goes away on return.
   snd_pcm_hw_params_t *hw = (snd_pcm_hw_params_t *)alloca(gAlsa->snd_pcm_hw_params_sizeof());
   memset(hw, 0, gAlsa->snd_pcm_hw_params_sizeof());
   const char *step;
   int err;
   snd_pcm_format_t format;
   unsigned int rate = p->rate;
   unsigned int bufferTime = (unsigned int)bufferTimeMs * 1000;
   unsigned int periodTime;
   int dir = 0;

   step = "snd_pcm_hw_params_any";
   if ((err = gAlsa->snd_pcm_hw_params_any(s->pcm, hw)) < 0) goto fail;
   step = "snd_pcm_hw_params_set_access";
   if ((err = gAlsa->snd_pcm_hw_params_set_access(s->pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0) goto fail;
   step = "snd_pcm_hw_params_set_format";
   // Returns directly instead of going to fail: no ALSA call has failed here, so there is no error
   // code to translate.
   if (!SoundAlsaFormat(p->sampleBits, p->containerBits, &format)) {
      Log_Info("SOUNDLIB: Unsupported sample format: sample size = %u-bit, container size = %u-bit.\n",
               p->sampleBits, p->containerBits);
      return false;
   }
   if ((err = gAlsa->snd_pcm_hw_params_set_format(s->pcm, hw, format)) < 0) goto fail;
   step = "snd_pcm_hw_params_set_channels";
   if ((err = gAlsa->snd_pcm_hw_params_set_channels(s->pcm, hw, p->channels)) < 0) goto fail;
   step = "snd_pcm_hw_params_rate_near";
   if ((err = gAlsa->snd_pcm_hw_params_set_rate_near(s->pcm, hw, &rate, &dir)) < 0) goto fail;
   step = "snd_pcm_hw_params_set_buffer_time_near";
   dir = 0;
   if ((err = gAlsa->snd_pcm_hw_params_set_buffer_time_near(s->pcm, hw, &bufferTime, &dir)) < 0) goto fail;
   step = "snd_pcm_hw_params_set_period_time_near";
   // A quarter of the buffer time the device granted, not of the one requested: 100 ms gives 25000
   // microseconds. This is why the buffer time is negotiated first.
   periodTime = bufferTime / 4;
   dir = 0;
   if ((err = gAlsa->snd_pcm_hw_params_set_period_time_near(s->pcm, hw, &periodTime, &dir)) < 0) goto fail;
   step = "snd_pcm_hw_params_get_buffer_size";
   if ((err = gAlsa->snd_pcm_hw_params_get_buffer_size(hw, bufferFrames)) < 0) goto fail;
   step = "snd_pcm_hw_params";
   if ((err = gAlsa->snd_pcm_hw_params(s->pcm, hw)) < 0) goto fail;
   // The period is also the timer delay, so a zero would have the callback re-armed without any
   // pause; 1 ms is used instead.
   s->periodTimeUs = periodTime > 0 ? periodTime : 1000;
   return true;

fail:
   Log_Info("%s: %s (%s): %s\n", "SoundAlsaSetHardwareParams",
            "Failed to set Alsa hardware parameter", step, gAlsa->snd_strerror(err));
   return false;
}

// Sets the start threshold to the full buffer, so playback starts by itself once that many frames
// are queued and not at the first small write. bufferFrames comes from SoundAlsaSetHardwareParams,
// which therefore has to run first.
bool
SoundAlsaSetSoftwareParams(SoundAlsaStream *s, snd_pcm_uframes_t bufferFrames)
{
   snd_pcm_sw_params_t *sw = (snd_pcm_sw_params_t *)alloca(gAlsa->snd_pcm_sw_params_sizeof());
   memset(sw, 0, gAlsa->snd_pcm_sw_params_sizeof());
   const char *step;
   int err;
   // Loads the settings in force, so the final call changes the threshold and keeps the rest.
   step = "snd_pcm_sw_params_current";
   if ((err = gAlsa->snd_pcm_sw_params_current(s->pcm, sw)) < 0) goto fail;
   step = "snd_pcm_sw_params_set_start_threshold";
   if ((err = gAlsa->snd_pcm_sw_params_set_start_threshold(s->pcm, sw, bufferFrames)) < 0) goto fail;
   step = "snd_pcm_sw_params";
   if ((err = gAlsa->snd_pcm_sw_params(s->pcm, sw)) < 0) goto fail;
   return true;
fail:
   Log_Info("%s: %s (%s): %s\n", "SoundAlsaSetSoftwareParams",
            "Failed to set Alsa software parameter", step, gAlsa->snd_strerror(err));
   return false;
}

// Declared ahead because SoundAlsaSchedule names both callbacks and both of them call it to
// re-arm.
void SoundAlsaPlayPollCB(void *clientData);
void SoundAlsaRecordPollCB(void *clientData);

// Arms one callback for the stream's direction. The timer does not repeat, so a callback that
// returns without calling this ends the cycle. Returns false if Poll refuses the timer.
bool
SoundAlsaSchedule(SoundAlsaStream *s, int64_t delayUs)
{
   PollCallbackFn fn = s->common.params.direction == SOUND_DIRECTION_PLAYBACK
                          ? SoundAlsaPlayPollCB : SoundAlsaRecordPollCB;
   return Poll_AddTimer(fn, s, delayUs, false, s->common.lock) == 0;
}

// fmt must take two strings when err is given and one when it is null. The callbacks return right
// after this without re-arming, so a failed stream gets no further timer calls.
void
SoundAlsaFail(SoundAlsaStream *s, const char *fmt, const char *function, const char *err)
{
   if (err != nullptr) {
      Log_Info(fmt, function, err);
   } else {
      Log_Info(fmt, function);
   }
   SoundStreamReportError(&s->common);
}

// Pulls data from the owner until the ring is full or the owner runs short. It may leave part of a
// frame at the end; the playback callback holds that back until the rest arrives.
void
SoundAlsaRefill(SoundAlsaStream *s)
{
   while (s->held < s->ringSize) {
      uint32_t end = (s->offset + s->held) % s->ringSize;
      // Free space that can be filled in one piece. With a ring of 100, offset 20 and 50 held, end
      // is 70 and room is 30; the next pass wraps to end 0 with room 20. With offset 80 and 30
      // held, end is 10 and room is 70.
      uint32_t room = end >= s->offset ? s->ringSize - end : s->offset - end;
      if (room > s->ringSize - s->held) {
         room = s->ringSize - s->held;
      }
      uint64_t n = SoundStreamRequestData(&s->common, s->ring + end, room);
      s->held += (uint32_t)n;
      // A short answer means the owner has nothing more for now, and asking again at once would
      // only spin.
      if (n < room) {
         break;
      }
   }
}

// One playback period: top up the ring, write as much as the device accepts, then re-arm. A stream
// that is no longer started returns without re-arming, which ends the cycle.
void
SoundAlsaPlayPollCB(void *clientData)
{
   SoundAlsaStream *s = (SoundAlsaStream *)clientData;
   if (s->common.state != SOUND_STREAM_STARTED) {
      return;
   }
   SoundAlsaRefill(s);
   while (s->held > 0) {
      uint32_t chunk = s->held;
      if (chunk > s->ringSize - s->offset) {
         chunk = s->ringSize - s->offset;
      }
      snd_pcm_uframes_t frames = chunk / s->frameBytes;
      // Less than one frame is left, so it stays in the ring until the owner supplies the
      // remaining bytes.
      if (frames == 0) {
         break;
      }
      snd_pcm_sframes_t n = gAlsa->snd_pcm_writei(s->pcm, s->ring + s->offset, frames);
      if (n == 0 || n == -EAGAIN) {
         // The device took nothing. The data stays in the ring and is offered again next period,
         // until too many refusals in a row turn into a stream error.
         if (++s->refusedWrites >= kMaxRefusedWrites) {
            SoundAlsaFail(s, "SOUNDLIB: %s: ALSA sound stream not accepting sound bytes.\n",
                          "SoundAlsaPlayPollCB", nullptr);
            return;
         }
         break;
      }
      if (n < 0) {
         // snd_pcm_recover deals with underruns and suspends by making the device ready again, and
         // returns other errors unchanged. The same frames are then written once more, and a
         // second hard error ends the stream.
         int err = gAlsa->snd_pcm_recover(s->pcm, (int)n, 1);
         if (err < 0) {
            SoundAlsaFail(s, "SOUNDLIB: %s: Failed recovering from ALSA device error: %s.\n",
                          "SoundAlsaPlayPollCB", gAlsa->snd_strerror(err));
            return;
         }
         n = gAlsa->snd_pcm_writei(s->pcm, s->ring + s->offset, frames);
         if (n == -EAGAIN || n == 0) {
            break;
         }
         if (n < 0) {
            SoundAlsaFail(s, "SOUNDLIB: %s: Failed writing to ALSA sound device, error: %s.\n",
                          "SoundAlsaPlayPollCB", gAlsa->snd_strerror((int)n));
            return;
         }
      }
      s->refusedWrites = 0;
      // n can be less than what was offered, so just the accepted frames leave the ring.
      uint32_t bytes = (uint32_t)n * s->frameBytes;
      s->offset = (s->offset + bytes) % s->ringSize;
      s->held -= bytes;
      // A partial write means the device buffer is full; the remainder waits for the next period.
      if ((snd_pcm_uframes_t)n < frames) {
         break;
      }
   }
   if (!SoundAlsaSchedule(s, s->periodTimeUs)) {
      SoundAlsaFail(s, "SOUNDLIB: %s: Error in scheduling wyx poll callback.\n",
                    "SoundAlsaPlayPollCB", nullptr);
   }
}

// One recording period in two stages: read from the device into the ring, then hand the ring to
// the owner. If the owner has left the ring full, the first stage is skipped and new sound waits
// in the device.
void
SoundAlsaRecordPollCB(void *clientData)
{
   SoundAlsaStream *s = (SoundAlsaStream *)clientData;
   if (s->common.state != SOUND_STREAM_STARTED) {
      return;
   }
   while (s->held < s->ringSize) {
      uint32_t end = (s->offset + s->held) % s->ringSize;
      uint32_t room = end >= s->offset ? s->ringSize - end : s->offset - end;
      if (room > s->ringSize - s->held) {
         room = s->ringSize - s->held;
      }
      // The owner may take part of a frame, so the free space need not be a whole number of
      // frames. The write position still is, because the ring grows by whole frames and taking
      // bytes out moves offset and held by the same amount.
      snd_pcm_uframes_t frames = room / s->frameBytes;
      if (frames == 0) {
         break;
      }
      snd_pcm_sframes_t n = gAlsa->snd_pcm_readi(s->pcm, s->ring + end, frames);
      if (n == 0 || n == -EAGAIN) {
         break;
      }
      if (n < 0) {
         int err = gAlsa->snd_pcm_recover(s->pcm, (int)n, 1);
         if (err < 0) {
            SoundAlsaFail(s, "SOUNDLIB: %s: Failed recovering from ALSA device error: %s.\n",
                          "SoundAlsaRecordPollCB", gAlsa->snd_strerror(err));
            return;
         }
         // One more attempt after a successful recovery, into the same place, since nothing was
         // added to the ring.
         n = gAlsa->snd_pcm_readi(s->pcm, s->ring + end, frames);
         if (n == 0 || n == -EAGAIN) {
            break;
         }
         if (n < 0) {
            SoundAlsaFail(s, "SOUNDLIB: %s: Failed recording from ALSA sound device, error: %s.\n",
                          "SoundAlsaRecordPollCB", gAlsa->snd_strerror((int)n));
            return;
         }
      }
      s->held += (uint32_t)n * s->frameBytes;
      if ((snd_pcm_uframes_t)n < frames) {
         break;
      }
   }
   // Delivery goes through the same call that fetches playback data, here with filled memory; the
   // result is how many bytes the owner took. What it leaves stays at the front of the ring and is
   // offered first next time.
   while (s->held > 0) {
      uint32_t chunk = s->held;
      if (chunk > s->ringSize - s->offset) {
         chunk = s->ringSize - s->offset;
      }
      uint64_t used = SoundStreamRequestData(&s->common, s->ring + s->offset, chunk);
      s->offset = (uint32_t)((s->offset + used) % s->ringSize);
      s->held -= (uint32_t)used;
      if (used < chunk) {
         break;
      }
   }
   if (!SoundAlsaSchedule(s, s->periodTimeUs)) {
      SoundAlsaFail(s, "SOUNDLIB: %s: Error in scheduling wyx poll callback.\n",
                    "SoundAlsaRecordPollCB", nullptr);
   }
}

bool
SoundAlsaStartStream(SoundStream *c)
{
   SoundAlsaStream *s = (SoundAlsaStream *)c;
   SoundStreamLock(c);
   // No delay, so the first transfer does not wait a full period. This function does not set the
   // state itself, and the callback does nothing unless the stream is marked started by the time
   // it runs.
   bool ok = SoundAlsaSchedule(s, 0);
   SoundStreamUnlock(c);
   if (!ok) {
      Log_Info("SOUNDLIB: %s: Error in scheduling wyx poll callback.\n", "SoundAlsaStartStream");
   }
   return ok;
}

// Stops the timer and nothing else: the device stays open and the ring keeps its contents, so a
// later start goes on with the bytes still held.
void
SoundAlsaCancel(SoundStream *c)
{
   PollCallbackFn fn = c->params.direction == SOUND_DIRECTION_PLAYBACK
                          ? SoundAlsaPlayPollCB : SoundAlsaRecordPollCB;
   SoundStreamLock(c);
   // Poll has to be given the same function and client pointer that SoundAlsaSchedule used, so the
   // two choices of callback must stay in step.
   Poll_RemoveTimer(fn, c, false);
   SoundStreamUnlock(c);
}

void
SoundAlsaDestroyStream(SoundStream *c)
{
   SoundAlsaStream *s = (SoundAlsaStream *)c;
   // Comes first, because a callback running later would use the device and the ring released
   // below. gAlsa is needed as well, so streams have to be destroyed before the last backend
   // unloads the library.
   SoundAlsaCancel(c);
   if (s->pcm != nullptr) {
      SoundAlsaClose(s, "");
   }
   free(s->ring);
   free(s);
}

// Pausing and both kinds of stop come down to cancelling the timer. DataReady needs no work
// because the playback callback asks the owner for data every period anyway.
const SoundStreamOps kAlsaStreamOps = {
   .Start = SoundAlsaStartStream,
   .Pause = SoundAlsaCancel,
   .StopDrain = SoundAlsaCancel,
   .StopDiscard = SoundAlsaCancel,
   .Destroy = SoundAlsaDestroyStream,
   .DataReady = SoundStreamNop,
   .Reserved = SoundStreamNop,
};

// Opens and configures the device, then allocates a ring as large as the device buffer. On failure
// it returns null with everything released. The timer is not armed here.
SoundStream *
SoundAlsaCreateSoundStream(SoundBackend *backend, const SoundStreamParams *p,
                           uint32_t, uint32_t, MXUserRecLock *, void *)
{
   SoundAlsaBackend *b = (SoundAlsaBackend *)backend;
   const char *device;
   snd_pcm_stream_t kind;
   if (p->direction == SOUND_DIRECTION_PLAYBACK) {
      device = b->name;
      kind = SND_PCM_STREAM_PLAYBACK;
   } else if (p->direction == SOUND_DIRECTION_RECORD) {
      // The backend's device name applies to playback; recording uses the default device through
      // ALSA's plug layer, which converts formats the hardware lacks.
      device = "plug:default";
      kind = SND_PCM_STREAM_CAPTURE;
   } else {
      Log_Info("SOUNDLIB: %s: ALSA doesn't support RECORD_MONITOR mode\n",
               "SoundAlsaCreateSoundStream");
      return nullptr;
   }
   SoundAlsaStream *s = (SoundAlsaStream *)Util_SafeCalloc(1, sizeof *s);
   s->common.ops = &kAlsaStreamOps;
   s->common.params = *p;
   // Non-blocking, so a full or empty device answers -EAGAIN at once and does not hold up the Poll
   // callback.
   int err = gAlsa->snd_pcm_open(&s->pcm, device, kind, SND_PCM_NONBLOCK);
   if (err < 0) {
      Log_Info("SOUNDLIB: %s: Failed to open ALSA sound device: %s: %s\n",
               "SoundAlsaConfigureDevice", device, gAlsa->snd_strerror(err));
      free(s);
      return nullptr;
   }
   snd_pcm_uframes_t frames = 0;
   // Hardware parameters come first because they supply the frame count for the start threshold. A
   // count of zero is refused since ringSize is used as a divisor.
   if (!SoundAlsaSetHardwareParams(s, p, b->bufferTimeMs, &frames) ||
       !SoundAlsaSetSoftwareParams(s, frames) || frames == 0) {
      SoundAlsaClose(s, device);
      free(s);
      return nullptr;
   }
   // Uses the container size, as that is what lies in memory: 20-bit samples in 24 bits take 3
   // bytes. For 16-bit stereo a frame is 4 bytes, so a 4800-frame buffer makes a 19200-byte ring.
   s->frameBytes = p->containerBits / 8 * p->channels;
   s->ringSize = (uint32_t)(s->frameBytes * frames);
   s->ring = (uint8_t *)Util_SafeCalloc(1, s->ringSize);
   return &s->common;
}

SoundBackendType
SoundAlsaApiBit(SoundBackend *)
{
   return SOUND_BACKEND_ALSA;
}

// Gives back the library reference taken in SoundLib_CreateAlsaBackend; other ALSA backends keep
// the library loaded.
void
SoundAlsaDestroyBackend(SoundBackend *backend)
{
   SoundAlsaBackend *b = (SoundAlsaBackend *)backend;
   SoundUnloadAlsa();
   free(b->name);
   free(b);
}

const SoundBackendOps kAlsaBackendOps = {
   .ApiBit = SoundAlsaApiBit,
   .DefaultDevice = SoundBackendDefaultDevice,
   .DeviceList = SoundBackendEmptyDeviceList,
   .FreeDeviceList = SoundBackendFreeDeviceList,
   .CreateStream = SoundAlsaCreateSoundStream,
   .Destroy = SoundAlsaDestroyBackend,
};

} // namespace

/* "sound.bufferTime" in ms as the backend uses it. */
int32_t
SoundAlsa_ClampBufferTime(int32_t ms)
{
   int32_t v = ms < 40 ? 40 : (ms > 1000 ? 1000 : ms);
   if (v != ms) {
      Log_Info("SOUNDLIB: %s: Ignoring invalid value of sound.bufferTime, using clamped value of %d msecs.\n",
               "SoundLib_CreateAlsaBackend", v);
   }
   return v;
}

/* The ALSA format a stream of these sizes opens with, or -1. */
int
SoundAlsa_FormatFor(uint32_t sampleBits, uint32_t containerBits)
{
   snd_pcm_format_t f;
   return SoundAlsaFormat(sampleBits, containerBits, &f) ? (int)f : -1;
}

// Reports what the device granted, which can differ from the requested buffer time. The cast is
// unchecked, so stream must have been created by this backend.
void
SoundAlsa_GetRing(SoundStream *stream, uint32_t *ringBytes, uint32_t *periodUs)
{
   SoundAlsaStream *s = (SoundAlsaStream *)stream;
   *ringBytes = s->ringSize;
   *periodUs = s->periodTimeUs;
}

SoundBackend *
SoundLib_CreateAlsaBackend(const char *name)
{
   // Loading goes first, so a failure has nothing to undo. On success the reference belongs to the
   // backend until SoundAlsaDestroyBackend.
   if (!SoundLoadAlsa()) {
      Log_Info("SOUNDLIB: %s: Failed loading ALSA sound library.\n", "SoundLib_CreateAlsaBackend");
      return nullptr;
   }
   SoundAlsaBackend *b = (SoundAlsaBackend *)Util_SafeCalloc(1, sizeof *b);
   b->common.ops = &kAlsaBackendOps;
   b->name = Util_SafeStrdup(name != nullptr ? name : "default");
   int32_t bt = SoundLib_GetSettings()->bufferTime;
   // A setting of 0 selects 100 ms before clamping, so it causes no log line; a negative value is
   // raised to 40 and logged.
   b->bufferTimeMs = SoundAlsa_ClampBufferTime(bt != 0 ? bt : 100);
   return &b->common;
}
