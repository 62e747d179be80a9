/*
 * shaderTransSM1.cpp --
 *
 *    Instruction translators shared by the shader-model 1-3 translators
 *    and the fixed-function generators: each guest instruction whose
 *    meaning has no single URGO opcode becomes a short URGO sequence.
 *    Temporaries they take are given back before they return, except the
 *    per-program scratch registers and a converted vertex input.
 */
#include <float.h>
#include <string.h>

#include <initializer_list>

#include "shaderTransSM1.h"
#include "vm_assert.h"

namespace {

/* x, or w with the flag; the fourth selector serves vs_1_0's scalar reads. */
UrgoOperand
SM1ScalarSource(UrgoOperand s0, bool useFourth)
{
   // A selector of 3 reads the operand's own fourth position through its swizzle, so a source
   // written as .wzyx yields x here, not w.
   return ShaderTransInst_ReplicateComponent(useFourth ? 3 : 0, s0);
}

// The opcode runs on x unconditionally, then MOVC puts guardBits into the components where x
// equals zero. Both intermediate results sit in temporaries and dst is written by the last
// instruction alone, so dst may name the same register as x. The guard is passed as raw bits and
// reaches the immediate unchanged.
void
SM1GuardedUnary(UrgoEmitContext *b, uint32_t opcode, uint32_t tempMask, uint32_t guardBits,
                UrgoOperand dst, UrgoOperand x)
{
   UrgoOperand t1 = SM1Masked(ShaderTransInst_NewTemp(b), tempMask);
   UrgoOperand t2 = SM1Masked(ShaderTransInst_NewTemp(b), tempMask);
   SM1Emit(b, opcode, t1, {x});
   SM1Emit(b, URGO_OP_EQ, t2, {x, SM1Float(b, 0.0f)});
   SM1Emit(b, URGO_OP_MOVC, dst, {t2, SM1FloatBits(b, guardBits), t1});
   UrgoEmit_FreeTemp(b, t1);
   UrgoEmit_FreeTemp(b, t2);
}

// Clearing negate matters: with both flags set the operand would read as -|x|. A source of -4
// therefore becomes 4, and so does a source written with a minus sign.
UrgoOperand
SM1Magnitude(UrgoOperand s0, bool useFourth)
{
   s0.absolute = 1;
   s0.negate = 0;
   return useFourth ? ShaderTransInst_ReplicateComponent(3, s0) : s0;
}

} // namespace

// Identity swizzle and a full mask make the operand well formed wherever an instruction needs a
// slot filled but its result dropped, as SinCos does for an unwanted sine or cosine.
UrgoOperand
ShaderTransInst_NullOperand(void)
{
   UrgoOperand op;
   memset(&op, 0, sizeof op);
   op.file = URGO_FILE_NULL;
   op.swizzle = URGO_SWIZZLE_IDENTITY;
   op.writeMask = 0xF;
   return op;
}

// Redirects selectors that name a component outside the mask to the lowest component inside it.
// With mask 0x3 and the identity swizzle, positions x and y stay and positions z and w become x.
// An empty mask returns the operand untouched, which also keeps __builtin_ctz away from 0, where
// its result is undefined.
UrgoOperand
ShaderTransInst_ClampSwizzleToMask(uint32_t mask, UrgoOperand op)
{
   mask &= 0xF;
   if (mask == 0) {
      return op;
   }
   const uint32_t lowest = (uint32_t)__builtin_ctz(mask);
   uint32_t swizzle = 0;
   for (uint32_t i = 0; i < 4; i++) {
      uint32_t sel = (op.swizzle >> (2 * i)) & 3;
      if (((mask >> sel) & 1) == 0) {
         sel = lowest;
      }
      swizzle |= sel << (2 * i);
   }
   op.swizzle = (uint8_t)swizzle;
   return op;
}

UrgoOperand
ShaderTransInst_NewTemp(UrgoEmitContext *builder)
{
   return UrgoEmit_Temp(UrgoEmit_AllocTemps(builder, 1));
}

// Hands out the next scratch register of the current instruction, allocating a slot the first time
// it is reached and reusing it in later instructions. The slot's file tells whether it has a
// temporary yet, so the state must start zeroed. Once SHADER_TRANS_SCRATCH slots are in use,
// further requests get the last one again.
UrgoOperand
ShaderTransInst_ScratchTemp(ShaderTransInstState *state)
{
   if (state->scratchCount >= SHADER_TRANS_SCRATCH) {
      state->scratchCount = SHADER_TRANS_SCRATCH;
      return state->scratch[SHADER_TRANS_SCRATCH - 1];
   }
   UrgoOperand *entry = &state->scratch[state->scratchCount];
   if (entry->file != URGO_FILE_TEMP) {
      *entry = ShaderTransInst_NewTemp(state->builder);   /* kept for the whole program */
   }
   state->scratchCount++;
   return *entry;
}

// Rewinds the count alone. The registers stay in their slots, so the next instruction gets the
// same ones and must not expect values to survive from this one.
void
ShaderTransInst_EndInstruction(ShaderTransInstState *state)
{
   state->scratchCount = 0;
}

void
ShaderTransInst_EmitMov(UrgoEmitContext *b, UrgoOperand dst, UrgoOperand s0)
{
   SM1Emit(b, URGO_OP_MOV, dst, {s0});
}

void
ShaderTransInst_EmitMul(UrgoEmitContext *b, UrgoOperand dst, UrgoOperand s0, UrgoOperand s1)
{
   SM1Emit(b, URGO_OP_MUL, dst, {s0, s1});
}

void
ShaderTransInst_EmitGe(UrgoEmitContext *b, UrgoOperand dst, UrgoOperand s0, UrgoOperand s1)
{
   SM1Emit(b, URGO_OP_GE, dst, {s0, s1});
}

void
ShaderTransInst_EmitPow(UrgoEmitContext *b, UrgoOperand dst, UrgoOperand s0, UrgoOperand s1)
{
   SM1Emit(b, URGO_OP_POW, dst, {s0, s1});
}

void
ShaderTransInst_EmitLoad(UrgoEmitContext *b, UrgoOperand dst, UrgoOperand s0, UrgoOperand s1)
{
   SM1Emit(b, URGO_OP_LOAD, dst, {s0, s1});
}

void
ShaderTransInst_EmitMovc(UrgoEmitContext *b, UrgoOperand dst, UrgoOperand s0, UrgoOperand s1,
                         UrgoOperand s2)
{
   SM1Emit(b, URGO_OP_MOVC, dst, {s0, s1, s2});
}

void
ShaderTransInst_EmitLrp(UrgoEmitContext *b, UrgoOperand dst, UrgoOperand s0, UrgoOperand s1,
                        UrgoOperand s2)
{
   SM1Emit(b, URGO_OP_LRP, dst, {s0, s1, s2});
}

// Row i produces component i of dst, one dot product per row, and rows whose component is not in
// the write mask emit nothing: three rows with mask 0x5 give dot products for rows 0 and 2. The
// limit of four rows matches the four mask bits. Any dotSize other than 4 gives DP3.
void
ShaderTransInst_MatrixMultiply(UrgoEmitContext *b, uint32_t dotSize, uint32_t rowCount,
                               const UrgoOperand *rows, UrgoOperand dst, UrgoOperand s0)
{
   VERIFY(rowCount <= 4);
   for (uint32_t i = 0; i < rowCount; i++) {
      if ((dst.writeMask >> i) & 1) {
         SM1Emit(b, dotSize == 4 ? URGO_OP_DP4 : URGO_OP_DP3, SM1Masked(dst, 1u << i), {s0, rows[i]});
      }
   }
}

// Picks s1 where s0 >= 0 and s2 elsewhere. The test emitted is s0 < 0, which is why MOVC takes s2
// first and s1 second; swapping them back would invert the result. Keeping the test in a temporary
// lets dst overlap the sources.
void
ShaderTransInst_Cmp(UrgoEmitContext *b, UrgoOperand dst, UrgoOperand s0, UrgoOperand s1,
                    UrgoOperand s2)
{
   UrgoOperand t = SM1Masked(ShaderTransInst_NewTemp(b), dst.writeMask);
   SM1Emit(b, URGO_OP_LT, t, {s0, SM1Float(b, 0.0f)});
   SM1Emit(b, URGO_OP_MOVC, dst, {t, s2, s1});
   UrgoEmit_FreeTemp(b, t);
}

// The squared length and its reciprocal root both live in t.w. For (3, 0, 4) DP3 gives 25, RSQ
// gives 0.2 and the product is (0.6, 0, 0.8). The fourth component of s0 is scaled by the same
// factor if dst writes it.
void
ShaderTransInst_Nrm(UrgoEmitContext *b, UrgoOperand dst, UrgoOperand s0)
{
   UrgoOperand t = ShaderTransInst_NewTemp(b);
   UrgoOperand tw = ShaderTransInst_ReplicateComponent(3, t);
   SM1Emit(b, URGO_OP_DP3, SM1Masked(t, 0x8), {s0, s0});
   SM1Emit(b, URGO_OP_RSQ, SM1Masked(t, 0x8), {tw});
   SM1Emit(b, URGO_OP_MUL, dst, {tw, s0});
   UrgoEmit_FreeTemp(b, t);
}

// Keeps the sign of the source, unlike Rsq and Log. A zero source gives 0x7F7FFFFF, the largest
// finite float, instead of an infinity.
void
ShaderTransInst_Rcp(UrgoEmitContext *b, bool useFourth, UrgoOperand dst, UrgoOperand s0)
{
   SM1GuardedUnary(b, URGO_OP_RCP, dst.writeMask, 0x7F7FFFFF, dst, SM1ScalarSource(s0, useFourth));
}

// Works on the magnitude, so -4 gives 0.5, and zero gives the largest finite float.
void
ShaderTransInst_Rsq(UrgoEmitContext *b, bool useFourth, UrgoOperand dst, UrgoOperand s0)
{
   SM1GuardedUnary(b, URGO_OP_RSQ, 0xF, 0x7F7FFFFF, dst, SM1Magnitude(s0, useFourth));
}

// Takes the base-2 logarithm of the magnitude, so -8 gives 3. Zero gives 0xFF7FFFFF, the most
// negative finite float.
void
ShaderTransInst_Log(UrgoEmitContext *b, bool useFourth, UrgoOperand dst, UrgoOperand s0)
{
   SM1GuardedUnary(b, URGO_OP_LG2, 0xF, 0xFF7FFFFF, dst, SM1Magnitude(s0, useFourth));
}

// SINCOS has two destinations in fixed order, sine first: the sine goes to y and the cosine to x,
// and a NULL operand takes the one the mask leaves out. The remaining components are constants, z
// = 0 and w = 1.
void
ShaderTransInst_SinCos(UrgoEmitContext *b, UrgoOperand dst, UrgoOperand s0)
{
   const UrgoOperand x = ShaderTransInst_ReplicateComponent(0, s0);
   const uint32_t mask = dst.writeMask;
   if (mask & 0x3) {
      UrgoOperand dsts[2];
      dsts[0] = (mask & 0x2) ? SM1Masked(dst, 0x2) : ShaderTransInst_NullOperand();
      dsts[1] = (mask & 0x1) ? SM1Masked(dst, 0x1) : ShaderTransInst_NullOperand();
      /* The instruction's saturate covers both results: a cosine alone keeps it too. */
      dsts[0].saturate = dst.saturate;
      UrgoEmit_Inst(b, URGO_OP_SINCOS, 2, dsts, 1, &x, UrgoInstExtras{});
   }
   if (mask & 0x4) {
      SM1Emit(b, URGO_OP_MOV, SM1Masked(dst, 0x4), {SM1Float(b, 0.0f)});
   }
   if (mask & 0x8) {
      SM1Emit(b, URGO_OP_MOV, SM1Masked(dst, 0x8), {SM1Float(b, 1.0f)});
   }
}

// Two instructions form the cross product: t = a.zxy * b.yzx, then dst = a.yzx * b.zxy - t. For a
// = (1,0,0) and b = (0,1,0) the z lane is 1*1 - 0*0 = 1. The first product goes to a temporary, so
// dst is still unwritten when MAD reads the sources again.
void
ShaderTransInst_Crs(UrgoEmitContext *b, const UrgoOperand *srcs, UrgoOperand dst)
{
   if (dst.writeMask & 0x7) {
      UrgoOperand t = ShaderTransInst_NewTemp(b);
      UrgoOperand negT = t;
      negT.negate = 1;
      SM1Emit(b, URGO_OP_MUL, SM1Masked(t, 0x7),
              {SM1Compose(srcs[0], 2, 0, 1, 1), SM1Compose(srcs[1], 1, 2, 0, 0)});
      SM1Emit(b, URGO_OP_MAD, SM1Masked(dst, dst.writeMask & 0x7),
              {SM1Compose(srcs[0], 1, 2, 0, 0), SM1Compose(srcs[1], 2, 0, 1, 1), negT});
      UrgoEmit_FreeTemp(b, t);
   }
   if (dst.writeMask & 0x8) {
      SM1Emit(b, URGO_OP_MOV, SM1Masked(dst, 0x8), {SM1Float(b, 1.0f)});
   }
}

// Builds (1, s0.y*s1.y, s0.z, s1.w). The parts are gathered in t and copied in one MOV because dst
// may be s0 or s1, and writing it piecemeal would spoil a later read. The constant x needs no
// source and comes last.
void
ShaderTransInst_Dst(UrgoEmitContext *b, UrgoOperand dst, UrgoOperand s0, UrgoOperand s1)
{
   const uint32_t mask = dst.writeMask;
   if (mask & 0xE) {
      UrgoOperand t = ShaderTransInst_NewTemp(b);
      if (mask & 0x2) {
         SM1Emit(b, URGO_OP_MUL, SM1Masked(t, 0x2),
                 {ShaderTransInst_ReplicateComponent(1, s0),
                  ShaderTransInst_ReplicateComponent(1, s1)});
      }
      if (mask & 0x4) {
         SM1Emit(b, URGO_OP_MOV, SM1Masked(t, 0x4), {ShaderTransInst_ReplicateComponent(2, s0)});
      }
      if (mask & 0x8) {
         SM1Emit(b, URGO_OP_MOV, SM1Masked(t, 0x8), {ShaderTransInst_ReplicateComponent(3, s1)});
      }
      SM1Emit(b, URGO_OP_MOV, SM1Masked(dst, mask & 0xE), {t});
      UrgoEmit_FreeTemp(b, t);
   }
   if (mask & 0x1) {
      SM1Emit(b, URGO_OP_MOV, SM1Masked(dst, 0x1), {SM1Float(b, 1.0f)});
   }
}

// The relation comes from the token's control field. Greater-than (1) and less-or-equal (6) have
// no opcode of their own here, so they become LT and GE with the operands exchanged: s0 > s1 is
// emitted as s1 < s0. A control outside 1 to 6 is treated as less-than.
void
ShaderTransInst_Compare(UrgoEmitContext *b, uint32_t instToken, const UrgoOperand *srcs,
                        UrgoOperand dst)
{
   uint32_t opcode = URGO_OP_LT;
   bool swap = false;
   switch (SVGA3dShader_Controls(instToken)) {
   case 1: opcode = URGO_OP_LT; swap = true; break;
   case 2: opcode = URGO_OP_EQ; break;
   case 3: opcode = URGO_OP_GE; break;
   case 4: opcode = URGO_OP_LT; break;
   case 5: opcode = URGO_OP_NE; break;
   case 6: opcode = URGO_OP_GE; swap = true; break;
   default: break;
   }
   SM1Emit(b, opcode, dst, {srcs[swap ? 1 : 0], srcs[swap ? 0 : 1]});
}

// Discards when any component selected by the mask is below zero. Positions that read a channel an
// earlier one already reads are dropped first: a source .xxyy with mask 0xF leaves m = 0x5, so a
// single OR joins the two tests. An empty mask emits nothing.
void
ShaderTransInst_TexKill(UrgoEmitContext *b, uint32_t mask, UrgoOperand src)
{
   uint32_t m = mask & 0xF;
   for (uint32_t i = 1; i < 4; i++) {
      if (((m >> i) & 1) == 0) {
         continue;
      }
      const uint32_t sel = (src.swizzle >> (2 * i)) & 3;
      for (uint32_t j = 0; j < i; j++) {
         if (((m >> j) & 1) && ((src.swizzle >> (2 * j)) & 3) == sel) {
            m &= ~(1u << i);   /* the same channel is already tested */
            break;
         }
      }
   }
   if (m == 0) {
      return;
   }
   UrgoOperand t = ShaderTransInst_NewTemp(b);
   SM1Emit(b, URGO_OP_LT, SM1Masked(t, m), {src, SM1Float(b, 0.0f)});
   uint32_t k = 0;
   // With four tests a paired OR (xy with zw, then x with y) takes two instructions where the
   // chain below would take three. Either way the combined result ends in component k.
   if (m == 0xF) {
      SM1Emit(b, URGO_OP_OR, SM1Masked(t, 0x3), {t, SM1Compose(t, 2, 3, 3, 3)});
      SM1Emit(b, URGO_OP_OR, SM1Masked(t, 0x1), {t, ShaderTransInst_ReplicateComponent(1, t)});
   } else {
      k = (uint32_t)__builtin_ctz(m);
      for (uint32_t i = k + 1; i < 4; i++) {
         if ((m >> i) & 1) {
            SM1Emit(b, URGO_OP_OR, SM1Masked(t, 1u << k),
                    {ShaderTransInst_ReplicateComponent(k, t),
                     ShaderTransInst_ReplicateComponent(i, t)});
         }
      }
   }
   UrgoOperand test = ShaderTransInst_ReplicateComponent(k, t);
   test.testNonZero = 1;
   UrgoEmit_Inst(b, URGO_OP_DISCARDC, 0, NULL, 1, &test, UrgoInstExtras{});
   UrgoEmit_FreeTemp(b, t);
}

// Each element code holds the usage in bits 8-15, the usage index in bits 16-23 and the conversion
// flags in bits 24-26; the first code that matches decides. Flag 1 converts xyz as unsigned and
// sets w to 1, flag 4 converts four unsigned components, and other nonzero flags convert as
// signed. Without a match or a flag the input comes back as it was.
UrgoOperand
ShaderTransInst_ConvertVertexInput(UrgoEmitContext *b, const FFPKey *key, uint32_t usage,
                                   uint32_t usageIndex, UrgoOperand input)
{
   const uint32_t count = StateFFPKey_ElementCount(key);
   for (uint32_t i = 0; i < count && i < 31; i++) {
      const uint32_t code = key->elementCodes[i];
      if (((code >> 8) & 0xFF) != usage || ((code >> 16) & 0xFF) != usageIndex) {
         continue;
      }
      const uint32_t flags = (code >> 24) & 7;
      if (flags == 0) {
         return input;
      }
      UrgoOperand t = ShaderTransInst_NewTemp(b);   /* replaces the input for good */
      if (flags & 1) {
         SM1Emit(b, URGO_OP_U2F, SM1Masked(t, 0x7), {input});
         SM1Emit(b, URGO_OP_MOV, SM1Masked(t, 0x8), {SM1Float(b, 1.0f)});
      } else if (flags & 4) {
         SM1Emit(b, URGO_OP_U2F, t, {input});
      } else {
         SM1Emit(b, URGO_OP_I2F, t, {input});
      }
      return t;
   }
   return input;
}

// Codes 3 and 4 trade places between the two numberings, and 2 and 5 share dimension 2. A code not
// listed gives 0.
uint32_t
ShaderTransInst_SamplerDimension(uint32_t textureType)
{
   switch (textureType) {
   case 2: return 2;
   case 3: return 4;
   case 4: return 3;
   case 5: return 2;
   default: return 0;
   }
}
