/*
 * stateFFPPixelTail.cpp --
 *
 *    The fixed-function pixel tail that generated and translated pixel
 *    programs append after their colour is computed: alpha test, colour
 *    key, fog with the specular add, and sRGB encoding of the colour.
 *    Guest pixel shaders go through the same emitters as generated ones
 *    so that both get the same fixed-function treatment. Every temporary
 *    taken here is given back before the emitter returns.
 */
#include "stateFFPKey.h"

#include "log.h"
#include "shim3D.h"
#include "svga3dSurface.h"
#include "urgoEmit.h"
#include "vm_assert.h"

namespace {

/* Pixel-part byte 0. */
#define TAIL_ALPHA_FUNC_MASK 0x7u
// Shares byte 0 with the alpha function in the three bits below it: 0x0D means function 5 with
// sRGB encoding on.
#define TAIL_SRGB_WRITE 0x8u

/* Fog flags byte. */
#define TAIL_FOG_BLEND 0x1u
#define TAIL_FOG_SPECULAR 0x2u
#define TAIL_FOG_FROM_W 0x4u
// The two bits above the three flags hold the per-pixel fog code. Flags 0x11 give blend on and
// code 2; code 0 makes StateFFPKey_EmitFog take its factor from the fog input instead.
#define TAIL_FOG_PIXEL_SHIFT 3

/* Fixed input registers of the fog sources under an explicit varying layout. */
#define TAIL_POSITION_REGISTER 0
#define TAIL_FOG_REGISTER 11

// Covers instructions with exactly one destination. Discards have none, so they call UrgoEmit_Inst
// directly.
void
StateFFPTailEmit(UrgoEmitContext *ctx, uint32_t opcode, UrgoOperand dst, uint32_t nsrc,
              const UrgoOperand *src)
{
   UrgoEmit_Inst(ctx, opcode, 1, &dst, nsrc, src, UrgoInstExtras{});
}

// The operand arrives by value, so the caller's copy keeps its own mask. That lets one temporary
// be written through x, y and z in turn while its other operand copies are read.
UrgoOperand
StateFFPTailMasked(UrgoOperand op, uint32_t mask)
{
   op.writeMask = mask;
   return op;
}

UrgoOperand
StateFFPTailSaturated(UrgoOperand op)
{
   op.saturate = 1;
   return op;
}

/* The component that position i of the operand's swizzle selects, replicated. */
UrgoOperand
StateFFPTailReplicate(UrgoOperand op, uint32_t i)
{
   // A swizzle packs two bits per position: for 0xE4, position 2 gives (0xE4 >> 4) & 3 = 2. An
   // operand that is already replicated yields the same component for whichever position is asked.
   uint32_t c = (op.swizzle >> (2 * i)) & 3;
   op.swizzle = URGO_SWIZZLE(c, c, c, c);
   return op;
}

UrgoOperand
StateFFPTailFloat(UrgoEmitContext *ctx, float value)
{
   return UrgoEmit_ImmFloat(ctx, &value, 1);
}

UrgoOperand
StateFFPTailNewTemp(UrgoEmitContext *ctx)
{
   return UrgoEmit_Temp(UrgoEmit_AllocTemps(ctx, 1));
}

} // namespace

/*
 * Half a quantisation step of each channel of a colour-keyed format, so
 * that a texel matching the key after the format's rounding is caught.
 */
void
SVGA3dGetEpsilonForFormat(uint32_t format, float out[4])
{
   float x = 0.0f, y = 0.0f, z = 0.0f, w = 0.0f;
   // Each epsilon is 1 / 2^(bits + 1): 1/512 for eight bits, 1/128 for six, 1/64 for five, 1/32
   // for four and 1/4 for a single alpha bit. A new format should follow the same rule.
   switch (format) {
   case SVGA3D_X8R8G8B8:
   case SVGA3D_A8R8G8B8:
   case SVGA3D_LUMINANCE8:
   case SVGA3D_LUMINANCE8_ALPHA8:
   case SVGA3D_B8G8R8X8_UNORM:
      x = y = z = w = 1.0f / 512.0f;
      break;
   case SVGA3D_R5G6B5:
      x = z = w = 1.0f / 64.0f;
      y = 1.0f / 128.0f;
      break;
   case SVGA3D_X1R5G5B5:
      x = y = z = w = 1.0f / 64.0f;
      break;
   case SVGA3D_A1R5G5B5:
      x = y = z = 1.0f / 64.0f;
      w = 0.25f;
      break;
   case SVGA3D_A4R4G4B4:
      x = y = z = w = 1.0f / 32.0f;
      break;
   default:
      // An unlisted format is only logged. The epsilon stays zero in all four channels, which
      // leaves the key comparison no tolerance.
      Log_Info("%s:: Format %u not handled. \n", "SVGA3dGetEpsilonForFormat", format);
      break;
   }
   out[0] = x;
   out[1] = y;
   out[2] = z;
   out[3] = w;
}

bool
StateFFPKey_AlphaTestActive(const uint8_t *pixelPart)
{
   // True for codes 2 to 7, the ones that compare alpha. Code 1 gives false here although
   // StateFFPKey_EmitAlphaTest still emits a discard for it, so false does not mean that the
   // emitter adds nothing.
   return (pixelPart[0] & TAIL_ALPHA_FUNC_MASK) > 1;
}

void
StateFFPKey_EmitAlphaTest(UrgoEmitContext *ctx, const uint8_t *pixelPart, UrgoOperand colour)
{
   uint32_t f = pixelPart[0] & TAIL_ALPHA_FUNC_MASK;
   if (f == 0) {
      return;
   }
   if (f == 1) {
      /* NEVER: every pixel goes, whatever its colour. */
      int32_t zero = 0;
      // The condition is a constant, so this path reads no colour and takes no temporary.
      UrgoOperand never = UrgoEmit_ImmInt(ctx, &zero, 1);
      UrgoEmit_Inst(ctx, URGO_OP_DISCARDC, 0, NULL, 1, &never, UrgoInstExtras{});
      return;
   }

   // One temporary carries the whole test: x holds the scaled alpha, y the rounded value and z the
   // result of the comparison.
   UrgoOperand t = StateFFPTailNewTemp(ctx);
   UrgoOperand tx = StateFFPTailReplicate(t, 0);
   UrgoOperand ty = StateFFPTailReplicate(t, 1);
   UrgoOperand tz = StateFFPTailReplicate(t, 2);

   /* The reference is on the 0-255 scale: compare whole steps of alpha. */
   UrgoOperand scale[2] = {StateFFPTailReplicate(colour, 3), StateFFPTailFloat(ctx, 255.0f)};
   // Alpha 0.502 becomes 128.01 and then rounds to 128, so EQUAL against a reference of 128
   // passes. Without the rounding, EQUAL and NOTEQUAL would hinge on tiny fractions.
   StateFFPTailEmit(ctx, URGO_OP_MUL, StateFFPTailMasked(t, 0x1), 2, scale);
   StateFFPTailEmit(ctx, URGO_OP_ROUND, StateFFPTailMasked(t, 0x2), 1, &tx);

   UrgoOperand r = StateFFPTailReplicate(UrgoEmit_DerivedRef(ctx, DERIVED_ALPHAREF), 0);
   // Each row states the condition for keeping the pixel. LESSEQUAL and GREATER reuse GE and LT
   // with the operands swapped: alpha step 100 against reference 128 under code 4 becomes 128 >=
   // 100, which passes. The first two rows only keep the index aligned, since codes 0 and 1 have
   // returned by now.
   static const struct {
      uint32_t opcode;
      bool referenceFirst;
   } compares[8] = {
      {0, false},
      {0, false},
      {URGO_OP_LT, false},   /* LESS */
      {URGO_OP_EQ, false},   /* EQUAL */
      {URGO_OP_GE, true},    /* LESSEQUAL */
      {URGO_OP_LT, true},    /* GREATER */
      {URGO_OP_NE, false},   /* NOTEQUAL */
      {URGO_OP_GE, false},   /* GREATEREQUAL */
   };
   UrgoOperand operands[2] = {ty, r};
   if (compares[f].referenceFirst) {
      operands[0] = r;
      operands[1] = ty;
   }
   StateFFPTailEmit(ctx, compares[f].opcode, StateFFPTailMasked(t, 0x4), 2, operands);

   // The discard has to fire when the comparison came out false, hence the test for zero.
   tz.testNonZero = 0;
   UrgoEmit_Inst(ctx, URGO_OP_DISCARDC, 0, NULL, 1, &tz, UrgoInstExtras{});
   UrgoEmit_FreeTemp(ctx, t);
}

// The epsilon is looked up while the program is being generated and is baked in as an immediate,
// so the emitted code is tied to this one format. The temporary stays allocated until the
// comparison that takes it as an operand has been emitted.
void
StateFFPKey_EmitColorKeyTest(UrgoEmitContext *ctx, uint32_t format, UrgoOperand texel,
                             UrgoOperand key)
{
   float epsilon[4];
   SVGA3dGetEpsilonForFormat(format, epsilon);
   UrgoOperand t = StateFFPTailNewTemp(ctx);
   UrgoOperand e = UrgoEmit_ImmFloat(ctx, epsilon, 4);
   StateFFPTailEmit(ctx, URGO_OP_MOV, t, 1, &e);
   StateFFPKey_EmitEpsilonCompare(ctx, 1, texel, key, t);
   UrgoEmit_FreeTemp(ctx, t);
}

bool
StateFFPKey_FogEnabled(uint8_t flags)
{
   // Only these two bits count. A fog code alone, such as flags 0x10, leaves fog disabled.
   return (flags & (TAIL_FOG_BLEND | TAIL_FOG_SPECULAR)) != 0;
}

void
StateFFPKey_EmitFogFactor(UrgoEmitContext *ctx, uint32_t fogCode, bool wBased, UrgoOperand dst,
                          UrgoOperand src)
{
   UrgoOperand z = StateFFPTailReplicate(src, 2);
   // Depth is used by magnitude. Clearing negate matters because a negation left on the source
   // would turn the absolute value negative. W gets no such treatment.
   z.absolute = 1;
   z.negate = 0;
   UrgoOperand w = StateFFPTailReplicate(src, 3);
   UrgoOperand out = StateFFPTailSaturated(dst);

   if (fogCode == 1) {
      // The factor is rx * distance + ry, saturated. With rx = -0.1 and ry = 2, distance 15 gives
      // 0.5, while distance 25 gives -0.5 and is clamped to 0.
      UrgoOperand r = UrgoEmit_DerivedRef(ctx, DERIVED_FOG_LINEAR);
      UrgoOperand rx = StateFFPTailReplicate(r, 0);
      UrgoOperand ry = StateFFPTailReplicate(r, 1);
      if (!wBased) {
         UrgoOperand mad[3] = {rx, z, ry};
         StateFFPTailEmit(ctx, URGO_OP_MAD, out, 3, mad);
         return;
      }
      UrgoOperand t = StateFFPTailNewTemp(ctx);
      StateFFPTailEmit(ctx, URGO_OP_MOV, StateFFPTailMasked(t, 0x1), 1, &w);
      UrgoOperand mad[3] = {rx, StateFFPTailReplicate(t, 0), ry};
      StateFFPTailEmit(ctx, URGO_OP_MAD, out, 3, mad);
      UrgoEmit_FreeTemp(ctx, t);
      return;
   }

   // Code 0 must not get here; StateFFPKey_EmitFog calls this function only for a nonzero code.
   VERIFY(fogCode == 2 || fogCode == 3);
   UrgoOperand r = UrgoEmit_DerivedRef(ctx, fogCode == 2 ? DERIVED_FOG_EXP : DERIVED_FOG_EXP2);
   UrgoOperand t = StateFFPTailNewTemp(ctx);
   UrgoOperand tDst = StateFFPTailMasked(t, 0x1);
   UrgoOperand tx = StateFFPTailReplicate(t, 0);
   if (!wBased) {
      UrgoOperand mul[2] = {z, r};
      StateFFPTailEmit(ctx, URGO_OP_MUL, tDst, 2, mul);
   } else {
      StateFFPTailEmit(ctx, URGO_OP_MOV, tDst, 1, &w);
      UrgoOperand mul[2] = {tx, r};
      StateFFPTailEmit(ctx, URGO_OP_MUL, tDst, 2, mul);
   }
   // The square is taken after the multiplication, so the constant is squared along with the
   // distance. A product of 2 gives 2^-2 = 0.25 for code 2 and 2^-4 = 0.0625 for code 3.
   if (fogCode == 3) {
      UrgoOperand square[2] = {tx, tx};
      StateFFPTailEmit(ctx, URGO_OP_MUL, tDst, 2, square);
   }
   UrgoOperand negated = tx;
   negated.negate = 1;
   StateFFPTailEmit(ctx, URGO_OP_EX2, out, 1, &negated);
   UrgoEmit_FreeTemp(ctx, t);
}

void
StateFFPKey_EmitFog(UrgoEmitContext *ctx, uint8_t flags, const Shim3DCaps *caps,
                    UrgoOperand colour, UrgoOperand specular)
{
   // Dropping w from the mask protects alpha in both the specular add and the blend, and channels
   // that the caller had masked off stay unwritten.
   UrgoOperand c = StateFFPTailMasked(colour, colour.writeMask & 0x7);
   if (flags & TAIL_FOG_SPECULAR) {
      UrgoOperand add[2] = {colour, specular};
      // The add comes before the blend so that fog also covers the highlight. No clamp is added
      // here: 0.8 + 0.6 enters the blend as 1.4, and a factor of 0.5 towards black fog then yields
      // 0.7 rather than 0.5.
      StateFFPTailEmit(ctx, URGO_OP_ADD, c, 2, add);
   }
   if (!(flags & TAIL_FOG_BLEND)) {
      return;
   }

   bool fixed = caps->explicitVaryingLayout != 0;
   UrgoOperand g = UrgoEmit_DerivedRef(ctx, DERIVED_FOG_COLOR);
   UrgoOperand t = StateFFPTailNewTemp(ctx);
   UrgoOperand factor = StateFFPTailMasked(t, 0x1);
   uint32_t pixelFog = (flags >> TAIL_FOG_PIXEL_SHIFT) & 3;
   if (pixelFog != 0) {
      UrgoOperand pos =
         fixed ? UrgoEmit_Input(ctx, URGO_SEM_POSITION, 0, TAIL_POSITION_REGISTER,
                                URGO_INTERP_LINEAR, 0xF)
               : UrgoEmit_InputNext(ctx, URGO_SEM_POSITION, 0, URGO_INTERP_LINEAR, 0xF);
      bool fromW = (flags & TAIL_FOG_FROM_W) != 0;
      // The source is replicated first, so whichever position StateFFPKey_EmitFogFactor reads
      // holds the chosen component.
      StateFFPKey_EmitFogFactor(ctx, pixelFog, fromW, factor,
                                StateFFPTailReplicate(pos, fromW ? 3 : 2));
   } else {
      UrgoOperand fog =
         fixed ? UrgoEmit_Input(ctx, URGO_SEM_FOG, 0, TAIL_FOG_REGISTER,
                                URGO_INTERP_PERSPECTIVE, 0xF)
               : UrgoEmit_InputNext(ctx, URGO_SEM_FOG, 0, URGO_INTERP_PERSPECTIVE, 0xF);
      UrgoOperand src = StateFFPTailReplicate(fog, 0);
      // The interpolated factor may lie outside 0 to 1, so it is clamped before it weights the
      // blend.
      StateFFPTailEmit(ctx, URGO_OP_MOV, StateFFPTailSaturated(factor), 1, &src);
   }

   /* Alpha keeps its value: only the colour channels blend towards the fog colour. */
   UrgoOperand lrp[3] = {StateFFPTailReplicate(t, 0), colour, g};
   // Factor 1 keeps the colour and 0 gives pure fog: colour 0.8, fog 0.2 and factor 0.25 make 0.2
   // + 0.15 = 0.35.
   StateFFPTailEmit(ctx, URGO_OP_LRP, StateFFPTailSaturated(c), 3, lrp);
   UrgoEmit_FreeTemp(ctx, t);
}

// Computes both the linear and the power segment for the three colour channels, then picks one per
// channel. Alpha is left as it is.
void
StateFFPKey_EmitSRGBWrite(UrgoEmitContext *ctx, const uint8_t *pixelPart, UrgoOperand colour)
{
   if (!(pixelPart[0] & TAIL_SRGB_WRITE)) {
      return;
   }
   UrgoOperand t = StateFFPTailNewTemp(ctx);
   UrgoOperand p = StateFFPTailNewTemp(ctx);
   UrgoOperand l = StateFFPTailNewTemp(ctx);

   UrgoOperand ge[2] = {StateFFPTailFloat(ctx, 0.0031308f), colour};
   // The mask is set where the channel is at or below the threshold, so 0.0031308 itself takes the
   // linear segment. StateFFPKey_LinearToSRGB sends that value to the power branch and uses a
   // slightly different exponent, so the two need not agree to the last bit.
   StateFFPTailEmit(ctx, URGO_OP_GE, StateFFPTailMasked(t, 0x7), 2, ge);

   /* 0.41666001 (bits 0x3ED55476), a hair under 1/2.4, as programs have always used. */
   UrgoOperand exponent = StateFFPTailFloat(ctx, 0.41666001f);
   for (uint32_t i = 0; i < 3; i++) {
      UrgoOperand pow[2] = {StateFFPTailReplicate(colour, i), exponent};
      StateFFPTailEmit(ctx, URGO_OP_POW, StateFFPTailMasked(p, 1u << i), 2, pow);
   }
   // Linear 0.5 gives about 0.749 after the power and about 0.735 after this step.
   UrgoOperand mad[3] = {p, StateFFPTailFloat(ctx, 1.055f), StateFFPTailFloat(ctx, -0.055f)};
   StateFFPTailEmit(ctx, URGO_OP_MAD, StateFFPTailMasked(p, 0x7), 3, mad);
   UrgoOperand mul[2] = {colour, StateFFPTailFloat(ctx, 12.92f)};
   StateFFPTailEmit(ctx, URGO_OP_MUL, StateFFPTailMasked(l, 0x7), 2, mul);

   UrgoOperand movc[3] = {t, l, p};
   // The colour is overwritten only here, because both segments read its linear value.
   StateFFPTailEmit(ctx, URGO_OP_MOVC, StateFFPTailMasked(colour, colour.writeMask & 0x7), 3, movc);

   UrgoEmit_FreeTemp(ctx, l);
   UrgoEmit_FreeTemp(ctx, p);
   UrgoEmit_FreeTemp(ctx, t);
}
