/*
 * The key's linkage step under an explicit varying layout: the vertex-
 * input mask from the vertex shader's inputs and the draw's elements, the
 * ps_3_0 layout against the vertex shader's outputs (or the fixed-
 * function ones), the ps_2 layout, and the point-sprite coordinate
 * output; the plain key without the layout; the rebuild of a key whose
 * fill-mode points depend on the depth state; and the rows of the key's
 * tables, one source state each.
 */
#include <stdint.h>
#include <string.h>

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "qelMemEnvironment.h"
#include "shim3D.h"
#include "stateFFPKey.h"
#include "vsStreams.h"

namespace {

// Stands for "nothing bound" wherever the tests hold an id: shaders, stage textures, the depth and
// colour targets, and the sid of a vertex element. Zero is not that value, so zeroed state still
// needs it written in.
const uint32_t kNone = 0xFFFFFFFF;
// The byte the tests expect in a layout slot that no register feeds. Register 0 is a real answer
// there, so an empty slot needs a value outside the register range.
const uint8_t N = 255;

/*
 * vs_3_0: inputs POSITION0 v0, NORMAL0 v1, TEXCOORD1 v3; outputs POSITION0 o0,
 * COLOR0 o1, TEXCOORD2 o4.
 */
const std::vector<uint32_t> kVS3 = {
   0xFFFE0300,
   0x0200001F, 0x80000000, 0x900F0000, 0x0200001F, 0x80000003, 0x900F0001,
   0x0200001F, 0x80010005, 0x900F0003, 0x0200001F, 0x80000000, 0xE00F0000,
   0x0200001F, 0x8000000A, 0xE00F0001, 0x0200001F, 0x80020005, 0xE00F0004,
   0x0000FFFF,
};

/* ps_3_0: COLOR0 v0, TEXCOORD2 v1, TEXCOORD5 v2 (no output feeds it), vPos. */
const std::vector<uint32_t> kPS3 = {
   0xFFFF0300,
   0x0200001F, 0x8000000A, 0x900F0000, 0x0200001F, 0x80020005, 0x900F0001,
   0x0200001F, 0x80050005, 0x900F0002, 0x0200001F, 0x80000000, 0x90031000,
   0x0000FFFF,
};

// Just a version token and the end token. With no declarations to read, what these tests see of a
// ps_2_0 shader's linkage comes from the fixed ps_2 layout and not from the shader's inputs.
const std::vector<uint32_t> kPS2 = {0xFFFF0200, 0x0000FFFF};

// Builds an element that differs from the next one in usage and usage index alone, which is what
// the input mask is matched on. Type 2 is the FLOAT3 of the element code table further down, and
// the fields not set here stay zero.
FFPVertexElement
Element(uint32_t usage, uint32_t index)
{
   FFPVertexElement e = {};
   e.type = 2;
   e.usage = usage;
   e.usageIndex = index;
   e.sid = kNone;
   return e;
}

/* What the surface queries answer for every bound surface. */
uint32_t gDimension, gFormat;

// Ignores the surface id, so a texture and a colour target bound in the same test get the same
// dimension. A row selects a cube or a volume by writing the global before Build.
uint32_t
Dimension(uint32_t)
{
   return gDimension;
}

// Answers for textures and for the colour target alike; the sRGB rows rely on this to give the
// target its format.
uint32_t
Format(uint32_t)
{
   return gFormat;
}

// Each test edits legacy and caps, calls Build and then reads key. Build does not clear key first,
// so whatever a test wrote into it beforehand is what the builder has to overwrite.
class StateFFPLinkage : public ::testing::Test {
protected:
   std::unique_ptr<FFPLegacyState> legacy{new FFPLegacyState()};
   FFPLegacyDirty dirty = {};
   Shim3DCaps caps = {};
   FFPKey key;
   // POSITION0, TEXCOORD1 and COLOR0, chosen to overlap kVS3 only in part: its NORMAL0 input has
   // no element here, and the COLOR0 element has no input there.
   std::vector<FFPVertexElement> elements = {Element(0, 0), Element(5, 1), Element(10, 0)};

   // Also called by hand at the top of each row in the key field test. Of caps it sets
   // explicitVaryingLayout and nothing else, and it leaves dirty alone, so a loop has to set what
   // it needs of those itself.
   void SetUp() override
   {
      // Must come before the kNone assignments, which it would otherwise wipe out, leaving id 0 as
      // if something were bound.
      memset(legacy.get(), 0, sizeof *legacy);
      memset(&key, 0, sizeof key);
      legacy->vertexShader.id = kNone;
      legacy->pixelShader.id = kNone;
      legacy->depthTarget.sid = kNone;
      legacy->colorTarget0.sid = kNone;
      for (auto &stage : legacy->textureStages) {
         stage[SVGA3D_TS_BIND_TEXTURE] = kNone;
         // Operation 1 is the disable code in the D3D numbering, so a stage contributes nothing
         // until a test sets it up.
         stage[SVGA3D_TS_COLOROP] = 1;
      }
      // With the other entries zero, this makes the last row and the last column 0, 0, 0, 1, the
      // form of a projection without perspective.
      legacy->transforms[SVGA3D_TRANSFORM_PROJECTION][15] = 1.0f;
      caps.explicitVaryingLayout = 1;
      // Defaults for an ordinary two-dimensional A8R8G8B8 surface. Rows overwrite both globals, so
      // they must be restored here or a cube or a depth format would leak into the next row.
      gDimension = 2;
      gFormat = 2;
   }
   // Stores a pointer into the vector and not a copy, so the tokens must outlive the Build calls;
   // the file-level constants do. The length is in bytes: kPS3 has 14 tokens and gives 56. The id
   // only has to differ from kNone.
   void Shader(FFPLegacyShader *s, const std::vector<uint32_t> &tokens)
   {
      s->id = 7;
      s->tokens = tokens.data();
      s->byteLength = (uint32_t)tokens.size() * 4;
   }
   // The default primitive 1 is a triangle list; 2 is a point list. Clearing withElements passes a
   // null array but still the full count, which is how the tests imitate a clear.
   void Build(uint32_t primitive = 1, bool withElements = true)
   {
      // ASSERT_TRUE leaves this helper but not the test that called it, so after a failed build
      // the caller's own checks still run against the key.
      ASSERT_TRUE(StateFFPKey_Build(legacy.get(), (uint32_t)elements.size(),
                                    withElements ? elements.data() : nullptr, false, &dirty,
                                    Dimension, Format, primitive, &caps, &key));
   }
   std::vector<uint8_t> PS3Layout() { return {key.ps3Layout, key.ps3Layout + 13}; }
   // The ten slots are COLOR0, COLOR1 and then TEXCOORD0 to TEXCOORD7, as the expected values
   // below show: TEXCOORD2 is slot 4.
   std::vector<uint8_t> PS2Layout() { return {key.ps2Layout, key.ps2Layout + 10}; }
   // The register takes five bits from bit 4 up, so register 3 is stored as 0x30. Zero means that
   // no sprite coordinate is output.
   uint32_t SpriteRegister() { return (key.geometryBits >> 4) & 0x1F; }
};

TEST_F(StateFFPLinkage, VertexShaderAndPS3)
{
   Shader(&legacy->vertexShader, kVS3);
   Shader(&legacy->pixelShader, kPS3);
   // Filled with junk so that the zeros expected after Build prove the builder cleared the ps_2
   // layout, and were not just left over from SetUp.
   memset(key.ps2Layout, 0x11, sizeof key.ps2Layout);
   // The mask has one bit per vertex register: v0 and v3 give 1 + 8 = 9. In the ps_3_0 layout, o0,
   // o1 and o4 are taken by the shader, so the unfed TEXCOORD5 goes to 2, and vPos has its own
   // slot after the eleven ordinary inputs.
   Build();
   /* v0 POSITION0 and v3 TEXCOORD1 are supplied; v1 NORMAL0 is not. */
   EXPECT_EQ(key.vertexInputMask, 0x9);
   /* COLOR0 from o1, TEXCOORD2 from o4, vPos from o0, TEXCOORD5 the lowest free (2). */
   EXPECT_EQ(PS3Layout(), (std::vector<uint8_t>{1, 4, 2, N, N, N, N, N, N, N, N, 0, 0}));
   EXPECT_EQ(key.ps3LayoutValid, 1);
   EXPECT_EQ(PS2Layout(), std::vector<uint8_t>(10, 0));

   /* Without elements (a clear) no input is supplied. */
   Build(1, false);
   // The element count passed was still three, so it is the null array that must empty the mask.
   EXPECT_EQ(key.vertexInputMask, 0);
}

TEST_F(StateFFPLinkage, VertexShaderPointSpriteTakesAFreeOutputAsTexcoord0)
{
   Shader(&legacy->vertexShader, kVS3);
   Shader(&legacy->pixelShader, kPS2);
   // Nothing in kVS3 writes TEXCOORD0, so the sprite coordinate has to find an output the shader
   // leaves free, and the pixel side must then read that same register.
   legacy->renderStates[SVGA3D_RS_POINTSPRITEENABLE] = 1;
   Build(2 /* POINTLIST */);
   ASSERT_TRUE(key.geometryBits & 0x4);
   /* Large points put PSIZE in the first free slot (o2), the sprite coordinate in o3. */
   EXPECT_EQ(SpriteRegister(), 3u);
   // COLOR0 comes from o1, TEXCOORD0 from the sprite's o3 and TEXCOORD2 from o4. The shader has no
   // COLOR1 or other coordinates, so the remaining slots are empty. The third entry must equal
   // SpriteRegister, or the pixel shader would read a register that the sprite expansion does not
   // write.
   EXPECT_EQ(PS2Layout(), (std::vector<uint8_t>{1, N, 3, N, 4, N, N, N, N, N}));
   EXPECT_EQ(key.ps3LayoutValid, 0);

   /* A backend that draws sprites itself keeps no coordinate register. */
   caps.hasPointSprites = 1;
   Build(2);
   EXPECT_EQ(SpriteRegister(), 0u);
}

TEST_F(StateFFPLinkage, FixedFunctionVertexProgram)
{
   Shader(&legacy->pixelShader, kPS3);
   Build();
   // Without a vertex shader there are no declared inputs to match against the elements, so every
   // bit of the mask is set.
   EXPECT_EQ(key.vertexInputMask, 0xFFFF);
   /* COLOR0 at 1, TEXCOORD2 at 5, TEXCOORD5 at 8, vPos at 0. */
   EXPECT_EQ(PS3Layout(), (std::vector<uint8_t>{1, 5, 8, N, N, N, N, N, N, N, N, 0, 0}));
   EXPECT_EQ(key.ps3LayoutValid, 1);

   // Switches from a ps_3_0 shader to no shader at all on the same key, so the second Build must
   // also withdraw the ps_3_0 layout that the first one marked valid.
   legacy->pixelShader.id = kNone;   /* the texture-stage program */
   legacy->renderStates[SVGA3D_RS_POINTSPRITEENABLE] = 1;
   Build(2);
   // The fixed-function outputs are numbered in slot order after position at 0: colours at 1 and
   // 2, coordinates at 3 to 10. TEXCOORD0 is therefore at 3, which is the sprite register checked
   // below.
   EXPECT_EQ(PS2Layout(), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
   EXPECT_EQ(key.ps3LayoutValid, 0);
   EXPECT_EQ(SpriteRegister(), 3u);
}

TEST_F(StateFFPLinkage, WithoutExplicitLayout)
{
   caps.explicitVaryingLayout = 0;
   Shader(&legacy->vertexShader, kVS3);
   Shader(&legacy->pixelShader, kPS3);
   memset(key.ps2Layout, 0x11, sizeof key.ps2Layout);
   // Set by hand, like the junk in the ps_2 layout, so the test fails if Build merely leaves these
   // fields untouched when the cap is off.
   key.ps3LayoutValid = 1;
   Build();
   // Both shaders are the ones from the first test, yet no input is filtered out: the mask depends
   // on the layout cap and not just on the shader.
   EXPECT_EQ(key.vertexInputMask, 0xFFFF);
   EXPECT_EQ(PS2Layout(), std::vector<uint8_t>(10, 0));
   EXPECT_EQ(key.ps3LayoutValid, 0);
}

/*
 * Fill-mode points are expanded for depth bias on a backend that cannot
 * bias points: changing only the bias or the depth test must rebuild the
 * key, or the draw keeps the old geometry program.
 */
TEST_F(StateFFPLinkage, FillModePointsRebuildWhenDepthBiasOrDepthTestChange)
{
   const float one = 1.0f;
   uint32_t oneBits;
   // Render states are 32-bit words, and the bias is a float carried in one by its bit pattern,
   // 0x3F800000 for 1.0. Assigning the float directly would store the integer 1.
   memcpy(&oneBits, &one, sizeof oneBits);
   // The points are expanded when the bias is nonzero and the depth test is on. Each row holds one
   // of the two at its active value and switches the other from before to after, so one state
   // change alone must flip the result.
   struct {
      const char *name;
      uint32_t state;
      uint32_t before, after;
      uint32_t other, otherValue;
   } rows[] = {
      {"depth bias", SVGA3D_RS_DEPTHBIAS, 0, oneBits, SVGA3D_RS_ZENABLE, 1},
      {"depth test", SVGA3D_RS_ZENABLE, 0, 1, SVGA3D_RS_DEPTHBIAS, oneBits},
   };
   // The backend can fill with points and draw sprites, but cannot bias points. That leaves the
   // bias as the one reason to expand them.
   caps.explicitVaryingLayout = 0;
   caps.hasPointFill = 1;
   caps.hasPointSprites = 1;
   caps.hasPointDepthBias = 0;
   legacy->depthTarget.sid = 3;
   legacy->renderStates[SVGA3D_RS_FILLMODE] = 1;
   for (const auto &r : rows) {
      memset(&key, 0, sizeof key);
      // Both states are written in every row, so the second row does not inherit the bias and
      // depth test the first one left behind.
      legacy->renderStates[r.other] = r.otherValue;
      legacy->renderStates[r.state] = r.before;
      dirty = FFPLegacyDirty{};
      dirty.flags = FFP_DIRTY_RENDER_TARGETS;
      Build();
      // The starting point has to be unexpanded, or the check after the update would pass without
      // any rebuild.
      EXPECT_EQ(key.geometryBits & 0x8, 0) << r.name;

      legacy->renderStates[r.state] = r.after;
      dirty = FFPLegacyDirty{};
      // Nothing but the one render state is reported as changed. If the key were rebuilt for some
      // other dirty flag, the test would not show that this state triggers it.
      dirty.flags = FFP_DIRTY_RENDER_STATES;
      // The dirty set is an array of 64-bit words, so state 70 would be word 1, bit 6. The
      // constant must be 64 bits wide for shifts past 31.
      dirty.renderStates[r.state >> 6] = 1ull << (r.state & 63);
      EXPECT_TRUE(StateFFPKey_Update(legacy.get(), (uint32_t)elements.size(), elements.data(),
                                     false, &dirty, Dimension, Format, 1, &caps, &key))
         << r.name;
      EXPECT_EQ(key.geometryBits & 0x8, 0x8) << r.name << ": the points are expanded";
   }
}

using nvltest::FloatBits;

// Reads one stage's record as a single integer. By the expected values, the filters and address
// modes fill bits 0 to 14 in threes, colour key, bump fixup and gamma decode are bits 15 to 17,
// the format starts at bit 18 and the border colour at bit 32.
uint64_t
SamplerRecord(const FFPKey &k, uint32_t s)
{
   uint64_t r;
   memcpy(&r, &k.samplers[s], sizeof r);
   return r;
}

uint64_t
PixelBits(const FFPKey &k)
{
   uint64_t r;
   // The pixel part of the key is reached by its byte offset, 200, so moving or resizing anything
   // before it in FFPKey breaks this helper without a compile error.
   memcpy(&r, (const uint8_t *)&k + 200, sizeof r);
   return r;
}

/* Rows of the key's tables: one piece of legacy state, the field it lands in. */
TEST_F(StateFFPLinkage, KeyFieldsFollowTheirSourceStates)
{
   using Set = void (*)(FFPLegacyState *, Shim3DCaps *);
   using Get = uint64_t (*)(const FFPKey &);
   // The callbacks are plain function pointers, so the lambdas cannot capture the fixture. They
   // get state and caps as arguments and reach the surface answers through the globals.
   struct Row {
      const char *name;
      Set set;
      uint32_t primitive;
      Get get;
      uint64_t want;
   } rows[] = {
      {"coordinate index, transform flags and generation mode",
       [](FFPLegacyState *l, Shim3DCaps *) {
          // The index 9 is expected back as 1 and the flags as 3, so oversized values must not
          // spill into their neighbours. The whole field is 1 + 24 + 384 = 409.
          l->textureStages[2][SVGA3D_TS_TEXCOORDINDEX] = 9;
          l->textureStages[2][SVGA3D_TS_TEXTURETRANSFORMFLAGS] = 0x8013;
          l->textureStages[2][SVGA3D_TS_TEXCOORDGEN] = 3;
       },
       1, [](const FFPKey &k) -> uint64_t { return k.stageCoordSetup[2]; }, 1 | 3u << 3 | 3u << 7},
      {"a generation mode above 4 is stored as 0",
       [](FFPLegacyState *l, Shim3DCaps *) { l->textureStages[1][SVGA3D_TS_TEXCOORDGEN] = 5; }, 1,
       [](const FFPKey &k) -> uint64_t { return k.stageCoordSetup[1] >> 7; }, 0},
      {"the projected bit of a stage",
       [](FFPLegacyState *l, Shim3DCaps *) {
          // Stage 2 answers as bit 2, hence 4: the result is a mask of stages and not a count.
          l->textureStages[2][SVGA3D_TS_TEXTURETRANSFORMFLAGS] = 0x8002;
       },
       1, [](const FFPKey &k) -> uint64_t { return StateFFPKey_ProjectedStages(&k); }, 0x4},
      {"a cube texture",
       [](FFPLegacyState *l, Shim3DCaps *) {
          l->textureStages[5][SVGA3D_TS_BIND_TEXTURE] = 40;
          // The sampler kinds have their own numbering: dimension 4, a cube, is kind 3, while
          // dimension 3, a volume, is kind 2.
          gDimension = 4;
       },
       1, [](const FFPKey &k) -> uint64_t { return StateFFPKey_SamplerKind(&k, 5); }, 3},
      {"a volume texture",
       [](FFPLegacyState *l, Shim3DCaps *) {
          l->textureStages[15][SVGA3D_TS_BIND_TEXTURE] = 40;
          gDimension = 3;
       },
       1, [](const FFPKey &k) -> uint64_t { return StateFFPKey_SamplerKind(&k, 15); }, 2},
      {"a depth texture (Z_D24X8)",
       [](FFPLegacyState *l, Shim3DCaps *) {
          l->textureStages[0][SVGA3D_TS_BIND_TEXTURE] = 40;
          // The dimension is still 2, so the format alone has to turn kind 1 into kind 4.
          gFormat = 38;
       },
       1, [](const FFPKey &k) -> uint64_t { return StateFFPKey_SamplerKind(&k, 0); }, 4},
      {"an ordinary texture",
       [](FFPLegacyState *l, Shim3DCaps *) { l->textureStages[0][SVGA3D_TS_BIND_TEXTURE] = 40; }, 1,
       [](const FFPKey &k) -> uint64_t { return StateFFPKey_SamplerKind(&k, 0); }, 1},
      {"filters and address modes",
       [](FFPLegacyState *l, Shim3DCaps *) {
          uint32_t *ts = l->textureStages[3];
          // A minification filter of 9 does not fit in three bits: stored whole, it would set bit
          // 6, which belongs to ADDRESSU. The row expects 1 in that field.
          ts[SVGA3D_TS_MAGFILTER] = 2, ts[SVGA3D_TS_MINFILTER] = 9;
          ts[SVGA3D_TS_ADDRESSU] = 3, ts[SVGA3D_TS_ADDRESSV] = 4, ts[SVGA3D_TS_ADDRESSW] = 5;
       },
       1, [](const FFPKey &k) { return SamplerRecord(k, 3); },
       2 | 1 << 3 | 3 << 6 | 4 << 9 | 5 << 12},
      {"a colour key keeps the texture's format",
       [](FFPLegacyState *l, Shim3DCaps *) {
          l->textureStages[1][SVGA3D_TS_BIND_TEXTURE] = 40;
          l->textureStages[1][SVGA3D_TS_COLOR_KEY_ENABLE] = 1;
          gFormat = 3;
       },
       1, [](const FFPKey &k) { return SamplerRecord(k, 1) >> 15; }, 1 | 3 << 3},
      {"gamma decode of an R5G6B5 texture, without its format",
       [](FFPLegacyState *l, Shim3DCaps *) {
          l->textureStages[1][SVGA3D_TS_BIND_TEXTURE] = 40;
          l->textureStages[1][SVGA3D_TS_GAMMA] = FloatBits(2.2f);
          gFormat = 139;
       },
       1, [](const FFPKey &k) { return SamplerRecord(k, 1) >> 15; }, 1 << 2},
      {"a bump format fixed up with a border keeps the border colour",
       [](FFPLegacyState *l, Shim3DCaps *c) {
          c->fixupBumpFormats = 1;
          l->textureStages[4][SVGA3D_TS_BIND_TEXTURE] = 40;
          // One axis in border mode is enough to keep the colour; U and W stay at zero here.
          l->textureStages[4][SVGA3D_TS_ADDRESSV] = 4;
          l->textureStages[4][SVGA3D_TS_BORDERCOLOR] = 0x11223344;
          gFormat = 29;
       },
       1, [](const FFPKey &k) { return SamplerRecord(k, 4) >> 15; },
       0x11223344ull << 17 | 29 << 3 | 1 << 1},
      {"a bump format without a border mode drops the border colour",
       [](FFPLegacyState *l, Shim3DCaps *c) {
          c->fixupBumpFormats = 1;
          l->textureStages[4][SVGA3D_TS_BIND_TEXTURE] = 40;
          // The colour is set but cannot be seen without a border mode. Dropping it lets two such
          // states share one key.
          l->textureStages[4][SVGA3D_TS_BORDERCOLOR] = 0x11223344;
          gFormat = 30;
       },
       1, [](const FFPKey &k) { return SamplerRecord(k, 4) >> 15; }, 30 << 3 | 1 << 1},
      {"material sources need vertex material",
       [](FFPLegacyState *l, Shim3DCaps *) {
          l->renderStates[SVGA3D_RS_DIFFUSEMATERIALSOURCE] = 1;
          l->renderStates[SVGA3D_RS_EMISSIVEMATERIALSOURCE] = 2;
       },
       1, [](const FFPKey &k) -> uint64_t { return k.vertexBits >> 17; }, 0},
      {"material sources with vertex material",
       [](FFPLegacyState *l, Shim3DCaps *) {
          l->renderStates[SVGA3D_RS_VERTEXMATERIALENABLE] = 1;
          // Two bits for each source, in the order ambient, diffuse, specular, emissive: 3 + 4 +
          // 32 + 128 = 167. The specular source 6 is expected back as 2.
          l->renderStates[SVGA3D_RS_AMBIENTMATERIALSOURCE] = 3;
          l->renderStates[SVGA3D_RS_DIFFUSEMATERIALSOURCE] = 1;
          l->renderStates[SVGA3D_RS_SPECULARMATERIALSOURCE] = 6;
          l->renderStates[SVGA3D_RS_EMISSIVEMATERIALSOURCE] = 2;
       },
       1, [](const FFPKey &k) -> uint64_t { return k.vertexBits >> 17; },
       3 | 1 << 2 | 2 << 4 | 2 << 6},
      {"light counts: all, points, points and type 3",
       [](FFPLegacyState *l, Shim3DCaps *) {
          // Four of the five lights are enabled, one of them a point light and one of type 3,
          // which gives totals of 4, 2 and 1, or 0x421. The disabled fifth is a point light too,
          // so counting it would give 0x532.
          const uint32_t types[5] = {SVGA3D_LIGHTTYPE_DIRECTIONAL, SVGA3D_LIGHTTYPE_POINT,
                                     SVGA3D_LIGHTTYPE_SPOT2, SVGA3D_LIGHTTYPE_SPOT1,
                                     SVGA3D_LIGHTTYPE_POINT};
          for (uint32_t i = 0; i < 5; i++) {
             l->lights[i].enabled = i != 4;
             l->lights[i].type = types[i];
          }
       },
       1,
       [](const FFPKey &k) -> uint64_t { return (k.vertexBits >> 13 & 0xF) << 8 | k.lightCounts; },
       4 << 8 | 2 << 4 | 1},
      {"sRGB output into an R5G6B5 target",
       [](FFPLegacyState *l, Shim3DCaps *) {
          l->renderStates[SVGA3D_RS_OUTPUTGAMMA] = FloatBits(2.2f);
          l->colorTarget0.sid = 40;
          gFormat = 3;
       },
       1, [](const FFPKey &k) { return PixelBits(k) & 0x8; }, 0x8},
      {"no sRGB output into an A8R8G8B8 target",
       [](FFPLegacyState *l, Shim3DCaps *) {
          l->renderStates[SVGA3D_RS_OUTPUTGAMMA] = FloatBits(2.2f);
          l->colorTarget0.sid = 40;
       },
       1, [](const FFPKey &k) { return PixelBits(k) & 0x8; }, 0},
      {"large points for a point list of size 2",
       [](FFPLegacyState *l, Shim3DCaps *) {
          l->renderStates[SVGA3D_RS_POINTSIZE] = FloatBits(2.0f);
       },
       2, [](const FFPKey &k) -> uint64_t { return k.drawBits & 0x80; }, 0x80},
      {"no large points for triangles",
       [](FFPLegacyState *l, Shim3DCaps *) {
          l->renderStates[SVGA3D_RS_POINTSIZE] = FloatBits(2.0f);
       },
       1, [](const FFPKey &k) -> uint64_t { return k.drawBits & 0x80; }, 0},
   };
   for (const Row &r : rows) {
      SetUp();
      caps.explicitVaryingLayout = 0;
      r.set(legacy.get(), &caps);
      // Marks the targets and all sixteen stages as changed, so that whichever stage a row edits
      // is covered.
      dirty.flags = FFP_DIRTY_RENDER_TARGETS | FFP_DIRTY_TEXTURE_STAGES;
      dirty.stageMask = 0xFFFF;
      Build(r.primitive);
      EXPECT_EQ(r.get(key), r.want) << r.name;
   }
}

/* The element codes, the primitive classes and the context id's three places. */
TEST_F(StateFFPLinkage, ElementCodesPrimitiveClassesAndContextId)
{
   // A code packs the component count in the low byte, then usage, usage index and type class, one
   // byte each: FLOAT2 TEXCOORD 3 is 0x30502. The index 0x101 in the UDEC3 row must come back as
   // 1, or it would spill into the class byte.
   struct {
      const char *name;
      FFPVertexElement e;
      uint32_t want;
   } codes[] = {
      {"FLOAT2 TEXCOORD 3 counts two components", {1, 0, 5, 3, kNone, 0, 0}, 2 | 5 << 8 | 3 << 16},
      {"FLOAT3 POSITION counts none", {2, 0, 0, 0, kNone, 0, 0}, 0},
      {"UBYTE4 BLENDINDICES is class 4", {5, 0, 2, 0, kNone, 0, 0}, 2 << 8 | 4u << 24},
      {"SHORT2 TEXCOORD is class 2", {6, 0, 5, 1, kNone, 0, 0}, 5 << 8 | 1 << 16 | 2u << 24},
      {"SHORT4 is class 2", {7, 0, 3, 0, kNone, 0, 0}, 3 << 8 | 2u << 24},
      {"UDEC3 is class 5", {13, 0, 3, 0x101, kNone, 0, 0}, 3 << 8 | 1 << 16 | 5u << 24},
      {"D3DCOLOR COLOR 1", {4, 0, 10, 1, kNone, 0, 0}, 10 << 8 | 1 << 16},
   };
   for (const auto &c : codes) {
      EXPECT_EQ(StateFFPKey_PackVertexElement(&c.e), c.want) << c.name;
   }
   // The class is the number of vertices in a basic primitive: 1 for points, 2 for line types, 3
   // for triangle types. Types 0 and 7 fall outside the known range and give 0.
   const uint32_t classes[8] = {0, 3, 1, 2, 2, 3, 3, 0};
   for (uint32_t t = 0; t < 8; t++) {
      EXPECT_EQ(StateFFPKey_PrimitiveClass(t), classes[t]) << "primitive type " << t;
   }
   // Four different bytes, so a copy that is shortened, shifted or byte-swapped shows up. The
   // offsets are fixed by the key's layout; the second copy ends right where the pixel part
   // begins.
   StateFFPKey_SetContextId(&key, 0x01020304);
   uint32_t at[3];
   memcpy(&at[0], (const uint8_t *)&key + 16, 4);
   memcpy(&at[1], (const uint8_t *)&key + 196, 4);
   memcpy(&at[2], (const uint8_t *)&key + 212, 4);
   EXPECT_EQ(at[0], 0x01020304u);
   EXPECT_EQ(at[1], 0x01020304u);
   EXPECT_EQ(at[2], 0x01020304u);
}

} // namespace
