/*
 * What the shader translator fuzz targets share: the memory manager set
 * up once per process (fuzzMemMgr.h), and the properties every translated
 * URGO program must keep (it scans, passes the checker, prints) before it
 * is freed.
 */
#pragma once

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "fuzzMemMgr.h"
#include "fuzzSupport.h"
#include "urgoChecker.h"
#include "urgoEmit.h"
#include "urgoPrint.h"
#include "urgoScan.h"

namespace nvlfuzz {

inline bool
ScanUrgo(const uint32_t *words, uint32_t stage)
{
   UrgoScanInfo scan;
   UrgoScanFunctions functions;
   UrgoScanResources resources;
   memset(&scan, 0, sizeof scan);
   memset(&functions, 0, sizeof functions);
   memset(&resources, 0, sizeof resources);
   return UrgoScan_Program(words, stage, &scan, &functions, &resources);
}

/* Fails the run when the program breaks the checker; prints it and frees it. */
inline void
CheckPrintAndFreeUrgo(UrgoProgramInfo *info)
{
   std::string why;
   if (!nvltest::UrgoCheck_Program(info->words, &why)) {
      Fail(why.c_str());
   }
   free(UrgoPrint_ProgramPlain(info->words));
   UrgoProgram_Free(info->words);
   StateRef_Free(&info->stateRefs);
}

} // namespace nvlfuzz
