/*
 * shaderTransPS.h --
 *
 *    The Direct3D 9 pixel shader translator for ps_2_0, ps_2_x and ps_3_0:
 *    one guest token stream becomes the body of an URGO fragment program
 *    in a builder the caller made for the fragment stage, followed by the
 *    fixed-function pixel work the shader does not do itself (alpha test,
 *    fog, sRGB encoding of colour 0). shaderTransPS.cpp has the entry, the
 *    declarations and the epilogue, shaderTransPSInst.cpp the operands and
 *    the instructions.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "shaderParseSM1.h"
#include "shaderKnownSM.h"
#include "shaderTransSM1.h"
#include "shim3D.h"
#include "stateFFPKey.h"
#include "urgoEmit.h"

#define PS_INPUTS 10
#define PS_LAYOUT_UNASSIGNED 255

typedef struct ShaderTransPSState {
   ShaderTransInstState head;      /* its cond field is the control-flow stack */
   UrgoEmitContext *builder;
   const FFPKey *key;
   const uint8_t *pixelKey;        /* the key's pixel part, for the tail emitters */
   const Shim3DCaps *caps;
   uint8_t nativeFrontFace;
   uint8_t fixedVaryingRegisters;
   SVGA3dShaderReader reader;
   /* ps_3_0: v0-v9; ps_2_0/ps_2_x: v0-v1 then t0-t7. */
   UrgoOperand inputs[PS_INPUTS];
   UrgoOperand vFace;
   UrgoOperand vPos;
   UrgoOperand colours[4];
   UrgoOperand depth;
   UrgoOperand boolConstants[16];
   UrgoOperand intConstants[16];
   UrgoOperand temporaries[32];
   UrgoOperand predicate;
   UrgoOperand samplers[16];
   uint32_t samplerDimensions[16];
   uint32_t samplerComparison[16];
   /* Fog word of the key with the specular add cleared. */
   uint32_t fogControl;
   uint8_t model3;
   uint8_t colourIsTemp;           /* oC0 is a temporary the epilogue copies out */
   uint8_t relativeCopy;           /* inputs copied into indexable array 0 */
   uint8_t mainReturned;           /* a top-level ret wrote the epilogue */
   uint8_t overLimit;              /* sticky: the stream reached a builder limit */
   /*
    * c0-c255 as guest references and as defined by def. These two arrays
    * are most of the record, so they stay last and are not zeroed: bit c
    * of a mask says entry c has been created.
    */
   uint64_t floatConstantMask[4];
   uint64_t definedConstantMask[4];
   UrgoOperand floatConstants[256];
   UrgoOperand definedConstants[256];
} ShaderTransPSState;

bool ShaderTransPS_Translate(UrgoEmitContext *builder, const FFPKey *key,
                             const uint8_t *pixelKey, uint32_t tokenCount,
                             const uint32_t *tokens, const Shim3DCaps *caps);

/* Operands (shaderTransPSInst.cpp). */
bool ShaderTransPS_Register(ShaderTransPSState *state, uint32_t registerType, uint32_t number,
                            UrgoOperand *out);
bool ShaderTransPS_SrcNoRel(ShaderTransPSState *state, uint32_t sourceToken, UrgoOperand *out);
bool ShaderTransPS_Src(ShaderTransPSState *state, uint32_t sourceToken, uint32_t relativeToken,
                       UrgoOperand *out);
UrgoOperand ShaderTransPS_PredicateRegister(ShaderTransPSState *state);
bool ShaderTransPS_Destination(ShaderTransPSState *state, uint32_t token, UrgoOperand *out);

/* Instructions. */
void ShaderTransPS_Instruction(ShaderTransPSState *state, uint32_t d3dOpcode,
                               const UrgoOperand *sources, SVGA3dShaderOpcodeInfo opcodeInfo,
                               UrgoOperand destination);
bool ShaderTransPS_TranslateInstruction(ShaderTransPSState *state,
                                        const SVGA3dShaderInstruction *inst,
                                        SVGA3dShaderOpcodeInfo info);
bool ShaderTransPS_Declare(ShaderTransPSState *state, uint32_t usageToken, uint32_t regToken);
/* Alpha test, fog, sRGB and the move to colour output 0. */
void ShaderTransPS_WriteTail(ShaderTransPSState *state);
