/*
 * The GL manager on Mesa (llvmpipe) under Xvfb: start and exit, the
 * capability check and its limit rules, the state shadows, the format
 * table's storage, the quad draw and the internal programs, pixel store,
 * the patch buffer, and the driver-quirk cache.
 */
#include "glManagerFixture.h"

#include <math.h>

#include <functional>
#include <map>

namespace {

using nvltest::GLManagerFixture;
using nvltest::GLTestTarget;

// Adds nothing to the fixture. A type of its own gives these tests a suite name apart from the
// limit and shadow suites, which derive from the same base.
class GLManagerTest : public GLManagerFixture {};

// Counts the logged lines that contain the text anywhere, so a fragment is enough. A line that
// holds the text twice still counts once. Tests use a count of 0 to show that a message was not
// logged, and a count of 1 to show that a step ran a single time.
size_t
CountLines(nvltest::LogLines *log, const std::string &text)
{
   size_t n = 0;
   for (const std::string &l : log->lines) {
      // The comparison gives a bool, which is added as 0 or 1.
      n += l.find(text) != std::string::npos;
   }
   return n;
}

TEST_F(GLManagerTest, StartsAtTheDX11Level)
{
   StartManager();
   EXPECT_TRUE(glManager.initialized);
   EXPECT_TRUE(glManager.hasDX10 && glManager.hasDX10_1 && glManager.hasDX11);
   // Five stages go with DX11, which adds the two tessellation stages. The run held at DX10
   // further down expects 3.
   EXPECT_EQ(glManager.numGraphicsStages, 5u);
   EXPECT_EQ(glManager.glsl400, 1u);
   EXPECT_TRUE(log->HasLine("GLManager: Shader Version 4.00 supported\n")) << log->Text();
   EXPECT_TRUE(log->HasLine("GLManager: Missing bindless textures, can only use " +
                            std::to_string(glManager.maxVertexTextureUnits) +
                            " textureunits per stage.\n"));
   EXPECT_TRUE(log->HasLine("GLManager: using compatibility profile\n"));
   EXPECT_GE(glManager.maxCombinedTextureUnits, 20);
   EXPECT_EQ(glManager.useMapBufferRange, 1);
   EXPECT_EQ(glManager.lineWidthLimit, 10.0f);   /* "qel.gl.cadLines" defaults on */
   EXPECT_EQ(glManager.fboCacheSize, 512u);
   EXPECT_EQ(glManager.dummyRTWidth, 4u);
   EXPECT_EQ(glManager.quadStream.size, 0x8000u);
   EXPECT_NE(glManager.mainVAO.name, 0u);
   EXPECT_NE(glManager.quadVAO.name, 0u);
   EXPECT_NE(glManager.streamVAO.name, 0u);
   // 0xFFFFF9FD is every bit but 1, 9 and 10: 0xFFFFFFFF - 0x602.
   EXPECT_EQ(glManager.quadMiscState.dirty, 0xFFFFF9FDu);
   // Only the low 18 bits are compared, and each must be set. The mask keeps higher bits from
   // deciding the result.
   EXPECT_EQ(glManager.dirtyState.flags & 0x3FFFF, 0x3FFFFu);
   EXPECT_FALSE(glManager.isNVIDIA || glManager.isAMD || glManager.isIntel);
   EXPECT_TRUE(glManager.quirks.valid);
   for (uint32_t slot = 0; slot < GLMANAGER_NUM_INTERNAL_PROGRAMS; slot++) {
      EXPECT_NE(glManager.internalPrograms[slot], nullptr) << slot;
   }
   // GL keeps an error until it is read, so this one query also covers the calls made during the
   // start.
   EXPECT_EQ(kesh_glGetError(), (GLenum)GL_NO_ERROR);

   RenderOpsCaps caps;
   // The caps are compared with what the start found on this host, so the manager must be running
   // before they are filled.
   GLManager_FillRendererCaps(&caps);
   EXPECT_EQ(caps.has3D, 1);
   EXPECT_EQ(caps.maxTextureSize, (uint32_t)glManager.maxTextureSize);
   EXPECT_EQ(caps.capLimit, 14u);
   EXPECT_EQ(caps.capByte3, 1);   /* DX10.1 with multisampling */
   EXPECT_EQ(caps.capByte4, 1);
   EXPECT_EQ(caps.capByte10, 1);
   EXPECT_EQ(caps.maxSampleCount, 4u);
}

TEST_F(GLManagerTest, WithoutTextureGatherOnlyDX10)
{
   // The key has to be in place before the host starts, because the extension is looked up while
   // the context is set up. StartManager hands it to the configuration first.
   StartManager({{"kesh.GL_ARB_texture_gather", "0"}});
   EXPECT_TRUE(glManager.hasDX10);
   EXPECT_FALSE(glManager.hasDX10_1);
   EXPECT_FALSE(glManager.hasDX11);
   EXPECT_EQ(glManager.numGraphicsStages, 3u);
   EXPECT_TRUE(log->HasLine("GLManagerDX10.1: Required extension GL_ARB_texture_gather is "
                            "missing.\n")) << log->Text();
   EXPECT_TRUE(log->HasLine("Required DX10.1 extensions missing, DX10.1 support disabled.\n"));
   // The log gives its reason at the DX10.1 level alone. DX11 is off too, but no line about it may
   // appear.
   EXPECT_EQ(CountLines(log, "GLManagerDX11"), 0u);
   EXPECT_EQ(CountLines(log, "DX11 support disabled"), 0u);
}

TEST_F(GLManagerTest, SoftwareRefusalOnlyWhenNotAllowed)
{
   /* llvmpipe's vendor is "Mesa" and its renderer has no "Software": accepted either way. */
   StartManager({{"qel.gl.allowSoftwareAndNelvorDrivers", "FALSE"}});
   EXPECT_EQ(CountLines(log, "Disabling GL due to software/Nelvor card found."), 0u);
}

TEST_F(GLManagerTest, RefusedWithoutMemoryReservation)
{
   // StartHost rather than StartManager, since the latter would reserve the pool and the start
   // could then not run short.
   StartHost();
   /* Unreserved, the kind draws on its parent's limit: fill that parent. */
   uint64_t room = QELMemMgr_GetLimit(QELMemKind_3D) - QELMemMgr_GetActiveBytes(QELMemKind_3D);
   void *big = nullptr;
   // Asks for the whole room first, then for 8 bytes less on each try, down to 4088 less, until a
   // block fits. What remains free is then too little for the manager to start on. If no try
   // succeeds the assertion below stops the test, because the refusal would prove nothing.
   for (uint64_t less = 0; big == nullptr && less < 4096; less += 8) {
      big = QELMemMgr_TryAlloc(QELMemKind_SWRenderer, room - less);
   }
   ASSERT_NE(big, nullptr);
   EXPECT_FALSE(GLManager_Init());
   // Freed before the remaining checks, so that the block is gone whatever they report and the
   // teardown finds the parent as it was.
   QELMemMgr_Free(QELMemKind_SWRenderer, big);
   EXPECT_FALSE(glManager.initialized);
   EXPECT_TRUE(log->HasLine("GLManager: Unable to start: Insufficient memory reservation\n"));
}

TEST_F(GLManagerTest, TwoRoundsLeaveNothingBehind)
{
   StartHost();
   QELMemMgr_ReservePool(QELMemKind_GLRenderer, true);
   // The baselines are taken after the reservation and before the first start. Each round must
   // rise above them while running and come back to exactly these numbers after the exit.
   uint64_t renderer = QELMemMgr_GetActiveBytes(QELMemKind_GLRenderer);
   uint64_t shader = QELMemMgr_GetActiveBytes(QELMemKind_GLShader);
   for (int round = 0; round < 2; round++) {
      ASSERT_TRUE(GLManager_Init()) << log->Text();
      EXPECT_GT(QELMemMgr_GetActiveBytes(QELMemKind_GLRenderer), renderer);
      EXPECT_GT(QELMemMgr_GetActiveBytes(QELMemKind_GLShader), shader);
      GLManager_Exit();
      EXPECT_FALSE(glManager.initialized);
      EXPECT_EQ(glManager.surfaces, nullptr);
      EXPECT_EQ(glManager.contextIds.bits, nullptr);
      EXPECT_EQ(glManager.quadStream.name, 0u);
      EXPECT_EQ(glManager.internalPrograms[0], nullptr);
      EXPECT_EQ(QELMemMgr_GetActiveBytes(QELMemKind_GLRenderer), renderer) << round;
      EXPECT_EQ(QELMemMgr_GetActiveBytes(QELMemKind_GLShader), shader) << round;
   }
   // The driver-quirk cache outlives GLManager_Exit. The first round therefore collects the record
   // and the second finds it, which gives one line of each sort over two rounds.
   EXPECT_EQ(CountLines(log, "Collected GLQuirk"), 1u);
   EXPECT_EQ(CountLines(log, "has GLQuirk info"), 1u);
}

TEST_F(GLManagerTest, IdAllocatorsGrowByDoubling)
{
   StartManager();
   // Ids 0 to 15 fill the first 16 places without growth. Id 16 is the first that does not fit and
   // doubles the size to 32.
   for (uint32_t i = 0; i < 16; i++) {
      EXPECT_EQ(QELRenderOps_AllocSurfaceId(&glManager.contextIds), i);
   }
   EXPECT_EQ(glManager.contextIds.size, 16u);
   EXPECT_EQ(QELRenderOps_AllocSurfaceId(&glManager.contextIds), 16u);
   EXPECT_EQ(glManager.contextIds.size, 32u);
   // An assertion rather than an expectation: after one wrong id the following ones would be wrong
   // too, and one report is enough.
   for (uint32_t i = 17; i < 512; i++) {
      ASSERT_EQ(QELRenderOps_AllocSurfaceId(&glManager.contextIds), i);
   }
   EXPECT_EQ(glManager.contextIds.size, 512u);

   std::vector<uint32_t> sizes;
   // Takes every id the query allocator can give, 0 to 4111, and notes the size whenever it
   // differs from the last one noted. The sizes double from 256 to 4096. The next doubling would
   // be 8192, so the last step is cut to the maximum of 4112.
   for (uint32_t i = 0; i < 4112; i++) {
      ASSERT_EQ(QELRenderOps_AllocSurfaceId(&glManager.queryIds), i);
      if (sizes.empty() || sizes.back() != glManager.queryIds.size) {
         sizes.push_back(glManager.queryIds.size);
      }
   }
   EXPECT_EQ(sizes, (std::vector<uint32_t>{256, 512, 1024, 2048, 4096, 4112}));
   // The death check runs the call in a child process, so the manager of this process stays intact
   // for the teardown.
   EXPECT_DEATH(QELRenderOps_AllocSurfaceId(&glManager.queryIds), "reached maxSize=4112");
}

TEST_F(GLManagerTest, DummyTargetOnlyGrows)
{
   StartManager();
   // The start leaves a target 4 wide, so this request makes it grow. The two smaller requests
   // that follow must leave the width at 100, the last one with the other value of the third
   // argument.
   GLManager_EnsureDummyRenderTarget(100, 2, true);
   EXPECT_EQ(glManager.dummyRTWidth, 100u);
   EXPECT_EQ(glManager.dummyRTHeight, 2u);
   GLManager_EnsureDummyRenderTarget(50, 2, true);
   EXPECT_EQ(glManager.dummyRTWidth, 100u);
   GLManager_EnsureDummyRenderTarget(1, 1, false);
   EXPECT_EQ(glManager.dummyRTWidth, 100u);
}

TEST_F(GLManagerTest, PatchBufferGrowsOnlyForLargerRequests)
{
   StartManager();
   // The capacity counts elements of 16 bytes: 10 give a buffer of 160 bytes, and 11 give 176.
   GLManagerRecreatePatchBufferAndView(10);
   uint32_t first = glManager.patchBuffer;
   ASSERT_NE(first, 0u);
   ASSERT_NE(glManager.patchBufferTexture, 0u);
   GLManagerRecreatePatchBufferAndView(10);
   EXPECT_EQ(glManager.patchBuffer, first);
   // The equal name above is not proof enough, as GL may hand out a deleted name again. One
   // creation line for two calls shows that the second call kept the buffer.
   EXPECT_EQ(CountLines(log, "GLManagerRecreatePatchBufferAndView: Creating 160 size patch "
                             "buffer.\n"), 1u) << log->Text();
   GLint size = 0;
   kesh_glBindBuffer(GL_TEXTURE_BUFFER, first);
   kesh_glGetBufferParameteriv(GL_TEXTURE_BUFFER, GL_BUFFER_SIZE, &size);
   EXPECT_EQ(size, 160);
   // One element more than the capacity is enough to create the buffer anew, and the new capacity
   // is the requested 11, not a rounded or doubled one.
   GLManagerRecreatePatchBufferAndView(11);
   EXPECT_EQ(glManager.patchBufferCapacity, 11u);
   EXPECT_TRUE(log->HasLine("GLManagerRecreatePatchBufferAndView: Creating 176 size patch "
                            "buffer.\n"));
   EXPECT_EQ(kesh_glGetError(), (GLenum)GL_NO_ERROR);
}

/* ---------------------------------------------------------------------- */
/* The limit rules, with the host's values replaced through the slot.      */

std::map<GLenum, GLint> overrides;
// The function that stood in the slot before the override went in. It must be set before
// OverridingGetIntegerv is called, which passes unlisted names on to it.
decltype(kesh_glGetIntegerv) realGetIntegerv;

// Stands in the glGetIntegerv slot while the limits are queried. A name found in the overrides
// gets its table value, and other names go to the host. A single integer is written for an
// override, so it suits limits with one value and not names such as a viewport that return
// several.
void
OverridingGetIntegerv(GLenum name, GLint *out)
{
   auto it = overrides.find(name);
   if (it != overrides.end()) {
      *out = it->second;
      return;
   }
   realGetIntegerv(name, out);
}

// One row of the limit table: the host values to replace, the configuration key to set, and what
// the capability check must then return, store and log.
struct LimitCase {
   // Becomes the last part of the test name, so it must be unique in the table and made of
   // letters, digits and underscores only.
   const char *name;
   std::vector<std::pair<GLenum, GLint>> values;
   // Goes into the maximum vertex attributes setting. -1 leaves the host's limit in force, while 8
   // replaces a host limit of 4.
   int32_t maxVertexAttrsKey;
   bool passes;
   // Runs after the query and looks at what it left in glManager. Rows that must fail the check
   // have nothing to look at and leave it empty.
   std::function<void()> check;
   const char *line;   /* a line the check logs, or null */
};

// Sample counts: 12 gives 8, 32 is held at 16, and 0 becomes 1. Offset alignments: 256 gives
// 0x1880, which is 0x1000 + 0x800 + 0x80; 16 loses the 0x800, 4 and 0 keep just the 0x80, and 48
// counts like 256. The 204 stipple vertices lie below the 256 output vertices, so a component
// limit decides there, not the vertex limit.
const LimitCase kLimits[] = {
   {"Samples12Gives8", {{GL_MAX_SAMPLES, 12}}, -1, true,
    [] { EXPECT_EQ(glManager.maxSamples, 8u); }, "GLManager: Host supports 8x multisampling.\n"},
   {"Samples32Gives16", {{GL_MAX_SAMPLES, 32}}, -1, true,
    [] { EXPECT_EQ(glManager.maxSamples, 16u); }, nullptr},
   {"Samples0Gives1", {{GL_MAX_SAMPLES, 0}}, -1, true,
    [] { EXPECT_EQ(glManager.maxSamples, 1u); }, nullptr},
   {"Alignment256AllBufferKinds", {{GL_TEXTURE_BUFFER_OFFSET_ALIGNMENT, 256}}, -1, true,
    [] { EXPECT_EQ(glManager.bufferOffsetDims, 0x1880u); },
    "GLManager: Texture buffer offset alignment is 256 bytes.\n"},
   {"Alignment16BufferAndStructured", {{GL_TEXTURE_BUFFER_OFFSET_ALIGNMENT, 16}}, -1, true,
    [] { EXPECT_EQ(glManager.bufferOffsetDims, 0x1080u); }, nullptr},
   {"Alignment4BufferOnly", {{GL_TEXTURE_BUFFER_OFFSET_ALIGNMENT, 4}}, -1, true,
    [] { EXPECT_EQ(glManager.bufferOffsetDims, 0x80u); }, nullptr},
   {"Alignment0BufferOnly", {{GL_TEXTURE_BUFFER_OFFSET_ALIGNMENT, 0}}, -1, true,
    [] { EXPECT_EQ(glManager.bufferOffsetDims, 0x80u); }, nullptr},
   {"Alignment48NotAPowerOfTwo", {{GL_TEXTURE_BUFFER_OFFSET_ALIGNMENT, 48}}, -1, true,
    [] { EXPECT_EQ(glManager.bufferOffsetDims, 0x1880u); }, nullptr},
   {"StippleIsTheSmallestLimit",
    {{GL_MAX_GEOMETRY_UNIFORM_COMPONENTS, 1024},
     {GL_MAX_GEOMETRY_TOTAL_OUTPUT_COMPONENTS, 1024},
     {GL_MAX_GEOMETRY_OUTPUT_VERTICES, 256}},
    -1, true, [] { EXPECT_EQ(glManager.stippleVerticesPerDraw, 204); },
    "GLManager: Host is capable of HQ line stipple emulation with 204 vertices per draw.\n"},
   {"StippleWithFewUniformsIsZero", {{GL_MAX_GEOMETRY_UNIFORM_COMPONENTS, 130}}, -1, true,
    [] { EXPECT_EQ(glManager.stippleVerticesPerDraw, 0); }, nullptr},
   {"VertexAttrsKeyReplacesHost", {{GL_MAX_VERTEX_ATTRIBS, 4}}, 8, true,
    [] { EXPECT_EQ(glManager.maxVertexAttribs, 8); },
    "GLManager: override max vertex attribute = 8.\n"},
   {"FewerThan20CombinedUnitsFails", {{GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, 19}}, -1, false,
    [] {}, "GLManager: Not enough texture images supported (need 20).\n"},
   {"FewerThan8ClipDistancesFails", {{GL_MAX_CLIP_DISTANCES, 7}}, -1, false, [] {},
    "GLManager: Too few clip distances supported\n"},
   {"FewerThan8DrawBuffersFails", {{GL_MAX_DRAW_BUFFERS, 7}}, -1, false, [] {},
    "GLManager: Too few draw buffers supported\n"},
   {"FewViewportsOnlyWarns", {{GL_MAX_VIEWPORTS, 8}}, -1, true,
    [] { EXPECT_TRUE(glManager.hasDX11); },
    "GLManager: Not enough viewports supported (need 16). DX10 will not be fully supported.\n"},
};

// Joins the fixture with a table row as parameter. Each row runs as a test of its own, with its
// own server and host.
class GLManagerLimitTest : public GLManagerFixture,
                           public ::testing::WithParamInterface<LimitCase> {};

TEST_P(GLManagerLimitTest, Rule)
{
   const LimitCase &c = GetParam();
   // The query needs a current context. The host also starts before the slot is replaced, so its
   // own start still reads the real limits.
   StartHost();
   // The map is global and would otherwise still hold the values of the row that ran before in the
   // same process.
   overrides.clear();
   for (const auto &v : c.values) {
      overrides[v.first] = v.second;
   }
   // The real function is saved first, because the replacement calls it for names it does not
   // know. Swapping these two lines would make the replacement call itself without end.
   realGetIntegerv = kesh_glGetIntegerv;
   kesh_glGetIntegerv = OverridingGetIntegerv;
   // Starts from a zeroed record, so that the values checked below come from this query. It also
   // clears the initialized flag, which the teardown reads to decide whether GLManager_Exit is
   // due.
   memset(&glManager, 0, sizeof glManager);
   qelGlobals.config.qel_gl_maxVertexAttrs = c.maxVertexAttrsKey;
   bool ok = GLManager_QueryCaps();
   // The slot and the key go back right after the query, before the expectations, so that the
   // teardown and later tests work with the real function and the default of -1.
   kesh_glGetIntegerv = realGetIntegerv;
   qelGlobals.config.qel_gl_maxVertexAttrs = -1;
   EXPECT_EQ(ok, c.passes) << log->Text();
   c.check();
   if (c.line != nullptr) {
      EXPECT_TRUE(log->HasLine(c.line)) << log->Text();
   }
}

// Names each test after its row instead of its index, so that a failure tells which rule broke.
INSTANTIATE_TEST_SUITE_P(Table, GLManagerLimitTest, ::testing::ValuesIn(kLimits),
                         [](const auto &info) { return std::string(info.param.name); });

/* ---------------------------------------------------------------------- */
/* Shadows, counting the GL calls through the slots.                       */

struct Calls {
   // The index starts at -1, which no call can pass, so that an untouched field differs from a
   // call for target 0.
   int colorMaski = 0, lastColorMaskIndex = -1, enableDisable = 0, lineWidth = 0,
       lineStipple = 0, drawArrays = 0, drawInstanced = 0, lastInstances = 0;
} calls;

// The GL slots take plain function pointers with no room for user data, so the real functions and
// the counts have to live at file scope, where the wrappers can reach them.
decltype(kesh_glColorMaski) realColorMaski;
decltype(kesh_glEnable) realEnable;
decltype(kesh_glDisable) realDisable;
decltype(kesh_glLineWidth) realLineWidth;
decltype(kesh_glLineStipple) realLineStipple;
decltype(kesh_glDrawArrays) realDrawArrays;
decltype(kesh_glDrawArraysInstancedARB) realDrawInstanced;

// Counts, notes the target index and then calls the real function, so GL still changes and can be
// asked afterwards. The wrappers below work the same way.
void CountColorMaski(GLuint i, GLboolean r, GLboolean g, GLboolean b, GLboolean a)
{
   calls.colorMaski++;
   calls.lastColorMaskIndex = (int)i;
   realColorMaski(i, r, g, b, a);
}
// Enabling and disabling share one counter, since the tests care whether a capability was touched
// at all, not in which direction.
void CountEnable(GLenum cap) { calls.enableDisable++; realEnable(cap); }
void CountDisable(GLenum cap) { calls.enableDisable++; realDisable(cap); }
void CountLineWidth(GLfloat w) { calls.lineWidth++; realLineWidth(w); }
void CountLineStipple(GLint f, GLushort p) { calls.lineStipple++; realLineStipple(f, p); }
void CountDrawArrays(GLenum m, GLint f, GLsizei n) { calls.drawArrays++; realDrawArrays(m, f, n); }
void CountDrawInstanced(GLenum m, GLint f, GLsizei n, GLsizei i)
{
   calls.drawInstanced++;
   calls.lastInstances = i;
   realDrawInstanced(m, f, n, i);
}

// Adds call counting to the fixture. A test starts the manager, calls Wrap and then looks at the
// counts, so that the many GL calls of the start are not among them.
class GLStateShadowTest : public GLManagerFixture {
protected:
   // Resets the counts, saves the real functions and puts the counting ones in their place. The GL
   // library must already be loaded, or there is nothing to save. Call it once per test: a second
   // call would save the counting functions as the real ones, and they would then call themselves.
   void Wrap()
   {
      calls = Calls();
      realColorMaski = kesh_glColorMaski;
      realEnable = kesh_glEnable;
      realDisable = kesh_glDisable;
      realLineWidth = kesh_glLineWidth;
      realLineStipple = kesh_glLineStipple;
      realDrawArrays = kesh_glDrawArrays;
      realDrawInstanced = kesh_glDrawArraysInstancedARB;
      kesh_glColorMaski = CountColorMaski;
      kesh_glEnable = CountEnable;
      kesh_glDisable = CountDisable;
      kesh_glLineWidth = CountLineWidth;
      kesh_glLineStipple = CountLineStipple;
      kesh_glDrawArrays = CountDrawArrays;
      kesh_glDrawArraysInstancedARB = CountDrawInstanced;
      wrapped = true;
   }
   // Puts the real functions back before the base class stops the manager and unloads the library,
   // so that the shutdown does not run through the wrappers. The base teardown has to come last.
   void TearDown() override
   {
      // A test that did not call Wrap has saved nothing. Restoring then would fill the slots with
      // null or with pointers from an earlier test.
      if (wrapped) {
         kesh_glColorMaski = realColorMaski;
         kesh_glEnable = realEnable;
         kesh_glDisable = realDisable;
         kesh_glLineWidth = realLineWidth;
         kesh_glLineStipple = realLineStipple;
         kesh_glDrawArrays = realDrawArrays;
         kesh_glDrawArraysInstancedARB = realDrawInstanced;
      }
      GLManagerFixture::TearDown();
   }
   bool wrapped = false;
};

TEST_F(GLStateShadowTest, EqualValuesCallNothing)
{
   StartManager();
   Wrap();
   GLMiscState m;
   GLState_InitMiscState(&m);
   // Takes these two fields from the shadow, so that they match the running state whatever the
   // initial values say. The test is about equal values, and a difference here would not be one.
   m.clipOrigin = glStateShadow.misc.clipOrigin;
   m.clipDepthMode = glStateShadow.misc.clipDepthMode;
   GLState_ApplyMiscState(&m);
   GLState_SetDepthTest(false);
   GLState_SetBlend(false);
   GLState_SetStencilTest(false);
   // Four mask bits for each of eight targets, so all ones means every channel of every target is
   // written.
   GLState_SetColorMasks(0xFFFFFFFF);
   // The counters only go up, so a sum of 0 means that each of them is 0.
   EXPECT_EQ(calls.colorMaski + calls.enableDisable + calls.lineWidth + calls.lineStipple, 0);
}

TEST_F(GLStateShadowTest, ColorMaskOfTarget3IsOneCall)
{
   StartManager();
   Wrap();
   // Each target has four bits, so target 3 sits at bits 12 to 15. They become 0101, which makes
   // the whole value 0xFFFF5FFF. The other seven groups keep their 1111, which equals the shadow,
   // and so one call for index 3 must do.
   GLState_SetColorMasks((0xFFFFFFFF & ~(0xFu << 12)) | (0x5u << 12));
   EXPECT_EQ(calls.colorMaski, 1);
   EXPECT_EQ(calls.lastColorMaskIndex, 3);
   GLboolean mask[4] = {};
   kesh_glGetBooleani_v(GL_COLOR_WRITEMASK, 3, mask);
   // In 0101 the lowest bit is red: red and blue are on, green and alpha off. Asking GL itself
   // shows that the right mask was sent and not just the right number of calls.
   EXPECT_TRUE(mask[0] && !mask[1] && mask[2] && !mask[3]);
}

TEST_F(GLStateShadowTest, CompatibilityStippleWithoutWidth)
{
   StartManager();
   // Line stipple exists in the compatibility profile only, so the counts below would mean nothing
   // in a core context.
   ASSERT_TRUE(glManager.compatProfile);
   Wrap();
   GLMiscState m = glStateShadow.misc;
   // One dirty bit covers both width and stipple. The test shows that the two are still compared
   // apart: with a new pattern and an unchanged width, only the stipple call goes out.
   m.dirty = GLMISC_LINE_WIDTH_STIPPLE;
   m.stipplePattern = 0x00FF;
   GLState_ApplyMiscState(&m);
   EXPECT_EQ(calls.lineStipple, 1);
   EXPECT_EQ(calls.lineWidth, 0);
   m.lineWidth = NAN;
   GLState_ApplyMiscState(&m);
   EXPECT_EQ(calls.lineWidth, 1);   /* NaN never equals the shadow */
   // The count is still 1 after the second apply: the first one stored the pattern in the shadow,
   // so it now compares equal, while the NaN width forced a call.
   EXPECT_EQ(calls.lineStipple, 1);
}

TEST_F(GLStateShadowTest, CoreProfileNeverSendsLineWidthOrStipple)
{
   StartManager({{"qel.gl.allowCompatProfile", "FALSE"}});
   ASSERT_FALSE(glManager.compatProfile);
   // All bits but bit 9: 0xFFFFFFFF - 0x200.
   EXPECT_EQ(glManager.miscState.dirty, 0xFFFFFDFFu);
   Wrap();
   GLMiscState m = glStateShadow.misc;
   // Marks everything dirty and changes width, pattern and enable, so the profile is the one thing
   // left that can hold the calls back. In a core context a stipple call would raise a GL error,
   // which the last check would see.
   m.dirty = GLMISC_ALL;
   m.lineWidth = 3.0f;
   m.stipplePattern = 0x0F0F;
   m.stippleEnable = 1;
   GLState_ApplyMiscState(&m);
   EXPECT_EQ(calls.lineWidth + calls.lineStipple, 0);
   EXPECT_EQ(kesh_glGetError(), (GLenum)GL_NO_ERROR);
}

TEST_F(GLStateShadowTest, DeletingABufferClearsEveryRowThatHeldIt)
{
   StartManager();
   GLuint b = 0;
   kesh_glGenBuffers(1, &b);
   // The same buffer is bound at two points. When GL deletes a buffer it drops it from the
   // bindings of the current context, so the shadow has to clear both rows. A row left behind
   // would make a later bind look redundant if GL gave the same name to a new buffer.
   GLState_BindBuffer(GLBUF_ARRAY, b);
   GLState_BindBuffer(GLBUF_COPY_READ, b);
   GLState_BindBuffer(GLBUF_PIXEL_PACK, 0);
   uint32_t name = b;
   // Takes the address of the name and sets it to 0, so the caller is not left with a dead name.
   GLState_DeleteBuffer(&name);
   EXPECT_EQ(name, 0u);
   EXPECT_EQ(glBufferBindings.rows[GLBUF_ARRAY].name, 0u);
   EXPECT_EQ(glBufferBindings.rows[GLBUF_COPY_READ].name, 0u);
   uint32_t zero = 0;
   GLState_DeleteBuffer(&zero);   /* nothing to delete */
   EXPECT_EQ(kesh_glGetError(), (GLenum)GL_NO_ERROR);
}

TEST_F(GLStateShadowTest, GLAgreesWithEveryShadowAfterInit)
{
   StartManager();
   // Pairs a capability with what the shadow implies for it. Some are not plain copies: rasterizer
   // discard is the opposite of rasterizationOn, one polygon offset value stands for three
   // capabilities, and the sample mask counts as enabled when the mask is anything but all ones.
   struct Row {
      GLenum cap;
      bool shadow;
   } rows[] = {
      {GL_RASTERIZER_DISCARD, !glStateShadow.rasterizationOn},
      {GL_POLYGON_OFFSET_FILL, glStateShadow.polygonOffset != 0},
      {GL_POLYGON_OFFSET_LINE, glStateShadow.polygonOffset != 0},
      {GL_POLYGON_OFFSET_POINT, glStateShadow.polygonOffset != 0},
      {GL_STENCIL_TEST, glStateShadow.stencilTest != 0},
      {GL_MULTISAMPLE, glStateShadow.multisample != 0},
      {GL_DEPTH_CLAMP, glStateShadow.depthClamp != 0},
      {GL_DEPTH_TEST, glStateShadow.depthTest != 0},
      {GL_FRAMEBUFFER_SRGB, glStateShadow.framebufferSRGB != 0},
      {GL_BLEND, glStateShadow.blendMask != 0},
      {GL_COLOR_LOGIC_OP, glStateShadow.logicOpEnable != 0},
      {GL_SCISSOR_TEST, glStateShadow.scissorTest != 0},
      {GL_SAMPLE_MASK, glStateShadow.sampleMask != 0xFFFFFFFF},
      {GL_PROGRAM_POINT_SIZE, glStateShadow.misc.programPointSize != 0},
      {GL_CULL_FACE, glStateShadow.misc.cullEnable != 0},
      {GL_TEXTURE_CUBE_MAP_SEAMLESS, glStateShadow.misc.seamlessCubeMap != 0},
      {GL_LINE_SMOOTH, glStateShadow.misc.lineSmooth != 0},
      {GL_LINE_STIPPLE, glStateShadow.misc.stippleEnable != 0},
      {(GLenum)glManager.primitiveRestartCap, glStateShadow.misc.primitiveRestart != 0},
   };
   for (const Row &r : rows) {
      EXPECT_EQ(kesh_glIsEnabled(r.cap) != GL_FALSE, r.shadow) << std::hex << r.cap;
   }
   // The eight clip distances share one mask, with bit i for distance i.
   for (uint32_t i = 0; i < 8; i++) {
      EXPECT_EQ(kesh_glIsEnabled(GL_CLIP_DISTANCE0 + i) != GL_FALSE,
                ((glStateShadow.misc.clipDistanceMask >> i) & 1) != 0);
   }
   // -1 matches none of the shadows, so the first check cannot pass on a value that GL did not
   // write.
   GLint v = -1;
   kesh_glGetIntegerv(GL_CURRENT_PROGRAM, &v);
   EXPECT_EQ((uint32_t)v, glStateShadow.misc.program);
   kesh_glGetIntegerv(GL_LOGIC_OP_MODE, &v);
   EXPECT_EQ((uint32_t)v, glStateShadow.logicOp);
   GLboolean depthMask = GL_FALSE;
   kesh_glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
   EXPECT_EQ(depthMask != GL_FALSE, glStateShadow.depthMask != 0);
   kesh_glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &v);
   EXPECT_EQ((uint32_t)v, glStateShadow.vertexArray);
   GLfloat width = 0;
   kesh_glGetFloatv(GL_LINE_WIDTH, &width);
   EXPECT_EQ(width, glStateShadow.misc.lineWidth);
}

/* ---------------------------------------------------------------------- */
/* The format table's storage on the host.                                 */

/* Bytes of one texel of a pixel format and type. */
uint32_t
TexelBytes(GLenum format, GLenum type)
{
   // In the packed types one value holds the whole texel, whatever the number of components, so
   // they are settled before the format is looked at.
   switch (type) {
   case GL_UNSIGNED_INT_8_8_8_8_REV:
   case GL_UNSIGNED_INT_2_10_10_10_REV:
   case GL_UNSIGNED_INT_10F_11F_11F_REV:
   case GL_UNSIGNED_INT_5_9_9_9_REV:
   case GL_UNSIGNED_INT_24_8:
      return 4;
   case GL_UNSIGNED_SHORT_1_5_5_5_REV:
   case GL_UNSIGNED_SHORT_4_4_4_4_REV:
   case GL_UNSIGNED_SHORT_5_6_5:
      return 2;
   case GL_FLOAT_32_UNSIGNED_INT_24_8_REV:
      return 8;
   default:
      break;
   }
   // For the other types the size is components times bytes per component. Two-component half
   // float gives 2 * 2 = 4, and a 16-bit depth gives 1 * 2 = 2.
   uint32_t n;
   switch (format) {
   case GL_RED: case GL_RED_INTEGER: case GL_DEPTH_COMPONENT: n = 1; break;
   case GL_RG: case GL_RG_INTEGER: n = 2; break;
   case GL_RGB: case GL_RGB_INTEGER: n = 3; break;
   default: n = 4; break;
   }
   uint32_t size = (type == GL_BYTE || type == GL_UNSIGNED_BYTE)     ? 1
                   : (type == GL_SHORT || type == GL_UNSIGNED_SHORT || type == GL_HALF_FLOAT) ? 2
                                                                                             : 4;
   return n * size;
}

/* A texel that survives the trip exactly for the row's type. */
std::vector<uint8_t>
Texel(const GLSurfaceFormatDesc &d, uint32_t bytes)
{
   std::vector<uint8_t> t(bytes);
   // Copies a 32-bit value into the bytes in the machine's own order, which is how GL reads the
   // packed types. The copy also avoids an unaligned or wrongly typed store.
   auto put32 = [&](size_t off, uint32_t v) { memcpy(t.data() + off, &v, 4); };
   if (d.pixelType == GL_FLOAT) {
      for (uint32_t i = 0; i < bytes; i += 4) {
         // Gives 0.25, 0.5, 0.75 and 1.0 for up to four components. These are exact in binary, so
         // the bytes can be compared without a tolerance.
         float f = 0.25f * (1 + i / 4);
         memcpy(t.data() + i, &f, 4);
      }
   } else if (d.pixelType == GL_HALF_FLOAT) {
      for (uint32_t i = 0; i < bytes; i += 2) {
         uint16_t h = 0x3400 + (uint16_t)(i * 0x100);   /* 0.25, 0.5, ... */
         memcpy(t.data() + i, &h, 2);
      }
   } else if (d.pixelType == GL_UNSIGNED_INT_10F_11F_11F_REV) {
      // 1.0 is exponent 15 with an empty mantissa. In the two 11-bit fields that is 15 << 6 =
      // 0x3C0, at bits 0 and 11, and in the 10-bit field it is 15 << 5 = 0x1E0, at bit 22.
      // Together they make 0x781E03C0.
      put32(0, 0x781E03C0);   /* (1, 1, 1) */
   } else if (d.pixelType == GL_UNSIGNED_INT_5_9_9_9_REV) {
      // Each channel is 256 * 2^(16 - 15 - 9) = 1. The value 1 could also be written as mantissa
      // 128 with exponent 17, but the standard conversion yields the pair used here. Any other
      // would come back as different bits if the driver encodes the colour again.
      put32(0, 0x84020100);   /* (1, 1, 1): exponent 16, mantissas 256 */
   } else if (d.pixelType == GL_UNSIGNED_INT_24_8) {
      put32(0, 0xFFFFFF5A);   /* depth 1.0, stencil 0x5A */
   } else if (d.pixelType == GL_FLOAT_32_UNSIGNED_INT_24_8_REV) {
      // The depth takes the first word and the stencil the low byte of the second. The 24 unused
      // bits stay 0 and are part of the comparison.
      float f = 0.5f;
      memcpy(t.data(), &f, 4);
      put32(4, 0x5A);
   } else if (d.pixelFormat == GL_DEPTH_COMPONENT) {
      memset(t.data(), 0xFF, bytes);   /* depth 1.0 is exact at every precision */
   } else {
      for (uint32_t i = 0; i < bytes; i++) {
         // Four bytes come out as 0x11, 0x24, 0x37 and 0x4A. They all differ, so swapped channels
         // or bytes do not go unnoticed.
         t[i] = (uint8_t)(0x11 + i * 0x13);   /* below 0x80: signed rows keep it */
      }
      if (d.pixelType == GL_UNSIGNED_SHORT_1_5_5_5_REV) {
         t[1] |= 0x80;   /* an X1 row stores no alpha bit and reads it back as 1 */
      }
   }
   return t;
}

TEST_F(GLManagerTest, EveryFormatRowStoresAndUncompressedRowsRoundTrip)
{
   StartManager();
   // Empties the error state left from the start, so that the first format is not blamed for it.
   GLManagerUtil_CheckError();
   for (uint32_t f = 1; f < GLMANAGER_NUM_FORMATS; f++) {
      if (f == SVGA3D_FORMAT_DEAD1) {
         continue;
      }
      GLSurfaceFormatDesc d;
      GLManagerUtil_SurfaceFormatToGL(f, 0, &d);
      GLuint tex = 0;
      kesh_glGenTextures(1, &tex);
      kesh_glBindTexture(GL_TEXTURE_2D, tex);
      // A 4 x 4 texture is one full block of the common block-compressed formats, so a single size
      // serves compressed and plain rows.
      kesh_glTexStorage2D(GL_TEXTURE_2D, 1, d.internalFormat, 4, 4);
      EXPECT_EQ(kesh_glGetError(), (GLenum)GL_NO_ERROR) << "format " << f;
      // Compressed rows are checked for storage only, as pixelFormat and pixelType do not describe
      // one texel of them.
      if (!(d.componentType & GLFMT_COMPRESSED)) {
         uint32_t bytes = TexelBytes(d.pixelFormat, d.pixelType);
         std::vector<uint8_t> texel = Texel(d, bytes);
         // Sixteen equal texels. Four in a row make the row a multiple of 4 bytes for every texel
         // size, even 1 or 3, so an alignment of 4 adds no padding on the way in or out.
         std::vector<uint8_t> image(16 * bytes);
         for (int i = 0; i < 16; i++) {
            memcpy(image.data() + i * bytes, texel.data(), bytes);
         }
         kesh_glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 4, 4, d.pixelFormat, d.pixelType,
                              image.data());
         // Filled with 0xEE first, so that a read that writes nothing does not pass by accident.
         std::vector<uint8_t> back(16 * bytes, 0xEE);
         kesh_glGetTexImage(GL_TEXTURE_2D, 0, d.pixelFormat, d.pixelType, back.data());
         EXPECT_EQ(kesh_glGetError(), (GLenum)GL_NO_ERROR) << "format " << f;
         // Texel 5 is column 1 of row 1, away from the first row and column, so a wrong row step
         // shows as well.
         EXPECT_EQ(memcmp(back.data() + 5 * bytes, texel.data(), bytes), 0) << "format " << f;
      }
      kesh_glDeleteTextures(1, &tex);
   }
}

/*
 * The normalized-to-integer copies give back every stored 16-bit value.
 * The red values (257 + 4i unsigned, 513 + 4i signed) include many whose
 * float form times the maximum lands just below the integer where the
 * driver divides by multiplying with the reciprocal (llvmpipe does).
 */
TEST_F(GLStateShadowTest, NormalizedToIntegerCopiesKeepEvery16BitValue)
{
   StartManager();
   // The bit count and the maximum belong together: 16 bits give 2^16 - 1 = 65535, and the signed
   // row has 15 bits beside the sign and gives 2^15 - 1 = 32767.
   struct {
      const char *name;
      uint32_t slot;
      GLenum source, sourceType, target;
      int rBits;
      uint16_t firstRed, maximum;
   } rows[] = {
      {"unorm to unsigned", 1, GL_RGBA16, GL_UNSIGNED_SHORT, GL_RGBA16UI, 16, 257, 65535},
      {"snorm to signed", 2, GL_RGBA16_SNORM, GL_SHORT, GL_RGBA16I, 15, 513, 32767},
   };
   const int kSide = 16;
   for (const auto &row : rows) {
      std::vector<uint16_t> texels(kSide * kSide * 4);
      // Fills 256 texels. Red runs from 257 to 1277 in the unsigned row and from 513 to 1533 in
      // the signed one. Green goes down from the maximum, blue goes up from 0, and alpha stays at
      // the maximum, so both ends of the range are covered.
      for (int i = 0; i < kSide * kSide; i++) {
         texels[i * 4 + 0] = (uint16_t)(row.firstRed + 4 * i);
         texels[i * 4 + 1] = (uint16_t)(row.maximum - i);
         texels[i * 4 + 2] = (uint16_t)i;
         texels[i * 4 + 3] = row.maximum;
      }
      GLuint tex = 0, dst = 0, fbo = 0;
      // The integer target is created first because both textures use the same binding point: the
      // source has to be the one left bound on unit 0 when the quad is drawn.
      kesh_glGenTextures(1, &dst);
      kesh_glBindTexture(GL_TEXTURE_2D, dst);
      kesh_glTexStorage2D(GL_TEXTURE_2D, 1, row.target, kSide, kSide);
      kesh_glGenTextures(1, &tex);
      kesh_glActiveTexture(GL_TEXTURE0);
      kesh_glBindTexture(GL_TEXTURE_2D, tex);
      kesh_glTexImage2D(GL_TEXTURE_2D, 0, row.source, kSide, kSide, 0, GL_RGBA, row.sourceType,
                        texels.data());
      // The default minifying filter wants mipmaps, and a texture with just level 0 would be
      // incomplete. Nearest sampling also returns the stored texel without blending neighbours.
      kesh_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
      kesh_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
      kesh_glGenFramebuffers(1, &fbo);
      kesh_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
      kesh_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, dst, 0);
      const GLShaderProgram *copy = glManager.internalPrograms[row.slot];
      GLState_UseProgram(copy->program);
      ASSERT_GE(copy->locations[GLU_RBITS], 0) << row.name;
      // glUniform acts on the program in use, so GLState_UseProgram has to come before it.
      kesh_glUniform1i(copy->locations[GLU_RBITS], row.rBits);
      // The quad covers the whole target: -1, -1, 2, 2 spans clip space from -1 to 1, and 0, 0, 1,
      // 1 spans the source. With equal sizes, pixel and texel match one to one.
      GLManagerUtil_DrawQuad(copy, kSide, kSide, 1, nullptr, 0, 0, 0, 1, 1, -1, -1, 2, 2);
      std::vector<GLuint> got(kSide * kSide * 4);
      // Both rows are read as unsigned. This is exact for the signed target too, because the
      // values stored there are not negative.
      kesh_glReadPixels(0, 0, kSide, kSide, GL_RGBA_INTEGER, GL_UNSIGNED_INT, got.data());
      int wrong = 0;
      for (size_t i = 0; i < got.size(); i++) {
         // The count goes up for each mismatch, but only the first four are printed. A broken
         // shader would otherwise fill the log with up to 1024 lines.
         if (got[i] != texels[i] && wrong++ < 4) {
            ADD_FAILURE() << row.name << ": texel " << i / 4 << " component " << i % 4 << ": "
                          << got[i] << ", stored " << texels[i];
         }
      }
      EXPECT_EQ(wrong, 0) << row.name;
      EXPECT_EQ(kesh_glGetError(), (GLenum)GL_NO_ERROR) << row.name;
      kesh_glBindFramebuffer(GL_FRAMEBUFFER, 0);
      kesh_glDeleteFramebuffers(1, &fbo);
      kesh_glDeleteTextures(1, &dst);
      kesh_glDeleteTextures(1, &tex);
   }
}

/* ---------------------------------------------------------------------- */
/* The quad draw with internal programs.                                  */

TEST_F(GLStateShadowTest, QuadWithColourFillAndCopies)
{
   StartManager();
   GLTestTarget target(2, 2);
   const GLShaderProgram *fill = glManager.internalPrograms[26];
   GLState_UseProgram(fill->program);
   ASSERT_GE(fill->locations[GLU_COLOR], 0);
   kesh_glUniform4f(fill->locations[GLU_COLOR], 0.0f, 1.0f, 0.0f, 1.0f);
   // Cleared before the draw, so that the flags seen afterwards were set by this one quad.
   memset(&glManager.dirtyState, 0, sizeof glManager.dirtyState);
   Wrap();
   /* A framebuffer bound outside the cache has no record to hand back. */
   EXPECT_EQ(GLManagerUtil_DrawQuad(fill, 2, 2, 1, nullptr, 0, 0, 0, 1, 1, -1, -1, 2, 2), nullptr);
   // One instance goes through the plain draw call. The instanced one is used for six further
   // down.
   EXPECT_EQ(calls.drawArrays, 1);
   EXPECT_EQ(target.Pixel(0, 0), 0x00FF00FFu);
   EXPECT_EQ(target.Pixel(1, 1), 0x00FF00FFu);
   /* What the next guest draw must resend. */
   EXPECT_EQ(glManager.dirtyState.flags, 0x1049u | 0x2u);
   // One bit for each render state the quad may have changed behind the guest's back.
   EXPECT_EQ(glManager.dirtyState.renderStates, 0x08000109ull | 0x80000ull);
   EXPECT_EQ(glManager.dirtyState.scissorCount, 1);
   EXPECT_EQ(glManager.renderTargetsChanged, 1);

   /* Writing depth: depth test and clamp on, and every viewport resent. */
   memset(&glManager.dirtyState, 0, sizeof glManager.dirtyState);
   // The depth flag makes the quad set up more state, and so it dirties more: against the plain
   // quad the render states gain 0x20000802.
   GLManagerUtil_DrawQuad(fill, 2, 2, 1, nullptr, GLQUAD_DEPTH, 0, 0, 1, 1, -1, -1, 2,
                                      2);
   EXPECT_TRUE(glStateShadow.depthTest && glStateShadow.depthClamp && glStateShadow.depthMask);
   EXPECT_EQ(glManager.dirtyState.renderStates, 0x2800090Bull | 0x80000ull);
   // The field is one byte wide, so the host's viewport limit is cut to its low eight bits for the
   // comparison.
   EXPECT_EQ(glManager.dirtyState.viewportCount, (uint8_t)(glManager.maxViewports & 0xFF));
   // A plain quad after a depth quad must switch the depth test off again. Each draw sets the
   // state it needs and does not rely on the one before.
   GLManagerUtil_DrawQuad(fill, 2, 2, 1, nullptr, 0, 0, 0, 1, 1, -1, -1, 2, 2);
   EXPECT_FALSE(glStateShadow.depthTest);
   EXPECT_EQ(kesh_glIsEnabled(GL_DEPTH_TEST), GL_FALSE);

   GLManagerUtil_DrawQuad(fill, 2, 2, 6, nullptr, 0, 0, 0, 1, 1, -1, -1, 2, 2);
   EXPECT_EQ(calls.drawInstanced, 1);
   EXPECT_EQ(calls.lastInstances, 6);

   /* A 2 x 2 source whose texels differ; nearest sampling. */
   const uint32_t src[4] = {0xFF0000FF, 0x00FF00FF, 0x0000FFFF, 0xFFFFFFFF};
   GLuint tex = 0;
   kesh_glGenTextures(1, &tex);
   kesh_glActiveTexture(GL_TEXTURE0);
   kesh_glBindTexture(GL_TEXTURE_2D, tex);
   // This type puts red in the top byte of each value, the same layout that Pixel returns, so the
   // source values can be compared directly.
   kesh_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 2, 2, 0, GL_RGBA, GL_UNSIGNED_INT_8_8_8_8, src);
   kesh_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
   kesh_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
   const GLShaderProgram *copy = glManager.internalPrograms[0];
   // Source texels are numbered x + 2 * y. Mirroring S swaps the columns, so pixel (0, 0) shows
   // texel 1. Mirroring T swaps the rows and shows texel 2, and both together show texel 3. Three
   // pixels are enough to tell the four cases apart.
   struct Row {
      uint32_t flags;
      uint32_t at00, at10, at01;
   } rows[] = {
      {0, src[0], src[1], src[2]},
      {GLQUAD_MIRROR_S, src[1], src[0], src[3]},
      {GLQUAD_MIRROR_T, src[2], src[3], src[0]},
      {GLQUAD_MIRROR_S | GLQUAD_MIRROR_T, src[3], src[2], src[1]},
   };
   for (const Row &r : rows) {
      GLManagerUtil_DrawQuad(copy, 2, 2, 1, nullptr, r.flags, 0, 0, 1, 1, -1, -1, 2, 2);
      EXPECT_EQ(target.Pixel(0, 0), r.at00) << r.flags;
      EXPECT_EQ(target.Pixel(1, 0), r.at10) << r.flags;
      EXPECT_EQ(target.Pixel(0, 1), r.at01) << r.flags;
   }

   /* A scissor box keeps the rest of the target. */
   GLState_UseProgram(fill->program);
   kesh_glUniform4f(fill->locations[GLU_COLOR], 1.0f, 0.0f, 1.0f, 1.0f);
   // Origin (1, 0, 0) and size 1 x 1 x 1, so the box lets through just the pixel at (1, 0).
   SVGA3dBox box = {1, 0, 0, 1, 1, 1};
   GLManagerUtil_DrawQuad(fill, 2, 2, 1, &box, 0, 0, 0, 1, 1, -1, -1, 2, 2);
   EXPECT_EQ(target.Pixel(1, 0), 0xFF00FFFFu);
   // Still the colour from the last copy above, which was mirrored both ways and put texel 3 here.
   EXPECT_EQ(target.Pixel(0, 0), src[3]);
   EXPECT_TRUE(glStateShadow.scissorTest);
   // Without a box the scissor test must go off again, or the next quad would be cut to the old
   // box.
   GLManagerUtil_DrawQuad(fill, 2, 2, 1, nullptr, 0, 0, 0, 1, 1, -1, -1, 2, 2);
   EXPECT_FALSE(glStateShadow.scissorTest);
   EXPECT_EQ(kesh_glIsEnabled(GL_SCISSOR_TEST), GL_FALSE);
   kesh_glDeleteTextures(1, &tex);
   EXPECT_EQ(kesh_glGetError(), (GLenum)GL_NO_ERROR);
}

/* ---------------------------------------------------------------------- */
/* Pixel store for CPU images and the error drain.                         */

TEST_F(GLManagerTest, PixelPackingRowLengths)
{
   StartManager();
   // The row length is the pitch in texels and the image height is the slice pitch divided by the
   // row pitch. RGBA8 gives 1024 / 4 = 256 and 786432 / 1024 = 768. YUY2 counts 4-byte pairs, so
   // 1024 gives 256, and NV12 counts single bytes. DXT1 has 128 / 8 = 16 blocks of 4 texels, which
   // is 64.
   struct Row {
      const char *name;
      uint32_t format;
      uint32_t rowPitch, slicePitch, direction;
      uint32_t rowLength, imageHeight;
   } rows[] = {
      {"Rgba8Unpack", SVGA3D_R8G8B8A8_UNORM, 1024, 1024 * 768, 1, 256, 768},
      {"Yuy2Unpack", SVGA3D_YUY2, 1024, 1024 * 4, 1, 256, 4},
      {"Nv12Unpack", SVGA3D_NV12, 1024, 1024 * 2, 1, 1024, 2},
      {"Dxt1UnpackCountsTexels", SVGA3D_DXT1, 128, 128 * 16, 1, 64, 16},
      {"Rgba8Pack", SVGA3D_R8G8B8A8_UNORM, 512, 0, 0, 128, 0},
   };
   for (const Row &r : rows) {
      SVGA3dSurfaceImage image = {};
      image.format = r.format;
      image.size = {256, 768, 1};
      image.rowPitch = r.rowPitch;
      image.slicePitch = r.slicePitch;
      GLManagerUtil_SetupImagePixelPacking(&image, r.direction);
      GLint len = -1, height = -1;
      // Direction 1 sets the unpack state for uploads and 0 the pack state for reads. Shadow and
      // GL are both checked, since a later call skips what the shadow says is already set.
      if (r.direction == 1) {
         kesh_glGetIntegerv(GL_UNPACK_ROW_LENGTH, &len);
         kesh_glGetIntegerv(GL_UNPACK_IMAGE_HEIGHT, &height);
         EXPECT_EQ((uint32_t)height, r.imageHeight) << r.name;
         EXPECT_EQ(glStateShadow.unpackRowLength, r.rowLength) << r.name;
      } else {
         kesh_glGetIntegerv(GL_PACK_ROW_LENGTH, &len);
         EXPECT_EQ(glStateShadow.packRowLength, r.rowLength) << r.name;
      }
      EXPECT_EQ((uint32_t)len, r.rowLength) << r.name;
   }
   /* An empty image steps over no rows instead of dividing by zero. */
   SVGA3dSurfaceImage empty = {};
   empty.format = SVGA3D_R8G8B8A8_UNORM;
   GLManagerUtil_SetupImagePixelPacking(&empty, 1);
   EXPECT_EQ(glStateShadow.unpackImageHeight, 0u);
}

TEST_F(GLManagerTest, CheckErrorDrainsOnce)
{
   StartManager();
   // Nothing may be pending after the start, or the next checks would see an older error.
   EXPECT_FALSE(GLManagerUtil_CheckError());
   kesh_glEnable(0xFFFF);   /* not a capability */
   // Reports the error and takes it out of GL, so the same call straight after finds nothing.
   EXPECT_TRUE(GLManagerUtil_CheckError());
   EXPECT_FALSE(GLManagerUtil_CheckError());
   EXPECT_EQ(kesh_glGetError(), (GLenum)GL_NO_ERROR);
}

/* ---------------------------------------------------------------------- */
/* Driver quirks.                                                          */

TEST_F(GLManagerTest, QuirksProbedOnceThenReused)
{
   StartManager();
   EXPECT_TRUE(log->HasLine("GLQuirk_Check: Collected GLQuirk on gpu " +
                            std::string(keshGL.renderer) + "\n")) << log->Text();
   EXPECT_NE(glQuirkProbesRun, 0u);
   EXPECT_EQ(std::string(glManager.quirks.rendererName), keshGL.renderer);
   /* Mesa has none of the defects the probes look for. */
   EXPECT_EQ(glManager.quirks.noGetTextureSubImage, 0);
   // This one is a positive flag: 1 means the host passes. For most of the neighbours a working
   // host gives 0.
   EXPECT_EQ(glManager.quirks.textureViewMaxLevelOK, 1);
   EXPECT_EQ(glManager.quirks.buggySRGBView, 0);
   EXPECT_EQ(glManager.quirks.uintBitwiseIssue, 0);
   EXPECT_EQ(glManager.quirks.buggyGLSLMix, 0);
   EXPECT_EQ(glManager.quirks.shadowArrayOffsetType, 2u);
   EXPECT_EQ(glManager.quirks.noIntegerColorWithD16, 0);
   EXPECT_EQ(glManager.quirks.atomicBarrier, 0);
   /* The probes leave GL as the shadows say. */
   EXPECT_EQ(kesh_glIsEnabled(GL_SCISSOR_TEST), GL_FALSE);
   EXPECT_FALSE(keshExt_GL_ARB_clear_texture.present);   /* off by default */

   // A second start in the same context. The cached record outlives the exit and must now be taken
   // instead of probing.
   GLManager_Exit();
   // Log and probe record are emptied, so that what follows comes from the second start only.
   log->lines.clear();
   glQuirkProbesRun = 0;
   ASSERT_TRUE(GLManager_Init());
   EXPECT_TRUE(log->HasLine("GLQuirk_Check: GLManager has GLQuirk info for gpu " +
                            std::string(keshGL.renderer) +
                            ", only set up untestable quirks.\n")) << log->Text();
   EXPECT_EQ(glQuirkProbesRun, 0u);
   EXPECT_EQ(CountLines(log, "Collected GLQuirk"), 0u);
}

TEST_F(GLManagerTest, KeysAtZeroRunNoKeyedProbe)
{
   // A key at 0 answers its question in advance, so the keyed probes need not run. The sub-image
   // probe has no such key and must still run.
   StartManager({{"qel.gl.hasBuggyClearTexture", "0"},
                 {"qel.gl.hasBuggyCopyImage", "0"},
                 {"qel.gl.hasAMDBuggyBaseInstance", "0"},
                 {"qel.gl.allowBuggyPboForCubemap", "0"},
                 {"qel.gl.allowNvidiaBuggyTextureViewMaxLevel", "0"},
                 {"qel.gl.buggySRGBView", "0"},
                 {"qel.gl.buggySRGBCopy", "0"},
                 {"qel.gl.workaroundNvidiaBuggyCubeMapTextureView", "0"},
                 {"qel.gl.hasBuggyGLSLMix", "0"}});
   EXPECT_EQ(glQuirkProbesRun & GLQUIRK_PROBES_KEYED, 0u) << std::hex << glQuirkProbesRun;
   EXPECT_NE(glQuirkProbesRun & GLQUIRK_PROBE_SUB_IMAGE, 0u);
   // The reverse of a start without keys, where this extension is off by default: the explicit 0
   // keeps it available.
   EXPECT_TRUE(keshExt_GL_ARB_clear_texture.present);
   EXPECT_TRUE(keshExt_GL_ARB_copy_image.present);
   EXPECT_EQ(glManager.quirks.cubeMapPboReadback, 0);
   // Here 0 means that the feature is not allowed, so the flag drops to 0 although the probe gives
   // 1 on this host.
   EXPECT_EQ(glManager.quirks.textureViewMaxLevelOK, 0);
   EXPECT_EQ(CountLines(log, "GL_ARB_clear_texture extension"), 0u);
}

TEST_F(GLManagerTest, KeysAtOneForceTheFlags)
{
   StartManager({{"qel.gl.hasBuggyClearTexture", "1"},
                 {"qel.gl.hasBuggyCopyImage", "1"},
                 {"qel.gl.buggySRGBView", "1"},
                 {"qel.gl.hasBuggyGLSLMix", "1"}});
   EXPECT_TRUE(log->HasLine("GLQuirk: Honored the config option to disable GL_ARB_clear_texture "
                            "extension.\n"));
   EXPECT_TRUE(log->HasLine("GLQuirk: Honored the config option to disable GL_ARB_copy_image "
                            "extension.\n"));
   EXPECT_FALSE(keshExt_GL_ARB_copy_image.present);
   EXPECT_EQ(glManager.quirks.buggySRGBView, 1);
   EXPECT_EQ(glManager.quirks.buggyGLSLMix, 1);
   // A forced flag needs no measurement, so the probes behind these two must not have run.
   EXPECT_EQ(glQuirkProbesRun & (GLQUIRK_PROBE_SRGB_VIEW | GLQUIRK_PROBE_MIX), 0u);
}

TEST_F(GLManagerTest, ForeignRecordsAndAPrefixNeverMatch)
{
   StartHost();
   // The renderer name is known once the context exists, and SetUp has already cleared the cache.
   // The records therefore have to be written here, between the host's start and the manager's.
   std::string renderer = keshGL.renderer;
   /* Seven other GPUs, one of them named by the start of this one's name. */
   for (int i = 0; i < 7; i++) {
      glQuirkCache[i].valid = 1;
      snprintf(glQuirkCache[i].rendererName, sizeof glQuirkCache[i].rendererName, "Other GPU %d",
               i);
   }
   // Entry 3 gets the first eight characters of the real name. A comparison that stopped at the
   // end of the shorter name would take it for this GPU.
   snprintf(glQuirkCache[3].rendererName, sizeof glQuirkCache[3].rendererName, "%s",
            renderer.substr(0, 8).c_str());
   QELMemMgr_ReservePool(QELMemKind_GLRenderer, true);
   ASSERT_TRUE(GLManager_Init()) << log->Text();
   EXPECT_TRUE(log->HasLine("GLQuirk_Check: Collected GLQuirk on gpu " + renderer + "\n"));
   // Entries 0 to 6 are taken by other names, so the new record goes to the next free one, 7.
   EXPECT_EQ(std::string(glQuirkCache[7].rendererName), renderer);
   EXPECT_TRUE(glQuirkCache[7].valid);
}

TEST_F(GLManagerTest, ReusedRecordSwitchesABrokenCopyImageOffAgain)
{
   StartHost();
   // The extension must be there at first, or its absence at the end would not be due to the
   // record.
   ASSERT_TRUE(keshExt_GL_ARB_copy_image.present);
   // A record made up for this GPU that says the copy is broken. The start finds it and does not
   // probe, so the extension has to be switched off from the stored flag.
   glQuirkCache[0].valid = 1;
   glQuirkCache[0].copyImageAfterClearBroken = 1;
   snprintf(glQuirkCache[0].rendererName, sizeof glQuirkCache[0].rendererName, "%s",
            keshGL.renderer);
   QELMemMgr_ReservePool(QELMemKind_GLRenderer, true);
   ASSERT_TRUE(GLManager_Init());
   EXPECT_FALSE(keshExt_GL_ARB_copy_image.present);
   EXPECT_TRUE(log->HasLine("GLQuirk_Check: GLManager has GLQuirk info for gpu " +
                            std::string(keshGL.renderer) +
                            ", only set up untestable quirks.\n"));
}

}  // namespace

namespace {

/* Which texture unit each sampler uniform of an internal program reads. */
GLint
UnitOf(const GLShaderProgram *p, const char *name)
{
   // Fetches the entry point by name and returns the unit stored in a sampler uniform. The result
   // is -1 when the program has no such uniform, which includes one the linker removed as unused.
   auto getUniformiv = (PFNGLGETUNIFORMIVPROC)kesh_glXGetProcAddress(
      (const GLubyte *)"glGetUniformiv");
   GLint loc = kesh_glGetUniformLocation(p->program, name);
   if (loc < 0) {
      return -1;
   }
   GLint unit = -1;
   getUniformiv(p->program, loc, &unit);
   return unit;
}

TEST_F(GLManagerTest, SamplersTakeConsecutiveUnitsPixelStageFirst)
{
   StartManager();
   const GLShaderProgram *palette = glManager.internalPrograms[35];
   EXPECT_EQ(UnitOf(palette, "S0"), 0);
   EXPECT_EQ(UnitOf(palette, "S1"), 1);
   // Index 1 of the unit counts is the pixel stage and index 0 the vertex stage.
   EXPECT_EQ(palette->stageUnitCount[1], 2);
   const GLShaderProgram *copy = glManager.internalPrograms[0];
   EXPECT_EQ(copy->stageUnitCount[1], 1);   /* no second sampler, no unit for it */
   EXPECT_EQ(UnitOf(copy, "S1"), -1);
   EXPECT_EQ(glManager.internalPrograms[26]->stageUnitCount[1], 0);
   EXPECT_EQ(glManager.internalPrograms[26]->locations[GLU_COLOR] >= 0, true);
   // The copy program has no colour uniform, so its location is -1. Callers test for that before
   // they set an optional uniform.
   EXPECT_EQ(copy->locations[GLU_COLOR], -1);

   /* A vertex-stage sampler of a program without pixel samplers takes unit 0. */
   GLShaderProgram *p = GLShader_CreateInternalProgram(
      "#version 150\nin vec4 Attr0;uniform sampler2D SV0;smooth out vec4 c;"
      "void main(void) {gl_Position = Attr0;c = textureLod(SV0, vec2(0.5), 0.0);}",
      nullptr, "#version 150\nsmooth in vec4 c;out vec4 o;void main(void) {o = c;}", 1);
   EXPECT_EQ(p->stageUnitCount[0], 1);
   EXPECT_EQ(p->stageUnitCount[1], 0);
   EXPECT_EQ(UnitOf(p, "SV0"), 0);
   GLShader_DestroyProgram(p);
   GLShader_DestroyProgram(nullptr);
}

TEST_F(GLManagerTest, LinkFailureOfAnInternalProgramIsFatal)
{
   StartManager();
   // The third shader is not valid GLSL, so the program cannot be built. The call must end the
   // process, which happens in the child of the death check. The pattern accepts any line number.
   EXPECT_DEATH(GLShader_CreateInternalProgram(
                   "#version 150\nin vec4 Attr0;void main(void) {gl_Position = Attr0;}", nullptr,
                   "#version 150\nnot glsl", 1),
                "NOT_IMPLEMENTED qel/renderers/gl/GLShader:[0-9]+\n");
}

}  // namespace

namespace {

decltype(kesh_glGetError) realGetError;
// Global so that the plain function in the slot can count. The test sets it to 0 before each use.
int getErrorCalls;

GLenum
FirstErrorIsOutOfMemory()
{
   // Compares first and counts afterwards, so the first query reports out of memory and the later
   // ones go to the real function. A loop that drains errors therefore still ends.
   return getErrorCalls++ == 0 ? GL_OUT_OF_MEMORY : realGetError();
}

TEST_F(GLManagerTest, OutOfMemoryDuringStartLeavesTheRecordForTheStopPath)
{
   StartHost();
   QELMemMgr_ReservePool(QELMemKind_GLRenderer, true);
   realGetError = kesh_glGetError;
   getErrorCalls = 0;
   kesh_glGetError = FirstErrorIsOutOfMemory;
   bool ok = GLManager_Init();
   // Put back before the expectations, since the exit below and the teardown need the real
   // function.
   kesh_glGetError = realGetError;
   EXPECT_FALSE(ok);
   EXPECT_TRUE(log->HasLine("GLManager: Unable to start: out of memory.\n")) << log->Text();
   // Unlike the refusal for a missing reservation, this failure leaves the record marked as
   // initialized with its memory still held. It is the caller's GLManager_Exit that releases it.
   EXPECT_TRUE(glManager.initialized);
   EXPECT_NE(glManager.surfaces, nullptr);
   GLManager_Exit();
   EXPECT_FALSE(glManager.initialized);
   EXPECT_EQ(QELMemMgr_GetActiveBytes(QELMemKind_GLRenderer), 0u);
}

}  // namespace

namespace {

/* The second change-map pass packs eight blocks of the first pass into one byte. */
TEST_F(GLManagerTest, ChangeMapSecondPassSetsOneBitPerBlock)
{
   StartManager();
   GLTestTarget target(1, 1);
   // Eight blocks lie side by side in 32 x 4 texels, each 4 x 4. Column 14 is in block 14 / 4 = 3
   // and column 21 in block 5. The marks sit at (0, 0) and (2, 2) inside their blocks, which are
   // sampled, and at (1, 1), which is not.
   uint8_t firstPass[4][32] = {};
   firstPass[0][0] = 0xFF;    /* block 0 */
   firstPass[2][14] = 0xFF;   /* block 3 */
   firstPass[1][21] = 0xFF;   /* between samples of block 5: not looked at */
   GLuint tex = 0;
   kesh_glGenTextures(1, &tex);
   kesh_glActiveTexture(GL_TEXTURE0);
   kesh_glBindTexture(GL_TEXTURE_2D, tex);
   kesh_glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, 32, 4, 0, GL_RED, GL_UNSIGNED_BYTE, firstPass);
   kesh_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
   kesh_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
   const GLShaderProgram *pass = glManager.internalPrograms[33];
   GLState_UseProgram(pass->program);
   // The last two values are the size of one texel in texture coordinates, 1/32 across and 1/4
   // down, by which the shader steps between samples.
   kesh_glUniform4f(pass->locations[GLU_TEX_SCALE], 1.0f, 1.0f, 1.0f / 32, 1.0f / 4);
   kesh_glUniform2f(pass->locations[GLU_TEX_OFFSET], 0.0f, 0.0f);
   GLManagerUtil_DrawQuad(pass, 1, 1, 1, nullptr, 0, 0, 0, 1, 1, -1, -1, 2, 2);
   // The result is the red channel, the top byte of the pixel. Blocks 0 and 3 set bits 0 and 3:
   // 0x01 + 0x08 = 0x09. A sample taken in block 5 would add 0x20.
   EXPECT_EQ(target.Pixel(0, 0) >> 24, 0x09u);
   kesh_glDeleteTextures(1, &tex);
}

}  // namespace

/* ---------------------------------------------------------------------- */
/* The video programs decode each layout to the same picture.              */

namespace {

/* A 4 x 2 picture: one luma per pixel, one chroma pair per 2 x 2 block. */
const uint8_t kY[2][4] = {{16, 60, 100, 140}, {180, 200, 220, 235}};
const uint8_t kU[2] = {90, 170};
const uint8_t kV[2] = {200, 50};

uint8_t
Clamp255(double v)
{
   // Limits first and rounds afterwards, so the cast to a byte cannot wrap.
   return (uint8_t)lround(v < 0 ? 0 : v > 255 ? 255 : v);
}

/* Video-range BT.601 with the textbook coefficients. */
uint32_t
ExpectedRGBA(int x, int y)
{
   // Two neighbouring pixels share a chroma pair through x >> 1, and both rows use the same pairs.
   // At (0, 0) Y is 0, U is -38 and V is 72. Red is 1.596 * 72 = 115, while green and blue fall
   // below 0 and are cut, which gives 0x730000FF.
   double Y = 1.164 * (kY[y][x] - 16), U = kU[x >> 1] - 128.0, V = kV[x >> 1] - 128.0;
   return (uint32_t)Clamp255(Y + 1.596 * V) << 24 |
          (uint32_t)Clamp255(Y - 0.392 * U - 0.813 * V) << 16 |
          (uint32_t)Clamp255(Y + 2.017 * U) << 8 | 0xFF;
}

uint32_t
ExpectedYUV(int x, int y)
{
   // For the programs that change the layout but do not convert colours: Y, U and V land in red,
   // green and blue. At (0, 0) they are 16, 90 and 200, so 0x105AC8FF.
   return (uint32_t)kY[y][x] << 24 | (uint32_t)kU[x >> 1] << 16 | (uint32_t)kV[x >> 1] << 8 | 0xFF;
}

int
MaxChannelDifference(uint32_t a, uint32_t b)
{
   // Takes the largest difference of the four channels, so one bad channel is not hidden by three
   // good ones.
   int d = 0;
   for (int s = 0; s < 32; s += 8) {
      d = std::max(d, abs((int)((a >> s) & 0xFF) - (int)((b >> s) & 0xFF)));
   }
   return d;
}

// Creates the texture on the active unit and leaves it bound there, so the caller chooses the unit
// first. An array gets two layers, of which only the named one is filled; the default layer of -1
// is for the other targets.
GLuint
Texture(GLenum target, GLenum internal, GLenum format, int w, int h, const void *data,
        int layer = -1)
{
   GLuint tex = 0;
   kesh_glGenTextures(1, &tex);
   kesh_glBindTexture(target, tex);
   if (target == GL_TEXTURE_2D_ARRAY) {
      kesh_glTexImage3D(target, 0, internal, w, h, 2, 0, format, GL_UNSIGNED_BYTE, nullptr);
      kesh_glTexSubImage3D(target, 0, 0, 0, layer, w, h, 1, format, GL_UNSIGNED_BYTE, data);
   } else {
      kesh_glTexImage2D(target, 0, internal, w, h, 0, format, GL_UNSIGNED_BYTE, data);
   }
   // With level 0 as the last level the texture is complete, although the default filter asks for
   // mipmaps.
   kesh_glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, 0);
   return tex;
}

} // namespace

TEST_F(GLManagerTest, VideoProgramsDecodeEveryLayoutToTheSamePicture)
{
   StartManager();
   // The arrays below hold their rows without padding. The end of the test puts GL's default of 4
   // back.
   kesh_glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
   /* UYVY: two channels per pixel, (U, Y0) then (V, Y1). */
   uint8_t uyvy[2][4][2];
   /* YUY2: one four-channel texel per pair, (Y0, U, Y1, V). */
   uint8_t yuy2[2][2][4];
   /* NV12: the luma plane and a half-size interleaved chroma plane. */
   uint8_t nvUV[1][2][2];
   /* YV12: luma rows, then the V samples of the blocks, then the U samples. */
   uint8_t yv12[3][4];
   /* NV12 inside one array layer: luma rows then one interleaved chroma row. */
   uint8_t nvLayer[3][4];
   // Spreads the same picture over each layout. An even pixel carries U and an odd one V: the
   // first YUY2 texel is Y0, U, Y1, V, which is 16, 90, 60, 200.
   for (int y = 0; y < 2; y++) {
      for (int x = 0; x < 4; x++) {
         uyvy[y][x][0] = (x & 1) == 0 ? kU[x >> 1] : kV[x >> 1];
         uyvy[y][x][1] = kY[y][x];
         yuy2[y][x >> 1][(x & 1) * 2] = kY[y][x];
         yuy2[y][x >> 1][(x & 1) * 2 + 1] = (x & 1) == 0 ? kU[x >> 1] : kV[x >> 1];
         yv12[y][x] = nvLayer[y][x] = kY[y][x];
      }
   }
   // The chroma rows. YV12 keeps each kind together, V first: 200, 50, 90, 170. The NV12 layer
   // alternates U and V: 90, 200, 170, 50.
   for (int b = 0; b < 2; b++) {
      nvUV[0][b][0] = kU[b];
      nvUV[0][b][1] = kV[b];
      yv12[2][b] = kV[b];
      yv12[2][2 + b] = kU[b];
      nvLayer[2][b * 2] = kU[b];
      nvLayer[2][b * 2 + 1] = kV[b];
   }
   enum Layout { UYVY, YUY2, NV12, YV12, NV12_LAYER };
   // Slots 14 to 16 leave the picture as YUV and 17 to 21 convert it to RGB, so the flag selects
   // which expected picture applies.
   struct {
      uint32_t slot;
      Layout layout;
      bool rgb;
   } rows[] = {
      {14, UYVY, false}, {15, NV12, false}, {16, YV12, false}, {17, UYVY, true},
      {18, YUY2, true},  {19, NV12, true},  {20, YV12, true},  {21, NV12_LAYER, true},
   };
   GLTestTarget target(4, 2);
   for (const auto &row : rows) {
      GLuint s0 = 0, s1 = 0;
      // Unit 0 has to be chosen again for each row, because the NV12 case leaves unit 1 active.
      kesh_glActiveTexture(GL_TEXTURE0);
      switch (row.layout) {
      case UYVY:
         s0 = Texture(GL_TEXTURE_2D, GL_RG8, GL_RG, 4, 2, uyvy);
         break;
      case YUY2:
         s0 = Texture(GL_TEXTURE_2D, GL_RGBA8, GL_RGBA, 2, 2, yuy2);
         break;
      case NV12:
         s0 = Texture(GL_TEXTURE_2D, GL_R8, GL_RED, 4, 2, kY);
         kesh_glActiveTexture(GL_TEXTURE1);
         s1 = Texture(GL_TEXTURE_2D, GL_RG8, GL_RG, 2, 1, nvUV);
         break;
      case YV12:
         s0 = Texture(GL_TEXTURE_2D, GL_R8, GL_RED, 4, 3, yv12);
         break;
      case NV12_LAYER:
         // The picture goes into layer 1, so a program that ignores the layer uniform would read
         // the unfilled layer 0.
         s0 = Texture(GL_TEXTURE_2D_ARRAY, GL_R8, GL_RED, 4, 3, nvLayer, 1);
         break;
      }
      const GLShaderProgram *p = glManager.internalPrograms[row.slot];
      ASSERT_NE(p, nullptr) << row.slot;
      GLState_UseProgram(p->program);
      ASSERT_GE(p->locations[GLU_Y_PLANAR_SIZE], 0) << row.slot;
      kesh_glUniform2f(p->locations[GLU_Y_PLANAR_SIZE], 4.0f, 2.0f);
      // Not every program has this uniform. The width is counted in texels of the luma source, and
      // a YUY2 texel holds two pixels, so there it is 2 rather than 4.
      if (p->locations[GLU_ACTUAL_Y_WIDTH] >= 0) {
         kesh_glUniform1f(p->locations[GLU_ACTUAL_Y_WIDTH], row.layout == YUY2 ? 2.0f : 4.0f);
      }
      if (row.layout == NV12_LAYER) {
         ASSERT_GE(p->locations[GLU_LAYER], 0);
         kesh_glUniform1f(p->locations[GLU_LAYER], 1.0f);
      }
      GLManagerUtil_DrawQuad(p, 4, 2, 1, nullptr, 0, 0, 0, 1, 1, -1, -1, 2, 2);
      for (int y = 0; y < 2; y++) {
         for (int x = 0; x < 4; x++) {
            uint32_t want = row.rgb ? ExpectedRGBA(x, y) : ExpectedYUV(x, y);
            uint32_t got = target.Pixel(x, y);
            // Up to 2 steps of difference per channel are allowed for rounding and for
            // coefficients that differ slightly from the textbook ones.
            EXPECT_LE(MaxChannelDifference(got, want), 2)
               << "slot " << row.slot << " at " << x << "," << y << ": " << std::hex << got
               << ", want " << want;
         }
      }
      kesh_glDeleteTextures(1, &s0);
      // Stays 0 for layouts with one texture, and GL ignores the name 0 when deleting.
      kesh_glDeleteTextures(1, &s1);
      EXPECT_EQ(kesh_glGetError(), (GLenum)GL_NO_ERROR) << row.slot;
   }
   kesh_glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

/* ---------------------------------------------------------------------- */
/* Cube faces and coverage blends, run on llvmpipe.                        */

namespace {

// Makes a single-level texture with nearest sampling and leaves it bound on the active unit, so
// that the caller can upload straight away.
GLuint
NearestTexture(GLenum target)
{
   GLuint tex = 0;
   kesh_glGenTextures(1, &tex);
   kesh_glBindTexture(target, tex);
   kesh_glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
   kesh_glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
   kesh_glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, 0);
   return tex;
}

uint32_t
CubeTexel(int face, int x, int y)
{
   // Red names the face and green and blue the position, so a wrong face, column or row each shows
   // in its own channel. Red goes up to 11 * 20 + 10 = 230 for the last layer-face of the array,
   // which still fits in a byte.
   return (uint32_t)(face * 20 + 10) << 24 | (uint32_t)(x * 100 + 20) << 16 |
          (uint32_t)(y * 100 + 20) << 8 | 0xFF;
}

} // namespace

TEST_F(GLManagerTest, CubeFaceCopyReadsEveryTexelOfThatFace)
{
   StartManager();
   kesh_glActiveTexture(GL_TEXTURE0);
   GLuint cube = NearestTexture(GL_TEXTURE_CUBE_MAP);
   for (int f = 0; f < 6; f++) {
      uint32_t texels[4];
      for (int i = 0; i < 4; i++) {
         texels[i] = CubeTexel(f, i & 1, i >> 1);
      }
      // The six face targets have consecutive values in GL, starting at positive X.
      kesh_glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + f, 0, GL_RGBA8, 2, 2, 0, GL_RGBA,
                        GL_UNSIGNED_INT_8_8_8_8, texels);
   }
   GLTestTarget target(2, 2);
   const GLShaderProgram *p = glManager.internalPrograms[24];
   GLState_UseProgram(p->program);
   ASSERT_GE(p->locations[GLU_FACE], 0);
   for (int f = 0; f < 6; f++) {
      kesh_glUniform1i(p->locations[GLU_FACE], f);
      GLManagerUtil_DrawQuad(p, 2, 2, 1, nullptr, 0, 0, 0, 1, 1, -1, -1, 2, 2);
      // Bit 0 of i is the column and bit 1 the row, here and in the upload, so each pixel is
      // compared with the texel at the same place.
      for (int i = 0; i < 4; i++) {
         EXPECT_EQ(target.Pixel(i & 1, i >> 1), CubeTexel(f, i & 1, i >> 1))
            << "face " << f << " texel " << i;
      }
   }
   kesh_glDeleteTextures(1, &cube);
   EXPECT_EQ(kesh_glGetError(), (GLenum)GL_NO_ERROR);

   /* A cube array of two layers: layer-face 9 is face 3 of layer 1. */
   const GLShaderProgram *array = glManager.internalPrograms[25];
   // This program needs GLSL 4.00 and is null on a host without it. The cube part above has
   // already been checked by then.
   if (array == nullptr) {
      return;
   }
   kesh_glActiveTexture(GL_TEXTURE0);
   GLuint cubes = NearestTexture(GL_TEXTURE_CUBE_MAP_ARRAY);
   uint32_t texels[12][4];
   for (int lf = 0; lf < 12; lf++) {
      for (int i = 0; i < 4; i++) {
         texels[lf][i] = CubeTexel(lf, i & 1, i >> 1);
      }
   }
   // For cube arrays the depth counts layer-faces, so two layers are 12. Layer-face 9 is 1 * 6 +
   // 3.
   kesh_glTexImage3D(GL_TEXTURE_CUBE_MAP_ARRAY, 0, GL_RGBA8, 2, 2, 12, 0, GL_RGBA,
                     GL_UNSIGNED_INT_8_8_8_8, texels);
   GLState_UseProgram(array->program);
   ASSERT_GE(array->locations[GLU_LAYER_FACE], 0);
   kesh_glUniform1i(array->locations[GLU_LAYER_FACE], 9);
   GLManagerUtil_DrawQuad(array, 2, 2, 1, nullptr, 0, 0, 0, 1, 1, -1, -1, 2, 2);
   for (int i = 0; i < 4; i++) {
      EXPECT_EQ(target.Pixel(i & 1, i >> 1), CubeTexel(9, i & 1, i >> 1)) << "texel " << i;
   }
   kesh_glDeleteTextures(1, &cubes);
   EXPECT_EQ(kesh_glGetError(), (GLenum)GL_NO_ERROR);
}

TEST_F(GLManagerTest, CoverageBlendsFollowTheCoverage)
{
   StartManager();
   /* Four source pixels, and coverage in the right half of an 8-wide texture. */
   const uint32_t src[4] = {0xC8326440, 0xC8326440, 0x10F08080, 0x40404020};
   // The left half is a decoy of even coverage, and the programs must read the right half, texels
   // 4 to 7.
   const uint32_t coverage[8] = {0x80808080, 0x80808080, 0x80808080, 0x80808080,
                                 0xFFFFFFFF, 0x00000000, 0x80808080, 0xFF8000FF};
   const float color[4] = {100 / 255.0f, 100 / 255.0f, 100 / 255.0f, 1.0f};
   const float color2[4] = {1.0f, 0.0f, 1.0f, 1.0f};
   /* Row 1 of the gamma table is the identity in both halves; row 0 is never read. */
   std::vector<uint32_t> gamma(2 * 512, 0);
   for (int i = 0; i < 256; i++) {
      // The multiplication copies i into all four bytes, so each channel of an identity entry
      // looks up its own value.
      uint32_t v = (uint32_t)i * 0x01010101u;
      gamma[512 + i] = gamma[512 + 256 + i] = v;
   }
   GLTestTarget target(4, 1);
   GLuint units[3];
   kesh_glActiveTexture(GL_TEXTURE0);
   units[0] = NearestTexture(GL_TEXTURE_2D);
   kesh_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 1, 0, GL_RGBA, GL_UNSIGNED_INT_8_8_8_8, src);
   kesh_glActiveTexture(GL_TEXTURE1);
   units[1] = NearestTexture(GL_TEXTURE_2D);
   kesh_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 8, 1, 0, GL_RGBA, GL_UNSIGNED_INT_8_8_8_8,
                     coverage);
   kesh_glActiveTexture(GL_TEXTURE2);
   units[2] = NearestTexture(GL_TEXTURE_2D);
   kesh_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 512, 2, 0, GL_RGBA, GL_UNSIGNED_INT_8_8_8_8,
                     gamma.data());
   // Channel 0 is red in the top byte and channel 3 is alpha in the lowest.
   auto channel = [](uint32_t v, int i) { return (int)((v >> (24 - 8 * i)) & 0xFF); };
   for (uint32_t slot : {29u, 30u}) {
      const GLShaderProgram *p = glManager.internalPrograms[slot];
      GLState_UseProgram(p->program);
      kesh_glUniform4fv(p->locations[GLU_COLOR], 1, color);
      kesh_glUniform4fv(p->locations[GLU_COLOR2], 1, color2);
      // Scale and offset move the quad's 0 to 1 into the right half. Pixel 0 has its centre at
      // 0.125, which becomes 0.5 * 0.125 + 0.5 = 0.5625, and times 8 texels that is 4.5, the
      // middle of texel 4.
      kesh_glUniform2f(p->locations[GLU_ALPHA_TEX_COORD_SCALE], 0.5f, 1.0f);
      kesh_glUniform2f(p->locations[GLU_ALPHA_TEX_COORD_OFFSET], 0.5f, 0.0f);
      if (slot == 29) {
         ASSERT_GE(p->locations[GLU_GAMMA_TEX_COORD_Y], 0);
         // 0.75 of a table two rows high is 1.5, the middle of row 1.
         kesh_glUniform1f(p->locations[GLU_GAMMA_TEX_COORD_Y], 0.75f);
      }
      GLManagerUtil_DrawQuad(p, 4, 1, 1, nullptr, 0, 0, 0, 1, 1, -1, -1, 2, 2);
      for (int x = 0; x < 4; x++) {
         uint32_t got = target.Pixel(x, 0);
         for (int i = 0; i < 3; i++) {
            int s = channel(src[x], i), c = (int)lround(color[i] * 255);
            int r = channel(coverage[4 + x], 0), g = channel(coverage[4 + x], 1);
            int want;
            if (slot == 30) {
               // Slot 30 weighs a whole channel by one of two coverages: green where the colour is
               // darker than the source, red otherwise. At pixel 3 the colour 100 is brighter than
               // 64, so red's 255 applies and the result is 100.
               want = (int)lround(s + (c - s) * ((c < s ? g : r) / 255.0));
            } else {
               int cov = channel(coverage[4 + x], i);
               // Slot 29 uses each channel's own coverage, and full coverage selects the second
               // colour. At pixel 3 red has 255 and becomes 255, green has 128 and becomes 64 + 36
               // * 128 / 255 = 82, and blue has 0 and keeps 64.
               want = cov == 255 ? (int)lround(color2[i] * 255)
                      : cov == 0 ? s
                                 : (int)lround(s + (c - s) * (cov / 255.0));
            }
            EXPECT_NEAR(channel(got, i), want, 1)
               << "slot " << slot << " pixel " << x << " channel " << i;
         }
         // Coverage acts on the colour only; the alpha of the source comes through exactly.
         EXPECT_EQ(channel(got, 3), channel(src[x], 3)) << "slot " << slot << " pixel " << x;
      }
   }
   kesh_glDeleteTextures(3, units);
   EXPECT_EQ(kesh_glGetError(), (GLenum)GL_NO_ERROR);
}

/* ---------------------------------------------------------------------- */
/* Depth copies write the chosen level, layer or face through the depth.   */

namespace {

/* Level 1's value at a texel of a slice (layer, face or layer-face); level 0 is 0.99. */
float
DepthTexel(int slice, int x, int y)
{
   // The largest value, for slice 11 at (1, 1), is 0.05 + 0.33 + 0.2 + 0.4 = 0.98. It stays below
   // the 0.99 of level 0, so reading the wrong level cannot look right.
   return 0.05f + 0.03f * (float)slice + 0.2f * (float)x + 0.4f * (float)y;
}

void
UploadDepthLevels(GLenum target, int slices)
{
   // Level 0 has a side of 4 and level 1 a side of 2, the size of the depth target.
   // One-dimensional targets have a single row per slice.
   for (int level = 0; level < 2; level++) {
      int side = 4 >> level;
      bool oneD = target == GL_TEXTURE_1D || target == GL_TEXTURE_1D_ARRAY;
      int rows = oneD ? 1 : side;
      std::vector<float> data((size_t)slices * rows * side);
      for (int s = 0; s < slices; s++) {
         for (int y = 0; y < rows; y++) {
            for (int x = 0; x < side; x++) {
               // Slices follow one another, then rows, then columns. With one row per slice this
               // is also the layout of a 1D array, where GL takes the slices as the rows of a 2D
               // image.
               data[((size_t)s * rows + y) * side + x] = level == 0 ? 0.99f : DepthTexel(s, x, y);
            }
         }
      }
      switch (target) {
      case GL_TEXTURE_1D:
         kesh_glTexImage1D(target, level, GL_R32F, side, 0, GL_RED, GL_FLOAT, data.data());
         break;
      case GL_TEXTURE_1D_ARRAY:
         kesh_glTexImage2D(target, level, GL_R32F, side, slices, 0, GL_RED, GL_FLOAT, data.data());
         break;
      case GL_TEXTURE_2D:
         kesh_glTexImage2D(target, level, GL_R32F, side, side, 0, GL_RED, GL_FLOAT, data.data());
         break;
      case GL_TEXTURE_CUBE_MAP:
         // A cube map has no call for all faces at once, so each face is uploaded from its own
         // part of the data.
         for (int f = 0; f < 6; f++) {
            kesh_glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + f, level, GL_R32F, side, side, 0,
                              GL_RED, GL_FLOAT, data.data() + (size_t)f * side * side);
         }
         break;
      // The 2D array and the cube array, whose slices are the third dimension.
      default:
         kesh_glTexImage3D(target, level, GL_R32F, side, side, slices, 0, GL_RED, GL_FLOAT,
                           data.data());
         break;
      }
   }
}

} // namespace

TEST_F(GLManagerTest, DepthCopiesWriteTheChosenLevelLayerAndFace)
{
   StartManager();
   // Each row picks a slice other than 0 where the target has several, so a program that ignores
   // its uniform reads different values. The cube array's 9 is face 3 of layer 1.
   struct {
      uint32_t slot;
      GLenum target;
      int slices;
      int layer, face, layerFace; /* -1: the program has no such uniform */
      int slice;                  /* the slice that must arrive */
   } rows[] = {
      {36, GL_TEXTURE_1D, 1, -1, -1, -1, 0},      {37, GL_TEXTURE_1D_ARRAY, 2, 1, -1, -1, 1},
      {38, GL_TEXTURE_2D, 1, -1, -1, -1, 0},      {39, GL_TEXTURE_2D_ARRAY, 2, 1, -1, -1, 1},
      {42, GL_TEXTURE_CUBE_MAP, 6, -1, 3, -1, 3}, {43, GL_TEXTURE_CUBE_MAP_ARRAY, 12, -1, -1, 9, 9},
   };
   GLuint depth = 0, fbo = 0;
   kesh_glGenTextures(1, &depth);
   kesh_glBindTexture(GL_TEXTURE_2D, depth);
   // A 32-bit float depth keeps the float values of the source, which allows the close comparison
   // below.
   kesh_glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT32F, 2, 2, 0, GL_DEPTH_COMPONENT, GL_FLOAT,
                     nullptr);
   kesh_glGenFramebuffers(1, &fbo);
   kesh_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
   kesh_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, depth, 0);
   // The framebuffer has no colour attachment, so drawing and reading colour are switched off to
   // make it complete.
   kesh_glDrawBuffer(GL_NONE);
   kesh_glReadBuffer(GL_NONE);
   ASSERT_EQ(kesh_glCheckFramebufferStatus(GL_FRAMEBUFFER), (GLenum)GL_FRAMEBUFFER_COMPLETE);
   for (const auto &row : rows) {
      const GLShaderProgram *p = glManager.internalPrograms[row.slot];
      if (row.slot == 43 && !glManager.glsl400) {
         continue;
      }
      ASSERT_NE(p, nullptr) << row.slot;
      kesh_glActiveTexture(GL_TEXTURE0);
      GLuint tex = 0;
      kesh_glGenTextures(1, &tex);
      kesh_glBindTexture(row.target, tex);
      kesh_glTexParameteri(row.target, GL_TEXTURE_MIN_FILTER, GL_NEAREST_MIPMAP_NEAREST);
      kesh_glTexParameteri(row.target, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
      // Two of the three possible levels of a 4 x 4 texture are filled. Without this limit the
      // missing 1 x 1 level would leave the texture incomplete.
      kesh_glTexParameteri(row.target, GL_TEXTURE_MAX_LEVEL, 1);
      UploadDepthLevels(row.target, row.slices);
      GLState_UseProgram(p->program);
      ASSERT_GE(p->locations[GLU_LEVEL], 0) << row.slot;
      kesh_glUniform1i(p->locations[GLU_LEVEL], 1);
      const struct {
         int uniform, value;
      } picks[] = {{GLU_LAYER, row.layer}, {GLU_FACE, row.face}, {GLU_LAYER_FACE, row.layerFace}};
      for (const auto &pick : picks) {
         // A uniform must exist exactly when the row has a value for it, so a program that gained
         // or lost one is noticed as well.
         EXPECT_EQ(p->locations[pick.uniform] >= 0, pick.value >= 0) << row.slot;
         if (pick.value >= 0) {
            kesh_glUniform1i(p->locations[pick.uniform], pick.value);
         }
      }
      // The depth flag switches the depth writes on. The source value arrives as the fragment's
      // depth, as there is no colour to carry it.
      GLManagerUtil_DrawQuad(p, 2, 2, 1, nullptr, GLQUAD_DEPTH, 0, 0, 1, 1, -1, -1, 2, 2);
      float got[4] = {};
      kesh_glReadPixels(0, 0, 2, 2, GL_DEPTH_COMPONENT, GL_FLOAT, got);
      bool oneD = row.target == GL_TEXTURE_1D || row.target == GL_TEXTURE_1D_ARRAY;
      for (int i = 0; i < 4; i++) {
         int x = i & 1, y = i >> 1;
         // A one-dimensional source has one row, so both rows of the target must show the values
         // of y = 0.
         EXPECT_FLOAT_EQ(got[i], DepthTexel(row.slice, x, oneD ? 0 : y))
            << "slot " << row.slot << " at " << x << "," << y;
      }
      kesh_glDeleteTextures(1, &tex);
      EXPECT_EQ(kesh_glGetError(), (GLenum)GL_NO_ERROR) << row.slot;
   }
   kesh_glBindFramebuffer(GL_FRAMEBUFFER, 0);
   kesh_glDeleteFramebuffers(1, &fbo);
   kesh_glDeleteTextures(1, &depth);
}

/* ---------------------------------------------------------------------- */
/* A multisample copy moves one sample and leaves the others.              */

TEST_F(GLManagerTest, MultisampleCopyWritesOnlyTheChosenSample)
{
   StartManager();
   if (!glManager.glsl400) {
      GTEST_SKIP() << "multisample copies need GLSL 4.00";
   }
   GLuint tex[2] = {}, fbo[2] = {};
   kesh_glGenTextures(2, tex);
   kesh_glGenFramebuffers(2, fbo);
   // Source and destination are alike and both cleared to 0, so the samples that the copy does not
   // touch add nothing to the resolved colour.
   for (int i = 0; i < 2; i++) {
      kesh_glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, tex[i]);
      kesh_glTexImage2DMultisample(GL_TEXTURE_2D_MULTISAMPLE, 4, GL_RGBA8, 2, 2, GL_TRUE);
      kesh_glBindFramebuffer(GL_FRAMEBUFFER, fbo[i]);
      kesh_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D_MULTISAMPLE,
                                  tex[i], 0);
      ASSERT_EQ(kesh_glCheckFramebufferStatus(GL_FRAMEBUFFER), (GLenum)GL_FRAMEBUFFER_COMPLETE);
      kesh_glClearColor(0, 0, 0, 0);
      kesh_glClear(GL_COLOR_BUFFER_BIT);
   }
   /* The source's samples 0-3: red, green, blue, white. */
   const float colours[4][4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 1, 1}};
   const GLShaderProgram *fill = glManager.internalPrograms[26];
   kesh_glBindFramebuffer(GL_FRAMEBUFFER, fbo[0]);
   GLState_UseProgram(fill->program);
   // With multisampling off GL ignores the sample mask, and each draw would fill all four samples.
   GLState_SetMultisample(true);
   /* The quad draw turns the sample mask off: it sets up the quad, the mask draws again. */
   GLManagerUtil_DrawQuad(fill, 2, 2, 1, nullptr, 0, 0, 0, 1, 1, -1, -1, 2, 2);
   kesh_glEnable(GL_SAMPLE_MASK);
   for (int s = 0; s < 4; s++) {
      // One bit per sample, so each pass writes its colour into sample s and leaves the other
      // three. The plain draw call reuses the vertex state and the program that the quad before it
      // left bound.
      kesh_glSampleMaski(0, 1u << s);
      kesh_glUniform4fv(fill->locations[GLU_COLOR], 1, colours[s]);
      kesh_glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
   }
   // Mask and enable were changed past the shadow, so they are put back by hand to what the quad
   // draw left there.
   kesh_glSampleMaski(0, ~0u);
   kesh_glDisable(GL_SAMPLE_MASK);

   const GLShaderProgram *copy = glManager.internalPrograms[22];
   GLState_UseProgram(copy->program);
   ASSERT_GE(copy->locations[GLU_SAMPLE_INDEX], 0);
   // Sample 2 is the blue one. Each sample has its own colour, so a copy from the wrong one shows
   // in the channels.
   kesh_glUniform1i(copy->locations[GLU_SAMPLE_INDEX], 2);
   kesh_glActiveTexture(GL_TEXTURE0);
   kesh_glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, tex[0]);
   kesh_glBindFramebuffer(GL_FRAMEBUFFER, fbo[1]);
   GLManagerUtil_DrawQuad(copy, 2, 2, 1, nullptr, 0, 0, 0, 1, 1, -1, -1, 2, 2);

   /* Resolved, the one blue sample of four is a quarter of blue and of alpha. */
   GLTestTarget resolved(2, 2);
   // The constructor above bound its own framebuffer for both reading and drawing, so the two
   // sides of the blit are set after it.
   kesh_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo[1]);
   kesh_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, resolved.fbo);
   // Blitting from four samples to one averages them: one sample of 255 and three of 0 give 63.75,
   // which is stored as 64. Had the copy written every sample, blue would be 255.
   kesh_glBlitFramebuffer(0, 0, 2, 2, 0, 0, 2, 2, GL_COLOR_BUFFER_BIT, GL_NEAREST);
   for (int i = 0; i < 4; i++) {
      uint32_t got = resolved.Pixel(i & 1, i >> 1);
      EXPECT_EQ(got >> 16, 0u) << i;
      EXPECT_NEAR((int)((got >> 8) & 0xFF), 64, 1) << i;
      EXPECT_NEAR((int)(got & 0xFF), 64, 1) << i;
   }
   kesh_glBindFramebuffer(GL_FRAMEBUFFER, 0);
   kesh_glDeleteFramebuffers(2, fbo);
   kesh_glDeleteTextures(2, tex);
   EXPECT_EQ(kesh_glGetError(), (GLenum)GL_NO_ERROR);
}
