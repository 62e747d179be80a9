/*
 * SPIR-V diagnostics through the SPIRV-Tools library named by the key:
 * validation results and their log lines, disassembly into the log,
 * assembly, dumps that never overwrite, and a library that is not named,
 * not there or incomplete.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "logLines.h"
#include "qelMemEnvironment.h"
#include "qelMemMgr.h"
#include "spirvDebug.h"
#include "spirvTestModule.h"

using spirvtest::Module;

namespace {

std::string
Fixture(const std::string &name)
{
   return nvltest::ReadFile(std::string(NVL_TEST_DATA_DIR) + "/" + name);
}

/* Assembles SPIR-V text through the library; empty on failure. */
std::vector<uint32_t>
TextToWords(const std::string &text)
{
   uint32_t count = 0;
   // The library reports the length in words through count. The returned buffer belongs to this
   // function, which copies it and frees it under the same memory kind it was allocated with.
   uint32_t *w = SPIRVDebug_TextToBinary(text.data(), (uint32_t)text.size(),
                                         QELMemKind_Shim3DEmit, &count, SPIRV_VERSION_1_3);
   if (w == nullptr) {
      return {};
   }
   std::vector<uint32_t> out(w, w + count);
   QELMemMgr_Free(QELMemKind_Shim3DEmit, w);
   return out;
}

// The log is shared between tests and is not emptied here. A test takes a mark just before the
// call it examines and looks only at lines added after it.
class SPIRVDebugTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      spirvtest::UseSpirvTools();
      log = nvltest::LogLines::Shared();
   }
   size_t Mark() { return log->lines.size(); }
   std::vector<std::string> Since(size_t mark)
   {
      // The lines are copied under the lock, so callers can walk the result without holding it.
      std::lock_guard<std::mutex> g(log->lock);
      return std::vector<std::string>(log->lines.begin() + mark, log->lines.end());
   }
   bool LoggedSince(size_t mark, const std::string &piece)
   {
      for (const std::string &l : Since(mark)) {
         if (l.find(piece) != std::string::npos) {
            return true;
         }
      }
      return false;
   }
   nvltest::LogLines *log = nullptr;
};

TEST_F(SPIRVDebugTest, ValidationResultsAndTheirLogLines)
{
   // The return value and the logging are checked separately: a warning and invalid built-in data
   // both write an "Invalid SPIR-V: " line, yet still count as valid. Only the undefined id makes
   // the result false.
   const struct {
      const char *name;
      const char *fixture;   /* nullptr: a module from the builder */
      bool valid;
      bool logged;
   } rows[] = {
      {"BuilderModuleIsValidAndQuiet", nullptr, true, false},
      {"WarningCountsAsValid", "validateWarning.spvasm", true, true},
      {"InvalidDataCountsAsValid", "validateBuiltInData.spvasm", true, true},
      {"UndefinedIdIsInvalid", "validateUndefinedId.spvasm", false, true},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      std::vector<uint32_t> words;
      if (r.fixture != nullptr) {
         words = TextToWords(Fixture(r.fixture));
      } else {
         Module m;
         words = m.Finish();
      }
      // Stops here if a fixture did not assemble; otherwise an empty module could pass for the
      // invalid one the table expects.
      ASSERT_FALSE(words.empty());
      // Taken after assembly, because the assembler's own failure line also contains "Invalid
      // SPIR-V: " and would be counted as the validator's.
      size_t mark = Mark();
      EXPECT_EQ(SPIRVDebug_Validate(words.data(), (uint32_t)words.size(), SPIRV_VERSION_1_3),
                r.valid);
      EXPECT_EQ(LoggedSince(mark, "Invalid SPIR-V: "), r.logged);
   }
}

TEST_F(SPIRVDebugTest, LongDisassemblyIsLoggedOneEntryPerLine)
{
   // The same kind of module at two sizes: with 1 output the text should arrive as one entry with
   // continuation lines, with 600 as separate entries.
   const struct {
      const char *name;
      int outputs;
      bool onePerEntry;
   } rows[] = {
      {"ShortModuleIsOneEntry", 1, false},
      {"LongModuleIsOneEntryPerLine", 600, true},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      Module m(spirvtest::kExecVertex);
      for (int i = 0; i < r.outputs; i++) {
         uint32_t ptr = SPIRVEmit_NewId(&m.b);
         // OpTypePointer has its result id first, whereas OpVariable below has the result type
         // before the result id.
         const uint32_t pt[3] = {ptr, SpvStorageClassOutput, m.b.typeIds[SPIRV_TYPE_FLOAT]};
         SPIRVEmit_Inst(&m.b, SPIRV_SECTION_GLOBAL, SpvOpTypePointer, 3, pt);
         uint32_t var = SPIRVEmit_NewId(&m.b);
         const uint32_t v[3] = {ptr, var, SpvStorageClassOutput};
         SPIRVEmit_Inst(&m.b, SPIRV_SECTION_GLOBAL, SpvOpVariable, 3, v);
         SPIRVEmit_DecorateLocation(&m.b, var, (uint32_t)i, 0);
         // SPIR-V requires an entry point to list the Input and Output variables it uses, so each
         // new variable joins the interface before Finish.
         m.interface.push_back(var);
      }
      std::vector<uint32_t> words = m.Finish();
      size_t mark = Mark();
      EXPECT_EQ(SPIRVDebug_Disassemble(words.data(), (uint32_t)words.size(), SPIRV_VERSION_1_3),
                0);
      std::vector<std::string> lines = Since(mark);
      size_t decorations = 0;
      size_t continued = 0;
      {
         // The continued flags run parallel to the lines, so the same mark applies to both. They
         // are read directly here, which is why the lock is taken by hand.
         std::lock_guard<std::mutex> g(log->lock);
         for (size_t i = mark; i < log->lines.size(); i++) {
            continued += log->continued[i];
         }
      }
      for (const std::string &l : lines) {
         decorations += l.find("OpDecorate") != std::string::npos;
         // The first newline must also be the last character, so a stored line can neither lack
         // its ending nor hold two lines.
         EXPECT_EQ(l.find('\n'), l.size() - 1) << l;
      }
      // Each output adds one location decoration. Finding exactly that many shows that splitting
      // the text neither lost nor repeated any of them.
      EXPECT_EQ(decorations, (size_t)r.outputs);
      /* One message is one entry whose later lines continue it. */
      EXPECT_EQ(continued == 0, r.onePerEntry) << continued << " of " << lines.size();
   }
}

TEST_F(SPIRVDebugTest, AssemblyRoundTripsTheDisassembly)
{
   if (!nvltest::HaveProgram("spirv-dis")) {
      GTEST_SKIP() << "spirv-dis not installed";
   }
   Module m;
   uint32_t elemPtr = SPIRVEmit_NewId(&m.b);
   const uint32_t pt[3] = {elemPtr, SpvStorageClassUniform, m.b.typeIds[SPIRV_TYPE_VEC4]};
   SPIRVEmit_Inst(&m.b, SPIRV_SECTION_GLOBAL, SpvOpTypePointer, 3, pt);
   SPIRVEmitUniformBuffer ub;
   SPIRVEmit_UniformBuffer(&m.b, &ub, SPIRV_TYPE_VEC4, elemPtr, 4, 1, 0);
   SPIRVEmit_Loop(&m.b);
   SPIRVEmit_Break(&m.b);
   SPIRVEmit_EndLoop(&m.b);
   std::vector<uint32_t> words = m.Finish();
   std::string text = spirvtest::Disassemble(words);
   std::vector<uint32_t> back = TextToWords(text);
   // Must hold before the comparison below, since std::equal walks the second vector by the length
   // of the first.
   ASSERT_EQ(back.size(), words.size());
   EXPECT_EQ(back[3], words[3]);   /* the same ids, so the same bound */
   // The five header words are left out because the assembler writes its own generator word there.
   // The rest matches only if numeric ids in the text are kept as they are.
   EXPECT_TRUE(std::equal(words.begin() + 5, words.end(), back.begin() + 5));

   size_t mark = Mark();
   // An unknown opcode must give an empty result and a log line that carries the assembling
   // function's name.
   EXPECT_TRUE(TextToWords("OpCapability Shader\n%1 = OpNotAnInstruction\n").empty());
   EXPECT_TRUE(LoggedSince(mark, "SPIRVDebug_TextToBinary:: Invalid SPIR-V: "));
}

/* Changes into a fresh directory for the test and back. */
struct InTempDir {
   nvltest::TempDir dir;
   char old[4096];
   InTempDir()
   {
      // A constructor cannot use the fatal ASSERT macros, so these are expectations.
      EXPECT_NE(getcwd(old, sizeof old), nullptr);
      EXPECT_EQ(chdir(dir.Path().c_str()), 0);
   }
   // The destructor body runs before the members are destroyed, so the process has left the
   // directory by the time dir is torn down.
   ~InTempDir() { EXPECT_EQ(chdir(old), 0); }
};

TEST_F(SPIRVDebugTest, DumpIsNamedByTheShaderAndNeverOverwritten)
{
   InTempDir cwd;
   // The name is two 64-bit values as 16 hex digits each, the id in decimal and the stage: 0x1,
   // 0xabc, 7 and stage 1 give this one. It is relative, so the dump lands in the current
   // directory.
   const char *name = "0000000000000001_0000000000000abc_ID_7.frag.spv";
   // The two dumps differ in length, 8 bytes against 12, so the file size alone tells later which
   // one is on disk.
   const uint32_t first[2] = {SPIRV_MAGIC, 1};
   const uint32_t second[3] = {SPIRV_MAGIC, 2, 3};
   size_t mark = Mark();
   SPIRVDebug_DumpShader(first, sizeof first, 0x1, 0xabc, 7, 1);
   EXPECT_EQ(nvltest::ReadFile(cwd.dir.Join(name)),
             std::string(reinterpret_cast<const char *>(first), sizeof first));
   EXPECT_TRUE(LoggedSince(mark, std::string("Dumping shader ") + name));
   mark = Mark();
   SPIRVDebug_DumpShader(second, sizeof second, 0x1, 0xabc, 7, 1);
   EXPECT_EQ(nvltest::ReadFile(cwd.dir.Join(name)).size(), sizeof first);
   EXPECT_TRUE(LoggedSince(mark, std::string("File [") + name + "] already exists."));

   /* A link planted at the name is not written through. */
   std::string target = cwd.dir.Join("target");
   // Stage 3 gives ".hull". The link's target does not exist, so a check that follows links would
   // find nothing there and a plain create would make the target; its absence afterwards shows the
   // link was not followed.
   const char *hull = "0000000000000002_0000000000000000_ID_0.hull.spv";
   ASSERT_EQ(symlink(target.c_str(), hull), 0);
   SPIRVDebug_DumpShader(first, sizeof first, 0x2, 0, 0, 3);
   EXPECT_NE(access(target.c_str(), F_OK), 0);

   // Stages 1 and 3 were used above, so these complete 0 to 5. The all-ones value fills its 16
   // digits, 0x10 is padded to 16, and the id 123 stays decimal.
   const struct {
      uint32_t stage;
      const char *extension;
   } stages[] = {{0, ".vert.spv"}, {2, ".geom.spv"}, {4, ".domn.spv"}, {5, ".comp.spv"}};
   for (const auto &s : stages) {
      SPIRVDebug_DumpShader(first, sizeof first, 0xffffffffffffffffull, 0x10, 123, s.stage);
      EXPECT_EQ(access(("ffffffffffffffff_0000000000000010_ID_123" + std::string(s.extension))
                          .c_str(),
                       F_OK),
                0)
         << s.extension;
   }
}

/*
 * The library is set up once per process, so each of these runs in a
 * fresh child: the key unset, naming a missing file, naming a library
 * that lacks the entry points.
 */
TEST_F(SPIRVDebugTest, WithoutAUsableLibraryDiagnosticsAreSkipped)
{
   // The threadsafe style runs the test binary again for each child instead of only forking, so
   // library state set up in the parent is not inherited.
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   const struct {
      const char *name;
      const char *library;
      const char *message;
   } rows[] = {
      {"KeyUnset", nullptr, "SPIRVDebug: qel.spirv.libSPIRVTools unset, skipping SPIR-V diagnostics"},
      {"MissingLibrary", "/nonexistent/libSPIRV-Tools.so",
       "Failed to open /nonexistent/libSPIRV-Tools.so library: "},
      {"MissingEntryPoint", NVL_SPIRV_STUB_LIB, "has no entry point spvBinaryToText."},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      // The child replaces the key that SetUp had set, before its first diagnostic call.
      // Validation must then pass twice, disassembly return non-zero and assembly give nothing;
      // the chain stops at the first that does not.
      EXPECT_EXIT(
         {
            qelGlobals.config.qel_spirv_libSPIRVTools = const_cast<char *>(r.library);
            Module m;
            std::vector<uint32_t> words = m.Finish();
            size_t mark = Mark();
            bool ok = SPIRVDebug_Validate(words.data(), (uint32_t)words.size(),
                                          SPIRV_VERSION_1_3) &&
                      SPIRVDebug_Validate(words.data(), (uint32_t)words.size(),
                                          SPIRV_VERSION_1_3) &&
                      SPIRVDebug_Disassemble(words.data(), (uint32_t)words.size(),
                                             SPIRV_VERSION_1_3) != 0 &&
                      TextToWords("OpCapability Shader\n").empty();
            size_t said = 0;
            for (const std::string &l : Since(mark)) {
               // Counts the row's message over all the calls. It has to be exactly 1, so the
               // reason is logged on the first attempt and not repeated, and the child exits with
               // 0 only then.
               said += l.find(r.message) != std::string::npos;
            }
            fprintf(stderr, "ok %d said %zu\n", ok, said);
            _exit(ok && said == 1 ? 0 : 1);
         },
         ::testing::ExitedWithCode(0), "");
   }
}

TEST(SPIRVDebugDeathTest, UnsupportedVersionWordEndsInPanic)
{
   GTEST_FLAG_SET(death_test_style, "threadsafe");   /* before any context exists */
   spirvtest::UseSpirvTools();
   // A bare header: magic, version 1.4, generator 0, id bound 1 and schema 0. The version passed
   // as an argument agrees with it, so the version itself is what ends the process.
   const uint32_t words[5] = {SPIRV_MAGIC, 0x00010400, 0, 1, 0};
   // The pattern accepts any line number, so edits to the source that move the check do not break
   // the test.
   EXPECT_DEATH(SPIRVDebug_Validate(words, 5, 0x00010400),
                "NOT_IMPLEMENTED qel/hostops/shim/spirvDebug:[0-9]+");
}

}  // namespace
