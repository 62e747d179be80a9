/*
 * Fuzz target for the ps_1_x translator. The first input byte steers:
 * bits 0-2 choose the version token that replaces the first word, so
 * that mutations reach the instruction loop. An accepted program is
 * finished, scanned, checked and printed; a Panic is a crash.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "fuzzSupport.h"
#include "qel.h"
#include "qelMemMgr.h"
#include "shaderTransPS1.h"
#include "shim3D.h"
#include "urgoChecker.h"
#include "urgoEmit.h"
#include "urgoPrint.h"
#include "urgoScan.h"

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   static bool ready = [] {
      QELMemMgr_Init();
      return true;
   }();
   (void)ready;
   if (size < 5 || size > (1u << 18)) {
      return 0;
   }
   const uint32_t count = (uint32_t)((size - 1) / 4);
   uint32_t *tokens = (uint32_t *)malloc(count * 4);
   memcpy(tokens, data + 1, count * 4);
   tokens[0] = 0xFFFF0100 + (data[0] & 7) % 5;
   FFPKey key;
   memset(&key, 0, sizeof key);
   Shim3DCaps caps;
   memset(&caps, 0, sizeof caps);
   UrgoEmitContext *ctx = UrgoEmit_Create(URGO_STAGE_FRAG);
   if (ShaderTransPS_TranslatePS1(ctx, &key, count, tokens, &caps)) {
      UrgoProgramInfo info;
      UrgoEmit_Finish(ctx, &info, NULL);
      UrgoScanInfo scan;
      UrgoScanFunctions functions;
      UrgoScanResources resources;
      memset(&scan, 0, sizeof scan);
      memset(&functions, 0, sizeof functions);
      memset(&resources, 0, sizeof resources);
      (void)UrgoScan_Program(info.words, URGO_STAGE_FRAG, &scan, &functions, &resources);
      std::string why;
      if (!nvltest::UrgoCheck_Program(info.words, &why)) {
         nvlfuzz::Fail(why.c_str());
      }
      free(UrgoPrint_ProgramPlain(info.words));
      UrgoProgram_Free(info.words);
      StateRef_Free(&info.stateRefs);
   }
   UrgoEmit_Destroy(ctx);
   free(tokens);
   return 0;
}
