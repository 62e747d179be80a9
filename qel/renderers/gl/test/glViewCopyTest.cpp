/*
 * What views and framebuffers do with the copies and binds of this
 * renderer on Mesa (llvmpipe): a 3D surface kept as a compressed array
 * seen through a decompressed copy, the hidden atomic counter of an
 * unordered-access buffer view, and the read-clamp fix-up per binding.
 */
#include "glTexelFixture.h"

#include <string>
#include <vector>

using nvltest::GLTexelFixture;

namespace {

class GLViewCopyTest : public GLTexelFixture {
protected:
   void TearDown() override
   {
      for (GLTextureView *v : views) {
         GLTextureView_Destroy(v);
      }
      views.clear();
      GLTexelFixture::TearDown();
   }

   GLTextureView *Keep(GLTextureView *v)
   {
      if (v != nullptr) {
         views.push_back(v);
      }
      return v;
   }

   std::vector<GLTextureView *> views;
};

/* One BC1 block of a single colour: both end points the colour, every index 0. */
void
SolidBC1(uint8_t *block, uint16_t rgb565)
{
   block[0] = block[2] = (uint8_t)rgb565;
   block[1] = block[3] = (uint8_t)(rgb565 >> 8);
   memset(block + 4, 0, 4);
}

TEST_F(GLViewCopyTest, ACompressedVolumeIsSeenThroughADecompressedCopy)
{
   StartManager();
   GLSurface *s = Make(SVGA3D_BC1_UNORM, 3, 16, 16, 8, 1, 1, 0, 0, 0, GLSURF_BIND_SR);
   ASSERT_NE(s, nullptr);
   ASSERT_TRUE(s->storageFlags & STORAGE_3D_AS_ARRAY);
   const uint16_t colours[4] = {0xF800, 0x001F, 0xFFFF, 0x07E0};
   const uint8_t rgba[4][4] = {{255, 0, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255},
                               {0, 255, 0, 255}};
   /* Slice z is colour z % 4: 16 blocks of 8 bytes per slice. */
   std::vector<uint8_t> blocks(8 * 16 * 8);
   for (uint32_t z = 0; z < 8; z++) {
      for (uint32_t b = 0; b < 16; b++) {
         SolidBC1(&blocks[(z * 16 + b) * 8], colours[z % 4]);
      }
   }
   Fill(s, 0, 0, blocks);
   GLTextureView *v = Keep(GLTextureView_CreateEx(GLVIEW_TYPE_SR, s->id, SVGA3D_BC1_UNORM,
                                                  GLVIEW_DIM_3D, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0,
                                                  0));
   ASSERT_NE(v, nullptr);
   ASSERT_NE(v->copySurface, nullptr);
   EXPECT_EQ(v->copySurface->format, SVGA3D_R8G8B8A8_UNORM);
   GLTextureView_Sync(v, false);
   EXPECT_EQ(glCopyTrace.imageCopies, 0u);
   std::vector<uint8_t> got = Read(v->copySurface, 0, 0);
   ASSERT_EQ(got.size(), 16u * 16 * 8 * 4);
   for (uint32_t z = 0; z < 8; z++) {
      for (uint32_t t = 0; t < 256; t++) {
         ASSERT_EQ(memcmp(&got[(z * 256 + t) * 4], rgba[z % 4], 4), 0)
            << "slice " << z << " texel " << t;
      }
   }
}

TEST_F(GLViewCopyTest, ACountingBufferViewHoldsItsInitialCountInAHiddenBuffer)
{
   StartManager();
   GLSurface *buf = Make(SVGA3D_BUFFER, GLSURF_DIM_BUFFER, 256, 1, 1, 1, 1, 0, 0, 0,
                         GLSURF_BIND_UA);
   ASSERT_NE(buf, nullptr);
   struct {
      uint32_t initial, stored;
   } rows[] = {{7, 7}, {0xFFFFFFFFu, 0}};
   for (auto r : rows) {
      GLTextureView *v = GLTextureView_CreateEx(GLVIEW_TYPE_UA, buf->id, SVGA3D_R32_UINT,
                                                GLVIEW_DIM_BUFFER, 0, 1, 0, 1, 0, 64,
                                                GLVIEW_UAV_COUNTER, r.initial, 0, 0, 0);
      ASSERT_NE(v, nullptr);
      ASSERT_NE(v->counterBuffer, 0u);
      uint32_t count = 12345;
      kesh_glGetNamedBufferSubData(v->counterBuffer, 0, 4, &count);
      EXPECT_EQ(count, r.stored) << r.initial;
      GLuint name = v->counterBuffer;
      GLTextureView_Destroy(v);
      /* The name is gone with the view: reading it is an error now. */
      GLManagerUtil_CheckError();
      kesh_glGetNamedBufferSubData(name, 0, 4, &count);
      EXPECT_NE(kesh_glGetError(), (GLenum)GL_NO_ERROR);
   }
}

/*
 * The hidden counter is made, bound and deleted with the shadowed buffer
 * bindings kept true to GL, with and without direct state access: a stale
 * shadow would skip a later bind that GL needs.
 */
TEST_F(GLViewCopyTest, TheHiddenCounterKeepsTheBufferShadowTrue)
{
   StartManager();
   GLSurface *buf =
      Make(SVGA3D_BUFFER, GLSURF_DIM_BUFFER, 256, 1, 1, 1, 1, 0, 0, 0, GLSURF_BIND_UA);
   ASSERT_NE(buf, nullptr);
   auto bound = [] {
      GLint name = -1;
      kesh_glGetIntegerv(GL_ATOMIC_COUNTER_BUFFER_BINDING, &name);
      return (uint32_t)name;
   };
   const uint8_t hadDSA = keshExt_GL_ARB_direct_state_access.present;
   for (bool dsa : {true, false}) {
      SCOPED_TRACE(dsa ? "direct state access" : "binding to edit");
      keshExt_GL_ARB_direct_state_access.present = dsa ? hadDSA : 0;
      uint32_t other = GLState_GenBuffer();
      GLState_DefineBuffer(GLBUF_ATOMIC_COUNTER, other, 4, nullptr, GL_DYNAMIC_DRAW);
      GLState_BindBuffer(GLBUF_ATOMIC_COUNTER, other);
      GLTextureView *v =
         GLTextureView_CreateEx(GLVIEW_TYPE_UA, buf->id, SVGA3D_R32_UINT, GLVIEW_DIM_BUFFER, 0, 1,
                                0, 1, 0, 64, GLVIEW_UAV_COUNTER, 3, 0, 0, 0);
      ASSERT_NE(v, nullptr);
      ASSERT_NE(v->counterBuffer, 0u);
      EXPECT_EQ(glBufferBindings.rows[GLBUF_ATOMIC_COUNTER].name, bound()) << "after creation";
      /* The draw path binds the counter through the shadow. */
      GLState_BindBuffer(GLBUF_ATOMIC_COUNTER, v->counterBuffer);
      GLTextureView_Destroy(v);
      EXPECT_EQ(glBufferBindings.rows[GLBUF_ATOMIC_COUNTER].name, bound()) << "after deletion";
      GLState_DeleteBuffer(&other);
   }
   keshExt_GL_ARB_direct_state_access.present = hadDSA;
}

class GLReadClampTest : public GLViewCopyTest, public ::testing::WithParamInterface<bool> {};

TEST_P(GLReadClampTest, TheFixUpRunsAtEveryBindingOnlyOnNVIDIA)
{
   bool nvidia = GetParam();
   StartManager();
   glManager.nvidiaFBOWorkaround = nvidia;
   GLSurface *sn = Make(SVGA3D_R8G8B8A8_SNORM, 2, 4, 4);
   GLSurface *un = Make(SVGA3D_R8G8B8A8_UNORM, 2, 4, 4);
   GLTextureView *snv = GLTextureView_GetForImage(GLVIEW_TYPE_RT, sn, 0, 0, false, false);
   GLTextureView *unv = GLTextureView_GetForImage(GLVIEW_TYPE_RT, un, 0, 0, false, false);
   auto clamp = [] {
      GLint v = -1;
      kesh_glGetIntegerv(GL_CLAMP_READ_COLOR, &v);
      return v;
   };
   /* Records made for drawing: their first read binding applies the clamp everywhere. */
   ASSERT_NE(GLFBO_BindView(snv, GL_DRAW_FRAMEBUFFER), nullptr);
   ASSERT_NE(GLFBO_BindView(unv, GL_DRAW_FRAMEBUFFER), nullptr);
   ASSERT_NE(GLFBO_BindView(snv, GL_READ_FRAMEBUFFER), nullptr);
   EXPECT_EQ(clamp(), GL_FALSE);
   ASSERT_NE(GLFBO_BindView(unv, GL_READ_FRAMEBUFFER), nullptr);
   EXPECT_EQ(clamp(), GL_FIXED_ONLY);
   ASSERT_NE(GLFBO_BindView(snv, GL_READ_FRAMEBUFFER), nullptr);
   EXPECT_EQ(clamp(), nvidia ? GL_FALSE : GL_FIXED_ONLY);
   glManager.nvidiaFBOWorkaround = 0;
}

INSTANTIATE_TEST_SUITE_P(Vendors, GLReadClampTest, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "NVIDIA" : "Others"; });

}  // namespace
