/*
 * urgoShaders.h --
 *
 *    The renderers' own shaders, generated at run time through the URGO
 *    builder by functions without state: the shared operand helpers and
 *    one-instruction emitters, the blit family and the constant-colour
 *    fill. Every generator returns new program words that the caller owns
 *    and frees with UrgoProgram_Free.
 */
#pragma once

#include <stdint.h>

#include "urgoEmit.h"

/* Variants of the blit shader. */
typedef enum UrgoBlitMode {
   URGO_BLIT_COPY = 0,
   URGO_BLIT_EXPAND_RANGE = 1,
   URGO_BLIT_SWAP_RED_BLUE = 2,
   URGO_BLIT_KEY_RGB = 3,
   URGO_BLIT_KEY_RGBA = 4,
   URGO_BLIT_OPAQUE_ALPHA = 5,
   URGO_BLIT_MODULATE = 6,
} UrgoBlitMode;

void UrgoShaders_InitOperand(UrgoOperand *op);
UrgoOperand UrgoShaders_Replicate(UrgoOperand op, uint32_t component);
UrgoOperand UrgoShaders_NewTemp(UrgoEmitContext *ctx);
void UrgoShaders_TempPair(UrgoEmitContext *ctx, UrgoOperand pair[2]);

void UrgoShaders_Mov(UrgoEmitContext *ctx, UrgoOperand dst, UrgoOperand src);
void UrgoShaders_End(UrgoEmitContext *ctx);
void UrgoShaders_Mul(UrgoEmitContext *ctx, UrgoOperand dst, UrgoOperand a, UrgoOperand b);
void UrgoShaders_Add(UrgoEmitContext *ctx, UrgoOperand dst, UrgoOperand a, UrgoOperand b);
void UrgoShaders_Sub(UrgoEmitContext *ctx, UrgoOperand dst, UrgoOperand a, UrgoOperand b);
void UrgoShaders_And(UrgoEmitContext *ctx, UrgoOperand dst, UrgoOperand a, UrgoOperand b);
void UrgoShaders_Mad(UrgoEmitContext *ctx, UrgoOperand dst, UrgoOperand a, UrgoOperand b,
                     UrgoOperand c);
void UrgoShaders_Movc(UrgoEmitContext *ctx, UrgoOperand dst, UrgoOperand cond, UrgoOperand a,
                      UrgoOperand b);
void UrgoShaders_Sample(UrgoEmitContext *ctx, uint32_t dim, UrgoOperand dst, UrgoOperand coord,
                        UrgoOperand sampler);
void UrgoShaders_MovList(UrgoEmitContext *ctx, uint32_t vertex, const UrgoOperand *dsts,
                         UrgoOperand *srcs, int32_t count);
uint32_t *UrgoShaders_Finish(UrgoEmitContext *ctx);

uint32_t *UrgoShaders_Blit(uint32_t dim, uint32_t mode);
uint32_t *UrgoShaders_Blit2D(void);
uint32_t *UrgoShaders_Blit2DVariant1(void);
uint32_t *UrgoShaders_Blit2DVariant2(void);
uint32_t *UrgoShaders_Blit2DVariant3(void);
uint32_t *UrgoShaders_Blit2DVariant4(void);
uint32_t *UrgoShaders_Blit2DVariant5(void);
uint32_t *UrgoShaders_Blit2DVariant6(void);
uint32_t *UrgoShaders_Blit3D(void);
uint32_t *UrgoShaders_Blit2DArray(void);
uint32_t *UrgoShaders_BlitCube(void);

uint32_t *UrgoShaders_ConstantColor(uint32_t n);
uint32_t *UrgoShaders_ConstantColorPS(void);
uint32_t *UrgoShaders_ConstantColor8PS(void);
