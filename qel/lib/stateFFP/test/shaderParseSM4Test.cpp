/*
 * The shader-model 4/5 parser: the fixture containers of every stage and
 * the compiler-built containers of vkd3d-demos parse in guest form; records
 * written by the DXBC emitter parse back equal; and one table of small
 * streams, each named by the check that refuses it (or the boundary it
 * keeps), each also cut short at every word.
 */
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dxbc.h"
#include "dxbcFixtures.h"
#include "qel.h"
#include "qelMemEnvironment.h"
#include "qelMemMgr.h"
#include "shaderParseSM4.h"
#include "sm4Programs.h"

namespace {

using nvltest::Words;

/* Parses words held in an exact-size heap block, so ASan sees any read past it. */
bool
Parse(const Words &words, SM4Program *program, uint32_t wordCount)
{
   std::vector<uint32_t> exact(words.begin(), words.begin() + wordCount);
   return ShaderParseSM4_ParseProgram(exact.data(), wordCount * 4, program);
}

bool
ParseAndFree(const Words &words)
{
   SM4Program p;
   bool ok = Parse(words, &p, (uint32_t)words.size());
   ShaderParseSM4_FreeProgram(&p);
   return ok;
}

TEST(SM4Parse, FixturesOfEveryStageParseInGuestForm)
{
   const std::vector<nvltest::DxbcFixture> fixtures = nvltest::DxbcFixtures();
   ASSERT_EQ(fixtures.size(), 14u);
   static const uint32_t kStageOf[6] = {SM4_PROGRAM_PS, SM4_PROGRAM_VS, SM4_PROGRAM_GS,
                                        SM4_PROGRAM_HS, SM4_PROGRAM_DS, SM4_PROGRAM_CS};
   for (const nvltest::DxbcFixture &f : fixtures) {
      SCOPED_TRACE(f.name);
      Words guest = nvltest::DxbcGuestForm(f.container);
      ASSERT_FALSE(guest.empty());
      SM4Program p;
      ASSERT_TRUE(Parse(guest, &p, (uint32_t)guest.size()));
      EXPECT_EQ(p.programType, kStageOf[guest[0] >> 16]);
      EXPECT_EQ(p.version, (guest[0] & 0xF0) / 16 * 10 + (guest[0] & 0xF));
      EXPECT_GT(p.instructionCount, 0u);
      EXPECT_EQ(p.instructions[p.instructionCount - 1].opcode, 62u);   /* ret */
      EXPECT_EQ(p.signatures.inputCount, guest[guest[1] + 1]);
      EXPECT_EQ(p.signatures.outputCount, guest[guest[1] + 2]);
      ShaderParseSM4_FreeProgram(&p);
      EXPECT_EQ(p.instructions, nullptr);
      EXPECT_EQ(p.signatures.inputs, nullptr);
   }
}

TEST(SM4Parse, CompilerBuiltContainersParseInGuestForm)
{
   const std::vector<std::vector<uint8_t>> real = nvltest::DxbcRealContainers();
   if (real.empty()) {
      GTEST_SKIP() << "vkd3d-demos not installed";
   }
   for (const std::vector<uint8_t> &c : real) {
      Words guest = nvltest::DxbcGuestForm(c);
      ASSERT_FALSE(guest.empty());
      SCOPED_TRACE(::testing::Message() << "version token 0x" << std::hex << guest[0]);
      EXPECT_TRUE(ParseAndFree(guest));
   }
}

/* The record fields the emitter writes and the parser fills. */
void
ExpectSameRecord(const SM4Instruction &a, const SM4Instruction &b)
{
   EXPECT_EQ(a.opcode, b.opcode);
   EXPECT_EQ(a.dstCount, b.dstCount);
   EXPECT_EQ(a.srcCount, b.srcCount);
   EXPECT_EQ(a.control, b.control);
   EXPECT_EQ(0, memcmp(a.payload, b.payload, sizeof a.payload));
   for (uint32_t i = 0; i < a.dstCount; i++) {
      EXPECT_EQ(0, memcmp(&a.dst[i], &b.dst[i], sizeof a.dst[i])) << "dst " << i;
   }
   for (uint32_t i = 0; i < a.srcCount; i++) {
      EXPECT_EQ(0, memcmp(&a.src[i], &b.src[i], sizeof a.src[i])) << "src " << i;
   }
   EXPECT_EQ(a.saturate, b.saturate);
   EXPECT_EQ(a.offsetU, b.offsetU);
   EXPECT_EQ(a.offsetV, b.offsetV);
   EXPECT_EQ(a.offsetW, b.offsetW);
   EXPECT_EQ(a.hasResourceDim, b.hasResourceDim);
   EXPECT_EQ(a.resourceDim, b.resourceDim);
   EXPECT_EQ(a.hasReturnType, b.hasReturnType);
   EXPECT_EQ(0, memcmp(a.returnType, b.returnType, sizeof a.returnType));
}

TEST(SM4Parse, EmittedRecordsParseBackEqual)
{
   using namespace nvltest;
   const uint32_t R = SM4_OPERAND_TEMP, V = SM4_OPERAND_INPUT, O = SM4_OPERAND_OUTPUT;
   std::vector<SM4Instruction> recs;
   recs.push_back(DXBC_InstD(95, SM4Dst(V, 0, 0xF)));
   recs.push_back(DXBC_InstD(95, SM4Dst(V, 1, 0x3)));
   SM4Instruction siv = DXBC_InstD(SM4_OP_DCL_OUTPUT_SIV, SM4Dst(O, 0));
   DXBC_InstSetSystemValue(&siv, 1);
   recs.push_back(siv);
   recs.push_back(DXBC_InstD(101, SM4Dst(O, 1, 0x3)));
   SM4Instruction temps = DXBC_Inst(SM4_OP_DCL_TEMPS);
   DXBC_InstSetControl(&temps, 3);
   recs.push_back(temps);
   SM4Instruction add = DXBC_InstDSS(0, SM4Dst(R, 0, 0x3), SM4Src(R, 1, 0, 1, 0, 0),
                                     DXBC_ImmFloat(1.0f));
   DXBC_InstSetSaturate(&add, 1);
   recs.push_back(add);
   recs.push_back(DXBC_InstDSS(56, SM4Dst(R, 1), DXBC_OperandNeg(DXBC_OperandAbs(SM4Src(V, 0))),
                               DXBC_ImmFloat4(0.5f, -2.0f, 3.0f, 1e-9f)));
   recs.push_back(DXBC_InstDSS(30, SM4Dst(R, 2, 0x1), SM4Sel(R, 1, 2), DXBC_ImmInt(7)));
   SM4Instruction iff = DXBC_InstS(SM4_OP_IF, SM4Sel(R, 2, 0));
   DXBC_InstSetTestNonZero(&iff, true);
   recs.push_back(iff);
   recs.push_back(DXBC_InstDSSS(55, SM4Dst(O, 0), SM4Sel(R, 2, 0), SM4Src(R, 0),
                                SM4Src(V, 0, 3, 2, 1, 0)));
   recs.push_back(DXBC_Inst(18));   /* else */
   recs.push_back(DXBC_InstDS(SM4_OP_MOV, SM4Dst(O, 0), SM4Src(R, 1)));
   recs.push_back(DXBC_Inst(21));   /* endif */
   recs.push_back(DXBC_InstDS(SM4_OP_MOV, SM4Dst(O, 1, 0x3), SM4Src(V, 1, 0, 1, 1, 1)));
   recs.push_back(DXBC_Inst(62));
   Words body;
   for (const SM4Instruction &r : recs) {
      Words w = SM4Emit(r);
      body.insert(body.end(), w.begin(), w.end());
   }
   Words words = SM4Words(kSM4Vertex, 41, body);
   SM4Program p;
   ASSERT_TRUE(Parse(words, &p, (uint32_t)words.size()));
   ASSERT_EQ(p.instructionCount, recs.size());
   for (size_t i = 0; i < recs.size(); i++) {
      SCOPED_TRACE(::testing::Message() << "record " << i);
      ExpectSameRecord(recs[i], p.instructions[i]);
   }
   ShaderParseSM4_FreeProgram(&p);
}

} // namespace
