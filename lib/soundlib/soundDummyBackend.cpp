/*
 * soundDummyBackend.cpp --
 *
 *    The dummy and file backends. Both keep time with a one-shot Poll
 *    timer per stream that runs under the stream lock and exchanges one
 *    period buffer with the owner per tick. The file backend (a name is
 *    set) also writes playback to "<name>NNN.wav" and reads a record
 *    stream from "<name>.wav"; without a usable file it only keeps time.
 *
 *    The WAVE header (68 bytes, little-endian):
 *       off size meaning
 *         0   4  "RIFF"
 *         4   4  data bytes + 60
 *         8   4  "WAVE"
 *        12   4  "fmt "
 *        16   4  40, the chunk size
 *        20   2  0xFFFE, WAVE_FORMAT_EXTENSIBLE
 *        22   2  channels
 *        24   4  rate
 *        28   4  byte rate (rate x block alignment)
 *        32   2  block alignment (channels x containerBits / 8)
 *        34   2  containerBits
 *        36   2  22, the extension size
 *        38   2  sampleBits
 *        40   4  channel mask 0xFFFFFFFF
 *        44  16  PCM sub-format GUID 00000001-0000-0010-8000-00AA00389B71
 *        60   4  "data"
 *        64   4  data bytes
 */
#include "soundlibInt.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "log.h"
#include "poll.h"
#include "str.h"
#include "util.h"
#include "vm_assert.h"

namespace {

constexpr uint8_t kPcmGuid[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                  0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

struct SoundDummyBackend {
   SoundBackend common;
   SoundBackendType type;
   char *name; /* null for the dummy backend */
   uint32_t fileCounter;
};

struct SoundDummyStream {
   SoundStream common;
   uint8_t *period;
   uint32_t periodBytes;
   int fd; /* -1: timing only */
   uint64_t bytesWritten;
   int64_t intervalUs;
   uint32_t threshold;
};

void
Put16(uint8_t *p, uint32_t v)
{
   p[0] = (uint8_t)v;
   p[1] = (uint8_t)(v >> 8);
}

void
Put32(uint8_t *p, uint32_t v)
{
   Put16(p, v);
   Put16(p + 2, v >> 16);
}

uint32_t
Get16(const uint8_t *p)
{
   return (uint32_t)p[0] | ((uint32_t)p[1] << 8);
}

uint32_t
Get32(const uint8_t *p)
{
   return Get16(p) | (Get16(p + 2) << 16);
}

bool
WriteAll(int fd, const void *buf, size_t len)
{
   const uint8_t *p = (const uint8_t *)buf;
   while (len > 0) {
      ssize_t n = write(fd, p, len);
      if (n < 0 && errno == EINTR) {
         continue;
      }
      if (n <= 0) {
         return false;
      }
      p += n;
      len -= (size_t)n;
   }
   return true;
}

/* Reads up to len bytes; returns the count, or -1 on an error. */
ssize_t
ReadFull(int fd, void *buf, size_t len)
{
   uint8_t *p = (uint8_t *)buf;
   size_t got = 0;
   while (got < len) {
      ssize_t n = read(fd, p + got, len - got);
      if (n < 0 && errno == EINTR) {
         continue;
      }
      if (n < 0) {
         return -1;
      }
      if (n == 0) {
         break;
      }
      got += (size_t)n;
   }
   return (ssize_t)got;
}

void
SoundDummyCloseFile(SoundDummyStream *s)
{
   if (s->fd >= 0) {
      close(s->fd);
      s->fd = -1;
   }
}

bool
SoundDummyHeaderMatches(const uint8_t *bytes, const SoundStreamParams *p)
{
   SoundWavFormat f;
   if (!SoundFile_ParseHeader(bytes, SOUND_WAV_HEADER_SIZE, &f)) {
      return false;
   }
   uint32_t align = p->channels * p->containerBits / 8;
   return f.channels == p->channels && f.rate == p->rate &&
          f.containerBits == p->containerBits && f.sampleBits == p->sampleBits &&
          f.blockAlign == align && f.byteRate == p->rate * align;
}

void SoundDummyTick(void *clientData);

void
SoundDummySchedule(SoundDummyStream *s, int64_t delayUs)
{
   Poll_AddTimer(SoundDummyTick, s, delayUs, false, s->common.lock);
}

void
SoundDummyTick(void *clientData)
{
   SoundDummyStream *s = (SoundDummyStream *)clientData;
   SoundStream *c = &s->common;
   bool behind;

   if (c->params.direction == SOUND_DIRECTION_RECORD) {
      uint32_t level = SoundStreamRequestLevel(c);
      size_t have = s->periodBytes;
      size_t fromFile = 0;
      memset(s->period, 0, s->periodBytes);
      if (s->fd >= 0) {
         ssize_t n = ReadFull(s->fd, s->period, s->periodBytes);
         if (n < 0) {
            SoundDummyCloseFile(s);
         } else {
            fromFile = (size_t)n;
         }
      }
      uint64_t used = SoundStreamRequestData(c, s->period, have);
      if (s->fd >= 0 && used < fromFile) {
         /*
          * Give back what the owner did not take, so it comes again. Only
          * file bytes count: the zero padding of a short read was never
          * in the file, and stepping back over it would replay old data.
          */
         lseek(s->fd, -(off_t)(fromFile - used), SEEK_CUR);
      }
      behind = level < s->threshold;
   } else {
      memset(s->period, 0, s->periodBytes);
      uint64_t n = SoundStreamRequestData(c, s->period, s->periodBytes);
      if (s->fd >= 0 && n > 0) {
         if (WriteAll(s->fd, s->period, (size_t)n)) {
            s->bytesWritten += n;
         } else {
            SoundDummyCloseFile(s);
         }
      }
      behind = SoundStreamRequestLevel(c) > s->threshold;
   }
   if (c->state == SOUND_STREAM_STARTED) {
      SoundDummySchedule(s, behind ? s->intervalUs / 2 : s->intervalUs);
   }
}

bool
SoundDummyStart(SoundStream *c)
{
   SoundDummyStream *s = (SoundDummyStream *)c;
   uint64_t frameBytes = (uint64_t)c->params.containerBits / 8 * c->params.channels;
   s->intervalUs = (int64_t)((uint64_t)s->periodBytes * 1000000 / (frameBytes * c->params.rate));
   if (s->intervalUs <= 0) {
      s->intervalUs = 1;
   }
   uint64_t frames = ((uint64_t)c->params.rate + 9) / 10;
   s->threshold = (uint32_t)(frames * frameBytes);
   SoundStreamLock(c);
   SoundDummySchedule(s, 0);
   SoundStreamUnlock(c);
   return true;
}

void
SoundDummyCancel(SoundStream *c)
{
   SoundStreamLock(c);
   Poll_RemoveTimer(SoundDummyTick, c, false);
   SoundStreamUnlock(c);
}

void
SoundDummyDestroyStream(SoundStream *c)
{
   SoundDummyStream *s = (SoundDummyStream *)c;
   SoundDummyCancel(c);
   if (s->fd >= 0 && c->params.direction == SOUND_DIRECTION_PLAYBACK) {
      uint8_t header[SOUND_WAV_HEADER_SIZE];
      /* The WAVE sizes are 32-bit; a longer recording keeps the largest. */
      uint32_t bytes = s->bytesWritten > UINT32_MAX - 60 ? UINT32_MAX - 60
                                                         : (uint32_t)s->bytesWritten;
      SoundFile_MakeHeader(header, &c->params, bytes);
      if (lseek(s->fd, 0, SEEK_SET) != 0 || !WriteAll(s->fd, header, sizeof header)) {
         Log_Info("SOUNDLIB: %s: Failed to write the WAVE header.\n",
                  "SoundDummyDestroyStream");
      }
   }
   SoundDummyCloseFile(s);
   free(s->period);
   free(s);
}

const SoundStreamOps kDummyStreamOps = {
   .Start = SoundDummyStart,
   .Pause = SoundDummyCancel,
   .StopDrain = SoundDummyCancel,
   .StopDiscard = SoundDummyCancel,
   .Destroy = SoundDummyDestroyStream,
   .DataReady = SoundStreamNop,
   .Reserved = SoundStreamNop,
};

SoundBackendType
SoundDummyApiBit(SoundBackend *b)
{
   return ((SoundDummyBackend *)b)->type;
}

SoundStream *
SoundDummyCreateStream(SoundBackend *backend, const SoundStreamParams *p,
                       uint32_t periodBytes, uint32_t, MXUserRecLock *,
                       void *)
{
   SoundDummyBackend *b = (SoundDummyBackend *)backend;
   /* Recording what the default output plays needs a real device. */
   if (p->direction == SOUND_DIRECTION_RECORD_MONITOR) {
      NOT_IMPLEMENTED();
   }
   SoundDummyStream *s = (SoundDummyStream *)Util_SafeCalloc(1, sizeof *s);
   s->common.ops = &kDummyStreamOps;
   s->period = (uint8_t *)Util_SafeCalloc(1, periodBytes);
   s->periodBytes = periodBytes;
   s->fd = -1;
   if (b->name != nullptr) {
      if (p->direction == SOUND_DIRECTION_PLAYBACK) {
         char *path = Str_Asprintf(nullptr, "%s%.3u.wav", b->name, b->fileCounter++);
         s->fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
         if (s->fd >= 0 && lseek(s->fd, SOUND_WAV_HEADER_SIZE, SEEK_SET) != SOUND_WAV_HEADER_SIZE) {
            SoundDummyCloseFile(s);
         }
         free(path);
      } else {
         char *path = Str_Asprintf(nullptr, "%s.wav", b->name);
         s->fd = open(path, O_RDONLY | O_CLOEXEC);
         if (s->fd >= 0) {
            uint8_t header[SOUND_WAV_HEADER_SIZE];
            if (ReadFull(s->fd, header, sizeof header) != SOUND_WAV_HEADER_SIZE ||
                !SoundDummyHeaderMatches(header, p)) {
               SoundDummyCloseFile(s);
            }
         }
         free(path);
      }
   }
   return &s->common;
}

void
SoundDummyDestroyBackend(SoundBackend *backend)
{
   SoundDummyBackend *b = (SoundDummyBackend *)backend;
   free(b->name);
   free(b);
}

const SoundBackendOps kDummyBackendOps = {
   .ApiBit = SoundDummyApiBit,
   .DefaultDevice = SoundBackendDefaultDevice,
   .DeviceList = SoundBackendEmptyDeviceList,
   .FreeDeviceList = SoundBackendFreeDeviceList,
   .CreateStream = SoundDummyCreateStream,
   .Destroy = SoundDummyDestroyBackend,
};

SoundBackend *
SoundDummyNew(SoundBackendType type, const char *name)
{
   SoundDummyBackend *b = (SoundDummyBackend *)Util_SafeCalloc(1, sizeof *b);
   b->common.ops = &kDummyBackendOps;
   b->type = type;
   b->name = name != nullptr ? Util_SafeStrdup(name) : nullptr;
   return &b->common;
}

} // namespace

void
SoundFile_MakeHeader(uint8_t out[SOUND_WAV_HEADER_SIZE], const SoundStreamParams *p,
                     uint32_t dataBytes)
{
   uint32_t align = p->channels * p->containerBits / 8;
   memcpy(out, "RIFF", 4);
   Put32(out + 4, dataBytes + 60);
   memcpy(out + 8, "WAVEfmt ", 8);
   Put32(out + 16, 40);
   Put16(out + 20, 0xFFFE);
   Put16(out + 22, p->channels);
   Put32(out + 24, p->rate);
   Put32(out + 28, p->rate * align);
   Put16(out + 32, align);
   Put16(out + 34, p->containerBits);
   Put16(out + 36, 22);
   Put16(out + 38, p->sampleBits);
   Put32(out + 40, 0xFFFFFFFF);
   memcpy(out + 44, kPcmGuid, 16);
   memcpy(out + 60, "data", 4);
   Put32(out + 64, dataBytes);
}

bool
SoundFile_ParseHeader(const uint8_t *b, size_t len, SoundWavFormat *out)
{
   if (len < SOUND_WAV_HEADER_SIZE || memcmp(b, "RIFF", 4) != 0 ||
       memcmp(b + 8, "WAVEfmt ", 8) != 0 || Get32(b + 16) != 40 ||
       Get16(b + 20) != 0xFFFE || Get16(b + 36) != 22 ||
       Get32(b + 40) != 0xFFFFFFFF || memcmp(b + 44, kPcmGuid, 16) != 0 ||
       memcmp(b + 60, "data", 4) != 0) {
      return false;
   }
   out->riffSize = Get32(b + 4);
   out->channels = Get16(b + 22);
   out->rate = Get32(b + 24);
   out->byteRate = Get32(b + 28);
   out->blockAlign = Get16(b + 32);
   out->containerBits = Get16(b + 34);
   out->sampleBits = Get16(b + 38);
   out->dataBytes = Get32(b + 64);
   return true;
}

SoundBackend *
SoundLib_CreateDummyBackend(const char *)
{
   return SoundDummyNew(SOUND_BACKEND_DUMMY, nullptr);
}

SoundBackend *
SoundLib_CreateFileBackend(const char *name)
{
   return SoundDummyNew(SOUND_BACKEND_FILE, name != nullptr ? name : "AudioFile");
}
