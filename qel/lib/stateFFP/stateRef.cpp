/*
 * stateRef.cpp --
 *
 *    State-reference tables of translated programs: building them (the
 *    builder calls StateRef_Add and the Note functions as operands are
 *    made), evaluating them at draw time against the legacy
 *    fixed-function state, and the clip-distance emitter of the
 *    fixed-function vertex programs. Products of transforms are cached per
 *    rendering context and recomputed only when the state's owner marks
 *    them stale. No locks: a table belongs to one program, a cache to one
 *    context.
 */
#include <math.h>
#include <stddef.h>
#include <string.h>

#include "dynbuf.h"
#include "log.h"
#include "strutil.h"
#include "qelMemMgr.h"
#include "stateRef.h"
#include "svga3dSurface.h"
#include "urgoEmit.h"
#include "vm_assert.h"

namespace {

// Tells which groups of state an entry's value depends on. StateRef_Add collects the answers in
// the table's dirtyMask, so a dependency left out here would let a constant go stale. The range
// tests rely on the order of the item enumerations.
uint32_t
StateRefDirtyClass(const StateRefEntry &ref)
{
   switch (ref.kind) {
   case STATEREF_KIND_DERIVED:
      if (ref.item == DERIVED_SCREEN_INV) {
         return STATEREF_DIRTY_VIEWPORT;
      }
      // The fourth component of the point scale is the viewport height, hence the second dirty
      // class beside the render states.
      if (ref.item == DERIVED_POINT_SCALE) {
         return STATEREF_DIRTY_VIEWPORT | STATEREF_DIRTY_RENDERSTATE;
      }
      if (ref.item >= DERIVED_MATERIAL_AMBIENT && ref.item <= DERIVED_MATERIAL_POWER) {
         return STATEREF_DIRTY_MATERIAL;
      }
      if (ref.item >= DERIVED_UCP_0 && ref.item <= DERIVED_LAST) {
         return STATEREF_DIRTY_CLIPPLANE;
      }
      if (ref.item > DERIVED_LAST) {
         NOT_REACHED();
      }
      return STATEREF_DIRTY_RENDERSTATE;
   case STATEREF_KIND_COMBINER:
      return STATEREF_DIRTY_TEXTURESTAGE;
   case STATEREF_KIND_MATRIX:
      return STATEREF_DIRTY_TRANSFORM;
   case STATEREF_KIND_LIGHT:
      if (ref.item > LIGHT_SPOT_PARAMS) {
         NOT_REACHED();
      }
      // Eye-space direction and position are multiplied by the view matrix, so they also change
      // with the transforms. The other light items are copied or derived from the light alone.
      return STATEREF_DIRTY_LIGHT |
             (ref.item <= LIGHT_EYEPOS ? STATEREF_DIRTY_TRANSFORM : 0);
   default:
      NOT_REACHED();
   }
}

/* out = a x b, row-major 4x4. */
void
StateRefMul(const float *a, const float *b, float *out)
{
   // The product is built in a local array so that out may be the same matrix as a or b. Vectors
   // are rows, so a is the transform applied first.
   float r[16];
   for (int i = 0; i < 4; i++) {
      for (int j = 0; j < 4; j++) {
         float s = 0.0f;
         for (int k = 0; k < 4; k++) {
            s += a[i * 4 + k] * b[k * 4 + j];
         }
         r[i * 4 + j] = s;
      }
   }
   memcpy(out, r, sizeof r);
}

// Declared early because the normal matrix needs it; the definition follows in a later block of
// the same unnamed namespace.
bool StateRefInvert(const float *m, float *out);

/* The transpose of the inverse of m into out; out is left alone when m is singular. */
void
StateRefNormalMatrix(const float *m, float *out)
{
   float inv[16];
   // For a singular matrix the cache keeps its previous contents, which are zeros if nothing was
   // computed since StateRef_InitEvalState. The caller clears the stale bit regardless, so the
   // inversion is not tried again until the matrix is marked stale.
   if (!StateRefInvert(m, inv)) {
      return;
   }
   for (int i = 0; i < 4; i++) {
      for (int j = 0; j < 4; j++) {
         out[i * 4 + j] = inv[j * 4 + i];
      }
   }
}

// Returns a pointer into the state, not a copy, so the values follow later changes to the
// transform.
const float *
StateRefTransform(const FFPLegacyState *state, uint32_t transform)
{
   return state->transforms[transform];
}

// Brings the world-view product up to date; the world-view-projection and normal matrices both
// build on it. Whoever changes the world or view matrix has to mark those dependent products stale
// too, since refreshing this one does not do it.
void
StateRefWorldView(const FFPLegacyState *state, StateRefEvalCache *cache)
{
   if (cache->stale & STATEREF_STALE_WV) {
      StateRefMul(StateRefTransform(state, SVGA3D_TRANSFORM_WORLD),
                  StateRefTransform(state, SVGA3D_TRANSFORM_VIEW), cache->worldView);
      cache->stale &= ~STATEREF_STALE_WV;
   }
}

/* The 4x4 matrix a matrix item names, products taken from the cache. */
const float *
StateRefMatrix(uint32_t item, const FFPLegacyState *state, StateRefEvalCache *cache)
{
   switch (item) {
   case MATRIX_WORLD:
      return StateRefTransform(state, SVGA3D_TRANSFORM_WORLD);
   case MATRIX_WORLD1:
   case MATRIX_WORLD2:
   case MATRIX_WORLD3:
      // Counts on the blend world transforms being numbered consecutively: MATRIX_WORLD2 maps to
      // SVGA3D_TRANSFORM_WORLD1 + 1.
      return StateRefTransform(state, SVGA3D_TRANSFORM_WORLD1 + item - MATRIX_WORLD1);
   case MATRIX_VIEW:
      return StateRefTransform(state, SVGA3D_TRANSFORM_VIEW);
   case MATRIX_WV:
      StateRefWorldView(state, cache);
      return cache->worldView;
   case MATRIX_VP:
      if (cache->stale & STATEREF_STALE_VP) {
         StateRefMul(StateRefTransform(state, SVGA3D_TRANSFORM_VIEW),
                     StateRefTransform(state, SVGA3D_TRANSFORM_PROJECTION), cache->viewProj);
         cache->stale &= ~STATEREF_STALE_VP;
      }
      return cache->viewProj;
   case MATRIX_WVP:
      // A change of projection needs just this bit and the view-projection one: the world-view
      // product is then still valid and gets reused.
      if (cache->stale & STATEREF_STALE_WVP) {
         StateRefWorldView(state, cache);
         StateRefMul(cache->worldView, StateRefTransform(state, SVGA3D_TRANSFORM_PROJECTION),
                     cache->worldViewProj);
         cache->stale &= ~STATEREF_STALE_WVP;
      }
      return cache->worldViewProj;
   case MATRIX_NORMAL:
      // Normals are transformed by the inverse transpose of world-view, which keeps them
      // perpendicular to surfaces under uneven scaling.
      if (cache->stale & STATEREF_STALE_NORMAL) {
         StateRefWorldView(state, cache);
         StateRefNormalMatrix(cache->worldView, cache->normal);
         cache->stale &= ~STATEREF_STALE_NORMAL;
      }
      return cache->normal;
   case MATRIX_NORMAL1:
   case MATRIX_NORMAL2:
   case MATRIX_NORMAL3: {
      uint32_t k = item - MATRIX_NORMAL1;
      // The three stale bits must be adjacent, in the order of the items, for this shift to find
      // the right one.
      uint32_t bit = STATEREF_STALE_NORMAL1 << k;
      if (cache->stale & bit) {
         // The product is local because the cache has no place for the world-view of the extra
         // blend matrices; only its inverse transpose is kept.
         float wv[16];
         StateRefMul(StateRefTransform(state, SVGA3D_TRANSFORM_WORLD1 + k),
                     StateRefTransform(state, SVGA3D_TRANSFORM_VIEW), wv);
         StateRefNormalMatrix(wv, cache->blendNormal[k]);
         cache->stale &= ~bit;
      }
      return cache->blendNormal[k];
   }
   default:
      // What remains are the texture matrices, again by offset: MATRIX_TEXTURE0 + 3 reads the
      // transform of stage 3.
      if (item > MATRIX_LAST) {
         NOT_REACHED();
      }
      return StateRefTransform(state, SVGA3D_TRANSFORM_TEXTURE0 + item - MATRIX_TEXTURE0);
   }
}

// Splits a packed colour with alpha in the top byte into red, green, blue, alpha from 0 to 1.
// 0xFF804000 becomes about (0.502, 0.251, 0, 1).
void
StateRefUnpackARGB(uint32_t c, float *out)
{
   out[0] = (float)((c >> 16) & 0xFF) / 255.0f;
   out[1] = (float)((c >> 8) & 0xFF) / 255.0f;
   out[2] = (float)(c & 0xFF) / 255.0f;
   out[3] = (float)(c >> 24) / 255.0f;
}

float
StateRefRS(const FFPLegacyState *state, uint32_t rs)
{
   return FFPLegacyState_Float(state->renderStates[rs]);
}

// Computes one derived constant from the render states, viewport, material or clip planes. Several
// items fill fewer than four components and leave the rest of out as it was, so a caller that
// reads all four must clear them first.
void
StateRefDerived(uint32_t item, const FFPLegacyState *state, float *out)
{
   switch (item) {
   case DERIVED_SCREEN_INV: {
      float x = (float)state->viewport[0], y = (float)state->viewport[1];
      float w = (float)state->viewport[2], h = (float)state->viewport[3];
      // Scale in xy and offset in zw, taking window coordinates to -1..1. With a viewport at x =
      // 100 and 800 wide, pixel 500 gives 500 * 0.0025 - 1.25 = 0, the centre. The y scale is
      // negative because window rows count downwards.
      out[0] = 2.0f / w;
      out[1] = -2.0f / h;
      out[2] = -(2.0f * x + w) / w;
      out[3] = (2.0f * y + h) / h;
      break;
   }
   case DERIVED_FOG_LINEAR: {
      float start = StateRefRS(state, SVGA3D_RS_FOGSTART);
      float end = StateRefRS(state, SVGA3D_RS_FOGEND);
      float r = end - start;
      // With equal start and end the division is avoided by a very steep slope: d*x + y becomes
      // (end - d) * 100000, which is in effect a step at the end distance.
      if (r == 0.0f) {
         out[0] = -100000.0f;
         out[1] = end / 1e-05f;
      } else {
         // Used as d*x + y, the pair gives (end - d) / (end - start). Start 10 and end 110 yield
         // -0.01 and 1.1, so a depth of 60 has the factor 0.5.
         out[0] = -1.0f / r;
         out[1] = end / r;
      }
      break;
   }
   case DERIVED_FOG_EXP:
      // 0.693147 is ln 2: dividing by it lets a power of two stand in for e, as 2^(-d*x) then
      // equals e^(-density*d).
      out[0] = StateRefRS(state, SVGA3D_RS_FOGDENSITY) / 0.693147f;
      break;
   case DERIVED_FOG_EXP2:
      // 0.832555 is the square root of ln 2, because here the product of density and distance is
      // squared before the power is taken.
      out[0] = StateRefRS(state, SVGA3D_RS_FOGDENSITY) / 0.832555f;
      break;
   case DERIVED_FOG_COLOR:
      StateRefUnpackARGB(state->renderStates[SVGA3D_RS_FOGCOLOR], out);
      break;
   case DERIVED_AMBIENT:
      StateRefUnpackARGB(state->renderStates[SVGA3D_RS_AMBIENT], out);
      break;
   case DERIVED_TEXTUREFACTOR:
      StateRefUnpackARGB(state->renderStates[SVGA3D_RS_TEXTUREFACTOR], out);
      break;
   case DERIVED_MATERIAL_AMBIENT:
      memcpy(out, state->material.ambient, 16);
      break;
   case DERIVED_MATERIAL_DIFFUSE:
      memcpy(out, state->material.diffuse, 16);
      break;
   case DERIVED_MATERIAL_SPECULAR:
      memcpy(out, state->material.specular, 16);
      break;
   case DERIVED_MATERIAL_EMISSIVE:
      memcpy(out, state->material.emissive, 16);
      break;
   case DERIVED_MATERIAL_POWER:
      out[0] = state->material.shininess;
      break;
   case DERIVED_POINT_SIZE:
      out[0] = StateRefRS(state, SVGA3D_RS_POINTSIZE);
      break;
   case DERIVED_POINT_SCALE:
      out[0] = StateRefRS(state, SVGA3D_RS_POINTSCALE_A);
      out[1] = StateRefRS(state, SVGA3D_RS_POINTSCALE_B);
      out[2] = StateRefRS(state, SVGA3D_RS_POINTSCALE_C);
      // TnLPointSize multiplies by this height to turn a scaled size into pixels.
      out[3] = (float)state->viewport[3];
      break;
   case DERIVED_POINT_SIZE_MINMAX:
      out[0] = StateRefRS(state, SVGA3D_RS_POINTSIZEMIN);
      out[1] = StateRefRS(state, SVGA3D_RS_POINTSIZEMAX);
      break;
   case DERIVED_ALPHAREF:
      // Turns the 0 to 1 reference into a whole number from 0 to 255, rounding to nearest: 0.5
      // gives 127.5 + 0.5, so 128.
      out[0] = floorf(255.0f * StateRefRS(state, SVGA3D_RS_ALPHAREF) + 0.5f);
      break;
   case DERIVED_POINT_RENDERING: {
      bool ccw = state->renderStates[SVGA3D_RS_FRONTWINDING] == 2;
      bool cullBack = state->renderStates[SVGA3D_RS_CULLMODE] == 3;
      out[0] = 1.0f;
      out[1] = ccw ? 1.0f : -1.0f;
      // This is 1 when exactly one of the two tests above holds and -1 when both or neither do, so
      // changing either the winding or the cull mode can flip the sign.
      out[2] = ccw != cullBack ? 1.0f : -1.0f;
      out[3] = state->renderStates[SVGA3D_RS_SHADEMODE] == 1 ? 1.0f : 0.0f;
      break;
   }
   default:
      // The clip planes follow the named items in the enumeration, one item per plane, and are
      // copied without change.
      if (item < DERIVED_UCP_0 || item > DERIVED_LAST) {
         NOT_REACHED();
      }
      memcpy(out, state->clipPlanes[item - DERIVED_UCP_0], 16);
      break;
   }
}

// Expands a packed colour key into floats according to the texture's format, so that it has the
// same scale as a sampled texel. Formats without alpha get 1 in the fourth component.
void
StateRefColorKey(uint32_t c, uint32_t format, float *out)
{
   switch (format) {
   case SVGA3D_X8R8G8B8:
      StateRefUnpackARGB(c, out);
      out[3] = 1.0f;
      break;
   case SVGA3D_A8R8G8B8:
      StateRefUnpackARGB(c, out);
      break;
   case SVGA3D_R5G6B5:
      // The 5, 6 and 5 bit fields are divided by their own maxima, so a full field is exactly 1:
      // 0xF800 becomes (1, 0, 0, 1).
      out[0] = (float)((c >> 11) & 0x1F) / 31.0f;
      out[1] = (float)((c >> 5) & 0x3F) / 63.0f;
      out[2] = (float)(c & 0x1F) / 31.0f;
      out[3] = 1.0f;
      break;
   case SVGA3D_X1R5G5B5:
   case SVGA3D_A1R5G5B5:
      out[0] = (float)((c >> 10) & 0x1F) / 31.0f;
      out[1] = (float)((c >> 5) & 0x1F) / 31.0f;
      out[2] = (float)(c & 0x1F) / 31.0f;
      out[3] = format == SVGA3D_A1R5G5B5 ? (float)(c >> 15) : 1.0f;
      break;
   case SVGA3D_A4R4G4B4:
      out[0] = (float)((c >> 8) & 0xF) / 15.0f;
      out[1] = (float)((c >> 4) & 0xF) / 15.0f;
      out[2] = (float)(c & 0xF) / 15.0f;
      out[3] = (float)((c >> 12) & 0xF) / 15.0f;
      break;
   case SVGA3D_LUMINANCE8:
   case SVGA3D_LUMINANCE8_ALPHA8: {
      // Luminance is repeated in all three colour components; the alpha, when there is one, comes
      // from the second byte.
      float l = (float)(c & 0xFF) / 255.0f;
      out[0] = out[1] = out[2] = l;
      out[3] = format == SVGA3D_LUMINANCE8 ? 1.0f : (float)((c >> 8) & 0xFF) / 255.0f;
      break;
   }
   default:
      // An unknown format is logged and gives zeros instead of stopping, unlike an unknown item,
      // which ends in NOT_REACHED.
      Log_Info("%s: Format %u not handled. \n", "SVGA3dTexColorToFloatVector", format);
      out[0] = out[1] = out[2] = out[3] = 0.0f;
      break;
   }
}

void
StateRefCombiner(uint32_t item, uint32_t stage, const FFPLegacyState *state, const FFPKey *key,
                 float *out)
{
   // The stage indexes both the texture stages of the state and the samplers of the key, so it is
   // checked once before either is read.
   VERIFY(stage < 16);
   const uint32_t *ts = state->textureStages[stage];
   switch (item) {
   case COMBINER_BUMPENVMAT:
      out[0] = FFPLegacyState_Float(ts[SVGA3D_TS_BUMPENVMAT00]);
      out[1] = FFPLegacyState_Float(ts[SVGA3D_TS_BUMPENVMAT01]);
      out[2] = FFPLegacyState_Float(ts[SVGA3D_TS_BUMPENVMAT10]);
      out[3] = FFPLegacyState_Float(ts[SVGA3D_TS_BUMPENVMAT11]);
      break;
   case COMBINER_BUMPENVL:
      out[0] = FFPLegacyState_Float(ts[SVGA3D_TS_BUMPENVLSCALE]);
      out[1] = FFPLegacyState_Float(ts[SVGA3D_TS_BUMPENVLOFFSET]);
      break;
   case COMBINER_COLORKEY:
      // The key value comes from the texture stage but its layout from the sampler's surface
      // format in the key, so the key passed in has to match the bound texture.
      StateRefColorKey(ts[SVGA3D_TS_COLOR_KEY], key->samplers[stage].surfaceFormat,
                       out);
      break;
   case COMBINER_CONSTANT:
      out[0] = out[1] = out[2] = out[3] = 1.0f;
      break;
   default:
      NOT_REACHED();
   }
}

/* The n-th enabled light of a type, or null. */
const FFPLight *
StateRefFindLight(const FFPLegacyState *state, uint32_t type, uint32_t n)
{
   // Counts in array order and skips lights that are off or of another type. With lights point,
   // spot, point all on, asking for point number 1 returns the third entry.
   for (const FFPLight &light : state->lights) {
      if (light.enabled != 0 && light.type == type) {
         if (n == 0) {
            return &light;
         }
         n--;
      }
   }
   return NULL;
}

// Lights are numbered by type: points first, then spots, then directional ones. This numbering has
// to match the one used when the references were added, or a program would read the wrong light.
void
StateRefLight(uint32_t item, uint32_t number, const FFPLegacyState *state, const FFPKey *key,
              float *out)
{
   // The low four bits hold the number of point lights, the high bits points and spots together.
   // For 0x31, number 0 is the point light, 1 and 2 are spots, and 4 is the second directional
   // light.
   uint32_t withSpots = key->lightCounts >> 4;
   uint32_t points = key->lightCounts & 0xF;
   const FFPLight *light;
   if (number >= withSpots) {
      light = StateRefFindLight(state, SVGA3D_LIGHTTYPE_DIRECTIONAL, number - withSpots);
   } else if (number >= points) {
      light = StateRefFindLight(state, SVGA3D_LIGHTTYPE_SPOT2, number - points);
   } else {
      light = StateRefFindLight(state, SVGA3D_LIGHTTYPE_POINT, number);
   }
   // Checked ahead of the missing-light case, so that a bad item is caught even if no light is
   // found.
   if (item > LIGHT_SPOT_PARAMS) {
      NOT_REACHED();
   }
   if (light == NULL) {
      /* The key and the state disagree: no light of that kind is on. */
      out[0] = out[1] = out[2] = out[3] = 0.0f;
      return;
   }
   const float *view = StateRefTransform(state, SVGA3D_TRANSFORM_VIEW);
   switch (item) {
   case LIGHT_EYEDIR: {
      float d[3];
      for (int j = 0; j < 3; j++) {
         // A direction takes the upper 3x3 of the view matrix and no translation.
         d[j] = light->direction[0] * view[0 * 4 + j] + light->direction[1] * view[1 * 4 + j] +
                light->direction[2] * view[2 * 4 + j];
      }
      float len = sqrtf(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      for (int j = 0; j < 3; j++) {
         // The sign is reversed so that the vector points towards the light. A zero direction
         // skips the division, which would otherwise put NaNs into the constants.
         out[j] = len != 0.0f ? -(d[j] / len) : -d[j];
      }
      out[3] = light->direction[3];
      break;
   }
   case LIGHT_EYEPOS:
      for (int j = 0; j < 4; j++) {
         // The position counts as a point with w = 1: the translation row is added in full and
         // position[3] is not read.
         out[j] = light->position[0] * view[0 * 4 + j] + light->position[1] * view[1 * 4 + j] +
                  light->position[2] * view[2 * 4 + j] + view[3 * 4 + j];
      }
      break;
   case LIGHT_AMBIENT:
      memcpy(out, light->ambient, 16);
      break;
   case LIGHT_DIFFUSE:
      memcpy(out, light->diffuse, 16);
      break;
   case LIGHT_SPECULAR:
      memcpy(out, light->specular, 16);
      break;
   case LIGHT_ATTENUATION:
      out[0] = light->attenuation0;
      out[1] = light->attenuation1;
      out[2] = light->attenuation2;
      out[3] = light->range;
      break;
   case LIGHT_SPOT_PARAMS: {
      // phi and theta are full cone angles, hence the halves. Adding x to the cosine of the angle
      // and multiplying by y gives 0 at the outer edge and 1 at the inner one. With phi at 120
      // degrees and theta at 0 the pair is (-0.5, 2), so a cosine of 0.75 gives 0.5.
      float cosPhi = cosf(light->phi / 2.0f);
      out[0] = -cosPhi;
      out[1] = 1.0f / (cosf(light->theta / 2.0f) - cosPhi);
      out[2] = light->falloff;
      break;
   }
   }
}

} // namespace

/* Where the fields after the entries start. */
constexpr size_t kStateRefTail = offsetof(StateRefTable, refCount);
// StateRef_Init and StateRef_Move treat the table as an entry array plus one tail. A field placed
// before the array would be missed by both, so the build stops if the layout changes.
static_assert(kStateRefTail == sizeof(StateRefTable::refs), "the entries come first");

void
StateRef_Init(StateRefTable *table)
{
   /* Entries are read only below the count: the fields after them start over. */
   memset(reinterpret_cast<char *>(table) + kStateRefTail, 0, sizeof *table - kStateRefTail);
   // The lowest bound starts above the highest, which marks a range as empty: loops from lowest to
   // highest then run zero times, and the first noted register corrects the bounds.
   table->floatRange = {255, 0};
   table->scratchRange = {STATEREF_MAX_REFS - 1, 0};
   table->intRange = {15, 0};
   table->boolRange = {15, 0};
}

// Returns the scratch register that will hold the referenced value. An identical reference is
// found again and shares its register, so operands that repeat a matrix row or parameter cost
// nothing extra.
uint32_t
StateRef_Add(StateRefTable *table, StateRefEntry ref)
{
   for (uint32_t i = 0; i < table->refCount; i++) {
      const StateRefEntry &e = table->refs[i];
      if (e.kind == ref.kind && e.item == ref.item && e.index == ref.index) {
         // The entry's position doubles as its register number. This holds because refCount and
         // nextScratch both start at 0 and advance together here; StateRef_Evaluate depends on it
         // too when it writes value n to row n.
         return i;
      }
   }
   VERIFY(table->refCount < STATEREF_MAX_REFS);
   // Classified before the table is touched, so an invalid item stops here and adds no entry.
   uint32_t dirty = StateRefDirtyClass(ref);
   table->refs[table->refCount++] = ref;
   uint32_t reg = table->nextScratch++;
   table->scratchRange.lowest = 0;
   table->scratchRange.highest = reg > table->scratchRange.highest ? reg : table->scratchRange.highest;
   table->dirtyMask |= dirty;
   return reg;
}

// Direct constants get no entry; just the span of registers in use is kept. From the empty range
// (255, 0), noting 5 gives (5, 5) and then noting 2 gives (2, 5).
uint32_t
StateRef_NoteFloatRegister(StateRefTable *table, StateRefEntry ref)
{
   uint32_t r = ref.index;
   table->floatRange.lowest = r < table->floatRange.lowest ? r : table->floatRange.lowest;
   table->floatRange.highest = r > table->floatRange.highest ? r : table->floatRange.highest;
   table->dirtyMask |= STATEREF_DIRTY_CONSTANT;
   return r;
}

uint32_t
StateRef_NoteIntRegister(StateRefTable *table, StateRefEntry ref)
{
   uint32_t r = ref.index;
   // Unlike the float range, this one starts at register 0 as soon as any integer constant is
   // used: noting 3 alone covers 0 to 3. The boolean range works the same way.
   table->intRange.lowest = 0;
   table->intRange.highest = r > table->intRange.highest ? r : table->intRange.highest;
   table->dirtyMask |= STATEREF_DIRTY_CONSTANT;
   return r;
}

uint32_t
StateRef_NoteBoolRegister(StateRefTable *table, StateRefEntry ref)
{
   uint32_t r = ref.index;
   table->boolRange.lowest = 0;
   table->boolRange.highest = r > table->boolRange.highest ? r : table->boolRange.highest;
   table->dirtyMask |= STATEREF_DIRTY_CONSTANT;
   return r;
}

// Records a constant that the program defines itself. The block is allocated on first use, so
// tables without such constants carry none, and the table owns it until StateRef_Free or
// StateRef_Move.
void
StateRef_AddImmediate(StateRefTable *table, uint32_t reg, const uint32_t values[4])
{
   if (table->immediates == NULL) {
      table->immediates = (StateRefImmediate *)QELMemMgr_Calloc(
         QELMemKind_Shim3D, STATEREF_MAX_IMMEDIATES, sizeof(StateRefImmediate));
   }
   // A register beyond the block is ignored, which together with one entry per register keeps the
   // count within the allocation.
   if (reg >= STATEREF_MAX_IMMEDIATES) {
      return;
   }
   /* A register defined again keeps one entry: the block never overflows. */
   StateRefImmediate *entry = NULL;
   for (uint32_t i = 0; i < table->immediateCount; i++) {
      if (table->immediates[i].reg == reg) {
         entry = &table->immediates[i];
         break;
      }
   }
   if (entry == NULL) {
      entry = &table->immediates[table->immediateCount++];
      entry->reg = reg;
   }
   memcpy(entry->values, values, 16);
}

// Hands the table over, including ownership of the immediates. The destination must not own a
// block of its own, since its pointer is overwritten without being freed.
StateRefTable *
StateRef_Move(StateRefTable *source, StateRefTable *destination)
{
   /* The entries in use and the fields after them: nothing reads past the count. */
   memcpy(destination->refs, source->refs, sizeof source->refs[0] * source->refCount);
   memcpy(reinterpret_cast<char *>(destination) + kStateRefTail,
          reinterpret_cast<const char *>(source) + kStateRefTail, sizeof *source - kStateRefTail);
   // Both tables point to the same block after the copy; clearing the source leaves a single
   // owner, so freeing both does not release it twice.
   source->immediates = NULL;
   source->immediateCount = 0;
   return source;
}

// Releases the immediates but not the table itself. The pointer and count are reset, so a later
// StateRef_AddImmediate starts with a new block.
void
StateRef_Free(StateRefTable *table)
{
   QELMemMgr_Free(QELMemKind_Shim3D, table->immediates);
   table->immediates = NULL;
   table->immediateCount = 0;
}

void
StateRef_InitEvalState(StateRefEvalCache *cache)
{
   memset(cache, 0, sizeof *cache);
   // With all bits set, each product is computed on its first use, whatever the zeroed matrices
   // contain.
   cache->stale = STATEREF_STALE_ALL;
}

// Writes one row of out for each entry, row n for the register that StateRef_Add returned as n.
// out needs room for refCount rows, and key should be the one the program was built from, because
// it decides light numbering and colour key formats.
void
StateRef_Evaluate(uint32_t stage, const StateRefTable *table, const FFPLegacyState *state,
                  const FFPKey *key, StateRefEvalCache *cache, float (*out)[4])
{
   (void)stage;
   for (uint32_t n = 0; n < table->refCount; n++) {
      const StateRefEntry &ref = table->refs[n];
      switch (ref.kind) {
      case STATEREF_KIND_DERIVED:
         StateRefDerived(ref.item, state, out[n]);
         break;
      case STATEREF_KIND_COMBINER:
         StateRefCombiner(ref.item, ref.index, state, key, out[n]);
         break;
      case STATEREF_KIND_MATRIX: {
         // An entry names one row of a matrix, so a full 4x4 takes four entries. The check keeps
         // the copy inside the 16 floats.
         VERIFY(ref.index < 4);
         const float *m = StateRefMatrix(ref.item, state, cache);
         memcpy(out[n], m + ref.index * 4, 16);
         break;
      }
      case STATEREF_KIND_LIGHT:
         StateRefLight(ref.item, ref.index, state, key, out[n]);
         break;
      default:
         NOT_REACHED();
      }
   }
}

namespace {

/* Cofactor expansion; false (out untouched) when the determinant is 0. */
bool
StateRefInvert(const float *m, float *out)
{
   // Collected locally so that m and out may be the same array and out stays untouched on failure.
   float inv[16];
   inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] +
            m[9] * m[7] * m[14] + m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
   inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] -
            m[8] * m[7] * m[14] - m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
   inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] +
            m[8] * m[7] * m[13] + m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
   inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] -
             m[8] * m[6] * m[13] - m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
   inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] -
            m[9] * m[3] * m[14] - m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
   inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] +
            m[8] * m[3] * m[14] + m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
   inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] -
            m[8] * m[3] * m[13] - m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
   inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] +
             m[8] * m[2] * m[13] + m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
   inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] +
            m[5] * m[3] * m[14] + m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
   inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] -
            m[4] * m[3] * m[14] - m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
   inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] +
             m[4] * m[3] * m[13] + m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
   inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] -
             m[4] * m[2] * m[13] - m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
   inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] -
            m[5] * m[3] * m[10] - m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
   inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] +
            m[4] * m[3] * m[10] + m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
   inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] -
             m[4] * m[3] * m[9] - m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
   inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] +
             m[4] * m[2] * m[9] + m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
   // The determinant reuses the cofactors already in the first column. For a diagonal of 2, 2, 2,
   // 1, inv[0] is 4 and the determinant 2 * 4 = 8, so the first element becomes 4 / 8 = 0.5.
   float det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
   // The comparison is with exactly 0; a nearly singular matrix is still inverted and can give
   // very large values.
   if (det == 0.0f) {
      return false;
   }
   for (int i = 0; i < 16; i++) {
      out[i] = inv[i] / det;
   }
   return true;
}

} // namespace

namespace {

// Indexed directly by item, so the order has to follow the enumeration. A name left out would
// shift the later labels and leave a null pointer at the end.
const char *const kDerivedNames[DERIVED_UCP_0] = {
   "DERIVED_SCREEN_INV",        "DERIVED_FOG_LINEAR",        "DERIVED_FOG_EXP",
   "DERIVED_FOG_EXP2",          "DERIVED_FOG_COLOR",         "DERIVED_AMBIENT",
   "DERIVED_MATERIAL_AMBIENT",  "DERIVED_MATERIAL_DIFFUSE",  "DERIVED_MATERIAL_SPECULAR",
   "DERIVED_MATERIAL_EMISSIVE", "DERIVED_MATERIAL_POWER",    "DERIVED_POINT_SIZE",
   "DERIVED_POINT_SCALE",       "DERIVED_POINT_SIZE_MINMAX", "DERIVED_ALPHAREF",
   "DERIVED_TEXTUREFACTOR",     "DERIVED_POINT_RENDERING",
};
const char *const kCombinerNames[4] = {
   "COMBINER_BUMPENVMAT", "COMBINER_BUMPENVL", "COMBINER_COLORKEY", "COMBINER_CONSTANT",
};
const char *const kMatrixNames[MATRIX_TEXTURE0] = {
   "MATRIX_WORLD", "MATRIX_WORLD1", "MATRIX_WORLD2",  "MATRIX_WORLD3",
   "MATRIX_WV",    "MATRIX_VIEW",   "MATRIX_VP",      "MATRIX_WVP",
   "MATRIX_NORMAL", "MATRIX_NORMAL1", "MATRIX_NORMAL2", "MATRIX_NORMAL3",
};
const char *const kLightNames[7] = {
   "LIGHT_EYEDIR",   "LIGHT_EYEPOS",      "LIGHT_AMBIENT",     "LIGHT_DIFFUSE",
   "LIGHT_SPECULAR", "LIGHT_ATTENUATION", "LIGHT_SPOT_PARAMS",
};

// Writes an entry as its name and index, for example MATRIX_WVP[2] for the third row. Clip planes
// and texture matrices are numbered from their first item instead of being listed in the tables.
void
StateRefPrintItem(DynBuf *b, const StateRefEntry &ref)
{
   switch (ref.kind) {
   case STATEREF_KIND_DERIVED:
      if (ref.item < DERIVED_UCP_0) {
         StrUtil_SafeDynBufPrintf(b, "%s", kDerivedNames[ref.item]);
      } else {
         StrUtil_SafeDynBufPrintf(b, "DERIVED_UCP_%u", ref.item - DERIVED_UCP_0);
      }
      break;
   case STATEREF_KIND_COMBINER:
      StrUtil_SafeDynBufPrintf(b, "%s", ref.item < 4 ? kCombinerNames[ref.item] : "COMBINER_?");
      break;
   case STATEREF_KIND_MATRIX:
      if (ref.item < MATRIX_TEXTURE0) {
         StrUtil_SafeDynBufPrintf(b, "%s", kMatrixNames[ref.item]);
      } else {
         StrUtil_SafeDynBufPrintf(b, "MATRIX_TEXTURE%u", ref.item - MATRIX_TEXTURE0);
      }
      break;
   // Light entries come here, as does any kind not named above; the bound on the item keeps the
   // lookup inside the table.
   default:
      StrUtil_SafeDynBufPrintf(b, "%s", ref.item < 7 ? kLightNames[ref.item] : "LIGHT_?");
      break;
   }
   StrUtil_SafeDynBufPrintf(b, "[%u]", ref.index);
}

} // namespace

// Builds a text listing of the constants a program sees: float registers, evaluated state
// references, then the integer and boolean ranges. The string is detached from the buffer, so it
// belongs to the caller.
char *
StateRef_Dump(uint32_t stage, const StateRefTable *table, const StateRefShaderConsts *constants,
              const FFPLegacyState *state, const FFPKey *key)
{
   const char *prefix = stage == 0 ? "VSCONST" : "PSCONST";
   DynBuf b;
   DynBuf_Init(&b);
   for (uint32_t n = 0; n < 256; n++) {
      float v[4];
      memcpy(v, constants->floats[n], sizeof v);
      /* Constants the vertex shader defines itself show their defined values. */
      for (uint32_t i = 0; stage == 0 && i < table->immediateCount; i++) {
         if (table->immediates[i].reg == n) {
            memcpy(v, table->immediates[i].values, sizeof v);
         }
      }
      StrUtil_SafeDynBufPrintf(&b, "ref[%u] (", n);
      StrUtil_SafeDynBufPrintf(&b, "%s.%s[%u]", prefix, "FLOAT", n);
      StrUtil_SafeDynBufPrintf(&b, ") = {%f, %f, %f, %f}\n", v[0], v[1], v[2], v[3]);
   }
   if (table->refCount != 0) {
      // A private cache makes the dump compute its products afresh and leaves the stale bits of
      // the rendering context alone.
      StateRefEvalCache cache;
      StateRef_InitEvalState(&cache);
      // Cleared because some items fill fewer than four components, and all four are printed.
      float values[STATEREF_MAX_REFS][4] = {};
      StateRef_Evaluate(stage, table, state, key, &cache, values);
      for (uint32_t n = 0; n < table->refCount; n++) {
         StrUtil_SafeDynBufPrintf(&b, "sref[%u] (", n);
         StateRefPrintItem(&b, table->refs[n]);
         StrUtil_SafeDynBufPrintf(&b, ") = {%f, %f, %f, %f}\n", values[n][0], values[n][1],
                                  values[n][2], values[n][3]);
      }
   }
   // Prints nothing for an empty range, whose lowest bound is above the highest. The limit of 16
   // guards the array, since the highest bound comes from the registers a program named.
   for (uint32_t n = table->intRange.lowest; n <= table->intRange.highest && n < 16; n++) {
      const int32_t *v = constants->ints[n];
      StrUtil_SafeDynBufPrintf(&b, "iref[%u] (", n);
      StrUtil_SafeDynBufPrintf(&b, "%s.%s[%u]", prefix, "INT", n);
      StrUtil_SafeDynBufPrintf(&b, ") = {%d, %d, %d, %d}\n", v[0], v[1], v[2], v[3]);
   }
   for (uint32_t n = table->boolRange.lowest; n <= table->boolRange.highest && n < 16; n++) {
      StrUtil_SafeDynBufPrintf(&b, "bref[%u] (", n);
      StrUtil_SafeDynBufPrintf(&b, "%s.%s[%u]", prefix, "BOOL", n);
      StrUtil_SafeDynBufPrintf(&b, ") = %s\n", constants->bools[n] ? "true" : "false");
   }
   return DynBuf_DetachString(&b);
}

// Makes the inversion available to other modules. The success flag is dropped, so a caller who
// must handle singular matrices should fill out beforehand: it keeps its contents in that case.
void
StateRef_InvertMatrix4x4(const float *m, float *out)
{
   StateRefInvert(m, out);
}

// Emits a dot product of the position with each enabled plane and packs the results into at most
// two four-component outputs. The position must be an operand that can be read, which is why
// StateFFPTransTnL_Build passes a temporary.
void
StateRef_EmitClipDistances(UrgoEmitContext *ctx, uint32_t mask, bool explicitRegisters,
                           UrgoOperand position)
{
   uint32_t planes = (uint32_t)__builtin_popcount(mask & 0xFF);
   if (planes == 0) {
      return;
   }
   UrgoOperand outs[2];
   for (uint32_t k = 0; k < 2 && k * 4 < planes; k++) {
      // Each output declares just the components it will hold. Six planes give masks 0xF and 0x3.
      uint32_t held = planes - k * 4 > 4 ? 4 : planes - k * 4;
      uint32_t writeMask = (1u << held) - 1;
      outs[k] = explicitRegisters
                   ? UrgoEmit_OutputAt(ctx, URGO_SEM_CLIP_DISTANCE, k, 13 + k, writeMask)
                   : UrgoEmit_Output(ctx, URGO_SEM_CLIP_DISTANCE, k, writeMask);
   }
   // i counts the distances written while k walks the plane numbers. For the mask 0x25, planes 0,
   // 2 and 5 land in x, y and z of the first output, without gaps for the disabled ones.
   uint32_t i = 0;
   for (uint32_t k = 0; k < 8; k++) {
      if (!(mask & (1u << k))) {
         continue;
      }
      UrgoOperand dst = outs[i / 4];
      dst.writeMask = 1u << (i % 4);
      // The plane constant is chosen by k, not i, so packing the outputs doesn't change which
      // plane is tested.
      UrgoOperand srcs[2] = {position, UrgoEmit_DerivedRef(ctx, DERIVED_UCP_0 + k)};
      UrgoEmit_Inst(ctx, URGO_OP_DP4, 1, &dst, 2, srcs, UrgoInstExtras{});
      i++;
   }
}
