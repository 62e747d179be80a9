/*
 * qvncDecodeAudioTest.cpp --
 *
 *    The decoder's audio: a scripted server sends a ServerInit and then
 *    audio messages carrying a libopus-encoded tone, naked or in Ogg;
 *    each row checks what reached the audio slots, what was logged and
 *    what the client sent back.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "audioFixture.h"
#include "decodeDriver.h"
#include "logLines.h"
#include "rfbScriptServer.h"

using namespace nvltest;
namespace af = audiofixture;

namespace {

// Plays scripted audio streams to the decoder, one table row per case. A row's stream function
// builds the server's bytes; the test body sends them after a ServerInit, runs the decoder,
// compares its status and then hands the driver's recording and the log to the row's check. The
// expected sizes rest on the constants here: 48 samples per channel and millisecond, less the
// lookahead at the start of a stream. The log is shared between tests, so it has to be cleared
// before the row's bytes are sent.
const uint32_t kRate = 48000;
const uint32_t kLookahead = 312;   /* libopus's encoder delay at 48 kHz */
// Needs 33 bits, so a timestamp cut to 32 would show: the low word is 0x23456789 and the high word
// is 1.
const uint64_t kT = 0x123456789ull;

/* 40 ms of a 1 kHz tone in 5 ms packets, stereo unless said. */
std::vector<std::string>
TonePackets(uint32_t channels = 2, double frameMs = 5, uint32_t frames = 1920)
{
   // The lengths fix the packet count: 1920 frames are 40 ms, which 5 ms packets of 240 frames
   // split into 8. Rows that need a ninth packet ask for 2160 frames.
   return af::Encode(af::Tone(kRate, channels, 1000, frames), kRate, channels, frameMs);
}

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

size_t
Samples(const DecodeDriver::AudioCall &c)
{
   // Counts samples per channel, at two bytes each: 960 bytes of stereo are 240.
   return c.pcm.size() / (c.channels * 2);
}

struct Row {
   const char *name;
   // Called from the test body, so the tone is encoded when the row runs and not while the table
   // is built.
   std::function<std::string()> stream;
   std::function<void(DecodeDriver &, LogLines *)> check;
   QVNCResult result = QVNC_SUCCESS;
};

std::vector<Row>
Rows()
{
   // The number after the timestamp in AudioData is the codec: 7 goes with naked packets, 3 with
   // Ogg, and 5 is one the decoder does not know.
   return {
      {"UnknownCodecMakesNoStream",
       [] { return af::AudioData(af::Naked(TonePackets()), kRate, 2, 16, 16, kT, 5); },
       [](DecodeDriver &d, LogLines *log) {
          EXPECT_TRUE(d.audio.empty());
          EXPECT_FALSE(log->Has("QVNCDecodeAudio: Recreating audio stream\n"));
       }},
      {"NakedToneIsShortenedByTheLookahead",
       [] { return af::AudioData(af::Naked(TonePackets()), kRate, 2, 16, 16, kT, 7); },
       [](DecodeDriver &d, LogLines *log) {
          ASSERT_EQ(d.audio.size(), 1u);
          const auto &c = d.audio[0];
          // 1920 - 312 leaves 1608 samples.
          EXPECT_EQ(Samples(c), 1920u - kLookahead);
          EXPECT_EQ(c.timestamp, kT);
          EXPECT_EQ(c.rate, kRate);
          EXPECT_EQ(c.channels, 2u);
          // The codec number comes back in the top byte of the flags.
          EXPECT_EQ(c.flags, 7u << 24);
          const int16_t *pcm = reinterpret_cast<const int16_t *>(c.pcm.data());
          // Skips the first 480 samples (10 ms) and measures the remaining 1128. The pointer moves
          // by 2 * 480 because the two channels are interleaved.
          EXPECT_GT(af::ToneShare(pcm + 2 * 480, Samples(c) - 480, 2, kRate, 1000), 0.9);
          EXPECT_TRUE(log->Has("QVNCDecodeAudio: Recreating audio stream\n"));
       }},
      {"SameFormatKeepsTheStreamAndAChannelChangeRecreatesIt",
       [] {
          return af::AudioData(af::Naked(TonePackets()), kRate, 2, 16, 16, kT, 7) +
                 af::AudioData(af::Naked(TonePackets()), kRate, 2, 16, 16, kT + 40000, 7) +
                 af::AudioData(af::Naked(TonePackets(1)), kRate, 1, 16, 16, kT + 80000, 7);
       },
       [](DecodeDriver &d, LogLines *log) {
          // The stop has to come before the mono data, so the old format ends before the new one
          // begins.
          EXPECT_EQ(d.audioEvents, (std::vector<std::string>{"data", "data", "stop", "data"}));
          ASSERT_EQ(d.audio.size(), 3u);
          EXPECT_EQ(d.audio[2].channels, 1u);
          /* A new stream starts a new decoder, lookahead and all. */
          EXPECT_EQ(Samples(d.audio[2]), 1920u - kLookahead);
          // The one destroy belongs to the channel change; the last stream still exists while the
          // check runs.
          EXPECT_EQ(Count(log, "QVNCDecodeAudio: Destroying audio stream\n"), 1);
          EXPECT_EQ(Count(log, "QVNCDecodeAudio: Recreating audio stream\n"), 2);
       }},
      {"IncrementalBytesExtrapolateTheTimestamp",
       [] {
          auto p = TonePackets(2, 5, 2160);
          // The ninth packet travels in a message that carries no format or timestamp of its own,
          // so both must come from the message before it.
          return af::AudioData(af::Naked(p, 0, 8), kRate, 2, 16, 16, kT, 7) +
                 af::IncrementalAudio(af::Naked(p, 8, 1));
       },
       [](DecodeDriver &d, LogLines *) {
          ASSERT_EQ(d.audio.size(), 2u);
          EXPECT_EQ(d.audio[1].pcm.size(), 960u);
          // Timestamps count microseconds. The step of 5000 is the length of the 5 ms delivered
          // here, not of the 40 ms before it.
          EXPECT_EQ(d.audio[1].timestamp, kT + 5000);
       }},
      {"OutputIsSixteenBitsWhateverTheMessageSays",
       [] {
          auto p = TonePackets(2, 5, 2160);
          return af::AudioData(af::Naked(p, 0, 8), kRate, 2, 24, 32, kT, 7) +
                 af::IncrementalAudio(af::Naked(p, 8, 1));
       },
       [](DecodeDriver &d, LogLines *) {
          ASSERT_EQ(d.audio.size(), 2u);
          for (const auto &c : d.audio) {
             EXPECT_EQ(c.bits, 16u);
             EXPECT_EQ(c.containerBits, 16u);
          }
          EXPECT_EQ(d.audio[1].pcm.size(), 960u);
          // The step must follow the 16-bit output: 960 bytes read as 32-bit stereo would last
          // only 2500.
          EXPECT_EQ(d.audio[1].timestamp, kT + 5000);
       }},
      {"SixtyMillisecondPacketGives2880Samples",
       [] {
          auto p = TonePackets(2, 60, 5760);
          return af::AudioData(af::Naked(p, 0, 1), kRate, 2, 16, 16, kT, 7) +
                 af::IncrementalAudio(af::Naked(p, 1, 1));
       },
       [](DecodeDriver &d, LogLines *) {
          ASSERT_EQ(d.audio.size(), 2u);
          // The lookahead comes off the first packet of the stream only: 2568 samples, then the
          // full 2880.
          EXPECT_EQ(Samples(d.audio[0]), 2880u - kLookahead);
          EXPECT_EQ(Samples(d.audio[1]), 2880u);
       }},
      {"OggSerialThreeDecodesAndItsEndStopsAudio",
       [] {
          af::OggWriter w(3, kRate, 2);
          auto p = TonePackets();
          std::string first = w.Headers() + w.Page({p.begin(), p.begin() + 4});
          // The flag marks the end of the Ogg stream, and that alone must bring the "stop"; no
          // format change follows.
          std::string last = w.Page({p.begin() + 4, p.end()}, true);
          return af::AudioData(first, kRate, 2, 16, 16, kT, 3) + af::IncrementalAudio(last);
       },
       [](DecodeDriver &d, LogLines *) {
          EXPECT_EQ(d.audioEvents, (std::vector<std::string>{"data", "data", "stop"}));
          size_t total = 0;
          for (const auto &c : d.audio) {
             total += Samples(c);
          }
          // Only the sum is fixed, not how the samples are split between the two deliveries.
          EXPECT_EQ(total, 1920u - kLookahead);
       }},
      {"OggSerialFourIsIgnored",
       [] {
          af::OggWriter w(4, kRate, 2);
          auto p = TonePackets();
          return af::AudioData(w.Headers() + w.Page(p), kRate, 2, 16, 16, kT, 3);
       },
       [](DecodeDriver &d, LogLines *log) {
          EXPECT_TRUE(d.audio.empty());
          // The message itself is accepted and a stream made for it; the pages are what gets
          // dropped, unlike with the unknown codec.
          EXPECT_TRUE(log->Has("QVNCDecodeAudio: Recreating audio stream\n"));
       }},
      {"MixerTypeTwoLogsOnceAndCallsNothing",
       [] {
          // Arguments are channel, message type, then data. Only the last message has a supported
          // pair, so it alone reaches the slot.
          return af::Mixer(0, 2, 5) + af::Mixer(0, 2, 6) + af::Mixer(3, 1, 7) +
                 af::Mixer(1, 1, 0xfffa0000u, 9);
       },
       [](DecodeDriver &d, LogLines *log) {
          EXPECT_EQ(d.mixer, (std::vector<std::vector<uint32_t>>{{1, 1, 0xfffa0000u, 9}}));
          EXPECT_EQ(Count(log, "Ignoring audio mixer message for an unsupported msgType=2, "
                               "channelId=0, data=5."), 1);
          EXPECT_EQ(Count(log, "Ignoring audio mixer message for an unsupported channelId=3, "
                               "msgType=1, data=7"), 1);
       }},
      {"AcknowledgedWhenTheServerOffersIt",
       [] {
          // The braces build the string from single characters, which keeps the zero byte. The
          // length 8 counts the four header bytes too.
          std::string caps = std::string{(char)127, 0} + RfbU16(8) + RfbU32(0x400);
          return caps + af::AudioData(af::Naked(TonePackets()), kRate, 2, 16, 16, kT, 7, true);
       },
       [](DecodeDriver &d, LogLines *) {
          // Twelve bytes: a four-byte header, then the timestamp with its low word first.
          std::string ack = std::string{(char)127, 7, 0, 12} + RfbU32((uint32_t)kT) +
                            RfbU32((uint32_t)(kT >> 32));
          EXPECT_NE(d.sent.find(ack), std::string::npos) << Hex(d.sent);
       }},
      {"PayloadOverSixteenMebibytesIsAProtocolError",
       [] {
          // One byte over 16 MiB is announced and no payload follows, so the decoder must fail on
          // the length alone.
          return std::string{(char)127, 3} + RfbU16(36) + RfbU32(0x1000001) +
                 std::string(28, '\0');
       },
       [](DecodeDriver &d, LogLines *) { EXPECT_TRUE(d.audio.empty()); }, QVNC_INTERNAL_ERROR},
      {"UndecodablePacketsAreSkipped",
       [] {
          auto p = TonePackets();
          p.insert(p.begin() + 1, std::string("\xff\xff\xff", 3));
          /* The last length runs past the end and is cut to the bytes left. */
          return af::AudioData(af::Naked(p) + RfbU16(999) + p[2], kRate, 2, 16, 16, kT, 7);
       },
       [](DecodeDriver &d, LogLines *) {
          ASSERT_EQ(d.audio.size(), 1u);
          // Nine packets decode: the eight of the tone and p[2], repeated after the oversized
          // length. The three 0xff bytes add nothing, which gives 1848 samples.
          EXPECT_EQ(Samples(d.audio[0]), 1920u + 240 - kLookahead);
       }},
   };
}

// GoogleTest finds this through the row's namespace and prints the name instead of the raw bytes
// of the struct.
void
PrintTo(const Row &row, std::ostream *os)
{
   *os << row.name;
}

class DecodeAudio : public ::testing::TestWithParam<Row> {};

TEST_P(DecodeAudio, DeliversWhatTheServerSent)
{
   const Row &row = GetParam();
   LogLines *log = LogLines::Shared();
   log->Clear();
   RfbScriptServer server;
   // The stream opens with ServerInit and no version exchange, which the decoder accepts as a
   // start.
   ASSERT_TRUE(server.Start({RfbSend(RfbServerInit(64, 32, RfbPixelFormat32(), "s")),
                             RfbSend(row.stream())}));
   DecodeDriver drv;
   drv.recordAudio = true;
   ASSERT_TRUE(drv.Connect(server.Port(), DecodeDriver::DefaultSettings(), nullptr, false));
   drv.Run(60000);
   EXPECT_EQ(drv.Status(), row.result) << log->Text();
   // Runs for failing rows too, while the driver and its decoder still exist.
   row.check(drv, log);
}

INSTANTIATE_TEST_SUITE_P(Rows, DecodeAudio, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<Row> &info) {
                            // Becomes part of the test name, so row names must be unique and hold
                            // only letters, digits and underscores.
                            return std::string(info.param.name);
                         });

} // namespace
