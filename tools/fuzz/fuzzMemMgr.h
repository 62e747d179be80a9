/*
 * The display program's memory manager, set up once per fuzz process
 * before the first input reaches code that allocates through it.
 */
#pragma once

#include "qelMemMgr.h"

namespace nvlfuzz {

inline void
MemMgrReady()
{
   static bool ready = [] {
      QELMemMgr_Init();
      return true;
   }();
   (void)ready;
}

} // namespace nvlfuzz
