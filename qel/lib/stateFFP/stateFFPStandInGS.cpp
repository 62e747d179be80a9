/*
 * stateFFPStandInGS.cpp --
 *
 *    Stand-in for the geometry program generator: refuses every build, so
 *    the caller abandons the draw.
 *    The real definition lives with its own module; this file goes away
 *    when that module is merged.
 */
#include "shim3D.h"
#include "stateFFPProgram.h"

bool
StateFFPTransGS_Build(UrgoEmitContext *builder, const FFPKey *key,
                      const UrgoEmitOutputList *vertexOutputs, const Shim3DCaps *caps)
{
   (void)builder, (void)key, (void)vertexOutputs, (void)caps;
   return false;
}
