/*
 * The draw, clear, copy and fill handlers over the recording backend:
 * which slot each reaches with which arguments, the colour-fill road,
 * surface definition and destruction, and refusals of bad surface ids.
 */
#include <string.h>

#include <functional>
#include <memory>

#include "shimFixture.h"
#include "svga3dSurface.h"

using namespace nvltest;

namespace {

// Checks the draw, clear, copy and fill handlers by the backend slots and arguments they produce.
// Each test begins with the shim started, a context of its own besides the default one, and an
// empty call list. A test then calls a handler directly or through the renderer's table and
// compares the recorded calls, views and surfaces, or the image calls where the processor does the
// fill.
class ShimDrawTest : public ShimFixture {
protected:
   std::unique_ptr<DXPipelineState> dx{new DXPipelineState()};
   DXPipelineDirty changed{};
   uint32_t cid = 0;

   void SetUp() override
   {
      ShimFixture::SetUp();
      Start();
      int32_t id = Shim3D_DefineContext(false);
      // A fatal failure here keeps the test body from running with a bad context id.
      ASSERT_GE(id, 0);
      cid = (uint32_t)id;
      // Must come last, so that the calls made by the start and by the new context are not counted
      // in the tests.
      ShimRecorder_ClearCalls();
   }

   // Defines a surface with one mip level and returns its id. The size travels as one 64-bit value
   // with the height in the upper half, so 8 by 8 is 0x0000000800000008; the height is widened
   // before the shift because shifting a 32-bit value by 32 is undefined. The dimension is written
   // into the recorder by hand, and the tests that look at view shapes depend on it.
   uint32_t Define(uint16_t bind, uint32_t format, uint32_t w, uint32_t h,
                   uint32_t samples = 1, uint32_t dimension = 2)
   {
      uint32_t sid = QELRenderOps_DefineSurface(&ops, bind, 0, 2, 0, QELTYPE_3D_INTERNAL, format,
                                                1, samples, 0, 0, (uint64_t)h << 32 | w, 1, 1,
                                                0);
      ShimRec().dimensions[sid] = dimension;
      return sid;
   }
};

// Hides the differing argument lists behind one signature, so that a single loop can check every
// handler. The slot is the only backend call the handler may make.
struct HandlerCase {
   const char *name;
   uint32_t slot;
   std::function<int32_t(uint32_t, const DXPipelineState *, const DXPipelineDirty *)> call;
};

TEST_F(ShimDrawTest, ContextHandlersApplyStateAndCallTheirSlotOnce)
{
   const RenderOpsImageId img = {1, 0, 0};
   const SVGA3dBox box = {0, 0, 0, 4, 4, 1};
   const SVGA3dCopyBox cbox = {0, 0, 0, 4, 4, 1, 0, 0, 0};
   const HandlerCase cases[] = {
      {"Draw", 25, [](auto c, auto d, auto ch) { return Shim3D_Draw(c, d, ch, 3, 0); }},
      {"DrawIndexed", 26, [](auto c, auto d, auto ch) { return Shim3D_DrawIndexed(c, d, ch, 3, 0, 0); }},
      {"DrawInstanced", 27, [](auto c, auto d, auto ch) { return Shim3D_DrawInstanced(c, d, ch, 3, 2, 0, 0); }},
      {"DrawInstancedIndirect", 28, [](auto c, auto d, auto ch) { return Shim3D_DrawInstancedIndirect(c, d, ch, 1, 0); }},
      {"DrawIndexedInstanced", 29, [](auto c, auto d, auto ch) { return Shim3D_DrawIndexedInstanced(c, d, ch, 3, 2, 0, 0, 0); }},
      {"DrawIndexedInstancedIndirect", 30, [](auto c, auto d, auto ch) { return Shim3D_DrawIndexedInstancedIndirect(c, d, ch, 1, 0); }},
      {"DrawAuto", 31, [](auto c, auto d, auto ch) { return Shim3D_DrawAuto(c, d, ch); }},
      {"Dispatch", 32, [](auto c, auto d, auto ch) { return Shim3D_Dispatch(c, d, ch, 1, 2, 3); }},
      {"DispatchIndirect", 33, [](auto c, auto d, auto ch) { return Shim3D_DispatchIndirect(c, d, ch, 1, 0); }},
      {"ClearRenderTargetView", 13, [](auto c, auto d, auto ch) { return Shim3D_ClearRenderTargetView(c, d, ch, 0, 1, 0, 0, 1); }},
      {"ClearRenderTargetViewRegion", 14, [&](auto c, auto d, auto ch) { return Shim3D_ClearRenderTargetViewRegion(c, d, ch, 0, &box, 1, 0, 0, 1); }},
      {"ClearDepthStencilView", 15, [](auto c, auto d, auto ch) { return Shim3D_ClearDepthStencilView(c, d, ch, 3, 7, 0, 1.0f); }},
      {"ClearUAViewUint", 16, [](auto c, auto d, auto ch) { return Shim3D_ClearUAViewUint(c, d, ch, 0, 1, 2, 3, 4); }},
      {"ClearUAViewFloat", 17, [](auto c, auto d, auto ch) { return Shim3D_ClearUAViewFloat(c, d, ch, 0, 1, 2, 3, 4); }},
      {"ClearUAViewRegion", 18, [&](auto c, auto d, auto ch) { return Shim3D_ClearUAViewRegion(c, d, ch, 0, &box, 1, 2, 3, 4); }},
      {"CopyRegion", 3, [&](auto c, auto d, auto ch) { return Shim3D_CopyRegion(c, d, ch, &img, &img, &cbox, 0); }},
      {"CopySurface", 4, [](auto c, auto d, auto ch) { return Shim3D_CopySurface(c, d, ch, 5, 6); }},
      {"CopyRegionToPoint", 5, [&](auto c, auto d, auto ch) { return Shim3D_CopyRegionToPoint(c, d, ch, &img, &img, &box, &box); }},
      {"CopySurfaceRaw", 6, [](auto c, auto d, auto ch) { return Shim3D_CopySurfaceRaw(c, d, ch, 5, 6); }},
      {"ResolveCopy", 7, [&](auto c, auto d, auto ch) { return Shim3D_ResolveCopy(c, d, ch, &img, &img, 9); }},
      {"GenMips", 10, [](auto c, auto d, auto ch) { return Shim3D_GenMips(c, d, ch, 0); }},
      {"TransferFromBufferCtx", 44, [&](auto c, auto d, auto ch) { return Shim3D_TransferFromBufferCtx(c, d, ch, 1, 0, 16, 64, &img, &box); }},
   };
   // Any value but 0 would do: it tells a passed-on backend result from a handler that returns
   // plain success.
   ShimRec().drawResult = 7;
   // Topology is the only group marked as changed, and the value 4 is the one looked for in the
   // context afterwards.
   changed.flags = DXPIPE_TOPOLOGY;
   dx->topology = 4;
   for (const HandlerCase &c : cases) {
      SCOPED_TRACE(c.name);
      ShimRecorder_ClearCalls();
      // Without this the 4 left by the previous handler would hide one that forgets to apply the
      // state.
      Shim3D_ContextState(cid)->topology = 0;
      int32_t r = c.call(cid, dx.get(), &changed);
      EXPECT_EQ(ShimContext_CurrentId(), (int32_t)cid) << "the context is made current";
      EXPECT_EQ(Shim3D_ContextState(cid)->topology, 4u) << "the state is applied first";
      // Comparing the whole list also shows that applying the topology makes no backend call of
      // its own.
      ASSERT_EQ(ShimRecorder_Slots(), std::vector<uint32_t>{c.slot});
      EXPECT_EQ(ShimRec().calls[0].arg[0], cid) << "the context triple leads";
      /* The recorder hands its result out from the four draws it records. */
      bool recorded = c.slot == 25 || c.slot == 26 || c.slot == 27 || c.slot == 29;
      EXPECT_EQ(r, recorded ? 7 : 0) << "a draw returns the backend's result";
   }
   /* GenMips passes filter 2; CopySurface its two surfaces. */
   ShimRecorder_ClearCalls();
   Shim3D_GenMips(cid, dx.get(), &changed, 0);
   EXPECT_EQ(ShimRec().calls[0].arg[1], 2u);
   ShimRecorder_ClearCalls();
   Shim3D_CopySurface(cid, dx.get(), &changed, 5, 6);
   EXPECT_EQ(ShimRec().calls[0].arg[1], 5u);
   EXPECT_EQ(ShimRec().calls[0].arg[2], 6u);
   /* An undefined context reaches no backend slot. */
   ShimRecorder_ClearCalls();
   // Context 400 was never defined, so the handler must fail before it applies state or draws.
   EXPECT_EQ(Shim3D_Draw(400, dx.get(), &changed, 3, 0), -1);
   EXPECT_TRUE(ShimRec().calls.empty());
}

TEST_F(ShimDrawTest, StretchFiltersAndTheAYUVDetour)
{
   uint32_t a = Define(0x28, SVGA3D_R8G8B8A8_UNORM, 8, 8);
   uint32_t b = Define(0x28, SVGA3D_R8G8B8A8_UNORM, 8, 8);
   uint32_t yuv = Define(0x28, SVGA3D_AYUV, 8, 8);
   const RenderOpsImageId ia = {a, 0, 0}, ib = {b, 0, 0}, iy = {yuv, 0, 0};
   const SVGA3dBox box = {0, 0, 0, 8, 8, 1};
   // The two entry points translate the mode differently: mode 2 becomes filter 2 in a stretch but
   // 0 in a surface copy. A mode that a stretch does not know, such as 9, ends up as filter 1.
   struct {
      const char *name;
      std::function<void()> call;
      uint32_t filter;
   } cases[] = {
      {"stretch mode 9", [&] { Shim3D_SurfaceStretchBlt(&ia, &ib, &box, &box, 9); }, 1},
      {"stretch mode 2", [&] { Shim3D_SurfaceStretchBlt(&ia, &ib, &box, &box, 2); }, 2},
      {"surface copy mode 2", [&] { Shim3D_SurfaceCopy(&ia, &ib, &box, &box, 2); }, 0},
      {"surface copy mode 1", [&] { Shim3D_SurfaceCopy(&ia, &ib, &box, &box, 1); }, 1},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      ShimRecorder_ClearCalls();
      c.call();
      ASSERT_EQ(ShimRecorder_Slots(), std::vector<uint32_t>{8});
      EXPECT_EQ(ShimRec().calls[0].arg[0], c.filter);
   }
   ShimRecorder_ClearCalls();
   // Same call and mode as the last row above; only the source format differs, so the format alone
   // chooses the draw.
   Shim3D_SurfaceCopy(&iy, &ib, &box, &box, 1);
   EXPECT_EQ(ShimRecorder_Count(8), 0u) << "an AYUV source is drawn, not stretched";
   EXPECT_EQ(ShimRecorder_Count(25), 1u);
   // Both clear slots are counted, since a clear of either kind would wipe destination pixels
   // outside the copied box.
   EXPECT_EQ(ShimRecorder_Count(13) + ShimRecorder_Count(14), 0u) << "and never cleared";
}

TEST_F(ShimDrawTest, ColorFillRoad)
{
   // This surface lacks the 0x20 bind bit that the cube below has, and that bit decides between
   // the processor and the backend.
   uint32_t plain = Define(0x8, SVGA3D_A8R8G8B8, 8, 8);
   uint32_t cube = Define(0x28, SVGA3D_A8R8G8B8, 8, 8, 1, SHIM3D_DIM_TEXTURECUBE);
   const RenderOpsArea area = {1, 1, 2, 2};
   ShimRecorder_ClearCalls();

   RenderOpsImageId ip = {plain, 0, 0};
   Shim3D_FillRect(&ip, 0xFF00FF00u, &area);
   EXPECT_TRUE(ShimRec().calls.empty()) << "no render target: the processor fills";
   ASSERT_EQ(ShimImageCalls().size(), 2u);
   EXPECT_EQ(ShimImageCalls()[0].kind, 'M');
   // Only the area to be filled is mapped, 2 wide, not the whole 8 wide surface.
   EXPECT_EQ(ShimImageCalls()[0].box.w, 2u);
   // The colour 0xFF00FF00 lies in memory lowest byte first, as 00 FF 00 FF, so byte 0 is 0x00 and
   // byte 1 is 0xFF.
   EXPECT_EQ(ShimImageCalls()[1].bytes[0], 0x00) << "the fill reached the mapped pixels";
   EXPECT_EQ(ShimImageCalls()[1].bytes[1], 0xFF);

   RenderOpsImageId ic = {cube, 3, 0};
   Shim3D_FillRect(&ic, 0x12345678u, &area);
   // Slot 36 creates the view and must precede slot 23, which fills through it.
   ASSERT_EQ(ShimRecorder_Slots(), (std::vector<uint32_t>{2, 36, 23}));
   const Shim3DViewDesc &v = ShimRec().views.back();
   EXPECT_EQ(v.kind, 1u);
   EXPECT_EQ(v.dimension, 2u) << "a cube's render-target view is two-dimensional";
   EXPECT_EQ(v.words[1], 1u) << "one mip";
   EXPECT_EQ(v.words[2], 3u) << "the image's face";
   EXPECT_EQ(v.words[3], 1u) << "one slice";
   EXPECT_EQ(ShimRec().calls[2].arg[0], 0x12345678u);
   // A plain fill supplies 1 and 0xFFFF itself, packed as 0x1FFFF. The ColorFill below passes 3
   // and 0xCC from its caller, which gives 0x300CC.
   EXPECT_EQ(ShimRec().calls[2].arg[1], (1u << 16) | 0xFFFF);

   ShimRecorder_ClearCalls();
   Shim3D_ColorFill(&ic, 5, 3, 0xCC, &area);
   ASSERT_EQ(ShimRecorder_Slots(), std::vector<uint32_t>{23}) << "the view is cached";
   EXPECT_EQ(ShimRec().calls[0].arg[1], (3u << 16) | 0xCC);
}

TEST_F(ShimDrawTest, DefineSurfacePassesTheRecordWithoutItsType)
{
   // Nearly all values differ, so two swapped fields would show. The size splits into width 64
   // from the lower half and height 32 from the upper.
   uint32_t sid = QELRenderOps_DefineSurface(&ops, 0x428, 3, 2, 0x18, QELTYPE_SCREEN_TEMP,
                                             SVGA3D_B8G8R8A8_UNORM, 4, 2, 5, 6,
                                             (uint64_t)32 << 32 | 64, 7, 8, 9);
   ASSERT_EQ(ShimRecorder_Slots(), std::vector<uint32_t>{34});
   const Shim3DSurfaceDesc &d = ShimRec().surfaces[sid];
   // The second and third fields are 2 and 3, the reverse of the order in which the call takes
   // them. The surface type has no field here.
   const Shim3DSurfaceDesc want = {SVGA3D_B8G8R8A8_UNORM, 2, 3, 0x428, 0x18, 4, 2, 5, 6,
                                   64, 32, 7, 8, 9};
   EXPECT_EQ(memcmp(&d, &want, sizeof d), 0);
}

TEST_F(ShimDrawTest, DestroyingABoundSurfaceUnbindsItEverywhereFirst)
{
   // A second context shows that the unbinding reaches every context and not just the current one.
   int32_t other = Shim3D_DefineContext(false);
   ASSERT_GE(other, 0);
   uint32_t sid = Define(0x28, SVGA3D_A8R8G8B8, 8, 8);
   void *view = Shim3D_GetView(Shim3D_ViewCache(), SHIM3D_VIEW_RT, sid, SVGA3D_A8R8G8B8, 0, 0,
                               1, 0, 1);
   ASSERT_NE(view, nullptr);
   for (uint32_t c : {cid, (uint32_t)other}) {
      Shim3D_ContextState(c)->renderTargets[2] = view;
      // Clears what is already pending, so the flag and the count checked below can come only from
      // the destruction.
      Shim3D_ResetDirtyState(Shim3D_ContextDirty(c));
   }
   ShimRecorder_ClearCalls();
   QELRenderOps_DestroySurface(&ops, sid);
   // The view goes before the surface it refers to. Two contexts held it, but it is one cached
   // view and is destroyed once.
   EXPECT_EQ(ShimRecorder_Slots(), (std::vector<uint32_t>{37, 35}));
   for (uint32_t c : {cid, (uint32_t)other}) {
      EXPECT_EQ(Shim3D_ContextState(c)->renderTargets[2], nullptr);
      // Only target 2 held the view, yet the count is raised to 8 so that the whole target array
      // is sent again.
      EXPECT_EQ(Shim3D_ContextDirty(c)->renderTargetCount, 8);
      EXPECT_TRUE(Shim3D_ContextDirty(c)->flags & SHIM3D_DIRTY_RENDER_TARGETS);
   }
   EXPECT_EQ(ShimRec().staleHandles, 0u);
}

TEST_F(ShimDrawTest, BadSurfaceIdsAreRefusedWithoutABackendCall)
{
   const RenderOpsArea area = {0, 0, 1, 1};
   const SVGA3dBox box = {0, 0, 0, 1, 1, 1};
   // 77 is a small id that this test never defines. 0xFFFFFFFF is the largest id there is; adding
   // 1 to it wraps to 0, which would slip through a bound check written that way.
   for (uint32_t sid : {162521u, 0xFFFFFFFFu, 77u}) {
      SCOPED_TRACE(sid);
      ShimRecorder_ClearCalls();
      RenderOpsImageId img = {sid, 0, 0};
      Shim3D_FillRect(&img, 0, &area);
      Shim3D_ColorFill(&img, 0, 1, 2, &area);
      Shim3D_GenerateMipmaps(sid, 1);
      Shim3D_SurfaceCopy(&img, &img, &box, &box, 1);
      EXPECT_TRUE(ShimRec().calls.empty());
      // A fill can also go through mapped memory, so an empty backend list alone would not prove
      // that it was refused.
      EXPECT_TRUE(ShimImageCalls().empty());
   }
   EXPECT_TRUE(LogLines::Shared()->HasLine("of undefined surface"));
}

TEST_F(ShimDrawTest, GenerateMipmapsViewsTheWholeSurface)
{
   // Defined directly because the helper fixes the mip count at 1 and this test needs 3: 8, 4 and
   // 2 pixels wide.
   uint32_t sid = QELRenderOps_DefineSurface(&ops, 0x28, 0, 2, 0, QELTYPE_3D_INTERNAL,
                                             SVGA3D_A8R8G8B8, 3, 1, 0, 0,
                                             (uint64_t)8 << 32 | 8, 1, 1, 0);
   // Has to be set before the mipmaps are generated, since the shape of the view follows from it.
   ShimRec().dimensions[sid] = SHIM3D_DIM_TEXTURECUBE;
   ShimRecorder_ClearCalls();
   Shim3D_GenerateMipmaps(sid, 4);
   ASSERT_EQ(ShimRecorder_Count(9), 1u);
   EXPECT_EQ(ShimRec().calls.back().arg[1], 4u);
   const Shim3DViewDesc &v = ShimRec().views.back();
   EXPECT_EQ(v.kind, 0u);
   EXPECT_EQ(v.dimension, 4u) << "a shader-resource view keeps the cube";
   EXPECT_EQ(v.words[1], 3u);
   // All six faces are covered, where the fill's render-target view took a single one.
   EXPECT_EQ(v.words[3], 6u);
}

} // namespace
