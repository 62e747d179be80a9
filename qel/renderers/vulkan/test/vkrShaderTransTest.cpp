/*
 * The SPIR-V variant transformer: modules built by hand and modules that
 * the URGO translator writes with its private markers are rewritten for
 * key rows; every result passes spirv-val (Vulkan 1.1) and the loaded
 * SPIRV-Tools library, the rewritten instructions are read back, and
 * words that are no module give no result.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "qelMemEnvironment.h"
#include "spirvParse.h"
#include "spirvTestModule.h"
#include "svga3dSurface.h"
#include "urgo2spirv.h"
#include "urgoShaders.h"
#include "urgoText.h"
#include "vkCompute.h"
#include "vkrShaderTransSPIRV.h"

using spirvtest::Inst;

namespace {

// Numbers from the SPIR-V specification. The tests compare them with the opcodes and operand words
// that Walk yields, so each must equal the encoded value exactly.
constexpr uint32_t kOpCopyObject = 83;
constexpr uint32_t kOpImageQuerySamples = 107;
constexpr uint32_t kDecorationIndex = 32;
constexpr uint32_t kDecorationXfbBuffer = 36;
constexpr uint32_t kDecorationXfbStride = 37;
constexpr uint32_t kCapabilityImageQuery = 50;
// Instruction numbers inside the private NVL.001 set. Adding SPIRV_EXT_NVL_BASE turns them into
// the opcode that SPIRVEmit_Op1 or SPIRVEmitOpN takes, which keeps them apart from core opcodes of
// the same value.
constexpr uint32_t kExtNvlSamplePosition = 1;
constexpr uint32_t kExtNvlSampleCount = 3;

/* A variant with distinct binding bases, so renumbering shows. */
struct Variant {
   VKRShaderVariant v;
   // The bases become 20, 23, 26 up to 47, and the counters start at 60. The steps of three leave
   // room for two variables of one kind (base and base + 1) without touching the next kind. Target
   // 0 gets class 1, the float class, so a store to location 0 survives by default, and both
   // sample counts are one. Tests change only the fields they are about.
   Variant()
   {
      memset(&v, 0, sizeof v);
      VKRShader_EmptyKey(&v.key);
      for (uint32_t i = 0; i < 10; i++) {
         v.bindingBase[i] = (uint8_t)(20 + 3 * i);
      }
      v.counterBase = 60;
      v.key.stageArea.ps.targetClass[0] = 1;
      v.key.stageArea.ps.sampleInfoCount = 1;
      v.key.stageArea.ps.samplePosCount = 1;
   }
};

// A scan that declares nothing. The highest indices must be -1 and not the zero memset leaves,
// because zero is itself an index. Tests that need a resource, a UAV or a sample position set that
// field afterwards.
UrgoScanInfo
EmptyScan()
{
   UrgoScanInfo s;
   memset(&s, 0, sizeof s);
   for (int16_t &h : s.highestIndex) {
      h = -1;
   }
   return s;
}

// Runs the transformer once and turns its heap block into a vector. The returned size is in bytes,
// hence the division by four, and the block is released here with free. An empty vector stands for
// a refusal, which Valid reports as a failure and the malformed-word test expects.
std::vector<uint32_t>
Transform(uint32_t stage, const UrgoScanInfo &scan, const std::vector<uint32_t> &in,
          const VKRShaderVariant &v)
{
   // Starts at a value that is neither zero nor a likely size, so the check below proves that a
   // refusal really writes zero and does not just leave the argument alone.
   uint32_t size = 777;
   uint32_t *w = VKRTransSPIRV_TransformWords(stage, &scan, in.data(), (uint32_t)in.size(), &v,
                                              &size);
   if (w == nullptr) {
      EXPECT_EQ(size, 0u);
      return {};
   }
   std::vector<uint32_t> out(w, w + size / 4);
   free(w);
   return out;
}

::testing::AssertionResult
Valid(const std::vector<uint32_t> &words)
{
   // An empty vector is what Transform returns on refusal, so it gets its own message before
   // either validator sees it. The result is an AssertionResult, which lets callers write
   // ASSERT_TRUE(Valid(x)) and still see the validator's text.
   if (words.empty()) {
      return ::testing::AssertionFailure() << "no module";
   }
   ::testing::AssertionResult val = spirvtest::PassesSpirvVal(words);
   if (!val) {
      return val;
   }
   // The second opinion comes from the library, with SPIR-V 1.3 as the target. The disassembly is
   // added to the message because this call yields no more than pass or fail.
   if (!SPIRVDebug_Validate(words.data(), (uint32_t)words.size(), SPIRV_VERSION_1_3)) {
      return ::testing::AssertionFailure() << "library refused\n" << spirvtest::Disassemble(words);
   }
   return ::testing::AssertionSuccess();
}

/* Decorations of an id: decoration -> literal. */
std::multimap<uint32_t, uint32_t>
Decorations(const std::vector<uint32_t> &words, uint32_t id)
{
   // A decoration without a literal, such as NoPerspective, is stored with the value 0, so use
   // count() to ask whether it is present and the value only where a literal exists. The multimap
   // keeps repeats, so a decoration written twice shows as a count of two. OpMemberDecorate is not
   // gathered.
   std::multimap<uint32_t, uint32_t> out;
   for (const Inst &in : spirvtest::Walk(words)) {
      if (in.opcode == SpvOpDecorate && in.ops.size() >= 2 && in.ops[0] == id) {
         out.emplace(in.ops[1], in.ops.size() > 2 ? in.ops[2] : 0);
      }
   }
   return out;
}

bool
HasPrivateImport(const std::vector<uint32_t> &words)
{
   // Operand 0 of OpExtInstImport is the result id and the name starts at operand 1. The name has
   // seven characters and a terminating zero, eight bytes or two words, which is why three
   // operands are required before the compare and why a longer name does not match.
   for (const Inst &in : spirvtest::Walk(words)) {
      if (in.opcode == SpvOpExtInstImport && in.ops.size() >= 3 &&
          memcmp(&in.ops[1], "NVL.001", 8) == 0) {
         return true;
      }
   }
   return false;
}

class TransformTest : public ::testing::Test {
protected:
   void SetUp() override { spirvtest::UseSpirvTools(); }
};

/* A pointer type to a module's type in a storage class. */
uint32_t
PointerType(spirvtest::Module &m, uint32_t storageClass, uint32_t code)
{
   // Each call emits a new OpTypePointer, even for a pair seen before. SPIR-V allows repeated
   // pointer types, so two outputs in one module may each bring their own. The code indexes the
   // builder's typeIds and is not itself an id.
   uint32_t ptr = SPIRVEmit_NewId(&m.b);
   const uint32_t p[3] = {ptr, storageClass, m.b.typeIds[code]};
   SPIRVEmit_Inst(&m.b, SPIRV_SECTION_GLOBAL, SpvOpTypePointer, 3, p);
   return ptr;
}

/* An interface variable of a pointer type at a location. */
uint32_t
InterfaceVariable(spirvtest::Module &m, uint32_t ptr, uint32_t storageClass, uint32_t location)
{
   uint32_t var = SPIRVEmit_NewId(&m.b);
   const uint32_t v[3] = {ptr, var, storageClass};
   SPIRVEmit_Inst(&m.b, SPIRV_SECTION_GLOBAL, SpvOpVariable, 3, v);
   const uint32_t d[3] = {var, SpvDecorationLocation, location};
   SPIRVEmit_Inst(&m.b, SPIRV_SECTION_DECORATION, SpvOpDecorate, 3, d);
   // Input and Output variables have to be named by the entry point, so the id is collected here
   // and must be in the list before Finish is called.
   m.interface.push_back(var);
   return var;
}

/* A fragment module with an output vec4 at a location. */
uint32_t
Output(spirvtest::Module &m, uint32_t location, uint32_t code = SPIRV_TYPE_VEC4)
{
   // Other component types go through the code argument: the sample count tests pass
   // SPIRV_TYPE_INT and the counter test SPIRV_TYPE_UINT, because OpStore requires the value's
   // type to equal the pointee type.
   return InterfaceVariable(m, PointerType(m, SpvStorageClassOutput, code),
                            SpvStorageClassOutput, location);
}

void
Store(spirvtest::Module &m, uint32_t var, uint32_t value)
{
   const uint32_t s[2] = {var, value};
   SPIRVEmit_Inst(&m.b, SPIRV_SECTION_BODY, SpvOpStore, 2, s);
}

/* A resource variable of an image record at a binding. */
uint32_t
ImageVariable(spirvtest::Module &m, uint32_t index, bool combined, uint32_t binding)
{
   // The record holds the ids made by SPIRVEmit_ImageType for this index. With combined set the
   // variable is an image together with a sampler, otherwise a bare image. Both use descriptor set
   // 1; the binding is only the input number, which the transformer replaces by one from the
   // variant.
   const SPIRVEmitImageRecord *rec = SPIRVEmit_ImageRecord(&m.b, index);
   uint32_t var = SPIRVEmit_NewId(&m.b);
   const uint32_t v[3] = {combined ? rec->sampledImagePointerId : rec->imagePointerId, var,
                          SpvStorageClassUniformConstant};
   SPIRVEmit_Inst(&m.b, SPIRV_SECTION_GLOBAL, SpvOpVariable, 3, v);
   const uint32_t set[3] = {var, SpvDecorationDescriptorSet, 1};
   SPIRVEmit_Inst(&m.b, SPIRV_SECTION_DECORATION, SpvOpDecorate, 3, set);
   const uint32_t bind[3] = {var, SpvDecorationBinding, binding};
   SPIRVEmit_Inst(&m.b, SPIRV_SECTION_DECORATION, SpvOpDecorate, 3, bind);
   return var;
}

/* The float values of a vec4 constant by id. */
std::vector<float>
Vec4Constant(const std::vector<uint32_t> &words, uint32_t id)
{
   // Constituents are ids, so composites and scalars are gathered first and joined after the walk.
   // The words are copied bit for bit into floats. An id that is no OpConstantComposite gives an
   // empty vector, and a constituent that is no OpConstant reads as 0.0.
   std::map<uint32_t, std::vector<uint32_t>> composite;
   std::map<uint32_t, uint32_t> scalar;
   for (const Inst &in : spirvtest::Walk(words)) {
      if (in.opcode == SpvOpConstantComposite) {
         composite[in.ops[1]] = std::vector<uint32_t>(in.ops.begin() + 2, in.ops.end());
      } else if (in.opcode == SpvOpConstant) {
         scalar[in.ops[1]] = in.ops[2];
      }
   }
   std::vector<float> out;
   for (uint32_t c : composite[id]) {
      float f;
      memcpy(&f, &scalar[c], 4);
      out.push_back(f);
   }
   return out;
}

// A fragment shader whose whole body stores the position of one rasterizer sample, with the index
// as a constant, so that spirv-opt can later fold the result to a plain vec4.
std::vector<uint32_t>
SamplePositionModule(uint32_t sampleIndex)
{
   spirvtest::Module m;
   // The import comes before the first private instruction, since an extended instruction names
   // its set by the id kept in this slot.
   m.b.typeIds[SPIRV_TYPE_NVL_001] = SPIRVEmit_ExtInstImport(&m.b, "NVL.001", true);
   uint32_t out = Output(m, 0);
   uint32_t pos = SPIRVEmit_Op1(&m.b, SPIRV_EXT_NVL_BASE + kExtNvlSamplePosition,
                                SPIRV_TYPE_VEC4, SPIRVEmit_ConstantInt(&m.b, (int32_t)sampleIndex));
   Store(m, out, pos);
   // Finish gets false here, as in the other tests whose module imports NVL.001; modules without
   // the import use the default. Such an input is never handed to Valid, only what Transform makes
   // of it.
   return m.Finish(false);
}

// Checks the shape of the lookup that replaces the private instruction. One sample needs no
// lookup, so the result is a copy of a constant. Up to sixteen samples take a comparison of index
// against count and a table read. With 32 samples the comparison goes away as well and the table's
// centre entry is used.
TEST_F(TransformTest, RasterizerSamplePositions)
{
   UrgoScanInfo scan = EmptyScan();
   scan.rasterizerSamplePosition = 1;
   const struct {
      const char *name;
      uint8_t samples;
      bool table;
   } rows[] = {
      {"SingleSampleIsTheCentre", 1, false},
      {"FourSamplesLookUpTheTable", 4, true},
      {"BeyondSixteenIsTheCentreEntry", 32, true},
   };
   // The same input words serve every row, so the differences between the results come from the
   // key alone.
   std::vector<uint32_t> in = SamplePositionModule(2);
   ASSERT_TRUE(HasPrivateImport(in));
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      Variant v;
      v.v.key.stageArea.ps.samplePosCount = r.samples;
      std::vector<uint32_t> out = Transform(URGO_STAGE_FRAG, scan, in, v.v);
      ASSERT_TRUE(Valid(out));
      EXPECT_FALSE(HasPrivateImport(out));
      bool copy = false;
      std::vector<uint32_t> table;
      for (const Inst &in2 : spirvtest::Walk(out)) {
         copy |= in2.opcode == kOpCopyObject;
         // An OpConstantComposite with 34 operands is the table: the type, the result id and 32
         // constituents.
         if (in2.opcode == SpvOpConstantComposite && in2.ops.size() == 34) {
            table.assign(in2.ops.begin() + 2, in2.ops.end());
         }
      }
      EXPECT_EQ(copy, !r.table);
      // The condition groups as (table and at most 16 samples), then picks 1 or 0. Only the
      // four-sample row needs the bounds check.
      EXPECT_EQ(spirvtest::CountOp(out, SpvOpSLessThan), r.table && r.samples <= 16 ? 1u : 0u);
      /* The table is declared for the scan either way: element 6 is sample 2 of 4. */
      ASSERT_EQ(table.size(), 32u);
      // The entry for sample i of n sits at n + i: 4 + 2 = 6 here, and 16 + 15 = 31 for the last
      // entry. Element 0 is the centre, which serves the cases the table has no pattern for.
      EXPECT_EQ(Vec4Constant(out, table[6]), (std::vector<float>{-0.375f, 0.125f, 0, 0}));
      EXPECT_EQ(Vec4Constant(out, table[0]), (std::vector<float>{0, 0, 0, 0}));
      EXPECT_EQ(Vec4Constant(out, table[31]), (std::vector<float>{-0.4375f, -0.5f, 0, 0}));
   }
}

/* The constant the module's only colour store writes once spirv-opt has folded it. */
std::vector<float>
FoldedStore(const std::vector<uint32_t> &words)
{
   // Optimising turns the comparison, the table read and the selection into one constant, so a
   // test can compare the value and not the instructions that lead to it. The files live in a
   // temporary directory, and the tool's errors go to the log through the shell redirection. On
   // failure the empty result matches no row.
   nvltest::TempDir dir;
   std::string in = spirvtest::WriteModule(dir, "in.spv", words);
   std::string out = dir.Join("out.spv");
   std::string log;
   if (nvltest::RunShell("spirv-opt -O " + in + " -o " + out + " 2>&1", &log) != 0) {
      ADD_FAILURE() << log;
      return {};
   }
   std::string bytes = nvltest::ReadFile(out);
   std::vector<uint32_t> folded(bytes.size() / 4);
   memcpy(folded.data(), bytes.data(), 4 * folded.size());
   for (const Inst &i : spirvtest::Walk(folded)) {
      if (i.opcode == SpvOpStore) {
         // The input has a single store, so the first one found is the colour. Operand 0 is the
         // pointer and operand 1 the stored value's id.
         return Vec4Constant(folded, i.ops[1]);
      }
   }
   return {};
}

// Complements the shape test with values. Sample 2 of 4 reads table element 4 + 2 = 6. Sample 5 of
// 4 must give the centre: without the bounds check it would read element 4 + 5 = 9, which belongs
// to the eight-sample pattern. With 32 samples even a small index such as 3 gives the centre.
TEST_F(TransformTest, SamplePositionsFoldToTheStandardPattern)
{
   // The tool is optional, so the test is skipped without it; the shape of the lookup is still
   // covered by the previous test.
   if (!nvltest::HaveProgram("spirv-opt")) {
      GTEST_SKIP() << "spirv-opt is not installed";
   }
   UrgoScanInfo scan = EmptyScan();
   scan.rasterizerSamplePosition = 1;
   const struct {
      const char *name;
      uint8_t samples;
      uint32_t index;
      std::vector<float> expect;
   } rows[] = {
      {"SampleTwoOfFour", 4, 2, {-0.375f, 0.125f, 0, 0}},
      {"SampleFiveOfFourIsTheCentre", 4, 5, {0, 0, 0, 0}},
      {"SampleOneOfTwo", 2, 1, {-0.25f, -0.25f, 0, 0}},
      {"SampleSevenOfEight", 8, 7, {0.4375f, -0.4375f, 0, 0}},
      {"SampleFifteenOfSixteen", 16, 15, {-0.4375f, -0.5f, 0, 0}},
      {"OneSampleIsTheCentre", 1, 0, {0, 0, 0, 0}},
      {"ThirtyTwoSamplesAreBeyondTheTable", 32, 3, {0, 0, 0, 0}},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      Variant v;
      v.v.key.stageArea.ps.samplePosCount = r.samples;
      std::vector<uint32_t> out = Transform(URGO_STAGE_FRAG, scan, SamplePositionModule(r.index),
                                            v.v);
      ASSERT_TRUE(Valid(out));
      EXPECT_EQ(FoldedStore(out), r.expect);
   }
}

// The private sample count instruction becomes a copy of a constant from the key, here 8. The copy
// keeps the result id n, so the store that follows needs no change.
TEST_F(TransformTest, RasterizerSampleCountIsTheKeys)
{
   spirvtest::Module m;
   m.b.typeIds[SPIRV_TYPE_NVL_001] = SPIRVEmit_ExtInstImport(&m.b, "NVL.001", true);
   uint32_t out = Output(m, 0, SPIRV_TYPE_INT);
   // The instruction has no operands. C++ has no zero-length arrays, so one unused element is
   // passed along with a count of zero.
   const uint32_t none[1] = {0};
   uint32_t n = SPIRVEmitOpN(&m.b, SPIRV_EXT_NVL_BASE + kExtNvlSampleCount, SPIRV_TYPE_INT, 0,
                             none);
   Store(m, out, n);
   std::vector<uint32_t> in = m.Finish(false);
   Variant v;
   v.v.key.stageArea.ps.sampleInfoCount = 8;
   std::vector<uint32_t> res = Transform(URGO_STAGE_FRAG, EmptyScan(), in, v.v);
   ASSERT_TRUE(Valid(res));
   // Zero is no valid SPIR-V id, so it can mean that no constant 8 was found. The check for eight
   // != 0 below keeps such a miss from counting as a match. The constant is looked up in a pass of
   // its own because the copy names it by id.
   uint32_t eight = 0;
   for (const Inst &i : spirvtest::Walk(res)) {
      if (i.opcode == SpvOpConstant && i.ops[2] == 8) {
         eight = i.ops[1];
      }
   }
   bool copied = false;
   for (const Inst &i : spirvtest::Walk(res)) {
      copied |= i.opcode == kOpCopyObject && i.ops[1] == n && i.ops[2] == eight && eight != 0;
   }
   EXPECT_TRUE(copied);
}

/* A fragment shader that queries the samples of a 2DMS texture at binding 9. */
std::vector<uint32_t>
QuerySamplesModule()
{
   spirvtest::Module m;
   // The last two flags are multisampled and sampled; the storage images in other tests pass false
   // for both.
   uint32_t index = SPIRVEmit_ImageType(&m.b, SpvDim2D, 0, false, SPIRV_TYPE_FLOAT, true, true);
   uint32_t var = ImageVariable(m, index, false, 9);
   uint32_t out = Output(m, 0, SPIRV_TYPE_INT);
   uint32_t image = SPIRVEmit_NewId(&m.b);
   const uint32_t load[3] = {SPIRVEmit_ImageRecord(&m.b, index)->imageTypeId, image, var};
   SPIRVEmit_Inst(&m.b, SPIRV_SECTION_BODY, SpvOpLoad, 3, load);
   uint32_t n = SPIRVEmit_Op1(&m.b, kOpImageQuerySamples, SPIRV_TYPE_INT, image);
   Store(m, out, n);
   // OpImageQuerySamples requires the ImageQuery capability. Its two words are put in after the
   // five header words, ahead of the first instruction, because OpCapability has to come before
   // everything else in the module body.
   std::vector<uint32_t> words = m.Finish();
   /* Capabilities lead the module. */
   words.insert(words.begin() + 5, {(2u << 16) | SpvOpCapability, kCapabilityImageQuery});
   return words;
}

// SPIR-V allows the sample query only on multisampled images. When the view has one sample the
// image type changes, so the query must go as well and its result becomes a copy of a constant.
// With a multisampled view the query stays.
TEST_F(TransformTest, SamplesOfASingleSampledViewAreOne)
{
   UrgoScanInfo scan = EmptyScan();
   // The texture has binding 9 in the module but follows slot 0 of the scan and the key. Slots are
   // paired with bindings by order, not by number.
   scan.resourceDims[0] = URGO_DIM_2DMS;
   std::vector<uint32_t> in = QuerySamplesModule();
   ASSERT_TRUE(Valid(in));
   for (bool multisampled : {false, true}) {
      SCOPED_TRACE(multisampled ? "multisampled" : "single-sampled");
      Variant v;
      v.v.key.boundResources[0] = 1;
      if (multisampled) {
         // viewBits holds four 32-bit words for each kind of bit, 128 slots in all, so 4 * kind is
         // the first word of that kind and bit 0 in it is slot 0.
         v.v.key.viewBits[4 * VKR_VIEWBITS_MULTISAMPLED] = 1;
      }
      std::vector<uint32_t> out = Transform(URGO_STAGE_FRAG, scan, in, v.v);
      ASSERT_TRUE(Valid(out));
      EXPECT_EQ(spirvtest::CountOp(out, kOpImageQuerySamples), multisampled ? 1u : 0u);
      EXPECT_EQ(spirvtest::CountOp(out, kOpCopyObject), multisampled ? 0u : 1u);
   }
}

// The position inside a texture depends on its sample count, so the rewritten shader queries that
// count at run time. This happens only if the slot is bound, its view is multisampled and the
// centre pattern is not asked for. Each of the last three rows breaks one of these conditions and
// must give a copied constant without any query.
TEST_F(TransformTest, TextureSamplePositionsNeedTheTexturesOwnPattern)
{
   spirvtest::Module m;
   m.b.typeIds[SPIRV_TYPE_NVL_001] = SPIRVEmit_ExtInstImport(&m.b, "NVL.001", true);
   uint32_t index = SPIRVEmit_ImageType(&m.b, SpvDim2D, 0, false, SPIRV_TYPE_FLOAT, true, true);
   uint32_t var = ImageVariable(m, index, false, 4);
   uint32_t out = Output(m, 0);
   uint32_t image = SPIRVEmit_NewId(&m.b);
   const uint32_t load[3] = {SPIRVEmit_ImageRecord(&m.b, index)->imageTypeId, image, var};
   SPIRVEmit_Inst(&m.b, SPIRV_SECTION_BODY, SpvOpLoad, 3, load);
   // Number 2 of the private set takes an image and a sample index, unlike the rasterizer form,
   // which takes the index alone.
   uint32_t pos = SPIRVEmit_Op2(&m.b, SPIRV_EXT_NVL_BASE + 2, SPIRV_TYPE_VEC4, image,
                                SPIRVEmit_ConstantUint(&m.b, 1));
   Store(m, out, pos);
   std::vector<uint32_t> in = m.Finish(false);
   UrgoScanInfo scan = EmptyScan();
   scan.samplePosition = 1;
   scan.resourceDims[0] = URGO_DIM_2DMS;
   const struct {
      const char *name;
      bool bound, multisampled, centre, queried;
   } rows[] = {
      {"BoundMultisampledViewIsQueried", true, true, false, true},
      {"CentrePatternIsTheCentre", true, true, true, false},
      {"SingleSampledViewIsTheCentre", true, false, false, false},
      {"UnboundSlotIsTheCentre", false, true, false, false},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      Variant v;
      v.v.key.boundResources[0] = r.bound;
      v.v.key.viewBits[4 * VKR_VIEWBITS_MULTISAMPLED] = r.multisampled;
      v.v.key.viewBits[4 * VKR_VIEWBITS_CENTER] = r.centre;
      std::vector<uint32_t> res = Transform(URGO_STAGE_FRAG, scan, in, v.v);
      ASSERT_TRUE(Valid(res));
      EXPECT_FALSE(HasPrivateImport(res));
      EXPECT_EQ(spirvtest::CountOp(res, kOpImageQuerySamples), r.queried ? 1u : 0u);
      EXPECT_EQ(spirvtest::CountOp(res, kOpCopyObject), r.queried ? 0u : 1u);
   }
}

// Without a view there is nothing the variable could be bound to, so the variable, its name and
// decorations, and the instructions that use it all have to go. The module reads, writes and
// queries the image in order to cover uses with and without a result.
TEST_F(TransformTest, UavsWithoutAViewLoseTheirVariableAndUses)
{
   spirvtest::Module m;
   uint32_t index = SPIRVEmit_ImageType(&m.b, SpvDim2D, SpvImageFormatRgba8, false,
                                        SPIRV_TYPE_FLOAT, false, false);
   uint32_t var = ImageVariable(m, index, false, 3);
   // The four bytes 61 75 30 00, stored lowest first, spell the name with its terminating zero and
   // fill exactly one word. Only two operands are passed, the id and this word; the third element
   // is not emitted.
   const uint32_t name[3] = {var, 0x00307561 /* "au0" */, 0};
   SPIRVEmit_Inst(&m.b, SPIRV_SECTION_NAME, SpvOpName, 2, name);
   uint32_t out = Output(m, 0);
   uint32_t imageType = SPIRVEmit_ImageRecord(&m.b, index)->imageTypeId;
   uint32_t coord = SPIRVEmit_ConstantIvec2(&m.b, 1, 2);
   uint32_t image = SPIRVEmit_NewId(&m.b);
   const uint32_t load[3] = {imageType, image, var};
   SPIRVEmit_Inst(&m.b, SPIRV_SECTION_BODY, SpvOpLoad, 3, load);
   uint32_t texel = SPIRVEmit_Op2(&m.b, 98 /* OpImageRead */, SPIRV_TYPE_VEC4, image, coord);
   const uint32_t write[3] = {image, coord, texel};
   SPIRVEmit_Inst(&m.b, SPIRV_SECTION_BODY, 99 /* OpImageWrite */, 3, write);
   // The result is not used by anything. The query is there so that a second instruction with a
   // result, and of another type than the read, has to be replaced.
   SPIRVEmit_Op1(&m.b, 104 /* OpImageQuerySize */, SPIRV_TYPE_IVEC2, image);
   Store(m, out, texel);
   std::vector<uint32_t> in = m.Finish();
   in.insert(in.begin() + 5, {(2u << 16) | SpvOpCapability, kCapabilityImageQuery});
   ASSERT_TRUE(Valid(in));

   UrgoScanInfo scan = EmptyScan();
   scan.uavDims[0] = URGO_DIM_2D;
   for (bool bound : {false, true}) {
      SCOPED_TRACE(bound ? "bound" : "unbound");
      Variant v;
      if (bound) {
         v.v.key.uavFormat[0] = 0x1C;
         v.v.key.uavMask = 1;
      }
      std::vector<uint32_t> res = Transform(URGO_STAGE_FRAG, scan, in, v.v);
      ASSERT_TRUE(Valid(res));
      // Every operand word equal to the variable's id is counted, whatever the instruction. The
      // entry point adds none, because before SPIR-V 1.4 its interface lists only Input and Output
      // variables.
      size_t uses = 0;
      for (const Inst &i : spirvtest::Walk(res)) {
         for (uint32_t op : i.ops) {
            uses += op == var;
         }
      }
      EXPECT_EQ(uses, bound ? 5u : 0u);   /* name, set, binding, variable, load */
      EXPECT_EQ(spirvtest::CountOp(res, 99), bound ? 1u : 0u);
      // The read and the size query define ids that other instructions may name, so each becomes a
      // copy under its old id. The write defines nothing and is simply dropped.
      EXPECT_EQ(spirvtest::CountOp(res, kOpCopyObject), bound ? 0u : 2u);
   }
}

// A view on part of a 3D image's slices still binds the whole image, so the shader has to add the
// first slice to z itself. The value comes from an extra constant buffer. A view on the whole
// image must bring neither the addition nor the buffer, since nothing would be bound there.
TEST_F(TransformTest, SlicesOfA3DUavMoveByTheFirstSliceOfItsRange)
{
   spirvtest::Module m;
   uint32_t index = SPIRVEmit_ImageType(&m.b, SpvDim3D, SpvImageFormatRgba8, false,
                                        SPIRV_TYPE_FLOAT, false, false);
   uint32_t var = ImageVariable(m, index, false, 0);
   uint32_t out = Output(m, 0);
   uint32_t image = SPIRVEmit_NewId(&m.b);
   const uint32_t load[3] = {SPIRVEmit_ImageRecord(&m.b, index)->imageTypeId, image, var};
   SPIRVEmit_Inst(&m.b, SPIRV_SECTION_BODY, SpvOpLoad, 3, load);
   uint32_t z = SPIRVEmit_ConstantInt(&m.b, 3);
   uint32_t coord = SPIRVEmit_ConstantVector(&m.b, SPIRVEmit_ConstantInt(&m.b, 1),
                                             SPIRVEmit_ConstantInt(&m.b, 2), z, 0,
                                             SPIRV_TYPE_IVEC3);
   uint32_t colour = SPIRVEmit_ConstantVec4(&m.b, 1, 0, 0, 1);
   const uint32_t write[3] = {image, coord, colour};
   SPIRVEmit_Inst(&m.b, SPIRV_SECTION_BODY, 99 /* OpImageWrite */, 3, write);
   Store(m, out, colour);
   std::vector<uint32_t> in = m.Finish();
   ASSERT_TRUE(Valid(in));

   UrgoScanInfo scan = EmptyScan();
   scan.uavDims[0] = URGO_DIM_3D;
   for (bool sliced : {false, true}) {
      SCOPED_TRACE(sliced ? "sliced" : "whole");
      Variant v;
      v.v.key.uavFormat[0] = 0x1C;
      v.v.key.uavMask = 1;
      v.v.key.uav3DSlices = sliced;
      // The slice flag and the register count of the extra buffer belong together: the flag asks
      // for the addition, the count makes room for the buffer it reads.
      v.v.constRegs[URGO2SPIRV_CB_EXTRA] = sliced ? 1 : 0;
      std::vector<uint32_t> res = Transform(URGO_STAGE_FRAG, scan, in, v.v);
      ASSERT_TRUE(Valid(res));
      EXPECT_EQ(spirvtest::CountOp(res, SpvOpIAdd), sliced ? 1u : 0u);
      uint32_t extra = 0;
      for (const Inst &i : spirvtest::Walk(res)) {
         // Six bytes are compared, the five letters and the terminating zero, so longer names that
         // merely begin this way do not match. Three operands mean the id and two words of name,
         // enough for the compare.
         if (i.opcode == SpvOpName && i.ops.size() >= 3 && memcmp(&i.ops[1], "extra", 6) == 0) {
            extra = i.ops[0];
         }
      }
      EXPECT_EQ(extra != 0, sliced);
      if (extra != 0) {
         auto d = Decorations(res, extra);
         EXPECT_EQ(d.find(SpvDecorationBinding)->second, v.v.bindingBase[URGO2SPIRV_CB_EXTRA]);
         EXPECT_EQ(d.find(SpvDecorationDescriptorSet)->second, 1u);
      }
   }
}

// A multisampled image cannot be sampled through a sampler, so with such a view the sampling
// instruction turns into a fetch of sample 0. The image type changes too, and OpImage must follow
// it, which is why the module contains one.
TEST_F(TransformTest, SampledImagesFollowTheirViewsSampleCount)
{
   spirvtest::Module m;
   uint32_t index = SPIRVEmit_ImageType(&m.b, SpvDim2D, 0, false, SPIRV_TYPE_FLOAT, false, true);
   const SPIRVEmitImageRecord *rec = SPIRVEmit_ImageRecord(&m.b, index);
   uint32_t sampledType = rec->sampledImageTypeId;
   uint32_t var = ImageVariable(m, index, true, 6);
   uint32_t out = Output(m, 0);
   uint32_t tex = SPIRVEmit_NewId(&m.b);
   const uint32_t load[3] = {sampledType, tex, var};
   SPIRVEmit_Inst(&m.b, SPIRV_SECTION_BODY, SpvOpLoad, 3, load);
   uint32_t colour = SPIRVEmit_Op2(&m.b, 87 /* OpImageSampleImplicitLod */, SPIRV_TYPE_VEC4, tex,
                                   SPIRVEmit_ConstantVec2(&m.b, 0.5f, 0.5f));
   uint32_t image = SPIRVEmit_Op1(&m.b, 100 /* OpImage */, SPIRV_TYPE_VOID, tex);
   (void)image;
   Store(m, out, colour);
   std::vector<uint32_t> in = m.Finish();
   /* OpImage's result type is the image type, not a type code's. */
   for (size_t i = 5; i < in.size(); i += in[i] >> 16) {
      if ((in[i] & 0xFFFF) == 100) {
         in[i + 1] = rec->imageTypeId;
      }
   }
   ASSERT_TRUE(Valid(in));
   UrgoScanInfo scan = EmptyScan();
   scan.resourceDims[0] = URGO_DIM_2D;
   const struct {
      const char *name;
      bool ms;
      size_t fetches, samples;
   } rows[] = {
      {"SingleSampledViewKeepsTheType", false, 0, 1},
      {"MultisampledViewFetchesSampleZero", true, 1, 0},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      Variant v;
      v.v.key.boundResources[0] = 1;
      v.v.key.viewBits[4 * VKR_VIEWBITS_MULTISAMPLED] = r.ms;
      std::vector<uint32_t> res = Transform(URGO_STAGE_FRAG, scan, in, v.v);
      ASSERT_TRUE(Valid(res));
      EXPECT_EQ(spirvtest::CountOp(res, 95 /* OpImageFetch */), r.fetches);
      EXPECT_EQ(spirvtest::CountOp(res, 87), r.samples);
      size_t msTypes = 0;
      for (const Inst &i : spirvtest::Walk(res)) {
         // The operands of OpTypeImage are result, sampled type, dimension, depth, arrayed,
         // multisampled, sampled and format, so operand 5 is the multisampled flag and operand 7,
         // used in the format test, is the format.
         msTypes += i.opcode == SpvOpTypeImage && i.ops[5] == 1;
      }
      EXPECT_EQ(msTypes, r.ms ? 1u : 0u);
   }
}

// The declared image format is replaced by that of the view, but only while the component types
// agree. A float image cannot take an integer format, so for the R32_UINT view the declared Rgba8
// stays.
TEST_F(TransformTest, StorageImagesTakeTheirViewsFormat)
{
   spirvtest::Module m;
   uint32_t index = SPIRVEmit_ImageType(&m.b, SpvDim2D, SpvImageFormatRgba8, false,
                                        SPIRV_TYPE_FLOAT, false, false);
   uint32_t var = ImageVariable(m, index, false, 0);
   uint32_t out = Output(m, 0);
   uint32_t image = SPIRVEmit_NewId(&m.b);
   const uint32_t load[3] = {SPIRVEmit_ImageRecord(&m.b, index)->imageTypeId, image, var};
   SPIRVEmit_Inst(&m.b, SPIRV_SECTION_BODY, SpvOpLoad, 3, load);
   uint32_t texel = SPIRVEmit_Op2(&m.b, 98 /* OpImageRead */, SPIRV_TYPE_VEC4, image,
                                  SPIRVEmit_ConstantIvec2(&m.b, 0, 0));
   Store(m, out, texel);
   std::vector<uint32_t> in = m.Finish();
   UrgoScanInfo scan = EmptyScan();
   scan.uavDims[0] = URGO_DIM_2D;
   const struct {
      const char *name;
      uint8_t surface;
      uint32_t format;
   } rows[] = {
      {"FloatViewGivesItsFormat", SVGA3D_R32_FLOAT, SpvImageFormatR32f},
      {"SameFormatStays", SVGA3D_R8G8B8A8_UNORM, SpvImageFormatRgba8},
      {"IntegerViewOfAFloatImageKeepsTheDeclaredFormat", SVGA3D_R32_UINT, SpvImageFormatRgba8},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      Variant v;
      v.v.key.uavFormat[0] = r.surface;
      v.v.key.uavMask = 1;
      std::vector<uint32_t> res = Transform(URGO_STAGE_FRAG, scan, in, v.v);
      ASSERT_TRUE(Valid(res));
      // The format is reached in three steps: the variable's pointer type, the type it points to,
      // and that image type's format. The maps collect the types during the walk, and the steps
      // are taken afterwards. The variable keeps its id through the rewrite, so it can be found by
      // the input's id.
      uint32_t pointee = 0, type = 0;
      std::map<uint32_t, uint32_t> pointers;
      std::map<uint32_t, uint32_t> formats;
      for (const Inst &i : spirvtest::Walk(res)) {
         if (i.opcode == SpvOpTypePointer) {
            pointers[i.ops[0]] = i.ops[2];
         } else if (i.opcode == SpvOpTypeImage) {
            formats[i.ops[0]] = i.ops[7];
         } else if (i.opcode == SpvOpVariable && i.ops[1] == var) {
            pointee = i.ops[0];
         }
      }
      type = pointers[pointee];
      ASSERT_EQ(formats.count(type), 1u);
      EXPECT_EQ(formats[type], r.format);
   }
}

// A UAV counter is a one-word storage buffer that the shader changes atomically. If the key keeps
// it, it moves to the variant's counter base, 60. If not, the atomic add and the buffer variable
// go, and the old value that the shader stores reads as zero.
TEST_F(TransformTest, CountersTheKeyDoesNotKeepReadZero)
{
   spirvtest::Module m;
   uint32_t uint = m.b.typeIds[SPIRV_TYPE_UINT];
   uint32_t block = SPIRVEmit_TypeStruct(&m.b, SPIRV_SECTION_GLOBAL, 1, &uint);
   // A storage buffer block needs an offset on its member and the Block decoration on the struct;
   // without them the input module would fail validation.
   const uint32_t off[4] = {block, 0, SpvDecorationOffset, 0};
   SPIRVEmit_Inst(&m.b, SPIRV_SECTION_DECORATION, SpvOpMemberDecorate, 4, off);
   const uint32_t blk[2] = {block, SpvDecorationBlock};
   SPIRVEmit_Inst(&m.b, SPIRV_SECTION_DECORATION, SpvOpDecorate, 2, blk);
   uint32_t blockPtr = SPIRVEmit_NewId(&m.b);
   const uint32_t bp[3] = {blockPtr, 12 /* StorageBuffer */, block};
   SPIRVEmit_Inst(&m.b, SPIRV_SECTION_GLOBAL, SpvOpTypePointer, 3, bp);
   uint32_t uintPtr = SPIRVEmit_NewId(&m.b);
   const uint32_t up[3] = {uintPtr, 12, uint};
   SPIRVEmit_Inst(&m.b, SPIRV_SECTION_GLOBAL, SpvOpTypePointer, 3, up);
   uint32_t counter = SPIRVEmit_NewId(&m.b);
   const uint32_t cv[3] = {blockPtr, counter, 12};
   SPIRVEmit_Inst(&m.b, SPIRV_SECTION_GLOBAL, SpvOpVariable, 3, cv);
   const uint32_t set[3] = {counter, SpvDecorationDescriptorSet, 1};
   SPIRVEmit_Inst(&m.b, SPIRV_SECTION_DECORATION, SpvOpDecorate, 3, set);
   const uint32_t bind[3] = {counter, SpvDecorationBinding, 9};
   SPIRVEmit_Inst(&m.b, SPIRV_SECTION_DECORATION, SpvOpDecorate, 3, bind);
   uint32_t out = Output(m, 0, SPIRV_TYPE_UINT);
   uint32_t chain = SPIRVEmit_NewId(&m.b);
   const uint32_t ch[4] = {uintPtr, chain, counter, SPIRVEmit_ConstantInt(&m.b, 0)};
   SPIRVEmit_Inst(&m.b, SPIRV_SECTION_BODY, SpvOpAccessChain, 4, ch);
   uint32_t old = SPIRVEmit_NewId(&m.b);
   // The operands after the pointer are the scope (1, Device), the memory semantics (0, relaxed)
   // and the amount to add. Scope and semantics are ids of constants, not literals.
   const uint32_t add[6] = {uint, old, chain, SPIRVEmit_ConstantUint(&m.b, 1),
                            SPIRVEmit_ConstantUint(&m.b, 0), SPIRVEmit_ConstantUint(&m.b, 1)};
   SPIRVEmit_Inst(&m.b, SPIRV_SECTION_BODY, 234 /* OpAtomicIAdd */, 6, add);
   Store(m, out, old);
   std::vector<uint32_t> in = m.Finish();
   ASSERT_TRUE(Valid(in));
   UrgoScanInfo scan = EmptyScan();
   scan.uavDims[0] = URGO_DIM_STRUCTURED_BUFFER;
   scan.uavCounters = 1;
   for (bool kept : {false, true}) {
      SCOPED_TRACE(kept ? "kept" : "dropped");
      Variant v;
      v.v.key.uavCounterMask = kept;
      std::vector<uint32_t> res = Transform(URGO_STAGE_FRAG, scan, in, v.v);
      ASSERT_TRUE(Valid(res));
      EXPECT_EQ(spirvtest::CountOp(res, 234), kept ? 1u : 0u);
      auto d = Decorations(res, counter);
      // With the counter dropped its variable must be gone too. No binding decoration may be left
      // on it, or the module would ask for a descriptor that nobody provides.
      EXPECT_EQ(d.count(SpvDecorationBinding), kept ? 1u : 0u);
      if (kept) {
         EXPECT_EQ(d.find(SpvDecorationBinding)->second, v.v.counterBase);
      }
   }
}

// Dual-source blending feeds one target from two colours. Vulkan wants both outputs at location 0,
// told apart by Index 0 and 1, so the output that came in at location 1 has to move.
TEST_F(TransformTest, DualSourceColoursShareLocationZero)
{
   spirvtest::Module m;
   uint32_t c0 = Output(m, 0), c1 = Output(m, 1);
   uint32_t colour = SPIRVEmit_ConstantVec4(&m.b, 1, 0, 0, 1);
   Store(m, c0, colour);
   Store(m, c1, colour);
   std::vector<uint32_t> in = m.Finish();
   Variant v;
   v.v.key.stageArea.ps.dualSource = 1;
   v.v.key.stageArea.ps.targetClass[1] = 1;
   std::vector<uint32_t> out = Transform(URGO_STAGE_FRAG, EmptyScan(), in, v.v);
   ASSERT_TRUE(Valid(out));
   auto d0 = Decorations(out, c0), d1 = Decorations(out, c1);
   EXPECT_EQ(d0.find(SpvDecorationLocation)->second, 0u);
   EXPECT_EQ(d0.find(kDecorationIndex)->second, 0u);
   EXPECT_EQ(d1.find(SpvDecorationLocation)->second, 0u);
   EXPECT_EQ(d1.find(kDecorationIndex)->second, 1u);
   EXPECT_EQ(spirvtest::CountOp(out, SpvOpStore), 2u);

   /* Without the flag the second colour has no target and its store goes. */
   Variant plain;
   out = Transform(URGO_STAGE_FRAG, EmptyScan(), in, plain.v);
   ASSERT_TRUE(Valid(out));
   EXPECT_EQ(Decorations(out, c1).count(kDecorationIndex), 0u);
   EXPECT_EQ(spirvtest::CountOp(out, SpvOpStore), 1u);
}

// An alpha-only target is backed by a format that keeps its value in another component, so the
// shader's alpha is copied to all four.
TEST_F(TransformTest, AlphaOnlyTargetsGetAlphaEverywhere)
{
   spirvtest::Module m;
   uint32_t c0 = Output(m, 0);
   Store(m, c0, SPIRVEmit_ConstantVec4(&m.b, 0.25f, 0.5f, 0.75f, 1));
   std::vector<uint32_t> in = m.Finish();
   Variant v;
   v.v.key.stageArea.ps.alphaOnlyTargets = 1;
   std::vector<uint32_t> out = Transform(URGO_STAGE_FRAG, EmptyScan(), in, v.v);
   ASSERT_TRUE(Valid(out));
   bool wwww = false;
   for (const Inst &i : spirvtest::Walk(out)) {
      // The operands of OpVectorShuffle are type, result and two source vectors, then the
      // component numbers. Four times 3 picks w of the first source each time.
      wwww |= i.opcode == SpvOpVectorShuffle &&
              std::vector<uint32_t>(i.ops.begin() + 4, i.ops.end()) ==
                 std::vector<uint32_t>{3, 3, 3, 3};
   }
   EXPECT_TRUE(wwww);
}

/* Sampled images at bindings 7 and 2, a sampler at 5, a storage image at 3. */
struct BindingModule {
   std::vector<uint32_t> words;
   uint32_t tex7, tex2, sampler, storage;
};

// Declares the images out of order, 7 before 2, so that numbering by declaration and numbering by
// input binding give different results. The ids are returned with the words because the test looks
// the variables up again after the rewrite.
BindingModule
MakeBindingModule()
{
   BindingModule r;
   spirvtest::Module m;
   uint32_t sampled = SPIRVEmit_ImageType(&m.b, SpvDim2D, 0, false, SPIRV_TYPE_FLOAT, false,
                                          true);
   uint32_t storage = SPIRVEmit_ImageType(&m.b, SpvDim2D, SpvImageFormatRgba8, false,
                                          SPIRV_TYPE_FLOAT, false, false);
   r.tex7 = ImageVariable(m, sampled, false, 7);
   r.tex2 = ImageVariable(m, sampled, false, 2);
   r.storage = ImageVariable(m, storage, false, 3);
   uint32_t samplerType = SPIRVEmit_NewId(&m.b);
   SPIRVEmit_Inst(&m.b, SPIRV_SECTION_GLOBAL, SpvOpTypeSampler, 1, &samplerType);
   uint32_t samplerPtr = SPIRVEmit_NewId(&m.b);
   const uint32_t sp[3] = {samplerPtr, SpvStorageClassUniformConstant, samplerType};
   SPIRVEmit_Inst(&m.b, SPIRV_SECTION_GLOBAL, SpvOpTypePointer, 3, sp);
   r.sampler = SPIRVEmit_NewId(&m.b);
   const uint32_t sv[3] = {samplerPtr, r.sampler, SpvStorageClassUniformConstant};
   SPIRVEmit_Inst(&m.b, SPIRV_SECTION_GLOBAL, SpvOpVariable, 3, sv);
   const uint32_t sb[3] = {r.sampler, SpvDecorationBinding, 5};
   SPIRVEmit_Inst(&m.b, SPIRV_SECTION_DECORATION, SpvOpDecorate, 3, sb);
   const uint32_t ss[3] = {r.sampler, SpvDecorationDescriptorSet, 1};
   SPIRVEmit_Inst(&m.b, SPIRV_SECTION_DECORATION, SpvOpDecorate, 3, ss);
   uint32_t out = Output(m, 0);
   Store(m, out, SPIRVEmit_ConstantVec4(&m.b, 0, 0, 0, 1));
   r.words = m.Finish();
   return r;
}

// Bindings are numbered densely within each kind, starting at the kind's base: the images at 2 and
// 7 end up at base and base + 1, with the gap closed. The sampler and the storage image count from
// bases of their own.
TEST_F(TransformTest, BindingsFollowTheVariantsBases)
{
   BindingModule bm = MakeBindingModule();
   ASSERT_TRUE(Valid(bm.words));
   Variant v;
   std::vector<uint32_t> out = Transform(URGO_STAGE_FRAG, EmptyScan(), bm.words, v.v);
   ASSERT_TRUE(Valid(out));
   auto binding = [&](uint32_t id) {
      return Decorations(out, id).find(SpvDecorationBinding)->second;
   };
   /* The lowest input binding comes first in its kind. */
   EXPECT_EQ(binding(bm.tex2), v.v.bindingBase[URGO2SPIRV_BASE_IMAGE]);
   EXPECT_EQ(binding(bm.tex7), v.v.bindingBase[URGO2SPIRV_BASE_IMAGE] + 1u);
   EXPECT_EQ(binding(bm.sampler), v.v.bindingBase[URGO2SPIRV_BASE_SAMPLER]);
   EXPECT_EQ(binding(bm.storage), v.v.bindingBase[URGO2SPIRV_BASE_IMAGE_UAV]);

   /* Nothing else changes: the same instructions once bindings are set aside. */
   auto strip = [](const std::vector<uint32_t> &words) {
      std::vector<Inst> kept;
      for (const Inst &i : spirvtest::Walk(words)) {
         if (!(i.opcode == SpvOpDecorate && i.ops.size() >= 2 &&
               i.ops[1] == SpvDecorationBinding)) {
            kept.push_back(i);
         }
      }
      return kept;
   };
   // Comparing opcodes and operands one by one also proves that no id was renumbered and nothing
   // was reordered. The size check must come first and be fatal, since the loop indexes both lists
   // by the length of one.
   std::vector<Inst> a = strip(bm.words), b = strip(out);
   ASSERT_EQ(a.size(), b.size());
   for (size_t i = 0; i < a.size(); i++) {
      EXPECT_EQ(a[i].opcode, b[i].opcode) << i;
      EXPECT_EQ(a[i].ops, b[i].ops) << i;
   }
}

// An input without an element would read undefined data, so its load becomes a copy of a constant.
// An input flagged for alpha one keeps its load and gets its last component replaced by an insert.
// The sum of both inputs makes each load matter for the output.
TEST_F(TransformTest, VertexInputsFollowTheFedElements)
{
   spirvtest::Module m(spirvtest::kExecVertex);
   uint32_t inPtr = PointerType(m, SpvStorageClassInput, SPIRV_TYPE_VEC4);
   uint32_t vars[2];
   for (uint32_t l = 0; l < 2; l++) {
      vars[l] = InterfaceVariable(m, inPtr, SpvStorageClassInput, l);
   }
   uint32_t out = Output(m, 0);
   uint32_t a = SPIRVEmit_Op1(&m.b, SpvOpLoad, SPIRV_TYPE_VEC4, vars[0]);
   uint32_t b = SPIRVEmit_Op1(&m.b, SpvOpLoad, SPIRV_TYPE_VEC4, vars[1]);
   Store(m, out, SPIRVEmit_Op2(&m.b, SpvOpFAdd, SPIRV_TYPE_VEC4, a, b));
   std::vector<uint32_t> in = m.Finish();
   ASSERT_TRUE(Valid(in));

   Variant v;
   v.v.key.fedInputs = 0x1;   /* location 1 has no element */
   v.v.key.inputFlags = 0x1;  /* location 0 reads alpha 1 */
   std::vector<uint32_t> res = Transform(URGO_STAGE_VERT, EmptyScan(), in, v.v);
   ASSERT_TRUE(Valid(res));
   EXPECT_EQ(spirvtest::CountOp(res, SpvOpLoad), 1u);
   EXPECT_EQ(spirvtest::CountOp(res, kOpCopyObject), 1u);
   EXPECT_EQ(spirvtest::CountOp(res, 82 /* OpCompositeInsert */), 1u);
}

// The shader works with floats, but Vulkan requires the interface to have the component type of
// the vertex format or the target. Integer classes therefore change the variable's type, and a
// bitcast at each load or store keeps the bits. Class 1 is float, 2 signed and 3 unsigned.
TEST_F(TransformTest, InputsAndOutputsTakeTheBoundComponentType)
{
   /* A vertex shader reading location 0 whole; a pixel shader writing target 0 whole, then red. */
   spirvtest::Module vsm(spirvtest::kExecVertex);
   uint32_t input = InterfaceVariable(vsm, PointerType(vsm, SpvStorageClassInput, SPIRV_TYPE_VEC4),
                                      SpvStorageClassInput, 0);
   uint32_t vout = Output(vsm, 0);
   Store(vsm, vout, SPIRVEmit_Op1(&vsm.b, SpvOpLoad, SPIRV_TYPE_VEC4, input));
   std::vector<uint32_t> vs = vsm.Finish();

   spirvtest::Module psm;
   uint32_t target = Output(psm, 0);
   Store(psm, target, SPIRVEmit_ConstantVec4(&psm.b, 1, 2, 3, 4));
   uint32_t fptr = PointerType(psm, SpvStorageClassOutput, SPIRV_TYPE_FLOAT);
   uint32_t red = SPIRVEmit_NewId(&psm.b);
   // The access chain writes a single component, so the transformer has to retype the pointer to
   // that component as well as the variable, and move its index for alpha-only targets.
   const uint32_t chain[4] = {fptr, red, target, SPIRVEmit_ConstantInt(&psm.b, 0)};
   SPIRVEmit_Inst(&psm.b, SPIRV_SECTION_BODY, SpvOpAccessChain, 4, chain);
   Store(psm, red, SPIRVEmit_ConstantFloat(&psm.b, 0.5f));
   std::vector<uint32_t> ps = psm.Finish();
   ASSERT_TRUE(Valid(vs));
   ASSERT_TRUE(Valid(ps));

   const struct {
      const char *name;
      uint8_t cls;
      bool alphaOnly;
      size_t bitcasts;
   } rows[] = {
      {"FloatStaysAsItIs", 1, false, 0},
      {"SignedInteger", 2, false, 2},
      {"UnsignedInteger", 3, false, 2},
      {"UnsignedAlphaOnly", 3, true, 2},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      Variant v;
      v.v.key.fedInputs = 1;
      // This byte overlays ps.targetClass[0], so one assignment sets the class of vertex element 0
      // for the first transform and of target 0 for the second.
      v.v.key.stageArea.bytes[0] = r.cls;
      std::vector<uint32_t> outVs = Transform(URGO_STAGE_VERT, EmptyScan(), vs, v.v);
      ASSERT_TRUE(Valid(outVs));
      // The vertex shader has one load and the pixel shader two stores, so the row's count of 2
      // means one bitcast here and two below.
      EXPECT_EQ(spirvtest::CountOp(outVs, 124 /* OpBitcast */), r.bitcasts / 2);
      // Set only after the vertex transform, because the pixel fields share their storage with the
      // vertex element classes.
      v.v.key.stageArea.ps.alphaOnlyTargets = r.alphaOnly;
      std::vector<uint32_t> outPs = Transform(URGO_STAGE_FRAG, EmptyScan(), ps, v.v);
      ASSERT_TRUE(Valid(outPs));
      EXPECT_EQ(spirvtest::CountOp(outPs, 124 /* OpBitcast */), r.bitcasts);
      /* The partial store reaches alpha for an alpha-only target. */
      std::map<uint32_t, uint32_t> ints;
      for (const Inst &i : spirvtest::Walk(outPs)) {
         if (i.opcode == SpvOpConstant) {
            ints[i.ops[1]] = i.ops[2];
         }
      }
      for (const Inst &i : spirvtest::Walk(outPs)) {
         if (i.opcode == SpvOpAccessChain) {
            // The index is the id of a constant, so it is looked up in the map built above. For an
            // alpha-only target the store to red, component 0, has to be redirected to component
            // 3.
            EXPECT_EQ(ints[i.ops[3]], r.alphaOnly ? 3u : 0u);
         }
      }
   }
}

// Both inputs turn into the PointCoord built-in, though only bit 0 of the mask is set, so a bit
// must not be taken for the location of the same number. SPIR-V forbids a Location next to
// BuiltIn, so the old decoration has to go, and NoPerspective goes with it.
TEST_F(TransformTest, PointSpritesReadThePointCoordinate)
{
   spirvtest::Module m;
   uint32_t inPtr = PointerType(m, SpvStorageClassInput, SPIRV_TYPE_VEC4);
   uint32_t vars[2];
   for (uint32_t l = 0; l < 2; l++) {
      vars[l] = InterfaceVariable(m, inPtr, SpvStorageClassInput, l);
   }
   const uint32_t np[2] = {vars[1], SpvDecorationNoPerspective};
   SPIRVEmit_Inst(&m.b, SPIRV_SECTION_DECORATION, SpvOpDecorate, 2, np);
   uint32_t out = Output(m, 0);
   uint32_t a = SPIRVEmit_Op1(&m.b, SpvOpLoad, SPIRV_TYPE_VEC4, vars[0]);
   uint32_t b = SPIRVEmit_Op1(&m.b, SpvOpLoad, SPIRV_TYPE_VEC4, vars[1]);
   Store(m, out, SPIRVEmit_Op2(&m.b, SpvOpFAdd, SPIRV_TYPE_VEC4, a, b));
   std::vector<uint32_t> in = m.Finish();
   ASSERT_TRUE(Valid(in));

   Variant v;
   v.v.key.stageArea.ps.pointSpriteMask = 0x1;
   std::vector<uint32_t> res = Transform(URGO_STAGE_FRAG, EmptyScan(), in, v.v);
   ASSERT_TRUE(Valid(res));
   for (uint32_t var : vars) {
      auto d = Decorations(res, var);
      EXPECT_EQ(d.count(SpvDecorationLocation), 0u);
      EXPECT_EQ(d.count(SpvDecorationNoPerspective), 0u);
      ASSERT_EQ(d.count(SpvDecorationBuiltIn), 1u);
      EXPECT_EQ(d.find(SpvDecorationBuiltIn)->second, 16u);
   }
   // PointCoord has two components while the shader expects a vec4, so each of the two loads is
   // widened by one construct.
   EXPECT_EQ(spirvtest::CountOp(res, SpvOpCompositeConstruct), 2u);
}

// Each declaration gives a buffer, a register and a component mask. Register 0 takes 16 bytes of
// buffer 0, so register 1 starts at offset 16 and the stride is 32. No strides are passed in; they
// follow from the declarations.
TEST_F(TransformTest, CapturedOutputsGetTransformFeedbackDecorations)
{
   spirvtest::Module m(spirvtest::kExecVertex);
   uint32_t o0 = Output(m, 0), o1 = Output(m, 1);
   Store(m, o0, SPIRVEmit_ConstantVec4(&m.b, 0, 0, 0, 1));
   Store(m, o1, SPIRVEmit_ConstantVec4(&m.b, 0, 0, 0, 1));
   std::vector<uint32_t> in = m.Finish();
   VKRStreamOutputDecl decls[2] = {{0, 0, 0xF, {}, 0}, {0, 1, 0xF, {}, 0}};
   VKRStreamOutput *so = VKR_DefineStreamOutput(nullptr, 2, 0, 0, nullptr, decls);
   Variant v;
   v.v.key.streamOut = so;
   v.v.key.streamOutCount = 2;
   std::vector<uint32_t> out = Transform(URGO_STAGE_VERT, EmptyScan(), in, v.v);
   // The key holds only a pointer to the stream output, so the release has to wait until Transform
   // has returned.
   VKRStreamOutput_Release(so);
   ASSERT_TRUE(Valid(out));
   auto d1 = Decorations(out, o1);
   EXPECT_EQ(d1.find(kDecorationXfbBuffer)->second, 0u);
   EXPECT_EQ(d1.find(kDecorationXfbStride)->second, 32u);
   EXPECT_EQ(d1.find(SpvDecorationOffset)->second, 16u);
   EXPECT_EQ(Decorations(out, o0).find(SpvDecorationOffset)->second, 0u);
}

// Offset decorations apply to a whole variable, so an output whose components go to different
// places must be split into several variables at the same location, told apart by Component. The
// part that is not captured still needs a variable, because the next stage may read it.
TEST_F(TransformTest, OutputsCapturedInPartAreSplit)
{
   spirvtest::Module m(spirvtest::kExecVertex);
   uint32_t o0 = Output(m, 0), o1 = Output(m, 1);
   Store(m, o0, SPIRVEmit_ConstantVec4(&m.b, 0, 0, 0, 1));
   Store(m, o1, SPIRVEmit_ConstantVec4(&m.b, 1, 2, 3, 4));
   std::vector<uint32_t> in = m.Finish();
   /* Register 1: x and y to buffer 1, z to buffer 0 after register 0; w is not captured. */
   VKRStreamOutputDecl decls[3] = {{0, 0, 0xF, {}, 0}, {1, 1, 0x3, {}, 0}, {0, 1, 0x4, {}, 0}};
   VKRStreamOutput *so = VKR_DefineStreamOutput(nullptr, 3, 0, 0, nullptr, decls);
   Variant v;
   v.v.key.streamOut = so;
   v.v.key.streamOutCount = (uint16_t)so->entryCount;
   std::vector<uint32_t> out = Transform(URGO_STAGE_VERT, EmptyScan(), in, v.v);
   VKRStreamOutput_Release(so);
   ASSERT_TRUE(Valid(out));
   EXPECT_EQ(Decorations(out, o1).size(), 0u);   /* the split output is gone */
   EXPECT_EQ(Decorations(out, o0).find(SpvDecorationOffset)->second, 0u);

   /* The pieces by their component: (buffer, offset) when captured. */
   std::map<uint32_t, std::multimap<uint32_t, uint32_t>> pieces;
   // Only register 1 has to be split and register 0 stays at location 0, so the variables at
   // location 1 are exactly the pieces.
   for (const Inst &i : spirvtest::Walk(out)) {
      if (i.opcode == SpvOpDecorate && i.ops[1] == SpvDecorationLocation && i.ops[2] == 1) {
         pieces[i.ops[0]] = Decorations(out, i.ops[0]);
      }
   }
   ASSERT_EQ(pieces.size(), 3u);
   std::map<uint32_t, std::pair<int, int>> byComponent;
   for (const auto &p : pieces) {
      auto buffer = p.second.find(kDecorationXfbBuffer);
      auto offset = p.second.find(SpvDecorationOffset);
      // A value of -1 stands for a missing decoration, which keeps an uncaptured piece apart from
      // one captured to buffer 0 at offset 0.
      byComponent[p.second.find(SpvDecorationComponent)->second] = {
         buffer == p.second.end() ? -1 : (int)buffer->second,
         offset == p.second.end() ? -1 : (int)offset->second};
   }
   // x and y form one piece, first in buffer 1. z goes to buffer 0 behind the 16 bytes of register
   // 0, so its offset is 16. w has neither buffer nor offset.
   EXPECT_EQ(byComponent[0], std::make_pair(1, 0));
   EXPECT_EQ(byComponent[2], std::make_pair(0, 16));
   EXPECT_EQ(byComponent[3], std::make_pair(-1, -1));
   /* One store for the whole output at 0, one per component at 1; and capture is on. */
   EXPECT_EQ(spirvtest::CountOp(out, SpvOpStore), 5u);
   bool xfb = false;
   for (const Inst &i : spirvtest::Walk(out)) {
      // Execution mode 11 is Xfb. Vulkan ignores no missing mode here: the decorations need it on
      // the entry point to take effect.
      xfb |= i.opcode == SpvOpExecutionMode && i.ops[1] == 11;
   }
   EXPECT_TRUE(xfb);
}

// Each row damages one good module in one way. Word 5 is the first instruction: a word count of 0
// would keep a walk from moving on, and 0xFFFF0011 claims 65535 words, far past the end. The cut
// row ends inside a store that claims three words and has one.
TEST_F(TransformTest, WordsThatAreNoModuleGiveNoResult)
{
   std::vector<uint32_t> good = SamplePositionModule(0);
   Variant v;
   const struct {
      const char *name;
      std::vector<uint32_t> words;
   } rows[] = {
      {"Empty", {}},
      {"HeaderOnly", std::vector<uint32_t>(good.begin(), good.begin() + 5)},
      {"BadMagic", [&] { auto w = good; w[0] = 0x12345678; return w; }()},
      {"OtherVersion", [&] { auto w = good; w[1] = 0x00010000; return w; }()},
      {"ZeroWordCount", [&] { auto w = good; w[5] = 0; return w; }()},
      {"CountBeyondTheEnd", [&] { auto w = good; w[5] = 0xFFFF0011; return w; }()},
      /* Drops OpReturn and OpFunctionEnd and two words of the store before them. */
      {"CutInTheBody", std::vector<uint32_t>(good.begin(), good.end() - 4)},
   };
   UrgoScanInfo scan = EmptyScan();
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      EXPECT_TRUE(Transform(URGO_STAGE_FRAG, scan, r.words, v.v).empty());
   }
   // The undamaged module passes with the same scan and variant, so the refusals above come from
   // the words alone.
   EXPECT_TRUE(Valid(Transform(URGO_STAGE_FRAG, scan, good, v.v)));
}

// The bound view decides the dimension, not the shader's declaration. Multisampled and arrayed
// bits are added or taken away as the view says, 1D forms become 2D forms, cubes know only the
// arrayed bit, and 3D textures and buffers ignore both.
TEST_F(TransformTest, ResourceDimensionsFollowTheViewBits)
{
   const struct {
      uint32_t declared;
      bool ms, arrayed;
      uint32_t expect;
   } rows[] = {
      {URGO_DIM_2D, true, false, URGO_DIM_2DMS},
      {URGO_DIM_2DARRAY, true, true, URGO_DIM_2DMSARRAY},
      {URGO_DIM_2DMS, false, false, URGO_DIM_2D},
      {URGO_DIM_2DMSARRAY, false, true, URGO_DIM_2DARRAY},
      {URGO_DIM_1D, false, true, URGO_DIM_2DARRAY},
      {URGO_DIM_CUBE, false, true, URGO_DIM_CUBEARRAY},
      {URGO_DIM_2DMS, true, true, URGO_DIM_2DMSARRAY},
      {URGO_DIM_1DARRAY, false, false, URGO_DIM_2D},
      {URGO_DIM_CUBEARRAY, false, false, URGO_DIM_CUBE},
      {URGO_DIM_3D, true, true, URGO_DIM_3D},
      {URGO_DIM_BUFFER, false, false, URGO_DIM_BUFFER},
   };
   for (const auto &r : rows) {
      EXPECT_EQ(VKRTransSPIRV_ResourceDimension(r.declared, r.ms, r.arrayed), r.expect)
         << r.declared << " ms " << r.ms << " arrayed " << r.arrayed;
   }
}

/*
 * Modules of the URGO translator with its private markers, over key rows.
 */

std::vector<uint32_t>
TranslatePrivate(const uint32_t *program, UrgoScanInfo *scan)
{
   // The stage is in the low four bits of the program's second word; the corpus test reads it the
   // same way.
   uint32_t stage = program[1] & 0xF;
   UrgoScanFunctions fn;
   UrgoScanResources res;
   // Fills the caller's scan, which must later go to Transform together with these words, since it
   // describes the same program's resources. A program that cannot be scanned gives an empty
   // vector, just like one the translator refuses.
   if (!UrgoScan_Program(program, stage, scan, &fn, &res)) {
      return {};
   }
   Urgo2SpirvOptions options = {};
   options.privateInstructions = 1;
   options.maxGeometryOutputVertices = 256;
   Urgo2SpirvKey key = {};
   key.captureUAV = -1;
   Urgo2SpirvBindings bindings = {};
   for (uint32_t i = 0; i < 10; i++) {
      // Bases 0, 2, 4 up to 18 lie below those a default Variant uses, 20 to 47, so each resource
      // has to be renumbered in most key rows.
      bindings.bases[i] = (uint8_t)(i * 2);
   }
   bindings.internalSizes[URGO2SPIRV_CB_FLOAT] = 64;
   Urgo2SpirvExtraBases extra = {-1, -1, -1};
   UrgoInterface iface = {};
   uint32_t size = 0;
   uint32_t *w = Urgo2Spirv_Translate(7, stage, program, scan, &bindings, &key, &iface, &extra,
                                      &options, &size);
   if (w == nullptr) {
      return {};
   }
   std::vector<uint32_t> out(w, w + size / 4);
   free(w);
   return out;
}

/* The key rows every corpus module is rewritten under. */
Variant
KeyRow(uint32_t n)
{
   Variant v;
   VKRShaderKey &k = v.v.key;
   switch (n) {
   case 1:   /* everything fed, alpha-one inputs, all targets */
      k.fedInputs = 0xFFFFFFFF;
      k.inputFlags = 0xFFFFFFFF;
      memset(k.stageArea.ps.targetClass, 1, 8);
      break;
   case 2:   /* dual source, alpha-only target 0, many samples */
      k.fedInputs = 0x1;
      k.stageArea.ps.dualSource = 1;
      k.stageArea.ps.targetClass[1] = 1;
      k.stageArea.ps.alphaOnlyTargets = 1;
      k.stageArea.ps.sampleInfoCount = 8;
      k.stageArea.ps.samplePosCount = 8;
      break;
   case 3:   /* no targets, multisampled views, other bases */
      k.stageArea.ps.targetClass[0] = 0;
      k.viewBits[4 * VKR_VIEWBITS_MULTISAMPLED] = 0xFFFFFFFF;
      for (uint32_t i = 0; i < 10; i++) {
         // The bases fall from 40 to 4, so kinds come in the reverse order of the default and the
         // result cannot depend on rising bases.
         v.v.bindingBase[i] = (uint8_t)(40 - 4 * i);
      }
      break;
   case 5:   /* every view bound, arrayed and multisampled */
      k.boundResources[0] = k.boundResources[1] = ~0ull;
      for (uint32_t i = 0; i < 4; i++) {
         k.viewBits[4 * VKR_VIEWBITS_ARRAYED + i] = 0xFFFFFFFF;
         // The pattern 0x5 sets every other bit, so even slots are multisampled and odd ones are
         // not, and both kinds meet in one shader.
         k.viewBits[4 * VKR_VIEWBITS_MULTISAMPLED + i] = 0x55555555;
      }
      break;
   case 4:   /* integer elements and targets */
      k.fedInputs = 0xFFFFFFFF;
      for (uint32_t i = 0; i < 32; i++) {
         // Classes 2 and 3 alternate, signed at even places and unsigned at odd ones. Writing all
         // 32 bytes also overwrites the pixel fields in the same storage, so the three flags are
         // cleared again below.
         k.stageArea.bytes[i] = (uint8_t)(2 + i % 2);
      }
      k.stageArea.ps.srgbTargets = 0;
      k.stageArea.ps.alphaOnlyTargets = 0;
      k.stageArea.ps.dualSource = 0;
      break;
   default:
      break;
   }
   return v;
}

// Runs real translator output through the six key rows. Nothing is said here about what the result
// computes; the point is that no combination yields an invalid module or leaves the private import
// behind.
TEST_F(TransformTest, TranslatorModulesStayValidUnderEveryKeyRow)
{
   const struct {
      const char *name;
      uint32_t *(*make)(void);
      const char *text;
   } rows[] = {
      {"BlitVS", UrgoShaders_BlitVS, nullptr},
      {"TransformVS", UrgoShaders_TransformVS, nullptr},
      {"ConstantColorPS", UrgoShaders_ConstantColorPS, nullptr},
      {"ConstantColor8PS", UrgoShaders_ConstantColor8PS, nullptr},
      {"Blit2D", UrgoShaders_Blit2D, nullptr},
      {"Blit3D", UrgoShaders_Blit3D, nullptr},
      {"Blit2DArray", UrgoShaders_Blit2DArray, nullptr},
      {"BlitCube", UrgoShaders_BlitCube, nullptr},
      {"TextureLookupPS", UrgoShaders_TextureLookupPS, nullptr},
      {"Minify8PS", UrgoShaders_Minify8PS, nullptr},
      {"ColorKeyPS", UrgoShaders_ColorKeyPS, nullptr},
      {"DualSamplePS", UrgoShaders_DualSamplePS, nullptr},
      {"LoadDepthPS", UrgoShaders_LoadDepthPS, nullptr},
      {"VertexConstants", nullptr,
       "VERT DCL IN[0], POSITION\nDCL IN[1].xy, GENERIC[0]\nDCL OUT[0], POSITION\n"
       "DCL OUT[1].xy, GENERIC[0]\nDCL TEMP[0..1]\nDCL CONST[0..3]\nDCL CONSTBOOL[0..1]\n"
       "0: DP4 TEMP[0].x, IN[0], CONST[0]\n1: MAD TEMP[1], IN[0], CONST[1], -CONST[2]\n"
       "2: ADD OUT[0], TEMP[0].xxxx, TEMP[1]\n3: MOV OUT[1].xy, IN[1]\n4: RET\n"},
      {"PixelSampling", nullptr,
       "FRAG DCL IN[1], GENERIC[0], PERSPECTIVE\nDCL OUT[0], COLOR\nDCL TEMP[0..1]\n"
       "DCL SAMP[0]\nDCL SAMP[1]\nDCL RES[0], TYPED, 2D, FLOAT\nDCL RES[1], TYPED, 1D, FLOAT\n"
       "DCL RES[2], TYPED, 2DARRAY, SINT\nDCL RES[3], TYPED, 3D, UINT\n"
       "0: SAMPLE TEMP[0], IN[1], RES[0], SAMP[0]\n"
       "1: SAMPLE TEMP[1], IN[1], RES[1].wzyx, SAMP[1], (1,0,0)\n"
       "2: LOAD TEMP[0], TEMP[1], RES[2]\n3: LOAD TEMP[1], TEMP[0], RES[3], (1,1,1)\n"
       "4: ADD OUT[0], TEMP[0], TEMP[1]\n5: RET\n"},
      {"ConstantBuffers", nullptr,
       "FRAG DCL OUT[0], COLOR\nDCL TEMP[0]\nDCL CB[0][0..1]\nDCL CB[3][0]\n"
       "0: ADD TEMP[0], CB[0][1], CB[3][0]\n1: MOV OUT[0], TEMP[0]\n2: RET\n"},
      {"ComputeUAVs", nullptr,
       "COMP PROPERTY THREAD_GROUP_COUNT 4, 1, 1\nDCL INPUT_THREAD_ID[0].x\nDCL TEMP[0..2]\n"
       "DCL UAV[0], RAW\nDCL UAV[1], STRUCTURED, 12\nDCL UAV[2], TYPED, BUFFER, UINT\n"
       "DCL UAV[3], TYPED, 2D, SINT, GLC\nDCL RES[0], RAW\nIMM INT32 {0, 4, 8, 5}\n"
       "0: MOV TEMP[0], INPUT_THREAD_ID[0]\n1: LD_RAW TEMP[1].xz, TEMP[0].x, UAV[0].yyyy\n"
       "2: LD_STRUCTURED TEMP[2], TEMP[0].x, IMM[0].y, UAV[1]\n"
       "3: STORE_RAW UAV[0].xy, TEMP[0].x, TEMP[1]\n"
       "4: ATOMIC_IADD UAV[0], TEMP[0].x, IMM[0].w\n"
       "5: IMM_ATOMIC_ALLOC TEMP[2].x, UAV[2]\n"
       "6: STORE_UAV_TYPED UAV[3].xyzw, TEMP[0].xyyy, TEMP[2]\n7: RET\n"},
   };
   size_t translated = 0;
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      // A row has either a function that makes the program or its text, so exactly one of the two
      // is null. Both ways return a program that is freed below.
      uint32_t *program = r.make != nullptr ? r.make() : UrgoText_ToProgram(r.text, nullptr);
      ASSERT_NE(program, nullptr);
      UrgoScanInfo scan;
      std::vector<uint32_t> in = TranslatePrivate(program, &scan);
      // Read before the program is freed, because the transform calls still need it.
      uint32_t stage = program[1] & 0xF;
      UrgoProgram_Free(program);
      if (in.empty()) {
         continue;   /* a program the translator refuses has no module to rewrite */
      }
      translated++;
      for (uint32_t row = 0; row < 6; row++) {
         SCOPED_TRACE("key row " + std::to_string(row));
         Variant v = KeyRow(row);
         std::vector<uint32_t> out = Transform(stage, scan, in, v.v);
         ASSERT_TRUE(Valid(out));
         EXPECT_FALSE(HasPrivateImport(out));
      }
   }
   // Keeps the refusals above from hollowing out the test: of the 17 programs at most three may be
   // skipped.
   EXPECT_GE(translated, 14u);
}

/*
 * Rewritten compute modules run on lavapipe: the UAV store reaches the
 * buffer at the variant's binding, and a UAV without a view is not
 * written at all.
 */
TEST_F(TransformTest, RewrittenComputeModulesRunOnLavapipe)
{
   nvltest::VkCompute vk;
   // A missing device is a failure here and not a skip, unlike the missing spirv-opt.
   ASSERT_TRUE(vk.error.empty()) << vk.error;
   // The program takes the old value of UAV 1's counter, adds 7 and stores the sum in word 0 of
   // UAV 0, so a single run shows both the store and the counter.
   const char *text =
      "COMP DCL UAV[0], RAW\nDCL UAV[1], STRUCTURED, 4\nDCL TEMP[0]\nIMM INT32 {0, 7, 0, 0}\n"
      "0: IMM_ATOMIC_ALLOC TEMP[0].x, UAV[1]\n1: UADD TEMP[0].x, TEMP[0].x, IMM[0].y\n"
      "2: STORE_RAW UAV[0].x, IMM[0].x, TEMP[0]\n3: RET\n";
   uint32_t *program = UrgoText_ToProgram(text, nullptr);
   ASSERT_NE(program, nullptr);
   UrgoScanInfo scan;
   UrgoScanFunctions fn;
   UrgoScanResources res;
   ASSERT_TRUE(UrgoScan_Program(program, URGO_STAGE_COMP, &scan, &fn, &res));
   Urgo2SpirvOptions options = {};
   options.privateInstructions = 1;
   Urgo2SpirvKey key = {};
   key.captureUAV = -1;
   // The translation has both UAVs and the counter in place. The rows below then take them away by
   // the variant's key alone, using the same words each time.
   key.uavMask = 3;
   key.uavFormats[0] = SVGA3D_R32_TYPELESS;
   key.uavFormats[1] = SVGA3D_R32_TYPELESS;
   key.texelBufferUAVMask = 3;
   key.uavCounterMask = 2;
   Urgo2SpirvBindings bindings = {};
   bindings.uavCounterBase = 1;
   Urgo2SpirvExtraBases extra = {-1, -1, -1};
   UrgoInterface iface = {};
   uint32_t size = 0;
   uint32_t *w = Urgo2Spirv_Translate(1, URGO_STAGE_COMP, program, &scan, &bindings, &key, &iface,
                                      &extra, &options, &size);
   UrgoProgram_Free(program);
   ASSERT_NE(w, nullptr);
   std::vector<uint32_t> in(w, w + size / 4);
   free(w);

   const struct {
      const char *name;
      bool bound, counter;
      uint32_t expect[2];   /* UAV 0 word 0, counter */
   } rows[] = {
      {"StoreOfTheCounterPlusSeven", true, true, {5 + 7, 6}},
      {"CounterNotKeptCountsFromZero", true, false, {7, 5}},
      {"UnboundUavIsNotWritten", false, true, {0xdeadbeef, 6}},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      Variant v;
      // Together with the counter base these give the bindings of the three buffers below: 4 and 5
      // for the UAVs and 9 for the counter. They differ from the numbers used in the translation,
      // so data arrives only if the rewrite took effect.
      v.v.bindingBase[URGO2SPIRV_BASE_TEXEL_UAV] = 4;
      v.v.counterBase = 9;
      v.v.key.uavFormat[0] = r.bound ? (uint8_t)SVGA3D_R32_TYPELESS : (uint8_t)0;
      v.v.key.uavFormat[1] = SVGA3D_R32_TYPELESS;
      v.v.key.uavMask = r.bound ? 3 : 2;
      v.v.key.uavCounterMask = r.counter ? 2 : 0;
      std::vector<uint32_t> out = Transform(URGO_STAGE_COMP, scan, in, v.v);
      ASSERT_TRUE(Valid(out));
      // Built anew for each row, since a run writes its results back into the words. The marker in
      // the first word shows whether a store happened at all, which a zero could not do as
      // clearly.
      std::vector<nvltest::VkComputeBuffer> buffers = {
         {4, false, {0xdeadbeef, 0, 0, 0}}, {5, false, {0, 0, 0, 0}}, {9, true, {5}}};
      ASSERT_TRUE(vk.Run(out, buffers)) << vk.error;
      EXPECT_EQ(buffers[0].words[0], r.expect[0]);
      EXPECT_EQ(buffers[2].words[0], r.expect[1]);
   }
}

}  // namespace
