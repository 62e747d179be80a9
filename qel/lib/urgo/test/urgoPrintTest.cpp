/*
 * The URGO text printer: exact lines for small built programs, the
 * per-token printer, and logging a long text line by line.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log.h"
#include "logLines.h"
#include "qelMemEnvironment.h"
#include "qelMemMgr.h"
#include "urgoEmit.h"
#include "urgoPrint.h"

namespace {

using Words = std::vector<uint32_t>;
using Body = std::function<void(UrgoEmitContext *)>;

// Runs body on a fresh context and returns the finished program as a copy of its own. The words
// and state references handed out by UrgoEmit_Finish have to be released here, each with its own
// function, and the copy must be made before that.
Words
Build(uint32_t stage, const Body &body)
{
   UrgoEmitContext *ctx = UrgoEmit_Create(stage);
   body(ctx);
   UrgoProgramInfo info;
   UrgoEmit_Finish(ctx, &info, NULL);
   // Header length in the low byte plus body length above it: a first word of 0x502 gives 2 + 5 =
   // 7 words.
   uint32_t length = (info.words[0] & 0xFF) + (info.words[0] >> 8);
   Words words(info.words, info.words + length);
   UrgoProgram_Free(info.words);
   StateRef_Free(&info.stateRefs);
   UrgoEmit_Destroy(ctx);
   return words;
}

std::string
Print(const Words &w, const SM4Signatures *sig = NULL)
{
   char *text = UrgoPrint_Program(w.data(), sig);
   // A std::string must not be built from a null pointer, so a missing text becomes a visible word
   // that matches none of the expected texts.
   std::string s = text != NULL ? text : "(null)";
   free(text);
   return s;
}

// Emits a whole instruction in one call, taking the operand counts from the vectors; opcodes
// without operands can leave both out.
void
Op(UrgoEmitContext *c, uint32_t opcode, std::vector<UrgoOperand> dst = {},
   std::vector<UrgoOperand> src = {}, UrgoInstExtras x = {})
{
   UrgoEmit_Inst(c, opcode, (uint32_t)dst.size(), dst.data(), (uint32_t)src.size(), src.data(),
                 x);
}

// Works on a copy, so the caller's operand keeps its swizzle. It leaves scalar alone, and that
// changes the text: an x swizzle prints as .xxxx, and as .x only once scalar is set.
UrgoOperand
Swz(UrgoOperand o, uint32_t x, uint32_t y, uint32_t z, uint32_t w)
{
   o.swizzle = URGO_SWIZZLE(x, y, z, w);
   return o;
}

// Bit 0 is x and bit 3 is w, so 5 prints as .xz; a full mask of 0xF prints no suffix.
UrgoOperand
Mask(UrgoOperand o, uint32_t mask)
{
   o.writeMask = mask;
   return o;
}

// The name also becomes the test's name through the generator at the end of the suite, so it must
// be unique and free of spaces and punctuation.
struct TextCase {
   const char *name;
   uint32_t stage;
   Body body;
   const char *expected;
};

class UrgoPrintLines : public ::testing::TestWithParam<TextCase> {};

TEST_P(UrgoPrintLines, ProgramPrintsAsExpected)
{
   const TextCase &c = GetParam();
   EXPECT_EQ(Print(Build(c.stage, c.body)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
   Forms, UrgoPrintLines,
   ::testing::Values(
      TextCase{"NumbersRightAlignedInThreeColumns", URGO_STAGE_VERT,
               [](UrgoEmitContext *c) {
                  // Eleven instructions reach number 10, the first with two digits, which must
                  // take up one of the padding spaces and keep the colons in line.
                  for (int i = 0; i < 11; i++) {
                     Op(c, 20);
                  }
               },
               "VERT\n  0: RET\n  1: RET\n  2: RET\n  3: RET\n  4: RET\n  5: RET\n"
               "  6: RET\n  7: RET\n  8: RET\n  9: RET\n 10: RET\n"},
      TextCase{"IfElseEndifAndSwitchLevels", URGO_STAGE_VERT,
               [](UrgoEmitContext *c) {
                  UrgoOperand t = UrgoEmit_Temp(UrgoEmit_AllocTemps(c, 1));
                  UrgoOperand x = Swz(t, 0, 0, 0, 0);
                  x.scalar = 1;
                  Op(c, URGO_OP_IF, {}, {x});
                  Op(c, URGO_OP_MOV, {Mask(t, 5)}, {t});
                  Op(c, URGO_OP_ELSE);
                  // CASE and DEFAULT step back to the level of their SWITCH and indent what
                  // follows. Inside the ELSE, SWITCH and CASE print at level 1, the MOV at level
                  // 2, DEFAULT at 1 again and RET at 2; ENDSWITCH returns to 1 and ENDIF to 0.
                  Op(c, URGO_OP_SWITCH, {}, {x});
                  Op(c, URGO_OP_CASE, {}, {x});
                  Op(c, URGO_OP_MOV, {t}, {Swz(t, 0, 0, 0, 0)});
                  Op(c, URGO_OP_DEFAULT);
                  Op(c, 20);
                  Op(c, URGO_OP_ENDSWITCH);
                  Op(c, URGO_OP_ENDIF);
                  Op(c, URGO_OP_END);
               },
               R"(VERT
DCL TEMP[0]
  0: IF TEMP[0].x
  1:   MOV TEMP[0].xz, TEMP[0]
  2: ELSE
  3:   SWITCH TEMP[0].x
  4:   CASE TEMP[0].x
  5:     MOV TEMP[0], TEMP[0].xxxx
  6:   DEFAULT
  7:     RET
  8:   ENDSWITCH
  9: ENDIF
 10: END
)"},
      TextCase{"TestSuffixesAndNegatedAbsolute", URGO_STAGE_FRAG,
               [](UrgoEmitContext *c) {
                  UrgoOperand t = UrgoEmit_Temp(UrgoEmit_AllocTemps(c, 1));
                  UrgoOperand x = Swz(t, 0, 0, 0, 0);
                  x.scalar = 1;
                  UrgoOperand nx = x;
                  nx.negate = 1;
                  nx.absolute = 1;
                  // These are built by hand because Op has no parameter for the test or for
                  // saturation. The fourth argument picks the test: UIF with 0 prints _Z and
                  // BREAKC with 1 prints _NZ, while IF with 1 prints no suffix.
                  UrgoEmit_BeginInst(c, URGO_OP_IF, 0, 1, 0, 1, UrgoInstExtras{});
                  UrgoEmit_AddSrc(c, x);
                  UrgoEmit_EndInst(c, 0);
                  Op(c, URGO_OP_ENDIF);
                  // The value returned by UrgoEmit_BeginInst goes back to UrgoEmit_EndInst once
                  // the operands are in, destinations before sources.
                  uint32_t at = UrgoEmit_BeginInst(c, URGO_OP_UIF, 0, 0, 0, 1, UrgoInstExtras{});
                  UrgoEmit_AddSrc(c, x);
                  UrgoEmit_EndInst(c, at);
                  Op(c, URGO_OP_ENDIF);
                  at = UrgoEmit_BeginInst(c, URGO_OP_BREAKC, 0, 1, 0, 1, UrgoInstExtras{});
                  UrgoEmit_AddSrc(c, x);
                  UrgoEmit_EndInst(c, at);
                  at = UrgoEmit_BeginInst(c, URGO_OP_MOV, 1, 0, 1, 1, UrgoInstExtras{});
                  UrgoEmit_AddDst(c, t);
                  UrgoEmit_AddSrc(c, nx);
                  UrgoEmit_EndInst(c, at);
               },
               R"(FRAG
DCL TEMP[0]
  0: IF TEMP[0].x
  1: ENDIF
  2: UIF_Z TEMP[0].x
  3: ENDIF
  4: BREAKC_NZ TEMP[0].x
  5: MOV_SAT TEMP[0], -|TEMP[0].x|
)"},
      TextCase{"ImmediatesWithNaN", URGO_STAGE_VERT,
               [](UrgoEmitContext *c) {
                  // The bits of 0.5, a NaN, -1 and infinity. The two that have no plain number
                  // print their bit pattern in decimal as well: 0x7fc00000 is 2143289344.
                  uint32_t v[4] = {0x3f000000u, 0x7fc00000u, 0xbf800000u, 0x7f800000u};
                  UrgoEmit_Imm(c, v, 4, URGO_IMM_FLT32);
                  int32_t i[4] = {-1, 2, -3, 4};
                  UrgoEmit_ImmInt(c, i, 4);
                  // Any nonzero value has to print as true: 7 gives one true, and the other three
                  // components are false.
                  UrgoEmit_ImmBool(c, 7);
                  UrgoEmit_ImmDouble(c, 0.5, -2.25);
               },
               R"(VERT
IMM FLT32 {0.5, NaN(2143289344u), -1, Inf(2139095040u)}
IMM INT32 {-1, 2, -3, 4}
IMM BOOL {true, false, false, false}
IMM DOUBLE {0.5, -2.25}
)"},
      TextCase{"ArrayOverThreeLines", URGO_STAGE_VERT,
               [](UrgoEmitContext *c) {
                  // Eight words make two rows of four; with the opening line that gives three
                  // lines, and the closing brace shares the last row's line.
                  uint32_t v[8] = {1, 2, 3, 4, 5, 6, 7, 8};
                  UrgoEmit_SetImmediateConstantBuffer(c, v, 8);
               },
               "VERT\nIMM ARRAY32 {\n {1, 2, 3, 4}\n {5, 6, 7, 8} }\n"},
      TextCase{"GenericIndexZeroButPositionBare", URGO_STAGE_VERT,
               [](UrgoEmitContext *c) {
                  // Index 0 is printed for GENERIC but left out for POSITION. The register number
                  // and the semantic index are separate numbers, even where both are 1 as for
                  // COLOR.
                  UrgoEmit_InputAt(c, 0, URGO_SEM_GENERIC, 0, 0xF);
                  UrgoEmit_OutputAt(c, URGO_SEM_POSITION, 0, 0, 0xF);
                  UrgoEmit_OutputAt(c, URGO_SEM_COLOR, 1, 1, 0x3);
               },
               R"(VERT
DCL IN[0], GENERIC[0]
DCL OUT[0], POSITION
DCL OUT[1].xy, COLOR[1]
)"},
      TextCase{"SampleWithOffsetsDimensionAndReturnTypes", URGO_STAGE_FRAG,
               [](UrgoEmitContext *c) {
                  // Four equal return types print as a single FLOAT in the declaration. The
                  // declarations come out as TEMP, SAMP, RES although they are requested here in
                  // the opposite order.
                  UrgoOperand r = UrgoEmit_Resource(c, 0, URGO_DIM_2D, URGO_RET_FLOAT,
                                                    URGO_RET_FLOAT, URGO_RET_FLOAT,
                                                    URGO_RET_FLOAT, 0);
                  UrgoOperand s = UrgoEmit_SamplerDefault(c, 0);
                  UrgoOperand t = UrgoEmit_Temp(UrgoEmit_AllocTemps(c, 1));
                  // Offsets, dimension and return types are printed from the instruction's own
                  // extras, after the operands. The types differ from those of the resource on
                  // purpose: four different ones must all be listed, and the negative offset must
                  // keep its sign.
                  UrgoInstExtras x = {};
                  x.offsetU = 1;
                  x.offsetV = -2;
                  x.offsetW = 3;
                  x.hasDim = 1;
                  x.dim = URGO_DIM_2D;
                  x.hasReturnTypes = 1;
                  x.returnX = URGO_RET_FLOAT;
                  x.returnY = URGO_RET_SINT;
                  x.returnZ = URGO_RET_UINT;
                  x.returnW = URGO_RET_UNORM;
                  Op(c, URGO_OP_SAMPLE, {t}, {t, r, s}, x);
               },
               R"(FRAG
DCL TEMP[0]
DCL SAMP[0]
DCL RES[0], TYPED, 2D, FLOAT
  0: SAMPLE TEMP[0], TEMP[0], RES[0], SAMP[0], (1,-2,3), 2D, FLOAT, SINT, UINT, UNORM
)"}),
   [](const ::testing::TestParamInfo<TextCase> &i) { return std::string(i.param.name); });

/* Forms the builder does not make: built as raw words. */
TEST(UrgoPrintRaw, WordsTheBuilderDoesNotWrite)
{
   // In 0x04009812 the kind is 2, the length 2, the opcode 19, and bit 26 announces the label word
   // 3. In the MOV, 0x40 marks the source as relative, so TEMP[2].x from the last word is added to
   // the index 4. 0x9813 is a property of length 2 with id 19, which has no name to print.
   struct Case {
      const char *name;
      Words words;
      const char *expected;
   } cases[] = {
      {"CallToLabelThree", {0x202, 0, 0x04009812, 3}, "VERT\n  0: CAL :3\n"},
      /* MOV OUT[0], IN[TEMP[2].x+4] */
      {"RelativeSourceIndex",
       {0x502, 0, 0x0050002A, 0x3C3, 0x72000000u | (4u << 8) | 0x40 | 2, 0, (2u << 8) | 4},
       "VERT\n  0: MOV OUT[0], IN[TEMP[2].x+4]\n"},
      {"UnknownPropertyIdAsNumber", {0x202, 0, 0x9813, 7}, "VERT\nPROPERTY 19 7\n"},
      {"HeaderTooShortGivesEmptyText", {0x001, 0}, ""},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(Print(c.words), c.expected);
   }
}

// No program gives NULL, whereas a program whose header is refused gives an empty string; both
// results can reach a caller.
TEST(UrgoPrintRaw, NoProgramNoText)
{
   EXPECT_EQ(UrgoPrint_Program(NULL, NULL), nullptr);
}

TEST(UrgoPrintSignatures, SigLinesInputsPatchConstantsOutputs)
{
   SM4SignatureEntry in[] = {{0, 0, 0xF, 0, 0}, {1, URGO_SV_POSITION, 0x3, 0, 0}};
   SM4SignatureEntry pc[] = {{2, 11, 0x1, 0, 0}};
   SM4SignatureEntry out[] = {{0, URGO_SV_POSITION, 0xF, 0, 0}};
   // The struct takes the arrays as inputs, outputs, patch constants, but the text lists patch
   // constants before outputs.
   SM4Signatures sig = {2, 1, 1, in, out, pc};
   // An empty body leaves only the stage line, so all the other lines come from the signatures. A
   // system value of 0 prints no name, and a full mask no suffix.
   Words w = Build(URGO_STAGE_HULL, [](UrgoEmitContext *) {});
   EXPECT_EQ(Print(w, &sig), "HULL\nSIG IN[0]\nSIG IN[1].xy, POSITION\n"
                             "SIG PC[2].x, FINAL_QUAD_U_EQ_0_EDGE_TESSFACTOR\n"
                             "SIG OUT[0], POSITION\n");
}

TEST(UrgoPrintTokens, PrinterObjectCarriesNumberAndIndentation)
{
   // The IF is never closed, so the RET must still be one level in when the program ends.
   Words w = Build(URGO_STAGE_VERT, [](UrgoEmitContext *c) {
      UrgoOperand t = UrgoEmit_Temp(UrgoEmit_AllocTemps(c, 1));
      Op(c, URGO_OP_IF, {}, {t});
      Op(c, 20);
   });
   // The instruction number and the level live in the printer between calls, so tokens have to be
   // passed in program order. Declarations take no number: the IF after the DCL is still 0.
   UrgoPrinter *p = UrgoPrint_Create(URGO_STAGE_VERT);
   UrgoParser parser;
   ASSERT_TRUE(UrgoParse_Begin(&parser, w.data()));
   std::vector<std::string> lines;
   while (!UrgoParse_AtEnd(&parser)) {
      UrgoParse_Next(&parser);
      switch (parser.token.word0 & 7) {
      case URGO_TOKEN_DCL:
         // The text is copied into a std::string at once and not freed here, unlike the result of
         // UrgoPrint_Program; the copies are what is compared after the printer is destroyed.
         lines.push_back(UrgoPrint_DeclarationText(p, &parser.token));
         break;
      case URGO_TOKEN_INST:
         lines.push_back(UrgoPrint_InstructionText(p, &parser.token));
         break;
      }
   }
   UrgoPrint_Destroy(p);
   EXPECT_EQ(lines, (std::vector<std::string>{"DCL TEMP[0]\n", "  0: IF TEMP[0]\n",
                                               "  1:   RET\n"}));
}

TEST(UrgoPrintLog, LongTextIsLoggedWholeLineByLine)
{
   /* One message would be cut at the log's limit; the last line must arrive. */
   uint32_t n = (uint32_t)(Log_GetMaxMessageLength() / 8 + 2);
   // Every RET line has at least nine characters, newline included, so limit / 8 + 2 of them are
   // sure to be longer than one message may be.
   Words longProgram = Build(URGO_STAGE_VERT, [n](UrgoEmitContext *c) {
      for (uint32_t i = 0; i < n; i++) {
         Op(c, 20);
      }
   });
   nvltest::LogLines *log = nvltest::LogLines::Shared();
   // The log is shared, so lines left by earlier tests have to go before the text is compared.
   log->Clear();
   UrgoPrint_Log(longProgram.data());
   char *text = UrgoPrint_ProgramPlain(longProgram.data());
   EXPECT_EQ(log->Text(), text);
   free(text);
   // Shows that the text was split up: at least one log line for each instruction, with the stage
   // line on top of that.
   EXPECT_GE(log->lines.size(), (size_t)n);
}

} // namespace
