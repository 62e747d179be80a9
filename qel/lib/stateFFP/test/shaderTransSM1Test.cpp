/*
 * The shared Direct3D 9 instruction translators, printed: each row emits
 * one guest instruction through its translator into a fresh program that
 * must pass the URGO checker, and compares the printed program whole.
 */
#include <stdint.h>
#include <string.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "qelMemEnvironment.h"
#include "rowName.h"
#include "shaderTransSM1.h"
#include "sm1TestProgram.h"

namespace {

using nvltest::Sm1Program;

// Returns a copy of the operand whose four selectors are replaced outright; a swizzle already on
// the operand is overwritten, not composed with. Selectors 0 to 3 stand for x, y, z and w, so 3,
// 2, 1, 0 reads wzyx.
UrgoOperand
Swz(UrgoOperand op, uint32_t x, uint32_t y, uint32_t z, uint32_t w)
{
   // The cast narrows the macro's result to the one-byte swizzle field; four selectors of 0 to 3
   // take two bits each and fill it exactly.
   op.swizzle = (uint8_t)URGO_SWIZZLE(x, y, z, w);
   return op;
}

// One case of the table: emit runs the translator under test on a new program of the given stage,
// and text is the full listing expected back. The stage shows in the listing, since fragment
// inputs are declared with PERSPECTIVE and vertex inputs without it.
struct TransRow {
   const char *name;
   uint32_t stage;
   std::function<void(Sm1Program &)> emit;
   const char *text;
};

// Out masks use bit 0 for x up to bit 3 for w, so 0x5 is xz. Declarations in the expected text
// follow the operands a row asks the program for, not the ones its instructions read: a constant
// that is requested but unused still gets its DCL line, and the texkill rows, which never call
// Out, have no OUT line. Immediates are padded with zeros to four values, and a scalar use picks
// one by a replicated swizzle such as IMM[0].yyyy.
const TransRow kRows[] = {
   {"rcp takes x and guards zero with the largest float", URGO_STAGE_FRAG,
    [](Sm1Program &p) { ShaderTransInst_Rcp(p.b, false, p.Out(0x1), p.In()); },
    "DCL IN[1], GENERIC[1], PERSPECTIVE\n"
    "DCL OUT[0], COLOR\n"
    "DCL TEMP[0..1]\n"
    "IMM FLT32 {0, 3.40282347e+38, 0, 0}\n"
    "RCP TEMP[0].x, IN[1].xxxx\n"
    "EQ TEMP[1].x, IN[1].xxxx, IMM[0].xxxx\n"
    "MOVC OUT[0].x, TEMP[1], IMM[0].yyyy, TEMP[0]\n"},
   {"rcp with the fourth-selector flag takes w", URGO_STAGE_VERT,
    [](Sm1Program &p) { ShaderTransInst_Rcp(p.b, true, p.Out(0xF), p.In()); },
    "DCL IN[1], GENERIC[1]\n"
    "DCL OUT[0], COLOR\n"
    "DCL TEMP[0..1]\n"
    "IMM FLT32 {0, 3.40282347e+38, 0, 0}\n"
    "RCP TEMP[0], IN[1].wwww\n"
    "EQ TEMP[1], IN[1].wwww, IMM[0].xxxx\n"
    "MOVC OUT[0], TEMP[1], IMM[0].yyyy, TEMP[0]\n"},
   {"rsq takes the magnitude", URGO_STAGE_FRAG,
    [](Sm1Program &p) {
       // The source is built apart from the call because the row has to set a modifier on it
       // first.
       UrgoOperand s = p.In();
       // The negation must vanish from the listing: both RSQ and the zero test read |IN[1]| with
       // no minus sign, as the magnitude is taken over whatever sign the operand carried.
       s.negate = 1;
       ShaderTransInst_Rsq(p.b, false, p.Out(0xF), s);
    },
    "DCL IN[1], GENERIC[1], PERSPECTIVE\n"
    "DCL OUT[0], COLOR\n"
    "DCL TEMP[0..1]\n"
    "IMM FLT32 {0, 3.40282347e+38, 0, 0}\n"
    "RSQ TEMP[0], |IN[1]|\n"
    "EQ TEMP[1], |IN[1]|, IMM[0].xxxx\n"
    "MOVC OUT[0], TEMP[1], IMM[0].yyyy, TEMP[0]\n"},
   {"rsq with the flag replicates w of the magnitude", URGO_STAGE_VERT,
    [](Sm1Program &p) { ShaderTransInst_Rsq(p.b, true, p.Out(0x3), p.In()); },
    "DCL IN[1], GENERIC[1]\n"
    "DCL OUT[0], COLOR\n"
    "DCL TEMP[0..1]\n"
    "IMM FLT32 {0, 3.40282347e+38, 0, 0}\n"
    "RSQ TEMP[0], |IN[1].wwww|\n"
    "EQ TEMP[1], |IN[1].wwww|, IMM[0].xxxx\n"
    "MOVC OUT[0].xy, TEMP[1], IMM[0].yyyy, TEMP[0]\n"},
   {"log guards zero with the lowest float", URGO_STAGE_FRAG,
    [](Sm1Program &p) { ShaderTransInst_Log(p.b, false, p.Out(0xF), p.In()); },
    "DCL IN[1], GENERIC[1], PERSPECTIVE\n"
    "DCL OUT[0], COLOR\n"
    "DCL TEMP[0..1]\n"
    "IMM FLT32 {0, -3.40282347e+38, 0, 0}\n"
    "LG2 TEMP[0], |IN[1]|\n"
    "EQ TEMP[1], |IN[1]|, IMM[0].xxxx\n"
    "MOVC OUT[0], TEMP[1], IMM[0].yyyy, TEMP[0]\n"},
   {"log with the flag", URGO_STAGE_VERT,
    [](Sm1Program &p) { ShaderTransInst_Log(p.b, true, p.Out(0xF), p.In()); },
    "DCL IN[1], GENERIC[1]\n"
    "DCL OUT[0], COLOR\n"
    "DCL TEMP[0..1]\n"
    "IMM FLT32 {0, -3.40282347e+38, 0, 0}\n"
    "LG2 TEMP[0], |IN[1].wwww|\n"
    "EQ TEMP[1], |IN[1].wwww|, IMM[0].xxxx\n"
    "MOVC OUT[0], TEMP[1], IMM[0].yyyy, TEMP[0]\n"},
   {"sincos with mask x writes only the cosine", URGO_STAGE_FRAG,
    [](Sm1Program &p) {
       // Mask x asks for the cosine alone, so the sine slot, the first destination of SINCOS,
       // prints as NULL[0].
       UrgoOperand d = p.Out(0x1);
       // The saturate flag of the destination has to survive as the _SAT suffix on the single
       // instruction emitted.
       d.saturate = 1;
       ShaderTransInst_SinCos(p.b, d, p.In());
    },
    "DCL IN[1], GENERIC[1], PERSPECTIVE\n"
    "DCL OUT[0], COLOR\n"
    "SINCOS_SAT NULL[0], OUT[0].x, IN[1].xxxx\n"},
   {"sincos with mask zw writes only constants", URGO_STAGE_FRAG,
    [](Sm1Program &p) { ShaderTransInst_SinCos(p.b, p.Out(0xC), p.In()); },
    "DCL IN[1], GENERIC[1], PERSPECTIVE\n"
    "DCL OUT[0], COLOR\n"
    "IMM FLT32 {0, 1, 0, 0}\n"
    "MOV OUT[0].z, IMM[0].xxxx\n"
    "MOV OUT[0].w, IMM[0].yyyy\n"},
   {"crs with w alone writes one move", URGO_STAGE_FRAG,
    [](Sm1Program &p) {
       // With only w written the result is the constant 1 and neither source is read, yet CONST[3]
       // stays declared because the row requested it.
       UrgoOperand s[2] = {p.In(), p.Const(3)};
       ShaderTransInst_Crs(p.b, s, p.Out(0x8));
    },
    "DCL IN[1], GENERIC[1], PERSPECTIVE\n"
    "DCL OUT[0], COLOR\n"
    "DCL CONST[3]\n"
    "IMM FLT32 {1, 0, 0, 0}\n"
    "MOV OUT[0].w, IMM[0].xxxx\n"},
   {"crs of swizzled sources composes the swizzles", URGO_STAGE_FRAG,
    [](Sm1Program &p) {
       // The first source reads wzyx, so the translator's own selectors must pass through it. The
       // MUL wants z, x, y of that source, which are y, w, z of the register, hence IN[1].ywzz;
       // the MAD wants y, z, x, which are z, y, w, hence IN[1].zyww. The fourth selector repeats
       // the third because only xyz is written. The plain CONST[3] shows the uncomposed patterns
       // yzxx and zxyy.
       UrgoOperand s[2] = {Swz(p.In(), 3, 2, 1, 0), p.Const(3)};
       ShaderTransInst_Crs(p.b, s, p.Out(0xF));
    },
    "DCL IN[1], GENERIC[1], PERSPECTIVE\n"
    "DCL OUT[0], COLOR\n"
    "DCL TEMP[0]\n"
    "DCL CONST[3]\n"
    "IMM FLT32 {1, 0, 0, 0}\n"
    "MUL TEMP[0].xyz, IN[1].ywzz, CONST[3].yzxx\n"
    "MAD OUT[0].xyz, IN[1].zyww, CONST[3].zxyy, -TEMP[0]\n"
    "MOV OUT[0].w, IMM[0].xxxx\n"},
   {"dst with x alone writes one move of 1", URGO_STAGE_FRAG,
    [](Sm1Program &p) { ShaderTransInst_Dst(p.b, p.Out(0x1), p.In(), p.Const(2)); },
    "DCL IN[1], GENERIC[1], PERSPECTIVE\n"
    "DCL OUT[0], COLOR\n"
    "DCL CONST[2]\n"
    "IMM FLT32 {1, 0, 0, 0}\n"
    "MOV OUT[0].x, IMM[0].xxxx\n"},
   {"dst with y alone multiplies into a temporary", URGO_STAGE_FRAG,
    [](Sm1Program &p) { ShaderTransInst_Dst(p.b, p.Out(0x2), p.In(), p.Const(2)); },
    "DCL IN[1], GENERIC[1], PERSPECTIVE\n"
    "DCL OUT[0], COLOR\n"
    "DCL TEMP[0]\n"
    "DCL CONST[2]\n"
    "MUL TEMP[0].y, IN[1].yyyy, CONST[2].yyyy\n"
    "MOV OUT[0].y, TEMP[0]\n"},
   {"dst with all components", URGO_STAGE_FRAG,
    [](Sm1Program &p) { ShaderTransInst_Dst(p.b, p.Out(0xF), p.In(), p.Const(2)); },
    "DCL IN[1], GENERIC[1], PERSPECTIVE\n"
    "DCL OUT[0], COLOR\n"
    "DCL TEMP[0]\n"
    "DCL CONST[2]\n"
    "IMM FLT32 {1, 0, 0, 0}\n"
    "MUL TEMP[0].y, IN[1].yyyy, CONST[2].yyyy\n"
    "MOV TEMP[0].z, IN[1].zzzz\n"
    "MOV TEMP[0].w, CONST[2].wwww\n"
    "MOV OUT[0].yzw, TEMP[0]\n"
    "MOV OUT[0].x, IMM[0].xxxx\n"},
   {"setp gt exchanges into LT", URGO_STAGE_FRAG,
    [](Sm1Program &p) {
       // The comparison is chosen by the control value in bits 16 and up of the token, here 1.
       // There is no greater-than in the output: a > b is emitted as b < a, so the constant comes
       // first.
       UrgoOperand s[2] = {p.In(), p.Const(1)};
       ShaderTransInst_Compare(p.b, 0x0301005E, s, p.Out());
    },
    "DCL IN[1], GENERIC[1], PERSPECTIVE\n"
    "DCL OUT[0], COLOR\n"
    "DCL CONST[1]\n"
    "LT OUT[0], CONST[1], IN[1]\n"},
   {"setp le exchanges into GE", URGO_STAGE_FRAG,
    [](Sm1Program &p) {
       // Control 6 is the other exchanged case: a <= b becomes b >= a, again with the constant
       // first.
       UrgoOperand s[2] = {p.In(), p.Const(1)};
       ShaderTransInst_Compare(p.b, 0x0306005E, s, p.Out());
    },
    "DCL IN[1], GENERIC[1], PERSPECTIVE\n"
    "DCL OUT[0], COLOR\n"
    "DCL CONST[1]\n"
    "GE OUT[0], CONST[1], IN[1]\n"},
   {"setp with controls 0 compares LT in order", URGO_STAGE_FRAG,
    [](Sm1Program &p) {
       // Control 0 names no comparison; the translator falls back to LT and leaves the sources in
       // their given order.
       UrgoOperand s[2] = {p.In(), p.Const(1)};
       ShaderTransInst_Compare(p.b, 0x0300005E, s, p.Out());
    },
    "DCL IN[1], GENERIC[1], PERSPECTIVE\n"
    "DCL OUT[0], COLOR\n"
    "DCL CONST[1]\n"
    "LT OUT[0], IN[1], CONST[1]\n"},
   {"setp with controls 7 compares LT in order", URGO_STAGE_FRAG,
    [](Sm1Program &p) {
       // Control 7, the top of the three-bit range, gets the same fallback as 0.
       UrgoOperand s[2] = {p.In(), p.Const(1)};
       ShaderTransInst_Compare(p.b, 0x0307005E, s, p.Out());
    },
    "DCL IN[1], GENERIC[1], PERSPECTIVE\n"
    "DCL OUT[0], COLOR\n"
    "DCL CONST[1]\n"
    "LT OUT[0], IN[1], CONST[1]\n"},
   {"setp eq ge lt ne keep their order", URGO_STAGE_FRAG,
    [](Sm1Program &p) {
       UrgoOperand s[2] = {p.In(), p.Const(1)};
       // Controls 2, 3, 4 and 5 give EQ, GE, LT and NE in that order, none with exchanged sources.
       // All four go into one program, so the listing also fixes their sequence.
       for (uint32_t c = 2; c <= 5; c++) {
          // Shifting binds tighter than the OR, so c = 2 builds 0x0302005E.
          ShaderTransInst_Compare(p.b, 0x0300005E | c << 16, s, p.Out());
       }
    },
    "DCL IN[1], GENERIC[1], PERSPECTIVE\n"
    "DCL OUT[0], COLOR\n"
    "DCL CONST[1]\n"
    "EQ OUT[0], IN[1], CONST[1]\n"
    "GE OUT[0], IN[1], CONST[1]\n"
    "LT OUT[0], IN[1], CONST[1]\n"
    "NE OUT[0], IN[1], CONST[1]\n"},
   {"texkill of xxxx tests x once", URGO_STAGE_FRAG,
    [](Sm1Program &p) { ShaderTransInst_TexKill(p.b, 0xF, Swz(p.In(), 0, 0, 0, 0)); },
    "DCL IN[1], GENERIC[1], PERSPECTIVE\n"
    "DCL TEMP[0]\n"
    "IMM FLT32 {0, 0, 0, 0}\n"
    "LT TEMP[0].x, IN[1].xxxx, IMM[0].xxxx\n"
    "DISCARDC_NZ TEMP[0].xxxx\n"},
   {"texkill of w alone discards on w", URGO_STAGE_FRAG,
    [](Sm1Program &p) { ShaderTransInst_TexKill(p.b, 0x8, p.In()); },
    "DCL IN[1], GENERIC[1], PERSPECTIVE\n"
    "DCL TEMP[0]\n"
    "IMM FLT32 {0, 0, 0, 0}\n"
    "LT TEMP[0].w, IN[1], IMM[0].xxxx\n"
    "DISCARDC_NZ TEMP[0].wwww\n"},
   {"texkill of four channels folds with two ORs", URGO_STAGE_FRAG,
    [](Sm1Program &p) { ShaderTransInst_TexKill(p.b, 0xF, p.In()); },
    "DCL IN[1], GENERIC[1], PERSPECTIVE\n"
    "DCL TEMP[0]\n"
    "IMM FLT32 {0, 0, 0, 0}\n"
    "LT TEMP[0], IN[1], IMM[0].xxxx\n"
    "OR TEMP[0].xy, TEMP[0], TEMP[0].zwww\n"
    "OR TEMP[0].x, TEMP[0], TEMP[0].yyyy\n"
    "DISCARDC_NZ TEMP[0].xxxx\n"},
   {"texkill of xyz folds into x", URGO_STAGE_FRAG,
    [](Sm1Program &p) { ShaderTransInst_TexKill(p.b, 0x7, p.In()); },
    "DCL IN[1], GENERIC[1], PERSPECTIVE\n"
    "DCL TEMP[0]\n"
    "IMM FLT32 {0, 0, 0, 0}\n"
    "LT TEMP[0].xyz, IN[1], IMM[0].xxxx\n"
    "OR TEMP[0].x, TEMP[0].xxxx, TEMP[0].yyyy\n"
    "OR TEMP[0].x, TEMP[0].xxxx, TEMP[0].zzzz\n"
    "DISCARDC_NZ TEMP[0].xxxx\n"},
   {"m3x2 with xy writes two DP3", URGO_STAGE_FRAG,
    [](Sm1Program &p) {
       // Each row of the matrix is its own constant register, and row i feeds component i of the
       // destination through one dot product.
       UrgoOperand rows[2] = {p.Const(4), p.Const(5)};
       ShaderTransInst_MatrixMultiply(p.b, 3, 2, rows, p.Out(0x3), p.In());
    },
    "DCL IN[1], GENERIC[1], PERSPECTIVE\n"
    "DCL OUT[0], COLOR\n"
    "DCL CONST[4..5]\n"
    "DP3 OUT[0].x, IN[1], CONST[4]\n"
    "DP3 OUT[0].y, IN[1], CONST[5]\n"},
   {"m3x2 with xz writes only the first row", URGO_STAGE_FRAG,
    [](Sm1Program &p) {
       // The mask 0x5 has its z bit set, but a two-row matrix has no third row, so that bit yields
       // nothing. Bit y is clear, so CONST[5] is declared and never read.
       UrgoOperand rows[2] = {p.Const(4), p.Const(5)};
       ShaderTransInst_MatrixMultiply(p.b, 3, 2, rows, p.Out(0x5), p.In());
    },
    "DCL IN[1], GENERIC[1], PERSPECTIVE\n"
    "DCL OUT[0], COLOR\n"
    "DCL CONST[4..5]\n"
    "DP3 OUT[0].x, IN[1], CONST[4]\n"},
   {"m4x4 writes four DP4", URGO_STAGE_FRAG,
    [](Sm1Program &p) {
       // The array must hold as many operands as the row count passed to the call, four here; the
       // column count 4 selects DP4 in place of DP3.
       UrgoOperand rows[4] = {p.Const(4), p.Const(5), p.Const(6), p.Const(7)};
       ShaderTransInst_MatrixMultiply(p.b, 4, 4, rows, p.Out(0xF), p.In());
    },
    "DCL IN[1], GENERIC[1], PERSPECTIVE\n"
    "DCL OUT[0], COLOR\n"
    "DCL CONST[4..7]\n"
    "DP4 OUT[0].x, IN[1], CONST[4]\n"
    "DP4 OUT[0].y, IN[1], CONST[5]\n"
    "DP4 OUT[0].z, IN[1], CONST[6]\n"
    "DP4 OUT[0].w, IN[1], CONST[7]\n"},
   {"cmp selects with MOVC on LT", URGO_STAGE_FRAG,
    [](Sm1Program &p) {
       // MOVC takes its second operand where the LT result is set, so a negative component gets
       // CONST[2] and zero or above gets CONST[1]. That is why the last two sources appear in
       // reverse order.
       UrgoOperand d = p.Out(0x7);
       // Saturation belongs on the final MOVC only; the LT into the temporary must stay without
       // it, since it yields a condition and not a color.
       d.saturate = 1;
       ShaderTransInst_Cmp(p.b, d, p.In(), p.Const(1), p.Const(2));
    },
    "DCL IN[1], GENERIC[1], PERSPECTIVE\n"
    "DCL OUT[0], COLOR\n"
    "DCL TEMP[0]\n"
    "DCL CONST[1..2]\n"
    "IMM FLT32 {0, 0, 0, 0}\n"
    "LT TEMP[0].xyz, IN[1], IMM[0].xxxx\n"
    "MOVC_SAT OUT[0].xyz, TEMP[0], CONST[2], CONST[1]\n"},
   {"nrm scales all four components", URGO_STAGE_FRAG,
    [](Sm1Program &p) { ShaderTransInst_Nrm(p.b, p.Out(0x7), p.In()); },
    "DCL IN[1], GENERIC[1], PERSPECTIVE\n"
    "DCL OUT[0], COLOR\n"
    "DCL TEMP[0]\n"
    "DP3 TEMP[0].w, IN[1], IN[1]\n"
    "RSQ TEMP[0].w, TEMP[0].wwww\n"
    "MUL OUT[0].xyz, TEMP[0].wwww, IN[1]\n"},
};

class ShaderTransSM1Rows : public ::testing::TestWithParam<TransRow> {};

TEST_P(ShaderTransSM1Rows, Prints)
{
   // A new program per row keeps temporaries and immediates numbered from zero, which the expected
   // texts depend on.
   Sm1Program p(GetParam().stage);
   GetParam().emit(p);
   // Register numbers, declarations and immediates count too, so a translator that takes one more
   // temporary fails here even if its arithmetic is unchanged.
   EXPECT_EQ(p.Finish(), GetParam().text);
}

// GoogleTest needs a distinct name for each parameter, so two rows must not end up with the same
// generated name.
INSTANTIATE_TEST_SUITE_P(Rows, ShaderTransSM1Rows, ::testing::ValuesIn(kRows),
                         RowTestName<TransRow>);

// Checks the scratch pool through the state alone; no instruction is emitted and Finish is not
// called.
TEST(ShaderTransSM1, ScratchTemporariesRepeatPerInstructionAndStopAtSixteen)
{
   Sm1Program p;
   uint32_t first[17];
   for (uint32_t i = 0; i < 17; i++) {
      first[i] = ShaderTransInst_ScratchTemp(&p.state).index0;
   }
   EXPECT_EQ(first[16], first[15]) << "the seventeenth is the sixteenth again";
   EXPECT_EQ(p.state.scratchCount, 16u);
   // Neighbours are compared from pair 0 and 1 up to pair 14 and 15; the pair 15 and 16 is left
   // out because the pool is full by then and repeats its last register.
   for (uint32_t i = 0; i < 15; i++) {
      EXPECT_NE(first[i], first[i + 1]);
   }
   // Ending the instruction starts the hand-out over, so a scratch value must not be expected to
   // outlive the instruction that asked for it.
   ShaderTransInst_EndInstruction(&p.state);
   EXPECT_EQ(ShaderTransInst_ScratchTemp(&p.state).index0, first[0])
      << "the next instruction reuses the same registers";
   EXPECT_EQ(p.b->tempCount, 16u) << "no scratch register is ever freed or added";
}

/* Element codes: bits 8-15 usage, 16-23 usage index, 24-26 conversion flags. */
constexpr uint32_t
Element(uint32_t usage, uint32_t index, uint32_t flags)
{
   // Element(5, 1, 5) gives 0x05010500. Nothing is masked, so an argument too large for its field
   // would spill into the next one.
   return usage << 8 | index << 16 | flags << 24;
}

// One vertex element code and the listing expected when usage 5, index 1 is looked up against it.
struct ConvertRow {
   const char *name;
   uint32_t code;
   const char *text;
};

TEST(ShaderTransSM1, ConvertVertexInput)
{
   // Flag 4 selects U2F and flag 2 selects I2F. Flag 1, present in 5 = 4 + 1, limits the
   // conversion to xyz and sets w to 1. The last row carries flags 5 but usage index 2, so the
   // lookup for index 1 must ignore it.
   const ConvertRow rows[] = {
      {"flags 5 convert xyz and supply w", Element(5, 1, 5),
       "DCL IN[1], GENERIC[1]\nDCL OUT[0], COLOR\nDCL TEMP[0]\nIMM FLT32 {1, 0, 0, 0}\n"
       "U2F TEMP[0].xyz, IN[1]\nMOV TEMP[0].w, IMM[0].xxxx\nMOV OUT[0], TEMP[0]\n"},
      {"flag 4 converts unsigned", Element(5, 1, 4),
       "DCL IN[1], GENERIC[1]\nDCL OUT[0], COLOR\nDCL TEMP[0]\n"
       "U2F TEMP[0], IN[1]\nMOV OUT[0], TEMP[0]\n"},
      {"flag 2 converts signed", Element(5, 1, 2),
       "DCL IN[1], GENERIC[1]\nDCL OUT[0], COLOR\nDCL TEMP[0]\n"
       "I2F TEMP[0], IN[1]\nMOV OUT[0], TEMP[0]\n"},
      {"an element without flags reads the input", Element(5, 1, 0),
       "DCL IN[1], GENERIC[1]\nDCL OUT[0], COLOR\nMOV OUT[0], IN[1]\n"},
      {"another usage index reads the input", Element(5, 2, 5),
       "DCL IN[1], GENERIC[1]\nDCL OUT[0], COLOR\nMOV OUT[0], IN[1]\n"},
   };
   for (const ConvertRow &row : rows) {
      Sm1Program p(URGO_STAGE_VERT);
      FFPKey key;
      // Clearing the whole key leaves every element code not set below at zero, so no stray
      // conversion flags can match.
      memset(&key, 0, sizeof key);
      key.vertexBits = 2;
      // This element asks for an unsigned conversion, so a lookup that ignored the usage would
      // emit a U2F even in the rows that expect a plain read.
      key.elementCodes[0] = Element(0, 0, 4);   /* position: another usage */
      key.elementCodes[1] = row.code;
      UrgoOperand in = ShaderTransInst_ConvertVertexInput(p.b, &key, 5, 1, p.In());
      // The move makes the returned operand visible in the listing: TEMP[0] after a conversion,
      // IN[1] itself when nothing was converted.
      ShaderTransInst_EmitMov(p.b, p.Out(), in);
      // All rows share one test, so the row name in the message tells which one failed.
      EXPECT_EQ(p.Finish(), row.text) << row.name;
   }
}

TEST(ShaderTransSM1, SamplerDimensionAndSwizzleClamp)
{
   // Pairs of sampler type code and expected dimension. Codes 3 and 4 map crosswise to 4 and 3, 2
   // and 5 both give 2, and the codes tried outside 2 to 5 give 0.
   const uint32_t dims[][2] = {{2, 2}, {3, 4}, {4, 3}, {5, 2}, {0, 0}, {1, 0}, {6, 0}, {15, 0}};
   for (const auto &d : dims) {
      EXPECT_EQ(ShaderTransInst_SamplerDimension(d[0]), d[1]) << d[0];
   }
   UrgoOperand op = UrgoEmit_Temp(0);
   op.swizzle = (uint8_t)URGO_SWIZZLE(0, 1, 2, 3);
   // Channels outside the mask take the selector of the lowest channel inside it: with xy written,
   // z and w fall back to x.
   EXPECT_EQ(ShaderTransInst_ClampSwizzleToMask(0x3, op).swizzle, URGO_SWIZZLE(0, 1, 0, 0));
   // With zw written the lowest channel is z, so x and y become 2 while z and w keep 2 and 3.
   EXPECT_EQ(ShaderTransInst_ClampSwizzleToMask(0xC, op).swizzle, URGO_SWIZZLE(2, 2, 2, 3));
   // An empty mask has no channel to borrow from, and the swizzle comes back unchanged.
   EXPECT_EQ(ShaderTransInst_ClampSwizzleToMask(0x0, op).swizzle, URGO_SWIZZLE(0, 1, 2, 3));
   // A reversed swizzle tells reading through the swizzle apart from using the index directly:
   // component 1 of wzyx is z, so the result is 2 four times, not 1.
   op.swizzle = (uint8_t)URGO_SWIZZLE(3, 2, 1, 0);
   EXPECT_EQ(ShaderTransInst_ReplicateComponent(1, op).swizzle, URGO_SWIZZLE(2, 2, 2, 2));
}

} // namespace
