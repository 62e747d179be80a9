/*
 * Texture views and the framebuffer-object cache on Mesa (llvmpipe)
 * under the test's own Xvfb, with GLManager_Init done.
 */
#include "glManagerFixture.h"

#include <string>
#include <vector>

#include "GLSurface.h"
#include "GLTextureView.h"

using nvltest::GLManagerFixture;

namespace {

// Creates views over surfaces and framebuffer records over views, then checks which GL texture a
// view hands out and whether data written through it reaches the surface. A view can use the
// surface's own texture, a texture sharing its storage, or a copy; a copy is kept in step through
// generation numbers and a last-writer record per subresource. Tests start the manager, then call
// Make, which enters the surface in the manager's table, then View, which looks it up there by id.
// Framebuffer tests pass views in an array of slots: 0 is depth, 1 stencil and 2 onwards colour.
class GLViewTest : public GLManagerFixture {
protected:
   void TearDown() override
   {
      // Views go before surfaces because a view refers to its surface, and destroying a copying
      // view can write into it. The manager is shut down last, through the base class.
      for (GLTextureView *v : views) {
         GLTextureView_Destroy(v);
      }
      views.clear();
      for (GLSurface *s : made) {
         // The entry for an id sits one place higher, so id 3 is at index 4. It is cleared just
         // when it still points at this surface, which leaves an entry alone that a test has
         // already emptied or reused.
         if (glManager.surfaces != nullptr && glManager.surfaces[s->id + 1] == s) {
            glManager.surfaces[s->id + 1] = nullptr;
         }
         GLSurface_Destroy(s);
      }
      made.clear();
      GLManagerFixture::TearDown();
   }

   /* A surface the views can find by its id. */
   GLSurface *Make(uint32_t id, uint32_t format, uint32_t dimension, uint32_t width,
                   uint32_t height, uint32_t mips, uint32_t layers,
                   uint32_t bindFlags = GLSURF_BIND_SR | GLSURF_BIND_RT, uint32_t samples = 0)
   {
      uint32_t misc = samples > 1 ? GLSURF_MISC_MULTISAMPLE : 0;
      GLSurface *s = GLSurface_CreateSurface(id, format, dimension, 0, bindFlags, misc, mips,
                                             samples, 0, width, height, 1, layers, 0);
      if (s != nullptr) {
         made.push_back(s);
         glManager.surfaces[id + 1] = s;
      }
      return s;
   }

   // A refused view comes back as null and is not recorded, so tests can check for null without
   // touching the clean-up list.
   GLTextureView *View(uint32_t type, uint32_t id, uint32_t format, uint32_t dimension,
                       uint32_t firstMip, uint32_t mipCount, uint32_t firstLayer,
                       uint32_t layerCount)
   {
      GLTextureView *v = GLTextureView_CreateEx(type, id, format, dimension, firstMip, mipCount,
                                                firstLayer, layerCount, 0, 0, 0, 0, 0, 0, 0);
      if (v != nullptr) {
         views.push_back(v);
      }
      return v;
   }

   // Takes a view off the clean-up list before the test destroys it itself; otherwise TearDown
   // would destroy it a second time.
   void Forget(GLTextureView *v)
   {
      for (auto it = views.begin(); it != views.end(); ++it) {
         if (*it == v) {
            // Erasing invalidates the iterator, so the loop has to end here.
            views.erase(it);
            return;
         }
      }
   }

   /* Every texel of every layer of one level, as RGBA bytes packed into words. */
   static std::vector<uint32_t> Texels(uint32_t target, uint32_t name, uint32_t level,
                                       size_t count)
   {
      // The count must cover the whole level with all its layers, for example 16 * 6 = 96 for six
      // 4x4 layers, because GL writes the complete level whatever the vector's size. The filler
      // makes texels that were not written recognisable.
      std::vector<uint32_t> out(count, 0xDEADBEEFu);
      kesh_glActiveTexture(GL_TEXTURE0);
      kesh_glBindTexture(target, name);
      kesh_glPixelStorei(GL_PACK_ALIGNMENT, 1);
      // This packed type puts red in the highest byte and alpha in the lowest, on any byte order.
      // Opaque green is therefore 0x00FF00FF.
      kesh_glGetTexImage(target, level, GL_RGBA, GL_UNSIGNED_INT_8_8_8_8, out.data());
      return out;
   }

   /* Fills one layer of a level of a 2D or 2D-array surface with one value. */
   static void FillLayer(const GLSurface *s, uint32_t level, uint32_t layer, uint32_t w,
                         uint32_t h, uint32_t value)
   {
      // The upload uses GL directly, so the surface's generations and last writer stay as they
      // were. A test that fills a view's copy must call GLTextureView_MarkWritten afterwards, or
      // the copy does not count as newer than the surface.
      std::vector<uint32_t> px(w * h, value);
      // The layer argument matters just for surfaces with more than one layer; a single-layer
      // surface is filled through the plain 2D target.
      bool array = s->arraySize > 1;
      uint32_t target = array ? GL_TEXTURE_2D_ARRAY : GL_TEXTURE_2D;
      kesh_glActiveTexture(GL_TEXTURE0);
      kesh_glBindTexture(target, s->glName);
      kesh_glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
      if (array) {
         kesh_glTexSubImage3D(target, level, 0, 0, layer, w, h, 1, GL_RGBA,
                              GL_UNSIGNED_INT_8_8_8_8, px.data());
      } else {
         kesh_glTexSubImage2D(target, level, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_INT_8_8_8_8,
                              px.data());
      }
      ASSERT_EQ(kesh_glGetError(), (GLenum)GL_NO_ERROR);
   }

   // Both lists hold what TearDown destroys. Views obtained from GLTextureView_GetForImage or
   // GLTextureView_GetCached are not put here.
   std::vector<GLSurface *> made;
   std::vector<GLTextureView *> views;
};

/* How a view is realised. */
enum Realised { SURFACE_TEXTURE, TEXTURE_VIEW, COPY_TEXTURE };

// One view over a surface of 4 mips and 3 layers, with the form it is expected to take. The
// optional preference switches off an extension before the manager starts.
struct RealisationCase {
   const char *name;
   const char *prefKey, *prefValue;   /* null: defaults */
   uint32_t format, firstMip, mipCount, firstLayer, layerCount;
   Realised expect;
};

// The full range in the surface's own format needs nothing extra. A narrower range or another
// format needs a texture view, which in GL requires both the extension and immutable storage; with
// either one switched off, the same range falls back to a copy.
const RealisationCase kRealisations[] = {
   {"WholeResourceInItsFormatUsesTheSurface", nullptr, nullptr, SVGA3D_R8G8B8A8_UNORM, 0, 4, 0,
    3, SURFACE_TEXTURE},
   {"MipsOneToThreeShareStorage", nullptr, nullptr, SVGA3D_R8G8B8A8_UNORM, 1, 3, 0, 3,
    TEXTURE_VIEW},
   {"MipsOneToThreeWithoutTextureViewsCopy", "kesh.GL_ARB_texture_view", "0",
    SVGA3D_R8G8B8A8_UNORM, 1, 3, 0, 3, COPY_TEXTURE},
   {"MipsOneToThreeWithoutImmutableStorageCopy", "kesh.GL_ARB_texture_storage", "0",
    SVGA3D_R8G8B8A8_UNORM, 1, 3, 0, 3, COPY_TEXTURE},
   {"OneLayerOfTheArrayShareStorage", nullptr, nullptr, SVGA3D_R8G8B8A8_UNORM, 0, 4, 1, 1,
    TEXTURE_VIEW},
   {"SRGBViewOfTheWholeResourceShareStorage", nullptr, nullptr, SVGA3D_R8G8B8A8_UNORM_SRGB, 0, 4,
    0, 3, TEXTURE_VIEW},
};

class GLViewRealisationTest : public GLViewTest,
                              public ::testing::WithParamInterface<RealisationCase> {};

TEST_P(GLViewRealisationTest, ShaderResourceView)
{
   const RealisationCase &c = GetParam();
   if (c.prefKey != nullptr) {
      StartManager({{c.prefKey, c.prefValue}});
   } else {
      StartManager();
   }
   GLSurface *s = Make(3, SVGA3D_R8G8B8A8_UNORM, GLSURF_DIM_2D, 16, 16, 4, 3);
   ASSERT_NE(s, nullptr);
   GLTextureView *v = View(GLVIEW_TYPE_SR, 3, c.format, GLVIEW_DIM_2D, c.firstMip, c.mipCount,
                           c.firstLayer, c.layerCount);
   ASSERT_NE(v, nullptr);
   // The start values differ from the expected ones, so an output that GLTextureView_GetBindInfo
   // leaves unwritten is noticed: base, for example, starts at 99 and should come back as 0.
   uint32_t target = 0, name = 0, base = 99;
   bool setBase = false;
   GLTextureView_GetBindInfo(v, false, &target, &name, &setBase, &base);
   switch (c.expect) {
   case SURFACE_TEXTURE:
      EXPECT_EQ(v->glName, 0u);
      EXPECT_EQ(v->copySurface, nullptr);
      EXPECT_EQ(name, s->glName);
      // Three layers make the surface a 2D array in GL, although the view was asked for as plain
      // 2D.
      EXPECT_EQ(target, (uint32_t)GL_TEXTURE_2D_ARRAY);
      EXPECT_TRUE(setBase);
      EXPECT_EQ(base, 0u);
      break;
   case TEXTURE_VIEW:
      EXPECT_NE(v->glName, 0u);
      EXPECT_EQ(v->copySurface, nullptr);
      EXPECT_EQ(name, v->glName);
      EXPECT_FALSE(setBase);
      break;
   case COPY_TEXTURE:
      EXPECT_EQ(v->glName, 0u);
      ASSERT_NE(v->copySurface, nullptr);
      EXPECT_EQ(name, v->copySurface->glName);
      // The copy holds just the viewed range. For mips 1 to 3 of a 16-texel surface, its level 0
      // is 16 >> 1 = 8 wide and it has 3 levels.
      EXPECT_EQ(v->copySurface->width, 16u >> c.firstMip);
      EXPECT_EQ(v->copySurface->numMipLevels, c.mipCount);
      /* The first sync copies every subresource of the range. */
      ASSERT_NE(s->generation, nullptr);
      // Index 1 * 3 stands for level 1 with three layers per level. The same index is used for the
      // view and the surface, so the view's generations follow the surface's numbering and not the
      // smaller range of the copy. Zero means that nothing has been copied yet.
      EXPECT_EQ(v->copyGeneration[1 * 3], 0u);
      GLTextureView_Sync(v, false);
      EXPECT_EQ(v->copyGeneration[1 * 3], s->generation[1 * 3]);
      break;
   }
   EXPECT_EQ(kesh_glGetError(), (GLenum)GL_NO_ERROR);
}

INSTANTIATE_TEST_SUITE_P(Views, GLViewRealisationTest, ::testing::ValuesIn(kRealisations),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(GLViewTest, RangesOutsideTheSurfaceAndUnknownSurfacesAreRefused)
{
   StartManager();
   ASSERT_NE(Make(3, SVGA3D_R8G8B8A8_UNORM, GLSURF_DIM_2D, 16, 16, 4, 3), nullptr);
   struct Row {
      const char *what;
      // Valid mips are 0 to 3 and valid layers 0 to 2. Mips 2 + 3 and layers 2 + 2 start inside
      // the surface but end at 5 and 4, past its 4 mips and 3 layers, so checking the first index
      // alone would not refuse them.
      uint32_t id, firstMip, mipCount, firstLayer, layerCount;
   } rows[] = {
      {"unknown surface", 4, 0, 1, 0, 1},
      {"first mip past the last", 3, 4, 1, 0, 1},
      {"mips past the last", 3, 2, 3, 0, 1},
      {"layers past the last", 3, 0, 1, 2, 2},
      {"no layers", 3, 0, 1, 0, 0},
   };
   for (const Row &r : rows) {
      EXPECT_EQ(View(GLVIEW_TYPE_SR, r.id, SVGA3D_R8G8B8A8_UNORM, GLVIEW_DIM_2D, r.firstMip,
                     r.mipCount, r.firstLayer, r.layerCount),
                nullptr)
         << r.what;
   }
}

class GLViewDrawTest : public GLViewTest, public ::testing::WithParamInterface<const char *> {};

/* An sRGB render-target view of mip 1 of an RGBA8 surface needs an object of its own. */
TEST_P(GLViewDrawTest, DrawingIntoARenderTargetViewReachesTheSurface)
{
   // The parameter is the preference value itself: "0" switches texture views off, which forces
   // the copy.
   bool copying = std::string(GetParam()) == "0";
   StartManager({{"kesh.GL_ARB_texture_view", GetParam()}});
   GLSurface *s = Make(5, SVGA3D_R8G8B8A8_UNORM, GLSURF_DIM_2D, 8, 8, 2, 1);
   ASSERT_NE(s, nullptr);
   // The 8x8 surface has two levels, so the view of mip 1 is 4x4, the size the framebuffer must
   // report.
   GLTextureView *v = View(GLVIEW_TYPE_RT, 5, SVGA3D_R8G8B8A8_UNORM_SRGB, GLVIEW_DIM_2D, 1, 1, 0,
                           1);
   ASSERT_NE(v, nullptr);
   EXPECT_EQ(v->copySurface != nullptr, copying);
   EXPECT_EQ(v->glName != 0, !copying);

   GLFBO *fbo = GLFBO_BindView(v, GL_DRAW_FRAMEBUFFER);
   ASSERT_NE(fbo, nullptr);
   EXPECT_EQ(fbo->width, 4u);
   const GLShaderProgram *fill = glManager.internalPrograms[26];
   // Uniforms are set on the program in use, so the program is bound before its colour is given.
   GLState_UseProgram(fill->program);
   // The colour uses just 0 and 1, which sRGB encoding leaves unchanged, so the bytes can be
   // compared exactly.
   kesh_glUniform4f(fill->locations[GLU_COLOR], 0.0f, 1.0f, 0.0f, 1.0f);
   // The quad from -1,-1 with size 2x2 covers the whole target. The returned record shows that the
   // draw went to the framebuffer bound above.
   EXPECT_EQ(GLManagerUtil_DrawQuad(fill, 4, 4, 1, nullptr, 0, 0, 0, 1, 1, -1, -1, 2, 2), fbo);

   if (copying) {
      /* The draw sits in the copy until the surface is synced. */
      EXPECT_NE(Texels(GL_TEXTURE_2D, s->glName, 1, 16)[0], 0x00FF00FFu);
   }
   // With a copy this brings the drawn texels back into the surface. With a shared texture view
   // the draw is already there, and the same check must hold.
   GLSurface_SyncMip(s, 1);
   for (uint32_t px : Texels(GL_TEXTURE_2D, s->glName, 1, 16)) {
      ASSERT_EQ(px, 0x00FF00FFu);
   }
   EXPECT_EQ(kesh_glGetError(), (GLenum)GL_NO_ERROR);
}

INSTANTIATE_TEST_SUITE_P(Forms, GLViewDrawTest, ::testing::Values("1", "0"),
                         [](const auto &info) {
                            return std::string(info.param) == "1" ? "TextureView" : "CopyTexture";
                         });

TEST_F(GLViewTest, SyncMipCopiesBackOnlyTheStaleRuns)
{
   StartManager({{"kesh.GL_ARB_texture_view", "0"}});
   GLSurface *s = Make(6, SVGA3D_R8G8B8A8_UNORM, GLSURF_DIM_2D, 4, 4, 1, 6);
   ASSERT_NE(s, nullptr);
   for (uint32_t l = 0; l < 6; l++) {
      // All six layers start with a value that the copy never contains, so a layer that was not
      // copied back can be told apart.
      FillLayer(s, 0, l, 4, 4, 0xEEEEEEEEu);
   }
   GLTextureView *v = View(GLVIEW_TYPE_SR, 6, SVGA3D_R8G8B8A8_UNORM_SRGB, GLVIEW_DIM_2D, 0, 1, 0,
                           6);
   ASSERT_NE(v, nullptr);
   ASSERT_NE(v->copySurface, nullptr);
   for (uint32_t l = 0; l < 6; l++) {
      // Each layer of the copy gets its own value, 0x22222222 for layer 1 and 0x55555555 for layer
      // 4, so a run copied to the wrong place shows as well.
      FillLayer(v->copySurface, 0, l, 4, 4, 0x11111111u * (l + 1));
   }
   // Marks the raw uploads as writes by the view, which makes every layer of the copy newer than
   // the surface.
   GLTextureView_MarkWritten(v, 0);
   /* Layers 0, 3 and 5 are current in the surface already. */
   for (uint32_t l : {0u, 3u, 5u}) {
      // Equal generations mean that there is nothing to copy. Layers 1, 2 and 4 stay stale, which
      // gives one run of two layers and one single layer.
      s->generation[l] = v->copyGeneration[l];
   }
   GLSurface_SyncMip(s, 0);
   std::vector<uint32_t> px = Texels(GL_TEXTURE_2D_ARRAY, s->glName, 0, 16 * 6);
   const uint32_t want[6] = {0xEEEEEEEEu, 0x22222222u, 0x33333333u,
                             0xEEEEEEEEu, 0x55555555u, 0xEEEEEEEEu};
   for (uint32_t l = 0; l < 6; l++) {
      EXPECT_EQ(px[l * 16], want[l]) << "layer " << l;
      // A 4x4 layer has 16 texels, so these are its first and last. Checking both ends catches a
      // run that starts or stops in the wrong place.
      EXPECT_EQ(px[l * 16 + 15], want[l]) << "layer " << l;
      // The three copied layers must have taken over the view's generation; the other three were
      // equal before.
      EXPECT_EQ(s->generation[l], v->copyGeneration[l]) << "layer " << l;
   }
}

class GLViewDestroyTest : public GLViewTest, public ::testing::WithParamInterface<bool> {};

TEST_P(GLViewDestroyTest, DestroyingACopyingViewCopiesItsWritesBack)
{
   bool freezing = GetParam();
   StartManager({{"kesh.GL_ARB_texture_view", "0"},
                 {"qel.gl.hasNvidiaGpuFreezingBug", freezing ? "TRUE" : "FALSE"}});
   GLSurface *s = Make(7, SVGA3D_R8G8B8A8_UNORM, GLSURF_DIM_2D, 4, 4, 1, 2);
   ASSERT_NE(s, nullptr);
   FillLayer(s, 0, 0, 4, 4, 0xEEEEEEEEu);
   FillLayer(s, 0, 1, 4, 4, 0xEEEEEEEEu);
   // The view covers layer 1 alone, so layer 0 of the copy stands for layer 1 of the surface. This
   // tests the layer offset of the copy-back too.
   GLTextureView *v = View(GLVIEW_TYPE_SR, 7, SVGA3D_R8G8B8A8_UNORM_SRGB, GLVIEW_DIM_2D, 0, 1, 1,
                           1);
   ASSERT_NE(v, nullptr);
   ASSERT_NE(v->copySurface, nullptr);
   FillLayer(v->copySurface, 0, 0, 4, 4, 0x12345678u);
   GLTextureView_MarkWritten(v, 0);
   // The surface now points at the view as the owner of its newest data, a pointer that must not
   // outlive the view.
   EXPECT_EQ(s->lastWriter[1].writer, v);
   Forget(v);
   GLTextureView_Destroy(v);

   std::vector<uint32_t> px = Texels(GL_TEXTURE_2D_ARRAY, s->glName, 0, 32);
   EXPECT_EQ(px[0], 0xEEEEEEEEu);
   // With 16 texels per layer, px[16] is the first texel of layer 1. Under the freezing quirk the
   // view is destroyed without copying back, so the old value stays.
   EXPECT_EQ(px[16], freezing ? 0xEEEEEEEEu : 0x12345678u);
   for (uint32_t l = 0; l < 2; l++) {
      // In both cases the surface becomes its own last writer again, so later syncs do not follow
      // a pointer to the destroyed view.
      EXPECT_EQ(s->lastWriter[l].writer, s) << l;
      EXPECT_EQ(s->lastWriter[l].kind, (uint32_t)GLSURF_WRITER_SURFACE) << l;
   }
}

INSTANTIATE_TEST_SUITE_P(Quirk, GLViewDestroyTest, ::testing::Values(false, true),
                         [](const auto &info) {
                            return info.param ? "WithGpuFreezingBug" : "WithoutQuirk";
                         });

// A range of elements and what GL should report for it. The offset and size are in bytes;
// shaderFirstElement is the number of elements the shader has to skip from the bound offset.
struct BufferViewCase {
   const char *name;
   uint32_t format, firstElement, numElements;
   GLint offset, size;
   uint32_t shaderFirstElement;
};

// The third row starts at byte 100 * 4 = 400, which is rounded down to 256. The 144 bytes left
// over are 36 elements for the shader to skip, and the bound size is 144 + 10 * 4 = 184. In the
// first row, byte 40 rounds down to 0, so the size is 40 + 40 = 80.
const BufferViewCase kBufferViews[] = {
   /* 40 mod 256 is a multiple of the 4-byte element. */
   {"RemainderOfWholeElements", SVGA3D_R32_FLOAT, 10, 10, 0, 80, 10},
   /* 264 mod 256 = 8 is no multiple of 12: bind from the start. */
   {"RemainderOfPartElements", SVGA3D_R32G32B32_FLOAT, 22, 10, 0, 384, 22},
   {"BoundFromTheAlignedOffset", SVGA3D_R32_FLOAT, 100, 10, 256, 184, 36},
   {"WholeBuffer", SVGA3D_R32_FLOAT, 0, 1024, 0, 4096, 0},
};

class GLBufferViewTest : public GLViewTest,
                         public ::testing::WithParamInterface<BufferViewCase> {};

TEST_P(GLBufferViewTest, BindsTheAlignedRangeAndTellsTheShaderTheRest)
{
   const BufferViewCase &c = GetParam();
   StartManager();
   // The alignment is set by hand so that the numbers in the table do not depend on the driver. It
   // must be in place before the view is created, because the view works out its range then.
   glManager.textureBufferOffsetAlignment = 256;
   GLSurface *buf = GLSurface_CreateSurface(9, SVGA3D_BUFFER, GLSURF_DIM_BUFFER, 0,
                                            GLSURF_BIND_SR, 0, 1, 0, 0, 4096, 1, 1, 1, 0);
   ASSERT_NE(buf, nullptr);
   made.push_back(buf);
   glManager.surfaces[10] = buf;
   GLTextureView *v = GLTextureView_CreateEx(GLVIEW_TYPE_SR, 9, c.format, GLVIEW_DIM_BUFFER, 0, 1,
                                             0, 1, c.firstElement, c.numElements, 0, 0, 0, 0, 0);
   ASSERT_NE(v, nullptr);
   views.push_back(v);
   ASSERT_NE(v->glName, 0u);
   EXPECT_EQ(v->shaderFirstElement, c.shaderFirstElement);
   // A view counts as partial as soon as the bound range is smaller than the 4096 bytes of the
   // buffer, even if it starts at 0.
   EXPECT_EQ(v->partialRange, c.size < 4096 ? 1 : 0);
   EXPECT_EQ(v->shaderAddsOffset, (glManager.bufferOffsetDims >> 7) & 1);
   EXPECT_EQ(v->counterValue, 0xFFFFFFFFu);
   kesh_glBindTexture(GL_TEXTURE_BUFFER, v->glName);
   // Starting at -1 keeps a failed query from passing as offset 0.
   GLint offset = -1, size = -1;
   kesh_glGetTexLevelParameteriv(GL_TEXTURE_BUFFER, 0, GL_TEXTURE_BUFFER_OFFSET, &offset);
   kesh_glGetTexLevelParameteriv(GL_TEXTURE_BUFFER, 0, GL_TEXTURE_BUFFER_SIZE, &size);
   EXPECT_EQ(offset, c.offset);
   EXPECT_EQ(size, c.size);
   EXPECT_EQ(kesh_glGetError(), (GLenum)GL_NO_ERROR);
}

INSTANTIATE_TEST_SUITE_P(Ranges, GLBufferViewTest, ::testing::ValuesIn(kBufferViews),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(GLViewTest, WholeDiscardMapSkipsTheViewSync)
{
   StartManager();
   GLSurface *buf = GLSurface_CreateSurface(11, SVGA3D_BUFFER, GLSURF_DIM_BUFFER, 0,
                                            GLSURF_BIND_VB, 0, 1, 0, 0, 256, 1, 1, 1, 0);
   ASSERT_NE(buf, nullptr);
   made.push_back(buf);
   /* A view that wrote the buffer's one subresource at generation 5. */
   uint64_t viewGeneration = 5;
   // This view lives on the stack with just the fields set here. The last line of the test
   // therefore makes the buffer its own writer again, since the buffer outlives this function and
   // is destroyed in TearDown.
   GLTextureView writer = {};
   writer.surface = buf;
   writer.copyGeneration = &viewGeneration;
   buf->lastWriter = (GLSurfaceWriter *)QELMemMgr_Calloc(QELMemKind_GLSurface, 1,
                                                         sizeof(GLSurfaceWriter));
   buf->generation = (uint64_t *)QELMemMgr_Calloc(QELMemKind_GLSurface, 1, sizeof(uint64_t));
   buf->lastWriter[0] = {&writer, GLSURF_WRITER_VIEW};
   // The buffer is at generation 1 and the view at 5, so the view's data is newer and a normal map
   // has to fetch it.
   buf->generation[0] = 1;

   /* Looked at while mapped: the unmap of a write marks the buffer written. */
   ASSERT_NE(GLSurfaceBuffer_Map(buf, 0, 256, GLBUFMAP_WRITE | GLBUFMAP_DISCARD_WHOLE), nullptr);
   // When the whole buffer is discarded its old content is not needed, so no sync runs and the
   // generation stays at 1.
   EXPECT_EQ(buf->generation[0], 1u);
   GLSurfaceBuffer_Unmap(buf, GLBUFMAP_WRITE | GLBUFMAP_DISCARD_WHOLE);
   // The unmap recorded the buffer itself as writer, so the stale state is set up again for the
   // second map.
   buf->lastWriter[0] = {&writer, GLSURF_WRITER_VIEW};
   buf->generation[0] = 1;
   ASSERT_NE(GLSurfaceBuffer_Map(buf, 0, 256, GLBUFMAP_WRITE), nullptr);
   // Without the discard flag, the map first takes over the view's data and with it generation 5.
   EXPECT_EQ(buf->generation[0], 5u);
   GLSurfaceBuffer_Unmap(buf, GLBUFMAP_WRITE);
   buf->lastWriter[0] = {buf, GLSURF_WRITER_SURFACE};
}

/* Framebuffer objects. */

TEST_F(GLViewTest, ADepthStencilViewFillsBothSlots)
{
   StartManager();
   GLSurface *s = Make(12, SVGA3D_D24_UNORM_S8_UINT, GLSURF_DIM_2D, 8, 8, 1, 1, GLSURF_BIND_DS);
   ASSERT_NE(s, nullptr);
   GLTextureView *v = View(GLVIEW_TYPE_DS, 12, SVGA3D_D24_UNORM_S8_UINT, GLVIEW_DIM_2D, 0, 1, 0, 1);
   ASSERT_NE(v, nullptr);
   uint32_t clearBits = 0;
   EXPECT_EQ(GLFBO_SlotMask(v->storageFormat, &clearBits), 3u);
   EXPECT_EQ(clearBits, (uint32_t)(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT));
   // The flags are cleared so that the dirty bit checked later can come just from this bind.
   glManager.dirtyState.flags = 0;
   GLFBO *r = GLFBO_BindView(v, GL_DRAW_FRAMEBUFFER);
   ASSERT_NE(r, nullptr);
   EXPECT_EQ(r->views[0], v);
   EXPECT_EQ(r->views[1], v);
   for (uint32_t i = 2; i < GLFBO_SLOTS; i++) {
      EXPECT_EQ(r->views[i], nullptr) << i;
   }
   /* One record, however many of its slots the surface fills. */
   EXPECT_EQ(s->fboRefCount, 1u);
   EXPECT_NE(glManager.dirtyState.flags & SHIM3D_DIRTY_RENDER_TARGETS, 0u);
   /* The same slots again are the same record. */
   EXPECT_EQ(GLFBO_BindView(v, GL_DRAW_FRAMEBUFFER), r);
   EXPECT_EQ(s->fboRefCount, 1u);
}

TEST_F(GLViewTest, AttachmentsThatCannotShareAFramebufferGiveNone)
{
   StartManager();
   GLSurface *plain = Make(13, SVGA3D_R8G8B8A8_UNORM, GLSURF_DIM_2D, 8, 8, 1, 1);
   GLSurface *ms = Make(14, SVGA3D_R8G8B8A8_UNORM, GLSURF_DIM_2D, 8, 8, 1, 1,
                        GLSURF_BIND_SR | GLSURF_BIND_RT, 4);
   GLSurface *array = Make(15, SVGA3D_R8G8B8A8_UNORM, GLSURF_DIM_2D, 8, 8, 1, 4);
   GLSurface *typeless = Make(16, SVGA3D_R8G8B8A8_TYPELESS, GLSURF_DIM_2D, 8, 8, 1, 1);
   // Everything is checked up front, because a null view in a slot would look like an empty slot
   // and change what a row tests.
   ASSERT_TRUE(plain && ms && array && typeless);
   GLTextureView *p = GLTextureView_GetForImage(GLVIEW_TYPE_RT, plain, 0, 0, false, false);
   GLTextureView *m = GLTextureView_GetForImage(GLVIEW_TYPE_RT, ms, 0, 0, false, false);
   // The fifth argument asks for all layers, which makes this view layered. The one from the plain
   // surface is not, and a GL framebuffer is incomplete when just some of its attachments are
   // layered.
   GLTextureView *a = GLTextureView_GetForImage(GLVIEW_TYPE_RT, array, 0, 0, true, false);
   GLTextureView *t = GLTextureView_GetForImage(GLVIEW_TYPE_RT, typeless, 0, 0, false, false);
   ASSERT_TRUE(p && m && a && t);
   // Asking again for the same image returns the same view, so these views are cached and not
   // created per call.
   EXPECT_EQ(GLTextureView_GetForImage(GLVIEW_TYPE_RT, plain, 0, 0, false, false), p);

   struct Row {
      const char *what;
      GLTextureView *colour0, *colour1;
      // The flag separates internal blits from targets bound by the guest. It decides the typeless
      // case: the same view is accepted with true and refused with false.
      bool blit;
      bool made;
   } rows[] = {
      {"different sample counts", p, m, true, false},
      {"a layered view with a plain one", a, p, true, false},
      {"typeless as a guest render target", t, nullptr, false, false},
      {"typeless for a blit", t, nullptr, true, true},
      {"two plain colour views", p, p, false, true},
   };
   for (const Row &r : rows) {
      GLTextureView *slots[GLFBO_SLOTS] = {};
      // Colour attachments start at slot 2, after depth and stencil.
      slots[2] = r.colour0;
      slots[3] = r.colour1;
      EXPECT_EQ(GLFBO_GetOrCreate(slots, r.blit, GL_DRAW_FRAMEBUFFER) != nullptr, r.made)
         << r.what;
   }
   GLTextureView *none[GLFBO_SLOTS] = {};
   // With every slot empty there is nothing to attach, and null is returned even for a blit.
   EXPECT_EQ(GLFBO_GetOrCreate(none, true, GL_DRAW_FRAMEBUFFER), nullptr);
}

TEST_F(GLViewTest, ReadFramebufferReadsColourZeroOrNothing)
{
   StartManager();
   GLSurface *s = Make(17, SVGA3D_R8G8B8A8_UNORM, GLSURF_DIM_2D, 8, 8, 1, 1);
   ASSERT_NE(s, nullptr);
   GLTextureView *v = GLTextureView_GetForImage(GLVIEW_TYPE_RT, s, 0, 0, false, false);
   ASSERT_NE(v, nullptr);
   struct Row {
      uint32_t slot;
      // Slot 3 is colour 1, so colour 0 is missing and the read buffer must be GL_NONE; slot 2 is
      // colour 0 itself. The order matters: the second row must switch reading on again after the
      // first has turned it off.
      GLint readBuffer;
   } rows[] = {{3, GL_NONE}, {2, GL_COLOR_ATTACHMENT0}};
   for (const Row &r : rows) {
      GLTextureView *slots[GLFBO_SLOTS] = {};
      slots[r.slot] = v;
      ASSERT_NE(GLFBO_GetOrCreate(slots, true, GL_READ_FRAMEBUFFER), nullptr) << r.slot;
      GLint got = -1;
      kesh_glGetIntegerv(GL_READ_BUFFER, &got);
      EXPECT_EQ(got, r.readBuffer) << "colour " << r.slot - 2;
   }
}

TEST_F(GLViewTest, DestroyingASurfaceEvictsItsFramebuffersAndViews)
{
   StartManager();
   GLSurface *s = Make(18, SVGA3D_R8G8B8A8_UNORM, GLSURF_DIM_2D, 8, 8, 1, 1);
   GLSurface *other = Make(19, SVGA3D_R8G8B8A8_UNORM, GLSURF_DIM_2D, 8, 8, 1, 1);
   ASSERT_TRUE(s && other);
   GLTextureView *v = GLTextureView_GetForImage(GLVIEW_TYPE_RT, s, 0, 0, false, false);
   GLTextureView *o = GLTextureView_GetForImage(GLVIEW_TYPE_RT, other, 0, 0, false, false);
   // One surface is bound for reading and the other for drawing, so destroying the second can be
   // checked to leave the first binding alone.
   GLFBO *keep = GLFBO_BindView(o, GL_READ_FRAMEBUFFER);
   ASSERT_NE(GLFBO_BindView(v, GL_DRAW_FRAMEBUFFER), nullptr);
   ASSERT_NE(keep, nullptr);
   GLint bound = 0;
   kesh_glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);
   ASSERT_NE(bound, 0);

   // The surface with id 18 is at index 19. The table entry and the first element of the list are
   // dropped before the surface is destroyed here, so TearDown does not reach it again.
   glManager.surfaces[19] = nullptr;
   made.erase(made.begin());
   GLSurface_Destroy(s);
   /* The bound framebuffer was deleted, so GL fell back to none. */
   EXPECT_EQ(glManager.currentDrawFBO, nullptr);
   // GL is asked directly, since the manager's own record of the draw framebuffer could be cleared
   // while the binding in GL remained.
   kesh_glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);
   EXPECT_EQ(bound, 0);
   /* The other surface keeps its framebuffer and its cached view. */
   EXPECT_EQ(glManager.currentReadFBO, keep);
   EXPECT_EQ(other->fboRefCount, 1u);
   EXPECT_EQ(GLTextureView_GetForImage(GLVIEW_TYPE_RT, other, 0, 0, false, false), o);
   EXPECT_EQ(GLFBO_BindView(o, GL_READ_FRAMEBUFFER), keep);
}

TEST_F(GLViewTest, ViewsUnderOtherTargets)
{
   StartManager();
   GLSurface *array = Make(20, SVGA3D_R8G8B8A8_UNORM, GLSURF_DIM_2D, 8, 8, 1, 4);
   GLSurface *flat = Make(21, SVGA3D_R8G8B8A8_UNORM, GLSURF_DIM_2D, 8, 8, 1, 1);
   ASSERT_TRUE(array && flat);
   // The view covers two of the four layers, so it gets a texture name of its own, to which names
   // under other targets can be added.
   GLTextureView *v = View(GLVIEW_TYPE_SR, 20, SVGA3D_R8G8B8A8_UNORM, GLVIEW_DIM_2D, 0, 1, 0, 2);
   ASSERT_NE(v, nullptr);
   ASSERT_NE(v->glName, 0u);
   /* A texture view under another target is added once per view. */
   EXPECT_EQ(GLTextureView_MultiViewAdd(v, GL_TEXTURE_2D), nullptr);
   // The null result is not a failure: a name that shares storage needs no child view. Calling
   // twice leaves extraCount at 1, so the second call found the first name.
   EXPECT_EQ(GLTextureView_MultiViewAdd(v, GL_TEXTURE_2D), nullptr);
   EXPECT_EQ(v->extraCount, 1);
   uint32_t target = 0, name = 0, base = 0;
   bool setBase = true;
   // The child starts as a non-null value, so the later check proves that the lookup has set it to
   // null.
   GLTextureView *child = v;
   GLTextureView_FindForTarget(v, false, GL_TEXTURE_2D, &target, &name, &setBase, &base, &child);
   EXPECT_EQ(target, (uint32_t)GL_TEXTURE_2D);
   EXPECT_EQ(name, v->extraNames[0]);
   EXPECT_EQ(child, nullptr);

   /* Between single-sampled and multisampled every call appends a child copy. */
   GLTextureView *f = View(GLVIEW_TYPE_SR, 21, SVGA3D_R8G8B8A8_UNORM, GLVIEW_DIM_2D, 0, 1, 0, 1);
   ASSERT_NE(f, nullptr);
   // Storage cannot be shared between single-sampled and multisampled targets in GL, so the result
   // is a child view with a copy surface.
   GLTextureView *first = GLTextureView_MultiViewAdd(f, GL_TEXTURE_2D_MULTISAMPLE);
   GLTextureView *second = GLTextureView_MultiViewAdd(f, GL_TEXTURE_2D_MULTISAMPLE);
   ASSERT_TRUE(first && second);
   EXPECT_NE(first, second);
   EXPECT_EQ(f->nextChild, first);
   // Children form a chain in the order they were added. The lookup below returns the first match,
   // so the second child is not used although it exists.
   EXPECT_EQ(first->nextChild, second);
   ASSERT_NE(first->copySurface, nullptr);
   GLTextureView_FindForTarget(f, false, GL_TEXTURE_2D_MULTISAMPLE, &target, &name, &setBase,
                               &base, &child);
   EXPECT_EQ(child, first);
   EXPECT_EQ(name, first->copySurface->glName);
   EXPECT_EQ(target, (uint32_t)GL_TEXTURE_2D_MULTISAMPLE);
   EXPECT_EQ(kesh_glGetError(), (GLenum)GL_NO_ERROR);
}

TEST_F(GLViewTest, SixteenBitDepthWithIntegerColourGetsAThirtyTwoBitStandIn)
{
   StartManager();
   // The quirk is switched on by hand, after the manager has started, because the replacement
   // depends on it.
   glManager.quirks.noIntegerColorWithD16 = 1;
   GLSurface *depth = Make(22, SVGA3D_D16_UNORM, GLSURF_DIM_2D, 8, 8, 1, 1, GLSURF_BIND_DS);
   GLSurface *colour = Make(23, SVGA3D_R32_UINT, GLSURF_DIM_2D, 8, 8, 1, 1);
   GLSurface *unorm = Make(24, SVGA3D_R8G8B8A8_UNORM, GLSURF_DIM_2D, 8, 8, 1, 1);
   ASSERT_TRUE(depth && colour && unorm);
   GLTextureView *d = View(GLVIEW_TYPE_DS, 22, SVGA3D_D16_UNORM, GLVIEW_DIM_2D, 0, 1, 0, 1);
   GLTextureView *c = View(GLVIEW_TYPE_RT, 23, SVGA3D_R32_UINT, GLVIEW_DIM_2D, 0, 1, 0, 1);
   GLTextureView *u = View(GLVIEW_TYPE_RT, 24, SVGA3D_R8G8B8A8_UNORM, GLVIEW_DIM_2D, 0, 1, 0, 1);
   ASSERT_TRUE(d && c && u);
   const char *message = "Created 32-bit emulated view for 16-bit depth surface.";

   // Depth goes in slot 0 and colour 0 in slot 2; the slots not named are null.
   GLTextureView *slots[GLFBO_SLOTS] = {d, nullptr, u};
   // The array is changed in place, so the caller sees the replacement in slot 0.
   GLFBO_UpdateRenderableViews(slots);
   EXPECT_EQ(slots[0], d) << "unsigned-normalised colour keeps the 16-bit view";
   EXPECT_FALSE(log->Has(message));

   for (int pass = 0; pass < 2; pass++) {
      GLTextureView *withInteger[GLFBO_SLOTS] = {d, nullptr, c};
      GLFBO_UpdateRenderableViews(withInteger);
      ASSERT_NE(d->depth32View, nullptr);
      EXPECT_EQ(withInteger[0], d->depth32View);
      EXPECT_EQ(glManager.attachedViews[0], d->depth32View);
      EXPECT_EQ(d->depth32View->storageFormat, (uint32_t)SVGA3D_Z_D32);
      EXPECT_NE(d->depth32View->copySurface, nullptr);
   }
   size_t logged = 0;
   // Each round cuts the text one character past the start of the match, so the same message is
   // not counted twice.
   for (std::string text = log->Text(); text.find(message) != std::string::npos;
        text = text.substr(text.find(message) + 1)) {
      logged++;
   }
   EXPECT_EQ(logged, 1u);
}

TEST_F(GLViewTest, UnchangedRenderTargetsSkipTheLookup)
{
   StartManager();
   GLSurface *s = Make(25, SVGA3D_R8G8B8A8_UNORM, GLSURF_DIM_2D, 8, 8, 1, 1);
   ASSERT_NE(s, nullptr);
   GLTextureView *v = View(GLVIEW_TYPE_RT, 25, SVGA3D_R8G8B8A8_UNORM, GLVIEW_DIM_2D, 0, 1, 0, 1);
   ASSERT_NE(v, nullptr);
   // The view is in slot 2, so it is bound as colour 0.
   GLTextureView *slots[GLFBO_SLOTS] = {nullptr, nullptr, v};
   GLFBO *r = GLFBO_BindRenderTargets(SHIM3D_DIRTY_RENDER_TARGETS, slots);
   ASSERT_NE(r, nullptr);
   GLTextureView *other[GLFBO_SLOTS] = {};
   /* Nothing changed: the remembered record, even for other slots. */
   EXPECT_EQ(GLFBO_BindRenderTargets(0, other), r);
   // With the dirty flag set the slots are looked at again, and an empty array gives no
   // framebuffer.
   EXPECT_EQ(GLFBO_BindRenderTargets(SHIM3D_DIRTY_RENDER_TARGETS, other), nullptr);
}

/*
 * A UA view of some slices of a volume reads the surface's texture: its
 * binding takes the whole level and the program the view's slices, so
 * nothing is logged about binding only the first slice.
 */
TEST_F(GLViewTest, PartialSliceRangeOfA3DUnorderedAccessViewUsesTheSurfaceTexture)
{
   StartManager();
   // Make fixes the depth at 1, so the volume is created directly and then registered by hand at
   // index 27 for id 26.
   GLSurface *s = GLSurface_CreateSurface(26, SVGA3D_R8G8B8A8_UNORM, GLSURF_DIM_3D, 0,
                                          GLSURF_BIND_SR | GLSURF_BIND_UA, 0, 1, 0, 0, 8, 8, 8, 1,
                                          0);
   ASSERT_NE(s, nullptr);
   made.push_back(s);
   glManager.surfaces[27] = s;
   // For a volume the layer range counts slices: all 8 here, and slices 2 to 5 in the loop below.
   GLTextureView *all = View(GLVIEW_TYPE_UA, 26, SVGA3D_R8G8B8A8_UNORM, GLVIEW_DIM_3D, 0, 1, 0, 8);
   ASSERT_NE(all, nullptr);
   for (int i = 0; i < 2; i++) {
      GLTextureView *part =
         View(GLVIEW_TYPE_UA, 26, SVGA3D_R8G8B8A8_UNORM, GLVIEW_DIM_3D, 0, 1, 2, 4);
      ASSERT_NE(part, nullptr);
      // Having neither a name nor a copy means that the view falls back on the surface's texture,
      // although it covers half of the slices.
      EXPECT_EQ(part->glName, 0u);
      EXPECT_EQ(part->copySurface, nullptr);
   }
   EXPECT_FALSE(log->Has("only the first slice will be bound")) << log->Text();
}

/* The read clamp follows colour 0 once per record and reading binding. */
TEST_F(GLViewTest, ReadClampIsFixedOncePerRecord)
{
   StartManager();
   ASSERT_TRUE(glManager.gl44) << "signed-normalised targets need GL 4.4";
   GLSurface *snorm = Make(28, SVGA3D_R8G8B8A8_SNORM, GLSURF_DIM_2D, 8, 8, 1, 1);
   GLSurface *unorm = Make(29, SVGA3D_R8G8B8A8_UNORM, GLSURF_DIM_2D, 8, 8, 1, 1);
   ASSERT_TRUE(snorm && unorm);
   GLTextureView *s = GLTextureView_GetForImage(GLVIEW_TYPE_RT, snorm, 0, 0, false, false);
   GLTextureView *u = GLTextureView_GetForImage(GLVIEW_TYPE_RT, unorm, 0, 0, false, false);
   // Reads the clamp from GL, where it is one value for the whole context and not part of a
   // framebuffer. That is why the setting left by one record is still visible after another is
   // bound.
   auto readClamp = [] {
      GLint v = -1;
      kesh_glGetIntegerv(GL_CLAMP_READ_COLOR, &v);
      return v;
   };
   /* Made for drawing: the first read binding applies the clamp. */
   ASSERT_NE(GLFBO_BindView(s, GL_DRAW_FRAMEBUFFER), nullptr);
   ASSERT_NE(GLFBO_BindView(s, GL_READ_FRAMEBUFFER), nullptr);
   // GL_FALSE turns clamping off, so negative values of the signed format survive a read.
   EXPECT_EQ(readClamp(), GL_FALSE);
   ASSERT_NE(GLFBO_BindView(u, GL_DRAW_FRAMEBUFFER), nullptr);
   ASSERT_NE(GLFBO_BindView(u, GL_READ_FRAMEBUFFER), nullptr);
   EXPECT_EQ(readClamp(), GL_FIXED_ONLY);
   /* The signed record has had its read clamp: binding it again leaves the value. */
   ASSERT_NE(GLFBO_BindView(s, GL_READ_FRAMEBUFFER), nullptr);
   EXPECT_EQ(readClamp(), GL_FIXED_ONLY);
}

TEST_F(GLViewTest, DrawingIntoARenderTargetViewOfABufferReachesTheBuffer)
{
   StartManager();
   GLSurface *buf = GLSurface_CreateSurface(30, SVGA3D_BUFFER, GLSURF_DIM_BUFFER, 0,
                                            GLSURF_BIND_RT, 0, 1, 0, 0, 64, 1, 1, 1, 0);
   ASSERT_NE(buf, nullptr);
   made.push_back(buf);
   glManager.surfaces[31] = buf;
   uint32_t *p = (uint32_t *)GLSurfaceBuffer_Map(buf, 0, 64, GLBUFMAP_WRITE);
   ASSERT_NE(p, nullptr);
   for (uint32_t i = 0; i < 16; i++) {
      // The whole buffer is filled, so texels that the draw must not touch have a known value.
      p[i] = 0x11223344u;
   }
   GLSurfaceBuffer_Unmap(buf, GLBUFMAP_WRITE);

   // The view covers 8 elements of the 16 that fit in 64 bytes at 4 bytes each. The copy is still
   // made for the entire buffer, hence a width of 16 together with partialRange set.
   GLTextureView *v = GLTextureView_CreateEx(GLVIEW_TYPE_RT, 30, SVGA3D_R8G8B8A8_UNORM,
                                             GLVIEW_DIM_1D, 0, 1, 0, 1, 0, 8, 0, 0, 0, 0, 0);
   ASSERT_NE(v, nullptr);
   views.push_back(v);
   ASSERT_NE(v->copySurface, nullptr);
   EXPECT_EQ(v->copySurface->width, 16u);
   EXPECT_EQ(v->partialRange, 1);
   GLFBO *fbo = GLFBO_BindView(v, GL_DRAW_FRAMEBUFFER);
   ASSERT_NE(fbo, nullptr);
   EXPECT_EQ(fbo->width, 16u);
   /* Binding synced the copy from the buffer; the draw covers the left half only. */
   const GLShaderProgram *fill = glManager.internalPrograms[26];
   GLState_UseProgram(fill->program);
   kesh_glUniform4f(fill->locations[GLU_COLOR], 0.0f, 1.0f, 0.0f, 1.0f);
   // The quad is 1 wide instead of 2, so it runs from x = -1 to 0. On a target of 16 texels that
   // is texels 0 to 7.
   EXPECT_EQ(GLManagerUtil_DrawQuad(fill, 16, 1, 1, nullptr, 0, 0, 0, 1, 1, -1, -1, 1, 2), fbo);

   // No sync is called here: mapping for reading must itself bring the drawn texels from the copy
   // back into the buffer.
   p = (uint32_t *)GLSurfaceBuffer_Map(buf, 0, 64, GLBUFMAP_READ);
   ASSERT_NE(p, nullptr);
   // The values are copied out before the unmap, after which the pointer is no longer valid.
   std::vector<uint32_t> got(p, p + 16);
   GLSurfaceBuffer_Unmap(buf, GLBUFMAP_READ);
   for (uint32_t i = 0; i < 16; i++) {
      // The bytes of opaque green are 00 FF 00 FF in memory, which a little-endian machine reads
      // as 0xFF00FF00. The order differs from that of Texels, which gives 0x00FF00FF for the same
      // colour.
      EXPECT_EQ(got[i], i < 8 ? 0xFF00FF00u : 0x11223344u) << i;
   }
}

TEST_F(GLViewTest, CachedViewsAreKeptPerImageAndSRGBVariant)
{
   StartManager();
   GLSurface *s = Make(32, SVGA3D_R8G8B8A8_UNORM, GLSURF_DIM_2D, 8, 8, 2, 2);
   ASSERT_NE(s, nullptr);
   // The two numbers are the layer and then the mip, so this is layer 1 of mip 0. The last flag
   // picks the sRGB variant, which is cached separately from the plain one.
   GLTextureView *plain = GLTextureView_GetCached(GLVIEW_TYPE_RT, s, 1, 0, false, false, false);
   GLTextureView *srgb = GLTextureView_GetCached(GLVIEW_TYPE_RT, s, 1, 0, false, false, true);
   GLTextureView *whole = GLTextureView_GetForImage(GLVIEW_TYPE_RT, s, 1, 1, true, false);
   ASSERT_TRUE(plain && srgb && whole);
   EXPECT_NE(plain, srgb);
   EXPECT_EQ(GLTextureView_GetCached(GLVIEW_TYPE_RT, s, 1, 0, false, false, true), srgb);
   EXPECT_EQ(plain->glName, 0u);
   EXPECT_EQ(plain->firstLayer, 1);
   // Cached views carry the internal id and not the surface's 32, which tells them apart from
   // views created by id.
   EXPECT_EQ(plain->surfaceId, (uint32_t)GLSURFACE_INTERNAL_ID);
   EXPECT_EQ(srgb->storageFormat, (uint32_t)SVGA3D_R8G8B8A8_UNORM_SRGB);
   EXPECT_NE(srgb->glName, 0u);
   // A layered view spans all layers, so the layer given as 1 is ignored and the range is 0 to 1;
   // the mip is still used.
   EXPECT_EQ(whole->firstLayer, 0);
   EXPECT_EQ(whole->layerCount, 2);
   EXPECT_EQ(whole->firstMip, 1);
   // The surface has mips 0 and 1, so asking for mip 2 gives no view.
   EXPECT_EQ(GLTextureView_GetForImage(GLVIEW_TYPE_RT, s, 0, 2, true, false), nullptr);
}

}  // namespace
