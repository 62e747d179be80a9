/*
 * Fuzz target for the URGO-to-SPIR-V translator. The input is a program's
 * words (header lengths clamped to the words given); the last word picks
 * the option flags. Every program the scanner accepts is translated; the
 * translation must not crash, and every module it returns must validate
 * for Vulkan 1.1 through SPIRV-Tools.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include <spirv-tools/libspirv.h>

#include "svga3dSurface.h"
#include "urgo2spirv.h"
#include "urgoPrint.h"
#include "urgoFuzzInput.h"
#include "urgoScan.h"
#include "urgoValidate.h"

namespace {

[[noreturn]] void
Fail(const char *why)
{
   fprintf(stderr, "fuzz property broken: %s\n", why);
   abort();
}

bool
Valid(const uint32_t *words, size_t count)
{
   static spv_context context = spvContextCreate(SPV_ENV_VULKAN_1_1);
   spv_const_binary_t binary = {words, count};
   spv_diagnostic diagnostic = nullptr;
   spv_result_t r = spvValidate(context, &binary, &diagnostic);
   if (r != SPV_SUCCESS && diagnostic != nullptr) {
      fprintf(stderr, "%s\n", diagnostic->error);
   }
   spvDiagnosticDestroy(diagnostic);
   return r == SPV_SUCCESS;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   std::vector<uint32_t> words = nvlfuzz::UrgoWordsFromInput(data, size, 3);
   uint32_t n = (uint32_t)words.size();
   uint32_t stage = words[1] & 0xF;
   UrgoScanInfo scan;
   UrgoScanFunctions functions;
   UrgoScanResources resources;
   if (!UrgoScan_Program(words.data(), stage, &scan, &functions, &resources)) {
      return 0;
   }
   uint32_t pick = words[n - 1];
   if (getenv("NVL_FUZZ_PRINT") != nullptr) {
      char *text = UrgoPrint_ProgramPlain(words.data());
      fprintf(stderr, "%s\npick %08x\n", text, pick);
      free(text);
   }
   Urgo2SpirvOptions options = {};
   options.movcByMasks = pick & 1;
   options.flushBeforeRounding = (pick >> 1) & 1;
   options.explicitFloatToIntClamp = (pick >> 2) & 1;
   options.negateAsSubtraction = (pick >> 3) & 1;
   options.demoteAvailable = (pick >> 4) & 1;
   options.floatControls = (pick >> 5) & 1;
   options.float64 = (pick >> 6) & 1;
   options.int64 = (pick >> 7) & 1;
   options.viewportIndexLayer = (pick >> 14) & 1;
   options.maxTessControlPerPatchOutputComponents = 120;
   options.maxGeometryOutputVertices = 256;
   Urgo2SpirvKey key = {};
   key.captureUAV = -1;
   if ((pick >> 26) & 1) {
      Urgo2Spirv_KeyFeedAll(&key);
   } else {
      /* Some inputs unfed, some targets typed integer or absent, some components unlinked. */
      key.vertexInputMask = pick * 0x9E3779B9u;
      for (uint32_t r = 0; r < 8; r++) {
         key.stage.ps.psOutputTypes[r] = (uint8_t)((pick >> (2 * r)) & 3);
      }
      key.droppedInputMask[0] = (uint64_t)pick * 0x9E3779B97F4A7C15ull;
   }
   key.uavMask = (pick >> 16) & 0xF;
   for (uint32_t u = 0; u < 4; u++) {
      key.uavFormats[u] = (uint8_t)((pick >> 20) & 1 ? SVGA3D_R32_UINT : SVGA3D_R32_TYPELESS);
   }
   key.uavCounterMask = (pick >> 21) & 0xF;
   key.combinedSamplerMask = (pick >> 25) & 1 ? 0xFF : 0;
   /* Resources 0 and 1 bound as multisampled views, which a sample reads by fetching. */
   key.multisampledMask[0] = (pick >> 15) & 1 ? 0x3 : 0;
   if (stage == URGO_STAGE_HULL || stage == URGO_STAGE_DOMA) {
      key.stage.ts.controlPointMask = 3;
      key.stage.ts.patchCount = 8;
      key.stage.ts.patchLocationBase = 4;
      key.stage.ts.perVertexPatchMask = (pick >> 26) & 1 ? 1u << 4 : 0;
   }
   Urgo2SpirvBindings bindings = {};
   for (uint32_t i = 0; i < 5; i++) {
      bindings.internalSizes[i] = (pick >> (8 + i)) & 1 ? 16 : 0;
      bindings.bases[i] = (uint8_t)i;
   }
   Urgo2SpirvExtraBases extra = {-1, -1, -1};
   /* The key's other features: points, minimum LOD, push constants, capture, coverage. */
   key.drawsPoints = (pick >> 26) & 1;
   if (key.drawsPoints && stage == URGO_STAGE_VERT) {
      /* registers 0 and 1 from a per-vertex and a per-instance buffer */
      key.fetchCount = 2;
      key.fetchRegister[1] = 1;
      key.fetchBuffer[1] = 1;
      key.bufferPerVertex[0] = 1;
      key.instanceStepRate[1] = 3;
      key.stage.vsInputTypes[0] = 1;
      key.stage.vsInputTypes[1] = 3;
      key.wFillMask = 1;
      bindings.vertexFetchBase = 20;
   }
   options.checkRelativeCBReads = (pick >> 30) & 1;
   if ((pick >> 27) & 1) {
      key.minLodMask[0] = 0x5;
      key.extraConstantVec4s = 2;
      bindings.internalSizes[URGO2SPIRV_CB_EXTRA] = 2;
      extra = {0, 1, -1};
   }
   key.pushConstantMask = (pick >> 28) & 1 ? 0x9 : 0;
   key.pushConstantOffset = (pick >> 6) & 1 ? 16 : 0;
   static Urgo2SpirvStreamOutput so;
   if ((pick >> 29) & 1) {
      so = {};
      so.entryCount = 3;
      so.entries[0] = {0, 0, 0xF, 0};
      so.entries[1] = {0, 1, 0x5, 0};
      so.entries[2] = {1, 1, 0xF, 1};
      so.strides[0] = 32;
      so.strides[1] = 16;
      so.numBuffers = 2;
      so.rasterizedStream = (pick >> 7) & 1 ? 4 : 0;
      key.streamOutput = &so;
      key.streamOutputCount = 3;
   }
   key.stage.ps.fixedCoverage = stage == URGO_STAGE_FRAG && (pick >> 31) ? 3 : 0;
   if (stage == URGO_STAGE_FRAG) {
      key.stage.ps.srgbMask = (uint8_t)((pick >> 9) & 3);
      key.stage.ps.alphaReplicateMask = (uint8_t)((pick >> 11) & 3);
      key.stage.ps.dualSourceBlend = (uint8_t)((pick >> 13) & 1);
   }
   if ((pick >> 24) & 1 && (stage == URGO_STAGE_VERT || stage == URGO_STAGE_GEOM)) {
      key.captureUAV = 3;   /* outputs written to, or inputs read from, a texel buffer */
      key.uavMask |= 1u << 3;
      key.texelBufferUAVMask |= 1u << 3;
      key.uavFormats[3] = SVGA3D_R32G32B32A32_FLOAT;
   }
   UrgoInterface iface = {};
   uint32_t bytes = 0;
   /* Arbitrary words break the URGO rules: the translator must survive them all the same. */
   UrgoValidate_Hold();
   uint32_t *module = Urgo2Spirv_Translate(1, stage, words.data(), &scan, &bindings, &key,
                                           &iface, &extra, &options, &bytes);
   UrgoValidate_Release();
   if (module == nullptr) {
      if (bytes != 0) {
         Fail("no module but a size");
      }
      return 0;
   }
   if (bytes == 0 || bytes % 4 != 0 || !Valid(module, bytes / 4)) {
      if (getenv("NVL_FUZZ_PRINT") != nullptr && bytes % 4 == 0) {
         FILE *f = fopen("fuzz-module.spv", "wb");
         if (f != nullptr) {
            fwrite(module, 1, bytes, f);
            fclose(f);
         }
      }
      Fail("translated module does not validate");
   }
   free(module);
   return 0;
}
