/*
 * Texture uploads, read-backs and zero-fill on Mesa (llvmpipe) under the
 * test's own Xvfb, with GLManager_Init done.
 */
#include "glSurfaceFixture.h"

#include <string>
#include <vector>

#include "GLSurface.h"

using nvltest::GLSurfaceFixture;

namespace {

// Sends known bytes into GL surfaces, brings them back and compares, and checks that zero-filling
// replaces non-zero contents. A test starts the manager, creates a surface with Make, writes with
// Upload and reads with Read; both size a level through MipSize, so the bytes sent and the bytes
// expected use the same layout. StartManager comes first because surface creation needs the
// running manager, and because its preferences choose the GL extensions under test. Later tests go
// around the helpers where they need a pixel buffer, a serialized image or a buffer surface.
class GLSurfaceTransferTest : public GLSurfaceFixture {
protected:
   GLSurface *Make(uint32_t format, uint32_t dimension, uint32_t width, uint32_t height,
                   uint32_t depth, uint32_t mips, uint32_t layers, uint32_t samples = 0,
                   uint32_t bindFlags = GLSURF_BIND_SR)
   {
      // Every surface made here has id 5 and is not entered in the manager's surface table by this
      // helper. A non-zero sample count also sets the multisample flag, so callers give just the
      // count.
      GLSurface *s = GLSurface_CreateSurface(
         5, format, dimension, 0, bindFlags, samples != 0 ? GLSURF_MISC_MULTISAMPLE : 0, mips,
         samples, 0, width, height, depth, layers, 0);
      return Keep(s);
   }

   static SVGA3dSize MipSize(const GLSurface *s, uint32_t mip)
   {
      // A level never gets smaller than 1 in any direction. A 64x32 surface at mip 6 gives 64 >> 6
      // = 1 and 32 >> 6 = 0, which is raised to 1.
      auto m = [mip](uint32_t v) { return (v >> mip) == 0 ? 1u : v >> mip; };
      return {m(s->width), m(s->height), m(s->depth)};
   }

   /* Bytes of one image of the surface's own format at a mip. */
   static uint32_t Bytes(const GLSurface *s, uint32_t mip, uint32_t *pitch, uint32_t *slice)
   {
      // Depth is part of the size but layers are not. An 8x8x4 RGBA8 volume at mip 1 is 4x4x2, so
      // its image is 4 * 4 * 4 * 2 = 128 bytes, while an array surface gives the bytes of one
      // layer.
      SVGA3dSize size = MipSize(s, mip);
      GLSurface_BoxPitches(s->format, &size, pitch, slice);
      return SVGA3dSurface_CalcImageSize(&g_SVGA3dSurfaceDescs[s->format], &size, *pitch);
   }

   static std::vector<uint8_t> Pattern(size_t n, uint32_t seed)
   {
      std::vector<uint8_t> v(n);
      for (size_t i = 0; i < n; i++) {
         // Without the i >> 8 term the pattern would repeat every 256 bytes, and a shift by that
         // much would go unnoticed. With seed 3, byte 0 is 93 and byte 256 is 94.
         v[i] = (uint8_t)(i * 7 + seed * 31 + (i >> 8));
      }
      return v;
   }

   static void Upload(GLSurface *s, uint32_t face, uint32_t mip, std::vector<uint8_t> &bytes,
                      const SVGA3dCopyBox *box = nullptr)
   {
      uint32_t pitch, slice;
      Bytes(s, mip, &pitch, &slice);
      SVGA3dSize size = MipSize(s, mip);
      // The image is described as the full mip even when the box is smaller. The vector has to
      // cover just what the box reads, starting at source 0,0,0, so a box of four rows can come
      // with four rows of data.
      SVGA3dSurfaceImage cpu = {(SVGA3dSurfaceFormat)s->format, size, pitch, slice,
                                bytes.data()};
      SVGA3dCopyBox whole = {0, 0, 0, size.width, size.height, size.depth, 0, 0, 0};
      GLSurfaceImage img = {s, face, mip};
      GLSurfaceTexture_Upload(&img, 1, nullptr, 0, &cpu, box != nullptr ? box : &whole);
   }

   /* All layers of a mip (one face of a plain cube) in client memory. */
   static std::vector<uint8_t> Read(GLSurface *s, uint32_t face, uint32_t mip)
   {
      GLSurfaceImage img = {s, face, mip};
      GLTransferBuffer t;
      SVGA3dSize size = MipSize(s, mip);
      // The first flag asks for client memory, so the result arrives in t.data;
      // ReadBackThroughThePooledPixelBuffer passes false there and gets a buffer name.
      EXPECT_TRUE(GLSurfaceTexture_PrepareTransfer(&img, &t, GLTRANSFER_READBACK, &size,
                                                   s->format, true, false));
      GLSurfaceTextureDownload(&img, &t, nullptr);
      std::vector<uint8_t> out((uint8_t *)t.data, (uint8_t *)t.data + t.byteSize);
      // The transfer memory belongs to the caller and is released under the GLTransient kind,
      // after its bytes were copied into the vector.
      QELMemMgr_Free(QELMemKind_GLTransient, t.data);
      return out;
   }
};

// One surface shape. For cubes, layers counts faces: 6 is a plain cube and 12 an array of two
// cubes.
struct RoundTrip {
   const char *name;
   uint32_t format, dimension, width, height, depth, mips, layers;
};

const RoundTrip kRoundTrips[] = {
   {"1D", SVGA3D_R8G8B8A8_UNORM, 1, 16, 1, 1, 3, 1},
   {"1DArray", SVGA3D_R8G8B8A8_UNORM, 1, 16, 1, 1, 2, 3},
   {"2DWithMips", SVGA3D_R8G8B8A8_UNORM, 2, 64, 32, 1, 7, 1},
   {"2DArray", SVGA3D_R8G8B8A8_UNORM, 2, 8, 4, 1, 2, 4},
   {"CubeFaces", SVGA3D_R8G8B8A8_UNORM, 4, 8, 8, 1, 2, 6},
   {"CubeArray", SVGA3D_R8G8B8A8_UNORM, 4, 4, 4, 1, 1, 12},
   {"3D", SVGA3D_R8G8B8A8_UNORM, 3, 8, 8, 4, 2, 1},
   {"BC1In2D", SVGA3D_BC1_UNORM, 2, 16, 16, 1, 1, 1},
   {"3DBC1AsArray", SVGA3D_BC1_UNORM, 3, 16, 16, 8, 1, 1},
   {"3DBC7Kept3D", SVGA3D_BC7_UNORM, 3, 16, 16, 4, 1, 1},
   {"YV12", SVGA3D_YV12, 2, 640, 480, 1, 1, 1},
   {"NV12", SVGA3D_NV12, 2, 640, 480, 1, 1, 1},
};

class GLSurfaceRoundTripTest
   : public GLSurfaceTransferTest,
     public ::testing::WithParamInterface<std::tuple<RoundTrip, bool>> {};

TEST_P(GLSurfaceRoundTripTest, EverySubresourceReadsBackWhatWasUploaded)
{
   const RoundTrip &c = std::get<0>(GetParam());
   if (std::get<1>(GetParam())) {
      StartManager();
   } else {
      // Turning texture storage off takes the other way of allocating levels, which the test name
      // shows as _PerLevel.
      StartManager({{"kesh.GL_ARB_texture_storage", "0"}});
   }
   GLSurface *s = Make(c.format, c.dimension, c.width, c.height, c.depth, c.mips, c.layers);
   ASSERT_NE(s, nullptr);
   ASSERT_NE(s->glName, 0u) << log->Text();
   // The slices of a volume lie inside one image through its depth, so one upload and one read
   // cover them all.
   uint32_t layers = c.dimension == 3 ? 1 : c.layers;
   // A read of a plain cube returns a single face, so each face needs its own read. A cube array
   // with 12 layers is read like other arrays.
   bool oneFace = c.dimension == 4 && c.layers == 6;
   for (uint32_t m = 0; m < c.mips; m++) {
      uint32_t pitch, slice;
      uint32_t bytes = Bytes(s, m, &pitch, &slice);
      // The planar formats hold a full-size luma plane and two chroma planes of a quarter size
      // each. At 640x480 with a 640-byte pitch that is 640 * 480 * 3 / 2 = 460800 bytes.
      if (c.format == SVGA3D_NV12) {
         bytes = pitch * MipSize(s, m).height * 3 / 2;
      } else if (c.format == SVGA3D_YV12) {
         bytes = pitch * MipSize(s, m).height * 3 / 2;
      }
      std::vector<std::vector<uint8_t>> sent;
      for (uint32_t f = 0; f < layers; f++) {
         // The seed differs between the layers of a mip, for example 66 for mip 1 layer 2. All
         // layers are uploaded before the first read, so an upload that lands in the wrong layer
         // shows up as a mismatch.
         sent.push_back(Pattern(bytes, m * 64 + f));
         Upload(s, f, m, sent.back());
      }
      EXPECT_EQ(kesh_glGetError(), (GLenum)GL_NO_ERROR);
      for (uint32_t f = 0; f < layers; f++) {
         std::vector<uint8_t> got = Read(s, f, m);
         size_t at = oneFace ? 0 : (size_t)f * bytes;
         ASSERT_GE(got.size(), at + bytes) << "mip " << m << " layer " << f;
         EXPECT_TRUE(std::equal(sent[f].begin(), sent[f].end(), got.begin() + at))
            << "mip " << m << " layer " << f;
         if (!oneFace) {
            break;   /* one read holds every layer */
         }
      }
      if (!oneFace && layers > 1) {
         std::vector<uint8_t> got = Read(s, 0, m);
         for (uint32_t f = 1; f < layers; f++) {
            // Layers follow one another without gaps. In the 8x4 RGBA8 array a layer is 128 bytes
            // at mip 0, so layer 3 starts at byte 384.
            EXPECT_TRUE(std::equal(sent[f].begin(), sent[f].end(), got.begin() + f * bytes))
               << "mip " << m << " layer " << f;
         }
      }
   }
}

// Twelve shapes times two storage modes give 24 tests, with names such as CubeFaces_PerLevel.
INSTANTIATE_TEST_SUITE_P(Shapes, GLSurfaceRoundTripTest,
                         ::testing::Combine(::testing::ValuesIn(kRoundTrips),
                                            ::testing::Values(true, false)),
                         [](const auto &info) {
                            return std::string(std::get<0>(info.param).name) +
                                   (std::get<1>(info.param) ? "_Immutable" : "_PerLevel");
                         });

TEST_F(GLSurfaceTransferTest, BoxesAreClippedToTheMip)
{
   StartManager();
   GLSurface *s = Make(SVGA3D_R8G8B8A8_UNORM, 2, 8, 8, 1, 1, 1);
   ASSERT_NE(s, nullptr);
   std::vector<uint8_t> zero(8 * 8 * 4, 0), ones(8 * 8 * 4, 0xFF);
   Upload(s, 0, 0, zero);
   // Starting at 6,6 in an 8x8 mip, a 4x4 box has room for 2x2 texels. The box further down starts
   // at x = 9, past the edge, and must change nothing.
   SVGA3dCopyBox partly = {6, 6, 0, 4, 4, 1, 0, 0, 0};
   Upload(s, 0, 0, ones, &partly);
   SVGA3dCopyBox outside = {9, 0, 0, 4, 4, 1, 0, 0, 0};
   Upload(s, 0, 0, ones, &outside);
   std::vector<uint8_t> got = Read(s, 0, 0);
   ASSERT_EQ(got.size(), 256u);
   for (uint32_t y = 0; y < 8; y++) {
      for (uint32_t x = 0; x < 8; x++) {
         uint8_t want = x >= 6 && y >= 6 ? 0xFF : 0;
         EXPECT_EQ(got[(y * 8 + x) * 4], want) << x << "," << y;
      }
   }
}

TEST_F(GLSurfaceTransferTest, UploadIntoMultisampledLandsInTheScratchTwin)
{
   StartManager();
   GLSurface *s = Make(SVGA3D_R8G8B8A8_UNORM, 2, 8, 8, 1, 1, 1, 4, GLSURF_BIND_RT);
   ASSERT_NE(s, nullptr);
   std::vector<uint8_t> bytes = Pattern(8 * 8 * 4, 3);
   Upload(s, 0, 0, bytes);
   ASSERT_NE(s->scratch, nullptr);
   // The uploaded bytes are looked for in the single-sampled scratch surface, which the upload
   // must have created.
   std::vector<uint8_t> got = Read(s->scratch, 0, 0);
   EXPECT_EQ(got, bytes);
}

TEST_F(GLSurfaceTransferTest, ReadBackThroughThePooledPixelBuffer)
{
   StartManager();
   GLSurface *s = Make(SVGA3D_R8G8B8A8_UNORM, 2, 16, 8, 1, 1, 1);
   ASSERT_NE(s, nullptr);
   std::vector<uint8_t> bytes = Pattern(16 * 8 * 4, 9);
   Upload(s, 0, 0, bytes);
   GLSurfaceImage img = {s, 0, 0};
   GLTransferBuffer t;
   SVGA3dSize size = {16, 8, 1};
   ASSERT_TRUE(GLSurfaceTexture_PrepareTransfer(&img, &t, GLTRANSFER_READBACK, &size,
                                                s->format, false, false));
   ASSERT_NE(t.bufferName, 0u);
   SVGA3dBox box = {0, 0, 0, 16, 8, 1};
   GLSurfaceTextureDownload(&img, &t, &box);
   // Mapping acts on whatever is bound to the pack target, so the transfer's buffer is bound
   // first. The mapped range starts at bufferOffset, hence p points at the first byte of this
   // transfer.
   GLState_BindBuffer(GLBUF_PIXEL_PACK, t.bufferName);
   const uint8_t *p = (const uint8_t *)kesh_glMapBufferRange(GL_PIXEL_PACK_BUFFER, t.bufferOffset,
                                                            t.byteSize, GL_MAP_READ_BIT);
   ASSERT_NE(p, nullptr);
   EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), p));
   kesh_glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
}

TEST_F(GLSurfaceTransferTest, SerializedMipHoldsEveryLayer)
{
   StartManager();
   GLSurface *s = Make(SVGA3D_R8G8B8A8_UNORM, 2, 4, 4, 1, 1, 3);
   ASSERT_NE(s, nullptr);
   std::vector<std::vector<uint8_t>> sent;
   for (uint32_t f = 0; f < 3; f++) {
      sent.push_back(Pattern(64, f + 1));
      Upload(s, f, 0, sent.back());
   }
   GLSurfaceImage img = {s, 2, 0};
   uint64_t offset = 0;
   uint8_t *buf = (uint8_t *)GLSurface_SerializeImage(&img, &offset);
   ASSERT_NE(buf, nullptr);
   // The buffer holds all three layers and the offset tells where the requested one starts: layer
   // 2 of 64-byte images is at 128.
   EXPECT_EQ(offset, 128u);
   EXPECT_TRUE(std::equal(sent[2].begin(), sent[2].end(), buf + offset));
   EXPECT_TRUE(std::equal(sent[0].begin(), sent[0].end(), buf));
   QELMemMgr_Free(QELMemKind_GLTransient, buf);
}

TEST_F(GLSurfaceTransferTest, ZeroFillInPiecesWithoutClearTexture)
{
   StartManager();
   ASSERT_FALSE(KESH_HAS(GL_ARB_clear_texture));   /* switched off by default */
   GLSurface *s = Make(SVGA3D_R8G8B8A8_UNORM, 2, 4096, 4096, 1, 1, 1);
   ASSERT_NE(s, nullptr);
   // Just four rows are marked, at 4000 to 4003 of 4096. They lie near the end, so a fill that
   // stops early leaves 0xFF behind.
   std::vector<uint8_t> ones(4096 * 4 * 4, 0xFF);
   SVGA3dCopyBox rows = {0, 4000, 0, 4096, 4, 1, 0, 0, 0};
   Upload(s, 0, 0, ones, &rows);
   uint64_t before = QELMemMgr_GetActiveBytes(QELMemKind_GLTransient);
   GLSurface_Zero(s);
   // The surface takes 4096 * 4096 * 4 bytes = 64 MiB, so 64 pieces average 1 MiB. The unchanged
   // transient byte count then shows that the staging memory was given back.
   EXPECT_EQ(glZeroFillPieces, 64u);
   EXPECT_EQ(QELMemMgr_GetActiveBytes(QELMemKind_GLTransient), before);
   // The filler 0x55 is neither the old content nor zero, so a read that delivers nothing cannot
   // pass.
   std::vector<uint8_t> got(4096 * 4 * 4, 0x55);
   SVGA3dSurfaceImage cpu = {SVGA3D_R8G8B8A8_UNORM, {4096, 4, 1}, 4096 * 4, 4096 * 16,
                             got.data()};
   SVGA3dBox box = {0, 4000, 0, 4096, 4, 1};
   GLSurfaceImage img = {s, 0, 0};
   GLSurfaceTexture_ReadPixels(&img, &cpu, 0, &box);
   EXPECT_EQ(got, std::vector<uint8_t>(got.size(), 0));
}

TEST_F(GLSurfaceTransferTest, ZeroFillClearsEachMipOnceWithClearTexture)
{
   StartManager({{"qel.gl.hasBuggyClearTexture", "0"}});
   ASSERT_TRUE(KESH_HAS(GL_ARB_clear_texture));
   GLSurface *s = Make(SVGA3D_R8G8B8A8_UNORM, 2, 16, 16, 1, 5, 1);
   ASSERT_NE(s, nullptr);
   std::vector<uint8_t> ones(16 * 16 * 4, 0xFF);
   Upload(s, 0, 0, ones);
   GLSurface_Zero(s);
   // Levels of 16, 8, 4, 2 and 1 texels make five clears, one per mip.
   EXPECT_EQ(glZeroFillPieces, 5u);
   EXPECT_EQ(Read(s, 0, 0), std::vector<uint8_t>(ones.size(), 0));
}

TEST_F(GLSurfaceTransferTest, ZeroFillOfAMultisampledDepthStencilClearsThroughAFramebuffer)
{
   StartManager();
   GLSurface *s = Make(SVGA3D_D24_UNORM_S8_UINT, 2, 16, 16, 1, 1, 1, 4, GLSURF_BIND_DS);
   ASSERT_NE(s, nullptr);
   ASSERT_NE(s->glName, 0u);
   GLManagerUtil_CheckError();
   GLSurface_Zero(s);
   EXPECT_EQ(glZeroFillPieces, 1u);
   EXPECT_EQ(kesh_glGetError(), (GLenum)GL_NO_ERROR);
}

TEST_F(GLSurfaceTransferTest, BufferZeroFillWithoutClearBufferObject)
{
   StartManager({{"kesh.GL_ARB_clear_buffer_object", "0"}});
   ASSERT_FALSE(KESH_HAS(GL_ARB_clear_buffer_object));
   const uint32_t size = 40u << 20;
   GLSurface *s = GLSurface_CreateSurface(4, SVGA3D_BUFFER, 0, 0, GLSURF_BIND_VB, 0, 1, 0, 0,
                                          size, 1, 1, 1, 0);
   ASSERT_NE(s, nullptr);
   // Created without Make, so the surface is put on the fixture's list by hand.
   made.push_back(s);
   std::vector<uint8_t> junk(size, 0xAB);
   kesh_glBindBuffer(GL_COPY_WRITE_BUFFER, s->glName);
   kesh_glBufferSubData(GL_COPY_WRITE_BUFFER, 0, size, junk.data());
   GLSurface_Zero(s);
   kesh_glBindBuffer(GL_COPY_WRITE_BUFFER, s->glName);
   kesh_glGetBufferSubData(GL_COPY_WRITE_BUFFER, 0, size, junk.data());
   kesh_glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
   // The raw bind to 0 went past the tracked state, so the record is brought in line with GL.
   glBufferBindings.rows[GLBUF_COPY_WRITE].name = 0;
   EXPECT_EQ(std::count(junk.begin(), junk.end(), 0), (ptrdiff_t)size);
}

}  // namespace

namespace {

TEST_F(GLSurfaceTransferTest, ZeroFillOfPlanarVideoLargerThanTheLimitWritesWholePlanes)
{
   // The limit of 4096 bytes is far below the 460800 bytes of the image, so the fill cannot be one
   // allocation and has to get through luma and chroma in parts.
   StartManager({{"qel.gl.maxClearAllocationSize", "4096"}});
   GLSurface *s = Make(SVGA3D_YV12, 2, 640, 480, 1, 1, 1);
   ASSERT_NE(s, nullptr);
   std::vector<uint8_t> ones(640 * 720, 0xFF);
   Upload(s, 0, 0, ones);
   GLSurface_Zero(s);
   std::vector<uint8_t> got = Read(s, 0, 0);
   ASSERT_GE(got.size(), ones.size());
   EXPECT_EQ(std::count(got.begin(), got.begin() + ones.size(), 0), (ptrdiff_t)ones.size());
}

}  // namespace
