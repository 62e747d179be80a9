/*
 * Linked programs of translated shaders on llvmpipe under Xvfb: the
 * program cache per stage combination and variant key, the bindings a
 * link sets up (attributes, fragment outputs, uniform blocks, sampler
 * units) read back through GL queries, the driver uniforms of a draw,
 * transform-feedback varyings with a real capture, and the streaming
 * vertex buffer's wrap.
 */
#include "glShaderFixture.h"

#include <string>
#include <vector>

#include "GLRenderer.h"
#include "GLShaderURGOCommon.h"
#include "GLTextureView.h"
#include "qelMemMgr.h"
#include "urgoText.h"

namespace nvltest {
namespace {

/* The query entry points the renderer itself never calls. */
struct Queries {
   // These pointers hold nothing usable until LoadAll has run. SetUp raises `started` after that,
   // so a test that finds `started` set may call through them.
   GLuint (*GetProgramResourceIndex)(GLuint, GLenum, const GLchar *);
   void (*GetProgramResourceiv)(GLuint, GLenum, GLuint, GLsizei, const GLenum *, GLsizei,
                                GLsizei *, GLint *);
   GLboolean (*IsProgram)(GLuint);
   GLint (*GetFragDataLocation)(GLuint, const GLchar *);
   void (*GetActiveUniformBlockiv)(GLuint, GLuint, GLenum, GLint *);
   void (*GetUniformiv)(GLuint, GLint, GLint *);
   void (*GetUniformfv)(GLuint, GLint, GLfloat *);
   void (*GetTransformFeedbackVarying)(GLuint, GLuint, GLsizei, GLsizei *, GLsizei *, GLenum *,
                                       GLchar *);
   // The two named-buffer entry points take the buffer's name, so reading a buffer back needs no
   // binding and leaves the renderer's binding points as they were.
   void (*GetNamedBufferParameteriv)(GLuint, GLenum, GLint *);
   void (*GetNamedBufferSubData)(GLuint, GLintptr, GLsizeiptr, void *);

   // F is deduced from the member passed in, so the cast takes the signature declared above. A
   // wrong declaration there would compile and then misbehave at the call.
   template <typename F>
   static void Load(F *fn, const char *name)
   {
      *fn = reinterpret_cast<F>(kesh_glXGetProcAddressARB((const GLubyte *)name));
      // A fatal assertion returns from Load alone: LoadAll goes on to the next name, and SetUp
      // learns of the failure through HasFatalFailure.
      ASSERT_NE(*fn, nullptr) << name;
   }

   void LoadAll()
   {
      Load(&GetProgramResourceIndex, "glGetProgramResourceIndex");
      Load(&GetProgramResourceiv, "glGetProgramResourceiv");
      Load(&IsProgram, "glIsProgram");
      Load(&GetFragDataLocation, "glGetFragDataLocation");
      Load(&GetActiveUniformBlockiv, "glGetActiveUniformBlockiv");
      Load(&GetUniformiv, "glGetUniformiv");
      Load(&GetUniformfv, "glGetUniformfv");
      Load(&GetTransformFeedbackVarying, "glGetTransformFeedbackVarying");
      Load(&GetNamedBufferParameteriv, "glGetNamedBufferParameteriv");
      Load(&GetNamedBufferSubData, "glGetNamedBufferSubData");
   }
};

// The second input sits at register 3, not 1, so tests can tell a register number from a position
// in the list. OUT[1] carries GENERIC[0], which kPS and kOtherPS read as IN[1].
const char kVS[] = "VERT\nDCL IN[0], POSITION\nDCL IN[3], GENERIC[0]\nDCL OUT[0], POSITION\n"
                   "DCL OUT[1], GENERIC[0]\n0: MOV OUT[0], IN[0]\n1: MOV OUT[1], IN[3]\n2: RET\n";
// OUT[0] becomes fragColor0 in the linked program, the output whose declared type follows the
// class of render target 0.
const char kPS[] = "FRAG\nDCL IN[1], GENERIC[0], PERSPECTIVE\nDCL OUT[0], COLOR\n"
                   "0: MOV OUT[0], IN[1]\n1: RET\n";
// Same inputs and outputs as kPS with a different body: both link with kVS, yet they are separate
// shaders with separate program lists.
const char kOtherPS[] = "FRAG\nDCL IN[1], GENERIC[0], PERSPECTIVE\nDCL OUT[0], COLOR\n"
                        "0: ADD OUT[0], IN[1], IN[1]\n1: RET\n";

// Tests set up `shim` as a guest would, mark what changed in glManager.dirtyState and ask Get for
// a program. Shader ids index glManager.shaders at id + 1, which is why the tests look at
// shaders[2] for shader 1.
class GLShaderProgramTest : public GLContextFixture {
protected:
   void SetUp() override
   {
      GLContextFixture::SetUp();
      // A fatal failure inside the base SetUp returns from that function and not from this one, so
      // it has to be asked for before going on. The same holds after StartContext and LoadAll.
      if (HasFatalFailure()) {
         return;
      }
      StartContext();
      if (HasFatalFailure() || IsSkipped()) {
         return;
      }
      // An id of -1 means no shader in that stage. Zero would not do, since the ids index the
      // manager's table with an offset of one and 0 is an ordinary id.
      for (auto &s : shim.shaders) {
         s.id = -1;
      }
      memset(&misc, 0, sizeof misc);
      // Topology 1 is the triangle list of the cases below, and a width of 1 keeps lines from
      // counting as wide. A test that wants a generated geometry stage has to change one of these
      // states.
      shim.topology = 1;
      shim.rs.multiSampleMask = 0xFFFFFFFF;
      shim.rs.lineWidth = 1.0f;
      gl.LoadAll();
      if (HasFatalFailure()) {
         return;
      }
      // Set last, so that a failed or skipped set-up leaves it false and the tests return before
      // touching GL.
      started = true;
   }

   /* Translates `text` and defines it as shader `id`, as the backend's define slot does. */
   GLShader *Define(int32_t id, const char *text) { return GLTest_DefineShader(id, text); }

   // Nothing is looked up here. The id is stored and the shader flag stays pending until the next
   // Get, which is why several Bind calls may precede one lookup.
   void Bind(uint32_t stage, int32_t id)
   {
      shim.shaders[stage].id = id;
      glManager.dirtyState.flags |= SHIM3D_DIRTY_SHADERS;
   }

   // `flags` is added to whatever Bind or the test has already marked. The reset after the lookup
   // makes each call see just the changes since the previous one, so Get() with no pending flag
   // tests what happens when nothing is reported dirty.
   GLShaderProgram *Get(uint32_t flags = 0)
   {
      glManager.dirtyState.flags |= flags;
      GLShaderProgram *p = GLShader_GetProgram(&shim, &misc, 0);
      Shim3D_ResetDirtyState(&glManager.dirtyState);
      return p;
   }

   /* A render-target view record of `format` (no GL object behind it). */
   GLTextureView *Target(uint32_t format) { return GLTest_TargetView(views, format); }

   // The view records go after the base has torn down, because the shim's slots still hold plain
   // pointers into them until then.
   void TearDown() override
   {
      GLContextFixture::TearDown();
      views.clear();
   }

   // GLShader_GetProgram writes the GL name of the chosen program here, or 0 when there is none.
   // Some tests plant 77 first to prove that the 0 was really written.
   GLMiscState misc;
   Queries gl;
   bool started = false;
   // The vector may grow while the shim points at earlier views. With unique_ptr elements only the
   // owning pointers move, so the records keep their addresses.
   std::vector<std::unique_ptr<GLTextureView>> views;
};

// One program is built for a float target, then single changes are made and the result is compared
// by pointer. A cache hit gives the very same record, while an equal program built again would
// not.
TEST_F(GLShaderProgramTest, RenderTargetClassesSelectProgramsAndSwitchingBackReusesTheFirst)
{
   if (!started) {
      return;
   }
   GLShader *vs = Define(1, kVS);
   GLShader *ps = Define(2, kPS);
   Bind(0, 1);
   Bind(1, 2);
   GLTextureView *rgba = Target(SVGA3D_R8G8B8A8_UNORM);
   GLTextureView *uint = Target(SVGA3D_R32G32B32A32_UINT);
   GLTextureView *sampled = Target(SVGA3D_R8G8B8A8_UNORM);

   shim.renderTargets[0] = rgba;
   GLShaderProgram *floatProg = Get(SHIM3D_DIRTY_RENDER_TARGETS);
   ASSERT_NE(floatProg, nullptr);
   EXPECT_NE(floatProg->program, 0u);
   EXPECT_EQ(misc.program, floatProg->program);
   // The draw path must know that a different program was chosen, since that makes it send
   // uniforms in full. Nothing in Get clears this mark; tests that go on to send uniforms clear it
   // themselves.
   EXPECT_EQ(glManager.programChanged, 1);
   EXPECT_EQ(floatProg->key.rtClasses[0], 0);

   // The steps run in order on shared state, so `programs` is a running total: 1 while the float
   // program is kept, 2 once the unsigned one exists, and still 2 after both ways of returning to
   // the first.
   struct Step {
      const char *what;
      GLTextureView *target;
      uint32_t flags;
      bool sameAsFloat;
      int32_t programs;   /* in each shader's list afterwards */
   } steps[] = {
      {"nothing dirty keeps the program", rgba, 0, true, 1},
      {"an unsigned-integer target builds a second program", uint,
       SHIM3D_DIRTY_RENDER_TARGETS, false, 2},
      {"switching back finds the first", rgba, SHIM3D_DIRTY_RENDER_TARGETS, true, 2},
      {"rebinding the same shaders finds it too", rgba, SHIM3D_DIRTY_SHADERS, true, 2},
   };
   GLShaderProgram *uintProg = nullptr;
   for (const Step &s : steps) {
      shim.renderTargets[0] = s.target;
      GLShaderProgram *p = Get(s.flags);
      ASSERT_NE(p, nullptr) << s.what;
      EXPECT_EQ(p == floatProg, s.sameAsFloat) << s.what;
      // A program is entered in the list of each shader it links, so the vertex and the pixel
      // count must move together.
      EXPECT_EQ(vs->programCount, s.programs) << s.what;
      EXPECT_EQ(ps->programCount, s.programs) << s.what;
      EXPECT_EQ(misc.program, p->program) << s.what;
      if (!s.sameAsFloat) {
         uintProg = p;
         EXPECT_EQ(p->key.rtClasses[0], 4) << s.what;
         /* The pixel output is declared unsigned for that target. */
         GLint type = 0;
         // The class in the key is the renderer's own record. Asking the driver for the output's
         // type shows that the variant really reached the GLSL text: an unsigned vec4 where the
         // float program has a plain one.
         GLuint index = gl.GetProgramResourceIndex(p->program, GL_PROGRAM_OUTPUT,
                                                       "fragColor0");
         GLenum prop = GL_TYPE;
         gl.GetProgramResourceiv(p->program, GL_PROGRAM_OUTPUT, index, 1, &prop, 1, nullptr,
                                     &type);
         EXPECT_EQ(type, GL_UNSIGNED_INT_VEC4) << s.what;
      }
   }
   // Guards against a table edited so that no step takes the branch above, which would leave the
   // unsigned variant unchecked without any failure.
   ASSERT_NE(uintProg, nullptr);

   /* A view in a slot the pixel shader does not declare changes nothing. */
   shim.shaderResources[1][5] = sampled;
   // Bit 5 of stage 1 marks just that slot as changed. kPS declares no resources, so the key must
   // stay equal and the count must stay at 2.
   glManager.dirtyState.stages[1].resources[0] = 1ull << 5;
   GLShaderProgram *p = Get(SHIM3D_DIRTY_SHADER_RESOURCES);
   EXPECT_EQ(p, floatProg);
   EXPECT_EQ(ps->programCount, 2);
}

// Three programs share the vertex shader: one with shader 3, and two with shader 2 for two target
// formats. Destroying shader 2 must take its two out of the vertex shader's list and leave the
// third linked.
TEST_F(GLShaderProgramTest, DestroyingThePixelShaderFreesItsProgramsAndTheCurrentOne)
{
   if (!started) {
      return;
   }
   GLShader *vs = Define(1, kVS);
   Define(2, kPS);
   GLShader *other = Define(3, kOtherPS);
   Bind(0, 1);
   Bind(1, 3);
   shim.renderTargets[0] = Target(SVGA3D_R8G8B8A8_UNORM);
   GLShaderProgram *kept = Get(SHIM3D_DIRTY_RENDER_TARGETS);
   ASSERT_NE(kept, nullptr);
   // GL names are copied out of the records, here and in the loop below, because the records of
   // shader 2 are gone by the time the names are checked.
   GLuint keptName = kept->program;

   Bind(1, 2);
   std::vector<GLuint> names;
   for (uint32_t format : {SVGA3D_R8G8B8A8_UNORM, SVGA3D_R32G32B32A32_UINT}) {
      shim.renderTargets[0] = Target(format);
      GLShaderProgram *prog = Get(SHIM3D_DIRTY_RENDER_TARGETS);
      ASSERT_NE(prog, nullptr);
      names.push_back(prog->program);
   }
   ASSERT_EQ(vs->programCount, 3);
   // The last lookup left a program of shader 2 current. Without that, the null check after the
   // destruction would prove nothing.
   ASSERT_NE(glManager.currentProgram, nullptr);

   GLManager_DestroyShader(2);

   EXPECT_EQ(glManager.currentProgram, nullptr);
   EXPECT_EQ(vs->programCount, 1);
   // With the two others unlinked, the survivor has to be both head and tail of the list:
   // `programs` points at it and its link for stage 0 is null. A stale link here would lead a
   // later lookup into freed memory.
   EXPECT_EQ(vs->programs, kept);
   EXPECT_EQ(kept->next[0], nullptr);
   EXPECT_EQ(other->programCount, 1);
   for (GLuint n : names) {
      // glIsProgram keeps answering true for a deleted program that GL still has in use, so false
      // means the deletion has taken full effect.
      EXPECT_FALSE(gl.IsProgram(n)) << n;
   }
   EXPECT_TRUE(gl.IsProgram(keptName));

   /* The vertex shader's surviving program is found again through its list. */
   Bind(1, 3);
   // This is a new view record with the same format as the first. Finding `kept` again shows that
   // the key depends on the format's class and not on which view is bound.
   shim.renderTargets[0] = Target(SVGA3D_R8G8B8A8_UNORM);
   EXPECT_EQ(Get(SHIM3D_DIRTY_RENDER_TARGETS), kept);
}

// A failure is stored like a success: the key gets an entry that yields null, so later draws with
// it neither link nor log again. Without that, a shader that cannot link would cost a compile on
// each draw.
TEST_F(GLShaderProgramTest, FailedLinkGivesNullForTheKeyAndLogsOnce)
{
   if (!started) {
      return;
   }
   GLShader *vs = Define(1, kVS);
   GLShader *ps = Define(2, kPS);
   /* A body GLSL refuses: the compile fails and the link with it. */
   QELMemMgr_Free(QELMemKind_GLShader, ps->bodyText);
   // The replacement comes from the same memory kind as the text just freed, so it can be released
   // in the same way when the shader goes. The declarations stay intact, which leaves the body as
   // the sole cause of the failure.
   ps->bodyText = QELMemMgr_Strdup(QELMemKind_GLShader, "void shader_fn() { not glsl }\n");
   /* Loops nested past the translator's depth blank the shader. */
   std::string deep = "FRAG\nDCL OUT[0], COLOR\n";
   // Instructions are numbered consecutively: the 25 loop starts take 0 to 24, the 25 ends take 25
   // to 49, and RET is 50.
   int line = 0;
   for (int i = 0; i < 25; i++) {
      deep += std::to_string(line++) + ": BGNLOOP\n";
   }
   for (int i = 0; i < 25; i++) {
      deep += std::to_string(line++) + ": ENDLOOP\n";
   }
   deep += std::to_string(line) + ": RET\n";
   // Define expects the translation to succeed, and it does: too deep a nesting is reported
   // through `blanked`, not through the return value.
   GLShader *blank = Define(3, deep.c_str());
   ASSERT_TRUE(blank->blanked);
   Bind(0, 1);
   shim.renderTargets[0] = Target(SVGA3D_R8G8B8A8_UNORM);
   struct Case {
      const char *what;
      int32_t pixel;
      bool linkError;
   } cases[] = {
      {"a pixel body that does not compile", 2, true},
      {"a blanked pixel shader", 3, false},
   };
   for (const Case &c : cases) {
      // Clearing per case makes the counts below cover this pixel shader alone. Otherwise the
      // first case's messages would satisfy or spoil the second.
      log->Clear();
      Bind(1, c.pixel);
      for (int draw = 0; draw < 3; draw++) {
         misc.program = 77;
         // Both flags are marked on each of the three draws, so each one does a real lookup. The
         // answer must come from the stored failure and not from a shortcut for unchanged state.
         EXPECT_EQ(Get(SHIM3D_DIRTY_SHADERS | SHIM3D_DIRTY_RENDER_TARGETS), nullptr)
            << c.what << draw;
         EXPECT_EQ(misc.program, 0u) << c.what << draw;
      }
      // One entry after three draws: the first draw made it and the next two found it.
      EXPECT_EQ(glManager.shaders[c.pixel + 1]->programCount, 1) << c.what;
      EXPECT_EQ(log->CountLines("GLShader: Failed to create shader program.\n"), 1u)
         << c.what << log->Text();
      // A blanked shader logs the general failure line but no link error. This tells the two
      // causes apart in a log.
      EXPECT_EQ(log->Has("Shader link error"), c.linkError) << c.what << log->Text();
   }
   // The vertex shader holds one failed entry for each of the two pixel shaders it was paired
   // with.
   EXPECT_EQ(vs->programCount, 2);

   /* Without a vertex shader there is no program at all. */
   Bind(0, -1);
   misc.program = 77;
   // No flag is passed because Bind has already marked the shaders.
   EXPECT_EQ(Get(), nullptr);
   EXPECT_EQ(misc.program, 0u);
   EXPECT_TRUE(log->HasLine("GLShader: No vertex shader bound."));
}

TEST_F(GLShaderProgramTest, LinkSetsAttributeOutputBlockAndSamplerBindings)
{
   if (!started) {
      return;
   }
   // Inputs at registers 0 and 5 show that an attribute's location is its register number and not
   // its rank. The vertex stage samples too, so that it takes a texture unit ahead of the pixel
   // stage.
   Define(1, "VERT\nDCL IN[0], POSITION\nDCL IN[5], GENERIC[0]\nDCL OUT[0], POSITION\n"
             "DCL OUT[1], GENERIC[0]\nDCL RES[0], TYPED, 2D, FLOAT\nDCL SAMP[0]\n"
             "DCL CB[0][0..3]\n0: ADD OUT[0], IN[0], CB[0][1]\n"
             "1: SAMPLE_L OUT[1], IN[5], RES[0], SAMP[0], IN[5].x\n2: RET\n");
   // Instruction 0 samples slot 2 and instruction 1 samples slot 0. Sampler names follow the order
   // of use, so S0 stands for slot 2 and S1 for slot 0; a mix-up of the two orders would show in
   // the table below.
   Define(2, "FRAG\nDCL IN[1], GENERIC[0], PERSPECTIVE\nDCL OUT[0], COLOR\nDCL OUT[1], COLOR[1]\n"
             "DCL RES[0], TYPED, 2D, FLOAT\nDCL RES[2], TYPED, 2D, FLOAT\nDCL SAMP[0]\n"
             "DCL CB[0][0..1]\nDCL CB[1][0..1]\nDCL TEMP[0]\n"
             "0: SAMPLE TEMP[0], IN[1], RES[2], SAMP[0]\n"
             "1: SAMPLE OUT[1], IN[1], RES[0], SAMP[0]\n"
             "2: ADD OUT[0], TEMP[0], CB[1][1]\n3: ADD OUT[1], OUT[1], CB[0][0]\n4: RET\n");
   Bind(0, 1);
   Bind(1, 2);
   shim.renderTargets[0] = Target(SVGA3D_R8G8B8A8_UNORM);
   shim.renderTargets[1] = Target(SVGA3D_R8G8B8A8_UNORM);
   /* Unbound resources read as constants and their samplers vanish: bind them. */
   shim.shaderResources[0][0] = Target(SVGA3D_R8G8B8A8_UNORM);
   shim.shaderResources[1][0] = Target(SVGA3D_R8G8B8A8_UNORM);
   shim.shaderResources[1][2] = Target(SVGA3D_R8G8B8A8_UNORM);
   // All 64 bits of the first word are set, which reports each of those slots as changed. Marking
   // too many is harmless here, while a missed slot would leave a resource looking unbound.
   glManager.dirtyState.stages[0].resources[0] = ~0ull;
   glManager.dirtyState.stages[1].resources[0] = ~0ull;
   GLShaderProgram *p = Get(SHIM3D_DIRTY_RENDER_TARGETS | SHIM3D_DIRTY_SHADER_RESOURCES);
   ASSERT_NE(p, nullptr);
   GLuint prog = p->program;

   EXPECT_EQ(kesh_glGetAttribLocation(prog, "A0"), 0);
   EXPECT_EQ(kesh_glGetAttribLocation(prog, "A5"), 5);
   // Two inputs are counted although the highest register is 5, so this entry is a number of
   // attributes and not a bound on their locations.
   EXPECT_EQ(p->locations[GLU_VERTEX_INPUT_COUNT], 2);
   EXPECT_EQ(gl.GetFragDataLocation(prog, "fragColor0"), 0);
   EXPECT_EQ(gl.GetFragDataLocation(prog, "fragColor1"), 1);
   EXPECT_EQ(p->rtOutputMask, 0x3);

   // Block bindings are split by stage: the vertex stage owns 0 up to the host's limit less one,
   // and pixel buffer n is bound at the limit plus n. With a limit of 14, ps_cb_0 would be at 14
   // and ps_cb_1 at 15.
   int32_t perStage = glManager.maxVertexUniformBlocks;
   struct Block {
      const char *name;
      GLint binding;
   } blocks[] = {{"vs_cb_0", 0}, {"ps_cb_0", perStage}, {"ps_cb_1", perStage + 1}};
   for (const Block &b : blocks) {
      GLuint index = kesh_glGetUniformBlockIndex(prog, b.name);
      ASSERT_NE(index, GL_INVALID_INDEX) << b.name;
      GLint binding = -1;
      gl.GetActiveUniformBlockiv(prog, index, GL_UNIFORM_BLOCK_BINDING, &binding);
      EXPECT_EQ(binding, b.binding) << b.name;
   }

   /* Units count up from the vertex stage; each unit's entry names its resource slot. */
   struct Sampler {
      const char *name;
      GLint unit;
      uint32_t stage, entry;
      uint8_t resource;
   } samplers[] = {{"SV0", 0, 0, 0, 0}, {"S0", 1, 1, 0, 2}, {"S1", 2, 1, 1, 0}};
   for (const Sampler &s : samplers) {
      // A uniform the linker has dropped has location -1, and reading it would leave `unit` at -1.
      // The assertion stops there with the sampler's name in the message.
      GLint loc = kesh_glGetUniformLocation(prog, s.name);
      ASSERT_GE(loc, 0) << s.name;
      GLint unit = -1;
      gl.GetUniformiv(prog, loc, &unit);
      EXPECT_EQ(unit, s.unit) << s.name;
      // The entry count is checked first, so the next line cannot read a stale entry past the end
      // of the stage's used units.
      ASSERT_LT(s.entry, p->stageUnitCount[s.stage]) << s.name;
      EXPECT_EQ(p->stageUnits[s.stage][s.entry].resource, s.resource) << s.name;
   }
   EXPECT_EQ(p->firstUnit[0], 0u);
   // The vertex stage uses one unit, so the pixel stage starts at 1 and its entry e lies on unit 1
   // + e. S1 is entry 1 and lands on unit 2, as the table says.
   EXPECT_EQ(p->firstUnit[1], 1u);
   // 0x5 has bits 0 and 2 set: the resource slots the pixel shader samples. Bits counted by
   // texture unit would have given 0x6 for units 1 and 2.
   EXPECT_EQ(p->samplerMasks[1][0], 0x5u);
}

// Three calls' worth of state decide what is sent: whether the program is new, what is marked
// dirty, and which values went out last. The test reads GL's own copy of the uniforms to see which
// of them moved.
TEST_F(GLShaderProgramTest, DrawUniformsFollowTheStateAndSkipUnchangedValues)
{
   if (!started) {
      return;
   }
   Define(1, "VERT\nDCL IN[0], POSITION\nDCL IN[1], VERTEXID\nDCL OUT[0], POSITION\n"
             "DCL CONST[0..3]\nDCL TEMP[0]\n0: ADD OUT[0], IN[0], CONST[3]\n"
             "1: MOV OUT[0].x, IN[1].x\n2: RET\n");
   Define(2, kPS);
   Bind(0, 1);
   Bind(1, 2);
   shim.renderTargets[0] = Target(SVGA3D_R8G8B8A8_UNORM);
   GLShaderProgram *p = Get(SHIM3D_DIRTY_RENDER_TARGETS);
   ASSERT_NE(p, nullptr);
   GLuint prog = p->program;
   // glUniform calls write to the program in use, so it must be current before any uniform is
   // sent.
   GLState_UseProgram(prog);

   auto *legacy = new FFPLegacyState();
   memset(legacy, 0, sizeof *legacy);
   shim.legacy = legacy;
   // Returns the x component, which is enough here because the test stores a distinct x in each
   // constant and leaves the rest zero.
   auto constant = [&](uint32_t i) {
      GLfloat v[4] = {};
      gl.GetUniformfv(prog, kesh_glGetUniformLocation(prog, ("C[" + std::to_string(i) +
                                                                 "]").c_str()),
                          v);
      return v[0];
   };
   auto vec2 = [&](const char *name) {
      // The preset values survive when the uniform does not exist, since GL then raises an error
      // and writes nothing. A missing name so reads as -1 here, or as -99 in `integer`, and fails
      // the comparison.
      std::vector<GLfloat> v(2, -1.0f);
      gl.GetUniformfv(prog, kesh_glGetUniformLocation(prog, name), v.data());
      return v;
   };
   auto integer = [&](const char *name) {
      GLint v = -99;
      gl.GetUniformiv(prog, kesh_glGetUniformLocation(prog, name), &v);
      return v;
   };

   /* A new program sends every used constant and driver uniform. */
   for (uint32_t i = 0; i < 4; i++) {
      legacy->shaderConsts[0].floats[i][0] = 10.0f + (float)i;
   }
   shim.viewports[0] = {0, 0, 16, 8, 0, 1};
   glManager.pixelCenterFactor = 1.0f;
   // The adjustment is the factor over the viewport's width, and minus the factor over its height:
   // a 16 by 8 viewport with factor 1 gives 1/16 and -1/8.
   GLShader_UpdateDrawUniforms(&shim, p, 7);
   // The test now does what follows a draw: it notes the bias that was sent and drops the
   // new-program mark. With the mark left up, the next call would send all constants and the range
   // check below would mean nothing.
   glManager.lastVertexBias = 7;
   glManager.programChanged = 0;
   EXPECT_EQ(constant(0), 10.0f);
   EXPECT_EQ(constant(3), 13.0f);
   EXPECT_EQ(vec2("PixelCenterAdjustment"), (std::vector<GLfloat>{1.0f / 16, -1.0f / 8}));
   EXPECT_EQ(integer("vertexBias"), 7);

   /* Afterwards only the dirty range goes, clipped to the highest constant used. */
   for (uint32_t i = 0; i < 4; i++) {
      legacy->shaderConsts[0].floats[i][0] = 20.0f + (float)i;
   }
   // The range begins at 2 and reaches far past the four constants the program has. The upload
   // must stop at constant 3, because the uniform array ends there.
   glManager.dirtyState.floatConstants[0] = {2, 200};
   // No flag reports the new viewport. It is sent because it differs from the values sent last.
   shim.viewports[0] = {0, 0, 32, 4, 0, 1};
   GLShader_UpdateDrawUniforms(&shim, p, 3);
   // The state already holds 21 for this constant, yet GL still has 11, since 1 lies below the
   // dirty range. Constants 2 and 3 take their new values.
   EXPECT_EQ(constant(1), 11.0f);
   EXPECT_EQ(constant(2), 22.0f);
   EXPECT_EQ(constant(3), 23.0f);
   EXPECT_EQ(vec2("PixelCenterAdjustment"), (std::vector<GLfloat>{1.0f / 32, -1.0f / 4}));
   EXPECT_EQ(integer("vertexBias"), 3);

   /* An unchanged viewport is not sent again, even when GL's copy moved. */
   kesh_glUniform2f(kesh_glGetUniformLocation(prog, "PixelCenterAdjustment"), 5, 6);
   Shim3D_ResetDirtyState(&glManager.dirtyState);
   // The viewport is still 32 by 4, so the remembered adjustment matches and nothing is sent. The
   // 5 and 6 written behind the renderer's back stay in place, which proves the call was skipped.
   GLShader_UpdateDrawUniforms(&shim, p, 3);
   EXPECT_EQ(vec2("PixelCenterAdjustment"), (std::vector<GLfloat>{5, 6}));
   /* A zero-sized viewport gives no adjustment rather than a division by zero. */
   shim.viewports[0] = {0, 0, 0, 0, 0, 1};
   GLShader_UpdateDrawUniforms(&shim, p, 3);
   EXPECT_EQ(vec2("PixelCenterAdjustment"), (std::vector<GLfloat>{0, 0}));
   // The shim only borrows this block, so its pointer is cleared before the block is freed and the
   // tear-down cannot meet it.
   shim.legacy = nullptr;
   delete legacy;
}

TEST_F(GLShaderProgramTest, PointSpritesGetAGeneratedGeometryStageOnlyWithoutAGuestOne)
{
   if (!started) {
      return;
   }
   Define(1, kVS);
   // This pixel shader reads no varyings, so it links after the guest geometry shader below, which
   // writes a position and nothing else.
   Define(2, "FRAG\nDCL OUT[0], COLOR\nDCL CONST[0]\n0: MOV OUT[0], CONST[0]\n1: RET\n");
   // The maximum of 3 vertices serves as a fingerprint: reading 3 back identifies the guest's
   // shader, and another value the generated one.
   Define(3, "GEOM\nPROPERTY GS_INPUT_PRIMITIVE POINT\n"
             "PROPERTY GS_OUTPUT_PRIMITIVE POINTS, STREAM_0\nPROPERTY GS_MAX_OUTPUT_VERTICES 3\n"
             "DCL IN[][1][0], POSITION\nDCL OUT[0], POSITION\n0: MOV OUT[0], IN[0][0]\n"
             "1: EMIT_STREAM STREAM[0]\n2: RET\n");
   Bind(0, 1);
   Bind(1, 2);
   shim.renderTargets[0] = Target(SVGA3D_R8G8B8A8_UNORM);
   struct Case {
      const char *what;
      uint32_t topology;
      int32_t geometry;
      bool hasGeometryStage;
      GLint verticesOut;   /* 0: any */
   } cases[] = {
      {"a triangle list draws without one", 1, -1, false, 0},
      {"a point list links the generated one", 2, -1, true, 0},
      {"a guest geometry shader replaces it", 2, 3, true, 3},
   };
   for (const Case &c : cases) {
      shim.topology = c.topology;
      Bind(2, c.geometry);
      GLShaderProgram *p = Get(SHIM3D_DIRTY_RENDER_TARGETS | SHIM3D_DIRTY_TOPOLOGY);
      ASSERT_NE(p, nullptr) << c.what;
      // The sprite flag follows the topology even when a guest geometry shader is bound. It says
      // what is drawn and not which shader makes the points.
      EXPECT_EQ((p->key.variantFlags & GLVARIANT_SPRITE_POINTS) != 0, c.topology == 2) << c.what;
      // Errors left over from linking are drained first, so that the glGetError below speaks for
      // the one query in between.
      while (kesh_glGetError() != GL_NO_ERROR) {
      }
      GLint out = -1;
      // GL answers this query with an error when the program has no geometry stage. That makes it
      // a probe for the stage as well as a way to read its vertex limit.
      kesh_glGetProgramiv(p->program, GL_GEOMETRY_VERTICES_OUT, &out);
      bool hasGeometry = kesh_glGetError() == GL_NO_ERROR;
      EXPECT_EQ(hasGeometry, c.hasGeometryStage) << c.what;
      if (c.verticesOut != 0) {
         EXPECT_EQ(out, c.verticesOut) << c.what;
      } else if (c.hasGeometryStage) {
         // The generated stage must not share the guest's limit of 3, or the last case could pass
         // with the wrong shader linked.
         EXPECT_NE(out, 3) << c.what;
      }
   }
}

/* A sprite's texture coordinate links from whichever geometry stage makes the point. */
TEST_F(GLShaderProgramTest, SpriteCoordinatesLinkAfterEveryGeometryStage)
{
   if (!started) {
      return;
   }
   Define(1, kVS);
   Define(2, kPS);
   // This shader writes a position and no GENERIC[0], which kPS reads. The link succeeds only if
   // the sprite coordinate supplies that input.
   Define(3, "GEOM\nPROPERTY GS_INPUT_PRIMITIVE POINT\n"
             "PROPERTY GS_OUTPUT_PRIMITIVE POINTS, STREAM_0\nPROPERTY GS_MAX_OUTPUT_VERTICES 1\n"
             "DCL IN[][1][0], POSITION\nDCL OUT[0], POSITION\n0: MOV OUT[0], IN[0][0]\n"
             "1: EMIT_STREAM STREAM[0]\n2: RET\n");
   // Here the guest writes GENERIC[0] itself and emits a triangle strip. The point-coordinate flag
   // is set all the same, and it must not clash with the varying the shader already provides.
   Define(4, "GEOM\nPROPERTY GS_INPUT_PRIMITIVE POINT\n"
             "PROPERTY GS_OUTPUT_PRIMITIVE TRIANGLE_STRIP, STREAM_0\n"
             "PROPERTY GS_MAX_OUTPUT_VERTICES 3\nDCL IN[][1][0], POSITION\n"
             "DCL IN[][1][1], GENERIC[0]\nDCL OUT[0], POSITION\nDCL OUT[1], GENERIC[0]\n"
             "0: MOV OUT[0], IN[0][0]\n1: MOV OUT[1], IN[0][1]\n2: EMIT_STREAM STREAM[0]\n"
             "3: EMIT_STREAM STREAM[0]\n4: EMIT_STREAM STREAM[0]\n5: RET\n");
   Bind(0, 1);
   Bind(1, 2);
   shim.renderTargets[0] = Target(SVGA3D_R8G8B8A8_UNORM);
   shim.topology = 2;
   // Enabled before the first lookup and left on for all three, so the geometry stage is the one
   // thing that differs between the cases.
   shim.rs.pointSpriteEnable = 1;
   struct {
      const char *what;
      int32_t geometry;
   } cases[] = {
      {"the generated geometry stage", -1},
      {"a guest geometry shader emitting points", 3},
      {"a guest geometry shader making quads of its own", 4},
   };
   for (const auto &c : cases) {
      Bind(2, c.geometry);
      GLShaderProgram *p = Get(SHIM3D_DIRTY_RENDER_TARGETS | SHIM3D_DIRTY_TOPOLOGY);
      ASSERT_NE(p, nullptr) << c.what;
      EXPECT_TRUE(p->key.variantFlags & GLVARIANT_POINT_COORD) << c.what;
      EXPECT_NE(p->program, 0u) << c.what;
   }
   shim.rs.pointSpriteEnable = 0;
}

TEST_F(GLShaderProgramTest, ComputeProgramsAreCachedBesideTheGraphicsOnes)
{
   if (!started) {
      return;
   }
   Define(1, kVS);
   Define(2, kPS);
   // The shader stores to UAV 1 alone, which is why the expected mask is 1 << 1 = 2.
   GLShader *cs = Define(4, "COMP\nPROPERTY THREAD_GROUP_COUNT 4, 2, 1\nDCL UAV[1], RAW\n"
                            "DCL TEMP[0..1]\n0: STORE_RAW UAV[1].xy, TEMP[0].x, TEMP[1]\n"
                            "1: RET\n");
   Bind(0, 1);
   Bind(1, 2);
   shim.renderTargets[0] = Target(SVGA3D_R8G8B8A8_UNORM);
   GLShaderProgram *graphics = Get(SHIM3D_DIRTY_RENDER_TARGETS);
   ASSERT_NE(graphics, nullptr);

   shim.shaders[URGO_STAGE_COMP].id = 4;
   glManager.dirtyState.flags |= SHIM3D_DIRTY_SHADERS;
   GLShaderProgram *compute = GLShader_GetProgramForCompute(&shim, &misc);
   // This path does not go through Get, so the reset is done by hand. Otherwise the shader flag
   // would stay up and the repeated call below would not test the unchanged case.
   Shim3D_ResetDirtyState(&glManager.dirtyState);
   ASSERT_NE(compute, nullptr);
   EXPECT_EQ(compute->compute, 1);
   EXPECT_EQ(compute->uavMask, 0x2u);
   EXPECT_EQ(cs->programCount, 1);
   EXPECT_EQ(misc.program, compute->program);
   EXPECT_EQ(GLShader_GetProgramForCompute(&shim, &misc), compute);

   /* Back to drawing: the shaders are looked up again and the graphics program found. */
   EXPECT_EQ(Get(), graphics);
   EXPECT_EQ(misc.program, graphics->program);
   EXPECT_EQ(GLShader_GetProgramForCompute(&shim, &misc), compute);
   // The compute program was found again and not rebuilt, so its shader still has one entry.
   EXPECT_EQ(cs->programCount, 1);

   shim.shaders[URGO_STAGE_COMP].id = -1;
   glManager.dirtyState.flags |= SHIM3D_DIRTY_SHADERS;
   // As for a draw, a missing shader gives null and a program name of 0, so no earlier program can
   // be taken for the current one.
   EXPECT_EQ(GLShader_GetProgramForCompute(&shim, &misc), nullptr);
   EXPECT_EQ(misc.program, 0u);
   EXPECT_TRUE(log->HasLine("GLShader_GetProgramForCompute: No compute shader is bound."));

   /*
    * A dispatch that found no compute shader reset the key and left no
    * program current: the next draw still reads the target classes.
    */
   shim.renderTargets[0] = Target(SVGA3D_R32G32B32A32_UINT);
   GLShaderProgram *uintProg = Get(SHIM3D_DIRTY_RENDER_TARGETS);
   ASSERT_NE(uintProg, nullptr);
   EXPECT_EQ(uintProg->key.rtClasses[0], 4);
   EXPECT_EQ(GLShader_GetProgramForCompute(&shim, &misc), nullptr);
   Shim3D_ResetDirtyState(&glManager.dirtyState);
   // The failed dispatch left no program, and the reset cleared all flags. The lookup has to read
   // the bound target afresh: with a class of 0 left in the cleared key it would pick the float
   // program.
   EXPECT_EQ(Get(), uintProg);
}

TEST_F(GLShaderProgramTest, GeneratedGeometryUniformsFollowTheirStates)
{
   if (!started) {
      return;
   }
   Define(1, kVS);
   Define(2, kPS);
   Bind(0, 1);
   Bind(1, 2);
   shim.renderTargets[0] = Target(SVGA3D_R8G8B8A8_UNORM);
   auto floats = [&](GLuint prog, const char *name, size_t n) {
      std::vector<GLfloat> v(n, -1.0f);
      GLint loc = kesh_glGetUniformLocation(prog, name);
      // The lambda returns a value, and gtest's ASSERT macros work only in functions returning
      // void, so this has to be an EXPECT.
      EXPECT_GE(loc, 0) << name;
      gl.GetUniformfv(prog, loc, v.data());
      return v;
   };
   auto integer = [&](GLuint prog, const char *name) {
      GLint v = -99;
      GLint loc = kesh_glGetUniformLocation(prog, name);
      EXPECT_GE(loc, 0) << name;
      gl.GetUniformiv(prog, loc, &v);
      return v;
   };

   /*
    * Wide lines: the line width goes with a new program or a marked render
    * state. llvmpipe's compatibility profile draws them natively; the
    * emulation is that of a core-profile host.
    */
   uint8_t compat = glManager.compatProfile;
   // The flag is saved above and put back once the wide-line steps are done, so the rest of the
   // test sees the host as it is.
   glManager.compatProfile = 0;
   shim.topology = 3;
   shim.rs.lineWidth = 2.0f;
   shim.viewports[0] = {2, 4, 16, 8, 0, 1};
   GLShaderProgram *wide = Get();
   ASSERT_NE(wide, nullptr);
   EXPECT_TRUE(wide->key.variantFlags & GLVARIANT_WIDE_LINES);
   EXPECT_TRUE(wide->wideLine);
   GLState_UseProgram(wide->program);
   // The first step relies on the mark Get left for a new program. The loop clears that mark, so
   // the later steps depend on the render-state flag alone: width 3 is first held back, leaving 2
   // in GL, and then sent.
   struct Step {
      const char *what;
      float width;
      bool marked;
      float sent;
   } steps[] = {
      {"a new program sends it", 2.0f, false, 2.0f},
      {"an unmarked change is not sent", 3.0f, false, 2.0f},
      {"a marked one is", 3.0f, true, 3.0f},
   };
   for (const Step &st : steps) {
      shim.rs.lineWidth = st.width;
      if (st.marked) {
         glManager.dirtyState.flags |= SHIM3D_DIRTY_RENDER_STATES;
         // Two marks are needed: the flag says that some render state changed, and the bit says
         // which one. The reset at the end of each round removes both.
         glManager.dirtyState.renderStates = 1ull << SHIM3D_RS_LINEWIDTH;
      }
      GLShader_UpdateDrawUniforms(&shim, wide, 0);
      glManager.programChanged = 0;
      Shim3D_ResetDirtyState(&glManager.dirtyState);
      EXPECT_EQ(floats(wide->program, "lineWidth", 1)[0], st.sent) << st.what;
      // The uniform holds x, y, width and height. It must be right in each step, also in those
      // where the line width is not sent.
      EXPECT_EQ(floats(wide->program, "ViewportDimension", 4),
                (std::vector<GLfloat>{2, 4, 16, 8}))
         << st.what;
   }

   glManager.compatProfile = compat;

   /* Triangles drawn as point sprites: winding and cull face go on every draw. */
   shim.topology = 1;
   shim.rs.fillMode = 1;
   shim.rs.lineWidth = 1.0f;
   // Topology and fill mode changed without any mark, since the last reset cleared the flags. The
   // variant must still come from the present state, and the width of 1 keeps the wide-line
   // variant out.
   GLShaderProgram *sprites = Get();
   ASSERT_NE(sprites, nullptr);
   EXPECT_TRUE(sprites->key.variantFlags & GLVARIANT_SPRITE_TRIANGLES);
   GLState_UseProgram(sprites->program);
   for (uint8_t cull = 1; cull <= 3; cull++) {
      shim.rs.cullMode = cull;
      // Winding runs 1, 0, 1 while the cull mode runs 1, 2, 3, so both uniforms change on each
      // pass. No state is marked, hence a value sent only on a dirty flag would fail at the second
      // pass.
      shim.rs.frontWinding = (uint8_t)(cull & 1);
      GLShader_UpdateDrawUniforms(&shim, sprites, 0);
      glManager.programChanged = 0;
      EXPECT_EQ(integer(sprites->program, "cullFace"), cull);
      EXPECT_EQ(integer(sprites->program, "winding"), cull & 1);
   }
}

TEST_F(GLShaderProgramTest, VertexLayoutAndUAVFormatsEnterTheKey)
{
   if (!started) {
      return;
   }
   GLShader *vs = Define(1, kVS);
   Define(2, kPS);
   Bind(0, 1);
   Bind(1, 2);
   shim.renderTargets[0] = Target(SVGA3D_R8G8B8A8_UNORM);
   Shim3DElementLayout layout;
   memset(&layout, 0, sizeof layout);
   // The two elements feed registers 0 and 3, the inputs kVS declares. The second one changes
   // format from case to case while the first stays float.
   layout.count = 2;
   layout.elements[0].format = SVGA3D_R32G32B32A32_FLOAT;
   layout.elements[0].inputRegister = 0;
   layout.elements[1].inputRegister = 3;
   shim.elementLayout = &layout;
   struct Case {
      const char *what;
      uint32_t format;
      uint8_t guest;
      // Two bits per input register: register 3 starts at bit 6, so an unsigned element gives 2 <<
      // 6 = 128 and a signed one 1 << 6 = 64. A float element leaves its bits 0.
      uint64_t classes;
      // One bit per input register, so register 3 gives 1 << 3 = 8.
      uint32_t intMask;
   } cases[] = {
      {"float elements", SVGA3D_R32G32B32A32_FLOAT, 1, 0, 0},
      {"an unsigned element at register 3", SVGA3D_R32G32B32A32_UINT, 1, 2ull << 6, 0},
      {"a signed one", SVGA3D_R32G32B32A32_SINT, 1, 1ull << 6, 0},
      /* Fetched as a float attribute: the shader turns the fields back into integers. */
      {"10-10-10-2 integers of a guest layout", SVGA3D_R10G10B10A2_UINT, 1, 0, 1u << 3},
      {"and of a built-in layout", SVGA3D_R10G10B10A2_UINT, 0, 0, 0},
   };
   std::vector<GLShaderProgram *> seen;
   for (const Case &c : cases) {
      // The layout is edited in place and its address never changes. The element-layout flag is
      // what tells the lookup to read it again.
      layout.elements[1].format = c.format;
      layout.definedByGuest = c.guest;
      GLShaderProgram *p = Get(SHIM3D_DIRTY_ELEMENT_LAYOUT | SHIM3D_DIRTY_RENDER_TARGETS);
      ASSERT_NE(p, nullptr) << c.what;
      EXPECT_EQ(p->key.elementClasses, c.classes) << c.what;
      EXPECT_EQ(p->key.int1010102Mask, c.intMask) << c.what;
      seen.push_back(p);
   }
   // Five lookups make four programs: the built-in 10-10-10-2 layout sets neither mask, so its key
   // equals that of the float case.
   EXPECT_EQ(vs->programCount, 4);
   EXPECT_EQ(seen[0], seen[4]);   /* the same key as the float case */

   /* A compute UAV's image format comes from the view, and only for slots the shader uses. */
   Define(4, "COMP\nPROPERTY THREAD_GROUP_COUNT 1, 1, 1\nDCL UAV[1], RAW\n"
             "DCL TEMP[0..1]\n0: STORE_RAW UAV[1].x, TEMP[0].x, TEMP[1]\n1: RET\n");
   GLTextureView *uav = Target(SVGA3D_R32_UINT);
   // The record has no GL object, so the image format a real view would carry is filled in by
   // hand.
   uav->glFormat.internalFormat = GL_R32UI;
   uav->dimension = GLVIEW_DIM_BUFFEREX;
   shim.computeUAViews[1] = uav;
   // The same view goes into a slot the shader does not use. Its format must stay out of the key,
   // or an unrelated binding would cause needless variants.
   shim.computeUAViews[2] = uav;
   shim.shaders[URGO_STAGE_COMP].id = 4;
   glManager.dirtyState.flags |= SHIM3D_DIRTY_SHADERS | SHIM3D_DIRTY_COMPUTE_UA_VIEWS;
   GLShaderProgram *cp = GLShader_GetProgramForCompute(&shim, &misc);
   ASSERT_NE(cp, nullptr);
   EXPECT_EQ(cp->key.uavFormats[1], 37);
   EXPECT_EQ(cp->key.uavFormats[2], 0);
   GLuint index = gl.GetProgramResourceIndex(cp->program, GL_UNIFORM, "U1");
   ASSERT_NE(index, GL_INVALID_INDEX);
   GLenum prop = GL_TYPE;
   GLint type = 0;
   gl.GetProgramResourceiv(cp->program, GL_UNIFORM, index, 1, &prop, 1, nullptr, &type);
   // The driver reports an unsigned buffer image: unsigned from the view's format, a buffer from
   // its dimension. Both must have reached the shader text.
   EXPECT_EQ(type, GL_UNSIGNED_INT_IMAGE_BUFFER);
}

TEST_F(GLShaderProgramTest, BufferViewsPastTheirStartSelectTheOffsetVariant)
{
   if (!started) {
      return;
   }
   // The one resource is declared at slot 5. This separates a mask by slot number from one by
   // declared buffer.
   Define(1, "VERT\nDCL IN[0], POSITION\nDCL OUT[0], POSITION\nDCL RES[5], TYPED, BUFFER, UINT\n"
             "DCL TEMP[0]\n0: LOAD TEMP[0], IN[0], RES[5]\n1: ADD OUT[0], IN[0], TEMP[0]\n"
             "2: RET\n");
   Define(2, kPS);
   Bind(0, 1);
   Bind(1, 2);
   shim.renderTargets[0] = Target(SVGA3D_R8G8B8A8_UNORM);
   GLTextureView *atZero = Target(SVGA3D_R32_UINT);
   atZero->dimension = GLVIEW_DIM_BUFFER;
   GLTextureView *past = Target(SVGA3D_R32_UINT);
   past->dimension = GLVIEW_DIM_BUFFER;
   // An element offset of 4 makes this the view that needs the variant; otherwise it equals the
   // one above.
   past->firstElement = 4;
   struct Case {
      const char *what;
      uint32_t slot;
      GLTextureView *view;
      // The expected mask is 1 and not 1 << 5 = 32, so its bits are not numbered by resource slot.
      uint8_t offsets;
   } cases[] = {
      {"a buffer view from element 0", 5, atZero, 0},
      {"one past its start in the declared slot", 5, past, 1},
      {"back to element 0", 5, atZero, 0},
      {"past its start in a slot the shader does not declare", 6, past, 0},
   };
   std::vector<GLShaderProgram *> seen;
   for (const Case &c : cases) {
      // Both slots are emptied before one is filled, so a view from the previous case cannot
      // linger. Both bits are then marked, because either slot may have changed.
      shim.shaderResources[0][5] = nullptr;
      shim.shaderResources[0][6] = nullptr;
      shim.shaderResources[0][c.slot] = c.view;
      glManager.dirtyState.stages[0].resources[0] = (1ull << 5) | (1ull << 6);
      GLShaderProgram *p = Get(SHIM3D_DIRTY_SHADER_RESOURCES | SHIM3D_DIRTY_RENDER_TARGETS);
      ASSERT_NE(p, nullptr) << c.what;
      EXPECT_EQ(p->key.bufferOffsets, c.offsets) << c.what;
      seen.push_back(p);
   }
   EXPECT_NE(seen[0], seen[1]);
   EXPECT_EQ(seen[0], seen[2]);
   // Shader 1 has three variants: slot 5 holding a view at element 0, holding one past its start,
   // and holding nothing, as in the last case.
   EXPECT_EQ(glManager.shaders[2]->programCount, 3);   /* the unbound slot 5 is a third */
}

struct FeedbackCase {
   const char *name;
   // An element names its buffer slot first, then the output register, then the mask of components
   // captured.
   std::vector<GLStreamOutElement> elements;
   // Bytes per vertex for each slot, from slot 0 up. A case may list fewer than four; the test
   // fills the rest with 0.
   std::vector<uint32_t> strides;
   std::vector<std::string> varyings;
};

// GL takes the list of captured varyings into account at link time, so another stream-output
// layout needs a program of its own. The first part compares the names the driver reports; the
// second runs a capture.
TEST_F(GLShaderProgramTest, FeedbackVaryingsAreSetBeforeLinking)
{
   if (!started) {
      return;
   }
   Define(1, "VERT\nDCL OUT[0], POSITION\nDCL OUT[1], GENERIC[0]\nDCL OUT[2], GENERIC[1]\n"
             "DCL CONST[0..1]\n0: MOV OUT[0], CONST[0]\n1: MOV OUT[1], CONST[1]\n"
             "2: MOV OUT[2], CONST[0]\n3: RET\n");
   // No pixel shader is bound. A vertex shader alone must be enough for a program that only
   // captures.
   Bind(0, 1);
   shim.topology = 3;
   GLShaderTableSet set;
   GLShaderURGO_InitTableSet(&set, URGO_STAGE_VERT, false);
   const GLShader *vs = glManager.shaders[2];
   // Asks the translator's own naming function for a register's varying, so the expected lists
   // follow a change of naming scheme. An undeclared register gives "?", which matches no varying.
   auto nameOf = [&](uint32_t reg) {
      for (uint32_t i = 0; i < vs->usage.outputDeclCount; i++) {
         if (vs->usage.outputs[i].reg == reg) {
            char n[64];
            uint32_t mask;
            GLShaderURGO_VaryingName(&vs->usage.outputs[i], 1, &set, nullptr, 0, n, sizeof n,
                                     &mask);
            return std::string(n);
         }
      }
      return std::string("?");
   };
   std::string g0 = nameOf(1), g1 = nameOf(2);
   // Gaps are counted in 4-byte components. A stride of 44 leaves 28 bytes after a float4, or 7
   // components, written as a skip of 4 and one of 3. In the third case 4 + 2 + 4 components make
   // 40 bytes. In the fourth, slot 0 is unused and slot 1 comes first, so a single gl_NextBuffer
   // separates the two slots.
   FeedbackCase cases[] = {
      {"one buffer, one element", {{0, 1, 0xF, {}, 0}}, {16}, {g0}},
      {"a stride past the element pads with skips", {{0, 1, 0xF, {}, 0}}, {16 + 28},
       {g0, "gl_SkipComponents4", "gl_SkipComponents3"}},
      {"an undeclared register is a skip of its mask",
       {{0, 1, 0xF, {}, 0}, {0, 9, 0x3, {}, 0}, {0, 2, 0xF, {}, 0}}, {40},
       {g0, "gl_SkipComponents2", g1}},
      {"a new slot starts with gl_NextBuffer", {{1, 1, 0xF, {}, 0}, {2, 2, 0xF, {}, 0}},
       {0, 16, 16},
       {g0, "gl_NextBuffer", g1}},
      {"a captured piece is its own varying", {{0, 1, 0x3, {}, 0}}, {8}, {g0 + "_xy"}},
   };
   for (const FeedbackCase &c : cases) {
      std::vector<uint32_t> strides = c.strides;
      // GLStreamOut_Define is told of four strides, so the list is widened to four. The added ones
      // are 0.
      strides.resize(4);
      GLStreamOut *so = GLStreamOut_Define((uint32_t)c.elements.size(), 4, 0, strides.data(),
                                           c.elements.data());
      ASSERT_NE(so, nullptr) << c.name;
      shim.streamOut = so;
      GLShaderProgram *p = Get(SHIM3D_DIRTY_STREAM_OUTPUT);
      ASSERT_NE(p, nullptr) << c.name;
      GLint count = 0;
      kesh_glGetProgramiv(p->program, GL_TRANSFORM_FEEDBACK_VARYINGS, &count);
      std::vector<std::string> got;
      for (GLint i = 0; i < count; i++) {
         char n[64] = {};
         GLsizei len = 0, size = 0;
         GLenum type = 0;
         gl.GetTransformFeedbackVarying(p->program, (GLuint)i, sizeof n, &len, &size, &type,
                                            n);
         got.push_back(n);
      }
      EXPECT_EQ(got, c.varyings) << c.name;
      // The layout is unbound and one lookup made without it before the reference is dropped, so
      // no later lookup starts from a released layout.
      shim.streamOut = nullptr;
      Get(SHIM3D_DIRTY_STREAM_OUTPUT);
      GLStreamOut_Release(so);
   }

   /* A real capture: the constant the vertex stage writes arrives in the buffer. */
   GLStreamOutElement el = {0, 1, 0xF, {}, 0};
   uint32_t strides[4] = {16, 0, 0, 0};
   GLStreamOut *so = GLStreamOut_Define(1, 4, 0, strides, &el);
   shim.streamOut = so;
   GLShaderProgram *p = Get(SHIM3D_DIRTY_STREAM_OUTPUT);
   ASSERT_NE(p, nullptr);
   GLState_UseProgram(p->program);
   // C[1] is the constant that instruction 1 copies to OUT[1], the register captured here. Four
   // different values would expose swapped components.
   kesh_glUniform4f(kesh_glGetUniformLocation(p->program, "C[1]"), 1.5f, -2.0f, 3.25f, 8.0f);
   GLuint buf = 0;
   kesh_glGenBuffers(1, &buf);
   kesh_glBindBuffer(GL_TRANSFORM_FEEDBACK_BUFFER, buf);
   // Sixteen bytes hold one float4, the whole output of the single point drawn below.
   kesh_glBufferData(GL_TRANSFORM_FEEDBACK_BUFFER, 16, nullptr, GL_STATIC_READ);
   kesh_glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, buf);
   // Only the capture matters, so nothing is rasterized and no target or pixel shader is needed.
   kesh_glEnable(GL_RASTERIZER_DISCARD);
   // The capture mode has to agree with the primitive drawn, or GL refuses the draw.
   kesh_glBeginTransformFeedback(GL_POINTS);
   kesh_glDrawArrays(GL_POINTS, 0, 1);
   kesh_glEndTransformFeedback();
   kesh_glDisable(GL_RASTERIZER_DISCARD);
   float out[4] = {};
   // glBindBufferBase also binds the buffer to the general target, so it can be read back through
   // that target here.
   kesh_glGetBufferSubData(GL_TRANSFORM_FEEDBACK_BUFFER, 0, sizeof out, out);
   EXPECT_EQ(out[0], 1.5f);
   EXPECT_EQ(out[1], -2.0f);
   EXPECT_EQ(out[2], 3.25f);
   EXPECT_EQ(out[3], 8.0f);
   kesh_glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, 0);
   kesh_glDeleteBuffers(1, &buf);
   // The capture bound buffers by direct GL calls, which the renderer's record of bindings knows
   // nothing of. The reset keeps it from skipping a bind it believes is already done.
   GLState_ResetBufferBindings();
   shim.streamOut = nullptr;
   Get(SHIM3D_DIRTY_STREAM_OUTPUT);

   /* Past the host's component limit the rest is dropped, with one line per process. */
   int32_t saved = glManager.maxTransformFeedbackInterleavedComponents;
   // The limit is lowered to one float4: the first element uses all 4 components and the second
   // would bring the total to 8.
   glManager.maxTransformFeedbackInterleavedComponents = 4;
   GLStreamOutElement two[2] = {{0, 1, 0xF, {}, 0}, {0, 2, 0xF, {}, 0}};
   strides[0] = 32;
   // Two rounds are needed to show that the message appears once: both builds drop the second
   // element, but only the first logs it.
   for (int i = 0; i < 2; i++) {
      GLStreamOut *big = GLStreamOut_Define(2, 4, 0, strides, two);
      shim.streamOut = big;
      /* A fresh variant each round, so the program is built again. */
      shim.rs.pixelAtHalfInteger = (uint8_t)(i + 1) & 1;
      p = Get(SHIM3D_DIRTY_STREAM_OUTPUT);
      ASSERT_NE(p, nullptr);
      GLint count = 0;
      kesh_glGetProgramiv(p->program, GL_TRANSFORM_FEEDBACK_VARYINGS, &count);
      EXPECT_EQ(count, 1);   /* the second element would pass the limit */
      shim.streamOut = nullptr;
      Get(SHIM3D_DIRTY_STREAM_OUTPUT);
      GLStreamOut_Release(big);
   }
   glManager.maxTransformFeedbackInterleavedComponents = saved;
   EXPECT_EQ(log->CountLines("Exceeded maximum number of GL transform feedback components. "
                             "Some outputs/gaps won't be written to the buffer.\n"),
             1u);
   GLStreamOut_Release(so);
}

// Ranges are handed out one after another, so a write needs no wait on earlier draws. When a range
// does not fit, the whole buffer is invalidated, which lets the driver supply new storage while
// draws in flight keep the old one.
TEST_F(GLShaderProgramTest, StreamBufferAppendsUnsynchronisedAndOrphansWhenFull)
{
   if (!started) {
      return;
   }
   GLStreamBuffer sb;
   // With 64 bytes the cases trace the wrap: 32 at 0, then 32 at 32, ending exactly at 64. The
   // next 16 no longer fit and go to 0, and the last 16 follow at 16.
   ASSERT_TRUE(GLStreamBuffer_Init(&sb, 64));
   EXPECT_EQ(sb.size, 64u);
   struct MapCase {
      const char *what;
      uint32_t bytes;
      uint32_t offset;
      GLbitfield access;
   } maps[] = {
      {"first range at 0", 32, 0, GL_MAP_WRITE_BIT | GL_MAP_UNSYNCHRONIZED_BIT},
      {"a range that exactly fills the buffer", 32, 32,
       GL_MAP_WRITE_BIT | GL_MAP_UNSYNCHRONIZED_BIT},
      {"the next restarts at 0 and orphans", 16, 0,
       GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT},
      {"and appends again after it", 16, 16, GL_MAP_WRITE_BIT | GL_MAP_UNSYNCHRONIZED_BIT},
   };
   uint8_t fill = 1;
   for (const MapCase &m : maps) {
      // An offset outside the buffer, so a Map that forgets to set it is noticed.
      uint32_t offset = 999;
      void *ptr = GLStreamBuffer_Map(&sb, m.bytes, &offset);
      ASSERT_NE(ptr, nullptr) << m.what;
      EXPECT_EQ(offset, m.offset) << m.what;
      GLint access = 0;
      // The flags are read while the range is still mapped, because GL clears them on unmapping.
      gl.GetNamedBufferParameteriv(sb.name, GL_BUFFER_ACCESS_FLAGS, &access);
      EXPECT_EQ((GLbitfield)access, m.access) << m.what;
      // Each range gets its own byte value, so the read-back cannot be satisfied by what an
      // earlier range left at the same offset.
      memset(ptr, fill, m.bytes);
      GLStreamBuffer_Unmap(&sb, ptr);
      uint8_t back[64] = {};
      gl.GetNamedBufferSubData(sb.name, offset, m.bytes, back);
      EXPECT_EQ(back[0], fill) << m.what;
      EXPECT_EQ(back[m.bytes - 1], fill) << m.what;
      fill++;
   }
   uint32_t offset = 0;
   // A request larger than the whole buffer cannot fit even after a restart, so it gives null.
   EXPECT_EQ(GLStreamBuffer_Map(&sb, 65, &offset), nullptr);
   GLStreamBuffer_Exit(&sb);
   EXPECT_EQ(sb.name, 0u);
   EXPECT_EQ(sb.size, 0u);
}

// No fixture is needed: the function reads plain records and makes no GL object, so zeroed shaders
// with a few fields set are enough.
TEST(GLShaderStreamOutPrimitive, GeometryThenHullOutputThenTopologyDecide)
{
   GLShader gs, hs, ds;
   memset(&gs, 0, sizeof gs);
   memset(&hs, 0, sizeof hs);
   memset(&ds, 0, sizeof ds);
   GLShaderProgram prog;
   memset(&prog, 0, sizeof prog);
   struct Case {
      const char *what;
      // These flags choose which stages the key holds. The output fields are filled in either way,
      // so a case also shows that the value of an absent stage is ignored.
      bool geometry, tessellation;
      uint32_t gsOut, hsOut, topology, mode;
   } cases[] = {
      {"geometry points", true, false, 0, 0, 1, GL_POINTS},
      {"geometry lines", true, true, 1, 2, 1, GL_LINES},
      {"geometry triangles", true, false, 2, 0, 2, GL_TRIANGLES},
      {"hull lines", false, true, 0, 1, 2, GL_LINES},
      {"hull triangles (cw)", false, true, 0, 2, 2, GL_TRIANGLES},
      {"hull triangles (ccw)", false, true, 0, 3, 2, GL_TRIANGLES},
      {"point list", false, false, 0, 0, 2, GL_POINTS},
      {"line strip", false, false, 0, 0, 4, GL_LINES},
      {"triangle fan", false, false, 0, 0, 6, GL_TRIANGLES},
      {"triangle strip with adjacency", false, false, 0, 0, 10, GL_TRIANGLES},
      {"a patch list without tessellation", false, false, 0, 0, 13, GL_POINTS},
   };
   for (const Case &c : cases) {
      gs.usage.gsOutputTopology = c.gsOut;
      hs.tessOutputPrimitive = c.hsOut;
      // Key entry 2 is the geometry stage, and 3 and 4 are the tessellation pair. In the second
      // case geometry says lines while the hull says triangles, and the expected answer is lines,
      // as the later stage decides.
      prog.key.shaders[2] = c.geometry ? &gs : nullptr;
      prog.key.shaders[3] = c.tessellation ? &hs : nullptr;
      prog.key.shaders[4] = c.tessellation ? &ds : nullptr;
      EXPECT_EQ(GLShader_StreamOutPrimitive(&prog, c.topology), c.mode) << c.what;
   }
}

}  // namespace
}  // namespace nvltest
