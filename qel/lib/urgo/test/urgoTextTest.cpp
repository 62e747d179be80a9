/*
 * The URGO text parser: single forms against the words they must give,
 * the errors with their numbers and offsets, and the round trip from
 * random built programs through the printer and back.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "logLines.h"
#include "qelMemEnvironment.h"
#include "qelMemMgr.h"
#include "urgoEmit.h"
#include "urgoPrint.h"
#include "urgoText.h"

namespace {

using Words = std::vector<uint32_t>;

// The size comes from the first word: its low 8 bits count the header words and the upper 24 bits
// count the words after the header. A first word of 0x102 gives 2 + 1 = 3 words. Null turns into
// an empty vector, which the tests here read as "no program".
Words
Copy(const uint32_t *w)
{
   if (w == NULL) {
      return {};
   }
   return Words(w, w + (w[0] & 0xFF) + (w[0] >> 8));
}

// Copies the parsed words and frees the parser's own block, so a test can return early from an
// ASSERT without leaking. An empty result means the parse failed. A stage name alone still gives
// header words, so it is not empty.
Words
Parse(const std::string &text, SM4Signatures *sig = NULL)
{
   uint32_t *w = UrgoText_Parse(text.c_str(), NULL, sig);
   Words out = Copy(w);
   UrgoProgram_Free(w);
   return out;
}

// The printer hands back a block that the caller must release with free, so the text is moved into
// a string first. Without signatures the print holds only what the words themselves carry.
std::string
Print(const Words &w, const SM4Signatures *sig = NULL)
{
   char *t = UrgoPrint_Program(w.data(), sig);
   std::string s = t;
   free(t);
   return s;
}

// Runs one whole life of an emitter: create, let the body add to it, finish, destroy. The words
// and the state references that finishing hands out are freed separately from the context, so the
// words are copied before that.
Words
Build(uint32_t stage, const std::function<void(UrgoEmitContext *)> &body)
{
   UrgoEmitContext *ctx = UrgoEmit_Create(stage);
   body(ctx);
   UrgoProgramInfo info;
   UrgoEmit_Finish(ctx, &info, NULL);
   Words w = Copy(info.words);
   UrgoProgram_Free(info.words);
   StateRef_Free(&info.stateRefs);
   UrgoEmit_Destroy(ctx);
   return w;
}

/* The one line the text gives back when printed, the stage line dropped. */
std::string
Reprint(const std::string &text)
{
   Words w = Parse(text);
   // The marker keeps a failed parse apart from a program with nothing in it: "DOMA" alone must
   // give an empty string, not this one.
   if (w.empty()) {
      return "(no program)";
   }
   std::string s = Print(w);
   // With no line break in the print, find gives npos, and npos + 1 wraps to 0, so the whole text
   // comes back instead of an exception.
   return s.substr(s.find('\n') + 1);
}

// The printed field is what the printer must give, which need not be the text that was read. It
// leaves out the stage line, since Reprint drops it.
struct FormCase {
   const char *name;
   const char *text;
   const char *printed;
};

TEST(UrgoTextForms, EachFormReadsBackAsPrinted)
{
   // Where the two strings differ, the row pins the printer's normal form. Instruction numbers in
   // the text are not kept ("VERT 7:" prints as 0), a missing test suffix prints as _Z, and the
   // declarations IN[1] and IN[1..3].xy merge into the single IN[1..3]. Rows that expect "(no
   // program)" are forms the parser must refuse, such as a sync flag on RET.
   const FormCase cases[] = {
      {"SaturateSuffix", "VERT 0: MOV_SAT TEMP[0], TEMP[1]", "  0: MOV_SAT TEMP[0], TEMP[1]\n"},
      {"NonZeroSuffix", "VERT 0: BREAKC_NZ TEMP[0].x", "  0: BREAKC_NZ TEMP[0].x\n"},
      {"ZeroSuffixClearsTheTest", "VERT 0: DISCARDC_Z TEMP[0].x", "  0: DISCARDC_Z TEMP[0].x\n"},
      {"NoSuffixIsZeroTest", "VERT 0: DISCARDC TEMP[0].x", "  0: DISCARDC_Z TEMP[0].x\n"},
      {"OneLetterSelectsOneComponent", "VERT 7: MOV TEMP[0].x, -|IN[1].y|",
       "  0: MOV TEMP[0].x, -|IN[1].y|\n"},
      {"TwoDimensionalOperand", "GEOM 0: MOV TEMP[0], IN[2][5]", "  0: MOV TEMP[0], IN[2][5]\n"},
      {"RelativeIndexWithOffset", "VERT 0: MOV TEMP[0], TEMP[TEMP[1].y+4].zwxy",
       "  0: MOV TEMP[0], TEMP[TEMP[1].y+4].zwxy\n"},
      {"RelativeThroughIndexableTemp", "VERT 0: MOV OUT[TEMPX[3][2].w-1], CB[1][7]",
       "  0: MOV OUT[TEMPX[3][2].w-1], CB[1][7]\n"},
      {"LabelOfCall", "VERT 0: CAL :3", "  0: CAL :3\n"},
      {"OffsetsDimensionReturnTypes",
       "FRAG 0: SAMPLE TEMP[0], TEMP[0], RES[0], SAMP[0], (1,-2,3), 2D, FLOAT, SINT, UINT, UNORM",
       "  0: SAMPLE TEMP[0], TEMP[0], RES[0], SAMP[0], (1,-2,3), 2D, FLOAT, SINT, UINT, UNORM\n"},
      {"OutputPosition", "VERT DCL OUT[0], POSITION", "DCL OUT[0], POSITION\n"},
      {"GeometryInputArray", "GEOM DCL IN[][3][0..1]", "DCL IN[][3][0..1], 33\n"},
      {"HullInputArrayRange", "HULL DCL IN[3][0..1]", "DCL IN[3][0..1], 33\n"},
      {"VertexInputRange", "VERT DCL IN[0..2]", "DCL IN[0..2], 33\n"},
      {"PixelInputRange", "FRAG DCL IN[0..1], GENERIC[0], PERSPECTIVE",
       "DCL IN[0..1], GENERIC[0], PERSPECTIVE\n"},
      {"OutputRange", "VERT DCL OUT[1..2], GENERIC[1]", "DCL OUT[1..2], GENERIC[1]\n"},
      {"PatchConstantRange", "DOMA DCL INPUT_PATCH_CONSTANT[0..3]",
       "DCL INPUT_PATCH_CONSTANT[0..3]\n"},
      {"RangeWidensTheFirstRegister", "VERT DCL IN[1] DCL IN[1..3].xy", "DCL IN[1..3], 33\n"},
      {"IntImmediateOfBothEnds", "VERT IMM INT32 {-2147483648, 2147483647, 0, 0}",
       "IMM INT32 {-2147483648, 2147483647, 0, 0}\n"},
      {"OffsetsAtTheirLimits", "FRAG 0: SAMPLE TEMP[0], TEMP[0], RES[0], SAMP[0], (-8,7,0)",
       "  0: SAMPLE TEMP[0], TEMP[0], RES[0], SAMP[0], (-8,7,0)\n"},
      {"MultisampledResource", "FRAG DCL RES[0], TYPED, 2DMS, 4, FLOAT",
       "DCL RES[0], TYPED, 2DMS, 4, FLOAT\n"},
      {"BoolImmediateIsOneWord", "VERT IMM BOOL {true, false, false, false}",
       "IMM BOOL {true, false, false, false}\n"},
      {"FloatImmediate", "VERT IMM FLT32 {-0.752941191, 2.00588226, 0, 0}",
       "IMM FLT32 {-0.752941191, 2.00588226, 0, 0}\n"},
      {"ArrayImmediate", "VERT IMM ARRAY32 { {1, 2, 3, 4} {5, 6, 7, 8} }",
       "IMM ARRAY32 {\n {1, 2, 3, 4}\n {5, 6, 7, 8} }\n"},
      {"IndexRange", "HULL PROPERTY INDEX_RANGE IN[3..5].xy", "PROPERTY INDEX_RANGE IN[3..5].xy\n"},
      {"ThreadGroupSize", "COMP PROPERTY THREAD_GROUP_COUNT 8, 4, 1",
       "PROPERTY THREAD_GROUP_COUNT 8, 4, 1\n"},
      {"RawSharedMemory", "COMP DCL THREAD_GROUP_SHARED_MEMORY[0], 32",
       "DCL THREAD_GROUP_SHARED_MEMORY[0], 32\n"},
      {"StructuredSharedMemory", "COMP DCL THREAD_GROUP_SHARED_MEMORY[2], 12, 8",
       "DCL THREAD_GROUP_SHARED_MEMORY[2], 12, 8\n"},
      {"SharedMemoryWithoutASize", "COMP DCL THREAD_GROUP_SHARED_MEMORY[0]", "(no program)"},
      {"SyncFlags", "COMP 0: SYNC_UGROUP_G_T", "  0: SYNC_UGROUP_G_T\n"},
      {"SyncFlagsOnlyOnSync", "COMP 0: RET_T", "(no program)"},
      {"EndsAfterStageName", "DOMA", ""},
   };
   for (const FormCase &c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(Reprint(c.text), c.printed);
   }
}

TEST(UrgoTextForms, BoolImmediateCarriesValueOne)
{
   // The first immediate token follows the two header words, so it is w[2], with its type in bits
   // 18 to 21. The first value is w[3], and true must be stored there as 1, not as all bits set.
   Words w = Parse("VERT IMM BOOL {true, false, false, false}");
   ASSERT_EQ(w.size(), 7u);
   EXPECT_EQ((w[2] >> 18) & 0xF, (uint32_t)URGO_IMM_BOOL);
   EXPECT_EQ(w[3], 1u);
}

TEST(UrgoTextForms, SignaturesComeBack)
{
   // The caller owns the entry arrays, and each has room for the parser's limit. The parser fills
   // them and raises the counts in sig, which start at zero.
   SM4SignatureEntry in[URGO_TEXT_MAX_SIGNATURES], out[URGO_TEXT_MAX_SIGNATURES],
      pc[URGO_TEXT_MAX_SIGNATURES];
   SM4Signatures sig = {0, 0, 0, in, out, pc};
   // The whole print is compared with this text at the end, stage line included, so the SIG lines
   // must stand in the printer's order, with PC before OUT.
   const char *text = "HULL\nSIG IN[0]\nSIG IN[1].xy, POSITION\nSIG PC[2].x, CLIP_DISTANCE\n"
                      "SIG OUT[0], POSITION\n";
   Words w = Parse(text, &sig);
   ASSERT_FALSE(w.empty());
   EXPECT_EQ(sig.inputCount, 2u);
   EXPECT_EQ(sig.patchConstantCount, 1u);
   EXPECT_EQ(sig.outputCount, 1u);
   EXPECT_EQ(in[1].registerIndex, 1u);
   // The letters .xy set bits 0 and 1, so the mask is 1 + 2 = 3.
   EXPECT_EQ(in[1].mask, 3u);
   EXPECT_EQ(in[1].systemValue, (uint32_t)URGO_SV_POSITION);
   EXPECT_EQ(Print(w, &sig), text);
}

// Fills the output list exactly to its limit, which must parse, then adds one line more, which
// must not. The literal 128 also pins the limit itself, since the loop adds as many entries as the
// constant says.
TEST(UrgoTextForms, FullSignatureListIsAnError)
{
   std::string text = "VERT\n";
   for (int i = 0; i < URGO_TEXT_MAX_SIGNATURES; i++) {
      text += "SIG OUT[" + std::to_string(i) + "]\n";
   }
   SM4SignatureEntry in[URGO_TEXT_MAX_SIGNATURES], out[URGO_TEXT_MAX_SIGNATURES],
      pc[URGO_TEXT_MAX_SIGNATURES];
   SM4Signatures sig = {0, 0, 0, in, out, pc};
   EXPECT_FALSE(Parse(text, &sig).empty());
   EXPECT_EQ(sig.outputCount, 128u);
   nvltest::LogLines *log = nvltest::LogLines::Shared();
   // The log is shared between tests, so it is cleared here to make sure that the line found below
   // comes from the second parse.
   log->Clear();
   text += "SIG OUT[0]\n";
   EXPECT_TRUE(Parse(text, &sig).empty());
   EXPECT_TRUE(log->Has("URGO text parser error #1849 at "));
}

// The offset counts characters from the start of the text, the stage name included. A null text
// stands for a case whose string is built in the loop.
struct ErrorCase {
   const char *name;
   const char *text;
   int error;
   int offset;
};

TEST(UrgoTextErrors, EachLogsItsNumberAndOffsetThen1925AndGivesNoProgram)
{
   // An offset may lie on the bad character or just past what was read. "VERT ;" fails at 5, on
   // the semicolon, while TEMP[4294967296] fails at 24, after the ten digits that start at 14. In
   // the row with words A to K, J is at 44 and its comma at 45, so offset 46 shows that reading
   // stops before K, the eleventh word. An index of -2147483648 passes the number check but not
   // its field, so it fails with 1925 where -2147483649 fails with 338.
   const ErrorCase cases[] = {
      {"TwoLetterSwizzle", "VERT 0: MOV TEMP[0], TEMP[1].xy", 661, 31},
      {"BadSwizzleLetter", "VERT 0: MOV TEMP[0], TEMP[1].xq", 657, 31},
      {"MaskOutOfOrder", "VERT 0: MOV TEMP[0].yx, TEMP[1]", 611, 22},
      {"IndexRangeWithoutDots", "VERT PROPERTY INDEX_RANGE IN[3]", 1925, 31},
      {"SecondIndexAfterDots", "GEOM DCL IN[][0..1][2]", 977, 19},
      {"UnknownKeyword", "VERT FOO", 1925, 8},
      {"UnknownOpcode", "VERT 0: FROB", 1925, 12},
      {"LineStartsWithPunctuation", "VERT ;", 1925, 5},
      {"MissingBracket", "VERT 0: MOV TEMP[0, TEMP[1]", 442, 18},
      {"UnknownName", "VERT DCL BOGUS[0]", 399, 14},
      {"FloatImmediateMissingNumber", "VERT IMM FLT32 {1, x, 0, 0}", 542, 19},
      {"DoubleImmediateMissingNumber", "VERT IMM DOUBLE {1, }", 557, 20},
      {"NoDigit", "VERT DCL TEMP[x]", 338, 14},
      {"NumberPast32Bits", "VERT DCL TEMP[4294967296]", 338, 24},
      {"SignedIndexOf2To31", "VERT 0: MOV TEMP[0], TEMP[2147483648]", 338, 36},
      {"NegativeIndexPast32Bits", "VERT 0: MOV TEMP[0], TEMP[-2147483649]", 338, 37},
      {"IndexOfMinus2To31PastItsField", "VERT 0: MOV TEMP[0], TEMP[-2147483648]", 1925, 38},
      {"IntImmediateOf2To31", "VERT IMM INT32 {2147483648, 0, 0, 0}", 338, 26},
      {"RelativeOffsetPast32Bits", "VERT 0: MOV TEMP[0], TEMP[TEMP[1].y+2147483649]", 338, 46},
      {"TexelOffsetPast4Bits", "FRAG 0: SAMPLE TEMP[0], TEMP[0], RES[0], SAMP[0], (1,8,0)", 338,
       57},
      {"InputRangeOnAnotherRegister", "FRAG DCL IN[0], GENERIC[0] DCL IN[1..2], GENERIC[0]", 1925,
       51},
      {"InputRangeBackwards", "VERT DCL IN[3..1]", 1925, 17},
      {"InputRangePast31", "VERT DCL IN[30..32]", 1925, 19},
      {"SamplerRange", "FRAG DCL SAMP[0..1]", 1925, 19},
      {"ThreadGroupOf2To31", "COMP PROPERTY THREAD_GROUP_COUNT 2147483648, 1, 1", 338, 49},
      {"CountOf2To31", "GEOM PROPERTY GS_MAX_OUTPUT_VERTICES 2147483648", 338, 47},
      {"NoFormForRegisterFile", "VERT DCL STREAM[0]", 1925, 18},
      {"ElevenAttributeWords", "VERT DCL OUT[0], A, B, C, D, E, F, G, H, I, J, K", 1925, 46},
      {"InputRedeclaredWithOtherIndex", "VERT DCL IN[0], GENERIC[0] DCL IN[0], GENERIC[1]", 1925,
       48},
      {"PatchInputsSharingComponents",
       "DOMA DCL INPUT_PATCH_CONSTANT[0].xy "
       "DCL INPUT_PATCH_CONSTANT[0].y",
       1925, 65},
      {"IdentifierTooLong", nullptr, 244, 260},
   };
   nvltest::LogLines *log = nvltest::LogLines::Shared();
   for (const ErrorCase &c : cases) {
      SCOPED_TRACE(c.name);
      // Five characters of "VERT " and 256 letters make the last letter sit at offset 260, the
      // place the row expects. The error thus falls on the 256th letter of the name.
      std::string text = c.text != nullptr ? c.text : "VERT " + std::string(256, 'A');
      log->Clear();
      EXPECT_TRUE(Parse(text).empty());
      std::string expected =
         "URGO text parser error #" + std::to_string(c.error) + " at " + std::to_string(c.offset);
      EXPECT_TRUE(log->Has(expected)) << log->Text();
      // A row that has its own number also has to end in the general 1925 line. For a row whose
      // number is 1925, one line can meet both checks.
      EXPECT_TRUE(log->Has("URGO text parser error #1925 at ")) << log->Text();
   }
}

// These texts must give null without a 1925 line, unlike the table above, where each text opens
// with a stage name and logs one. "PIXEL" counts as no stage name.
TEST(UrgoTextErrors, NoStageNameGivesNoProgramAndNoBuilder)
{
   nvltest::LogLines *log = nvltest::LogLines::Shared();
   for (const char *text : {"", "  ", "PIXEL 0: RET", "0: RET"}) {
      SCOPED_TRACE(text);
      log->Clear();
      EXPECT_EQ(UrgoText_ToProgram(text, NULL), nullptr);
      EXPECT_FALSE(log->Has("#1925"));
   }
}

/* ---- Round trip over random built programs ---------------------------------------------- */

struct Gen {
   // One generator drives a whole program, so the seed in the trace is enough to build it again.
   // The standard does not fix how uniform_int_distribution maps its numbers, so another library
   // may give other programs for the same seed.
   std::mt19937 rng;
   // Gives 0 to n - 1. The count must be at least 1, because 0 would wrap to the full 32-bit
   // range.
   uint32_t Pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng); }
};

// Starts from a temporary and may replace it with another kind of register. The caller adds masks,
// swizzles and modifiers afterwards. The context is needed because immediates and constants are
// added to the program as they are picked.
UrgoOperand
RandomRegister(Gen &g, UrgoEmitContext *c, bool dst, uint32_t temps)
{
   UrgoOperand op = UrgoEmit_Temp(g.Pick(temps));
   // A destination draws only from 0 to 2, which keeps it off immediates and constants. Draw 2 is
   // an input for a source but leaves a destination as the temporary it started as, so two
   // destinations in three are temporaries.
   switch (g.Pick(dst ? 3 : 6)) {
   case 1:
      op.file = URGO_FILE_OUT;
      op.index0 = g.Pick(4);
      break;
   case 2:
      if (!dst) {
         op.file = URGO_FILE_IN;
         op.index0 = g.Pick(4);
      }
      break;
   case 3: {
      // Eighths are exact in binary, for example 99 / 8 = 12.375, so these values have short
      // decimal forms.
      float v[4] = {(float)g.Pick(100) / 8.0f, -1.5f, 0.0f, 3.0f};
      op = UrgoEmit_ImmFloat(c, v, 4);
      break;
   }
   case 4:
      op = UrgoEmit_Const(c, g.Pick(8));
      break;
   case 5:
      op.file = URGO_FILE_CB;
      op.indexDim = 2;
      op.index1 = g.Pick(3);
      op.index0 = g.Pick(10);
      break;
   default:
      break;
   }
   // One operand in five is indexed through a component of a temporary. Its index0 is then no
   // longer a register number but the offset added to that component, from -4 to 4, and is stored
   // as an unsigned word, so -4 becomes 0xFFFFFFFC. This is the form that prints as
   // TEMP[TEMP[1].y+4].
   if (g.Pick(5) == 0) {
      op.rel0.relative = 1;
      op.rel0.file = URGO_FILE_TEMP;
      op.rel0.component = g.Pick(4);
      op.rel0.indexDim = 1;
      op.rel0Index0 = g.Pick(temps);
      op.index0 = (uint32_t)((int32_t)g.Pick(9) - 4);
   }
   return op;
}

// Builds a program that the text can spell, not one that would run: an IF may stay open at the
// end, BREAKC may stand outside a loop and a CAL may name a label that nothing defines. The round
// trip needs only words that print and parse.
Words
RandomProgram(uint32_t seed)
{
   Gen g{std::mt19937(seed)};
   static const uint32_t kStages[] = {URGO_STAGE_VERT, URGO_STAGE_FRAG};
   uint32_t stage = kStages[g.Pick(2)];
   return Build(stage, [&](UrgoEmitContext *c) {
      uint32_t temps = 1 + g.Pick(6);
      UrgoEmit_AllocTemps(c, temps);
      for (uint32_t i = 0; i < 4; i++) {
         // Pixel inputs carry an interpolation mode and vertex inputs do not, so each stage has
         // its own call for them.
         if (stage == URGO_STAGE_FRAG) {
            UrgoEmit_Input(c, URGO_SEM_GENERIC, i, i, URGO_INTERP_PERSPECTIVE, 0xF);
         } else {
            UrgoEmit_InputAt(c, i, URGO_SEM_GENERIC, i, 0xF);
         }
         UrgoEmit_OutputAt(c, i == 0 ? URGO_SEM_POSITION : URGO_SEM_GENERIC, i, i, 0xF);
      }
      UrgoEmit_DeclareConstantBuffer(c, 0, 16);
      UrgoEmit_DeclareConstantBuffer(c, 2, 4);
      UrgoOperand res = UrgoEmit_Resource(c, g.Pick(4), URGO_DIM_2D, URGO_RET_FLOAT,
                                          URGO_RET_FLOAT, URGO_RET_FLOAT, URGO_RET_FLOAT, 0);
      UrgoOperand samp = UrgoEmit_SamplerDefault(c, g.Pick(4));
      if (g.Pick(2)) {
         // Eight words make two rows of four, the unit in which the text writes an ARRAY32
         // immediate.
         uint32_t icb[8] = {g.Pick(9), 2, 3, 4, 5, 6, 7, g.Pick(1000)};
         UrgoEmit_SetImmediateConstantBuffer(c, icb, 8);
      }
      uint32_t n = 5 + g.Pick(30);
      // Counts the IFs still open, so that no ENDIF is emitted without one.
      uint32_t depth = 0;
      static const uint32_t kOps[] = {URGO_OP_MOV, URGO_OP_ADD, URGO_OP_DP4, URGO_OP_MAD,
                                      URGO_OP_AND, URGO_OP_GE, URGO_OP_SAMPLE, URGO_OP_IF,
                                      URGO_OP_ENDIF, URGO_OP_DISCARDC, URGO_OP_BREAKC, URGO_OP_CAL};
      for (uint32_t i = 0; i < n; i++) {
         uint32_t opcode = kOps[g.Pick(sizeof kOps / sizeof kOps[0])];
         if (opcode == URGO_OP_ENDIF && depth == 0) {
            opcode = URGO_OP_MOV;
         }
         const UrgoOpcodeInfo *info = UrgoOpcode_Info(opcode);
         // The operand counts are packed three bits each, destinations lowest. One destination and
         // two sources would be 1 + 2 * 8 = 17.
         uint32_t ndst = info->operands & 7, nsrc = (info->operands >> 3) & 7;
         UrgoInstExtras x = {};
         if (opcode == URGO_OP_SAMPLE && g.Pick(2)) {
            // Covers -8 to 7, the whole range of a signed 4-bit texel offset. A value of 8 would
            // be refused when the text is read back.
            x.offsetU = (int32_t)g.Pick(16) - 8;
            x.offsetV = 1;
            x.hasDim = 1;
            x.dim = URGO_DIM_2D;
            x.hasReturnTypes = g.Pick(2);
            x.returnY = URGO_RET_SINT;
         }
         // Saturation is drawn only for opcodes with a destination. A test sense set on an opcode
         // that does not print it would be lost in the text, and the words would then differ after
         // the round trip.
         uint32_t at = UrgoEmit_BeginInst(c, opcode, ndst > 0 && g.Pick(4) == 0,
                                          /* only these print their test sense */
                                          (opcode == URGO_OP_DISCARDC || opcode == URGO_OP_BREAKC) &&
                                             g.Pick(2),
                                          ndst, nsrc, x);
         if (opcode == URGO_OP_CAL) {
            UrgoEmit_PutLabelWord(c, at, g.Pick(50));
         }
         for (uint32_t d = 0; d < ndst; d++) {
            UrgoOperand op = RandomRegister(g, c, true, temps);
            // Gives 1 to 15, so at least one component is written. An empty mask would have no
            // letters to print.
            op.writeMask = 1 + g.Pick(15);
            UrgoEmit_AddDst(c, op);
         }
         for (uint32_t s = 0; s < nsrc; s++) {
            // The second and third sources of a SAMPLE must be the resource and sampler declared
            // above; the first is an ordinary register.
            UrgoOperand op = opcode == URGO_OP_SAMPLE && s == 1   ? res
                             : opcode == URGO_OP_SAMPLE && s == 2 ? samp
                                                                  : RandomRegister(g, c, false,
                                                                                   temps);
            if (op.file != URGO_FILE_RES && op.file != URGO_FILE_SAMP) {
               // Four components with four choices each make 256 swizzles, so the draw covers them
               // all. Resources and samplers are left out, as the text writes them bare.
               op.swizzle = g.Pick(256);
               op.negate = g.Pick(3) == 0;
               op.absolute = g.Pick(3) == 0;
               op.scalar = g.Pick(4) == 0;
            }
            UrgoEmit_AddSrc(c, op);
         }
         // Takes the position that BeginInst gave, so it must come after the label and the
         // operands of this instruction.
         UrgoEmit_EndInst(c, at);
         depth += opcode == URGO_OP_IF;
         depth -= opcode == URGO_OP_ENDIF;
      }
      UrgoEmit_Inst(c, URGO_OP_END, 0, NULL, 0, NULL, UrgoInstExtras{});
   });
}

TEST(UrgoTextRoundTrip, RandomProgramsComeBackWordForWord)
{
   // The assertion below ends the test at the first seed that fails, so a report holds one program
   // and not hundreds.
   for (uint32_t seed = 1; seed <= 300; seed++) {
      SCOPED_TRACE(seed);
      Words w = RandomProgram(seed);
      std::string text = Print(w);
      Words back = Parse(text);
      // Finds the first word that differs, for the failure message only. If one list is a prefix
      // of the other, it stops at the shorter length and the message shows 0 for the missing word.
      size_t at = 0;
      while (at < w.size() && at < back.size() && w[at] == back[at]) {
         at++;
      }
      ASSERT_EQ(back, w) << "first difference at word " << at << ": " << std::hex
                         << (at < back.size() ? back[at] : 0) << " for "
                         << (at < w.size() ? w[at] : 0) << "\n" << text << "\n---\n" << (back.empty() ? "" : Print(back));
      EXPECT_EQ(Print(back), text);
   }
}

/* Declarations and properties of every stage that the text has a form for. */
void
DeclareStage(UrgoEmitContext *c, uint32_t stage, Gen &g)
{
   // Each stage gets calls of its own, and what follows the switch is added for every stage. A
   // declaration that gains a text form belongs here, so that its words are compared too.
   switch (stage) {
   case URGO_STAGE_VERT:
      UrgoEmit_InputAt(c, 0, URGO_SEM_POSITION, 0, 0xF);
      // Register 3 carries semantic index 2 and follows register 0 with a gap, so text that
      // confused the two numbers or closed the gap would not give the same words.
      UrgoEmit_InputAt(c, 3, URGO_SEM_GENERIC, 2, 0x3);
      UrgoEmit_OutputAt(c, URGO_SEM_POSITION, 0, 0, 0xF);
      break;
   case URGO_STAGE_FRAG:
      UrgoEmit_Input(c, URGO_SEM_GENERIC, 0, 1, URGO_INTERP_PERSPECTIVE_SAMPLE, 0xF);
      UrgoEmit_Input(c, URGO_SEM_COLOR, 1, 2, URGO_INTERP_CONSTANT, 0x7);
      UrgoEmit_SpecialOutput(c, URGO_FILE_OUTPUT_DEPTH_LESS_EQUAL);
      UrgoEmit_Output(c, URGO_SEM_COLOR, 0, 0xF);
      UrgoEmit_ForceEarlyDepthStencil(c);
      break;
   case URGO_STAGE_GEOM:
      UrgoEmit_DeclareGSInput(c, 3, 0, URGO_SEM_POSITION, 0, 0xF);
      UrgoEmit_PrimitiveId(c);
      UrgoEmit_OutputAtStream(c, URGO_SEM_GENERIC, 0, 2, 0xF, 1);
      UrgoEmit_SetGSInputPrimitive(c, 2);
      UrgoEmit_SetGSOutputTopology(c, 2, 1);
      // Gives 4 to 63.
      UrgoEmit_SetGSMaxOutputVertices(c, 4 + (int32_t)g.Pick(60));
      UrgoEmit_SetGSInstanceCount(c, 2);
      break;
   case URGO_STAGE_HULL:
      UrgoEmit_DeclareInputControlPoint(c, 3, 0, 0xF);
      UrgoEmit_OutputControlPointId(c);
      UrgoEmit_ForkInstanceId(c);
      UrgoEmit_JoinInstanceId(c);
      UrgoEmit_SetInputControlPointCount(c, 3);
      UrgoEmit_SetOutputControlPointCount(c, 3);
      UrgoEmit_SetTessDomain(c, 1);
      UrgoEmit_SetTessPartitioning(c, 2);
      UrgoEmit_SetTessOutputPrimitive(c, 2);
      UrgoEmit_SetMaxTessFactor(c, 64.0f);
      break;
   case URGO_STAGE_DOMA:
      UrgoEmit_DeclareInputControlPoint(c, 4, 0, 0xF);
      UrgoEmit_DeclarePatchInput(c, 0, URGO_SEM_FIRST_TESSFACTOR, 0, 0x1);
      UrgoEmit_DomainPoint(c, 0x3);
      UrgoEmit_OutputAt(c, URGO_SEM_POSITION, 0, 0, 0xF);
      break;
   case URGO_STAGE_COMP:
      UrgoEmit_ThreadId(c, 0x7);
      UrgoEmit_SetThreadGroupSize(c, 8, 4, 1 + g.Pick(4));
      UrgoEmit_RawUAV(c, 1, 1);
      UrgoEmit_StructuredUAV(c, 2, 16, 0, 1);
      UrgoEmit_TypedUAV(c, 0, URGO_DIM_3D, URGO_RET_UINT, 1);
      UrgoEmit_RawBuffer(c, 3);
      UrgoEmit_EnableRawAndStructuredBuffers(c);
      break;
   }
   UrgoEmit_Const(c, 3);
   UrgoEmit_ConstInt(c, 1);
   UrgoEmit_ConstBool(c, 2);
   UrgoEmit_DeclareConstantBuffer(c, 1 + g.Pick(14), 16);
   UrgoEmit_DeclareIndexableTemp(c, g.Pick(4096), 8, 0x3);
   uint32_t icb[4] = {1, 2, 3, g.Pick(100)};
   UrgoEmit_SetImmediateConstantBuffer(c, icb, 4);
   UrgoEmit_SamplerDefault(c, g.Pick(16));
   UrgoEmit_Resource(c, 5, URGO_DIM_2DMS, URGO_RET_SINT, URGO_RET_SINT, URGO_RET_SINT,
                     URGO_RET_SINT, 4);
   // Four different return types show whether each component keeps its own place; with equal ones
   // a swap would go unseen.
   UrgoEmit_Resource(c, 6, URGO_DIM_CUBEARRAY, URGO_RET_UNORM, URGO_RET_SNORM, URGO_RET_UINT,
                     URGO_RET_FLOAT, 0);
   UrgoEmit_StructuredBuffer(c, 7, 12);
   UrgoEmit_AddIndexRange(c, URGO_FILE_TEMP, 0xF, 0, 1 + g.Pick(4));
   // The negative value checks that the sign survives printing and reading.
   int32_t ints[4] = {-7, (int32_t)g.Pick(1000), 0, 1};
   UrgoEmit_ImmInt(c, ints, 4);
   UrgoEmit_ImmBool(c, g.Pick(2));
   // Multiples of 0.1 are mostly inexact in binary, and -1e300 is far beyond the range of a float.
   // The words match only if the printer writes enough digits and the value is never narrowed to a
   // float on the way.
   UrgoEmit_ImmDouble(c, 0.1 * g.Pick(100), -1e300);
   UrgoEmit_SetRefactoringAllowed(c);
}

// The parameter is the stage number, so every stage runs and is reported as a test of its own.
class UrgoTextStageRoundTrip : public ::testing::TestWithParam<uint32_t> {};

TEST_P(UrgoTextStageRoundTrip, DeclarationsAndPropertiesComeBackWordForWord)
{
   uint32_t stage = GetParam();
   for (uint32_t seed = 1; seed <= 40; seed++) {
      SCOPED_TRACE(seed);
      // Stage numbers run from 0 to 5, so a step of 7 gives each pair of seed and stage its own
      // random sequence: seed 1 with stage 5 gives 12, and seed 2 with stage 0 gives 14.
      Gen g{std::mt19937(seed * 7 + stage)};
      Words w = Build(stage, [&](UrgoEmitContext *c) {
         // Declarations go in before the temporaries and the instructions. A single MOV and an END
         // follow, so that the program has a body to print after them.
         DeclareStage(c, stage, g);
         uint32_t t = UrgoEmit_AllocTemps(c, 2);
         UrgoOperand dst = UrgoEmit_Temp(t);
         UrgoOperand src = UrgoEmit_Temp(t + 1);
         src.swizzle = g.Pick(256);
         UrgoEmit_Inst(c, URGO_OP_MOV, 1, &dst, 1, &src, UrgoInstExtras{});
         UrgoEmit_Inst(c, URGO_OP_END, 0, NULL, 0, NULL, UrgoInstExtras{});
      });
      std::string text = Print(w);
      Words back = Parse(text);
      // An empty result is not handed to the printer, which needs header words to read.
      ASSERT_EQ(back, w) << text << "\n---\n" << (back.empty() ? "" : Print(back));
      EXPECT_EQ(Print(back), text);
   }
}

std::string
StageName(const ::testing::TestParamInfo<uint32_t> &i)
{
   // Indexed by the stage number, so the order must follow the values of the stage constants. A
   // new stage needs a name here before it joins the list below, or the read runs past the array.
   static const char *const kNames[] = {"VERT", "FRAG", "GEOM", "HULL", "DOMA", "COMP"};
   return kNames[i.param];
}

INSTANTIATE_TEST_SUITE_P(Stages, UrgoTextStageRoundTrip,
                         ::testing::Values(URGO_STAGE_VERT, URGO_STAGE_FRAG, URGO_STAGE_GEOM,
                                           URGO_STAGE_HULL, URGO_STAGE_DOMA, URGO_STAGE_COMP),
                         StageName);

} // namespace
