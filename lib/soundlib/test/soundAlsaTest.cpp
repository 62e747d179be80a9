/*
 * Tests of the ALSA backend through alsa-lib's own "null" device and its
 * file plugin ("file:'PATH',raw" over a null slave), which stores every
 * byte the device is given.
 */
#include <gtest/gtest.h>

#include <alsa/asoundlib.h>
#include <stdlib.h>
#include <string>
#include <vector>

#include "logLines.h"
#include "mxuser.h"
#include "poll.h"
#include "pulsePeer.h"
#include "pollDefault.h"
#include "soundTestOwner.h"
#include "soundlib.h"
#include "soundlibInt.h"
#include "testSupport.h"

namespace {

using soundtest::Owner;
using soundtest::RunPollUntil;

// Gives each test a running poll, an emptied log and the lock its streams are created with.
// TearDown also runs after a skipped or aborted test body, so the cleanup there does not depend on
// how the test ended.
class SoundAlsaTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      log = nvltest::LogLines::Shared();
      log->Clear();
      // A value left in the environment would keep the ALSA library from loading, and every later
      // backend here would be null.
      unsetenv("VM_ORRINLOADER_DISABLE_ALSA");
      PollDefaultOptions opts = {true, nullptr, nullptr};
      PollDefault_Init(&opts);
      lock = MXUser_CreateRecLock("soundAlsaTestLock", 0xf0003000);
   }
   void TearDown() override
   {
      // The poll stops before the lock goes, because streams are handed this lock and work run
      // from the poll may take it.
      Poll_Shutdown();
      MXUser_DestroyRecLock(lock);
      // The settings belong to the library, not to a backend, so a buffer time of 40 or 200 ms set
      // by one test would otherwise reach the next.
      SoundLibSettings none = {0, nullptr};
      SoundLib_SetSettings(&none);
   }
   nvltest::LogLines *log;
   MXUserRecLock *lock;
};

TEST_F(SoundAlsaTest, BufferTimeIsClampedAndLogged)
{
   // Values outside the range move to the nearer bound and are logged: 20 becomes 40 and 5000
   // becomes 1000. 40 itself passes without a log line, so the lower bound is inclusive.
   struct Case {
      int32_t setting, used;
      bool logged;
   } cases[] = {{20, 40, true}, {5000, 1000, true}, {100, 100, false}, {40, 40, false}};
   for (const Case &c : cases) {
      SCOPED_TRACE(c.setting);
      // The cases with settings 20 and 40 build the same text, "clamped value of 40"; without
      // clearing, the line from the first would fail the last, which expects none.
      log->Clear();
      EXPECT_EQ(SoundAlsa_ClampBufferTime(c.setting), c.used);
      std::string line = "SOUNDLIB: SoundLib_CreateAlsaBackend: Ignoring invalid value of "
                         "sound.bufferTime, using clamped value of " +
                         std::to_string(c.used) + " msecs.\n";
      EXPECT_EQ(log->Has(line), c.logged);
   }
}

TEST_F(SoundAlsaTest, SampleSizesMapToAlsaFormats)
{
   // The pair decides, not the container alone: a 32-bit container gives S32_LE for 24 and 32
   // sample bits but -1 for 16. 24 bits packed into three bytes is a format of its own, S24_3LE.
   struct Case {
      uint32_t sampleBits, containerBits;
      int format;
   } cases[] = {
      {8, 8, SND_PCM_FORMAT_U8},        {16, 16, SND_PCM_FORMAT_S16_LE},
      {20, 24, SND_PCM_FORMAT_S20_3LE}, {24, 24, SND_PCM_FORMAT_S24_3LE},
      {24, 32, SND_PCM_FORMAT_S32_LE},  {32, 32, SND_PCM_FORMAT_S32_LE},
      {16, 32, -1},                     {12, 16, -1},
   };
   for (const Case &c : cases) {
      EXPECT_EQ(SoundAlsa_FormatFor(c.sampleBits, c.containerBits), c.format)
         << c.sampleBits << "/" << c.containerBits;
   }
}

TEST_F(SoundAlsaTest, DisabledByEnvironment)
{
   // The log line checked below ends with this value, "yes".
   setenv("VM_ORRINLOADER_DISABLE_ALSA", "yes", 1);
   EXPECT_EQ(SoundLib_CreateBackend(SOUND_BACKEND_ALSA, nullptr), nullptr);
   unsetenv("VM_ORRINLOADER_DISABLE_ALSA");
   EXPECT_TRUE(log->Has("SOUNDLIB: SoundLoadAlsa: Not loading ALSA library: yes\n"));
}

TEST_F(SoundAlsaTest, PlaysToTheNullDevice)
{
   SoundBackend *b = SoundLib_CreateAlsaBackend("null");
   ASSERT_NE(b, nullptr) << log->Text();
   EXPECT_EQ(b->ops->ApiBit(b), (SoundBackendType)SOUND_BACKEND_ALSA);
   SoundStreamParams p = {48000, 16, 16, 2, SOUND_DIRECTION_PLAYBACK, 3, 0};
   Owner o;
   SoundStream *s = nullptr;
   ASSERT_TRUE(SoundLib_CreateSyncSoundStream(b, &p, 1920, 1, Owner::Callback, &o, lock, &s))
      << log->Text();
   ASSERT_TRUE(SoundStream_Start(s));
   // 48000 frames of 4 bytes make 192000 bytes, one second of audio. The owner has no limit here,
   // so it answers every request in full.
   EXPECT_TRUE(RunPollUntil([&] { return o.played > 48000 * 4; }, 10000));
   // The stream is not destroyed separately; it goes with its backend, while the owner it calls
   // back is still in scope.
   SoundBackend_Destroy(b);
   EXPECT_EQ(o.errors, 0);
   EXPECT_FALSE(log->Has("Failed writing")) << log->Text();
}

TEST_F(SoundAlsaTest, FilePluginStoresThePcmFed)
{
   nvltest::TempDir dir;
   std::string out = dir.Join("out.raw");
   std::string device = "file:'" + out + "',raw";
   SoundBackend *b = SoundLib_CreateAlsaBackend(device.c_str());
   ASSERT_NE(b, nullptr);
   /* 24-bit samples in 32-bit containers open as S32_LE. */
   SoundStreamParams p = {48000, 24, 32, 2, SOUND_DIRECTION_PLAYBACK, 5, 0};
   Owner o;
   o.limit = 48000 * 8; /* one second */
   SoundStream *s = nullptr;
   ASSERT_TRUE(SoundLib_CreateSyncSoundStream(b, &p, 1920, 1, Owner::Callback, &o, lock, &s))
      << log->Text();
   ASSERT_TRUE(SoundStream_Start(s));
   // Equality is reached because the owner cuts its last answer to exactly what remains of the
   // limit.
   ASSERT_TRUE(RunPollUntil([&] { return o.played == o.limit; }, 10000));
   RunPollUntil([] { return false; }, 300); /* let the device take the rest */
   SoundBackend_Destroy(b);
   std::string got = nvltest::ReadFile(out);
   // Half a second, 192000 of the 384000 bytes, is enough. A longer file is compared only up to
   // the limit, since bytes past it did not come from the owner.
   ASSERT_GE(got.size(), o.limit / 2);
   size_t n = got.size() < o.limit ? got.size() : (size_t)o.limit;
   for (size_t i = 0; i < n; i++) {
      // The pattern runs 1, 8, 15 and so on modulo 256, so a slip of one 8-byte frame would change
      // each value by 56.
      ASSERT_EQ((uint8_t)got[i], (uint8_t)(i * 7 + 1)) << i;
   }
   EXPECT_EQ(o.errors, 0);
}

TEST_F(SoundAlsaTest, RingHoldsTheGrantedBufferAndTicksEveryPeriod)
{
   // The ring is rate times buffer time times frame size, and the tick is a quarter of the buffer
   // time. For 200 ms at 44100 Hz mono that is 8820 frames of 2 bytes, 17640 bytes, and 50000
   // microseconds.
   struct Case {
      int32_t bufferTime;
      uint32_t rate, channels, ringBytes, periodUs;
   } cases[] = {
      {100, 48000, 2, 19200, 25000}, /* 4800 frames of S16 stereo */
      {40, 48000, 2, 7680, 10000},
      {200, 44100, 1, 17640, 50000},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.bufferTime);
      SoundLibSettings settings = {c.bufferTime, nullptr};
      // Set before the backend is made, as the buffer time is checked in
      // SoundLib_CreateAlsaBackend.
      SoundLib_SetSettings(&settings);
      SoundBackend *b = SoundLib_CreateAlsaBackend("null");
      ASSERT_NE(b, nullptr);
      SoundStreamParams p = {c.rate, 16, 16, c.channels, SOUND_DIRECTION_PLAYBACK, 3, 0};
      Owner o;
      SoundStream *s = nullptr;
      ASSERT_TRUE(SoundLib_CreateSyncSoundStream(b, &p, 1920, 1, Owner::Callback, &o, lock, &s))
         << log->Text();
      uint32_t ring = 0, period = 0;
      SoundAlsa_GetRing(s, &ring, &period);
      EXPECT_EQ(ring, c.ringBytes);
      EXPECT_EQ(period, c.periodUs);
      SoundBackend_Destroy(b);
   }
}

/*
 * A device that takes nothing: ALSA's pulse plugin in front of a private
 * PulseAudio daemon whose only sink is suspended, so the stream's buffer
 * fills once and never drains.
 */
TEST_F(SoundAlsaTest, DeviceRefusingEveryWriteFailsTheStreamAfter400Ticks)
{
   if (!nvltest::PulsePeer::Available()) {
      GTEST_SKIP() << "pulseaudio, parec or pactl missing";
   }
   nvltest::PulsePeer pulse;
   std::string why;
   ASSERT_TRUE(pulse.Start(&why)) << why;
   ASSERT_EQ(nvltest::RunShell("pactl suspend-sink S 1"), 0);
   // The shortest buffer time accepted. With a tick every quarter of it, 10 ms, 400 ticks last
   // about 4 seconds, well within the wait below.
   SoundLibSettings settings = {40, nullptr};
   SoundLib_SetSettings(&settings);
   SoundBackend *b = SoundLib_CreateAlsaBackend("pulse");
   ASSERT_NE(b, nullptr);
   SoundStreamParams p = {48000, 16, 16, 2, SOUND_DIRECTION_PLAYBACK, 3, 0};
   Owner o;
   SoundStream *s = nullptr;
   ASSERT_TRUE(SoundLib_CreateSyncSoundStream(b, &p, 1920, 1, Owner::Callback, &o, lock, &s))
      << log->Text();
   ASSERT_TRUE(SoundStream_Start(s));
   EXPECT_TRUE(RunPollUntil([&] { return o.errors > 0; }, 60000)) << log->Text();
   SoundBackend_Destroy(b);
   // The wait ends at the first error, so this shows that destroying the failed stream reports no
   // second one.
   EXPECT_EQ(o.errors, 1);
   EXPECT_TRUE(log->Has("SOUNDLIB: SoundAlsaPlayPollCB: ALSA sound stream not accepting sound "
                        "bytes.\n"))
      << log->Text();
}

TEST_F(SoundAlsaTest, MissingDeviceMakesNoStream)
{
   SoundBackend *b = SoundLib_CreateAlsaBackend("nvl_no_such_device");
   // The backend is made even for a missing device, because the device is opened only when a
   // stream is created.
   ASSERT_NE(b, nullptr);
   SoundStreamParams p = {48000, 16, 16, 2, SOUND_DIRECTION_PLAYBACK, 3, 0};
   Owner o;
   SoundStream *s = nullptr;
   EXPECT_FALSE(SoundLib_CreateSyncSoundStream(b, &p, 1920, 1, Owner::Callback, &o, lock, &s));
   EXPECT_TRUE(log->Has("SOUNDLIB: SoundAlsaConfigureDevice: Failed to open ALSA sound device: nvl_no_such_device: "));
   // The device is still missing, but the log line must now name the direction as the reason.
   p.direction = SOUND_DIRECTION_RECORD_MONITOR;
   EXPECT_FALSE(SoundLib_CreateSyncSoundStream(b, &p, 1920, 1, Owner::Callback, &o, lock, &s));
   EXPECT_TRUE(log->Has("SOUNDLIB: SoundAlsaCreateSoundStream: ALSA doesn't support RECORD_MONITOR mode\n"));
   SoundBackend_Destroy(b);
}

} // namespace
