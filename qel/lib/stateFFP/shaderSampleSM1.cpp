/*
 * shaderSampleSM1.cpp --
 *
 *    One Direct3D 9 texture read as URGO: the plain, projective and biased
 *    texld, texldd and texldl, with and without a depth comparison, and
 *    the sRGB decode of the two 5-6-5 formats the host has no sRGB form
 *    of. Keeps no state between calls; temporaries go back before return.
 */
#include <string.h>

#include <initializer_list>

#include "shaderTransSM1.h"
#include "vm_assert.h"

namespace {

constexpr uint32_t kReturnFloat = 4;

typedef ShaderTransSampleChoice SampleChoice;

void
SampleEmitChoice(UrgoEmitContext *b, const SampleChoice *c, UrgoOperand dst)
{
   UrgoEmit_Inst(b, c->opcode, 1, &dst, c->srcCount, c->srcs, UrgoInstExtras{});
}

// Samples into t1 first, then works out both halves of the sRGB curve and lets movc choose per
// component. m is the part of dst.writeMask that receives colour; the rest is copied as sampled.
void
SampleDecodeSRGB(UrgoEmitContext *b, const SampleChoice *c, UrgoOperand dst, uint32_t m)
{
   UrgoOperand t1 = SM1Masked(ShaderTransInst_NewTemp(b), dst.writeMask);
   SampleEmitChoice(b, c, t1);
   const UrgoOperand t1All = SM1Masked(t1, 0xF);

   UrgoOperand t2 = ShaderTransInst_NewTemp(b);
   // t2 marks the dark components, those at or below 0.04045. They take the linear segment in t4,
   // so 0.04 becomes 0.04 * 0.077399, about 0.0031.
   ShaderTransInst_EmitGe(b, SM1Masked(t2, m), SM1Float(b, 0.04045f), t1All);
   UrgoOperand t3 = ShaderTransInst_NewTemp(b);
   // Base of the power segment, equal to (c + 0.055) / 1.055. For c = 0.5 it is about 0.526, and
   // raised to 2.4 that gives about 0.214.
   SM1Emit(b, URGO_OP_MAD, SM1Masked(t3, m),
           {t1All, SM1Float(b, 0.947867f), SM1Float(b, 0.052133f)});
   for (uint32_t k = 0; k < 4; k++) {
      if ((m >> k) & 1) {
         // Each power overwrites just its own component of t3, so the bases of the components
         // still to come stay intact.
         ShaderTransInst_EmitPow(b, SM1Masked(t3, 1u << k),
                                 ShaderTransInst_ReplicateComponent(k, t3),
                                 SM1Float(b, 2.4f));
      }
   }
   UrgoOperand t4 = ShaderTransInst_NewTemp(b);
   ShaderTransInst_EmitMul(b, SM1Masked(t4, m), t1All, SM1Float(b, 0.077399f));
   ShaderTransInst_EmitMovc(b, SM1Masked(dst, m), t2, t4, t3);
   UrgoEmit_FreeTemp(b, t4);
   UrgoEmit_FreeTemp(b, t3);
   UrgoEmit_FreeTemp(b, t2);
   // With mask 0xF and an identity swizzle m is 0x7, so this move writes 0x8.
   if (m != dst.writeMask) {
      /* Alpha passes through undecoded. */
      ShaderTransInst_EmitMov(b, SM1Masked(dst, dst.writeMask & ~m), t1All);
   }
   UrgoEmit_FreeTemp(b, t1);
}

} // namespace

void
ShaderTransInst_TexSample(UrgoEmitContext *b, uint32_t opcode, uint32_t control,
                          uint32_t dimension, bool shadow, const FFPSamplerKey *key,
                          UrgoOperand dst, const UrgoOperand *srcs)
{
   const UrgoOperand coord = srcs[0];
   UrgoOperand res = UrgoEmit_Resource(b, srcs[1].index0, dimension, kReturnFloat, kReturnFloat,
                                       kReturnFloat, kReturnFloat, 0);
   res.swizzle = srcs[1].swizzle;   /* a swizzle on the sampler reorders the texel */
   if (shadow) {
      res = ShaderTransInst_ReplicateComponent(0, res);   /* a comparison gives one value */
   }
   // The guest's swizzle has moved to the resource operand, so the sampler operand goes back to
   // identity.
   UrgoOperand samp = srcs[1];
   samp.swizzle = URGO_SWIZZLE_IDENTITY;

   SampleChoice c;
   memset(&c, 0, sizeof c);
   bool haveTemp = false;
   UrgoOperand t = ShaderTransInst_NullOperand();
   UrgoOperand at = coord;
   uint32_t extra = 0;   /* 0 none, else the component of the coordinate passed last */
   switch (opcode) {
   case SVGA3DOP_TEX:
      // Projective read: t.w takes 1/w, then t.xyz takes xyz times t.w. A coordinate of (2, 4, 6,
      // 2) gives (1, 2, 3), and a depth comparison then uses 3, the divided z.
      if (control == 1) {
         t = ShaderTransInst_NewTemp(b);
         haveTemp = true;
         UrgoOperand tw = ShaderTransInst_ReplicateComponent(3, t);
         SM1Emit(b, URGO_OP_RCP, SM1Masked(t, 0x8),
                 {ShaderTransInst_ReplicateComponent(3, coord)});
         ShaderTransInst_EmitMul(b, SM1Masked(t, 0x7), coord, tw);
         at = t;
         c.opcode = shadow ? URGO_OP_SAMPLE_C : URGO_OP_SAMPLE;
         extra = shadow ? 3 : 0;
      } else if (control == 2) {
         // The one extra scalar source is the reference z for a comparison and the bias in w
         // otherwise, so a comparison carries no bias.
         c.opcode = shadow ? URGO_OP_SAMPLE_C : URGO_OP_SAMPLE_B;
         extra = shadow ? 3 : 4;
      } else {
         c.opcode = shadow ? URGO_OP_SAMPLE_C : URGO_OP_SAMPLE;
         extra = shadow ? 3 : 0;
      }
      break;
   case SVGA3DOP_TEXLDD:
      c.opcode = shadow ? URGO_OP_SAMPLE_C_LZ : URGO_OP_SAMPLE_D;
      extra = shadow ? 3 : 0;
      break;
   case SVGA3DOP_TEXLDL:
      c.opcode = shadow ? URGO_OP_SAMPLE_C_LZ : URGO_OP_SAMPLE_L;
      extra = shadow ? 3 : 4;
      break;
   default:
      NOT_REACHED();
   }
   c.srcs[0] = at;
   c.srcs[1] = res;
   c.srcs[2] = samp;
   c.srcCount = 3;
   if (extra == 3) {
      c.srcs[c.srcCount++] = ShaderTransInst_ReplicateComponent(2, at);   /* reference z */
   } else if (extra == 4) {
      c.srcs[c.srcCount++] = ShaderTransInst_ReplicateComponent(3, at);   /* bias or level */
   } else if (opcode == SVGA3DOP_TEXLDD) {
      c.srcs[c.srcCount++] = srcs[2];
      c.srcs[c.srcCount++] = srcs[3];
   }

   // Finds which written components really hold colour after the swizzle. Identity, 0xE4, clears
   // bit 3; a reversed swizzle, 0x1B, puts alpha in x and clears bit 0 instead.
   uint32_t m = dst.writeMask;
   for (uint32_t k = 0; k < 4; k++) {
      if (((res.swizzle >> (2 * k)) & 3) == 3) {
         m &= ~(1u << k);   /* receives alpha, not colour */
      }
   }
   // The decode takes precedence over format emulation. A read that writes nothing but alpha has m
   // = 0 and skips it.
   if (key->srgbDecode && m != 0) {
      SampleDecodeSRGB(b, &c, dst, m);
   } else if (key->emulateFormat) {
      ShaderTransInst_TexSampleEmulated(b, &c, dimension, key, dst);
   } else {
      SampleEmitChoice(b, &c, dst);
   }
   // Released only now because the choice's sources still name t until the sample has been
   // emitted.
   if (haveTemp) {
      UrgoEmit_FreeTemp(b, t);
   }
}
