/*
 * Patch lists drawn through a geometry shader alone, on lavapipe under the
 * validation layer: patches of three points reach the geometry shader as
 * triangles; other sizes go through pass-through tessellation while the
 * geometry shader reads each patch's control points from the device's
 * patch buffer; with no UA slot left the draw records nothing. Every
 * module handed to vkCreateShaderModule must pass spirv-val.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "spirvTestModule.h"
#include "svga3dSurface.h"
#include "urgoText.h"
#include "vkrDraw.h"
#include "vkrLavapipe.h"
#include "vkrRenderOps.h"
#include "vkrShader.h"
#include "vkrSurface.h"
#include "vkrView.h"

namespace {

std::vector<std::vector<uint32_t>> gModules;
PFN_vkCreateShaderModule gRealCreateModule;
PFN_vkCmdDraw gRealDraw;
uint32_t gDraws;

VkResult VKAPI_PTR
CaptureModule(VkDevice device, const VkShaderModuleCreateInfo *info,
              const VkAllocationCallbacks *allocator, VkShaderModule *module)
{
   gModules.emplace_back(info->pCode, info->pCode + info->codeSize / 4);
   return gRealCreateModule(device, info, allocator, module);
}

void VKAPI_PTR
CountDraw(VkCommandBuffer cmd, uint32_t vertices, uint32_t instances, uint32_t first,
          uint32_t firstInstance)
{
   gDraws++;
   gRealDraw(cmd, vertices, instances, first, firstInstance);
}

/* Position and colour of a vertex, one 32-byte record each. */
struct Vertex {
   float position[4];
   float colour[4];
};

const uint32_t kRed = 0xFF0000FFu, kGreen = 0xFF00FF00u;

/* Passes position and colour on. */
const char kVS[] = "VERT\nDCL IN[0], POSITION\nDCL IN[1], GENERIC[0]\nDCL OUT[0], POSITION\n"
                   "DCL OUT[1], GENERIC[0]\n0: MOV OUT[0], IN[0]\n1: MOV OUT[1], IN[1]\n"
                   "2: RET\n";
/* The same with a third output, in blue, that the geometry shader does not read. */
const char kWiderVS[] = "VERT\nDCL IN[0], POSITION\nDCL IN[1], GENERIC[0]\n"
                        "DCL OUT[0], POSITION\nDCL OUT[1], GENERIC[0]\nDCL OUT[2], GENERIC[1]\n"
                        "IMM FLT32 {0, 0, 1, 1}\n0: MOV OUT[0], IN[0]\n1: MOV OUT[1], IN[1]\n"
                        "2: MOV OUT[2], IMM[0]\n3: RET\n";
const char kPS[] = "FRAG\nDCL IN[1], GENERIC[0], PERSPECTIVE\nDCL OUT[0], COLOR\n"
                   "0: MOV OUT[0], IN[1]\n1: RET\n";

/* A geometry shader over patches of n points that emits the triangle of points a, b and c. */
std::string
PatchGS(uint32_t n, uint32_t a, uint32_t b, uint32_t c)
{
   std::string s = "GEOM\nPROPERTY GS_INPUT_PRIMITIVE PATCH_" + std::to_string(n) +
                   "\nPROPERTY GS_OUTPUT_PRIMITIVE TRIANGLE_STRIP, STREAM_0\n"
                   "PROPERTY GS_MAX_OUTPUT_VERTICES 3\n";
   std::string m = std::to_string(n);
   s += "DCL IN[][" + m + "][0], POSITION\nDCL IN[][" + m + "][1], GENERIC[0]\n";
   s += "DCL OUT[0], POSITION\nDCL OUT[1], GENERIC[0]\n";
   uint32_t line = 0;
   for (uint32_t v : {a, b, c}) {
      std::string p = std::to_string(v);
      s += std::to_string(line++) + ": MOV OUT[0], IN[" + p + "][0]\n";
      s += std::to_string(line++) + ": MOV OUT[1], IN[" + p + "][1]\n";
      s += std::to_string(line++) + ": EMIT_STREAM STREAM[0]\n";
   }
   s += std::to_string(line) + ": RET\n";
   return s;
}

class VkPatchEmulationTest : public nvltest::VkLavapipeTest {
protected:
   void SetUp() override
   {
      VkLavapipeTest::SetUp();
      if (HasFatalFailure()) {
         return;
      }
      vkrGlobals.device = dev;
      vkrGlobals.lastContextId = -1;
      gModules.clear();
      gDraws = 0;
      gRealCreateModule = VK.CreateShaderModule;
      moduleSwap = new nvltest::VkSwap<PFN_vkCreateShaderModule>(VK.CreateShaderModule,
                                                                  CaptureModule);
      gRealDraw = VK.CmdDraw;
      drawSwap = new nvltest::VkSwap<PFN_vkCmdDraw>(VK.CmdDraw, CountDraw);
      state = new Shim3DState();
      Shim3D_InitState(state, &dirty);
      state->viewports[0] = { 0, 0, 64, 64, 0, 1 };
   }

   void TearDown() override
   {
      if (dev != nullptr) {
         VKRCommandEncoder_Finish(enc, 0);
         DestroyViewsAndShaders(views);
         for (uint32_t sid : sids) {
            VKRSurface_Destroy(dev, vkrGlobals.surfaces[sid]);
            vkrGlobals.surfaces[sid] = nullptr;
         }
      }
      delete state;
      delete drawSwap;
      delete moduleSwap;
      for (size_t i = 0; i < gModules.size(); i++) {
         EXPECT_TRUE(spirvtest::PassesSpirvVal(gModules[i])) << "module " << i;
      }
      vkrGlobals.device = nullptr;
      VkLavapipeTest::TearDown();
   }

   VKRSurface *Surface(uint32_t sid, uint32_t format, uint32_t dimension, uint16_t bind,
                       uint32_t width, uint32_t height)
   {
      VKRSurface *s = VKRSurface_Create(dev, (int32_t)sid, format, dimension, VKR_HINT_DEFAULT,
                                        bind, 0, 1, 1, 0, width, height, 1, 1, 0, 0);
      EXPECT_NE(s, nullptr) << log->Text();
      vkrGlobals.surfaces[sid] = s;
      sids.push_back(sid);
      return s;
   }

   /*
    * The context state of one draw: vertex, geometry and pixel shaders at
    * ids 1-3, position and colour from the vertex buffer at sid 11, into
    * the 64 x 64 target at sid 10.
    */
   void SetUpDraw(uint32_t topology, const std::string &gs, const std::vector<Vertex> &vertices,
                  const char *vs = kVS)
   {
      rt = Surface(10, SVGA3D_R8G8B8A8_UNORM, 2, VKR_BIND_RT | VKR_BIND_SR, 64, 64);
      ASSERT_NE(rt, nullptr);
      target = DefineView(views, rt, SHIM3D_VIEW_RT, SVGA3D_R8G8B8A8_UNORM, 2, 0, 1, 0);
      ASSERT_NE(target, nullptr);
      uint32_t bytes = (uint32_t)(vertices.size() * sizeof(Vertex));
      VKRSurface *vb = Surface(11, SVGA3D_BUFFER, 0, VKR_BIND_VB, bytes, 1);
      ASSERT_NE(vb, nullptr);
      SVGA3dBox box = { 0, 0, 0, bytes, 1, 1 };
      RenderOpsImageId img = { 11, 0, 0 };
      RenderOpsMappedImage mapped = {};
      void *p = VKRSurface_MapBox(dev, vb, &img, &box, RENDEROPS_MAP_WRITE, &mapped);
      ASSERT_NE(p, nullptr) << log->Text();
      memcpy(p, vertices.data(), bytes);
      VKRSurface_Unmap(dev, vb, &mapped);

      ASSERT_NO_FATAL_FAILURE(DefineShader(1, vs));
      ASSERT_NO_FATAL_FAILURE(DefineShader(2, gs));
      ASSERT_NO_FATAL_FAILURE(DefineShader(3, kPS));
      layout.elements[0] = { 0, 0, SVGA3D_R32G32B32A32_FLOAT, 0, 0, 0 };
      layout.elements[1] = { 0, 16, SVGA3D_R32G32B32A32_FLOAT, 0, 0, 1 };
      layout.slotMask = 1;
      layout.count = 2;
      layout.highestRegister = 1;
      layout.definedByGuest = 1;
      state->shaders[0].id = 1;   /* vertex */
      state->shaders[1].id = 3;   /* pixel */
      state->shaders[2].id = 2;   /* geometry */
      state->elementLayout = &layout;
      state->vertexBuffers[0] = { 11, sizeof(Vertex), 0, 0 };
      state->renderTargets[0] = target;
      state->topology = topology;
      SetSlotSolidFill(state);
   }

   /* Clears the target, draws count vertices through the backend's Draw slot and finishes. */
   void DrawAndFinish(uint32_t count)
   {
      const uint32_t black[4] = {};
      VKRCommandEncoder_SetRenderTargets(enc, 1, &target, nullptr);
      VKRCommandEncoder_Clear(enc, VKR_CLEAR_COLOR, black, 0, 0, nullptr, 0);
      Shim3D_SetAllDirty(&dirty);
      VKR_Draw(0, state, &dirty, count, 0);
      VKRCommandEncoder_EndRenderPass(enc);
      VKRCommandEncoder_Finish(enc, 0);
   }

   nvltest::VkSwap<PFN_vkCreateShaderModule> *moduleSwap = nullptr;
   nvltest::VkSwap<PFN_vkCmdDraw> *drawSwap = nullptr;
   Shim3DState *state = nullptr;
   Shim3DDirtyState dirty;
   Shim3DElementLayout layout = {};
   std::vector<VKRView *> views;
   std::vector<uint32_t> sids;
   VKRSurface *rt = nullptr;
   VKRView *target = nullptr;
};

/*
 * The lower-left triangle of the other draw tests, its long edge missing
 * every pixel centre, and the triangle that fills the rest of the target
 * along the same edge.
 */
const float kE = 1.0f / 64;
const Vertex kLower[3] = { { { -1, -1, 0.5f, 1 }, { 1, 0, 0, 1 } },
                           { { 1 + kE, -1, 0.5f, 1 }, { 1, 0, 0, 1 } },
                           { { -1, 1 + kE, 0.5f, 1 }, { 1, 0, 0, 1 } } };
const Vertex kUpper[3] = { { { 1 + kE, -1, 0.5f, 1 }, { 0, 1, 0, 1 } },
                           { { 1 + kE, 1 + kE, 0.5f, 1 }, { 0, 1, 0, 1 } },
                           { { -1, 1 + kE, 0.5f, 1 }, { 0, 1, 0, 1 } } };
/* A control point the geometry shader must not read: far off the target, in blue. */
const Vertex kUnused = { { 9, 9, 0.5f, 1 }, { 0, 0, 1, 1 } };

TEST_F(VkPatchEmulationTest, ThreePointPatchesReachTheGeometryShaderAsTriangles)
{
   ASSERT_NO_FATAL_FAILURE(SetUpDraw(13, PatchGS(3, 0, 1, 2),
                                     { kLower[0], kLower[1], kLower[2] }));
   DrawAndFinish(3);
   EXPECT_EQ(enc->gsPatchEmulation, 0u);
   EXPECT_EQ(enc->pipelineKey.topology, (uint8_t)VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST);
   EXPECT_EQ(enc->stageVariants[VKR_STAGE_HULL], nullptr);
   EXPECT_EQ(gDraws, 1u);
   ExpectLowerTriangle(rt, { 10, 0, 0 }, kRed, "three-point patch");
}

/*
 * Two five-point patches: each emits the triangle of its points 0, 2 and
 * 4, the others lie off the target. The second patch's points are found
 * only when the geometry shader reads them at its own primitive's place.
 */
TEST_F(VkPatchEmulationTest, FivePointPatchesReadTheirControlPointsFromThePatchBuffer)
{
   ASSERT_NO_FATAL_FAILURE(SetUpDraw(
      15, PatchGS(5, 0, 2, 4),
      { kLower[0], kUnused, kLower[1], kUnused, kLower[2],
        kUpper[0], kUnused, kUpper[1], kUnused, kUpper[2] }));
   DrawAndFinish(10);
   ASSERT_EQ(enc->gsPatchEmulation, 1u) << log->Text();
   EXPECT_EQ(enc->pipelineKey.topology, (uint8_t)VK_PRIMITIVE_TOPOLOGY_PATCH_LIST);
   EXPECT_EQ(enc->pipelineKey.patchControlPoints, 5u);
   EXPECT_EQ(gDraws, 1u);
   ExpectPixels(rt, { 10, 0, 0 }, 64,
                [](uint32_t x, uint32_t y) { return x <= y ? kRed : kGreen; },
                "two five-point patches");
   EXPECT_NE(dev->patchBufferView, nullptr);
   EXPECT_EQ(enc->uaViews[enc->uavSlotCount], dev->patchBufferView);
}

/*
 * The geometry shader reads fewer registers than the vertex shader writes
 * for each vertex: it still finds each control point where that vertex's
 * registers begin.
 */
TEST_F(VkPatchEmulationTest, ControlPointsAreFoundPastOutputsTheGeometryShaderDoesNotRead)
{
   ASSERT_NO_FATAL_FAILURE(SetUpDraw(
      15, PatchGS(5, 0, 2, 4),
      { kLower[0], kUnused, kLower[1], kUnused, kLower[2],
        kUpper[0], kUnused, kUpper[1], kUnused, kUpper[2] },
      kWiderVS));
   DrawAndFinish(10);
   EXPECT_EQ(enc->gsPatchEmulation, 1u);
   ExpectPixels(rt, { 10, 0, 0 }, 64,
                [](uint32_t x, uint32_t y) { return x <= y ? kRed : kGreen; },
                "vertex shader with an unread output");
}

/* Indexed patches are drawn, with one note for the whole run that their order is not kept. */
TEST_F(VkPatchEmulationTest, IndexedPatchesAreNotedOnce)
{
   ASSERT_NO_FATAL_FAILURE(SetUpDraw(15, PatchGS(5, 0, 2, 4),
                                     { kLower[0], kUnused, kLower[1], kUnused, kLower[2] }));
   const uint32_t indices[5] = { 0, 1, 2, 3, 4 };
   VKRSurface *ib = Surface(12, SVGA3D_BUFFER, 0, VKR_BIND_IB, sizeof indices, 1);
   ASSERT_NE(ib, nullptr);
   SVGA3dBox box = { 0, 0, 0, sizeof indices, 1, 1 };
   RenderOpsImageId img = { 12, 0, 0 };
   RenderOpsMappedImage mapped = {};
   void *p = VKRSurface_MapBox(dev, ib, &img, &box, RENDEROPS_MAP_WRITE, &mapped);
   ASSERT_NE(p, nullptr) << log->Text();
   memcpy(p, indices, sizeof indices);
   VKRSurface_Unmap(dev, ib, &mapped);
   state->indexBuffer.sid = 12;
   state->indexBuffer.format = SVGA3D_R32_UINT;
   state->indexBuffer.indexSize = 4;
   state->indexBuffer.offset = 0;
   const uint32_t black[4] = {};
   VKRCommandEncoder_SetRenderTargets(enc, 1, &target, nullptr);
   VKRCommandEncoder_Clear(enc, VKR_CLEAR_COLOR, black, 0, 0, nullptr, 0);
   for (int i = 0; i < 2; i++) {
      Shim3D_SetAllDirty(&dirty);
      VKR_DrawIndexed(0, state, &dirty, 5, 0, 0);
   }
   VKRCommandEncoder_EndRenderPass(enc);
   VKRCommandEncoder_Finish(enc, 0);
   EXPECT_EQ(log->CountLines("Indexed draws with the GS patch primitive is not handled. GS will "
                             "not read vertex output in the correct order.\n"),
             1u);
   ExpectLowerTriangle(rt, { 10, 0, 0 }, kRed, "indexed in their own order");
}

TEST_F(VkPatchEmulationTest, PatchesWithoutASlotLeftRecordNothing)
{
   ASSERT_NO_FATAL_FAILURE(SetUpDraw(15, PatchGS(5, 0, 2, 4),
                                     { kLower[0], kUnused, kLower[1], kUnused, kLower[2] }));
   enc->uavSlotCount = 64;
   DrawAndFinish(5);
   EXPECT_EQ(enc->gsPatchEmulation, 0u);
   EXPECT_EQ(gDraws, 0u);
   EXPECT_EQ(log->CountLines("Vulkan Renderer: draw skipped, its primitive type has no topology\n"),
             1u)
      << log->Text();
   ExpectPixels(rt, { 10, 0, 0 }, 64, [](uint32_t, uint32_t) { return 0u; }, "nothing drawn");
   enc->uavSlotCount = 0;
}

TEST_F(VkPatchEmulationTest, PatchBufferHoldsFourThousandVec4s)
{
   struct {
      const char *name;
      uint32_t vec4s;
      bool warns;
   } const rows[] = {
      { "a full buffer", 4096, false },
      { "one vec4 more", 4097, true },
   };
   VKRView *first = nullptr;
   for (const auto &r : rows) {
      std::string warning = "Vulkan Renderer: Patch buffer is not large enough to hold " +
                            std::to_string(r.vec4s) + " vec4s.\n";
      size_t before = log->CountLines(warning);
      VKRView *view = VKRDevice_GetPatchBufferView(dev, r.vec4s);
      ASSERT_NE(view, nullptr) << r.name;
      EXPECT_EQ(view->elementCount, 4096u) << r.name;
      EXPECT_EQ(view->surface->size[0], 65536u) << r.name;
      if (first == nullptr) {
         first = view;
      }
      EXPECT_EQ(view, first) << r.name << ": made once";
      EXPECT_EQ(log->CountLines(warning) - before, r.warns ? 1u : 0u) << r.name;
   }
}

}  // namespace
