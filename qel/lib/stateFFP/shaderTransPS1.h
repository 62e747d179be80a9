/*
 * shaderTransPS1.h --
 *
 *    Pixel shaders ps_1_0 to ps_1_4 as URGO fragment programs: constants
 *    clamped to [-1, 1], arithmetic source modifiers and result shifts,
 *    co-issued pairs that read before either writes, and the result
 *    colour clamped to [0, 1] into colour output 0.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "shaderTransSM1.h"

struct Shim3DCaps;

typedef struct ShaderTransPS1State {
   ShaderTransInstState head;
   UrgoEmitContext *builder;
   const FFPKey *key;
   SVGA3dShaderReader reader;
   uint32_t redirectToken;
   UrgoOperand redirect;
   UrgoOperand shiftDst;
   UrgoOperand shiftTemp;
   uint32_t shift;
   UrgoOperand pendingTexture;
   uint32_t pendingTextureReg;
   uint32_t instIndex;
   UrgoOperand clampedConsts[8];
   UrgoOperand definedConsts[8];
   UrgoOperand colours[2];
   UrgoOperand temps[6];
   UrgoOperand texCoords[6];
   UrgoOperand texRegs[6];
   UrgoOperand spare;   /* every register outside the ps_1_x files */
} ShaderTransPS1State;

bool ShaderTransPS_TranslatePS1(UrgoEmitContext *builder, const FFPKey *key, uint32_t tokenCount,
                                const uint32_t *tokens, const struct Shim3DCaps *caps);

UrgoOperand ShaderTransPS1_Src(ShaderTransPS1State *s, uint32_t token);
UrgoOperand ShaderTransPS1_Dst(ShaderTransPS1State *s, uint32_t token);
UrgoOperand ShaderTransPS1_DstRegister(ShaderTransPS1State *s, uint32_t token);
UrgoOperand ShaderTransPS1_ApplySourceModifier(ShaderTransPS1State *s, uint32_t token,
                                               UrgoOperand op);
