/*
 * Fuzz target for the shader-model 4/5 parser and the listing of what it
 * accepts. The input's words lie in an exact-size heap copy so that any
 * read past them is caught. Bits 8-15 of the version token are ignored by
 * the parser, so they steer the run: bit 8 sets the length word to the
 * input's word count, so that mutations reach the instruction loop, and
 * bit 9 turns class linkage on, bit 10 packs the URGO declarations and
 * bit 11 reads the front face natively. Every accepted program is then
 * translated to URGO, finished, scanned, judged by the test checker (flow
 * balanced, every register it names declared) and printed. Every parse must
 * leave no bytes of its memory kind behind, and Validate must agree with
 * the parse.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "fuzzSupport.h"
#include "qel.h"
#include "qelMemMgr.h"
#include "shaderDisasm.h"
#include "shaderParseSM4.h"
#include "shaderTransSM4.h"
#include "sm4KeptArray.h"
#include "urgoChecker.h"
#include "urgoEmit.h"
#include "urgoFuzzCheck.h"
#include "urgoPrint.h"
#include "urgoScan.h"

namespace {

/* Translation as the shader definition runs it, then the scanner and printer. */
void
Translate(const SM4Program *program, bool packed, bool nativeFrontFace)
{
   Shim3DCaps caps;
   memset(&caps, 0, sizeof caps);
   caps.packedDeclarations = packed;
   caps.nativeFrontFace = nativeFrontFace;
   UrgoEmitContext *ctx = UrgoEmit_Create(program->programType);
   if (packed) {
      UrgoEmit_EnablePackedDeclarations(ctx);
   }
   if (ShaderTransSM4_Translate(program, &caps, ctx)) {
      UrgoProgramInfo info;
      UrgoEmit_Finish(ctx, &info, NULL);
      (void)nvlfuzz::ScanUrgo(info.words, program->programType);
      nvlfuzz::CheckPrintAndFreeUrgo(&info);
   }
   UrgoEmit_Destroy(ctx);
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   nvlfuzz::MemMgrReady();
   nvlfuzz::KeepTheLargeRecordArray();
   const uint32_t count = (uint32_t)(size / 4 > 1u << 20 ? 1u << 20 : size / 4);
   uint32_t *words = static_cast<uint32_t *>(malloc(count == 0 ? 1 : (size_t)count * 4));
   if (count > 0) {
      memcpy(words, data, (size_t)count * 4);
   }
   const uint32_t steer = count > 0 ? (words[0] >> 8) & 0xFF : 0;
   if ((steer & 1) && count >= 2) {
      words[1] = count;
   }
   qelGlobals.shaderInterfaces = (steer & 2) ? 1 : 0;
   const uint64_t before = QELMemMgr_GetActiveBytes(QELMemKind_Shim3DParse);

   SM4Program program;
   bool ok = ShaderParseSM4_ParseProgram(words, count * 4, &program);
   if (ok) {
      free(ShaderDisasmSM4_Text(&program));
      Translate(&program, (steer & 4) != 0, (steer & 8) != 0);
   }
   const uint32_t type = program.programType;
   ShaderParseSM4_FreeProgram(&program);
   for (uint32_t options = 0; options < 4; options++) {
      bool valid = ShaderParseSM4_Validate(type, words, count * 4, options);
      if (options == 3 && valid != ok) {
         nvlfuzz::Fail("Validate with both options disagrees with the parse");
      }
   }
   if (QELMemMgr_GetActiveBytes(QELMemKind_Shim3DParse) != before) {
      nvlfuzz::Fail("a parse left memory of its kind behind");
   }
   qelGlobals.shaderInterfaces = 0;
   free(words);
   return 0;
}
