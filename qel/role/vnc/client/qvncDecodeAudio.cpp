/*
 * qvncDecodeAudio.cpp --
 *
 *    The server's audio: full and incremental audio data messages, their
 *    acknowledgement, Opus decoding of naked and Ogg-framed packets into
 *    16-bit PCM, the timestamps of that PCM and the audio mixer message.
 *
 *    AudioData     0 byte 127, 1 byte 3, 2 u16 fixed length (>= 36),
 *                  4 u32 payload length, 8 u32 rate, 12 u32 channels,
 *                  16 u32 bits, 20 u32 container bits, 24 u32 stamp low,
 *                  28 u32 stamp high, 32 u32 flags (top byte: codec in
 *                  its low 6 bits; bit 0: acknowledge), 36 audio bytes
 *    Incremental   0 byte 127, 1 byte 9, 2 u16 length (>= 4), 4 audio bytes
 *    Mixer         0 byte 127, 1 byte 8, 2 u16 length (>= 20), 4 u32 channel,
 *                  8 u32 type, 12 u32 value, 16 u32 second value
 *    AudioAck      0 byte 127, 1 byte 7, 2 u16 12, 4 the 8 stamp bytes
 *    Naked Opus    {u16 packet length, packet}...
 *    Ogg Opus      an Ogg bit stream; only the logical stream with serial 3
 */
#include <ogg/ogg.h>
#include <opus/opus.h>
#include <stdlib.h>

#include "log.h"
#include "panic.h"
#include "qvncDecodeInt.h"
#include "vm_assert.h"

#define QVNC_AUDIO_CODEC_OGG 3
#define QVNC_AUDIO_CODEC_NAKED 7
#define QVNC_AUDIO_OGG_SERIAL 3

// Streams are matched by memcmp on this struct, which works because six uint32_t members leave no
// padding. A change in any one of them, flags included, therefore builds a new stream.
struct QVNCDecodeAudioFormat {
   uint32_t sampleRate;
   uint32_t channels;
   uint32_t bitsPerSample;
   uint32_t containerBits;
   uint32_t codec;
   uint32_t flags;
};

struct QVNCDecodeAudioStream {
   QVNCDecoder *decoder;
   QVNCDecodeAudioFormat format;
   // Zero means the message carried no stamp, and QVNCDecodeAudioHandOver then derives one from
   // the two fields below.
   uint64_t timestamp;
   uint64_t baseTimestamp;
   // PCM bytes handed over without a stamp of their own since the last full message; the derived
   // stamps advance with it.
   uint64_t bytesSinceBase;
   // Owned PCM buffer. Handing over resets outLength but keeps the allocation for the next
   // packets.
   uint8_t *out;
   uint32_t outLength;
   uint32_t outCapacity;
   OpusDecoder *opus;
   bool ready;
   bool opusFailed;           /* no decoder for this format: stay silent */
   // Samples per channel still to be cut from the start of the decoder's output.
   int32_t skipSamples;
   int16_t *scratch;
   uint32_t scratchSamples;   /* per channel */
   bool oggStreamReady;
   ogg_sync_state oggSync;
   ogg_page oggPage;
   ogg_stream_state oggStream;
   bool truncated;            /* this message reached the PCM limit */
};

// The two bit fields are checked, yet they don't choose the output width, which is 16 bits
// throughout. Passing here doesn't mean Opus takes the rate: 44100 Hz passes, but
// opus_decoder_create refuses it.
static bool
QVNCDecodeAudioFormatValid(const QVNCDecodeAudioFormat *f)
{
   return f->sampleRate != 0 && (f->channels == 1 || f->channels == 2) &&
          f->bitsPerSample >= 8 && f->bitsPerSample <= 32 && f->bitsPerSample % 8 == 0 &&
          f->containerBits != 0 && f->containerBits % 8 == 0 &&
          f->containerBits >= f->bitsPerSample && f->codec >= 1 && f->codec <= 7 &&
          (uint64_t)f->channels * f->containerBits * f->sampleRate <= UINT32_MAX;
}

// Returns null when either allocation fails. The calloc matters: null pointers and false flags are
// what mark the Opus decoder, the PCM buffer and the Ogg stream as not yet made.
static QVNCDecodeAudioStream *
QVNCDecodeAudioStreamCreate(QVNCDecoder *d, const QVNCDecodeAudioFormat *f)
{
   QVNCDecodeAudioStream *s = static_cast<QVNCDecodeAudioStream *>(calloc(1, sizeof *s));
   if (s == nullptr) {
      return nullptr;
   }
   s->decoder = d;
   s->format = *f;
   /* Room for the longest Opus packet: 120 ms per channel at the stream's rate. */
   s->scratchSamples = (uint32_t)((uint64_t)f->sampleRate * 120 / 1000);
   // Rates below 9 Hz round down to zero (8 * 120 / 1000), while 48000 Hz gives 5760 samples.
   if (s->scratchSamples == 0) {
      s->scratchSamples = 1;
   }
   s->scratch = static_cast<int16_t *>(malloc((size_t)s->scratchSamples * f->channels * 2));
   if (s->scratch == nullptr) {
      free(s);
      return nullptr;
   }
   ogg_sync_init(&s->oggSync);
   return s;
}

// Leaves opusFailed alone, so a format that Opus refused isn't tried again for the life of the
// stream.
static void
QVNCDecodeAudioDropOpus(QVNCDecodeAudioStream *s)
{
   if (s->opus != nullptr) {
      opus_decoder_destroy(s->opus);
      s->opus = nullptr;
   }
   s->ready = false;
   s->skipSamples = 0;
}

void
QVNCDecode_AudioStopped(QVNCDecoder *d)
{
   if (d->callbacks.audioStop != nullptr) {
      d->callbacks.audioStop(d->userData);
   }
   if (d->scheduler != nullptr) {
      QVNCDecodeScheduler_AudioReset(d->scheduler);
   }
}

// Accepts null. The decoder behind s must still be alive, because the listener and the scheduler
// are told of the stop before anything is released.
void
QVNCDecodeAudioStreamFree(QVNCDecodeAudioStream *s)
{
   if (s == nullptr) {
      return;
   }
   QVNCDecode_AudioStopped(s->decoder);
   QVNCDecodeAudioDropOpus(s);
   // The Ogg stream state is set up only when the first matching page arrives, so it is cleared
   // only if that happened; the sync state exists from creation.
   if (s->oggStreamReady) {
      ogg_stream_clear(&s->oggStream);
   }
   ogg_sync_clear(&s->oggSync);
   free(s->scratch);
   free(s->out);
   free(s);
}

void
QVNCDecodeAudioDestroy(QVNCDecoder *d)
{
   QVNCDecodeAudioStreamFree(d->audio);
   // Clearing the pointer makes later incremental messages fall through quietly until a full
   // message builds a stream.
   d->audio = nullptr;
}

static void
QVNCDecodeAudioAppend(QVNCDecodeAudioStream *s, const void *pcm, uint32_t bytes)
{
   uint64_t needed = (uint64_t)s->outLength + bytes;
   if (needed > s->outCapacity) {
      // Rounds up to whole 4096-byte steps with at least 4096 bytes to spare: 3840 needed bytes
      // give 8192. Doubling takes over for larger buffers, so repeated appends don't reallocate
      // each time.
      uint64_t grown = ((needed + 4096) + 4095) & ~(uint64_t)4095;
      uint64_t doubled = 2 * (uint64_t)s->outCapacity;
      uint64_t capacity = doubled > grown ? doubled : grown;
      VERIFY(capacity < 0xfffff000ull);
      uint8_t *out = static_cast<uint8_t *>(realloc(s->out, capacity));
      VERIFY(out != nullptr);
      s->out = out;
      s->outCapacity = (uint32_t)capacity;
   }
   memcpy(s->out + s->outLength, pcm, bytes);
   s->outLength += bytes;
}

// Delivers the collected PCM as one block with one stamp and empties the buffer. The scheduler
// comes first; the callback gets the data directly only when there is no scheduler.
void
QVNCDecodeAudioHandOver(QVNCDecodeAudioStream *s)
{
   QVNCDecoder *d = s->decoder;
   /* Opus gives 16-bit PCM whatever the message's bit fields said. */
   const uint32_t bits = 16;
   uint64_t timestamp = s->timestamp;
   if (timestamp == 0) {
      // The block's own length is added before the division, so a derived stamp marks the block's
      // end, in microseconds. At 48000 Hz stereo (192000 bytes per second), a first block of 3840
      // bytes gets the base plus 20000.
      s->bytesSinceBase += s->outLength;
      uint64_t bytesPerSecond = (uint64_t)s->format.channels * bits / 8 * s->format.sampleRate;
      timestamp = s->bytesSinceBase * 1000000 / bytesPerSecond + s->baseTimestamp;
   }
   if (s->outLength != 0 && d->scheduler != nullptr) {
      QVNCDecodeScheduler_AudioIn(d->scheduler, s->out, s->outLength, s->format.sampleRate,
                                  bits, bits, s->format.channels, s->format.flags, timestamp);
   } else if (s->outLength != 0 && d->callbacks.audioData != nullptr) {
      d->callbacks.audioData(d->userData, s->out, s->outLength, s->format.sampleRate, bits,
                             bits, s->format.channels, s->format.flags, timestamp);
   }
   s->outLength = 0;
}

/* The sender's encoder delay at this rate, which the first samples carry. */
static bool
QVNCDecodeAudioLookahead(const QVNCDecodeAudioStream *s, int32_t *lookahead, int *err)
{
   // The decoder side can't be asked for this figure, so a throwaway encoder with the same rate
   // and channels is made just to read it.
   OpusEncoder *enc = opus_encoder_create((opus_int32)s->format.sampleRate,
                                          (int)s->format.channels, OPUS_APPLICATION_AUDIO, err);
   if (enc == nullptr) {
      return false;
   }
   opus_int32 value = 0;
   *err = opus_encoder_ctl(enc, OPUS_GET_LOOKAHEAD(&value));
   // Destroyed before the result is looked at, so the failure path doesn't leak it.
   opus_encoder_destroy(enc);
   *lookahead = value;
   return *err == OPUS_OK;
}

// Called when the first packet needs a decoder, and again after an Ogg stream has ended. Each new
// decoder starts with a fresh lookahead to skip.
static bool
QVNCDecodeAudioCreateOpus(QVNCDecodeAudioStream *s, const char *who)
{
   if (s->opusFailed) {
      return false;
   }
   int err = OPUS_OK;
   s->opus = opus_decoder_create((opus_int32)s->format.sampleRate, (int)s->format.channels,
                                 &err);
   if (s->opus == nullptr) {
      Log_Info("QVNCDecodeAudio: Could not create the Opus decoder: %d\n", err);
      // Remembered so that later packets don't retry and log the same failure again.
      s->opusFailed = true;
      return false;
   }
   int32_t lookahead = 0;
   if (!QVNCDecodeAudioLookahead(s, &lookahead, &err)) {
      Panic("%s: Failed to get lookahead: %d\n", who, err);
   }
   s->skipSamples = lookahead;
   s->ready = true;
   return true;
}

/* Decodes one packet into the output; returns the bytes appended. */
static uint32_t
QVNCDecodeAudioPacket(QVNCDecodeAudioStream *s, const uint8_t *packet, uint32_t length)
{
   // Once the limit is hit, the remaining packets of the message aren't even decoded;
   // QVNCDecodeAudioDecode clears the flag for the next message.
   if (s->truncated) {
      return 0;
   }
   // The result counts samples per channel. Negative values are Opus errors, and such a packet is
   // dropped without ending the stream.
   int samples = opus_decode(s->opus, packet, (opus_int32)length, s->scratch,
                             (int)s->scratchSamples, 0);
   if (samples <= 0) {
      return 0;
   }
   // The lookahead may span several packets. With 312 to skip, a packet of 120 samples is
   // swallowed whole and leaves 192; a packet of 960 against the full 312 keeps 648 samples, or
   // 2592 bytes in stereo.
   if (s->skipSamples >= samples) {
      s->skipSamples -= samples;
      return 0;
   }
   uint32_t frameBytes = s->format.channels * 2;
   uint32_t skip = (uint32_t)s->skipSamples;
   uint32_t bytes = ((uint32_t)samples - skip) * frameBytes;
   s->skipSamples = 0;
   // A packet that doesn't fit is dropped whole, not cut to the space left.
   if ((uint64_t)s->outLength + bytes > QVNC_MAX_AUDIO_PCM) {
      Log_Info("QVNCDecodeAudio: Decoded audio of one message exceeds %u bytes; "
               "dropping the rest.\n", QVNC_MAX_AUDIO_PCM);
      s->truncated = true;
      return 0;
   }
   QVNCDecodeAudioAppend(s, reinterpret_cast<const uint8_t *>(s->scratch) + skip * frameBytes,
                         bytes);
   return bytes;
}

static uint32_t
QVNCDecodeAudioNaked(QVNCDecodeAudioStream *s, const uint8_t *bytes, uint32_t length)
{
   uint32_t total = 0;
   uint32_t at = 0;
   // at never passes length, so the unsigned subtraction can't wrap. A single byte left at the end
   // is ignored.
   while (length - at >= 2) {
      uint32_t packetLength = QVNCRd16(bytes + at);
      at += 2;
      // A length prefix that runs past the message is clipped: with 8 bytes left, a claim of 100
      // becomes 8 and the loop ends after that packet.
      if (packetLength > length - at) {
         packetLength = length - at;
      }
      // Unlike the Ogg path, the packet that triggers creation is audio and is decoded straight
      // after.
      if (s->opus == nullptr && !QVNCDecodeAudioCreateOpus(s, "QVNCDecodeAudioOpusNaked")) {
         return 0;
      }
      total += QVNCDecodeAudioPacket(s, bytes + at, packetLength);
      at += packetLength;
   }
   QVNCDecodeAudioHandOver(s);
   return total;
}

static bool
QVNCDecodeAudioIsOpusHeader(const ogg_packet *p)
{
   return p->bytes >= 8 && (memcmp(p->packet, "OpusHead", 8) == 0 ||
                            memcmp(p->packet, "OpusTags", 8) == 0);
}

// Bytes still buffered after the ended stream are thrown away with the sync state. With the
// decoder gone, the next packet is taken as a header again.
static void
QVNCDecodeAudioResetOgg(QVNCDecodeAudioStream *s)
{
   if (s->oggStreamReady) {
      ogg_stream_clear(&s->oggStream);
      s->oggStreamReady = false;
   }
   ogg_sync_clear(&s->oggSync);
   ogg_sync_init(&s->oggSync);
   QVNCDecodeAudioDropOpus(s);
}

static uint32_t
QVNCDecodeAudioOgg(QVNCDecodeAudioStream *s, const uint8_t *bytes, uint32_t length)
{
   uint32_t total = 0;
   // libogg owns this buffer and keeps an incomplete page in it, so a page may be spread over
   // several messages.
   char *buffer = ogg_sync_buffer(&s->oggSync, length);
   if (buffer == nullptr) {
      return 0;
   }
   memcpy(buffer, bytes, length);
   ogg_sync_wrote(&s->oggSync, length);
   for (;;) {
      int r = ogg_sync_pageout(&s->oggSync, &s->oggPage);
      if (r == 0) {
         break;
      }
      // A negative result means bytes were skipped to regain sync; the next call carries on from
      // there.
      if (r < 0 || ogg_page_serialno(&s->oggPage) != QVNC_AUDIO_OGG_SERIAL) {
         continue;
      }
      if (!s->oggStreamReady) {
         ogg_stream_init(&s->oggStream, QVNC_AUDIO_OGG_SERIAL);
         s->oggStreamReady = true;
      }
      if (ogg_stream_pagein(&s->oggStream, &s->oggPage) != 0) {
         continue;
      }
      ogg_packet packet;
      int p;
      while ((p = ogg_stream_packetout(&s->oggStream, &packet)) != 0) {
         // A negative result reports a gap in the data, and the following call continues with the
         // packet after it.
         if (p < 0) {
            continue;
         }
         if (s->opus == nullptr) {
            /* The stream's first packet is the Opus header. */
            QVNCDecodeAudioCreateOpus(s, "QVNCDecodeAudioOpus");
            continue;
         }
         // The first header was consumed by creating the decoder; this catches the tags packet
         // after it and any repeated header.
         if (QVNCDecodeAudioIsOpusHeader(&packet)) {
            continue;
         }
         total += QVNCDecodeAudioPacket(s, packet.packet, (uint32_t)packet.bytes);
      }
      // Runs once per page, so the pages of an unstamped message get advancing stamps, while those
      // of a stamped message share one.
      QVNCDecodeAudioHandOver(s);
      // The last PCM has been handed over by now, so the stop arrives after it. The rest of this
      // message is discarded.
      if (ogg_page_eos(&s->oggPage)) {
         QVNCDecode_AudioStopped(s->decoder);
         QVNCDecodeAudioResetOgg(s);
         break;
      }
   }
   return total;
}

// Returns the PCM bytes produced, or 0 without a stream. The audioData callback must be set even
// when a scheduler takes the PCM. A timestamp of 0 asks for derived stamps.
uint32_t
QVNCDecodeAudioDecode(QVNCDecoder *d, const uint8_t *bytes, uint32_t length, uint64_t timestamp)
{
   QVNCDecodeAudioStream *s = d->audio;
   if (d->callbacks.audioData == nullptr || s == nullptr) {
      return 0;
   }
   s->timestamp = timestamp;
   s->truncated = false;
   if (s->format.codec == QVNC_AUDIO_CODEC_NAKED) {
      return QVNCDecodeAudioNaked(s, bytes, length);
   }
   return QVNCDecodeAudioOgg(s, bytes, length);
}

// Runs when the fixed part and the payload are both in m. The acknowledgement goes out before
// decoding and whether or not the format can be played.
static QVNCResult
QVNCDecodeAudioFull(QVNCDecoder *d, uint8_t *m, uint32_t n)
{
   uint32_t flags = QVNCRd32(m + 32);
   // Flags of 0x07000001 ask for an acknowledgement and 0x07000000 do not, but flags of all zero
   // count as a request too.
   if (d->useAudioAck && (flags == 0 || (flags & 1) != 0)) {
      uint8_t ack[12] = {127, 7, 0, 12};
      memcpy(ack + 4, m + 24, 8);
      if (!QVNCDecodeSendBytes(d, ack, sizeof ack)) {
         Log_Info("QVNCDecodeAudio: failed to allocate memory for ack\n");
         return QVNCDecodeFail(d, QVNC_OUT_OF_MEMORY);
      }
   }
   QVNCDecodeAudioFormat f;
   f.sampleRate = QVNCRd32(m + 8);
   f.channels = QVNCRd32(m + 12);
   f.bitsPerSample = QVNCRd32(m + 16);
   f.containerBits = QVNCRd32(m + 20);
   f.codec = (flags >> 24) & 0x3f;
   f.flags = flags;
   QVNCDecodeAudioStream *s = d->audio;
   if (s != nullptr && memcmp(&s->format, &f, sizeof f) != 0) {
      Log_Info("QVNCDecodeAudio: Destroying audio stream\n");
      QVNCDecodeAudioDestroy(d);
   }
   // With another codec or a bad format no stream is made; the message is still consumed and the
   // session goes on.
   if (d->audio == nullptr &&
       (f.codec == QVNC_AUDIO_CODEC_OGG || f.codec == QVNC_AUDIO_CODEC_NAKED) &&
       QVNCDecodeAudioFormatValid(&f)) {
      Log_Info("QVNCDecodeAudio: Recreating audio stream\n");
      d->audio = QVNCDecodeAudioStreamCreate(d, &f);
   }
   uint64_t timestamp = ((uint64_t)QVNCRd32(m + 28) << 32) | QVNCRd32(m + 24);
   QVNCDecodeAudioDecode(d, m + 36, n - 36, timestamp);
   // Set after decoding, so this message's own PCM isn't counted and the next incremental block
   // starts from this stamp.
   if (d->audio != nullptr) {
      d->audio->baseTimestamp = timestamp;
      d->audio->bytesSinceBase = 0;
   }
   return QVNCDecodeNextMessage(d);
}

// First of two steps: only the fixed part is here, and the length is checked before more is
// requested. QVNCDecodeAudioFull then continues with the whole message.
QVNCResult
QVNCDecodeNVLAudioData(QVNCDecoder *d, uint8_t *m, uint32_t n)
{
   uint32_t payload = QVNCRd32(m + 4);
   /* A payload past the limit is no audio a server would send. */
   if (payload > QVNC_MAX_AUDIO_PAYLOAD) {
      return QVNC_PROTOCOL_ERROR(d);
   }
   QVNCDecodeReadMore(d, QVNCDecodeAudioFull, n + payload);
   return QVNC_SUCCESS;
}

// Carries neither format nor stamp, so it relies on the stream left by the last full message and
// passes 0 to have the stamp derived.
QVNCResult
QVNCDecodeNVLIncrementalAudio(QVNCDecoder *d, uint8_t *m, uint32_t n)
{
   QVNCDecodeAudioDecode(d, m + 4, n - 4, 0);
   return QVNCDecodeNextMessage(d);
}

QVNCResult
QVNCDecodeNVLAudioMixer(QVNCDecoder *d, uint8_t *m, uint32_t)
{
   // Shared by all decoders in the process. The atomic exchange lets one caller see false, so each
   // kind of message is logged once even across threads.
   static bool typeLogged, channelLogged;
   uint32_t channel = QVNCRd32(m + 4), type = QVNCRd32(m + 8);
   uint32_t value = QVNCRd32(m + 12), second = QVNCRd32(m + 16);
   // Channels 0 to 2 with types 0 and 1 reach the callback. Anything else is skipped without
   // failing the connection.
   if (channel >= 3) {
      if (!__atomic_exchange_n(&channelLogged, true, __ATOMIC_RELAXED)) {
         Log_Info("Ignoring audio mixer message for an unsupported channelId=%d, msgType=%d, "
                  "data=%d", (int)channel, (int)type, (int)value);
      }
   } else if (type > 1) {
      if (!__atomic_exchange_n(&typeLogged, true, __ATOMIC_RELAXED)) {
         Log_Info("Ignoring audio mixer message for an unsupported msgType=%d, channelId=%d, "
                  "data=%d.", (int)type, (int)channel, (int)value);
      }
   } else if (d->callbacks.audioMixer != nullptr) {
      d->callbacks.audioMixer(d->userData, channel, type, value, second);
   }
   return QVNCDecodeNextMessage(d);
}
