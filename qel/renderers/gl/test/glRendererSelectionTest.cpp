/*
 * The full GL renderer under renderer selection on llvmpipe, with its
 * table registered as the display core does: the settings that start it,
 * the stop, the shadow surfaces and the copies by drawing through its
 * table. glRendererSelectionGL31Test has the GL 3.1 host that passes on
 * to GLBasic.
 */
#include "glRendererSelectionFixture.h"

namespace {

using nvltest::GLRendererSelectionRowTest;
using nvltest::GLRendererSelectionTest;
using nvltest::SelectionRow;

// Starts the GL renderer by way of the settings, then passes surfaces through its table and checks
// that the bytes survive. The rows here feed the shared row test: the first prefers 3D, the second
// forces the renderer by name, and both must end with renderer 4. The other tests call Settings
// first, which loads the configuration and holds the console display open. Those that move pixels
// then switch straight to renderer 4 and call glRenderOps. They write a known pattern, copy it,
// read it back and count the differences, and the fixture's teardown powers the renderer off.
const SelectionRow kSelections[] = {
   { "Prefer3dRendererStartsIt", 1, false, 4,
     { "QEL-RenderMain: Collecting RenderOps caps from GLRenderer\n",
       "QEL-RenderMain: Started GLRenderer\n",
       "QEL-RenderMain: Found Full Renderer: GLRenderer\n", nullptr } },
   { "ForceRendererAllowsOnlyIt", -1, true, 4,
     { "QEL-RenderMain: PowerOn allowed GLRenderer \n",
       "QEL-RenderMain: Found Full Renderer: GLRenderer\n", nullptr, nullptr } },
};

INSTANTIATE_TEST_SUITE_P(Settings, GLRendererSelectionRowTest, ::testing::ValuesIn(kSelections),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(GLRendererSelectionTest, NoTableRegisteredKeepsItDisallowed)
{
   // Undoes the registration made in SetUp. It has to happen before the power-on, which looks for
   // the table when it chooses.
   RenderMain_RegisterTable(4, nullptr);
   Settings();
   // Set after Settings, since that call loads the configuration. 3D is preferred and allowed, so
   // only the absent table can keep renderer 4 out, and the selection falls to 5, GLBasic.
   qelGlobals.config.qel_allowAcceleratedRenderers = 1;
   qelGlobals.config.qel_prefer3dRenderer = 1;
   ASSERT_TRUE(RenderMain_PowerOn());
   EXPECT_TRUE(Logged("QEL-RenderMain: Disallowing renderer due to missing ops: GLRenderer\n"));
   EXPECT_EQ(RenderMain_GetCurrentRenderer(), 5);
}

TEST_F(GLRendererSelectionTest, ShadowSurfacesCopyMapAndGoThroughTheGLTable)
{
   Settings();
   ASSERT_TRUE(RenderMain_SwitchRenderer(4, false)) << log->Text();
   constexpr uint32_t kW = 40, kH = 24;
   uint32_t src = DefineWithPattern(kW, kH, 5);
   // Shadow index 2 is the handle for the update, map and destroy calls below; the surface id
   // returned here is used only to inspect the result.
   uint32_t sid = glRenderOps.DefineShadowSurface(2, src, QELTYPE_3D_INTERNAL);
   const RenderOpsSurface *s = QELRenderOps_GetSurface(sid);
   EXPECT_EQ(s->usage, 7u);
   EXPECT_EQ(s->qelType, (uint32_t)QELTYPE_3D_INTERNAL);
   EXPECT_EQ(s->width, kW);
   EXPECT_EQ(QELRenderOps_GetShadow(2)->sid, (int32_t)sid);

   /* Each update brings the source's current pixels into the mapping. */
   for (uint32_t seed : { 5u, 6u }) {
      SCOPED_TRACE(seed);
      std::vector<uint8_t> expected = Pattern(kW, kH, 4, seed);
      Write(&glRenderOps, src, expected);
      glRenderOps.UpdateShadowSurface(2, src);
      RenderOpsMappedImage m;
      memset(&m, 0, sizeof m);
      // The index is the only input set; the map call fills in the row pitch used below.
      m.shadowIndex = 2;
      const uint8_t *p = static_cast<const uint8_t *>(glRenderOps.MapShadowSurface(&m));
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(m.shadowIndex, 2);
      EXPECT_EQ(renderOpsState.outstandingMaps, 1);
      // A row may be longer than its 40 * 4 = 160 bytes of pixels. The loop therefore steps by the
      // pitch and compares only the pixels, ignoring any padding.
      ASSERT_GE(m.info.rowPitch, kW * 4);
      size_t wrong = 0;
      for (uint32_t y = 0; y < kH; y++) {
         wrong += memcmp(p + (size_t)y * m.info.rowPitch, &expected[(size_t)y * kW * 4],
                         kW * 4) != 0;
      }
      EXPECT_EQ(wrong, 0u) << "rows differing from the source";
      // Each map is paired with an unmap, which brings the count of outstanding maps back to 0
      // before the next update.
      glRenderOps.UnmapShadowSurface(&m);
      EXPECT_EQ(renderOpsState.outstandingMaps, 0);
   }
   glRenderOps.DestroyShadowSurface(2);
   EXPECT_EQ(QELRenderOps_GetShadow(2)->sid, -1);
   QELRenderOps_DestroySurface(&glRenderOps, src);
}

TEST_F(GLRendererSelectionTest, CopiesByDrawingRoundTripTheirBytes)
{
   Settings();
   ASSERT_TRUE(RenderMain_SwitchRenderer(4, false)) << log->Text();
   constexpr uint32_t kW = 8, kH = 8;
   // One surface layout to send through both copies. The format is the surface's own and
   // hostFormat is that of the memory images; they differ for D32F, whose host side is
   // R32_TYPELESS.
   struct Row {
      const char *what;
      uint16_t bindFlags, miscFlags;
      uint32_t format, hostFormat, samples;
      bool depths;   /* texels are depth values in [0, 1], which is all a depth target keeps */
   } rows[] = {
      { "RGBA8 through a colour target", 0x28, 0, SVGA3D_R8G8B8A8_UNORM,
        SVGA3D_R8G8B8A8_UNORM, 1, false },
      { "D32F through the depth output", 0x40, 0, SVGA3D_D32_FLOAT, SVGA3D_R32_TYPELESS, 1,
        true },
      { "four-sample RGBA8, sample by sample", 0x28, 0x8, SVGA3D_R8G8B8A8_UNORM,
        SVGA3D_R8G8B8A8_UNORM, 4, false },
      { "four-sample RGBA8 without a colour binding, through a temporary", 0x8, 0x8,
        SVGA3D_R8G8B8A8_UNORM, SVGA3D_R8G8B8A8_UNORM, 4, false },
      { "four-sample RGBA8_UINT", 0x28, 0x8, SVGA3D_R8G8B8A8_UINT, SVGA3D_R8G8B8A8_UINT, 4,
        false },
      { "four-sample RGBA8_SINT", 0x28, 0x8, SVGA3D_R8G8B8A8_SINT, SVGA3D_R8G8B8A8_SINT, 4,
        false },
      { "four-sample typeless RGBA8, through its unsigned twin", 0x28, 0x8,
        SVGA3D_R8G8B8A8_TYPELESS, SVGA3D_R8G8B8A8_TYPELESS, 4, false },
      { "four-sample D32F", 0x40, 0x8, SVGA3D_D32_FLOAT, SVGA3D_R32_TYPELESS, 4, true },
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.what);
      // The size is packed into 64 bits with the width in the low half and the height in the high
      // half, here 0x0000000800000008.
      uint32_t sid = QELRenderOps_DefineSurface(&glRenderOps, r.bindFlags, 0, 2, r.miscFlags,
                                                QELTYPE_3D_INTERNAL, r.format, 1, r.samples, 0,
                                                0, (uint64_t)kH << 32 | kW, 1, 1, 0);
      std::vector<std::vector<uint8_t>> written, read;
      std::vector<SVGA3dSurfaceImage> in, out;
      for (uint32_t i = 0; i < r.samples; i++) {
         // Each sample has its own seed, so samples that are swapped, merged or repeated do not
         // compare equal.
         written.push_back(Pattern(kW, kH, 4, 40 + i));
         if (r.depths) {
            for (uint32_t t = 0; t < kW * kH; t++) {
               // The remainder runs from 0 to 60, which keeps the depth between 0 and 1 inclusive.
               // For sample 0, texel 1 gives 37 / 60 and texel 5 gives 185 % 61 = 2, so 2 / 60.
               float d = (float)((t * 37 + i) % 61) / 60.0f;
               memcpy(&written[i][t * 4], &d, 4);
            }
         }
         // Prefilled so that a read which leaves the buffer alone shows up as a difference.
         read.emplace_back(kW * kH * 4, 0xEE);
      }
      for (uint32_t i = 0; i < r.samples; i++) {
         // One image per sample, pointing straight into the vectors above, which must stay alive
         // and keep their size until both calls are done.
         in.push_back({ (SVGA3dSurfaceFormat)r.hostFormat, { kW, kH, 1 }, kW * 4, kW * kH * 4,
                        written[i].data() });
         out.push_back({ (SVGA3dSurfaceFormat)r.hostFormat, { kW, kH, 1 }, kW * 4, kW * kH * 4,
                         read[i].data() });
      }
      RenderOpsImageId image = { sid, 0, 0 };
      // ReadbackByDraw carries the host images into the surface, and UploadByDraw carries the
      // surface back out to host images. The order matters: the second call reads what the first
      // one drew.
      glRenderOps.ReadbackByDraw((uint64_t)in.data(), r.samples, (uint64_t)&image, 0, 0, 0);
      glRenderOps.UploadByDraw((uint64_t)&image, (uint64_t)out.data(), r.samples, 0, 0, 0);
      for (uint32_t i = 0; i < r.samples; i++) {
         size_t wrong = 0;
         for (size_t b = 0; b < written[i].size(); b++) {
            wrong += written[i][b] != read[i][b];
         }
         EXPECT_EQ(wrong, 0u) << "bytes of sample " << i << " that differ";
      }
      QELRenderOps_DestroySurface(&glRenderOps, sid);
   }
}

TEST_F(GLRendererSelectionTest, DepthAndStencilWrittenByDrawingReadBackPlainlyAndByDrawing)
{
   Settings();
   ASSERT_TRUE(RenderMain_SwitchRenderer(4, false)) << log->Text();
   constexpr uint32_t kW = 8, kH = 8;
   uint32_t sid = QELRenderOps_DefineSurface(&glRenderOps, 0x40, 0, 2, 0, QELTYPE_3D_INTERNAL,
                                             SVGA3D_D24_UNORM_S8_UINT, 1, 1, 0, 0,
                                             (uint64_t)kH << 32 | kW, 1, 1, 0);
   /* 24 depth bits and 8 stencil bits per texel, every stencil bit used somewhere. */
   std::vector<uint8_t> written(kW * kH * 4);
   for (uint32_t t = 0; t < kW * kH; t++) {
      // Depth sits in the low 24 bits and stencil in the top 8. Texel 1 becomes 0x25030507; at
      // texel 7 the stencil wraps, 259 & 0xFF being 3.
      uint32_t v = ((t * 0x030507u) & 0xFFFFFFu) | ((t * 37u) & 0xFFu) << 24;
      memcpy(&written[t * 4], &v, 4);
   }
   SVGA3dSurfaceImage in = { SVGA3D_R24G8_TYPELESS, { kW, kH, 1 }, kW * 4, kW * kH * 4,
                             written.data() };
   RenderOpsImageId image = { sid, 0, 0 };
   // Written once, so both readers below look at the same stored texels.
   glRenderOps.ReadbackByDraw((uint64_t)&in, 1, (uint64_t)&image, 0, 0, 0);
   struct Reader {
      const char *what;
      bool byDrawing;
   } readers[] = {
      { "the plain read", false },
      { "the read by drawing, which samples the stencil through its own view", true },
   };
   for (const Reader &r : readers) {
      SCOPED_TRACE(r.what);
      std::vector<uint8_t> read(kW * kH * 4, 0xEE);
      // The read by drawing uses the typeless host format, and the plain read uses the surface's
      // own.
      SVGA3dSurfaceImage out = { r.byDrawing ? SVGA3D_R24G8_TYPELESS : SVGA3D_D24_UNORM_S8_UINT,
                                 { kW, kH, 1 }, kW * 4, kW * kH * 4, read.data() };
      if (r.byDrawing) {
         glRenderOps.UploadByDraw((uint64_t)&image, (uint64_t)&out, 1, 0, 0, 0);
      } else {
         SVGA3dCopyBox box = { 0, 0, 0, kW, kH, 1, 0, 0, 0 };
         glRenderOps.ReadImage(&image, &out, &box);
      }
      /*
       * Stencil exactly; depth within one step, since it goes through a float
       * on the way (a 24-bit fraction is not exact in binary).
       */
      size_t wrongStencil = 0, wrongDepth = 0;
      for (uint32_t t = 0; t < kW * kH; t++) {
         uint32_t w, got;
         memcpy(&w, &written[t * 4], 4);
         memcpy(&got, &read[t * 4], 4);
         wrongStencil += (w >> 24) != (got >> 24);
         // Signed, so that the difference may go either way; 24-bit values fit without overflow.
         // Written 0x030507 and read 0x030508 passes, while a distance of 2 counts as wrong.
         int32_t dw = (int32_t)(w & 0xFFFFFFu), dr = (int32_t)(got & 0xFFFFFFu);
         wrongDepth += dw - dr > 1 || dr - dw > 1;
      }
      EXPECT_EQ(wrongStencil, 0u) << "texels whose stencil differs";
      EXPECT_EQ(wrongDepth, 0u) << "texels whose depth differs: a stencil pass must not write it";
   }
   QELRenderOps_DestroySurface(&glRenderOps, sid);
}

} // namespace
