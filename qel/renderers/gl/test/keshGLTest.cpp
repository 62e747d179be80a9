/*
 * The GL loader against a stand-in libGL built with the test: library
 * opening, extension detection and overrides, version parsing, wrapped
 * logging and the unresolved-slot trap.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "glHost.h"
#include "glTestEnv.h"
#include "keshGL.h"
#include "logLines.h"
#include "preference.h"
#include "qel.h"

namespace {

typedef void (*StubSetFn)(const char *, const char *, const char *, const char *, const char *,
                          const char *const *, int);
typedef int (*StubCountFn)(void);

using nvltest::GLTest_Pref;

class KeshGLTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      // The log is installed first, ahead of the preference and configuration calls. A failed
      // ASSERT here makes gtest skip the test body, but TearDown still runs.
      log = nvltest::LogLines::Install();
      ASSERT_TRUE(Preference_InitWithoutUserFiles());
      GLTest_Pref("kesh.libGL", NVL_STUB_GL);
      // The flag sits in a global that outlives one test, so it is cleared before each
      // QELConfig_Load in these tests.
      qelGlobals.configLoaded = false;
      QELConfig_Load();
   }

   // Undoes SetUp in reverse: library, configuration, preferences. It also runs after tests that
   // unloaded the library themselves or never loaded it, so KeshGL_Unload has to accept being
   // called with nothing loaded.
   void TearDown() override
   {
      KeshGL_Unload();
      QELConfig_Unload();
      Preference_Exit();
   }

   /* Loads the stand-in and points it at the strings given. */
   void LoadStub(const char *version, const char *vendor, const char *glsl,
                 const char *extensions, const std::vector<const char *> &indexed = {})
   {
      // A failing ASSERT leaves just this helper, not the calling test, which then goes on with
      // null function pointers.
      ASSERT_TRUE(KeshGL_LoadLibGL(nullptr));
      // Looked up through the loader's own handle, so the strings are set in the same copy of the
      // library whose glGetString the loader calls.
      set = reinterpret_cast<StubSetFn>(dlsym(keshGL.libGL, "StubGL_Set"));
      glslQueries = reinterpret_cast<StubCountFn>(dlsym(keshGL.libGL, "StubGL_GlslQueries"));
      ASSERT_NE(set, nullptr);
      indexedNames = indexed;
      set(version, vendor, "stub renderer", glsl, extensions, indexedNames.data(),
          (int)indexedNames.size());
   }

   nvltest::LogLines *log = nullptr;
   StubSetFn set = nullptr;
   StubCountFn glslQueries = nullptr;
   std::vector<const char *> indexedNames;
};

/* Detection, implied versions and overrides, one row per rule. */
struct ExtensionCase {
   // Becomes the test name suffix, so it must be unique in the table and consist of letters,
   // digits or underscores.
   const char *name;
   const char *version;
   const char *extensions;               /* before 3.2: the one string */
   std::vector<const char *> indexed;    /* 3.2 and later: glGetStringi */
   // -1 leaves the answer to detection, 0 forces the extension off and 1 forces it on.
   int32_t syncOverride;
   bool sync;
   bool es2;
   const char *overrideLine;             /* expected log piece or null */
};

// Each row isolates one rule. GL_ARB_syncX must not count as GL_ARB_sync, while gl_arb_sync at the
// very end of the string must. Version 4.5 both lists and implies GL_ARB_sync, yet an override of
// 0 wins, and the other implied flag, GL_ARB_es2_compatibility, stays set. The 4.1 and 4.2 rows
// sit on either side of the version that implies that one.
const ExtensionCase kExtensionCases[] = {
   {"LongerWordDoesNotMatch", "2.1", "GL_EXT_x GL_ARB_syncX GL_KHR_debug", {}, -1, false,
    false, nullptr},
   {"OtherCaseAtEndMatches", "2.1", "GL_KHR_debug gl_arb_sync", {}, -1, true, false, nullptr},
   {"ImpliedByThreeTwo", "3.2", nullptr, {"GL_KHR_debug"}, -1, true, false, nullptr},
   {"OverrideOffBeatsImplied", "4.5", nullptr, {"GL_ARB_sync"}, 0, false, true,
    "GLRenderer: KESH: Config file overriding support for GL_ARB_sync (disabling)\n"},
   {"OverrideOnForcesAtTwoOne", "2.1", "", {}, 1, true, false,
    "GLRenderer: KESH: Config file overriding support for GL_ARB_sync (enabling)\n"},
   {"FourTwoImpliesEs2", "4.2", nullptr, {}, -1, true, true, nullptr},
   {"FourOneDoesNotImplyEs2", "4.1", nullptr, {}, -1, true, false, nullptr},
   {"NullIndexedNameSkipped", "3.3", nullptr, {"GL_KHR_debug", nullptr, "GL_ARB_sync"}, -1,
    true, false, nullptr},
};

class KeshGLExtensionTest : public KeshGLTest,
                            public ::testing::WithParamInterface<ExtensionCase> {};

TEST_P(KeshGLExtensionTest, Flags)
{
   const ExtensionCase &c = GetParam();
   // Written straight into the loaded configuration, and before KeshGL_LogInfo, the call whose
   // detection result is checked below.
   qelGlobals.config.kesh_GL_ARB_sync = c.syncOverride;
   LoadStub(c.version, "Mesa", "1.20", c.extensions, c.indexed);
   KeshGL_LogInfo(true, "GLRenderer: ");
   EXPECT_EQ(KESH_HAS(GL_ARB_sync), c.sync);
   EXPECT_EQ(KESH_HAS(GL_ARB_es2_compatibility), c.es2);
   if (c.overrideLine != nullptr) {
      EXPECT_TRUE(log->HasLine(c.overrideLine)) << log->Text();
   }
}

INSTANTIATE_TEST_SUITE_P(Rules, KeshGLExtensionTest, ::testing::ValuesIn(kExtensionCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A scan adds flags and does not clear those set earlier: the second string names no GLX
// extension, yet both GLX flags survive it. GLX_MESA_swap_control appears in neither string and
// must stay off, although another name shares its ending.
TEST_F(KeshGLTest, FlagFromAnEarlierStringSurvivesTheNextScan)
{
   LoadStub("2.1", "Mesa", "1.20", "");
   KeshGL_UpdateExtensions("GLX_EXT_swap_control GLX_ARB_create_context_profile", nullptr,
                           false);
   KeshGL_UpdateExtensions("GL_KHR_debug GL_ARB_sync", nullptr, false);
   EXPECT_TRUE(KESH_HAS(GLX_EXT_swap_control));
   EXPECT_TRUE(KESH_HAS(GLX_ARB_create_context_profile));
   EXPECT_TRUE(KESH_HAS(GL_KHR_debug));
   EXPECT_FALSE(KESH_HAS(GLX_MESA_swap_control));
}

struct VersionCase {
   const char *name;
   const char *version;
   const char *vendor;
   int major, minor, release;
   int driverMajor, driverMinor;
   // False for the row with a null version: without a version the loader is expected not to ask
   // for the GLSL string at all.
   bool glslQueried;
};

// The same version string appears under two vendors. With the NVIDIA vendor "470.82" is read as
// driver 470 and 82; with Mesa both stay 0, so the vendor decides and not the text. "3.3" shows
// that a missing release number reads as 0.
const VersionCase kVersionCases[] = {
   {"NoReleaseNumber", "3.3", "Mesa", 3, 3, 0, 0, 0, true},
   {"NullVersion", nullptr, "Mesa", 0, 0, 0, 0, 0, false},
   {"NvidiaDriver", "4.6.0 NVIDIA 470.82", "NVIDIA Corporation", 4, 6, 0, 470, 82, true},
   {"MesaHasNoDriverVersion", "4.6.0 NVIDIA 470.82", "Mesa", 4, 6, 0, 0, 0, true},
};

class KeshGLVersionTest : public KeshGLTest,
                          public ::testing::WithParamInterface<VersionCase> {};

TEST_P(KeshGLVersionTest, Parsed)
{
   const VersionCase &c = GetParam();
   LoadStub(c.version, c.vendor, "4.60", "", {});
   KeshGL_LogInfo(true, "GLBasic: ");
   EXPECT_EQ(keshGL.glMajor, c.major);
   EXPECT_EQ(keshGL.glMinor, c.minor);
   EXPECT_EQ(keshGL.glRelease, c.release);
   EXPECT_EQ(keshGL.driverMajor, c.driverMajor);
   EXPECT_EQ(keshGL.driverMinor, c.driverMinor);
   // StubGL_Set zeroes the counter, so it covers just the queries made since LoadStub. The number
   // of queries is left open; what matters is whether there was one.
   EXPECT_EQ(glslQueries() > 0, c.glslQueried);
   // A value no driver string yields. If it is still there after the call, the outputs were left
   // untouched, which a start value of 0 could not tell apart from an unparsed version.
   int32_t major = -7, minor = -7;
   KeshGL_GetNvidiaDriverVersion(&major, &minor);
   bool nvidia = std::string(c.vendor).find("NVIDIA") != std::string::npos;
   EXPECT_EQ(major, nvidia ? c.driverMajor : -7);
   EXPECT_EQ(minor, nvidia ? c.driverMinor : -7);
   if (c.version == nullptr) {
      EXPECT_FALSE(KESH_HAS(GL_ARB_sync));
      EXPECT_TRUE(log->HasLine("GLBasic: OpenGL Version: \"(null)\" (0.0.0)\n"));
      EXPECT_TRUE(log->HasLine("GLBasic: Driver Version: was not retrieved.\n"));
      EXPECT_TRUE(log->HasLine("GLBasic: GLSL version string failure\n"));
   }
}

INSTANTIATE_TEST_SUITE_P(Strings, KeshGLVersionTest, ::testing::ValuesIn(kVersionCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(KeshGLTest, VersionTests)
{
   // Version 4.0 must pass a test for 3.2 although its minor number is smaller, so the major
   // number has to be compared first. GLSL "1.50" is compared as 150.
   LoadStub("4.0", "Mesa", "1.50", "");
   KeshGL_LogInfo(false, "");
   EXPECT_TRUE(KeshGL_HasGLVersion(3, 2));
   EXPECT_TRUE(KeshGL_HasGLSLVersion(150));
   EXPECT_FALSE(KeshGL_HasGLSLVersion(400));
   set("3.1", "Mesa", "stub", "1.40", "", nullptr, 0);
   // The second pass must replace the values of the first: 3.1 now fails the test for 3.2, and 140
   // the one for 150.
   KeshGL_LogInfo(false, "");
   EXPECT_FALSE(KeshGL_HasGLVersion(3, 2));
   EXPECT_FALSE(KeshGL_HasGLSLVersion(150));
   // The renderer is "stub", so this match ignores case. The vendor check below finds "esa" inside
   // "Mesa", so a match may start mid-word.
   EXPECT_TRUE(KeshGL_RendererContains("STUB"));
   EXPECT_TRUE(KeshGL_VendorContains("esa"));
   EXPECT_FALSE(KeshGL_VendorContains("NVIDIA"));
   KeshGL_Unload();
   // Unloading also forgets the version, so even 1.0 is refused afterwards.
   EXPECT_FALSE(KeshGL_HasGLVersion(1, 0));
}

/* Lines of one wrapped text, without prefix, label and newline. */
std::vector<std::string>
WrappedLines(nvltest::LogLines *log, const std::string &text)
{
   // Lines of an earlier call would otherwise be counted with this text's lines.
   log->lines.clear();
   KeshGL_LogWrapped("P: ", "L: ", text.c_str());
   std::vector<std::string> lines;
   for (const std::string &l : log->lines) {
      if (l.rfind("P: L: ", 0) == 0) {
         // The prefix and label take 6 characters and the newline one more, hence 7. "P: L: abc\n"
         // has 10 characters, so 3 are taken from position 6, giving "abc".
         lines.push_back(l.substr(6, l.size() - 7));
      }
   }
   return lines;
}

TEST_F(KeshGLTest, LongStringWrapsAtWhitespace)
{
   // Each word has 20 characters and a space. Four words with the spaces between them take 83
   // characters and a fifth would make 104, over the limit of 100, so twelve words fill three
   // lines. Cutting to 250 and ending in a space shortens the last word to 18 characters.
   std::string text;
   for (int i = 0; i < 12; i++) {
      text += "GL_EXT_abcdefghijkl" + std::to_string(i % 10) + " ";
   }
   text.resize(250);
   text.back() = ' ';
   std::vector<std::string> lines = WrappedLines(log, text);
   ASSERT_EQ(lines.size(), 3u) << log->Text();
   std::string joined;
   for (const std::string &l : lines) {
      EXPECT_LE(l.size(), 100u);
      joined += l + " ";
   }
   EXPECT_EQ(joined, text);

   /* Without a trailing space the last word gets a line of its own. */
   text.pop_back();
   lines = WrappedLines(log, text);
   ASSERT_EQ(lines.size(), 4u) << log->Text();
   EXPECT_EQ(lines.back(), text.substr(text.rfind(' ') + 1));

   /* A run without whitespace is cut at 100. */
   lines = WrappedLines(log, std::string(150, 'x'));
   ASSERT_EQ(lines.size(), 2u);
   EXPECT_EQ(lines[0].size(), 100u);
}

TEST_F(KeshGLTest, SecondLoadReopensNothing)
{
   /* A fresh process, so no earlier info pass keeps the library mapped. */
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   // The body runs in a child process, where failed gtest checks would not reach the parent, so
   // the outcome is gathered in ok and passed on as the exit code. RTLD_NOLOAD yields a handle
   // just when the library is still mapped, and dlclose gives back that extra reference.
   EXPECT_EXIT(
      {
         bool ok = KeshGL_LoadLibGL(nullptr);
         void *first = keshGL.libGL;
         ok = ok && KeshGL_LoadLibGL("/nonexistent") && keshGL.libGL == first;
         KeshGL_Unload();
         /*
          * The slots are reset, but the code stays mapped: X displays the
          * library hooked into may still be closed after the unload.
          */
         ok = ok && !KeshGL_HasProc("glGetString") && keshGL.libGL == nullptr;
         void *kept = dlopen(NVL_STUB_GL, RTLD_NOW | RTLD_NOLOAD);
         ok = ok && kept != nullptr;
         if (kept != nullptr) {
            dlclose(kept);
         }
         _exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(KeshGLTest, UnopenableLibraryLogsAndFails)
{
   // Set after SetUp has loaded the configuration and still expected to take effect, so this path
   // has to be read when the library is loaded.
   GLTest_Pref("kesh.libGL", "/nonexistent/libGL.so.1");
   EXPECT_FALSE(KeshGL_LoadLibGL(nullptr));
   // The expected piece stops at the bracket because the text that follows comes from the dynamic
   // linker and differs between systems.
   EXPECT_TRUE(log->HasLine("DLSym: Error opening shared library \"/nonexistent/libGL.so.1\" ("))
      << log->Text();
   EXPECT_FALSE(KeshGL_LoadLibGL(nullptr));   /* not retried */
}

TEST_F(KeshGLTest, HasProcFollowsTheSlots)
{
   ASSERT_TRUE(KeshGL_LoadLibGL(nullptr));
   EXPECT_TRUE(KeshGL_HasProc("glGetString"));
   EXPECT_FALSE(KeshGL_HasProc("glClear"));
   EXPECT_FALSE(KeshGL_HasProc("notAGLFunction"));
}

TEST_F(KeshGLTest, ErrorNames)
{
   EXPECT_STREQ(KeshGL_ErrorName(0x506), "invalid framebuffer operation");
   EXPECT_STREQ(KeshGL_ErrorName(0x8031), "table too large");
   EXPECT_STREQ(KeshGL_ErrorName(0x1234), "unknown error");
}

TEST_F(KeshGLTest, NoEGLDisplayFailsTheLibraryStep)
{
   GLTest_Pref("qel.gl.enableEGL", "TRUE");
   GLTest_Pref("kesh.libEGL", NVL_STUB_GL);
   // qel.gl.enableEGL was set after SetUp had loaded the configuration, so it is loaded again to
   // pick the setting up.
   QELConfig_Unload();
   qelGlobals.configLoaded = false;
   QELConfig_Load();
   EXPECT_FALSE(GLHost_InitGL());
   EXPECT_TRUE(log->HasLine("GLHostEGL: No EGL display is available.\n")) << log->Text();
   EXPECT_EQ(GLHostEGL_GetDisplay(), EGL_NO_DISPLAY);
}

TEST(KeshGLDeathTest, MissingSlotEndsTheProgram)
{
   EXPECT_DEATH(
      {
         ASSERT_TRUE(Preference_InitWithoutUserFiles());
         GLTest_Pref("kesh.libGL", NVL_STUB_GL);
         qelGlobals.configLoaded = false;
         QELConfig_Load();
         KeshGL_LoadLibGL(nullptr);
         kesh_glClear(GL_COLOR_BUFFER_BIT);
      },
      "DLSym_Null called\n");
}

} // namespace

namespace {

/* Which library is opened, by the tracing and module-dump settings. */
TEST_F(KeshGLTest, TracingLibraryAndModuleDump)
{
   struct Row {
      const char *what;
      const char *tracing;   /* "qel.gl.useTracingGL" */
      bool tracingPath;      /* "kesh.tracingLibGL" names the stand-in */
      bool loads;
   } rows[] = {
      { "the tracing library replaces kesh.libGL", "TRUE", true, true },
      { "without the switch the tracing path is not used", "FALSE", true, false },
      { "the switch alone keeps kesh.libGL", "TRUE", false, false },
   };
   // kesh.libGL names a path that cannot be opened in each of these rows, so a load that succeeds
   // proves the tracing path was used. Preferences are restarted per row so that a tracing path
   // from the row before does not linger.
   for (const Row &r : rows) {
      SCOPED_TRACE(r.what);
      KeshGL_Unload();
      QELConfig_Unload();
      Preference_Exit();
      ASSERT_TRUE(Preference_InitWithoutUserFiles());
      GLTest_Pref("kesh.libGL", "/nonexistent/libGL.so.1");
      GLTest_Pref("qel.gl.useTracingGL", r.tracing);
      if (r.tracingPath) {
         GLTest_Pref("kesh.tracingLibGL", NVL_STUB_GL);
      }
      qelGlobals.configLoaded = false;
      QELConfig_Load();
      EXPECT_EQ(KeshGL_LoadLibGL(nullptr), r.loads);
   }

   KeshGL_Unload();
   QELConfig_Unload();
   GLTest_Pref("kesh.libGL", NVL_STUB_GL);
   GLTest_Pref("qel.gl.dumpModulesOnGLInit", "TRUE");
   qelGlobals.configLoaded = false;
   QELConfig_Load();
   log->lines.clear();
   ASSERT_TRUE(KeshGL_LoadLibGL(nullptr));
   EXPECT_TRUE(log->Has("Printing loaded objects\n")) << log->Text();
   EXPECT_TRUE(log->Has(NVL_STUB_GL)) << log->Text();
}

} // namespace
