/*
 * Shapes fuzz bytes into a sampler key as the key builder could have
 * written it, so the generators reach past the states it never writes.
 */
#pragma once

#include <stdint.h>

#include "stateFFPKey.h"

namespace nvlfuzz {

inline void
SaneSamplerKey(FFPSamplerKey *key)
{
   static const uint32_t kBump[] = {22, 29, 30, 31};
   if (key->emulateFormat) {
      key->surfaceFormat = kBump[key->surfaceFormat % 4];
      key->srgbDecode = 0;
   } else if (key->srgbDecode) {
      key->surfaceFormat = key->surfaceFormat & 1 ? 3 : 139;
   }
   if (!key->colorKeyEnable && !key->emulateFormat) {
      key->surfaceFormat = 0;
   }
   key->reserved = 0;
}

} // namespace nvlfuzz
