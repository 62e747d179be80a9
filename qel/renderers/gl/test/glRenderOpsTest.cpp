/*
 * The full GL renderer's two tables slot by slot, and the slot functions
 * that work from glManager alone, on Mesa (llvmpipe).
 */
#include <string.h>

#include <algorithm>
#include <iterator>

#include "glTexelFixture.h"

#include "GLContext.h"
#include "GLRenderer.h"
#include "GLSampler.h"

namespace nvltest {
namespace {

// Compares the slots of glRenderOps and glShim3DBackendOps with the functions expected in them,
// then calls some of those functions and checks their effects. Fn casts a function to the common
// slot type, so that functions of different signatures fit one row list. The plain table tests run
// without a fixture and touch only the tables and the configuration. The tests on GLRenderOpsTest
// first start the manager, because they make surfaces and contexts or read glManager. Structures
// that a function should fill are set to a known byte pattern beforehand, which shows what was
// written and what was left alone.
template <typename F>
RenderOpsAnyFn
Fn(F *f)
{
   return reinterpret_cast<RenderOpsAnyFn>(f);
}

// One expected entry of the table. The name is the field's own spelling and is printed on a
// mismatch. A null fn is judged by the loop that reads the row: the empty list wants a null slot,
// while the filled list further down uses the same form and wants a slot that is not null.
struct SlotRow {
   uint32_t slot;
   RenderOpsAnyFn fn;   /* null: the slot stays empty */
   const char *name;
};
// Index and name both come from the one field argument, so a row cannot report a different slot
// from the one it checks.
#define SLOT_ROW(field, fn) {RENDEROPS_SLOT(field), Fn(fn), #field}
#define SLOT(field) {RENDEROPS_SLOT(field), nullptr, #field}

TEST(GLRenderOpsTableTest, RenderOpsSlotsHoldTheirFunctionsAndTheRestAreEmpty)
{
   // Two slots may share a function: ImageCopy and ImageCopyExact both hold GLManager_SurfaceCopy.
   const SlotRow rows[] = {
      SLOT_ROW(StartRenderer, GLRenderer_Start),
      SLOT_ROW(StopRenderer, GLRenderer_Stop),
      SLOT_ROW(HasFeature, GLManager_HasFeature),
      SLOT_ROW(ReservedOp3, GLRenderer_NoOp3),
      SLOT_ROW(CreateFence, GLDraw_CreateFence),
      SLOT_ROW(WaitFence, GLDraw_WaitFence),
      SLOT_ROW(PollFence, GLDraw_PollFence),
      SLOT_ROW(ZeroSurface, GLManager_ZeroSurface),
      SLOT_ROW(InitSurfaceContents, GLManager_InitSurfaceContents),
      SLOT_ROW(ImageCopy, GLManager_SurfaceCopy),
      SLOT_ROW(ImageCopyExact, GLManager_SurfaceCopy),
      SLOT_ROW(WindowScaleBlt, GLManager_WindowScaleBlt),
      SLOT_ROW(PaletteBlt, GLBlit_PaletteBlt),
      SLOT_ROW(ImageBitBlt, GLBlit_BitBlt2D),
      SLOT_ROW(ImageAlphaBlend, GLBlit_AlphaBlend2D),
      SLOT_ROW(ApplyColorKey, GLBlit_ColorKeyBlt),
      SLOT_ROW(GetChangeMap, GLManager_GetChangeMap),
      SLOT_ROW(WriteImage, GLManager_WriteImage),
      SLOT_ROW(ReadImage, GLManager_ReadImage),
      SLOT_ROW(ReadbackByDraw, GLManager_ReadbackByDraw),
      SLOT_ROW(UploadByDraw, GLManager_UploadByDraw),
      SLOT_ROW(UnmapImage, GLSurface_UnmapImage),
      SLOT_ROW(DefineQuery, GLQuery_Define),
      SLOT_ROW(BeginQuery, GLQuery_Begin),
      SLOT_ROW(EndQuery, GLQuery_End),
      SLOT_ROW(GetQueryResult, GLQuery_GetResult),
      SLOT_ROW(DestroyQuery, GLQuery_Destroy),
      SLOT_ROW(BitBlt, GLBlit_BitBlt),
      SLOT_ROW(TransparencyBlt, GLBlit_TransparencyBlt),
      SLOT_ROW(StretchBlt, GLBlit_StretchBlt),
      SLOT_ROW(AlphaBlend, GLBlit_AlphaBlend),
      SLOT_ROW(GammaBlend, GLBlit_GammaBlend),
      SLOT_ROW(CopyRegionNoContext, GLManager_CopyRegionNoContext),
      SLOT_ROW(ResolveCopyNoContext, GLManager_ResolveCopyNoContext),
      SLOT_ROW(DefineShaderResourceView, Shim3D_DefineShaderResourceView),
      SLOT_ROW(DestroyShader, Shim3D_DestroyShader),
      SLOT_ROW(DestroyStreamOutput, Shim3D_DestroyStreamOutput),
      SLOT_ROW(SetStreamOutputOffset, GLStreamOut_SetBufferOffset),
      SLOT_ROW(GetStreamOutputOffset, GLStreamOut_GetBufferOffset),
      SLOT_ROW(HostOpReserved, GLRenderer_NoOp118),
   };
   for (const SlotRow &r : rows) {
      EXPECT_EQ(RenderOps_Slot(&glRenderOps, r.slot), r.fn) << r.name;
   }
   /* Never filled for GL. */
   const SlotRow empty[] = {
      SLOT(ReservedOp7),   SLOT(MapImageBox),   SLOT(UnmapImageBox), SLOT(ReservedOp33),
      SLOT(ReservedOp34),  SLOT(ReservedOp35),  SLOT(ReservedOp36),  SLOT(ReservedOp37),
      SLOT(ReservedOp38),  SLOT(ReservedOp119), SLOT(ReservedOp120), SLOT(ReservedOp121),
      SLOT(ReservedOp122), SLOT(ReservedOp123),
   };
   for (const SlotRow &r : empty) {
      EXPECT_EQ(RenderOps_Slot(&glRenderOps, r.slot), nullptr) << r.name;
   }
   /*
    * Every slot Shim3D's handlers serve holds exactly what Shim3D puts
    * there, but for the context slots GL takes itself.
    */
   RenderOps shim;
   // The fill need not write every slot. Zeroing first makes an untouched slot read as null, which
   // the loop below takes as not served by Shim3D.
   memset(&shim, 0, sizeof shim);
   Shim3D_FillRenderOps(&shim);
   // These two are left out of the comparison and are checked only for being filled, in the last
   // list of this test.
   const uint32_t glOwn[] = {RENDEROPS_SLOT(DefineContext), RENDEROPS_SLOT(DestroyContext)};
   uint32_t served = 0;
   for (uint32_t slot = 0; slot < RENDEROPS_NUM_SLOTS; slot++) {
      if (RenderOps_Slot(&shim, slot) == nullptr ||
          std::find(std::begin(glOwn), std::end(glOwn), slot) != std::end(glOwn)) {
         continue;
      }
      // Counted so that the loop cannot pass by comparing nothing: with 63 slots filled and the
      // two context slots skipped, 61 comparisons must have taken place.
      served++;
      EXPECT_EQ(RenderOps_Slot(&glRenderOps, slot), RenderOps_Slot(&shim, slot))
         << "slot " << slot;
   }
   /* Shim3D fills 63 slots: its slot groups and the single slots beside them. */
   EXPECT_EQ(served, 63u - std::size(glOwn));
   /* GL's own, beside Shim3D's. */
   const SlotRow filled[] = {
      SLOT(FillSurfaceOnes),   SLOT(IntraSurfaceCopy),    SLOT(ImageStretchBlt),
      SLOT(MapImage),          SLOT(DefineContext),       SLOT(DestroyContext),
      SLOT(SetResourceMinLOD), SLOT(DefineShadowSurface), SLOT(UnmapShadowSurface),
   };
   // Only presence is checked here, so replacing one of these functions with another does not fail
   // the test.
   for (const SlotRow &r : filled) {
      EXPECT_NE(RenderOps_Slot(&glRenderOps, r.slot), nullptr) << r.name;
   }
}

TEST(GLRenderOpsTableTest, BackendSlotsHoldTheirFunctionsAndTheRestAreEmpty)
{
   const Shim3DBackendOps &b = glShim3DBackendOps;
   // Views the structure as an array of pointers, so that slot n is its nth member. The indices
   // below hold only while each member is one pointer wide; a member inserted in the middle shifts
   // the rows after it.
   const void *const *slots = (const void *const *)&b;
   // The rows run from 0 to 46 and leave out 20.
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

// One call of GLManager_HasFeature: the feature number, the two settings in force during the call
// and the answer expected.
struct FeatureRow {
   uint32_t feature;
   bool cpuChangeMap, allowTransfer;
   bool want;
};

TEST(GLRenderOpsTableTest, HasFeatureFollowsItsTableAndKeys)
{
   // Features 5 and 6 appear twice because a setting decides them: 5 is reported until
   // cpuChangeMap is turned on, and 6 is reported only while allowTransfer is on. The other
   // features are tried under one combination of settings.
   const FeatureRow rows[] = {
      {0, false, true, false}, {1, false, true, true},  {2, false, true, false},
      {3, false, true, false}, {4, false, true, false}, {5, false, true, true},
      {5, true, true, false},  {6, false, true, true},  {6, false, false, false},
      {7, false, true, false}, {8, false, true, true},  {9, false, true, true},
      {10, false, true, false}, {11, false, true, true},
   };
   for (const FeatureRow &r : rows) {
      // Both settings are written for each row, so no row depends on what the one before it left
      // behind.
      qelGlobals.config.qel_gl_cpuChangeMap = r.cpuChangeMap;
      qelGlobals.config.qel_gl_allowTransferFromBuffer = r.allowTransfer;
      EXPECT_EQ(GLManager_HasFeature(r.feature), r.want) << "feature " << r.feature;
   }
}

TEST(GLRenderOpsDeathTest, AFeatureAboveElevenIsFatal)
{
   // This style runs the test program afresh for the child process instead of continuing from a
   // bare fork, which suits a process that may have threads.
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   // 12 is the first number past the table tested above. The pattern accepts any line number, so
   // edits to GLManager do not break it.
   EXPECT_DEATH(GLManager_HasFeature(12), "NOT_REACHED qel/renderers/gl/GLManager:[0-9]+");
}

// Starts the manager for each test, after the base fixture's own setup.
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
   // The fill value tells a flag written as 0 from one never written. Byte 9 is expected to still
   // hold 0x77, so GetCaps must leave it alone.
   memset(&caps, 0x77, sizeof caps);
   // The two limits differ, so a swap of the aliased and smooth widths would be noticed.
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
   // None of the expected values can come from a field left at 0x55, so each one checked must have
   // been written by the call.
   memset(&caps, 0x55, sizeof caps);
   GLManager_FillRendererCaps(&caps);
   EXPECT_EQ(caps.has3D, 1);
   EXPECT_EQ(caps.capByte2, 1);
   EXPECT_EQ(caps.capLimit, 14u);
}

// One format pair and its outcome. kRaw means the destination ends with the source's bytes,
// kNothing that it keeps its old ones, and kConverted that the colour bytes arrive while alpha
// becomes 0xFF.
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
   // The surfaces get different last arguments, 7 and 8, because with equal contents a copy that
   // did nothing would look like one that worked.
   std::vector<uint8_t> s = FillPattern(src, 0, 0, 7);
   std::vector<uint8_t> d = FillPattern(dst, 0, 0, 8);
   // Covers the whole 8x8 surface from origin to origin, so the checks can compare complete
   // images.
   SVGA3dCopyBox box = {0, 0, 0, 8, 8, 1, 0, 0, 0};
   RenderOpsImageId si = {src->id, 0, 0}, di = {dst->id, 0, 0};
   GLManager_SurfaceCopy(&si, &di, &box);
   std::vector<uint8_t> got = Read(dst, 0, 0);
   switch (r.result) {
   case CopyRow::kRaw:
      // The source is read again rather than compared with s, so both sides have come through the
      // same read path.
      EXPECT_EQ(got, Read(src, 0, 0));
      break;
   case CopyRow::kNothing:
      EXPECT_EQ(got, d);
      break;
   case CopyRow::kConverted:
      /* The colour arrives; the destination's alpha is opaque, not the X byte. */
      for (size_t i = 0; i < got.size(); i++) {
         // With four bytes a texel, bytes 3, 7, 11 and so on are alpha and must be 0xFF; byte 4,
         // the first of the second texel, must equal s[4].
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

// The row's name becomes part of the test's name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Pairs, GLSurfaceCopyPairTest, ::testing::ValuesIn(kCopies),
                         [](const auto &info) { return std::string(info.param.name); });

// Two contexts are alive at once, so that destroying the first also shows that the second stays
// reachable under its id.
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
   // Starts with no flag set, so all the dirty flags found afterwards come from the switch.
   memset(&dirty, 0, sizeof dirty);
   // Filled with a nonzero value, so the zeros expected below must have been written by the
   // switch.
   memset(glManager.drawFlags, 0xAB, 8);
   GLRenderer_SwitchContext(a, nullptr, &dirty);
   EXPECT_EQ(glContextMux.currentId, a);
   EXPECT_EQ(dirty.flags & SHIM3D_DIRTY_ALL_FLAGS, (uint32_t)SHIM3D_DIRTY_ALL_FLAGS);
   for (int i = 0; i < 8; i++) {
      EXPECT_EQ(glManager.drawFlags[i], 0);
   }
   // Leaves the context before destroying it, so that the multiplexer does not keep a destroyed
   // context as the current one.
   GLRenderer_SwitchContext(-1, nullptr, &dirty);
   GLManager_DestroyContext((uint32_t)a);
}

}  // namespace
}  // namespace nvltest
