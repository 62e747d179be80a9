/*
 * DX state intake, views, samplers and layouts, the view cache and the
 * fixed-function key, over the recording backend.
 */
#include <math.h>
#include <string.h>

#include <functional>
#include <memory>

#include "shimFixture.h"
#include "svga3dSurface.h"

using namespace nvltest;

namespace {

// Tests fill the host's record dx, name the changed parts in changed, and call Apply. State and
// Dirty look the context up by id on each call instead of keeping a pointer to it.
class ShimObjectsTest : public ShimFixture {
protected:
   std::unique_ptr<DXPipelineState> dx{new DXPipelineState()};
   DXPipelineDirty changed{};
   int32_t cid = -1;

   void SetUp() override
   {
      ShimFixture::SetUp();
      Start();
      cid = Shim3D_DefineContext(false);
      ASSERT_GE(cid, 0);
   }
   Shim3DState *State() { return Shim3D_ContextState((uint32_t)cid); }
   Shim3DDirtyState *Dirty() { return Shim3D_ContextDirty((uint32_t)cid); }
   // Resets the dirty block, so the checks see the marks of one pass. Unlike the legacy fixture it
   // leaves the change record as it is, so calling Apply twice submits the same change again;
   // several tests depend on that.
   void Apply()
   {
      Shim3D_ResetDirtyState(Dirty());
      ASSERT_TRUE(Shim3D_ApplyDXState((uint32_t)cid, dx.get(), &changed));
   }
};

TEST_F(ShimObjectsTest, IndexFormatSetsTheRestartIndexOnce)
{
   uint32_t ib = Surface(SVGA3D_BUFFER, 64, 1);
   dx->indexBuffer.sid = (int32_t)ib;
   changed.flags = DXPIPE_INPUT_ASSEMBLY;
   // A 32-bit index format needs restart index 0xFFFFFFFF and a 16-bit one 0xFFFF. The index is a
   // render state, bit 32 of the mask, and is marked when its value differs from the one already
   // in the block.
   dx->indexFormat = SVGA3D_R32_UINT;
   Apply();
   EXPECT_EQ(State()->rs.primitiveRestartIndex, 0xFFFFFFFFu);
   EXPECT_EQ(Dirty()->renderStates, 1ull << 32) << "a guest context starts at 0";
   dx->indexFormat = SVGA3D_R16_UINT;
   Apply();
   EXPECT_EQ(State()->rs.primitiveRestartIndex, 0xFFFFu);
   EXPECT_EQ(Dirty()->renderStates, 1ull << 32);
   EXPECT_TRUE(Dirty()->flags & SHIM3D_DIRTY_RENDER_STATES);
   // The same record is submitted a second time. The index buffer is bound again, which marks
   // input assembly, but the restart index already equals 0xFFFF and so its bit stays clear.
   Apply();
   EXPECT_EQ(Dirty()->renderStates, 0u) << "binding it again marks nothing";
   EXPECT_EQ(Dirty()->flags, (uint32_t)SHIM3D_DIRTY_INPUT_ASSEMBLY);
}

TEST_F(ShimObjectsTest, StateObjectsReturnTheirRenderStateMasks)
{
   // The stencil read mask 0x1FF is cut to eight bits, 0xFF. The front face is disabled, so its
   // words 5, 5, 5, 3 give way to keep and always; the enabled back face passes its 2, 2, 2, 6
   // through.
   uint32_t ds[16] = {1, 1, 4, 1, 0, 1, 0x1FF, 0x3, 5, 5, 5, 3, 2, 2, 2, 6};
   uint32_t dsId = Shim3D_DefineDepthStencilState(ds);
   float w = 1.0f, zero = 0.0f;
   uint32_t one, z;
   // The rasterizer record is an array of words, so its floats go in as bit patterns. The depth
   // bias, -4, is an integer in the same array and reaches the render state block as -4.0f.
   memcpy(&one, &w, 4);
   memcpy(&z, &zero, 4);
   uint32_t rsv[16] = {3, 2, 1, 0, (uint32_t)-4, z, z, 1, 0, 0, 0, one, 0, 0, 0, 0};
   uint32_t rsId = Shim3D_DefineRasterizerState(rsv);
   // The second rasterizer object differs from the first in this one word, the multisample flag.
   // Its expected mask differs in one bit as well: 0xE370C0700 against 0xE330C0700 is bit 26.
   rsv[9] = 1;
   uint32_t rsMsaa = Shim3D_DefineRasterizerState(rsv);

   struct {
      const char *name;
      uint32_t flags;
      uint32_t ds, rs;
      uint64_t mask;
   } rows[] = {
      {"depth-stencil", DXPIPE_DEPTH_STENCIL, dsId, 0, 0xF1E8EB},
      {"rasterizer, same multisample flag", DXPIPE_RASTERIZER, 0, rsId, 0xE330C0700},
      {"rasterizer, multisample flag changes", DXPIPE_RASTERIZER, 0, rsMsaa, 0xE370C0700},
      {"no object", DXPIPE_RASTERIZER | DXPIPE_DEPTH_STENCIL, 0xFFFFFFFF, 0xFFFFFFFF, 0},
      {"undefined ids", DXPIPE_RASTERIZER | DXPIPE_DEPTH_STENCIL, 900, 77, 0},
   };
   // The order of the rows matters. The multisample bit is marked when the flag differs from the
   // current one, so the object that leaves it alone has to run before the one that flips it.
   for (const auto &r : rows) {
      changed.flags = r.flags;
      dx->depthStencilStateId = r.ds;
      dx->rasterizerStateId = r.rs;
      dx->stencilRef = 9;
      Apply();
      EXPECT_EQ(Dirty()->renderStates, r.mask) << r.name;
   }
   // These values come from the first row. The later rows with no object or an undefined id marked
   // nothing, and they must also have left the earlier stencil values and bias in place.
   EXPECT_EQ(State()->rs.stencilFail, 1) << "a disabled front face keeps";
   EXPECT_EQ(State()->rs.stencilFunc, 8) << "and always passes";
   EXPECT_EQ(State()->rs.ccwStencilFail, 2);
   EXPECT_EQ(State()->rs.ccwStencilFunc, 6);
   EXPECT_EQ(State()->rs.stencilMask, 0xFFu);
   EXPECT_EQ(State()->rs.stencilRef, 9u);
   EXPECT_EQ(State()->rs.depthBias, -4.0f);
   Shim3D_DestroyDepthStencilState(dsId);
   Shim3D_DestroyRasterizerState(rsId);
   Shim3D_DestroyRasterizerState(rsMsaa);
}

/* Values outside the blend tables are refused before any backend sees them. */
TEST_F(ShimObjectsTest, BlendStatesWithUndefinedValuesAreRefused)
{
   // Each of the first five rows breaks one field of one target, with the bad value at varying
   // positions, so a check that looked at the first target alone would fail. The last two rows
   // keep the targets valid and break the count.
   const struct {
      const char *name;
      void (*spoil)(Shim3DBlendTarget *t);
      uint32_t count;
   } rows[] = {
      {"SourceFactor20", [](Shim3DBlendTarget *t) { t[3].srcBlend = 20; }, 8},
      {"DestinationAlphaFactor255", [](Shim3DBlendTarget *t) { t[0].destBlendAlpha = 255; }, 8},
      {"Operation6", [](Shim3DBlendTarget *t) { t[7].blendOp = 6; }, 8},
      {"AlphaOperation9", [](Shim3DBlendTarget *t) { t[1].blendOpAlpha = 9; }, 8},
      {"LogicOperation16", [](Shim3DBlendTarget *t) { t[0].logicOp = 16; }, 8},
      {"NineTargets", [](Shim3DBlendTarget *) {}, 9},
      {"NoTargets", [](Shim3DBlendTarget *) {}, 0},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      // Nine entries, not eight, so that the row passing a count of nine has valid memory and
      // valid values behind it. Its refusal can then come from nothing but the count.
      Shim3DBlendTarget targets[9] = {};
      for (Shim3DBlendTarget &t : targets) {
         t.srcBlend = t.srcBlendAlpha = 2;
         t.destBlend = t.destBlendAlpha = 1;
         t.blendOp = t.blendOpAlpha = 1;
         t.renderTargetWriteMask = 0xF;
      }
      r.spoil(targets);
      // The return value alone would not show who refused. An unchanged call count proves that the
      // shim stopped the values before the backend was called.
      size_t before = ShimRec().calls.size();
      EXPECT_EQ(Shim3D_DefineBlendState(0, 1, targets, r.count), -1);
      EXPECT_EQ(ShimRec().calls.size(), before) << "no backend call";
   }
   Shim3DBlendTarget good[8] = {};
   // Factors 19, operations 5 and logic operation 15 are the highest accepted values, each one
   // below a value refused above. The other seven targets are zero, so zeros have to be accepted
   // as well.
   good[0] = {1, 19, 19, 5, 19, 19, 5, 0xF, 1, 15, {}};
   int32_t id = Shim3D_DefineBlendState(0, 1, good, 8);
   EXPECT_GE(id, 0) << "the edges of the tables are accepted";
   Shim3D_DestroyBlendState((uint32_t)id, 0);
}

TEST_F(ShimObjectsTest, BlendStreamOutputPredicationAndInterfaces)
{
   Shim3DBlendTarget targets[8] = {};
   int32_t blend = Shim3D_DefineBlendState(1, 0, targets, 8);
   int32_t so = Shim3D_DefineStreamOutput(nullptr);
   ASSERT_TRUE(blend >= 0 && so >= 0);
   // The stream output was defined after the blend state, which puts the blend call second from
   // the end. Another define between the two would shift this index.
   EXPECT_EQ(ShimRec().calls[ShimRec().calls.size() - 2].arg[1], 1u) << "alpha-to-coverage";
   uint32_t buf = Surface(SVGA3D_BUFFER, 64, 1, 1, 1, 0);

   changed.flags = DXPIPE_BLEND | DXPIPE_STREAM_OUTPUT | DXPIPE_PREDICATION;
   dx->blendStateId = blend;
   const float factor[4] = {0.25f, 0.5f, 0.75f, 1.0f};
   memcpy(dx->blendFactor, factor, sizeof factor);
   dx->sampleMask = 0xF0;
   dx->streamOutputId = so;
   dx->soTargets[0] = (int32_t)buf;
   dx->soTargets[1] = dx->soTargets[2] = dx->soTargets[3] = -1;
   dx->predicateId = 3;
   dx->predicateValue = 1;
   Apply();
   EXPECT_NE(State()->blendState, nullptr);
   EXPECT_EQ(State()->rs.blendFactor[1], 0.5f);
   EXPECT_EQ(State()->rs.multiSampleMask, 0xF0u);
   // The blend factor changed as well, but it has no bit here: it travels with the blend state
   // flag. The sample mask is an ordinary render state and is marked as one.
   EXPECT_EQ(Dirty()->renderStates, 1ull << SHIM3D_RS_MULTISAMPLEMASK);
   EXPECT_NE(State()->streamOut, nullptr);
   EXPECT_EQ(State()->soTargets[0], (int32_t)buf);
   EXPECT_EQ(State()->predicateId, 3);
   EXPECT_EQ(Dirty()->flags, (uint32_t)(SHIM3D_DIRTY_BLEND_STATE | SHIM3D_DIRTY_RENDER_STATES |
                                        SHIM3D_DIRTY_STREAM_OUTPUT | SHIM3D_DIRTY_PREDICATION));

   /* Unbinding the blend state keeps its factor and sample mask. */
   changed.flags = DXPIPE_BLEND;
   dx->blendStateId = -1;
   Apply();
   EXPECT_EQ(State()->blendState, nullptr);
   EXPECT_EQ(State()->rs.blendFactor[1], 0.5f);
   EXPECT_EQ(Dirty()->flags, (uint32_t)SHIM3D_DIRTY_BLEND_STATE);

   /* Class linkage stays off unless its switch is on; counts are clamped. */
   changed.flags = DXPIPE_INTERFACES;
   changed.stages[2].interfaces = 1;
   dx->stages[2].interfaceCount = 1000;
   Apply();
   EXPECT_EQ(Dirty()->flags, 0u);
   // The switch is global and would leak into later tests, so it is turned off right after the
   // pass and before the checks. With it on, a count of 1000 is cut to 253.
   qelGlobals.shaderInterfaces = 1;
   Apply();
   qelGlobals.shaderInterfaces = 0;
   EXPECT_EQ(State()->interfaces[2].count, 253u);
   EXPECT_EQ(Dirty()->stages[2].interfacesChanged, 1);
}

/*
 * Each part of the host's record is copied only when its change flag is set,
 * and then only the slots its change mask or count names; each marks exactly
 * its own dirty bits.
 */
TEST_F(ShimObjectsTest, EachChangedPartCopiesOnlyItsNamedSlots)
{
   // One real object of each kind is defined, because an id that resolves to nothing binds null
   // and a copied slot could then not be told from an untouched one.
   uint32_t tex = Surface(SVGA3D_A8R8G8B8, 8, 8);
   uint32_t buf = Surface(SVGA3D_BUFFER, 256, 1, 1, 1, 0);
   int32_t srv = Shim3D_DefineShaderResourceView(tex, SVGA3D_A8R8G8B8, 3, 0, 1);
   int32_t rtv = Shim3D_DefineRenderTargetView(tex, SVGA3D_A8R8G8B8, 3, 0, 1);
   int32_t uav = Shim3D_DefineUAView(tex, SVGA3D_A8R8G8B8, 3, 0, 0, 0, 0, 1);
   float border[4] = {};
   int32_t smp = Shim3D_DefineSamplerState(0, 1, 1, 1, 1, 4, 0, border, 0, 1);
   Shim3DInputElement el = {0, 0, SVGA3D_R32G32B32A32_FLOAT, 0, 0, 0};
   int32_t layout = Shim3D_DefineElementLayout(&el, 1);
   int32_t so = Shim3D_DefineStreamOutput(nullptr);
   int32_t shader = Shim3D_AllocShaderId();
   ASSERT_TRUE(srv >= 0 && rtv >= 0 && uav >= 0 && smp >= 0 && layout >= 0 && so >= 0 &&
               shader >= 0);
   // The host's record holds ids while the shim's state holds the objects they resolve to. The
   // pointers looked up here are what the rows compare the copied slots with.
   const void *srvH = Shim3D_LookupObject(SHIM3D_TABLE_SR_VIEWS, (uint32_t)srv);
   const void *rtvH = Shim3D_LookupObject(SHIM3D_TABLE_RT_VIEWS, (uint32_t)rtv);
   const void *uavH = Shim3D_LookupObject(SHIM3D_TABLE_UA_VIEWS, (uint32_t)uav);
   const void *smpH = Shim3D_LookupObject(SHIM3D_TABLE_SAMPLERS, (uint32_t)smp);

   /* Every slot of the host's record holds something; the change record picks. */
   for (DXPipelineStage &s : dx->stages) {
      s.shaderId = shader;
      for (Shim3DConstantBuffer &cb : s.constantBuffers) {
         cb = {(int32_t)buf, 16, 64};
      }
      for (int32_t &r : s.shaderResources) {
         r = srv;
      }
      for (int32_t &r : s.samplers) {
         r = smp;
      }
   }
   for (auto &vb : dx->vertexBuffers) {
      vb = {(int32_t)buf, 12, 4};
   }
   for (int32_t &r : dx->renderTargetViewIds) {
      r = rtv;
   }
   for (int32_t &u : dx->uaViewIds) {
      u = uav;
   }
   for (int32_t &u : dx->computeUAViewIds) {
      u = uav;
   }
   for (Shim3DViewport &v : dx->viewports) {
      v = {1, 2, 30, 40, 0.25f, 0.75f};
   }
   for (Shim3DScissor &s : dx->scissors) {
      s = {1, 2, 3, 4};
   }
   for (int32_t &t : dx->soTargets) {
      t = (int32_t)buf;
   }
   // Without an index buffer the restart index must not be touched. A valid surface here would
   // also mark a render state and break the exact flags expected of the input assembly row.
   dx->indexBuffer.sid = -1;
   dx->elementLayoutId = layout;
   dx->topology = 42;
   dx->depthStencilViewId = -1;
   dx->firstUASlot = 5;
   dx->streamOutputId = so;
   dx->predicateId = 7;
   dx->predicateValue = 1;

   // A row names a part, its change flag, the slots to pick, the dirty flags expected and a check.
   // The picks capture nothing and fit a plain function pointer; the checks capture the objects
   // defined above and need std::function.
   const struct {
      const char *name;
      uint32_t flag;
      void (*pick)(DXPipelineDirty *c);
      uint32_t dirtyFlags;
      std::function<void(const Shim3DState *, const Shim3DDirtyState *)> check;
   } rows[] = {
      {"shaders", DXPIPE_SHADERS, [](DXPipelineDirty *c) { c->stageMask = 0x85; },
       SHIM3D_DIRTY_SHADERS,
       [&](const Shim3DState *st, const Shim3DDirtyState *d) {
          for (const Shim3DShaderBinding &b : st->shaders) {
             EXPECT_EQ(b.id, shader) << "all six ids";
          }
          EXPECT_EQ(d->stageMask, 0x05) << "the change record's stages";
       }},
      {"constant buffers", DXPIPE_CONSTANT_BUFFERS,
       [](DXPipelineDirty *c) { c->stages[3].constantBuffers = 0x8002; },
       SHIM3D_DIRTY_CONSTANT_BUFFERS,
       [&](const Shim3DState *st, const Shim3DDirtyState *d) {
          EXPECT_EQ(st->constantBuffers[3][1].sid, (int32_t)buf);
          EXPECT_EQ(st->constantBuffers[3][1].offset, 16u);
          EXPECT_EQ(st->constantBuffers[3][15].size, 64u);
          EXPECT_EQ(st->constantBuffers[3][0].sid, -1) << "slot not in the mask";
          EXPECT_EQ(st->constantBuffers[2][1].sid, -1) << "stage not in the mask";
          EXPECT_EQ(d->stages[3].constantBuffers, 0x8002);
       }},
      {"shader resources", DXPIPE_RESOURCES,
       [](DXPipelineDirty *c) { c->stages[5].resources[1] = 1ull << 63; },
       SHIM3D_DIRTY_SHADER_RESOURCES,
       [&](const Shim3DState *st, const Shim3DDirtyState *d) {
          EXPECT_EQ(st->shaderResources[5][127], srvH);
          EXPECT_EQ(st->shaderResources[5][63], nullptr);
          EXPECT_EQ(st->shaderResources[5][0], nullptr);
          EXPECT_EQ(d->stages[5].resources[1], 1ull << 63);
          EXPECT_EQ(d->stages[5].resources[0], 0u);
       }},
      {"samplers", DXPIPE_SAMPLERS, [](DXPipelineDirty *c) { c->stages[0].samplers = 0x8000; },
       SHIM3D_DIRTY_SAMPLERS,
       [&](const Shim3DState *st, const Shim3DDirtyState *d) {
          EXPECT_EQ(st->samplers[0][15], smpH);
          EXPECT_EQ(st->samplers[0][14], nullptr);
          EXPECT_EQ(d->stages[0].samplers, 0x8000);
       }},
      {"input assembly", DXPIPE_INPUT_ASSEMBLY, [](DXPipelineDirty *c) { c->vertexBufferCount = 3; },
       SHIM3D_DIRTY_INPUT_ASSEMBLY,
       [&](const Shim3DState *st, const Shim3DDirtyState *d) {
          EXPECT_EQ(st->vertexBuffers[2].surfaceId, (int32_t)buf);
          EXPECT_EQ(st->vertexBuffers[2].stride, 12);
          EXPECT_EQ(st->vertexBuffers[2].offset, 4);
          EXPECT_EQ(st->vertexBuffers[3].surfaceId, -1) << "past the named count";
          EXPECT_EQ(d->vertexBufferCount, 3);
          EXPECT_EQ(d->renderStates, 0u) << "no index buffer: the restart index stays";
       }},
      {"element layout", DXPIPE_LAYOUT, [](DXPipelineDirty *) {}, SHIM3D_DIRTY_ELEMENT_LAYOUT,
       [&](const Shim3DState *st, const Shim3DDirtyState *) {
          EXPECT_EQ(st->elementLayout,
                    Shim3D_LookupObject(SHIM3D_TABLE_ELEMENT_LAYOUTS, (uint32_t)layout));
       }},
      {"topology", DXPIPE_TOPOLOGY, [](DXPipelineDirty *) {}, SHIM3D_DIRTY_TOPOLOGY,
       [&](const Shim3DState *st, const Shim3DDirtyState *) { EXPECT_EQ(st->topology, 42u); }},
      {"render targets", DXPIPE_RENDER_TARGETS,
       [](DXPipelineDirty *c) { c->renderTargetCount = 3; }, SHIM3D_DIRTY_RENDER_TARGETS,
       [&](const Shim3DState *st, const Shim3DDirtyState *d) {
          EXPECT_EQ(st->renderTargets[2], rtvH);
          EXPECT_EQ(st->renderTargets[3], nullptr) << "past the named count";
          EXPECT_EQ(st->depthStencil, nullptr);
          EXPECT_EQ(d->renderTargetCount, 3);
       }},
      {"UA views", DXPIPE_UA_VIEWS, [](DXPipelineDirty *c) { c->uaViewCount = 2; },
       SHIM3D_DIRTY_UA_VIEWS,
       [&](const Shim3DState *st, const Shim3DDirtyState *d) {
          EXPECT_EQ(st->uaViews[1], uavH);
          EXPECT_EQ(st->uaViews[2], nullptr);
          EXPECT_EQ(st->firstUASlot, 5);
          EXPECT_EQ(st->computeUAViews[0], nullptr) << "the compute views are their own part";
          EXPECT_EQ(d->uaViewCount, 2);
       }},
      {"viewports", DXPIPE_VIEWPORTS, [](DXPipelineDirty *c) { c->viewportCount = 2; },
       SHIM3D_DIRTY_VIEWPORTS,
       [&](const Shim3DState *st, const Shim3DDirtyState *d) {
          EXPECT_EQ(st->viewports[1].height, 40.0f);
          EXPECT_EQ(st->viewports[1].maxDepth, 0.75f);
          EXPECT_EQ(st->viewports[2].width, 0.0f);
          EXPECT_EQ(d->viewportCount, 2);
       }},
      {"scissors", DXPIPE_SCISSORS, [](DXPipelineDirty *c) { c->scissorCount = 1; },
       SHIM3D_DIRTY_SCISSORS,
       [&](const Shim3DState *st, const Shim3DDirtyState *d) {
          EXPECT_EQ(st->scissors[0].bottom, 4);
          EXPECT_EQ(st->scissors[1].bottom, 0);
          EXPECT_EQ(d->scissorCount, 1);
       }},
      {"stream output", DXPIPE_STREAM_OUTPUT, [](DXPipelineDirty *) {},
       SHIM3D_DIRTY_STREAM_OUTPUT,
       [&](const Shim3DState *st, const Shim3DDirtyState *) {
          EXPECT_EQ(st->streamOut,
                    Shim3D_LookupObject(SHIM3D_TABLE_STREAM_OUTPUTS, (uint32_t)so));
          EXPECT_EQ(st->soTargets[3], (int32_t)buf);
       }},
      {"compute UA views", DXPIPE_COMPUTE_UA_VIEWS,
       [](DXPipelineDirty *c) { c->computeUAViewCount = 1; }, SHIM3D_DIRTY_COMPUTE_UA_VIEWS,
       [&](const Shim3DState *st, const Shim3DDirtyState *d) {
          EXPECT_EQ(st->computeUAViews[0], uavH);
          EXPECT_EQ(st->computeUAViews[1], nullptr);
          EXPECT_EQ(st->uaViews[0], nullptr);
          EXPECT_EQ(d->computeUAViewCount, 1);
       }},
      {"predication", DXPIPE_PREDICATION, [](DXPipelineDirty *) {}, SHIM3D_DIRTY_PREDICATION,
       [&](const Shim3DState *st, const Shim3DDirtyState *) {
          EXPECT_EQ(st->predicateId, 7);
          EXPECT_EQ(st->predicateValue, 1u);
       }},
   };
   // A copy of the untouched context state. Each row starts from it, since slots copied by an
   // earlier row would otherwise hide a copy that a later row failed to make.
   const std::unique_ptr<Shim3DState> fresh(new Shim3DState(*State()));
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      *State() = *fresh;
      // Clears the flags and masks of the previous row. The pick that follows names slots but
      // raises no flag, so the first pass must change no byte of the state; the second pass adds
      // the flag and has to copy.
      changed = {};
      r.pick(&changed);
      Apply();
      EXPECT_EQ(memcmp(State(), fresh.get(), sizeof *fresh), 0) << "no flag, nothing copied";
      EXPECT_EQ(Dirty()->flags, 0u);
      changed.flags = r.flag;
      Apply();
      EXPECT_EQ(Dirty()->flags, r.dirtyFlags);
      r.check(State(), Dirty());
   }
   *State() = *fresh;
}

/* The counts in the dirty block only grow until a backend consumes it. */
TEST_F(ShimObjectsTest, DirtyCountsGrowUntilReset)
{
   // Three counted parts change at once, so each of their counts has to be kept separately.
   changed.flags = DXPIPE_INPUT_ASSEMBLY | DXPIPE_RENDER_TARGETS | DXPIPE_VIEWPORTS;
   // Unused ids are set to -1 explicitly, because 0 is a real id: the first view defined gets it.
   dx->indexBuffer.sid = -1;
   dx->depthStencilViewId = -1;
   for (auto &vb : dx->vertexBuffers) {
      vb.sid = -1;
   }
   for (int32_t &r : dx->renderTargetViewIds) {
      r = -1;
   }
   changed.vertexBufferCount = 5;
   changed.renderTargetCount = 4;
   changed.viewportCount = 3;
   Apply();
   changed.vertexBufferCount = 2;
   changed.renderTargetCount = 1;
   changed.viewportCount = 1;
   // Calls the intake directly, since the fixture's Apply would reset the counts first. The second
   // pass names fewer slots, 2 against 5 for vertex buffers, and the larger number has to stay, or
   // a backend would miss slots changed by the first pass.
   ASSERT_TRUE(Shim3D_ApplyDXState((uint32_t)cid, dx.get(), &changed));
   EXPECT_EQ(Dirty()->vertexBufferCount, 5);
   EXPECT_EQ(Dirty()->renderTargetCount, 4);
   EXPECT_EQ(Dirty()->viewportCount, 3);
   Shim3D_ResetDirtyState(Dirty());
   EXPECT_EQ(Dirty()->vertexBufferCount, 0);
}

TEST_F(ShimObjectsTest, BadGuestIdsBindNothing)
{
   uint32_t sid = Surface(SVGA3D_A8R8G8B8, 8, 8);
   int32_t srv = Shim3D_DefineShaderResourceView(sid, SVGA3D_A8R8G8B8, 3, 0, 1);
   // The first view gets id 0, so a zero in an id field means a real object and not an empty slot.
   ASSERT_EQ(srv, 0);
   changed.flags = DXPIPE_RESOURCES | DXPIPE_INPUT_ASSEMBLY | DXPIPE_SHADERS |
                   DXPIPE_UA_VIEWS | DXPIPE_RENDER_TARGETS | DXPIPE_VIEWPORTS;
   // Names resource slots 0, 1 and 2: a valid id, an undefined one and -1. The last two have to
   // bind null without stopping the pass or disturbing the valid slot beside them.
   changed.stages[1].resources[0] = 0x7;
   dx->stages[1].shaderResources[0] = srv;
   dx->stages[1].shaderResources[1] = 40000;   /* never defined */
   dx->stages[1].shaderResources[2] = -1;
   dx->stages[0].shaderId = 1234;              /* never allocated */
   dx->indexBuffer.sid = 99999;                /* no such surface */
   // The counts come from the guest and exceed the arrays, so they are clamped before anything is
   // copied: 200 to 32 vertex buffers, 50 to 8 targets, 255 to 64 views and 99 to 16 viewports.
   changed.vertexBufferCount = 200;            /* more than 32 */
   changed.renderTargetCount = 50;
   changed.uaViewCount = 255;
   changed.viewportCount = 99;
   dx->firstUASlot = 64;
   for (auto &vb : dx->vertexBuffers) {
      vb.sid = (int32_t)sid;
   }
   for (int32_t &rt : dx->renderTargetViewIds) {
      rt = -1;
   }
   for (int32_t &ua : dx->uaViewIds) {
      ua = 5000;
   }
   dx->depthStencilViewId = -1;
   Apply();
   EXPECT_NE(State()->shaderResources[1][0], nullptr);
   EXPECT_EQ(State()->shaderResources[1][1], nullptr);
   EXPECT_EQ(State()->shaderResources[1][2], nullptr);
   EXPECT_EQ(State()->shaders[0].id, -1);
   EXPECT_EQ(State()->indexBuffer.sid, -1);
   // Slot 31 is the last one there is. Finding the surface in it shows that clamping still copies
   // the full array and does not drop the oversized request.
   EXPECT_EQ(State()->vertexBuffers[31].surfaceId, (int32_t)sid);
   EXPECT_EQ(Dirty()->vertexBufferCount, 32);
   EXPECT_EQ(Dirty()->renderTargetCount, 8);
   EXPECT_EQ(Dirty()->uaViewCount, 64);
   EXPECT_EQ(Dirty()->viewportCount, 16);
   EXPECT_EQ(State()->firstUASlot, -1) << "a first slot past 63 means none";
   EXPECT_EQ(State()->uaViews[63], nullptr);

   // An id without a context is reported through the return value; bad object ids inside a valid
   // context, as above, still let the pass succeed.
   EXPECT_FALSE(Shim3D_ApplyDXState(300, dx.get(), &changed)) << "undefined context";
   EXPECT_FALSE(Shim3D_ApplyDXState(4000, dx.get(), &changed));
}

TEST_F(ShimObjectsTest, DestroyedObjectsAreUnboundFirst)
{
   uint32_t sid = Surface(SVGA3D_A8R8G8B8, 8, 8);
   int32_t srv = Shim3D_DefineShaderResourceView(sid, SVGA3D_A8R8G8B8, 3, 0, 1);
   int32_t rtv = Shim3D_DefineRenderTargetView(sid, SVGA3D_A8R8G8B8, 3, 0, 1);
   float border[4] = {};
   int32_t smp = Shim3D_DefineSamplerState(0, 1, 1, 1, 1, 4, 0, border, 0, 1);
   Shim3DBlendTarget targets[8] = {};
   int32_t blend = Shim3D_DefineBlendState(0, 1, targets, 8);
   Shim3DInputElement el = {0, 0, SVGA3D_R32G32B32A32_FLOAT, 0, 0, 0};
   int32_t layout = Shim3D_DefineElementLayout(&el, 1);
   ASSERT_TRUE(srv >= 0 && rtv >= 0 && smp >= 0 && blend >= 0 && layout >= 0);

   changed.flags = DXPIPE_RESOURCES | DXPIPE_SAMPLERS | DXPIPE_RENDER_TARGETS | DXPIPE_BLEND |
                   DXPIPE_LAYOUT;
   // Bit 3 of word 1 is slot 64 + 3 = 67, which is why the next line fills that slot. The mask and
   // the slot have to agree, or nothing gets bound for the destroy to remove.
   changed.stages[4].resources[1] = 1ull << 3;
   dx->stages[4].shaderResources[67] = srv;
   changed.stages[2].samplers = 1u << 9;
   dx->stages[2].samplers[9] = smp;
   changed.renderTargetCount = 1;
   dx->renderTargetViewIds[0] = rtv;
   dx->depthStencilViewId = -1;
   dx->blendStateId = blend;
   dx->elementLayoutId = layout;
   Apply();
   // Drops the marks made by binding, so that the flags compared below can come from nothing but
   // the destroy calls.
   Shim3D_ResetDirtyState(Dirty());

   // Destroying an object that is still bound has to clear its slots and mark them first.
   // Otherwise the state would keep a pointer to a dead object, and the backend would not learn
   // that the slot had emptied.
   EXPECT_EQ(Shim3D_DestroyShaderResourceView((uint32_t)srv, 0), 3);
   EXPECT_EQ(Shim3D_DestroySamplerState((uint32_t)smp, 0), 0);
   EXPECT_EQ(Shim3D_DestroyRenderTargetView((uint32_t)rtv, 0), 3);
   EXPECT_EQ(Shim3D_DestroyBlendState((uint32_t)blend, 0), 5);
   EXPECT_EQ(Shim3D_DestroyElementLayout((uint32_t)layout), 0);
   EXPECT_EQ(State()->shaderResources[4][67], nullptr);
   EXPECT_EQ(Dirty()->stages[4].resources[1], 1ull << 3);
   EXPECT_EQ(State()->samplers[2][9], nullptr);
   EXPECT_EQ(Dirty()->stages[2].samplers, 1u << 9);
   EXPECT_EQ(State()->renderTargets[0], nullptr);
   EXPECT_EQ(State()->blendState, nullptr);
   // The element layout does not fall back to null like the others: the context's own legacy
   // layout takes its place.
   EXPECT_EQ(State()->elementLayout, &Context(cid)->legacyLayout);
   EXPECT_EQ(Dirty()->flags, (uint32_t)(SHIM3D_DIRTY_SHADER_RESOURCES | SHIM3D_DIRTY_SAMPLERS |
                                        SHIM3D_DIRTY_RENDER_TARGETS | SHIM3D_DIRTY_BLEND_STATE |
                                        SHIM3D_DIRTY_ELEMENT_LAYOUT));
   EXPECT_EQ(Shim3D_DestroyShaderResourceView((uint32_t)srv, 0), -1) << "twice";
   EXPECT_EQ(Shim3D_DestroyStreamOutput(1023, 0), -1);
   EXPECT_EQ(Shim3D_DestroyUAView(70000, 0), -1);
   EXPECT_EQ(ShimRec().staleHandles, 0u);
}

TEST_F(ShimObjectsTest, ViewDescriptions)
{
   uint32_t tex = Surface(SVGA3D_A8R8G8B8, 16, 16, 4, 6, 4);
   uint32_t buf = Surface(SVGA3D_BUFFER, 256, 1, 1, 1, 0);
   struct {
      // View arguments are packed in pairs, low half and high half. For the texture row, 1 | 2 <<
      // 32 and 3 | 4 << 32 come out as words 1, 3, 2, 4: both low halves first, then both high
      // halves. A buffer's pair goes to words 4 and 5 instead.
      const char *name;
      int32_t id;
      // The host numbers dimensions from 1 and the backend from 0, so each row expects one less
      // than it passes: the cube's 5 becomes 4 and the buffer's 1 becomes 0.
      uint32_t dimension;
      uint32_t words[7];
   } rows[] = {
      {"cube depth-stencil view", Shim3D_DefineDepthStencilView(tex, SVGA3D_Z_D24S8, 5, 2, 1, 3, 1),
       4, {2, 1, 1, 3, 0, 0, 1}},
      {"texture shader-resource view",
       Shim3D_DefineShaderResourceView(tex, SVGA3D_A8R8G8B8, 3, 1ull | 2ull << 32, 3ull | 4ull << 32),
       2, {1, 3, 2, 4, 0, 0, 0}},
      {"buffer shader-resource view",
       Shim3D_DefineShaderResourceView(buf, SVGA3D_R32_UINT, 1, 8ull | 16ull << 32, 1), 0,
       {0, 1, 0, 1, 8, 16, 1}},
      {"extended buffer render target", -1, 0, {}},
      {"volume render target", Shim3D_DefineRenderTargetView(tex, SVGA3D_A8R8G8B8, 4, 1ull << 32 | 2, 5),
       3, {2, 1, 1, 5, 0, 0, 0}},
   };
   // Defined after the table, so that the refused call comes behind the ones in the initialisers.
   // Those run from left to right, and the recorded views are therefore in row order.
   rows[3].id = Shim3D_DefineRenderTargetView(buf, SVGA3D_R32_UINT, 6, 0, 1);
   size_t v = 0;
   for (const auto &r : rows) {
      // A refused view leaves no record, so its row is skipped without advancing v. Advancing it
      // would compare the following rows with the wrong descriptions.
      if (r.id < 0) {
         continue;
      }
      ASSERT_LT(v, ShimRec().views.size()) << r.name;
      const Shim3DViewDesc &d = ShimRec().views[v++];
      EXPECT_EQ(d.dimension, r.dimension) << r.name;
      EXPECT_EQ(memcmp(d.words, r.words, sizeof d.words), 0) << r.name;
   }
   EXPECT_EQ(rows[3].id, -1) << "render targets take host dimensions 1-4";
   // Three refusals for different reasons: a dimension out of range, a dimension that this kind of
   // view does not take, and a surface that does not exist. The unchanged count shows that none of
   // them reached the backend.
   size_t before = ShimRecorder_Count(36);
   EXPECT_EQ(Shim3D_DefineShaderResourceView(tex, SVGA3D_A8R8G8B8, 7, 0, 1), -1);
   EXPECT_EQ(Shim3D_DefineUAView(tex, SVGA3D_A8R8G8B8, 5, 0, 0, 0, 0, 1), -1);
   EXPECT_EQ(Shim3D_DefineShaderResourceView(88888, SVGA3D_A8R8G8B8, 3, 0, 1), -1);
   EXPECT_EQ(ShimRecorder_Count(36), before);
   // From here the backend itself fails. The arguments are valid, so this checks that its failure
   // comes back as -1 and not as an id without an object behind it.
   ShimRec().failDefines = true;
   EXPECT_EQ(Shim3D_DefineRenderTargetView(tex, SVGA3D_A8R8G8B8, 3, 0, 1), -1);
}

TEST_F(ShimObjectsTest, SamplerDescriptions)
{
   // The flags are decoded one bit each, as the rows show: 0x1 is linear mip, 0x4 linear
   // magnification, 0x10 linear minification and 0x40 anisotropy. The filters are listed in that
   // order, with 1 for point and 2 for linear.
   float border[4] = {0.5f, 0, 0, 1};
   struct {
      const char *name;
      uint32_t flags;
      float minLOD, maxLOD;
      uint8_t filters[3];
      uint32_t aniso;
      float wantMin, wantMax;
   } rows[] = {
      {"all linear with anisotropy", 0x55, 1, 4, {2, 2, 2}, 8, 1, 4},
      {"linear without anisotropy", 0x15, 1, 4, {2, 2, 2}, 1, 1, 4},
      {"point", 0x0, -2, 3, {1, 1, 1}, 1, -2, 3},
      {"infinite max LOD", 0x1, 2, INFINITY, {2, 1, 1}, 1, 0, 0},
      {"NaN min LOD", 0x4, NAN, 5, {1, 2, 1}, 1, 0, 5},
   };
   for (const auto &r : rows) {
      ASSERT_GE(Shim3D_DefineSamplerState(r.flags, 1, 2, 3, 8, 4, 0.5f, border, r.minLOD, r.maxLOD), 0);
      const Shim3DSamplerDesc &d = ShimRec().samplers.back();
      EXPECT_EQ(d.mipFilter, r.filters[0]) << r.name;
      EXPECT_EQ(d.magFilter, r.filters[1]) << r.name;
      EXPECT_EQ(d.minFilter, r.filters[2]) << r.name;
      EXPECT_EQ(d.maxAnisotropy, r.aniso) << r.name;
      EXPECT_EQ(d.minLOD, r.wantMin) << r.name;
      EXPECT_EQ(d.maxLOD, r.wantMax) << r.name;
   }
}

TEST_F(ShimObjectsTest, ElementLayouts)
{
   // The last field is the input register, and 0xFFFFFFFF stands for -1. Compared as unsigned it
   // beats the other element's 4, and the stored maximum is 255. The slot field of the second
   // element works out to 5.
   Shim3DInputElement els[2] = {{3, 0, SVGA3D_R32G32_FLOAT, 0, 0, 0xFFFFFFFF},
                                {33 - 33 + 5, 8, SVGA3D_R32_FLOAT, 0, 0, 4}};
   int32_t id = Shim3D_DefineElementLayout(els, 2);
   ASSERT_GE(id, 0);
   const Shim3DElementLayout *l =
      (const Shim3DElementLayout *)Shim3D_LookupObject(SHIM3D_TABLE_ELEMENT_LAYOUTS, (uint32_t)id);
   EXPECT_EQ(l->highestRegister, 255) << "register -1 compares as the largest";
   EXPECT_EQ(l->slotMask, 1u << 3 | 1u << 5);
   EXPECT_EQ(l->definedByGuest, 1);

   // Each row is wrong in one respect. The 33 copies are valid one by one and fail on their
   // number; 32 is the first value past the end for both slot and register, although register -1
   // was accepted above.
   struct {
      const char *name;
      uint32_t count;
      Shim3DInputElement e;
   } bad[] = {{"33 elements", 33, {0, 0, 0, 0, 0, 0}},
              {"input slot 32", 1, {32, 0, 0, 0, 0, 0}},
              {"input register 32", 1, {0, 0, 0, 0, 0, 32}}};
   for (const auto &b : bad) {
      // The array is built with as many copies as the count claims, so the 33-element row has real
      // memory behind its last entry.
      std::vector<Shim3DInputElement> v(b.count, b.e);
      EXPECT_EQ(Shim3D_DefineElementLayout(v.data(), b.count), -1) << b.name;
   }
}

TEST_F(ShimObjectsTest, ViewCacheHitsEvictionsAndDestroyedSurfaces)
{
   uint32_t cube = Surface(SVGA3D_A8R8G8B8, 16, 16, 1, 1, 4);
   ShimCache *cache = Shim3D_ViewCache();
   // Asks for one slice, number 3, of a cube as a render target. The cache describes it to the
   // backend as a 2D texture, since a single face is being drawn to.
   void *rt = Shim3D_GetView(cache, SHIM3D_VIEW_RT, cube, SVGA3D_A8R8G8B8, 0, 0, 1, 3, 1);
   ASSERT_NE(rt, nullptr);
   EXPECT_EQ(ShimRec().views.back().dimension, (uint32_t)SHIM3D_DIM_TEXTURE2D);
   size_t defines = ShimRecorder_Count(36);
   EXPECT_EQ(Shim3D_GetView(cache, SHIM3D_VIEW_RT, cube, SVGA3D_A8R8G8B8, 0, 0, 1, 3, 1), rt);
   EXPECT_EQ(ShimRecorder_Count(36), defines) << "a hit defines nothing";
   // Ranges are checked against the surface: a cube has six slices, so seven are refused, and this
   // one has a single mip level, so starting at level 1 is refused. Both give null.
   EXPECT_EQ(Shim3D_GetView(cache, SHIM3D_VIEW_SR, cube, SVGA3D_A8R8G8B8, 0, 0, 1, 0, 7), nullptr)
      << "seven slices of a cube";
   EXPECT_EQ(Shim3D_GetView(cache, SHIM3D_VIEW_SR, cube, SVGA3D_A8R8G8B8, 0, 1, 1, 0, 1), nullptr)
      << "a mip past the surface";

   Shim3DContext *ctx = Context(cid);
   // The view is put into the state by hand, which skips the normal intake and its dirty marks.
   // What is marked after the eviction therefore comes from the eviction itself.
   ctx->state.renderTargets[2] = rt;
   LRUCache_EvictOldest(cache->lru);
   EXPECT_EQ(ctx->state.renderTargets[2], nullptr);
   // An evicted view can be made again, so the part is noted as pending for the next legacy
   // operation instead of being marked dirty for the backend.
   EXPECT_EQ(ctx->pendingFlags & FFP_DIRTY_RENDER_TARGETS, FFP_DIRTY_RENDER_TARGETS);
   EXPECT_EQ(ctx->dirty.flags & SHIM3D_DIRTY_RENDER_TARGETS, 0u) << "eviction sets no dirty bit";

   void *tex = Shim3D_GetView(cache, SHIM3D_VIEW_SR, cube, SVGA3D_A8R8G8B8, 0, 0, 1, 0, 6);
   ctx->state.shaderResources[0][2] = tex;   /* legacy stage 18 */
   // Here the surface itself goes away, so the views cannot be fetched again. Unlike eviction,
   // this marks the emptied slot dirty, and the backend learns of the null binding.
   Shim3D_DropSurfaceViews(cache, cube);
   EXPECT_EQ(ctx->state.shaderResources[0][2], nullptr);
   EXPECT_TRUE(ctx->dirty.flags & SHIM3D_DIRTY_SHADER_RESOURCES);
   EXPECT_EQ(ctx->dirty.stages[0].resources[0], 1ull << 2);
   EXPECT_EQ(cache->count, 0u);
   EXPECT_EQ(ShimRec().staleHandles, 0u);
}

TEST_F(ShimObjectsTest, LegacyBlendAndSamplerCaches)
{
   void *off = Shim3D_GetLegacyBlendState(0, 5, 6, 2, 0, 0, 0, 0, 0xF, 0xF, 0xF, 0xF);
   // The second call differs in every factor and operation and also turns on separate alpha, yet
   // it has to return the same object. Keying on ignored values would fill the cache with
   // identical states.
   EXPECT_EQ(Shim3D_GetLegacyBlendState(0, 9, 9, 9, 1, 9, 9, 9, 0xF, 0xF, 0xF, 0xF), off)
      << "blending off is one key whatever the factors";
   const Shim3DBlendTarget &t = ShimRec().blends.back()[0];
   EXPECT_EQ(t.srcBlend, 2);
   EXPECT_EQ(t.destBlend, 1);
   EXPECT_EQ(t.blendOp, 1);
   // The legacy call passes four write masks while the backend description has eight targets.
   // Target 6 shows that the ones past the fourth are filled in as well.
   EXPECT_EQ(ShimRec().blends.back()[6].renderTargetWriteMask, 15);

   uint32_t ts[SVGA3D_TS_MAX] = {};
   ts[SVGA3D_TS_ADDRESSU] = 1;
   ts[SVGA3D_TS_ADDRESSV] = 3;
   ts[SVGA3D_TS_ADDRESSW] = 1;
   ts[SVGA3D_TS_MIPFILTER] = 2;
   ts[SVGA3D_TS_MAGFILTER] = 2;
   ts[SVGA3D_TS_MINFILTER] = 2;
   ShimCache *samplers = &Context(cid)->samplerCache;
   // The last argument is the kind of surface, 4 being a cube here. The guest's addressing of 1,
   // 3, 1 is replaced by clamping, 6, in all three directions.
   void *cubeSampler = Shim3D_GetLegacySampler(samplers, ts, SVGA3D_A8R8G8B8, 4);
   ASSERT_NE(cubeSampler, nullptr);
   const Shim3DSamplerDesc &d = ShimRec().samplers.back();
   EXPECT_EQ(d.addressU, 6u);
   EXPECT_EQ(d.addressV, 6u);
   EXPECT_EQ(d.addressW, 6u);
   EXPECT_EQ(d.maxLOD, 1000.0f);
   EXPECT_EQ(Shim3D_GetLegacySampler(samplers, ts, SVGA3D_A8R8G8B8, 4), cubeSampler);
   // The same texture stage with another kind of surface needs another sampler, because the
   // addressing is no longer overridden. The surface kind therefore has to be part of the cache
   // key.
   EXPECT_NE(Shim3D_GetLegacySampler(samplers, ts, SVGA3D_A8R8G8B8, 2), cubeSampler);
}

/* The fixed-function key. */
class ShimKeyTest : public ShimObjectsTest {
protected:
   std::unique_ptr<FFPLegacyState> legacy{new FFPLegacyState()};
   FFPLegacyDirty dirty{};
   FFPVertexElement elements[2] = {{2, 0, 0, 0, 0, 0, 16}, {1, 0, 5, 0, 0, 12, 16}};

   // Leaves a state with no shaders, targets or textures. Colour operation 1 ends the stage chain,
   // so no stage is in use, and the 1.0 in the projection's last element gives it the fourth
   // column 0 0 0 1, which means no w-fog.
   void SetUp() override
   {
      ShimObjectsTest::SetUp();
      legacy->vertexShader.id = 0xFFFFFFFF;
      legacy->pixelShader.id = 0xFFFFFFFF;
      legacy->depthTarget.sid = 0xFFFFFFFF;
      legacy->colorTarget0.sid = 0xFFFFFFFF;
      for (auto &stage : legacy->textureStages) {
         stage[SVGA3D_TS_BIND_TEXTURE] = 0xFFFFFFFF;
         stage[SVGA3D_TS_COLOROP] = 1;
      }
      legacy->transforms[SVGA3D_TRANSFORM_PROJECTION][15] = 1.0f;
   }
   // Builds the key from the fixture's records and reports whether it changed. It does not clear
   // the change record, so a test that needs an empty one has to reset it itself.
   bool Update(FFPKey *key, const FFPVertexElement *e = nullptr, uint32_t n = 2,
               uint32_t prim = 1)
   {
      return StateFFPKey_Update(legacy.get(), n, e != nullptr ? e : elements, false, &dirty,
                                nullptr, nullptr, prim, Shim3D_Caps(), key);
   }
};

TEST_F(ShimKeyTest, KeyFieldsFromLegacyState)
{
   // Each row sets up to two render states and then looks at the named bits of one key byte. Rows
   // with a single state leave the second pair at zero, which rewrites a value that is already
   // zero.
   struct {
      const char *name;
      uint32_t rs, value;
      uint32_t rs2, value2;
      uint32_t byte;
      uint8_t mask, want;
   } rows[] = {
      {"linear fog", SVGA3D_RS_FOGENABLE, 1, SVGA3D_RS_FOGMODE, 3, 4, 0x60, 0x20},
      {"exponential pixel fog", SVGA3D_RS_FOGENABLE, 1, SVGA3D_RS_FOGMODE, 2u << 16 | 1, 0, 0x18, 0x10},
      {"fog function 4 keeps the fog bit", SVGA3D_RS_FOGENABLE, 1, SVGA3D_RS_FOGMODE, 4, 0, 0x1, 0x1},
      {"fog function 4 gives code 0", SVGA3D_RS_FOGENABLE, 1, SVGA3D_RS_FOGMODE, 4, 4, 0x60, 0},
      {"alpha func ALWAYS is no test", SVGA3D_RS_ALPHATESTENABLE, 1, SVGA3D_RS_ALPHAFUNC, 8, 200, 0x7, 0},
      {"alpha func LESS", SVGA3D_RS_ALPHATESTENABLE, 1, SVGA3D_RS_ALPHAFUNC, 2, 200, 0x7, 2},
      {"flat shading", SVGA3D_RS_SHADEMODE, 1, 0, 0, 200, 0x10, 0x10},
      {"clip planes", SVGA3D_RS_CLIPPLANEENABLE, 0x5, 0, 0, 10, 0x7E, 0x0A},
   };
   for (const auto &r : rows) {
      FFPKey key{};
      // Render states are wiped between rows, as fog or alpha test left on by one row would change
      // the key bytes of the next.
      memset(legacy->renderStates, 0, sizeof legacy->renderStates);
      legacy->renderStates[r.rs] = r.value;
      legacy->renderStates[r.rs2] = r.value2;
      // Just the target flag is raised, and the render state fields still have to come out
      // rebuilt, so this flag causes more work than its name suggests.
      dirty.flags = FFP_DIRTY_RENDER_TARGETS;
      ASSERT_TRUE(Update(&key)) << r.name;
      EXPECT_EQ(((const uint8_t *)&key)[r.byte] & r.mask, r.want) << r.name;
   }

   // The fourth column of the projection is elements 3, 7, 11 and 15. Anything other than 0 0 0 1
   // gives a w that varies with position and turns on w-fog; a NaN compares unequal to everything
   // and so counts as different.
   struct {
      const char *name;
      float col[4];
      bool wFog;
   } proj[] = {{"0 0 1 0 sets w-fog", {0, 0, 1, 0}, true},
               {"0 0 0 1 clears it", {0, 0, 0, 1}, false},
               {"a NaN counts as different", {0, NAN, 0, 1}, true}};
   memset(legacy->renderStates, 0, sizeof legacy->renderStates);
   legacy->renderStates[SVGA3D_RS_FOGENABLE] = 1;
   for (const auto &p : proj) {
      FFPKey key{};
      for (int i = 0; i < 4; i++) {
         legacy->transforms[SVGA3D_TRANSFORM_PROJECTION][3 + 4 * i] = p.col[i];
      }
      ASSERT_TRUE(Update(&key));
      EXPECT_EQ((key.fogControl & 0x4) != 0, p.wFog) << p.name;
   }

   FFPKey key{};
   // The transform flags start at bit 3, and the coordinate count is the number of bits set, but
   // at least 2. So 0x1 gives 2 and not 1, 0x3 gives 2, 0x7 gives 3 and 0xF gives 4.
   key.stageCoordSetup[0] = 0x1u << 3;
   key.stageCoordSetup[1] = 0x3u << 3;
   key.stageCoordSetup[2] = 0x7u << 3;
   key.stageCoordSetup[3] = 0xFu << 3;
   const uint32_t counts[4] = {2, 2, 3, 4};
   for (uint32_t s = 0; s < 4; s++) {
      EXPECT_EQ(StateFFPKey_TexTransformCount(&key, s), counts[s]) << "stage " << s;
   }
}

TEST_F(ShimKeyTest, UnchangedDrawRebuildsNothing)
{
   FFPKey key{};
   dirty.flags = FFP_DIRTY_RENDER_TARGETS;
   ASSERT_TRUE(Update(&key));
   FFPKey before = key;
   // The change record is emptied and then names a state the key does not use. An update that
   // rebuilt on any render state change would return true here.
   dirty = FFPLegacyDirty{};
   dirty.flags = FFP_DIRTY_RENDER_STATES;
   dirty.renderStates[0] = 1ull << SVGA3D_RS_DITHERENABLE;   /* not a key state */
   EXPECT_FALSE(Update(&key));
   EXPECT_EQ(memcmp(&before, &key, sizeof key), 0);
   // The change record still names nothing but dithering. Element codes, the element count and the
   // primitive class are therefore compared with the key itself, and each step below alters one
   // more of them than the step before.
   FFPVertexElement other[2] = {elements[0], elements[1]};
   other[1].usageIndex = 1;
   EXPECT_TRUE(Update(&key, other)) << "an element code changed";
   EXPECT_TRUE(Update(&key, other, 1)) << "the count changed";
   EXPECT_TRUE(Update(&key, other, 1, 2)) << "the primitive class changed";
   std::vector<FFPVertexElement> many(32, elements[0]);
   FFPKey copy = key;
   // False means unchanged as well as refused, so the return value cannot tell the two apart. The
   // comparison that follows shows that a refusal leaves the previous key intact.
   EXPECT_FALSE(Update(&key, many.data(), 32)) << "more than 31 elements are refused";
   EXPECT_EQ(memcmp(&copy, &key, sizeof key), 0);
}

TEST_F(ShimKeyTest, HashesCoverOnlyTheUsedPrefix)
{
   FFPKey key{};
   /* One stage in use: stage 0 selects the diffuse colour, stage 1 ends the chain. */
   legacy->textureStages[0][SVGA3D_TS_COLOROP] = 2;
   legacy->textureStages[0][SVGA3D_TS_COLORARG1] = 3;
   dirty.flags = FFP_DIRTY_TEXTURE_STAGES;
   dirty.stageMask = 0xFFFF;
   ASSERT_TRUE(Update(&key));
   EXPECT_EQ(key.stageCount, 1u) << "stage count";
   uint64_t vh = StateFFPKey_HashVertexKey(&key);
   // The pixel key is the part of the same structure that starts at byte 200, so it can be hashed
   // and compared on its own through a byte pointer.
   uint64_t ph = StateFFPKey_HashPixelKey((const uint8_t *)&key + 200);
   // Leftovers from earlier draws may lie behind the used elements and stages. Hash and equality
   // both have to ignore them, and to agree on where the used part ends, or an existing program
   // would not be found.
   FFPKey junk = key;
   junk.elementCodes[20] = 0xDEAD;            /* past the two elements */
   memset(junk.stageOps[5], 0xAB, 8);          /* past the stages in use */
   EXPECT_EQ(StateFFPKey_HashVertexKey(&junk), vh);
   EXPECT_TRUE(StateFFPKey_EqualVertexKey(&junk, &key));
   EXPECT_EQ(StateFFPKey_HashPixelKey((const uint8_t *)&junk + 200), ph);
   EXPECT_TRUE(StateFFPKey_EqualPixelKey((const uint8_t *)&junk + 200, (const uint8_t *)&key + 200));
   // Element 1 is the second of the two in use, so changing one bit of it has to change the hash;
   // the ignored part must not begin too early.
   junk.elementCodes[1] ^= 1;
   EXPECT_NE(StateFFPKey_HashVertexKey(&junk), vh);
}

TEST_F(ShimKeyTest, ContextsNeverShareKeysAndDropOnlyTheirOwn)
{
   int32_t other = Shim3D_DefineContext(false);
   ASSERT_GE(other, 0);
   Shim3DContext *a = Context(cid);
   Shim3DContext *b = Context(other);
   dirty.flags = FFP_DIRTY_RENDER_TARGETS;
   // Both contexts get the same state, elements and primitive type. The hashes can then differ
   // only through something that belongs to the context.
   ASSERT_TRUE(Shim3D_UpdateFFPKey(a, legacy.get(), 2, elements, false, &dirty, 1));
   ASSERT_TRUE(Shim3D_UpdateFFPKey(b, legacy.get(), 2, elements, false, &dirty, 1));
   EXPECT_NE(StateFFPKey_HashVertexKey(&a->key), StateFFPKey_HashVertexKey(&b->key));
   EXPECT_NE(StateFFPKey_HashPixelKey((const uint8_t *)&a->key + 200),
             StateFFPKey_HashPixelKey((const uint8_t *)&b->key + 200));

   // CurrentProgram takes no context, so the one it refers to has to be selected first. The same
   // call is repeated at each switch below, and again after the other context has been destroyed.
   ASSERT_NE(ShimContext_Get((uint32_t)cid), nullptr);
   for (uint32_t kind = 0; kind < 3; kind++) {
      Shim3DFFPEntry *e = Shim3D_CreateFFPEntry(a, kind);
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(ShimContext_CurrentProgram(kind), e);
      // Asking again with an unchanged key returns the existing entry, so a repeated draw does not
      // compile a second program.
      EXPECT_EQ(Shim3D_CreateFFPEntry(a, kind), e) << "one entry per key";
   }
   ASSERT_NE(ShimContext_Get((uint32_t)other), nullptr);
   for (uint32_t kind = 0; kind < 3; kind++) {
      EXPECT_EQ(ShimContext_CurrentProgram(kind), nullptr) << "another context's programs";
      ASSERT_NE(Shim3D_CreateFFPEntry(b, kind), nullptr);
   }
   // Empties the call log, so that the three counted calls come from destroying the context and
   // not from creating the programs.
   ShimRecorder_ClearCalls();
   EXPECT_EQ(Shim3D_DestroyContext((uint32_t)other), 7);
   EXPECT_EQ(ShimRecorder_Count(11), 3u) << "its three programs go";
   ASSERT_NE(ShimContext_Get((uint32_t)cid), nullptr);
   for (uint32_t kind = 0; kind < 3; kind++) {
      EXPECT_NE(ShimContext_CurrentProgram(kind), nullptr) << "the other context keeps its own";
   }
}

TEST_F(ShimKeyTest, DestroyingALegacyShaderDropsItsPrograms)
{
   Shim3DContext *a = Context(cid);
   legacy->pixelShader.id = 12;
   dirty.flags = FFP_DIRTY_SHADERS;
   ASSERT_TRUE(Shim3D_UpdateFFPKey(a, legacy.get(), 2, elements, false, &dirty, 1));
   Shim3DFFPEntry *ps = Shim3D_CreateFFPEntry(a, SHIM3D_FFP_PIXEL);
   Shim3DFFPEntry *vs = Shim3D_CreateFFPEntry(a, SHIM3D_FFP_VERTEX);
   ASSERT_TRUE(ps != nullptr && vs != nullptr);
   // Bound by hand, to show that dropping the program also clears the stage. The state would
   // otherwise go on naming a shader id that no longer exists.
   a->state.shaders[1].id = ps->shaderId;
   ShimRecorder_ClearCalls();
   // The last argument is the shader type, 1 for pixel and 0 for vertex. Id 13 has no programs, so
   // this first call must remove nothing.
   Shim3D_DestroyLegacyShader((uint32_t)cid, 13, 1);
   EXPECT_EQ(ShimRecorder_Count(11), 0u) << "another shader's programs stay";
   Shim3D_DestroyLegacyShader((uint32_t)cid, 12, 1);
   EXPECT_EQ(ShimRecorder_Count(11), 1u);
   EXPECT_EQ(a->state.shaders[1].id, -1) << "the bound program is unbound first";
   EXPECT_EQ(ShimContext_CurrentProgram(SHIM3D_FFP_PIXEL), nullptr);
   // The vertex program was made under the same key but does not depend on pixel shader 12, so it
   // has to survive.
   EXPECT_EQ(ShimContext_CurrentProgram(SHIM3D_FFP_VERTEX), vs);

   /*
    * A geometry program was made from its vertex shader's outputs: it goes
    * with the vertex shader, or a new shader under the same id would meet
    * the old one's inputs.
    */
   legacy->vertexShader.id = 7;
   ASSERT_TRUE(Shim3D_UpdateFFPKey(a, legacy.get(), 2, elements, false, &dirty, 1));
   Shim3DFFPEntry *vs7 = Shim3D_CreateFFPEntry(a, SHIM3D_FFP_VERTEX);
   Shim3DFFPEntry *gs7 = Shim3D_CreateFFPEntry(a, SHIM3D_FFP_GEOMETRY);
   ASSERT_TRUE(vs7 != nullptr && gs7 != nullptr);
   a->state.shaders[0].id = vs7->shaderId;
   a->state.shaders[2].id = gs7->shaderId;
   ShimRecorder_ClearCalls();
   Shim3D_DestroyLegacyShader((uint32_t)cid, 7, 0);
   EXPECT_EQ(ShimRecorder_Count(11), 2u) << "its vertex and geometry programs";
   EXPECT_EQ(a->state.shaders[0].id, -1);
   EXPECT_EQ(a->state.shaders[2].id, -1);
   EXPECT_EQ(ShimContext_CurrentProgram(SHIM3D_FFP_GEOMETRY), nullptr);

   // Returns whether the type changed: true the first time, false on the repeat. The type ends up
   // in the low two bits of the key's geometry field.
   EXPECT_TRUE(Shim3D_SetLegacyPrimitiveType(a, 2));
   EXPECT_FALSE(Shim3D_SetLegacyPrimitiveType(a, 2));
   EXPECT_EQ(a->key.geometryBits & 3, 2);
}

}  // namespace
