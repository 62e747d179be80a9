/*
 * The SPIR-V module builder: modules built through its writers pass
 * spirv-val strictly and the loaded validator, constants and types are
 * shared, structured control flow has the shape SPIR-V asks for, and
 * assembly is the concatenation of the sections.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "qelMemEnvironment.h"
#include "spirvEmit.h"
#include "spirvTestModule.h"
#include "svga3dSurface.h"

using spirvtest::CountOp;
using spirvtest::Inst;
using spirvtest::Module;
using spirvtest::PassesSpirvVal;
using spirvtest::Walk;

namespace {

// Puts a value to use by storing it in a fresh variable of the given storage class and type code.
// The pointer type and the variable go to the global section and the OpStore to the body, so this
// must run while a block is open there. A pointer type is written on each call; SPIR-V lets equal
// pointer types repeat.
void
Store(Module &m, uint32_t storageClass, uint32_t typeCode, uint32_t value)
{
   uint32_t ptr = SPIRVEmit_NewId(&m.b);
   const uint32_t pt[3] = {ptr, storageClass, m.b.typeIds[typeCode]};
   SPIRVEmit_Inst(&m.b, SPIRV_SECTION_GLOBAL, SpvOpTypePointer, 3, pt);
   uint32_t var = SPIRVEmit_NewId(&m.b);
   const uint32_t v[3] = {ptr, var, storageClass};
   SPIRVEmit_Inst(&m.b, SPIRV_SECTION_GLOBAL, SpvOpVariable, 3, v);
   // The Location is the length of the interface list before the push on the next line, so
   // variables made here get 0, 1, 2 and so on without a clash. Pushing first would start at 1.
   SPIRVEmit_DecorateLocation(&m.b, var, (uint32_t)m.interface.size(), 0);
   m.interface.push_back(var);
   const uint32_t st[2] = {var, value};
   SPIRVEmit_Inst(&m.b, SPIRV_SECTION_BODY, SpvOpStore, 2, st);
}

// One module to build and validate. wide and model go to the Module constructor, and build then
// writes into the open body of the entry function. It must close whatever flow it opens, because
// the test checks for depth 0 before finishing.
struct ValidCase {
   const char *name;
   bool wide;
   uint32_t model;
   // Runs once, between the construction of the Module and Finish. EXPECT checks inside it count
   // towards the running test.
   std::function<void(Module &)> build;
};

// The table that feeds the parameterised test below. A new kind of construct is covered by adding
// a row; its name must consist of letters and digits and be unique, since it becomes part of the
// test name.
const ValidCase kValidCases[] = {
   {"ScalarVectorAndWideConstants", true, spirvtest::kExecFragment,
    [](Module &m) {
       SPIRVEmit_ConstantUint(&m.b, 7);
       SPIRVEmit_ConstantInt(&m.b, -7);
       SPIRVEmit_ConstantVec2(&m.b, 1, 2);
       SPIRVEmit_ConstantVec3(&m.b, 1, 2, 3);
       SPIRVEmit_ConstantIvec2(&m.b, 1, -1);
       SPIRVEmit_ConstantIvec4(&m.b, 1, 2, 3, 4);
       SPIRVEmit_ConstantDvec2(&m.b, 0.5, -2.0);
       SPIRVEmit_ConstantU64vec2(&m.b, 1ull << 40, 3);
       SPIRVEmit_ConstantUint64(&m.b, ~0ull);
       // Relies on the type codes being consecutive from 0 up to and including SPIRV_TYPE_DVEC2,
       // so the order of that enumeration matters here. The range reaches the double vector, which
       // is why this row asks for a wide module.
       for (uint32_t code = 0; code <= SPIRV_TYPE_DVEC2; code++) {
          SPIRVEmit_ZeroConstant(&m.b, code);
       }
       // A list and not a range, because not every type code has a one constant: SPIRV_TYPE_VEC2
       // ends in a panic, as the death test below shows.
       for (uint32_t code : {0u, 3u, 4u, 7u, 8u, 11u, 12u, 13u}) {
          SPIRVEmit_OneConstant(&m.b, code);
       }
       // The one value here that reaches an output. The other constants are only declared, which
       // is enough for the validator to check their types and operands.
       Store(m, SpvStorageClassOutput, SPIRV_TYPE_VEC4, SPIRVEmit_ConstantVec4(&m.b, 1, 0, 0, 1));
    }},
   {"ArraysWithStridesAndConstantArrays", false, spirvtest::kExecFragment,
    [](Module &m) {
       uint32_t vec4 = m.b.typeIds[SPIRV_TYPE_VEC4];
       // Here 16 is the stride and 4 the length. A Private array gets a pointer type of its own
       // beside the array type, so the two ids in the record differ.
       const SPIRVEmitArrayRecord *a = SPIRVEmit_ArrayType(&m.b, vec4, 16, 4, 0, SpvStorageClassPrivate);
       EXPECT_NE(a->pointerTypeId, a->arrayTypeId);
       // The same arguments must give back the same record, compared by address, so no second
       // array type is written.
       EXPECT_EQ(SPIRVEmit_ArrayType(&m.b, vec4, 16, 4, 0, SpvStorageClassPrivate), a);
       SPIRVEmit_ArrayType(&m.b, vec4, 0, 3, 2, SpvStorageClassFunction);
       const SPIRVEmitArrayRecord *u =
          SPIRVEmit_ArrayType(&m.b, vec4, 16, 8, 0, SpvStorageClassUniform);
       // For the Uniform class no separate pointer type is made, and the record repeats the array
       // type id in its place. Code that needs a pointer to a Uniform array can't take it from
       // this field.
       EXPECT_EQ(u->pointerTypeId, u->arrayTypeId);
       uint32_t members[3] = {SPIRVEmit_ConstantVec4(&m.b, 1, 2, 3, 4),
                              SPIRVEmit_ZeroConstant(&m.b, SPIRV_TYPE_VEC4),
                              SPIRVEmit_OneConstant(&m.b, SPIRV_TYPE_VEC4)};
       // The members are ids of constants, not values, and each must have the element type vec4.
       // The result is the id of the constant array.
       uint32_t arr = SPIRVEmit_ConstantArray(&m.b, vec4, SpvStorageClassPrivate, 3, members);
       /* Stored into a Private variable of the same array type. */
       const SPIRVEmitArrayRecord *r = SPIRVEmit_ArrayType(&m.b, vec4, 16, 3, 0, SpvStorageClassPrivate);
       // OpStore needs the value's type to be exactly the type the pointer refers to. The store
       // therefore validates only if ConstantArray used the same array type as the lookup above
       // it, with stride 16 and length 3.
       uint32_t var = SPIRVEmit_NewId(&m.b);
       const uint32_t v[3] = {r->pointerTypeId, var, SpvStorageClassPrivate};
       SPIRVEmit_Inst(&m.b, SPIRV_SECTION_GLOBAL, SpvOpVariable, 3, v);
       const uint32_t st[2] = {var, arr};
       SPIRVEmit_Inst(&m.b, SPIRV_SECTION_BODY, SpvOpStore, 2, st);
    }},
   {"SampledStorageAndBufferImages", false, spirvtest::kExecFragment,
    [](Module &m) {
       // Runs over the dimensions 1D, 2D, 3D, Cube, Rect and Buffer, which SPIR-V numbers 0 to 5.
       // With Rect left out, five passes make a sampled and a storage type each.
       for (uint32_t dim = SpvDim1D; dim <= SpvDimBuffer; dim++) {
          if (dim == SpvDimRect) {
             continue;   /* Vulkan has no rectangle images */
          }
          // ImageType returns an index into the builder's image records, not a SPIR-V id. The ids
          // are read from the record, and FindImageType leads from an image type id back to the
          // index.
          uint32_t s = SPIRVEmit_ImageType(&m.b, dim, 0, false, SPIRV_TYPE_FLOAT, false, true);
          const SPIRVEmitImageRecord *rec = SPIRVEmit_ImageRecord(&m.b, s);
          // A sampled image gets a combined sampled-image type as well, except for a buffer image,
          // where the field stays 0. For storage images, checked below, it is 0 in every
          // dimension.
          EXPECT_EQ(rec->sampledImageTypeId == 0, dim == SpvDimBuffer) << dim;
          EXPECT_EQ(SPIRVEmit_FindImageType(&m.b, rec->imageTypeId), s);
          uint32_t st = SPIRVEmit_ImageType(&m.b, dim, SpvImageFormatR32ui, false,
                                            SPIRV_TYPE_UINT, false, false);
          EXPECT_EQ(SPIRVEmit_ImageRecord(&m.b, st)->sampledImageTypeId, 0u);
       }
       SPIRVEmit_ImageType(&m.b, SpvDim2D, 0, true, SPIRV_TYPE_INT, true, true);
       SPIRVEmit_ImageType(&m.b, SpvDimCube, 0, true, SPIRV_TYPE_FLOAT, false, true);
       uint32_t again = SPIRVEmit_ImageType(&m.b, SpvDim2D, 0, false, SPIRV_TYPE_FLOAT, false, true);
       // Indices follow the order of creation: sampled 1D is 0, storage 1D is 1, sampled 2D is 2.
       // Asking again with the arguments of the 2D pass must find that record and add none.
       EXPECT_EQ(again, 2u);   /* after the sampled and the storage 1D */
       // An id that belongs to no image type gives the marker value. Index 0 is a real record, so
       // 0 could not serve for a miss.
       EXPECT_EQ(SPIRVEmit_FindImageType(&m.b, 12345), SPIRV_EMIT_NO_IMAGE);
    }},
   {"UniformBlockReadThroughAccessChain", false, spirvtest::kExecFragment,
    [](Module &m) {
       // The access chain below yields a pointer to one vec4 inside the block, so its result type
       // has to exist first, with the same Uniform class as the block variable.
       uint32_t elemPtr = SPIRVEmit_NewId(&m.b);
       const uint32_t pt[3] = {elemPtr, SpvStorageClassUniform, m.b.typeIds[SPIRV_TYPE_VEC4]};
       SPIRVEmit_Inst(&m.b, SPIRV_SECTION_GLOBAL, SpvOpTypePointer, 3, pt);
       SPIRVEmitUniformBuffer ub;
       SPIRVEmit_UniformBuffer(&m.b, &ub, SPIRV_TYPE_VEC4, elemPtr, 12, 1, 3);
       EXPECT_EQ(ub.length, 12u);
       // The block keeps the id of the int constant 0 for its callers. As constants are shared,
       // asking for 0 again gives that same id.
       EXPECT_EQ(ub.zeroId, SPIRVEmit_ConstantInt(&m.b, 0));
       // Two indices are needed: zeroId picks the first member of the block, the array, and 5
       // picks the sixth of its 12 elements.
       uint32_t p = SPIRVEmit_AccessChain(&m.b, elemPtr, ub.variableId, ub.zeroId,
                                          SPIRVEmit_ConstantInt(&m.b, 5));
       uint32_t v = SPIRVEmit_Op1(&m.b, SpvOpLoad, SPIRV_TYPE_VEC4, p);
       uint32_t sw = SPIRVEmit_Swizzle(&m.b, v, 0x1B);
       uint32_t xy = SPIRVEmit_SubVector(&m.b, SPIRV_TYPE_VEC2, sw, 1);
       uint32_t x = SPIRVEmit_SubVector(&m.b, SPIRV_TYPE_FLOAT, xy, 1);
       uint32_t xyz = SPIRVEmit_SubVector(&m.b, SPIRV_TYPE_VEC3, sw, 0);
       // Asking for all four components of a vec4 gives back the operand's own id, so callers
       // needn't treat the full width as a special case.
       EXPECT_EQ(SPIRVEmit_SubVector(&m.b, SPIRV_TYPE_VEC4, sw, 0), sw);
       // A code counted from SPIRV_EXT_GLSL_BASE selects an instruction of the GLSL extended set
       // instead of a core opcode. Length takes a vector and returns a scalar, hence the float
       // result type for a vec3 operand.
       uint32_t len = SPIRVEmit_Op1(&m.b, SPIRV_EXT_GLSL_BASE + 66 /* Length */,
                                    SPIRV_TYPE_FLOAT, xyz);
       // Adding x and len makes the stored output depend on both the narrowed vectors and the
       // extended instruction.
       Store(m, SpvStorageClassOutput, SPIRV_TYPE_FLOAT,
             SPIRVEmit_Op2(&m.b, SpvOpFAdd, SPIRV_TYPE_FLOAT, x, len));
    }},
   {"IfWithEmptyElseAndIfWithoutElse", false, spirvtest::kExecFragment,
    [](Module &m) {
       // The third argument says whether an ELSE will come, because the conditional branch must
       // name its false target before the body is known. EndIf has to supply that block when Else
       // was never called; the FlowShapes test looks at the result.
       SPIRVEmit_If(&m.b, m.Condition(), true);   /* ELSE announced, never given */
       SPIRVEmit_EndIf(&m.b);
       // An if without ELSE around one with ELSE. The first EndIf belongs to the inner one, as
       // constructs close in the reverse order of their opening.
       SPIRVEmit_If(&m.b, m.Condition(), false);
       SPIRVEmit_If(&m.b, m.Condition(), true);
       SPIRVEmit_Else(&m.b);
       SPIRVEmit_EndIf(&m.b);
       SPIRVEmit_EndIf(&m.b);
    }},
   {"LoopsWithBreakAtTopContinueAndBreakInIf", false, spirvtest::kExecFragment,
    [](Module &m) {
       // The Break ends the body's block at once. EndLoop must still write the continue block and
       // the merge block, since the loop header already names both.
       SPIRVEmit_Loop(&m.b);
       SPIRVEmit_Break(&m.b);
       SPIRVEmit_EndLoop(&m.b);
       SPIRVEmit_Loop(&m.b);
       // The Break and the Continue leave the loop from inside an if, so they must reach past the
       // if to the loop. Each also ends its block, and EndIf must not add a second branch there,
       // as a block has just one terminator.
       SPIRVEmit_If(&m.b, m.Condition(), false);
       SPIRVEmit_Break(&m.b);
       SPIRVEmit_EndIf(&m.b);
       SPIRVEmit_If(&m.b, m.Condition(), false);
       SPIRVEmit_Continue(&m.b);
       SPIRVEmit_EndIf(&m.b);
       SPIRVEmit_EndLoop(&m.b);
    }},
   {"SwitchesWithAndWithoutDefault", false, spirvtest::kExecFragment,
    [](Module &m) {
       // The selector is computed before the first switch, in a block that dominates all that
       // follows, so the later switches, nested or inside the loop, may use the same id.
       uint32_t sel = SPIRVEmit_Op2(&m.b, SpvOpIAdd, SPIRV_TYPE_INT, SPIRVEmit_ConstantInt(&m.b, 1),
                                    SPIRVEmit_ConstantInt(&m.b, 2));
       // OpSwitch must name a default target even if no DEFAULT comes; the merge block then takes
       // that role.
       SPIRVEmit_Switch(&m.b, sel);   /* no DEFAULT */
       SPIRVEmit_Case(&m.b, 1);
       SPIRVEmit_Case(&m.b, 2);       /* falls through from 1 */
       SPIRVEmit_Break(&m.b);
       SPIRVEmit_Case(&m.b, 3);
       SPIRVEmit_Switch(&m.b, sel);   /* nested, inserted after the outer */
       SPIRVEmit_Default(&m.b);
       // The if opened inside the inner switch makes three open constructs. Break must skip the if
       // and pick the nearest construct that can be left, here the inner switch and not the outer
       // one.
       SPIRVEmit_If(&m.b, m.Condition(), false);
       SPIRVEmit_Break(&m.b);         /* leaves the inner switch from an if */
       SPIRVEmit_EndIf(&m.b);
       // The first EndSwitch closes the inner switch and leaves case 3 of the outer one open
       // again. The second closes the outer switch, which has to end that case itself as no Break
       // was given.
       SPIRVEmit_EndSwitch(&m.b);
       SPIRVEmit_EndSwitch(&m.b);
       SPIRVEmit_Switch(&m.b, sel);
       // DEFAULT before a CASE falls through into it, so the default block must branch to the
       // label of case 9 and not to the merge.
       SPIRVEmit_Default(&m.b);
       SPIRVEmit_Case(&m.b, 9);
       SPIRVEmit_EndSwitch(&m.b);
       SPIRVEmit_Loop(&m.b);
       // A switch inside a loop shows that Break follows the innermost construct: the one in case
       // 0 leaves the switch, and the one after EndSwitch leaves the loop.
       SPIRVEmit_Switch(&m.b, sel);
       SPIRVEmit_Case(&m.b, 0);
       SPIRVEmit_Break(&m.b);
       SPIRVEmit_EndSwitch(&m.b);
       SPIRVEmit_Break(&m.b);
       SPIRVEmit_EndLoop(&m.b);
    }},
   {"HelperAndPhaseFunctionsThroughRedirection", false, spirvtest::kExecFragment,
    [](Module &m) {
       // The helper's id is taken before its function exists, so that the definition and the call
       // from the phase function can name the same id.
       uint32_t helper = SPIRVEmit_NewId(&m.b);
       // From here on, writes addressed to the body land in the phase section. The writers keep
       // naming SPIRV_SECTION_BODY, and main's half-written body stays untouched until the
       // matching pop.
       SPIRVEmit_PushFunction(&m.b, SPIRV_SECTION_PHASE);
       uint32_t phase = SPIRVEmit_NewId(&m.b);
       // Operands of OpFunction in order: result type, result id, function control (0 for none)
       // and function type. m.Label() then opens the first block, without which no other
       // instruction could follow.
       const uint32_t f1[4] = {m.b.typeIds[SPIRV_TYPE_VOID], phase, 0, m.fnType};
       SPIRVEmit_Inst(&m.b, SPIRV_SECTION_BODY, SpvOpFunction, 4, f1);
       m.Label();
       SPIRVEmit_PushFunction(&m.b, SPIRV_SECTION_HELPER);
       // The phase function has an open block at this point, but the helper starts without one.
       // The push must put the outer state aside and not carry it over.
       EXPECT_FALSE(m.b.blockOpen);
       const uint32_t f2[4] = {m.b.typeIds[SPIRV_TYPE_VOID], helper, 0, m.fnType};
       SPIRVEmit_Inst(&m.b, SPIRV_SECTION_BODY, SpvOpFunction, 4, f2);
       m.Label();
       SPIRVEmit_If(&m.b, m.Condition(), false);
       SPIRVEmit_EndIf(&m.b);
       SPIRVEmit_BeginInst(&m.b, SPIRV_SECTION_BODY, SpvOpReturn, 0);
       SPIRVEmit_BeginInst(&m.b, SPIRV_SECTION_BODY, SpvOpFunctionEnd, 0);
       // The pop returns the state of the function that writing goes back to. The phase has its
       // label and no terminator yet, so the answer is true and the call below can be written
       // straight away.
       EXPECT_TRUE(SPIRVEmit_PopFunction(&m.b));   /* the phase's block is open */
       // A call is written as a one-operand instruction: the operand is the function's id, and no
       // arguments follow because the function type takes none. The void result still gets an id.
       SPIRVEmit_Op1(&m.b, 57 /* OpFunctionCall */, SPIRV_TYPE_VOID, helper);
       SPIRVEmit_BeginInst(&m.b, SPIRV_SECTION_BODY, SpvOpReturn, 0);
       SPIRVEmit_BeginInst(&m.b, SPIRV_SECTION_BODY, SpvOpFunctionEnd, 0);
       // The OpReturn above was written as a bare instruction, so the flag is set by hand to say
       // that the phase's block has ended. The pop must still answer true, from main's saved state
       // and not from this flag.
       m.b.blockOpen = false;
       EXPECT_TRUE(SPIRVEmit_PopFunction(&m.b));   /* main's block is open */
       SPIRVEmit_Op1(&m.b, 57, SPIRV_TYPE_VOID, phase);
    }},
   {"EntryPointWithSixHundredInterfaceIds", false, spirvtest::kExecVertex,
    [](Module &m) {
       // Gives the entry point a long interface list: 600 float outputs at Locations 0 to 599,
       // each storing its own number as a constant.
       for (int i = 0; i < 600; i++) {
          Store(m, SpvStorageClassOutput, SPIRV_TYPE_FLOAT, SPIRVEmit_ConstantFloat(&m.b, (float)i));
       }
    }},
   {"Strings", false, spirvtest::kExecFragment,
    [](Module &m) {
       // The three lengths are multiples of four, the case in which the closing NUL needs a word
       // of its own. With 4, 0 and 8 characters the text takes 2, 1 and 3 words.
       SPIRVEmit_String(&m.b, "abcd", 4);
       SPIRVEmit_String(&m.b, "", 0);
       SPIRVEmit_String(&m.b, "shader 7", 8);
    }},
};

// Runs each row of kValidCases as a test of its own, so a failure names the module and the others
// still run.
class SPIRVEmitValid : public ::testing::TestWithParam<ValidCase> {
protected:
   void SetUp() override { spirvtest::UseSpirvTools(); }
};

TEST_P(SPIRVEmitValid, PassesSpirvValAndTheLoadedValidator)
{
   if (!nvltest::HaveProgram("spirv-val")) {
      GTEST_SKIP() << "spirv-val not installed";
   }
   Module m(GetParam().model, GetParam().wide);
   GetParam().build(m);
   // A build that left an if, loop or switch open would make Finish end the function inside it.
   // Checking the depth first reports that mistake directly instead of as a validator message.
   EXPECT_EQ(SPIRVEmit_FlowDepth(&m.b), 0u);
   std::vector<uint32_t> words = m.Finish();
   EXPECT_TRUE(PassesSpirvVal(words));
   // The same words go through a second check by the validator used at run time, which takes a
   // count of words, not bytes, and the version to check against.
   EXPECT_TRUE(SPIRVDebug_Validate(words.data(), (uint32_t)words.size(), SPIRV_VERSION_1_3));
}

// The row's name becomes the last part of the test name, which makes a single module easy to pick
// with a gtest filter.
INSTANTIATE_TEST_SUITE_P(Modules, SPIRVEmitValid, ::testing::ValuesIn(kValidCases),
                         [](const auto &info) { return std::string(info.param.name); });

/* The storage-image format of each guest format, read back by spirv-dis. */
TEST(SPIRVEmit, ImageFormatOfEveryStorageFormat)
{
   if (!nvltest::HaveProgram("spirv-dis")) {
      GTEST_SKIP() << "spirv-dis not installed";
   }
   const struct {
      uint32_t surface;
      const char *format;
   } rows[] = {
      {SVGA3D_BUFFER, "R32ui"}, {SVGA3D_R32_TYPELESS, "R32ui"}, {SVGA3D_R32_UINT, "R32ui"},
      {SVGA3D_R32G32B32A32_UINT, "Rgba32ui"}, {SVGA3D_R32G32B32A32_SINT, "Rgba32i"},
      {SVGA3D_R32G32B32A32_FLOAT, "Rgba32f"}, {SVGA3D_R16G16B16A16_UINT, "Rgba16ui"},
      {SVGA3D_R16G16B16A16_SINT, "Rgba16i"}, {SVGA3D_R16G16B16A16_SNORM, "Rgba16Snorm"},
      {SVGA3D_R16G16B16A16_UNORM, "Rgba16"}, {SVGA3D_R16G16B16A16_FLOAT, "Rgba16f"},
      {SVGA3D_R32G32_UINT, "Rg32ui"}, {SVGA3D_R32G32_SINT, "Rg32i"},
      {SVGA3D_R32G32_FLOAT, "Rg32f"}, {SVGA3D_R10G10B10A2_UINT, "Rgb10a2ui"},
      {SVGA3D_R10G10B10A2_UNORM, "Rgb10A2"}, {SVGA3D_R11G11B10_FLOAT, "R11fG11fB10f"},
      {SVGA3D_R8G8B8A8_UNORM, "Rgba8"}, {SVGA3D_B8G8R8A8_UNORM, "Rgba8"},
      {SVGA3D_R8G8B8A8_SNORM, "Rgba8Snorm"}, {SVGA3D_R8G8B8A8_UINT, "Rgba8ui"},
      {SVGA3D_R8G8B8A8_SINT, "Rgba8i"}, {SVGA3D_R16G16_UINT, "Rg16ui"},
      {SVGA3D_R16G16_SINT, "Rg16i"}, {SVGA3D_R16G16_UNORM, "Rg16"},
      {SVGA3D_R16G16_SNORM, "Rg16Snorm"}, {SVGA3D_R16G16_FLOAT, "Rg16f"},
      {SVGA3D_R32_SINT, "R32i"}, {SVGA3D_R32_FLOAT, "R32f"}, {SVGA3D_R8G8_UNORM, "Rg8"},
      {SVGA3D_R8G8_SNORM, "Rg8Snorm"}, {SVGA3D_R8G8_UINT, "Rg8ui"},
      {SVGA3D_R8G8_SINT, "Rg8i"}, {SVGA3D_R16_UNORM, "R16"}, {SVGA3D_R16_SNORM, "R16Snorm"},
      {SVGA3D_R16_UINT, "R16ui"}, {SVGA3D_R16_SINT, "R16i"}, {SVGA3D_R16_FLOAT, "R16f"},
      {SVGA3D_R8_UNORM, "R8"}, {SVGA3D_A8_UNORM, "R8"}, {SVGA3D_R8_SNORM, "R8Snorm"},
      {SVGA3D_R8_UINT, "R8ui"}, {SVGA3D_R8_SINT, "R8i"},
   };
   // Guards the length of the table, so that a row lost or added in an edit is noticed. Several
   // guest formats share one image format: the buffer, typeless and uint 32-bit rows all give
   // R32ui, and RGBA8 and BGRA8 both give Rgba8.
   ASSERT_EQ(sizeof rows / sizeof rows[0], 43u);
   Module m;
   std::vector<std::pair<uint32_t, std::string>> images;
   for (const auto &r : rows) {
      std::string f = r.format;
      // The sampled type has to agree with the format, or validation fails. "ui" must be tested
      // before "i", because "R32ui" ends in both: R32ui gives uint, R32i int, and R32f or
      // Rgba8Snorm float.
      uint32_t code = f.ends_with("ui") ? SPIRV_TYPE_UINT
                      : f.ends_with("i") ? SPIRV_TYPE_INT
                                         : SPIRV_TYPE_FLOAT;
      uint32_t idx = SPIRVEmit_ImageType(&m.b, SpvDim2D, SPIRVEmit_ImageFormat(r.surface),
                                         false, code, false, false);
      // Two rows with the same format may receive the same shared type, so an id can appear here
      // more than once. The lookup below works for that too.
      images.push_back({SPIRVEmit_ImageRecord(&m.b, idx)->imageTypeId, f});
   }
   std::vector<uint32_t> words = m.Finish();
   EXPECT_TRUE(PassesSpirvVal(words));
   std::string dis = spirvtest::Disassemble(words);
   for (const auto &[id, format] : images) {
      // Relies on the disassembler printing plain numeric ids. The percent sign and the " ="
      // enclose the number, so id 12 can't match inside 112.
      std::string line = "%" + std::to_string(id) + " = OpTypeImage";
      size_t at = dis.find(line);
      ASSERT_NE(at, std::string::npos) << format;
      // Cuts the text to the end of this line, where the format is the last operand. The leading
      // space in the comparison makes the whole last word count and not just its tail.
      std::string rest = dis.substr(at, dis.find('\n', at) - at);
      EXPECT_TRUE(rest.ends_with(" " + format)) << rest;
   }
}

TEST(SPIRVEmit, MainReservationAloneIsTheHeaderWithBoundTwo)
{
   // Uses a bare builder, because Module would add types and an entry point of its own.
   SPIRVEmit b;
   SPIRVEmit_Init(&b, true);
   SPIRVEmit_Header(&b.sections[SPIRV_SECTION_HEADER], SPIRV_VERSION_1_3, SPIRV_GENERATOR);
   uint32_t size = 0;
   uint32_t *words = SPIRVEmit_Assemble(&b, false, &size);
   // The size is in bytes: five header words make 20. Initialisation has already given out id 1
   // for main, so the bound, one above the highest id, is 2.
   ASSERT_EQ(size, 20u);
   const uint32_t expect[5] = {SPIRV_MAGIC, SPIRV_VERSION_1_3, SPIRV_GENERATOR, 2, 0};
   EXPECT_EQ(memcmp(words, expect, sizeof expect), 0);
   // The assembled words are a separate heap block that belongs to the caller; Destroy only
   // releases the builder.
   free(words);
   SPIRVEmit_Destroy(&b);
}

TEST(SPIRVEmit, EqualConstantsAreOneConstantAndBitPatternsDecide)
{
   Module m;
   // Counts before the test's own constants are made, so the later comparison holds whatever
   // Module itself writes. Assembling doesn't close the builder, and more can be added afterwards.
   uint32_t before = (uint32_t)CountOp(m.Assemble(true), SpvOpConstantComposite);
   uint32_t ones = SPIRVEmit_ConstantVec4(&m.b, 1, 1, 1, 1);
   EXPECT_EQ(SPIRVEmit_ConstantVec4(&m.b, 1, 1, 1, 1), ones);
   EXPECT_EQ(SPIRVEmit_OneConstant(&m.b, SPIRV_TYPE_VEC4), ones);
   uint32_t one = SPIRVEmit_ConstantFloat(&m.b, 1.0f);
   // -0.0f and 0.0f compare equal as floats but differ in the sign bit. A table that compared
   // values would merge them and lose the sign.
   EXPECT_NE(SPIRVEmit_ConstantFloat(&m.b, -0.0f), SPIRVEmit_ConstantFloat(&m.b, 0.0f));
   EXPECT_EQ(SPIRVEmit_ZeroConstant(&m.b, SPIRV_TYPE_FLOAT), SPIRVEmit_ConstantFloat(&m.b, 0.0f));
   // Both constants have the bit pattern 1, so the type must be part of what identifies a
   // constant.
   EXPECT_NE(SPIRVEmit_ConstantInt(&m.b, 1), SPIRVEmit_ConstantUint(&m.b, 1));

   std::vector<uint32_t> words = m.Assemble(true);
   // The vector of ones was asked for three times, twice by value and once as the one constant,
   // and adds a single composite.
   EXPECT_EQ(CountOp(words, SpvOpConstantComposite), before + 1u);
   for (const Inst &in : Walk(words)) {
      if (in.opcode == SpvOpConstantComposite && in.ops[1] == ones) {
         // The operands are the type, the result and the four components. The components all name
         // the float 1.0 that was asked for only after the vector, so building a vector shares its
         // scalars as well.
         EXPECT_EQ(in.ops, (std::vector<uint32_t>{m.b.typeIds[SPIRV_TYPE_VEC4], ones, one, one,
                                                  one, one}));
      }
   }
}

/* An Output pointer is made once per type code, and each builder starts without any. */
TEST(SPIRVEmit, OutputPointerTypesAreMadeOncePerTypeCode)
{
   // The second round repeats the first with a new builder. If pointer ids were remembered from
   // the old one, no OpTypePointer would be written and the count would fall short of two more.
   for (int builder = 0; builder < 2; builder++) {
      Module m;
      uint32_t before = (uint32_t)CountOp(m.Assemble(true), SpvOpTypePointer);
      uint32_t f = SPIRVEmit_OutputPointerType(&m.b, SPIRV_TYPE_FLOAT);
      uint32_t v3 = SPIRVEmit_OutputPointerType(&m.b, SPIRV_TYPE_VEC3);
      EXPECT_EQ(SPIRVEmit_OutputPointerType(&m.b, SPIRV_TYPE_FLOAT), f);
      EXPECT_NE(v3, f);
      std::vector<uint32_t> words = m.Assemble(true);
      EXPECT_EQ(CountOp(words, SpvOpTypePointer), before + 2u);
      for (const Inst &in : Walk(words)) {
         // OpTypePointer has no result type, so its own id is operand 0, followed by the storage
         // class and the type pointed to.
         if (in.opcode == SpvOpTypePointer && in.ops[0] == v3) {
            EXPECT_EQ(in.ops, (std::vector<uint32_t>{v3, SpvStorageClassOutput,
                                                     m.b.typeIds[SPIRV_TYPE_VEC3]}));
         }
      }
   }
}

/*
 * Far more constants than the first room of the constant table: each is
 * made once however often it is asked for; and a builder that follows on
 * the same thread (and takes the table over) knows none of them.
 */
TEST(SPIRVEmit, ManyConstantsAreEachMadeOnceAndTheNextBuilderKnowsNone)
{
   std::vector<uint32_t> ids;
   {
      // The inner scope destroys this builder before the next one is made, which is what lets the
      // table pass on.
      Module m;
      // Always gives the same constant for the same i, so the second pass can repeat the first.
      // The remainder by 4 picks the kind: 4 gives int 31676, 5 gives uint 39595, 6 gives float
      // 3.0 and 7 gives ivec4 (7, 1, 2, 3).
      auto make = [&m](uint32_t i) {
         switch (i % 4) {
         case 0:
            return SPIRVEmit_ConstantInt(&m.b, (int32_t)(i * 7919));
         case 1:
            return SPIRVEmit_ConstantUint(&m.b, i * 7919);
         case 2:
            return SPIRVEmit_ConstantFloat(&m.b, (float)i * 0.5f);
         default:
            return SPIRVEmit_ConstantIvec4(&m.b, (int32_t)i, 1, 2, 3);
         }
      };
      size_t before = CountOp(m.Assemble(true), SpvOpConstant);
      for (uint32_t i = 0; i < 600; i++) {
         ids.push_back(make(i));
      }
      // All 600 exist by now, so this pass checks lookups after the table has grown and not just
      // the repeat of a recent request.
      for (uint32_t i = 0; i < 600; i++) {
         ASSERT_EQ(make(i), ids[i]) << i;
      }
      std::vector<uint32_t> words = m.Assemble(true);
      // A quarter of 600 requests are ivec4, which makes 150 composites; the repeated pass must
      // add none.
      EXPECT_EQ(CountOp(words, SpvOpConstantComposite), 150u);
      std::vector<uint32_t> sorted = ids;
      std::sort(sorted.begin(), sorted.end());
      // After sorting, equal ids would be neighbours, and std::unique returns the end only if
      // there are none. Different constants must never share an id.
      EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());
      // The other 450 requests are scalars. This is a lower bound because the ivec4 components
      // need int constants of their own.
      EXPECT_GE(CountOp(words, SpvOpConstant), before + 450u);
   }
   Module next;
   uint32_t firstNew = next.b.nextId;
   std::vector<uint32_t> words = next.Assemble(true);
   size_t before = CountOp(words, SpvOpConstant);
   // The first builder made this constant too, at i = 8. An entry left in the table would return
   // the old id without writing an instruction, so both the id and the count are checked.
   uint32_t known = SPIRVEmit_ConstantInt(&next.b, 8 * 7919);
   EXPECT_GE(known, firstNew);
   EXPECT_EQ(CountOp(next.Assemble(true), SpvOpConstant), before + 1);
}

TEST(SPIRVEmit, FourCharacterStringTakesTwoWords)
{
   Module m;
   uint32_t id = SPIRVEmit_String(&m.b, "abcd", 4);
   const uint32_t *w = static_cast<const uint32_t *>(DynBuf_Get(&m.b.sections[SPIRV_SECTION_STRING]));
   // 16 bytes are four words: the opcode word, the id and two words of text. The first word holds
   // the length 4 in its high half and the opcode in its low half.
   ASSERT_EQ(DynBuf_GetSize(&m.b.sections[SPIRV_SECTION_STRING]), 16u);
   EXPECT_EQ(w[0], (4u << 16) | SpvOpString);
   EXPECT_EQ(w[1], id);
   EXPECT_EQ(memcmp(&w[2], "abcd", 4), 0);
   // The four characters fill their word, so the closing NUL falls into this further one, which
   // must be zero throughout.
   EXPECT_EQ(w[3], 0u);
}

TEST(SPIRVEmit, EntryPointIsNeverCutShort)
{
   Module m(spirvtest::kExecVertex);
   std::vector<uint32_t> ids(600);
   for (uint32_t i = 0; i < 600; i++) {
      ids[i] = 1000 + i;
   }
   // The ids 1000 to 1599 are declared nowhere. That is fine because this module is only assembled
   // and walked, never validated.
   SPIRVEmit_EntryPoint(&m.b, spirvtest::kExecVertex, 600, ids.data());
   std::vector<uint32_t> words = m.Assemble(true);
   bool seen = false;
   for (const Inst &in : Walk(words)) {
      if (in.opcode == SpvOpEntryPoint) {
         seen = true;
         // 604 operands: the model and the function id, two words for "main" and its NUL, then the
         // 600 ids. The last one is 1000 + 599.
         ASSERT_EQ(in.ops.size(), 2u + 2u + 600u);   /* model, id, "main\0" padded, ids */
         EXPECT_EQ(in.ops.back(), 1599u);
      }
   }
   // Without this check the test would pass unnoticed if no OpEntryPoint were written, because the
   // loop's checks would never run.
   EXPECT_TRUE(seen);
}

TEST(SPIRVEmit, EmptyPrivateSectionAssemblesTheSameEitherWay)
{
   Module m;
   // With true, the private section is left out. While it is empty, the flag must make no
   // difference to the words.
   std::vector<uint32_t> a = m.Finish(true);
   std::vector<uint32_t> b = m.Assemble(false);
   EXPECT_EQ(a, b);
   uint32_t nvl = SPIRVEmit_ExtInstImport(&m.b, "NVL.001", true);
   std::vector<uint32_t> with = m.Assemble(false);
   std::vector<uint32_t> without = m.Assemble(true);
   // "NVL.001" and its NUL are 8 bytes, so the import takes two words of text beside the opcode
   // word and the id.
   EXPECT_EQ(with.size(), without.size() + 4u);   /* opcode, id, "NVL.001\0" */
   // Word 3 of the header is the id bound. The import took the newest id, so the bound must be one
   // above it.
   EXPECT_EQ(with[3], nvl + 1u);
}

/* Finds the instructions of the body section around the control flow. */
std::vector<Inst>
Body(Module &m)
{
   DynBuf *body = &m.b.sections[SPIRV_SECTION_BODY];
   const uint32_t *w = static_cast<const uint32_t *>(DynBuf_Get(body));
   // Walk expects a whole module and skips its header, so five zero words stand in front of the
   // section's instructions.
   std::vector<uint32_t> words(5, 0);
   words.insert(words.end(), w, w + DynBuf_GetSize(body) / 4);
   return Walk(words);
}

TEST(SPIRVEmit, FlowShapes)
{
   // Each row pairs a builder of control flow with a check of the instructions it gave. An ASSERT
   // in a check returns only from that lambda, so the rest of the row still runs.
   struct Row {
      const char *name;
      std::function<void(Module &, std::vector<uint32_t> &)> build;
      std::function<void(const std::vector<Inst> &, const std::vector<uint32_t> &)> check;
   };
   const Row rows[] = {
      {"switch without DEFAULT defaults to the merge; first CASE has no branch before it",
       [](Module &m, std::vector<uint32_t> &) {
          SPIRVEmit_Switch(&m.b, SPIRVEmit_ConstantInt(&m.b, 3));
          SPIRVEmit_Case(&m.b, 4);
          SPIRVEmit_EndSwitch(&m.b);
       },
       [](const std::vector<Inst> &body, const std::vector<uint32_t> &) {
          for (size_t i = 0; i + 1 < body.size(); i++) {
             if (body[i].opcode == SpvOpSwitch) {
                // The merge instruction must come directly before OpSwitch. The operands of
                // OpSwitch are the selector, the default, then pairs of literal and label, so
                // ops[1] is the default and ops[3] the label of the first case.
                ASSERT_EQ(body[i - 1].opcode, SpvOpSelectionMerge);
                EXPECT_EQ(body[i].ops[1], body[i - 1].ops[0]);
                // OpSwitch has ended its block, so a branch written before the first case's label
                // would belong to no block.
                EXPECT_EQ(body[i + 1].opcode, SpvOpLabel);
                EXPECT_EQ(body[i + 1].ops[0], body[i].ops[3]);
                return;
             }
          }
          ADD_FAILURE() << "no OpSwitch";
       }},
      {"BREAK directly in a loop body branches to the merge, not the continue",
       [](Module &m, std::vector<uint32_t> &) {
          SPIRVEmit_Loop(&m.b);
          SPIRVEmit_Break(&m.b);
          SPIRVEmit_EndLoop(&m.b);
       },
       [](const std::vector<Inst> &body, const std::vector<uint32_t> &) {
          for (size_t i = 0; i < body.size(); i++) {
             if (body[i].opcode == SpvOpLoopMerge) {
                uint32_t merge = body[i].ops[0];
                uint32_t cont = body[i].ops[1];
                // The instruction in front of the continue block's label ends the loop body. It
                // must go to the merge; a branch to the continue block would mean that the Break
                // was lost and the loop ran on.
                for (size_t j = i; j < body.size(); j++) {
                   if (body[j].opcode == SpvOpLabel && body[j].ops[0] == cont) {
                      ASSERT_EQ(body[j - 1].opcode, SpvOpBranch);
                      EXPECT_EQ(body[j - 1].ops[0], merge);
                      return;
                   }
                }
             }
          }
          ADD_FAILURE() << "no continue block";
       }},
      {"ELSE announced but not given makes an empty false block",
       [](Module &m, std::vector<uint32_t> &) {
          SPIRVEmit_If(&m.b, m.Condition(), true);
          SPIRVEmit_EndIf(&m.b);
       },
       [](const std::vector<Inst> &body, const std::vector<uint32_t> &) {
          for (size_t i = 0; i < body.size(); i++) {
             if (body[i].opcode == SpvOpBranchConditional) {
                uint32_t merge = body[i - 1].ops[0];
                uint32_t t = body[i].ops[1];
                uint32_t f = body[i].ops[2];
                // If the false target were the merge itself, the ELSE announced would have been
                // dropped when the branch was written.
                ASSERT_NE(f, merge);
                /* true: label, branch merge; false: label, branch merge; merge label */
                ASSERT_GE(body.size(), i + 6);
                EXPECT_EQ(body[i + 1].ops[0], t);
                EXPECT_EQ(body[i + 2].opcode, SpvOpBranch);
                EXPECT_EQ(body[i + 3].ops[0], f);
                EXPECT_EQ(body[i + 4].opcode, SpvOpBranch);
                EXPECT_EQ(body[i + 4].ops[0], merge);
                EXPECT_EQ(body[i + 5].ops[0], merge);
                return;
             }
          }
          ADD_FAILURE() << "no OpBranchConditional";
       }},
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      Module m;
      std::vector<uint32_t> unused;
      r.build(m, unused);
      // The body is read before Finish runs, so the check sees the instructions as they stand
      // right after build. The finished module is validated afterwards, and only if the tool is
      // there.
      r.check(Body(m), unused);
      std::vector<uint32_t> words = m.Finish();
      if (nvltest::HaveProgram("spirv-val")) {
         EXPECT_TRUE(PassesSpirvVal(words));
      }
   }
}

/* LeakSanitizer reports the case lists if Destroy leaves them behind. */
TEST(SPIRVEmit, DestroyWithAnOpenSwitchFreesItsCases)
{
   Module m;
   SPIRVEmit_Switch(&m.b, SPIRVEmit_ConstantInt(&m.b, 1));
   // Enough cases to make the list grow. The second switch opens inside the last case, so two
   // lists are held at the same time.
   for (uint32_t c = 0; c < 64; c++) {
      SPIRVEmit_Case(&m.b, c);
   }
   SPIRVEmit_Switch(&m.b, SPIRVEmit_ConstantInt(&m.b, 2));
   SPIRVEmit_Case(&m.b, 5);
   // Confirms that both switches are still open when the test returns. Module's destructor then
   // has to release them without EndSwitch or Finish.
   EXPECT_EQ(SPIRVEmit_FlowDepth(&m.b), 2u);
}

TEST(SPIRVEmitDeathTest, ContractViolationsEndInPanic)
{
   // The patterns accept any line number, so edits to the builder's source don't break them. They
   // do tell NOT_IMPLEMENTED from NOT_REACHED, which keeps unsupported requests apart from wrong
   // use.
   const struct {
      const char *pattern;
      std::function<void(SPIRVEmit *)> call;
   } rows[] = {
      {"NOT_IMPLEMENTED qel/hostops/shim/spirvEmit:[0-9]+",
       [](SPIRVEmit *b) { SPIRVEmit_ZeroConstant(b, 14); }},
      {"NOT_IMPLEMENTED qel/hostops/shim/spirvEmit:[0-9]+",
       [](SPIRVEmit *b) { SPIRVEmit_OneConstant(b, SPIRV_TYPE_VEC2); }},
      {"NOT_IMPLEMENTED qel/hostops/shim/spirvEmit:[0-9]+",
       [](SPIRVEmit *b) { SPIRVEmit_ImageType(b, 6, 0, false, 0, false, true); }},
      {"NOT_REACHED qel/hostops/shim/spirvEmit:[0-9]+",
       [](SPIRVEmit *b) { SPIRVEmit_ConstantVector(b, 1, 2, 3, 4, SPIRV_TYPE_INT); }},
      {"NOT_REACHED qel/hostops/shim/spirvEmit:[0-9]+",
       [](SPIRVEmit *b) { SPIRVEmit_VectorShuffle(b, SPIRV_TYPE_FLOAT, 1, 1, 0, 0, 0, 0); }},
      {"NOT_REACHED qel/hostops/shim/spirvEmit:[0-9]+",
       [](SPIRVEmit *) { SPIRVEmit_ImageFormat(SVGA3D_DXT1); }},
   };
   for (const auto &r : rows) {
      // The statement runs in a child process, so the panic ends that and not the test run. The
      // builder is made inside it and needs no Destroy, as the call is not meant to return.
      EXPECT_DEATH(
         {
            SPIRVEmit b;
            SPIRVEmit_Init(&b, true);
            r.call(&b);
         },
         r.pattern);
   }
}

}  // namespace
