/*
 * The SPIR-V module reader: real modules (spirv-as and glslangValidator
 * fixtures, and modules from our builder) read back into the tables the
 * transformer asks, and malformed words are refused without a crash.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "logLines.h"
#include "qelMemEnvironment.h"
#include "qelMemMgr.h"
#include "spirvParse.h"
#include "spirvTestModule.h"

// Both operators stand outside the unnamed namespace because gtest finds them by the namespace of
// the record type, which is the global one. Inside it, EXPECT_EQ could miss them.
inline bool
operator==(const SPIRVParseIdRecord &a, const SPIRVParseIdRecord &b)
{
   return a.kind == b.kind && a.word1 == b.word1 && a.word2 == b.word2;
}

// Prints the fields in the order in which the tables below list them, so a failure can be compared
// with its row directly.
inline std::ostream &
operator<<(std::ostream &os, const SPIRVParseIdRecord &r)
{
   return os << "{" << r.kind << ", " << r.word1 << ", " << r.word2 << "}";
}

using spirvtest::Inst;
using spirvtest::Module;
using spirvtest::Walk;

namespace {

// Reads a file as words in the byte order of the host. Bytes after the last full word are dropped:
// 10 bytes give 2 words.
std::vector<uint32_t>
ReadWords(const std::string &path)
{
   std::string bytes = nvltest::ReadFile(path);
   std::vector<uint32_t> words(bytes.size() / 4);
   memcpy(words.data(), bytes.data(), words.size() * 4);
   return words;
}

/* Assembles a fixture of test/data with spirv-as; empty when it cannot. */
std::vector<uint32_t>
Assemble(const std::string &name)
{
   nvltest::TempDir dir;
   std::string out = dir.Join("m.spv");
   std::string src = std::string(NVL_TEST_DATA_DIR) + "/" + name;
   // The fixture must both assemble and validate, so a broken fixture shows up as an empty result
   // and isn't mistaken for a parser failure.
   if (nvltest::RunShell("spirv-as --target-env vulkan1.1 " + src + " -o " + out + " 2>&1") != 0 ||
       nvltest::RunShell("spirv-val --target-env vulkan1.1 " + out + " 2>&1") != 0) {
      return {};
   }
   // The words are copied into memory before dir leaves its scope, so the result doesn't depend on
   // the temporary file.
   return ReadWords(out);
}

// The counterpart of Assemble for GLSL sources. A missing compiler also ends in a failed command
// and an empty result, so a caller can decide whether to skip or fail.
std::vector<uint32_t>
CompileGlsl(const std::string &name)
{
   nvltest::TempDir dir;
   std::string out = dir.Join("m.spv");
   std::string src = std::string(NVL_TEST_DATA_DIR) + "/" + name;
   if (nvltest::RunShell("glslangValidator -V --target-env vulkan1.1 -o " + out + " " + src +
                         " >/dev/null 2>&1") != 0) {
      return {};
   }
   return ReadWords(out);
}

/* The ids that OpName gives names to. */
std::map<std::string, uint32_t>
Names(const std::vector<uint32_t> &words)
{
   std::map<std::string, uint32_t> names;
   for (const Inst &in : Walk(words)) {
      if (in.opcode == 5 /* OpName */) {
         // The operands of OpName are the id and then the text packed into words, closed by a NUL,
         // so on a little-endian host it can be read in place. If a name occurs twice, the later
         // id wins.
         names[reinterpret_cast<const char *>(&in.ops[1])] = in.ops[0];
      }
   }
   return names;
}

/* A parse of an exact-size heap copy, so that any read past it is caught. */
struct Parsed {
   SPIRVParsedModule m;
   std::unique_ptr<uint32_t[]> copy;
   bool ok;

   explicit Parsed(const std::vector<uint32_t> &words, size_t count = SIZE_MAX)
   {
      // The default count is cut down to the whole vector; a smaller one gives the parser only the
      // first words of the module.
      count = std::min(count, words.size());
      copy.reset(new uint32_t[count > 0 ? count : 1]);
      memcpy(copy.get(), words.data(), 4 * count);
      // A refusal is only recorded. The destructor calls SPIRVParse_Free in that case as well, so
      // a refused parse must leave a state that can be freed.
      ok = SPIRVParse_Module(&m, copy.get(), (uint32_t)count);
   }
   ~Parsed() { SPIRVParse_Free(&m); }

   SPIRVParseIdRecord Id(uint32_t id, const void **related = nullptr)
   {
      const SPIRVParseIdRecord *r = SPIRVParse_LookupId(&m, id, related);
      // A missing id becomes a record of all ones, which no table row expects. The test then fails
      // with printed values instead of reading through a null pointer.
      return r != nullptr ? *r : SPIRVParseIdRecord{~0u, ~0u, ~0u};
   }
   const SPIRVParseBinding *Binding(uint32_t id)
   {
      // The map is keyed by the id's value, and the lookup takes the address of the key.
      return static_cast<const SPIRVParseBinding *>(HashMap_Get(m.bindings, &id));
   }
};

// Loads the assembled fixture and its names afresh for each test, so tests may alter or cut the
// words. A skip or a failed assertion in SetUp keeps the test body from running.
class SPIRVParseFixture : public ::testing::Test {
protected:
   void SetUp() override
   {
      if (!nvltest::HaveProgram("spirv-as") || !nvltest::HaveProgram("spirv-val")) {
         GTEST_SKIP() << "spirv-as or spirv-val not installed";
      }
      words = Assemble("parseTables.spvasm");
      ASSERT_FALSE(words.empty());
      names = Names(words);
   }
   // Looks up a fixture id by its name. An unknown name fails the test but returns 0 and goes on,
   // so one run can report several missing names.
   uint32_t N(const char *name)
   {
      auto it = names.find(name);
      EXPECT_NE(it, names.end()) << name;
      return it != names.end() ? it->second : 0;
   }
   std::vector<uint32_t> words;
   std::map<std::string, uint32_t> names;
};

TEST_F(SPIRVParseFixture, IdTypeAndConstantTables)
{
   Parsed p(words);
   ASSERT_TRUE(p.ok);
   EXPECT_EQ(p.m.versionMajor, 1);
   EXPECT_EQ(p.m.versionMinor, 3);
   EXPECT_EQ(p.m.idBound, words[3]);
   // These ids are needed beforehand because other records refer to them: a pointer or variable
   // keeps the id of the type pointed to in word1 and the storage class in word2.
   const uint32_t img = N("img");
   const uint32_t block = N("block");
   const uint32_t arr4 = N("arr4");
   const struct {
      const char *name;
      SPIRVParseIdRecord expect;
   } rows[] = {
      {"void", {24, 0, 0}},
      {"float", {0, 0, 0}},
      {"int", {4, 0, 0}},
      {"uint", {8, 0, 0}},
      {"bool", {20, 0, 0}},
      {"v4f", {3, 0, 0}},
      {"v2i", {5, 0, 0}},
      {"v3u", {10, 0, 0}},
      {"fn", {40, 24, 0}},
      {"uint_4", {25, 0, 0}},
      {"vc", {25, 0, 0}},
      {"arr4", {27, 3 | 4 << 6, 0}},
      {"arr34", {27, 3 | 4 << 6 | 3u << 19, 0}},
      {"block", {26, arr4, 27}},
      {"img", {29, 0 | 1 << 6 | 0 << 9 | 1 << 11 | 0 << 12 | 1 << 13 | 0 << 15, 0}},
      {"sampler", {30, 0, 0}},
      {"simg", {31, img, 0}},
      {"p_img", {33, img, 0}},
      {"p_samp", {34, N("sampler"), 0}},
      {"p_block", {32, block, 2}},
      {"p_imgf", {36, N("float"), 11}},
      {"p_imgu", {37, N("uint"), 11}},
      {"tex", {39, img, 0}},
      {"ubo", {39, block, 2}},
      {"in_coord", {39, N("v2i"), 1}},
      {"ca1", {28, 0, 0}},
      {"ca2", {28, 0, 0}},
   };
   // For arrays, word1 packs the element's code with the lengths from bit 6 and bit 19. arr4, four
   // elements of v4f with code 3, is 3 + 256 = 259; arr34 adds 3 << 19 and becomes 1573123. Both
   // keep kind 27, so only word1 tells the nesting.
   for (const auto &r : rows) {
      EXPECT_EQ(p.Id(N(r.name)), r.expect) << r.name;
   }

   // The optional third argument returns a pointer to further data whose type depends on the
   // record's kind, so the cast must follow the kind: here it is a constant.
   const void *related = nullptr;
   p.Id(N("vc"), &related);
   ASSERT_NE(related, nullptr);
   const SPIRVParseConstant *vc = static_cast<const SPIRVParseConstant *>(related);
   // The constant's kind is 3, the code of v4f in the table above. Its values are raw float bits:
   // 0x3f000000 is 0.5 and 0x3f800000 is 1.0.
   EXPECT_EQ(vc->kind, 3u);
   EXPECT_EQ(vc->values[0], 0x3f000000u);
   EXPECT_EQ(vc->values[1], 0x3f800000u);
   p.Id(N("uint_4"), &related);
   EXPECT_EQ(static_cast<const SPIRVParseConstant *>(related)->values[0], 4u);
   p.Id(N("arr4"), &related);
   ASSERT_NE(related, nullptr);
   // For an array the further data is a bare uint32_t and not a record.
   EXPECT_EQ(*static_cast<const uint32_t *>(related), 16u);
   p.Id(N("block"), &related);
   ASSERT_NE(related, nullptr);
   // For a struct it is the record of its member's type, here the array kind 27. For a pointer,
   // below, it is the record of the type pointed to, here the image kind 29.
   EXPECT_EQ(static_cast<const SPIRVParseIdRecord *>(related)->kind, 27u);
   p.Id(N("p_img"), &related);
   ASSERT_NE(related, nullptr);
   EXPECT_EQ(static_cast<const SPIRVParseIdRecord *>(related)->kind, 29u);

   /* Only the last array constant keeps its members. */
   ASSERT_EQ(p.m.compositeMemberCount, 4u);
   EXPECT_EQ(p.m.compositeMembers[0], N("vz"));
   EXPECT_EQ(p.m.compositeMembers[1], N("vc"));

   // The interface ids keep the order in which OpEntryPoint lists them.
   ASSERT_EQ(p.m.interfaceCount, 3u);
   EXPECT_EQ(p.m.interfaceIds[0], N("in_coord"));
   EXPECT_EQ(p.m.interfaceIds[2], N("frag_coord"));
}

TEST_F(SPIRVParseFixture, DecorationAndBindingTables)
{
   Parsed p(words);
   ASSERT_TRUE(p.ok);
   const struct {
      const char *name;
      uint8_t location, bits;
      uint16_t builtIn;
   } rows[] = {
      {"in_coord", 3, 2 | 2 << 4 | 2 << 6, SPIRV_BUILTIN_NONE},
      {"out_color", 1, 0, SPIRV_BUILTIN_NONE},
      {"frag_coord", 0, 0, 15},
      {"block", 0, 0, SPIRV_BUILTIN_NONE},   /* Block alone */
   };
   for (const auto &r : rows) {
      // bits packs several decorations into one byte: for in_coord 2 + 32 + 128 = 162. A builtIn
      // of 15 is FragCoord, and the absent case needs its own marker because BuiltIn 0 is
      // Position. Block alone still makes a record, with defaults.
      const SPIRVParseDecoration *d = SPIRVParse_LookupDecoration(&p.m, N(r.name));
      ASSERT_NE(d, nullptr) << r.name;
      EXPECT_EQ(d->location, r.location) << r.name;
      EXPECT_EQ(d->bits, r.bits) << r.name;
      EXPECT_EQ(d->builtIn, r.builtIn) << r.name;
   }
   const struct {
      const char *name;
      uint8_t set;
      uint16_t binding;
   } bindings[] = {{"tex", 1, 7}, {"samp", 1, 7}, {"ubo", 2, 0}};
   for (const auto &b : bindings) {
      // tex and samp share set 1 and binding 7. Both must be found, because the table goes by the
      // variable's id and not by its slot.
      const SPIRVParseBinding *rec = p.Binding(N(b.name));
      ASSERT_NE(rec, nullptr) << b.name;
      EXPECT_EQ(rec->descriptorSet, b.set) << b.name;
      EXPECT_EQ(rec->binding, b.binding) << b.name;
   }
}

TEST_F(SPIRVParseFixture, LookupMissesAreLoggedOnce)
{
   nvltest::LogLines *log = nvltest::LogLines::Shared();
   Parsed p(words);
   ASSERT_TRUE(p.ok);
   // Both misses return null, but only the first is written to the log. The ids differ so that the
   // two lines can be told apart.
   EXPECT_EQ(SPIRVParse_LookupId(&p.m, 99999, nullptr), nullptr);
   EXPECT_EQ(SPIRVParse_LookupId(&p.m, 99998, nullptr), nullptr);
   // Plain types carry no decorations, so they serve as misses here. This lookup reports its own
   // first miss even though the id lookup has already logged one.
   EXPECT_EQ(SPIRVParse_LookupDecoration(&p.m, N("uint")), nullptr);
   EXPECT_EQ(SPIRVParse_LookupDecoration(&p.m, N("int")), nullptr);
   EXPECT_TRUE(log->HasLine("SPIRVParse: ID lookup failed for id = 99999."));
   EXPECT_FALSE(log->HasLine("id = 99998"));
   EXPECT_TRUE(log->HasLine("SPIRVParse: Decoration lookup failed for id=" +
                            std::to_string(N("uint")) + "."));
   EXPECT_FALSE(log->HasLine("id=" + std::to_string(N("int")) + "."));
}

TEST_F(SPIRVParseFixture, HeadersOfOtherVersionsAndByteOrderAreRefused)
{
   nvltest::LogLines *log = nvltest::LogLines::Shared();
   const struct {
      uint32_t magic, version;
      const char *message;
   } rows[] = {
      {SPIRV_MAGIC, 0x00010000, "SPIRVParse: SPIRV version (1.0.0) not supported."},
      {SPIRV_MAGIC, 0x00010400, "SPIRVParse: SPIRV version (1.4.0) not supported."},
      {SPIRV_MAGIC, 0x00010500, "SPIRVParse: SPIRV version (1.5.0) not supported."},
      {SPIRV_MAGIC, 0x00010301, "SPIRVParse: SPIRV version (1.3.1) not supported."},
      {0x03022307, SPIRV_VERSION_1_3, "SPIRVParse: Invalid SPIRV magic number."},
   };
   for (const auto &r : rows) {
      // Only the first two words change, so the refusal can come from the header alone. 0x00010301
      // shows that the lowest byte counts too, and 0x03022307 is the magic number with its bytes
      // reversed, which is refused and not swapped.
      std::vector<uint32_t> w = words;
      w[0] = r.magic;
      w[1] = r.version;
      Parsed p(w);
      EXPECT_FALSE(p.ok) << r.message;
      // A refused header leaves the id table unset, and p's destructor still has to cope with
      // that.
      EXPECT_EQ(p.m.ids, nullptr);
      EXPECT_TRUE(log->HasLine(r.message)) << r.message;
   }
}

/* Every prefix of a real module: no read past it, and refused unless whole. */
TEST_F(SPIRVParseFixture, CutShortAtEveryWord)
{
   // This may come back empty when the compiler is absent, and the loop then passes over it. The
   // module from the builder needs no outside program.
   std::vector<uint32_t> glsl = CompileGlsl("parseSampler.frag");
   Module built;
   std::vector<uint32_t> fromBuilder = built.Finish();
   for (const std::vector<uint32_t> *mod : {&words, &glsl, &fromBuilder}) {
      if (mod->empty()) {
         continue;
      }
      /* Instruction ends up to the entry point's OpFunction, which ends the walk. */
      std::vector<size_t> ends{5};
      // 0 is never a valid id, so no OpFunction can match until OpEntryPoint has been seen.
      uint32_t entry = 0;
      for (size_t i = 5; i < mod->size();) {
         uint32_t op = (*mod)[i] & 0xFFFF;
         uint32_t count = (*mod)[i] >> 16;
         if (op == SpvOpEntryPoint) {
            entry = (*mod)[i + 2];
         }
         i += count;
         ends.push_back(i);
         // i has already moved on, so i - count is the start of this instruction, and the word two
         // after it is the function's result id. Other functions don't end the walk.
         if (op == SpvOpFunction && (*mod)[i - count + 2] == entry) {
            break;
         }
      }
      size_t fnEnd = ends.back();
      uint64_t before = QELMemMgr_GetActiveBytes(QELMemKind_Shim3DParse);
      // Starts at 0 words and includes the full length. Each prefix gets a heap copy of its own
      // size, so a read beyond the cut can be detected.
      for (size_t n = 0; n <= mod->size(); n++) {
         Parsed p(*mod, n);
         // A prefix is accepted if it ends between instructions or behind the entry's OpFunction,
         // where the parser has stopped. With the header and a two-word OpCapability, 5 words are
         // accepted, 6 refused and 7 accepted.
         bool whole = n >= fnEnd || std::find(ends.begin(), ends.end(), n) != ends.end();
         EXPECT_EQ(p.ok, whole) << "cut at word " << n;
      }
      // Each Parsed has been destroyed by now, so equal byte counts show that refused parses
      // release their tables as well as accepted ones.
      EXPECT_EQ(QELMemMgr_GetActiveBytes(QELMemKind_Shim3DParse), before);
   }
}

TEST(SPIRVParse, GlslangModuleReadsBack)
{
   if (!nvltest::HaveProgram("glslangValidator")) {
      GTEST_SKIP() << "glslangValidator not installed";
   }
   std::vector<uint32_t> words = CompileGlsl("parseSampler.frag");
   ASSERT_FALSE(words.empty());
   std::map<std::string, uint32_t> names = Names(words);
   Parsed p(words);
   ASSERT_TRUE(p.ok);
   const SPIRVParseBinding *b =
      static_cast<const SPIRVParseBinding *>(HashMap_Get(p.m.bindings, &names["tex"]));
   ASSERT_NE(b, nullptr);
   EXPECT_EQ(b->descriptorSet, 1);
   EXPECT_EQ(b->binding, 7);
   const SPIRVParseIdRecord *tex = SPIRVParse_LookupId(&p.m, names["tex"], nullptr);
   ASSERT_NE(tex, nullptr);
   EXPECT_EQ(tex->kind, (uint32_t)SPIRV_KIND_VARIABLE);
   const void *related = nullptr;
   const SPIRVParseIdRecord *ptrType = nullptr;
   for (const Inst &in : Walk(words)) {
      // The record of a variable has the variable kind whatever it points to. The pointer type is
      // therefore reached through operand 0 of the OpVariable whose result is tex.
      if (in.opcode == SpvOpVariable && in.ops[1] == names["tex"]) {
         ptrType = SPIRVParse_LookupId(&p.m, in.ops[0], &related);
      }
   }
   ASSERT_NE(ptrType, nullptr);
   EXPECT_EQ(ptrType->kind, (uint32_t)SPIRV_KIND_POINTER_SAMPLED_IMAGE);
   const SPIRVParseDecoration *coord = SPIRVParse_LookupDecoration(&p.m, names["coord"]);
   ASSERT_NE(coord, nullptr);
   EXPECT_EQ(coord->location, 2);
   // Only the flat flag is set, so bits is 32 and its low part, which holds the Component, stays
   // 0.
   EXPECT_EQ(coord->bits, 2 << 4);   /* flat */
   EXPECT_EQ(p.m.interfaceCount, 2u);
}

/* Modules with the private set come only from our builder. */
TEST(SPIRVParse, PrivateMarkersFoldIntoDecorations)
{
   Module m;
   // The import's id goes into its slot before the markers are written, because the instructions
   // counted from SPIRV_EXT_NVL_BASE belong to this set.
   m.b.typeIds[SPIRV_TYPE_NVL_001] = SPIRVEmit_ExtInstImport(&m.b, "NVL.001", true);
   uint32_t targets[3];
   // Three outputs without a Location or other decoration, so that what the parser finds for them
   // later can only come from the markers.
   for (uint32_t &t : targets) {
      uint32_t ptr = SPIRVEmit_NewId(&m.b);
      const uint32_t pt[3] = {ptr, SpvStorageClassOutput, m.b.typeIds[SPIRV_TYPE_VEC4]};
      SPIRVEmit_Inst(&m.b, SPIRV_SECTION_GLOBAL, SpvOpTypePointer, 3, pt);
      t = SPIRVEmit_NewId(&m.b);
      const uint32_t v[3] = {ptr, t, SpvStorageClassOutput};
      SPIRVEmit_Inst(&m.b, SPIRV_SECTION_GLOBAL, SpvOpVariable, 3, v);
      m.interface.push_back(t);
   }
   /* The markers sit in the global section, before the entry's OpFunction. */
   uint32_t saved = m.b.bodySection;
   // Op1 and Op2 write to the body, so the global section's buffer is put in its place for a
   // moment. The structs are copied by value, and until they are put back both slots describe one
   // buffer, so only the body slot may be written.
   DynBuf body = m.b.sections[SPIRV_SECTION_BODY];
   m.b.sections[SPIRV_SECTION_BODY] = m.b.sections[SPIRV_SECTION_GLOBAL];
   SPIRVEmit_Op2(&m.b, SPIRV_EXT_NVL_BASE + 5, SPIRV_TYPE_VOID, targets[0], 6);
   SPIRVEmit_Op2(&m.b, SPIRV_EXT_NVL_BASE + 4, SPIRV_TYPE_VOID, targets[1], 9);
   SPIRVEmit_Op1(&m.b, SPIRV_EXT_NVL_BASE + 6, SPIRV_TYPE_VOID, targets[2]);
   // Must come before the body is restored: the writes may have moved or enlarged the buffer, and
   // only the body slot knows its present state.
   m.b.sections[SPIRV_SECTION_GLOBAL] = m.b.sections[SPIRV_SECTION_BODY];
   m.b.sections[SPIRV_SECTION_BODY] = body;
   m.b.bodySection = saved;
   /* A decoration behind the entry's OpFunction is never read. */
   const uint32_t late[3] = {targets[2], SpvDecorationLocation, 5};
   // If the parser read on past OpFunction, targets[2] would get Location 5 and targets[1] the
   // flat bit. The rows below expect 0 for both.
   SPIRVEmit_Inst(&m.b, SPIRV_SECTION_BODY, SpvOpDecorate, 3, late);
   const uint32_t lateBlock[2] = {targets[1], SpvDecorationFlat};
   SPIRVEmit_Inst(&m.b, SPIRV_SECTION_BODY, SpvOpDecorate, 2, lateBlock);

   // The private section has to stay in, because the markers name the set imported there. Parsed
   // copies the words, so the temporary vector may go.
   Parsed p(m.Finish(false));
   ASSERT_TRUE(p.ok);
   const struct {
      uint32_t id;
      uint8_t location, bits;
      uint16_t builtIn;
   } rows[] = {
      {targets[0], 0, 2, SPIRV_BUILTIN_NONE},     /* instruction 5 with 6: Component 2 */
      {targets[1], 9, 0, SPIRV_BUILTIN_NONE},     /* instruction 4: Location */
      {targets[2], 0, 0, SPIRV_BUILTIN_PRIVATE},  /* instruction 6 */
   };
   for (const auto &r : rows) {
      const SPIRVParseDecoration *d = SPIRVParse_LookupDecoration(&p.m, r.id);
      ASSERT_NE(d, nullptr);
      EXPECT_EQ(d->location, r.location);
      EXPECT_EQ(d->bits, r.bits);
      EXPECT_EQ(d->builtIn, r.builtIn);
   }
}

/* Words after a valid header; the module is refused or read as the row says. */
TEST(SPIRVParse, MalformedInstructions)
{
   // Builds the first word of an instruction, with the word count in the high half and the opcode
   // in the low half: three words of OpTypeFloat, opcode 22, give 0x00030016.
   auto w = [](uint32_t count, uint32_t op) { return count << 16 | op; };
   // Four characters fill the word and leave no room for a NUL, so two of them in a row make a
   // name that runs to the end of its instruction without one.
   const uint32_t main4 = 0x6e69616d;   /* "main" */
   const struct {
      const char *name;
      std::vector<uint32_t> body;
      bool ok;
      // Most rows leave this out and get 100, above the ids they declare, so that the bound isn't
      // what gets them refused.
      uint32_t bound = 100;
   } rows[] = {
      {"ZeroWordCount", {0}, false},
      {"WordCountPastTheEnd", {w(9, SpvOpNop)}, false},
      {"VectorShorterThanItsOperands",
       {w(3, SpvOpTypeFloat), 1, 32, w(3, SpvOpTypeVector), 2, 1},
       false},
      {"EntryPointNameWithoutNul", {w(5, SpvOpEntryPoint), 4, 1, main4, main4}, false},
      {"VectorOfAStruct", {w(2, SpvOpTypeStruct), 1, w(4, SpvOpTypeVector), 2, 1, 4}, false},
      {"VectorOfFiveComponents", {w(3, SpvOpTypeFloat), 1, 32, w(4, SpvOpTypeVector), 2, 1, 5},
       false},
      {"PointerToAMissingType", {w(4, SpvOpTypePointer), 2, 1, 77}, false},
      {"ConstantOfAMissingType", {w(4, SpvOpConstant), 77, 2, 0}, false},
      {"ArrayOfAMissingLength",
       {w(3, SpvOpTypeFloat), 1, 32, w(4, SpvOpTypeArray), 2, 1, 77}, false},
      {"CompositeOfAMissingConstant",
       {w(3, SpvOpTypeFloat), 1, 32, w(4, SpvOpTypeVector), 2, 1, 2,
        w(5, SpvOpConstantComposite), 2, 3, 77, 77},
       false},
      {"DecorationWithoutItsLiteral", {w(3, SpvOpDecorate), 1, SpvDecorationLocation}, false},
      {"UnrecordedDecorationIsSkipped", {w(3, SpvOpDecorate), 1, 23 /* Coherent */}, true},
      {"CodeOnlyInstructionsAreSkipped", {w(1, SpvOpNop), w(1, SpvOpReturn)}, true},
      {"HugeBoundIsCappedByTheWords", {w(2, SpvOpTypeVoid), 1}, true, 0xFFFFFFFFu},
   };
   uint64_t before = QELMemMgr_GetActiveBytes(QELMemKind_Shim3DParse);
   for (const auto &r : rows) {
      // The header is valid in every row, apart from the bound under test, so a refusal comes from
      // the instructions after it.
      std::vector<uint32_t> words = {SPIRV_MAGIC, SPIRV_VERSION_1_3, 0, r.bound, 0};
      words.insert(words.end(), r.body.begin(), r.body.end());
      Parsed p(words);
      // The row with the bound 0xFFFFFFFF has only seven words in all, five of header and two of
      // OpTypeVoid. It must be read, so the id table can't simply take its size from the header.
      EXPECT_EQ(p.ok, r.ok) << r.name;
   }
   // Covers the refused rows too: whatever was allocated before the bad instruction was met must
   // have been given back.
   EXPECT_EQ(QELMemMgr_GetActiveBytes(QELMemKind_Shim3DParse), before);
}

}  // namespace
