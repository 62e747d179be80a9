/*
 * Guest queries and predication on lavapipe through the command encoder:
 * occlusion counts of triangles drawn by a test pipeline against the
 * pixel centres each triangle covers, queries that share one running
 * Vulkan query, stretches ended by other contexts, internal work, pass
 * ends and submissions, timestamps, the index space and its batched
 * resets, the query slots' refusals, and predicated clears and copies.
 * The validation layer watches every test.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "qelMemMgr.h"
#include "svga3dSurface.h"
#include "triangleCoverage.h"
#include "urgoText.h"
#include "vkGraphicsPipeline.h"
#include "vkrBlit.h"
#include "vkrCopy.h"
#include "vkrDraw.h"
#include "vkrLavapipe.h"
#include "vkrQuery.h"
#include "vkrRenderOps.h"
#include "vkrShader.h"
#include "vkrSurface.h"
#include "vkrView.h"

namespace {

using nvltest::VkLavapipeTest;
using nvltest::VkSwap;

/*
 * glslangValidator -V of
 *    layout(push_constant) uniform P { vec4 v[3]; } p;
 *    void main() { gl_Position = vec4(p.v[gl_VertexIndex].xy, 0.0, 1.0); }
 */
const uint32_t kTriangleVS[] = {
0x07230203,0x00010300,0x0008000b,0x00000024,0x00000000,0x00020011,0x00000001,0x0006000b,
	0x00000001,0x4c534c47,0x6474732e,0x3035342e,0x00000000,0x0003000e,0x00000000,0x00000001,
	0x0007000f,0x00000000,0x00000004,0x6e69616d,0x00000000,0x0000000d,0x00000016,0x00030003,
	0x00000002,0x000001c2,0x00040005,0x00000004,0x6e69616d,0x00000000,0x00060005,0x0000000b,
	0x505f6c67,0x65567265,0x78657472,0x00000000,0x00060006,0x0000000b,0x00000000,0x505f6c67,
	0x7469736f,0x006e6f69,0x00070006,0x0000000b,0x00000001,0x505f6c67,0x746e696f,0x657a6953,
	0x00000000,0x00070006,0x0000000b,0x00000002,0x435f6c67,0x4470696c,0x61747369,0x0065636e,
	0x00070006,0x0000000b,0x00000003,0x435f6c67,0x446c6c75,0x61747369,0x0065636e,0x00030005,
	0x0000000d,0x00000000,0x00030005,0x00000012,0x00000050,0x00040006,0x00000012,0x00000000,
	0x00000076,0x00030005,0x00000014,0x00000070,0x00060005,0x00000016,0x565f6c67,0x65747265,
	0x646e4978,0x00007865,0x00050048,0x0000000b,0x00000000,0x0000000b,0x00000000,0x00050048,
	0x0000000b,0x00000001,0x0000000b,0x00000001,0x00050048,0x0000000b,0x00000002,0x0000000b,
	0x00000003,0x00050048,0x0000000b,0x00000003,0x0000000b,0x00000004,0x00030047,0x0000000b,
	0x00000002,0x00040047,0x00000011,0x00000006,0x00000010,0x00050048,0x00000012,0x00000000,
	0x00000023,0x00000000,0x00030047,0x00000012,0x00000002,0x00040047,0x00000016,0x0000000b,
	0x0000002a,0x00020013,0x00000002,0x00030021,0x00000003,0x00000002,0x00030016,0x00000006,
	0x00000020,0x00040017,0x00000007,0x00000006,0x00000004,0x00040015,0x00000008,0x00000020,
	0x00000000,0x0004002b,0x00000008,0x00000009,0x00000001,0x0004001c,0x0000000a,0x00000006,
	0x00000009,0x0006001e,0x0000000b,0x00000007,0x00000006,0x0000000a,0x0000000a,0x00040020,
	0x0000000c,0x00000003,0x0000000b,0x0004003b,0x0000000c,0x0000000d,0x00000003,0x00040015,
	0x0000000e,0x00000020,0x00000001,0x0004002b,0x0000000e,0x0000000f,0x00000000,0x0004002b,
	0x00000008,0x00000010,0x00000003,0x0004001c,0x00000011,0x00000007,0x00000010,0x0003001e,
	0x00000012,0x00000011,0x00040020,0x00000013,0x00000009,0x00000012,0x0004003b,0x00000013,
	0x00000014,0x00000009,0x00040020,0x00000015,0x00000001,0x0000000e,0x0004003b,0x00000015,
	0x00000016,0x00000001,0x00040017,0x00000018,0x00000006,0x00000002,0x00040020,0x00000019,
	0x00000009,0x00000007,0x0004002b,0x00000006,0x0000001d,0x00000000,0x0004002b,0x00000006,
	0x0000001e,0x3f800000,0x00040020,0x00000022,0x00000003,0x00000007,0x00050036,0x00000002,
	0x00000004,0x00000000,0x00000003,0x000200f8,0x00000005,0x0004003d,0x0000000e,0x00000017,
	0x00000016,0x00060041,0x00000019,0x0000001a,0x00000014,0x0000000f,0x00000017,0x0004003d,
	0x00000007,0x0000001b,0x0000001a,0x0007004f,0x00000018,0x0000001c,0x0000001b,0x0000001b,
	0x00000000,0x00000001,0x00050051,0x00000006,0x0000001f,0x0000001c,0x00000000,0x00050051,
	0x00000006,0x00000020,0x0000001c,0x00000001,0x00070050,0x00000007,0x00000021,0x0000001f,
	0x00000020,0x0000001d,0x0000001e,0x00050041,0x00000022,0x00000023,0x0000000d,0x0000000f,
	0x0003003e,0x00000023,0x00000021,0x000100fd,0x00010038
};

/* glslangValidator -V of: layout(location = 0) out vec4 c; void main() { c = vec4(1, 0, 0, 1); } */
const uint32_t kRedFS[] = {
0x07230203,0x00010300,0x0008000b,0x0000000d,0x00000000,0x00020011,0x00000001,0x0006000b,
	0x00000001,0x4c534c47,0x6474732e,0x3035342e,0x00000000,0x0003000e,0x00000000,0x00000001,
	0x0006000f,0x00000004,0x00000004,0x6e69616d,0x00000000,0x00000009,0x00030010,0x00000004,
	0x00000007,0x00030003,0x00000002,0x000001c2,0x00040005,0x00000004,0x6e69616d,0x00000000,
	0x00030005,0x00000009,0x00000063,0x00040047,0x00000009,0x0000001e,0x00000000,0x00020013,
	0x00000002,0x00030021,0x00000003,0x00000002,0x00030016,0x00000006,0x00000020,0x00040017,
	0x00000007,0x00000006,0x00000004,0x00040020,0x00000008,0x00000003,0x00000007,0x0004003b,
	0x00000008,0x00000009,0x00000003,0x0004002b,0x00000006,0x0000000a,0x3f800000,0x0004002b,
	0x00000006,0x0000000b,0x00000000,0x0007002c,0x00000007,0x0000000c,0x0000000a,0x0000000b,
	0x0000000b,0x0000000a,0x00050036,0x00000002,0x00000004,0x00000000,0x00000003,0x000200f8,
	0x00000005,0x0003003e,0x00000009,0x0000000c,0x000100fd,0x00010038
};

// The side of the colour target in pixels. The same value scales the pixel coordinates to clip
// space in Draw and TriangleBuffer and bounds the CPU count, so the drawn and the reference
// triangles stay in one coordinate system.
const uint32_t kSize = 64;
// Serves two purposes: the id VKR_DefineQuery returns when it refuses, and the trisB mark for a
// script that never begins B.
const uint32_t kNone = UINT32_MAX;

/* Triangles in framebuffer pixels, every corner a multiple of 1/8. */
using Tri = nvltest::Triangle;

// The first braces hold the three x coordinates, the second the three y coordinates, so the first
// corner of kT1 is (3.25, 2.75). Pixel centres lie at .5, and eighths survive both the division by
// 32 and the rasterizer's subpixel grid without rounding.
const Tri kT1 = {{3.25f, 50.25f, 20.75f}, {2.75f, 10.25f, 45.75f}};
const Tri kT2 = {{10.125f, 60.875f, 30.375f}, {30.375f, 40.125f, 62.875f}};
const Tri kT3 = {{40.125f, 62.875f, 45.375f}, {3.375f, 20.625f, 28.875f}};
// All its corners have negative coordinates, so it covers no pixel and gives the count of zero
// that the false-predicate cases need.
const Tri kOffScreen = {{-30.0f, -10.0f, -20.0f}, {-30.0f, -30.0f, -10.0f}};
// The null entry at index 0 lets a triangle number serve both as the index here and as its bit in
// a mask. Entry 0 must not be drawn, because the scripts dereference the pointer unchecked.
const Tri *const kTris[] = {nullptr, &kT1, &kT2, &kT3};

/* The CPU reference; no centre may lie on an edge, so no fill rule decides the count. */
uint32_t
CoveredPixels(const Tri &t)
{
   uint32_t onEdge;
   uint32_t n = nvltest::CoveredPixelCentres(t, kSize, kSize, &onEdge);
   // A centre exactly on an edge would make the expected count depend on the rasterizer's
   // tie-breaking, so a badly chosen triangle fails here and not as a puzzling count mismatch.
   EXPECT_EQ(onEdge, 0u);
   return n;
}

// Adds up the triangles whose bits are set, bit i standing for kTris[i] and bit 0 being ignored:
// 0x6 is kT1 plus kT2, 0xA is kT1 plus kT3. Pixels shared by two triangles count twice, as they do
// in an occlusion query that spans both draws.
uint32_t
CoveredPixels(uint32_t triMask)
{
   uint32_t n = 0;
   for (uint32_t i = 1; i <= 3; i++) {
      if ((triMask >> i & 1) != 0) {
         n += CoveredPixels(*kTris[i]);
      }
   }
   return n;
}

/* Recording calls the tests count, forwarded to the real ones. */
struct Calls {
   int beginQuery = 0;
   int resets = 0;
   // Kept in call order, so a test can compare the whole sequence and not only its length.
   std::vector<uint32_t> indexedBegins, indexedEnds;   /* streams */
   PFN_vkCmdBeginQuery realBegin = nullptr;
   PFN_vkCmdResetQueryPool realReset = nullptr;
   PFN_vkCmdBeginQueryIndexedEXT realBeginIndexed = nullptr;
   PFN_vkCmdEndQueryIndexedEXT realEndIndexed = nullptr;
};
// Global because the Vulkan entry points carry no user pointer through which a replacement could
// reach the fixture. SetUp resets it, so counts don't carry over from one test to the next.
Calls calls;

// Notes the stream and passes the call on unchanged, so the validation layer and the driver still
// see a real query begin.
void VKAPI_PTR
CountBeginIndexed(VkCommandBuffer cmd, VkQueryPool pool, uint32_t query, VkQueryControlFlags f,
                  uint32_t stream)
{
   calls.indexedBegins.push_back(stream);
   calls.realBeginIndexed(cmd, pool, query, f, stream);
}

void VKAPI_PTR
CountEndIndexed(VkCommandBuffer cmd, VkQueryPool pool, uint32_t query, uint32_t stream)
{
   calls.indexedEnds.push_back(stream);
   calls.realEndIndexed(cmd, pool, query, stream);
}

void VKAPI_PTR
CountBeginQuery(VkCommandBuffer cmd, VkQueryPool pool, uint32_t query, VkQueryControlFlags f)
{
   calls.beginQuery++;
   calls.realBegin(cmd, pool, query, f);
}

// Counts calls, not indices: a single call covering several indices would add one. The batch test
// relies on this to show that each index gets a reset of its own.
void VKAPI_PTR
CountReset(VkCommandBuffer cmd, VkQueryPool pool, uint32_t first, uint32_t count)
{
   calls.resets++;
   calls.realReset(cmd, pool, first, count);
}

/*
 * One 64 x 64 RGBA8 target bound in the encoder, a pipeline that draws a
 * red triangle into its pass, and the query slots on the device.
 */
class VkQueryTest : public VkLavapipeTest {
protected:
   // Builds the fixture in dependency order: the device and id allocator, the call counters, the
   // target, an open render pass, and last the pipeline, which needs that pass.
   void SetUp() override
   {
      VkLavapipeTest::SetUp();
      // A failed ASSERT in the base class returns only from the base SetUp, so the failure has to
      // be tested again here before dev is used.
      if (HasFatalFailure()) {
         return;
      }
      vkrGlobals.device = dev;
      ASSERT_TRUE(QELRenderOps_IdAllocatorInit(&vkrGlobals.queryIds, 256, VKR_MAX_QUERIES));
      calls = Calls();
      // The real pointers must be saved before the swaps below. Saved afterwards, they would point
      // at the counting functions, which would then call themselves without end.
      calls.realBegin = VK.CmdBeginQuery;
      calls.realReset = VK.CmdResetQueryPool;
      calls.realBeginIndexed = VK.CmdBeginQueryIndexedEXT;
      calls.realEndIndexed = VK.CmdEndQueryIndexedEXT;
      beginIndexedSwap =
         new VkSwap<PFN_vkCmdBeginQueryIndexedEXT>(VK.CmdBeginQueryIndexedEXT, CountBeginIndexed);
      endIndexedSwap =
         new VkSwap<PFN_vkCmdEndQueryIndexedEXT>(VK.CmdEndQueryIndexedEXT, CountEndIndexed);
      beginSwap = new VkSwap<PFN_vkCmdBeginQuery>(VK.CmdBeginQuery, CountBeginQuery);
      resetSwap = new VkSwap<PFN_vkCmdResetQueryPool>(VK.CmdResetQueryPool, CountReset);
      target = Surface(1);
      ASSERT_NE(target, nullptr);
      targetView = DefineView(views, target, SHIM3D_VIEW_RT, SVGA3D_R8G8B8A8_UNORM, 2, 0, 1, 0);
      ASSERT_NE(targetView, nullptr);
      BindTarget();
      VKRCommandEncoder_PrepareAttachments(enc);
      // The pass is left open when SetUp returns, so a test's first Draw records straight into it.
      // Scripts that need a query begun outside a pass therefore start by ending this one.
      VKRCommandEncoder_BeginRenderPass(enc);
      ASSERT_NE(enc->targets.renderPass, VK_NULL_HANDLE);
      MakePipeline(enc->targets.renderPass);
   }

   // Releases things in the reverse of their dependencies: queries, then the bound target, then
   // the encoder's outstanding work, and only then the Vulkan objects that work may have used.
   void TearDown() override
   {
      // The device is null when the base SetUp failed early; then there is nothing on it to
      // release.
      if (dev != nullptr) {
         // Goes through the whole id range and keeps no list of defined queries, which works
         // because destroying an id that names no query does nothing.
         for (uint32_t id = 0; id < VKR_MAX_QUERIES; id++) {
            VKR_DestroyQuery(id);
         }
         VKRCommandEncoder_SetRenderTargets(enc, 0, nullptr, nullptr);
         // Vulkan forbids destroying a pipeline that a pending command buffer still uses, so the
         // recorded draws have to complete first.
         VKRCommandEncoder_Finish(enc, 0);
         if (pipeline != VK_NULL_HANDLE) {
            VK.DestroyPipeline(dev->device, pipeline, VK.allocator);
         }
         if (layout != VK_NULL_HANDLE) {
            VK.DestroyPipelineLayout(dev->device, layout, VK.allocator);
         }
         DestroyViewsAndShaders(views);
         // The views were destroyed just before, so no view outlives the surface it refers to. The
         // global slot is cleared so that the next test can define the same id again.
         for (uint32_t sid : sids) {
            VKRCommandEncoder_DeferSurfaceDestroy(dev, vkrGlobals.surfaces[sid]);
            vkrGlobals.surfaces[sid] = nullptr;
         }
         QELRenderOps_IdAllocatorDestroy(&vkrGlobals.queryIds);
      }
      // These pointers are still null if SetUp stopped before making the swaps, and deleting null
      // does nothing. They go after the encoder's last work, so calls recorded during the teardown
      // still pass through the counters.
      delete endIndexedSwap;
      delete beginIndexedSwap;
      delete resetSwap;
      delete beginSwap;
      vkrGlobals.device = nullptr;
      VkLavapipeTest::TearDown();
   }

   /* A zeroed 64 x 64 RGBA8 surface under the given surface id. */
   VKRSurface *Surface(uint32_t sid)
   {
      VKRSurface *s = VKRSurface_Create(dev, (int32_t)sid, SVGA3D_R8G8B8A8_UNORM, 2,
                                        VKR_HINT_DEFAULT, VKR_BIND_RT | VKR_BIND_SR, 0, 1, 1, 0,
                                        kSize, kSize, 1, 1, 0, 0);
      EXPECT_NE(s, nullptr) << log->Text();
      if (s != nullptr) {
         // The predication tests read a skipped clear or copy as a pixel of 0, which only means
         // something if the surface started out as zeros.
         VKRSurface_Zero(s);
         vkrGlobals.surfaces[sid] = s;
         sids.push_back(sid);
      }
      return s;
   }

   /* A vertex buffer holding a triangle's corners as the guest's clip positions. */
   void TriangleBuffer(uint32_t sid, const Tri &t)
   {
      // Three corners of four floats give 48 bytes, read back with a stride of 16 by the vertex
      // buffer binding in VkQueryDrawSlotTest.
      float v[3][4];
      for (int i = 0; i < 3; i++) {
         /* The renderer flips y: clip y 1 is the framebuffer's first row. */
         v[i][0] = t.x[i] / (kSize / 2.0f) - 1.0f;
         // For the first corner of kT1 this gives x = 3.25 / 32 - 1 = -0.8984375 and y = 1 - 2.75
         // / 32 = 0.9140625. Draw uses the opposite sign for y because its shader writes the
         // Vulkan position directly.
         v[i][1] = 1.0f - t.y[i] / (kSize / 2.0f);
         // A depth in the middle of the 0 to 1 range with w = 1, so neither depth clipping nor the
         // perspective divide alters the covered pixels.
         v[i][2] = 0.5f;
         v[i][3] = 1.0f;
      }
      VKRSurface *s = VKRSurface_Create(dev, (int32_t)sid, SVGA3D_BUFFER, 0, VKR_HINT_DEFAULT,
                                        VKR_BIND_VB, 0, 1, 1, 0, sizeof v, 1, 1, 1, 0, 0);
      ASSERT_NE(s, nullptr) << log->Text();
      // Registered before the map, so TearDown releases the buffer even when one of the assertions
      // below leaves this function early.
      vkrGlobals.surfaces[sid] = s;
      sids.push_back(sid);
      SVGA3dBox box = {0, 0, 0, sizeof v, 1, 1};
      RenderOpsImageId img = {sid, 0, 0};
      RenderOpsMappedImage mapped = {};
      void *p = VKRSurface_MapBox(dev, s, &img, &box, RENDEROPS_MAP_WRITE, &mapped);
      ASSERT_NE(p, nullptr) << log->Text();
      memcpy(p, v, sizeof v);
      VKRSurface_Unmap(dev, s, &mapped);
   }

   // Also called in the middle of a test, after a clear through another view, so that the next
   // pass Draw opens renders to the target again.
   void BindTarget()
   {
      VKRView *slots[1] = {targetView};
      VKRCommandEncoder_SetRenderTargets(enc, 1, slots, nullptr);
   }

   // The size is in bytes, as codeSize wants it, not in words. A failure is reported with EXPECT
   // because ASSERT can't be used in a function that returns a value; the caller then gets a null
   // handle.
   VkShaderModule Module(const uint32_t *words, size_t bytes)
   {
      VkShaderModuleCreateInfo info = {};
      info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
      info.codeSize = bytes;
      info.pCode = words;
      VkShaderModule m = VK_NULL_HANDLE;
      EXPECT_EQ(VK.CreateShaderModule(dev->device, &info, VK.allocator, &m), VK_SUCCESS);
      return m;
   }

   void MakePipeline(VkRenderPass pass)
   {
      // 48 bytes are the three vec4 of the vertex shader's push-constant block. The shader, this
      // range and the 12 floats pushed by Draw must be changed together.
      VkPushConstantRange range = {VK_SHADER_STAGE_VERTEX_BIT, 0, 48};
      VkPipelineLayoutCreateInfo li = {};
      li.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
      li.pushConstantRangeCount = 1;
      li.pPushConstantRanges = &range;
      ASSERT_EQ(VK.CreatePipelineLayout(dev->device, &li, VK.allocator, &layout), VK_SUCCESS);

      VkPipelineShaderStageCreateInfo stages[2] = {};
      stages[0].sType = stages[1].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
      stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
      stages[0].module = Module(kTriangleVS, sizeof kTriangleVS);
      stages[0].pName = "main";
      stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
      stages[1].module = Module(kRedFS, sizeof kRedFS);
      stages[1].pName = "main";
      nvltest::VkGraphicsPipelineState state;
      // Viewport and scissor are left out of the pipeline, so Draw has to set both in the command
      // buffer before it draws.
      state.dynamicViewport = true;
      const VkGraphicsPipelineCreateInfo &pi = *state.Info(stages, 2, layout, pass);
      // EXPECT and not ASSERT, so that the modules below are destroyed even if the pipeline could
      // not be created.
      EXPECT_EQ(VK.CreateGraphicsPipelines(dev->device, VK_NULL_HANDLE, 1, &pi, VK.allocator,
                                           &pipeline), VK_SUCCESS);
      // Vulkan needs the shader modules only while the pipeline is being created, so they can go
      // now.
      for (VkPipelineShaderStageCreateInfo &s : stages) {
         VK.DestroyShaderModule(dev->device, s.module, VK.allocator);
      }
   }

   /*
    * A draw of a context as the draw path records it: inside the pass, the
    * queries resumed for the context once its state is bound.
    */
   void Draw(int32_t contextId, const Tri &t, uint32_t streamMask = 0)
   {
      // Reopens the pass after a script has ended it, submitted the encoder or recorded query
      // resets. The attachments are prepared before the pass begins, in the same order as in
      // SetUp.
      if (!enc->inRenderPass) {
         VKRCommandEncoder_PrepareAttachments(enc);
         VKRCommandEncoder_BeginRenderPass(enc);
      }
      ASSERT_EQ(enc->inRenderPass, 1);
      // Fetched for each draw and not kept in the fixture, since a flush between two draws submits
      // the command buffer the earlier draw was recorded in.
      VkCommandBuffer cmd = VKRCommandEncoder_GetCommandBuffer(enc)->cmdBuffer;
      if (VKRQueryState_HasActive(&enc->queryState)) {
         // Comes before CmdDraw so that the draw falls inside the Vulkan queries of its own
         // context. A draw with another context id, or -1 for internal work, suspends the others'
         // queries here, which is how its pixels stay out of their counts.
         VKRQueryState_ResumeForContext(&enc->queryState, contextId, cmd, true, streamMask);
      }
      VK.CmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
      VkViewport viewport = {0.0f, 0.0f, (float)kSize, (float)kSize, 0.0f, 1.0f};
      VkRect2D scissor = {{0, 0}, {kSize, kSize}};
      VK.CmdSetViewport(cmd, 0, 1, &viewport);
      VK.CmdSetScissor(cmd, 0, 1, &scissor);
      // Each corner takes four floats, of which the shader reads only the first two, so the rest
      // stay zero.
      float corners[12] = {};
      for (int i = 0; i < 3; i++) {
         corners[4 * i] = t.x[i] / (kSize / 2.0f) - 1.0f;
         // Pixel y grows downwards, as Vulkan's clip y does, so there is no flip: y = 2.75 becomes
         // 2.75 / 32 - 1 = -0.9140625, near the top row.
         corners[4 * i + 1] = t.y[i] / (kSize / 2.0f) - 1.0f;
      }
      VK.CmdPushConstants(cmd, layout, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof corners, corners);
      VK.CmdDraw(cmd, 3, 1, 0, 0);
   }

   /* The first mip of a surface as RGBA words. */
   std::vector<uint32_t> Pixels(VKRSurface *s)
   {
      // The recorded rendering must have completed before the memory is read. This also ends the
      // render pass and suspends a running query, so a test that reads pixels between a Begin and
      // its End exercises the resume as well.
      VKRCommandEncoder_Finish(enc, 0);
      RenderOpsImageId image = {0, 0, 0};
      SVGA3dBox box = {0, 0, 0, kSize, kSize, 1};
      RenderOpsMappedImage m;
      std::vector<uint32_t> out(kSize * kSize);
      const uint8_t *data = static_cast<const uint8_t *>(
         VKRSurface_MapBox(dev, s, &image, &box, RENDEROPS_MAP_READ, &m));
      EXPECT_NE(data, nullptr) << log->Text();
      if (data == nullptr) {
         return out;
      }
      // A row pitch of 0 is taken as tightly packed rows, here 64 * 4 = 256 bytes. Otherwise rows
      // may be padded, which is why they are copied one at a time.
      uint32_t pitch = m.info.rowPitch != 0 ? m.info.rowPitch : kSize * 4;
      for (uint32_t y = 0; y < kSize; y++) {
         memcpy(&out[y * kSize], data + y * pitch, kSize * 4);
      }
      VKRSurface_Unmap(dev, s, &m);
      return out;
   }

   // Counts distinct pixels, not samples: a pixel drawn red twice counts once here but twice in an
   // occlusion query. The two agree for a single draw of one triangle.
   uint32_t RedPixels()
   {
      uint32_t n = 0;
      for (uint32_t p : Pixels(target)) {
         // The word is little-endian RGBA, so red sits in the low byte and alpha in the high byte:
         // 0xFF0000FF is opaque red.
         n += p == 0xFF0000FFu;
      }
      return n;
   }

   // The initial value fills only the first four bytes of the initial result and the rest are
   // zero. Counts gathered later are added to it: with 7, a query that covers n pixels reads 7 +
   // n.
   uint32_t Define(uint32_t type, int32_t contextId = 1, uint32_t flags = 0,
                   uint32_t initial = 0)
   {
      uint8_t init[VKR_QUERY_RESULT_BYTES] = {};
      memcpy(init, &initial, sizeof initial);
      uint32_t id = VKR_DefineQuery((uint32_t)contextId, type, flags, init);
      EXPECT_NE(id, kNone);
      return id;
   }

   // Returns the first eight bytes of the result, enough for the counts and predicates. Reading
   // changes state too: it gathers the finished stretches and gives their indices up for reset, so
   // tests check index counts before or after it on purpose.
   uint64_t Read(uint32_t id)
   {
      uint8_t out[VKR_QUERY_RESULT_BYTES];
      VKR_GetQueryResult(id, out);
      uint64_t v = 0;
      memcpy(&v, out, sizeof v);
      return v;
   }

   // Gives null for an id whose query was destroyed; tests look through it at the indices and
   // states the guest can't see.
   VKRQuery *Query(uint32_t id) { return static_cast<VKRQuery *>(vkrGlobals.queries[id]); }

   // Includes indices whose results were already read but whose reset is not yet recorded, since
   // those can't be handed out again either.
   uint32_t HeldIndices() { return (uint32_t)BitVector_CountSet(enc->queryState.indexBitmap); }

   VKRSurface *target = nullptr;
   VKRView *targetView = nullptr;
   std::vector<VKRView *> views;
   // The surfaces this fixture must release. A surface put into vkrGlobals.surfaces without its id
   // being added here would outlive the test.
   std::vector<uint32_t> sids;
   VkPipelineLayout layout = VK_NULL_HANDLE;
   VkPipeline pipeline = VK_NULL_HANDLE;
   // Pointers, so that a swap takes effect at a chosen point in SetUp, after the real function has
   // been saved, and not when the fixture is constructed.
   VkSwap<PFN_vkCmdBeginQuery> *beginSwap = nullptr;
   VkSwap<PFN_vkCmdResetQueryPool> *resetSwap = nullptr;
   VkSwap<PFN_vkCmdBeginQueryIndexedEXT> *beginIndexedSwap = nullptr;
   VkSwap<PFN_vkCmdEndQueryIndexedEXT> *endIndexedSwap = nullptr;
};

/* The three occlusion types begun together share one Vulkan query and read the same count. */
class VkOcclusionCount : public VkQueryTest, public ::testing::WithParamInterface<const Tri *> {};

TEST_P(VkOcclusionCount, CountsThePixelCentresTheTriangleCovers)
{
   const Tri &t = *GetParam();
   uint32_t reference = CoveredPixels(t);
   // Types 0 and 7 read a count, type 4 only whether anything passed. All three belong to context
   // 1, so the single draw below feeds them together.
   uint32_t occlusion = Define(0), occlusion64 = Define(7), predicate = Define(4);
   for (uint32_t id : {occlusion, occlusion64, predicate}) {
      VKR_BeginQuery(id);
   }
   Draw(1, t);
   for (uint32_t id : {occlusion, occlusion64, predicate}) {
      VKR_EndQuery(id);
   }
   // Three separate Vulkan queries would also give correct counts, so the sharing can be seen only
   // in the number of begin calls.
   EXPECT_EQ(calls.beginQuery, 1) << "one running Vulkan query for the slot";
   EXPECT_EQ(Read(occlusion), reference);
   EXPECT_EQ(Read(occlusion64), reference);
   EXPECT_EQ(Read(predicate), reference != 0 ? 1u : 0u);
   EXPECT_EQ(RedPixels(), reference) << "the pixels drawn are the pixels counted";
   EXPECT_EQ(HeldIndices(), 1u) << "held until its reset is recorded";
   // The reads released the shared index, but no End follows them to record its reset, so the
   // index is both held and pending.
   EXPECT_EQ(VKRQueryState_PendingResetCount(&enc->queryState), 1u);
}

std::string
TriangleName(const ::testing::TestParamInfo<const Tri *> &info)
{
   // The order must follow the Values list below, because the name is chosen by position alone.
   const char *names[] = {"Wide", "Low", "Narrow", "OffScreen"};
   return names[info.index];
}

INSTANTIATE_TEST_SUITE_P(Triangles, VkOcclusionCount,
                         ::testing::Values(&kT1, &kT2, &kT3, &kOffScreen), TriangleName);

/* Scripts of guest query calls and draws; A and B are Occlusion queries with initial result 7. */
enum StepKind { kBeginA, kBeginB, kEndA, kEndB, kDraw, kDispatch, kPassEnd, kSubmit };

struct Step {
   StepKind kind;
   int32_t contextId;   /* kDraw, kDispatch */
   uint32_t tri;        /* kDraw: 1-3 */
};

struct Stretches {
   const char *name;
   // A belongs to context 1 in all scripts. Giving B context 2 makes a draw count for one query
   // and not for the other.
   int32_t contextB;
   std::vector<Step> steps;
   uint32_t trisA;      /* mask of the triangles A counts */
   uint32_t trisB;      /* likewise for B; kNone: B never begun */
};

Step
D(int32_t contextId, uint32_t tri)
{
   return {kDraw, contextId, tri};
}

/* Work of a context outside render passes, as a dispatch resumes the queries. */
Step
Dispatch(int32_t contextId)
{
   return {kDispatch, contextId, 0};
}

// Only draws and dispatches carry a context or a triangle; in these steps both fields are unused
// zeros.
const Step kBA = {kBeginA, 0, 0}, kBB = {kBeginB, 0, 0}, kEA = {kEndA, 0, 0},
           kEB = {kEndB, 0, 0}, kPass = {kPassEnd, 0, 0}, kSub = {kSubmit, 0, 0};

// In OverlappingQueriesSumTheirStretches A is open for kT1 and kT2 (0x6), B for kT2 and kT3 (0xC).
// In the two scripts with a join, the first pass end closes the pass SetUp left open and the
// dispatch starts the Vulkan query outside any pass. Vulkan requires such a query to end outside a
// pass too, so it can't stop for context 1's draw: B counts kT1 as well as its own kT2, giving
// 0x6. A stops after kT1 when it ends early (0x2).
const Stretches kStretches[] = {
   {"OneDrawBetweenBeginAndEnd", 1, {kBA, D(1, 1), kEA, D(1, 2)}, 0x2, kNone},
   {"NoDrawGathersNothing", 1, {kBA, kEA, D(1, 1)}, 0, kNone},
   {"DrawsBeforeTheBeginStayOut", 1, {D(1, 1), kBA, D(1, 2), kEA}, 0x4, kNone},
   {"OverlappingQueriesSumTheirStretches", 1,
    {kBA, D(1, 1), kBB, D(1, 2), kEA, D(1, 3), kEB}, 0x6, 0xC},
   {"AnotherContextsDrawIsNotCounted", 1, {kBA, D(1, 1), D(2, 2), D(1, 3), kEA}, 0xA, kNone},
   {"InternalWorkIsNotCounted", 1, {kBA, D(1, 1), D(-1, 2), D(1, 3), kEA}, 0xA, kNone},
   {"TwoContextsCountTheirOwnDraws", 2, {kBA, kBB, D(1, 1), D(2, 2), D(1, 3), kEA, kEB}, 0xA,
    0x4},
   {"PassEndSuspendsAndTheNextDrawResumes", 1, {kBA, D(1, 1), kPass, D(1, 2), kEA}, 0x6, kNone},
   {"SubmissionSuspendsAndTheNextDrawResumes", 1, {kBA, D(1, 1), kSub, D(1, 3), kEA}, 0xA,
    kNone},
   {"BeginAgainKeepsCountingIntoOneEntry", 1, {kBA, D(1, 1), kBA, D(1, 2), kEA}, 0x6, kNone},
   /*
    * B runs from outside a pass; A joins it inside one, so the pass end
    * leaves it running and both count on, as queries begun outside do.
    */
   {"JoiningAQueryBegunOutsideThePass", 2,
    {kPass, kBA, kBB, Dispatch(2), D(1, 1), kPass, D(2, 2), kEA, kEB}, 0x6, 0x6},
   {"EndOfAQueryJoinedOutsideThePass", 2,
    {kPass, kBA, kBB, Dispatch(2), D(1, 1), kEA, D(2, 2), kEB}, 0x2, 0x6},
   {"DispatchThenDrawsOfOneContext", 1, {kPass, kBA, Dispatch(1), D(1, 1), D(1, 2), kEA}, 0x6,
    kNone},
};

class VkQueryStretches : public VkQueryTest, public ::testing::WithParamInterface<Stretches> {};

// Plays one script and compares both results with the CPU reference. B is defined even in scripts
// that never begin it, so each row also checks that an idle query stays out of the way.
TEST_P(VkQueryStretches, EachQueryCountsItsOwnContextsDrawsWhileBegun)
{
   const Stretches &row = GetParam();
   uint32_t a = Define(0, 1, 0, 7), b = Define(0, row.contextB, 0, 7);
   for (const Step &s : row.steps) {
      switch (s.kind) {
      case kBeginA: VKR_BeginQuery(a); break;
      case kBeginB: VKR_BeginQuery(b); break;
      case kEndA: VKR_EndQuery(a); break;
      case kEndB: VKR_EndQuery(b); break;
      case kDraw: Draw(s.contextId, *kTris[s.tri]); break;
      case kDispatch:
         // Vulkan doesn't allow a dispatch inside a render pass, so the pass ends first and the
         // resume is told it is outside one. No dispatch is recorded; the resume alone decides
         // what is running.
         VKRCommandEncoder_EndRenderPass(enc);
         VKRQueryState_ResumeForContext(&enc->queryState, s.contextId,
                                        VKRCommandEncoder_GetCommandBuffer(enc)->cmdBuffer,
                                        false, 0);
         break;
      case kPassEnd: VKRCommandEncoder_EndRenderPass(enc); break;
      case kSubmit: VKRCommandEncoder_Flush(enc); break;
      }
   }
   EXPECT_EQ(enc->queryState.activeCount, 0u) << "every query ended";
   // Besides the guest-level count of active queries, no slot may still have a Vulkan query
   // running, or the command buffer would be submitted with an open query.
   for (int32_t running : enc->queryState.runningIndex) {
      EXPECT_EQ(running, -1);
   }
   // The initial 7 stays in the sum: with mask 0 the result is exactly 7, which tells a begun
   // query that gathered nothing from one that was never begun.
   EXPECT_EQ(Read(a), 7 + CoveredPixels(row.trisA));
   EXPECT_EQ(Read(b), row.trisB == kNone ? 0 : 7 + CoveredPixels(row.trisB))
      << "a query never begun reads zero";
}

INSTANTIATE_TEST_SUITE_P(Scripts, VkQueryStretches, ::testing::ValuesIn(kStretches),
                         [](const ::testing::TestParamInfo<Stretches> &info) {
                            return std::string(info.param.name);
                         });

TEST_F(VkQueryTest, QueriesNeverBegunReadZerosButTimestampsReadTheirOwn)
{
   const uint32_t initial = 0xABABABABu;
   for (uint32_t type = 0; type < VKR_QUERY_TYPE_COUNT; type++) {
      uint32_t id = Define(type, 1, 0, initial);
      uint8_t out[VKR_QUERY_RESULT_BYTES];
      // The filler makes a byte the read leaves unwritten differ from the expected zeros.
      memset(out, 0xCD, sizeof out);
      VKR_GetQueryResult(id, out);
      uint8_t expected[VKR_QUERY_RESULT_BYTES] = {};
      if (type == 1) {
         memcpy(expected, &initial, sizeof initial);   /* never ended: its initial result */
      } else if (type == 2) {
         // 10^9 ticks per second, so timestamps are counted in nanoseconds. It fills the first
         // eight bytes; the disjoint flag after it stays zero.
         uint64_t frequency = 1000000000ull;
         memcpy(expected, &frequency, sizeof frequency);   /* disjoint 0 */
      }
      EXPECT_EQ(memcmp(out, expected, sizeof out), 0) << "type " << type;
      VKR_DestroyQuery(id);
   }
   EXPECT_EQ(HeldIndices(), 0u) << "no pool was touched";

   /* A Timestamp holds one index from its End until its read. */
   uint32_t ts = Define(1);
   // A Timestamp needs no Begin: its End alone takes the index and writes the time.
   VKR_EndQuery(ts);
   EXPECT_EQ(HeldIndices(), 1u);
   EXPECT_EQ(enc->queryState.refCount[Query(ts)->timestampIndex], 1u);
   EXPECT_NE(Read(ts), 0u) << "the pool's timestamp";
   // The read moves the index from the query to the pending resets, so the query no longer names
   // it although it is still held.
   EXPECT_EQ(VKRQueryState_PendingResetCount(&enc->queryState), 1u);
   EXPECT_EQ(Query(ts)->timestampIndex, -1);
}

TEST_F(VkQueryTest, MoreThanABatchOfPendingResetsFlushAtTheNextEnd)
{
   // One more than a batch, so an End that stopped after a single batch would leave a reset
   // pending and fail below.
   const uint32_t count = VKR_QUERY_RESET_BATCH + 1;
   std::vector<uint32_t> stamps;
   for (uint32_t i = 0; i < count; i++) {
      stamps.push_back(Define(1));
      VKR_EndQuery(stamps.back());
   }
   for (uint32_t id : stamps) {
      // The value is discarded; reading is what releases the stamp's index for reset.
      Read(id);
   }
   EXPECT_EQ(VKRQueryState_PendingResetCount(&enc->queryState), count) << "no End yet";
   EXPECT_EQ(calls.resets, 0);

   uint32_t a = Define(0);
   VKR_BeginQuery(a);
   Draw(1, kT1);
   // The stamps took indices 0 to count - 1. They have been read but not reset, so the occlusion
   // query can't have any of them and gets index count.
   ASSERT_EQ(Query(a)->currentIndex, (int32_t)count) << "the index after the last one taken";
   VKR_EndQuery(a);
   EXPECT_EQ(calls.resets, (int)count) << "one reset per index";
   EXPECT_EQ(VKRQueryState_PendingResetCount(&enc->queryState), 0u);
   EXPECT_EQ(enc->inRenderPass, 0) << "resets are recorded outside the pass";
   // Its result has not been read yet, so its index must keep its data and is left out of the
   // resets.
   EXPECT_EQ(HeldIndices(), 1u) << "only the query's own index is still held";
   EXPECT_EQ(enc->queryState.allocHint, 0u) << "allocation resumes at the first index reset";

   VKR_BeginQuery(a);
   // The resets closed the pass, so this draw opens a new one and resumes the query there with a
   // fresh index.
   Draw(1, kT2);
   EXPECT_EQ(Query(a)->currentIndex, 0) << "a reset index is reused";
   VKR_EndQuery(a);
   // The second Begin doesn't clear the result, so both stretches add up: kT1 and kT2, mask 0x6.
   EXPECT_EQ(Read(a), CoveredPixels(0x6));
}

TEST_F(VkQueryTest, WithEveryIndexHeldAllocationWarnsOnceAndRecoversAfterTheResets)
{
   /* 4,095 timestamps and one occlusion query take every id and every index. */
   std::vector<uint32_t> stamps;
   // One fewer than the number of indices: 4,095 stamps leave a single index and a single id for
   // the occlusion query.
   for (uint32_t i = 0; i + 1 < VKR_QUERY_INDEX_COUNT; i++) {
      stamps.push_back(Define(1));
      VKR_EndQuery(stamps.back());
   }
   uint32_t a = Define(0);
   EXPECT_EQ(VKR_DefineQuery(1, 0, 0, nullptr), kNone) << "every id in use";
   VKR_BeginQuery(a);
   Draw(1, kT1);
   EXPECT_EQ(HeldIndices(), VKR_QUERY_INDEX_COUNT);
   const std::string warning = "Vulkan Renderer: AllocQueryPoolIndex failed.\n";
   // The warning is given once per process, so the zero here also depends on no earlier test in
   // the same run having used up the indices.
   EXPECT_EQ(log->CountLines(warning), 0u);
   // Ending the pass suspends the query. Its index now holds kT1's unread count, so it can't be
   // reused and the next draw has to ask for another.
   VKRCommandEncoder_EndRenderPass(enc);
   Draw(1, kT2);
   EXPECT_EQ(Query(a)->currentIndex, -1) << "no index: the stretch gathers nothing";
   VKRCommandEncoder_EndRenderPass(enc);
   // A second failed allocation, needed to show that the warning is not repeated.
   Draw(1, kT3);
   EXPECT_EQ(log->CountLines(warning), 1u) << "once per process";
   VKR_EndQuery(a);
   // The draws of kT2 and kT3 had no index to count into, so only kT1 is in the result; the failed
   // stretches add nothing and don't spoil it.
   EXPECT_EQ(Read(a), CoveredPixels(0x2));

   for (uint32_t id : stamps) {
      Read(id);
   }
   VKR_BeginQuery(a);
   // A Begin and End without a draw take no index, yet the End still records the pending resets.
   // That makes it the cheapest way to get the pool back.
   VKR_EndQuery(a);
   EXPECT_EQ(HeldIndices(), 0u) << "the End recorded every reset";
   VKR_BeginQuery(a);
   Draw(1, kT2);
   VKR_EndQuery(a);
   // kT1 from before the shortage and kT2 from after it: the result gathered earlier survives.
   EXPECT_EQ(Read(a), CoveredPixels(0x2) + CoveredPixels(0x4)) << "counting again";
}

TEST_F(VkQueryTest, PipelineStatisticsCountOneTriangleInTheirOrder)
{
   uint32_t id = Define(3);
   VKR_BeginQuery(id);
   Draw(1, kT1);
   VKR_EndQuery(id);
   // Eleven 64-bit counters, the first for input-assembly vertices and the last for compute
   // invocations.
   uint64_t stats[11];
   VKR_GetQueryResult(id, stats);
   EXPECT_EQ(stats[0], 3u) << "input-assembly vertices";
   EXPECT_EQ(stats[1], 1u) << "input-assembly primitives";
   // Only a lower bound, since Vulkan lets an implementation run more shader invocations than the
   // draw strictly needs. The same holds for the fragment count below.
   EXPECT_GE(stats[2], 3u) << "vertex-shader invocations";
   EXPECT_EQ(stats[3], 0u) << "no geometry shader";
   EXPECT_GE(stats[7], CoveredPixels(kT1)) << "fragment-shader invocations";
   EXPECT_EQ(stats[10], 0u) << "no compute";
   EXPECT_TRUE(VKRQuery_ResultIsTrue(3, stats));
}

TEST_F(VkQueryTest, OverflowPredicateFollowsTheGeometryStreamsOfItsDraws)
{
   ASSERT_TRUE(dev->extensions.EXT_transform_feedback) << "lavapipe has transform feedback";
   uint32_t id = Define(6);
   VKR_BeginQuery(id);
   Draw(1, kT1);
   EXPECT_EQ(calls.indexedBegins, std::vector<uint32_t>({0})) << "no stream mask: stream 0";
   Draw(1, kT2);
   EXPECT_EQ(calls.indexedBegins.size(), 1u) << "the same streams keep running";
   // Mask 0x5 names streams 0 and 2. The running set {0} differs, so stream 0 is ended and both
   // are begun anew, although stream 0 is in both sets.
   Draw(1, kT3, 0x5);
   EXPECT_EQ(calls.indexedEnds, std::vector<uint32_t>({0}));
   EXPECT_EQ(calls.indexedBegins, std::vector<uint32_t>({0, 0, 2}));
   EXPECT_EQ(Query(id)->streamMask, 0x5);
   VKR_EndQuery(id);
   // The first 0 comes from the change of mask; the End adds streams 0 and 2.
   EXPECT_EQ(calls.indexedEnds, std::vector<uint32_t>({0, 0, 2}));
   EXPECT_EQ(Read(id), 0u) << "nothing written, nothing generated past it";
}

/*
 * Guest draws through the backend draw slot: each context draws a red
 * triangle of its own from its bound state, and the queries of each
 * context count only that context's draws.
 */
class VkQueryDrawSlotTest : public VkQueryTest {
protected:
   // Gives each of the two contexts a complete state of its own that differs only in the vertex
   // buffer, so the drawn triangle tells which context drew.
   void SetUp() override
   {
      VkQueryTest::SetUp();
      if (HasFatalFailure()) {
         return;
      }
      ASSERT_NO_FATAL_FAILURE(DefineRedTriangleShaders(10));
      SetPositionLayout(&layoutRecord);
      // No context counts as the last one, so the first draw of the test applies its state from
      // the beginning.
      vkrGlobals.lastContextId = -1;
      for (uint32_t c = 0; c < 2; c++) {
         // Surface 71 holds kT1 for context 1 and 72 holds kT2 for context 2, clear of the ids 1
         // to 4 that tests give their images.
         TriangleBuffer(71 + c, c == 0 ? kT1 : kT2);
         ctx[c].state.reset(new Shim3DState());
         Shim3DState *st = ctx[c].state.get();
         Shim3D_InitState(st, &ctx[c].dirty);
         st->viewports[0] = {0, 0, (float)kSize, (float)kSize, 0, 1};
         st->shaders[0].id = 10;
         st->shaders[1].id = 11;
         st->elementLayout = &layoutRecord;
         st->vertexBuffers[0] = {(int32_t)(71 + c), 16, 0, 0};
         st->renderTargets[0] = targetView;
         st->topology = 1;
         SetSlotSolidFill(st);
         // Ids start at 0, so -1 is needed to mean no predicate; a zero would name the first query
         // defined.
         st->predicateId = -1;
         // Marks the whole state for binding, since nothing of this context has reached the
         // encoder yet.
         Shim3D_SetAllDirty(&ctx[c].dirty);
      }
   }

   /* Context 1 or 2 draws its triangle through the slot. */
   void SlotDraw(uint32_t contextId)
   {
      // Context ids start at 1, the array at 0: context 2 uses ctx[1].
      Ctx &c = ctx[contextId - 1];
      EXPECT_EQ(vkrBackendOps.Draw(contextId, c.state.get(), &c.dirty, 3, 0), 0);
   }

   Shim3DElementLayout layoutRecord = {};
   struct Ctx {
      std::unique_ptr<Shim3DState> state;
      Shim3DDirtyState dirty;
   } ctx[2];
};

TEST_F(VkQueryDrawSlotTest, EachContextsQueryCountsThePixelsOfItsOwnDraws)
{
   uint32_t a = Define(0, 1), b = Define(7, 2), p = Define(4, 2);
   VKR_BeginQuery(a);
   SlotDraw(1);
   // Reading the pixels finishes the encoder while A is still begun, so the final count also shows
   // that A resumes after a submission.
   EXPECT_EQ(RedPixels(), CoveredPixels(kT1)) << "the slot draws the triangle counted";
   VKR_BeginQuery(b);
   VKR_BeginQuery(p);
   SlotDraw(2);
   SlotDraw(1);
   // Only one draw of context 2 lies between the Begin and End of these two; its next draw below
   // must not reach them.
   VKR_EndQuery(b);
   VKR_EndQuery(p);
   SlotDraw(2);
   SlotDraw(1);
   VKR_EndQuery(a);
   // Context 1 drew kT1 three times while A was open. The red pixels didn't grow after the first
   // draw, but the samples did.
   EXPECT_EQ(Read(a), 3 * CoveredPixels(kT1));
   EXPECT_EQ(Read(b), CoveredPixels(kT2));
   EXPECT_EQ(Read(p), 1u);
   EXPECT_EQ(enc->queryState.activeCount, 0u);
}

TEST_F(VkQueryDrawSlotTest, AnInternalBlitBetweenDrawsIsNotCounted)
{
   VKRSurface *source = Surface(3);
   ASSERT_NE(source, nullptr);
   VKRView *sourceView = DefineView(views, source, SHIM3D_VIEW_RT, SVGA3D_R8G8B8A8_UNORM, 2, 0,
                                    1, 0);
   ASSERT_NE(sourceView, nullptr);
   Shim3DDirtyState dirty = {};
   const float blue[4] = {0.0f, 0.0f, 1.0f, 1.0f};
   // Done before the query begins and with a dirty block of its own, so it neither enters the
   // count nor disturbs the context's pending state.
   vkrBackendOps.ClearRenderTargetView(1, ctx[0].state.get(), &dirty, sourceView, blue);

   uint32_t a = Define(0, 1);
   VKR_BeginQuery(a);
   SlotDraw(1);
   ASSERT_EQ(enc->inRenderPass, 1);
   RenderOpsImageId src = {3, 0, 0}, dst = {1, 0, 0};
   SVGA3dCopyBox whole = {0, 0, 0, kSize, kSize, 1, 0, 0, 0};
   // Copies all of surface 3 over the target, by a draw of the renderer's own while A is still
   // open.
   VKRBlit_BitBlt(&src, &dst, 7, 0xCC, &whole);
   EXPECT_EQ(Query(a)->state, (uint32_t)VKR_QUERY_SUSPENDED) << "the blit ended its Vulkan query";
   // Resumes A with a second stretch, and draws red over the blue that the blit left.
   SlotDraw(1);
   VKR_EndQuery(a);
   EXPECT_EQ(Read(a), 2 * CoveredPixels(kT1)) << "the blit's pixels are not counted";
   uint32_t bluePixels = 0;
   for (uint32_t p : Pixels(target)) {
      bluePixels += p == 0xFFFF0000u;
   }
   // The blit painted over the first triangle and the second draw put it back, so red covers kT1
   // once and the other pixels of the 64 * 64 are blue.
   EXPECT_EQ(bluePixels, kSize * kSize - CoveredPixels(kT1)) << "the blit drew the whole target";
}

/* What counts as true for predication, by type. */
TEST(VkQueryResult, IsTrueByType)
{
   struct Case {
      const char *name;
      uint32_t type;
      // The 64-bit counter n starts at word 2n, so word 20 is the low half of counter 10, the last
      // one, and word 1 is the high half of counter 0. Type 0 is judged by its low word alone,
      // type 7 by both.
      uint32_t word;     /* where the value goes, in 32-bit words */
      uint32_t value;
      bool isTrue;
   } cases[] = {
      {"OcclusionCount", 0, 0, 1, true},
      {"OcclusionNone", 0, 0, 0, false},
      {"OcclusionIgnoresTheHighWord", 0, 1, 1, false},
      {"TimestampHighWord", 1, 1, 1, true},
      {"DisjointIsNeverTrue", 2, 0, 1, false},
      {"PipelineStatsLastCounter", 3, 20, 1, true},
      {"PipelineStatsNone", 3, 0, 0, false},
      {"OcclusionPredicate", 4, 0, 1, true},
      {"StreamStatsGenerated", 5, 2, 1, true},
      {"StreamStatsNone", 5, 0, 0, false},
      {"OverflowPredicate", 6, 0, 1, true},
      {"Occlusion64HighWord", 7, 1, 1, true},
      {"StreamStatsStream3Generated", 11, 2, 1, true},
      {"OverflowPredicateStream2", 14, 0, 1, true},
      {"OverflowPredicateStream2None", 14, 0, 0, false},
      {"TypeOutOfRange", 16, 0, 1, false},
   };
   for (const Case &c : cases) {
      // All words but one are zero, so the outcome depends only on the word under test.
      uint32_t result[VKR_QUERY_RESULT_BYTES / 4] = {};
      result[c.word] = c.value;
      EXPECT_EQ(VKRQuery_ResultIsTrue(c.type, result), c.isTrue) << c.name;
   }
}

/* Predicated draws, clears and copies: whether they run, and the dirty block left as it was. */
struct Predication {
   const char *name;
   // Work is skipped when the predicate's truth equals this value: a visible triangle with 1
   // skips, with 0 runs. For a triangle that covers nothing it is the other way round.
   uint32_t predicateValue;
   const Tri *tri;      /* drawn inside the OcclusionPredicate query */
   // Bit 0 makes the predicate one that isn't waited for: while its result is unfinished the work
   // runs, whatever the count turns out to be.
   uint32_t flags;
   bool submitted;      /* the End's command buffer finished before the test */
   bool runs;
};

// The last two rows differ only in whether the work was submitted and finished, which turns the
// same predicate and value from running to skipping.
const Predication kPredications[] = {
   {"TrueWithValue1Skips", 1, &kT1, 0, false, false},
   {"TrueWithValue0Runs", 0, &kT1, 0, false, true},
   {"FalseWithValue1Runs", 1, &kOffScreen, 0, false, true},
   {"FalseWithValue0Skips", 0, &kOffScreen, 0, false, false},
   {"UnfinishedNoWaitPredicateRuns", 1, &kT1, 1, false, true},
   {"FinishedNoWaitPredicateDecides", 1, &kT1, 1, true, false},
};

class VkPredication : public VkQueryTest, public ::testing::WithParamInterface<Predication> {};

TEST_P(VkPredication, DecidesWhetherDrawsClearsAndCopiesRun)
{
   const Predication &row = GetParam();
   VKRSurface *cleared = Surface(2), *source = Surface(3), *copied = Surface(4);
   ASSERT_TRUE(cleared && source && copied);
   VKRView *clearView = DefineView(views, cleared, SHIM3D_VIEW_RT, SVGA3D_R8G8B8A8_UNORM, 2, 0,
                                   1, 0);
   VKRView *sourceView = DefineView(views, source, SHIM3D_VIEW_RT, SVGA3D_R8G8B8A8_UNORM, 2, 0,
                                    1, 0);
   ASSERT_TRUE(clearView && sourceView);
   Shim3DState *state = new Shim3DState();
   Shim3DDirtyState dirty;
   // A recognisable pattern and not zeros, so that clearing or setting any flag in the block shows
   // up in the comparison at the end.
   memset(&dirty, 0x5A, sizeof dirty);
   Shim3DDirtyState before = dirty;
   // The clear that prepares the copy's source must run in all rows, so no predicate is set until
   // the query has ended.
   state->predicateId = -1;
   const float blue[4] = {0.0f, 0.0f, 1.0f, 1.0f};
   vkrBackendOps.ClearRenderTargetView(1, state, &dirty, sourceView, blue);

   uint32_t q = Define(4, 1, row.flags);
   VKR_BeginQuery(q);
   // The clear above went through another view, so the target is bound again for the predicate's
   // triangle.
   BindTarget();
   Draw(1, *row.tri);
   VKR_EndQuery(q);
   if (row.submitted) {
      // Completes the query's work before the predicate is tested, so even a predicate that isn't
      // waited for has its result.
      VKRCommandEncoder_Finish(enc, 0);
   }
   state->predicateId = (int32_t)q;
   state->predicateValue = row.predicateValue;
   const float green[4] = {0.0f, 1.0f, 0.0f, 1.0f};
   vkrBackendOps.ClearRenderTargetView(1, state, &dirty, clearView, green);
   vkrBackendOps.CopySurface(1, state, &dirty, 3, 4);
   /* A draw that runs applies the context's state first, and so takes the context. */
   vkrGlobals.lastContextId = -1;
   // A draw that runs uses up its dirty flags, so it gets a block of its own. A skipped draw gets
   // the patterned block, which it has to leave untouched.
   Shim3DDirtyState drawDirty;
   memset(&drawDirty, 0, sizeof drawDirty);
   vkrBackendOps.Draw(1, state, row.runs ? &drawDirty : &dirty, 3, 0);
   EXPECT_EQ(vkrGlobals.lastContextId, row.runs ? 1 : -1) << "draw";
   if (row.flags & 1) {
      EXPECT_EQ(Query(q)->pollAllowed, row.submitted ? 1 : 0)
         << "unfinished work is polled once, then only compared";
   }
   EXPECT_EQ(memcmp(&dirty, &before, sizeof dirty), 0) << "the dirty block as it was";

   // One pixel is enough, since clear and copy each cover the whole surface. Opaque green reads
   // 0xFF00FF00 and opaque blue 0xFFFF0000; a skipped operation leaves the initial zero.
   std::vector<uint32_t> c = Pixels(cleared), d = Pixels(copied);
   EXPECT_EQ(c[0], row.runs ? 0xFF00FF00u : 0u) << "clear";
   EXPECT_EQ(d[0], row.runs ? 0xFFFF0000u : 0u) << "copy";
   delete state;
}

INSTANTIATE_TEST_SUITE_P(Rows, VkPredication, ::testing::ValuesIn(kPredications),
                         [](const ::testing::TestParamInfo<Predication> &info) {
                            return std::string(info.param.name);
                         });

/* The query slots given what they cannot use: each refuses or does nothing, and nothing leaks. */
struct BadInput {
   const char *name;
   // A plain function pointer, so the rows' lambdas can't capture anything and must reach the
   // fixture through the argument. It has the base type because the derived class needs BadInput
   // to be defined first.
   void (*run)(VkQueryTest *t);
};

// The using lines make the protected helpers public, because the lambdas in the table are not
// members of the fixture. The cast from the base pointer is valid since the test passes its own
// object.
class VkQueryBadInput : public VkQueryTest, public ::testing::WithParamInterface<BadInput> {
public:
   using VkQueryTest::Define;
   using VkQueryTest::Draw;
   using VkQueryTest::HeldIndices;
   using VkQueryTest::Query;
   using VkQueryTest::Read;
   VKRCommandEncoder *Encoder() { return enc; }
   VKRDevice *Device() { return dev; }
};

const BadInput kBadInputs[] = {
   {"TypesAbove15AreRefused",
    [](VkQueryTest *) {
       EXPECT_EQ(VKR_DefineQuery(1, 16, 0, nullptr), kNone);
       EXPECT_EQ(VKR_DefineQuery(1, UINT32_MAX, 0, nullptr), kNone);
    }},
   {"IdsNamingNoQueryDoNothingAndReadZero",
    [](VkQueryTest *) {
       // An id in range but not defined, the last valid id, the first one past the end, and the
       // largest value.
       for (uint32_t id : {5u, 4095u, 4096u, UINT32_MAX}) {
          VKR_BeginQuery(id);
          VKR_EndQuery(id);
          uint8_t out[VKR_QUERY_RESULT_BYTES];
          memset(out, 0xCD, sizeof out);
          VKR_GetQueryResult(id, out);
          uint8_t zeros[VKR_QUERY_RESULT_BYTES] = {};
          EXPECT_EQ(memcmp(out, zeros, sizeof out), 0) << id;
          VKR_DestroyQuery(id);
       }
    }},
   {"DestroyTwiceDoesNothingTheSecondTime",
    [](VkQueryTest *base) {
       auto *t = static_cast<VkQueryBadInput *>(base);
       uint32_t id = t->Define(0);
       VKR_DestroyQuery(id);
       VKR_DestroyQuery(id);
       EXPECT_EQ(t->Query(id), nullptr);
    }},
   {"DestroyOfARunningQueryEndsItFirst",
    [](VkQueryTest *base) {
       auto *t = static_cast<VkQueryBadInput *>(base);
       uint32_t id = t->Define(0);
       VKR_BeginQuery(id);
       // The repeated Begin must not count the query as active twice, or the single destroy below
       // would leave activeCount at 1.
       VKR_BeginQuery(id);
       t->Draw(1, kT1);
       VKR_DestroyQuery(id);
       VKRQueryState &qs = t->Encoder()->queryState;
       EXPECT_EQ(qs.activeCount, 0u);
       EXPECT_EQ(qs.runningIndex[0], -1);
       EXPECT_EQ(VKRQueryState_PendingResetCount(&qs), 1u);
       // Another draw makes the encoder go through its queries again, which would trip over a
       // destroyed query still linked there.
       t->Draw(1, kT2);
    }},
   {"ReadOfARunningQueryGivesItsCountSoFarAndItCountsOn",
    [](VkQueryTest *base) {
       auto *t = static_cast<VkQueryBadInput *>(base);
       uint32_t id = t->Define(0);
       VKR_BeginQuery(id);
       t->Draw(1, kT1);
       // Reading a running query closes its stretch and adds kT1 to the stored result; the next
       // draw resumes it with a new stretch.
       EXPECT_EQ(t->Read(id), CoveredPixels(0x2));
       t->Draw(1, kT2);
       VKR_EndQuery(id);
       EXPECT_EQ(t->Read(id), CoveredPixels(0x6)) << "each read adds what came since";
    }},
   {"StreamQueriesWithoutTransformFeedbackTakeNoIndex",
    [](VkQueryTest *base) {
       auto *t = static_cast<VkQueryBadInput *>(base);
       // A reference into the device itself, so that clearing it makes the renderer see a device
       // without the extension. The old value is put back at the end because the teardown still
       // uses this device.
       uint8_t &tf = t->Device()->extensions.EXT_transform_feedback;
       uint8_t saved = tf;
       tf = 0;
       for (uint32_t type : {5u, 6u, 8u, 12u}) {
          uint32_t id = t->Define(type);
          VKR_BeginQuery(id);
          t->Draw(1, kT1);
          VKR_EndQuery(id);
          // Without the extension there is no Vulkan query behind these types, so an index taken
          // for them would be wasted. Begin, draw and End still have to go through.
          EXPECT_EQ(t->HeldIndices(), 0u) << type;
          EXPECT_EQ(t->Read(id), 0u) << type;
          VKR_DestroyQuery(id);
       }
       tf = saved;
    }},
};

TEST_P(VkQueryBadInput, IsRefusedOrDoesNothing)
{
   GetParam().run(this);
}

INSTANTIATE_TEST_SUITE_P(Rows, VkQueryBadInput, ::testing::ValuesIn(kBadInputs),
                         [](const ::testing::TestParamInfo<BadInput> &info) {
                            return std::string(info.param.name);
                         });

}  // namespace
