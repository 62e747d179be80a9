/*
 * audioFixtureHelper.cpp --
 *
 *    The fixture's tone, its Opus encoding and the audio messages.
 */
#include "audioFixture.h"

#include <math.h>
#include <opus/opus.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

namespace audiofixture {

namespace {

// Each cast keeps the low eight bits, so the high byte goes first and anything above 65535 is cut
// off: 0x1234 becomes 12 34. The braces build the string from a list of characters, so zero bytes
// stay in it.
std::string Be16(uint32_t v)
{
   return std::string{(char)(v >> 8), (char)v};
}

std::string Be32(uint32_t v)
{
   return std::string{(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v};
}

std::string Le16(uint32_t v)
{
   return std::string{(char)v, (char)(v >> 8)};
}

// The low half goes first, each half low byte first: 48000 (0xBB80) becomes 80 BB 00 00.
std::string Le32(uint32_t v)
{
   return Le16(v & 0xffff) + Le16(v >> 16);
}

} // namespace

std::vector<int16_t>
Tone(uint32_t rate, uint32_t channels, double hz, uint32_t frames, int64_t clickAt,
     double amplitude)
{
   std::vector<int16_t> pcm((size_t)frames * channels);
   for (uint32_t i = 0; i < frames; i++) {
      double v = amplitude * sin(2 * M_PI * hz * i / rate);
      // With a click, the sine value is discarded, so hz and amplitude have no effect. At 48000 Hz
      // the burst lasts 240 frames and changes sign every 8 frames, which makes a 3 kHz square
      // wave.
      if (clickAt >= 0) {
         /* Silence, then a 5 ms burst of full-scale square wave. */
         v = (int64_t)i >= clickAt && (int64_t)i < clickAt + rate / 200
                ? ((i / 8) % 2 ? 0.95 : -0.95)
                : 0;
      }
      for (uint32_t c = 0; c < channels; c++) {
         pcm[(size_t)i * channels + c] = (int16_t)lrint(v * 32767);
      }
   }
   return pcm;
}

std::vector<std::string>
Encode(const std::vector<int16_t> &pcm, uint32_t rate, uint32_t channels, double frameMs)
{
   int err = 0;
   OpusEncoder *enc = opus_encoder_create((opus_int32)rate, (int)channels,
                                          OPUS_APPLICATION_AUDIO, &err);
   std::vector<std::string> packets;
   // libopus refuses rates it does not support, such as 44100, and the caller then gets an empty
   // list.
   if (enc == nullptr) {
      return packets;
   }
   opus_encoder_ctl(enc, OPUS_SET_BITRATE(128000));
   // Frames per packet, counted per channel: 48000 Hz and 2.5 ms give 120.
   size_t frame = (size_t)lrint(rate * frameMs / 1000);
   size_t frames = pcm.size() / channels;
   std::vector<int16_t> chunk(frame * channels);
   unsigned char out[4000];
   // opus_encode needs a full frame each time, so a short tail is padded with the zeros filled in
   // first. 1000 input frames in packets of 960 give a second packet of 40 real frames and 920
   // silent ones.
   for (size_t at = 0; at < frames; at += frame) {
      size_t n = frames - at < frame ? frames - at : frame;
      std::fill(chunk.begin(), chunk.end(), 0);
      memcpy(chunk.data(), pcm.data() + at * channels, n * channels * 2);
      int bytes = opus_encode(enc, chunk.data(), (int)frame, out, sizeof out);
      if (bytes > 0) {
         packets.emplace_back(reinterpret_cast<char *>(out), (size_t)bytes);
      }
   }
   opus_encoder_destroy(enc);
   return packets;
}

std::string
Naked(const std::vector<std::string> &packets, size_t first, size_t count)
{
   std::string out;
   // Comparing i - first with count, rather than i with first + count, keeps the default SIZE_MAX
   // from overflowing. A first past the end yields an empty string.
   for (size_t i = first; i < packets.size() && i - first < count; i++) {
      out += Be16((uint32_t)packets[i].size()) + packets[i];
   }
   return out;
}

OggWriter::OggWriter(int serial, uint32_t rate, uint32_t channels)
   : rate_(rate), channels_(channels)
{
   ogg_stream_init(&os_, serial);
}

OggWriter::~OggWriter()
{
   ogg_stream_clear(&os_);
}

std::string
OggWriter::Flush()
{
   std::string out;
   ogg_page page;
   // Flushing forces out a page that is not yet full, and the loop goes on until no packet data is
   // left in the stream. The page points into memory owned by os_, so its bytes are copied before
   // the next libogg call.
   while (ogg_stream_flush(&os_, &page) != 0) {
      out.append(reinterpret_cast<char *>(page.header), (size_t)page.header_len);
      out.append(reinterpret_cast<char *>(page.body), (size_t)page.body_len);
   }
   return out;
}

std::string
OggWriter::Headers()
{
   // The 19-byte identification header: version 1, channel count, 312 samples of pre-skip (6.5 ms
   // at 48 kHz), input rate, zero gain and channel mapping family 0.
   std::string head = std::string("OpusHead") + (char)1 + (char)channels_ + Le16(312) +
                      Le32(rate_) + Le16(0) + (char)0;
   // The vendor string's length, 7, must match "fixture"; the final zero is the number of user
   // comments.
   std::string tags = std::string("OpusTags") + Le32(7) + "fixture" + Le32(0);
   std::string out;
   for (const std::string *p : {&head, &tags}) {
      ogg_packet op;
      memset(&op, 0, sizeof op);
      op.packet = (unsigned char *)p->data();
      op.bytes = (long)p->size();
      // Only the stream's very first packet may carry the beginning mark. Page advances the same
      // packetNo_, so Headers has to run before any Page call.
      op.b_o_s = packetNo_ == 0;
      op.packetno = packetNo_++;
      ogg_stream_packetin(&os_, &op);
      // Flushing after each packet puts the identification header alone on the first page, as Ogg
      // Opus requires.
      out += Flush();
   }
   return out;
}

std::string
OggWriter::Page(const std::vector<std::string> &packets, bool eos)
{
   for (size_t i = 0; i < packets.size(); i++) {
      const std::string &p = packets[i];
      // Ogg Opus positions count 48 kHz samples whatever the input rate, so a 20 ms packet adds
      // 960 and five of them add 4800. A packet that libopus cannot parse leaves the position
      // unchanged.
      int n = opus_packet_get_nb_samples((const unsigned char *)p.data(), (opus_int32)p.size(),
                                         48000);
      granule_ += n > 0 ? n : 0;
      ogg_packet op;
      memset(&op, 0, sizeof op);
      op.packet = (unsigned char *)p.data();
      op.bytes = (long)p.size();
      op.granulepos = granule_;
      // The end mark goes on the last packet of the call, so an empty list marks nothing, even
      // with eos set.
      op.e_o_s = eos && i + 1 == packets.size();
      op.packetno = packetNo_++;
      ogg_stream_packetin(&os_, &op);
   }
   return Flush();
}

std::string
AudioData(const std::string &payload, uint32_t rate, uint32_t channels, uint32_t bits,
          uint32_t containerBits, uint64_t timestampUs, uint32_t codec, bool askAck)
{
   // The codec sits in the top byte and the acknowledgement request in bit 0: codec 3 with askAck
   // gives 0x03000001.
   uint32_t flags = (codec << 24) | (askAck ? 1 : 0);
   // The length 36 covers the four leading bytes and eight 32-bit fields, but not the payload,
   // whose size is the first of those fields. The timestamp goes low word first, though each word
   // is big-endian.
   return std::string{(char)127, (char)3} + Be16(36) + Be32((uint32_t)payload.size()) +
          Be32(rate) + Be32(channels) + Be32(bits) + Be32(containerBits) +
          Be32((uint32_t)timestampUs) + Be32((uint32_t)(timestampUs >> 32)) + Be32(flags) +
          payload;
}

std::string
IncrementalAudio(const std::string &payload)
{
   // Here the 16-bit length does include the payload, plus the four leading bytes, so a payload
   // can have at most 65531 bytes.
   return std::string{(char)127, (char)9} + Be16((uint32_t)payload.size() + 4) + payload;
}

std::string
Mixer(uint32_t channel, uint32_t type, uint32_t value, uint32_t second)
{
   return std::string{(char)127, (char)8} + Be16(20) + Be32(channel) + Be32(type) +
          Be32(value) + Be32(second);
}

// Runs the Goertzel recurrence, a single-frequency Fourier sum, over the first channel only.
double
ToneShare(const int16_t *pcm, size_t frames, uint32_t channels, uint32_t rate, double hz)
{
   if (frames == 0) {
      return 0;
   }
   double w = 2 * M_PI * hz / rate, c = 2 * cos(w);
   double s1 = 0, s2 = 0, energy = 0;
   for (size_t i = 0; i < frames; i++) {
      double x = pcm[i * channels] / 32768.0;
      energy += x * x;
      double s0 = x + c * s1 - s2;
      s2 = s1;
      s1 = s0;
   }
   double power = s1 * s1 + s2 * s2 - c * s1 * s2;
   double meanSquare = energy / frames;
   // A sine of amplitude A over N frames, in whole cycles, has power (A*N/2)^2, so the scaled
   // value is A*A/2, equal to its mean square, and the share is 1. Silence gives 0 instead of a
   // division by zero.
   return meanSquare > 0 ? 2 * power / ((double)frames * frames) / meanSquare : 0;
}

std::string
ToneStream(bool ogg, uint32_t rate, uint32_t packets)
{
   auto p = Encode(Tone(rate, 2, 1000, rate / 50 * packets), rate, 2, 20);
   std::string out;
   // One writer serves all the groups, so packet numbers and positions run on from message to
   // message.
   OggWriter w(3, rate, 2);
   // Twelve packets make groups of 5, 5 and 2.
   for (size_t at = 0; at < p.size(); at += 5) {
      std::vector<std::string> group(p.begin() + at, p.begin() + std::min(at + 5, p.size()));
      /* No end-of-stream page: that stops audio, which pauses the queue's tail. */
      std::string payload = ogg ? (at == 0 ? w.Headers() : "") + w.Page(group) : Naked(group);
      // Only the first message states the rate, channels and sample size; the incremental ones
      // carry just payload.
      out += at == 0 ? AudioData(payload, rate, 2, 16, 16, 1000000, ogg ? 3 : 7)
                     : IncrementalAudio(payload);
   }
   return out;
}

std::string
Audible(const std::string &pcm)
{
   const int16_t *s = reinterpret_cast<const int16_t *>(pcm.data());
   // A stereo frame is 4 bytes. These starting values leave first above last when nothing is loud,
   // which gives the empty result below.
   size_t frames = pcm.size() / 4, first = frames, last = 0;
   for (size_t i = 0; i < frames; i++) {
      // Only the left channel is tested, and samples within 200 of zero count as silence.
      if (abs(s[2 * i]) > 200) {
         first = std::min(first, i);
         last = i;
      }
   }
   return first < last ? pcm.substr(first * 4, (last - first) * 4) : "";
}

} // namespace audiofixture
