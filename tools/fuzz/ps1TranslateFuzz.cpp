/*
 * Fuzz target for the ps_1_x translator. The first input byte steers:
 * bits 0-2 choose the version token that replaces the first word, so
 * that mutations reach the instruction loop. With bit 6 set the next
 * bytes give a random key first (pixel flags, fog control, the six stage
 * samplers, the ps_2 input layout and the varying-layout caps flag), so
 * the texture instructions, the colour key and the pixel tail run under
 * it. With bit 7 set the input instead drives one texture read with a
 * random sampler key. Emulation is on only for the four bump formats and
 * sRGB decoding only for the two 5-6-5 formats, as the key builder sets
 * them. An accepted program is finished, scanned, checked and printed; a
 * Panic is a crash.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "fuzzSupport.h"
#include "samplerKeyFuzz.h"
#include "qel.h"
#include "qelMemMgr.h"
#include "shaderTransPS1.h"
#include "shim3D.h"
#include "urgoChecker.h"
#include "urgoEmit.h"
#include "urgoFuzzCheck.h"
#include "urgoPrint.h"
#include "urgoScan.h"

namespace {

void
FinishAndCheck(UrgoEmitContext *ctx)
{
   UrgoProgramInfo info;
   UrgoEmit_Finish(ctx, &info, NULL);
   (void)nvlfuzz::ScanUrgo(info.words, URGO_STAGE_FRAG);
   nvlfuzz::CheckPrintAndFreeUrgo(&info);
}

/* One texture read: bytes 1-8 the sampler key, 9-12 the form of the read. */
void
SampleOnce(const uint8_t *data)
{
   static const uint32_t kBump[] = {22, 29, 30, 31};
   static const uint32_t kOpcodes[] = {SVGA3DOP_TEX, SVGA3DOP_TEXLDD, SVGA3DOP_TEXLDL};
   FFPSamplerKey key;
   memcpy(&key, data + 1, sizeof key);
   key.srgbDecode = 0;
   if (key.emulateFormat) {
      key.surfaceFormat = kBump[key.surfaceFormat % 4];
   }
   const uint8_t form = data[9];
   const uint32_t opcode = kOpcodes[(form & 3) % 3];
   const uint32_t dimension = 2 + ((form >> 2) & 3) % 3;
   const bool shadow = (form >> 4) & 1;
   UrgoEmitContext *ctx = UrgoEmit_Create(URGO_STAGE_FRAG);
   UrgoOperand srcs[4] = {UrgoEmit_Input(ctx, URGO_SEM_GENERIC, 1, 1, 2, 0xF),
                          UrgoEmit_SamplerDefault(ctx, data[10] % 16),
                          UrgoEmit_Input(ctx, URGO_SEM_GENERIC, 2, 2, 2, 0xF),
                          UrgoEmit_Input(ctx, URGO_SEM_GENERIC, 3, 3, 2, 0xF)};
   srcs[1].swizzle = data[11];
   UrgoOperand dst = UrgoEmit_Output(ctx, URGO_SEM_COLOR, 0, 0xF);
   dst.writeMask = data[12] & 0xF;
   if (dst.writeMask == 0) {
      dst.writeMask = 0xF;
   }
   dst.saturate = (data[12] >> 4) & 1;
   ShaderTransInst_TexSample(ctx, opcode, (form >> 5) & 3, dimension, shadow, &key, dst, srcs);
   if (ctx->tempMap[0] != 0) {
      nvlfuzz::Fail("a texture read kept a temporary");
   }
   FinishAndCheck(ctx);
   UrgoEmit_Destroy(ctx);
}

enum { kKeyBytes = 8 + 4 + 6 * 8 + 10 + 1 };

/* The key and caps from kKeyBytes of input. */
void
KeyFromBytes(const uint8_t *p, FFPKey *key, Shim3DCaps *caps)
{
   uint64_t flags;
   memcpy(&flags, p, 8);
   key->alphaFunc = flags & 7;
   key->srgbWrite = (flags >> 3) & 1;
   key->flatShade = (flags >> 4) & 1;
   key->samplerKind = (flags >> 5) & ((1ull << 48) - 1);
   memcpy(&key->fogControl, p + 8, 4);
   for (uint32_t i = 0; i < 6; i++) {
      memcpy(&key->samplers[i], p + 12 + 8 * i, 8);
      nvlfuzz::SaneSamplerKey(&key->samplers[i]);
   }
   for (uint32_t i = 0; i < 10; i++) {
      const uint8_t b = p[60 + i];
      key->ps2Layout[i] = b & 0x80 ? 255 : b % 15;   /* a vertex output register or none */
   }
   caps->explicitVaryingLayout = p[70] & 1;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   nvlfuzz::MemMgrReady();
   if (size < 5 || size > (1u << 18)) {
      return 0;
   }
   if (data[0] & 0x80) {
      if (size >= 13) {
         SampleOnce(data);
      }
      return 0;
   }
   FFPKey key;
   memset(&key, 0, sizeof key);
   Shim3DCaps caps;
   memset(&caps, 0, sizeof caps);
   size_t start = 1;
   if (data[0] & 0x40) {
      if (size < 1 + kKeyBytes + 4) {
         return 0;
      }
      KeyFromBytes(data + 1, &key, &caps);
      start += kKeyBytes;
   }
   const uint32_t count = (uint32_t)((size - start) / 4);
   uint32_t *tokens = (uint32_t *)malloc(count * 4);
   memcpy(tokens, data + start, count * 4);
   tokens[0] = 0xFFFF0100 + (data[0] & 7) % 5;
   UrgoEmitContext *ctx = UrgoEmit_Create(URGO_STAGE_FRAG);
   if (ShaderTransPS_TranslatePS1(ctx, &key, count, tokens, &caps)) {
      FinishAndCheck(ctx);
   }
   UrgoEmit_Destroy(ctx);
   free(tokens);
   return 0;
}
