/*
 * Samplers past a stage's texture units on a host with bindless textures.
 * The program and its uniforms are real (llvmpipe links them); llvmpipe has
 * no bindless textures, so the extension is forced present and its five
 * entries are recording stand-ins that hand out handles and remember which
 * ones were made resident and where each went.
 */
#include "glContextFixture.h"

#include <set>
#include <vector>

#include "GLDrawState.h"
#include "GLSampler.h"
#include "GLShaderURGOCommon.h"
#include "GLTextureView.h"

namespace nvltest {
namespace {

/* The bindless entries, recording. */
struct HandleSpy {
   // One recorded handle upload: which program, which uniform, which handle.
   struct Send {
      GLuint program;
      GLint location;
      GLuint64 handle;
   };
   // The GL entries are plain function pointers with no user argument, so the record has to be
   // static. Tests empty this list between steps to see only new calls, while resident below keeps
   // what GL itself would remember.
   static inline std::vector<GLuint64> madeResident;
   static inline std::set<GLuint64> resident;
   static inline std::vector<Send> sends;
   static inline std::vector<std::pair<GLuint, GLuint>> taken;   /* texture, sampler (0: none) */
   // The entries as they were before Install, kept so that Remove can put them back.
   static inline decltype(kesh_glGetTextureHandleARB) realTexture;
   static inline decltype(kesh_glGetTextureSamplerHandleARB) realSampler;
   static inline decltype(kesh_glMakeTextureHandleResidentARB) realResident;
   static inline decltype(kesh_glIsTextureHandleResidentARB) realIsResident;
   static inline decltype(kesh_glProgramUniformHandleui64ARB) realUniform;
   static inline bool installed;

   /* A texture's handle, and a texture-sampler pair's: distinct for every pair. */
   static GLuint64 APIENTRY TextureHandle(GLuint texture)
   {
      taken.push_back({texture, 0});
      // The texture's name fills the upper 32 bits and the sampler's the lower: texture 5 alone
      // gives 0x500000000, with sampler 3 it gives 0x500000003. Sampler names are never 0, so the
      // two kinds cannot collide.
      return 0x100000000ull * texture;
   }
   static GLuint64 APIENTRY SamplerHandle(GLuint texture, GLuint sampler)
   {
      taken.push_back({texture, sampler});
      return 0x100000000ull * texture + sampler;
   }
   static void APIENTRY MakeResident(GLuint64 handle)
   {
      /* GL refuses a handle that is resident already. */
      EXPECT_EQ(resident.count(handle), 0u) << std::hex << handle;
      madeResident.push_back(handle);
      resident.insert(handle);
   }
   static GLboolean APIENTRY IsResident(GLuint64 handle)
   {
      return resident.count(handle) != 0 ? GL_TRUE : GL_FALSE;
   }
   static void APIENTRY Uniform(GLuint program, GLint location, GLuint64 handle)
   {
      sends.push_back({program, location, handle});
   }

   static void Install()
   {
      madeResident.clear();
      resident.clear();
      sends.clear();
      taken.clear();
      realTexture = kesh_glGetTextureHandleARB;
      realSampler = kesh_glGetTextureSamplerHandleARB;
      realResident = kesh_glMakeTextureHandleResidentARB;
      realIsResident = kesh_glIsTextureHandleResidentARB;
      realUniform = kesh_glProgramUniformHandleui64ARB;
      kesh_glGetTextureHandleARB = TextureHandle;
      kesh_glGetTextureSamplerHandleARB = SamplerHandle;
      kesh_glMakeTextureHandleResidentARB = MakeResident;
      kesh_glIsTextureHandleResidentARB = IsResident;
      kesh_glProgramUniformHandleui64ARB = Uniform;
      installed = true;
   }
   static void Remove()
   {
      // TearDown calls this for tests that never installed the spy too; without the check it would
      // overwrite the entries with unset pointers.
      if (!installed) {
         return;
      }
      kesh_glGetTextureHandleARB = realTexture;
      kesh_glGetTextureSamplerHandleARB = realSampler;
      kesh_glMakeTextureHandleResidentARB = realResident;
      kesh_glIsTextureHandleResidentARB = realIsResident;
      kesh_glProgramUniformHandleui64ARB = realUniform;
      installed = false;
   }
};

/* Four pixel samplers, S0 to S3; S3 only when `useLast`, else the compiler drops it. */
std::string
PixelSource(bool useLast)
{
   return std::string("#version 150\n"
                      "uniform sampler2D S0, S1, S2, S3;\n"
                      "out vec4 result;\n"
                      "void main() {\n"
                      "   vec2 c = vec2(0.5);\n"
                      "   result = texture(S0, c) + texture(S1, c) + texture(S2, c)") +
          (useLast ? " + texture(S3, c)" : "") + ";\n}\n";
}

// Builds the renderer's inputs by hand and looks at what reaches GL. Start comes first, since the
// rest needs a current context and the lowered unit limit. BuildProgram then links and assigns the
// samplers, Texture and Sampler fill the shim's slots, and BindAll runs the two draw steps. The
// pixel stage has index 1 in all the per-stage arrays used here.
class GLDrawBindlessTest : public GLContextFixture {
protected:
   void TearDown() override
   {
      HandleSpy::Remove();
      keshExt_GL_ARB_bindless_texture.present = savedBindless;
      // The limits and GL objects exist only once the manager has started, so a failed start skips
      // their cleanup.
      if (glManager.initialized) {
         glManager.maxFragmentTextureUnits = savedUnits;
         glManager.maxComputeTextureUnits = savedComputeUnits;
         for (GLSampler *s : samplers) {
            GLSampler_Release(s);
         }
         // Views go before surfaces, because a view points at its surface.
         for (GLTextureView *v : views) {
            GLTextureView_Destroy(v);
         }
         for (GLSurface *s : made) {
            // The table entry is cleared before the surface goes, so glManager never holds a
            // dangling pointer. Slots are offset by one: surface 70 sits at index 71.
            glManager.surfaces[s->id + 1] = nullptr;
            GLSurface_Destroy(s);
         }
         if (program.program != 0) {
            // GL may give a deleted name to a new program, so the renderer's state has to forget
            // it before the deletion.
            GLState_ForgetProgram(program.program);
            kesh_glDeleteProgram(program.program);
         }
      }
      samplers.clear();
      views.clear();
      made.clear();
      // Comes last: the base takes the context away, and the deletions above need it current.
      GLContextFixture::TearDown();
   }

   void Start()
   {
      // Saved before StartContext can fail, so that TearDown has the true value to write back in
      // either case.
      savedBindless = keshExt_GL_ARB_bindless_texture.present;
      StartContext();
      if (HasFatalFailure()) {
         return;
      }
      savedUnits = glManager.maxFragmentTextureUnits;
      savedComputeUnits = glManager.maxComputeTextureUnits;
      // A limit of two splits the four samplers evenly: two on texture units and two beyond them.
      glManager.maxFragmentTextureUnits = 2;
      // From here the only dirty bits are those that a test or its draw calls set.
      memset(&glManager.dirtyState, 0, sizeof glManager.dirtyState);
   }

   /* A pixel stage of four combinations (resource n, sampler n) on a host of two units. */
   void BuildProgram(bool bindless, bool useLast)
   {
      if (program.program != 0) {
         GLState_ForgetProgram(program.program);
         kesh_glDeleteProgram(program.program);
      }
      keshExt_GL_ARB_bindless_texture.present = bindless ? 1 : 0;
      // Only the parts these tests rely on are filled in: the resource and sampler pairs and each
      // resource's dimension. The rest stays zero.
      memset(&pixelShader, 0, sizeof pixelShader);
      pixelShader.resources.pairCount = 4;
      for (uint8_t n = 0; n < 4; n++) {
         pixelShader.resources.pairs[n] = {n, n, 0};
         pixelShader.scan.resourceDims[n] = 2;   /* 2D */
      }
      memset(&program, 0, sizeof program);
      memset(unitStore, 0, sizeof unitStore);
      program.key.shaders[1] = &pixelShader;
      program.program = GLTest_LinkProgram(kRectVS, PixelSource(useLast).c_str());
      // The program borrows the fixture's array. This must follow the memset of program, which
      // would wipe the pointer, and come before the samplers are bound.
      program.units = unitStore;
      GLState_UseProgram(program.program);
      GLShader_BindSamplers(&program, 2);
   }

   GLTextureView *Texture(uint32_t id)
   {
      GLSurface *s = GLSurface_CreateSurface(id, SVGA3D_R8G8B8A8_UNORM, GLSURF_DIM_2D, 0,
                                             GLSURF_BIND_SR, 0, 1, 0, 0, 4, 4, 1, 1, 0);
      EXPECT_NE(s, nullptr);
      if (s == nullptr) {
         return nullptr;
      }
      // Recorded before the view is made, so TearDown frees the surface even if that step fails.
      made.push_back(s);
      // The view is created from an id alone, so the surface has to be in the manager's table
      // first.
      glManager.surfaces[id + 1] = s;
      GLTextureView *v = GLTextureView_CreateEx(GLVIEW_TYPE_SR, id, SVGA3D_R8G8B8A8_UNORM,
                                                GLVIEW_DIM_2D, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0);
      EXPECT_NE(v, nullptr);
      if (v != nullptr) {
         views.push_back(v);
      }
      return v;
   }

   /* Textures `first` to `first` + 3 made and put in the pixel stage's resource slots 0 to 3. */
   void FourTextures(uint32_t first, GLTextureView *tex[4])
   {
      for (uint32_t n = 0; n < 4; n++) {
         tex[n] = Texture(first + n);
      }
      // ASSERT leaves only this helper, not the test, so callers wrap the call in
      // ASSERT_NO_FATAL_FAILURE.
      ASSERT_TRUE(tex[0] && tex[1] && tex[2] && tex[3]);
      for (uint32_t n = 0; n < 4; n++) {
         shim.shaderResources[1][n] = tex[n];
      }
   }

   GLSampler *Sampler(uint32_t minFilter)
   {
      GLSamplerDesc desc;
      GLSampler_SetDefaults(&desc);
      desc.minFilter = minFilter;
      GLSampler *s = GLSampler_GetOrCreate(&desc, false);
      EXPECT_NE(s, nullptr);
      if (s != nullptr) {
         // Recorded once per call, so TearDown gives back one reference for each
         // GLSampler_GetOrCreate.
         samplers.push_back(s);
      }
      return s;
   }

   /* Resolves and binds the pixel stage's units with every slot dirty, as a draw does. */
   void BindAll()
   {
      // Marks all 16 sampler slots and the first 64 resource slots of the stage as changed, so
      // each BindAll handles the units afresh even when nothing in the shim moved.
      glManager.dirtyState.stages[1].samplers = 0xFFFF;
      glManager.dirtyState.stages[1].resources[0] = ~0ull;
      // Resolving fills units and binding reads it, so the order is fixed. The stage range
      // excludes its end: 0 to 3 covers stages 0, 1 and 2.
      GLDraw_ResolveTextureUnits(&shim, &program, 0, 3, &units);
      GLDraw_BindTextureUnits(&shim, &program, 0, 3, &units);
   }

   static GLuint NameOf(const GLTextureView *v)
   {
      // A view without a GL texture of its own uses its surface's texture.
      return v->glName != 0 ? v->glName : v->surface->glName;
   }

   GLint Location(const char *name) { return kesh_glGetUniformLocation(program.program, name); }

   uint8_t savedBindless = 0;
   int32_t savedUnits = 0;
   int32_t savedComputeUnits = 0;
   GLShader pixelShader;
   GLShaderProgram program;
   GLShaderUnit unitStore[8] = {};
   GLDrawUnits units = {};
   std::vector<GLSampler *> samplers;
   std::vector<GLTextureView *> views;
   std::vector<GLSurface *> made;
};

TEST_F(GLDrawBindlessTest, SamplersPastTheUnitLimitGoToTheBindlessTable)
{
   // Each row has four samplers against a limit of two. With all present the mask is 0xF. Dropping
   // S3 still counts two bindless entries but clears bit 3, leaving 0x7. Without the extension
   // only resources 0 and 1 are reachable, hence 0x3.
   struct Row {
      const char *name;
      bool bindless, useLast;
      uint16_t unitCount, bindlessCount;
      uint64_t samplerMask;   /* resource slots that some present sampler reads */
   } rows[] = {
      {"BeyondTheLimitIsBindless", true, true, 2, 2, 0xF},
      {"AnAbsentUniformKeepsItsPlaceButNoSlot", true, false, 2, 2, 0x7},
      {"WithoutTheExtensionOnlyTheUnitsCount", false, true, 2, 0, 0x3},
   };
   Start();
   ASSERT_FALSE(HasFatalFailure());
   for (const Row &r : rows) {
      BuildProgram(r.bindless, r.useLast);
      EXPECT_EQ(program.stageUnitCount[1], r.unitCount) << r.name;
      EXPECT_EQ(program.bindlessUnitCount[1], r.bindlessCount) << r.name;
      EXPECT_EQ(program.samplerMasks[1][0], r.samplerMask) << r.name;
      for (uint32_t n = 0; n < program.bindlessUnitCount[1]; n++) {
         /* Entry n is sampler (limit + n). */
         EXPECT_EQ(program.bindlessUnits[1][n].resource, 2 + n) << r.name;
         EXPECT_EQ(program.bindlessUnits[1][n].sampler, 2 + n) << r.name;
      }
      /* Only the unit samplers take a unit number. */
      GLint unit = -1;
      auto getUniformiv = (PFNGLGETUNIFORMIVPROC)kesh_glXGetProcAddress(
         (const GLubyte *)"glGetUniformiv");   /* a query the renderer never makes */
      getUniformiv(program.program, Location("S1"), &unit);
      // S1 is the one to ask: a sampler uniform starts at 0, so S0 would look right even if
      // nothing had been assigned.
      EXPECT_EQ(unit, 1) << r.name;
   }
}

TEST_F(GLDrawBindlessTest, UnitsPastTheLimitSendResidentHandlesToTheirUniforms)
{
   Start();
   ASSERT_FALSE(HasFatalFailure());
   BuildProgram(true, true);
   // Installed once the program is built, so the record holds only what resolving and binding do.
   HandleSpy::Install();
   GLTextureView *tex[4];
   ASSERT_NO_FATAL_FAILURE(FourTextures(70, tex));
   GLSampler *linear = Sampler(GL_LINEAR);
   GLSampler *nearest = Sampler(GL_NEAREST);
   ASSERT_TRUE(linear && nearest);
   shim.samplers[1][0] = shim.samplers[1][1] = shim.samplers[1][2] = linear;
   shim.samplers[1][3] = nullptr;   /* S3 samples with the texture's own state */

   BindAll();
   // One bit per combination, bindless ones included: four combinations give 0xF.
   EXPECT_EQ(units.resend[1], 0xFull);
   /* Units 0 and 1 are real units. */
   for (GLuint u = 0; u < 2; u++) {
      GLint name = -1;
      kesh_glActiveTexture(GL_TEXTURE0 + u);
      kesh_glGetIntegerv(GL_TEXTURE_BINDING_2D, &name);
      EXPECT_EQ((GLuint)name, NameOf(tex[u])) << "unit " << u;
   }
   const GLuint64 s2 = 0x100000000ull * NameOf(tex[2]) + linear->glName;
   const GLuint64 s3 = 0x100000000ull * NameOf(tex[3]);
   std::vector<std::pair<GLuint, GLuint>> taken = {{NameOf(tex[2]), linear->glName},
                                                   {NameOf(tex[3]), 0}};
   // Only the textures past the limit take a handle; those on units 0 and 1 must not appear.
   EXPECT_EQ(HandleSpy::taken, taken);
   EXPECT_EQ(HandleSpy::madeResident, (std::vector<GLuint64>{s2, s3}));
   // ASSERT, because the lines below index into the list.
   ASSERT_EQ(HandleSpy::sends.size(), 2u);
   EXPECT_EQ(HandleSpy::sends[0].program, program.program);
   EXPECT_EQ(HandleSpy::sends[0].location, Location("S2"));
   EXPECT_EQ(HandleSpy::sends[0].handle, s2);
   EXPECT_EQ(HandleSpy::sends[1].location, Location("S3"));
   EXPECT_EQ(HandleSpy::sends[1].handle, s3);
   EXPECT_EQ(tex[2]->bindlessResident, 1);
   EXPECT_EQ(tex[3]->bindlessResident, 1);
   EXPECT_EQ(tex[0]->bindlessResident, 0);

   // The steps build on each other and on the BindAll above. The linear handle is resident before
   // the first step, the nearest one joins it in the second, and the third expects the linear one
   // to have stayed resident.
   struct Step {
      const char *name;
      GLSampler *samplerOfS2;
      std::vector<GLuint64> newlyResident;
   } steps[] = {
      {"TheSameHandlesAreNotMadeResidentAgain", linear, {}},
      {"ANewSamplerGivesANewHandleThatBecomesResident", nearest,
       {0x100000000ull * NameOf(tex[2]) + nearest->glName}},
      {"BackToTheFirstSamplerItsHandleIsStillResident", linear, {}},
   };
   for (const Step &st : steps) {
      HandleSpy::madeResident.clear();
      HandleSpy::sends.clear();
      shim.samplers[1][2] = st.samplerOfS2;
      BindAll();
      EXPECT_EQ(HandleSpy::madeResident, st.newlyResident) << st.name;
      // Both uniforms are sent again even for unchanged handles, since BindAll marks all the slots
      // dirty.
      ASSERT_EQ(HandleSpy::sends.size(), 2u) << st.name;
      EXPECT_EQ(HandleSpy::sends[0].handle,
                0x100000000ull * NameOf(tex[2]) + st.samplerOfS2->glName)
         << st.name;
   }
}

TEST_F(GLDrawBindlessTest, AnAbsentBindlessUniformTakesNoHandle)
{
   Start();
   ASSERT_FALSE(HasFatalFailure());
   // S3 is not used, so its uniform has no location. Its table entry remains, yet the draw must
   // neither take a handle for it nor make its texture resident.
   BuildProgram(true, false);
   HandleSpy::Install();
   GLTextureView *tex[4];
   ASSERT_NO_FATAL_FAILURE(FourTextures(80, tex));
   BindAll();
   ASSERT_EQ(HandleSpy::sends.size(), 1u);
   EXPECT_EQ(HandleSpy::sends[0].location, Location("S2"));
   EXPECT_EQ(HandleSpy::taken.size(), 1u);
   EXPECT_EQ(tex[3]->bindlessResident, 0);
}

TEST_F(GLDrawBindlessTest, AComputeProgramNamesItsBindlessSamplersAsComputeOnes)
{
   Start();
   ASSERT_FALSE(HasFatalFailure());
   // With a limit of one, the first of the two combinations takes the unit and the second becomes
   // bindless.
   glManager.maxComputeTextureUnits = 1;
   keshExt_GL_ARB_bindless_texture.present = 1;
   // Static storage outlives the test, so the memset gives each run a blank shader.
   static GLShader computeShader;
   memset(&computeShader, 0, sizeof computeShader);
   computeShader.resources.pairCount = 2;
   computeShader.resources.pairs[0] = {0, 0, 0};
   computeShader.resources.pairs[1] = {1, 0xFF, 0};   /* the default sampler */
   computeShader.scan.resourceDims[0] = computeShader.scan.resourceDims[1] = 2;
   memset(&program, 0, sizeof program);
   program.compute = 1;
   program.key.shaders[0] = &computeShader;
   // Linked by hand, because GLTest_LinkProgram takes only vertex and fragment sources. The shader
   // writes its sum to a buffer so that both samplers stay in use and keep their uniforms.
   program.program = kesh_glCreateProgram();
   GLTest_AttachShader(program.program, GL_COMPUTE_SHADER,
                       "#version 430\n"
                       "layout(local_size_x = 1) in;\n"
                       "uniform sampler2D SC0, SC1;\n"
                       "layout(std430, binding = 0) buffer Out { vec4 v; };\n"
                       "void main() { v = texture(SC0, vec2(0.5)) + texture(SC1, vec2(0.5)); }\n");
   kesh_glLinkProgram(program.program);
   program.units = unitStore;
   GLState_UseProgram(program.program);
   GLShader_BindSamplers(&program, 1);
   // A compute program keeps its shader and its counts at index 0, unlike its slots in the shim.
   EXPECT_EQ(program.stageUnitCount[0], 1);
   EXPECT_EQ(program.bindlessUnitCount[0], 1);

   HandleSpy::Install();
   GLTextureView *a = Texture(90), *b = Texture(91);
   ASSERT_TRUE(a && b);
   // In the shim, the dirty state and the resolved units, compute is the last stage, so those
   // arrays are indexed by cs and the stage range is just cs to cs + 1.
   const uint32_t cs = SHIM3D_NUM_STAGES - 1;
   shim.shaderResources[cs][0] = a;
   shim.shaderResources[cs][1] = b;
   glManager.dirtyState.stages[cs].resources[0] = ~0ull;
   GLDraw_ResolveTextureUnits(&shim, &program, cs, cs + 1, &units);
   GLDraw_BindTextureUnits(&shim, &program, cs, cs + 1, &units);
   // Bit 0 is the unit combination and bit 1 the bindless one.
   EXPECT_EQ(units.resend[cs], 0x3ull);
   ASSERT_EQ(HandleSpy::sends.size(), 1u);
   EXPECT_EQ(HandleSpy::sends[0].location, Location("SC1"));
   /* No sampler of the context's: the renderer's default one goes with the texture. */
   std::vector<std::pair<GLuint, GLuint>> taken = {{NameOf(b), glManager.blitSamplers[0]->glName}};
   // Compare S3 in the pixel test: an empty sampler slot takes the texture's handle alone, whereas
   // sampler index 0xFF pairs the texture with blitSamplers[0].
   EXPECT_EQ(HandleSpy::taken, taken);
}

}  // namespace
}  // namespace nvltest
