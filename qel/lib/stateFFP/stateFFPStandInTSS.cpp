/*
 * stateFFPStandInTSS.cpp --
 *
 *    Stand-in for the texture-stage pixel program generator: refuses
 *    every build, so the caller abandons the draw.
 *    The real definition lives with its own module; this file goes away
 *    when that module is merged.
 */
#include "shim3D.h"
#include "stateFFPProgram.h"

bool
StateFFPTransTSS_Build(UrgoEmitContext *builder, const FFPKey *key, const uint8_t *pixelPart,
                       const Shim3DCaps *caps)
{
   (void)builder, (void)key, (void)pixelPart, (void)caps;
   return false;
}
