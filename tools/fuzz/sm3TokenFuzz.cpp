/*
 * Fuzz target for the Direct3D 9 token reader and disassembler. The
 * stream lies in an exact-size heap copy so that any read past it is
 * caught. The first input byte steers: with bit 0 set the first word is
 * replaced by one of the accepted version tokens (bits 1-7 choose), so
 * that mutations reach the instruction loop. The stream is read to its
 * end as a vertex and as a pixel shader, and disassembled.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "fuzzSupport.h"
#include "shaderDisasm.h"
#include "shaderParseSM1.h"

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

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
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
   free(copy);
   return 0;
}
