/*
 * Direct3D 9 flow control: the nesting stack and its limits, the printed
 * loop, rep, if and break sequences, aL through loops, reps and calls,
 * label binding, the balance the back ends rely on, and a long run of
 * loops on a guest builder ending in the over-limit state.
 */
#include <stdint.h>
#include <stdlib.h>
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

// Register types above 7 are split across the token: the low three bits sit at bits 28 to 30, the
// next two at bits 11 and 12. So 0xF0E40800 gives 7 + 1 * 8 = 15, the loop counter, and the same
// token without 0x0800 gives type 7, the integer constants. kBoolToken gives 6 + 8 = 14 and
// kPredToken 3 + 16 = 19.
constexpr uint32_t kALToken = 0xF0E40800;      /* aL */
constexpr uint32_t kBoolToken = 0xE0E40800;    /* b0 */
constexpr uint32_t kPredToken = 0xB0001000;    /* p0.x */

// Type 18 is 2 in bits 28 to 30 plus 2 in bits 11 and 12, which is the 0x1000. The number is ORed
// in below them, so n has to stay under 0x800 or it would alter the type. LabelToken(2) is
// 0xA0E41002.
uint32_t
LabelToken(uint32_t n)
{
   return 0xA0E41000 | n;   /* register type 18 */
}

// Words other than the opcode and the label operand stay zero through the memset, so no stack
// garbage reaches the translator.
SVGA3dShaderInstruction
LabelInst(uint32_t n)
{
   SVGA3dShaderInstruction inst;
   memset(&inst, 0, sizeof inst);
   inst.words[0] = SVGA3DOP_LABEL;
   inst.words[3] = LabelToken(n);
   return inst;
}

// Bypasses the translator's flow control state: an ENDIF or RET sent this way goes straight to the
// builder, and p.state does not learn of it.
void
Emit(Sm1Program &p, uint32_t opcode)
{
   UrgoEmit_Inst(p.b, opcode, 0, NULL, 0, NULL, UrgoInstExtras{});
}

// The count, start and step come from ConstInt(0) in both forms; the first source token only tells
// the translator which register was named. A false result means the loop was refused, which
// callers have to pass on or assert.
bool
Loop(Sm1Program &p, bool isLoop = true)
{
   /* loop names aL as its first source; rep's first source is the constant itself. */
   const uint32_t first = isLoop ? kALToken : 0xF0E40000;
   return ShaderTransInst_BeginLoop(&p.state.loop, p.b, SVGA3dShader_RegType(first),
                                    SVGA3dShader_RegNum(first), isLoop, p.ConstInt(0));
}

// isLoop says which end instruction is meant and must agree with the block that is open. Passing
// true after Loop(p, false) stands for an endloop that meets a rep, which is refused.
bool
EndLoop(Sm1Program &p, bool isLoop = true)
{
   return ShaderTransInst_EndLoop(&p.state.loop, p.b, isLoop);
}

// LoopRegister can emit a MOV of its own, the copy of aL into a temporary. As an argument it runs
// before EmitMov is entered, so that copy is printed ahead of the MOV to OUT[0].x.
void
UseAL(Sm1Program &p)
{
   ShaderTransInst_EmitMov(p.b, p.Out(0x1), ShaderTransInst_LoopRegister(&p.state.loop, p.b));
}

// The refused 65th push must leave the depth alone. If it had counted, the 64 pops below would
// leave one block behind and the last check would fail.
TEST(ShaderTransCond, StackHoldsSixtyFourBlocks)
{
   ShaderTransCondStack stack = {};
   for (uint32_t i = 0; i < 64; i++) {
      ASSERT_TRUE(ShaderTransCond_Push(&stack, SVGA3DOP_IF)) << i;
   }
   EXPECT_FALSE(ShaderTransCond_Push(&stack, SVGA3DOP_IF)) << "the 65th";
   for (uint32_t i = 0; i < 64; i++) {
      ASSERT_TRUE(ShaderTransCond_PopMatch(&stack, SVGA3DOP_ENDIF));
   }
   EXPECT_TRUE(ShaderTransCond_IsEmpty(&stack));
}

struct MatchRow {
   const char *name;
   uint32_t open;    /* 0: none */
   uint32_t end;
   bool matches;
};

// An end that does not fit still removes the block it met: the stack is expected to be empty in
// the false rows too. For "endloop after rep", the push of REP is followed by a PopMatch that
// returns false and leaves depth zero.
TEST(ShaderTransCond, EndsCloseTheirOwnBlocks)
{
   const MatchRow rows[] = {
      {"endloop closes loop", SVGA3DOP_LOOP, SVGA3DOP_ENDLOOP, true},
      {"endrep closes rep", SVGA3DOP_REP, SVGA3DOP_ENDREP, true},
      {"endif closes if", SVGA3DOP_IF, SVGA3DOP_ENDIF, true},
      {"endif closes ifc", SVGA3DOP_IFC, SVGA3DOP_ENDIF, true},
      {"endloop after rep", SVGA3DOP_REP, SVGA3DOP_ENDLOOP, false},
      {"endrep after loop", SVGA3DOP_LOOP, SVGA3DOP_ENDREP, false},
      {"endloop after if", SVGA3DOP_IF, SVGA3DOP_ENDLOOP, false},
      {"endif on an empty stack", 0, SVGA3DOP_ENDIF, false},
   };
   for (const MatchRow &row : rows) {
      ShaderTransCondStack stack = {};
      // Zero can mean "none" because no row opens a block with opcode 0. Then PopMatch meets an
      // empty stack and has to return false without going below zero.
      if (row.open != 0) {
         ASSERT_TRUE(ShaderTransCond_Push(&stack, row.open));
      }
      EXPECT_EQ(ShaderTransCond_PopMatch(&stack, row.end), row.matches) << row.name;
      EXPECT_TRUE(ShaderTransCond_IsEmpty(&stack)) << row.name;
   }
}

// Push takes any opcode without a check, so MOV gets in; PopMatch is where an opener it does not
// know ends the process. The pattern leaves the source line number open, so edits to the stack
// code do not break the test.
TEST(ShaderTransCondDeathTest, AnUnknownOpenBlockIsABrokenInvariant)
{
   ShaderTransCondStack stack = {};
   ASSERT_TRUE(ShaderTransCond_Push(&stack, SVGA3DOP_MOV));
   EXPECT_DEATH(ShaderTransCond_PopMatch(&stack, SVGA3DOP_ENDIF),
                "^NOT_REACHED qel/lib/stateFFP/shaderTransCond:[0-9]+\n$");
}

// The else mark belongs to the top block, not to the whole stack. The loop stays open underneath
// while the ifc takes one else, refuses the second and is popped; the if pushed in its place
// starts with a clear mark and accepts an else again.
TEST(ShaderTransCond, ElseBelongsToOneIfOnce)
{
   ShaderTransCondStack stack = {};
   EXPECT_FALSE(ShaderTransCond_Else(&stack)) << "without an if";
   ASSERT_TRUE(ShaderTransCond_Push(&stack, SVGA3DOP_LOOP));
   EXPECT_FALSE(ShaderTransCond_Else(&stack)) << "on a loop";
   ASSERT_TRUE(ShaderTransCond_Push(&stack, SVGA3DOP_IFC));
   EXPECT_TRUE(ShaderTransCond_Else(&stack));
   EXPECT_FALSE(ShaderTransCond_Else(&stack)) << "twice in one block";
   EXPECT_TRUE(ShaderTransCond_PopMatch(&stack, SVGA3DOP_ENDIF)) << "endif after else";
   ASSERT_TRUE(ShaderTransCond_Push(&stack, SVGA3DOP_IF));
   EXPECT_TRUE(ShaderTransCond_Else(&stack)) << "a new block takes its own else";
}

// One scenario: emit drives the translator on a fresh program and text is the whole printed
// result. Since "" stands for a refusal, an accepted row must print something.
struct FlowRow {
   const char *name;
   std::function<bool(Sm1Program &)> emit;   /* false: the translation is refused */
   const char *text;                        /* "" with a refusal */
};

// In the loop rows TEMP[0].x is the remaining count and TEMP[0].y is aL. With i0 = (3, 10, 2) the
// body sees aL = 10, 12, 14 and the fourth test of x finds zero and breaks. UMIN is unsigned, so a
// count of -1 becomes 255 rather than a huge number. Adding IMM[0].y, which is -1, counts down.
const FlowRow kRows[] = {
   {"loop over aL with i0 clamps, tests first, steps aL",
    [](Sm1Program &p) {
       bool ok = Loop(p);
       UseAL(p);
       UseAL(p);   /* the second reference reuses the copy */
       // EndLoop adds the step from CONSTINT[0].z just before ENDLOOP, after the body. That is why
       // the first pass sees the start value unchanged.
       return ok && EndLoop(p);
    },
    "DCL OUT[0], COLOR\n"
    "DCL TEMP[0..1]\n"
    "DCL CONSTINT[0]\n"
    "IMM INT32 {255, -1, 0, 0}\n"
    "MOV TEMP[0].xy, CONSTINT[0]\n"
    "UMIN TEMP[0].x, TEMP[0], IMM[0].xxxx\n"
    "BGNLOOP\n"
    "  UIF_Z TEMP[0].xxxx\n"
    "    BRK\n"
    "  ENDIF\n"
    "  UADD TEMP[0].x, TEMP[0], IMM[0].yyyy\n"
    "  MOV TEMP[1].x, TEMP[0].yyyy\n"
    "  MOV OUT[0].x, TEMP[1].xxxx\n"
    "  MOV OUT[0].x, TEMP[1].xxxx\n"
    "  UADD TEMP[0].y, TEMP[0], CONSTINT[0].zzzz\n"
    "ENDLOOP\n"},
   {"rep counts in x only",
    [](Sm1Program &p) {
       // A rep has no aL, so only x is copied from the constant and nothing is stepped before
       // ENDLOOP. The BRK here is the shader's own, apart from the one in the loop head.
       bool ok = Loop(p, false);
       Emit(p, URGO_OP_BRK);
       return ok && EndLoop(p, false);
    },
    "DCL TEMP[0]\n"
    "DCL CONSTINT[0]\n"
    "IMM INT32 {255, -1, 0, 0}\n"
    "MOV TEMP[0].x, CONSTINT[0]\n"
    "UMIN TEMP[0].x, TEMP[0], IMM[0].xxxx\n"
    "BGNLOOP\n"
    "  UIF_Z TEMP[0].xxxx\n"
    "    BRK\n"
    "  ENDIF\n"
    "  UADD TEMP[0].x, TEMP[0], IMM[0].yyyy\n"
    "  BRK\n"
    "ENDLOOP\n"},
   {"aL inside a rep inside a loop reads the loop",
    [](Sm1Program &p) {
       // The rep takes TEMP[1] as its counter, yet aL is copied from TEMP[0].y, the nearest
       // enclosing loop. Ends have to come innermost first: the rep, then the loop.
       bool ok = Loop(p) && Loop(p, false);
       UseAL(p);
       return ok && EndLoop(p, false) && EndLoop(p);
    },
    "DCL OUT[0], COLOR\n"
    "DCL TEMP[0..2]\n"
    "DCL CONSTINT[0]\n"
    "IMM INT32 {255, -1, 0, 0}\n"
    "MOV TEMP[0].xy, CONSTINT[0]\n"
    "UMIN TEMP[0].x, TEMP[0], IMM[0].xxxx\n"
    "BGNLOOP\n"
    "  UIF_Z TEMP[0].xxxx\n"
    "    BRK\n"
    "  ENDIF\n"
    "  UADD TEMP[0].x, TEMP[0], IMM[0].yyyy\n"
    "  MOV TEMP[1].x, CONSTINT[0]\n"
    "  UMIN TEMP[1].x, TEMP[1], IMM[0].xxxx\n"
    "  BGNLOOP\n"
    "    UIF_Z TEMP[1].xxxx\n"
    "      BRK\n"
    "    ENDIF\n"
    "    UADD TEMP[1].x, TEMP[1], IMM[0].yyyy\n"
    "    MOV TEMP[2].x, TEMP[0].yyyy\n"
    "    MOV OUT[0].x, TEMP[2].xxxx\n"
    "  ENDLOOP\n"
    "  UADD TEMP[0].y, TEMP[0], CONSTINT[0].zzzz\n"
    "ENDLOOP\n"},
   {"a call inside a loop hands aL to the subroutine",
    [](Sm1Program &p) {
       // The call first writes aL to TEMP[1], the temporary that the subroutine reads. "CAL :14"
       // is the index of BGNSUB counted from zero: 13 instructions up to ENDLOOP, RET at 13,
       // BGNSUB at 14. The address is not known when the call is emitted and is filled in once the
       // label is seen.
       bool ok = Loop(p) && ShaderTransInst_Call(&p.state, LabelToken(2));
       UseAL(p);   /* copied again after the call */
       ok = ok && EndLoop(p);
       // Outside a subroutine Return prints RET alone; inside one, as at the end of this row, it
       // prints RET and ENDSUB and closes the subroutine.
       ok = ok && ShaderTransInst_Return(&p.state);
       SVGA3dShaderInstruction l = LabelInst(2);
       ok = ok && ShaderTransInst_Label(&p.state, &l);
       UseAL(p);   /* no loop open here: no copy */
       ok = ok && ShaderTransInst_Return(&p.state);
       return ok && ShaderTransInst_LabelsComplete(p.b);
    },
    "DCL OUT[0], COLOR\n"
    "DCL TEMP[0..1]\n"
    "DCL CONSTINT[0]\n"
    "IMM INT32 {255, -1, 0, 0}\n"
    "MOV TEMP[0].xy, CONSTINT[0]\n"
    "UMIN TEMP[0].x, TEMP[0], IMM[0].xxxx\n"
    "BGNLOOP\n"
    "  UIF_Z TEMP[0].xxxx\n"
    "    BRK\n"
    "  ENDIF\n"
    "  UADD TEMP[0].x, TEMP[0], IMM[0].yyyy\n"
    "  MOV TEMP[1].x, TEMP[0].yyyy\n"
    "  CAL :14\n"
    "  MOV TEMP[1].x, TEMP[0].yyyy\n"
    "  MOV OUT[0].x, TEMP[1].xxxx\n"
    "  UADD TEMP[0].y, TEMP[0], CONSTINT[0].zzzz\n"
    "ENDLOOP\n"
    "RET\n"
    "BGNSUB IMM[0].zzzz\n"
    "  MOV OUT[0].x, TEMP[1].xxxx\n"
    "  RET\n"
    "ENDSUB\n"},
   {"if on a boolean and on a predicate",
    [](Sm1Program &p) {
       // A boolean gives a plain IF, while the predicate operand with testNonZero set gives
       // UIF_NZ, a test on the integer bits. Both conditions are read from x replicated.
       ShaderTransInst_If(p.b, kBoolToken, p.Const(0));
       Emit(p, URGO_OP_ENDIF);
       UrgoOperand pred = p.Const(1);
       pred.testNonZero = 1;
       ShaderTransInst_If(p.b, kPredToken, pred);
       Emit(p, URGO_OP_ENDIF);
       return true;
    },
    "DCL CONST[0..1]\n"
    "IF CONST[0].xxxx\n"
    "ENDIF\n"
    "UIF_NZ CONST[1].xxxx\n"
    "ENDIF\n"},
   {"ifc gt compares b less than a, breakc and breakp",
    [](Sm1Program &p) {
       // The comparison sits in bits 16 to 18 of the instruction word. 0x02010029 holds 1, greater
       // than, which is printed as LT with the sources swapped: a > b becomes b < a. 0x0205002D
       // holds 5, not equal, and keeps the order.
       UrgoOperand s[2] = {p.In(), p.Const(1)};
       ShaderTransInst_IfCompare(p.b, 0x02010029, s);
       Emit(p, URGO_OP_ENDIF);
       bool ok = Loop(p, false);
       ShaderTransInst_BreakCompare(p.b, 0x0205002D, s);
       UrgoOperand pred = p.Const(2);
       pred.testNonZero = 1;
       // The predicate operand is used as given, so the text shows CONST[2] without the .xxxx that
       // an if adds.
       ShaderTransInst_BreakPredicate(p.b, pred);
       return ok && EndLoop(p, false);
    },
    "DCL IN[1], GENERIC[1], PERSPECTIVE\n"
    "DCL TEMP[0..1]\n"
    "DCL CONST[1..2]\n"
    "DCL CONSTINT[0]\n"
    "IMM INT32 {255, -1, 0, 0}\n"
    "LT TEMP[0], CONST[1], IN[1]\n"
    "UIF_NZ TEMP[0].xxxx\n"
    "ENDIF\n"
    "MOV TEMP[0].x, CONSTINT[0]\n"
    "UMIN TEMP[0].x, TEMP[0], IMM[0].xxxx\n"
    "BGNLOOP\n"
    "  UIF_Z TEMP[0].xxxx\n"
    "    BRK\n"
    "  ENDIF\n"
    "  UADD TEMP[0].x, TEMP[0], IMM[0].yyyy\n"
    "  NE TEMP[1], IN[1], CONST[1]\n"
    "  UIF_NZ TEMP[1].xxxx\n"
    "    BRK\n"
    "  ENDIF\n"
    "  UIF_NZ CONST[2]\n"
    "    BRK\n"
    "  ENDIF\n"
    "ENDLOOP\n"},
   {"callnz wraps the call in an if",
    [](Sm1Program &p) {
       // No loop is open, so no copy of aL precedes the CAL. Its target is 4: IF, CAL, ENDIF and
       // RET take 0 to 3.
       bool ok = ShaderTransInst_CallNz(&p.state, LabelToken(0), kBoolToken, p.Const(0));
       ok = ok && ShaderTransInst_Return(&p.state);
       SVGA3dShaderInstruction l = LabelInst(0);
       ok = ok && ShaderTransInst_Label(&p.state, &l) && ShaderTransInst_Return(&p.state);
       return ok && ShaderTransInst_LabelsComplete(p.b);
    },
    "DCL TEMP[0]\n"
    "DCL CONST[0]\n"
    "IMM INT32 {0, 0, 0, 0}\n"
    "IF CONST[0].xxxx\n"
    "  CAL :4\n"
    "ENDIF\n"
    "RET\n"
    "BGNSUB IMM[0].xxxx\n"
    "  RET\n"
    "ENDSUB\n"},
   {"two labels of one number without a call between",
    [](Sm1Program &p) {
       // Without a call nothing has to choose between the two bodies, so both are emitted and the
       // program is accepted.
       Emit(p, URGO_OP_RET);
       SVGA3dShaderInstruction l = LabelInst(4);
       bool ok = ShaderTransInst_Label(&p.state, &l) && ShaderTransInst_Return(&p.state);
       ok = ok && ShaderTransInst_Label(&p.state, &l) && ShaderTransInst_Return(&p.state);
       return ok && ShaderTransInst_LabelsComplete(p.b);
    },
    "IMM INT32 {0, 0, 0, 0}\n"
    "RET\n"
    "BGNSUB IMM[0].xxxx\n"
    "  RET\n"
    "ENDSUB\n"
    "BGNSUB IMM[0].xxxx\n"
    "  RET\n"
    "ENDSUB\n"},
   {"a call to a label defined earlier fails at the end",
    [](Sm1Program &p) {
       Emit(p, URGO_OP_RET);
       SVGA3dShaderInstruction l = LabelInst(1);
       // Each step before the last is expected to succeed, which pins the refusal on
       // LabelsComplete. A call binds to a label that follows it, so this one stays unbound.
       EXPECT_TRUE(ShaderTransInst_Label(&p.state, &l));
       EXPECT_TRUE(ShaderTransInst_Call(&p.state, LabelToken(1)));
       EXPECT_TRUE(ShaderTransInst_Return(&p.state));
       return ShaderTransInst_LabelsComplete(p.b);
    },
    ""},
   {"a call to a label never defined fails at the end",
    [](Sm1Program &p) {
       EXPECT_TRUE(ShaderTransInst_Call(&p.state, LabelToken(3)));
       return ShaderTransInst_LabelsComplete(p.b);
    },
    ""},
   {"a call through a register that is no label",
    [](Sm1Program &p) { return ShaderTransInst_Call(&p.state, 0xA0E40000); }, ""},
   {"loop on a register other than aL",
    [](Sm1Program &p) {
       // Type 0 and number 0 name r0. A loop insists on aL as its first source, though the count
       // operand is valid.
       return ShaderTransInst_BeginLoop(&p.state.loop, p.b, 0, 0, true, p.ConstInt(0));
    },
    ""},
   {"endloop after rep",
    [](Sm1Program &p) {
       EXPECT_TRUE(Loop(p, false));
       return EndLoop(p, true);
    },
    ""},
   {"endloop with nothing open", [](Sm1Program &p) { return EndLoop(p); }, ""},
   {"four levels of loop and rep, then a fifth",
    [](Sm1Program &p) {
       bool ok = Loop(p) && Loop(p, false) && Loop(p, false) && Loop(p, false);
       // The row expects false in the end, so a refusal at the third or fourth level would pass
       // unnoticed without this check. Loop and rep share the limit of four.
       EXPECT_TRUE(ok) << "four levels";
       return ok && Loop(p, false);
    },
    ""},
   {"label while a block is open",
    [](Sm1Program &p) {
       // The block is pushed straight onto the stack, with no IF emitted, so the refusal comes
       // from the nesting state and not from the printed program.
       ShaderTransCond_Push(&p.state.cond, SVGA3DOP_IF);
       SVGA3dShaderInstruction l = LabelInst(0);
       return ShaderTransInst_Label(&p.state, &l);
    },
    ""},
   {"label while a subroutine is open",
    [](Sm1Program &p) {
       SVGA3dShaderInstruction l = LabelInst(0), m = LabelInst(1);
       EXPECT_TRUE(ShaderTransInst_Label(&p.state, &l));
       return ShaderTransInst_Label(&p.state, &m);
    },
    ""},
   {"ret closing a subroutine while a block is open",
    [](Sm1Program &p) {
       SVGA3dShaderInstruction l = LabelInst(0);
       EXPECT_TRUE(ShaderTransInst_Label(&p.state, &l));
       ShaderTransCond_Push(&p.state.cond, SVGA3DOP_IF);
       return ShaderTransInst_Return(&p.state);
    },
    ""},
};

class ShaderTransCondRows : public ::testing::TestWithParam<FlowRow> {};

// Finish runs only for accepted rows. If a row that should be refused is accepted, both checks
// fail and the second one shows the text that was produced.
TEST_P(ShaderTransCondRows, Translates)
{
   Sm1Program p;
   const bool ok = GetParam().emit(p);
   const std::string expected = GetParam().text;
   EXPECT_EQ(ok, !expected.empty());
   if (ok) {
      EXPECT_EQ(p.Finish(), expected);
   }
}

INSTANTIATE_TEST_SUITE_P(Rows, ShaderTransCondRows, ::testing::ValuesIn(kRows),
                         RowTestName<FlowRow>);

// Ending a loop clears its slot to the null file, and the next loop at that depth fills the same
// slot with a new temporary. The number is saved before EndLoop because it is gone from the slot
// afterwards.
TEST(ShaderTransCond, TwoLoopsAtOneDepthTakeTwoCounters)
{
   Sm1Program p;
   ASSERT_TRUE(Loop(p));
   const uint32_t first = p.state.loop.loops[0].counter.index0;
   ASSERT_TRUE(EndLoop(p));
   EXPECT_EQ(p.state.loop.loops[0].counter.file, (uint32_t)URGO_FILE_NULL);
   ASSERT_TRUE(Loop(p));
   EXPECT_NE(p.state.loop.loops[0].counter.index0, first);
   ASSERT_TRUE(EndLoop(p));
   EXPECT_FALSE(p.Finish().empty());
}

/* Counters are never given back: a long run of loops ends refused, not in Panic. */
TEST(ShaderTransCond, LongRunOfLoopsEndsOverLimit)
{
   Sm1Program p;
   uint32_t accepted = 0;
   // 16400 is an upper bound for the test, not the limit itself: if no loop were refused, accepted
   // would reach 16400 and the check below would fail. Each accepted loop is closed at once, so
   // the nesting limit of four cannot be what ends the run.
   for (uint32_t i = 0; i < 16400; i++) {
      if (!Loop(p)) {
         break;
      }
      ASSERT_TRUE(EndLoop(p));
      accepted++;
   }
   EXPECT_LT(accepted, 16400u);
   EXPECT_TRUE(p.state.loop.overLimit);
   EXPECT_FALSE(Loop(p)) << "the state stays over the limit";
}

} // namespace
