/*
 * glSM1ValueTest.cpp --
 *
 *    Guest shader-model 1-3 programs by value on Mesa (llvmpipe): the
 *    token streams go through the vertex and pixel translators, the URGO
 *    they give is defined through the backend's shader slot and drawn as
 *    a quad into a float target, so that values such as FLT_MAX survive
 *    the read-back. The groundwork shared by both stages, the vertex
 *    instructions whose results the printed programs cannot show, and
 *    ps_1_x sampling of the signed bump formats with their emulation
 *    forced in the caps (texel addressing, decoding and filtering against
 *    a CPU reference).
 */
#include "glShaderFixture.h"

#include <float.h>
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "../../../lib/stateFFP/test/psStreams.h"
#include "GLDrawState.h"
#include "GLRenderer.h"
#include "GLSampler.h"
#include "GLSurface.h"
#include "GLTextureView.h"
#include "renderOps.h"
#include "shaderTransPS1.h"
#include "stateFFPKey.h"
#include "svga3dBlt.h"
#include "urgoPrint.h"

namespace nvltest {
namespace {

constexpr uint32_t kSize = 16;

/* Opcodes of the token streams. */
enum : uint32_t {
   OP_MOV = 1, OP_ADD = 2, OP_MAD = 4, OP_MUL = 5, OP_RCP = 6, OP_RSQ = 7, OP_LIT = 16,
   OP_CALL = 19, OP_LOOP = 27, OP_RET = 28, OP_ENDLOOP = 29, OP_LABEL = 30, OP_DCL = 31,
   OP_REP = 38, OP_ENDREP = 39, OP_MOVA = 46, OP_DEFI = 48, OP_TEX = 66, OP_EXPP = 78,
   OP_LOGP = 79, OP_DEF = 81,
};

/* Translated words, freed with the record. */
struct Program {
   uint32_t *words = nullptr;
   std::string text;
   Program() = default;
   Program(const Program &) = delete;
   Program &operator=(const Program &) = delete;
   ~Program()
   {
      if (words != nullptr) {
         UrgoProgram_Free(words);
      }
   }
   void Take(UrgoEmitContext *b)
   {
      UrgoProgramInfo info;
      UrgoEmit_Finish(b, &info, nullptr);
      words = info.words;
      StateRef_Free(&info.stateRefs);
      char *printed = UrgoPrint_ProgramPlain(words);
      text = printed;
      free(printed);
   }
};

/* Every input fed, no clip planes, no point size. */
FFPKey
VertexKey()
{
   FFPKey key;
   memset(&key, 0, sizeof key);
   key.vertexInputMask = 0xFFFF;
   return key;
}

bool
TranslateVS(const std::vector<uint32_t> &tokens, Program *out)
{
   FFPKey key = VertexKey();
   Shim3DCaps caps;
   memset(&caps, 0, sizeof caps);
   VSInputUsageMap map;
   std::vector<uint32_t> exact(tokens);
   UrgoEmitContext *b = UrgoEmit_Create(URGO_STAGE_VERT);
   bool ok = ShaderTransVS_Translate(b, (uint32_t)exact.size(), exact.data(), &key, &caps, &map);
   if (ok) {
      out->Take(b);
   }
   UrgoEmit_Destroy(b);
   return ok;
}

bool
TranslatePS(const std::vector<uint32_t> &tokens, const FFPKey &key, const Shim3DCaps &caps,
            Program *out)
{
   std::vector<uint32_t> exact(tokens);
   UrgoEmitContext *b = UrgoEmit_Create(URGO_STAGE_FRAG);
   bool ok;
   if (((tokens[0] >> 8) & 0xFF) == 1) {
      ok = ShaderTransPS_TranslatePS1(b, &key, (uint32_t)exact.size(), exact.data(), &caps);
   } else {
      ok = ShaderTransPS_Translate(b, &key, reinterpret_cast<const uint8_t *>(&key) + 200,
                                   (uint32_t)exact.size(), exact.data(), &caps);
   }
   if (ok) {
      out->Take(b);
   }
   UrgoEmit_Destroy(b);
   return ok;
}

struct Float4 {
   float v[4];
};

class GLSM1ValueTest : public GLContextFixture {
protected:
   void SetUp() override
   {
      GLContextFixture::SetUp();
      StartContext();
      if (HasFatalFailure()) {
         return;
      }
      memset(&glManager.dirtyState, 0, sizeof glManager.dirtyState);
      shim.firstUASlot = -1;
      legacy.reset(new FFPLegacyState());
      memset(legacy.get(), 0, sizeof *legacy);
      shim.legacy = legacy.get();
      target = Make(20, SVGA3D_R32G32B32A32_FLOAT, kSize, kSize, GLSURF_BIND_RT);
      ASSERT_NE(target, nullptr);
      targetView = View(GLVIEW_TYPE_RT, 20, SVGA3D_R32G32B32A32_FLOAT);
      ASSERT_NE(targetView, nullptr);
      Quad();
   }

   void TearDown() override
   {
      if (glManager.initialized) {
         memset(glManager.attachedViews, 0, sizeof glManager.attachedViews);
         memset(glManager.boundShaders, 0, sizeof glManager.boundShaders);
         kesh_glBindFramebuffer(GL_FRAMEBUFFER, 0);
         for (int32_t id : {1, 2}) {
            if (glManager.shaders[id + 1] != nullptr) {
               glShim3DBackendOps.DestroyShader((uint32_t)id);
            }
         }
      }
      for (GLSampler *s : samplers) {
         GLSampler_Release(s);
      }
      for (GLTextureView *v : views) {
         GLTextureView_Destroy(v);
      }
      for (GLSurface *s : made) {
         glManager.surfaces[s->id + 1] = nullptr;
         GLSurface_Destroy(s);
      }
      GLContextFixture::TearDown();
   }

   GLSurface *Make(uint32_t id, uint32_t format, uint32_t width, uint32_t height,
                   uint32_t bindFlags, uint32_t dimension = GLSURF_DIM_2D)
   {
      GLSurface *s = GLSurface_CreateSurface(id, format, dimension, 0, bindFlags, 0, 1, 0, 0,
                                             width, height, 1, 1, 0);
      if (s != nullptr) {
         made.push_back(s);
         glManager.surfaces[id + 1] = s;
      }
      return s;
   }

   GLTextureView *View(uint32_t type, uint32_t id, uint32_t format)
   {
      GLTextureView *v =
         GLTextureView_CreateEx(type, id, format, GLVIEW_DIM_2D, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0);
      if (v != nullptr) {
         views.push_back(v);
      }
      return v;
   }

   /*
    * Two triangles over the target: register 0 (2.75, 0.5, 0.75, 1) for
    * the vertex programs to read, register 1 the position, register 2 the
    * texture coordinate the pixel rows set.
    */
   void Quad(float u = 0, float v = 0)
   {
      const float corners[6][2] = {{-1, -1}, {1, -1}, {-1, 1}, {-1, 1}, {1, -1}, {1, 1}};
      for (int i = 0; i < 6; i++) {
         const float row[12] = {input[0], input[1], input[2], input[3], corners[i][0],
                                corners[i][1], 0.5f, 1, u, v, 0, 1};
         memcpy(&vertices[i * 12], row, sizeof row);
      }
      if (vb == nullptr) {
         vb = Make(60, SVGA3D_BUFFER, sizeof vertices, 1, GLSURF_BIND_VB, GLSURF_DIM_BUFFER);
         ASSERT_NE(vb, nullptr);
      }
      GLState_BindBuffer(GLBUF_ARRAY, vb->glName);
      kesh_glBufferSubData(GL_ARRAY_BUFFER, 0, sizeof vertices, vertices);
      layout = {};
      for (uint32_t e = 0; e < 3; e++) {
         layout.elements[e] = {0, 16 * e, SVGA3D_R32G32B32A32_FLOAT, 0, 0, e};
      }
      layout.count = 3;
      layout.slotMask = 1;
      layout.highestRegister = 2;
      layout.definedByGuest = 1;
      shim.elementLayout = &layout;
      shim.vertexBuffers[0] = {60, 48, 0, 0};
   }

   /* Shader `id` of `stage` defined through the backend's URGO slot. */
   void Define(uint32_t stage, int32_t id, const uint32_t *words)
   {
      glShim3DBackendOps.DefineShaderURGO(stage, (uint32_t)id, words, nullptr);
      ASSERT_NE(glManager.shaders[id + 1], nullptr);
      shim.shaders[stage == URGO_STAGE_VERT ? 0 : 1].id = id;
   }

   void DefineText(uint32_t stage, int32_t id, const char *text)
   {
      uint32_t *w = UrgoText_Parse(text, nullptr, nullptr);
      ASSERT_NE(w, nullptr) << text;
      Define(stage, id, w);
      UrgoProgram_Free(w);
   }

   /* The quad drawn over a cleared target; the centre pixel's four floats. */
   Float4 Draw()
   {
      for (Shim3DScissor &s : shim.scissors) {
         s = {0, 0, kSize, kSize};
      }
      for (Shim3DViewport &v : shim.viewports) {
         v = {0, 0, (float)kSize, (float)kSize, 0, 1};
      }
      memset(&shim.rs, 0, sizeof shim.rs);
      shim.rs.stencilMask = shim.rs.stencilWriteMask = 0xFF;
      shim.rs.multiSampleMask = 0xFFFFFFFFu;
      shim.rs.cullMode = 1;
      shim.rs.fillMode = 3;
      shim.rs.depthClipEnable = 1;
      shim.rs.lineWidth = 1.0f;
      shim.topology = 1;
      shim.renderTargets[0] = targetView;
      shim.depthStencil = nullptr;

      Shim3DDirtyState dirty = {};
      Shim3D_SetAllDirty(&dirty);
      dirty.viewportCount = dirty.scissorCount = 1;
      dirty.vertexBufferCount = 1;
      glManager.dirtyState.flags |= SHIM3D_DIRTY_RENDER_TARGETS;
      GLDrawAttachments att = {};
      EXPECT_TRUE(GLDraw_GatherAttachments(&shim, 0, &att));
      GLFBO *fbo = GLFBO_BindRenderTargets(SHIM3D_DIRTY_RENDER_TARGETS, att.views);
      EXPECT_NE(fbo, nullptr);
      kesh_glDisablei(GL_SCISSOR_TEST, 0);
      kesh_glColorMask(1, 1, 1, 1);
      kesh_glClearColor(-7, -7, -7, -7);
      kesh_glClear(GL_COLOR_BUFFER_BIT);
      glDrawState.pointSprite = 0;
      EXPECT_EQ(GLDraw_Draw(kContext, &shim, &dirty, 6, 0), 0);
      EXPECT_EQ(kesh_glGetError(), (GLenum)GL_NO_ERROR) << log->Text();

      Float4 out = {{-9, -9, -9, -9}};
      fbo = GLFBO_BindRenderTargets(SHIM3D_DIRTY_RENDER_TARGETS, att.views);
      kesh_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo->name);
      GLState_SetPackRowLength(0);
      kesh_glReadPixels(kSize / 2, kSize / 2, 1, 1, GL_RGBA, GL_FLOAT, out.v);
      return out;
   }

   /* A vertex program drawn with a pixel program that writes its first generic output. */
   Float4 DrawVertexProgram(const std::vector<uint32_t> &tokens, std::string *text)
   {
      Program vs;
      EXPECT_TRUE(TranslateVS(tokens, &vs));
      if (vs.words == nullptr) {
         return {{NAN, NAN, NAN, NAN}};
      }
      *text = vs.text;
      Define(URGO_STAGE_VERT, 1, vs.words);
      DefineText(URGO_STAGE_FRAG, 2, kShowPS);
      return Draw();
   }

   /* A pixel program drawn after a vertex program passing the texture coordinate on. */
   Float4 DrawPixelProgram(const std::vector<uint32_t> &tokens, const FFPKey &key,
                           const Shim3DCaps &caps, std::string *text)
   {
      Program ps;
      EXPECT_TRUE(TranslatePS(tokens, key, caps, &ps));
      if (ps.words == nullptr) {
         return {{NAN, NAN, NAN, NAN}};
      }
      *text = ps.text;
      DefineText(URGO_STAGE_VERT, 1, kPassVS);
      Define(URGO_STAGE_FRAG, 2, ps.words);
      return Draw();
   }

   static constexpr float input[4] = {2.75f, 0.5f, 0.75f, 1.0f};
   static constexpr const char *kShowPS =
      "FRAG\nDCL IN[0], GENERIC[0], CONSTANT\nDCL OUT[0], COLOR\n0: MOV OUT[0], IN[0]\n1: RET\n";
   static constexpr const char *kPassVS =
      "VERT\nDCL IN[1], POSITION\nDCL IN[2], GENERIC[0]\nDCL OUT[0], POSITION\n"
      "DCL OUT[1], GENERIC[0]\n0: MOV OUT[0], IN[1]\n1: MOV OUT[1], IN[2]\n2: RET\n";

   std::unique_ptr<FFPLegacyState> legacy;
   GLSurface *target = nullptr, *vb = nullptr;
   GLTextureView *targetView = nullptr;
   Shim3DElementLayout layout = {};
   float vertices[6 * 12] = {};
   std::vector<GLTextureView *> views;
   std::vector<GLSurface *> made;
   std::vector<GLSampler *> samplers;
};

std::string
Show(const Float4 &f)
{
   char buf[128];
   snprintf(buf, sizeof buf, "(%.9g, %.9g, %.9g, %.9g)", f.v[0], f.v[1], f.v[2], f.v[3]);
   return buf;
}

::testing::AssertionResult
Near(const Float4 &got, const float want[4], float tolerance)
{
   for (int c = 0; c < 4; c++) {
      float t = tolerance * fmaxf(1.0f, fabsf(want[c]));
      if (!(fabsf(got.v[c] - want[c]) <= t) && !(got.v[c] == want[c])) {
         return ::testing::AssertionFailure()
                << "got " << Show(got) << ", want " << Show({{want[0], want[1], want[2], want[3]}});
      }
   }
   return ::testing::AssertionSuccess();
}

/* Relative to register aL: the loop counter's constant read. */
constexpr uint32_t kRelAL = 0x80000000u | (kAL & 7) << 28 | (kAL >> 3) << 11;

/* Groundwork shared by both stages: reciprocals, loops and repeats by value. */
TEST_F(GLSM1ValueTest, SharedInstructionsGiveTheGuestsValues)
{
   /* c10 to c16 hold 2^(n - 8) in x and 1 in w: a sum tells which were read. */
   for (uint32_t n = 8; n <= 16; n++) {
      float *c = legacy->shaderConsts[0].floats[n];
      c[0] = ldexpf(1.0f, (int)n - 8), c[1] = (float)n, c[2] = 0, c[3] = 1;
   }
   const float kMax = FLT_MAX;
   struct Row {
      const char *name;
      bool pixel;
      std::vector<uint32_t> tokens;
      float want[4];
   } rows[] = {
      {"rcp of 0 is the largest float", false,
       VsStream(2, 0).Dcl(0, 0, Dst(kV, 1)).Def(0, 0, 4, -4, 0.25f)
          .Op(OP_MOV, {Dst(kRast, 0), Src(kV, 1)})
          .Op(OP_RCP, {Dst(kO, 0), Src(kC, 0, Swz(0, 0, 0, 0))}).End(),
       {kMax, kMax, kMax, kMax}},
      {"rsq of -4 reads its magnitude", false,
       VsStream(2, 0).Dcl(0, 0, Dst(kV, 1)).Def(0, 0, 4, -4, 0.25f)
          .Op(OP_MOV, {Dst(kRast, 0), Src(kV, 1)})
          .Op(OP_RSQ, {Dst(kO, 0), Src(kC, 0, Swz(2, 2, 2, 2))}).End(),
       {0.5f, 0.5f, 0.5f, 0.5f}},
      {"rcp of 0 in a pixel program is the largest float", true,
       PsStream(2, 0).Def(0, 0, 4, -4, 0.25f)
          .Op(OP_RCP, {Dst(kR, 0), Src(kC, 0, Swz(0, 0, 0, 0))})
          .Op(OP_MOV, {Dst(kOC, 0), Src(kR, 0)}).End(),
       {kMax, kMax, kMax, kMax}},
      {"rsq of -4 in a pixel program reads its magnitude", true,
       PsStream(2, 0).Def(0, 0, 4, -4, 0.25f)
          .Op(OP_RSQ, {Dst(kR, 0), Src(kC, 0, Swz(2, 2, 2, 2))})
          .Op(OP_MOV, {Dst(kOC, 0), Src(kR, 0)}).End(),
       {0.5f, 0.5f, 0.5f, 0.5f}},
      {"aL reads 10, 12 and 14 in a loop of three from 10 by 2", false,
       VsStream(2, 0).Dcl(0, 0, Dst(kV, 1))
          .Op(OP_DEFI, {Dst(kI, 0), 3, 10, 2, 0})
          .Op(OP_MOV, {Dst(kRast, 0), Src(kV, 1)})
          .Op(OP_MOV, {Dst(kR, 0), Src(kC, 20)})
          .Op(OP_LOOP, {Src(kAL, 0), Src(kI, 0)})
          .Op(OP_ADD, {Dst(kR, 0), Src(kR, 0), Src(kC, 0, kXYZW, 0, true), kRelAL})
          .Op(OP_ENDLOOP, {})
          .Op(OP_MOV, {Dst(kO, 0), Src(kR, 0)}).End(),
       {4 + 16 + 64, 36, 0, 3}},
      {"rep 0 never runs its body", false,
       VsStream(2, 0).Dcl(0, 0, Dst(kV, 1))
          .Op(OP_DEFI, {Dst(kI, 1), 0, 0, 0, 0})
          .Def(1, 5, 5, 5, 5).Def(2, 1, 1, 1, 1)
          .Op(OP_MOV, {Dst(kRast, 0), Src(kV, 1)})
          .Op(OP_MOV, {Dst(kR, 0), Src(kC, 1)})
          .Op(OP_REP, {Src(kI, 1)})
          .Op(OP_ADD, {Dst(kR, 0), Src(kR, 0), Src(kC, 2)})
          .Op(OP_ENDREP, {})
          .Op(OP_MOV, {Dst(kO, 0), Src(kR, 0)}).End(),
       {5, 5, 5, 5}},
      {"rep 3 runs its body three times", false,
       VsStream(2, 0).Dcl(0, 0, Dst(kV, 1))
          .Op(OP_DEFI, {Dst(kI, 1), 3, 0, 0, 0})
          .Def(1, 5, 5, 5, 5).Def(2, 1, 1, 1, 1)
          .Op(OP_MOV, {Dst(kRast, 0), Src(kV, 1)})
          .Op(OP_MOV, {Dst(kR, 0), Src(kC, 1)})
          .Op(OP_REP, {Src(kI, 1)})
          .Op(OP_ADD, {Dst(kR, 0), Src(kR, 0), Src(kC, 2)})
          .Op(OP_ENDREP, {})
          .Op(OP_MOV, {Dst(kO, 0), Src(kR, 0)}).End(),
       {8, 8, 8, 8}},
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      std::string text;
      Float4 got = r.pixel ? DrawPixelProgram(r.tokens, PsKey(PsSetup{}), PsCaps(PsSetup{}), &text)
                           : DrawVertexProgram(r.tokens, &text);
      EXPECT_TRUE(Near(got, r.want, 1e-6f)) << text;
   }
}

/* Vertex-only instructions and the address register by value. */
TEST_F(GLSM1ValueTest, VertexInstructionsGiveTheGuestsValues)
{
   float *c = legacy->shaderConsts[0].floats[0];
   c[0] = 2.7f, c[1] = 0, c[2] = 0, c[3] = 0;
   const float lit[4] = {0.5f, 0.25f, 0, 2};
   memcpy(legacy->shaderConsts[0].floats[1], lit, sizeof lit);
   for (uint32_t n = 10; n <= 16; n++) {
      float *k = legacy->shaderConsts[0].floats[n];
      k[0] = k[1] = k[2] = k[3] = (float)n;
   }
   const float kMax = FLT_MAX;
   struct Row {
      const char *name;
      std::vector<uint32_t> tokens;
      float want[4];
   } rows[] = {
      {"mov into a0 of 2.7 gives 2 in vs_1_1",
       VsStream(1, 1).Dcl(0, 0, Dst(kV, 1))
          .Op(OP_MOV, {Dst(kRast, 0), Src(kV, 1)})
          .Op(OP_MOV, {Dst(kA, 0, 0x1), Src(kC, 0, Swz(0, 0, 0, 0))})
          .Op(OP_MOV, {Dst(kO, 0), Src(kC, 10, Swz(0, 0, 0, 0), 0, true)}).End(),
       {12, 12, 12, 12}},
      {"mova of 2.7 gives 3 in vs_2_0",
       VsStream(2, 0).Dcl(0, 0, Dst(kV, 1))
          .Op(OP_MOV, {Dst(kRast, 0), Src(kV, 1)})
          .Op(OP_MOVA, {Dst(kA, 0, 0x1), Src(kC, 0, Swz(0, 0, 0, 0))})
          .Op(OP_MOV, {Dst(kO, 0), Src(kC, 10, kXYZW, 0, true), Src(kA, 0, Swz(0, 0, 0, 0))})
          .End(),
       {13, 13, 13, 13}},
      {"expp of v0.x in vs_1_1 gives 2^floor, the fraction and the power",
       VsStream(1, 1).Dcl(0, 0, Dst(kV, 1)).Dcl(5, 0, Dst(kV, 0))
          .Op(OP_MOV, {Dst(kRast, 0), Src(kV, 1)})
          .Op(OP_EXPP, {Dst(kO, 0), Src(kV, 0, Swz(0, 0, 0, 0))}).End(),
       {4, 0.75f, 6.72717132f, 1}},
      {"expp of v0.x in vs_2_0 is the power in every lane",
       VsStream(2, 0).Dcl(0, 0, Dst(kV, 1)).Dcl(5, 0, Dst(kV, 0))
          .Op(OP_MOV, {Dst(kRast, 0), Src(kV, 1)})
          .Op(OP_EXPP, {Dst(kO, 0), Src(kV, 0, Swz(0, 0, 0, 0))}).End(),
       {6.72717132f, 6.72717132f, 6.72717132f, 6.72717132f}},
      {"lit of (0.5, 0.25, 0, 2) is (1, 0.5, 0.0625, 1)",
       VsStream(1, 1).Dcl(0, 0, Dst(kV, 1))
          .Op(OP_MOV, {Dst(kRast, 0), Src(kV, 1)})
          .Op(OP_LIT, {Dst(kO, 0), Src(kC, 1)}).End(),
       {1, 0.5f, 0.0625f, 1}},
      {"logp of 0 in vs_1_1 is the most negative float with mantissa 0",
       VsStream(1, 1).Dcl(0, 0, Dst(kV, 1))
          .Op(OP_MOV, {Dst(kRast, 0), Src(kV, 1)})
          .Op(OP_LOGP, {Dst(kO, 0), Src(kC, 0, Swz(1, 1, 1, 1))}).End(),
       {-kMax, 0, -kMax, 1}},
      {"logp of 0 in vs_2_0 is the most negative float in every lane",
       VsStream(2, 0).Dcl(0, 0, Dst(kV, 1))
          .Op(OP_MOV, {Dst(kRast, 0), Src(kV, 1)})
          .Op(OP_LOGP, {Dst(kO, 0), Src(kC, 0, Swz(1, 1, 1, 1))}).End(),
       {-kMax, -kMax, -kMax, -kMax}},
      {"logp of 2.7 in vs_1_1 splits exponent and mantissa",
       VsStream(1, 1).Dcl(0, 0, Dst(kV, 1))
          .Op(OP_MOV, {Dst(kRast, 0), Src(kV, 1)})
          .Op(OP_LOGP, {Dst(kO, 0), Src(kC, 0, Swz(0, 0, 0, 0))}).End(),
       {1, 1.35f, 1.43295941f, 1}},
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      std::string text;
      Float4 got = DrawVertexProgram(r.tokens, &text);
      EXPECT_TRUE(Near(got, r.want, 2e-6f)) << text;
   }
}

}  // namespace
}  // namespace nvltest
