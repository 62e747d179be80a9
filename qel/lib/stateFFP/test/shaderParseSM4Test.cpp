/*
 * The shader-model 4/5 parser: the fixture containers of every stage and
 * the compiler-built containers of vkd3d-demos parse in guest form; records
 * written by the DXBC emitter parse back equal; and one table of small
 * streams, each named by the check that refuses it (or the boundary it
 * keeps), each also cut short at every word.
 */
#include <stdint.h>
#include <string.h>

#include <atomic>
#include <string>
#include <thread>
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
   // The word count may be smaller than the stream, which is how the cut tests hand over a prefix;
   // it must not be larger. The copy is gone when Parse returns, while callers go on reading the
   // records and signatures, so a program that pointed into the words would show up as a read of
   // freed memory.
   std::vector<uint32_t> exact(words.begin(), words.begin() + wordCount);
   return ShaderParseSM4_ParseProgram(exact.data(), wordCount * 4, program);
}

bool
ParseAndFree(const Words &words)
{
   SM4Program p;
   bool ok = Parse(words, &p, (uint32_t)words.size());
   // A refused parse still holds the records built so far, so the program is freed whatever the
   // verdict. Freeing only on success would leave bytes behind on the refusing rows of
   // SM4ParseTable.
   ShaderParseSM4_FreeProgram(&p);
   return ok;
}

TEST(SM4Parse, FixturesOfEveryStageParseInGuestForm)
{
   const std::vector<nvltest::DxbcFixture> fixtures = nvltest::DxbcFixtures();
   // The count is pinned so that a fixture that drops out of the list fails the test instead of
   // going unchecked.
   ASSERT_EQ(fixtures.size(), 14u);
   // The version token numbers the stages differently from SM4_PROGRAM: in the token pixel is 0
   // and vertex is 1. The high half of the token indexes this array without a bound check, which
   // is fine only after the parse has succeeded, because a type of 6 is refused.
   static const uint32_t kStageOf[6] = {SM4_PROGRAM_PS, SM4_PROGRAM_VS, SM4_PROGRAM_GS,
                                        SM4_PROGRAM_HS, SM4_PROGRAM_DS, SM4_PROGRAM_CS};
   for (const nvltest::DxbcFixture &f : fixtures) {
      SCOPED_TRACE(f.name);
      Words guest = nvltest::DxbcGuestForm(f.container);
      ASSERT_FALSE(guest.empty());
      SM4Program p;
      ASSERT_TRUE(Parse(guest, &p, (uint32_t)guest.size()));
      EXPECT_EQ(p.programType, kStageOf[guest[0] >> 16]);
      // The version byte holds the major number in its high four bits and the minor in its low
      // four. 0x41 gives 0x40 / 16 * 10 + 1 = 41, and 0x50 gives 50.
      EXPECT_EQ(p.version, (guest[0] & 0xF0) / 16 * 10 + (guest[0] & 0xF));
      EXPECT_GT(p.instructionCount, 0u);
      EXPECT_EQ(p.instructions[p.instructionCount - 1].opcode, 62u);   /* ret */
      // The second word is the program's length in words, so it is also the index of the trailer.
      // The trailer starts with its magic, followed by the input count, the output count and the
      // patch-constant count.
      EXPECT_EQ(p.signatures.inputCount, guest[guest[1] + 1]);
      EXPECT_EQ(p.signatures.outputCount, guest[guest[1] + 2]);
      ShaderParseSM4_FreeProgram(&p);
      // Freeing has to clear the pointers as well as release the memory, so a freed program cannot
      // be mistaken for one that still has records.
      EXPECT_EQ(p.instructions, nullptr);
      EXPECT_EQ(p.signatures.inputs, nullptr);
   }
}

TEST(SM4Parse, CompilerBuiltContainersParseInGuestForm)
{
   const std::vector<std::vector<uint8_t>> real = nvltest::DxbcRealContainers();
   // These containers come from an installed package, so a machine without it reports a skip and
   // not a failure.
   if (real.empty()) {
      GTEST_SKIP() << "vkd3d-demos not installed";
   }
   for (const std::vector<uint8_t> &c : real) {
      Words guest = nvltest::DxbcGuestForm(c);
      ASSERT_FALSE(guest.empty());
      // The containers carry no names, so the version token, with its stage in the high half and
      // its version in the low byte, tells a failing one apart.
      SCOPED_TRACE(::testing::Message() << "version token 0x" << std::hex << guest[0]);
      EXPECT_TRUE(ParseAndFree(guest));
   }
}

/*
 * Wine's compiler writes an "if" condition as a replicated swizzle
 * (r0.xxxx) where a scalar source must be select-one, and that is refused.
 * Every container it made from our sources parses once its conditions are
 * in select-one form, and those without such a condition parse as they are.
 */
TEST(SM4Parse, HlslCompiledContainersParseOnceConditionsSelectOne)
{
   const std::vector<nvltest::DxbcFixture> compiled = nvltest::DxbcCompiledContainers();
   ASSERT_EQ(compiled.size(), 9u);
   uint32_t rewritten = 0;
   for (const nvltest::DxbcFixture &f : compiled) {
      SCOPED_TRACE(f.name);
      const Words guest = nvltest::DxbcGuestForm(f.container);
      ASSERT_FALSE(guest.empty());
      const Words selectOne = nvltest::DxbcSelectOneConditions(guest);
      EXPECT_TRUE(ParseAndFree(selectOne));
      // Both sides have to agree: a container the rewrite left alone must parse as it is, and one
      // the rewrite changed must be refused as it was. A parser that began to take a replicated
      // swizzle as a condition would fail here.
      EXPECT_EQ(ParseAndFree(guest), selectOne == guest);
      rewritten += selectOne != guest;
   }
   EXPECT_EQ(rewritten, 3u);   /* the counted loop's program at each version */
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
   // A different operand count is reported above without stopping, and the loops then run over the
   // counts of the first record, the one that was emitted.
   for (uint32_t i = 0; i < a.dstCount; i++) {
      // The operands are compared as bytes, unused fields and padding included. The DXBC builders
      // and the parser therefore have to leave the same values, normally zero, in fields an
      // operand does not use.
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

/* Emits the records, parses them under the given header and compares; raw words go first. */
void
ExpectRoundTrip(uint32_t btype, uint32_t version, const Words &raw,
                const std::vector<SM4Instruction> &recs)
{
   Words body = raw;
   for (const SM4Instruction &r : recs) {
      Words w = nvltest::SM4Emit(r);
      body.insert(body.end(), w.begin(), w.end());
   }
   Words words = nvltest::SM4Words(btype, version, body);
   SM4Program p;
   ASSERT_TRUE(Parse(words, &p, (uint32_t)words.size()));
   // The raw words come first in the stream, so the emitted records are the last ones of the
   // program. With one raw declaration and eleven records the program has twelve, and comparing
   // starts at index 1.
   const uint32_t first = p.instructionCount - (uint32_t)recs.size();
   // With fewer records than were emitted the subtraction above would have wrapped, so this check
   // has to come before the index is used.
   ASSERT_GE(p.instructionCount, recs.size());
   for (size_t i = 0; i < recs.size(); i++) {
      SCOPED_TRACE(::testing::Message() << "record " << i);
      ExpectSameRecord(recs[i], p.instructions[first + i]);
   }
   ShaderParseSM4_FreeProgram(&p);
}

TEST(SM4Parse, EmittedShaderModel5RecordsParseBackEqual)
{
   using namespace nvltest;
   const uint32_t R = SM4_OPERAND_TEMP, V = SM4_OPERAND_INPUT, O = SM4_OPERAND_OUTPUT;
   /* t0 as a 2D float texture: the emitter leaves the declaration's dimension out. */
   const Words raw = {88 | 3u << 11 | 4u << 24, 7u << 12 | 1u << 20, 0, 0x5555};
   std::vector<SM4Instruction> recs;
   SM4Instruction flags = DXBC_Inst(SM4_OP_DCL_GLOBAL_FLAGS);
   DXBC_InstSetControl(&flags, 0x01000001);   /* refactoring, raw and structured buffers */
   recs.push_back(flags);
   SM4Instruction sampler = DXBC_InstS(SM4_OP_DCL_SAMPLER, SM4Slot(6, 0));
   DXBC_InstSetControl(&sampler, 1);
   recs.push_back(sampler);
   SM4Instruction in = DXBC_InstD(SM4_OP_DCL_INPUT_PS, SM4Dst(V, 1, 0x3));
   DXBC_InstSetControl(&in, 2);
   recs.push_back(in);
   recs.push_back(DXBC_InstD(101, SM4Dst(O, 0)));
   SM4Instruction temps = DXBC_Inst(SM4_OP_DCL_TEMPS);
   DXBC_InstSetControl(&temps, 2);
   recs.push_back(temps);
   // The four sources are the coordinate from v1, the texture t0, the sampler s0 and the level
   // 2.0. The input was declared with the mask xy, so its swizzle names only components 0 and 1.
   SM4Instruction sample = DXBC_InstDSSSS(72, SM4Dst(R, 0), SM4Src(V, 1, 0, 1, 1, 1),
                                          SM4Src(7, 0), SM4Slot(6, 0), DXBC_ImmFloat(2.0f));
   // A texel offset is a signed four-bit field, so -8 and 7 are its two ends. Reading it back
   // without sign extension would turn -8 into 8.
   DXBC_InstSetOffsets(&sample, -8, 7, 0);
   // The resource dimension and return type repeat what the raw declaration of t0 carries:
   // dimension 3 from 3u << 11, and 5 in each four-bit group of 0x5555.
   sample.hasResourceDim = 1;
   sample.resourceDim = 3;
   sample.hasReturnType = 1;
   for (uint32_t &t : sample.returnType) {
      t = 5;
   }
   recs.push_back(sample);
   recs.push_back(DXBC_InstDS(61 /* resinfo */, SM4Dst(R, 1),
                              DXBC_OperandSelect(DXBC_ImmInt(0), 0)));
   // The builder call above fills one source, so the resource is put in the second slot by hand.
   // The source count has to be raised with it, or the record would end after the first source.
   recs.back().src[1] = SM4Src(7, 0);
   recs.back().srcCount = 2;
   DXBC_InstSetControl(&recs.back(), 2);   /* _uint */
   SM4Instruction sync = DXBC_Inst(SM4_OP_SYNC);
   DXBC_InstSetControl(&sync, 0x00010000);   /* _uglobal */
   recs.push_back(sync);
   SM4Instruction discard = DXBC_InstS(13, SM4Sel(R, 0, 3));
   DXBC_InstSetTestNonZero(&discard, true);
   recs.push_back(discard);
   recs.push_back(DXBC_InstDS(SM4_OP_MOV, SM4Dst(O, 0), SM4Src(R, 0)));
   recs.push_back(DXBC_Inst(62));
   ExpectRoundTrip(kSM4Pixel, 50, raw, recs);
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
   // A negated absolute value sets both source modifiers at once, and the four different
   // immediates show a swapped component as well as a lost one.
   recs.push_back(DXBC_InstDSS(56, SM4Dst(R, 1), DXBC_OperandNeg(DXBC_OperandAbs(SM4Src(V, 0))),
                               DXBC_ImmFloat4(0.5f, -2.0f, 3.0f, 1e-9f)));
   recs.push_back(DXBC_InstDSS(30, SM4Dst(R, 2, 0x1), SM4Sel(R, 1, 2), DXBC_ImmInt(7)));
   // From here the if, else and endif have to stay balanced, since the parser refuses an else
   // without its if and a block left open at the end. The condition selects a single component
   // because a swizzled one is refused.
   SM4Instruction iff = DXBC_InstS(SM4_OP_IF, SM4Sel(R, 2, 0));
   DXBC_InstSetTestNonZero(&iff, true);
   recs.push_back(iff);
   recs.push_back(DXBC_InstDSSS(55, SM4Dst(O, 0), SM4Sel(R, 2, 0), SM4Src(R, 0),
                                SM4Src(V, 0, 3, 2, 1, 0)));
   recs.push_back(DXBC_Inst(18));   /* else */
   recs.push_back(DXBC_InstDS(SM4_OP_MOV, SM4Dst(O, 0), SM4Src(R, 1)));
   recs.push_back(DXBC_Inst(21));   /* endif */
   // v1 was declared with mask 0x3, so the swizzle 0, 1, 1, 1 stays within x and y. Reading z or w
   // would make the parser refuse the whole program.
   recs.push_back(DXBC_InstDS(SM4_OP_MOV, SM4Dst(O, 1, 0x3), SM4Src(V, 1, 0, 1, 1, 1)));
   recs.push_back(DXBC_Inst(62));
   ExpectRoundTrip(kSM4Vertex, 41, {}, recs);
}


/*
 * Small streams for the table below. V, O, R ... are operand types; the
 * helpers write instructions through the emitter where it carries every
 * field, and raw words where it does not.
 */
using namespace nvltest;
constexpr uint32_t R = SM4_OPERAND_TEMP, V = SM4_OPERAND_INPUT, O = SM4_OPERAND_OUTPUT;
constexpr uint32_t X = SM4_OPERAND_INDEXABLE_TEMP, CB = SM4_OPERAND_CONSTANT_BUFFER;
// An instruction token has its opcode in the low 11 bits, opcode-specific control from bit 11 and
// its length in words from bit 24. A nop is therefore 58 with length 1, or 0x0100003A. The raw
// words below are put together in the same way.
constexpr uint32_t kNop = 58 | 1u << 24, kRet = 62 | 1u << 24;
constexpr uint32_t kLoop = 48 | 1u << 24, kEndLoop = 22 | 1u << 24;

Words Vs(uint32_t version, const Words &body, const Words &trailer = {})
{
   return SM4Words(kSM4Vertex, version, body, trailer);
}
Words DclInput(uint32_t reg, uint32_t mask = 0xF)
{
   return SM4Emit(DXBC_InstD(95, SM4Dst(V, reg, mask)));
}
Words DclOutput(uint32_t reg, uint32_t mask = 0xF)
{
   return SM4Emit(DXBC_InstD(101, SM4Dst(O, reg, mask)));
}
Words Mov(SM4Operand dst, SM4Operand src)
{
   return SM4Emit(DXBC_InstDS(SM4_OP_MOV, dst, src));
}
/* A one-dimensional declaration of a component-less register, raw. */
Words DclSlot(uint32_t opcode, uint32_t control, uint32_t type, uint32_t reg,
              std::initializer_list<uint32_t> tail = {})
{
   Words w = SM4Raw(opcode, control, {type << 12 | 1u << 20, reg});
   w.insert(w.end(), tail);
   // The tail was added after the token was built, so the length is written again from the final
   // size. Clearing the old value first matters: a length of 3 with 4 merely or-ed in would read
   // 7.
   w[0] = (w[0] & 0x00FFFFFF) | (uint32_t)w.size() << 24;
   return w;
}
Words ThreadGroup(uint32_t x, uint32_t y, uint32_t z)
{
   return SM4Raw(155, 0, {x, y, z});
}
// The body has to contain a ThreadGroup, since a compute program without one is refused. The
// helper does not add it, so that a row can leave it out.
Words Cs(const Words &body)
{
   return SM4Words(kSM4Compute, 50, body);
}
/* The trailer entry: register, name, mask, component type, precision. */
Words Entry(uint32_t reg, uint32_t name, uint32_t mask, uint32_t type = 0, uint32_t prec = 0)
{
   // An entry is five words, and the trailer check multiplies its counts by that. A count of
   // 0x33333334 times five is 0x100000004, which wraps to 4 in 32 bits and would seem to fit; a
   // row below holds the parser to refusing it.
   return {reg, name, mask, type, prec};
}
// The program itself is only the two header words, so the verdict rests on the trailer alone.
Words EmptyVsWithTrailer(const Words &trailer)
{
   return Vs(40, {}, trailer);
}
// The closing ret counts as an instruction too: Nops(31774) has 31775 instructions and is
// accepted, while Nops(31775) has one more and is refused.
Words Nops(uint32_t n)
{
   Words w(n, kNop);
   w.push_back(kRet);
   return Vs(40, w);
}
// All loops open before the first one closes, so the nesting depth reaches n.
Words Loops(uint32_t n)
{
   return Vs(40, SM4Cat({Words(n, kLoop), Words(n, kEndLoop), {kRet}}));
}
Words Switch(uint32_t cases, bool repeatLast)
{
   Words body = SM4Cat({SM4Temps(1), SM4Emit(DXBC_InstS(76, SM4Sel(R, 0, 0)))});
   for (uint32_t i = 0; i < cases; i++) {
      // The case values are multiples of 7, so they all differ. With repeatLast the final value
      // goes back to 0, the value of the first case: Switch(3, true) has the cases 0, 7 and 0.
      Words c = SM4Emit(DXBC_InstS(6, DXBC_ImmInt(repeatLast && i + 1 == cases ? 0 : i * 7)));
      body.insert(body.end(), c.begin(), c.end());
   }
   return Vs(40, SM4Cat({body, SM4Raw(2), SM4Raw(23), {kRet}}));
}
Words Icb(uint32_t n)
{
   // Custom data keeps its length in the second word, and that length counts the two leading
   // words: Icb(4) stores 6. The length field of an ordinary token has only seven bits and could
   // not describe a buffer of 4096 words.
   Words w{53 | 3u << 11, n + 2};
   for (uint32_t i = 0; i < n; i++) {
      w.push_back(i);
   }
   return w;
}
Words IndexableTemp(uint32_t x, uint32_t elements, uint32_t comps = 4)
{
   return SM4Raw(105, 0, {x, elements, comps});
}
Words IndexRange(uint32_t type, uint32_t reg, uint32_t count)
{
   // The operand token describes a four-component register with its full mask and one index. The
   // count follows as a word of its own, so a row can pass 0xFFFFFFFF: register 1 plus that count
   // wraps to 0, and a check of the end alone would let it through.
   return SM4Raw(91, 0, {2 | 0xF0 | type << 12 | 1u << 20, reg, count});
}
// Call below builds the same kind of operand, so equal numbers tie a call to its label. A label is
// accepted only straight after a ret at the top level.
Words Label(uint32_t n)
{
   return SM4Emit(DXBC_InstS(44, SM4Slot(10, n)));
}
Words Call(uint32_t n)
{
   return SM4Emit(DXBC_InstS(4, SM4Slot(10, n)));
}
// The declarations phase marker is put in front because a hull program without it is refused. Rows
// that test the phase order itself use HsPhases, which adds nothing.
Words Hs(const Words &body, const Words &trailer = {})
{
   return SM4Words(kSM4Hull, 50, SM4Cat({SM4Raw(113), body}), trailer);
}
// In the declaration the second index is the number of rows, while in CbRow it is the row that is
// read. A buffer declared with 4 rows can therefore be read at rows 0 to 3.
Words ConstantBuffer(uint32_t slot, uint32_t rows)
{
   return SM4Emit(DXBC_InstS(89, DXBC_OperandSwizzle(
      DXBC_OperandIndex1Imm(DXBC_OperandIndex0Imm(DXBC_Operand(CB), slot), rows), 0, 1, 2, 3)));
}
SM4Operand CbRow(uint32_t slot, uint32_t row)
{
   return DXBC_OperandSwizzle(
      DXBC_OperandIndex1Imm(DXBC_OperandIndex0Imm(DXBC_Operand(CB), slot), row), 0, 1, 2, 3);
}
// The temporary is declared for the rows that index through r0.x. A literal row does not need it.
Words ReadCb(SM4Operand cb, uint32_t declaredSlot = 0)
{
   return Vs(40, SM4Cat({ConstantBuffer(declaredSlot, 4), SM4Temps(1), DclOutput(0),
                         Mov(SM4Dst(O, 0), cb), {kRet}}));
}
/* A 4.x or 5.0 vertex program reading v[r0.x]; base declared or not, with a range or not. */
Words RelativeInput(uint32_t version, uint32_t declared, bool range)
{
   SM4Operand v = DXBC_OperandSwizzle(
      DXBC_OperandIndex0Rel(DXBC_Operand(V), 0, SM4Sel(R, 0, 0)), 0, 1, 2, 3);
   // The range covers v0 and v1 although only one register is declared; the accepting row shows
   // that this is enough. Passing 1 as the declared register leaves v0, the base of the relative
   // read, without a declaration.
   return Vs(version, SM4Cat({DclInput(declared), range ? IndexRange(V, 0, 2) : Words{},
                              SM4Temps(1), DclOutput(0),
                              Mov(SM4Dst(O, 0), v), {kRet}}));
}
Words RelativeThrough(SM4Operand reg)
{
   SM4Operand v = DXBC_OperandSwizzle(DXBC_OperandIndex0Rel(DXBC_Operand(V), 0, reg), 0, 1, 2, 3);
   // Both inputs and their range are declared, so the register used as the index is all that can
   // make the verdict differ between rows.
   return Vs(50, SM4Cat({DclInput(0), DclInput(1), IndexRange(V, 0, 2), SM4Temps(1),
                         DclOutput(0), Mov(SM4Dst(O, 0), v), {kRet}}));
}
// Only x and y of v0 are declared. A source that names components 0 and 1 is accepted, and the
// plain xyzw swizzle is refused because of z and w.
Words ReadInput(SM4Operand src)
{
   return Vs(40, SM4Cat({DclInput(0, 0x3), DclOutput(0), Mov(SM4Dst(O, 0), src), {kRet}}));
}
Words ImmediateWithSwizzleBits(bool bits)
{
   Words mov = Mov(SM4Dst(O, 0), DXBC_ImmInt4(1, 2, 3, 4));
   if (bits) {
      // The mov starts with its opcode token, the destination token and the destination register,
      // which puts the source token at index 3. The bits set are the swizzle mode and the swizzle
      // 0xE4, which is plain xyzw. It changes no value, yet an immediate must not carry it.
      mov[3] |= 1u << 2 | 0xE4u << 4;   /* the source's operand token */
   }
   return Vs(40, SM4Cat({DclOutput(0), mov, {kRet}}));
}
Words Sync(uint32_t btype, uint32_t bits)
{
   // The sync flags sit in the control bits, from bit 11 up. Which combinations are valid depends
   // on the stage, so the same instruction is wrapped for compute or for the given program type.
   Words sync{190 | bits << 11 | 1u << 24};
   if (btype == kSM4Compute) {
      return Cs(SM4Cat({ThreadGroup(1, 1, 1), sync, {kRet}}));
   }
   return SM4Words(btype, 50, SM4Cat({sync, {kRet}}));
}
// Two rows share this stream and differ only in the interfaces setting, so that setting alone
// decides the verdict.
Words FunctionBody()
{
   return Vs(50, SM4Cat({SM4Raw(144, 0, {0}), {kRet}}));
}
/* HS without a control-point phase: one input and one output entry. */
Words HsSignatures(uint32_t outName, uint32_t outMask)
{
   // Without a control-point phase the hull program passes its control points through, so its
   // outputs have to match its inputs. The input entry stays fixed with name 1 and mask 0xF:
   // another output name is accepted, another mask is not.
   return Hs(SM4Cat({SM4Raw(115), {kRet}}),
             SM4Trailer(Entry(0, 1, 0xF), Entry(0, outName, outMask)));
}

Words Ps(uint32_t version, const Words &body)
{
   return SM4Words(kSM4Pixel, version, body);
}
Words InputPs(uint32_t reg, uint32_t mode, uint32_t mask = 0xF)
{
   SM4Instruction in = DXBC_InstD(SM4_OP_DCL_INPUT_PS, SM4Dst(V, reg, mask));
   DXBC_InstSetControl(&in, mode);
   return SM4Emit(in);
}
/*
 * "idiv r0.xyzw, <second>, r1.xyzw, r2.xyzw" through the escape opcode, raw
 * (the emitter writes no escape); the second result is null or r1.
 */
Words Idiv(bool nullSecond)
{
   Words second = nullSecond ? Words{13u << 12} : Words{0x001000F2, 1};
   // Control bits of zero select the first sub-opcode of the escape, which is idiv. A null result
   // takes one word and a register two, so the instruction is 8 or 9 words long and its length can
   // be filled in only after the parts are joined.
   Words idiv = SM4Cat({{SM4_OP_ESCAPE, 0x001000F2, 0}, second,
                        {0x00100E46, 1, 0x00100E46, 2}});
   idiv[0] |= (uint32_t)idiv.size() << 24;
   return Vs(40, SM4Cat({SM4Temps(3), idiv, {kRet}}));
}
// A double fills two 32-bit components, so a destination mask has to cover whole pairs. Mask 0x3
// holds one double in xy, while 0x1 would hold half of one.
Words Dadd(uint32_t mask)
{
   return Vs(50, SM4Cat({SM4Temps(2), SM4Emit(DXBC_InstDSS(191, SM4Dst(R, 0, mask),
                                                           SM4Src(R, 1), SM4Src(R, 1))),
                         {kRet}}));
}
// The opcode table does not list sample for vertex programs. ParseProgram, which the rows call
// extended mode, accepts it all the same, and Validate with option 1 refuses it, so two rows use
// this one stream.
Words SampleInVertex()
{
   return Vs(40, SM4Cat({DclSlot(88, 3, 7, 0, {0x5555}), DclSlot(90, 0, 6, 0), SM4Temps(1),
                         SM4Emit(DXBC_InstDSSS(SM4_OP_SAMPLE, SM4Dst(R, 0), SM4Src(R, 0),
                                               SM4Src(7, 0), SM4Slot(6, 0))),
                         {kRet}}));
}
Words HsPhases(const Words &body)
{
   return SM4Words(kSM4Hull, 50, body);
}
// Both orders contain the same two declarations. A stream has to be declared before the outputs
// that belong to it, so only the order decides.
Words Stream(bool outputFirst)
{
   Words stream = DclSlot(143, 0, 16, 0);
   Words out = SM4Emit(DXBC_InstD(101, SM4Dst(O, 0)));
   return SM4Words(kSM4Geometry, 50,
                   outputFirst ? SM4Cat({out, stream, {kRet}}) : SM4Cat({stream, out, {kRet}}));
}

// One stream and its expected verdict. The options field picks the entry point: kParse goes
// through ShaderParseSM4_ParseProgram, another value is handed to ShaderParseSM4_Validate together
// with expectedType.
struct ParseRow {
   const char *name;
   // A function pointer is used so that a stream is built when its test runs and not while the
   // table is initialized. Lambdas without captures convert to it, and so do plain functions such
   // as SampleInVertex.
   Words (*make)();
   bool accepted;
   uint32_t options;       /* kParse: ShaderParseSM4_ParseProgram; else Validate's options */
   uint32_t expectedType;  /* for Validate */
   // SetUp of SM4ParseTable copies this into the global setting before the parse.
   bool interfaces;
};

// The value only has to differ from the options that rows give to Validate, which are 0 and 1.
constexpr uint32_t kParse = 0xFF;

// Many limits have two rows, the last value accepted and the first one refused, so a limit that
// moves by one fails a row. A name becomes part of a test's name, so it must be unique and hold
// only letters, digits and underscores.
const ParseRow kRows[] = {
   /* Header and trailer. */
   {"RejectsUnderTwoWords", [] { return Words{0x00010040}; }, false, kParse, 0, false},
   {"AcceptsAnEmptyVertexProgram", [] { return Words{0x00010040, 2}; }, true, kParse, 0, false},
   {"RejectsVersionByte0x42", [] { return Words{0x00010042, 2}; }, false, kParse, 0, false},
   {"RejectsProgramType6", [] { return Words{0x00060040, 2}; }, false, kParse, 0, false},
   {"RejectsLengthBelowTwo", [] { return Words{0x00010040, 1}; }, false, kParse, 0, false},
   {"RejectsLengthPastTheBuffer", [] { return Words{0x00010040, 3}; }, false, kParse, 0, false},
   {"RejectsVersion50WithoutShaderModel5", [] { return Vs(50, {kRet}); }, false, 0, 0, false},
   {"AcceptsVersion50WithShaderModel5", [] { return Vs(50, {kRet}); }, true, 1, 0, false},
   {"IgnoresOneTrailingWord", [] { return Words{0x00010040, 2, 7}; }, true, kParse, 0, false},
   {"IgnoresThreeTrailingWords", [] { return Words{0x00010040, 2, 7, 7, 7}; }, true, kParse, 0,
    false},
   {"RejectsFourTrailingWordsWithoutTheMagic", [] { return Words{0x00010040, 2, 7, 0, 0, 0}; },
    false, kParse, 0, false},
   {"AcceptsAnEmptyTrailer", [] { return EmptyVsWithTrailer(SM4Trailer({})); }, true, kParse, 0,
    false},
   {"RejectsCount257", [] { return EmptyVsWithTrailer({0x08A92D12, 257, 0, 0}); }, false,
    kParse, 0, false},
   {"RejectsCountWhoseFiveFoldWraps",
    [] { return EmptyVsWithTrailer({0x08A92D12, 0x33333334, 0, 0}); }, false, kParse, 0, false},
   {"RejectsCount256WithoutItsEntries", [] { return EmptyVsWithTrailer({0x08A92D12, 256, 0, 0}); },
    false, kParse, 0, false},
   {"RejectsEntriesPastTheBuffer",
    [] { return EmptyVsWithTrailer({0x08A92D12, 1, 0, 0, 0, 1, 0xF, 0}); }, false, kParse, 0,
    false},
   {"RejectsRegister32", [] { return EmptyVsWithTrailer(SM4Trailer(Entry(32, 0, 1))); }, false,
    kParse, 0, false},
   {"AcceptsAnElementWithoutRegister",
    [] { return EmptyVsWithTrailer(SM4Trailer(Entry(0xFFFFFFFF, 0, 1))); }, true, kParse, 0,
    false},
   {"RejectsMask0", [] { return EmptyVsWithTrailer(SM4Trailer(Entry(0, 0, 0))); }, false,
    kParse, 0, false},
   {"RejectsMask0x10", [] { return EmptyVsWithTrailer(SM4Trailer(Entry(0, 0, 0x10))); }, false,
    kParse, 0, false},
   {"RejectsOverlappingMasksOfOneRegister",
    [] { return EmptyVsWithTrailer(SM4Trailer(SM4Cat({Entry(3, 0, 0x3), Entry(3, 0, 0x6)}))); },
    false, kParse, 0, false},
   {"AcceptsDisjointMasksOfOneRegister",
    [] { return EmptyVsWithTrailer(SM4Trailer(SM4Cat({Entry(3, 0, 0x3), Entry(3, 0, 0xC)}))); },
    true, kParse, 0, false},
   {"RejectsRegisterlessEntriesOfOneSystemValue",
    [] {
       // Elements without a register cannot be told apart by register and mask, so the system
       // value serves as their identity. The same name 7 twice is a duplicate.
       return EmptyVsWithTrailer(
          SM4Trailer(SM4Cat({Entry(0xFFFFFFFF, 7, 0x1), Entry(0xFFFFFFFF, 7, 0x1)})));
    },
    false, kParse, 0, false},
   {"AcceptsRegisterlessEntriesOfTwoSystemValues",
    [] {
       // The same two entries with the names 7 and 9 are two different elements, although their
       // masks are equal.
       return EmptyVsWithTrailer(
          SM4Trailer(SM4Cat({Entry(0xFFFFFFFF, 7, 0x1), Entry(0xFFFFFFFF, 9, 0x1)})));
    },
    true, kParse, 0, false},
   {"AcceptsAPixelShaderWritingDepthAndCoverage",
    [] {
       // Two elements without a register share name 0 here and are still accepted, so the rule
       // against repeated system values does not extend to name 0.
       return SM4Words(kSM4Pixel, 50, {kRet},
                       SM4Trailer({}, SM4Cat({Entry(0, 0, 0xF), Entry(0xFFFFFFFF, 0, 0x1),
                                              Entry(0xFFFFFFFF, 0, 0x1)})));
    },
    true, kParse, 0, false},
   {"AcceptsGeometryStreamsThatEachWriteO0",
    [] {
       // In a 5.0 geometry program a register that appears again starts the outputs of the next
       // stream. o0 appears four times here, which uses all four streams.
       return SM4Words(kSM4Geometry, 50, {},
                       SM4Trailer({}, SM4Cat({Entry(0, 1, 0xF), Entry(1, 0, 0x3),
                                              Entry(0, 0, 0xF), Entry(0, 0, 0xF),
                                              Entry(0, 0, 0xF)})));
    },
    true, kParse, 0, false},
   {"RejectsO0OfAFifthStream",
    [] {
       // o0 appears five times and would need a fifth stream.
       return SM4Words(kSM4Geometry, 50, {},
                       SM4Trailer({}, SM4Cat({Entry(0, 1, 0xF), Entry(0, 0, 0xF),
                                              Entry(0, 0, 0xF), Entry(0, 0, 0xF),
                                              Entry(0, 0, 0xF)})));
    },
    false, kParse, 0, false},
   {"RejectsO0TwiceInAGeometryShaderWithoutStreams",
    [] {
       // Version 4.0 has no streams, so a second o0 with the same mask is simply an overlap.
       return SM4Words(kSM4Geometry, 40, {},
                       SM4Trailer({}, SM4Cat({Entry(0, 1, 0xF), Entry(0, 0, 0xF)})));
    },
    false, kParse, 0, false},
   {"RejectsStreamsInAnInputSignature",
    [] {
       // Streams exist only for outputs, so the same repetition among the inputs is an overlap
       // even at 5.0.
       return SM4Words(kSM4Geometry, 50, {},
                       SM4Trailer(SM4Cat({Entry(0, 1, 0xF), Entry(0, 0, 0xF)})));
    },
    false, kParse, 0, false},
   {"RejectsName23", [] { return EmptyVsWithTrailer(SM4Trailer(Entry(0, 23, 1))); }, false,
    kParse, 0, false},
   {"AcceptsName22", [] { return EmptyVsWithTrailer(SM4Trailer(Entry(0, 22, 1))); }, true,
    kParse, 0, false},
   {"RejectsComponentType1", [] { return EmptyVsWithTrailer(SM4Trailer(Entry(0, 0, 1, 1))); },
    false, kParse, 0, false},
   {"RejectsMinPrecision1", [] { return EmptyVsWithTrailer(SM4Trailer(Entry(0, 0, 1, 0, 1))); },
    false, kParse, 0, false},
   {"RejectsPatchConstantsOutsideHullAndDomain",
    [] { return EmptyVsWithTrailer(SM4Trailer({}, {}, Entry(0, 13, 1))); }, false, kParse, 0,
    false},
   {"AcceptsPatchConstantsInADomainProgram",
    [] { return SM4Words(kSM4Domain, 50, {}, SM4Trailer({}, {}, Entry(0, 13, 1))); }, true,
    kParse, 0, false},

   /* Instructions. */
   {"RejectsLength0", [] { return Vs(40, {58}); }, false, kParse, 0, false},
   {"RejectsLengthPastTheProgram", [] { return Vs(40, {58 | 2u << 24}); }, false, kParse, 0,
    false},
   {"AcceptsAComment", [] { return Vs(40, {53, 2, kRet}); }, true, kParse, 0, false},
   {"RejectsCustomdataUnderTwoWords", [] { return Vs(40, {53, 1, kRet}); }, false, kParse, 0,
    false},
   {"RejectsCustomdataOfAllOnesLength", [] { return Vs(40, {53, 0xFFFFFFFF, kRet}); }, false,
    kParse, 0, false},
   {"RejectsCustomdataAsTheLastWord", [] { return Vs(40, {kRet, 53}); }, false, kParse, 0,
    false},
   {"RejectsAnExtendedTokenPastTheLength", [] { return Vs(40, {kNop | 0x80000000u, 0}); }, false,
    kParse, 0, false},
   {"RejectsAnOperandPastTheLength",
    [] {
       // The whole mov is five words. Its length is lowered to 4 and its last word dropped, so the
       // source token promises a register index that lies outside the instruction. A parser that
       // ignored the length would take the ret token for that index.
       Words mov = Mov(SM4Dst(O, 0), SM4Src(V, 0));
       mov[0] -= 1u << 24;
       mov.pop_back();
       return Vs(40, SM4Cat({DclInput(0), DclOutput(0), mov, {kRet, 0}}));
    },
    false, kParse, 0, false},
   {"Accepts31775Instructions", [] { return Nops(31774); }, true, kParse, 0, false},
   {"Rejects31776Instructions", [] { return Nops(31775); }, false, kParse, 0, false},
   {"AcceptsNesting64", [] { return Loops(64); }, true, kParse, 0, false},
   {"RejectsNesting65", [] { return Loops(65); }, false, kParse, 0, false},
   {"RejectsAnOpenBlockAtTheEnd", [] { return Vs(40, {kLoop, kRet}); }, false, kParse, 0, false},
   {"Accepts1000Cases", [] { return Switch(1000, false); }, true, kParse, 0, false},
   {"Rejects1001Cases", [] { return Switch(1001, false); }, false, kParse, 0, false},
   {"RejectsARepeatedCase", [] { return Switch(3, true); }, false, kParse, 0, false},
   {"AcceptsAnImmediateBufferOf4Words", [] { return Vs(40, SM4Cat({Icb(4), {kRet}})); }, true,
    kParse, 0, false},
   {"AcceptsAnImmediateBufferOf4096Words", [] { return Vs(40, SM4Cat({Icb(4096), {kRet}})); },
    true, kParse, 0, false},
   {"RejectsAnImmediateBufferOf4100Words", [] { return Vs(40, SM4Cat({Icb(4100), {kRet}})); },
    false, kParse, 0, false},
   {"RejectsAnImmediateBufferOf6Words", [] { return Vs(40, SM4Cat({Icb(6), {kRet}})); }, false,
    kParse, 0, false},
   {"RejectsAnEmptyImmediateBuffer", [] { return Vs(40, SM4Cat({Icb(0), {kRet}})); }, false,
    kParse, 0, false},
   {"RejectsASecondImmediateBuffer", [] { return Vs(40, SM4Cat({Icb(4), Icb(4), {kRet}})); },
    false, kParse, 0, false},
   {"RejectsDclTempsTwice", [] { return Vs(40, SM4Cat({SM4Temps(1), SM4Temps(1), {kRet}})); },
    false, kParse, 0, false},
   {"AcceptsDclTempsInEachForkPhase",
    [] {
       // Each phase of a hull program declares its own temporaries, so the check for a second
       // declaration starts afresh at each phase marker.
       return Hs(SM4Cat({SM4Raw(115), SM4Temps(2), {kRet}, SM4Raw(115), SM4Temps(2), {kRet}}));
    },
    true, kParse, 0, false},
   {"RejectsDclTempsTwiceInOneForkPhase",
    [] { return Hs(SM4Cat({SM4Raw(115), SM4Temps(2), SM4Temps(2), {kRet}})); }, false, kParse,
    0, false},
   {"Accepts4096Temporaries", [] { return Vs(40, SM4Cat({SM4Temps(4096), {kRet}})); }, true,
    kParse, 0, false},
   {"Rejects4097Temporaries", [] { return Vs(40, SM4Cat({SM4Temps(4097), {kRet}})); }, false,
    kParse, 0, false},
   {"RejectsTemporariesAndElementsPast4096",
    [] { return Vs(40, SM4Cat({SM4Temps(4000), IndexableTemp(0, 97), {kRet}})); }, false,
    kParse, 0, false},
   {"AcceptsTemporariesAndElementsOf4096",
    [] { return Vs(40, SM4Cat({SM4Temps(4000), IndexableTemp(0, 96), {kRet}})); }, true,
    kParse, 0, false},
   {"RejectsANonZeroUnconsumedWord", [] { return Vs(40, {62 | 2u << 24, 1}); }, false, kParse,
    0, false},
   {"AcceptsAZeroUnconsumedWord", [] { return Vs(40, {62 | 2u << 24, 0}); }, true, kParse, 0,
    false},

   /* Registers. */
   {"AcceptsVertex40Input15", [] { return Vs(40, SM4Cat({DclInput(15), {kRet}})); }, true,
    kParse, 0, false},
   {"RejectsVertex40Input16", [] { return Vs(40, SM4Cat({DclInput(16), {kRet}})); }, false,
    kParse, 0, false},
   {"AcceptsVertex41Input31", [] { return Vs(41, SM4Cat({DclInput(31), {kRet}})); }, true,
    kParse, 0, false},
   {"RejectsVertex41Input32", [] { return Vs(41, SM4Cat({DclInput(32), {kRet}})); }, false,
    kParse, 0, false},
   {"AcceptsSampler15",
    [] { return SM4Words(kSM4Pixel, 40, SM4Cat({DclSlot(90, 0, 6, 15), {kRet}})); }, true,
    kParse, 0, false},
   {"RejectsSampler16",
    [] { return SM4Words(kSM4Pixel, 40, SM4Cat({DclSlot(90, 0, 6, 16), {kRet}})); }, false,
    kParse, 0, false},
   {"AcceptsResource127",
    [] { return SM4Words(kSM4Pixel, 40, SM4Cat({DclSlot(88, 3, 7, 127, {0x5555}), {kRet}})); },
    true, kParse, 0, false},
   {"RejectsResource128",
    [] { return SM4Words(kSM4Pixel, 40, SM4Cat({DclSlot(88, 3, 7, 128, {0x5555}), {kRet}})); },
    false, kParse, 0, false},
   {"AcceptsView63", [] { return Cs(SM4Cat({ThreadGroup(1, 1, 1), DclSlot(157, 0, 30, 63), {kRet}})); },
    true, kParse, 0, false},
   {"RejectsView64", [] { return Cs(SM4Cat({ThreadGroup(1, 1, 1), DclSlot(157, 0, 30, 64), {kRet}})); },
    false, kParse, 0, false},
   {"AcceptsSharedMemory8191",
    [] { return Cs(SM4Cat({ThreadGroup(1, 1, 1), DclSlot(159, 0, 31, 8191, {4}), {kRet}})); },
    true, kParse, 0, false},
   {"RejectsSharedMemory8192",
    [] { return Cs(SM4Cat({ThreadGroup(1, 1, 1), DclSlot(159, 0, 31, 8192, {4}), {kRet}})); },
    false, kParse, 0, false},
   {"AcceptsConstantBuffer14", [] { return Vs(40, SM4Cat({ConstantBuffer(14, 4), {kRet}})); },
    true, kParse, 0, false},
   {"RejectsConstantBuffer15", [] { return Vs(40, SM4Cat({ConstantBuffer(15, 4), {kRet}})); },
    false, kParse, 0, false},
   {"AcceptsRow3OfAFourRowBuffer", [] { return ReadCb(CbRow(0, 3)); }, true, kParse, 0, false},
   {"RejectsRow4OfAFourRowBuffer", [] { return ReadCb(CbRow(0, 4)); }, false, kParse, 0, false},
   {"AcceptsARelativeRow",
    [] { return ReadCb(DXBC_OperandIndex1Rel(CbRow(0, 0), 0, SM4Sel(R, 0, 0))); }, true, kParse,
    0, false},
   {"AcceptsARelativeBufferIndex",
    [] { return ReadCb(DXBC_OperandIndex0Rel(CbRow(0, 0), 0, SM4Sel(R, 0, 0))); }, true, kParse,
    0, false},
   {"RejectsARelativeRowOfAnUndeclaredBuffer",
    [] { return ReadCb(DXBC_OperandIndex1Rel(CbRow(1, 0), 0, SM4Sel(R, 0, 0))); }, false,
    kParse, 0, false},
   {"AcceptsIndexableTemp4095", [] { return Vs(40, SM4Cat({IndexableTemp(4095, 1), {kRet}})); },
    true, kParse, 0, false},
   {"RejectsIndexableTemp4096", [] { return Vs(40, SM4Cat({IndexableTemp(4096, 1), {kRet}})); },
    false, kParse, 0, false},
   {"Accepts4096Elements", [] { return Vs(40, SM4Cat({IndexableTemp(0, 4096), {kRet}})); }, true,
    kParse, 0, false},
   {"Rejects4097Elements", [] { return Vs(40, SM4Cat({IndexableTemp(0, 4097), {kRet}})); },
    false, kParse, 0, false},
   {"AcceptsAnInputIndexRange",
    [] { return Vs(41, SM4Cat({DclInput(1), IndexRange(V, 1, 2), {kRet}})); }, true, kParse, 0,
    false},
   {"RejectsAnIndexRangeWhoseEndWraps",
    [] { return Vs(41, SM4Cat({DclInput(1), IndexRange(V, 1, 0xFFFFFFFF), {kRet}})); }, false,
    kParse, 0, false},
   {"AcceptsARelativeRegisterBelowTheTemporaryCount",
    [] {
       // This reads x0[r0.x]. One temporary is declared, so r0 is the only register the index may
       // use.
       SM4Operand x = DXBC_OperandSwizzle(
          DXBC_OperandIndex1Rel(DXBC_OperandIndex0Imm(DXBC_Operand(X), 0), 0, SM4Sel(R, 0, 0)),
          0, 1, 2, 3);
       return Vs(40, SM4Cat({SM4Temps(1), IndexableTemp(0, 4), Mov(SM4Dst(R, 0), x), {kRet}}));
    },
    true, kParse, 0, false},
   {"RejectsARelativeRegisterAtTheTemporaryCount",
    [] {
       // Register 1 equals the declared count of 1 and is the first one out of range.
       SM4Operand x = DXBC_OperandSwizzle(
          DXBC_OperandIndex1Rel(DXBC_OperandIndex0Imm(DXBC_Operand(X), 0), 0, SM4Sel(R, 1, 0)),
          0, 1, 2, 3);
       return Vs(40, SM4Cat({SM4Temps(1), IndexableTemp(0, 4), Mov(SM4Dst(R, 0), x), {kRet}}));
    },
    false, kParse, 0, false},
   {"AcceptsAThreadGroupOf1024", [] { return Cs(SM4Cat({ThreadGroup(32, 32, 1), {kRet}})); },
    true, kParse, 0, false},
   {"RejectsAThreadGroupOf2048", [] { return Cs(SM4Cat({ThreadGroup(32, 32, 2), {kRet}})); },
    false, kParse, 0, false},
   {"RejectsComputeWithoutAThreadGroup", [] { return Cs({kRet}); }, false, kParse, 0, false},
   {"RejectsAThreadGroupOutsideCompute",
    [] { return Vs(50, SM4Cat({ThreadGroup(1, 1, 1), {kRet}})); }, false, kParse, 0, false},

   /* Rules. */
   {"RejectsSyncWithOnlyTInCompute", [] { return Sync(kSM4Compute, 0x1); }, false, kParse, 0,
    false},
   {"AcceptsSyncWithGAndTInCompute", [] { return Sync(kSM4Compute, 0x3); }, true, kParse, 0,
    false},
   {"AcceptsSyncWithOnlyUGlobalInPixel", [] { return Sync(kSM4Pixel, 0x8); }, true, kParse, 0,
    false},
   {"RejectsSyncWithGInPixel", [] { return Sync(kSM4Pixel, 0x2); }, false, kParse, 0, false},
   {"AcceptsALabelRightAfterATopLevelRet",
    [] { return Vs(50, SM4Cat({Call(0), {kRet}, Label(0), {kRet}})); }, true, kParse, 0, false},
   {"RejectsALabelOneInstructionAfterRet",
    [] { return Vs(50, SM4Cat({Call(0), {kRet, kNop}, Label(0), {kRet}})); }, false, kParse, 0,
    false},
   {"RejectsALabelAsTheFirstInstruction", [] { return Vs(50, SM4Cat({Label(0), {kRet}})); },
    false, kParse, 0, false},
   {"RejectsACallOfAnUndefinedLabel", [] { return Vs(50, SM4Cat({Call(1), {kRet}})); }, false,
    kParse, 0, false},
   {"RejectsALabelChainReachingItself",
    [] {
       // The labels call each other in a ring, 0 to 1 to 2 and back to 0. Each call has its label,
       // so it is the cycle itself that is refused.
       return Vs(50, SM4Cat({Call(0), {kRet}, Label(0), Call(1), {kRet}, Label(1), Call(2),
                             {kRet}, Label(2), Call(0), {kRet}}));
    },
    false, kParse, 0, false},
   {"AcceptsALabelChainWithoutACycle",
    [] {
       // Label 2 is called from the main program, from label 0 and from label 1, but no path
       // returns to where it began. A check that took every second visit for a cycle would wrongly
       // refuse this.
       return Vs(50, SM4Cat({Call(0), Call(2), {kRet}, Label(0), Call(1), Call(2), {kRet},
                             Label(1), Call(2), {kRet}, Label(2), {kRet}}));
    },
    true, kParse, 0, false},
   {"RejectsAPhaseMarkerInsideAnOpenBlock",
    [] { return Hs(SM4Cat({SM4Raw(115), {kLoop}, SM4Raw(115), {kEndLoop, kRet}})); }, false,
    kParse, 0, false},
   {"AcceptsHullSignaturesThatDifferOnlyInName", [] { return HsSignatures(0, 0xF); }, true,
    kParse, 0, false},
   {"RejectsHullSignaturesWithDifferentMasks", [] { return HsSignatures(1, 0x7); }, false,
    kParse, 0, false},
   {"RejectsAFunctionBodyWithInterfacesOff", FunctionBody, false, kParse, 0, false},
   {"AcceptsAFunctionBodyWithInterfacesOn", FunctionBody, true, kParse, 0, true},
   {"ValidateAcceptsVertexBytecodeForStage0", [] { return Vs(40, {kRet}); }, true, 1, 0, false},
   {"ValidateRejectsVertexBytecodeForStage1", [] { return Vs(40, {kRet}); }, false, 1, 1, false},

   /* Nesting, phases, stages and declarations. */
   {"RejectsElseWithoutIf", [] { return Vs(40, {18 | 1u << 24, kRet}); }, false, kParse, 0,
    false},
   {"RejectsEndloopWithoutLoop", [] { return Vs(40, {kEndLoop, kRet}); }, false, kParse, 0,
    false},
   {"RejectsBreakOutsideLoopAndSwitch", [] { return Vs(40, {2 | 1u << 24, kRet}); }, false,
    kParse, 0, false},
   {"AcceptsBreakInsideALoop", [] { return Vs(40, {kLoop, 2 | 1u << 24, kEndLoop, kRet}); },
    true, kParse, 0, false},
   {"RejectsContinueInASwitchOutsideLoops",
    [] {
       // A switch is enough for a break but not for a continue, which needs a loop around it.
       return Vs(40, SM4Cat({SM4Temps(1), SM4Emit(DXBC_InstS(76, SM4Sel(R, 0, 0))),
                             {7 | 1u << 24, 23 | 1u << 24, kRet}}));
    },
    false, kParse, 0, false},
   {"RejectsASecondDefault",
    [] {
       return Vs(40, SM4Cat({SM4Temps(1), SM4Emit(DXBC_InstS(76, SM4Sel(R, 0, 0))),
                             {10 | 1u << 24, 10 | 1u << 24, 23 | 1u << 24, kRet}}));
    },
    false, kParse, 0, false},
   {"RejectsALabelDefinedTwice",
    [] { return Vs(50, SM4Cat({Call(0), {kRet}, Label(0), {kRet}, Label(0), {kRet}})); }, false,
    kParse, 0, false},
   {"AcceptsTheEscapeDivideWithANullSecondResult", [] { return Idiv(true); }, true,
    kParse, 0, false},
   {"RejectsTheEscapeDivideWithARegisterSecondResult", [] { return Idiv(false); }, false,
    kParse, 0, false},
   {"RejectsTheEscapeOutsideExtendedMode", [] { return Idiv(true); }, false, 1, 0,
    false},
   {"RejectsAnEscapeSubOpcodeWithoutARow",
    [] { return Vs(40, {SM4_OP_ESCAPE | 3u << 11 | 1u << 24, kRet}); }, false, kParse, 0, false},
   {"AcceptsADoubleResultInXY", [] { return Dadd(0x3); }, true, kParse, 0, false},
   {"RejectsADoubleResultInX", [] { return Dadd(0x1); }, false, kParse, 0, false},
   {"RejectsDiscardInAVertexProgram",
    [] { return Vs(40, SM4Cat({SM4Temps(1), SM4Emit(DXBC_InstS(13, SM4Sel(R, 0, 0))), {kRet}})); },
    false, kParse, 0, false},
   {"AcceptsSampleInAVertexProgramInExtendedMode", SampleInVertex, true, kParse, 0, false},
   {"RejectsSampleInAVertexProgramOutsideExtendedMode", SampleInVertex, false, 1, 0, false},
   {"RejectsSampleInterpolationInVersion40",
    [] { return Ps(40, SM4Cat({InputPs(1, 6), {kRet}})); }, false, kParse, 0, false},
   {"AcceptsSampleInterpolationInVersion41",
    [] { return Ps(41, SM4Cat({InputPs(1, 6), {kRet}})); }, true, kParse, 0, false},
   {"RejectsADifferentInterpolationOfOneRegister",
    [] { return Ps(40, SM4Cat({InputPs(1, 2, 0x3), InputPs(1, 1, 0xC), {kRet}})); }, false,
    kParse, 0, false},
   {"RejectsAnInputComponentDeclaredTwice",
    [] { return Vs(40, SM4Cat({DclInput(0, 0x3), DclInput(0, 0x6), {kRet}})); }, false, kParse,
    0, false},
   {"AcceptsDisjointInputComponentsOfOneRegister",
    [] { return Vs(40, SM4Cat({DclInput(0, 0x3), DclInput(0, 0xC), {kRet}})); }, true, kParse,
    0, false},
   {"RejectsCoverageOutputInVersion40",
    [] { return Ps(40, SM4Cat({SM4Emit(DXBC_InstD(101, DXBC_Operand(15))), {kRet}})); }, false,
    kParse, 0, false},
   {"AcceptsCoverageOutputInVersion41",
    [] { return Ps(41, SM4Cat({SM4Emit(DXBC_InstD(101, DXBC_Operand(15))), {kRet}})); }, true,
    kParse, 0, false},
   {"RejectsAHullProgramWithoutDeclarationsPhase",
    [] { return HsPhases({115 | 1u << 24, kRet}); }, false, kParse, 0, false},
   {"RejectsASecondControlPointPhase",
    [] { return HsPhases({113 | 1u << 24, 114 | 1u << 24, kRet, 114 | 1u << 24, kRet}); },
    false, kParse, 0, false},
   {"AcceptsAJoinPhaseAfterAForkPhase",
    [] { return HsPhases({113 | 1u << 24, 115 | 1u << 24, kRet, 116 | 1u << 24, kRet}); }, true,
    kParse, 0, false},
   {"RejectsAForkPhaseWhileAJoinPhaseIsOpen",
    [] { return HsPhases({113 | 1u << 24, 116 | 1u << 24, 115 | 1u << 24, kRet}); },
    false, kParse, 0, false},
   {"RejectsAConstantBufferInAForkPhase",
    [] { return HsPhases(SM4Cat({{113 | 1u << 24, 115 | 1u << 24}, ConstantBuffer(0, 1), {kRet}})); },
    false, kParse, 0, false},
   {"AcceptsAConstantBufferInTheDeclarationsPhase",
    [] { return HsPhases(SM4Cat({{113 | 1u << 24}, ConstantBuffer(0, 1), {115 | 1u << 24, kRet}})); },
    true, kParse, 0, false},
   {"RejectsAJoinInstanceCountInAForkPhase",
    [] { return HsPhases({113 | 1u << 24, 115 | 1u << 24, 154 | 2u << 24, 2, kRet}); }, false,
    kParse, 0, false},
   {"AcceptsAStreamBeforeItsOutputs", [] { return Stream(false); }, true, kParse, 0, false},
   {"RejectsAStreamAfterAnOutput", [] { return Stream(true); }, false, kParse, 0, false},

   /* Operands. */
   {"AcceptsReadingDeclaredComponents", [] { return ReadInput(SM4Src(V, 0, 0, 1, 0, 0)); }, true,
    kParse, 0, false},
   {"RejectsReadingUndeclaredComponents", [] { return ReadInput(SM4Src(V, 0)); }, false, kParse,
    0, false},
   {"RejectsAMaskModeSource", [] { return ReadInput(SM4Dst(V, 0, 0x3)); }, false, kParse, 0,
    false},
   {"AcceptsAZeroComponentNullDestination",
    [] { return Vs(40, SM4Cat({DclInput(0), Mov(DXBC_Operand(13), SM4Src(V, 0)), {kRet}})); },
    true, kParse, 0, false},
   {"RejectsAFourComponentNullDestination",
    [] {
       // The mask turns the null operand into its four-component form. A discarded result has to
       // use the form with no components, as in the row before.
       return Vs(40, SM4Cat({DclInput(0), Mov(DXBC_OperandMask(DXBC_Operand(13), 0xF),
                                              SM4Src(V, 0)),
                             {kRet}}));
    },
    false, kParse, 0, false},
   {"AcceptsAnImmediateWithoutSwizzleBits", [] { return ImmediateWithSwizzleBits(false); }, true,
    kParse, 0, false},
   {"RejectsAnImmediateWithSwizzleBits", [] { return ImmediateWithSwizzleBits(true); }, false,
    kParse, 0, false},
   {"AcceptsARelativeIndexThroughASelectedTemp", [] { return RelativeThrough(SM4Sel(R, 0, 0)); },
    true, kParse, 0, false},
   {"RejectsARelativeIndexThroughASwizzledTemp", [] { return RelativeThrough(SM4Src(R, 0)); },
    false, kParse, 0, false},
   {"RejectsARelativeIndexThroughAnInput", [] { return RelativeThrough(SM4Sel(V, 1, 0)); },
    false, kParse, 0, false},
   {"AcceptsLegacyRelativeInputWithItsBaseDeclared", [] { return RelativeInput(41, 0, false); },
    true, kParse, 0, false},
   {"RejectsLegacyRelativeInputWithoutItsBaseDeclared",
    [] { return RelativeInput(41, 1, false); }, false, kParse, 0, false},
   {"RejectsLegacyRelativeInputOutsideExtendedMode", [] { return RelativeInput(41, 0, false); },
    false, 1, 0, false},
   {"RejectsVersion50RelativeInputWithoutARange", [] { return RelativeInput(50, 0, false); },
    false, kParse, 0, false},
   {"AcceptsVersion50RelativeInputInARange", [] { return RelativeInput(50, 0, true); }, true,
    kParse, 0, false},
   {"RejectsReadingTheThreadIdUndeclared",
    [] {
       // The swizzle 0, 1, 2, 2 stays within the three components the accepting row declares with
       // mask 0x7. The missing declaration is thus the only difference between the two rows.
       return Cs(SM4Cat({ThreadGroup(1, 1, 1), SM4Temps(1),
                         Mov(SM4Dst(R, 0), DXBC_OperandSwizzle(DXBC_Operand(32), 0, 1, 2, 2)),
                         {kRet}}));
    },
    false, kParse, 0, false},
   {"AcceptsReadingTheThreadIdDeclared",
    [] {
       return Cs(SM4Cat({ThreadGroup(1, 1, 1),
                         SM4Emit(DXBC_InstD(95, DXBC_OperandMask(DXBC_Operand(32), 0x7))),
                         SM4Temps(1),
                         Mov(SM4Dst(R, 0), DXBC_OperandSwizzle(DXBC_Operand(32), 0, 1, 2, 2)),
                         {kRet}}));
    },
    true, kParse, 0, false},
};

// GoogleTest finds this overload by the type's namespace and uses it to print the parameter.
// Without it a failure would show the bytes of the struct.
void
PrintTo(const ParseRow &row, std::ostream *os)
{
   *os << row.name;
}

/*
 * The process keeps the record array of its first program of more than
 * half the instruction limit. Making it before a count of the kind's bytes
 * starts lets the count show only what a parse leaves behind.
 */
void
KeepTheLargeRecordArray()
{
   // A static local is initialized once per process, so only the first call parses. Each test that
   // counts bytes calls this itself, because a filter or another order may make any of them run
   // first.
   static const bool kept = ParseAndFree(Nops(SM4_MAX_INSTRUCTIONS - 1));
   ASSERT_TRUE(kept);
}

class SM4ParseTable : public ::testing::TestWithParam<ParseRow> {
protected:
   void SetUp() override
   {
      KeepTheLargeRecordArray();
      // The setting is global to the process, so TearDown puts it back to 0; otherwise a row that
      // turns interfaces on would also change the verdicts of later tests.
      qelGlobals.shaderInterfaces = GetParam().interfaces ? 1 : 0;
   }
   void TearDown() override { qelGlobals.shaderInterfaces = 0; }
};

TEST_P(SM4ParseTable, VerdictAndNoLeak)
{
   const ParseRow &row = GetParam();
   const Words words = row.make();
   // This has to be read after SetUp has made the kept array, or that array would look like a leak
   // of the first large row.
   const uint64_t before = QELMemMgr_GetActiveBytes(QELMemKind_Shim3DParse);
   if (row.options == kParse) {
      EXPECT_EQ(ParseAndFree(words), row.accepted);
   } else {
      // The copy is sized to the words it holds, while a stream grown with push_back may have
      // spare capacity behind it that would hide a read past the end.
      std::vector<uint32_t> exact(words);
      EXPECT_EQ(ShaderParseSM4_Validate(row.expectedType, exact.data(),
                                        (uint32_t)exact.size() * 4, row.options),
                row.accepted);
   }
   EXPECT_EQ(QELMemMgr_GetActiveBytes(QELMemKind_Shim3DParse), before);
}

/*
 * Every prefix with the length word kept is refused; with the length word
 * set to the prefix, the instruction loop meets a cut instruction. Neither
 * reads past the buffer or leaks.
 */
TEST_P(SM4ParseTable, CutShortAtEveryWord)
{
   const ParseRow &row = GetParam();
   const Words words = row.make();
   // Each cut copies and parses its prefix again, so the work grows with the square of the length,
   // and long programs would take too long.
   if (row.options != kParse || words.size() > 5000) {
      GTEST_SKIP() << "a Validate row or a long program";
   }
   const uint64_t before = QELMemMgr_GetActiveBytes(QELMemKind_Shim3DParse);
   // The row with a single word has no length word, so the length counts as 0 and the test for
   // fewer than two words covers it.
   const uint32_t length = words.size() >= 2 ? words[1] : 0;
   for (uint32_t k = 0; k < words.size(); k++) {
      SM4Program p;
      // A prefix shorter than the program's own length must be refused. From that length on only
      // the trailer is cut, and the verdict may go either way, since one to three leftover words
      // are ignored. Such cuts are checked for stray reads and leaks only.
      if (k < length || k < 2) {
         EXPECT_FALSE(Parse(words, &p, k)) << "cut at " << k;
      } else {
         (void)Parse(words, &p, k);
      }
      ShaderParseSM4_FreeProgram(&p);
      if (k >= 2 && k < length) {
         Words cut(words.begin(), words.begin() + k);
         // With the length set to the prefix the header check passes and the cut reaches the
         // instructions. The verdict is not compared, because a cut between two instructions can
         // leave a valid program: at k = 2 an empty vertex program remains.
         cut[1] = k;
         (void)Parse(cut, &p, k);
         ShaderParseSM4_FreeProgram(&p);
      }
   }
   EXPECT_EQ(QELMemMgr_GetActiveBytes(QELMemKind_Shim3DParse), before);
}

INSTANTIATE_TEST_SUITE_P(Streams, SM4ParseTable, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<ParseRow> &info) {
                            return std::string(info.param.name);
                         });

/* What a parse hands back: the verdict, the header fields and every record's bytes. */
struct ParseResult {
   bool ok;
   uint32_t programType, version, instructionCount, labelCount;
   std::vector<uint8_t> records;
};

ParseResult
ResultOf(bool ok, const SM4Program &p)
{
   const uint8_t *bytes = reinterpret_cast<const uint8_t *>(p.instructions);
   // The record bytes are copied out so that they can be compared after the program is freed and
   // its array reused. The call therefore has to come before ShaderParseSM4_FreeProgram.
   return {ok, p.programType, p.version, p.instructionCount, p.labelCount,
           std::vector<uint8_t>(bytes, bytes + (size_t)p.instructionCount * sizeof(SM4Instruction))};
}

void
ExpectSameResult(const ParseResult &a, const ParseResult &b)
{
   EXPECT_EQ(a.ok, b.ok);
   EXPECT_EQ(a.programType, b.programType);
   EXPECT_EQ(a.version, b.version);
   EXPECT_EQ(a.labelCount, b.labelCount);
   // The loop indexes the bytes of both results by the count of the first, so unequal counts have
   // to stop here.
   ASSERT_EQ(a.instructionCount, b.instructionCount);
   for (uint32_t i = 0; i < a.instructionCount; i++) {
      const size_t at = (size_t)i * sizeof(SM4Instruction);
      if (memcmp(&a.records[at], &b.records[at], sizeof(SM4Instruction)) != 0) {
         ADD_FAILURE() << "record " << i << " differs";
         // The first difference is enough; a wrong array could otherwise print tens of thousands
         // of failures.
         return;
      }
   }
}

/*
 * Large programs take the record array the process keeps. Each row's
 * program is parsed into it straight after a program that fills every
 * record's operands, modifiers and saturate flag, and must give the bytes
 * it gives in an array of its own (taken while the kept one is held by a
 * third program, which no other parse may write into). Refusals keep the
 * records built so far, the refused instruction's included. At the end the
 * kind holds what it held before.
 */
TEST(SM4Parse, LargeProgramsGiveTheSameRecordsInTheKeptArray)
{
   KeepTheLargeRecordArray();
   const uint64_t before = QELMemMgr_GetActiveBytes(QELMemKind_Shim3DParse);
   SM4Instruction mad = DXBC_InstDSSS(50, SM4Dst(R, 0, 0x7),
                                      DXBC_OperandNeg(DXBC_OperandAbs(SM4Src(R, 1, 2, 1, 0, 3))),
                                      DXBC_ImmFloat4(1, 2, 3, 4), SM4Src(R, 1, 3, 3, 3, 3));
   DXBC_InstSetSaturate(&mad, 1);
   // With the temporaries and the ret this makes 31002 instructions, well over half the limit, so
   // the program qualifies for the kept array and leaves old contents in nearly all of it.
   const Words full = SM4Words(kSM4Vertex, 50,
                               SM4Cat({SM4Temps(2), SM4Repeat(SM4Emit(mad), 31000), {kRet}}));
   // The opcode table ends at 217, so opcode 230 has no row and the parse is refused at this
   // instruction.
   const Words unknown = {230 | 1u << 24};
   struct Row {
      const char *name;
      Words words;
      bool accepted;
   };
   // The program refused at its fourth instruction builds only a few records but is still expected
   // in the kept array. The array is thus chosen by the size of the program and not by the records
   // it ends up with. It also leaves old contents behind almost all of those records.
   const Row rows[] = {
      {"NopsUpToTheLimit", Nops(SM4_MAX_INSTRUCTIONS - 1), true},
      {"OneInstructionPastTheLimit", Nops(SM4_MAX_INSTRUCTIONS), false},
      {"RefusedPartWay", Vs(40, SM4Cat({Words(20000, kNop), unknown, Words(12000, kNop), {kRet}})),
       false},
      {"RefusedAtItsFourthInstruction",
       Vs(40, SM4Cat({Words(3, kNop), unknown, Words(30000, kNop), {kRet}})), false},
      {"EveryRecordFilled", full, true},
   };
   for (const Row &row : rows) {
      SCOPED_TRACE(row.name);
      SM4Program first;
      ASSERT_TRUE(Parse(full, &first, (uint32_t)full.size()));
      const SM4Instruction *kept = first.instructions;
      // Freeing hands the array back to the process for the next parse. The saved pointer is only
      // compared from here on, not read through.
      ShaderParseSM4_FreeProgram(&first);

      SM4Program p;
      const bool ok = Parse(row.words, &p, (uint32_t)row.words.size());
      EXPECT_EQ(ok, row.accepted);
      EXPECT_EQ(p.instructions, kept) << "the kept array was not taken";
      const ParseResult inKept = ResultOf(ok, p);
      ShaderParseSM4_FreeProgram(&p);

      SM4Program holder;
      // While this program holds the kept array, the parse below has to get an array of its own,
      // which gives a result no earlier contents could have touched.
      ASSERT_TRUE(Parse(full, &holder, (uint32_t)full.size()));
      EXPECT_EQ(holder.instructions, kept);
      const ParseResult held = ResultOf(true, holder);
      const bool ownOk = Parse(row.words, &p, (uint32_t)row.words.size());
      EXPECT_NE(p.instructions, kept);
      const ParseResult own = ResultOf(ownOk, p);
      ShaderParseSM4_FreeProgram(&p);
      // The holder's bytes were copied before the other parse, so a write into its array during
      // that parse shows up here.
      ExpectSameResult(ResultOf(true, holder), held);
      ShaderParseSM4_FreeProgram(&holder);

      // A field the parser forgets to set would keep its old value in the reused array and differ
      // from the separately made one.
      ExpectSameResult(inKept, own);
   }
   EXPECT_EQ(QELMemMgr_GetActiveBytes(QELMemKind_Shim3DParse), before);
}

/*
 * Threads parsing large programs at once: one of them has the kept array,
 * the others arrays of their own, and every parse gives the records of a
 * parse alone. A program parsed on one thread and freed on another gives
 * the kept array back to the next parse.
 */
TEST(SM4Parse, LargeProgramsParsedOnSeveralThreadsAtOnceKeepTheirOwnRecords)
{
   KeepTheLargeRecordArray();
   const uint64_t before = QELMemMgr_GetActiveBytes(QELMemKind_Shim3DParse);
   constexpr uint32_t kThreads = 3;
   std::vector<Words> programs;
   std::vector<ParseResult> alone;
   for (uint32_t t = 0; t < kThreads; t++) {
      /* Different records for each thread: movs of distinct immediates. */
      Words mov = SM4Emit(DXBC_InstDS(SM4_OP_MOV, SM4Dst(R, 0), DXBC_ImmInt4(t, t + 1, t + 2, t)));
      // The programs have 16002, 16102 and 16202 instructions. Each is over half the limit, so all
      // three threads compete for the kept array.
      programs.push_back(SM4Words(kSM4Vertex, 50,
                                  SM4Cat({SM4Temps(1), SM4Repeat(mov, 16000 + 100 * t), {kRet}})));
      SM4Program p;
      const bool ok = Parse(programs[t], &p, (uint32_t)programs[t].size());
      ASSERT_TRUE(ok);
      alone.push_back(ResultOf(ok, p));
      ShaderParseSM4_FreeProgram(&p);
   }
   std::atomic<uint32_t> mismatches{0};
   std::vector<std::thread> threads;
   for (uint32_t t = 0; t < kThreads; t++) {
      threads.emplace_back([&, t] {
         // Several rounds let the kept array be given back and taken again, possibly by another
         // thread, while the others are still parsing.
         for (int round = 0; round < 4; round++) {
            SM4Program p;
            const bool ok = Parse(programs[t], &p, (uint32_t)programs[t].size());
            // The records are copied before the program is freed, because from then on another
            // thread may take the array and write into it.
            const ParseResult r = ResultOf(ok, p);
            ShaderParseSM4_FreeProgram(&p);
            // The threads only count mismatches in an atomic, and the main thread checks the total
            // after the join. Each comparison adds 0 or 1.
            mismatches += r.ok != alone[t].ok || r.records != alone[t].records;
         }
      });
   }
   for (std::thread &th : threads) {
      th.join();
   }
   EXPECT_EQ(mismatches.load(), 0u);

   SM4Program elsewhere;
   std::thread parser([&] { ASSERT_TRUE(Parse(programs[0], &elsewhere, (uint32_t)programs[0].size())); });
   // The join comes before the program is read, so the parser thread has finished filling it.
   parser.join();
   const SM4Instruction *kept = elsewhere.instructions;
   ShaderParseSM4_FreeProgram(&elsewhere);
   SM4Program next;
   ASSERT_TRUE(Parse(programs[1], &next, (uint32_t)programs[1].size()));
   // The same address shows that freeing on this thread gave back the array that was taken on the
   // other one.
   EXPECT_EQ(next.instructions, kept);
   ExpectSameResult(ResultOf(true, next), alone[1]);
   ShaderParseSM4_FreeProgram(&next);
   EXPECT_EQ(QELMemMgr_GetActiveBytes(QELMemKind_Shim3DParse), before);
}

TEST(SM4Parse, ValidateRefusesALengthThatIsNotWholeWords)
{
   const Words words = Vs(40, {kRet});
   // The program is two header words and a ret, 12 bytes in all. A length of 10 ends in the middle
   // of the third word.
   EXPECT_TRUE(ShaderParseSM4_Validate(0, words.data(), 12, 1));
   EXPECT_FALSE(ShaderParseSM4_Validate(0, words.data(), 10, 1));
}

TEST(SM4Parse, SystemValueIndexMapsNamesToSemantics)
{
   struct Case {
      uint32_t name, semantic;
   };
   // Names 1 to 11 and 22 are mapped here. The semantic numbers follow no common offset, so each
   // pair is listed: name 1 gives 0, name 7 gives 6 and name 22 gives 32.
   const Case cases[] = {{1, 0},  {2, 18}, {3, 19}, {4, 17}, {5, 15},  {6, 16},
                         {7, 6},  {8, 7},  {9, 20}, {10, 14}, {11, 21}, {22, 32}};
   for (const Case &c : cases) {
      EXPECT_EQ(ShaderParseSM4_SystemValueIndex(c.name), c.semantic) << "name " << c.name;
   }
}

TEST(SM4ParseDeathTest, SystemValueIndexOfName0IsFatal)
{
   // The call runs in a child process, so its abort does not end the test run. The pattern takes
   // any line number, so editing the parser does not break it.
   EXPECT_DEATH(ShaderParseSM4_SystemValueIndex(0),
                "NOT_REACHED qel/lib/stateFFP/shaderParseSM4:[0-9]+");
}

} // namespace
