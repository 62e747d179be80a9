/*
 * Copies by drawing through the GL table's slots 27 and 28 on Mesa
 * (llvmpipe) under an Xvfb of the test's own: one host image per sample
 * is drawn into a multisample surface and read back sample by sample,
 * and what comes back must be what went in.
 */
#include "glRendererFixture.h"

#include <string.h>

#include <string>
#include <vector>

#include "shimInt.h"

namespace nvltest {
namespace {

// Width and height differ, so swapped dimensions would show. The 32 texels and 4 samples also
// bound the patterns below, which count on i < 32 and j < 4 to fit their fields.
const uint32_t kW = 8, kH = 4, kSamples = 4;

// Drives glRenderOps directly on a started renderer. The server must be configured before
// GLRenderer_Start, and a failed start aborts the test with the log's text.
class GLCopyByDrawTest : public GLRendererFixture {
protected:
   void SetUp() override
   {
      GLRendererFixture::SetUp();
      ConfigureServer();
      RenderOpsCaps caps;
      ASSERT_TRUE(GLRenderer_Start(&caps)) << log->Text();
   }

   static uint32_t Define(uint16_t bind, uint32_t format)
   {
      // The size travels as one 64-bit value, height in the upper half and width in the lower:
      // 0x0000000400000008 here. The caller destroys the surface whose id is returned.
      return QELRenderOps_DefineSurface(&glRenderOps, bind, 0, SHIM3D_DIM_TEXTURE2D,
                                        0x8 /* multisample */, QELTYPE_3D_INTERNAL, format, 1,
                                        kSamples, 0, 0, (uint64_t)kH << 32 | kW, 1, 1, 0);
   }

   // Describes one host image per sample without copying: data points into the caller's vectors,
   // which must outlive the images and not be resized. With four bytes a texel the row pitch is 32
   // and the slice pitch 128.
   static std::vector<SVGA3dSurfaceImage> Hosts(uint32_t format,
                                                std::vector<std::vector<uint32_t>> &texels)
   {
      std::vector<SVGA3dSurfaceImage> hosts;
      for (std::vector<uint32_t> &t : texels) {
         SVGA3dSurfaceImage h = {};
         h.format = (SVGA3dSurfaceFormat)format;
         h.size = {kW, kH, 1};
         h.rowPitch = kW * 4;
         h.slicePitch = kW * kH * 4;
         h.data = t.data();
         hosts.push_back(h);
      }
      return hosts;
   }

   /* Writes one image per sample by drawing, reads them back the same way. */
   std::vector<std::vector<uint32_t>> RoundTrip(uint32_t sid, uint32_t format,
                                                std::vector<std::vector<uint32_t>> texels)
   {
      std::vector<SVGA3dSurfaceImage> in = Hosts(format, texels);
      RenderOpsImageId image = {sid, 0, 0};
      // Both calls take source first and destination second, with pointers passed as 64-bit
      // integers. This one carries the host images into the surface; UploadByDraw below carries
      // the surface back to the host.
      glRenderOps.ReadbackByDraw((uint64_t)(uintptr_t)in.data(), kSamples,
                                 (uint64_t)(uintptr_t)&image, 0, 0, 0);
      // The filler differs from every texel the tests write, so one that the draw back misses does
      // not pass for a result.
      std::vector<std::vector<uint32_t>> out(kSamples, std::vector<uint32_t>(kW * kH, 0xCDCDCDCDu));
      std::vector<SVGA3dSurfaceImage> back = Hosts(format, out);
      glRenderOps.UploadByDraw((uint64_t)(uintptr_t)&image, (uint64_t)(uintptr_t)back.data(),
                               kSamples, 0, 0, 0);
      return out;
   }
};

TEST_F(GLCopyByDrawTest, ColourSamplesComeBackAsWritten)
{
   // The first two rows share a format and differ only in bind bit 0x20, which selects between the
   // two paths that their names give.
   const struct {
      const char *name;
      uint32_t format;
      uint16_t bind;
   } rows[] = {
      {"unsigned normalised, drawn directly", SVGA3D_R8G8B8A8_UNORM, 0x28},
      {"unsigned normalised, through a temporary", SVGA3D_R8G8B8A8_UNORM, 0x8},
      {"unsigned integer", SVGA3D_R8G8B8A8_UINT, 0x28},
      {"signed integer", SVGA3D_R8G8B8A8_SINT, 0x28},
      {"typeless, through its unsigned twin", SVGA3D_R8G8B8A8_TYPELESS, 0x28},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      uint32_t sid = Define(r.bind, r.format);
      std::vector<std::vector<uint32_t>> texels(kSamples, std::vector<uint32_t>(kW * kH));
      for (uint32_t j = 0; j < kSamples; j++) {
         for (uint32_t i = 0; i < kW * kH; i++) {
            // Sample 1, texel 2 is 0x11823F10. No byte overflows into the next: the largest are
            // 248, 183, 0x9F and 0x33. The third byte has its top bit set throughout, so the
            // signed format also carries negative values.
            texels[j][i] = (i * 8u) | (j * 60u + 3u) << 8 | (0x80u + i) << 16 | (0x11u * j) << 24;
         }
      }
      std::vector<std::vector<uint32_t>> out = RoundTrip(sid, r.format, texels);
      for (uint32_t j = 0; j < kSamples; j++) {
         EXPECT_EQ(out[j], texels[j]) << "sample " << j;
      }
      QELRenderOps_DestroySurface(&glRenderOps, sid);
   }
}

TEST_F(GLCopyByDrawTest, DepthAndStencilSamplesComeBackAsWritten)
{
   /* Depth 32-bit float. */
   uint32_t sid = Define(0x40, SVGA3D_D32_FLOAT);
   std::vector<std::vector<uint32_t>> texels(kSamples, std::vector<uint32_t>(kW * kH));
   for (uint32_t j = 0; j < kSamples; j++) {
      for (uint32_t i = 0; i < kW * kH; i++) {
         // Runs from 1/64 to 0.875, inside the depth range, in multiples of 1/64 that a float
         // holds exactly; that is why the words can be compared bit for bit.
         float z = (float)(i + 1) / 64.0f + (float)j / 8.0f;
         memcpy(&texels[j][i], &z, 4);
      }
   }
   std::vector<std::vector<uint32_t>> out = RoundTrip(sid, SVGA3D_R32_TYPELESS, texels);
   for (uint32_t j = 0; j < kSamples; j++) {
      EXPECT_EQ(out[j], texels[j]) << "depth sample " << j;
   }
   QELRenderOps_DestroySurface(&glRenderOps, sid);

   /* Depth 24-bit with stencil: each of the eight stencil bits is its own pass. */
   sid = Define(0x40, SVGA3D_D24_UNORM_S8_UINT);
   for (uint32_t j = 0; j < kSamples; j++) {
      for (uint32_t i = 0; i < kW * kH; i++) {
         // Sample 1, texel 2 has depth 0x081000 and stencil 165, giving the word 0xA5081000. The
         // largest depth, 0x7C3000, is below the 24-bit mask.
         uint32_t depth = (i * 0x40000u + j * 0x1000u) & 0xFFFFFFu;
         uint32_t stencil = (i * 37u + j * 91u) & 0xFFu;
         texels[j][i] = depth | stencil << 24;
      }
   }
   out = RoundTrip(sid, SVGA3D_R24G8_TYPELESS, texels);
   for (uint32_t j = 0; j < kSamples; j++) {
      for (uint32_t i = 0; i < kW * kH; i++) {
         SCOPED_TRACE("sample " + std::to_string(j) + " texel " + std::to_string(i));
         EXPECT_EQ(out[j][i] >> 24, texels[j][i] >> 24) << "stencil";
         // Stencil must match exactly, while depth may be off by one 24-bit step. Both operands
         // are under 2^24, so the signed difference cannot overflow.
         int32_t dz = (int32_t)(out[j][i] & 0xFFFFFFu) - (int32_t)(texels[j][i] & 0xFFFFFFu);
         EXPECT_LE(dz < 0 ? -dz : dz, 1) << "depth";
      }
   }
   QELRenderOps_DestroySurface(&glRenderOps, sid);
}

} // namespace
} // namespace nvltest
