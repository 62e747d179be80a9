/*
 * Shim3D start and stop, contexts, ids and object tables, the dirty
 * block and the DX state intake, over the recording backend.
 */
#include <math.h>
#include <string.h>

#include "shimFixture.h"
#include "svga3dSurface.h"

using namespace nvltest;

namespace {

// Drives Shim3D over the recording backend and checks the slot numbers and arguments it recorded,
// or the state the shim holds afterwards. Apart from the dirty-block test, which works on local
// blocks, every test calls Start first, because the tables and the default context come from it.
// Recorded calls are cleared after the setup steps wherever a test counts calls, so that a count
// covers only the step being tested.
class ShimCoreTest : public ShimFixture {};

// The flag is copied into the caps before the start, and spirvLine says whether the SPIR-V log
// line must then appear.
struct StartCase {
   const char *name;
   uint8_t wantsSPIRV;
   bool spirvLine;
};

class ShimStartTest : public ShimFixture, public ::testing::WithParamInterface<StartCase> {};

TEST_P(ShimStartTest, StartAndStopAsCallLists)
{
   LogLines *log = LogLines::Shared();
   // The log is shared, so a SPIR-V line left by another start would break the case that expects
   // none.
   log->Clear();
   Shim3DCaps caps{};
   caps.wantsSPIRV = GetParam().wantsSPIRV;
   Start(caps);

   /* Caps, the default context, then the vertex and the constant stream buffer. */
   std::vector<uint32_t> want = {24, 0, 34, 34};
   EXPECT_EQ(ShimRecorder_Slots(), want);
   // These indexes rely on the order checked above: calls 2 and 3 are the two surface definitions,
   // and their first argument is the surface id.
   uint32_t vertexStream = (uint32_t)ShimRec().calls[2].arg[0];
   uint32_t constStream = (uint32_t)ShimRec().calls[3].arg[0];
   EXPECT_EQ(ShimRec().surfaces[vertexStream].bindFlags, SHIM3D_BIND_VB);
   EXPECT_EQ(ShimRec().surfaces[vertexStream].width, 0x18000u);
   EXPECT_EQ(ShimRec().surfaces[constStream].bindFlags, SHIM3D_BIND_CB);
   EXPECT_EQ(ShimRec().surfaces[constStream].width, 0x20000u);
   EXPECT_EQ(ShimRec().calls[1].arg[0], 1u) << "the default context is internal";
   uint32_t cid = Shim3D_DefaultContextId();
   const Shim3DDirtyState *d = Shim3D_ContextDirty(cid);
   ASSERT_NE(d, nullptr);
   // Exactly four render states are pending in a new context. The constants are 64 bits wide
   // because bit 32 does not fit in 32.
   EXPECT_EQ(d->renderStates, 1ull << 26 | 1ull << 30 | 1ull << 31 | 1ull << 32);
   EXPECT_EQ(Shim3D_ContextState(cid)->rs.primitiveRestartIndex, 0xFFFFFFFFu);
   EXPECT_TRUE(log->HasLine("Started Shim3D\n"));
   EXPECT_EQ(log->HasLine("Shim3D: Emitting spirv shaders."), GetParam().spirvLine);

   ShimRecorder_ClearCalls();
   Shim3D_Stop();
   ASSERT_EQ(ShimRecorder_Count(1), 1u) << "stop reaches backend DestroyContext";
   EXPECT_EQ(ShimRec().calls.back().arg[0], cid);
   // Both stream buffers are released before the context. The context id was read while the shim
   // was still running, as it is compared after the stop.
   want = {35, 35, 1};
   EXPECT_EQ(ShimRecorder_Slots(), want);
   EXPECT_EQ(ShimRec().calls[0].arg[0], constStream) << "the constant buffer goes first";
   EXPECT_TRUE(log->HasLine("Stopped Shim3D"));
   EXPECT_EQ(Shim3D_Backend(), nullptr);
}

// The name becomes the suffix of the test, so it must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Caps, ShimStartTest,
                         ::testing::Values(StartCase{"Urgo", 0, false},
                                           StartCase{"Spirv", 1, true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ShimCoreTest, RestartWithOtherCapsFindsEverythingEmpty)
{
   Start();
   uint32_t sid = Surface(SVGA3D_A8R8G8B8, 8, 8);
   // This puts a view at id 0, so the null lookup of id 0 after the restart shows that the table
   // was emptied.
   ASSERT_EQ(Shim3D_DefineShaderResourceView(sid, SVGA3D_A8R8G8B8, 3, 0, 1), 0);
   ASSERT_GE(Shim3D_DefineContext(false), 0);
   ASSERT_GE(Shim3D_AllocShaderId(), 0);
   Shim3D_Stop();

   ShimRecorder_Reset();
   Shim3DCaps caps{};
   caps.explicitVaryingLayout = 1;
   caps.maxAliasedLineWidth = 7.0f;
   Start(caps);
   EXPECT_EQ(Shim3D_Caps()->explicitVaryingLayout, 1);
   EXPECT_EQ(Shim3D_Caps()->maxAliasedLineWidth, 7.0f);
   EXPECT_EQ(Shim3D_LookupObject(SHIM3D_TABLE_SR_VIEWS, 0), nullptr);
   EXPECT_EQ(ShimContext_Count(), 1u) << "only the new default context";
   EXPECT_EQ(Shim3D_AllocShaderId(), 0) << "the shader-id map starts over";
   EXPECT_EQ(Shim3D_ShaderIdMapSize(), 256u);
}

TEST_F(ShimCoreTest, RenderOpsSlotsHoldTheHandlers)
{
   Start();
   // Handlers have different signatures, so both sides are compared as one generic function
   // pointer type. These slot numbers belong to the renderer's table, not to the backend's.
   EXPECT_EQ(RenderOps_Slot(&ops, 87), (RenderOpsAnyFn)Shim3D_DefineShaderResourceView);
   EXPECT_EQ(RenderOps_Slot(&ops, 108), (RenderOpsAnyFn)Shim3D_DestroyStreamOutput);
   EXPECT_EQ(RenderOps_Slot(&ops, 42), (RenderOpsAnyFn)Shim3D_DestroyLegacyShader);
   /* Slot 39 of the renderer's own table reaches Shim3D and the backend. */
   ShimRecorder_ClearCalls();
   int32_t cid = renderOpsState.second.DefineContext(false, 0);
   ASSERT_GE(cid, 0);
   EXPECT_EQ(ShimRec().calls[0].slot, 0u);
   // Zero marks an ordinary context; the default one made by the start passes 1.
   EXPECT_EQ(ShimRec().calls[0].arg[0], 0u);
   EXPECT_NE(Shim3D_ContextState((uint32_t)cid), nullptr);
   renderOpsState.second.DestroyContext(cid);
   EXPECT_EQ(Shim3D_ContextState((uint32_t)cid), nullptr);
}

TEST_F(ShimCoreTest, WritingTheTablePageFaults)
{
   Start();
   // The block runs in a child process, which the fault ends while the test goes on. The cast
   // removes only the compiler's const, so it is the page protection that must stop the store.
   EXPECT_DEATH(
      {
         Shim3DBackendOps *page = const_cast<Shim3DBackendOps *>(Shim3D_Backend());
         page->Draw = nullptr;
      },
      "");
}

TEST_F(ShimCoreTest, ShaderIdsGrowThenRefuseWhenFull)
{
   Start();
   for (int i = 0; i < 256; i++) {
      ASSERT_EQ(Shim3D_AllocShaderId(), i);
   }
   // Handing out id 255 fills the map but does not grow it; the next request doubles it from 256
   // to 512.
   EXPECT_EQ(Shim3D_ShaderIdMapSize(), 256u);
   EXPECT_EQ(Shim3D_AllocShaderId(), 256);
   EXPECT_EQ(Shim3D_ShaderIdMapSize(), 512u);
   for (int i = 257; i < 16384; i++) {
      ASSERT_EQ(Shim3D_AllocShaderId(), i);
   }
   EXPECT_EQ(Shim3D_AllocShaderId(), -1) << "a full map refuses instead of ending the program";

   ShimRecorder_ClearCalls();
   Shim3D_DestroyShader(20000);
   EXPECT_EQ(ShimRecorder_Count(11), 0u) << "ids past the map are ignored";
   Shim3D_DestroyShader(5);
   EXPECT_EQ(ShimRecorder_Count(11), 1u);
   Shim3D_DestroyShader(5);
   EXPECT_EQ(ShimRecorder_Count(11), 1u) << "a freed id is not destroyed twice";
   // Every other id is still taken, so 5 is the only one that can come back.
   EXPECT_EQ(Shim3D_AllocShaderId(), 5);
}

TEST_F(ShimCoreTest, ContextIdsAreChecked)
{
   Start();
   // Scripts the id that the backend hands out. 511 is the last one the table takes, and the count
   // becomes the id plus one.
   ShimRec().scriptedContext = 511;
   ASSERT_EQ(Shim3D_DefineContext(false), 511);
   EXPECT_EQ(ShimContext_Count(), 512u);
   ShimRecorder_ClearCalls();
   EXPECT_EQ(Shim3D_DestroyContext(511), 7) << "the backend's result";
   EXPECT_EQ(ShimContext_Count(), 512u) << "the count is never lowered";

   // Because the count stays at 512, 511 and 300 both pass a plain range check and must be caught
   // by their empty entries. Only 512 fails on range.
   struct {
      const char *name;
      uint32_t id;
   } bad[] = {{"destroyed", 511}, {"never defined", 300}, {"past the table", 512}};
   for (const auto &c : bad) {
      ShimRecorder_ClearCalls();
      EXPECT_EQ(Shim3D_DestroyContext(c.id), -1) << c.name;
      EXPECT_EQ(ShimRecorder_Count(1), 0u) << c.name;
   }
   ShimRec().scriptedContext = 600;
   EXPECT_EQ(Shim3D_DefineContext(false), -1) << "a backend id past the table";
   ShimRec().scriptedContext = (int32_t)Shim3D_DefaultContextId();
   EXPECT_EQ(Shim3D_DefineContext(false), -1) << "a backend id already in use";
}

TEST_F(ShimCoreTest, FFPCacheSizeFromConfiguration)
{
   // Sizes are held between 1 and 16384. The lower bound has to be applied while the value is
   // signed: -3 read as unsigned is 4294967293 and would give 16384 instead of 1.
   struct {
      int32_t config;
      uint32_t capacity;
   } rows[] = {{0, 1}, {-3, 1}, {20000, 16384}, {4096, 4096}, {7, 7}};
   for (const auto &r : rows) {
      // The size is taken up at start, so it is set before Start and each round ends with a stop.
      qelGlobals.config.qel_stateFFPCacheSize = r.config;
      Start();
      EXPECT_EQ(Shim3D_FFPCacheCapacity(), r.capacity) << r.config;
      Shim3D_Stop();
   }
}

TEST_F(ShimCoreTest, DepthStencilObjectsFillAndReuseIds)
{
   Start();
   uint32_t v[16] = {1, 1, 4, 0, 1, 1, 0xFF, 0xFF, 1, 1, 1, 8, 1, 1, 1, 8};
   // Identical descriptions still get an id each; equal states are not shared.
   for (uint32_t i = 0; i < 1024; i++) {
      ASSERT_EQ(Shim3D_DefineDepthStencilState(v), i);
   }
   EXPECT_EQ(Shim3D_DefineDepthStencilState(v), 0xFFFFFFFFu);
   Shim3D_DestroyDepthStencilState(5);
   EXPECT_EQ(Shim3D_DefineDepthStencilState(v), 5u);
   for (uint32_t i = 0; i < 1024; i++) {
      Shim3D_DestroyDepthStencilState(i);
   }
   // An id past the 1024 entries must simply return.
   Shim3D_DestroyDepthStencilState(4000);
}

TEST_F(ShimCoreTest, FullTablesRefuseWithoutABackendCall)
{
   Start();
   uint32_t sid = Surface(SVGA3D_A8R8G8B8, 4, 4);
   for (int32_t i = 0; i < 65536; i++) {
      ASSERT_EQ(Shim3D_DefineShaderResourceView(sid, SVGA3D_A8R8G8B8, 3, 0, 1), i);
   }
   ShimRecorder_ClearCalls();
   EXPECT_EQ(Shim3D_DefineShaderResourceView(sid, SVGA3D_A8R8G8B8, 3, 0, 1), -1);
   // The full table is noticed before the backend is asked, so no view is created that would have
   // no id.
   EXPECT_EQ(ShimRecorder_Count(36), 0u);
   EXPECT_EQ(Shim3D_DestroyShaderResourceView(70, 9), 3);
   EXPECT_EQ(Shim3D_DefineShaderResourceView(sid, SVGA3D_A8R8G8B8, 3, 0, 1), 70)
      << "the lowest free id";
   EXPECT_EQ(ShimRec().staleHandles, 0u);
}

/* The dirty-state merge, reset and counts. */
TEST_F(ShimCoreTest, DirtyBlockMergeAndReset)
{
   Shim3DState st;
   Shim3DDirtyState a, b;
   Shim3D_InitState(&st, &a);
   Shim3D_InitState(&st, &b);
   EXPECT_EQ(st.shaders[3].id, -1);
   EXPECT_EQ(st.rs.multiSampleMask, 0xFFFFFFFFu);
   EXPECT_EQ(st.rs.blendFactor[3], 1.0f);
   // First 255 with last 0 is the empty range, so taking the lower first and the higher last needs
   // no special case.
   EXPECT_EQ(a.floatConstants[0].first, 255);

   b.flags = SHIM3D_DIRTY_SHADER_RESOURCES;
   for (int s = 0; s < 6; s++) {
      // Each stage gets a different bit, stage 3 for example 0x8, so masks merged into the wrong
      // stage show up.
      b.stages[s].resources[1] = 1ull << s;
   }
   b.vertexBufferCount = 2;
   a.vertexBufferCount = 5;
   a.stages[4].constantBuffers = 0x3;
   // The first argument is merged into the second; b is the source here.
   Shim3D_MergeDirtyState(&b, &a);
   for (int s = 0; s < 6; s++) {
      EXPECT_EQ(a.stages[s].resources[1], 1ull << s) << "stage " << s;
   }
   EXPECT_EQ(a.vertexBufferCount, 5) << "the larger count stays";

   Shim3DDirtyState c;
   Shim3D_InitState(&st, &c);
   c.flags = SHIM3D_DIRTY_LEGACY_CONSTANTS;
   c.floatConstants[1] = {3, 9};
   // Ranges 3 to 9 and 5 to 20 merge into 3 to 20, the smallest range that covers both.
   a.floatConstants[1] = {5, 20};
   a.flags |= SHIM3D_DIRTY_LEGACY_CONSTANTS;
   Shim3D_MergeDirtyState(&c, &a);
   EXPECT_EQ(a.floatConstants[1].first, 3);
   EXPECT_EQ(a.floatConstants[1].last, 20);

   Shim3D_ResetDirtyState(&a);
   EXPECT_EQ(a.flags, 0u);
   EXPECT_EQ(a.vertexBufferCount, 0);
   EXPECT_EQ(a.stages[4].constantBuffers, 0) << "every per-stage mask goes";
   EXPECT_EQ(a.floatConstants[1].first, 255);
   EXPECT_EQ(a.floatConstants[1].last, 0);
}

}  // namespace
