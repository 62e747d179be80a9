/*
 * Fuzz target for guest shader definition through Shim3D over the
 * recording backend. The first word steers the run: bit 0 asks for SPIR-V
 * modules, bit 1 packs the URGO declarations, bit 2 detects known shaders,
 * bit 3 reads the front face natively and bit 4 sets the program's length
 * word to the word count, so that mutations reach the instruction loop.
 * The rest is the guest bytecode, in an exact-size heap copy so that any
 * read past it is caught. A refused program must take no id and reach no
 * backend slot; an accepted one reaches at most one; parse and emit memory
 * must all be returned.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "fuzzMemMgr.h"
#include "fuzzSupport.h"
#include "qel.h"
#include "qelMemMgr.h"
#include "renderOps.h"
#include "shimInt.h"
#include "shimRecorder.h"
#include "sm4KeptArray.h"

namespace {

RenderOps ops;

void
NoDefine(uint32_t, uint16_t, uint32_t, uint32_t, uint16_t, uint32_t, uint32_t, uint32_t, uint32_t,
         uint32_t, uint32_t, uint64_t, uint32_t, uint32_t, uint32_t)
{
}

void
SetUpOnce()
{
   static bool done = false;
   if (done) {
      return;
   }
   done = true;
   nvlfuzz::MemMgrReady();
   nvlfuzz::KeepTheLargeRecordArray();
   qelGlobals.config.qel_stateFFPCacheSize = 8;
   QELRenderOps_PowerOn();
   ops.DefineRenderSurface = NoDefine;
   Shim3D_FillRenderOps(&ops);
   QELRenderOps_Set(&ops);
}

}  // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   SetUpOnce();
   if (size < 4) {
      return 0;
   }
   uint32_t steer;
   memcpy(&steer, data, 4);
   data += 4;
   size -= 4;
   const uint32_t count = (uint32_t)(size / 4 > 1u << 20 ? 1u << 20 : size / 4);
   uint32_t *words = static_cast<uint32_t *>(malloc(count == 0 ? 1 : (size_t)count * 4));
   if (count > 0) {
      memcpy(words, data, (size_t)count * 4);
   }
   if ((steer & 16) && count >= 2) {
      words[1] = count;
   }

   nvltest::ShimRecorder_Reset();
   Shim3DCaps &caps = nvltest::ShimRec().caps;
   caps.wantsSPIRV = steer & 1;
   caps.packedDeclarations = (steer >> 1) & 1;
   caps.detectKnownShaders = (steer >> 2) & 1;
   caps.nativeFrontFace = (steer >> 3) & 1;
   Shim3D_Start(nvltest::ShimRecorder_Ops());
   nvltest::ShimRecorder_ClearCalls();
   const uint64_t parseBefore = QELMemMgr_GetActiveBytes(QELMemKind_Shim3DParse);
   const uint64_t emitBefore = QELMemMgr_GetActiveBytes(QELMemKind_Shim3DEmit);

   int32_t id = Shim3D_DefineShader(0, count * 4, words);
   size_t defines = nvltest::ShimRecorder_Count(19) + nvltest::ShimRecorder_Count(20);
   if (id < 0 && defines != 0) {
      nvlfuzz::Fail("a refused shader reached the backend");
   }
   if (defines > 1 || nvltest::ShimRecorder_Slots().size() != defines) {
      nvlfuzz::Fail("one definition made more than one backend call");
   }
   if (id >= 0 && !ShimShaderIdAllocated(id)) {
      nvlfuzz::Fail("a defined shader's id is not taken");
   }
   if (QELMemMgr_GetActiveBytes(QELMemKind_Shim3DParse) != parseBefore ||
       QELMemMgr_GetActiveBytes(QELMemKind_Shim3DEmit) != emitBefore) {
      nvlfuzz::Fail("a definition left parse or emit memory behind");
   }
   if (id >= 0) {
      Shim3D_DestroyShader((uint32_t)id);
   }
   Shim3D_Stop();
   free(words);
   return 0;
}
