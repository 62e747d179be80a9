/*
 * Runs the sound library through its public calls, with the file, dummy and mux backends, a
 * hand-made counting backend and the choice between Pulse and ALSA. A typical test creates a
 * backend and a stream on it, starts the stream and runs the poll until the test owner has been
 * asked for enough data. The outcome is then read from wave files, the log, the mux consumer's
 * copies or the call counters. Streams go before or with their backend, and both before the owner
 * they call back. Log and environment are shared by the whole process, so they are cleared or
 * restored around their use.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "logLines.h"
#include "mxuser.h"
#include "poll.h"
#include "pollDefault.h"
#include "soundTestOwner.h"
#include "soundlib.h"
#include "testSupport.h"

namespace {

using soundtest::Owner;
using soundtest::RunPollUntil;

// A frame is 2 channels of 2 bytes, 4 bytes, which makes 192000 bytes a second; the header and
// sample counts below follow from this.
constexpr SoundStreamParams kCd = {48000, 16, 16, 2, SOUND_DIRECTION_PLAYBACK, 3, 0};

/* The file's bytes, unsigned, for byte-by-byte comparison. */
std::vector<uint8_t>
ReadBytes(const std::string &path)
{
   // Where char is signed, a byte such as 0xE8 would compare as a negative number.
   std::string raw = nvltest::ReadFile(path);
   return std::vector<uint8_t>(raw.begin(), raw.end());
}

// Empties the shared log and starts the poll for each test, and makes the lock that Create hands
// to streams. The poll is shut down before the lock is destroyed, since work run from the poll may
// take it.
class SoundLibTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      log = nvltest::LogLines::Shared();
      log->Clear();
      PollDefaultOptions opts = {true, nullptr, nullptr};
      PollDefault_Init(&opts);
      lock = MXUser_CreateRecLock("soundTestLock", 0xf0003000);
   }
   void TearDown() override
   {
      Poll_Shutdown();
      MXUser_DestroyRecLock(lock);
   }
   // Uses EXPECT because the ASSERT macros return without a value and so cannot stand in a
   // function that returns one. After a failure the caller gets null and must check for it.
   SoundStream *Create(SoundBackend *b, const SoundStreamParams &p, Owner *o,
                       uint32_t period = 1920)
   {
      SoundStream *s = nullptr;
      EXPECT_TRUE(SoundLib_CreateSyncSoundStream(b, &p, period, 1, Owner::Callback, o, lock, &s));
      return s;
   }
   nvltest::LogLines *log;
   MXUserRecLock *lock;
};

/* The header of 1000 bytes of 48 kHz 16-bit stereo. */
const uint8_t kGoldenHeader[68] = {
   'R', 'I', 'F', 'F', 0x24, 0x04, 0x00, 0x00, 'W', 'A', 'V', 'E',
   'f', 'm', 't', ' ', 0x28, 0x00, 0x00, 0x00, 0xFE, 0xFF, 0x02, 0x00,
   0x80, 0xBB, 0x00, 0x00, 0x00, 0xEE, 0x02, 0x00, 0x04, 0x00, 0x10, 0x00,
   0x16, 0x00, 0x10, 0x00, 0xFF, 0xFF, 0xFF, 0xFF,
   0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA,
   0x00, 0x38, 0x9B, 0x71, 'd', 'a', 't', 'a', 0xE8, 0x03, 0x00, 0x00,
};

TEST_F(SoundLibTest, FilePlaybackWritesNumberedWaveFiles)
{
   nvltest::TempDir dir;
   std::string base = dir.Join("x");
   SoundBackend *b = SoundLib_CreateBackend(SOUND_BACKEND_FILE, base.c_str());
   ASSERT_NE(b, nullptr);
   EXPECT_EQ(b->ops->ApiBit(b), (SoundBackendType)SOUND_BACKEND_FILE);

   Owner first;
   // Less than one period of 1920, so the first request takes all 1000 bytes and each later one
   // gets none.
   first.limit = 1000;
   SoundStream *s = Create(b, kCd, &first);
   ASSERT_NE(s, nullptr);
   ASSERT_TRUE(SoundStream_Start(s));
   // Waiting for a second request makes sure the backend has come back after receiving the 1000
   // bytes.
   ASSERT_TRUE(RunPollUntil([&] { return first.played == 1000 && first.dataRequests >= 2; }));
   // Destroyed before the file is read, so that the sizes in its header are final.
   SoundStream_Destroy(s);

   std::vector<uint8_t> f0 = ReadBytes(base + "000.wav");
   // A header of 68 bytes and the 1000 played.
   ASSERT_EQ(f0.size(), 1068u);
   EXPECT_EQ(std::vector<uint8_t>(f0.begin(), f0.begin() + 68),
             std::vector<uint8_t>(kGoldenHeader, kGoldenHeader + 68));
   for (size_t i = 0; i < 1000; i++) {
      ASSERT_EQ(f0[68 + i], (uint8_t)(i * 7 + 1)) << i;
   }
   // An independent reader of the header, used only where it is installed. 1000 bytes of 4-byte
   // frames are its 250 samples.
   if (nvltest::HaveProgram("soxi")) {
      std::string info;
      nvltest::RunShell("soxi '" + base + "000.wav' 2>&1", &info);
      EXPECT_NE(info.find("Sample Rate    : 48000"), std::string::npos) << info;
      EXPECT_NE(info.find("Channels       : 2"), std::string::npos) << info;
      EXPECT_NE(info.find("Precision      : 16-bit"), std::string::npos) << info;
      EXPECT_NE(info.find("250 samples"), std::string::npos) << info;
   }

   Owner second;
   // This stream is never started, yet its file must exist with a header and take the next number,
   // 001.
   second.limit = 0;
   s = Create(b, kCd, &second);
   ASSERT_NE(s, nullptr);
   SoundBackend_Destroy(b); /* destroys the stream it still owns */
   std::vector<uint8_t> f1 = ReadBytes(base + "001.wav");
   ASSERT_EQ(f1.size(), 68u);
   // The RIFF size leaves out the first 8 bytes of the file: 68 - 8 + 0 gives 60.
   EXPECT_EQ(f1[4], 60);
   // The low byte of the data size, which is zero as nothing was played.
   EXPECT_EQ(f1[64], 0);
}

TEST_F(SoundLibTest, FileRecordReadsOnlyAMatchingHeader)
{
   struct Case {
      const char *name;
      uint32_t fileRate;
      bool expectData;
   } cases[] = {
      {"MatchingHeaderIsRead", 48000, true},
      {"OtherRateIsIgnored", 44100, false},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      nvltest::TempDir dir;
      std::string base = dir.Join("x");
      SoundStreamParams fp = kCd;
      fp.rate = c.fileRate;
      std::vector<uint8_t> bytes(68);
      SoundFile_MakeHeader(bytes.data(), &fp, 400);
      for (int i = 0; i < 400; i++) {
         // Values run from 1 to 251 and start again, so file data is never 0 and cannot be
         // mistaken for silence.
         bytes.push_back((uint8_t)(i % 251 + 1));
      }
      // Recording reads the base name plus ".wav", without the number that playback adds.
      ASSERT_TRUE(nvltest::WriteFile(base + ".wav", std::string(bytes.begin(), bytes.end())));

      SoundBackend *b = SoundLib_CreateFileBackend(base.c_str());
      Owner o;
      o.recordMode = true;
      o.recordTake = 100; /* takes part of each period: the rest comes again */
      SoundStreamParams rp = kCd;
      rp.direction = SOUND_DIRECTION_RECORD;
      // The owner takes at most 100 bytes of a 256-byte period, so 500 bytes need five requests or
      // more, and a dropped remainder would break the sequence checked below.
      SoundStream *s = Create(b, rp, &o, 256);
      ASSERT_NE(s, nullptr);
      ASSERT_TRUE(SoundStream_Start(s));
      ASSERT_TRUE(RunPollUntil([&] {
         // The callback appends under this lock, so the size is not read in the middle of an
         // insert.
         std::lock_guard<std::mutex> g(o.lock);
         return o.recorded.size() >= 500;
      }));
      // Destroyed before the owner's lock is taken: the callback needs that lock, and a std::mutex
      // held here could block the teardown.
      SoundBackend_Destroy(b);
      std::lock_guard<std::mutex> g(o.lock);
      for (size_t i = 0; i < 500; i++) {
         // Silence follows once the 400 bytes are used up. With the other rate the file is ignored
         // and all 500 bytes are silence; the stream itself still works.
         uint8_t want = c.expectData && i < 400 ? (uint8_t)(i % 251 + 1) : 0;
         ASSERT_EQ(o.recorded[i], want) << i;
      }
   }
}

TEST_F(SoundLibTest, HeaderParserRejectsForeignHeaders)
{
   uint8_t h[68];
   SoundFile_MakeHeader(h, &kCd, 1000);
   SoundWavFormat f;
   ASSERT_TRUE(SoundFile_ParseHeader(h, sizeof h, &f));
   // 1000 data bytes plus the 68 of the header, less the first 8.
   EXPECT_EQ(f.riffSize, 1060u);
   EXPECT_EQ(f.blockAlign, 4u);
   EXPECT_EQ(f.byteRate, 192000u);
   // One byte short of a whole header.
   EXPECT_FALSE(SoundFile_ParseHeader(h, 67, &f));
   // Places whose content must match exactly. The sizes at 4 and 64 are not among them, as they
   // differ from file to file.
   const size_t offsets[] = {0, 8, 12, 16, 20, 36, 40, 44, 59, 60};
   for (size_t off : offsets) {
      uint8_t bad[68];
      memcpy(bad, h, sizeof bad);
      // Exclusive or with a non-zero value changes the byte whatever it held, and the fresh copy
      // keeps it to one change a round.
      bad[off] ^= 0x40;
      EXPECT_FALSE(SoundFile_ParseHeader(bad, sizeof bad, &f)) << off;
   }
}

TEST_F(SoundLibTest, UnsupportedApiLogsAndGivesNull)
{
   EXPECT_EQ(SoundLib_CreateBackend(SOUND_BACKEND_AUDIOQUEUE, nullptr), nullptr);
   EXPECT_TRUE(log->Has("SOUNDLIB: SoundLib_CreateBackendMulti: API: 4 is not supported.\n"));
   SoundBackendType bits = 0;
   EXPECT_TRUE(SoundLib_GetSupportedAPIs(&bits));
   // 1024 + 512 + 64 + 16 + 2 + 1, one bit for each of the six supported backends. Bit 4, refused
   // above, is not in it. The literal number also pins the values of the bits.
   EXPECT_EQ(bits, 1619u);
   EXPECT_FALSE(SoundLib_GetSupportedAPIs(nullptr));
   EXPECT_TRUE(log->Has("SOUNDLIB: SoundLib_GetSupportedAPIs: Invalid bit map.\n"));
}

TEST_F(SoundLibTest, InvalidStreamParametersAreRefused)
{
   struct Case {
      const char *name;
      SoundStreamParams p;
      uint32_t period, count;
   } cases[] = {
      {"SampleBitsAboveContainer", {48000, 24, 20, 2, 1, 5, 0}, 1920, 1},
      {"ContainerNotWholeBytes", {48000, 12, 12, 2, 1, 3, 0}, 1920, 1},
      {"ZeroRate", {0, 16, 16, 2, 1, 3, 0}, 1920, 1},
      {"ZeroChannels", {48000, 16, 16, 0, 1, 3, 0}, 1920, 1},
      {"ZeroDirection", {48000, 16, 16, 2, 0, 3, 0}, 1920, 1},
      {"ZeroFormat", {48000, 16, 16, 2, 1, 0, 0}, 1920, 1},
      {"ZeroPeriod", {48000, 16, 16, 2, 1, 3, 0}, 0, 1},
      {"ZeroCount", {48000, 16, 16, 2, 1, 3, 0}, 1920, 0},
   };
   SoundBackend *b = SoundLib_CreateDummyBackend(nullptr);
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      // All cases expect the same line, so one left by an earlier case would hide its absence.
      log->Clear();
      Owner o;
      SoundStream *s = nullptr;
      // The expected log line names SoundLib_CreateSyncSoundStream, so this call without a lock is
      // checked by the same code.
      EXPECT_FALSE(SoundLib_CreateSoundStream(b, &c.p, c.period, c.count, Owner::Callback, &o, &s));
      EXPECT_EQ(s, nullptr);
      EXPECT_TRUE(log->Has("SOUNDLIB: SoundLib_CreateSyncSoundStream: Invalid sound stream parameters.\n"));
   }
   // A refused stream must leave nothing on the backend's list.
   EXPECT_EQ(b->streamsHead, nullptr);
   SoundBackend_Destroy(b);
}

/* A backend that counts the stream operations it is asked for. */
struct CountingStream {
   // Must stay the first member: the library holds only a SoundStream pointer, and the operations
   // cast it back to CountingStream.
   SoundStream common;
   int starts, pauses, drains, discards, destroys;
   bool failStart;
};

// Start counts before it reports failure, so a refused start still shows as one call. Destroy only
// counts and frees nothing, as the stream is a static object.
const SoundStreamOps kCountingOps = {
   .Start = [](SoundStream *s) { ((CountingStream *)s)->starts++; return !((CountingStream *)s)->failStart; },
   .Pause = [](SoundStream *s) { ((CountingStream *)s)->pauses++; },
   .StopDrain = [](SoundStream *s) { ((CountingStream *)s)->drains++; },
   .StopDiscard = [](SoundStream *s) { ((CountingStream *)s)->discards++; },
   .Destroy = [](SoundStream *s) { ((CountingStream *)s)->destroys++; },
   .DataReady = [](SoundStream *) {},
   .Reserved = [](SoundStream *) {},
};

// The operations are plain function pointers, so their lambdas cannot capture anything and reach
// the stream through this global. It serves one stream at a time.
CountingStream gCounting;

const SoundBackendOps kCountingBackendOps = {
   .ApiBit = [](SoundBackend *) { return (SoundBackendType)SOUND_BACKEND_DUMMY; },
   .DefaultDevice = nullptr,
   .DeviceList = nullptr,
   .FreeDeviceList = nullptr,
   .CreateStream = [](SoundBackend *, const SoundStreamParams *, uint32_t, uint32_t,
                      MXUserRecLock *, void *) -> SoundStream * {
      // Set on each creation, because the reset before each case wipes the pointer as well.
      gCounting.common.ops = &kCountingOps;
      return &gCounting.common;
   },
   .Destroy = [](SoundBackend *) {},
};

TEST_F(SoundLibTest, StreamStateDecidesWhichOperationsRun)
{
   // The counts are those before the stream is destroyed. A pause or stop before the start changes
   // the state without calling the backend, and repeating a start or pause does not call it again.
   struct Case {
      const char *name;
      std::function<void(SoundStream *)> run;
      int starts, pauses, drains, discards;
      uint32_t state;
   } cases[] = {
      {"PauseBeforeStartCallsNothing", [](SoundStream *s) { SoundStream_Pause(s); }, 0, 0, 0, 0, SOUND_STREAM_PAUSED},
      {"StopBeforeStartCallsNothing", [](SoundStream *s) { SoundStream_StopDrain(s); }, 0, 0, 0, 0, SOUND_STREAM_STOPPED},
      {"StartTwiceStartsOnce", [](SoundStream *s) { SoundStream_Start(s); SoundStream_Start(s); }, 1, 0, 0, 0, SOUND_STREAM_STARTED},
      {"PauseWhileStarted", [](SoundStream *s) { SoundStream_Start(s); SoundStream_Pause(s); SoundStream_Pause(s); }, 1, 1, 0, 0, SOUND_STREAM_PAUSED},
      {"ResumeAfterPause", [](SoundStream *s) { SoundStream_Start(s); SoundStream_Pause(s); SoundStream_Start(s); }, 2, 1, 0, 0, SOUND_STREAM_STARTED},
      {"DiscardWhileStarted", [](SoundStream *s) { SoundStream_Start(s); SoundStream_StopDiscard(s); }, 1, 0, 0, 1, SOUND_STREAM_STOPPED},
      {"FailedStartLeavesStopped", [](SoundStream *s) { gCounting.failStart = true; EXPECT_FALSE(SoundStream_Start(s)); }, 1, 0, 0, 0, SOUND_STREAM_STOPPED},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      // Clears the counters and also failStart, which the last case sets.
      gCounting = CountingStream{};
      SoundBackend backend = {&kCountingBackendOps, nullptr, nullptr};
      Owner o;
      SoundStream *s = nullptr;
      ASSERT_TRUE(SoundLib_CreateSoundStream(&backend, &kCd, 1920, 1, Owner::Callback, &o, &s));
      EXPECT_EQ(s->state, (uint32_t)SOUND_STREAM_CREATED);
      c.run(s);
      EXPECT_EQ(gCounting.starts, c.starts);
      EXPECT_EQ(gCounting.pauses, c.pauses);
      EXPECT_EQ(gCounting.drains, c.drains);
      EXPECT_EQ(gCounting.discards, c.discards);
      EXPECT_EQ(s->state, c.state);
      // Destroying a started stream discards it first. ResumeAfterPause therefore goes from 0
      // discards to 1, while DiscardWhileStarted, already stopped, stays at 1. Both values are
      // taken beforehand because the state must not be read from a destroyed stream.
      int discards = gCounting.discards;
      bool live = s->state == SOUND_STREAM_STARTED;
      SoundStream_Destroy(s);
      EXPECT_EQ(gCounting.destroys, 1);
      EXPECT_EQ(gCounting.discards, discards + (live ? 1 : 0));
      EXPECT_EQ(backend.streamsHead, nullptr);
   }
}

struct Seen {
   std::mutex lock;
   std::vector<uint8_t> bytes;
   std::vector<uint32_t> rates; /* one per format notice */
   // A null buffer marks a format notice, which is kept apart from the audio; a rate of 0 in it
   // means that the stream stopped. The channel count is checked for audio only.
   static void Fn(void *data, uint32_t rate, uint32_t, uint32_t, uint32_t channels,
                  uint64_t timeUs, const void *buf, size_t len)
   {
      Seen *s = static_cast<Seen *>(data);
      std::lock_guard<std::mutex> g(s->lock);
      EXPECT_GT(timeUs, 0u);
      if (buf == nullptr) { /* a format notice */
         s->rates.push_back(rate);
         return;
      }
      EXPECT_EQ(channels, 2u);
      s->bytes.insert(s->bytes.end(), (const uint8_t *)buf, (const uint8_t *)buf + len);
   }
};

TEST_F(SoundLibTest, MuxConsumerSeesEveryBuffer)
{
   // The slot is set up before consumers are added and before the backend is created with the same
   // number; without it the backend would not be wrapped and the consumers would see nothing.
   SoundMux_InitConsumers(3, 0xf0003100);
   Seen seen, recordOnly;
   SoundMuxConsumer *h = SoundMux_AddConsumer(3, &seen, Seen::Fn, SOUND_DIRECTION_PLAYBACK);
   SoundMuxConsumer *r = SoundMux_AddConsumer(3, &recordOnly, Seen::Fn, SOUND_DIRECTION_RECORD);
   SoundBackend *b = SoundLib_CreateBackendMulti(3, SOUND_BACKEND_DUMMY, nullptr);
   ASSERT_NE(b, nullptr);
   // The wrapper reports the API of the backend inside it.
   EXPECT_EQ(b->ops->ApiBit(b), (SoundBackendType)SOUND_BACKEND_DUMMY);
   Owner o;
   o.limit = 5000;
   SoundStream *s = Create(b, kCd, &o, 960);
   ASSERT_NE(s, nullptr);
   ASSERT_TRUE(SoundStream_Start(s));
   // Five full periods of 960 carry 4800 bytes, the sixth the last 200, and the seventh request
   // finds the owner empty.
   ASSERT_TRUE(RunPollUntil([&] { return o.played == 5000 && o.dataRequests >= 7; }));
   SoundStream_StopDrain(s);
   SoundStream_Destroy(s);
   SoundBackend_Destroy(b);
   {
      std::lock_guard<std::mutex> g(seen.lock);
      // Exactly what the owner supplied: the 760 bytes it left unfilled in the sixth period are
      // not passed on.
      ASSERT_EQ(seen.bytes.size(), 5000u);
      for (size_t i = 0; i < 5000; i++) {
         ASSERT_EQ(seen.bytes[i], (uint8_t)(i * 7 + 1)) << i;
      }
      EXPECT_EQ(seen.rates, (std::vector<uint32_t>{48000, 0})); /* start, stop */
      EXPECT_TRUE(recordOnly.bytes.empty());
      EXPECT_TRUE(recordOnly.rates.empty());
   }
   // Consumers are removed before their slot is closed, and after the backend that fed them is
   // gone.
   SoundMux_RemoveConsumer(3, h);
   SoundMux_RemoveConsumer(3, r);
   SoundMux_ExitConsumers(3);
}

TEST_F(SoundLibTest, WrapWithoutInitialisedSlotGivesTheBackendItself)
{
   SoundBackend *d = SoundLib_CreateDummyBackend(nullptr);
   // Slot 5 has not been initialised. As the result is the same pointer, one destroy is enough.
   EXPECT_EQ(SoundMux_Wrap(5, d), d);
   SoundBackend_Destroy(d);
}

TEST_F(SoundLibTest, PhysicalFallsBackFromPulseToAlsa)
{
   nvltest::TempDir dir;
   // A path inside a new, empty directory, so no server can be listening there.
   std::string none = "unix:" + dir.Join("no-such-socket");
   setenv("PULSE_SERVER", none.c_str(), 1);
   const char *home = getenv("HOME");
   // Copied because the setenv below may invalidate the string that getenv returned; afterwards
   // the old pointer is only tested for null.
   std::string oldHome = home != nullptr ? home : "";
   setenv("HOME", dir.Path().c_str(), 1); /* no user's PulseAudio settings */
   struct Case {
      const char *name;
      bool disableAlsa;
      SoundBackendType expect; /* 0: no backend */
   } cases[] = {
      {"NoPulseServerGivesAlsa", false, SOUND_BACKEND_ALSA},
      {"NeitherGivesNull", true, 0},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      log->Clear();
      if (c.disableAlsa) {
         setenv("VM_ORRINLOADER_DISABLE_ALSA", "1", 1);
      } else {
         unsetenv("VM_ORRINLOADER_DISABLE_ALSA");
      }
      SoundBackend *b = SoundLib_CreateBackend(SOUND_BACKEND_PHYSICAL, nullptr);
      // Either line will do: both show that Pulse was tried and failed before ALSA had its turn.
      EXPECT_TRUE(log->Has("SOUNDLIB: SoundLib_CreatePulseBackend: failed to connect to Pulse server\n") ||
                  log->Has("SOUNDLIB: SoundLib_CreatePulseBackend: failed to connect to PA context"))
         << log->Text();
      if (c.expect == 0) {
         EXPECT_EQ(b, nullptr);
         EXPECT_TRUE(log->Has("SOUNDLIB: SoundLoadAlsa: Not loading ALSA library: 1\n"));
         EXPECT_TRUE(log->Has("SOUNDLIB: SoundLib_CreateAlsaBackend: Failed loading ALSA sound library.\n"));
      } else {
         ASSERT_NE(b, nullptr);
         EXPECT_EQ(b->ops->ApiBit(b), c.expect);
         EXPECT_TRUE(log->Has("SOUNDLIB: ALSA user-space library version: "));
         SoundBackend_Destroy(b);
      }
   }
   unsetenv("VM_ORRINLOADER_DISABLE_ALSA");
   unsetenv("PULSE_SERVER");
   // If HOME was not set before, it is removed again, since an empty value is not the same as
   // none.
   if (home != nullptr) {
      setenv("HOME", oldHome.c_str(), 1);
   } else {
      unsetenv("HOME");
   }
}

// Each statement runs in a child process, so the slots set up there do not remain in this one. The
// patterns accept any line number, so that moving the checks within their files does not break the
// test.
TEST(SoundLibDeathTest, BadMuxSlotsAndMonitorOnDummyPanic)
{
   EXPECT_DEATH(SoundMux_InitConsumers(8, 0), "VERIFY lib/soundlib/soundMuxBackend(\\.cpp)?:[0-9]+");
   EXPECT_DEATH({ SoundMux_InitConsumers(6, 0); SoundMux_InitConsumers(6, 0); },
                "VERIFY lib/soundlib/soundMuxBackend(\\.cpp)?:[0-9]+");
   // The parameters are otherwise valid, so the call gets past the general check and reaches the
   // dummy backend, which panics instead of returning false.
   EXPECT_DEATH({
      SoundBackend *b = SoundLib_CreateDummyBackend(nullptr);
      SoundStreamParams p = kCd;
      p.direction = SOUND_DIRECTION_RECORD_MONITOR;
      SoundStream *s;
      Owner o;
      SoundLib_CreateSoundStream(b, &p, 1920, 1, Owner::Callback, &o, &s);
   }, "NOT_IMPLEMENTED lib/soundlib/soundDummyBackend(\\.cpp)?:[0-9]+");
}

} // namespace
