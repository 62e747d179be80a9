/*
 * Shader-model 4/5 to URGO: small guest programs, written with the DXBC
 * emitter, parsed and translated; each printed URGO program is compared
 * whole.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dxbc.h"
#include "dxbcFixtures.h"
#include "logLines.h"
#include "qelMemEnvironment.h"
#include "shaderParseSM4.h"
#include "shaderTransSM4.h"
#include "sm4Programs.h"
#include "urgoEmit.h"
#include "urgoPrint.h"
#include "urgoScan.h"
#include "urgoText.h"
#include "urgoChecker.h"

namespace {

using namespace nvltest;

// Holds the result of one run of Translate. The parse and the translation have their own flags, so
// a test can tell which of the two refused a program. The stage, text and words are filled only
// when ok is true; after any refusal they keep their empty defaults.
struct Translation {
   bool parsed = false;
   bool ok = false;
   uint32_t stage = 0;
   std::string text;
   // A copy of the finished program, header included, that outlives the emitter's own buffer. The
   // scanner and the checker run on it after Translate has released everything else.
   std::vector<uint32_t> words;
};

// Runs guest tokens through the parser, the translator and the printer, and hands back plain
// values that own their memory, so no caller has anything to free. By default declarations are not
// packed and the front face is native; a test that needs the temporary for the front face must
// pass false.
Translation
Translate(const Words &words, bool packed = false, bool nativeFrontFace = true)
{
   Translation out;
   std::vector<uint32_t> exact(words);
   SM4Program program;
   // The parser takes the size in bytes, hence four for each token.
   out.parsed = ShaderParseSM4_ParseProgram(exact.data(), (uint32_t)exact.size() * 4, &program);
   if (!out.parsed) {
      // The program is freed after a failed parse as well as after a good one, so both ways out of
      // this function release it.
      ShaderParseSM4_FreeProgram(&program);
      return out;
   }
   Shim3DCaps caps;
   // All capabilities start at zero, so the two set next are the only ones that can differ from
   // one test to another.
   memset(&caps, 0, sizeof caps);
   caps.nativeFrontFace = nativeFrontFace;
   caps.packedDeclarations = packed;
   // The guest's program type is used unchanged as the stage of the URGO program, and it is the
   // same value the tests later give to the scanner.
   UrgoEmitContext *ctx = UrgoEmit_Create(program.programType);
   // Packing is switched on in two places that must agree, the capabilities the translator reads
   // and the context that collects the declarations. The context has to know before translation
   // starts to add declarations.
   if (packed) {
      UrgoEmit_EnablePackedDeclarations(ctx);
   }
   out.ok = ShaderTransSM4_Translate(&program, &caps, ctx);
   // Only a translation that succeeded is finished. After a refusal the half-built context is just
   // destroyed below, and no words or state references exist to release.
   if (out.ok) {
      UrgoProgramInfo info;
      UrgoEmit_Finish(ctx, &info, NULL);
      // The first word holds the header size in its low eight bits and the body size above them,
      // both counted in words. A first word of 0x0A02 therefore means 2 + 10 = 12 words to copy.
      const uint32_t length = (info.words[0] & 0xFF) + (info.words[0] >> 8);
      out.words.assign(info.words, info.words + length);
      out.stage = program.programType;
      // The printer returns a C string that the caller must release with free, so it is copied
      // into the result first. The words go back through UrgoProgram_Free instead, and only after
      // both the copy and the print have used them.
      char *text = UrgoPrint_ProgramPlain(info.words);
      out.text = text;
      free(text);
      UrgoProgram_Free(info.words);
      StateRef_Free(&info.stateRefs);
   }
   UrgoEmit_Destroy(ctx);
   ShaderParseSM4_FreeProgram(&program);
   return out;
}

// Short names for the operand types, to keep the guest programs below readable. ICB, the immediate
// constant buffer, is given by its number.
constexpr uint32_t R = SM4_OPERAND_TEMP, V = SM4_OPERAND_INPUT, O = SM4_OPERAND_OUTPUT;
constexpr uint32_t T = SM4_OPERAND_RESOURCE, S = SM4_OPERAND_SAMPLER;
constexpr uint32_t CB = SM4_OPERAND_CONSTANT_BUFFER, X = SM4_OPERAND_INDEXABLE_TEMP, ICB = 9;
// A complete return instruction in one token: opcode 62 with a length of 1 in the bits from 24 up,
// which makes 0x0100003E. It can be appended to a token list as it stands.
constexpr uint32_t kRet = 62 | 1u << 24;

/* A declaration of a component-less register, raw: opcode, control, type, register. */
Words
DclSlot(uint32_t opcode, uint32_t control, uint32_t type, uint32_t reg,
        std::initializer_list<uint32_t> tail = {})
{
   // The operand token has a component count of zero and, through 1u << 20, one index, which is
   // the register number that follows it.
   Words w = SM4Raw(opcode, control, {type << 12 | 1u << 20, reg});
   w.insert(w.end(), tail);
   // The tail makes the instruction longer, so the length in the top byte is written again from
   // the final size. DclTexture ends up with four tokens: opcode, operand, register and return
   // types. With a stale length the parser would take the tail for the next instruction.
   w[0] = (w[0] & 0x00FFFFFF) | (uint32_t)w.size() << 24;
   return w;
}

/* A declaration of a masked one-dimensional register, raw. */
Words
DclMasked(uint32_t opcode, uint32_t control, uint32_t type, uint32_t reg, uint32_t mask,
          std::initializer_list<uint32_t> tail = {})
{
   // The 2 in the lowest bits means four components, and leaving the next two bits zero selects
   // them by mask. Bit 0 of the mask is x, so 0x3 declares xy, 0x4 declares z and 0xF the whole
   // register.
   Words w = SM4Raw(opcode, control, {2 | mask << 4 | type << 12 | 1u << 20, reg});
   w.insert(w.end(), tail);
   // As in DclSlot, the length must cover the tail, for instance the system value number that an
   // SGV declaration carries after its register.
   w[0] = (w[0] & 0x00FFFFFF) | (uint32_t)w.size() << 24;
   return w;
}

/* A texture of four float return types. */
Words
DclTexture(uint32_t slot, uint32_t dim)
{
   // The last token has four bits for each component's return type, and 5 stands for float, so
   // 0x5555 prints as one FLOAT. The dimension travels in the control bits: 3 prints as 2D, 4 as
   // 2DMS and 5 as 3D.
   return DclSlot(88, dim, T, slot, {0x5555});
}

Words
Inst(SM4Instruction inst)
{
   return SM4Emit(inst);
}

TEST(ShaderTransSM4, PixelShaderExample)
{
   // The guest declares its texture and sampler first, yet the expected text lists inputs,
   // outputs, temporaries, samplers and then resources. The printed order is thus the emitter's
   // own and doesn't follow the guest. The control value 2 on the input declaration is what
   // becomes PERSPECTIVE.
   Words body = SM4Cat({
      DclTexture(0, 3),
      DclSlot(SM4_OP_DCL_SAMPLER, 0, S, 0),
      DclMasked(SM4_OP_DCL_INPUT_PS, 2, V, 1, 0x3),
      DclMasked(101, 0, O, 0, 0xF),
      SM4Temps(1),
      Inst(DXBC_InstDSSS(SM4_OP_SAMPLE, SM4Dst(R, 0), SM4Src(V, 1, 0, 1, 0, 0), SM4Src(T, 0),
                         SM4Slot(S, 0))),
      Inst(DXBC_InstDS(SM4_OP_MOV, SM4Dst(O, 0), SM4Src(R, 0))),
      {kRet},
   });
   Translation t = Translate(SM4Words(kSM4Pixel, 40, body));
   ASSERT_TRUE(t.parsed);
   ASSERT_TRUE(t.ok);
   EXPECT_EQ(t.text,
             "FRAG\n"
             "DCL IN[1].xy, GENERIC[1], PERSPECTIVE\n"
             "DCL OUT[0], COLOR\n"
             "DCL TEMP[0]\n"
             "DCL SAMP[0]\n"
             "DCL RES[0], TYPED, 2D, FLOAT\n"
             "  0: SAMPLE TEMP[0], IN[1].xyxx, RES[0], SAMP[0]\n"
             "  1: MOV OUT[0], TEMP[0]\n"
             "  2: RET\n"
             "  3: END\n");
}

/*
 * A system value packed behind a register's user components, as the
 * guest's compiler packs them, keeps a declaration of its own; a system
 * value over a component already declared is refused (below).
 */
TEST(ShaderTransSM4, PixelInputPackedWithASystemValueKeepsBothDeclarations)
{
   // The two input declarations share register 2 but no component: mask 0x3 is xy and mask 0x4 is
   // z. Both use constant interpolation. The two instructions then read one declaration apiece,
   // which shows that both still address IN[2] although it is declared twice.
   Words body = SM4Cat({
      DclMasked(SM4_OP_DCL_INPUT_PS, 1 /* constant */, V, 2, 0x3),
      DclMasked(SM4_OP_DCL_INPUT_PS_SGV, 1, V, 2, 0x4, {7 /* primitive id */}),
      DclMasked(101, 0, O, 0, 0xF),
      Inst(DXBC_InstDS(SM4_OP_MOV, SM4Dst(O, 0, 0x3), SM4Src(V, 2, 0, 1, 0, 0))),
      Inst(DXBC_InstDS(86 /* utof */, SM4Dst(O, 0, 0x4), SM4Src(V, 2, 2, 2, 2, 2))),
      {kRet},
   });
   // The log is shared by all tests in the process. Clearing it first means that a failure message
   // shows only what this translation logged.
   LogLines *log = LogLines::Shared();
   log->Clear();
   Translation t = Translate(SM4Words(kSM4Pixel, 40, body));
   ASSERT_TRUE(t.parsed) << log->Text();
   ASSERT_TRUE(t.ok) << log->Text();
   EXPECT_EQ(t.text, "FRAG\n"
                     "DCL IN[2].xy, GENERIC[2], CONSTANT\n"
                     "DCL IN[2].z, PRIM_ID, CONSTANT\n"
                     "DCL OUT[0], COLOR\n"
                     "  0: MOV OUT[0].xy, IN[2].xyxx\n"
                     "  1: U2F OUT[0].z, IN[2].zzzz\n"
                     "  2: RET\n"
                     "  3: END\n");
}

/* Raw operand tokens: four-component masked, swizzled and selected, no-component. */
constexpr uint32_t
OpMask(uint32_t type, uint32_t mask, uint32_t dim = 1)
{
   // The dim argument is the number of index tokens that must follow the operand. It is 1 for a
   // plain register and 2 for a geometry input such as v[1][r], where the vertex comes before the
   // register.
   return 2 | mask << 4 | type << 12 | dim << 20;
}
constexpr uint32_t
OpSel(uint32_t type, uint32_t c, uint32_t dim = 1)
{
   // The 2u << 2 chooses select-one mode, in which two bits from bit 4 up name a single component:
   // c = 0 is x and c = 3 is w. Conditions use this form.
   return 2 | 2u << 2 | c << 4 | type << 12 | dim << 20;
}
constexpr uint32_t
OpNone(uint32_t type, uint32_t dim = 1)
{
   // With a component count of zero there is no mask or swizzle to encode. A dim of 0 fits
   // operands without a register number, such as the null operand or the fork instance id, and
   // then no index token may follow.
   return type << 12 | dim << 20;
}
constexpr uint32_t
OpSwz(uint32_t type, uint32_t dim = 1)
{
   // The 1u << 2 chooses swizzle mode. 0xE4 is 11 10 01 00 in binary, read from the low end as
   // components 0, 1, 2, 3, so it is the swizzle that leaves xyzw in place.
   return 2 | 1u << 2 | 0xE4u << 4 | type << 12 | dim << 20;
}
// A label operand has one index, so the token after it is the label's number, both where the label
// is defined and where it is called.
constexpr uint32_t kLabelOp = OpNone(10);

Words
Raw(uint32_t opcode, uint32_t control, std::initializer_list<uint32_t> operands)
{
   return SM4Raw(opcode, control, operands);
}

// The version is the major number times ten plus the minor one, so the default 40 is shader model
// 4.0. Cases that use later features pass 41 or 50.
Words
Vs(const Words &body, uint32_t version = 40)
{
   return SM4Words(kSM4Vertex, version, body);
}

Words
Ps(const Words &body, uint32_t version = 40)
{
   return SM4Words(kSM4Pixel, version, body);
}

/* n labels, each a subroutine that returns, after a main part of calls. */
Words
Labels(uint32_t n, const Words &main)
{
   // The return that ends the main part is added here, so the caller's tokens must not end with
   // one of their own. Labels are numbered from 0 to n - 1, in order. A label prints as BGNSUB,
   // RET and ENDSUB, so with 31 labels after a main part of two instructions, label 30 starts at 2
   // + 3 * 30 = 92, the target of the expected CAL.
   Words w = main;
   w.push_back(kRet);
   for (uint32_t i = 0; i < n; i++) {
      Words l = Raw(44, 0, {kLabelOp, i});
      w.insert(w.end(), l.begin(), l.end());
      w.push_back(kRet);
   }
   return w;
}

// Takes the instruction by value and returns the changed copy, so it can be nested inside an Inst
// call. The control selects the return type of resinfo, where 1 is the reciprocal float form and 2
// the unsigned one, and of sampleinfo, where 1 is unsigned.
SM4Instruction
WithControl(SM4Instruction inst, uint32_t control)
{
   DXBC_InstSetControl(&inst, control);
   return inst;
}

// Chooses whether a condition holds on a nonzero or on a zero value. The two settings print as
// UIF_NZ and UIF_Z, so losing the bit in translation would show in the text.
SM4Instruction
TestNonZero(SM4Instruction inst, bool nonZero)
{
   DXBC_InstSetTestNonZero(&inst, nonZero);
   return inst;
}

// Declares register x with a number of elements, so x = 1 with 4 elements prints as
// TEMPX[1][0..3].
Words
IndexableTemp(uint32_t x, uint32_t elements, uint32_t comps = 4)
{
   return Raw(105, 0, {x, elements, comps});
}

Words
Icb(uint32_t n)
{
   // This is a custom data block, whose length stands in the second token and not in the top byte
   // of the first. That length counts the two leading tokens as well, so eight values give 10.
   Words w{53 | 3u << 11, n + 2};
   // The n counts single values and not vectors. With n = 8 the contents are two rows, {0, 1, 2,
   // 3} and {4, 5, 6, 7}, which lets a wrong order or a lost element show in the text.
   for (uint32_t i = 0; i < n; i++) {
      w.push_back(i);
   }
   return w;
}

// One guest program and the text it must become. The program is a plain function pointer, so the
// lambdas in the table may not capture anything, and the tokens are built only when the case runs.
struct ProgramCase {
   const char *name;
   Words (*program)();
   bool nativeFrontFace;
   const char *text;   /* of the long label programs: their start, up to the subroutines */
};

// With 31 labels a call is a plain CAL; with 32 a counter guards it. The counter lives in a
// temporary past the guest's own and starts at 32. It drops by one before a call and rises after
// it, and the call is made only while it is not negative: the 32nd nested call sees 0 and goes
// ahead, a 33rd would see -1 and be skipped. A conditional call ORs the test for a negative
// counter with its own condition, so both must be zero.
const ProgramCase kProgramCases[] = {
   {"ConstantBufferOfSizeZeroDeclares4096",
    [] { return Vs(SM4Cat({Raw(89, 0, {OpSwz(CB, 2), 0, 0}), DclMasked(101, 0, O, 0, 0xF),
                            Inst(DXBC_InstDS(SM4_OP_MOV, SM4Dst(O, 0),
                                             DXBC_OperandIndex1Imm(SM4Src(CB, 0), 7))),
                            {kRet}})); },
    true, 
     "VERT\n"
     "DCL OUT[0], GENERIC[0]\n"
     "DCL CB[0][0..4095]\n"
     "  0: MOV OUT[0], CB[0][7]\n"
     "  1: RET\n"
     "  2: END\n"},
   {"TempsOfZeroAllocateNothing",
    [] { return Vs(SM4Cat({SM4Temps(0), DclMasked(101, 0, O, 0, 0xF),
                            Inst(DXBC_InstDS(SM4_OP_MOV, SM4Dst(O, 0), DXBC_ImmFloat(1.0f))),
                            {kRet}})); },
    true, 
     "VERT\n"
     "DCL OUT[0], GENERIC[0]\n"
     "IMM INT32 {1065353216, 0, 0, 0}\n"
     "  0: MOV OUT[0], IMM[0].xxxx\n"
     "  1: RET\n"
     "  2: END\n"},
   {"PixelOutputIsColor", [] { return Ps(SM4Cat({DclMasked(101, 0, O, 2, 0xF), {kRet}})); },
    true, 
     "FRAG\n"
     "DCL OUT[2], COLOR[2]\n"
     "  0: RET\n"
     "  1: END\n"},
   {"VertexOutputIsGeneric", [] { return Vs(SM4Cat({DclMasked(101, 0, O, 2, 0xF), {kRet}})); },
    true, 
     "VERT\n"
     "DCL OUT[2], GENERIC[2]\n"
     "  0: RET\n"
     "  1: END\n"},
   {"StreamOneCarriesLaterOutputsAndTopology",
    [] { return SM4Words(kSM4Geometry, 50,
                         SM4Cat({Raw(93, 3, {}), DclSlot(143, 0, 16, 1), Raw(92, 5, {}),
                                 Raw(94, 0, {3}), DclMasked(101, 0, O, 0, 0xF),
                                 Raw(117, 0, {OpNone(16), 1}), {kRet}})); },
    true, 
     "GEOM\n"
     "PROPERTY GS_INPUT_PRIMITIVE TRIANGLE\n"
     "PROPERTY GS_OUTPUT_PRIMITIVE TRIANGLE_STRIP, STREAM_1\n"
     "PROPERTY GS_MAX_OUTPUT_VERTICES 3\n"
     "DCL OUT[0], GENERIC[0], STREAM_1\n"
     "  0: EMIT_STREAM STREAM[1]\n"
     "  1: RET\n"
     "  2: END\n"},
   {"FrontFaceBecomesBooleanTemporary",
    [] { return Ps(SM4Cat({DclMasked(SM4_OP_DCL_INPUT_PS_SGV, 1, V, 3, 0x1, {9}),
                            DclMasked(101, 0, O, 0, 0xF),
                            Inst(DXBC_InstDS(SM4_OP_MOV, SM4Dst(O, 0), SM4Src(V, 3, 0, 0, 0, 0))),
                            {kRet}})); },
    false, 
     "FRAG\n"
     "DCL IN[3].x, IS_FRONTFACE, CONSTANT\n"
     "DCL OUT[0], COLOR\n"
     "DCL TEMP[0]\n"
     "IMM FLT32 {0, 0, 0, 0}\n"
     "  0: GE TEMP[0].x, IN[3], IMM[0].xxxx\n"
     "  1: MOV OUT[0], TEMP[0].xxxx\n"
     "  2: RET\n"
     "  3: END\n"},
   {"NativeFrontFaceIsReadAsDeclared",
    [] { return Ps(SM4Cat({DclMasked(SM4_OP_DCL_INPUT_PS_SGV, 1, V, 3, 0x1, {9}),
                            DclMasked(101, 0, O, 0, 0xF),
                            Inst(DXBC_InstDS(SM4_OP_MOV, SM4Dst(O, 0), SM4Src(V, 3, 0, 0, 0, 0))),
                            {kRet}})); },
    true, 
     "FRAG\n"
     "DCL IN[3].x, IS_FRONTFACE, CONSTANT\n"
     "DCL OUT[0], COLOR\n"
     "  0: MOV OUT[0], IN[3].xxxx\n"
     "  1: RET\n"
     "  2: END\n"},
   {"ThirtyOneLabelsCallPlainly",
    [] { return Vs(Labels(31, Raw(4, 0, {kLabelOp, 30}))); }, true, 
     "VERT\n"
     "IMM INT32 {0, 1, 2, 3}\n"
     "IMM INT32 {4, 5, 6, 7}\n"
     "IMM INT32 {8, 9, 10, 11}\n"
     "IMM INT32 {12, 13, 14, 15}\n"
     "IMM INT32 {16, 17, 18, 19}\n"
     "IMM INT32 {20, 21, 22, 23}\n"
     "IMM INT32 {24, 25, 26, 27}\n"
     "IMM INT32 {28, 29, 30, 0}\n"
     "  0: CAL :92\n"
     "  1: RET\n"
     "  2: BGNSUB IMM[0].xxxx\n"
     "  3:   RET\n"
     "  4: ENDSUB\n"
     "  5: BGNSUB IMM[0].yyyy\n"
     "  6:   RET\n"
     "  7: ENDSUB\n"
     "  8: BGNSUB IMM[0].zzzz\n"
     "  9:   RET\n"
     " 10: ENDSUB\n"},
   {"ThirtyTwoLabelsGuardEveryCall",
    [] { return Vs(Labels(32, SM4Cat({SM4Temps(1), Raw(4, 0, {kLabelOp, 31}),
                                      Raw(5, 0, {OpSel(R, 0), 0, kLabelOp, 1})}))); },
    true, 
     "VERT\n"
     "DCL TEMP[0..1]\n"
     "IMM INT32 {32, -1, 0, 1}\n"
     "IMM INT32 {2, 3, 4, 5}\n"
     "IMM INT32 {6, 7, 8, 9}\n"
     "IMM INT32 {10, 11, 12, 13}\n"
     "IMM INT32 {14, 15, 16, 17}\n"
     "IMM INT32 {18, 19, 20, 21}\n"
     "IMM INT32 {22, 23, 24, 25}\n"
     "IMM INT32 {26, 27, 28, 29}\n"
     "IMM INT32 {30, 31, 0, 0}\n"
     "  0: MOV TEMP[1].x, IMM[0].xxxx\n"
     "  1: UADD TEMP[1].x, TEMP[1].xxxx, IMM[0].yyyy\n"
     "  2: ISGE TEMP[1].y, TEMP[1].xxxx, IMM[0].zzzz\n"
     "  3: CALLC TEMP[1].yyyy :104\n"
     "  4: UADD TEMP[1].x, TEMP[1].xxxx, IMM[0].wwww\n"
     "  5: UADD TEMP[1].x, TEMP[1].xxxx, IMM[0].yyyy\n"
     "  6: ISLT TEMP[1].z, TEMP[1].xxxx, IMM[0].zzzz\n"
     "  7: OR TEMP[1].y, TEMP[1].zzzz, TEMP[0].xxxx\n"
     "  8: CALLC TEMP[1].yyyy :14\n"
     "  9: UADD TEMP[1].x, TEMP[1].xxxx, IMM[0].wwww\n"
     " 10: RET\n"},
   {"RetThenLabelOpensSubroutine",
    [] { return Vs(SM4Cat({SM4Temps(1), Raw(4, 0, {kLabelOp, 0}), {kRet},
                           Raw(44, 0, {kLabelOp, 0}),
                           Inst(DXBC_InstDS(SM4_OP_MOV, SM4Dst(R, 0), SM4Src(R, 0))), {kRet}})); },
    true, 
     "VERT\n"
     "DCL TEMP[0]\n"
     "IMM INT32 {0, 0, 0, 0}\n"
     "  0: CAL :2\n"
     "  1: RET\n"
     "  2: BGNSUB IMM[0].xxxx\n"
     "  3:   MOV TEMP[0], TEMP[0]\n"
     "  4:   RET\n"
     "  5: ENDSUB\n"
     "  6: END\n"},
   {"AbortDebugBreakAndNopEmitNothing",
    [] { return Ps(SM4Cat({Raw(207, 0, {}), Raw(208, 0, {}), Raw(58, 0, {}), {kRet}}), 50); }, true, 
     "FRAG\n"
     "  0: RET\n"
     "  1: END\n"},
   {"ResinfoRcpFloatDividesOnlyTheTextureDimensions",
    [] { return Ps(SM4Cat({DclTexture(0, 3), SM4Temps(1),
                            Inst(WithControl(DXBC_InstDSS(SM4_OP_RESINFO, SM4Dst(R, 0),
                                                          DXBC_ImmInt(0), SM4Src(T, 0)),
                                             1)),
                            {kRet}})); },
    true, 
     "FRAG\n"
     "DCL TEMP[0..1]\n"
     "IMM INT32 {0, 0, 0, 0}\n"
     "IMM FLT32 {1, 0, 0, 0}\n"
     "DCL RES[0], TYPED, 2D, FLOAT\n"
     "  0: RESINFO TEMP[1], IMM[0].xxxx, RES[0]\n"
     "  1: I2F TEMP[1], TEMP[1]\n"
     "  2: DIV TEMP[0].x, IMM[1].xxxx, TEMP[1].xxxx\n"
     "  3: DIV TEMP[0].y, IMM[1].xxxx, TEMP[1].yyyy\n"
     "  4: MOV TEMP[0].z, TEMP[1].zzzz\n"
     "  5: MOV TEMP[0].w, TEMP[1].wwww\n"
     "  6: RET\n"
     "  7: END\n"},
   {"ResinfoUintMovesWithTheResourceSwizzle",
    [] { return Ps(SM4Cat({DclTexture(0, 5), SM4Temps(1),
                            Inst(WithControl(DXBC_InstDSS(SM4_OP_RESINFO, SM4Dst(R, 0),
                                                          DXBC_ImmInt(0), SM4Src(T, 0, 3, 3, 3, 3)),
                                             2)),
                            {kRet}})); },
    true, 
     "FRAG\n"
     "DCL TEMP[0..1]\n"
     "IMM INT32 {0, 0, 0, 0}\n"
     "DCL RES[0], TYPED, 3D, FLOAT\n"
     "  0: RESINFO TEMP[1], IMM[0].xxxx, RES[0]\n"
     "  1: MOV TEMP[0], TEMP[1].wwww\n"
     "  2: RET\n"
     "  3: END\n"},
   {"ResinfoOfRelativeSlotReadsNoDimension",
    [] { return Ps(SM4Cat({DclTexture(0, 3), SM4Temps(1),
                            Inst(WithControl(DXBC_InstDSS(SM4_OP_RESINFO, SM4Dst(R, 0),
                                                          DXBC_ImmInt(0),
                                                          DXBC_OperandIndex0Rel(SM4Src(T, 0), 1000,
                                                                                SM4Sel(R, 0, 0))),
                                             1)),
                            {kRet}}), 50); },
    true, 
     "FRAG\n"
     "DCL TEMP[0..1]\n"
     "IMM INT32 {0, 0, 0, 0}\n"
     "DCL RES[0], TYPED, 2D, FLOAT\n"
     "  0: RESINFO TEMP[1], IMM[0].xxxx, RES[TEMP[0].x+1000]\n"
     "  1: I2F TEMP[1], TEMP[1]\n"
     "  2: MOV TEMP[0].x, TEMP[1].xxxx\n"
     "  3: MOV TEMP[0].y, TEMP[1].yyyy\n"
     "  4: MOV TEMP[0].z, TEMP[1].zzzz\n"
     "  5: MOV TEMP[0].w, TEMP[1].wwww\n"
     "  6: RET\n"
     "  7: END\n"},
   {"SampleinfoFloatConvertsThroughTemporary",
    [] { return Ps(SM4Cat({DclTexture(0, 4 | 4u << 5), SM4Temps(1),
                            Inst(DXBC_InstDS(SM4_OP_SAMPLEINFO, SM4Dst(R, 0), SM4Src(T, 0))),
                            {kRet}}), 41); },
    true, 
     "FRAG\n"
     "DCL TEMP[0..1]\n"
     "DCL RES[0], TYPED, 2DMS, 4, FLOAT\n"
     "  0: SAMPLE_INFO TEMP[1], RES[0]\n"
     "  1: I2F TEMP[0], TEMP[1]\n"
     "  2: RET\n"
     "  3: END\n"},
   {"SampleinfoUintIsDirect",
    [] { return Ps(SM4Cat({DclTexture(0, 4 | 4u << 5), SM4Temps(1),
                            Inst(WithControl(DXBC_InstDS(SM4_OP_SAMPLEINFO, SM4Dst(R, 0),
                                                         SM4Src(T, 0)), 1)),
                            {kRet}}), 41); },
    true, 
     "FRAG\n"
     "DCL TEMP[0]\n"
     "DCL RES[0], TYPED, 2DMS, 4, FLOAT\n"
     "  0: SAMPLE_INFO TEMP[0], RES[0]\n"
     "  1: RET\n"
     "  2: END\n"},
   {"EmitThenCutOnStreamZero",
    [] { return SM4Words(kSM4Geometry, 40,
                         SM4Cat({Raw(93, 1, {}), Raw(92, 1, {}), Raw(94, 0, {1}),
                                 Raw(20, 0, {}), {kRet}})); },
    true, 
     "GEOM\n"
     "PROPERTY GS_INPUT_PRIMITIVE POINT\n"
     "PROPERTY GS_OUTPUT_PRIMITIVE POINTS, STREAM_0\n"
     "PROPERTY GS_MAX_OUTPUT_VERTICES 1\n"
     "  0: EMIT_STREAM STREAM[0]\n"
     "  1: CUT_STREAM STREAM[0]\n"
     "  2: RET\n"
     "  3: END\n"},
   {"IdivKeepsOnlyItsQuotient",
    [] { return Vs(SM4Cat({SM4Temps(4),
                           Raw(SM4_OP_ESCAPE, 0, {OpMask(R, 0xF), 0, OpNone(SM4_OPERAND_NULL, 0),
                                                  OpSwz(R), 2, OpSwz(R), 3}),
                           {kRet}})); },
    true, 
     "VERT\n"
     "DCL TEMP[0..3]\n"
     "  0: IDIV TEMP[0], TEMP[2], TEMP[3]\n"
     "  1: RET\n"
     "  2: END\n"},
   {"SignedIntegerOpsBecomeUnsigned",
    [] { return Vs(SM4Cat({SM4Temps(3),
                           Inst(DXBC_InstDSS(30, SM4Dst(R, 0), SM4Src(R, 1), SM4Src(R, 2))),
                           Inst(DXBC_InstDSSS(35, SM4Dst(R, 0), SM4Src(R, 1), SM4Src(R, 2),
                                              SM4Src(R, 0))),
                           Inst(DXBC_InstDSS(32, SM4Dst(R, 0), SM4Src(R, 1), SM4Src(R, 2))),
                           Inst(DXBC_InstDSS(39, SM4Dst(R, 0), SM4Src(R, 1), SM4Src(R, 2))),
                           {kRet}})); },
    true, 
     "VERT\n"
     "DCL TEMP[0..2]\n"
     "  0: UADD TEMP[0], TEMP[1], TEMP[2]\n"
     "  1: UMAD TEMP[0], TEMP[1], TEMP[2], TEMP[0]\n"
     "  2: USEQ TEMP[0], TEMP[1], TEMP[2]\n"
     "  3: USNE TEMP[0], TEMP[1], TEMP[2]\n"
     "  4: RET\n"
     "  5: END\n"},
   {"IfKeepsItsTest",
    [] { return Vs(SM4Cat({SM4Temps(1), Inst(TestNonZero(DXBC_InstS(SM4_OP_IF, SM4Sel(R, 0, 0)), true)),
                           Raw(21, 0, {}), Inst(TestNonZero(DXBC_InstS(SM4_OP_IF, SM4Sel(R, 0, 1)), false)),
                           Raw(21, 0, {}), {kRet}})); },
    true, 
     "VERT\n"
     "DCL TEMP[0]\n"
     "  0: UIF_NZ TEMP[0].x\n"
     "  1: ENDIF\n"
     "  2: UIF_Z TEMP[0].y\n"
     "  3: ENDIF\n"
     "  4: RET\n"
     "  5: END\n"},
   {"SampleCarriesTexelOffsets",
    [] {
       // The instruction is held in a variable because the offsets are set through a pointer to
       // it.
       SM4Instruction sample = DXBC_InstDSSS(SM4_OP_SAMPLE, SM4Dst(R, 0), SM4Src(R, 0),
                                             SM4Src(T, 0), SM4Slot(S, 0));
       // One offset is negative, so the expected (-1,2,0) also proves that the sign survives both
       // the guest encoding and the translation.
       DXBC_InstSetOffsets(&sample, -1, 2, 0);
       return Ps(SM4Cat({DclTexture(0, 3), DclSlot(SM4_OP_DCL_SAMPLER, 0, S, 0), SM4Temps(1),
                         Inst(sample), {kRet}}));
    },
    true, 
     "FRAG\n"
     "DCL TEMP[0]\n"
     "DCL SAMP[0]\n"
     "DCL RES[0], TYPED, 2D, FLOAT\n"
     "  0: SAMPLE TEMP[0], TEMP[0], RES[0], SAMP[0], (-1,2,0)\n"
     "  1: RET\n"
     "  2: END\n"},
   {"ConstantBufferRelativeToTemporary",
    [] { return Vs(SM4Cat({Raw(89, 1, {OpSwz(CB, 2), 2, 16}), SM4Temps(2), DclMasked(101, 0, O, 0, 0xF),
                           Inst(DXBC_InstDS(SM4_OP_MOV, SM4Dst(O, 0),
                                            DXBC_OperandIndex1Rel(SM4Src(CB, 2, 0, 0, 1, 2), 3,
                                                                  SM4Sel(R, 1, 1)))),
                           {kRet}})); },
    true, 
     "VERT\n"
     "DCL OUT[0], GENERIC[0]\n"
     "DCL TEMP[0..1]\n"
     "DCL CB[2][0..15]\n"
     "  0: MOV OUT[0], CB[2][TEMP[1].y+3].xxyz\n"
     "  1: RET\n"
     "  2: END\n"},
   {"IndexableTemporaryRelative",
    [] { return Vs(SM4Cat({SM4Temps(1), IndexableTemp(1, 4),
                           Inst(DXBC_InstDS(SM4_OP_MOV, SM4Dst(R, 0),
                                            DXBC_OperandIndex1Rel(SM4Src(X, 1), 2, SM4Sel(R, 0, 0)))),
                           {kRet}})); },
    true, 
     "VERT\n"
     "DCL TEMP[0]\n"
     "DCL TEMPX[1][0..3]\n"
     "  0: MOV TEMP[0], TEMPX[1][TEMP[0].x+2]\n"
     "  1: RET\n"
     "  2: END\n"},
   {"ImmediateConstantBufferRelativeToIndexableTemporary",
    [] { return Vs(SM4Cat({Icb(8), SM4Temps(1), IndexableTemp(0, 5),
                           Inst(DXBC_InstDS(SM4_OP_MOV, SM4Dst(R, 0),
                                            DXBC_OperandIndex0Rel(SM4Src(ICB, 0), 1,
                                                                  DXBC_OperandSelect(DXBC_OperandIndex1Imm(
                                                                     SM4Src(X, 0), 4), 3)))),
                           {kRet}})); },
    true, 
     "VERT\n"
     "DCL TEMP[0]\n"
     "DCL TEMPX[0][0..4]\n"
     "IMM ARRAY32 {\n"
     " {0, 1, 2, 3}\n"
     " {4, 5, 6, 7} }\n"
     "  0: MOV TEMP[0], IMMX[TEMPX[0][4].w+1]\n"
     "  1: RET\n"
     "  2: END\n"},
   {"FloatLiteralTypedByInstruction",
    [] { return Vs(SM4Cat({SM4Temps(1),
                           Inst(DXBC_InstDSS(56, SM4Dst(R, 0), SM4Src(R, 0), DXBC_ImmFloat(1.5f))),
                           Inst(DXBC_InstDSS(30, SM4Dst(R, 0), SM4Src(R, 0), DXBC_ImmFloat(1.5f))),
                           {kRet}})); },
    true, 
     "VERT\n"
     "DCL TEMP[0]\n"
     "IMM FLT32 {1.5, 0, 0, 0}\n"
     "IMM INT32 {1069547520, 0, 0, 0}\n"
     "  0: MUL TEMP[0], TEMP[0], IMM[0].xxxx\n"
     "  1: UADD TEMP[0], TEMP[0], IMM[1].xxxx\n"
     "  2: RET\n"
     "  3: END\n"},
   {"DoubleLiteralOnlyInDoubleInstructions",
    [] { return Vs(SM4Cat({Raw(SM4_OP_DCL_GLOBAL_FLAGS, 2, {}), SM4Temps(1),
                           Inst(DXBC_InstDSS(191, SM4Dst(R, 0), SM4Src(R, 0),
                                             DXBC_Imm64(0, 0x3FF00000, 0, 0x40000000))),
                           Inst(DXBC_InstDS(SM4_OP_MOV, SM4Dst(R, 0),
                                            DXBC_ImmInt4(0, 0x3FF00000, 0, 0x40000000))),
                           {kRet}}), 50); },
    true, 
     "VERT\n"
     "PROPERTY ENABLE_DOUBLE_PRECISION_FLOAT_OPS\n"
     "DCL TEMP[0]\n"
     "IMM DOUBLE {1, 2}\n"
     "IMM INT32 {0, 1072693248, 1073741824, 0}\n"
     "  0: DADD TEMP[0], TEMP[0], IMM[0]\n"
     "  1: MOV TEMP[0], IMM[1].xyxz\n"
     "  2: RET\n"
     "  3: END\n"},
   {"AbsoluteThenNegateModifier",
    [] { return Ps(SM4Cat({DclMasked(SM4_OP_DCL_INPUT_PS, 2, V, 2, 0xF), DclMasked(101, 0, O, 0, 0xF),
                           Inst(DXBC_InstDS(SM4_OP_MOV, SM4Dst(O, 0),
                                            DXBC_OperandNeg(DXBC_OperandAbs(SM4Src(V, 2, 2, 2, 2, 3))))),
                           {kRet}})); },
    true, 
     "FRAG\n"
     "DCL IN[2], GENERIC[2], PERSPECTIVE\n"
     "DCL OUT[0], COLOR\n"
     "  0: MOV OUT[0], -|IN[2].zzzw|\n"
     "  1: RET\n"
     "  2: END\n"},
   {"SincosNullDestination",
    [] { return Vs(SM4Cat({SM4Temps(2),
                           Inst(DXBC_InstDDS(77, DXBC_Operand(SM4_OPERAND_NULL), SM4Dst(R, 1),
                                             SM4Src(R, 0))),
                           {kRet}})); },
    true, 
     "VERT\n"
     "DCL TEMP[0..1]\n"
     "  0: SINCOS NULL[0], TEMP[1], TEMP[0]\n"
     "  1: RET\n"
     "  2: END\n"},
   {"HullPhasesBecomeSectionsWithTheirOwnDeclarations",
    [] {
       // The declaration carries the factor as the bits of a float. They are copied with memcpy,
       // since reading a float through an integer pointer is undefined behaviour; 64.0f becomes
       // 0x42800000 and must print as 64.
       float maxFactor = 64.0f;
       uint32_t maxFactorBits;
       memcpy(&maxFactorBits, &maxFactor, sizeof maxFactorBits);
       // The phase opens with its own marker and declares one temporary and the fork instance id,
       // which has no register number. The control point phase declares two temporaries, so a
       // declaration leaking from one phase into another would change the text.
       Words forkPhase = SM4Cat({Raw(115, 0, {}), Raw(95, 0, {OpNone(23, 0)}), SM4Temps(1),
                                 Raw(SM4_OP_MOV, 0, {OpMask(R, 0x1), 0, OpNone(23, 0)}),
                                 {kRet}});
       // The same fork phase is given twice. It must become two sections with equal declarations,
       // while the instruction numbers run on from 2 and 3 to 4 and 5 and don't start again. The
       // property declarations all belong to the first section, before any phase with code.
       return SM4Words(kSM4Hull, 50,
                       SM4Cat({Raw(113, 0, {}), Raw(147, 3, {}), Raw(148, 3, {}),
                               Raw(149, 2, {}), Raw(150, 1, {}), Raw(151, 3, {}),
                               Raw(152, 0, {maxFactorBits}), Raw(114, 0, {}), SM4Temps(2),
                               Inst(DXBC_InstDS(SM4_OP_MOV, SM4Dst(R, 1), SM4Src(R, 0))),
                               {kRet}, forkPhase, forkPhase}));
    },
    true, 
     "HULL\n"
     "SECTION HS_DECLS\n"
     "PROPERTY INPUT_CONTROL_POINT_COUNT 3\n"
     "PROPERTY OUTPUT_CONTROL_POINT_COUNT 3\n"
     "PROPERTY TESS_DOMAIN TRI\n"
     "PROPERTY TESS_PARTITIONING INTEGER\n"
     "PROPERTY TESS_OUTPUT_PRIMITIVE TRIANGLE_CW\n"
     "PROPERTY HS_MAX_TESS_FACTOR 64\n"
     "SECTION HS_CONTROL_POINT_PHASE\n"
     "DCL TEMP[0..1]\n"
     "  0: MOV TEMP[1], TEMP[0]\n"
     "  1: RET\n"
     "SECTION HS_FORK_PHASE\n"
     "DCL TEMP[0]\n"
     "DCL INPUT_FORK_INSTANCE_ID[0]\n"
     "  2: MOV TEMP[0].x, INPUT_FORK_INSTANCE_ID[0].x\n"
     "  3: RET\n"
     "SECTION HS_FORK_PHASE\n"
     "DCL TEMP[0]\n"
     "DCL INPUT_FORK_INSTANCE_ID[0]\n"
     "  4: MOV TEMP[0].x, INPUT_FORK_INSTANCE_ID[0].x\n"
     "  5: RET\n"
     "  6: END\n"},
   {"ThirtyTwoLabelsHullCounterInEveryPhaseAfterDecls",
    [] {
       // Both phases use these tokens. They have no return, because the control point phase adds
       // its own and Labels adds one for the fork phase.
       Words calls = SM4Cat({SM4Temps(1), Raw(4, 0, {kLabelOp, 0})});
       // The labels stand only at the end, after the fork phase, yet the call in the earlier
       // control point phase must be guarded too. Both calls go to instruction 12, just after the
       // fork phase's return at 11. The counter is set to 32 again in each phase, at instructions
       // 0 and 6, and each phase declares the extra temporary for it. The constants of IMM[0],
       // declared in the first phase, are used again by the second.
       return SM4Words(kSM4Hull, 50,
                       SM4Cat({Raw(113, 0, {}), Raw(147, 3, {}), Raw(148, 3, {}),
                               Raw(149, 2, {}), Raw(150, 1, {}), Raw(151, 3, {}),
                               Raw(114, 0, {}), calls, {kRet}, Raw(115, 0, {}),
                               Labels(32, calls)}));
    },
    true, 
     "HULL\n"
     "SECTION HS_DECLS\n"
     "PROPERTY INPUT_CONTROL_POINT_COUNT 3\n"
     "PROPERTY OUTPUT_CONTROL_POINT_COUNT 3\n"
     "PROPERTY TESS_DOMAIN TRI\n"
     "PROPERTY TESS_PARTITIONING INTEGER\n"
     "PROPERTY TESS_OUTPUT_PRIMITIVE TRIANGLE_CW\n"
     "SECTION HS_CONTROL_POINT_PHASE\n"
     "DCL TEMP[0..1]\n"
     "IMM INT32 {32, -1, 0, 1}\n"
     "  0: MOV TEMP[1].x, IMM[0].xxxx\n"
     "  1: UADD TEMP[1].x, TEMP[1].xxxx, IMM[0].yyyy\n"
     "  2: ISGE TEMP[1].y, TEMP[1].xxxx, IMM[0].zzzz\n"
     "  3: CALLC TEMP[1].yyyy :12\n"
     "  4: UADD TEMP[1].x, TEMP[1].xxxx, IMM[0].wwww\n"
     "  5: RET\n"
     "SECTION HS_FORK_PHASE\n"
     "DCL TEMP[0..1]\n"
     "IMM INT32 {2, 3, 4, 5}\n"
     "IMM INT32 {6, 7, 8, 9}\n"
     "IMM INT32 {10, 11, 12, 13}\n"
     "IMM INT32 {14, 15, 16, 17}\n"
     "IMM INT32 {18, 19, 20, 21}\n"
     "IMM INT32 {22, 23, 24, 25}\n"
     "IMM INT32 {26, 27, 28, 29}\n"
     "IMM INT32 {30, 31, 0, 0}\n"
     "  6: MOV TEMP[1].x, IMM[0].xxxx\n"
     "  7: UADD TEMP[1].x, TEMP[1].xxxx, IMM[0].yyyy\n"
     "  8: ISGE TEMP[1].y, TEMP[1].xxxx, IMM[0].zzzz\n"
     "  9: CALLC TEMP[1].yyyy :12\n"
     " 10: UADD TEMP[1].x, TEMP[1].xxxx, IMM[0].wwww\n"},
};

// Has no state of its own; it only ties the table's row type to the parameterized test below.
class ShaderTransSM4Programs : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(ShaderTransSM4Programs, PrintsExpectedProgram)
{
   const ProgramCase &c = GetParam();
   Translation t = Translate(c.program(), false, c.nativeFrontFace);
   ASSERT_TRUE(t.parsed);
   ASSERT_TRUE(t.ok);
   std::string why;
   // The checker looks at the words themselves, so a badly formed program fails here with a reason
   // even if its text happens to match.
   EXPECT_TRUE(UrgoCheck_Program(t.words.data(), &why)) << why;
   const std::string expected = c.text;
   // The comparison is chosen by the case's name. A name that starts with these six letters is
   // compared only over the length of its expected text, since the subroutines that follow are
   // long and repetitive. Renaming such a case, or giving another one the same start, changes how
   // it is compared.
   if (strncmp(c.name, "Thirty", 6) == 0) {
      EXPECT_EQ(t.text.substr(0, expected.size()), expected);
   } else {
      EXPECT_EQ(t.text, expected);
   }
}

// The case's name becomes part of the test's name. GoogleTest accepts only letters, digits and
// underscores there, and the names within one table must differ.
INSTANTIATE_TEST_SUITE_P(Cases, ShaderTransSM4Programs, ::testing::ValuesIn(kProgramCases),
                         [](const auto &info) { return std::string(info.param.name); });

/*
 * Guest programs the parser admits but whose translation passes a builder
 * limit; some pass it only when packed declarations keep one entry per mask.
 */
struct LimitCase {
   const char *name;
   Words (*program)();
   // When true, the program must translate with plain declarations and fail only with packed ones.
   // When false, it must fail both ways.
   bool onlyPacked = false;
};

Words
DistinctLiterals(uint32_t n)
{
   Words body = SM4Temps(1);
   for (uint32_t i = 0; i < n; i++) {
      // Row i holds the values 4i to 4i + 3, so row 1 is 4, 5, 6, 7 and no value appears twice in
      // the program. Equal values can share a component, as the repeated zero does in the double
      // literal case above, and repeats would keep the count of slots below the limit.
      Words w = Inst(DXBC_InstDS(SM4_OP_MOV, SM4Dst(R, 0), DXBC_ImmInt4(4 * i, 4 * i + 1,
                                                                         4 * i + 2, 4 * i + 3)));
      body.insert(body.end(), w.begin(), w.end());
   }
   body.push_back(kRet);
   return Vs(body);
}

Words
IndexRanges(uint32_t n)
{
   Words body;
   for (uint32_t i = 0; i < n; i++) {
      // A range covers a single register, so n ranges need n registers, and every output is
      // declared before the range that names it.
      Words w = Raw(91, 0, {OpMask(O, 0xF), i, 1});
      Words o = DclMasked(101, 0, O, i, 0xF);
      body.insert(body.end(), o.begin(), o.end());
      body.insert(body.end(), w.begin(), w.end());
   }
   body.push_back(kRet);
   // Seventeen ranges reach output register 16, which is past the 16 vertex outputs of shader
   // model 4.0, so the program is built as 4.1.
   return Vs(body, 41);
}

Words
GSOutputsOverStreams(uint32_t registersPerStream)
{
   Words body = SM4Cat({Raw(93, 1, {}), Raw(94, 0, {1})});
   for (uint32_t m = 0; m < 4; m++) {
      // A stream declaration applies to the outputs after it, so the same register numbers can be
      // declared again for every stream. With 32 registers on four streams that makes 128 outputs.
      Words w = SM4Cat({DclSlot(143, 0, 16, m), Raw(92, 1, {})});
      body.insert(body.end(), w.begin(), w.end());
      for (uint32_t r = 0; r < registersPerStream; r++) {
         // The mask 0x7 leaves w unused in each register, which makes room for the extra output
         // below.
         Words o = DclMasked(101, 0, O, r, 0x7);
         body.insert(body.end(), o.begin(), o.end());
      }
   }
   // Declared while stream 3 is still current. It takes only w of register 31, so it overlaps
   // nothing declared before it, and the number of outputs is the only thing that goes too far.
   Words extra = DclMasked(101, 0, O, 31, 0x8);   /* the 129th */
   body.insert(body.end(), extra.begin(), extra.end());
   body.push_back(kRet);
   return SM4Words(kSM4Geometry, 50, body);
}

/* A point GS 4.1 declaring v[1][0..31].xy, then v[1][0].z: 33 inputs once packed. */
Words
GSInputsPastTheTable()
{
   Words body = SM4Cat({Raw(93, 1, {}), Raw(92, 1, {}), Raw(94, 0, {1})});
   for (uint32_t r = 0; r < 32; r++) {
      // The operand has two indices: 1, the number of vertices in a point, and then the register.
      Words w = Raw(95, 0, {OpMask(V, 0x3, 2), 1, r});
      body.insert(body.end(), w.begin(), w.end());
   }
   // Register 0 is named a second time, now with z, after its xy was declared in the loop. No new
   // register is used, only a new mask, so whether this counts as a 33rd input depends on packing.
   Words extra = Raw(95, 0, {OpMask(V, 0x4, 2), 1, 0});
   body.insert(body.end(), extra.begin(), extra.end());
   body.push_back(kRet);
   return SM4Words(kSM4Geometry, 41, body);
}

// Each program passes the parser and goes wrong in one respect. The redeclared input gives v1
// first as a plain input in xy and then as a system value in z. In the label case, label 1 calls
// label 0, which is already defined; the earlier cases that translate call labels that come later.
const LimitCase kLimitCases[] = {
   {"MoreThan4096ImmediateSlots", [] { return DistinctLiterals(4097); }},
   {"SeventeenIndexRanges", [] { return IndexRanges(16 + 1); }},
   {"InputRedeclaredWithAnotherSemanticIndex",
    [] { return Vs(SM4Cat({DclMasked(95, 0, V, 1, 0x3), DclMasked(SM4_OP_DCL_INPUT_SGV, 0, V, 1, 0x4, {6}),
                           {kRet}})); }},
   {"GeometryOutputsPastTheBuilderTable", [] { return GSOutputsOverStreams(32); }},
   {"ConstantBufferOffsetPastItsField",
    [] { return Vs(SM4Cat({Raw(89, 1, {OpSwz(CB, 2), 0, 16}), SM4Temps(1),
                           Inst(DXBC_InstDS(SM4_OP_MOV, SM4Dst(R, 0),
                                            DXBC_OperandIndex1Rel(SM4Src(CB, 0), 40000,
                                                                  SM4Sel(R, 0, 0)))),
                           {kRet}})); }},
   {"CallOfALabelDefinedEarlier",
    [] { return Vs(SM4Cat({Raw(4, 0, {kLabelOp, 1}), {kRet}, Raw(44, 0, {kLabelOp, 0}), {kRet},
                           Raw(44, 0, {kLabelOp, 1}), Raw(4, 0, {kLabelOp, 0}), {kRet}})); }},
   {"ThirtyThreeGeometryInputsOncePacked", GSInputsPastTheTable, true},
};

class ShaderTransSM4Limits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(ShaderTransSM4Limits, TranslatesToFalse)
{
   const LimitCase &c = GetParam();
   // Both modes run for every row. A row marked onlyPacked expects true for plain and false for
   // packed, and the others expect false twice.
   for (bool packed : {false, true}) {
      Translation t = Translate(c.program(), packed);
      // The parser must accept the program, otherwise the refusal would not come from the
      // translator and the row would prove nothing about its limits.
      ASSERT_TRUE(t.parsed);
      EXPECT_EQ(t.ok, !packed && c.onlyPacked) << (packed ? "packed" : "plain");
   }
}

INSTANTIATE_TEST_SUITE_P(Cases, ShaderTransSM4Limits, ::testing::ValuesIn(kLimitCases),
                         [](const auto &info) { return std::string(info.param.name); });

/*
 * A pixel program may name far more texture and sampler pairs than the
 * scanner's summary holds: the translation succeeds and the scan of the
 * result refuses it past 128 distinct pairs.
 */
TEST(ShaderTransSM4, ScanRefusesMoreSampledPairsThanItsSummaryHolds)
{
   // The two rows stand on either side of the limit, so the test fails if the limit moves by even
   // one pair.
   struct Row {
      const char *name;
      uint32_t pairs;
      bool scans;
   } rows[] = {
      {"every resource with one sampler", 128, true},
      {"and one more sampler", 129, false},
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      // Both samplers are declared in both rows, though the first row uses only one. The rows then
      // differ only in the number of sample instructions, and unused declarations are shown not to
      // count as pairs.
      Words body = SM4Cat({DclSlot(SM4_OP_DCL_SAMPLER, 0, S, 0), DclSlot(SM4_OP_DCL_SAMPLER, 0, S, 1),
                           SM4Temps(1)});
      for (uint32_t i = 0; i < 128; i++) {
         Words w = DclTexture(i, 3);
         body.insert(body.end(), w.begin(), w.end());
      }
      for (uint32_t p = 0; p < r.pairs; p++) {
         // The resource changes fastest. Pairs 0 to 127 join every resource with sampler 0, and
         // pair 128 is resource 0 with sampler 1, so no pair occurs twice.
         Words w = Inst(DXBC_InstDSSS(SM4_OP_SAMPLE, SM4Dst(R, 0), SM4Src(R, 0),
                                      SM4Src(T, p % 128), SM4Slot(S, p / 128)));
         body.insert(body.end(), w.begin(), w.end());
      }
      body.push_back(kRet);
      Translation t = Translate(Ps(body, 50));
      ASSERT_TRUE(t.parsed);
      ASSERT_TRUE(t.ok);
      UrgoScanInfo info;
      UrgoScanFunctions functions;
      UrgoScanResources resources;
      memset(&info, 0, sizeof info);
      memset(&functions, 0, sizeof functions);
      memset(&resources, 0, sizeof resources);
      // The translation has already been required to succeed for both rows, so a refusal here
      // belongs to the scanner alone.
      EXPECT_EQ(UrgoScan_Program(t.words.data(), t.stage, &info, &functions, &resources), r.scans);
   }
}

/*
 * Every fixture container and every compiler-built one translates, with
 * packed declarations off and on, into a program the scanner accepts for
 * its stage, ending in END, whose text reads back to the same text where
 * the text parser covers it.
 */
TEST(ShaderTransSM4Containers, TranslateScanAndReadBack)
{
   std::vector<std::vector<uint8_t>> containers;
   for (const DxbcFixture &f : DxbcFixtures()) {
      containers.push_back(f.container);
   }
   for (const std::vector<uint8_t> &c : DxbcRealContainers()) {
      containers.push_back(c);
   }
   std::vector<Words> guests;
   for (const std::vector<uint8_t> &c : containers) {
      guests.push_back(DxbcGuestForm(c));
   }
   /* Wine's conditions are replicated swizzles the parser refuses; see the parse tests. */
   for (const DxbcFixture &f : DxbcCompiledContainers()) {
      // These go through one more rewrite than the others, which turns their conditions into the
      // select-one form before they reach the parser.
      guests.push_back(DxbcSelectOneConditions(DxbcGuestForm(f.container)));
   }
   // With no programs the loop below would not run at all and its checks would pass without
   // testing anything.
   ASSERT_FALSE(guests.empty());
   // Counts the programs whose text could be read back, over both packing modes.
   uint32_t readBack = 0;
   for (size_t i = 0; i < guests.size(); i++) {
      const Words &guest = guests[i];
      for (bool packed : {false, true}) {
         SCOPED_TRACE(testing::Message() << "container " << i << (packed ? " packed" : ""));
         // The front face is not native here, unlike in Translate's default, so an input of that
         // kind goes through the comparison into a temporary.
         Translation t = Translate(guest, packed, false);
         ASSERT_TRUE(t.parsed);
         ASSERT_TRUE(t.ok);
         // The text ends with a newline, so the search starts one character before it to find the
         // end of the line above. For "  2: RET\n  3: END\n" it starts at position 16, finds the
         // newline at 8 and keeps "  3: END\n". The pattern below includes the colon and the
         // newline, so ENDSUB or ENDIF would not match.
         const std::string last = t.text.substr(t.text.rfind('\n', t.text.size() - 2) + 1);
         EXPECT_NE(last.find(": END\n"), std::string::npos) << last;
         UrgoScanInfo info;
         UrgoScanFunctions functions;
         UrgoScanResources resources;
         memset(&info, 0, sizeof info);
         memset(&functions, 0, sizeof functions);
         memset(&resources, 0, sizeof resources);
         EXPECT_TRUE(UrgoScan_Program(t.words.data(), t.stage, &info, &functions, &resources))
            << t.text;
         std::string why;
         EXPECT_TRUE(UrgoCheck_Program(t.words.data(), &why)) << why << "\n" << t.text;
         // A null result means the text parser doesn't cover something in this program. That is
         // skipped and not counted as a failure.
         uint32_t *again = UrgoText_ToProgram(t.text.c_str(), NULL);
         if (again != NULL) {
            char *text = UrgoPrint_ProgramPlain(again);
            // The two texts are compared, not the words, so the program that was read back may be
            // laid out differently as long as it prints the same.
            EXPECT_EQ(std::string(text), t.text);
            free(text);
            UrgoProgram_Free(again);
            readBack++;
         }
      }
   }
   // Since programs that can't be read back are skipped, this makes sure that at least one really
   // took the round trip.
   EXPECT_GT(readBack, 0u);
}

/* The checker itself: an IF left open and an undeclared temporary are refused. */
TEST(UrgoChecker, RefusesOpenFlowAndUndeclaredTemporary)
{
   // Each bad row has exactly one defect, so its reason can't be confused with the other's. An
   // empty reason marks the row that must be accepted.
   struct Row {
      const char *name;
      bool closeIf;
      bool declareTemp;
      const char *why;
   } rows[] = {
      {"balanced and declared", true, true, ""},
      {"open flow", false, true, "the program ends with flow open"},
      {"undeclared temporary", true, false, "register of file 4 index 0 is used without a declaration"},
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      // These programs come straight from the emitter, because the test needs to build ones that
      // are wrong on purpose.
      UrgoEmitContext *ctx = UrgoEmit_Create(URGO_STAGE_VERT);
      // Allocating the temporary is what declares it. The other branch names register 0 without
      // asking the context for it, so the program uses a register that has no declaration.
      UrgoOperand t = r.declareTemp ? UrgoEmit_Temp(UrgoEmit_AllocTemps(ctx, 1)) : UrgoEmit_Temp(0);
      // IF takes one source and no destination, so this is both the only use of the temporary and
      // the point where flow opens.
      UrgoEmit_Inst(ctx, URGO_OP_IF, 0, NULL, 1, &t, UrgoInstExtras{});
      if (r.closeIf) {
         UrgoEmit_Inst(ctx, URGO_OP_ENDIF, 0, NULL, 0, NULL, UrgoInstExtras{});
      }
      UrgoEmit_Inst(ctx, URGO_OP_END, 0, NULL, 0, NULL, UrgoInstExtras{});
      UrgoProgramInfo info;
      // Finishing works even with the IF still open, which leaves it to the checker to find that.
      UrgoEmit_Finish(ctx, &info, NULL);
      std::string why;
      EXPECT_EQ(UrgoCheck_Program(info.words, &why), *r.why == '\0');
      // The reason is compared whole, and for the accepted row it must have stayed empty.
      EXPECT_EQ(why, r.why);
      // The words and the state references belong to the caller once the context is finished, so
      // they are released separately from the context.
      UrgoProgram_Free(info.words);
      StateRef_Free(&info.stateRefs);
      UrgoEmit_Destroy(ctx);
   }
}

/*
 * Each refusal on the way from guest bytecode to URGO logs one line that
 * names its reason: the parser's failed check, or the translator's limit.
 */
TEST(ShaderTransSM4Refusals, EachLogsOneLineNamingItsReason)
{
   // Each row gives a guest program, whether it parses, and the text the log must contain. The
   // second text stops after the instruction number, so it doesn't depend on how the failed check
   // is worded. Instructions count from 0: the return is instruction 0 and the unknown opcode
   // instruction 1. That opcode has a correct length of one token, so only its number is wrong.
   const struct {
      const char *name;
      Words guest;
      bool parses;
      const char *line;
   } rows[] = {
      {"TrailerMaskZero", SM4Words(kSM4Vertex, 40, {kRet}, SM4Trailer({0, 0, 0, 0, 0})), false,
       "ShaderParseSM4: program refused before its first instruction: name <= 22 && "
       "SM4InRange(mask, 1, 15)"},
      {"UnknownOpcode", SM4Words(kSM4Vertex, 40, {kRet, 250 | 1u << 24}), false,
       "ShaderParseSM4: program refused at instruction 1: "},
   };
   LogLines *log = LogLines::Shared();
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      // Without this, lines from the previous row would be counted as well, and the count below
      // would no longer be one.
      log->Clear();
      Translation t = Translate(r.guest);
      EXPECT_EQ(t.parsed, r.parses);
      EXPECT_FALSE(t.ok);
      size_t refusals = 0;
      {
         // The lines are read directly here, so the log's lock is held for the loop. The inner
         // block releases it before the log is used again below.
         std::lock_guard<std::mutex> g(log->lock);
         for (const std::string &l : log->lines) {
            // Searching backwards from position 0 can only match at the start of the line, so this
            // tests for a prefix. A line that mentions either name further in is not counted, and
            // neither are lines from other modules.
            refusals += l.rfind("ShaderParseSM4:", 0) == 0 || l.rfind("ShaderTransSM4:", 0) == 0;
         }
      }
      // Exactly one line is required. None would leave a refusal unexplained, and two would mean
      // that the same refusal was reported at two levels.
      EXPECT_EQ(refusals, 1u) << log->Text();
      EXPECT_TRUE(log->Has(r.line)) << log->Text();
   }
}

} // namespace
