/*
 * stateFFPKey.cpp --
 *
 *    Fixed-function pixel-program helpers that append to a program being
 *    built. Called by the fixed-function generators, the guest pixel-shader
 *    translators and the built-in shaders, on the builder's thread.
 */
#include "stateFFPKey.h"
#include "urgoEmit.h"

namespace {

void
StateFFPKeyEmit(UrgoEmitContext *ctx, uint32_t opcode, UrgoOperand dst, uint32_t nsrc,
                const UrgoOperand *src)
{
   UrgoEmit_Inst(ctx, opcode, 1, &dst, nsrc, src, UrgoInstExtras{});
}

UrgoOperand
StateFFPKeyMasked(UrgoOperand op, uint32_t mask)
{
   op.writeMask = mask;
   return op;
}

UrgoOperand
StateFFPKeySwizzled(UrgoOperand op, uint32_t swizzle)
{
   op.swizzle = swizzle;
   return op;
}

} // namespace

void
StateFFPKey_EmitEpsilonCompare(UrgoEmitContext *ctx, uint32_t discardWhenClose, UrgoOperand a,
                               UrgoOperand b, UrgoOperand e)
{
   UrgoOperand t = UrgoEmit_Temp(UrgoEmit_AllocTemps(ctx, 1));

   UrgoOperand diff[2] = {a, b};
   diff[1].negate = !diff[1].negate;
   StateFFPKeyEmit(ctx, URGO_OP_ADD, t, 2, diff);

   UrgoOperand absT = t;
   absT.absolute = 1;
   absT.negate = 0;
   UrgoOperand within[2] = {e, absT};
   StateFFPKeyEmit(ctx, URGO_OP_GE, t, 2, within);

   /* Fold the four per-channel results into x. */
   UrgoOperand zw[2] = {t, StateFFPKeySwizzled(t, URGO_SWIZZLE(2, 3, 3, 3))};
   StateFFPKeyEmit(ctx, URGO_OP_AND, StateFFPKeyMasked(t, 0x3), 2, zw);
   UrgoOperand y[2] = {t, StateFFPKeySwizzled(t, URGO_SWIZZLE(1, 1, 1, 1))};
   StateFFPKeyEmit(ctx, URGO_OP_AND, StateFFPKeyMasked(t, 0x1), 2, y);

   UrgoOperand cond = StateFFPKeySwizzled(t, URGO_SWIZZLE(0, 0, 0, 0));
   cond.testNonZero = discardWhenClose != 0;
   UrgoEmit_Inst(ctx, URGO_OP_DISCARDC, 0, NULL, 1, &cond, UrgoInstExtras{});

   UrgoEmit_FreeTemp(ctx, t);
}
