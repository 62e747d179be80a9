/*
 * Checks the PCM helpers against values worked out by hand, so a change in rounding, clamping or
 * nibble order shows up as a failed comparison. The 16-bit scaling rules run as a table of cases
 * through one parameterised test; the other formats and conversions have tests of their own. Log
 * output is checked through the shared LogLines object, which has to be cleared before the call
 * under test. The ADPCM tests feed encoder output to the decoder and compare the two states.
 */
#include <gtest/gtest.h>

#include <math.h>
#include <stdint.h>
#include <string.h>
#include <vector>

#include "logLines.h"
#include "sndConvert.h"

namespace {

// One row of the scaling table. The channel count is not stored: it is the number of gains, so a
// mono case lists one gain.
struct Scale16Case {
   const char *name;
   std::vector<int16_t> in;
   std::vector<double> gains;
   bool allowGain;
   bool mute;
   std::vector<int16_t> out;
};

class Scale16 : public ::testing::TestWithParam<Scale16Case> {};

TEST_P(Scale16, GivesExpectedSamples)
{
   const Scale16Case &c = GetParam();
   // Prefilled with a pattern that none of the rows expects, so a sample left unwritten fails the
   // comparison.
   std::vector<int16_t> dst(c.in.size(), 0x5555);
   // A copy, because the function writes normalised gains back and the test parameter is const.
   std::vector<double> g = c.gains;
   SndConvertScaleDataInt(dst.data(), c.in.data(), c.in.size() * 2,
                          (uint32_t)g.size(), 16, g.data(), c.mute, c.allowGain);
   EXPECT_EQ(dst, c.out);
}

// Two rows depend on exact thresholds and order. A gain of 1.000000001 is 1e-9 from unity, inside
// the 1e-8 tolerance, so it copies. Five samples over three channels leave samples 3 and 4 in a
// partial frame, which take the gains 0.5 and 1.0.
INSTANTIATE_TEST_SUITE_P(
   SndConvert, Scale16,
   ::testing::Values(
      Scale16Case{"HalfGainRoundsByAddingHalf", {1000, -1000}, {0.5, 0.5}, false, false, {500, -499}},
      Scale16Case{"AllowGainClampsToMax", {20000, -20000}, {2.0}, true, false, {32767, -32768}},
      Scale16Case{"GainAboveOneWithoutAllowIsCopy", {20000, -3}, {2.0}, false, false, {20000, -3}},
      Scale16Case{"NearUnityGainIsPlainCopy", {123, -7, 32767}, {1.000000001}, false, false, {123, -7, 32767}},
      Scale16Case{"ZeroGainIsSilence", {123, -7}, {0.0, 0.0}, false, false, {0, 0}},
      Scale16Case{"NegativeGainIsSilence", {123, -7}, {-1.0}, true, false, {0, 0}},
      Scale16Case{"MuteIsSilence", {123, -7}, {1.0}, false, true, {0, 0}},
      Scale16Case{"PerChannelGains", {1000, 1000, 1000, 1000}, {1.0, 0.5}, false, false, {1000, 500, 1000, 500}},
      Scale16Case{"TrailingPartialFrameUsesLeadingGains", {1000, 1000, 1000, 1000, 1000}, {0.5, 1.0, 0.25}, false, false,
                  {500, 1000, 250, 500, 1000}}),
   [](const ::testing::TestParamInfo<Scale16Case> &i) { return std::string(i.param.name); });

// At half gain 0 becomes -64 + 0.5 + 128 = 64.5, cut to 64, and 255 becomes 63.5 + 0.5 + 128 =
// 192. Muting must give the midpoint 128, not 0.
TEST(SndConvert, EightBitScalesAroundMidpoint)
{
   uint8_t in[2] = {0, 255};
   uint8_t out[2];
   double g = 0.5;
   SndConvert_Scale(out, in, 2, 1, 8, &g, false);
   EXPECT_EQ(out[0], 64);
   EXPECT_EQ(out[1], 192);
   SndConvert_Scale(out, in, 2, 1, 8, &g, true);
   EXPECT_EQ(out[0], 128);
}

// Doubling gives 4000000000 either way, outside int32_t, so both ends of the clamp are exercised.
TEST(SndConvert, ThirtyTwoBitClampsWithAllowGain)
{
   int32_t in[2] = {2000000000, -2000000000};
   int32_t out[2];
   double g = 2.0;
   SndConvert_ScaleGain(out, in, sizeof in, 1, 32, &g, false);
   EXPECT_EQ(out[0], INT32_MAX);
   EXPECT_EQ(out[1], INT32_MIN);
}

// The caller's array itself is checked: the negative gain comes back as 0, and 4.0 is capped
// because SndConvert_Scale does not allow amplification.
TEST(SndConvert, GainsAreNormalisedInPlace)
{
   int16_t in[2] = {1, 1}, out[2];
   double g[2] = {-3.0, 4.0};
   SndConvert_Scale(out, in, sizeof in, 2, 16, g, false);
   EXPECT_EQ(g[0], 0.0);
   EXPECT_EQ(g[1], 1.0);
}

TEST(SndConvert, TwentyFourBitSamplesOnlyLog)
{
   nvltest::LogLines *log = nvltest::LogLines::Shared();
   log->Clear();
   uint8_t in[6] = {1, 2, 3, 4, 5, 6}, out[6] = {9, 9, 9, 9, 9, 9};
   // Must not be near 1.0: unity gain would copy the data before the sample size is looked at, and
   // nothing would be logged.
   double g = 0.5;
   SndConvert_Scale(out, in, 6, 1, 24, &g, false);
   EXPECT_TRUE(log->Has("SNDCONVERT: SndConvertScaleDataInt: Error unsupported format, cannot scale PCM samples.\n"));
   for (uint8_t b : out) {
      EXPECT_EQ(b, 9);
   }
   // The mute path reports from SndConvertSilenceSamples instead, and it too has to leave the
   // output alone.
   SndConvert_Scale(out, in, 6, 1, 24, &g, true);
   EXPECT_TRUE(log->Has("SNDCONVERT: SndConvertSilenceSamples: Error unsupported format, cannot mute volume.\n"));
   EXPECT_EQ(out[0], 9);
}

TEST(SndConvert, DecibelsToGain)
{
   EXPECT_NEAR(SndConvert_DbToGain(-393216), 0.501, 0.001);
   EXPECT_EQ(SndConvert_DbToGain(0), 1.0);
   EXPECT_NEAR(SndConvert_DbToGain(6 * 65536), 1.995, 0.001);
   EXPECT_EQ(SndConvert_DbToGainCapped(6 * 65536), 1.0);
}

TEST(SndConvert, AttenuateMutesAndScalesPerChannel)
{
   int16_t in[4] = {10000, 10000, 10000, 10000}, out[4];
   uint32_t att[2] = {6, 0};
   bool chMute[2] = {false, true};
   SndConvert_Attenuate(out, in, sizeof in, 16, 2, att, chMute, false);
   // 6 dB down is a factor of 0.50119, so 10000 becomes about 5012; the tolerance absorbs the
   // rounding.
   EXPECT_NEAR(out[0], 5012, 1);
   EXPECT_EQ(out[1], 0);
}

TEST(SndConvertDeathTest, AttenuateRefusesMoreThanEightChannels)
{
   // The arrays really hold nine entries, so the channel check is the one thing that can stop the
   // call.
   int16_t buf[9] = {};
   uint32_t att[9] = {};
   bool chMute[9] = {};
   EXPECT_DEATH(SndConvert_Attenuate(buf, buf, sizeof buf, 16, 9, att, chMute, false),
                "VERIFY lib/sound/sndConvert(\\.cpp)?:[0-9]+");
}

TEST(SndConvert, FormatAndChannelConversions)
{
   uint8_t u8[3] = {0, 128, 255};
   int16_t s16[3];
   SndConvert_U8ToS16(s16, u8, 3);
   EXPECT_EQ(s16[0], -32768);
   EXPECT_EQ(s16[1], 0);
   EXPECT_EQ(s16[2], 32512);

   int32_t s32[2] = {0x12345678, -65536};
   // Writes two samples over the three from the step before, so s16[2] is stale from here on.
   SndConvert_S32ToS16(s16, s32, 2);
   EXPECT_EQ(s16[0], 0x1234);
   EXPECT_EQ(s16[1], -1);

   int16_t mono[2] = {5, -6}, stereo[4];
   SndConvert_MonoToStereo16(stereo, mono, sizeof mono);
   EXPECT_EQ((std::vector<int16_t>(stereo, stereo + 4)), (std::vector<int16_t>{5, 5, -6, -6}));

   int16_t st[4] = {3, 0, -3, 0}, mo[2];
   SndConvert_StereoToMono16(mo, st, sizeof st);
   EXPECT_EQ(mo[0], 1);
   EXPECT_EQ(mo[1], -1); /* toward zero */

   uint8_t l[8] = {1, 2, 3, 4, 5, 6, 7, 8}, r[8] = {9, 10, 11, 12, 13, 14, 15, 16}, il[16];
   SndConvert_Interleave32(il, l, r, 8);
   const uint8_t want[16] = {1, 2, 3, 4, 9, 10, 11, 12, 5, 6, 7, 8, 13, 14, 15, 16};
   EXPECT_EQ(memcmp(il, want, 16), 0);
}

TEST(SndConvert, ImaEncodeOfSilenceStaysAtIndexZero)
{
   int16_t s[3] = {0, 0, 0};
   // Starting from 0xff shows that the encoder clears its output, including the unused high nibble
   // that three samples leave in the second byte.
   uint8_t codes[2] = {0xff, 0xff};
   SndConvertImaState st = {0, 0};
   SndConvert_ImaAdpcmEncode(codes, s, 1, 3, &st);
   EXPECT_EQ(codes[0], 0);
   EXPECT_EQ(codes[1], 0);
   EXPECT_EQ(st.index, 0);
}

TEST(SndConvert, ImaDecodeReproducesEncoderPredictor)
{
   /* A 1 kHz tone at 48 kHz on the left channel of a stereo buffer. */
   const size_t n = 480;
   std::vector<int16_t> tone(2 * n, 0);
   for (size_t i = 0; i < n; i++) {
      tone[2 * i] = (int16_t)(12000 * sin(2 * M_PI * 1000.0 * i / 48000.0));
   }
   std::vector<uint8_t> codes(n / 2);
   SndConvertImaState enc = {0, 0};
   // Two samples per call fill exactly one byte, so the state alone carries the stream from call
   // to call. Stride 2 skips the silent right channel.
   for (size_t i = 0; i < n; i += 2) {
      SndConvert_ImaAdpcmEncode(&codes[i / 2], &tone[2 * i], 2, 2, &enc);
   }
   std::vector<int16_t> out(n, 0);
   SndConvertImaState dec = {0, 0};
   SndConvert_ImaAdpcmDecode(out.data(), codes.data(), 1, codes.size(), &dec);
   // The encoder advances its state with the decoder's step, so equal codes from equal starting
   // states must end in exactly the same place, not just close to it.
   EXPECT_EQ(dec.predictor, enc.predictor);
   EXPECT_EQ(dec.index, enc.index);
   double err = 0;
   // 48 samples are one full period of the tone at this rate.
   for (size_t i = 48; i < n; i++) { /* past the step ramp-up */
      err = fmax(err, fabs((double)out[i] - tone[2 * i]));
   }
   EXPECT_LT(err, 2000.0); /* the coder tracks the tone */
}

TEST(SndConvert, DitherMovesEachSampleByAtMostOne)
{
   int16_t s[64];
   for (int i = 0; i < 64; i++) {
      // The odd samples sit at full scale, where an upward step without a clamp would wrap to a
      // large negative value.
      s[i] = (int16_t)(i % 2 ? 32767 : 100);
   }
   SndConvert_AddDither(s, 1, 64);
   for (int i = 0; i < 64; i++) {
      int want = i % 2 ? 32767 : 100;
      EXPECT_LE(abs(s[i] - want), 1);
      EXPECT_LE(s[i], 32767);
   }
}

} // namespace
