/*
 * shaderTransVS.h --
 *
 *    The Direct3D 9 vertex shader translator (vs_1_0 to vs_3_0): one guest
 *    token stream becomes the body of an URGO vertex program written into
 *    a builder the caller made for the vertex stage. shaderTransVS.cpp has
 *    the entry, the output layout and the epilogue, shaderTransVSOperand.cpp
 *    the register mapping, shaderTransVSInst.cpp the instructions.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "shaderParseSM1.h"
#include "shaderTransSM1.h"
#include "shim3D.h"
#include "stateFFPKey.h"
#include "urgoEmit.h"

/* D3D9 declaration usages; 14 marks a free table entry. */
enum {
   VS_USAGE_POSITION = 0,
   VS_USAGE_PSIZE = 4,
   VS_USAGE_TEXCOORD = 5,
   VS_USAGE_COLOR = 10,
   VS_USAGE_FOG = 11,
   VS_USAGE_FREE = 14,
};

#define VS_OUTPUT_LAYOUT 15
#define VS_INPUTS 16
#define VS_OUTPUTS 12

typedef struct VSUsageEntry {
   uint32_t usage;
   uint8_t usageIndex;
} VSUsageEntry;

/* Per input register v0-v15: declared usage and usage index. */
typedef struct VSInputUsageMap {
   uint8_t entries[VS_INPUTS][2];
} VSInputUsageMap;

typedef struct ShaderTransVSState {
   ShaderTransInstState head;     /* its cond field is the control-flow stack */
   UrgoEmitContext *builder;
   const FFPKey *key;
   VSUsageEntry outputLayout[VS_OUTPUT_LAYOUT];
   SVGA3dShaderReader reader;
   uint8_t constantsRelative;
   uint8_t inputsRelative;
   uint8_t outputsRelative;
   uint8_t mainReturned;
   UrgoOperand inputs[VS_INPUTS];
   UrgoOperand boolConstants[16];
   UrgoOperand intConstants[16];
   UrgoOperand samplers[4];
   UrgoOperand fog;
   UrgoOperand colours[2];
   UrgoOperand texCoords[8];
   UrgoOperand outputs[VS_OUTPUTS];
   UrgoOperand position;
   UrgoOperand pointSize;
   UrgoOperand positionOutput;
   UrgoOperand temporaries[32];
   UrgoOperand addressRegister;
   UrgoOperand predicateRegister;
   uint32_t samplerDimensions[4];
   uint8_t samplerComparison[4];
   uint8_t fixedVaryingRegisters;
   uint8_t convertVertexInputs;
   uint32_t inputDeclarations[VS_INPUTS][2];
   uint32_t inputDeclarationCount;
   /* Register of a vs_3_0 PSIZE declaration, for a layout without PSIZE 0. */
   uint32_t pointSizeDeclRegister;
   /* Sticky: the guest stream reached a builder limit. */
   uint8_t overLimit;
   /*
    * c0-c255 as guest references and as defined by def. These two arrays
    * are most of the record, so they stay last and are not zeroed: bit c
    * of a mask says entry c has been created.
    */
   uint64_t floatConstantMask[4];
   uint64_t definedConstantMask[4];
   UrgoOperand floatConstants[256];
   UrgoOperand definedConstants[256];
} ShaderTransVSState;

/* Key fields read by the translator. */
static inline uint32_t
ShaderTransVS_ClipPlaneMask(const FFPKey *key)
{
   return (key->drawBits >> 1) & 0x3F;
}

static inline bool
ShaderTransVS_PointSizeNeeded(const FFPKey *key)
{
   return (key->drawBits & 0x80) != 0;
}

bool ShaderTransVS_Translate(UrgoEmitContext *builder, uint32_t tokenCount,
                             const uint32_t *tokens, const FFPKey *key, const Shim3DCaps *caps,
                             VSInputUsageMap *inputMap);
bool ShaderTransVS_ScanDeclarations(uint32_t tokenCount, const uint32_t *tokens,
                                    bool pointSizeNeeded, VSUsageEntry outputs[VS_OUTPUT_LAYOUT],
                                    VSUsageEntry inputs[VS_INPUTS]);
void ShaderTransVS_WriteOutputs(ShaderTransVSState *state);
UrgoOperand ShaderTransVS_NewTemp(UrgoEmitContext *builder);
UrgoOperand ShaderTransVS_PredicateRegister(ShaderTransVSState *state);

/* Operands. */
bool ShaderTransVS_SourceRegister(ShaderTransVSState *state, uint32_t sourceToken,
                                  UrgoOperand *out);
bool ShaderTransVS_SourceOperand(ShaderTransVSState *state, uint64_t sourcePair,
                                 UrgoOperand *out);
bool ShaderTransVS_DestinationOperand(ShaderTransVSState *state, uint32_t dstToken,
                                      uint32_t relToken, UrgoOperand *out);

/* Instructions. */
bool ShaderTransVS_Instruction(ShaderTransVSState *state, SVGA3dShaderOpcodeInfo info,
                               SVGA3dShaderInstruction instruction);
void ShaderTransVS_EmitDirect(UrgoEmitContext *builder, uint32_t version, uint32_t opcode,
                              const UrgoOperand *srcs, SVGA3dShaderOpcodeInfo info,
                              UrgoOperand d);
bool ShaderTransVS_Lit(UrgoEmitContext *builder, UrgoOperand d, UrgoOperand s0);
void ShaderTransVS_Logp(UrgoEmitContext *builder, uint32_t version, UrgoOperand d,
                        UrgoOperand s0);
void ShaderTransVS_EmitMov(UrgoEmitContext *builder, UrgoOperand dst, UrgoOperand src);
void ShaderTransVS_EmitEx2(UrgoEmitContext *builder, UrgoOperand dst, UrgoOperand src);
