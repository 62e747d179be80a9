/*
 * State-reference tables: building (shared references, ranges, dirty
 * classes, the immediate block), draw-time evaluation against the legacy
 * fixed-function state with its cache of transform products, and the
 * clip-distance emitter.
 */
#include <math.h>
#include <string.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qelMemEnvironment.h"
#include "qelMemMgr.h"
#include "stateRef.h"
#include "urgoEmit.h"

namespace {

// Render and texture stage states are stored as 32-bit words even where they carry floats, so the
// tests write the bit pattern. memcpy copies the four bytes without converting the value and
// without breaking the aliasing rules.
uint32_t
Bits(float f)
{
   uint32_t u;
   memcpy(&u, &f, 4);
   return u;
}

// The caller must supply 16 floats: 64 bytes are cleared, and then elements 0, 5, 10 and 15, the
// diagonal, are set to one.
void
Identity(float *m)
{
   memset(m, 0, 64);
   m[0] = m[5] = m[10] = m[15] = 1.0f;
}

// Scales x, y and z alike and leaves element 15 at 1 from Identity, so w passes through unchanged.
// With s = 0 the matrix is singular although it is not all zeros, which the normal matrix test
// makes use of.
void
Scale(float *m, float s)
{
   Identity(m);
   m[0] = m[5] = m[10] = s;
}

TEST(StateRefTable, SharedReferencesRangesAndDirtyClasses)
{
   StateRefTable t;
   StateRef_Init(&t);
   // StateRef_Add returns the slot of the reference. The third call repeats the first and gets
   // slot 0 back, so the count stays at 2 and the scratch range covers just slots 0 and 1.
   EXPECT_EQ(StateRef_Add(&t, {STATEREF_KIND_DERIVED, DERIVED_FOG_LINEAR, 0}), 0u);
   EXPECT_EQ(StateRef_Add(&t, {STATEREF_KIND_MATRIX, MATRIX_WVP, 2}), 1u);
   EXPECT_EQ(StateRef_Add(&t, {STATEREF_KIND_DERIVED, DERIVED_FOG_LINEAR, 0}), 0u);
   EXPECT_EQ(t.refCount, 2u);
   EXPECT_EQ(t.scratchRange.lowest, 0u);
   EXPECT_EQ(t.scratchRange.highest, 1u);

   // The last field is the register number, and the middle one tells the register kinds apart: 0
   // for float, 2 for integer. Notes may come in any order, since 7 followed by 3 still gives the
   // range 3 to 7.
   StateRef_NoteFloatRegister(&t, {STATEREF_KIND_VSCONST, 0, 7});
   StateRef_NoteFloatRegister(&t, {STATEREF_KIND_VSCONST, 0, 3});
   StateRef_NoteIntRegister(&t, {STATEREF_KIND_VSCONST, 2, 7});
   EXPECT_EQ(t.floatRange.lowest, 3u);
   EXPECT_EQ(t.floatRange.highest, 7u);
   // Register 7 is the one integer register noted, yet the range starts at 0. Integer ranges are
   // thus counted from the first register, while float ranges begin at the lowest register noted.
   EXPECT_EQ(t.intRange.lowest, 0u);
   EXPECT_EQ(t.intRange.highest, 7u);
   EXPECT_GT(t.boolRange.lowest, t.boolRange.highest);   /* still empty */

   // The masks combine where an item draws on two kinds of state. The point scale reads render
   // states (0x10) and the viewport height (0x1), giving 0x11; an eye-space light position needs a
   // transform (0x100) and the light (0x200), giving 0x300.
   const struct {
      StateRefEntry ref;
      uint32_t dirty;
   } classes[] = {
      {{STATEREF_KIND_DERIVED, DERIVED_SCREEN_INV, 0}, 0x1},
      {{STATEREF_KIND_DERIVED, DERIVED_POINT_SCALE, 0}, 0x11},
      {{STATEREF_KIND_DERIVED, DERIVED_ALPHAREF, 0}, 0x10},
      {{STATEREF_KIND_DERIVED, DERIVED_MATERIAL_POWER, 0}, 0x40},
      {{STATEREF_KIND_DERIVED, DERIVED_UCP_0 + 5, 0}, 0x80},
      {{STATEREF_KIND_COMBINER, COMBINER_COLORKEY, 1}, 0x20},
      {{STATEREF_KIND_MATRIX, MATRIX_TEXTURE0 + 7, 3}, 0x100},
      {{STATEREF_KIND_LIGHT, LIGHT_EYEPOS, 0}, 0x300},
      {{STATEREF_KIND_LIGHT, LIGHT_DIFFUSE, 0}, 0x200},
   };
   // Each row gets a fresh table, so the mask compared is that of the one reference and holds no
   // bits from earlier rows.
   for (const auto &c : classes) {
      StateRefTable one;
      StateRef_Init(&one);
      StateRef_Add(&one, c.ref);
      EXPECT_EQ(one.dirtyMask, c.dirty) << c.ref.kind << "/" << c.ref.item;
   }
}

TEST(StateRefTable, ImmediateConstantsKeepOneEntryPerRegister)
{
   StateRefTable t;
   StateRef_Init(&t);
   const uint32_t a[4] = {1, 2, 3, 4}, b[4] = {5, 6, 7, 8};
   // Defining register 9 again replaces its four values in place: the count stays 1 and the first
   // value reads 5, not 1.
   StateRef_AddImmediate(&t, 9, a);
   StateRef_AddImmediate(&t, 9, b);
   ASSERT_EQ(t.immediateCount, 1u);
   EXPECT_EQ(t.immediates[0].reg, 9u);
   EXPECT_EQ(t.immediates[0].values[0], 5u);
   /* Every register defined, several twice: the block holds 256 at most. */
   for (uint32_t pass = 0; pass < 2; pass++) {
      for (uint32_t r = 0; r < 256; r++) {
         StateRef_AddImmediate(&t, r, a);
      }
   }
   // Register 256 is one past the last register that the block can hold, so the call is ignored
   // and the count remains 256.
   StateRef_AddImmediate(&t, 256, a);
   EXPECT_EQ(t.immediateCount, 256u);

   StateRefTable moved;
   // Moving hands the immediate block to the other table and leaves the source with a null
   // pointer, so the two StateRef_Free calls below do not release the same block twice. Freeing
   // also resets the pointer.
   StateRef_Move(&t, &moved);
   EXPECT_EQ(t.immediates, nullptr);
   EXPECT_EQ(moved.immediateCount, 256u);
   StateRef_Free(&t);
   StateRef_Free(&moved);
   EXPECT_EQ(moved.immediates, nullptr);
}

TEST(StateRefTableDeathTest, TheLastReferenceSlot)
{
   // In this style googletest starts the test program afresh for each death statement instead of
   // running it in a plain fork, so the statement must be reachable again from the start of the
   // test.
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   // The references differ in their last field alone, so none is shared and each call takes a new
   // slot. The returned count therefore equals n as long as the table has room.
   auto fill = [](uint32_t n) {
      StateRefTable t;
      StateRef_Init(&t);
      for (uint32_t i = 0; i < n; i++) {
         StateRef_Add(&t, {STATEREF_KIND_MATRIX, MATRIX_WORLD, i});
      }
      return t.refCount;
   };
   // 184 references fit and the 185th stops the process. The first check runs in the test process
   // itself, so a lower limit would end the whole run here rather than report a mismatch.
   EXPECT_EQ(fill(184), 184u);
   EXPECT_DEATH(fill(185), "^VERIFY qel/lib/stateFFP/stateRef:[0-9]+\n$");
   // An item past DERIVED_LAST ends in NOT_REACHED instead of VERIFY: the table has room, but the
   // item has no case of its own when it is added.
   EXPECT_DEATH(
      {
         StateRefTable t;
         StateRef_Init(&t);
         StateRef_Add(&t, {STATEREF_KIND_DERIVED, DERIVED_LAST + 1, 0});
      },
      "^NOT_REACHED qel/lib/stateFFP/stateRef:[0-9]+\n$");
}

/* ---------------------------------------------------------------------------------------- */

class StateRefEvaluate : public ::testing::Test {
protected:
   // googletest runs this before each test, and the table-driven test also calls it between rows.
   // The transforms must become identity after the clearing, because zero matrices would turn each
   // product into zeros.
   void SetUp() override
   {
      memset(&state_, 0, sizeof state_);
      memset(&key_, 0, sizeof key_);
      for (auto &m : state_.transforms) {
         Identity(m);
      }
      StateRef_InitEvalState(&cache_);
   }

   /* Evaluates one reference; out starts at 7s so that untouched components show. */
   std::vector<float> Eval(StateRefEntry ref)
   {
      // The table is new for each call, so the reference lands in slot 0 and its result in out[0].
      // The cache belongs to the fixture and lives on, so a product computed in one call is still
      // there for the next.
      StateRefTable t;
      StateRef_Init(&t);
      StateRef_Add(&t, ref);
      float out[STATEREF_MAX_REFS][4];
      for (auto &v : out) {
         v[0] = v[1] = v[2] = v[3] = 7.0f;
      }
      StateRef_Evaluate(0, &t, &state_, &key_, &cache_, out);
      return std::vector<float>(out[0], out[0] + 4);
   }

   FFPLegacyState state_;
   FFPKey key_;
   // Holds the transform products together with the stale bits that say which of them must be
   // computed again. Tests set the bits themselves after changing a transform.
   StateRefEvalCache cache_;
};

// An expected 7 means that the item must leave the component alone, since Eval fills the output
// with 7s first. An expected 0 means that it really writes a zero.
TEST_F(StateRefEvaluate, DerivedAndCombinerItems)
{
   struct Case {
      const char *name;
      std::function<void(FFPLegacyState *, FFPKey *)> setup;
      StateRefEntry ref;
      std::vector<float> expected;
   };
   const Case cases[] = {
      {"FogLinearWithStartEqualEnd",
       [](FFPLegacyState *s, FFPKey *) {
          // Equal start and end would divide by zero, so the distance is taken as 1e-05 instead:
          // -1 / 1e-05 = -100000 and 2 / 1e-05 = 200000.
          s->renderStates[SVGA3D_RS_FOGSTART] = Bits(2.0f);
          s->renderStates[SVGA3D_RS_FOGEND] = Bits(2.0f);
       },
       {STATEREF_KIND_DERIVED, DERIVED_FOG_LINEAR, 0}, {-100000.0f, 2.0f / 1e-05f, 7, 7}},
      {"FogLinear",
       [](FFPLegacyState *s, FFPKey *) {
          // The pair is -1 / (end - start) and end / (end - start), here -1/4 and 5/4. Fog is then
          // depth * x + y: 1 at depth 1 and 0 at depth 5.
          s->renderStates[SVGA3D_RS_FOGSTART] = Bits(1.0f);
          s->renderStates[SVGA3D_RS_FOGEND] = Bits(5.0f);
       },
       {STATEREF_KIND_DERIVED, DERIVED_FOG_LINEAR, 0}, {-0.25f, 1.25f, 7, 7}},
      {"AlphaRefHalfRoundsTo128",
       [](FFPLegacyState *s, FFPKey *) { s->renderStates[SVGA3D_RS_ALPHAREF] = Bits(0.5f); },
       {STATEREF_KIND_DERIVED, DERIVED_ALPHAREF, 0}, {128.0f, 7, 7, 7}},
      {"ScreenInverse",
       [](FFPLegacyState *s, FFPKey *) {
          // Maps pixels to clip space: 2/100, -2/50, -1 - 2*10/100 and 1 + 2*20/50. The viewport
          // corner (10, 20) gives 0.2 - 1.2 = -1 and -0.8 + 1.8 = 1, the top left; y is flipped by
          // the negative scale.
          s->viewport[0] = 10;
          s->viewport[1] = 20;
          s->viewport[2] = 100;
          s->viewport[3] = 50;
       },
       {STATEREF_KIND_DERIVED, DERIVED_SCREEN_INV, 0}, {0.02f, -0.04f, -1.2f, 1.8f}},
      {"FogColorIsRedGreenBlueAlpha",
       [](FFPLegacyState *s, FFPKey *) { s->renderStates[SVGA3D_RS_FOGCOLOR] = 0x80FF3300; },
       {STATEREF_KIND_DERIVED, DERIVED_FOG_COLOR, 0}, {1.0f, 0.2f, 0.0f, 128.0f / 255.0f}},
      {"PointRenderingCounterClockwiseCullBackFlat",
       [](FFPLegacyState *s, FFPKey *) {
          s->renderStates[SVGA3D_RS_FRONTWINDING] = 2;
          s->renderStates[SVGA3D_RS_CULLMODE] = 3;
          s->renderStates[SVGA3D_RS_SHADEMODE] = 1;
       },
       {STATEREF_KIND_DERIVED, DERIVED_POINT_RENDERING, 0}, {1, 1, -1, 1}},
      {"PointScaleCarriesViewportHeight",
       [](FFPLegacyState *s, FFPKey *) {
          // The three factors pass through unchanged, and the fourth component is the integer
          // viewport height turned into a float. This is why the item depends on both render
          // states and viewport.
          s->renderStates[SVGA3D_RS_POINTSCALE_A] = Bits(1.0f);
          s->renderStates[SVGA3D_RS_POINTSCALE_B] = Bits(2.0f);
          s->renderStates[SVGA3D_RS_POINTSCALE_C] = Bits(3.0f);
          s->viewport[3] = 480;
       },
       {STATEREF_KIND_DERIVED, DERIVED_POINT_SCALE, 0}, {1, 2, 3, 480}},
      {"ClipPlaneThree",
       [](FFPLegacyState *s, FFPKey *) {
          // The plane number is part of the item, DERIVED_UCP_0 + 3, and the index field stays 0.
          // All four coefficients are copied as they are.
          float p[4] = {1, -2, 3, -4};
          memcpy(s->clipPlanes[3], p, 16);
       },
       {STATEREF_KIND_DERIVED, DERIVED_UCP_0 + 3, 0}, {1, -2, 3, -4}},
      {"ColorKeyR5G6B5Red",
       [](FFPLegacyState *s, FFPKey *k) {
          // The top five bits of 0xF800 are 31, which scales to 31/31 = 1 in red. The format has
          // no alpha bits, so alpha becomes 1. Stage and sampler must carry the same number, here
          // 2, as the format comes from the key.
          s->textureStages[2][SVGA3D_TS_COLOR_KEY] = 0xF800;
          k->samplers[2].surfaceFormat = 3;
       },
       {STATEREF_KIND_COMBINER, COMBINER_COLORKEY, 2}, {1, 0, 0, 1}},
      {"ColorKeyA1R5G5B5",
       [](FFPLegacyState *s, FFPKey *k) {
          // 0x801F has bit 15 set, giving alpha 1, and 31 in its low five bits, giving blue 1. Red
          // and green are 0.
          s->textureStages[0][SVGA3D_TS_COLOR_KEY] = 0x801F;
          k->samplers[0].surfaceFormat = 5;
       },
       {STATEREF_KIND_COMBINER, COMBINER_COLORKEY, 0}, {0, 0, 1, 1}},
      {"ColorKeyUnknownFormatIsZero",
       [](FFPLegacyState *s, FFPKey *k) {
          // The key has all bits set, so the zeros come from the format having no conversion and
          // not from the key itself. Alpha is 0 here too, unlike in the format without alpha bits.
          s->textureStages[0][SVGA3D_TS_COLOR_KEY] = 0xFFFFFFFF;
          k->samplers[0].surfaceFormat = 37;
       },
       {STATEREF_KIND_COMBINER, COMBINER_COLORKEY, 0}, {0, 0, 0, 0}},
      {"BumpLuminanceXYOnly",
       [](FFPLegacyState *s, FFPKey *) {
          s->textureStages[1][SVGA3D_TS_BUMPENVLSCALE] = Bits(0.5f);
          s->textureStages[1][SVGA3D_TS_BUMPENVLOFFSET] = Bits(0.25f);
       },
       {STATEREF_KIND_COMBINER, COMBINER_BUMPENVL, 1}, {0.5f, 0.25f, 7, 7}},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      // Clears what the previous row wrote and resets the product cache, so the rows do not depend
      // on their order.
      SetUp();
      c.setup(&state_, &key_);
      std::vector<float> got = Eval(c.ref);
      for (int i = 0; i < 4; i++) {
         // The tolerance grows with the expected value: about 1e-5 around zero, but about 1 for
         // the fog scale of -100000, where a fixed tolerance would be finer than float precision.
         EXPECT_NEAR(got[i], c.expected[i], 1e-5f * (1.0f + fabsf(c.expected[i]))) << i;
      }
   }
}

TEST_F(StateRefEvaluate, LightsAreFoundThroughTheKeyCounts)
{
   /* Slots: 0 point, 1 directional (off), 2 spot, 3 directional. */
   const struct {
      uint32_t enabled, type;
      float diffuse;
   } lights[4] = {{1, SVGA3D_LIGHTTYPE_POINT, 0.1f},
                  {0, SVGA3D_LIGHTTYPE_DIRECTIONAL, 0.2f},
                  {1, SVGA3D_LIGHTTYPE_SPOT2, 0.3f},
                  {1, SVGA3D_LIGHTTYPE_DIRECTIONAL, 0.4f}};
   for (int i = 0; i < 4; i++) {
      state_.lights[i].enabled = lights[i].enabled;
      state_.lights[i].type = lights[i].type;
      state_.lights[i].diffuse[0] = lights[i].diffuse;
   }
   // The low digit ends the point lights and the next digit ends the point and spot lights
   // together. Number 0 is thus the first enabled point light, 1 the first spot light, and 2 the
   // first enabled directional light, which is slot 3 because slot 1 is off.
   key_.lightCounts = 0x21;   /* one point light; point and spot lights: two */
   EXPECT_FLOAT_EQ(Eval({STATEREF_KIND_LIGHT, LIGHT_DIFFUSE, 0})[0], 0.1f);
   EXPECT_FLOAT_EQ(Eval({STATEREF_KIND_LIGHT, LIGHT_DIFFUSE, 1})[0], 0.3f);
   EXPECT_FLOAT_EQ(Eval({STATEREF_KIND_LIGHT, LIGHT_DIFFUSE, 2})[0], 0.4f);
   /* A number past the enabled lights of its kind gives zeros. */
   EXPECT_EQ(Eval({STATEREF_KIND_LIGHT, LIGHT_DIFFUSE, 3}), (std::vector<float>{0, 0, 0, 0}));

   /* Eye-space direction: through the view, normalised and negated. */
   Scale(state_.transforms[SVGA3D_TRANSFORM_VIEW], 2.0f);
   // The direction (0, 3, 0) becomes (0, 6, 0) in the doubled view, then (0, 1, 0) and finally (0,
   // -1, 0). The fourth component, 0.5, is carried over. Negated zeros still compare equal to 0.
   state_.lights[3].direction[0] = 0.0f;
   state_.lights[3].direction[1] = 3.0f;
   state_.lights[3].direction[3] = 0.5f;
   EXPECT_EQ(Eval({STATEREF_KIND_LIGHT, LIGHT_EYEDIR, 2}), (std::vector<float>{0, -1, 0, 0.5f}));
   // x is doubled by the view. The result has w = 1 although the light's own fourth component is
   // still 0 from SetUp.
   state_.lights[0].position[0] = 1.0f;
   EXPECT_EQ(Eval({STATEREF_KIND_LIGHT, LIGHT_EYEPOS, 0}), (std::vector<float>{2, 0, 0, 1}));
   // Both angles are full cones and are halved: x = -cos(1) and y = 1 / (cos(0.5) - cos(1)). A
   // shader can then form (cosine + x) * y, which is 0 at the outer edge and 1 at the inner one.
   // Falloff follows and w is not written.
   state_.lights[0].phi = 2.0f;
   state_.lights[0].theta = 1.0f;
   state_.lights[0].falloff = 3.0f;
   std::vector<float> spot = Eval({STATEREF_KIND_LIGHT, LIGHT_SPOT_PARAMS, 0});
   EXPECT_FLOAT_EQ(spot[0], -cosf(1.0f));
   EXPECT_FLOAT_EQ(spot[1], 1.0f / (cosf(0.5f) - cosf(1.0f)));
   EXPECT_FLOAT_EQ(spot[2], 3.0f);
   EXPECT_FLOAT_EQ(spot[3], 7.0f);
}

TEST_F(StateRefEvaluate, ProductsAreRecomputedOnlyWhenStale)
{
   // The first evaluation already sees the scale of 2, so a newly initialised cache counts its
   // products as stale.
   Scale(state_.transforms[SVGA3D_TRANSFORM_VIEW], 2.0f);
   StateRefEntry wvp = {STATEREF_KIND_MATRIX, MATRIX_WVP, 0};
   EXPECT_FLOAT_EQ(Eval(wvp)[0], 2.0f);
   Scale(state_.transforms[SVGA3D_TRANSFORM_VIEW], 3.0f);
   EXPECT_FLOAT_EQ(Eval(wvp)[0], 2.0f);   /* nobody said the view changed */
   cache_.stale |= STATEREF_STALE_WVP;
   EXPECT_FLOAT_EQ(Eval(wvp)[0], 2.0f);   /* world x view is still the cached one */
   // Stale bits do not imply one another. Whoever changes the view must mark world x view and also
   // each product built from it; marking the last product alone multiplies the old intermediate
   // again.
   cache_.stale |= STATEREF_STALE_WV | STATEREF_STALE_WVP;
   EXPECT_FLOAT_EQ(Eval(wvp)[0], 3.0f);

   /* The normal matrix: transpose of the inverse; a singular product keeps the old one. */
   cache_.stale |= STATEREF_STALE_NORMAL;
   EXPECT_FLOAT_EQ(Eval({STATEREF_KIND_MATRIX, MATRIX_NORMAL, 0})[0], 1.0f / 3.0f);
   // A zero scale leaves no inverse. World x view is recomputed, but the inversion writes nothing,
   // so the normal matrix keeps the 1/3 from the scale of 3.
   Scale(state_.transforms[SVGA3D_TRANSFORM_VIEW], 0.0f);
   cache_.stale |= STATEREF_STALE_WV | STATEREF_STALE_NORMAL;
   EXPECT_FLOAT_EQ(Eval({STATEREF_KIND_MATRIX, MATRIX_NORMAL, 0})[0], 1.0f / 3.0f);
}

TEST(StateRefInvert, InverseAndSingular)
{
   // Rows hold the scales 2, 4 and 5, and the last row holds a translation, so the inverse has to
   // undo both. The loops multiply m by the result and expect the identity.
   const float m[16] = {2, 0, 0, 0, 0, 4, 0, 0, 0, 0, 5, 0, 1, 2, 3, 1};
   float inv[16];
   StateRef_InvertMatrix4x4(m, inv);
   for (int i = 0; i < 4; i++) {
      for (int j = 0; j < 4; j++) {
         float s = 0;
         for (int k = 0; k < 4; k++) {
            s += m[i * 4 + k] * inv[k * 4 + j];
         }
         EXPECT_NEAR(s, i == j ? 1.0f : 0.0f, 1e-6f);
      }
   }
   // For a singular matrix the output must stay untouched, which the 9s make visible. The cached
   // normal matrix relies on this to keep its last good value.
   float zero[16] = {};
   float out[16];
   for (float &v : out) {
      v = 9.0f;
   }
   StateRef_InvertMatrix4x4(zero, out);
   EXPECT_EQ(out[0], 9.0f);
}

/* ---------------------------------------------------------------------------------------- */

TEST(StateRefClipDistances, FivePlanesFillTwoOutputsInPlaneOrder)
{
   for (bool explicitRegs : {false, true}) {
      SCOPED_TRACE(explicitRegs);
      UrgoEmitContext *c = UrgoEmit_Create(URGO_STAGE_VERT);
      UrgoOperand pos = UrgoEmit_Temp(0);
      // Reserves temporary 0 so that the position operand made above names a declared register.
      UrgoEmit_AllocTemps(c, 1);
      /* With 0x37 (planes 0, 1, 2, 4, 5) the fourth set bit is plane 4. */
      uint32_t mask = explicitRegs ? 0x37 : 0x1F;
      StateRef_EmitClipDistances(c, mask, explicitRegs, pos);
      // Each output register carries four distances, so five planes need two: the first with all
      // four components and the second with x alone. This depends on the number of planes and not
      // on their positions in the mask.
      ASSERT_EQ(c->outputCount, 2u);
      EXPECT_EQ(c->outputs[0].semantic, (uint32_t)URGO_SEM_CLIP_DISTANCE);
      EXPECT_EQ(c->outputs[0].semanticIndex, 0u);
      EXPECT_EQ(c->outputs[0].mask, 0xFu);
      EXPECT_EQ(c->outputs[1].semanticIndex, 1u);
      EXPECT_EQ(c->outputs[1].mask, 0x1u);
      if (explicitRegs) {
         EXPECT_EQ(c->outputs[0].reg, 13u);
         EXPECT_EQ(c->outputs[1].reg, 14u);
      }
      UrgoProgramInfo info;
      UrgoEmit_Finish(c, &info, NULL);
      ASSERT_EQ(info.stateRefs.refCount, 5u);
      const uint32_t planes37[5] = {0, 1, 2, 4, 5}, planes1F[5] = {0, 1, 2, 3, 4};
      // One reference per set bit, from the lowest up. With 0x37 slot 3 holds plane 4, since plane
      // 3 is skipped without leaving a gap.
      for (uint32_t i = 0; i < 5; i++) {
         EXPECT_EQ(info.stateRefs.refs[i].item,
                   DERIVED_UCP_0 + (explicitRegs ? planes37[i] : planes1F[i]));
      }
      UrgoParser p;
      ASSERT_TRUE(UrgoParse_Begin(&p, info.words));
      // Counts the instructions and thereby gives the position of the distance being checked:
      // number 4 goes to the second output (4 / 4 = 1), component x (4 % 4 = 0).
      uint32_t dp4 = 0;
      while (!UrgoParse_AtEnd(&p)) {
         UrgoParse_Next(&p);
         if ((p.token.word0 & 7) != URGO_TOKEN_INST) {
            continue;
         }
         EXPECT_EQ((p.token.word0 >> 11) & 0xFF, (uint32_t)URGO_OP_DP4);
         // The destination word holds the register file in bits 0 to 5, the write mask in bits 6
         // to 9 and the register from bit 12 up.
         uint32_t dst = p.token.inst.dst[0].token;
         EXPECT_EQ(dst & 0x3F, (uint32_t)URGO_FILE_OUT);
         EXPECT_EQ(dst >> 12, c->outputs[dp4 / 4].reg);
         EXPECT_EQ((dst >> 6) & 0xF, 1u << (dp4 % 4));
         // The plane is read from the constant scratch by its reference slot, not by its plane
         // number. For mask 0x37 the fourth instruction reads slot 3, which holds plane 4.
         uint32_t src1 = p.token.inst.src[1].token0;
         EXPECT_EQ(src1 & 0x3F, (uint32_t)URGO_FILE_CONSTSCRATCH);
         EXPECT_EQ((src1 >> 8) & 0x7FFF, dp4);
         dp4++;
      }
      EXPECT_EQ(dp4, 5u);
      // Finish passes the words and the state references to the caller, who frees both. The
      // context must outlive the loop above, which still reads its output table.
      UrgoProgram_Free(info.words);
      StateRef_Free(&info.stateRefs);
      UrgoEmit_Destroy(c);
   }
   // With no planes the emitter must leave the program as it was, without an empty output or an
   // instruction.
   UrgoEmitContext *c = UrgoEmit_Create(URGO_STAGE_VERT);
   StateRef_EmitClipDistances(c, 0, false, UrgoEmit_Temp(0));
   EXPECT_EQ(c->outputCount, 0u);
   EXPECT_EQ(c->instCount, 0u);
   UrgoEmit_Destroy(c);
}

TEST(StateRefDump, ConstantsReferencesAndRanges)
{
   StateRefTable t;
   StateRef_Init(&t);
   StateRef_Add(&t, {STATEREF_KIND_DERIVED, DERIVED_ALPHAREF, 0});
   StateRef_Add(&t, {STATEREF_KIND_MATRIX, MATRIX_TEXTURE0 + 2, 1});
   const uint32_t defined[4] = {Bits(5.0f), Bits(6.0f), Bits(7.0f), Bits(8.0f)};
   // Register 2 gets its values from the shader itself. The dump must print these in place of the
   // zero that the constant block holds for it.
   StateRef_AddImmediate(&t, 2, defined);
   StateRef_NoteIntRegister(&t, {STATEREF_KIND_VSCONST, 2, 1});
   StateRef_NoteBoolRegister(&t, {STATEREF_KIND_VSCONST, 1, 0});
   static StateRefShaderConsts consts;
   memset(&consts, 0, sizeof consts);
   consts.floats[0][0] = 1.0f;
   consts.ints[1][3] = -4;
   consts.bools[0] = 1;
   static FFPLegacyState state;
   memset(&state, 0, sizeof state);
   state.renderStates[SVGA3D_RS_ALPHAREF] = Bits(0.5f);
   // Just this transform is set, the others being all zeros. Row 1 of the identity is (0, 1, 0,
   // 0), which shows that both the matrix number and the row reach the dump.
   Identity(state.transforms[SVGA3D_TRANSFORM_TEXTURE0 + 2]);
   FFPKey key = {};
   // The dump evaluates the references itself and returns an allocated string that the caller
   // releases with free.
   char *text = StateRef_Dump(0, &t, &consts, &state, &key);
   std::vector<std::string> lines;
   std::istringstream in(text);
   for (std::string line; std::getline(in, line);) {
      lines.push_back(line);
   }
   free(text);
   // All 256 float registers are listed although none was noted, followed by 2 state references,
   // integer registers 0 and 1, and one boolean. The line numbers below, 256, 258 and 260, are the
   // starts of these groups.
   ASSERT_EQ(lines.size(), 256u + 2 + 2 + 1);
   EXPECT_EQ(lines[0], "ref[0] (VSCONST.FLOAT[0]) = {1.000000, 0.000000, 0.000000, 0.000000}");
   EXPECT_EQ(lines[2], "ref[2] (VSCONST.FLOAT[2]) = {5.000000, 6.000000, 7.000000, 8.000000}");
   EXPECT_EQ(lines[256], "sref[0] (DERIVED_ALPHAREF[0]) = {128.000000, 0.000000, 0.000000, 0.000000}");
   EXPECT_EQ(lines[257], "sref[1] (MATRIX_TEXTURE2[1]) = {0.000000, 1.000000, 0.000000, 0.000000}");
   EXPECT_EQ(lines[258], "iref[0] (VSCONST.INT[0]) = {0, 0, 0, 0}");
   EXPECT_EQ(lines[259], "iref[1] (VSCONST.INT[1]) = {0, 0, 0, -4}");
   EXPECT_EQ(lines[260], "bref[0] (VSCONST.BOOL[0]) = true");
   StateRef_Free(&t);
}

} // namespace
