/*
 * stateFFPKeyBuild.cpp --
 *
 *    The fixed-function program key: built from the legacy state of a draw
 *    or clear, rebuilt only when its inputs changed, and hashed and
 *    compared by the three program caches over the bytes in use.
 */
#include "stateFFPKey.h"

#include <math.h>
#include <string.h>

#include "cityhash.h"
#include "shaderLinkSM3.h"
#include "shim3D.h"
#include "vm_assert.h"

namespace {

// Stands for an unset id: a shader id, a texture or target sid, or the vertex shader of a draw
// with pre-transformed vertices.
const uint32_t kNone = 0xFFFFFFFFu;
// Read by the pixel hash and compare, which get bare key bytes and no caps. It must agree with
// caps->explicitVaryingLayout as used by StateFFPKey_Build: if it stayed off while the caps flag
// is on, keys that differ just in the 10 layout bytes at 216 would compare equal.
bool explicitVaryingLayout;

/*
 * Render states (first mask) and the depth bias, gamma and wrap states
 * (second) the key reads. The depth test and the depth bias decide
 * whether fill-mode points are expanded, so they are key states too.
 */
const uint64_t kKeyStates0 = 0x405F002878081EC8ull | 1ull << SVGA3D_RS_ZENABLE;
// Bit n of this word stands for render state 64 + n. Bits 5 to 20 are the sixteen wrap states, the
// same bits step 7 of the build tests with 5 + n.
const uint64_t kKeyStates1 = 0x1FFFE2ull | 1ull << (SVGA3D_RS_DEPTHBIAS - 64);

uint32_t
RS(const FFPLegacyState *l, uint32_t n)
{
   return l->renderStates[n];
}

float
RSFloat(const FFPLegacyState *l, uint32_t n)
{
   return FFPLegacyState_Float(l->renderStates[n]);
}

bool
StateFFPIsVersion3(const FFPLegacyShader *shader)
{
   // The length test comes before tokens[0] is read, so an empty or truncated shader counts as not
   // version 3. The two words are the version tokens of a 3.0 vertex and a 3.0 pixel shader.
   return shader->id != kNone && shader->tokens != NULL && shader->byteLength >= 4 &&
          (shader->tokens[0] == 0xFFFE0300u || shader->tokens[0] == 0xFFFF0300u);
}

uint32_t
StateFFPFogCode(uint32_t fogMode)
{
   // The mode sits in the low 16 bits; the caller takes the fog type from the bits above. The
   // result fits two bits, which both places that store it rely on.
   switch (fogMode & 0xFFFF) {
   case 1: return 2;
   case 2: return 3;
   case 3: return 1;
   default: return 0;
   }
}

// Decides whether a draw ends up as points, either as a point list (type 2) or as triangles (types
// 1, 5 and 6) in fill mode 1. fillPoints tells the second case apart, because the build expands
// the two under different conditions.
bool
StateFFPDrawsPointsFor(const FFPLegacyState *l, uint32_t primitiveType, bool *fillPoints)
{
   *fillPoints = (RS(l, SVGA3D_RS_FILLMODE) & 0xFFFF) == 1 &&
                 (primitiveType == 1 || primitiveType == 5 || primitiveType == 6);
   return primitiveType == 2 || *fillPoints;
}

uint64_t
Load64(const void *p)
{
   // Copied bytewise because the records may lie at offsets that are not 8-byte aligned, such as
   // the stage records 20 bytes into the pixel part.
   uint64_t v;
   memcpy(&v, p, sizeof v);
   return v;
}

void
Store64(void *p, uint64_t v)
{
   memcpy(p, &v, sizeof v);
}

uint32_t
StateFFPElementCount(const FFPKey *key)
{
   // The count has five bits, so an element count above 31 would spill into the fog code that
   // starts at bit 5.
   return key->vertexBits & 0x1F;
}

uint32_t
StateFFPStageCount(const uint8_t *pixelPart)
{
   // The stage count lies directly above the sixteen 3-bit texture kinds, which start at bit 5: 5
   // + 16 * 3 = 53. It is valid only once the build has stored the final pixel word.
   return (uint32_t)(Load64(pixelPart) >> 53) & 0xF;
}

bool
StateFFPIsDepthFormat(uint32_t format)
{
   return format == 8 || format == 9 || format == 38;
}

/* The stage operation record of one texture stage. */
uint64_t
StateFFPStageOp(const uint32_t *ts)
{
   // The colour fields and the alpha operation fill bits 0 to 27; the alpha arguments start at bit
   // 32 and end at 49. Masking each field keeps an out-of-range state from leaking into its
   // neighbour.
   return (uint64_t)(ts[SVGA3D_TS_COLOROP] & 0x1F) |
          (uint64_t)(ts[SVGA3D_TS_COLORARG0] & 0x3F) << 5 |
          (uint64_t)(ts[SVGA3D_TS_COLORARG1] & 0x3F) << 11 |
          (uint64_t)(ts[SVGA3D_TS_COLORARG2] & 0x3F) << 17 |
          (uint64_t)(ts[SVGA3D_TS_ALPHAOP] & 0x1F) << 23 |
          (uint64_t)(ts[SVGA3D_TS_ALPHAARG0] & 0x3F) << 32 |
          (uint64_t)(ts[SVGA3D_TS_ALPHAARG1] & 0x3F) << 38 |
          (uint64_t)(ts[SVGA3D_TS_ALPHAARG2] & 0x3F) << 44;
}

// Packs what the pixel program must know of a sampler: filters and address modes in bits 0 to 14,
// the three special cases in 15 to 17, then a format and a border colour where a special case
// needs them.
uint64_t
StateFFPSamplerRecord(const uint32_t *ts, StateFFPSurfaceQuery format, const Shim3DCaps *caps)
{
   uint32_t sid = ts[SVGA3D_TS_BIND_TEXTURE];
   // An unbound texture or a null query gives format 0, which passes neither the fixup nor the
   // gamma test below.
   uint32_t fmt = sid != kNone && format != NULL ? format(sid) : 0;
   uint64_t r = (uint64_t)(ts[SVGA3D_TS_MAGFILTER] & 7) |
                (uint64_t)(ts[SVGA3D_TS_MINFILTER] & 7) << 3 |
                (uint64_t)(ts[SVGA3D_TS_ADDRESSU] & 7) << 6 |
                (uint64_t)(ts[SVGA3D_TS_ADDRESSV] & 7) << 9 |
                (uint64_t)(ts[SVGA3D_TS_ADDRESSW] & 7) << 12;
   bool colorKey = ts[SVGA3D_TS_COLOR_KEY_ENABLE] != 0;
   bool fixup = caps->fixupBumpFormats && sid != kNone && fmt <= 31 &&
                (fmt == 22 || fmt == 29 || fmt == 30 || fmt == 31);
   bool gamma = FFPLegacyState_Float(ts[SVGA3D_TS_GAMMA]) > 1.0f && (fmt == 3 || fmt == 139);
   r |= (uint64_t)colorKey << 15 | (uint64_t)fixup << 16 | (uint64_t)gamma << 17;
   // The format enters the key just for the cases that depend on it, so other samplers share a
   // program whatever their texture format.
   if (colorKey || fixup) {
      r |= (uint64_t)(fmt & 0xFF) << 18;
   }
   // The border colour takes the whole upper half of the record. It is limited to fixup samplers
   // with an address mode of 4, since otherwise each new colour would make a new key.
   if (fixup && ((ts[SVGA3D_TS_ADDRESSU] & 7) == 4 || (ts[SVGA3D_TS_ADDRESSV] & 7) == 4 ||
                 (ts[SVGA3D_TS_ADDRESSW] & 7) == 4)) {
      r |= (uint64_t)ts[SVGA3D_TS_BORDERCOLOR] << 32;
   }
   return r;
}

uint32_t
StateFFPCoordSetup(const uint32_t *ts)
{
   // Index in bits 0 to 2, transform flags in 3 to 6, generation mode from 7. Index 1 with flags 2
   // and mode 0 gives 1 | 2 << 3 = 17. A mode above 4 is stored as 0.
   uint32_t gen = ts[SVGA3D_TS_TEXCOORDGEN];
   return (ts[SVGA3D_TS_TEXCOORDINDEX] & 7) | (ts[SVGA3D_TS_TEXTURETRANSFORMFLAGS] & 0xF) << 3 |
          (gen <= 4 ? gen : 0) << 7;
}

/* Integer class by declaration type: UBYTE4 4, SHORT2 and SHORT4 2, UDEC3 5. */
const uint32_t kIntClass[16] = {0, 0, 0, 0, 0, 4u << 24, 2u << 24, 2u << 24,
                                0, 0, 0, 0, 0, 5u << 24, 0, 0};

inline uint32_t
StateFFPPack(const FFPVertexElement *e)
{
   uint32_t t = e->type;
   uint32_t usage = e->usage & 0xFF;
   // The component count is kept for usage 5 with types 0 to 3 alone, so other usages do not split
   // the key by float width. Usage 5, type 1, usage index 2 packs to 2 | 0x500 | 0x20000 =
   // 0x20502.
   uint32_t components = e->usage == 5 && t <= 3 ? t + 1 : 0;
   return components | usage << 8 | (e->usageIndex & 0xFF) << 16 | (t < 16 ? kIntClass[t] : 0);
}

inline uint32_t
StateFFPClass(uint32_t primitiveType)
{
   static const uint8_t classes[7] = {0, 3, 1, 2, 2, 3, 3};
   // Types outside the table fall into class 0. Types 1, 5 and 6 share class 3, the same three
   // that can turn into fill-mode points.
   return primitiveType < 7 ? classes[primitiveType] : 0;
}

} // namespace

void
StateFFPKey_SetExplicitVaryingLayout(bool on)
{
   explicitVaryingLayout = on;
}

uint32_t
StateFFPKey_PackVertexElement(const FFPVertexElement *e)
{
   return StateFFPPack(e);
}

uint32_t
StateFFPKey_PrimitiveClass(uint32_t primitiveType)
{
   return StateFFPClass(primitiveType);
}

void
StateFFPKey_SetContextId(FFPKey *key, uint32_t id)
{
   // The id is written into each of the three parts because the caches hash and compare those
   // parts separately.
   key->vertexContextId = id;
   key->geometryContextId = id;
   key->pixelContextId = id;
}

void
StateFFPKey_SetPrimitiveClass(FFPKey *key, uint32_t primitiveClass)
{
   key->geometryBits = (uint16_t)((key->geometryBits & ~3u) | (primitiveClass & 3));
}

bool
StateFFPKey_DrawsPoints(const FFPKey *key)
{
   // A triangle draw counts as points when bit 3 says they are expanded. Fill-mode points that
   // need no expansion leave that bit clear and give false.
   return (key->geometryBits & 3) == 1 || (key->geometryBits & 0x8) != 0;
}

uint32_t
StateFFPKey_TexTransformCount(const FFPKey *key, uint32_t stage)
{
   uint32_t w = key->stageCoordSetup[stage & 7];
   if (w & (1u << 6)) {
      return 4;
   }
   if (w & (1u << 5)) {
      return 3;
   }
   if (w & (1u << 3)) {
      return 2;
   }
   if (w & (1u << 4)) {
      return 1;
   }
   return 0;
}

/*
 * The linkage under an explicit varying layout: which vertex output
 * register feeds each pixel input, and which vertex-shader inputs the
 * vertex declaration supplies (none without elements: the key then holds
 * no element either).
 */
static void
StateFFPLink(const FFPLegacyState *l, bool haveVS, bool points, uint32_t elementCount,
             const FFPVertexElement *elements, FFPKey *key)
{
   const FFPLegacyShader *ps = &l->pixelShader;
   const bool ps3 = ps->id != kNone && ps->tokens != NULL && ps->byteLength >= 4 &&
                    ps->tokens[0] == 0xFFFF0300u;
   PS3InputSignature signature;
   memset(&signature, 0, sizeof signature);
   if (ps3) {
      ShaderTransPS_ScanPS3Inputs(ps->byteLength / 4, ps->tokens, &signature);
   }

   if (!haveVS) {
      // Bits 4 to 8 hold the vertex output slot of the sprite coordinate; without a vertex shader
      // it is fixed at 3.
      if (key->geometryBits & 0x4) {
         key->geometryBits = (uint16_t)((key->geometryBits & ~(0x1Fu << 4)) | 3u << 4);
      }
      if (ps3) {
         ShaderLinkSM3_PS3Layout(&signature, (PSInputLayout *)key->ps3Layout);
      } else {
         ShaderLinkSM3_InitPS2Layout((PS2InputLayout *)key->ps2Layout);
      }
   } else {
      const FFPLegacyShader *vs = &l->vertexShader;
      VSUsageEntry outputs[VS_OUTPUT_LAYOUT];
      VSUsageEntry inputs[VS_INPUTS];
      ShaderTransVS_ScanDeclarations(vs->tokens != NULL ? vs->byteLength / 4 : 0, vs->tokens,
                                     (key->drawBits & 0x80) != 0, outputs, inputs);
      // The sprite coordinate travels as texture coordinate 0. An output that already has this
      // usage is reused; otherwise the first free one is taken.
      if (points && RS(l, SVGA3D_RS_POINTSPRITEENABLE) != 0) {
         uint32_t slot = VS_OUTPUT_LAYOUT;
         for (uint32_t o = 0; o < VS_OUTPUT_LAYOUT && slot == VS_OUTPUT_LAYOUT; o++) {
            if (outputs[o].usage == VS_USAGE_TEXCOORD && outputs[o].usageIndex == 0) {
               slot = o;
            }
         }
         for (uint32_t o = 0; o < VS_OUTPUT_LAYOUT && slot == VS_OUTPUT_LAYOUT; o++) {
            if (outputs[o].usage == VS_USAGE_FREE) {
               slot = o;
               // Claiming the slot in outputs has to happen before the linking below, which reads
               // the same table to match pixel inputs to vertex outputs.
               outputs[o].usage = VS_USAGE_TEXCOORD;
               outputs[o].usageIndex = 0;
            }
         }
         /* A vertex shader declares at most 12 outputs of the 15 slots. */
         VERIFY(slot < VS_OUTPUT_LAYOUT);
         if (key->geometryBits & 0x4) {
            key->geometryBits = (uint16_t)((key->geometryBits & ~(0x1Fu << 4)) | slot << 4);
         }
      }

      uint16_t mask = 0;
      // Replaces the 0xFFFF that the build stores beforehand; a draw without a vertex shader keeps
      // that full mask.
      ShaderLinkSM3_SuppliedInputMask(inputs, elementCount, elements, &mask);
      key->vertexInputMask = mask;
      if (ps3) {
         ShaderLinkSM3_Link(&signature, outputs, (PSInputLayout *)key->ps3Layout);
      } else {
         ShaderLinkSM3_PS2InputUsages(outputs, (PS2InputLayout *)key->ps2Layout);
      }
   }
   // Clears layout bytes left from an earlier build. The reverse case needs no clearing, as the
   // 3.0 layout is skipped by hash and compare while its valid flag is zero.
   if (ps3) {
      memset(key->ps2Layout, 0, sizeof key->ps2Layout);
   }
   key->ps3LayoutValid = ps3 ? 1 : 0;
}

bool
StateFFPKey_Build(const FFPLegacyState *l, uint32_t elementCount,
                  const FFPVertexElement *elements, bool preTransformed,
                  const FFPLegacyDirty *dirty, StateFFPSurfaceQuery dimension,
                  StateFFPSurfaceQuery format, uint32_t primitiveType, const Shim3DCaps *caps,
                  FFPKey *key)
{
   // Refused before anything is written, so the key keeps its former contents.
   if (elements != NULL && elementCount > FFP_MAX_KEY_ELEMENTS) {
      return false;
   }
   uint8_t *bytes = (uint8_t *)key;
   uint8_t *pixel = bytes + 200;

   /* 1. Shaders; the flag words are rebuilt whole. */
   key->vertexShaderId = l->vertexShader.id;
   key->pixelShaderId = l->pixelShader.id;
   key->fogControl &= ~0xFFu;
   key->vertexBits = 0;
   memset(bytes + 8, 0, 4);
   uint64_t pbits = 0;

   /* 2. Elements. */
   bool psize = false;
   if (elements != NULL) {
      key->drawBits |= preTransformed ? 1 : 0;
      key->vertexBits |= elementCount;
      for (uint32_t i = 0; i < elementCount; i++) {
         key->elementCodes[i] = StateFFPPack(&elements[i]);
         psize |= elements[i].usage == 4;
      }
      // Pre-transformed vertices bypass the bound vertex shader. This must precede haveVS, which
      // reads the id from the key and not from the legacy state.
      if (preTransformed) {
         key->vertexShaderId = kNone;
      }
   }
   bool haveVS = key->vertexShaderId != kNone;
   bool havePS = key->pixelShaderId != kNone;

   /* 3, 4. Specular and fog. */
   if (RS(l, SVGA3D_RS_SPECULARENABLE) != 0) {
      key->fogControl |= 0x2;
   }
   if (RS(l, SVGA3D_RS_FOGENABLE) != 0 &&
       !((haveVS && StateFFPIsVersion3(&l->vertexShader)) || StateFFPIsVersion3(&l->pixelShader))) {
      key->fogControl |= 0x1;
      const float *proj = l->transforms[SVGA3D_TRANSFORM_PROJECTION];
      // A projection that leaves w at 1, such as an orthographic one, has exactly 0, 0, 0, 1 in
      // these elements and keeps the bit clear.
      if (!(proj[3] == 0.0f && proj[7] == 0.0f && proj[11] == 0.0f && proj[15] == 1.0f)) {
         key->fogControl |= 0x4;
      }
      uint32_t code = StateFFPFogCode(RS(l, SVGA3D_RS_FOGMODE));
      uint32_t fogType = (RS(l, SVGA3D_RS_FOGMODE) >> 16) & 0xFF;
      // Type 2 puts the fog code into the fog control byte, bits 3 and 4. Other types put it into
      // the vertex bits, and just when the vertex program is generated, since a bound vertex
      // shader is not built from this key.
      if (fogType == 2) {
         key->fogControl |= (uint8_t)(code << 3);
      } else if (!haveVS) {
         key->vertexBits |= code << 5;
      }
   }

   /* 5. Transform and lighting without a vertex shader. */
   if (!haveVS) {
      key->vertexBits |= (RS(l, SVGA3D_RS_VERTEXBLEND) & 3) << 7;
      key->vertexBits |= (RS(l, SVGA3D_RS_LIGHTINGENABLE) != 0) << 9;
      key->vertexBits |= (RS(l, SVGA3D_RS_NORMALIZENORMALS) != 0) << 10;
      key->vertexBits |= (RS(l, SVGA3D_RS_LOCALVIEWER) != 0) << 11;
      key->vertexBits |= (RS(l, SVGA3D_RS_POINTSCALEENABLE) != 0) << 12;
      uint32_t lights = 0, point = 0, pointSpot = 0;
      for (const FFPLight &light : l->lights) {
         if (light.enabled == 0) {
            continue;
         }
         lights++;
         point += light.type == SVGA3D_LIGHTTYPE_POINT;
         // This second count includes the point lights. Two point lights, one spot and one of
         // another type give lights 4, point 2 and pointSpot 3, so lightCounts becomes 0x32.
         pointSpot += light.type == SVGA3D_LIGHTTYPE_POINT || light.type == SVGA3D_LIGHTTYPE_SPOT2;
      }
      key->vertexBits |= (lights & 0xF) << 13;
      // With vertex materials off the source fields stay zero, so settings without effect do not
      // produce separate keys.
      if (RS(l, SVGA3D_RS_VERTEXMATERIALENABLE) != 0) {
         key->vertexBits |= (RS(l, SVGA3D_RS_AMBIENTMATERIALSOURCE) & 3) << 17;
         key->vertexBits |= (RS(l, SVGA3D_RS_DIFFUSEMATERIALSOURCE) & 3) << 19;
         key->vertexBits |= (RS(l, SVGA3D_RS_SPECULARMATERIALSOURCE) & 3) << 21;
         key->vertexBits |= (RS(l, SVGA3D_RS_EMISSIVEMATERIALSOURCE) & 3) << 23;
      }
      key->lightCounts = (uint8_t)((point & 0xF) | (pointSpot & 0xF) << 4);
   }

   /* 6. Points and large points. */
   bool fillPoints;
   bool points = StateFFPDrawsPointsFor(l, primitiveType, &fillPoints);
   float pointSize = RSFloat(l, SVGA3D_RS_POINTSIZE);
   // Bit 7 survives the final masking of drawBits and is handed to the declaration scan when
   // linking a vertex shader.
   if (points && (pointSize > 1.0f || RS(l, SVGA3D_RS_POINTSPRITEENABLE) != 0)) {
      key->drawBits |= 0x80;
   }

   /* 7. Wrap states, only those marked changed. */
   uint64_t wrap = Load64(key->wrap);
   for (uint32_t n = 0; n < 16; n++) {
      // An unmarked nibble keeps the value of an earlier build, so the same key must be carried
      // from draw to draw. State n occupies bits 4n to 4n + 3: wrap 3 with value 5 gives 0x5000.
      if ((dirty->renderStates[1] >> (5 + n)) & 1) {
         wrap = (wrap & ~(0xFull << (4 * n))) |
                (uint64_t)(RS(l, SVGA3D_RS_WRAP0 + n) & 0xF) << (4 * n);
      }
   }
   Store64(key->wrap, wrap);

   /* 8, 9. Primitive class and point bits. */
   uint16_t geo = (uint16_t)(key->geometryBits & ~0x1FFu);
   geo |= (uint16_t)StateFFPKey_PrimitiveClass(primitiveType);
   bool big = psize || (RS(l, SVGA3D_RS_POINTSCALEENABLE) == 0 && pointSize > 1.0f);
   bool expand = false;
   if (fillPoints) {
      // Fill-mode points are expanded when the device cannot fill with points, cannot draw them
      // big, or cannot bias their depth. The bias matters only if it is nonzero, the depth test is
      // on and a depth target is bound.
      expand = !caps->hasPointFill || (!caps->hasPointSprites && big) ||
               (!caps->hasPointDepthBias && RSFloat(l, SVGA3D_RS_DEPTHBIAS) != 0.0f &&
                RS(l, SVGA3D_RS_ZENABLE) != 0 && l->depthTarget.sid != kNone);
   } else if (primitiveType == 2) {
      expand = !caps->hasPointSprites && big;
   }
   bool sprite = points && !caps->hasPointSprites && RS(l, SVGA3D_RS_POINTSPRITEENABLE) != 0;
   geo |= (uint16_t)((sprite ? 0x4 : 0) | (expand ? 0x8 : 0));
   key->geometryBits = geo;

   /* 10. Alpha test, sRGB output, flat shading. */
   if (RS(l, SVGA3D_RS_ALPHATESTENABLE) != 0) {
      pbits |= RS(l, SVGA3D_RS_ALPHAFUNC) & 7;
   }
   float gamma = RSFloat(l, SVGA3D_RS_OUTPUTGAMMA);
   if (gamma != 1.0f && gamma > 0.0f && l->colorTarget0.sid != kNone && format != NULL) {
      uint32_t f = format(l->colorTarget0.sid);
      if (f == 3 || f == 139) {
         pbits |= 0x8;
      }
   }
   if (RS(l, SVGA3D_RS_SHADEMODE) == 1) {
      pbits |= 0x10;
   }

   /* 11. Texture kinds. */
   if (elements != NULL) {
      for (uint32_t s = 0; s < 16; s++) {
         uint32_t sid = l->textureStages[s][SVGA3D_TS_BIND_TEXTURE];
         uint64_t kind = 0;
         if (sid != kNone) {
            uint32_t dim = dimension != NULL ? dimension(sid) : 2;
            kind = dim == 4 ? 3 : dim == 3 ? 2 : (format != NULL && StateFFPIsDepthFormat(format(sid))) ? 4 : 1;
         }
         pbits |= kind << (5 + 3 * s);
      }
   }

   /* 12. Changed texture stages. */
   if (dirty->flags & FFP_DIRTY_TEXTURE_STAGES) {
      for (uint32_t s = 0; s < 8; s++) {
         if (!((dirty->stageMask >> s) & 1)) {
            continue;
         }
         const uint32_t *ts = l->textureStages[s];
         StateFFPKey_SetProjectedStages(
            key, (StateFFPKey_ProjectedStages(key) & ~(1u << s)) |
                    ((ts[SVGA3D_TS_TEXTURETRANSFORMFLAGS] & 0x8000) ? 1u << s : 0));
         Store64(key->stageOps[s], StateFFPStageOp(ts));
         key->stageCoordSetup[s] = StateFFPCoordSetup(ts);
      }
      for (uint32_t s = 0; s < 16; s++) {
         if ((dirty->stageMask >> s) & 1) {
            Store64(&key->samplers[s], StateFFPSamplerRecord(l->textureStages[s], format, caps));
         }
      }
   }
   // A first store for the stage analysis, which reads the key bytes and not pbits. The word is
   // stored again below once the stage count and alpha function are settled.
   Store64(pixel, pbits);

   /* 13. The stage analysis needs the stage records and texture kinds in place. */
   if (!havePS) {
      uint32_t stages;
      key->texCoordUse = StateFFPTransTSS_KeyPart(pixel, &stages);
      pbits |= (uint64_t)stages << 53;
   } else {
      key->texCoordUse = 0xFF;
   }

   /* 14, 15. Sprite output and linkage. */
   if (!(key->geometryBits & 0x4)) {
      key->geometryBits &= (uint16_t)~(0x1Fu << 4);
   }
   key->vertexInputMask = 0xFFFF;
   // Without an explicit layout the linkage is blanked, so it cannot tell otherwise equal programs
   // apart.
   if (!caps->explicitVaryingLayout) {
      memset(key->ps2Layout, 0, sizeof key->ps2Layout);
      key->ps3LayoutValid = 0;
   } else {
      StateFFPLink(l, haveVS, points, elements != NULL ? elementCount : 0, elements, key);
   }

   /* 16, 17. */
   if (caps->hasAlphaTest) {
      pbits &= ~7ull;
   }
   Store64(pixel, pbits);
   // Clip planes go to bits 1 to 6, between the pre-transformed bit 0 and the large-point bit 7,
   // which are kept. Planes 0 and 2 enabled (5) give 0x0A.
   key->drawBits = (uint8_t)((key->drawBits & ~0x7Eu) | (RS(l, SVGA3D_RS_CLIPPLANEENABLE) & 0x3F) << 1);
   // The pixel part is hashed on its own and needs its own copy, taken after the last fog bit is
   // set.
   key->fogControlCopy = key->fogControl;
   return true;
}

// Returns true when the key was rebuilt. False means either that nothing relevant changed or that
// there were too many elements; in both cases the key is untouched.
bool
StateFFPKey_Update(const FFPLegacyState *l, uint32_t elementCount,
                   const FFPVertexElement *elements, bool preTransformed,
                   const FFPLegacyDirty *dirty, StateFFPSurfaceQuery dimension,
                   StateFFPSurfaceQuery format, uint32_t primitiveType, const Shim3DCaps *caps,
                   FFPKey *key)
{
   if (elements != NULL && elementCount > FFP_MAX_KEY_ELEMENTS) {
      return false;
   }
   bool rebuild = (dirty->flags & (FFP_DIRTY_RENDER_TARGETS | FFP_DIRTY_TEXTURE_STAGES |
                                   FFP_DIRTY_TRANSFORMS | FFP_DIRTY_LIGHTS | FFP_DIRTY_SHADERS)) != 0;
   if (!rebuild && (dirty->flags & FFP_DIRTY_RENDER_STATES)) {
      rebuild = (dirty->renderStates[0] & kKeyStates0) != 0 ||
                (dirty->renderStates[1] & kKeyStates1) != 0;
   }
   // Elements, pre-transformation and primitive type come with the draw and have no dirty flag, so
   // they are compared with the key. Comparing the class is enough for the type: types of one
   // class behave alike in the point decisions.
   if (!rebuild && elements != NULL) {
      rebuild = ((key->drawBits & 1) != 0) != preTransformed ||
                StateFFPElementCount(key) != elementCount ||
                (key->geometryBits & 3) != StateFFPClass(primitiveType);
      /* One pass without early exits: the usual draw changes nothing. */
      if (!rebuild) {
         uint32_t differ = 0;
         for (uint32_t i = 0; i < elementCount; i++) {
            differ |= key->elementCodes[i] ^ StateFFPPack(&elements[i]);
         }
         rebuild = differ != 0;
      }
   }
   if (!rebuild) {
      return false;
   }
   return StateFFPKey_Build(l, elementCount, elements, preTransformed, dirty, dimension, format,
                            primitiveType, caps, key);
}

uint64_t
StateFFPKey_HashVertexKey(const void *key)
{
   const FFPKey *k = (const FFPKey *)key;
   // A bound vertex shader needs just the 20-byte head. A generated one also depends on the
   // fixed-function fields and the element codes in use: three elements give 52 + 12 = 64 bytes.
   // Codes past the count are stale and must stay out. Even 31 elements end at 176, before the two
   // bytes at 180 that are hashed separately.
   size_t len = k->vertexShaderId != kNone ? 20 : 52 + 4 * StateFFPElementCount(k);
   return CityHash64(key, len) + CityHash64((const uint8_t *)key + 180, 2);
}

bool
StateFFPKey_EqualVertexKey(const void *a, const void *b)
{
   const FFPKey *k = (const FFPKey *)a;
   // The length comes from the first key alone. This works as long as the shader id and element
   // count lie within the first 20 bytes, where a difference makes the compare fail.
   size_t len = k->vertexShaderId != kNone ? 20 : 52 + 4 * StateFFPElementCount(k);
   return memcmp(a, b, len) == 0 &&
          memcmp((const uint8_t *)a + 180, (const uint8_t *)b + 180, 2) == 0;
}

uint64_t
StateFFPKey_HashGeometryExtra(const void *key)
{
   // These 16 bytes end at 200, where the pixel part starts.
   return CityHash64((const uint8_t *)key + 184, 16);
}

uint64_t
StateFFPKey_HashGeometryKey(const void *key)
{
   return StateFFPKey_HashVertexKey(key) + StateFFPKey_HashGeometryExtra(key);
}

bool
StateFFPKey_EqualGeometryKey(const void *a, const void *b)
{
   // Covers the same ranges as the hash, so equal keys also hash equally; a change to one range
   // must be made in both.
   return StateFFPKey_EqualVertexKey(a, b) &&
          memcmp((const uint8_t *)a + 184, (const uint8_t *)b + 184, 16) == 0;
}

static size_t
StateFFPPixelLength(const uint8_t *p)
{
   uint32_t psId;
   // The argument points at the pixel part, 200 bytes into the key, so offsets here count from
   // there.
   memcpy(&psId, p + 8, 4);
   // Stage records past the analysed count are ignored: two stages give 20 + 16 = 36 bytes. A
   // pixel shader replaces the stages, so none are included.
   return psId != kNone ? 20 : 20 + 8 * StateFFPStageCount(p);
}

uint64_t
StateFFPKey_HashPixelKey(const void *pixelPart)
{
   const uint8_t *p = (const uint8_t *)pixelPart;
   // The sixteen 8-byte sampler records count with and without a pixel shader.
   uint64_t h = CityHash64(p, StateFFPPixelLength(p)) + CityHash64(p + 88, 128);
   // The byte at 239 chooses which layout counts: the 13 bytes at 226 when set, else the 10 bytes
   // at 216, and those just under an explicit varying layout.
   if (p[239] != 0) {
      h += CityHash64(p + 226, 13);
   } else if (explicitVaryingLayout) {
      h += CityHash64(p + 216, 10);
   }
   return h;
}

bool
StateFFPKey_EqualPixelKey(const void *a, const void *b)
{
   const uint8_t *p = (const uint8_t *)a;
   const uint8_t *q = (const uint8_t *)b;
   // The flag byte must match before one key's flag can choose the layout range to compare for
   // both.
   if (memcmp(p, q, StateFFPPixelLength(p)) != 0 || memcmp(p + 88, q + 88, 128) != 0 ||
       p[239] != q[239]) {
      return false;
   }
   if (p[239] != 0) {
      return memcmp(p + 226, q + 226, 13) == 0;
   }
   return !explicitVaryingLayout || memcmp(p + 216, q + 216, 10) == 0;
}
