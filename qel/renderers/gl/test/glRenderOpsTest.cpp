/*
 * The full GL renderer's two tables slot by slot, and the slot functions
 * that work from glManager alone, on Mesa (llvmpipe).
 */
#include <string.h>

#include "glTexelFixture.h"

#include "GLContext.h"
#include "GLRenderer.h"
#include "GLSampler.h"

namespace nvltest {
namespace {

template <typename F>
RenderOpsAnyFn
Fn(F *f)
{
   return reinterpret_cast<RenderOpsAnyFn>(f);
}

struct SlotRow {
   uint32_t slot;
   RenderOpsAnyFn fn;   /* null: the slot stays empty */
};

TEST(GLRenderOpsTableTest, RenderOpsSlotsHoldTheirFunctionsAndTheRestAreEmpty)
{
   const SlotRow rows[] = {
      {0, Fn(GLRenderer_Start)}, {1, Fn(GLRenderer_Stop)}, {2, Fn(GLManager_HasFeature)},
      {3, Fn(GLRenderer_NoOp3)}, {4, Fn(GLDraw_CreateFence)}, {5, Fn(GLDraw_WaitFence)},
      {6, Fn(GLDraw_PollFence)}, {10, Fn(GLManager_ZeroSurface)},
      {11, Fn(GLManager_InitSurfaceContents)}, {13, Fn(GLManager_SurfaceCopy)},
      {14, Fn(GLManager_SurfaceCopy)}, {18, Fn(GLManager_WindowScaleBlt)},
      {19, Fn(GLBlit_PaletteBlt)}, {20, Fn(GLBlit_BitBlt2D)}, {22, Fn(GLBlit_AlphaBlend2D)},
      {23, Fn(GLBlit_ColorKeyBlt)}, {24, Fn(GLManager_GetChangeMap)},
      {25, Fn(GLManager_WriteImage)}, {26, Fn(GLManager_ReadImage)},
      {27, Fn(GLManager_ReadbackByDraw)}, {28, Fn(GLManager_UploadByDraw)},
      {30, Fn(GLSurface_UnmapImage)}, {46, Fn(GLQuery_Define)}, {47, Fn(GLQuery_Begin)},
      {48, Fn(GLQuery_End)}, {49, Fn(GLQuery_GetResult)}, {50, Fn(GLQuery_Destroy)},
      {51, Fn(GLBlit_BitBlt)}, {52, Fn(GLBlit_TransparencyBlt)}, {53, Fn(GLBlit_StretchBlt)},
      {55, Fn(GLBlit_AlphaBlend)}, {56, Fn(GLBlit_GammaBlend)},
      {77, Fn(GLManager_CopyRegionNoContext)},
      {81, Fn(GLManager_ResolveCopyNoContext)}, {87, Fn(Shim3D_DefineShaderResourceView)},
      {106, Fn(Shim3D_DestroyShader)}, {108, Fn(Shim3D_DestroyStreamOutput)},
      {109, Fn(GLStreamOut_SetBufferOffset)}, {110, Fn(GLStreamOut_GetBufferOffset)},
      {118, Fn(GLRenderer_NoOp118)},
   };
   for (const SlotRow &r : rows) {
      EXPECT_EQ(RenderOps_Slot(&glRenderOps, r.slot), r.fn) << "slot " << r.slot;
   }
   /* Never filled for GL. */
   const uint32_t empty[] = {7, 31, 32, 33, 34, 35, 36, 37, 38,
                             119, 120, 121, 122, 123};
   for (uint32_t slot : empty) {
      EXPECT_EQ(RenderOps_Slot(&glRenderOps, slot), nullptr) << "slot " << slot;
   }
   /* The slots Shim3D's handlers serve hold exactly what Shim3D puts there. */
   RenderOps shim;
   memset(&shim, 0, sizeof shim);
   Shim3D_FillRenderOps(&shim);
   const uint32_t shimServed[] = {8,  9,  17, 21, 41, 43, 44, 54, 57, 58, 59, 60, 61, 62, 63, 64,
                                  65, 67, 68, 69, 70, 71, 72, 73, 74, 75, 76, 78, 79, 80, 82,
                                  83, 84, 85, 86, 87, 88, 89, 90, 91, 92, 93, 94, 95, 96, 97,
                                  98, 99, 100, 101, 102, 103, 104, 106, 107, 108, 111, 112};
   for (uint32_t slot : shimServed) {
      EXPECT_NE(RenderOps_Slot(&shim, slot), nullptr) << "slot " << slot;
      EXPECT_EQ(RenderOps_Slot(&glRenderOps, slot), RenderOps_Slot(&shim, slot))
         << "slot " << slot;
   }
   for (uint32_t slot : {12u, 15u, 16u, 29u, 39u, 40u, 66u, 113u, 117u}) {
      EXPECT_NE(RenderOps_Slot(&glRenderOps, slot), nullptr) << "slot " << slot;
   }
}

TEST(GLRenderOpsTableTest, BackendSlotsHoldTheirFunctionsAndTheRestAreEmpty)
{
   const Shim3DBackendOps &b = glShim3DBackendOps;
   const void *const *slots = (const void *const *)&b;
   const struct {
      uint32_t slot;
      const void *fn;   /* null: filled by an adapter of the table's own */
   } rows[] = {
      {0, (const void *)GLManager_CreateContext}, {1, (const void *)GLManager_DestroyContext},
      {2, (const void *)GLManager_GetSurfaceDimension}, {3, (const void *)GLDraw_CopyRegion},
      {4, (const void *)GLDraw_CopySurface}, {5, (const void *)GLDraw_CopyRegionToPoint},
      {6, (const void *)GLDraw_CopySurfaceRaw}, {7, (const void *)GLDraw_ResolveCopy},
      {8, (const void *)GLManager_StretchBlt}, {9, nullptr},
      {10, (const void *)GLDraw_GenerateMipmaps}, {11, (const void *)GLManager_DestroyShader},
      {12, (const void *)GLDraw_Clear}, {13, (const void *)GLDraw_ClearRenderTargetView},
      {14, (const void *)GLDraw_ClearRenderTargetViewRegion},
      {15, (const void *)GLDraw_ClearDepthStencilView},
      {16, (const void *)GLDraw_ClearUAViewUint}, {17, (const void *)GLDraw_ClearUAViewFloat},
      {18, (const void *)GLDraw_ClearUAViewRegion}, {19, nullptr}, {21, nullptr}, {22, nullptr},
      {23, (const void *)GLBlit_ColorFill}, {24, (const void *)GLManager_GetCaps},
      {25, (const void *)GLDraw_Draw}, {26, (const void *)GLDraw_DrawIndexed},
      {27, (const void *)GLDraw_DrawInstanced}, {28, (const void *)GLDraw_DrawInstancedIndirect},
      {29, (const void *)GLDraw_DrawIndexedInstanced},
      {30, (const void *)GLDraw_DrawIndexedInstancedIndirect},
      {31, (const void *)GLDraw_DrawAuto}, {32, (const void *)GLDraw_Dispatch},
      {33, (const void *)GLDraw_DispatchIndirect}, {34, nullptr},
      {35, (const void *)GLManager_DestroySurface}, {36, (const void *)GLManager_DefineView},
      {37, nullptr}, {38, (const void *)GLManager_SetUAViewCounter},
      {39, (const void *)GLManager_CopyStructureCount},
      {40, (const void *)GLManager_ReadUAViewCounter}, {41, nullptr}, {42, nullptr},
      {43, (const void *)GLManager_TransferFromBuffer},
      {44, (const void *)GLDraw_TransferFromBuffer}, {45, nullptr}, {46, nullptr},
   };
   for (const auto &r : rows) {
      if (r.fn != nullptr) {
         EXPECT_EQ(slots[r.slot], r.fn) << "slot " << r.slot;
      } else {
         EXPECT_NE(slots[r.slot], nullptr) << "slot " << r.slot;
      }
   }
   /* GL never asks Shim3D for SPIR-V. */
   EXPECT_EQ(b.DefineShaderSPIRV, nullptr);
}

struct FeatureRow {
   uint32_t feature;
   bool cpuChangeMap, allowTransfer;
   bool want;
};

TEST(GLRenderOpsTableTest, HasFeatureFollowsItsTableAndKeys)
{
   const FeatureRow rows[] = {
      {0, false, true, false}, {1, false, true, true},  {2, false, true, false},
      {3, false, true, false}, {4, false, true, false}, {5, false, true, true},
      {5, true, true, false},  {6, false, true, true},  {6, false, false, false},
      {7, false, true, false}, {8, false, true, true},  {9, false, true, true},
      {10, false, true, false}, {11, false, true, true},
   };
   for (const FeatureRow &r : rows) {
      qelGlobals.config.qel_gl_cpuChangeMap = r.cpuChangeMap;
      qelGlobals.config.qel_gl_allowTransferFromBuffer = r.allowTransfer;
      EXPECT_EQ(GLManager_HasFeature(r.feature), r.want) << "feature " << r.feature;
   }
}

TEST(GLRenderOpsDeathTest, AFeatureAboveElevenIsFatal)
{
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   EXPECT_DEATH(GLManager_HasFeature(12), "NOT_REACHED qel/renderers/gl/GLManager:[0-9]+");
}

class GLRenderOpsTest : public GLTexelFixture {
protected:
   void SetUp() override
   {
      GLTexelFixture::SetUp();
      StartManager();
   }
};

TEST_F(GLRenderOpsTest, GetCapsWritesItsFlagsAndLineWidths)
{
   Shim3DCaps caps;
   memset(&caps, 0x77, sizeof caps);
   glManager.lineWidthLimit = 3.0f;
   glManager.lineWidthLimit2 = 5.0f;
   GLManager_GetCaps(&caps);
   const uint8_t *flags = (const uint8_t *)&caps;
   const uint8_t want[12] = {0, 1, 1, 1, 1, 0, 0, 0, 0, 0x77, 1, 0};
   for (int i = 0; i < 12; i++) {
      EXPECT_EQ(flags[i], want[i]) << "flag byte " << i;
   }
   EXPECT_EQ(caps.maxAliasedLineWidth, 3.0f);
   EXPECT_EQ(caps.maxSmoothLineWidth, 5.0f);
}

TEST_F(GLRenderOpsTest, FillRendererCapsReportsThreeDAndItsFixedValues)
{
   RenderOpsCaps caps;
   memset(&caps, 0x55, sizeof caps);
   GLManager_FillRendererCaps(&caps);
   EXPECT_EQ(caps.has3D, 1);
   EXPECT_EQ(caps.capByte2, 1);
   EXPECT_EQ(caps.capLimit, 14u);
}

struct CopyRow {
   const char *name;
   uint32_t src, dst;
   enum { kRaw, kNothing, kConverted } result;
};

class GLSurfaceCopyPairTest : public GLRenderOpsTest,
                              public ::testing::WithParamInterface<CopyRow> {};

TEST_P(GLSurfaceCopyPairTest, ImageCopyChoosesByTheFormatPair)
{
   const CopyRow &r = GetParam();
   GLSurface *src = Make(r.src, GLSURF_DIM_2D, 8, 8);
   GLSurface *dst = Make(r.dst, GLSURF_DIM_2D, 8, 8, 1, 1, 1, 0, 0, 0,
                         GLSURF_BIND_SR | GLSURF_BIND_RT);
   ASSERT_NE(src, nullptr);
   ASSERT_NE(dst, nullptr);
   std::vector<uint8_t> s = FillPattern(src, 0, 0, 7);
   std::vector<uint8_t> d = FillPattern(dst, 0, 0, 8);
   SVGA3dCopyBox box = {0, 0, 0, 8, 8, 1, 0, 0, 0};
   RenderOpsImageId si = {src->id, 0, 0}, di = {dst->id, 0, 0};
   GLManager_SurfaceCopy(&si, &di, &box);
   std::vector<uint8_t> got = Read(dst, 0, 0);
   switch (r.result) {
   case CopyRow::kRaw:
      EXPECT_EQ(got, Read(src, 0, 0));
      break;
   case CopyRow::kNothing:
      EXPECT_EQ(got, d);
      break;
   case CopyRow::kConverted:
      /* The colour arrives; the destination's alpha is opaque, not the X byte. */
      for (size_t i = 0; i < got.size(); i++) {
         EXPECT_EQ(got[i], i % 4 == 3 ? 0xFF : s[i]) << "byte " << i;
      }
      break;
   }
}

const CopyRow kCopies[] = {
   {"D16ToLuminance16CopiesTheTexels", SVGA3D_Z_D16, SVGA3D_LUMINANCE16, CopyRow::kRaw},
   {"D24S8ToD16CopiesNothing", SVGA3D_Z_D24S8, SVGA3D_Z_D16, CopyRow::kNothing},
   {"BGRAToX8R8G8B8CopiesDirectly", SVGA3D_B8G8R8A8_UNORM, SVGA3D_X8R8G8B8, CopyRow::kRaw},
   {"X8R8G8B8ToA8R8G8B8Converts", SVGA3D_X8R8G8B8, SVGA3D_A8R8G8B8, CopyRow::kConverted},
};

INSTANTIATE_TEST_SUITE_P(Pairs, GLSurfaceCopyPairTest, ::testing::ValuesIn(kCopies),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(GLRenderOpsTest, ContextsComeFromTheManagersIdsAndGoBack)
{
   int32_t a = GLManager_CreateContext(0);
   int32_t b = GLManager_CreateContext(1);
   EXPECT_NE(a, b);
   EXPECT_NE(GLContextMux_Lookup(a), nullptr);
   GLManager_DestroyContext((uint32_t)a);
   EXPECT_EQ(GLContextMux_Lookup(a), nullptr);
   EXPECT_NE(GLContextMux_Lookup(b), nullptr);
   GLManager_DestroyContext((uint32_t)b);
}

TEST_F(GLRenderOpsTest, SwitchingContextsMarksAllDirtyAndClearsTheDrawFlags)
{
   int32_t a = GLManager_CreateContext(0);
   Shim3DDirtyState dirty;
   memset(&dirty, 0, sizeof dirty);
   memset(glManager.drawFlags, 0xAB, 8);
   GLRenderer_SwitchContext(a, nullptr, &dirty);
   EXPECT_EQ(glContextMux.currentId, a);
   EXPECT_EQ(dirty.flags & SHIM3D_DIRTY_ALL_FLAGS, (uint32_t)SHIM3D_DIRTY_ALL_FLAGS);
   for (int i = 0; i < 8; i++) {
      EXPECT_EQ(glManager.drawFlags[i], 0);
   }
   GLRenderer_SwitchContext(-1, nullptr, &dirty);
   GLManager_DestroyContext((uint32_t)a);
}

}  // namespace
}  // namespace nvltest
