/*
 * vncAudioBench.cpp --
 *
 *    Decoding a recorded minute of Opus audio messages (a 1 kHz tone at
 *    48 kHz stereo in 20 ms packets, five packets a message) through the
 *    VNC decoder, naked and in Ogg, each against a bare opus_decode loop
 *    over the same packets, both in every iteration ("ratio": the VNC
 *    decoder's time over the bare loop's). One turn is the whole minute
 *    through a fresh decoder, socket copy included.
 */
#include <benchmark/benchmark.h>
#include <opus/opus.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <string>
#include <vector>

#include "audioFixture.h"
#include "decodeFeeder.h"
#include "interleaved.h"
#include "qvncDecode.h"

namespace af = audiofixture;

namespace {

const uint32_t kRate = 48000;

struct Minute {
   std::vector<std::string> packets;
   std::string naked;   /* the server stream after ServerInit */
   std::string ogg;
};

const Minute &
TheMinute()
{
   static Minute m = [] {
      Minute r;
      r.packets = af::Encode(af::Tone(kRate, 2, 1000, kRate * 60), kRate, 2, 20);
      af::OggWriter w(3, kRate, 2);
      for (size_t at = 0; at < r.packets.size(); at += 5) {
         std::vector<std::string> group(r.packets.begin() + at,
                                        r.packets.begin() + std::min(at + 5, r.packets.size()));
         std::string naked = af::Naked(group);
         std::string ogg = (at == 0 ? w.Headers() : "") + w.Page(group);
         r.naked += at == 0 ? af::AudioData(naked, kRate, 2, 16, 16, 1, 7)
                            : af::IncrementalAudio(naked);
         r.ogg += at == 0 ? af::AudioData(ogg, kRate, 2, 16, 16, 1, 3)
                          : af::IncrementalAudio(ogg);
      }
      return r;
   }();
   return m;
}

/* Set when a run counted no PCM: the program then fails. */
bool noPcmCounted;

struct Feeder : DecodeFeeder {
   /*
    * Written by the decoder's callback, read after the feed: atomic, so
    * that the read stays although the optimiser sees no write on its path.
    */
   std::atomic<uint64_t> pcmBytes{0};

   Feeder()
   {
      QVNCDecoderCallbacks cb;
      memset(&cb, 0, sizeof cb);
      cb.audioData = [](void *u, const uint8_t *, uint32_t length, uint32_t, uint32_t,
                        uint32_t, uint32_t, uint32_t, uint64_t) {
         static_cast<Feeder *>(static_cast<DecodeFeeder *>(u))->pcmBytes.fetch_add(
            length, std::memory_order_relaxed);
      };
      Start(cb);
      static const uint8_t init[] = {0,  16, 0, 16, 32, 24, 0, 1, 0, 255, 0, 255,
                                     0,  255, 16, 8, 0, 0, 0, 0, 0, 0,   0, 0};
      Feed(std::string(reinterpret_cast<const char *>(init), sizeof init));
   }

   void Feed(const std::string &bytes)
   {
      if (!DecodeFeeder::Feed(bytes)) {
         abort();
      }
   }
};

/* The reference: a fresh Opus decoder over the bare packets; the PCM bytes it made. */
uint64_t
BareOpusDecode(const std::vector<std::string> &packets, std::vector<int16_t> &pcm)
{
   int err;
   OpusDecoder *d = opus_decoder_create(kRate, 2, &err);
   uint64_t bytes = 0;
   for (const std::string &p : packets) {
      int n = opus_decode(d, reinterpret_cast<const unsigned char *>(p.data()),
                          (opus_int32)p.size(), pcm.data(), 5760, 0);
      bytes += n > 0 ? (uint64_t)n * 4 : 0;
      benchmark::DoNotOptimize(pcm.data());
   }
   opus_decoder_destroy(d);
   return bytes;
}

void
DecodeThrough(benchmark::State &state, const std::string &stream)
{
   const std::vector<std::string> &packets = TheMinute().packets;
   std::vector<int16_t> pcm(5760 * 2);
   uint64_t bytes = 0, refBytes = 0;
   nvlbench::RunInterleaved(
      state,
      [&] {
         Feeder f;
         f.Feed(stream);
         bytes = f.pcmBytes.load(std::memory_order_relaxed);
      },
      [&] { refBytes = BareOpusDecode(packets, pcm); });
   state.counters["pcmMB"] = (double)bytes / 1e6;
   state.counters["ref_pcmMB"] = (double)refBytes / 1e6;
   if (bytes == 0) {
      noPcmCounted = true;
      state.SkipWithError("no PCM reached the sink");
   }
}

void
BM_NakedOpusMessagesVsBare(benchmark::State &state)
{
   DecodeThrough(state, TheMinute().naked);
}
BENCHMARK(BM_NakedOpusMessagesVsBare)->Unit(benchmark::kMillisecond)->UseManualTime();

void
BM_OggOpusMessagesVsBare(benchmark::State &state)
{
   DecodeThrough(state, TheMinute().ogg);
}
BENCHMARK(BM_OggOpusMessagesVsBare)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace

int
main(int argc, char **argv)
{
   benchmark::Initialize(&argc, argv);
   benchmark::RunSpecifiedBenchmarks();
   benchmark::Shutdown();
   return noPcmCounted ? 1 : 0;
}
