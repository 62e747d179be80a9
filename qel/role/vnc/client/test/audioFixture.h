/*
 * audioFixture.h --
 *
 *    The audio a fixture server sends: a sine tone encoded with libopus,
 *    as naked length-prefixed packets or in an Ogg stream, and the
 *    extension messages that carry it.
 */
#pragma once

#include <ogg/ogg.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace audiofixture {

/* Interleaved 16-bit PCM of a sine tone; clickAt >= 0 puts a full-scale click there. */
std::vector<int16_t> Tone(uint32_t rate, uint32_t channels, double hz, uint32_t frames,
                          int64_t clickAt = -1, double amplitude = 0.5);

/* The PCM encoded in packets of frameMs milliseconds (2.5 to 120). */
std::vector<std::string> Encode(const std::vector<int16_t> &pcm, uint32_t rate,
                                uint32_t channels, double frameMs);

/* {u16 length, packet} for each packet. */
std::string Naked(const std::vector<std::string> &packets, size_t first = 0,
                  size_t count = SIZE_MAX);

/* An Ogg Opus stream: header pages, then audio pages of any packets, then the end. */
class OggWriter {
public:
   OggWriter(int serial, uint32_t rate, uint32_t channels);
   ~OggWriter();
   std::string Headers();
   /* One page per call with the packets; eos marks the last. */
   std::string Page(const std::vector<std::string> &packets, bool eos = false);

private:
   ogg_stream_state os_;
   int64_t packetNo_ = 0;
   int64_t granule_ = 0;
   uint32_t rate_;
   uint32_t channels_;
   std::string Flush();
};

/* Extension messages. codec: 3 Ogg, 7 naked. */
std::string AudioData(const std::string &payload, uint32_t rate, uint32_t channels,
                      uint32_t bits, uint32_t containerBits, uint64_t timestampUs,
                      uint32_t codec, bool askAck = false);
std::string IncrementalAudio(const std::string &payload);
std::string Mixer(uint32_t channel, uint32_t type, uint32_t value, uint32_t second = 0);

/* Energy of a frequency in one channel of 16-bit PCM, relative to the signal's energy. */
double ToneShare(const int16_t *pcm, size_t frames, uint32_t channels, uint32_t rate,
                 double hz);

/*
 * A 1 kHz stereo tone in that many 20 ms packets as the server's messages:
 * a full message, then incremental ones, five packets each.
 */
std::string ToneStream(bool ogg, uint32_t rate, uint32_t packets);

/* The part of 16-bit stereo PCM between its first and last non-silent frames. */
std::string Audible(const std::string &pcm);

} // namespace audiofixture
