/*
 * CPU maps of GL surfaces, texture copies, mip generation and transfers
 * on Mesa (llvmpipe) under the test's own Xvfb, with GLManager_Init done.
 */
#include "glTexelFixture.h"

#include <string>
#include <vector>

#include "GLRenderer.h"

using nvltest::GLTexelFixture;

namespace {

// Exercises surface maps, copies, mip generation and pixel transfers on a live GL context, and
// judges them in two ways: by the bytes read back and by global trace counters that show which
// route the renderer took. Tests call StartManager before making surfaces, sometimes with a
// preference that turns a GL extension off to force a fallback route. They then fill a surface
// with a known pattern, run the operation, and compare the result with a copy kept on the CPU. The
// derived fixtures add parameters or multisampled surfaces. One separate fixture repeats a blit in
// a child process under a lowered GLSL version.
class GLMapTransferTest : public GLTexelFixture {
protected:
   void SetUp() override
   {
      // The traces are globals that outlive a test, so they are zeroed here. Without that, exact
      // counts such as one upload would include work from earlier tests.
      GLTexelFixture::SetUp();
      memset(&glMapTrace, 0, sizeof glMapTrace);
      memset(&glCopyTrace, 0, sizeof glCopyTrace);
      memset(&glRegionTrace, 0, sizeof glRegionTrace);
   }

   /* Maps a box of an image by the renderer's entry. */
   RenderOpsMappedImage Map(GLSurface *s, uint32_t face, uint32_t mip, const SVGA3dBox &box,
                            uint32_t flags)
   {
      // The id names the surface by number, not by pointer, with face doubling as the array layer.
      // The result struct is not initialised here, so tests that expect a null data pointer rely
      // on GLSurface_MapImage writing it for refused boxes too.
      RenderOpsImageId id = {s->id, face, mip};
      RenderOpsMappedImage m;
      GLSurface_MapImage(&id, &box, flags, &m);
      return m;
   }

   /* Row r of a mapped box (bytes of w texels of bpb bytes). */
   static const uint8_t *Row(const RenderOpsMappedImage &m, uint32_t r, uint32_t z = 0)
   {
      // The offsets are widened to size_t before multiplying, so a large row or slice index cannot
      // wrap in 32 bits. Rows must be reached through the reported pitch, which may exceed the
      // width of the box.
      return (const uint8_t *)m.info.data + (size_t)r * m.info.rowPitch +
             (size_t)z * m.info.slicePitch;
   }
};

TEST_F(GLMapTransferTest, DiscardMapReadsNothingAndUploadsTheBoxAtUnmap)
{
   StartManager();
   GLSurface *s = Make(SVGA3D_R8G8B8A8_UNORM, 2, 16, 8);
   std::vector<uint8_t> before = FillPattern(s, 0, 0, 1);
   SVGA3dBox box = {0, 0, 0, 16, 8, 1};
   // Discarding the whole image promises that all of the box will be written, so the old texels
   // need not be fetched. That is why zero downloads are expected here and one upload at unmap.
   RenderOpsMappedImage m = Map(s, 0, 0, box, GLBUFMAP_WRITE | GLBUFMAP_DISCARD_WHOLE);
   ASSERT_NE(m.info.data, nullptr);
   EXPECT_EQ(glMapTrace.downloads, 0u);
   std::vector<uint8_t> fresh = Pattern(16 * 8 * 4, 2);
   for (uint32_t r = 0; r < 8; r++) {
      // 16 texels of 4 bytes make a 64-byte source row, while the destination advances by the
      // mapped pitch.
      memcpy((uint8_t *)m.info.data + r * m.info.rowPitch, &fresh[r * 64], 64);
   }
   GLSurface_UnmapImage(&m);
   EXPECT_EQ(glMapTrace.uploads, 1u);
   EXPECT_EQ(Read(s, 0, 0), fresh);
   EXPECT_FALSE(glManager.mapState.active);
}

// The parameter says whether the driver's sub-image read may be used: true leaves the extension
// alone, false turns it off, so that the whole level has to be read to serve a small box.
class GLReadMapTest : public GLMapTransferTest, public ::testing::WithParamInterface<bool> {};

TEST_P(GLReadMapTest, ReadOnlyMapReadsTheBoxAndUploadsNothing)
{
   bool subImage = GetParam();
   if (subImage) {
      StartManager();
   } else {
      StartManager({{"kesh.GL_ARB_get_texture_sub_image", "0"}});
   }
   // After the format and dimension, Make takes width, height, depth, mip count and layer count.
   // Three layers are made so that mapping layer 1 would expose a read that ignored the layer.
   GLSurface *s = Make(SVGA3D_R8G8B8A8_UNORM, 2, 16, 8, 1, 1, 3);
   std::vector<uint8_t> bytes = FillPattern(s, 1, 0, 3);
   SVGA3dBox box = {3, 2, 0, 5, 4, 1};
   RenderOpsMappedImage m = Map(s, 1, 0, box, GLBUFMAP_READ);
   ASSERT_NE(m.info.data, nullptr);
   EXPECT_EQ(glMapTrace.downloads, 1u);
   // Both routes must hand back the same bytes, so only the trace can tell them apart.
   EXPECT_EQ(glMapTrace.lastWholeImage, !subImage);
   for (uint32_t r = 0; r < box.h; r++) {
      // The pattern is a tight copy of the 16-texel-wide level. The first mapped row therefore
      // starts at ((2 + 0) * 16 + 3) * 4 = 140 and is 5 * 4 = 20 bytes long.
      ASSERT_EQ(memcmp(Row(m, r), &bytes[((box.y + r) * 16 + box.x) * 4], box.w * 4), 0) << r;
   }
   GLSurface_UnmapImage(&m);
   EXPECT_EQ(glMapTrace.uploads, 0u);
}

INSTANTIATE_TEST_SUITE_P(SubImage, GLReadMapTest, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "BoxRead" : "WholeImage"; });

TEST_F(GLMapTransferTest, ABlockFormatMapPointsAtTheBoxsFirstBlock)
{
   // With sub-image reads off the whole level is fetched, so the returned pointer has to be moved
   // to the box in units of blocks, not texels.
   StartManager({{"kesh.GL_ARB_get_texture_sub_image", "0"}});
   GLSurface *s = Make(SVGA3D_BC1_UNORM, 2, 16, 16, 1, 1, 1, 0, 0, 0, GLSURF_BIND_SR);
   std::vector<uint8_t> blocks = FillPattern(s, 0, 0, 4);
   // BC1 blocks cover 4x4 texels, so x 8 and y 12 give block (2, 3), at byte 3 * 32 + 2 * 8 = 112.
   // The 8-texel width spans two blocks, hence the 16 bytes compared.
   SVGA3dBox box = {8, 12, 0, 8, 4, 1};
   RenderOpsMappedImage m = Map(s, 0, 0, box, GLBUFMAP_READ);
   ASSERT_NE(m.info.data, nullptr);
   /* Block (2, 3) of a 4-block row: 8-byte blocks, a 32-byte pitch. */
   EXPECT_EQ(memcmp(Row(m, 0), &blocks[3 * 32 + 2 * 8], 16), 0);
   GLSurface_UnmapImage(&m);
}

TEST_F(GLMapTransferTest, EmptyOrOutsideBoxesMapNothing)
{
   StartManager();
   GLSurface *s = Make(SVGA3D_R8G8B8A8_UNORM, 2, 16, 8, 1, 2);
   // Mip 1 of a 16x8 level is 8x4. The boxes fail in turn by zero width, by zero depth, by ending
   // at x 6 + 4 = 10 past the width of 8, and by starting at slice 1 of a level one slice deep.
   for (SVGA3dBox box : {SVGA3dBox{0, 0, 0, 0, 4, 1}, SVGA3dBox{0, 0, 0, 4, 4, 0},
                         SVGA3dBox{6, 0, 0, 4, 4, 1}, SVGA3dBox{0, 0, 1, 4, 4, 1}}) {
      RenderOpsMappedImage m = Map(s, 0, 1, box, GLBUFMAP_READ | GLBUFMAP_WRITE);
      EXPECT_EQ(m.info.data, nullptr) << box.x << " " << box.w << " " << box.d;
      // A refused map is still passed to unmap, so unmap must accept a null data pointer and do
      // nothing, which the zero upload count confirms.
      GLSurface_UnmapImage(&m);
   }
   EXPECT_EQ(glMapTrace.downloads, 0u);
   EXPECT_EQ(glMapTrace.uploads, 0u);
}

TEST_F(GLMapTransferTest, AClampedMipTakesNoWriteBack)
{
   StartManager();
   GLSurface *s = Make(SVGA3D_R8G8B8A8_UNORM, 2, 16, 16, 1, 3, 1, 0, 0,
                       GLSURF_MISC_RESOURCE_CLAMP);
   std::vector<uint8_t> before = FillPattern(s, 0, 0, 5);
   // A minimum LOD of 2 puts mips 0 and 1 of the three-level chain out of use. Mapping mip 0 still
   // has to yield writable memory, but what is written there is dropped at unmap.
   GLSurface_SetMinLOD(s, 2.0f);
   SVGA3dBox box = {0, 0, 0, 16, 16, 1};
   RenderOpsMappedImage m = Map(s, 0, 0, box, GLBUFMAP_WRITE | GLBUFMAP_DISCARD_WHOLE);
   ASSERT_NE(m.info.data, nullptr);
   memset(m.info.data, 0, 16 * 16 * 4);
   GLSurface_UnmapImage(&m);
   EXPECT_EQ(glMapTrace.uploads, 0u);
   EXPECT_EQ(Read(s, 0, 0), before);
}

// The surface is 64 texels wide, so its rows are 256 bytes. A range discard may be kept only if
// the box covers one unbroken run of bytes, because otherwise the gaps between its rows would lose
// their contents too.
struct StagingMapCase {
   const char *name;
   uint32_t width;
   bool keepsRangeDiscard;
};

// At width 64 the 16 rows join up into bytes 2048 to 6143. At width 32 bytes 128 to 255 of the
// rows lie outside the box and must survive, so the flag has to go.
const StagingMapCase kStagingMaps[] = {
   {"WholeRowsAreContiguous", 64, true},
   {"PartRowsAreNot", 32, false},
};

class GLStagingMapTest : public GLMapTransferTest,
                         public ::testing::WithParamInterface<StagingMapCase> {};

TEST_P(GLStagingMapTest, SixteenRowsOfALargerBuffer)
{
   const StagingMapCase &c = GetParam();
   StartManager();
   GLSurface *s = Make(SVGA3D_R8G8B8A8_UNORM, 2, 64, 64, 1, 1, 1, GLSURF_USAGE_STAGING);
   // The checks below hold only for a surface backed by a buffer, so the storage kind is confirmed
   // before mapping.
   ASSERT_TRUE(s->storageFlags & STORAGE_STAGING);
   SVGA3dBox box = {0, 8, 0, c.width, 16, 1};
   RenderOpsMappedImage m =
      Map(s, 0, 0, box, GLBUFMAP_WRITE | GLBUFMAP_DISCARD_RANGE | GLBUFMAP_DISCARD_WHOLE);
   ASSERT_NE(m.info.data, nullptr);
   EXPECT_EQ(m.info.rowPitch, 256u);
   EXPECT_EQ((glMapTrace.stagingFlags & GLBUFMAP_DISCARD_RANGE) != 0, c.keepsRangeDiscard);
   // The box covers 16 of the 64 rows, so discarding the whole buffer would destroy the others.
   // The flag must be dropped at both widths, although the caller asked for it.
   EXPECT_EQ(glMapTrace.stagingFlags & GLBUFMAP_DISCARD_WHOLE, 0u);
   memset(m.info.data, 0x5A, c.width * 4);
   GLSurface_UnmapImage(&m);
   uint8_t px[4] = {};
   // The box starts at row 8, so its first texel lies at byte 8 * 256 = 2048 of the buffer. Only
   // that texel is checked, as the memset covers just the first row.
   kesh_glGetNamedBufferSubData(s->glName, 8 * 256, 4, px);
   EXPECT_EQ(px[0], 0x5A);
}

INSTANTIATE_TEST_SUITE_P(Boxes, GLStagingMapTest, ::testing::ValuesIn(kStagingMaps),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(GLMapTransferTest, APoolBufferGrownToThirtyTwoMiBIsReleasedAtUnmap)
{
   StartManager();
   // 4096 * 2048 texels of 4 bytes are exactly 32 MiB, so this tests the boundary value itself: a
   // buffer of just that size is released, not kept for reuse.
   GLSurface *s = Make(SVGA3D_R8G8B8A8_UNORM, 2, 4096, 2048);
   SVGA3dBox box = {0, 0, 0, 4096, 2048, 1};
   RenderOpsMappedImage m = Map(s, 0, 0, box, GLBUFMAP_READ);
   ASSERT_NE(m.info.data, nullptr);
   // A read through client memory would leave the pool untouched, and the released state checked
   // after unmap would then prove nothing.
   ASSERT_NE(glManager.mapState.bufferName, 0u) << "the read went to client memory";
   EXPECT_GE(glTransferPool[GLTRANSFER_READBACK].capacity, 32u << 20);
   GLSurface_UnmapImage(&m);
   EXPECT_EQ(glTransferPool[GLTRANSFER_READBACK].name, 0u);
   EXPECT_EQ(glTransferPool[GLTRANSFER_READBACK].capacity, 0u);
}

TEST_F(GLMapTransferTest, ASoftwareConvertedFormatMapsInTheGuestLayout)
{
   StartManager({{"kesh.GL_ARB_es2_compatibility", "0"}});
   GLSurface *s = Make(SVGA3D_R5G6B5, 2, 8, 4);
   // If the format were stored natively, the rest would pass without converting a texel, so a
   // different storage format is a precondition.
   ASSERT_NE(s->storageFormat, (uint8_t)SVGA3D_R5G6B5);
   SVGA3dBox box = {0, 0, 0, 8, 4, 1};
   RenderOpsMappedImage w = Map(s, 0, 0, box, GLBUFMAP_WRITE | GLBUFMAP_DISCARD_WHOLE);
   ASSERT_NE(w.info.data, nullptr);
   // The pitch belongs to the guest's 16-bit texels, 8 * 2 = 16 bytes, and not to the wider stored
   // ones.
   EXPECT_EQ(w.info.rowPitch, 16u);
   std::vector<uint16_t> texels(32);
   for (uint32_t i = 0; i < 32; i++) {
      // The sum is cut to 16 bits on purpose. Texel 0 is 0xF800, full red. Texel 1 is 0xF800 +
      // 0x815 = 0x10015, which wraps to 0x0015: no red or green and a blue of 21.
      texels[i] = (uint16_t)(i * 2069u + 0xF800u);
   }
   memcpy(w.info.data, texels.data(), 64);
   GLSurface_UnmapImage(&w);
   std::vector<uint8_t> stored = Read(s, 0, 0);
   /* Red of the first texel, 0x1F, is stored as 255 in the wider layout. */
   EXPECT_EQ(stored[2], 255);
   RenderOpsMappedImage r = Map(s, 0, 0, box, GLBUFMAP_READ);
   ASSERT_NE(r.info.data, nullptr);
   // Widening each channel and narrowing it again must give back the exact bits, so the comparison
   // allows no rounding tolerance.
   EXPECT_EQ(memcmp(r.info.data, texels.data(), 64), 0);
   GLSurface_UnmapImage(&r);
}

TEST_F(GLMapTransferTest, MinimumLODBeyondTheChainStoresTheLastMipAndLeavesTheBase)
{
   StartManager();
   GLSurface *s = Make(SVGA3D_R8G8B8A8_UNORM, 2, 16, 16, 1, 4);
   GLSurface_SetMinLOD(s, 10.0f);
   // Four mips make 3 the last index, so the requested 10 is clamped to 3 when stored. The GL base
   // level still stays at 0, while the later request of 1.5 lies inside the chain and is rounded
   // down to base level 1.
   EXPECT_EQ(s->minLOD, 3.0f);
   GLint base = -1;
   // The parameter query reads whichever texture is bound to the target, so the surface has to be
   // bound first. The second query relies on that binding still being in place.
   GLSurfaceTexture_Bind(s);
   kesh_glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, &base);
   EXPECT_EQ(base, 0);
   GLSurface_SetMinLOD(s, 1.5f);
   kesh_glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, &base);
   EXPECT_EQ(base, 1);
}

TEST_F(GLMapTransferTest, PointMipmapsStretchEveryFaceDownAndModeZeroDoesNothing)
{
   StartManager();
   GLSurface *flat = Make(SVGA3D_R8G8B8A8_UNORM, 2, 8, 8, 1, 3);
   // Mode 0 must issue no blit. The trace is not reset afterwards, so the later count of 12
   // belongs entirely to the cube: 6 faces times 2 mips below the base.
   GLSurface_GenerateMipmaps(nullptr, flat, 0);
   EXPECT_EQ(glCopyTrace.stretchBlits, 0u);
   GLSurface *cube = Make(SVGA3D_R8G8B8A8_UNORM, 4, 8, 8, 1, 3, 6);
   ASSERT_NE(cube, nullptr);
   for (uint32_t f = 0; f < 6; f++) {
      std::vector<uint8_t> solid(8 * 8 * 4);
      for (size_t i = 0; i < solid.size(); i += 4) {
         // Red runs from 30 for face 0 to 180 for face 5, so a mip built from the wrong face shows
         // up in the first byte of its texels. Solid faces make the expected value independent of
         // which texel the point filter picks.
         solid[i] = (uint8_t)(30 * (f + 1));
         solid[i + 1] = 1;
         solid[i + 2] = 2;
         solid[i + 3] = 255;
      }
      Fill(cube, f, 0, solid);
   }
   GLSurface_GenerateMipmaps(nullptr, cube, 1);
   EXPECT_EQ(glCopyTrace.stretchBlits, 12u);
   for (uint32_t f = 0; f < 6; f++) {
      for (uint32_t m = 1; m < 3; m++) {
         std::vector<uint8_t> got = Read(cube, f, m);
         // An empty result would skip the loop below and pass without comparing anything.
         ASSERT_FALSE(got.empty());
         for (size_t i = 0; i < got.size(); i += 4) {
            ASSERT_EQ(got[i], 30 * (f + 1)) << "face " << f << " mip " << m;
         }
      }
   }
}

TEST_F(GLMapTransferTest, ACompressedSubBoxReadWithoutSubImageLeavesMemoryAlone)
{
   StartManager({{"kesh.GL_ARB_get_texture_sub_image", "0"}});
   GLSurface *s = Make(SVGA3D_BC1_UNORM, 2, 16, 16, 1, 1, 1, 0, 0, 0, GLSURF_BIND_SR);
   FillPattern(s, 0, 0, 6);
   // The whole level is 4x4 blocks of 8 bytes, 128 bytes in all. The 256 bytes of filler would
   // therefore also reveal a full-level read written in place of the refused sub-box.
   std::vector<uint8_t> memory(256, 0xAB);
   GLPixelTransfer t = {(uint64_t)(uintptr_t)memory.data(), 0, 0, 0, 0, 16, 0};
   // The box is aligned to blocks and covers 2x2 of them, matching the 16-byte row pitch in the
   // transfer. It is refused for covering part of the level, not for bad alignment.
   SVGA3dBox box = {4, 4, 0, 8, 8, 1};
   const uint32_t blocks[2] = {2, 2};
   GLSurfaceTexture_PackToPtr(&t, s, 0, 0, 1, &box, blocks);
   EXPECT_EQ(memory, std::vector<uint8_t>(256, 0xAB));
   std::string text = log->Text();
   // Both messages are matched literally, so changing their wording in the renderer breaks this
   // test.
   EXPECT_NE(text.find("GLSurfaceTexture_PackToPtr: slow fallback with 1 layers(s)."),
             std::string::npos);
   EXPECT_NE(text.find("GLSurfaceTexture_PackToPtr: Partial downloads of compressed textures "
                       "not supported."),
             std::string::npos);
}

// Which fields are checked depends on the call count: target1 applies when more than one call is
// expected, y and height only when there is a single call.
struct RegionCase {
   const char *name;
   uint32_t dimension, layers;
   uint32_t firstLayer, count;
   uint32_t calls, dims;
   uint32_t target0, target1;
   uint32_t y, height;
};

// Cube faces need one call each, and faces 2 and 3 are +Y and -Y in GL's order. In a 1D array the
// layer index is the y coordinate, so layers 1 and 2 become y 1 with height 2. A 2D array takes
// its layers as depth, in one 3D call.
const RegionCase kRegions[] = {
   {"CubeFacesTwoAndThreeAreTwoFaceCalls", 4, 6, 2, 2, 2, 2, GL_TEXTURE_CUBE_MAP_POSITIVE_Y,
    GL_TEXTURE_CUBE_MAP_NEGATIVE_Y, 0, 8},
   {"OneDArrayLayersAreRows", 1, 4, 1, 2, 1, 2, GL_TEXTURE_1D_ARRAY, 0, 1, 2},
   {"TwoDArrayLayersAreOneVolumeCall", 2, 4, 1, 3, 1, 3, GL_TEXTURE_2D_ARRAY, 0, 0, 8},
};

class GLRegionTest : public GLMapTransferTest, public ::testing::WithParamInterface<RegionCase> {
};

TEST_P(GLRegionTest, UploadIssuesTheCallsOfItsTarget)
{
   const RegionCase &c = GetParam();
   StartManager();
   uint32_t h = c.dimension == 1 ? 1 : 8;
   GLSurface *s = Make(SVGA3D_R8G8B8A8_UNORM, c.dimension, 8, h, 1, 1, c.layers);
   ASSERT_NE(s, nullptr);
   uint32_t layerBytes = 8 * h * 4;
   std::vector<uint8_t> data = Pattern((size_t)layerBytes * c.count, 7);
   // The slice pitch equals the size of one layer, so the layers lie back to back and layer i
   // starts at i * layerBytes. That is 32 bytes for the 1D case and 256 for the others.
   GLPixelTransfer t = {(uint64_t)(uintptr_t)data.data(), 0, 0, 0, 0, 32, layerBytes};
   SVGA3dBox box = {0, 0, 0, 8, h, 1};
   const uint32_t blocks[2] = {8, h};
   GLSurfaceTexture_UnpackFromPtr(&t, s, c.firstLayer, 0, c.count, &box, blocks);
   EXPECT_EQ(glRegionTrace.calls, c.calls);
   EXPECT_EQ(glRegionTrace.dims, c.dims);
   EXPECT_EQ(glRegionTrace.targets[0], c.target0);
   if (c.calls > 1) {
      EXPECT_EQ(glRegionTrace.targets[1], c.target1);
   } else {
      EXPECT_EQ(glRegionTrace.y, c.y);
      EXPECT_EQ(glRegionTrace.height, c.height);
   }
   // The trace proves the shape of the calls, but a call with the right shape could still carry
   // the wrong bytes, so the layers are read back as well.
   for (uint32_t i = 0; i < c.count; i++) {
      std::vector<uint8_t> got = Read(s, c.firstLayer + i, 0);
      EXPECT_EQ(got, std::vector<uint8_t>(data.begin() + (size_t)i * layerBytes,
                                          data.begin() + (size_t)(i + 1) * layerBytes))
         << "layer " << c.firstLayer + i;
   }
}

INSTANTIATE_TEST_SUITE_P(Targets, GLRegionTest, ::testing::ValuesIn(kRegions),
                         [](const auto &info) { return std::string(info.param.name); });

// The pitches describe the guest's layout in the buffer. When lands is false, the transfer must
// leave the texture exactly as it was.
struct BufferTransferCase {
   const char *name;
   uint32_t format;
   uint32_t rowPitch, slicePitch;
   SVGA3dBox box;
   bool lands;
   std::vector<std::pair<std::string, std::string>> prefs;
};

// A row pitch must hold a row of the box: 8 texels need 32 bytes, so 16 is refused, while 40 is
// just enough for 10. A slice pitch of 160 holds two 80-byte rows of the five needed. A box at x
// 12 with width 8 ends at 20, past the 16-texel level.
const BufferTransferCase kBufferTransfers[] = {
   {"PitchedRowsLand", SVGA3D_R8G8B8A8_UNORM, 80, 800, {2, 3, 0, 8, 5, 1}, true, {}},
   {"TallerSlicePitchLands", SVGA3D_R8G8B8A8_UNORM, 40, 400, {0, 0, 0, 10, 6, 1}, true, {}},
   {"ConvertedFormatLands", SVGA3D_R5G6B5, 24, 240, {1, 1, 0, 9, 4, 1}, true,
    {{"kesh.GL_ARB_es2_compatibility", "0"}}},
   {"RowPitchZeroIsRefused", SVGA3D_R8G8B8A8_UNORM, 0, 800, {0, 0, 0, 8, 5, 1}, false, {}},
   {"RowPitchBelowTheBoxIsRefused", SVGA3D_R8G8B8A8_UNORM, 16, 800, {0, 0, 0, 8, 5, 1}, false,
    {}},
   {"SlicePitchBelowTheBoxIsRefused", SVGA3D_R8G8B8A8_UNORM, 80, 160, {0, 0, 0, 8, 5, 1}, false,
    {}},
   {"BoxOutsideTheLevelIsRefused", SVGA3D_R8G8B8A8_UNORM, 80, 800, {12, 0, 0, 8, 5, 1}, false,
    {}},
};

class GLBufferTransferTest : public GLMapTransferTest,
                             public ::testing::WithParamInterface<BufferTransferCase> {};

TEST_P(GLBufferTransferTest, BufferToTextureAgainstTheCpuReference)
{
   const BufferTransferCase &c = GetParam();
   StartManager(c.prefs);
   GLSurface *buf = Make(SVGA3D_BUFFER, GLSURF_DIM_BUFFER, 4096, 1, 1, 1, 1, 0, 0, 0,
                         GLSURF_BIND_SR);
   ASSERT_NE(buf, nullptr);
   std::vector<uint8_t> guest = Pattern(4096, 8);
   kesh_glNamedBufferSubData(buf->glName, 0, 4096, guest.data());
   GLSurface *dst = Make(c.format, 2, 16, 16);
   std::vector<uint8_t> before = FillPattern(dst, 0, 0, 9);
   const uint32_t offset = 64;
   GLSurfaceImage di = {dst, 0, 0};
   GLSurface_TransferFromBuffer(buf, offset, c.rowPitch, c.slicePitch, &di, &c.box);
   std::vector<uint8_t> expect = before;
   if (c.lands) {
      // The CPU copier acts as the reference. It starts at the same buffer offset and uses the
      // same pitches as the GL transfer.
      SVGA3dSurfaceImage from = {(SVGA3dSurfaceFormat)c.format, {c.box.w, c.box.h, 1},
                                 c.rowPitch, c.slicePitch, guest.data() + offset};
      SVGA3dSurfaceImage to = Image(dst, 0, expect);
      // A copy box lists the destination corner first, then the size, then the source corner. The
      // source corner is zero because the offset already points at the first texel.
      SVGA3dCopyBox cb = {c.box.x, c.box.y, 0, c.box.w, c.box.h, 1, 0, 0, 0};
      SVGA3dSurface_CopyBox(&from, &to, &cb);
   }
   EXPECT_EQ(Read(dst, 0, 0), expect);
}

INSTANTIATE_TEST_SUITE_P(Pitches, GLBufferTransferTest, ::testing::ValuesIn(kBufferTransfers),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(GLMapTransferTest, FastWriteImageDeclinesRowsItCannotMergeIntoThirtyTwoCopies)
{
   StartManager();
   GLSurface *s = Make(SVGA3D_R8G8B8A8_UNORM, 2, 64, 64, 1, 1, 1, GLSURF_USAGE_STAGING);
   std::vector<uint8_t> cpu = Pattern(512 * 64, 10);
   // The source is 128 texels wide with a 512-byte pitch, against 256 in the staging buffer. Rows
   // are never adjacent on both sides, so they cannot be merged and cost one copy each.
   SVGA3dSurfaceImage img = {SVGA3D_R8G8B8A8_UNORM, {128, 64, 1}, 512, 512 * 64, cpu.data()};
   GLSurfaceImage at = {s, 0, 0};
   // 33 rows would need 33 copies, one over the limit. The call must decline before issuing any,
   // so that the caller can take another route with nothing half written.
   SVGA3dCopyBox tall = {0, 0, 0, 64, 33, 1, 0, 0, 0};
   EXPECT_FALSE(GLSurface_FastWriteImage(&img, s, &at, &tall));
   EXPECT_EQ(glCopyTrace.bufferCopies, 0u);
   SVGA3dCopyBox fits = {0, 0, 0, 64, 32, 1, 0, 0, 0};
   EXPECT_TRUE(GLSurface_FastWriteImage(&img, s, &at, &fits));
   EXPECT_EQ(glCopyTrace.bufferCopies, 32u);
   std::vector<uint8_t> got(256);
   // Reading the last row, at 31 * 256 = 7936 in the buffer and 31 * 512 = 15872 in the source,
   // shows that the two pitches were applied separately.
   kesh_glGetNamedBufferSubData(s->glName, 31 * 256, 256, got.data());
   EXPECT_EQ(memcmp(got.data(), &cpu[31 * 512], 256), 0);
}

TEST_F(GLMapTransferTest, ACubeCopyOfAllLevelsLandsFaceByFace)
{
   StartManager();
   GLSurface *a = Make(SVGA3D_R8G8B8A8_UNORM, 4, 8, 8, 1, 2, 6);
   GLSurface *b = Make(SVGA3D_R8G8B8A8_UNORM, 4, 8, 8, 1, 2, 6);
   std::vector<std::vector<uint8_t>> want;
   for (uint32_t f = 0; f < 6; f++) {
      for (uint32_t m = 0; m < 2; m++) {
         // The last arguments run from 20 to 31 without repeating, so a swapped face or mip is
         // noticed. The push order, with faces outside and mips inside, is what makes f * 2 + m
         // the right index below.
         want.push_back(FillPattern(a, f, m, 20 + f * 2 + m));
      }
   }
   GLSurface_CopyWhole(a, b);
   for (uint32_t f = 0; f < 6; f++) {
      for (uint32_t m = 0; m < 2; m++) {
         EXPECT_EQ(Read(b, f, m), want[f * 2 + m]) << f << " " << m;
      }
   }
}

/*
 * A host that looks like GLSL 1.50: the programs that need 4.00 are
 * missing. Mesa reads its version overrides once, at the process's first
 * context, and keeps them: the test runs in a fresh copy of this program
 * (a threadsafe death test), whatever ran before it here.
 */
class GLTexelGLSL150Test : public GLTexelFixture {
protected:
   /* The blit on the 1.50 host; exits 0 when it went as it should. */
   void BlitAndExit()
   {
      StartManager();
      // Confirms that the environment overrides took effect. On a host that still offered GLSL
      // 4.00 the blit would not be tested without its program.
      bool glsl150 = glManager.glsl400 == 0 && glManager.internalPrograms[9] == nullptr;
      GLSurface *src = Make(SVGA3D_R8G8B8A8_UNORM, 2, 8, 8);
      GLSurface *dst = Make(SVGA3D_R8G8B8A8_UNORM, 2, 16, 16);
      std::vector<uint8_t> before = FillPattern(dst, 0, 0, 11);
      GLSurfaceImage si = {src, 0, 0}, di = {dst, 0, 0};
      SVGA3dBox from = {0, 0, 0, 8, 8, 1}, to = {0, 0, 0, 16, 16, 1};
      /* The bias decode draws with a 4.00 program: the draw declines, the blit goes on. */
      GLBlit_ResetTrace();
      bool blit = GLSurface_CompressBlitStretch(&si, &di, &from, &to, 4);
      bool declined = glBlitTrace.passes == 0 && glBlitTrace.fbBlits == 1;
      bool changed = Read(dst, 0, 0) != before;
      // The parent matches this line against its pattern, so a failure shows which condition
      // broke. It goes to stderr, which is unbuffered, because _exit does not flush stdio.
      fprintf(stderr, "glsl150 %d blit %d declined %d changed %d\n", glsl150, blit, declined,
              changed);
      /* The server holds the status pipe open: stop it before leaving. */
      xvfb.process.Stop();
      _exit(glsl150 && blit && declined && changed ? 0 : 1);
   }
};

TEST_F(GLTexelGLSL150Test, ABlitWithoutItsProgramDeclines)
{
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   // The overrides must be set before EXPECT_EXIT, since the child inherits the environment when
   // it is started.
   setenv("MESA_GL_VERSION_OVERRIDE", "3.3COMPAT", 1);
   setenv("MESA_GLSL_VERSION_OVERRIDE", "150", 1);
   EXPECT_EXIT(BlitAndExit(), ::testing::ExitedWithCode(0),
               "glsl150 1 blit 1 declined 1 changed 1");
   // Cleared again so that later tests in this process, and children they start, do not inherit
   // the lowered versions.
   unsetenv("MESA_GL_VERSION_OVERRIDE");
   unsetenv("MESA_GLSL_VERSION_OVERRIDE");
}

}  // namespace

namespace {

TEST_F(GLMapTransferTest, FastReadOfABufferReadsTheByteRangeDirectly)
{
   StartManager();
   GLSurface *buf = Make(SVGA3D_BUFFER, GLSURF_DIM_BUFFER, 1024, 1, 1, 1, 1, 0, 0, 0,
                         GLSURF_BIND_SR);
   std::vector<uint8_t> bytes = Pattern(1024, 12);
   kesh_glNamedBufferSubData(buf->glName, 0, 1024, bytes.data());
   std::vector<uint8_t> cpu(512, 0xEE);
   SVGA3dSurfaceImage img = {SVGA3D_BUFFER, {512, 1, 1}, 512, 512, cpu.data()};
   GLSurfaceImage at = {buf, 0, 0};
   // 100 bytes from source offset 300 land at destination offset 16, filling bytes 16 to 115.
   // Bytes 15 and 116 are therefore the nearest neighbours that must keep their 0xEE filler.
   SVGA3dCopyBox box = {16, 0, 0, 100, 1, 1, 300, 0, 0};
   ASSERT_TRUE(GLSurface_FastReadImage(buf, &at, &img, &box));
   EXPECT_EQ(memcmp(&cpu[16], &bytes[300], 100), 0);
   EXPECT_EQ(cpu[15], 0xEE);
   EXPECT_EQ(cpu[116], 0xEE);
}

/* A multisampled array whose layers are cleared to their own colours. */
class GLMultisampledReadTest : public GLMapTransferTest {
protected:
   // Channels are either 0 or 255, so they survive the trip through float and the averaging of
   // equal samples exactly, and can be compared without a tolerance. The table also limits Cleared
   // to two layers.
   static constexpr uint8_t kColours[2][4] = {{0xFF, 0x00, 0xFF, 0xFF}, {0x00, 0xFF, 0x00, 0xFF}};

   GLSurface *Cleared(uint32_t layers)
   {
      GLSurface *s = Make(SVGA3D_R8G8B8A8_UNORM, 2, 16, 8, 1, 1, layers, 0, 4, 0, GLSURF_BIND_RT);
      // The host may grant a different sample count than the four requested. Returning null then
      // makes the calling test fail at its assertion, not go on with a surface that needs no
      // resolve.
      if (s == nullptr || s->sampleCount != 4) {
         return nullptr;
      }
      for (uint32_t l = 0; l < layers; l++) {
         GLTextureView *view = GLTextureView_GetForImage(GLVIEW_TYPE_RT, s, l, 0, false, false);
         // The clear acts on the bound draw framebuffer, so the view of this layer has to be bound
         // before it, once per layer.
         if (view == nullptr || GLFBO_BindView(view, GL_DRAW_FRAMEBUFFER) == nullptr) {
            return nullptr;
         }
         const GLfloat colour[4] = {kColours[l][0] / 255.0f, kColours[l][1] / 255.0f,
                                    kColours[l][2] / 255.0f, 1.0f};
         kesh_glClearBufferfv(GL_COLOR, 0, colour);
      }
      return s;
   }

   static void ExpectFlat(const uint8_t *p, size_t n, uint32_t layer, const char *what)
   {
      for (size_t i = 0; i < n; i++) {
         // A failing ASSERT returns from this helper alone, so the calling test carries on. The
         // pointer must be at the start of a texel, because i % 4 selects the channel.
         ASSERT_EQ(p[i], kColours[layer][i % 4]) << what << " layer " << layer << " byte " << i;
      }
   }
};

/* Reads of a box see the resolved texels of the box's own layer, whichever way they go. */
TEST_F(GLMultisampledReadTest, BoxReadsSeeTheResolvedTexelsOfTheirLayer)
{
   StartManager();
   GLSurface *s = Cleared(2);
   ASSERT_NE(s, nullptr);
   SVGA3dBox box = {3, 2, 0, 5, 4, 1};
   for (uint32_t layer = 0; layer < 2; layer++) {
      RenderOpsMappedImage m = Map(s, layer, 0, box, GLBUFMAP_READ);
      ASSERT_NE(m.info.data, nullptr);
      for (uint32_t r = 0; r < box.h; r++) {
         ExpectFlat(Row(m, r), box.w * 4, layer, "map");
      }
      GLSurface_UnmapImage(&m);
   }
   /* The fast read cannot: it leaves the read to the generic path, which maps as above. */
   std::vector<uint8_t> host(box.w * box.h * 4, 0xEE);
   SVGA3dSurfaceImage img = {
      SVGA3D_R8G8B8A8_UNORM, {box.w, box.h, 1}, box.w * 4, box.w * box.h * 4, host.data()};
   GLSurfaceImage at = {s, 0, 0};
   SVGA3dCopyBox copy = {0, 0, 0, box.w, box.h, 1, box.x, box.y, 0};
   EXPECT_FALSE(GLSurface_FastReadImage(s, &at, &img, &copy));
}

/* A whole read of a multisampled array holds every layer, each resolved in its place. */
TEST_F(GLMultisampledReadTest, TheSerialisedArrayHoldsEveryResolvedLayer)
{
   StartManager();
   GLSurface *s = Cleared(2);
   ASSERT_NE(s, nullptr);
   GLSurfaceImage img = {s, 1, 0};
   uint64_t offset = 0;
   uint8_t *buf = (uint8_t *)GLSurface_SerializeImage(&img, &offset);
   ASSERT_NE(buf, nullptr);
   // The image asked for is layer 1, yet the buffer holds the array from layer 0. The returned
   // offset, 16 * 8 * 4 = 512, locates the requested layer in it.
   EXPECT_EQ(offset, 16u * 8 * 4);
   ExpectFlat(buf, 16 * 8 * 4, 0, "serialised");
   ExpectFlat(buf + offset, 16 * 8 * 4, 1, "serialised");
   // The serialised buffer belongs to the caller and must be freed under this memory kind.
   QELMemMgr_Free(QELMemKind_GLTransient, buf);
}

TEST_F(GLMapTransferTest, ACopyWithinOneImageSurvivesOverlappingBoxes)
{
   StartManager();
   GLSurface *s = Make(SVGA3D_R8G8B8A8_UNORM, 2, 16, 16);
   std::vector<uint8_t> before = FillPattern(s, 0, 0, 13);
   /* Two texels right and one down: the boxes share most of their texels. */
   SVGA3dCopyBox box = {2, 1, 0, 12, 12, 1, 0, 0, 0};
   GLSurface_CopyWithinSubresource(s, 0, 0, &box);
   std::vector<uint8_t> expect = before;
   for (uint32_t y = 0; y < 12; y++) {
      // The expected image is built from the untouched snapshot, as if the source had been read in
      // full before writing. Source and destination share 10 * 11 = 110 of their 144 texels, so a
      // direct row-by-row copy could read texels it had already replaced.
      memcpy(&expect[((y + 1) * 16 + 2) * 4], &before[(y * 16) * 4], 12 * 4);
   }
   EXPECT_EQ(Read(s, 0, 0), expect);
}

/*
 * A WriteImage smaller than an NV12 level maps the whole level without
 * discarding it: the planes share the level's bytes, so only the box may
 * change and the rest of both planes is kept.
 */
TEST_F(GLMapTransferTest, PartialNv12WriteMapsTheWholeLevelAndKeepsTheRest)
{
   StartManager();
   GLSurface *s = Make(SVGA3D_NV12, GLSURF_DIM_2D, 16, 8);
   ASSERT_NE(s, nullptr);
   std::vector<uint8_t> before = FillPattern(s, 0, 0, 31);
   std::vector<uint8_t> hostBytes;
   SVGA3dSurfaceImage host = Image(s, 0, hostBytes);
   hostBytes = Pattern(hostBytes.size(), 32);
   // Assigning the pattern may replace the vector's storage, so the image's data pointer has to be
   // set again.
   host.data = hostBytes.data();
   // The 4x4 box goes from (8, 4) to (4, 2). The coordinates are even because NV12 chroma is
   // stored at half resolution: the box also changes two chroma rows, in bytes 4 to 7 of each.
   const SVGA3dCopyBox box = {4, 2, 0, 4, 4, 1, 8, 4, 0};
   // Filling the surface may itself have gone through a map, so the trace is cleared to cover the
   // write alone.
   memset(&glMapTrace, 0, sizeof glMapTrace);
   RenderOpsImageId id = {s->id, 0, 0};
   GLManager_WriteImage(&host, &id, 0, &box);

   std::vector<uint8_t> want = before;
   SVGA3dSurfaceImage expect = Image(s, 0, want);
   expect.data = want.data();
   SVGA3dSurface_CopyBox(&host, &expect, &box);
   EXPECT_EQ(Read(s, 0, 0), want);
   // The box and flag checks apply only if the write went through a mapped upload. The byte
   // comparison above holds whichever route was taken.
   if (glMapTrace.uploads != 0) {
      const SVGA3dBox &up = glMapTrace.lastUploadBox;
      EXPECT_EQ(up.w, 16u);
      EXPECT_EQ(up.h, 8u);
      EXPECT_EQ(glMapTrace.stagingFlags & RENDEROPS_MAP_DISCARD, 0u);
   }
}

}  // namespace
