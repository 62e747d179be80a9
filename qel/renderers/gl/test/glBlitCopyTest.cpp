/*
 * Blits and copies between GL surfaces on Mesa (llvmpipe) under the
 * test's own Xvfb, with GLManager_Init done: pixels read back after each
 * blit or copy and compared with the CPU reference on the same bytes.
 */
#include "glTexelFixture.h"

#include <stdio.h>

#include <string>
#include <vector>

#include "svga3dBlt.h"

using nvltest::GLTexelFixture;

namespace {

class GLBlitCopyTest : public GLTexelFixture {
protected:
   void SetUp() override
   {
      GLTexelFixture::SetUp();
      // The traces add up over calls, so they are cleared for each test and the expected counts
      // hold for that test alone.
      memset(&glCopyTrace, 0, sizeof glCopyTrace);
      GLBlit_ResetTrace();
   }
};

/* Copies through the two entry points, against the CPU reference. */
struct CopyCase {
   const char *name;
   uint32_t srcFormat, dstFormat, dimension;
   uint32_t width, height, depth;
   SVGA3dCopyBox box;
   bool throughBlt;       /* GLSurface_Blt, else GLSurface_CopyRegion */
   bool rawReference;     /* the stored bits, not a converted value */
   // These are the expected trace counts. They tell which path made the copy, which equal pixels
   // alone could not show; both are zero when the copy was drawn.
   uint32_t cpuConversions, imageCopies;
};

// The first two pairs share their bit layout, so the bits move by image copy. Swapping red and
// blue needs a conversion: a flat box can be drawn, while the box two slices deep goes through the
// CPU.
const CopyCase kCopies[] = {
   {"EqualFormatsByImageCopy", SVGA3D_R8G8B8A8_UNORM, SVGA3D_R8G8B8A8_UNORM, 2, 16, 16, 1,
    {4, 1, 0, 8, 5, 1, 2, 3, 0}, false, true, 0, 1},
   {"BitCompatiblePairByImageCopy", SVGA3D_R8G8B8A8_UNORM, SVGA3D_R8G8B8A8_UINT, 2, 16, 8, 1,
    {0, 0, 0, 16, 8, 1, 0, 0, 0}, false, true, 0, 1},
   {"ConvertingBlitDrawsTheSwap", SVGA3D_R8G8B8A8_UNORM, SVGA3D_B8G8R8A8_UNORM, 2, 16, 16, 1,
    {3, 2, 0, 9, 7, 1, 1, 5, 0}, true, false, 0, 0},
   {"DeepBoxOnlyTheCpuConverts", SVGA3D_R8G8B8A8_UNORM, SVGA3D_B8G8R8A8_UNORM, 3, 8, 8, 4,
    {1, 2, 1, 5, 4, 2, 2, 0, 2}, true, false, 1, 0},
};

class GLCopyTableTest : public GLBlitCopyTest, public ::testing::WithParamInterface<CopyCase> {};

TEST_P(GLCopyTableTest, LandsAsTheCpuReferenceSays)
{
   const CopyCase &c = GetParam();
   StartManager();
   GLSurface *src = Make(c.srcFormat, c.dimension, c.width, c.height, c.depth);
   GLSurface *dst = Make(c.dstFormat, c.dimension, c.width, c.height, c.depth);
   ASSERT_NE(src, nullptr);
   ASSERT_NE(dst, nullptr);
   // The destination is filled as well, so the reference can tell whether texels outside the box
   // survived.
   std::vector<uint8_t> sb = FillPattern(src, 0, 0, 1);
   std::vector<uint8_t> db = FillPattern(dst, 0, 0, 2);
   GLSurfaceImage si = {src, 0, 0}, di = {dst, 0, 0};
   if (c.throughBlt) {
      GLSurface_Blt(&si, &di, &c.box);
   } else {
      // CopyRegion takes two boxes where Blt takes one copy box. Both get the same extent, so
      // nothing is scaled.
      SVGA3dBox from = {c.box.srcx, c.box.srcy, c.box.srcz, c.box.w, c.box.h, c.box.d};
      SVGA3dBox to = {c.box.x, c.box.y, c.box.z, c.box.w, c.box.h, c.box.d};
      GLSurface_CopyRegion(&si, &di, &from, &to);
   }
   std::vector<uint8_t> expect;
   if (c.rawReference) {
      // A struct copy of the source posing with the destination's storage format makes Reference
      // see equal formats and move bits unchanged. With the true formats, UNORM to UINT would be
      // computed as a conversion of values.
      GLSurface raw = *src;
      raw.storageFormat = dst->storageFormat;
      expect = Reference(&raw, 0, sb, dst, 0, db, c.box);
   } else {
      expect = Reference(src, 0, sb, dst, 0, db, c.box);
   }
   EXPECT_EQ(Read(dst, 0, 0), expect) << log->Text();
   EXPECT_EQ(glCopyTrace.cpuConversions, c.cpuConversions);
   EXPECT_EQ(glCopyTrace.imageCopies, c.imageCopies);
}

INSTANTIATE_TEST_SUITE_P(Pairs, GLCopyTableTest, ::testing::ValuesIn(kCopies),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(GLBlitCopyTest, CpuFallbackReuploadsTheWholeDestinationMip)
{
   StartManager();
   GLSurface *src = Make(SVGA3D_R8G8B8A8_UNORM, 3, 8, 8, 4);
   GLSurface *dst = Make(SVGA3D_B8G8R8A8_UNORM, 3, 8, 8, 4);
   std::vector<uint8_t> sb = FillPattern(src, 0, 0, 3);
   std::vector<uint8_t> db = FillPattern(dst, 0, 0, 4);
   /* A texel outside the box that only a whole-mip upload rewrites from the read copy. */
   GLSurfaceImage si = {src, 0, 0}, di = {dst, 0, 0};
   // Only the 2 x 2 x 2 corner of an 8 x 8 x 4 volume is converted.
   SVGA3dCopyBox box = {0, 0, 0, 2, 2, 2, 0, 0, 0};
   GLSurface_Blt(&si, &di, &box);
   EXPECT_EQ(glCopyTrace.cpuConversions, 1u);
   // The rest of the mip must still hold db, which works only if the destination is read back
   // before the converted texels are merged and the whole mip is uploaded.
   EXPECT_EQ(Read(dst, 0, 0), Reference(src, 0, sb, dst, 0, db, box));
}

TEST_F(GLBlitCopyTest, BC1CopiesIntoSixtyFourBitTexelsButNotIntoOneHundredTwentyEight)
{
   StartManager();
   // A BC1 block takes 8 bytes, the size of one R16G16B16A16 texel, while an R32G32B32A32 texel
   // takes 16. Image copies between compressed and plain formats need equal sizes.
   GLSurface *bc1 = Make(SVGA3D_BC1_UNORM, 2, 16, 16, 1, 1, 1, 0, 0, 0, GLSURF_BIND_SR);
   GLSurface *u16 = Make(SVGA3D_R16G16B16A16_UINT, 2, 4, 4);
   GLSurface *u32 = Make(SVGA3D_R32G32B32A32_UINT, 2, 4, 4);
   std::vector<uint8_t> blocks = FillPattern(bc1, 0, 0, 5);
   /* Measured in the source's texels: 16 x 16 of BC1 are 4 x 4 blocks. */
   SVGA3dCopyBox box = {0, 0, 0, 16, 16, 1, 0, 0, 0};
   EXPECT_TRUE(GLSurface_CopyImageSubData(bc1, &bc1->glFormat, GL_TEXTURE_2D, u16,
                                          &u16->glFormat, GL_TEXTURE_2D, 0, 0, 1, 0, 0, &box));
   // The 16 blocks arrive byte for byte as 16 texels, 128 bytes in both images, with nothing
   // decoded.
   EXPECT_EQ(Read(u16, 0, 0), blocks);
   // Unequal block and texel sizes must be reported as false, so that a caller can turn to another
   // path.
   EXPECT_FALSE(GLSurface_CopyImageSubData(bc1, &bc1->glFormat, GL_TEXTURE_2D, u32,
                                           &u32->glFormat, GL_TEXTURE_2D, 0, 0, 1, 0, 0, &box));
}

struct StagingRun {
   const char *name;
   uint32_t boxWidth;
   uint32_t copies;
   // Bytes is the size of the last copy, not the total: the half-width run makes 64 copies of 128
   // bytes.
   uint64_t bytes;
};

// A row of 64 texels is 256 bytes. A box of full width leaves no gaps between rows, so 64 rows
// merge into 64 x 256 = 16384 bytes; at width 32 a gap of 128 bytes follows each row and nothing
// can merge.
const StagingRun kStagingRuns[] = {
   {"FullRowsMergeIntoOneCopy", 64, 1, 16384},
   {"HalfRowsCopyRowByRow", 32, 64, 128},
};

class GLStagingRunTest : public GLBlitCopyTest,
                         public ::testing::WithParamInterface<StagingRun> {};

TEST_P(GLStagingRunTest, CopiesBetweenStagingBuffersInMergedRuns)
{
   const StagingRun &r = GetParam();
   StartManager();
   GLSurface *a = Make(SVGA3D_R8G8B8A8_UNORM, 2, 64, 64, 1, 1, 1, GLSURF_USAGE_STAGING);
   GLSurface *b = Make(SVGA3D_R8G8B8A8_UNORM, 2, 64, 64, 1, 1, 1, GLSURF_USAGE_STAGING);
   // The calls below use glName as a buffer name, which holds only for surfaces kept in staging
   // storage.
   ASSERT_TRUE(a->storageFlags & STORAGE_STAGING);
   std::vector<uint8_t> src = Pattern(a->stagingSize, 6), zero(b->stagingSize, 0);
   kesh_glNamedBufferSubData(a->glName, 0, (GLsizeiptr)src.size(), src.data());
   // The target buffer is zeroed so that bytes in the gaps between rows have a known value; a
   // merge across the gaps would overwrite them.
   kesh_glNamedBufferSubData(b->glName, 0, (GLsizeiptr)zero.size(), zero.data());
   GLSurfaceImage ai = {a, 0, 0}, bi = {b, 0, 0};
   SVGA3dBox box = {0, 0, 0, r.boxWidth, 64, 1};
   GLSurface_StagedCopy(a, &ai, b, &bi, 1, &box, &box);
   EXPECT_EQ(glCopyTrace.bufferCopies, r.copies);
   EXPECT_EQ(glCopyTrace.lastCopyBytes, r.bytes);
   std::vector<uint8_t> got(b->stagingSize);
   kesh_glGetNamedBufferSubData(b->glName, 0, (GLsizeiptr)got.size(), got.data());
   for (uint32_t y = 0; y < 64; y++) {
      for (uint32_t x = 0; x < 256; x++) {
         // Here x counts bytes and the box counts texels, hence the factor of four. With width 32,
         // bytes 0-127 of a row are copied and 128-255 stay zero.
         uint8_t want = x < r.boxWidth * 4 ? src[y * 256 + x] : 0;
         ASSERT_EQ(got[y * 256 + x], want) << y << "," << x;
      }
   }
}

INSTANTIATE_TEST_SUITE_P(Boxes, GLStagingRunTest, ::testing::ValuesIn(kStagingRuns),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(GLBlitCopyTest, StagingToTextureCopiesNeverUseTheImageCopy)
{
   StartManager();
   GLSurface *st = Make(SVGA3D_R8G8B8A8_UNORM, 2, 16, 8, 1, 1, 1, GLSURF_USAGE_STAGING);
   GLSurface *tex = Make(SVGA3D_R8G8B8A8_UNORM, 2, 16, 8);
   std::vector<uint8_t> src = Pattern(st->stagingSize, 7);
   kesh_glNamedBufferSubData(st->glName, 0, (GLsizeiptr)src.size(), src.data());
   GLSurfaceImage si = {st, 0, 0}, ti = {tex, 0, 0};
   SVGA3dBox box = {0, 0, 0, 16, 8, 1};
   GLSurface_CopyRegion(&si, &ti, &box, &box);
   EXPECT_EQ(Read(tex, 0, 0), src);
   std::vector<uint8_t> back(st->stagingSize, 0);
   // Before the way back, the buffer is zeroed and the texture gets a new pattern. Otherwise the
   // second copy could pass on data left over from the first.
   kesh_glNamedBufferSubData(st->glName, 0, (GLsizeiptr)back.size(), back.data());
   FillPattern(tex, 0, 0, 8);
   GLSurface_CopyRegion(&ti, &si, &box, &box);
   kesh_glGetNamedBufferSubData(st->glName, 0, (GLsizeiptr)back.size(), back.data());
   EXPECT_EQ(back, Read(tex, 0, 0));
   // Staging surfaces are buffers, which glCopyImageSubData cannot address, so neither direction
   // may count an image copy.
   EXPECT_EQ(glCopyTrace.imageCopies, 0u);
}

TEST_F(GLBlitCopyTest, AnUnconvertiblePairEndsTheProgramUnlessSkipped)
{
   StartManager();
   /* The first of these formats that the CPU converters do not reach from RGBA8. */
   uint32_t target = SVGA3D_FORMAT_INVALID;
   // The target format is looked up at run time, so the test does not depend on which converters
   // exist. It fails below if the CPU can reach all four.
   for (uint32_t f : {SVGA3D_R9G9B9E5_SHAREDEXP, SVGA3D_R11G11B10_FLOAT, SVGA3D_BC4_UNORM,
                      SVGA3D_BC1_UNORM}) {
      if (!SVGA3dBlt_CanConvert(SVGA3D_R8G8B8A8_UNORM, (SVGA3dSurfaceFormat)f)) {
         target = f;
         break;
      }
   }
   ASSERT_NE(target, (uint32_t)SVGA3D_FORMAT_INVALID);
   GLSurface *src = Make(SVGA3D_R8G8B8A8_UNORM, 3, 8, 8, 4);
   GLSurface *dst = Make(target, 3, 8, 8, 4);
   std::vector<uint8_t> before = FillPattern(dst, 0, 0, 9);
   GLSurfaceImage si = {src, 0, 0}, di = {dst, 0, 0};
   // The box is two slices deep, which leaves the copy to the CPU converters, and the format was
   // chosen so that they cannot do it.
   SVGA3dCopyBox deep = {0, 0, 0, 4, 4, 2, 0, 0, 0};
   char text[128];
   snprintf(text, sizeof text, "GLManager: Unhandled blt: srcFormat=%d, destFormat=%d\n",
            SVGA3D_R8G8B8A8_UNORM, target);
   // The fast style forks without starting the program again, so the child still has the surfaces
   // and the manager set up above.
   GTEST_FLAG_SET(death_test_style, "fast");
   // The death happens in a child process. The parent goes on with its surfaces as they were and
   // can try the same blit again.
   EXPECT_DEATH(GLSurface_Blt(&si, &di, &deep), text);
   // The option is global and outlives this test's surfaces, so it is switched back right after
   // the one call that needs it.
   qelGlobals.config.qel_gl_skipNotImplementedBlt = true;
   GLSurface_Blt(&si, &di, &deep);
   qelGlobals.config.qel_gl_skipNotImplementedBlt = false;
   // Skipping means that nothing at all is written: the destination keeps the pattern it had
   // before.
   EXPECT_EQ(Read(dst, 0, 0), before);
}

/* The filter a framebuffer blit really uses. */
struct FilterCase {
   const char *name;
   uint32_t format;
   uint32_t asked, used;
};

// GL raises an error for a linear framebuffer blit of depth or integer data, so for those formats
// the requested filter has to give way to nearest.
const FilterCase kFilters[] = {
   {"NearestScalesByNearest", SVGA3D_R8G8B8A8_UNORM, GL_NEAREST, GL_NEAREST},
   {"LinearScalesByLinear", SVGA3D_R8G8B8A8_UNORM, GL_LINEAR, GL_LINEAR},
   {"DepthIsAlwaysNearest", SVGA3D_D32_FLOAT, GL_LINEAR, GL_NEAREST},
   {"IntegerIsAlwaysNearest", SVGA3D_R8G8B8A8_UINT, GL_LINEAR, GL_NEAREST},
};

class GLFilterTest : public GLBlitCopyTest, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(GLFilterTest, ScaledFramebufferBlit)
{
   const FilterCase &c = GetParam();
   StartManager();
   // A depth image is attached as depth-stencil and the others as colour, so the bind flags follow
   // the format.
   uint32_t bind = c.format == SVGA3D_D32_FLOAT ? GLSURF_BIND_DS | GLSURF_BIND_SR
                                                : GLSURF_BIND_SR | GLSURF_BIND_RT;
   GLSurface *src = Make(c.format, 2, 4, 4, 1, 1, 1, 0, 0, 0, bind);
   GLSurface *dst = Make(c.format, 2, 8, 8, 1, 1, 1, 0, 0, 0, bind);
   std::vector<uint8_t> sb = FillPattern(src, 0, 0, 10);
   // Pattern bytes read as floats could be NaN or lie outside the depth range, so depth gets the
   // values 0, 1/16 and so on up to 15/16, which a float stores exactly.
   if (c.format == SVGA3D_D32_FLOAT) {
      for (uint32_t i = 0; i < 16; i++) {
         float f = (float)i / 16.0f;
         memcpy(&sb[4 * i], &f, 4);
      }
      Fill(src, 0, 0, sb);
   }
   GLSurfaceImage si = {src, 0, 0}, di = {dst, 0, 0};
   SVGA3dBox from = {0, 0, 0, 4, 4, 1}, to = {0, 0, 0, 8, 8, 1};
   GLManagerUtil_CheckError();
   ASSERT_TRUE(GLSurface_BlitImages(&si, &di, &from, &to, c.asked));
   EXPECT_EQ(kesh_glGetError(), (GLenum)GL_NO_ERROR);
   EXPECT_EQ(glBlitTrace.fbFilter, c.used);
   // With nearest, one source texel fills 2 x 2 destination texels, so (5, 3) equals source (2, 1)
   // bit for bit. The linear case is checked through the trace alone.
   if (c.used == GL_NEAREST) {
      std::vector<uint8_t> got = Read(dst, 0, 0);
      for (uint32_t y = 0; y < 8; y++) {
         for (uint32_t x = 0; x < 8; x++) {
            ASSERT_EQ(memcmp(&got[(y * 8 + x) * 4], &sb[((y / 2) * 4 + x / 2) * 4], 4), 0)
               << x << "," << y;
         }
      }
   }
}

INSTANTIATE_TEST_SUITE_P(Formats, GLFilterTest, ::testing::ValuesIn(kFilters),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(GLBlitCopyTest, ScaledResolveUsesTheScaledResolveModes)
{
   StartManager();
   if (!KESH_HAS(GL_EXT_framebuffer_multisample_blit_scaled)) {
      GTEST_SKIP() << "no GL_EXT_framebuffer_multisample_blit_scaled";
   }
   // The source has four samples and the target is twice its size, so a single blit must both
   // resolve and scale. Core GL rejects that combination; the extension's two filters allow it.
   GLSurface *ms = Make(SVGA3D_R8G8B8A8_UNORM, 2, 8, 8, 1, 1, 1, 0, 4);
   GLSurface *dst = Make(SVGA3D_R8G8B8A8_UNORM, 2, 16, 16);
   GLSurfaceImage si = {ms, 0, 0}, di = {dst, 0, 0};
   SVGA3dBox from = {0, 0, 0, 8, 8, 1}, to = {0, 0, 0, 16, 16, 1};
   ASSERT_TRUE(GLSurface_BlitImages(&si, &di, &from, &to, GL_LINEAR));
   // A linear request maps to the nicest mode and a nearest one to the fastest, so the caller's
   // filter still decides the quality.
   EXPECT_EQ(glBlitTrace.fbFilter, (uint32_t)GL_SCALED_RESOLVE_NICEST_EXT);
   ASSERT_TRUE(GLSurface_BlitImages(&si, &di, &from, &to, GL_NEAREST));
   EXPECT_EQ(glBlitTrace.fbFilter, (uint32_t)GL_SCALED_RESOLVE_FASTEST_EXT);
}

TEST_F(GLBlitCopyTest, DrawBlitFromMipTwoSamplesThatLevelOnly)
{
   StartManager();
   GLSurface *src = Make(SVGA3D_R8G8B8A8_UNORM, 2, 16, 16, 1, 3);
   GLSurface *dst = Make(SVGA3D_R8G8B8A8_UNORM, 2, 8, 8);
   // Level m gets a flat red of 40 x (m + 1): 40, 80 and 120. The value read back therefore tells
   // which level was sampled.
   for (uint32_t m = 0; m < 3; m++) {
      std::vector<uint8_t> none;
      // Image sizes the vector for level m, whose contents are then overwritten entirely.
      Image(src, m, none);
      for (size_t i = 0; i < none.size(); i += 4) {
         none[i] = (uint8_t)(40 * (m + 1));
         none[i + 1] = 7;
         none[i + 2] = 200;
         none[i + 3] = 255;
      }
      Fill(src, 0, m, none);
   }
   GLSurfaceImage si = {src, 0, 2}, di = {dst, 0, 0};
   SVGA3dBox from = {0, 0, 0, 4, 4, 1}, to = {0, 0, 0, 8, 8, 1};
   ASSERT_TRUE(GLSurface_CompressBlitStretch(&si, &di, &from, &to, 1));
   EXPECT_EQ(glBlitTrace.minFilter, (uint32_t)GL_LINEAR_MIPMAP_NEAREST);
   // Equal minimum and maximum LOD pin the sampler to level 2, whatever level the scale of the
   // draw would select.
   EXPECT_EQ(glBlitTrace.minLOD, 2.0f);
   EXPECT_EQ(glBlitTrace.maxLOD, 2.0f);
   std::vector<uint8_t> got = Read(dst, 0, 0);
   for (size_t i = 0; i < got.size(); i += 4) {
      // Any share of level 0 or 1 would pull the value below 120.
      ASSERT_EQ(got[i], 120) << i;
   }
}

TEST_F(GLBlitCopyTest, ExactSRGBToUNORMCopiesTheStoredValues)
{
   StartManager();
   GLSurface *src = Make(SVGA3D_R8G8B8A8_UNORM_SRGB, 2, 8, 8);
   GLSurface *dst = Make(SVGA3D_R8G8B8A8_UNORM, 2, 8, 8);
   std::vector<uint8_t> sb = FillPattern(src, 0, 0, 11);
   GLSurfaceImage si = {src, 0, 0}, di = {dst, 0, 0};
   SVGA3dBox box = {0, 0, 0, 8, 8, 1};
   ASSERT_TRUE(GLSurfaceTextureCompressBlit(&si, &di, &box, &box, 1, GL_NEAREST, 0, 1, 0));
   // Sampling an sRGB texture normally converts to linear values. With decoding skipped the shader
   // sees the stored bytes, and the UNORM target keeps them as they are.
   EXPECT_EQ(glBlitTrace.srgbDecode, (uint32_t)GL_SKIP_DECODE_EXT);
   // The decode setting belongs to texture sampling, so the copy has to be a draw and not a
   // framebuffer blit.
   EXPECT_EQ(glBlitTrace.fbBlits, 0u);
   EXPECT_EQ(Read(dst, 0, 0), sb);
}

TEST_F(GLBlitCopyTest, StretchModeBitsChooseTheSRGBViewAndTheBiasDecode)
{
   StartManager();
   GLSurface *src = Make(SVGA3D_R8G8B8A8_UNORM, 2, 8, 8);
   GLSurface *dst = Make(SVGA3D_R8G8B8A8_UNORM, 2, 16, 16);
   FillPattern(src, 0, 0, 12);
   GLSurfaceImage si = {src, 0, 0}, di = {dst, 0, 0};
   SVGA3dBox from = {0, 0, 0, 8, 8, 1}, to = {0, 0, 0, 16, 16, 1};
   // Mode 2 writes through an sRGB view of the destination, with the plain program.
   ASSERT_TRUE(GLSurface_CompressBlitStretch(&si, &di, &from, &to, 2));
   EXPECT_TRUE(glBlitTrace.framebufferSRGB);
   EXPECT_EQ(glBlitTrace.program, 0);
   ASSERT_TRUE(GLSurface_CompressBlitStretch(&si, &di, &from, &to, 4));
   // The sRGB write switched on by the mode 2 blit must be off again here, while mode 4 selects a
   // different program instead.
   EXPECT_FALSE(glBlitTrace.framebufferSRGB);
   EXPECT_EQ(glBlitTrace.program, 9);
}

TEST_F(GLBlitCopyTest, NV12IntoNV12DrawsBothPlanesButNotOneTexelWide)
{
   StartManager();
   GLSurface *src = Make(SVGA3D_NV12, 2, 64, 32, 1, 1, 1, 0, 0, 0, GLSURF_BIND_SR);
   GLSurface *dst = Make(SVGA3D_NV12, 2, 64, 32, 1, 1, 1, 0, 0, 0, GLSURF_BIND_SR);
   // NV12 stores 64 x 32 luma bytes and then 16 rows of interleaved chroma, 48 rows of 64 bytes.
   // This is where the 3/2 and the 64 x 48 come from.
   std::vector<uint8_t> bytes = Pattern(64 * 32 * 3 / 2, 13);
   SVGA3dSurfaceImage cpu = {SVGA3D_NV12, {64, 32, 1}, 64, 64 * 48, bytes.data()};
   SVGA3dCopyBox whole = {0, 0, 0, 64, 32, 1, 0, 0, 0};
   GLSurfaceImage si = {src, 0, 0}, di = {dst, 0, 0};
   GLSurfaceTexture_Upload(&si, 1, nullptr, 0, &cpu, &whole);
   SVGA3dBox box = {0, 0, 0, 64, 32, 1};
   ASSERT_TRUE(GLSurface_DrawBlit(&si, &di, &box, &box, 1, GL_NEAREST,
                                  GLBLIT_KEY_SRC_NV12 | GLBLIT_KEY_DST_NV12));
   // Luma and chroma differ in size and channel count, so each plane takes a pass of its own.
   EXPECT_EQ(glBlitTrace.passes, 2u);
   GLSurfaceImage img = {dst, 0, 0};
   std::vector<uint8_t> got(bytes.size());
   GLSurface_ReadMipLayers(&img, got.data());
   EXPECT_EQ(got, bytes);
   // Chroma has half the luma's width, so a box one texel wide does not cover one whole chroma
   // column and the draw is refused.
   SVGA3dBox thin = {0, 0, 0, 1, 32, 1};
   EXPECT_FALSE(GLSurface_DrawBlit(&si, &di, &thin, &thin, 1, GL_NEAREST,
                                   GLBLIT_KEY_SRC_NV12 | GLBLIT_KEY_DST_NV12));
}

/* Only a copy between two planar images of one format draws the stacked planes whole. */
TEST_F(GLBlitCopyTest, APlainCopyBetweenTwoVideoFormatsStaysInsideItsBox)
{
   StartManager();
   GLSurface *src = Make(SVGA3D_YV12, 2, 64, 32, 1, 1, 1, 0, 0, 0, GLSURF_BIND_SR);
   GLSurface *dst = Make(SVGA3D_NV12, 2, 64, 32, 1, 1, 1, 0, 0, 0, GLSURF_BIND_SR);
   ASSERT_TRUE(src != nullptr && dst != nullptr);
   std::vector<uint8_t> from = Pattern(64 * 32 * 3 / 2, 15), before = Pattern(64 * 32 * 3 / 2, 16);
   SVGA3dCopyBox whole = {0, 0, 0, 64, 32, 1, 0, 0, 0};
   GLSurfaceImage si = {src, 0, 0}, di = {dst, 0, 0};
   SVGA3dSurfaceImage a = {SVGA3D_YV12, {64, 32, 1}, 64, 64 * 48, from.data()};
   SVGA3dSurfaceImage b = {SVGA3D_NV12, {64, 32, 1}, 64, 64 * 48, before.data()};
   GLSurfaceTexture_Upload(&si, 1, nullptr, 0, &a, &whole);
   GLSurfaceTexture_Upload(&di, 1, nullptr, 0, &b, &whole);
   SVGA3dBox box = {8, 8, 0, 16, 8, 1};
   ASSERT_TRUE(GLSurface_DrawBlit(&si, &di, &box, &box, 1, GL_NEAREST,
                                  GLBLIT_KEY_SRC_YV12 | GLBLIT_KEY_DST_NV12));
   EXPECT_EQ(glBlitTrace.program, 0);
   // The viewport is the image's 32 rows, not the 48 rows of the stacked planes, so this pair was
   // not drawn as a whole-plane copy.
   EXPECT_EQ(glBlitTrace.viewportHeight, 32);
   std::vector<uint8_t> got(before.size());
   GLSurface_ReadMipLayers(&di, got.data());
   for (uint32_t y = 0; y < 48; y++) {
      for (uint32_t x = 0; x < 64; x++) {
         // Rows 32-47 hold the chroma and count as outside the box, so they must be untouched too.
         // Texels inside the box are not compared.
         bool inside = y >= box.y && y < box.y + box.h && x >= box.x && x < box.x + box.w;
         if (!inside) {
            ASSERT_EQ(got[y * 64 + x], before[y * 64 + x]) << x << "," << y;
         }
      }
   }
}

TEST_F(GLBlitCopyTest, FlippedFramebufferBlitTurnsTheRowsOver)
{
   StartManager();
   GLSurface *src = Make(SVGA3D_R8G8B8A8_UNORM, 2, 4, 4);
   GLSurface *dst = Make(SVGA3D_R8G8B8A8_UNORM, 2, 4, 4);
   std::vector<uint8_t> sb = FillPattern(src, 0, 0, 14);
   GLSurfaceImage si = {src, 0, 0}, di = {dst, 0, 0};
   GLFBO *readFBO = nullptr, *drawFBO = nullptr;
   uint32_t mask = 0;
   // The blit below takes no framebuffers, only the mask, so the pair has to be bound first and
   // stay bound until it runs.
   GLFBO_BindCopyPair(&si, &readFBO, &di, &drawFBO, &mask, false);
   ASSERT_NE(readFBO, nullptr);
   ASSERT_NE(drawFBO, nullptr);
   EXPECT_EQ(mask, (uint32_t)GL_COLOR_BUFFER_BIT);
   SVGA3dSize size = {4, 4, 1};
   SVGA3dBox box = {0, 0, 0, 4, 4, 1};
   ASSERT_TRUE(GLSurface_FramebufferBlit(&si, &di, &size, &size, &box, &box, mask, GL_NEAREST,
                                         true));
   std::vector<uint8_t> got = Read(dst, 0, 0);
   for (uint32_t y = 0; y < 4; y++) {
      // A row is 4 texels of 4 bytes. Destination row 0 must equal source row 3, with the texels
      // within the row still in their order.
      EXPECT_EQ(memcmp(&got[y * 16], &sb[(3 - y) * 16], 16), 0) << y;
   }
}

TEST_F(GLBlitCopyTest, FilteredMinifyKeepsAFlatColour)
{
   StartManager();
   GLSurface *src = Make(SVGA3D_R8G8B8A8_UNORM, 2, 16, 16);
   GLSurface *dst = Make(SVGA3D_R8G8B8A8_UNORM, 2, 4, 4);
   std::vector<uint8_t> flat(16 * 16 * 4);
   for (size_t i = 0; i < flat.size(); i += 4) {
      flat[i] = 10;
      flat[i + 1] = 100;
      flat[i + 2] = 250;
      flat[i + 3] = 255;
   }
   Fill(src, 0, 0, flat);
   GLSurfaceImage si = {src, 0, 0}, di = {dst, 0, 0};
   SVGA3dBox from = {0, 0, 0, 16, 16, 1}, to = {0, 0, 0, 4, 4, 1};
   // Both axes shrink by four, so many source texels feed one result.
   ASSERT_TRUE(GLSurface_MinifyBlt(&si, &di, &from, &to));
   std::vector<uint8_t> got = Read(dst, 0, 0);
   // Averaging equal values must return that value exactly, so filter weights that do not add up
   // to one would darken or brighten the result. Only the first 64 bytes of flat are needed.
   EXPECT_EQ(got, std::vector<uint8_t>(flat.begin(), flat.begin() + got.size()));
}

TEST_F(GLBlitCopyTest, DetachingASurfaceForgetsTheFramebuffersThatHoldIt)
{
   StartManager();
   GLSurface *src = Make(SVGA3D_R8G8B8A8_UNORM, 2, 4, 4);
   GLSurface *dst = Make(SVGA3D_R8G8B8A8_UNORM, 2, 4, 4);
   GLSurface *other = Make(SVGA3D_R8G8B8A8_UNORM, 2, 4, 4);
   GLSurfaceImage si = {src, 0, 0}, di = {dst, 0, 0};
   GLFBO *readFBO = nullptr, *drawFBO = nullptr;
   uint32_t mask = 0;
   GLFBO_BindCopyPair(&si, &readFBO, &di, &drawFBO, &mask, false);
   ASSERT_EQ(glManager.currentReadFBO, readFBO);
   GLFBO_UnbindIfAttached(other, true, true);
   // A surface that is attached to neither framebuffer must leave both bindings alone, even with
   // both flags set.
   EXPECT_EQ(glManager.currentDrawFBO, drawFBO);
   GLFBO_UnbindIfAttached(src, false, true);
   // The source is attached only for reading, so a call that looks at the draw side alone finds
   // nothing to undo.
   EXPECT_EQ(glManager.currentReadFBO, readFBO);
   GLFBO_UnbindIfAttached(src, true, false);
   EXPECT_EQ(glManager.currentReadFBO, nullptr);
   // Once the read framebuffer is found to hold the surface, the draw binding is dropped with it,
   // although its own attachment is another surface.
   EXPECT_EQ(glManager.currentDrawFBO, nullptr);
   // The start value of -1 keeps a query that wrote nothing from passing as binding 0.
   GLint bound = -1;
   kesh_glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);
   EXPECT_EQ(bound, 0);
}

}  // namespace

namespace {

/* Video sources of one flat colour, drawn into RGBA against BT.601 computed here. */
struct VideoCase {
   const char *name;
   uint32_t format;
};

// The first two formats pack chroma between the luma bytes, one pair for two texels; the other two
// keep it in planes at half size on both axes.
const VideoCase kVideo[] = {
   {"UYVY", SVGA3D_UYVY},
   {"YUY2", SVGA3D_YUY2},
   {"NV12", SVGA3D_NV12},
   {"YV12", SVGA3D_YV12},
};

class GLVideoTest : public GLBlitCopyTest, public ::testing::WithParamInterface<VideoCase> {};

TEST_P(GLVideoTest, AFlatVideoColourBecomesItsBT601RGB)
{
   const VideoCase &c = GetParam();
   StartManager();
   const uint32_t w = 16, h = 8;
   const uint8_t Y = 120, U = 90, V = 200;
   std::vector<uint8_t> bytes;
   uint32_t pitch = w;
   switch (c.format) {
   case SVGA3D_UYVY:
      pitch = 2 * w;
      // Four bytes describe two texels that share U and V, hence half as many groups as texels and
      // a pitch of two bytes a texel.
      for (uint32_t i = 0; i < w * h / 2; i++) {
         bytes.insert(bytes.end(), {U, Y, V, Y});
      }
      break;
   case SVGA3D_YUY2:
      pitch = 2 * w;
      for (uint32_t i = 0; i < w * h / 2; i++) {
         bytes.insert(bytes.end(), {Y, U, Y, V});
      }
      break;
   case SVGA3D_NV12:
      bytes.assign(w * h, Y);
      // One U and V pair serves a square of 2 x 2 texels, so the chroma adds w x h / 4 pairs after
      // the luma.
      for (uint32_t i = 0; i < w * h / 4; i++) {
         bytes.insert(bytes.end(), {U, V});
      }
      break;
   default:
      /* Y, then the V plane, then the U plane. */
      bytes.assign(w * h, Y);
      bytes.insert(bytes.end(), w * h / 4, V);
      bytes.insert(bytes.end(), w * h / 4, U);
      break;
   }
   GLSurface *src = Make(c.format, 2, w, h, 1, 1, 1, 0, 0, 0, GLSURF_BIND_SR);
   GLSurface *dst = Make(SVGA3D_R8G8B8A8_UNORM, 2, w, h);
   ASSERT_NE(src, nullptr);
   ASSERT_NE(src->glName, 0u);
   SVGA3dSurfaceImage cpu = {(SVGA3dSurfaceFormat)c.format, {w, h, 1}, pitch,
                             (uint32_t)bytes.size(), bytes.data()};
   SVGA3dCopyBox whole = {0, 0, 0, w, h, 1, 0, 0, 0};
   GLSurfaceImage si = {src, 0, 0}, di = {dst, 0, 0};
   GLSurfaceTexture_Upload(&si, 1, nullptr, 0, &cpu, &whole);
   SVGA3dBox box = {0, 0, 0, w, h, 1};
   ASSERT_TRUE(GLSurfaceTextureCompressBlit(&si, &di, &box, &box, 1, GL_NEAREST, 0, 0, 0))
      << log->Text();
   EXPECT_GE(glBlitTrace.program, 17);
   auto clampByte = [](double v) { return v < 0 ? 0.0 : v > 255 ? 255.0 : v; };
   // For Y 120, U 90 and V 200 this gives y = 121.06, u = -38 and v = 72, and so red 236, green 77
   // and blue 44, rounded. None of the three reaches the clamp.
   double y = 1.164 * (Y - 16), u = U - 128.0, v = V - 128.0;
   double want[3] = {clampByte(y + 1.596 * v), clampByte(y - 0.391 * u - 0.813 * v),
                     clampByte(y + 2.018 * u)};
   std::vector<uint8_t> got = Read(dst, 0, 0);
   for (uint32_t t = 0; t < w * h; t++) {
      for (uint32_t k = 0; k < 3; k++) {
         ASSERT_NEAR(got[t * 4 + k], want[k], 2.0) << "texel " << t << " channel " << k;
      }
      // The source carries no alpha, so the conversion must write it as opaque.
      ASSERT_EQ(got[t * 4 + 3], 255);
   }
}

INSTANTIATE_TEST_SUITE_P(Sources, GLVideoTest, ::testing::ValuesIn(kVideo),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace

namespace {

TEST_F(GLBlitCopyTest, TheWindowBlitShowsTheSurfaceFirstRowAtTheTop)
{
   if (!nvltest::HaveProgram("xwd") || !nvltest::HaveProgram("compare")) {
      GTEST_SKIP() << "tools/bootstrap installs x11-apps and imagemagick";
   }
   StartManager();
   const uint32_t w = 32, h = 16;
   ASSERT_TRUE(GLHost_StartWindowSystem(nullptr));
   // A second X connection plays the owner of the host window, apart from the renderer's own
   // connection.
   Display *peer = XOpenDisplay(xvfb.name.c_str());
   ASSERT_NE(peer, nullptr);
   Window host = XCreateSimpleWindow(peer, DefaultRootWindow(peer), 0, 0, w, h, 0, 0, 0);
   XMapWindow(peer, host);
   // The server must have created the window before another connection refers to it by its id, and
   // XSync waits for that.
   XSync(peer, False);
   SWBWindow window = {};
   window.id = 6;
   window.hostWindow = host;
   window.destRect = {0, 0, (int32_t)w, (int32_t)h};
   window.pixelScale = 1;
   window.hostWindowWidth = w;
   window.hostWindowHeight = h;
   ASSERT_TRUE(GLHost_DefineWindow(&window, GLHOST_WINDOW_DEFINED));
   Window root, parent, *children = nullptr;
   unsigned int count = 0;
   // The renderer draws into a child that it creates inside the host window. Its id is found
   // through the window tree because the screenshot below is taken of the child.
   XQueryTree(peer, host, &root, &parent, &children, &count);
   ASSERT_EQ(count, 1u);
   Window sub = children[0];
   XFree(children);

   GLSurface *s = Make(SVGA3D_B8G8R8A8_UNORM, 2, w, h);
   std::vector<uint8_t> bgra = FillPattern(s, 0, 0, 15);
   SVGA3dBox box = {0, 0, 0, w, h, 1};
   SVGA3dSize size = {w, h, 1};
   ASSERT_TRUE(GLSurface_PresentToWindow(s->id, &window, &box, &box, &size, true, GL_NEAREST));
   GLHost_SwapBuffers(&window);
   // xwd reads the window from another process, so the GL commands must be finished and the
   // renderer's X requests handled by the server before it starts.
   kesh_glFinish();
   XSync(XConnection_GetConsoleDisplay(), False);

   /* Rows go up in the texture and down on the screen: the flip puts row 0 on top. */
   std::string ppm = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
   // PPM stores red, green and blue, so the BGRA bytes are reversed and alpha is dropped, as the
   // window shows none.
   for (size_t i = 0; i < bgra.size(); i += 4) {
      ppm += (char)bgra[i + 2];
      ppm += (char)bgra[i + 1];
      ppm += (char)bgra[i + 0];
   }
   nvltest::TempDir dir;
   std::string expected = dir.Join("expected.ppm"), shot = dir.Join("window.xwd");
   ASSERT_TRUE(nvltest::WriteFile(expected, ppm));
   std::string out;
   EXPECT_EQ(nvltest::RunShell("xwd -silent -display " + xvfb.name + " -id " +
                                  std::to_string(sub) + " -out " + shot, &out), 0)
      << out;
   // AE is the number of differing pixels. compare prints it to stderr, hence the redirection, and
   // the printed 0 is what the test checks instead of the exit status.
   nvltest::RunShell("compare -metric AE xwd:" + shot + " " + expected + " null: 2>&1", &out);
   EXPECT_EQ(out, "0");

   GLHost_MakeCurrent();
   GLHost_DestroyWindow(&window);
   GLHost_StopWindowSystem();
   // Closing this connection also destroys the host window, so it comes after the renderer has
   // given up its child window.
   XCloseDisplay(peer);
}

}  // namespace

namespace {

TEST_F(GLBlitCopyTest, ACompressedBlitWritesOnlyWholeBlocksOfAFlatDestination)
{
   StartManager();
   GLSurface *src = Make(SVGA3D_BC1_UNORM, 2, 8, 8, 1, 1, 1, 0, 0, 0, GLSURF_BIND_SR);
   GLSurface *dst = Make(SVGA3D_BC1_UNORM, 2, 16, 16, 1, 1, 1, 0, 0, 0, GLSURF_BIND_SR);
   // The volume and its source are BC7, to show that a destination with depth is turned down where
   // a flat one is accepted.
   GLSurface *vol = Make(SVGA3D_BC7_UNORM, 3, 16, 16, 4, 1, 1, 0, 0, 0, GLSURF_BIND_SR);
   GLSurface *src7 = Make(SVGA3D_BC7_UNORM, 2, 8, 8, 1, 1, 1, 0, 0, 0, GLSURF_BIND_SR);
   std::vector<uint8_t> sb = FillPattern(src, 0, 0, 16);
   std::vector<uint8_t> db = FillPattern(dst, 0, 0, 17);
   GLSurfaceImage si = {src, 0, 0}, di = {dst, 0, 0};
   SVGA3dBox from = {0, 0, 0, 8, 8, 1};
   // An x of 2 lies inside a 4 x 4 block. The call still returns true, but it must not write the
   // destination at all.
   SVGA3dBox unaligned = {2, 0, 0, 8, 8, 1};
   EXPECT_TRUE(GLSurfaceTextureCompressBlit(&si, &di, &from, &unaligned, 1, GL_NEAREST, 0, 0, 0));
   EXPECT_EQ(Read(dst, 0, 0), db);
   SVGA3dBox aligned = {4, 8, 0, 8, 8, 1};
   EXPECT_TRUE(GLSurfaceTextureCompressBlit(&si, &di, &from, &aligned, 1, GL_NEAREST, 0, 0, 0));
   /* Block (1, 2) of the 4-block rows now holds the source's first block. */
   std::vector<uint8_t> got = Read(dst, 0, 0);
   // Block rows are 4 blocks of 8 bytes, so block (1, 2) starts at (2 x 4 + 1) x 8 = 72. The 16
   // bytes compared are two blocks, the upper block row of the 8 x 8 source.
   EXPECT_EQ(memcmp(&got[(2 * 4 + 1) * 8], &sb[0], 16), 0);
   GLSurfaceImage s7 = {src7, 0, 0}, vi = {vol, 0, 0};
   // Unlike the unaligned box, a volume destination is reported as false.
   EXPECT_FALSE(GLSurfaceTextureCompressBlit(&s7, &vi, &from, &from, 1, GL_NEAREST, 0, 0, 0));
}

}  // namespace
