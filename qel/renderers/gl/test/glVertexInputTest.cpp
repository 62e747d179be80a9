/*
 * The vertex input of a draw on llvmpipe under Xvfb: translated programs
 * of a six-input vertex shader drawn once with every attribute native and
 * once with registers 4 and 5 pulled from buffer textures, read back from
 * float targets; per-instance data without GL_ARB_base_instance; the
 * stride limit; and the patch-list emulation's bindings.
 */
#include "glShaderFixture.h"

#include <math.h>

#include <string>
#include <vector>

#include "GLShaderURGOCommon.h"
#include "GLSurface.h"
#include "GLTextureView.h"
#include "qelMemMgr.h"
#include "urgoText.h"

namespace nvltest {
namespace {

/* Registers 4 and 5 go to two render targets; the others only count as inputs. */
const char kSixInputVS[] =
   "VERT\nDCL IN[0], POSITION\nDCL IN[1], GENERIC[1]\nDCL IN[2], GENERIC[2]\n"
   "DCL IN[3], GENERIC[3]\nDCL IN[4], GENERIC[4]\nDCL IN[5], GENERIC[5]\n"
   "DCL OUT[0], POSITION\nDCL OUT[1], GENERIC[0]\nDCL OUT[2], GENERIC[1]\n"
   "0: MOV OUT[0], IN[0]\n1: MOV OUT[1], IN[5]\n2: MOV OUT[2], IN[4]\n3: RET\n";
// The target order is crossed: colour 0 receives GENERIC[0], which the vertex shader fills from
// register 5, and colour 1 receives register 4. CONSTANT takes the value of one vertex without
// interpolation, so integer bits get through unchanged.
const char kTwoTargetPS[] =
   "FRAG\nDCL IN[1], GENERIC[0], CONSTANT\nDCL IN[2], GENERIC[1], CONSTANT\n"
   "DCL OUT[0], COLOR[0]\nDCL OUT[1], COLOR[1]\n0: MOV OUT[0], IN[1]\n1: MOV OUT[1], IN[2]\n"
   "2: RET\n";

// Surface ids. Buffer() keeps the surface of id n in slot n + 1 of the manager's table, so
// kAttributes sits in slot 2.
constexpr int32_t kPositions = 1, kAttributes = 2, kInstances = 3;
// Room for registers 1 to 3 in the first 12 bytes, register 4 at byte 16 and register 5 at byte
// 32, each of the last two up to 16 bytes wide.
constexpr uint32_t kAttributeStride = 64;

// GL entry points fetched at run time. The pointers hold nothing usable until Start() has loaded
// them with a current context.
struct Entry {
   void (*GetUniformiv)(GLuint, GLint, GLint *);
   void (*GetIntegeri_v)(GLenum, GLuint, GLint *);
   void (*GetVertexAttribiv)(GLuint, GLenum, GLint *);

   // F is deduced from the member that fn points to, so the cast always matches the declared
   // signature. The function returns void because ASSERT_NE needs that, and a failed assertion
   // leaves only Load, not its caller.
   template <typename F>
   static void Load(F *fn, const char *name)
   {
      *fn = reinterpret_cast<F>(kesh_glXGetProcAddressARB((const GLubyte *)name));
      ASSERT_NE(*fn, nullptr) << name;
   }
};

/* Two RGBA32F colour attachments of 4 x 4, bound for drawing. */
struct FloatTargets {
   GLuint tex[2] = {}, fbo = 0;

   // Needs a current context and leaves its framebuffer bound with a 4 x 4 viewport, which the
   // draws of the tests rely on. Shader output n lands in attachment n through the draw buffer
   // list.
   FloatTargets()
   {
      kesh_glGenTextures(2, tex);
      for (GLuint t : tex) {
         kesh_glBindTexture(GL_TEXTURE_2D, t);
         kesh_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, 4, 4, 0, GL_RGBA, GL_FLOAT, nullptr);
      }
      kesh_glGenFramebuffers(1, &fbo);
      kesh_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
      kesh_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex[0], 0);
      kesh_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, tex[1], 0);
      const GLenum bufs[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
      kesh_glDrawBuffers(2, bufs);
      kesh_glViewport(0, 0, 4, 4);
   }
   // Deletes GL objects, so the context must still be current. TearDown() therefore destroys the
   // targets before the base fixture.
   ~FloatTargets()
   {
      kesh_glBindFramebuffer(GL_FRAMEBUFFER, 0);
      kesh_glDeleteFramebuffers(1, &fbo);
      kesh_glDeleteTextures(2, tex);
   }
   // Acts on the framebuffer bound for drawing, so fbo must still be bound. Clearing before each
   // draw keeps the values of an earlier draw from passing for the result of this one.
   void Clear()
   {
      const float zero[4] = {};
      kesh_glClearBufferfv(GL_COLOR, 0, zero);
      kesh_glClearBufferfv(GL_COLOR, 1, zero);
   }
   // Reads the single pixel (2, 2), which the whole-target strip covers. Only the read binding is
   // changed; the draw binding stays as it was.
   void Read(int attachment, float out[4])
   {
      kesh_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
      kesh_glReadBuffer(GL_COLOR_ATTACHMENT0 + attachment);
      kesh_glReadPixels(2, 2, 1, 1, GL_RGBA, GL_FLOAT, out);
   }
};

class GLVertexInputTest : public GLContextFixture {
protected:
   // Can return early, when the context failed or the test was skipped. `started` is then still
   // false, and callers must check it before they touch GL or the shim.
   void Start(const std::vector<std::pair<std::string, std::string>> &prefs)
   {
      StartContext(prefs);
      if (HasFatalFailure() || IsSkipped()) {
         return;
      }
      Entry::Load(&gl.GetUniformiv, "glGetUniformiv");
      Entry::Load(&gl.GetIntegeri_v, "glGetIntegeri_v");
      Entry::Load(&gl.GetVertexAttribiv, "glGetVertexAttribiv");
      // -1 marks a stage without a shader; each test then sets just the stages it uses.
      for (auto &s : shim.shaders) {
         s.id = -1;
      }
      memset(&misc, 0, sizeof misc);
      shim.topology = 5;
      shim.rs.multiSampleMask = 0xFFFFFFFF;
      shim.rs.lineWidth = 1.0f;
      // The same format as the textures of FloatTargets, so the state the program is looked up
      // with agrees with what is drawn to.
      shim.renderTargets[0] = Target(SVGA3D_R32G32B32A32_FLOAT);
      shim.renderTargets[1] = Target(SVGA3D_R32G32B32A32_FLOAT);
      memset(&layout, 0, sizeof layout);
      // The shim keeps a pointer to the member, so later Element() calls change what it sees
      // without assigning it again.
      shim.elementLayout = &layout;
      targets = std::make_unique<FloatTargets>();
      /* A whole-target strip. */
      const float quad[16] = {-1, -1, 0, 1, 1, -1, 0, 1, -1, 1, 0, 1, 1, 1, 0, 1};
      Buffer(kPositions, quad, sizeof quad);
      // Surface id, then the stride: 16 bytes, one float4 position per vertex.
      shim.vertexBuffers[0] = {kPositions, 16, 0, 0};
      Element(0, 0, 0, SVGA3D_R32G32B32A32_FLOAT, 0, 0);
      // Set last, so that true means every step above was reached.
      started = true;
   }

   // Order matters: the targets go while the context still exists, and the views outlast the base
   // teardown because the shim points at them until then. After an early return from Start() the
   // targets are null and the reset does nothing.
   void TearDown() override
   {
      targets.reset();
      GLContextFixture::TearDown();
      views.clear();
   }

   /* A vertex-buffer surface `id` holding `bytes` (the manager frees it). */
   GLSurface *Buffer(int32_t id, const void *data, uint32_t bytes)
   {
      // A second call with the same id reuses the surface and overwrites its contents from byte 0.
      // The format test depends on this when it uploads new vertices for each row.
      GLSurface *s = glManager.surfaces[id + 1];
      if (s == nullptr) {
         // Every surface is created with a size of 256, whatever `bytes` is, so an upload must not
         // exceed that. The largest one here is 4 vertices x 64 bytes = 256.
         s = GLSurface_CreateSurface(id, SVGA3D_BUFFER, 0, 0, GLSURF_BIND_VB, 0, 1, 0, 0, 256, 1,
                                     1, 1, 0);
         EXPECT_NE(s, nullptr);
         glManager.surfaces[id + 1] = s;
      }
      GLState_BindBuffer(GLBUF_ARRAY, s->glName);
      kesh_glBufferSubData(GL_ARRAY_BUFFER, 0, bytes, data);
      return s;
   }

   // Describes register i as read from a vertex buffer slot. Calling it again for the same i
   // replaces the entry; slotClass 1 with a step rate makes the data per instance.
   void Element(uint32_t i, uint32_t slot, uint32_t offset, uint32_t format, uint32_t slotClass,
                uint32_t stepRate)
   {
      layout.elements[i] = {slot, offset, format, slotClass, stepRate, i};
      // The count only grows: after Element(5, ...) it is 6, and a later Element(1, ...) leaves it
      // at 6.
      layout.count = layout.count > i + 1 ? layout.count : (uint8_t)(i + 1);
      // Bits accumulate and are not cleared when an entry moves to another slot. Slots 0, 1 and 2
      // together give 7.
      layout.slotMask |= 1u << slot;
      layout.definedByGuest = 1;
   }

   void Define(int32_t id, const char *text) { GLTest_DefineShader(id, text); }

   /* Started with the six-input vertex shader and the two-target pixel shader bound. */
   bool StartSixInputs(const std::vector<std::pair<std::string, std::string>> &prefs)
   {
      // A false result means the test has already failed or been skipped, so the caller just
      // returns.
      Start(prefs);
      if (!started) {
         return false;
      }
      Define(1, kSixInputVS);
      Define(2, kTwoTargetPS);
      shim.shaders[URGO_STAGE_VERT].id = 1;
      shim.shaders[URGO_STAGE_FRAG].id = 2;
      return true;
   }

   GLTextureView *Target(uint32_t format) { return GLTest_TargetView(views, format); }

   /* The program of the bound shaders, current, with its vertex input bound. */
   GLShaderProgram *Bind(uint32_t startInstance, bool *ok)
   {
      // The tests write to the shim directly, which raises no dirty bits. Setting them here makes
      // the lookup take new shaders, layout and targets into account; they are reset afterwards so
      // that the next call starts from a known state.
      glManager.dirtyState.flags |= SHIM3D_DIRTY_SHADERS | SHIM3D_DIRTY_ELEMENT_LAYOUT |
                                    SHIM3D_DIRTY_RENDER_TARGETS;
      GLShaderProgram *p = GLShader_GetProgram(&shim, &misc, 0);
      Shim3D_ResetDirtyState(&glManager.dirtyState);
      // A failed translation or link is reported with the log text, and the caller gets null as
      // well as a false *ok.
      if (p == nullptr || p->program == 0) {
         ADD_FAILURE() << log->Text();
         *ok = false;
         return nullptr;
      }
      GLState_UseProgram(p->program);
      // Counted afresh on each call, so the number of units a test checks belongs to this bind
      // alone.
      unitsInUse = 0;
      *ok = GLDraw_BindVertexInput(&shim, p, startInstance, 0, &unitsInUse, &pulling);
      // The program is returned even when *ok is false because the vertex input was refused, so
      // callers must test *ok and not the pointer.
      return p;
   }

   // Reads the value back from the program object, so the program need not be current. A name the
   // linker dropped as unused has location -1 too: that adds a failure and returns -1.
   GLint Uniform(const GLShaderProgram *p, const char *name)
   {
      GLint v = -1;
      GLint loc = kesh_glGetUniformLocation(p->program, name);
      EXPECT_NE(loc, -1) << name;
      if (loc != -1) {
         gl.GetUniformiv(p->program, loc, &v);
      }
      return v;
   }

   Entry gl;
   GLMiscState misc;
   Shim3DElementLayout layout;
   // Owns the views made by Target(); the shim holds plain pointers to them.
   std::vector<std::unique_ptr<GLTextureView>> views;
   std::unique_ptr<FloatTargets> targets;
   uint32_t unitsInUse = 0;
   // Set by GLDraw_BindVertexInput: 1 when registers were pulled from buffer textures, 0 when all
   // were native.
   uint8_t pulling = 0;
   bool started = false;
};

/* One format of register 5 and the value the shader sees. */
struct FormatRow {
   const char *what;
   uint32_t format;
   // One vertex's worth of data; bytes not listed are zero and are uploaded too.
   uint8_t bytes[16];
   // Components the format lacks are expected as 0, 0, 1 for the float and normalized rows. For
   // integer rows x is a float whose bit pattern equals the integer, and the other components are
   // not compared.
   float expected[4];
   bool integer;   /* the register holds integer bits: compare x as bits */
};

// The RGBA and BGRA rows share the bytes 255, 0, 51, 102 to show the swap: 51 / 255 = 0.2 is z in
// the first and x in the second, while 102 / 255 = 0.4 stays in w.
const FormatRow kFormatRows[] = {
   {"32-bit floats", SVGA3D_R32G32B32A32_FLOAT,
    {0xCD, 0xCC, 0xCC, 0x3D, 0xCD, 0xCC, 0x4C, 0x3E, 0x9A, 0x99, 0x99, 0x3E, 0xCD, 0xCC, 0xCC,
     0x3E},
    {0.1f, 0.2f, 0.3f, 0.4f}, false},
   {"16-bit snorm 0x8000 is -1.0", SVGA3D_R16_SNORM, {0x00, 0x80}, {-1, 0, 0, 1}, false},
   {"16-bit snorm 0x7fff is 1.0", SVGA3D_R16_SNORM, {0xFF, 0x7F}, {1, 0, 0, 1}, false},
   {"8-bit unorm", SVGA3D_R8G8B8A8_UNORM, {255, 0, 51, 102}, {1, 0, 0.2f, 0.4f}, false},
   {"8-bit BGRA unorm", SVGA3D_B8G8R8A8_UNORM, {255, 0, 51, 102}, {0.2f, 0, 1, 0.4f}, false},
   {"8-bit snorm clamps -128", SVGA3D_R8G8_SNORM, {0x81, 0x80}, {-1, -1, 0, 1}, false},
   {"16-bit floats", SVGA3D_R16G16_FLOAT, {0x00, 0x3C, 0x00, 0xC0}, {1, -2, 0, 1}, false},
   {"10-10-10-2 unorm", SVGA3D_R10G10B10A2_UNORM, {0xFF, 0x03, 0x08, 0xC0},
    {1, 512.0f / 1023.0f, 0, 1}, false},
   {"32-bit unsigned integer bits", SVGA3D_R32_UINT, {0x00, 0x00, 0x40, 0x40}, {3, 0, 0, 0}, true},
   {"32-bit signed integer bits", SVGA3D_R32_SINT, {0x00, 0x00, 0x00, 0x3F}, {0.5f, 0, 0, 0},
    true},
};

struct Mode {
   const char *name;
   // Passed as the preference qel.gl.maxVertexAttrs. With "4" the six inputs no longer fit,
   // registers 0 to 3 stay native, and 4 and 5 are pulled.
   const char *maxAttribs;   /* or null: the driver's */
   bool pulled;
};

class GLVertexInputFormats : public GLVertexInputTest,
                             public ::testing::WithParamInterface<Mode> {};

// Runs each row through bind, draw and read-back, with the same expected values in both modes.
// Only the checks on pulling uniforms and texture units depend on the mode.
TEST_P(GLVertexInputFormats, RegistersFourAndFiveGiveTheSameValuesNativeOrPulled)
{
   std::vector<std::pair<std::string, std::string>> prefs;
   if (GetParam().maxAttribs != nullptr) {
      prefs.push_back({"qel.gl.maxVertexAttrs", GetParam().maxAttribs});
   }
   if (!StartSixInputs(prefs)) {
      return;
   }
   shim.vertexBuffers[1] = {kAttributes, (int32_t)kAttributeStride, 0, 0};
   // Offsets 0, 4 and 8, clear of register 4 at byte 16. Their values reach no target.
   for (uint32_t r = 1; r <= 3; r++) {
      Element(r, 1, 4 * (r - 1), SVGA3D_R8G8B8A8_UNORM, 0, 0);
   }
   Element(4, 1, 16, SVGA3D_R32G32B32A32_FLOAT, 0, 0);
   Element(5, 1, 32, SVGA3D_R32G32B32A32_FLOAT, 0, 0);
   const float reg4[4] = {0.5f, 0.25f, 0.125f, 1.0f};

   for (const FormatRow &row : kFormatRows) {
      uint8_t vertices[4 * kAttributeStride] = {};
      // All four vertices get the same data, so it does not matter which one the constant inputs
      // take their value from.
      for (uint32_t v = 0; v < 4; v++) {
         memcpy(vertices + v * kAttributeStride + 16, reg4, sizeof reg4);
         memcpy(vertices + v * kAttributeStride + 32, row.bytes, sizeof row.bytes);
      }
      Buffer(kAttributes, vertices, sizeof vertices);
      // Only the format changes between rows; Bind() raises the layout's dirty bit, so the change
      // is picked up.
      layout.elements[5].format = row.format;
      bool ok = false;
      GLShaderProgram *p = Bind(0, &ok);
      ASSERT_TRUE(ok) << row.what;
      EXPECT_EQ(pulling, GetParam().pulled ? 1 : 0) << row.what;
      if (GetParam().pulled) {
         EXPECT_EQ(Uniform(p, "attr_type5"), (GLint)GLDraw_PullingTypeCode(row.format))
            << row.what;
         EXPECT_EQ(Uniform(p, "attr_offset5"), 32) << row.what;
         EXPECT_EQ(Uniform(p, "attr_stride5"), (GLint)kAttributeStride) << row.what;
         EXPECT_EQ(Uniform(p, "attr_S5"), 2) << row.what;   /* the second unit past unit 0 */
         // One unit for each of the two pulled registers.
         EXPECT_EQ(unitsInUse, 2u) << row.what;
      }
      targets->Clear();
      kesh_glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
      float got[4], four[4];
      targets->Read(0, got);
      targets->Read(1, four);
      // Register 4 keeps its format and value in every row, so a mismatch here means that the
      // handling of register 5 disturbed its neighbour.
      for (int c = 0; c < 4; c++) {
         EXPECT_NEAR(four[c], reg4[c], 1e-6) << row.what << " register 4 component " << c;
      }
      if (row.integer) {
         // Compared bit for bit, through memcpy, because the register carries an integer and a
         // tolerance on its float reading would be meaningless.
         uint32_t want, have;
         memcpy(&want, &row.expected[0], 4);
         memcpy(&have, &got[0], 4);
         EXPECT_EQ(have, want) << row.what;
         continue;
      }
      for (int c = 0; c < 4; c++) {
         EXPECT_NEAR(got[c], row.expected[c], 1e-6) << row.what << " component " << c;
      }
   }
   // GL keeps an error until it is read, so this one check covers the calls of every row.
   EXPECT_EQ(kesh_glGetError(), (GLenum)GL_NO_ERROR);
   /* Once per process: a test that ran before in the same process may have logged it. */
   size_t notes = log->CountLines("GLDraw: Shader has 6 attributes, supported 4 attributes!\n");
   if (GetParam().pulled) {
      EXPECT_LE(notes, 1u) << log->Text();
   } else {
      EXPECT_EQ(notes, 0u) << log->Text();
   }
}

INSTANTIATE_TEST_SUITE_P(Modes, GLVertexInputFormats,
                         ::testing::Values(Mode{"Native", nullptr, false},
                                           Mode{"Pulled", "4", true}),
                         [](const auto &info) { return std::string(info.param.name); });

/* Per-instance data of register 5: eight entries of one float4 each, stride 16. */
struct InstanceMode {
   const char *name;
   const char *maxAttribs;
   bool drawParameters;
   /* Entries read by instance 0 with start instance 5: step 2, then step 0. */
   int stepTwoEntry, stepZeroEntry;
   // A step rate of 0 means that the entry never advances, so the pulled shader is given a divisor
   // too large for any instance number here to reach.
   GLint divisorUniform;   /* pulled: attr_divisor5 for step 0; native: -1 */
};

class GLVertexInputInstances : public GLVertexInputTest,
                               public ::testing::WithParamInterface<InstanceMode> {};

TEST_P(GLVertexInputInstances, StartInstanceWithoutBaseInstance)
{
   const InstanceMode &m = GetParam();
   // Without base instance the draw call cannot carry the start instance, so it has to be worked
   // into the attribute offset or into the shader.
   std::vector<std::pair<std::string, std::string>> prefs = {{"kesh.GL_ARB_base_instance", "0"}};
   if (m.maxAttribs != nullptr) {
      prefs.push_back({"qel.gl.maxVertexAttrs", m.maxAttribs});
   }
   if (!m.drawParameters) {
      prefs.push_back({"kesh.GL_ARB_shader_draw_parameters", "0"});
   }
   if (!StartSixInputs(prefs)) {
      return;
   }
   float entries[8][4];
   for (int i = 0; i < 8; i++) {
      // x names the entry that was read: 0.2 means entry 2. Entry 0 has x = 0, just like a cleared
      // target, so y = 1 is what proves that something was drawn.
      entries[i][0] = 0.1f * (float)i;
      entries[i][1] = 1;
      entries[i][2] = 0;
      entries[i][3] = 1;
   }
   Buffer(kInstances, entries, sizeof entries);
   shim.vertexBuffers[2] = {kInstances, 16, 0, 0};
   shim.vertexBuffers[1] = {kAttributes, (int32_t)kAttributeStride, 0, 0};
   uint8_t zeros[4 * kAttributeStride] = {};
   Buffer(kAttributes, zeros, sizeof zeros);
   for (uint32_t r = 1; r <= 4; r++) {
      Element(r, 1, 4 * (r - 1), SVGA3D_R8G8B8A8_UNORM, 0, 0);
   }
   struct Step {
      uint32_t rate;
      int entry;
   } steps[2] = {{2, m.stepTwoEntry}, {0, m.stepZeroEntry}};
   for (const Step &st : steps) {
      // Rewrites register 5 for each step rate. Slot 2 holds the per-instance entries, while
      // registers 1 to 4 go on reading zeros from slot 1.
      Element(5, 2, 0, SVGA3D_R32G32B32A32_FLOAT, 1, st.rate);
      bool ok = false;
      // Start instance 5. With step 2 the expected entry is 5 / 2 = 2 in integer division, which
      // is byte 32 of the buffer.
      GLShaderProgram *p = Bind(5, &ok);
      ASSERT_TRUE(ok);
      if (m.maxAttribs == nullptr) {
         GLint divisor = -1;
         gl.GetVertexAttribiv(5, GL_VERTEX_ATTRIB_ARRAY_DIVISOR, &divisor);
         // In GL a divisor of 0 would advance the attribute per vertex. The largest divisor
         // instead keeps every instance on the same entry, as step 0 requires.
         EXPECT_EQ((GLuint)divisor, st.rate == 2 ? 2u : 0xFFFFFFFFu) << "step " << st.rate;
      } else if (st.rate == 0) {
         EXPECT_EQ(Uniform(p, "attr_divisor5"), m.divisorUniform);
      } else {
         EXPECT_EQ(Uniform(p, "attr_divisor5"), 2);
      }
      targets->Clear();
      // A single instance, numbered 0 by GL, so any entry other than 0 must come from the start
      // instance given to Bind().
      kesh_glDrawArraysInstancedARB(GL_TRIANGLE_STRIP, 0, 4, 1);
      float got[4];
      targets->Read(0, got);
      EXPECT_NEAR(got[0], entries[st.entry][0], 1e-6) << "step " << st.rate;
      EXPECT_NEAR(got[1], 1.0f, 1e-6) << "step " << st.rate;
   }
   EXPECT_EQ(kesh_glGetError(), (GLenum)GL_NO_ERROR);
}

/*
 * Native attributes read offset + (5 / 2) x 16. Pulled ones with draw
 * parameters do the same; without, the shader adds the start instance
 * itself and the offset stays.
 */
INSTANTIATE_TEST_SUITE_P(
   Modes, GLVertexInputInstances,
   ::testing::Values(InstanceMode{"Native", nullptr, true, 2, 0, -1},
                     InstanceMode{"PulledWithDrawParameters", "4", true, 2, 0, 0x7FFFFFFF},
                     InstanceMode{"PulledWithoutDrawParameters", "4", false, 5, 5, 0x7FFFFFFF}),
   [](const auto &info) { return std::string(info.param.name); });

// Checks both sides of the limit: a stride above it makes the bind fail, a stride equal to it is
// accepted.
TEST_F(GLVertexInputTest, StrideAboveTheLimitEndsTheDrawAndLogsOnce)
{
   if (!StartSixInputs({})) {
      return;
   }
   uint8_t zeros[256] = {};
   Buffer(kAttributes, zeros, sizeof zeros);
   for (uint32_t r = 1; r <= 5; r++) {
      Element(r, 1, 0, SVGA3D_R8G8B8A8_UNORM, 0, 0);
   }
   int32_t limit = glManager.maxVertexAttribStride;
   shim.vertexBuffers[1] = {kAttributes, limit + 4, 0, 0};
   // Fails twice to show that the second failure adds no second log line. `ok` starts true, so the
   // false has to come from Bind().
   for (int i = 0; i < 2; i++) {
      bool ok = true;
      Bind(0, &ok);
      EXPECT_FALSE(ok);
   }
   char line[128];
   snprintf(line, sizeof line, "GLDraw: stride (%d) is larger than the HW limit(%d)!\n",
            limit + 4, limit);
   EXPECT_EQ(log->CountLines(line), 1) << log->Text();
   shim.vertexBuffers[1] = {kAttributes, limit, 0, 0};
   bool ok = false;
   Bind(0, &ok);
   EXPECT_TRUE(ok);
}

// Takes away the buffer's GL name, expects the bind to fail without leaving a view or a used unit
// behind, then restores the name and expects the same bind to succeed.
TEST_F(GLVertexInputTest, APulledRegisterWhoseViewCannotBeMadeSkipsTheDraw)
{
   if (!StartSixInputs({{"qel.gl.maxVertexAttrs", "4"}})) {
      return;
   }
   uint8_t zeros[256] = {};
   GLSurface *s = Buffer(kAttributes, zeros, sizeof zeros);
   shim.vertexBuffers[1] = {kAttributes, 16, 0, 0};
   for (uint32_t r = 1; r <= 5; r++) {
      Element(r, 1, 0, SVGA3D_R8G8B8A8_UNORM, 0, 0);
   }
   /* A buffer without its GL object: no view can be made over it. */
   uint32_t name = s->glName;
   // The real name is kept aside and put back below; otherwise the surface would no longer refer
   // to its GL buffer when it is freed.
   s->glName = 0;
   bool ok = true;
   Bind(0, &ok);
   EXPECT_FALSE(ok);
   EXPECT_EQ(s->bufferTexView, nullptr);
   // Register 4 is the first pulled one, so the failure comes before any unit has been counted.
   EXPECT_EQ(unitsInUse, 0u);   /* nothing bound */
   EXPECT_TRUE(log->HasLine("GLDraw: no buffer view for pulled attribute 4; draw skipped."))
      << log->Text();
   s->glName = name;
   // The earlier failure is not remembered: once the name is back, the view is made on the next
   // bind.
   Bind(0, &ok);
   EXPECT_TRUE(ok);
   EXPECT_NE(s->bufferTexView, nullptr);
}

/* Five control points per patch; the geometry shader puts a point at the fifth. */
const char kPatchVS[] = "VERT\nDCL IN[0], POSITION\nDCL IN[1], GENERIC[0]\nDCL OUT[0], POSITION\n"
                        "DCL OUT[1], GENERIC[0]\n0: MOV OUT[0], IN[0]\n1: MOV OUT[1], IN[1]\n"
                        "2: RET\n";
// Position and first colour come from control point 4, the second colour from control point 0. The
// two targets thus show that both ends of the patch arrived in the right order.
const char kPatchGS[] = "GEOM\nPROPERTY GS_INPUT_PRIMITIVE PATCH_5\n"
                        "PROPERTY GS_OUTPUT_PRIMITIVE POINTS, STREAM_0\n"
                        "PROPERTY GS_MAX_OUTPUT_VERTICES 1\n"
                        "DCL IN[][5][0], POSITION\nDCL IN[][5][1], GENERIC[0]\n"
                        "DCL OUT[0], POSITION\nDCL OUT[1], GENERIC[0]\nDCL OUT[2], GENERIC[1]\n"
                        "0: MOV OUT[0], IN[4][0]\n1: MOV OUT[1], IN[4][1]\n"
                        "2: MOV OUT[2], IN[0][1]\n3: EMIT_STREAM STREAM[0]\n4: RET\n";

TEST_F(GLVertexInputTest, PatchListsReachTheGeometryShaderThroughThePatchImage)
{
   Start({});
   if (!started) {
      return;
   }
   if (glManager.numGraphicsStages < 5) {
      GTEST_SKIP() << "no tessellation stages on this driver";
   }
   Define(1, kPatchVS);
   Define(2, kTwoTargetPS);
   Define(3, kPatchGS);
   shim.shaders[URGO_STAGE_VERT].id = 1;
   shim.shaders[URGO_STAGE_FRAG].id = 2;
   shim.shaders[URGO_STAGE_GEOM].id = 3;
   shim.topology = 15;   /* five control points */
   /* Control point v at the centre of pixel (v % 4, v / 4) of the 4 x 4 targets. */
   float points[5][4], colours[5][4];
   // For v = 4 this gives x = -0.75 and y = -0.25, the centre of pixel (0, 1), and a colour x of
   // 0.125 x 5 = 0.625. These are the pixel and the value read at the end.
   for (int v = 0; v < 5; v++) {
      points[v][0] = -0.75f + 0.5f * (float)(v % 4);
      points[v][1] = -0.75f + 0.5f * (float)(v / 4);
      points[v][2] = 0;
      points[v][3] = 1;
      colours[v][0] = 0.125f * (float)(v + 1);
      colours[v][1] = 1;
      colours[v][2] = 0;
      colours[v][3] = 1;
   }
   // Replaces the strip's positions with the five control points; slot 0 keeps its stride of 16.
   Buffer(kPositions, points, sizeof points);
   Buffer(kAttributes, colours, sizeof colours);
   shim.vertexBuffers[1] = {kAttributes, 16, 0, 0};
   Element(1, 1, 0, SVGA3D_R32G32B32A32_FLOAT, 0, 0);
   bool ok = false;
   GLShaderProgram *p = Bind(0, &ok);
   ASSERT_TRUE(ok);
   ASSERT_EQ(pulling, 0);

   struct Case {
      const char *what;
      bool indexed;
      uint32_t dirty;
      bool pulled;
      bool bound;
   } cases[] = {
      {"clean state sets nothing up", false, SHIM3D_DIRTY_SHADERS, false, false},
      {"vertex pulling leaves the patches alone", false, SHIM3D_DIRTY_TOPOLOGY, true, false},
      {"a topology change binds the image", false, SHIM3D_DIRTY_TOPOLOGY, false, true},
      {"an index buffer adds its view", true, SHIM3D_DIRTY_INPUT_ASSEMBLY, false, true},
   };
   // Highest texture and image units taken to be in use already. The emulation must use the next
   // ones, texture unit 4 and image unit 2.
   const uint32_t kHighestUnit = 3, kHighestImage = 1;
   for (const Case &c : cases) {
      GLSurface *ib = nullptr;
      if (c.indexed) {
         const uint16_t indices[6] = {0, 1, 2, 3, 4, 0};
         ib = Buffer(4, indices, sizeof indices);
         shim.indexBuffer.sid = 4;
         shim.indexBuffer.format = SVGA3D_R16_UINT;
      } else {
         // -1 stands for no index buffer.
         shim.indexBuffer.sid = -1;
      }
      // Empties the image unit before each case, so a binding left by the previous one cannot be
      // taken for a new one.
      kesh_glBindImageTexture(kHighestImage + 1, 0, 0, GL_FALSE, 0, GL_READ_WRITE, GL_RGBA32F);
      // Returns true also when there is nothing to set up, so the binding itself is checked
      // separately below.
      EXPECT_TRUE(
         GLDraw_EmulatePatchInput(&shim, c.dirty, p, 5, c.pulled, kHighestUnit, kHighestImage))
         << c.what;
      GLint image = -1;
      gl.GetIntegeri_v(GL_IMAGE_BINDING_NAME, kHighestImage + 1, &image);
      // The test against 0 is needed because an empty image unit would otherwise match a patch
      // texture that does not exist yet and is still 0.
      EXPECT_EQ(image != 0 && (GLuint)image == glManager.patchBufferTexture, c.bound) << c.what;
      if (!c.bound) {
         continue;
      }
      EXPECT_GE(glManager.patchBufferCapacity, 0x100000u) << c.what;
      // Both uniforms name the same image unit: the patch data is written and read through one
      // image.
      EXPECT_EQ(Uniform(p, "inputImg"), (GLint)kHighestImage + 1) << c.what;
      EXPECT_EQ(Uniform(p, "outputImg"), (GLint)kHighestImage + 1) << c.what;
      EXPECT_EQ(Uniform(p, "indexedDraw"), c.indexed ? 1 : 0) << c.what;
      if (c.indexed) {
         EXPECT_EQ(Uniform(p, "indexBuffer"), (GLint)kHighestUnit + 1) << c.what;
         ASSERT_NE(ib->bufferTexView, nullptr) << c.what;
         EXPECT_EQ(ib->bufferTexView->requestedFormat, (uint32_t)SVGA3D_R16_UINT) << c.what;
      }
   }
   // One line in total, although two of the cases above set the emulation up.
   EXPECT_EQ(log->CountLines("GLDraw: Patch primitives are used in geometry shader.\n"), 1u);
   char line[160];
   snprintf(line, sizeof line,
            "GLDraw: More than %d vertex attributes can't be handled with patch primitives in "
            "geometry shader.",
            glManager.maxVertexAttribs);
   EXPECT_TRUE(log->HasLine(line)) << log->Text();

   /* The draw itself: patches of five, the point at the fifth control point. */
   shim.indexBuffer.sid = -1;
   // The last case left the program set up for an indexed draw, so it is set up again without an
   // index buffer before drawing.
   ASSERT_TRUE(GLDraw_EmulatePatchInput(&shim, SHIM3D_DIRTY_TOPOLOGY, p, 5, false, kHighestUnit,
                                        kHighestImage));
   targets->Clear();
   // Five vertices per patch match PATCH_5 in the geometry shader, so the draw of five vertices
   // makes exactly one patch.
   kesh_glPatchParameteri(GL_PATCH_VERTICES, 5);
   kesh_glDrawArrays(GL_PATCHES, 0, 5);
   kesh_glMemoryBarrier(GL_ALL_BARRIER_BITS);
   float fifth[4], first[4];
   // Not done through Read(), which looks at pixel (2, 2); the point covers pixel (0, 1).
   kesh_glBindFramebuffer(GL_READ_FRAMEBUFFER, targets->fbo);
   kesh_glReadBuffer(GL_COLOR_ATTACHMENT0);
   kesh_glReadPixels(0, 1, 1, 1, GL_RGBA, GL_FLOAT, fifth);
   kesh_glReadBuffer(GL_COLOR_ATTACHMENT1);
   kesh_glReadPixels(0, 1, 1, 1, GL_RGBA, GL_FLOAT, first);
   EXPECT_NEAR(fifth[0], 0.625f, 1e-6);
   EXPECT_NEAR(fifth[1], 1.0f, 1e-6);
   EXPECT_NEAR(first[0], 0.125f, 1e-6);   /* the first control point's colour */
   EXPECT_EQ(kesh_glGetError(), (GLenum)GL_NO_ERROR);
}

}  // namespace
}  // namespace nvltest
