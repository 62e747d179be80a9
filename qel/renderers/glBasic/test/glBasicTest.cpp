/*
 * GLBasic on llvmpipe: start and refusal, features, surfaces and their
 * mappings, the scratch buffer and the ten programs.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "glBasicFixture.h"
#include "renderMain.h"

/* Mesa's driver keeps allocations past its unload that the leak check cannot tell from ours. */
extern "C" const char *
__asan_default_options()
{
   // The sanitizer runtime looks this function up by its fixed C name at startup, so the C linkage
   // and the exact spelling are both needed for the option to take effect.
   return "detect_leaks=0";
}

namespace {

using nvltest::GLBasicPref;

class GLBasicTest : public nvltest::GLBasicFixture {};

// Walks one full life of the renderer: start, what it reports about itself, then a stop that must
// leave no surfaces and no loaded GL behind.
TEST_F(GLBasicTest, StartsOnLlvmpipeWithOnlyTheTextureSizeInItsCaps)
{
   ASSERT_TRUE(StartGLBasic()) << log->Text();
   std::string renderer = keshGL.renderer != nullptr ? keshGL.renderer : "";
   EXPECT_NE(renderer.find("llvmpipe"), std::string::npos);
   EXPECT_TRUE(Logged("GLBasic: GL Basic Renderer: Starting on \"" + renderer + "\"\n"))
      << log->Text();
   EXPECT_TRUE(Logged("GLBasic: OpenGL Renderer: \"" + renderer + "\"\n"));
   // The records are compared as raw bytes, so the expected one is cleared with memset first,
   // which also settles any padding. Only the size is then copied in from the real caps, and the
   // check against GL_MAX_TEXTURE_SIZE below proves that size separately.
   RenderOpsCaps expected;
   memset(&expected, 0, sizeof expected);
   expected.maxTextureSize = caps.maxTextureSize;
   EXPECT_EQ(memcmp(&expected, &caps, sizeof caps), 0) << "everything but the size is cleared";
   GLint max = 0;
   kesh_glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max);
   EXPECT_EQ(caps.maxTextureSize, (uint32_t)max);
   EXPECT_FALSE(glBasic.useDrawForClear) << "llvmpipe has no fast-clear fault";
   for (uint32_t i = 0; i < GLBASIC_NUM_PROGRAMS; i++) {
      EXPECT_NE(glBasic.programs[i], nullptr) << glBasicProgramSources[i].name;
   }
   // Feature numbers run from 0 to 11 and only 1 is offered. Asking for 12 ends the program, which
   // the death check below observes in a child process, so this process keeps its running
   // renderer.
   for (uint32_t f = 0; f <= 11; f++) {
      EXPECT_EQ(glBasicOps.HasFeature(f), f == 1) << f;
   }
   // 0x2002 has bits 1 and 13 set.
   EXPECT_EQ(renderOpsState.featureMask, 0x2002u);
   // The pattern is anchored at both ends and includes the location, so the number in it has to
   // follow whenever the reported position in glBasic changes.
   EXPECT_DEATH(glBasicOps.HasFeature(12), "^NOT_REACHED qel/renderers/glBasic/glBasic:1313\n$");

   // The renderer is stopped through its table here, so the fixture's running flag has to be
   // cleared by hand as well.
   glBasicOps.StopRenderer();
   QELRenderOps_Clear();
   running = false;
   EXPECT_TRUE(Logged("GLBasic: GL Basic Renderer: Stopping\n"));
   EXPECT_EQ(glBasic.surfaces, nullptr);
   EXPECT_EQ(glBasic.surfaceCount, 0u);
   EXPECT_FALSE(keshGL.loaded);
}

TEST_F(GLBasicTest, HostsThatCannotRunItFailTheStartAndUnloadGL)
{
   // A null version means the override is removed from the environment, and a null syncKey leaves
   // that preference alone. With starts false, the row expects the failure line in the log and
   // nothing left over from the attempt.
   struct Row {
      const char *what;
      bool allowMesa;
      const char *glVersion;
      const char *glslVersion;
      const char *syncKey;
      bool starts;
   } rows[] = {
      { "Mesa without the allow key", false, nullptr, nullptr, nullptr, false },
      { "no 2.1 context can be made", true, "2.0", nullptr, nullptr, false },
      { "exactly GL 2.1 and GLSL 1.20", true, "2.1", "120", nullptr, true },
      { "no fence of any kind", true, nullptr, nullptr, "0", false },
   };
   /*
    * Each row in a process of its own: test programs keep the driver
    * loaded (for the leak check), and a loaded driver keeps what it read of
    * the version overrides.
    */
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   // The threadsafe style runs the test binary again for each row, and the child goes through this
   // test from its top until it reaches its own EXPECT_EXIT. Anything added before the loop
   // therefore runs in every child too.
   for (const Row &r : rows) {
      EXPECT_EXIT(
         {
            if (r.glVersion != nullptr) {
               // The overrides go into the environment before StartGLBasic, since a driver that is
               // already loaded would not pick them up.
               setenv("MESA_GL_VERSION_OVERRIDE", r.glVersion, 1);
            } else {
               unsetenv("MESA_GL_VERSION_OVERRIDE");
            }
            if (r.glslVersion != nullptr) {
               setenv("MESA_GLSL_VERSION_OVERRIDE", r.glslVersion, 1);
            } else {
               unsetenv("MESA_GLSL_VERSION_OVERRIDE");
            }
            if (r.syncKey != nullptr) {
               GLBasicPref("kesh.GL_ARB_sync", r.syncKey);
            }
            GLBasicPref("qel.gl.allowUnsupportedDrivers", r.allowMesa ? "TRUE" : "FALSE");
            bool ok = StartGLBasic(r.allowMesa) == r.starts &&
                      Logged("GLBasic: Failed to start GLBasic\n") == !r.starts;
            if (!r.starts) {
               // A refused start must look as if it never happened: GL unloaded, no surface table
               // and a caps record that is zero in every byte.
               RenderOpsCaps zero;
               memset(&zero, 0, sizeof zero);
               ok = ok && !keshGL.loaded && glBasic.surfaces == nullptr &&
                    memcmp(&zero, &caps, sizeof caps) == 0;
            } else {
               // The accepted row sits exactly on the minimum, so a check written as "greater than
               // 2.1" would fail here.
               ok = ok && KeshGL_HasGLVersion(2, 1);
            }
            if (!ok) {
               // The parent sees only the exit code and stderr, so the log is printed there to
               // explain a failing row.
               fprintf(stderr, "%s", log->Text().c_str());
            }
            StopAll();
            xvfb.process.Stop();   /* _exit runs no destructor */
            _exit(ok ? 0 : 1);
         },
         ::testing::ExitedWithCode(0), "")
         << r.what;
   }
}

// With software drivers disallowed, llvmpipe still starts because its vendor string is Mesa's. The
// GLBasicDriverRule table holds the same case as "Mesa/X.org" with an llvmpipe renderer, which is
// not refused.
TEST_F(GLBasicTest, SoftwareRefusalOffStillAcceptsLlvmpipeFromMesa)
{
   GLBasicPref("qel.gl.allowSoftwareAndNelvorDrivers", "FALSE");
   ASSERT_TRUE(StartGLBasic()) << log->Text();
   EXPECT_FALSE(Logged("Disabling GL due to software/Nelvor card found.\n"));
}

/* Renderer selection with accelerated renderers allowed, on this Xvfb. */
class GLBasicSelectionTest : public nvltest::GLBasicFixture {
protected:
   // The message queue is set up after the base fixture and goes away before it, so TearDown
   // undoes SetUp in reverse.
   void SetUp() override
   {
      GLBasicFixture::SetUp();
      QELMsgQueue_Init();
   }
   void TearDown() override
   {
      // Power-off comes first, then whatever is still queued is delivered, and only then is the
      // queue closed. The test has already powered off after each row, so this call also runs when
      // no renderer is up.
      RenderMain_PowerOff();
      QELMsgQueue_Deliver();
      QELMsgQueue_Exit();
      GLBasicFixture::TearDown();
   }
};

TEST_F(GLBasicSelectionTest, GLBasicComesFirstIn2DSelection)
{
   // In the chosen column 5 stands for GLBasic and 0 for QELBasicOps, as the "Found Full Renderer"
   // lines of the same rows show. A null entry in lines is skipped.
   struct Row {
      const char *what;
      bool allowMesa;
      bool remote3d;
      int32_t chosen;
      const char *lines[3];
   } rows[] = {
      { "GLBasic starts first", true, false, 5,
        { "QEL-RenderMain: PowerOn allowed QELBasicOps GLBasic \n",
          "QEL-RenderMain: Found Full Renderer: GLBasic\n",
          "GLBasic: OpenGL Vendor: \"Mesa/X.org\"\n" } },
      { "a failed start passes on to the CPU renderer", false, false, 0,
        { "GLBasic: Failed to start GLBasic\n",
          "QEL-RenderMain: Failed to start the renderer GLBasic\n",
          "QEL-RenderMain: Found Full Renderer: QELBasicOps\n" } },
      { "without a 3D renderer the selection is retried for 2D", true, true, 5,
        { "QEL-RenderMain: Retrying renderer selection without 3D requirements\n",
          "QEL-RenderMain: Found Full Renderer: GLBasic\n", nullptr } },
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.what);
      // The first and third rows expect the same "Found Full Renderer: GLBasic" line, so without
      // clearing the log the later row could pass on the earlier row's output.
      log->lines.clear();
      GLBasicPref("qel.gl.allowUnsupportedDrivers", r.allowMesa ? "TRUE" : "FALSE");
      LoadConfig(r.allowMesa);
      // Set directly in the loaded configuration, after LoadConfig has run for this row.
      qelGlobals.config.qel_allowAcceleratedRenderers = 1;
      GLBasicPref("qel.enableRemoteQEL3d", r.remote3d ? "TRUE" : "FALSE");
      // Power-on succeeds in the second row too: GLBasic failing to start is no failure of the
      // selection as long as the CPU renderer can take over.
      EXPECT_TRUE(RenderMain_PowerOn());
      EXPECT_EQ(RenderMain_GetCurrentRenderer(), r.chosen) << log->Text();
      for (const char *l : r.lines) {
         if (l != nullptr) {
            EXPECT_TRUE(Logged(l)) << l << log->Text();
         }
      }
      if (r.chosen == 5) {
         // Comparing one function pointer is enough to tell that the installed table is GLBasic's.
         EXPECT_EQ(QELRenderOps_Installed()->StartRenderer, glBasicOps.StartRenderer);
         EXPECT_EQ(RenderMain_GetMaxTextureSize(), RenderMain_GetCaps()->maxTextureSize);
         EXPECT_GE(RenderMain_GetMaxTextureSize(), 8192u);
      }
      // Each row powers off so that the next one selects from scratch. GL must be unloaded in the
      // CPU row as well, where the failed GLBasic start had to clean up after itself.
      RenderMain_PowerOff();
      EXPECT_FALSE(keshGL.loaded) << "stopping GLBasic unloads GL";
   }
}

// Needs no fixture, since the rule works on two strings alone. Vendor and renderer count together:
// llvmpipe is refused under "nelvor" but accepted under "Mesa/X.org", and "Software" is refused
// only with Mesa's full "Software Rasterizer". Letter case does not matter, and a null vendor is
// accepted.
TEST(GLBasicDriverRule, RefusesVirtualAndSoftwareGPUsOnly)
{
   struct Row {
      const char *vendor;
      const char *renderer;
      bool refused;
   } rows[] = {
      { "Nelvor, Inc.", "SVGA3D; build: RELEASE", true },
      { "nelvor", "llvmpipe (LLVM 15.0.6, 256 bits)", true },
      { "Nelvor, Inc.", "Some GPU", false },
      { "Mesa/X.org", "llvmpipe (LLVM 15.0.6, 256 bits)", false },
      { "Mesa", "Software Rasterizer", true },
      { "MESA project", "software rasterizer", true },
      { "NVIDIA Corporation", "Software", false },
      { "Intel", "SVGA3D", false },
      { nullptr, "SVGA3D", false },
   };
   for (const Row &r : rows) {
      EXPECT_EQ(GLBasic_IsRefusedDriver(r.vendor, r.renderer), r.refused)
         << (r.vendor ? r.vendor : "(null)") << " / " << r.renderer;
   }
}

// 162520 is the last id the table takes and 162521 the first that stops the program, so the pair
// pins the limit from both sides.
TEST_F(GLBasicTest, SurfaceIdsEndAtTheTableSize)
{
   ASSERT_TRUE(StartGLBasic());
   // The size argument packs the width into the low 32 bits and the height into the high 32, so
   // this surface is 8 by 8.
   GLBasic_DefineSurface(162520, 0, 0, 2, 0, 0, SVGA3D_X8R8G8B8, 1, 1, 0, 0,
                         8 | ((uint64_t)8 << 32), 1, 1, 0);
   EXPECT_NE(glBasic.surfaces[162520].texture, 0u);
   EXPECT_NE(glBasic.surfaces[162520].framebuffer, 0u);
   GLBasic_DestroySurface(162520, 0, 0);
   // The slot can still be read after the destroy because the table itself stays allocated until
   // the renderer stops; only the entry's GL names are reset.
   EXPECT_EQ(glBasic.surfaces[162520].texture, 0u);
   EXPECT_DEATH(GLBasic_DefineSurface(162521, 0, 0, 2, 0, 0, SVGA3D_X8R8G8B8, 1, 1, 0, 0,
                                      8 | ((uint64_t)8 << 32), 1, 1, 0),
                "^VERIFY qel/renderers/glBasic/glBasicTexture:66\n$");
   // The id is in range here, so it is the NV12 format that ends the program.
   EXPECT_DEATH(GLBasic_DefineSurface(5, 0, 0, 2, 0, 0, SVGA3D_NV12, 1, 1, 0, 0,
                                      8 | ((uint64_t)8 << 32), 1, 1, 0),
                "^NOT_REACHED qel/renderers/glBasic/glBasicTexture:605\n$");
}

// The reserved slots differ: 33, 34 and 36 end the program, 35 is null and 37 returns 1. A caller
// cannot treat them alike, and filling one in means changing this test.
TEST_F(GLBasicTest, ReservedSlotsStopTheProgram)
{
   ASSERT_TRUE(StartGLBasic());
   EXPECT_DEATH(glBasicOps.ReservedOp33(),
                "^VERIFY qel/renderers/glBasic/glBasicTexture:247\n$");
   EXPECT_DEATH(glBasicOps.ReservedOp34(),
                "^VERIFY qel/renderers/glBasic/glBasicTexture:275\n$");
   EXPECT_EQ(glBasicOps.ReservedOp35, nullptr);
   EXPECT_DEATH(glBasicOps.ReservedOp36(), "^VERIFY qel/renderers/glBasic/glBasic:1634\n$");
   EXPECT_EQ(glBasicOps.ReservedOp37(), 1u);
   // Slots are read by position here, so a new operation added at the end of the table shows up
   // without being named.
   for (uint32_t i = 39; i < RENDEROPS_NUM_SLOTS; i++) {
      EXPECT_EQ(RenderOps_Slot(&glBasicOps, i), nullptr) << i;
   }
}

// A 64 by 64 surface has a full-size luma plane and two 32 by 32 chroma planes: 4096 + 1024 + 1024
// = 6144 bytes, which is 64 by 96 at one byte a texel.
TEST_F(GLBasicTest, YV12SurfacesStackTheirPlanesInOneRedTexture)
{
   ASSERT_TRUE(StartGLBasic());
   uint64_t before = QELMemMgr_GetActiveBytes(kGLBasicMemKind);
   uint32_t sid = Define(&glBasicOps, SVGA3D_YV12, 64, 64);
   const GLBasicSurface *s = &glBasic.surfaces[sid];
   // The query is looked up in the loaded libGL itself, and dlsym's untyped pointer is cast to its
   // signature.
   auto getLevel = reinterpret_cast<void (*)(GLenum, GLint, GLenum, GLint *)>(
      dlsym(keshGL.libGL, "glGetTexLevelParameteriv"));
   ASSERT_NE(getLevel, nullptr);
   kesh_glBindTexture(GL_TEXTURE_2D, s->texture);
   GLint w = 0, h = 0, internal = 0;
   getLevel(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
   getLevel(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
   getLevel(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &internal);
   EXPECT_EQ(w, 64);
   EXPECT_EQ(h, 96);
   EXPECT_EQ(internal, GL_R8);
   EXPECT_TRUE(s->yv12.created);
   EXPECT_NE(s->yv12.pixelBuffer, 0u);
   EXPECT_NE(s->yv12.uTexture, 0u);
   EXPECT_NE(s->yv12.vTexture, 0u);
   ASSERT_NE(s->yv12.uData, nullptr);
   ASSERT_NE(s->yv12.vData, nullptr);
   // The two chroma copies alone take 2 * 1024 = 2048 bytes, so that is the least the accounting
   // may have grown by.
   EXPECT_GE(QELMemMgr_GetActiveBytes(kGLBasicMemKind) - before, 2u * 32 * 32);
   // The OR is zero only when both bytes are. ASSERT stops at the first bad byte instead of
   // printing up to 1024 failures.
   for (size_t i = 0; i < 32 * 32; i++) {
      ASSERT_EQ(s->yv12.uData[i] | s->yv12.vData[i], 0) << "the planes start zeroed";
   }
   QELRenderOps_DestroySurface(&glBasicOps, sid);
   // The surface was destroyed by hand, so it is taken off the fixture's list too.
   defined.clear();
   EXPECT_FALSE(s->yv12.created);
   EXPECT_EQ(s->texture, 0u);
   // Returning to the exact starting count shows that the surface's memory of this kind was given
   // back.
   EXPECT_EQ(QELMemMgr_GetActiveBytes(kGLBasicMemKind), before);
}

TEST_F(GLBasicTest, MappingReadsTheLevelAndDiscardUploadsOnlyTheBox)
{
   ASSERT_TRUE(StartGLBasic());
   const uint32_t W = 100, H = 10;
   uint32_t sid = Define(&glBasicOps, SVGA3D_X8R8G8B8, W, H);
   std::vector<uint8_t> pattern = Pattern(W, H, 4, 1);
   Write(&glBasicOps, sid, pattern);

   RenderOpsMappedImage m;
   RenderOpsImageId id = { sid, 0, 0 };
   SVGA3dBox box = { 7, 3, 0, 20, 4, 1 };
   uint8_t *p = (uint8_t *)QELRenderOps_MapBox(&glBasicOps, &id, &box, RENDEROPS_MAP_READ, &m);
   uint8_t *base = (uint8_t *)(uintptr_t)m.rendererData;
   // A read map fetches the whole level and returns a pointer to the box inside it: row 3 of 400
   // bytes plus 7 texels of 4 bytes is 1228 bytes from the base kept in rendererData.
   EXPECT_EQ(p, base + 400 * 3 + 4 * 7);
   EXPECT_EQ(m.info.data, p);
   EXPECT_EQ(m.info.rowPitch, 400u);
   EXPECT_EQ(m.info.size.width, W) << "the whole level is read";
   EXPECT_EQ(m.info.size.height, H);
   EXPECT_EQ(memcmp(base, pattern.data(), pattern.size()), 0);
   QELRenderOps_EndImageAccess(&glBasicOps, &m);

   p = (uint8_t *)QELRenderOps_MapBox(&glBasicOps, &id, &box,
                                      RENDEROPS_MAP_WRITE | RENDEROPS_MAP_DISCARD, &m);
   EXPECT_EQ(p, (uint8_t *)(uintptr_t)m.rendererData);
   EXPECT_EQ(m.info.rowPitch, 80u) << "a discard map is the box alone";
   // Rows are 80 bytes and 80 % 7 is 3, so the second row starts at 0xC3 instead of 0xC0. Rows
   // uploaded with the wrong pitch would therefore not match.
   for (uint32_t i = 0; i < 20 * 4 * 4; i++) {
      p[i] = (uint8_t)(0xC0 + i % 7);
   }
   QELRenderOps_EndImageAccess(&glBasicOps, &m);

   std::vector<uint8_t> expected = pattern;
   for (uint32_t y = 0; y < 4; y++) {
      for (uint32_t b = 0; b < 80; b++) {
         // The first changed byte is 3 * 400 + 28 = 1228, the place the read map pointed to. All
         // other bytes keep the old pattern, which shows that the upload touched the box alone.
         expected[(size_t)(3 + y) * 400 + 28 + b] = (uint8_t)(0xC0 + (y * 80 + b) % 7);
      }
   }
   EXPECT_EQ(Read(&glBasicOps, sid), expected);
}

/*
 * The unmap of a planar surface uploads its whole texture, so its map must
 * hold all of it; the box pointer lies in the luma plane, one byte a texel.
 */
TEST_F(GLBasicTest, ADiscardMapOfPartOfAYV12SurfaceKeepsTheRestOfItsPlanes)
{
   ASSERT_TRUE(StartGLBasic());
   const uint32_t W = 64, H = 64;
   uint32_t sid = Define(&glBasicOps, SVGA3D_YV12, W, H);
   std::vector<uint8_t> pattern = Pattern(W, H * 3 / 2, 1, 3);
   Write(&glBasicOps, sid, pattern);
   // The round trip is checked before mapping, so a mismatch at the end can only come from the map
   // and unmap.
   ASSERT_EQ(Read(&glBasicOps, sid), pattern);

   RenderOpsMappedImage m;
   RenderOpsImageId id = {sid, 0, 0};
   SVGA3dBox box = {8, 4, 0, 16, 8, 1}; /* inside the luma plane */
   uint8_t *p = (uint8_t *)QELRenderOps_MapBox(&glBasicOps, &id, &box,
                                               RENDEROPS_MAP_WRITE | RENDEROPS_MAP_DISCARD, &m);
   ASSERT_NE(p, nullptr);
   std::vector<uint8_t> expected = pattern;
   for (uint32_t y = 0; y < box.h; y++) {
      for (uint32_t x = 0; x < box.w; x++) {
         // The values run from 0x40 to 0x40 + 7 * 16 + 15 = 0xBF, so all 128 texels differ and
         // none wraps past a byte.
         uint8_t v = (uint8_t)(0x40 + y * box.w + x);
         // The mapping's own row pitch is used for writing, while the expected image uses the
         // packed width of 64; its first changed byte is 4 * 64 + 8 = 264.
         p[(size_t)y * m.info.rowPitch + x] = v;
         expected[(size_t)(box.y + y) * W + box.x + x] = v;
      }
   }
   QELRenderOps_EndImageAccess(&glBasicOps, &m);
   EXPECT_EQ(Read(&glBasicOps, sid), expected);
}

TEST_F(GLBasicTest, ScratchBufferGrowsByPowersOfTwoUntilStop)
{
   ASSERT_TRUE(StartGLBasic());
   struct Row {
      size_t ask, size;
   } rows[] = { { 1, 1 }, { 2, 2 }, { 3, 4 }, { 4, 4 }, { 5, 8 }, { 100, 128 }, { 3, 128 } };
   // The rows share one buffer, so their order matters. A request of 5 rounds up to 8 and 100 to
   // 128, and the last row shows that a small request afterwards does not shrink it.
   for (const Row &r : rows) {
      EXPECT_NE(GLBasic_GetScratchBuffer(r.ask), nullptr);
      EXPECT_EQ(glBasic.scratchSize, r.size) << r.ask;
   }
   uint64_t held = QELMemMgr_GetActiveBytes(kGLBasicMemKind);
   StopAll();
   EXPECT_EQ(glBasic.scratch, nullptr);
   EXPECT_EQ(glBasic.scratchSize, 0u);
   EXPECT_LT(QELMemMgr_GetActiveBytes(kGLBasicMemKind), held);
   // After the stop nothing of this memory kind may remain, whether scratch buffer or anything
   // else the renderer allocated.
   EXPECT_EQ(QELMemMgr_GetActiveBytes(kGLBasicMemKind), 0u);
}

TEST(GLBasicPrograms, SourcesPassTheReferenceCompiler)
{
   if (!nvltest::HaveProgram("glslangValidator")) {
      GTEST_SKIP() << "tools/bootstrap installs glslang-tools";
   }
   nvltest::TempDir dir;
   for (const GLBasicProgramSource &p : glBasicProgramSources) {
      for (int stage = 0; stage < 2; stage++) {
         // glslangValidator picks the shader stage from the file extension, so .vert and .frag are
         // required.
         std::string path = dir.Join(std::string(p.name) + (stage == 0 ? ".vert" : ".frag"));
         ASSERT_TRUE(nvltest::WriteFile(path, stage == 0 ? p.vertex : p.fragment));
         std::string out;
         EXPECT_EQ(nvltest::RunShell("glslangValidator '" + path + "' 2>&1", &out), 0)
            << path << "\n" << out;
      }
      // 13 is the length of the version line with its newline. The directive has to open the
      // source, since GLSL allows only comments and white space before it.
      EXPECT_EQ(strncmp(p.vertex, "#version 120\n", 13), 0);
      EXPECT_EQ(strncmp(p.fragment, "#version 120\n", 13), 0);
   }
}

TEST_F(GLBasicTest, AProgramThatFailsToBuildIsNullAndLogged)
{
   ASSERT_TRUE(StartGLBasic());
   const char *bad = "#version 120\nvoid main() { gl_FragColor = undefinedThing; }\n";
   EXPECT_EQ(GLBasicShader("Broken", glBasicProgramSources[0].vertex, bad, 2), nullptr);
   EXPECT_TRUE(Logged("GLBasicShader: Failed to compile GL pixel shader.\n"));
   /* The sources span lines, so the log holds the message over several of them. */
   EXPECT_NE(log->Text().find(std::string("GLBasicShader: name=Broken: vertex=") +
                              glBasicProgramSources[0].vertex + ", fragment=" + bad),
             std::string::npos);
   // The same bad source in the vertex position must be reported as a vertex failure, which shows
   // that the two stages are told apart.
   EXPECT_EQ(GLBasicShader("BrokenVS", bad, glBasicProgramSources[0].fragment, 2), nullptr);
   EXPECT_TRUE(Logged("GLBasicShader: Failed to compile GL vertex shader.\n"));
}

TEST_F(GLBasicTest, UsingAProgramWithoutNameStillUnbinds)
{
   ASSERT_TRUE(StartGLBasic());
   // A real program is bound first. Otherwise the 0 read back below could simply mean that nothing
   // had ever been bound.
   GLBasicShader_UseProgram(glBasic.programs[GLBASIC_PROG_BLIT]);
   GLint current = 0;
   kesh_glGetIntegerv(GL_CURRENT_PROGRAM, &current);
   EXPECT_EQ((uint32_t)current, glBasic.programs[GLBASIC_PROG_BLIT]->name);
   GLBasicProgram unnamed = { 0 };
   GLBasicShader_UseProgram(&unnamed);
   kesh_glGetIntegerv(GL_CURRENT_PROGRAM, &current);
   EXPECT_EQ(current, 0);
   EXPECT_TRUE(Logged("GLBasicShader_UseProgram: Program handle is 0.\n"));
   GLBasicShader_UseProgram(nullptr);
   EXPECT_TRUE(Logged("GLBasicShader_UseProgram: Program object is NULL.\n"));
}

TEST_F(GLBasicTest, FencesSignalAfterTheWork)
{
   ASSERT_TRUE(StartGLBasic());
   uint64_t a = glBasicOps.CreateFence();
   EXPECT_NE(a, 0u);
   glBasicOps.WaitFence(a);
   uint64_t b = glBasicOps.CreateFence();
   // glFinish returns only when all earlier GL commands are complete, the fence's among them, so a
   // single poll must succeed and the test needs no waiting loop.
   kesh_glFinish();
   EXPECT_TRUE(glBasicOps.PollFence(b));
}

TEST_F(GLBasicTest, QuadOfTheTextureExample)
{
   SVGA3dBox box = { 10, 20, 0, 30, 40, 1 };
   // The source texture is 100 by 200 and the target 400 by 300, passed as 1/size and 2/size.
   // Texture x runs from 10/100 = 0.1 to 40/100 = 0.4, and clip-space x from 10 * 2/400 - 1 =
   // -0.95 to 40 * 2/400 - 1 = -0.8.
   GLBasicQuad q = GLBasicQuadBlit_ComputeCoords(&box, &box, 1.0f / 100, 1.0f / 200, 2.0f / 400,
                                                 2.0f / 300);
   EXPECT_FLOAT_EQ(q.tx, 0.1f);
   EXPECT_FLOAT_EQ(q.ty, 0.1f);
   EXPECT_FLOAT_EQ(q.tx + q.tw, 0.4f);
   EXPECT_FLOAT_EQ(q.ty + q.th, 0.3f);
   EXPECT_FLOAT_EQ(q.px, -0.95f);
   EXPECT_FLOAT_EQ(q.px + q.pw, -0.8f);
   EXPECT_NEAR(q.py, 20 * 2.0 / 300 - 1, 1e-6);
   EXPECT_NEAR(q.ph, 40 * 2.0 / 300, 1e-6);
}

} // namespace
