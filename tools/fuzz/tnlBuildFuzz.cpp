/*
 * Fuzz target for the fixed-function vertex program. The key's vertex
 * part carries guest values (element usages and indices, light counts,
 * texture-stage setups), so every vertex part must give a program or a
 * refusal, never a Panic. Byte 0 steers the capabilities (bit 0 explicit
 * varying layout, bit 1 integer-input conversion); the next 184 bytes are
 * the vertex part. An accepted program is finished, scanned, checked and
 * printed.
 */
#include <stdint.h>
#include <string.h>

#include "fuzzSupport.h"
#include "shim3D.h"
#include "stateFFPProgram.h"
#include "urgoChecker.h"
#include "urgoEmit.h"
#include "urgoFuzzCheck.h"
#include "urgoScan.h"

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   nvlfuzz::MemMgrReady();
   if (size < 2) {
      return 0;
   }
   static FFPKey key;
   memset(&key, 0, sizeof key);
   const size_t n = size - 1 < 184 ? size - 1 : 184;
   memcpy(&key, data + 1, n);
   Shim3DCaps caps;
   memset(&caps, 0, sizeof caps);
   caps.explicitVaryingLayout = data[0] & 1;
   caps.convertIntegerInputs = (data[0] >> 1) & 1;
   FFPVertexInputMap map;
   memset(&map, 0xFF, sizeof map);
   UrgoEmitContext *ctx = UrgoEmit_Create(URGO_STAGE_VERT);
   if (StateFFPTransTnL_Build(ctx, &key, &caps, &map)) {
      FFPProgram program;
      StateFFPKey_FinishVertexProgram(ctx, &program, NULL);
      (void)nvlfuzz::ScanUrgo(program.words, URGO_STAGE_VERT);
      nvlfuzz::CheckPrintAndFreeUrgo(&program);
   }
   UrgoEmit_Destroy(ctx);
   return 0;
}
