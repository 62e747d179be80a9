/*
 * shimShader.cpp --
 *
 *    Guest DX10/11 shaders defined through Shim3D: bytecode parsed and
 *    translated to URGO, then handed to the backend as URGO or, when the
 *    backend asks for it, as SPIR-V. Also the legacy clear, which shares
 *    the legacy state intake with the legacy draws.
 */
#include "shimInt.h"

#include <stdlib.h>
#include <string.h>

#include "log.h"
#include "qelMemMgr.h"
#include "shaderKnownSM.h"
#include "shaderParseSM4.h"
#include "shaderTransSM4.h"
#include "stateFFPProgram.h"
#include "urgo2spirv.h"
#include "urgoEmit.h"
#include "urgoScan.h"
#include "urgoValidate.h"

namespace {

uint32_t warnBuiltins;
uint32_t warnScan;

bool
ShimSemanticIsBuiltin(uint32_t stage, bool output, uint32_t semantic)
{
   if (semantic == URGO_SEM_POSITION) {
      return output ? stage != URGO_STAGE_FRAG : stage == URGO_STAGE_FRAG;
   }
   if (output) {
      return false;
   }
   if (stage == URGO_STAGE_VERT) {
      return semantic == URGO_SEM_VERTEXID || semantic == URGO_SEM_INSTANCEID;
   }
   if (stage == URGO_STAGE_FRAG) {
      return semantic == URGO_SEM_IS_FRONTFACE || semantic == URGO_SEM_PRIM_ID;
   }
   return false;
}

/*
 * Whether the stage interface would need a built-in variable. Modules with
 * private instructions have no defined form for those, so such programs
 * are not handed over as SPIR-V at all.
 */
bool
ShimInterfaceNeedsBuiltin(uint32_t stage, const UrgoScanInfo *scan)
{
   for (int out = 0; out < 2; out++) {
      uint32_t mask = out ? scan->outputMask : scan->inputMask;
      const uint8_t(*sem)[4] = out ? scan->outputSemantics : scan->inputSemantics;
      for (uint32_t r = 0; r < 32; r++) {
         if (((mask >> r) & 1) == 0) {
            continue;
         }
         for (uint32_t k = 0; k < 4; k++) {
            if (ShimSemanticIsBuiltin(stage, out != 0, sem[r][k])) {
               return true;
            }
         }
      }
   }
   return false;
}

uint8_t
ShimClampBinding(uint32_t n)
{
   return (uint8_t)(n < 255 ? n : 255);
}

/*
 * Bindings in one descriptor set, in the order the translator declares
 * them: guest constant buffers first, then images, buffers, samplers and
 * the two UAV kinds, each run sized for the most the scan allows.
 */
void
ShimBindingLayout(const UrgoScanInfo *scan, Urgo2SpirvBindings *bindings)
{
   memset(bindings, 0, sizeof *bindings);
   uint32_t next = (uint32_t)__builtin_popcount(scan->cbSlots);
   uint32_t resources = (uint32_t)(scan->highestIndex[URGO_FILE_RES] + 1);
   uint32_t samplers = (uint32_t)(scan->highestIndex[URGO_FILE_SAMP] + 1);
   uint32_t uavs = (uint32_t)(scan->highestIndex[URGO_FILE_UAV] + 1);
   bindings->bases[URGO2SPIRV_BASE_IMAGE] = ShimClampBinding(next);
   next += resources;
   bindings->bases[URGO2SPIRV_BASE_BUFFER] = ShimClampBinding(next);
   next += resources;
   bindings->bases[URGO2SPIRV_BASE_SAMPLER] = ShimClampBinding(next);
   next += samplers;
   bindings->bases[URGO2SPIRV_BASE_IMAGE_UAV] = ShimClampBinding(next);
   next += uavs;
   bindings->bases[URGO2SPIRV_BASE_TEXEL_UAV] = ShimClampBinding(next);
   next += uavs;
   bindings->uavCounterBase = (uint16_t)next;
   bindings->vertexFetchBase = 0;
}

/*
 * The interface map: the input registers, the output registers and the
 * guest constant-buffer slots the program uses, each list led by its
 * length.
 */
void
ShimInterfaceMap(const UrgoScanInfo *scan, SPIRVShaderInfo *info)
{
   uint8_t map[3 + 32 + 32 + 16];
   uint32_t n = 0;
   const uint32_t masks[3] = {scan->inputMask, scan->outputMask, scan->cbSlots};
   const uint32_t sizes[3] = {32, 32, 16};
   for (uint32_t list = 0; list < 3; list++) {
      uint32_t head = n++;
      map[head] = 0;
      for (uint32_t r = 0; r < sizes[list]; r++) {
         if ((masks[list] >> r) & 1) {
            map[n++] = (uint8_t)r;
            map[head]++;
         }
      }
   }
   info->interfaceMap = static_cast<uint8_t *>(QELMemMgr_Alloc(QELMemKind_Shim3DEmit, n));
   memcpy(info->interfaceMap, map, n);
   info->interfaceMapLength = n;
}

/*
 * Everything the translator may use, and no device limit at all (every
 * limit 0xFFFFFFFF), so every colour and vertex output and any patch size
 * stays open; the backend that asked for SPIR-V fits the module itself.
 */
void
ShimSpirvOptions(Urgo2SpirvOptions *options)
{
   memset(options, 0xFF, sizeof *options);
   options->float64 = 1;
   options->int64 = 1;
   options->unused2 = 1;
   options->floatControls = 1;
   options->viewportIndexLayer = 1;
   options->nvidiaClamp = 0;
   options->negateAsSubtraction = 0;
   options->explicitFloatToIntClamp = 0;
   options->privateInstructions = 1;
   options->checkRelativeCBReads = 0;
   options->demoteAvailable = 0;
   options->fractByFloor = 0;
   options->movcByMasks = 0;
   options->flushBeforeRounding = 0;
}

}  // namespace

void
Shim3D_DefineBackendShaderSPIRV(uint32_t stage, uint32_t shaderId, const uint32_t *words,
                                const void *linkage)
{
   UrgoScanInfo scan;
   UrgoScanResources resources;
   if (!UrgoScan_Program(words, stage, &scan, NULL, &resources)) {
      Log_WarningThrottled(&warnScan, "Shim3D: shader %u does not scan (%s); not defined\n",
                           shaderId, UrgoScan_Refusal());
      return;
   }
   UrgoInterface iface;
   UrgoScan_Interface(static_cast<const SM4Signatures *>(linkage), stage, &scan, &iface);
   if (ShimInterfaceNeedsBuiltin(stage, &scan)) {
      Log_WarningThrottled(&warnBuiltins,
                           "Shim3D: shader %u needs built-in variables; no SPIR-V module\n",
                           shaderId);
      return;
   }

   SPIRVShaderInfo *info = SPIRVShaderInfo_Create(stage);
   info->scanInfo = scan;
   ShimInterfaceMap(&scan, info);
   Urgo2SpirvBindings bindings;
   ShimBindingLayout(&scan, &bindings);

   Urgo2SpirvOptions options;
   ShimSpirvOptions(&options);
   Urgo2SpirvKey key;
   memset(&key, 0, sizeof key);
   key.captureUAV = -1;
   /* Every input fed and every target a float: the backend's variants retype and drop. */
   Urgo2Spirv_KeyFeedAll(&key);
   const Urgo2SpirvExtraBases extra = {-1, -1, -1};

   uint32_t size = 0;
   uint32_t *module = Urgo2Spirv_Translate(shaderId, stage, words, &info->scanInfo, &bindings,
                                           &key, &iface, &extra, &options, &size);
   if (module != NULL && size != 0) {
      info->moduleWords = module;
      info->moduleSize = size;
      ShimBackend()->DefineShaderSPIRV(stage, shaderId, info, linkage, ShimBackend());
      /* The words come from the general heap, not the record's memory kind. */
      free(module);
      info->moduleWords = NULL;
      info->moduleSize = 0;
   } else {
      free(module);
   }
   SPIRVShaderInfo_Free(info);
}

void
Shim3D_DefineBackendShader(uint32_t stage, uint32_t shaderId, const uint32_t *words,
                           const void *linkage)
{
   if (Shim3D_Caps()->wantsSPIRV) {
      Shim3D_DefineBackendShaderSPIRV(stage, shaderId, words, linkage);
   } else {
      ShimBackend()->DefineShaderURGO(stage, shaderId, words, linkage);
   }
}

int32_t
Shim3D_DefineShader(uint32_t ignored, uint32_t byteSize, const uint32_t *bytecode)
{
   (void)ignored;
   SM4Program program;
   if (!ShaderParseSM4_ParseProgram(bytecode, byteSize, &program)) {
      ShaderParseSM4_FreeProgram(&program);
      return -1;
   }
   uint32_t stage = program.programType;
   const Shim3DCaps *caps = Shim3D_Caps();
   UrgoEmitContext *builder = UrgoEmit_Create(stage);
   if (caps->detectKnownShaders) {
      KnownShaderId known = ShaderKnown_Match(bytecode, byteSize / 4, false);
      if (known != KNOWN_SHADER_NONE) {
         UrgoEmit_SetFSKind(builder, (uint32_t)known);
      }
   }
   if (caps->packedDeclarations) {
      UrgoEmit_EnablePackedDeclarations(builder);
   }
   int32_t id = -1;
   if (ShaderTransSM4_Translate(&program, caps, builder)) {
      UrgoProgramInfo info;
      UrgoEmit_Finish(builder, &info, NULL);
      URGO_VALIDATE(info.words, "ShaderTransSM4_Translate");
      id = Shim3D_AllocShaderId();
      if (id >= 0) {
         Shim3D_DefineBackendShader(stage, (uint32_t)id, info.words, &program.signatures);
         if (stage == URGO_STAGE_VERT && Shim3D_WideLinesActive()) {
            Shim3D_WideLinesRecordOutputs(builder, (uint32_t)id);
         }
      }
      UrgoProgram_Free(info.words);
      StateRef_Free(&info.stateRefs);
   }
   UrgoEmit_Destroy(builder);
   ShaderParseSM4_FreeProgram(&program);
   return id;
}

void
Shim3D_Clear(uint32_t cid, const FFPLegacyState *legacy, const FFPLegacyDirty *dirty,
             uint32_t flags, uint32_t color, float depth, uint32_t stencil, uint32_t rectCount,
             const void *rects)
{
   Shim3DContext *ctx = ShimContext_Get(cid);
   if (ctx == NULL) {
      return;
   }
   float rgba[4] = {
      (float)((color >> 16) & 0xFF) / 255.0f,
      (float)((color >> 8) & 0xFF) / 255.0f,
      (float)(color & 0xFF) / 255.0f,
      (float)((color >> 24) & 0xFF) / 255.0f,
   };
   Shim3D_ReserveLegacySamplers(&ctx->samplerCache);
   Shim3D_ReserveViewCache(Shim3D_ViewCache());
   (void)Shim3D_UpdateFFPKey(ctx, legacy, 0, NULL, false, dirty, 0);
   Shim3D_ApplyLegacyState(legacy, dirty, ctx, &ctx->state);
   Shim3D_InvalidateFFPPrograms(ctx, dirty);
   /* Only a colour clear writes the colour; depth and stencil clears leave it raw. */
   if ((flags & 1) != 0 && ctx->key.srgbWrite) {
      StateFFPKey_LinearToSRGB(&rgba[0], &rgba[1], &rgba[2]);
   }
   ShimBackend()->Clear(cid, &ctx->state, &ctx->dirty, flags, rgba, depth, stencil, rectCount,
                        rects);
}
