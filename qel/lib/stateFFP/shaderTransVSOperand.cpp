/*
 * shaderTransVSOperand.cpp --
 *
 *    Registers of a vertex shader instruction as URGO operands. Each
 *    guest register maps to one builder object, made on first use and
 *    kept in the translator state, so repeated reads cost nothing and
 *    record each constant once.
 */
#include "shaderTransVS.h"
#include "urgoScan.h"

namespace {

/* A temporary of the state, allocated the first time it is named. */
UrgoOperand
VSCachedTemp(ShaderTransVSState *st, UrgoOperand *slot)
{
   // A null file means the slot has not been used yet, so the builder allocates temporaries only
   // for registers the shader names. Later calls return the same one.
   if (slot->file == URGO_FILE_NULL) {
      *slot = ShaderTransVS_NewTemp(st->builder);
   }
   return *slot;
}

// Gives the bare operand for a register, before swizzle and modifiers. It fails for a number out
// of range and for an input or sampler that was not declared earlier in the stream.
bool
VSRegisterOperand(ShaderTransVSState *st, uint32_t type, uint32_t reg, UrgoOperand *out)
{
   UrgoEmitContext *b = st->builder;
   switch (type) {
   case SVGA3DREG_TEMP:
      if (reg > 31) {
         return false;
      }
      *out = VSCachedTemp(st, &st->temporaries[reg]);
      return true;
   case SVGA3DREG_INPUT:
      if (reg > 15 || st->inputs[reg].file == URGO_FILE_NULL) {
         return false;
      }
      *out = st->inputs[reg];
      return true;
   case SVGA3DREG_CONST:
      if (reg > 255) {
         return false;
      }
      // The order matters: a def overrides the guest's constant of the same number. In shaders
      // with indexed constants VSDefine never sets this bit, so they reach the second branch.
      if ((st->definedConstantMask[reg / 64] >> (reg % 64)) & 1) {
         *out = st->definedConstants[reg];
      } else if (st->constantsRelative) {
         *out = UrgoEmit_Const(b, reg);
      } else {
         // The mask is tested, not the operand, because floatConstants is not zeroed and an unused
         // entry holds garbage. For c70 the test is word 1, bit 6.
         if (((st->floatConstantMask[reg / 64] >> (reg % 64)) & 1) == 0) {
            st->floatConstants[reg] = UrgoEmit_VSConst(b, 0, reg);
            st->floatConstantMask[reg / 64] |= 1ull << (reg % 64);
         }
         *out = st->floatConstants[reg];
      }
      return true;
   case SVGA3DREG_ADDR:
      if (reg != 0) {
         return false;
      }
      *out = VSCachedTemp(st, &st->addressRegister);
      return true;
   case SVGA3DREG_CONSTINT:
      if (reg > 15) {
         return false;
      }
      // The slot may already hold a defi literal, which is then returned in place of a guest
      // constant.
      if (st->intConstants[reg].file == URGO_FILE_NULL) {
         st->intConstants[reg] = UrgoEmit_VSConst(b, 2, reg);
      }
      *out = st->intConstants[reg];
      return true;
   case SVGA3DREG_CONSTBOOL:
      if (reg > 15) {
         return false;
      }
      if (st->boolConstants[reg].file == URGO_FILE_NULL) {
         st->boolConstants[reg] = UrgoEmit_VSConst(b, 1, reg);
      }
      *out = st->boolConstants[reg];
      return true;
   case SVGA3DREG_SAMPLER:
      if (reg > 3 || st->samplers[reg].file == URGO_FILE_NULL) {
         return false;
      }
      *out = st->samplers[reg];
      return true;
   case SVGA3DREG_LOOP:
      if (reg != 0) {
         return false;
      }
      *out = ShaderTransInst_LoopRegister(&st->head.loop, b);
      return true;
   // A label has no value to read. This operand only fills the source slot, while flow control is
   // also handed the raw instruction words.
   case SVGA3DREG_LABEL:
      *out = SM1Float(b, 0.0f);
      return true;
   case SVGA3DREG_PREDICATE:
      if (reg != 0) {
         return false;
      }
      *out = ShaderTransVS_PredicateRegister(st);
      // As a source the predicate is tested for nonzero. The NOT modifier clears this flag, and so
      // does use as a destination.
      out->testNonZero = 1;
      return true;
   default:
      return false;
   }
}

/* Index relative to a0 or aL: the register's own number stays the offset. */
bool
VSAttachRelative(ShaderTransVSState *st, uint32_t relToken, UrgoOperand *op)
{
   const uint32_t type = SVGA3dShader_RegType(relToken);
   // Only register 0 of either type is accepted, as an index is always a0 or aL.
   if ((type != SVGA3DREG_LOOP && type != SVGA3DREG_ADDR) || SVGA3dShader_RegNum(relToken) != 0) {
      return false;
   }
   UrgoOperand a;
   // The index goes through SourceRegister, not SourceOperand, so an index cannot itself be
   // indexed.
   if (!ShaderTransVS_SourceRegister(st, relToken, &a)) {
      return false;
   }
   op->rel0.file = a.file;
   // An index is one scalar, so only the first selector of the swizzle counts. For a0.w the
   // swizzle is 0xFF and the component 3.
   op->rel0.component = a.swizzle & 3;
   op->rel0.relative = 1;
   op->rel0.indexDim = a.indexDim;
   op->rel0Index0 = a.index0;
   op->rel0Index1 = a.index1;
   // An operand with no index dimension would have nothing for the relative part to apply to. One
   // with two dimensions, such as an output array element, keeps both.
   if (op->indexDim < 1) {
      op->indexDim = 1;
   }
   return true;
}

} // namespace

// Applies the token's swizzle and modifier to a local copy, so the operand cached in the state
// stays unmodified for the next reader. Relative addressing is left to SourceOperand.
bool
ShaderTransVS_SourceRegister(ShaderTransVSState *st, uint32_t token, UrgoOperand *out)
{
   UrgoOperand op;
   const uint32_t type = SVGA3dShader_RegType(token);
   if (!VSRegisterOperand(st, type, SVGA3dShader_RegNum(token), &op)) {
      return false;
   }
   // Samplers carry no swizzle or modifier, so they leave before the token's bits are applied.
   if (op.file == URGO_FILE_SAMP) {
      *out = op;
      return true;
   }
   // Composed with the operand's own swizzle, not stored over it, so an operand that already
   // selects certain components keeps that selection.
   op.swizzle = (uint8_t)ShaderTransInst_ComposeSwizzle(op.swizzle, (token >> 16) & 0xFF);
   switch (SVGA3dShader_SrcModifier(token)) {
   case SVGA3DSRCMOD_NEG:
      op.negate ^= 1;
      break;
   case SVGA3DSRCMOD_BIAS: {
      // No operand flag expresses an offset, so x - 0.5 is emitted into a scratch temporary that
      // replaces the source: 0.75 reads as 0.25.
      UrgoOperand s = ShaderTransInst_ScratchTemp(&st->head);
      const UrgoOperand srcs[2] = {op, SM1Float(st->builder, -0.5f)};
      UrgoEmit_Inst(st->builder, URGO_OP_ADD, 1, &s, 2, srcs, UrgoInstExtras{});
      op = s;
      break;
   }
   case SVGA3DSRCMOD_ABS:
      // Negation applies after the absolute value. For a register holding -3, ABS must clear the
      // flag to give 3, and ABSNEG must set it to give -3.
      op.absolute = 1;
      op.negate = 0;
      break;
   case SVGA3DSRCMOD_ABSNEG:
      op.absolute = 1;
      op.negate = 1;
      break;
   case SVGA3DSRCMOD_NOT:
      // Booleans and predicates are inverted by a flag at no cost. Other registers are treated as
      // 0 or 1 and become 1 - x, which takes an instruction and a scratch temporary.
      if (type == SVGA3DREG_CONSTBOOL) {
         op.negate ^= 1;
      } else if (type == SVGA3DREG_PREDICATE) {
         op.testNonZero = 0;
      } else {
         UrgoOperand s = ShaderTransInst_ScratchTemp(&st->head);
         UrgoOperand neg = op;
         neg.negate ^= 1;
         const UrgoOperand srcs[2] = {SM1Float(st->builder, 1.0f), neg};
         UrgoEmit_Inst(st->builder, URGO_OP_ADD, 1, &s, 2, srcs, UrgoInstExtras{});
         op = s;
      }
      break;
   default:
      break;   /* none, or a pixel-shader modifier, which vertex shaders ignore */
   }
   *out = op;
   return true;
}

// The low half of the pair is the source token and the high half its relative token, which is
// looked at only when the source token has its relative bit set.
bool
ShaderTransVS_SourceOperand(ShaderTransVSState *st, uint64_t sourcePair, UrgoOperand *out)
{
   const uint32_t token = (uint32_t)sourcePair;
   const uint32_t relToken = (uint32_t)(sourcePair >> 32);
   if (!ShaderTransVS_SourceRegister(st, token, out)) {
      return false;
   }
   if (!SVGA3dShader_IsRelative(token)) {
      return true;
   }
   const uint32_t type = SVGA3dShader_RegType(token);
   // Constants and inputs are the only sources that may be indexed; relative addressing on another
   // register type fails the translation.
   if (type != SVGA3DREG_CONST && type != SVGA3DREG_INPUT) {
      return false;
   }
   return VSAttachRelative(st, relToken, out);
}

// Resolves the register, narrows the mask, then applies saturate and relative addressing. It works
// on a copy, so the narrowed mask does not stick to the register.
bool
ShaderTransVS_DestinationOperand(ShaderTransVSState *st, uint32_t token, uint32_t relToken,
                                 UrgoOperand *out)
{
   const uint32_t type = SVGA3dShader_RegType(token);
   const uint32_t reg = SVGA3dShader_RegNum(token);
   const bool model3 = (st->reader.version & 0xFFFF) >= 0x0300;
   UrgoOperand op;
   bool element = false;
   switch (type) {
   case SVGA3DREG_TEMP:
   case SVGA3DREG_ADDR:
   case SVGA3DREG_PREDICATE:
      if (!VSRegisterOperand(st, type, reg, &op)) {
         return false;
      }
      // The predicate lookup sets this flag for reading, and it has no place on a register being
      // written.
      op.testNonZero = 0;
      break;
   case SVGA3DREG_RASTOUT:
      if (reg == 0) {
         op = st->position;
      } else if (reg == 1) {
         op = st->fog;
      } else if (reg == 2) {
         op = st->pointSize;
      } else {
         return false;
      }
      break;
   case SVGA3DREG_ATTROUT:
   case SVGA3DREG_COLOROUT:
      if (reg > 1) {
         return false;
      }
      op = st->colours[reg];
      break;
   case SVGA3DREG_TEXCRDOUT:
      // One register type serves two purposes: texture coordinate outputs 0-7 below vs_3_0, and
      // the general o0-o11 from vs_3_0 on, which must have been declared.
      if (!model3) {
         if (reg > 7) {
            return false;
         }
         op = st->texCoords[reg];
      } else {
         if (reg > 11 || st->outputs[reg].file == URGO_FILE_NULL) {
            return false;
         }
         op = st->outputs[reg];
         // If the shader indexes its outputs anywhere, each o# write goes to element reg of
         // indexable array 0, even a write with a fixed number. Otherwise indexed and direct
         // writes would land in different places.
         if (st->outputsRelative) {
            op = UrgoEmit_Temp(0);
            op.file = URGO_FILE_TEMPX;
            op.indexDim = 2;
            op.index0 = reg;
            op.index1 = 0;
            element = true;
         }
      }
      break;
   default:
      return false;
   }
   if (op.file == URGO_FILE_NULL) {
      return false;   /* an output the first pass did not declare */
   }
   const uint32_t tokenMask = (token >> 16) & 0xF;
   // Intersecting keeps a write within the channels the output has: mask 0xF on the x-only point
   // size gives 0x1. An empty token mask is taken as x.
   op.writeMask = tokenMask != 0 ? (op.writeMask & tokenMask) : (op.writeMask & 0x1);
   if ((token >> 20) & 1) {
      op.saturate = 1;
   }
   // The one indexed destination is a vs_3_0 output addressed through aL.
   if (SVGA3dShader_IsRelative(token)) {
      if (type != SVGA3DREG_TEXCRDOUT || SVGA3dShader_RegType(relToken) != SVGA3DREG_LOOP ||
          SVGA3dShader_RegNum(relToken) != 0) {
         return false;
      }
      // Only array elements can take a run-time index. The flag is set when the shader uses
      // relative outputs, so a plain output register is refused here.
      if (!element) {
         return false;
      }
      if (!VSAttachRelative(st, relToken, &op)) {
         return false;
      }
   }
   *out = op;
   return true;
}

