/*
 * urgoShaders.h --
 *
 *    The renderers' own shaders, generated at run time through the URGO
 *    builder by functions without state: the shared operand helpers and
 *    one-instruction emitters, the blit family, the constant-colour fill,
 *    the texel-fetch copies and the Shim3D slot table, the renderer
 *    utility and change-map shaders, the video blitter's conversion
 *    shader, wide lines, and the pass-through geometry and tessellation
 *    stages. Every generator returns new program words that the caller
 *    owns and frees with UrgoProgram_Free. Any thread; nothing is shared.
 */
#pragma once

#include <stdint.h>

#include "shim3D.h"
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

/* Texel-fetch copies: read at the fragment's integer pixel position. */
uint32_t *UrgoShaders_LoadMSColorPS(uint32_t dim, uint32_t returnType);
uint32_t *UrgoShaders_LoadMSDepthPS(uint32_t dim);
uint32_t *UrgoShaders_LoadMSStencilPS(uint32_t dim);
uint32_t *UrgoShaders_LoadColorPS(uint32_t returnType);
uint32_t *UrgoShaders_LoadDepthPS(void);
uint32_t *UrgoShaders_LoadStencilPS(void);

/* The Shim3D layer's built-in fragment shaders by slot; the numbers never change. */
#define URGO_SHADER_TABLE_SLOTS 28
typedef uint32_t *(*UrgoShaderGenerator)(void);
extern const UrgoShaderGenerator urgoShaderTable[URGO_SHADER_TABLE_SLOTS];

/* Renderer utility shaders and the quad's vertex layout. */
uint32_t *UrgoShaders_BlitVS(void);
Shim3DElementLayout *UrgoShaders_ThreeElementLayout(void);
uint32_t *UrgoShaders_ResolveMultisample(void);
uint32_t *UrgoShaders_TextureLookupPS(void);
uint32_t *UrgoShaders_Minify8PS(void);
uint32_t *UrgoShaders_ColorKeyPS(void);
uint32_t *UrgoShaders_SelectPS(uint32_t gammaFlag, uint32_t component);
UrgoOperand UrgoShaders_LookupRGB(UrgoEmitContext *ctx, uint32_t half, uint32_t component,
                                  UrgoOperand colour, UrgoOperand row, UrgoOperand sampler,
                                  UrgoOperand resource);

/* Change-map shaders and their quad's vertex layout. */
uint32_t *UrgoShaders_TransformVS(void);
Shim3DElementLayout *UrgoShaders_TwoElementLayout(void);
uint32_t *UrgoShaders_DualSamplePS(void);
uint32_t *UrgoShaders_ChangeMapPackPS(void);

/*
 * The video blitter's conversion key. Callers hash and compare the whole
 * record, padding included, so they zero it before setting the fields.
 */
typedef struct UrgoBlitConvertKey {
   uint8_t sourceFormat;    /* SVGA3dSurfaceFormat of the view sampled */
   uint8_t destFormat;      /* SVGA3dSurfaceFormat of the render target */
   uint8_t multisample;     /* not read */
   uint8_t fieldParity;     /* with fieldSelect: 1 even rows, else odd rows */
   uint8_t fieldSelect;
   uint8_t matrixSet;       /* bit 2 */
   uint8_t matrixVariant;   /* bit 1 */
   uint32_t rowCount;       /* read with fieldSelect only; at least 1 */
} UrgoBlitConvertKey;

uint32_t *UrgoShaders_BlitConvert(const UrgoBlitConvertKey *key);

/* Wide lines: geometry programs built from a vertex shader's output list. */
typedef struct UrgoWideLinesOperands {
   UrgoOperand inputs[URGO_EMIT_MAX_INPUTS];    /* per list entry, vertex index unset */
   UrgoOperand outputs[URGO_EMIT_MAX_INPUTS];
   uint32_t count;
   uint32_t position;     /* index of the position entry: the last one */
   UrgoOperand cb;        /* CB[0][0] */
   UrgoOperand d;         /* the segment's direction temporary */
   UrgoOperand o;         /* its second temporary */
} UrgoWideLinesOperands;

uint32_t *UrgoShaders_WideLinesGSPlain(const uint8_t (*outputs)[4], uint32_t count,
                                       uint32_t method);
uint32_t *UrgoShaders_WideLinesGS(const uint8_t (*outputs)[4], uint32_t count, uint32_t method);
UrgoEmitContext *UrgoShaders_WideLinesBegin(uint32_t inputPrimitive, uint32_t maxVertices,
                                            const uint8_t (*outputs)[4], uint32_t count,
                                            UrgoWideLinesOperands *ops);
void UrgoShaders_ProjectXY(UrgoEmitContext *ctx, UrgoOperand d, UrgoOperand p);
void UrgoShaders_WideLinesMajorAxis(UrgoEmitContext *ctx, UrgoWideLinesOperands *ops,
                                    uint32_t ends, const UrgoOperand *sign);
void UrgoShaders_WideLinesNormal(UrgoEmitContext *ctx, UrgoWideLinesOperands *ops, uint32_t ends,
                                 const UrgoOperand *sign);
void UrgoShaders_WideLinesEmitEnd(UrgoEmitContext *ctx, UrgoWideLinesOperands *ops,
                                  uint32_t vertex, UrgoOperand base, UrgoOperand q);
UrgoOperand UrgoShaders_RegisterOperand(uint32_t file, uint32_t index);

/* Tessellation pass-through stages. */
uint32_t *UrgoShaders_HullPassthrough(void);
uint32_t *UrgoShaders_DomainPassthrough(void);

/*
 * A geometry program that passes each primitive (kind 0 point, 1 line,
 * 2 triangle) through, copying the source program's outputs; null when
 * the source cannot be read or declares more outputs than one record holds.
 */
#define URGO_PASSTHROUGH_MAX_OUTPUTS 32
uint32_t *UrgoShaders_PassthroughGS(const uint32_t *source, uint32_t unused, uint32_t kind,
                                    uint32_t passPrimitiveId);
