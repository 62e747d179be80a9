/*
 * Legacy fixed-function draws through the GL table's slot 44 on Mesa
 * (llvmpipe) under an Xvfb of the test's own: the generated vertex and
 * pixel programs, their state references and the legacy streams draw
 * into a 16x16 target whose pixels are compared with values computed
 * here from the fixed-function formulas.
 */
#include "glRendererFixture.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "shimInt.h"

namespace nvltest {
namespace {

const uint32_t kNone = 0xFFFFFFFFu;
const uint32_t kSize = 16;

enum { TC_DISABLE = 1, TC_SELECTARG1 = 2, TC_MODULATE = 4, TC_ADD = 5, TC_MODULATE2X = 12,
       TC_MODULATE4X = 13 };
enum { TA_DIFFUSE = 3, TA_TEXTURE = 4 };
enum { USAGE_POSITION = 0, USAGE_NORMAL = 3, USAGE_PSIZE = 4, USAGE_TEXCOORD = 5,
       USAGE_COLOR = 10 };
enum { DECL_FLOAT2 = 1, DECL_FLOAT3 = 2, DECL_D3DCOLOR = 4 };

uint32_t
FloatWord(float f)
{
   uint32_t w;
   memcpy(&w, &f, 4);
   return w;
}

using DrawPrimitivesFn = int32_t (*)(uint32_t, const FFPLegacyState *, const FFPLegacyDirty *,
                                     uint32_t, const FFPVertexElement *, bool,
                                     const uint32_t *, uint32_t, const LegacyDrawRange *);

/* Host-operation slot 44 of the GL table. */
DrawPrimitivesFn
DrawSlot()
{
   const RenderOpsAnyFn *slots = reinterpret_cast<const RenderOpsAnyFn *>(&glRenderOps);
   return reinterpret_cast<DrawPrimitivesFn>(slots[44]);
}

/* One vertex of the scenes: position, normal, colour, texture coordinate. */
struct Vertex {
   float x, y, z;
   float nx, ny, nz;
   uint32_t argb;
   float u, v;
};

/* The texels of FourColourTexture, as the target shows them. */
enum { RED, GREEN, BLUE, WHITE };
const float kFourColours[4][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};

class GLLegacyDrawTest : public GLRendererFixture {
protected:
   std::unique_ptr<FFPLegacyState> legacy{new FFPLegacyState()};
   FFPLegacyDirty dirty{};
   uint32_t cid = 0, target = 0, vb = 0;
   std::vector<FFPVertexElement> elements;

   void SetUp() override
   {
      GLRendererFixture::SetUp();
      xvfb.extraArgs.push_back("-noreset");
      ConfigureServer();
      RenderOpsCaps caps;
      ASSERT_TRUE(GLRenderer_Start(&caps)) << log->Text();
      int32_t id = Shim3D_DefineContext(false);
      ASSERT_GE(id, 0);
      cid = (uint32_t)id;
      target = Define(0x28, 2, SVGA3D_A8R8G8B8, kSize, kSize);
      vb = Define(SHIM3D_BIND_VB, SHIM3D_DIM_BUFFER, SVGA3D_BUFFER, 4096, 1);
      InitLegacy();
   }

   static uint32_t Define(uint16_t bind, uint32_t dimension, uint32_t format, uint32_t w,
                          uint32_t h)
   {
      return QELRenderOps_DefineSurface(&glRenderOps, bind, 0, dimension, 0, QELTYPE_3D_INTERNAL,
                                        format, 1, 1, 0, 0, (uint64_t)h << 32 | w, 1, 1, 0);
   }

   static void Write(uint32_t sid, SVGA3dSurfaceFormat format, const void *data, uint32_t w,
                     uint32_t h, uint32_t bpp)
   {
      SVGA3dSurfaceImage img = {};
      img.format = format;
      img.size = {w, h, 1};
      img.rowPitch = w * bpp;
      img.slicePitch = w * bpp * h;
      img.data = const_cast<void *>(data);
      RenderOpsImageId id = {sid, 0, 0};
      SVGA3dCopyBox box = {0, 0, 0, w, h, 1, 0, 0, 0};
      glRenderOps.WriteImage(&img, &id, 0, &box);
   }

   /* A 2 x 2 texture of one texel, given as B, G, R, A. */
   static uint32_t SolidTexture(const uint8_t bgra[4])
   {
      uint32_t tex = Define(0x28, 2, SVGA3D_A8R8G8B8, 2, 2);
      uint8_t texels[16];
      for (int i = 0; i < 4; i++) {
         memcpy(&texels[4 * i], bgra, 4);
      }
      Write(tex, SVGA3D_A8R8G8B8, texels, 2, 2, 4);
      return tex;
   }

   /* Red, green, blue and white texels in that order: 2 x 2 (the top row first) or 4 x 1. */
   static uint32_t FourColourTexture(uint32_t w, uint32_t h)
   {
      uint32_t tex = Define(0x28, 2, SVGA3D_A8R8G8B8, w, h);
      const uint8_t texels[16] = {0x00, 0x00, 0xFF, 0xFF, 0x00, 0xFF, 0x00, 0xFF,
                                  0xFF, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
      Write(tex, SVGA3D_A8R8G8B8, texels, w, h, 4);
      return tex;
   }

   /* The target's pixels as B, G, R, A bytes, row 0 first. */
   std::vector<uint8_t> Read()
   {
      std::vector<uint8_t> px(kSize * kSize * 4, 0xCD);
      SVGA3dSurfaceImage img = {};
      img.format = SVGA3D_A8R8G8B8;
      img.size = {kSize, kSize, 1};
      img.rowPitch = kSize * 4;
      img.slicePitch = kSize * kSize * 4;
      img.data = px.data();
      RenderOpsImageId id = {target, 0, 0};
      SVGA3dCopyBox box = {0, 0, 0, kSize, kSize, 1, 0, 0, 0};
      glRenderOps.ReadImage(&id, &img, &box);
      return px;
   }

   void InitLegacy()
   {
      FFPLegacyState *l = legacy.get();
      l->viewport[2] = l->viewport[3] = kSize;
      l->scissorRect[2] = l->scissorRect[3] = kSize;
      l->zRange[1] = 1.0f;
      l->colorTarget0 = {target, 0, 0};
      l->depthTarget = {kNone, 0, 0};
      l->vertexShader.id = l->pixelShader.id = kNone;
      uint32_t *R = l->renderStates;
      R[SVGA3D_RS_FILLMODE] = 3;
      R[SVGA3D_RS_SHADEMODE] = 2;
      R[SVGA3D_RS_CULLMODE] = 1;
      R[SVGA3D_RS_SRCBLEND] = 2;
      R[SVGA3D_RS_DSTBLEND] = 1;
      R[SVGA3D_RS_BLENDEQUATION] = 1;
      R[SVGA3D_RS_SRCBLENDALPHA] = 2;
      R[SVGA3D_RS_DSTBLENDALPHA] = 1;
      R[SVGA3D_RS_BLENDEQUATIONALPHA] = 1;
      R[SVGA3D_RS_COLORWRITEENABLE] = R[SVGA3D_RS_COLORWRITEENABLE1] =
         R[SVGA3D_RS_COLORWRITEENABLE2] = R[SVGA3D_RS_COLORWRITEENABLE3] = 0xF;
      R[SVGA3D_RS_ALPHAFUNC] = 8;
      R[SVGA3D_RS_ZFUNC] = 4;
      R[SVGA3D_RS_MULTISAMPLEMASK] = kNone;
      R[SVGA3D_RS_LINEWIDTH] = FloatWord(1.0f);
      R[SVGA3D_RS_OUTPUTGAMMA] = FloatWord(1.0f);
      R[SVGA3D_RS_POINTSIZE] = FloatWord(1.0f);
      R[SVGA3D_RS_POINTSIZEMAX] = FloatWord(64.0f);
      R[SVGA3D_RS_DIFFUSEMATERIALSOURCE] = 1;
      for (uint32_t s = 0; s < 32; s++) {
         uint32_t *ts = l->textureStages[s];
         ts[SVGA3D_TS_BIND_TEXTURE] = kNone;
         ts[SVGA3D_TS_COLOROP] = TC_DISABLE;
         ts[SVGA3D_TS_ALPHAOP] = TC_DISABLE;
         ts[SVGA3D_TS_TEXCOORDINDEX] = s;
         ts[SVGA3D_TS_ADDRESSU] = ts[SVGA3D_TS_ADDRESSV] = ts[SVGA3D_TS_ADDRESSW] = 3;
         ts[SVGA3D_TS_MAGFILTER] = ts[SVGA3D_TS_MINFILTER] = 1;
         ts[SVGA3D_TS_GAMMA] = FloatWord(1.0f);
      }
      for (float *m : l->transforms) {
         memset(m, 0, 16 * sizeof(float));
         m[0] = m[5] = m[10] = m[15] = 1.0f;
      }
      elements = {{DECL_FLOAT3, 0, USAGE_POSITION, 0, vb, 0, sizeof(Vertex)},
                  {DECL_FLOAT3, 0, USAGE_NORMAL, 0, vb, 12, sizeof(Vertex)},
                  {DECL_D3DCOLOR, 0, USAGE_COLOR, 0, vb, 24, sizeof(Vertex)},
                  {DECL_FLOAT2, 0, USAGE_TEXCOORD, 0, vb, 28, sizeof(Vertex)}};
      MarkAll();
   }

   void MarkAll()
   {
      dirty.flags = 0x17FF;
      dirty.stageMask = ~0u;
      dirty.renderStates[0] = dirty.renderStates[1] = ~0ull;
   }

   /* Clears the target to black and draws the vertices as one list. */
   int32_t Draw(const std::vector<Vertex> &vertices, uint32_t type = 1)
   {
      return DrawBytes(vertices.data(), vertices.size() * sizeof(Vertex), (uint32_t)vertices.size(),
                       type, false);
   }

   /* The same for vertices of the test's own layout (`elements`). */
   int32_t DrawBytes(const void *data, size_t bytes, uint32_t count, uint32_t type,
                     bool preTransformed)
   {
      Write(vb, SVGA3D_BUFFER, data, (uint32_t)bytes, 1, 1);
      /* The clear takes the changes, as a guest's clear before its draw does. */
      Shim3D_Clear(cid, legacy.get(), &dirty, 1, 0, 1.0f, 0, 0, nullptr);
      dirty = FFPLegacyDirty{};
      uint32_t n = type == 1 ? count / 3 : type == 3 ? count / 2 : count;
      LegacyDrawRange range = {type, n, kNone, 0, 0, 0, 0};
      int32_t r = DrawSlot()(cid, legacy.get(), &dirty, (uint32_t)elements.size(), elements.data(),
                             preTransformed, nullptr, 1, &range);
      MarkAll();
      return r;
   }

   /* A quad over the target as two triangles, texture coordinates 0-1 across it. */
   static std::vector<Vertex> Quad(uint32_t argb)
   {
      return {
         {-1, 1, 0.5f, 0, 0, -1, argb, 0, 0}, {1, 1, 0.5f, 0, 0, -1, argb, 1, 0},
         {-1, -1, 0.5f, 0, 0, -1, argb, 0, 1}, {1, 1, 0.5f, 0, 0, -1, argb, 1, 0},
         {1, -1, 0.5f, 0, 0, -1, argb, 1, 1}, {-1, -1, 0.5f, 0, 0, -1, argb, 0, 1},
      };
   }

   /* Stage 0 combines its texture and the diffuse colour with `op`. */
   void TextureStage(uint32_t tex, uint32_t op)
   {
      uint32_t *ts = legacy->textureStages[0];
      ts[SVGA3D_TS_BIND_TEXTURE] = tex;
      ts[SVGA3D_TS_COLOROP] = op;
      ts[SVGA3D_TS_COLORARG1] = TA_TEXTURE;
      ts[SVGA3D_TS_COLORARG2] = TA_DIFFUSE;
      ts[SVGA3D_TS_ALPHAOP] = TC_SELECTARG1;
      ts[SVGA3D_TS_ALPHAARG1] = TA_DIFFUSE;
   }

   /* A triangle over the whole target, every vertex alike but for its position. */
   static std::vector<Vertex> Cover(const Vertex &v)
   {
      std::vector<Vertex> t(3, v);
      t[0].x = -1, t[0].y = -1;
      t[1].x = 3, t[1].y = -1;
      t[2].x = -1, t[2].y = 3;
      return t;
   }

   static uint32_t Pixel(const std::vector<uint8_t> &px, uint32_t x, uint32_t y)
   {
      const uint8_t *p = &px[(y * kSize + x) * 4];
      return (uint32_t)p[3] << 24 | (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0];
   }
};

/* Colour channels compared within two steps of 8 bits, as a software rasteriser rounds. */
::testing::AssertionResult
Near(uint32_t got, const float want[3])
{
   for (int c = 0; c < 3; c++) {
      int g = (int)((got >> (16 - 8 * c)) & 0xFF);
      int w = (int)lroundf(fminf(fmaxf(want[c], 0.0f), 1.0f) * 255.0f);
      if (abs(g - w) > 2) {
         char buf[96];
         snprintf(buf, sizeof buf, "pixel %08X, channel %d is %d, want %d", got, c, g, w);
         return ::testing::AssertionFailure() << buf;
      }
   }
   return ::testing::AssertionSuccess();
}

TEST_F(GLLegacyDrawTest, UnlitAndLitTrianglesTakeTheirColourFromTheFormulas)
{
   FFPLegacyState *l = legacy.get();
   const Vertex v = {0, 0, 0.5f, 0, 0, -1, 0xFF4080C0u, 0, 0};
   l->material.diffuse[0] = 0.5f, l->material.diffuse[1] = 0.25f, l->material.diffuse[2] = 1.0f;
   l->material.diffuse[3] = 1.0f;
   FFPLight &sun = l->lights[0];
   sun.type = SVGA3D_LIGHTTYPE_DIRECTIONAL;
   sun.direction[2] = 1.0f;   /* travelling away from the viewer, onto the -z normal */
   sun.diffuse[0] = sun.diffuse[1] = sun.diffuse[2] = 0.5f;
   /* Far in front of the triangle, so every vertex sees it head-on (N.L = 1 to 1e-5). */
   FFPLight &lamp = l->lights[1];
   lamp.type = SVGA3D_LIGHTTYPE_POINT;
   lamp.position[2] = -1000.0f;
   lamp.attenuation0 = 1.0f;
   lamp.diffuse[0] = lamp.diffuse[1] = lamp.diffuse[2] = 0.25f;
   FFPLight &spot = l->lights[2];
   spot = lamp;
   spot.type = SVGA3D_LIGHTTYPE_SPOT2;
   spot.direction[2] = 1.0f;
   spot.range = 2000.0f;
   spot.theta = 0.5f;
   spot.phi = 1.0f;
   spot.falloff = 1.0f;
   spot.diffuse[0] = spot.diffuse[1] = spot.diffuse[2] = 0.125f;
   /* Type 2 is no light the pipeline draws with. */
   FFPLight &odd = l->lights[3];
   odd = lamp;
   odd.type = SVGA3D_LIGHTTYPE_SPOT1;
   odd.direction[2] = 1.0f;
   odd.diffuse[0] = odd.diffuse[1] = odd.diffuse[2] = 1.0f;
   l->renderStates[SVGA3D_RS_VERTEXMATERIALENABLE] = 1;

   struct Case {
      const char *name;
      bool lighting, sun, lamp, spot, odd;
      float lampRange;
      uint32_t diffuseSource;   /* 0 material, 1 vertex colour */
      float want[3];
   } cases[] = {
      {"unlit takes the vertex colour", false, false, false, false, false, 2000, 1,
       {0x40 / 255.0f, 0x80 / 255.0f, 0xC0 / 255.0f}},
      {"a directional light on the material", true, true, false, false, false, 2000, 0,
       {0.25f, 0.125f, 0.5f}},
      {"a directional light on the vertex colour", true, true, false, false, false, 2000, 1,
       {0.5f * 0x40 / 255.0f, 0.5f * 0x80 / 255.0f, 0.5f * 0xC0 / 255.0f}},
      {"and a point light within its range", true, true, true, false, false, 2000, 0,
       {0.75f * 0.5f, 0.75f * 0.25f, 0.75f}},
      {"a point light cut at its range adds nothing", true, true, true, false, false, 10, 0,
       {0.25f, 0.125f, 0.5f}},
      {"a spot light with the vertices inside its cone", true, true, true, true, false, 2000, 0,
       {0.875f * 0.5f, 0.875f * 0.25f, 0.875f}},
      {"an enabled type-2 light adds nothing", true, true, false, false, true, 2000, 0,
       {0.25f, 0.125f, 0.5f}},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      l->renderStates[SVGA3D_RS_LIGHTINGENABLE] = c.lighting;
      l->renderStates[SVGA3D_RS_DIFFUSEMATERIALSOURCE] = c.diffuseSource;
      sun.enabled = c.sun;
      lamp.enabled = c.lamp;
      spot.enabled = c.spot;
      odd.enabled = c.odd;
      lamp.range = c.lampRange;
      Draw(Cover(v));
      std::vector<uint8_t> px = Read();
      EXPECT_TRUE(Near(Pixel(px, 8, 8), c.want));
      EXPECT_TRUE(Near(Pixel(px, 1, 14), c.want));
   }
}

TEST_F(GLLegacyDrawTest, ModulateMultipliesTheTexelByTheDiffuseColour)
{
   uint32_t tex = Define(0x28, 2, SVGA3D_A8R8G8B8, 2, 2);
   /* B, G, R, A per texel: rows y = 0 and 1. */
   const uint8_t texels[16] = {0x00, 0x00, 0xFF, 0xFF, 0x00, 0xFF, 0x00, 0xFF,
                               0xFF, 0x00, 0x00, 0xFF, 0x80, 0x80, 0x80, 0xFF};
   Write(tex, SVGA3D_A8R8G8B8, texels, 2, 2, 4);
   TextureStage(tex, TC_MODULATE);
   std::vector<Vertex> quad = Quad(0xFF808040u);
   Draw(quad);
   std::vector<uint8_t> px = Read();
   const float d[3] = {0x80 / 255.0f, 0x80 / 255.0f, 0x40 / 255.0f};
   struct Quadrant {
      uint32_t x, y;
      float texel[3];
   } quadrants[] = {
      {4, 4, {1, 0, 0}}, {12, 4, {0, 1, 0}}, {4, 12, {0, 0, 1}},
      {12, 12, {0x80 / 255.0f, 0x80 / 255.0f, 0x80 / 255.0f}},
   };
   for (const Quadrant &q : quadrants) {
      SCOPED_TRACE(std::to_string(q.x) + "," + std::to_string(q.y));
      const float want[3] = {q.texel[0] * d[0], q.texel[1] * d[1], q.texel[2] * d[2]};
      EXPECT_TRUE(Near(Pixel(px, q.x, q.y), want));
   }
}

TEST_F(GLLegacyDrawTest, StageOperationsScaleAndSaturate)
{
   uint32_t tex = Define(0x28, 2, SVGA3D_A8R8G8B8, 2, 2);
   const uint32_t diffuse = 0xFFBFBFBFu;   /* 0.75 */
   const float d = 0xBF / 255.0f;
   struct Case {
      const char *name;
      uint32_t op;
      uint8_t texel;
      float want;
   } cases[] = {
      {"MODULATE4X of 0.5 and 0.75 gives 1.0", TC_MODULATE4X, 0x80, 1.0f},
      {"MODULATE4X of 0.25 and 0.75", TC_MODULATE4X, 0x40, 4 * d * 0x40 / 255.0f},
      {"MODULATE2X of 0.25 and 0.75", TC_MODULATE2X, 0x40, 2 * d * 0x40 / 255.0f},
      {"ADD of 0.25 and 0.75", TC_ADD, 0x40, d + 0x40 / 255.0f},
      {"SELECTARG1 takes the texel", TC_SELECTARG1, 0x40, 0x40 / 255.0f},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      uint8_t texels[16];
      memset(texels, c.texel, sizeof texels);
      Write(tex, SVGA3D_A8R8G8B8, texels, 2, 2, 4);
      TextureStage(tex, c.op);
      Draw(Quad(diffuse));
      const float want[3] = {c.want, c.want, c.want};
      std::vector<uint8_t> px = Read();
      EXPECT_TRUE(Near(Pixel(px, 4, 4), want));
      EXPECT_TRUE(Near(Pixel(px, 12, 12), want));
   }
}

/*
 * Every colour operation of a texture stage, drawn: stage 0 with argument 1
 * its texel, argument 2 the diffuse colour and argument 0 the texture
 * factor, each channel different, against the operation's formula.
 */
TEST_F(GLLegacyDrawTest, EachColourOperationGivesItsFormula)
{
   const uint32_t TA_TFACTOR = 1, TA_CURRENT = 2, TA_CONSTANT = 6, TA_ALPHA = 0x10,
                  TA_INVERT = 0x20;
   /*
    * Texel (0.75, 0.5, 0.25, 0.375), diffuse (0.125, 0.5, 0.875, 0.5),
    * factor (0.625, 0.375, 0.125, 0.25); the texel is stored B, G, R, A.
    */
   const uint8_t texel[4] = {0x40, 0x80, 0xC0, 0x60};
   const uint32_t diffuseArgb = 0x802080E0u;
   const uint32_t factorArgb = 0x40A06020u;
   struct Colour {
      float c[3], a;
   };
   auto unorm = [](uint32_t v) { return (float)v / 255.0f; };
   const Colour T = {{unorm(0xC0), unorm(0x80), unorm(0x40)}, unorm(0x60)};
   const Colour D = {{unorm(0x20), unorm(0x80), unorm(0xE0)}, unorm(0x80)};
   const Colour F = {{unorm(0xA0), unorm(0x60), unorm(0x20)}, unorm(0x40)};
   using Formula = float (*)(float a1, float a2, float a0, const float alphas[4]);
   /* alphas: argument 1's, the texel's, the diffuse colour's, the factor's. */
   struct Case {
      const char *name;
      uint32_t op, arg1, arg2, arg0;
      Formula f; /* null: the dot product of the three channels in each */
   } cases[] = {
      {"SELECTARG1", 2, TA_TEXTURE, TA_DIFFUSE, TA_TFACTOR,
       [](float a1, float, float, const float *) { return a1; }},
      {"SELECTARG2", 3, TA_TEXTURE, TA_DIFFUSE, TA_TFACTOR,
       [](float, float a2, float, const float *) { return a2; }},
      {"MODULATE", 4, TA_TEXTURE, TA_DIFFUSE, TA_TFACTOR,
       [](float a1, float a2, float, const float *) { return a1 * a2; }},
      {"ADD", 5, TA_TEXTURE, TA_DIFFUSE, TA_TFACTOR,
       [](float a1, float a2, float, const float *) { return a1 + a2; }},
      {"ADDSIGNED", 6, TA_TEXTURE, TA_DIFFUSE, TA_TFACTOR,
       [](float a1, float a2, float, const float *) { return a1 + a2 - 0.5f; }},
      {"SUBTRACT", 7, TA_DIFFUSE, TA_TEXTURE, TA_TFACTOR,
       [](float a1, float a2, float, const float *) { return a1 - a2; }},
      {"BLENDTEXTUREALPHA", 8, TA_TEXTURE, TA_DIFFUSE, TA_TFACTOR,
       [](float a1, float a2, float, const float *al) { return a1 * al[1] + a2 * (1 - al[1]); }},
      {"BLENDDIFFUSEALPHA", 9, TA_TEXTURE, TA_DIFFUSE, TA_TFACTOR,
       [](float a1, float a2, float, const float *al) { return a1 * al[2] + a2 * (1 - al[2]); }},
      {"BLENDCURRENTALPHA at stage 0 blends by the diffuse alpha", 10, TA_TEXTURE, TA_TFACTOR,
       TA_TFACTOR,
       [](float a1, float a2, float, const float *al) { return a1 * al[2] + a2 * (1 - al[2]); }},
      {"BLENDFACTORALPHA", 11, TA_TEXTURE, TA_DIFFUSE, TA_TFACTOR,
       [](float a1, float a2, float, const float *al) { return a1 * al[3] + a2 * (1 - al[3]); }},
      {"MODULATE2X", 12, TA_TEXTURE, TA_DIFFUSE, TA_TFACTOR,
       [](float a1, float a2, float, const float *) { return 2 * a1 * a2; }},
      {"MODULATE4X", 13, TA_TEXTURE, TA_DIFFUSE, TA_TFACTOR,
       [](float a1, float a2, float, const float *) { return 4 * a1 * a2; }},
      {"DOTPRODUCT3", 15, TA_TEXTURE, TA_TFACTOR, TA_DIFFUSE, nullptr},
      {"BLENDTEXTUREALPHAPM", 16, TA_TEXTURE, TA_DIFFUSE, TA_TFACTOR,
       [](float a1, float a2, float, const float *al) { return a1 + a2 * (1 - al[1]); }},
      {"ADDSIGNED2X", 17, TA_TEXTURE, TA_DIFFUSE, TA_TFACTOR,
       [](float a1, float a2, float, const float *) { return 2 * (a1 + a2 - 0.5f); }},
      {"ADDSMOOTH", 18, TA_TEXTURE, TA_DIFFUSE, TA_TFACTOR,
       [](float a1, float a2, float, const float *) { return a1 + a2 - a1 * a2; }},
      {"PREMODULATE of the last stage selects argument 1", 19, TA_TEXTURE, TA_DIFFUSE, TA_TFACTOR,
       [](float a1, float, float, const float *) { return a1; }},
      {"MODULATEALPHA_ADDCOLOR", 20, TA_TEXTURE, TA_DIFFUSE, TA_TFACTOR,
       [](float a1, float a2, float, const float *al) { return a1 + al[0] * a2; }},
      {"MODULATECOLOR_ADDALPHA", 21, TA_TEXTURE, TA_DIFFUSE, TA_TFACTOR,
       [](float a1, float a2, float, const float *al) { return a1 * a2 + al[0]; }},
      {"MODULATEINVALPHA_ADDCOLOR", 22, TA_TEXTURE, TA_DIFFUSE, TA_TFACTOR,
       [](float a1, float a2, float, const float *al) { return (1 - al[0]) * a2 + a1; }},
      {"MODULATEINVCOLOR_ADDALPHA", 23, TA_TEXTURE, TA_DIFFUSE, TA_TFACTOR,
       [](float a1, float a2, float, const float *al) { return (1 - a1) * a2 + al[0]; }},
      {"MULTIPLYADD", 25, TA_TEXTURE, TA_DIFFUSE, TA_TFACTOR,
       [](float a1, float a2, float a0, const float *) { return a1 * a2 + a0; }},
      {"LERP", 26, TA_TEXTURE, TA_DIFFUSE, TA_TFACTOR,
       [](float a1, float a2, float a0, const float *) { return a0 * a1 + (1 - a0) * a2; }},
      {"an operation past the table selects argument 1", 27, TA_TEXTURE, TA_DIFFUSE, TA_TFACTOR,
       [](float a1, float, float, const float *) { return a1; }},
      {"one minus the argument", 2, TA_TEXTURE | TA_INVERT, TA_DIFFUSE, TA_TFACTOR,
       [](float a1, float, float, const float *) { return a1; }},
      {"the argument's alpha replicated", 2, TA_TEXTURE | TA_ALPHA, TA_DIFFUSE, TA_TFACTOR,
       [](float a1, float, float, const float *) { return a1; }},
      {"the stage constant is one", 4, TA_CONSTANT, TA_DIFFUSE, TA_TFACTOR,
       [](float a1, float a2, float, const float *) { return a1 * a2; }},
      {"CURRENT before any stage is the diffuse colour", 2, TA_CURRENT, TA_TEXTURE, TA_TFACTOR,
       [](float a1, float, float, const float *) { return a1; }},
   };

   uint32_t tex = SolidTexture(texel);
   legacy->renderStates[SVGA3D_RS_TEXTUREFACTOR] = factorArgb;
   legacy->textureStages[0][SVGA3D_TS_CONSTANT] = 0x10203040u; /* never read */
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      TextureStage(tex, c.op);
      uint32_t *ts = legacy->textureStages[0];
      ts[SVGA3D_TS_COLORARG1] = c.arg1;
      ts[SVGA3D_TS_COLORARG2] = c.arg2;
      ts[SVGA3D_TS_COLORARG0] = c.arg0;
      Draw(Quad(diffuseArgb));
      auto source = [&](uint32_t arg, int ch) {
         const Colour &src = (arg & 0xF) == TA_TEXTURE   ? T
                             : (arg & 0xF) == TA_TFACTOR ? F
                                                         : D; /* DIFFUSE, CURRENT */
         float v = (arg & 0xF) == TA_CONSTANT ? 1.0f : (arg & TA_ALPHA) ? src.a : src.c[ch];
         return (arg & TA_INVERT) ? 1 - v : v;
      };
      auto alphaOf = [&](uint32_t arg) {
         const Colour &src = (arg & 0xF) == TA_TEXTURE ? T : (arg & 0xF) == TA_TFACTOR ? F : D;
         return (arg & 0xF) == TA_CONSTANT ? 1.0f : src.a;
      };
      const float alphas[4] = {alphaOf(c.arg1), T.a, D.a, F.a};
      float want[3];
      if (c.f == nullptr) {
         float dot = 0;
         for (int ch = 0; ch < 3; ch++) {
            dot += (source(c.arg1, ch) - 0.5f) * (source(c.arg2, ch) - 0.5f);
         }
         want[0] = want[1] = want[2] = 4 * dot;
      } else {
         for (int ch = 0; ch < 3; ch++) {
            want[ch] = c.f(source(c.arg1, ch), source(c.arg2, ch), source(c.arg0, ch), alphas);
         }
      }
      std::vector<uint8_t> px = Read();
      EXPECT_TRUE(Near(Pixel(px, 4, 4), want));
      EXPECT_TRUE(Near(Pixel(px, 12, 12), want));
   }
}

/*
 * Alpha operations and chains of stages, drawn: what reaches the target's
 * colour and alpha when stages hand their current value on, when a stage
 * ends the chain, and when an operation also fills alpha.
 */
TEST_F(GLLegacyDrawTest, StageChainsAndAlphaOperations)
{
   const uint32_t TA_TFACTOR = 1, TA_CURRENT = 2, TA_INVERT = 0x20;
   const uint32_t TC_DOTPRODUCT3 = 15;
   /* Texel (0.75, 0.5, 0.25, 0.375), diffuse (0.125, 0.5, 0.875, 0.5), factor (0.625, 0.375, 0.125, 0.25). */
   const uint8_t texel[4] = {0x40, 0x80, 0xC0, 0x60};
   legacy->renderStates[SVGA3D_RS_TEXTUREFACTOR] = 0x40A06020u;
   struct Stage {
      uint32_t colorOp, arg1, arg2, alphaOp, alphaArg1, alphaArg2;
   };
   const Stage off = {TC_DISABLE, 0, 0, TC_DISABLE, 0, 0};
   struct Case {
      const char *name;
      Stage stages[3];
      bool bound; /* stage 0's texture */
      float want[4];
   } cases[] = {
      {"alpha MODULATE of the texel's and the diffuse alphas",
       {{TC_SELECTARG1, TA_TEXTURE, 0, TC_MODULATE, TA_TEXTURE, TA_DIFFUSE}, off, off},
       true,
       {0.75f, 0.5f, 0.25f, 0.1875f}},
      {"alpha reading CURRENT after the stage's colour operation gets the diffuse alpha",
       {{TC_SELECTARG1, TA_TEXTURE, 0, TC_SELECTARG1, TA_CURRENT, 0}, off, off},
       true,
       {0.75f, 0.5f, 0.25f, 0.5f}},
      {"DOTPRODUCT3 fills alpha and the alpha operation is skipped",
       {{TC_DOTPRODUCT3, TA_TEXTURE, TA_DIFFUSE | TA_INVERT, TC_SELECTARG1, TA_TEXTURE, 0},
        off,
        off},
       true,
       {0.75f, 0.75f, 0.75f, 0.75f}},
      {"a second stage works on the first stage's result",
       {{TC_SELECTARG1, TA_TEXTURE, 0, TC_SELECTARG1, TA_TEXTURE, 0},
        {TC_MODULATE, TA_CURRENT, TA_TFACTOR, TC_ADD, TA_CURRENT, TA_TFACTOR},
        off},
       true,
       {0.75f * 0.625f, 0.5f * 0.375f, 0.25f * 0.125f, 0.625f}},
      {"a disabled stage ends the chain",
       {{TC_SELECTARG1, TA_TEXTURE, 0, TC_SELECTARG1, TA_TEXTURE, 0},
        off,
        {TC_SELECTARG1, TA_TFACTOR, 0, TC_SELECTARG1, TA_TFACTOR, 0}},
       true,
       {0.75f, 0.5f, 0.25f, 0.375f}},
      {"MODULATE of an unbound texture leaves the stage out",
       {{TC_MODULATE, TA_TEXTURE, TA_DIFFUSE, TC_SELECTARG1, TA_TEXTURE, 0}, off, off},
       false,
       {0.125f, 0.5f, 0.875f, 0.5f}},
   };

   uint32_t tex = SolidTexture(texel);
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      for (uint32_t s = 0; s < 3; s++) {
         uint32_t *ts = legacy->textureStages[s];
         const Stage &st = c.stages[s];
         ts[SVGA3D_TS_BIND_TEXTURE] = s == 0 && c.bound ? tex : kNone;
         ts[SVGA3D_TS_COLOROP] = st.colorOp;
         ts[SVGA3D_TS_COLORARG1] = st.arg1;
         ts[SVGA3D_TS_COLORARG2] = st.arg2;
         ts[SVGA3D_TS_ALPHAOP] = st.alphaOp;
         ts[SVGA3D_TS_ALPHAARG1] = st.alphaArg1;
         ts[SVGA3D_TS_ALPHAARG2] = st.alphaArg2;
      }
      Draw(Quad(0x802080E0u));
      std::vector<uint8_t> px = Read();
      for (uint32_t xy : {4u, 12u}) {
         uint32_t p = Pixel(px, xy, xy);
         EXPECT_TRUE(Near(p, c.want));
         EXPECT_NEAR((int)(p >> 24), (int)lroundf(c.want[3] * 255.0f), 2) << "alpha";
      }
   }
}

/*
 * Texture coordinates of the vertex program, drawn: stage 0 shows the
 * texel of a 2 x 2 texture (red, green / blue, white) that each quarter
 * of the target samples, for generated coordinates, texture transforms,
 * projected coordinates and a coordinate set the vertices lack.
 */
TEST_F(GLLegacyDrawTest, TextureCoordinatesFollowGenerationAndTransform)
{
   const uint32_t S = 1, T = 2, PROJECTED = 0x8000;
   struct Case {
      const char *name;
      uint32_t gen, flags, index;
      float rows[4][2]; /* x and y of the texture matrix's rows 0-3 */
      int want[4];      /* upper left, upper right, lower left, lower right */
   } cases[] = {
      {"the vertex coordinates as they are", 0, 0, 0, {}, {RED, GREEN, BLUE, WHITE}},
      {"two coordinates transformed, row 2 the translation",
       0,
       S | T,
       0,
       {{1, 0}, {0, 1}, {0.5f, 0}, {0, 0}},
       {GREEN, GREEN, WHITE, WHITE}},
      {"S alone also transforms two coordinates",
       0,
       S,
       0,
       {{1, 0}, {0, 1}, {0.5f, 0.5f}, {0, 0}},
       {WHITE, WHITE, WHITE, WHITE}},
      {"projected: divided by the last transformed coordinate",
       0,
       S | T | PROJECTED,
       0,
       {{1, 0}, {0, 1}, {0, 0}, {0, 0}},
       {WHITE, WHITE, BLUE, WHITE}},
      {"camera-space position: x and y of the vertex", 1, 0, 0, {}, {BLUE, WHITE, RED, GREEN}},
      {"camera-space normal, its z through row 2",
       2,
       S | T,
       0,
       {{0, 0}, {0, 0}, {-0.75f, -0.75f}, {0, 0}},
       {WHITE, WHITE, WHITE, WHITE}},
      {"reflection vector, its z through row 2",
       3,
       S | T,
       0,
       {{0, 0}, {0, 0}, {-0.75f, 0}, {0, 0}},
       {GREEN, GREEN, GREEN, GREEN}},
      {"sphere map at the centre, moved by row 2",
       4,
       S | T,
       0,
       {{1, 0}, {0, 1}, {-0.25f, 0.25f}, {0, 0}},
       {BLUE, BLUE, BLUE, BLUE}},
      {"a generation mode past 4 is the vertex coordinates",
       6,
       0,
       0,
       {},
       {RED, GREEN, BLUE, WHITE}},
      {"a missing coordinate set is (0, 0, 0, 1)", 0, 0, 5, {}, {RED, RED, RED, RED}},
      {"and transformed gives row 0",
       0,
       S | T,
       5,
       {{0.75f, 0.75f}, {0, 0}, {0, 0}, {0, 0}},
       {WHITE, WHITE, WHITE, WHITE}},
   };
   uint32_t tex = FourColourTexture(2, 2);
   TextureStage(tex, TC_SELECTARG1);
   uint32_t *ts = legacy->textureStages[0];
   float *m = legacy->transforms[SVGA3D_TRANSFORM_TEXTURE0];
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      ts[SVGA3D_TS_TEXCOORDGEN] = c.gen;
      ts[SVGA3D_TS_TEXTURETRANSFORMFLAGS] = c.flags;
      ts[SVGA3D_TS_TEXCOORDINDEX] = c.index;
      memset(m, 0, 16 * sizeof(float));
      for (int r = 0; r < 4; r++) {
         m[4 * r] = c.rows[r][0];
         m[4 * r + 1] = c.rows[r][1];
      }
      Draw(Quad(0xFF000000u));
      std::vector<uint8_t> px = Read();
      /* Away from the texel edges, where x or y of the position is +-0.5. */
      const uint32_t at[4][2] = {{2, 2}, {13, 2}, {2, 13}, {13, 13}};
      for (int q = 0; q < 4; q++) {
         SCOPED_TRACE(q);
         EXPECT_TRUE(Near(Pixel(px, at[q][0], at[q][1]), kFourColours[c.want[q]]));
      }
   }
}

/*
 * Where the vertex program puts the vertices, drawn: pre-transformed
 * vertices at their pixels, and vertex blending between world matrices,
 * the last matrix taking what the weights leave.
 */
TEST_F(GLLegacyDrawTest, PreTransformedAndBlendedVerticesLandWhereTheFormulasSay)
{
   const uint32_t DECL_FLOAT4 = 3, USAGE_BLENDWEIGHT = 1, USAGE_POSITIONT = 9;
   /* The lit pixels of row 8, or of column 3. */
   auto litOf = [&](bool column) {
      std::vector<uint8_t> px = Read();
      std::string lit;
      for (uint32_t i = 0; i < kSize; i++) {
         uint32_t p = column ? Pixel(px, 3, i) : Pixel(px, i, 8);
         lit += (p & 0xFFFFFF) != 0 ? '#' : '.';
      }
      return lit;
   };

   /*
    * A quad over pixels 0-7 and rows 0-11, given in pixels with 1/w = 1 and
    * moved by the half pixel that aligns a pre-transformed quad with the
    * pixels (pixel centres are at whole coordinates), so no edge lies on a
    * centre.
    */
   struct Transformed {
      float x, y, z, rhw;
      uint32_t argb;
   };
   const float x0 = -0.5f, y0 = -0.5f, x1 = 7.5f, y1 = 11.5f;
   std::vector<Transformed> quad = {{x0, y0, 0.5f, 1, kNone}, {x1, y0, 0.5f, 1, kNone},
                                    {x0, y1, 0.5f, 1, kNone}, {x1, y0, 0.5f, 1, kNone},
                                    {x1, y1, 0.5f, 1, kNone}, {x0, y1, 0.5f, 1, kNone}};
   elements = {{DECL_FLOAT4, 0, USAGE_POSITIONT, 0, vb, 0, sizeof(Transformed)},
               {DECL_D3DCOLOR, 0, USAGE_COLOR, 0, vb, 16, sizeof(Transformed)}};
   DrawBytes(quad.data(), quad.size() * sizeof quad[0], 6, 1, true);
   EXPECT_EQ(litOf(false), "########........") << "row 8";
   EXPECT_EQ(litOf(true), "############....") << "column 3";

   /* The left half of the target, moved by blending towards translated world matrices. */
   struct Blended {
      float x, y, z;
      float w0, w1;
      uint32_t argb;
   };
   FFPLegacyState *l = legacy.get();
   auto translateX = [&](uint32_t transform, float dx) {
      float *m = l->transforms[transform];
      memset(m, 0, 16 * sizeof(float));
      m[0] = m[5] = m[10] = m[15] = 1.0f;
      m[12] = dx;
   };
   translateX(SVGA3D_TRANSFORM_WORLD1, 1.0f);
   translateX(SVGA3D_TRANSFORM_WORLD2, 0.5f);
   translateX(SVGA3D_TRANSFORM_WORLD3, -1.0f);
   struct Case {
      const char *name;
      uint32_t blend;
      float w0, w1;
      const char *row8;
   } cases[] = {
      {"no blending", 0, 0.25f, 0.25f, "########........"},
      {"one weight: 0.5 of WORLD, 0.5 of WORLD1", 1, 0.5f, 0, "....########...."},
      {"two weights: 0 of WORLD, 0.5 of WORLD1, the rest of WORLD2", 2, 0, 0.5f,
       "......########.."},
      {"a weight of 1 keeps WORLD alone", 1, 1, 0, "########........"},
   };
   elements = {{DECL_FLOAT3, 0, USAGE_POSITION, 0, vb, 0, sizeof(Blended)},
               {DECL_FLOAT2, 0, USAGE_BLENDWEIGHT, 0, vb, 12, sizeof(Blended)},
               {DECL_D3DCOLOR, 0, USAGE_COLOR, 0, vb, 20, sizeof(Blended)}};
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      l->renderStates[SVGA3D_RS_VERTEXBLEND] = c.blend;
      std::vector<Blended> half = {
         {-1, 1, 0.5f, c.w0, c.w1, kNone},  {0, 1, 0.5f, c.w0, c.w1, kNone},
         {-1, -1, 0.5f, c.w0, c.w1, kNone}, {0, 1, 0.5f, c.w0, c.w1, kNone},
         {0, -1, 0.5f, c.w0, c.w1, kNone},  {-1, -1, 0.5f, c.w0, c.w1, kNone}};
      DrawBytes(half.data(), half.size() * sizeof half[0], 6, 1, false);
      EXPECT_EQ(litOf(false), c.row8);
   }
}

/*
 * Cylindrical wrapping of a line's texture coordinate, drawn: u from 0.9
 * to 0.1 across a 4-texel texture (red, green, blue, white) goes the short
 * way through 1.0 with wrapping on, the long way back through 0.5 without.
 */
TEST_F(GLLegacyDrawTest, WrappedLineCoordinatesTakeTheShortWayRound)
{
   uint32_t tex = FourColourTexture(4, 1);
   TextureStage(tex, TC_SELECTARG1);
   uint32_t *ts = legacy->textureStages[0];
   ts[SVGA3D_TS_ADDRESSU] = ts[SVGA3D_TS_ADDRESSV] = 1; /* wrap */
   /* Through the centres of row 8 (whole coordinates), from the left edge to the right. */
   const float y = 0.0f;
   const std::vector<Vertex> line = {{-1, y, 0.5f, 0, 0, -1, kNone, 0.9f, 0.5f},
                                     {1, y, 0.5f, 0, 0, -1, kNone, 0.1f, 0.5f}};
   struct Case {
      const char *name;
      uint32_t wrap0;
      int at6, at12;
   } cases[] = {
      {"without wrapping u passes 0.5", 0, BLUE, GREEN},
      {"wrapping u goes through 1.0", 1, WHITE, RED},
      {"wrapping only v leaves u alone", 2, BLUE, GREEN},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      legacy->renderStates[SVGA3D_RS_WRAP0] = c.wrap0;
      Draw(line, 3);
      std::vector<uint8_t> px = Read();
      EXPECT_TRUE(Near(Pixel(px, 6, 8), kFourColours[c.at6]));
      EXPECT_TRUE(Near(Pixel(px, 12, 8), kFourColours[c.at12]));
   }
}

/*
 * The specular colour of the lighting, drawn: added to the stages' result
 * when SPECULARENABLE is on, and nothing from a light the surface does not
 * face even where the half vector still does.
 */
TEST_F(GLLegacyDrawTest, SpecularLightIsAddedOnlyWhereTheLightReaches)
{
   FFPLegacyState *l = legacy.get();
   uint32_t *R = l->renderStates;
   R[SVGA3D_RS_LIGHTINGENABLE] = 1;
   R[SVGA3D_RS_VERTEXMATERIALENABLE] = 0; /* every colour from the material */
   for (float *c : {l->material.diffuse, l->material.specular}) {
      c[0] = c[1] = c[2] = c[3] = 1.0f;
   }
   l->material.shininess = 1.0f;
   FFPLight &light = l->lights[0];
   light.enabled = 1;
   light.type = SVGA3D_LIGHTTYPE_DIRECTIONAL;
   light.diffuse[0] = 0.25f; /* red */
   light.specular[2] = 0.5f; /* blue */
   const Vertex v = {0, 0, 0.5f, 0, 0, -1, 0xFFFFFFFFu, 0, 0};
   struct Case {
      const char *name;
      uint32_t specularEnable;
      float direction[3];
      float want[3];
   } cases[] = {
      {"head-on, specular on", 1, {0, 0, 1}, {0.25f, 0, 0.5f}},
      {"head-on, specular off", 0, {0, 0, 1}, {0.25f, 0, 0}},
      /* N.L = 0 while N.H = 0.707: neither diffuse nor specular. */
      {"at right angles to the normal", 1, {-1, 0, 0}, {0, 0, 0}},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      R[SVGA3D_RS_SPECULARENABLE] = c.specularEnable;
      memcpy(light.direction, c.direction, sizeof c.direction);
      Draw(Cover(v));
      EXPECT_TRUE(Near(Pixel(Read(), 8, 8), c.want));
   }
}

TEST_F(GLLegacyDrawTest, AColourKeyDropsTheMatchingR5G6B5Texel)
{
   uint32_t tex = Define(0x28, 2, SVGA3D_R5G6B5, 2, 2);
   const uint16_t texels[4] = {0xF800, 0x07E0, 0x001F, 0xFFFF};   /* red, green, blue, white */
   Write(tex, SVGA3D_R5G6B5, texels, 2, 2, 2);
   TextureStage(tex, TC_SELECTARG1);
   legacy->textureStages[0][SVGA3D_TS_COLOR_KEY_ENABLE] = 1;
   legacy->textureStages[0][SVGA3D_TS_COLOR_KEY] = 0x07E0;   /* green */
   Draw(Quad(0xFFFFFFFFu));
   std::vector<uint8_t> px = Read();
   EXPECT_EQ(Pixel(px, 4, 4) & 0xFFFFFF, 0xFF0000u);
   EXPECT_EQ(Pixel(px, 12, 4) & 0xFFFFFF, 0u) << "the keyed texel is discarded";
   EXPECT_EQ(Pixel(px, 4, 12) & 0xFFFFFF, 0x0000FFu);
   EXPECT_EQ(Pixel(px, 12, 12) & 0xFFFFFF, 0xFFFFFFu);
}

TEST_F(GLLegacyDrawTest, AlphaReferenceHalfWithLessEqualPasses128AndDrops129)
{
   uint32_t *R = legacy->renderStates;
   R[SVGA3D_RS_ALPHATESTENABLE] = 1;
   R[SVGA3D_RS_ALPHAFUNC] = 4;   /* less or equal */
   R[SVGA3D_RS_ALPHAREF] = FloatWord(0.5f);
   struct Case {
      uint32_t alpha;
      bool drawn;
   } cases[] = {{127, true}, {128, true}, {129, false}, {255, false}};
   for (const Case &c : cases) {
      SCOPED_TRACE(c.alpha);
      Draw(Cover({0, 0, 0.5f, 0, 0, -1, c.alpha << 24 | 0xFFFFFFu, 0, 0}));
      EXPECT_EQ((Pixel(Read(), 8, 8) & 0xFFFFFF) != 0, c.drawn);
   }
}

TEST_F(GLLegacyDrawTest, FlatShadingTakesTheFirstVertex)
{
   legacy->renderStates[SVGA3D_RS_SHADEMODE] = 1;
   std::vector<Vertex> t = Cover({0, 0, 0.5f, 0, 0, -1, 0, 0, 0});
   t[0].argb = 0xFFFF0000u;
   t[1].argb = 0xFF00FF00u;
   t[2].argb = 0xFF0000FFu;
   Draw(t);
   std::vector<uint8_t> px = Read();
   EXPECT_EQ(Pixel(px, 8, 8) & 0xFFFFFF, 0xFF0000u);
   EXPECT_EQ(Pixel(px, 1, 14) & 0xFFFFFF, 0xFF0000u);
   EXPECT_EQ(Pixel(px, 14, 1) & 0xFFFFFF, 0xFF0000u);
}

TEST_F(GLLegacyDrawTest, VertexAndPixelFogBlendTowardsTheFogColour)
{
   FFPLegacyState *l = legacy.get();
   uint32_t *R = l->renderStates;
   R[SVGA3D_RS_FOGENABLE] = 1;
   R[SVGA3D_RS_FOGCOLOR] = 0xFF0000FFu;   /* blue */
   R[SVGA3D_RS_FOGSTART] = FloatWord(0.0f);
   R[SVGA3D_RS_FOGEND] = FloatWord(1.0f);
   R[SVGA3D_RS_FOGDENSITY] = FloatWord(2.0f);
   Vertex v = {0, 0, 0.5f, 0, 0, -1, 0xFFFF0000u, 0, 0}; /* red */
   /* Pixel fog (fog type 2 in byte 2 of the mode) takes the pixel's depth. */
   const uint32_t pixelFog = 2u << 16;
   struct Case {
      const char *name;
      uint32_t mode;
      float z;
      float f;   /* the fraction of the vertex colour that stays */
   } cases[] = {
      {"linear", 3, 0.5f, 0.5f},
      {"exponential", 1, 0.5f, expf(-2.0f * 0.5f)},
      {"squared exponential", 2, 0.5f, expf(-(2.0f * 0.5f) * (2.0f * 0.5f))},
      {"linear pixel fog at depth 0.25", pixelFog | 3, 0.25f, 0.75f},
      {"exponential pixel fog at depth 0.25", pixelFog | 1, 0.25f, expf(-2.0f * 0.25f)},
      {"squared exponential pixel fog at depth 0.75", pixelFog | 2, 0.75f,
       expf(-(2.0f * 0.75f) * (2.0f * 0.75f))},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      R[SVGA3D_RS_FOGMODE] = c.mode;
      v.z = c.z;
      Draw(Cover(v));
      const float want[3] = {c.f, 0.0f, 1.0f - c.f};
      EXPECT_TRUE(Near(Pixel(Read(), 8, 8), want));
   }
}

TEST_F(GLLegacyDrawTest, APointOfSizeTenIsTenPixelsWide)
{
   FFPLegacyState *l = legacy.get();
   l->renderStates[SVGA3D_RS_POINTSIZE] = FloatWord(10.0f);
   /* At the target's centre: pixels 3-12 are inside a 10-pixel point. */
   Draw({{0, 0, 0.5f, 0, 0, -1, 0xFFFFFFFFu, 0, 0}}, 2);
   std::vector<uint8_t> px = Read();
   uint32_t lit = 0;
   for (uint32_t x = 0; x < kSize; x++) {
      lit += (Pixel(px, x, 8) & 0xFFFFFF) != 0;
   }
   EXPECT_EQ(lit, 10u);
   EXPECT_EQ(Pixel(px, 8, 8) & 0xFFFFFF, 0xFFFFFFu);
   EXPECT_EQ(Pixel(px, 2, 8) & 0xFFFFFF, 0u);
   EXPECT_EQ(Pixel(px, 13, 8) & 0xFFFFFF, 0u);
}

TEST_F(GLLegacyDrawTest, PointSpritesSpreadTheTextureOverThePoint)
{
   uint32_t tex = FourColourTexture(2, 2); /* red, green on the top row; blue, white below */
   TextureStage(tex, TC_SELECTARG1);
   legacy->renderStates[SVGA3D_RS_POINTSIZE] = FloatWord(10.0f);
   legacy->renderStates[SVGA3D_RS_POINTSPRITEENABLE] = 1;
   Shim3DCaps *caps = const_cast<Shim3DCaps *>(Shim3D_Caps());
   const uint8_t nativeSprites = caps->hasPointSprites;
   ASSERT_TRUE(nativeSprites) << "the GL backend draws sprites itself";
   struct {
      const char *name;
      uint8_t hasPointSprites;   /* off: the fixed-function geometry program makes them */
   } cases[] = {
      {"native sprites read the point coordinate", 1},
      {"fixed-function geometry program", 0},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      caps->hasPointSprites = c.hasPointSprites;
      Draw({{0, 0, 0.5f, 0, 0, -1, 0xFFFFFFFFu, 0, 0}}, 2);
      std::vector<uint8_t> px = Read();
      /* The point covers pixels 3-12; its quarters show the four texels. */
      EXPECT_EQ(Pixel(px, 5, 5) & 0xFFFFFF, 0xFF0000u);
      EXPECT_EQ(Pixel(px, 10, 5) & 0xFFFFFF, 0x00FF00u);
      EXPECT_EQ(Pixel(px, 5, 10) & 0xFFFFFF, 0x0000FFu);
      EXPECT_EQ(Pixel(px, 10, 10) & 0xFFFFFF, 0xFFFFFFu);
      EXPECT_EQ(Pixel(px, 1, 1) & 0xFFFFFF, 0u);
   }
   caps->hasPointSprites = nativeSprites;
}

}  // namespace
}  // namespace nvltest

namespace nvltest {
namespace {

/* Wide lines with the backend's line limit lowered to 1.0: llvmpipe's own keeps them off. */
class GLWideLinesTest : public GLLegacyDrawTest {
protected:
   void SetUp() override
   {
      GLLegacyDrawTest::SetUp();
      if (HasFatalFailure()) {
         return;
      }
      Shim3DCaps *caps = const_cast<Shim3DCaps *>(Shim3D_Caps());
      caps->maxAliasedLineWidth = caps->maxSmoothLineWidth = 1.0f;
      Shim3D_WideLinesExit();
      Shim3D_WideLinesInit();
      ASSERT_TRUE(Shim3D_WideLinesActive());
   }

   /* A white triangle drawn as 4-pixel-wide lines, its corner at the lower left. */
   std::vector<Vertex> WideWireframeTriangle()
   {
      legacy->renderStates[SVGA3D_RS_FILLMODE] = 2;
      legacy->renderStates[SVGA3D_RS_LINEWIDTH] = FloatWord(4.0f);
      std::vector<Vertex> t(3, {0, 0, 0.5f, 0, 0, -1, 0xFFFFFFFFu, 0, 0});
      t[0].x = -0.75f, t[0].y = -0.75f;
      t[1].x = 0.75f, t[1].y = -0.75f;
      t[2].x = -0.75f, t[2].y = 0.75f;
      return t;
   }

   /* Lit rows of column at, or lit columns of row at. */
   std::vector<uint32_t> Lit(bool columns, uint32_t at)
   {
      std::vector<uint8_t> px = Read();
      std::vector<uint32_t> lit;
      for (uint32_t i = 0; i < kSize; i++) {
         if ((Pixel(px, columns ? i : at, columns ? at : i) & 0xFFFFFF) != 0) {
            lit.push_back(i);
         }
      }
      return lit;
   }

   std::vector<uint32_t> LitRows(uint32_t x) { return Lit(false, x); }

   size_t LitPixels()
   {
      std::vector<uint8_t> px = Read();
      size_t n = 0;
      for (uint32_t y = 0; y < kSize; y++) {
         for (uint32_t x = 0; x < kSize; x++) {
            n += (Pixel(px, x, y) & 0xFFFFFF) != 0;
         }
      }
      return n;
   }

   /* One white line from (x0, y0) to (x1, y1), a list of exactly one primitive. */
   void DrawLine(float x0, float y0, float x1, float y1)
   {
      const Vertex line[2] = {{x0, y0, 0.5f, 0, 0, -1, 0xFFFFFFFFu, 0, 0},
                              {x1, y1, 0.5f, 0, 0, -1, 0xFFFFFFFFu, 0, 0}};
      Write(vb, SVGA3D_BUFFER, line, sizeof line, 1, 1);
      Shim3D_Clear(cid, legacy.get(), &dirty, 1, 0, 1.0f, 0, 0, nullptr);
      dirty = FFPLegacyDirty{};
      LegacyDrawRange range = {3, 1, kNone, 0, 0, 0, 0};
      ASSERT_EQ(DrawSlot()(cid, legacy.get(), &dirty, (uint32_t)elements.size(), elements.data(),
                           false, nullptr, 1, &range),
                0);
      MarkAll();
   }
};

TEST_F(GLWideLinesTest, ALineOfWidthFourCoversFourRows)
{
   const Vertex v = {0, 0, 0.5f, 0, 0, -1, 0xFFFFFFFFu, 0, 0};
   std::vector<Vertex> line(2, v);
   line[0].x = -1.0f;
   line[1].x = 1.0f;
   /* A native line first: one row, whichever of the two its fill rule takes. */
   Draw(line, 3);
   std::vector<uint32_t> native = LitRows(8);
   ASSERT_EQ(native.size(), 1u);
   for (float width : {2.0f, 4.0f, 6.0f}) {
      SCOPED_TRACE(width);
      legacy->renderStates[SVGA3D_RS_LINEWIDTH] = FloatWord(width);
      Draw(line, 3);
      std::vector<uint32_t> rows = LitRows(8);
      ASSERT_EQ(rows.size(), (size_t)width);
      EXPECT_EQ(rows.back() - rows.front() + 1, (uint32_t)width) << "one band";
      EXPECT_LE(rows.front(), native[0]);
      EXPECT_GE(rows.back(), native[0]);
      /* Centred on the line within the half pixel its edges may round by. */
      EXPECT_LE(abs((int)(rows.front() + rows.back()) - 2 * (int)native[0]), 1);
   }
}

/*
 * Both widening methods widen across the line, whichever axis it runs
 * along: the minor-axis method by the width rounded, the perpendicular
 * one (antialiased lines) by truncate((4 + 0.875) * 8) / 8 = 4.875.
 */
TEST_F(GLWideLinesTest, BothMethodsWidenAcrossTheLineAlongEitherAxis)
{
   const struct {
      const char *name;
      bool vertical, antialiased;
      size_t least, most;
   } rows[] = {
      {"HorizontalMinorAxis", false, false, 4, 4},
      {"VerticalMinorAxis", true, false, 4, 4},
      {"HorizontalPerpendicular", false, true, 4, 5},
      {"VerticalPerpendicular", true, true, 4, 5},
   };
   legacy->renderStates[SVGA3D_RS_LINEWIDTH] = FloatWord(4.0f);
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      legacy->renderStates[SVGA3D_RS_ANTIALIASEDLINEENABLE] = r.antialiased ? 1 : 0;
      if (r.vertical) {
         DrawLine(0, -1.0f, 0, 1.0f);
      } else {
         DrawLine(-1.0f, 0, 1.0f, 0);
      }
      std::vector<uint32_t> across = Lit(r.vertical, 8);
      ASSERT_GE(across.size(), r.least);
      ASSERT_LE(across.size(), r.most);
      EXPECT_EQ(across.back() - across.front() + 1, (uint32_t)across.size()) << "one band";
      /*
       * Along the line the band runs from edge to edge of the target; the
       * half-pixel shift of legacy positions may take one end row or
       * column off its pixel centre.
       */
      uint32_t middle = (across.front() + across.back()) / 2;
      std::vector<uint32_t> along = Lit(!r.vertical, middle);
      EXPECT_GE(along.size(), (size_t)kSize - 1);
      EXPECT_EQ(along.back() - along.front() + 1, (uint32_t)along.size());
   }
}

TEST_F(GLWideLinesTest, AWideWireframeTriangleHasThickEdgesAndAnEmptyInside)
{
   std::vector<Vertex> t = WideWireframeTriangle();
   Draw(t);
   /*
    * The bottom edge lies on row 14 of the target: below row 11 only its
    * band is lit in this column, at least three rows of it inside the target.
    */
   std::vector<uint32_t> rows = LitRows(8);
   EXPECT_GE(std::count_if(rows.begin(), rows.end(), [](uint32_t y) { return y >= 11; }), 3);
   std::vector<uint8_t> px = Read();
   EXPECT_EQ(Pixel(px, 5, 10) & 0xFFFFFF, 0u) << "the inside stays empty";
   EXPECT_NE(Pixel(px, 2, 8) & 0xFFFFFF, 0u) << "the left edge is thick";
   EXPECT_NE(Pixel(px, 3, 8) & 0xFFFFFF, 0u);
   EXPECT_EQ(legacy->renderStates[SVGA3D_RS_FILLMODE], 2u);
}

/*
 * The winding sign gives every edge's quad the winding of its triangle,
 * so culling takes a wide wireframe triangle whole or leaves it whole,
 * with either widening method.
 */
TEST_F(GLWideLinesTest, CullingTakesAWideWireframeTriangleWholeByItsWinding)
{
   std::vector<Vertex> t = WideWireframeTriangle();
   const std::vector<Vertex> reversed = {t[0], t[2], t[1]};
   for (uint32_t antialiased : {0u, 1u}) {
      SCOPED_TRACE(antialiased ? "perpendicular" : "minor axis");
      legacy->renderStates[SVGA3D_RS_ANTIALIASEDLINEENABLE] = antialiased;
      legacy->renderStates[SVGA3D_RS_CULLMODE] = 1;
      Draw(t);
      size_t whole = LitPixels();
      Draw(reversed);
      size_t wholeReversed = LitPixels();
      ASSERT_GT(whole, 0u);
      ASSERT_GT(wholeReversed, 0u);
      legacy->renderStates[SVGA3D_RS_CULLMODE] = 3;
      Draw(t);
      size_t kept = LitPixels();
      Draw(reversed);
      size_t keptReversed = LitPixels();
      EXPECT_TRUE((kept == 0) != (keptReversed == 0)) << kept << " and " << keptReversed;
      EXPECT_TRUE(kept == 0 || kept == whole) << kept << " of " << whole;
      EXPECT_TRUE(keptReversed == 0 || keptReversed == wholeReversed)
         << keptReversed << " of " << wholeReversed;
   }
   legacy->renderStates[SVGA3D_RS_CULLMODE] = 1;
}

}  // namespace
}  // namespace nvltest
