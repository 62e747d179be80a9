/*
 * urgoShaders.cpp --
 *
 *    Built-in shader generators. Each call creates its own builder,
 *    declares through the operand constructors (which declare on first
 *    use), emits, ends with END and finishes; nothing is cached, so two
 *    calls give two separate, equal programs.
 */
#include <string.h>

#include "urgoShaders.h"
#include "vm_assert.h"

namespace {

void
UrgoShadersEmit(UrgoEmitContext *ctx, uint32_t opcode, uint32_t ndst, const UrgoOperand *dst,
                uint32_t nsrc, const UrgoOperand *src)
{
   uint32_t at = UrgoEmit_BeginInst(ctx, opcode, ndst > 0 ? dst[0].saturate : 0,
                                    nsrc > 0 ? src[0].testNonZero : 0, ndst, nsrc,
                                    UrgoInstExtras{});
   for (uint32_t i = 0; i < ndst; i++) {
      UrgoEmit_AddDst(ctx, dst[i]);
   }
   for (uint32_t i = 0; i < nsrc; i++) {
      UrgoEmit_AddSrc(ctx, src[i]);
   }
   UrgoEmit_EndInst(ctx, at);
}

UrgoEmitContext *
UrgoShadersCreate(uint32_t stage)
{
   UrgoEmitContext *ctx = UrgoEmit_Create(stage);
   VERIFY(ctx != NULL);
   return ctx;
}

/* A one-component float immediate given by its bit pattern, so the constants are exact. */
UrgoOperand
UrgoShadersImm(UrgoEmitContext *ctx, uint32_t bits)
{
   float value;
   memcpy(&value, &bits, sizeof value);
   return UrgoEmit_ImmFloat(ctx, &value, 1);
}

UrgoOperand
UrgoShadersMasked(UrgoOperand op, uint32_t mask)
{
   op.writeMask = mask;
   return op;
}

/* Key test of modes 3 and 4: discard where every compared channel matches CONST[0]. */
void
UrgoShadersColorKey(UrgoEmitContext *ctx, uint32_t dim, bool alpha, UrgoOperand coord,
                    UrgoOperand sampler, UrgoOperand out)
{
   UrgoOperand key = UrgoEmit_Const(ctx, 0);
   UrgoOperand t1 = UrgoShaders_NewTemp(ctx);
   UrgoOperand t2 = UrgoShaders_NewTemp(ctx);
   UrgoOperand t3 = UrgoShaders_NewTemp(ctx);
   UrgoShaders_Sample(ctx, dim, t1, coord, sampler);
   UrgoShaders_Sub(ctx, t3, key, t1);
   UrgoOperand diff = t3;
   diff.absolute = 1;
   diff.negate = 0;
   UrgoOperand lt[2] = {diff, UrgoShadersImm(ctx, 0x3b008081 /* 1/510 */)};
   UrgoShadersEmit(ctx, 84 /* LT */, 1, &t2, 2, lt);
   UrgoOperand x = UrgoShaders_Replicate(t2, 0), y = UrgoShaders_Replicate(t2, 1);
   UrgoOperand z = UrgoShaders_Replicate(t2, 2), w = UrgoShaders_Replicate(t2, 3);
   UrgoShaders_And(ctx, UrgoShadersMasked(t2, 1), x, y);
   if (!alpha) {
      UrgoShaders_And(ctx, UrgoShadersMasked(t2, 1), x, z);
   } else {
      UrgoShaders_And(ctx, UrgoShadersMasked(t2, 2), z, w);
      UrgoShaders_And(ctx, UrgoShadersMasked(t2, 1), x, y);
   }
   UrgoOperand cond = x;
   cond.testNonZero = 1;
   UrgoShadersEmit(ctx, URGO_OP_DISCARDC, 0, NULL, 1, &cond);
   UrgoShaders_Mov(ctx, out, t1);
   UrgoEmit_FreeTemp(ctx, t3);
   UrgoEmit_FreeTemp(ctx, t2);
   UrgoEmit_FreeTemp(ctx, t1);
}

} // namespace

void
UrgoShaders_InitOperand(UrgoOperand *op)
{
   memset(op, 0, sizeof *op);
   op->swizzle = URGO_SWIZZLE_IDENTITY;
   op->file = URGO_FILE_NULL;
   op->writeMask = 0xF;
}

UrgoOperand
UrgoShaders_Replicate(UrgoOperand op, uint32_t component)
{
   uint32_t sel = (op.swizzle >> (2 * (component & 3))) & 3;
   op.swizzle = sel * 0x55u;
   return op;
}

UrgoOperand
UrgoShaders_NewTemp(UrgoEmitContext *ctx)
{
   return UrgoEmit_Temp(UrgoEmit_AllocTemps(ctx, 1));
}

void
UrgoShaders_TempPair(UrgoEmitContext *ctx, UrgoOperand pair[2])
{
   uint32_t first = UrgoEmit_AllocTemps(ctx, 2);
   pair[0] = UrgoEmit_Temp(first);
   pair[1] = UrgoEmit_Temp(first + 1);
}

void
UrgoShaders_Mov(UrgoEmitContext *ctx, UrgoOperand dst, UrgoOperand src)
{
   UrgoShadersEmit(ctx, URGO_OP_MOV, 1, &dst, 1, &src);
}

void
UrgoShaders_End(UrgoEmitContext *ctx)
{
   UrgoShadersEmit(ctx, URGO_OP_END, 0, NULL, 0, NULL);
}

void
UrgoShaders_Mul(UrgoEmitContext *ctx, UrgoOperand dst, UrgoOperand a, UrgoOperand b)
{
   UrgoOperand src[2] = {a, b};
   UrgoShadersEmit(ctx, 3 /* MUL */, 1, &dst, 2, src);
}

void
UrgoShaders_Add(UrgoEmitContext *ctx, UrgoOperand dst, UrgoOperand a, UrgoOperand b)
{
   UrgoOperand src[2] = {a, b};
   UrgoShadersEmit(ctx, URGO_OP_ADD, 1, &dst, 2, src);
}

void
UrgoShaders_Sub(UrgoEmitContext *ctx, UrgoOperand dst, UrgoOperand a, UrgoOperand b)
{
   b.negate = !b.negate;
   UrgoShaders_Add(ctx, dst, a, b);
}

void
UrgoShaders_And(UrgoEmitContext *ctx, UrgoOperand dst, UrgoOperand a, UrgoOperand b)
{
   UrgoOperand src[2] = {a, b};
   UrgoShadersEmit(ctx, URGO_OP_AND, 1, &dst, 2, src);
}

void
UrgoShaders_Mad(UrgoEmitContext *ctx, UrgoOperand dst, UrgoOperand a, UrgoOperand b,
                UrgoOperand c)
{
   UrgoOperand src[3] = {a, b, c};
   UrgoShadersEmit(ctx, 9 /* MAD */, 1, &dst, 3, src);
}

void
UrgoShaders_Movc(UrgoEmitContext *ctx, UrgoOperand dst, UrgoOperand cond, UrgoOperand a,
                 UrgoOperand b)
{
   UrgoOperand src[3] = {cond, a, b};
   UrgoShadersEmit(ctx, 89 /* MOVC */, 1, &dst, 3, src);
}

void
UrgoShaders_Sample(UrgoEmitContext *ctx, uint32_t dim, UrgoOperand dst, UrgoOperand coord,
                   UrgoOperand sampler)
{
   UrgoOperand res = UrgoEmit_Resource(ctx, sampler.index0, dim, URGO_RET_FLOAT, URGO_RET_FLOAT,
                                       URGO_RET_FLOAT, URGO_RET_FLOAT, 0);
   UrgoOperand src[3] = {coord, res, sampler};
   UrgoShadersEmit(ctx, URGO_OP_SAMPLE, 1, &dst, 3, src);
}

void
UrgoShaders_MovList(UrgoEmitContext *ctx, uint32_t vertex, const UrgoOperand *dsts,
                    UrgoOperand *srcs, int32_t count)
{
   for (int32_t i = 0; i < count; i++) {
      srcs[i].index1 = vertex;
      UrgoShaders_Mov(ctx, dsts[i], srcs[i]);
   }
}

uint32_t *
UrgoShaders_Finish(UrgoEmitContext *ctx)
{
   UrgoProgramInfo info;
   UrgoEmit_Finish(ctx, &info, NULL);
   UrgoEmit_Destroy(ctx);
   StateRef_Free(&info.stateRefs);
   VERIFY(info.words != NULL);
   return info.words;
}

uint32_t *
UrgoShaders_Blit(uint32_t dim, uint32_t mode)
{
   UrgoEmitContext *ctx = UrgoShadersCreate(URGO_STAGE_FRAG);
   UrgoOperand coord = UrgoEmit_Input(ctx, URGO_SEM_GENERIC, 0, 1, URGO_INTERP_PERSPECTIVE, 0xF);
   UrgoOperand out = UrgoEmit_Output(ctx, URGO_SEM_COLOR, 0, 0xF);
   UrgoOperand sampler = UrgoEmit_SamplerDefault(ctx, 0);
   if (mode > URGO_BLIT_MODULATE) {
      NOT_IMPLEMENTED();
   }
   switch (mode) {
   case URGO_BLIT_COPY:
      UrgoShaders_Sample(ctx, dim, out, coord, sampler);
      break;
   case URGO_BLIT_EXPAND_RANGE: {
      UrgoOperand t1 = UrgoShaders_NewTemp(ctx);
      UrgoShaders_Sample(ctx, dim, t1, coord, sampler);
      /* -0.75294119 first: it takes the slot's x, 2.0058823 its y. */
      UrgoOperand bias = UrgoShadersImm(ctx, 0xbf40c0c1 /* -0.75294119 */);
      UrgoOperand scale = UrgoShadersImm(ctx, 0x40006060 /* 2.0058823 */);
      UrgoShaders_Mad(ctx, UrgoShadersMasked(out, 0x7), t1, scale, bias);
      UrgoShaders_Mov(ctx, UrgoShadersMasked(out, 0x8), t1);
      break;
   }
   case URGO_BLIT_SWAP_RED_BLUE: {
      UrgoOperand t1 = UrgoShaders_NewTemp(ctx);
      UrgoShaders_Sample(ctx, dim, t1, coord, sampler);
      UrgoOperand swapped = t1;
      swapped.swizzle = URGO_SWIZZLE(2, 1, 0, 3);
      UrgoShaders_Mov(ctx, out, swapped);
      break;
   }
   case URGO_BLIT_KEY_RGB:
   case URGO_BLIT_KEY_RGBA:
      UrgoShadersColorKey(ctx, dim, mode == URGO_BLIT_KEY_RGBA, coord, sampler, out);
      break;
   case URGO_BLIT_OPAQUE_ALPHA:
      UrgoShaders_Sample(ctx, dim, UrgoShadersMasked(out, 0x7), coord, sampler);
      UrgoShaders_Mov(ctx, UrgoShadersMasked(out, 0x8), UrgoShadersImm(ctx, 0x3f800000 /* 1.0 */));
      break;
   case URGO_BLIT_MODULATE: {
      UrgoOperand t1 = UrgoShaders_NewTemp(ctx);
      UrgoShaders_Sample(ctx, dim, t1, coord, sampler);
      UrgoShaders_Mul(ctx, out, t1, UrgoEmit_Const(ctx, 0));
      break;
   }
   }
   UrgoShaders_End(ctx);
   return UrgoShaders_Finish(ctx);
}

uint32_t *UrgoShaders_Blit2D(void) { return UrgoShaders_Blit(URGO_DIM_2D, URGO_BLIT_COPY); }
uint32_t *UrgoShaders_Blit2DVariant1(void) { return UrgoShaders_Blit(URGO_DIM_2D, 1); }
uint32_t *UrgoShaders_Blit2DVariant2(void) { return UrgoShaders_Blit(URGO_DIM_2D, 2); }
uint32_t *UrgoShaders_Blit2DVariant3(void) { return UrgoShaders_Blit(URGO_DIM_2D, 3); }
uint32_t *UrgoShaders_Blit2DVariant4(void) { return UrgoShaders_Blit(URGO_DIM_2D, 4); }
uint32_t *UrgoShaders_Blit2DVariant5(void) { return UrgoShaders_Blit(URGO_DIM_2D, 5); }
uint32_t *UrgoShaders_Blit2DVariant6(void) { return UrgoShaders_Blit(URGO_DIM_2D, 6); }
uint32_t *UrgoShaders_Blit3D(void) { return UrgoShaders_Blit(URGO_DIM_3D, URGO_BLIT_COPY); }
uint32_t *UrgoShaders_Blit2DArray(void) { return UrgoShaders_Blit(URGO_DIM_2DARRAY, 0); }
uint32_t *UrgoShaders_BlitCube(void) { return UrgoShaders_Blit(URGO_DIM_CUBE, URGO_BLIT_COPY); }

uint32_t *
UrgoShaders_ConstantColor(uint32_t n)
{
   UrgoEmitContext *ctx = UrgoShadersCreate(URGO_STAGE_FRAG);
   UrgoOperand color = UrgoEmit_Const(ctx, 0);
   for (uint8_t i = 0; i < n; i++) {
      UrgoShaders_Mov(ctx, UrgoEmit_Output(ctx, URGO_SEM_COLOR, i, 0xF), color);
   }
   UrgoShaders_End(ctx);
   return UrgoShaders_Finish(ctx);
}

uint32_t *UrgoShaders_ConstantColorPS(void) { return UrgoShaders_ConstantColor(1); }
uint32_t *UrgoShaders_ConstantColor8PS(void) { return UrgoShaders_ConstantColor(8); }
