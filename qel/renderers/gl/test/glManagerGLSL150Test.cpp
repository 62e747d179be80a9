/*
 * The GL manager on a host that Mesa makes look like GL 3.3 with GLSL
 * 1.50: the start logs the lower shader version, and the internal
 * programs that need GLSL 4.00 are not built.
 */
#include "glManagerFixture.h"

namespace {

class GLManagerGLSL150Test : public nvltest::GLManagerFixture {
protected:
   static void SetUpTestSuite()
   {
      GLManagerFixture::SetUpTestSuite();
      setenv("MESA_GL_VERSION_OVERRIDE", "3.3COMPAT", 1);
      setenv("MESA_GLSL_VERSION_OVERRIDE", "150", 1);
   }
};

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

}  // namespace
