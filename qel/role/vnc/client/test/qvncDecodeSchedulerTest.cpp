/*
 * qvncDecodeSchedulerTest.cpp --
 *
 *    The A/V scheduler on an injected clock: a decoder fed from memory
 *    (ServerInit, then whatever a row sends), with the callbacks recording
 *    timers, released frames (by their frame stamps), the audio passed on
 *    and the acknowledgements. One table of behaviours.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fakeClock.h"
#include "logLines.h"
#include "qvncDecodeInt.h"
#include "qvncDecodeScheduler.h"
#include "rfbScriptServer.h"
#include "rfbUpdate.h"

using namespace nvltest;

namespace {

using rfbupdate::Rect;
using rfbupdate::Update;

// Writing to this moves the time the decoder sees, in seconds, once the harness has installed the
// fake clock. Nothing else here advances it, so a row decides exactly when each frame arrives.
std::atomic<double> &gNow = nvltest::FakeClockSeconds::now;

// Plays both the network and the host application for one decoder. The recv callback only notes
// where the next bytes should go; Feed fills that buffer and reports it, and this leads to the
// next recv. Timers never fire on their own: a row calls Tick. The callbacks find the harness
// through the user pointer, so it must stay at one address for as long as the decoder lives.
struct Harness {
   QVNCDecoder *decoder = nullptr;
   uint8_t *dst = nullptr;
   uint32_t room = 0;
   bool pending = false;
   int timersAdded = 0;
   int timersRemoved = 0;
   bool timerOk = true;
   int flushes = 0;
   int updatesDone = 0;
   std::vector<uint64_t> released;   /* frame stamps, in decode order */
   std::vector<uint32_t> audio;      /* bytes passed per AudioData call */
   // What audioQueueLevel reports for the sound device, in bytes. Both stay zero unless a row sets
   // them before it sends audio.
   uint32_t queued = 0, capacity = 0;
   std::string sent;

   static Harness *Self(void *u) { return static_cast<Harness *>(u); }

   explicit Harness(const std::function<void(QVNCDecoderConfig *)> &tweak = nullptr)
   {
      QVNCDecoderCallbacks cb;
      memset(&cb, 0, sizeof cb);
      // Nothing is copied here. The request stays open until Feed serves it, and only the upper
      // limit r is kept.
      cb.recv = [](void *u, uint8_t *b, uint32_t, uint32_t r) {
         Self(u)->dst = b;
         Self(u)->room = r;
         Self(u)->pending = true;
      };
      // The message belongs to this callback, so its bytes are saved before it is freed.
      cb.send = [](void *u, uint8_t *m, uint32_t n) {
         Self(u)->sent.append(reinterpret_cast<char *>(m), n);
         free(m);
      };
      cb.frameStamp = [](void *u, uint64_t stamp) { Self(u)->released.push_back(stamp); };
      cb.updateDone = [](QVNCDecoder *, uint32_t, void *u) { Self(u)->updatesDone++; };
      // This callback is given the decoder and not the user pointer, so the harness is reached
      // through userData.
      cb.frameFlush = [](QVNCDecoder *d) { Self(d->userData)->flushes++; };
      // The answer tells the scheduler whether it has a timer. With timerOk false, installing one
      // fails.
      cb.addTimer = [](void *u, uint32_t) {
         Self(u)->timersAdded++;
         return Self(u)->timerOk;
      };
      cb.removeTimer = [](void *u) { Self(u)->timersRemoved++; };
      cb.audioData = [](void *u, const uint8_t *, uint32_t n, uint32_t, uint32_t, uint32_t,
                        uint32_t, uint32_t, uint64_t) { Self(u)->audio.push_back(n); };
      cb.audioQueueLevel = [](void *u, uint32_t *q, uint32_t *c) {
         *q = Self(u)->queued;
         *c = Self(u)->capacity;
      };
      QVNCDecoderSettings s;
      memset(&s, 0, sizeof s);
      QVNCDecode_DefaultConfig(&s.config);
      // Runs after the defaults are filled in and before the decoder is created, so a row changes
      // just the options it names. An empty function leaves the defaults.
      if (tweak) {
         tweak(&s.config);
      }
      // The clock and its start value are set before the decoder exists, so no time left by an
      // earlier row is seen. Times in the rows count from 100.0: 102 means two seconds after the
      // start.
      QVNCDecodeSetClock(nvltest::FakeClockSeconds::Now);
      gNow = 100.0;
      decoder = QVNCDecode_Create(&s, &cb);
      QVNCDecode_Start(decoder, this, nullptr);
      // Feed delivers only while a recv is open, so this has to come after Start.
      Feed(RfbServerInit(64, 32, RfbPixelFormat32(), "s"));
   }
   ~Harness()
   {
      // The decoder goes first, while the fake clock is still installed; the clock setting is not
      // tied to one decoder and is taken back afterwards.
      QVNCDecode_Destroy(decoder);
      QVNCDecodeSetClock(nullptr);
   }
   // Hands over the bytes in pieces as large as the decoder asks for. True means that each piece
   // was accepted and none was left over; it stops early if the decoder has no read open.
   bool Feed(const std::string &bytes)
   {
      size_t off = 0;
      bool ok = true;
      while (off < bytes.size() && pending) {
         uint32_t n = room < bytes.size() - off ? room : (uint32_t)(bytes.size() - off);
         memcpy(dst, bytes.data() + off, n);
         off += n;
         // Cleared before the call, because DataReceived may ask for more from within and set it
         // again. Clearing it afterwards would lose that request and end the loop.
         pending = false;
         // The call stands left of "&& ok" so that it is still made after an earlier piece has
         // failed.
         ok = QVNCDecode_DataReceived(decoder, n) == QVNC_SUCCESS && ok;
      }
      return ok && off == bytes.size();
   }
   QVNCDecodeScheduler *Sched() const { return decoder->scheduler; }
   /* ServerCaps (mouse mode from the server) with the audio-timestamp bit as asked. */
   bool Caps(bool stamps)
   {
      // The explicit length 4 keeps the zero bytes in the string. The header's last byte is the
      // size of the whole message: 4 header bytes and one 32-bit word make 8.
      return Feed(std::string("\x7f\x00\x00\x08", 4) + RfbU32(0x10 | (stamps ? 0x100000 : 0)));
   }
   // Stands in for the timer: time moves first, then the scheduler is polled at that time.
   void Tick(double at)
   {
      gNow = at;
      QVNCDecode_PollScheduler(decoder);
   }
};

/* One update carrying a frame stamp (microseconds), measured and queued as a server sends it. */
std::string
Frame(uint64_t stampUs)
{
   // Stamp 0 gives an update without rectangles. It never reaches the frameStamp callback, so rows
   // that use it count updatesDone instead of looking at released.
   if (stampUs == 0) {
      return Update({});
   }
   std::string le;
   for (int i = 0; i < 8; i++) {
      // Lowest byte first: 5000000 is 0x4C4B40 and goes out as 40 4B 4C followed by five zero
      // bytes.
      le += (char)(stampUs >> (8 * i));   /* little-endian on the wire */
   }
   return Update({Rect(0, 0, 0, 0, QVNC_ENC_NVLFrameStamp) + le});
}

// One behaviour. A null config keeps the defaults; run gets a harness that has had ServerInit but
// no ServerCaps, so each row starts by calling Caps with the stamp setting it needs.
struct SchedRow {
   const char *name;
   std::function<void(QVNCDecoderConfig *)> config;
   std::function<void(Harness &)> run;
};

std::vector<SchedRow>
Rows()
{
   return {
      {"NoSchedulerWhenBufferingIsDisabled",
       [](QVNCDecoderConfig *c) { c->disableAudioAndVideoBuffering = true; },
       [](Harness &h) {
          ASSERT_TRUE(h.Caps(true));
          EXPECT_EQ(h.Sched(), nullptr);
          ASSERT_TRUE(h.Feed(Frame(5000000)));
          EXPECT_EQ(h.released, (std::vector<uint64_t>{5000000}));   /* decoded on arrival */
          EXPECT_TRUE(LogLines::Shared()->Has(
             "QVNCDecodeBackend: A/V scheduling not allowed by config option"));
       }},
      {"ServerCapsCreateTheScheduler", nullptr,
       [](Harness &h) {
          ASSERT_TRUE(h.Caps(true));
          ASSERT_NE(h.Sched(), nullptr);
          EXPECT_TRUE(h.Sched()->audioTimestamps);
          EXPECT_DOUBLE_EQ(h.Sched()->maxTarget, 0.4);
       }},
      {"TwentyFirstFrameReleasesTheFirstWithAWarning", nullptr,
       [](Harness &h) {
          ASSERT_TRUE(h.Caps(true));
          for (uint64_t i = 1; i <= 21; i++) {
             // Frames arrive 10 ms apart, from 100.01 to 100.21, and no Tick is made, so only the
             // full queue can release one.
             gNow = 100.0 + 0.01 * i;
             ASSERT_TRUE(h.Feed(Frame(i * 1000000)));
          }
          EXPECT_EQ(h.released, (std::vector<uint64_t>{1000000}));
          EXPECT_EQ(h.Sched()->frameCount, 20u);
          EXPECT_TRUE(LogLines::Shared()->Has(
             "QVNCDecodeScheduler: frame queue filling up (count=1, audio"));
       }},
      {"WithoutStampsQuiescentAndEachFrameGoesOnTheNextTick", nullptr,
       [](Harness &h) {
          ASSERT_TRUE(h.Caps(false));
          h.flushes = 0;   /* ServerInit's mode change flushed once */
          ASSERT_TRUE(h.Feed(Frame(0)));
          EXPECT_TRUE(h.Sched()->quiescent);
          EXPECT_TRUE(h.released.empty());
          EXPECT_EQ(h.updatesDone, 0);
          EXPECT_EQ(h.timersAdded, 1);
          h.Tick(100.01);
          EXPECT_EQ(h.updatesDone, 1);
          EXPECT_EQ(h.flushes, 1);   /* the queue ran empty */
          // Both frames arrive in one piece but leave one per tick, hence the counts 2 and then 3.
          ASSERT_TRUE(h.Feed(Frame(0) + Frame(0)));
          h.Tick(100.02);
          EXPECT_EQ(h.updatesDone, 2);
          h.Tick(100.03);
          EXPECT_EQ(h.updatesDone, 3);
          /* A second without frames stops the timer. */
          h.Tick(101.5);
          // The last frames were fed at 100.01 and the last one was replayed at 100.03, so 101.5
          // is more than a second after either.
          EXPECT_EQ(h.timersRemoved, 1);
       }},
      {"TickBetweenPiecesOfAnUpdateKeepsItsMeasure", nullptr,
       [](Harness &h) {
          ASSERT_TRUE(h.Caps(false));
          ASSERT_TRUE(h.Feed(
             Update({Rect(0, 0, 1, 1, QVNC_ENC_RawRect) + std::string("\x11\x11\x11\x00", 4)})));
          /*
           * The queued frame is replayed while the next update has arrived
           * up to its first rectangle header: its measure (the rectangle's
           * size and the step that takes the next piece) must survive.
           */
          std::string next = Update(
             {Rect(0, 0, 2, 1, QVNC_ENC_CursorWithAlpha) + RfbU32(0) + std::string(8, '\x7f'),
              Rect(2, 0, 2, 1, QVNC_ENC_RawRect) +
                 std::string("\x44\x33\x22\x00\x88\x77\x66\x00", 8)});
          // 16 bytes are the 4-byte update header and the first 12-byte rectangle header, so the
          // tick falls just before the cursor's data.
          ASSERT_TRUE(h.Feed(next.substr(0, 16)));
          h.Tick(100.01);
          EXPECT_EQ(h.updatesDone, 1);
          // The cursor's data is 12 bytes, a 4-byte encoding and two 4-byte pixels. These 6 bytes
          // end in the middle of the first pixel, so the next tick interrupts a partly received
          // rectangle.
          ASSERT_TRUE(h.Feed(next.substr(16, 6)));
          h.Tick(100.02);   /* an empty queue: nothing replayed */
          ASSERT_TRUE(h.Feed(next.substr(22)));
          EXPECT_EQ(h.Sched()->frameCount, 1u) << "measured whole and queued";
          h.Tick(100.03);
          EXPECT_EQ(h.updatesDone, 2);
          EXPECT_EQ(h.decoder->status, QVNC_SUCCESS);
          uint32_t stride, w, hgt;
          const uint8_t *fb = QVNCDecode_GetFramebuffer(h.decoder, &stride, &w, &hgt);
          uint32_t px[2];
          // The raw rectangle starts at x = 2, so two 4-byte pixels are skipped. Wire bytes 44 33
          // 22 00 read as 0x00223344 in little-endian order.
          memcpy(px, fb + 2 * 4, 8);
          EXPECT_EQ(px[0], 0x00223344u);
          EXPECT_EQ(px[1], 0x00667788u);
       }},
      {"KeyPressKeepsItQuiescentForPointEightSeconds", nullptr,
       [](Harness &h) {
          ASSERT_TRUE(h.Caps(true));
          QVNCDecodeScheduler *s = h.Sched();
          struct {
             int strong;
             double at;
             bool quiescent;
          } probes[] = {{1, 100.79, true}, {1, 100.81, false}, {0, 100.49, true},
                        {0, 100.51, false}};
          for (const auto &p : probes) {
             // Each probe starts without the window of the one before, so a strong press lasting
             // to 100.8 cannot affect the weak probe at 100.51. The probes sit 10 ms to either
             // side of the limits, 0.8 s for strong input and 0.5 s for the other.
             s->activityUntil = 0;
             gNow = 100.0;
             QVNCDecode_NoteInput(h.decoder, p.strong);
             s->lastFrameTime = p.at - 0.1;   /* stamped frames keep coming */
             QVNCDecodeScheduler_NoteFrameTime(s, 1000000, p.at);
             EXPECT_EQ(s->quiescent, p.quiescent) << p.strong << " at " << p.at;
          }
          /* Sparse frames, and frames without a stamp, are quiescent too. */
          s->lastFrameTime = 101.0;
          // The gap of 0.3 s alone makes this quiescent: the frame has a stamp and the last input
          // window ended at 100.5.
          QVNCDecodeScheduler_NoteFrameTime(s, 1000000, 101.3);
          EXPECT_TRUE(s->quiescent);
          // The gap is back to 0.1 s, which was short enough in the probes, so here the missing
          // stamp is what counts.
          s->lastFrameTime = 101.2;
          QVNCDecodeScheduler_NoteFrameTime(s, 0, 101.3);
          EXPECT_TRUE(s->quiescent);
       }},
      {"AudioInItsFirstSecondIsDropped", nullptr,
       [](Harness &h) {
          ASSERT_TRUE(h.Caps(true));
          std::vector<uint8_t> pcm(4800, 0);
          // The second is counted from the start at 100.0 and not from the first audio: 100.9 is
          // too early, while 101.1 is accepted although only 0.2 s after the first packet.
          gNow = 100.9;
          QVNCDecodeScheduler_AudioIn(h.Sched(), pcm.data(), 4800, 48000, 16, 16, 2, 0, 1000000);
          EXPECT_FALSE(h.Sched()->audioActive);
          // Still zero, so a dropped packet does not even set the audio format.
          EXPECT_EQ(h.Sched()->sampleRate, 0u);
          gNow = 101.1;
          QVNCDecodeScheduler_AudioIn(h.Sched(), pcm.data(), 4800, 48000, 16, 16, 2, 0, 1000000);
          EXPECT_TRUE(h.Sched()->audioActive);
          EXPECT_EQ(h.Sched()->sampleRate, 48000u);
       }},
      {"WithoutAudioStampsAudioGoesStraightThrough", nullptr,
       [](Harness &h) {
          ASSERT_TRUE(h.Caps(false));
          std::vector<uint8_t> pcm(4800, 0);
          gNow = 102;
          QVNCDecodeScheduler_AudioIn(h.Sched(), pcm.data(), 4800, 48000, 16, 16, 2, 0, 1000000);
          EXPECT_EQ(h.audio, (std::vector<uint32_t>{4800}));
          EXPECT_FALSE(h.Sched()->audioActive);
       }},
      {"DeviceQueueOfPointThreeSecondsCapsAtPointTwoWithAWarning", nullptr,
       [](Harness &h) {
          ASSERT_TRUE(h.Caps(true));
          h.capacity = 57600;   /* 0.3 s at 48 kHz, 2 x 16 bits */
          std::vector<uint8_t> pcm(1920, 0);
          gNow = 102;
          // 48000 samples of 2 x 16 bits are 192000 bytes a second, so 57600 bytes of device queue
          // last 0.3 s and this packet 10 ms. The time 102 is past the first second, in which
          // audio is dropped.
          QVNCDecodeScheduler_AudioIn(h.Sched(), pcm.data(), 1920, 48000, 16, 16, 2, 0, 1000000);
          EXPECT_DOUBLE_EQ(h.Sched()->targetCap, 0.2);
          EXPECT_TRUE(LogLines::Shared()->Has(
             "QVNCDecodeSchedulerParameterChange: clientside hw audio queue is smaller than "
             "expected"));
          EXPECT_TRUE(LogLines::Shared()->Has(
             "QVNCDecodeSchedulerParameterChange: 300.0 ms, should ideally be 600.0 ms or more"));
       }},
      {"DeviceQueueOfOnePointFiveSecondsCapsAtTheMaximum", nullptr,
       [](Harness &h) {
          ASSERT_TRUE(h.Caps(true));
          h.capacity = 288000;   /* 1.5 s */
          std::vector<uint8_t> pcm(1920, 0);
          gNow = 102;
          QVNCDecodeScheduler_AudioIn(h.Sched(), pcm.data(), 1920, 48000, 16, 16, 2, 0, 1000000);
          // The cap stops at maxTarget, 0.4 by default, however much longer the device queue is.
          EXPECT_DOUBLE_EQ(h.Sched()->targetCap, 0.4);
          // Holds only because the shared log is cleared before each row; the row above logs this
          // very text.
          EXPECT_FALSE(LogLines::Shared()->Has("clientside hw audio queue is smaller"));
       }},
      {"DecodeTimeBoundsTheTarget", nullptr,
       [](Harness &h) {
          ASSERT_TRUE(h.Caps(true));
          QVNCDecodeScheduler *s = h.Sched();
          // Set far above the expected results so that it does not limit them.
          s->targetCap = 10;
          struct {
             // In the middle range the result is 0.025 divided by the decode time: 0.01 gives 2.5
             // and 0.05 gives 0.5. At 0.2 that would be 0.125, but the result does not go below
             // 0.2; at 0.001 it would be 25, but it stops at 3.6.
             double decode, want;
          } cases[] = {{0.01, 2.5}, {0.2, 0.2}, {0.001, 3.6}, {0.05, 0.5}};
          for (const auto &c : cases) {
             s->avgDecodeTime = c.decode;
             EXPECT_DOUBLE_EQ(QVNCDecodeSchedulerCapTarget(s, 100), c.want) << c.decode;
             // With 0 as the second argument the result is 0.2 whatever the decode time.
             EXPECT_DOUBLE_EQ(QVNCDecodeSchedulerCapTarget(s, 0), 0.2) << c.decode;
          }
       }},
      {"QueuedFramesPast256MiBReleaseTheOldest", nullptr,
       [](Harness &h) {
          ASSERT_TRUE(h.Caps(true));
          /* Frames of 63 one-MiB cut texts behind their update: four fit, not five. */
          std::string cut = std::string("\x03\x00\x00\x00", 4) + RfbU32(0xffff8) +
                            std::string(0xffff8, 'c');
          std::string texts;
          // A cut text is 8 header bytes and 0xffff8 characters, exactly 1 MiB. A frame is thus a
          // little over 63 MiB: four take about 252 MiB, a fifth would make 315.
          for (int i = 0; i < 63; i++) {
             texts += cut;
          }
          for (uint64_t i = 1; i <= 5; i++) {
             std::string f = Frame(i * 1000000) + texts;
             gNow = 100.0 + 0.01 * i;
             // Queued directly, without the decoder's reading and measuring, so that the cut texts
             // count as part of the frame.
             QVNCDecodeScheduler_QueueFrame(h.Sched(),
                                            reinterpret_cast<const uint8_t *>(f.data()),
                                            (uint32_t)f.size(), i * 1000000, gNow);
          }
          EXPECT_EQ(h.released, (std::vector<uint64_t>{1000000}));
          EXPECT_EQ(h.Sched()->frameCount, 4u);
          EXPECT_LE(h.Sched()->queuedBytes, QVNC_SCHED_MAX_QUEUED_BYTES);
       }},
      {"TimerThatCannotBeInstalledReleasesAtOnce", nullptr,
       [](Harness &h) {
          h.timerOk = false;
          ASSERT_TRUE(h.Caps(true));
          ASSERT_TRUE(h.Feed(Frame(1000000)));
          // No Tick was made: without a timer nothing would come back for the frame, so it goes
          // out while it is being fed.
          EXPECT_EQ(h.released, (std::vector<uint64_t>{1000000}));
          EXPECT_TRUE(LogLines::Shared()->Has("QVNCDecodeScheduler_QueueFrame: couldn't enable polling"));
       }},
      {"ExtensionMessageRidesWithTheQueuedFrame", nullptr,
       [](Harness &h) {
          ASSERT_TRUE(h.Caps(true));
          ASSERT_TRUE(h.Feed(Frame(1000000)));
          uint32_t before = h.Sched()->frames[0].length;
          /* Unified caps (sub-id 10) join the frame and drain the queue. */
          ASSERT_TRUE(h.Feed(std::string("\x7f\x0a\x00\x10", 4) + RfbU32(999) + RfbU32(0) +
                             RfbU32(1)));
          // The whole message is added, its 4-byte header and three 32-bit words.
          EXPECT_EQ(h.Sched()->frames[0].length, before + 16);
          EXPECT_TRUE(h.Sched()->releaseAll);
          // The message is only stored so far. Its effect must wait for the frame it follows, and
          // releaseAll takes hold at the next tick.
          EXPECT_FALSE(h.decoder->unifiedCapsSeen);
          h.Tick(100.01);
          EXPECT_EQ(h.released, (std::vector<uint64_t>{1000000}));
          EXPECT_TRUE(h.decoder->unifiedCapsSeen);   /* read right after the update */
       }},
      {"OtherMessagesFlushTheQueueFirst", nullptr,
       [](Harness &h) {
          ASSERT_TRUE(h.Caps(true));
          ASSERT_TRUE(h.Feed(Frame(1000000) + Frame(2000000)));
          EXPECT_TRUE(h.released.empty());
          // Type 1 is SetColourMapEntries, here with first colour 0 and a count of 0, so the
          // message changes no colours and only its effect on the queue shows.
          ASSERT_TRUE(h.Feed(std::string("\x01\x00", 2) + RfbU16(0) + RfbU16(0)));
          // Both frames are out, in order and without a tick, before the message is handled.
          EXPECT_EQ(h.released, (std::vector<uint64_t>{1000000, 2000000}));
          EXPECT_TRUE(LogLines::Shared()->Has(
             "QVNCDecode: QVNCDecodeReadMessage: flushing scheduler on msg 1"));
       }},
      {"AudioStopResetsThePreRoll", nullptr,
       [](Harness &h) {
          ASSERT_TRUE(h.Caps(true));
          std::vector<uint8_t> pcm(1920, 0);
          gNow = 102;
          QVNCDecodeScheduler_AudioIn(h.Sched(), pcm.data(), 1920, 48000, 16, 16, 2, 0, 1000000);
          EXPECT_TRUE(h.Sched()->preRollActive);
          QVNCDecode_AudioStopped(h.decoder);
          EXPECT_FALSE(h.Sched()->preRollActive);
          EXPECT_TRUE(h.Sched()->audioStopped);
          QVNCDecode_DisableSchedulerAudio(h.decoder);
          // The stamp is 10000 further on, the 10 ms that 1920 bytes last, so this packet follows
          // on from the first and is not refused for a gap.
          QVNCDecodeScheduler_AudioIn(h.Sched(), pcm.data(), 1920, 48000, 16, 16, 2, 0, 1010000);
          EXPECT_TRUE(h.Sched()->audioStopped);   /* ignored for good */
          // The first packet was held for the pre-roll and the second ignored, so the device got
          // neither.
          EXPECT_TRUE(h.audio.empty());
       }},
   };
}

class Scheduler : public ::testing::TestWithParam<SchedRow> {};

TEST_P(Scheduler, Behaves)
{
   // The log is shared by all rows, so it is emptied before the harness is built: lines from an
   // earlier row would satisfy Has, and those logged while this decoder starts are kept.
   LogLines::Shared()->Clear();
   Harness h(GetParam().config);
   GetParam().run(h);
}

INSTANTIATE_TEST_SUITE_P(Rows, Scheduler, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<SchedRow> &info) {
                            // The row's name becomes part of the test's name, so it must be unique
                            // and made of letters, digits and underscores only.
                            return std::string(info.param.name);
                         });

}  // namespace
