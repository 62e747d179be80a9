/*
 * The key's linkage step under an explicit varying layout: the vertex-
 * input mask from the vertex shader's inputs and the draw's elements, the
 * ps_3_0 layout against the vertex shader's outputs (or the fixed-
 * function ones), the ps_2 layout, and the point-sprite coordinate
 * output; the plain key without the layout; and the rebuild of a key whose
 * fill-mode points depend on the depth state.
 */
#include <stdint.h>
#include <string.h>

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "qelMemEnvironment.h"
#include "shim3D.h"
#include "stateFFPKey.h"

namespace {

const uint32_t kNone = 0xFFFFFFFF;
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

const std::vector<uint32_t> kPS2 = {0xFFFF0200, 0x0000FFFF};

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

uint32_t
Dimension(uint32_t)
{
   return 2;
}

uint32_t
Format(uint32_t)
{
   return 2;
}

class StateFFPLinkage : public ::testing::Test {
protected:
   std::unique_ptr<FFPLegacyState> legacy{new FFPLegacyState()};
   FFPLegacyDirty dirty = {};
   Shim3DCaps caps = {};
   FFPKey key;
   std::vector<FFPVertexElement> elements = {Element(0, 0), Element(5, 1), Element(10, 0)};

   void SetUp() override
   {
      memset(legacy.get(), 0, sizeof *legacy);
      memset(&key, 0, sizeof key);
      legacy->vertexShader.id = kNone;
      legacy->pixelShader.id = kNone;
      legacy->depthTarget.sid = kNone;
      legacy->colorTarget0.sid = kNone;
      for (auto &stage : legacy->textureStages) {
         stage[SVGA3D_TS_BIND_TEXTURE] = kNone;
         stage[SVGA3D_TS_COLOROP] = 1;
      }
      legacy->transforms[SVGA3D_TRANSFORM_PROJECTION][15] = 1.0f;
      caps.explicitVaryingLayout = 1;
   }
   void Shader(FFPLegacyShader *s, const std::vector<uint32_t> &tokens)
   {
      s->id = 7;
      s->tokens = tokens.data();
      s->byteLength = (uint32_t)tokens.size() * 4;
   }
   void Build(uint32_t primitive = 1, bool withElements = true)
   {
      ASSERT_TRUE(StateFFPKey_Build(legacy.get(), (uint32_t)elements.size(),
                                    withElements ? elements.data() : nullptr, false, &dirty,
                                    Dimension, Format, primitive, &caps, &key));
   }
   std::vector<uint8_t> PS3Layout() { return {key.ps3Layout, key.ps3Layout + 13}; }
   std::vector<uint8_t> PS2Layout() { return {key.ps2Layout, key.ps2Layout + 10}; }
   uint32_t SpriteRegister() { return (key.geometryBits >> 4) & 0x1F; }
};

TEST_F(StateFFPLinkage, VertexShaderAndPS3)
{
   Shader(&legacy->vertexShader, kVS3);
   Shader(&legacy->pixelShader, kPS3);
   memset(key.ps2Layout, 0x11, sizeof key.ps2Layout);
   Build();
   /* v0 POSITION0 and v3 TEXCOORD1 are supplied; v1 NORMAL0 is not. */
   EXPECT_EQ(key.vertexInputMask, 0x9);
   /* COLOR0 from o1, TEXCOORD2 from o4, vPos from o0, TEXCOORD5 the lowest free (2). */
   EXPECT_EQ(PS3Layout(), (std::vector<uint8_t>{1, 4, 2, N, N, N, N, N, N, N, N, 0, 0}));
   EXPECT_EQ(key.ps3LayoutValid, 1);
   EXPECT_EQ(PS2Layout(), std::vector<uint8_t>(10, 0));

   /* Without elements (a clear) no input is supplied. */
   Build(1, false);
   EXPECT_EQ(key.vertexInputMask, 0);
}

TEST_F(StateFFPLinkage, VertexShaderPointSpriteTakesAFreeOutputAsTexcoord0)
{
   Shader(&legacy->vertexShader, kVS3);
   Shader(&legacy->pixelShader, kPS2);
   legacy->renderStates[SVGA3D_RS_POINTSPRITEENABLE] = 1;
   Build(2 /* POINTLIST */);
   ASSERT_TRUE(key.geometryBits & 0x4);
   /* Large points put PSIZE in the first free slot (o2), the sprite coordinate in o3. */
   EXPECT_EQ(SpriteRegister(), 3u);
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
   EXPECT_EQ(key.vertexInputMask, 0xFFFF);
   /* COLOR0 at 1, TEXCOORD2 at 5, TEXCOORD5 at 8, vPos at 0. */
   EXPECT_EQ(PS3Layout(), (std::vector<uint8_t>{1, 5, 8, N, N, N, N, N, N, N, N, 0, 0}));
   EXPECT_EQ(key.ps3LayoutValid, 1);

   legacy->pixelShader.id = kNone;   /* the texture-stage program */
   legacy->renderStates[SVGA3D_RS_POINTSPRITEENABLE] = 1;
   Build(2);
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
   key.ps3LayoutValid = 1;
   Build();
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
   memcpy(&oneBits, &one, sizeof oneBits);
   struct {
      const char *name;
      uint32_t state;
      uint32_t before, after;
      uint32_t other, otherValue;
   } rows[] = {
      {"depth bias", SVGA3D_RS_DEPTHBIAS, 0, oneBits, SVGA3D_RS_ZENABLE, 1},
      {"depth test", SVGA3D_RS_ZENABLE, 0, 1, SVGA3D_RS_DEPTHBIAS, oneBits},
   };
   caps.explicitVaryingLayout = 0;
   caps.hasPointFill = 1;
   caps.hasPointSprites = 1;
   caps.hasPointDepthBias = 0;
   legacy->depthTarget.sid = 3;
   legacy->renderStates[SVGA3D_RS_FILLMODE] = 1;
   for (const auto &r : rows) {
      memset(&key, 0, sizeof key);
      legacy->renderStates[r.other] = r.otherValue;
      legacy->renderStates[r.state] = r.before;
      dirty = FFPLegacyDirty{};
      dirty.flags = FFP_DIRTY_RENDER_TARGETS;
      Build();
      EXPECT_EQ(key.geometryBits & 0x8, 0) << r.name;

      legacy->renderStates[r.state] = r.after;
      dirty = FFPLegacyDirty{};
      dirty.flags = FFP_DIRTY_RENDER_STATES;
      dirty.renderStates[r.state >> 6] = 1ull << (r.state & 63);
      EXPECT_TRUE(StateFFPKey_Update(legacy.get(), (uint32_t)elements.size(), elements.data(),
                                     false, &dirty, Dimension, Format, 1, &caps, &key))
         << r.name;
      EXPECT_EQ(key.geometryBits & 0x8, 0x8) << r.name << ": the points are expanded";
   }
}

} // namespace
