/*
 * The draw state on llvmpipe under Xvfb: hand-built context states sent
 * to GL, checked through GL's own queries and through the pixels of a
 * rectangle drawn into real surfaces; what goes out again when nothing
 * changed, counted through the entry table.
 */
#include "glShaderFixture.h"

#include <math.h>

#include <cmath>
#include <functional>
#include <vector>

#include "GLDrawState.h"
#include "GLRenderer.h"
#include "GLSampler.h"
#include "GLShaderURGOCommon.h"
#include "GLSurface.h"
#include "GLTextureView.h"
#include "GLTexels.h"
#include "qelMemMgr.h"
#include "renderOps.h"
#include "stateFFPKey.h"
#include "urgoShaders.h"
#include "urgoText.h"

namespace nvltest {
namespace {

/* SVGA3D compare functions and stencil ops. */
enum : uint8_t {
   // The two lists share numbers: kNever and kKeep are both 1, kEqual and kReplace both 3. Which
   // list a value belongs to follows from the field it is stored in: the Func fields take the
   // compare names, the Fail, ZFail and Pass fields the ops.
   kNever = 1, kLess = 2, kEqual = 3, kLessEqual = 4, kGreater = 5, kAlways = 8,
   kKeep = 1, kReplace = 3, kInvert = 6,
};

// One bit of the 64-bit dirty mask of render states, by the state's number: Rs(11) is 0x800. The
// shift starts from 1ull because numbers above 31 are in use, such as Rs(35) and Rs(36).
constexpr uint64_t Rs(int bit) { return 1ull << bit; }

/* Queries the renderer never makes, straight from the host's GL. */
template <typename F>
F
HostGL(const char *name)
{
   // The entry is looked up at each call and does not come from the kesh_gl pointers, so a query
   // made this way passes by the spies' hooks and cannot change their counts.
   return (F)kesh_glXGetProcAddress((const GLubyte *)name);
}

// With viewport arrays the scissor test is a separate switch for each viewport index, so the tests
// ask for index 0 by number and compare the answer with what viewport 0 calls for.
GLboolean
IsEnabledi(GLenum cap, GLuint i)
{
   return HostGL<PFNGLISENABLEDIPROC>("glIsEnabledi")(cap, i);
}

// Indexed integer state, such as the buffer at one binding point. `out` needs room for everything
// the query writes: one integer for a binding, four for GL_SCISSOR_BOX.
void
GetIntegeri(GLenum what, GLuint i, GLint *out)
{
   HostGL<PFNGLGETINTEGERI_VPROC>("glGetIntegeri_v")(what, i, out);
}

/* Counts of the calls the draw state makes, by wrapping their entries. */
struct CallSpy {
   // The counts and saved entries are static because the hooks stand in for plain GL function
   // pointers and get no object to work on. There is therefore one set for the whole process, and
   // a test that counts anew has to call Reset first.
   static inline int depthFunc, stencilFunc, polygonOffset, viewports, scissorArrays, enables;
   static inline int imageBinds, bufferRanges, uniformBases, restartIndices;
   static inline decltype(kesh_glDepthFunc) realDepthFunc;
   static inline decltype(kesh_glStencilFuncSeparate) realStencilFunc;
   static inline decltype(kesh_glPolygonOffset) realPolygonOffset;
   static inline decltype(kesh_glViewportIndexedf) realViewport;
   static inline decltype(kesh_glScissorArrayv) realScissorArray;
   static inline decltype(kesh_glEnable) realEnable;
   static inline decltype(kesh_glBindImageTexture) realBindImage;
   static inline decltype(kesh_glBindBufferRange) realBufferRange;
   static inline decltype(kesh_glBindBufferBase) realBufferBase;
   static inline decltype(kesh_glPrimitiveRestartIndex) realRestartIndex;
   static inline bool installed = false;

   // Each hook counts and then forwards to the saved entry. GL's real state keeps following the
   // draw state's calls, so a test can count calls and query GL in the same run.
   static void DepthFunc(GLenum f) { depthFunc++; realDepthFunc(f); }
   static void StencilFunc(GLenum face, GLenum f, GLint ref, GLuint mask)
   {
      stencilFunc++;
      realStencilFunc(face, f, ref, mask);
   }
   static void PolygonOffset(GLfloat a, GLfloat b) { polygonOffset++; realPolygonOffset(a, b); }
   // This entry takes one viewport, so the count goes up once for each viewport sent. The scissor
   // hook below counts calls: a single call that carries several rectangles adds one.
   static void Viewport(GLuint i, GLfloat x, GLfloat y, GLfloat w, GLfloat h)
   {
      viewports++;
      realViewport(i, x, y, w, h);
   }
   static void ScissorArray(GLuint first, GLsizei n, const GLint *v)
   {
      scissorArrays++;
      realScissorArray(first, n, v);
   }
   // Every capability passes through here, so a test that expects a count of 1 also shows that no
   // other capability was enabled with it. The indexed form, kesh_glEnablei, is a different entry
   // and is not counted.
   static void Enable(GLenum cap) { enables++; realEnable(cap); }
   static void BindImage(GLuint u, GLuint t, GLint l, GLboolean layered, GLint layer, GLenum a,
                         GLenum f)
   {
      imageBinds++;
      realBindImage(u, t, l, layered, layer, a, f);
   }
   static void BufferRange(GLenum t, GLuint i, GLuint b, GLintptr o, GLsizeiptr s)
   {
      bufferRanges++;
      realBufferRange(t, i, b, o, s);
   }

   // The target test adds 1 for uniform buffers and 0 for other targets, since the same entry also
   // binds buffers to other indexed targets that the constant buffer tests must not count.
   static void BufferBase(GLenum t, GLuint i, GLuint b)
   {
      uniformBases += t == GL_UNIFORM_BUFFER;
      realBufferBase(t, i, b);
   }

   static void RestartIndex(GLuint i)
   {
      restartIndices++;
      realRestartIndex(i);
   }

   // Zeroes the counts alone. The hooks stay in place, so the tests call this between rows to
   // count each row by itself.
   static void Reset()
   {
      depthFunc = stencilFunc = polygonOffset = viewports = scissorArrays = enables = 0;
      imageBinds = bufferRanges = uniformBases = restartIndices = 0;
   }
   static void Install()
   {
      Reset();
      // Each real entry is saved before its pointer is replaced. Install must not run a second
      // time without a Remove in between: it would save the hooks as the real entries, and each
      // hook would then call itself without end.
      realDepthFunc = kesh_glDepthFunc;
      realStencilFunc = kesh_glStencilFuncSeparate;
      realPolygonOffset = kesh_glPolygonOffset;
      realViewport = kesh_glViewportIndexedf;
      realScissorArray = kesh_glScissorArrayv;
      realEnable = kesh_glEnable;
      realBindImage = kesh_glBindImageTexture;
      realBufferRange = kesh_glBindBufferRange;
      realBufferBase = kesh_glBindBufferBase;
      kesh_glBindBufferBase = BufferBase;
      realRestartIndex = kesh_glPrimitiveRestartIndex;
      kesh_glPrimitiveRestartIndex = RestartIndex;
      kesh_glDepthFunc = DepthFunc;
      kesh_glStencilFuncSeparate = StencilFunc;
      kesh_glPolygonOffset = PolygonOffset;
      kesh_glViewportIndexedf = Viewport;
      kesh_glScissorArrayv = ScissorArray;
      kesh_glEnable = Enable;
      kesh_glBindImageTexture = BindImage;
      kesh_glBindBufferRange = BufferRange;
      installed = true;
   }
   static void Remove()
   {
      // Makes Remove harmless when nothing was installed, so TearDown can call it for every test.
      // Without the check the null saved pointers of a test that never counted would overwrite the
      // entry table.
      if (!installed) {
         return;
      }
      kesh_glDepthFunc = realDepthFunc;
      kesh_glStencilFuncSeparate = realStencilFunc;
      kesh_glPolygonOffset = realPolygonOffset;
      kesh_glViewportIndexedf = realViewport;
      kesh_glScissorArrayv = realScissorArray;
      kesh_glEnable = realEnable;
      kesh_glBindImageTexture = realBindImage;
      kesh_glBindBufferRange = realBufferRange;
      kesh_glBindBufferBase = realBufferBase;
      kesh_glPrimitiveRestartIndex = realRestartIndex;
      installed = false;
   }
};

// Drives the draw state the way a draw does, in steps a test can vary: fill in `shim`, bind the
// targets with BindTargets, then name the dirty states and send them with Send. Views and surfaces
// made through the helpers are kept here and destroyed in TearDown.
class GLDrawStateTest : public GLContextFixture {
protected:
   void TearDown() override
   {
      // The hooks come out first, so that the cleanup below runs on the real entries and the next
      // test's Install saves real entries and not hooks.
      CallSpy::Remove();
      // A start that failed leaves no context to talk to. Otherwise the manager's pointers to
      // views and shaders are dropped before the objects go, some of which were locals of the test
      // body, and framebuffer 0 is bound so that no doomed texture stays attached to the current
      // one. Views are destroyed before the surfaces they refer to.
      if (glManager.initialized) {
         memset(glManager.attachedViews, 0, sizeof glManager.attachedViews);
         memset(glManager.boundShaders, 0, sizeof glManager.boundShaders);
         kesh_glBindFramebuffer(GL_FRAMEBUFFER, 0);
      }
      GLTest_DestroyViews(views);
      GLTest_DestroySurfaces(made);
      GLContextFixture::TearDown();
   }

   void Start(const std::vector<std::pair<std::string, std::string>> &prefs = {})
   {
      StartContext(prefs);
      // A failed ASSERT inside StartContext returns only from StartContext, so the failure has to
      // be looked up here before the manager's state is touched.
      if (HasFatalFailure()) {
         return;
      }
      // Whatever starting the context marked dirty is forgotten, so each Send carries what its
      // test names. A first UA slot of -1 means that the context has no UA views.
      memset(&glManager.dirtyState, 0, sizeof glManager.dirtyState);
      shim.firstUASlot = -1;
      Defaults();
   }

   /* Whole-target viewports and scissors, every test off, writes on, compares pass. */
   void Defaults()
   {
      GLTest_WholeTargetState(&shim, kSize);
      shim.rs.zWriteEnable = 1;
      shim.rs.stencilFail = shim.rs.stencilZFail = shim.rs.stencilPass = kKeep;
      // GL takes stencil ops and functions for front and back faces separately, and the context
      // has a field for each side. Both get the same values here, so that a row which changes one
      // side can tell the two apart in GL's queries.
      shim.rs.ccwStencilFail = shim.rs.ccwStencilZFail = shim.rs.ccwStencilPass = kKeep;
      shim.rs.stencilFunc = shim.rs.ccwStencilFunc = kAlways;
      shim.rs.zFunc = kLessEqual;
   }

   /* Defaults sent for everything, as a fresh context's first draw does. */
   void SendDefaults()
   {
      Defaults();
      // The topology and the point-sprite switch are put back by hand because some rows change
      // them, and both alter how the bias and the fill mode are sent. pointSprite lives in
      // glDrawState, where resetting `shim` does not reach it.
      shim.topology = 1;
      glDrawState.pointSprite = 0;
      glManager.dirtyState.viewportCount = glManager.dirtyState.scissorCount = 1;
      // The full mask overwrites in GL whatever the row before it sent. Without it a row could
      // pass on a value left behind by its predecessor.
      Send(~0ull, SHIM3D_DIRTY_RENDER_STATES | SHIM3D_DIRTY_VIEWPORTS | SHIM3D_DIRTY_SCISSORS);
   }

   // The surface is remembered in `made` for TearDown. In the manager's table it stands one place
   // after its id: the tests find id 50 at glManager.surfaces[51] and id 70 at [71].
   GLSurface *Make(uint32_t id, uint32_t format, uint32_t width, uint32_t height,
                   uint32_t bindFlags, uint32_t dimension = GLSURF_DIM_2D)
   {
      return GLTest_MakeSurface(made, id, format, width, height, bindFlags, dimension);
   }

   // The slice range is fixed to the first slice, so a test that needs others, as the volume test
   // does, calls GLTextureView_CreateEx itself and adds the view to `views`. A view that could not
   // be made is returned as null and not recorded.
   GLTextureView *View(uint32_t type, uint32_t id, uint32_t format,
                       uint32_t dimension = GLVIEW_DIM_2D, uint32_t firstElement = 0,
                       uint32_t elements = 0, uint32_t uavFlags = 0, uint32_t initialCount = 0,
                       uint8_t depthStencilFlags = 0)
   {
      GLTextureView *v = GLTextureView_CreateEx(type, id, format, dimension, 0, 1, 0, 1,
                                                firstElement, elements, uavFlags, initialCount,
                                                0, depthStencilFlags, 0);
      if (v != nullptr) {
         views.push_back(v);
      }
      return v;
   }

   /* A 64 x 64 RGBA8 colour target, a D24S8 and a D32F depth target; the context uses `depth`. */
   void Targets(uint32_t depthFormat = 0)
   {
      // The three surfaces and their views are made on the first call; later calls just choose the
      // depth view. The test for an empty `made` means that Targets has to run before any other
      // Make in a test, or `colour` and the depth views stay null.
      if (made.empty()) {
         ASSERT_NE(Make(20, SVGA3D_R8G8B8A8_UNORM, kSize, kSize, GLSURF_BIND_RT | GLSURF_BIND_SR),
                   nullptr);
         ASSERT_NE(Make(21, SVGA3D_D24_UNORM_S8_UINT, kSize, kSize, GLSURF_BIND_DS), nullptr);
         ASSERT_NE(Make(22, SVGA3D_D32_FLOAT, kSize, kSize, GLSURF_BIND_DS), nullptr);
         colour = View(GLVIEW_TYPE_RT, 20, SVGA3D_R8G8B8A8_UNORM);
         d24 = View(GLVIEW_TYPE_DS, 21, SVGA3D_D24_UNORM_S8_UINT);
         d32 = View(GLVIEW_TYPE_DS, 22, SVGA3D_D32_FLOAT);
         ASSERT_TRUE(colour && d24 && d32);
      }
      shim.renderTargets[0] = colour;
      // Format 0 takes the depth view away, D32F picks `d32`, and every other format falls to the
      // D24S8 view.
      shim.depthStencil = depthFormat == SVGA3D_D32_FLOAT   ? d32
                          : depthFormat == 0               ? nullptr
                                                           : d24;
   }

   /* Gathers and binds the context's targets as a draw does; the attachments in `att`. */
   GLFBO *BindTargets()
   {
      // The dirty bit makes the gather see new targets, and the clear flags of 0 mark it as one
      // for a draw. The result stays in `att`, because Send hands the same views to the render
      // states, whose bias and write masks depend on the depth view.
      glManager.dirtyState.flags |= SHIM3D_DIRTY_RENDER_TARGETS;
      EXPECT_TRUE(GLDraw_GatherAttachments(&shim, 0, &att));
      return GLFBO_BindRenderTargets(SHIM3D_DIRTY_RENDER_TARGETS, att.views);
   }

   /* The render states and viewports of `rsMask` and `flags` sent; then nothing is dirty. */
   void Send(uint64_t rsMask, uint32_t flags = SHIM3D_DIRTY_RENDER_STATES)
   {
      // Mask and flags are assigned, not added, so bits left by BindTargets or an earlier step
      // drop out. The viewport and scissor counts are not parameters: a caller that marks either
      // dirty sets them before the Send, and again before its next one, because the block is reset
      // at the end.
      glManager.dirtyState.renderStates = rsMask;
      glManager.dirtyState.flags = flags;
      GLDraw_SendViewports(&shim);
      // New targets alone also lead to the render states, since some of them depend on the depth
      // view: the bias units on its format, the depth and stencil write masks on its read-only
      // flags.
      if (flags & (SHIM3D_DIRTY_RENDER_STATES | SHIM3D_DIRTY_RENDER_TARGETS)) {
         GLDraw_SendRenderStates(&shim, att.views, false);
      }
      Shim3D_ResetDirtyState(&glManager.dirtyState);
   }

   // Packs the bytes as 0xRRGGBBAA whatever the host's byte order, so opaque red is 0xFF0000FF.
   // The framebuffer stays bound for reading afterwards, and `y` counts rows as the texture stores
   // them.
   static uint32_t Pixel(const GLFBO *fbo, int x, int y)
   {
      uint8_t px[4] = {};
      kesh_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo->name);
      kesh_glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
      return (uint32_t)px[0] << 24 | (uint32_t)px[1] << 16 | (uint32_t)px[2] << 8 | px[3];
   }

   static GLint GetInt(GLenum what)
   {
      // Starts from -1 because a query that GL rejects writes nothing. The -1 then shows up as a
      // mismatch, where a zero could pass for a real answer.
      GLint v = -1;
      kesh_glGetIntegerv(what, &v);
      return v;
   }

   /* The texture a view binds: its own or its surface's. */
   static GLuint NameOf(const GLTextureView *v)
   {
      return v->glName != 0 ? v->glName : v->surface->glName;
   }

   // GL converts integers, enums and booleans when it is asked for floats, so one query serves
   // masks, references and functions alike. The values compared here are small enough for a float
   // to hold exactly, such as 15 for a write mask of 0x0F.
   static GLfloat GetFloat(GLenum what)
   {
      GLfloat v = -1;
      kesh_glGetFloatv(what, &v);
      return v;
   }

   static constexpr int kSize = 64;
   static constexpr uint32_t kRedPixel = 0xFF0000FFu;
   GLDrawAttachments att = {};
   GLTextureView *colour = nullptr, *d24 = nullptr, *d32 = nullptr;
   std::vector<GLTextureView *> views;
   std::vector<GLSurface *> made;
};

TEST_F(GLDrawStateTest, TablesOfModesTargetsAndRestartIndices)
{
   // The rows test the ends of the patch range: topologies 11 and 42 both give GL_PATCHES, while
   // 43, one past the end, gives the same answer as the unused 0.
   struct {
      uint32_t topology, mode;
   } modes[] = {{0, 0x500}, {1, GL_TRIANGLES}, {2, GL_POINTS}, {4, GL_LINE_STRIP},
                {10, GL_TRIANGLE_STRIP_ADJACENCY}, {11, GL_PATCHES}, {42, GL_PATCHES},
                {43, 0x500}};
   for (auto r : modes) {
      EXPECT_EQ(GLDraw_PrimitiveMode(r.topology), r.mode) << r.topology;
   }
   // The restart index is the largest value of the index width, so 0xFF, 0xFFFF or 0xFFFFFFFF.
   // Format 0, no format at all, counts as sixteen-bit.
   struct {
      uint32_t format, index;
   } restarts[] = {{SVGA3D_R32_UINT, 0xFFFFFFFFu}, {SVGA3D_R16_UINT, 0xFFFF}, {0, 0xFFFF},
                   {SVGA3D_R8_UINT, 0xFF}};
   for (auto r : restarts) {
      EXPECT_EQ(GLDraw_RestartIndex(r.format), r.index) << r.format;
   }
   // Two resource dimensions, 7 and 12, share the texture buffer target, so the table cannot be
   // read backwards from target to dimension.
   struct {
      uint32_t dimension, target;
   } targets[] = {{0, GL_TEXTURE_2D}, {1, GL_TEXTURE_1D}, {4, GL_TEXTURE_CUBE_MAP},
                  {7, GL_TEXTURE_BUFFER}, {10, GL_TEXTURE_CUBE_MAP_ARRAY}, {12, GL_TEXTURE_BUFFER}};
   for (auto r : targets) {
      EXPECT_EQ(GLDraw_ResourceTarget(r.dimension), r.target) << r.dimension;
   }
}

/* Each row: the states set on a fresh context, and the pixels of a full-target rectangle. */
TEST_F(GLDrawStateTest, DepthStencilAndScissorStatesDecideThePixels)
{
   // Each row changes the defaults through `set` and names in `rsMask` the bits of what it
   // changed. The lambdas capture nothing, so they convert to plain function pointers. The two
   // probes lie inside and outside the 16 x 16 corner that the scissor and viewport rows use, so
   // one table serves whole-target and partial results.
   struct Row {
      const char *name;
      void (*set)(Shim3DState *s);
      uint64_t rsMask;
      float clearDepth;
      int clearStencil;
      struct {
         int x, y;
         bool drawn;
      } probes[2];
   } rows[] = {
      {"DepthTestPassesInFrontOfTheClearedDepth",
       [](Shim3DState *s) { s->rs.zEnable = 1; s->rs.zFunc = kLess; }, Rs(0) | Rs(11), 1.0f, 0,
       {{8, 8, true}, {40, 40, true}}},
      {"DepthTestFailsBehindTheClearedDepth",
       [](Shim3DState *s) { s->rs.zEnable = 1; s->rs.zFunc = kLess; }, Rs(0) | Rs(11), 0.25f, 0,
       {{8, 8, false}, {40, 40, false}}},
      {"DepthFuncNeverDrawsNothing",
       [](Shim3DState *s) { s->rs.zEnable = 1; s->rs.zFunc = kNever; }, Rs(0) | Rs(11), 1.0f, 0,
       {{8, 8, false}, {40, 40, false}}},
      {"StencilReferenceWithTheTopBitSetCountsAsItsLowBits",
       [](Shim3DState *s) {
          s->rs.stencilEnable = 1;
          // Read as a GLint this reference is negative, and GL would clamp it to 0, which does not
          // equal the cleared stencil of 1. With the top bit dropped it is 1 and the rectangle is
          // drawn, so the pixels tell the two cases apart.
          s->rs.stencilRef = 0x80000001u;
          s->rs.stencilFunc = s->rs.ccwStencilFunc = kEqual;
       },
       Rs(3) | Rs(5) | Rs(13) | Rs(20), 1.0f, 1, {{8, 8, true}, {40, 40, true}}},
      {"StencilEqualFailsOnAnotherValue",
       [](Shim3DState *s) {
          s->rs.stencilEnable = 1;
          s->rs.stencilRef = 2;
          s->rs.stencilFunc = s->rs.ccwStencilFunc = kEqual;
       },
       Rs(3) | Rs(5) | Rs(13) | Rs(20), 1.0f, 1, {{8, 8, false}, {40, 40, false}}},
      {"ScissorTestKeepsTheScissorRectangle",
       [](Shim3DState *s) {
          s->rs.scissorTestEnable = 1;
          // A scissor is left, top, right and bottom, so this is the 16 x 16 corner: the probe at
          // (8, 8) lies in it and the one at (40, 40) does not. The row after this one sets the
          // same rectangle without the test and expects both probes drawn.
          s->scissors[0] = {0, 0, 16, 16};
       },
       Rs(19), 1.0f, 0, {{8, 8, true}, {40, 40, false}}},
      {"ScissorRectangleWithoutTheTestDrawsEverywhere",
       [](Shim3DState *s) { s->scissors[0] = {0, 0, 16, 16}; }, Rs(19), 1.0f, 0,
       {{8, 8, true}, {40, 40, true}}},
      {"ViewportAtAHalfPixelIsClippedToItsTruncatedRectangle",
       [](Shim3DState *s) { s->viewports[0] = {0.5f, 0, 16, (float)kSize, 0, 1}; }, 0, 1.0f, 0,
       {{8, 8, true}, {40, 40, false}}},
   };
   Start();
   Targets(SVGA3D_D24_UNORM_S8_UINT);
   GLFBO *fbo = BindTargets();
   ASSERT_NE(fbo, nullptr);
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      // Every row starts from the full set of defaults in `shim` and in GL. The counts are set
      // again below because the Send inside SendDefaults has reset the dirty block.
      SendDefaults();
      r.set(&shim);
      glManager.dirtyState.viewportCount = glManager.dirtyState.scissorCount = 1;
      Send(r.rsMask, SHIM3D_DIRTY_RENDER_STATES | SHIM3D_DIRTY_VIEWPORTS | SHIM3D_DIRTY_SCISSORS);

      /* Clears outside the scissor and with every stencil bit written. */
      GLboolean scissor = IsEnabledi(GL_SCISSOR_TEST, 0);
      // glClear obeys the scissor test and the write masks, so a row's own states would leave
      // parts of the targets uncleared. The calls go to GL directly and the draw state's shadow
      // does not hear of them, which is why each one is undone before the draw.
      kesh_glDisablei(GL_SCISSOR_TEST, 0);
      kesh_glStencilMask(0xFF);
      kesh_glDepthMask(GL_TRUE);
      kesh_glClearColor(0, 0, 0, 0);
      kesh_glClearDepth(r.clearDepth);
      kesh_glClearStencil(r.clearStencil);
      kesh_glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
      if (scissor) {
         kesh_glEnablei(GL_SCISSOR_TEST, 0);
      }
      // Puts back what the clear needed changed. The stencil mask comes from the context and the
      // depth mask from the shadow, so GL again holds what the draw state believes it sent.
      kesh_glStencilMaskSeparate(GL_FRONT_AND_BACK, shim.rs.stencilWriteMask);
      kesh_glDepthMask(glStateShadow.depthMask ? GL_TRUE : GL_FALSE);
      // The rectangle's depth lies between the two clear depths in the table: under kLess it
      // passes against 1.0 and fails against 0.25.
      DrawFull();
      for (const auto &p : r.probes) {
         EXPECT_EQ(Pixel(fbo, p.x, p.y), p.drawn ? kRedPixel : 0u) << p.x << "," << p.y;
      }
   }
}

TEST_F(GLDrawStateTest, RenderStatesReachGL)
{
   // `want` is a float so that enums, masks, switches and real numbers fit one column; the loop
   // below picks the query that suits the state. The depth format is a column because the bias
   // depends on it: a bias of 4.0 becomes 2.0 units on D24 and stays 4.0 on D32F.
   struct Row {
      const char *name;
      void (*set)(Shim3DState *s);
      uint64_t rsMask;
      uint32_t depthFormat;
      GLenum query;
      float want;
   } rows[] = {
      {"DepthBiasOnD24IsHalfInGLUnits", [](Shim3DState *s) { s->rs.depthBias = 4.0f; }, Rs(25),
       SVGA3D_D24_UNORM_S8_UINT, GL_POLYGON_OFFSET_UNITS, 2.0f},
      {"DepthBiasOnD32FloatIsKept", [](Shim3DState *s) { s->rs.depthBias = 4.0f; }, Rs(25),
       SVGA3D_D32_FLOAT, GL_POLYGON_OFFSET_UNITS, 4.0f},
      {"SlopeScaledBiasIsTheFactor",
       [](Shim3DState *s) { s->rs.slopeScaleDepthBias = 1.5f; s->rs.depthBias = 2.0f; }, Rs(24),
       SVGA3D_D24_UNORM_S8_UINT, GL_POLYGON_OFFSET_FACTOR, 1.5f},
      {"BiasSwitchesPolygonOffsetOn", [](Shim3DState *s) { s->rs.depthBias = 1.0f; }, Rs(25),
       SVGA3D_D24_UNORM_S8_UINT, GL_POLYGON_OFFSET_FILL, 1.0f},
      {"NoBiasKeepsPolygonOffsetOff", [](Shim3DState *) {}, Rs(25), SVGA3D_D24_UNORM_S8_UINT,
       GL_POLYGON_OFFSET_FILL, 0.0f},
      {"StencilReferenceDropsTheTopBit",
       [](Shim3DState *s) { s->rs.stencilRef = 0x80000001u; }, Rs(5), SVGA3D_D24_UNORM_S8_UINT,
       GL_STENCIL_REF, 1.0f},
      {"BackFaceTakesTheCounterClockwiseOps",
       [](Shim3DState *s) { s->rs.ccwStencilPass = kInvert; s->rs.stencilPass = kReplace; },
       Rs(23), SVGA3D_D24_UNORM_S8_UINT, GL_STENCIL_BACK_PASS_DEPTH_PASS, (float)GL_INVERT},
      {"FrontFaceTakesTheClockwiseOps",
       [](Shim3DState *s) { s->rs.ccwStencilPass = kInvert; s->rs.stencilPass = kReplace; },
       Rs(16), SVGA3D_D24_UNORM_S8_UINT, GL_STENCIL_PASS_DEPTH_PASS, (float)GL_REPLACE},
      {"StencilWriteMask", [](Shim3DState *s) { s->rs.stencilWriteMask = 0x0F; }, Rs(7),
       SVGA3D_D24_UNORM_S8_UINT, GL_STENCIL_WRITEMASK, 15.0f},
      {"WireframeFill", [](Shim3DState *s) { s->rs.fillMode = 2; }, Rs(8),
       SVGA3D_D24_UNORM_S8_UINT, GL_POLYGON_MODE, (float)GL_LINE},
      {"DepthFuncGreater", [](Shim3DState *s) { s->rs.zFunc = kGreater; }, Rs(11),
       SVGA3D_D24_UNORM_S8_UINT, GL_DEPTH_FUNC, (float)GL_GREATER},
      {"DepthWritesOff", [](Shim3DState *s) { s->rs.zWriteEnable = 0; }, Rs(1),
       SVGA3D_D24_UNORM_S8_UINT, GL_DEPTH_WRITEMASK, 0.0f},
      {"NoDepthClipClampsDepth", [](Shim3DState *s) { s->rs.depthClipEnable = 0; }, Rs(29),
       SVGA3D_D24_UNORM_S8_UINT, GL_DEPTH_CLAMP, 1.0f},
      {"EmulatedPointSpritesFillTheirQuads",
       [](Shim3DState *s) { s->rs.fillMode = 2; glDrawState.pointSprite = 1; }, Rs(8),
       SVGA3D_D24_UNORM_S8_UINT, GL_POLYGON_MODE, (float)GL_FILL},
      {"EmulatedPointSpritesOfAPointListTakeNoBias",
       [](Shim3DState *s) {
          // A bias of 1 would switch the polygon offset on, as an earlier row shows. It stays off
          // here because the point list, topology 2, and the emulated sprites come together.
          s->rs.depthBias = 1.0f;
          s->topology = 2;
          glDrawState.pointSprite = 1;
       },
       Rs(25), SVGA3D_D24_UNORM_S8_UINT, GL_POLYGON_OFFSET_FILL, 0.0f},
      {"MultisampleFollowsTheContext", [](Shim3DState *s) { s->rs.multiSampleAA = 1; }, Rs(26),
       SVGA3D_D24_UNORM_S8_UINT, GL_MULTISAMPLE, 1.0f},
      {"AForcedSampleCountOfOneTurnsMultisampleOff",
       [](Shim3DState *s) { s->rs.multiSampleAA = 1; s->rs.forcedSampleCount = 1; }, Rs(36),
       SVGA3D_D24_UNORM_S8_UINT, GL_MULTISAMPLE, 0.0f},
      {"AMaskWithoutEverySampleEnablesTheSampleMask",
       [](Shim3DState *s) { s->rs.multiSampleMask = 0x1; }, Rs(27), SVGA3D_D24_UNORM_S8_UINT,
       GL_SAMPLE_MASK, 1.0f},
      {"AMaskWithEveryHostSampleLeavesItOff",
       [](Shim3DState *s) { s->rs.multiSampleMask = 0x7FFFFFFF; }, Rs(27),
       SVGA3D_D24_UNORM_S8_UINT, GL_SAMPLE_MASK, 0.0f},
   };
   Start();
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      // The order matters: the targets must be gathered before anything is sent, since the bias is
      // computed for the depth view in `att`. The defaults go out next and the row's change last,
      // so that GL's answer is the row's own doing.
      Targets(r.depthFormat);
      ASSERT_NE(BindTargets(), nullptr);
      SendDefaults();
      r.set(&shim);
      Send(r.rsMask);
      // The polygon mode may come back as two values, front and back, so it gets an array of its
      // own; GetFloat has room for one.
      if (r.query == GL_POLYGON_MODE) {
         GLint mode[2] = {-1, -1};
         kesh_glGetIntegerv(GL_POLYGON_MODE, mode);
         EXPECT_EQ(mode[0], (GLint)r.want);
      } else if (r.query == GL_MULTISAMPLE || r.query == GL_SAMPLE_MASK) {
         /* Hosts without multisampling leave both as they are. */
         if (glManager.maxSamples > 1) {
            EXPECT_EQ(kesh_glIsEnabled(r.query), r.want != 0.0f);
         }
      } else if (r.query == GL_POLYGON_OFFSET_FILL || r.query == GL_DEPTH_CLAMP) {
         // These two are switches, so `want` is read as on or off: 1.0 in the table means enabled.
         EXPECT_EQ(kesh_glIsEnabled(r.query), r.want != 0.0f);
      } else {
         EXPECT_FLOAT_EQ(GetFloat(r.query), r.want);
      }
   }
}

// Sending these render states records them in glDrawState.graphicsMisc, and the checks read that
// record without asking GL. Nothing is reset between rows, and the second row relies on it: cull
// mode 1 must leave the GL_BACK that the first row put there.
TEST_F(GLDrawStateTest, CullLineAndStippleStatesGoIntoTheMiscState)
{
   Start();
   Targets();
   ASSERT_NE(BindTargets(), nullptr);
   GLMiscState *misc = &glDrawState.graphicsMisc;
   struct Row {
      const char *name;
      void (*set)(Shim3DState *s);
      uint64_t rsMask;
      bool (*check)(const GLMiscState *m);
   } rows[] = {
      {"CullBackFaces", [](Shim3DState *s) { s->rs.cullMode = 3; }, Rs(10),
       [](const GLMiscState *m) { return m->cullFace == GL_BACK; }},
      {"CullNoneKeepsTheFace", [](Shim3DState *s) { s->rs.cullMode = 1; }, Rs(10),
       [](const GLMiscState *m) { return m->cullFace == GL_BACK; }},
      {"ZeroLineWidthBecomesAHundredth", [](Shim3DState *s) { s->rs.lineWidth = 0.0f; }, Rs(28),
       [](const GLMiscState *m) { return fabsf(m->lineWidth - 0.01f) < 1e-6f; }},
      {"WideLinesStopAtTheHostLimit", [](Shim3DState *s) { s->rs.lineWidth = 1000.0f; }, Rs(28),
       [](const GLMiscState *m) { return m->lineWidth == glManager.lineWidthLimit; }},
      {"SmoothLines", [](Shim3DState *s) { s->rs.lineMode = 2; }, Rs(35),
       [](const GLMiscState *m) { return m->lineSmooth == 1; }},
      {"StipplePatternRepeatsOneMore",
       [](Shim3DState *s) { s->rs.linePattern = {1, 2, 0xF0F0}; }, Rs(9),
       [](const GLMiscState *m) {
          // The guest's repeat count starts from 0 and GL's factor from 1, so a repeat of 2
          // becomes a factor of 3.
          return m->stippleEnable == 1 && m->stippleFactor == 3 && m->stipplePattern == 0xF0F0;
       }},
      {"NoStippleIsSolid", [](Shim3DState *s) { s->rs.linePattern = {0, 2, 0xF0F0}; }, Rs(9),
       [](const GLMiscState *m) {
          // With the stipple off, the repeat and pattern still in the guest's state are ignored:
          // the record holds factor 1 and a pattern of all ones, which draws a solid line.
          return m->stippleEnable == 0 && m->stippleFactor == 1 && m->stipplePattern == 0xFFFF;
       }},
   };
   for (const Row &r : rows) {
      r.set(&shim);
      Send(r.rsMask);
      EXPECT_TRUE(r.check(misc)) << r.name;
   }
}

TEST_F(GLDrawStateTest, OnlyWhatIsDirtyGoesOutAgain)
{
   Start();
   Targets(SVGA3D_D24_UNORM_S8_UINT);
   ASSERT_NE(BindTargets(), nullptr);
   // The bias is set and everything is sent once before the hooks go in, so the counts start from
   // a context that is fully up to date and with the polygon offset already enabled.
   shim.rs.depthBias = 1.0f;
   glManager.dirtyState.viewportCount = glManager.dirtyState.scissorCount = 1;
   Send(~0ull, SHIM3D_DIRTY_RENDER_STATES | SHIM3D_DIRTY_VIEWPORTS | SHIM3D_DIRTY_SCISSORS);
   CallSpy::Install();
   struct Row {
      // The numbers are GL calls expected of one Send. A stencil reference costs two, one for each
      // face. The bias goes out whenever render states or targets are dirty, even under an empty
      // mask. A viewport brings one viewport call and one scissor call with it.
      const char *name;
      uint64_t rsMask;
      uint32_t flags;
      uint8_t viewports;
      int depthFunc, stencilFunc, polygonOffset, viewportCalls, scissorArrays;
   } rows[] = {
      {"NothingDirtySendsNothing", 0, 0, 0, 0, 0, 0, 0, 0},
      {"DirtyRenderStatesWithAnEmptyMaskSendOnlyTheBias", 0, SHIM3D_DIRTY_RENDER_STATES, 0, 0,
       0, 1, 0, 0},
      {"TheDepthFuncAlone", Rs(11), SHIM3D_DIRTY_RENDER_STATES, 0, 1, 0, 1, 0, 0},
      {"TheStencilReferenceSendsBothFaces", Rs(5), SHIM3D_DIRTY_RENDER_STATES, 0, 0, 2, 1, 0, 0},
      {"OneViewportAndItsScissor", 0, SHIM3D_DIRTY_VIEWPORTS, 1, 0, 0, 0, 1, 1},
      {"NewTargetsResendTheStencilFacesOnDX11Hosts", 0, SHIM3D_DIRTY_RENDER_TARGETS, 0, 0,
       glManager.hasDX11 ? 2 : 0, 1, 0, 0},
   };
   for (const Row &r : rows) {
      CallSpy::Reset();
      // The scissor count follows the viewport count, so the row that marks viewports dirty also
      // sends that viewport's scissor rectangle.
      glManager.dirtyState.viewportCount = r.viewports;
      glManager.dirtyState.scissorCount = r.viewports;
      Send(r.rsMask, r.flags);
      EXPECT_EQ(CallSpy::depthFunc, r.depthFunc) << r.name;
      EXPECT_EQ(CallSpy::stencilFunc, r.stencilFunc) << r.name;
      EXPECT_EQ(CallSpy::polygonOffset, r.polygonOffset) << r.name;
      EXPECT_EQ(CallSpy::viewports, r.viewportCalls) << r.name;
      EXPECT_EQ(CallSpy::scissorArrays, r.scissorArrays) << r.name;
   }
   /* A shadowed enable goes out once for two sends of the same value. */
   CallSpy::Reset();
   // The first Send enables the depth test; the second carries the same dirty bit, but the shadow
   // already holds the value. As the hook counts every capability, the single call also shows that
   // the polygon offset, enabled before the hooks went in, is not enabled again.
   shim.rs.zEnable = 1;
   Send(Rs(0));
   Send(Rs(0));
   EXPECT_EQ(CallSpy::enables, 1);
}

TEST_F(GLDrawStateTest, HalfPixelViewportsClipByScissorUntilWholeOnesComeBack)
{
   Start();
   // Both the fractional viewport and the per-index scissor that the steps check come with this
   // extension.
   ASSERT_TRUE(KESH_HAS(GL_ARB_viewport_array));
   Targets();
   ASSERT_NE(BindTargets(), nullptr);
   // `scissorTest` is what the context asks for and `enabled` what GL must then have: they differ
   // where a half-pixel viewport needs the scissor for its own clipping. `box` is x, y, width and
   // height. The steps run in order, each from the GL state its predecessor left, and the last two
   // need that.
   struct Step {
      const char *name;
      Shim3DViewport viewport;
      uint64_t rsMask;
      bool scissorTest;
      Shim3DScissor scissor;
      bool enabled;
      GLint box[4];
      float centre;
   } steps[] = {
      {"HalfPixelEnablesScissorZeroOnTheTruncatedViewport", {0.5f, 2, 20, 30, 0, 1}, 0, false,
       {0, 0, 64, 64}, true, {0, 2, 20, 30}, 1.0f},
      {"WithTheTestOnTheContextScissorCutsItFurther", {0.5f, 2, 20, 30, 0, 1}, Rs(19), true,
       {4, 0, 10, 64}, true, {4, 2, 6, 30}, 1.0f},
      {"WholeViewportsWithTheTestOffDisableIt", {0, 0, 64, 64, 0, 1}, Rs(19), false,
       {4, 0, 10, 64}, false, {4, 0, 6, 64}, 1.0f},
      {"AOnePixelWideViewportMovesThePixelCentre", {0, 0, 1, 64, 0, 1}, 0, false,
       {0, 0, 64, 64}, false, {0, 0, 64, 64}, 0.99f},
      {"AClippedViewportWithoutAScissorChangeIsUndoneNextTime", {0.5f, 0, 8, 8, 0, 1}, 0, false,
       {0, 0, 64, 64}, true, {0, 0, 8, 8}, 1.0f},
      {"ThenWholeViewportsDisableItWithoutAScissorChange", {0, 0, 64, 64, 0, 1}, 0, false,
       {0, 0, 64, 64}, false, {0, 0, 64, 64}, 1.0f},
   };
   for (const Step &s : steps) {
      shim.viewports[0] = s.viewport;
      // In the second step the viewport truncates to columns 0 to 20 and rows 2 to 32, and the
      // context's scissor spans columns 4 to 10 over every row. Their intersection starts at (4,
      // 2) and is 6 wide and 30 high, the box that the step expects.
      shim.scissors[0] = s.scissor;
      shim.rs.scissorTestEnable = s.scissorTest;
      glManager.dirtyState.viewportCount = glManager.dirtyState.scissorCount = 1;
      // The render-state flag stays off, so Send calls GLDraw_SendViewports and not
      // GLDraw_SendRenderStates. The scissor switch checked below is thus the work of the viewport
      // code alone.
      Send(s.rsMask, SHIM3D_DIRTY_VIEWPORTS | SHIM3D_DIRTY_SCISSORS);
      EXPECT_EQ(IsEnabledi(GL_SCISSOR_TEST, 0) != 0, s.enabled) << s.name;
      GLint box[4] = {-1, -1, -1, -1};
      GetIntegeri(GL_SCISSOR_BOX, 0, box);
      EXPECT_EQ(std::vector<GLint>(box, box + 4), std::vector<GLint>(s.box, s.box + 4)) << s.name;
      // The factor leaves 1.0 just in the step whose viewport is one pixel wide, where it is 0.99,
      // and the step after it shows it returning to 1.0.
      EXPECT_FLOAT_EQ(glManager.pixelCenterFactor, s.centre) << s.name;
   }
}

TEST_F(GLDrawStateTest, AttachmentsOfDifferentSizesDropColourTargetsThatAreNotWritten)
{
   Start();
   ASSERT_NE(Make(30, SVGA3D_R8G8B8A8_UNORM, 64, 64, GLSURF_BIND_RT), nullptr);
   ASSERT_NE(Make(31, SVGA3D_R8G8B8A8_UNORM, 32, 32, GLSURF_BIND_RT), nullptr);
   ASSERT_NE(Make(32, SVGA3D_D24_UNORM_S8_UINT, 64, 64, GLSURF_BIND_DS), nullptr);
   ASSERT_NE(Make(33, SVGA3D_D32_FLOAT, 64, 64, GLSURF_BIND_DS), nullptr);
   GLTextureView *big = View(GLVIEW_TYPE_RT, 30, SVGA3D_R8G8B8A8_UNORM);
   GLTextureView *small = View(GLVIEW_TYPE_RT, 31, SVGA3D_R8G8B8A8_UNORM);
   GLTextureView *ds = View(GLVIEW_TYPE_DS, 32, SVGA3D_D24_UNORM_S8_UINT);
   GLTextureView *depthOnly = View(GLVIEW_TYPE_DS, 33, SVGA3D_D32_FLOAT);
   ASSERT_TRUE(big && small && ds && depthOnly);
   GLBlendTargetDesc targets[2] = {};
   // Target 0 writes all four channels and target 1 none. Of two colour targets that differ in
   // size, the second is therefore the one a draw can do without.
   targets[0].renderTargetWriteMask = 0xF;
   targets[1].renderTargetWriteMask = 0;
   GLBlendState *blend = GLBlendState_Define(0, 1, targets, 2);
   ASSERT_NE(blend, nullptr);

   // The clear flags tell the gather what it is for: 0 a draw, 1 a colour clear, 2 a depth clear.
   // Dropping happens when sizes differ; the first row keeps its unwritten second target because
   // both are 64 x 64. `targetsDirty` is set in the rows where a target was dropped.
   struct Row {
      const char *name;
      GLTextureView *rt0, *rt1, *depth;
      void *blendState;
      uint32_t clearFlags;
      GLTextureView *want[4];   /* depth, stencil, colour 0, colour 1 */
      bool targetsDirty;
   } rows[] = {
      {"SameSizesKeepEveryTarget", big, big, ds, blend, 0, {ds, ds, big, big}, false},
      {"ADrawDropsTheUnwrittenTarget", big, small, ds, blend, 0, {ds, ds, big, nullptr}, true},
      {"WithoutABlendStateNothingIsDropped", big, small, ds, nullptr, 0, {ds, ds, big, small},
       false},
      {"ADepthClearDropsEveryColourTarget", big, small, ds, blend, 2,
       {ds, ds, nullptr, nullptr}, true},
      {"AColourClearKeepsThemAll", big, small, ds, blend, 1, {ds, ds, big, small}, false},
      {"ADepthFormatWithoutStencilLeavesTheStencilSlotEmpty", big, nullptr, depthOnly, blend, 0,
       {depthOnly, nullptr, big, nullptr}, false},
   };
   for (const Row &r : rows) {
      shim.renderTargets[0] = r.rt0;
      shim.renderTargets[1] = r.rt1;
      shim.depthStencil = r.depth;
      shim.blendState = r.blendState;
      // Cleared before each gather, so the bits checked below are those that the gather itself
      // raised. The blend state must come out dirty in every row, whether or not a target was
      // dropped.
      glManager.dirtyState.flags = 0;
      GLDrawAttachments out = {};
      ASSERT_TRUE(GLDraw_GatherAttachments(&shim, r.clearFlags, &out)) << r.name;
      EXPECT_EQ(out.views[0], r.want[0]) << r.name;
      EXPECT_EQ(out.views[1], r.want[1]) << r.name;
      EXPECT_EQ(out.views[2], r.want[2]) << r.name;
      EXPECT_EQ(out.views[3], r.want[3]) << r.name;
      EXPECT_EQ((glManager.dirtyState.flags & SHIM3D_DIRTY_RENDER_TARGETS) != 0, r.targetsDirty)
         << r.name;
      EXPECT_NE(glManager.dirtyState.flags & SHIM3D_DIRTY_BLEND_STATE, 0u) << r.name;
   }
   // The context lets go of the blend state before it is destroyed, so that nothing after this
   // point can follow the old pointer.
   shim.blendState = nullptr;
   GLBlendState_Destroy(blend);
}

TEST_F(GLDrawStateTest, AnAttachmentWithoutATextureCannotBeRendered)
{
   Start();
   // Both objects are zeroed locals that no manager table knows of. The zeroed surface has no
   // texture of any kind, which is the one case this test needs the gather to refuse.
   GLTextureView fake = {};
   GLSurface bufferSurface = {};
   fake.surface = &bufferSurface;   /* neither texture-backed nor with a copy texture */
   fake.storageFormat = SVGA3D_R8G8B8A8_UNORM;
   shim.renderTargets[0] = &fake;
   GLDrawAttachments out = {};
   EXPECT_FALSE(GLDraw_GatherAttachments(&shim, 0, &out));
   EXPECT_EQ(glDrawState.notRenderable, 1);
   shim.renderTargets[0] = nullptr;
   // The gather may have left the address of `fake` in the attached views. That object ends with
   // this function, so the array is wiped here.
   memset(glManager.attachedViews, 0, sizeof glManager.attachedViews);
}

/* UA views bound as image units: one unit per used slot, the context's array from its first slot. */
TEST_F(GLDrawStateTest, UAViewsBindImageUnitsFromTheContextsFirstSlot)
{
   Start();
   ASSERT_NE(Make(40, SVGA3D_R32_UINT, 16, 16, GLSURF_BIND_UA | GLSURF_BIND_SR), nullptr);
   GLTextureView *uav = View(GLVIEW_TYPE_UA, 40, SVGA3D_R32_UINT);
   ASSERT_NE(uav, nullptr);
   // The array begins at the context's first UA slot, not at slot 0: entry i belongs to slot
   // firstSlot + i. Entries without a view stay null and cause no bind call.
   GLTextureView *array[SHIM3D_NUM_UA_VIEWS] = {};
   CallSpy::Install();
   // Image units are numbered by the used slots in ascending order. With slots 0 and 2 used (0x5),
   // slot 2 is unit 1. With slots 1 and 2 used (0x6) and a first slot of 1, array entry 1 is slot
   // 2 and again unit 1. `binds` is 1 and not 2 in both rows, because the other used slot has no
   // view.
   struct Row {
      const char *name;
      uint64_t used;
      int32_t firstSlot;
      uint32_t arrayIndex;   /* where the view sits in the context's array */
      int binds;
      GLint unit;            /* the image unit that names the view; -1 none */
   } rows[] = {
      {"SlotZeroWithFirstSlotZero", 0x1, 0, 0, 1, 0},
      {"TheSecondUsedSlotIsImageUnitOne", 0x5, 0, 2, 1, 1},
      {"AFirstSlotShiftsTheArray", 0x6, 1, 1, 1, 1},
      {"SlotsBelowTheFirstSlotAreUnbound", 0x1, 1, 0, 0, -1},
      {"NoFirstSlotLeavesEverySlotUnbound", 0x3, -1, 0, 0, -1},
      {"AnEmptyMaskBindsNothing", 0, 0, 0, 0, -1},
   };
   for (const Row &r : rows) {
      memset(array, 0, sizeof array);
      array[r.arrayIndex] = uav;
      for (GLuint u = 0; u < 4; u++) {
         // Empties the first four units and leaves them read-only, so neither the name nor the
         // read-write access checked below can be left over from the row before. The counts are
         // reset after this, since these calls pass through the hook too.
         kesh_glBindImageTexture(u, 0, 0, GL_FALSE, 0, GL_READ_ONLY, GL_R32UI);
      }
      CallSpy::Reset();
      EXPECT_TRUE(GLDraw_BindUAVs(r.used, 0, r.firstSlot, array)) << r.name;
      EXPECT_EQ(CallSpy::imageBinds, r.binds) << r.name;
      if (r.unit >= 0) {
         GLint name = -1, access = -1;
         GetIntegeri(GL_IMAGE_BINDING_NAME, r.unit, &name);
         GetIntegeri(GL_IMAGE_BINDING_ACCESS, r.unit, &access);
         EXPECT_EQ((GLuint)name, NameOf(uav)) << r.name;
         EXPECT_EQ(access, GL_READ_WRITE) << r.name;
      }
   }
}

TEST_F(GLDrawStateTest, ACountedUAVWritesItsPendingCountOnceAndFailsWithoutABuffer)
{
   Start();
   ASSERT_NE(Make(41, SVGA3D_BUFFER, 256, 1, GLSURF_BIND_UA, GLSURF_DIM_BUFFER), nullptr);
   GLTextureView *uav = View(GLVIEW_TYPE_UA, 41, SVGA3D_R32_UINT, GLVIEW_DIM_BUFFER, 0, 64,
                             GLVIEW_UAV_COUNTER, 0);
   ASSERT_NE(uav, nullptr);
   ASSERT_NE(uav->counterBuffer, 0u);
   GLTextureView *array[SHIM3D_NUM_UA_VIEWS] = {uav};
   // A value here is a count still to be written into the counter buffer. Binding writes it and
   // stores 0xFFFFFFFF in its place, which marks that nothing is pending.
   uav->counterValue = 9;
   // The second mask names the used slots that have a counter. The first bind therefore has to
   // write the count and also bind the counter buffer at the atomic counter binding point, which
   // the query below checks.
   ASSERT_TRUE(GLDraw_BindUAVs(0x1, 0x1, 0, array));
   EXPECT_EQ(uav->counterValue, 0xFFFFFFFFu);
   uint32_t count = 0;
   kesh_glGetNamedBufferSubData(uav->counterBuffer, 0, 4, &count);
   EXPECT_EQ(count, 9u);
   GLint bound = -1;
   GetIntegeri(GL_ATOMIC_COUNTER_BUFFER_BINDING, 0, &bound);
   EXPECT_EQ((GLuint)bound, uav->counterBuffer);

   /* A bound count stays as the shader left it when the view binds again. */
   uint32_t later = 4;
   // Stands in for a shader that counted to 4. If the second bind wrote its count again, the
   // buffer would read 9 or 0xFFFFFFFF instead.
   kesh_glNamedBufferSubData(uav->counterBuffer, 0, 4, &later);
   ASSERT_TRUE(GLDraw_BindUAVs(0x1, 0x1, 0, array));
   kesh_glGetNamedBufferSubData(uav->counterBuffer, 0, 4, &count);
   EXPECT_EQ(count, 4u);

   uint32_t saved = uav->counterBuffer;
   // A counted view without a counter buffer makes the bind report failure. The name is put back
   // afterwards so that the view still owns its buffer when TearDown destroys it.
   uav->counterBuffer = 0;
   EXPECT_FALSE(GLDraw_BindUAVs(0x1, 0x1, 0, array));
   uav->counterBuffer = saved;
}

TEST_F(GLDrawStateTest, ConstantBuffersBindRangesAndTheirBoundsUniforms)
{
   Start();
   ASSERT_NE(Make(50, SVGA3D_BUFFER, 1024, 1, GLSURF_BIND_CB, GLSURF_DIM_BUFFER), nullptr);
   // The uniform is passed through `v` to the colour so that it takes part in the result: a linker
   // may drop an unused uniform, and its location would then be -1.
   GLuint prog = GLTest_LinkProgram("#version 150\n"
                                    "uniform uint cbSize;\n"
                                    "flat out uint v;\n"
                                    "void main() { v = cbSize; gl_Position = vec4(0.0); }\n",
                                    "#version 150\n"
                                    "flat in uint v;\n"
                                    "out vec4 c;\n"
                                    "void main() { c = vec4(float(v)); }\n");
   // The program becomes current through the state layer, because the bounds go out with glUniform
   // calls, which write to the current program.
   GLState_UseProgram(prog);
   GLShaderConstantBounds bound = {kesh_glGetUniformLocation(prog, "cbSize"), 0, 3, 1};
   ASSERT_GE(bound.location, 0);
   static GLShaderProgram program;
   // The object is static and keeps its contents between runs in one process, so it is cleared by
   // hand. Its bounds pointer refers to a local of this run.
   memset(&program, 0, sizeof program);
   program.program = prog;
   program.constantBoundsCount = 1;
   program.constantBounds = &bound;

   // The pixel stage's uniform binding points follow the vertex stage's, so slot 3 of stage 1 is
   // binding point `blocks` + 3.
   uint32_t blocks = (uint32_t)glManager.maxVertexUniformBlocks;
   shim.constantBuffers[1][3] = {50, 256, 512};
   shim.constantBuffers[1][4] = {-1, 0, 0};
   Shim3DDirtyState *d = &glManager.dirtyState;
   d->flags = SHIM3D_DIRTY_CONSTANT_BUFFERS;
   // 0x18 marks slots 3 and 4, the one with a surface and the one without.
   d->stages[1].constantBuffers = 0x18;
   // Slot 4's binding point gets a buffer beforehand, so that finding 0 there later means that the
   // empty slot was unbound, not merely left alone.
   kesh_glBindBufferBase(GL_UNIFORM_BUFFER, blocks + 4, glManager.surfaces[51]->glName);
   GLDraw_BindConstantBuffers(&shim, 0, 2, &program, false);

   GLint name = -1, start = -1, size = -1;
   GetIntegeri(GL_UNIFORM_BUFFER_BINDING, blocks + 3, &name);
   GetIntegeri(GL_UNIFORM_BUFFER_START, blocks + 3, &start);
   GetIntegeri(GL_UNIFORM_BUFFER_SIZE, blocks + 3, &size);
   EXPECT_EQ((GLuint)name, glManager.surfaces[51]->glName);
   EXPECT_EQ(start, 256);
   EXPECT_EQ(size, 512);
   GetIntegeri(GL_UNIFORM_BUFFER_BINDING, blocks + 4, &name);
   EXPECT_EQ(name, 0) << "a slot without a surface unbinds";
   GLuint value = 0;
   HostGL<PFNGLGETUNIFORMUIVPROC>("glGetUniformuiv")(prog, bound.location, &value);
   // The bound is the range counted in 16-byte vectors: 512 / 16 = 32. The value is remembered in
   // `lastValue` too, so it can be compared before the uniform is sent again.
   EXPECT_EQ(value, 32u);
   EXPECT_EQ(bound.lastValue, 32);

   /* Nothing dirty and the same program: neither ranges nor bounds go out. */
   CallSpy::Install();
   d->flags = 0;
   // Writes 7 into the uniform without telling `lastValue`. The 7 survives the next call only if
   // that call sends no bounds at all; sending them again would bring back 32.
   kesh_glUniform1ui(bound.location, 7);
   GLDraw_BindConstantBuffers(&shim, 0, 2, &program, false);
   EXPECT_EQ(CallSpy::bufferRanges, 0);
   HostGL<PFNGLGETUNIFORMUIVPROC>("glGetUniformuiv")(prog, bound.location, &value);
   EXPECT_EQ(value, 7u);
   // The state layer drops the program before GL deletes it, since GL may give the same name to a
   // later program, and the shadow would take that one for already current.
   GLState_ForgetProgram(prog);
   kesh_glDeleteProgram(prog);
}

TEST_F(GLDrawStateTest, TextureUnitsBindTheViewsAndSamplersOfDirtySlots)
{
   Start();
   ASSERT_NE(Make(60, SVGA3D_R8G8B8A8_UNORM, 8, 8, GLSURF_BIND_SR), nullptr);
   ASSERT_NE(Make(61, SVGA3D_R8G8B8A8_UNORM, 8, 8, GLSURF_BIND_SR), nullptr);
   GLTextureView *a = View(GLVIEW_TYPE_SR, 60, SVGA3D_R8G8B8A8_UNORM);
   GLTextureView *b = View(GLVIEW_TYPE_SR, 61, SVGA3D_R8G8B8A8_UNORM);
   ASSERT_TRUE(a && b);
   GLSamplerDesc desc;
   GLSampler_SetDefaults(&desc);
   GLSampler *sampler = GLSampler_GetOrCreate(&desc, false);
   ASSERT_NE(sampler, nullptr);

   GLShader pixelShader = {};
   pixelShader.scan.resourceDims[0] = 2;   /* 2D */
   pixelShader.scan.resourceDims[5] = 2;
   // Each entry pairs a resource slot with a sampler slot. The second entry reads resource 5 and
   // has 0xFF for its sampler, which means none. Its unit gets the renderer's default sampler.
   GLShaderUnit entries[2] = {{0, 0, 0}, {5, 0xFF, 0}};
   static GLShaderProgram program;
   memset(&program, 0, sizeof program);
   program.key.shaders[1] = &pixelShader;
   program.stageUnits[1] = entries;
   program.stageUnitCount[1] = 2;
   // The stage's texture units start at 3, so the two entries land on units 3 and 4. The units of
   // the stages before it must not be disturbed.
   program.firstUnit[1] = 3;
   shim.shaderResources[1][0] = a;
   shim.shaderResources[1][5] = b;
   shim.samplers[1][0] = sampler;

   // Bit n of `resend` stands for entry n, not for slot n: dirty resource slot 5 is read by entry
   // 1 and so gives 0x2, and dirty sampler 0 belongs to entry 0 and gives 0x1.
   struct Row {
      const char *name;
      uint16_t samplers;
      uint64_t resources;
      uint64_t resend;
   } rows[] = {
      {"EveryDirtySlotBinds", 0xFFFF, ~0ull, 0x3},
      {"OnlyTheDirtyResourceSlot", 0, 1ull << 5, 0x2},
      {"ASamplerChangeRebindsItsUnit", 0x1, 0, 0x1},
      {"NothingDirtyNothingBinds", 0, 0, 0},
   };
   static GLDrawUnits units;
   for (const Row &r : rows) {
      Shim3DDirtyState *d = &glManager.dirtyState;
      d->stages[1].samplers = r.samplers;
      d->stages[1].resources[0] = r.resources;
      // Resolving decides what to resend and binding carries it out. Both units are emptied
      // between the two, so a texture found afterwards was bound by this row, and a unit still at
      // 0 was left alone.
      GLDraw_ResolveTextureUnits(&shim, &program, 0, 3, &units);
      EXPECT_EQ(units.resend[1], r.resend) << r.name;
      for (GLuint u : {3u, 4u}) {
         kesh_glActiveTexture(GL_TEXTURE0 + u);
         kesh_glBindTexture(GL_TEXTURE_2D, 0);
         kesh_glBindSampler(u, 0);
      }
      GLDraw_BindTextureUnits(&shim, &program, 0, 3, &units);
      GLint tex = -1, smp = -1;
      kesh_glActiveTexture(GL_TEXTURE0 + 3);
      kesh_glGetIntegerv(GL_TEXTURE_BINDING_2D, &tex);
      kesh_glGetIntegerv(GL_SAMPLER_BINDING, &smp);
      EXPECT_EQ((GLuint)tex, (r.resend & 1) ? NameOf(a) : 0u) << r.name;
      EXPECT_EQ((GLuint)smp, (r.resend & 1) ? sampler->glName : 0u) << r.name;
      kesh_glActiveTexture(GL_TEXTURE0 + 4);
      kesh_glGetIntegerv(GL_TEXTURE_BINDING_2D, &tex);
      kesh_glGetIntegerv(GL_SAMPLER_BINDING, &smp);
      EXPECT_EQ((GLuint)tex, (r.resend & 2) ? NameOf(b) : 0u) << r.name;
      /* No sampler named: the renderer's default one. */
      EXPECT_EQ((GLuint)smp, (r.resend & 2) ? glManager.blitSamplers[0]->glName : 0u) << r.name;
   }
   EXPECT_GE(glDrawState.highestTextureUnit, 4u);
   GLSampler_Release(sampler);
}

TEST_F(GLDrawStateTest, PredicationWithoutAPredicateLetsTheDrawThroughAndClearsItsBit)
{
   Start();
   // The viewport bit is a bystander: predication must clear its own bit and leave the others for
   // the code that handles them. An id of -1 means that the context has no predicate.
   glManager.dirtyState.flags = SHIM3D_DIRTY_PREDICATION | SHIM3D_DIRTY_VIEWPORTS;
   shim.predicateId = -1;
   EXPECT_TRUE(GLDraw_UpdatePredication(&shim, true));
   EXPECT_EQ(glManager.dirtyState.flags, (uint32_t)SHIM3D_DIRTY_VIEWPORTS);
   /* A predicate id that names no query predicates nothing. */
   shim.predicateId = 77;
   EXPECT_TRUE(GLDraw_UpdatePredication(&shim, true));
}

TEST_F(GLDrawStateTest, MarkingBindingsDirtyCoversEveryStageAndBothUAVCounts)
{
   // No context is started: the function works on the block it is given alone, so a zeroed local
   // shows exactly which bits and counts it sets.
   Shim3DDirtyState d = {};
   GLDraw_MarkBindingsDirty(&d);
   EXPECT_EQ(d.flags, 0x1E200u);
   EXPECT_EQ(d.uaViewCount, 64);
   EXPECT_EQ(d.computeUAViewCount, 64);
   for (const Shim3DStageDirtyMasks &s : d.stages) {
      EXPECT_EQ(s.constantBuffers, 0xFFFF);
      EXPECT_EQ(s.samplers, 0xFFFF);
      EXPECT_EQ(s.resources[0], ~0ull);
      EXPECT_EQ(s.resources[1], ~0ull);
   }
}

}  // namespace
}  // namespace nvltest

namespace nvltest {
namespace {

/* After UAV writes a draw owes each kind of barrier once: the surfaces it reads give it up. */
TEST_F(GLDrawStateTest, BarriersOwedToUAVWritesAreIssuedOnceEach)
{
   Start();
   Targets(SVGA3D_D24_UNORM_S8_UINT);
   ASSERT_NE(Make(70, SVGA3D_BUFFER, 256, 1, GLSURF_BIND_VB | GLSURF_BIND_SO, GLSURF_DIM_BUFFER),
             nullptr);
   static Shim3DElementLayout layout;
   // Slot 0 is the one vertex buffer slot the layout reads, so surface 70 is the one vertex buffer
   // the barriers can concern.
   layout.slotMask = 0x1;
   shim.elementLayout = &layout;
   shim.vertexBuffers[0].surfaceId = 70;
   GLSurface *vb = glManager.surfaces[71];
   GLSurface *rt = colour->surface;
   GLSurface *depth = d24->surface;
   // This hides the fixture's member of the same name. It is the manager's list of attached views
   // in its four-slot order of depth, stencil and colours.
   GLTextureView *const *views = (GLTextureView *const *)glManager.attachedViews;
   ASSERT_NE(BindTargets(), nullptr);
   // Two of these bits, transform feedback and image access, are in no row's answer. A result that
   // merely handed back everything pending would therefore fail.
   const uint32_t kAll = GL_VERTEX_ATTRIB_ARRAY_BARRIER_BIT | GL_FRAMEBUFFER_BARRIER_BIT |
                         GL_TRANSFORM_FEEDBACK_BARRIER_BIT | GL_SHADER_IMAGE_ACCESS_BARRIER_BIT;

   struct Row {
      const char *name;
      bool written;
      uint32_t flags;
      bool recheck;
      uint32_t rtMask;
      uint32_t want;
   } rows[] = {
      {"NoWritesOweNothing", false, SHIM3D_DIRTY_RENDER_TARGETS | SHIM3D_DIRTY_INPUT_ASSEMBLY,
       false, 1, 0},
      {"NewTargetsTakeTheFramebufferBarrier", true, SHIM3D_DIRTY_RENDER_TARGETS, false, 1,
       GL_FRAMEBUFFER_BARRIER_BIT},
      {"NewVertexBuffersTakeTheAttributeBarrier", true, SHIM3D_DIRTY_INPUT_ASSEMBLY, false, 1,
       GL_VERTEX_ATTRIB_ARRAY_BARRIER_BIT},
      {"NothingDirtyOwesNothing", true, 0, false, 1, 0},
      {"ARecheckLooksAtEveryBinding", true, 0, true, 1,
       GL_VERTEX_ATTRIB_ARRAY_BARRIER_BIT | GL_FRAMEBUFFER_BARRIER_BIT},
      {"TargetsTheProgramDoesNotWriteKeepOnlyTheDepthBarrier", true, SHIM3D_DIRTY_RENDER_TARGETS,
       false, 0, GL_FRAMEBUFFER_BARRIER_BIT},
   };
   for (const Row &r : rows) {
      // The debts are renewed for every row, because the call under test takes them away. In the
      // rows with a target mask of 1 the depth surface owes nothing, so the framebuffer bit those
      // rows want has to come from the colour target.
      vb->pendingBarriers = rt->pendingBarriers = kAll;
      depth->pendingBarriers = r.rtMask == 0 ? GL_FRAMEBUFFER_BARRIER_BIT : 0;
      ctx->resourcesWritten = r.written;
      ctx->barrierRecheck = r.recheck;
      glManager.dirtyState.flags = r.flags;
      EXPECT_EQ(GLDraw_PendingBarriers(&shim, views, r.rtMask, false), r.want) << r.name;
      /* The next draw over the same bindings owes none of them again. */
      ctx->barrierRecheck = r.recheck;
      // The first call must have taken the bits it returned off the surfaces. The recheck is
      // requested again before this one, so that even a look at every binding finds those bits
      // gone. The request itself is dropped by the call that served it.
      uint32_t again = GLDraw_PendingBarriers(&shim, views, r.rtMask, false);
      EXPECT_EQ(again & r.want, 0u) << r.name;
      EXPECT_EQ(ctx->barrierRecheck, 0) << r.name;
   }
   shim.elementLayout = nullptr;
}

}  // namespace
}  // namespace nvltest

namespace nvltest {
namespace {

// Vertex attributes are read from registers 0 and 3, so a layout used with this shader puts the
// second element at register 3. The pixel shader writes that second value unchanged.
const char kVS[] = "VERT\nDCL IN[0], POSITION\nDCL IN[3], GENERIC[0]\nDCL OUT[0], POSITION\n"
                   "DCL OUT[1], GENERIC[0]\n0: MOV OUT[0], IN[0]\n1: MOV OUT[1], IN[3]\n2: RET\n";
const char kPS[] = "FRAG\nDCL IN[1], GENERIC[0], PERSPECTIVE\nDCL OUT[0], COLOR\n"
                   "0: MOV OUT[0], IN[1]\n1: RET\n";
// The store goes to UAV 1, so tests that dispatch this put their view at computeUAViews[1]. They
// look at bindings and flags, not at the stored value.
const char kCS[] = "COMP\nPROPERTY THREAD_GROUP_COUNT 1, 1, 1\nDCL UAV[1], RAW\n"
                   "DCL TEMP[0..1]\n0: STORE_RAW UAV[1].xy, TEMP[0].x, TEMP[1]\n1: RET\n";

/* Whole draws and dispatches: the program comes from the shader layer. */
class GLDrawSendTest : public GLDrawStateTest {
protected:
   void TearDown() override
   {
      // The base teardown comes first, as it ends the context whose dummy target took its id from
      // this allocator. `ownAllocator` limits the second part to tests that made one.
      GLDrawStateTest::TearDown();
      if (ownAllocator) {
         QELRenderOps_IdAllocatorDestroy(&renderOpsState.surfaceIds);
         ownAllocator = false;
      }
   }

   /* The render-ops id allocator first, so that the dummy target is a real surface. */
   void StartWithDummyTargets()
   {
      ASSERT_TRUE(QELRenderOps_IdAllocatorInit(&renderOpsState.surfaceIds, 256, 4096));
      /* The ids the test's own surfaces use. */
      for (uint32_t id = 0; id < 100; id++) {
         // Ids 0 to 99 are marked as taken, so the dummy target gets an id of 100 or above and
         // cannot replace a surface that the test makes under a number of its own, such as 40.
         BitVector_Set(renderOpsState.surfaceIds.bits, id);
      }
      ownAllocator = true;
      Start();
   }

   void Shaders(bool compute = false)
   {
      // An id of -1 leaves a stage without a shader. Every stage is emptied first, so a test that
      // calls this again drops the stages set in the meantime. The compute shader goes into the
      // last stage.
      for (auto &sh : shim.shaders) {
         sh.id = -1;
      }
      Define(1, kVS);
      Define(2, kPS);
      shim.shaders[0].id = 1;
      shim.shaders[1].id = 2;
      if (compute) {
         Define(4, kCS);
         shim.shaders[SHIM3D_NUM_STAGES - 1].id = 4;
      }
      shim.topology = 1;
      shim.rs.lineWidth = 1.0f;
   }

   void Define(int32_t id, const char *text, const SM4Signatures *iface = nullptr)
   {
      GLTest_DefineShader(id, text, iface);
   }

   /* One draw's state; `all`: the context's first, with everything dirty. */
   bool Draw(bool all = false, uint32_t flags = 0)
   {
      // The block is a local: the state code takes the bits over into the manager's own dirty
      // state and empties the incoming one. The counts are set after Shim3D_SetAllDirty, so one
      // viewport and one scissor go out.
      Shim3DDirtyState incoming = {};
      if (all) {
         Shim3D_SetAllDirty(&incoming);
         incoming.viewportCount = incoming.scissorCount = 1;
      }
      incoming.flags |= flags;
      uint32_t barriers = 0;
      bool ok = GLDrawSendState(kContext, &shim, &incoming, false, 0, 0, 3, 0, &barriers);
      if (ok) {
         GLState_SetRasterization(true);   /* what the draw slot does after drawing */
      }
      // No draw slot runs here, so the marker that the state has been sent is taken back by hand,
      // as the slots do when they finish. The next Draw then sends its state anew.
      glDrawState.stateSent = 0;
      return ok;
   }

   bool Dispatch(bool all = false)
   {
      Shim3DDirtyState incoming = {};
      if (all) {
         Shim3D_SetAllDirty(&incoming);
      }
      // This sends the state of a dispatch without dispatching: no compute work reaches GL, so
      // these tests see bindings and switches alone.
      return GLDraw_SendComputeState(kContext, &shim, &incoming);
   }

   bool ownAllocator = false;
};

TEST_F(GLDrawSendTest, WithoutTargetsOrUAVsRasterizationIsOffAndOneLineSaysSo)
{
   Start();
   Shaders();
   // The first draw has everything dirty and the other two nothing. Rasterization must be off for
   // all three, while the log line appears for the first alone; the GL switch is put back after
   // each, as the loop stands in for the draw slot.
   for (int i = 0; i < 3; i++) {
      Shim3DDirtyState incoming = {};
      if (i == 0) {
         Shim3D_SetAllDirty(&incoming);
      }
      uint32_t barriers = 0;
      ASSERT_TRUE(GLDrawSendState(kContext, &shim, &incoming, false, 0, 0, 3, 0, &barriers))
         << log->Text();
      EXPECT_TRUE(kesh_glIsEnabled(GL_RASTERIZER_DISCARD)) << i;
      /* The draw slot turns it back on after drawing. */
      GLState_SetRasterization(true);
   }
   size_t lines = 0;
   for (const std::string &l : log->lines) {
      lines += l.find("GLDrawSendState: Stream out state is inactive, no renderable view in this "
                      "draw call, rasterization is disabled for better performance.\n") !=
               std::string::npos;
   }
   EXPECT_EQ(lines, 1u) << log->Text();
   EXPECT_EQ(glDrawState.noTarget, 1);
   EXPECT_EQ(glDrawState.dummyTarget, 1);

   /* A target makes the draw rasterize again. */
   Targets();
   Shim3DDirtyState incoming = {};
   // The new target is announced through this bit alone, which has to be enough to end the
   // no-target state and let the draw rasterize.
   incoming.flags = SHIM3D_DIRTY_RENDER_TARGETS;
   uint32_t barriers = 0;
   ASSERT_TRUE(GLDrawSendState(kContext, &shim, &incoming, false, 0, 0, 3, 0, &barriers));
   EXPECT_FALSE(kesh_glIsEnabled(GL_RASTERIZER_DISCARD));
   EXPECT_EQ(glDrawState.noTarget, 0);
   EXPECT_EQ(glDrawState.dummyTarget, 0);
}

/*
 * D3D10 and later filter cube maps across faces, D3D9 does not: a guest
 * draw switches seamless filtering on when a stage came from shader-model
 * 4 or 5 bytecode (defined with its signatures), as internal draws do.
 */
TEST_F(GLDrawSendTest, CubeMapsFilterAcrossFacesForShaderModelFourDrawsAndInternalOnes)
{
   Start();
   Targets();
   Shaders();
   // On a host that cannot switch seamless filtering for each draw there is nothing to compare.
   // Past this point the manager's flag is known to be nonzero, so the rows may overwrite it and
   // the end of the test sets it to 1.
   if (!glManager.perDrawSeamlessCubeMap) {
      GTEST_SKIP() << "this GL switches seamless filtering for no draw";
   }
   struct Row {
      const char *name;
      bool sm4;
      bool internal;
      uint8_t perDraw;
      bool want;
   };
   const Row rows[] = {
      {"GuestShaderModelOneToThreeAndFixedFunctionFilterEachFace", false, false, 1, false},
      {"GuestShaderModelFourFiltersAcrossFaces", true, false, 1, true},
      {"InternalContextsFilterAcrossFaces", false, true, 1, true},
      {"WithoutPerDrawSwitchingShaderModelFourStaysOff", true, false, 0, false},
      {"ABackToDirect3D9DrawTurnsItOffAgain", false, false, 1, false},
   };
   // What marks a shader as model 4 or 5 is that signatures came with it, not what they say, so an
   // empty set passed by address is enough. A null pointer stands for the older models and the
   // fixed function.
   const SM4Signatures none = {};
   for (const Row &r : rows) {
      // The shaders are defined anew under the same ids for every row, so the program is built
      // again from shaders of that row's model. The rows alternate between on and off, so a switch
      // that simply stayed as it was would fail.
      Define(1, kVS, r.sm4 ? &none : nullptr);
      Define(2, kPS, r.sm4 ? &none : nullptr);
      ctx->internal = r.internal ? 1 : 0;
      glManager.perDrawSeamlessCubeMap = r.perDraw;
      ASSERT_TRUE(Draw(true)) << r.name << log->Text();
      EXPECT_EQ(kesh_glIsEnabled(GL_TEXTURE_CUBE_MAP_SEAMLESS) != 0, r.want) << r.name;
   }
   ctx->internal = 0;
   glManager.perDrawSeamlessCubeMap = 1;
}

/*
 * Draws and dispatches share the seamless switch: a dispatch sets it for its
 * own program, never keeping the draw's before it.
 */
TEST_F(GLDrawSendTest, ADispatchFiltersCubeMapsByItsOwnProgramNotTheLastDraws)
{
   Start();
   Targets();
   Shaders(true);
   if (!glManager.perDrawSeamlessCubeMap) {
      GTEST_SKIP() << "this GL switches seamless filtering for no draw";
   }
   struct Row {
      const char *name;
      bool drawSM4;
      bool computeSM4;
      bool want;
   };
   const Row rows[] = {
      {"ShaderModelFiveDispatchAfterAShaderModelThreeDraw", false, true, true},
      {"BytecodeWithoutSignaturesAfterAShaderModelFourDraw", true, false, false},
      {"ShaderModelFiveDispatchAfterAShaderModelFourDraw", true, true, true},
      {"NeitherFiltersAcrossFaces", false, false, false},
   };
   const SM4Signatures none = {};
   for (const Row &r : rows) {
      Define(1, kVS, r.drawSM4 ? &none : nullptr);
      Define(2, kPS, r.drawSM4 ? &none : nullptr);
      Define(4, kCS, r.computeSM4 ? &none : nullptr);
      ASSERT_TRUE(Draw(true)) << r.name << log->Text();
      // Checks the starting point: GL holds the draw's setting when the dispatch begins. In the
      // first two rows the dispatch wants the opposite, so they show it really switching, once on
      // and once off.
      ASSERT_EQ(kesh_glIsEnabled(GL_TEXTURE_CUBE_MAP_SEAMLESS) != 0, r.drawSM4) << r.name;
      ASSERT_TRUE(Dispatch(true)) << r.name << log->Text();
      EXPECT_EQ(kesh_glIsEnabled(GL_TEXTURE_CUBE_MAP_SEAMLESS) != 0, r.want) << r.name;
      // The shadow has to agree with GL. If they parted, the next draw would compare against the
      // shadow and skip a call that GL needs.
      EXPECT_EQ(glStateShadow.misc.seamlessCubeMap != 0, r.want) << r.name;
   }
}

TEST_F(GLDrawSendTest, UAVsWithoutTargetsDrawIntoAClearedDummySizedToViewportZero)
{
   StartWithDummyTargets();
   Shaders();
   ASSERT_NE(Make(40, SVGA3D_R32_UINT, 16, 16, GLSURF_BIND_UA | GLSURF_BIND_SR), nullptr);
   shim.uaViews[0] = View(GLVIEW_TYPE_UA, 40, SVGA3D_R32_UINT);
   ASSERT_NE(shim.uaViews[0], nullptr);
   shim.firstUASlot = 0;
   // The dummy reaches from the origin to the viewport's far corner: 2 + 40 = 42 wide and 3 + 20 =
   // 23 high.
   shim.viewports[0] = {2, 3, 40, 20, 0, 1};
   ASSERT_TRUE(Draw(true)) << log->Text();
   EXPECT_EQ(glManager.dummyRTWidth, 42u);
   EXPECT_EQ(glManager.dummyRTHeight, 23u);
   ASSERT_NE(glManager.dummyRTView, nullptr);
   // A draw without targets but with a UA view has to rasterize, because its pixel shader's writes
   // are the point of it. This is what separates it from the draw that has neither.
   EXPECT_FALSE(kesh_glIsEnabled(GL_RASTERIZER_DISCARD));
   EXPECT_FALSE(log->HasLine("Stream out state is inactive"));

   GLint fboName = -1, attached = -1;
   kesh_glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &fboName);
   // Asks GL itself which texture is attached to the current framebuffer, so the test does not
   // depend on the manager's record of what it bound.
   HostGL<PFNGLGETFRAMEBUFFERATTACHMENTPARAMETERIVPROC>("glGetFramebufferAttachmentParameteriv")(
      GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                              GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &attached);
   EXPECT_NE(fboName, 0);
   EXPECT_EQ((GLuint)attached, NameOf(glManager.dummyRTView));

   /* Whatever the draw leaves, the next draw's state clears it to zero first. */
   DrawFull();
   uint8_t px[4] = {};
   kesh_glBindFramebuffer(GL_READ_FRAMEBUFFER, (GLuint)fboName);
   kesh_glReadPixels(4, 4, 1, 1, GL_RED, GL_UNSIGNED_BYTE, px);
   EXPECT_EQ(px[0], 255);
   // Only the viewports are marked dirty and their size is the same, so the dummy is kept and the
   // clearing is all that can turn the red pixel back to 0.
   ASSERT_TRUE(Draw(false, SHIM3D_DIRTY_VIEWPORTS));
   kesh_glBindFramebuffer(GL_READ_FRAMEBUFFER, (GLuint)fboName);
   kesh_glReadPixels(4, 4, 1, 1, GL_RED, GL_UNSIGNED_BYTE, px);
   EXPECT_EQ(px[0], 0);
   EXPECT_FLOAT_EQ(GetFloat(GL_DEPTH_CLEAR_VALUE), 1.0f);

   /* A bigger viewport grows it. */
   shim.viewports[0] = {0, 0, 100, 2, 0, 1};
   ASSERT_TRUE(Draw(false, SHIM3D_DIRTY_VIEWPORTS));
   // The size follows the new viewport in both directions: the width grows from 42 to 100 while
   // the height falls from 23 to 2, so it is not a running maximum.
   EXPECT_EQ(glManager.dummyRTWidth, 100u);
   EXPECT_EQ(glManager.dummyRTHeight, 2u);
}

TEST_F(GLDrawSendTest, NothingChangedSendsNothingAndADispatchBetweenDrawsRebindsEverything)
{
   Start();
   Shaders(true);
   Targets(SVGA3D_D24_UNORM_S8_UINT);
   ASSERT_NE(Make(50, SVGA3D_BUFFER, 1024, 1, GLSURF_BIND_CB, GLSURF_DIM_BUFFER), nullptr);
   ASSERT_NE(Make(41, SVGA3D_BUFFER, 256, 1, GLSURF_BIND_UA, GLSURF_DIM_BUFFER), nullptr);
   // Entry 1, because the compute shader stores through UAV 1.
   shim.computeUAViews[1] = View(GLVIEW_TYPE_UA, 41, SVGA3D_R32_TYPELESS, GLVIEW_DIM_BUFFEREX,
                                 0, 64, GLVIEW_UAV_RAW);
   ASSERT_NE(shim.computeUAViews[1], nullptr);
   shim.constantBuffers[0][0] = {50, 0, 256};
   shim.rs.depthBias = 1.0f;
   // The first draw sends everything before the hooks go in, so from here on each step should send
   // only what it has to.
   ASSERT_TRUE(Draw(true)) << log->Text();

   CallSpy::Install();
   // Draws and dispatches share GL's buffer binding points, so a change from one to the other
   // rebinds even though the context changed nothing. Two of the same kind in a row bind nothing.
   struct Step {
      const char *name;
      bool dispatch;
      bool rebinds;
   } steps[] = {
      {"ADrawWithNothingChanged", false, false},
      {"AnotherOne", false, false},
      {"TheFirstDispatchBindsItsUAVAndBuffers", true, true},
      {"ADispatchWithNothingChanged", true, false},
      {"ADrawAfterTheDispatch", false, true},
      {"ADrawWithNothingChangedAgain", false, false},
      {"ADispatchAfterTheDraw", true, true},
   };
   // Empties GL's queue of errors, so that the check in each step reports an error of that step
   // and not of the setup.
   while (kesh_glGetError() != GL_NO_ERROR) {
   }
   for (const Step &s : steps) {
      CallSpy::Reset();
      ASSERT_TRUE(s.dispatch ? Dispatch() : Draw()) << s.name << log->Text();
      EXPECT_EQ(kesh_glGetError(), (GLenum)GL_NO_ERROR) << s.name;
      // The sum covers both ways a uniform buffer can be bound: as a whole, or as a range like the
      // context's 256 bytes in slot 0 of the vertex stage.
      int binds = CallSpy::uniformBases + CallSpy::bufferRanges;
      if (s.rebinds) {
         EXPECT_GT(binds, 0) << s.name;
      } else {
         EXPECT_EQ(binds, 0) << s.name;
      }
      if (s.dispatch) {
         // The one UA view costs one image bind when the dispatch has to rebind and none when it
         // repeats.
         EXPECT_EQ(CallSpy::imageBinds, s.rebinds ? 1 : 0) << s.name;
      } else {
         EXPECT_EQ(CallSpy::imageBinds, 0) << s.name;
         /* The context's own states stay as they were sent. */
         EXPECT_EQ(CallSpy::depthFunc + CallSpy::stencilFunc + CallSpy::polygonOffset +
                      CallSpy::viewports + CallSpy::scissorArrays,
                   0)
            << s.name;
         if (s.rebinds) {
            EXPECT_GT(CallSpy::bufferRanges, 0) << s.name << ": the bound constant buffer";
         }
      }
   }
}

}  // namespace
}  // namespace nvltest

namespace nvltest {
namespace {

/* Read-only depth-stencil views keep their planes as they are, whatever the context writes. */
TEST_F(GLDrawStateTest, ReadOnlyDepthStencilViewsMaskTheirWrites)
{
   Start();
   if (!glManager.hasDX11) {
      GTEST_SKIP() << "read-only views are a DX11 host's";
   }
   Targets(SVGA3D_D24_UNORM_S8_UINT);
   struct Row {
      const char *name;
      // Bit 0 of the view's flags makes the depth read-only and bit 1 the stencil. The context
      // itself writes both throughout, so a mask that is off comes from the view.
      uint8_t flags;
      GLint depthMask, stencilMask;
   } rows[] = {
      {"AWritableView", 0, GL_TRUE, 0xFF},
      {"ReadOnlyDepth", 1, GL_FALSE, 0xFF},
      {"ReadOnlyStencil", 2, GL_TRUE, 0},
      {"ReadOnlyBoth", 3, GL_FALSE, 0},
   };
   for (const Row &r : rows) {
      // Each row makes another view of the same depth surface, 21, so nothing but the flags
      // differs between the rows.
      shim.depthStencil = View(GLVIEW_TYPE_DS, 21, SVGA3D_D24_UNORM_S8_UINT, GLVIEW_DIM_2D, 0, 0,
                               0, 0, r.flags);
      ASSERT_NE(shim.depthStencil, nullptr);
      ASSERT_NE(BindTargets(), nullptr);
      /* New targets alone recompute both masks. */
      Send(0, SHIM3D_DIRTY_RENDER_TARGETS);
      // Starts at 2, which is neither GL_TRUE nor GL_FALSE, so a query that wrote nothing cannot
      // be taken for either answer.
      GLboolean depthMask = 2;
      kesh_glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
      EXPECT_EQ(depthMask, r.depthMask) << r.name;
      // Front and back have masks of their own in GL, and a read-only stencil needs both of them
      // at 0.
      EXPECT_EQ(GetFloat(GL_STENCIL_WRITEMASK), (float)r.stencilMask) << r.name;
      EXPECT_EQ(GetFloat(GL_STENCIL_BACK_WRITEMASK), (float)r.stencilMask) << r.name;
   }
}

TEST_F(GLDrawSendTest, IndexedDrawsSendTheRestartIndexOfTheirFormatOnce)
{
   Start();
   Shaders();
   Targets();
   ASSERT_TRUE(Draw(true));
   /* A host whose restart index is not fixed by its format. */
   uint16_t cap = glManager.primitiveRestartCap;
   // With this capability GL restarts at an index the program sets, so the renderer has to send
   // one. The old value is kept and put back at the end, since other code reads it from the
   // manager.
   glManager.primitiveRestartCap = GL_PRIMITIVE_RESTART;
   CallSpy::Install();
   // The order of the rows is part of the test. The second row leaves 0xFFFF in GL, so the
   // sixteen-bit row after it makes no call, and the last row repeats the 32-bit one for the same
   // reason.
   struct Row {
      const char *name;
      uint32_t format;
      uint8_t restartEnable;
      int calls;
      uint32_t index;
   } rows[] = {
      {"AByteIndexFormat", SVGA3D_R8_UINT, 1, 1, 0xFF},
      {"NoFormatCountsAsSixteenBit", 0, 1, 1, 0xFFFF},
      {"SixteenBitAgainSendsNothing", SVGA3D_R16_UINT, 1, 0, 0xFFFF},
      {"ThirtyTwoBit", SVGA3D_R32_UINT, 0, 1, 0xFFFFFFFFu},
      {"TheSameAgain", SVGA3D_R32_UINT, 0, 0, 0xFFFFFFFFu},
   };
   for (const Row &r : rows) {
      CallSpy::Reset();
      shim.indexBuffer.format = r.format;
      shim.rs.primitiveRestartEnable = r.restartEnable;
      Shim3DDirtyState incoming = {};
      uint32_t barriers = 0;
      // The fourth argument marks the draw as indexed; the index is sent for such a draw although
      // the incoming block has nothing dirty.
      ASSERT_TRUE(GLDrawSendState(kContext, &shim, &incoming, true, 0, 0, 3, 0, &barriers));
      EXPECT_EQ(CallSpy::restartIndices, r.calls) << r.name;
      EXPECT_EQ((uint32_t)GetInt(GL_PRIMITIVE_RESTART_INDEX), r.index) << r.name;
      /* Restart itself follows the context's enable; the index goes out either way. */
      EXPECT_EQ(glDrawState.graphicsMisc.primitiveRestart, r.restartEnable) << r.name;
   }
   glManager.primitiveRestartCap = cap;
}

}  // namespace
}  // namespace nvltest

namespace nvltest {
namespace {

/* A dispatch consumes the binding bits it sent; what a draw still needs stays dirty. */
TEST_F(GLDrawSendTest, ADispatchClearsOnlyTheBindingsItSent)
{
   Start();
   Shaders(true);
   Targets();
   ASSERT_NE(Make(41, SVGA3D_BUFFER, 256, 1, GLSURF_BIND_UA, GLSURF_DIM_BUFFER), nullptr);
   shim.computeUAViews[1] = View(GLVIEW_TYPE_UA, 41, SVGA3D_R32_TYPELESS, GLVIEW_DIM_BUFFEREX,
                                 0, 64, GLVIEW_UAV_RAW);
   ASSERT_TRUE(Draw(true));
   Shim3DDirtyState incoming = {};
   // A mixture of bits: some that a dispatch sends, some that only a draw can use, such as the
   // viewports, and masks for more than one stage.
   incoming.flags = SHIM3D_DIRTY_SAMPLERS | SHIM3D_DIRTY_SHADER_RESOURCES |
                    SHIM3D_DIRTY_CONSTANT_BUFFERS | SHIM3D_DIRTY_PREDICATION |
                    SHIM3D_DIRTY_VIEWPORTS | SHIM3D_DIRTY_SHADERS;
   incoming.stages[5].samplers = 0x3;
   incoming.stages[2].resources[0] = 0x10;
   incoming.stages[2].constantBuffers = 0x1;
   ASSERT_TRUE(GLDraw_SendComputeState(kContext, &shim, &incoming));
   const Shim3DDirtyState *d = &glManager.dirtyState;
   // The bits were moved into the manager's dirty state, so the caller's block is empty. What is
   // left to do is read from the manager's block below.
   EXPECT_EQ(incoming.flags, 0u) << "the incoming block is consumed";
   EXPECT_EQ(d->flags & (SHIM3D_DIRTY_SHADER_RESOURCES | SHIM3D_DIRTY_PREDICATION |
                         SHIM3D_DIRTY_CONSTANT_BUFFERS | SHIM3D_DIRTY_UA_VIEWS |
                         SHIM3D_DIRTY_COMPUTE_UA_VIEWS),
             0u);
   EXPECT_NE(d->flags & SHIM3D_DIRTY_SAMPLERS, 0u) << "samplers wait for the next draw";
   EXPECT_NE(d->flags & SHIM3D_DIRTY_VIEWPORTS, 0u);
   // Stage 2 belongs to draws, and its masks are cleared all the same. That loses nothing because
   // `computeSent` tells the next draw to rebind everything that the dispatch may have replaced.
   EXPECT_EQ(d->stages[2].resources[0], 0u);
   EXPECT_EQ(d->stages[2].constantBuffers, 0u);
   EXPECT_EQ(d->uaViewCount, 0);
   EXPECT_EQ(d->computeUAViewCount, 0);
   EXPECT_EQ(glDrawState.computeSent, 1);
   /* The next draw takes the rest and rebinds what the dispatch used. */
   ASSERT_TRUE(Draw());
   // The draw takes over what was left, the samplers and viewports among it. Now nothing is dirty
   // and the mark of the dispatch is gone.
   EXPECT_EQ(glManager.dirtyState.flags, 0u);
   EXPECT_EQ(glDrawState.computeSent, 0);
}

}  // namespace
}  // namespace nvltest

namespace nvltest {
namespace {

/* Counts and stands-in for the entries the draw slots end in. */
struct SlotSpy {
   // These hooks wrap other entries than CallSpy does, so both spies can be installed at once and
   // removed in either order.
   static inline int drawArrays, drawElements, drawIndirect, deleteSyncs, clientWaits;
   static inline int timeoutsLeft, resetStatusCalls;
   static inline GLenum lastMode, lastType, resetStatus;
   static inline uintptr_t lastOffset;
   static inline GLint forcedSyncStatus;
   static inline decltype(kesh_glDrawArrays) realDrawArrays;
   static inline decltype(kesh_glDrawElementsBaseVertex) realDrawElements;
   static inline decltype(kesh_glDrawArraysIndirect) realDrawIndirect;
   static inline decltype(kesh_glDeleteSync) realDeleteSync;
   static inline decltype(kesh_glClientWaitSync) realClientWait;
   static inline decltype(kesh_glGetSynciv) realGetSynciv;
   static inline decltype(kesh_glGetGraphicsResetStatus) realResetStatus;
   static inline bool installed;

   // Remembers the mode and still draws, so a test can check which primitive was chosen and then
   // look at the pixels it gave.
   static void DrawArrays(GLenum mode, GLint first, GLsizei count)
   {
      drawArrays++;
      lastMode = mode;
      realDrawArrays(mode, first, count);
   }
   static void DrawElements(GLenum mode, GLsizei count, GLenum type, const void *offset,
                            GLint base)
   {
      drawElements++;
      lastMode = mode;
      lastType = type;
      lastOffset = (uintptr_t)offset;
      realDrawElements(mode, count, type, offset, base);
   }
   static void DrawIndirect(GLenum mode, const void *offset)
   {
      drawIndirect++;
      realDrawIndirect(mode, offset);
   }
   static void DeleteSync(GLsync s)
   {
      deleteSyncs++;
      realDeleteSync(s);
   }
   /* The first `timeoutsLeft` waits time out whatever the GPU did. */
   static GLenum ClientWait(GLsync s, GLbitfield flags, GLuint64 timeout)
   {
      clientWaits++;
      // A faked timeout returns without asking GL, so a fence that was signalled long ago still
      // makes the caller wait again. Once the fakes are used up, the real wait decides.
      if (timeoutsLeft > 0) {
         timeoutsLeft--;
         return GL_TIMEOUT_EXPIRED;
      }
      return realClientWait(s, flags, timeout);
   }
   static void GetSynciv(GLsync s, GLenum what, GLsizei n, GLsizei *len, GLint *v)
   {
      // The real query runs first and fills in every output. Only then is the sync status
      // replaced, and only if a test asked for it; 0 leaves GL's own answer.
      realGetSynciv(s, what, n, len, v);
      if (forcedSyncStatus != 0 && what == GL_SYNC_STATUS) {
         *v = forcedSyncStatus;
      }
   }
   // This one does not forward. A test cannot bring about a real GPU reset, so the answer is
   // whatever the test put into `resetStatus`, and GL_NO_ERROR after Install.
   static GLenum ResetStatus()
   {
      resetStatusCalls++;
      return resetStatus;
   }
   static void Install()
   {
      // Install also resets the counts and the forced answers, so a test that removes and installs
      // the hooks for each row starts every row from zero. As with the other spy, a second Install
      // must be preceded by Remove.
      drawArrays = drawElements = drawIndirect = deleteSyncs = clientWaits = 0;
      timeoutsLeft = resetStatusCalls = 0;
      forcedSyncStatus = 0;
      resetStatus = GL_NO_ERROR;
      lastMode = lastType = 0;
      lastOffset = 0;
      realDrawArrays = kesh_glDrawArrays;
      realDrawElements = kesh_glDrawElementsBaseVertex;
      realDrawIndirect = kesh_glDrawArraysIndirect;
      realDeleteSync = kesh_glDeleteSync;
      realClientWait = kesh_glClientWaitSync;
      realGetSynciv = kesh_glGetSynciv;
      realResetStatus = kesh_glGetGraphicsResetStatus;
      kesh_glDrawArrays = DrawArrays;
      kesh_glDrawElementsBaseVertex = DrawElements;
      kesh_glDrawArraysIndirect = DrawIndirect;
      kesh_glDeleteSync = DeleteSync;
      kesh_glClientWaitSync = ClientWait;
      kesh_glGetSynciv = GetSynciv;
      kesh_glGetGraphicsResetStatus = ResetStatus;
      installed = true;
   }
   static void Remove()
   {
      if (!installed) {
         return;
      }
      kesh_glDrawArrays = realDrawArrays;
      kesh_glDrawElementsBaseVertex = realDrawElements;
      kesh_glDrawArraysIndirect = realDrawIndirect;
      kesh_glDeleteSync = realDeleteSync;
      kesh_glClientWaitSync = realClientWait;
      kesh_glGetSynciv = realGetSynciv;
      kesh_glGetGraphicsResetStatus = realResetStatus;
      installed = false;
   }
};

// Like kVS, but the colour comes from register 1, the second register of the layout that
// Float4Vertices makes.
const char kColourVS[] = "VERT\nDCL IN[0], POSITION\nDCL IN[1], GENERIC[0]\nDCL OUT[0], POSITION\n"
                         "DCL OUT[1], GENERIC[0]\n0: MOV OUT[0], IN[0]\n1: MOV OUT[1], IN[1]\n"
                         "2: RET\n";
const char kPositionVS[] = "VERT\nDCL IN[0], POSITION\nDCL OUT[0], POSITION\n"
                           "0: MOV OUT[0], IN[0]\n1: RET\n";
const char kFlatPS[] = "FRAG\nDCL OUT[0], COLOR\nIMM FLT32 {1, 0, 0, 1}\n"
                       "0: MOV OUT[0], IMM[0]\n1: RET\n";
// The store address is IMM[0].x, byte 4, and the two values are 42 and 153. They land in the
// second and third word of the buffer, which is where the dispatch test looks for them.
const char kStoreCS[] = "COMP\nPROPERTY THREAD_GROUP_COUNT 1, 1, 1\nDCL UAV[0], RAW\n"
                        "IMM INT32 {4, 42, 153, 0}\n"
                        "0: STORE_RAW UAV[0].xy, IMM[0].x, IMM[0].yzyz\n1: RET\n";

/* The backend slots themselves, on the same context and surfaces as the draw state's tests. */
class GLDrawSlotsTest : public GLDrawSendTest {
protected:
   void TearDown() override
   {
      // The manager's fields are put back before the base teardown ends the context. A loss left
      // in `deviceLost` would otherwise still be there for that teardown and for code that runs
      // later in the process.
      SlotSpy::Remove();
      glManager.resetRecovery = savedRecovery;
      glManager.deviceLost = 0;
      GLDrawSendTest::TearDown();
   }

   /* A colour-per-vertex triangle list of `count` vertices (x, y, z, w, r, g, b, a). */
   void VertexBuffer(const float *vertices, uint32_t count)
   {
      // A vertex is eight floats, 32 bytes, split into two float4 elements: the position in
      // register 0 and the colour in register 1.
      Float4Vertices(vertices, count * 32, 2);
   }

   /*
    * Vertex buffer 60 holding `bytes` of vertices made of `elements` float4
    * elements, read as registers 0 to elements - 1 through a guest layout.
    */
   void Float4Vertices(const void *vertices, uint32_t bytes, uint32_t elements)
   {
      GLSurface *vb = Make(60, SVGA3D_BUFFER, bytes, 1, GLSURF_BIND_VB, GLSURF_DIM_BUFFER);
      ASSERT_NE(vb, nullptr);
      // The binding goes through the state layer and the data through GL, so that the layer's
      // record of the array buffer stays right for the draw that follows.
      GLState_BindBuffer(GLBUF_ARRAY, vb->glName);
      kesh_glBufferSubData(GL_ARRAY_BUFFER, 0, bytes, vertices);
      GLTest_Float4Layout(&shim, &layout, 60, elements);
   }

   /* Vertex buffer 63 holding `bytes` of float3 positions, read as register 0. */
   /* Rows of one test share the buffer: the first defines it, the rest rewrite it. */
   void Float3Positions(const float *positions, uint32_t bytes)
   {
      GLSurface *vb = glManager.surfaces[63 + 1];
      // The buffer keeps the size that the first call gave it, so later calls in one test must not
      // bring more bytes than the first.
      if (vb == nullptr) {
         vb = Make(63, SVGA3D_BUFFER, bytes, 1, GLSURF_BIND_VB, GLSURF_DIM_BUFFER);
         ASSERT_NE(vb, nullptr);
      }
      GLState_BindBuffer(GLBUF_ARRAY, vb->glName);
      kesh_glBufferSubData(GL_ARRAY_BUFFER, 0, bytes, positions);
      Float3Layout();
      // Surface 63 with a stride of 12 bytes, three floats, starting at offset 0.
      shim.vertexBuffers[0] = {63, 12, 0, 0};
   }

   /* Register 0 a float3 position read from vertex buffer slot 0 through a guest layout. */
   void Float3Layout()
   {
      layout = {};
      layout.elements[0] = {0, 0, SVGA3D_R32G32B32_FLOAT, 0, 0, 0};
      layout.count = 1;
      layout.slotMask = 1;
      layout.definedByGuest = 1;
      shim.elementLayout = &layout;
   }

   void ColourShaders()
   {
      Shaders();
      // Shaders has already defined id 1; defining it again replaces the vertex shader, while the
      // pixel shader that passes the colour on stays.
      Define(1, kColourVS);
   }

   /* Slot 1 the vertex shader `vs`, slot 2 a pixel shader writing opaque red. */
   void FlatShaders(const char *vs = kPositionVS)
   {
      Shaders();
      Define(1, vs);
      Define(2, kFlatPS);
   }

   /* Binds the targets and clears colour to black with every channel and pixel writable. */
   void ClearColour()
   {
      GLFBO *fbo = BindTargets();
      ASSERT_NE(fbo, nullptr);
      // glClear obeys the scissor test and the colour mask, so both are opened first. They are set
      // in GL directly, which is why the tests clear before the draw and then draw with everything
      // dirty.
      kesh_glDisablei(GL_SCISSOR_TEST, 0);
      kesh_glColorMask(1, 1, 1, 1);
      kesh_glClearColor(0, 0, 0, 0);
      kesh_glClear(GL_COLOR_BUFFER_BIT);
   }

   /* Draws `count` vertices, everything dirty, through a program carrying `variant`. */
   void DrawThroughVariant(uint32_t count, uint32_t variant, const char *program)
   {
      Shim3DDirtyState dirty = AllDirty();
      // The draw slot returns 0 when it drew. The program is looked at only afterwards, because
      // the draw is what chooses and builds it.
      EXPECT_EQ(GLDraw_Draw(kContext, &shim, &dirty, count, 0), 0);
      ASSERT_EQ(kesh_glGetError(), (GLenum)GL_NO_ERROR) << log->Text();
      const GLShaderProgram *used = glManager.currentProgram;
      ASSERT_NE(used, nullptr);
      // Checks the path as well as the pixels: without this a test could pass on a program of GL's
      // own lines or points, and the generated shader would go untested.
      EXPECT_NE(used->key.variantFlags & variant, 0u) << program;
   }

   /* Everything dirty, as a context's first draw is. */
   static Shim3DDirtyState AllDirty()
   {
      Shim3DDirtyState d = {};
      Shim3D_SetAllDirty(&d);
      // Shim3D_SetAllDirty is followed by counts of one, so viewport, scissor and vertex buffer 0
      // go out. One is enough because the tests use slot 0 of each.
      d.viewportCount = d.scissorCount = 1;
      d.vertexBufferCount = 1;
      return d;
   }

   std::vector<uint8_t> ReadColour()
   {
      std::vector<uint8_t> px(kSize * kSize * 4);
      GLSurfaceImage image = {colour->surface, 0, 0};
      (void)image;
      // Reads from whatever the context's targets are at the time, so render target 0 has to be
      // `colour` when this is called. A row length of 0 means tightly packed rows, which the
      // offset (y * kSize + x) * 4 relies on.
      GLFBO *fbo = BindTargets();
      EXPECT_NE(fbo, nullptr);
      kesh_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo->name);
      GLState_SetPackRowLength(0);
      kesh_glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
      return px;
   }

   Shim3DElementLayout layout = {};
   uint8_t savedRecovery = glManager.resetRecovery;
};

/* Pixel (x, y) of a 64 x 64 target, rows counted from the top as the guest counts them. */
struct Tri {
   float x[3], y[3];
};

/*
 * Covered by the guest's rule: the centre inside, or on a top or a left
 * edge. Window coordinates, y down.
 */
bool
TopLeftCovers(const Tri &t, float px, float py)
{
   // Twice the signed area of the triangle. With y pointing down it is positive for a clockwise
   // one. Multiplying the edge values by its sign makes them positive inside for either winding,
   // so the order of the corners does not matter.
   double area = ((double)t.x[1] - t.x[0]) * ((double)t.y[2] - t.y[0]) -
                 ((double)t.y[1] - t.y[0]) * ((double)t.x[2] - t.x[0]);
   double sign = area < 0 ? -1 : 1;
   for (int i = 0; i < 3; i++) {
      int j = (i + 1) % 3;
      double dx = (double)t.x[j] - t.x[i], dy = (double)t.y[j] - t.y[i];
      // The edge function is 0 on the edge and positive inside. For corners (8.5, 8.5), (40.5,
      // 8.5), (8.5, 40.5), the centre (24.5, 24.5) on the slanted edge gives -512 + 512 = 0. The
      // doubles hold these values exactly, so comparing with 0 is sound.
      double e = sign * (dx * (py - t.y[i]) - dy * (px - t.x[i]));
      // The gradient of the edge function, which points into the triangle. If it points right, the
      // inside lies to the right and this is a left edge; if the edge is level and the gradient
      // points down, it is a top edge. Centres exactly on any other edge are not covered.
      double gx = -sign * dy, gy = sign * dx;
      bool topLeft = (dy == 0 && gy > 0) || gx > 0;
      if (e < 0 || (e == 0 && !topLeft)) {
         return false;
      }
   }
   return true;
}

TEST_F(GLDrawSlotsTest, ATriangleThroughTheDrawSlotCoversThePixelsOfTheTopLeftRule)
{
   Start();
   ColourShaders();
   Targets(SVGA3D_D24_UNORM_S8_UINT);
   /* Corners on pixel centres, so that the edges pass through centres. */
   const Tri tri = {{8.5f, 40.5f, 8.5f}, {8.5f, 8.5f, 40.5f}};
   float vertices[3 * 8];
   for (int i = 0; i < 3; i++) {
      // Window coordinates to clip space for a 64-pixel target, with y turned over: the corner
      // (8.5, 8.5) becomes (-0.734375, 0.734375). These fractions are exact in a float, so the
      // edges really pass through pixel centres.
      float v[8] = {tri.x[i] / 32.0f - 1.0f, 1.0f - tri.y[i] / 32.0f, 0.5f, 1.0f, 1, 0, 0, 1};
      memcpy(&vertices[i * 8], v, sizeof v);
   }
   VertexBuffer(vertices, 3);
   // `inside` narrows the expected pixels further, as the scissor row does with x < 20; a test
   // that must draw nothing returns false everywhere.
   struct Row {
      const char *name;
      void (*set)(Shim3DState *s);
      bool (*inside)(int x, int y);   /* null: everything the triangle covers */
   } rows[] = {
      {"NoTestsDrawTheWholeTriangle", [](Shim3DState *) {}, nullptr},
      {"ClockwiseIsTheFrontAndCullingFrontsDrawsNothing",
       [](Shim3DState *s) { s->rs.cullMode = 2; }, [](int, int) { return false; }},
      {"CullingBacksKeepsIt", [](Shim3DState *s) { s->rs.cullMode = 3; }, nullptr},
      {"TheScissorKeepsItsRectangle",
       [](Shim3DState *s) {
          s->rs.scissorTestEnable = 1;
          s->scissors[0] = {0, 0, 20, 64};
       },
       [](int x, int) { return x < 20; }},
      {"DepthFuncNeverDrawsNothing",
       [](Shim3DState *s) {
          s->rs.zEnable = 1;
          s->rs.zFunc = kNever;
       },
       [](int, int) { return false; }},
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      Defaults();
      shim.topology = 1;
      shim.rs.lineWidth = 1.0f;
      // With this set a pixel's centre is at (x + 0.5, y + 0.5), the same points that
      // TopLeftCovers is asked about below.
      shim.rs.pixelAtHalfInteger = 1;   /* a DX10 guest's pixel centres */
      r.set(&shim);
      ASSERT_NO_FATAL_FAILURE(ClearColour());
      Shim3DDirtyState dirty = AllDirty();
      glDrawState.pointSprite = 0;
      EXPECT_EQ(GLDraw_Draw(kContext, &shim, &dirty, 3, 0), 0);
      // The slot has to take the marker back once it has drawn; a marker left at 1 would tell the
      // next draw that its state had already been sent.
      EXPECT_EQ(glDrawState.stateSent, 0);
      std::vector<uint8_t> px = ReadColour();
      int wrong = 0, covered = 0;
      std::string where;
      for (int y = 0; y < kSize; y++) {
         for (int x = 0; x < kSize; x++) {
            /*
             * Centres on the top edge are left out: GL ties them by its own
             * rule in its y-up window, where the guest's top edge is a bottom one.
             */
            if (y + 0.5f == tri.y[0] && x + 0.5f >= tri.x[0] && x + 0.5f < tri.x[1]) {
               continue;
            }
            bool want = TopLeftCovers(tri, x + 0.5f, y + 0.5f) &&
                        (r.inside == nullptr || r.inside(x, y));
            /* Row 0 of the target is the guest's top row. */
            bool got = px[(y * kSize + x) * 4] > 128;
            covered += got;
            // Every difference is counted, but the positions of the first four alone are listed,
            // which keeps the message short when a whole triangle is missing.
            if (got != want && wrong++ < 4) {
               where += " (" + std::to_string(x) + "," + std::to_string(y) + ")";
            }
         }
      }
      EXPECT_EQ(wrong, 0) << "covered " << covered << ", first differences at" << where;
   }
}

/* A near triangle, then a far one over the whole target: the depth test keeps the near one. */
TEST_F(GLDrawSlotsTest, TheDepthTestKeepsTheNearerOfTwoDraws)
{
   Start();
   ColourShaders();
   for (uint32_t format : {(uint32_t)SVGA3D_D32_FLOAT, (uint32_t)SVGA3D_D24_UNORM_S8_UINT}) {
      SCOPED_TRACE(format);
      // The same surfaces serve both formats, and only the depth view changes, so the two rounds
      // differ in nothing but the precision of the depth.
      Targets(format);
      /* Red at depth 0.5 over the left half, green at 0.75 over everything. */
      float vertices[6 * 8] = {
         -1, -1, 0.5f, 1, 1, 0, 0, 1, 0, -1, 0.5f, 1, 1, 0, 0, 1, -1, 3, 0.5f, 1, 1, 0, 0, 1,
         -1, -1, 0.75f, 1, 0, 1, 0, 1, 3, -1, 0.75f, 1, 0, 1, 0, 1, -1, 3, 0.75f, 1, 0, 1, 0, 1,
      };
      VertexBuffer(vertices, 6);
      Defaults();
      shim.topology = 1;
      shim.rs.lineWidth = 1.0f;
      shim.rs.zEnable = 1;
      shim.rs.zFunc = 2;   /* less */
      GLFBO *fbo = BindTargets();
      ASSERT_NE(fbo, nullptr);
      /* Cleared before it is bound, as a guest may. */
      void *ds = shim.depthStencil;
      // The depth view is taken off the context, and the clear gets it as an argument. The clear
      // slot must work on the view it is given, bound or not. Flag 0x2 clears the depth, here to
      // 1.0.
      shim.depthStencil = nullptr;
      Shim3DDirtyState none = {};
      glShim3DBackendOps.ClearDepthStencilView(kContext, &shim, &none, ds, 0x2, 0, 1.0f);
      shim.depthStencil = ds;
      kesh_glColorMask(1, 1, 1, 1);
      kesh_glClearColor(0, 0, 0, 0);
      kesh_glClear(GL_COLOR_BUFFER_BIT);
      Shim3DDirtyState dirty;
      Shim3D_SetAllDirty(&dirty);
      glShim3DBackendOps.Draw(kContext, &shim, &dirty, 3, 0);
      Shim3D_SetAllDirty(&dirty);
      // The second draw starts at vertex 3, the far green triangle. Nothing is cleared in between,
      // so at x = 8 it meets the depth of 0.5 and fails with 0.75, while at x = 56 it meets 1.0
      // and is drawn.
      glShim3DBackendOps.Draw(kContext, &shim, &dirty, 3, 3);
      std::vector<uint8_t> px = ReadColour();
      EXPECT_EQ(px[(32 * kSize + 8) * 4], 255) << "left half stays red";
      EXPECT_EQ(px[(32 * kSize + 8) * 4 + 1], 0);
      EXPECT_EQ(px[(32 * kSize + 56) * 4 + 1], 255) << "right half green";
   }
}

/* Built-in URGO programs over a quad that covers the target, read back by value. */
class GLBuiltinShaderTest : public GLDrawSlotsTest {
protected:
   /* Pixel program `id` for the next draws; the caller keeps the words. */
   void PixelShader(int32_t id, const uint32_t *program)
   {
      // The words are needed just for this call; the tests free them right after it.
      GLTest_DefineShaderWords(id, program);
      shim.shaders[1].id = id;
   }

   /* The quad blit's vertex shader and layout (position, then two texture coordinates). */
   void QuadWith(const uint32_t *pixelProgram)
   {
      // All stages are emptied before the two are set, so no shader left from an earlier program
      // takes part in the quad.
      for (auto &sh : shim.shaders) {
         sh.id = -1;
      }
      uint32_t *vs = UrgoShaders_BlitVS();
      GLTest_DefineShaderWords(1, vs);
      UrgoProgram_Free(vs);
      shim.shaders[0].id = 1;
      PixelShader(2, pixelProgram);
      const float corners[6][2] = {{-1, -1}, {1, -1}, {-1, 1}, {-1, 1}, {1, -1}, {1, 1}};
      float vertices[6 * 12];
      for (int i = 0; i < 6; i++) {
         // Turns clip space into texture coordinates with v running down: the corner (-1, 1) gets
         // (0, 0) and (1, -1) gets (1, 1). The first row of a texture thus appears in the top row
         // of the target. Both coordinate sets of the vertex are the same.
         float u = (corners[i][0] + 1) / 2, v = (1 - corners[i][1]) / 2;
         float row[12] = {corners[i][0], corners[i][1], 0.5f, 1, u, v, 0, 1, u, v, 0, 1};
         memcpy(&vertices[i * 12], row, sizeof row);
      }
      Float4Vertices(vertices, sizeof vertices, 3);
   }

   /* A 1 x 1 float texture holding `texel`, as pixel-stage resource and sampler `slot`. */
   void Texel(uint32_t sid, uint32_t slot, const float texel[4])
   {
      Image(sid, slot, 1, 1, texel);
   }

   /* `data`, w x h texels of `texelBytes` in `format`, as the whole first image of `sid`. */
   static void WriteWhole(uint32_t sid, decltype(SVGA3dSurfaceImage::format) format, uint32_t w,
                          uint32_t h, uint32_t texelBytes, void *data)
   {
      SVGA3dSurfaceImage host = {};
      host.format = format;
      host.size = {w, h, 1};
      // The rows are packed without gaps, so `data` must hold w * h * texelBytes bytes. The copy
      // box starts at 0 on both sides and covers the whole image.
      host.rowPitch = w * texelBytes;
      host.slicePitch = w * h * texelBytes;
      host.data = data;
      RenderOpsImageId id = {sid, 0, 0};
      SVGA3dCopyBox box = {0, 0, 0, w, h, 1, 0, 0, 0};
      GLManager_WriteImage(&host, &id, 0, &box);
   }

   /* A w x h float texture of `texels` (rows from the top), bound as Texel binds. */
   void Image(uint32_t sid, uint32_t slot, uint32_t w, uint32_t h, const float *texels)
   {
      ASSERT_NE(Make(sid, SVGA3D_R32G32B32A32_FLOAT, w, h, GLSURF_BIND_SR), nullptr);
      WriteWhole(sid, SVGA3D_R32G32B32A32_FLOAT, w, h, 16, const_cast<float *>(texels));
      // The view is made for the pixel stage, stage 1, and replaces the one that the slot held
      // before. The sampler goes into the slot of the same number, which is where the built-in
      // programs look for it.
      shim.shaderResources[1][slot] = View(GLVIEW_TYPE_SR, sid, SVGA3D_R32G32B32A32_FLOAT);
      ASSERT_NE(shim.shaderResources[1][slot], nullptr);
      GLSamplerSVGA3DState st = {};
      st.addressU = st.addressV = st.addressW = 3;
      st.maxLOD = 13.0f;
      // The sampler is kept in `samplers` and released in TearDown, so it outlives every draw that
      // may still use it.
      GLSampler *sampler = GLTest_KeepSampler(samplers, st);
      ASSERT_NE(sampler, nullptr);
      shim.samplers[1][slot] = sampler;
   }

   /* The pixel stage's legacy float constants, where CONST[n] of these programs reads. */
   void Constants(const float *values, uint32_t count, uint32_t stage = 1)
   {
      // Constants for the pixel stage start a fresh block of zeros. Those for another stage are
      // added to the block already there. A test that needs both therefore sets the pixel
      // constants first.
      if (legacy == nullptr || stage == 1) {
         legacy.reset(new FFPLegacyState());
         memset(legacy.get(), 0, sizeof *legacy);
      }
      memcpy(legacy->shaderConsts[stage].floats, values, count * 16);
      shim.legacy = legacy.get();
   }

   /*
    * Draws the quad over a cleared target (kept when `clear` is false,
    * since a clear writes every sample); the centre pixel of the colour
    * target as 0xRRGGBBAA. `states` runs after the defaults are set.
    */
   uint32_t DrawQuad(bool clear = true, const std::function<void(Shim3DState *)> &states = {})
   {
      // The target is kept across Defaults because a test may have put another one there, as the
      // multisample tests do.
      void *target = shim.renderTargets[0];
      Defaults();
      shim.renderTargets[0] = target;
      shim.topology = 1;
      shim.rs.lineWidth = 1.0f;
      if (states) {
         states(&shim);
      }
      GLFBO *fbo = BindTargets();
      EXPECT_NE(fbo, nullptr);
      // Done in GL directly, after the targets are bound, so the clear reaches every pixel. The
      // draw below has everything dirty and sends the context's own scissor and colour mask again.
      kesh_glDisablei(GL_SCISSOR_TEST, 0);
      kesh_glColorMask(1, 1, 1, 1);
      kesh_glClearColor(0, 0, 0, 0);
      if (clear) {
         kesh_glClear(GL_COLOR_BUFFER_BIT);
      }
      Shim3DDirtyState dirty = AllDirty();
      glDrawState.pointSprite = 0;
      EXPECT_EQ(GLDraw_Draw(kContext, &shim, &dirty, 6, 0), 0);
      EXPECT_EQ(kesh_glGetError(), (GLenum)GL_NO_ERROR) << log->Text();
      // The pixels come from `colour`, whatever the quad was drawn into, since a multisample
      // target cannot be read back with glReadPixels. The return value therefore means something
      // only for draws into `colour`; the target in use is put back afterwards.
      shim.renderTargets[0] = colour;
      pixels = ReadColour();
      shim.renderTargets[0] = target;
      return PixelAt(kSize / 2, kSize / 2);
   }

   /* Pixel (x, y) of the last DrawQuad's colour target, rows from the top, as 0xRRGGBBAA. */
   uint32_t PixelAt(int x, int y) const
   {
      size_t at = ((size_t)y * kSize + x) * 4;
      return (uint32_t)pixels[at] << 24 | (uint32_t)pixels[at + 1] << 16 |
             (uint32_t)pixels[at + 2] << 8 | pixels[at + 3];
   }

   void TearDown() override
   {
      GLTest_ReleaseSamplers(samplers);
      GLDrawSlotsTest::TearDown();
   }

   std::vector<GLSampler *> samplers;
   std::unique_ptr<FFPLegacyState> legacy;
   std::vector<uint8_t> pixels;
};

/* Within one step per channel: the 8-bit target rounds either way at a half. */
bool
NearPixel(uint32_t got, uint32_t want)
{
   for (int shift = 0; shift < 32; shift += 8) {
      // Each byte is taken apart and compared by itself. Comparing the whole words would let a
      // difference of one in a low channel borrow from the next: 0x0100 and 0x00FF are one apart
      // as numbers but far apart as colours.
      int a = (int)(got >> shift & 0xFF), b = (int)(want >> shift & 0xFF);
      if (a - b > 1 || b - a > 1) {
         return false;
      }
   }
   return true;
}

TEST_F(GLBuiltinShaderTest, BlitColourKeysDiscardTexelsWithinOneFiveHundredTenthOfTheKey)
{
   Start();
   Targets();
   // Half of one 8-bit step, (1 / 255) / 2. A texel is the key when each compared channel is
   // closer than this, so one that is off by exactly the tolerance is kept and one at 0.99 of it
   // is discarded. The kept ones are written unchanged: 0.2 x 255 = 51, or 0x33.
   const float tol = 1.0f / 510;   /* the programs' own 0x3b008081 */
   const float key[4] = {0, 0.2f, 0.6f, 1};
   struct Row {
      const char *name;
      uint32_t mode;
      float texel[4];
      uint32_t pixel;   /* 0: discarded over the cleared target */
   } rows[] = {
      {"RgbKeyDiscardsTheKey", URGO_BLIT_KEY_RGB, {0, 0.2f, 0.6f, 1}, 0},
      {"RgbKeyIgnoresAlpha", URGO_BLIT_KEY_RGB, {0, 0.2f, 0.6f, 0}, 0},
      {"RgbaKeyKeepsAnotherAlpha", URGO_BLIT_KEY_RGBA, {0, 0.2f, 0.6f, 0}, 0x00339900u},
      {"RgbaKeyDiscardsTheKey", URGO_BLIT_KEY_RGBA, {0, 0.2f, 0.6f, 1}, 0},
      {"ExactlyTheToleranceAwayIsKept", URGO_BLIT_KEY_RGB, {tol, 0.2f, 0.6f, 1}, 0x003399FFu},
      {"JustInsideTheToleranceIsTheKey", URGO_BLIT_KEY_RGB, {tol * 0.99f, 0.2f, 0.6f, 1}, 0},
      {"AnotherColourIsWrittenUnchanged", URGO_BLIT_KEY_RGB, {0.2f, 0.4f, 0.6f, 1},
       0x336699FFu},
   };
   uint32_t *first = UrgoShaders_Blit(URGO_DIM_2D, URGO_BLIT_KEY_RGB);
   // Sets up the vertex shader, the layout and the corners once. The rows then change just the
   // pixel shader and the texel.
   QuadWith(first);
   UrgoProgram_Free(first);
   Constants(key, 1);
   // Ids 1 and 2 are taken by the quad, and every row gets a shader id and a surface id of its
   // own, so no row can draw with a program or texture left from another.
   int32_t id = 3;
   uint32_t sid = 31;
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      uint32_t *ps = UrgoShaders_Blit(URGO_DIM_2D, r.mode);
      PixelShader(id++, ps);
      UrgoProgram_Free(ps);
      Texel(sid++, 0, r.texel);
      // A failed ASSERT inside a helper returns from that helper alone. This stops the test before
      // it draws with a texture that was not made.
      ASSERT_FALSE(HasFatalFailure());
      uint32_t got = DrawQuad();
      EXPECT_TRUE(NearPixel(got, r.pixel)) << std::hex << got << " against " << r.pixel;
   }
}

/*
 * Transfers bind their texture on unit 0 behind the draw path's back: an
 * unchanged draw after each of them still samples its own texture.
 */
TEST_F(GLBuiltinShaderTest, AnUnchangedDrawAfterATransferSamplesItsOwnTexture)
{
   Start();
   Targets();
   uint32_t *ps = UrgoShaders_Blit(URGO_DIM_2D, URGO_BLIT_COPY);
   QuadWith(ps);
   UrgoProgram_Free(ps);
   const float red[4] = {1, 0, 0, 1};
   Texel(80, 0, red);
   ASSERT_FALSE(HasFatalFailure());
   ASSERT_NE(Make(81, SVGA3D_R32G32B32A32_FLOAT, 1, 1, GLSURF_BIND_SR), nullptr);
   ASSERT_NE(Make(82, SVGA3D_R8G8B8A8_UNORM, 1, 1, GLSURF_BIND_RT | GLSURF_BIND_SR), nullptr);
   // This draw binds the red texture with everything dirty. The draws below have nothing dirty, so
   // they depend on what the draw path believes is still bound.
   ASSERT_TRUE(NearPixel(DrawQuad(), kRedPixel));

   float green[4] = {0, 1, 0, 1};
   float back[4] = {};
   struct Row {
      const char *name;
      std::function<void()> transfer;
   } rows[] = {
      {"UploadOfAnotherSurface", [&] { WriteWhole(81, SVGA3D_R32G32B32A32_FLOAT, 1, 1, 16, green); }},
      {"ReadbackOfAnotherSurface",
       [&] {
          // One texel of four floats, so both pitches are 16 bytes and the result fits into
          // `back`.
          SVGA3dSurfaceImage host = {SVGA3D_R32G32B32A32_FLOAT, {1, 1, 1}, 16, 16, back};
          RenderOpsImageId id = {81, 0, 0};
          SVGA3dCopyBox box = {0, 0, 0, 1, 1, 1, 0, 0, 0};
          GLManager_ReadImage(&id, &host, &box);
       }},
      {"ZeroFillOfAnotherSurface", [&] { GLSurfaceTextureZeroImage(glManager.surfaces[81 + 1]); }},
      {"ShaderBlitBetweenOtherSurfaces",
       [&] {
          GLSurfaceImage from = {glManager.surfaces[81 + 1], 0, 0};
          GLSurfaceImage to = {glManager.surfaces[82 + 1], 0, 0};
          SVGA3dBox one = {0, 0, 0, 1, 1, 1};
          // The formats differ, float to RGBA8, and the blit draws with a program of its own.
          // Afterwards the next draw must have its program and targets back as well as its
          // texture.
          EXPECT_TRUE(GLSurface_DrawBlit(&from, &to, &one, &one, 1, GL_NEAREST, 0));
       }},
   };
   for (const Row &r : rows) {
      r.transfer();
      ASSERT_EQ(kesh_glGetError(), (GLenum)GL_NO_ERROR) << r.name;
      // An empty block tells the draw that the context changed nothing. Had the transfer's texture
      // stayed on unit 0 unnoticed, the pixel would show that texture and not the red one.
      Shim3DDirtyState none = {};
      EXPECT_EQ(GLDraw_Draw(kContext, &shim, &none, 6, 0), 0) << r.name;
      pixels = ReadColour();
      uint32_t got = PixelAt(kSize / 2, kSize / 2);
      EXPECT_TRUE(NearPixel(got, kRedPixel)) << r.name << ": " << std::hex << got;
   }
   // The rows run in order: the upload writes green and the read-back returns it. This shows that
   // the transfers really moved data, so the draws after them were put to the test.
   EXPECT_EQ(back[1], 1.0f) << "the read-back read the uploaded green";
}

/* Uploads, read-backs and zero fills first take their surface out of the bound framebuffers. */
TEST_F(GLDrawStateTest, TransfersUnbindTheFramebuffersThatAttachTheirSurface)
{
   Start();
   Targets();
   ASSERT_NE(Make(81, SVGA3D_R8G8B8A8_UNORM, kSize, kSize, GLSURF_BIND_SR), nullptr);
   std::vector<uint8_t> bytes(kSize * kSize * 4, 0x40);
   SVGA3dSurfaceImage cpu = {SVGA3D_R8G8B8A8_UNORM, {kSize, kSize, 1}, kSize * 4,
                             kSize * kSize * 4, bytes.data()};
   SVGA3dCopyBox box = {0, 0, 0, kSize, kSize, 1, 0, 0, 0};
   struct Row {
      const char *name;
      void (*transfer)(GLSurface *, const SVGA3dSurfaceImage *, const SVGA3dCopyBox *);
   } rows[] = {
      {"Upload",
       [](GLSurface *s, const SVGA3dSurfaceImage *c, const SVGA3dCopyBox *b) {
          GLSurfaceImage image = {s, 0, 0};
          GLSurfaceTexture_Upload(&image, 1, nullptr, 0, c, b);
       }},
      {"ReadBack",
       [](GLSurface *s, const SVGA3dSurfaceImage *c, const SVGA3dCopyBox *) {
          GLSurfaceImage image = {s, 0, 0};
          GLSurfaceTexture_ReadPixels(&image, c, 0, nullptr);
       }},
      {"ZeroFill",
       [](GLSurface *s, const SVGA3dSurfaceImage *, const SVGA3dCopyBox *) {
          GLSurfaceTextureZeroImage(s);
       }},
   };
   GLSurface *attached = glManager.surfaces[20 + 1];
   GLSurface *other = glManager.surfaces[81 + 1];
   for (const Row &r : rows) {
      // Bound again for every row, because the row before it ended with both framebuffers unbound.
      // The read binding is added by hand together with the manager's record of it, so that draw
      // and read are both covered.
      GLFBO *fbo = BindTargets();
      ASSERT_NE(fbo, nullptr) << r.name;
      kesh_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo->name);
      glManager.currentReadFBO = fbo;
      // The other surface goes first and must leave both bindings alone. The same transfer on the
      // attached surface then has to reset GL's bindings and the manager's two records together.
      r.transfer(other, &cpu, &box);
      EXPECT_EQ(GetInt(GL_DRAW_FRAMEBUFFER_BINDING), (GLint)fbo->name) << r.name << ": other";
      EXPECT_EQ(glManager.currentDrawFBO, fbo) << r.name << ": another surface keeps it";

      r.transfer(attached, &cpu, &box);
      EXPECT_EQ(GetInt(GL_DRAW_FRAMEBUFFER_BINDING), 0) << r.name;
      EXPECT_EQ(GetInt(GL_READ_FRAMEBUFFER_BINDING), 0) << r.name;
      EXPECT_EQ(glManager.currentDrawFBO, nullptr) << r.name;
      EXPECT_EQ(glManager.currentReadFBO, nullptr) << r.name;
      EXPECT_EQ(kesh_glGetError(), (GLenum)GL_NO_ERROR) << r.name;
   }
}

TEST_F(GLBuiltinShaderTest, ResolveAveragesTheFourSamples)
{
   Start();
   Targets();
   // Make has no parameter for the sample count, so the surface is created directly. It is then
   // added to `made` and to the manager's table at id + 1, as Make would have left it.
   GLSurface *ms = GLSurface_CreateSurface(70, SVGA3D_R8G8B8A8_UNORM, GLSURF_DIM_2D, 0,
                                           GLSURF_BIND_RT | GLSURF_BIND_SR,
                                           GLSURF_MISC_MULTISAMPLE, 1, 4, 0, kSize, kSize, 1, 1,
                                           0);
   ASSERT_NE(ms, nullptr);
   made.push_back(ms);
   glManager.surfaces[70 + 1] = ms;
   // A host may give more samples than were asked for. The expected mean holds for exactly four.
   ASSERT_EQ(ms->sampleCount, 4u);
   GLTextureView *msTarget = View(GLVIEW_TYPE_RT, 70, SVGA3D_R8G8B8A8_UNORM);
   GLTextureView *msSource = View(GLVIEW_TYPE_SR, 70, SVGA3D_R8G8B8A8_UNORM);
   ASSERT_TRUE(msTarget != nullptr && msSource != nullptr);

   /* Each sample its own grey, written through the sample mask by a program of its own. */
   const char *greys[4] = {"0", "0.25", "0.5", "1"};
   for (uint32_t i = 0; i < 4; i++) {
      std::string text = std::string("FRAG\nDCL OUT[0], COLOR\nIMM FLT32 {") + greys[i] + ", " +
                         greys[i] + ", " + greys[i] + ", 1}\n0: MOV OUT[0], IMM[0]\n1: END\n";
      uint32_t *w = UrgoText_Parse(text.c_str(), nullptr, nullptr);
      ASSERT_NE(w, nullptr);
      // The first sample sets up the quad, and the others replace just the pixel shader under ids
      // of their own.
      if (i == 0) {
         QuadWith(w);
      } else {
         PixelShader(10 + (int32_t)i, w);
      }
      UrgoProgram_Free(w);
      shim.renderTargets[0] = msTarget;
      // The sample mask lets draw i write sample i alone. Only the first draw clears, because a
      // clear writes all the samples and would wipe those already drawn.
      DrawQuad(i == 0, [i](Shim3DState *st) { st->rs.multiSampleMask = 1u << i; });
   }

   uint32_t *resolve = UrgoShaders_ResolveMultisample();
   PixelShader(3, resolve);
   UrgoProgram_Free(resolve);
   // The target goes back to the single-sample one and the multisample texture becomes the source.
   // The mean is (0 + 0.25 + 0.5 + 1) / 4 = 0.4375.
   shim.renderTargets[0] = colour;
   shim.shaderResources[1][0] = msSource;
   uint32_t got = DrawQuad();
   /* 0.4375 of 255, give or take the rounding of each sample and of the mean. */
   EXPECT_TRUE(NearPixel(got, 0x707070FFu)) << std::hex << got;
}

TEST_F(GLBuiltinShaderTest, ColorKeyKeepsTexelsWithinTheToleranceOfTheKey)
{
   Start();
   Targets();
   struct Row {
      const char *name;
      float keyTexel[4];
      uint32_t pixel;   /* the first texture's green where kept, the clear colour where not */
   } rows[] = {
      {"KeptWithinAHundredthOnEveryChannel", {0.995f, 0, 0.005f, 1}, 0x00FF00FFu},
      {"DroppedTwoHundredthsAway", {0.98f, 0, 0, 1}, 0},
   };
   // The first constant is the key and the second the tolerance for each channel. Red at 0.995 is
   // 0.005 from the key and is kept; at 0.98 it is 0.02 away, more than 0.01, and the fragment is
   // dropped.
   const float key[2][4] = {{1, 0, 0, 1}, {0.01f, 0.01f, 0.01f, 0.01f}};
   const float green[4] = {0, 1, 0, 1};
   uint32_t *ps = UrgoShaders_ColorKeyPS();
   QuadWith(ps);
   UrgoProgram_Free(ps);
   // The first texture supplies the colour that is written and the second, set for each row, the
   // texel compared with the key. Green shows that the two are not mixed up.
   Texel(30, 0, green);
   Constants(&key[0][0], 2);
   uint32_t sid = 31;
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      Texel(sid++, 1, r.keyTexel);
      ASSERT_FALSE(HasFatalFailure());
      EXPECT_EQ(DrawQuad(), r.pixel);
   }
}

/*
 * The plain select blend moves each channel of the first texture toward
 * CONST[0] by a factor from the second texture: x where the channel lies
 * below the constant, y where it does not; alpha stays the first texture's.
 */
TEST_F(GLBuiltinShaderTest, SelectBlendsEachChannelTowardTheConstantByItsFactor)
{
   Start();
   Targets();
   const float first[4] = {0.25f, 0.75f, 0.5f, 0.6f};
   const float factors[4] = {0.5f, 0.25f, 0, 0};
   const float constants[2][4] = {{0.5f, 0.5f, 0.5f, 1}, {1, 1, 0, 0}};
   uint32_t *ps = UrgoShaders_SelectPS(0, 3);
   QuadWith(ps);
   UrgoProgram_Free(ps);
   Texel(30, 0, first);
   Texel(31, 1, factors);
   Constants(&constants[0][0], 2);
   ASSERT_FALSE(HasFatalFailure());
   /* 0.25 + 0.25 x 0.5, 0.75 - 0.25 x 0.25, 0.5 unchanged, alpha 0.6. */
   uint32_t got = DrawQuad();
   // In bytes: 0.375 x 255 is 96 or 0x60, 0.6875 x 255 is 175 or 0xAF, one half is 0x80, and 0.6
   // is 0x99.
   EXPECT_TRUE(NearPixel(got, 0x60AF8099u)) << std::hex << got;
}

/*
 * The built-in programs' listed values, each drawn over the quad with one
 * pixel read back: video blit conversions, the select blend through its
 * gamma lookup, the texture lookup, texel loads and the change-map programs.
 */
TEST_F(GLBuiltinShaderTest, EachBuiltinProgramWritesItsListedValue)
{
   Start();
   Targets();
   // Shaders and surfaces are numbered upwards from 100 through the whole table, so no row reuses
   // an id of another and none collides with the fixed ids of the fixture.
   int32_t nextId = 100;
   uint32_t nextSid = 100;
   bool haveBuffer = false;
   /* Six vertices of `elements` float4s into vertex buffer 60, made once for the longest. */
   auto vertices = [&](const float *v, uint32_t elements) {
      uint32_t bytes = 6 * 16 * elements;
      if (!haveBuffer) {
         ASSERT_NE(Make(60, SVGA3D_BUFFER, 6 * 16 * 3, 1, GLSURF_BIND_VB, GLSURF_DIM_BUFFER),
                   nullptr);
         haveBuffer = true;
      }
      GLState_BindBuffer(GLBUF_ARRAY, glManager.surfaces[60 + 1]->glName);
      kesh_glBufferSubData(GL_ARRAY_BUFFER, 0, bytes, v);
      GLTest_Float4Layout(&shim, &layout, 60, elements);
   };
   // Takes the words over: they are defined under the next id and freed here, so callers pass a
   // builder's result straight in.
   auto program = [&](uint32_t stage, uint32_t *words) {
      ASSERT_NE(words, nullptr);
      GLTest_DefineShaderWords(nextId, words);
      UrgoProgram_Free(words);
      shim.shaders[stage].id = nextId++;
   };
   const float corners[6][2] = {{-1, -1}, {1, -1}, {-1, 1}, {-1, 1}, {1, -1}, {1, 1}};
   /* The quad blit's programs; coordinates spread over the target, or all (u, v). */
   auto quad = [&](uint32_t *ps, float u = -1, float v = -1) {
      for (auto &sh : shim.shaders) {
         sh.id = -1;
      }
      program(0, UrgoShaders_BlitVS());
      program(1, ps);
      float data[6 * 12];
      for (int i = 0; i < 6; i++) {
         float cu = u >= 0 ? u : (corners[i][0] + 1) / 2;
         float cv = u >= 0 ? v : (1 - corners[i][1]) / 2;
         float row[12] = {corners[i][0], corners[i][1], 0.5f, 1, cu, cv, 0, 1, cu, cv, 0, 1};
         memcpy(&data[i * 12], row, sizeof row);
      }
      vertices(data, 3);
   };
   auto blitConvert = [&](uint8_t source, uint8_t dest, uint8_t select, uint8_t parity) {
      UrgoBlitConvertKey k;
      // The whole key is cleared, padding included, before the fields that matter are set.
      memset(&k, 0, sizeof k);
      k.sourceFormat = source;
      k.destFormat = dest;
      k.fieldSelect = select;
      k.fieldParity = parity;
      k.rowCount = 480;
      return UrgoShaders_BlitConvert(&k);
   };
   auto texel = [&](uint32_t slot, float r, float g, float b, float a) {
      const float t[4] = {r, g, b, a};
      Texel(nextSid++, slot, t);
   };
   /* 480 rows whose red is the row number's low byte. */
   auto rows480 = [&]() {
      std::vector<float> t(480 * 4, 0.0f);
      for (uint32_t r = 0; r < 480; r++) {
         t[r * 4] = (float)(r & 0xFF) / 255;
         t[r * 4 + 3] = 1;
      }
      Image(nextSid++, 0, 1, 480, t.data());
   };
   /* A constant buffer for pixel-stage slot 0 whose first vector is `v`. */
   auto constantBuffer = [&](const uint32_t v[4]) {
      uint32_t sid = nextSid++;
      GLSurface *cb = Make(sid, SVGA3D_BUFFER, 256, 1, GLSURF_BIND_CB, GLSURF_DIM_BUFFER);
      ASSERT_NE(cb, nullptr);
      // The 256 bytes after the first vector are zeroed with the rest of the block, so a program
      // that reads further finds zeros.
      uint32_t block[64] = {v[0], v[1], v[2], v[3]};
      GLState_BindBuffer(GLBUF_ARRAY, cb->glName);
      kesh_glBufferSubData(GL_ARRAY_BUFFER, 0, sizeof block, block);
      shim.constantBuffers[1][0] = {(int32_t)sid, 0, 256};
   };
   /* The 480 rows read at texel row `row` by a B8G8R8A8 blit of this field select and parity. */
   auto fieldBlit = [&](uint8_t select, uint8_t parity, float row) {
      // The returned closure runs after this lambda has returned, so its three parameters are
      // copied into it. The rest is captured by reference and lives as long as the test.
      return [&, select, parity, row] {
         quad(blitConvert(SVGA3D_B8G8R8A8_UNORM, SVGA3D_R8G8B8A8_UNORM, select, parity), 0.5f,
              row / 480);
         rows480();
      };
   };
   auto byte = [](float f) { return (uint32_t)std::lround(f * 255); };

   /* The gamma lookup: a square curve in texels 0-255 and its inverse in 256-511, in w. */
   auto gammaLookup = [](float c, bool inverse) {
      // Rounds to the nearest of 256 entries, as a lookup by texel does, so the expected value
      // carries the same loss as the program's.
      int i = (int)std::floor(c * 255 + 0.5f);
      return inverse ? std::sqrt((float)i / 255) : ((float)i / 255) * ((float)i / 255);
   };
   const float selectSource[4] = {0.2f, 0.6f, 0.4f, 0.7f}, selectToward = 0.5f;
   // Blue by hand: 0.4 is entry 102, squared 0.16. Half the way to 0.5 gives 0.33, which is entry
   // 84 of the inverse half. The root of 84 / 255 is 0.574, so the byte is 146.
   float blended = gammaLookup(selectSource[2], false);
   blended += (selectToward - blended) * 0.5f;
   const uint32_t selectZ = byte(gammaLookup(blended, true));

   // A row's `setup` binds programs, textures and constants. What it does not set stays from the
   // row before, and two rows use that, so the order must be kept. The mask is applied to the
   // pixel that was read, so `want` has zeros in the channels it leaves out.
   struct Row {
      const char *name;
      std::function<void()> setup;
      int x, y;
      uint32_t want, mask;   /* 0xRRGGBBAA, compared within one step where the mask has bits */
   } rows[] = {
      {"VideoBlackUnderTheFirstMatrixIsBlackWithAlphaOne",
       [&] {
          // The texel holds video black: luma 16 and both chroma values 128. Its alpha of 0.25
          // must not come through, since the conversion writes an alpha of one.
          quad(blitConvert(SVGA3D_G8R8_G8B8_UNORM, SVGA3D_R8G8B8A8_UNORM, 0, 0));
          texel(0, 128 / 255.0f, 16 / 255.0f, 128 / 255.0f, 0.25f);
       },
       32, 32, 0x000000FFu, 0xFFFFFFFFu},
      {"TheEvenFieldMovesRow101ToRow100",
       fieldBlit(1, 1, 101.75f),
       32, 32, 0x640000FFu, 0xFFFFFFFFu},
      {"TheOddFieldKeepsRow101",
       fieldBlit(1, 0, 101.75f),
       32, 32, 0x650000FFu, 0xFFFFFFFFu},
      {"TheOddFieldMovesRow100ToRow101",
       fieldBlit(1, 0, 100.75f),
       32, 32, 0x650000FFu, 0xFFFFFFFFu},
      {"WithoutFieldSelectTheParityChangesNothing",
       fieldBlit(0, 1, 101.75f),
       32, 32, 0x650000FFu, 0xFFFFFFFFu},
      {"PackedYUVColumnSixTakesY0",
       [&] {
          // One texel holds two pixels, with the first luma in red and the second in blue. Column
          // 6 shows 0.2 or 0x33 and column 7 shows 0.6 or 0x99. The row for column 7 has an empty
          // setup and draws the same things again.
          quad(blitConvert(SVGA3D_R8G8B8A8_UNORM, SVGA3D_R8_UNORM, 0, 0));
          texel(0, 0.2f, 0.4f, 0.6f, 0.8f);
       },
       6, 32, 0x3366CC00u, 0xFFFFFF00u},
      {"PackedYUVColumnSevenTakesY1", [&] {}, 7, 32, 0x9966CC00u, 0xFFFFFF00u},
      {"GammaSelectWritesTheExactColourForFactorOneAndTheSourceForZero",
       [&] {
          quad(UrgoShaders_SelectPS(1, 3));
          texel(0, selectSource[0], selectSource[1], selectSource[2], selectSource[3]);
          // The factors cover three cases at once: 1 for red writes the exact colour of 0.8, 0 for
          // green keeps the source's 0.6, and one half for blue goes through the lookup.
          texel(1, 1, 0, 0.5f, 0);
          std::vector<float> lookup(512 * 4, 0.0f);
          for (int i = 0; i < 256; i++) {
             // The values sit in the alpha channel, the one that the program reads. Texels 0 to
             // 255 hold the squares and 256 to 511 the roots, the same curves that gammaLookup
             // computes.
             lookup[i * 4 + 3] = ((float)i / 255) * ((float)i / 255);
             lookup[(256 + i) * 4 + 3] = std::sqrt((float)i / 255);
          }
          Image(nextSid++, 2, 512, 1, lookup.data());
          const float c[4][4] = {{selectToward, selectToward, selectToward, 1},
                                 {1, 1, 0, 0},
                                 {0.8f, 0.1f, 0.3f, 0},
                                 {0.5f, 0.5f, 0.5f, 0.5f}};
          Constants(&c[0][0], 4);
       },
       32, 32, 0xCC990000u | selectZ << 8 | byte(selectSource[3]), 0xFFFFFFFFu},
      {"TextureLookupReadsTheSecondTextureAtTheFirstsXAndOneHalf",
       [&] {
          quad(UrgoShaders_TextureLookupPS());
          texel(0, 0.3f, 0.9f, 0.9f, 1);
          /* 5 x 3: (0.3, 0.5) is the centre of texel (1, 1). */
          std::vector<float> second(5 * 3 * 4, 1.0f);
          const float marked[4] = {0.2f, 0.4f, 0.6f, 1};
          memcpy(&second[(1 * 5 + 1) * 4], marked, sizeof marked);
          Image(nextSid++, 1, 5, 3, second.data());
       },
       32, 32, 0x336699FFu, 0xFFFFFFFFu},
      {"LoadReadsTheTexelUnderThePixel",
       [&] {
          quad(UrgoShaders_LoadColorPS(URGO_RET_FLOAT));
          std::vector<float> t(kSize * kSize * 4);
          for (int y = 0; y < kSize; y++) {
             for (int x = 0; x < kSize; x++) {
                // Each texel carries its own column and row as bytes, so pixel (5, 7) has to read
                // 0x0507. Swapped axes or rows counted from the bottom would show at once.
                const float v[4] = {(float)x / 255, (float)y / 255, 0, 1};
                memcpy(&t[(y * kSize + x) * 4], v, sizeof v);
             }
          }
          Image(nextSid++, 0, kSize, kSize, t.data());
       },
       5, 7, 0x050700FFu, 0xFFFFFFFFu},
      {"MultisampleLoadReadsTheSampleTheConstantBufferNames",
       [&] {
          uint32_t sid = nextSid++;
          GLSurface *ms = GLSurface_CreateSurface(
             sid, SVGA3D_R8G8B8A8_UNORM, GLSURF_DIM_2D, 0, GLSURF_BIND_RT | GLSURF_BIND_SR,
             GLSURF_MISC_MULTISAMPLE, 1, 4, 0, kSize, kSize, 1, 1, 0);
          ASSERT_NE(ms, nullptr);
          made.push_back(ms);
          glManager.surfaces[sid + 1] = ms;
          GLTextureView *msTarget = View(GLVIEW_TYPE_RT, sid, SVGA3D_R8G8B8A8_UNORM);
          GLTextureView *msSource = View(GLVIEW_TYPE_SR, sid, SVGA3D_R8G8B8A8_UNORM);
          ASSERT_TRUE(msTarget != nullptr && msSource != nullptr);
          /* Each sample its own grey, written through the sample mask. */
          const char *greys[4] = {"0.1", "0.3", "0.5", "0.7"};
          for (uint32_t i = 0; i < 4; i++) {
             std::string text = std::string("FRAG\nDCL OUT[0], COLOR\nIMM FLT32 {") + greys[i] +
                                ", " + greys[i] + ", " + greys[i] +
                                ", 1}\n0: MOV OUT[0], IMM[0]\n1: END\n";
             // Defines a new program for each grey, and the sample mask of the draw confines it to
             // one sample. As in the resolve test, the first draw alone clears.
             quad(UrgoText_Parse(text.c_str(), nullptr, nullptr));
             shim.renderTargets[0] = msTarget;
             DrawQuad(i == 0, [i](Shim3DState *st) { st->rs.multiSampleMask = 1u << i; });
          }
          shim.renderTargets[0] = colour;
          quad(UrgoShaders_LoadMSColorPS(URGO_DIM_2DMS, URGO_RET_FLOAT));
          shim.shaderResources[1][0] = msSource;
          // Sample 3 holds the grey 0.7, which is 0xB3. The other samples have other greys, so an
          // index that was ignored would give another value.
          const uint32_t sample[4] = {3, 0, 0, 0};
          constantBuffer(sample);
       },
       32, 32, 0xB3B3B3FFu, 0xFFFFFFFFu},
      {"TheChangeMapPackSetsBitsZeroAndSevenAs129",
       [&] {
          /* 32 x 4 compare texels: group g reads columns 4g and 4g + 2 of rows 0 and 2. */
          quad(UrgoShaders_ChangeMapPackPS(), 0.5f / 32, 0.5f / 4);
          std::vector<float> t(32 * 4 * 4, 0.0f);
          // Row 0, column 0 belongs to group 0 and sets bit 0. Below, row 2, column 30 = 4 x 7 + 2
          // belongs to group 7 and sets bit 7. Together 1 + 128 = 129, or 0x81.
          t[0] = 1;
          t[(2 * 32 + 30) * 4] = 1;
          Image(nextSid++, 0, 32, 4, t.data());
          const float c[4] = {0, 0, 1.0f / 32, 1.0f / 4};
          Constants(c, 1);
       },
       32, 32, 0x81000000u, 0xFFFFFFFFu},
      {"DualSampleOfEqualBlocksIsZero",
       [&] {
          // Both textures hold the same 2 x 2 texels, so the comparison must find nothing. The row
          // after this one keeps the program and constants and replaces the textures.
          quad(UrgoShaders_DualSamplePS(), 0.25f, 0.25f);
          std::vector<float> t(2 * 2 * 4, 0.5f);
          Image(nextSid++, 0, 2, 2, t.data());
          Image(nextSid++, 1, 2, 2, t.data());
          const float c[4] = {0, 0, 0.5f, 0.5f};
          Constants(c, 1);
       },
       32, 32, 0x00000000u, 0xFFFFFFFFu},
      {"DualSampleSeesABlueOnlyChangeInXAlone",
       [&] {
          std::vector<float> t(2 * 2 * 4, 0.5f);
          Image(nextSid++, 0, 2, 2, t.data());
          // Raises the blue of texel (1, 1) from 0.5 to 0.75 in the second texture and nothing
          // else, so the pixel's red shows whether a change in one channel of one texel is
          // noticed.
          t[(1 * 2 + 1) * 4 + 2] = 0.75f;
          Image(nextSid++, 1, 2, 2, t.data());
       },
       32, 32, 0xFF000000u, 0xFFFFFFFFu},
      {"TransformMapsOneHalfToOneAndOneHalf",
       [&] {
          for (auto &sh : shim.shaders) {
             sh.id = -1;
          }
          program(0, UrgoShaders_TransformVS());
          // The pixel program halves the transformed coordinates, so that a value of 1 stays clear
          // of the target's upper limit: 1 is written as 0x80 and one half as 0x40.
          program(1, UrgoText_Parse("FRAG\nDCL IN[1], GENERIC[0], PERSPECTIVE\n"
                                    "DCL OUT[0], COLOR\nIMM FLT32 {0.5, 0, 1, 0}\n"
                                    "0: MUL OUT[0].xy, IN[1], IMM[0].xxxx\n"
                                    "1: MOV OUT[0].zw, IMM[0].yyyz\n2: END\n",
                                    nullptr, nullptr));
          float data[6 * 8];
          for (int i = 0; i < 6; i++) {
             float row[8] = {corners[i][0], corners[i][1], 0.5f, 1, 0.5f, 0.5f, 0, 0};
             memcpy(&data[i * 8], row, sizeof row);
          }
          vertices(data, 2);
          const float c[2][4] = {{2, 2, 0.5f, 0.25f}, {1, 1, 0, 0}};
          // Stage 0, the vertex stage, whose constants the transform reads. They join the block
          // that the rows before this one made.
          Constants(&c[0][0], 2, 0);
       },
       32, 32, 0x804000FFu, 0xFFFFFFFFu},
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      r.setup();
      ASSERT_FALSE(HasFatalFailure());
      DrawQuad();
      uint32_t got = PixelAt(r.x, r.y) & r.mask;
      EXPECT_TRUE(NearPixel(got, r.want)) << std::hex << got << " against " << r.want;
   }
}

/*
 * The stencil load keeps a fragment exactly when the source stencil ANDed
 * with CB[0][0].y is not 0: a first draw marks the survivors in the target's
 * stencil, a second paints where it is marked.
 */
TEST_F(GLBuiltinShaderTest, StencilLoadWithMaskFourKeepsExactlyTheTexelsWithBitTwo)
{
   Start();
   Targets(SVGA3D_D24_UNORM_S8_UINT);
   /* The source's stencil is its column number; depth 0.5 throughout. */
   GLSurface *source =
      Make(40, SVGA3D_D24_UNORM_S8_UINT, kSize, kSize, GLSURF_BIND_DS | GLSURF_BIND_SR);
   ASSERT_NE(source, nullptr);
   std::vector<uint32_t> texels(kSize * kSize);
   for (int y = 0; y < kSize; y++) {
      for (int x = 0; x < kSize; x++) {
         // The low 24 bits are the depth, 0x800000 being one half, and the top 8 bits the stencil.
         // The columns thus carry the stencil values 0 to 63.
         texels[y * kSize + x] = 0x800000u | (uint32_t)x << 24;
      }
   }
   WriteWhole(40, SVGA3D_D24_UNORM_S8_UINT, kSize, kSize, 4, texels.data());
   // This format views the stencil part of the D24S8 texture as an unsigned integer, which is what
   // the shader loads.
   shim.shaderResources[1][0] = View(GLVIEW_TYPE_SR, 40, SVGA3D_X24_G8_UINT);
   ASSERT_NE(shim.shaderResources[1][0], nullptr);
   GLSurface *cb = Make(41, SVGA3D_BUFFER, 256, 1, GLSURF_BIND_CB, GLSURF_DIM_BUFFER);
   ASSERT_NE(cb, nullptr);
   // The second word is CB[0][0].y, the mask of 4, so bit 2 of the stencil decides.
   const uint32_t mask[8] = {0, 4, 0, 0, 0, 0, 0, 0};
   GLState_BindBuffer(GLBUF_ARRAY, cb->glName);
   kesh_glBufferSubData(GL_ARRAY_BUFFER, 0, sizeof mask, mask);
   shim.constantBuffers[1][0] = {41, 0, 256};

   uint32_t *stencil = UrgoShaders_LoadStencilPS();
   QuadWith(stencil);
   UrgoProgram_Free(stencil);
   Shim3DDirtyState none = {};
   // Clears depth and stencil together, so that every mark found in the second draw was made by
   // the first.
   glShim3DBackendOps.ClearDepthStencilView(kContext, &shim, &none, shim.depthStencil, 0x6, 0,
                                            1.0f);
   // The stencil test passes everywhere and replaces the stencil with 1, so exactly the fragments
   // that the shader did not discard leave a mark.
   DrawQuad(true, [](Shim3DState *st) {
      st->rs.stencilEnable = 1;
      st->rs.stencilFunc = st->rs.ccwStencilFunc = kAlways;
      st->rs.stencilPass = st->rs.ccwStencilPass = kReplace;
      st->rs.stencilRef = 1;
   });
   uint32_t *flat = UrgoText_Parse("FRAG\nDCL OUT[0], COLOR\nIMM FLT32 {1, 0, 0, 1}\n"
                                   "0: MOV OUT[0], IMM[0]\n1: END\n",
                                   nullptr, nullptr);
   ASSERT_NE(flat, nullptr);
   PixelShader(3, flat);
   UrgoProgram_Free(flat);
   // DrawQuad clears the colour but not the stencil, so the marks survive into this draw, which
   // paints red where the stencil equals 1.
   DrawQuad(true, [](Shim3DState *st) {
      st->rs.stencilEnable = 1;
      st->rs.stencilFunc = st->rs.ccwStencilFunc = kEqual;
      st->rs.stencilRef = 1;
   });
   int wrong = 0;
   std::string where;
   for (int x = 0; x < kSize; x++) {
      // Columns with bit 2 set, 4 to 7, 12 to 15 and so on, must be red and the others black. The
      // source is the same in every row, so one row of the target is enough.
      bool want = (x & 4) != 0, got = (PixelAt(x, 20) >> 24) > 128;
      if (want != got) {
         wrong++;
         where += " " + std::to_string(x);
      }
   }
   EXPECT_EQ(wrong, 0) << "columns painted wrongly:" << where;
}

TEST_F(GLDrawSlotsTest, ADispatchWritesItsUAVAndTheNextDrawRebindsWhatItUsed)
{
   Start();
   Shaders();
   Targets();
   Define(4, kStoreCS);
   shim.shaders[SHIM3D_NUM_STAGES - 1].id = 4;
   ASSERT_NE(Make(41, SVGA3D_BUFFER, 64, 1, GLSURF_BIND_UA, GLSURF_DIM_BUFFER), nullptr);
   GLSurface *uav = glManager.surfaces[41 + 1];
   shim.computeUAViews[0] = View(GLVIEW_TYPE_UA, 41, SVGA3D_R32_TYPELESS, GLVIEW_DIM_BUFFEREX,
                                 0, 16, GLVIEW_UAV_RAW);
   ASSERT_NE(shim.computeUAViews[0], nullptr);
   ASSERT_NE(Make(50, SVGA3D_BUFFER, 1024, 1, GLSURF_BIND_CB, GLSURF_DIM_BUFFER), nullptr);
   shim.constantBuffers[0][0] = {50, 0, 256};
   Shim3DDirtyState dirty = AllDirty();
   // A draw comes first so that its constant buffer is bound. The dispatch then uses the same
   // binding points, which gives the next draw something to restore.
   EXPECT_EQ(GLDraw_Draw(kContext, &shim, &dirty, 3, 0), 0);
   dirty = {};
   GLDraw_Dispatch(kContext, &shim, &dirty, 1, 1, 1);
   ASSERT_EQ(kesh_glGetError(), (GLenum)GL_NO_ERROR) << log->Text();
   /* A UA buffer that is no shader resource waits for its texture fetches too. */
   EXPECT_EQ(uav->pendingBarriers, 0xFFFFu);
   EXPECT_EQ(ctx->resourcesWritten, 1);

   uint32_t words[4] = {};
   GLState_BindBuffer(GLBUF_COPY_READ, uav->glName);
   kesh_glGetBufferSubData(GL_COPY_READ_BUFFER, 0, sizeof words, words);
   // The shader stored at byte 4, so its two values are words 1 and 2.
   EXPECT_EQ(words[1], 42u);
   EXPECT_EQ(words[2], 153u);

   CallSpy::Install();
   Shim3DDirtyState none = {};
   EXPECT_EQ(GLDraw_Draw(kContext, &shim, &none, 3, 0), 0);
   // Nothing is dirty in this draw, so the bind can come only from the mark that the dispatch
   // left. The draw after it finds the mark gone and binds nothing.
   EXPECT_GT(CallSpy::bufferRanges, 0) << "the draw binds its constant buffer again";
   EXPECT_EQ(glDrawState.computeSent, 0);
   CallSpy::Reset();
   EXPECT_EQ(GLDraw_Draw(kContext, &shim, &none, 3, 0), 0);
   EXPECT_EQ(CallSpy::bufferRanges + CallSpy::uniformBases, 0) << "nothing changed since";
}

/*
 * A typed buffer view from element 5: where the host binds the range from
 * an aligned offset before it, the shader adds the rest, and the fetches
 * read elements 5 and 6 either way.
 */
TEST_F(GLDrawSlotsTest, ABufferViewPastItsStartReadsFromItsFirstElement)
{
   Start();
   Shaders();
   Targets();
   // Loads elements 0 and 1 of the typed buffer and stores them side by side at byte 0 of the raw
   // UA buffer, where the test can read both.
   Define(4, "COMP\nPROPERTY THREAD_GROUP_COUNT 1, 1, 1\nDCL UAV[0], RAW\n"
             "DCL RES[0], TYPED, BUFFER, UINT\nDCL TEMP[0..1]\nIMM INT32 {0, 1, 0, 0}\n"
             "0: LOAD TEMP[0], IMM[0].xxxx, RES[0]\n1: LOAD TEMP[1], IMM[0].yyyy, RES[0]\n"
             "2: MOV TEMP[0].y, TEMP[1].xxxx\n3: STORE_RAW UAV[0].xy, IMM[0].z, TEMP[0].xyxy\n"
             "4: RET\n");
   shim.shaders[SHIM3D_NUM_STAGES - 1].id = 4;
   ASSERT_NE(Make(41, SVGA3D_BUFFER, 64, 1, GLSURF_BIND_UA, GLSURF_DIM_BUFFER), nullptr);
   GLSurface *uav = glManager.surfaces[41 + 1];
   shim.computeUAViews[0] = View(GLVIEW_TYPE_UA, 41, SVGA3D_R32_TYPELESS, GLVIEW_DIM_BUFFEREX,
                                 0, 16, GLVIEW_UAV_RAW);
   ASSERT_NE(shim.computeUAViews[0], nullptr);
   GLSurface *src = Make(42, SVGA3D_BUFFER, 64, 1, GLSURF_BIND_SR, GLSURF_DIM_BUFFER);
   ASSERT_NE(src, nullptr);
   uint32_t values[16];
   for (uint32_t i = 0; i < 16; i++) {
      // Element i holds 10 x i, so a value that is read names the element it came from: a view
      // from element 5 has to give 50 and 60.
      values[i] = 10 * i;
   }
   GLState_BindBuffer(GLBUF_COPY_WRITE, src->glName);
   kesh_glBufferSubData(GL_COPY_WRITE_BUFFER, 0, sizeof values, values);
   // Elements are 4 bytes, so the views start at bytes 0, 20 and 32. A host that aligns such
   // ranges to 16 bytes takes the first and last as they are and needs the shader's help for the
   // middle one.
   for (uint32_t first : {0u, 5u, 8u}) {
      SCOPED_TRACE(first);
      GLTextureView *v = View(GLVIEW_TYPE_SR, 42, SVGA3D_R32_UINT, GLVIEW_DIM_BUFFER, first, 4);
      ASSERT_NE(v, nullptr);
      shim.shaderResources[SHIM3D_NUM_STAGES - 1][0] = v;
      Shim3DDirtyState dirty = AllDirty();
      GLDraw_Dispatch(kContext, &shim, &dirty, 1, 1, 1);
      ASSERT_EQ(kesh_glGetError(), (GLenum)GL_NO_ERROR) << log->Text();
      uint32_t words[2] = {};
      GLState_BindBuffer(GLBUF_COPY_READ, uav->glName);
      kesh_glGetBufferSubData(GL_COPY_READ_BUFFER, 0, sizeof words, words);
      EXPECT_EQ(words[0], 10 * first);
      EXPECT_EQ(words[1], 10 * (first + 1));
      shim.shaderResources[SHIM3D_NUM_STAGES - 1][0] = nullptr;
   }
}

/* The same for typed UA buffer views: a store at 0 lands at the first element. */
TEST_F(GLDrawSlotsTest, AUABufferViewPastItsStartWritesAtItsFirstElement)
{
   Start();
   Shaders();
   Targets();
   // Stores 77 at index 0 and 88 at index 1 of the view, so both the starting point and the step
   // between elements are seen.
   Define(4, "COMP\nPROPERTY THREAD_GROUP_COUNT 1, 1, 1\nDCL UAV[0], TYPED, BUFFER, UINT\n"
             "IMM INT32 {0, 1, 77, 88}\n0: STORE_UAV_TYPED UAV[0].xyzw, IMM[0].xxxx, IMM[0].zzzz\n"
             "1: STORE_UAV_TYPED UAV[0].xyzw, IMM[0].yyyy, IMM[0].wwww\n2: RET\n");
   shim.shaders[SHIM3D_NUM_STAGES - 1].id = 4;
   GLSurface *buf = Make(41, SVGA3D_BUFFER, 64, 1, GLSURF_BIND_UA, GLSURF_DIM_BUFFER);
   ASSERT_NE(buf, nullptr);
   for (uint32_t first : {0u, 5u, 9u}) {
      SCOPED_TRACE(first);
      // The buffer is zeroed for each view, and all 16 words are compared afterwards. A store at
      // the wrong element thus shows twice, where it landed and where it is missing.
      uint32_t zero[16] = {};
      GLState_BindBuffer(GLBUF_COPY_WRITE, buf->glName);
      kesh_glBufferSubData(GL_COPY_WRITE_BUFFER, 0, sizeof zero, zero);
      shim.computeUAViews[0] = View(GLVIEW_TYPE_UA, 41, SVGA3D_R32_UINT, GLVIEW_DIM_BUFFEREX,
                                    first, 4);
      ASSERT_NE(shim.computeUAViews[0], nullptr);
      Shim3DDirtyState dirty = AllDirty();
      GLDraw_Dispatch(kContext, &shim, &dirty, 1, 1, 1);
      ASSERT_EQ(kesh_glGetError(), (GLenum)GL_NO_ERROR) << log->Text();
      uint32_t words[16] = {};
      GLState_BindBuffer(GLBUF_COPY_READ, buf->glName);
      kesh_glGetBufferSubData(GL_COPY_READ_BUFFER, 0, sizeof words, words);
      for (uint32_t i = 0; i < 16; i++) {
         uint32_t want = i == first ? 77u : i == first + 1 ? 88u : 0u;
         EXPECT_EQ(words[i], want) << "element " << i;
      }
      shim.computeUAViews[0] = nullptr;
   }
}

TEST_F(GLDrawSlotsTest, AStippledStripGoesAsOnePointWithItsPositionsUnlessItIsWide)
{
   // Asks for a context without the compatibility profile, since the stipple programs are used in
   // a core profile. The host may still give another one, hence the check further down.
   Start({{"qel.gl.allowCompatProfile", "FALSE"}});
   FlatShaders();
   Targets();
   float positions[10 * 3];
   for (int i = 0; i < 10; i++) {
      positions[i * 3] = -0.9f + 0.18f * i;
      positions[i * 3 + 1] = (i & 1) ? 0.5f : -0.5f;
      positions[i * 3 + 2] = 0.5f;
   }
   // Fills the vertex buffer with exactly ten positions, 120 bytes. From an offset of 12 ten
   // positions would need 132, so the last row runs past the end and must fall back to drawing the
   // strip.
   ASSERT_NO_FATAL_FAILURE(Float3Positions(positions, sizeof positions));
   shim.topology = 4;
   shim.rs.linePattern = {1, 0, 0x00FF};
   // The stippled strip is sent as a single point, with its positions read by the program. `mode`
   // is therefore the sign of which path was taken.
   struct Row {
      const char *name;
      float width;
      uint32_t count;
      int32_t offset;
      GLenum mode;
   } rows[] = {
      {"TenPositionsAtWidthOneAreOnePoint", 1.0f, 10, 0, GL_POINTS},
      {"WidthTwoDrawsTheStrip", 2.0f, 10, 0, GL_LINE_STRIP},
      {"PositionsPastTheBufferDrawTheStrip", 1.0f, 10, 12, GL_LINE_STRIP},
   };
   /* A host without the line emulation draws the strip itself. */
   glManager.cadLines = 0;
   SlotSpy::Install();
   {
      shim.rs.lineWidth = 1.0f;
      Shim3DDirtyState dirty = AllDirty();
      GLDraw_Draw(kContext, &shim, &dirty, 10, 0);
      EXPECT_EQ(SlotSpy::drawArrays, 1);
      EXPECT_EQ(SlotSpy::lastMode, (GLenum)GL_LINE_STRIP);
   }
   SlotSpy::Remove();
   glManager.cadLines = 1;
   if (glManager.compatProfile) {
      GTEST_SKIP() << "the stipple programs are a core profile's";
   }
   SlotSpy::Install();
   for (const Row &r : rows) {
      shim.rs.lineWidth = r.width;
      shim.vertexBuffers[0].offset = r.offset;
      Shim3DDirtyState dirty = AllDirty();
      SlotSpy::drawArrays = 0;
      SlotSpy::lastMode = 0;
      GLDraw_Draw(kContext, &shim, &dirty, r.count, 0);
      EXPECT_EQ(SlotSpy::drawArrays, 1) << r.name << log->Text();
      EXPECT_EQ(SlotSpy::lastMode, r.mode) << r.name;
      EXPECT_EQ(kesh_glGetError(), (GLenum)GL_NO_ERROR) << r.name;
   }
}

/* Pixel rows of the guest's top-down target that have any lit pixel. */
std::vector<int>
LitRows(const std::vector<uint8_t> &px, int size)
{
   std::vector<int> rows;
   for (int y = 0; y < size; y++) {
      for (int x = 0; x < size; x++) {
         // One lit pixel is enough for a row, and the scan then moves on, so the result lists each
         // row once and in rising order and can be compared with an expected list.
         if (px[(y * size + x) * 4] > 128) {
            rows.push_back(y);
            break;
         }
      }
   }
   return rows;
}

/*
 * Ten collinear positions 5 pixels apart from x = 4.25, stippled 0x00FF,
 * in a D3D9 guest's pixel convention (centres on whole numbers), where
 * stipple lives: as one point through the strip program the pattern runs
 * on across the segments, a pixel lit when its distance from the start
 * taken modulo 16 is below 8; at width 2 the strip is drawn as lines 2
 * pixels wide, each 5-pixel segment inside the pattern's first 8 bits, so
 * solid.
 */
TEST_F(GLDrawSlotsTest, AStippledStripKeepsItsPatternAcrossSegmentsAndAtWidthTwoIsWide)
{
   Start({{"qel.gl.allowCompatProfile", "FALSE"}});
   FlatShaders();
   Targets();
   if (glManager.compatProfile) {
      GTEST_SKIP() << "the stipple programs are a core profile's";
   }
   const float x0 = 4.25f, step = 5.0f;
   struct Row {
      const char *name;
      float width, y;          /* window y of the strip, rows counted from the top */
      GLenum mode;
      std::vector<int> rows;   /* the lit rows */
      bool (*lit)(int x);      /* inside the strip's ends */
   } rows[] = {
      {"WidthOneRunsThePatternOnAcrossSegments", 1.0f, 32.25f, GL_POINTS, {32},
       [](int x) { return fmodf((float)x - 4.25f, 16.0f) < 8.0f; }},
      {"WidthTwoIsTwoRowsAndSolid", 2.0f, 31.75f, GL_LINE_STRIP, {31, 32},
       [](int) { return true; }},
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      float positions[10 * 3];
      for (int i = 0; i < 10; i++) {
         // Window coordinates to clip space. The ten points run from x = 4.25 to 4.25 + 45 = 49.25
         // on one level line.
         positions[i * 3] = (x0 + step * i) / 32.0f - 1.0f;
         positions[i * 3 + 1] = 1.0f - r.y / 32.0f;
         positions[i * 3 + 2] = 0.5f;
      }
      ASSERT_NO_FATAL_FAILURE(Float3Positions(positions, sizeof positions));
      Defaults();
      shim.topology = 4;
      shim.rs.linePattern = {1, 0, 0x00FF};
      shim.rs.lineWidth = r.width;
      ASSERT_NO_FATAL_FAILURE(ClearColour());
      // The hooks go in for the draw alone and come out again before the pixels are read.
      // Installing them anew for each row also clears the last mode.
      SlotSpy::Install();
      Shim3DDirtyState dirty = AllDirty();
      EXPECT_EQ(GLDraw_Draw(kContext, &shim, &dirty, 10, 0), 0);
      EXPECT_EQ(SlotSpy::lastMode, r.mode);
      SlotSpy::Remove();
      ASSERT_EQ(kesh_glGetError(), (GLenum)GL_NO_ERROR) << log->Text();
      std::vector<uint8_t> px = ReadColour();
      ASSERT_EQ(LitRows(px, kSize), r.rows);
      // Columns 5 to 47 are compared. The ends of the strip are left out, since where a line
      // starts and stops is not what this test is about.
      int first = (int)x0 + 1, last = (int)(x0 + step * 9) - 2;
      std::string wrong;
      for (int y : r.rows) {
         for (int x = first; x <= last; x++) {
            bool got = px[(y * kSize + x) * 4] > 128;
            // At width 1, column 12 is 7.75 from the start and lit, column 13 is 8.75 away and
            // dark, and column 21 is 16.75 away, which modulo 16 is 0.75 and lit again. If each
            // segment started the pattern over, all of them would be lit.
            if (got != r.lit(x)) {
               wrong += " (" + std::to_string(x) + "," + std::to_string(y) + ")";
            }
         }
      }
      EXPECT_EQ(wrong, "");
   }
}

/*
 * A DX10 guest's pixel centres are at half integers, as GL's are: the
 * generated line programs then land lines on the pixels GL's own rules
 * give, no half pixel lower or to the right. A horizontal line list of
 * width 2 at window y 32.25 from x 4.25 to 40.25 covers rows 31 and 32,
 * columns 4 to 39; a stippled strip (pattern solid) of width 1 at y 31.9
 * lights row 31.
 */
TEST_F(GLDrawSlotsTest, GeneratedLineProgramsAtHalfIntegerCentresLandOnGLsPixels)
{
   Start({{"qel.gl.allowCompatProfile", "FALSE"}});
   FlatShaders();
   Targets();
   if (glManager.compatProfile) {
      GTEST_SKIP() << "the line programs are a core profile's";
   }
   struct Row {
      const char *name;
      uint32_t topology;
      float width, y;
      bool stipple;
      uint16_t wantFlag;
      std::vector<int> rows;   /* the lit rows */
      int first, last;         /* lit columns on them; -1: not checked */
   } rows[] = {
      {"AWideLineListCoversGLsRowsAndColumns", 3, 2.0f, 32.25f, false, GLVARIANT_WIDE_LINES,
       {31, 32}, 4, 39},
      {"AStippledStripLightsGLsRow", 4, 1.0f, 31.9f, true, GLVARIANT_STIPPLE_STRIP, {31}, -1,
       -1},
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      // The centres from 4.5 to 39.5 lie between the two ends and the one at 40.5 does not, which
      // gives columns 4 to 39.
      const float x[2] = {4.25f, 40.25f};
      float positions[2 * 3];
      for (int i = 0; i < 2; i++) {
         positions[i * 3] = x[i] / 32.0f - 1.0f;
         positions[i * 3 + 1] = 1.0f - r.y / 32.0f;
         positions[i * 3 + 2] = 0.5f;
      }
      ASSERT_NO_FATAL_FAILURE(Float3Positions(positions, sizeof positions));
      Defaults();
      shim.topology = r.topology;
      shim.rs.pixelAtHalfInteger = 1;
      if (r.stipple) {
         // A pattern of all ones still goes through the stipple program but leaves no gaps, so the
         // row it lights can be checked without the pattern's own holes.
         shim.rs.linePattern = {1, 0, 0xFFFF};
      }
      shim.rs.lineWidth = r.width;
      ASSERT_NO_FATAL_FAILURE(ClearColour());
      ASSERT_NO_FATAL_FAILURE(DrawThroughVariant(2, r.wantFlag, "the generated line program"));
      std::vector<uint8_t> px = ReadColour();
      EXPECT_EQ(LitRows(px, kSize), r.rows);
      // The stippled row gives no columns, so just its rows are compared. The wide line is checked
      // over the full width, which also catches pixels lit beyond its ends.
      if (r.first >= 0) {
         std::string wrong;
         for (int y : r.rows) {
            for (int cx = 0; cx < kSize; cx++) {
               bool got = px[(y * kSize + cx) * 4] > 128;
               if (got != (cx >= r.first && cx <= r.last)) {
                  wrong += " (" + std::to_string(cx) + "," + std::to_string(y) + ")";
               }
            }
         }
         EXPECT_EQ(wrong, "");
      }
   }
}

/*
 * A point list whose vertex shader writes size 10 goes through the
 * point-sprite geometry program; centred at (32.25, 32.25) in a D3D9
 * guest's convention it covers the pixels whose whole-number centres lie
 * within 5 of it.
 */
TEST_F(GLDrawSlotsTest, APointOfSizeTenCoversTenByTenPixels)
{
   Start();
   // The size is written by the shader itself, so the sprite program has to take it from there and
   // not from a render state.
   FlatShaders("VERT\nDCL IN[0], POSITION\nDCL OUT[0], POSITION\nDCL OUT[1].x, PSIZE\n"
               "IMM FLT32 {10, 0, 0, 0}\n0: MOV OUT[0], IN[0]\n1: MOV OUT[1].x, IMM[0].xxxx\n"
               "2: RET\n");
   Targets();
   const float centre = 32.25f;
   const float position[3] = {centre / 32.0f - 1.0f, 1.0f - centre / 32.0f, 0.5f};
   ASSERT_NO_FATAL_FAILURE(Float3Positions(position, sizeof position));
   Defaults();
   shim.topology = 2;
   shim.rs.lineWidth = 1.0f;
   ASSERT_NO_FATAL_FAILURE(ClearColour());
   ASSERT_NO_FATAL_FAILURE(DrawThroughVariant(1, GLVARIANT_SPRITE_POINTS,
                                              "the program with the point-sprite geometry shader"));
   std::vector<uint8_t> px = ReadColour();
   int wrong = 0, covered = 0;
   for (int y = 0; y < kSize; y++) {
      for (int x = 0; x < kSize; x++) {
         // Centres on whole numbers from 28 to 37 lie within 5 of 32.25, ten in each direction,
         // which gives the 100 pixels. The column 27 is 5.25 away and the column 38 is 5.75.
         bool want = fabsf(x - centre) <= 5.0f && fabsf(y - centre) <= 5.0f;
         bool got = px[(y * kSize + x) * 4] > 128;
         covered += got;
         wrong += got != want;
      }
   }
   EXPECT_EQ(covered, 100);
   EXPECT_EQ(wrong, 0);
}

TEST_F(GLDrawSlotsTest, IndexedDrawsStartAtTheirFormatsByteOffset)
{
   Start();
   Shaders();
   Targets();
   ASSERT_NE(Make(61, SVGA3D_BUFFER, 256, 1, GLSURF_BIND_IB, GLSURF_DIM_BUFFER), nullptr);
   // The expected byte is the buffer's offset plus the start index times the index size: 6 + 4 x 2
   // = 14, 8 + 3 x 4 = 20 and 2 + 5 x 1 = 7. Without an index buffer both are ignored and the draw
   // starts at 0.
   struct Row {
      const char *name;
      int32_t sid;
      uint32_t format, offset, start;
      GLenum type;
      uintptr_t byteOffset;
   } rows[] = {
      {"SixteenBitAtOffsetSixFromIndexFour", 61, SVGA3D_R16_UINT, 6, 4, GL_UNSIGNED_SHORT, 14},
      {"ThirtyTwoBit", 61, SVGA3D_R32_UINT, 8, 3, GL_UNSIGNED_INT, 20},
      {"AnyOtherFormatIsBytes", 61, SVGA3D_R8_UINT, 2, 5, GL_UNSIGNED_BYTE, 7},
      {"NoIndexBufferDrawsTheDefaultOneFromZero", -1, SVGA3D_R16_UINT, 6, 4, GL_UNSIGNED_BYTE,
       0},
   };
   SlotSpy::Install();
   for (const Row &r : rows) {
      shim.indexBuffer = {r.sid, 0, r.offset, 0, r.format};
      Shim3DDirtyState dirty = AllDirty();
      SlotSpy::drawElements = 0;
      GLDraw_DrawIndexed(kContext, &shim, &dirty, 3, r.start, 0);
      EXPECT_EQ(SlotSpy::drawElements, 1) << r.name;
      EXPECT_EQ(SlotSpy::lastType, r.type) << r.name;
      EXPECT_EQ(SlotSpy::lastOffset, r.byteOffset) << r.name;
   }
}

TEST_F(GLDrawSlotsTest, PatchListsDrawAsTheirShadersAllow)
{
   Start();
   // The shaders are empty: only whether a geometry or a domain shader is bound decides the mode.
   // They are locals, and TearDown clears the pointers to them that the table below leaves in the
   // manager.
   GLShader gs = {}, ds = {};
   // A patch list of n control points is topology 10 + n, so 13 has three, 16 six and 30 twenty.
   // Sizes that match a GL primitive become that primitive for a geometry shader, and others stay
   // patches.
   struct Row {
      const char *name;
      uint32_t topology;
      GLShader *geometry, *domain;
      GLenum mode;
   } rows[] = {
      {"ThreeControlPointsIntoAGeometryShaderAreTriangles", 13, &gs, nullptr, GL_TRIANGLES},
      {"OneIsPoints", 11, &gs, nullptr, GL_POINTS},
      {"SixAreTrianglesWithAdjacency", 16, &gs, nullptr, GL_TRIANGLES_ADJACENCY},
      {"TwentyArePatches", 30, &gs, nullptr, GL_PATCHES},
      {"ADomainShaderAlwaysTakesPatches", 13, &gs, &ds, GL_PATCHES},
      {"NeitherShaderDrawsPoints", 13, nullptr, nullptr, GL_POINTS},
      {"ATriangleListStaysOne", 1, &gs, &ds, GL_TRIANGLES},
   };
   for (const Row &r : rows) {
      glManager.boundShaders[URGO_STAGE_GEOM] = r.geometry;
      glManager.boundShaders[URGO_STAGE_DOMA] = r.domain;
      EXPECT_EQ(GLStreamOut_PrimitiveMode(r.topology), r.mode) << r.name;
   }
}

TEST_F(GLDrawSlotsTest, AnIndirectDrawFromAnUndefinedSurfaceIsSkipped)
{
   Start();
   Shaders();
   Targets();
   ASSERT_NE(Make(62, SVGA3D_BUFFER, 64, 1, GLSURF_BIND_VB, GLSURF_DIM_BUFFER), nullptr);
   GLSurface *args = glManager.surfaces[62 + 1];
   // The four words GL expects: vertex count, instance count, first vertex and base instance.
   uint32_t draw[4] = {3, 1, 0, 0};
   GLState_BindBuffer(GLBUF_ARRAY, args->glName);
   kesh_glBufferSubData(GL_ARRAY_BUFFER, 0, sizeof draw, draw);
   SlotSpy::Install();
   Shim3DDirtyState dirty = AllDirty();
   // Surface 77 does not exist. The state has been sent by the time this is found out, so the
   // skipped draw still has to take its marker back and leave rasterization on.
   GLDraw_DrawInstancedIndirect(kContext, &shim, &dirty, 77, 0);
   EXPECT_EQ(SlotSpy::drawIndirect, 0);
   EXPECT_EQ(glDrawState.stateSent, 0);
   EXPECT_FALSE(kesh_glIsEnabled(GL_RASTERIZER_DISCARD));
   // Nothing is dirty for the second draw: the skipped one has already sent the state, and this
   // one shows that it can be built upon.
   Shim3DDirtyState none = {};
   GLDraw_DrawInstancedIndirect(kContext, &shim, &none, 62, 0);
   EXPECT_EQ(SlotSpy::drawIndirect, 1);
   EXPECT_EQ(kesh_glGetError(), (GLenum)GL_NO_ERROR);
   /* The dispatch's twin skips too and leaves GL without error. */
   GLDraw_DispatchIndirect(kContext, &shim, &none, 77, 0);
   EXPECT_EQ(kesh_glGetError(), (GLenum)GL_NO_ERROR);
}

TEST_F(GLDrawSlotsTest, FenceWaitsLoopWhileTheyTimeOutAndSignalledPollsDeleteTheFence)
{
   Start();
   SlotSpy::Install();
   struct Row {
      const char *name;
      int timeouts;
      int waits;
   } rows[] = {{"ASignalledFenceWaitsOnce", 0, 1}, {"TwoTimeoutsMakeThreeWaits", 2, 3}};
   for (const Row &r : rows) {
      uint64_t fence = GLDraw_CreateFence();
      ASSERT_NE(fence, 0u);
      /* The GPU has passed the fence: only the spy's timeouts make the wait repeat. */
      kesh_glFinish();
      SlotSpy::clientWaits = SlotSpy::deleteSyncs = 0;
      SlotSpy::timeoutsLeft = r.timeouts;
      // A wait that times out is repeated, so there is one wait more than there were timeouts. The
      // fence is deleted once, after the wait that succeeded.
      GLDraw_WaitFence(fence);
      EXPECT_EQ(SlotSpy::clientWaits, r.waits) << r.name;
      EXPECT_EQ(SlotSpy::deleteSyncs, 1) << r.name;
   }

   uint64_t fence = GLDraw_CreateFence();
   SlotSpy::deleteSyncs = 0;
   // Makes the fence look unfinished whatever the GPU has done. A poll then reports false and must
   // keep the fence, since the caller will poll it again; the successful poll below deletes it.
   SlotSpy::forcedSyncStatus = GL_UNSIGNALED;
   EXPECT_FALSE(GLDraw_PollFence(fence));
   EXPECT_EQ(SlotSpy::deleteSyncs, 0);
   auto isSync = HostGL<PFNGLISSYNCPROC>("glIsSync");
   EXPECT_TRUE(isSync((GLsync)(uintptr_t)fence)) << "an unsignalled fence stays alive";
   SlotSpy::forcedSyncStatus = 0;
   kesh_glFinish();
   EXPECT_TRUE(GLDraw_PollFence(fence));
   EXPECT_EQ(SlotSpy::deleteSyncs, 1);
   EXPECT_FALSE(isSync((GLsync)(uintptr_t)fence));
}

TEST_F(GLDrawSlotsTest, ADeviceLostDuringAWaitIsReportedOnce)
{
   Start({{"kesh.GLX_ARB_create_context_robustness", "1"}});
   // The check for a lost device runs only with recovery enabled. TearDown puts back the value
   // that the fixture saved.
   glManager.resetRecovery = 1;
   glManager.deviceLost = 0;
   uint32_t pendingBefore = qelGlobals.pendingEvents;
   // Cleared so that the event bit found at the end was raised by this test. The old events are
   // put back afterwards because the variable is global.
   qelGlobals.pendingEvents = 0;
   SlotSpy::Install();
   struct Row {
      const char *name;
      GLenum status;
      bool lost;
   } rows[] = {
      {"NoResetReportsNothing", GL_NO_ERROR, false},
      {"AGuiltyResetIsALoss", GL_GUILTY_CONTEXT_RESET, true},
      {"ALaterWaitDoesNotReportAgain", GL_INNOCENT_CONTEXT_RESET, true},
   };
   for (const Row &r : rows) {
      SlotSpy::resetStatus = r.status;
      // Waiting on a fence is where the reset status is looked at. The fence is signalled
      // normally; the loss comes from the hook's answer alone.
      GLDraw_WaitFence(GLDraw_CreateFence());
      EXPECT_EQ(glManager.deviceLost != 0, r.lost) << r.name;
   }
   // Three waits make two checks: the first finds nothing, the second finds the loss, and the
   // third does not ask again. This is also why the log has one line and not two.
   EXPECT_EQ(SlotSpy::resetStatusCalls, 2) << "the check stops once the loss is known";
   EXPECT_EQ(log->CountLines("-- OpenGL Device Lost: (8253) -- \n"), 1u) << log->Text();
   EXPECT_EQ(qelGlobals.pendingEvents & 0x10u, 0x10u);
   qelGlobals.pendingEvents = pendingBefore;
}

TEST_F(GLDrawSlotsTest, BufferRegionCopiesMoveTheBoxWidthFromSourceXToX)
{
   Start();
   GLSurface *a = Make(70, SVGA3D_BUFFER, 64, 1, GLSURF_BIND_VB, GLSURF_DIM_BUFFER);
   GLSurface *b = Make(71, SVGA3D_BUFFER, 64, 1, GLSURF_BIND_VB, GLSURF_DIM_BUFFER);
   ASSERT_TRUE(a && b);
   uint8_t src[64], zero[64] = {};
   for (int i = 0; i < 64; i++) {
      // No source byte is 0, so copied bytes cannot be mistaken for the zeros of the destination.
      src[i] = (uint8_t)(i + 1);
   }
   GLState_BindBuffer(GLBUF_ARRAY, a->glName);
   kesh_glBufferSubData(GL_ARRAY_BUFFER, 0, 64, src);
   GLState_BindBuffer(GLBUF_ARRAY, b->glName);
   kesh_glBufferSubData(GL_ARRAY_BUFFER, 0, 64, zero);
   RenderOpsImageId ia = {70, 0, 0}, ib = {71, 0, 0};
   // The box names the destination x, the size and then the source x: nine bytes from 5 on,
   // holding 6 to 14, go to bytes 20 to 28. The other bytes of the destination have to stay 0.
   SVGA3dCopyBox box = {20, 0, 0, 9, 1, 1, 5, 0, 0};
   Shim3DDirtyState none = {};
   GLDraw_CopyRegion(kContext, &shim, &none, &ia, &ib, &box, 0);
   uint8_t got[64] = {};
   GLState_BindBuffer(GLBUF_COPY_READ, b->glName);
   kesh_glGetBufferSubData(GL_COPY_READ_BUFFER, 0, 64, got);
   uint8_t want[64] = {};
   memcpy(want + 20, src + 5, 9);
   EXPECT_EQ(memcmp(got, want, 64), 0);

   /* The whole-surface copies give the same bytes as the source. */
   GLDraw_CopySurface(kContext, &shim, &none, 70, 71);
   GLState_BindBuffer(GLBUF_COPY_READ, b->glName);
   kesh_glGetBufferSubData(GL_COPY_READ_BUFFER, 0, 64, got);
   EXPECT_EQ(memcmp(got, src, 64), 0);
}

// Writes a single 7 at byte 0 of UAV 1. The draw exists to mark the buffer as written by a shader;
// its colour output is not looked at.
const char kUAVWritingPS[] = "FRAG\nDCL OUT[0], COLOR\nDCL UAV[1], RAW\n"
                            "IMM INT32 {0, 7, 0, 0}\n"
                            "0: STORE_RAW UAV[1].x, IMM[0].x, IMM[0].y\n"
                            "1: MOV OUT[0], IMM[0]\n2: RET\n";

/* A red triangle (x, y, z, w, r, g, b, a) covering the whole target. */
const float kCoveringTriangle[3 * 8] = {-1, -1, 0.5f, 1, 1, 0, 0, 1, 3,  -1, 0.5f, 1,
                                        1,  0,  0,    1, -1, 3, 0.5f, 1, 1, 0,  0, 1};

/*
 * A pixel shader writing 0x700 + z at (0, 0, z) of a UA view, z = 0 to 7,
 * through graphics UAV slot 1 (the context's first UAV slot).
 */
const char kVolumeWritingPS[] =
   "FRAG\nDCL OUT[0], COLOR\nDCL UAV[1], TYPED, 3D, UINT\n"
   "IMM INT32 {0, 0, 0, 1792}\nIMM INT32 {0, 0, 1, 1793}\nIMM INT32 {0, 0, 2, 1794}\n"
   "IMM INT32 {0, 0, 3, 1795}\nIMM INT32 {0, 0, 4, 1796}\nIMM INT32 {0, 0, 5, 1797}\n"
   "IMM INT32 {0, 0, 6, 1798}\nIMM INT32 {0, 0, 7, 1799}\n"
   "0: STORE_UAV_TYPED UAV[1].xyzw, IMM[0].xyzz, IMM[0].wwww\n"
   "1: STORE_UAV_TYPED UAV[1].xyzw, IMM[1].xyzz, IMM[1].wwww\n"
   "2: STORE_UAV_TYPED UAV[1].xyzw, IMM[2].xyzz, IMM[2].wwww\n"
   "3: STORE_UAV_TYPED UAV[1].xyzw, IMM[3].xyzz, IMM[3].wwww\n"
   "4: STORE_UAV_TYPED UAV[1].xyzw, IMM[4].xyzz, IMM[4].wwww\n"
   "5: STORE_UAV_TYPED UAV[1].xyzw, IMM[5].xyzz, IMM[5].wwww\n"
   "6: STORE_UAV_TYPED UAV[1].xyzw, IMM[6].xyzz, IMM[6].wwww\n"
   "7: STORE_UAV_TYPED UAV[1].xyzw, IMM[7].xyzz, IMM[7].wwww\n"
   "8: MOV OUT[0], IMM[0]\n9: RET\n";

/*
 * A draw's pixel shader writing every z of a UA view of some slices of a
 * volume: only the view's slices change, each at its own z, from the
 * view's first slice on, whether the view starts inside the volume or at
 * its slice 0.
 */
TEST_F(GLDrawSlotsTest, APixelShaderWritingAVolumeUAViewTouchesOnlyItsSlices)
{
   Start();
   ColourShaders();
   Define(2, kVolumeWritingPS);
   Targets();
   VertexBuffer(kCoveringTriangle, 3);
   const uint32_t w = 4, h = 4, depth = 8, sid = 66;
   // Created directly because Make cannot give a depth; it is registered by hand in the same two
   // places.
   GLSurface *vol = GLSurface_CreateSurface(sid, SVGA3D_R32_UINT, GLSURF_DIM_3D, 0,
                                            GLSURF_BIND_SR | GLSURF_BIND_UA, 0, 1, 0, 0, w, h,
                                            depth, 1, 0);
   ASSERT_NE(vol, nullptr);
   made.push_back(vol);
   glManager.surfaces[sid + 1] = vol;
   const struct {
      const char *name;
      uint32_t first, count;
   } rows[] = {{"SlicesTwoAndThree", 2, 2}, {"TwoSlicesFromSliceZero", 0, 2}};
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      std::vector<uint32_t> texels(w * h * depth);
      for (uint32_t i = 0; i < texels.size(); i++) {
         // Every texel starts with a value of its own, none of which falls in the range the shader
         // writes, so an overwritten or misplaced texel can be told from an untouched one.
         texels[i] = 0xA000 + i;
      }
      kesh_glActiveTexture(GL_TEXTURE0);
      kesh_glBindTexture(GL_TEXTURE_3D, vol->glName);
      GLState_SetUnpackRowLength(0, 0);
      kesh_glTexSubImage3D(GL_TEXTURE_3D, 0, 0, 0, 0, w, h, depth, GL_RED_INTEGER,
                           GL_UNSIGNED_INT, texels.data());
      // The view covers `count` slices from `first`. The shader also writes at z values beyond
      // that range, and those stores must have no effect on the rest of the volume.
      GLTextureView *v = GLTextureView_CreateEx(GLVIEW_TYPE_UA, sid, SVGA3D_R32_UINT,
                                                GLVIEW_DIM_3D, 0, 1, r.first, r.count, 0, 0, 0,
                                                0, 0, 0, 0);
      ASSERT_NE(v, nullptr);
      views.push_back(v);
      Defaults();
      shim.topology = 1;
      shim.rs.lineWidth = 1.0f;
      // Entry 0 of the context's views with a first slot of 1 is UAV 1, the one that the shader
      // stores to.
      shim.uaViews[0] = v;
      shim.firstUASlot = 1;
      Shim3DDirtyState dirty = AllDirty();
      GLDraw_Draw(kContext, &shim, &dirty, 3, 0);
      ASSERT_EQ(kesh_glGetError(), (GLenum)GL_NO_ERROR) << log->Text();
      // Image stores are not ordered against later reads by themselves, so without this barrier
      // the read-back could return the old texels.
      kesh_glMemoryBarrier(GL_ALL_BARRIER_BITS);
      std::vector<uint32_t> got(texels.size(), 0xDEAD);
      kesh_glActiveTexture(GL_TEXTURE0);
      kesh_glBindTexture(GL_TEXTURE_3D, vol->glName);
      kesh_glGetTexImage(GL_TEXTURE_3D, 0, GL_RED_INTEGER, GL_UNSIGNED_INT, got.data());
      kesh_glBindTexture(GL_TEXTURE_3D, 0);
      for (uint32_t z = 0; z < depth; z++) {
         for (uint32_t i = 0; i < w * h; i++) {
            // Texel (0, 0) alone is written in each slice of the view, and z counts from the
            // view's first slice: in the view of slices 2 and 3, slice 3 receives 0x701.
            bool written = i == 0 && z >= r.first && z < r.first + r.count;
            EXPECT_EQ(got[z * w * h + i], written ? 0x700 + z - r.first : texels[z * w * h + i])
               << "texel " << i % w << "," << i / w << " of slice " << z;
         }
      }
      shim.uaViews[0] = nullptr;
      shim.firstUASlot = -1;
   }
}

/* glMemoryBarrier calls of the draws, by whether they carry the vertex-attribute bit. */
struct BarrierSpy {
   static inline int vertexBarriers, others;
   static inline decltype(kesh_glMemoryBarrier) real;
   // Sorts the calls and passes them on, so that the buffer written by one draw is really ready
   // for the next.
   static void Barrier(GLbitfield bits)
   {
      if (bits & GL_VERTEX_ATTRIB_ARRAY_BARRIER_BIT) {
         vertexBarriers++;
      } else {
         others++;
      }
      real(bits);
   }
};

TEST_F(GLDrawSlotsTest, AUAVWrittenSurfaceUsedAsVertexBufferGetsOneBarrierBeforeItsFirstDraw)
{
   Start();
   Shaders();
   Define(2, kUAVWritingPS);
   Targets();
   const auto &tri = kCoveringTriangle;
   // One buffer in both roles: the first draw writes it through a UA view, and the later draws
   // read their vertices from it.
   GLSurface *vb = Make(64, SVGA3D_BUFFER, sizeof tri, 1, GLSURF_BIND_VB | GLSURF_BIND_UA,
                        GLSURF_DIM_BUFFER);
   ASSERT_NE(vb, nullptr);
   GLState_BindBuffer(GLBUF_ARRAY, vb->glName);
   kesh_glBufferSubData(GL_ARRAY_BUFFER, 0, sizeof tri, tri);
   shim.uaViews[0] = View(GLVIEW_TYPE_UA, 64, SVGA3D_R32_TYPELESS, GLVIEW_DIM_BUFFEREX, 0,
                          sizeof tri / 4, GLVIEW_UAV_RAW);
   ASSERT_NE(shim.uaViews[0], nullptr);
   shim.firstUASlot = 1;

   BarrierSpy::vertexBarriers = BarrierSpy::others = 0;
   BarrierSpy::real = kesh_glMemoryBarrier;
   // Hooked by hand and not undone in TearDown, so there must be no way out of the test before the
   // pointer is put back. Between here and there use EXPECT and not ASSERT.
   kesh_glMemoryBarrier = BarrierSpy::Barrier;
   Shim3DDirtyState dirty = AllDirty();
   GLDraw_Draw(kContext, &shim, &dirty, 3, 0);
   EXPECT_EQ(BarrierSpy::others, 1) << "the UAV write's own barrier, once";
   EXPECT_EQ(BarrierSpy::vertexBarriers, 0);
   // The draw issued a barrier of its own for the write, but the vertex-attribute one stays owed,
   // because nothing has read the buffer as vertices yet.
   EXPECT_EQ(vb->pendingBarriers & GL_VERTEX_ATTRIB_ARRAY_BARRIER_BIT,
             (uint32_t)GL_VERTEX_ATTRIB_ARRAY_BARRIER_BIT);

   /* The written buffer now feeds the vertices, with no UAV bound. */
   shim.uaViews[0] = nullptr;
   shim.firstUASlot = -1;
   Shaders();
   layout = {};
   layout.elements[0] = {0, 0, SVGA3D_R32G32B32A32_FLOAT, 0, 0, 0};
   // The colour lies 16 bytes into the vertex and feeds register 3, where kVS reads it. Shaders
   // has just put that shader back.
   layout.elements[1] = {0, 16, SVGA3D_R32G32B32A32_FLOAT, 0, 0, 3};
   layout.count = 2;
   layout.slotMask = 1;
   layout.highestRegister = 3;
   layout.definedByGuest = 1;
   shim.elementLayout = &layout;
   shim.vertexBuffers[0] = {64, 32, 0, 0};
   // Both draws have everything dirty. The first settles the debt with one barrier, and the second
   // finds it settled and issues none, although it looks at the same bindings.
   for (int draw = 0; draw < 2; draw++) {
      BarrierSpy::vertexBarriers = BarrierSpy::others = 0;
      Shim3DDirtyState d = AllDirty();
      GLDraw_Draw(kContext, &shim, &d, 3, 0);
      EXPECT_EQ(BarrierSpy::vertexBarriers, draw == 0 ? 1 : 0) << "draw " << draw;
      EXPECT_EQ(BarrierSpy::others, 0) << "draw " << draw;
   }
   kesh_glMemoryBarrier = BarrierSpy::real;
   EXPECT_EQ(kesh_glGetError(), (GLenum)GL_NO_ERROR);
}

TEST_F(GLDrawSlotsTest, ShadersAndViewsDefineThroughTheBackendSlots)
{
   Start();
   Targets(SVGA3D_D24_UNORM_S8_UINT);
   const Shim3DBackendOps &b = glShim3DBackendOps;
   uint32_t *w = UrgoText_Parse(kVS, nullptr, nullptr);
   ASSERT_NE(w, nullptr);
   // The program type is taken from the low bits of the program's second word, so the slot gets
   // the type that the text itself declares.
   b.DefineShaderURGO(w[1] & 0xF, 7, w, nullptr);
   GLShader *first = glManager.shaders[7 + 1];
   ASSERT_NE(first, nullptr);
   EXPECT_NE(first->bodyText, nullptr);
   /* Bound, then redefined at the same id: the old one is unbound and replaced. */
   glManager.boundShaders[0] = first;
   glManager.dirtyState.flags = 0;
   b.DefineShaderURGO(w[1] & 0xF, 7, w, nullptr);
   UrgoProgram_Free(w);
   EXPECT_EQ(glManager.boundShaders[0], nullptr);
   EXPECT_NE(glManager.dirtyState.flags & SHIM3D_DIRTY_SHADERS, 0u);
   ASSERT_NE(glManager.shaders[7 + 1], nullptr);
   b.DestroyShader(7);
   EXPECT_EQ(glManager.shaders[7 + 1], nullptr);

   // The descriptors are the guest's form of a view. The last row passes 0x102 as flags and
   // expects 2, so bits above the low byte must not reach the view.
   struct Row {
      const char *name;
      Shim3DViewDesc desc;
      uint32_t viewType;
      uint8_t depthStencilFlags;
   } rows[] = {
      {"AShaderResourceView", {SHIM3D_VIEW_SR, 20, SVGA3D_R8G8B8A8_UNORM, 0, SHIM3D_DIM_TEXTURE2D,
                               {0, 1, 0, 1, 0, 0, 0}, 0},
       GLVIEW_TYPE_SR, 0},
      {"ARenderTargetView", {SHIM3D_VIEW_RT, 20, SVGA3D_R8G8B8A8_UNORM, 0, SHIM3D_DIM_TEXTURE2D,
                             {0, 1, 0, 1, 0, 0, 0}, 0},
       GLVIEW_TYPE_RT, 0},
      {"ADepthViewKeepsTheLowByteOfItsFlags",
       {SHIM3D_VIEW_DS, 21, SVGA3D_D24_UNORM_S8_UINT, 0, SHIM3D_DIM_TEXTURE2D,
        {0, 1, 0, 1, 0, 0, 0x102}, 0},
       GLVIEW_TYPE_DS, 2},
   };
   for (const Row &r : rows) {
      GLTextureView *v = (GLTextureView *)b.DefineView(&r.desc);
      ASSERT_NE(v, nullptr) << r.name;
      EXPECT_EQ(v->viewType, r.viewType) << r.name;
      EXPECT_EQ(v->surface, glManager.surfaces[r.desc.sid + 1]) << r.name;
      EXPECT_EQ(v->depthStencilFlags, r.depthStencilFlags) << r.name;
      EXPECT_EQ(b.DestroyView(v, 0), 0) << r.name;
   }
}

/* The context copies between 16 x 16 RGBA8 textures against the same copies done on the CPU. */
TEST_F(GLDrawSlotsTest, TextureCopiesThroughTheContextSlotsMatchTheCPUCopy)
{
   Start();
   constexpr uint32_t N = 16;
   GLSurface *a = Make(80, SVGA3D_R8G8B8A8_UNORM, N, N, GLSURF_BIND_SR | GLSURF_BIND_RT);
   GLSurface *b = Make(81, SVGA3D_R8G8B8A8_UNORM, N, N, GLSURF_BIND_SR | GLSURF_BIND_RT);
   ASSERT_TRUE(a && b);
   // Both helpers go around the copies under test and set the row length and buffer bindings they
   // depend on, because a copy may leave either changed. A buffer still bound would make GL take
   // the pointer for an offset.
   auto upload = [](GLSurface *s, const std::vector<uint32_t> &px) {
      kesh_glBindTexture(GL_TEXTURE_2D, s->glName);
      GLState_SetUnpackRowLength(0, 0);
      /* The copies may leave a staging buffer bound for unpacking. */
      GLState_BindBuffer(GLBUF_PIXEL_UNPACK, 0);
      kesh_glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, N, N, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
   };
   auto download = [](GLSurface *s) {
      std::vector<uint32_t> px(N * N);
      kesh_glBindTexture(GL_TEXTURE_2D, s->glName);
      GLState_SetPackRowLength(0);
      GLState_BindBuffer(GLBUF_PIXEL_PACK, 0);
      kesh_glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
      return px;
   };
   std::vector<uint32_t> src(N * N), dst0(N * N, 0x11223344u);
   for (uint32_t i = 0; i < N * N; i++) {
      // The multiplication scatters the index over the low 24 bits, and the top byte is set for an
      // opaque alpha. Neighbouring texels differ strongly, so a copy that is off by one row or
      // column shows.
      src[i] = 0xFF000000u | i * 2654435761u >> 8;
   }
   /* What a copy of box (sx, sy, w, h) to (dx, dy) does to `into`. */
   auto cpuCopy = [](const std::vector<uint32_t> &from, std::vector<uint32_t> into, uint32_t sx,
                     uint32_t sy, uint32_t dx, uint32_t dy, uint32_t w, uint32_t h) {
      // The source is copied first and `into` arrives by value, so the result is right even when
      // source and destination are the same image, and the caller's vectors stay unchanged for the
      // next row.
      std::vector<uint32_t> copy = from;
      for (uint32_t y = 0; y < h; y++) {
         for (uint32_t x = 0; x < w; x++) {
            into[(dy + y) * N + dx + x] = copy[(sy + y) * N + sx + x];
         }
      }
      return into;
   };
   RenderOpsImageId ia = {80, 0, 0}, ib = {81, 0, 0};
   // Each row names the same copy twice: as a call to a slot, and as the six numbers that cpuCopy
   // works from. `intoSource` marks the row whose destination is the source image, and that image
   // is compared instead of the other.
   struct Row {
      const char *name;
      void (*copy)(Shim3DState *shim, const RenderOpsImageId *ia, const RenderOpsImageId *ib);
      bool intoSource;
      uint32_t sx, sy, dx, dy, w, h;
   } rows[] = {
      {"RegionToPointCopiesTheSourceBox",
       [](Shim3DState *s, const RenderOpsImageId *x, const RenderOpsImageId *y) {
          SVGA3dBox sb = {2, 3, 0, 5, 4, 1}, db = {9, 10, 0, 5, 4, 1};
          Shim3DDirtyState d = {};
          GLDraw_CopyRegionToPoint(kContext, s, &d, x, y, &sb, &db);
       },
       false, 2, 3, 9, 10, 5, 4},
      {"RegionCopiesItsCopyBox",
       [](Shim3DState *s, const RenderOpsImageId *x, const RenderOpsImageId *y) {
          // A copy box lists the destination first and the source last: a 7 x 6 block from (4, 1)
          // to (0, 8). The columns of the row put the source first.
          SVGA3dCopyBox box = {0, 8, 0, 7, 6, 1, 4, 1, 0};
          Shim3DDirtyState d = {};
          GLDraw_CopyRegion(kContext, s, &d, x, y, &box, 0);
       },
       false, 4, 1, 0, 8, 7, 6},
      {"InsideOneSubresourceCopiesWithinTheSource",
       [](Shim3DState *s, const RenderOpsImageId *x, const RenderOpsImageId *) {
          SVGA3dCopyBox box = {8, 8, 0, 4, 4, 1, 1, 1, 0};
          // The last argument says that source and destination are one subresource, and both ids
          // are the same. The two 4 x 4 blocks, at (1, 1) and (8, 8), do not overlap.
          Shim3DDirtyState d = {};
          GLDraw_CopyRegion(kContext, s, &d, x, x, &box, 1);
       },
       true, 1, 1, 8, 8, 4, 4},
      {"TheRawCopyTakesTheWholeSurface",
       [](Shim3DState *s, const RenderOpsImageId *, const RenderOpsImageId *) {
          Shim3DDirtyState d = {};
          GLDraw_CopySurfaceRaw(kContext, s, &d, 80, 81);
       },
       false, 0, 0, 0, 0, N, N},
      {"TheResolveCopiesTheWholeLevel",
       [](Shim3DState *s, const RenderOpsImageId *x, const RenderOpsImageId *y) {
          Shim3DDirtyState d = {};
          GLDraw_ResolveCopy(kContext, s, &d, x, y, 0);
       },
       false, 0, 0, 0, 0, N, N},
   };
   for (const Row &r : rows) {
      // Both images are written afresh for every row, so a row cannot pass on texels that the copy
      // before it left behind.
      upload(a, src);
      upload(b, dst0);
      r.copy(&shim, &ia, &ib);
      EXPECT_EQ(kesh_glGetError(), (GLenum)GL_NO_ERROR) << r.name;
      /* The first texel that differs, or N * N. */
      auto firstDiff = [](const std::vector<uint32_t> &x, const std::vector<uint32_t> &y) {
         uint32_t i = 0;
         while (i < N * N && x[i] == y[i]) {
            i++;
         }
         return i;
      };
      if (r.intoSource) {
         EXPECT_EQ(firstDiff(download(a), cpuCopy(src, src, r.sx, r.sy, r.dx, r.dy, r.w, r.h)),
                   N * N)
            << r.name;
      } else {
         EXPECT_EQ(firstDiff(download(b), cpuCopy(src, dst0, r.sx, r.sy, r.dx, r.dy, r.w, r.h)),
                   N * N)
            << r.name;
         // A copy between two images must also leave its source as it was.
         EXPECT_EQ(firstDiff(download(a), src), N * N) << r.name << ": the source stays";
      }
   }
}

}  // namespace
}  // namespace nvltest

namespace nvltest {
namespace {

using GLDrawStateDeathTest = GLDrawStateTest;

TEST_F(GLDrawStateDeathTest, AnAttachmentSlotPastTheLastPanics)
{
   uint8_t notRenderable = 0;
   // Slots are numbered from 0, so GLDRAW_NUM_SLOTS is the first number past the end. The panic
   // comes in a child process, which leaves the test itself running, and the pattern accepts any
   // line number, so edits to the source do not break it.
   EXPECT_DEATH(GLDraw_SetAttachment(nullptr, GLDRAW_NUM_SLOTS, &notRenderable),
                "VERIFY qel/renderers/gl/GLDrawState:[0-9]+");
}

}  // namespace
}  // namespace nvltest
