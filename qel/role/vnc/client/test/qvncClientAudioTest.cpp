/*
 * qvncClientAudioTest.cpp --
 *
 *    The client audio output over the sound library's dummy and file
 *    backends: queue and period sizes, a format change that plays the old
 *    stream out, the stream limit, the creation backoff on an injected
 *    clock, the mixer, the overflow rule and the codec capabilities.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <math.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "audioFixture.h"
#include "clientAudioFixture.h"
#include "fakeClock.h"
#include "logLines.h"
#include "mxuser.h"
#include "poll.h"
#include "pollDefault.h"
#include "preference.h"
#include "pulsePeer.h"
#include "qvncClientAudio.h"
#include "runUntil.h"
#include "sndConvert.h"
#include "soundlib.h"
#include "testSupport.h"

using nvltest::LogLines;

namespace {

// Backs the clock that SetClock installs in the backoff test, so a store here moves the time the
// client audio sees without any real waiting.
std::atomic<int64_t> &gNow = nvltest::FakeClockWholeSeconds::now;

// Views the samples as raw bytes in host order, two per sample: 960 stereo frames are 1920 samples
// and so 3840 bytes.
std::string
Bytes(const std::vector<int16_t> &pcm)
{
   return std::string(reinterpret_cast<const char *>(pcm.data()), pcm.size() * 2);
}

// Hands one packet straight to the client audio, as a decoder callback would. A container of 0
// stands for "same as bits"; the 12-bit packets below pass 16 because their samples sit in 16-bit
// containers.
void
Feed(const std::string &pcm, uint32_t rate, uint32_t bits = 16, uint32_t channels = 2,
     uint32_t container = 0)
{
   QVNCClientAudio_AudioData(nullptr, reinterpret_cast<const uint8_t *>(pcm.data()),
                             (uint32_t)pcm.size(), rate, bits, container ? container : bits,
                             channels, 7u << 24, 0);
}

/* The data bytes of a WAVE file the file backend wrote. */
std::string
WaveData(const std::string &path)
{
   std::string all = nvltest::ReadFile(path);
   // A file shorter than its header counts as having no data. Without the size check substr would
   // throw std::out_of_range instead of letting the comparison fail.
   return all.size() >= SOUND_WAV_HEADER_SIZE ? all.substr(SOUND_WAV_HEADER_SIZE) : "";
}

// The log only grows while a test feeds packets, so callers compare the count before and after a
// step to see whether that step wrote the line.
int
Count(LogLines *log, const std::string &piece)
{
   std::string text = log->Text();
   int n = 0;
   for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
      n++;
   }
   return n;
}

class ClientAudio : public ClientAudioFixture {
protected:
   // The index is a position, not a lasting identity: once a retired stream is removed, the ones
   // after it move down. A failed lookup is reported, yet a zeroed info is still returned.
   QVNCClientAudioStreamInfo Info(uint32_t i)
   {
      QVNCClientAudioStreamInfo info = {};
      EXPECT_TRUE(QVNCClientAudio_GetStreamInfo(i, &info));
      return info;
   }
};

TEST_F(ClientAudio, QueueAndPeriodFollowTheFormat)
{
   // Capacity is two seconds of audio, or half a second with buffering disabled, and a period is
   // 10 ms. At 48000 Hz with 4-byte frames a second is 192000 bytes, which gives 384000, 96000 and
   // 1920; at 8000 Hz with 1-byte frames it gives 16000 and 80.
   struct Case {
      const char *buffering;
      uint32_t rate, bits, channels, capacity, period;
   } cases[] = {
      {"FALSE", 48000, 16, 2, 384000, 1920},
      {"TRUE", 48000, 16, 2, 96000, 1920},
      {"FALSE", 8000, 8, 1, 16000, 80},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(std::to_string(c.rate) + "/" + c.buffering);
      PowerOn({"sound.backendType=dummy",
               std::string("RemoteDisplay.disableAudioAndVideoBuffering=") + c.buffering});
      // Four frames of silence, 16 bytes for 16-bit stereo and 4 for 8-bit mono: a single small
      // packet is enough to open the stream.
      Feed(std::string(c.channels * c.bits / 8 * 4, '\0'), c.rate, c.bits, c.channels);
      ASSERT_EQ(QVNCClientAudio_GetStreamCount(), 1u) << log->Text();
      QVNCClientAudioStreamInfo info = Info(0);
      EXPECT_EQ(info.capacity, c.capacity);
      EXPECT_EQ(info.periodBytes, c.period);
      EXPECT_TRUE(info.current);
      uint32_t queued, capacity;
      QVNCClientAudio_AudioQueueLevel(nullptr, &queued, &capacity);
      EXPECT_EQ(capacity, c.capacity);
      QVNCClientAudio_PowerOff();
   }
}

TEST_F(ClientAudio, FormatChangePlaysTheOldStreamOutThenRemovesIt)
{
   MXUserExclLock *clientLock = MXUser_CreateExclLock("testClientLock", 1000);
   std::string base = dir.Join("x");
   PowerOn({"sound.backendType=file", "sound.fileName=" + base}, clientLock);
   // Both tones last 100 ms, 19200 and 17640 bytes. They differ in pitch as well as rate, so data
   // that ended up in the wrong file would not compare equal.
   std::string first = Bytes(audiofixture::Tone(48000, 2, 1000, 4800));
   std::string second = Bytes(audiofixture::Tone(44100, 2, 500, 4410));
   MXUser_AcquireExclLock(clientLock);
   Feed(first, 48000);
   Feed(second, 44100);
   ASSERT_EQ(QVNCClientAudio_GetStreamCount(), 2u);
   EXPECT_TRUE(Info(0).retire);
   EXPECT_TRUE(Info(1).current);
   EXPECT_EQ(Info(1).rate, 44100u);
   // Both streams are inspected before the poll loop gets to run, so the retired one is still
   // there. The lock has to be free by the time the loop runs, since the removal happens there and
   // takes it.
   MXUser_ReleaseExclLock(clientLock);
   ASSERT_TRUE(nvltest::RunPollUntil([] { return QVNCClientAudio_GetStreamCount() == 1; },
                                     10000));
   EXPECT_EQ(Info(0).rate, 44100u);
   EXPECT_TRUE(Info(0).current);
   // Power-off must wait for an empty queue, or the second file could miss the end of its tone.
   ASSERT_TRUE(nvltest::RunPollUntil([&] { return Info(0).queued == 0; }, 10000));
   QVNCClientAudio_PowerOff();
   // The client audio was given this lock at power-on, so it may be destroyed only after
   // power-off.
   MXUser_DestroyExclLock(clientLock);
   /* Nothing of the old stream was discarded; the new one played too. */
   EXPECT_EQ(WaveData(base + "000.wav"), first);
   // The retired stream's file has to match to the byte, but the current stream may go on writing
   // after its queue runs dry, so only the leading bytes are compared here.
   EXPECT_EQ(WaveData(base + "001.wav").substr(0, second.size()), second);
}

TEST_F(ClientAudio, HundredAndFirstFormatHitsTheStreamMax)
{
   PowerOn({"sound.backendType=dummy"});
   std::string pcm(64, '\0');
   // Each rate from 8000 to 8099 is a format of its own and retires the stream before it. The poll
   // loop does not run in between, so no retired stream leaves and the count reaches 100.
   for (uint32_t i = 0; i < 100; i++) {
      Feed(pcm, 8000 + i, 16, 1);
   }
   EXPECT_EQ(QVNCClientAudio_GetStreamCount(), 100u);
   EXPECT_FALSE(log->Has("QVNCClientAudio: Hit active audio stream max.\n"));
   // 9000 Hz lies outside the rates used above, so this packet needs a new stream and cannot reuse
   // an open one.
   Feed(pcm, 9000, 16, 1);
   EXPECT_EQ(QVNCClientAudio_GetStreamCount(), 100u);
   EXPECT_TRUE(log->Has("QVNCClientAudio: Hit active audio stream max.\n"));
}

TEST_F(ClientAudio, FailingFormatIsRetriedWithADoublingBackoff)
{
   QVNCClientAudio_SetClock(nvltest::FakeClockWholeSeconds::Now);
   gNow = 100;
   PowerOn({"sound.backendType=dummy"});
   std::string pcm(64, '\0');
   Feed(pcm, 48000);
   ASSERT_EQ(QVNCClientAudio_GetStreamCount(), 1u);
   /* 12-bit samples have no format code: the library refuses every stream. */
   const std::string attempt = "SOUNDLIB: SoundLib_CreateSyncSoundStream: Invalid sound stream";
   std::vector<int64_t> tried;
   // One packet per fake second. Packets that arrive during the backoff leave no attempt in the
   // log, so the recorded seconds are exactly those when creation was tried.
   for (gNow = 100; gNow <= 130; gNow++) {
      int before = Count(log, attempt);
      Feed(pcm, 48000, 12, 2, 16);
      if (Count(log, attempt) > before) {
         tried.push_back(gNow - 100);
      }
   }
   // The waits are 2, 4, 8 and 16 seconds: a first try at 0, then 0+2=2, 2+4=6, 6+8=14 and
   // 14+16=30.
   EXPECT_EQ(tried, (std::vector<int64_t>{0, 2, 6, 14, 30}));
   EXPECT_TRUE(log->Has("QVNCClientAudio: Audio stream could not be created.\n"));
   /* A format that works is not held back by the failing one's backoff. */
   Feed(pcm, 44100);
   // The newest stream has the last index; retired ones may still stand before it because the poll
   // loop has not run.
   EXPECT_TRUE(Info(QVNCClientAudio_GetStreamCount() - 1).current);

   /* Failing formats that keep changing double the backoff without overflowing it. */
   for (uint32_t i = 0; i < 100; i++) {
      Feed(pcm, 8000 + i, 12, 2, 16);
   }
   Feed(pcm, 22050);
   EXPECT_TRUE(Info(QVNCClientAudio_GetStreamCount() - 1).current);
}

TEST_F(ClientAudio, MixerSetsGainAndMute)
{
   std::string base = dir.Join("m");
   PowerOn({"sound.backendType=file", "sound.fileName=" + base});
   // The rows build on each other, so each one expects the state left by those before it. Gain is
   // in dB with 16 fraction bits: -393216 is -6 * 65536, so -6 dB or 10^(-6/20) = 0.501, and 20 <<
   // 16 is 20 dB or 10.0. Mute is one flag for both channels, even though the message names
   // channel 1.
   struct Case {
      uint32_t channel, type, value;
      double gain0, gain1;
      bool mute;
   } cases[] = {
      {0, 1, 0, 1.0, 1.0, false},
      {0, 1, (uint32_t)-393216, 0.501, 1.0, false},
      {1, 1, (uint32_t)(20 << 16), 0.501, 10.0, false},
      {2, 1, 0, 0.501, 10.0, false},   /* a third channel is ignored */
      {0, 7, 0, 0.501, 10.0, false},   /* so is an unknown type */
      {1, 0, 1, 0.501, 10.0, true},
   };
   for (const Case &c : cases) {
      QVNCClientAudio_AudioMixer(nullptr, c.channel, c.type, c.value, 0);
      EXPECT_NEAR(QVNCClientAudio_GetGain(0), c.gain0, 0.001);
      EXPECT_NEAR(QVNCClientAudio_GetGain(1), c.gain1, 0.001);
      EXPECT_EQ(QVNCClientAudio_GetMute(), c.mute);
   }
   EXPECT_TRUE(log->Has("Ignoring audio mixer message for an unsupported channel Id#2, "
                        "msgType=1, data=0. Only 2 channels are supported as of now.\n"));
   std::string tone = Bytes(audiofixture::Tone(48000, 2, 1000, 960));
   Feed(tone, 48000);
   // Mute does not stop the stream: the queue still drains, and the file receives zeros in place
   // of the tone's 3840 bytes.
   ASSERT_TRUE(nvltest::RunPollUntil([&] { return Info(0).queued == 0; }, 10000));
   QVNCClientAudio_PowerOff();
   std::string played = WaveData(base + "000.wav");
   ASSERT_GE(played.size(), tone.size());
   EXPECT_EQ(played.substr(0, tone.size()), std::string(tone.size(), '\0'));
}

TEST_F(ClientAudio, GainScalesWhatIsPlayed)
{
   std::string base = dir.Join("g");
   PowerOn({"sound.backendType=file", "sound.fileName=" + base});
   // The gain is set before any stream exists, so the stream opened by the packet below has to
   // pick it up.
   QVNCClientAudio_AudioMixer(nullptr, 0, 1, (uint32_t)-393216, 0);
   std::vector<int16_t> tone = audiofixture::Tone(48000, 2, 1000, 960);
   Feed(Bytes(tone), 48000);
   ASSERT_TRUE(nvltest::RunPollUntil([&] { return Info(0).queued == 0; }, 10000));
   QVNCClientAudio_PowerOff();
   std::string played = WaveData(base + "000.wav");
   ASSERT_GE(played.size(), tone.size() * 2);
   const int16_t *out = reinterpret_cast<const int16_t *>(played.data());
   double gain = SndConvert_DbToGain(-393216);
   // Samples are interleaved: even indexes are channel 0, scaled by about 0.501 (10000 becomes
   // about 5012), and odd ones are channel 1, which keeps its level.
   for (size_t i = 0; i < tone.size(); i += 2) {
      ASSERT_NEAR(out[i], tone[i] * gain, 1.5) << i;
      ASSERT_NEAR(out[i + 1], tone[i + 1], 1.0) << i;   /* the library rounds towards +inf */
   }
}

TEST_F(ClientAudio, OverflowKeepsOnlyTheNewestBytes)
{
   std::string base = dir.Join("o");
   PowerOn({"sound.backendType=file", "sound.fileName=" + base,
            "RemoteDisplay.disableAudioAndVideoBuffering=TRUE"});
   // The pitch matters: the 24000 dropped bytes are 6000 frames, or 87.5 cycles at 700 Hz, so the
   // oldest and newest 96000 bytes are in opposite phase. At 1000 Hz that would be 125 whole
   // cycles and the two would look alike.
   std::vector<int16_t> tone = audiofixture::Tone(48000, 2, 700, 30000);
   std::string all = Bytes(tone);   /* 120000 bytes into a 96000-byte queue */
   Feed(all.substr(0, 4000), 48000);
   // This packet holds 116000 bytes, more than the whole queue, so the 4000 bytes already queued
   // go and so do its own first 20000.
   Feed(all.substr(4000), 48000);
   uint32_t queued, capacity;
   QVNCClientAudio_AudioQueueLevel(nullptr, &queued, &capacity);
   EXPECT_EQ(queued, 96000u);
   EXPECT_EQ(capacity, 96000u);
   ASSERT_TRUE(nvltest::RunPollUntil([&] { return Info(0).queued == 0; }, 10000));
   QVNCClientAudio_PowerOff();
   EXPECT_EQ(WaveData(base + "000.wav").substr(0, 96000), all.substr(all.size() - 96000));
}

TEST_F(ClientAudio, AudioStopPausesAndTheNextPacketResumes)
{
   PowerOn({"sound.backendType=dummy"});
   // 38400 bytes are 200 ms of audio, more than the 100 ms wait below, so a stream that was still
   // being pulled would show a lower level but not an empty queue.
   std::string pcm(1920 * 20, '\0');
   Feed(pcm, 48000);
   QVNCClientAudio_AudioStop(nullptr);
   uint32_t before = Info(0).queued;
   /* A paused stream is not pulled. */
   nvltest::RunPollUntil([] { return false; }, 100);
   EXPECT_EQ(Info(0).queued, before);
   Feed(pcm, 48000);
   // The second packet lifts the queue to at least twice the paused level, so any reading below
   // that shows that pulling has started again.
   EXPECT_TRUE(nvltest::RunPollUntil([&] { return Info(0).queued < 2 * before; }, 10000));
}

TEST_F(ClientAudio, CodecCapsFollowTheSetting)
{
   // 0x10 is the bit for Opus in Ogg and 0x40000 the one for naked Opus; unset, "default" and
   // "opus" offer both, and an unknown name offers neither.
   struct Case {
      const char *setting;
      uint32_t caps;
   } cases[] = {
      {nullptr, 0x40010}, {"default", 0x40010}, {"opus", 0x40010},
      {"opus_ogg", 0x10}, {"opus_naked", 0x40000}, {"mp3", 0},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.setting ? c.setting : "(unset)");
      // Starts each row from fresh preferences; otherwise a codec set by an earlier row would
      // still be in force.
      Preference_Exit();
      Preference_InitWithoutUserFiles();
      std::vector<std::string> settings = {"sound.backendType=dummy"};
      if (c.setting != nullptr) {
         settings.push_back(std::string("sound.audioCodec=") + c.setting);
      }
      PowerOn(settings);
      EXPECT_EQ(QVNCClientAudio_GetCodecCaps(), c.caps);
      QVNCClientAudio_PowerOff();
   }
   EXPECT_TRUE(log->Has("Unknown sound.audioCodec setting: mp3\n"));
   /* Audio off: no backend, no codec, and audio is dropped. */
   Preference_SetFromString("RemoteDisplay.allowAudio=FALSE", true);
   QVNCClientAudio_PowerOn(nullptr);
   EXPECT_EQ(QVNCClientAudio_GetCodecCaps(), 0u);
   Feed(std::string(64, '\0'), 48000);
   EXPECT_EQ(QVNCClientAudio_GetStreamCount(), 0u);
}

TEST_F(ClientAudio, BackendNamesAreCaseInsensitiveAndUnknownOnesLog)
{
   // Each known name maps to a bit of its own whatever its case, and 0 means the name is unknown.
   struct Case {
      const char *name;
      uint32_t bit;
   } cases[] = {{"physical", 1}, {"DUMMY", 2}, {"Alsa", 16}, {"pulse", 64},
                {"file", 512},   {"local", 1024}, {"audiodevtap", 2048}, {"speaker", 0}};
   for (const Case &c : cases) {
      EXPECT_EQ(QVNCClientAudio_BackendTypeForName(c.name), c.bit) << c.name;
   }
   PowerOn({"sound.backendType=speaker"});
   EXPECT_TRUE(log->Has("QVNCClientAudioGetBackendType: Ignoring invalid config option "
                        "sound.backendType=speaker.\n"));
}

/*
 * A sound server that takes the connection and never answers holds the
 * backend's open, not power-on: power-on is back while the server still
 * has the opener's connection waiting. Once the server goes away, the
 * codec capabilities asked for at connect time wait for the open and
 * come out as a finished open gives them (Pulse failing, ALSA or nothing
 * after it), and a failed open is still reported.
 */
TEST_F(ClientAudio, PowerOnDoesNotWaitForTheSoundServer)
{
   if (!nvltest::SilentPulseServer::HaveLibrary()) {
      GTEST_SKIP() << "no libpulse.so.0";
   }
   nvltest::SilentPulseServer server;
   ASSERT_TRUE(server.Start());

   struct Case {
      const char *name;
      bool disableAlsa;
      uint32_t caps;
      bool reported;
   } cases[] = {
      {"PulseGoneThenAlsa", false, 0x40010, false},
      {"NeitherOpens", true, 0, true},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      log->Clear();
      // The environment has to be settled before power-on, because the backend is opened on
      // another thread that reads it.
      if (c.disableAlsa) {
         setenv("VM_ORRINLOADER_DISABLE_ALSA", "1", 1);
      } else {
         unsetenv("VM_ORRINLOADER_DISABLE_ALSA");
      }
      PowerOn({"sound.backendType=physical"});
      /* Power-on is back; the opener's connection is still unanswered. */
      int peer = server.Accept();
      ASSERT_GE(peer, 0);
      EXPECT_FALSE(log->Has("Could not create Sound Backend")) << log->Text();
      // Closing the connection is what lets the Pulse attempt fail. It must come before the
      // capabilities are asked for, since that call waits for the open to finish and would
      // otherwise hold up the thread that has to close it.
      close(peer);
      EXPECT_EQ(QVNCClientAudio_GetCodecCaps(), c.caps);
      EXPECT_TRUE(log->Has("SOUNDLIB: SoundLib_CreatePulseBackend: failed to connect to Pulse "
                           "server\n"))
         << log->Text();
      // The Pulse failure is logged in both rows, but the final error appears only when ALSA is
      // disabled too and no backend is left.
      EXPECT_EQ(log->Has("Could not create Sound Backend\n"), c.reported) << log->Text();
      QVNCClientAudio_PowerOff();
   }
   // The variable belongs to the whole process, so it is removed before other tests run.
   unsetenv("VM_ORRINLOADER_DISABLE_ALSA");
}

} // namespace
