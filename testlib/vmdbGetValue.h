/*
 * vmdbGetValue.h --
 *
 *    A VMDB value read as a string for comparisons in tests.
 */
#pragma once

#include <stdlib.h>

#include <string>

#include "vmdbCtx.h"

namespace nvltest {

/* The value at path, or "(unset)" when there is none. */
inline std::string
VmdbGetValue(VmdbCtx *ctx, const std::string &path)
{
   char *v = nullptr;
   if (Vmdb_AllocGet(ctx, nullptr, path.c_str(), &v) < 0 || v == nullptr) {
      return "(unset)";
   }
   std::string s = v;
   free(v);
   return s;
}

}  // namespace nvltest
