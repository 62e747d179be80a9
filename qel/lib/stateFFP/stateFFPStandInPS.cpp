/*
 * stateFFPStandInPS.cpp --
 *
 *    Stand-in for the ps_2_0-ps_3_0 translator: refuses every shader, so
 *    the caller abandons the draw.
 *    The real definition lives with its own module; this file goes away
 *    when that module is merged.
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
