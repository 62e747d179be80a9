/*
 * Helpers of the ps_2_0 to ps_3_0 translator tests, shared with its
 * benchmark: token streams built with the vertex tests' stream builder
 * under a pixel version token, the key and caps a row sets, and a
 * translation that returns the printed, checked and scanned program.
 */
#pragma once

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "shaderTransPS.h"
#include "urgoChecker.h"
#include "urgoEmit.h"
#include "urgoPrint.h"
#include "urgoScan.h"
#include "vsStreams.h"

namespace nvltest {

enum : uint32_t { kT = 3, kOC = 8, kODepth = 9, kMisc = 17 };

/* A pixel stream: the vertex builder with the pixel version token. */
inline VsStream
PsStream(uint32_t major, uint32_t minor)
{
   VsStream s(major, minor);
   s.words[0] = 0xFFFF0000u | major << 8 | minor;
   return s;
}

/* The register token of a dcl: mask xyzw, centroid bit 22. */
constexpr uint32_t
DclReg(uint32_t type, uint32_t reg, bool centroid = false)
{
   return Dst(type, reg) | (centroid ? 1u << 22 : 0);
}

struct PsSetup {
   uint8_t fixed = 0;                /* explicitVaryingLayout */
   uint8_t nativeFace = 0;
   uint8_t detectKnown = 0;
   uint8_t flat = 0;
   uint8_t alphaFunc = 0;
   uint8_t srgb = 0;
   uint32_t fogControl = 0;
   bool ps3Layout = false;
   uint8_t layout3[13] = {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 0};
   uint8_t layout2[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
   uint32_t samplerKinds[16] = {};
};

struct PsResult {
   bool ok = false;
   bool checked = false;
   bool scans = false;
   uint32_t fsKind = 0;
   std::string text;   /* without the stage line and instruction numbers */
   std::string why;
};

inline FFPKey
PsKey(const PsSetup &setup)
{
   FFPKey key;
   memset(&key, 0, sizeof key);
   key.fogControl = setup.fogControl;
   key.alphaFunc = setup.alphaFunc & 7;
   key.srgbWrite = setup.srgb & 1;
   key.flatShade = setup.flat & 1;
   for (uint32_t s = 0; s < 16; s++) {
      StateFFPKey_SetSamplerKind(&key, s, setup.samplerKinds[s]);
   }
   memcpy(key.ps2Layout, setup.layout2, sizeof key.ps2Layout);
   memcpy(key.ps3Layout, setup.layout3, sizeof key.ps3Layout);
   key.ps3LayoutValid = setup.ps3Layout;
   return key;
}

inline Shim3DCaps
PsCaps(const PsSetup &setup)
{
   Shim3DCaps caps;
   memset(&caps, 0, sizeof caps);
   caps.explicitVaryingLayout = setup.fixed;
   caps.nativeFrontFace = setup.nativeFace;
   caps.detectKnownShaders = setup.detectKnown;
   return caps;
}

/* Finishes a builder the translator filled: checked, scanned and printed. */
inline void
PsFinish(UrgoEmitContext *b, PsResult *r)
{
   UrgoProgramInfo info;
   UrgoEmit_Finish(b, &info, NULL);
   r->checked = UrgoCheck_Program(info.words, &r->why);
   UrgoScanInfo scan;
   UrgoScanFunctions functions;
   UrgoScanResources resources;
   r->scans = UrgoScan_Program(info.words, URGO_STAGE_FRAG, &scan, &functions, &resources);
   char *text = UrgoPrint_ProgramPlain(info.words);
   r->text = VsStripNumbers(text);
   free(text);
   UrgoProgram_Free(info.words);
   StateRef_Free(&info.stateRefs);
}

inline PsResult
PsTranslateWith(const std::vector<uint32_t> &words, const FFPKey &key, const Shim3DCaps &caps)
{
   PsResult r;
   std::vector<uint32_t> exact(words);
   UrgoEmitContext *b = UrgoEmit_Create(URGO_STAGE_FRAG);
   r.ok = ShaderTransPS_Translate(b, &key, reinterpret_cast<const uint8_t *>(&key) + 200,
                                  (uint32_t)exact.size(), exact.data(), &caps);
   r.fsKind = b->fsKind;
   if (r.ok) {
      PsFinish(b, &r);
   }
   UrgoEmit_Destroy(b);
   return r;
}

inline PsResult
PsTranslate(const std::vector<uint32_t> &words, const PsSetup &setup = PsSetup{})
{
   return PsTranslateWith(words, PsKey(setup), PsCaps(setup));
}

} // namespace nvltest
