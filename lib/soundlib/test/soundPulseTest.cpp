/*
 * Tests of the PulseAudio backend against a PulseAudio daemon of the
 * test's own, with a null sink "S"; parec records the sink's monitor.
 * As root the daemon only warns; it needs HOME and XDG_RUNTIME_DIR in a
 * private directory and an anonymous unix socket.
 */
#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "logLines.h"
#include "mxuser.h"
#include "poll.h"
#include "pollDefault.h"
#include "pulsePeer.h"
#include "soundTestOwner.h"
#include "soundlib.h"
#include "testSupport.h"

namespace {

using soundtest::Owner;

std::vector<uint8_t>
Tone(uint32_t rate, uint32_t channels, double hz, double seconds, int16_t amplitude)
{
   size_t frames = (size_t)(rate * seconds);
   std::vector<uint8_t> out(frames * channels * 2);
   for (size_t i = 0; i < frames; i++) {
      int16_t v = (int16_t)(amplitude * sin(2 * M_PI * hz * (double)i / rate));
      for (uint32_t c = 0; c < channels; c++) {
         memcpy(&out[(i * channels + c) * 2], &v, 2);
      }
   }
   return out;
}

/* Power of one frequency in the left channel of 16-bit stereo (Goertzel). */
double
PowerAt(const std::string &pcm, uint32_t rate, double hz)
{
   size_t frames = pcm.size() / 4;
   double k = 2 * cos(2 * M_PI * hz / rate), s1 = 0, s2 = 0;
   for (size_t i = 0; i < frames; i++) {
      int16_t v;
      memcpy(&v, pcm.data() + 4 * i, 2);
      double s0 = v + k * s1 - s2;
      s2 = s1;
      s1 = s0;
   }
   return (s1 * s1 + s2 * s2 - k * s1 * s2) / (double)(frames ? frames : 1);
}

class SoundPulseTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      if (!nvltest::PulsePeer::Available()) {
         GTEST_SKIP() << "pulseaudio, parec or pactl missing";
      }
      log = nvltest::LogLines::Shared();
      std::string why;
      ASSERT_TRUE(pulse.Start(&why)) << why;
      PollDefaultOptions opts = {true, nullptr, nullptr};
      PollDefault_Init(&opts);
      lock = MXUser_CreateRecLock("soundPulseTestLock", 0xf0003000);
   }
   void TearDown() override
   {
      if (lock != nullptr) {
         Poll_Shutdown();
         MXUser_DestroyRecLock(lock);
      }
   }
   /* Records the null sink's monitor while fn runs. */
   std::string Record(const std::function<void()> &fn) { return pulse.Record(fn, 48000 * 4); }
   nvltest::PulsePeer pulse;
   nvltest::LogLines *log = nullptr;
   MXUserRecLock *lock = nullptr;
};

constexpr SoundStreamParams kCd = {48000, 16, 16, 2, SOUND_DIRECTION_PLAYBACK, 3, 0};

TEST_F(SoundPulseTest, PlaybackReachesTheSink)
{
   SoundBackend *b = SoundLib_CreatePulseBackend(nullptr);
   ASSERT_NE(b, nullptr) << log->Text();
   EXPECT_EQ(b->ops->ApiBit(b), (SoundBackendType)SOUND_BACKEND_PULSE);
   Owner o;
   o.source = Tone(48000, 2, 1000, 0.1, 8000);
   o.limit = 48000 * 4; /* one second */
   std::string pcm = Record([&] {
      SoundStream *s = nullptr;
      ASSERT_TRUE(SoundLib_CreateSyncSoundStream(b, &kCd, 1920, 1, Owner::Callback, &o, lock, &s));
      ASSERT_TRUE(SoundStream_Start(s)); /* before READY: it starts once READY */
      for (int i = 0; i < 300 && o.played < o.limit; i++) {
         usleep(10000);
      }
      SoundStream_StopDrain(s);
      SoundStream_Destroy(s);
   });
   SoundBackend_Destroy(b);
   EXPECT_EQ(o.played, o.limit);
   ASSERT_GT(pcm.size(), 48000u);
   double at1k = PowerAt(pcm, 48000, 1000), at3k = PowerAt(pcm, 48000, 3000);
   EXPECT_GT(at1k, 1e6);
   EXPECT_GT(at1k, 100 * at3k);
}

TEST_F(SoundPulseTest, OwnerWithoutDataPlaysSilence)
{
   SoundBackend *b = SoundLib_CreatePulseBackend(nullptr);
   ASSERT_NE(b, nullptr);
   Owner o;
   o.limit = 0;
   std::string pcm = Record([&] {
      SoundStream *s = nullptr;
      ASSERT_TRUE(SoundLib_CreateSyncSoundStream(b, &kCd, 1920, 1, Owner::Callback, &o, lock, &s));
      ASSERT_TRUE(SoundStream_Start(s));
      /* The null sink takes a second or two to ask for more. */
      for (int i = 0; i < 500 && o.dataRequests < 5; i++) {
         usleep(10000);
      }
      SoundStream_Destroy(s);
   });
   SoundBackend_Destroy(b);
   EXPECT_GE(o.dataRequests, 5);
   ASSERT_GT(pcm.size(), 0u);
   for (char c : pcm) {
      ASSERT_EQ(c, 0);
   }
}

TEST_F(SoundPulseTest, RecordMonitorHearsThePlayback)
{
   SoundBackend *b = SoundLib_CreatePulseBackend(nullptr);
   ASSERT_NE(b, nullptr);
   Owner player, listener;
   player.source = Tone(48000, 2, 1000, 0.1, 8000);
   player.limit = 48000 * 4;
   listener.recordMode = true;
   SoundStreamParams rp = kCd;
   rp.direction = SOUND_DIRECTION_RECORD_MONITOR;
   SoundStream *play = nullptr, *rec = nullptr;
   ASSERT_TRUE(SoundLib_CreateSyncSoundStream(b, &rp, 1920, 1, Owner::Callback, &listener, lock, &rec));
   ASSERT_TRUE(SoundLib_CreateSyncSoundStream(b, &kCd, 1920, 1, Owner::Callback, &player, lock, &play));
   ASSERT_TRUE(SoundStream_Start(rec));
   ASSERT_TRUE(SoundStream_Start(play));
   for (int i = 0; i < 300 && player.played < player.limit; i++) {
      usleep(10000);
   }
   usleep(200000);
   SoundBackend_Destroy(b);
   std::lock_guard<std::mutex> g(listener.lock);
   std::string pcm(listener.recorded.begin(), listener.recorded.end());
   ASSERT_GT(pcm.size(), 48000u) << log->Text();
   EXPECT_GT(PowerAt(pcm, 48000, 1000), 1e6);
}

TEST_F(SoundPulseTest, UnsupportedSampleFormatMakesNoStreamAndUnstartedStreamsGoQuietly)
{
   SoundBackend *b = SoundLib_CreatePulseBackend(nullptr);
   ASSERT_NE(b, nullptr);
   log->Clear();
   SoundStreamParams p = {48000, 20, 24, 2, SOUND_DIRECTION_PLAYBACK, 4, 0};
   Owner o;
   SoundStream *s = nullptr;
   EXPECT_FALSE(SoundLib_CreateSyncSoundStream(b, &p, 1920, 1, Owner::Callback, &o, lock, &s));
   EXPECT_TRUE(log->Has("SOUNDLIB: Unsupported sample format: sample size = 20-bit, container size = 24-bit.\n"));
   /* A stream that never started goes with its backend. */
   EXPECT_TRUE(SoundLib_CreateSyncSoundStream(b, &kCd, 1920, 1, Owner::Callback, &o, lock, &s));
   SoundBackend_Destroy(b);
   EXPECT_EQ(o.dataRequests, 0);
}

/*
 * The owner holds its stream lock while it replaces streams, as the
 * client audio does on a format change; PulseAudio's callbacks must not
 * wait for that lock while the owner waits for the main loop.
 */
TEST_F(SoundPulseTest, TwoHundredFormatChangesUnderTheOwnerLockFinish)
{
   SoundBackend *b = SoundLib_CreatePulseBackend(nullptr);
   ASSERT_NE(b, nullptr);
   Owner o;
   o.source = Tone(48000, 2, 1000, 0.1, 8000);
   const SoundStreamParams formats[] = {
      {48000, 16, 16, 2, SOUND_DIRECTION_PLAYBACK, 3, 0},
      {44100, 16, 16, 1, SOUND_DIRECTION_PLAYBACK, 3, 0},
      {48000, 32, 32, 2, SOUND_DIRECTION_PLAYBACK, 6, 0},
      {22050, 8, 8, 2, SOUND_DIRECTION_PLAYBACK, 1, 0},
   };
   SoundStream *s = nullptr;
   for (int i = 0; i < 200; i++) {
      MXUser_AcquireRecLock(lock);
      if (s != nullptr) {
         /* Draining waits for the sink to play what it holds: only some do. */
         if (i % 50 == 0) {
            SoundStream_StopDrain(s);
         }
         SoundStream_Destroy(s);
      }
      ASSERT_TRUE(SoundLib_CreateSyncSoundStream(b, &formats[i % 4], 1920, 1, Owner::Callback,
                                                 &o, lock, &s));
      ASSERT_TRUE(SoundStream_Start(s));
      MXUser_ReleaseRecLock(lock);
      usleep(i % 10 == 0 ? 20000 : 1000);
   }
   SoundBackend_Destroy(b);
   EXPECT_GT(o.dataRequests, 0);
}

} // namespace
