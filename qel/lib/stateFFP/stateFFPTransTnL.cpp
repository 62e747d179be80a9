/*
 * stateFFPTransTnL.cpp --
 *
 *    The fixed-function vertex program: position (world-view-projection,
 *    vertex blending, pre-transformed vertices), clip distances, fog,
 *    point size, texture-coordinate generation and transforms, and the
 *    pass-through of elements the pipeline does not consume. Matrices and
 *    parameters are state references, so one program serves every value
 *    of them. Eye-space vectors are computed once and kept in the working
 *    record until their release point.
 */
#include <string.h>

#include "shim3D.h"
#include "stateFFPProgram.h"
#include "urgoScan.h"

namespace {

/* Direct3D 9 declaration usages. */
enum {
   // Only the usages the input loop in StateFFPTransTnL_Build tells apart are named. USAGE_LAST
   // bounds a usage byte that comes from the key and can hold anything up to 255.
   USAGE_POSITION = 0, USAGE_BLENDWEIGHT = 1, USAGE_NORMAL = 3, USAGE_PSIZE = 4,
   USAGE_TEXCOORD = 5, USAGE_POSITIONT = 9, USAGE_COLOR = 10, USAGE_FOG = 11,
   USAGE_LAST = 13,
};

inline UrgoOperand
Imm4(UrgoEmitContext *b, float x, float y, float z, float w)
{
   const float v[4] = {x, y, z, w};
   return UrgoEmit_ImmFloat(b, v, 4);
}

inline UrgoOperand
Imm3(UrgoEmitContext *b, float x, float y, float z)
{
   const float v[3] = {x, y, z};
   return UrgoEmit_ImmFloat(b, v, 3);
}

// reg counts only in the fixed layout; otherwise the semantic and index alone name the output. The
// callers share out the registers: position 0, colours 1 and 2, texture coordinates 3 to 10, fog
// 11, point size 12, and 13 and 14 for the clip distances. A new output must stay clear of these.
UrgoOperand
TnLOutput(UrgoEmitContext *b, bool fixed, uint32_t semantic, uint32_t index, uint32_t reg,
          uint32_t mask)
{
   return fixed ? UrgoEmit_OutputAt(b, semantic, index, reg, mask)
                : UrgoEmit_Output(b, semantic, index, mask);
}

// Stands for "not computed": zeroed apart from an identity swizzle and a full mask.
// StateFFPTransTnL_ReleaseCached stores it so that the next TnLPresent test fails and the value is
// built again.
UrgoOperand
TnLAbsent(void)
{
   UrgoOperand op;
   memset(&op, 0, sizeof op);
   op.swizzle = URGO_SWIZZLE(0, 1, 2, 3);
   op.writeMask = 0xF;
   return op;
}

/* Sphere-map coordinate from the reflection vector. */
UrgoOperand
TnLSphereMap(TnLGenState *st)
{
   // Several stages may ask for the sphere map; the first request emits the code and later ones
   // reuse the same temporary.
   if (TnLPresent(st->sphereMap)) {
      return st->sphereMap;
   }
   UrgoEmitContext *b = st->head.builder;
   UrgoOperand r = StateFFPTransTnL_ReflectionVector(st);
   UrgoOperand u = ShaderTransInst_NewTemp(b);
   st->sphereMap = u;
   // Adds (0, 0, -1) to the reflection vector, normalises the sum and maps its x and y from -1..1
   // to 0..1. A reflection of (0, 0, -1) gives (0, 0, -2), then (0, 0, -1), and lands on the map's
   // centre (0.5, 0.5).
   SM1Emit(b, URGO_OP_ADD, SM1Masked(u, 0x7), {r, Imm3(b, 0.0f, 0.0f, -1.0f)});
   // The w lane is scratch for the squared length and its reciprocal root. DP3 reads xyz alone, so
   // the vector survives until the multiply.
   SM1Emit(b, URGO_OP_DP3, SM1Masked(u, 0x8), {u, u});
   SM1Emit(b, URGO_OP_RSQ, SM1Masked(u, 0x8), {TnLRep(u, 3)});
   SM1Emit(b, URGO_OP_MUL, SM1Masked(u, 0x7), {u, TnLRep(u, 3)});
   SM1Emit(b, URGO_OP_MAD, SM1Masked(u, 0x3), {u, SM1Float(b, 0.5f), SM1Float(b, 0.5f)});
   return u;
}

/* Position output: pre-transformed vertices or the clip position. */
bool
TnLPosition(TnLGenState *st)
{
   UrgoEmitContext *b = st->head.builder;
   UrgoOperand out = st->positionOutput;
   // Pre-transformed vertices arrive in window coordinates with 1/w in the fourth component. The
   // viewport mapping is undone here, and the result is multiplied by w so that the rasteriser's
   // divide gives the same point back.
   if (TnLPresent(st->preTransformed)) {
      UrgoOperand q = st->preTransformed;
      UrgoOperand t = ShaderTransInst_NewTemp(b);
      UrgoOperand screen = UrgoEmit_DerivedRef(b, DERIVED_SCREEN_INV);
      // A fourth component of 0.5 yields a clip w of 2. This lane is written first because the
      // multiplies below and the final move to out.w all read it.
      SM1Emit(b, URGO_OP_RCP, SM1Masked(t, 0x8), {TnLRep(q, 3)});
      // The screen operand holds the scale in xy and the offset in zw, as StateRefDerived lays
      // them out for DERIVED_SCREEN_INV.
      SM1Emit(b, URGO_OP_MAD, SM1Masked(t, 0x3), {q, screen, SM1Compose(screen, 2, 3, 2, 3)});
      SM1Emit(b, URGO_OP_MUL, SM1Masked(out, 0x3), {t, TnLRep(t, 3)});
      SM1Emit(b, URGO_OP_MUL, SM1Masked(out, 0x4), {q, TnLRep(t, 3)});
      SM1Emit(b, URGO_OP_MOV, SM1Masked(out, 0x8), {t});
      UrgoEmit_FreeTemp(b, t);
      return true;
   }
   // Without a position, or with blending on and no weights to blend by, there is nothing to
   // transform. The failure goes up through StateFFPTransTnL_Build to its caller.
   if (!TnLPresent(st->position) ||
       (StateFFPKey_VertexBlend(st->key) != 0 && !TnLPresent(st->blendWeights))) {
      return false;
   }
   // The result stays in st->clipPosition, so pixel fog can read its z or w without transforming
   // the vertex again.
   UrgoOperand p = StateFFPTransTnL_TransformedPosition(st, false, &st->clipPosition);
   SM1Emit(b, URGO_OP_MOV, out, {p});
   return true;
}

// Picks the fog source in a fixed order: depth for pixel fog, a factor computed for vertex fog,
// the vertex's own fog element, the alpha of the second colour, and last the constant 0. The
// branch order is the priority, so the tests can't be swapped freely.
void
TnLFog(TnLGenState *st, const Shim3DCaps *caps)
{
   UrgoEmitContext *b = st->head.builder;
   const FFPKey *key = st->key;
   UrgoOperand fog =
      SM1Masked(TnLOutput(b, caps->explicitVaryingLayout, URGO_SEM_FOG, 0, 11, 0xF), 0x1);
   const bool q = TnLPresent(st->preTransformed);
   const bool c1 = TnLPresent(st->colour1);
   // Bit 2 of fogControl selects w over z as the depth that pixel fog works from.
   const bool fromW = (key->fogControl & 0x4) != 0;
   if (StateFFPKey_PixelFog(key) != 0) {
      if (q) {
         SM1Emit(b, URGO_OP_MOV, TnLSat(fog), {TnLRep(st->preTransformed, fromW ? 3 : 2)});
      } else {
         UrgoOperand p = StateFFPTransTnL_TransformedPosition(st, false, &st->clipPosition);
         // The reciprocal keeps both vertex kinds alike: the fourth component of a pre-transformed
         // vertex is already 1/w and is moved as it is, while a transformed one still holds w.
         if (fromW) {
            SM1Emit(b, URGO_OP_RCP, fog, {TnLRep(p, 3)});
         } else {
            SM1Emit(b, URGO_OP_MOV, fog, {TnLRep(p, 2)});
         }
      }
   } else if (StateFFPKey_VertexFog(key) != 0) {
      // Pre-transformed vertices have no eye-space position to compute a factor from, so the
      // factor is taken from the second colour's alpha, or is 0 when that colour is missing.
      if (q && c1) {
         SM1Emit(b, URGO_OP_MOV, fog, {TnLRep(st->colour1, 3)});
      } else if (q) {
         SM1Emit(b, URGO_OP_MOV, fog, {SM1Float(b, 0.0f)});
      } else {
         UrgoOperand e = StateFFPTransTnL_TransformedPosition(st, true, &st->eyePosition);
         StateFFPKey_EmitFogFactor(b, StateFFPKey_VertexFog(key), false, fog, e);
      }
   } else if (TnLPresent(st->fog)) {
      SM1Emit(b, URGO_OP_MOV, TnLSat(fog), {TnLRep(st->fog, 0)});
   } else if (c1) {
      SM1Emit(b, URGO_OP_MOV, fog, {TnLRep(st->colour1, 3)});
   } else {
      SM1Emit(b, URGO_OP_MOV, fog, {SM1Float(b, 0.0f)});
   }
}

// Emits the point size, with distance scaling if the key asks for it, clamped to the range in the
// state. Nothing is declared when the draw has no need of a size, which leaves the output out of
// the program.
void
TnLPointSize(TnLGenState *st, const Shim3DCaps *caps)
{
   UrgoEmitContext *b = st->head.builder;
   const FFPKey *key = st->key;
   const bool scale = (key->vertexBits & (1u << 12)) != 0;
   if (!(key->drawBits & 0x80) && !scale && !TnLPresent(st->pointSize)) {
      return;
   }
   UrgoOperand psize = TnLOutput(b, caps->explicitVaryingLayout, URGO_SEM_PSIZE, 0, 12, 0x1);
   // A size carried by the vertex takes precedence over the render state.
   UrgoOperand s = TnLPresent(st->pointSize) ? st->pointSize
                                          : UrgoEmit_DerivedRef(b, DERIVED_POINT_SIZE);
   UrgoOperand minMax = UrgoEmit_DerivedRef(b, DERIVED_POINT_SIZE_MINMAX);
   UrgoOperand t = ShaderTransInst_NewTemp(b);
   // Scaling needs the distance to the eye, so a vertex without an untransformed position takes
   // the other branch and is only clamped.
   if (scale && TnLPresent(st->position)) {
      UrgoOperand e = StateFFPTransTnL_TransformedPosition(st, true, &st->eyePosition);
      UrgoOperand pointScale = UrgoEmit_DerivedRef(b, DERIVED_POINT_SCALE);
      // With d as the eye distance, t first holds d squared and 1/d. The Dst step turns these into
      // 1, d and d squared in xyz, so that one dot product with the scale factors gives A + B*d +
      // C*d*d.
      SM1Emit(b, URGO_OP_DP3, SM1Masked(t, 0x1), {e, e});
      SM1Emit(b, URGO_OP_RSQ, SM1Masked(t, 0x2), {TnLRep(t, 0)});
      ShaderTransInst_Dst(b, t, TnLRep(t, 0), TnLRep(t, 1));
      ShaderTransInst_EndInstruction(&st->head);
      SM1Emit(b, URGO_OP_DP3, SM1Masked(t, 0x1), {t, pointScale});
      // Size is s * height / sqrt(A + B*d + C*d*d), the height coming from the fourth component of
      // the point scale. With A = B = 0, C = 1, d = 10, s = 1 and a height of 600 the point is 60
      // pixels.
      SM1Emit(b, URGO_OP_RSQ, SM1Masked(t, 0x1), {TnLRep(t, 0)});
      SM1Emit(b, URGO_OP_MUL, SM1Masked(t, 0x1), {t, TnLRep(s, 0)});
      SM1Emit(b, URGO_OP_MUL, SM1Masked(t, 0x1), {t, TnLRep(pointScale, 3)});
      SM1Emit(b, URGO_OP_MAX, SM1Masked(t, 0x1), {t, TnLRep(minMax, 0)});
   } else {
      SM1Emit(b, URGO_OP_MAX, SM1Masked(t, 0x1), {s, TnLRep(minMax, 0)});
   }
   // The upper limit is applied last, so it wins if the state gives a minimum larger than the
   // maximum.
   SM1Emit(b, URGO_OP_MIN, SM1Masked(psize, 0x1), {TnLRep(t, 0), TnLRep(minMax, 1)});
   UrgoEmit_FreeTemp(b, t);
}

// For each stage in use, picks a source (vertex coordinates or a generated vector), then applies
// the stage's texture matrix if it has one. In c it tracks how many source components are
// meaningful, which decides the matrix rows that take part.
void
TnLTexCoords(TnLGenState *st, const Shim3DCaps *caps)
{
   UrgoEmitContext *b = st->head.builder;
   const FFPKey *key = st->key;
   const bool q = TnLPresent(st->preTransformed);
   for (uint32_t s = 0; s < 8; s++) {
      if (((key->texCoordUse >> s) & 1) == 0) {
         continue;
      }
      // The low three bits name the vertex coordinate set and bits 7 to 9 the generator. A setup
      // of 0x82 gives set 2 and generator 1, and the set is then ignored because the eye-space
      // position replaces it.
      const uint32_t setup = key->stageCoordSetup[s];
      const uint32_t i = setup & 7;
      const uint32_t g = (setup >> 7) & 7;
      UrgoOperand v;
      uint32_t c;
      // Pre-transformed vertices skip generation, and generator values 5 to 7 are treated like 0,
      // so a value outside the table still yields defined coordinates.
      if (q || g == 0 || g > 4) {
         if (TnLPresent(st->texCoords[i])) {
            v = st->texCoords[i];
            c = st->texCoordComponents[i];
         } else {
            v = Imm4(b, 0.0f, 0.0f, 0.0f, 1.0f);
            c = 0;
         }
         if (q) {
            c = 4;
         }
      } else if (g == 1) {
         v = StateFFPTransTnL_TransformedPosition(st, true, &st->eyePosition);
         c = 3;
      } else if (g == 2) {
         v = StateFFPTransTnL_EyeNormal(st);
         c = 3;
      } else if (g == 3) {
         v = StateFFPTransTnL_ReflectionVector(st);
         c = 3;
      } else {
         v = TnLSphereMap(st);
         c = 2;
      }
      UrgoOperand out =
         TnLOutput(b, caps->explicitVaryingLayout, URGO_SEM_GENERIC, s, 3 + s, 0xF);
      const uint32_t n = StateFFPKey_TexTransformCount(key, s);
      // With no transform count, or with pre-transformed vertices, the source goes out unchanged
      // in all four components.
      if (q || n == 0) {
         SM1Emit(b, URGO_OP_MOV, out, {v});
         continue;
      }
      // Only the first n result components are computed: n = 2 gives the mask 0x3.
      const uint32_t m = (1u << n) - 1;
      const uint32_t matrix = MATRIX_TEXTURE0 + s;
      UrgoOperand t = ShaderTransInst_NewTemp(b);
      SM1Emit(b, URGO_OP_MUL, SM1Masked(t, m), {TnLRep(v, 0), UrgoEmit_MatrixRef(b, matrix, 0)});
      if (c > 1) {
         SM1Emit(b, URGO_OP_MAD, SM1Masked(t, m),
                 {TnLRep(v, 1), UrgoEmit_MatrixRef(b, matrix, 1), t});
      }
      if (c > 2) {
         SM1Emit(b, URGO_OP_MAD, SM1Masked(t, m),
                 {TnLRep(v, 2), UrgoEmit_MatrixRef(b, matrix, 2), t});
      }
      // The source is taken as extended by a 1 after its last component, so row c is added
      // unscaled. Two components give u*row0 + v*row1 + row2, which puts a 2D translation in the
      // third row. The cap at 3 keeps the index within the matrix.
      SM1Emit(b, URGO_OP_ADD, SM1Masked(t, m), {UrgoEmit_MatrixRef(b, matrix, c <= 3 ? c : 3), t});
      // With n = 3 the mask 0xF & ~0x7 copies z into w; with n = 2, y goes to both z and w. At n =
      // 4 the divisor is already in w, so the ordinary move is enough.
      if (((StateFFPKey_ProjectedStages(key) >> s) & 1) && n < 4) {
         /* The divisor goes to w, where the pixel program looks for it. */
         SM1Emit(b, URGO_OP_MOV, SM1Masked(t, 0xF & ~m), {TnLRep(t, n - 1)});
         SM1Emit(b, URGO_OP_MOV, out, {t});
      } else {
         SM1Emit(b, URGO_OP_MOV, SM1Masked(out, m), {t});
      }
      UrgoEmit_FreeTemp(b, t);
   }
}

} // namespace

// Multiplies a row vector by a matrix as a sum of rows scaled by the source components. Partial
// sums stay in a temporary and dst is written at the end. Without full, the upper 3x3 alone is
// used and w is passed through from the source, as normals need.
void
StateFFPTransTnL_TransformByMatrix(TnLGenState *st, uint32_t matrix, bool full, UrgoOperand dst,
                                   UrgoOperand src)
{
   UrgoEmitContext *b = st->head.builder;
   UrgoOperand t = ShaderTransInst_NewTemp(b);
   if (full) {
      SM1Emit(b, URGO_OP_MUL, t, {TnLRep(src, 0), UrgoEmit_MatrixRef(b, matrix, 0)});
      SM1Emit(b, URGO_OP_MAD, t, {TnLRep(src, 1), UrgoEmit_MatrixRef(b, matrix, 1), t});
      SM1Emit(b, URGO_OP_MAD, t, {TnLRep(src, 2), UrgoEmit_MatrixRef(b, matrix, 2), t});
      SM1Emit(b, URGO_OP_MAD, dst, {TnLRep(src, 3), UrgoEmit_MatrixRef(b, matrix, 3), t});
   } else {
      SM1Emit(b, URGO_OP_MUL, SM1Masked(t, 0x7), {TnLRep(src, 0), UrgoEmit_MatrixRef(b, matrix, 0)});
      SM1Emit(b, URGO_OP_MAD, SM1Masked(t, 0x7),
              {TnLRep(src, 1), UrgoEmit_MatrixRef(b, matrix, 1), t});
      // The mask is split because xyz and w come from different instructions, and one with an
      // empty mask should not be emitted.
      if (dst.writeMask & 0x7) {
         SM1Emit(b, URGO_OP_MAD, SM1Masked(dst, dst.writeMask & 0x7),
                 {TnLRep(src, 2), UrgoEmit_MatrixRef(b, matrix, 2), t});
      }
      if (dst.writeMask & 0x8) {
         SM1Emit(b, URGO_OP_MOV, SM1Masked(dst, 0x8), {src});
      }
   }
   UrgoEmit_FreeTemp(b, t);
}

// Blends the results of n + 1 matrices by n weights, n coming from the key. The caller must make
// sure that the weights are present when n is not 0, and that dst is a temporary, since it is read
// back while the sum builds up.
void
StateFFPTransTnL_BlendTransform(TnLGenState *st, const uint32_t matrices[4], bool full,
                                UrgoOperand dst, UrgoOperand src)
{
   UrgoEmitContext *b = st->head.builder;
   const uint32_t n = StateFFPKey_VertexBlend(st->key);
   UrgoOperand w = st->blendWeights;
   StateFFPTransTnL_TransformByMatrix(st, matrices[0], full, dst, src);
   if (n == 0) {
      return;
   }
   UrgoOperand t = ShaderTransInst_NewTemp(b);
   StateFFPTransTnL_TransformByMatrix(st, matrices[1], full, t, src);
   if (n == 1) {
      // One weight is a plain interpolation: a weight of 0.25 takes a quarter of the first
      // matrix's result and three quarters of the second's.
      SM1Emit(b, URGO_OP_LRP, dst, {TnLRep(w, 0), dst, t});
      UrgoEmit_FreeTemp(b, t);
      return;
   }
   // t is free for the next matrix once its weighted value has been added to dst, so a single
   // temporary serves all the later transforms.
   SM1Emit(b, URGO_OP_MUL, t, {t, TnLRep(w, 1)});
   SM1Emit(b, URGO_OP_MAD, dst, {dst, TnLRep(w, 0), t});
   if (n == 3) {
      StateFFPTransTnL_TransformByMatrix(st, matrices[2], full, t, src);
      SM1Emit(b, URGO_OP_MAD, dst, {t, TnLRep(w, 2), dst});
   }
   /* The last matrix takes what the weights leave. */
   UrgoOperand u = ShaderTransInst_NewTemp(b);
   // u collects the sum of the given weights and then becomes 1 minus that sum. Weights of 0.5 and
   // 0.3 leave 0.2 for the third matrix. With three weights, the dot product with 1 adds them in
   // one instruction and the fourth matrix takes the rest.
   if (n == 2) {
      SM1Emit(b, URGO_OP_ADD, SM1Masked(u, 0x1), {TnLRep(w, 0), TnLRep(w, 1)});
      StateFFPTransTnL_TransformByMatrix(st, matrices[2], full, t, src);
   } else {
      SM1Emit(b, URGO_OP_DP3, SM1Masked(u, 0x1), {w, SM1Float(b, 1.0f)});
      StateFFPTransTnL_TransformByMatrix(st, matrices[3], full, t, src);
   }
   SM1Emit(b, URGO_OP_ADD, SM1Masked(u, 0x1), {SM1Float(b, 1.0f), TnLNeg(u)});
   SM1Emit(b, URGO_OP_MAD, dst, {t, TnLRep(u, 0), dst});
   UrgoEmit_FreeTemp(b, u);
   UrgoEmit_FreeTemp(b, t);
}

// Returns the vertex position in eye or clip space, emitting the transform on the first request.
// The cache slot must match the flag: eyePosition with true, clipPosition with false. Otherwise a
// later caller would get a vector in the wrong space.
UrgoOperand
StateFFPTransTnL_TransformedPosition(TnLGenState *st, bool eye, UrgoOperand *cache)
{
   if (TnLPresent(*cache)) {
      return *cache;
   }
   UrgoEmitContext *b = st->head.builder;
   UrgoOperand t = ShaderTransInst_NewTemp(b);
   *cache = t;
   if (StateFFPKey_VertexBlend(st->key) == 0 || !TnLPresent(st->blendWeights)) {
      StateFFPTransTnL_TransformByMatrix(st, eye ? MATRIX_WV : MATRIX_WVP, true, t,
                                         st->position);
   } else {
      static const uint32_t world[4] = {MATRIX_WORLD, MATRIX_WORLD1, MATRIX_WORLD2,
                                        MATRIX_WORLD3};
      // The combined matrices contain just the first world matrix, so a blended vertex is first
      // taken to world space with all of its matrices and then through view or view-projection.
      UrgoOperand u = ShaderTransInst_NewTemp(b);
      StateFFPTransTnL_BlendTransform(st, world, true, u, st->position);
      StateFFPTransTnL_TransformByMatrix(st, eye ? MATRIX_VIEW : MATRIX_VP, true, t, u);
      UrgoEmit_FreeTemp(b, u);
   }
   return t;
}

UrgoOperand
StateFFPTransTnL_EyeNormal(TnLGenState *st)
{
   UrgoEmitContext *b = st->head.builder;
   // A vertex without a normal gets a constant, which is not cached: it occupies no temporary, so
   // there is nothing to release later.
   if (!TnLPresent(st->normal)) {
      return Imm3(b, 0.0f, 0.0f, 1.0f);
   }
   if (TnLPresent(st->eyeNormal)) {
      return st->eyeNormal;
   }
   UrgoOperand t = ShaderTransInst_NewTemp(b);
   st->eyeNormal = t;
   if (StateFFPKey_VertexBlend(st->key) == 0 || !TnLPresent(st->blendWeights)) {
      StateFFPTransTnL_TransformByMatrix(st, MATRIX_NORMAL, false, t, st->normal);
   } else {
      static const uint32_t normal[4] = {MATRIX_NORMAL, MATRIX_NORMAL1, MATRIX_NORMAL2,
                                         MATRIX_NORMAL3};
      StateFFPTransTnL_BlendTransform(st, normal, false, t, st->normal);
   }
   // Bit 10 asks for normalisation. The w lane serves as scratch, so after this step it no longer
   // holds what the transform passed through.
   if (st->key->vertexBits & (1u << 10)) {
      SM1Emit(b, URGO_OP_DP3, SM1Masked(t, 0x8), {t, t});
      SM1Emit(b, URGO_OP_RSQ, SM1Masked(t, 0x8), {TnLRep(t, 3)});
      SM1Emit(b, URGO_OP_MUL, SM1Masked(t, 0x7), {t, TnLRep(t, 3)});
   }
   return t;
}

// Gives the unit vector from the vertex towards the eye, which sits at the origin of eye space.
// Without bit 11 the viewer counts as infinitely far away, and one constant direction serves all
// vertices.
UrgoOperand
StateFFPTransTnL_ViewVector(TnLGenState *st)
{
   UrgoEmitContext *b = st->head.builder;
   if ((st->key->vertexBits & (1u << 11)) == 0) {
      return Imm4(b, 0.0f, 0.0f, -1.0f, 0.0f);
   }
   if (TnLPresent(st->viewVector)) {
      return st->viewVector;
   }
   UrgoOperand e = StateFFPTransTnL_TransformedPosition(st, true, &st->eyePosition);
   UrgoOperand t = ShaderTransInst_NewTemp(b);
   st->viewVector = t;
   SM1Emit(b, URGO_OP_DP3, SM1Masked(t, 0x8), {e, e});
   SM1Emit(b, URGO_OP_RSQ, SM1Masked(t, 0x8), {TnLRep(t, 3)});
   // Scaling by the negated reciprocal length normalises and reverses in one step: an eye position
   // of (0, 0, 5) becomes (0, 0, -1).
   SM1Emit(b, URGO_OP_MUL, SM1Masked(t, 0x7), {e, TnLNeg(TnLRep(t, 3))});
   return t;
}

// Computes 2*(v.n)*n - v from the view vector and the eye normal. For v = (0, 0, -1) and n = (0,
// 0.6, -0.8) the dot product is 0.8 and the result (0, 0.96, -0.28), again of unit length.
UrgoOperand
StateFFPTransTnL_ReflectionVector(TnLGenState *st)
{
   if (TnLPresent(st->reflectionVector)) {
      return st->reflectionVector;
   }
   UrgoEmitContext *b = st->head.builder;
   UrgoOperand n = StateFFPTransTnL_EyeNormal(st);
   UrgoOperand v = StateFFPTransTnL_ViewVector(st);
   UrgoOperand t = ShaderTransInst_NewTemp(b);
   st->reflectionVector = t;
   SM1Emit(b, URGO_OP_DP3, SM1Masked(t, 0x1), {v, n});
   SM1Emit(b, URGO_OP_ADD, SM1Masked(t, 0x1), {t, t});
   SM1Emit(b, URGO_OP_MAD, SM1Masked(t, 0x7), {TnLRep(t, 0), n, TnLNeg(v)});
   // Sets w to 1 so that the vector is a complete coordinate when a stage passes it on without a
   // transform.
   SM1Emit(b, URGO_OP_MOV, SM1Masked(t, 0x8), {Imm4(b, 1.0f, 1.0f, 1.0f, 1.0f)});
   return t;
}

// Ends the life of a cached vector. A later request would emit the whole computation again, so
// call this after the last reader. It must be given slots filled by the functions above, since it
// frees the temporary behind them.
void
StateFFPTransTnL_ReleaseCached(TnLGenState *st, UrgoOperand *cache)
{
   if (TnLPresent(*cache)) {
      UrgoEmit_FreeTemp(st->head.builder, *cache);
   }
   *cache = TnLAbsent();
}

// Declares outputs, binds the vertex elements to slots in st, then emits position, clip distances,
// colours, fog, point size and texture coordinates. On false the program has no END instruction
// and can't be used.
bool
StateFFPTransTnL_Build(UrgoEmitContext *b, const FFPKey *key, const Shim3DCaps *caps,
                       FFPVertexInputMap *inputMap)
{
   TnLGenState st;
   memset(&st, 0, sizeof st);
   st.head.builder = b;
   st.key = key;
   const bool fixed = caps->explicitVaryingLayout != 0;
   // Bits 1 to 6 of drawBits enable the six clip planes: 0x06 becomes the mask 0x3, planes 0 and
   // 1.
   const uint32_t clipPlanes = (key->drawBits >> 1) & 0x3F;

   UrgoOperand positionOut = TnLOutput(b, fixed, URGO_SEM_POSITION, 0, 0, 0xF);
   // With clip planes on, the position is built in a temporary, because the clip distances have to
   // read it again as a source.
   st.positionOutput = clipPlanes != 0 ? ShaderTransInst_NewTemp(b) : positionOut;
   UrgoOperand colour0Out = TnLOutput(b, fixed, URGO_SEM_COLOR, 0, 1, 0xF);
   UrgoOperand colour1Out = TnLOutput(b, fixed, URGO_SEM_COLOR, 1, 2, 0xF);

   const uint32_t count = StateFFPKey_ElementCount(key);
   for (uint32_t j = 0; j < count && j < FFP_MAX_KEY_ELEMENTS; j++) {
      // An element code packs the component count, usage and index from the low byte up: 0x010502
      // is two components of texture coordinate set 1.
      const uint32_t code = key->elementCodes[j];
      const uint32_t usage = (code >> 8) & 0xFF;
      const uint32_t index = (code >> 16) & 0xFF;
      UrgoOperand in = UrgoEmit_InputAt(b, j, URGO_SEM_GENERIC, j, 0xF);
      if (caps->convertIntegerInputs) {
         in = ShaderTransInst_ConvertVertexInput(b, key, usage, index, in);
      }
      // Input register j belongs to element j of the key; the map tells the caller which usage and
      // index to feed it.
      inputMap->entries[j][0] = (uint8_t)usage;
      inputMap->entries[j][1] = (uint8_t)index;
      UrgoOperand *slot = NULL;
      if (index == 0) {
         switch (usage) {
         case USAGE_POSITION: slot = &st.position; break;
         case USAGE_BLENDWEIGHT: slot = &st.blendWeights; break;
         case USAGE_NORMAL: slot = &st.normal; break;
         case USAGE_PSIZE: slot = &st.pointSize; break;
         case USAGE_POSITIONT: slot = &st.preTransformed; break;
         case USAGE_FOG: slot = &st.fog; break;
         default: break;
         }
      }
      if (usage == USAGE_COLOR && index <= 1) {
         slot = index == 0 ? &st.colour0 : &st.colour1;
      }
      if (usage == USAGE_TEXCOORD && index < 8) {
         const uint32_t components = code & 0xFF;
         // A count above four is stored as 0, which keeps the component count in TnLTexCoords
         // between 0 and 4.
         st.texCoordComponents[index] = (uint8_t)(components <= 4 ? components : 0);
         slot = &st.texCoords[index];
      }
      // If two elements carry the same usage and index, the later one takes the slot.
      if (slot != NULL) {
         *slot = in;
         continue;
      }
      /*
       * An element with no fixed slot has no register the pixel side
       * expects; one with a usage outside the declaration's table (a guest
       * value) has no semantic to pass it through under.
       */
      if (fixed || usage > USAGE_LAST) {
         continue;
      }
      uint32_t semantic, semanticIndex;
      UrgoScan_SemanticFromUsage(usage, index, &semantic, &semanticIndex);
      /*
       * The back ends have one position and one fog varying: a second
       * index of either would land on the program's own output and replace
       * the transformed position (or clash with the fog output).
       */
      if ((semantic == URGO_SEM_POSITION || semantic == URGO_SEM_FOG) && semanticIndex != 0) {
         continue;
      }
      UrgoOperand out = UrgoEmit_Output(b, semantic, semanticIndex, 0xF);
      SM1Emit(b, URGO_OP_MOV, out, {in});
   }

   if (!TnLPosition(&st)) {
      return false;
   }
   if (clipPlanes != 0) {
      SM1Emit(b, URGO_OP_MOV, positionOut, {st.positionOutput});
      StateRef_EmitClipDistances(b, clipPlanes, fixed, st.positionOutput);
   }
   // Bit 9 turns lighting on. Pre-transformed vertices have no eye-space data to light, so they
   // take the unlit path whatever the key says.
   if ((key->vertexBits & (1u << 9)) && !TnLPresent(st.preTransformed)) {
      StateFFPTransTnL_EmitLit(&st, colour0Out, colour1Out);
   } else {
      StateFFPTransTnL_EmitUnlit(&st, colour0Out, colour1Out);
   }
   if (key->fogControl & 0x1) {
      TnLFog(&st, caps);
   }
   // Fog is the last reader of the clip position; point size and texture coordinates work from eye
   // space, so the temporary can go back before they allocate theirs.
   StateFFPTransTnL_ReleaseCached(&st, &st.clipPosition);
   TnLPointSize(&st, caps);
   TnLTexCoords(&st, caps);
   UrgoEmit_Inst(b, URGO_OP_END, 0, NULL, 0, NULL, UrgoInstExtras{});
   return true;
}
