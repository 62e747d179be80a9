/*
 * shaderTransVSInst.cpp --
 *
 *    One vertex shader instruction at a time: operands converted, then a
 *    shared translator or a sequence of its own (lit, expp, logp, the
 *    address-register loads), declarations and definitions, and the
 *    write-back of a predicated result.
 */
#include <float.h>
#include <string.h>

#include <initializer_list>

#include "qel.h"
#include "shaderTransVS.h"
#include "urgoScan.h"

namespace {

/* A destination read back as a source. */
UrgoOperand
VSAsSource(UrgoOperand op)
{
   // Saturate and the write mask mean something only on a destination. Clearing one and filling
   // the other lets a two-step sequence read its own partial result, as the F2I after FLR or ROUND
   // does.
   op.saturate = 0;
   op.writeMask = 0xF;
   return op;
}

// Tests the low half of the version token, major number in the high byte and minor in the low:
// 0x0101 is below model 2, 0x0200 is not.
bool
VSBelowModel2(uint32_t version)
{
   return (version & 0xFFFF) < 0x0200;
}

// From vs_2_0 on, expp is a plain 2^s. Below that it yields four different channels from one
// scalar: x = 2^floor(s), y = frac(s), z = 2^s, w = 1. For s = 2.5 that is (4, 0.5, about 5.657,
// 1).
void
VSExpp(UrgoEmitContext *b, uint32_t version, UrgoOperand d, UrgoOperand s0)
{
   if (!VSBelowModel2(version)) {
      ShaderTransVS_EmitEx2(b, d, s0);
      return;
   }
   // vs_1_0 takes the scalar from component 3 of the operand, vs_1_1 from component 0.
   const UrgoOperand s =
      ShaderTransInst_ReplicateComponent((version & 0xFFFF) == 0x0100 ? 3 : 0, s0);
   const uint32_t mask = d.writeMask;
   if (mask & 0x7) {
      // The channels are gathered in a temporary because d may be the same register as s0. Writing
      // d.x directly could change the scalar that y and z still have to read.
      const UrgoOperand t = ShaderTransVS_NewTemp(b);
      if (mask & 0x1) {
         SM1Emit(b, URGO_OP_FLR, SM1Masked(t, 0x1), {s});
         ShaderTransVS_EmitEx2(b, SM1Masked(t, 0x1), t);
      }
      if (mask & 0x2) {
         SM1Emit(b, URGO_OP_FRC, SM1Masked(t, 0x2), {s});
      }
      if (mask & 0x4) {
         ShaderTransVS_EmitEx2(b, SM1Masked(t, 0x4), s);
      }
      // Only channels in the guest's mask were computed, so the move must carry the same mask. The
      // others of t hold nothing defined.
      ShaderTransVS_EmitMov(b, SM1Masked(d, mask & 0x7), t);
      UrgoEmit_FreeTemp(b, t);
   }
   if (mask & 0x8) {
      ShaderTransVS_EmitMov(b, SM1Masked(d, 0x8), SM1Float(b, 1.0f));
   }
}

bool
VSDefine(ShaderTransVSState *st, uint32_t opcode, const SVGA3dShaderInstruction &inst)
{
   UrgoEmitContext *b = st->builder;
   const uint32_t reg = SVGA3dShader_RegNum(inst.words[1]);
   if (opcode == SVGA3DOP_DEF) {
      if (reg > 255) {
         return false;
      }
      // A shader that indexes its constants needs the literal in the indexable constant set. The
      // mask bit stays clear on this path, so VSRegisterOperand goes on to UrgoEmit_Const instead
      // of looking in definedConstants.
      if (st->constantsRelative) {
         UrgoEmit_AddImmediateConstant(b, reg, &inst.words[2]);
      } else {
         float values[4];
         memcpy(values, &inst.words[2], sizeof values);
         st->definedConstants[reg] = UrgoEmit_ImmFloat(b, values, 4);
         // The array is not zeroed, so this bit alone makes the entry readable. It must be set
         // together with the store: c70 is word 1, bit 6.
         st->definedConstantMask[reg / 64] |= 1ull << (reg % 64);
      }
      return true;
   }
   if (reg > 15) {
      return false;
   }
   if (opcode == SVGA3DOP_DEFI) {
      int32_t values[4];
      memcpy(values, &inst.words[2], sizeof values);
      // Integer and boolean definitions share their slot with the guest constants. A filled slot
      // stops VSRegisterOperand from creating a guest reference, so the literal wins for reads
      // translated after it.
      st->intConstants[reg] = UrgoEmit_ImmInt(b, values, 4);
   } else {
      st->boolConstants[reg] = UrgoEmit_ImmBool(b, (inst.words[2] & 0xFF) != 0);
   }
   return true;
}

// Handles a v# declaration: records it, then fills inputs[reg], which must be non-null before an
// instruction may read the register. The record is made before the register is checked, so the
// count also includes a declaration that then fails the translation.
bool
VSDeclareInput(ShaderTransVSState *st, uint32_t usageToken, uint32_t regToken)
{
   UrgoEmitContext *b = st->builder;
   if (st->inputDeclarationCount >= VS_INPUTS) {
      return true;   /* D3D9 has sixteen inputs; later declarations have no effect */
   }
   st->inputDeclarations[st->inputDeclarationCount][0] = usageToken;
   st->inputDeclarations[st->inputDeclarationCount][1] = regToken;
   st->inputDeclarationCount++;
   const uint32_t reg = SVGA3dShader_RegNum(regToken);
   // The null test doubles as the duplicate check, so each input register is declared at most
   // once.
   if (reg > 15 || st->inputs[reg].file != URGO_FILE_NULL) {
      return false;
   }
   // An input whose bit is clear in the key's mask gets no shader input at all. Reads of it see
   // the constant (0, 0, 0, 1).
   if (((st->key->vertexInputMask >> reg) & 1) == 0) {
      const float zeroOne[4] = {0.0f, 0.0f, 0.0f, 1.0f};
      st->inputs[reg] = UrgoEmit_ImmFloat(b, zeroOne, 4);
      return true;
   }
   // The input is linked by register number, under the generic semantic. The guest's usage serves
   // here only to find the element's conversion.
   UrgoOperand input = UrgoEmit_InputAt(b, reg, URGO_SEM_GENERIC, reg, 0xF);
   if (st->convertVertexInputs) {
      // Usage sits in bits 0-4 of the token and its index in bits 16-19, so 0x8001000A is usage 10
      // (colour), index 1.
      const uint32_t usage = usageToken & 0x1F;
      const uint32_t usageIndex = (usageToken >> 16) & 0xF;
      if (st->inputsRelative) {
         const uint32_t count = StateFFPKey_ElementCount(st->key);
         // The second bound keeps the loop inside elementCodes even if the count from the key is
         // larger than the array.
         for (uint32_t i = 0; i < count && i < FFP_MAX_KEY_ELEMENTS; i++) {
            // An element code holds usage in bits 8-15, usage index in bits 16-23 and a three-bit
            // conversion field from bit 24. With indexed inputs, only an element that matches this
            // declaration and has a nonzero field refuses the shader.
            const uint32_t code = st->key->elementCodes[i];
            if (((code >> 8) & 0xFF) == usage && ((code >> 16) & 0xFF) == usageIndex &&
                ((code >> 24) & 7) != 0) {
               return false;   /* a converted copy cannot be indexed */
            }
         }
      }
      input = ShaderTransInst_ConvertVertexInput(b, st->key, usage, usageIndex, input);
   }
   st->inputs[reg] = input;
   return true;
}

// Binds a vs_3_0 o# register to its output. Lower models have fixed output registers and declare
// none, and usage 13 is the highest accepted because 14 marks a free layout entry.
bool
VSDeclareOutput(ShaderTransVSState *st, uint32_t usageToken, uint32_t reg)
{
   const uint32_t usage = usageToken & 0x1F;
   if ((st->reader.version & 0xFFFF) < 0x0300 || reg > 11 || usage > 13) {
      return false;
   }
   if (st->outputs[reg].file != URGO_FILE_NULL) {
      return false;   /* the declaration scan refuses it too */
   }
   uint32_t semantic, index;
   UrgoScan_SemanticFromUsage(usage, (usageToken >> 16) & 0xF, &semantic, &index);
   // Position 0 aliases the state's own position operand, the one oPos resolves to in lower
   // models, so both routes write the same place.
   if (semantic == URGO_SEM_POSITION && index == 0) {
      st->outputs[reg] = st->position;
   } else if (semantic == URGO_SEM_PSIZE) {
      // Point size is collected in a temporary whose mask is x alone. DestinationOperand
      // intersects masks, so a guest write of o3.xyzw to it becomes a write of x.
      const UrgoOperand t = SM1Masked(ShaderTransVS_NewTemp(st->builder), 0x1);
      st->pointSize = t;
      st->outputs[reg] = t;
      st->pointSizeDeclRegister = reg;
   } else if (st->fixedVaryingRegisters) {
      // With fixed varying registers the output is placed at the guest's own register number;
      // otherwise no number is passed to the builder.
      st->outputs[reg] = UrgoEmit_OutputAt(st->builder, semantic, index, reg, 0xF);
   } else {
      st->outputs[reg] = UrgoEmit_Output(st->builder, semantic, index, 0xF);
   }
   return true;
}

// Routes a declaration by the type of the declared register. For dcl, word 1 is the usage token
// and word 2 the register token, unlike the destination and relative token of ordinary
// instructions.
bool
VSDeclare(ShaderTransVSState *st, const SVGA3dShaderInstruction &inst)
{
   const uint32_t usageToken = inst.words[1];
   const uint32_t regToken = inst.words[2];
   const uint32_t reg = SVGA3dShader_RegNum(regToken);
   switch (SVGA3dShader_RegType(regToken)) {
   case SVGA3DREG_INPUT:
      return VSDeclareInput(st, usageToken, regToken);
   case SVGA3DREG_SAMPLER: {
      const uint32_t textureType = (usageToken >> 27) & 0xF;
      const uint32_t dim = ShaderTransInst_SamplerDimension(textureType);
      // Skipping is not a failure here. The first declaration of a sampler stands, and one with a
      // number above 3 or an unknown dimension leaves no operand, so translation fails only if an
      // instruction goes on to read it.
      if (reg > 3 || st->samplerDimensions[reg] != 0 || dim == 0) {
         return true;
      }
      st->samplerDimensions[reg] = dim;
      // The comparison flag is kept as well as given to the builder, because TEXLDL passes it on
      // when it samples.
      st->samplerComparison[reg] = textureType == 5;
      st->samplers[reg] = UrgoEmit_Sampler(st->builder, reg, textureType == 5);
      return true;
   }
   case SVGA3DREG_TEXCRDOUT:
      return VSDeclareOutput(st, usageToken, reg);
   default:
      return false;
   }
}

// Both tables are indexed by opcode minus M4x4, in the order m4x4, m4x3, m3x4, m3x3, m3x2. For
// m4x3 the index is 1: three rows, each a four-component dot product.
const uint32_t kMatrixRows[5] = {4, 3, 4, 3, 2};
const uint32_t kMatrixDot[5] = {4, 4, 3, 3, 3};

} // namespace

void
ShaderTransVS_EmitMov(UrgoEmitContext *b, UrgoOperand dst, UrgoOperand src)
{
   SM1Emit(b, URGO_OP_MOV, dst, {src});
}

void
ShaderTransVS_EmitEx2(UrgoEmitContext *b, UrgoOperand dst, UrgoOperand src)
{
   SM1Emit(b, URGO_OP_EX2, dst, {src});
}

// Emits opcodes that correspond to one builder instruction, taken from the opcode table. The
// sources are copied first because two opcodes need them altered and the caller's array is const.
void
ShaderTransVS_EmitDirect(UrgoEmitContext *b, uint32_t version, uint32_t opcode,
                         const UrgoOperand *srcs, SVGA3dShaderOpcodeInfo info, UrgoOperand d)
{
   UrgoOperand s[4];
   for (uint32_t i = 0; i < info.srcCount && i < 4; i++) {
      s[i] = srcs[i];
   }
   // Opcode 14 is exp, which in vs_1_0 reads component 3 of its source. Opcode 32 is pow, which
   // D3D9 defines on the absolute value of its base.
   if (opcode == 14 && (version & 0xFFFF) == 0x0100) {
      s[0] = ShaderTransInst_ReplicateComponent(3, s[0]);
   } else if (opcode == 32) {
      s[0].absolute = 1;
      s[0].negate = 0;
   }
   UrgoEmit_Inst(b, info.urgoOpcode, info.dstCount, &d, info.srcCount, s, UrgoInstExtras{});
}

// Computes x = 1, y = max(s.x, 0), z = s.y^s.w where s.x and s.y are both above 0 and 0 elsewhere,
// w = 1. For s = (0.5, 0.25, any, 2), log2 gives -2, times 2 is -4, and z = 2^-4 = 0.0625.
bool
ShaderTransVS_Lit(UrgoEmitContext *b, UrgoOperand d, UrgoOperand s)
{
   const uint32_t mask = d.writeMask;
   if (mask & 0x6) {
      const UrgoOperand t = ShaderTransVS_NewTemp(b);   /* kept to the end of the program */
      if (mask & 0x4) {
         UrgoOperand p = ShaderTransInst_ReplicateComponent(3, s);
         // The power is clamped on both sides in t.w. That channel is free for scratch use because
         // the final move copies only y and z.
         if (qelGlobals.config.qel_shim_strictSM3) {
            /* The largest power D3D9 hardware honours. */
            SM1Emit(b, URGO_OP_MIN, SM1Masked(t, 0x8), {p, SM1FloatBits(b, 0x42FFFE01)});
            SM1Emit(b, URGO_OP_MAX, SM1Masked(t, 0x8),
                    {ShaderTransInst_ReplicateComponent(3, t), SM1FloatBits(b, 0xC2FFFE01)});
            p = ShaderTransInst_ReplicateComponent(3, t);
         }
         const UrgoOperand tx = ShaderTransInst_ReplicateComponent(0, t);
         SM1Emit(b, URGO_OP_LG2, SM1Masked(t, 0x1), {ShaderTransInst_ReplicateComponent(1, s)});
         SM1Emit(b, URGO_OP_MUL, SM1Masked(t, 0x1), {tx, p});
         SM1Emit(b, URGO_OP_EX2, SM1Masked(t, 0x1), {tx});
         // The swizzle puts s.x in the y lane and s.y in the z lane, so one instruction makes both
         // comparisons. Each result is a mask of all ones or all zeros.
         SM1Emit(b, URGO_OP_LT, SM1Masked(t, 0x6), {SM1Float(b, 0.0f), SM1Compose(s, 0, 0, 1, 0)});
         SM1Emit(b, URGO_OP_AND, SM1Masked(t, 0x2),
                 {ShaderTransInst_ReplicateComponent(2, t),
                  ShaderTransInst_ReplicateComponent(1, t)});
         // ANDing the float's bits with the combined mask gives exactly +0.0 when either test
         // failed. That also discards the NaN that log2 of a negative s.y produces.
         SM1Emit(b, URGO_OP_AND, SM1Masked(t, 0x4), {tx, ShaderTransInst_ReplicateComponent(1, t)});
      }
      // This must follow the z computation, since t.y held the comparison mask until now.
      if (mask & 0x2) {
         SM1Emit(b, URGO_OP_MAX, SM1Masked(t, 0x2),
                 {ShaderTransInst_ReplicateComponent(0, s), SM1Float(b, 0.0f)});
      }
      SM1Emit(b, URGO_OP_MOV, SM1Masked(d, mask & 0x6), {t});
   }
   if (mask & 0x9) {
      SM1Emit(b, URGO_OP_MOV, SM1Masked(d, mask & 0x9), {SM1Float(b, 1.0f)});
   }
   return true;
}

// Below model 2 the channels are x = floor(log2|s|), y = |s| / 2^x, z = log2|s|, w = 1. For s = 10
// that is (3, 1.25, about 3.322, 1).
void
ShaderTransVS_Logp(UrgoEmitContext *b, uint32_t version, UrgoOperand d, UrgoOperand s0)
{
   if (!VSBelowModel2(version)) {
      ShaderTransInst_Log(b, false, d, s0);
      return;
   }
   UrgoOperand a =
      ShaderTransInst_ReplicateComponent((version & 0xFFFF) == 0x0100 ? 3 : 0, s0);
   a.absolute = 1;
   a.negate = 0;
   const uint32_t mask = d.writeMask;
   if (mask & 0x7) {
      const UrgoOperand t = ShaderTransVS_NewTemp(b);
      SM1Emit(b, URGO_OP_LG2, t, {a});
      // LG2 filled all four channels of t; w is now replaced by the zero test that drives the
      // final select. Swapping the two lines would lose the test.
      SM1Emit(b, URGO_OP_EQ, SM1Masked(t, 0x8), {a, SM1Float(b, 0.0f)});
      // The floor is needed for y alone too, since y is scaled by the exponent in t.x. It reads
      // the logarithm from t.z, which stays intact for the z result.
      if (mask & 0x3) {
         SM1Emit(b, URGO_OP_FLR, SM1Masked(t, 0x1), {ShaderTransInst_ReplicateComponent(2, t)});
      }
      if (mask & 0x2) {
         UrgoOperand negX = ShaderTransInst_ReplicateComponent(0, t);
         negX.negate = 1;
         SM1Emit(b, URGO_OP_EX2, SM1Masked(t, 0x2), {negX});
         SM1Emit(b, URGO_OP_MUL, SM1Masked(t, 0x2), {a, ShaderTransInst_ReplicateComponent(1, t)});
      }
      /* The most negative finite float stands for log 0. */
      const float logZero[4] = {-FLT_MAX, 0.0f, -FLT_MAX, 1.0f};
      // For a zero source the computed lanes are -inf, and NaN in y from 0 times infinity. The
      // select replaces them with finite values and 0.
      SM1Emit(b, URGO_OP_MOVC, SM1Masked(d, mask & 0x7),
              {ShaderTransInst_ReplicateComponent(3, t), UrgoEmit_ImmFloat(b, logZero, 4), t});
      UrgoEmit_FreeTemp(b, t);
   }
   if (mask & 0x8) {
      SM1Emit(b, URGO_OP_MOV, SM1Masked(d, 0x8), {SM1Float(b, 1.0f)});
   }
}

// Translates one parsed instruction and returns false if the shader cannot be translated. Word 0
// is the opcode token, 1 and 2 the destination and its relative token, then source pairs from word
// 3, and word 11 the predicate.
bool
ShaderTransVS_Instruction(ShaderTransVSState *st, SVGA3dShaderOpcodeInfo info,
                          SVGA3dShaderInstruction inst)
{
   UrgoEmitContext *b = st->builder;
   const uint32_t version = st->reader.version;
   const uint32_t opcode = SVGA3dShader_Opcode(inst.words[0]);
   // Bit 28 of the opcode token marks predication. It counts only for instructions that have a
   // destination, as there is nothing to write back otherwise.
   const bool predicated = info.dstCount != 0 && ((inst.words[0] >> 28) & 1) != 0;

   if (opcode == SVGA3DOP_COMMENT || opcode == SVGA3DOP_PHASE || opcode == SVGA3DOP_NOP) {
      return true;
   }
   // Declarations and definitions leave before operand conversion, because their words are usage
   // tokens and literal values that must not be decoded as registers.
   if (opcode == SVGA3DOP_DCL) {
      return VSDeclare(st, inst);
   }
   if (opcode == SVGA3DOP_DEF || opcode == SVGA3DOP_DEFI || opcode == SVGA3DOP_DEFB) {
      return VSDefine(st, opcode, inst);
   }

   UrgoOperand d = ShaderTransInst_NullOperand();
   UrgoOperand real = d;
   if (info.dstCount != 0) {
      if (!ShaderTransVS_DestinationOperand(st, inst.words[1], inst.words[2], &d)) {
         return false;
      }
      // The result is computed unconditionally into a temporary with the same mask, while real
      // keeps the guest's register and modifiers for the conditional copy at the end.
      if (predicated) {
         real = d;
         d = SM1Masked(ShaderTransVS_NewTemp(b), real.writeMask);
      }
   }
   UrgoOperand s[4];
   for (uint32_t i = 0; i < info.srcCount && i < 4; i++) {
      const uint64_t pair = inst.words[3 + 2 * i] | (uint64_t)inst.words[4 + 2 * i] << 32;
      if (!ShaderTransVS_SourceOperand(st, pair, &s[i])) {
         return false;
      }
   }
   UrgoOperand rows[4];
   if (opcode >= SVGA3DOP_M4x4 && opcode <= SVGA3DOP_M3x2) {
      const uint32_t k = opcode - SVGA3DOP_M4x4;
      const uint32_t token = inst.words[5];
      for (uint32_t r = 0; r < kMatrixRows[k]; r++) {
         // The matrix occupies consecutive registers from the second source: m4x4 with c4 reads
         // c4, c5, c6 and c7. Only the 11-bit number changes, so each row keeps the token's type,
         // swizzle and modifier and the same relative token.
         const uint32_t rowToken = (token & ~0x7FFu) | ((SVGA3dShader_RegNum(token) + r) & 0x7FF);
         const uint64_t pair = rowToken | (uint64_t)inst.words[6] << 32;
         if (!ShaderTransVS_SourceOperand(st, pair, &rows[r])) {
            return false;
         }
      }
   }

   ShaderTransInstState *head = &st->head;
   const bool vs10 = (version & 0xFFFF) == 0x0100;
   bool ok = true;
   switch (opcode) {
   case SVGA3DOP_MOV:
      // A mov to the address register rounds down, while mova rounds to nearest: 2.7 loads 2 here
      // and 3 there. The register holds an integer afterwards, hence the F2I.
      if (SVGA3dShader_RegType(inst.words[1]) == SVGA3DREG_ADDR) {
         SM1Emit(b, URGO_OP_FLR, d, {s[0]});
         SM1Emit(b, URGO_OP_F2I, d, {VSAsSource(d)});
      } else {
         SM1Emit(b, URGO_OP_MOV, d, {s[0]});
      }
      break;
   case SVGA3DOP_ADD: case SVGA3DOP_MAD: case SVGA3DOP_MUL: case SVGA3DOP_DP3: case SVGA3DOP_DP4:
   case SVGA3DOP_MIN: case SVGA3DOP_MAX: case SVGA3DOP_EXP: case SVGA3DOP_LRP: case SVGA3DOP_FRC:
   case SVGA3DOP_POW:
      ShaderTransVS_EmitDirect(b, version, opcode, s, info, d);
      break;
   case SVGA3DOP_SUB: {
      UrgoOperand neg = s[1];
      // Toggling, not setting, the flag keeps an already negated operand right: a - (-b) becomes a
      // + b.
      neg.negate ^= 1;
      SM1Emit(b, URGO_OP_ADD, d, {s[0], neg});
      break;
   }
   case SVGA3DOP_RCP:
      ShaderTransInst_Rcp(b, vs10, d, s[0]);
      break;
   case SVGA3DOP_RSQ:
      ShaderTransInst_Rsq(b, vs10, d, s[0]);
      break;
   case SVGA3DOP_LOG:
      ShaderTransInst_Log(b, vs10, d, s[0]);
      break;
   case SVGA3DOP_SLT: case SVGA3DOP_SGE: {
      const UrgoOperand t = ShaderTransVS_NewTemp(b);
      SM1Emit(b, opcode == SVGA3DOP_SLT ? URGO_OP_LT : URGO_OP_GE, t, {s[0], s[1]});
      // The comparison leaves all ones or all zeros per channel. ANDed with the bits of 1.0f, that
      // becomes the 1.0 or 0.0 the guest expects.
      SM1Emit(b, URGO_OP_AND, d,
              {ShaderTransInst_ClampSwizzleToMask(d.writeMask, t), SM1Float(b, 1.0f)});
      UrgoEmit_FreeTemp(b, t);
      break;
   }
   case SVGA3DOP_LIT:
      ok = ShaderTransVS_Lit(b, d, s[0]);
      break;
   case SVGA3DOP_DST:
      ShaderTransInst_Dst(b, d, s[0], s[1]);
      break;
   case SVGA3DOP_M4x4: case SVGA3DOP_M4x3: case SVGA3DOP_M3x4: case SVGA3DOP_M3x3:
   case SVGA3DOP_M3x2: {
      const uint32_t k = opcode - SVGA3DOP_M4x4;
      ShaderTransInst_MatrixMultiply(b, kMatrixDot[k], kMatrixRows[k], rows, d, s[0]);
      break;
   }
   case SVGA3DOP_RET:
      // The output epilogue has to be emitted before the return that ends main. A ret inside a
      // subroutine only returns, and mainReturned records that main's epilogue is already in
      // place.
      if (!head->inSubroutine) {
         st->mainReturned = 1;
         ShaderTransVS_WriteOutputs(st);
      }
      ok = ShaderTransInst_Return(head);
      break;
   case SVGA3DOP_LABEL:
      ok = ShaderTransInst_Label(head, &inst);
      break;
   case SVGA3DOP_CRS:
      ShaderTransInst_Crs(b, s, d);
      break;
   case SVGA3DOP_SGN:
      SM1Emit(b, URGO_OP_SSG, d, {s[0]});
      break;
   case SVGA3DOP_ABS: {
      UrgoOperand a = s[0];
      a.absolute = 1;
      a.negate = 0;
      SM1Emit(b, URGO_OP_MOV, d, {a});
      break;
   }
   case SVGA3DOP_NRM:
      ShaderTransInst_Nrm(b, d, s[0]);
      break;
   case SVGA3DOP_SINCOS:
      ShaderTransInst_SinCos(b, d, s[0]);
      break;
   case SVGA3DOP_MOVA:
      // The sequence reads its destination back between the two steps, so an output register is
      // refused.
      if (d.file != URGO_FILE_TEMP) {
         return false;
      }
      SM1Emit(b, URGO_OP_ROUND, d, {s[0]});
      SM1Emit(b, URGO_OP_F2I, d, {VSAsSource(d)});
      break;
   case SVGA3DOP_EXPP:
      VSExpp(b, version, d, s[0]);
      break;
   case SVGA3DOP_LOGP:
      ShaderTransVS_Logp(b, version, d, s[0]);
      break;
   case SVGA3DOP_SETP:
      ShaderTransInst_Compare(b, inst.words[0], s, d);
      break;
   case SVGA3DOP_TEXLDL: {
      // Passing this test also bounds reg: a sampler operand exists only for a declared register
      // of 0 to 3, so the array reads below stay in range.
      if (s[1].file != URGO_FILE_SAMP) {
         return false;
      }
      const uint32_t reg = SVGA3dShader_RegNum(inst.words[5]);
      FFPSamplerKey cleared;
      memset(&cleared, 0, sizeof cleared);
      ShaderTransInst_TexSample(b, SVGA3DOP_TEXLDL, SVGA3dShader_Controls(inst.words[0]),
                                st->samplerDimensions[reg], st->samplerComparison[reg] != 0,
                                &cleared, d, s);
      break;
   }
   default:
      // Two separate results: a false return means the opcode is not flow control either, while ok
      // reports whether a recognised one could be translated.
      if (!ShaderTransInst_FlowControl(head, opcode, inst.words, s, &ok)) {
         return false;   /* texture and pixel-only instructions, cnd, cmp, dp2add, dsx, dsy, texldd */
      }
      break;
   }
   if (!ok) {
      return false;
   }
   // Runs last, once d holds the finished value, and copies it to the real destination under the
   // predicate named by word 11.
   if (predicated) {
      ShaderTransInst_PredicatedWriteBack(b, ShaderTransVS_PredicateRegister(st), inst.words[11],
                                          real, d);
   }
   return true;
}
