/*
 * shaderTransSM4.h --
 *
 *    Shader-model 4/5 programs to URGO: the entry, the translator state
 *    shared by the declaration, operand and instruction translation, and
 *    the steps the entry runs between the declarations and the body.
 *
 *    Guest input that would push the builder past one of its tables ends
 *    the translation with false (no shader is defined): the translator
 *    checks those limits itself before each builder call that guest data
 *    reaches, so the builder keeps its fatal checks for its other callers.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "shaderParseSM4.h"
#include "shim3D.h"
#include "urgoEmit.h"

#define SM4_TRANS_MAX_PENDING_OUTPUTS 128
#define SM4_TRANS_CALL_DEPTH 32

typedef struct SM4PendingOutput {
   uint32_t semantic;
   uint32_t semanticIndex;
   uint32_t reg;
   uint8_t mask;
   uint8_t stream;
} SM4PendingOutput;

typedef struct SM4TransState {
   UrgoEmitContext *builder;
   uint32_t programType;
   UrgoOperand inputs[32];
   UrgoOperand primitiveId;
   UrgoOperand gsInstanceId;
   UrgoOperand outputControlPointId;
   UrgoOperand forkInstanceId;
   UrgoOperand joinInstanceId;
   UrgoOperand domainPoint;
   UrgoOperand threadId;
   UrgoOperand threadGroupId;
   UrgoOperand threadIdInGroup;
   UrgoOperand threadIdInGroupFlattened;
   UrgoOperand inputCoverageMask;
   UrgoOperand callCounters[5];
   uint32_t frontFaceRegister;
   uint32_t frontFaceMask;
   UrgoOperand depthOutput;
   UrgoOperand coverageOutput;
   SM4PendingOutput pendingOutputs[SM4_TRANS_MAX_PENDING_OUTPUTS];
   uint32_t pendingOutputCount;
   uint8_t currentStream;
   uint32_t resourceDims[128];
   uint32_t uavDims[64];
   uint32_t tempBase;
   bool subroutineOpen;
   bool nativeFrontFace;
   uint32_t labelCount;
   bool overLimit;          /* sticky: guest input passed a builder limit */
   const char *refusal;     /* why overLimit was first set, for the one log line */
} SM4TransState;

typedef struct SM4Semantic {
   uint32_t semantic;
   uint32_t index;
} SM4Semantic;

bool ShaderTransSM4_Translate(const SM4Program *program, const Shim3DCaps *caps,
                              UrgoEmitContext *builder);
bool ShaderTransSM4_Declaration(SM4TransState *state, const SM4Instruction *inst,
                                UrgoEmitContext *builder);
void ShaderTransSM4_DeclareOutputs(SM4TransState *state);
void ShaderTransSM4_ConvertFrontFace(SM4TransState *state);
void ShaderTransSM4_SetupCallCounter(SM4TransState *state);
SM4Semantic ShaderTransSM4_SystemValueSemantic(uint32_t systemValue, uint32_t reg);

UrgoOperand ShaderTransSM4_SrcOperand(SM4TransState *state, const SM4Operand *src,
                                      uint32_t dataClass);
UrgoOperand ShaderTransSM4_DstOperand(SM4TransState *state, const SM4Operand *dst,
                                      bool saturate);
UrgoOperand ShaderTransSM4_RegisterOperand(uint32_t tempBase, uint32_t type, uint32_t index);
UrgoOperand ShaderTransSM4_RelativeAddress(SM4TransState *state,
                                           const SM4OperandIndex *index);
UrgoOperand ShaderTransSM4_ApplySwizzle(UrgoOperand op, const SM4Operand *src);

bool ShaderTransSM4_BodyInstruction(SM4TransState *state, const SM4Instruction *inst);
void ShaderTransSM4_Instruction(SM4TransState *state, const SM4Instruction *inst);

/* The URGO opcode of an opcode; 171 never translated, 172 special cases. */
extern const uint8_t sm4UrgoOpcodeMap[SM4_OP_COUNT];
