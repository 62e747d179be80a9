/*
 * stateFFPStandIns.cpp --
 *
 *    Generators the program builders call that live with their own
 *    modules elsewhere: until it lands here, the ps_2/3 translator
 *    refuses every build (the caller abandons the draw). Remove it once
 *    its real definition is merged.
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
