/*
 * vncAudioLatencyBench.cpp --
 *
 *    Latency of a click through the client's audio path into PulseAudio,
 *    against pacat playing the same PCM into the same null sink in the
 *    same run (PulseAudio's own floor). A private daemon's null sink is
 *    recorded by parec. Both senders first play steady silence in 20 ms
 *    steps; then a 5 ms click goes out: for the client path as the audio
 *    message fed to the decoder (naked Opus, decoded, queued and played by
 *    the client audio's PulseAudio stream), for pacat as bytes written to
 *    its input. The onset found in the recording, mapped to the clock by
 *    the time parec's first bytes arrived, gives each latency; both share
 *    that mapping, so their difference is exact up to the 20 ms steps'
 *    jitter while the absolute values carry parec's own latency too.
 */
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "audioFixture.h"
#include "decodeFeeder.h"
#include "poll.h"
#include "pollDefault.h"
#include "preference.h"
#include "pulsePeer.h"
#include "qvncClientAudio.h"
#include "qvncDecode.h"
#include "testSupport.h"

namespace af = audiofixture;

namespace {

const uint32_t kRate = 48000;
const uint32_t kFrame = 960;          /* 20 ms */
const uint32_t kLookahead = 312;
const uint32_t kClickPacket = 40;     /* the click goes out 0.8 s in */
const uint32_t kPackets = 75;

double
Now()
{
   timespec ts;
   clock_gettime(CLOCK_MONOTONIC, &ts);
   return ts.tv_sec + ts.tv_nsec * 1e-9;
}

void
SleepUntil(double t)
{
   double d = t - Now();
   if (d > 0) {
      usleep((useconds_t)(d * 1e6));
   }
}

/* First frame at or after `from` whose left sample is loud. */
size_t
Onset(const std::string &pcm, size_t from)
{
   const int16_t *s = reinterpret_cast<const int16_t *>(pcm.data());
   for (size_t i = from; i < pcm.size() / 4; i++) {
      if (abs(s[2 * i]) > 8000) {
         return i;
      }
   }
   return SIZE_MAX;
}

struct Feeder : DecodeFeeder {
   Feeder()
   {
      QVNCDecoderCallbacks cb;
      memset(&cb, 0, sizeof cb);
      cb.audioStop = QVNCClientAudio_AudioStop;
      cb.audioData = QVNCClientAudio_AudioData;
      cb.audioMixer = QVNCClientAudio_AudioMixer;
      cb.audioQueueLevel = QVNCClientAudio_AudioQueueLevel;
      Start(cb);
      static const uint8_t init[] = {0, 16, 0,   16, 32, 24, 0, 1, 0, 255, 0, 255,
                                     0, 255, 16, 8, 0,  0, 0, 0, 0, 0,   0, 0};
      Feed(std::string(reinterpret_cast<const char *>(init), sizeof init));
   }
};

void
BM_ClickLatencyAgainstPacat(benchmark::State &state)
{
   /* One daemon for every repetition, stopped at exit. */
   static nvltest::PulsePeer peer;
   static bool started = false;
   nvltest::PulsePeer *pulse = &peer;
   if (!started) {
      std::string why;
      if (!nvltest::PulsePeer::Available() || !pulse->Start(&why)) {
         state.SkipWithError("no PulseAudio daemon");
         return;
      }
      started = true;
      Preference_InitWithoutUserFiles();
      PollDefaultOptions opts = {true, nullptr, nullptr};
      PollDefault_Init(&opts);
   }
   /* Silence, then the click at the first sample the click packet's output holds. */
   std::vector<int16_t> pcm =
      af::Tone(kRate, 2, 1000, kFrame * kPackets, kClickPacket * kFrame - kLookahead);
   std::vector<std::string> packets = af::Encode(pcm, kRate, 2, 20);
   std::string pacatClick(reinterpret_cast<const char *>(&pcm[2 * (kClickPacket * kFrame - kLookahead)]),
                          kFrame * 4);
   std::string silence(kFrame * 4, '\0');
   double oursMs = 0, pacatMs = 0;
   for (auto _ : state) {
      std::string fifo = pulse->Dir().Join("pacat.in");
      unlink(fifo.c_str());
      mkfifo(fifo.c_str(), 0600);
      std::string rec = pulse->Dir().Join("latency.raw");
      unlink(rec.c_str());
      nvltest::Process parec, pacat;
      parec.Start({"sh", "-c",
                   "exec parec -d S.monitor --raw --format=s16le --rate=48000 --channels=2 "
                   "--latency-msec=5 > '" + rec + "'"});
      double firstBytes = 0;
      for (int i = 0; i < 5000 && firstBytes == 0; i++) {
         struct stat st;
         if (stat(rec.c_str(), &st) == 0 && st.st_size > 0) {
            firstBytes = Now();
         } else {
            usleep(500);
         }
      }
      /* pacat, with the latency our PulseAudio stream asks for (about 31 ms). */
      pacat.Start({"sh", "-c",
                   "exec pacat --raw --format=s16le --rate=48000 --channels=2 "
                   "--latency-msec=31 < '" + fifo + "'"});
      int fd = open(fifo.c_str(), O_WRONLY);
      double start = Now(), pacatSent = 0;
      for (uint32_t i = 0; i < kPackets; i++) {
         SleepUntil(start + i * 0.02);
         if (i == kClickPacket) {
            pacatSent = Now();
         }
         const std::string &chunk = i == kClickPacket ? pacatClick : silence;
         nvltest::WriteAll(fd, chunk.data(), chunk.size());
      }
      close(fd);
      pacat.Wait();

      Preference_SetFromString("sound.backendType=pulse", true);
      QVNCClientAudio_PowerOn(nullptr);
      double oursSent = 0;
      {
         Feeder f;
         start = Now();
         for (uint32_t i = 0; i < kPackets; i++) {
            SleepUntil(start + i * 0.02);
            std::string payload = af::Naked(packets, i, 1);
            if (i == kClickPacket) {
               oursSent = Now();
            }
            f.Feed(i == 0 ? af::AudioData(payload, kRate, 2, 16, 16, 1, 7)
                          : af::IncrementalAudio(payload));
            Poll_RunLoop(false, nullptr, 0, 0);
         }
         SleepUntil(Now() + 0.3);
      }
      QVNCClientAudio_PowerOff();
      parec.Stop();

      std::string got = nvltest::ReadFile(rec);
      size_t p = Onset(got, 0);
      size_t o = p == SIZE_MAX ? SIZE_MAX : Onset(got, p + kRate / 2);
      if (o == SIZE_MAX) {
         state.SkipWithError("click not found in the recording");
         return;
      }
      double origin = firstBytes;   /* the recording's first frame, as parec delivered it */
      pacatMs = (origin + (double)p / kRate - pacatSent) * 1000;
      oursMs = (origin + (double)o / kRate - oursSent) * 1000;
   }
   state.counters["oursMs"] = oursMs;
   state.counters["pacatMs"] = pacatMs;
   state.counters["diffMs"] = oursMs - pacatMs;
}
BENCHMARK(BM_ClickLatencyAgainstPacat)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
