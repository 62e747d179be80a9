/*
 * Shim3D's own draws through the GL table on Mesa (llvmpipe) under an
 * Xvfb of the test's own: the video blitter (slots 111 and 112: quads
 * drawn from one surface into another, rotated, placed in a background,
 * video-box clears) and the copies by drawing (slots 27 and 28: one host
 * image per sample drawn into a multisample surface and read back),
 * compared pixel by pixel and sample by sample.
 */
#include "glRendererFixture.h"

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "shimInt.h"

namespace nvltest {
namespace {

/* Pixels as B, G, R, A words of a B8G8R8A8_UNORM surface. */
const uint32_t kRed = 0xFFFF0000u, kGreen = 0xFF00FF00u, kBlue = 0xFF0000FFu, kWhite = 0xFFFFFFFFu,
               kGrey = 0xFF808080u;
/* The multisample surfaces of the copies by drawing. */
const uint32_t kW = 8, kH = 4, kSamples = 4;

// Every test here follows one path: create surfaces, fill them from host memory, run one drawing
// operation through glRenderOps, copy the result back and compare it with values worked out on the
// CPU. The helpers are static and keep no state, so a surface belongs to the test that defined it,
// and that test destroys it at its end.
class GLShimOwnDrawsTest : public GLRendererFixture {
protected:
   void SetUp() override
   {
      GLRendererFixture::SetUp();
      ConfigureServer();
      RenderOpsCaps caps;
      // A fatal failure in SetUp makes gtest skip the test body, so no test runs on a renderer
      // that did not start.
      ASSERT_TRUE(GLRenderer_Start(&caps)) << log->Text();
   }

   static uint32_t Define(uint32_t w, uint32_t h, uint32_t format = SVGA3D_B8G8R8A8_UNORM,
                          uint16_t bind = 0x28, uint32_t samples = 1, uint16_t misc = 0)
   {
      // The size travels as one 64-bit word, height in the upper half and width in the lower: 8 x
      // 4 becomes 0x0000000400000008. The cast has to come before the shift, because shifting a
      // 32-bit value by 32 is undefined.
      return QELRenderOps_DefineSurface(&glRenderOps, bind, 0, SHIM3D_DIM_TEXTURE2D, misc,
                                        QELTYPE_3D_INTERNAL, format, 1, samples, 0, 0,
                                        (uint64_t)h << 32 | w, 1, 1, 0);
   }

   // Bind flags come first and format second here, the reverse of their order in Define.
   static uint32_t DefineMultisample(uint16_t bind, uint32_t format)
   {
      return Define(kW, kH, format, bind, kSamples, 0x8 /* multisample */);
   }

   /* Four bytes a texel. */
   static SVGA3dSurfaceImage Host(std::vector<uint32_t> &px, uint32_t w, uint32_t h,
                                  uint32_t format = SVGA3D_B8G8R8A8_UNORM)
   {
      SVGA3dSurfaceImage img = {};
      img.format = (SVGA3dSurfaceFormat)format;
      img.size = {w, h, 1};
      img.rowPitch = w * 4;
      img.slicePitch = w * h * 4;
      // The image only borrows the vector's storage. The caller must keep px alive and must not
      // resize it while the image is in use, and px must hold at least w * h words.
      img.data = px.data();
      return img;
   }

   // px is taken by value because Host needs a modifiable vector, which also lets callers pass
   // temporaries.
   static void Write(uint32_t sid, std::vector<uint32_t> px, uint32_t w, uint32_t h)
   {
      SVGA3dSurfaceImage img = Host(px, w, h);
      RenderOpsImageId id = {sid, 0, 0};
      SVGA3dCopyBox box = {0, 0, 0, w, h, 1, 0, 0, 0};
      glRenderOps.WriteImage(&img, &id, 0, &box);
   }

   static std::vector<uint32_t> Read(uint32_t sid, uint32_t w, uint32_t h)
   {
      // The filler equals none of the colours the tests expect, so a pixel that ReadImage leaves
      // alone shows up as a mismatch.
      std::vector<uint32_t> px(w * h, 0xCDCDCDCDu);
      SVGA3dSurfaceImage img = Host(px, w, h);
      RenderOpsImageId id = {sid, 0, 0};
      SVGA3dCopyBox box = {0, 0, 0, w, h, 1, 0, 0, 0};
      glRenderOps.ReadImage(&id, &img, &box);
      return px;
   }

   // Draws a single source: srcBox is the part of src to take, stream the place in dst where it
   // lands, and target the area that background fills around it. The result is QuadBlit's own
   // status, which the tests expect to be 0.
   static int32_t Blit(uint32_t dst, uint32_t src, const SVGA3dBox &srcBox, const SVGA3dBox &stream,
                       const SVGA3dBox &target, uint8_t rotation, bool point,
                       const float background[4])
   {
      Shim3DImage d = {dst, 0, 0, 1};
      Shim3DBlitParams p = {};
      p.pointFilter = point ? 1 : 0;
      memcpy((uint8_t *)&p + offsetof(Shim3DBlitParams, background), background, 4 * sizeof(float));
      p.targetBox = target;
      Shim3DBlitSource s = {};
      s.image = {src, 0, 0, 1};
      s.sourceBox = srcBox;
      s.streamBox = stream;
      s.rotation = rotation;
      return glRenderOps.QuadBlit(&d, 0, &p, 1, &s);
   }

   /* Writes one image per sample by drawing, reads them back the same way. */
   static std::vector<std::vector<uint32_t>> RoundTrip(uint32_t sid, uint32_t format,
                                                       std::vector<std::vector<uint32_t>> texels)
   {
      std::vector<SVGA3dSurfaceImage> in;
      for (std::vector<uint32_t> &t : texels) {
         // The loop variable must be a reference: Host stores a pointer to the texels, and a copy
         // would be gone after each pass.
         in.push_back(Host(t, kW, kH, format));
      }
      RenderOpsImageId image = {sid, 0, 0};
      // Judge the direction by the arguments, not the name: this call takes the host images as its
      // source and fills the surface, and UploadByDraw below goes from the surface to the host
      // images.
      glRenderOps.ReadbackByDraw((uint64_t)(uintptr_t)in.data(), kSamples,
                                 (uint64_t)(uintptr_t)&image, 0, 0, 0);
      // All result vectors get their full size before their pointers are taken, since a later
      // resize could move the storage.
      std::vector<std::vector<uint32_t>> out(kSamples, std::vector<uint32_t>(kW * kH, 0xCDCDCDCDu));
      std::vector<SVGA3dSurfaceImage> back;
      for (std::vector<uint32_t> &t : out) {
         back.push_back(Host(t, kW, kH, format));
      }
      glRenderOps.UploadByDraw((uint64_t)(uintptr_t)&image, (uint64_t)(uintptr_t)back.data(),
                               kSamples, 0, 0, 0);
      return out;
   }
};

/* Quadrants red, green / blue, white of a 4 x 4 source, one texel to a pixel. */
TEST_F(GLShimOwnDrawsTest, RotatedQuadsLandInTheirBackground)
{
   // The colours name what each quadrant of the drawn box shows. Rotation counts clockwise quarter
   // turns: with 1, the source's bottom-left blue moves to the top left and its top-left red to
   // the top right.
   const struct {
      const char *name;
      uint8_t rotation;
      uint32_t size;
      SVGA3dBox stream;
      uint32_t topLeft, topRight, bottomLeft, bottomRight;
   } rows[] = {
      {"no turn (a plain copy)", 0, 4, {0, 0, 0, 4, 4, 1}, kRed, kGreen, kBlue, kWhite},
      {"quarter turn", 1, 4, {0, 0, 0, 4, 4, 1}, kBlue, kRed, kWhite, kGreen},
      {"half turn: top-left lands bottom-right",
       2,
       4,
       {0, 0, 0, 4, 4, 1},
       kWhite,
       kBlue,
       kGreen,
       kRed},
      {"three quarters", 3, 4, {0, 0, 0, 4, 4, 1}, kGreen, kWhite, kRed, kBlue},
      {"in a background", 0, 8, {2, 2, 0, 4, 4, 1}, kRed, kGreen, kBlue, kWhite},
   };
   // 128 / 255 converts back to byte 0x80, so the background matches kGrey exactly.
   const float grey[4] = {128 / 255.0f, 128 / 255.0f, 128 / 255.0f, 1.0f};
   std::vector<uint32_t> quadrants(16);
   for (uint32_t i = 0; i < 16; i++) {
      bool right = (i % 4) >= 2, bottom = i >= 8;
      quadrants[i] = bottom ? (right ? kWhite : kBlue) : (right ? kGreen : kRed);
   }
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      const uint32_t n = r.size;
      uint32_t src = Define(4, 4), dst = Define(n, n);
      Write(src, quadrants, 4, 4);
      Write(dst, std::vector<uint32_t>(n * n, 0), n, n);
      // Filtering is linear, yet exact colours are expected: at one texel to a pixel each sample
      // falls on a texel centre, so no neighbour is mixed in.
      EXPECT_EQ(
         Blit(dst, src, {0, 0, 0, 4, 4, 1}, r.stream, {0, 0, 0, n, n, 1}, r.rotation, false, grey),
         0);
      std::vector<uint32_t> px = Read(dst, n, n);
      const SVGA3dBox &b = r.stream;
      for (uint32_t y = 0; y < n; y++) {
         for (uint32_t x = 0; x < n; x++) {
            uint32_t want = kGrey;
            if (x >= b.x && x < b.x + b.w && y >= b.y && y < b.y + b.h) {
               // In the 8 x 8 row the box covers 2 to 5 both ways, so (1,1) stays grey, (2,2) is
               // top left and (4,2) is already top right.
               bool right = x >= b.x + b.w / 2, bottom = y >= b.y + b.h / 2;
               want = bottom ? (right ? r.bottomRight : r.bottomLeft)
                             : (right ? r.topRight : r.topLeft);
            }
            EXPECT_EQ(px[y * n + x], want) << "pixel " << x << "," << y;
         }
      }
      QELRenderOps_DestroySurface(&glRenderOps, src);
      QELRenderOps_DestroySurface(&glRenderOps, dst);
   }
}

/* Linear scaling samples only inside the source: its left column never takes the right's colour. */
TEST_F(GLShimOwnDrawsTest, LinearScalingKeepsTheSourceEdges)
{
   uint32_t src = Define(2, 1), dst = Define(10, 1);
   Write(src, {kRed, kBlue}, 2, 1);
   Write(dst, std::vector<uint32_t>(10, 0), 10, 1);
   const float black[4] = {0, 0, 0, 1};
   // Two texels stretch over pixels 1 to 8. Pixel 1 samples at 0.5 / 4 = 0.125, left of the first
   // texel's centre at 0.5, so a wrapping filter would mix in blue there. Pixel 8 samples at
   // 1.875, past the last centre at 1.5.
   EXPECT_EQ(
      Blit(dst, src, {0, 0, 0, 2, 1, 1}, {1, 0, 0, 8, 1, 1}, {0, 0, 0, 10, 1, 1}, 0, false, black),
      0);
   std::vector<uint32_t> px = Read(dst, 10, 1);
   EXPECT_EQ(px[1], kRed) << "the first drawn pixel is the first texel";
   EXPECT_EQ(px[8], kBlue) << "the last drawn pixel is the last texel";
   EXPECT_EQ(px[0], 0xFF000000u) << "background";
   EXPECT_EQ(px[9], 0xFF000000u) << "background";
   QELRenderOps_DestroySurface(&glRenderOps, src);
   QELRenderOps_DestroySurface(&glRenderOps, dst);
}

/* A video-box clear writes the box only, in the surface's own value range. */
TEST_F(GLShimOwnDrawsTest, VideoBoxClearsFillTheirBoxClamped)
{
   // Normalised colours are clamped to 0..1 and then scaled: 0.5 gives 0x80, 2 gives 0xFF and -1
   // gives 0. Integer colours are clamped to 0..255 and lose their fraction: 300.7 gives 255 and
   // 12.9 gives 12.
   const struct {
      const char *name;
      uint32_t format;
      float color[4];
      uint8_t bytes[4];
   } rows[] = {
      {"unsigned normalised (B, G, R, A in memory)",
       SVGA3D_B8G8R8A8_UNORM,
       {0.5f, 2, -1, 1},
       {0x00, 0xFF, 0x80, 0xFF}},
      {"unsigned integer (R, G, B, A in memory)",
       SVGA3D_R8G8B8A8_UINT,
       {300.7f, 12.9f, -3, 7},
       {255, 12, 0, 7}},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      uint32_t sid = Define(4, 4, r.format);
      Write(sid, std::vector<uint32_t>(16, 0x01010101u), 4, 4);
      Shim3DImage image = {sid, 0, 0, 1};
      const SVGA3dBox box = {1, 1, 0, 2, 2, 1};
      glRenderOps.ClearVideoBox(&image, r.color, &box);
      std::vector<uint32_t> px = Read(sid, 4, 4);
      uint32_t want;
      // Copying the bytes keeps their memory order, so the comparison by words does not depend on
      // the host's endianness.
      memcpy(&want, r.bytes, 4);
      for (uint32_t y = 0; y < 4; y++) {
         for (uint32_t x = 0; x < 4; x++) {
            bool inside = x >= 1 && x < 3 && y >= 1 && y < 3;
            EXPECT_EQ(px[y * 4 + x], inside ? want : 0x01010101u) << "pixel " << x << "," << y;
         }
      }
      QELRenderOps_DestroySurface(&glRenderOps, sid);
   }
}

/* NV12: the luma plane over the box, the chroma plane over the box halved. */
TEST_F(GLShimOwnDrawsTest, NV12VideoBoxClearsBothPlanes)
{
   uint32_t sid = Define(8, 8, SVGA3D_NV12);
   // 64 luma bytes, then four rows of eight bytes holding interleaved U and V pairs.
   std::vector<uint8_t> bytes(96, 0);
   SVGA3dSurfaceImage img = {};
   img.format = SVGA3D_NV12;
   img.size = {8, 8, 1};
   img.rowPitch = 8;
   img.slicePitch = 96;
   img.data = bytes.data();
   RenderOpsImageId id = {sid, 0, 0};
   SVGA3dCopyBox all = {0, 0, 0, 8, 8, 1, 0, 0, 0};
   glRenderOps.WriteImage(&img, &id, 0, &all);
   Shim3DImage image = {sid, 0, 0, 1};
   const float color[4] = {16, 128, 240, 0};
   const SVGA3dBox box = {2, 2, 0, 6, 6, 1};
   glRenderOps.ClearVideoBox(&image, color, &box);
   // Overwrites the zeros uploaded earlier, so that zeros found outside the box must have come
   // from the surface.
   std::fill(bytes.begin(), bytes.end(), 0xCD);
   glRenderOps.ReadImage(&id, &img, &all);
   for (uint32_t y = 0; y < 8; y++) {
      for (uint32_t x = 0; x < 8; x++) {
         bool inside = x >= 2 && y >= 2;
         EXPECT_EQ(bytes[y * 8 + x], inside ? 16 : 0) << "luma " << x << "," << y;
      }
   }
   for (uint32_t y = 0; y < 4; y++) {
      for (uint32_t x = 0; x < 4; x++) {
         bool inside = x >= 1 && y >= 1;
         // Chroma sample (1,1) is the first inside the halved box; its U is byte 64 + 8 + 2 = 74
         // and its V byte 75.
         EXPECT_EQ(bytes[64 + y * 8 + 2 * x], inside ? 128 : 0) << "U " << x << "," << y;
         EXPECT_EQ(bytes[64 + y * 8 + 2 * x + 1], inside ? 240 : 0) << "V " << x << "," << y;
      }
   }
   QELRenderOps_DestroySurface(&glRenderOps, sid);
}

/* Each sample of a depth-stencil surface: its depth pass, then one stencil pass per bit. */
TEST_F(GLShimOwnDrawsTest, MultisampleDepthAndStencilComeBackSampleBySample)
{
   std::vector<std::vector<uint32_t>> texels(kSamples, std::vector<uint32_t>(kW * kH));
   uint32_t sid = DefineMultisample(0x40, SVGA3D_D24_UNORM_S8_UINT);
   for (uint32_t j = 0; j < kSamples; j++) {
      for (uint32_t i = 0; i < kW * kH; i++) {
         // Depth differs for every texel and sample, so swapped samples or shifted texels are
         // noticed. Texel 7 of sample 1 gets depth 0x1C1000 and stencil (259 + 91) & 0xFF = 0x5E,
         // packed as 0x5E1C1000.
         uint32_t depth = (i * 0x40000u + j * 0x1000u) & 0xFFFFFFu;
         uint32_t stencil = (i * 37u + j * 91u) & 0xFFu;
         texels[j][i] = depth | stencil << 24;
      }
   }
   std::vector<std::vector<uint32_t>> out = RoundTrip(sid, SVGA3D_R24G8_TYPELESS, texels);
   for (uint32_t j = 0; j < kSamples; j++) {
      for (uint32_t i = 0; i < kW * kH; i++) {
         SCOPED_TRACE("sample " + std::to_string(j) + " texel " + std::to_string(i));
         EXPECT_EQ(out[j][i] >> 24, texels[j][i] >> 24) << "stencil";
         // Stencil must match exactly, while depth may be off by one step of its 24 bits. Both
         // sides become signed before subtracting, so that a result one too low gives -1 instead
         // of wrapping to a huge value.
         int32_t dz = (int32_t)(out[j][i] & 0xFFFFFFu) - (int32_t)(texels[j][i] & 0xFFFFFFu);
         EXPECT_LE(dz < 0 ? -dz : dz, 1) << "depth";
      }
   }
   QELRenderOps_DestroySurface(&glRenderOps, sid);
}

} // namespace
} // namespace nvltest
