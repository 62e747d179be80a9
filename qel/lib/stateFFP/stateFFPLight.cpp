/*
 * stateFFPLight.cpp --
 *
 *    The vertex colours of the fixed-function vertex program: copied from
 *    the vertex without lighting, else global ambient plus up to eight
 *    point, spot and directional lights with Blinn-Phong specular, range
 *    cut-off and spot cones, composed with the material colours. Light
 *    parameters are references whose sub-index is the light's place in
 *    the program's order (point lights, then spot lights, then the rest).
 */
#include "stateFFPProgram.h"

namespace {

enum { LIGHT_MAX_OP = 8, LIGHT_LT_OP = 84, LIGHT_AND_OP = 33 };

UrgoOperand
Zero3(UrgoEmitContext *b)
{
   const float v[3] = {0.0f, 0.0f, 0.0f};
   return UrgoEmit_ImmFloat(b, v, 3);
}

/* The spot factor of light i, kept until the light ends. */
UrgoOperand
LightSpotFactor(TnLGenState *st, uint32_t light)
{
   if (TnLPresent(st->spotFactor)) {
      return st->spotFactor;
   }
   UrgoEmitContext *b = st->head.builder;
   UrgoOperand l = StateFFPTransTnL_LightVector(st, FFP_LIGHT_SPOT, light);
   UrgoOperand params = UrgoEmit_LightRef(b, LIGHT_SPOT_PARAMS, light);
   UrgoOperand s = ShaderTransInst_NewTemp(b);
   st->spotFactor = s;
   SM1Emit(b, URGO_OP_DP3, SM1Masked(s, 0x1), {l, UrgoEmit_LightRef(b, LIGHT_EYEDIR, light)});
   SM1Emit(b, URGO_OP_ADD, SM1Masked(s, 0x1), {s, TnLRep(params, 0)});
   SM1Emit(b, URGO_OP_MUL, TnLSat(SM1Masked(s, 0x1)), {s, TnLRep(params, 1)});
   SM1Emit(b, URGO_OP_POW, SM1Masked(s, 0x1), {s, TnLRep(params, 2)});
   return s;
}

} // namespace

void
StateFFPTransTnL_EmitUnlit(TnLGenState *st, UrgoOperand colour0Out, UrgoOperand colour1Out)
{
   UrgoEmitContext *b = st->head.builder;
   SM1Emit(b, URGO_OP_MOV, colour0Out,
           {TnLPresent(st->colour0) ? st->colour0 : SM1Float(b, 1.0f)});
   SM1Emit(b, URGO_OP_MOV, colour1Out,
           {TnLPresent(st->colour1) ? st->colour1 : SM1Float(b, 0.0f)});
}

UrgoOperand
StateFFPTransTnL_MaterialSource(TnLGenState *st, uint32_t source, uint32_t materialRef)
{
   if (source == 1 && TnLPresent(st->colour0)) {
      return st->colour0;
   }
   if (source == 2 && TnLPresent(st->colour1)) {
      return st->colour1;
   }
   return UrgoEmit_DerivedRef(st->head.builder, materialRef);
}

UrgoOperand
StateFFPTransTnL_LightVector(TnLGenState *st, uint32_t type, uint32_t light)
{
   UrgoEmitContext *b = st->head.builder;
   if (type == FFP_LIGHT_DIRECTIONAL) {
      return UrgoEmit_LightRef(b, LIGHT_EYEDIR, light);
   }
   if (TnLPresent(st->lightVector)) {
      return st->lightVector;
   }
   UrgoOperand e = StateFFPTransTnL_TransformedPosition(st, true, &st->eyePosition);
   UrgoOperand l = ShaderTransInst_NewTemp(b);
   st->lightVector = l;
   SM1Emit(b, URGO_OP_ADD, SM1Masked(l, 0x7), {UrgoEmit_LightRef(b, LIGHT_EYEPOS, light), TnLNeg(e)});
   SM1Emit(b, URGO_OP_DP3, SM1Masked(l, 0x8), {l, l});
   SM1Emit(b, URGO_OP_RSQ, SM1Masked(l, 0x8), {TnLRep(l, 3)});
   SM1Emit(b, URGO_OP_MUL, SM1Masked(l, 0x7), {TnLRep(l, 3), l});
   return l;
}

UrgoOperand
StateFFPTransTnL_Attenuation(TnLGenState *st, uint32_t type, uint32_t light)
{
   if (TnLPresent(st->attenuation)) {
      return st->attenuation;
   }
   UrgoEmitContext *b = st->head.builder;
   UrgoOperand l = StateFFPTransTnL_LightVector(st, type, light);
   UrgoOperand att = UrgoEmit_LightRef(b, LIGHT_ATTENUATION, light);
   UrgoOperand a = ShaderTransInst_NewTemp(b);
   st->attenuation = a;
   SM1Emit(b, URGO_OP_RCP, SM1Masked(a, 0x2), {TnLRep(l, 3)});
   SM1Emit(b, URGO_OP_MAD, SM1Masked(a, 0x1), {TnLRep(att, 2), TnLRep(a, 1), TnLRep(att, 1)});
   SM1Emit(b, URGO_OP_MAD, SM1Masked(a, 0x1), {TnLRep(a, 0), TnLRep(a, 1), TnLRep(att, 0)});
   SM1Emit(b, URGO_OP_RCP, SM1Masked(a, 0x1), {TnLRep(a, 0)});
   /* Beyond the range the factor is all bits clear. */
   SM1Emit(b, LIGHT_LT_OP, SM1Masked(a, 0x4), {TnLRep(a, 1), TnLRep(att, 3)});
   SM1Emit(b, LIGHT_AND_OP, SM1Masked(a, 0x1), {TnLRep(a, 0), TnLRep(a, 2)});
   return a;
}

void
StateFFPTransTnL_ApplyAttenuation(TnLGenState *st, uint32_t type, uint32_t light, UrgoOperand o)
{
   if (type == FFP_LIGHT_DIRECTIONAL) {
      return;
   }
   UrgoEmitContext *b = st->head.builder;
   UrgoOperand a = StateFFPTransTnL_Attenuation(st, type, light);
   UrgoOperand src = o;
   src.saturate = 0;
   src.writeMask = 0xF;
   SM1Emit(b, URGO_OP_MUL, o, {src, TnLRep(a, 0)});
   if (type == FFP_LIGHT_SPOT) {
      UrgoOperand s = LightSpotFactor(st, light);
      SM1Emit(b, URGO_OP_MUL, o, {src, TnLRep(s, 0)});
   }
}

void
StateFFPTransTnL_EmitLight(TnLGenState *st, uint32_t type, uint32_t light)
{
   UrgoEmitContext *b = st->head.builder;
   UrgoOperand n = StateFFPTransTnL_EyeNormal(st);
   UrgoOperand l = StateFFPTransTnL_LightVector(st, type, light);
   UrgoOperand r = ShaderTransInst_NewTemp(b);
   UrgoOperand zero = SM1Float(b, 0.0f);

   SM1Emit(b, URGO_OP_DP3, SM1Masked(r, 0x1), {l, n});
   SM1Emit(b, LIGHT_MAX_OP, SM1Masked(r, 0x2), {TnLRep(r, 0), zero});
   StateFFPTransTnL_ApplyAttenuation(st, type, light, SM1Masked(r, 0x2));

   UrgoOperand u = ShaderTransInst_NewTemp(b);
   SM1Emit(b, URGO_OP_MOV, SM1Masked(u, 0x7), {UrgoEmit_LightRef(b, LIGHT_AMBIENT, light)});
   StateFFPTransTnL_ApplyAttenuation(st, type, light, SM1Masked(u, 0x7));
   SM1Emit(b, URGO_OP_ADD, SM1Masked(st->ambient, 0x7), {st->ambient, u});
   UrgoEmit_FreeTemp(b, u);

   SM1Emit(b, URGO_OP_MAD, SM1Masked(st->diffuse, 0x7),
           {TnLRep(r, 1), UrgoEmit_LightRef(b, LIGHT_DIFFUSE, light), st->diffuse});

   UrgoOperand v = StateFFPTransTnL_ViewVector(st);
   UrgoOperand h = ShaderTransInst_NewTemp(b);
   SM1Emit(b, URGO_OP_ADD, SM1Masked(h, 0x7), {v, l});
   SM1Emit(b, URGO_OP_DP3, SM1Masked(h, 0x8), {h, h});
   SM1Emit(b, URGO_OP_RSQ, SM1Masked(h, 0x8), {TnLRep(h, 3)});
   SM1Emit(b, URGO_OP_MUL, SM1Masked(h, 0x7), {h, TnLRep(h, 3)});
   SM1Emit(b, URGO_OP_DP3, SM1Masked(h, 0x1), {h, n});
   SM1Emit(b, LIGHT_MAX_OP, SM1Masked(h, 0x1), {h, zero});
   SM1Emit(b, URGO_OP_POW, SM1Masked(h, 0x1),
           {TnLRep(h, 0), TnLRep(UrgoEmit_DerivedRef(b, DERIVED_MATERIAL_POWER), 0)});
   /* No highlight where the light does not reach the surface. */
   SM1Emit(b, LIGHT_LT_OP, SM1Masked(h, 0x2), {zero, TnLRep(r, 1)});
   SM1Emit(b, LIGHT_AND_OP, SM1Masked(h, 0x1), {TnLRep(h, 1), TnLRep(h, 0)});
   StateFFPTransTnL_ApplyAttenuation(st, type, light, SM1Masked(h, 0x1));
   SM1Emit(b, URGO_OP_MAD, SM1Masked(st->specular, 0x7),
           {TnLRep(h, 0), UrgoEmit_LightRef(b, LIGHT_SPECULAR, light), st->specular});

   UrgoEmit_FreeTemp(b, h);
   UrgoEmit_FreeTemp(b, r);
   StateFFPTransTnL_ReleaseCached(st, &st->attenuation);
   StateFFPTransTnL_ReleaseCached(st, &st->spotFactor);
   StateFFPTransTnL_ReleaseCached(st, &st->lightVector);
}

void
StateFFPTransTnL_EmitLit(TnLGenState *st, UrgoOperand colour0Out, UrgoOperand colour1Out)
{
   UrgoEmitContext *b = st->head.builder;
   const FFPKey *key = st->key;
   st->ambient = ShaderTransInst_NewTemp(b);
   st->diffuse = ShaderTransInst_NewTemp(b);
   st->specular = ShaderTransInst_NewTemp(b);
   SM1Emit(b, URGO_OP_MOV, SM1Masked(st->ambient, 0x7), {UrgoEmit_DerivedRef(b, DERIVED_AMBIENT)});
   SM1Emit(b, URGO_OP_MOV, SM1Masked(st->diffuse, 0x7), {Zero3(b)});
   SM1Emit(b, URGO_OP_MOV, SM1Masked(st->specular, 0x7), {Zero3(b)});

   if (TnLPresent(st->normal)) {
      /*
       * Enabled lights of type 2 sit in the directional group, as the key
       * counts them; their references evaluate to zero.
       */
      const uint32_t count = StateFFPKey_LightCount(key);
      const uint32_t points = key->lightCounts & 0xF;
      const uint32_t pointsAndSpots = key->lightCounts >> 4;
      uint32_t i = 0;
      for (; i < points && i < count; i++) {
         StateFFPTransTnL_EmitLight(st, FFP_LIGHT_POINT, i);
      }
      for (; i < pointsAndSpots && i < count; i++) {
         StateFFPTransTnL_EmitLight(st, FFP_LIGHT_SPOT, i);
      }
      for (; i < count; i++) {
         StateFFPTransTnL_EmitLight(st, FFP_LIGHT_DIRECTIONAL, i);
      }
   }

   UrgoOperand a = StateFFPTransTnL_MaterialSource(
      st, StateFFPKey_MaterialSource(key, FFP_MATERIAL_AMBIENT_SHIFT), DERIVED_MATERIAL_AMBIENT);
   SM1Emit(b, URGO_OP_MUL, SM1Masked(st->ambient, 0x7), {a, st->ambient});
   UrgoOperand d = StateFFPTransTnL_MaterialSource(
      st, StateFFPKey_MaterialSource(key, FFP_MATERIAL_DIFFUSE_SHIFT), DERIVED_MATERIAL_DIFFUSE);
   UrgoOperand e = StateFFPTransTnL_MaterialSource(
      st, StateFFPKey_MaterialSource(key, FFP_MATERIAL_EMISSIVE_SHIFT),
      DERIVED_MATERIAL_EMISSIVE);
   SM1Emit(b, URGO_OP_MAD, SM1Masked(st->diffuse, 0x7), {d, st->diffuse, e});
   SM1Emit(b, URGO_OP_ADD, TnLSat(SM1Masked(colour0Out, 0x7)), {st->ambient, st->diffuse});
   SM1Emit(b, URGO_OP_MOV, TnLSat(SM1Masked(colour0Out, 0x8)), {d});
   UrgoEmit_FreeTemp(b, st->ambient);
   UrgoEmit_FreeTemp(b, st->diffuse);
   UrgoOperand s = StateFFPTransTnL_MaterialSource(
      st, StateFFPKey_MaterialSource(key, FFP_MATERIAL_SPECULAR_SHIFT),
      DERIVED_MATERIAL_SPECULAR);
   SM1Emit(b, URGO_OP_MUL, TnLSat(SM1Masked(colour1Out, 0x7)), {s, st->specular});
   SM1Emit(b, URGO_OP_MOV, TnLSat(SM1Masked(colour1Out, 0x8)), {s});
   UrgoEmit_FreeTemp(b, st->specular);

   StateFFPTransTnL_ReleaseCached(st, &st->viewVector);
   StateFFPTransTnL_ReleaseCached(st, &st->eyeNormal);
   StateFFPTransTnL_ReleaseCached(st, &st->eyePosition);
}
