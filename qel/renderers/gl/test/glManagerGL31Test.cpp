/*
 * The GL manager on a host limited to GL 3.1: no context of the full list
 * exists, and in a context of the GLBasic list the capability check
 * refuses the host.
 */
#include "glManagerFixture.h"

namespace {

class GLManagerGL31Test : public nvltest::GLManagerFixture {
protected:
   static void SetUpTestSuite()
   {
      GLManagerFixture::SetUpTestSuite();
      setenv("MESA_GL_VERSION_OVERRIDE", "3.1", 1);
   }
};

TEST_F(GLManagerGL31Test, RefusedBelowGL32)
{
   StartHost({}, false);
   EXPECT_FALSE(KeshGL_HasGLVersion(3, 2));
   QELMemMgr_ReservePool(QELMemKind_GLRenderer, true);
   EXPECT_FALSE(GLManager_Init());
   EXPECT_TRUE(log->HasLine("GLManager: Your host does not have OpenGL 3.2 support. 3D will be "
                            "disabled.\n")) << log->Text();
   EXPECT_FALSE(glManager.initialized);   /* released by the refusal */
   EXPECT_EQ(glManager.surfaces, nullptr);
   EXPECT_EQ(QELMemMgr_GetActiveBytes(QELMemKind_GLRenderer), 0u);
}

}  // namespace
