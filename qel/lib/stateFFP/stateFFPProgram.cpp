/*
 * stateFFPProgram.cpp --
 *
 *    Program records of the fixed-function caches: finishing the vertex
 *    program, building the geometry and pixel programs from the key,
 *    freeing a record, a test entry point that translates one guest
 *    shader, and the CPU sRGB encoding the legacy clear uses.
 */
#include <math.h>
#include <string.h>

#include "shaderTransPS1.h"
#include "shaderTransVS.h"
#include "shim3D.h"
#include "stateFFPProgram.h"
#include "urgoValidate.h"

namespace {

void
ProgramClear(FFPProgram *program)
{
   program->words = NULL;
   program->capacity = 0;
   StateRef_Init(&program->stateRefs);
}

void
ProgramFree(FFPProgram *program)
{
   UrgoProgram_Free(program->words);
   program->words = NULL;
   StateRef_Free(&program->stateRefs);
}

/* ps_1_0 to ps_1_4: a version token 0xFFFF0100-0xFFFF0104. */
bool
IsPixelShader1(const uint32_t *tokens)
{
   return (uint32_t)(tokens[0] + 0xFF00u) <= 4;
}

bool
TranslatePixel(UrgoEmitContext *b, const FFPKey *key, const uint8_t *pixelPart,
               uint32_t tokenCount, const uint32_t *tokens, const Shim3DCaps *caps)
{
   if (IsPixelShader1(tokens)) {
      return ShaderTransPS_TranslatePS1(b, key, tokenCount, tokens, caps);
   }
   return ShaderTransPS_Translate(b, key, pixelPart, tokenCount, tokens, caps);
}

} // namespace

void
StateFFPKey_FinishVertexProgram(UrgoEmitContext *builder, FFPProgram *program,
                                UrgoEmitOutputList *outputs)
{
   /* Finish moves the words and the state references into the record. */
   UrgoEmit_Finish(builder, program, outputs);
   URGO_VALIDATE(program->words, "StateFFPKey_FinishVertexProgram");
}

bool
StateFFPKey_BuildGeometryProgram(const FFPKey *key, const uint8_t *geometryKey,
                                 const Shim3DCaps *caps, FFPProgram *program,
                                 const UrgoEmitOutputList *vertexOutputs)
{
   (void)geometryKey;   /* the generator reads the geometry part through the key */
   UrgoEmitContext *b = UrgoEmit_Create(URGO_STAGE_GEOM);
   ProgramClear(program);
   const bool ok = StateFFPTransGS_Build(b, key, vertexOutputs, caps);
   if (ok) {
      UrgoEmit_Finish(b, program, NULL);
      URGO_VALIDATE(program->words, "StateFFPKey_BuildGeometryProgram");
   }
   UrgoEmit_Destroy(b);
   return ok;
}

bool
StateFFPKey_BuildPixelProgram(const FFPKey *key, const uint8_t *pixelPart, uint32_t tokenCount,
                              const uint32_t *tokens, FFPProgram *program,
                              const Shim3DCaps *caps)
{
   UrgoEmitContext *b = UrgoEmit_Create(URGO_STAGE_FRAG);
   ProgramClear(program);
   bool ok;
   if (key->pixelShaderId == 0xFFFFFFFFu) {
      ok = StateFFPTransTSS_Build(b, key, pixelPart, caps);
   } else if (tokenCount == 0 || tokens == NULL) {
      ok = false;   /* a shader id without tokens has nothing to translate */
   } else {
      ok = TranslatePixel(b, key, pixelPart, tokenCount, tokens, caps);
   }
   if (ok) {
      UrgoEmit_Finish(b, program, NULL);
      URGO_VALIDATE(program->words, "StateFFPKey_BuildPixelProgram");
   }
   UrgoEmit_Destroy(b);
   return ok;
}

void
StateFFPKey_FreeVertexProgram(FFPProgram *program)
{
   ProgramFree(program);
}

void
StateFFPKey_FreeGeometryProgram(FFPProgram *program)
{
   ProgramFree(program);
}

void
StateFFPKey_FreePixelProgram(FFPProgram *program)
{
   ProgramFree(program);
}

bool
StateFFPKey_TestTranslateShader(uint32_t stage, const uint32_t *tokens, uint32_t byteLength)
{
   const uint32_t tokenCount = byteLength / 4;
   if (tokens == NULL || tokenCount == 0) {
      return false;
   }
   static FFPKey key;   /* all zero; large, and never written */
   Shim3DCaps caps;
   memset(&caps, 0, sizeof caps);
   const uint8_t *pixelPart = (const uint8_t *)&key + 200;
   bool ok;
   if (stage == 1) {
      UrgoEmitContext *b = UrgoEmit_Create(URGO_STAGE_FRAG);
      ok = TranslatePixel(b, &key, pixelPart, tokenCount, tokens, &caps);
      UrgoEmit_Destroy(b);
   } else {
      UrgoEmitContext *b = UrgoEmit_Create(URGO_STAGE_VERT);
      VSInputUsageMap map;
      memset(&map, 0xFF, sizeof map);
      ok = ShaderTransVS_Translate(b, tokenCount, tokens, &key, &caps, &map);
      UrgoEmit_Destroy(b);
   }
   return ok;
}

void
StateFFPKey_LinearToSRGB(float *red, float *green, float *blue)
{
   float *channels[3] = {red, green, blue};
   const uint32_t exponentBits = 0x3ED55555u;
   float exponent;
   memcpy(&exponent, &exponentBits, sizeof exponent);
   for (float *c : channels) {
      const float v = *c;
      /* Written so that a NaN, like 0.0031308 itself, takes the power branch. */
      *c = v < 0.0031308f ? 12.92f * v : 1.055f * powf(v, exponent) - 0.055f;
   }
}
