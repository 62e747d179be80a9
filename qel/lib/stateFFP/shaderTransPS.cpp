/*
 * shaderTransPS.cpp --
 *
 *    Entry of the ps_2_0 to ps_3_0 translator: the state, colour output 0
 *    (a temporary when the fixed-function tail still changes it), the
 *    known-shader label, the copy of the inputs that relative reads index,
 *    the input, sampler, vPos and vFace declarations and the epilogue.
 */
#include <stddef.h>
#include <string.h>

#include "shaderTransPS.h"
#include "urgoScan.h"

namespace {

const float kZeroOne[4] = {0.0f, 0.0f, 0.0f, 1.0f};

bool
PSTailActive(const ShaderTransPSState *st)
{
   return StateFFPKey_FogEnabled((uint8_t)st->fogControl) ||
          StateFFPKey_AlphaTestActive(st->pixelKey) || st->key->srgbWrite;
}

/*
 * Guest streams may reach the builder's tables; the translation ends
 * with false before a fatal check would. The margins hold what one
 * instruction or the epilogue adds at most.
 */
bool
PSNearLimit(ShaderTransPSState *st)
{
   if (st->builder->tempCount + 64 >= SHADER_TRANS_TEMP_LIMIT ||
       st->builder->immediateCount + 32 >= URGO_EMIT_MAX_IMMEDIATES ||
       st->head.loop.overLimit) {
      st->overLimit = 1;
   }
   return st->overLimit != 0;
}

/*
 * An input at the layout's register, or the next free one without a
 * layout; an unassigned layout entry reads as (0, 0, 0, 1).
 */
UrgoOperand
PSInput(ShaderTransPSState *st, bool haveLayout, uint8_t reg, uint32_t semantic,
        uint32_t index, uint32_t interpolation, uint32_t mask)
{
   if (!haveLayout) {
      return UrgoEmit_InputNext(st->builder, semantic, index, interpolation, mask);
   }
   if (reg == PS_LAYOUT_UNASSIGNED) {
      return UrgoEmit_ImmFloat(st->builder, kZeroOne, 4);
   }
   return UrgoEmit_Input(st->builder, semantic, index, reg, interpolation, mask);
}

/* An input operand formed directly: it declares nothing. */
UrgoOperand
PSInputRegister(uint32_t reg)
{
   UrgoOperand op = UrgoEmit_Temp(reg);
   op.file = URGO_FILE_IN;
   return op;
}

/* The ps_3_0 inputs v0-v9 the stream declares, as a mask. */
uint32_t
PSDeclaredInputs(uint32_t tokenCount, const uint32_t *tokens)
{
   SVGA3dShaderReader reader;
   uint32_t mask = 0;
   if (!SVGA3dShader_BeginRead(tokens, tokenCount * 4, true, &reader) ||
       (reader.version & 0xFFFF) < 0x0300) {
      return 0;
   }
   SVGA3dShaderInstruction inst;
   SVGA3dShaderOpcodeInfo info;
   while (SVGA3dShader_ReadToken(&reader, &inst, &info)) {
      if (SVGA3dShader_Opcode(inst.words[0]) == SVGA3DOP_DCL &&
          SVGA3dShader_RegType(inst.words[2]) == SVGA3DREG_INPUT &&
          SVGA3dShader_RegNum(inst.words[2]) < PS_INPUTS) {
         mask |= 1u << SVGA3dShader_RegNum(inst.words[2]);
      }
   }
   return mask;
}

bool
PSDeclareMisc(ShaderTransPSState *st, uint32_t reg)
{
   UrgoEmitContext *b = st->builder;
   const bool layout = st->key->ps3LayoutValid != 0;
   if (!st->model3 || reg > 1) {
      return false;
   }
   if (reg == 0) {
      if (st->vPos.file != URGO_FILE_NULL) {
         return false;
      }
      const uint8_t at = st->key->ps3Layout[11];
      if (layout && at == PS_LAYOUT_UNASSIGNED) {
         return false;   /* the link found no register for it */
      }
      const UrgoOperand position =
         PSInput(st, layout, at, URGO_SEM_POSITION, 0, URGO_INTERP_LINEAR, 0xF);
      const UrgoOperand t = ShaderTransInst_NewTemp(b);
      const float half[4] = {0.5f, 0.5f, 0.0f, 0.0f};
      UrgoOperand offset = UrgoEmit_ImmFloat(b, half, 4);
      offset.negate = 1;
      SM1Emit(b, URGO_OP_ADD, t, {position, offset});
      st->vPos = t;
      return true;
   }
   if (st->vFace.file != URGO_FILE_NULL) {
      return false;
   }
   const uint8_t at = st->key->ps3Layout[10];
   if (layout && at == PS_LAYOUT_UNASSIGNED) {
      return false;
   }
   UrgoOperand face =
      PSInput(st, layout, at, URGO_SEM_IS_FRONTFACE, 0, URGO_INTERP_CONSTANT, 0x1);
   if (st->nativeFrontFace) {
      const UrgoOperand t = ShaderTransInst_NewTemp(b);
      /* Made in turn: argument order would leave the immediates' order to the compiler. */
      const UrgoOperand front = SM1Float(b, 1.0f);
      const UrgoOperand back = SM1Float(b, -1.0f);
      ShaderTransInst_EmitMovc(b, SM1Masked(t, 0x1), ShaderTransInst_ReplicateComponent(0, face),
                               front, back);
      face = t;
   }
   st->vFace = face;
   return true;
}

} // namespace

bool
ShaderTransPS_Declare(ShaderTransPSState *st, uint32_t usageToken, uint32_t regToken)
{
   UrgoEmitContext *b = st->builder;
   const FFPKey *key = st->key;
   const uint32_t reg = SVGA3dShader_RegNum(regToken);
   const bool centroid = ((regToken >> 22) & 1) != 0;
   const uint32_t colourInterp =
      key->flatShade ? URGO_INTERP_CONSTANT : URGO_INTERP_PERSPECTIVE_CENTROID;
   const uint32_t plainInterp =
      centroid ? URGO_INTERP_PERSPECTIVE_CENTROID : URGO_INTERP_PERSPECTIVE;
   switch (SVGA3dShader_RegType(regToken)) {
   case SVGA3DREG_ADDR:   /* t# */
      if (st->model3 || reg > 7 || st->inputs[2 + reg].file != URGO_FILE_NULL) {
         return false;
      }
      st->inputs[2 + reg] = PSInput(st, st->fixedVaryingRegisters, key->ps2Layout[2 + reg],
                                    URGO_SEM_GENERIC, reg, plainInterp, 0xF);
      return true;
   case SVGA3DREG_INPUT: {
      if (!st->model3) {
         if (reg > 1 || st->inputs[reg].file != URGO_FILE_NULL) {
            return false;
         }
         st->inputs[reg] = PSInput(st, st->fixedVaryingRegisters, key->ps2Layout[reg],
                                   URGO_SEM_COLOR, reg, colourInterp, 0xF);
         return true;
      }
      const uint32_t usage = usageToken & 0x1F;
      if (reg > 9 || st->inputs[reg].file != URGO_FILE_NULL || usage > 13) {
         return false;
      }
      uint32_t semantic, index;
      UrgoScan_SemanticFromUsage(usage, (usageToken >> 16) & 0xF, &semantic, &index);
      const uint32_t interp = usage == 10 ? colourInterp : plainInterp;
      st->inputs[reg] =
         PSInput(st, key->ps3LayoutValid != 0, key->ps3Layout[reg], semantic, index, interp, 0xF);
      return true;
   }
   case SVGA3DREG_SAMPLER: {
      if (reg > 15 || st->samplerDimensions[reg] != 0) {
         return true;   /* the first declaration holds */
      }
      const uint32_t kind = StateFFPKey_SamplerKind(key, reg);
      st->samplerDimensions[reg] = kind == 2 ? 3 : kind == 3 ? 4 : 2;
      st->samplerComparison[reg] = kind == 4;
      st->samplers[reg] = UrgoEmit_Sampler(b, reg, kind == 4);
      return true;
   }
   case SVGA3DREG_MISCTYPE:
      return PSDeclareMisc(st, reg);
   default:
      return true;
   }
}

void
ShaderTransPS_WriteTail(ShaderTransPSState *st)
{
   UrgoEmitContext *b = st->builder;
   const UrgoOperand c = st->colours[0];
   StateFFPKey_EmitAlphaTest(b, st->pixelKey, c);
   if (StateFFPKey_FogEnabled((uint8_t)st->fogControl)) {
      /* The specular colour is never read: its bit is clear in the copy. */
      StateFFPKey_EmitFog(b, (uint8_t)st->fogControl, st->caps, c, ShaderTransInst_NullOperand());
   }
   StateFFPKey_EmitSRGBWrite(b, st->pixelKey, c);
   if (st->colourIsTemp) {
      const UrgoOperand o = UrgoEmit_OutputAt(b, URGO_SEM_COLOR, 0, 0, 0xF);
      UrgoOperand src = c;
      src.writeMask = 0xF;
      SM1Emit(b, URGO_OP_MOV, o, {src});
   }
}

bool
ShaderTransPS_Translate(UrgoEmitContext *builder, const FFPKey *key, const uint8_t *pixelKey,
                        uint32_t tokenCount, const uint32_t *tokens, const Shim3DCaps *caps)
{
   ShaderTransPSState state;
   memset(&state, 0, offsetof(ShaderTransPSState, floatConstants));
   ShaderTransPSState *st = &state;
   st->head.builder = builder;
   st->builder = builder;
   st->key = key;
   st->pixelKey = pixelKey;
   st->caps = caps;
   st->nativeFrontFace = caps->nativeFrontFace;
   st->fixedVaryingRegisters = caps->explicitVaryingLayout;
   if (!SVGA3dShader_BeginRead(tokens, tokenCount * 4, true, &st->reader)) {
      return false;
   }
   /* ps_1_x streams have a translator of their own; their registers differ. */
   const uint32_t model = st->reader.version & 0xFFFF;
   if (model < 0x0200) {
      return false;
   }
   st->model3 = model >= 0x0300;
   st->fogControl = key->fogControl & ~0x2u;

   if (PSTailActive(st)) {
      st->colours[0] = ShaderTransInst_NewTemp(builder);
      st->colourIsTemp = 1;
   } else {
      st->colours[0] = UrgoEmit_Output(builder, URGO_SEM_COLOR, 0, 0xF);
   }

   if (caps->detectKnownShaders && key->alphaFunc == 0 &&
       !StateFFPKey_FogEnabled((uint8_t)st->fogControl) && !key->srgbWrite) {
      const uint32_t id = ShaderKnown_Match(tokens, tokenCount, true);
      if (id != 0) {
         UrgoEmit_SetFSKind(builder, id);
      }
   }

   if (key->ps3LayoutValid && key->ps3Layout[12]) {
      st->relativeCopy = 1;
      /* Only inputs the stream declares have a register to copy from. */
      const uint32_t declared = PSDeclaredInputs(tokenCount, tokens);
      UrgoEmit_DeclareIndexableTemp(builder, 0, PS_INPUTS, 0xF);
      for (uint32_t j = 0; j < PS_INPUTS; j++) {
         UrgoOperand element = UrgoEmit_Temp(0);
         element.file = URGO_FILE_TEMPX;
         element.indexDim = 2;
         element.index0 = j;
         element.index1 = 0;
         const uint8_t reg = key->ps3Layout[j];
         /* An unassigned input reads (0, 0, 0, 1) through the array as well. */
         const UrgoOperand src = reg == PS_LAYOUT_UNASSIGNED || ((declared >> j) & 1) == 0
                                    ? UrgoEmit_ImmFloat(builder, kZeroOne, 4)
                                    : PSInputRegister(reg);
         SM1Emit(builder, URGO_OP_MOV, element, {src});
      }
   }

   SVGA3dShaderInstruction inst;
   SVGA3dShaderOpcodeInfo info;
   bool failed = false;
   while (!failed && SVGA3dShader_ReadToken(&st->reader, &inst, &info)) {
      failed = PSNearLimit(st) || !ShaderTransPS_TranslateInstruction(st, &inst, info);
      ShaderTransInst_EndInstruction(&st->head);
   }
   if (failed || PSNearLimit(st) || SVGA3dShader_ReaderFailed(&st->reader)) {
      return false;
   }
   if (!st->mainReturned) {
      ShaderTransPS_WriteTail(st);
   }
   UrgoEmit_Inst(builder, URGO_OP_END, 0, NULL, 0, NULL, UrgoInstExtras{});
   /* A subroutine still open at the end lacks its ret: the flow would not close. */
   return ShaderTransInst_LabelsComplete(builder) && ShaderTransCond_IsEmpty(&st->head.cond) &&
          !st->head.inSubroutine;
}
