/*
 * The shader-model 4/5 listing: one line per record as the table gives
 * it, the signature lines, the C-array text of token words, and the log
 * split into one call per line above the log's longest message.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dxbc.h"
#include "dxbcFixtures.h"
#include "dynbuf.h"
#include "log.h"
#include "logLines.h"
#include "qelMemEnvironment.h"
#include "shaderDisasm.h"
#include "shaderParseSM4.h"
#include "sm4Programs.h"

namespace {

using namespace nvltest;
// Lists shader programs as text and compares the result with exact lines. Programs come either
// from records built by hand, which ListingOf wraps in a zeroed SM4Program, or from token words
// run through the parser. Parsed programs own memory and are freed after their text is taken;
// hand-built ones borrow theirs from a vector. The closing tests list real and compiled containers
// in bulk and count the messages a long listing is logged as.
constexpr uint32_t R = SM4_OPERAND_TEMP, V = SM4_OPERAND_INPUT;

// Takes ownership of a text allocated with malloc: copies it, then frees it. The text must not be
// null, since std::string cannot be built from a null pointer.
std::string
Take(char *text)
{
   std::string s(text);
   free(text);
   return s;
}

// records is taken by value so that the program can point at mutable storage that lives until the
// text is made. The vector owns that storage, so the program must not go to
// ShaderParseSM4_FreeProgram.
std::string
ListingOf(uint32_t type, uint32_t version, std::vector<SM4Instruction> records)
{
   SM4Program p;
   // Zeroed signature counts keep signature lines out of the listing, so it opens with the stage
   // line.
   memset(&p, 0, sizeof p);
   p.programType = type;
   // Major version times ten plus minor: 41 lists as 4_1 and 50 as 5_0.
   p.version = version;
   p.instructions = records.data();
   p.instructionCount = (uint32_t)records.size();
   return Take(ShaderDisasmSM4_Text(&p));
}

// Works on its own copy and returns it, so calls can be nested around a builder, as in
// WithPayload(WithControl(...), 24).
SM4Instruction
WithControl(SM4Instruction inst, uint32_t control)
{
   DXBC_InstSetControl(&inst, control);
   return inst;
}

// Sets the first payload word only; records that need more words fill payload themselves.
SM4Instruction
WithPayload(SM4Instruction inst, uint32_t word0)
{
   inst.payload[0] = word0;
   return inst;
}

// make is a plain function pointer, so the lambdas in the table must not capture anything. The
// record is built when its test runs. line leaves out the stage line and the newline, which the
// test adds.
struct LineCase {
   const char *name;
   SM4Instruction (*make)();
   const char *line;
};

// Names go to GoogleTest unchanged, so they must be unique and hold only letters, digits or
// underscores. Opcodes and operand types are given as raw numbers, and the expected line shows
// which name each one maps to. A value without a name must appear with its number, as in
// UNKNOWN_MODE_3, instead of being dropped. Some controls carry a float's bits: 0x42800000 lists
// as 64.
const LineCase kLines[] = {
   {"SaturatedAddWithAnImmediate",
    [] {
       // Mask 0x3 prints as .xy and the selectors 0, 1, 0, 0 as .xyxx. The immediate prints as the
       // float 1 because add works on floats; the mov row further down prints its immediates as
       // raw integers, 0.5 as 1056964608.
       SM4Instruction add = DXBC_InstDSS(0, SM4Dst(R, 0, 0x3), SM4Src(R, 1, 0, 1, 0, 0),
                                         DXBC_ImmFloat(1.0f));
       DXBC_InstSetSaturate(&add, 1);
       return add;
    },
    "add_sat r[0].xy, r[1].xyxx, 1"},
   {"ImmediatePlusRelativeIndex",
    [] {
       // Built from the inside out: the first index is the constant 1, the second is r[0].x plus
       // 3. The listing puts the register before the offset.
       SM4Operand x = DXBC_OperandSwizzle(
          DXBC_OperandIndex1Rel(DXBC_OperandIndex0Imm(DXBC_Operand(3), 1), 3, SM4Sel(R, 0, 0)),
          0, 1, 2, 3);
       return DXBC_InstDS(SM4_OP_MOV, SM4Dst(R, 0), x);
    },
    "mov r[0].xyzw, x[1][r[0].x + 3].xyzw"},
   {"MultisampleResourceDeclaration",
    [] {
       // The control holds the dimension and payload word 0 the sample count, which is listed in
       // brackets after texture2dms.
       SM4Instruction r = WithControl(DXBC_InstS(88, SM4Slot(7, 0)), 4);
       r.payload[0] = 4;
       // Return types take payload words 1 to 4, one per component; starting at 0 would overwrite
       // the sample count.
       for (uint32_t i = 1; i <= 4; i++) {
          r.payload[i] = 5;
       }
       return r;
    },
    "dcl_resource t[0], texture2dms(4), {float, float, float, float}"},
   {"FrontFaceInputDeclaration",
    [] {
       // The control carries the interpolation mode, 1 for constant, and the system value is set
       // separately; both end up on the line.
       SM4Instruction in = WithControl(DXBC_InstD(99, SM4Dst(V, 3, 0x1)), 1);
       DXBC_InstSetSystemValue(&in, 9);
       return in;
    },
    "dcl_input_ps_sgv v[3].x, constant, isFrontFace"},
   {"ConstantBufferDeclaration",
    [] {
       // The second index, 4, is the declared size of the buffer and not a row to read. The
       // control stays unset, which lists as immediateIndexed; a later row sets it to 1 for
       // dynamicIndexed.
       return DXBC_InstS(89, DXBC_OperandSwizzle(DXBC_OperandIndex1Imm(
                                                    DXBC_OperandIndex0Imm(DXBC_Operand(8), 0), 4),
                                                 0, 1, 2, 3));
    },
    "dcl_constantBuffer cb[0][4].xyzw, immediateIndexed"},
   {"SampleWithTexelOffsets",
    [] {
       SM4Instruction s = DXBC_InstDSSSS(72, SM4Dst(R, 0), SM4Src(V, 2, 0, 1, 0, 0),
                                         SM4Src(7, 0), SM4Slot(6, 0), DXBC_ImmFloat(0.0f));
       // The offsets belong to the instruction and print as part of its name, ahead of the
       // operands. The negative one checks that the sign survives.
       DXBC_InstSetOffsets(&s, 1, -1, 2);
       return s;
    },
    "sample_l_AOFFIMMI(1, -1, 2) r[0].xyzw, v[2].xyxx, t[0].xyzw, s[0], 0"},
   {"FourComponentUntypedImmediate",
    [] { return DXBC_InstDS(SM4_OP_MOV, SM4Dst(R, 0), DXBC_ImmFloat4(0.5f, -2.0f, 3.0f, 1e-9f)); },
    "mov r[0].xyzw, {1056964608, 3221225472, 1077936128, 814313567}"},
   {"NegatedAbsoluteSource",
    [] {
       // Negation wraps the absolute value, so the minus prints outside the bars.
       return DXBC_InstDS(SM4_OP_MOV, SM4Dst(R, 0),
                          DXBC_OperandNeg(DXBC_OperandAbs(SM4Src(R, 2))));
    },
    "mov r[0].xyzw, -|r[2].xyzw|"},
   {"TestedConditional", [] { return WithControl(DXBC_InstS(31, SM4Sel(R, 0, 1)), 1); },
    "if_nz r[0].y"},
   {"SyncFlagsInTheirOrder", [] { return WithControl(DXBC_Inst(190), 0x01010100); },
    "sync_uglobal_ugroup_t"},
   {"IndexableTempDeclaration",
    [] {
       // The control is the register number, payload word 0 the element count and word 1 the
       // component count: 2, 16 and 3 give x[2][16].xyz.
       SM4Instruction x = WithControl(DXBC_Inst(105), 2);
       x.payload[0] = 16;
       x.payload[1] = 3;
       return x;
    },
    "dcl_indexableTemp x[2][16].xyz"},
   {"ThreadGroupDeclaration",
    [] {
       // The three group sizes are split: the first is in the control, the other two in payload
       // words 0 and 1.
       SM4Instruction t = WithControl(DXBC_Inst(155), 8);
       t.payload[0] = 4;
       t.payload[1] = 1;
       return t;
    },
    "dcl_thread_group 8 4 1"},
   {"TestOutsideZeroAndNonZero", [] { return WithControl(DXBC_InstS(31, SM4Sel(R, 0, 1)), 2); },
    "if_UNKNOWN_TEST_2 r[0].y"},
   {"ResinfoReciprocalFloat", [] { return WithControl(DXBC_Inst(61), 1); }, "resinfo_rcpFloat"},
   {"ResinfoReturnTypePastTheTable", [] { return WithControl(DXBC_Inst(61), 3); },
    "resinfo_UNKNOWN_RETURN_TYPE_3"},
   {"SampleinfoUint", [] { return WithControl(DXBC_Inst(111), 1); }, "sampleinfo_uint"},
   {"SampleinfoReturnTypePastTheTable", [] { return WithControl(DXBC_Inst(111), 2); },
    "sampleinfo_UNKNOWN_RETURN_TYPE_2"},
   {"GlobalFlagsInTheirOrder", [] { return WithControl(DXBC_Inst(106), 0x01000101); },
    "dcl_globalFlags refactoringAllowed enableDoublePrecisionFloatOps "
    "enableRawAndStructuredBuffers"},
   {"CustomDataClassPastTheTable", [] { return WithControl(DXBC_Inst(53), 5); },
    "customdata UNKNOWN_CLASS_5"},
   {"ComparisonSampler", [] { return WithControl(DXBC_InstS(90, SM4Slot(6, 1)), 1); },
    "dcl_sampler s[1], comparison"},
   {"SamplerModePastTheTable", [] { return WithControl(DXBC_InstS(90, SM4Slot(6, 0)), 3); },
    "dcl_sampler s[0], UNKNOWN_MODE_3"},
   {"DynamicallyIndexedConstantBuffer",
    [] { return WithControl(DXBC_InstS(89, DXBC_OperandIndex1Imm(SM4Slot(8, 2), 16)), 1); },
    "dcl_constantBuffer cb[2][16], dynamicIndexed"},
   {"ResourceDimensionAndReturnTypesPastTheTables",
    [] {
       // Dimension 13 is not multisampled, so payload word 0 stays out of the line and only the
       // four return types follow.
       SM4Instruction r = WithControl(DXBC_InstS(88, SM4Slot(7, 0)), 13);
       for (uint32_t i = 1; i <= 4; i++) {
          r.payload[i] = 10;
       }
       return r;
    },
    "dcl_resource t[0], UNKNOWN_DIMENSION_13, {UNKNOWN_RETURN_TYPE_10, UNKNOWN_RETURN_TYPE_10, "
    "UNKNOWN_RETURN_TYPE_10, UNKNOWN_RETURN_TYPE_10}"},
   {"TempCount", [] { return WithControl(DXBC_Inst(104), 12); }, "dcl_temps 12"},
   {"OutputTopology", [] { return WithControl(DXBC_Inst(92), 5); },
    "dcl_outputTopology trianglestrip"},
   {"OutputTopologyPastTheTable", [] { return WithControl(DXBC_Inst(92), 14); },
    "dcl_outputTopology UNKNOWN_PRIMITIVE_TOPOLOGY_14"},
   {"InputPrimitive", [] { return WithControl(DXBC_Inst(93), 3); }, "dcl_inputPrimitive triangle"},
   {"InputPrimitiveFromForty", [] { return WithControl(DXBC_Inst(93), 40); },
    "dcl_inputPrimitive unknown_40"},
   {"InterpolationPastTheTable", [] { return WithControl(DXBC_InstD(98, SM4Dst(V, 1)), 8); },
    "dcl_input_ps v[1].xyzw, UNKNOWN_INTERPOLATION_8"},
   {"SystemValuePastTheTable",
    [] {
       SM4Instruction o = DXBC_InstD(103, SM4Dst(SM4_OPERAND_OUTPUT, 0));
       DXBC_InstSetSystemValue(&o, 23);
       return o;
    },
    "dcl_output_siv o[0].xyzw, UNKNOWN_SYSTEM_NAME_23"},
   {"TessellationDomainPastTheTable", [] { return WithControl(DXBC_Inst(149), 4); },
    "dcl_tess_domain UNKNOWN_DOMAIN_4"},
   {"TessellationPartitioning", [] { return WithControl(DXBC_Inst(150), 2); },
    "dcl_tess_partitioning pow2"},
   {"TessellationOutputPastTheTable", [] { return WithControl(DXBC_Inst(151), 5); },
    "dcl_tess_output_primitive UNKNOWN_TESS_OUTPUT_5"},
   {"MaximumTessellationFactor", [] { return WithControl(DXBC_Inst(152), 0x42800000); },
    "dcl_hs_max_tessfactor 64"},
   {"StructuredUavWithCounterAndStride",
    [] { return WithPayload(WithControl(DXBC_InstD(158, SM4Slot(30, 1)), 0x101), 24); },
    "dcl_uav_structured u[1]_glc_opc, 24"},
   {"RawGroupMemory", [] { return WithControl(DXBC_InstD(159, SM4Slot(31, 0)), 64); },
    "dcl_tgsm_raw g[0], 64"},
   {"StructuredGroupMemory",
    [] { return WithPayload(WithControl(DXBC_InstD(160, SM4Slot(31, 0)), 16), 8); },
    "dcl_tgsm_structured g[0], 16, 8"},
   {"ModifierPastTheTable",
    [] {
       SM4Operand s = SM4Src(R, 2);
       // Set directly on the operand. The listing must keep the operand and put the unknown number
       // in front of it.
       s.modifier = 4;
       return DXBC_InstDS(SM4_OP_MOV, SM4Dst(R, 0), s);
    },
    "mov r[0].xyzw, (UNKNOWN_MODIFIER_4)r[2].xyzw"},
   {"OpcodeWithoutARow", [] { return DXBC_Inst(300); }, "UNKNOWN_OPCODE_300"},
   {"EscapeWithoutASubOpcodeRow", [] { return WithControl(DXBC_Inst(107), 3); },
    "UNKNOWN_OPCODE_107"},
};

class SM4DisasmLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(SM4DisasmLines, ListsTheRecordAsOneLine)
{
   // A pixel 4.0 program with one record must give the stage line and one more line; comparing the
   // whole text also catches stray lines or a missing newline.
   EXPECT_EQ(ListingOf(SM4_PROGRAM_PS, 40, {GetParam().make()}),
             std::string("ps_4_0\n") + GetParam().line + "\n");
}

INSTANTIATE_TEST_SUITE_P(Records, SM4DisasmLines, ::testing::ValuesIn(kLines),
                         [](const ::testing::TestParamInfo<LineCase> &info) {
                            return std::string(info.param.name);
                         });

TEST(SM4Disasm, StageLineOpensAProgramWithoutSignatures)
{
   EXPECT_EQ(ListingOf(SM4_PROGRAM_VS, 41, {}), "vs_4_1\n");
   EXPECT_EQ(ListingOf(7, 50, {}), "_UNKNOWN_SHADER_TYPE_7_5_0\n");
}

/* Resource dimension and return types of an instruction are listed for 5.0 programs only. */
TEST(SM4Disasm, ResourceTailsOnlyInVersionFive)
{
   auto load = [](uint32_t dimension, uint32_t returnType) {
      SM4Instruction ld =
         DXBC_InstDSS(45, SM4Dst(R, 0), SM4Src(R, 1), SM4Src(SM4_OPERAND_RESOURCE, 0));
      // Both presence flags are set whatever version the caller lists the record under, so the
      // version alone decides whether the tail is printed.
      ld.hasResourceDim = 1;
      ld.resourceDim = dimension;
      ld.hasReturnType = 1;
      for (uint32_t &t : ld.returnType) {
         t = returnType;
      }
      return ld;
   };
   EXPECT_EQ(
      ListingOf(SM4_PROGRAM_PS, 50, {load(3, 5)}),
      "ps_5_0\nld r[0].xyzw, r[1].xyzw, t[0].xyzw, texture2d, {float, float, float, float}\n");
   EXPECT_EQ(ListingOf(SM4_PROGRAM_PS, 50, {load(13, 10)}),
             "ps_5_0\nld r[0].xyzw, r[1].xyzw, t[0].xyzw, UNKNOWN_DIMENSION_13, "
             "{UNKNOWN_RETURN_TYPE_10, UNKNOWN_RETURN_TYPE_10, UNKNOWN_RETURN_TYPE_10, "
             "UNKNOWN_RETURN_TYPE_10}\n");
   // The same record as in the first check, now under 4.1: dimension and return types are left out
   // although the record holds them.
   EXPECT_EQ(ListingOf(SM4_PROGRAM_PS, 41, {load(3, 5)}),
             "ps_4_1\nld r[0].xyzw, r[1].xyzw, t[0].xyzw\n");
}

TEST(SM4Disasm, ImmediateBufferWordsFollowOnTheirOwnLine)
{
   // The class, 3, sits above bit 11 of the first token. The second token, 6, is the block's
   // length in words with these two included, which leaves four data words. The last token is ret
   // with its length of 1 in the top byte.
   const Words words = SM4Words(kSM4Vertex, 40, {53 | 3u << 11, 6, 1, 2, 3, 4, 62 | 1u << 24});
   SM4Program p;
   // The parser takes a size in bytes, hence the factor of 4. ASSERT stops the test here on
   // failure, before a program that was not parsed is listed or freed.
   ASSERT_TRUE(ShaderParseSM4_ParseProgram(words.data(), (uint32_t)words.size() * 4, &p));
   EXPECT_EQ(Take(ShaderDisasmSM4_Text(&p)),
             "vs_4_0\n"
             "customdata dcl_immediateConstantBuffer\n"
             "00000001,00000002,00000003,00000004,\n"
             "ret\n");
   ShaderParseSM4_FreeProgram(&p);
}

TEST(SM4Disasm, SignaturesPrecedeTheStageLine)
{
   // One input and one output entry. The second number of an entry is the semantic name and the
   // third the mask, so 0x3 and 0xF come back in the text below.
   const Words words = SM4Words(kSM4Vertex, 40, {62 | 1u << 24},
                                SM4Trailer({0, 0, 0x3, 0, 0}, {0, 1, 0xF, 0, 0}));
   SM4Program p;
   ASSERT_TRUE(ShaderParseSM4_ParseProgram(words.data(), (uint32_t)words.size() * 4, &p));
   EXPECT_EQ(Take(ShaderDisasmSM4_Text(&p)),
             "input signatures:\n"
             "                            undefined: registerIndex=0, semanticName= 0, mask=0x3, "
             "componentType=0, minPrecision=0\n"
             "output signatures:\n"
             "                             position: registerIndex=0, semanticName= 1, mask=0xf, "
             "componentType=0, minPrecision=0\n"
             "vs_4_0\n"
             "ret\n");
   DynBuf b;
   DynBuf_Init(&b);
   // Prints the signatures alone into a caller-owned buffer. The exact lines were compared above,
   // so only the lack of a stage line is checked. It reads p.signatures and so must run before the
   // program is freed.
   ShaderDisasmSM4_PrintSignatures(&b, &p.signatures);
   EXPECT_EQ(std::string(static_cast<char *>(DynBuf_Get(&b)), DynBuf_GetSize(&b)).find("vs_"),
             std::string::npos);
   DynBuf_Destroy(&b);
   ShaderParseSM4_FreeProgram(&p);
}

TEST(SM4Disasm, TokenArraySixWordsALine)
{
   // Seven words fill one row of six and start a second. The last word is followed by a comma like
   // the others.
   const uint32_t words[] = {0x40, 7, 1, 2, 3, 4, 5};
   EXPECT_EQ(Take(ShaderDisasm_TokenArrayText(words, 7)),
             "binary\n"
             "[] = {\n"
             "   0x00000040, 0x00000007, 0x00000001, 0x00000002, 0x00000003, 0x00000004,\n"
             "   0x00000005,\n"
             "};\n");
}

/* Everything the parser accepts from real programs lists without an unknown field. */
TEST(SM4Disasm, FixturesAndCompilerBuiltProgramsListCleanly)
{
   std::vector<std::vector<uint8_t>> containers = DxbcRealContainers();
   for (const DxbcFixture &f : DxbcFixtures()) {
      containers.push_back(f.container);
   }
   std::vector<Words> guests;
   for (const std::vector<uint8_t> &c : containers) {
      guests.push_back(DxbcGuestForm(c));
   }
   /* Wine's conditions are replicated swizzles the parser refuses; see the parse tests. */
   for (const DxbcFixture &f : DxbcCompiledContainers()) {
      guests.push_back(DxbcSelectOneConditions(DxbcGuestForm(f.container)));
   }
   for (const Words &guest : guests) {
      SM4Program p;
      ASSERT_TRUE(ShaderParseSM4_ParseProgram(guest.data(), (uint32_t)guest.size() * 4, &p));
      const std::string text = Take(ShaderDisasmSM4_Text(&p));
      // Attaches the whole listing to a failure in this pass, as the programs have no name here.
      SCOPED_TRACE(text);
      EXPECT_EQ(text.find("UNKNOWN"), std::string::npos);
      EXPECT_EQ(text.find("UNEXPECTED"), std::string::npos);
      EXPECT_EQ(text.substr(text.size() - 4), "ret\n");
      size_t lines = 0;
      for (char ch : text) {
         lines += ch == '\n';
      }
      // One stage line, one line per instruction, and for each non-empty signature a heading plus
      // one line per entry. One instruction with one input and one output gives 1 + 1 + 1 + 1 + 0
      // + 1 + 1 + 0 = 6. An immediate constant buffer would add a line of words that this sum does
      // not count.
      EXPECT_EQ(lines, 1 + p.instructionCount + (p.signatures.inputCount > 0) +
                          (p.signatures.outputCount > 0) +
                          (p.signatures.patchConstantCount > 0) + p.signatures.inputCount +
                          p.signatures.outputCount + p.signatures.patchConstantCount);
      ShaderParseSM4_FreeProgram(&p);
   }
}

/* A program of n "nop" records. */
std::vector<SM4Instruction>
Nops(uint32_t n)
{
   return std::vector<SM4Instruction>(n, DXBC_Inst(58));
}

/* The messages logged (lines that begin one), not the lines. */
size_t
LoggedMessages(uint32_t nops, LogLines *log)
{
   // Must outlive the log call, since the program only points at these records.
   std::vector<SM4Instruction> records = Nops(nops);
   SM4Program p;
   memset(&p, 0, sizeof p);
   p.version = 40;
   p.instructions = records.data();
   p.instructionCount = nops;
   log->Clear();
   ShaderDisasmSM4_Log(&p);
   size_t messages = 0;
   // A line marked as continued belongs to the message before it, so only unmarked lines are
   // counted.
   for (bool c : log->continued) {
      messages += c ? 0 : 1;
   }
   return messages;
}

TEST(SM4Disasm, LogSplitsAListingAboveTheLongestMessage)
{
   LogLines *log = LogLines::Install();
   /* "vs_4_0\n" and "nop\n" lines: 7 + 4n characters. */
   const uint32_t fits = (uint32_t)(Log_GetMaxMessageLength() - 7) / 4;
   // fits + 1 nops exceed the limit, so the stage line and each nop become a message of their own:
   // fits + 2.
   EXPECT_EQ(LoggedMessages(fits + 1, log), fits + 2u);
   EXPECT_TRUE(log->HasLine("nop"));
   EXPECT_EQ(LoggedMessages(fits, log), 1u);
   // A single message still holds the stage line and each nop as separate lines; only the message
   // count drops to 1.
   EXPECT_EQ(log->lines.size(), fits + 1u);
}

} // namespace
