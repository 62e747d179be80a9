/*
 * stateFFPStandIns.cpp --
 *
 *    Generators the program builders call that live with their own
 *    modules elsewhere: until those land here, the ps_2/3 translator
 *    refuses every build (the caller abandons the draw) and the fog factor
 *    is emitted here for the vertex program. Remove each
 *    function once its real definition is merged.
 */
#include "shim3D.h"
#include "stateFFPProgram.h"

bool
ShaderTransPS_Translate(UrgoEmitContext *builder, const FFPKey *key, const uint8_t *pixelKey,
                        uint32_t tokenCount, const uint32_t *tokens, const Shim3DCaps *caps)
{
   (void)builder, (void)key, (void)pixelKey, (void)tokenCount, (void)tokens, (void)caps;
   return false;
}

void
StateFFPKey_EmitFogFactor(UrgoEmitContext *b, uint32_t fogCode, bool wBased, UrgoOperand dst,
                          UrgoOperand src)
{
   UrgoOperand z = ShaderTransInst_ReplicateComponent(2, src);
   z.absolute = 1;
   z.negate = 0;
   UrgoOperand w = ShaderTransInst_ReplicateComponent(3, src);
   UrgoOperand sat = dst;
   sat.saturate = 1;
   if (fogCode == 1) {
      UrgoOperand r = UrgoEmit_DerivedRef(b, DERIVED_FOG_LINEAR);
      UrgoOperand rx = ShaderTransInst_ReplicateComponent(0, r);
      UrgoOperand ry = ShaderTransInst_ReplicateComponent(1, r);
      if (wBased) {
         UrgoOperand t = ShaderTransInst_NewTemp(b);
         SM1Emit(b, SM1U_MOV, SM1Masked(t, 0x1), {w});
         SM1Emit(b, SM1U_MAD, sat, {rx, ShaderTransInst_ReplicateComponent(0, t), ry});
         UrgoEmit_FreeTemp(b, t);
      } else {
         SM1Emit(b, SM1U_MAD, sat, {rx, z, ry});
      }
      return;
   }
   if (fogCode != 2 && fogCode != 3) {
      return;
   }
   UrgoOperand r = UrgoEmit_DerivedRef(b, fogCode == 2 ? DERIVED_FOG_EXP : DERIVED_FOG_EXP2);
   UrgoOperand t = ShaderTransInst_NewTemp(b);
   UrgoOperand tx = SM1Masked(t, 0x1);
   if (wBased) {
      SM1Emit(b, SM1U_MOV, tx, {w});
      SM1Emit(b, SM1U_MUL, tx, {t, r});
   } else {
      SM1Emit(b, SM1U_MUL, tx, {z, r});
   }
   if (fogCode == 3) {
      SM1Emit(b, SM1U_MUL, tx, {t, t});
   }
   UrgoOperand neg = ShaderTransInst_ReplicateComponent(0, t);
   neg.negate = 1;
   SM1Emit(b, 14 /* EX2 */, sat, {neg});
   UrgoEmit_FreeTemp(b, t);
}
