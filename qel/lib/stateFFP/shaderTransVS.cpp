/*
 * shaderTransVS.cpp --
 *
 *    Entry of the vertex shader translator: the declaration scan that the
 *    key builder also uses, the output layout, the first pass that
 *    declares every output written, the defaults in front of the body and
 *    the epilogue (point size, relative outputs, clip distances).
 */
#include <stddef.h>
#include <string.h>

#include "shaderTransVS.h"
#include "urgoScan.h"
#include "vm_assert.h"

namespace {

bool
VSIsModel3(uint32_t version)
{
   return (version & 0xFFFF) >= 0x0300;
}

void
VSSetEntry(VSUsageEntry *entry, uint32_t usage, uint32_t usageIndex)
{
   entry->usage = usage;
   entry->usageIndex = (uint8_t)usageIndex;
}

/* A table entry's register, or -1: the first entry with usage and index. */
int
VSFindEntry(const VSUsageEntry *table, uint32_t count, uint32_t usage, uint32_t usageIndex)
{
   for (uint32_t i = 0; i < count; i++) {
      if (table[i].usage == usage && table[i].usageIndex == usageIndex) {
         return (int)i;
      }
   }
   return -1;
}

/* An output declared at a fixed register with the capability, else in order. */
UrgoOperand
VSDeclareOutput(ShaderTransVSState *st, uint32_t semantic, uint32_t index, uint32_t reg,
                uint32_t mask)
{
   if (st->fixedVaryingRegisters) {
      return UrgoEmit_OutputAt(st->builder, semantic, index, reg, mask);
   }
   return UrgoEmit_Output(st->builder, semantic, index, mask);
}

/* The first pass: relative reads and the outputs written below vs_3_0. */
bool
VSFirstPass(ShaderTransVSState *st, uint32_t tokenCount, const uint32_t *tokens)
{
   SVGA3dShaderReader reader;
   if (!SVGA3dShader_BeginRead(tokens, tokenCount * 4, false, &reader)) {
      return false;
   }
   const bool model3 = VSIsModel3(reader.version);
   SVGA3dShaderInstruction inst;
   SVGA3dShaderOpcodeInfo info;
   while (SVGA3dShader_ReadToken(&reader, &inst, &info)) {
      const uint32_t opcode = SVGA3dShader_Opcode(inst.words[0]);
      if (opcode == SVGA3DOP_DCL || opcode == SVGA3DOP_DEF || opcode == SVGA3DOP_DEFI ||
          opcode == SVGA3DOP_DEFB || opcode == SVGA3DOP_COMMENT || opcode == SVGA3DOP_PHASE) {
         continue;
      }
      if (!(st->inputsRelative && st->constantsRelative)) {
         for (uint32_t i = 0; i < info.srcCount && i < 4; i++) {
            const uint32_t token = inst.words[3 + 2 * i];
            if (!SVGA3dShader_IsRelative(token)) {
               continue;
            }
            const uint32_t type = SVGA3dShader_RegType(token);
            if (type == SVGA3DREG_INPUT) {
               st->inputsRelative = 1;
            } else if (type == SVGA3DREG_CONST) {
               st->constantsRelative = 1;
            }
         }
      }
      if (info.dstCount == 0) {
         continue;
      }
      const uint32_t dst = inst.words[1];
      const uint32_t reg = SVGA3dShader_RegNum(dst);
      switch (SVGA3dShader_RegType(dst)) {
      case SVGA3DREG_RASTOUT:
         if (reg == 1 && st->fog.file == URGO_FILE_NULL) {
            st->fog = VSDeclareOutput(st, URGO_SEM_FOG, 0, 11, 0xF);
         } else if (reg == 2) {
            if (((dst >> 16) & 1) == 0) {
               return false;
            }
            if (st->pointSize.file == URGO_FILE_NULL) {
               st->pointSize = SM1Masked(ShaderTransVS_NewTemp(st->builder), 0x1);
            }
         }
         break;
      case SVGA3DREG_ATTROUT:
      case SVGA3DREG_COLOROUT:
         if (reg > 1) {
            return false;
         }
         if (st->colours[reg].file == URGO_FILE_NULL) {
            st->colours[reg] = VSDeclareOutput(st, URGO_SEM_COLOR, reg, reg + 1, 0xF);
            st->colours[reg].saturate = 1;
         }
         break;
      case SVGA3DREG_TEXCRDOUT:
         if (!model3) {
            if (reg > 7) {
               return false;
            }
            if (st->texCoords[reg].file == URGO_FILE_NULL) {
               st->texCoords[reg] = VSDeclareOutput(st, URGO_SEM_GENERIC, reg, reg + 3, 0xF);
            }
         } else if (SVGA3dShader_IsRelative(dst)) {
            st->outputsRelative = 1;
         }
         break;
      default:
         break;
      }
   }
   return true;
}

/*
 * Guest streams may reach the builder's tables; the translation ends
 * with false before a fatal check would. The margins hold what one
 * instruction or the epilogue adds at most.
 */
bool
VSNearLimit(ShaderTransVSState *st)
{
   if (st->builder->tempCount + 64 >= SHADER_TRANS_TEMP_LIMIT ||
       st->builder->immediateCount + 32 >= URGO_EMIT_MAX_IMMEDIATES) {
      st->overLimit = 1;
   }
   return st->overLimit != 0;
}

} // namespace

UrgoOperand
ShaderTransVS_NewTemp(UrgoEmitContext *builder)
{
   return UrgoEmit_Temp(UrgoEmit_AllocTemps(builder, 1));
}

UrgoOperand
ShaderTransVS_PredicateRegister(ShaderTransVSState *state)
{
   if (state->predicateRegister.file == URGO_FILE_NULL) {
      state->predicateRegister = ShaderTransVS_NewTemp(state->builder);
   }
   return state->predicateRegister;
}

bool
ShaderTransVS_ScanDeclarations(uint32_t tokenCount, const uint32_t *tokens,
                               bool pointSizeNeeded, VSUsageEntry outputs[VS_OUTPUT_LAYOUT],
                               VSUsageEntry inputs[VS_INPUTS])
{
   for (uint32_t i = 0; i < VS_OUTPUT_LAYOUT; i++) {
      VSSetEntry(&outputs[i], VS_USAGE_FREE, 0);
   }
   for (uint32_t i = 0; i < VS_INPUTS; i++) {
      VSSetEntry(&inputs[i], VS_USAGE_FREE, 0);
   }
   SVGA3dShaderReader reader;
   if (!SVGA3dShader_BeginRead(tokens, tokenCount * 4, false, &reader)) {
      return false;
   }
   const bool model3 = VSIsModel3(reader.version);
   SVGA3dShaderInstruction inst;
   SVGA3dShaderOpcodeInfo info;
   while (SVGA3dShader_ReadToken(&reader, &inst, &info)) {
      const uint32_t opcode = SVGA3dShader_Opcode(inst.words[0]);
      if (opcode == SVGA3DOP_DCL) {
         const uint32_t usageToken = inst.words[1];
         const uint32_t regToken = inst.words[2];
         const uint32_t reg = SVGA3dShader_RegNum(regToken);
         VSUsageEntry *entry;
         switch (SVGA3dShader_RegType(regToken)) {
         case SVGA3DREG_INPUT:
            if (reg > 15) {
               return false;
            }
            entry = &inputs[reg];
            break;
         case SVGA3DREG_TEXCRDOUT:
            if (!model3 || reg > 11) {
               return false;
            }
            entry = &outputs[reg];
            break;
         default:
            continue;
         }
         const uint32_t usage = usageToken & 0x1F;
         if (entry->usage != VS_USAGE_FREE || usage > 13) {
            return false;
         }
         VSSetEntry(entry, usage, (usageToken >> 16) & 0xF);
         continue;
      }
      if (model3 || info.dstCount == 0 || opcode == SVGA3DOP_DEF ||
          opcode == SVGA3DOP_DEFI || opcode == SVGA3DOP_DEFB) {
         continue;
      }
      const uint32_t reg = SVGA3dShader_RegNum(inst.words[1]);
      switch (SVGA3dShader_RegType(inst.words[1])) {
      case SVGA3DREG_RASTOUT:
         if (reg == 0) {
            VSSetEntry(&outputs[0], VS_USAGE_POSITION, 0);
         } else if (reg == 1) {
            VSSetEntry(&outputs[11], VS_USAGE_FOG, 0);
         } else if (reg == 2) {
            VSSetEntry(&outputs[12], VS_USAGE_PSIZE, 0);
         } else {
            return false;
         }
         break;
      case SVGA3DREG_ATTROUT:
      case SVGA3DREG_COLOROUT:
         if (reg > 1) {
            return false;
         }
         VSSetEntry(&outputs[reg + 1], VS_USAGE_COLOR, reg);
         break;
      case SVGA3DREG_TEXCRDOUT:
         if (reg > 7) {
            return false;
         }
         VSSetEntry(&outputs[reg + 3], VS_USAGE_TEXCOORD, reg);
         break;
      default:
         break;
      }
   }
   if (SVGA3dShader_ReaderFailed(&reader)) {
      return false;
   }
   if (pointSizeNeeded && VSFindEntry(outputs, VS_OUTPUT_LAYOUT, VS_USAGE_PSIZE, 0) < 0) {
      const int free = VSFindEntry(outputs, VS_OUTPUT_LAYOUT, VS_USAGE_FREE, 0);
      VERIFY(free >= 0);
      VSSetEntry(&outputs[free], VS_USAGE_PSIZE, 0);
   }
   return true;
}

void
ShaderTransVS_WriteOutputs(ShaderTransVSState *st)
{
   UrgoEmitContext *b = st->builder;
   if (st->outputsRelative) {
      for (uint32_t j = 0; j < VS_OUTPUTS; j++) {
         if (st->outputs[j].file == URGO_FILE_NULL) {
            continue;
         }
         UrgoOperand element = UrgoEmit_Temp(0);
         element.file = URGO_FILE_TEMPX;
         element.indexDim = 2;
         element.index0 = j;
         element.index1 = 0;
         SM1Emit(b, URGO_OP_MOV, st->outputs[j], {element});
      }
   }
   if (st->pointSize.file != URGO_FILE_NULL || ShaderTransVS_PointSizeNeeded(st->key)) {
      UrgoOperand psize;
      if (!st->fixedVaryingRegisters) {
         psize = UrgoEmit_Output(b, URGO_SEM_PSIZE, 0, 0x1);
      } else {
         uint32_t reg = 12;
         if (VSIsModel3(st->reader.version)) {
            const int entry = VSFindEntry(st->outputLayout, VS_OUTPUT_LAYOUT, VS_USAGE_PSIZE, 0);
            reg = entry >= 0 ? (uint32_t)entry : st->pointSizeDeclRegister;
         }
         psize = UrgoEmit_OutputAt(b, URGO_SEM_PSIZE, 0, reg, 0x1);
      }
      const UrgoOperand minMax = UrgoEmit_DerivedRef(b, DERIVED_POINT_SIZE_MINMAX);
      UrgoOperand s = st->pointSize;
      if (s.file == URGO_FILE_NULL) {
         s = SM1Masked(ShaderTransVS_NewTemp(b), 0x1);
         const UrgoOperand size = UrgoEmit_DerivedRef(b, DERIVED_POINT_SIZE);
         SM1Emit(b, URGO_OP_MOV, s, {ShaderTransInst_ReplicateComponent(0, size)});
      }
      s = SM1Masked(s, 0x1);
      SM1Emit(b, URGO_OP_MAX, s,
              {ShaderTransInst_ReplicateComponent(0, s),
               ShaderTransInst_ReplicateComponent(0, minMax)});
      SM1Emit(b, URGO_OP_MIN, SM1Masked(psize, 0x1),
              {ShaderTransInst_ReplicateComponent(0, s),
               ShaderTransInst_ReplicateComponent(1, minMax)});
   }
   const uint32_t clip = ShaderTransVS_ClipPlaneMask(st->key);
   if (clip != 0) {
      UrgoOperand t = st->position;
      t.writeMask = 0xF;
      t.swizzle = URGO_SWIZZLE_IDENTITY;
      SM1Emit(b, URGO_OP_MOV, st->positionOutput, {t});
      StateRef_EmitClipDistances(b, clip, st->fixedVaryingRegisters != 0, t);
   }
}

bool
ShaderTransVS_Translate(UrgoEmitContext *builder, uint32_t tokenCount, const uint32_t *tokens,
                        const FFPKey *key, const Shim3DCaps *caps, VSInputUsageMap *inputMap)
{
   ShaderTransVSState state;
   memset(&state, 0, offsetof(ShaderTransVSState, floatConstants));
   ShaderTransVSState *st = &state;
   st->head.builder = builder;
   st->builder = builder;
   st->key = key;
   st->fixedVaryingRegisters = caps->explicitVaryingLayout;
   st->convertVertexInputs = caps->convertIntegerInputs;

   bool ok = false;
   do {
      if (!SVGA3dShader_BeginRead(tokens, tokenCount * 4, false, &st->reader)) {
         break;
      }
      const bool model3 = VSIsModel3(st->reader.version);
      if (!st->fixedVaryingRegisters) {
         st->position = UrgoEmit_Output(builder, URGO_SEM_POSITION, 0, 0xF);
      } else if (!model3) {
         st->position = UrgoEmit_OutputAt(builder, URGO_SEM_POSITION, 0, 0, 0xF);
      } else {
         VSUsageEntry inputs[VS_INPUTS];
         if (!ShaderTransVS_ScanDeclarations(tokenCount, tokens,
                                             ShaderTransVS_PointSizeNeeded(key),
                                             st->outputLayout, inputs)) {
            break;
         }
         int reg = VSFindEntry(st->outputLayout, VS_OUTPUT_LAYOUT, VS_USAGE_POSITION, 0);
         if (reg < 0) {
            reg = 0;
            /* The added point size must not take the position's register. */
            if (st->outputLayout[0].usage == VS_USAGE_PSIZE) {
               VSSetEntry(&st->outputLayout[0], VS_USAGE_FREE, 0);
               const int free = VSFindEntry(st->outputLayout + 1, VS_OUTPUT_LAYOUT - 1,
                                            VS_USAGE_FREE, 0);
               VERIFY(free >= 0);
               VSSetEntry(&st->outputLayout[free + 1], VS_USAGE_PSIZE, 0);
            }
         }
         st->position = UrgoEmit_OutputAt(builder, URGO_SEM_POSITION, 0, (uint32_t)reg, 0xF);
      }
      if (!VSFirstPass(st, tokenCount, tokens)) {
         break;
      }
      if (st->constantsRelative) {
         UrgoEmit_DeclareVSConstRange(builder, 0, 256);
      }
      if (st->outputsRelative) {
         UrgoEmit_DeclareIndexableTemp(builder, 0, VS_OUTPUTS, 0xF);
      }
      if (ShaderTransVS_ClipPlaneMask(key) != 0) {
         st->positionOutput = st->position;
         st->position = ShaderTransVS_NewTemp(builder);
      }
      const float defaults[4] = {0.0f, 0.0f, 0.0f, 1.0f};
      const UrgoOperand zeroOne = UrgoEmit_ImmFloat(builder, defaults, 4);
      for (uint32_t i = 0; i < 8; i++) {
         if (st->texCoords[i].file != URGO_FILE_NULL) {
            SM1Emit(builder, URGO_OP_MOV, st->texCoords[i], {zeroOne});
         }
      }
      for (uint32_t i = 0; i < 2; i++) {
         if (st->colours[i].file != URGO_FILE_NULL) {
            SM1Emit(builder, URGO_OP_MOV, st->colours[i], {zeroOne});
         }
      }
      if (st->fog.file != URGO_FILE_NULL) {
         SM1Emit(builder, URGO_OP_MOV, st->fog, {zeroOne});
      }

      SVGA3dShaderInstruction inst;
      SVGA3dShaderOpcodeInfo info;
      bool failed = false;
      while (!failed && SVGA3dShader_ReadToken(&st->reader, &inst, &info)) {
         failed = VSNearLimit(st) || !ShaderTransVS_Instruction(st, info, inst);
         ShaderTransInst_EndInstruction(&st->head);
      }
      if (failed || VSNearLimit(st)) {
         break;
      }
      if (!st->mainReturned) {
         ShaderTransVS_WriteOutputs(st);
      }
      if (SVGA3dShader_ReaderFailed(&st->reader)) {
         break;
      }
      UrgoEmit_Inst(builder, URGO_OP_END, 0, NULL, 0, NULL, UrgoInstExtras{});
      /* A subroutine still open at the end lacks its ret: the flow would not close. */
      if (!ShaderTransInst_LabelsComplete(builder) || !ShaderTransCond_IsEmpty(&st->head.cond) ||
          st->head.inSubroutine) {
         break;
      }
      for (uint32_t i = 0; i < st->inputDeclarationCount; i++) {
         const uint32_t usage = st->inputDeclarations[i][0];
         const uint32_t reg = SVGA3dShader_RegNum(st->inputDeclarations[i][1]);
         inputMap->entries[reg][0] = (uint8_t)(usage & 0x1F);
         inputMap->entries[reg][1] = (uint8_t)((usage >> 16) & 0xF);
      }
      ok = true;
   } while (0);
   return ok;
}
