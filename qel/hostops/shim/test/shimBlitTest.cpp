/*
 * Shim3D's own draws over the recording backend: the stream buffers and
 * built-in shaders, the internal draw state, copies by drawing, the quad
 * blit and video-box clear, and the diagnostic dumps.
 */
#include <math.h>
#include <string.h>

#include <memory>
#include <string>

#include "qel.h"
#include "shimFixture.h"
#include "svga3dNames.h"
#include "svga3dSurface.h"

using namespace nvltest;

namespace {

// Tests built on this fixture start the shim on the recording backend and then read what it
// recorded: the calls by slot number, the image transfers, and the lists of views, colours, boxes
// and samplers. The tests depend on a clean start, because several of them compare exact call
// counts or look at calls by index.
class ShimBlitTest : public ShimFixture {
protected:
   // The base set-up has to run before Start, and the recorder is emptied last, so calls made
   // while the shim starts do not count in any test.
   void SetUp() override
   {
      ShimFixture::SetUp();
      Start();
      ShimRecorder_ClearCalls();
   }

   // Defines an internal surface through the same ops table a renderer would use. It empties the
   // recorded calls afterwards, so a test that calls it halfway loses what was recorded before and
   // should do its checks first.
   uint32_t Define(uint16_t bind, uint32_t format, uint32_t w, uint32_t h, uint32_t samples = 1)
   {
      // The size travels as one 64-bit value with the height in the upper half: 8 x 4 becomes
      // 0x0000000400000008. The cast must come before the shift, since shifting a 32-bit value by
      // 32 is undefined.
      uint32_t sid = QELRenderOps_DefineSurface(&ops, bind, 0, 2, 0, QELTYPE_3D_INTERNAL, format,
                                                1, samples, 0, 0, (uint64_t)h << 32 | w, 1, 1,
                                                0);
      ShimRecorder_ClearCalls();
      return sid;
   }

   /* One host image per sample, all over the same zeroed texels. */
   std::vector<SVGA3dSurfaceImage> HostImages(uint32_t format, uint32_t w, uint32_t h,
                                              uint32_t samples)
   {
      // Each texel is taken as 4 bytes, so a 4 x 4 image has a row pitch of 16 and a size of 64.
      // Assigning the vector may move its storage, so images returned by an earlier call must not
      // be used after a new one.
      texels.assign((size_t)w * h, 0);
      SVGA3dSurfaceImage host = {
         (SVGA3dSurfaceFormat)format, {w, h, 1}, w * 4, w * h * 4, texels.data()};
      // The returned descriptors are copies with the same data pointer. After a read, the texels
      // hold whatever the last sample wrote, which is enough for tests that count calls and do not
      // compare pixels.
      return std::vector<SVGA3dSurfaceImage>(samples, host);
   }
   // Backing store for the images from HostImages. It is a member so that the pointers stay valid
   // after that method returns.
   std::vector<uint32_t> texels;

   // Looks the default context up on each call, so it also gives the current state after a test
   // has stopped and restarted the shim.
   Shim3DState *DefaultState() { return Shim3D_ContextState(Shim3D_DefaultContextId()); }
   Shim3DDirtyState *DefaultDirty() { return Shim3D_ContextDirty(Shim3D_DefaultContextId()); }

   // Filters the recording down to the clears (13 for a whole view, 14 for a region) and the draw
   // (25), in the order they were made. A result of {13, 25} therefore proves that the clear came
   // before the draw.
   std::vector<uint32_t> Draws()
   {
      std::vector<uint32_t> slots;
      for (const ShimCall &c : ShimRec().calls) {
         if (c.slot == 13 || c.slot == 14 || c.slot == 25) {
            slots.push_back(c.slot);
         }
      }
      return slots;
   }
};

// Three writes cover the wrap, an append right behind it, and an append after a length that is not
// a multiple of four.
TEST_F(ShimBlitTest, StreamWritesWrapWhenTheBufferIsFull)
{
   Shim3DStreamBuffer *vb = Shim3D_StreamBuffer(SHIM3D_STREAM_VERTEX);
   ASSERT_NE(vb, nullptr);
   uint8_t data[100];
   memset(data, 0xAB, sizeof data);
   // Moves the write position near the end by hand: 0x17FF0 + 100 is 98388, past what the buffer
   // can hold, so the next write has to start again at 0 and not be split.
   vb->offset = 0x17FF0;
   EXPECT_EQ(Shim3D_StreamBufferWrite(vb, data, 100), 0u);
   EXPECT_EQ(Shim3D_StreamBufferWrite(vb, data, 10), 100u);
   // The second write ends at 100 + 10 = 110, which is rounded up to 112 for the third.
   EXPECT_EQ(Shim3D_StreamBufferWrite(vb, data, 4), 112u) << "offsets stay 4-aligned";
   // One image transfer per write. The assertion stops the test here if there are fewer, since the
   // lines below index the list.
   ASSERT_EQ(ShimImageCalls().size(), 3u);
   const ShimImageCall &wrap = ShimImageCalls()[0];
   EXPECT_EQ(wrap.image.sid, vb->sid);
   EXPECT_EQ(wrap.box.x, 0u);
   EXPECT_EQ(wrap.box.w, 100u);
   EXPECT_EQ(wrap.flags, (uint32_t)(RENDEROPS_MAP_WRITE | RENDEROPS_MAP_DISCARD));
   EXPECT_EQ(wrap.bytes, std::vector<uint8_t>(data, data + 100));
   // An append carries the fence-wait flag that the wrapping write above does not have; that flag
   // is what tells the two cases apart.
   EXPECT_EQ(ShimImageCalls()[1].flags, (uint32_t)(RENDEROPS_MAP_WRITE | RENDEROPS_MAP_DISCARD |
                                                    RENDEROPS_MAP_FENCE_WAIT));
   EXPECT_EQ(ShimImageCalls()[1].box.x, 100u);
}

// Built-in shaders are made on first use. The vertex shader and its element layout are shared by
// the pixel shaders, so only the first bind pays for them.
TEST_F(ShimBlitTest, FirstBuiltinDefinesTheVertexShaderLayoutAndItself)
{
   Shim3DState *st = DefaultState();
   Shim3DDirtyState *d = DefaultDirty();
   Shim3D_BindBuiltinShader(12, st, d);
   ASSERT_GE(ShimRecorder_Count(19), 2u);
   EXPECT_EQ(ShimRec().calls[0].slot, 19u);
   EXPECT_EQ(ShimRec().calls[0].arg[0], 0u) << "the blit vertex shader first";
   EXPECT_EQ(ShimRec().calls[1].slot, 19u);
   EXPECT_EQ(ShimRec().calls[1].arg[0], 1u) << "then the pixel shader";
   // Shader ids are signed in the shim but recorded as unsigned arguments, hence the cast before
   // comparing.
   EXPECT_EQ((int32_t)ShimRec().calls[0].arg[1], Shim3D_BlitVertexShaderId());
   EXPECT_EQ((int32_t)ShimRec().calls[1].arg[1], Shim3D_BuiltinShaderId(12));
   EXPECT_NE(Shim3D_BlitVertexShaderId(), Shim3D_BuiltinShaderId(12));
   // A negative id means there is no layout. The test must stop on it, because the cast below
   // would turn -1 into 0xFFFFFFFF and look up a meaningless table entry.
   ASSERT_GE(Shim3D_BlitLayoutId(), 0);
   const Shim3DElementLayout *layout = (const Shim3DElementLayout *)Shim3D_LookupObject(
      SHIM3D_TABLE_ELEMENT_LAYOUTS, (uint32_t)Shim3D_BlitLayoutId());
   ASSERT_NE(layout, nullptr);
   EXPECT_EQ(layout->count, 3);
   EXPECT_EQ(st->elementLayout, layout);

   /* A second shader reuses the vertex shader; stop destroys all three ids. */
   ShimRecorder_ClearCalls();
   Shim3D_BindBuiltinShader(13, st, d);
   // Just the new pixel shader is defined; a count of 2 would mean the vertex shader had been made
   // again.
   EXPECT_EQ(ShimRecorder_Count(19), 1u);
   ShimRecorder_ClearCalls();
   Shim3D_Stop();
   // The three are the shared vertex shader and the pixel shaders 12 and 13.
   EXPECT_EQ(ShimRecorder_Count(11), 3u);
}

// An internal draw compares before it marks. The first bind must flag each part it changes, and an
// identical second bind must flag nothing and reach the backend with no call.
TEST_F(ShimBlitTest, SetupInternalDrawMarksOnlyWhatChanged)
{
   Shim3DState *st = DefaultState();
   Shim3DDirtyState *d = DefaultDirty();
   // Starts from an empty dirty block, so each bit seen below was set by the bind and not left
   // over from start-up.
   Shim3D_ResetDirtyState(d);
   Shim3D_BindBuiltinShader(16, st, d);   /* a stencil pass */
   EXPECT_EQ(d->flags, (uint32_t)(SHIM3D_DIRTY_SHADERS | SHIM3D_DIRTY_ELEMENT_LAYOUT |
                                  SHIM3D_DIRTY_INPUT_ASSEMBLY | SHIM3D_DIRTY_TOPOLOGY |
                                  SHIM3D_DIRTY_RENDER_STATES));
   // Bits 0 and 1, the vertex and pixel stages; other stages keep their shaders and are not
   // marked.
   EXPECT_EQ(d->stageMask, 3);
   EXPECT_EQ(d->renderTargetCount, 1);
   EXPECT_EQ(st->topology, 5u);
   EXPECT_EQ(st->vertexBuffers[0].surfaceId, (int32_t)Shim3D_QuadVertexBufferId());
   // One vertex is three groups of four floats: 12 x 4 = 48 bytes. The same layout gives the 192
   // bytes checked further down for four vertices.
   EXPECT_EQ(st->vertexBuffers[0].stride, 48);
   EXPECT_EQ(st->rs.stencilWriteMask, 255u);
   EXPECT_EQ(st->rs.stencilPass, 3);
   EXPECT_EQ(st->rs.ccwStencilFunc, 8);
   EXPECT_TRUE(d->renderStates & (1ull << SHIM3D_RS_STENCILREF));
   EXPECT_FALSE(d->renderStates & (1ull << SHIM3D_RS_ZENABLE)) << "depth is not a stencil pass";

   /* The quad buffer was written once with the four corners. */
   const ShimImageCall &unmap = ShimImageCalls().back();
   // The contents are known once the buffer is unmapped, so the bytes are taken from the unmap
   // record, which has to be the latest image call at this point.
   ASSERT_EQ(unmap.kind, 'U');
   ASSERT_EQ(unmap.bytes.size(), 192u);
   float q[48];
   memcpy(q, unmap.bytes.data(), sizeof q);
   EXPECT_EQ(q[0], -1.0f);
   EXPECT_EQ(q[1], 1.0f);
   // Vertex 3 starts at float 3 x 12 = 36. It is the bottom-right corner (1, -1), while floats 0
   // and 1 are the top-left corner (-1, 1). Float 39 is the fourth component of its position.
   EXPECT_EQ(q[36], 1.0f);
   EXPECT_EQ(q[37], -1.0f);
   EXPECT_EQ(q[39], 1.0f);

   // Both the dirty block and the recording are emptied while the state is kept, so the second
   // bind meets values that already match.
   Shim3D_ResetDirtyState(d);
   ShimRecorder_ClearCalls();
   Shim3D_BindBuiltinShader(16, st, d);
   EXPECT_EQ(d->flags, 0u) << "nothing changed the second time";
   EXPECT_EQ(d->renderStates, 0u);
   EXPECT_TRUE(ShimRec().calls.empty());
}

/* What an internal draw sets for each kind of built-in pixel shader. */
TEST_F(ShimBlitTest, InternalDrawStateFollowsTheShaderKind)
{
   // Render states that each row must mark, whatever its shader does. Depth and stencil passes add
   // their own group on top, and the masks are compared for equality, so one extra bit fails the
   // row.
   const uint64_t common = 1ull << SHIM3D_RS_PIXELATHALFINTEGER | 1ull << SHIM3D_RS_FILLMODE |
                           1ull << SHIM3D_RS_CULLMODE | 1ull << SHIM3D_RS_FRONTWINDING |
                           1ull << SHIM3D_RS_MULTISAMPLEAA;
   const uint64_t depth =
      1ull << SHIM3D_RS_ZENABLE | 1ull << SHIM3D_RS_ZWRITEENABLE | 1ull << SHIM3D_RS_ZFUNC;
   uint64_t stencil = 0;
   for (uint32_t rs :
        {SHIM3D_RS_STENCILENABLE, SHIM3D_RS_STENCILREF, SHIM3D_RS_STENCILMASK,
         SHIM3D_RS_STENCILWRITEMASK, SHIM3D_RS_STENCILFUNC, SHIM3D_RS_STENCILFAIL,
         SHIM3D_RS_STENCILZFAIL, SHIM3D_RS_STENCILPASS, SHIM3D_RS_CCWSTENCILFUNC,
         SHIM3D_RS_CCWSTENCILFAIL, SHIM3D_RS_CCWSTENCILZFAIL, SHIM3D_RS_CCWSTENCILPASS}) {
      stencil |= 1ull << rs;
   }
   // Each row gives the shader number, whether the kept quad buffer is bound, the exact set of
   // render states marked, and the number of render targets marked. Shader 0 marks all 8 targets
   // where the others mark 1.
   const struct {
      uint32_t n;
      bool quad;
      uint64_t renderStates;
      uint8_t targets;
   } rows[] = {
      {0, false, common, 8},
      {7, false, common, 1},
      {8, true, common, 1},
      {13, true, common, 1},
      {18, true, common, 1},
      {23, true, common, 1},
      {14, true, common | depth, 1},
      {15, true, common | depth, 1},
      {24, true, common | depth, 1},
      {25, true, common | depth, 1},
      {16, true, common | stencil, 1},
      {17, true, common | stencil, 1},
      {26, true, common | stencil, 1},
      {27, true, common | stencil, 1},
      {28, false, common, 1},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE("shader " + std::to_string(r.n));
      // A new state per row, apart from the default context. Reusing one would hide changes,
      // because values already set by the previous row would no longer be marked dirty.
      std::unique_ptr<Shim3DState> st(new Shim3DState());
      Shim3DDirtyState d;
      // The dirty block has no initial values of its own, so this call must come before the bind.
      // The exact comparison of renderStates below also needs it to leave no other render state
      // marked.
      Shim3D_InitState(st.get(), &d);
      // Row 28 takes the other entry point, where the shader is chosen by a 16-byte key and not by
      // number. Its first two bytes are formats and the rest are zero. There is no built-in id to
      // compare with, so the check after the branches is merely that some pixel shader was bound.
      if (r.n == 28) {
         uint8_t key[16] = {SVGA3D_R8G8B8A8_UNORM, SVGA3D_R8G8B8A8_UNORM};
         Shim3D_BindBlitShader(key, st.get(), &d);
      } else {
         Shim3D_BindBuiltinShader(r.n, st.get(), &d);
         EXPECT_EQ(st->shaders[1].id, Shim3D_BuiltinShaderId(r.n));
      }
      EXPECT_GE(st->shaders[1].id, 0);
      EXPECT_EQ(st->shaders[0].id, Shim3D_BlitVertexShaderId());
      EXPECT_EQ(d.stageMask, 3);
      EXPECT_EQ(st->elementLayout,
                Shim3D_LookupObject(SHIM3D_TABLE_ELEMENT_LAYOUTS, (uint32_t)Shim3D_BlitLayoutId()));
      // The stride is set even in rows where no buffer is bound, so a caller that brings its own
      // vertices must use the same 48-byte layout.
      EXPECT_EQ(st->vertexBuffers[0].stride, 48);
      EXPECT_EQ(d.vertexBufferCount, 1);
      EXPECT_EQ(st->topology, 5u);
      EXPECT_EQ(d.renderTargetCount, r.targets);
      EXPECT_EQ(st->vertexBuffers[0].surfaceId, r.quad ? (int32_t)Shim3D_QuadVertexBufferId() : -1)
         << "the colour, depth and stencil passes draw the quad buffer; the rest bring their own";
      EXPECT_EQ(d.renderStates, r.renderStates);
      EXPECT_EQ(st->rs.pixelAtHalfInteger, 1);
      EXPECT_EQ(st->rs.fillMode, 3);
      EXPECT_EQ(st->rs.cullMode, 1);
      EXPECT_EQ(st->rs.frontWinding, 2);
      EXPECT_EQ(st->rs.multiSampleAA, 1);
      EXPECT_EQ(st->rs.multiSampleMask, 0xFFFFFFFFu);
      // Values are checked just for the group the row marks; in other rows these fields keep what
      // the initial state gave them.
      if (r.renderStates & depth) {
         EXPECT_EQ(st->rs.zEnable, 1);
         EXPECT_EQ(st->rs.zWriteEnable, 1);
         EXPECT_EQ(st->rs.zFunc, 8);
      }
      if (r.renderStates & stencil) {
         // All twelve stencil values are compared as one list, so a failure prints them side by
         // side. The clockwise and counter-clockwise faces must get the same operations, or the
         // result would depend on the winding of the quad.
         EXPECT_EQ(std::vector<uint32_t>(
                      {st->rs.stencilEnable, st->rs.stencilMask, st->rs.stencilWriteMask,
                       st->rs.stencilFail, st->rs.stencilZFail, st->rs.stencilPass,
                       st->rs.stencilFunc, st->rs.ccwStencilFail, st->rs.ccwStencilZFail,
                       st->rs.ccwStencilPass, st->rs.ccwStencilFunc, st->rs.stencilRef}),
                   std::vector<uint32_t>({1, 255, 255, 1, 1, 3, 8, 1, 1, 3, 8, 255}));
      }
   }
}

// Depth can be written in one draw per sample, but stencil is built up one bit at a time, so each
// of the 4 samples needs 8 more draws and the stencil must start from zero.
TEST_F(ShimBlitTest, DepthStencilWriteByDrawClearsThenDrawsEachSampleAndBit)
{
   uint32_t sid = Define(0x40, SVGA3D_D24_UNORM_S8_UINT, 8, 8, 4);
   std::vector<uint32_t> texels(64);
   SVGA3dSurfaceImage hosts[4];
   for (SVGA3dSurfaceImage &h : hosts) {
      h = {SVGA3D_R24G8_TYPELESS, {8, 8, 1}, 32, 256, texels.data()};
   }
   // Taken before the copy, so that views and blend states created during it must be released
   // again for the two sizes to match.
   size_t liveBefore = ShimRec().live.size();
   RenderOpsImageId img = {sid, 0, 0};
   Shim3D_WriteImageByDraw(hosts, 4, &img);

   EXPECT_EQ(ShimRecorder_Count(25), 4u + 32u) << "4 depth draws and 4 x 8 stencil draws";
   size_t firstClear = 0, firstDraw = 0;
   // Walks backwards and overwrites on each match, which leaves the lowest index of each kind. If
   // neither call were recorded, both would stay 0 and the less-than check would fail.
   for (size_t i = ShimRec().calls.size(); i-- > 0;) {
      if (ShimRec().calls[i].slot == 15) firstClear = i;
      if (ShimRec().calls[i].slot == 25) firstDraw = i;
   }
   EXPECT_EQ(ShimRecorder_Count(15), 1u) << "the stencil is cleared once";
   EXPECT_LT(firstClear, firstDraw);
   EXPECT_EQ(ShimRec().calls[firstClear].arg[1], 4u) << "stencil flag, value 0";
   size_t writes = 0;
   for (const ShimImageCall &c : ShimImageCalls()) {
      // Adds 1 for a write whose box is as wide as the surface; the width test keeps transfers of
      // other sizes out of the count.
      writes += c.kind == 'W' && c.box.w == 8;
   }
   EXPECT_EQ(writes, 4u) << "one staging write per sample";
   // Four staging surfaces plus the quad buffer, which is made on first use. It outlives the copy,
   // so there is one definition more than there are destructions.
   EXPECT_EQ(ShimRecorder_Count(34), 4u + 1u)
      << "the staging surfaces and the kept quad buffer; the caller's surface binds as depth";
   EXPECT_EQ(ShimRecorder_Count(35), 4u) << "every staging surface is destroyed";
   EXPECT_EQ(ShimRec().live.size(), liveBefore) << "no view or blend state is left";
   EXPECT_EQ(ShimRec().staleHandles, 0u);
   const Shim3DDirtyState *d = DefaultDirty();
   // The copy leaves the whole dirty block set, so the next draw on the default context sends its
   // state again and does not rely on what the copy left bound.
   EXPECT_EQ(d->flags, (uint32_t)SHIM3D_DIRTY_ALL_FLAGS) << "the default context is all dirty";
   EXPECT_EQ(d->renderStates, 0x1FFFFFFFFFull);
   EXPECT_EQ(d->vertexBufferCount, 32);
   EXPECT_EQ(d->stages[1].resources[1], ~0ull);
}

// With every define failing, the copy has no views to work with. It must skip the clears and
// destructions that would take a null handle, and still run to its end in both directions.
TEST_F(ShimBlitTest, CopyByDrawWithFailedViewsGivesNoSlotANullView)
{
   uint32_t sid = Define(0x40, SVGA3D_D24_UNORM_S8_UINT, 4, 4, 2);
   std::vector<uint32_t> texels(16);
   SVGA3dSurfaceImage hosts[2];
   for (SVGA3dSurfaceImage &h : hosts) {
      h = {SVGA3D_R24G8_TYPELESS, {4, 4, 1}, 16, 64, texels.data()};
   }
   // Switched on after the surface is defined, so the failure hits the objects made during the
   // copies and not the surface itself.
   ShimRec().failDefines = true;
   RenderOpsImageId img = {sid, 0, 0};
   Shim3D_WriteImageByDraw(hosts, 2, &img);
   Shim3D_ReadImageByDraw(&img, hosts, 2);
   EXPECT_EQ(ShimRecorder_Count(15), 0u) << "no stencil clear of a null view";
   EXPECT_EQ(ShimRecorder_Count(37) + ShimRecorder_Count(46), 0u) << "nothing null destroyed";
   // Each direction makes 2 depth draws and 2 x 8 stencil draws, 18 in all, so the two directions
   // give 36.
   EXPECT_EQ(ShimRecorder_Count(25), 2u * (2u + 16u)) << "the draws still run";
   EXPECT_EQ(ShimRec().staleHandles, 0u);
}

// The surface is bound as a render target (0x20) without the shader-resource bit (0x8), so a
// shader cannot sample it directly and the read needs a copy it can sample.
TEST_F(ShimBlitTest, ColorReadByDrawGoesThroughATemporaryAndReadsEverySample)
{
   uint32_t sid = Define(0x20, SVGA3D_R8G8B8A8_UINT, 4, 4, 2);
   std::vector<SVGA3dSurfaceImage> hosts = HostImages(SVGA3D_R8G8B8A8_UINT, 4, 4, 2);
   RenderOpsImageId img = {sid, 0, 0};
   Shim3D_ReadImageByDraw(&img, hosts.data(), 2);
   EXPECT_EQ(ShimRecorder_Count(3), 1u) << "the surface is copied into a readable temporary";
   EXPECT_EQ(ShimRecorder_Count(25), 2u);
   EXPECT_EQ(ShimRecorder_Count(34), 3u + 1u) << "temporary, two staging, the quad buffer";
   // The temporary and both staging surfaces go; the quad buffer stays for later draws.
   EXPECT_EQ(ShimRecorder_Count(35), 3u);
   size_t reads = 0;
   for (const ShimImageCall &c : ShimImageCalls()) {
      reads += c.kind == 'R';
   }
   EXPECT_EQ(reads, 2u);
   /* The unsigned-integer read shader: index 8 + class 1. */
   EXPECT_GE(Shim3D_BuiltinShaderId(9), 0);
}

/* A typeless surface is read and written through views of its typed twin only. */
TEST_F(ShimBlitTest, TypelessColourCopiesByDrawUseTypedViews)
{
   uint32_t sid = Define(0x28, SVGA3D_R8G8B8A8_TYPELESS, 4, 4, 2);
   std::vector<SVGA3dSurfaceImage> hosts = HostImages(SVGA3D_R8G8B8A8_TYPELESS, 4, 4, 2);
   RenderOpsImageId img = {sid, 0, 0};
   for (uint32_t mode = 0; mode < 2; mode++) {
      SCOPED_TRACE(mode == 0 ? "write" : "read");
      // Views are collected in a list of their own, emptied here so that the read pass is not
      // judged by views made in the write pass.
      ShimRec().views.clear();
      ShimRecorder_ClearCalls();
      if (mode == 0) {
         Shim3D_WriteImageByDraw(hosts.data(), 2, &img);
      } else {
         Shim3D_ReadImageByDraw(&img, hosts.data(), 2);
      }
      EXPECT_EQ(ShimRecorder_Count(25), 2u);
      // Without this the loop below would pass on an empty list and prove nothing.
      ASSERT_FALSE(ShimRec().views.empty());
      for (const Shim3DViewDesc &v : ShimRec().views) {
         EXPECT_EQ(v.format, (uint32_t)SVGA3D_R8G8B8A8_UINT) << "view kind " << v.kind;
      }
   }
}

// Refusal must come before any backend call, in both directions, so a rejected copy leaves no
// half-made objects behind.
TEST_F(ShimBlitTest, CopyByDrawRefusesWhatItCannotRead)
{
   uint32_t ms = Define(0x40, SVGA3D_D24_UNORM_S8_UINT, 8, 8, 4);
   uint32_t odd = Define(0x40, SVGA3D_R32G32B32A32_FLOAT, 8, 8, 1);
   // The data pointer is null on purpose: a copy that touched the pixels before checking its
   // arguments would crash here.
   SVGA3dSurfaceImage host = {SVGA3D_R24G8_TYPELESS, {8, 8, 1}, 32, 256, nullptr};
   SVGA3dSurfaceImage hosts[4] = {host, host, host, host};
   struct {
      const char *name;
      uint32_t sid, count;
   } cases[] = {
      {"fewer host images than samples", ms, 3},
      {"no host image", ms, 0},
      {"a depth binding without a depth row", odd, 1},
      {"an undefined surface", 9999, 1},
      {"a surface id out of range", 0xFFFFFFF0u, 1},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      ShimRecorder_ClearCalls();
      RenderOpsImageId img = {c.sid, 0, 0};
      Shim3D_WriteImageByDraw(hosts, c.count, &img);
      Shim3D_ReadImageByDraw(&img, hosts, c.count);
      EXPECT_TRUE(ShimRec().calls.empty());
   }
}

// One quad to build, with the expected result per vertex in strip order: top left, top right,
// bottom left, bottom right.
struct SetupCase {
   const char *name;
   SVGA3dBox dst;
   uint32_t rotation;
   float pos[4][2];
   float tex[4][2];
};

TEST(ShimQuadSetup, BoxesAndRotations)
{
   // Positions are in clip space, where x = 2 * left / width - 1 and y = 1 - 2 * top / height. The
   // right half starts at 2 * 4 / 8 - 1 = 0, and the bottom quarter at 1 - 2 * 6 / 8 = -0.5.
   // Rotation leaves the positions alone and only hands the texture coordinates to other corners.
   const SetupCase cases[] = {
      {"whole", {0, 0, 0, 8, 8, 1}, 0,
       {{-1, 1}, {1, 1}, {-1, -1}, {1, -1}}, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}},
      {"right half", {4, 0, 0, 4, 8, 1}, 0,
       {{0, 1}, {1, 1}, {0, -1}, {1, -1}}, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}},
      {"bottom quarter", {0, 6, 0, 8, 2, 1}, 0,
       {{-1, -0.5f}, {1, -0.5f}, {-1, -1}, {1, -1}}, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}},
      {"quarter turn", {0, 0, 0, 8, 8, 1}, 1,
       {{-1, 1}, {1, 1}, {-1, -1}, {1, -1}}, {{0, 1}, {0, 0}, {1, 1}, {1, 0}}},
      {"half turn: top-left lands bottom-right", {0, 0, 0, 8, 8, 1}, 2,
       {{-1, 1}, {1, 1}, {-1, -1}, {1, -1}}, {{1, 1}, {0, 1}, {1, 0}, {0, 0}}},
      {"three quarters", {0, 0, 0, 8, 8, 1}, 3,
       {{-1, 1}, {1, 1}, {-1, -1}, {1, -1}}, {{1, 0}, {1, 1}, {0, 0}, {0, 1}}},
   };
   const uint32_t size[2] = {8, 8};
   const SVGA3dBox src = {0, 0, 0, 4, 4, 1};
   const uint32_t srcSize[2] = {4, 4};
   for (const SetupCase &c : cases) {
      SCOPED_TRACE(c.name);
      float q[12][4];
      // Fills the quad with huge floats, so a component that the set-up fails to write shows up as
      // a mismatch and does not pass as a lucky zero.
      memset(q, 0x7F, sizeof q);
      ShimQuadBlit_Setup(&c.dst, size, &src, srcSize, true, q, 0.5f);
      // Has to follow the set-up, since it rearranges coordinates already in the quad. With code 1
      // the top-left vertex gets (0, 1), which belonged to the bottom left.
      ShimQuadBlit_RotateTexcoords(q, c.rotation);
      for (uint32_t v = 0; v < 4; v++) {
         EXPECT_FLOAT_EQ(q[v * 3][0], c.pos[v][0]) << "vertex " << v;
         EXPECT_FLOAT_EQ(q[v * 3][1], c.pos[v][1]) << "vertex " << v;
         EXPECT_EQ(q[v * 3][2], 0.5f);
         EXPECT_EQ(q[v * 3][3], 1.0f);
         EXPECT_FLOAT_EQ(q[v * 3 + 1][0], c.tex[v][0]) << "vertex " << v;
         EXPECT_FLOAT_EQ(q[v * 3 + 1][1], c.tex[v][1]) << "vertex " << v;
         EXPECT_EQ(q[v * 3 + 1][2], 0.0f);
      }
      // The third group of a vertex is its place in the destination, from 0 to 1. For the right
      // half the left edge is 4 / 8 = 0.5; for the bottom quarter the lower edge is (6 + 2) / 8 =
      // 1.
      EXPECT_FLOAT_EQ(q[0 * 3 + 2][0], (float)c.dst.x / 8) << "destination coordinates";
      EXPECT_FLOAT_EQ(q[3 * 3 + 2][1], (float)(c.dst.y + c.dst.h) / 8);
   }
   float q[12][4];
   // This quad is not filled beforehand, so the zeros must be written by the set-up even when
   // there is no source box and the destination flag is off.
   ShimQuadBlit_Setup(&cases[0].dst, size, nullptr, srcSize, false, q, 0.0f);
   EXPECT_EQ(q[1][0], 0.0f) << "no source: zero texture coordinates";
   EXPECT_EQ(q[11][1], 0.0f) << "no flag: zero destination coordinates";
}

TEST(ShimQuadSetup, ColorToFloat4)
{
   float c[4];
   // A palette format uses just the low byte as its index: 0x33 is 51, giving 51 / 255 = 0.2. The
   // upper bytes must not leak in, and alpha is forced to 1.
   ShimQuadBlit_ColorToFloat4(SVGA3D_P8, 0x12345633u, c);
   EXPECT_FLOAT_EQ(c[0], 0x33 / 255.0f);
   EXPECT_EQ(c[3], 1.0f);
   ShimQuadBlit_ColorToFloat4(SVGA3D_R8G8B8A8_UNORM, 0xFF0000FFu, c);
   EXPECT_FLOAT_EQ(c[0], 1.0f);
   EXPECT_FLOAT_EQ(c[1], 0.0f);
   EXPECT_FLOAT_EQ(c[3], 1.0f);
}

// Adds the three arguments of a quad blit. A test calls Prepare, narrows a box or sets an option,
// and then blits.
class ShimQuadBlitTest : public ShimBlitTest {
protected:
   Shim3DImage dst{};
   Shim3DBlitParams params{};
   Shim3DBlitSource src{};

   // Makes two new surfaces and resets the three boxes to the whole image, which by default
   // describes a plain copy. Rotation, point filter and background are not touched, so a loop that
   // changes one of them must set it again in each row.
   void Prepare(uint32_t srcFormat, uint32_t dstFormat, uint32_t w = 8, uint32_t h = 8)
   {
      src.image = {Define(0x28, srcFormat, w, h), 0, 0, 1};
      dst = {Define(0x28, dstFormat, w, h), 0, 0, 1};
      params.targetBox = {0, 0, 0, w, h, 1};
      src.sourceBox = {0, 0, 0, w, h, 1};
      src.streamBox = {0, 0, 0, w, h, 1};
   }
};

// A whole, unrotated copy is handed to the backend as a single stretch. Nothing is drawn, so the
// context's bindings and dirty block must come out exactly as they went in.
TEST_F(ShimQuadBlitTest, WholeRGBAImagesTakeTheFastPath)
{
   Prepare(SVGA3D_R8G8B8A8_UNORM, SVGA3D_R8G8B8A8_UNORM);
   // A full copy of the block, because the comparison afterwards is over all its bytes and not
   // just the flags.
   Shim3DDirtyState before = *DefaultDirty();
   Shim3DState *st = DefaultState();
   void *rt0 = st->renderTargets[0];
   EXPECT_EQ(Shim3D_QuadBlit(&dst, 0, &params, 0, &src), 0);
   ASSERT_EQ(ShimRecorder_Slots(), std::vector<uint32_t>{8});
   EXPECT_EQ(ShimRec().calls[0].arg[0], 1u) << "linear filter";
   EXPECT_EQ(memcmp(DefaultDirty(), &before, sizeof before), 0);
   EXPECT_EQ(st->renderTargets[0], rt0);
}

// The plain copy is chosen before the converter looks at the formats, so formats it may not be
// able to sample still work as long as nothing has to be drawn.
TEST_F(ShimQuadBlitTest, AWholeCopyNeedsNoConverterForTheSourceFormat)
{
   struct {
      const char *name;
      uint32_t srcFormat, dstFormat;
   } cases[] = {
      {"A8R8G8B8", SVGA3D_A8R8G8B8, SVGA3D_A8R8G8B8},
      {"X8R8G8B8 into B8G8R8X8", SVGA3D_X8R8G8B8, SVGA3D_B8G8R8X8_UNORM},
      {"R16G16B16A16_FLOAT", SVGA3D_R16G16B16A16_FLOAT, SVGA3D_R16G16B16A16_FLOAT},
      {"R10G10B10A2_UNORM", SVGA3D_R10G10B10A2_UNORM, SVGA3D_R10G10B10A2_UNORM},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      Prepare(c.srcFormat, c.dstFormat);
      EXPECT_EQ(Shim3D_QuadBlit(&dst, 0, &params, 0, &src), 0);
      EXPECT_EQ(ShimRecorder_Slots(), std::vector<uint32_t>{8}) << "one SurfaceStretchBlt";
   }
}

// The background shows wherever the stream box does not reach. The kind of clear depends on the
// target: the whole view when the target box covers the surface, a region otherwise.
TEST_F(ShimQuadBlitTest, ClearsTheTargetOnlyWhenTheStreamBoxLeavesSomeUncovered)
{
   struct {
      const char *name;
      uint32_t srcFormat;
      SVGA3dBox stream;
      SVGA3dBox target;
      uint8_t pointFilter;
      std::vector<uint32_t> draws;
   } cases[] = {
      {"whole stream box, point filter: no clear", SVGA3D_B8G8R8A8_UNORM, {0, 0, 0, 8, 8, 1},
       {0, 0, 0, 8, 8, 1}, 1, {25}},
      {"smaller stream box clears the whole view", SVGA3D_B8G8R8A8_UNORM, {2, 2, 0, 4, 4, 1},
       {0, 0, 0, 8, 8, 1}, 0, {13, 25}},
      {"partial target clears its region", SVGA3D_B8G8R8A8_UNORM, {2, 2, 0, 2, 2, 1},
       {1, 1, 0, 4, 4, 1}, 0, {14, 25}},
      {"AYUV never clears", SVGA3D_AYUV, {2, 2, 0, 4, 4, 1}, {0, 0, 0, 8, 8, 1}, 0, {25}},
      {"empty stream box only clears", SVGA3D_B8G8R8A8_UNORM, {0, 0, 0, 0, 4, 1},
       {1, 1, 0, 4, 4, 1}, 0, {14}},
      {"empty stream and target boxes do nothing", SVGA3D_B8G8R8A8_UNORM, {0, 0, 0, 0, 0, 1},
       {0, 0, 0, 0, 0, 1}, 0, {}},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      Prepare(c.srcFormat, SVGA3D_B8G8R8A8_UNORM);
      // Replaces the whole-image boxes from Prepare, so these lines must stay below that call.
      src.streamBox = c.stream;
      params.targetBox = c.target;
      params.pointFilter = c.pointFilter;
      const float bg[4] = {0.25f, 0.5f, 0.75f, 1.0f};
      // Writes the colour by byte offset as four floats, so the test does not depend on how the
      // member is declared.
      memcpy((uint8_t *)&params + offsetof(Shim3DBlitParams, background), bg, sizeof bg);
      ShimRec().colors.clear();
      ShimRec().boxes.clear();
      EXPECT_EQ(Shim3D_QuadBlit(&dst, 0, &params, 0, &src), 0);
      EXPECT_EQ(Draws(), c.draws);
      if (!ShimRec().colors.empty()) {
         EXPECT_EQ(ShimRec().colors[0][1], 0.5f) << "the background colour";
      }
      // Only a region clear records the target box as its own. The first condition also protects
      // the row that expects no draws, where there would be no first element to read.
      if (!ShimRec().boxes.empty() && c.draws[0] == 14) {
         EXPECT_EQ(ShimRec().boxes[0].x, c.target.x);
         EXPECT_EQ(ShimRec().boxes[0].w, c.target.w);
      }
   }
}

// A two-plane target is handled as two passes, each with its own clear and draw: full-size luma
// through a one-channel view, then chroma through a two-channel view.
TEST_F(ShimQuadBlitTest, AnNV12TargetDrawsBothPlanes)
{
   Prepare(SVGA3D_B8G8R8A8_UNORM, SVGA3D_NV12);
   src.streamBox = {0, 0, 0, 4, 4, 1};
   EXPECT_EQ(Shim3D_QuadBlit(&dst, 0, &params, 0, &src), 0);
   EXPECT_EQ(Draws(), (std::vector<uint32_t>{13, 25, 13, 25}));
   std::vector<uint32_t> formats;
   for (const Shim3DViewDesc &v : ShimRec().views) {
      // The list also holds the views the source is sampled through, so just the render-target
      // ones are compared.
      if (v.kind == SHIM3D_VIEW_RT) {
         formats.push_back(v.format);
      }
   }
   EXPECT_EQ(formats, (std::vector<uint32_t>{SVGA3D_R8_UNORM, SVGA3D_R8G8_UNORM}));
   // The state keeps the values of the last pass, where the 8-wide surface has a chroma plane of 8
   // / 2 = 4.
   EXPECT_EQ(DefaultState()->viewports[0].width, 4.0f) << "the chroma pass is half size";
}

TEST_F(ShimQuadBlitTest, RefusesWhatTheConverterCannotDo)
{
   struct {
      const char *name;
      uint32_t srcFormat, dstFormat;
      uint8_t rotation;
   } cases[] = {
      {"rotation code 4", SVGA3D_B8G8R8A8_UNORM, SVGA3D_B8G8R8A8_UNORM, 4},
      {"float source", SVGA3D_R32G32B32A32_FLOAT, SVGA3D_B8G8R8A8_UNORM, 0},
      {"depth destination", SVGA3D_B8G8R8A8_UNORM, SVGA3D_D24_UNORM_S8_UINT, 0},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      Prepare(c.srcFormat, c.dstFormat);
      src.rotation = c.rotation;
      /* Part of the destination: no plain copy, the converter has to draw it. */
      src.streamBox = {0, 0, 0, 4, 4, 1};
      EXPECT_EQ(Shim3D_QuadBlit(&dst, 0, &params, 0, &src), -1);
      EXPECT_TRUE(ShimRec().calls.empty());
   }
   Prepare(SVGA3D_B8G8R8A8_UNORM, SVGA3D_B8G8R8A8_UNORM);
   // Prepare has made the boxes whole again and the last row left rotation at 0, so the bad
   // surface id is the sole reason left to refuse, even where a plain copy would otherwise be
   // taken.
   src.image.sid = 162521;
   EXPECT_EQ(Shim3D_QuadBlit(&dst, 0, &params, 0, &src), -1);
   EXPECT_TRUE(ShimRec().calls.empty());
}

/* The view a source is sampled through, plane by plane, and its clamped sampler. */
TEST_F(ShimQuadBlitTest, SourceFormatsPickTheirViews)
{
   const struct {
      const char *name;
      uint32_t format;
      uint8_t blitRGBA;
      std::vector<uint32_t> views;
   } rows[] = {
      {"YUY2 as expanded pairs", SVGA3D_YUY2, 0, {SVGA3D_G8R8_G8B8_UNORM}},
      {"YUY2 as RGBA where the renderer asks for it", SVGA3D_YUY2, 1, {SVGA3D_R8G8B8A8_UNORM}},
      {"NV12: luma, then chroma", SVGA3D_NV12, 0, {SVGA3D_R8_UNORM, SVGA3D_R8G8_UNORM}},
      {"AYUV", SVGA3D_AYUV, 0, {SVGA3D_R8G8B8A8_UNORM}},
      {"RGB keeps its format", SVGA3D_B8G8R8X8_UNORM, 0, {SVGA3D_B8G8R8X8_UNORM}},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      // The capabilities are passed in at start, so each row stops and restarts the shim to change
      // them. Surfaces and cached views from the row before are not used again.
      Shim3D_Stop();
      Shim3DCaps caps{};
      caps.blitRGBA = r.blitRGBA;
      Start(caps);
      Prepare(r.format, SVGA3D_B8G8R8A8_UNORM);
      // Covers part of the target, which rules out the plain copy and forces the blit to sample
      // the source.
      src.streamBox = {0, 0, 0, 4, 4, 1};
      ShimRec().views.clear();
      ShimRec().samplers.clear();
      EXPECT_EQ(Shim3D_QuadBlit(&dst, 0, &params, 0, &src), 0);
      std::vector<uint32_t> views;
      for (const Shim3DViewDesc &v : ShimRec().views) {
         if (v.kind == SHIM3D_VIEW_SR) {
            EXPECT_EQ(v.sid, src.image.sid);
            EXPECT_EQ(v.flag, 1) << "linear filtering";
            views.push_back(v.format);
         }
      }
      EXPECT_EQ(views, r.views);
      ASSERT_EQ(ShimRec().samplers.size(), 1u) << "the planes share one sampler";
      for (const Shim3DSamplerDesc &s : ShimRec().samplers) {
         EXPECT_EQ(std::vector<uint32_t>({s.addressU, s.addressV, s.magFilter, s.minFilter}),
                   std::vector<uint32_t>({3, 3, 2, 2}));
      }
      const Shim3DState *st = DefaultState();
      EXPECT_NE(st->shaderResources[1][0], nullptr);
      // Slot 1 of the pixel stage holds the second plane. For one-plane sources it must be empty,
      // so nothing left by an earlier blit is sampled.
      EXPECT_EQ(st->shaderResources[1][1] != nullptr, r.views.size() == 2);
      EXPECT_EQ(st->samplers[1][1] != nullptr, r.views.size() == 2);
   }
}

/* A partial target box sits in scissor rectangle 0, but the draw runs with the test off. */
TEST_F(ShimQuadBlitTest, APartialTargetSetsTheScissorAndTurnsTheTestOff)
{
   Prepare(SVGA3D_B8G8R8A8_UNORM, SVGA3D_B8G8R8A8_UNORM);
   params.targetBox = {1, 2, 0, 4, 3, 1};
   src.streamBox = {0, 0, 0, 8, 8, 1};
   Shim3DState *st = DefaultState();
   Shim3DDirtyState *d = DefaultDirty();
   // Turned on beforehand so that the blit has something to change: the render state is marked
   // dirty only if its value really differs.
   st->rs.scissorTestEnable = 1;
   Shim3D_ResetDirtyState(d);
   EXPECT_EQ(Shim3D_QuadBlit(&dst, 0, &params, 0, &src), 0);
   EXPECT_EQ(st->scissors[0].left, 1);
   EXPECT_EQ(st->scissors[0].top, 2);
   // The box is given as position and size but the rectangle as edges: right is 1 + 4 and bottom
   // is 2 + 3, both 5.
   EXPECT_EQ(st->scissors[0].right, 5);
   EXPECT_EQ(st->scissors[0].bottom, 5);
   EXPECT_EQ(st->rs.scissorTestEnable, 0);
   EXPECT_TRUE(d->flags & SHIM3D_DIRTY_SCISSORS);
   EXPECT_EQ(d->scissorCount, 1);
   EXPECT_TRUE(d->renderStates & (1ull << SHIM3D_RS_SCISSORTESTENABLE));
   // The viewport spans the whole surface, not the target box; the box itself is expressed by the
   // vertices.
   EXPECT_EQ(st->viewports[0].width, 8.0f);
   EXPECT_EQ(st->viewports[0].maxDepth, 1.0f);
   EXPECT_EQ(st->topology, 5u);
   EXPECT_EQ(st->vertexBuffers[0].stride, 48);
   // The vertices of a blit change from call to call, so they come from the streaming buffer and
   // not from the kept quad buffer that the depth and stencil passes use.
   EXPECT_EQ(st->vertexBuffers[0].surfaceId,
             (int32_t)Shim3D_StreamBuffer(SHIM3D_STREAM_VERTEX)->sid);
   EXPECT_EQ(Draws(), std::vector<uint32_t>{25}) << "the stream box covers the target: no clear";
}

TEST_F(ShimQuadBlitTest, TheVideoBlitterSwitchStopsBothOperations)
{
   Prepare(SVGA3D_B8G8R8A8_UNORM, SVGA3D_NV12);
   src.streamBox = {0, 0, 0, 4, 4, 1};
   // This is a process-wide setting. It is put back before the check below, so later tests see the
   // blitter enabled even when this one fails.
   qelGlobals.config.qel_shim_enableVideoBlitter = false;
   const float color[4] = {16, 128, 128, 0};
   const SVGA3dBox box = {2, 2, 0, 6, 6, 1};
   Shim3D_ClearVideoBox(&dst, color, &box);
   Shim3D_QuadBlit(&dst, 0, &params, 0, &src);
   qelGlobals.config.qel_shim_enableVideoBlitter = true;
   EXPECT_TRUE(ShimRec().calls.empty());
}

// Luma takes the first colour component and chroma the next two, each divided by 255. The chroma
// plane has half the size in both directions, so the box (2, 2, 6, 6) becomes (1, 1, 3, 3).
TEST_F(ShimQuadBlitTest, NV12VideoBoxClearsLumaThenHalfSizeChroma)
{
   Prepare(SVGA3D_B8G8R8A8_UNORM, SVGA3D_NV12);
   const float color[4] = {16, 128, 240, 0};
   const SVGA3dBox box = {2, 2, 0, 6, 6, 1};
   Shim3D_ClearVideoBox(&dst, color, &box);
   // Both boxes are taken by index just below, so the test stops here unless there is exactly one
   // per plane.
   ASSERT_EQ(ShimRec().boxes.size(), 2u);
   const SVGA3dBox &luma = ShimRec().boxes[0], &chroma = ShimRec().boxes[1];
   EXPECT_EQ(std::vector<uint32_t>({luma.x, luma.y, luma.w, luma.h}),
             std::vector<uint32_t>({2, 2, 6, 6}));
   EXPECT_EQ(std::vector<uint32_t>({chroma.x, chroma.y, chroma.w, chroma.h}),
             std::vector<uint32_t>({1, 1, 3, 3}));
   EXPECT_FLOAT_EQ(ShimRec().colors[0][0], 16 / 255.0f);
   EXPECT_FLOAT_EQ(ShimRec().colors[1][0], 128 / 255.0f);
   EXPECT_FLOAT_EQ(ShimRec().colors[1][1], 240 / 255.0f);
}

TEST_F(ShimQuadBlitTest, VideoBoxClearOfANonTargetLogsOnce)
{
   uint32_t sid = Define(0x8, SVGA3D_B8G8R8A8_UNORM, 8, 8);
   Shim3DImage img = {sid, 0, 0, 1};
   const float color[4] = {1, 1, 1, 1};
   const SVGA3dBox box = {0, 0, 0, 2, 2, 1};
   const std::string line = "Shim3D_ClearVideoBox:: Can't do clearvideobox on a surface without "
                            "QEL3D_SURFACE_BIND_RENDER_TARGET flag.\n";
   // The message is limited per process, not per test, so it may already be in the log. If it is,
   // the two calls below must not add another; if not, they add exactly one between them.
   size_t before = LogLines::Shared()->CountLines(line);
   Shim3D_ClearVideoBox(&img, color, &box);
   Shim3D_ClearVideoBox(&img, color, &box);
   EXPECT_TRUE(ShimRec().calls.empty());
   EXPECT_LE(LogLines::Shared()->CountLines(line), 1u);
   EXPECT_EQ(LogLines::Shared()->CountLines(line), before == 0 ? 1u : before)
      << "once per run";
}

// Input is brought into the range of the format. Normalised formats clamp to 0..1 or -1..1. The
// 8-bit integer formats clamp and drop the fraction towards zero: 12.9 gives 12 and -7.9 gives -7.
// Video formats behave like unsigned bytes, and floats pass unchanged.
TEST(ShimVideoBoxColor, ClampsPerFormatClass)
{
   const struct {
      const char *name;
      uint32_t format;
      float in[4];
      float out[4];
   } cases[] = {
      {"unsigned normalised", SVGA3D_R8G8B8A8_UNORM, {1.5f, -0.5f, 0.25f, 2}, {1, 0, 0.25f, 1}},
      {"signed normalised", SVGA3D_R8G8B8A8_SNORM, {-1.5f, 2, 0.5f, -0.5f}, {-1, 1, 0.5f, -0.5f}},
      {"unsigned integer", SVGA3D_R8G8B8A8_UINT, {300.7f, -3, 12.9f, 255}, {255, 0, 12, 255}},
      {"signed integer", SVGA3D_R8G8B8A8_SINT, {200, -200, -7.9f, 5}, {127, -128, -7, 5}},
      {"float", SVGA3D_R32G32B32A32_FLOAT, {300, -3, 0.5f, 9}, {300, -3, 0.5f, 9}},
      {"video", SVGA3D_YUY2, {300, -5, 12.7f, 40}, {255, 0, 12, 40}},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      float out[4];
      Shim3D_VideoBoxColor(c.format, c.in, out);
      for (int i = 0; i < 4; i++) {
         EXPECT_FLOAT_EQ(out[i], c.out[i]) << "channel " << i;
      }
   }
}

TEST_F(ShimBlitTest, DumpsWriteTheirLines)
{
   LogLines *log = LogLines::Shared();
   Shim3DState *st = DefaultState();
   Shim3DDirtyState d{};
   log->Clear();
   // A single flag with nothing else set, so the whole text can be compared and extra lines would
   // be noticed.
   d.flags = SHIM3D_DIRTY_PREDICATION;
   Shim3D_LogDirtyState(st, &d);
   EXPECT_EQ(log->Text(), "dirtyState:\n   predication\n");

   log->Clear();
   d.flags = SHIM3D_DIRTY_RENDER_STATES | SHIM3D_DIRTY_TOPOLOGY;
   d.renderStates = 1ull << SHIM3D_RS_STENCILREF | 1ull << SHIM3D_RS_ALPHAREF;
   st->rs.stencilRef = 3;
   // Stored as raw bits: 0x3F800000 is the float 1.0, so the dump prints it as 1, while stencilRef
   // is a plain integer and prints as 3. Names are right-aligned to one column, which explains the
   // leading spaces in the expected lines.
   st->rs.alphaRef = 0x3F800000;
   st->topology = 14;
   Shim3D_LogDirtyState(st, &d);
   EXPECT_TRUE(log->Has("          stencilRef = 0x00000003 3\n"));
   EXPECT_TRUE(log->Has("            alphaRef = 0x3f800000 1\n"));
   EXPECT_TRUE(log->Has("  topology: 4_CONTROL_POINT_PATCH\n"));

   log->Clear();
   // Known bits are printed by name and the remainder in hex: 0x428 is 0x8 (SR) + 0x20 (RT) +
   // 0x400, which has no name here. For 0x11 both bits are named, and the remainder is still
   // printed as 0x0. The packed size gives width 32 and height 16.
   Shim3D_LogSurfaceDesc(0x428, 2, 2, 0x11, QELTYPE_3D_INTERNAL, SVGA3D_A8R8G8B8, 1, 1,
                         (uint64_t)16 << 32 | 32, 1, 1);
   EXPECT_TRUE(log->Has("--> qelType = TYPE_SHIM\n    usage = USAGE_DYNAMIC\n"));
   EXPECT_TRUE(log->Has("    size = {32 16 1}\n"));
   EXPECT_TRUE(log->Has("    bindFlags = BIND_SR | BIND_RT | 0x400\n"));
   EXPECT_TRUE(log->Has("    miscFlags = AUTOGEN | SHIM_MS | 0x0\n"));

   log->Clear();
   uint32_t sid = Define(0x28, SVGA3D_A8R8G8B8, 8, 4);
   // Made through the cache, because the dump describes a view from its cache entry; a pointer the
   // cache does not know gets no resource line.
   void *view = Shim3D_GetView(Shim3D_ViewCache(), SHIM3D_VIEW_SR, sid, SVGA3D_A8R8G8B8, 0, 0,
                               1, 0, 1);
   Shim3D_LogView(view);
   Shim3D_LogView(nullptr);
   EXPECT_TRUE(log->Has("        resource sid "));
   EXPECT_TRUE(log->Has(" = 8x4 "));
   EXPECT_TRUE(log->Has("        view = NULL\n"));
   EXPECT_EQ(Shim3D_RenderStateValue(&st->rs, SHIM3D_RS_STENCILREF), 3u);
   st->rs.linePattern = {1, 2, 0xF0F0};
   // The three fields share one 32-bit value, with the pattern in the upper half: the result is
   // 0xF0F00003.
   EXPECT_EQ(Shim3D_RenderStateValue(&st->rs, SHIM3D_RS_LINEPATTERN), 3u | 0xF0F0u << 16);
}

/* One row per surface dimension, and the level and layer lines of a partial view. */
TEST_F(ShimBlitTest, ViewDumpsNameTheirResource)
{
   LogLines *log = LogLines::Shared();
   const std::string argb = SVGA3d_FormatName(SVGA3D_A8R8G8B8);
   // The level and layer lines appear only when a view covers something other than the whole
   // resource. Ranges include both ends: first level 1 with count 2 prints 1..2, and first layer 3
   // with count 2 prints 3..4.
   const struct {
      const char *name;
      uint32_t format, w, h, mips, slices, dimension;
      uint32_t firstMip, mipCount, firstSlice, sliceCount;
      std::string text;
   } rows[] = {
      {"buffer", SVGA3D_BUFFER, 256, 1, 1, 1, 0, 0, 1, 0, 1, " = 256 BUFFER\n"},
      {"one-dimensional", SVGA3D_A8R8G8B8, 16, 1, 1, 1, 1, 0, 1, 0, 1, "  = 16 " + argb + "\n"},
      {"two-dimensional", SVGA3D_A8R8G8B8, 8, 4, 1, 1, 2, 0, 1, 0, 1, " = 8x4 " + argb + "\n"},
      {"volume", SVGA3D_A8R8G8B8, 8, 4, 1, 1, 3, 0, 1, 0, 1, " = 8x4x1 " + argb + "\n"},
      {"cube: six faces against an array size of one", SVGA3D_A8R8G8B8, 8, 8, 1, 1, 4, 0, 1, 0, 6,
       " = 8x8 CUBE " + argb + "\n        layers = 0..5\n"},
      {"part of the levels and layers", SVGA3D_A8R8G8B8, 8, 8, 4, 6, 2, 1, 2, 3, 2,
       " = 8x8 " + argb + "\n        levels = 1..2\n        layers = 3..4\n"},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      uint32_t sid = Surface(r.format, r.w, r.h, r.mips, r.slices, r.dimension);
      void *view = Shim3D_GetView(Shim3D_ViewCache(), SHIM3D_VIEW_SR, sid, r.format, 0, r.firstMip,
                                  r.mipCount, r.firstSlice, r.sliceCount);
      ASSERT_NE(view, nullptr);
      // Defining the surface and view may log lines of its own, so the log is emptied right before
      // the dump whose full text is compared.
      log->Clear();
      Shim3D_LogView(view);
      EXPECT_EQ(log->Text(), "        resource sid " + std::to_string(sid) + r.text);
   }
   /* A view of no cache entry (a DX view) is given by its address alone. */
   int dxView = 0;
   log->Clear();
   // The pointer leads to a plain integer, so the dump must recognise views by address alone and
   // never read through one it does not know.
   Shim3D_LogView(&dxView);
   EXPECT_TRUE(log->Has("        view = ")) << log->Text();
   EXPECT_FALSE(log->Has("NULL"));
   EXPECT_FALSE(log->Has("resource"));
}

/* The parts of a dirty block, each in its own lines and in its order. */
TEST_F(ShimBlitTest, DirtyStateDumpWritesEachPartItsLines)
{
   LogLines *log = LogLines::Shared();
   std::unique_ptr<Shim3DState> st(new Shim3DState());
   Shim3DDirtyState d;
   // Comes before the fields are filled in, since it would overwrite them. What it leaves unbound
   // matters as well: the dump skips empty slots, and the expected text relies on that.
   Shim3D_InitState(st.get(), &d);
   Shim3DElementLayout layout = {};
   layout.count = 1;
   // The register is stored unsigned but printed as signed, so the all-ones value appears as -1.
   layout.elements[0] = {1, 16, SVGA3D_R32G32B32A32_FLOAT, 0, 0, (uint32_t)-1};
   st->elementLayout = &layout;
   st->shaders[1].id = 7;
   st->constantBuffers[0][2] = {5, 16, 256};
   st->indexBuffer = {9, 2, 4, 0, SVGA3D_R16_UINT};
   st->vertexBuffers[0] = {3, 48, 96, 0};
   st->viewports[0] = {0, 0, 8, 4, 0, 1};
   st->scissors[0] = {1, 2, 3, 4};
   st->topology = 5;
   d.flags = SHIM3D_DIRTY_SHADERS | SHIM3D_DIRTY_CONSTANT_BUFFERS | SHIM3D_DIRTY_INPUT_ASSEMBLY |
             SHIM3D_DIRTY_ELEMENT_LAYOUT | SHIM3D_DIRTY_TOPOLOGY | SHIM3D_DIRTY_VIEWPORTS |
             SHIM3D_DIRTY_SCISSORS | SHIM3D_DIRTY_STREAM_OUTPUT | SHIM3D_DIRTY_RENDER_TARGETS;
   // Bit 1 alone selects the pixel stage, so the dump names just the PS shader.
   d.stageMask = 2;
   // Buffers are picked by bit: 1 << 2 prints slot 2 of the vertex stage and no other.
   d.stages[0].constantBuffers = 1u << 2;
   // Two slots are marked but one is bound, so the expected text has a line for vertexBuffers[0]
   // and none for slot 1.
   d.vertexBufferCount = 2;
   d.viewportCount = 1;
   d.scissorCount = 1;
   // All eight targets are marked while none is bound, so the flag adds no line to the text.
   d.renderTargetCount = 8;
   log->Clear();
   Shim3D_LogDirtyState(st.get(), &d);
   // The whole text is compared, which fixes the order of the parts too. Stream output has no
   // buffers bound and ends the dump with just its heading.
   EXPECT_EQ(log->Text(), "dirtyState:\n"
                          "  shaders:\n"
                          "    PS.shaderId = 7\n"
                          "  shaderconstbuffers:\n"
                          "    VS:\n"
                          "      constantBuffers[2].sid = 5, offset = 16 size = 256\n"
                          "  inputAssembly:\n"
                          "    indexBuffer = { buffer: 9, stride: 2, offset: 4}\n"
                          "    indexBufferFormat = " +
                             std::string(SVGA3d_FormatName(SVGA3D_R16_UINT)) +
                             "\n"
                             "    vertexBuffers[0] = { buffer: 3, stride: 48, offset: 96}\n"
                             "  elementLayout:\n"
                             "    vertexElements[0]:\n"
                             "      inputSlot: 1\n"
                             "      alignedByteOffset: 16\n"
                             "      format: " +
                             std::string(SVGA3d_FormatName(SVGA3D_R32G32B32A32_FLOAT)) +
                             "\n"
                             "      inputSlotClass: 0\n"
                             "      instanceDataStepRate: 0\n"
                             "      inputRegister: -1\n"
                             "  topology: TRIANGLESTRIP\n"
                             "  viewports[0]\n"
                             "    x = 0.000000\n"
                             "    y = 0.000000\n"
                             "    width = 8.000000\n"
                             "    height = 4.000000\n"
                             "    minDepth = 0.000000\n"
                             "    maxDepth = 1.000000\n"
                             "  scissorRects[0]\n"
                             "    left = 1\n"
                             "    top = 2\n"
                             "    right = 3\n"
                             "    bottom = 4\n"
                             "  streamOut\n");
}

} // namespace
