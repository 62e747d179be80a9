/*
 * Built-in shaders: each generator's program as text, the framework's
 * operand helpers and emitters, and every built-in through the parser
 * and back.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qelMemEnvironment.h"
#include "qelMemMgr.h"
#include "urgoPrint.h"
#include "urgoShaders.h"
#include "urgoText.h"
#include "urgoProgramWords.h"

namespace {

using urgotest::Print;
using urgotest::Take;
using urgotest::Words;

// The stage line and the input and output declarations shared by the programs in kShaders. A row's
// body holds only what follows them, and the comparison joins the two.
const char kDecls[] = "FRAG\n"
                      "DCL IN[1], GENERIC[0], PERSPECTIVE\n"
                      "DCL OUT[0], COLOR\n";

// A generator with the text expected from it. Each call of generate returns a new program that the
// caller must free, which the tests leave to Take.
struct ShaderCase {
   const char *name;
   uint32_t *(*generate)(void);
   const char *body;
};

// ExpandRange computes colour * 2.00588226 - 0.752941191, so a sampled 0.5 becomes 0.25, while
// alpha passes unchanged. The key shaders discard a pixel when each compared component is within
// 0.00196078443, or 1/510, of CONST[0]: with a key of 0.5 a sample of 0.501 matches and 0.503 does
// not. LT gives one result per component and the ANDs fold them into x for the discard. The
// round-trip test walks this table too, so a new row is covered by both.
const ShaderCase kShaders[] = {
   {"Blit2D", UrgoShaders_Blit2D,
    "DCL SAMP[0]\nDCL RES[0], TYPED, 2D, FLOAT\n"
    "  0: SAMPLE OUT[0], IN[1], RES[0], SAMP[0]\n  1: END\n"},
   {"Blit3D", UrgoShaders_Blit3D,
    "DCL SAMP[0]\nDCL RES[0], TYPED, 3D, FLOAT\n"
    "  0: SAMPLE OUT[0], IN[1], RES[0], SAMP[0]\n  1: END\n"},
   {"Blit2DArray", UrgoShaders_Blit2DArray,
    "DCL SAMP[0]\nDCL RES[0], TYPED, 2DARRAY, FLOAT\n"
    "  0: SAMPLE OUT[0], IN[1], RES[0], SAMP[0]\n  1: END\n"},
   {"BlitCube", UrgoShaders_BlitCube,
    "DCL SAMP[0]\nDCL RES[0], TYPED, CUBE, FLOAT\n"
    "  0: SAMPLE OUT[0], IN[1], RES[0], SAMP[0]\n  1: END\n"},
   {"ExpandRange", UrgoShaders_Blit2DVariant1,
    "DCL TEMP[0]\nIMM FLT32 {-0.752941191, 2.00588226, 0, 0}\n"
    "DCL SAMP[0]\nDCL RES[0], TYPED, 2D, FLOAT\n"
    "  0: SAMPLE TEMP[0], IN[1], RES[0], SAMP[0]\n"
    "  1: MAD OUT[0].xyz, TEMP[0], IMM[0].yyyy, IMM[0].xxxx\n"
    "  2: MOV OUT[0].w, TEMP[0]\n  3: END\n"},
   {"SwapRedBlue", UrgoShaders_Blit2DVariant2,
    "DCL TEMP[0]\nDCL SAMP[0]\nDCL RES[0], TYPED, 2D, FLOAT\n"
    "  0: SAMPLE TEMP[0], IN[1], RES[0], SAMP[0]\n"
    "  1: MOV OUT[0], TEMP[0].zyxw\n  2: END\n"},
   {"KeyRGB", UrgoShaders_Blit2DVariant3,
    "DCL TEMP[0..2]\nDCL CONST[0]\nIMM FLT32 {0.00196078443, 0, 0, 0}\n"
    "DCL SAMP[0]\nDCL RES[0], TYPED, 2D, FLOAT\n"
    "  0: SAMPLE TEMP[0], IN[1], RES[0], SAMP[0]\n"
    "  1: ADD TEMP[2], CONST[0], -TEMP[0]\n"
    "  2: LT TEMP[1], |TEMP[2]|, IMM[0].xxxx\n"
    "  3: AND TEMP[1].x, TEMP[1].xxxx, TEMP[1].yyyy\n"
    "  4: AND TEMP[1].x, TEMP[1].xxxx, TEMP[1].zzzz\n"
    "  5: DISCARDC_NZ TEMP[1].xxxx\n"
    "  6: MOV OUT[0], TEMP[0]\n  7: END\n"},
   {"KeyRGBA", UrgoShaders_Blit2DVariant4,
    "DCL TEMP[0..2]\nDCL CONST[0]\nIMM FLT32 {0.00196078443, 0, 0, 0}\n"
    "DCL SAMP[0]\nDCL RES[0], TYPED, 2D, FLOAT\n"
    "  0: SAMPLE TEMP[0], IN[1], RES[0], SAMP[0]\n"
    "  1: ADD TEMP[2], CONST[0], -TEMP[0]\n"
    "  2: LT TEMP[1], |TEMP[2]|, IMM[0].xxxx\n"
    "  3: AND TEMP[1].x, TEMP[1].xxxx, TEMP[1].yyyy\n"
    "  4: AND TEMP[1].y, TEMP[1].zzzz, TEMP[1].wwww\n"
    "  5: AND TEMP[1].x, TEMP[1].xxxx, TEMP[1].yyyy\n"
    "  6: DISCARDC_NZ TEMP[1].xxxx\n"
    "  7: MOV OUT[0], TEMP[0]\n  8: END\n"},
   {"OpaqueAlpha", UrgoShaders_Blit2DVariant5,
    "IMM FLT32 {1, 0, 0, 0}\nDCL SAMP[0]\nDCL RES[0], TYPED, 2D, FLOAT\n"
    "  0: SAMPLE OUT[0].xyz, IN[1], RES[0], SAMP[0]\n"
    "  1: MOV OUT[0].w, IMM[0].xxxx\n  2: END\n"},
   {"Modulate", UrgoShaders_Blit2DVariant6,
    "DCL TEMP[0]\nDCL CONST[0]\nDCL SAMP[0]\nDCL RES[0], TYPED, 2D, FLOAT\n"
    "  0: SAMPLE TEMP[0], IN[1], RES[0], SAMP[0]\n"
    "  1: MUL OUT[0], TEMP[0], CONST[0]\n  2: END\n"},
};

TEST(UrgoShadersBlit, EachGeneratorPrintsItsProgram)
{
   for (const ShaderCase &c : kShaders) {
      SCOPED_TRACE(c.name);
      // Print works on the vector, after Take has copied and freed the program, so nothing is left
      // to release if the comparison fails.
      EXPECT_EQ(Print(Take(c.generate())), std::string(kDecls) + c.body);
   }
}

// Checks the immediates as bit patterns: 0xbf40c0c1 is -0.752941191, 0x40006060 is 2.00588226 and
// 0x3b008081 is 0.00196078443.
TEST(UrgoShadersBlit, ImmediateBitsAreExact)
{
   Words w = Take(UrgoShaders_Blit2DVariant1());
   std::string text = Print(w);
   /* The text rounds; the words must hold the exact patterns. */
   bool found = false;
   // The search tries each word after the header instead of stepping from token to token. A hit
   // needs the token type in the low three bits and both values right behind it. The bound is
   // written as i + 2 < size because size() is unsigned and a subtraction could wrap around.
   for (size_t i = 2; i + 2 < w.size(); i++) {
      if ((w[i] & 7) == URGO_TOKEN_IMM && w[i + 1] == 0xbf40c0c1u && w[i + 2] == 0x40006060u) {
         found = true;
      }
   }
   EXPECT_TRUE(found) << text;
   Words key = Take(UrgoShaders_Blit2DVariant3());
   bool tolerance = false;
   for (size_t i = 2; i + 1 < key.size(); i++) {
      // Only the first component is compared here; the rest of this immediate is zero in the
      // expected text above.
      tolerance |= (key[i] & 7) == URGO_TOKEN_IMM && key[i + 1] == 0x3b008081u;
   }
   EXPECT_TRUE(tolerance);
}

TEST(UrgoShadersBlit, TwoCallsGiveSeparateEqualPrograms)
{
   uint32_t *a = UrgoShaders_Blit2DVariant4();
   uint32_t *b = UrgoShaders_Blit2DVariant4();
   // The pointers are compared while both programs are still allocated. Had the first been freed
   // before the second was made, the allocator could have handed out the same address again.
   EXPECT_NE(a, b);
   EXPECT_EQ(Take(a), Take(b));
}

TEST(UrgoShadersBlitDeathTest, UnknownModeIsNotImplemented)
{
   // The statement runs in a child process, which must end with this message on its error output.
   // The line number in it is matched by a pattern, so edits to the generator's source do not
   // break the test.
   EXPECT_DEATH(UrgoProgram_Free(UrgoShaders_Blit(URGO_DIM_2D, 7)),
                "NOT_IMPLEMENTED qel/lib/urgo/urgoShaders:[0-9]+\n");
}

TEST(UrgoShadersConstantColor, OneMovePerTarget)
{
   // With no targets there are no outputs and no moves, but the constant is still declared and the
   // program still ends with END.
   EXPECT_EQ(Print(Take(UrgoShaders_ConstantColor(0))), "FRAG\nDCL CONST[0]\n  0: END\n");
   EXPECT_EQ(Print(Take(UrgoShaders_ConstantColorPS())),
             "FRAG\nDCL OUT[0], COLOR\nDCL CONST[0]\n  0: MOV OUT[0], CONST[0]\n  1: END\n");
   std::string eight = "FRAG\nDCL OUT[0], COLOR\n";
   // Starts at 1 because target 0 is printed as plain COLOR, without an index, and is already in
   // the string. The moves below have no such exception and start at 0.
   for (int i = 1; i < 8; i++) {
      eight += "DCL OUT[" + std::to_string(i) + "], COLOR[" + std::to_string(i) + "]\n";
   }
   eight += "DCL CONST[0]\n";
   for (int i = 0; i < 8; i++) {
      eight += "  " + std::to_string(i) + ": MOV OUT[" + std::to_string(i) + "], CONST[0]\n";
   }
   eight += "  8: END\n";
   EXPECT_EQ(Print(Take(UrgoShaders_ConstantColor8PS())), eight);
}

TEST(UrgoShadersRoundTrip, EveryBuiltInParsesBackWordForWord)
{
   // Structured bindings below give each pair its names. The constant-colour generators are added
   // by hand since their programs do not begin with kDecls and so have no row in the table.
   std::vector<std::pair<const char *, uint32_t *(*)(void)>> all;
   for (const ShaderCase &c : kShaders) {
      all.emplace_back(c.name, c.generate);
   }
   all.emplace_back("ConstantColorPS", UrgoShaders_ConstantColorPS);
   all.emplace_back("ConstantColor8PS", UrgoShaders_ConstantColor8PS);
   for (const auto &[name, generate] : all) {
      SCOPED_TRACE(name);
      Words w = Take(generate());
      std::string text = Print(w);
      // The text is turned back into a newly allocated program, which Take frees like a generated
      // one. The assertion comes first so that a parse failure ends the test before the words are
      // used.
      uint32_t *back = UrgoText_ToProgram(text.c_str(), NULL);
      ASSERT_NE(back, nullptr);
      Words b = Take(back);
      // Comparing words is the stricter half: it catches a bit that the text does not show.
      // Comparing the text printed from them as well makes a mismatch easier to read.
      EXPECT_EQ(b, w);
      EXPECT_EQ(Print(b), text);
   }
}

/* ---- Framework ------------------------------------------------------------------------ */

TEST(UrgoShadersFramework, ReplicatePicksTheSelectorAtPosition)
{
   UrgoOperand op;
   UrgoShaders_InitOperand(&op);
   op.swizzle = URGO_SWIZZLE(2, 1, 0, 3);   /* .zyxw */
   // The position selects from the operand's present swizzle, not from the register. In .zyxw
   // position 0 holds selector 2, so the next line expects .zzzz; using the position itself as the
   // selector would give .xxxx.
   EXPECT_EQ(UrgoShaders_Replicate(op, 3).swizzle, URGO_SWIZZLE(3, 3, 3, 3));
   EXPECT_EQ(UrgoShaders_Replicate(op, 0).swizzle, URGO_SWIZZLE(2, 2, 2, 2));
   // A fresh operand has the identity swizzle, so position 1 gives .yyyy. The lines after it fix
   // the other defaults: a full write mask and the null file.
   UrgoShaders_InitOperand(&op);
   EXPECT_EQ(UrgoShaders_Replicate(op, 1).swizzle, URGO_SWIZZLE(1, 1, 1, 1));
   EXPECT_EQ(op.writeMask, 0xFu);
   EXPECT_EQ(op.file, (uint32_t)URGO_FILE_NULL);
}

// Runs one emitter on a new vertex program and returns its text, so the expected strings begin
// with VERT and list only what the emitter declared or added.
std::string
Emitted(void (*emit)(UrgoEmitContext *))
{
   UrgoEmitContext *ctx = UrgoEmit_Create(URGO_STAGE_VERT);
   emit(ctx);
   return Print(Take(UrgoShaders_Finish(ctx)));
}

TEST(UrgoShadersFramework, EmittersGiveTheirInstruction)
{
   struct Case {
      const char *name;
      void (*emit)(UrgoEmitContext *);
      const char *expected;
   } cases[] = {
      {"SubOfNegatedSourceAddsItPositive",
       [](UrgoEmitContext *c) {
          UrgoOperand t[2];
          UrgoShaders_TempPair(c, t);
          // Sub has no opcode of its own in the output: it is an ADD with the negate flag of the
          // second source flipped. A source that is already negated therefore comes out positive,
          // and a plain one comes out negative.
          UrgoOperand neg = t[1];
          neg.negate = 1;
          UrgoShaders_Sub(c, t[0], t[0], neg);
          UrgoShaders_Sub(c, t[0], t[0], t[1]);
       },
       "VERT\nDCL TEMP[0..1]\n  0: ADD TEMP[0], TEMP[0], TEMP[1]\n"
       "  1: ADD TEMP[0], TEMP[0], -TEMP[1]\n"},
      {"MovListOfZeroEmitsNothing",
       [](UrgoEmitContext *c) {
          UrgoOperand d = UrgoShaders_NewTemp(c);
          UrgoOperand s = d;
          // The second argument is the vertex and the last the count. A count of 0 or -1 must emit
          // nothing and leave the source alone, so index1 stays 0 and does not become 2.
          UrgoShaders_MovList(c, 2, &d, &s, 0);
          UrgoShaders_MovList(c, 2, &d, &s, -1);
          EXPECT_EQ(s.index1, 0u);
       },
       "VERT\nDCL TEMP[0]\n"},
      {"MovListSetsTheVertex",
       [](UrgoEmitContext *c) {
          UrgoOperand d[2] = {UrgoShaders_NewTemp(c), UrgoShaders_NewTemp(c)};
          UrgoOperand s[2] = {UrgoEmit_Temp(0), UrgoEmit_Temp(1)};
          s[0].file = s[1].file = URGO_FILE_IN;
          s[0].indexDim = s[1].indexDim = 2;
          UrgoShaders_MovList(c, 2, d, s, 2);
          // The vertex is written into the caller's own source operands, so they still carry it
          // after the call. Code that uses them again has to expect the changed index.
          EXPECT_EQ(s[1].index1, 2u);
       },
       "VERT\nDCL TEMP[0..1]\n  0: MOV TEMP[0], IN[2][0]\n  1: MOV TEMP[1], IN[2][1]\n"},
      {"SaturateFromDestinationTestFromSource",
       [](UrgoEmitContext *c) {
          UrgoOperand t = UrgoShaders_NewTemp(c);
          UrgoOperand sat = t;
          // Saturation and the non-zero test are flags on operands, not arguments of the emitters.
          // The flag on the destination turns into the instruction's _SAT suffix. It is set on a
          // copy, so t itself stays usable as a plain operand in the MOVC.
          sat.saturate = 1;
          UrgoShaders_Mad(c, sat, t, t, t);
          UrgoOperand cond = UrgoShaders_Replicate(t, 0);
          cond.testNonZero = 1;
          UrgoShaders_Movc(c, t, cond, t, t);
          UrgoShaders_End(c);
       },
       "VERT\nDCL TEMP[0]\n  0: MAD_SAT TEMP[0], TEMP[0], TEMP[0], TEMP[0]\n"
       "  1: MOVC TEMP[0], TEMP[0].xxxx, TEMP[0], TEMP[0]\n  2: END\n"},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(Emitted(c.emit), c.expected);
   }
}

} // namespace
