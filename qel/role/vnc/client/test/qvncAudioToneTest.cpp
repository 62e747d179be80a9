/*
 * qvncAudioToneTest.cpp --
 *
 *    A 1 kHz tone at 48 kHz stereo in 20 ms Opus packets, end to end in
 *    one process: a scripted server sends it as audio messages (naked or
 *    in Ogg), the decoder decodes it, the client audio plays it through a
 *    real sound backend (the file backend, a private PulseAudio daemon,
 *    ALSA's null device and its file plugin), and the test checks what
 *    came out.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "audioFixture.h"
#include "clientAudioFixture.h"
#include "decodeDriver.h"
#include "logLines.h"
#include "poll.h"
#include "pollDefault.h"
#include "preference.h"
#include "pulsePeer.h"
#include "qvncClientAudio.h"
#include "rfbScriptServer.h"
#include "runUntil.h"
#include "soundlib.h"
#include "testSupport.h"

using namespace nvltest;
namespace af = audiofixture;

namespace {

const uint32_t kRate = 48000;
const uint32_t kLookahead = 312;
const uint32_t kPackets = 50;   /* one second */

const QVNCDecoderCallbacks kClientAudio = [] {
   QVNCDecoderCallbacks cb = {};
   cb.audioStop = QVNCClientAudio_AudioStop;
   cb.audioData = QVNCClientAudio_AudioData;
   cb.audioMixer = QVNCClientAudio_AudioMixer;
   cb.audioQueueLevel = QVNCClientAudio_AudioQueueLevel;
   return cb;
}();

std::string
ToneMessages(bool ogg, uint32_t rate = kRate, uint32_t packets = kPackets)
{
   return af::ToneStream(ogg, rate, packets);
}

std::string
Decoded(const DecodeDriver &d)
{
   std::string all;
   for (const auto &c : d.audio) {
      all += c.pcm;
   }
   return all;
}

double
Share(const std::string &pcm, size_t skipFrames = 0)
{
   size_t frames = pcm.size() / 4;
   if (frames <= skipFrames) {
      return 0;
   }
   return af::ToneShare(reinterpret_cast<const int16_t *>(pcm.data()) + 2 * skipFrames,
                        frames - skipFrames, 2, kRate, 1000);
}

class AudioTone : public ClientAudioFixture {
protected:
   /* Plays the server's stream into the client audio, running the poll loop meanwhile. */
   void Play(const std::string &stream) { PlayInto(drv, stream); }
   void PlayInto(DecodeDriver &drv, const std::string &stream)
   {
      RfbScriptServer server;
      ASSERT_TRUE(server.Start({RfbSend(RfbServerInit(16, 16, RfbPixelFormat32(), "t")),
                                RfbSend(stream)}));
      drv.recordAudio = true;
      drv.audioSink = &kClientAudio;
      ASSERT_TRUE(drv.Connect(server.Port(), DecodeDriver::DefaultSettings(), nullptr, false));
      for (int i = 0; i < 3000 && !drv.peerClosed && drv.Status() == QVNC_SUCCESS; i++) {
         drv.Run(10);
         Poll_RunLoop(false, nullptr, 0, 1000);
      }
      ASSERT_EQ(drv.Status(), QVNC_SUCCESS);
      ASSERT_TRUE(drv.peerClosed);
      server.Finish();
   }
   /* Runs the poll loop until the current stream has played its queue. */
   bool Drain()
   {
      return RunPollUntil([] {
         uint32_t queued = 0, capacity = 0;
         QVNCClientAudio_AudioQueueLevel(nullptr, &queued, &capacity);
         return queued == 0;
      }, 20000);
   }
   DecodeDriver drv;
};

TEST_F(AudioTone, FileBackendWritesTheToneShortenedByTheLookahead)
{
   for (bool ogg : {false, true}) {
      SCOPED_TRACE(ogg ? "ogg" : "naked");
      DecodeDriver drv;
      std::string base = dir.Join(ogg ? "ogg" : "naked");
      PowerOn({"sound.backendType=file", "sound.fileName=" + base});
      PlayInto(drv, ToneMessages(ogg));
      ASSERT_TRUE(Drain());
      QVNCClientAudio_PowerOff();
      std::string wav = ReadFile(base + "000.wav");
      ASSERT_GT(wav.size(), (size_t)SOUND_WAV_HEADER_SIZE);
      SoundWavFormat f;
      ASSERT_TRUE(SoundFile_ParseHeader(reinterpret_cast<const uint8_t *>(wav.data()),
                                        wav.size(), &f));
      EXPECT_EQ(f.rate, kRate);
      EXPECT_EQ(f.channels, 2u);
      EXPECT_EQ(f.sampleBits, 16u);
      std::string data = wav.substr(SOUND_WAV_HEADER_SIZE);
      EXPECT_EQ(data.size(), (size_t)(kPackets * 960 - kLookahead) * 4);
      EXPECT_EQ(data, Decoded(drv));
      EXPECT_GT(Share(data, 960), 0.9);
   }
}

TEST_F(AudioTone, PulseAudioSinkHearsTheTone)
{
   if (!PulsePeer::Available()) {
      GTEST_SKIP() << "pulseaudio, parec or pactl missing";
   }
   PulsePeer pulse;
   std::string why;
   ASSERT_TRUE(pulse.Start(&why)) << why;
   PowerOn({"sound.backendType=pulse"});
   std::string rec = pulse.Record([&] {
      Play(ToneMessages(true));
      EXPECT_TRUE(Drain());
   }, 48000 * 4 * 2);
   std::string tone = af::Audible(rec);
   EXPECT_GT(tone.size(), 48000u * 4 * 8 / 10) << log->Text();
   EXPECT_GT(Share(tone), 0.8);
   EXPECT_FALSE(log->Has("Error condition in sound backend.\n"));
}

TEST_F(AudioTone, AlsaNullDevicePlaysWithoutError)
{
   PowerOn({"sound.backendType=alsa", "sound.fileName=null"});
   Play(ToneMessages(false));
   EXPECT_TRUE(Drain());
   EXPECT_FALSE(log->Has("Error condition in sound backend.\n")) << log->Text();
   EXPECT_FALSE(log->Has("SOUNDLIB: SoundAlsaPlayPollCB")) << log->Text();
}

/*
 * ALSA's file plugin over a null slave, named inline and defined in a
 * test asoundrc (read from HOME), keeps every byte the device is given.
 */
TEST_F(AudioTone, AlsaFilePluginStoresThePcmFed)
{
   std::string out = dir.Join("alsa.raw");
   std::string asoundrc = "pcm.nvltap {\n  type file\n  slave.pcm \"null\"\n  file \"" + out +
                          "\"\n  format \"raw\"\n}\n";
   ASSERT_TRUE(WriteFile(dir.Join(".asoundrc"), asoundrc));
   const char *home = getenv("HOME");
   std::string savedHome = home != nullptr ? home : "";
   setenv("HOME", dir.Path().c_str(), 1);
   for (const std::string &device : {"file:'" + out + "',raw", std::string("nvltap")}) {
      SCOPED_TRACE(device);
      unlink(out.c_str());
      DecodeDriver drv;
      PowerOn({"sound.backendType=alsa", "sound.fileName=" + device});
      PlayInto(drv, ToneMessages(false));
      ASSERT_TRUE(Drain());
      /* Give the device what the ring still holds. */
      RunPollUntil([] { return false; }, 300);
      QVNCClientAudio_PowerOff();
      std::string fed = Decoded(drv), got = ReadFile(out);
      EXPECT_GE(got.size(), fed.size() / 2);
      EXPECT_LE(got.size(), fed.size());
      EXPECT_TRUE(got == fed.substr(0, got.size()));
   }
   setenv("HOME", savedHome.c_str(), 1);
}

TEST_F(AudioTone, TwoHundredFormatChangesThroughPulseAudioFinish)
{
   if (!PulsePeer::Available()) {
      GTEST_SKIP() << "pulseaudio, parec or pactl missing";
   }
   PulsePeer pulse;
   std::string why;
   ASSERT_TRUE(pulse.Start(&why)) << why;
   PowerOn({"sound.backendType=pulse"});
   std::string stream;
   for (int i = 0; i < 200; i++) {
      stream += ToneMessages(false, i % 2 ? 24000 : kRate, 1);
   }
   Play(stream);
   EXPECT_EQ(drv.audio.size(), 200u);
   EXPECT_EQ(std::count(drv.audioEvents.begin(), drv.audioEvents.end(), "stop"), 199);
   /*
    * Retired streams leave one by one as PulseAudio acknowledges their
    * drains; a fast burst may reach the stream limit meanwhile, which
    * drops audio but must not wedge anything.
    */
   EXPECT_TRUE(RunPollUntil([] { return QVNCClientAudio_GetStreamCount() <= 1; }, 60000))
      << QVNCClientAudio_GetStreamCount();
}

} // namespace
