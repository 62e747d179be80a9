/*
 * Fuzz target for the Direct3D 9 token reader and disassembler. The
 * stream lies in an exact-size heap copy so that any read past it is
 * caught. The first input byte steers: with bit 0 set the first word is
 * replaced by one of the accepted version tokens (bits 1-7 choose), so
 * that mutations reach the instruction loop. The stream is read to its
 * end as a vertex and as a pixel shader, and disassembled. It is then
 * translated as a vertex shader with a key, capabilities and the strict
 * switch drawn from a hash of the input; a translated program must scan
 * as a vertex program and pass the URGO checker. The declaration scan
 * runs too.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "fuzzSupport.h"
#include "qel.h"
#include "qelMemMgr.h"
#include "shaderDisasm.h"
#include "shaderParseSM1.h"
#include "shaderTransVS.h"
#include "urgoChecker.h"
#include "urgoEmit.h"
#include "urgoFuzzCheck.h"
#include "urgoPrint.h"
#include "urgoScan.h"

namespace {

const uint32_t kVersions[] = {
   0xFFFF0100, 0xFFFF0101, 0xFFFF0102, 0xFFFF0103, 0xFFFF0104, 0xFFFF0200, 0xFFFF0201,
   0xFFFF0300, 0xFFFE0100, 0xFFFE0101, 0xFFFE0200, 0xFFFE0201, 0xFFFE0300,
};

void
Walk(const uint32_t *tokens, uint32_t byteLength, bool pixel)
{
   SVGA3dShaderReader reader;
   if (!SVGA3dShader_BeginRead(tokens, byteLength, pixel, &reader)) {
      return;
   }
   SVGA3dShaderInstruction inst;
   SVGA3dShaderOpcodeInfo info;
   uint32_t reads = 0;
   while (SVGA3dShader_ReadToken(&reader, &inst, &info)) {
      if (++reads > byteLength / 4) {
         nvlfuzz::Fail("the reader returned more instructions than the stream has words");
      }
      if (reader.current > reader.end) {
         nvlfuzz::Fail("the cursor passed the end");
      }
   }
   if (!SVGA3dShader_ReaderFailed(&reader) && reader.current != reader.end) {
      nvlfuzz::Fail("a clean end left words unread");
   }
}

uint64_t
Hash(const uint8_t *data, size_t size)
{
   uint64_t h = 0xCBF29CE484222325ull;
   for (size_t i = 0; i < size; i++) {
      h = (h ^ data[i]) * 0x100000001B3ull;
   }
   return h;
}

void
TranslateVertex(const uint32_t *tokens, uint32_t count, uint64_t h)
{
   FFPKey key;
   memset(&key, 0, sizeof key);
   key.drawBits = (uint8_t)(h & 0xFE);
   key.vertexInputMask = (h >> 8) & 1 ? 0xFFFF : (uint16_t)(h >> 9);
   key.vertexBits = (uint32_t)(h >> 25) & 3;
   for (uint32_t i = 0; i < 3; i++) {
      /* usage 0-15, index 0-1, conversion 0-7 */
      const uint32_t bits = (uint32_t)(h >> (27 + 8 * i));
      key.elementCodes[i] = (bits & 0xF) << 8 | ((bits >> 4) & 1) << 16 | ((bits >> 5) & 7) << 24;
   }
   Shim3DCaps caps;
   memset(&caps, 0, sizeof caps);
   caps.explicitVaryingLayout = (h >> 51) & 1;
   caps.convertIntegerInputs = (h >> 52) & 1;
   qelGlobals.config.qel_shim_strictSM3 = (h >> 53) & 1;

   VSInputUsageMap map;
   memset(&map, 0xFF, sizeof map);
   UrgoEmitContext *b = UrgoEmit_Create(URGO_STAGE_VERT);
   if (ShaderTransVS_Translate(b, count, tokens, &key, &caps, &map)) {
      UrgoProgramInfo info;
      UrgoEmit_Finish(b, &info, NULL);
      if (!nvlfuzz::ScanUrgo(info.words, URGO_STAGE_VERT)) {
         nvlfuzz::Fail("a translated vertex shader does not scan as a vertex program");
      }
      nvlfuzz::CheckPrintAndFreeUrgo(&info);
   }
   UrgoEmit_Destroy(b);
   qelGlobals.config.qel_shim_strictSM3 = false;

   VSUsageEntry outputs[VS_OUTPUT_LAYOUT], inputs[VS_INPUTS];
   (void)ShaderTransVS_ScanDeclarations(count, tokens, (h >> 54) & 1, outputs, inputs);
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   nvlfuzz::MemMgrReady();
   if (size < 1 || size > (1u << 20)) {
      return 0;
   }
   const uint8_t steer = data[0];
   const uint32_t byteLength = (uint32_t)(size - 1);
   uint8_t *copy = (uint8_t *)malloc(byteLength + (byteLength == 0));
   memcpy(copy, data + 1, byteLength);
   if ((steer & 1) && byteLength >= 4) {
      const uint32_t version = kVersions[(steer >> 1) % (sizeof kVersions / sizeof kVersions[0])];
      memcpy(copy, &version, 4);
   }
   const uint32_t *tokens = (const uint32_t *)copy;
   Walk(tokens, byteLength, false);
   Walk(tokens, byteLength, true);
   free(ShaderDisasmSM3_Text(tokens, byteLength / 4));
   TranslateVertex(tokens, byteLength / 4, Hash(data, size));
   free(copy);
   return 0;
}
