/*
 * The full GL renderer's start and stop on Mesa (llvmpipe) under an Xvfb
 * of the test's own: a start that reaches Shim3D and a stop that undoes it,
 * twice in one process, and the refusals that come before Shim3D.
 */
#include "glRendererFixture.h"

#include <stdlib.h>
#include <unistd.h>

#include <vector>

#include "region.h"


namespace nvltest {
namespace {

class GLRendererTest : public GLRendererFixture {
protected:
   void TearDown() override
   {
      unsetenv("MESA_GL_VERSION_OVERRIDE");
      GLRendererFixture::TearDown();
   }

   /* Server and configuration only: the renderer's start loads GL itself. */
   void Configure(const std::vector<std::pair<std::string, std::string>> &prefs = {})
   {
      /*
       * A server resets when its last client goes, and refuses connections
       * while it does: the second start of a round would race that reset.
       */
      xvfb.extraArgs.push_back("-noreset");
      ConfigureServer(prefs);
   }
};

TEST_F(GLRendererTest, StartsAndStopsTwiceHandingShim3DTheGLBackend)
{
   Configure();
   for (int round = 0; round < 2; round++) {
      SCOPED_TRACE(round);
      log->Clear();
      RenderOpsCaps caps;
      memset(&caps, 0xAB, sizeof caps);
      ASSERT_TRUE(GLRenderer_Start(&caps)) << log->Text();
      EXPECT_TRUE(glRendererState.started);
      EXPECT_TRUE(glRendererState.shimStarted);
      EXPECT_TRUE(glManager.initialized);
      EXPECT_TRUE(log->Has("GL Renderer: Starting on \"llvmpipe")) << log->Text();
      EXPECT_TRUE(log->Has("Started Shim3D\n"));
      EXPECT_EQ(caps.has3D, 1);
      EXPECT_EQ(caps.capByte2, 1);
      EXPECT_EQ(caps.capLimit, 14u);
      ASSERT_NE(Shim3D_Backend(), nullptr);
      EXPECT_EQ(Shim3D_Backend()->ColorFill, glShim3DBackendOps.ColorFill);

      GLRenderer_Stop();
      EXPECT_TRUE(log->Has("GL Renderer: Stopping\n"));
      EXPECT_TRUE(log->Has("Stopped Shim3D\n"));
      EXPECT_FALSE(glRendererState.started);
      EXPECT_FALSE(glRendererState.shimStarted);
      EXPECT_FALSE(glManager.initialized);
      EXPECT_EQ(Shim3D_Backend(), nullptr);
   }
}

/* Fails the first map of a pixel-pack buffer, as a driver out of address space would. */
decltype(kesh_glMapBufferRange) realMapBufferRange;
int packMapsToFail;

void *
FailingPackMap(GLenum target, GLintptr offset, GLsizeiptr length, GLbitfield access)
{
   if (target == GL_PIXEL_PACK_BUFFER && packMapsToFail > 0) {
      packMapsToFail--;
      return nullptr;
   }
   return realMapBufferRange(target, offset, length, access);
}

/*
 * A change map whose tiles cannot be read back must not tell the caller
 * that the host image holds them: the changed pixels still arrive.
 */
TEST_F(GLRendererTest, ChangeMapWhoseTilesCannotBeReadStillDeliversThePixels)
{
   Configure();
   RenderOpsCaps caps;
   ASSERT_TRUE(GLRenderer_Start(&caps)) << log->Text();
   const uint32_t w = 128, h = 64;
   uint32_t ids[2];
   for (uint32_t &id : ids) {
      id = QELRenderOps_DefineSurface(&glRenderOps, 0x28, 0, 2, 0, QELTYPE_3D_INTERNAL,
                                      SVGA3D_A8R8G8B8, 1, 1, 0, 0, (uint64_t)h << 32 | w, 1, 1, 0);
   }
   RenderOpsImageId prev = {ids[0], 0, 0}, cur = {ids[1], 0, 0};
   std::vector<uint8_t> before(w * h * 4, 0x20), after = before;
   for (int k = 0; k < 4; k++) {
      after[(10 * w + 100) * 4 + k] = (uint8_t)(0x90 + k);
   }
   const std::pair<const RenderOpsImageId *, std::vector<uint8_t> *> images[] = {{&prev, &before},
                                                                                 {&cur, &after}};
   for (const auto &im : images) {
      SVGA3dSurfaceImage img = {SVGA3D_A8R8G8B8, {w, h, 1}, w * 4, w * h * 4, im.second->data()};
      SVGA3dCopyBox box = {0, 0, 0, w, h, 1, 0, 0, 0};
      glRenderOps.WriteImage(&img, im.first, 0, &box);
   }

   Region damage;
   Region_Init(&damage);
   Rect changed = {96, 8, 104, 16};
   Region_UnionRect(&damage, &changed);
   std::vector<uint8_t> map(64, 0), host(w * h * 4, 0xEE);
   int32_t kind = RENDEROPS_CHANGEMAP_TILES;
   uint32_t written = 0;
   realMapBufferRange = kesh_glMapBufferRange;
   kesh_glMapBufferRange = FailingPackMap;
   packMapsToFail = 1;
   glRenderOps.GetChangeMap(&prev, &cur, &damage, &kind, map.data(), (uint32_t)map.size(), &written,
                            host.data(), 0, w * 4);
   kesh_glMapBufferRange = realMapBufferRange;
   Region_Uninit(&damage);
   EXPECT_EQ(packMapsToFail, 0) << "the tile read-back was tried";
   for (int k = 0; k < 4; k++) {
      EXPECT_EQ(host[(10 * w + 100) * 4 + k], 0x90 + k) << "byte " << k << " of the changed pixel";
   }
   EXPECT_NE(map[1 * 2 + 1] & 0x10, 0) << "the changed block is in the map";
   for (uint32_t id : ids) {
      QELRenderOps_DestroySurface(&glRenderOps, id);
   }
}

struct Refusal {
   const char *name;
   const char *key, *value;     /* a setting, or none */
   const char *glVersion;       /* MESA_GL_VERSION_OVERRIDE, or none */
   const char *warning;
};

class GLRendererRefusalTest : public GLRendererTest,
                              public ::testing::WithParamInterface<Refusal> {
protected:
   void Refuse(const Refusal &r)
   {
      if (r.glVersion != nullptr) {
         setenv("MESA_GL_VERSION_OVERRIDE", r.glVersion, 1);
      }
      std::vector<std::pair<std::string, std::string>> prefs;
      if (r.key != nullptr) {
         prefs.push_back({r.key, r.value});
      }
      Configure(prefs);
      RenderOpsCaps caps;
      EXPECT_FALSE(GLRenderer_Start(&caps));
      EXPECT_TRUE(log->Has(r.warning)) << log->Text();
      EXPECT_FALSE(log->Has("Started Shim3D"));
      EXPECT_FALSE(log->Has("Stopped Shim3D"));
      EXPECT_FALSE(log->Has("GL Renderer: Stopping"));
      EXPECT_FALSE(glRendererState.started);
      EXPECT_FALSE(glManager.initialized);
      EXPECT_EQ(Shim3D_Backend(), nullptr);
      EXPECT_FALSE(keshGL.initialized);

      /* What the failure undid leaves a later start free to succeed. */
      unsetenv("MESA_GL_VERSION_OVERRIDE");
      if (r.key != nullptr) {
         Pref(r.key, "1");
         QELConfig_Unload();   /* frees the strings of the load before */
         QELConfig_Load();
      }
      EXPECT_TRUE(GLRenderer_Start(&caps)) << log->Text();
   }
};

TEST_P(GLRendererRefusalTest, FailsBeforeShim3DAndUndoesTheStart)
{
   const Refusal &r = GetParam();
   if (r.glVersion == nullptr) {
      Refuse(r);
      return;
   }
   /*
    * A driver that stays loaded keeps the GL version it read, and test
    * programs keep libraries loaded for the leak check: the later start
    * needs the driver loaded afresh. This row runs in a process of its own
    * that unloads libraries for real, and so without the leak check, which
    * could not name the frames of an unloaded driver.
    */
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   setenv("NVL_TEST_UNLOAD_LIBRARIES", "1", 1);
   EXPECT_EXIT(
      {
         Refuse(r);
         bool failed = ::testing::Test::HasFailure();
         if (glRendererState.started) {
            GLRenderer_Stop();
         }
         xvfb.process.Stop();   /* _exit runs no destructor */
         _exit(failed ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
   unsetenv("NVL_TEST_UNLOAD_LIBRARIES");
}

const Refusal kRefusals[] = {
   {"ManagerRefusesWithoutSamplerObjects", "kesh.GL_ARB_sampler_objects", "0", nullptr,
    "GLWindow: GLManager alloc failed\n"},
   {"NoFullListContextOnGL31", nullptr, nullptr, "3.1", "GLWindow: GLHost init failed\n"},
};

INSTANTIATE_TEST_SUITE_P(Refusals, GLRendererRefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nvltest
