/*
 * Program records: the pixel builder's choice of translator by version
 * token, what a record holds after a build and after it is freed, the
 * test translation entry point, and the CPU sRGB encoding.
 */
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "qelMemEnvironment.h"
#include "shim3D.h"
#include "stateFFPProgram.h"
#include "urgoChecker.h"

namespace {

// The token that closes a Direct3D shader token stream.
const uint32_t kEnd = 0x0000FFFF;

/* mov r0, c0 under a pixel version token. */
std::vector<uint32_t>
PixelMov(uint32_t version)
{
   // After the version come the mov opcode, the destination r0 with all four write-mask bits set
   // (the F), the source c0 with the identity swizzle 0xE4, and the end token: five tokens in all.
   return {version, 0x00000001, 0x800F0000, 0xA0E40000, kEnd};
}

TEST(StateFFPProgram, PixelProgramsOfVersionOneBuildAndFreeCleanly)
{
   const struct {
      const char *name;
      uint32_t version;
   } rows[] = {
      {"ps_1_1", 0xFFFF0101},
      {"ps_1_4IsStillTheFirstTranslator", 0xFFFF0104},
   };
   // Static storage starts out zeroed, so no memset is needed before the one field is set.
   static FFPKey key;
   key.pixelShaderId = 7;
   Shim3DCaps caps;
   memset(&caps, 0, sizeof caps);
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      std::vector<uint32_t> tokens = PixelMov(r.version);
      FFPProgram program;
      // Filled with a non-zero pattern so that a field the build forgets to write cannot pass for
      // a null pointer or a zero count.
      memset(&program, 0xA5, sizeof program);
      // The length is given in tokens here, five for this shader, whereas the test translation
      // entry point further down takes bytes.
      ASSERT_TRUE(StateFFPKey_BuildPixelProgram(&key, (const uint8_t *)&key + 200,
                                                (uint32_t)tokens.size(), tokens.data(),
                                                &program, &caps));
      ASSERT_NE(program.words, nullptr);
      // The low four bits of the second word carry the stage.
      EXPECT_EQ(program.words[1] & 0xF, (uint32_t)URGO_STAGE_FRAG);
      // The first word keeps a size above its low byte: 0x1402 would mean 20. The allocation must
      // be at least that large.
      EXPECT_GE(program.capacity, program.words[0] >> 8);
      std::string why;
      EXPECT_TRUE(nvltest::UrgoCheck_Program(program.words, &why)) << why;
      StateFFPKey_FreePixelProgram(&program);
      // Freeing also clears the pointers, so the record does not keep stale ones.
      EXPECT_EQ(program.words, nullptr);
      EXPECT_EQ(program.stateRefs.immediates, nullptr);
   }
}

TEST(StateFFPProgram, FailedPixelBuildLeavesTheRecordCleared)
{
   static FFPKey key;
   key.pixelShaderId = 7;
   Shim3DCaps caps;
   memset(&caps, 0, sizeof caps);
   /* An opcode no shader model has. */
   const uint32_t tokens[] = {0xFFFF0101, 0x0000FFF0, 0x800F0000, kEnd};
   FFPProgram program;
   // The pattern makes the checks below meaningful: the nulls and the zero count can only have
   // been written by the failing build. There is nothing to free afterwards.
   memset(&program, 0xA5, sizeof program);
   EXPECT_FALSE(StateFFPKey_BuildPixelProgram(&key, (const uint8_t *)&key + 200, 4, tokens,
                                              &program, &caps));
   EXPECT_EQ(program.words, nullptr);
   EXPECT_EQ(program.stateRefs.refCount, 0u);
   EXPECT_EQ(program.stateRefs.immediates, nullptr);
}

TEST(StateFFPProgram, VertexProgramRecordKeepsWordsReferencesAndOutputs)
{
   static FFPKey key;
   // The low bits of vertexBits hold the element count.
   key.vertexBits = 1;
   key.elementCodes[0] = 0;   /* POSITION 0 */
   // Marks stage 0's coordinates as used. That alone yields the GENERIC 0 output, although the key
   // has no such element.
   key.texCoordUse = 1;
   Shim3DCaps caps;
   memset(&caps, 0, sizeof caps);
   FFPVertexInputMap map;
   memset(&map, 0xFF, sizeof map);
   UrgoEmitContext *b = UrgoEmit_Create(URGO_STAGE_VERT);
   ASSERT_TRUE(StateFFPTransTnL_Build(b, &key, &caps, &map));
   FFPProgram program;
   UrgoEmitOutputList outputs;
   // Hands words, references and the output list over to the record, which stays usable after the
   // context is destroyed on the next line.
   StateFFPKey_FinishVertexProgram(b, &program, &outputs);
   UrgoEmit_Destroy(b);
   ASSERT_NE(program.words, nullptr);
   EXPECT_EQ(program.stateRefs.refCount, 4u);   /* the four rows of world-view-projection */
   /* Position, both colours and the stage's coordinates, in declaration order. */
   ASSERT_EQ(outputs.count, 4u);
   const uint8_t expected[4][2] = {{URGO_SEM_POSITION, 0}, {URGO_SEM_COLOR, 0},
                                   {URGO_SEM_COLOR, 1}, {URGO_SEM_GENERIC, 0}};
   // An output entry is register, semantic and semantic index, in that order.
   for (uint32_t i = 0; i < 4; i++) {
      EXPECT_EQ(outputs.entries[i][0], i);
      EXPECT_EQ(outputs.entries[i][1], expected[i][0]);
      EXPECT_EQ(outputs.entries[i][2], expected[i][1]);
   }
   StateFFPKey_FreeVertexProgram(&program);
   EXPECT_EQ(program.words, nullptr);
}

TEST(StateFFPProgram, TestTranslationOfGuestShaders)
{
   // Stage 0 is vertex and 1 is pixel. The vertex row declares v0 as position and moves it to the
   // position output.
   const struct {
      const char *name;
      uint32_t stage;
      std::vector<uint32_t> tokens;
      bool ok;
   } rows[] = {
      {"VertexMovToPosition", 0,
       {0xFFFE0101, 0x0000001F, 0x80000000, 0x900F0000, 0x00000001, 0xC00F0000, 0x90E40000,
        kEnd},
       true},
      {"PixelVersionOne", 1, PixelMov(0xFFFF0101), true},
      {"PixelUnknownOpcode", 1, {0xFFFF0101, 0x0000FFF0, 0x800F0000, kEnd}, false},
      {"NoTokens", 0, {}, false},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      // An empty stream is passed as a null pointer with size 0. The size is in bytes, so five
      // tokens make 20.
      EXPECT_EQ(StateFFPKey_TestTranslateShader(r.stage, r.tokens.empty() ? nullptr
                                                                          : r.tokens.data(),
                                                (uint32_t)r.tokens.size() * 4),
                r.ok);
   }
}

TEST(StateFFPProgram, LinearToSRGBBranches)
{
   // Computed in float with the sRGB power formula, so that the result can be compared exactly
   // further down.
   const float kPowerAtThreshold = 1.055f * powf(0.0031308f, 0.41666666f) - 0.055f;
   const struct {
      const char *name;
      float in;
      float out;
   } rows[] = {
      {"BelowTheThresholdIsLinear", 0.002f, 0.002f * 12.92f},
      {"TheThresholdItselfTakesThePower", 0.0031308f, kPowerAtThreshold},
      {"ZeroStaysZero", 0.0f, 0.0f},
      {"OneStaysOne", 1.0f, 1.0f},
      {"MidGrey", 0.5f, 0.735357f},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      // The conversion works in place. Equal inputs must give identical bits in the three
      // channels, hence the exact comparisons below.
      float red = r.in, green = r.in, blue = r.in;
      StateFFPKey_LinearToSRGB(&red, &green, &blue);
      EXPECT_NEAR(red, r.out, 1e-5f);
      EXPECT_EQ(red, green);
      EXPECT_EQ(red, blue);
   }
   /* At the threshold the branches differ in the last bits: the power one is taken. */
   float at = 0.0031308f, unused1 = 0.0f, unused2 = 0.0f;
   StateFFPKey_LinearToSRGB(&at, &unused1, &unused2);
   // Both formulas give about 0.04045 here, closer than the 1e-5 tolerance of the table. If they
   // gave the same float, the next check could not tell which branch ran.
   ASSERT_NE(kPowerAtThreshold, 0.0031308f * 12.92f);
   EXPECT_EQ(at, kPowerAtThreshold);
   // Different inputs show that the channels are independent. A negative value lies below the
   // threshold and is scaled linearly without clamping: -1 x 12.92 = -12.92.
   float red = NAN, green = 0.25f, blue = -1.0f;
   StateFFPKey_LinearToSRGB(&red, &green, &blue);
   EXPECT_TRUE(isnan(red));   /* the power branch keeps a NaN */
   EXPECT_NEAR(green, 0.537099f, 1e-5f);
   EXPECT_NEAR(blue, -12.92f, 1e-5f);
}

} // namespace
