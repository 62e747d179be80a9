/*
 * shaderTransPS1.h --
 *
 *    Pixel shaders ps_1_0 to ps_1_4 as URGO fragment programs: constants
 *    clamped to [-1, 1], arithmetic source modifiers and result shifts,
 *    co-issued pairs that read before either writes, the texture
 *    addressing instructions (shaderTransPS1Tex.cpp), the fixed-function
 *    pixel tail, and the result colour clamped to [0, 1] into colour
 *    output 0.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "shaderTransSM1.h"

struct Shim3DCaps;

typedef struct ShaderTransPS1State {
   ShaderTransInstState head;
   UrgoEmitContext *builder;
   const FFPKey *key;            /* the pixel part is read through it too */
   uint8_t fixedVaryingRegisters;
   SVGA3dShaderReader reader;
   uint32_t redirectToken;
   UrgoOperand redirect;
   UrgoOperand shiftDst;
   UrgoOperand shiftTemp;
   uint32_t shift;
   UrgoOperand pendingTexture;
   uint32_t pendingTextureReg;
   UrgoOperand accumulator;      /* the open texture matrix; NULL file: none */
   int32_t padStart;             /* index of its first pad; -1: none */
   uint32_t instIndex;
   UrgoOperand clampedConsts[8];
   UrgoOperand definedConsts[8];
   UrgoOperand colours[2];
   UrgoOperand temps[6];
   UrgoOperand texCoords[6];
   UrgoOperand texRegs[6];
   UrgoOperand samplers[6];
   uint8_t comparison[6];
   UrgoOperand spare;   /* every register outside the ps_1_x files */
} ShaderTransPS1State;

bool ShaderTransPS_TranslatePS1(UrgoEmitContext *builder, const FFPKey *key, uint32_t tokenCount,
                                const uint32_t *tokens, const struct Shim3DCaps *caps);

UrgoOperand ShaderTransPS1_Src(ShaderTransPS1State *s, uint32_t token);
UrgoOperand ShaderTransPS1_Dst(ShaderTransPS1State *s, uint32_t token);
UrgoOperand ShaderTransPS1_DstRegister(ShaderTransPS1State *s, uint32_t token);
UrgoOperand ShaderTransPS1_ApplySourceModifier(ShaderTransPS1State *s, uint32_t token,
                                               UrgoOperand op);
UrgoOperand ShaderTransPS1_NewTemp(UrgoEmitContext *builder);
UrgoOperand ShaderTransPS1_NullOperand(void);
/* The operand with all four selectors equal to its selector for component c (0-3). */
inline UrgoOperand
ShaderTransPS1_ReplicateComponent(UrgoOperand op, uint32_t c)
{
   return ShaderTransInst_ReplicateComponent(c, op);
}
void ShaderTransPS1_EmitMov(UrgoEmitContext *b, UrgoOperand dst, UrgoOperand a);
void ShaderTransPS1_EmitAdd(UrgoEmitContext *b, UrgoOperand dst, UrgoOperand a, UrgoOperand c);
void ShaderTransPS1_EmitMul(UrgoEmitContext *b, UrgoOperand dst, UrgoOperand a, UrgoOperand c);
void ShaderTransPS1_EmitMad(UrgoEmitContext *b, UrgoOperand dst, UrgoOperand a, UrgoOperand c,
                            UrgoOperand d);
void ShaderTransPS1_EmitDp3(UrgoEmitContext *b, UrgoOperand dst, UrgoOperand a, UrgoOperand c);
void ShaderTransPS1_EmitRcp(UrgoEmitContext *b, UrgoOperand dst, UrgoOperand a);

/* The texture-addressing instructions (shaderTransPS1Tex.cpp). */
UrgoOperand ShaderTransPS1_TexCoordInput(ShaderTransPS1State *s, uint32_t n);
void ShaderTransPS1_SampleStage(ShaderTransPS1State *s, uint32_t n, UrgoOperand dst,
                                UrgoOperand coord);
void ShaderTransPS1_ColorKeyTest(const FFPKey *key, UrgoEmitContext *b,
                                 const SVGA3dShaderInstruction *inst, UrgoOperand sampled);
void ShaderTransPS1_BumpTransform(UrgoEmitContext *b, uint32_t n, UrgoOperand o, UrgoOperand base,
                                  UrgoOperand p, UrgoOperand i);
void ShaderTransPS1_Reflect(UrgoEmitContext *b, UrgoOperand r, UrgoOperand n, UrgoOperand e);
void ShaderTransPS1_ReleaseAccumulator(ShaderTransPS1State *s);
bool ShaderTransPS1_TexM3x2Depth(ShaderTransPS1State *s, const SVGA3dShaderInstruction *inst);
bool ShaderTransPS1_TexM3x3VSpec(ShaderTransPS1State *s, const SVGA3dShaderInstruction *inst);
void ShaderTransPS1_TexDepth(ShaderTransPS1State *s, uint32_t dstToken);
/*
 * One texture instruction (opcodes 64-77, 82-87 and 89) of the version
 * the reader holds; false rejects the shader.
 */
bool ShaderTransPS1_TexInstruction(ShaderTransPS1State *s, const SVGA3dShaderInstruction *inst);
