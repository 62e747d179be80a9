/*
 * glSM1ValueTest.cpp --
 *
 *    Guest shader-model 1-3 programs by value on Mesa (llvmpipe): the
 *    token streams go through the vertex and pixel translators, the URGO
 *    they give is defined through the backend's shader slot and drawn as
 *    a quad into a float target, so that values such as FLT_MAX survive
 *    the read-back. The groundwork shared by both stages (reciprocals,
 *    loops and repeats, ps_3_0 input indexing), the vertex instructions
 *    whose results the printed programs cannot show (address register,
 *    expp, lit, logp, texldl), and sampling of the signed bump formats
 *    with their emulation forced in the caps: texel addressing, decoding
 *    per format and sampler swizzle, and 2D, volume and cube filtering
 *    against a CPU reference.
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

// The quad carries the same input and texture coordinate at all six vertices, so the pixels it
// covers get the same value and the choice of the centre one for the read-back is free.
constexpr uint32_t kSize = 16;

/* Opcodes of the token streams. */
enum : uint32_t {
   OP_MOV = 1, OP_ADD = 2, OP_MAD = 4, OP_RCP = 6, OP_RSQ = 7, OP_LOG = 15, OP_LIT = 16,
   OP_LOOP = 27, OP_ENDLOOP = 29, OP_REP = 38, OP_ENDREP = 39, OP_MOVA = 46, OP_DEFI = 48,
   OP_TEX = 66, OP_EXPP = 78, OP_LOGP = 79, OP_TEXLDL = 95,
};

/* Translated words and the state references they read, freed with the record. */
struct Program {
   // Owned by this record from Take on. Null means the translator refused the program, which is
   // what the callers test before defining it.
   uint32_t *words = nullptr;
   std::string text;
   StateRefTable refs = {};
   Program() = default;
   // The destructor frees the words and the references, so a copy would free both a second time.
   Program(const Program &) = delete;
   Program &operator=(const Program &) = delete;
   ~Program()
   {
      // Take fills the words and the reference table together, so non-null words also say that
      // there is a table to free.
      if (words != nullptr) {
         UrgoProgram_Free(words);
         StateRef_Free(&refs);
      }
   }
   // Ends the emission and takes over its results: the words, the state references, and a printed
   // form that the tests append to their failure messages. Call it once per record, after a
   // successful translation and before the emit context is destroyed, because it overwrites the
   // words without freeing earlier ones.
   void Take(UrgoEmitContext *b)
   {
      UrgoProgramInfo info;
      UrgoEmit_Finish(b, &info, nullptr);
      words = info.words;
      // The table has to leave the local info before it goes out of scope;
      // BumpEnvironmentInstructionsPerturbTheNextStage evaluates it after the emit context is
      // gone.
      StateRef_Move(&info.stateRefs, &refs);
      char *printed = UrgoPrint_ProgramPlain(words);
      // The printed string is copied here because the buffer is released on the next line.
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

// Translates a vertex token stream into `out`. When the translator refuses the stream, `out` keeps
// its null words and the function returns false; the emit context is destroyed on both paths.
bool
TranslateVS(const std::vector<uint32_t> &tokens, Program *out)
{
   FFPKey key = VertexKey();
   Shim3DCaps caps;
   memset(&caps, 0, sizeof caps);
   VSInputUsageMap map;
   // A private copy gives the translator a buffer made for this stream, where the caller's vector
   // may have spare capacity behind its last token.
   std::vector<uint32_t> exact(tokens);
   UrgoEmitContext *b = UrgoEmit_Create(URGO_STAGE_VERT);
   bool ok = ShaderTransVS_Translate(b, (uint32_t)exact.size(), exact.data(), &key, &caps, &map);
   if (ok) {
      out->Take(b);
   }
   UrgoEmit_Destroy(b);
   return ok;
}

// The pixel counterpart of TranslateVS, with key and caps given by the caller because sampler
// emulation depends on them. The stream must hold at least its version token, which is read before
// anything else.
bool
TranslatePS(const std::vector<uint32_t> &tokens, const FFPKey &key, const Shim3DCaps &caps,
            Program *out)
{
   std::vector<uint32_t> exact(tokens);
   UrgoEmitContext *b = UrgoEmit_Create(URGO_STAGE_FRAG);
   bool ok;
   // Bits 8 to 15 of the version token are the major version, so ps_1_1 and ps_1_4 take the
   // shader-model 1 translator and ps_2_0 and ps_3_0 the other one.
   if (((tokens[0] >> 8) & 0xFF) == 1) {
      ok = ShaderTransPS_TranslatePS1(b, &key, (uint32_t)exact.size(), exact.data(), &caps);
   } else {
      // The second key pointer is a plain byte offset and not a member access, so a change to
      // FFPKey's layout does not carry it along.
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

// Fixture that turns one program into four floats. A test fills guest constants or textures, then
// DrawVertexProgram or DrawPixelProgram translates the tokens, pairs them with a fixed program for
// the other stage and calls Draw. Shader ids are fixed, 1 for the vertex and 2 for the pixel
// program, and are defined anew for each row of a table.
class GLSM1ValueTest : public GLContextFixture {
protected:
   void SetUp() override
   {
      GLContextFixture::SetUp();
      StartContext();
      // A failed ASSERT returns only from the function it stands in, so a failure in StartContext
      // must be asked for here; otherwise the GL calls below would run without a working context.
      if (HasFatalFailure()) {
         return;
      }
      memset(&glManager.dirtyState, 0, sizeof glManager.dirtyState);
      shim.firstUASlot = -1;
      legacy.reset(new FFPLegacyState());
      memset(legacy.get(), 0, sizeof *legacy);
      // The shim gets a bare pointer while the fixture keeps ownership, so tests can write guest
      // constants through `legacy` at any time before the draw.
      shim.legacy = legacy.get();
      target = Make(20, SVGA3D_R32G32B32A32_FLOAT, kSize, kSize, GLSURF_BIND_RT);
      ASSERT_NE(target, nullptr);
      targetView = View(GLVIEW_TYPE_RT, 20, SVGA3D_R32G32B32A32_FLOAT);
      ASSERT_NE(targetView, nullptr);
      // Comes last because it creates and fills a GL buffer, which needs the context set up above.
      Quad();
   }

   // Also runs after a SetUp that stopped early, hence the check that the manager was initialized.
   // References to objects go first, then the shaders, samplers, views and surfaces, and the base
   // class ends last because deleting GL objects needs the context.
   void TearDown() override
   {
      if (glManager.initialized) {
         // The manager's records of attached views and bound shaders are emptied before those
         // objects are destroyed, so that they hold no pointer to a freed one.
         memset(glManager.attachedViews, 0, sizeof glManager.attachedViews);
         memset(glManager.boundShaders, 0, sizeof glManager.boundShaders);
         kesh_glBindFramebuffer(GL_FRAMEBUFFER, 0);
         for (int32_t id : {1, 2}) {
            // The shader table is indexed by id + 1, so ids 1 and 2 sit in entries 2 and 3. An
            // entry is null when the test stopped before defining that stage.
            if (glManager.shaders[id + 1] != nullptr) {
               glShim3DBackendOps.DestroyShader((uint32_t)id);
            }
         }
      }
      GLTest_ReleaseSamplers(samplers);
      // Views were created over the surfaces, so they are released before them.
      GLTest_DestroyViews(views);
      GLTest_DestroySurfaces(made);
      GLContextFixture::TearDown();
   }

   // Hands the helper `made`, the list that TearDown destroys, so a caller does not release the
   // surface itself. Callers check the result for null.
   GLSurface *Make(uint32_t id, uint32_t format, uint32_t width, uint32_t height,
                   uint32_t bindFlags, uint32_t dimension = GLSURF_DIM_2D)
   {
      return GLTest_MakeSurface(made, id, format, width, height, bindFlags, dimension);
   }

   // Creates a view and keeps it for TearDown. A null result is passed on without being recorded,
   // and the callers assert on it.
   GLTextureView *View(uint32_t type, uint32_t id, uint32_t format,
                       uint32_t dimension = GLVIEW_DIM_2D, uint32_t layers = 1)
   {
      GLTextureView *v = GLTextureView_CreateEx(type, id, format, dimension, 0, 1, 0, layers, 0, 0,
                                                0, 0, 0, 0, 0);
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
   void Quad(float u = 0, float v = 0, float w = 0)
   {
      // The two triangles share the diagonal from (1, -1) to (-1, 1) and together span clip space
      // from -1 to 1 on both axes, so the whole target is covered.
      const float corners[6][2] = {{-1, -1}, {1, -1}, {-1, 1}, {-1, 1}, {1, -1}, {1, 1}};
      for (int i = 0; i < 6; i++) {
         // Twelve floats make three registers of four. Because u, v and w are the same at every
         // corner, the coordinate has no gradient across the quad: each pixel samples exactly the
         // requested point, and the texture counts as magnified. The filter tests rely on both.
         const float row[12] = {input[0], input[1], input[2], input[3], corners[i][0],
                                corners[i][1], 0.5f, 1, u, v, w, 1};
         memcpy(&vertices[i * 12], row, sizeof row);
      }
      // The buffer is made on the first call, from SetUp. Later calls, which the sampling tests
      // make for each row, only rewrite its contents.
      if (vb == nullptr) {
         vb = Make(60, SVGA3D_BUFFER, sizeof vertices, 1, GLSURF_BIND_VB, GLSURF_DIM_BUFFER);
         ASSERT_NE(vb, nullptr);
      }
      GLState_BindBuffer(GLBUF_ARRAY, vb->glName);
      kesh_glBufferSubData(GL_ARRAY_BUFFER, 0, sizeof vertices, vertices);
      // Describes buffer 60 as three registers, in step with the twelve-float rows; a change to
      // the row has to be made in both places.
      GLTest_Float4Layout(&shim, &layout, 60, 3);
   }

   /*
    * A `width` x `height` texture as pixel-stage resource and sampler 0,
    * holding four 32-bit words per texel: the raw integer channels the
    * emulation reads, as float bit patterns of a float texture, since the
    * GL host's own bump-format textures come converted.
    */
   void RawTexture(uint32_t width, uint32_t height, const uint32_t *words, uint32_t depth = 1)
   {
      Texture(31, SVGA3D_R32G32B32A32_FLOAT, width, height, words, 16, depth);
   }

   /*
    * A 2D texture, a volume of `depth` slices, or with `cube` six faces of
    * `width` x `height` one after the other.
    */
   void Texture(uint32_t sid, uint32_t format, uint32_t width, uint32_t height,
                const void *texels, uint32_t bpp, uint32_t depth = 1, bool cube = false,
                uint32_t slot = 0)
   {
      // The shape follows from the arguments: `cube` wins over `depth`, and a depth of 1 means a
      // 2D texture, so a volume needs at least two slices.
      const bool volume = depth > 1;
      const uint32_t dim = cube ? GLSURF_DIM_CUBE : volume ? GLSURF_DIM_3D : GLSURF_DIM_2D;
      GLSurface *surface = GLSurface_CreateSurface(sid, format, dim, 0, GLSURF_BIND_SR, 0, 1, 0, 0,
                                                   width, height, depth, cube ? 6 : 1, 0);
      ASSERT_NE(surface, nullptr);
      // The surface is recorded twice: in `made` for TearDown, and in the manager's table at sid +
      // 1, since the write below names it by id alone. Reusing an id, as tests do when they go
      // through several formats, replaces the table entry while the earlier surface stays in
      // `made`.
      made.push_back(surface);
      glManager.surfaces[sid + 1] = surface;
      SVGA3dSurfaceImage host = {};
      host.format = (SVGA3dSurfaceFormat)format;
      host.size = {width, height, depth};
      // Texels are tightly packed. A 2 x 2 face of 16-byte texels has a row pitch of 32 and a
      // slice pitch of 64, so the data of face 3 begins at byte 192.
      host.rowPitch = width * bpp;
      host.slicePitch = width * height * bpp;
      host.data = const_cast<void *>(texels);
      SVGA3dCopyBox box = {0, 0, 0, width, height, depth, 0, 0, 0};
      // A cube is written face by face from consecutive slices of the data. Anything else takes
      // one pass, where the box's depth covers all slices of a volume at once.
      for (uint32_t face = 0; face < (cube ? 6u : 1u); face++) {
         RenderOpsImageId id = {sid, face, 0};
         host.data = const_cast<uint8_t *>(static_cast<const uint8_t *>(texels)) +
                     face * host.slicePitch;
         GLManager_WriteImage(&host, &id, 0, &box);
      }
      // The binding goes to the stage in `textureStage`, so a test for vertex texture reads has to
      // set that to 0 before it calls this function.
      shim.shaderResources[textureStage][slot] =
         View(GLVIEW_TYPE_SR, sid, format, cube ? GLVIEW_DIM_CUBE : volume ? GLVIEW_DIM_3D
                                                                           : GLVIEW_DIM_2D,
              cube ? 6 : 1);
      ASSERT_NE(shim.shaderResources[textureStage][slot], nullptr);
      /* The host sampler of the nearest-only path; the filtered path loads. */
      GLSamplerSVGA3DState st = {};
      st.addressU = st.addressV = st.addressW = 3;
      st.magFilter = st.minFilter = st.mipFilter = 1;
      st.maxLOD = 13.0f;
      GLSampler *sampler = GLTest_KeepSampler(samplers, st);
      ASSERT_NE(sampler, nullptr);
      shim.samplers[textureStage][slot] = sampler;
   }

   /* Shader `id` of `stage` defined through the backend's URGO slot. */
   void Define(uint32_t stage, int32_t id, const uint32_t *words)
   {
      // The words stay the caller's: DefineText frees its own as soon as this returns, and Program
      // frees them when it leaves scope.
      glShim3DBackendOps.DefineShaderURGO(stage, (uint32_t)id, words, nullptr);
      ASSERT_NE(glManager.shaders[id + 1], nullptr);
      // The shim keeps its shaders by stage, vertex at index 0 and pixel at index 1; Draw picks up
      // whatever was defined last for each.
      shim.shaders[stage == URGO_STAGE_VERT ? 0 : 1].id = id;
   }

   // Defines a program written as URGO text. Text that does not parse fails the assertion with the
   // text in its message, and the shader defined before stays bound.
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
      GLTest_WholeTargetState(&shim, kSize);
      shim.rs.lineWidth = 1.0f;
      shim.topology = 1;
      shim.renderTargets[0] = targetView;
      shim.depthStencil = nullptr;

      // Everything is marked dirty for every draw, so the state is submitted in full and a row
      // does not depend on what the row before it left behind.
      Shim3DDirtyState dirty = {};
      Shim3D_SetAllDirty(&dirty);
      // Set after Shim3D_SetAllDirty so that these counts hold: the draw has one viewport, one
      // scissor and one vertex buffer.
      dirty.viewportCount = dirty.scissorCount = 1;
      dirty.vertexBufferCount = 1;
      glManager.dirtyState.flags |= SHIM3D_DIRTY_RENDER_TARGETS;
      GLDrawAttachments att = {};
      // Checks in here are EXPECTs because an ASSERT needs a function returning void; after a
      // failure the draw goes on and the failure is still recorded.
      EXPECT_TRUE(GLDraw_GatherAttachments(&shim, 0, &att));
      // The target must be bound before the clear, which acts on the current framebuffer.
      GLFBO *fbo = GLFBO_BindRenderTargets(SHIM3D_DIRTY_RENDER_TARGETS, att.views);
      EXPECT_NE(fbo, nullptr);
      // glClear obeys both the scissor test and the colour mask, and state left from an earlier
      // draw could otherwise keep it from reaching the centre pixel.
      kesh_glDisablei(GL_SCISSOR_TEST, 0);
      kesh_glColorMask(1, 1, 1, 1);
      // No row expects -7, so a quad that was not drawn shows up as the clear colour. Sampling
      // tests see it as -15, because Decoded doubles it and subtracts 1.
      kesh_glClearColor(-7, -7, -7, -7);
      kesh_glClear(GL_COLOR_BUFFER_BIT);
      glDrawState.pointSprite = 0;
      EXPECT_EQ(GLDraw_Draw(kContext, &shim, &dirty, 6, 0), 0);
      EXPECT_EQ(kesh_glGetError(), (GLenum)GL_NO_ERROR) << log->Text();

      // A second marker, different from the clear colour: -9 in a failure message means that the
      // read-back wrote nothing.
      Float4 out = {{-9, -9, -9, -9}};
      // The framebuffer is looked up again after the draw and bound for reading, so the read does
      // not depend on the bindings the draw left.
      fbo = GLFBO_BindRenderTargets(SHIM3D_DIRTY_RENDER_TARGETS, att.views);
      kesh_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo->name);
      GLState_SetPackRowLength(0);
      kesh_glReadPixels(kSize / 2, kSize / 2, 1, 1, GL_RGBA, GL_FLOAT, out.v);
      return out;
   }

   /* A vertex program drawn with a pixel program that writes its first generic output. */
   Float4 DrawVertexProgram(const std::vector<uint32_t> &tokens, std::string *text)
   {
      // Translation comes before any definition, so a refused program leaves the shaders as they
      // were.
      Program vs;
      EXPECT_TRUE(TranslateVS(tokens, &vs));
      if (vs.words == nullptr) {
         // NaN compares unequal to everything, so Near fails for this result as well, and `text`
         // stays as the caller passed it.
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
      // The program lives only in this function, so its state references are gone on return. A
      // test whose program reads them has to translate and draw by itself, as the bump environment
      // test does.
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

   // The expp rows read x: 2.75 has the floor 2, giving 2^2 = 4, the fraction 0.75, and the full
   // power 2^2.75 = 6.72717.
   static constexpr float input[4] = {2.75f, 0.5f, 0.75f, 1.0f};
   // CONSTANT takes the value from one vertex without blending, so a vertex result such as FLT_MAX
   // does not go through interpolation arithmetic that could round or overflow it.
   static constexpr const char *kShowPS =
      "FRAG\nDCL IN[0], GENERIC[0], CONSTANT\nDCL OUT[0], COLOR\n0: MOV OUT[0], IN[0]\n1: RET\n";
   /* Texture coordinates 0 and 1 alike. */
   static constexpr const char *kPassVS =
      "VERT\nDCL IN[1], POSITION\nDCL IN[2], GENERIC[0]\nDCL OUT[0], POSITION\n"
      "DCL OUT[1], GENERIC[0]\nDCL OUT[2], GENERIC[1]\n0: MOV OUT[0], IN[1]\n"
      "1: MOV OUT[1], IN[2]\n2: MOV OUT[2], IN[2]\n3: RET\n";

   std::unique_ptr<FFPLegacyState> legacy;
   uint32_t textureStage = 1;   /* the stage Texture binds resource and sampler 0 of */
   // Plain pointers into surfaces that `made` releases. A null `vb` tells Quad that the buffer has
   // yet to be created.
   GLSurface *target = nullptr, *vb = nullptr;
   GLTextureView *targetView = nullptr;
   Shim3DElementLayout layout = {};
   // The CPU copy of the vertex buffer, which Quad fills completely before each upload.
   float vertices[6 * 12] = {};
   std::vector<GLTextureView *> views;
   std::vector<GLSurface *> made;
   std::vector<GLSampler *> samplers;
};

// Nine significant digits are enough to tell any two floats apart, so a mismatch in the last bit
// shows in the message.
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
      // The tolerance is absolute up to a magnitude of 1 and relative above it: with 1e-6, a
      // wanted 0.5 may be off by 1e-6 and a wanted 100 by 1e-4.
      float t = tolerance * fmaxf(1.0f, fabsf(want[c]));
      // Written as a negated "<=" so that a NaN result fails. The equality test lets equal
      // infinities pass, whose difference is NaN. An infinity where FLT_MAX is wanted fails both
      // tests, which is what the reciprocal rows depend on.
      if (!(fabsf(got.v[c] - want[c]) <= t) && !(got.v[c] == want[c])) {
         return ::testing::AssertionFailure()
                << "got " << Show(got) << ", want " << Show({{want[0], want[1], want[2], want[3]}});
      }
   }
   return ::testing::AssertionSuccess();
}

/* The format the key builder's surface query reports for every texture. */
uint32_t gBumpFormat = 0;

// Callback for the key builder, which passes only a surface id; the format therefore travels in a
// global. Surface 31 reports the guest's bump format although the GL texture behind it holds raw
// channels or Q8W8V8U8, and any other id reports the float format.
uint32_t
BumpFormat(uint32_t sid)
{
   return sid == 31 ? gBumpFormat : (uint32_t)SVGA3D_R32G32B32A32_FLOAT;
}

/* The dimension the key builder's surface query reports: 2 (2D) or 3 (volume). */
uint32_t gBumpDimension = 2;

// Ignores the surface id, so all stages report the same dimension. The cube map test sets the
// global to 4.
uint32_t
BumpDimension(uint32_t)
{
   return gBumpDimension;
}

/* SVGA3D_TEX_ADDRESS_ and _FILTER_ values. */
enum : uint32_t { WRAP = 1, MIRROR = 2, CLAMP = 3, BORDER = 4 };
enum : uint32_t { NEAREST = 1, LINEAR = 2 };

// The sampler settings one row asks for. The defaults, clamped on both axes and linear in both
// directions, are the ones FilteredTexel reproduces on the CPU.
struct BumpSampler {
   uint32_t format;
   uint32_t addressU = CLAMP, addressV = CLAMP;
   uint32_t mag = LINEAR, min = LINEAR;
   // Packed with alpha in the top byte, then red, green and blue: 0x80402010 is alpha 128, red 64,
   // green 32 and blue 16.
   uint32_t border = 0;
};

/*
 * Texture-stage state with stage 0 sampling surface 31 as `b` says and,
 * for `stages` above 1, stage 1 sampling surface 32.
 */
std::unique_ptr<FFPLegacyState>
BumpState(const BumpSampler &b, uint32_t stages = 1)
{
   std::unique_ptr<FFPLegacyState> l(new FFPLegacyState());
   memset(l.get(), 0, sizeof *l);
   // All ones is the invalid id, here for no vertex shader and below for no render target and no
   // texture.
   l->vertexShader.id = 0xFFFFFFFFu;
   // The same id that DrawPixelProgram defines its translated program under.
   l->pixelShader.id = 2;
   l->colorTarget0 = {0xFFFFFFFFu, 0, 0};
   l->depthTarget = {0xFFFFFFFFu, 0, 0};
   for (uint32_t s = 0; s < 32; s++) {
      uint32_t *ts = l->textureStages[s];
      // Stage s below `stages` samples surface 31 + s, so two stages give surfaces 31 and 32; the
      // rest of the 32 stages are left without a texture.
      ts[SVGA3D_TS_BIND_TEXTURE] = s < stages ? 31 + s : 0xFFFFFFFFu;
      ts[SVGA3D_TS_ADDRESSU] = ts[SVGA3D_TS_ADDRESSV] = ts[SVGA3D_TS_ADDRESSW] = CLAMP;
      ts[SVGA3D_TS_MAGFILTER] = ts[SVGA3D_TS_MINFILTER] = NEAREST;
   }
   // Stage 0 alone departs from the nearest, clamped defaults. Its W address is not taken from `b`
   // and stays clamped, which is the setting the volume test runs with.
   uint32_t *ts = l->textureStages[0];
   ts[SVGA3D_TS_ADDRESSU] = b.addressU;
   ts[SVGA3D_TS_ADDRESSV] = b.addressV;
   ts[SVGA3D_TS_MAGFILTER] = b.mag;
   ts[SVGA3D_TS_MINFILTER] = b.min;
   ts[SVGA3D_TS_BORDERCOLOR] = b.border;
   // BumpKeyOf reads this global through the format callback, so the key for a state must be built
   // before BumpState is called for another format.
   gBumpFormat = b.format;
   return l;
}

/* The pixel key of that state, with the bump-format fixup forced in the caps. */
FFPKey
BumpKeyOf(const FFPLegacyState *l, Shim3DCaps *caps)
{
   memset(caps, 0, sizeof *caps);
   caps->fixupBumpFormats = 1;
   // With everything marked dirty the builder derives the whole key from the state, since the key
   // starts out zeroed and has nothing to keep.
   FFPLegacyDirty dirty = {};
   dirty.flags = 0xFFFF;
   dirty.stageMask = ~0u;
   dirty.renderStates[0] = dirty.renderStates[1] = ~0ull;
   FFPVertexElement element = {2, 0, 0, 0, 0, 0, 16};
   FFPKey key;
   memset(&key, 0, sizeof key);
   EXPECT_TRUE(StateFFPKey_Build(l, 1, &element, false, &dirty, BumpDimension, BumpFormat, 4,
                                 caps, &key));
   // Guards the tests themselves: if the builder had not asked for emulation, the program would
   // take a plain host sample and the result would say nothing about the emulation.
   EXPECT_EQ(key.samplers[0].emulateFormat, 1u);
   EXPECT_EQ(key.samplers[0].surfaceFormat, gBumpFormat);
   return key;
}

FFPKey
BumpKey(const BumpSampler &b, Shim3DCaps *caps)
{
   // The temporary state lives until the end of the full expression, so the bare pointer stays
   // valid for the whole call.
   return BumpKeyOf(BumpState(b).get(), caps);
}

/*
 * Stage 0 sampled at t0 and written as 0.5 t0 + 0.5, so that signed values
 * pass the output clamp: by ps_1_1's tex (the default), ps_1_4's texld or
 * ps_2_0's texld, whose sampler swizzle reorders the texel.
 */
std::vector<uint32_t>
SampleT0(uint32_t version = 0x101, uint32_t samplerSwizzle = kXYZW)
{
   // Versions are compared as major in the high byte and minor in the low one. Anything other than
   // 0x104 and 0x200 ends up in the ps_1_1 program, and the swizzle takes effect in the ps_2_0 one
   // alone.
   if (version == 0x104) {
      return PsStream(1, 4)
         .Def(0, 0.5f, 0.5f, 0.5f, 0.5f)
         .Op(OP_TEX, {Dst(kR, 0), Src(kT, 0)})
         .Op(OP_MAD, {Dst(kR, 0), Src(kR, 0), Src(kC, 0), Src(kC, 0)})
         .End();
   }
   // ps_2_0 has to declare its coordinate and sampler and write its colour to oC0, where the
   // shader-model 1 programs leave it in r0.
   if (version == 0x200) {
      return PsStream(2, 0)
         .Def(0, 0.5f, 0.5f, 0.5f, 0.5f)
         .Dcl(0, 0, DclReg(kT, 0))
         .DclSampler(2, 0)
         .Op(OP_TEX, {Dst(kR, 0), Src(kT, 0), Src(kS, 0, samplerSwizzle)})
         .Op(OP_MAD, {Dst(kR, 0), Src(kR, 0), Src(kC, 0), Src(kC, 0)})
         .Op(OP_MOV, {Dst(kOC, 0), Src(kR, 0)})
         .End();
   }
   return PsStream(1, 1)
      .Def(0, 0.5f, 0.5f, 0.5f, 0.5f)
      .Op(OP_TEX, {Dst(kT, 0)})
      .Op(OP_MAD, {Dst(kR, 0), Src(kT, 0), Src(kC, 0), Src(kC, 0)})
      .End();
}

/* The value the pixel program sampled, undoing its encoding. */
Float4
Decoded(const Float4 &f)
{
   // Inverts 0.5 t + 0.5 per channel: 0 becomes -1, 0.5 becomes 0 and 0.75 becomes 0.5. The
   // doubling also doubles any rounding error of the draw.
   Float4 out;
   for (int c = 0; c < 4; c++) {
      out.v[c] = 2 * f.v[c] - 1;
   }
   return out;
}

/* Relative to register aL: the loop counter's constant read. */
constexpr uint32_t kRelAL = 0x80000000u | (kAL & 7) << 28 | (kAL >> 3) << 11;

/* Groundwork shared by both stages: reciprocals, loops and repeats by value. */
TEST_F(GLSM1ValueTest, SharedInstructionsGiveTheGuestsValues)
{
   /* c8-c16 of both stages hold 2^(n - 8) in x, n in y, 1 in w: a sum tells which were read. */
   for (uint32_t stage = 0; stage < 2; stage++) {
      for (uint32_t n = 8; n <= 16; n++) {
         // In powers of two a sum names its terms: c10, c12 and c14 add up to 4 + 16 + 64 = 84 in
         // x, which no other set of these registers gives. Their y adds up to 36, and w counts
         // three reads.
         float *c = legacy->shaderConsts[stage].floats[n];
         c[0] = ldexpf(1.0f, (int)n - 8), c[1] = (float)n, c[2] = 0, c[3] = 1;
      }
   }
   // x and w differ so that the component read shows in the reciprocal: reading w gives 1 / 0.5 =
   // 2, reading x gives 1 / 4 = 0.25.
   const float c5[4] = {4, 8, 16, 0.5f};
   memcpy(legacy->shaderConsts[0].floats[5], c5, sizeof c5);
   const float kMax = FLT_MAX;
   /* A vertex program adding 1 to 5 as many times as its rep counter says. */
   auto vsRepeat = [](uint32_t count) {
      // The count goes into i1.x. r0 starts at 5 and gains 1 per pass, so the result minus 5 is
      // the number of passes: 8 for a count of 3, and 5 for a body that never ran.
      return VsStream(2, 0).Dcl(0, 0, Dst(kV, 1))
         .Op(OP_DEFI, {Dst(kI, 1), count, 0, 0, 0})
         .Def(1, 5, 5, 5, 5).Def(2, 1, 1, 1, 1)
         .Op(OP_MOV, {Dst(kRast, 0), Src(kV, 1)})
         .Op(OP_MOV, {Dst(kR, 0), Src(kC, 1)})
         .Op(OP_REP, {Src(kI, 1)})
         .Op(OP_ADD, {Dst(kR, 0), Src(kR, 0), Src(kC, 2)})
         .Op(OP_ENDREP, {})
         .Op(OP_MOV, {Dst(kO, 0), Src(kR, 0)}).End();
   };
   // One program and the four floats it must produce. The aL row takes its starting zero from c20,
   // which it does not define: SetUp clears all guest constants and the loop above fills c8 to c16
   // only.
   struct Row {
      const char *name;
      // Chooses the draw path: a pixel program reads its result from the colour output, a vertex
      // program has it carried to the target by kShowPS.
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
      {"rsq of 0 is the largest float", false,
       VsStream(2, 0).Dcl(0, 0, Dst(kV, 1)).Def(0, 0, 4, -4, 0.25f)
          .Op(OP_MOV, {Dst(kRast, 0), Src(kV, 1)})
          .Op(OP_RSQ, {Dst(kO, 0), Src(kC, 0, Swz(0, 0, 0, 0))}).End(),
       {kMax, kMax, kMax, kMax}},
      {"log of -8 reads its magnitude", false,
       VsStream(2, 0).Dcl(0, 0, Dst(kV, 1)).Def(0, -8, 0, 0, 0)
          .Op(OP_MOV, {Dst(kRast, 0), Src(kV, 1)})
          .Op(OP_LOG, {Dst(kO, 0), Src(kC, 0, Swz(0, 0, 0, 0))}).End(),
       {3, 3, 3, 3}},
      {"vs_1_0 rcp of an unswizzled source reads w", false,
       VsStream(1, 0).Dcl(0, 0, Dst(kV, 1))
          .Op(OP_MOV, {Dst(kRast, 0), Src(kV, 1)})
          .Op(OP_RCP, {Dst(kO, 0), Src(kC, 5)}).End(),
       {2, 2, 2, 2}},
      {"vs_1_1 rcp of an unswizzled source reads x", false,
       VsStream(1, 1).Dcl(0, 0, Dst(kV, 1))
          .Op(OP_MOV, {Dst(kRast, 0), Src(kV, 1)})
          .Op(OP_RCP, {Dst(kO, 0), Src(kC, 5)}).End(),
       {0.25f, 0.25f, 0.25f, 0.25f}},
      {"log of 0 in a pixel program is the most negative float", true,
       PsStream(2, 0).Def(0, 0, 4, -4, 0.25f)
          .Op(OP_LOG, {Dst(kR, 0), Src(kC, 0, Swz(0, 0, 0, 0))})
          .Op(OP_MOV, {Dst(kOC, 0), Src(kR, 0)}).End(),
       {-kMax, -kMax, -kMax, -kMax}},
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
      {"rep 0 in a ps_3_0 program never runs its body", true,
       PsStream(3, 0)
          .Op(OP_DEFI, {Dst(kI, 1), 0, 0, 0, 0})
          .Def(1, 5, 5, 5, 5).Def(2, 1, 1, 1, 1)
          .Op(OP_MOV, {Dst(kR, 0), Src(kC, 1)})
          .Op(OP_REP, {Src(kI, 1)})
          .Op(OP_ADD, {Dst(kR, 0), Src(kR, 0), Src(kC, 2)})
          .Op(OP_ENDREP, {})
          .Op(OP_MOV, {Dst(kOC, 0), Src(kR, 0)}).End(),
       {5, 5, 5, 5}},
      {"rep 0 never runs its body", false,
       vsRepeat(0),
       {5, 5, 5, 5}},
      {"rep 3 runs its body three times", false,
       vsRepeat(3),
       {8, 8, 8, 8}},
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      std::string text;
      // The pixel rows here read no texture, so the default key and caps are enough for them.
      Float4 got = r.pixel ? DrawPixelProgram(r.tokens, PsKey(PsSetup{}), PsCaps(PsSetup{}), &text)
                           : DrawVertexProgram(r.tokens, &text);
      EXPECT_TRUE(Near(got, r.want, 1e-6f)) << text;
   }
}

/*
 * ps_3_0 indexes its inputs, never its constants, by aL: v0[aL] over a
 * loop of two from 1 reads v1 and v2, each texture coordinate a power of
 * ten; c0[aL] refuses the program.
 */
TEST_F(GLSM1ValueTest, PixelLoopsIndexTheirInputsByAL)
{
   // i0 holds count 2, start 1 and step 1, so aL is 1 and then 2. r0 starts from c3, which is
   // zero, and collects v1 and v2.
   const std::vector<uint32_t> inputs = PsStream(3, 0)
                                           .Dcl(5, 0, DclReg(kV, 0))
                                           .Dcl(5, 1, DclReg(kV, 1))
                                           .Dcl(5, 2, DclReg(kV, 2))
                                           .Op(OP_DEFI, {Dst(kI, 0), 2, 1, 1, 0})
                                           .Def(3, 0, 0, 0, 0)
                                           .Op(OP_MOV, {Dst(kR, 0), Src(kC, 3)})
                                           .Op(OP_LOOP, {Src(kAL, 0), Src(kI, 0)})
                                           .Op(OP_ADD, {Dst(kR, 0), Src(kR, 0),
                                                        Src(kV, 0, kXYZW, 0, true), kRelAL})
                                           .Op(OP_ENDLOOP, {})
                                           .Op(OP_MOV, {Dst(kOC, 0), Src(kR, 0)})
                                           .End();
   Program ps;
   // Translated and drawn by hand instead of through DrawPixelProgram, because kPassVS feeds two
   // texture coordinates and this program needs three with different values.
   ASSERT_TRUE(TranslatePS(inputs, PsKey(PsSetup{}), PsCaps(PsSetup{}), &ps));
   DefineText(URGO_STAGE_VERT, 1,
              "VERT\nDCL IN[1], POSITION\nDCL OUT[0], POSITION\nDCL OUT[1], GENERIC[0]\n"
              "DCL OUT[2], GENERIC[1]\nDCL OUT[3], GENERIC[2]\nIMM FLT32 {1, 10, 100, 0}\n"
              "0: MOV OUT[0], IN[1]\n1: MOV OUT[1], IMM[0].xwww\n2: MOV OUT[2], IMM[0].wyww\n"
              "3: MOV OUT[3], IMM[0].wwzw\n4: RET\n");
   Define(URGO_STAGE_FRAG, 2, ps.words);
   // Each coordinate fills a lane of its own, so the lanes tell the inputs apart: 10 and 100 show
   // that v1 and v2 were read once each, and the 0 in x that v0, which carries 1 there, was not.
   const float want[4] = {0, 10, 100, 0};
   EXPECT_TRUE(Near(Draw(), want, 1e-6f)) << ps.text;

   std::vector<uint32_t> constants = inputs;
   for (size_t i = 0; i < constants.size(); i++) {
      // Only the source token changes; the aL token behind it stays, so the two streams differ in
      // nothing but the register file that is indexed.
      if (constants[i] == Src(kV, 0, kXYZW, 0, true)) {
         constants[i] = Src(kC, 0, kXYZW, 0, true);
      }
   }
   Program refused;
   EXPECT_FALSE(TranslatePS(constants, PsKey(PsSetup{}), PsCaps(PsSetup{}), &refused));
}

/* vs_3_0 reads a texture at a level of its choosing, from the vertex stage's own slots. */
TEST_F(GLSM1ValueTest, VertexTextureReadsTakeTheTexelAtTheirCoordinate)
{
   const float texels[4][4] = {
      {0.5f, 1, 2, 4}, {8, 16, 32, 64}, {-1, -2, -3, -4}, {100, 0, 1e30f, -0.25f}};
   // Must come before Texture, which binds the resource and the sampler to the stage named here.
   textureStage = 0;
   Texture(31, SVGA3D_R32G32B32A32_FLOAT, 2, 2, texels, 16);
   struct Row {
      // With two texels per axis, 0.25 and 0.75 are texel centres, so each row lands squarely on
      // one texel.
      const char *name;
      float u, v;
      uint32_t texel;
   } rows[] = {
      {"the upper left texel", 0.25f, 0.25f, 0},
      {"the upper right texel", 0.75f, 0.25f, 1},
      {"the lower left texel", 0.25f, 0.75f, 2},
      {"the lower right texel keeps 1e30", 0.75f, 0.75f, 3},
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      std::string text;
      // vs_3_0 has no named output registers, so o0 and o1 are declared with their usages. texldl
      // takes its level from the w of the coordinate, which is 0 in c0.
      Float4 got = DrawVertexProgram(VsStream(3, 0)
                                        .Dcl(0, 0, Dst(kV, 1))
                                        .Dcl(0, 0, Dst(kO, 0))
                                        .Dcl(5, 0, Dst(kO, 1))
                                        .DclSampler(2, 0)
                                        .Def(0, r.u, r.v, 0, 0)
                                        .Op(OP_MOV, {Dst(kO, 0), Src(kV, 1)})
                                        .Op(OP_TEXLDL, {Dst(kR, 0), Src(kC, 0), Src(kS, 0)})
                                        .Op(OP_MOV, {Dst(kO, 1), Src(kR, 0)})
                                        .End(),
                                     &text);
      EXPECT_TRUE(Near(got, texels[r.texel], 1e-6f)) << text;
   }
}

/* Vertex-only instructions and the address register by value. */
TEST_F(GLSM1ValueTest, VertexInstructionsGiveTheGuestsValues)
{
   // The rows pick their operand by swizzling c0: x is 2.7, y is 0 and z is -0.3.
   float *c = legacy->shaderConsts[0].floats[0];
   c[0] = 2.7f, c[1] = 0, c[2] = -0.3f, c[3] = 0;
   // lit reads the diffuse term from x, the specular term from y and the exponent from w: y
   // becomes 0.5 and z 0.25 squared, which is 0.0625.
   const float lit[4] = {0.5f, 0.25f, 0, 2};
   memcpy(legacy->shaderConsts[0].floats[1], lit, sizeof lit);
   for (uint32_t n = 10; n <= 16; n++) {
      // Each register holds its own number, so a relative read names its register. With 2.7
      // floored to 2, c10[a0] reads c12; with -0.3 floored to -1, c13[a0] reads c12, and rounded
      // to 0 it reads c13.
      float *k = legacy->shaderConsts[0].floats[n];
      k[0] = k[1] = k[2] = k[3] = (float)n;
   }
   const float kMax = FLT_MAX;
   // In the vs_1_1 rows a relative source is one token with the address register implied, while
   // the vs_2_0 rows add a token for a0.x. The logp row on 2.7 expects 2.7 = 1.35 * 2^1: exponent
   // 1, mantissa 1.35 and the full logarithm 1.43296.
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
      {"mov into a0 of -0.3 gives -1: it floors",
       VsStream(1, 1).Dcl(0, 0, Dst(kV, 1))
          .Op(OP_MOV, {Dst(kRast, 0), Src(kV, 1)})
          .Op(OP_MOV, {Dst(kA, 0, 0x1), Src(kC, 0, Swz(2, 2, 2, 2))})
          .Op(OP_MOV, {Dst(kO, 0), Src(kC, 13, Swz(0, 0, 0, 0), 0, true)}).End(),
       {12, 12, 12, 12}},
      {"mova of -0.3 gives 0: it rounds",
       VsStream(2, 0).Dcl(0, 0, Dst(kV, 1))
          .Op(OP_MOV, {Dst(kRast, 0), Src(kV, 1)})
          .Op(OP_MOVA, {Dst(kA, 0, 0x1), Src(kC, 0, Swz(2, 2, 2, 2))})
          .Op(OP_MOV, {Dst(kO, 0), Src(kC, 13, kXYZW, 0, true), Src(kA, 0, Swz(0, 0, 0, 0))})
          .End(),
       {13, 13, 13, 13}},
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

/* One guest texel of a bump format by its channel codes: U, V, then L or W, then A. */
struct BumpTexel {
   // Codes are raw bit fields, right-aligned and not sign-extended. `l` carries W for A2W10V10U10,
   // and CxV8U8 uses just u and v.
   uint32_t u, v, l, a;
};

// Value of a two's complement field of `bits` bits, with higher bits of the code ignored.
float
Signed(uint32_t code, uint32_t bits)
{
   // The field's sign bit is moved to bit 31 and the arithmetic shift back copies it down: 0x81
   // with 8 bits becomes -127, and 0x200 with 10 bits becomes -512.
   int32_t v = (int32_t)(code << (32 - bits)) >> (32 - bits);
   return (float)v;
}

/* What the guest's texel means: signed channels in [-1, 1), unsigned ones in [0, 1]. */
Float4
DecodedTexel(uint32_t format, const BumpTexel &t)
{
   switch (format) {
   case SVGA3D_BUMPX8L8V8U8:
   case SVGA3D_X8L8V8U8:
      // Dividing by 128 maps -128 to exactly -1 and 127 to just below 1. The fourth byte of these
      // formats is ignored and alpha is 1.
      return {{Signed(t.u, 8) / 128, Signed(t.v, 8) / 128, t.l / 255.0f, 1}};
   case SVGA3D_A2W10V10U10:
      // Two bits of alpha have the steps 0, 1/3, 2/3 and 1; W is signed here, unlike the L of the
      // formats above.
      return {{Signed(t.u, 10) / 512, Signed(t.v, 10) / 512, Signed(t.l, 10) / 512, t.a / 3.0f}};
   default: {   /* CxV8U8: the host's signed normalized channels, z rebuilt */
      // Division by 127 would take -128 slightly below -1, hence the clamp. The inner fmaxf keeps
      // the root real: U and V both 127 give 1 - 1 - 1 = -1, and z becomes 0.
      float x = fmaxf(Signed(t.u, 8) / 127, -1), y = fmaxf(Signed(t.v, 8) / 127, -1);
      return {{x, y, sqrtf(fmaxf(1 - x * x - y * y, 0)), 1}};
   }
   }
}

/*
 * The texels as the emulation expects the host to hold them: raw integer
 * channels for the three mixed formats, and for CxV8U8 the two signed
 * normalized channels lib/svga's converter gives the host's Q8W8V8U8.
 */
class GLBumpSampleTest : public GLSM1ValueTest {
protected:
   void SetUp() override
   {
      // The global outlives a test, and the volume and cube tests change it, so each test starts
      // again from 2D. The format needs no reset because BumpState sets it for every key.
      gBumpDimension = 2;
      GLSM1ValueTest::SetUp();
   }

   void Texels(uint32_t format, uint32_t width, uint32_t height, const BumpTexel *texels,
               uint32_t depth = 1)
   {
      uint32_t n = width * height * depth;
      // CxV8U8 goes through the real converter, so the program is tested on the bytes that the
      // host texture would get. The surface is then Q8W8V8U8, while the key still reports the
      // guest's CxV8U8.
      if (format == SVGA3D_CxV8U8) {
         std::vector<uint8_t> guest(n * 2), host(n * 4);
         for (uint32_t i = 0; i < n; i++) {
            // The guest texel is two bytes, U first and V second; the converted one takes four.
            guest[2 * i] = (uint8_t)texels[i].u;
            guest[2 * i + 1] = (uint8_t)texels[i].v;
         }
         SVGA3dSurfaceImage src = {}, dst = {};
         src.format = SVGA3D_CxV8U8;
         src.size = {width, height, depth};
         src.rowPitch = width * 2;
         src.slicePitch = width * height * 2;
         src.data = guest.data();
         dst.format = SVGA3D_Q8W8V8U8;
         dst.size = src.size;
         dst.rowPitch = width * 4;
         dst.slicePitch = width * height * 4;
         // Both images describe the whole volume, so each pass narrows a copy of them to one slice
         // and moves its data pointer by that image's own slice pitch, 2 bytes per texel in the
         // guest and 4 in the host.
         for (uint32_t z = 0; z < depth; z++) {
            /* The converter copies one slice. */
            SVGA3dSurfaceImage a = src, b = dst;
            a.size.depth = b.size.depth = 1;
            a.data = guest.data() + z * src.slicePitch;
            b.data = host.data() + z * dst.slicePitch;
            SVGA3dCopyBox box = {0, 0, 0, width, height, 1, 0, 0, 0};
            SVGA3dBlt_CxV8U8ToQ8W8V8U8(&a, &b, &box);
         }
         Texture(31, SVGA3D_Q8W8V8U8, width, height, host.data(), 4, depth);
         return;
      }
      std::vector<uint32_t> words(n * 4);
      for (uint32_t i = 0; i < n; i++) {
         const uint32_t w[4] = {texels[i].u, texels[i].v, texels[i].l, texels[i].a};
         // The codes are stored as integers in float texels without any conversion; turning them
         // into numbers is left to the translated program.
         memcpy(&words[i * 4], w, sizeof w);
      }
      RawTexture(width, height, words.data(), depth);
   }

   /* Stage 0 sampled at (u, v) through the emulation the sampler asks for. */
   Float4 Sample(const BumpSampler &b, float u, float v, std::string *text,
                 uint32_t version = 0x101, float w = 0, uint32_t samplerSwizzle = kXYZW)
   {
      // Upload the texture with Texels first; this sets the coordinate, builds a key for the
      // sampler and undoes the program's encoding. `w` is the slice coordinate and matters for
      // volumes alone.
      Quad(u, v, w);
      Shim3DCaps caps;
      FFPKey key = BumpKey(b, &caps);
      return Decoded(DrawPixelProgram(SampleT0(version, samplerSwizzle), key, caps, text));
   }
};

/*
 * Texel addressing of a 4 x 1 X8L8V8U8 texture whose U channels are 1/16,
 * 1/8, 1/4 and 1/2: each coordinate falls halfway between two texels, so
 * the result names the pair the address mode chose.
 */
TEST_F(GLBumpSampleTest, AddressModesChooseTheDirect3DTexels)
{
   const BumpTexel row[4] = {{0x08, 0, 0, 0}, {0x10, 0, 0, 0}, {0x20, 0, 0, 0}, {0x40, 0, 0, 0}};
   Texels(SVGA3D_X8L8V8U8, 4, 1, row);
   // The decoded U channels: 0x08 is 8 / 128 = 1/16, and each next code doubles it. The four are
   // distinct powers of two, so the average of a pair tells which two texels it came from.
   const float t[4] = {1 / 16.0f, 1 / 8.0f, 1 / 4.0f, 1 / 2.0f};
   const uint32_t border = 0xFF800000u;   /* red 128: U reads 128/255 */
   const float k = 128 / 255.0f;
   // With four texels the sample position is 4u - 0.5: u = 0 gives -0.5, halfway between indices
   // -1 and 0, and u = 1.25 gives 4.5, between 4 and 5. Wrapping turns 4 and 5 into 0 and 1,
   // mirroring into 3 and 2.
   struct Row {
      const char *name;
      uint32_t addressU, addressV;
      float u;
      float want;
   } rows[] = {
      {"wrap: -1 and 0 read texels 3 and 0", WRAP, WRAP, 0.0f, (t[3] + t[0]) / 2},
      {"wrap: -2 and -1 read texels 2 and 3", WRAP, WRAP, -0.25f, (t[2] + t[3]) / 2},
      {"wrap: 4 and 5 read texels 0 and 1", WRAP, WRAP, 1.25f, (t[0] + t[1]) / 2},
      {"wrap on U alone: -1 and 0 read texels 3 and 0", WRAP, CLAMP, 0.0f, (t[3] + t[0]) / 2},
      {"mirror: -2 and -1 read texels 1 and 0", MIRROR, MIRROR, -0.25f, (t[1] + t[0]) / 2},
      {"mirror: 4 and 5 read texels 3 and 2", MIRROR, MIRROR, 1.25f, (t[3] + t[2]) / 2},
      {"mirror: 7 and 8 read texel 0 twice", MIRROR, MIRROR, 2.0f, t[0]},
      {"mirror: 6 and 7 read texels 1 and 0", MIRROR, MIRROR, 1.75f, (t[1] + t[0]) / 2},
      {"clamp: u 1.25 reads texel 3 twice", CLAMP, CLAMP, 1.25f, t[3]},
      {"clamp: u 0 reads texel 0 twice", CLAMP, CLAMP, 0.0f, t[0]},
      {"clamp: u 0.5 reads texels 1 and 2", CLAMP, CLAMP, 0.5f, (t[1] + t[2]) / 2},
      {"border: -1 is replaced by the border colour", BORDER, CLAMP, 0.0f, (k + t[0]) / 2},
      {"border: 4 is replaced by the border colour", BORDER, CLAMP, 1.0f, (t[3] + k) / 2},
      {"border: indices inside keep their texels", BORDER, CLAMP, 0.5f, (t[1] + t[2]) / 2},
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      BumpSampler b{SVGA3D_X8L8V8U8};
      b.addressU = r.addressU;
      b.addressV = r.addressV;
      b.border = border;
      std::string text;
      // v = 0.5 on a texture one row high gives the position 0, so row 0 has the full weight and
      // the addressing of V does not show in the result.
      Float4 got = Sample(b, r.u, 0.5f, &text);
      /* The border colour's alpha is 1 and its green and blue 0, as the texels' are. */
      const float want[4] = {r.want, 0, 0, 1};
      EXPECT_TRUE(Near(got, want, 1e-5f)) << text;
   }
}

/*
 * Border addressing on both axes of a 2 x 2 texture: a corner is replaced
 * when either of its indices lies outside, so at (0, 0) three of the four
 * are the border colour and at (0, 0.5) the two on the left.
 */
TEST_F(GLBumpSampleTest, BorderOnBothAxesReplacesEveryCornerOutside)
{
   const BumpTexel texels[4] = {
      {0x08, 0x10, 0x20, 0}, {0x10, 0x20, 0x40, 0}, {0x20, 0x40, 0x80, 0}, {0x40, 0x7F, 0xFF, 0}};
   Texels(SVGA3D_X8L8V8U8, 2, 2, texels);
   const uint32_t border = 0x80402010u;   /* A 128, R 64, G 32, B 16 */
   // In the order of the result, red, green, blue and alpha, where the packed colour begins with
   // alpha. Four different values would reveal swapped channels.
   const Float4 k = {{64 / 255.0f, 32 / 255.0f, 16 / 255.0f, 128 / 255.0f}};
   auto t = [&](int i) { return DecodedTexel(SVGA3D_X8L8V8U8, texels[i]); };
   struct Row {
      const char *name;
      float u, v;
      Float4 corners[4];   /* (x0,y0), (x1,y0), (x0,y1), (x1,y1), a quarter each */
   } rows[] = {
      {"(0, 0): only texel (0, 0) is inside", 0, 0, {k, k, k, t(0)}},
      {"(0, 0.5): the left column is outside", 0, 0.5f, {k, t(0), k, t(2)}},
      {"(1, 1): only texel (1, 1) is inside", 1, 1, {t(3), k, k, k}},
      {"(0.5, 0.5): all four are inside", 0.5f, 0.5f, {t(0), t(1), t(2), t(3)}},
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      BumpSampler b{SVGA3D_X8L8V8U8};
      b.addressU = b.addressV = BORDER;
      b.border = border;
      std::string text;
      Float4 got = Sample(b, r.u, r.v, &text);
      float want[4] = {0, 0, 0, 0};
      // At each of these points both positions fall on a half, for example 2 * 0 - 0.5 = -0.5 and
      // 2 * 0.5 - 0.5 = 0.5, so the four corners weigh a quarter each and their order does not
      // matter.
      for (const Float4 &c : r.corners) {
         for (int i = 0; i < 4; i++) {
            want[i] += c.v[i] / 4;
         }
      }
      EXPECT_TRUE(Near(got, want, 1e-5f)) << text;
   }
}

/* Every texel alike, read through both shapes of the emulation: the decoded channels. */
TEST_F(GLBumpSampleTest, EachBumpFormatDecodesItsChannels)
{
   // Codes are taken from the ends of each range, where sign and scale errors show. The X8L8V8U8
   // row has 0x55 in its unused channel and must still give alpha 1.
   struct Row {
      const char *name;
      uint32_t format;
      BumpTexel texel;
      float want[4];
   } rows[] = {
      {"BUMPX8L8V8U8 U -127, V 127, L 192", SVGA3D_BUMPX8L8V8U8, {0x81, 0x7F, 0xC0, 0},
       {-127 / 128.0f, 127 / 128.0f, 192 / 255.0f, 1}},
      {"X8L8V8U8 U -128, V 1, L 255", SVGA3D_X8L8V8U8, {0x80, 0x01, 0xFF, 0x55},
       {-1, 1 / 128.0f, 1, 1}},
      {"A2W10V10U10 U -511, V 511, W 256, A 2", SVGA3D_A2W10V10U10, {0x201, 0x1FF, 0x100, 2},
       {-511 / 512.0f, 511 / 512.0f, 0.5f, 2 / 3.0f}},
      {"A2W10V10U10 U -512, V 0, W -1, A 3", SVGA3D_A2W10V10U10, {0x200, 0, 0x3FF, 3},
       {-1, 0, -1 / 512.0f, 1}},
      {"CxV8U8 U 64, V -32 rebuilds z", SVGA3D_CxV8U8, {0x40, 0xE0, 0, 0},
       {64 / 127.0f, -32 / 127.0f, sqrtf(1 - (64 / 127.0f) * (64 / 127.0f) -
                                         (32 / 127.0f) * (32 / 127.0f)),
        1}},
      {"CxV8U8 U 127, V 127 has z 0", SVGA3D_CxV8U8, {0x7F, 0x7F, 0, 0}, {1, 1, 0, 1}},
   };
   // The ways to reach the decoder: with and without filtering, and through the three program
   // versions. Every format is run through every shape.
   struct Shape {
      const char *name;
      uint32_t filter, version;
      uint32_t swizzle = kXYZW;
   } shapes[] = {
      {"nearest, ps_1_1 tex", NEAREST, 0x101}, {"linear, ps_1_1 tex", LINEAR, 0x101},
      {"linear, ps_1_4 texld", LINEAR, 0x104}, {"nearest, ps_2_0 texld", NEAREST, 0x200},
      {"linear, ps_2_0 texld", LINEAR, 0x200},
      {"nearest, ps_2_0 texld from s0.yxwz", NEAREST, 0x200, Swz(1, 0, 3, 2)},
      {"linear, ps_2_0 texld from s0.yxwz", LINEAR, 0x200, Swz(1, 0, 3, 2)},
      /* z alone: CxV8U8 still reads x and y to rebuild it. */
      {"nearest, ps_2_0 texld from s0.zzzz", NEAREST, 0x200, Swz(2, 2, 2, 2)},
      {"linear, ps_2_0 texld from s0.zzzz", LINEAR, 0x200, Swz(2, 2, 2, 2)},
      {"linear, ps_2_0 texld from s0.wwww", LINEAR, 0x200, Swz(3, 3, 3, 3)},
   };
   for (const Row &r : rows) {
      // Four equal texels make the result independent of filter weights and coordinate, so a
      // mismatch points at the decoding or the swizzle.
      const BumpTexel all[4] = {r.texel, r.texel, r.texel, r.texel};
      Texels(r.format, 2, 2, all);
      for (const Shape &sh : shapes) {
         SCOPED_TRACE(std::string(r.name) + ", " + sh.name);
         BumpSampler b{r.format};
         b.mag = b.min = sh.filter;
         std::string text;
         Float4 got = Sample(b, 0.3f, 0.6f, &text, sh.version, 0, sh.swizzle);
         float want[4];
         for (uint32_t k = 0; k < 4; k++) {
            // A swizzle holds two bits per lane with x lowest. For s0.yxwz lane 0 holds 1, so the
            // result's x must be the decoded y; for s0.zzzz every lane holds 2 and wants z.
            want[k] = r.want[(sh.swizzle >> (2 * k)) & 3];
         }
         EXPECT_TRUE(Near(got, want, 1e-5f)) << text;
      }
   }
}

/* Without the emulation the host's own sample takes the sampler swizzle too. */
TEST_F(GLBumpSampleTest, PlainSamplesFollowTheSamplerSwizzle)
{
   const float texel[4] = {0.125f, -0.25f, 0.5f, -1.0f};
   const float all[4][4] = {{texel[0], texel[1], texel[2], texel[3]},
                            {texel[0], texel[1], texel[2], texel[3]},
                            {texel[0], texel[1], texel[2], texel[3]},
                            {texel[0], texel[1], texel[2], texel[3]}};
   Texture(31, SVGA3D_R32G32B32A32_FLOAT, 2, 2, all, 16);
   Quad(0.3f, 0.6f);
   // This key comes from the plain setup and not from BumpKey, so no bump emulation is requested
   // for the sampler.
   FFPKey key = PsKey(PsSetup{});
   StateFFPKey_SetSamplerKind(&key, 0, 1);
   std::string text;
   Float4 got = Decoded(DrawPixelProgram(SampleT0(0x200, Swz(3, 2, 1, 0)), key,
                                         PsCaps(PsSetup{}), &text));
   // The swizzle wzyx reverses the texel. All four channels differ, so any other order fails.
   const float want[4] = {texel[3], texel[2], texel[1], texel[0]};
   EXPECT_TRUE(Near(got, want, 1e-6f)) << text;
}

/* Direct3D's clamped bilinear filter of decoded texels, on the CPU. */
Float4
FilteredTexel(uint32_t format, const BumpTexel *texels, uint32_t width, uint32_t height,
              float u, float v, bool nearest)
{
   // Clamps the indices first and decodes afterwards, so corners outside the texture repeat the
   // edge texel.
   auto at = [&](int x, int y) {
      x = x < 0 ? 0 : x >= (int)width ? (int)width - 1 : x;
      y = y < 0 ? 0 : y >= (int)height ? (int)height - 1 : y;
      return DecodedTexel(format, texels[y * width + x]);
   };
   if (nearest) {
      // Nearest takes the texel that contains the point: at (0.3, 0.6) the products are 0.6 and
      // 1.2, which is column 0 of row 1.
      return at((int)floorf(u * width), (int)floorf(v * height));
   }
   // Texel centres lie at half positions, hence the 0.5. At (0.3, 0.6) this gives x = 0.1 and y =
   // 0.7, which are also the weights of the right and lower neighbours.
   float x = u * width - 0.5f, y = v * height - 0.5f;
   // floorf and not a bare cast, which would round -0.5 up to 0 and make the weight negative.
   int x0 = (int)floorf(x), y0 = (int)floorf(y);
   float wx = x - x0, wy = y - y0;
   // Texels are decoded before they are blended, because the two do not commute: codes 0x81 and
   // 0x7F have the middle code 0x80, which means -1, while their values -127/128 and 127/128
   // average to 0. The rebuilt z of CxV8U8 is not linear either.
   Float4 a = at(x0, y0), b = at(x0 + 1, y0), c = at(x0, y0 + 1), d = at(x0 + 1, y0 + 1);
   Float4 out;
   for (int k = 0; k < 4; k++) {
      float top = a.v[k] + wx * (b.v[k] - a.v[k]);
      float bottom = c.v[k] + wx * (d.v[k] - c.v[k]);
      out.v[k] = top + wy * (bottom - top);
   }
   return out;
}

/*
 * A 2 x 2 texture of four different texels per format, filtered at points
 * between them, against the CPU's filter of the decoded texels; with one
 * filter nearest, the magnified quad takes the magnification filter.
 */
TEST_F(GLBumpSampleTest, FilteredSamplesEqualTheFilterOfTheDecodedTexels)
{
   // Neighbouring texels change sign or sit at opposite ends of the range, so blending raw codes
   // instead of decoded values would give a clearly different result.
   struct Format {
      uint32_t format;
      BumpTexel texels[4];
   } formats[] = {
      {SVGA3D_BUMPX8L8V8U8, {{0x81, 0x40, 0x00, 0}, {0x7F, 0xC0, 0xFF, 0}, {0x10, 0x00, 0x80, 0},
                             {0xF0, 0x7F, 0x20, 0}}},
      {SVGA3D_X8L8V8U8, {{0x00, 0x80, 0x10, 0}, {0x40, 0x7F, 0xF0, 0}, {0xC0, 0x01, 0x40, 0},
                         {0x7F, 0xFF, 0xC0, 0}}},
      {SVGA3D_A2W10V10U10, {{0x200, 0x1FF, 0x000, 0}, {0x1FF, 0x200, 0x3FF, 1},
                            {0x100, 0x300, 0x080, 2}, {0x2AA, 0x055, 0x155, 3}}},
      {SVGA3D_CxV8U8, {{0x40, 0xE0, 0, 0}, {0xC0, 0x20, 0, 0}, {0x00, 0x7F, 0, 0},
                       {0x81, 0x00, 0, 0}}},
   };
   struct Point {
      const char *name;
      float u, v;
      uint32_t mag, min;
   } points[] = {
      {"the centre averages the four", 0.5f, 0.5f, LINEAR, LINEAR},
      {"(0.3, 0.6) weighs them 0.1 and 0.7", 0.3f, 0.6f, LINEAR, LINEAR},
      {"(0.9, 0.15) clamps on both axes", 0.9f, 0.15f, LINEAR, LINEAR},
      {"outside the texture clamps to the corner", 1.5f, -0.5f, LINEAR, LINEAR},
      {"magnification nearest picks the nearest texel", 0.3f, 0.6f, NEAREST, LINEAR},
      {"minification nearest still filters the magnified quad", 0.3f, 0.6f, LINEAR, NEAREST},
   };
   for (const Format &f : formats) {
      Texels(f.format, 2, 2, f.texels);
      for (const Point &p : points) {
         SCOPED_TRACE("format " + std::to_string(f.format) + ": " + p.name);
         BumpSampler b{f.format};
         b.mag = p.mag;
         b.min = p.min;
         std::string text;
         Float4 got = Sample(b, p.u, p.v, &text);
         // The expectation looks at `mag` alone: the coordinate is constant over the quad, so the
         // texture is magnified and `min` must have no effect.
         Float4 want = FilteredTexel(f.format, f.texels, 2, 2, p.u, p.v, p.mag == NEAREST);
         EXPECT_TRUE(Near(got, want.v, 1e-5f)) << text;
      }
   }
}

/*
 * A 2 x 2 x 2 volume filters across its two slices, the slice axis
 * wrapping whatever addressW says: slice coordinate 0.2 mixes slice 1
 * (index -1) with slice 0, 0.9 slice 1 with slice 0 (index 2).
 */
TEST_F(GLBumpSampleTest, VolumesFilterAcrossSlicesThatWrap)
{
   const BumpTexel texels[8] = {
      {0x08, 0x81, 0x10, 0}, {0x10, 0x40, 0x20, 0}, {0x20, 0x00, 0x40, 0}, {0x40, 0xC0, 0x80, 0},
      {0x7F, 0x10, 0x01, 0}, {0xF0, 0x20, 0x02, 0}, {0x80, 0x30, 0x04, 0}, {0x01, 0x7F, 0xFF, 0},
   };
   // Read by the dimension callback when Sample builds the key, so it has to be set before the
   // loop.
   gBumpDimension = 3;
   Texels(SVGA3D_X8L8V8U8, 2, 2, texels, 2);
   struct Row {
      const char *name;
      float u, v, w;
   } rows[] = {
      {"the centre averages all eight", 0.5f, 0.5f, 0.5f},
      {"0.2 wraps index -1 to slice 1", 0.3f, 0.6f, 0.2f},
      {"0.9 wraps index 2 to slice 0", 0.7f, 0.4f, 0.9f},
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      BumpSampler b{SVGA3D_X8L8V8U8};
      std::string text;
      Float4 got = Sample(b, r.u, r.v, &text, 0x101, r.w);
      // The same rule as within a slice: w = 0.2 gives z = -0.1, index -1 with weight 0.9 for the
      // next slice, and w = 0.9 gives z = 1.3, index 1 with weight 0.3.
      float z = r.w * 2 - 0.5f;
      int z0 = (int)floorf(z);
      float wz = z - z0;
      // Two is added before the remainder because z0 can be -1, and C++ would give a remainder of
      // -1. For z0 = -1 the pair is slices 1 and 0, for z0 = 0 it is 0 and 1, and for z0 = 1 it is
      // 1 and 0 again.
      Float4 lo = FilteredTexel(SVGA3D_X8L8V8U8, texels + 4 * ((z0 + 2) % 2), 2, 2, r.u, r.v,
                                false);
      Float4 hi = FilteredTexel(SVGA3D_X8L8V8U8, texels + 4 * ((z0 + 3) % 2), 2, 2, r.u, r.v,
                                false);
      float want[4];
      for (int k = 0; k < 4; k++) {
         want[k] = lo.v[k] + wz * (hi.v[k] - lo.v[k]);
      }
      EXPECT_TRUE(Near(got, want, 1e-5f)) << text;
   }
}

/*
 * Cube maps gather the four texels around the direction and average them,
 * whatever the filters and address modes: at the centre of a 2 x 2 face
 * they are that face's four.
 */
TEST_F(GLBumpSampleTest, CubeMapsAverageTheFourGatheredTexels)
{
   // Six faces of four texels with four words each, in the order in which Texture uploads them.
   std::vector<uint32_t> words(6 * 4 * 4);
   for (uint32_t face = 0; face < 6; face++) {
      for (uint32_t i = 0; i < 4; i++) {
         /* U: face and texel apart; V: the texel's own; L: the face's. */
         const uint32_t w[4] = {(face * 16 + i * 3) & 0xFF, (0x80 + i * 0x21) & 0xFF,
                                face * 40 + 5, 0};
         memcpy(&words[(face * 4 + i) * 4], w, sizeof w);
      }
   }
   // The callback's value for a cube map; it must be set before BumpKey builds the key.
   gBumpDimension = 4;
   Texture(31, SVGA3D_R32G32B32A32_FLOAT, 2, 2, words.data(), 16, 1, true);
   // Each direction runs along an axis and meets a face at its centre, where that face's four
   // texels are equally near. Faces are numbered +x, -x, +y, -y, +z, -z, so -y is 3 and -z is 5.
   struct Row {
      const char *name;
      float x, y, z;
      uint32_t face;
      uint32_t mag, min, address;
   } rows[] = {
      {"+x, linear and clamped", 1, 0, 0, 0, LINEAR, LINEAR, CLAMP},
      {"-y, linear and wrapped", 0, -1, 0, 3, LINEAR, LINEAR, WRAP},
      {"+z, nearest magnification and border", 0, 0, 1, 4, NEAREST, LINEAR, BORDER},
      {"-z, nearest minification and mirror", 0, 0, -1, 5, LINEAR, NEAREST, MIRROR},
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      BumpSampler b{SVGA3D_X8L8V8U8};
      b.mag = r.mag;
      b.min = r.min;
      b.addressU = b.addressV = r.address;
      // White decodes unlike any texel here, so a border colour that found its way into the
      // average would show in the row with border addressing.
      b.border = 0xFFFFFFFFu;
      Quad(r.x, r.y, r.z);
      Shim3DCaps caps;
      FFPKey key = BumpKey(b, &caps);
      std::string text;
      Float4 got = Decoded(DrawPixelProgram(SampleT0(), key, caps, &text));
      float want[4] = {0, 0, 0, 0};
      // A plain average does not depend on the order in which the four texels were gathered.
      for (uint32_t i = 0; i < 4; i++) {
         const uint32_t *w = &words[(r.face * 4 + i) * 4];
         Float4 t = DecodedTexel(SVGA3D_X8L8V8U8, {w[0], w[1], w[2], w[3]});
         for (int k = 0; k < 4; k++) {
            want[k] += t.v[k] / 4;
         }
      }
      EXPECT_TRUE(Near(got, want, 1e-5f)) << text;
   }
}

/*
 * texbem and texbeml: stage 0's emulated X8L8V8U8 texel (U 0.5, V -0.25,
 * L 192/255) moves stage 1's coordinate by stage 1's bump matrix, and
 * texbeml scales the texel by L times the luminance scale plus offset,
 * clamped to 1; the matrix and luminance reach the program as state
 * references. Stage 1 is a 4 x 4 float texture read nearest at (1/8, 1/8)
 * plus the perturbation.
 */
TEST_F(GLBumpSampleTest, BumpEnvironmentInstructionsPerturbTheNextStage)
{
   // The codes decode to U = 64 / 128 = 0.5, V = -32 / 128 = -0.25 and L = 192 / 255. All four
   // texels are the same, so the coordinate at which stage 0 is read does not matter.
   const BumpTexel bump = {0x40, 0xE0, 0xC0, 0};
   const BumpTexel bumps[4] = {bump, bump, bump, bump};
   Texels(SVGA3D_X8L8V8U8, 2, 2, bumps);
   float colours[16][4];
   for (uint32_t y = 0; y < 4; y++) {
      for (uint32_t x = 0; x < 4; x++) {
         // Red gives the column and green the row of the texel that was read, 1/8 per step, and
         // blue is negative to show that the sign survives.
         float *c = colours[y * 4 + x];
         c[0] = x / 8.0f, c[1] = y / 8.0f, c[2] = -(x + 4.0f * y) / 16, c[3] = 1;
      }
   }
   // Bound to slot 1, the stage that the perturbed coordinate reads. Its id 32 is the surface
   // BumpState gives stage 1, and BumpFormat reports it as a float format.
   Texture(32, SVGA3D_R32G32B32A32_FLOAT, 4, 4, colours, 16, 1, false, 1);
   const float l = 192 / 255.0f;
   // The matrix adds M00 U + M10 V to u and M01 U + M11 V to v. With M01 = 1 and M10 = -1 that is
   // (0.25, 0.5); from (1/8, 1/8) it leads to (3/8, 5/8), the centre of texel (1, 2). `x` and `y`
   // name that texel and `factor` the luminance scaling.
   struct Row {
      const char *name;
      uint32_t opcode;
      float m00, m01, m10, m11;
      float lScale, lOffset;
      uint32_t x, y;
      float factor;
   } rows[] = {
      {"a zero matrix leaves the coordinate", 67, 0, 0, 0, 0, 0, 0, 0, 0, 1},
      {"M00 0.5 and M11 -1 move by (0.25, 0.25)", 67, 0.5f, 0, 0, -1, 0, 0, 1, 1, 1},
      {"M01 1 and M10 -1 move by (0.25, 0.5)", 67, 0, 1, -1, 0, 0, 0, 1, 2, 1},
      {"texbeml with scale 2 clamps the factor to 1", 68, 0.5f, 0, 0, -1, 2, 0, 1, 1, 1},
      {"texbeml with scale 0.5 and offset 0.1", 68, 0.5f, 0, 0, -1, 0.5f, 0.1f, 1, 1,
       0.5f * l + 0.1f},
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      BumpSampler b{SVGA3D_X8L8V8U8};
      b.mag = b.min = NEAREST;
      // Kept in a variable because the state is needed twice, for the key and again when the state
      // references are evaluated.
      std::unique_ptr<FFPLegacyState> state = BumpState(b, 2);
      uint32_t *ts = state->textureStages[1];
      // Texture-stage state is an array of 32-bit words, so the floats are stored as their bit
      // patterns. The matrix belongs to stage 1, the stage of the instruction's destination
      // register.
      ts[SVGA3D_TS_BUMPENVMAT00] = FloatBits(r.m00);
      ts[SVGA3D_TS_BUMPENVMAT01] = FloatBits(r.m01);
      ts[SVGA3D_TS_BUMPENVMAT10] = FloatBits(r.m10);
      ts[SVGA3D_TS_BUMPENVMAT11] = FloatBits(r.m11);
      ts[SVGA3D_TS_BUMPENVLSCALE] = FloatBits(r.lScale);
      ts[SVGA3D_TS_BUMPENVLOFFSET] = FloatBits(r.lOffset);
      Shim3DCaps caps;
      FFPKey key = BumpKeyOf(state.get(), &caps);
      Program ps;
      // Translated here and not through DrawPixelProgram, since the program's reference table is
      // needed between translation and draw.
      ASSERT_TRUE(TranslatePS(PsStream(1, 1)
                                 .Def(0, 0.5f, 0.5f, 0.5f, 0.5f)
                                 .Op(OP_TEX, {Dst(kT, 0)})
                                 .Op(r.opcode, {Dst(kT, 1), Src(kT, 0)})
                                 .Op(OP_MAD, {Dst(kR, 0), Src(kT, 1), Src(kC, 0), Src(kC, 0)})
                                 .End(),
                              key, caps, &ps));
      DefineText(URGO_STAGE_VERT, 1, kPassVS);
      Define(URGO_STAGE_FRAG, 2, ps.words);
      StateRefEvalCache cache;
      StateRef_InitEvalState(&cache);
      // Evaluates the references that this program recorded against the same state and key, and
      // writes the pixel stage's constants. It has to follow the translation, which creates the
      // table, and precede the draw, which reads the values.
      StateRef_Evaluate(1, &ps.refs, state.get(), &key, &cache, shim.stateRefConstants[1]);
      // 1/8 is the centre of the first of four texels, so a move by a multiple of 0.25 lands on a
      // centre again and nearest sampling has no tie to break.
      Quad(0.125f, 0.125f);
      Float4 got = Decoded(Draw());
      float want[4];
      for (int k = 0; k < 4; k++) {
         // The factor applies to all four channels, alpha included. With scale 2 the product 2 *
         // 192 / 255 is about 1.51 and is clamped to 1; with scale 0.5 and offset 0.1 it is about
         // 0.476.
         want[k] = colours[r.y * 4 + r.x][k] * r.factor;
      }
      EXPECT_TRUE(Near(got, want, 1e-5f)) << ps.text;
   }
}

}  // namespace
}  // namespace nvltest
