/*
 * Fuzz target for the fixed-function pixel and geometry generators. The
 * input is a key: the first byte chooses the generator (bit 0) and the
 * varying-layout caps flag (bit 1); then for the pixel program the eight
 * stage records, the texture kinds and pixel flags, the fog control, eight
 * sampler records (made as the key builder makes them) and the varying
 * registers; for the geometry program the geometry bits, the wrap
 * nibbles and a vertex output list of up to 16 entries. A finished
 * program must scan, pass the checker and print; every temporary must
 * come back; a Panic is a crash.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "fuzzSupport.h"
#include "samplerKeyFuzz.h"
#include "shim3D.h"
#include "stateFFPProgram.h"
#include "urgoEmit.h"
#include "urgoFuzzCheck.h"

namespace {

void
Finish(UrgoEmitContext *ctx, uint32_t stage)
{
   for (uint32_t w = 0; w < URGO_EMIT_TEMP_MAP_BITS / 32; w++) {
      if (ctx->tempMap[w] != 0) {
         nvlfuzz::Fail("a generator kept a temporary");
      }
   }
   UrgoProgramInfo info;
   UrgoEmit_Finish(ctx, &info, NULL);
   if (!nvlfuzz::ScanUrgo(info.words, stage)) {
      nvlfuzz::Fail("a generated program does not scan");
   }
   nvlfuzz::CheckPrintAndFreeUrgo(&info);
}

enum { kPixelBytes = 64 + 8 + 4 + 64 + 10 };

void
Pixel(const uint8_t *p, const Shim3DCaps *caps)
{
   FFPKey key;
   memset(&key, 0, sizeof key);
   key.pixelShaderId = 0xFFFFFFFF;
   memcpy(key.stageOps, p, 64);
   uint64_t flags;
   memcpy(&flags, p + 64, 8);
   key.alphaFunc = flags & 7;
   key.srgbWrite = (flags >> 3) & 1;
   key.flatShade = (flags >> 4) & 1;
   /* Texture kinds 0-4 only. */
   for (uint32_t s = 0; s < 16; s++) {
      StateFFPKey_SetSamplerKind(&key, s, (uint32_t)((flags >> (5 + 3 * s)) & 7) % 5);
   }
   memcpy(&key.fogControl, p + 72, 4);
   key.fogControl &= 0xFFFF;
   if (((key.fogControl >> 3) & 3) == 0 && (key.fogControl & 1) == 0) {
      key.fogControl &= ~0x4u;
   }
   for (uint32_t i = 0; i < 8; i++) {
      memcpy(&key.samplers[i], p + 76 + 8 * i, 8);
      nvlfuzz::SaneSamplerKey(&key.samplers[i]);
   }
   for (uint32_t i = 0; i < 10; i++) {
      const uint8_t b = p[140 + i];
      key.ps2Layout[i] = b & 0x80 ? 255 : b % 15;
   }
   UrgoEmitContext *ctx = UrgoEmit_Create(URGO_STAGE_FRAG);
   if (StateFFPTransTSS_Build(ctx, &key, (const uint8_t *)&key + 200, caps)) {
      Finish(ctx, URGO_STAGE_FRAG);
   }
   UrgoEmit_Destroy(ctx);
}

void
Geometry(const uint8_t *p, size_t size, const Shim3DCaps *caps)
{
   FFPKey key;
   memset(&key, 0, sizeof key);
   uint16_t bits;
   memcpy(&bits, p, 2);
   memcpy(key.wrap, p + 2, 8);
   UrgoEmitOutputList outs;
   memset(&outs, 0, sizeof outs);
   /* Entries of two bytes: semantic (mod 5) and index (high five bits), then the mask. */
   for (size_t at = 10; at + 2 <= size && outs.count < 16; at += 2) {
      uint8_t *e = outs.entries[outs.count];
      e[0] = (uint8_t)outs.count;
      e[1] = (uint8_t)(p[at] % 5);
      e[2] = (uint8_t)(p[at] >> 3);
      e[3] = (uint8_t)(p[at + 1] & 0xF);
      if (e[3] == 0) {
         e[3] = 0xF;
      }
      outs.count++;
   }
   /* The key builder puts an extra sprite output in the first free register. */
   bits = (uint16_t)((bits & 0xF) | (outs.count & 0x1F) << 4);
   key.geometryBits = bits;
   UrgoEmitContext *ctx = UrgoEmit_Create(URGO_STAGE_GEOM);
   if (!StateFFPTransGS_Build(ctx, &key, &outs, caps)) {
      nvlfuzz::Fail("the geometry generator refused a key");
   }
   Finish(ctx, URGO_STAGE_GEOM);
   UrgoEmit_Destroy(ctx);
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   nvlfuzz::MemMgrReady();
   if (size < 1 || size > 4096) {
      return 0;
   }
   Shim3DCaps caps;
   memset(&caps, 0, sizeof caps);
   caps.explicitVaryingLayout = (data[0] >> 1) & 1;
   if (data[0] & 1) {
      if (size >= 1 + 10) {
         Geometry(data + 1, size - 1, &caps);
      }
   } else if (size >= 1 + kPixelBytes) {
      Pixel(data + 1, &caps);
   }
   return 0;
}
