/*
 * shaderTransPSInst.cpp --
 *
 *    One ps_2_0 to ps_3_0 instruction at a time: registers as URGO
 *    operands (each made on its declaration or first use and kept), the
 *    destination with its predication, the opcode dispatch onto the shared
 *    translators, sampling with the colour-key test, and the predicated
 *    write-back.
 */
#include <string.h>

#include "shaderTransPS.h"
#include "urgoScan.h"

namespace {

// ShaderTransPS_TranslateInstruction first settles declarations, constant definitions and texkill,
// then resolves the destination, the sources and any matrix rows, and dispatches on the opcode.
// Register operands are held in the translator state and handed out again on later uses; a null
// file or a clear mask bit means not made yet. A predicated instruction computes into a temp that
// is merged into the real destination at the end. False stops an instruction, but operands created
// before the failure stay in the state.
UrgoOperand
PSCachedTemp(ShaderTransPSState *st, UrgoOperand *slot)
{
   if (slot->file == URGO_FILE_NULL) {
      *slot = ShaderTransInst_NewTemp(st->builder);
   }
   return *slot;
}

// kind is 0 for float, 1 for bool and 2 for int constants. A slot that PSDefine has already filled
// with an immediate is returned as it is, so a defined constant takes the place of the external
// one.
UrgoOperand
PSCachedConst(ShaderTransPSState *st, UrgoOperand *slot, uint32_t kind, uint32_t reg)
{
   if (slot->file == URGO_FILE_NULL) {
      *slot = UrgoEmit_PSConst(st->builder, kind, reg);
   }
   return *slot;
}

/*
 * Swizzle and source modifier of a token on top of its register's
 * operand, in place: a modified copy handed back by value was stored a
 * bit field at a time and read back whole, a stalled load per source.
 */
void
PSApplySourceTokenTo(ShaderTransPSState *st, uint32_t token, UrgoOperand *out)
{
   UrgoOperand &op = *out;
   // The token's swizzle selects from what the operand already selects. A register replicated from
   // x, such as the face register, still reads x under a .w swizzle.
   op.swizzle = (uint8_t)ShaderTransInst_ComposeSwizzle(op.swizzle, (token >> 16) & 0xFF);
   if (op.file == URGO_FILE_SAMP) {
      /* The sampling translator reorders the texel by it; a modifier means nothing here. */
      return;
   }
   const uint32_t type = SVGA3dShader_RegType(token);
   switch (SVGA3dShader_SrcModifier(token)) {
   case SVGA3DSRCMOD_NEG:
      // Toggling keeps an operand that already arrives negated correct, whereas the absolute forms
      // below discard the earlier sign.
      op.negate ^= 1;
      break;
   case SVGA3DSRCMOD_ABS:
      op.absolute = 1;
      op.negate = 0;
      break;
   case SVGA3DSRCMOD_ABSNEG:
      op.absolute = 1;
      op.negate = 1;
      break;
   case SVGA3DSRCMOD_NOT:
      // Logical not has three forms: a boolean constant toggles its negation, a predicate switches
      // from testing non-zero to testing zero, and other registers are computed as 1 - x, so 0.25
      // becomes 0.75.
      if (type == SVGA3DREG_CONSTBOOL) {
         op.negate ^= 1;
      } else if (type == SVGA3DREG_PREDICATE) {
         op.testNonZero = 0;
      } else {
         const UrgoOperand s = ShaderTransInst_ScratchTemp(&st->head);
         UrgoOperand neg = op;
         neg.negate ^= 1;
         SM1Emit(st->builder, URGO_OP_ADD, s, {SM1Float(st->builder, 1.0f), neg});
         // The ADD has already consumed the swizzle and sign through neg, so the scratch register
         // replaces the operand entirely.
         op = s;
      }
      break;
   default:
      break;   /* none, or a ps_1_x modifier, which has no effect here */
   }
}

UrgoOperand
PSApplySourceToken(ShaderTransPSState *st, uint32_t token, UrgoOperand op)
{
   PSApplySourceTokenTo(st, token, &op);
   return op;
}

// Indexed by opcode - SVGA3DOP_M4x4, in the order 4x4, 4x3, 3x4, 3x3, 3x2. Index 1 (4x3) is 3 rows
// of four-component dot products; index 2 (3x4) is 4 rows of three-component ones.
const uint32_t kMatrixRows[5] = {4, 3, 4, 3, 2};
const uint32_t kMatrixDot[5] = {4, 4, 3, 3, 3};

// Stores the instruction's literal values as immediates in the state. No use is rewritten: reads
// translated after this point pick up the immediate.
bool
PSDefine(ShaderTransPSState *st, uint32_t opcode, const SVGA3dShaderInstruction *inst)
{
   UrgoEmitContext *b = st->builder;
   const uint32_t reg = SVGA3dShader_RegNum(inst->words[1]);
   if (opcode == SVGA3DOP_DEF) {
      if (reg > 255) {
         return false;
      }
      float values[4];
      // The words hold raw float bits; memcpy reinterprets them without breaking aliasing rules.
      memcpy(values, &inst->words[2], sizeof values);
      st->definedConstants[reg] = UrgoEmit_ImmFloat(b, values, 4);
      // The mask bit is what makes ShaderTransPS_Register prefer this value. Register 130 sets bit
      // 2 of word 2.
      st->definedConstantMask[reg / 64] |= 1ull << (reg % 64);
      return true;
   }
   if (reg > 15) {
      return false;
   }
   if (opcode == SVGA3DOP_DEFI) {
      int32_t values[4];
      memcpy(values, &inst->words[2], sizeof values);
      // This is the slot PSCachedConst looks in, so no separate mask is needed for integers and
      // booleans.
      st->intConstants[reg] = UrgoEmit_ImmInt(b, values, 4);
   } else {
      // Only the low byte of the word decides: 1 is true, 0x100 is false.
      st->boolConstants[reg] = UrgoEmit_ImmBool(b, (inst->words[2] & 0xFF) != 0);
   }
   return true;
}

bool
PSSample(ShaderTransPSState *st, uint32_t opcode, const SVGA3dShaderInstruction *inst,
         const UrgoOperand *s, UrgoOperand d)
{
   UrgoEmitContext *b = st->builder;
   // Source 1 has to be a sampler. Its token is words[5], and a sampler operand exists only for
   // registers 0 to 15, so this test also bounds reg below.
   if (s[1].file != URGO_FILE_SAMP) {
      return false;
   }
   const uint32_t reg = SVGA3dShader_RegNum(inst->words[5]);
   const FFPSamplerKey *sk = &st->key->samplers[reg];
   ShaderTransInst_TexSample(b, opcode, SVGA3dShader_Controls(inst->words[0]),
                             st->samplerDimensions[reg], st->samplerComparison[reg] != 0, sk, d,
                             s);
   // The test runs on d, the operand just sampled into. Under predication that is the temp, so the
   // test comes before the write-back.
   if (sk->colorKeyEnable && sk->surfaceFormat != 0) {
      const UrgoOperand keyColour = UrgoEmit_CombinerRef(b, COMBINER_COLORKEY, reg);
      StateFFPKey_EmitColorKeyTest(b, sk->surfaceFormat, d, keyColour);
   }
   return true;
}

// Emits d = s0.xy . s1.xy + s2.x, replicated: (1, 2) . (3, 4) + 5 gives 16. The dot product goes
// to a temp because d may be the same register as s2, which is still needed by the ADD.
void
PSDp2Add(UrgoEmitContext *b, const UrgoOperand *s, UrgoOperand d)
{
   const UrgoOperand t = SM1Masked(ShaderTransInst_NewTemp(b), 0x1);
   SM1Emit(b, URGO_OP_DP2, t, {s[0], s[1]});
   SM1Emit(b, URGO_OP_ADD, d,
           {ShaderTransInst_ReplicateComponent(0, t), ShaderTransInst_ReplicateComponent(0, s[2])});
   UrgoEmit_FreeTemp(b, t);
}

} // namespace

// The predicate is an ordinary temp made on first request. Writes, reads and the predicated
// write-back share it through this function.
UrgoOperand
ShaderTransPS_PredicateRegister(ShaderTransPSState *st)
{
   return PSCachedTemp(st, &st->predicate);
}

// Resolves a register without swizzle or modifier. Temporaries and constants are created on
// demand, while inputs, samplers and the position and face registers must already be in the state,
// otherwise the result is false. *out is left alone on failure.
bool
ShaderTransPS_Register(ShaderTransPSState *st, uint32_t type, uint32_t reg, UrgoOperand *out)
{
   UrgoEmitContext *b = st->builder;
   switch (type) {
   case SVGA3DREG_TEMP:
      if (reg > 31) {
         return false;
      }
      *out = PSCachedTemp(st, &st->temporaries[reg]);
      return true;
   case SVGA3DREG_INPUT:
      // Shader model 3 has v0 to v9, model 2 only the colours v0 and v1.
      if (reg > (st->model3 ? 9u : 1u) || st->inputs[reg].file == URGO_FILE_NULL) {
         return false;
      }
      *out = st->inputs[reg];
      return true;
   case SVGA3DREG_CONST:
      if (reg > 255) {
         return false;
      }
      // A value from def wins over the external constant of the same number.
      if ((st->definedConstantMask[reg / 64] >> (reg % 64)) & 1) {
         *out = st->definedConstants[reg];
      } else {
         // Validity of the float slots is tracked by bit, 64 registers to a word, and the external
         // constant is declared at its first read.
         if (((st->floatConstantMask[reg / 64] >> (reg % 64)) & 1) == 0) {
            st->floatConstants[reg] = UrgoEmit_PSConst(b, 0, reg);
            st->floatConstantMask[reg / 64] |= 1ull << (reg % 64);
         }
         *out = st->floatConstants[reg];
      }
      return true;
   case SVGA3DREG_ADDR:   /* t# */
      // Texture coordinates share the inputs array behind the two colours, so t3 is inputs[5].
      // They exist only below model 3.
      if (st->model3 || reg > 7 || st->inputs[2 + reg].file == URGO_FILE_NULL) {
         return false;
      }
      *out = st->inputs[2 + reg];
      return true;
   case SVGA3DREG_CONSTINT:
      if (reg > 15) {
         return false;
      }
      *out = PSCachedConst(st, &st->intConstants[reg], 2, reg);
      return true;
   case SVGA3DREG_SAMPLER:
      if (reg > 15 || st->samplers[reg].file == URGO_FILE_NULL) {
         return false;
      }
      *out = st->samplers[reg];
      return true;
   case SVGA3DREG_CONSTBOOL:
      if (reg > 15) {
         return false;
      }
      *out = PSCachedConst(st, &st->boolConstants[reg], 1, reg);
      return true;
   case SVGA3DREG_LOOP:
      if (reg != 0) {
         return false;
      }
      *out = ShaderTransInst_LoopRegister(&st->head.loop, b);
      return true;
   case SVGA3DREG_MISCTYPE:
      // Register 0 is the position and register 1 the face, a scalar that is spread over all
      // components.
      if (reg == 0 && st->vPos.file != URGO_FILE_NULL) {
         *out = st->vPos;
         return true;
      }
      if (reg == 1 && st->vFace.file != URGO_FILE_NULL) {
         *out = ShaderTransInst_ReplicateComponent(0, st->vFace);
         return true;
      }
      return false;
   // A label holds no value; a constant 0 fills the operand so that the general source loop does
   // not fail on it.
   case SVGA3DREG_LABEL:
      *out = SM1Float(b, 0.0f);
      return true;
   case SVGA3DREG_PREDICATE:
      if (reg != 0) {
         return false;
      }
      *out = ShaderTransPS_PredicateRegister(st);
      // Set on the returned copy only. The NOT modifier clears it to invert the test, and the
      // cached operand used for writes is unaffected.
      out->testNonZero = 1;
      return true;
   default:
      return false;
   }
}

bool
ShaderTransPS_SrcNoRel(ShaderTransPSState *st, uint32_t token, UrgoOperand *out)
{
   /* The register writes *out only when it exists. */
   if (!ShaderTransPS_Register(st, SVGA3dShader_RegType(token), SVGA3dShader_RegNum(token), out)) {
      return false;
   }
   PSApplySourceTokenTo(st, token, out);
   return true;
}

// Adds indexing by the loop counter, which is accepted only on inputs: v[2 + aL] with aL at 3
// reads v5. Tokens without the relative bit take the plain path.
bool
ShaderTransPS_Src(ShaderTransPSState *st, uint32_t token, uint32_t relToken, UrgoOperand *out)
{
   if (!SVGA3dShader_IsRelative(token)) {
      return ShaderTransPS_SrcNoRel(st, token, out);
   }
   const uint32_t reg = SVGA3dShader_RegNum(token);
   if (SVGA3dShader_RegType(token) != SVGA3DREG_INPUT ||
       SVGA3dShader_RegType(relToken) != SVGA3DREG_LOOP || SVGA3dShader_RegNum(relToken) != 0) {
      return false;   /* constants cannot be indexed */
   }
   UrgoOperand base;
   // Called even when the operand is replaced below, because it refuses an undeclared or
   // out-of-range base register.
   if (!ShaderTransPS_Register(st, SVGA3DREG_INPUT, reg, &base)) {
      return false;
   }
   // With relativeCopy set, inputs are read from the indexable temp file: the first index is the
   // input number plus the loop offset, the second is 0. Otherwise the input file is indexed
   // directly by that number.
   if (st->relativeCopy) {
      base = UrgoEmit_Temp(0);
      base.file = URGO_FILE_TEMPX;
      base.indexDim = 2;
      base.index0 = reg;
      base.index1 = 0;
   } else if (base.file != URGO_FILE_IN) {
      return false;   /* an input read as a constant has no register to index from */
   } else {
      base.index0 = reg;
   }
   UrgoOperand a;
   // The loop register is resolved as a normal source, and its file, component and indices are
   // then copied into the relative part of the first index.
   if (!ShaderTransPS_SrcNoRel(st, relToken, &a)) {
      return false;
   }
   base.rel0.file = a.file;
   // The low two swizzle bits are the selector for x, the one component an index needs.
   base.rel0.component = a.swizzle & 3;
   base.rel0.relative = 1;
   base.rel0.indexDim = a.indexDim;
   base.rel0Index0 = a.index0;
   base.rel0Index1 = a.index1;
   // The relative part belongs to the first index, so the operand must have at least one
   // dimension.
   if (base.indexDim < 1) {
      base.indexDim = 1;
   }
   *out = PSApplySourceToken(st, token, base);
   return true;
}

// Resolves a writable register and applies the token's mask and saturation. The cached operand is
// copied before narrowing, so one instruction's mask does not carry over to the next.
bool
ShaderTransPS_Destination(ShaderTransPSState *st, uint32_t token, UrgoOperand *out)
{
   const uint32_t type = SVGA3dShader_RegType(token);
   const uint32_t reg = SVGA3dShader_RegNum(token);
   UrgoOperand op;
   switch (type) {
   case SVGA3DREG_TEMP:
      if (reg > 31) {
         return false;
      }
      op = PSCachedTemp(st, &st->temporaries[reg]);
      break;
   case SVGA3DREG_COLOROUT:
      if (reg > 3) {
         return false;
      }
      // An output is declared by its first write, with all four components; later writes reuse it.
      if (st->colours[reg].file == URGO_FILE_NULL) {
         st->colours[reg] = UrgoEmit_OutputAt(st->builder, URGO_SEM_COLOR, reg, reg, 0xF);
      }
      op = st->colours[reg];
      break;
   case SVGA3DREG_DEPTHOUT:
      if (reg != 0) {
         return false;
      }
      if (st->depth.file == URGO_FILE_NULL) {
         st->depth = UrgoEmit_SpecialOutput(st->builder, URGO_FILE_OUTDEPTH);
         // Stored on the cached operand, so each depth write clamps to 0..1 whether or not its
         // token asks for saturation.
         st->depth.saturate = 1;
      }
      op = st->depth;
      break;
   case SVGA3DREG_PREDICATE:
      if (reg != 0) {
         return false;
      }
      op = ShaderTransPS_PredicateRegister(st);
      break;
   default:
      return false;
   }
   const uint32_t tokenMask = (token >> 16) & 0xF;
   // The token can narrow the register's own mask but not widen it, and an empty token mask counts
   // as x alone.
   op.writeMask = op.writeMask & (tokenMask != 0 ? tokenMask : 0x1);
   if ((token >> 20) & 1) {
      op.saturate = 1;
   }
   *out = op;
   return true;
}

// Emits opcodes that map to one URGO instruction, using the opcode and operand counts in info. The
// sources are copied because one opcode changes its first operand.
void
ShaderTransPS_Instruction(ShaderTransPSState *st, uint32_t opcode, const UrgoOperand *sources,
                          SVGA3dShaderOpcodeInfo info, UrgoOperand d)
{
   UrgoOperand s[4];
   for (uint32_t i = 0; i < info.srcCount && i < 4; i++) {
      s[i] = sources[i];
   }
   // This opcode takes the magnitude of its first source, replacing the sign and modifier the
   // token gave it: -2 is read as 2.
   if (opcode == 32) {
      s[0].absolute = 1;
      s[0].negate = 0;
   }
   UrgoEmit_Inst(st->builder, info.urgoOpcode, info.dstCount, &d, info.srcCount, s,
                 UrgoInstExtras{});
}

bool
ShaderTransPS_TranslateInstruction(ShaderTransPSState *st, const SVGA3dShaderInstruction *inst,
                                   SVGA3dShaderOpcodeInfo info)
{
   UrgoEmitContext *b = st->builder;
   const uint32_t *w = inst->words;
   const uint32_t opcode = SVGA3dShader_Opcode(w[0]);

   // These are finished before the operand code because their words do not follow the usual
   // layout; def, for instance, keeps raw values where source tokens would be.
   switch (opcode) {
   case SVGA3DOP_NOP:
   case SVGA3DOP_COMMENT:
   case SVGA3DOP_END:
      return true;
   case SVGA3DOP_DCL:
      return ShaderTransPS_Declare(st, w[1], w[2]);
   case SVGA3DOP_DEF:
   case SVGA3DOP_DEFI:
   case SVGA3DOP_DEFB:
      return PSDefine(st, opcode, inst);
   case SVGA3DOP_TEXKILL: {
      UrgoOperand op;
      if (ShaderTransPS_Register(st, SVGA3dShader_RegType(w[1]), SVGA3dShader_RegNum(w[1]),
                                 &op)) {
         // All four mask bits count here, w included. A register that does not resolve emits
         // nothing and the instruction still succeeds.
         ShaderTransInst_TexKill(b, (w[1] >> 16) & 0xF, op);
      }
      return true;
   }
   default:
      break;
   }

   const bool hasDst = info.dstCount == 1;
   // The predicate bit counts only when there is a destination to merge into.
   const bool predicated = hasDst && ((w[0] >> 28) & 1) != 0;
   UrgoOperand d = ShaderTransInst_NullOperand();
   UrgoOperand real = d;
   if (hasDst) {
      if (!ShaderTransPS_Destination(st, w[1], &d)) {
         return false;
      }
      if (predicated) {
         // The temp takes the same write mask, and the real register keeps its old value until the
         // write-back selects between the two.
         real = d;
         d = SM1Masked(ShaderTransInst_NewTemp(b), real.writeMask);
      }
   }
   UrgoOperand s[4];
   // Source i is words[3 + 2i], followed by its relative-address token in words[4 + 2i].
   for (uint32_t i = 0; i < info.srcCount && i < 4; i++) {
      if (!ShaderTransPS_Src(st, w[3 + 2 * i], w[4 + 2 * i], &s[i])) {
         return false;
      }
   }
   UrgoOperand rows[4];
   // The matrix opcodes are consecutive, so the range test selects them and the difference indexes
   // the tables. Source 1 names the first row and the others follow it: m4x3 with c4 reads c4, c5
   // and c6, each with the same swizzle and modifier.
   if (opcode >= SVGA3DOP_M4x4 && opcode <= SVGA3DOP_M3x2) {
      const uint32_t k = opcode - SVGA3DOP_M4x4;
      const uint32_t token = w[5];
      for (uint32_t r = 0; r < kMatrixRows[k]; r++) {
         /* The row number stays within the number field. */
         const uint32_t rowToken = (token & ~0x7FFu) | ((SVGA3dShader_RegNum(token) + r) & 0x7FF);
         if (SVGA3dShader_RegNum(token) + r > 0x7FF ||
             !ShaderTransPS_Src(st, rowToken, w[6], &rows[r])) {
            return false;
         }
      }
   }

   ShaderTransInstState *head = &st->head;
   ShaderTransCondStack *cond = &head->cond;
   bool ok = true;
   switch (opcode) {
   case SVGA3DOP_MOV: case SVGA3DOP_ADD: case SVGA3DOP_MAD: case SVGA3DOP_MUL: case SVGA3DOP_DP3:
   case SVGA3DOP_DP4: case SVGA3DOP_MIN: case SVGA3DOP_MAX: case SVGA3DOP_EXP: case SVGA3DOP_LRP:
   case SVGA3DOP_FRC: case SVGA3DOP_POW: case SVGA3DOP_DSX: case SVGA3DOP_DSY:
      ShaderTransPS_Instruction(st, opcode, s, info, d);
      break;
   case SVGA3DOP_SUB: {
      UrgoOperand neg = s[1];
      // Toggled so that subtracting an already negated source adds it.
      neg.negate ^= 1;
      SM1Emit(b, URGO_OP_ADD, d, {s[0], neg});
      break;
   }
   case SVGA3DOP_RCP:
      ShaderTransInst_Rcp(b, false, d, s[0]);
      break;
   case SVGA3DOP_RSQ:
      ShaderTransInst_Rsq(b, false, d, s[0]);
      break;
   case SVGA3DOP_LOG:
      ShaderTransInst_Log(b, false, d, s[0]);
      break;
   case SVGA3DOP_M4x4: case SVGA3DOP_M4x3: case SVGA3DOP_M3x4: case SVGA3DOP_M3x3:
   case SVGA3DOP_M3x2: {
      const uint32_t k = opcode - SVGA3DOP_M4x4;
      ShaderTransInst_MatrixMultiply(b, kMatrixDot[k], kMatrixRows[k], rows, d, s[0]);
      break;
   }
   case SVGA3DOP_RET:
      if (!head->inSubroutine) {
         /* The main program ends here: the tail goes before its RET. */
         ShaderTransPS_WriteTail(st);
         // A return inside a conditional or loop may not be taken, so only one at the outermost
         // level marks the main program as finished.
         if (ShaderTransCond_IsEmpty(cond) && head->loop.depth == 0) {
            st->mainReturned = 1;
         }
      }
      ok = ShaderTransInst_Return(head);
      break;
   case SVGA3DOP_LABEL:
      // Applies at most once: mainReturned is set here, and also by an outermost return, so later
      // labels skip it and the tail is not written a second time.
      if (!st->mainReturned && !head->inSubroutine && ShaderTransCond_IsEmpty(cond) &&
          head->loop.depth == 0) {
         /* A main program that runs into its first subroutine ends there. */
         ShaderTransPS_WriteTail(st);
         ok = ShaderTransInst_Return(head);
         st->mainReturned = 1;
      }
      // The label is opened only if the implied return succeeded.
      ok = ok && ShaderTransInst_Label(head, inst);
      break;
   case SVGA3DOP_CRS:
      ShaderTransInst_Crs(b, s, d);
      break;
   case SVGA3DOP_ABS: {
      UrgoOperand a = s[0];
      // The magnitude replaces the sign modifier of the source, so abs of a negated operand is
      // still positive.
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
   case SVGA3DOP_TEX:
   case SVGA3DOP_TEXLDD:
   case SVGA3DOP_TEXLDL:
      ok = PSSample(st, opcode, inst, s, d);
      break;
   case SVGA3DOP_CMP:
      ShaderTransInst_Cmp(b, d, s[0], s[1], s[2]);
      break;
   case SVGA3DOP_DP2ADD:
      PSDp2Add(b, s, d);
      break;
   case SVGA3DOP_SETP:
      ShaderTransInst_Compare(b, w[0], s, d);
      break;
   default:
      // Two results come back: the return value tells whether the opcode is a flow-control one at
      // all, and ok whether its translation worked.
      if (!ShaderTransInst_FlowControl(head, opcode, w, s, &ok)) {
         return false;   /* ps_1_x and vertex-only instructions, phase */
      }
      break;
   }
   if (!ok) {
      return false;
   }
   // Merges the temp into the real destination under the predicate token, which follows the four
   // source pairs in words[11]. Since this comes last, a predicated setp still tests the old
   // predicate: its new value is in the temp until now.
   if (predicated) {
      ShaderTransInst_PredicatedWriteBack(b, ShaderTransPS_PredicateRegister(st), w[11], real, d);
   }
   return true;
}
