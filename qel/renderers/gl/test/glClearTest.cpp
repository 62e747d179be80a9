/*
 * The GL renderer's clears on Mesa (llvmpipe), read back from the
 * surfaces: every case runs on the framebuffer path (the default, where
 * the quirk check turns clear-texture off) and on the clear-texture path
 * ("qel.gl.hasBuggyClearTexture" = 0); both must store the same bytes.
 */
#include "glTexelFixture.h"

#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "GLContext.h"
#include "GLRenderer.h"
#include "viewClearRows.h"

using nvltest::GLTexelFixture;

namespace {

// The test parameter: `Framebuffer` leaves the preferences alone, `ClearTexture` adds the one that
// keeps the extension on.
enum class Path { Framebuffer, ClearTexture };

/* A 32-bit word as the little-endian bytes a surface holds. */
std::vector<uint8_t>
Word(uint32_t w)
{
   // Lowest byte first: 0x40300801 becomes 01, 08, 30, 40.
   return {(uint8_t)w, (uint8_t)(w >> 8), (uint8_t)(w >> 16), (uint8_t)(w >> 24)};
}

// Runs each clear test once per path. `SetUp` starts the manager with the path's preferences, then
// makes the state, the context and the operations table that the tests call through; views made
// with `View` live until `TearDown`.
class GLClearTest : public GLTexelFixture, public ::testing::WithParamInterface<Path> {
protected:
   void SetUp() override
   {
      GLTexelFixture::SetUp();
      // A fatal assertion returns only from the function it is in, so the base class can have
      // failed and still come back here. Going on would use a manager that may not exist.
      if (HasFatalFailure()) {
         return;
      }
      bool clearTexture = GetParam() == Path::ClearTexture;
      if (clearTexture) {
         // This has to be in the list before `StartManager` gets it.
         prefs.push_back({"qel.gl.hasBuggyClearTexture", "0"});
      }
      StartManager(prefs);
      if (HasFatalFailure()) {
         return;
      }
      // Proves that the wanted path was really chosen. Without this check, both parameters could
      // run the same path and still pass.
      ASSERT_EQ(KESH_HAS(GL_ARB_clear_texture), clearTexture);
      state.reset(new Shim3DState);
      Shim3D_InitState(state.get(), &dirty);
      cid = (uint32_t)GLManager_CreateContext(0);
      ops = &glShim3DBackendOps;
   }

   // Views go first, while the manager and their context still exist. The context is destroyed
   // only if the manager started, because `SetUp` can return before that.
   void TearDown() override
   {
      for (GLTextureView *v : views) {
         GLTextureView_Destroy(v);
      }
      views.clear();
      if (glManager.initialized) {
         // The views are already destroyed, so the manager's table of attached ones is emptied
         // before the context is taken down.
         memset(glManager.attachedViews, 0, sizeof glManager.attachedViews);
         GLManager_DestroyContext(cid);
      }
      GLTexelFixture::TearDown();
   }

   // Makes a view and records it for `TearDown`, so tests don't destroy it themselves. It returns
   // null after a non-fatal failure, which is why callers assert on the result. The element
   // arguments matter for buffer views, the layer arguments for the others.
   GLTextureView *View(uint32_t type, GLSurface *s, uint32_t format, uint32_t dim,
                       uint32_t firstLayer = 0, uint32_t layers = 1, uint32_t firstElement = 0,
                       uint32_t elements = 0)
   {
      GLTextureView *v = GLTextureView_CreateEx(type, s->id, format, dim, 0, 1, firstLayer,
                                                layers, firstElement, elements, 0, 0, 0, 0, 0);
      EXPECT_NE(v, nullptr);
      if (v != nullptr) {
         views.push_back(v);
      }
      return v;
   }

   /* Every texel of a read-back image equals `texel`; the first that differs is reported. */
   static void ExpectAll(const std::vector<uint8_t> &img, const std::vector<uint8_t> &texel,
                         const std::string &what)
   {
      // An empty texel would make the next line divide by zero. These assertions leave only this
      // helper: the calling test is marked failed but carries on.
      ASSERT_FALSE(texel.empty());
      ASSERT_EQ(img.size() % texel.size(), 0u) << what;
      for (size_t i = 0; i < img.size(); i += texel.size()) {
         ASSERT_EQ(std::vector<uint8_t>(img.begin() + i, img.begin() + i + texel.size()), texel)
            << what << " texel " << i / texel.size();
      }
   }

   // Preferences handed to `StartManager`. A derived fixture can add its own in its constructor,
   // which runs before `SetUp`.
   std::vector<std::pair<std::string, std::string>> prefs;
   // The state and `dirty` are passed to each operation together; a test that changes the state by
   // hand also sets the matching dirty flag.
   std::unique_ptr<Shim3DState> state;
   Shim3DDirtyState dirty;
   uint32_t cid = 0;
   const Shim3DBackendOps *ops = nullptr;
   // Owned by the fixture: each is destroyed once, in `TearDown`.
   std::vector<GLTextureView *> views;
};

// Copies the bits rather than converting the number, so 1.0f gives 0x3F800000. It lets float and
// integer clears share one table column.
uint32_t
FloatBits(float f)
{
   uint32_t u;
   memcpy(&u, &f, 4);
   return u;
}

/* -------------------------------------------------------------------- */

enum class Op { RenderTarget, UAVUint, UAVFloat };

// One clear and the bytes each texel must hold afterwards. `op` picks both the entry point and the
// kind of view.
struct ValueRow {
   const char *name;
   uint32_t format;
   Op op;
   uint32_t value[4];   /* floats as bits for the float operations */
   std::vector<uint8_t> texel;
};

// The expected texels follow from each format. For 8-bit unorm, 0.5 * 255 = 127.5 is stored as 128
// and 0.25 * 255 = 63.75 as 64. In the signed integer row, -1.6 truncates to -1 (0xFF), while 300
// and -300 clamp to 127 and -128 (0x80). 70000.5 truncates to 70000, which is 0x11170, stored as
// 70 11 01 00.
std::vector<ValueRow>
ValueRows()
{
   auto f = FloatBits;
   // Packed rows put the first component in the lowest bits: 1 | 2 << 10 | 3 << 20 | 1 << 30 is
   // 0x40300801. For R11G11B10, 0x3C0 is 1.0 in an 11-bit float and 0x1E0 is 1.0 in the 10-bit
   // one. Unsigned integer clears of a float or normalised format store bit patterns, so nothing
   // is scaled.
   return {
      {"Unorm8", SVGA3D_R8G8B8A8_UNORM, Op::RenderTarget, {f(1.0f), f(0.5f), f(0.0f), f(0.25f)},
       {255, 128, 0, 64}},
      {"SRGBViewHoldsTheEncodingOfLinearHalf", SVGA3D_R8G8B8A8_UNORM_SRGB, Op::RenderTarget,
       {f(0.5f), f(0.5f), f(0.5f), f(1.0f)}, {188, 188, 188, 255}},
      {"AlphaOnlyTakesTheFourthComponent", SVGA3D_A8_UNORM, Op::RenderTarget,
       {f(1.0f), f(1.0f), f(1.0f), f(0.5f)}, {128}},
      {"UintTargetTruncates", SVGA3D_R32G32B32A32_UINT, Op::RenderTarget,
       {f(3.7f), f(2.0f), f(1.0f), f(70000.5f)},
       {3, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0x70, 0x11, 0x01, 0}},
      {"SintTargetTruncatesAndClamps", SVGA3D_R8G8B8A8_SINT, Op::RenderTarget,
       {f(-1.6f), f(2.0f), f(300.0f), f(-300.0f)}, {0xFF, 2, 127, 0x80}},
      {"R10G10B10A2UintPacksTheFourFields", SVGA3D_R10G10B10A2_UINT, Op::UAVUint, {1, 2, 3, 1},
       Word(0x40300801)},
      {"HalfFloatKeepsTheBitPatterns", SVGA3D_R16G16B16A16_FLOAT, Op::UAVUint,
       {0x3C00, 0x3800, 0x0000, 0xBC00}, {0x00, 0x3C, 0x00, 0x38, 0x00, 0x00, 0x00, 0xBC}},
      {"R11G11B10KeepsThePackedOnes", SVGA3D_R11G11B10_FLOAT, Op::UAVUint, {0x3C0, 0x3C0, 0x1E0, 0},
       Word(0x3C0u | 0x3C0u << 11 | 0x1E0u << 22)},
      {"Uint8StoresTheLowBytes", SVGA3D_R8G8B8A8_UINT, Op::UAVUint, {0x101, 2, 0x1FF, 4},
       {1, 2, 0xFF, 4}},
      /* On the framebuffer path these go through floats and back. */
      {"Snorm8KeepsTheBitPatterns", SVGA3D_R8G8B8A8_SNORM, Op::UAVUint, {0x81, 0x7F, 0x100, 0xFF},
       {0x81, 0x7F, 0x00, 0xFF}},
      {"Unorm16KeepsTheLowHalves", SVGA3D_R16G16B16A16_UNORM, Op::UAVUint,
       {0x1FFFF, 0x8000, 0x10000, 0x1234}, {0xFF, 0xFF, 0x00, 0x80, 0x00, 0x00, 0x34, 0x12}},
      {"Sint16SignExtends", SVGA3D_R16G16_SINT, Op::UAVUint, {0xFFFF, 5, 0, 0},
       {0xFF, 0xFF, 0x05, 0x00}},
      {"UAVFloatOfUnorm8", SVGA3D_R8G8B8A8_UNORM, Op::UAVFloat,
       {f(0.0f), f(1.0f), f(0.5f), f(1.0f)}, {0, 255, 128, 255}},
   };
}

TEST_P(GLClearTest, ViewClearsStoreTheValueInTheViewFormat)
{
   for (const ValueRow &r : ValueRows()) {
      SCOPED_TRACE(r.name);
      // A surface is bound for the one use its view needs, as well as for reading.
      uint32_t bind = GLSURF_BIND_SR | (r.op == Op::RenderTarget ? GLSURF_BIND_RT : GLSURF_BIND_UA);
      GLSurface *s = Make(r.format, GLSURF_DIM_2D, 4, 4, 1, 1, 1, 0, 0, 0, bind);
      ASSERT_NE(s, nullptr);
      // Gives the texels varied contents first, so a clear that does nothing can't pass.
      FillPattern(s, 0, 0, 3);
      GLTextureView *v = View(r.op == Op::RenderTarget ? GLVIEW_TYPE_RT : GLVIEW_TYPE_UA, s,
                              r.format, GLVIEW_DIM_2D);
      ASSERT_NE(v, nullptr);
      float fv[4];
      // Turns the stored bits back into floats. For `UAVUint` the copy isn't used and the integers
      // are passed as they are.
      memcpy(fv, r.value, sizeof fv);
      switch (r.op) {
      case Op::RenderTarget: ops->ClearRenderTargetView(cid, state.get(), &dirty, v, fv); break;
      case Op::UAVUint: ops->ClearUAViewUint(cid, state.get(), &dirty, v, r.value); break;
      case Op::UAVFloat: ops->ClearUAViewFloat(cid, state.get(), &dirty, v, fv); break;
      }
      // Errors are checked before the read-back, so that one from the clear isn't mixed up with
      // one from reading.
      EXPECT_EQ(kesh_glGetError(), (GLenum)GL_NO_ERROR);
      ExpectAll(Read(s, 0, 0), r.texel, r.name);
   }
}

/* The clears the Vulkan renderer is held to store the same bytes here. */
TEST_P(GLClearTest, TheSharedClearTableStoresTheSameBytes)
{
   for (const nvltest::ViewClearRow &r : nvltest::kViewClearRows) {
      SCOPED_TRACE(r.name);
      GLSurface *s = Make(r.format, GLSURF_DIM_2D, 4, 4, 1, 1, 1, 0, 0, 0,
                          GLSURF_BIND_SR | GLSURF_BIND_RT);
      ASSERT_NE(s, nullptr);
      FillPattern(s, 0, 0, 3);
      GLTextureView *v = View(GLVIEW_TYPE_RT, s, r.format, GLVIEW_DIM_2D);
      ASSERT_NE(v, nullptr);
      ops->ClearRenderTargetView(cid, state.get(), &dirty, v, r.color);
      EXPECT_EQ(kesh_glGetError(), (GLenum)GL_NO_ERROR);
      std::vector<uint8_t> img = Read(s, 0, 0);
      // Zero means that every byte of the texel counts. Otherwise only the leading `definedBytes`
      // are compared and the rest may hold anything.
      uint32_t defined = r.definedBytes != 0 ? r.definedBytes : r.bpp;
      ASSERT_EQ(img.size() % r.bpp, 0u);
      for (size_t i = 0; i < img.size(); i += r.bpp) {
         ASSERT_EQ(memcmp(&img[i], r.expect, defined), 0) << "texel " << i / r.bpp;
      }
   }
}

TEST_P(GLClearTest, ARegionClearCoversTheBoxOnEverySliceOfTheView)
{
   GLSurface *s = Make(SVGA3D_R8G8B8A8_UNORM, GLSURF_DIM_2D, 32, 16, 1, 1, 4);
   ASSERT_NE(s, nullptr);
   for (uint32_t layer = 0; layer < 4; layer++) {
      // 0x11 in every byte differs from the red of the clear in all four channels.
      Fill(s, layer, 0, std::vector<uint8_t>(32 * 16 * 4, 0x11));
   }
   /* Slices 1 and 2 through the view; 0 and 3 stay as they were. */
   GLTextureView *v = View(GLVIEW_TYPE_RT, s, SVGA3D_R8G8B8A8_UNORM, GLVIEW_DIM_2D, 1, 2);
   ASSERT_NE(v, nullptr);
   const float red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
   // Covers x 8 to 23 and y 4 to 11, which is 128 texels a slice. The box has a depth of 1, yet
   // both slices of the view must be cleared.
   SVGA3dBox box = {8, 4, 0, 16, 8, 1};
   ops->ClearRenderTargetViewRegion(cid, state.get(), &dirty, v, &box, red);
   EXPECT_EQ(kesh_glGetError(), (GLenum)GL_NO_ERROR);
   for (uint32_t layer = 0; layer < 4; layer++) {
      std::vector<uint8_t> img = Read(s, layer, 0);
      ASSERT_EQ(img.size(), 32u * 16 * 4);
      uint32_t inside = 0, cleared = 0;
      for (uint32_t y = 0; y < 16; y++) {
         for (uint32_t x = 0; x < 32; x++) {
            // Layers are counted on the surface, so the view's two slices are 1 and 2. The ends of
            // the box are exclusive: 8 + 16 = 24 and 4 + 8 = 12.
            bool in = layer >= 1 && layer <= 2 && x >= 8 && x < 24 && y >= 4 && y < 12;
            const uint8_t *px = &img[(y * 32 + x) * 4];
            bool red = px[0] == 255 && px[1] == 0 && px[2] == 0 && px[3] == 255;
            inside += in;
            cleared += red;
            ASSERT_EQ(red, in) << "layer " << layer << " at " << x << "," << y;
         }
      }
      EXPECT_EQ(cleared, inside);
   }
}

TEST_P(GLClearTest, APredicateThatSawNothingSkipsTheViewClearsButNotTheLegacyOne)
{
   GLSurface *s = Make(SVGA3D_R8G8B8A8_UNORM, GLSURF_DIM_2D, 8, 8);
   ASSERT_NE(s, nullptr);
   GLTextureView *v = View(GLVIEW_TYPE_RT, s, SVGA3D_R8G8B8A8_UNORM, GLVIEW_DIM_2D);
   ASSERT_NE(v, nullptr);
   const float grey[4] = {0.5f, 0.5f, 0.5f, 0.5f};
   // Runs before any predicate is set, so it takes effect and leaves 128 in every byte for the
   // first row to find unchanged.
   ops->ClearRenderTargetView(cid, state.get(), &dirty, v, grey);
   /* An occlusion predicate over no draw at all: zero samples. */
   uint32_t p = GLQuery_Define(cid, GLQUERY_TYPE_OCCLUSION_PREDICATE, 0, nullptr);
   GLQuery_Begin(p);
   GLQuery_End(p);
   state->predicateId = (int32_t)p;
   // Setting `predicateId` by hand isn't enough: the flag tells the backend that the predication
   // state has changed.
   dirty.flags |= SHIM3D_DIRTY_PREDICATION;
   // The rows share one surface and depend on their order. The first must leave the grey, the
   // second turns it red, and the third must turn that red to black. With no samples counted, a
   // predicate value of 0 skips the clear and 1 lets it run.
   struct Row {
      const char *name;
      uint32_t predicateValue;
      bool legacy;
      float red;
      std::vector<uint8_t> after;
   } rows[] = {
      {"ValueZeroSkips", 0, false, 1.0f, {128, 128, 128, 128}},
      {"TheLegacyClearIsNeverPredicated", 0, true, 1.0f, {255, 0, 0, 255}},
      {"ValueOnePerformsOnAZeroCount", 1, false, 0.0f, {0, 0, 0, 255}},
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      state->predicateValue = r.predicateValue;
      const float colour[4] = {r.red, 0.0f, 0.0f, 1.0f};
      if (r.legacy) {
         // The legacy clear takes its targets from the state, not from an argument, so the view is
         // bound just for this call.
         state->renderTargets[0] = v;
         dirty.flags |= SHIM3D_DIRTY_RENDER_TARGETS;
         ops->Clear(cid, state.get(), &dirty, 0x1, colour, 1.0f, 0, 0, nullptr);
         state->renderTargets[0] = nullptr;
      } else {
         ops->ClearRenderTargetView(cid, state.get(), &dirty, v, colour);
      }
      GLContextMuxCtx *ctx = GLContextMux_Current();
      ASSERT_NE(ctx, nullptr);
      // Ends any conditional rendering the clear left on, so that neither the read-back nor the
      // next row runs under it.
      GLQuery_EndPredication(ctx);
      ExpectAll(Read(s, 0, 0), r.after, r.name);
   }
   // -1 stands for no predicate. It is put back before the query is destroyed, so the state
   // doesn't go on naming it.
   state->predicateId = -1;
   GLQuery_Destroy(p);
}

/*
 * A zero-fill is the renderer's own work: GL conditional rendering that a
 * guest draw left on for a predicate that saw nothing must not skip it.
 */
TEST_P(GLClearTest, ZeroFillIsNotSkippedByTheGuestsConditionalRendering)
{
   GLSurface *s = Make(SVGA3D_R8G8B8A8_UNORM, GLSURF_DIM_2D, 8, 8);
   ASSERT_NE(s, nullptr);
   Fill(s, 0, 0, std::vector<uint8_t>(8 * 8 * 4, 0x11));
   // The query calls below act on a context directly, so the test's own must be current first.
   GLContextMux_Switch((int32_t)cid, state.get());
   GLContextMuxCtx *ctx = GLContextMux_Current();
   ASSERT_NE(ctx, nullptr);
   /* One samples-passed object that counts nothing: the answer is left to GL. */
   uint32_t p = GLQuery_Define(cid, GLQUERY_TYPE_OCCLUSION_PREDICATE, 0, nullptr);
   GLQuery_Begin(p);
   // Resuming between begin and end gives the query a GL object to wait for. The pending state
   // asserted below depends on it: with an answer already known, GL conditional rendering would
   // not be needed.
   GLQuery_ResumeActive(ctx);
   GLQuery_End(p);
   ASSERT_EQ(GLQuery_Lookup(p)->state, GLQueryState_ZeroLastPending);
   ASSERT_EQ(GLQuery_BeginPredication(ctx, GLQuery_Lookup(p), 0, 1), 1u);
   // The precondition of the whole test: if conditional rendering were off here, the fill would
   // succeed without proving anything.
   ASSERT_TRUE(ctx->conditionalRenderActive);
   GLSurface_Zero(s);
   /* Drivers that skip clears under conditional rendering need it ended first. */
   EXPECT_FALSE(ctx->conditionalRenderActive) << "the fill ends conditional rendering";
   GLQuery_EndPredication(ctx);
   ExpectAll(Read(s, 0, 0), {0, 0, 0, 0}, "zero-filled");
   GLQuery_Destroy(p);
}

// A cube is handled as six layers, so slice 4 names a face just as slice 1 names a layer of the
// array. Each other slice must keep its 0x11 bytes.
TEST_P(GLClearTest, AOneSliceViewClearsOnlyItsSlice)
{
   struct Row {
      const char *name;
      uint32_t dimension, layers, slice;
   } rows[] = {
      {"SliceOfAnArray", GLSURF_DIM_2D, 3, 1},
      {"FaceOfACube", GLSURF_DIM_CUBE, 6, 4},
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      GLSurface *s = Make(SVGA3D_R8G8B8A8_UNORM, r.dimension, 4, 4, 1, 1, r.layers);
      ASSERT_NE(s, nullptr);
      for (uint32_t l = 0; l < r.layers; l++) {
         Fill(s, l, 0, std::vector<uint8_t>(4 * 4 * 4, 0x11));
      }
      GLTextureView *v = View(GLVIEW_TYPE_RT, s, SVGA3D_R8G8B8A8_UNORM, GLVIEW_DIM_2D, r.slice, 1);
      ASSERT_NE(v, nullptr);
      const float blue[4] = {0.0f, 0.0f, 1.0f, 1.0f};
      ops->ClearRenderTargetView(cid, state.get(), &dirty, v, blue);
      EXPECT_EQ(kesh_glGetError(), (GLenum)GL_NO_ERROR);
      // A view may keep its slices in a copy of its own, so the surface takes them back before it
      // is read.
      GLSurface_SyncAll(s);
      for (uint32_t l = 0; l < r.layers; l++) {
         ExpectAll(Read(s, l, 0),
                   l == r.slice ? std::vector<uint8_t>{0, 0, 255, 255}
                                : std::vector<uint8_t>{0x11, 0x11, 0x11, 0x11},
                   "slice " + std::to_string(l));
      }
   }
}

TEST_P(GLClearTest, AVolumeViewClearsOnlyItsSlices)
{
   GLSurface *s = Make(SVGA3D_R8G8B8A8_UNORM, GLSURF_DIM_3D, 4, 4, 4);
   ASSERT_NE(s, nullptr);
   Fill(s, 0, 0, std::vector<uint8_t>(4 * 4 * 4 * 4, 0x11));
   // For a 3D view the layer arguments select depth slices, here 1 and 2 of four.
   GLTextureView *v = View(GLVIEW_TYPE_RT, s, SVGA3D_R8G8B8A8_UNORM, GLVIEW_DIM_3D, 1, 2);
   ASSERT_NE(v, nullptr);
   const float green[4] = {0.0f, 1.0f, 0.0f, 1.0f};
   ops->ClearRenderTargetView(cid, state.get(), &dirty, v, green);
   EXPECT_EQ(kesh_glGetError(), (GLenum)GL_NO_ERROR);
   /* The slices live in the view's own copy until the surface takes them back. */
   ASSERT_NE(v->copySurface, nullptr);
   GLSurface_SyncAll(s);
   std::vector<uint8_t> img = Read(s, 0, 0);
   ASSERT_EQ(img.size(), 4u * 4 * 4 * 4);
   const std::vector<uint8_t> cleared = {0, 255, 0, 255}, kept = {0x11, 0x11, 0x11, 0x11};
   for (uint32_t z = 0; z < 4; z++) {
      // A depth slice is 4 * 4 texels of four bytes, so slice z starts at byte z * 64.
      std::vector<uint8_t> slice(img.begin() + z * 64, img.begin() + (z + 1) * 64);
      ExpectAll(slice, z == 1 || z == 2 ? cleared : kept, "slice " + std::to_string(z));
   }
}

TEST_P(GLClearTest, ALegacyDepthClearReachesAllOfALargerDepthTarget)
{
   /* The colour target is smaller: a depth-only clear must not be cut to its size. */
   GLSurface *colour = Make(SVGA3D_R8G8B8A8_UNORM, GLSURF_DIM_2D, 8, 8);
   GLSurface *depth = Make(SVGA3D_Z_D24S8, GLSURF_DIM_2D, 16, 16, 1, 1, 1, 0, 0, 0,
                           GLSURF_BIND_SR | GLSURF_BIND_DS);
   ASSERT_NE(colour, nullptr);
   ASSERT_NE(depth, nullptr);
   Fill(colour, 0, 0, std::vector<uint8_t>(8 * 8 * 4, 0x11));
   // Zero depth and stencil, so both halves of the expected word have to come from the clear.
   Fill(depth, 0, 0, std::vector<uint8_t>(16 * 16 * 4, 0));
   GLTextureView *cv = View(GLVIEW_TYPE_RT, colour, SVGA3D_R8G8B8A8_UNORM, GLVIEW_DIM_2D);
   GLTextureView *dv = View(GLVIEW_TYPE_DS, depth, SVGA3D_Z_D24S8, GLVIEW_DIM_2D);
   ASSERT_NE(cv, nullptr);
   ASSERT_NE(dv, nullptr);
   state->renderTargets[0] = cv;
   state->depthStencil = dv;
   dirty.flags |= SHIM3D_DIRTY_RENDER_TARGETS;
   const float red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
   // 0x6 asks for depth (0x2) and stencil (0x4) without colour (0x1). The red is passed anyway and
   // must not reach the colour target.
   ops->Clear(cid, state.get(), &dirty, 0x6, red, 1.0f, 0x42, 0, nullptr);
   EXPECT_EQ(kesh_glGetError(), (GLenum)GL_NO_ERROR);
   // The word holds depth in its upper 24 bits and stencil in the low eight: 1.0 is 0xFFFFFF and
   // the stencil 0x42. All 256 texels are compared, including those beyond the 8x8 of the colour
   // target.
   ExpectAll(Read(depth, 0, 0), Word(0xFFFFFF42u), "depth");
   ExpectAll(Read(colour, 0, 0), {0x11, 0x11, 0x11, 0x11}, "colour");
   // The state outlives this test body's use of the views, so it is unbound before `TearDown`
   // destroys them.
   state->renderTargets[0] = nullptr;
   state->depthStencil = nullptr;
   memset(glManager.attachedViews, 0, sizeof glManager.attachedViews);
}

/* -------------------------------------------------------------------- */

struct DepthRow {
   const char *name;
   uint32_t format;
   uint16_t flags;
   float depth;
   uint16_t stencil;
   uint32_t before;
   uint32_t after;
};

TEST_P(GLClearTest, DepthStencilClearsWriteOnlyWhatIsAskedFor)
{
   // In 0x12345611 the depth is 0x123456 and the stencil 0x11, so a stencil-only clear to 0x80
   // must give 0x12345680. The last row asks for stencil on a format that has none: the depth must
   // still be written and no GL error raised.
   const DepthRow rows[] = {
      {"DepthAndStencil", SVGA3D_Z_D24S8, 0x6, 1.0f, 0x80, 0x00000000u, 0xFFFFFF80u},
      /* Clear-texture would clear both: this one must go through the framebuffer. */
      {"DepthOnlyKeepsTheStencil", SVGA3D_Z_D24S8, 0x2, 1.0f, 0x80, 0x00000055u, 0xFFFFFF55u},
      {"StencilOnlyKeepsTheDepth", SVGA3D_Z_D24S8, 0x4, 1.0f, 0x80, 0x12345611u, 0x12345680u},
      {"NothingAskedClearsNothing", SVGA3D_Z_D24S8, 0x0, 1.0f, 0x80, 0x12345611u, 0x12345611u},
      {"DepthOnlyFormat", SVGA3D_D32_FLOAT, 0x6, 0.25f, 0x80, FloatBits(1.0f), FloatBits(0.25f)},
   };
   for (const DepthRow &r : rows) {
      SCOPED_TRACE(r.name);
      GLSurface *s = Make(r.format, GLSURF_DIM_2D, 4, 4, 1, 1, 1, 0, 0, 0,
                          GLSURF_BIND_SR | GLSURF_BIND_DS);
      ASSERT_NE(s, nullptr);
      std::vector<uint8_t> before;
      for (int i = 0; i < 16; i++) {
         std::vector<uint8_t> w = Word(r.before);
         before.insert(before.end(), w.begin(), w.end());
      }
      Fill(s, 0, 0, before);
      // Checks that the fill itself reads back bit for bit. Otherwise a wrong upload could be
      // taken for a wrong clear.
      ExpectAll(Read(s, 0, 0), Word(r.before), "before");
      GLTextureView *v = View(GLVIEW_TYPE_DS, s, r.format, GLVIEW_DIM_2D);
      ASSERT_NE(v, nullptr);
      // The colour write mask is global GL state with four values, one per channel. It is read on
      // both sides of the clear to catch a clear that changes it and doesn't put it back.
      GLint masksBefore[4] = {}, masksAfter[4] = {};
      kesh_glGetIntegerv(GL_COLOR_WRITEMASK, masksBefore);
      ops->ClearDepthStencilView(cid, state.get(), &dirty, v, r.flags, r.stencil, r.depth);
      EXPECT_EQ(kesh_glGetError(), (GLenum)GL_NO_ERROR);
      /* A draw without a blend state sends no masks: it writes colour as it did before. */
      kesh_glGetIntegerv(GL_COLOR_WRITEMASK, masksAfter);
      EXPECT_EQ(memcmp(masksBefore, masksAfter, sizeof masksAfter), 0);
      ExpectAll(Read(s, 0, 0), Word(r.after), r.name);
   }
}

TEST_P(GLClearTest, ADepthViewOfOneSliceClearsOnlyThatSlice)
{
   GLSurface *s = Make(SVGA3D_Z_D24S8, GLSURF_DIM_2D, 4, 4, 1, 1, 3, 0, 0, 0,
                       GLSURF_BIND_SR | GLSURF_BIND_DS);
   ASSERT_NE(s, nullptr);
   for (uint32_t l = 0; l < 3; l++) {
      Fill(s, l, 0, std::vector<uint8_t>(4 * 4 * 4, 0));
   }
   // First layer 2, one layer: slices 0 and 1 must keep their zeros while slice 2 gets depth 1.0
   // and stencil 0x80.
   GLTextureView *v = View(GLVIEW_TYPE_DS, s, SVGA3D_Z_D24S8, GLVIEW_DIM_2D, 2, 1);
   ASSERT_NE(v, nullptr);
   ops->ClearDepthStencilView(cid, state.get(), &dirty, v, 0x6, 0x80, 1.0f);
   EXPECT_EQ(kesh_glGetError(), (GLenum)GL_NO_ERROR);
   GLSurface_SyncAll(s);
   for (uint32_t l = 0; l < 3; l++) {
      ExpectAll(Read(s, l, 0), Word(l == 2 ? 0xFFFFFF80u : 0u), "slice " + std::to_string(l));
   }
}

/* -------------------------------------------------------------------- */

struct LegacyRow {
   const char *name;
   uint32_t format;
   uint32_t flags;
   float colour[4];
   std::vector<uint32_t> rects;   /* x, y, width, height each */
   std::vector<uint8_t> inside;   /* texels inside the rectangles (all without any) */
   std::vector<uint8_t> outside;  /* the others: the fill they had */
   bool scissored;                /* the clear ran under the scissor test */
};

TEST_P(GLClearTest, TheLegacyClearWritesTheBoundTargetsInsideItsRectangles)
{
   const uint8_t fill = 0x33;
   const std::vector<uint8_t> fill4 = {fill, fill, fill, fill};
   // Flag 0x1 clears colour, and 0x9 is the same with 0x8 added, under which 0.5 is rounded to the
   // steps of the guest format. A rectangle that covers the target counts as a whole clear and
   // needs no scissor. X8R8G8B8 must keep the fill in its fourth byte, where A8R8G8B8 takes the
   // alpha of 0.
   const std::vector<LegacyRow> rows = {
      /* B, G, R, A bytes. 0.5 quantised to 31 steps is 16/31: 132 of 255, not 128. */
      {"R5G6B5QuantisesRedTo31Steps", SVGA3D_R5G6B5, 0x9, {0.5f, 0.0f, 0.0f, 1.0f}, {}, {}, {}, false},
      {"X8R8G8B8KeepsItsAlpha", SVGA3D_X8R8G8B8, 0x9, {0.0f, 1.0f, 0.0f, 0.0f}, {},
       {0, 255, 0, fill}, fill4, false},
      {"A8R8G8B8WritesItsAlpha", SVGA3D_A8R8G8B8, 0x9, {0.0f, 1.0f, 0.0f, 0.0f}, {},
       {0, 255, 0, 0}, fill4, false},
      {"OneCoveringRectangleClearsAll", SVGA3D_A8R8G8B8, 0x1, {1.0f, 0.0f, 0.0f, 1.0f},
       {0, 0, 16, 16}, {0, 0, 255, 255}, fill4, false},
      {"TwoRectanglesClearEachUnderItsScissor", SVGA3D_A8R8G8B8, 0x1, {1.0f, 0.0f, 0.0f, 1.0f},
       {0, 0, 4, 4, 8, 8, 2, 3}, {0, 0, 255, 255}, fill4, true},
      {"IntegerTargetTruncates", SVGA3D_R8G8B8A8_UINT, 0x1, {3.7f, 2.0f, 1.0f, 0.0f}, {},
       {3, 2, 1, 0}, fill4, false},
      {"IntegerTargetInRectangles", SVGA3D_R8G8B8A8_UINT, 0x1, {3.7f, 2.0f, 1.0f, 0.0f},
       {2, 2, 4, 4}, {3, 2, 1, 0}, fill4, true},
   };
   for (const LegacyRow &r : rows) {
      SCOPED_TRACE(r.name);
      GLSurface *s = Make(r.format, GLSURF_DIM_2D, 16, 16);
      ASSERT_NE(s, nullptr);
      std::vector<uint8_t> none;
      // Used just for the image's size in bytes, so the fill fits formats of two and of four bytes
      // a texel.
      Image(s, 0, none);
      Fill(s, 0, 0, std::vector<uint8_t>(none.size(), fill));
      GLTextureView *v = View(GLVIEW_TYPE_RT, s, r.format, GLVIEW_DIM_2D);
      ASSERT_NE(v, nullptr);
      state->renderTargets[0] = v;
      dirty.flags |= SHIM3D_DIRTY_RENDER_TARGETS;
      /* A scissor left on from earlier work must not cut a whole clear. */
      GLState_SetScissorTest(true);
      // One texel only: if the clear ran under this leftover scissor, the other 255 would keep the
      // fill.
      kesh_glScissor(0, 0, 1, 1);
      // Four numbers make a rectangle. A count of zero with a null pointer clears the whole
      // target.
      ops->Clear(cid, state.get(), &dirty, r.flags, r.colour, 1.0f, 0,
                 (uint32_t)(r.rects.size() / 4), r.rects.empty() ? nullptr : r.rects.data());
      EXPECT_EQ(kesh_glGetError(), (GLenum)GL_NO_ERROR);
      // The scissor test as the clear left it shows which way it went: off after a whole clear, on
      // after separate rectangles.
      EXPECT_EQ(kesh_glIsEnabled(GL_SCISSOR_TEST) == GL_TRUE, r.scissored);
      std::vector<uint8_t> img = Read(s, 0, 0);
      // 16 * 16 = 256 texels, so this gives the bytes of one.
      uint32_t bpp = (uint32_t)(img.size() / 256);
      for (uint32_t y = 0; y < 16; y++) {
         for (uint32_t x = 0; x < 16; x++) {
            // Starts true for a whole clear; otherwise the loop adds each rectangle, its right and
            // bottom edges exclusive. {8, 8, 2, 3} covers x 8 to 9 and y 8 to 10.
            bool in = r.rects.empty() || (r.rects.size() == 4 && r.rects[2] >= 16);
            for (size_t i = 0; i + 3 < r.rects.size(); i += 4) {
               in = in || (x >= r.rects[i] && x < r.rects[i] + r.rects[i + 2] &&
                           y >= r.rects[i + 1] && y < r.rects[i + 1] + r.rects[i + 3]);
            }
            std::vector<uint8_t> px(img.begin() + (y * 16 + x) * bpp,
                                    img.begin() + (y * 16 + x + 1) * bpp);
            // The host may store this format as it is or in eight bits per channel. Red is then
            // either the top five bits of the second byte, 16, or the third byte of a B, G, R, A
            // texel, 16 / 31 * 255 = 132.
            if (r.format == SVGA3D_R5G6B5) {
               uint32_t red = s->storageFormat == SVGA3D_R5G6B5
                                 ? (uint32_t)(px[1] >> 3)
                                 : (uint32_t)px[2];
               uint32_t want = s->storageFormat == SVGA3D_R5G6B5 ? 16 : 132;
               ASSERT_EQ(red, want) << x << "," << y;
               continue;
            }
            ASSERT_EQ(px, in ? r.inside : r.outside) << x << "," << y;
         }
      }
      state->renderTargets[0] = nullptr;
      // Marks the unbinding as a change too, so the next row's clear doesn't rely on targets of
      // this one.
      dirty.flags |= SHIM3D_DIRTY_RENDER_TARGETS;
      // Forgets what is attached, so the next row's view is attached afresh.
      memset(glManager.attachedViews, 0, sizeof glManager.attachedViews);
   }
}

/* Without the 16-bit colour formats the host keeps R5G6B5 in eight bits per channel. */
class GLClearEightBitTest : public GLClearTest {
protected:
   // Runs before `SetUp`, so the preference is in the list when the manager starts. It applies on
   // both paths.
   GLClearEightBitTest() { prefs.push_back({"kesh.GL_ARB_es2_compatibility", "0"}); }
};

TEST_P(GLClearEightBitTest, QuantisingRoundsToTheStepsOfTheGuestFormat)
{
   // With the flag, 0.5 * 31 = 15.5 rounds to 16, and 16 / 31 * 255 is 132. Without it, 0.5 * 255
   // = 127.5 is stored as 128.
   struct Row {
      const char *name;
      uint32_t flags;
      float red;
      uint8_t stored;   /* the red byte kept in eight bits */
   } rows[] = {
      {"HalfIs16Of31", 0x9, 0.5f, 132},
      {"WithoutTheFlagHalfStaysHalf", 0x1, 0.5f, 128},
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      GLSurface *s = Make(SVGA3D_R5G6B5, GLSURF_DIM_2D, 8, 8);
      ASSERT_NE(s, nullptr);
      GLTextureView *v = View(GLVIEW_TYPE_RT, s, SVGA3D_R5G6B5, GLVIEW_DIM_2D);
      ASSERT_NE(v, nullptr);
      // The view still reports the guest's 565 format although the texture has eight bits per
      // channel. That difference is what this test needs.
      ASSERT_NE(v->glFormat.internalFormat, (uint32_t)GL_RGB565);
      state->renderTargets[0] = v;
      dirty.flags |= SHIM3D_DIRTY_RENDER_TARGETS;
      const float colour[4] = {r.red, 0.0f, 0.0f, 1.0f};
      ops->Clear(cid, state.get(), &dirty, r.flags, colour, 1.0f, 0, 0, nullptr);
      /* The GL texture itself: a read-back into R5G6B5 would round both to 16. */
      std::vector<uint8_t> all(8 * 8 * 4);
      // With a buffer bound for packing, GL would take the pointer below as an offset into it.
      // Unbinding makes the texels land in `all`.
      GLState_BindBuffer(GLBUF_PIXEL_PACK, 0);
      kesh_glActiveTexture(GL_TEXTURE0);
      kesh_glBindTexture(GL_TEXTURE_2D, s->glName);
      kesh_glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, all.data());
      // RGBA order puts red in byte 0 of a texel. The first and the last of the 64 texels stand
      // for the rest.
      EXPECT_EQ(all[0], r.stored);
      EXPECT_EQ(all[4 * 63], r.stored);
      state->renderTargets[0] = nullptr;
      memset(glManager.attachedViews, 0, sizeof glManager.attachedViews);
   }
}

// A derived fixture is a suite of its own and needs its own instantiation. It runs only the tests
// declared with its name, not those of `GLClearTest`.
INSTANTIATE_TEST_SUITE_P(Paths, GLClearEightBitTest,
                         ::testing::Values(Path::Framebuffer, Path::ClearTexture),
                         [](const auto &info) {
                            return info.param == Path::Framebuffer ? "Framebuffer"
                                                                   : "ClearTexture";
                         });

/* -------------------------------------------------------------------- */

TEST_P(GLClearTest, BufferViewsClearTheirElementsOnly)
{
   struct Row {
      const char *name;
      uint32_t format;
      Op op;
      // Counted in elements of the view's format, four bytes each in every row here, not in bytes.
      uint32_t first, count;   /* the view's elements */
      bool region;             /* a box of elements 2-5 of the view */
      uint32_t value[4];
      // The 32-bit word each cleared element must hold. For the signed bytes, -1 is 0x81, 1 is
      // 0x7F, 0 is 0 and 0.5 * 127 = 63.5 is stored as 0x40; with the first component lowest, that
      // makes 0x40007F81.
      uint32_t want;
      uint32_t viewType = GLVIEW_TYPE_UA;
   } rows[] = {
      {"WholeUintView", SVGA3D_R32_UINT, Op::UAVUint, 0, 64, false, {7, 0, 0, 0}, 7},
      {"UintViewOfPart", SVGA3D_R32_UINT, Op::UAVUint, 16, 8, false, {9, 0, 0, 0}, 9},
      {"FloatRegion", SVGA3D_R32_FLOAT, Op::UAVFloat, 0, 64, true, {FloatBits(2.5f)},
       FloatBits(2.5f)},
      /* Kept as unsigned bytes in the buffer: the floats are packed as signed ones. */
      {"SnormPackedForAnUnsignedStore", SVGA3D_R8G8B8A8_SNORM, Op::UAVFloat, 0, 64, false,
       {FloatBits(-1.0f), FloatBits(1.0f), FloatBits(0.0f), FloatBits(0.5f)}, 0x40007F81u,
       GLVIEW_TYPE_RT},
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      // 256 bytes are 64 elements of four bytes, the size of the arrays used to fill it and to
      // read it back.
      GLSurface *s = Make(SVGA3D_BUFFER, GLSURF_DIM_BUFFER, 256, 1, 1, 1, 1, 0, 0, 0,
                          GLSURF_BIND_UA);
      ASSERT_NE(s, nullptr);
      // None of the rows expects this word, so an element holding it afterwards was not written.
      std::vector<uint32_t> before(64, 0xAAAAAAAAu);
      kesh_glNamedBufferSubData(s->glName, 0, 256, before.data());
      GLTextureView *v = View(r.viewType, s, r.format, GLVIEW_DIM_BUFFER, 0, 1, r.first,
                              r.count);
      ASSERT_NE(v, nullptr);
      float fv[4];
      memcpy(fv, r.value, sizeof fv);
      // Starts at element 2 of the view and is four wide. Only the row with `region` set uses it.
      SVGA3dBox box = {2, 0, 0, 4, 1, 1};
      if (r.op == Op::UAVUint) {
         ops->ClearUAViewUint(cid, state.get(), &dirty, v, r.value);
      } else if (r.region) {
         ops->ClearUAViewRegion(cid, state.get(), &dirty, v, &box, fv);
      } else {
         ops->ClearUAViewFloat(cid, state.get(), &dirty, v, fv);
      }
      EXPECT_EQ(kesh_glGetError(), (GLenum)GL_NO_ERROR);
      std::vector<uint32_t> got(64);
      kesh_glGetNamedBufferSubData(s->glName, 0, 256, got.data());
      // The box is relative to the view, so the view's first element is added. `FloatRegion` gives
      // 2 up to but not including 6, and `UintViewOfPart` gives 16 up to 24.
      uint32_t lo = r.first + (r.region ? box.x : 0);
      uint32_t hi = r.region ? lo + box.w : r.first + r.count;
      for (uint32_t i = 0; i < 64; i++) {
         // Elements on both sides of the range are checked as well, so a clear that runs past its
         // view or its box fails.
         EXPECT_EQ(got[i], i >= lo && i < hi ? r.want : 0xAAAAAAAAu) << "element " << i;
      }
   }
}

INSTANTIATE_TEST_SUITE_P(Paths, GLClearTest, ::testing::Values(Path::Framebuffer, Path::ClearTexture),
                         [](const auto &info) {
                            // The name becomes part of the test's name, so each path can be told
                            // apart in the results and run alone.
                            return info.param == Path::Framebuffer ? "Framebuffer"
                                                                   : "ClearTexture";
                         });

}  // namespace
