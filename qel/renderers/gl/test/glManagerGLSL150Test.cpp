/*
 * The GL manager on a host that Mesa makes look like GL 3.3 with GLSL
 * 1.50: the start logs the lower shader version, the internal programs
 * that need GLSL 4.00 are not built, and a blit whose program is missing
 * declines its draw.
 *
 * Mesa reads its version overrides once, at the process's first context,
 * and keeps them for every later one: they are set here for the whole
 * program before any test runs, never by one test for itself.
 */
#include "glTexelFixture.h"

#include <vector>

#include "GLRenderer.h"

namespace {

class GLSL150Host : public ::testing::Environment {
public:
   void SetUp() override
   {
      setenv("MESA_GL_VERSION_OVERRIDE", "3.3COMPAT", 1);
      setenv("MESA_GLSL_VERSION_OVERRIDE", "150", 1);
   }
};

[[maybe_unused]] const ::testing::Environment *const kGLSL150Host =
   ::testing::AddGlobalTestEnvironment(new GLSL150Host);

using GLManagerGLSL150Test = nvltest::GLManagerFixture;

TEST_F(GLManagerGLSL150Test, StartsWithoutTheGLSL400Programs)
{
   StartManager();
   EXPECT_TRUE(KeshGL_HasGLVersion(3, 3));
   EXPECT_FALSE(KeshGL_HasGLVersion(4, 0));
   EXPECT_EQ(glManager.glsl400, 0u);
   EXPECT_TRUE(log->HasLine("GLManager: Shader Version 1.50 supported\n")) << log->Text();
   for (uint32_t slot = 0; slot < GLMANAGER_NUM_INTERNAL_PROGRAMS; slot++) {
      bool needs400 = slot == 9 || slot == 22 || slot == 23 || slot == 25 || slot == 40 ||
                      slot == 41 || slot == 43;
      EXPECT_EQ(glManager.internalPrograms[slot] == nullptr, needs400) << slot;
   }
   /* Below GL 4.0 the tessellation unit limits stay 0. */
   EXPECT_EQ(glManager.maxTessControlTextureUnits, 0);
   EXPECT_EQ(glManager.primitiveRestartCap, GL_PRIMITIVE_RESTART);
   EXPECT_FALSE(glManager.gl44);
   EXPECT_EQ(glManager.maxVertexAttribStride, 2048);

   /* Destroying the null slots is harmless, and the others go. */
   GLShader_DestroyInternalPrograms();
   for (GLShaderProgram *p : glManager.internalPrograms) {
      EXPECT_EQ(p, nullptr);
   }
   GLShader_DestroyInternalPrograms();
   GLManager_Exit();
   EXPECT_EQ(QELMemMgr_GetActiveBytes(QELMemKind_GLShader), 0u);
}

using GLTexelGLSL150Test = nvltest::GLTexelFixture;

TEST_F(GLTexelGLSL150Test, ABlitWithoutItsProgramDeclines)
{
   StartManager();
   ASSERT_EQ(glManager.glsl400, 0u);
   ASSERT_EQ(glManager.internalPrograms[9], nullptr);
   GLSurface *src = Make(SVGA3D_R8G8B8A8_UNORM, 2, 8, 8);
   GLSurface *dst = Make(SVGA3D_R8G8B8A8_UNORM, 2, 16, 16);
   std::vector<uint8_t> before = FillPattern(dst, 0, 0, 11);
   GLSurfaceImage si = {src, 0, 0}, di = {dst, 0, 0};
   SVGA3dBox from = {0, 0, 0, 8, 8, 1}, to = {0, 0, 0, 16, 16, 1};
   /* The bias decode draws with a 4.00 program: the draw declines, the blit goes on. */
   GLBlit_ResetTrace();
   EXPECT_TRUE(GLSurface_CompressBlitStretch(&si, &di, &from, &to, 4));
   EXPECT_EQ(glBlitTrace.passes, 0u);
   EXPECT_EQ(glBlitTrace.fbBlits, 1u);
   EXPECT_NE(Read(dst, 0, 0), before);
}

}  // namespace
