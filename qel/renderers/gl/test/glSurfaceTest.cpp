/*
 * Surface records, texture storage and transfer buffers on Mesa
 * (llvmpipe) under the test's own Xvfb, with GLManager_Init done.
 */
#include "glSurfaceFixture.h"

#include <vector>

#include "GLSurface.h"

using nvltest::GLSurfaceFixture;

namespace {

// Exercises GL surfaces from creation to transfer. Most tests start the manager, make a surface
// through Make, which hands it to the base fixture for destruction, and then compare the surface
// record with what GL itself reports. The other tests cover pure calculations such as map bits and
// block interleaving, and run without a manager. Tests that change a glManager field put it back,
// and those that bind a buffer directly reset the matching row of glBufferBindings, because both
// are shared with the code under test.
class GLSurfaceTest : public GLSurfaceFixture {
protected:
   // The parameter order differs from GLSurface_CreateSurface, which takes the usage and flags
   // before the extents. Null is passed through, so each caller has to check the result.
   GLSurface *Make(uint32_t format, uint32_t dimension, uint32_t usage, uint32_t width,
                   uint32_t height, uint32_t depth, uint32_t mips, uint32_t layers,
                   uint32_t miscFlags = 0, uint32_t bindFlags = GLSURF_BIND_SR,
                   uint32_t samples = 0)
   {
      GLSurface *s = GLSurface_CreateSurface(7, format, dimension, usage, bindFlags, miscFlags,
                                             mips, samples, 0, width, height, depth, layers, 0);
      return Keep(s);
   }

   /* Extent GL reports for one level of the bound texture. */
   static void Level(uint32_t target, uint32_t level, GLint *w, GLint *h, GLint *d)
   {
      // The query reads whatever is bound to the target, so the caller binds first. A cube map has
      // to be asked through one of its face targets.
      kesh_glGetTexLevelParameteriv(target, level, GL_TEXTURE_WIDTH, w);
      kesh_glGetTexLevelParameteriv(target, level, GL_TEXTURE_HEIGHT, h);
      kesh_glGetTexLevelParameteriv(target, level, GL_TEXTURE_DEPTH, d);
   }
};

struct ShapeCase {
   const char *name;
   uint32_t format, dimension, width, height, depth, mips, layers;
   uint32_t target;                 /* what GL holds */
   // GL reports array layers as an extent: the height for 1D arrays and the depth for 2D arrays.
   // These do not shrink with the level, so 16 texels in 3 layers become 8 by 3 at level 1.
   GLint w0, h0, d0;                /* level 0 as GL sees it */
   GLint wLast, hLast, dLast;       /* the last level */
};

// Each extent halves per level and stops at 1, so 64x32 ends at 1x1 on level 6. The BC1 volume is
// held as a 2D array and keeps its 8 slices at level 1, while the true 3D texture goes from depth
// 4 to 1 over three levels. YV12 stacks its chroma below the luma in one texture, 480 * 3 / 2 =
// 720 rows.
const ShapeCase kShapes[] = {
   {"2D64x32With7Mips", SVGA3D_R8G8B8A8_UNORM, 2, 64, 32, 1, 7, 1, GL_TEXTURE_2D, 64, 32, 1, 1,
    1, 1},
   {"1DArray", SVGA3D_R8G8B8A8_UNORM, 1, 16, 1, 1, 2, 3, GL_TEXTURE_1D_ARRAY, 16, 3, 1, 8, 3, 1},
   {"2DArray", SVGA3D_R8G8B8A8_UNORM, 2, 8, 8, 1, 1, 4, GL_TEXTURE_2D_ARRAY, 8, 8, 4, 8, 8, 4},
   {"CubeFaces", SVGA3D_R8G8B8A8_UNORM, 4, 8, 8, 1, 2, 6, GL_TEXTURE_CUBE_MAP_POSITIVE_Z, 8, 8,
    1, 4, 4, 1},
   {"CubeArray", SVGA3D_R8G8B8A8_UNORM, 4, 8, 8, 1, 1, 12, GL_TEXTURE_CUBE_MAP_ARRAY, 8, 8, 12,
    8, 8, 12},
   {"3D", SVGA3D_R8G8B8A8_UNORM, 3, 8, 8, 4, 3, 1, GL_TEXTURE_3D, 8, 8, 4, 2, 2, 1},
   {"3DBC1AsArrayOf8Layers", SVGA3D_BC1_UNORM, 3, 16, 16, 8, 2, 1, GL_TEXTURE_2D_ARRAY, 16, 16,
    8, 8, 8, 8},
   {"3DBC7Kept3D", SVGA3D_BC7_UNORM, 3, 16, 16, 4, 1, 1, GL_TEXTURE_3D, 16, 16, 4, 16, 16, 4},
   {"YV12InOneTallTexture", SVGA3D_YV12, 2, 640, 480, 1, 1, 1, GL_TEXTURE_2D, 640, 720, 1, 640,
    720, 1},
   {"NV12LumaAsR8", SVGA3D_NV12, 2, 640, 480, 1, 1, 1, GL_TEXTURE_2D, 640, 480, 1, 640, 480, 1},
};

// Runs each shape with immutable storage and with levels defined one at a time; the expected
// extents are the same for both.
class GLSurfaceShapeTest : public GLSurfaceTest,
                           public ::testing::WithParamInterface<std::tuple<ShapeCase, bool>> {};

TEST_P(GLSurfaceShapeTest, DefinesEveryLevelAtItsExtent)
{
   const ShapeCase &c = std::get<0>(GetParam());
   bool storage = std::get<1>(GetParam());
   if (storage) {
      StartManager();
   } else {
      // Turns the extension off by its configuration key, which forces the path that defines each
      // level separately.
      StartManager({{"kesh.GL_ARB_texture_storage", "0"}});
   }
   GLSurface *s = Make(c.format, c.dimension, 0, c.width, c.height, c.depth, c.mips, c.layers);
   ASSERT_NE(s, nullptr) << log->Text();
   ASSERT_NE(s->glName, 0u) << log->Text();
   EXPECT_EQ(s->storageFlags & STORAGE_TEXTURE, STORAGE_TEXTURE);
   EXPECT_EQ(s->immutableStorage, storage ? 1 : 0);
   GLSurfaceTexture_Bind(s);
   // GL does not accept the cube map target itself in a level query, so a face is named. Using
   // positive Z rather than the first face shows that later faces were defined as well.
   uint32_t target = c.target == GL_TEXTURE_CUBE_MAP_POSITIVE_Z ? GL_TEXTURE_CUBE_MAP_POSITIVE_Z
                                                                : GLSurface_TextureTarget(s, 0);
   if (c.target != GL_TEXTURE_CUBE_MAP_POSITIVE_Z) {
      EXPECT_EQ(target, c.target);
   }
   GLint w, h, d;
   Level(target, 0, &w, &h, &d);
   EXPECT_EQ(w, c.w0);
   EXPECT_EQ(h, c.h0);
   EXPECT_EQ(d, c.d0);
   Level(target, c.mips - 1, &w, &h, &d);
   EXPECT_EQ(w, c.wLast);
   EXPECT_EQ(h, c.hLast);
   EXPECT_EQ(d, c.dLast);
   EXPECT_EQ(kesh_glGetError(), (GLenum)GL_NO_ERROR);
}

// Ten shapes with two storage modes make 20 tests.
INSTANTIATE_TEST_SUITE_P(Shapes, GLSurfaceShapeTest,
                         ::testing::Combine(::testing::ValuesIn(kShapes), ::testing::Values(true, false)),
                         [](const auto &info) {
                            // Test names may hold letters, digits and underscores, so the mode is
                            // appended with an underscore.
                            return std::string(std::get<0>(info.param).name) +
                                   (std::get<1>(info.param) ? "_Immutable" : "_PerLevel");
                         });

TEST_F(GLSurfaceTest, NV12GetsAHalfSizeRG8ChromaTexture)
{
   StartManager();
   GLSurface *s = Make(SVGA3D_NV12, 2, 0, 640, 480, 1, 1, 1);
   ASSERT_NE(s, nullptr);
   ASSERT_NE(s->chromaName, 0u);
   // Binds by name because the chroma plane is a second texture beside glName, which holds the
   // luma.
   kesh_glBindTexture(GL_TEXTURE_2D, s->chromaName);
   GLint w, h, d, fmt = 0;
   Level(GL_TEXTURE_2D, 0, &w, &h, &d);
   kesh_glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &fmt);
   // Chroma has half the luma resolution in both directions, and the two channels of RG8 hold its
   // two components.
   EXPECT_EQ(w, 320);
   EXPECT_EQ(h, 240);
   EXPECT_EQ(fmt, GL_RG8);
}

TEST_F(GLSurfaceTest, MultisampledSurfaceHasItsSamples)
{
   StartManager();
   GLSurface *s = Make(SVGA3D_R8G8B8A8_UNORM, 2, 0, 32, 16, 1, 1, 1, GLSURF_MISC_MULTISAMPLE,
                       GLSURF_BIND_RT, 4);
   ASSERT_NE(s, nullptr);
   EXPECT_EQ(GLSurface_TextureTarget(s, 0), (uint32_t)GL_TEXTURE_2D_MULTISAMPLE);
   GLSurfaceTexture_Bind(s);
   GLint samples = 0;
   kesh_glGetTexLevelParameteriv(GL_TEXTURE_2D_MULTISAMPLE, 0, GL_TEXTURE_SAMPLES, &samples);
   EXPECT_EQ(samples, 4);
   // The scratch surface is the single-sampled partner of a multisampled one, hence a sample count
   // of 0 and the plain 2D target.
   GLSurfaceTexture_EnsureScratch(s);
   ASSERT_NE(s->scratch, nullptr);
   EXPECT_EQ(s->scratch->sampleCount, 0u);
   EXPECT_EQ(GLSurface_TextureTarget(s->scratch, 0), (uint32_t)GL_TEXTURE_2D);
}

TEST_F(GLSurfaceTest, StagingSurfaceKeepsAllImagesInOneBuffer)
{
   StartManager();
   GLSurface *s = Make(SVGA3D_R8G8B8A8_UNORM, 2, GLSURF_USAGE_STAGING, 13, 7, 1, 3, 2);
   ASSERT_NE(s, nullptr);
   EXPECT_EQ(s->storageFlags & (STORAGE_STAGING | STORAGE_TEXTURE), STORAGE_STAGING);
   // At 4 bytes per texel the levels 13x7, 6x3 and 3x1 take 364, 72 and 12 bytes. That is 448 for
   // each layer and 896 for both.
   EXPECT_EQ(s->stagingSize, 896u);
   GLSurfacePitches p;
   // All layers of a level lie together before the next level starts. Level 1 begins at 2 * 364 =
   // 728, and its layer 1 follows 72 bytes later at 800.
   EXPECT_EQ(GLSurface_StagingOffset(s, 1, 1, 0, 0, 0, &p), 800u);
   EXPECT_EQ(p.rowPitch, 24u);
   EXPECT_EQ(p.slicePitch, 72u);
   GLint size = 0;
   // Asks GL for the size, since stagingSize is just what the record claims.
   kesh_glBindBuffer(GL_PIXEL_PACK_BUFFER, s->glName);
   kesh_glGetBufferParameteriv(GL_PIXEL_PACK_BUFFER, GL_BUFFER_SIZE, &size);
   kesh_glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
   // Keeps the cached binding equal to the direct unbind above.
   glBufferBindings.rows[GLBUF_PIXEL_PACK].name = 0;
   EXPECT_EQ(size, 896);
}

TEST_F(GLSurfaceTest, StagingBC1WithWholeBlocksUsesBlockRows)
{
   StartManager();
   GLSurface *s = Make(SVGA3D_BC1_UNORM, 2, GLSURF_USAGE_STAGING_UPLOAD, 16, 8, 1, 1, 1);
   ASSERT_NE(s, nullptr);
   ASSERT_EQ(s->storageFlags & STORAGE_STAGING, STORAGE_STAGING);
   // Texel positions are shifted right by 2 to get block positions, as BC1 blocks are 4x4 texels.
   EXPECT_EQ(s->blockShift, 2);
   EXPECT_EQ(s->bufferTarget, GL_PIXEL_UNPACK_BUFFER);
   GLSurfacePitches p;
   // Texel (4, 4) is block (1, 1). A row has 4 blocks of 8 bytes, so the offset is one row of 32
   // plus one block of 8. Two such rows make the 64 bytes checked below.
   EXPECT_EQ(GLSurface_StagingOffset(s, 0, 0, 4, 4, 0, &p), 32u + 8u);
   EXPECT_EQ(p.rowPitch, 32u);
   EXPECT_EQ(s->stagingSize, 64u);
}

// One condition under which a request for staging storage yields an ordinary texture.
struct StagingRefusal {
   const char *name;
   uint32_t format, width, height, miscFlags;
   bool disableKey;
};

class GLSurfaceStagingRefusalTest : public GLSurfaceTest,
                                    public ::testing::WithParamInterface<StagingRefusal> {};

TEST_P(GLSurfaceStagingRefusalTest, BecomesATexture)
{
   const StagingRefusal &c = GetParam();
   if (c.disableKey) {
      StartManager({{"qel.gl.disableStagingTexture", "TRUE"}});
   } else {
      StartManager();
   }
   // The refusal has to hold for each of the four staging usages, not just the plain one.
   for (uint32_t usage : {GLSURF_USAGE_STAGING, GLSURF_USAGE_STAGING_UPLOAD,
                          GLSURF_USAGE_STAGING_DOWNLOAD, GLSURF_USAGE_STAGING_COPY}) {
      GLSurface *s = Make(c.format, 2, usage, c.width, c.height, 1, 1, 1, c.miscFlags,
                          GLSURF_BIND_SR, c.miscFlags & GLSURF_MISC_MULTISAMPLE ? 4 : 0);
      ASSERT_NE(s, nullptr);
      // Masks both flags at once, so a surface that carried texture and staging storage together
      // would fail.
      EXPECT_EQ(s->storageFlags & (STORAGE_STAGING | STORAGE_TEXTURE), STORAGE_TEXTURE) << usage;
      EXPECT_NE(s->glName, 0u);
      EXPECT_EQ(s->stagingSize, 0u);
   }
}

// A width of 10 is two and a half BC1 blocks, which is what refuses the first row. The last row
// could be staged by its shape and is refused by the configuration key alone.
const StagingRefusal kRefusals[] = {
   {"BC1NotWholeBlocks", SVGA3D_BC1_UNORM, 10, 8, 0, false},
   {"Multisample", SVGA3D_R8G8B8A8_UNORM, 8, 8, GLSURF_MISC_MULTISAMPLE, false},
   {"Autogen", SVGA3D_R8G8B8A8_UNORM, 8, 8, GLSURF_MISC_AUTOGEN, false},
   {"DisabledByKey", SVGA3D_R8G8B8A8_UNORM, 8, 8, 0, true},
};

INSTANTIATE_TEST_SUITE_P(Refusals, GLSurfaceStagingRefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(GLSurfaceTest, TransferPoolGrowsToTheRequestAndWraps)
{
   StartManager();
   GLSurface *s = Make(SVGA3D_R8G8B8A8_UNORM, 2, 0, 64, 64, 1, 1, 1);
   ASSERT_NE(s, nullptr);
   GLSurfaceImage img = {s, 0, 0};
   GLTransferBuffer t;
   // Far larger than the 64x64 surface, since the transfer is sized by this argument and not by
   // the surface's extent.
   SVGA3dSize big = {1024, 5120, 1};   /* 20 MiB of 4-byte texels */
   ASSERT_TRUE(GLSurfaceTexture_PrepareTransfer(&img, &t, GLTRANSFER_READBACK, &big,
                                                SVGA3D_R8G8B8A8_UNORM, false, true));
   EXPECT_NE(t.bufferName, 0u);
   // A pooled transfer lives in a GL buffer, so there is a buffer name and an offset but no client
   // pointer.
   EXPECT_EQ(t.data, nullptr);
   EXPECT_EQ(t.bufferOffset, 0u);
   EXPECT_EQ(t.byteSize, 20u << 20);
   // The pool grew to the request exactly, so the transfer of 1 MiB below finds no room behind it
   // and starts again at offset 0.
   EXPECT_EQ(glTransferPool[GLTRANSFER_READBACK].capacity, 20u << 20);
   SVGA3dSize one = {1024, 256, 1};
   ASSERT_TRUE(GLSurfaceTexture_PrepareTransfer(&img, &t, GLTRANSFER_READBACK, &one,
                                                SVGA3D_R8G8B8A8_UNORM, false, true));
   EXPECT_EQ(t.bufferOffset, 0u);

   // Twenty-five texels are 100 bytes. The next transfer starts at the following multiple of 16,
   // which is 112.
   SVGA3dSize hundred = {25, 1, 1};
   uint32_t offsets[2];
   for (uint32_t &o : offsets) {
      ASSERT_TRUE(GLSurfaceTexture_PrepareTransfer(&img, &t, GLTRANSFER_UPLOAD, &hundred,
                                                   SVGA3D_R8G8B8A8_UNORM, false, false));
      EXPECT_EQ(t.byteSize, 100u);
      o = t.bufferOffset;
   }
   EXPECT_EQ(offsets[0], 0u);
   EXPECT_EQ(offsets[1], 112u);
   // The pools are separate: the large readback did not grow the upload pool, which has its
   // minimum size.
   EXPECT_EQ(glTransferPool[GLTRANSFER_UPLOAD].capacity, (uint32_t)GLTRANSFER_MIN_POOLED);
}

TEST_F(GLSurfaceTest, ClientMemoryWhenForcedOrCompressed)
{
   StartManager();
   GLSurface *bc = Make(SVGA3D_BC1_UNORM, 2, 0, 16, 16, 1, 1, 1);
   GLSurface *rgba = Make(SVGA3D_R8G8B8A8_UNORM, 2, 0, 16, 16, 1, 1, 4);
   ASSERT_NE(bc, nullptr);
   ASSERT_NE(rgba, nullptr);
   // BC1 has 4x4 blocks of 8 bytes here, which makes 128, and takes client memory without being
   // forced. The RGBA surface needs 16 * 16 * 4 = 1024 bytes per layer, or 4096 when its four
   // layers go together.
   struct {
      GLSurface *s;
      bool force, oneLayer;
      uint32_t bytes;
   } rows[] = {{bc, false, true, 128}, {rgba, true, true, 1024}, {rgba, true, false, 4096}};
   for (const auto &r : rows) {
      GLSurfaceImage img = {r.s, 0, 0};
      GLTransferBuffer t;
      SVGA3dSize size = {16, 16, 1};
      ASSERT_TRUE(GLSurfaceTexture_PrepareTransfer(&img, &t, GLTRANSFER_READBACK, &size,
                                                   r.s->format, r.force, r.oneLayer));
      EXPECT_EQ(t.bufferName, 0u);
      ASSERT_NE(t.data, nullptr);
      EXPECT_EQ(t.byteSize, r.bytes);
      // Client memory belongs to the caller after the call and is freed under the kind it was
      // allocated with.
      QELMemMgr_Free(QELMemKind_GLTransient, t.data);
   }
}

TEST_F(GLSurfaceTest, TransferBufferHintFollowsItsKind)
{
   StartManager();
   struct {
      uint32_t kind;
      GLint hint;
   } rows[] = {{0, GL_STREAM_READ}, {1, GL_STREAM_DRAW}, {2, GL_STATIC_DRAW}};
   for (const auto &r : rows) {
      uint32_t name = GLSurfaceTextureCreateTransferBuffer(r.kind, 4096);
      ASSERT_NE(name, 0u);
      GLint hint = 0, size = 0;
      // Any buffer can be queried through the copy-read target, which leaves the targets used for
      // drawing and pixel transfers alone.
      kesh_glBindBuffer(GL_COPY_READ_BUFFER, name);
      kesh_glGetBufferParameteriv(GL_COPY_READ_BUFFER, GL_BUFFER_USAGE, &hint);
      kesh_glGetBufferParameteriv(GL_COPY_READ_BUFFER, GL_BUFFER_SIZE, &size);
      kesh_glBindBuffer(GL_COPY_READ_BUFFER, 0);
      glBufferBindings.rows[GLBUF_COPY_READ].name = 0;
      EXPECT_EQ(hint, r.hint) << r.kind;
      EXPECT_EQ(size, 4096);
      // Deletion goes through the state code and not straight to GL, so that cached bindings of
      // the name can be dropped.
      GLState_DeleteBuffer(&name);
   }
}

// Several rows ask for more than one purpose and so fix the precedence: vertex before index use,
// staging before the constant-buffer flag, and the atomic-counter flag before the constant-buffer
// flag.
TEST_F(GLSurfaceTest, BufferSurfacesBindByWhatTheyAreFor)
{
   StartManager();
   struct {
      uint32_t usage, bindFlags, miscFlags, target;
   } rows[] = {
      {0, GLSURF_BIND_IB | GLSURF_BIND_VB, 0, GL_ARRAY_BUFFER},
      {0, GLSURF_BIND_IB, 0, GL_ELEMENT_ARRAY_BUFFER},
      {GLSURF_USAGE_STAGING, GLSURF_BIND_CB, 0, GL_COPY_READ_BUFFER},
      {GLSURF_USAGE_STAGING_COPY, 0, 0, GL_COPY_WRITE_BUFFER},
      {0, GLSURF_BIND_CB, 0, GL_UNIFORM_BUFFER},
      {0, GLSURF_BIND_SO, 0, GL_TRANSFORM_FEEDBACK_BUFFER},
      {0, GLSURF_BIND_TB, 0, GL_PIXEL_UNPACK_BUFFER},
      {0, GLSURF_BIND_CB, GLSURF_MISC_ATOMIC_COUNTER, GL_ATOMIC_COUNTER_BUFFER},
   };
   for (const auto &r : rows) {
      GLSurface *s = GLSurface_CreateSurface(3, SVGA3D_BUFFER, 0, r.usage, r.bindFlags,
                                             r.miscFlags, 1, 0, 0, 256, 1, 1, 1, 0);
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(s->bufferTarget, r.target) << r.bindFlags;
      // Buffers carry neither storage flag, even when they are made with a staging usage.
      EXPECT_EQ(s->storageFlags, 0);
      // The stream-output fields start with values that no capture yields: stream numbers end at
      // 3, and 0x500 is not a primitive type.
      EXPECT_EQ(s->soQuery, 0xFFFFFFFFu);
      EXPECT_EQ(s->soPrimitive, 0x500);
      EXPECT_EQ(s->soStream, 0xFF);
      // These surfaces bypass Make and so are not kept for TearDown; each row destroys its own.
      GLSurface_Destroy(s);
   }
}

TEST_F(GLSurfaceTest, SizesOfCubesAndCubeArrays)
{
   StartManager();
   GLSurface *cube = Make(SVGA3D_R8G8B8A8_UNORM, 4, 0, 8, 8, 1, 1, 6);
   GLSurface *cubes = Make(SVGA3D_R8G8B8A8_UNORM, 4, 0, 8, 8, 1, 1, 12);
   ASSERT_NE(cube, nullptr);
   ASSERT_NE(cubes, nullptr);
   uint64_t all, offset;
   // A face of a plain cube is an image of its own, so face 3 spans 8 * 8 * 4 = 256 bytes at
   // offset 0.
   GLSurfaceImage a = {cube, 3, 0};
   EXPECT_EQ(GLSurface_LayerSpan(&a, &all, &offset), 256u);
   EXPECT_EQ(all, 256u);
   EXPECT_EQ(offset, 0u);
   // A cube array is one image with 12 layers, so face 3 starts 3 * 256 = 768 bytes into it.
   GLSurfaceImage b = {cubes, 3, 0};
   EXPECT_EQ(GLSurface_LayerSpan(&b, &all, &offset), 256u);
   EXPECT_EQ(all, 12u * 256u);
   EXPECT_EQ(offset, 3u * 256u);
   // A face number past the sixth falls back to the first face. Wrapping would have given negative
   // X.
   EXPECT_EQ(GLSurface_TextureTarget(cube, 7), (uint32_t)GL_TEXTURE_CUBE_MAP_POSITIVE_X);
   EXPECT_EQ(GLSurface_TextureTarget(cube, 5), (uint32_t)GL_TEXTURE_CUBE_MAP_NEGATIVE_Z);
}

TEST_F(GLSurfaceTest, YV12HeightIsClampedToTheTextureLimitOnce)
{
   StartManager();
   int32_t saved = glManager.maxTextureSize;
   // Lowered so that the expected height does not depend on the driver's real limit.
   glManager.maxTextureSize = 4096;
   GLSurface *a = Make(SVGA3D_YV12, 2, 0, 16, 3000, 1, 1, 1);
   GLSurface *b = Make(SVGA3D_YV12, 2, 0, 16, 3000, 1, 1, 1);
   // Restored before the assertions, since a failing ASSERT leaves the function at once.
   glManager.maxTextureSize = saved;
   ASSERT_NE(a, nullptr);
   ASSERT_NE(b, nullptr);
   // YV12 needs one and a half times its height in texture rows. For 3000 that is 4500, above
   // 4096; the largest height that fits is 4096 * 2 / 3 = 2730, which takes 4095 rows.
   EXPECT_EQ(a->height, 2730u);
   EXPECT_EQ(b->height, 2730u);
   std::string text = log->Text();
   const std::string line = "GLSurface_CreateSurface: Clamping YV12 surface height.";
   size_t first = text.find(line);
   // Searches again behind the first hit, so a warning repeated for the second surface fails the
   // test.
   EXPECT_EQ(text.find(line, first == std::string::npos ? 0 : first + 1), std::string::npos);
}

TEST_F(GLSurfaceTest, StoredFormats)
{
   StartManager();
   // The depth flag decides typeless formats: the same R32 request is stored as a depth or a
   // colour format. The formats that view one part of a depth-stencil pair are stored as the whole
   // pair.
   struct {
      uint32_t format;
      bool depth;
      uint32_t stored;
   } rows[] = {
      {SVGA3D_R32_TYPELESS, true, SVGA3D_D32_FLOAT},
      {SVGA3D_R32_TYPELESS, false, SVGA3D_R32_FLOAT},
      {SVGA3D_R16_TYPELESS, true, SVGA3D_D16_UNORM},
      {SVGA3D_X24_G8_UINT, false, SVGA3D_D24_UNORM_S8_UINT},
      {SVGA3D_R32_FLOAT_X8X24, false, SVGA3D_D32_FLOAT_S8X24_UINT},
      {SVGA3D_BC6H_TYPELESS, false, SVGA3D_BC6H_UF16},
      {SVGA3D_Z_D15S1, false, SVGA3D_Z_D24S8},
      {SVGA3D_R8G8B8A8_UNORM, false, SVGA3D_R8G8B8A8_UNORM},
   };
   for (const auto &r : rows) {
      EXPECT_EQ(GLSurface_GetStorageFormat(r.format, r.depth), r.stored) << r.format;
   }
   // Native 5-6-5 storage depends on this capability; without it the format is widened to 32 bits.
   // The checks in between do not return early, so the old value is put back in any case.
   uint8_t saved = glManager.hasES2Compatibility;
   glManager.hasES2Compatibility = 0;
   EXPECT_EQ(GLSurface_GetStorageFormat(SVGA3D_R5G6B5, false), (uint32_t)SVGA3D_X8R8G8B8);
   glManager.hasES2Compatibility = 1;
   EXPECT_EQ(GLSurface_GetStorageFormat(SVGA3D_R5G6B5, false), (uint32_t)SVGA3D_R5G6B5);
   glManager.hasES2Compatibility = saved;
   EXPECT_EQ(GLSurface_CompressedClass(SVGA3D_BC3_UNORM_SRGB), 1u);
   EXPECT_EQ(GLSurface_CompressedClass(SVGA3D_BC5_SNORM), 2u);
   EXPECT_EQ(GLSurface_CompressedClass(SVGA3D_BC7_UNORM), 0u);
}

TEST(GLSurfaceVtc, GroupsFourSlicesBlockByBlock)
{
   /* 2 block positions, 5 slices, 1-byte blocks: slice z position p holds 10z + p. */
   std::vector<uint8_t> data;
   for (uint8_t z = 0; z < 5; z++) {
      for (uint8_t p = 0; p < 2; p++) {
         data.push_back((uint8_t)(10 * z + p));
      }
   }
   // Reorders in place. The first four slices are grouped per block position, 0 10 20 30 and then
   // 1 11 21 31. The fifth slice does not fill a group and keeps its order, 40 41.
   GLSurface_InterleaveVtcBlocks(data.data(), 2, 1, 5, 1);
   std::vector<uint8_t> want = {0, 10, 20, 30, 1, 11, 21, 31, 40, 41};
   EXPECT_EQ(data, want);
}

}  // namespace

namespace {

TEST(GLSurfaceBufferMap, AccessBitsFollowTheRequest)
{
   // GL rejects a read mapping that also invalidates or is unsynchronized, so any request that
   // includes reading loses those hints. Without reading, discarding the whole buffer takes
   // precedence over discarding the range.
   struct {
      const char *name;
      uint32_t flags, access;
   } rows[] = {
      {"ReadOnly", GLBUFMAP_READ | GLBUFMAP_DISCARD_WHOLE, GL_MAP_READ_BIT},
      {"ReadWriteDropsDiscardAndNoOverwrite",
       GLBUFMAP_READ | GLBUFMAP_WRITE | GLBUFMAP_DISCARD_RANGE | GLBUFMAP_DISCARD_WHOLE |
          GLBUFMAP_NO_OVERWRITE,
       GL_MAP_READ_BIT | GL_MAP_WRITE_BIT},
      {"WriteNoOverwrite", GLBUFMAP_WRITE | GLBUFMAP_NO_OVERWRITE,
       GL_MAP_WRITE_BIT | GL_MAP_UNSYNCHRONIZED_BIT},
      {"WholeDiscardWins", GLBUFMAP_WRITE | GLBUFMAP_DISCARD_RANGE | GLBUFMAP_DISCARD_WHOLE,
       GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT},
      {"RangeDiscard", GLBUFMAP_WRITE | GLBUFMAP_DISCARD_RANGE,
       GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_RANGE_BIT},
   };
   for (const auto &r : rows) {
      EXPECT_EQ(GLSurfaceBuffer_MapAccess(r.flags), r.access) << r.name;
   }
}

// The suite name ends in DeathTest so that gtest runs it ahead of the others, before they create
// threads or GL state.
TEST(GLSurfaceBufferCopyDeathTest, RangesOutsideEitherBufferAreBrokenInvariants)
{
   // Bare records with just a width are enough, because the range check has to stop the process
   // before any GL call.
   GLSurface a = {}, b = {};
   a.width = 100;
   b.width = 50;
   // The widths are 100 and 50. The second row ends at 110 in the source; the third fits there but
   // ends at 60 in the destination. In the last row 0xFFFFFFF0 + 0x20 wraps to 0x10 in 32 bits,
   // which would look like a valid end.
   struct {
      const char *name;
      uint32_t srcOffset, dstOffset, size;
   } rows[] = {
      {"Empty", 0, 0, 0},
      {"PastTheSource", 90, 0, 20},
      {"PastTheDestination", 0, 40, 20},
      {"Wrapping", 0xFFFFFFF0u, 0, 0x20},
   };
   for (const auto &r : rows) {
      // The statement runs in a child process, so one row cannot disturb the next. The anchored
      // pattern also rejects extra output around the message.
      EXPECT_DEATH(GLSurfaceBuffer_CopyRange(&a, &b, r.srcOffset, r.dstOffset, r.size),
                   "^NOT_REACHED qel/renderers/gl/GLSurfaceBuffer:[0-9]+\n$")
         << r.name;
   }
}

TEST_F(GLSurfaceTest, BufferMapsCopiesAndZeroBuffers)
{
   StartManager();
   GLSurface *a = GLSurface_CreateSurface(1, SVGA3D_BUFFER, 0, 0, GLSURF_BIND_VB, 0, 1, 0, 0,
                                          256, 1, 1, 1, 0);
   GLSurface *b = GLSurface_CreateSurface(2, SVGA3D_BUFFER, 0, 0, GLSURF_BIND_VB, 0, 1, 0, 0,
                                          128, 1, 1, 1, 0);
   ASSERT_NE(a, nullptr);
   ASSERT_NE(b, nullptr);
   made.push_back(a);
   made.push_back(b);
   // Discarding the old contents is fine here because the loop rewrites every byte.
   uint8_t *p = (uint8_t *)GLSurfaceBuffer_Map(a, 0, 256, GLBUFMAP_WRITE | GLBUFMAP_DISCARD_WHOLE);
   ASSERT_NE(p, nullptr);
   for (int i = 0; i < 256; i++) {
      p[i] = (uint8_t)i;
   }
   // Has to come before the copy, because GL refuses to copy from a buffer that is still mapped.
   GLSurfaceBuffer_Unmap(a, GLBUFMAP_WRITE);
   GLSurfaceBuffer_CopyRange(a, b, 100, 8, 50);
   const uint8_t *q = (const uint8_t *)GLSurfaceBuffer_Map(b, 8, 50, GLBUFMAP_READ);
   ASSERT_NE(q, nullptr);
   for (int i = 0; i < 50; i++) {
      // The mapping starts at the copy's destination, byte 8, so q[0] is source byte 100 and the
      // last one compared is 149.
      EXPECT_EQ(q[i], (uint8_t)(100 + i));
   }
   GLSurfaceBuffer_Unmap(b, GLBUFMAP_READ);

   for (uint32_t name : {glManager.zeroBuffer, glManager.zeroBuffer2}) {
      ASSERT_NE(name, 0u);
      // Prefilled with a nonzero value, so the zeros compared below must have come from the
      // buffer.
      std::vector<uint8_t> bytes(4096, 0x11);
      // Reads by name without binding, so no cached binding needs to be corrected.
      kesh_glGetNamedBufferSubData(name, 0, 4096, bytes.data());
      EXPECT_EQ(bytes, std::vector<uint8_t>(4096, 0));
   }
   EXPECT_EQ(kesh_glGetError(), (GLenum)GL_NO_ERROR);
}

}  // namespace

namespace {

TEST_F(GLSurfaceTest, TransfersTooLargeFor32BitsAreRefused)
{
   StartManager();
   GLSurface *s = Make(SVGA3D_R32G32B32A32_FLOAT, 2, 0, 64, 64, 1, 1, 1);
   ASSERT_NE(s, nullptr);
   GLSurfaceImage img = {s, 0, 0};
   GLTransferBuffer t;
   // A texel takes 16 bytes. The second row needs 2^36 bytes, and the third already has a row
   // pitch of 2^33. Both leave 0 in the low 32 bits, so arithmetic in 32 bits would take them for
   // empty transfers that fit.
   struct {
      const char *name;
      SVGA3dSize size;
      bool ok;
   } rows[] = {
      {"Fits", {64, 64, 1}, true},
      {"SixtyFourGiB", {65536, 65536, 1}, false},
      {"PitchOverflows", {0x20000000u, 1, 1}, false},
   };
   for (const auto &r : rows) {
      // Client memory is forced, so the outcome does not depend on the pool's size.
      bool ok = GLSurfaceTexture_PrepareTransfer(&img, &t, GLTRANSFER_UPLOAD, &r.size,
                                                 SVGA3D_R32G32B32A32_FLOAT, true, true);
      EXPECT_EQ(ok, r.ok) << r.name;
      if (ok) {
         QELMemMgr_Free(QELMemKind_GLTransient, t.data);
      } else {
         // The same record is reused across rows and still held a freed pointer after the first,
         // so a refusal has to clear it.
         EXPECT_EQ(t.data, nullptr) << r.name;
         EXPECT_EQ(t.bufferName, 0u) << r.name;
      }
   }
   EXPECT_TRUE(log->Has("refused"));
}

TEST_F(GLSurfaceTest, WritesBumpTheGenerationOnlyInsideTheSurface)
{
   StartManager();
   GLSurface *s = Make(SVGA3D_R8G8B8A8_UNORM, 2, 0, 8, 8, 1, 2, 3);
   ASSERT_NE(s, nullptr);
   /* The bookkeeping as a first copying view leaves it: the surface wrote everything. */
   const uint32_t n = 2 * 3;
   // Both arrays have one entry per subresource, indexed by level * layers + layer. The test does
   // not free them; they are left to the surface.
   s->lastWriter = (GLSurfaceWriter *)QELMemMgr_Calloc(QELMemKind_GLSurface, n,
                                                       sizeof(GLSurfaceWriter));
   s->generation = (uint64_t *)QELMemMgr_Calloc(QELMemKind_GLSurface, n, sizeof(uint64_t));
   for (uint32_t i = 0; i < n; i++) {
      s->lastWriter[i] = {s, GLSURF_WRITER_SURFACE};
      s->generation[i] = 1;
   }
   GLSurface_MarkSubresourceWritten(s, 1, 2);
   // Level 1, layer 2 of three layers is entry 1 * 3 + 2 = 5, the last one.
   EXPECT_EQ(s->generation[1 * 3 + 2], 2u);
   GLSurface_MarkMipWritten(s, 0);
   // Marking a level counts as a write to each of its layers.
   for (uint32_t f = 0; f < 3; f++) {
      EXPECT_EQ(s->generation[f], 2u) << f;
   }
   /* Outside the surface: nothing written, nothing read past the arrays. */
   GLSurface_MarkSubresourceWritten(s, 2, 0);
   // Layer 3 of level 0 would compute entry 3, which is inside the array but belongs to level 1,
   // layer 0. A check of the array bound alone would let this through; the expectation on that
   // entry below catches it.
   GLSurface_MarkSubresourceWritten(s, 0, 3);
   GLSurface_MarkMipWritten(s, 5);
   GLSurface_SyncSubresource(s, 9, 9);
   GLSurface_SyncMip(s, 7);
   EXPECT_EQ(s->generation[1 * 3 + 0], 1u);
   EXPECT_EQ(s->generation[1 * 3 + 1], 1u);
   /* Current subresources need no copy back. */
   GLSurface_SyncAll(s);
}

}  // namespace

namespace {

// The parameter is the value of the texture-storage key, so both ways of allocating meet the same
// refusal.
class GLSurfaceRefusedTest : public GLSurfaceTest,
                             public ::testing::WithParamInterface<const char *> {};

TEST_P(GLSurfaceRefusedTest, ARefusedDefinitionLeavesASurfaceWithoutTexture)
{
   StartManager({{"kesh.GL_ARB_texture_storage", GetParam()}});
   // Twice the limit the driver reports, so GL itself turns the definition down.
   uint32_t tooWide = (uint32_t)glManager.maxTextureSize * 2;
   GLSurface *s = Make(SVGA3D_R8G8B8A8_UNORM, 2, 0, tooWide, 4, 1, 1, 1);
   ASSERT_NE(s, nullptr);
   // The surface record survives with texture name 0, and later calls have to cope with that.
   EXPECT_EQ(s->glName, 0u);
   // Error 1281 is GL_INVALID_VALUE, which GL raises for an extent above its limit.
   EXPECT_TRUE(log->Has("GLSurfaceTexture_Allocate: ** FAILED **, glError(1281) dim(2)"))
      << log->Text();
   /* Uploads into it do nothing. */
   std::vector<uint8_t> bytes(16, 1);
   // The pitches describe the full width, although there are just 16 bytes behind the pointer. The
   // box below covers one texel of 4 bytes, so an upload reads no further than that.
   SVGA3dSurfaceImage cpu = {SVGA3D_R8G8B8A8_UNORM, {tooWide, 4, 1}, tooWide * 4, tooWide * 16,
                             bytes.data()};
   SVGA3dCopyBox box = {0, 0, 0, 1, 1, 1, 0, 0, 0};
   GLSurfaceImage img = {s, 0, 0};
   // Nothing is compared afterwards; the call has to return without touching a texture that does
   // not exist.
   GLSurfaceTexture_Upload(&img, 1, nullptr, 0, &cpu, &box);
}

INSTANTIATE_TEST_SUITE_P(Storage, GLSurfaceRefusedTest, ::testing::Values("1", "0"),
                         [](const auto &info) {
                            // The parameter is a string, so its first character tells the two
                            // modes apart.
                            return std::string(info.param[0] == '1' ? "Immutable" : "PerLevel");
                         });

}  // namespace
