/*
 * Fuzz target for the ps_2_0 to ps_3_0 translator, fed the way the key
 * builder feeds it: the ps_3_0 input scan, a link against a random vertex
 * output table (or the fixed-function layout), then the translation with
 * that layout and random key fields and caps. The first 28 bytes steer:
 *   0      bits 0-1 the version token (ps_2_0, ps_2_x, ps_3_0), bit 2
 *          nativeFrontFace, bit 3 detectKnownShaders, bit 4 fixed varying
 *          registers, bit 5 a vertex shader feeds the pixel shader
 *   1      fogControl's low byte
 *   2      bits 0-2 alphaFunc, bit 3 srgbWrite, bit 4 flatShade
 *   3-8    the sampler kinds
 *   9-23   the vertex output table, one byte per o0-o14: low nibble the
 *          usage (14 and above: none), high nibble the usage index
 *   24-25  colour key on for samplers 0-15
 *   26     their surface format
 *   27     their filter and address bits
 * and the rest is the token stream, its first word replaced by the
 * version. An accepted program is finished, scanned, checked and printed;
 * a Panic is a crash.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "fuzzSupport.h"
#include "shaderLinkSM3.h"
#include "shaderTransPS.h"
#include "shim3D.h"
#include "urgoFuzzCheck.h"

namespace {

const size_t kHeader = 28;

void
BuildKey(const uint8_t *data, const uint32_t *tokens, uint32_t count, FFPKey *key,
         Shim3DCaps *caps)
{
   memset(key, 0, sizeof *key);
   memset(caps, 0, sizeof *caps);
   caps->nativeFrontFace = (data[0] >> 2) & 1;
   caps->detectKnownShaders = (data[0] >> 3) & 1;
   caps->explicitVaryingLayout = (data[0] >> 4) & 1;
   key->fogControl = data[1];
   key->alphaFunc = data[2] & 7;
   key->srgbWrite = (data[2] >> 3) & 1;
   key->flatShade = (data[2] >> 4) & 1;
   uint64_t kinds = 0;
   memcpy(&kinds, data + 3, 6);
   key->samplerKind = kinds;
   const uint16_t colourKeys = (uint16_t)(data[24] | data[25] << 8);
   for (uint32_t s = 0; s < 16; s++) {
      FFPSamplerKey *sk = &key->samplers[s];
      sk->colorKeyEnable = (colourKeys >> s) & 1;
      sk->surfaceFormat = data[26];
      sk->magFilter = data[27] & 3;
      sk->minFilter = (data[27] >> 2) & 3;
      sk->addressU = sk->addressV = sk->addressW = 1 + ((data[27] >> 4) & 3);
      sk->emulateFormat = 0;   /* the bump-format emulation has its own target */
   }
   if (!caps->explicitVaryingLayout) {
      return;   /* inputs go to the next free registers */
   }
   const bool vertexShader = (data[0] >> 5) & 1;
   VSUsageEntry outputs[VS_OUTPUT_LAYOUT];
   for (uint32_t i = 0; i < VS_OUTPUT_LAYOUT; i++) {
      const uint32_t usage = data[9 + i] & 0xF;
      outputs[i].usage = usage > (uint32_t)VS_USAGE_FREE ? (uint32_t)VS_USAGE_FREE : usage;
      outputs[i].usageIndex = data[9 + i] >> 4;
   }
   if ((tokens[0] & 0xFFFF) >= 0x0300) {
      PS3InputSignature signature;
      (void)ShaderTransPS_ScanPS3Inputs(count, tokens, &signature);
      PSInputLayout layout;
      if (vertexShader) {
         ShaderLinkSM3_Link(&signature, outputs, &layout);
      } else {
         ShaderLinkSM3_PS3Layout(&signature, &layout);
      }
      memcpy(key->ps3Layout, layout.regs, sizeof key->ps3Layout);
      key->ps3LayoutValid = 1;
   } else {
      PS2InputLayout layout;
      if (vertexShader) {
         ShaderLinkSM3_PS2InputUsages(outputs, &layout);
      } else {
         ShaderLinkSM3_InitPS2Layout(&layout);
      }
      memcpy(key->ps2Layout, layout.regs, sizeof key->ps2Layout);
   }
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   nvlfuzz::MemMgrReady();
   if (size < kHeader + 8 || size > (1u << 18)) {
      return 0;
   }
   static const uint32_t kVersions[4] = {0xFFFF0200, 0xFFFF0201, 0xFFFF0300, 0xFFFF0300};
   const uint32_t count = (uint32_t)((size - kHeader) / 4);
   uint32_t *tokens = (uint32_t *)malloc(count * 4);
   memcpy(tokens, data + kHeader, count * 4);
   tokens[0] = kVersions[data[0] & 3];
   FFPKey key;
   Shim3DCaps caps;
   BuildKey(data, tokens, count, &key, &caps);
   UrgoEmitContext *ctx = UrgoEmit_Create(URGO_STAGE_FRAG);
   if (ShaderTransPS_Translate(ctx, &key, reinterpret_cast<const uint8_t *>(&key) + 200, count,
                               tokens, &caps)) {
      UrgoProgramInfo info;
      UrgoEmit_Finish(ctx, &info, NULL);
      if (!nvlfuzz::ScanUrgo(info.words, URGO_STAGE_FRAG)) {
         nvlfuzz::Fail("a translated pixel program does not scan");
      }
      nvlfuzz::CheckPrintAndFreeUrgo(&info);
   }
   UrgoEmit_Destroy(ctx);
   free(tokens);
   return 0;
}
