/*
 * The DXBC token emitter: the words written for operands and
 * instructions, the operand builders' modifier and swizzle rules, the
 * caller errors that end in a panic, the interfaces chunk, and the
 * container checksum against OpenSSL's MD5.
 */
#include <stdint.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "dxbc.h"

namespace {

using Words = std::vector<uint32_t>;

// Starts an operand of the given type with a single immediate index. Callers add a mask, swizzle,
// selection or second index on top, so Reg(SM4_OPERAND_OUTPUT, 3) with mask 0x3 becomes o3.xy and
// is written as 0x00102032 followed by 3.
SM4Operand
Reg(uint32_t type, uint32_t number)
{
   return DXBC_OperandIndex0Imm(DXBC_Operand(type), number);
}

SM4Operand
Temp(uint32_t number)
{
   return Reg(SM4_OPERAND_TEMP, number);
}

/* r#.c or x#[n].c as a relative register. */
SM4Operand
RelTemp(uint32_t number, uint32_t c)
{
   return DXBC_OperandSelect(Temp(number), c);
}

// Adds the element as a second index after the array number, then narrows to one component,
// because a relative index is a single scalar. RelIndexable(1, 3, 0) is x1[3].x, written as
// 0x0020300A, 1, 3.
SM4Operand
RelIndexable(uint32_t array, uint32_t element, uint32_t c)
{
   SM4Operand x = DXBC_OperandIndex1Imm(Reg(SM4_OPERAND_INDEXABLE_TEMP, array), element);
   return DXBC_OperandSelect(x, c);
}

// Copies the section into a vector, so the result stays valid after DXBC_FreeWriter. An unused
// section has a count of 0 and gives an empty vector.
Words
SectionWords(const DXBCWriter &w, uint32_t section)
{
   const DXBCWordStream &s = w.sections[section];
   return Words(s.words, s.words + s.count);
}

// Emits one operand into section 0 of a fresh writer and returns the words. It also checks that
// the count DXBC_EmitOperand returns matches what reached the section, so each operand case tests
// both.
Words
OperandWords(const SM4Operand &op)
{
   DXBCWriter w;
   DXBC_InitWriter(&w);
   uint32_t n = DXBC_EmitOperand(&w, 0, &op);
   Words out = SectionWords(w, 0);
   DXBC_FreeWriter(&w);
   EXPECT_EQ(n, out.size());
   return out;
}

// Emits into section 1 rather than 0, so the section argument is exercised with a second value.
// The feature flags live in the writer, not in the words, and have to be read before the writer is
// freed; pass nullptr when they don't matter.
Words
InstructionWords(const SM4Instruction &inst, uint32_t *featureFlags = nullptr)
{
   DXBCWriter w;
   DXBC_InitWriter(&w);
   DXBC_EmitInstruction(&w, 1, &inst);
   Words out = SectionWords(w, 1);
   if (featureFlags != nullptr) {
      *featureFlags = w.featureFlags;
   }
   DXBC_FreeWriter(&w);
   return out;
}

// Sets the dimension by hand after filling two indices. The token then announces three
// (0x00308E46), yet just the two index words 5 and 6 are expected after it.
SM4Operand
DimensionThree()
{
   SM4Operand op = DXBC_OperandIndex1Imm(Reg(SM4_OPERAND_CONSTANT_BUFFER, 5), 6);
   op.indexDimension = 3;
   return DXBC_OperandSwizzle(op, 0, 1, 2, 3);
}

// Forces index representation 1 on an otherwise ordinary o9. The expected token 0x005020F2 carries
// that representation in bit 22, and the register number 9 is not written at all.
SM4Operand
RepresentationOne()
{
   SM4Operand op = DXBC_OperandMask(Reg(SM4_OPERAND_OUTPUT, 9), 0xF);
   op.index[0].representation = 1;
   return op;
}

struct OperandCase {
   const char *name;
   SM4Operand op;
   Words words;
};

TEST(DXBCEmit, OperandWords)
{
   // Each row pins the first token and the words behind it. A swizzle packs two bits per component
   // from bit 4 up: .yzwx is 1, 2, 3, 0, which packs to 0x39 and gives 0x396 with the low mode
   // bits. A modifier sets bit 31 and adds a word with the modifier from bit 6, so negate gives
   // 0x41 and abs-neg 0xC1. A relative index with immediate 0 omits the immediate word, while
   // cb2[x1[3].x + 4] writes the 4 before the nested operand.
   const OperandCase cases[] = {
      {"mask o3.xy", DXBC_OperandMask(Reg(SM4_OPERAND_OUTPUT, 3), 0x3), {0x00102032, 3}},
      {"swizzle r1.yzwx", DXBC_OperandSwizzle(Temp(1), 1, 2, 3, 0), {0x00100396, 1}},
      {"select-one v2.w", DXBC_OperandSelect(Reg(SM4_OPERAND_INPUT, 2), 3), {0x0010103A, 2}},
      {"negated r0", DXBC_OperandNeg(DXBC_OperandSwizzle(Temp(0), 0, 1, 2, 3)),
       {0x80100E46, 0x41, 0}},
      {"abs-neg r0", DXBC_OperandNeg(DXBC_OperandAbs(DXBC_OperandSwizzle(Temp(0), 0, 1, 2, 3))),
       {0x80100E46, 0xC1, 0}},
      {"relative o[r1.y]",
       DXBC_OperandMask(DXBC_OperandIndex0Rel(DXBC_Operand(SM4_OPERAND_OUTPUT), 0, RelTemp(1, 1)),
                        0xF),
       {0x009020F2, 0x0010001A, 1}},
      {"immediate plus x# cb2[x1[3].x + 4]",
       DXBC_OperandSwizzle(DXBC_OperandIndex1Rel(Reg(SM4_OPERAND_CONSTANT_BUFFER, 2), 4,
                                                 RelIndexable(1, 3, 0)),
                           0, 1, 2, 3),
       {0x06208E46, 2, 4, 0x0020300A, 1, 3}},
      {"representation 1 writes nothing", RepresentationOne(), {0x005020F2}},
      {"dimension 3 has no third field", DimensionThree(), {0x00308E46, 5, 6}},
      {"scalar immediate", DXBC_ImmInt(7), {0x00004001, 7}},
      {"four-component immediate", DXBC_ImmInt4(1, 2, 3, 4), {0x00004002, 1, 2, 3, 4}},
      {"double immediate", DXBC_Imm64(5, 6, 7, 8), {0x00005002, 5, 6, 7, 8}},
      {"null register", DXBC_Operand(SM4_OPERAND_NULL), {0x0000D000}},
   };
   for (const OperandCase &c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(OperandWords(c.op), c.words);
   }
}

// Takes the instruction by value and returns the changed copy, as the other With helpers do, so
// that calls can be nested inside the case table's initializers.
SM4Instruction
WithOffsets(SM4Instruction inst, int8_t u, int8_t v, int8_t w)
{
   DXBC_InstSetOffsets(&inst, u, v, w);
   return inst;
}

// Fills the fields directly with differing return types, so a swapped component would show. They
// pack four bits each from bit 6: 5, 5, 4, 3 gives 0xD1540, and the token's own type 3 in the low
// bits makes 0x000D1543.
SM4Instruction
WithDimAndReturn(SM4Instruction inst)
{
   inst.hasResourceDim = 1;
   inst.resourceDim = 3;
   inst.hasReturnType = 1;
   inst.returnType[0] = 5;
   inst.returnType[1] = 5;
   inst.returnType[2] = 4;
   inst.returnType[3] = 3;
   return inst;
}

SM4Instruction
WithControl(SM4Instruction inst, uint32_t control)
{
   DXBC_InstSetControl(&inst, control);
   return inst;
}

SM4Instruction
WithSaturate(SM4Instruction inst)
{
   DXBC_InstSetSaturate(&inst, 1);
   return inst;
}

SM4Instruction
WithSystemValue(SM4Instruction inst, uint32_t name)
{
   DXBC_InstSetSystemValue(&inst, name);
   return inst;
}

// The non-zero test appears as bit 18 of the opcode token: 0x0304001F here, against 0x0300001F for
// the plain if in the table.
SM4Instruction
IfNonZero(SM4Operand cond)
{
   SM4Instruction inst = DXBC_InstS(SM4_OP_IF, cond);
   DXBC_InstSetTestNonZero(&inst, true);
   return inst;
}

// The expected feature flags sit beside the words because an instruction can change the writer's
// state as well as its output, as dcl_globalFlags with doubles does.
struct InstructionCase {
   const char *name;
   SM4Instruction inst;
   Words words;
   uint32_t featureFlags;
};

TEST(DXBCEmit, InstructionWords)
{
   const SM4Operand r0 = DXBC_OperandMask(Temp(0), 0xF);
   const SM4Operand r1 = DXBC_OperandSwizzle(Temp(1), 0, 1, 2, 3);
   const SM4Operand t0 = Reg(SM4_OPERAND_RESOURCE, 0);
   const SM4Operand s0 = Reg(SM4_OPERAND_SAMPLER, 0);
   // The top byte of the first word holds the instruction's length in words, including extension
   // tokens, and bit 31 says that an extension follows. Offsets are four-bit two's complement from
   // bit 9: 1, -2, 7 become 0x200, 0x1C000 and 0xE0000, which with type 1 give 0x000FC201. Control
   // values for the global flags and sync are one flag per byte, so 0x0101 sets bits 11 and 12 of
   // dcl_globalFlags. The system value 0x10001 is written as 1, since the upper half is dropped.
   const InstructionCase cases[] = {
      {"four-component immediate in the if condition is one word",
       IfNonZero(DXBC_ImmInt4(9, 8, 7, 6)), {0x0304001F, 0x00004001, 9}, 0},
      {"if zero", DXBC_InstS(SM4_OP_IF, DXBC_OperandSelect(Temp(2), 0)),
       {0x0300001F, 0x0010000A, 2}, 0},
      {"mov with saturate", WithSaturate(DXBC_InstDS(SM4_OP_MOV, r0, r1)),
       {0x05002036, 0x001000F2, 0, 0x00100E46, 1}, 0},
      {"saturate dropped where the row has none",
       WithSaturate(DXBC_InstDS(27 /* ftoi */, r0, r1)),
       {0x0500001B, 0x001000F2, 0, 0x00100E46, 1}, 0},
      {"offsets dropped on mov, dimension and return type kept",
       WithDimAndReturn(WithOffsets(DXBC_InstDS(SM4_OP_MOV, r0, r1), 1, -1, 0)),
       {0x87000036, 0x800000C2, 0x000D1543, 0x001000F2, 0, 0x00100E46, 1}, 0},
      {"sample with offsets",
       WithOffsets(DXBC_InstDSSS(SM4_OP_SAMPLE, r0, r1, DXBC_OperandSwizzle(t0, 0, 1, 2, 3),
                                 s0),
                   1, -2, 7),
       {0x8A000045, 0x000FC201, 0x001000F2, 0, 0x00100E46, 1, 0x00107E46, 0, 0x00106000, 0},
       0},
      {"dcl_globalFlags with doubles", WithControl(DXBC_Inst(SM4_OP_DCL_GLOBAL_FLAGS), 0x0101),
       {0x0100186A}, 1},
      {"dcl_globalFlags without doubles",
       WithControl(DXBC_Inst(SM4_OP_DCL_GLOBAL_FLAGS), 0x01010001), {0x0100686A}, 0},
      {"sync bytes", WithControl(DXBC_Inst(SM4_OP_SYNC), 0x00010001), {0x010050BE}, 0},
      {"sync bytes one and three", WithControl(DXBC_Inst(SM4_OP_SYNC), 0x01000100),
       {0x010028BE}, 0},
      {"dcl_sampler mode",
       WithControl(DXBC_InstS(SM4_OP_DCL_SAMPLER, s0), 1), {0x0300085A, 0x00106000, 0}, 0},
      {"sampleinfo return type",
       WithControl(DXBC_InstDS(SM4_OP_SAMPLEINFO, r0, DXBC_OperandSwizzle(t0, 0, 1, 2, 3)), 1),
       {0x0500086F, 0x001000F2, 0, 0x00107E46, 0}, 0},
      {"dcl_input_ps_siv interpolation and system value",
       WithSystemValue(WithControl(DXBC_InstD(SM4_OP_DCL_INPUT_PS_SIV,
                                              DXBC_OperandMask(Reg(1, 1), 0xF)),
                                   4),
                       1),
       {0x04002064, 0x001010F2, 1, 1}, 0},
      {"dcl_temps count", WithControl(DXBC_Inst(SM4_OP_DCL_TEMPS), 12), {0x02000068, 12}, 0},
      {"dcl_output_siv system value",
       WithSystemValue(DXBC_InstD(SM4_OP_DCL_OUTPUT_SIV, DXBC_OperandMask(Reg(2, 0), 0xF)),
                       0x10001),
       {0x04000067, 0x001020F2, 0, 1}, 0},
      {"dcl_input_ps interpolation",
       WithControl(DXBC_InstD(SM4_OP_DCL_INPUT_PS, DXBC_OperandMask(Reg(1, 1), 0x3)), 2),
       {0x03001062, 0x00101032, 1}, 0},
      {"resinfo return type",
       WithControl(DXBC_InstDSS(SM4_OP_RESINFO, r0, DXBC_ImmInt4(0, 0, 0, 0),
                                DXBC_OperandSwizzle(t0, 0, 1, 2, 3)),
                   2),
       {0x0700103D, 0x001000F2, 0, 0x00004001, 0, 0x00107E46, 0}, 0},
      {"interface_call table index",
       WithControl(DXBC_InstS(SM4_OP_INTERFACE_CALL, Reg(19, 0)), 3), {0x04000078, 3, 0x00013000 | 0x100000, 0}, 0},
   };
   for (const InstructionCase &c : cases) {
      SCOPED_TRACE(c.name);
      // Starts at a value that no row expects, so a flag word that was never stored can't pass for
      // the usual 0.
      uint32_t flags = 99;
      EXPECT_EQ(InstructionWords(c.inst, &flags), c.words);
      EXPECT_EQ(flags, c.featureFlags);
   }
}

// Modifiers are two bits, 1 for negate and 2 for absolute value. Negating toggles the first and
// leaves the second, so applying it twice returns each of the four values, and negating an
// absolute value gives 3.
TEST(DXBCEmit, NegTwiceRestoresAndAbsGivesAbsNeg)
{
   SM4Operand r = Temp(4);
   for (uint32_t m = 0; m < 4; m++) {
      r.modifier = m;
      EXPECT_EQ(DXBC_OperandNeg(DXBC_OperandNeg(r)).modifier, m);
   }
   EXPECT_EQ(DXBC_OperandNeg(DXBC_OperandAbs(Temp(4))).modifier, 3u);
   /* Immediates carry the sign in their words instead. */
   SM4Operand imm = DXBC_ImmFloat4(1.0f, -2.0f, 0.0f, 3.0f);
   // Negating an immediate flips the sign bit of each word: 1.0 becomes 0xBF800000 and -2.0
   // becomes 0x40000000. The modifier stays 0, otherwise the sign would be applied twice.
   SM4Operand neg = DXBC_OperandNeg(imm);
   EXPECT_EQ(neg.modifier, 0u);
   EXPECT_EQ(DXBC_OperandImmWord(&neg, 0), 0xBF800000u);
   EXPECT_EQ(DXBC_OperandImmWord(&neg, 1), 0x40000000u);
   SM4Operand twice = DXBC_OperandNeg(neg);
   // A bytewise comparison also catches a zero that comes back as negative zero, which a float
   // comparison would accept.
   EXPECT_EQ(0, memcmp(&twice, &imm, sizeof imm));
   SM4Operand abs = DXBC_OperandAbs(imm);
   EXPECT_EQ(DXBC_OperandImmWord(&abs, 1), 0x40000000u);
   EXPECT_EQ(abs.modifier, 0u);
}

// A second swizzle picks from the result of the first, not from the register: new[i] =
// old[pick[i]]. With old 3, 2, 1, 0 and picks 1, 1, 0, 3 the result is 2, 2, 3, 0.
TEST(DXBCEmit, SwizzleAndSelectCompose)
{
   SM4Operand r = DXBC_OperandSwizzle(Temp(0), 3, 2, 1, 0);   /* .wzyx */
   SM4Operand again = DXBC_OperandSwizzle(r, 1, 1, 0, 3);     /* of that: .zzwx */
   EXPECT_EQ(again.swizzle[0], 2u);
   EXPECT_EQ(again.swizzle[1], 2u);
   EXPECT_EQ(again.swizzle[2], 3u);
   EXPECT_EQ(again.swizzle[3], 0u);
   SM4Operand one = DXBC_OperandSelect(r, 1);   /* .wzyx then .y is z */
   EXPECT_EQ(one.selectionMode, 2u);
   EXPECT_EQ(one.swizzle[0], 2u);
   // An immediate has no swizzle to record in its token, so its words themselves are reordered.
   // Selecting one component shrinks it to the scalar form with a single word.
   SM4Operand imm = DXBC_OperandSwizzle(DXBC_ImmInt4(10, 11, 12, 13), 3, 3, 0, 1);
   EXPECT_EQ(OperandWords(imm), (Words{0x00004002, 13, 13, 10, 11}));
   EXPECT_EQ(OperandWords(DXBC_OperandSelect(DXBC_ImmInt4(10, 11, 12, 13), 2)),
             (Words{0x00004001, 12}));
   EXPECT_EQ(OperandWords(DXBC_OperandReplicate(Temp(0), 1)), (Words{0x00100556, 0}));
}

using DXBCEmitDeathTest = ::testing::Test;

// EXPECT_DEATH runs its statement in a child process, so the panics leave this process's writer
// untouched and it can be shared by the checks and freed at the end. Besides opcodes that can't be
// emitted and an excessive source count, this covers component numbers, which must be 0 to 3.
TEST_F(DXBCEmitDeathTest, CallerErrorsPanic)
{
   DXBCWriter w;
   DXBC_InitWriter(&w);
   SM4Instruction noRow = DXBC_Inst(218);
   EXPECT_DEATH(DXBC_EmitInstruction(&w, 0, &noRow), "VERIFY qel/lib/dxbc/dxbcEmit:");
   SM4Instruction escape = DXBC_Inst(SM4_OP_ESCAPE);
   EXPECT_DEATH(DXBC_EmitInstruction(&w, 0, &escape), "VERIFY qel/lib/dxbc/dxbcEmit:");
   SM4Instruction tooMany = DXBC_Inst(SM4_OP_MOV);
   tooMany.srcCount = 6;
   EXPECT_DEATH(DXBC_EmitInstruction(&w, 0, &tooMany), "VERIFY qel/lib/dxbc/dxbcEmit:");
   EXPECT_DEATH(DXBC_OperandSelect(Temp(0), 4), "VERIFY qel/lib/dxbc/dxbcEmit:");
   EXPECT_DEATH(DXBC_OperandSwizzle(Temp(0), 0, 1, 2, 4), "VERIFY qel/lib/dxbc/dxbcEmit:");
   DXBC_FreeWriter(&w);
}

// Push returns the word's index within its section, which is what a later patch needs. Forty
// pushes leave a capacity of 64, so growth must have kept the earlier words; the merged contents
// confirm this for the last one.
TEST(DXBCEmit, SectionsGrowPatchAndMerge)
{
   DXBCWriter w;
   DXBC_InitWriter(&w);
   for (uint32_t i = 0; i < 40; i++) {
      EXPECT_EQ(DXBC_Push(&w, 3, 100 + i), i);
   }
   EXPECT_EQ(w.sections[3].capacity, 64u);
   // Reserves a word in section 2 and fills it in afterwards, as is needed for a value known late.
   // The merge appends section 3 behind it, so the word keeps index 0 and the value 139 lands at
   // index 40.
   uint32_t at = DXBC_Reserve(&w, 2);
   DXBC_Patch(&w, 2, at, 7);
   // The bound is in bytes: the 41 words held so far (40 pushed and 1 reserved) plus a fixed
   // allowance of 4096 words.
   EXPECT_EQ(DXBC_MaxSerializedSize(&w), 4u * (4096 + 41));
   DXBC_MergeSections(&w);
   EXPECT_EQ(w.sections[3].count, 0u);
   EXPECT_EQ(w.sections[3].words, nullptr);
   Words two = SectionWords(w, 2);
   ASSERT_EQ(two.size(), 41u);
   EXPECT_EQ(two[0], 7u);
   EXPECT_EQ(two[40], 139u);
   DXBC_FreeWriter(&w);
}

// Works out the chunk's layout by hand and checks every offset against it. Slot 0 takes two
// classes and slot 1 takes one, so their ids and table entries run on from each other as 0, 1, 2.
TEST(DXBCEmit, InterfacesChunk)
{
   DXBCInterfaceInfo info = {};
   info.classCount = 3;
   info.slotRecordCount = 2;
   info.slots[0] = {0, 1, 2};
   info.slots[1] = {1, 2, 1};
   uint32_t out[256];
   // Non-zero filler makes the padding checks at the end meaningful: those bytes read 0 only if
   // the serializer wrote them.
   memset(out, 0xAB, sizeof out);
   uint32_t words = DXBC_SerializeInterfaces(&info, out);
   const uint8_t *c = reinterpret_cast<const uint8_t *>(out);
   // Offsets stored in the chunk count from here, past the four-character tag and the size word.
   const uint8_t *d = c + 8;
   auto u32 = [&](uint32_t off) { uint32_t v; memcpy(&v, d + off, 4); return v; };
   auto u16 = [&](uint32_t off) { uint16_t v; memcpy(&v, d + off, 2); return v; };
   EXPECT_EQ(0, memcmp(c, "IFCE", 4));
   /* 28 + 36 class records + 32 slot records = 96; ids 8 bytes; tables 12; names 21. */
   const uint32_t idsAt = 96, tablesAt = 104, namesAt = 116;
   uint32_t size;
   memcpy(&size, c + 4, 4);
   EXPECT_EQ(size, 140u);   /* 137 rounded up to a multiple of 4 */
   // The returned count includes the two header words that the size field leaves out: 2 + 140 / 4
   // = 37.
   EXPECT_EQ(words, 2 + size / 4);
   EXPECT_EQ(u32(0), 0u);
   EXPECT_EQ(u32(4), 3u);
   EXPECT_EQ(u32(8), 2u);
   EXPECT_EQ(u32(12), 3u);
   EXPECT_EQ(u32(16), idsAt);
   EXPECT_EQ(u32(20), 28u);
   EXPECT_EQ(u32(24), 64u);
   const char *names[] = {"Class0", "Class1", "Class2"};
   for (uint32_t i = 0; i < 3; i++) {
      EXPECT_STREQ(reinterpret_cast<const char *>(d + u32(28 + 12 * i)), names[i]);
      EXPECT_EQ(u16(idsAt + 2 * i), i);
      EXPECT_EQ(u32(tablesAt + 4 * i), i);
   }
   EXPECT_EQ(u32(28), namesAt);
   EXPECT_EQ(u32(64 + 0), 1u);
   EXPECT_EQ(u32(64 + 4), 2u);
   EXPECT_EQ(u32(64 + 8), idsAt);
   EXPECT_EQ(u32(64 + 12), tablesAt);
   // The second slot starts after the first slot's two entries, which is 4 bytes on in the ids and
   // 8 bytes on in the tables.
   EXPECT_EQ(u32(80 + 8), idsAt + 4);
   EXPECT_EQ(u32(80 + 12), tablesAt + 8);
   EXPECT_EQ(d[137], 0);
   EXPECT_EQ(d[139], 0);
}

/* MD5 with RFC 1321's own padding, built from the emitter's compression. */
void
PlainMD5(const std::string &msg, uint8_t out[16])
{
   uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
   std::string m = msg;
   m.push_back('\x80');
   // Leaves exactly 8 bytes in the last block for the length. A 55-byte message needs no zeros
   // here, while a 56-byte one has already passed the mark and is filled up to 120, which costs an
   // extra block.
   while (m.size() % 64 != 56) {
      m.push_back('\0');
   }
   uint64_t bits = (uint64_t)msg.size() * 8;
   // MD5 wants the bit length with the low byte first, so copying the integer's bytes relies on a
   // little-endian host, as does copying the state out below.
   m.append(reinterpret_cast<const char *>(&bits), 8);
   for (size_t i = 0; i < m.size(); i += 64) {
      DXBC_MD5Transform(state, m.data() + i);
   }
   memcpy(out, state, 16);
}

// Proves the compression function alone, by wrapping it in standard padding and comparing with
// OpenSSL. DXBC_Checksum pads differently, so its result can't be compared with a plain MD5 and is
// tested separately.
TEST(DXBCChecksum, TransformIsMD5)
{
   std::mt19937 rng(50);
   // The lengths sit on both sides of the points where the padding spills into another block (55
   // and 56, 119 and 120) and where a block fills up (63, 64, 65). The fixed seed makes a failure
   // repeatable.
   for (size_t len : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 1000u, 4097u}) {
      std::string msg(len, '\0');
      for (char &ch : msg) {
         ch = (char)rng();
      }
      uint8_t ours[16], theirs[16];
      unsigned int n = 0;
      PlainMD5(msg, ours);
      ASSERT_EQ(EVP_Digest(msg.data(), msg.size(), theirs, &n, EVP_md5(), nullptr), 1);
      EXPECT_EQ(0, memcmp(ours, theirs, 16)) << len;
   }
}

// Rebuilds the container checksum's padding independently and compares. It differs from MD5's: the
// bit count 32 * n goes in the first word of the final block, and the last word holds 8 * n + 1.
// For 13 words these are 416 and 105.
TEST(DXBCChecksum, FinalBlocks)
{
   const uint32_t init[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
   // 13 is the largest remainder that fits one final block and 14 the smallest that needs two. 31
   // words add a full block before a remainder of 15, and 0 leaves nothing but padding.
   for (uint32_t n : {0u, 13u, 14u, 16u + 15u}) {
      SCOPED_TRACE(n);
      Words data(n);
      for (uint32_t i = 0; i < n; i++) {
         data[i] = 0x01020304u * (i + 1);
      }
      uint32_t state[4];
      memcpy(state, init, sizeof state);
      uint32_t full = n / 16, r = n % 16;
      for (uint32_t i = 0; i < full; i++) {
         DXBC_MD5Transform(state, &data[16 * i]);
      }
      uint32_t block[16] = {};
      // The single block must hold the bit count, r data words, the 0x80 marker and the closing
      // word, so r + 3 can't exceed 16. At r = 13 the marker lands in word 14, just before the
      // closing word.
      if (r <= 13) {
         block[0] = 32 * n;
         for (uint32_t i = 0; i < r; i++) {
            block[1 + i] = data[16 * full + i];
         }
         block[r + 1] = 0x80;
         block[15] = 8 * n + 1;
         DXBC_MD5Transform(state, block);
      } else {
         // Here the data starts at word 0 and the marker follows it, in word 15 when r is 15. The
         // two length words move to a block of their own that is otherwise zero.
         for (uint32_t i = 0; i < r; i++) {
            block[i] = data[16 * full + i];
         }
         block[r] = 0x80;
         DXBC_MD5Transform(state, block);
         uint32_t last[16] = {};
         last[0] = 32 * n;
         last[15] = 8 * n + 1;
         DXBC_MD5Transform(state, last);
      }
      uint8_t expect[16], got[16];
      memcpy(expect, state, 16);
      DXBC_Checksum(data.data(), n, got);
      EXPECT_EQ(0, memcmp(expect, got, 16));
   }
   /* N = 0: one block, 0x80 at byte 4 and 1 in word 15. */
   uint32_t state[4];
   // Lays the empty case out in bytes, apart from the word formulas above, which also pins the
   // byte order. A null pointer is accepted with a count of 0.
   memcpy(state, init, sizeof state);
   uint8_t block[64] = {};
   block[4] = 0x80;
   block[60] = 1;
   DXBC_MD5Transform(state, block);
   uint8_t got[16];
   DXBC_Checksum(nullptr, 0, got);
   EXPECT_EQ(0, memcmp(state, got, 16));
}

// Checksums the same 160 bytes from an odd address and from an aligned copy. The spare byte in the
// buffer makes room for the shift by one, and the results must agree.
TEST(DXBCChecksum, ReadsUnalignedInput)
{
   std::vector<uint8_t> buf(4 * 40 + 1);
   for (size_t i = 0; i < buf.size(); i++) {
      buf[i] = (uint8_t)(i * 7);
   }
   uint8_t a[16], b[16];
   Words aligned(40);
   memcpy(aligned.data(), buf.data() + 1, 160);
   DXBC_Checksum(buf.data() + 1, 40, a);
   DXBC_Checksum(aligned.data(), 40, b);
   EXPECT_EQ(0, memcmp(a, b, 16));
}

} // namespace
