/*
 * qvncSchedulerAvTest.cpp --
 *
 *    The A/V scheduler end to end: a scripted server stamps a tone and a
 *    run of frames on one clock, the decoder queues the frames and meters
 *    the tone into the client audio, which plays it through the file
 *    backend. The decoder runs on an injected clock stepped 10 ms at a
 *    time; each step hands the decoder what the server sent up to then,
 *    ticks the scheduler and lets the file backend take one period, so
 *    the device plays in step with the clock and the run is the same on
 *    every machine, however loaded.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "audioFixture.h"
#include "clientAudioFixture.h"
#include "decodeDriver.h"
#include "fakeClock.h"
#include "qvncClientAudio.h"
#include "qvncDecodeInt.h"
#include "rfbScriptServer.h"
#include "rfbUpdate.h"
#include "runUntil.h"

using namespace nvltest;
namespace af = audiofixture;

namespace {

const uint32_t kRate = 48000;
const double kBytesPerSecond = kRate * 2 * 2;
/* Server stamps are local time since the connection plus this, in seconds. */
const double kStampBase = 5.0;
const double kStep = 0.01;

std::atomic<double> &gNow = nvltest::FakeClockSeconds::now;

uint64_t
StampUs(double at)
{
   return (uint64_t)((kStampBase + at) * 1e6 + 0.5);
}

/* An update whose only rectangle is the frame stamp (little-endian microseconds). */
std::string
StampedFrame(uint64_t stampUs)
{
   std::string le;
   for (int i = 0; i < 8; i++) {
      le += (char)(stampUs >> (8 * i));
   }
   return rfbupdate::Update({rfbupdate::Rect(0, 0, 0, 0, QVNC_ENC_NVLFrameStamp) + le});
}

/* What the server sends at one moment of its clock. */
struct Send {
   double at;
   std::string bytes;
   int audio;          /* >= 0: the index of the audio message */
   uint64_t frameStamp;   /* non-zero: a frame with this stamp */
};

const QVNCDecoderCallbacks kClientAudio = [] {
   QVNCDecoderCallbacks cb = {};
   cb.audioStop = QVNCClientAudio_AudioStop;
   cb.audioData = QVNCClientAudio_AudioData;
   cb.audioMixer = QVNCClientAudio_AudioMixer;
   cb.audioQueueLevel = QVNCClientAudio_AudioQueueLevel;
   return cb;
}();

uint32_t
DeviceQueued()
{
   uint32_t queued = 0, capacity = 0;
   QVNCClientAudio_AudioQueueLevel(nullptr, &queued, &capacity);
   return queued;
}

class SchedulerAvBase : public ClientAudioFixture {
protected:
   void SetUp() override
   {
      ClientAudioFixture::SetUp();
      QVNCDecodeSetClock(nvltest::FakeClockSeconds::Now);
      gNow = 100.0;
   }
   void TearDown() override
   {
      QVNCDecodeSetClock(nullptr);
      ClientAudioFixture::TearDown();
   }
};

/*
 * The tone starts 1.2 s after the capabilities (past the first second,
 * whose audio the scheduler drops) and lasts 3 s in 100 ms messages, each
 * sent at its own stamp. Frames come every 40 ms from 2.2 s to 4.0 s,
 * stamped as sent; the first one is half a second late, so it is due
 * already when the scheduler shows it at once (the first frame after a
 * pause is always shown as it comes).
 */
std::vector<Send>
Timeline(bool ogg)
{
   std::vector<Send> out;
   out.push_back({0, RfbServerInit(16, 16, RfbPixelFormat32(), "av") +
                        std::string("\x7f\x00\x00\x08", 4) + RfbU32(0x10 | 0x100000),
                  -1, 0});
   const int messages = 30;
   auto packets = af::Encode(af::Tone(kRate, 2, 1000, kRate / 10 * messages), kRate, 2, 20);
   af::OggWriter w(3, kRate, 2);
   for (int k = 0; k < messages; k++) {
      double at = 1.2 + 0.1 * k;
      std::vector<std::string> group(packets.begin() + 5 * k, packets.begin() + 5 * k + 5);
      std::string payload = ogg ? (k == 0 ? w.Headers() : "") + w.Page(group) : af::Naked(group);
      out.push_back({at, af::AudioData(payload, kRate, 2, 16, 16, StampUs(at), ogg ? 3 : 7), k,
                     0});
   }
   out.push_back({2.2, StampedFrame(StampUs(1.7)), -1, StampUs(1.7)});
   for (int j = 1; j <= 45; j++) {
      double at = 2.2 + 0.04 * j;
      out.push_back({at, StampedFrame(StampUs(at)), -1, StampUs(at)});
   }
   std::stable_sort(out.begin(), out.end(),
                    [](const Send &a, const Send &b) { return a.at < b.at; });
   return out;
}

class SchedulerAv : public SchedulerAvBase, public ::testing::WithParamInterface<bool> {};

/* The tone as naked packets and in an Ogg stream: both carry their stamps. */
TEST_P(SchedulerAv, FramesWaitForTheToneAndGoOutInStampOrder)
{
   std::vector<Send> timeline = Timeline(GetParam());
   std::string stream;
   std::vector<uint64_t> ends, sentStamps;
   for (const Send &s : timeline) {
      stream += s.bytes;
      ends.push_back(stream.size());
      if (s.frameStamp != 0) {
         sentStamps.push_back(s.frameStamp);
      }
   }
   PowerOn({"sound.backendType=file", "sound.fileName=" + dir.Join("av")});
   RfbScriptServer server;
   ASSERT_TRUE(server.Start({RfbSend(stream)}));
   DecodeDriver drv;
   drv.recordAudio = true;
   drv.audioSink = &kClientAudio;
   drv.schedulerSlots = true;

   /*
    * The audio clock as the test sees it: the end stamp of the newest
    * tone message given to the decoder, less what the device still has
    * to play. Audio held back or dropped only moves the true clock
    * earlier, so this is the latest a frame may be shown.
    */
   double newestAudioEnd = 0;
   struct Release {
      double stamp, heard, now;
   };
   std::vector<Release> releases;
   drv.onFrameStamp = [&](uint64_t stamp) {
      double heard = newestAudioEnd - DeviceQueued() / kBytesPerSecond;
      releases.push_back({stamp / 1e6, heard, gNow});
   };
   ASSERT_TRUE(drv.Connect(server.Port(), DecodeDriver::DefaultSettings(), nullptr, false));

   size_t next = 0;
   for (int step = 0; step <= 600; step++) {
      gNow = 100.0 + step * kStep;
      double at = step * kStep + 1e-9;
      /* The device played the last step: one period leaves its queue. */
      uint32_t before = DeviceQueued();
      if (before > 0) {
         ASSERT_TRUE(RunPollUntil([&] { return DeviceQueued() < before; }, 10000))
            << "the file backend stopped taking audio at step " << step;
      }
      while (next < timeline.size() && timeline[next].at <= at) {
         ASSERT_TRUE(drv.RunTo(ends[next])) << "stream cut at send " << next;
         if (timeline[next].audio >= 0) {
            newestAudioEnd = kStampBase + timeline[next].at + 0.1;
         }
         next++;
      }
      ASSERT_EQ(drv.Status(), QVNC_SUCCESS);
      if (drv.timerActive) {
         QVNCDecode_PollScheduler(drv.decoder);
      }
   }
   ASSERT_EQ(next, timeline.size());

   std::vector<uint64_t> released = drv.frameStamps;
   EXPECT_EQ(released, sentStamps);   /* every frame, in stamp order */
   /* Two device periods cover the decoder's lookahead and the packet granularity. */
   const double slack = 2 * kStep;
   int held = 0;
   for (const Release &r : releases) {
      EXPECT_LE(r.stamp, r.heard + slack)
         << "frame " << r.stamp << " shown at " << r.now << " while " << r.heard
         << " was being heard";
      if (r.now - 100.0 - (r.stamp - kStampBase) >= 0.1) {
         held++;
      }
   }
   /* The frames did wait for the tone: most were shown well after they came. */
   EXPECT_GT(held, 30);
   EXPECT_FALSE(log->Has("frame queue filling up")) << log->Text();
   EXPECT_FALSE(drv.audio.empty());
}

INSTANTIATE_TEST_SUITE_P(Framing, SchedulerAv, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                            return std::string(info.param ? "Ogg" : "NakedPackets");
                         });

} // namespace
