/*
 * shim3DDirty.cpp --
 *
 *    The dirty-state block operations that the renderers call. Runs on the
 *    thread that owns the context's state.
 */
#include "shim3D.h"

#include <string.h>

void
Shim3D_SetAllDirty(Shim3DDirtyState *dirty)
{
   dirty->flags = SHIM3D_DIRTY_ALL_FLAGS;
   dirty->stageMask = 63;
   dirty->vertexBufferCount = 32;
   dirty->renderTargetCount = 8;
   dirty->uaViewCount = 64;
   dirty->viewportCount = 16;
   dirty->scissorCount = 16;
   dirty->computeUAViewCount = 64;
   dirty->renderStates = 0x1FFFFFFFFFull;
   for (uint32_t s = 0; s < SHIM3D_NUM_LEGACY_STAGES; s++) {
      dirty->floatConstants[s] = {0, 255};
      dirty->intConstants[s] = {0, 15};
      dirty->boolConstants[s] = {0, 15};
      dirty->stateRefs[s] = {0, 183};
   }
   for (Shim3DStageDirtyMasks &m : dirty->stages) {
      m.constantBuffers = 0xFFFF;
      m.samplers = 0xFFFF;
      m.resources[0] = ~0ull;
      m.resources[1] = ~0ull;
   }
}
