/*
 * shaderTransSM1.h --
 *
 *    The shared library of the Direct3D 9 (shader models 1-3) translators:
 *    the state head every such translator starts with, the instruction
 *    translators that expand one guest instruction into a short URGO
 *    sequence, the flow-control translation with its nesting stack and
 *    loop state (shaderTransCond.cpp), and the texture sampling
 *    (shaderSampleSM1.cpp). Operands arrive already decoded, by value.
 *
 *    Flow stays balanced for the back ends: the translators reject a
 *    shader whose else has no if or ifc on top of the stack or comes twice
 *    in one block (ShaderTransCond_Else), whose label or subroutine-closing
 *    ret comes while a block is open, or whose label comes while a
 *    subroutine is still open (ShaderTransInst_Label, ShaderTransInst_Return).
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>
#include <string.h>

#include <initializer_list>

#include "shaderParseSM1.h"
#include "stateFFPKey.h"
#include "urgoEmit.h"

#define SHADER_TRANS_COND_DEPTH 64
#define SHADER_TRANS_LOOP_DEPTH 4
#define SHADER_TRANS_SCRATCH 16
/*
 * Temporaries from this number on are refused for guest loops: the
 * narrowest index field an operand carries (a relative source index) holds
 * no more, and loop counters are never given back.
 */
#define SHADER_TRANS_TEMP_LIMIT (1u << 14)

/* The open blocks, by their guest opcodes (loop, rep, if, ifc). */
typedef struct ShaderTransCondStack {
   uint32_t entries[SHADER_TRANS_COND_DEPTH];
   uint32_t count;
} ShaderTransCondStack;

typedef struct ShaderTransLoopRecord {
   UrgoOperand counter;    /* x iterations left, y aL (loops); NULL file: none */
   UrgoOperand constant;   /* the integer constant: x count, y start, z step */
   uint8_t isLoop;
} ShaderTransLoopRecord;

typedef struct ShaderTransLoopState {
   UrgoOperand aL;
   uint8_t aLValid;
   ShaderTransLoopRecord loops[SHADER_TRANS_LOOP_DEPTH];
   uint32_t depth;
   uint8_t overLimit;      /* sticky: a loop counter passed SHADER_TRANS_TEMP_LIMIT */
} ShaderTransLoopState;

/* The head of every shader-model 1-3 translator state; created zeroed. */
typedef struct ShaderTransInstState {
   UrgoEmitContext *builder;
   uint8_t inSubroutine;
   UrgoOperand scratch[SHADER_TRANS_SCRATCH];
   uint32_t scratchCount;
   ShaderTransCondStack cond;
   ShaderTransLoopState loop;
} ShaderTransInstState;

/*
 * Small operand and emission helpers every shader-model 1-3 translator
 * and sampler sequence writes with.
 */
inline UrgoOperand
SM1Masked(UrgoOperand op, uint32_t mask)
{
   op.writeMask = mask & 0xF;
   return op;
}

inline UrgoOperand
SM1Float(UrgoEmitContext *b, float value)
{
   return UrgoEmit_ImmFloat(b, &value, 1);
}

inline UrgoOperand
SM1FloatBits(UrgoEmitContext *b, uint32_t bits)
{
   float value;
   memcpy(&value, &bits, sizeof value);
   return UrgoEmit_ImmFloat(b, &value, 1);
}

/* Position i of the result takes the operand's own selector sel[i]. */
inline UrgoOperand
SM1Compose(UrgoOperand op, uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
   const uint32_t s = op.swizzle;
   op.swizzle = (uint8_t)URGO_SWIZZLE((s >> 2 * a) & 3, (s >> 2 * b) & 3, (s >> 2 * c) & 3,
                                      (s >> 2 * d) & 3);
   return op;
}

/* Inline: the translators call it for nearly every sampled or scalar operand. */
inline UrgoOperand
ShaderTransInst_ReplicateComponent(uint32_t c, UrgoOperand op)
{
   const uint32_t sel = (op.swizzle >> (2 * (c & 3))) & 3;
   op.swizzle = (uint8_t)URGO_SWIZZLE(sel, sel, sel, sel);
   return op;
}

/* One instruction with one destination. */
inline void
SM1Emit(UrgoEmitContext *b, uint32_t opcode, UrgoOperand dst,
        std::initializer_list<UrgoOperand> srcs)
{
   UrgoEmit_Inst(b, opcode, 1, &dst, (uint32_t)srcs.size(), srcs.begin(), UrgoInstExtras{});
}

/* Operand helpers. */
/*
 * A source token's swizzle on top of its register operand's: position k of
 * the result takes the operand's selector named by the token's k. Inline:
 * every source of every instruction goes through it.
 */
inline uint32_t
ShaderTransInst_ComposeSwizzle(uint32_t operandSwizzle, uint32_t tokenSwizzle)
{
   uint32_t out = 0;
   for (uint32_t k = 0; k < 4; k++) {
      const uint32_t pick = (tokenSwizzle >> (2 * k)) & 3;
      out |= ((operandSwizzle >> (2 * pick)) & 3) << (2 * k);
   }
   return out;
}
UrgoOperand ShaderTransInst_ClampSwizzleToMask(uint32_t mask, UrgoOperand op);
UrgoOperand ShaderTransInst_NewTemp(UrgoEmitContext *builder);
UrgoOperand ShaderTransInst_ScratchTemp(ShaderTransInstState *state);
void ShaderTransInst_EndInstruction(ShaderTransInstState *state);
UrgoOperand ShaderTransInst_NullOperand(void);

/* One-instruction emitters. */
void ShaderTransInst_EmitMov(UrgoEmitContext *b, UrgoOperand dst, UrgoOperand s0);
void ShaderTransInst_EmitMul(UrgoEmitContext *b, UrgoOperand dst, UrgoOperand s0,
                             UrgoOperand s1);
void ShaderTransInst_EmitGe(UrgoEmitContext *b, UrgoOperand dst, UrgoOperand s0, UrgoOperand s1);
void ShaderTransInst_EmitPow(UrgoEmitContext *b, UrgoOperand dst, UrgoOperand s0,
                             UrgoOperand s1);
void ShaderTransInst_EmitLoad(UrgoEmitContext *b, UrgoOperand dst, UrgoOperand s0,
                              UrgoOperand s1);
void ShaderTransInst_EmitMovc(UrgoEmitContext *b, UrgoOperand dst, UrgoOperand s0,
                              UrgoOperand s1, UrgoOperand s2);
void ShaderTransInst_EmitLrp(UrgoEmitContext *b, UrgoOperand dst, UrgoOperand s0,
                             UrgoOperand s1, UrgoOperand s2);

/* Instruction translators. */
void ShaderTransInst_MatrixMultiply(UrgoEmitContext *b, uint32_t dotSize, uint32_t rowCount,
                                    const UrgoOperand *rows, UrgoOperand dst, UrgoOperand s0);
void ShaderTransInst_Cmp(UrgoEmitContext *b, UrgoOperand dst, UrgoOperand s0, UrgoOperand s1,
                         UrgoOperand s2);
void ShaderTransInst_Nrm(UrgoEmitContext *b, UrgoOperand dst, UrgoOperand s0);
void ShaderTransInst_Rcp(UrgoEmitContext *b, bool useFourth, UrgoOperand dst, UrgoOperand s0);
void ShaderTransInst_Rsq(UrgoEmitContext *b, bool useFourth, UrgoOperand dst, UrgoOperand s0);
void ShaderTransInst_Log(UrgoEmitContext *b, bool useFourth, UrgoOperand dst, UrgoOperand s0);
void ShaderTransInst_SinCos(UrgoEmitContext *b, UrgoOperand dst, UrgoOperand s0);
void ShaderTransInst_Crs(UrgoEmitContext *b, const UrgoOperand *srcs, UrgoOperand dst);
void ShaderTransInst_Dst(UrgoEmitContext *b, UrgoOperand dst, UrgoOperand s0, UrgoOperand s1);
void ShaderTransInst_Compare(UrgoEmitContext *b, uint32_t instToken, const UrgoOperand *srcs,
                             UrgoOperand dst);
void ShaderTransInst_TexKill(UrgoEmitContext *b, uint32_t mask, UrgoOperand src);
UrgoOperand ShaderTransInst_ConvertVertexInput(UrgoEmitContext *b, const FFPKey *key,
                                               uint32_t usage, uint32_t usageIndex,
                                               UrgoOperand input);
uint32_t ShaderTransInst_SamplerDimension(uint32_t textureType);

/* Texture sampling: texld (66), texldd (93), texldl (95). */
void ShaderTransInst_TexSample(UrgoEmitContext *b, uint32_t opcode, uint32_t control,
                               uint32_t dimension, bool shadow, const FFPSamplerKey *key,
                               UrgoOperand dst, const UrgoOperand *srcs);

/* The chosen host sample instruction of a texture read: opcode and sources. */
typedef struct ShaderTransSampleChoice {
   uint32_t opcode;
   uint32_t srcCount;
   UrgoOperand srcs[6];   /* coordinate, resource, sampler, then the extras */
} ShaderTransSampleChoice;

/*
 * Sampling of the signed bump formats inside the program
 * (shaderSampleEmulate.cpp): decoders, texel addressing and the three
 * sampling shapes. Lane masks: U uses T lanes x and z, V lanes y and w.
 */
void ShaderTransInst_TexSampleEmulated(UrgoEmitContext *b, const ShaderTransSampleChoice *choice,
                                       uint32_t dimension, const FFPSamplerKey *key,
                                       UrgoOperand dst);
void ShaderTransInst_DecodeX8L8V8U8(UrgoEmitContext *b, uint32_t mask, UrgoOperand r);
void ShaderTransInst_DecodeCxV8U8(UrgoEmitContext *b, uint32_t mask, UrgoOperand r);
void ShaderTransInst_DecodeA2W10V10U10(UrgoEmitContext *b, uint32_t mask, UrgoOperand r);
void ShaderTransInst_NearestTexel(UrgoEmitContext *b, UrgoOperand t, UrgoOperand w);
void ShaderTransInst_TexelFootprint(UrgoEmitContext *b, uint32_t mask, UrgoOperand c,
                                    UrgoOperand s, UrgoOperand i0, UrgoOperand i1,
                                    UrgoOperand w);
void ShaderTransInst_AddressWrap(UrgoEmitContext *b, uint32_t mask, UrgoOperand c, UrgoOperand s,
                                 UrgoOperand i0, UrgoOperand i1, UrgoOperand w);
void ShaderTransInst_PackTexelPair(UrgoEmitContext *b, uint32_t mask, UrgoOperand t,
                                   UrgoOperand i1);
void ShaderTransInst_AddressMirror(UrgoEmitContext *b, uint32_t mask, UrgoOperand c,
                                   UrgoOperand s, UrgoOperand t, UrgoOperand w);
void ShaderTransInst_AddressClamp(UrgoEmitContext *b, uint32_t mask, UrgoOperand c,
                                  UrgoOperand s, UrgoOperand t, UrgoOperand w);
void ShaderTransInst_AddressBorder(UrgoEmitContext *b, uint32_t mask, UrgoOperand c,
                                   UrgoOperand s, UrgoOperand t, UrgoOperand w, UrgoOperand f);

/* Nesting stack. */
bool ShaderTransCond_Push(ShaderTransCondStack *stack, uint32_t opcode);
bool ShaderTransCond_PopMatch(ShaderTransCondStack *stack, uint32_t endOpcode);
bool ShaderTransCond_IsEmpty(const ShaderTransCondStack *stack);
bool ShaderTransCond_Else(ShaderTransCondStack *stack);

/* Flow control. */
void ShaderTransInst_If(UrgoEmitContext *b, uint32_t condToken, UrgoOperand cond);
void ShaderTransInst_IfCompare(UrgoEmitContext *b, uint32_t instToken, const UrgoOperand *srcs);
void ShaderTransInst_BreakCompare(UrgoEmitContext *b, uint32_t instToken,
                                  const UrgoOperand *srcs);
void ShaderTransInst_BreakPredicate(UrgoEmitContext *b, UrgoOperand pred);
bool ShaderTransInst_FlowControl(ShaderTransInstState *head, uint32_t opcode,
                                 const uint32_t *words, const UrgoOperand *srcs, bool *ok);
void ShaderTransInst_PredicatedWriteBack(UrgoEmitContext *b, UrgoOperand pred,
                                         uint32_t predToken, UrgoOperand real,
                                         UrgoOperand temp);
bool ShaderTransInst_Call(ShaderTransInstState *state, uint32_t labelToken);
bool ShaderTransInst_CallNz(ShaderTransInstState *state, uint32_t labelToken,
                            uint32_t condToken, UrgoOperand cond);
bool ShaderTransInst_Label(ShaderTransInstState *state, const SVGA3dShaderInstruction *inst);
bool ShaderTransInst_Return(ShaderTransInstState *state);
bool ShaderTransInst_LabelsComplete(const UrgoEmitContext *b);
bool ShaderTransInst_BeginLoop(ShaderTransLoopState *loop, UrgoEmitContext *b, uint32_t regType,
                               uint32_t regNum, bool isLoop, UrgoOperand constant);
bool ShaderTransInst_EndLoop(ShaderTransLoopState *loop, UrgoEmitContext *b, bool isLoop);
UrgoOperand ShaderTransInst_LoopRegisterTemp(ShaderTransLoopState *loop, UrgoEmitContext *b);
UrgoOperand ShaderTransInst_LoopRegister(ShaderTransLoopState *loop, UrgoEmitContext *b);
void ShaderTransInst_InvalidateLoopRegister(ShaderTransLoopState *loop);
