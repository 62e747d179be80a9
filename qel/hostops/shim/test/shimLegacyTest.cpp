/* The legacy state intake over the recording backend. */
#include <string.h>

#include <memory>

#include "shimFixture.h"
#include "svga3dSurface.h"

using namespace nvltest;

namespace {

// Returns the bit pattern of a float, since the guest's float states are stored as 32-bit words;
// 0.5f becomes 0x3F000000. Copying the bytes avoids the undefined behaviour of reading a float
// through an integer pointer.
uint32_t
FloatWord(float f)
{
   uint32_t w;
   memcpy(&w, &f, 4);
   return w;
}

class ShimLegacyTest : public ShimFixture {
protected:
   std::unique_ptr<FFPLegacyState> legacy{new FFPLegacyState()};
   FFPLegacyDirty dirty{};
   Shim3DContext *ctx = nullptr;

   // Kept apart from SetUp so that a test can stop the shim and start it again with other
   // capabilities. It replaces ctx with the new context but keeps the legacy record, resetting
   // just the ids; 0xFFFFFFFF means that nothing is bound.
   void StartWith(const Shim3DCaps &caps)
   {
      Start(caps);
      int32_t cid = Shim3D_DefineContext(false);
      ASSERT_GE(cid, 0);
      ctx = Context(cid);
      legacy->vertexShader.id = legacy->pixelShader.id = 0xFFFFFFFF;
      legacy->depthTarget.sid = legacy->colorTarget0.sid = 0xFFFFFFFF;
      for (auto &stage : legacy->textureStages) {
         stage[SVGA3D_TS_BIND_TEXTURE] = 0xFFFFFFFF;
      }
   }
   void SetUp() override
   {
      ShimFixture::SetUp();
      StartWith(Shim3DCaps{});
   }
   // Stores each value and marks it: state n goes to word n / 64, bit n % 64, so state 70 sets bit
   // 6 of word 1. Marks add up until Apply consumes them.
   void ChangeStates(std::initializer_list<std::pair<uint32_t, uint32_t>> states)
   {
      dirty.flags |= FFP_DIRTY_RENDER_STATES;
      for (const auto &s : states) {
         legacy->renderStates[s.first] = s.second;
         dirty.renderStates[s.first >> 6] |= 1ull << (s.first & 63);
      }
   }
   // Clears the context's dirty block first, so that afterwards it shows what this one pass
   // marked. The change record is emptied at the end, while the values in the legacy record stay
   // and can affect later passes.
   void Apply()
   {
      Shim3D_ResetDirtyState(&ctx->dirty);
      ASSERT_TRUE(Shim3D_ApplyLegacyState(legacy.get(), &dirty, ctx, &ctx->state));
      dirty = FFPLegacyDirty{};
   }
   Shim3DRenderStates &RS() { return ctx->state.rs; }
};

TEST_F(ShimLegacyTest, RenderStatesLandInTheBlock)
{
   // The high half is the pattern and the low half the repeat count: 0x00FF and 3, with the count
   // stored less one as 2. A zero word, tested next, must give a repeat field of 0 and not wrap
   // below it.
   ChangeStates({{SVGA3D_RS_LINEPATTERN, 0x00FF0003}});
   Apply();
   EXPECT_EQ(RS().linePattern.enable, 1);
   EXPECT_EQ(RS().linePattern.pattern, 0x00FF);
   EXPECT_EQ(RS().linePattern.repeatMinusOne, 2);
   EXPECT_EQ(ctx->dirty.renderStates & (1ull << SHIM3D_RS_LINEPATTERN), 1ull << SHIM3D_RS_LINEPATTERN);

   ChangeStates({{SVGA3D_RS_LINEPATTERN, 0}});
   Apply();
   EXPECT_EQ(RS().linePattern.enable, 0);
   EXPECT_EQ(RS().linePattern.repeatMinusOne, 0);

   /* One-sided stencil: the back face follows the front. */
   ChangeStates({{SVGA3D_RS_STENCILFAIL, 3}, {SVGA3D_RS_CCWSTENCILFAIL, 7}});
   Apply();
   EXPECT_EQ(RS().stencilFail, 3);
   EXPECT_EQ(RS().ccwStencilFail, 3);
   // Shifting binds tighter than the mask here, so this reads bits 20 to 23. The four are marked
   // together although a single back-face value was written.
   EXPECT_EQ(ctx->dirty.renderStates >> 20 & 0xF, 0xFu);
   // The 7 was stored two passes ago and is not marked now. Turning on two-sided stencil must
   // therefore read the back-face values again from the legacy record instead of trusting the
   // change bits.
   ChangeStates({{SVGA3D_RS_STENCILENABLE2SIDED, 1}});
   Apply();
   EXPECT_EQ(RS().ccwStencilFail, 7);

   ChangeStates({{SVGA3D_RS_ZBIAS, 20}});
   Apply();
   EXPECT_EQ(RS().depthBias, -16.0f);
   EXPECT_EQ(RS().slopeScaleDepthBias, -1.1f);

   /* Without the backend's alpha test the pixel program does it. */
   ChangeStates({{SVGA3D_RS_ALPHATESTENABLE, 1}, {SVGA3D_RS_ALPHAFUNC, 5}, {SVGA3D_RS_ALPHAREF, 9}});
   Apply();
   EXPECT_EQ(RS().alphaTestEnable, 0);
   EXPECT_EQ(RS().alphaFunc, 0);
   EXPECT_EQ(ctx->dirty.renderStates & 1ull << SHIM3D_RS_ALPHAFUNC, 0u);

   // The word is ARGB while the factor array is RGBA: 0xFF in the red byte becomes 1.0 at index 0,
   // and the top byte 0x80 becomes 128/255 at index 3.
   ChangeStates({{SVGA3D_RS_BLENDCOLOR, 0x80FF0000}});
   Apply();
   EXPECT_EQ(RS().blendFactor[0], 1.0f);
   EXPECT_EQ(RS().blendFactor[2], 0.0f);
   EXPECT_NEAR(RS().blendFactor[3], 128.0f / 255.0f, 1e-6);
}

TEST_F(ShimLegacyTest, AlphaStatesWithTheBackendsAlphaTest)
{
   // SetUp has already started the shim without alpha test, so it has to stop before new
   // capabilities can apply. The same three states as in the test above now reach the block
   // unchanged.
   Shim3D_Stop();
   Shim3DCaps caps{};
   caps.hasAlphaTest = 1;
   StartWith(caps);
   ChangeStates({{SVGA3D_RS_ALPHATESTENABLE, 1}, {SVGA3D_RS_ALPHAFUNC, 5}, {SVGA3D_RS_ALPHAREF, 9}});
   Apply();
   EXPECT_EQ(RS().alphaTestEnable, 1);
   EXPECT_EQ(RS().alphaFunc, 5);
   EXPECT_EQ(RS().alphaRef, 9u);
}

TEST_F(ShimLegacyTest, DepthBiasFollowsTheDepthFormat)
{
   struct {
      uint32_t format;
      float scale;
   } rows[] = {{SVGA3D_Z_D16, 65536.0f},    {SVGA3D_Z_DF16, 65536.0f},
               {SVGA3D_Z_D24S8, 16777216.0f}, {SVGA3D_Z_D24X8, 16777216.0f},
               {SVGA3D_Z_D32, 4294967296.0f}};
   for (const auto &r : rows) {
      legacy->depthTarget = {Surface(r.format, 4, 4), 0, 0};
      ChangeStates({{SVGA3D_RS_DEPTHBIAS, FloatWord(0.5f)}});
      dirty.flags |= FFP_DIRTY_RENDER_TARGETS;
      Apply();
      EXPECT_EQ(RS().depthBias, 0.5f * r.scale) << r.format;
   }
   legacy->depthTarget.sid = 0xFFFFFFFF;
   // The bias state itself is not marked. A change of depth target alone has to recompute the
   // bias, and the 0.5 still held in the legacy record must come out as 0.
   dirty.flags = FFP_DIRTY_RENDER_TARGETS;
   Apply();
   EXPECT_EQ(RS().depthBias, 0.0f) << "no depth target, no bias";
}

TEST_F(ShimLegacyTest, TargetsAndTexturesThroughTheViewCache)
{
   uint32_t color = Surface(SVGA3D_A8R8G8B8, 64, 64);
   uint32_t depth = Surface(SVGA3D_Z_D24S8, 64, 64);
   uint32_t cube = Surface(SVGA3D_X8R8G8B8, 16, 16, 3, 1, 4);
   legacy->colorTarget0 = {color, 0, 0};
   legacy->depthTarget = {depth, 0, 0};
   legacy->textureStages[2][SVGA3D_TS_BIND_TEXTURE] = cube;
   legacy->textureStages[2][SVGA3D_TS_GAMMA] = FloatWord(2.2f);
   legacy->textureStages[17][SVGA3D_TS_BIND_TEXTURE] = cube;
   legacy->textureStages[25][SVGA3D_TS_BIND_TEXTURE] = cube;
   ChangeStates({{SVGA3D_RS_OUTPUTGAMMA, FloatWord(2.2f)}});
   dirty.flags |= FFP_DIRTY_RENDER_TARGETS | FFP_DIRTY_TEXTURE_STAGES;
   dirty.stageMask = 1u << 2 | 1u << 17 | 1u << 25;
   Apply();

   const auto &views = ShimRec().views;
   // Returns the first match, as a pointer into the recorder's list. The results are used before
   // the next Apply, which may append to that list and move its elements.
   auto find = [&](uint32_t kind, uint32_t sid) -> const Shim3DViewDesc * {
      for (const Shim3DViewDesc &v : views) {
         if (v.kind == kind && v.sid == sid) {
            return &v;
         }
      }
      return nullptr;
   };
   const Shim3DViewDesc *rt = find(SHIM3D_VIEW_RT, color);
   ASSERT_NE(rt, nullptr);
   EXPECT_EQ(rt->format, (uint32_t)SVGA3D_B8G8R8A8_UNORM_SRGB) << "sRGB writes while gamma > 1";
   EXPECT_NE(find(SHIM3D_VIEW_DS, depth), nullptr);
   const Shim3DViewDesc *tex = find(SHIM3D_VIEW_SR, cube);
   ASSERT_NE(tex, nullptr);
   EXPECT_EQ(tex->format, (uint32_t)SVGA3D_B8G8R8X8_UNORM_SRGB);
   EXPECT_EQ(tex->words[1], 3u) << "all mip levels";
   EXPECT_EQ(tex->words[3], 6u) << "six slices of a cube";
   EXPECT_NE(ctx->state.renderTargets[0], nullptr);
   EXPECT_NE(ctx->state.depthStencil, nullptr);
   EXPECT_NE(ctx->state.shaderResources[1][2], nullptr);
   EXPECT_NE(ctx->state.shaderResources[0][1], nullptr) << "stage 17 is vertex slot 1";
   // An exact comparison: stage 25 was bound and marked too, yet it adds no bit here, nor to the
   // vertex samplers checked next.
   EXPECT_EQ(ctx->dirty.stages[1].resources[0], 1ull << 2);
   EXPECT_EQ(ctx->dirty.stages[0].samplers, 1u << 1);
   EXPECT_EQ(ctx->dirty.renderTargetCount, 8);
   const Shim3DSamplerDesc &s = ShimRec().samplers.back();
   EXPECT_EQ(s.addressU, 6u) << "a cube texture clamps in all three directions";
   EXPECT_EQ(s.addressV, 6u);
   EXPECT_EQ(s.addressW, 6u);

   /* Gamma back to 1.0: the target is fetched again in its own format. */
   ChangeStates({{SVGA3D_RS_OUTPUTGAMMA, FloatWord(1.0f)}});
   Apply();
   EXPECT_EQ(views.back().format, (uint32_t)SVGA3D_A8R8G8B8);
   size_t defined = views.size();
   ChangeStates({{SVGA3D_RS_OUTPUTGAMMA, FloatWord(2.2f)}});
   Apply();
   EXPECT_EQ(views.size(), defined) << "the sRGB twin is still cached";

   /* Evicting a texture's view leaves the next legacy operation to fetch it again. */
   void *view = ctx->state.shaderResources[1][2];
   Shim3D_UnbindView(view, SHIM3D_VIEW_SR, false);
   EXPECT_EQ(ctx->state.shaderResources[1][2], nullptr);
   EXPECT_EQ(ctx->pendingStages, 1u << 2);
   // The change record is empty, so the refetch is driven by pendingStages alone. The view was
   // unbound but not destroyed, which is why the same pointer comes back from the cache.
   Apply();
   EXPECT_EQ(ctx->state.shaderResources[1][2], view);
   EXPECT_EQ(ShimRec().staleHandles, 0u);
}

TEST_F(ShimLegacyTest, BlendingOffIsOneZeroAdd)
{
   // The guest's factors 5 and 6 must not show up while blending is off. The write mask 0x1F is
   // cut to 0xF, the four colour channels.
   ChangeStates({{SVGA3D_RS_BLENDENABLE, 0}, {SVGA3D_RS_SRCBLEND, 5}, {SVGA3D_RS_DSTBLEND, 6},
                 {SVGA3D_RS_COLORWRITEENABLE, 0x1F}});
   Apply();
   ASSERT_NE(ctx->state.blendState, nullptr);
   const auto &t = ShimRec().blends.back();
   EXPECT_EQ(t[0].srcBlend, 2);
   EXPECT_EQ(t[0].destBlend, 1);
   EXPECT_EQ(t[0].blendOp, 1);
   EXPECT_EQ(t[0].srcBlendAlpha, 2);
   EXPECT_EQ(t[0].renderTargetWriteMask, 0xF);
   EXPECT_TRUE(ctx->dirty.flags & SHIM3D_DIRTY_BLEND_STATE);
   EXPECT_EQ(ShimRec().calls.back().arg[2], 1u) << "independent blend";
}

TEST_F(ShimLegacyTest, ViewportScissorAndInvalidation)
{
   legacy->viewport[0] = 10;
   legacy->viewport[2] = 300;
   legacy->zRange[1] = 0.5f;
   legacy->scissorRect[0] = 4;
   legacy->scissorRect[2] = 6;
   dirty.flags = FFP_DIRTY_VIEWPORT | FFP_DIRTY_SCISSOR;
   Apply();
   EXPECT_EQ(ctx->state.viewports[0].x, 10.0f);
   EXPECT_EQ(ctx->state.viewports[0].width, 300.0f);
   EXPECT_EQ(ctx->state.viewports[0].maxDepth, 0.5f);
   // The guest gives a position and a size, the host wants edges: x 4 plus width 6 gives a right
   // edge of 10.
   EXPECT_EQ(ctx->state.scissors[0].right, 10);
   EXPECT_EQ(ctx->dirty.viewportCount, 1);

   ctx->programValid[0] = ctx->programValid[1] = ctx->programValid[2] = true;
   ctx->evalCache.stale = 0;
   dirty.flags = FFP_DIRTY_TRANSFORMS | FFP_DIRTY_SHADER_CONSTANTS;
   Shim3D_InvalidateFFPPrograms(ctx, &dirty);
   EXPECT_FALSE(ctx->programValid[0]) << "no current program";
   EXPECT_EQ(ctx->evalCache.stale, (uint32_t)STATEREF_STALE_ALL);
   EXPECT_TRUE(ctx->dirty.flags & SHIM3D_DIRTY_LEGACY_CONSTANTS);
}

}  // namespace
